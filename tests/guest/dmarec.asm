; Records 64 bytes by DMA from a sound card into guest memory, four times: the Sound Blaster
; (DSP 24h on channel 1), then the GUS (register 41h bit 1, channel 3, from sample memory 0
; filled with C0h, C1h ...), each into RAM at 5000:0000 and onto the BIOS ROM at F000:FF00.
; Before each run the program writes 11h over the 64 bytes, which RAM keeps and ROM refuses.
; A fifth run records from the Sound Blaster into A000:0000, where the text mode leaves no
; memory; the GUS plays those 64 bytes by DMA into sample memory 0 before and after it.
; DMA.OUT holds one record per run: the 64 bytes before, the 64 after, the DMA status, the
; channel's current address and count as read back, and the device interrupts taken; the fifth
; run's record stands between the 64 bytes each playback left in sample memory.
bits 16
org 100h

RAM_SEG equ 5000h
ROM_SEG equ 0F000h
ROM_OFF equ 0FF00h
NOMEM_SEG equ 0A000h
BYTES equ 64
RECORD equ 2 * BYTES + 6

start:
    call dsp_reset
    mov cx, 1
    call wait_ticks
    call dsp_in
    mov bl, 7
    call gus_reset
    xor si, si
.fill_card:
    mov ax, si
    add al, 0C0h
    mov bx, si
    xor cl, cl
    call gus_poke
    inc si
    cmp si, BYTES
    jb .fill_card

    ; IRQ 7 (Sound Blaster) and IRQ 5 (GUS) count into [irqs].
    cli
    xor ax, ax
    mov es, ax
    mov eax, [es:0Fh * 4]
    mov [old_irq7], eax
    mov eax, [es:0Dh * 4]
    mov [old_irq5], eax
    mov word [es:0Fh * 4], sb_irq
    mov [es:0Fh * 4 + 2], cs
    mov word [es:0Dh * 4], gus_irq
    mov [es:0Dh * 4 + 2], cs
    in al, 21h
    and al, 5Fh
    out 21h, al
    sti
    push cs
    pop es

    mov di, results
    mov ax, RAM_SEG
    xor bx, bx
    call run_sb
    mov ax, ROM_SEG
    mov bx, ROM_OFF
    call run_sb
    mov ax, RAM_SEG
    xor bx, bx
    call run_gus
    mov ax, ROM_SEG
    mov bx, ROM_OFF
    call run_gus
    mov word [target_seg], NOMEM_SEG
    mov word [target_off], 0
    call play_back
    mov ax, NOMEM_SEG
    xor bx, bx
    call run_sb
    call play_back

    cli
    in al, 21h
    or al, 0A0h
    out 21h, al
    xor ax, ax
    mov es, ax
    mov eax, [old_irq7]
    mov [es:0Fh * 4], eax
    mov eax, [old_irq5]
    mov [es:0Dh * 4], eax
    push cs
    pop es
    sti
    mov si, results
    mov cx, 5 * RECORD + 2 * BYTES
    mov dx, name
    call write_file
    mov ax, 4C00h
    int 21h

; One Sound Blaster recording to AX:BX; the record at DI, DI moved past it.
run_sb:
    call before
    mov al, 24h
    call dsp_out
    mov al, BYTES - 1
    call dsp_out
    xor al, al
    call dsp_out
    push ds
    mov ds, [target_seg]
    mov si, [cs:target_off]
    mov cx, BYTES - 1
    mov al, 45h                 ; single, write to memory, channel 1
    call dma1_setup             ; unmasks: the card writes
    pop ds
    mov dl, 02h
    jmp after

; One GUS transfer from sample memory 0 to AX:BX; the record at DI, DI moved past it.
run_gus:
    call before
    push ds
    mov ds, [target_seg]
    mov bx, [cs:target_off]
    mov cx, BYTES - 1
    mov al, 47h                 ; single, write to memory, channel 3
    call dma3_setup
    pop ds
    mov al, 42h
    xor bx, bx
    call gus_w16
    mov al, 03h
    out 0Ah, al                 ; unmask channel 3
    mov al, 41h
    mov bl, 23h                 ; enabled, card to memory, interrupt at the end
    call gus_w8
    mov dl, 06h
    jmp after

; The GUS takes the 64 bytes at the last target into sample memory 0 by DMA on channel 3; the
; bytes sample memory then holds go to DI, DI moved past them.
play_back:
    mov word [irqs], 0
    push ds
    mov ds, [target_seg]
    mov bx, [cs:target_off]
    mov cx, BYTES - 1
    mov dl, 21h                 ; enabled, memory to card, interrupt at the end
    call gus_dma3_in
    pop ds
    mov al, 03h
    out 0Ah, al
    call wait_irq
    in al, 08h                  ; takes the terminal count off the status
    xor si, si
.peek:
    mov bx, si
    xor cl, cl
    call gus_peek
    stosb
    inc si
    cmp si, BYTES
    jb .peek
    ret

; Keeps the target AX:BX, writes 11h over it and copies what it then holds to the record.
before:
    mov [target_seg], ax
    mov [target_off], bx
    mov word [irqs], 0
    push es
    mov es, ax
    push di
    mov di, bx
    mov al, 11h
    mov cx, BYTES
    rep stosb
    pop di
    pop es
    jmp copy_target

; Waits for the device's interrupt, then adds the status, the address and count of the channel
; whose address port is DL, the bytes the target holds and the interrupt count to the record.
after:
    call wait_irq
    add di, BYTES
    call copy_target
    add di, BYTES
    in al, 08h
    stosb
    out 0Ch, al
    push dx
    xor dh, dh
    in al, dx
    mov ah, al
    in al, dx
    xchg al, ah
    stosw
    inc dx
    in al, dx
    mov ah, al
    in al, dx
    xchg al, ah
    stosw
    pop dx
    mov al, [irqs]
    stosb
    ret

; Waits up to two timer ticks for the device's interrupt.
wait_irq:
    mov cx, 2
.wait:
    cmp word [irqs], 0
    jne .came
    call wait_ticks_one
    loop .wait
.came:
    ret

wait_ticks_one:
    push cx
    mov cx, 1
    call wait_ticks
    pop cx
    ret

; Copies the 64 target bytes to DI (DI kept).
copy_target:
    push ds
    push si
    push di
    mov si, [target_off]
    mov ds, [target_seg]
    mov cx, BYTES
    rep movsb
    pop di
    pop si
    pop ds
    ret

sb_irq:
    push ax
    push dx
    mov dx, SB_BASE + 0Eh
    in al, dx
    inc word [cs:irqs]
    mov al, 20h
    out 20h, al
    pop dx
    pop ax
    iret

gus_irq:
    push ax
    push dx
    mov dx, GUS_BASE + 103h
    mov al, 41h
    out dx, al
    mov dx, GUS_BASE + 105h
    in al, dx                   ; acknowledges the DMA interrupt
    inc word [cs:irqs]
    mov al, 20h
    out 20h, al
    pop dx
    pop ax
    iret

name: db "DMA.OUT", 0
target_seg: dw 0
target_off: dw 0
irqs: dw 0
old_irq7: dd 0

%include "snd_common.inc"
%include "sb_common.inc"
%include "gus_common.inc"

results: times 5 * RECORD + 2 * BYTES db 0
