; A 32-bit protected-mode program in the manner of a DOS extender running a sound player: its
; code and data run at linear 80000000h, mapped by a page table of their own onto the extended
; memory XMS gave (so linear and physical addresses differ for them); the first 16 MB are
; mapped one to one. Every hardware interrupt taken in protected mode (the timer's IRQ 0, the
; Sound Blaster's IRQ 7, any other) is reflected to its real-mode handler: paging and protection
; off, the handler, then protection and paging on again with CR3 reloaded. The Sound Blaster's
; real-mode handler only counts the block played; the main loop mixes the next one into the DMA
; buffer in protected mode (four voices with an echo, 8-bit, 22222 Hz, auto-initialised, an
; interrupt per 2048 bytes), polls the keyboard through INT 16h AH=01h every time round,
; through the same switch to real mode and back (taking any key but Esc from the buffer), and
; draws the buffer's samples as bars.
; Command tail: the number of blocks to mix, then the program ends (none or 0: until Esc).
; It leaves "PMREFL KEYS" and the number of keys it took on the screen, then "PMREFL DONE" and
; a checksum of all samples it mixed.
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

%define VECTORS 78h
%include "pm_extender.inc"

EXTENDER_LOADER IMAGE_PAGES, 'PMREFL', 'KEYS', keys_taken
RM_CALL_DATA
rmr_flags   dd 0
PM_TABLES

; ---- The 32-bit image, copied to extended memory and run at IMAGE_VIRT. Labels are offsets in
; SEL_CODE32/SEL_DATA32.
align 4096
pm_image:
bits 32

PM_START
    sti

main_loop:
    call sound_work
    mov ah, 01h
    ; Every reflected IRQ leaves its own flags and registers in rmr_*: those of this call are
    ; read before an IRQ can come (rm_int gives back the call's EAX, not its flags).
    cli
    push dword 16h
    call rm_int
    mov dl, [gs:rmr_flags]
    sti
    test dl, 40h
    jnz .no_key
    cmp al, 1Bh
    je .escape
    inc dword [gs:keys_taken]   ; any other key is taken, so that an Esc behind it is seen
    xor eax, eax
    push dword 16h
    call rm_int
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

SOUND_WORK 1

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
    LEAVE_TO_REAL

RM_INT

; Every vector comes here with its number pushed: IRQs go to their real-mode handlers, anything
; else is a fault.
interrupt:
    INTERRUPT_ENTRY
    INTERRUPT_REFLECT
    INTERRUPT_FAULT

VECTOR_STUBS

; The voices' wave: a sine of parabolas with a saw over it.
make_tables:
    WAVE_TABLE none
    mov edi, echo
    mov ecx, ECHO_LEN
    xor eax, eax
    rep stosd
    ret

%include "pm_sound.inc"

bars        db ' ', 0B0h, 0B1h, 0B2h, 0DBh, 0B2h, 0B1h, 0B0h

; What the code writes, in a page of its own.
align 4096
MIXER_DATA
polls       dd 0
wave        times 256 db 0
IMAGE_END
