; Creates a file and writes it one byte at a time through INT 21h AH=40h, CX=1: the drive
; benchmark's guest for programs that write byte by byte.
; In: DS:DX the file name, CX the number of KB to write.
; Out: DX:AX the bytes written in all, BX 0, or the DOS error code of the failing call.
bits 16
org 0

start:
    push ds
    mov [cs:left], cx
    mov word [cs:total], 0
    mov word [cs:total+2], 0
    mov ah, 3Ch                 ; create
    xor cx, cx
    int 21h
    jc failed
    mov bx, ax
    push cs
    pop ds
next_kb:
    cmp word [cs:left], 0
    je close
    dec word [cs:left]
    mov si, 1024
next_byte:
    mov ax, si
    mov [byte_out], al
    mov dx, byte_out
    mov cx, 1
    mov ah, 40h
    int 21h
    jc failed
    add [cs:total], ax
    adc word [cs:total+2], 0
    dec si
    jnz next_byte
    jmp next_kb
close:
    mov ah, 3Eh
    int 21h
    jc failed
    mov ax, [cs:total]
    mov dx, [cs:total+2]
    xor bx, bx
    pop ds
    retf
failed:
    mov bx, ax
    mov ax, [cs:total]
    mov dx, [cs:total+2]
    pop ds
    retf

left: dw 0
total: dd 0
byte_out: db 0
