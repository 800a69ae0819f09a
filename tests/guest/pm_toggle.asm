; A 32-bit protected-mode program in the manner of a DOS extender that goes down to real mode
; for every DOS call and every hardware interrupt, with paging off there: its image runs at
; linear 80000000h on extended memory (as pm_reflect), and past the image lie CODE_PAGES pages of
; code it writes there itself, one small routine a page, each running on into the next. The main
; loop mixes the Sound Blaster's next block when one was played, runs the routines of a few pages
; (another stretch each time round, so that all of them stay translated and linked), and asks DOS
; whether a key waits (INT 21h AH=0Bh) through real mode: paging and protection off, the call,
; then protection and paging on again with CR3 reloaded. Every IRQ goes the same way.
; Command tail: the number of blocks to mix, then the program ends (none or 0: until Esc).
; It leaves "PMTOGL SUM" and a sum of what the routines computed on the screen, then
; "PMTOGL DONE" and a checksum of all samples it mixed.
bits 16
org 100h

SB_BASE     equ 220h
BLOCK       equ 2048            ; samples per half buffer
ROW_SAMPLES equ 2778            ; samples per pattern row, 1/8 s
ECHO_LEN    equ 8192            ; dwords
RM_STACK    equ 0FFF0h
IMAGE_VIRT  equ 80000000h       ; where the 32-bit image runs
IMAGE_PAGES equ 32              ; 128 KB of the image
CODE_PAGES  equ 480             ; then the routines' pages
CHAIN       equ 6               ; pages run each time round
XMS_KB      equ 4 * (IMAGE_PAGES + CODE_PAGES) + 4

SEL_CODE32  equ 08h             ; base: the 32-bit image at IMAGE_VIRT
SEL_DATA32  equ 10h
SEL_FLAT    equ 18h
SEL_CODE16  equ 20h             ; base: the program's segment
SEL_DATA16  equ 28h
SEL_LOW     equ 30h             ; the program's segment, 32-bit

%define VECTORS 78h
%include "pm_extender.inc"

EXTENDER_LOADER IMAGE_PAGES + CODE_PAGES, 'PMTOGL', 'SUM', chain_sum
RM_CALL_DATA
rmr_flags   dd 0
PM_TABLES

; ---- The 32-bit image, copied to extended memory and run at IMAGE_VIRT. Labels are offsets in
; SEL_CODE32/SEL_DATA32.
align 4096
pm_image:
bits 32

PM_START
    call make_pages
    sti

main_loop:
    call sound_work
    ; CHAIN routines from page (rounds * 7) mod (CODE_PAGES - CHAIN) on.
    mov eax, [rounds]
    imul eax, eax, 7
    xor edx, edx
    mov ecx, CODE_PAGES - CHAIN
    div ecx
    shl edx, 12
    add edx, CODE_AREA
    mov eax, [gs:chain_sum]
    mov ebx, [rounds]
    mov ecx, CHAIN
    call edx
    add eax, ebx
    mov [gs:chain_sum], eax
    mov ah, 0Bh                 ; a key waiting?
    cli
    push dword 21h
    call rm_int
    sti
    inc dword [rounds]
    mov eax, [rounds]
    mov edi, 0B8000h + 2 * 61
    call put_hex
    mov eax, [gs:blocks_wanted]
    test eax, eax
    jz main_loop
    cmp [blocks_done], eax
    jb main_loop
    jmp leave_pm

; The routine every code page holds at its start: ECX routines to go, EAX and EBX stirred.
routine:
    add eax, ebx
    rol eax, 5
    xor ebx, eax
    add ebx, 9E3779B9h
    dec ecx
    jz .back
    jmp routine + 4096          ; the same routine in the next page
.back:
    ret
routine_end:

; The routine into each code page.
make_pages:
    mov edx, CODE_AREA
.page:
    mov esi, routine
    mov edi, edx
    mov ecx, routine_end - routine
    rep movsb
    add edx, 4096
    cmp edx, CODE_AREA + CODE_PAGES * 4096
    jb .page
    ret

SOUND_WORK 1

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

; What the code writes, in a page of its own.
align 4096
MIXER_DATA
rounds      dd 0
wave        times 256 db 0
IMAGE_END

; The routines' pages, past the image's echo and stack.
CODE_AREA   equ pm_image + IMAGE_PAGES * 4096
