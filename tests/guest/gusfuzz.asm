; Random writes to every GUS port, random register numbers and data through 343h-345h, and DMA
; blocks of random address and length on channels 3 and 5, for about three seconds; then prints
; 0001. The card must stay within its memory whatever it is told. Only the card's own ports are
; written, so the program itself stays intact.
bits 16
org 100h

start:
    mov bl, 7
    call gus_reset
    mov word [rounds], 60
.round:
    mov cx, 400
.write:
    push cx
    call random
    mov bx, ax
    call random
    test bl, 1
    jz .register
    ; A port of the card: B+0..B+Fh or B+100h..B+10Fh.
    mov dx, bx
    shr dx, 1
    and dx, 10Fh
    add dx, GUS_BASE
    out dx, al
    jmp .next
.register:
    mov dx, GUS_BASE + 103h
    xchg al, bh
    out dx, al
    xchg al, bh
    mov dx, GUS_BASE + 104h
    out dx, ax
    test bl, 2
    jz .next
    mov dx, GUS_BASE + 305h - 200h
    out dx, al
.next:
    pop cx
    loop .write
    ; A block on channel 3 and one on channel 5, both unmasked at once.
    mov al, 4Bh
    call random
    mov cx, ax
    and cx, 0FFFh
    mov al, 4Bh
    mov bx, 0
    call dma3_setup
    mov al, 05h
    out 0D4h, al
    out 0D8h, al
    mov al, 49h
    out 0D6h, al
    call random
    out 0C6h, al
    mov al, ah
    and al, 0Fh
    out 0C6h, al
    xor al, al
    out 0C4h, al
    out 0C4h, al
    out 8Bh, al
    call random
    mov bx, ax
    mov al, 42h
    call gus_w16
    call random
    mov bl, al
    or bl, 1
    and bl, 0FDh                ; to the card only: the guest's own memory stays
    mov al, 41h
    call gus_w8
    mov al, 03h
    out 0Ah, al
    mov al, 01h
    out 0D4h, al
    mov cx, 1
    call wait_ticks
    dec word [rounds]
    jnz .round
    mov ax, 1
    call print_hex
    mov ax, 4C00h
    int 21h

; AX = the next value of a 16-bit Galois LFSR.
random:
    mov ax, [seed]
    shr ax, 1
    jnc .keep
    xor ax, 0B400h
.keep:
    mov [seed], ax
    ret

%include "gus_common.inc"
%include "snd_common.inc"

seed: dw 0ACE1h
rounds: dw 0
