; Holds a file of the CD in D: open while the frontend ejects the disc: opens D:\FIRST.TXT,
; waits about two seconds of BIOS ticks, then reads from and closes the handle and prints the
; error code each gave ("READ 06 CLOSE 06" once the drive is gone) before it ends.
bits 16
org 100h

start:
    mov dx, name
    mov ax, 3D00h
    int 21h
    jc done
    mov [handle], ax
    ; About 36 ticks of 55 ms.
    xor ah, ah
    int 1Ah
    mov si, dx
.wait:
    sti
    hlt
    xor ah, ah
    int 1Ah
    mov ax, dx
    sub ax, si
    cmp ax, 36
    jb .wait
    mov dx, readText
    call print
    mov bx, [handle]
    mov cx, 1
    mov dx, buffer
    mov ah, 3Fh
    int 21h
    call result
    mov dx, closeText
    call print
    mov bx, [handle]
    mov ah, 3Eh
    int 21h
    call result
done:
    mov ax, 4C00h
    int 21h

; Prints AL as two hex digits after a failed call, "OK" after one that worked.
result:
    jnc .ok
    push ax
    shr al, 4
    call digit
    pop ax
    and al, 0Fh
    call digit
    ret
.ok:
    mov dx, okText
    jmp print

digit:
    add al, '0'
    cmp al, '9'
    jbe .out
    add al, 7
.out:
    mov dl, al
    mov ah, 02h
    int 21h
    ret

print:
    mov ah, 09h
    int 21h
    ret

name db "D:\FIRST.TXT", 0
readText db "READ $"
closeText db " CLOSE $"
okText db "OK$"
handle dw 0
buffer db 0
