; A DOS program that crashes as a DOS extender's program does: in protected mode with paging it
; reads a page that is not present, and its page-fault handler never returns: it goes back to
; real mode and ends the program through INT 21h AH=4Ch with exit code 7. The batch file that
; ran it then goes on.
; Paging maps the first 4 MB onto itself but for linear page 300h; the tables lie on the first
; 4 KB boundary 4 KB past this program's start.
        org     100h

        cli
        mov     [rm_seg], cs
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
        lea     eax, [ebx + idt]
        mov     [idtr + 2], eax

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
        mov     dword [es:1000h + 300h * 4], 0

        lgdt    [gdtr]
        lidt    [idtr]
        mov     cr3, edx
        mov     eax, cr0
        or      eax, 80000001h
        mov     cr0, eax
        jmp     08h:.inside
.inside:
        mov     ax, 10h
        mov     ds, ax
        mov     ss, ax                  ; the same base as the DOS stack's
        mov     ax, 18h
        mov     es, ax
        mov     eax, [es:dword 300000h]
.hold:  jmp     .hold

; Through a 286 interrupt gate, on the program's stack.
pf_handler:
        mov     eax, cr0
        and     eax, 7FFFFFFEh
        mov     cr0, eax
        jmp     far [cs:rm_entry]
real:
        mov     ax, cs
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        lidt    [rm_idtr]
        sti
        mov     ax, 4C07h
        int     21h

rm_entry dw     real
rm_seg  dw      0

        align   8
gdt:    dq      0
gdt_code:
        dw      0FFFFh, 0
        db      0, 9Ah, 0, 0
gdt_data:
        dw      0FFFFh, 0
        db      0, 92h, 0, 0
        dw      0FFFFh, 0               ; flat data, 4 GB
        db      0, 92h, 8Fh, 0
gdtr:   dw      gdtr - gdt - 1
        dd      0

idt:    times 14 dq 0
        dw      pf_handler, 08h
        db      0, 86h
        dw      0
idtr:   dw      idtr - idt - 1
        dd      0
rm_idtr dw      3FFh
        dd      0
