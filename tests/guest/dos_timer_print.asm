; Prints from the timer interrupt while the program prints: the IRQ 0 handler sends its end of
; interrupt, enables interrupts and writes through INT 21h AH=09h, while the program writes 4 KB
; four times. The command tail's letter sets the timer: F about 12 kHz (divisor 100) with 128
; bytes a tick, else the BIOS's 18.2 Hz with 16 KB a tick (four calls of 4 KB), more than the
; machine used to print between two ticks. Puts the timer and its vector back, prints DONE and
; ends.
        org     100h
%include "tail_letter.inc"
        TAIL_LETTER
        xor     bx, bx
        mov     word [calls], 4
        mov     word [hoff], text
        cmp     al, 'F'
        jne     .fill
        mov     bx, 100
        mov     word [calls], 1
        mov     word [hoff], text + 4096 - 128
.fill:  mov     [divisor], bx
        mov     di, text
        mov     cx, 4096
        mov     al, '.'
        rep     stosb
        mov     byte [di], '$'

        mov     ax, 3508h
        int     21h
        mov     [old8], bx
        mov     [old8 + 2], es
        mov     ax, 2508h
        mov     dx, tick
        int     21h
        cli
        mov     al, 36h
        out     43h, al
        mov     ax, [divisor]
        out     40h, al
        mov     al, ah
        out     40h, al
        sti

        mov     cx, 4
.main:  mov     ah, 9
        mov     dx, text
        int     21h
        loop    .main

        cli
        mov     al, 36h
        out     43h, al
        xor     al, al
        out     40h, al
        out     40h, al
        push    ds
        lds     dx, [old8]
        mov     ax, 2508h
        int     21h
        pop     ds
        sti
        mov     ah, 9
        mov     dx, donemsg
        int     21h
        mov     ax, 4C00h
        int     21h

tick:   push    ax
        push    cx
        push    dx
        push    ds
        mov     al, 20h
        out     20h, al
        sti
        push    cs
        pop     ds
        mov     cx, [calls]
.print: mov     ah, 9
        mov     dx, [hoff]
        int     21h
        loop    .print
        pop     ds
        pop     dx
        pop     cx
        pop     ax
        iret

donemsg db      13, 10, 'DONE$'
divisor dw      0
calls   dw      0
hoff    dw      0
old8    dd      0
text:
