; Finds the Sound Blaster as a game does and writes what it saw to SB.OUT: the BLASTER value,
; the reset handshake, the DSP's answers, the E2h bytes written by DMA, mixer registers, the
; recording fakes and, on an SB16, its signal-processor registers.
bits 16
org 100h

start:
    mov di, result
    call copy_blaster
    ; Reset pulse: the DSP is busy until the handshake ends, then answers AAh.
    call dsp_reset
    mov dx, SB_BASE + 0Eh
    in al, dx
    stosb
    mov cx, 1
    call wait_ticks
    mov dx, SB_BASE + 0Eh
    in al, dx
    stosb
    call dsp_in
    stosb
    ; Version.
    mov al, 0E1h
    call dsp_out
    call dsp_in
    stosb
    mov bl, al
    call dsp_in
    stosb
    ; Notice: 45 bytes, then the queue is empty.
    mov al, 0E3h
    call dsp_out
    mov cx, 45
.notice:
    call dsp_in
    stosb
    loop .notice
    mov dx, SB_BASE + 0Eh
    in al, dx
    stosb
    ; Inversion and the test register.
    mov al, 0E0h
    call dsp_out
    mov al, 55h
    call dsp_out
    call dsp_in
    stosb
    mov al, 0E4h
    call dsp_out
    mov al, 5Ah
    call dsp_out
    mov al, 0E8h
    call dsp_out
    call dsp_in
    stosb
    ; 04h: a parameter and no answer on a version 4 DSP, an answer on the others.
    mov al, 04h
    call dsp_out
    cmp bl, 4
    jne .answer
    mov al, 0F1h
    call dsp_out
    mov dx, SB_BASE + 0Eh
    in al, dx
    jmp .store04
.answer:
    call dsp_in
.store04:
    stosb
    call e2_once
    ; Mixer registers.
    mov ax, 2200h
    call mixer_set
    stosb
    mov ax, 22FFh
    call mixer_set
    stosb
    mov ax, 0E22h
    call mixer_set
    stosb
    mov ax, 0E00h
    call mixer_set
    mov ah, 80h
    call mixer_get
    stosb
    mov ah, 81h
    call mixer_get
    stosb
    mov ah, 82h
    call mixer_get
    stosb
    ; Three more E2h, the recording fakes, then the SB16's signal-processor registers.
    call e2_once
    call e2_once
    call e2_once
    mov al, 20h
    call dsp_out
    call dsp_in
    stosb
    mov al, 0F8h
    call dsp_out
    call dsp_in
    stosb
    cmp bl, 4
    jne .written
    mov si, asp_table
.asp:
    lodsb
    test al, al
    jz .written
    mov cl, al
.asp_byte:
    lodsb
    call dsp_out
    dec cl
    jnz .asp_byte
    call dsp_in
    stosb
    jmp .asp
.written:

    mov cx, di
    sub cx, result
    mov si, result
    mov dx, name
    call write_file
    mov ax, 4C00h
    int 21h

; E2h with no bits set: its byte arrives by DMA on channel 1 and is stored at DI.
e2_once:
    push di
    mov byte [e2byte], 0
    mov si, e2byte
    xor cx, cx
    mov al, 45h
    call dma1_setup
    mov al, 0E2h
    call dsp_out
    xor al, al
    call dsp_out
    pop di
    mov al, [e2byte]
    stosb
    ret

; Copies the BLASTER value from the environment to DI, ending in a zero byte.
copy_blaster:
    push ds
    mov ds, [2Ch]
    xor si, si
.var:
    cmp byte [si], 0
    je .none
    push si
    push di
    mov di, blaster
    mov cx, 8
.cmp:
    mov al, [si]
    cmp al, [cs:di]
    jne .next
    inc si
    inc di
    loop .cmp
    pop di
    add sp, 2
.copy:
    lodsb
    mov [es:di], al
    inc di
    test al, al
    jnz .copy
    pop ds
    ret
.next:
    pop di
    pop si
.skip:
    lodsb
    test al, al
    jnz .skip
    jmp .var
.none:
    mov byte [es:di], 0
    inc di
    pop ds
    ret

; Each: the byte count, then the bytes; one answer is read after each.
asp_table:
    db 2, 08h, 03h
    db 2, 0Fh, 09h
    db 2, 0Fh, 05h
    db 5, 0Eh, 20h, 5Ah, 0Fh, 20h
    db 2, 0F9h, 0Eh
    db 2, 0F9h, 37h
    db 2, 0Fh, 83h
    db 2, 0Fh, 83h
    db 0
blaster: db "BLASTER="
name: db "SB.OUT", 0
e2byte: db 0

%include "snd_common.inc"
%include "sb_common.inc"

result:
