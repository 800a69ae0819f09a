; Unpacks an LZ77-style stream again and again, as an archiver's decoder does: each round draws a
; stream of tokens (literal runs and back-references of 3 to 40 bytes at distances that often
; overlap the bytes being written), unpacks it into a window of a few thousand bytes with short
; REP MOVSB copies, the literals going through a byte table, and runs a CRC-32 table loop over
; the output. Command tail: the number of rounds (none or 0: until a key), then it prints
; "LZCOPY DONE" with the running CRC in hex and ends.
bits 16
org 100h

%include "rounds.inc"
%include "xorshift.inc"

OUT_BYTES equ 3000

start:
    call parse_tail
    mov [rounds], eax
    cld
    ; The CRC-32 table (reflected, polynomial EDB88320h).
    mov di, crc_table
    xor cx, cx
.crc_entry:
    movzx eax, cx
    mov dx, 8
.crc_bit:
    shr eax, 1
    jnc .crc_next
    xor eax, 0EDB88320h
.crc_next:
    dec dx
    jnz .crc_bit
    stosd
    inc cx
    cmp cx, 256
    jb .crc_entry
    ; The literal pool and the byte table the literals go through.
    mov di, pool
    mov cx, 256
    mov ax, 1234h
.pool:
    call next_random
    stosb
    loop .pool
    mov di, byte_table
    xor ax, ax
.table:
    mov bl, al
    rol bl, 3
    xor bl, 5Ah
    mov [di], bl
    inc di
    inc al
    jnz .table

round:
    mov ax, [seed]
    mov di, window
    ; The first bytes are literals, so that every reference has something behind it.
    mov cx, 16
    mov si, pool
    call literals
.token:
    call next_random
    test al, 3
    jnz .reference
    ; A run of 1 to 16 literals from the pool.
    mov cl, ah
    and cx, 15
    inc cx
    movzx si, al
    add si, pool
    call literals
    jmp .next
.reference:
    ; Its length from a table (3 to 40), its distance 1 to 1024 or, half the time, 1 to 32 (a
    ; run that repeats a few bytes: the copy overlaps itself), no further back than the start.
    movzx bx, ah
    and bl, 63
    movzx cx, byte [length_table + bx]
    mov bx, ax
    shr bx, 6
    test al, 4
    jz .far
    and bx, 31
.far:
    inc bx
    mov dx, di
    sub dx, window
    cmp bx, dx
    jbe .in_window
    mov bx, dx
.in_window:
    mov si, di
    sub si, bx
    rep movsb
.next:
    cmp di, window + OUT_BYTES
    jb .token
    mov [seed], ax
    ; CRC-32 of what came out.
    mov si, window
    mov cx, di
    sub cx, si
    mov edx, [crc]
    not edx
.crc:
    lodsb
    xor al, dl
    movzx bx, al
    shl bx, 2
    shr edx, 8
    xor edx, [crc_table + bx]
    loop .crc
    not edx
    mov [crc], edx
    END_OF_ROUND round

finish:
    mov dx, msg_done
    mov eax, [crc]
    jmp end_with_hex

; CX literals from DS:SI to ES:DI through the byte table. Keeps AX.
literals:
    push ax
    xor bx, bx
.one:
    mov bl, [si]
    inc si
    mov al, [byte_table + bx]
    stosb
    loop .one
    pop ax
    ret

; AX stepped on by a 16-bit xorshift (never 0).
next_random:
    XORSHIFT16
    ret

%include "tail_hex.inc"

msg_done    db 13, 10, 'LZCOPY DONE $'
; Mostly short references, as in text: 3 to 40 bytes.
length_table db 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 10, 10, 11, 11
             db 12, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32
             db 33, 34, 35, 36, 37, 38, 39, 40, 40, 4, 5, 6, 3, 3, 4, 5
align 4
rounds      dd 0
done        dd 0
crc         dd 0
seed        dw 0ACE1h
align 4
crc_table   times 256 dd 0
pool        times 512 db 0
byte_table  times 256 db 0
window      times OUT_BYTES + 64 db 0
