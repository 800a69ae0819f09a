; Writes to the file named on its command line the 16-line glyphs of the adapter's character
; generator (plane 2, font block 0: the first 16 of each 32-byte cell), then the 8x16 font INT 10h
; AX=1130h BH=06h points at: what text modes draw and what the video BIOS hands out.
%include "tail_file.inc"
        org     100h
        mov     si, 81h                 ; the name: the command tail up to a blank or CR
        TAIL_NAME

        cli
        mov     bx, dx
        mov     dx, 3C4h
        mov     ax, 0402h               ; write plane 2 only
        out     dx, ax
        mov     ax, 0704h               ; no odd/even
        out     dx, ax
        mov     dx, 3CEh
        mov     ax, 0204h               ; read plane 2
        out     dx, ax
        mov     ax, 0005h
        out     dx, ax
        mov     ax, 0406h               ; A0000h, 64 KiB, no chaining
        out     dx, ax
        push    ds
        mov     ax, 0A000h
        mov     ds, ax
        xor     si, si
        mov     di, buffer
        mov     cx, 256
.cell:  push    cx
        mov     cx, 16
        rep     movsb
        add     si, 16
        pop     cx
        loop    .cell
        pop     ds
        mov     dx, 3C4h                ; back to text mode
        mov     ax, 0302h
        out     dx, ax
        mov     ax, 0304h
        out     dx, ax
        mov     dx, 3CEh
        mov     ax, 0004h
        out     dx, ax
        mov     ax, 1005h
        out     dx, ax
        mov     ax, 0E06h
        out     dx, ax
        sti

        push    bx
        mov     ax, 1130h
        mov     bh, 6
        int     10h                     ; ES:BP = the 8x16 font
        push    ds
        push    es
        pop     ds
        push    cs
        pop     es
        mov     si, bp
        mov     di, buffer + 4096
        mov     cx, 4096
        rep     movsb
        pop     ds
        pop     dx
        mov     cx, 8192
        SAVE_EXIT buffer

buffer:
