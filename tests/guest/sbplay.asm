; Plays through the Sound Blaster as the command tail says, and writes the interrupts it took
; to SB.OUT: their count, then the timer counter 0 value at each (16 at most).
; Tail: N, then tokens: Kn programs DMA channel n (1 or 5) over the 8 KB buffer at 40000h,
; auto-initialised; Mrrvv writes vv to mixer register rr; T waits two timer ticks; two hex
; digits go to the DSP; U masks and unmasks channel 1 twenty times; P waits 20 ms; R pulses the reset line; Q writes the
; buffer's first 1000 bytes to the DAC, 60 timer clocks apart; after "/" the tokens wait until N - 1 interrupts have come.
; The buffer holds bytes of the sequence x = x * 25173 + 13849 from x = 1234, each x >> 8.
bits 16
org 100h

BUF_SEG equ 4000h
BUF_BYTES equ 8192

start:
    ; The reset handshake.
    call dsp_reset
    mov cx, 1
    call wait_ticks
    call dsp_in
    call fill
    call pit_start
    ; IRQ 7 to our handler.
    xor ax, ax
    mov es, ax
    cli
    mov ax, [es:0Fh * 4]
    mov [old_vector], ax
    mov ax, [es:0Fh * 4 + 2]
    mov [old_vector + 2], ax
    mov word [es:0Fh * 4], irq_handler
    mov [es:0Fh * 4 + 2], cs
    in al, 21h
    and al, 7Fh
    out 21h, al
    sti
    push cs
    pop es

    call parse_number
    mov [wanted], ax
    dec si
    call run_tokens         ; up to "/" or the end
    jc .all_sent
    mov ax, [wanted]
    dec ax
    call wait_count
    call run_tokens
.all_sent:
    mov ax, [wanted]
    call wait_count
    ; Room for interrupts that should not come.
    mov cx, 4
    call wait_ticks

    call dsp_reset
    cli
    xor ax, ax
    mov es, ax
    mov ax, [old_vector]
    mov [es:0Fh * 4], ax
    mov ax, [old_vector + 2]
    mov [es:0Fh * 4 + 2], ax
    in al, 21h
    or al, 80h
    out 21h, al
    sti
    push cs
    pop es
    mov si, count
    mov cx, 2 + 2 * 16
    mov dx, name
    call write_file
    mov ax, 4C00h
    int 21h

; Waits until AX interrupts have come, at most 5 s.
wait_count:
    mov bx, ax
    push ds
    push word 0040h
    pop ds
    mov dx, [006Ch]
    pop ds
.poll:
    cmp [count], bx
    jae .done
    push ds
    push word 0040h
    pop ds
    mov ax, [006Ch]
    pop ds
    sub ax, dx
    cmp ax, 91
    jb .poll
.done:
    ret

; Runs the tokens from SI; CF set at the end of the tail, clear at "/".
run_tokens:
.next:
    lodsb
    cmp al, 13
    je .end
    cmp al, ' '
    je .next
    cmp al, '/'
    je .slash
    cmp al, 'K'
    je .channel
    cmp al, 'M'
    je .mixer
    cmp al, 'T'
    je .wait
    cmp al, 'U'
    je .toggle
    cmp al, 'P'
    je .pause
    cmp al, 'Q'
    je .direct
    cmp al, 'R'
    je .reset
    dec si
    call hex_byte
    call dsp_out
    jmp .next
.wait:
    mov cx, 2
    call wait_ticks
    jmp .next
.toggle:
    mov cx, 20
.mask:
    mov al, 5
    out 0Ah, al
    mov al, 1
    out 0Ah, al
    loop .mask
    jmp .next
.reset:
    call dsp_reset
    jmp .next
.direct:
    push si
    push ds
    call read_counter
    mov [pit_last], ax
    xor si, si
.sample:
    mov al, 10h
    call dsp_out
    push ds
    mov ax, BUF_SEG
    mov ds, ax
    mov al, [si]
    pop ds
    call dsp_out
    mov dx, 60
    call wait_clocks
    inc si
    cmp si, 1000
    jb .sample
    pop ds
    pop si
    jmp .next
.pause:
    call read_counter
    mov [pit_last], ax
    mov dx, 23864
    call wait_clocks
    jmp .next
.mixer:
    call hex_byte
    push ax
    call hex_byte
    pop bx
    mov ah, bl
    call mixer_set
    jmp .next
.channel:
    lodsb
    cmp al, '5'
    je .ch5
    push si
    call dma1_buffer
    pop si
    jmp .next
.ch5:
    mov al, 5
    out 0D4h, al
    out 0D8h, al
    mov al, 59h
    out 0D6h, al
    xor al, al
    out 0C4h, al
    out 0C4h, al
    mov al, BUF_SEG >> 12
    out 8Bh, al
    mov ax, BUF_BYTES / 2 - 1
    out 0C6h, al
    mov al, ah
    out 0C6h, al
    mov al, 1
    out 0D4h, al
    jmp .next
.slash:
    clc
    ret
.end:
    stc
    ret

; AL = the two hex digits at SI.
hex_byte:
    call hex_digit
    shl al, 4
    mov ah, al
    call hex_digit
    or al, ah
    ret
hex_digit:
    lodsb
    sub al, '0'
    cmp al, 9
    jbe .done
    sub al, 'A' - '0' - 10
.done:
    ret

fill:
    push es
    mov ax, BUF_SEG
    mov es, ax
    xor di, di
    mov bx, 1234
    mov cx, BUF_BYTES
.byte:
    mov ax, bx
    mov dx, 25173
    mul dx
    add ax, 13849
    mov bx, ax
    mov al, ah
    stosb
    loop .byte
    pop es
    ret

irq_handler:
    push ax
    push bx
    push dx
    mov dx, SB_BASE + 0Eh
    in al, dx
    inc dx
    in al, dx
    xor al, al
    out 43h, al
    in al, 40h
    mov ah, al
    in al, 40h
    xchg al, ah
    mov bx, [cs:count]
    cmp bx, 16
    jae .full
    shl bx, 1
    mov [cs:stamps + bx], ax
    inc word [cs:count]
.full:
    mov al, 20h
    out 20h, al
    pop dx
    pop bx
    pop ax
    iret

name: db "SB.OUT", 0
old_vector: dd 0
wanted: dw 0
count: dw 0
stamps: times 16 dw 0

%include "snd_common.inc"
%include "sb_common.inc"
