; Proves: at ring 3, a read-modify-write whose write faults on a read-only page pushes the flags
; it found for the handler, whether they were set outright (POPFD) or are still owed by an
; earlier ADD; once the handler has made the page writable and returned, the instruction runs
; again and memory and flags end as on a writable page.
; Results: 0 the faults taken; 1 0x600D; 2 and 3 the AND and the OR of the error codes. Case k
; at 8 + 5k: 0 the value after the faulting run, 1 the flags after it, 2 and 3 the same on a
; writable page, 4 the flags the handler found pushed. Flags are masked to OF SF ZF AF PF CF;
; EBX is 1 and ECX 4.
%include "pm_restart.inc"

RO  equ 0x100000    ; case k: page RO + k * 1000h, user and read-only until it faults
RW  equ 0x140000    ; case k: page RW + k * 1000h, user and writable

; CASE k, operation, size, the operands after the memory one, initial value, flags before
%macro ALL_CASES 0
    CASE 0, add, dword, {, ebx}, 1, FLAGS_SET
    CASE 1, or, byte, {, 0x10}, 1, FLAGS_OWED
    CASE 2, and, word, {, bx}, 3, FLAGS_SET
    CASE 3, sub, dword, {, byte 1}, 1, FLAGS_OWED
    CASE 4, xor, dword, {, ebx}, 1, FLAGS_SET
    CASE 5, sub, word, {, 0x1234}, 1, FLAGS_SET
    CASE 6, inc, dword, {}, 1, FLAGS_SET
    CASE 7, dec, byte, {}, 1, FLAGS_OWED
    CASE 8, neg, dword, {}, 1, FLAGS_SET
    CASE 9, not, word, {}, 1, FLAGS_OWED
    CASE 10, shl, dword, {, 1}, 1, FLAGS_SET
    CASE 11, shr, word, {, cl}, 0x10, FLAGS_OWED
    CASE 12, sar, byte, {, 3}, 0x80, FLAGS_SET
    CASE 13, rol, dword, {, 1}, 1, FLAGS_OWED
    CASE 14, ror, byte, {, cl}, 1, FLAGS_OWED
    CASE 15, shld, dword, {, ebx, 4}, 1, FLAGS_SET
    CASE 16, shrd, word, {, bx, cl}, 0x10, FLAGS_OWED
    CASE 17, bts, dword, {, 3}, 1, FLAGS_SET
    CASE 18, btr, dword, {, ebx}, 1, FLAGS_OWED
    CASE 19, btc, word, {, 5}, 0, FLAGS_SET
%endmacro
CASES equ 20

    RESTART_START 8 + CASES * 5
    RESTART_ERRORS
%macro CASE 6
    RO_PAGE RO + (%1) * 0x1000, %5
%endmacro
    ALL_CASES
%unmacro CASE 6
    RESTART_RING3
    mov ecx, 4

; RUN operation, size, operand, operands after it, flags before, slot: the value and the flags
; after the instruction to the slot's two dwords.
%macro RUN 6
    mov ebx, 1
    %5
    %1 %2 %3 %4
    VALUE_AND_FLAGS %6, %3
%endmacro
%macro CASE 6
    mov ebp, RESULTS + (8 + (%1) * 5) * 4
    mov dword [fs:RW + (%1) * 0x1000], %5
    RUN %2, %3, [fs:RW + (%1) * 0x1000], {%4}, %6, ebp + 8
    RUN %2, %3, [fs:RO + (%1) * 0x1000], {%4}, %6, ebp
%endmacro
    ALL_CASES
    int 0x40

; Notes the pushed flags and the error code, then makes the page writable.
pf_handler:
    push eax
    PF_FLAGS 16
    PF_ERROR_CODE 4
    PF_RETURN 2, eax

    RESTART_STOP

    RESTART_TABLES
