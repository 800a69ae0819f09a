; Asks the CD-ROM extension how many drives it has (INT 2Fh AX=1500h) and prints "CD DRIVES n"
; with the first drive's letter when there is one, then ends.
        org     100h
        mov     ax, 1500h
        xor     bx, bx
        xor     cx, cx
        int     2Fh
        add     [count], bl
        add     [letter], cl
        mov     ah, 9
        mov     dx, text
        test    bx, bx
        jnz     .show
        mov     byte [letter], '$'
.show:  int     21h
        mov     ax, 4C00h
        int     21h
text    db      'CD DRIVES '
count   db      '0', ' '
letter  db      'A', '$'
