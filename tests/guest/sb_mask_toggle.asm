; A Sound Blaster 16 on an 8-bit auto-init input of 14 bytes at 5000 Hz (C6h) while its DMA
; channel is masked and unmasked 30000 times: every unmask may schedule the block's end, which
; must replace the one already pending. Then waits for three timer ticks and prints DONE: the
; timer's own events must still be there.
        org     100h
        call    dsp_reset
        mov     cx, 1000
.ready: mov     dx, SB_BASE + 0Eh
        in      al, dx
        test    al, 80h
        jnz     .read
        loop    .ready
.read:  call    dsp_in
        ; DMA channel 1: write to memory, auto-init, 14 bytes at buffer.
        mov     al, 05h
        out     0Ah, al
        out     0Ch, al
        mov     al, 55h
        out     0Bh, al
        mov     ax, cs
        mov     dx, ax
        shl     ax, 4
        shr     dx, 12
        add     ax, buffer
        adc     dx, 0
        out     02h, al
        mov     al, ah
        out     02h, al
        mov     al, dl
        out     83h, al
        mov     al, 13
        out     03h, al
        xor     al, al
        out     03h, al
        mov     al, 01h
        out     0Ah, al
        mov     al, 41h                 ; 5000 Hz
        call    dsp_out
        mov     al, 13h
        call    dsp_out
        mov     al, 88h
        call    dsp_out
        mov     al, 0C6h
        call    dsp_out
        xor     al, al
        call    dsp_out
        mov     al, 13
        call    dsp_out
        xor     al, al
        call    dsp_out
        mov     cx, 30000
.toggle:
        mov     al, 05h
        out     0Ah, al
        mov     al, 01h
        out     0Ah, al
        loop    .toggle
        call    dsp_reset
        mov     al, 05h
        out     0Ah, al
        sti
        mov     cx, 3
.tick:  hlt
        loop    .tick
        mov     ah, 9
        mov     dx, done
        int     21h
        mov     ax, 4C00h
        int     21h

%include "sb_common.inc"

done    db      'DONE$'
buffer  times 16 db 0
