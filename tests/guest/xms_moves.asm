; XMS from a DOS program: the entry point through INT 2Fh, a block allocated, data moved from
; conventional memory into it and back, a lock, moves through the HMA with A20 on, unlocking
; and freeing; INT 15h AH=88h while the driver holds extended memory.
%include "dos_common.inc"
        org 100h

%macro X 1
        mov ah, %1
        call far [xms]
%endmacro


start:  mov ax, 4300h
        int 2Fh
        xor ah, ah
        RES                     ; 80h: installed
        mov ax, 4310h
        int 2Fh
        mov [xms], bx
        mov [xms+2], es
        X 0
        RES                     ; version 3.00
        mov ah, 88h
        clc
        int 15h
        RES                     ; no extended memory left to report
        mov dx, 64
        X 9
        RES
        mov [h1], dx
        ; The pattern's segment:offset is patched in: CS is only known at run time.
        mov ax, cs
        mov [seg1], ax
        mov [seg2], ax
        mov [seg3], ax
        mov [seg4], ax
        ; conventional -> block offset 100h
        mov word [rec], 16
        mov word [rec+2], 0
        mov word [rec+4], 0
        mov word [rec+6], pattern
        mov ax, [seg1]
        mov [rec+8], ax
        mov ax, [h1]
        mov [rec+10], ax
        mov word [rec+12], 100h
        mov word [rec+14], 0
        mov si, rec
        X 0Bh
        RES
        ; block offset 100h -> conventional 'back'
        mov word [rec+4], ax
        mov ax, [h1]
        mov [rec+4], ax
        mov word [rec+6], 100h
        mov word [rec+8], 0
        mov word [rec+10], 0
        mov word [rec+12], back
        mov ax, [seg2]
        mov [rec+14], ax
        mov si, rec
        X 0Bh
        RES
        mov ax, [back+14]
        RES                     ; the last word of the pattern came back
        mov dx, [h1]
        X 0Ch                   ; lock: DX:BX the block's address
        RES
        mov ax, dx
        RES
        mov ax, bx
        RES
        X 3                     ; A20 on
        RES
        X 7
        RES
        ; conventional -> FFFF:0010 (the HMA), then back into 'back2'
        mov word [rec+4], 0
        mov word [rec+6], pattern
        mov ax, [seg3]
        mov [rec+8], ax
        mov word [rec+10], 0
        mov word [rec+12], 0010h
        mov word [rec+14], 0FFFFh
        mov si, rec
        X 0Bh
        RES
        mov word [rec+4], 0
        mov word [rec+6], 0010h
        mov word [rec+8], 0FFFFh
        mov word [rec+10], 0
        mov word [rec+12], back2
        mov ax, [seg4]
        mov [rec+14], ax
        mov si, rec
        X 0Bh
        RES
        mov ax, [back2]
        RES
        mov dx, [h1]
        X 0Dh                   ; unlock
        RES
        mov dx, [h1]
        X 0Dh                   ; not locked any more
        RES
        mov al, bl
        xor ah, ah
        RES
        mov dx, [h1]
        X 0Ah
        RES
        mov dx, [h1]
        X 0Ah                   ; freed already
        RES
        mov al, bl
        xor ah, ah
        RES
        mov dx, 100h            ; an upper memory block of 4 KB
        X 10h
        RES
        cmp bx, 0C000h
        setae al
        xor ah, ah
        RES
        mov dx, bx
        X 11h
        RES
        mov dx, 0FFFFh          ; more than upper memory holds
        X 10h
        RES
        mov al, bl
        xor ah, ah
        RES
        X 4                     ; A20 off
        X 7
        RES
        EXIT 0

resptr  dw 0100h
xms     dd 0
h1      dw 0
seg1    dw 0
seg2    dw 0
seg3    dw 0
seg4    dw 0
rec     times 16 db 0
pattern dw 1111h, 2222h, 3333h, 4444h, 5555h, 6666h, 7777h, 8888h
back    times 16 db 0
back2   times 16 db 0
