; Leaves the parent shell's standard input unusable, by the way the command tail names:
;   T  points the parent's handle table at a byte FFh of the system ROM, so that no handle can
;      be had or read;
;   N  opens NUL and puts that file on the parent's handle 0, then drops its own handle without
;      closing the file, so that the parent reads a file at its end;
;   R  stays resident and does what T does two seconds later, from the timer tick, while the
;      shell waits for a line;
;   F  opens NUL until no file entry is left, dropping its own handles without closing the
;      files, and frees the parent's handle 0, so that CON cannot be opened on it again;
;   B  points the parent's handle table into ROM where its first three entries read as the
;      parent's own and a later one reads free: a file opened there gets a handle that does not
;      keep its file (prints NOROM where ROM has no such place).
; Prints DONE and ends.
        org     100h
%include "tail_letter.inc"
        jmp     start

; Resident part (R): counts timer ticks, then moves the shell's handle table once.
tick:   cmp     byte [cs:armed], 0
        je      .chain
        dec     word [cs:count]
        jnz     .chain
        mov     byte [cs:armed], 0
        push    es
        mov     es, [cs:shellpsp]
        push    ax
        mov     ax, [cs:romff]
        mov     [es:34h], ax
        mov     word [es:36h], 0F000h
        pop     ax
        pop     es
.chain: jmp     far [cs:old1c]
old1c   dd      0
shellpsp dw     0
romff   dw      0
count   dw      36
armed   db      0
resident:

start:  TAIL_LETTER
        mov     es, [16h]               ; the parent's PSP
        cmp     al, 'T'
        je      .table
        cmp     al, 'N'
        je      .nul
        cmp     al, 'R'
        je      .later
        cmp     al, 'F'
        je      .fill
        cmp     al, 'B'
        je      .rom
        jmp     done
.table: call    findff
        mov     [es:34h], ax
        mov     word [es:36h], 0F000h
        jmp     done
.nul:   mov     ax, 3D02h
        mov     dx, nulname
        int     21h
        jc      done
        mov     bx, ax
        lds     si, [34h]               ; our own handle table
        mov     al, [si+bx]
        mov     byte [si+bx], 0FFh
        push    cs
        pop     ds
        les     di, [es:34h]            ; the parent's
        mov     [es:di], al
        jmp     done

.later: mov     [shellpsp], es
        call    findff
        mov     [romff], ax
        mov     ax, 351Ch
        int     21h
        mov     [old1c], bx
        mov     [old1c+2], es
        mov     byte [armed], 1
        mov     ax, 251Ch
        mov     dx, tick
        int     21h
        mov     ah, 9
        mov     dx, donemsg
        int     21h
        mov     dx, (resident - $$ + 100h + 15) / 16
        mov     ax, 3100h
        int     21h

.fill:  mov     ax, 3D00h
        mov     dx, nulname
        int     21h
        jc      .full
        mov     bx, ax
        les     di, [34h]
        mov     byte [es:di+bx], 0FFh
        jmp     .fill
.full:  mov     es, [16h]
        les     di, [es:34h]
        mov     byte [es:di], 0FFh
        jmp     done

.rom:   push    es
        les     di, [es:34h]
        mov     ax, [es:di]
        mov     [want], ax
        mov     al, [es:di+2]
        mov     [want+2], al
        pop     es
        mov     ax, 0C000h
        mov     cx, 8000h               ; the video BIOS, then the system BIOS
.seg:   mov     fs, ax
        xor     si, si
.look:  mov     ax, [fs:si]
        cmp     ax, [want]
        jne     .next
        mov     al, [fs:si+2]
        cmp     al, [want+2]
        jne     .next
        mov     bx, 3
.free:  cmp     byte [fs:si+bx], 0FFh
        je      .found
        inc     bx
        cmp     bx, 255
        jb      .free
.next:  inc     si
        cmp     si, cx
        jb      .look
        mov     ax, fs
        cmp     ax, 0F000h
        mov     ax, 0F000h
        mov     cx, 0FF00h
        jne     .seg
        mov     ah, 9
        mov     dx, noromsg
        int     21h
        jmp     done
.found: inc     bx
        mov     [es:32h], bx
        mov     [es:34h], si
        mov     [es:36h], fs

done:   DONE_EXIT
; AX = the offset of the first byte FFh in segment F000h (system ROM: writes to it are lost).
findff: push    ds
        push    si
        mov     ax, 0F000h
        mov     ds, ax
        xor     si, si
.scan:  cmp     byte [si], 0FFh
        je      .hit
        inc     si
        jnz     .scan
.hit:   mov     ax, si
        pop     si
        pop     ds
        ret

nulname db      'NUL', 0
donemsg db      'DONE$'
noromsg db      'NOROM $'
want    db      0, 0, 0
