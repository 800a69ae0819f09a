; The mouse driver from a DOS program: reset, position, ranges, the event routine fed by the
; test's INT 60h hook (1 moves the pointer, 2 presses and 3 releases the left button), the
; counters, the far-call entry and the state block. Ends with the pointer shown.
%include "dos_common.inc"
        org 100h

%macro M 1
        mov ax, %1
        int 33h
%endmacro

start:  M 0                     ; reset
        RES                     ; FFFFh
        mov ax, bx
        RES                     ; 3 buttons
        M 3
        mov ax, cx
        RES
        mov ax, dx
        RES
        mov cx, 600             ; ranges in reverse order
        mov dx, 40
        M 7
        mov cx, 150
        mov dx, 16
        M 8
        mov cx, 1000            ; beyond the range, then below it
        mov dx, 0
        M 4
        M 3
        mov ax, cx
        RES
        mov ax, dx
        RES
        M 31h
        RES
        mov ax, bx
        RES
        mov ax, cx
        RES
        mov ax, dx
        RES
        mov cx, 200
        mov dx, 80
        M 4
        push cs
        pop es
        mov dx, handler
        mov cx, 7Fh
        M 0Ch
        M 1                     ; show
        mov ax, 1               ; motion
        int 60h
        call waitev
        mov ax, 2               ; left press
        int 60h
        call waitev
        mov ax, 3               ; left release
        int 60h
        call waitev
        mov ax, [evcount]
        RES
        mov si, events          ; type, buttons, x, y of each event
        mov cx, 12
.ev:    lodsw
        RES
        loop .ev
        push ds                 ; the pointer's cell and the one it left, in text memory
        mov ax, 0B800h
        mov ds, ax
        mov al, [(11*80+27)*2+1]
        mov ah, [(10*80+25)*2+1]
        pop ds
        RES
        M 0Bh                   ; motion counters
        mov ax, cx
        RES
        mov ax, dx
        RES
        mov bx, 0               ; left presses
        M 5
        mov ax, bx
        RES
        mov ax, cx
        RES
        mov bx, 7               ; counts as the middle button
        M 5
        mov ax, bx
        RES
        ; The far-call entry: version through near pointers to the register variables.
        mov ax, 3533h
        int 21h
        add bx, 2
        mov [entry], bx
        mov [entry+2], es
        mov word [vax], 24h
        push vax
        push vbx
        push vcx
        push vdx
        call far [entry]
        mov ax, [vbx]
        RES
        ; The state block round-trips; a block of garbage is taken without harm.
        M 15h
        mov ax, bx
        RES
        push cs
        pop es
        mov dx, state
        M 16h
        mov cx, 0
        mov dx, 0
        M 4
        mov dx, state
        M 17h
        M 3
        mov ax, cx
        RES
        mov ax, dx
        RES
        mov di, junk
        mov cx, 488
        mov al, 0FFh
        rep stosb
        cli                     ; the junk names an event routine: none may run before the reset
        mov dx, junk
        M 17h
        mov ax, 1               ; motion, counters and position over the junk
        int 60h
        M 0Bh
        M 3
        M 21h
        sti
        RES                     ; FFFFh: the driver still answers
        M 3
        mov ax, cx
        RES
        EXIT 0

; Waits for one more event routine call.
waitev: sti
        mov bx, [evcount]
        mov cx, 0
.w:     cmp [evcount], bx
        jne .done
        loop .w
.done:  ret

handler:
        push di
        mov di, [cs:evcount]
        cmp di, 3
        jae .full
        shl di, 3
        mov [cs:events+di], ax
        mov [cs:events+di+2], bx
        mov [cs:events+di+4], cx
        mov [cs:events+di+6], dx
.full:  inc word [cs:evcount]
        pop di
        retf

resptr  dw 0100h
evcount dw 0
events  times 12 dw 0
entry   dd 0
vax     dw 0
vbx     dw 0
vcx     dw 0
vdx     dw 0
state   times 488 db 0
junk    times 488 db 0
