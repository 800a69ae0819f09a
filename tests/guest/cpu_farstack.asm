; Proves: far calls, far returns, INT, IRET and POP of a segment register take their stack frame
; as single pushes and pops would, wherever the frame lies on a 16-bit stack: in one piece,
; wrapping at SP 0 (only the low word of ESP moves), and across a page end (SS:0800h is linear
; 31000h). 32-bit forms push and pop dwords; RETF imm16 adds to the whole ESP.
; Results (linear 0x500 + 16 * case): ESP at the target (dword at 0), the frame's first three
; words as the target finds them at SS:SP (4, 6, 8), CF after the return (byte at 10: the INT
; handler sets CF in the FLAGS word IRET pops) and ESP after the return (dword at 12). A POP
; case leaves the register's value at 4 and ESP at 12. The number of cases at 0x3FC and 0x600D
; at 0x3FE.
    bits 16
    org 0
%include "stack_cases.inc"

    STACK_CASES_START
    xor ax, ax
    mov es, ax
    mov word [es:0x60 * 4], int_target
    mov word [es:0x60 * 4 + 2], cs
    xor di, di

%macro CALL_CASE 2                      ; ESP, the call
    mov esp, %1
    %2
    mov [gs:di + 12], esp
    add di, 16
%endmacro
    CALL_CASE 0x12340100, {call 0x2000:far_target}      ; 0: in one piece
    CALL_CASE 0x00010002, {call 0x2000:far_target}      ; 1: wraps at SP 0
    CALL_CASE 0x00000802, {call 0x2000:far_target}      ; 2: across a page end
    CALL_CASE 0x00000104, {call dword 0x2000:far_target32}  ; 3: o32
    CALL_CASE 0x12340100, {call 0x2000:far_target_imm}  ; 4: RETF 4
    CALL_CASE 0x00010004, {call dword 0x2000:far_target32w}  ; 5: o32, wraps at SP 0

%macro INT_CASE 1                       ; ESP
    mov esp, %1
    clc
    int 0x60
    mov al, 0
    adc al, 0
    mov [gs:di + 10], al
    mov [gs:di + 12], esp
    add di, 16
%endmacro
    INT_CASE 0x55660200                 ; 6: in one piece
    INT_CASE 0x00010004                 ; 7: wraps at SP 0
    INT_CASE 0x00000804                 ; 8: across a page end

    ; 9: POP DS at SP FFFEh; 10: o32 POP ES at SP FFFCh.
    mov esp, 0x0001FFFE
    mov word [ss:0xFFFE], 0x1234
    pop ds
    mov ax, ds
    mov [gs:di + 4], ax
    mov [gs:di + 12], esp
    mov ax, cs
    mov ds, ax
    add di, 16
    mov esp, 0x0001FFFC
    mov dword [ss:0xFFFC], 0xABCD5678
    o32 pop es
    mov ax, es
    mov [gs:di + 4], ax
    mov [gs:di + 12], esp
    add di, 16

    STACK_CASES_END

; ESP and the frame's first three words, at DI.
%macro RECORD 0
    mov [gs:di], esp
    mov bp, sp
    mov ax, [bp]
    mov [gs:di + 4], ax
    mov ax, [bp + 2]
    mov [gs:di + 6], ax
    mov ax, [bp + 4]
    mov [gs:di + 8], ax
%endmacro
far_target:
    RECORD
    retf
far_target32:
    RECORD
    o32 retf
far_target32w:
    RECORD
    mov ax, [bp + 6]                    ; the CS dword's high word, past SP 0
    mov [gs:di + 10], ax
    o32 retf
far_target_imm:
    RECORD
    retf 4
int_target:
    RECORD
    or word [bp + 4], 1
    iret
