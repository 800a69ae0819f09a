; Fixed real-mode x87 workload for the core benchmarks: a floating-point Mandelbrot set as a
; fractal program draws it in its x87 mode, 32 x 16 points of at most 16 iterations each, with
; the escape test through FCOMP, FNSTSW AX and SAHF. Each round leaves the iteration counts at
; DS:7000h and the word 1234h at DS:7F00h. Loaded at 4000:0000 with DS = ES = 3000h and SS:SP =
; 2000:FFFE.
    bits 16
    org 0

COLS equ 32
ROWS equ 16
ZR equ 0x7E00
ZI equ 0x7E08

start:
    fninit
round:
    mov di, 0x7000
    fld qword [cs:y0]
    mov dx, ROWS
.row:
    fld qword [cs:x0]               ; x, y
    mov bp, COLS
.col:
    fldz
    fst qword [ZR]
    fstp qword [ZI]
    mov cx, 16
.iter:
    fld qword [ZR]
    fmul st0, st0                   ; zr^2
    fld qword [ZI]
    fmul st0, st0                   ; zi^2, zr^2
    fld st1
    fadd st0, st1                   ; |z|^2, zi^2, zr^2
    fcomp qword [cs:four]
    fnstsw ax
    sahf
    ja .escape
    fsubp st1, st0                  ; zr^2 - zi^2, x, y
    fadd st0, st1
    fld qword [ZR]
    fmul qword [ZI]
    fadd st0, st0
    fadd st0, st3                   ; 2 zr zi + y, zr', x, y
    fstp qword [ZI]
    fstp qword [ZR]
    loop .iter
    jmp .store
.escape:
    fstp st0
    fstp st0
.store:
    mov [di], cl
    inc di
    fadd qword [cs:x_step]
    dec bp
    jnz .col
    fstp st0
    fadd qword [cs:y_step]
    dec dx
    jnz .row
    fstp st0
    mov word [0x7F00], 0x1234
    jmp round

x0:     dq -2.0
y0:     dq -1.25
x_step: dq 0.078125                 ; 2.5 / 32
y_step: dq 0.15625                  ; 2.5 / 16
four:   dq 4.0
