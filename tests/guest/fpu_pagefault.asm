; Proves: an x87 memory operand of every format on a page that is not present raises #PF inside
; the instruction, with CR2 the operand's byte that faulted, error code 0 for a read and 2 for a
; write, and the pushed EIP at the x87 instruction; once the handler has mapped the page the
; instruction completes and the code after it runs. An operand that straddles into the missing
; page faults on the second page; a segment limit is not checked. Needs a Pentium (RDTSC): the
; time stamp read in the handler and after each case shows where in the slice each one ran.
; Results: dword k (k = 0 to CASES - 1) at EXPECTED the offset of case k's x87 instruction;
; at FAULTS + 16 k the CR2, error code, pushed EIP and time stamp of case k's fault; at AFTER
; the time stamp after each case; at SAVED an FNSAVE image of the x87 state at the end;
; RESULT 0 the number of faults, 1 the number of cases, 2 0x600D.
%include "pm_common.inc"

PD       equ 0x70000
PT       equ 0x71000
OPERANDS equ 0x90000          ; the page the operands lie in, not present before each case
FAULTS   equ 0x600
EXPECTED equ 0x800
AFTER    equ 0x880
SAVED    equ 0x900
SEL_SHORT equ SEL_EXTRA       ; data at OPERANDS with a limit of 16 bytes

%assign CASE_N 0

; XCASE instruction: clears the operand page's present bit and runs the instruction between
; integer instructions of the same block, then takes the time stamp.
%macro XCASE 1+
    and dword [es:PT + (OPERANDS >> 12) * 4], ~1
    mov eax, cr3
    mov cr3, eax
    mov dword [fs:EXPECTED + CASE_N * 4], OFS(%%insn)
    mov ecx, CASE_N
%%insn:
    %1
    inc ecx
    add edx, ecx
    rdtsc
    mov [fs:AFTER + CASE_N * 4], eax
%assign CASE_N CASE_N + 1
%endmacro

    PM_START
pm_main:
    mov ax, SEL_TSS0
    ltr ax
    IDENTITY_MAP PD, PT, 7
    ; The operands, written while the page is present.
    mov word [es:OPERANDS + 0x10], 3
    mov dword [es:OPERANDS + 0x30], 7
    mov dword [es:OPERANDS + 0x50], 5
    mov dword [es:OPERANDS + 0x54], 0
    mov dword [es:OPERANDS + 0x70], 0x40200000        ; 2.5
    mov dword [es:OPERANDS + 0x90], 0
    mov dword [es:OPERANDS + 0x94], 0x3FF80000        ; 1.5
    mov dword [es:OPERANDS + 0xB0], 0
    mov dword [es:OPERANDS + 0xB4], 0x80000000
    mov word [es:OPERANDS + 0xB8], 0x3FFF             ; 1.0 as an 80-bit real
    mov dword [es:OPERANDS + 0xD0], 0x1234            ; packed decimal 1234
    mov dword [es:OPERANDS + 0xD4], 0
    mov word [es:OPERANDS + 0xD8], 0
    mov word [es:OPERANDS + 0xF0], 0x0F7F             ; control word: round toward zero
    mov dword [es:OPERANDS - 4], 0                    ; 1.0 across the page start
    mov dword [es:OPERANDS], 0x3FF00000
    PAGING_ON PD
    mov ax, SEL_SHORT
    mov gs, ax
    xor edx, edx
    fninit

    XCASE fild word [fs:OPERANDS + 0x10]
    XCASE fiadd word [fs:OPERANDS + 0x10]
    XCASE fistp word [fs:OPERANDS + 0x20]
    XCASE fild dword [fs:OPERANDS + 0x30]
    XCASE fimul dword [fs:OPERANDS + 0x30]
    XCASE fistp dword [fs:OPERANDS + 0x40]
    XCASE fild qword [fs:OPERANDS + 0x50]
    XCASE fistp qword [fs:OPERANDS + 0x60]
    XCASE fld dword [fs:OPERANDS + 0x70]
    XCASE fadd dword [fs:OPERANDS + 0x70]
    XCASE fst dword [fs:OPERANDS + 0x80]
    XCASE fld qword [fs:OPERANDS + 0x90]
    XCASE fcomp qword [fs:OPERANDS + 0x90]
    XCASE fstp qword [fs:OPERANDS + 0xA0]
    XCASE fld tword [fs:OPERANDS + 0xB0]
    XCASE fstp tword [fs:OPERANDS + 0xC0]
    XCASE fbld [fs:OPERANDS + 0xD0]
    XCASE fbstp [fs:OPERANDS + 0xE0]
    XCASE fldcw [fs:OPERANDS + 0xF0]
    XCASE fnstcw [fs:OPERANDS + 0xF2]
    XCASE fnstsw [fs:OPERANDS + 0xF4]
    XCASE fnstenv [fs:OPERANDS + 0x100]
    XCASE fldenv [fs:OPERANDS + 0x100]
    XCASE fnsave [fs:OPERANDS + 0x140]
    XCASE frstor [fs:OPERANDS + 0x140]
    ; A qword whose low half lies in the present page before: the fault is on its high half.
    XCASE fld qword [fs:OPERANDS - 4]
    XCASE fstp qword [fs:OPERANDS - 4]
    ; Offset 20h is beyond GS's 16-byte limit: the operand is read at base + 20h all the same.
    XCASE fild word [gs:0x20]
    fnsave [fs:SAVED]
    int 0x40

pf_handler:
    push eax
    push ebx
    push edx
    mov ebx, [pf_count]
    shl ebx, 4
    mov eax, cr2
    mov [fs:FAULTS + ebx], eax
    mov eax, [esp + 12]
    mov [fs:FAULTS + ebx + 4], eax
    mov eax, [esp + 16]
    mov [fs:FAULTS + ebx + 8], eax
    rdtsc
    mov [fs:FAULTS + ebx + 12], eax
    inc dword [pf_count]
    PF_MAP_CR2 PT, 1
    pop edx
    pop ebx
    pop eax
    add esp, 4
    iretd

stop:
    mov eax, [pf_count]
    RESULT 0, eax
    RESULT 1, CASE_N
    RESULT 2, 0x600D
    hlt

    PF_TABLES {DESC OPERANDS, 0xF, ACC_DATA0, 0x4}
