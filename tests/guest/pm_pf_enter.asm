; Proves: at ring 3, an ENTER with nesting levels whose later push faults on a read-only page
; gives the handler EBP and ESP as they were before it; once the handler has made the page
; writable and returned, the instruction runs again from there and ends as on a stack that
; does not fault.
; Case k has two pages, LO (read-only until it faults) and LO + 1000h, ESP at an offset from
; LO and EBP at LO + 1800h over an outer frame pointer 12345678h (cut to the size) just below;
; it runs first on a pair that does not fault, then on one that does.
; Results: 0 the faults taken; 1 0x600D. Case k at 8 + 16k for the faulting run and 8 dwords
; on for the other: 0 and 1 the offsets from LO of ESP as the handler found it pushed and of
; EBP as it found it, 2 the error code; 3 and 4 those of ESP and EBP after the instruction;
; 5 the offset of the pushed frame pointer, 6 the outer one copied (level 2) or 0, 7 the offset
; of the EBP pushed first. ENTER reserves 8 bytes.
%include "pm_restart.inc"

FT  equ 0x100000    ; case k: pages FT + k * 2000h (read-only until it faults) and the next
RW  equ 0x180000    ; case k: pages RW + k * 2000h and the next, user and writable
BLOCK equ 8

; CASE k, operand size prefix, slot size, level, ESP's offset from LO
%macro ALL_CASES 0
    CASE 0, o32, 4, 2, 0x1008           ; the third push faults
    CASE 1, o16, 2, 2, 0x1004
    CASE 2, o32, 4, 1, 0x1004           ; the second push faults
%endmacro
CASES equ 3

    RESTART_START 8 + CASES * 2 * BLOCK
%macro CASE 5
    PAGE_ENTRY FT + (%1) * 0x2000, 5
    mov dword [es:FT + (%1) * 0x2000 + 0x1800 - 4], 0x12345678
%endmacro
    ALL_CASES
%unmacro CASE 5
    RESTART_RING3

; SLOT size, offset, dword, block, mask: the slot at ESP + offset, zero-extended and ANDed
; with the mask, to the block's dword.
%macro SLOT 5
    %if (%1) == 4
        mov eax, [esp + (%2)]
    %else
        movzx eax, word [esp + (%2)]
    %endif
    and eax, %5
    mov [fs:(%4) + (%3) * 4], eax
%endmacro

; RUN lo, prefix, slot size, level, ESP offset, block: one ENTER 8, level with ESP at lo plus
; the offset and EBP at lo + 1800h (SS has its base at the image).
%macro RUN 6
    BLOCK_RUN %6
    mov esp, (%1) + (%5) - IMAGE
    mov ebp, (%1) + 0x1800 - IMAGE
    %2 enter 8, %4
    LO_OFFSET (%6) + 3 * 4, esp
    LO_OFFSET (%6) + 4 * 4, ebp
    SLOT %3, 8, 5, %6, 0x1FFF                   ; the frame pointer
    %if (%4) == 2
        SLOT %3, 8 + (%3), 6, %6, 0xFFFFFFFF    ; the outer one copied
    %else
        mov dword [fs:(%6) + 6 * 4], 0
    %endif
    SLOT %3, 8 + (%4) * (%3), 7, %6, 0x1FFF     ; the EBP pushed first
    BLOCK_END
%endmacro
%macro CASE 5
    mov dword [fs:RW + (%1) * 0x2000 + 0x1800 - 4], 0x12345678
    RUN RW + (%1) * 0x2000, %2, %3, %4, %5, RESULTS + (8 + (%1) * 2 * BLOCK + BLOCK) * 4
    RUN FT + (%1) * 0x2000, %2, %3, %4, %5, RESULTS + (8 + (%1) * 2 * BLOCK) * 4
%endmacro
    ALL_CASES
    int 0x40

; Notes ESP as pushed, EBP and the error code in the case's block, then makes the page
; writable.
pf_handler:
    PF_BLOCK_ENTRY
    LO_OFFSET ebx + 4, ebp
    PF_BLOCK_ERROR 2
    PF_RETURN 2, ebx, eax

    RESTART_STOP

    BLOCK_DATA
    RESTART_TABLES
