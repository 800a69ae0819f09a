; Proves: at ring 3, a PUSHA or POPA whose stack crosses into a page that faults part way
; through (a read-only page under a PUSHA, a page not present over a POPA) gives the handler
; ESP and the registers as they were before it; once the handler has mapped the page and
; returned, the instruction runs again from there and ends as on a stack that does not fault.
; Case k has two pages, LO and LO + 1000h, and ESP at an offset from LO; it runs first on a
; pair that does not fault, then on one that does.
; Results: 0 the faults taken; 1 0x600D. Case k at 8 + 26k for the faulting run and 13 dwords
; on for the other: 0 ESP's offset from LO as the handler found it pushed, 1 and 2 EDI and ESI
; as it found them, 3 the error code; 4 ESP's offset from LO after the instruction; 5-12 after
; PUSHA the eight slots from ESP up, zero-extended, after POPA EDI, ESI, EBP, 0, EBX, EDX, ECX,
; EAX.
%include "pm_restart.inc"

FT  equ 0x100000    ; case k: pages FT + k * 2000h and the next, one of them faulting
RW  equ 0x180000    ; case k: pages RW + k * 2000h and the next, user and writable
BLOCK equ 13

; CASE k, instruction, slot size, ESP's offset from LO, push or pop
%macro ALL_CASES 0
    CASE 0, pushad, 4, 0x1008, PUSH      ; the third push faults
    CASE 1, pushaw, 2, 0x1004, PUSH
    CASE 2, pushad, 4, 0x101C, PUSH      ; the last push faults
    CASE 3, pushaw, 2, 0x100E, PUSH
    CASE 4, popad, 4, 0x0FF8, POP        ; the third pop faults
    CASE 5, popaw, 2, 0x0FFC, POP
    CASE 6, popad, 4, 0x0FE4, POP        ; the last pop faults
    CASE 7, popaw, 2, 0x0FF2, POP
%endmacro
CASES equ 8

; Page entries of a faulting pair: under a PUSHA the lower page read-only, over a POPA the
; upper one not present.
%define LO_PUSH 5
%define HI_PUSH 7
%define LO_POP 7
%define HI_POP 6

; FILL lin, size: the eight slots from lin up hold 5A000000h + 1111h * (i + 1), cut to size.
%macro FILL 2
    %assign i 0
    %rep 8
        %if (%2) == 4
            mov dword [fs:(%1) + i * 4], 0x5A000000 + 0x1111 * (i + 1)
        %else
            mov word [fs:(%1) + i * 2], (0x1111 * (i + 1)) & 0xFFFF
        %endif
        %assign i i + 1
    %endrep
%endmacro

    RESTART_START 8 + CASES * 2 * BLOCK
%macro CASE 5
    PAGE_ENTRY FT + (%1) * 0x2000, LO_%5
    PAGE_ENTRY FT + (%1) * 0x2000 + 0x1000, HI_%5
    FILL FT + (%1) * 0x2000 + (%4), %3
%endmacro
    ALL_CASES
%unmacro CASE 5
    RESTART_RING3

; AFTER_PUSH size, block: the eight slots from ESP up to the block's dwords 5-12.
%macro AFTER_PUSH 2
    %assign i 0
    %rep 8
        %if (%1) == 4
            mov eax, [esp + i * 4]
        %else
            movzx eax, word [esp + i * 2]
        %endif
        mov [fs:(%2) + (5 + i) * 4], eax
        %assign i i + 1
    %endrep
%endmacro
; AFTER_POP size, block: the registers POPA loads to the block's dwords 5-12.
%macro AFTER_POP 2
    mov [fs:(%2) + 5 * 4], edi
    mov [fs:(%2) + 6 * 4], esi
    mov [fs:(%2) + 7 * 4], ebp
    mov dword [fs:(%2) + 8 * 4], 0
    mov [fs:(%2) + 9 * 4], ebx
    mov [fs:(%2) + 10 * 4], edx
    mov [fs:(%2) + 11 * 4], ecx
    mov [fs:(%2) + 12 * 4], eax
%endmacro

; RUN lo, instruction, size, ESP offset, push or pop, block: one PUSHA or POPA with ESP at lo
; plus the offset (SS has its base at the image), the registers holding known values.
%macro RUN 6
    BLOCK_RUN %6
    mov eax, 0xA0A0A0A0
    mov ecx, 0xC1C1C1C1
    mov edx, 0xD2D2D2D2
    mov ebx, 0xB3B3B3B3
    mov ebp, 0xB5B5B5B5
    mov esi, 0x56565656
    mov edi, 0xD7D7D7D7
    mov esp, (%1) + (%4) - IMAGE
    %2
    AFTER_%5 %3, %6
    LO_OFFSET (%6) + 4 * 4, esp
    BLOCK_END
%endmacro
%macro CASE 5
    FILL RW + (%1) * 0x2000 + (%4), %3
    RUN RW + (%1) * 0x2000, %2, %3, %4, %5, RESULTS + (8 + (%1) * 2 * BLOCK + BLOCK) * 4
    RUN FT + (%1) * 0x2000, %2, %3, %4, %5, RESULTS + (8 + (%1) * 2 * BLOCK) * 4
%endmacro
    ALL_CASES
    int 0x40

; Notes ESP as pushed, EDI, ESI and the error code in the case's block, then maps the page
; present and writable.
pf_handler:
    PF_BLOCK_ENTRY
    mov [fs:ebx + 4], edi
    mov [fs:ebx + 8], esi
    PF_BLOCK_ERROR 3
    PF_RETURN 3, ebx, eax

    RESTART_STOP

    BLOCK_DATA
    RESTART_TABLES
