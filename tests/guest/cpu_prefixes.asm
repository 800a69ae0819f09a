; Proves, in real mode:
; - LOCK is a prefix like the others: a segment override before or after it counts (also over
;   a BP base), and a 386 raises #UD at the instruction's first prefix when what follows LOCK
;   is not a memory destination of ADD ... XOR, XCHG, INC, DEC, NOT, NEG, BTS, BTR or BTC;
; - a far pointer or a bound pair at offset FFFEh (FFFCh with a 32-bit offset) has its second
;   part read from offset 0000h of the segment;
; - ENTER with a 32-bit operand size on a 16-bit stack leaves EBP = ESP after the push, the
;   high half of ESP kept.
; Data cells at offset 8000h of DS (2000h), ES (3000h) and SS (4000h). Segment limits are not
; checked (as designed), so the word reads at FFFEh and the stack at SP 0 run as on a 286.
; Results at linear 0x500 (GS = 50h):
;   LOCK case k at 16k: the #UD's pushed IP or FFFFh, the offset of the case's first byte, and
;   the DS, ES and SS cells as words;
;   far pointer case k at 0x200 + 8k: segment and offset loaded (or the CS reached and FFFFh
;   for CALL and JMP), the #BR's pushed IP or FFFFh;
;   ENTER case k at 0x300 + 8k: EBP and ESP as dwords;
;   0x3F0: LOCK cases, 0x3F2: far pointer cases, 0x3F4: ENTER cases, 0x3FE: 0x600D.
    bits 16
    org 0

    mov ax, cs
    mov ds, ax
    mov ax, 0x4000
    mov ss, ax
    mov esp, 0xF000
    mov ax, 0x50
    mov gs, ax
    mov ax, 0x3000
    mov es, ax
    ; #BR and #UD handlers
    xor ax, ax
    mov fs, ax
    mov word [fs:5 * 4], fault_handler
    mov word [fs:5 * 4 + 2], cs
    mov word [fs:6 * 4], fault_handler
    mov word [fs:6 * 4 + 2], cs
    mov bx, 0x8000
    xor di, di

; LOCK_CASE bytes...: clears the cells, runs the bytes as one instruction and records.
%macro LOCK_CASE 1+
    mov dword [bx], 0
    mov dword [es:bx], 0
    mov dword [ss:bx], 0
    mov word [fault_ip], 0xFFFF
    mov word [resume], %%after
    mov ax, 3
    mov bp, bx
%%insn:
    db %1
%%after:
    mov ax, [fault_ip]
    mov [gs:di], ax
    mov word [gs:di + 2], %%insn
    mov ax, [bx]
    mov [gs:di + 4], ax
    mov ax, [es:bx]
    mov [gs:di + 6], ax
    mov ax, [ss:bx]
    mov [gs:di + 8], ax
    add di, 16
%endmacro

    LOCK_CASE 0x26, 0xF0, 0x80, 0x07, 0x01              ; 0: es lock add byte [bx],1
    LOCK_CASE 0xF0, 0x26, 0x80, 0x07, 0x02              ; 1: lock es add byte [bx],2
    LOCK_CASE 0x36, 0xF0, 0x83, 0x07, 0x03              ; 2: ss lock add word [bx],3
    LOCK_CASE 0x26, 0xF0, 0x80, 0x46, 0x00, 0x04        ; 3: es lock add byte [bp+0],4
    LOCK_CASE 0xF0, 0x3E, 0x80, 0x46, 0x00, 0x05        ; 4: lock ds add byte [bp+0],5
    LOCK_CASE 0x26, 0xF0, 0x86, 0x07                    ; 5: es lock xchg [bx],al
    LOCK_CASE 0xF0, 0x36, 0xFE, 0x07                    ; 6: lock ss inc byte [bx]
    LOCK_CASE 0x26, 0xF0, 0xF6, 0x17                    ; 7: es lock not byte [bx]
    LOCK_CASE 0x26, 0xF0, 0x0F, 0xAB, 0x07              ; 8: es lock bts [bx],ax
    LOCK_CASE 0x26, 0x66, 0xF0, 0x83, 0x07, 0x06        ; 9: es o32 lock add dword [bx],6
    LOCK_CASE 0xF0, 0x88, 0x07                          ; 10: lock mov [bx],al: #UD
    LOCK_CASE 0xF0, 0x8B, 0x07                          ; 11: lock mov ax,[bx]: #UD
    LOCK_CASE 0x26, 0xF0, 0x88, 0x07                    ; 12: es lock mov [bx],al: #UD at the 26h
    LOCK_CASE 0xF0, 0x01, 0xD8                          ; 13: lock add ax,bx: #UD
    LOCK_CASE 0xF0, 0x80, 0x3F, 0x01                    ; 14: lock cmp byte [bx],1: #UD
    LOCK_CASE 0xF0, 0x90                                ; 15: lock nop: #UD
    LOCK_CASE 0xF0, 0x0F, 0xA3, 0x07                    ; 16: lock bt [bx],ax: #UD
    LOCK_CASE 0xF0, 0x87, 0xD8                          ; 17: lock xchg ax,bx: #UD
    mov ax, di
    shr ax, 4
    mov [gs:0x3F0], ax

    ; Far pointers: 1234h at FFFEh and 5000h at 0000h of segments 6000h (FS) and 4000h (SS);
    ; 6000h at offset 10000h of both. The 32-bit pair: 00011234h at FFFCh of 6000h.
    mov ax, 0x6000
    mov fs, ax
    mov word [fs:0xFFFE], 0x1234
    mov word [fs:0], 0x5000
    mov word [ss:0xFFFE], 0x1234
    mov word [ss:0], 0x5000
    mov ax, 0x7000
    mov es, ax
    mov word [es:0], 0x6000
    mov ax, 0x5000
    mov es, ax
    mov word [es:0], 0x6000
    ; At 5000:1234 and 6000:1234: MOV DX,CS, then a far jump to far_landed.
    mov cx, 2
    mov ax, 0x5000
.stub:
    mov es, ax
    mov dword [es:0x1234], 0xEACA8C | ((far_landed - $$) & 0xFF) << 24
    mov byte [es:0x1238], (far_landed - $$) >> 8
    mov word [es:0x1239], 0x2000
    add ax, 0x1000
    loop .stub
    mov di, 0x200

; FAR_BEGIN resume: no fault yet, resume after the case, FS = 6000h, ES = 0, SI = FFFFh.
; FAR_END: the #BR's pushed IP (or FFFFh) to the case's third word. DS may be another segment.
%macro FAR_BEGIN 1
    mov word [cs:fault_ip], 0xFFFF
    mov word [cs:resume], %1
    mov ax, 0x6000
    mov fs, ax
    xor ax, ax
    mov es, ax
    mov si, 0xFFFF
%endmacro
%macro FAR_END 0
    mov ax, [cs:fault_ip]
    mov [gs:di + 4], ax
%endmacro

    FAR_BEGIN .les
    les si, [fs:0xFFFE]
.les:
    FAR_END
    mov [gs:di], es
    mov [gs:di + 2], si
    add di, 8
    FAR_BEGIN .lds
    lds si, [fs:0xFFFE]
.lds:
    FAR_END
    mov [gs:di], ds
    mov [gs:di + 2], si
    mov ax, cs
    mov ds, ax
    add di, 8
    FAR_BEGIN .lfs
    lfs si, [fs:0xFFFE]
.lfs:
    FAR_END
    mov [gs:di], fs
    mov [gs:di + 2], si
    add di, 8
    FAR_BEGIN .lgs
    lgs si, [fs:0xFFFE]
.lgs:
    mov cx, gs
    mov dx, 0x50
    mov gs, dx
    FAR_END
    mov [gs:di], cx
    mov [gs:di + 2], si
    add di, 8
    ; BP-based: the pair in the stack segment
    FAR_BEGIN .les_bp
    mov bp, 0xFFFE
    les si, [bp]
.les_bp:
    FAR_END
    mov [gs:di], es
    mov [gs:di + 2], si
    add di, 8
    ; 32-bit offset: FFFCh holds 00011234h
    mov dword [fs:0xFFFC], 0x00011234
    FAR_BEGIN .les32
    o32 les esi, [fs:0xFFFC]
.les32:
    FAR_END
    mov [gs:di], es
    mov [gs:di + 2], si
    add di, 8
    mov word [fs:0xFFFE], 0x1234
    ; BOUND: 5800h lies within 1234h..6000h but not within 1234h..5000h
    FAR_BEGIN .bound
    mov dx, 0x5800
    bound dx, [fs:0xFFFE]
.bound:
    FAR_END
    mov word [gs:di], 0
    mov word [gs:di + 2], 0
    add di, 8
    FAR_BEGIN .call
    call far [fs:0xFFFE]
.call:
    FAR_END
    add di, 8
    FAR_BEGIN .jmp
    jmp far [fs:0xFFFE]
.jmp:
    FAR_END
    add di, 8
    mov ax, di
    sub ax, 0x200
    shr ax, 3
    mov [gs:0x3F2], ax

    ; ENTER with ESP = 00010000h on the 16-bit stack.
    mov di, 0x300
%macro ENTER_CASE 1+
    mov esp, 0x00010000
    mov ebp, 0x12345678
    %1
    mov [gs:di], ebp
    mov [gs:di + 4], esp
    add di, 8
    mov esp, 0xF000
%endmacro
    ENTER_CASE o32 enter 0, 0
    ENTER_CASE o32 enter 8, 0
    ENTER_CASE o32 enter 0, 1
    ENTER_CASE enter 4, 0
    mov ax, di
    sub ax, 0x300
    shr ax, 3
    mov [gs:0x3F4], ax

    mov word [gs:0x3FE], 0x600D
    hlt

; The #BR and #UD handler: notes the pushed IP and resumes after the case.
fault_handler:
    pop ax
    mov [cs:fault_ip], ax
    pop ax
    popf
    jmp [cs:resume]

far_landed:
    mov ax, 0x2000
    mov ds, ax
    mov ax, 0x4000
    mov ss, ax
    mov esp, 0xF000
    mov [gs:di], dx
    mov word [gs:di + 2], 0xFFFF
    jmp [resume]

fault_ip: dw 0
resume: dw 0
