; Fixed real-mode x87 workload for the core benchmarks: an endless round of loads, arithmetic,
; square roots, compares with FNSTSW, integer stores and control-word switches, with the register
; stack balanced on every round. Loaded at 5000:0000 with DS = ES = 3000h and SS:SP = 2000:FFFE.
    bits 16
    org 0
start:
    fninit
    mov word [0x6000], 3
    mov word [0x6002], 7
    mov dword [0x6010], 0x40490fdb      ; pi as a float
    mov word [0x6020], 0x037f
    mov word [0x6022], 0x0f7f            ; round toward zero
round:
    mov cx, 50
arith:
    fild word [0x6000]
    fild word [0x6002]
    fmul st0, st1
    fadd dword [0x6010]
    fsqrt
    fdiv st0, st1
    fcom st1
    fnstsw ax
    fistp word [0x6004]
    fstp qword [0x6008]
    loop arith

    mov cx, 20
rounding:
    fldcw [0x6022]
    fld dword [0x6010]
    frndint
    fistp word [0x6030]
    fldcw [0x6020]
    loop rounding
    jmp round
