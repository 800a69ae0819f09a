; Proves: protected-mode transfers, interrupts and task switches that a 386 refuses raise the
; fault it raises, with its error code, and the machine goes on. One row a case: the row sets
; [row] and [next], runs its few instructions, and the fault's handler records the vector and
; error code and goes on at [next]. Rows 0-14 run in the first task, 15 switches to a task of
; its own through the #TS task gate, 17 faults in a third task, 18 and 19 come from
; virtual-8086 mode. Also: a 286 call gate and a 286 interrupt gate take a 16-bit offset, and a
; 286 task runs and returns.
; Results: row k: vector at 2k, error code at 2k+1; 50 0x286 when the 286 task ran, 51 its task
; register, 52 the IP saved in its TSS, 53 what that IP should be; 54 0x6A7E when the 286 call
; gate reached its target, 55 when the 286 interrupt gate did; 49 0x600D at the end.
%include "pm_common.inc"

SEL_RO_DATA3 equ 0x40   ; read-only data, DPL 3: no stack
SEL_CG_DATA  equ 0x48   ; call gate to a data segment
SEL_CG_UP    equ 0x50   ; call gate (DPL 0) to ring-3 code
SEL_LDTD     equ 0x58   ; an LDT descriptor
SEL_CG286    equ 0x60   ; 286 call gate whose reserved word is 1234h
SEL_TSS1     equ 0x68   ; the #TS task
SEL_TSS16    equ 0x70   ; a 286 task
SEL_TSS2     equ 0x78   ; a task whose CS lies beyond the GDT
SEL_NP       equ 0x80   ; data segment not present

EXCEPTION_TS equ 10
EXCEPTION_NP equ 11

STACK_T1    equ 0xC000
STACK_T2    equ 0xB000
STACK_T16   equ 0xA000
V86_SEG     equ IMAGE >> 4

; ROW k, next: starts row k, whose fault goes on at next.
%macro ROW 2
    mov dword [row], %1
    mov dword [next], OFS(%2)
%endmacro

; Into ring 3 at the given label (ring-3 code and stack over the image).
%macro TO_RING3 1
    push dword SEL_DATA3 | 3
    push dword STACK3_TOP
    push dword SEL_CODE3 | 3
    push dword OFS(%1)
    retf
%endmacro

    PM_START
pm_main:
    mov ax, SEL_TSS0
    ltr ax

row0:
    ROW 0, row1
    int 0x20                    ; a call gate in the IDT
row1:
    ROW 1, row2
    int 0x21                    ; interrupt gate to a data segment
row2:
    ROW 2, row3
    int 0x22                    ; from ring 0 to ring-3 code
row3:
    ROW 3, row4
    pushfd
    push dword SEL_DATA0
    push dword 0
    iretd                       ; to a data selector
row4:
    ROW 4, row5
    push dword SEL_RO_DATA3 | 3
    push dword STACK3_TOP
    pushfd
    push dword SEL_CODE3 | 3
    push dword 0
    iretd                       ; outer level onto a read-only stack
row5:
    ROW 5, row6
    jmp SEL_DATA0:0
row6:
    ROW 6, row7
    call SEL_LDTD:0
row7:
    ROW 7, row8
    call SEL_CG_DATA:0
row8:
    ROW 8, row9
    call SEL_CG_UP:0            ; to less privileged code
row9:
    ROW 9, row10
    push dword SEL_DATA0
    push dword 0
    retf
row10:
    ROW 10, row11
    push dword SEL_RO_DATA3 | 3
    push dword STACK3_TOP
    push dword SEL_CODE3 | 3
    push dword 0
    retf
row11:
    ROW 11, row12
    ; #NP while its own gate is a call gate: #GP while delivering it, hence #DF
    mov eax, [idt + EXCEPTION_NP * 8 + 4]
    mov [saved_np], eax
    mov dword [idt + EXCEPTION_NP * 8 + 4], 0x0000EC00
    mov ax, SEL_NP
    mov ds, ax
row12:
    mov eax, [saved_np]
    mov [idt + EXCEPTION_NP * 8 + 4], eax
    ; The 286 gates' targets lie at the low word of their offsets.
    call SEL_CG286:0
    int 0x23
    ROW 12, row13
    mov ax, SEL_NP
    mov ds, ax

row13:
    ROW 13, row14
    TO_RING3 .r3
.r3:
    jmp SEL_CODE0:0             ; ring-0 code from ring 3
row14:
    ROW 14, row15
    TO_RING3 .r3
.r3:
    call SEL_CODE0:0
row15:
    ROW 15, row16
    mov word [tss0 + 8], SEL_RO_DATA3
    TO_RING3 .r3
.r3:
    int 0x24                    ; the ring-0 stack is not writable: #TS, taken by its task

row16:                          ; in the #TS task from here on
    ROW 16, row_286
    jmp SEL_TSS1:0              ; the running task's TSS is busy

row_286:
    jmp SEL_TSS16:0             ; a 286 task, which comes back here
    movzx eax, word [tss16 + 14]
    RESULT 52, eax

row17:
    ROW 17, row18
    jmp SEL_TSS2:0              ; its CS is beyond the GDT: #TS in that task

row18:
    ROW 18, row19
    push dword V86_SEG          ; GS, FS, DS, ES
    push dword V86_SEG
    push dword V86_SEG
    push dword V86_SEG
    push dword V86_SEG          ; SS:ESP
    push dword 0xD000
    push dword 0x23002          ; VM, IOPL 3
    push dword V86_SEG
    push dword OFS(v86_int25)
    iretd
row19:
    ROW 19, the_end
    push dword V86_SEG
    push dword V86_SEG
    push dword V86_SEG
    push dword V86_SEG
    push dword V86_SEG
    push dword 0xD000
    push dword 0x23002
    push dword V86_SEG
    push dword OFS(v86_int26)
    iretd

the_end:
    RESULT 49, 0x600D
    hlt

; ---- handlers ----

%macro FAULT_NOERR 1
fault%1:
    push dword 0
    push dword %1
    jmp fault_common
%endmacro
%macro FAULT_ERR 1
fault%1:
    push dword %1
    jmp fault_common
%endmacro
    FAULT_NOERR 6
    FAULT_ERR 8
    FAULT_ERR 10
    FAULT_ERR 11
    FAULT_ERR 12
    FAULT_ERR 13

; [esp] vector, [esp + 4] error code; the rest of the frame is dropped.
fault_common:
    mov ax, SEL_DATA0
    mov ds, ax
    mov es, ax
    mov ax, SEL_FLAT0
    mov fs, ax
    mov ebx, [row]
    mov eax, [esp]
    mov [fs:RESULTS + ebx * 8], eax
    mov eax, [esp + 4]
    mov [fs:RESULTS + ebx * 8 + 4], eax
    mov ax, SEL_DATA0
    mov ss, ax
    mov esp, [row_stack]
    jmp dword [next]

; #TS through a task gate: the error code is on this task's stack.
ts_task:
    mov ebx, [row]
    mov dword [fs:RESULTS + ebx * 8], EXCEPTION_TS
    pop eax
    mov [fs:RESULTS + ebx * 8 + 4], eax
    mov word [tss0 + 8], SEL_DATA0
    ; from here #TS is an ordinary fault again
    mov eax, [ts_gate]
    mov [idt + EXCEPTION_TS * 8], eax
    mov eax, [ts_gate + 4]
    mov [idt + EXCEPTION_TS * 8 + 4], eax
    mov dword [row_stack], STACK_T1
    mov esp, STACK_T1
    jmp dword [next]

cg286_target:
    RESULT 54, 0x6A7E
    o16 retf
int286_target:
    RESULT 55, 0x6A7E
    iretw

; The 286 task: FS is null in it.
t16:
    mov ax, SEL_FLAT0
    mov fs, ax
    RESULT 50, 0x286
    str ax
    movzx eax, ax
    RESULT 51, eax
    RESULT 53, OFS(t16_back)
    jmp SEL_TSS1:0
t16_back:
    hlt

t2:
    hlt

    bits 16
v86_int25:
    int 0x25                    ; gate to ring-3 code: only ring 0 is entered from V86
v86_int26:
    int 0x26                    ; a 286 gate from V86
    bits 32

; ---- data and tables ----

row:       dd 0
next:      dd 0
row_stack: dd STACK0_TOP
saved_np:  dd 0
ts_gate:   GATE SEL_CODE0, OFS(fault10), ACC_INT32, 0

    align 8
gdt:
    STD_GDT
    DESC IMAGE, 0xFFFFF, 0xF0, 0xC
    GATE SEL_DATA0, 0, 0xEC, 0
    GATE SEL_CODE3, 0, 0x8C, 0
    DESC 0, 0, 0x82, 0
    dw OFS(cg286_target), SEL_CODE0
    db 0, 0x84
    dw 0x1234
    DESC IMAGE + OFS(tss1), tss1_end - tss1 - 1, ACC_TSS32, 0
    DESC IMAGE + OFS(tss16), 0x2B, 0x81, 0
    DESC IMAGE + OFS(tss2), tss2_end - tss2 - 1, ACC_TSS32, 0
    DESC IMAGE, 0xFFFFF, 0x12, 0xC
gdt_end:

%macro IDT_FAULT 1
    GATE SEL_CODE0, OFS(fault%1), ACC_INT32, 0
%endmacro
idt:
    times 6 dq 0
    IDT_FAULT 6
    dq 0
    IDT_FAULT 8
    dq 0
    GATE SEL_TSS1, 0, ACC_TASK, 0               ; 10: a task gate at first
    IDT_FAULT 11
    IDT_FAULT 12
    IDT_FAULT 13
    times 0x20 - 14 dq 0
    GATE SEL_CODE0, 0, 0xEC, 0                  ; 20h: a call gate
    GATE SEL_DATA0, 0, ACC_INT32U, 0            ; 21h: to data
    GATE SEL_CODE3, 0, ACC_INT32, 0             ; 22h: to ring-3 code
    dw OFS(int286_target), SEL_CODE0            ; 23h: 286 interrupt gate, reserved word 5678h
    db 0, 0x86
    dw 0x5678
    GATE SEL_CODE0, OFS(fault13), ACC_INT32U, 0 ; 24h: from ring 3
    GATE SEL_CODE3, 0, ACC_INT32U, 0            ; 25h: to ring-3 code
    dw 0, SEL_CODE0                             ; 26h: 286 interrupt gate, DPL 3
    db 0, 0xE6
    dw 0
idt_end:

tss0:
    TSS32 STACK0_TOP, SEL_DATA0
tss0_end:

; TASK32 eip, esp, cs
%macro TASK32 3
    dd 0, STACK0_TOP, SEL_DATA0, 0, 0, 0, 0
    dd 0
    dd %1, 2
    dd 0, 0, 0, 0, %2, 0, 0, 0
    dd SEL_DATA0, %3, SEL_DATA0, SEL_DATA0, SEL_FLAT0, 0
    dd 0
    dw 0, 0x68
%endmacro
tss1:
    TASK32 OFS(ts_task), STACK_T1, SEL_CODE0
tss1_end:
tss2:
    TASK32 OFS(t2), STACK_T2, 0x1000
tss2_end:
tss16:
    dw 0, 0, 0, 0, 0, 0, 0
    dw OFS(t16), 2
    dw 0, 0, 0, 0, STACK_T16, 0, 0, 0
    dw SEL_DATA0, SEL_CODE0, SEL_DATA0, SEL_DATA0, 0

    TABLE_PTRS
