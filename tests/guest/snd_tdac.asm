; Plays an 8192-byte block through the Tandy DAC by DMA on channel 1: a square of 64 samples
; (32 of C0h, 32 of 40h) at divider D and amplitude A from the command line "D A". Counts the
; DAC's IRQ 7 for about two seconds and prints the count.
bits 16
org 100h

BLOCK equ 8192

start:
    call parse_number
    mov [divider], ax
    call parse_next
    mov [amplitude], al
    ; The block at 5000:0000, inside one DMA page.
    push es
    mov ax, 5000h
    mov es, ax
    xor di, di
.fill:
    mov al, 40h
    test di, 32
    jz .low
    mov al, 0C0h
.low:
    stosb
    cmp di, BLOCK
    jb .fill
    pop es
    ; IRQ 7 handler.
    mov ax, 350Fh
    int 21h
    mov [old_vector], bx
    mov [old_vector + 2], es
    mov ax, 250Fh
    mov dx, irq_handler
    int 21h
    in al, 21h
    and al, 7Fh
    out 21h, al
    ; Channel 1: single transfers from memory to the device.
    mov al, 05h
    out 0Ah, al
    out 0Ch, al
    mov al, 49h
    out 0Bh, al
    xor al, al
    out 02h, al
    out 02h, al
    mov al, 05h
    out 83h, al
    mov ax, BLOCK - 1
    out 03h, al
    mov al, ah
    out 03h, al
    mov al, 01h
    out 0Ah, al
    ; The DAC: divider and amplitude, then playback by DMA.
    mov ax, [divider]
    out 0C6h, al
    mov al, ah
    and al, 0Fh
    mov bl, [amplitude]
    shl bl, 5
    or al, bl
    out 0C7h, al
    mov al, 0Fh
    out 0C4h, al
    mov cx, 36
    call wait_ticks
    push ds
    lds dx, [old_vector]
    mov ax, 250Fh
    int 21h
    pop ds
    mov al, [irqs]
    add [irqs_digit], al
    mov dx, irqs_text
    mov ah, 09h
    int 21h
    mov ax, 4C00h
    int 21h

irq_handler:
    inc byte [cs:irqs]
    push ax
    mov al, 20h
    out 20h, al
    pop ax
    iret

divider: dw 0
amplitude: db 0
irqs: db 0
irqs_text: db "irqs "
irqs_digit: db "0", 13, 10, "$"
old_vector: dd 0

%include "snd_common.inc"
