; Leaves the parent shell's standard input unusable, by the way the command tail names:
;   T  points the parent's handle table at D000:0000 (no memory there), so that no handle can
;      be had or read;
;   N  opens NUL and puts that file on the parent's handle 0, then drops its own handle without
;      closing the file, so that the parent reads a file at its end.
; Prints DONE and ends.
        org     100h
        mov     si, 81h
.skip:  lodsb
        cmp     al, ' '
        je      .skip
        and     al, 0DFh
        mov     es, [16h]               ; the parent's PSP
        cmp     al, 'T'
        je      .table
        cmp     al, 'N'
        je      .nul
        jmp     .done
.table: mov     word [es:34h], 0
        mov     word [es:36h], 0D000h
        jmp     .done
.nul:   mov     ax, 3D02h
        mov     dx, nulname
        int     21h
        jc      .done
        mov     bx, ax
        lds     si, [34h]               ; our own handle table
        mov     al, [si+bx]
        mov     byte [si+bx], 0FFh
        push    cs
        pop     ds
        les     di, [es:34h]            ; the parent's
        mov     [es:di], al
.done:  push    cs
        pop     ds
        mov     ah, 9
        mov     dx, donemsg
        int     21h
        mov     ax, 4C00h
        int     21h
nulname db      'NUL', 0
donemsg db      'DONE$'
