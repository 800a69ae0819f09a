; KEYWORDS N FILE: waits for N keys (one digit) through INT 16h AH=00h and writes their words
; (scan code high, character low) to FILE.
%include "tail_file.inc"
        org     100h
        mov     si, 81h
.skip:  lodsb
        cmp     al, ' '
        je      .skip
        sub     al, '0'
        xor     ah, ah
        mov     cx, ax
        TAIL_NAME

        mov     di, words
        push    cx
.key:   xor     ah, ah
        int     16h
        stosw
        loop    .key
        pop     cx
        shl     cx, 1
        SAVE_EXIT words

words:
