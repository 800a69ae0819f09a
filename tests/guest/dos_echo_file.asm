; Standard input and output on one file: F.TXT holds "ab", read on handle 0 from its start and
; written on handle 1 at its end, so that buffered input (AH=0Ah, a 4-byte buffer) echoes every
; byte it reads behind what is still to be read and meets the end of the file only when the disk
; is full. Prints BACK on standard error once the call has returned.
        org     100h
        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, fname
        int     21h
        jc      .fail
        mov     bx, ax
        mov     ah, 40h
        mov     cx, 2
        mov     dx, start
        int     21h
        mov     ah, 3Eh
        int     21h
        mov     ax, 3D00h
        mov     dx, fname
        int     21h
        jc      .fail
        mov     [reader], ax
        mov     ax, 3D01h
        mov     dx, fname
        int     21h
        jc      .fail
        mov     bx, ax
        mov     ax, 4202h
        xor     cx, cx
        xor     dx, dx
        int     21h
        mov     ah, 46h                 ; the writer becomes standard output
        mov     cx, 1
        int     21h
        mov     ah, 46h                 ; the reader standard input
        mov     bx, [reader]
        xor     cx, cx
        int     21h
        mov     ah, 0Ah
        mov     dx, buffer
        int     21h
        mov     ah, 40h
        mov     bx, 2
        mov     cx, 4
        mov     dx, back
        int     21h
        mov     ax, 4C00h
        int     21h
.fail:  mov     ax, 4C01h
        int     21h
fname   db      'F.TXT', 0
start   db      'ab'
back    db      'BACK'
reader  dw      0
buffer  db      4, 0
        times 4 db 0
