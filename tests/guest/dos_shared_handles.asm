; Makes handle tables name file entries that their reference counts do not cover, by the letter
; of the command tail:
;   F  two of its own handles name one entry counted once (the first one's byte copied to the
;      second); AH=46h from the first onto the second, then a write and closes through both
;   D  the same pair, the first handle closed; AH=45h and AH=46h from the second
;   W  a duplicate made by AH=45h, AH=46h onto it, a write and closes: what programs rely on
;   S  the parent's handle 0 names an entry the program frees before it ends
;   O  the parent's handle 1 names an entry the program frees before it ends
;   M  the parent's handles 0-2 are FFh
; Prints every call's AX and carry ("0006 1 ") on one line, then DONE, and ends.
        org     100h
%include "tail_letter.inc"
        TAIL_LETTER
        cmp     al, 'F'
        je      force
        cmp     al, 'D'
        je      dup
        cmp     al, 'W'
        je      wellformed
        cmp     al, 'S'
        je      parent0
        cmp     al, 'O'
        je      parent1
        cmp     al, 'M'
        je      mute
        jmp     done

force:  call    create
        call    twin
        call    onto
        mov     bx, [h2]
        call    close
        jmp     done

dup:    call    create
        call    twin
        mov     bx, [h1]
        call    close
        mov     bx, [h2]
        mov     ah, 45h
        int     21h
        call    show
        mov     bx, [h2]
        mov     cx, [h2]
        inc     cx
        mov     ah, 46h
        int     21h
        call    show
        mov     bx, [h2]
        call    write
        jmp     done

wellformed:
        call    create
        mov     bx, [h1]
        mov     ah, 45h
        int     21h
        call    show
        mov     [h2], ax
        call    onto
        mov     bx, [h2]
        call    write
        mov     bx, [h2]
        call    close
        mov     bx, [h2]
        call    close
        jmp     done

; The parent's handle DI names the entry of a file this program then closes.
parent0:
        xor     di, di
        jmp     parent
parent1:
        mov     di, 1
parent: call    create
        mov     bx, [h1]
        les     si, [34h]
        mov     al, [es:si+bx]
        mov     es, [16h]
        les     si, [es:34h]
        mov     bx, di
        mov     [es:bx+si], al
        mov     bx, [h1]
        call    close
        jmp     done

mute:   mov     es, [16h]
        les     di, [es:34h]
        mov     ax, 0FFFFh
        stosw
        stosb
        jmp     done

done:   DONE_EXIT

; Creates SHARED.TMP: its handle in h1, h1 + 1 in h2.
create: mov     ah, 3Ch
        xor     cx, cx
        mov     dx, name
        int     21h
        call    show
        mov     [h1], ax
        inc     ax
        mov     [h2], ax
        ret

; AH=46h from h1 onto h2, a write through h2, and h1 closed.
onto:   mov     bx, [h1]
        mov     cx, [h2]
        mov     ah, 46h
        int     21h
        call    show
        mov     bx, [h2]
        call    write
        mov     bx, [h1]
        jmp     close

; Handle h2 names what handle h1 names, without a reference of its own.
twin:   les     di, [34h]
        mov     bx, [h1]
        mov     al, [es:di+bx]
        mov     bx, [h2]
        mov     [es:di+bx], al
        ret

write:  mov     ah, 40h
        mov     cx, 1
        mov     dx, name
        int     21h
        jmp     show

close:  mov     ah, 3Eh
        int     21h
        ; AL holds what is left of the count on success: only the carry and an error matter.
        jnc     .ok
        jmp     show
.ok:    xor     ax, ax
        jmp     show

; Prints AX in hex, a blank, the carry as 0 or 1 and a blank; keeps every register.
show:   pushf
        push    ax
        push    bx
        push    cx
        push    dx
        sbb     bx, bx
        mov     cx, 4
.digit: rol     ax, 4
        push    ax
        and     al, 0Fh
        add     al, '0'
        cmp     al, '9'
        jbe     .put
        add     al, 'A' - '9' - 1
.put:   mov     dl, al
        mov     ah, 2
        int     21h
        pop     ax
        loop    .digit
        mov     dl, ' '
        mov     ah, 2
        int     21h
        mov     dl, bl
        and     dl, 1
        add     dl, '0'
        mov     ah, 2
        int     21h
        mov     dl, ' '
        mov     ah, 2
        int     21h
        pop     dx
        pop     cx
        pop     bx
        pop     ax
        popf
        ret

name    db      'SHARED.TMP', 0
donemsg db      'DONE$'
h1      dw      0
h2      dw      0
