; Acts as the host of an intelligent MPU-401, by polling: reset, track 0 active, play counters
; cleared, play started, a direct message B0 07 64 as the starting mark; then it answers the
; card's requests for track 0 with the events of the table (timing in clock ticks of 5 ms at the
; reset tempo 100 and timebase 120, then a note-on), and resets the card at the request after
; the last one.
bits 16
org 100h

start:
    mov al, 0FFh
    call command            ; reset: ACK
    mov cx, 2
    call wait_ticks         ; past the 14 ms of the reset
    mov al, 0ECh            ; active tracks
    call command
    mov al, 01h
    mov dx, 330h
    call mpu_out
    mov al, 0B8h            ; clear play counters
    call command
    mov al, 0D0h            ; direct message on track 0
    call command
    mov dx, 330h
    mov al, 0B0h
    call mpu_out
    mov al, 07h
    call mpu_out
    mov al, 64h
    call mpu_out
    mov al, 0Ah             ; start play (and MIDI start)
    call command
    mov si, events
.request:
    call mpu_in
    cmp al, 0F0h
    jne .request
    lodsb
    test al, al
    jz .done
    mov dx, 330h
    call mpu_out            ; timing
    mov cx, 3
.note:
    lodsb
    call mpu_out
    loop .note
    jmp .request
.done:
    mov dx, 331h
    mov al, 0FFh
    call mpu_out
    mov ax, 4C00h
    int 21h

; Writes command AL and reads its ACK.
command:
    mov dx, 331h
    call mpu_out
    call mpu_in
    ret

events:
    db 20, 90h, 3Ch, 7Fh
    db 10, 90h, 3Eh, 7Fh
    db 30, 90h, 40h, 7Fh
    db 40, 80h, 40h, 00h
    db 0

%include "snd_common.inc"
