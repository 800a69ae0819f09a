; Proves that a guest shows the S3 hardware cursor: on the 800x600x256 screen of svga_s3 case 0
; it writes a 64 x 64 pattern into the last KiB of the 2 MiB through the frame buffer, whose
; four 16-pixel columns take each AND/XOR combination (background colour, foreground colour,
; screen, inverted screen), points CRTC 4Ch/4Dh at it, places the cursor at (100, 50) with
; CRTC 46h-49h, loads the colour stacks after resetting them with a read of CRTC 45h, and
; switches the cursor on. Returns AX = 0.
bits 16
org 0

%include "rm_common.inc"

start:
    RM_ENTER
    ; The pattern: 64 rows of the same 16 bytes.
    mov edi, 0E0000000h + 7FFh * 1024
    mov cx, 64
.row:
    mov esi, row_pattern
    push cx
    mov ecx, 4
    a32 rep movsd
    pop cx
    loop .row

    mov si, regs
    mov dx, 3D4h
.reg:
    lodsw
    cmp ax, 0FFFFh
    je .done
    cmp al, 45h
    jne .write
    cmp ah, 0FFh              ; 45h with FFh: read it, which resets the colour stacks
    jne .write
    out dx, al
    inc dx
    in al, dx
    dec dx
    jmp .reg
.write:
    out dx, ax
    jmp .reg
.done:
    xor ax, ax
    RM_LEAVE

row_pattern:
    db 00h, 00h, 00h, 00h     ; AND 0, XOR 0: background
    db 00h, 00h, 0FFh, 0FFh   ; AND 0, XOR 1: foreground
    db 0FFh, 0FFh, 00h, 00h   ; AND 1, XOR 0: screen
    db 0FFh, 0FFh, 0FFh, 0FFh ; AND 1, XOR 1: inverted screen

; CRTC index, value pairs.
regs:
    db 4Ch, 07h, 4Dh, 0FFh    ; pattern at 7FFh KiB
    db 4Eh, 00h, 4Fh, 00h
    db 46h, 00h, 47h, 100     ; x
    db 48h, 00h, 49h, 50      ; y
    db 45h, 0FFh              ; read
    db 4Ah, 0F0h, 4Ah, 00h, 4Ah, 00h
    db 4Bh, 0Fh, 4Bh, 00h, 4Bh, 00h
    db 45h, 01h
    dw 0FFFFh
