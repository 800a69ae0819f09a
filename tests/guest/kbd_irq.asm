; Proves that queued key events reach a real-mode guest as set-1 scan codes through IRQ 1: the
; guest hooks vector 09h, unmasks IRQ 1 (and IRQ 0 as a time limit), and its handler reads port
; 60h once per interrupt with a non-specific EOI, storing the bytes, until 7 have come or about
; 20 timer ticks passed. Returns AX = bytes received, BX = offset of the byte buffer in CS,
; CX = the port 64h status read inside the first interrupt (output buffer full).
bits 16
org 0

%include "rm_common.inc"

start:
    RM_ENTER

    RM_SAVE_VECTOR 08h, old08
    RM_SAVE_VECTOR 09h, old09
    RM_SET_VECTOR 08h, irq0
    RM_SET_VECTOR 09h, irq1

    in al, 21h
    mov [oldmask], al
    mov al, 0FCh
    out 21h, al
    sti
wait_keys:
    hlt
    cmp word [count], 7
    jae done
    cmp word [ticks], 20
    jb wait_keys
done:
    cli
    mov al, [oldmask]
    out 21h, al
    RM_RESTORE_VECTOR 08h, old08
    RM_RESTORE_VECTOR 09h, old09

    mov ax, [count]
    mov bx, buffer
    mov cx, [status]
    RM_LEAVE

irq0:
    RM_TICK_HANDLER ticks

irq1:
    push ax
    push bx
    cmp word [cs:count], 0
    jne .read
    in al, 64h
    mov [cs:status], al
.read:
    in al, 60h
    mov bx, [cs:count]
    mov [cs:buffer+bx], al
    inc word [cs:count]
    mov al, 20h
    out 20h, al
    pop bx
    pop ax
    iret

count: dw 0
ticks: dw 0
status: dw 0
oldmask: db 0
old08: dd 0
old09: dd 0
buffer: times 16 db 0
