; Writes one sector of floppy A: through the BIOS disk service (INT 13h AH=03h: cylinder 1,
; head 0, sector 1) and reads it back: prints "SECTOR WRITTEN" when the read gives the bytes
; written, else "WRITE FAILED".
        org     100h
        mov     di, buffer
        mov     cx, 512 / 16
.fill:  push    cx
        mov     si, marker
        mov     cx, 16
        rep     movsb
        pop     cx
        loop    .fill

        mov     ax, 0301h
        mov     bx, buffer
        mov     cx, 0101h
        xor     dx, dx
        int     13h
        jc      .fail
        mov     ax, 0201h
        mov     bx, readback
        mov     cx, 0101h
        xor     dx, dx
        int     13h
        jc      .fail
        mov     si, buffer
        mov     di, readback
        mov     cx, 512
        repe    cmpsb
        jne     .fail
        mov     dx, okmsg
        jmp     .say
.fail:  mov     dx, failmsg
.say:   mov     ah, 9
        int     21h
        mov     ax, 4C00h
        int     21h

marker  db      'KARVEL SECTOR 13'
okmsg   db      'SECTOR WRITTEN', 13, 10, '$'
failmsg db      'WRITE FAILED', 13, 10, '$'
buffer   equ    $
readback equ    buffer + 512
