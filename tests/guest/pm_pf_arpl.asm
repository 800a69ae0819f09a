; Proves: at ring 3, an ARPL whose write back faults on a read-only page pushes the flags it
; found for the handler, ZF not yet changed, whether the flags were set outright (POPFD) or are
; still owed by an earlier ADD; once the handler has made the page writable and returned, it
; runs again and memory and flags end as on a writable page. With 32-bit operand size the
; memory operand is still a word (the full core refuses that form: the #UD handler notes it
; and goes on after the instruction).
; Results: 0 the page faults taken; 1 0x600D; 2 and 3 the AND and the OR of the error codes.
; Case k at 8 + 6k: 0 the dword at the operand after the faulting run, 1 the flags after it,
; 2 and 3 the same on a writable page, 4 the flags the handler found pushed, 5 the vector
; taken last (14 or 6). Flags are masked to OF SF ZF AF PF CF.
%include "pm_restart.inc"

RO  equ 0x100000    ; case k: page RO + k * 1000h, user and read-only until it faults
RW  equ 0x140000    ; case k: page RW + k * 1000h, user and writable

; CASE k, operand size, the operand's dword before, the source selector (BX), flags before
%macro ALL_CASES 0
    CASE 0, o16, 0xABCD0010, 0x0023, FLAGS_NONE     ; RPL raised: ZF set
    CASE 1, o16, 0xABCD0013, 0x0021, FLAGS_SET      ; RPL kept: ZF cleared
    CASE 2, o16, 0xABCD0012, 0x0020, FLAGS_OWED
    CASE 3, o32, 0xABCD0010, 0x0023, FLAGS_NONE
    CASE 4, o32, 0xABCD0013, 0x0021, FLAGS_OWED
%endmacro
CASES equ 5

    RESTART_START 8 + CASES * 6
    RESTART_ERRORS
%macro CASE 5
    RO_PAGE RO + (%1) * 0x1000, %3
%endmacro
    ALL_CASES
%unmacro CASE 5
    RESTART_RING3

; RUN operand size, operand, source, flags before, slot: the operand's dword and the flags
; after the instruction to the slot's two dwords.
%macro RUN 5
    mov dword [resume], %%after
    %4
    mov ebx, %3
    %1 arpl %2, bx
%%after:
    VALUE_AND_FLAGS %5, %2
%endmacro
%macro CASE 5
    mov ebp, RESULTS + (8 + (%1) * 6) * 4
    mov dword [fs:RW + (%1) * 0x1000], %3
    RUN %2, [fs:RW + (%1) * 0x1000], %4, %5, ebp + 8
    RUN %2, [fs:RO + (%1) * 0x1000], %4, %5, ebp
%endmacro
    ALL_CASES
    int 0x40

; Notes the pushed flags and the error code, then makes the page writable.
pf_handler:
    push eax
    PF_FLAGS 16
    mov dword [fs:ebp + 20], 14
    PF_ERROR_CODE 4
    PF_RETURN 2, eax

; Notes the refusal and goes on after the instruction.
ud_handler:
    mov dword [fs:ebp + 20], 6
    push eax
    mov eax, [resume]
    mov [esp + 4], eax
    pop eax
    iretd

    RESTART_STOP

resume: dd 0
    RESTART_TABLES ud_handler
