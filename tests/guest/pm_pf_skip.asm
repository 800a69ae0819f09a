; Proves: a page-fault handler that leaves the page missing and returns past the faulting
; instruction (it adds the instruction's length to the saved EIP) has the program go on from
; there as ever: the instruction did nothing, the loop after it runs its 200 rounds, and the
; program reaches its end.
; Results: 0 EBX after the skipped load; 1 the loop's sum; 2 the faults taken; 3 the error
; code; 9 0x600D.
%include "pm_common.inc"

PD  equ 0x70000
PT  equ 0x71000

    PM_START
pm_main:
    mov ax, SEL_TSS0
    ltr ax
    IDENTITY_MAP PD, PT, 7
    mov dword [es:PT + 0x80 * 4], 0x80000 | 6       ; not present
    mov eax, PD
    mov cr3, eax
    mov eax, cr0
    or eax, 0x80000000
    mov cr0, eax

    mov ebx, 0x12345678
faulting:
    mov ebx, [fs:0x80000]
after:
    RESULT 0, ebx
    xor eax, eax
    mov ecx, 200
.sum:
    add eax, ecx
    loop .sum
    RESULT 1, eax
    mov eax, [pf_count]
    RESULT 2, eax
    int 0x40

pf_handler:
    inc dword [pf_count]
    push eax
    mov eax, [esp + 4]
    RESULT 3, eax
    pop eax
    add esp, 4
    add dword [esp], after - faulting
    iretd

stop:
    RESULT 9, 0x600D
    hlt

    PF_TABLES
