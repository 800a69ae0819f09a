; Programs an adapter the way a game does, straight through its ports: runs the script the host
; placed at offset 400h of this image, entries of five bytes (port word, kind byte, value word;
; kind 0 OUT byte, 1 OUT word, 2 IN byte, whose result replaces the value's low byte), up to an
; entry with port 0.
bits 16
org 0

%include "rm_common.inc"

start:
    RM_ENTER
    mov si, 400h
.next:
    mov dx, [si]
    test dx, dx
    jz .done
    mov cl, [si+2]
    mov ax, [si+3]
    add si, 5
    cmp cl, 1
    je .word
    cmp cl, 2
    je .read
    out dx, al
    jmp .next
.word:
    out dx, ax
    jmp .next
.read:
    in al, dx
    mov [si-2], al
    jmp .next
.done:
    RM_LEAVE
