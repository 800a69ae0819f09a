; Proves the file services on the drive named by the first letter of the command tail: make a
; directory, create and write a file in it, seek and overwrite, read back, rename it into the
; root, read a long host name through its short form, delete, remove the directory, count the
; root's entries and create through a name that climbs above the root. Each step stores one
; word (the result, or FFxxh with the DOS error code) at 0050:0100 on.
bits 16
org 100h
%include "drive_common.inc"

start:
    PATCH_DRIVE_LETTER
    ; pattern bytes: i * 7
    xor bx, bx
fill:
    mov al, bl
    mov ah, 7
    mul ah
    mov [pattern + bx], al
    inc bx
    cmp bx, 1000
    jne fill

    mov ah, 39h                 ; 0 mkdir
    mov dx, subdir
    int 21h
    call result_cf

    mov ah, 3Ch                 ; 1 create and write 1000 bytes
    xor cx, cx
    mov dx, newfile
    int 21h
    jc .createfail
    mov bx, ax
    mov ah, 40h
    mov cx, 1000
    mov dx, pattern
    int 21h
    call result_ax
    mov ah, 3Eh
    int 21h
    jmp .created
.createfail:
    call result_cf
.created:

    mov ax, 3D02h               ; 2-4 seek, overwrite, size, read back
    mov dx, newfile
    int 21h
    jc .openfail
    mov bx, ax
    mov ax, 4200h
    xor cx, cx
    mov dx, 500
    int 21h
    call result_ax
    mov ah, 40h
    mov cx, 5
    mov dx, hello
    int 21h
    mov ax, 4202h
    xor cx, cx
    xor dx, dx
    int 21h
    call result_ax
    mov ax, 4200h
    xor cx, cx
    mov dx, 498
    int 21h
    mov ah, 3Fh
    mov cx, 7
    mov dx, buffer
    int 21h
    mov ax, [buffer + 2]        ; "HE"
    call result_ax
    mov ah, 3Eh
    int 21h
    jmp .opened
.openfail:
    call result_cf
    call result_cf
    call result_cf
.opened:

    mov ah, 56h                 ; 5 rename into the root
    mov dx, newfile
    mov di, moved
    push ds
    pop es
    int 21h
    call result_cf

    mov ax, 3D00h               ; 6 the long host name through its short form
    mov dx, longname
    int 21h
    jc .longfail
    mov bx, ax
    mov ah, 3Fh
    mov cx, 2
    mov dx, buffer
    int 21h
    mov ax, [buffer]
    call result_ax
    mov ah, 3Eh
    int 21h
    jmp .longdone
.longfail:
    call result_cf
.longdone:

    mov ah, 3Ch                 ; 7 create, close, delete; 8 open it again
    xor cx, cx
    mov dx, gone
    int 21h
    jc .gonefail
    mov bx, ax
    mov ah, 3Eh
    int 21h
.gonefail:
    mov ah, 41h
    mov dx, gone
    int 21h
    call result_cf
    mov ax, 3D00h
    mov dx, gone
    int 21h
    call result_cf

    mov ah, 3Ah                 ; 9 remove the (now empty) directory
    mov dx, subdir
    int 21h
    call result_cf

    mov ah, 4Eh                 ; 10 count the root's files and directories
    mov cx, 10h
    mov dx, pattern_all
    int 21h
    xor si, si
    jc .counted
.count:
    inc si
    mov ah, 4Fh
    int 21h
    jnc .count
.counted:
    mov ax, si
    call result_ax

    mov ah, 3Ch                 ; 11 a name that climbs above the root stays inside it
    xor cx, cx
    mov dx, climb
    int 21h
    jc .climbfail
    mov bx, ax
    mov ah, 40h
    mov cx, 2
    mov dx, hello
    int 21h
    mov ah, 3Eh
    int 21h
    xor ax, ax
    call result_ax
    jmp .end
.climbfail:
    call result_cf
.end:
    mov ax, 4C00h
    int 21h

DRIVE_RESULTS
hello: db "HELLO"
names:
subdir: db "?:\SUBDIR", 0
newfile: db "?:\SUBDIR\NEWFILE.TXT", 0
moved: db "?:\MOVED.TXT", 0
longname: db "?:\LONGFI~1.TXT", 0
gone: db "?:\GONE.TMP", 0
pattern_all: db "?:\*.*", 0
climb: db "?:\SUBDIR2\..\..\..\ESCAPE.TXT", 0
names_end:
buffer: times 16 db 0
pattern: times 1000 db 0
