; 640x480 in 16 colours, planar, programmed by port without a BIOS. Each operation works on its
; own scan line (80 bytes a line at A000h):
;   lines 0-9  write mode 0, set/reset = line + 1 for every plane, any data: solid colours
;   line 10    write mode 2, bit mask 80h, data = byte AND 0Fh after a latch load: the first
;              pixel of each byte takes that colour, the others keep the latch (0)
;   line 11    colour 5 by set/reset, then write mode 0 XOR with data F0h after a latch load
;   line 12    map mask 05h, write mode 0, data AAh: planes 0 and 2 only
;   line 13    write mode 3, set/reset 0Ch, data F0h after a latch load of zeros
;   line 14    write mode 1: the latches of line 1 copied
;   line 15    rotate 3, replace, data 0Fh (so E1h in every plane)
;   line 16    colour 1 everywhere, then set/reset colour 7 under bit mask 3Ch
; Reads (stored at 5000:0000): read map 1 and 2 of line 12; colour compare 5 (don't care 0Fh)
; on line 12; don't care 0 on line 12; compare 0Ch on line 13; a word read (latch of the
; second byte) then write mode 1 at line 17 byte 0.
; With AL = 1 on entry it then pans: start address 80 x 100 + 2, pixel panning 3, line
; compare 200, attribute mode control bit 5 (the split part is not panned). With AL = 2 it
; returns at once instead of waiting for frames (its timing may not suit the adapter).
    bits 16
    org 0
%include "vga_common.inc"

%macro GFX 2
    mov dx, 0x3CE
    mov al, %1
    out dx, al
    inc dx
    mov al, %2
    out dx, al
%endmacro
%macro SEQ 2
    mov dx, 0x3C4
    mov al, %1
    out dx, al
    inc dx
    mov al, %2
    out dx, al
%endmacro
%define LINE(n) ((n) * 80)

start:
    push ds
    push es
    mov [cs:pan], al
    mov ax, cs
    mov ds, ax
    cld
    OUTB 0x3C2, 0xE3
    VGA_TABLE 0x3C4, seq_regs
    OUTB 0x3D4, 0x11
    OUTB 0x3D5, 0x0C
    VGA_TABLE 0x3D4, crtc_regs
    VGA_TABLE 0x3CE, gfx_regs
    ATTR_TABLE attr_regs
    DAC_RAMP
    mov ax, 0xA000
    mov es, ax

    ; lines 0-9
    GFX 1, 0x0F
    xor bx, bx
.solid:
    mov ah, bl
    inc ah
    GFX 0, ah
    mov ax, bx
    mov cx, 80
    mul cx
    mov di, ax
    mov al, 0x55
    rep stosb
    inc bx
    cmp bx, 10
    jne .solid
    GFX 1, 0x00

    ; line 10
    GFX 5, 0x02
    GFX 8, 0x80
    mov di, LINE(10)
    xor bx, bx
.mode2:
    mov al, [es:di]
    mov al, bl
    and al, 0x0F
    stosb
    inc bx
    cmp bx, 80
    jne .mode2
    GFX 8, 0xFF
    GFX 5, 0x00

    ; line 11
    GFX 1, 0x0F
    GFX 0, 0x05
    mov di, LINE(11)
    mov cx, 80
    rep stosb
    GFX 1, 0x00
    GFX 3, 0x18
    mov di, LINE(11)
    mov cx, 80
.xor:
    mov al, [es:di]
    mov al, 0xF0
    stosb
    loop .xor
    GFX 3, 0x00

    ; line 12
    SEQ 2, 0x05
    mov di, LINE(12)
    mov al, 0xAA
    mov cx, 80
    rep stosb
    SEQ 2, 0x0F

    ; line 13
    GFX 5, 0x03
    GFX 0, 0x0C
    mov di, LINE(13)
    mov cx, 80
.mode3:
    mov al, [es:di]
    mov al, 0xF0
    stosb
    loop .mode3
    GFX 5, 0x00

    ; line 14
    GFX 5, 0x01
    mov si, LINE(1)
    mov di, LINE(14)
    mov cx, 80
.copy:
    mov al, [es:si]
    inc si
    stosb
    loop .copy
    GFX 5, 0x00

    ; line 15
    GFX 3, 0x03
    mov di, LINE(15)
    mov al, 0x0F
    mov cx, 80
    rep stosb
    GFX 3, 0x00

    ; line 16
    GFX 1, 0x0F
    GFX 0, 0x01
    mov di, LINE(16)
    mov cx, 80
    rep stosb
    GFX 0, 0x07
    GFX 8, 0x3C
    mov di, LINE(16)
    mov cx, 80
.masked:
    mov al, [es:di]
    stosb
    loop .masked
    GFX 8, 0xFF
    GFX 1, 0x00

    ; reads
    push ds
    mov ax, 0x5000
    mov ds, ax
    GFX 4, 0x01
    mov al, [es:LINE(12)]
    mov [0], al
    GFX 4, 0x02
    mov al, [es:LINE(12)]
    mov [1], al
    GFX 5, 0x08
    GFX 7, 0x0F
    GFX 2, 0x05
    mov al, [es:LINE(12)]
    mov [2], al
    GFX 7, 0x00
    mov al, [es:LINE(12)]
    mov [3], al
    GFX 7, 0x0F
    GFX 2, 0x0C
    mov al, [es:LINE(13)]
    mov [4], al
    GFX 5, 0x00
    ; a word read of line 2 byte 79 and line 3 byte 0 leaves the latch of line 3 (colour 4)
    mov ax, [es:LINE(3) - 1]
    GFX 5, 0x01
    mov byte [es:LINE(17)], 0
    GFX 5, 0x00
    pop ds

    cmp byte [pan], 1
    jne .wait
    OUTB 0x3D4, 0x0C
    OUTB 0x3D5, (80 * 100 + 2) >> 8
    OUTB 0x3D4, 0x0D
    OUTB 0x3D5, (80 * 100 + 2) & 0xFF
    OUTB 0x3D4, 0x18            ; line compare 200: bits 8 and 9 (07h bit 4, 09h bit 6) clear
    OUTB 0x3D5, 200
    OUTB 0x3D4, 0x07
    OUTB 0x3D5, 0x2E
    OUTB 0x3D4, 0x09
    OUTB 0x3D5, 0x00
    mov dx, 0x3DA
    in al, dx
    OUTB 0x3C0, 0x33
    OUTB 0x3C0, 0x03
    OUTB 0x3C0, 0x30
    OUTB 0x3C0, 0x21
.wait:
    test byte [pan], 2
    jnz .done
    WAIT_FRAMES 8
.done:
    pop es
    pop ds
    retf

pan: db 0
seq_regs:  db 0x00, 0x03, 0x01, 0x01, 0x02, 0x0F, 0x03, 0x00, 0x04, 0x06, 0xFF
crtc_regs: db 0x00, 0x5F, 0x01, 0x4F, 0x02, 0x50, 0x03, 0x82, 0x04, 0x54, 0x05, 0x80, 0x06, 0x0B
           db 0x07, 0x3E, 0x08, 0x00, 0x09, 0x40, 0x0A, 0x20, 0x0C, 0x00, 0x0D, 0x00, 0x10, 0xEA
           db 0x12, 0xDF, 0x13, 0x28, 0x14, 0x00, 0x15, 0xE7, 0x16, 0x04, 0x17, 0xE3
           db 0x18, 0xFF, 0x11, 0x8C, 0xFF
gfx_regs:  db 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00
           db 0x06, 0x05, 0x07, 0x0F, 0x08, 0xFF, 0xFF
attr_regs: db 0x00, 0x00, 0x01, 0x01, 0x02, 0x02, 0x03, 0x03, 0x04, 0x04, 0x05, 0x05
           db 0x06, 0x06, 0x07, 0x07, 0x08, 0x08, 0x09, 0x09, 0x0A, 0x0A, 0x0B, 0x0B
           db 0x0C, 0x0C, 0x0D, 0x0D, 0x0E, 0x0E, 0x0F, 0x0F
           db 0x10, 0x01, 0x11, 0x00, 0x12, 0x0F, 0x13, 0x00, 0x14, 0x00, 0xFF
