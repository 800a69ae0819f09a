; Proves: a page-fault handler that maps the missing page but also points ESI at another page,
; then returns, has the faulting instruction run again with the ESI it left: the read finds the
; other page's 22222222h, not the first page's 11111111h (the instruction is restarted, not
; finished with the operand it had when it faulted).
; Results: 0 the value read; 1 ESI after the read; 2 the faults taken; 3 CR2; 9 0x600D.
%include "pm_common.inc"

PD  equ 0x70000
PT  equ 0x71000

    PM_START
pm_main:
    mov ax, SEL_TSS0
    ltr ax
    IDENTITY_MAP PD, PT, 7
    mov dword [es:PT + 0x80 * 4], 0x80000 | 6       ; not present
    mov dword [es:0x80000], 0x11111111
    mov dword [es:0x81000], 0x22222222
    mov eax, PD
    mov cr3, eax
    mov eax, cr0
    or eax, 0x80000000
    mov cr0, eax

    mov esi, 0x80000
    mov eax, [fs:esi]
    RESULT 0, eax
    RESULT 1, esi
    mov eax, [pf_count]
    RESULT 2, eax
    int 0x40

pf_handler:
    inc dword [pf_count]
    mov esi, cr2
    RESULT 3, esi
    PF_MAP_CR2 PT, 1
    mov esi, 0x81000
    add esp, 4
    iretd

stop:
    RESULT 9, 0x600D
    hlt

    PF_TABLES
