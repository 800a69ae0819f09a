; Writes three bytes into the middle of a large file and renames another, on the drive named by
; the first letter of the command tail: BIG.DAT is opened for writing, "KVX" written at 100 MB
; and the file closed; SECOND.DAT is renamed to MOVED.DAT. Each step stores one word (the
; result, or FFxxh with the DOS error code) at 0050:0100 on.
bits 16
org 100h
%include "drive_common.inc"

start:
    PATCH_DRIVE_LETTER
    mov ax, 3D02h               ; 0 open BIG.DAT for reading and writing
    mov dx, big
    int 21h
    mov [handle], ax
    call result_cf
    jc .rename
    mov ax, 4200h               ; 1 to 100 MB: the high word of where it stands
    mov bx, [handle]
    mov cx, 0640h
    xor dx, dx
    int 21h
    mov ax, dx
    call result_ax_cf
    mov ah, 40h                 ; 2 three bytes
    mov bx, [handle]
    mov cx, 3
    mov dx, kvx
    int 21h
    call result_ax_cf
    mov ah, 3Eh                 ; 3 close
    mov bx, [handle]
    int 21h
    call result_cf
.rename:
    mov ah, 56h                 ; 4 rename SECOND.DAT to MOVED.DAT
    mov dx, second
    push ds
    pop es
    mov di, moved
    int 21h
    call result_cf
    mov ax, 4C00h
    int 21h

DRIVE_RESULTS
handle: dw 0
kvx: db "KVX"
names:
big: db "?:\BIG.DAT", 0
second: db "?:\SECOND.DAT", 0
moved: db "?:\MOVED.DAT", 0
names_end:
