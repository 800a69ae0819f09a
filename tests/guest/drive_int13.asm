; Proves the BIOS disk service over a floppy image in A: and a hard-disk image in C:: drive
; parameters and disk types, multi-sector reads across a head boundary, writes, the error
; answers for sector 0, sectors beyond the image and a zero count, the status of the last
; operation, the abort-next-read call and a floppy reset that returns through INT 0Eh.
; Each call leaves AX, BX, CX, DX and FLAGS (5 words) in the results table; BX returns its offset
; and AX the number of calls. Reads land at 2000:0000, writes come from 3000:0000.
bits 16
org 0

%include "rm_common.inc"

; CALL13 ax, bx, cx, dx: sets the registers, ES = 2000h for reads, 3000h for writes, records.
%macro CALL13 5
    mov ax, %5
    mov es, ax
    mov ax, %1
    mov bx, %2
    mov cx, %3
    mov dx, %4
    int 13h
    call record
%endmacro

start:
    RM_ENTER
    RM_SAVE_VECTOR 0Eh, old0e
    RM_SET_VECTOR 0Eh, irq6
    sti

    CALL13 0800h, 0, 0, 0000h, 2000h        ; 0 floppy parameters
    CALL13 0800h, 0, 0, 0080h, 2000h        ; 1 hard disk parameters
    CALL13 1500h, 0, 0, 0080h, 2000h        ; 2 hard disk type and size
    CALL13 1500h, 0, 0, 0000h, 2000h        ; 3 floppy type
    CALL13 0202h, 0, 0012h, 0100h, 2000h    ; 4 floppy C0 H1 S18, two sectors
    CALL13 0301h, 0, 0205h, 0000h, 3000h    ; 5 floppy write C2 H0 S5
    CALL13 0201h, 0400h, 0001h, 0080h, 2000h ; 6 hard disk C0 H0 S1
    CALL13 0301h, 0, 0103h, 0280h, 3000h    ; 7 hard disk write C1 H2 S3
    CALL13 0201h, 0, 0000h, 0000h, 2000h    ; 8 sector 0
    CALL13 0201h, 0, 5001h, 0000h, 2000h    ; 9 cylinder 80: beyond the image
    CALL13 0100h, 0, 0, 0000h, 2000h        ; 10 status of the last operation
    CALL13 0201h, 0600h, 4F12h, 0100h, 2000h ; 11 the last sector C79 H1 S18
    CALL13 0200h, 0, 0001h, 0000h, 2000h    ; 12 zero count
    CALL13 1700h, 0, 0, 0000h, 2000h        ; 13 abort the next read
    CALL13 0201h, 0800h, 0001h, 0000h, 2000h ; 14 the aborted read
    CALL13 0201h, 0800h, 0001h, 0000h, 2000h ; 15 reads again
    mov byte [cs:irq6_seen], 0
    CALL13 0000h, 0, 0, 0000h, 2000h        ; 16 floppy reset
    mov al, [cs:irq6_seen]
    mov [cs:reset_irq], al
    CALL13 0800h, 0, 0, 0081h, 2000h        ; 17 no disk in D:

    cli
    xor ax, ax
    mov es, ax
    RM_RESTORE_VECTOR 0Eh, old0e
    mov ax, [cs:count]
    mov bx, results
    mov cl, [cs:reset_irq]
    RM_LEAVE

; Appends AX, BX, CX, DX and FLAGS to the results table.
record:
    pushf
    push di
    push ax
    mov di, [cs:count]
    imul di, di, 10
    add di, results
    mov [cs:di], ax
    mov [cs:di+2], bx
    mov [cs:di+4], cx
    mov [cs:di+6], dx
    pop ax
    pop di
    push ax
    push bp
    mov bp, sp
    mov ax, [bp+4]              ; the saved flags
    push di
    mov di, [cs:count]
    imul di, di, 10
    add di, results
    mov [cs:di+8], ax
    pop di
    inc word [cs:count]
    pop bp
    pop ax
    popf
    ret

irq6:
    mov byte [cs:irq6_seen], 1
    iret

old0e: dd 0
count: dw 0
irq6_seen: db 0
reset_irq: db 0
align 2
results: times 5*20 dw 0
