; Proves: the x87 unit's answers to the awkward operands: invalid operations (inf - inf, 0 x inf,
; 0 / 0, square roots of negatives, signalling NaNs, functions of infinities) give the negative
; quiet NaN with IE, divisions by zero give an infinity with ZE, compares with a NaN are
; unordered (FCOM and FTST also with IE), FXAM tells infinities, NaNs and denormals, FXTRACT of a
; zero and an infinity, FST m32 rounds by the control word, the stored tag word classes zeros and
; special values, and FBLD ignores the low bits of the sign byte.
; Each case loads B, then A (ST(0) = A, ST(1) = B) under its control word, runs one operation and
; leaves 32 bytes at offset 0x4000 + 32 x case: the status word (FNSTSW AX), ST(0) and ST(1) as
; doubles, then 14 bytes the operation may store (see test_fpu_guest.cpp for the values).
bits 16
org 0

RES equ 0x4000

start:
    mov si, cases
    mov di, RES
    mov cx, CASES
.case:
    fninit
    fldcw [si + 16]
    fld qword [si + 8]
    fld qword [si]
    mov bx, [si + 18]
    call [ops + bx]
    fnstsw ax
    mov [di], ax
    fstp qword [di + 2]
    fstp qword [di + 10]
    add si, 20
    add di, 32
    loop .case
    hlt

op_fadd:    fadd st0, st1
            ret
op_fsub:    fsub st0, st1
            ret
op_fmul:    fmul st0, st1
            ret
op_fdiv:    fdiv st0, st1
            ret
op_fdivr:   fdivr st0, st1
            ret
op_fsqrt:   fsqrt
            ret
op_fcom:    fcom st1
            ret
op_fucom:   fucom st1
            ret
op_fcompp:  fcompp
            ret
op_fucompp: fucompp
            ret
op_ftst:    ftst
            ret
op_fxam:    fxam
            ret
op_fcom_m64: fcom qword [si + 8]
            ret
op_fxtract: fxtract
            ret
op_fst_m32: fst dword [di + 18]
            ret
op_fadd_m32: fadd dword [si + 8]
            ret
op_fld_m64: fld qword [si + 8]
            ret
op_fnstenv: fnstenv [di + 18]
            ret
op_fbld:    fbld [si]
            ret
op_fprem:   fprem
            ret
op_fist_m32: fist dword [di + 18]
            ret
op_fsin:    fsin
            ret
op_fcos:    fcos
            ret
op_fptan:   fptan
            ret
op_fyl2x:   fyl2x
            ret
op_fscale:  fscale
            ret
op_fdiv_m64: fdiv qword [si + 8]
            ret
op_fidiv_m16: fidiv word [si + 8]
            ret

ops:
OP_FADD    equ $ - ops
    dw op_fadd
OP_FSUB    equ $ - ops
    dw op_fsub
OP_FMUL    equ $ - ops
    dw op_fmul
OP_FDIV    equ $ - ops
    dw op_fdiv
OP_FDIVR   equ $ - ops
    dw op_fdivr
OP_FSQRT   equ $ - ops
    dw op_fsqrt
OP_FCOM    equ $ - ops
    dw op_fcom
OP_FUCOM   equ $ - ops
    dw op_fucom
OP_FCOMPP  equ $ - ops
    dw op_fcompp
OP_FUCOMPP equ $ - ops
    dw op_fucompp
OP_FTST    equ $ - ops
    dw op_ftst
OP_FXAM    equ $ - ops
    dw op_fxam
OP_FCOM_M64 equ $ - ops
    dw op_fcom_m64
OP_FXTRACT equ $ - ops
    dw op_fxtract
OP_FST_M32 equ $ - ops
    dw op_fst_m32
OP_FADD_M32 equ $ - ops
    dw op_fadd_m32
OP_FLD_M64 equ $ - ops
    dw op_fld_m64
OP_FNSTENV equ $ - ops
    dw op_fnstenv
OP_FBLD    equ $ - ops
    dw op_fbld
OP_FPREM   equ $ - ops
    dw op_fprem
OP_FIST_M32 equ $ - ops
    dw op_fist_m32
OP_FSIN    equ $ - ops
    dw op_fsin
OP_FCOS    equ $ - ops
    dw op_fcos
OP_FPTAN   equ $ - ops
    dw op_fptan
OP_FYL2X   equ $ - ops
    dw op_fyl2x
OP_FSCALE  equ $ - ops
    dw op_fscale
OP_FDIV_M64 equ $ - ops
    dw op_fdiv_m64
OP_FIDIV_M16 equ $ - ops
    dw op_fidiv_m16

INF   equ 0x7FF0000000000000
NINF  equ 0xFFF0000000000000
QNAN  equ 0x7FF8000000000123
ONE   equ 0x3FF0000000000000
NONE  equ 0xBFF0000000000000
TWO   equ 0x4000000000000000
THIRD equ 0x3FD5555555555555
NTHIRD equ 0xBFD5555555555555
DENORMAL equ 0x0000000000000001
NEAREST equ 0x037F
DOWN  equ 0x077F
UP    equ 0x0B7F
CHOP  equ 0x0F7F

; A (ST(0)), B (ST(1)), control word, operation
%macro CASE 4
    dq %1, %2
    dw %3, %4
%endmacro

cases:
    CASE INF, NINF, NEAREST, OP_FADD                       ; 0
    CASE INF, INF, NEAREST, OP_FSUB
    CASE 0, INF, NEAREST, OP_FMUL
    CASE 0, 0, NEAREST, OP_FDIV
    CASE INF, INF, NEAREST, OP_FDIV
    CASE ONE, 0, NEAREST, OP_FDIV                          ; 5
    CASE NONE, 0, NEAREST, OP_FDIV
    CASE INF, 0, NEAREST, OP_FDIV
    CASE 0, TWO, NEAREST, OP_FDIVR
    CASE NONE, 0, NEAREST, OP_FSQRT
    CASE 0x8000000000000000, 0, NEAREST, OP_FSQRT          ; 10
    CASE 0x4010000000000000, 0, NEAREST, OP_FSQRT
    CASE QNAN, ONE, NEAREST, OP_FADD
    CASE ONE, QNAN, NEAREST, OP_FADD
    CASE 0x7FF8000000000001, 0xFFF8000000000005, NEAREST, OP_FADD
    CASE 0xFFF8000000000009, 0x7FF8000000000002, NEAREST, OP_FMUL   ; 15
    CASE ONE, QNAN, NEAREST, OP_FCOM
    CASE ONE, QNAN, NEAREST, OP_FUCOM
    CASE QNAN, ONE, NEAREST, OP_FCOMPP
    CASE ONE, QNAN, NEAREST, OP_FUCOMPP
    CASE QNAN, 0, NEAREST, OP_FTST                         ; 20
    CASE ONE, QNAN, NEAREST, OP_FCOM_M64
    CASE ONE, TWO, NEAREST, OP_FCOM
    CASE TWO, TWO, NEAREST, OP_FCOM
    CASE INF, ONE, NEAREST, OP_FCOM
    CASE INF, 0, NEAREST, OP_FXAM                          ; 25
    CASE NINF, 0, NEAREST, OP_FXAM
    CASE QNAN, 0, NEAREST, OP_FXAM
    CASE DENORMAL, 0, NEAREST, OP_FXAM
    CASE ONE, 0, NEAREST, OP_FXAM
    CASE 0x8000000000000000, 0, NEAREST, OP_FXAM           ; 30
    CASE 0, 0, NEAREST, OP_FXTRACT
    CASE 0x8000000000000000, 0, NEAREST, OP_FXTRACT
    CASE INF, 0, NEAREST, OP_FXTRACT
    CASE 0x4020000000000000, 0, NEAREST, OP_FXTRACT
    CASE DENORMAL, 0, NEAREST, OP_FXTRACT                  ; 35
    CASE THIRD, 0, NEAREST, OP_FST_M32
    CASE THIRD, 0, DOWN, OP_FST_M32
    CASE THIRD, 0, UP, OP_FST_M32
    CASE THIRD, 0, CHOP, OP_FST_M32
    CASE NTHIRD, 0, NEAREST, OP_FST_M32                    ; 40
    CASE NTHIRD, 0, DOWN, OP_FST_M32
    CASE NTHIRD, 0, UP, OP_FST_M32
    CASE NTHIRD, 0, CHOP, OP_FST_M32
    CASE 0x7FEFFFFFFFFFFFFF, 0, CHOP, OP_FST_M32
    CASE 0x7FEFFFFFFFFFFFFF, 0, NEAREST, OP_FST_M32        ; 45
    CASE 0xFFEFFFFFFFFFFFFF, 0, UP, OP_FST_M32
    CASE INF, 0, NEAREST, OP_FNSTENV
    CASE ONE, DENORMAL, NEAREST, OP_FNSTENV
    CASE QNAN, NONE, NEAREST, OP_FNSTENV
    CASE 0x0000000000004321, 0x8100, NEAREST, OP_FBLD      ; 50
    CASE 0x0000000000004321, 0x7F00, NEAREST, OP_FBLD
    CASE ONE, 0, NEAREST, OP_FPREM
    CASE QNAN, 0, NEAREST, OP_FIST_M32
    CASE 0x41E65A0BC0000000, 0, NEAREST, OP_FIST_M32       ; 3e9
    CASE ONE, 0x7F800001, NEAREST, OP_FADD_M32             ; 55
    CASE ONE, 0x7FF0000000000001, NEAREST, OP_FLD_M64
    CASE INF, 0, NEAREST, OP_FSIN
    CASE NINF, 0, NEAREST, OP_FCOS
    CASE INF, 0, NEAREST, OP_FPTAN
    CASE 0, ONE, NEAREST, OP_FYL2X                         ; 60
    CASE NONE, ONE, NEAREST, OP_FYL2X
    CASE 0, INF, NEAREST, OP_FSCALE
    CASE 0x4014000000000000, 0, NEAREST, OP_FDIV_M64
    CASE 0xC014000000000000, 0, NEAREST, OP_FIDIV_M16
    CASE ONE, TWO, NEAREST, OP_FADD                        ; 65
CASES equ ($ - cases) / 20
