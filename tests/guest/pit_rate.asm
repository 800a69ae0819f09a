; Sets the timer's counter 0 (IRQ 0) to the divisor on its command line, as a rate generator,
; and ends, leaving it so: the program run after it gets its IRQ 0 that much more often.
bits 16
org 100h

start:
    call parse_tail
    mov bx, ax
    mov al, 34h                 ; counter 0, low then high byte, mode 2
    out 43h, al
    mov al, bl
    out 40h, al
    mov al, bh
    out 40h, al
    mov ax, 4C00h
    int 21h

%include "tail_hex.inc"
