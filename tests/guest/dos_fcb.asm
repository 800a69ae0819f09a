; Files by FCB: parse, create, sequential write and read, close, open, random read, file size,
; find first/next, rename and delete.
bits 16
org 100h
%include "dos_common.inc"
    mov dx, dta
    DOS 1Ah
    mov si, badname
    mov di, fcb
    mov ax, 2900h
    int 21h                     ; drive Q: not mounted
    RES
    mov si, name
    mov di, fcb
    mov ax, 2900h
    int 21h                     ; "c:seq.dat"
    RES
    mov ax, si
    sub ax, name
    RES                         ; characters used: 9
    mov dx, fcb
    DOS 16h                     ; create
    RES
    mov di, dta
    mov cx, 128
    mov al, 'A'
    rep stosb
    mov dx, fcb
    DOS 15h                     ; record 0: A...
    RES
    mov di, dta
    mov cx, 128
    mov al, 'B'
    rep stosb
    mov dx, fcb
    DOS 15h                     ; record 1: B...
    RES
    mov ax, [fcb+10h]
    RES                         ; size 256
    mov dx, fcb
    DOS 10h                     ; close
    RES
    mov dx, fcb
    DOS 0Fh                     ; open
    RES
    mov byte [fcb+20h], 0       ; the program chooses the record
    mov ax, [fcb+10h]
    RES                         ; size 256 from the file
    mov dx, fcb
    DOS 14h                     ; sequential read of record 0
    RES
    mov ax, [dta]
    RES                         ; "AA"
    mov word [fcb+21h], 1
    mov word [fcb+23h], 0
    mov dx, fcb
    DOS 21h                     ; random read of record 1
    RES
    mov ax, [dta+127]
    RES                         ; "B" and the byte after the record
    mov dx, fcb
    DOS 14h                     ; the random read left the position at record 1
    RES
    mov dx, fcb
    DOS 14h                     ; sequential read past the end: 1
    RES
    mov dx, fcb
    DOS 23h                     ; file size in records
    RES
    mov ax, [fcb+21h]
    RES                         ; 2
    mov dx, fcb
    DOS 10h
    mov dx, findfcb
    DOS 11h                     ; find first ????????.DAT
    RES
    mov ax, [dta+1]
    RES                         ; "SE"
    mov dx, findfcb
    DOS 12h                     ; find next: none
    RES
    mov dx, renfcb
    DOS 17h                     ; SEQ.DAT to NEW.DAT
    RES
    mov dx, findfcb
    DOS 11h
    mov ax, [dta+1]
    RES                         ; "NE"
    mov dx, findfcb
    DOS 13h                     ; delete ????????.DAT
    RES
    mov dx, findfcb
    DOS 11h                     ; nothing left
    RES
    EXIT 0
badname db "q:x", 0
name db "c:seq.dat", 0
findfcb db 3, "????????DAT"
        times 25 db 0
renfcb db 3, "SEQ     DAT"
       times 4 db 0
       db 3, "NEW     DAT"
       times 21 db 0
fcb times 40 db 0
dta times 130 db 0
resptr dw 100h
