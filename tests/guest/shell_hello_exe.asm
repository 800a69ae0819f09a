; A minimal EXE: a 32-byte header without relocations, then code that prints EXE RAN through
; DOS and ends with return code 3.
        bits    16
header:
        db      'MZ'
        dw      (image_end - header) % 512
        dw      (image_end - header + 511) / 512
        dw      0                       ; relocations
        dw      2                       ; header paragraphs
        dw      10h                     ; minimum extra paragraphs
        dw      0FFFFh
        dw      0                       ; SS, relative to the load segment
        dw      100h                    ; SP
        dw      0
        dw      0                       ; IP
        dw      0                       ; CS
        dw      1Ch
        dw      0
        times   32 - ($ - header) db 0
code:
        push    cs
        pop     ds
        mov     dx, message - code
        mov     ah, 9
        int     21h
        mov     ax, 4C03h
        int     21h
message db      'EXE RAN$'
image_end:
