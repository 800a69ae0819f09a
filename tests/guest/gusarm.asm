; "gusarm 1" leaves the GUS waiting for a DMA block on masked channel 3; "gusarm 2" unmasks the
; channel, as a program run after the card was built again would, and prints 0001.
bits 16
org 100h

start:
    mov si, 81h
    call next_number
    cmp al, 2
    je .unmask
    mov bl, 0
    call gus_reset
    mov bx, buf
    mov cx, 99
    mov dl, 01h
    call gus_dma3_in
    jmp .done
.unmask:
    mov al, 03h
    out 0Ah, al
    mov ax, 1
    call print_hex
.done:
    mov ax, 4C00h
    int 21h

%include "gus_common.inc"

buf: times 100 db 55h
