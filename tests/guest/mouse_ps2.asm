; The PS/2 pointing-device interface of INT 15h C2h fed by the frontend's motion (the test's
; INT 60h hook with AX=4 moves the pointer 3 rows down): enabling without a handler fails; the
; handler registered gets the packet words status, dx, dy and 0.
%include "dos_common.inc"
        org 100h

start:  mov ax, 0C200h          ; enable without a handler
        mov bh, 1
        int 15h
        pushf
        mov al, ah
        xor ah, ah
        popf
        RESF
        push cs
        pop es
        mov bx, ps2h
        mov ax, 0C207h
        int 15h
        mov ax, 0C200h
        mov bh, 1
        int 15h
        pushf
        mov al, ah
        xor ah, ah
        popf
        RESF
        sti
        mov ax, 4
        int 60h
        mov cx, 0
.w:     cmp word [count], 0
        jne .got
        loop .w
.got:   mov ax, [count]
        RES
        mov ax, [packet]
        RES
        mov ax, [packet+2]
        RES
        mov ax, [packet+4]
        RES
        mov ax, [packet+6]
        RES
        mov ax, 0C200h          ; off again
        mov bh, 0
        int 15h
        EXIT 0

ps2h:   push bp
        mov bp, sp
        push ax
        mov ax, [bp+12]
        mov [cs:packet], ax     ; status
        mov ax, [bp+10]
        mov [cs:packet+2], ax   ; dx
        mov ax, [bp+8]
        mov [cs:packet+4], ax   ; dy
        mov ax, [bp+6]
        mov [cs:packet+6], ax   ; 0
        inc word [cs:count]
        pop ax
        pop bp
        retf

resptr  dw 0100h
count   dw 0
packet  times 4 dw 0EEEEh
