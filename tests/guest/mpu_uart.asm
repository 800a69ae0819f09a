; Sends MIDI through the MPU-401 in UART mode: command 3Fh, its ACK read, then the records of the
; table below as data bytes, 200 ms apart (timed on timer counter 0). Waits a second first, so
; that a capture key pressed meanwhile catches everything.
bits 16
org 100h

GAP_UNITS equ 4             ; 4 x 59659 clocks = 200 ms
GAP_CLOCKS equ 59659

start:
    mov cx, 18
    call wait_ticks
    mov dx, 331h
    mov al, 3Fh
    call mpu_out
    call mpu_in             ; the ACK
    call pit_start
    mov si, records
.record:
    lodsb
    test al, al
    jz .done
    mov cl, al
    xor ch, ch
    mov dx, 330h
.byte:
    lodsb
    call mpu_out
    loop .byte
    push si
    mov bp, GAP_UNITS
.gap:
    mov dx, GAP_CLOCKS
    call wait_clocks
    dec bp
    jnz .gap
    pop si
    jmp .record
.done:
    mov ax, 4C00h
    int 21h

records:
    db 5, 90h, 3Ch, 64h, 3Eh, 64h                             ; running status
    db 4, 90h, 0F8h, 3Ch, 7Fh                                 ; a real-time byte inside a message
    db 11, 0F0h, 41h, 10h, 16h, 12h, 40h, 00h, 7Fh, 00h, 41h, 0F7h  ; SysEx
    db 2, 3Ch, 40h                                            ; data bytes without a status byte
    db 0

%include "snd_common.inc"
