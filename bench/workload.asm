; Fixed real-mode workload for the core benchmarks: an endless round of an ALU loop, word moves
; through memory, REP MOVSW and REP STOSW, near calls and returns, and conditional jumps.
; Loaded at 1000:0000 with DS = ES = 3000h and SS:SP = 2000:FFFE.
    bits 16
    org 0
start:
    cld
round:
    mov cx, 100
alu:
    add ax, bx
    xor dx, ax
    adc si, 3
    shl di, 1
    sub bx, cx
    inc bp
    and dx, 0x7777
    or ax, si
    loop alu

    xor si, si
    mov cx, 64
moves:
    mov ax, [si]
    mov [si + 0x1000], ax
    add si, 2
    loop moves

    xor si, si
    mov di, 0x2000
    mov cx, 256
    rep movsw
    mov di, 0x4000
    mov cx, 256
    mov ax, 0x5555
    rep stosw

    mov cx, 32
calls:
    call leaf
    loop calls

    mov cx, 100
branches:
    test cx, 1
    jz .even
    inc ax
    jmp .next
.even:
    dec ax
.next:
    cmp ax, bx
    jae .skip
    nop
.skip:
    loop branches
    jmp round

leaf:
    push bx
    mov bx, ax
    add bx, 7
    pop bx
    ret
