; IOCTL on the console, a file and drive C:.
bits 16
org 100h
%include "dos_common.inc"
%macro IOCTL 1
    mov ax, 4400h | (%1)
    int 21h
%endmacro
    mov bx, 1
    IOCTL 00h
    mov ax, dx
    RESF                        ; CON: 80D3h, nothing to read
    mov dx, name
    xor cx, cx
    DOS 3Ch
    mov [fh], ax
    mov bx, ax
    mov cx, 4
    mov dx, name
    DOS 40h
    mov bx, [fh]
    IOCTL 00h
    mov ax, dx
    RESF                        ; a file on C:: drive 2
    mov bx, [fh]
    IOCTL 06h
    RES                         ; at the end: 00h
    mov bx, [fh]
    mov ax, 4200h
    xor cx, cx
    xor dx, dx
    int 21h
    mov bx, [fh]
    IOCTL 06h
    RES                         ; before the end: FFh
    mov bx, [fh]
    IOCTL 07h
    RES                         ; FFh
    mov bx, [fh]
    xor dx, dx
    IOCTL 01h
    RESF                        ; a file: error 1
    mov bx, 1
    mov cx, 4
    mov dx, buf
    IOCTL 02h
    RESF                        ; no control channel on CON: error 1
    mov bx, 50
    IOCTL 00h
    RESF                        ; no such handle: error 6
    mov bl, 3
    IOCTL 08h
    RESF                        ; C: fixed: 1
    mov bl, 3
    IOCTL 09h
    mov ax, dx
    RESF                        ; local: 0802h
    mov bl, 3
    mov cx, 0866h
    mov dx, buf
    IOCTL 0Dh
    RESF                        ; media ID
    mov ax, [buf+6]
    RES                         ; "TE"
    mov ax, [buf+11h]
    RES                         ; "FA"
    mov bl, 20
    IOCTL 08h
    RESF                        ; T: not mounted: error 15
    mov bx, [fh]
    mov ax, 6800h
    int 21h                     ; commit
    RESF
    mov bx, 44
    DOS 68h                     ; commit a bad handle: error 6
    RESF
    mov bx, [fh]
    DOS 3Eh
    EXIT 0
name db "IO.DAT", 0
fh dw 0
buf times 32 db 0
resptr dw 100h
