; Tries every file and directory service on each name of a list that leads out of the drive
; named by the first letter of the command tail (symbolic links, also ones whose targets are not
; there yet) or whose host path would not fit: create, open for writing and for reading,
; extended create, delete, rename from and onto it, MD, RD, CD, find first, and reading and
; setting its attributes. For each name one word is stored at 0050:0100 on with a bit set for
; every service that failed (all 13 bits when every one was refused); whatever succeeds is
; undone as far as it can be (a handle closed, the current directory put back).
bits 16
org 100h
%include "drive_common.inc"

kServices equ 13

start:
    PATCH_DRIVE_LETTER
    mov ah, 1Ah
    mov dx, dta
    int 21h

    mov si, list
.name:
    cmp byte [si], 0
    je .end
    mov [current], si
    mov word [failed], 0
    mov word [bit], 1

    mov ah, 3Ch                 ; create
    xor cx, cx
    call try_handle
    mov ax, 3D02h               ; open for writing
    call try_handle
    mov ax, 3D00h               ; open for reading
    call try_handle
    mov ax, 6C00h               ; extended: create or replace
    mov bx, 2
    xor cx, cx
    mov dx, 12h
    push si
    mov si, [current]
    int 21h
    pop si
    call handle_result
    mov ah, 41h                 ; delete
    call try
    mov ah, 56h                 ; rename from it
    mov di, taken
    call try
    mov ah, 56h                 ; rename onto it
    mov dx, mine
    mov di, [current]
    push ds
    pop es
    int 21h
    call note
    mov ah, 39h                 ; MD
    call try
    mov ah, 3Ah                 ; RD
    call try
    mov ah, 3Bh                 ; CD
    call try
    jc .cdfailed
    mov ah, 3Bh
    mov dx, root
    int 21h
.cdfailed:
    mov ah, 4Eh                 ; find first
    mov cx, 16h
    call try
    mov ax, 4300h               ; attributes
    call try
    mov ax, 4301h               ; attributes cleared
    xor cx, cx
    call try

    mov ax, [failed]
    call result_ax
    mov si, [current]
.skip:                          ; on to the next name
    lodsb
    or al, al
    jnz .skip
    jmp .name
.end:
    mov ax, 4C00h
    int 21h

; Runs the service in AX (AH) on the current name at DS:DX and notes whether it failed.
try:
    mov dx, [current]
    push ds
    pop es
    int 21h
; Sets the service's bit when CF is set; keeps CF.
note:
    pushf
    jnc .ok
    mov ax, [bit]
    or [failed], ax
.ok:
    shl word [bit], 1
    popf
    ret

; As try, for a service that returns a handle: a handle it returns is closed again.
try_handle:
    mov dx, [current]
    int 21h
handle_result:
    call note
    jc .done
    mov bx, ax
    mov ah, 3Eh
    int 21h
.done:
    ret

DRIVE_RESULTS
current: dw 0
failed: dw 0
bit: dw 0
names:
taken: db "?:\TAKEN.TXT", 0
mine: db "?:\MINE.TXT", 0
root: db "?:\", 0
list:
    db "?:\LINK\SECRET.TXT", 0
    db "?:\LINK\NEW.TXT", 0
    db "?:\LINK", 0
    db "?:\DANGLE", 0
    db "?:\RDANGLE", 0
    db "?:\DDIR\NEW.TXT", 0
    db "?:\DDIR", 0
    db "?:\RDDIR\NEW.TXT", 0
    db "?:\RDDIR", 0
    db "?:\AAAAAA~1\AAAAAA~1\AAAAAA~1\KEEP.TXT", 0
    db "?:\AAAAAA~1\AAAAAA~1\AAAAAA~1\NEW.TXT", 0
    db "?:\AAAAAA~1\AAAAAA~1\AAAAAA~1", 0
    db 0
names_end:
dta: times 43 db 0
