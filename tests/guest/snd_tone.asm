; Plays a square wave on the PC speaker: timer counter 2 in mode 3 with the count given on the
; command line, gate and speaker data on in port 61h; then waits about two seconds and leaves the
; speaker sounding.
bits 16
org 100h

start:
    call parse_number
    mov bx, ax
    mov al, 0B6h
    out 43h, al
    mov al, bl
    out 42h, al
    mov al, bh
    out 42h, al
    in al, 61h
    or al, 3
    out 61h, al
    mov cx, 36
    call wait_ticks
    mov ax, 4C00h
    int 21h

%include "snd_common.inc"
