; Proves that a guest draws with the S3 accelerator through its ports and its memory-mapped
; window, on the 800x600x256 screen that svga_s3 case 0 set up with the test picture:
;  1. two overlapping screen-to-screen copies, one moving right and down (walked from the
;     bottom-right corner), one moving left and up (walked from the top-left);
;  2. Bresenham lines from one centre into all octants, each in its own colour, the second half
;     clipped by the scissors;
;  3. a colour image transfer of 16 x 8 pixels through the pixel-data port, two pixels a word;
;  4. a monochrome transfer of 16 x 4 pixels, one row a word;
;  5. a rectangle fill through the memory-mapped registers at A0000h (CRTC 53h bit 4).
; The host draws the same into its copy of the picture. Returns AX = 0.
bits 16
org 0

%include "rm_common.inc"

%macro OUTW 2
    mov dx, %1
    mov ax, %2
    out dx, ax
%endmacro

; LINE x0, y0, dx, dy, colour: the Bresenham set-up a driver computes.
%macro LINE 5
%assign ax_ %3
%if ax_ < 0
%assign ax_ -ax_
%endif
%assign ay_ %4
%if ay_ < 0
%assign ay_ -ay_
%endif
%if ay_ > ax_
%assign major_ ay_
%assign minor_ ax_
%assign ymaj_ 40h
%else
%assign major_ ax_
%assign minor_ ay_
%assign ymaj_ 0
%endif
%assign cmd_ 2011h | ymaj_
%if %3 >= 0
%assign cmd_ cmd_ | 20h
%endif
%if %4 >= 0
%assign cmd_ cmd_ | 80h
%endif
    dw %1, %2, (2 * minor_) & 3FFFh, (2 * (minor_ - major_)) & 3FFFh, (2 * minor_ - major_) & 3FFFh, major_, cmd_, %5
%endmacro



start:
    RM_ENTER
    ; 8-bit pixels, 800 wide.
    mov dx, 3D4h
    mov ax, 8050h
    out dx, ax

    ; 1. Copies. Right and down by (30, 10): from the far corner backwards.
    OUTW 0BAE8h, 0067h                ; source video memory, function S
    OUTW 0BEE8h, 0A000h               ; mix by the foreground mix
    OUTW 86E8h, 20 + 119
    OUTW 82E8h, 30 + 59
    OUTW 8EE8h, 50 + 119
    OUTW 8AE8h, 40 + 59
    OUTW 96E8h, 119
    OUTW 0BEE8h, 0000h + 59
    OUTW 9AE8h, 0C011h                ; copy, x and y decreasing
    ; Left and up by (10, 5): forwards.
    OUTW 86E8h, 300
    OUTW 82E8h, 200
    OUTW 8EE8h, 290
    OUTW 8AE8h, 195
    OUTW 96E8h, 99
    OUTW 0BEE8h, 0000h + 49
    OUTW 9AE8h, 0C0B1h                ; copy, x and y increasing

    ; 2. Lines, S from the foreground colour; the second table half inside scissors.
    OUTW 0BAE8h, 0027h
    mov si, lines
    call draw_lines
    OUTW 0BEE8h, 1000h + 260          ; top
    OUTW 0BEE8h, 2000h + 380          ; left
    OUTW 0BEE8h, 3000h + 330          ; bottom
    OUTW 0BEE8h, 4000h + 460          ; right
    mov si, clipped_lines
    call draw_lines
    OUTW 0BEE8h, 1000h
    OUTW 0BEE8h, 2000h
    OUTW 0BEE8h, 3FFFh
    OUTW 0BEE8h, 4FFFh

    ; 3. Colour image: 16 x 8 at (600, 400), 16-bit bus.
    OUTW 0BAE8h, 0047h                ; source CPU data, function S
    OUTW 86E8h, 600
    OUTW 82E8h, 400
    OUTW 96E8h, 15
    OUTW 0BEE8h, 0000h + 7
    OUTW 9AE8h, 43B1h                 ; rectangle, CPU data, 16-bit bus
    mov si, image
    mov cx, 64
    mov dx, 0E2E8h
.img:
    lodsw
    out dx, ax
    loop .img

    ; 4. Monochrome: 16 x 4 at (620, 420), set bits foreground, clear bits background.
    OUTW 0A6E8h, 00E0h
    OUTW 0A2E8h, 001Ch
    OUTW 0BAE8h, 0027h
    OUTW 0B6E8h, 0007h
    OUTW 0BEE8h, 0A080h               ; mix by CPU data bits
    OUTW 86E8h, 620
    OUTW 82E8h, 420
    OUTW 96E8h, 15
    OUTW 0BEE8h, 0000h + 3
    OUTW 9AE8h, 43B1h
    mov si, mono
    mov cx, 4
    mov dx, 0E2E8h
.mono:
    lodsw
    out dx, ax
    loop .mono
    OUTW 0BEE8h, 0A000h

    ; 5. A fill of 40 x 20 at (700, 500) through the window at A0000h.
    mov dx, 3D4h
    mov ax, 1053h
    out dx, ax
    mov ax, 0A000h
    mov es, ax
    mov dword [es:8100h], (700 << 16) | 500
    mov dword [es:8148h], (39 << 16) | 19
    mov dword [es:8124h], 0C3h
    mov dword [es:8134h], (0027h << 16) | 0007h
    mov word [es:8118h], 40B1h
    mov dx, 3D4h
    mov ax, 0053h
    out dx, ax

    xor ax, ax
    RM_LEAVE

; Draws the lines of the table at DS:SI: x, y, axial, diagonal, error, length, command, colour
; words each, up to x = FFFFh.
draw_lines:
    lodsw
    cmp ax, 0FFFFh
    je .done
    mov dx, 86E8h
    out dx, ax
    lodsw
    mov dx, 82E8h
    out dx, ax
    lodsw
    mov dx, 8AE8h
    out dx, ax
    lodsw
    mov dx, 8EE8h
    out dx, ax
    lodsw
    mov dx, 92E8h
    out dx, ax
    lodsw
    mov dx, 96E8h
    out dx, ax
    lodsw
    mov bx, ax
    lodsw
    mov dx, 0A6E8h
    out dx, ax
    mov ax, bx
    mov dx, 9AE8h
    out dx, ax
    jmp draw_lines
.done:
    ret

lines:
    LINE 200, 300, 90, 20, 1
    LINE 200, 300, 70, 60, 2
    LINE 200, 300, 30, 90, 3
    LINE 200, 300, -10, 80, 4
    LINE 200, 300, -80, 40, 5
    LINE 200, 300, -90, -5, 6
    LINE 200, 300, -40, -80, 7
    LINE 200, 300, 25, -90, 8
    LINE 200, 300, 60, 30, 9
    LINE 200, 300, 0, 50, 10
    LINE 200, 300, 50, 0, 11
    LINE 200, 300, -33, -33, 12
    dw 0FFFFh

clipped_lines:
    LINE 420, 300, 100, 7, 21
    LINE 420, 300, 60, 90, 22
    LINE 420, 300, -45, 100, 23
    LINE 420, 300, -100, 36, 24
    LINE 420, 300, -70, -70, 25
    LINE 420, 300, -20, -100, 26
    LINE 420, 300, 40, -100, 27
    LINE 420, 300, 100, -50, 28
    dw 0FFFFh

image:
%assign i 0
%rep 128
    db (i * 37 + 11) & 0FFh
%assign i i + 1
%endrep

mono:
    dw 0A5C3h, 0FF00h, 1234h, 8001h
