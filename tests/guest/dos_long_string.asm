; Standard output on a file, then string output (AH=09h) of 64 KB with no "$" in it, again and
; again: each call writes byte by byte into the file until its segment ends.
        org     100h
        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, fname
        int     21h
        jc      .fail
        mov     bx, ax
        mov     ah, 46h
        mov     cx, 1
        int     21h
        mov     ax, cs
        add     ax, 1000h
        mov     es, ax
        xor     di, di
        mov     cx, 8000h
        mov     ax, 'xx'
        rep     stosw
        push    es
        pop     ds
.again: xor     dx, dx
        mov     ah, 9
        int     21h
        ; Start over in a file of its first 64 KB, so that the disk never fills.
        mov     ax, 4200h
        mov     bx, 1
        xor     cx, cx
        xor     dx, dx
        int     21h
        jmp     .again
.fail:  mov     ax, 4C01h
        int     21h
fname   db      'S.TXT', 0
