; Sets the video mode in AX the way a program would: numbers below 100h through INT 10h AH=00h,
; VESA numbers through AX=4F02h. Returns AX as the service left it and BX = the mode byte of the
; BIOS data area.
bits 16
org 0

%include "rm_common.inc"

start:
    mov cx, ax
    RM_ENTER
    cmp cx, 100h
    jae .vesa
    mov ax, cx
    xor ah, ah
    int 10h
    jmp .done
.vesa:
    mov bx, cx
    mov ax, 4F02h
    int 10h
.done:
    mov bx, [es:0449h]
    xor bh, bh
    RM_LEAVE
