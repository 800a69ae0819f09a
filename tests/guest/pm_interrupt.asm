; Proves: an interrupt gate clears IF and a trap gate keeps it; exceptions push an error code
; from vector 8 on (#GP with the selector of a bad load, #NP for an absent segment, #GP
; vector*8+2 for INT beyond the IDT limit and for INT through a more privileged gate) and none
; for #UD and #DE, always with EIP at the faulting instruction; an INT from ring 3 through a DPL 3
; gate switches to the ring-0 stack with SS:ESP in the frame.
; Results: 0 IF in the interrupt gate, 1 IF in the trap gate; slot s of a fault: the error code
; (or the pushed CS for faults without one) at s and the pushed EIP minus the faulting
; instruction's at s + 16; slots: 2 #GP bad selector, 4 #NP, 5 #UD, 6 #DE, 7 INT 70h beyond the
; limit, 8 INT 41h from ring 3; 9 CPL in the ring-3 INT handler, 10 pushed CS, 11 pushed ESP,
; 12 pushed SS, 13 handler ESP; 14 0x600D.
%include "pm_common.inc"

SEL_ABSENT equ SEL_EXTRA

; EXPECT_FAULT slot, instruction: the handler records into `slot` and resumes after it.
%macro EXPECT_FAULT 2
    mov dword [cur_slot], %1
    mov dword [expect_eip], %%fault
    mov dword [skip], %%after - %%fault
%%fault:
    %2
%%after:
%endmacro

    PM_START
pm_main:
    mov ax, SEL_TSS0
    ltr ax
    sti
    int 0x30
    int 0x31
    mov ax, 0x1234
    EXPECT_FAULT 2, {mov ds, ax}
    mov ax, SEL_ABSENT
    EXPECT_FAULT 4, {mov es, ax}
    EXPECT_FAULT 5, {ud2}
    xor ecx, ecx
    EXPECT_FAULT 6, {div ecx}
    EXPECT_FAULT 7, {int 0x70}
    push dword SEL_DATA3 | 3
    push dword STACK3_TOP
    pushfd
    push dword SEL_CODE3 | 3
    push dword OFS(ring3)
    iretd

ring3:
    mov ax, SEL_DATA3 | 3
    mov ds, ax
    mov es, ax
    mov ax, SEL_FLAT3 | 3
    mov fs, ax
    EXPECT_FAULT 8, {int 0x41}
    int 0x42
    int 0x43

int_gate:
    pushfd
    pop eax
    and eax, 0x200
    RESULT 0, eax
    iretd

trap_gate:
    pushfd
    pop eax
    and eax, 0x200
    RESULT 1, eax
    iretd

fault_with_error:
    push eax
    push ebx
    mov ebx, [cur_slot]
    mov eax, [esp + 8]
    mov [fs:RESULTS + ebx * 4], eax
    mov eax, [esp + 12]
    sub eax, [expect_eip]
    mov [fs:RESULTS + 64 + ebx * 4], eax
    mov eax, [skip]
    add [esp + 12], eax
    pop ebx
    pop eax
    add esp, 4
    iretd

fault_without_error:
    push eax
    push ebx
    mov ebx, [cur_slot]
    mov eax, [esp + 12]
    mov [fs:RESULTS + ebx * 4], eax
    mov eax, [esp + 8]
    sub eax, [expect_eip]
    mov [fs:RESULTS + 64 + ebx * 4], eax
    mov eax, [skip]
    add [esp + 8], eax
    pop ebx
    pop eax
    iretd

ring3_int:
    mov eax, cs
    and eax, 3
    RESULT 9, eax
    mov eax, [esp + 4]
    RESULT 10, eax
    mov eax, [esp + 12]
    RESULT 11, eax
    mov eax, [esp + 16]
    RESULT 12, eax
    RESULT 13, esp
    iretd

stop:
    RESULT 14, 0x600D
    hlt

cur_slot:   dd 0
expect_eip: dd 0
skip:       dd 0

    align 8
gdt:
    STD_GDT
    DESC IMAGE, 0xFFFFF, ACC_DATA0 & 0x7F, 0xC      ; not present
gdt_end:

idt:
    GATE SEL_CODE0, OFS(fault_without_error), ACC_INT32, 0   ; 0 #DE
    times 5 dq 0
    GATE SEL_CODE0, OFS(fault_without_error), ACC_INT32, 0   ; 6 #UD
    times 4 dq 0
    GATE SEL_CODE0, OFS(fault_with_error), ACC_INT32, 0      ; 11 #NP
    dq 0
    GATE SEL_CODE0, OFS(fault_with_error), ACC_INT32, 0      ; 13 #GP
    times 0x30 - 14 dq 0
    GATE SEL_CODE0, OFS(int_gate), ACC_INT32, 0              ; 30h
    GATE SEL_CODE0, OFS(trap_gate), ACC_TRAP32, 0            ; 31h
    times 0x41 - 0x32 dq 0
    GATE SEL_CODE0, OFS(stop), ACC_INT32, 0                  ; 41h: DPL 0
    GATE SEL_CODE0, OFS(ring3_int), ACC_INT32U, 0            ; 42h
    GATE SEL_CODE0, OFS(stop), ACC_INT32U, 0                 ; 43h
    times 0x50 - 0x44 dq 0
idt_end:

tss0:
    TSS32 STACK0_TOP, SEL_DATA0
tss0_end:

    TABLE_PTRS
