; Reads keys: AH=0Bh status, AH=01h with echo, AH=07h, AH=08h, AH=06h DL=FFh (with a key and
; with none), AH=0Ah into a 6-byte buffer. Ends with a near return, through the INT 20h at PSP:0000.
bits 16
org 100h
%include "dos_common.inc"
    DOS 0Bh
    RES                         ; FFh: keys are waiting
    DOS 01h
    RES                         ; 'a', echoed
    DOS 07h
    RES                         ; 'b'
    DOS 08h
    RES                         ; 'c'
    mov dl, 0FFh
    DOS 06h
    pushf
    RES                         ; 'd'
    pop ax
    and ax, 40h
    RES                         ; ZF clear: 0
    mov dx, buffer
    DOS 0Ah
    mov ax, [buffer+1]          ; count, first character
    RES
    mov ax, [buffer+2+1]
    RES
    mov ax, [buffer+2+3]
    RES
    mov dl, 0FFh
    DOS 06h
    pushf
    RES                         ; nothing waiting: AL = 0
    pop ax
    and ax, 40h
    RES                         ; ZF set
    ret
buffer db 4, 0, 0, 0, 0, 0, 0, 0
resptr dw 100h
