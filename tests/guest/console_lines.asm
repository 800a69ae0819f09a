; For runs of the tools as a CI job runs a program: prints 200 numbered lines through DOS (more
; than a screen keeps), then "bios ", an a-umlaut (84h in code page 437) and a line end through
; the BIOS teletype, then ends with the DOS exit code its command tail gives in decimal (none:
; 0). A tail "hang" prints the same and never ends.
        org     100h
        mov     cx, 200
        mov     word [num], 1
.line:  mov     ax, [num]
        mov     di, digits
        call    decimal3
        mov     ah, 9
        mov     dx, linemsg
        int     21h
        inc     word [num]
        loop    .line

        mov     si, biosmsg
.bios:  lodsb
        or      al, al
        jz      .tail
        mov     ah, 0Eh
        xor     bx, bx
        int     10h
        jmp     .bios

.tail:  mov     si, 81h
        xor     bx, bx
.skip:  lodsb
        cmp     al, ' '
        je      .skip
        cmp     al, 'h'
        je      .hang
.digit: sub     al, '0'
        jb      .done
        cmp     al, 9
        ja      .done
        imul    bx, bx, 10
        xor     ah, ah
        add     bx, ax
        lodsb
        jmp     .digit
.done:  mov     al, bl
        mov     ah, 4Ch
        int     21h
.hang:  sti
        hlt
        jmp     .hang

; AX (below 1000) as three digits at DI.
decimal3:
        mov     bl, 100
        div     bl
        add     al, '0'
        mov     [di], al
        mov     al, ah
        xor     ah, ah
        mov     bl, 10
        div     bl
        add     ax, '00'
        mov     [di + 1], ax
        ret

num:     dw 0
linemsg: db 'line '
digits:  db '000', 13, 10, '$'
biosmsg: db 'bios ', 84h, 13, 10, 0
