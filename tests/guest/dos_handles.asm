; Files by handle: create, write, seek, read, close, open, duplicate, rename, delete, attributes,
; and the directory services mkdir, chdir, getcwd, rmdir.
bits 16
org 100h
%include "dos_common.inc"
    mov dx, name1
    xor cx, cx
    DOS 3Ch                     ; create
    RESF
    mov [handle], ax
    mov bx, ax
    mov cx, 11
    mov dx, data
    DOS 40h
    RESF                        ; 11 written
    mov bx, [handle]
    mov ax, 4200h
    xor cx, cx
    mov dx, 6
    int 21h                     ; seek to 6
    RESF
    mov bx, [handle]
    mov cx, 10
    mov dx, buf
    DOS 3Fh                     ; read 5 ("world")
    RESF
    mov ax, [buf]
    RES                         ; "wo"
    mov bx, [handle]
    mov ax, 4202h
    xor cx, cx
    xor dx, dx
    int 21h                     ; seek to the end: 11
    RESF
    mov bx, [handle]
    DOS 45h                     ; duplicate
    RESF
    mov [duph], ax
    mov bx, [handle]
    DOS 3Eh                     ; close: the duplicate keeps it open
    RESF
    mov bx, [duph]
    mov ax, 4200h
    xor cx, cx
    xor dx, dx
    int 21h
    RESF                        ; seek through the duplicate works
    mov bx, [duph]
    DOS 3Eh
    RESF
    mov bx, [duph]
    DOS 3Eh                     ; closed twice: error 6
    RESF
    mov dx, name1
    mov ax, 3D00h
    int 21h                     ; open for reading
    RESF
    mov bx, ax
    DOS 3Eh
    mov dx, name1
    mov di, name2
    push ds
    pop es
    mov ax, 5600h
    int 21h                     ; rename FILE1.TXT to FILE2.TXT
    RESF
    mov dx, name1
    mov ax, 3D00h
    int 21h                     ; the old name is gone: error 2
    RESF
    mov dx, missing
    mov ax, 3D00h
    int 21h                     ; missing directory: error 3
    RESF
    mov dx, name2
    mov ax, 4300h
    int 21h                     ; attributes: archive
    RESF
    mov dx, name2
    mov ax, 4301h
    mov cx, 1
    int 21h                     ; setting read-only is taken (nothing changes on the host)
    RESF
    mov dx, dirname
    DOS 39h                     ; mkdir
    RESF
    mov dx, dirname
    DOS 39h                     ; again: error 5
    RESF
    mov dx, dirname
    DOS 3Bh                     ; chdir
    RESF
    mov si, cwdbuf
    xor dl, dl
    DOS 47h                     ; getcwd: "SUBDIR"
    RESF
    mov ax, [cwdbuf]
    RES
    mov dx, name3
    xor cx, cx
    DOS 3Ch                     ; a file inside it
    mov bx, ax
    DOS 3Eh
    mov dx, root
    DOS 3Bh
    RESF
    mov dx, dirname
    DOS 3Ah                     ; not empty: error 5
    RESF
    mov dx, name3full
    mov ax, 4100h
    int 21h                     ; delete
    RESF
    mov dx, dirname
    DOS 3Ah                     ; rmdir
    RESF
    mov dx, name2
    mov ax, 4100h
    int 21h
    RESF
    mov dx, name2
    mov ax, 4100h
    int 21h                     ; already deleted
    RESF
    EXIT 0
name1 db "FILE1.TXT", 0
name2 db "file2.txt", 0
missing db "NODIR\FILE.TXT", 0
dirname db "SUBDIR", 0
name3 db "INNER.DAT", 0
name3full db "C:\SUBDIR\INNER.DAT", 0
root db "\", 0
data db "hello world"
handle dw 0
duph dw 0
buf times 16 db 0
cwdbuf times 64 db 0
resptr dw 100h
