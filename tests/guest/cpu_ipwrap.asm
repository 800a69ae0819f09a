; Proves: in 16-bit code IP is 16 bits wide. Each near and far transfer below lands on offset
; FFFFh of the code segment, runs the INC SI there and goes on at offset 0000h, not at 10000h;
; code running into FFFFh from below does the same, and a MOV whose immediate lies past FFFFh
; takes it from offset 0000h. Segment limits are not checked (as designed): that MOV runs as
; on a 286, where a 386 would raise #GP for the bytes past the limit.
; Results (words at linear 0x500): case k at 2k is 0x100 + SI when execution went on at offset
; 0000h, 0xBAD when it went on at offset 10000h (linear 30000h); AX at that moment at 0x40 + 2k;
; the number of cases at 0x7C and 0x600D at 0x7E.
    bits 16
    org 0

; Offset 0000h: where a wrapped IP arrives, and the program's entry.
    nop
    jmp short dispatch
dispatch:
    cmp byte [cs:started], 0
    jne landed
    mov byte [cs:started], 1
    mov ax, cs
    mov ds, ax
    mov ss, ax
    mov sp, 0xF000
    mov ax, 0x50
    mov gs, ax
    ; Offset 10000h of this segment: XCHG AX,CX (the straddling MOV's immediate when IP does
    ; not wrap), then a far jump to astray.
    mov ax, 0x3000
    mov es, ax
    mov byte [es:0], 0x91
    mov byte [es:1], 0xEA
    mov word [es:2], astray
    mov word [es:4], 0x2000
    xor bx, bx

; Each case: a fresh stack and SI, resume set to the next case, then the transfer.
    ; 0: RET
    mov word [resume], case1
    mov word [0xFFFE], 0x4646
    xor si, si
    push word 0xFFFF
    ret
case1:
    add bx, 2
    ; 1: RET imm16
    mov word [resume], case2
    mov sp, 0xF000
    xor si, si
    push word 0
    push word 0xFFFF
    ret 2
case2:
    add bx, 2
    ; 2: RETF
    mov word [resume], case3
    mov sp, 0xF000
    xor si, si
    push cs
    push word 0xFFFF
    retf
case3:
    add bx, 2
    ; 3: RETF imm16
    mov word [resume], case4
    mov sp, 0xF000
    xor si, si
    push word 0
    push cs
    push word 0xFFFF
    retf 2
case4:
    add bx, 2
    ; 4: IRET
    mov word [resume], case5
    mov sp, 0xF000
    xor si, si
    pushf
    push cs
    push word 0xFFFF
    iret
case5:
    add bx, 2
    ; 5: CALL r16
    mov word [resume], case6
    mov sp, 0xF000
    xor si, si
    mov ax, 0xFFFF
    call ax
case6:
    add bx, 2
    ; 6: CALL m16
    mov word [resume], case7
    mov sp, 0xF000
    xor si, si
    call [near_ptr]
case7:
    add bx, 2
    ; 7: CALL m16:16
    mov word [resume], case8
    mov sp, 0xF000
    xor si, si
    call far [far_ptr]
case8:
    add bx, 2
    ; 8: JMP r16
    mov word [resume], case9
    mov sp, 0xF000
    xor si, si
    mov ax, 0xFFFF
    jmp ax
case9:
    add bx, 2
    ; 9: JMP m16
    mov word [resume], case10
    mov sp, 0xF000
    xor si, si
    jmp [near_ptr]
case10:
    add bx, 2
    ; 10: JMP m16:16
    mov word [resume], case11
    mov sp, 0xF000
    xor si, si
    jmp far [far_ptr]
case11:
    add bx, 2
    ; 11: JMP ptr16:16
    mov word [resume], case12
    mov sp, 0xF000
    xor si, si
    jmp 0x2000:0xFFFF
case12:
    add bx, 2
    ; 12: running from FFFEh through FFFFh
    mov word [resume], case13
    mov sp, 0xF000
    xor si, si
    mov ax, 0xFFFE
    jmp ax
case13:
    add bx, 2
    ; 13: MOV AL,imm8 at FFFFh, its immediate the NOP at 0000h
    mov word [resume], case14
    mov sp, 0xF000
    xor si, si
    mov byte [0xFFFF], 0xB0
    xor ax, ax
    push cs
    push word 0xFFFF
    retf
case14:
    add bx, 2
    ; 14: RETF with a 66h prefix: its 32-bit offset FFFFh lands as the others
    mov word [resume], case15
    mov word [0xFFFE], 0x4646
    mov sp, 0xF000
    xor si, si
    push dword 0x2000
    push dword 0xFFFF
    o32 retf
case15:
    add bx, 2
    shr bx, 1
    mov [gs:0x7C], bx
    mov word [gs:0x7E], 0x600D
    hlt

landed:
    add si, 0x100
    mov [gs:bx], si
    mov [gs:bx + 0x40], ax
    jmp [cs:resume]
astray:
    mov word [gs:bx], 0xBAD
    mov [gs:bx + 0x40], ax
    jmp [cs:resume]

started: db 0
resume: dw 0
near_ptr: dw 0xFFFF
far_ptr: dw 0xFFFF, 0x2000
