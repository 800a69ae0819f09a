; Drives a DAC on the printer port at a timer-paced 11025 Hz (108 clocks a sample) for about two
; seconds, then stops writing. Mode from the command line: 0 plain DAC, a square of 32 samples
; between 40h and C0h on 378h alone; 1 two latched channels, the left square (40h/C0h) strobed by
; control bit 0 and the right one at half its size (60h/A0h) by bit 1.
bits 16
org 100h

start:
    call parse_number
    mov [mode], al
    call pit_start
    xor di, di
.sample:
    mov al, 40h
    test di, 16
    jz .low
    mov al, 0C0h
.low:
    mov dx, 378h
    out dx, al
    cmp byte [mode], 0
    je .wait
    mov dx, 37Ah
    mov al, 1
    out dx, al
    xor al, al
    out dx, al
    mov al, 60h
    test di, 16
    jz .rlow
    mov al, 0A0h
.rlow:
    mov dx, 378h
    out dx, al
    mov dx, 37Ah
    mov al, 2
    out dx, al
    xor al, al
    out dx, al
.wait:
    mov dx, 108
    call wait_clocks
    inc di
    cmp di, 22050
    jb .sample
    mov ax, 4C00h
    int 21h

mode: db 0

%include "snd_common.inc"
