; Enters protected mode with an empty interrupt table and raises INT 3: the #GP of the missing
; gate cannot be delivered either, and the processor shuts down, which stops the machine.
        org     100h
        cpu     386

        cli
        xor     eax, eax
        mov     ax, cs
        shl     eax, 4
        mov     [gdt_code + 2], ax
        shr     eax, 16
        mov     [gdt_code + 4], al
        xor     eax, eax
        mov     ax, cs
        shl     eax, 4
        add     eax, gdt
        mov     [gdtr + 2], eax
        lgdt    [gdtr]
        lidt    [idtr]
        mov     eax, cr0
        or      al, 1
        mov     cr0, eax
        jmp     08h:inside
inside: int     3
        jmp     inside

        align   8
gdt:    dq      0
gdt_code:
        dw      0FFFFh, 0
        db      0, 9Ah, 0, 0
gdtr:   dw      gdtr - gdt - 1
        dd      0
idtr:   dw      0
        dd      0
