; Proves: JMP to an available TSS saves the running task into its TSS, loads the new task's
; registers, marks the old TSS available and the new one busy; CALL to a TSS resumes that task
; where it left off with NT set and the back link naming the caller; its IRET returns to the
; caller and makes the called TSS available again.
; Results: 0 EAX in task B (0xB0B0), 1 task A's EAX saved in its TSS (0xA0A0), 2 saved EIP minus
; the return point (0), 3 task A's TSS access byte (0x89), 4 task B's (0x8B), 5 EAX in task A
; after the jump back (0xA0A0), 6 NT in task B when called (0x4000), 7 its back link (0x28),
; 8 NT in task A after the IRET (0), 9 task B's access byte then (0x89), 10 0x600D.
%include "pm_common.inc"

SEL_TSS1 equ SEL_EXTRA

    PM_START
pm_main:
    mov ax, SEL_TSS0
    ltr ax
    mov eax, 0xA0A0
    jmp SEL_TSS1:0
after_jmp:
    RESULT 5, eax
    call SEL_TSS1:0
    pushfd
    pop eax
    and eax, 0x4000
    RESULT 8, eax
    movzx eax, byte [gdt + SEL_TSS1 + 5]
    RESULT 9, eax
    RESULT 10, 0x600D
    hlt

task_b:
    RESULT 0, eax
    mov eax, [tss0 + 40]
    RESULT 1, eax
    mov eax, [tss0 + 32]
    sub eax, after_jmp
    RESULT 2, eax
    movzx eax, byte [gdt + SEL_TSS0 + 5]
    RESULT 3, eax
    movzx eax, byte [gdt + SEL_TSS1 + 5]
    RESULT 4, eax
    jmp SEL_TSS0:0
    ; resumed by task A's CALL
    pushfd
    pop eax
    and eax, 0x4000
    RESULT 6, eax
    movzx eax, word [tss1]
    RESULT 7, eax
    iretd

    align 8
gdt:
    STD_GDT
    DESC IMAGE + OFS(tss1), tss1_end - tss1 - 1, ACC_TSS32, 0
gdt_end:

idt:
idt_end:

tss0:
    TSS32 STACK0_TOP, SEL_DATA0
tss0_end:

tss1:
    dd 0, STACK0_TOP, SEL_DATA0, 0, 0, 0, 0
    dd 0                        ; CR3
    dd task_b                   ; EIP
    dd 2                        ; EFLAGS
    dd 0xB0B0, 0, 0, 0          ; EAX ECX EDX EBX
    dd 0xD000, 0, 0, 0          ; ESP EBP ESI EDI
    dd SEL_DATA0, SEL_CODE0, SEL_DATA0, SEL_DATA0, SEL_FLAT0, 0
    dd 0                        ; LDT
    dw 0, 0x68
tss1_end:

    TABLE_PTRS
