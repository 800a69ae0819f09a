; Calls the BIOS and DOS in a loop, as a real-mode program busy with its screen does: each round
; adds up a table of its own (a little work between the calls), prints a letter through INT 10h
; teletype and asks DOS for the time (INT 21h 2Ch), a line break after every 64 letters.
; Command tail: the number of rounds (none or 0: until a key), then it prints "LOOP DONE" with
; the table's running sum in hex and ends.
bits 16
org 100h

%include "rounds.inc"

start:
    call parse_tail
    mov [rounds], eax
    mov di, table
    mov cx, 256
    mov ax, 1
.fill:
    stosw
    imul ax, ax, 25173
    add ax, 13849
    loop .fill

round:
    ; The work: the table summed with a rotation, and each entry stepped on.
    mov si, table
    mov cx, 64
    mov edx, [sum]
.add:
    lodsw
    rol edx, 5
    movzx eax, ax
    add edx, eax
    add word [si - 2], 3
    loop .add
    mov [sum], edx
    mov al, [letter]
    mov ah, 0Eh
    xor bx, bx
    int 10h
    inc byte [letter]
    cmp byte [letter], 'Z'
    jbe .same_letter
    mov byte [letter], 'A'
.same_letter:
    inc byte [column]
    cmp byte [column], 64
    jb .same_line
    mov byte [column], 0
    mov ax, 0E0Dh
    int 10h
    mov ax, 0E0Ah
    int 10h
.same_line:
    mov ah, 2Ch
    int 21h
    END_OF_ROUND round

finish:
    mov dx, msg_done
    mov eax, [sum]
    jmp end_with_hex

%include "tail_hex.inc"

msg_done    db 13, 10, 'LOOP DONE $'
letter      db 'A'
column      db 0
align 4
rounds      dd 0
done        dd 0
sum         dd 0
table       times 256 dw 0
