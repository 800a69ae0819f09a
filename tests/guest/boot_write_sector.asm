; Boot sector that writes the disk it was booted from: sector 2 (cylinder 0, head 0) of the
; drive in DL gets a marker through INT 13h AH=03h and is read back; prints "BOOT WROTE" when
; the read gives the marker, else "BOOT WRITE FAILED"; then waits.
        org     7C00h
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        call    write_marker
        mov     si, wrote
        jnc     .say
        mov     si, failed
.say:   call    print
        jmp     boot_wait

%include "boot_common.inc"
%include "write_marker.inc"
wrote   db      'BOOT WROTE', 0
failed  db      'BOOT WRITE FAILED', 0
        times   510 - ($ - $$) db 0
        dw      0AA55h
