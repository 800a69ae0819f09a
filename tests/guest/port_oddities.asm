; Port writes a guest may make that the machine does not model, each followed by the standard set
; up again; the command tail's letters pick them, in order:
;   A  the interrupt controller's ICW1 with the address bits of an 8080
;   F  ICW1 with the 4-byte interval
;   L  ICW1 with level triggering
;   E  ICW4 asking for 8085 mode
;   P  the poll command, and its answer read
;   R  rotating EOIs
;   C  a callback instruction of a number nobody allocated
;   2  IRQ 2 raised by a sound card set to it, with nothing on the slave
; Prints DONE when the machine went on through all of them.
        org     100h
        in      al, 21h
        mov     [mask], al
        mov     si, 81h
.next:  lodsb
        cmp     al, 0Dh
        je      .end
        mov     di, table
.find:  cmp     byte [di], 0
        je      .next
        cmp     al, [di]
        je      .run
        add     di, 3
        jmp     .find
.run:   push    si
        cli
        call    [di+1]
        mov     al, [mask]
        out     21h, al
        sti
        pop     si
        jmp     .next
.end:   mov     ah, 9
        mov     dx, done
        int     21h
        mov     ax, 4C00h
        int     21h

table   db      'A'
        dw      icw_8080
        db      'F'
        dw      icw_interval
        db      'L'
        dw      icw_level
        db      'E'
        dw      icw4_8085
        db      'P'
        dw      poll
        db      'R'
        dw      rotate
        db      'C'
        dw      callback
        db      '2'
        dw      irq2
        db      0

icw_8080:
        mov     al, 0F1h
        jmp     init
icw_interval:
        mov     al, 15h
        jmp     init
icw_level:
        mov     al, 19h
        jmp     init
icw4_8085:
        mov     al, 11h
        out     20h, al
        mov     al, 8
        out     21h, al
        mov     al, 4
        out     21h, al
        xor     al, al
        out     21h, al
        mov     al, 11h
        jmp     init
poll:   mov     al, 0Ch
        out     20h, al
        in      al, 20h
        test    al, 80h
        jz      .none
        mov     al, 20h                 ; the answer acknowledged a request: end it
        out     20h, al
.none:  ret
rotate: mov     al, 0A0h                ; on non-specific EOI
        out     20h, al
        mov     al, 0E0h                ; on specific EOI
        out     20h, al
        ret
callback:
        db      0FEh, 38h
        dw      127
        ret
irq2:   mov     dx, 224h
        mov     al, 80h
        out     dx, al
        inc     dx
        mov     al, 1
        out     dx, al
        mov     dx, 22Ch
        mov     al, 0F2h
        out     dx, al
        sti
        mov     cx, 5
.wait:  hlt                             ; timer ticks: the request is served or dropped
        loop    .wait
        cli
        mov     dx, 224h
        mov     al, 80h
        out     dx, al
        inc     dx
        mov     al, 2                   ; back on IRQ 5
        out     dx, al
        mov     dx, 22Eh                ; acknowledge the card
        in      al, dx
        ret

; ICW1 in AL, then the PC's vector base 8, the slave on input 2 and 8086 mode.
init:   out     20h, al
        mov     al, 8
        out     21h, al
        mov     al, 4
        out     21h, al
        mov     al, 1
        out     21h, al
        ret

mask    db      0
done    db      'DONE$'
