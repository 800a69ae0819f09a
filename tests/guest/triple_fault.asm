; Stops the machine on a fatal error: in protected mode with an interrupt table of no entries,
; INT 3 cannot be delivered, nor the #GP that follows, and the processor shuts down.
        org     100h
        mov     ah, 9
        mov     dx, msg
        int     21h
        cli
        lidt    [empty]
        mov     eax, cr0
        or      al, 1
        mov     cr0, eax
        int     3
        jmp     $

empty:  dw 0
        dd 0
msg:    db 'about to fault', 13, 10, '$'
