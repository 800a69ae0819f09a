; A DOS extender's use of VCPI: the installation check, the protected-mode interface with its
; page table and descriptors, pages taken and given back, the switch to protected mode at
; ring 0 and, through the server's protected-mode entry, back to virtual-8086 mode under the
; server's monitor, where a DOS call, a port beyond the I/O map, an instruction the monitor
; cannot carry out (LGDT, reflected as INT 6) and a HLT that waits for the next timer interrupt
; are tried before the program ends.
%include "dos_common.inc"
        org 100h

%macro RESAH 0
        mov al, ah
        xor ah, ah
        RES
%endmacro

start:  mov [rm_seg], cs
        mov ax, 2506h
        mov dx, ud_handler
        int 21h
        mov ax, 0DE00h
        xor cx, cx
        mov di, 12h
        int 67h
        RESAH
        mov ax, bx
        RES                     ; 0100h
        push ds
        pop es
        mov di, ptab
        mov si, gdt + 18h       ; the server's three descriptors go into the GDT
        mov ax, 0DE01h
        int 67h
        RESAH
        mov [vcpi_entry], ebx
        mov ax, di
        sub ax, ptab
        RES                     ; 400h
        mov eax, [ptab + 4 * 0FFh]
        shr eax, 12
        RES                     ; entry 255 maps 110000h
        mov ax, 0DE04h
        int 67h
        RESAH
        mov [page], edx
        mov edx, [page]
        mov ax, 0DE05h
        int 67h
        RESAH
        mov edx, [page]         ; given back already
        mov ax, 0DE05h
        int 67h
        RESAH
        mov ax, 0DE06h
        mov cx, 20h
        int 67h
        mov eax, edx
        shr eax, 4
        RES                     ; 2000h
        ; Descriptor bases from the program's linear address.
        xor eax, eax
        mov ax, cs
        shl eax, 4
        mov [base], eax
        mov bx, gdt + 08h
        call set_base
        mov bx, gdt + 10h
        call set_base
        add eax, tss
        mov bx, gdt + 30h
        call set_base
        mov eax, [base]
        add eax, gdt
        mov [gdtr + 2], eax
        mov eax, [base]
        add eax, pm_entry
        sub eax, [base]
        mov [rec_eip], eax
        mov eax, [base]
        add eax, gdtr
        mov [rec_gdt], eax
        mov eax, [base]
        add eax, idtr
        mov [rec_idt], eax
        mov esi, [base]
        add esi, record
        mov ax, 0DE0Ch
        int 67h
        mov ax, 0BADh           ; not reached
        RES
        EXIT 1

%include "set_base.inc"

        bits 32
pm_entry:
        mov ax, 10h
        mov ds, ax
        mov ss, ax
        mov esp, pm_stack_top
        mov dword [pm_marker], 1234h
        mov eax, cr0
        and eax, 1
        mov [pm_cr0], eax
        mov ax, 0DE03h          ; free pages through the protected-mode entry
        pushfd
        call far [vcpi_entry]
        mov [pm_ah], ax
        mov [pm_free], edx
        movzx eax, word [rm_seg]
        push eax                ; GS
        push eax                ; FS
        push eax                ; DS
        push eax                ; ES
        push eax                ; SS
        push dword v86_stack_top
        push dword 0            ; EFLAGS: the server's
        push eax                ; CS
        push dword v86_back     ; EIP
        mov ax, 0DE0Ch
        call far [vcpi_entry]
        hlt                     ; not reached

        bits 16
v86_back:
        mov ax, [pm_marker]
        RES
        mov ax, [pm_cr0]
        RES
        mov ax, [pm_ah]
        RESAH
        mov eax, [pm_free]
        test eax, eax
        setnz al
        xor ah, ah
        RES                     ; some pages free
        smsw ax
        and ax, 1
        RES                     ; PE: virtual-8086 mode
        mov ax, 0DE00h          ; in virtual-8086 mode no CX/DI condition
        mov cx, 5
        int 67h
        RESAH
        mov ah, 62h             ; a DOS call reflected to the real-mode vector
        int 21h
        mov ax, bx
        mov cx, cs
        sub ax, cx
        RES                     ; 0: our PSP
        in al, 61h              ; inside the I/O map: no fault
        mov dx, 1234h           ; beyond it: carried out by the monitor
        out dx, al
        mov ax, 0AAh
        RES
        lgdt [gdtr]             ; privileged: the monitor cannot carry it out
        mov ax, [ud_count]
        RES                     ; 1: raised to the program as INT 6
        cli                     ; no tick between the reading and the HLT
        push ds
        xor ax, ax
        mov ds, ax
        mov bx, [046Ch]
        hlt                     ; waits for the timer's interrupt, which the BIOS counts
        mov ax, [046Ch]
        pop ds
        sub ax, bx
        RES                     ; 1: one tick while halted
        pushf
        pop ax
        and ax, 200h
        RES                     ; IF on after the HLT
        EXIT 0

ud_handler:                     ; skips the 5-byte LGDT [disp16]
        push bp
        mov bp, sp
        add word [bp + 2], 5
        inc word [cs:ud_count]
        pop bp
        iret

resptr  dw 0100h
rm_seg  dw 0
ud_count dw 0
base    dd 0
page    dd 0
vcpi_entry dd 0
        dw 18h
pm_marker dd 0
pm_cr0  dd 0
pm_ah   dw 0
pm_free dd 0
        align 8
gdt     dq 0
        dw 0FFFFh, 0            ; 08h: code, 32-bit
        db 0, 9Ah, 40h, 0
        dw 0FFFFh, 0            ; 10h: data
        db 0, 92h, 40h, 0
        dq 0, 0, 0              ; 18h, 20h, 28h: the server's
        dw 67h, 0               ; 30h: TSS
        db 0, 89h, 0, 0
gdtr    dw 37h
        dd 0
idtr    dw 0
        dd 0
record:
rec_cr3 dd 0
rec_gdt dd 0
rec_idt dd 0
rec_ldt dw 0
rec_tr  dw 30h
rec_eip dd 0
rec_cs  dw 08h
        align 4
tss     times 104 db 0
ptab    times 1024 db 0
        times 256 db 0
pm_stack_top:
        times 256 db 0
v86_stack_top:
