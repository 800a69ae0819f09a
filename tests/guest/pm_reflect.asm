; A 32-bit protected-mode program in the manner of a DOS extender running a sound player: its
; code and data run at linear 80000000h, mapped by a page table of their own onto the extended
; memory XMS gave (so linear and physical addresses differ for them); the first 16 MB are
; mapped one to one. Every hardware interrupt taken in protected mode (the timer's IRQ 0, the
; Sound Blaster's IRQ 7, any other) is reflected to its real-mode handler: paging and protection
; off, the handler, then protection and paging on again with CR3 reloaded. The Sound Blaster's
; real-mode handler only counts the block played; the main loop mixes the next one into the DMA
; buffer in protected mode (four voices with an echo, 8-bit, 22222 Hz, auto-initialised, an
; interrupt per 2048 bytes), polls the keyboard through INT 16h AH=01h every time round,
; through the same switch to real mode and back, and draws the buffer's samples as bars.
; Command tail: the number of blocks to mix, then the program ends (none or 0: until Esc).
; It leaves "PMREFL DONE" and a checksum of all samples it mixed on the screen.
bits 16
org 100h

SB_BASE     equ 220h
BLOCK       equ 2048            ; samples per half buffer
ROW_SAMPLES equ 2778            ; samples per pattern row, 1/8 s
ECHO_LEN    equ 8192            ; dwords
RM_STACK    equ 0FFF0h
IMAGE_VIRT  equ 80000000h       ; where the 32-bit image runs
IMAGE_PAGES equ 32              ; 128 KB mapped there
XMS_KB      equ 4 * IMAGE_PAGES + 4

SEL_CODE32  equ 08h             ; base: the 32-bit image at IMAGE_VIRT
SEL_DATA32  equ 10h
SEL_FLAT    equ 18h
SEL_CODE16  equ 20h             ; base: the program's segment
SEL_DATA16  equ 28h
SEL_LOW     equ 30h             ; the program's segment, 32-bit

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

    XMS_IMAGE XMS_KB, image_phys

    ; Page directory, four page tables for the first 16 MB, one for the image, then the DMA
    ; buffer, 4 KB aligned above the program.
    mov eax, [prog_lin]
    add eax, 10000h + 0FFFh
    and eax, 0FFFFF000h
    mov [pd_phys], eax
    lea ebx, [eax + 6000h]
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
    mov eax, [pd_phys]
    add eax, 5000h + 3
    mov [es:(IMAGE_VIRT >> 22) * 4], eax
    mov eax, 3
    mov ecx, 4096
.pte:
    stosd
    add eax, 1000h
    dec ecx
    jnz .pte
    mov eax, [image_phys]       ; the image's table
    or eax, 3
    mov cx, IMAGE_PAGES
.image_pte:
    stosd
    add eax, 1000h
    loop .image_pte
    mov cx, 1024 - IMAGE_PAGES
    xor eax, eax
    rep stosd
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
    mov eax, IMAGE_VIRT - pm_image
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

    ; IRQ 7 to our real-mode handler.
    HOOK_IRQ7_AND_ENTER rm_sb_irq

%include "tail_hex.inc"

%include "set_base.inc"

; The Sound Blaster's interrupt, in real mode wherever it was taken: the block played is
; counted for the main loop.
rm_sb_irq:
    push ax
    push dx
    mov dx, SB_BASE + 0Eh
    in al, dx
    mov al, 20h
    out 20h, al
    inc dword [cs:irq_count]
    pop dx
    pop ax
    iret

; From 32-bit code (rm_int), in 16-bit protected mode: down to real mode, the call through the
; real-mode vector with the registers of rmr_*, and back to protected mode at pm_back.
; Interrupts are off.
rm_from_pm:
    mov ax, SEL_DATA16
    mov ds, ax
    mov es, ax
    mov fs, ax
    mov gs, ax
    mov ss, ax
    mov esp, RM_STACK
    mov eax, cr0
    and eax, 7FFFFFFEh
    mov cr0, eax
    jmp 0:rm_real               ; the segment is patched with the program's at the start
prog_seg equ $ - 2
rm_real:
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
    pushf
    cli
    pop word [cs:rmr_flags]
    mov [cs:rmr_eax], eax
    mov [cs:rmr_ebx], ebx
    mov [cs:rmr_ecx], ecx
    mov [cs:rmr_edx], edx
    mov [cs:rmr_esi], esi
    mov [cs:rmr_edi], edi
    cmp byte [cs:leaving], 0
    jne rm_exit
    mov eax, [cs:pd_phys]
    mov cr3, eax
    mov eax, cr0
    or eax, 80000001h
    mov cr0, eax
    jmp dword SEL_CODE32:pm_back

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
    mov dx, 1400h
    int 10h
    mov dx, msg_done
    mov ah, 09h
    int 21h
    mov eax, [checksum_out]
    call print_hex
    mov ax, 4C00h
    int 21h

msg_banner  db 'PMREFL', 13, 10, '$'
msg_no_xms  db 'no XMS', 13, 10, '$'
msg_no_sb   db 'no Sound Blaster', 13, 10, '$'
msg_done    db 'PMREFL DONE $'

align 4
prog_lin    dd 0
xms_entry   dd 0
xms_handle  dw 0
xms_lin     dd 0
image_phys  dd 0
pd_phys     dd 0
dma_lin     dd 0
old_irq7    dd 0
old_pic_mask db 0
leaving     db 0
rm_vector   db 0
align 4
rm_target   dd 0
rmr_eax     dd 0
rmr_ebx     dd 0
rmr_ecx     dd 0
rmr_edx     dd 0
rmr_esi     dd 0
rmr_edi     dd 0
rmr_flags   dd 0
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

; ---- The 32-bit image, copied to extended memory and run at IMAGE_VIRT. Labels are offsets in
; SEL_CODE32/SEL_DATA32.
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
    sti

main_loop:
    call sound_work
    mov ah, 01h
    push dword 16h
    call rm_int
    test byte [gs:rmr_flags], 40h
    jnz .no_key
    cmp byte [gs:rmr_eax], 1Bh
    je .escape
.no_key:
    inc dword [polls]
    mov eax, [polls]
    mov edi, 0B8000h + 2 * 61
    call put_hex
    call scope
    mov eax, [gs:blocks_wanted]
    test eax, eax
    jz main_loop
    cmp [blocks_done], eax
    jb main_loop
    jmp leave_pm
.escape:                        ; taken from the buffer, and the program ends
    xor eax, eax
    push dword 16h
    call rm_int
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
    mov eax, [blocks_done]
    mov edi, 0B8000h + 2 * 70
    call put_hex
    jmp sound_work
.done:
    ret

; The sound as the DMA buffer holds it, 320 samples 12 apart, as bars on the last four lines.
scope:
    mov esi, [gs:dma_lin]
    mov eax, [polls]
    and eax, 7
    shl eax, 6
    add esi, eax
    mov edi, 0B8000h + 21 * 160
    mov ecx, 320
.bar:
    movzx eax, byte [fs:esi]
    shr eax, 5
    mov al, [bars + eax]
    mov ah, 0Ah
    mov [fs:edi], ax
    add esi, 12
    add edi, 2
    dec ecx
    jnz .bar
    ret

leave_pm:
    cli
    mov eax, [checksum]
    mov [gs:checksum_out], eax
    mov byte [gs:leaving], 1
    push dword 21h
    mov ah, 30h                 ; any harmless call on the way down
    call rm_int

RM_INT

; Every vector comes here with its number pushed: IRQs go to their real-mode handlers, anything
; else is a fault.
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

; The voices' wave: a sine of parabolas with a saw over it.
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
    mov edx, ecx
    sub edx, 128
    sar edx, 2                  ; saw, -32..31
    add eax, edx
    sar eax, 1
    mov [wave + ecx], al
    inc ecx
    cmp ecx, 256
    jb .wave
    mov edi, echo
    mov ecx, ECHO_LEN
    xor eax, eax
    rep stosd
    ret

%include "pm_sound.inc"

bars        db ' ', 0B0h, 0B1h, 0B2h, 0DBh, 0B2h, 0B1h, 0B0h

; What the code writes, in a page of its own.
align 4096
voices      times 4 * 4 dd 0    ; phase, step, volume, unused
seed        dd 1234
row_left    dd 1
echo_pos    dd 0
checksum    dd 0
blocks_done dd 0
polls       dd 0
wave        times 256 db 0
align 16
pm_image_end:

absolute pm_image_end
echo        resd ECHO_LEN
            resb 8192
pm_stack_top:
