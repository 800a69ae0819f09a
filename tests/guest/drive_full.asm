; Proves that writes on a full disk report what the host took: on the drive named by the first
; letter of the command tail, a new file takes writes of 200 bytes until the disk is full (the
; last one short, the next one nothing) and closes cleanly; then a file that was there is
; opened for writing and one byte is written at its end. Each step stores one word (the
; result, or FFxxh with the DOS error code) at 0050:0100 on.
bits 16
org 100h
%include "drive_common.inc"

start:
    PATCH_DRIVE_LETTER

    mov ah, 3Ch                 ; 0 create
    xor cx, cx
    mov dx, full
    int 21h
    mov [handle], ax
    call result_cf
    jc .old
    mov cx, 3
.fill:                          ; 1-3 three writes of 200 bytes
    push cx
    mov ah, 40h
    mov bx, [handle]
    mov cx, 200
    mov dx, data
    int 21h
    call result_ax_cf
    pop cx
    loop .fill
    mov ah, 3Eh                 ; 4 close
    mov bx, [handle]
    int 21h
    call result_cf
.old:
    mov ax, 3D02h               ; 5 open a file that was there for writing
    mov dx, longname
    int 21h
    mov [handle], ax
    call result_cf
    jc .end
    mov bx, [handle]
    mov ax, 4202h
    xor cx, cx
    xor dx, dx
    int 21h
    mov ah, 40h                 ; 6 one byte at its end
    mov bx, [handle]
    mov cx, 1
    mov dx, data
    int 21h
    call result_ax_cf
    mov ah, 3Eh                 ; 7 close
    mov bx, [handle]
    int 21h
    call result_cf
.end:
    mov ax, 4C00h
    int 21h

DRIVE_RESULTS
handle: dw 0
names:
full: db "?:\FULL.TXT", 0
longname: db "?:\LONGFI~1.TXT", 0
names_end:
data: times 200 db 'F'
