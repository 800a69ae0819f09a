; Proves: a value loaded into the x87 unit from an 80-bit real (FLD m80 and FRSTOR) or a 64-bit
; integer (FILD m64) beyond a double's precision is rounded to the nearest double, ties to even,
; with the carry into the exponent and infinity beyond the largest double; a double stored as an
; 80-bit real and loaded back is the same double; and 120 times the 80-bit 0.1 is 12 exactly,
; so a program that truncates the product gets 12, not 11.
; Results at offset 0x4000 of the program's segment, one qword per case in the order of the
; tables below (see test_fpu_guest.cpp for the values).
bits 16
org 0

RES equ 0x4000

start:
    fninit
    ; FLD m80 of each image, stored as a double.
    mov si, images
    mov di, RES
    mov cx, IMAGES
.image:
    fld tword [si]
    fstp qword [di]
    add si, 10
    add di, 8
    loop .image
    ; FRSTOR of a save area holding the first eight images.
    mov si, images
    mov di, save + 14
    mov cx, 8 * 10
    push ds
    pop es
    cld
    rep movsb
    frstor [save]
    mov di, RES + 8 * IMAGES
    mov cx, 8
.restored:
    fstp qword [di]
    add di, 8
    loop .restored
    ; FILD m64.
    mov si, integers
    mov cx, INTEGERS
.integer:
    fild qword [si]
    fstp qword [di]
    add si, 8
    add di, 8
    loop .integer
    ; Doubles through FSTP m80 and FLD m80.
    mov si, doubles
    mov cx, DOUBLES
.double:
    fld qword [si]
    fstp tword [scratch]
    fld tword [scratch]
    fstp qword [di]
    add si, 8
    add di, 8
    loop .double
    ; 120 x 0.1, as a double and as an integer truncated toward zero.
    fld tword [tenth]
    fimul word [n120]
    fst qword [di]
    fnstcw [cw]
    or word [cw], 0x0C00
    fldcw [cw]
    fistp word [di + 8]
    hlt

; mantissa, exponent word
%macro REAL80 2
    dq %1
    dw %2
%endmacro

images:
tenth:
    REAL80 0xCCCCCCCCCCCCCCCD, 0x3FFB   ; 0.1
    REAL80 0xAAAAAAAAAAAAAAAB, 0x3FFD   ; 1/3
    REAL80 0x80000000000003FF, 0x3FFF   ; 1 + just below half an ulp
    REAL80 0x8000000000000400, 0x3FFF   ; 1 + half an ulp: the even neighbour is 1
    REAL80 0x8000000000000C00, 0x3FFF   ; 1 + 1.5 ulps: the even neighbour is 1 + 2 ulps
    REAL80 0xFFFFFFFFFFFFFC00, 0x3FFF   ; 2 - half an ulp: carries into the exponent
    REAL80 0xFFFFFFFFFFFFFBFF, 0x43FE   ; just below the tie above the largest double
    REAL80 0xFFFFFFFFFFFFFC00, 0x43FE   ; at that tie: infinity
    REAL80 0x8000000000000000, 0x5000   ; beyond the double range
    REAL80 0x8000000000000000, 0xD000   ; and negative
    REAL80 0xC000000000000000, 0x3BCD   ; 1.5 x 2^-1074: a tie between denormals
    REAL80 0x8000000000000000, 0x3BCC   ; 2^-1075: a tie with zero
    REAL80 0x8000000000000001, 0x3BCC   ; just above it
    REAL80 0xFFFFFFFFFFFFFFFF, 0x3C00   ; just below 2^-1022: rounds to the smallest normal
    REAL80 0x0000000000000001, 0x8000   ; an 80-bit denormal: minus zero
    REAL80 0xCCCCCCCCCCCCCCCD, 0xBFFB   ; -0.1
IMAGES equ ($ - images) / 10

integers:
    dq 0x0020000000000001               ; 2^53 + 1: the tie goes to even 2^53
    dq 0x0020000000000003               ; 2^53 + 3: to 2^53 + 4
    dq -0x0020000000000001
    dq 0x7FFFFFFFFFFFFDFF               ; below the tie under 2^63
    dq 0x7FFFFFFFFFFFFE00               ; at it: 2^63
    dq 0x7FFFFFFFFFFFFA00               ; a tie whose even neighbour lies below
INTEGERS equ ($ - integers) / 8

doubles:
    dq 0x3FB999999999999A               ; 0.1
    dq 0xBFD5555555555555               ; -1/3
    dq 0x7FEFFFFFFFFFFFFF               ; the largest double
    dq 0x0000000000000001               ; the smallest denormal
    dq 0x000FFFFFFFFFFFFF               ; the largest denormal
DOUBLES equ ($ - doubles) / 8

n120:     dw 120
cw:       dw 0
scratch:  times 10 db 0
save:     times 94 db 0
