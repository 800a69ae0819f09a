; Plays the three-voice generator at C0h for about two seconds. Command line "P A N": tone 0 with
; period P at attenuation A; with N from 0 to 7 the noise instead, with control N at attenuation
; A (the tone stays unheard).
bits 16
org 100h

start:
    call parse_number
    mov [period], ax
    call parse_next
    mov [atten], al
    call parse_next
    mov [noise], al
    mov ax, [period]
    mov bl, al
    and al, 0Fh
    or al, 80h
    out 0C0h, al
    mov ax, [period]
    shr ax, 4
    and al, 3Fh
    out 0C0h, al
    cmp byte [noise], 8
    jae .tone
    mov al, [noise]
    or al, 0E0h
    out 0C0h, al
    mov al, [atten]
    or al, 0F0h
    out 0C0h, al
    jmp .wait
.tone:
    mov al, [atten]
    or al, 90h
    out 0C0h, al
.wait:
    mov cx, 36
    call wait_ticks
    mov ax, 4C00h
    int 21h

period: dw 0
atten: db 0
noise: db 0

%include "snd_common.inc"
