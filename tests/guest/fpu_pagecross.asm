; Proves: an x87 64-bit and 80-bit operand that starts in a page the program has just used and
; ends in the next one reaches the next page through its own mapping: when that page is not
; present the load or store faults with CR2 at its start and completes once the handler has
; mapped it; when it is mapped onto another frame the operand's upper part is read from and
; written to that frame, not to the frame that follows the lower page.
; Results (dwords at RESULTS): 0-5 the three loads from the missing page as doubles (low,
; high), 8-11 the two remapped loads as doubles, 16-18 what the two remapped stores left in the
; frame, 20-21 the frame that follows the lower page, 22 the faults taken, 23 0x600D. At
; FAULTS + 12 k the CR2, error code and pushed EIP of fault k; at EXPECTED + 4 k the offset of
; the x87 instruction of missing-page case k.
%include "pm_common.inc"

PD       equ 0x70000
PT       equ 0x71000
LOWER    equ 0x90000          ; present, used just before each case
UPPER    equ 0x91000          ; not present before each missing-page case
LOWER2   equ 0x92000
REMAPPED equ 0x93000          ; mapped onto FRAME
FRAME    equ 0x98000
FAULTS   equ 0x600
EXPECTED equ 0x700

%assign CASE_N 0

; MISSING touch, instruction: the upper page made not present, the lower page read or written
; through the new translation, then the instruction.
%macro MISSING 2+
    and dword [es:PT + (UPPER >> 12) * 4], ~1
    mov eax, cr3
    mov cr3, eax
    %1
    mov dword [fs:EXPECTED + CASE_N * 4], OFS(%%insn)
%%insn:
    %2
%assign CASE_N CASE_N + 1
%endmacro

    PM_START
pm_main:
    mov ax, SEL_TSS0
    ltr ax
    IDENTITY_MAP PD, PT, 7
    mov dword [es:PT + (REMAPPED >> 12) * 4], FRAME | 7
    ; 1.5 as a double across the end of LOWER.
    mov dword [es:UPPER - 4], 0
    mov dword [es:UPPER], 0x3FF80000
    ; The upper half of 2.5 in FRAME; in the frame after LOWER2 an operand's upper half that
    ; must not be read, and must not be written over.
    mov dword [es:REMAPPED - 4], 0
    mov dword [es:FRAME], 0x40040000
    mov dword [es:REMAPPED], 0x80000000
    mov word [es:REMAPPED + 4], 0x3FFF
    PAGING_ON PD
    fninit

    ; The page after a used one is missing.
    MISSING {mov eax, [fs:LOWER]}, fld qword [fs:UPPER - 4]
    fstp qword [fs:RESULTS + 0 * 4]         ; 1.5
    fld1
    MISSING {mov [fs:LOWER], eax}, fstp qword [fs:UPPER - 4]
    MISSING {mov eax, [fs:LOWER]}, fld qword [fs:UPPER - 4]
    fstp qword [fs:RESULTS + 2 * 4]         ; 1.0
    fld1
    fadd st0, st0
    MISSING {mov [fs:LOWER], eax}, fstp tword [fs:UPPER - 4]
    MISSING {mov eax, [fs:LOWER]}, fld tword [fs:UPPER - 4]
    fstp qword [fs:RESULTS + 4 * 4]         ; 2.0

    ; The page after a used one is mapped onto another frame: no faults.
    mov eax, [fs:LOWER2]
    fld qword [fs:REMAPPED - 4]
    fstp qword [fs:RESULTS + 8 * 4]         ; 2.5
    mov dword [fs:FRAME], 0xC0000000        ; -3.0 as an 80-bit real
    mov word [fs:FRAME + 4], 0xC000
    mov eax, [fs:LOWER2]
    fld tword [fs:REMAPPED - 4]
    fstp qword [fs:RESULTS + 10 * 4]
    fld qword [fs:IMAGE + OFS(four)]
    mov [fs:LOWER2], eax
    fstp qword [fs:REMAPPED - 4]
    mov eax, [fs:FRAME]
    RESULT 16, eax                          ; 4.0's upper half
    fld qword [fs:IMAGE + OFS(four)]
    mov [fs:LOWER2], eax
    fstp tword [fs:REMAPPED - 4]
    mov eax, [fs:FRAME]
    RESULT 17, eax                          ; 4.0's mantissa, upper half
    movzx eax, word [fs:FRAME + 4]
    RESULT 18, eax                          ; and its exponent
    ; Paging off: the frame after LOWER2 as it is.
    mov eax, cr0
    and eax, 0x7FFFFFFF
    mov cr0, eax
    mov eax, [fs:REMAPPED]
    RESULT 20, eax
    movzx eax, word [fs:REMAPPED + 4]
    RESULT 21, eax
    int 0x40

pf_handler:
    push eax
    push ebx
    mov ebx, [pf_count]
    imul ebx, ebx, 12
    mov eax, cr2
    mov [fs:FAULTS + ebx], eax
    mov eax, [esp + 8]
    mov [fs:FAULTS + ebx + 4], eax
    mov eax, [esp + 12]
    mov [fs:FAULTS + ebx + 8], eax
    inc dword [pf_count]
    PF_MAP_CR2 PT, 1
    pop ebx
    pop eax
    add esp, 4
    iretd

stop:
    mov eax, [pf_count]
    RESULT 22, eax
    RESULT 23, 0x600D
    hlt

    align 8
four: dq 4.0

    PF_TABLES
