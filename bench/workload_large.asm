; Fixed real-mode workload for the core benchmarks: the shape of a large-model C program built
; for a 386. Far calls and returns between code segments with far pointer arguments on the
; stack (LDS, LES, BP frames), calls of DOS through INT 21h into a handler of its own that
; returns by IRET, segment register loads, 32-bit arithmetic and moves in 16-bit code (66h),
; and a far block copy by REP MOVSD and REP MOVSW.
; Loaded at 4000:0000 with DS = ES = 3000h and SS:SP = 2000:FFFE; the data lies at 3000:9000.
    bits 16
    org 0

LOADSEG equ 0x8000
DATA2 equ 0x3900                        ; 3000:9000, as a segment of its own
%define FARSEG(l) (LOADSEG + ((l) - start) / 16)

start:
    cld
    xor ax, ax                          ; INT 21h comes to the handler below
    mov es, ax
    mov word [es:0x21 * 4], dos - seg_dos
    mov word [es:0x21 * 4 + 2], FARSEG(seg_dos)
    push ds
    pop es
    mov di, 0x9000                      ; the block the copies take
    mov cx, 32
    mov ax, 0xC3C3
    rep stosw
    xor ebp, ebp
round:
    push ds                             ; records(MK_FP(ds, 0x9100))
    push word 0x9100
    call FARSEG(seg_a):(records - seg_a)
    add sp, 4
    mov ah, 0x2C                        ; the time, from the handler's counter
    int 0x21
    mov ah, 0x40                        ; a short write: the handler sums its bytes
    mov cx, 12
    mov si, 0x9000
    int 0x21
    push ds                             ; fmemcpy(MK_FP(ds, 0x9200), MK_FP(ds, 0x9000), 32)
    push word 0x9200
    push ds
    push word 0x9000
    push word 32
    call FARSEG(seg_b):(fmemcpy - seg_b)
    add sp, 10
    inc ebp
    jmp round

    align 16
seg_a:
; void far records(struct rec far *p): 32-bit fields of one record, and a far call deeper.
records:
    push bp
    mov bp, sp
    push si
    push ds
    lds si, [bp + 6]
    mov eax, [si]
    add eax, [si + 4]
    mov [si + 8], eax
    sub dword [si + 12], 3
    inc dword [si + 16]
    mov edx, eax
    shr edx, 3
    xor [si + 20], edx
    cmp eax, [si + 24]
    jb .below
    or dword [si + 28], 1
.below:
    movzx ecx, word [si + 2]
    and ecx, 0xFF
    add [si + 32], ecx
    push word [si + 36]
    push word [si + 38]
    call FARSEG(seg_b):(helper - seg_b)
    add sp, 4
    mov [si + 40], ax
    mov [si + 42], dx
    pop ds
    pop si
    pop bp
    retf

    align 16
seg_b:
; long far helper(int a, int b)
helper:
    push bp
    mov bp, sp
    mov ax, [bp + 6]
    mov dx, [bp + 8]
    add ax, dx
    adc dx, 0
    pop bp
    retf

; void far fmemcpy(void far *dst, void far *src, unsigned words)
fmemcpy:
    push bp
    mov bp, sp
    push si
    push di
    push ds
    mov cx, [bp + 6]
    lds si, [bp + 8]
    les di, [bp + 12]
    shr cx, 1
    rep movsd
    adc cx, cx
    rep movsw
    pop ds
    push ds
    pop es
    pop di
    pop si
    pop bp
    retf

    align 16
seg_dos:
; INT 21h: AH = 2Ch counts in a dword of its own data segment and returns it in CX:DX;
; AH = 40h sums CX bytes at DS:SI into AX.
dos:
    sti
    cmp ah, 0x40
    je .write
    push ds
    mov ax, DATA2
    mov ds, ax
    inc dword [0x300]
    mov cx, [0x300]
    mov dx, [0x302]
    pop ds
    iret
.write:
    push si
    push cx
    push bx
    xor bx, bx
.sum:
    lodsb
    add bl, al
    adc bh, 0
    loop .sum
    mov ax, bx
    pop bx
    pop cx
    pop si
    iret
