; Proves: at ring 3, a POP to memory whose write faults on a read-only page leaves ESP as it
; found it, and once the handler has made the page writable and returned, runs again from there
; and pops once: ESP and the operand end as on a writable page, an address formed with ESP
; taking ESP after the pop.
; Case k has the stack and the operand in one page, ESP at its offset 100h over V1 (1111AAA0h +
; k), V2 (22220000h + k) and 5A5A5A5Ah from 108h to 117h and at 800h.
; Results: 0 the faults taken; 1 0x600D; 2 and 3 the AND and the OR of the error codes. Case k
; at 8 + 6k: 0 the page offset of the ESP the handler found pushed; 1 that of ESP after the
; restarted POP, 2 the dword at the operand's offset (parameter 4) after it; 3 and 4 the same
; on a writable page.
%include "pm_restart.inc"

RO  equ 0x100000    ; case k: page RO + k * 1000h, user and read-only until it faults
RW  equ 0x140000    ; case k: page RW + k * 1000h, user and writable

; CASE k, size, operand in the page at PAGE (ESP its offset 100h), the dword offset it lands at
%macro ALL_CASES 0
    CASE 0, dword, {[fs:PAGE + 0x800]}, 0x800
    CASE 1, word, {[fs:PAGE + 0x800]}, 0x800
    CASE 2, dword, {[esp + 8]}, 0x10C
    CASE 3, word, {[esp + 2]}, 0x104
    CASE 4, dword, {[esp]}, 0x104
%endmacro
CASES equ 5

; FILL page, k: the page's stack and operand as a case starts.
%macro FILL 2
    mov dword [fs:(%1) + 0x100], 0x1111AAA0 + (%2)
    mov dword [fs:(%1) + 0x104], 0x22220000 + (%2)
    mov dword [fs:(%1) + 0x108], 0x5A5A5A5A
    mov dword [fs:(%1) + 0x10C], 0x5A5A5A5A
    mov dword [fs:(%1) + 0x110], 0x5A5A5A5A
    mov dword [fs:(%1) + 0x114], 0x5A5A5A5A
    mov dword [fs:(%1) + 0x800], 0x5A5A5A5A
%endmacro

    RESTART_START 8 + CASES * 6
    RESTART_ERRORS
%macro CASE 4
    PAGE_ENTRY RO + (%1) * 0x1000, 5
    FILL RO + (%1) * 0x1000, %1
%endmacro
    ALL_CASES
%unmacro CASE 4
    RESTART_RING3

; RUN page, size, operand, offset, slot: one POP with ESP at the page's offset 100h (SS has its
; base at the image); ESP's page offset to the slot's dword, the operand's dword to the next.
%macro RUN 5
    %define PAGE (%1)
    mov edi, esp
    mov esp, (%1) + 0x100 - IMAGE
    pop %2 %3
    mov eax, esp
    mov esp, edi
    and eax, 0xFFF
    mov [fs:(%5)], eax
    mov eax, [fs:(%1) + (%4)]
    mov [fs:(%5) + 4], eax
    %undef PAGE
%endmacro
%macro CASE 4
    mov ebp, RESULTS + (8 + (%1) * 6) * 4
    FILL RW + (%1) * 0x1000, %1
    RUN RW + (%1) * 0x1000, %2, %3, %4, ebp + 12
    RUN RO + (%1) * 0x1000, %2, %3, %4, ebp + 4
%endmacro
    ALL_CASES
    int 0x40

; Notes the pushed ESP's page offset and the error code, then makes the page writable.
pf_handler:
    push eax
    mov eax, [esp + 20]
    and eax, 0xFFF
    mov [fs:ebp], eax
    PF_ERROR_CODE 4
    PF_RETURN 2, eax

    RESTART_STOP

    RESTART_TABLES
