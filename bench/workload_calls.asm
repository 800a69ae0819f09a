; Fixed real-mode workload for the core benchmarks: the shape of compiled C with its variables in
; memory: near calls into small routines that work on memory operands (ALU forms with register
; and immediate sources, INC, CMP and a conditional jump on the result), a block copy by
; REP MOVSW and a fill by REP STOSB, as memcpy and memset do.
; Loaded at 6000:0000 with DS = ES = 3000h and SS:SP = 2000:FFFE; the data lies at 3000:8000.
    bits 16
    org 0
start:
    cld
    xor bp, bp
round:
    mov bx, 0x8000
    call update                 ; the fields of one record
    mov bx, 0x8040
    call update                 ; and of the next
    call tally
    mov si, 0x8100              ; memcpy(0x8200, 0x8100, 48)
    mov di, 0x8200
    mov cx, 24
    call copy
    mov di, 0x8300              ; memset(0x8300, 0xA5, 40)
    mov cx, 40
    mov al, 0xA5
    call fill
    inc bp
    jmp round

; Read-modify-write and compares on the record at BX.
update:
    mov ax, [bx]
    add [bx + 2], ax
    sub [bx + 4], ax
    xor [bx + 6], ax
    and word [bx + 8], 0x7FFF
    or word [bx + 10], 0x0101
    add word [bx + 12], 3
    inc word [bx + 14]
    mov dx, [bx + 2]
    cmp dx, [bx + 4]
    jbe .low
    add [bx + 16], dx
    ret
.low:
    sub [bx + 16], dx
    ret

; Totals of both records into the first.
tally:
    mov ax, [0x8002]
    add ax, [0x8042]
    mov [0x8020], ax
    mov ax, [0x8004]
    sub ax, [0x8044]
    mov [0x8022], ax
    cmp word [0x8020], 0
    jne .done
    inc word [0x8024]
.done:
    ret

copy:
    rep movsw
    ret

fill:
    rep stosb
    ret
