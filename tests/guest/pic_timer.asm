; Proves that the interrupt fabric reaches a real-mode guest: the guest programs timer counter 0
; as a rate generator of about 1 kHz, serves IRQ 0 with a non-specific EOI each time and waits
; with HLT for 20 of them; then it enables the CMOS periodic interrupt, serves IRQ 8 through the
; cascade (acknowledging register 0Ch, EOI to slave and master) until 8 have come, and switches it
; off again. Last it programs DMA channel 1 (page 2, address 1000h, 16 bytes, single read) for the
; host to take. Returns with AX = IRQ 0 count (the timer keeps running while the clock is
; waited for), BX = IRQ 8 count.
bits 16
org 0

%include "rm_common.inc"

start:
    RM_ENTER

    ; Hook vectors 08h and 70h, keeping the old ones.
    RM_SAVE_VECTOR 08h, old08
    RM_SAVE_VECTOR 70h, old70
    RM_SET_VECTOR 08h, irq0
    RM_SET_VECTOR 70h, irq8

    ; Counter 0: rate generator, count 1193.
    mov al, 34h
    out 43h, al
    mov al, 0A9h
    out 40h, al
    mov al, 04h
    out 40h, al

    ; Unmask IRQ 0 and the cascade.
    in al, 21h
    and al, 0FAh
    out 21h, al
    sti
wait0:
    hlt
    cmp word [ticks0], 20
    jb wait0

    ; CMOS periodic interrupt, 1024 Hz.
    cli
    mov al, 0Bh
    out 70h, al
    mov al, 42h
    out 71h, al
    sti
wait8:
    hlt
    cmp word [ticks8], 8
    jb wait8

    cli
    mov al, 0Bh
    out 70h, al
    mov al, 02h
    out 71h, al
    ; Mask IRQ 0 again before the old vector comes back.
    in al, 21h
    or al, 01h
    out 21h, al
    RM_RESTORE_VECTOR 08h, old08
    RM_RESTORE_VECTOR 70h, old70

    ; DMA channel 1: mask, clear flip-flop, address 1000h, count 15, page 2, mode 49h, unmask.
    mov al, 05h
    out 0Ah, al
    out 0Ch, al
    mov al, 00h
    out 02h, al
    mov al, 10h
    out 02h, al
    mov al, 15
    out 03h, al
    mov al, 0
    out 03h, al
    mov al, 02h
    out 83h, al
    mov al, 49h
    out 0Bh, al
    mov al, 01h
    out 0Ah, al

    mov ax, [ticks0]
    mov bx, [ticks8]
    RM_LEAVE

irq0:
    RM_TICK_HANDLER ticks0

irq8:
    push ax
    mov al, 0Ch
    out 70h, al
    in al, 71h
    inc word [cs:ticks8]
    mov al, 20h
    out 0A0h, al
    out 20h, al
    pop ax
    iret

ticks0: dw 0
ticks8: dw 0
old08: dd 0
old70: dd 0
