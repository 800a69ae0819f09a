; Keys on a carrier-only tone on channel 0 through the index port given and leaves it sounding.
; Command tail (decimal): PORT FNUM BLOCK C0 NEW WAIT [HOLD [GOLD]]. The modulator stays silent (attack 0 on a
; fresh chip); the carrier has multiplier 1, total level 0, attack 15 and sustain on. NEW sets
; 105h first (through PORT + 2); WAIT is BIOS ticks before anything is written; a HOLD of BIOS
; ticks keys the note off after them; a GOLD volume is set on the left through the control chip
; at 38Ah/38Bh, the right at full (1Fh), before the ports go back to the chip.
bits 16
org 100h

start:
    call parse_number
    mov [port], ax
    call parse_next
    mov [fnum], ax
    call parse_next
    mov [block], al
    call parse_next
    mov [c0], al
    call parse_next
    mov [new], al
    call parse_next
    push ax
    call parse_next
    mov [hold], ax
    call parse_next
    mov [gold], al
    pop cx
    jcxz .play
    call wait_ticks
.play:
    cmp byte [gold], 0
    je .chip
    mov dx, 38Ah
    mov al, 0FFh
    out dx, al
    mov ax, 0FF09h
    mov ah, [gold]
    call opl_write
    mov ax, 1F0Ah
    call opl_write
    mov al, 0FEh
    out dx, al
.chip:
    mov dx, [port]
    cmp byte [new], 0
    je .registers
    add dx, 2
    mov ax, 0105h
    call opl_write
    sub dx, 2
.registers:
    mov ax, 2123h
    call opl_write
    mov ax, 0043h
    call opl_write
    mov ax, 0F063h
    call opl_write
    mov ax, 0083h
    call opl_write
    mov al, 0C0h
    mov ah, [c0]
    call opl_write
    mov al, 0A0h
    mov ah, [fnum]
    call opl_write
    mov ah, [block]
    shl ah, 2
    or ah, [fnum + 1]
    or ah, 20h
    mov al, 0B0h
    call opl_write
    mov cx, [hold]
    jcxz .done
    push dx
    call wait_ticks
    pop dx
    mov ah, [block]
    shl ah, 2
    or ah, [fnum + 1]
    mov al, 0B0h
    call opl_write
.done:
    mov ax, 4C00h
    int 21h

port: dw 0
fnum: dw 0
block: db 0
c0: db 0
new: db 0
hold: dw 0
gold: db 0

%include "snd_common.inc"
%include "opl_common.inc"
