; GUS timers: "gus_timer COUNT1 COUNT2 RESTART" runs both timers with their IRQ for one second
; timed by the PIT and prints how many interrupts each gave. With RESTART 1 timer 1 is stopped and
; started again every 25 ms, each start beginning a new period.
bits 16
org 100h

start:
    mov si, 81h
    call next_number
    mov [count1], al
    call next_number
    mov [count2], al
    call next_number
    mov [restart], al

    mov bl, 0
    call gus_reset
    mov dx, on_irq
    call irq5_hook
    mov al, 46h
    mov bl, [count1]
    call gus_w8
    mov al, 47h
    mov bl, [count2]
    call gus_w8
    mov al, 45h
    mov bl, 0Ch
    call gus_w8
    call pit_start
    mov dx, GUS_BASE + 9
    mov al, 03h
    out dx, al
    mov cx, 40
.second:
    push cx
    mov dx, 29829               ; 40 of them make 1193160 clocks
    call wait_clocks
    cmp byte [restart], 0
    je .next
    mov dx, GUS_BASE + 9
    mov al, 02h
    out dx, al
    mov al, 03h
    out dx, al
.next:
    pop cx
    loop .second
    mov dx, GUS_BASE + 9
    xor al, al
    out dx, al
    call irq5_unhook
    mov ax, [ticks1]
    call print_hex
    mov ax, [ticks2]
    call print_hex
    mov ax, 4C00h
    int 21h

on_irq:
    push ax
    push bx
    push dx
    mov dx, GUS_BASE + 6
    in al, dx
    test al, 04h
    jz .no1
    inc word [cs:ticks1]
.no1:
    test al, 08h
    jz .no2
    inc word [cs:ticks2]
.no2:
    ; Clearing the IRQ enables clears the status bits; setting them again rearms.
    mov al, 45h
    mov bl, 0
    call gus_w8
    mov bl, 0Ch
    call gus_w8
    mov al, 20h
    out 20h, al
    pop dx
    pop bx
    pop ax
    iret

%include "gus_common.inc"
%include "snd_common.inc"

count1: db 0
count2: db 0
restart: db 0
ticks1: dw 0
ticks2: dw 0
