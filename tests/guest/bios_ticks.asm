; Paces itself by the BIOS clock, as simple games do: it asks INT 1Ah AH=00h for the tick count
; again and again, and each time the count has moved on it draws a frame (a row of the text
; screen in colours that move on with the frame).
; Command tail: the number of frames (none or 0: until a key), then it prints "TICKS DONE" with
; a checksum of the frames drawn in hex.
bits 16
org 100h

start:
    call parse_tail
    mov [frames], eax
    xor ah, ah
    int 1Ah
    mov [last_tick], dx
wait_tick:
    xor ah, ah
    int 1Ah
    cmp dx, [last_tick]
    je wait_tick
    mov [last_tick], dx
    ; A frame: row (frame mod 24) + 1 filled with the frame's letters and colours.
    push es
    mov ax, 0B800h
    mov es, ax
    mov eax, [done]
    xor edx, edx
    mov ecx, 24
    div ecx
    inc dx
    imul di, dx, 160
    mov bl, [done]
    mov cx, 80
.cell:
    mov al, bl
    and al, 1Fh
    add al, 'A'
    mov ah, bl
    and ah, 0Fh
    or ah, 10h
    stosw
    movzx eax, ax
    mov edx, [sum]
    rol edx, 5
    add edx, eax
    mov [sum], edx
    inc bl
    loop .cell
    pop es
    inc dword [done]
    mov eax, [frames]
    test eax, eax
    jnz .counted
    mov ah, 01h
    int 16h
    jz wait_tick
    xor ax, ax
    int 16h
    jmp finish
.counted:
    cmp [done], eax
    jb wait_tick

finish:
    mov ah, 02h
    xor bh, bh
    mov dx, 1700h
    int 10h
    mov dx, msg_done
    mov eax, [sum]
    jmp end_with_hex

%include "tail_hex.inc"

msg_done    db 'TICKS DONE $'
align 4
frames      dd 0
done        dd 0
sum         dd 0
last_tick   dw 0
