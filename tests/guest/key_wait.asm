; Waits for one key through an INT 16h read function, as a program at a prompt does, and keeps
; the BIOS tick count (INT 1Ah AH=00h) from before and after the wait. Loaded at seg:0100h with
; DS = CS; returns by RETF.
bits 16
org 100h

start:
    jmp near main

    align 16
; Parameter at 0110h: the read function (00h or 10h).
read_fn:  db 00h
    align 16
; Results at 0120h: ticks before (CX:DX as a dword), ticks after, the key word.
ticks_before: dd 0
ticks_after:  dd 0
key_word:     dw 0

main:
    sti
    mov ah, 00h
    int 1Ah
    mov [ticks_before], dx
    mov [ticks_before + 2], cx
    mov ah, [read_fn]
    int 16h
    mov [key_word], ax
    mov ah, 00h
    int 1Ah
    mov [ticks_after], dx
    mov [ticks_after + 2], cx
    retf
