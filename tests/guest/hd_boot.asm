; The master boot record of a small hard-disk image: reports that it was booted, the BIOS drive
; number it was booted from (80h for the first hard disk) and the text at the start of its
; partition, read by cylinder, head and sector (0, 1, 1: sector 63 with 63 sectors a track),
; then waits. Its partition table names one partition ending at head 15, sector 63, the geometry
; the image is to be mounted with.
bits 16
org 0x7C00

start:
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov [drive], dl
    mov si, message
    call print
    mov al, [drive]
    shr al, 4
    call digit
    mov al, [drive]
    and al, 0x0F
    call digit
    mov ax, 0x0201
    mov cx, 0x0001
    mov dh, 1
    mov dl, [drive]
    mov bx, 0x8000
    int 0x13
    mov si, readError
    jc .report
    mov si, 0x8000
.report:
    call print
idle:
    sti
    hlt
    jmp idle

print:
    lodsb
    test al, al
    jz .done
    mov ah, 0x0E
    xor bx, bx
    int 0x10
    jmp print
.done:
    ret

digit:
    add al, '0'
    cmp al, '9'
    jbe .out
    add al, 7
.out:
    mov ah, 0x0E
    xor bx, bx
    int 0x10
    ret

message db "BOOTED FROM HARD DISK ", 0
readError db " READ ERROR", 0
drive db 0

times 0x1BE - ($ - $$) db 0
; boot flag, start head/sector/cylinder, type, end head/sector/cylinder, start sector, sectors
db 0x80, 1, 1, 0, 0x06, 15, 63, 1
dd 63, 2 * 16 * 63 - 63
times 510 - ($ - $$) db 0
dw 0xAA55
