; A program for runs of the tools: prints its command tail as "tail=[...]", then "made" when it
; had to create SAVED.TXT in the current folder or "found" when an earlier run left it, waits
; about a third of a second so a frame shows all that, and ends. A tail " Q" ends it at once,
; before anything is drawn.
        org     100h
        cmp     byte [80h], 2
        jne     .show
        cmp     byte [82h], 'Q'
        jne     .show
        mov     ax, 4C00h
        int     21h

.show:  mov     ah, 9
        mov     dx, tailmsg
        int     21h
        mov     ah, 40h
        mov     bx, 1
        xor     ch, ch
        mov     cl, [80h]
        mov     dx, 81h
        int     21h
        mov     ah, 9
        mov     dx, endmsg
        int     21h

        mov     ax, 3D00h
        mov     dx, fname
        int     21h
        jc      .make
        mov     bx, ax
        mov     ah, 3Eh
        int     21h
        mov     dx, foundmsg
        jmp     .said
.make:  mov     ah, 3Ch
        xor     cx, cx
        mov     dx, fname
        int     21h
        jc      .fail
        mov     bx, ax
        mov     ah, 40h
        mov     cx, 5
        mov     dx, data
        int     21h
        mov     ah, 3Eh
        int     21h
        mov     dx, mademsg
        jmp     .said
.fail:  mov     dx, failmsg
.said:  mov     ah, 9
        int     21h

        ; Six timer ticks from the BIOS tick count.
        push    ds
        mov     ax, 40h
        mov     ds, ax
        mov     bx, [6Ch]
        add     bx, 6
.wait:  sti
        hlt
        cmp     [6Ch], bx
        jne     .wait
        pop     ds
        mov     ax, 4C00h
        int     21h

fname    db 'SAVED.TXT', 0
data     db 'saved'
tailmsg  db 'tail=[$'
endmsg   db ']', 13, 10, '$'
mademsg  db 'made', 13, 10, '$'
foundmsg db 'found', 13, 10, '$'
failmsg  db 'cannot write', 13, 10, '$'
