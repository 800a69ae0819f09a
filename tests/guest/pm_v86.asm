; Proves: in virtual-8086 mode with IOPL 0, INT 21h faults to the ring-0 monitor with #GP(0)
; through a 32-bit interrupt gate that pushes GS FS DS ES SS ESP EFLAGS CS EIP and leaves the
; data segment registers null; INT3 is delivered through its DPL 3 gate instead; IRETD at ring 0
; resumes virtual-8086 mode; IN from virtual-8086 mode without an I/O bitmap faults with #GP(0);
; HLT there faults too.
; Results: 0-9 the first #GP frame (error, EIP, CS, EFLAGS, ESP, SS, ES, DS, FS, GS), 10 DS in the
; monitor on entry, 11 the monitor's ESP; 12 EIP, 13 EFLAGS & VM, 14 CS pushed for INT3;
; 20 + 2k / 21 + 2k error code and EIP of #GP number k; 30 the V86 code offset; 31 0x600D.
%include "pm_common.inc"

V86_SEG equ IMAGE >> 4

    PM_START
pm_main:
    mov ax, SEL_TSS0
    ltr ax
    RESULT 30, OFS(v86_code)
    push dword 0x3300            ; GS
    push dword 0x3200            ; FS
    push dword 0x3000            ; DS
    push dword 0x3100            ; ES
    push dword V86_SEG           ; SS
    push dword 0xC000            ; ESP
    push dword 0x20002           ; EFLAGS: VM, IOPL 0
    push dword V86_SEG           ; CS
    push dword OFS(v86_code)     ; EIP
    iretd

    bits 16
v86_code:
    int 0x21
    int3
    in al, 0x60
    hlt
    bits 32

gp_monitor:
    mov eax, ds
    mov ebx, SEL_DATA0
    mov ds, bx
    mov bx, SEL_FLAT0
    mov fs, bx
    mov ebx, [gp_count]
    cmp ebx, 0
    jne .brief
    RESULT 10, eax
    RESULT 11, esp
    xor ecx, ecx
.copy:
    mov eax, [esp + ecx * 4]
    mov [fs:RESULTS + ecx * 4], eax
    inc ecx
    cmp ecx, 10
    jb .copy
.brief:
    mov eax, [esp]
    mov [fs:RESULTS + 80 + ebx * 8], eax
    mov eax, [esp + 4]
    mov [fs:RESULTS + 84 + ebx * 8], eax
    inc dword [gp_count]
    ; the opcode at CS:IP of the virtual-8086 task
    movzx eax, word [esp + 8]
    shl eax, 4
    add eax, [esp + 4]
    mov al, [fs:eax]
    cmp al, 0xF4
    je .stop
    add dword [esp + 4], 2       ; INT n and IN AL,ib are two bytes
    add esp, 4
    iretd
.stop:
    RESULT 31, 0x600D
    hlt

int3_handler:
    mov bx, SEL_FLAT0
    mov fs, bx
    mov eax, [esp]
    RESULT 12, eax
    mov eax, [esp + 8]
    and eax, 0x20000
    RESULT 13, eax
    mov eax, [esp + 4]
    RESULT 14, eax
    iretd

gp_count: dd 0

    align 8
gdt:
    STD_GDT
gdt_end:

idt:
    times 3 dq 0
    GATE SEL_CODE0, OFS(int3_handler), ACC_INT32U, 0
    times 13 - 4 dq 0
    GATE SEL_CODE0, OFS(gp_monitor), ACC_INT32, 0
    times 0x30 - 14 dq 0
idt_end:

tss0:
    TSS32 STACK0_TOP, SEL_DATA0
tss0_end:

    TABLE_PTRS
