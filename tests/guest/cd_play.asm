; Plays audio through the CD-ROM extension's device requests: the disc's track table by IOCTL
; input 10 and 11, then a play request in Red Book addressing for the second track's first
; ten sectors. The words at 0050:0100 on: status of the disc info request, first and last
; track, status of the track info request, track 2's start (frame, second; minute), status of
; the play request.
bits 16
org 100h

%include "dos_common.inc"

start:
    push ds
    pop es
    ; IOCTL input 10: first and last track, lead-out
    mov byte [ioctl], 10
    call ioctl_in
    mov ax, [req + 3]
    RES
    mov ax, [ioctl + 1]
    RES
    ; IOCTL input 11: track 2's start as frame, second, minute
    mov byte [ioctl], 11
    mov byte [ioctl + 1], 2
    call ioctl_in
    mov ax, [req + 3]
    RES
    mov ax, [ioctl + 2]
    RES
    mov al, [ioctl + 4]
    xor ah, ah
    RES
    ; play audio from that start (packed minute, second, frame), 10 sectors
    mov byte [req + 2], 132
    mov byte [req + 0Dh], 1
    mov al, [ioctl + 2]
    mov [req + 0Eh], al
    mov al, [ioctl + 3]
    mov [req + 0Fh], al
    mov al, [ioctl + 4]
    mov [req + 10h], al
    mov byte [req + 11h], 0
    mov word [req + 12h], 10
    mov word [req + 14h], 0
    call send
    mov ax, [req + 3]
    RES
    EXIT 0

ioctl_in:
    mov byte [req + 2], 3
    mov word [req + 0Eh], ioctl
    mov [req + 10h], ds
send:
    mov ax, 1510h
    mov cx, 3
    mov bx, req
    int 2Fh
    ret

resptr dw 100h
req db 1Ah
    times 31 db 0
ioctl times 16 db 0
