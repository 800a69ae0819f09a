; Called far after VESA mode 150h is set: switches the S3's doubling of dots and lines off, so
; that the adapter hands the renderer an undoubled 320x200 picture.
bits 16
org 0

    call undouble
    retf

; The S3 draws mode 150h from doubled dots and lines: count by one, 40 characters across, single
; scan and 200 lines.
undouble:
    mov dx, 3D4h
    mov ax, 4838h               ; unlock the S3 registers
    out dx, ax
    mov ax, 0A539h
    out dx, ax
    mov ax, 0011h
    out dx, ax
    mov al, 17h
    call read_crtc
    and ah, 0F7h
    out dx, ax
    mov al, 3Ah
    call read_crtc
    or ah, 10h
    out dx, ax
    mov ax, 2701h               ; horizontal display end: 40 characters
    out dx, ax
    mov al, 09h
    call read_crtc
    and ah, 60h
    out dx, ax
    mov ax, 0C712h              ; vertical display end: line 199
    out dx, ax
    mov al, 07h
    call read_crtc
    and ah, 0BDh
    out dx, ax
    ret

; AH = CRTC register AL, with DX = 3D4h on return.
read_crtc:
    out dx, al
    inc dx
    mov ah, al
    in al, dx
    xchg al, ah
    dec dx
    ret
