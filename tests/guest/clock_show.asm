; Shows what a program reads of the clock: DOS's date and time (INT 21h 2Ah, 2Ch), the CMOS
; clock (INT 1Ah 02h, 04h) and the BIOS tick count (INT 1Ah 00h), as the line
; "dos=YYYY-MM-DD HH:MM:SS.CC cmos=YYYY-MM-DD HH:MM:SS ticks=XXXXXXXX" on the screen and into
; CLOCK.TXT in the current folder, and makes the empty EMPTY.TXT; then it waits half a second of
; ticks and ends.
        org     100h
        mov     di, text
        mov     si, dosmsg
        call    copy
        mov     ah, 2Ah
        int     21h
        mov     [year], cx
        mov     [md], dx
        mov     ax, [year]
        call    dec4
        mov     al, '-'
        stosb
        mov     al, [md + 1]
        call    dec2
        mov     al, '-'
        stosb
        mov     al, [md]
        call    dec2
        mov     al, ' '
        stosb
        mov     ah, 2Ch
        int     21h
        push    dx
        push    cx
        mov     al, ch
        call    dec2
        mov     al, ':'
        stosb
        pop     cx
        mov     al, cl
        call    dec2
        mov     al, ':'
        stosb
        pop     dx
        push    dx
        mov     al, dh
        call    dec2
        mov     al, '.'
        stosb
        pop     dx
        mov     al, dl
        call    dec2

        mov     si, cmosmsg
        call    copy
        mov     ah, 4
        int     1Ah
        push    dx
        mov     al, ch
        call    bcd2
        mov     al, cl
        call    bcd2
        mov     al, '-'
        stosb
        pop     dx
        push    dx
        mov     al, dh
        call    bcd2
        mov     al, '-'
        stosb
        pop     dx
        mov     al, dl
        call    bcd2
        mov     al, ' '
        stosb
        mov     ah, 2
        int     1Ah
        push    dx
        push    cx
        mov     al, ch
        call    bcd2
        mov     al, ':'
        stosb
        pop     cx
        mov     al, cl
        call    bcd2
        mov     al, ':'
        stosb
        pop     dx
        mov     al, dh
        call    bcd2

        mov     si, tickmsg
        call    copy
        xor     ah, ah
        int     1Ah
        mov     ax, cx
        call    hex4
        mov     ax, dx
        call    hex4
        mov     ax, 0A0Dh
        stosw
        mov     [textend], di

        mov     ah, 40h
        mov     bx, 1
        mov     cx, [textend]
        sub     cx, text
        mov     dx, text
        int     21h

        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, fname
        int     21h
        jc      .wait
        mov     bx, ax
        mov     ah, 40h
        mov     cx, [textend]
        sub     cx, text
        mov     dx, text
        int     21h
        mov     ah, 3Eh
        int     21h
        ; And one made and closed without a write.
        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, ename
        int     21h
        jc      .wait
        mov     bx, ax
        mov     ah, 3Eh
        int     21h

.wait:  push    ds
        mov     ax, 40h
        mov     ds, ax
        mov     bx, [6Ch]
        add     bx, 9
.tick:  sti
        hlt
        cmp     [6Ch], bx
        jne     .tick
        pop     ds
        mov     ax, 4C00h
        int     21h

copy:   lodsb
        or      al, al
        jz      .end
        stosb
        jmp     copy
.end:   ret

; AL (below 100) as two decimal digits.
dec2:   xor     ah, ah
        mov     bl, 10
        div     bl
        add     ax, '00'
        stosw
        ret

; AX as four decimal digits.
dec4:   xor     dx, dx
        mov     bx, 100
        div     bx
        push    dx
        call    dec2
        pop     ax
        jmp     dec2

; AL as two BCD digits.
bcd2:   mov     ah, al
        shr     al, 4
        and     ah, 0Fh
        add     ax, '00'
        stosw
        ret

; AX as four hex digits.
hex4:   mov     cx, 4
.next:  rol     ax, 4
        push    ax
        and     al, 0Fh
        add     al, '0'
        cmp     al, '9'
        jbe     .put
        add     al, 7
.put:   stosb
        pop     ax
        loop    .next
        ret

dosmsg:  db 'dos=', 0
cmosmsg: db ' cmos=', 0
tickmsg: db ' ticks=', 0
fname:   db 'CLOCK.TXT', 0
ename:   db 'EMPTY.TXT', 0
year:    dw 0
md:      dw 0
textend: dw 0
text:    times 100 db 0
