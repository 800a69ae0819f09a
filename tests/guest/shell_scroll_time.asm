; Scrolls mode 12h's screen LINES times by teletype (INT 10h AH=0Eh), then LINES times through
; DOS output (line feeds written to handle 1), and prints how many BIOS timer ticks each run took
; ("TELETYPE=ddd DOS=ddd") after going back to mode 3.
        org     100h
%ifndef LINES
%define LINES 300
%endif
        mov     ax, 0012h
        int     10h
        call    ticks
        mov     [start], ax
        mov     cx, LINES
.tty:   push    cx
        mov     ax, 0E0Ah
        mov     bx, 0007h
        int     10h
        pop     cx
        loop    .tty
        call    ticks
        sub     ax, [start]
        mov     [tty], ax
        call    ticks
        mov     [start], ax
        mov     si, LINES
.dos:   mov     ah, 40h
        mov     bx, 1
        mov     cx, 1
        mov     dx, lf
        int     21h
        dec     si
        jnz     .dos
        call    ticks
        sub     ax, [start]
        mov     [dos], ax
        mov     ax, 0003h
        int     10h
        mov     ah, 9
        mov     dx, ttymsg
        int     21h
        mov     ax, [tty]
        call    decimal
        mov     ah, 9
        mov     dx, dosmsg
        int     21h
        mov     ax, [dos]
        call    decimal
        mov     ax, 4C00h
        int     21h

; The low word of the BIOS tick count in AX.
ticks:  push    ds
        xor     ax, ax
        mov     ds, ax
        mov     ax, [046Ch]
        pop     ds
        ret

%include "shell_common.inc"

lf      db      0Ah
ttymsg  db      'TELETYPE=$'
dosmsg  db      ' DOS=$'
start   dw      0
tty     dw      0
dos     dw      0
