; Memory blocks: shrink the program's own block, allocate, the fit strategies over two free
; holes, resize, free, and allocation in upper memory through the link.
bits 16
org 100h
%include "dos_common.inc"
%macro ALLOC 1
    mov bx, %1
    DOS 48h
%endmacro
%macro FREE 1
    mov es, [%1]
    DOS 49h
%endmacro
%macro STRATEGY 1
    mov bx, %1
    mov ax, 5801h
    int 21h
%endmacro
    mov bx, 1000h
    DOS 4Ah                     ; ES = PSP: keep 64 KiB
    RESF
    ALLOC 0FFFFh                ; too much: error 8, BX = largest
    RESF
    mov ax, bx
    RES
    ALLOC 100h
    mov [x], ax
    ALLOC 10h
    mov [y], ax
    ALLOC 50h
    mov [z], ax
    ALLOC 10h
    mov [w], ax
    FREE x
    FREE z                      ; holes of 100h and 50h below the free top
    STRATEGY 1                  ; best fit
    RESF
    ALLOC 40h
    sub ax, [z]
    RES                         ; 0: the 50h hole
    FREE z
    STRATEGY 0                  ; first fit
    ALLOC 40h
    sub ax, [x]
    RES                         ; 0: the 100h hole
    mov ax, [x]
    mov [a], ax
    STRATEGY 2                  ; last fit: the top of the last free block
    ALLOC 40h
    mov [l], ax
    RES
    mov ax, 5800h
    int 21h
    RES                         ; strategy 2
    STRATEGY 3                  ; refused
    RESF
    mov ax, 5800h
    int 21h
    RES                         ; still 2
    STRATEGY 0
    mov es, [a]
    mov bx, 0C0h
    DOS 4Ah                     ; grow into the free rest of the hole
    RESF
    mov es, [y]
    mov bx, 100h
    DOS 4Ah                     ; the free 50h hole behind it is too small: error 8
    RESF
    mov ax, bx
    RES                         ; grown by the hole anyway
    FREE l
    RESF
    mov ax, 016Fh
    mov es, ax
    DOS 49h                     ; DOS's own block: error 9
    RESF
    mov ax, 5802h
    int 21h
    RES                         ; not linked
    mov bx, 1
    mov ax, 5803h
    int 21h                     ; link upper memory
    RESF
    mov ax, 5802h
    int 21h
    RES                         ; linked
    STRATEGY 80h                ; upper memory first
    ALLOC 100h
    RES                         ; a segment above D000h
    ALLOC 2000h                 ; does not fit in upper memory: conventional
    RES
    STRATEGY 40h                ; upper memory only
    ALLOC 2000h
    RESF                        ; error 8
    STRATEGY 0
    xor bx, bx
    mov ax, 5803h
    int 21h                     ; unlink
    RESF
    EXIT 0
x dw 0
y dw 0
z dw 0
w dw 0
a dw 0
l dw 0
resptr dw 100h
