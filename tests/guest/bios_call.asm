; Calls one BIOS interrupt from a bare machine with the registers and flags the host placed in
; the parameter block, once or twice in a row (so that a second call sees what the first left),
; and stores every register and the returned flags after each call. Loaded at seg:0100h with
; DS = CS, entered by a far call; returns by RETF.
bits 16
org 100h

start:
    jmp near main

    align 16
; Parameter block at 0110h: ax bx cx dx si di bp es flags, then the interrupt number and count.
in_regs:
in_ax:    dw 0
in_bx:    dw 0
in_cx:    dw 0
in_dx:    dw 0
in_si:    dw 0
in_di:    dw 0
in_bp:    dw 0
in_es:    dw 0
in_flags: dw 0
in_int:   db 0
in_count: db 1
    align 16
; Results at 0130h (first call) and 0150h (second call): ax bx cx dx si di bp es flags.
out_first:  times 16 dw 0
out_second: times 16 dw 0

main:
    push ds
    push es
    mov al, [in_int]
    mov [call_site + 1], al
    mov di, out_first
    call one_call
    cmp byte [cs:in_count], 2
    jb .done
    mov di, out_second
    call one_call
.done:
    pop es
    pop ds
    retf

; Calls the interrupt with the input registers and stores the outputs at CS:DI.
one_call:
    mov [cs:out_ptr], di
    mov ax, [cs:in_es]
    mov es, ax
    push word [cs:in_flags]
    popf
    mov ax, [cs:in_ax]
    mov bx, [cs:in_bx]
    mov cx, [cs:in_cx]
    mov dx, [cs:in_dx]
    mov si, [cs:in_si]
    mov di, [cs:in_di]
    mov bp, [cs:in_bp]
call_site:
    int 0
    pushf
    push di
    mov di, [cs:out_ptr]
    mov [cs:di + 0], ax
    mov [cs:di + 2], bx
    mov [cs:di + 4], cx
    mov [cs:di + 6], dx
    mov [cs:di + 8], si
    pop ax
    mov [cs:di + 10], ax
    mov [cs:di + 12], bp
    mov ax, es
    mov [cs:di + 14], ax
    pop ax
    mov [cs:di + 16], ax
    cli
    ret

out_ptr: dw 0
