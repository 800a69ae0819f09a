; Reads typed keys through INT 16h the way a program waiting for input does: for each key it
; polls the check function (interrupts on, HLT between polls) until ZF reports a key, stores the
; word the check returned, then reads it with the read function and stores that word. Gives up
; after about two seconds of timer ticks without a key and stores FFFFh. At the end it stores
; INT 16h AH=02h (AL) and AH=12h (AX), two timer ticks after the last key. Loaded at seg:0100h with DS = CS; returns by RETF.
bits 16
org 100h

start:
    jmp near main

    align 16
; Parameters at 0110h: check function, read function, number of keys.
check_fn: db 01h
read_fn:  db 00h
keys:     dw 1
    align 16
; Results at 0120h: shift flags (AH=02h), extended shift flags (AH=12h), then per key the
; check word and the read word.
shift02:  dw 0
shift12:  dw 0
results:  times 64 dw 0

main:
    push ds
    push es
    mov ax, 40h
    mov es, ax
    sti
    mov si, results
    mov cx, [keys]
.next_key:
    mov bx, [es:6Ch]             ; start tick
.poll:
    mov ah, [check_fn]
    int 16h
    jnz .have_key
    mov ax, [es:6Ch]
    sub ax, bx
    cmp ax, 36
    ja .timeout
    hlt
    jmp .poll
.have_key:
    mov [si], ax
    mov ah, [read_fn]
    int 16h
    mov [si + 2], ax
    add si, 4
    loop .next_key
    jmp .flags
.timeout:
    mov word [si], 0FFFFh
    mov word [si + 2], 0FFFFh
.flags:
    ; Let the key releases typed after the last key arrive before the shift flags are read.
    mov bx, [es:6Ch]
.settle:
    hlt
    mov ax, [es:6Ch]
    sub ax, bx
    cmp ax, 2
    jb .settle
    mov ah, 02h
    int 16h
    mov [shift02], ax
    mov ah, 12h
    int 16h
    mov [shift12], ax
    cli
    pop es
    pop ds
    retf
