; Karvel demo: clears the screen, writes a greeting and a row of colour bars straight into
; colour text memory (segment B800h, one character byte and one attribute byte per cell), waits
; for a key and returns to DOS.
        org     100h

        mov     ax, 0003h
        int     10h
        ; Attribute bit 7 as the bright half of the background colours, not as blinking.
        mov     ax, 1003h
        xor     bx, bx
        int     10h
        cld
        mov     ax, 0B800h
        mov     es, ax

        ; Row 1, column 2: the greeting, yellow on blue.
        mov     di, (1 * 80 + 2) * 2
        mov     si, greeting
        mov     ah, 1Eh
.text:  lodsb
        test    al, al
        jz      .bars
        stosw
        jmp     .text

        ; Row 3: sixteen bars, one per background colour, four cells wide.
.bars:  mov     di, (3 * 80 + 8) * 2
        xor     bx, bx
.bar:   mov     ah, bl
        shl     ah, 4
        or      ah, 0Fh
        mov     al, ' '
        mov     cx, 4
        rep     stosw
        inc     bx
        cmp     bx, 16
        jb      .bar

        ; Wait for a key, then exit.
        xor     ah, ah
        int     16h
        mov     ax, 4C00h
        int     21h

greeting db 'Karvel: hello from text video memory', 0
