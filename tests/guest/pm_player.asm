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

%define VECTORS 78h
%include "pm_extender.inc"

PROGRAM_START

    XMS_IMAGE 160, image_lin

    ; Page directory, four page tables and the DMA buffer, 4 KB aligned above the program.
    PAGE_DIRECTORY 5000h
    LOW_PAGE_TABLES
    DMA_SILENCE

    ; Descriptor bases.
    mov eax, [image_lin]
    sub eax, pm_image
    DESCRIPTOR_BASES

    SB_RESET

    ; IRQ 7 to our real-mode handler while in real mode.
    HOOK_IRQ7_AND_ENTER rm_sb_irq

%include "tail_hex.inc"

%include "set_base.inc"

; The Sound Blaster's interrupt while the machine is in real mode: while the program runs in
; protected mode, the block is mixed there.
rm_sb_irq:
    SB_IRQ_ACK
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
    RM_CALL 0
    TO_PROTECTED_MODE pm_back

RM_EXIT 1700h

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
RM_CALL_DATA
PM_TABLES

; ---- The 32-bit image, copied to extended memory. Labels are offsets in SEL_CODE32/SEL_DATA32.
align 4096
pm_image:
bits 32

PM_START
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

SOUND_WORK 0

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
    LEAVE_TO_REAL

RM_INT

; Every vector comes here with its number pushed: the Sound Blaster's IRQ 7 is served here, the
; other IRQs go to their real-mode handlers, anything else is a fault.
interrupt:
    INTERRUPT_ENTRY
    cmp eax, 0Fh
    je .sound
    INTERRUPT_REFLECT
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
    INTERRUPT_FAULT

VECTOR_STUBS

; The voices' wave (a sine of parabolas with a saw over it) and the plasma's table (0-63).
make_tables:
    WAVE_TABLE plasma_sin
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
MIXER_DATA
blocks_waited dd 0
pictures    dd 0
plasma_y    dd 1
plasma_t    dd 0
wave        times 256 db 0
plasma_sin  times 256 db 0
IMAGE_END
