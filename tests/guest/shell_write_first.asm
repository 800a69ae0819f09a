; A content program whose first action is a write: creates OUT.TXT in the current directory,
; writes "written" into it and prints WROTE.
        org     100h
        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, fname
        int     21h
        jc      .fail
        mov     bx, ax
        mov     ah, 40h
        mov     cx, 7
        mov     dx, data
        int     21h
        mov     ah, 3Eh
        int     21h
        mov     ah, 9
        mov     dx, okmsg
        int     21h
        mov     ax, 4C00h
        int     21h
.fail:  mov     ax, 4C01h
        int     21h
fname   db      'OUT.TXT', 0
data    db      'written'
okmsg   db      'WROTE$'
