; Reads a CD through the CD-ROM extension's INT 2Fh services and through DOS: the installation
; check, drive check, version, a device request for the sector size, a read-long request of the
; volume descriptor, a directory entry, and a long file in a nested directory copied to C:.
; Each step stores words at 0050:0100 on.
bits 16
org 100h

%include "dos_common.inc"

start:
    mov ax, 1500h               ; 0-1: drives, first drive
    xor bx, bx
    int 2Fh
    mov ax, bx
    RES
    mov ax, cx
    RES

    mov ax, 150Bh               ; 2-3: D: is a CD drive, C: is not
    mov cx, 3
    int 2Fh
    RES
    mov ax, 150Bh
    mov cx, 2
    int 2Fh
    RES

    mov ax, 150Ch               ; 4: version
    int 2Fh
    mov ax, bx
    RES

    ; 5-6: IOCTL input 7 (sector size, raw) through a device request
    mov byte [ioctl], 7
    mov byte [ioctl + 1], 1
    mov byte [req + 2], 3
    mov word [req + 0Eh], ioctl
    mov [req + 10h], ds
    mov ax, 1510h
    mov cx, 3
    push ds
    pop es
    mov bx, req
    int 2Fh
    mov ax, [req + 3]
    RES
    mov ax, [ioctl + 2]
    RES

    ; 7-9: read long, one cooked sector 16; status, then "CD" and "00" of the identifier
    mov byte [req + 2], 128
    mov byte [req + 0Dh], 0
    mov word [req + 0Eh], sector
    mov [req + 10h], ds
    mov word [req + 12h], 1
    mov word [req + 14h], 16
    mov word [req + 16h], 0
    mov byte [req + 18h], 0
    mov ax, 1510h
    mov cx, 3
    mov bx, req
    int 2Fh
    mov ax, [req + 3]
    RES
    mov ax, [sector + 1]
    RES
    mov ax, [sector + 3]
    RES

    ; 10-12: directory entry of README.TXT. (the point is dropped), copied form
    mov ax, 150Fh
    mov cx, 0103h
    mov bx, dirname
    mov si, ds
    mov di, dirent
    int 2Fh
    RESF
    mov ax, [dirent + 7]        ; size, low word
    RES

    ; 13: copy D:\SUB\DEEP\BIG.BIN to C:\OUT.BIN in 1000-byte reads
    mov ax, 3D00h
    mov dx, bigname
    int 21h
    jc .fail
    mov [inh], ax
    mov ah, 3Ch
    xor cx, cx
    mov dx, outname
    int 21h
    jc .fail
    mov [outh], ax
    xor si, si                  ; total read, in 16 bytes
.copy:
    mov ah, 3Fh
    mov bx, [inh]
    mov cx, 1000
    mov dx, buffer
    int 21h
    jc .fail
    or ax, ax
    jz .done
    mov cx, ax
    mov ah, 40h
    mov bx, [outh]
    mov dx, buffer
    int 21h
    jc .fail
    jmp .copy
.done:
    mov ah, 3Eh
    mov bx, [outh]
    int 21h
    mov ah, 3Eh
    mov bx, [inh]
    int 21h
    xor ax, ax
    RES
    jmp .end
.fail:
    or ax, 0FF00h
    RES
.end:
    ; 14: writing to the CD is refused (access denied)
    mov ah, 3Ch
    xor cx, cx
    mov dx, cdnew
    int 21h
    RESF
    EXIT 0

resptr dw 100h
inh dw 0
outh dw 0
dirname db 11, "README.TXT."
bigname db "D:\SUB\DEEP\BIG.BIN", 0
outname db "C:\OUT.BIN", 0
cdnew db "D:\NEW.TXT", 0
req db 1Ah
    times 31 db 0
ioctl times 16 db 0
dirent times 64 db 0
sector times 2048 db 0
buffer times 1000 db 0
