; Stays resident with 20h paragraphs and return code 5.
bits 16
org 100h
    mov dx, 20h
    mov ax, 3105h
    int 21h
