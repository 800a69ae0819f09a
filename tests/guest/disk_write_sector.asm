; Writes one sector of floppy A: through the BIOS disk service (INT 13h AH=03h: cylinder 0,
; head 0, sector 2) and reads it back: prints "SECTOR WRITTEN" when the read gives the bytes
; written, else "WRITE FAILED".
        org     100h
        xor     dx, dx
        call    write_marker
        mov     dx, okmsg
        jnc     .say
        mov     dx, failmsg
.say:   mov     ah, 9
        int     21h
        mov     ax, 4C00h
        int     21h

%include "write_marker.inc"
okmsg   db      'SECTOR WRITTEN', 13, 10, '$'
failmsg db      'WRITE FAILED', 13, 10, '$'
