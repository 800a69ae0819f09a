; Proves: in a 32-bit code segment the x87 environment and save area take their 32-bit layout
; through the normal core: FNSTENV writes three zero-extended dwords and leaves bytes 12 to 27
; alone, FNSAVE puts ST(0) at offset 28, and FRSTOR of the same area brings the stack back.
; Results (dwords at linear 0x500): 0-2 the environment's control, status and tag dwords;
; 3 and 4 bytes 12 and 24 untouched; 5-7 ST(0) = pi as an 80-bit image; 8 the exponent of
; ST(1) = 1.0; 9 the control word right after FNSAVE; 10 ST(0) after FRSTOR and FXCH as a float;
; 11 pi stored as an integer; 12 FNSTSW with the stack empty again; 13 0x600D.
%include "pm_common.inc"

    PM_START
pm_main:
    fninit
    fld1
    fldpi
    mov edi, env
    mov ecx, 28
    mov al, 0xEE
    rep stosb
    fnstenv [env]
    mov eax, [env]
    RESULT 0, eax
    mov eax, [env + 4]
    RESULT 1, eax
    mov eax, [env + 8]
    RESULT 2, eax
    mov eax, [env + 12]
    RESULT 3, eax
    mov eax, [env + 24]
    RESULT 4, eax
    fnsave [save]
    mov eax, [save + 28]
    RESULT 5, eax
    mov eax, [save + 32]
    RESULT 6, eax
    movzx eax, word [save + 36]
    RESULT 7, eax
    movzx eax, word [save + 38 + 8]
    RESULT 8, eax
    fnstcw [tmp]
    movzx eax, word [tmp]
    RESULT 9, eax
    frstor [save]
    fxch
    fstp dword [tmp]
    mov eax, [tmp]
    RESULT 10, eax
    fistp dword [tmp]
    mov eax, [tmp]
    RESULT 11, eax
    fnstsw ax
    movzx eax, ax
    RESULT 12, eax
    RESULT 13, 0x600D
    hlt

    align 8
env:    times 28 db 0
save:   times 108 db 0
tmp:    dd 0

gdt:
    STD_GDT
gdt_end:

idt:
    times 0x20 dq 0
idt_end:

tss0:
    TSS32 STACK0_TOP, SEL_DATA0
tss0_end:

    TABLE_PTRS
