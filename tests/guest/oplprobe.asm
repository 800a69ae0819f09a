; Detects the FM chip through its timers as DOS programs do, at the index port given (decimal):
; both timers masked, then the flags cleared and the status read; timer 1 at FFh started, a
; wait of 168 us and the status again; then 80h clears the flags with the timer running on, and
; after another wait it has overflowed again. The four status bytes go to OPL.OUT.
; Timer 1 at FFh runs out every 80 us, so the read right after 80h waits for an overflow first:
; read at a random point of the period, it would now and then see the next one.
bits 16
org 100h

start:
    call parse_number
    mov [port], ax
    call pit_start
    mov dx, [port]
    mov di, result
    mov ax, 6004h
    call opl_write
    mov ax, 8004h
    call opl_write
    call status
    mov ax, 0FF02h
    call opl_write
    mov ax, 2104h
    call opl_write
    call pause
    call status
    cli
    call overflow
    mov ax, 8004h
    call opl_write
    call status
    sti
    call pause
    call status
    mov dx, name
    mov si, result
    mov cx, 4
    call write_file
    mov ax, 4C00h
    int 21h

; Stores the status at DX in [DI] and moves on.
status:
    in al, dx
    mov [di], al
    inc di
    ret

; Clears the flags and waits, for a bounded time, until timer 1 has run out again.
overflow:
    mov ax, 8004h
    call opl_write
    mov cx, 0FFFFh
.wait:
    in al, dx
    test al, 40h
    loopz .wait
    ret

; 200 timer clocks: more than two of timer 1's 80 us steps.
pause:
    push dx
    mov dx, 200
    call wait_clocks
    pop dx
    ret

port: dw 0
name: db "OPL.OUT", 0
result: times 4 db 0

%include "snd_common.inc"
%include "sb_common.inc"
%include "opl_common.inc"
