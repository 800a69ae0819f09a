; A beep as programs make one: a square wave of timer count 1193 (about 1 kHz) for half a second,
; then gate and speaker data off in port 61h; then about three seconds of quiet before it ends.
bits 16
org 100h

start:
    mov al, 0B6h
    out 43h, al
    mov ax, 1193
    out 42h, al
    mov al, ah
    out 42h, al
    in al, 61h
    or al, 3
    out 61h, al
    mov cx, 9
    call wait_ticks
    in al, 61h
    and al, 0FCh
    out 61h, al
    mov cx, 55
    call wait_ticks
    mov ax, 4C00h
    int 21h

%include "snd_common.inc"
