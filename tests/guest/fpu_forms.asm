; Proves: the everyday x87 forms (register arithmetic of D8, DC and DE, FXCH, FLD, FST and FSTP
; of ST(i), the compares with FNSTSW AX, FSQRT, the arithmetic and compare rows with 32- and
; 64-bit real and 16- and 32-bit integer operands, FLD, FILD, FST and FIST of those sizes with
; the rounding modes, FLDCW) give their results and status words, also where the stack is full,
; a register is empty or an integer does not fit.
; Each case loads B, then A (ST(0) = A, ST(1) = B) under its control word, runs one operation
; (with C as its memory operand) and leaves 32 bytes at offset 0x4000 + 32 x case: the status
; word (FNSTSW AX), ST(0) and ST(1) as doubles, then up to 14 bytes the operation stores (see
; test_fpu_guest.cpp for the values).
bits 16
org 0

RES equ 0x4000
A equ 0
B equ 8
C equ 16

start:
    mov si, cases
    mov di, RES
    mov cx, CASES
.case:
    fninit
    fldcw [si + 24]
    fld qword [si + B]
    fld qword [si + A]
    mov bx, [si + 26]
    add bx, ops_code
    call bx
    fnstsw ax
    mov [di], ax
    fstp qword [di + 2]
    fstp qword [di + 10]
    add si, 28
    add di, 32
    loop .case
    hlt

%macro OP 2+
OP_%1 equ $ - ops_code
    %2
    ret
%endmacro

ops_code:
OP FADD, fadd st0, st1
OP FMUL, fmul st0, st1
OP FSUB, fsub st0, st1
OP FSUBR, fsubr st0, st1
OP FDIV, fdiv st0, st1
OP FDIVR, fdivr st0, st1
OP FADD_TO, fadd st1, st0
OP FMUL_TO, fmul st1, st0
OP FSUB_TO, fsub st1, st0
OP FSUBR_TO, fsubr st1, st0
OP FDIV_TO, fdiv st1, st0
OP FDIVR_TO, fdivr st1, st0
OP FADDP, faddp st1, st0
OP FMULP, fmulp st1, st0
OP FSUBP, fsubp st1, st0
OP FSUBRP, fsubrp st1, st0
OP FDIVP, fdivp st1, st0
OP FDIVRP, fdivrp st1, st0
OP FXCH, fxch st1
OP FLD_ST, fld st1
OP FST_ST, fst st1
OP FSTP_ST, fstp st1
OP FCOM, fcom st1
OP FCOMP, fcomp st1
OP FCOMPP, fcompp
OP FSQRT, fsqrt
OP FRNDINT, frndint
OP FADD_M32, fadd dword [si + C]
OP FMUL_M32, fmul dword [si + C]
OP FCOM_M32, fcom dword [si + C]
OP FCOMP_M32, fcomp dword [si + C]
OP FSUB_M32, fsub dword [si + C]
OP FSUBR_M32, fsubr dword [si + C]
OP FDIV_M32, fdiv dword [si + C]
OP FDIVR_M32, fdivr dword [si + C]
OP FIADD_M32, fiadd dword [si + C]
OP FIMUL_M32, fimul dword [si + C]
OP FICOM_M32, ficom dword [si + C]
OP FISUBR_M32, fisubr dword [si + C]
OP FIDIV_M32, fidiv dword [si + C]
OP FADD_M64, fadd qword [si + C]
OP FCOMP_M64, fcomp qword [si + C]
OP FSUB_M64, fsub qword [si + C]
OP FDIVR_M64, fdivr qword [si + C]
OP FIADD_M16, fiadd word [si + C]
OP FISUB_M16, fisub word [si + C]
OP FIDIVR_M16, fidivr word [si + C]
OP FICOMP_M16, ficomp word [si + C]
OP FLD_M32, fld dword [si + C]
OP FILD_M32, fild dword [si + C]
OP FLD_M64, fld qword [si + C]
OP FILD_M16, fild word [si + C]
OP FST_M32, fst dword [di + 18]
OP FSTP_M32, fstp dword [di + 18]
OP FIST_M32, fist dword [di + 18]
OP FISTP_M32, fistp dword [di + 18]
OP FST_M64, fst qword [di + 18]
OP FSTP_M64, fstp qword [di + 18]
OP FIST_M16, fist word [di + 18]
OP FISTP_M16, fistp word [di + 18]
; Several instructions each.
OP_FLDCW_FIST equ $ - ops_code
    fldcw [si + C]
    fist word [di + 18]
    ret
OP_FULL equ $ - ops_code
    mov bx, 6
.full:
    fld1
    dec bx
    jnz .full
    fild word [si + C]
    ret
OP_EMPTY_FCOM equ $ - ops_code
    ffree st1
    fcom st1
    ret
OP_EMPTY_FCOM_M32 equ $ - ops_code
    fstp st0
    fstp st0
    fcom dword [si + C]
    fld1
    fld1
    ret
OP_FSTP_FULL_LOAD equ $ - ops_code
    mov bx, 6
.load:
    fld st0
    dec bx
    jnz .load
    fld st1
    ret

NEAREST equ 0x037F
DOWN  equ 0x077F
UP    equ 0x0B7F
CHOP  equ 0x0F7F

; A (ST(0)), B (ST(1)), C (the memory operand), control word, operation
%macro CASE 5
    dq %1, %2, %3
    dw %4, %5
%endmacro

SIX equ 0x4018000000000000
ONE_HALF equ 0x3FF8000000000000
F2_5 equ 0x40200000          ; 2.5 as a float

cases:
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FADD                  ; 0
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FMUL
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FSUB
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FSUBR
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FDIV
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FDIVR                 ; 5
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FADD_TO
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FMUL_TO
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FSUB_TO
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FSUBR_TO
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FDIV_TO               ; 10
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FDIVR_TO
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FADDP
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FMULP
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FSUBP
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FSUBRP                ; 15
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FDIVP
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FDIVRP
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FXCH
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FLD_ST
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FST_ST                ; 20
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FSTP_ST
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FCOM
    CASE ONE_HALF, SIX, 0, NEAREST, OP_FCOMP
    CASE SIX, SIX, 0, NEAREST, OP_FCOMPP
    CASE 0x4019000000000000, 0, 0, NEAREST, OP_FSQRT         ; 25: sqrt 6.25
    CASE SIX, 0, F2_5, NEAREST, OP_FADD_M32
    CASE SIX, 0, F2_5, NEAREST, OP_FMUL_M32
    CASE SIX, 0, F2_5, NEAREST, OP_FCOM_M32
    CASE ONE_HALF, 0, F2_5, NEAREST, OP_FCOMP_M32
    CASE SIX, 0, F2_5, NEAREST, OP_FSUB_M32                  ; 30
    CASE SIX, 0, F2_5, NEAREST, OP_FSUBR_M32
    CASE SIX, 0, F2_5, NEAREST, OP_FDIV_M32
    CASE SIX, 0, F2_5, NEAREST, OP_FDIVR_M32
    CASE SIX, 0, -4, NEAREST, OP_FIADD_M32
    CASE SIX, 0, -4, NEAREST, OP_FIMUL_M32                   ; 35
    CASE SIX, 0, 6, NEAREST, OP_FICOM_M32
    CASE SIX, 0, -4, NEAREST, OP_FISUBR_M32
    CASE SIX, 0, -4, NEAREST, OP_FIDIV_M32
    CASE SIX, 0, 0x3FE0000000000000, NEAREST, OP_FADD_M64
    CASE SIX, 0, 0x4020000000000000, NEAREST, OP_FCOMP_M64   ; 40
    CASE SIX, 0, 0x3FE0000000000000, NEAREST, OP_FSUB_M64
    CASE SIX, 0, 0x3FE0000000000000, NEAREST, OP_FDIVR_M64
    CASE SIX, 0, 0xFFFD, NEAREST, OP_FIADD_M16
    CASE SIX, 0, 0xFFFD, NEAREST, OP_FISUB_M16
    CASE SIX, 0, 0xFFFD, NEAREST, OP_FIDIVR_M16              ; 45
    CASE SIX, 0, 0xFFFD, NEAREST, OP_FICOMP_M16
    CASE SIX, ONE_HALF, 0x3DCCCCCD, NEAREST, OP_FLD_M32
    CASE SIX, ONE_HALF, -123456789, NEAREST, OP_FILD_M32
    CASE SIX, ONE_HALF, 0x3FB999999999999A, NEAREST, OP_FLD_M64
    CASE SIX, ONE_HALF, 0x8000, NEAREST, OP_FILD_M16         ; 50
    CASE 0x3FB999999999999A, 0, 0, NEAREST, OP_FST_M32
    CASE 0x3FB999999999999A, 0, 0, NEAREST, OP_FSTP_M32
    CASE 0x4004000000000000, 0, 0, NEAREST, OP_FIST_M32      ; 2.5
    CASE 0x4004000000000000, 0, 0, CHOP, OP_FISTP_M32
    CASE 0xC004000000000000, 0, 0, UP, OP_FIST_M32           ; 55: -2.5
    CASE 0x41E65A0BC0000000, 0, 0, NEAREST, OP_FISTP_M32     ; 3e9
    CASE 0x41D65A0BC0000000, 0, 0, NEAREST, OP_FIST_M32      ; 1.5e9
    CASE 0x3FB999999999999A, 0, 0, NEAREST, OP_FST_M64
    CASE 0x3FB999999999999A, 0, 0, NEAREST, OP_FSTP_M64
    CASE 0x400C000000000000, 0, 0, NEAREST, OP_FIST_M16      ; 60: 3.5
    CASE 0x400C000000000000, 0, 0, CHOP, OP_FISTP_M16
    CASE 0xC00C000000000000, 0, 0, DOWN, OP_FISTP_M16        ; -3.5
    CASE 0x40E0000000000000, 0, 0, NEAREST, OP_FIST_M16      ; 32768
    CASE 0xC0E0000000000000, 0, 0, NEAREST, OP_FISTP_M16     ; -32768
    CASE 0x400C000000000000, 0, CHOP, NEAREST, OP_FLDCW_FIST ; 65
    CASE SIX, ONE_HALF, 7, NEAREST, OP_FULL
    CASE SIX, ONE_HALF, 0, NEAREST, OP_EMPTY_FCOM
    CASE SIX, ONE_HALF, F2_5, NEAREST, OP_EMPTY_FCOM_M32
    CASE SIX, ONE_HALF, 0, NEAREST, OP_FSTP_FULL_LOAD
    CASE 0x4004000000000000, 0, 0, NEAREST, OP_FRNDINT       ; 70: 2.5
    CASE 0x400C000000000000, 0, 0, CHOP, OP_FRNDINT
    CASE 0xC004000000000000, 0, 0, UP, OP_FRNDINT
    CASE 0x4000000000000000, 0, 0, NEAREST, OP_FRNDINT       ; 2.0
    CASE 0xBFD999999999999A, 0, 0, NEAREST, OP_FRNDINT       ; -0.4
    CASE 0x41D65A0BC0000000, 0, 0, NEAREST, OP_FRNDINT       ; 75: 1.5e9
CASES equ ($ - cases) / 28
