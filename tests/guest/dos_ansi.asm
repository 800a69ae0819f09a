; ANSI sequences on CON through AH=09h: clear, cursor positions and moves, colours, save and
; restore, erase to the end of the line, an unknown sequence and ESC without "[".
bits 16
org 100h
    mov dx, text
    mov ah, 09h
    int 21h
    mov ax, 4C00h
    int 21h
text:
    db 27, "[2J", "AB"
    db 27, "[5;10H", "X"
    db 27, "[1;31m", "R"
    db 27, "[0m", 27, "[s"
    db 27, "[20;1H", "Y"
    db 27, "[u", "Z"
    db 27, "[2A", 27, "[3D", "U"
    db 27, "[1;1H", 27, "[K"
    db 27, "[44;33m", "C"
    db 27, "[0m", 27, "[?7h"
    db 27, "xQ"
    db 27, "[99;99H"
    db 27, "[1D", "!"
    db 27, "[1;2;3;4;5;6;7;8;9;10;11;12;0m"
    db 27, "[300B", "$"
