; Proves: a real-mode IRET loads FLAGS (DF included, which the string instructions then follow)
; and ESP from its frame as single pops would, in one piece and across a page end (SS:0800h is
; linear 31000h), for 16-bit and o32 frames.
; Results (linear 0x500 + 16 * case): ESP after the IRET (dword at 0), EFLAGS as PUSHFD then
; finds them (dword at 4) and SI after one LODSB from SI 10h (word at 8). The number of cases at
; 0x3FC and 0x600D at 0x3FE.
    bits 16
    org 0
%include "stack_cases.inc"

    mov ax, 0x50
    mov gs, ax
    mov ax, 0x3080                      ; not at a page start
    mov ss, ax
    mov ds, ax
    xor di, di

%macro IRET16_CASE 2                    ; ESP, FLAGS
    mov esp, %1
    mov word [ss:%1 & 0xFFFF], %%landed
    mov word [ss:(%1 + 2) & 0xFFFF], cs
    mov word [ss:(%1 + 4) & 0xFFFF], %2
    iret
%%landed:
    call record
%endmacro
%macro IRET32_CASE 2                    ; ESP, EFLAGS
    mov esp, %1
    mov dword [ss:%1 & 0xFFFF], %%landed
    xor eax, eax
    mov ax, cs
    mov [ss:(%1 + 4) & 0xFFFF], eax
    mov dword [ss:(%1 + 8) & 0xFFFF], %2
    o32 iret
%%landed:
    call record
%endmacro
    IRET16_CASE 0x12340100, 0x3C01      ; 0: in one piece: IOPL 3, OF, DF, CF
    IRET16_CASE 0x000007FE, 0x0001      ; 1: across a page end: CF
    IRET32_CASE 0x00000100, 0x00000C01  ; 2: o32, in one piece: OF, DF, CF
    IRET32_CASE 0x000007F8, 0x00000401  ; 3: o32, across a page end: DF, CF

    STACK_CASES_END

; ESP as the IRET left it, then the flags and the direction LODSB takes; the flags cleared
; again.
record:
    pop bx                              ; the return address, off the case's stack
    mov [gs:di], esp
    mov esp, 0xF000
    pushfd
    pop dword [gs:di + 4]
    mov si, 0x10
    lodsb
    mov [gs:di + 8], si
    push word 0
    popf
    add di, 16
    jmp bx
