; Throws random bytes at the Sound Blaster for ever: DSP commands and parameters, mixer indexes
; and values, reads of every port, the reset line and DMA channel 1 masked and unmasked, after
; transfers at a DSP rate of 0 and at the fastest time constant. The tail's number seeds it.
bits 16
org 100h

BUF_SEG equ 4000h

start:
    call parse_number
    mov [seed], ax
    ; The buffer holds random bytes too, none of them a pointer the card could use.
    push es
    mov ax, BUF_SEG
    mov es, ax
    xor di, di
    mov cx, 8192
.fill:
    call next
    or al, 80h
    stosb
    loop .fill
    pop es
    ; Channel 1 over 8 KB at 40000h, auto-initialised: whatever the card writes stays there.
    call dma1_buffer
    mov si, prefix
.prefix:
    lodsb
    cmp al, 0EEh
    je .random
    cmp al, 0EDh
    je .mixer
    cmp al, 0ECh
    je .tick
    call dsp_out
    jmp .prefix
.tick:
    mov cx, 1
    call wait_ticks
    jmp .prefix
.mixer:
    lodsb
    mov ah, al
    lodsb
    call mixer_set
    jmp .prefix
.random:
    call next
    cmp al, 180
    jb .dsp
    cmp al, 215
    jb .mix
    cmp al, 245
    jb .read
    cmp al, 250
    jb .reset
    ; mask or unmask channel 1
    and al, 4
    or al, 1
    out 0Ah, al
    jmp .random
.dsp:
    call next
    call dsp_out
    jmp .random
.mix:
    call next
    mov ah, al
    call next
    ; keep channel 1 as the 8-bit channel most of the time
    cmp ah, 81h
    jne .set
    or al, 2
.set:
    call mixer_set
    jmp .random
.read:
    call next
    and ax, 0Fh
    mov dx, SB_BASE
    add dx, ax
    in al, dx
    jmp .random
.reset:
    call next
    mov dx, SB_BASE + 6
    and al, 1
    out dx, al
    jmp .random

; AL = the next pseudo-random byte.
next:
    push dx
    mov ax, [seed]
    mov dx, 25173
    mul dx
    add ax, 13849
    mov [seed], ax
    mov al, ah
    xor ah, ah
    pop dx
    ret

seed: dw 0
; Rate 0 with transfers, 80h and a rate 0 generic transfer; then time constant FFh in stereo
; (a minimum chunk beyond the transfer buffer), then FEh mono.
prefix:
    db 0D1h, 41h, 0, 0, 48h, 0FFh, 0FFh, 1Ch, 80h, 0FFh, 0FFh, 0B0h, 0, 0FFh, 0FFh
    db 0D3h, 0EDh, 0Eh, 02h, 40h, 0FFh, 48h, 0FFh, 1Fh, 1Ch, 0ECh, 14h, 0FFh, 1Fh
    db 0EDh, 0Eh, 00h, 40h, 0FEh, 14h, 0FFh, 1Fh, 0D1h, 0ECh
    db 0EEh

%include "snd_common.inc"
%include "sb_common.inc"
