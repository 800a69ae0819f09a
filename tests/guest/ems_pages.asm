; EMS from a DOS program: the device name behind INT 67h, a handle of four pages mapped into
; the page frame, a saved and restored page map, a move from conventional memory into a page,
; and the handle freed; INT 15h AH=88h while the driver holds extended memory.
%include "dos_common.inc"
        org 100h

%macro E 1
        mov ah, %1
        int 67h
%endmacro

%macro RESAH 0
        mov al, ah
        xor ah, ah
        RES
%endmacro

%macro MAP 2                    ; logical page, frame page
        mov bx, %1
        mov al, %2
        mov dx, [h]
        E 44h
%endmacro

start:  mov ax, 3567h
        int 21h
        mov ax, [es:0Ah]
        RES                     ; "EM"
        mov ax, [es:10h]
        RES                     ; "X0"
        E 40h
        RESAH
        E 41h
        mov ax, bx
        RES
        mov bx, 4
        E 43h
        RESAH
        mov [h], dx
        mov ax, 0E000h
        mov es, ax
        MAP 0, 0
        RESAH
        mov word [es:0], 1111h
        MAP 1, 0
        mov word [es:0], 2222h
        MAP 0, 1
        mov ax, [es:4000h]
        RES                     ; page 0 seen through frame page 1
        mov ax, [es:0]
        RES                     ; page 1 still in frame page 0
        mov dx, [h]
        E 47h                   ; save the map
        RESAH
        mov dx, [h]
        E 47h
        RESAH                   ; 8Dh: saved already
        MAP 2, 0
        mov word [es:0], 3333h
        mov dx, [h]
        E 48h                   ; restore: page 1 back in frame page 0
        RESAH
        mov ax, [es:0]
        RES
        mov dx, [h]
        E 48h
        RESAH                   ; 8Eh: nothing saved
        ; Move 4 bytes from conventional memory into page 3 at offset 10h.
        mov ax, cs
        mov [mv+9], ax
        mov ax, [h]
        mov [mv+0Ch], ax
        mov si, mv
        mov ax, 5700h
        int 67h
        RESAH
        MAP 3, 2
        mov ax, [es:8000h+12h]
        RES
        mov dx, [h]
        E 4Ch
        mov ax, bx
        RES
        mov ah, 88h
        clc
        int 15h
        RES
        mov dx, [h]
        E 45h
        RESAH
        mov dx, [h]
        E 4Ch
        RESAH                   ; 83h: freed
        EXIT 0

resptr  dw 0100h
h       dw 0
; length, then the destination (expanded, handle, offset, page) and the source
; (conventional, handle 0, offset, segment) in the order of the descriptor.
mv      dd 4
        db 0                    ; source: conventional
        dw 0                    ; (handle, patched for the destination below)
        dw data                 ; offset
        dw 0                    ; segment, patched
        db 1                    ; destination: expanded
        dw 0                    ; handle, patched
        dw 10h                  ; offset
        dw 3                    ; logical page
data    dw 0ABCDh, 5678h
