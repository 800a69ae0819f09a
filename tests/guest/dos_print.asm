; Prints through AH=02h, AH=09h and AH=40h on handle 1, then ends with return code 7.
bits 16
org 100h
%include "dos_common.inc"
    mov dl, 'A'
    DOS 02h
    RES                         ; AL = the character
    mov dl, 9
    DOS 02h
    RES                         ; a tab answers AL = 20h
    mov dx, text09
    DOS 09h
    RES
    mov bx, 1
    mov cx, 2
    mov dx, text40
    DOS 40h
    RESF                        ; AX = 2 bytes written
    mov bx, 99                  ; no such handle
    mov cx, 1
    DOS 40h
    RESF
    EXIT 7
text09 db "BC$X"
text40 db "DE"
resptr dw 100h
