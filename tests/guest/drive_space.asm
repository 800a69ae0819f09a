; Proves that the free space of INT 21h AH=36h follows what files take, in whole clusters, on
; the drive named by the first letter of the command tail (mounted with 1 KB clusters): A.TXT
; grows through two handles at once, the first of which writes past the end the second made,
; is cut short with a write of 0 bytes, is written again through the second handle beyond that
; end, and is written at its start and read on from there through the first; then B.TXT fills
; the disk and is deleted. Each step stores one word (the result, or
; FFxxh with the DOS error code) at 0050:0100 on.
bits 16
org 100h
%include "drive_common.inc"

start:
    PATCH_DRIVE_LETTER
    mov al, [82h]
    and al, 1Fh                 ; A = 1
    mov [drive], al

    mov ah, 36h                 ; 0 free clusters, 1 total clusters
    mov dl, [drive]
    int 21h
    push dx
    mov ax, bx
    call result_ax
    pop ax
    call result_ax

    mov ah, 3Ch                 ; 2 create A.TXT: first handle
    xor cx, cx
    mov dx, aname
    int 21h
    mov [h1], ax
    call result_cf
    jc .end
    mov bx, [h1]                ; 3 one byte, 4 free
    mov cx, 1
    mov al, 'a'
    call write_free
    mov cx, 1023                ; 5 to the end of its cluster, 6 free
    call write_free
    mov cx, 1                   ; 7 one into the next, 8 free
    call write_free

    mov ax, 3D02h               ; 9 open A.TXT again: second handle
    mov dx, aname
    int 21h
    mov [h2], ax
    call result_cf
    mov ax, 4202h               ; 10 its end: 1025
    mov bx, [h2]
    xor cx, cx
    xor dx, dx
    int 21h
    call result_ax_cf
    mov cx, 1024                ; 11 on to 2049 bytes, 12 free
    mov al, 'b'
    call write_free
    mov bx, [h1]                ; 13 the first handle from 1025 to 2125, 14 free
    mov cx, 1100
    mov al, 'c'
    call write_free
    mov ax, 4202h               ; 15 the end the first handle sees: 2125
    xor cx, cx
    xor dx, dx
    int 21h
    call result_ax_cf

    mov ax, 4200h               ; 16 the first handle to 10
    mov bx, [h1]
    xor cx, cx
    mov dx, 10
    int 21h
    call result_ax_cf
    xor cx, cx                  ; 17 write 0 bytes: cut there, 18 free
    call write_free
    mov bx, [h2]                ; 19 the second handle at 2049, beyond the cut, 20 free
    mov cx, 5
    mov al, 'd'
    call write_free

    mov ax, 4200h               ; 21 the first handle to 0
    mov bx, [h1]
    xor cx, cx
    xor dx, dx
    int 21h
    call result_ax_cf
    mov ah, 40h                 ; 22 two bytes there
    mov cx, 2
    mov dx, xx
    int 21h
    call result_ax_cf
    mov ax, 4201h               ; 23 where it stands now: 2
    xor cx, cx
    xor dx, dx
    int 21h
    call result_ax_cf
    mov ah, 3Fh                 ; 24 read 3 bytes on from there, 25-26 what came
    mov cx, 3
    mov dx, buffer
    int 21h
    call result_ax_cf
    mov ax, [buffer]
    call result_ax
    mov ax, [buffer+1]
    call result_ax

    mov ah, 3Eh                 ; 27 close both, 28
    mov bx, [h1]
    int 21h
    call result_cf
    mov ah, 3Eh
    mov bx, [h2]
    int 21h
    call result_cf

    mov ah, 3Ch                 ; 29 create B.TXT
    xor cx, cx
    mov dx, bname
    int 21h
    mov [h1], ax
    call result_cf
    jc .end
    mov bx, [h1]
    mov al, 'e'
    mov si, 4
.fill:                          ; 30-37 four writes of 6000 bytes, each with the free space
    mov cx, 6000
    call write_free
    dec si
    jnz .fill
    mov ah, 3Eh                 ; 38 close
    int 21h
    call result_cf
    mov ah, 41h                 ; 39 delete B.TXT
    mov dx, bname
    int 21h
    call result_cf
    call free                   ; 40 free
.end:
    mov ax, 4C00h
    int 21h

; Writes CX bytes of AL through handle BX, stores the count written, then the free clusters.
write_free:
    push ax
    push bx
    push cx
    mov di, buffer
    rep stosb
    pop cx
    mov ah, 40h
    mov dx, buffer
    int 21h
    call result_ax_cf
    pop bx
    pop ax
DRIVE_FREE

DRIVE_RESULTS
drive: db 0
h1: dw 0
h2: dw 0
names:
aname: db "?:\A.TXT", 0
bname: db "?:\B.TXT", 0
names_end:
xx: db "xx"
buffer:
