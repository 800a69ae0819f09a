; A content program that waits for the mouse: resets the driver, shows the pointer, prints where
; the pointer is when the left button goes down ("PRESS X=ddd Y=ddd"), then ends. Without a driver
; it prints NO MOUSE.
        org     100h
        xor     ax, ax
        int     33h
        cmp     ax, 0FFFFh
        jne     .none
        mov     ax, 1
        int     33h
.wait:  mov     ax, 3
        int     33h
        test    bx, 1
        jz      .wait
        push    dx
        push    cx
        mov     ah, 9
        mov     dx, xmsg
        int     21h
        pop     ax
        call    decimal
        mov     ah, 9
        mov     dx, ymsg
        int     21h
        pop     ax
        call    decimal
        mov     ax, 4C00h
        int     21h
.none:  mov     ah, 9
        mov     dx, nomsg
        int     21h
        mov     ax, 4C01h
        int     21h

%include "shell_common.inc"

xmsg    db      'PRESS X=$'
ymsg    db      ' Y=$'
nomsg   db      'NO MOUSE$'
