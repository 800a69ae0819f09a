; Proves that host files that are neither regular files nor folders are refused at once on the
; drive named by the first letter of the command tail: FIFO.DAT (a FIFO) and SOCK.DAT (a socket)
; do not open in any mode, through AH=3Dh and 6Ch, while the listing still names FIFO.DAT; then
; FIFO.DAT is renamed to MOVED.DAT, SOCK.DAT created anew and MOVED.DAT replaced, and READ.TXT,
; a regular file, opens. Each step stores one word (0,
; or FFxxh with the DOS error code) at 0050:0100 on.
bits 16
org 100h
%include "drive_common.inc"

start:
    PATCH_DRIVE_LETTER

    mov ax, 3D00h               ; 0 open FIFO.DAT for reading
    mov dx, fifo
    call open_close
    mov ax, 3D02h               ; 1 for reading and writing
    mov dx, fifo
    call open_close
    mov ax, 3D01h               ; 2 for writing
    mov dx, fifo
    call open_close
    mov ax, 6C00h               ; 3 extended open for reading, if it exists
    xor bx, bx
    xor cx, cx
    mov dx, 1
    mov si, fifo
    call open_close
    mov ax, 3D00h               ; 4 open SOCK.DAT for reading
    mov dx, sock
    call open_close
    mov ax, 3D02h               ; 5 for reading and writing
    mov dx, sock
    call open_close

    mov ah, 4Eh                 ; 6 the listing names FIFO.DAT
    xor cx, cx
    mov dx, fifo
    int 21h
    call result_cf
    mov ah, 56h                 ; 7 rename FIFO.DAT to MOVED.DAT
    mov dx, fifo
    push ds
    pop es
    mov di, moved
    int 21h
    call result_cf
    mov ah, 3Ch                 ; 8 create SOCK.DAT anew
    xor cx, cx
    mov dx, sock
    call open_close
    mov ax, 6C00h               ; 9 extended open of MOVED.DAT for reading and writing,
    mov bx, 2                   ;   replacing it or making it
    xor cx, cx
    mov dx, 12h
    mov si, moved
    call open_close
    mov ax, 3D00h               ; 10 READ.TXT, a regular file, opens
    mov dx, regular
    call open_close
    mov ax, 4C00h
    int 21h

; Runs the open or create of AX (and BX, CX, DX, SI as given), stores its result and closes
; what opened.
open_close:
    int 21h
    push ax
    call result_cf
    pop bx
    jc .done
    mov ah, 3Eh
    int 21h
.done:
    ret

DRIVE_RESULTS
names:
fifo: db "?:\FIFO.DAT", 0
sock: db "?:\SOCK.DAT", 0
moved: db "?:\MOVED.DAT", 0
regular: db "?:\READ.TXT", 0
names_end:
