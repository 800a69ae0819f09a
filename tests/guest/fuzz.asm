; A guest fuzzer: FUZZ seed mode [calls]. Makes random calls, from a seed (1-65535) so that a run
; can be made again, and prints "FUZZ seed mode count END" through the BIOS when done.
;   D  INT 21h: functions from a table, with handles it got back and pointers into buffers of
;      path characters
;   B  BIOS and driver interrupts (video, disk, keyboard, clock, system, mouse, EMS, multiplex)
;   P  port reads and writes over the ranges of the machine's devices
;   A  all of these, mixed
; Calls that would end it, wait for a key or write outside its own buffers are left out. A
; division or invalid-opcode fault it meets goes back to its loop; Ctrl-Break is ignored and a
; critical error fails the call. The counter is printed every 256 calls.
        org     100h
%include "xorshift.inc"
        cpu     386

        mov     sp, stack_top
        mov     si, 81h
        call    number
        test    ax, ax
        jnz     .seeded
        inc     ax
.seeded:
        mov     [seed], ax
        mov     [rnd], ax
        call    blanks
        lodsb
        and     al, 0DFh
        mov     [mode], al
        call    number
        test    ax, ax
        jz      .count
        mov     [calls], ax
.count:
        ; Faults and breaks come back here.
        xor     ax, ax
        mov     es, ax
        mov     eax, [es:0*4]
        mov     [old0], eax
        mov     eax, [es:6*4]
        mov     [old6], eax
        cli
        mov     word [es:0*4], fault
        mov     [es:0*4+2], cs
        mov     word [es:6*4], fault
        mov     [es:6*4+2], cs
        sti
        mov     ax, 2523h
        mov     dx, ignore
        int     21h
        mov     ax, 2524h
        mov     dx, critical
        int     21h
        ; A buffer of path characters, ended with a zero and a "$" for the string output.
        mov     di, paths
        mov     cx, PATHS_SIZE - 2
.fill:  call    random
        xor     dx, dx
        mov     bx, path_chars_len
        div     bx
        mov     bx, dx
        mov     al, [path_chars + bx]
        mov     [di], al
        inc     di
        loop    .fill
        mov     word [di], 24h << 8

main:   mov     [saved_sp], sp
        mov     ax, [done]
        cmp     ax, [calls]
        jae     finish
        inc     word [done]
        test    al, al
        jnz     .nocount
        call    show
.nocount:
        push    cs
        pop     ds
        push    cs
        pop     es
        call    random
        mov     bl, [mode]
        cmp     bl, 'D'
        je      .dos
        cmp     bl, 'B'
        je      .bios
        cmp     bl, 'P'
        je      .port
        and     ax, 3
        jz      .bios
        cmp     al, 1
        je      .port
.dos:   call    dos_call
        jmp     main
.bios:  call    bios_call
        jmp     main
.port:  call    port_call
        jmp     main

fault:  ; From a fault: the loop again, on its own stack and segments.
        push    cs
        pop     ds
        mov     ax, cs
        mov     ss, ax
        mov     sp, [saved_sp]
        sti
        inc     word [faults]
        jmp     main

ignore: iret
critical:
        mov     al, 3                   ; fail the call
        iret

finish: push    cs
        pop     ds
        xor     ax, ax
        mov     es, ax
        cli
        mov     eax, [old0]
        mov     [es:0*4], eax
        mov     eax, [old6]
        mov     [es:6*4], eax
        sti
        mov     ax, 3                   ; a text mode to read the result in
        int     10h
        call    show
        mov     si, endmsg
        call    print
        mov     ax, 4C00h
        int     21h

; ---- INT 21h ----

dos_call:
        call    random
        xor     dx, dx
        mov     bx, dos_funcs_len
        div     bx
        mov     bx, dx
        mov     ah, [dos_funcs + bx]
        mov     [func], ah
        call    random
        mov     [regs_al], al
        call    pick_handle
        mov     [regs_bx], ax
        call    random
        and     ax, 0FFh                ; counts stay inside the buffers
        mov     [regs_cx], ax
        call    pointer
        mov     [regs_dx], ax
        call    pointer
        mov     [regs_di], ax
        call    pointer
        mov     si, ax
        mov     ah, [func]
        mov     al, [regs_al]
        cmp     ah, 3Fh
        jne     .call
        ; No read from a device: CON would wait for a key.
        push    ax
        mov     ax, 4400h
        mov     bx, [regs_bx]
        int     21h
        pop     ax
        jc      .call
        test    dl, 80h
        jnz     .skip
.call:  cmp     ah, 44h
        jne     .notioctl
        and     al, 0Fh
.notioctl:
        cmp     ah, 42h
        jne     .notseek
        xor     cx, cx                  ; seeks within 64 KB, so a file grows little
        mov     [regs_cx], cx
.notseek:
        cmp     ah, 06h
        jne     .notraw
        mov     dl, 0FFh                ; input that does not wait, or output of DL
.notraw:
        mov     bx, [regs_bx]
        mov     cx, [regs_cx]
        cmp     ah, 06h
        je      .raw
        mov     dx, [regs_dx]
.raw:   mov     di, [regs_di]
        cmp     ah, 1Ah
        jne     .go
        mov     dx, dta
.go:    int     21h
        push    cs
        pop     ds
        push    cs
        pop     es
        jc      .skip
        ; Handles it got back join the table.
        mov     bl, [func]
        cmp     bl, 3Ch
        je      .keep
        cmp     bl, 3Dh
        je      .keep
        cmp     bl, 45h
        je      .keep
        cmp     bl, 5Ah
        je      .keep
        cmp     bl, 5Bh
        je      .keep
        cmp     bl, 6Ch
        jne     .skip
.keep:  mov     bx, [next_handle]
        mov     [handles + bx], al
        inc     bx
        and     bx, 7
        mov     [next_handle], bx
.skip:  ret

; A handle from the table, now and then any number.
pick_handle:
        call    random
        test    ah, 0C0h
        jz      .any
        and     ax, 7
        mov     bx, ax
        movzx   ax, byte [handles + bx]
        ret
.any:   and     ax, 1Fh
        ret

; An offset into the path buffer (which a zero and a "$" end).
pointer:
        call    random
        xor     dx, dx
        mov     bx, PATHS_SIZE - 2
        div     bx
        lea     ax, [paths]
        add     ax, dx
        ret

; ---- BIOS and drivers ----

bios_call:
        call    random
        xor     dx, dx
        mov     bx, bios_calls_len
        div     bx
        shl     dx, 2
        mov     bx, dx
        mov     al, [bios_calls + bx]   ; interrupt
        mov     [vector], al
        mov     ah, [bios_calls + bx + 1]
        mov     [func], ah
        mov     al, [bios_calls + bx + 2]
        mov     [func_mask], al
        call    random
        and     ah, [func_mask]
        or      ah, [func]
        mov     [regs_ax], ax
        call    random
        mov     [regs_cx], ax
        call    pointer
        mov     [regs_dx], ax
        call    pointer
        mov     bx, ax
        mov     di, ax
        mov     si, ax
        mov     bp, ax
        mov     al, [vector]
        mov     [.int + 1], al
        mov     ax, [regs_ax]
        mov     cx, [regs_cx]
        mov     dx, [regs_dx]
        cmp     byte [vector], 10h
        jne     .notvideo
        xor     ch, ch                  ; palette blocks stay inside the buffer
.notvideo:
        cmp     byte [vector], 13h
        jne     .notdisk
        mov     al, 1                   ; one sector into the buffer
        and     cl, 3Fh
        call    random                  ; any drive and head
        mov     dx, ax
        mov     ax, [regs_ax]
        mov     al, 1
.notdisk:
        cmp     byte [vector], 15h
        jne     .notsys
        cmp     ah, 86h
        jne     .notsys
        xor     cx, cx                  ; short waits
.notsys:
        cmp     byte [vector], 16h
        jne     .notkey
        and     ah, 0EFh                ; no read that waits
        or      ah, 01h
.notkey:
        jmp     .int                    ; the interrupt number just written takes effect
.int:   int     10h
        push    cs
        pop     ds
        push    cs
        pop     es
        ret

; ---- Ports ----

port_call:
        call    random
        xor     dx, dx
        mov     bx, port_ranges_len
        div     bx
        shl     dx, 2
        mov     bx, dx
        mov     cx, [port_ranges + bx + 2]
        mov     bx, [port_ranges + bx]
        call    random
        xor     dx, dx
        div     cx
        add     dx, bx
        call    random
        test    ah, 3
        jz      .read
        ; Keep the PIC's mask from shutting the timer and keyboard off for good.
        cmp     dx, 21h
        jne     .out
        and     al, 0FCh
.out:   out     dx, al
        ret
.read:  in      al, dx
        ret

; ---- Helpers ----

; xorshift, 16 bits: AX the next number.
random: mov     ax, [rnd]
        XORSHIFT16
        mov     [rnd], ax
        ret

; A decimal number at DS:SI after blanks, into AX.
number: call    blanks
        xor     ax, ax
.digit: movzx   bx, byte [si]
        sub     bl, '0'
        cmp     bl, 9
        ja      .done
        imul    ax, ax, 10
        add     ax, bx
        inc     si
        jmp     .digit
.done:  ret

blanks: cmp     byte [si], ' '
        jne     .done
        inc     si
        jmp     blanks
.done:  ret

; "FUZZ seed mode count " through the BIOS.
show:   push    si
        mov     si, fuzzmsg
        call    print
        mov     ax, [seed]
        call    decimal
        mov     al, ' '
        call    putc
        mov     al, [mode]
        call    putc
        mov     al, ' '
        call    putc
        mov     ax, [done]
        call    decimal
        mov     al, ' '
        call    putc
        pop     si
        ret

print:  lodsb
        test    al, al
        jz      .done
        call    putc
        jmp     print
.done:  ret

putc:   push    bx
        mov     ah, 0Eh
        xor     bx, bx
        int     10h
        pop     bx
        ret

decimal:
        mov     bx, 10
        xor     cx, cx
.div:   xor     dx, dx
        div     bx
        push    dx
        inc     cx
        test    ax, ax
        jnz     .div
.out:   pop     ax
        add     al, '0'
        call    putc
        loop    .out
        ret

; ---- Tables ----

; INT 21h functions that neither end the program, wait for a key, move its memory nor its
; vectors.
dos_funcs:
        db      02h, 06h, 09h, 0Bh, 0Dh, 0Eh, 19h, 1Ah, 2Ah, 2Ch, 2Fh, 30h, 33h, 35h, 36h
        db      39h, 3Ah, 3Bh, 3Ch, 3Dh, 3Eh, 3Fh, 40h, 41h, 42h, 43h, 44h, 45h, 46h, 47h
        db      4Eh, 4Fh, 54h, 56h, 57h, 59h, 5Ah, 5Bh, 5Ch, 60h, 68h, 6Ch
        db      3Ch, 3Dh, 3Eh, 3Fh, 40h, 42h, 3Ch, 3Dh, 40h
dos_funcs_len equ $ - dos_funcs

; Interrupt, AH base, AH bits taken at random, unused: the functions of each that neither wait
; for a key, switch the processor's mode nor copy memory over its own.
bios_calls:
        db      10h, 00h, 1Fh, 0        ; video 00h-1Fh
        db      10h, 0Eh, 00h, 0
        db      13h, 00h, 03h, 0        ; disk reset, status, read, write
        db      13h, 08h, 00h, 0
        db      13h, 15h, 00h, 0
        db      16h, 01h, 12h, 0        ; keyboard: only the calls that do not wait
        db      1Ah, 00h, 07h, 0        ; clock
        db      15h, 86h, 00h, 0        ; short wait
        db      15h, 88h, 00h, 0
        db      15h, 0C0h, 00h, 0
        db      33h, 00h, 1Fh, 0        ; mouse
        db      67h, 40h, 0Fh, 0        ; EMS 40h-4Fh
        db      2Fh, 16h, 00h, 0
        db      2Fh, 43h, 00h, 0        ; XMS
        db      11h, 00h, 00h, 0
        db      12h, 00h, 00h, 0
bios_calls_len equ ($ - bios_calls) / 4

; First port, count.
port_ranges:
        dw      000h, 10h, 020h, 2, 040h, 4, 060h, 1, 061h, 1, 070h, 2, 080h, 10h
        dw      0A0h, 2, 0C0h, 20h, 200h, 8, 220h, 10h, 240h, 10h, 278h, 3, 2F8h, 8
        dw      330h, 2, 378h, 3, 388h, 4, 3B0h, 30h, 3F8h, 8, 92h, 1
port_ranges_len equ ($ - port_ranges) / 4

path_chars:
        db      'ABCFZ*?.\\:. 1~'
path_chars_len equ $ - path_chars

fuzzmsg db      13, 10, 'FUZZ ', 0
endmsg  db      'END', 13, 10, 0
mode    db      'A'
calls   dw      3000
done    dw      0
faults  dw      0
seed    dw      1
rnd     dw      1
func    db      0
func_mask db    0
vector  db      0
regs_al db      0
regs_ax dw      0
regs_bx dw      0
regs_cx dw      0
regs_dx dw      0
regs_di dw      0
saved_sp dw     0
next_handle dw  0
handles db      0, 1, 2, 3, 4, 5, 6, 7
old0    dd      0
old6    dd      0

PATHS_SIZE equ 1024
        align   16
paths:  times PATHS_SIZE db 0
        times 256 db 0                  ; room behind it for what a call writes past a pointer
dta:    times 128 db 0
        times 1024 db 0
stack_top:
