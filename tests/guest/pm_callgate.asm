; Proves: a far CALL from ring 3 through a 32-bit call gate with two dword parameters switches to
; the ring-0 stack named by the TSS, copies the parameters in their order below the old SS:ESP,
; and RETF 8 returns to ring 3 releasing them on both stacks, nulling ES that held ring-0 data.
; Results: 0 CS, 1 SS, 2 ESP in the gate target; 3-8 the six frame dwords; 9 ESP, 10 ES, 11 CS
; after the return; 12 CS of the stop handler; 13 0x600D.
%include "pm_common.inc"

SEL_GATE equ SEL_EXTRA

    PM_START
pm_main:
    mov ax, SEL_TSS0
    ltr ax
    TO_RING3
    push dword 0x11111111
    push dword 0x22222222
    call (SEL_GATE | 3):0
    RESULT 9, esp
    mov eax, es
    RESULT 10, eax
    mov eax, cs
    RESULT 11, eax
    int 0x40

gate_target:
    mov eax, cs
    RESULT 0, eax
    mov eax, ss
    RESULT 1, eax
    RESULT 2, esp
    xor ecx, ecx
.copy:
    mov eax, [esp + ecx * 4]
    mov [fs:RESULTS + 12 + ecx * 4], eax
    inc ecx
    cmp ecx, 6
    jb .copy
    mov ax, SEL_DATA0
    mov es, ax
    retf 8

stop:
    mov eax, cs
    RESULT 12, eax
    RESULT 13, 0x600D
    hlt

    align 8
gdt:
    STD_GDT
    GATE SEL_CODE0, OFS(gate_target), ACC_CALL32U, 2
gdt_end:

idt:
    times 0x40 dq 0
    GATE SEL_CODE0, OFS(stop), ACC_INT32U, 0
idt_end:

tss0:
    TSS32 STACK0_TOP, SEL_DATA0
tss0_end:

    TABLE_PTRS
