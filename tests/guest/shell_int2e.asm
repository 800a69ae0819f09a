; Runs a command line through INT 2Eh, then prints BACK AX=0 when the call returned to the
; instruction after it with AX cleared.
        org     100h
        mov     si, tail
        mov     ax, 1234h
        int     2Eh
        push    cs
        pop     ds
        test    ax, ax
        jnz     .bad
        mov     dx, back
        jmp     .out
.bad:   mov     dx, wrong
.out:   mov     ah, 9
        int     21h
        mov     ax, 4C00h
        int     21h
tail    db      tail_end - tail - 2, 'echo through int 2e>I.TXT', 13
tail_end:
back    db      'BACK AX=0$'
wrong   db      'BACK AX NOT 0$'
