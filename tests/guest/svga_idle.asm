; Lets the emulated machine run for a while so the display picks up a new mode and draws frames:
; programs timer counter 0 at about 1 kHz and waits with HLT for AX of its interrupts, then
; masks IRQ 0 and gives the vector back. Returns AX = the ticks counted.
bits 16
org 0

%include "rm_common.inc"

start:
    mov cx, ax          ; the count, before RM_ENTER takes AX
    RM_ENTER
    mov [wanted], cx
    RM_SAVE_VECTOR 08h, old08
    RM_SET_VECTOR 08h, irq0
    mov al, 34h
    out 43h, al
    mov al, 0A9h
    out 40h, al
    mov al, 04h
    out 40h, al
    in al, 21h
    and al, 0FEh
    out 21h, al
    sti
.wait:
    hlt
    mov ax, [ticks]
    cmp ax, [wanted]
    jb .wait
    cli
    in al, 21h
    or al, 01h
    out 21h, al
    RM_RESTORE_VECTOR 08h, old08
    mov ax, [ticks]
    RM_LEAVE

irq0:
    RM_TICK_HANDLER ticks

ticks: dw 0
wanted: dw 0
old08: dd 0
