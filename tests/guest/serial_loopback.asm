; Proves that a guest can run COM1 by interrupt in loopback: FIFOs on at trigger level 1, the
; received-data interrupt enabled, OUT2 set so IRQ 4 reaches the controller. The guest sends
; "HELLO!" polling the holding-register-empty bit of LSR before each byte; its IRQ 4 handler reads
; the identification register and drains RBR while LSR shows data. It stops when 6 bytes came
; back or about 20 timer ticks passed. Returns AX = bytes received, BX = offset of the buffer in
; CS, CX = the identification value read in the first interrupt.
bits 16
org 0

%include "rm_common.inc"

COM1 equ 3F8h

start:
    RM_ENTER

    RM_SAVE_VECTOR 08h, old08
    RM_SAVE_VECTOR 0Ch, old0c
    RM_SET_VECTOR 08h, irq0
    RM_SET_VECTOR 0Ch, irq4

    mov dx, COM1+2
    mov al, 07h                 ; FIFOs on, both cleared, trigger 1
    out dx, al
    mov dx, COM1+4
    mov al, 18h                 ; loopback, OUT2
    out dx, al
    mov dx, COM1+1
    mov al, 01h                 ; received data
    out dx, al

    in al, 21h
    mov [oldmask], al
    mov al, 0EEh                ; IRQ 0 and IRQ 4
    out 21h, al
    sti

    mov si, message
send:
    lodsb
    or al, al
    jz wait_rx
    mov ah, al
    mov dx, COM1+5
.thre:
    in al, dx
    test al, 20h
    jz .thre
    mov al, ah
    mov dx, COM1
    out dx, al
    jmp send

wait_rx:
    hlt
    cmp word [count], 6
    jae done
    cmp word [ticks], 20
    jb wait_rx
done:
    cli
    mov dx, COM1+1
    xor al, al
    out dx, al
    mov dx, COM1+4
    out dx, al
    mov al, [oldmask]
    out 21h, al
    RM_RESTORE_VECTOR 08h, old08
    RM_RESTORE_VECTOR 0Ch, old0c

    mov ax, [count]
    mov bx, buffer
    mov cx, [firstiir]
    RM_LEAVE

irq0:
    RM_TICK_HANDLER ticks

irq4:
    push ax
    push bx
    push dx
    mov dx, COM1+2
    in al, dx
    cmp byte [cs:seen], 0
    jne .drain
    mov [cs:firstiir], al
    mov byte [cs:seen], 1
.drain:
    mov dx, COM1+5
    in al, dx
    test al, 01h
    jz .eoi
    mov dx, COM1
    in al, dx
    mov bx, [cs:count]
    mov [cs:buffer+bx], al
    inc word [cs:count]
    jmp .drain
.eoi:
    mov al, 20h
    out 20h, al
    pop dx
    pop bx
    pop ax
    iret

message: db "HELLO!", 0
count: dw 0
ticks: dw 0
firstiir: dw 0
seen: db 0
oldmask: db 0
old08: dd 0
old0c: dd 0
buffer: times 16 db 0
