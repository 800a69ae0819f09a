; Boot sector for BOOT: prints through INT 10h, reads its second sector through INT 13h from the
; drive in DL and prints the text found there, then waits.
        org     7C00h
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     [drive], dl
        mov     si, first
        call    print
        mov     ax, 0201h               ; read one sector
        mov     cx, 0002h               ; cylinder 0, sector 2
        xor     dh, dh
        mov     dl, [drive]
        mov     bx, 8000h
        int     13h
        jc      .error
        mov     si, 8000h
        call    print
        jmp     boot_wait
.error: mov     si, failed
        call    print
        jmp     boot_wait

%include "boot_common.inc"
drive   db      0
first   db      'BOOT SECTOR RUNS ', 0
failed  db      'SECTOR READ FAILED', 0
        times   510 - ($ - $$) db 0
        dw      0AA55h
second  db      'SECOND SECTOR READ', 0
        times   1024 - ($ - $$) db 0
