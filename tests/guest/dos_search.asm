; Find first/next by handle with wildcards and attributes over A.TXT, B.TXT, C.DAT and the
; directory D; results are the first two letters of each name found.
bits 16
org 100h
%include "dos_common.inc"
    mov dx, dta
    DOS 1Ah
    mov dx, pat_txt
    xor cx, cx
    DOS 4Eh
    RESF
    mov ax, [dta+1Eh]
    RES                         ; "A."
    DOS 4Fh
    RESF
    mov ax, [dta+1Eh]
    RES                         ; "B."
    DOS 4Fh
    RESF                        ; error 18
    mov dx, pat_all
    xor cx, cx
    DOS 4Eh                     ; files only
    mov cx, 0
.files:
    jc .files_done
    inc cx
    push cx
    DOS 4Fh
    pop cx
    jmp .files
.files_done:
    mov ax, cx
    RES                         ; 3 files
    mov dx, pat_d
    mov cx, 10h
    DOS 4Eh                     ; the directory with its attribute
    RESF
    mov al, [dta+15h]
    mov ah, [dta+1Eh]
    RES                         ; 10h, "D"
    mov dx, pat_d
    xor cx, cx
    DOS 4Eh                     ; without the directory bit it is not found
    RESF
    mov dx, pat_nul
    xor cx, cx
    DOS 4Eh                     ; a device
    RESF
    mov al, [dta+15h]
    mov ah, [dta+1Eh]
    RES                         ; 40h, "N"
    mov dx, pat_nodir
    xor cx, cx
    DOS 4Eh                     ; missing directory: error 3
    RESF
    EXIT 0
pat_txt db "*.TXT", 0
pat_all db "*.*", 0
pat_d db "D", 0
pat_nul db "NUL", 0
pat_nodir db "NODIR\*.*", 0
dta times 64 db 0
resptr dw 100h
