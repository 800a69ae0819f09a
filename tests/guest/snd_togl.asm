; Drives the speaker by hand: bit 1 of port 61h high for 600 timer clocks and low for 1800, timed
; by reading timer counter 0 (reprogrammed as a rate generator over the full 65536 clocks, so the
; BIOS clock keeps its pace). Edges are placed at their due time, not when they are noticed, so
; the period keeps its length. Runs for about two seconds.
bits 16
org 100h

HIGH_CLOCKS equ 600
LOW_CLOCKS equ 1800

start:
    cli
    mov al, 34h             ; counter 0, low then high byte, mode 2
    out 43h, al
    xor al, al
    out 40h, al
    out 40h, al
    sti
    call read_counter
    mov [last], ax
    mov bp, 1000            ; 1000 periods of 2 ms
.period:
    in al, 61h
    and al, 0FCh
    or al, 2
    out 61h, al
    mov dx, HIGH_CLOCKS
    call wait_clocks
    in al, 61h
    and al, 0FCh
    out 61h, al
    mov dx, LOW_CLOCKS
    call wait_clocks
    dec bp
    jnz .period
    mov ax, 4C00h
    int 21h

; Waits until DX clocks have passed since [last], then moves [last] on by DX.
wait_clocks:
.poll:
    call read_counter
    mov bx, [last]
    sub bx, ax              ; the counter counts down
    cmp bx, dx
    jb .poll
    sub [last], dx
    ret

read_counter:
    cli
    xor al, al              ; latch counter 0
    out 43h, al
    in al, 40h
    mov ah, al
    in al, 40h
    xchg al, ah
    sti
    ret

last: dw 0
