; Drives the speaker by hand: bit 1 of port 61h high for 600 timer clocks and low for 1800, timed
; by reading timer counter 0 (reprogrammed as a rate generator over the full 65536 clocks, so the
; BIOS clock keeps its pace). Edges are placed at their due time, not when they are noticed, so
; the period keeps its length. Runs for about two seconds.
bits 16
org 100h

HIGH_CLOCKS equ 600
LOW_CLOCKS equ 1800

start:
    call pit_start
    mov bp, 1000            ; 1000 periods of 2 ms
.period:
    in al, 61h
    and al, 0FCh
    or al, 2
    out 61h, al
    mov dx, HIGH_CLOCKS
    call wait_clocks
    in al, 61h
    and al, 0FCh
    out 61h, al
    mov dx, LOW_CLOCKS
    call wait_clocks
    dec bp
    jnz .period
    mov ax, 4C00h
    int 21h

%include "snd_common.inc"
