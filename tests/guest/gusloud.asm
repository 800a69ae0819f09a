; All 32 GUS voices loop the same full-scale level at full volume, panned hard left: their sum is
; beyond 32 bits and must stay the loudest positive level.
bits 16
org 100h

start:
    mov bl, 7
    call gus_reset
    mov al, 0Eh
    mov bl, 31
    call gus_w8
    xor si, si
.poke:
    mov bx, si
    xor cl, cl
    mov al, 127
    call gus_poke
    inc si
    cmp si, 100
    jb .poke
    xor di, di
.voice:
    mov dx, GUS_BASE + 102h
    mov ax, di
    out dx, al
    mov al, 0Dh
    mov bl, 3
    call gus_w8
    mov al, 09h
    mov bx, 0FFF0h
    call gus_w16
    mov al, 0Ch
    mov bl, 0
    call gus_w8
    call gus_loop100
    mov al, 01h
    mov bx, 512 << 1
    call gus_w16
    mov al, 00h
    mov bl, 08h
    call gus_w8
    inc di
    cmp di, 32
    jb .voice
    mov cx, 18
    call wait_ticks
    mov ax, 4C00h
    int 21h

%include "gus_common.inc"
%include "snd_common.inc"
