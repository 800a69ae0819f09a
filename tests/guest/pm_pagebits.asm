; Proves: with paging on, the U/S bits of the directory and the table entry combine: a ring-3
; read faults (error 5) when either of them is supervisor-only, and goes on once the handler
; has set both; a read sets Accessed in both entries but leaves Dirty clear, a write sets Dirty.
; Results: 0-2 the three ring-3 reads (PDE user and PTE supervisor, PDE supervisor and PTE user,
; both user); 3 the faults taken; 4-6 the table entries of a page read, read then written, and
; written at ring 0; 7 the directory's first entry; 8 the table entry of the page ring 3 read
; with both entries user; 9 0x600D. Fault k: CR2 at 16 + 2k, error code at 17 + 2k.
%include "pm_common.inc"

PD  equ 0x70000
PT  equ 0x71000
PT1 equ 0x72000     ; 4 MB on: the directory entry supervisor-only
PT2 equ 0x73000     ; 8 MB on: both levels user

    PM_START
pm_main:
    mov ax, SEL_TSS0
    ltr ax
    ; identity map of the first 4 MB, user and writable, nothing accessed or dirty
    IDENTITY_MAP PD, PT, 7
    mov dword [es:PT + 0x80 * 4], 0x80000 | 3       ; supervisor, under a user directory entry
    mov dword [es:PT1], 0x90000 | 7                 ; user, under a supervisor one
    mov dword [es:PD + 4], PT1 | 3
    mov dword [es:PT2], 0x91000 | 7
    mov dword [es:PD + 8], PT2 | 7
    mov dword [es:0x80000], 0x11111111
    mov dword [es:0x90000], 0x22222222
    mov dword [es:0x91000], 0x33333333
    mov eax, PD
    mov cr3, eax
    mov eax, cr0
    or eax, 0x80000000
    mov cr0, eax

    mov eax, [fs:0x84000]
    mov eax, [fs:0x85000]
    mov dword [fs:0x85000], 1
    mov dword [fs:0x86000], 2
    mov eax, [fs:PT + 0x84 * 4]
    RESULT 4, eax
    mov eax, [fs:PT + 0x85 * 4]
    RESULT 5, eax
    mov eax, [fs:PT + 0x86 * 4]
    RESULT 6, eax

    push dword SEL_DATA3 | 3
    push dword STACK3_TOP
    push dword SEL_CODE3 | 3
    push dword OFS(ring3)
    retf

ring3:
    mov ax, SEL_DATA3 | 3
    mov ds, ax
    mov ax, SEL_FLAT3 | 3
    mov fs, ax
    mov eax, [fs:0x80000]
    RESULT 0, eax
    mov eax, [fs:0x400000]
    RESULT 1, eax
    mov eax, [fs:0x800000]
    RESULT 2, eax
    int 0x40

; Notes CR2 and the error code, then makes the page user at both levels.
pf_handler:
    push eax
    push ebx
    push ecx
    mov ebx, [pf_count]
    mov eax, cr2
    mov [fs:RESULTS + 64 + ebx * 8], eax
    mov eax, [esp + 12]
    mov [fs:RESULTS + 68 + ebx * 8], eax
    inc dword [pf_count]
    mov eax, cr2
    shr eax, 22
    or dword [fs:PD + eax * 4], 4
    mov ebx, [fs:PD + eax * 4]
    and ebx, 0xFFFFF000
    mov eax, cr2
    shr eax, 12
    and eax, 0x3FF
    or dword [fs:ebx + eax * 4], 4
    mov eax, cr3
    mov cr3, eax
    pop ecx
    pop ebx
    pop eax
    add esp, 4
    iretd

stop:
    mov eax, [pf_count]
    RESULT 3, eax
    mov eax, [fs:PD]
    RESULT 7, eax
    mov eax, [fs:PT2]
    RESULT 8, eax
    RESULT 9, 0x600D
    hlt

    PF_TABLES
