; Proves the date, attribute and directory services on the drive named by the first letter of
; the command tail: INT 21h 5701h stores a date that stays after more writes and a close, also
; on a file that was there before; 4301h with CX 0 and 1 succeeds; "TDOT." names the file TDOT;
; MD and a rename inside a directory that was there before; CHDIR goes down while the path fits
; 47h's 64 bytes and is refused one level deeper, and 47h writes no byte past them. Each step
; stores one word (the result, or FFxxh with the DOS error code) at 0050:0100 on.
bits 16
org 100h
%include "drive_common.inc"

kDate equ (19 << 9) | (12 << 5) | 31     ; 1999-12-31
kTime equ (23 << 11) | (58 << 5) | 29    ; 23:58:58

start:
    PATCH_DRIVE_LETTER

    ; 0-3: a new file: date set after a write, more written, closed
    mov ah, 3Ch
    xor cx, cx
    mov dx, dated
    int 21h
    jc .nofile
    mov [handle], ax
    mov bx, ax
    mov ah, 40h
    mov cx, 5
    mov dx, hello
    int 21h
    mov ax, 5701h
    mov bx, [handle]
    mov cx, kTime
    mov dx, kDate
    int 21h
    call result_cf              ; 0 set
    mov ax, 5700h
    mov bx, [handle]
    int 21h
    mov ax, cx
    call result_ax              ; 1 the time it keeps
    mov ah, 40h
    mov bx, [handle]
    mov cx, 5
    mov dx, hello
    int 21h
    mov ah, 3Eh
    mov bx, [handle]
    int 21h
    call result_cf              ; 2 closed
    mov dx, dated
    call found_date             ; 3 the date a search shows
    jmp .old
.nofile:
    call result_cf
.old:
    ; 4-5: a file that was there: date set through a handle opened for writing
    mov ax, 3D02h
    mov dx, longname
    int 21h
    jc .noold
    mov [handle], ax
    mov ax, 5701h
    mov bx, [handle]
    mov cx, kTime
    mov dx, kDate
    int 21h
    call result_cf              ; 4 set
    mov ah, 3Eh
    mov bx, [handle]
    int 21h
    mov dx, longname
    call found_date             ; 5 the date a search shows
    jmp .attr
.noold:
    call result_cf
.attr:
    ; 6-7: attributes cleared and set to read-only on a file
    mov ax, 4301h
    xor cx, cx
    mov dx, dated
    int 21h
    call result_cf              ; 6
    mov ax, 4301h
    mov cx, 1
    mov dx, dated
    int 21h
    call result_cf              ; 7

    ; 8-10: "TDOT." is TDOT: opened, then deleted, and TDOT is gone
    mov ah, 3Ch
    xor cx, cx
    mov dx, tdot
    int 21h
    mov bx, ax
    mov ah, 40h
    mov cx, 5
    mov dx, hello
    int 21h
    mov ah, 3Eh
    int 21h
    mov ax, 3D00h
    mov dx, tdot_dot
    int 21h
    jc .tdotfail
    mov bx, ax
    mov ax, 4202h
    xor cx, cx
    xor dx, dx
    int 21h                     ; its size
    push ax
    mov ah, 3Eh
    int 21h
    pop ax
.tdotfail:
    call result_ax              ; 8 size 5
    mov ah, 41h
    mov dx, tdot_dot
    int 21h
    call result_cf              ; 9 deleted
    mov ax, 3D00h
    mov dx, tdot
    int 21h
    call result_cf              ; 10 gone: error 2

    ; 11-12: a directory and a rename inside a directory that was there before
    mov ah, 39h
    mov dx, olddir_sub
    int 21h
    call result_cf              ; 11
    mov ah, 3Ch
    xor cx, cx
    mov dx, moveme
    int 21h
    mov bx, ax
    mov ah, 3Eh
    int 21h
    mov ah, 56h
    mov dx, moveme
    mov di, olddir_moved
    push ds
    pop es
    int 21h
    call result_cf              ; 12

    ; 13-21: down eight levels of LEVELDIR; the eighth (71 characters) is refused
    mov ah, 3Bh
    mov dx, root
    int 21h
    mov cx, 8
.down:
    push cx
    mov ah, 39h
    mov dx, level
    int 21h
    mov ah, 3Bh
    mov dx, level
    int 21h
    call result_cf              ; 13-20
    pop cx
    loop .down
    mov di, cwd                 ; 64 bytes of the buffer and a guard behind them
    mov al, 0EEh
    mov cx, 80
    rep stosb
    mov ah, 47h
    mov dl, [82h]
    and dl, 1Fh                 ; 'C' -> 3
    mov si, cwd
    int 21h
    call result_cf              ; 21
    mov ax, [cwd + 64]
    call result_ax              ; 22 the guard: EEEEh
    mov di, cwd
    xor al, al
    mov cx, 80
    repne scasb
    mov ax, di
    sub ax, cwd + 1
    call result_ax              ; 23 the length handed back: 62
    mov ah, 3Bh
    mov dx, root
    int 21h
    mov ax, 4C00h
    int 21h

; Finds the name at DX and stores the date of the entry the search found.
found_date:
    push dx
    mov ah, 1Ah
    mov dx, dta
    int 21h
    pop dx
    mov ah, 4Eh
    xor cx, cx
    int 21h
    jc result_cf
    mov ax, [dta + 18h]
    jmp result_ax

DRIVE_RESULTS
handle: dw 0
hello: db "HELLO"
names:
dated: db "?:\DATED.TXT", 0
longname: db "?:\LONGFI~1.TXT", 0
tdot: db "?:\TDOT", 0
tdot_dot: db "?:\TDOT.", 0
olddir_sub: db "?:\OLDDIR\NEWSUB", 0
moveme: db "?:\MOVEME.TXT", 0
olddir_moved: db "?:\OLDDIR\MOVED.TXT", 0
root: db "?:\", 0
level: db "?:LEVELDIR", 0
names_end:
dta: times 43 db 0
cwd: times 80 db 0
