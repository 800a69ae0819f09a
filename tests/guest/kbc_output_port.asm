; Writes the keyboard controller's output port (D1h to port 64h, then the byte to port 60h) and
; shows whether the machine reset. Adds "run" to LOG.TXT; when the log was new, writes the byte
; the command tail picks, waits three timer ticks, adds "kept" and prints DONE. A machine that
; resets runs its start-up again, and with it this program: "run" twice instead.
;   0  byte 00h: reset line low, A20 closed
;   2  byte 02h: reset line low, A20 open
;   3  byte 03h: reset line high, A20 open
;   r  the byte read with D0h, with the A20 bit set, written back
        org     100h

        mov     dx, logname
        mov     ax, 3D01h               ; open for writing
        int     21h
        jnc     .existed
        mov     ah, 3Ch                 ; not there yet: create it
        xor     cx, cx
        int     21h
        jc      done
        jmp     .opened
.existed:
        mov     byte [again], 1
.opened:
        mov     [handle], ax
        mov     dx, runline
        mov     si, keptline - runline
        call    addline
        cmp     byte [again], 0
        jne     close

        mov     al, [82h]               ; first letter of the tail
        mov     ah, 0
        cmp     al, '0'
        je      .write
        mov     ah, 2
        cmp     al, '2'
        je      .write
        mov     ah, 3
        cmp     al, '3'
        je      .write
        cli
        mov     al, 0D0h                ; read the output port
        out     64h, al
.full:  in      al, 64h
        test    al, 1
        jz      .full
        in      al, 60h
        or      al, 2
        mov     ah, al
        sti
.write: mov     al, 0D1h
        out     64h, al
        mov     al, ah
        out     60h, al

        sti
        mov     cx, 3                   ; three ticks of the BIOS clock
.tick:  mov     ax, 40h
        mov     es, ax
        mov     bx, [es:6Ch]
.same:  cmp     bx, [es:6Ch]
        je      .same
        loop    .tick

        mov     dx, keptline
        mov     si, donemsg - keptline
        call    addline
close:  mov     bx, [handle]
        mov     ah, 3Eh
        int     21h
done:   mov     ah, 9
        mov     dx, donemsg
        int     21h
        mov     ax, 4C00h
        int     21h

; Appends the line at DX, SI bytes long, to the log.
addline:
        push    dx
        mov     bx, [handle]
        mov     ax, 4202h               ; to its end
        xor     cx, cx
        xor     dx, dx
        int     21h
        pop     dx
        mov     ah, 40h
        mov     cx, si
        int     21h
        ret

again   db      0
handle  dw      0
logname db      "LOG.TXT", 0
runline db      "run", 13, 10
keptline db     "kept", 13, 10
donemsg db      "DONE$"
