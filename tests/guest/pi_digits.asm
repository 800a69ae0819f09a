; Digits of pi by a spigot, in 16-bit arithmetic as DOS programs of the time computed them: an
; array of words, each step a word MUL, a 32-bit sum with a carry and a long division of DX:AX
; by the step's divisor (two DIVs, the high word's remainder carried into the low), four digits
; at a time split off with a dword DIV. Each round prints the first 640 digits, 64 to a line,
; each line as soon as it is complete.
; Command tail: the number of rounds (none or 0: until a key), then it prints "PI DONE" with a
; hash of all the digit groups in hex and ends.
bits 16
org 100h

GROUPS equ 160                      ; four digits each
TERMS  equ GROUPS * 14              ; terms of the series the first group needs
LINE   equ 64                       ; digits on a line

start:
    call parse_tail
    mov [rounds], eax

round:
    ; f[0..TERMS-1] = 2000, f[TERMS] = 0
    mov di, f
    mov cx, TERMS
    mov ax, 2000
    rep stosw
    mov word [di], 0
    mov word [carry], 0
    mov word [terms], TERMS
    mov word [column], 0

group:
    mov bx, [terms]                 ; BX = b
    mov cx, bx
    add cx, cx                      ; CX = g
    mov si, bx
    add si, si
    add si, f                       ; SI -> f[b]
    xor di, di                      ; DI:BP = d
    xor bp, bp
.step:
    mov ax, [si]
    mul word [ten_k]                ; f[b] * 10000
    add bp, ax
    adc di, dx
    dec cx
    xor dx, dx                      ; d / g: the high word, then the low with its remainder
    mov ax, di
    div cx
    mov di, ax
    mov ax, bp
    div cx
    mov [si], dx                    ; f[b] = d mod g
    mov bp, ax
    dec cx
    sub si, 2
    dec bx
    jz .split
    mov ax, di                      ; d * b
    mul bx
    mov di, ax
    mov ax, bp
    mul bx
    mov bp, ax
    add di, dx
    jmp .step

.split:
    ; group = carry + d / 10000, carry = d mod 10000
    mov ax, di
    shl eax, 16
    mov ax, bp
    xor edx, edx
    div dword [ten_k32]
    movzx ecx, word [carry]
    mov [carry], dx
    add eax, ecx
    mov ecx, eax
    mov eax, [hash]                 ; hash = hash * 31 + group
    mov edx, 31
    mul edx
    add eax, ecx
    mov [hash], eax
    ; the group's four digits into the line
    mov ax, cx
    mov di, [column]
    add di, line + 3
    mov cx, 4
.digit:
    xor dx, dx
    div word [ten]
    add dl, '0'
    mov [di], dl
    dec di
    loop .digit
    add word [column], 4
    cmp word [column], LINE
    jb .next
    call print_line
    jc finish
.next:
    sub word [terms], 14
    jnz group
    cmp word [column], 0
    je .round_done
    call print_line
    jc finish
.round_done:
    inc dword [done]
    mov eax, [rounds]
    test eax, eax
    jz round
    cmp [done], eax
    jb round

finish:
    mov dx, msg_done
    mov eax, [hash]
    jmp end_with_hex

; The line so far, a line break after it; carry set when it is time to stop (a key while
; running until one).
print_line:
    mov di, [column]
    add di, line
    mov word [di], 0A0Dh
    mov byte [di + 2], '$'
    mov dx, line
    mov ah, 09h
    int 21h
    mov word [column], 0
    cmp dword [rounds], 0
    jne .go_on
    mov ah, 0Bh
    int 21h
    test al, al
    jz .go_on
    mov ah, 08h
    int 21h
    stc
    ret
.go_on:
    clc
    ret

%include "tail_hex.inc"

msg_done    db 13, 10, 'PI DONE $'
ten         dw 10
ten_k       dw 10000
align 4
ten_k32     dd 10000
rounds      dd 0
done        dd 0
hash        dd 0
terms       dw 0
carry       dw 0
column      dw 0
line        times LINE + 3 db 0
align 2
f           times TERMS + 1 dw 0
