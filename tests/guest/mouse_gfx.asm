; The graphics pointer in mode 13h over a screen of colour 22h: pixels read back from video
; memory at the top-left, after a move to the bottom-right corner, and after hiding.
%include "dos_common.inc"
        org 100h

%macro M 1
        mov ax, %1
        int 33h
%endmacro

%macro PIXEL 2                  ; RES of the pixel at column, row
        mov al, [es:(%2)*320+(%1)]
        xor ah, ah
        RES
%endmacro

start:  mov ax, 0013h
        int 10h
        mov ax, 0A000h
        mov es, ax
        xor di, di
        mov cx, 64000
        mov al, 22h
        rep stosb
        M 0
        xor cx, cx
        xor dx, dx
        M 4
        M 1
        PIXEL 0, 0
        PIXEL 1, 1
        PIXEL 15, 0
        PIXEL 2, 12
        PIXEL 5, 12
        PIXEL 1, 16
        mov cx, 639
        mov dx, 199
        M 4
        PIXEL 319, 199
        PIXEL 0, 0
        PIXEL 1, 1
        M 2
        PIXEL 319, 199
        EXIT 0

resptr  dw 0100h
