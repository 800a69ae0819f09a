; GUS detection: the reset register's two-step leave from reset, sample memory poked and peeked
; through 347h, a block read back into guest memory by DMA, and a block sent to the last 16 bytes
; of the sample memory, whose transfer stops at the memory's end (the channel's count shows what
; moved). Prints the values in hex.
bits 16
org 100h

start:
    mov al, 4Ch
    mov bl, 0
    call gus_w8
    mov bl, 7                   ; the first write with bit 0 leaves reset, bits 1 and 2 ignored
    call gus_w8
    mov al, 4Ch
    call gus_r16
    call print_hex
    mov al, 4Ch
    mov bl, 7
    call gus_w8
    mov al, 4Ch
    call gus_r16
    call print_hex

    ; Poke three addresses, then peek them.
    mov si, pokes
    mov di, 3
.poke:
    mov cl, [si]
    mov bx, [si + 1]
    mov al, [si + 3]
    call gus_poke
    add si, 4
    dec di
    jnz .poke
    mov si, pokes
    mov di, 3
.peek:
    mov cl, [si]
    mov bx, [si + 1]
    call gus_peek
    xor ah, ah
    call print_hex
    add si, 4
    dec di
    jnz .peek

    ; Sample memory 100h-103h back into buf by DMA.
    mov si, 0
.fill:
    lea bx, [si + 100h]
    xor cl, cl
    lea ax, [si + 1]
    call gus_poke
    inc si
    cmp si, 4
    jb .fill
    mov al, 47h                 ; single, write to memory, channel 3
    mov bx, buf
    mov cx, 3
    call dma3_setup
    mov al, 42h
    mov bx, 10h
    call gus_w16
    mov al, 41h
    mov bl, 03h
    call gus_w8
    mov al, 03h
    out 0Ah, al
    mov ax, [buf]
    call print_hex
    mov ax, [buf + 2]
    call print_hex
    mov al, 41h
    call gus_r16
    call print_hex

    ; 100 bytes to FFFF0h: only 16 fit.
    mov al, 4Bh
    mov bx, buf
    mov cx, 99
    call dma3_setup
    mov al, 42h
    mov bx, 0FFFFh
    call gus_w16
    mov al, 41h
    mov bl, 01h
    call gus_w8
    mov al, 03h
    out 0Ah, al
    out 0Ch, al
    in al, 07h
    mov ah, al
    in al, 07h
    xchg al, ah
    call print_hex

    mov ax, 4C00h
    int 21h

%include "gus_common.inc"

pokes:
    db 1
    dw 2345h
    db 5Ah
    db 0Fh
    dw 0FFFFh
    db 0A5h
    db 0
    dw 0
    db 11h
buf: times 100 db 0
