; Text through the video BIOS alone: sets mode 03h, prints a line by teletype, writes a run of
; characters with an attribute (AH=09h) and a string of character/attribute pairs (AH=13h), then
; moves the cursor away. The host compares the picture with the ROM font's glyphs.
bits 16
org 0

%include "rm_common.inc"

start:
    RM_ENTER
    mov ax, 0003h
    int 10h
    mov si, line
.next:
    lodsb
    test al, al
    jz .printed
    mov ah, 0Eh
    mov bx, 0007h
    int 10h
    jmp .next
.printed:
    mov ah, 02h             ; row 2, column 10
    xor bh, bh
    mov dx, 020Ah
    int 10h
    mov ax, 09DBh           ; five full blocks, yellow on blue
    mov bx, 001Eh
    mov cx, 5
    int 10h
    push cs
    pop es
    mov ax, 1302h           ; pairs, cursor kept
    xor bh, bh
    mov cx, 3
    mov dx, 0400h
    mov bp, pairs
    int 10h
    mov ah, 02h             ; the cursor off the checked cells
    xor bh, bh
    mov dx, 1800h
    int 10h
    RM_LEAVE

line: db "Karvel 0123 {|}", 0
pairs: db 'g', 4Fh, 0B3h, 2Ah, 0E1h, 71h
