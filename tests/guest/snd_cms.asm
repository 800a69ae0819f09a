; Game Blaster at 220h: prints what the detection ports answer ("cms 7F 5A" for base+4 and for
; base+0Ah after 5Ah was written to base+6), or "cms none" and ends when base+4 is not 7Fh. Then
; plays voice 0 of the first chip at octave O and tone code C ("O C" on the command line) with
; left amplitude 15 and right 4, envelopes off, for about two seconds.
bits 16
org 100h

start:
    call parse_number
    mov [octave], al
    call parse_next
    mov [code], al
    mov dx, 224h
    in al, dx
    mov [id], al
    cmp al, 7Fh
    jne .none
    mov dx, 226h
    mov al, 5Ah
    out dx, al
    mov dx, 22Ah
    in al, dx
    mov [latch], al
    mov al, [id]
    call hex_byte
    mov word [text + 4], ax
    mov al, [latch]
    call hex_byte
    mov word [text + 7], ax
    mov dx, text
    mov ah, 09h
    int 21h
    ; Register writes: control port 221h selects, data port 220h writes.
    mov si, writes
.write:
    lodsw
    cmp al, 0FFh
    je .play
    mov dx, 221h
    out dx, al
    mov al, ah
    dec dx
    out dx, al
    jmp .write
.play:
    mov cx, 36
    call wait_ticks
    mov ax, 4C00h
    int 21h
.none:
    mov dx, none_text
    mov ah, 09h
    int 21h
    mov ax, 4C00h
    int 21h

; AX = the two hex digits of AL, first digit in AL.
hex_byte:
    mov ah, al
    shr al, 4
    and ah, 0Fh
    add al, '0'
    cmp al, '9'
    jbe .a
    add al, 7
.a:
    add ah, '0'
    cmp ah, '9'
    jbe .b
    add ah, 7
.b:
    ret

id: db 0
latch: db 0
text: db "cms ?? ??", 13, 10, "$"
none_text: db "cms none", 13, 10, "$"
writes:
    db 1Ch, 02h         ; reset the phases
    db 1Ch, 00h
    db 00h, 4Fh         ; voice 0: left 15, right 4
code_write:
    db 08h
code: db 0
    db 10h
octave: db 0
    db 14h, 01h         ; tone on voice 0
    db 15h, 00h
    db 18h, 00h         ; envelopes off
    db 19h, 00h
    db 1Ch, 01h         ; sound on
    db 0FFh, 0

%include "snd_common.inc"
