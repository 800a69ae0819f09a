; A content program of many small probes of the machine, chosen by the first letter of its command
; tail; each prints what it found to standard output.
;   M  INT 33h reset: "RESET aaaa bbbb" (AX, BX in hex)
;   F  an FCB search for *.* first, then the same reset
;   B  copies Z:\MEM.COM to BAD.COM with its program index byte out of range: "COPIED"
;   K  reads keys through INT 16h until Enter: each as its character, ':' and the shift flags
;      at 0040:0017 in hex, then a blank
        org     100h
%include "tail_letter.inc"
        TAIL_LETTER
        cmp     al, 'M'
        je      mouse
        cmp     al, 'F'
        je      fcb
        cmp     al, 'B'
        je      badimage
        cmp     al, 'K'
        je      keys
        mov     ax, 4C02h
        int     21h

fcb:    mov     dx, 80h                 ; DTA for the result
        mov     ah, 1Ah
        int     21h
        mov     dx, allfcb
        mov     ah, 11h
        int     21h
mouse:  xor     ax, ax
        int     33h
        push    bx
        push    ax
        mov     dx, resetmsg
        call    print
        pop     ax
        call    hex4
        mov     dl, ' '
        call    putc
        pop     ax
        call    hex4
        jmp     done

badimage:
        mov     dx, memname
        mov     ax, 3D00h
        int     21h
        jc      fail
        mov     bx, ax
        mov     dx, image
        mov     cx, 20
        mov     ah, 3Fh
        int     21h
        jc      fail
        mov     ah, 3Eh
        int     21h
        mov     byte [image + 19], 0FFh
        mov     dx, badname
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        jc      fail
        mov     bx, ax
        mov     dx, image
        mov     cx, 20
        mov     ah, 40h
        int     21h
        mov     ah, 3Eh
        int     21h
        mov     dx, copiedmsg
        call    print
        jmp     done

keys:   mov     ah, 10h
        int     16h
        cmp     al, 0Dh
        je      done
        mov     dl, al
        call    putc
        mov     dl, ':'
        call    putc
        push    ds
        mov     ax, 40h
        mov     ds, ax
        mov     al, [17h]
        pop     ds
        call    hex2
        mov     dl, ' '
        call    putc
        jmp     keys

done:   mov     dx, crlf
        call    print
        mov     ax, 4C00h
        int     21h
fail:   mov     ax, 4C01h
        int     21h

; Prints the $-ended text at DX.
print:  mov     ah, 9
        int     21h
        ret
putc:   mov     ah, 2
        int     21h
        ret
; AX or AL in hex.
hex4:   push    ax
        mov     al, ah
        call    hex2
        pop     ax
hex2:   push    ax
        shr     al, 4
        call    .digit
        pop     ax
.digit: and     al, 0Fh
        add     al, '0'
        cmp     al, '9'
        jbe     .out
        add     al, 7
.out:   mov     dl, al
        jmp     putc

allfcb  db      0, '???????????', 25 dup (0)
memname db      'Z:\MEM.COM', 0
badname db      'BAD.COM', 0
resetmsg db     'RESET $'
copiedmsg db    'COPIED$'
crlf    db      13, 10, '$'
image   times 20 db 0
