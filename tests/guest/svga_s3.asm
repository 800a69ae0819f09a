; Proves that a guest can drive the S3 Trio64 into its SVGA modes through the ports alone: it
; unlocks the extended registers, programs the CRTC timing with the S3 overflow and line-width
; bits, the colour depth in CRTC 67h, a synthesized dot clock where the mode needs one, and the
; frame buffer window, then streams the test picture through the 64 KiB bank window (CRTC 6Ah,
; or CRTC 35h and 51h behind the register lock) or through the linear frame buffer.
; Entry: AX = case (0 800x600x8 banks by 6Ah, 1 1024x768x8 linear, 2 640x480x15 banks by 6Ah,
; 3 640x480x16 linear, 4 640x480x32 banks by 35h/51h, 19 banks). Returns AX = 0.
bits 16
org 0

%include "rm_common.inc"

start:
    mov bx, ax          ; the case, before RM_ENTER takes AX
    RM_ENTER
    shl bx, 1
    mov si, [case_tables + bx]
    mov ax, [case_blocks + bx]
    mov [frame_blocks], ax
    mov ax, [case_banks + bx]
    mov [set_bank], ax
    push bx
    call write_table
    call load_palette
    call build_ramp
    pop bx
    cmp word [case_linear + bx], 0
    je .banked
    call fill_linear
    jmp .done
.banked:
    call fill_banked
.done:
    xor ax, ax
    RM_LEAVE

%include "svga_common.inc"

; Streams the picture through the linear frame buffer at [lfb_base], 32-bit addressing.
fill_linear:
    xor ax, ax
    mov es, ax
    mov edi, [lfb_base]
    xor bx, bx
.block:
    cmp bx, [frame_blocks]
    jae .done
    push bx
    call block_k
    movzx esi, al
    add esi, ramp
    mov ecx, 64
    a32 rep movsd
    pop bx
    inc bx
    jmp .block
.done:
    ret

; Bank through CRTC 6Ah: all seven bits at once.
bank_6a:
    mov dx, 3D4h
    mov al, 6Ah
    out dx, al
    inc dx
    mov al, bl
    out dx, al
    ret

; Bank through CRTC 35h (bits 0-3, needs CRTC 38h = 48h) and 51h (bits 4-5 in bits 2-3, the
; rest of 51h kept).
bank_35_51:
    mov dx, 3D4h
    mov al, 35h
    out dx, al
    inc dx
    mov al, bl
    and al, 0Fh
    out dx, al
    dec dx
    mov al, 51h
    out dx, al
    inc dx
    in al, dx
    and al, 0F3h
    mov ah, bl
    shr ah, 2
    and ah, 0Ch
    or al, ah
    out dx, al
    ret

align 4
lfb_base: dd 0E0000000h
frame_blocks: dw 0
set_bank: dw 0

case_tables: dw mode_800x600x8, mode_1024x768x8, mode_640x480x15, mode_640x480x16, mode_640x480x32
case_blocks: dw 800*600/256, 1024*768/256, 640*480*2/256, 640*480*2/256, 640*480*4/256
case_banks:  dw bank_6a, bank_6a, bank_6a, bank_6a, bank_35_51
case_linear: dw 0, 1, 0, 1, 0

; The S3 side: unlocked registers, enhanced memory mapping, one pixel per character-clock
; eighth, bank 0, the frame buffer at E0000000h, and the extensions that would change the
; picture switched off.
%macro COMMON_REGS 0
    STANDARD_REGS
    TE REG_CRTC, 38h, 48h
    TE REG_CRTC, 39h, 0A5h
    TE REG_CRTC, 31h, 08h
    TE REG_CRTC, 3Ah, 10h
    TE REG_CRTC, 58h, 13h
    TE REG_CRTC, 59h, 0E0h
    TE REG_CRTC, 5Ah, 00h
    TE REG_CRTC, 6Ah, 00h
    TE REG_CRTC, 69h, 00h
    TE REG_CRTC, 43h, 00h
    TE REG_CRTC, 45h, 00h        ; no hardware cursor
    TE REG_CRTC, 53h, 00h        ; no accelerator registers in the window
    TE REG_SEQ, 08h, 06h
    TE REG_SEQ, 15h, 00h
%endmacro

mode_800x600x8:
    COMMON_REGS
    TE REG_MISC, 0, 0E3h
    HTIMING 100, 132
    VTIMING 600, 628
    PITCH 100
    TE REG_CRTC, 67h, 00h
    TE REG_CRTC, 50h, 80h
    TE REG_END, 0, 0

mode_1024x768x8:
    COMMON_REGS
    TE REG_MISC, 0, 0E3h
    HTIMING 128, 168
    VTIMING 768, 806
    PITCH 128
    TE REG_CRTC, 67h, 10h
    TE REG_CRTC, 50h, 00h
    TE REG_END, 0, 0

; 16-bit pixels take two character-clock eighths each: 160 clocks for 640 pixels, and a
; synthesized 50 MHz clock in slot 3 keeps the frame rate near 60 Hz.
%macro CLOCK_50MHZ 0
    TE REG_SEQ, 08h, 06h
    TE REG_SEQ, 12h, 22h         ; r 1, n 2
    TE REG_SEQ, 13h, 26          ; m 26: 1000 x ((26 x 14318 + 28636) / 8) Hz
    TE REG_SEQ, 15h, 00h
    TE REG_MISC, 0, 0EFh         ; clock select 3
%endmacro

mode_640x480x15:
    COMMON_REGS
    CLOCK_50MHZ
    HTIMING 160, 200
    VTIMING 480, 525
    PITCH 160
    TE REG_CRTC, 67h, 30h
    TE REG_CRTC, 50h, 50h
    TE REG_END, 0, 0

mode_640x480x16:
    COMMON_REGS
    CLOCK_50MHZ
    HTIMING 160, 200
    VTIMING 480, 525
    PITCH 160
    TE REG_CRTC, 67h, 50h
    TE REG_CRTC, 50h, 50h
    TE REG_END, 0, 0

mode_640x480x32:
    COMMON_REGS
    TE REG_MISC, 0, 0E3h
    HTIMING 80, 100
    VTIMING 480, 525
    PITCH 320
    TE REG_CRTC, 67h, 0D0h
    TE REG_CRTC, 50h, 70h
    TE REG_END, 0, 0

align 4
ramp: times 512 db 0
