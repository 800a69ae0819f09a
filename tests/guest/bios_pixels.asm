; Draws in mode 13h through the BIOS alone, as the smallest intros do: every pixel is written
; with INT 10h AH=0Ch, a pattern that moves on with each picture.
; Command tail: the number of rows to draw (none or 0: until a key), then it goes back to text
; mode and prints "PIXELS DONE" with a checksum of the last picture's memory in hex.
bits 16
org 100h

start:
    call parse_tail
    mov [rows], eax
    mov ax, 0013h
    int 10h
    xor dx, dx
row:
    xor cx, cx
.pixel:
    mov ax, cx
    xor ax, dx
    add al, [picture]
    mov ah, 0Ch
    xor bh, bh
    int 10h
    inc cx
    cmp cx, 320
    jb .pixel
    inc dx
    cmp dx, 200
    jb .same_picture
    xor dx, dx
    inc byte [picture]
.same_picture:
    inc dword [done]
    mov eax, [rows]
    test eax, eax
    jnz .counted
    push dx
    mov ah, 01h
    int 16h
    pop dx
    jz row
    xor ax, ax
    int 16h
    jmp finish
.counted:
    cmp [done], eax
    jb row

finish:
    ; The picture's memory summed with a rotation.
    push ds
    mov ax, 0A000h
    mov ds, ax
    xor si, si
    xor edx, edx
    mov cx, 32000
.sum:
    lodsw
    rol edx, 3
    movzx eax, ax
    add edx, eax
    loop .sum
    pop ds
    mov [sum], edx
    mov ax, 0003h
    int 10h
    mov dx, msg_done
    mov eax, [sum]
    jmp end_with_hex

%include "tail_hex.inc"

msg_done    db 'PIXELS DONE $'
picture     db 0
align 4
rows        dd 0
done        dd 0
sum         dd 0
