; Runs CHILD.EXE (load and execute) with a command tail and reads its return code; loads it
; again as an overlay at a block of its own; runs TSR.COM and reads its return code.
bits 16
org 100h
%include "dos_common.inc"
    mov bx, 1000h
    DOS 4Ah
    mov [block+4], cs
    mov [block+8], cs
    mov [block+12], cs
    mov dx, child
    mov bx, block
    mov ax, 4B00h
    int 21h
    RESF
    DOS 4Dh
    RES                         ; 002Ah
    mov bx, 100h
    DOS 48h
    mov [ovl], ax
    mov [ovl+2], ax
    push cs
    pop es
    mov dx, child
    mov bx, ovl
    mov ax, 4B03h
    int 21h
    RESF
    mov es, [ovl]
    mov ax, [es:1]              ; the relocated immediate
    sub ax, [ovl]
    RES                         ; 0
    mov al, [es:0]
    xor ah, ah
    RES                         ; the MOV opcode
    push cs
    pop es
    mov dx, tsr
    mov bx, block
    mov ax, 4B00h
    int 21h
    RESF
    DOS 4Dh
    RES                         ; 0305h: resident, code 5
    mov dx, missing
    mov bx, block
    mov ax, 4B00h
    int 21h
    RESF                        ; error 2
    mov dx, child
    mov bx, block
    mov ax, 4B02h
    int 21h
    RESF                        ; error 11
    EXIT 0
child db "CHILD.EXE", 0
tsr db "TSR.COM", 0
missing db "NONE.EXE", 0
tail db 3, " hi", 0Dh
block dw 0
      dw tail, 0
      dw 5Ch, 0
      dw 6Ch, 0
      dd 0, 0
ovl dw 0, 0
resptr dw 100h
