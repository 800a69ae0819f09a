; One GUS voice looping 100 samples: "gus_play MODE VOICES STEP PAN DAC".
; MODE 0 pokes a sine period through 347h, 1 sends it unsigned by DMA on channel 3 with the sign
; flipped by the card, 2 sends it as unsigned 16-bit samples on channel 5 (flipped), 3 pokes a
; constant level and ramps the volume up (STEP is then the ramp rate byte), 4 plays the sine once
; on voice 3 with its wave IRQ, whose handler reads register 8Fh. DAC is the second write to the
; reset register (7: DAC and IRQs on, 5: IRQs only, 0: none).
; Prints the first four bytes of sample memory; mode 4 then the IRQ count, the 8Fh value and the
; voice's control register. MODE 5 is mode 3 with a looping ramp that starts above its end, from
; full volume, so that each reflection lands beyond the volume table.
bits 16
org 100h

start:
    mov si, 81h
    call next_number
    mov [mode], al
    call next_number
    mov [voices], al
    call next_number
    mov [step], ax
    call next_number
    mov [pan], al
    call next_number
    mov [dac], al

    mov bl, [dac]
    call gus_reset
    mov al, 0Eh
    mov bl, [voices]
    dec bl
    call gus_w8

    mov al, [mode]
    cmp al, 1
    je .dma8
    cmp al, 2
    je .dma16
    ; Poke: the sine, or the constant level in mode 3.
    xor si, si
.poke:
    mov al, [sine + si]
    cmp byte [mode], 3
    jb .poke_one
    cmp byte [mode], 4
    je .poke_one
    mov al, 127
.poke_one:
    mov bx, si
    xor cl, cl
    call gus_poke
    inc si
    cmp si, 100
    jb .poke
    jmp .uploaded

.dma8:
    xor si, si
.unsign8:
    mov al, [sine + si]
    xor al, 80h
    mov [buf + si], al
    inc si
    cmp si, 100
    jb .unsign8
    mov bx, buf
    mov cx, 99
    mov dl, 81h                 ; sign flipped
    call gus_dma3_in
    mov al, 03h
    out 0Ah, al
    jmp .uploaded

.dma16:
    xor si, si
.unsign16:
    mov ah, [sine + si]
    xor al, al
    xor ah, 80h
    mov di, si
    shl di, 1
    mov [buf + di], ax
    inc si
    cmp si, 100
    jb .unsign16
    mov al, 05h                 ; mask channel 5
    out 0D4h, al
    out 0D8h, al
    mov al, 49h                 ; single, read from memory, channel 5
    out 0D6h, al
    mov bx, buf
    call phys_of
    shr dx, 1                   ; word address: bit 16 into bit 15
    rcr ax, 1
    out 0C4h, al
    mov al, ah
    out 0C4h, al
    shl dl, 1
    mov al, dl
    out 8Bh, al
    mov al, 99
    out 0C6h, al
    xor al, al
    out 0C6h, al
    mov al, 42h
    xor bx, bx
    call gus_w16
    mov al, 41h
    mov bl, 0C5h
    call gus_w8
    mov al, 01h
    out 0D4h, al

.uploaded:
    xor si, si
.readback:
    mov bx, si
    xor cl, cl
    call gus_peek
    xor ah, ah
    call print_hex
    inc si
    cmp si, 4
    jb .readback

    cmp byte [mode], 4
    jne .voice
    mov byte [voice], 3
    mov byte [wavectl], 20h
    mov dx, on_irq
    call irq5_hook
.voice:
    cmp byte [mode], 2
    jne .select
    mov byte [wavectl], 0Ch
.select:
    mov dx, GUS_BASE + 102h
    mov al, [voice]
    out dx, al
    mov al, 0Dh
    mov bl, 3
    call gus_w8
    cmp byte [mode], 5
    jne .ramp_set
    mov byte [ramp_start], 0FFh
    mov byte [ramp_end], 10h
    mov byte [ramp_ctl], 08h
    mov word [ramp_volume], 0FFF0h
    mov byte [mode], 3
.ramp_set:
    mov al, 09h
    mov bx, 0FFF0h
    cmp byte [mode], 3
    jne .volume
    mov bx, [ramp_volume]
.volume:
    call gus_w16
    mov al, 0Ch
    mov bl, [pan]
    call gus_w8
    call gus_loop100
    mov al, 01h
    mov bx, 512 << 1
    cmp byte [mode], 3
    je .rate
    mov bx, [step]
    shl bx, 1
.rate:
    call gus_w16
    mov al, 00h
    mov bl, [wavectl]
    call gus_w8
    cmp byte [mode], 3
    jne .wait
    mov al, 07h
    mov bl, [ramp_start]
    call gus_w8
    mov al, 08h
    mov bl, [ramp_end]
    call gus_w8
    mov al, 06h
    mov bl, [step]
    call gus_w8
    mov al, 0Dh
    mov bl, [ramp_ctl]
    call gus_w8

.wait:
    mov cx, 36
    call wait_ticks
    cmp byte [mode], 4
    jne .done
    call irq5_unhook
    mov al, [irq_count]
    xor ah, ah
    call print_hex
    mov ax, [irq_source]
    call print_hex
    mov al, 80h
    call gus_r16
    call print_hex
.done:
    mov ax, 4C00h
    int 21h

on_irq:
    push ax
    push dx
    mov dx, GUS_BASE + 103h
    mov al, 8Fh
    out dx, al
    mov dx, GUS_BASE + 105h
    in al, dx
    xor ah, ah
    mov [cs:irq_source], ax
    inc byte [cs:irq_count]
    mov al, 20h
    out 20h, al
    pop dx
    pop ax
    iret

%include "gus_common.inc"
%include "snd_common.inc"

mode: db 0
voices: db 14
step: dw 512
pan: db 7
dac: db 7
voice: db 0
wavectl: db 08h
ramp_start: db 40h
ramp_end: db 0F0h
ramp_ctl: db 0
ramp_volume: dw 4000h           ; index 1024
irq_count: db 0
irq_source: dw 0
sine:
    db 0,8,16,24,32,39,47,54,61,68,75,81,87,93,98,103,107,111,115,118,121,123,125,126,127
    db 127,127,126,125,123,121,118,115,111,107,103,98,93,87,81,75,68,61,54,47,39,32,24,16,8
    db 0,-8,-16,-24,-32,-39,-47,-54,-61,-68,-75,-81,-87,-93,-98,-103,-107,-111,-115,-118,-121,-123,-125,-126,-127
    db -127,-127,-126,-125,-123,-121,-118,-115,-111,-107,-103,-98,-93,-87,-81,-75,-68,-61,-54,-47,-39,-32,-24,-16,-8
align 2                         ; word DMA needs an even address
buf: times 200 db 0
