; Proves: the near stack forms (PUSH and POP of registers, immediates, segment registers and
; memory, near CALL and RET) take and leave their slot as single checked pushes and pops do,
; wherever it lies on a 16-bit stack: in one piece with the high half of ESP kept, wrapping at
; SP 0, across a page end (SS:0800h is linear 31000h), at the top of the segment, whose page
; goes on past it, in a run of pushes from one page into the next, and after SS moved.
; Results (linear 0x500 + 16 * case): ESP after the push (dword at 0), the words at SS:SP and
; SS:SP+2 then (4, 6), what the pop left (dword at 8: EBX, its high half EEEEh before, or the
; operand) and ESP after the pop (12). A call case has the return offset it expects at 6. The
; number of cases at 0x3FC and 0x600D at 0x3FE.
    bits 16
    org 0
%include "stack_cases.inc"

    STACK_CASES_START
    mov eax, 0x5566A1B2
    xor di, di

; CASE ESP, the push, the pop, what the pop left (default EBX)
%macro CASE 3-4 ebx
    mov esp, %1
    mov ebx, 0xEEEEEEEE
    %2
    mov [gs:di], esp
    mov bp, sp
    mov cx, [bp]
    mov [gs:di + 4], cx
    mov cx, [bp + 2]
    mov [gs:di + 6], cx
    %3
    mov ecx, %4
    mov [gs:di + 8], ecx
    mov [gs:di + 12], esp
    add di, 16
%endmacro
    CASE 0x12340100, {push ax}, {pop bx}                ; 0: in one piece
    CASE 0x00010000, {push ax}, {pop bx}                ; 1: wraps at SP 0, both ways
    CASE 0x00000801, {push ax}, {pop bx}                ; 2: across a page end
    CASE 0x00000802, {push ax}, {pop bx}                ; 3: just above it
    CASE 0x00010000, {push eax}, {pop ebx}              ; 4: o32, wraps at SP 0
    CASE 0x00000802, {push eax}, {pop ebx}              ; 5: o32, across a page end
    CASE 0x12340100, {push word 0x1234}, {pop bx}       ; 6: imm16
    CASE 0x00010000, {push byte -2}, {pop bx}           ; 7: imm8, wraps at SP 0
    CASE 0x00000104, {push dword -2}, {pop ebx}         ; 8: o32 imm8
    CASE 0x12340100, {push sp}, {pop bx}                ; 9: SP as it was before
    CASE 0x56780100, {push word 0x4321}, {pop sp}       ; 10: POP SP
    CASE 0x00010000, {push cs}, {pop es}, es            ; 11: segment registers at SP 0
    CASE 0x00000801, {push word [src]}, {pop word [dst]}, dword [dst]  ; 12: memory, across
    CASE 0x0001FFFE, {push ax}, {pop bx}                ; 13: at the top of the segment

; CALL_CASE ESP, the callee: a near call and its return.
%macro CALL_CASE 2
    mov esp, %1
    mov ebx, 0xEEEEEEEE
    mov word [gs:di + 6], %%back
    call %2
%%back:
    mov [gs:di + 8], ebx
    mov [gs:di + 12], esp
    add di, 16
%endmacro
    CALL_CASE 0x00010000, near_target                   ; 14: wraps at SP 0
    CALL_CASE 0x00000801, near_target                   ; 15: across a page end
    CALL_CASE 0x12340100, near_target_imm               ; 16: RET 2

    ; 17: a run of pushes from SP 0806h down into the page below and the pops back, the
    ; popped words at 4 to 14; ESP after the pushes at 0.
    mov esp, 0x806
    push word 0x1111
    push word 0x2222
    push word 0x3333
    push word 0x4444
    push word 0x5555
    push word 0x6666
    mov [gs:di], esp
    pop word [gs:di + 4]
    pop word [gs:di + 6]
    pop word [gs:di + 8]
    pop word [gs:di + 10]
    pop word [gs:di + 12]
    pop word [gs:di + 14]
    add di, 16

    ; 18: SS moved between two pushes: the second lands in the new segment (3180h). Its slot
    ; at 4 as the old segment has it, at 6 as the new one has it; the first push's slot at 8,
    ; ESP after the second push at 0 and 12.
    mov esp, 0x100
    mov bx, 0x3180
    mov es, bx
    mov dword [ss:0xFC], 0
    mov word [es:0xFC], 0
    push word 0x1A1A
    mov ss, bx
    push word 0x2B2B
    mov [gs:di], esp
    mov [gs:di + 12], esp
    mov cx, [es:0xFC]
    mov [gs:di + 6], cx
    mov bx, 0x3080
    mov ss, bx
    mov es, bx
    mov cx, [es:0xFC]
    mov [gs:di + 4], cx
    movzx ecx, word [es:0xFE]
    mov [gs:di + 8], ecx
    add di, 16

    STACK_CASES_END

; ESP and the words at SS:SP in the case, BX from the return offset.
near_target:
    mov [gs:di], esp
    mov bp, sp
    mov bx, [bp]
    mov [gs:di + 4], bx
    ret
near_target_imm:
    mov [gs:di], esp
    mov bp, sp
    mov bx, [bp]
    mov [gs:di + 4], bx
    ret 2

src: dw 0xC0DE
dst: dd 0xEEEEEEEE
