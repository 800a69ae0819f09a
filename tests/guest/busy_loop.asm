; Spins for ever with interrupts on and never calls DOS again: a program that does not give the
; machine back, which only the stop key ends.
        org     100h
        sti
.spin:  jmp     .spin
