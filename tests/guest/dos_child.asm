; An MZ program with two relocations (a MOV immediate and a far pointer's segment) and its own
; stack segment. Ends with return code 42 when both relocations hold the load segment, CS and
; SS:SP are where the header put them and the command tail arrived; 1-5 name the first check
; that failed. Prints "child" through the relocated far pointer.
bits 16
org 0
%define I(x) ((x) - image)
header:
    db "MZ"
    dw (filesize % 512)
    dw (filesize + 511) / 512
    dw 2                        ; relocations
    dw 3                        ; header paragraphs
    dw 10h                      ; minimum extra
    dw 0FFFFh                   ; maximum extra
    dw I(stackseg) / 16         ; SS
    dw 100h                     ; SP
    dw 0
    dw I(start)                 ; IP
    dw 0                        ; CS
    dw reloctable               ; relocation table
    dw 0
reloctable:
    dw I(fix1), 0
    dw I(farptr) + 2, 0
    times 48 - ($ - header) db 0
image:
start:
    db 0B8h                     ; mov ax, imm16
fix1:
    dw 0
    mov ds, ax
    mov bx, cs
    mov dl, 1
    cmp ax, bx
    jne .fail
    mov dl, 2
    cmp [I(farptr) + 2], bx
    jne .fail
    mov dl, 3
    cmp sp, 100h
    jne .fail
    mov cx, ss
    sub cx, bx
    mov dl, 4
    cmp cx, I(stackseg) / 16
    jne .fail
    mov dl, 5
    cmp byte [es:80h], 3        ; " hi"
    jne .fail
    push ds
    lds dx, [I(farptr)]
    mov ah, 09h
    int 21h
    pop ds
    mov dl, 42
.fail:
    mov al, dl
    mov ah, 4Ch
    int 21h
msg db "child$"
farptr dw I(msg), 0
    align 16
stackseg:
    times 100h db 0
filesize equ $ - header
