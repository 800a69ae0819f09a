; Reads a file through INT 21h in 32 KB blocks, again and again: the drive benchmark's guest.
; In: DS:DX the file name, CX the number of passes. Reads land at 2000:0000.
; Out: DX:AX the bytes read in all, BX 0, or the DOS error code of the failing call.
bits 16
org 0

start:
    push ds
    mov [cs:passes], cx
    mov word [cs:total], 0
    mov word [cs:total+2], 0
    mov [cs:name_off], dx
    mov [cs:name_seg], ds
next_pass:
    cmp word [cs:passes], 0
    je done
    dec word [cs:passes]
    mov ds, [cs:name_seg]
    mov dx, [cs:name_off]
    mov ax, 3D00h               ; open for reading
    int 21h
    jc failed
    mov bx, ax
    mov ax, 2000h
    mov ds, ax
read_block:
    xor dx, dx
    mov cx, 8000h
    mov ah, 3Fh
    int 21h
    jc failed
    add [cs:total], ax
    adc word [cs:total+2], 0
    cmp ax, 8000h
    je read_block
    mov ah, 3Eh                 ; close
    int 21h
    jmp next_pass
done:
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

passes: dw 0
total: dd 0
name_off: dw 0
name_seg: dw 0
