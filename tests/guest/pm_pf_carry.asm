; Proves: at ring 3, a read-modify-write that faults on writing a read-only page leaves the
; flags and its register operand as it found them, and once the handler has made the page
; writable and returned, runs again from there: ADC, SBB, RCL and RCR take the carry they
; started with, XCHG and XADD the register's old value, and memory, flags and register end as
; on a writable page.
; Results: 0 the faults taken; 1 0x600D; 2 and 3 the AND and the OR of the error codes. Case k
; at 8 + 7k: 0 the value after the faulting run, 1 the flags after it, 2 EBX after it, 3-5 the
; same on a writable page, 6 the flags the handler found pushed. Flags are masked to OF SF ZF
; AF PF CF; EBX starts at 1.
%include "pm_restart.inc"

RO  equ 0x80000     ; case k: page RO + k * 1000h, user and read-only until it faults
RW  equ 0x90000     ; case k: page RW + k * 1000h, user and writable

; CASE k, operation, size, source, initial value, initial flags
%macro ALL_CASES 0
    CASE 0, adc, dword, ebx, 1, 0x01
    CASE 1, sbb, dword, ebx, 5, 0x01
    CASE 2, rcl, dword, 1, 0, 0x01
    CASE 3, rcr, dword, 1, 0, 0x01
    CASE 4, rcl, byte, cl, 0, 0x01
    CASE 5, adc, byte, 0x10, 1, 0x01
    CASE 6, sbb, word, byte 1, 5, 0x01
    CASE 7, adc, dword, ebx, 0xFFFFFFFF, 0x40
    CASE 8, rcr, word, 1, 1, 0x40
    CASE 9, xchg, dword, ebx, 5, 0x01
    CASE 10, xadd, dword, ebx, 5, 0x01
%endmacro

    RESTART_START 8 + 11 * 7
    RESTART_ERRORS
%macro CASE 6
    RO_PAGE RO + (%1) * 0x1000, %5
%endmacro
    ALL_CASES
%unmacro CASE 6
    RESTART_RING3
    mov ecx, 4
%macro CASE 6
    mov ebp, RESULTS + (8 + (%1) * 7) * 4
    mov dword [fs:RW + (%1) * 0x1000], %5
    mov ebx, 1
    push dword 2 | (%6)
    popfd
    %2 %3 [fs:RW + (%1) * 0x1000], %4
    VALUE_AND_FLAGS ebp + 12, [fs:RW + (%1) * 0x1000]
    mov [fs:ebp + 20], ebx
    mov ebx, 1
    push dword 2 | (%6)
    popfd
    %2 %3 [fs:RO + (%1) * 0x1000], %4
    VALUE_AND_FLAGS ebp, [fs:RO + (%1) * 0x1000]
    mov [fs:ebp + 8], ebx
%endmacro
    ALL_CASES
    int 0x40

; Notes the pushed flags and the error code, then makes the page writable.
pf_handler:
    push eax
    PF_FLAGS 24
    PF_ERROR_CODE 4
    PF_RETURN 2, eax

    RESTART_STOP
    RESTART_TABLES
