; A 32-bit protected-mode program in the manner of a DOS extender: it takes extended memory and
; A20 from XMS, copies its 32-bit part there, builds descriptor tables and page tables (the first
; 16 MB mapped one to one), and switches to protected mode by itself with paging on. Its
; Sound Blaster interrupt synthesises four voices with an echo into the buffer that
; auto-initialised DMA plays (8-bit, 22222 Hz, an interrupt per 2048 bytes); the main loop draws
; a plasma on the text screen. The other IRQs are carried to their real-mode handlers; DOS and
; BIOS calls go through the same switch, which turns paging and protected mode off and on again
; (reloading CR3) every time, and a Sound Blaster interrupt that comes in real mode is passed up
; to protected mode. After each plasma picture it asks DOS for the time and for a key, puts a
; mark on the last line through INT 10h; after each block played it waits a millisecond
; through INT 15h.
; Command tail: the number of blocks to mix, then the program ends (none or 0: until a key).
; It leaves "PMPLAY DONE" and a checksum of all samples it mixed on the screen.
bits 16
org 100h

SB_BASE     equ 220h
BLOCK       equ 2048            ; samples per half buffer
ROW_SAMPLES equ 2778            ; samples per pattern row, 1/8 s
ECHO_LEN    equ 8192            ; dwords
RM_STACK    equ 0FFF0h
RM_SCRATCH  equ 0F800h          ; the far return into real mode of a passed-up interrupt

SEL_CODE32  equ 08h             ; base: the 32-bit image in extended memory
SEL_DATA32  equ 10h
SEL_FLAT    equ 18h
SEL_CODE16  equ 20h             ; base: the program's segment
SEL_DATA16  equ 28h
SEL_LOW     equ 30h             ; the program's segment, 32-bit

; From 16-bit protected mode down to real mode, on at %1 with CS the program's segment; the far
; return that loads CS takes SP %2 of the program's segment.
%macro TO_REAL_MODE 2
    mov ax, SEL_DATA16
    mov ds, ax
    mov es, ax
    mov fs, ax
    mov gs, ax
    mov ss, ax
    mov esp, %2
    mov eax, cr0
    and eax, 7FFFFFFEh
    mov cr0, eax
    push word [cs:prog_seg]
    push word %1
    retf
%endmacro

; From real mode up to protected mode with paging (CR3 loaded again), on at 32-bit %1.
%macro TO_PROTECTED_MODE 1
    mov eax, [cs:pd_phys]
    mov cr3, eax
    mov eax, cr0
    or eax, 80000001h
    mov cr0, eax
    jmp dword SEL_CODE32:%1
%endmacro

; The protected-mode segments: DS, ES and SS the image's data, FS flat, GS the program's segment.
%macro PM_SEGMENTS 0
    mov ax, SEL_DATA32
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov ax, SEL_FLAT
    mov fs, ax
    mov ax, SEL_LOW
    mov gs, ax
%endmacro
%define VECTORS 78h
%include "pm_extender.inc"

start:
    mov [prog_seg], cs
    mov ax, cs
    movzx eax, ax
    shl eax, 4
    mov [prog_lin], eax
    mov dx, msg_banner
    mov ah, 09h
    int 21h
    call parse_tail
    mov [blocks_wanted], eax

    XMS_IMAGE 160, image_lin

    ; Page directory, four page tables and the DMA buffer, 4 KB aligned above the program.
    mov eax, [prog_lin]
    add eax, 10000h + 0FFFh
    and eax, 0FFFFF000h
    mov [pd_phys], eax
    lea ebx, [eax + 5000h]
    mov [dma_lin], ebx
    shr eax, 4
    mov es, ax
    xor di, di
    mov eax, [pd_phys]
    add eax, 1000h + 3
    mov cx, 4
.pde:
    stosd
    add eax, 1000h
    loop .pde
    mov cx, 1024 - 4
    xor eax, eax
    rep stosd
    mov eax, 3                  ; four tables from ES:1000h on, the first 16 MB one to one
    mov ecx, 4096
.pte:
    stosd
    add eax, 1000h
    dec ecx
    jnz .pte
    mov eax, [dma_lin]
    shr eax, 4
    mov es, ax
    xor di, di
    mov al, 80h
    mov cx, 2 * BLOCK
    rep stosb
    push cs
    pop es

    ; Descriptor bases.
    mov eax, [image_lin]
    sub eax, pm_image
    mov bx, gdt + SEL_CODE32
    call set_base
    mov bx, gdt + SEL_DATA32
    call set_base
    mov eax, [prog_lin]
    mov bx, gdt + SEL_CODE16
    call set_base
    mov bx, gdt + SEL_DATA16
    call set_base
    mov bx, gdt + SEL_LOW
    call set_base
    mov eax, [prog_lin]
    add eax, gdt
    mov [gdtr + 2], eax
    mov eax, [prog_lin]
    add eax, idt
    mov [pm_idtr + 2], eax
    VECTOR_GATES

    SB_RESET

    ; IRQ 7 to our real-mode handler while in real mode.
    HOOK_IRQ7_AND_ENTER rm_sb_irq

%include "tail_hex.inc"

%include "set_base.inc"

; The Sound Blaster's interrupt while the machine is in real mode: while the program runs in
; protected mode, the block is mixed there.
rm_sb_irq:
    push ax
    push dx
    mov dx, SB_BASE + 0Eh
    in al, dx
    mov al, 20h
    out 20h, al
    inc dword [cs:irq_count]
    cmp byte [cs:pm_active], 0
    je rm_sb_done
    pushad
    push ds
    push es
    push fs
    push gs
    mov [cs:up_sp], sp
    mov [cs:up_ss], ss
    TO_PROTECTED_MODE pm_upcall
rm_up_back:                     ; in 16-bit protected mode, from pm_upcall
    TO_REAL_MODE rm_up_real, RM_SCRATCH
rm_up_real:
    mov ss, [cs:up_ss]
    movzx esp, word [cs:up_sp]
    lidt [cs:rm_idtr]
    pop gs
    pop fs
    pop es
    pop ds
    popad
rm_sb_done:
    pop dx
    pop ax
    iret

; From 32-bit code (rm_int): down to real mode, the call through the real-mode vector with the
; registers of rmr_*, and back to protected mode at pm_back. Interrupts are off.
rm_from_pm:
    TO_REAL_MODE .real, RM_STACK
.real:
    mov ax, cs
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, RM_STACK
    lidt [rm_idtr]
    xor ax, ax
    mov fs, ax
    movzx bx, byte [rm_vector]
    shl bx, 2
    mov eax, [fs:bx]
    mov [rm_target], eax
    mov eax, [rmr_eax]
    mov ebx, [rmr_ebx]
    mov ecx, [rmr_ecx]
    mov edx, [rmr_edx]
    mov esi, [rmr_esi]
    mov edi, [rmr_edi]
    pushf
    call far [cs:rm_target]
    cli
    mov [cs:rmr_eax], eax
    mov [cs:rmr_ebx], ebx
    mov [cs:rmr_ecx], ecx
    mov [cs:rmr_edx], edx
    mov [cs:rmr_esi], esi
    mov [cs:rmr_edi], edi
    cmp byte [cs:leaving], 0
    jne rm_exit
    TO_PROTECTED_MODE pm_back

; Back in real mode for good: the card, the vector and the mask as they were, XMS given back.
rm_exit:
    mov ax, cs
    mov ds, ax
    mov es, ax
    mov dx, SB_BASE + 0Ch
    mov al, 0D0h
    out dx, al
    mov dx, SB_BASE + 6
    mov al, 1
    out dx, al
    in al, dx
    xor al, al
    out dx, al
    mov al, 5
    out 0Ah, al
    xor ax, ax
    mov fs, ax
    mov eax, [old_irq7]
    mov [fs:0Fh * 4], eax
    mov al, [old_pic_mask]
    out 21h, al
    sti
    mov ah, 0Dh
    mov dx, [xms_handle]
    call far [xms_entry]
    mov ah, 0Ah
    mov dx, [xms_handle]
    call far [xms_entry]
    mov ah, 02h
    xor bh, bh
    mov dx, 1700h
    int 10h
    mov dx, msg_done
    mov ah, 09h
    int 21h
    mov eax, [checksum_out]
    call print_hex
    mov ax, 4C00h
    int 21h

msg_banner  db 'PMPLAY', 13, 10, '$'
msg_no_xms  db 'no XMS', 13, 10, '$'
msg_no_sb   db 'no Sound Blaster', 13, 10, '$'
msg_done    db 'PMPLAY DONE $'

align 4
prog_lin    dd 0
prog_seg    dw 0
xms_entry   dd 0
xms_handle  dw 0
xms_lin     dd 0
image_lin   dd 0
pd_phys     dd 0
dma_lin     dd 0
old_irq7    dd 0
old_pic_mask db 0
leaving     db 0
rm_vector   db 0
pm_active   db 0
up_sp       dw 0
up_ss       dw 0
align 4
rm_target   dd 0
rmr_eax     dd 0
rmr_ebx     dd 0
rmr_ecx     dd 0
rmr_edx     dd 0
rmr_esi     dd 0
rmr_edi     dd 0
pm_esp      dd 0
irq_count   dd 0
blocks_wanted dd 0
checksum_out dd 0
move_block:
move_len    dd pm_image_end - pm_image
move_src    dw 0
move_src_off dd 0
move_dst    dw 0
move_dst_off dd 0

align 8
gdt:
    dq 0
    dw 0FFFFh, 0
    db 0, 9Ah, 0CFh, 0          ; 32-bit code, 4 GB
    dw 0FFFFh, 0
    db 0, 92h, 0CFh, 0          ; 32-bit data, 4 GB
    dw 0FFFFh, 0
    db 0, 92h, 0CFh, 0          ; flat data
    dw 0FFFFh, 0
    db 0, 9Ah, 0, 0             ; 16-bit code, 64 KB
    dw 0FFFFh, 0
    db 0, 92h, 0, 0             ; 16-bit data, 64 KB
    dw 0FFFFh, 0
    db 0, 92h, 0CFh, 0          ; the program's segment, 32-bit
gdt_end:
gdtr        dw gdt_end - gdt - 1
            dd 0
pm_idtr     dw VECTORS * 8 - 1
            dd 0
rm_idtr     dw 3FFh
            dd 0
align 8
idt:        times VECTORS * 8 db 0

; ---- The 32-bit image, copied to extended memory. Labels are offsets in SEL_CODE32/SEL_DATA32.
align 4096
pm_image:
bits 32

pm_start:
    PM_SEGMENTS
    mov esp, pm_stack_top
    call make_tables
    mov dword [row_left], 1
    mov edi, [gs:dma_lin]
    call fill_block
    mov edi, [gs:dma_lin]
    add edi, BLOCK
    call fill_block
    call start_sound
    mov byte [gs:pm_active], 1
    sti

main_loop:
    call plasma_row
    cmp dword [plasma_y], 1
    jne main_loop
    inc dword [pictures]
    call after_picture
    ; A millisecond's wait in the BIOS after every block played.
    mov eax, [blocks_done]
    cmp eax, [blocks_waited]
    je .no_wait
    mov [blocks_waited], eax
    mov ah, 86h
    xor ecx, ecx
    mov edx, 1000
    push dword 15h
    call rm_int
.no_wait:
    mov eax, [gs:blocks_wanted]
    test eax, eax
    jz main_loop
    cmp [blocks_done], eax
    jb main_loop
    jmp leave_pm

; Every block played since the last one mixed is mixed again (the half just played is filled),
; up to the number of blocks asked for.
sound_work:
    mov eax, [gs:irq_count]
    cmp eax, [blocks_done]
    je .done
    mov eax, [gs:blocks_wanted]
    test eax, eax
    jz .mix
    cmp [blocks_done], eax
    jae .done
.mix:
    mov edi, [blocks_done]
    and edi, 1
    shl edi, 11
    add edi, [gs:dma_lin]
    call fill_block
    inc dword [blocks_done]
    jmp sound_work
.done:
    ret

; From rm_sb_irq: the blocks mixed in protected mode, below the stack of the call in progress.
pm_upcall:
    PM_SEGMENTS
    mov esp, [gs:pm_esp]
    sub esp, 64
    lidt [gs:pm_idtr]
    call sound_work
    jmp SEL_CODE16:rm_up_back

; DOS and the BIOS after every picture: the time, a mark on the last line, a key.
after_picture:
    mov ah, 2Ch
    push dword 21h
    call rm_int
    mov eax, [pictures]
    xor edx, edx
    mov ecx, 80
    div ecx
    mov dh, 24
    xor ebx, ebx
    mov ah, 02h
    push dword 10h
    call rm_int
    mov eax, [pictures]
    and eax, 7
    add eax, 0930h              ; AH 09h, AL a digit
    mov ebx, 0Eh
    mov ecx, 1
    push dword 10h
    call rm_int
    mov ah, 0Bh
    push dword 21h
    call rm_int
    cmp al, 0
    je .status
    mov ah, 08h
    push dword 21h
    call rm_int
    jmp leave_pm
.status:
    mov eax, [pictures]
    mov edi, 0B8000h + 2 * 52
    call put_hex
    mov eax, [blocks_done]
    mov edi, 0B8000h + 2 * 61
    call put_hex
    mov eax, [checksum]
    mov edi, 0B8000h + 2 * 70
    call put_hex
    ret

leave_pm:
    cli
    mov byte [gs:pm_active], 0
    mov eax, [checksum]
    mov [gs:checksum_out], eax
    mov byte [gs:leaving], 1
    push dword 21h
    mov ah, 30h                 ; any harmless call on the way down
    call rm_int

RM_INT

; Every vector comes here with its number pushed: the Sound Blaster's IRQ 7 is served here, the
; other IRQs go to their real-mode handlers, anything else is a fault.
interrupt:
    push eax
    push ecx
    push ds
    push gs
    mov ax, SEL_DATA32
    mov ds, ax
    mov ax, SEL_LOW
    mov gs, ax
    mov eax, [esp + 16]
    cmp eax, 0Fh
    je .sound
    cmp eax, 70h
    jae .reflect
    cmp eax, 8
    jb .fault
    cmp eax, 0Fh
    ja .fault
    ; An IRQ of the first controller is in service; an exception there is not.
    mov ecx, eax
    mov al, 0Bh
    out 20h, al
    in al, 20h
    mov ah, al
    mov al, 0Ah
    out 20h, al
    sub cl, 8
    shr ah, cl
    test ah, 1
    jz .fault
    mov eax, [esp + 16]
.reflect:
    push eax
    call rm_int
    pop gs
    pop ds
    pop ecx
    pop eax
    add esp, 4
    iretd
.sound:
    push ebx
    push edx
    push esi
    push edi
    push es
    push fs
    mov ax, SEL_DATA32
    mov es, ax
    mov ax, SEL_FLAT
    mov fs, ax
    mov dx, SB_BASE + 0Eh
    in al, dx
    mov al, 20h
    out 20h, al
    inc dword [gs:irq_count]
    call sound_work
    pop fs
    pop es
    pop edi
    pop esi
    pop edx
    pop ebx
    pop gs
    pop ds
    pop ecx
    pop eax
    add esp, 4
    iretd
.fault:
    mov ax, SEL_FLAT
    mov fs, ax
    mov eax, [esp + 16]
    mov edi, 0B8000h
    call put_hex
    cli
.stop:
    hlt
    jmp .stop

VECTOR_STUBS

; The voices' wave (a sine of parabolas with a saw over it) and the plasma's table (0-63).
make_tables:
    xor ecx, ecx
.wave:
    mov eax, ecx
    and eax, 127
    mov edx, 128
    sub edx, eax
    imul eax, edx               ; i * (128 - i), 4096 at the top
    imul eax, eax, 127
    shr eax, 12
    test ecx, 128
    jz .positive
    neg eax
.positive:
    mov [plasma_sin + ecx], al  ; the sine alone, signed for now
    mov edx, ecx
    sub edx, 128
    sar edx, 2                  ; saw, -32..31
    add eax, edx
    sar eax, 1
    mov [wave + ecx], al
    inc ecx
    cmp ecx, 256
    jb .wave
    xor ecx, ecx
.plasma:
    movsx eax, byte [plasma_sin + ecx]
    add eax, 128
    shr eax, 2
    mov [plasma_sin + ecx], al
    inc ecx
    cmp ecx, 256
    jb .plasma
    mov edi, echo
    mov ecx, ECHO_LEN
    xor eax, eax
    rep stosd
    ret

; One row (1-23) of the plasma, the time moving on after the last one.
plasma_row:
    mov ebx, [plasma_y]
    imul edi, ebx, 160
    add edi, 0B8000h
    mov ebp, [plasma_t]
    lea esi, [ebx * 8 + ebp]
    lea esi, [esi + ebp * 2]
    and esi, 255
    movzx esi, byte [plasma_sin + esi]      ; the row's part
    xor ecx, ecx
.cell:
    lea eax, [ecx * 4 + ebp]
    and eax, 255
    movzx eax, byte [plasma_sin + eax]
    add eax, esi
    lea edx, [ecx + ebx]
    lea edx, [edx * 2 + ebp]
    lea edx, [edx + ebp * 2]
    and edx, 255
    movzx edx, byte [plasma_sin + edx]
    add eax, edx                            ; 0-189
    mov edx, eax
    shr edx, 4
    mov dl, [shades + edx]
    shr eax, 3
    and eax, 0Fh
    or eax, 1
    mov dh, al
    mov [fs:edi], dx
    add edi, 2
    inc ecx
    cmp ecx, 80
    jb .cell
    inc ebx
    cmp ebx, 24
    jb .same_frame
    mov ebx, 1
    inc dword [plasma_t]
.same_frame:
    mov [plasma_y], ebx
    ret

%include "pm_sound.inc"

shades      db ' .,:;-=+*x%#@$&MW'

; What the code writes, in a page of its own.
align 4096
voices      times 4 * 4 dd 0    ; phase, step, volume, unused
seed        dd 1234
row_left    dd 1
echo_pos    dd 0
checksum    dd 0
blocks_done dd 0
blocks_waited dd 0
pictures    dd 0
plasma_y    dd 1
plasma_t    dd 0
wave        times 256 db 0
plasma_sin  times 256 db 0
align 16
pm_image_end:

absolute pm_image_end
echo        resd ECHO_LEN
            resb 8192
pm_stack_top:
