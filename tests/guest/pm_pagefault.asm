; Proves: with paging on, a supervisor read of a not-present page raises #PF with error code 0
; and CR2 = the address; a ring-3 write to a read-only user page gives error 7, a ring-3 write to
; a not-present page error 6; after the handler maps the page and reloads CR3 the faulting
; instruction is restarted and completes.
; Results: fault k (0-2): CR2 at 2k, error code at 2k+1; 6 the value read after the first fault;
; 7 the value read back after the ring-3 write; 8 the number of faults; 9 0x600D.
%include "pm_common.inc"

PD  equ 0x70000
PT  equ 0x71000

    PM_START
pm_main:
    mov ax, SEL_TSS0
    ltr ax
    ; identity map of the first 4 MB, user and writable
    IDENTITY_MAP PD, PT, 7
    mov dword [es:PT + 0x80 * 4], 0x80000 | 6       ; not present
    mov dword [es:PT + 0x81 * 4], 0x81000 | 5       ; user, read-only
    mov dword [es:PT + 0x82 * 4], 0x82000 | 6       ; not present
    mov dword [es:0x80000], 0xCAFEBABE
    PAGING_ON PD

    mov eax, [fs:0x80000]
    RESULT 6, eax

    TO_RING3
    mov dword [fs:0x81000], 0x12345678
    mov eax, [fs:0x81000]
    RESULT 7, eax
    mov dword [fs:0x82000], 1
    int 0x40

pf_handler:
    push eax
    push ebx
    mov ebx, [pf_count]
    mov eax, cr2
    mov [fs:RESULTS + ebx * 8], eax
    mov eax, [esp + 8]
    mov [fs:RESULTS + ebx * 8 + 4], eax
    inc dword [pf_count]
    PF_MAP_CR2 PT, 3
    pop ebx
    pop eax
    add esp, 4
    iretd

stop:
    mov eax, [pf_count]
    RESULT 8, eax
    RESULT 9, 0x600D
    hlt

    PF_TABLES
