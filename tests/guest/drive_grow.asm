; Proves that growing a file by seeking past its end counts against the free space of INT 21h
; AH=36h, on the drive named by the first letter of the command tail (mounted with 1 MB free in
; 16 KB clusters): G.TXT is extended to 8 MB by a write of 0 bytes there, then written 512 bytes
; at 8 MB, then extended to 512 KB; H.TXT is written, opened a second time, deleted while both
; handles hold it, written on, and closed through both. Each step stores one word (the result,
; or FFxxh with the DOS error code) at 0050:0100 on.
bits 16
org 100h
%include "drive_common.inc"

CHUNK equ 16384

start:
    PATCH_DRIVE_LETTER
    mov al, [82h]
    and al, 1Fh                 ; A = 1
    mov [drive], al

    call free                   ; 0 free clusters
    mov ah, 3Ch                 ; 1 create G.TXT
    xor cx, cx
    mov dx, gname
    int 21h
    mov [h1], ax
    call result_cf
    jc .end
    mov cx, 80h                 ; 2 to 8 MB
    xor dx, dx
    call seek_h1
    mov cx, 0                   ; 3 write 0 bytes: extend to 8 MB, 4 free
    call write_h1
    mov ax, 4202h               ; 5 its end, low word and 6 high word
    mov bx, [h1]
    xor cx, cx
    xor dx, dx
    int 21h
    call result_ax_cf
    mov ax, dx
    call result_ax
    mov cx, 80h                 ; 7 to 8 MB again
    xor dx, dx
    call seek_h1
    mov cx, 512                 ; 8 512 bytes there, 9 free
    call write_h1
    mov cx, 8                   ; 10 to 512 KB
    xor dx, dx
    call seek_h1
    mov cx, 0                   ; 11 write 0 bytes: extend to 512 KB, 12 free
    call write_h1
    mov ah, 3Eh                 ; 13 close
    mov bx, [h1]
    int 21h
    call result_cf

    mov ah, 3Ch                 ; 14 create H.TXT
    xor cx, cx
    mov dx, hname
    int 21h
    mov [h1], ax
    call result_cf
    jc .end
    mov cx, CHUNK               ; 15 one cluster, 16 free
    call write_h1
    mov ax, 3D02h               ; 17 open H.TXT again
    mov dx, hname
    int 21h
    mov [h2], ax
    call result_cf
    mov ah, 41h                 ; 18 delete it while both handles hold it, 19 free
    mov dx, hname
    int 21h
    call result_cf
    call free
    mov ax, 4202h               ; 20 the first handle to its end
    mov bx, [h1]
    xor cx, cx
    xor dx, dx
    int 21h
    call result_ax_cf
    mov cx, CHUNK               ; 21 a second cluster, 22 free
    call write_h1
    mov ah, 3Eh                 ; 23 close the first handle, 24 free
    mov bx, [h1]
    int 21h
    call result_cf
    call free
    mov ah, 3Eh                 ; 25 close the second, 26 free
    mov bx, [h2]
    int 21h
    call result_cf
    call free
.end:
    mov ax, 4C00h
    int 21h

; Moves the first handle to CX:DX from the start; stores the low word of where it stands.
seek_h1:
    mov ax, 4200h
    mov bx, [h1]
    int 21h
    jmp result_ax_cf

; Writes CX bytes through the first handle, stores the count written, then the free clusters.
write_h1:
    mov ah, 40h
    mov bx, [h1]
    mov dx, buffer
    int 21h
    call result_ax_cf
DRIVE_FREE

DRIVE_RESULTS
drive: db 0
h1: dw 0
h2: dw 0
names:
gname: db "?:\G.TXT", 0
hname: db "?:\H.TXT", 0
names_end:
buffer:                         ; CHUNK bytes of whatever the segment holds
