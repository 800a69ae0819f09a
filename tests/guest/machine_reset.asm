; Adds a line to LOG.TXT. When the log was new, it then resets the machine in the way its
; command line names; else, or after that, it spins. Modes:
;   92   port 92h bit 0
;   64   the keyboard controller's reset pulse (FEh to port 64h)
;   key  nothing: waits for Ctrl+Alt+Del or the frontend's reset
;   pm   port 92h from protected mode with paging on
;   tf   a triple fault: #UD in protected mode with an empty IDT (#GP, #DF, then shutdown)
; A machine that restarts runs its start-up again, and with it this program: a second line.
        org     100h

        mov     dx, logname
        mov     ax, 3D01h               ; open for writing
        int     21h
        jnc     .existed
        mov     ah, 3Ch                 ; not there yet: create it
        xor     cx, cx
        int     21h
        jc      spin
        jmp     .opened
.existed:
        mov     byte [again], 1
.opened:
        mov     bx, ax
        mov     ax, 4202h               ; to its end
        xor     cx, cx
        xor     dx, dx
        int     21h
        mov     ah, 40h
        mov     cx, lineend - line
        mov     dx, line
        int     21h
        mov     ah, 3Eh
        int     21h
        cmp     byte [again], 0
        jne     spin

        mov     si, 81h
.blank: lodsb
        cmp     al, ' '
        je      .blank
        cmp     al, '9'
        je      port92
        cmp     al, '6'
        je      port64
        cmp     al, 'p'
        je      protected
        cmp     al, 't'
        jne     spin
        mov     byte [triple], 1
        jmp     protected
spin:   sti
        jmp     spin

port92: in      al, 92h
        or      al, 1
        out     92h, al
        jmp     spin

port64: mov     al, 0FEh
        out     64h, al
        jmp     spin

; Paging maps the first 4 MB onto itself; the tables lie on the first 4 KB boundary 4 KB past
; this program's start.
protected:
        cli
        xor     eax, eax
        mov     ax, cs
        shl     eax, 4
        mov     ebx, eax                ; linear base of this segment
        mov     [gdt_code + 2], ax
        mov     [gdt_data + 2], ax
        shr     eax, 16
        mov     [gdt_code + 4], al
        mov     [gdt_data + 4], al
        lea     eax, [ebx + gdt]
        mov     [gdtr + 2], eax

        lea     edi, [ebx + 1FFFh]
        and     edi, ~0FFFh             ; page directory, linear
        mov     edx, edi
        shr     edi, 4
        mov     es, di
        xor     di, di
        lea     eax, [edx + 1000h + 3]  ; the one table, present and writable
        stosd
        mov     cx, 1023
        xor     eax, eax
        rep     stosd
        mov     eax, 3                  ; table: page i at i * 4 KB
        mov     cx, 1024
.fill:  stosd
        add     eax, 1000h
        loop    .fill

        lgdt    [gdtr]
        mov     cr3, edx
        mov     eax, cr0
        or      eax, 80000001h
        mov     cr0, eax
        jmp     08h:.inside
.inside:
        mov     ax, 10h
        mov     ds, ax
        cmp     byte [triple], 0
        je      .port92
        lidt    [no_idt]
        ud2
.port92:
        in      al, 92h
        or      al, 1
        out     92h, al
.hold:  jmp     .hold

again   db      0
triple  db      0
no_idt  dw      0
        dd      0
logname db      "LOG.TXT", 0
line    db      "run", 13, 10
lineend:

        align   8
gdt:    dq      0
gdt_code:
        dw      0FFFFh, 0
        db      0, 9Ah, 0, 0
gdt_data:
        dw      0FFFFh, 0
        db      0, 92h, 0, 0
gdtr:   dw      gdtr - gdt - 1
        dd      0
