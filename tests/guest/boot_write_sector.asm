; Boot sector that writes the disk it was booted from: fills sector 2 (cylinder 0, head 0) of the
; drive in DL with a marker through INT 13h AH=03h, reads it back and prints "BOOT WROTE" when
; the read gives the marker, else "BOOT WRITE FAILED"; then waits.
        org     7C00h
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     [drive], dl
        mov     di, 8000h
        mov     cx, 512 / 16
.fill:  push    cx
        mov     si, marker
        mov     cx, 16
        rep     movsb
        pop     cx
        loop    .fill
        mov     ax, 0301h
        mov     bx, 8000h
        mov     cx, 0002h
        xor     dh, dh
        mov     dl, [drive]
        int     13h
        jc      .fail
        mov     ax, 0201h
        mov     bx, 8200h
        mov     cx, 0002h
        xor     dh, dh
        mov     dl, [drive]
        int     13h
        jc      .fail
        mov     si, 8000h
        mov     di, 8200h
        mov     cx, 512
        repe    cmpsb
        jne     .fail
        mov     si, wrote
        jmp     .say
.fail:  mov     si, failed
.say:   call    print
.wait:  sti
        hlt
        jmp     .wait
print:  lodsb
        test    al, al
        jz      .done
        mov     ah, 0Eh
        mov     bx, 0007h
        int     10h
        jmp     print
.done:  ret
drive   db      0
marker  db      'KARVEL SECTOR 13'
wrote   db      'BOOT WROTE', 0
failed  db      'BOOT WRITE FAILED', 0
        times   510 - ($ - $$) db 0
        dw      0AA55h
