; Proves that a guest drives the Tseng ET4000 and ET3000 256-colour SVGA modes: it programs the
; standard registers by port, lets the video BIOS finish the mode (INT 10h with AX = the BIOS
; mode number: the chip's own step, which fits the dot clock and resets the extended registers),
; and streams the test picture through the 64 KiB window, switching banks through the segment
; select port 3CDh in each chip's layout.
; Entry: AX = case (0 ET4000 800x600, 1 ET4000 1024x768, 2 ET3000 800x600). Returns AX = 0.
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
    pop bx
    push bx
    mov ax, [case_bios_modes + bx]
    sti
    int 10h
    cli
    call load_palette
    call build_ramp
    call fill_banked
    pop bx
    xor ax, ax
    RM_LEAVE

%include "svga_common.inc"

; ET4000: write bank in bits 0-3, read bank in bits 4-7.
bank_et4000:
    mov al, bl
    shl al, 4
    or al, bl
    mov dx, 3CDh
    out dx, al
    ret

; ET3000: 64 KiB banks (bit 6), read bank in bits 3-5, write bank in bits 0-2.
bank_et3000:
    mov al, bl
    shl al, 3
    or al, bl
    or al, 40h
    mov dx, 3CDh
    out dx, al
    ret

frame_blocks: dw 0
set_bank: dw 0

case_tables: dw mode_800x600x8, mode_1024x768x8, mode_800x600x8
case_blocks: dw 800*600/256, 1024*768/256, 800*600/256
case_banks:  dw bank_et4000, bank_et4000, bank_et3000
case_bios_modes: dw 30h, 38h, 30h

mode_800x600x8:
    STANDARD_REGS
    TE REG_MISC, 0, 0E3h
    HTIMING 100, 132
    VTIMING 600, 628
    PITCH 100
    TE REG_END, 0, 0

mode_1024x768x8:
    STANDARD_REGS
    TE REG_MISC, 0, 0E3h
    HTIMING 128, 168
    VTIMING 768, 806
    PITCH 128
    TE REG_END, 0, 0

align 4
ramp: times 512 db 0
