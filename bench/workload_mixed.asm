; Fixed real-mode workload for the core benchmarks: a loop of ordinary instructions as a compiled
; DOS program runs them (moves, ALU forms on registers and on [BX+SI+disp8] operands of a data
; page apart from the code, a taken and a not-taken conditional jump, a 16-bit MUL, a 32-bit
; IMUL, a near call with PUSH and POP), then a short REP MOVSW and REP STOSB.
; Loaded at 7000:0000 with DS = ES = 3000h and SS:SP = 2000:FFFE; the data lies at 3000:8000.
    bits 16
    org 0
start:
    cld
    mov bx, 0x8000
    xor si, si
    xor bp, bp
round:
    mov ax, [bx + si + 0x10]
    add ax, [bx + si + 0x12]
    mov [bx + si + 0x14], ax
    mov dx, ax
    sub dx, [bx + si + 0x16]
    xor dx, 0x1234
    and dx, 0x7FFF
    inc bp
    mov cx, bp
    add cx, dx
    mov [bx + si + 0x18], cx
    cmp cx, [bx + si + 0x18]
    jne .never                  ; not taken: the value was just stored
    xor cx, [bx + si + 0x10]
    and cx, 0x00FF
    inc cx
    mov ax, [bx + si + 0x1A]
    mul cx                      ; 16-bit: DX:AX
    mov [bx + si + 0x1C], ax
    add [bx + si + 0x1E], dx
    mov eax, ebp
    imul eax, ecx               ; 32-bit
    mov [bx + si + 0x20], ax
    sub ax, [bx + si + 0x12]
    cmp bx, 0x8000
    je .on                      ; taken
    inc word [bx + si + 0x22]
.on:
    call leaf
    add [bx + si + 0x24], ax
    mov dx, [bx + si + 0x24]
    xor dx, bp
    and dx, 0x0FF0
    mov [bx + si + 0x26], dx

    mov si, 0x8100
    mov di, 0x8200
    mov cx, 16
    rep movsw
    mov di, 0x8300
    mov cx, 32
    mov al, 0x5A
    rep stosb
    xor si, si
    jmp round
.never:
    hlt

leaf:
    push bx
    mov bx, ax
    add bx, 7
    xor ax, bx
    pop bx
    ret
