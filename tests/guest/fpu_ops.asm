; Proves: the normal core hands D8-DF with register and memory operands to the x87 unit in real
; mode: arithmetic and an integer store, a compare read through FNSTSW AX and SAHF into a
; conditional jump, rounding taken from a loaded control word, a decimal store, the 16-bit
; environment image, FNSAVE and FRSTOR, FPREM, and a ninth push that answers with the masked
; stack fault and lets the program run on to its HLT.
; Results at offset 0x4000 of the program's segment (see test_fpu_guest.cpp for the values).
bits 16
org 0

RES equ 0x4000

start:
    fninit
    fld qword [two]
    fsqrt
    fmul st0, st0
    fistp word [RES+0]          ; 2
    fld1
    fldz
    fcom st1                    ; 0 against 1: C0
    fnstsw ax
    mov [RES+2], ax
    sahf
    jb .less                    ; CF holds C0
    mov word [RES+4], 0x0BAD
    jmp .compared
.less:
    mov word [RES+4], 0x600D
.compared:
    fcompp
    fnstcw [cw]
    mov ax, [cw]
    or ax, 0x0800               ; round up
    mov [cw_up], ax
    fldcw [cw_up]
    fld qword [two_half]
    fist dword [RES+6]          ; 3
    fldcw [cw]
    fistp dword [RES+10]        ; 2
    fild dword [decimal]
    fbstp tword [RES+14]
    fld1
    fnstenv [RES+24]            ; 14 bytes in a 16-bit segment, 6 of them written
    fstp st0
    fldpi
    fnsave [save]
    fnstcw [RES+38]             ; the initial control word
    frstor [save]
    fstp qword [RES+40]
    fld qword [two]
    fld qword [seven]
    fprem
    fnstsw ax
    mov [RES+48], ax
    fstp qword [RES+50]         ; 1
    fstp st0
    fninit
    mov cx, 9
.push:
    fld1
    loop .push
    fnstsw ax
    mov [RES+58], ax
    fstp qword [RES+60]         ; the indefinite NaN
    hlt

align 8
two:      dq 2.0
seven:    dq 7.0
two_half: dq 2.5
decimal:  dd 1234567
cw:       dw 0
cw_up:    dw 0
save:     times 94 db 0
