; A 256-colour picture for the scaler tests, drawn and then held: every pixel its own mix of x
; and y, the DAC loaded with black, white, the pure channels and a spread of colours. The first
; letter of the command line picks the screen: none for mode 13h (320x200, doubled both ways by
; the adapter), X for 360x240 (mode 13h retimed, still doubled).
bits 16
org 100h

start:
    mov si, 81h
.skip:
    lodsb
    cmp al, ' '
    je .skip
    and al, 0DFh
    mov [screen], al
    mov ax, 0013h
    int 10h
    mov word [width], 320
    cmp byte [screen], 'X'
    jne .palette
    call retime_360x240
    mov word [width], 360

.palette:
    mov dx, 3C8h
    xor al, al
    out dx, al
    inc dx
    mov si, fixed
    mov cx, fixed_end - fixed
.fixed:
    lodsb
    out dx, al
    loop .fixed
    mov bx, (fixed_end - fixed) / 3
.spread:
    mov al, bl                  ; red: 5i, green: 3i + i/16, blue: 63 - i (6 bits each)
    mov ah, 5
    mul ah
    and al, 3Fh
    out dx, al
    mov al, bl
    mov ah, 3
    mul ah
    mov cl, bl
    shr cl, 4
    add al, cl
    and al, 3Fh
    out dx, al
    mov al, 63
    sub al, bl
    and al, 3Fh
    out dx, al
    inc bx
    cmp bx, 256
    jb .spread

    ; pixel (x, y) = x + 3y + (x * y) / 32, all the 64 KiB window holds
    mov ax, 0A000h
    mov es, ax
    xor di, di
    xor bp, bp                  ; y
.row:
    xor si, si                  ; x
.pixel:
    mov ax, si
    mul bp
    shr ax, 5
    add ax, si
    add ax, bp
    add ax, bp
    add ax, bp
    stosb
    test di, di
    jz .hold
    inc si
    cmp si, [width]
    jb .pixel
    inc bp
    jmp .row

.hold:
    hlt
    jmp .hold

; 360 pixels of 28 MHz dots and 480 lines scanned twice: mode 13h with the CRTC of a 360x240 screen.
retime_360x240:
    mov dx, 3C2h
    mov al, 0E7h
    out dx, al
    mov dx, 3D4h
    mov ax, 0011h               ; unprotect CR0-7
    out dx, ax
    mov si, crtc_360x240
.next:
    lodsw
    cmp al, 0FFh
    je .done
    out dx, ax
    jmp .next
.done:
    ret

screen: db 0
width: dw 320
fixed: db 0, 0, 0,  63, 63, 63,  63, 0, 0,  0, 63, 0,  0, 0, 63,  1, 1, 1,  63, 63, 0,  32, 16, 48
fixed_end:
crtc_360x240:
    dw 6B00h, 5901h, 5A02h, 8E03h, 5E04h, 8A05h, 0D06h, 3E07h, 4109h, 0EA10h, 0AC11h, 0DF12h
    dw 2D13h, 0E715h, 0616h, 0FFFFh
