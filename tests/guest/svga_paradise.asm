; Proves that a guest drives the Paradise PVGA1A 800x600 256-colour mode: standard registers by
; port, the video BIOS's chip step (INT 10h with AX = the BIOS mode number), then it opens the
; extended registers (graphics register 0Fh = 5) and streams the test picture through the
; 64 KiB window, moving the single bank of graphics register 09h in 4 KiB steps.
; Entry: AX = 0. Returns AX = 0.
bits 16
org 0

%include "rm_common.inc"

start:
    RM_ENTER
    mov si, mode_800x600x8
    call write_table
    mov ax, 5Ch
    sti
    int 10h
    cli
    mov dx, 3CEh
    mov ax, 050Fh
    out dx, al
    inc dx
    mov al, ah
    out dx, al
    call load_palette
    call build_ramp
    call fill_banked
    xor ax, ax
    RM_LEAVE

%include "svga_common.inc"

; The 64 KiB bank BL as 4 KiB units in graphics register 09h.
bank_pvga1a:
    mov dx, 3CEh
    mov al, 09h
    out dx, al
    inc dx
    mov al, bl
    shl al, 4
    out dx, al
    ret

frame_blocks: dw 800*600/256
set_bank: dw bank_pvga1a

mode_800x600x8:
    STANDARD_REGS
    TE REG_MISC, 0, 0E3h
    HTIMING 100, 132
    VTIMING 600, 628
    PITCH 100
    TE REG_END, 0, 0

align 4
ramp: times 512 db 0
