; Code that EMS and XMS move under itself, as a hostile program does it: a routine in the EMS
; page frame maps another logical page over its own frame page and runs on in what comes there;
; an XMS move writes over the instructions right after the call that makes it, which then run;
; the frame's code is written while mapped; and another XMS move puts a new field of FIELD small
; routines, each jumping to the next, over the old one before it runs. Each round does all of
; it, adding into a sum.
; Command tail: the number of rounds (none or 0: until a key). It ends printing "EMSXMS DONE"
; and the sum.
bits 16
org 100h

start:
    call parse_tail
    mov [rounds], eax
    ; EMS: the page frame, a handle of two pages.
    mov ah, 41h
    int 67h
    test ah, ah
    jnz no_ems
    mov [frame_ptr + 2], bx
    mov [tramp_ptr + 2], bx
    mov ah, 43h
    mov bx, 3
    int 67h
    test ah, ah
    jnz no_ems
    mov [handle], dx
    ; Each logical page gets the routine's head and a tail of its own, at the frame's start.
    xor bx, bx
    mov si, tail0
    call fill_page
    mov bx, 1
    mov si, tail1
    call fill_page
    xor bx, bx
    call map_page
    ; Logical page 2 in the frame's second page: a jump into the first one's routine.
    mov ax, 4401h
    mov bx, 2
    mov dx, [handle]
    int 67h
    mov es, [frame_ptr + 2]
    mov di, 4000h
    mov si, tramp
    mov cx, tramp_len
    rep movsb
    push cs
    pop es
    ; XMS: the driver, a block holding the two variants of patch_site, 32 bytes each.
    mov ax, 4300h
    int 2Fh
    cmp al, 80h
    jne no_xms
    mov ax, 4310h
    int 2Fh
    mov [xms_entry], bx
    mov [xms_entry + 2], es
    push cs
    pop es
    mov ah, 09h
    mov dx, 12
    call far [xms_entry]
    cmp ax, 1
    jne no_xms
    mov [xms_handle], dx
    call make_fields
    mov [move_src], word 0      ; conventional memory to the block
    mov [move_src_off], word variants
    mov [move_src_off + 2], cs
    mov ax, [xms_handle]
    mov [move_dst], ax
    mov [move_dst_off], dword 0
    mov si, move_block
    mov ah, 0Bh
    call far [xms_entry]
    cmp ax, 1
    jne no_xms
    mov ax, [xms_handle]        ; from now on the block to patch_site
    mov [move_src], ax
    mov [move_dst], word 0
    mov [move_dst_off], word patch_site
    mov [move_dst_off + 2], cs
    mov [move_len], dword 32
    mov ax, [xms_handle]        ; and the fields from it over field
    mov [field_src], ax
    mov [field_dst_off], word field
    mov [field_dst_off + 2], cs

round:
    ; The routine in page 0 maps page 1 over itself and runs page 1's tail (reached by the jump
    ; in the frame's second page); then back.
    mov dx, [handle]
    mov bx, 1
    call far [tramp_ptr]
    mov dx, [handle]
    xor bx, bx
    call far [frame_ptr]
    ; Page 0's code written while mapped: its added value changes every round.
    mov es, [frame_ptr + 2]
    inc byte [es:tail_value - tail0 + head_len]
    push cs
    pop es
    ; The next variant of patch_site from the block, over the code right after the call.
    mov eax, [done_rounds]
    and eax, 1
    shl eax, 5
    mov [move_src_off], eax
    mov si, move_block
    mov ah, 0Bh
    call far [xms_entry]
patch_site:
    times 32 nop                ; a variant comes here before it runs
    ; The next field over the one that ran last round, then through it.
    mov eax, [done_rounds]
    and eax, 1
    imul eax, eax, FIELD_BYTES
    add eax, 64
    mov [field_src_off], eax
    mov si, field_block
    mov ah, 0Bh
    call far [xms_entry]
    xor ax, ax
    call field
    add [sum], ax
    inc dword [done_rounds]
    mov eax, [rounds]
    test eax, eax
    jnz .counted
    mov ah, 01h                 ; until a key
    int 16h
    jz round
    jmp finish
.counted:
    cmp [done_rounds], eax
    jb round

finish:
    mov ah, 0Ah
    mov dx, [xms_handle]
    call far [xms_entry]
    mov ah, 45h
    mov dx, [handle]
    int 67h
    mov dx, msg_done
    mov eax, [sum]
    jmp end_with_hex

no_ems:
    mov dx, msg_no_ems
    jmp fail
no_xms:
    mov dx, msg_no_xms
fail:
    mov ah, 09h
    int 21h
    mov ax, 4C01h
    int 21h

; The two fields in conventional memory at field_a and field_b (FIELD routines of ADD AX, n,
; each with a JMP to the next, n different in each; a RET at the end), then moved into the XMS
; block after the variants.
make_fields:
    mov di, field_a
    mov bx, 1
    mov dl, 05h                 ; add ax, imm16
    call make_field
    mov di, field_b
    mov bx, 3
    call make_field
    mov [move_src], word 0
    mov [move_src_off], word field_a
    mov [move_src_off + 2], cs
    mov ax, [xms_handle]
    mov [move_dst], ax
    mov [move_dst_off], dword 64
    mov [move_len], dword 2 * FIELD_BYTES
    mov si, move_block
    mov ah, 0Bh
    call far [xms_entry]
    mov [move_len], dword 64
    ret
make_field:
    mov cx, FIELD
.routine:
    mov [di], dl
    mov [di + 1], bx
    mov word [di + 3], 00EBh    ; jmp short to the next
    add di, 5
    add bx, 2
    loop .routine
    mov byte [di], 0C3h
    ret

; Logical page BX into the frame's first page.
map_page:
    mov ax, 4400h
    mov dx, [handle]
    int 67h
    ret

; Logical page BX mapped, the head and the tail at SI copied to the frame's start.
fill_page:
    push si
    call map_page
    pop si
    mov es, [frame_ptr + 2]
    xor di, di
    push si
    mov si, head
    mov cx, head_len
    rep movsb
    pop si
    mov cx, tail_len
    rep movsb
    push cs
    pop es
    ret

; The routine's head: DS our segment, DX the handle, BX the page to map over the frame's first
; page, where the code goes on.
head:
    mov ax, 4400h
    int 67h
head_len equ $ - head

; In the frame's second page, at 4000h: on to the routine at the frame's start.
tramp:
    db 0E9h                     ; jmp near 0000h from 4000h
    dw -4003h
tramp_len equ $ - tramp

; The tails, as long as each other.
tail_len equ 16
tail0:
    add word [sum], 3
tail_value equ $ - 1
    rol word [sum], 1
    retf
    times tail_len - ($ - tail0) nop
tail1:
    xor word [sum], 5A5Ah
    sub word [sum], 2
    retf
    times tail_len - ($ - tail1) nop

; patch_site's two variants.
variants:
    add word [sum], 7
    rol word [sum], 3
    times 32 - ($ - variants) nop
    xor word [sum], 1234h
    add word [sum], 0101h
    times 64 - ($ - variants) nop

%include "tail_hex.inc"

FIELD       equ 800
FIELD_BYTES equ 5 * FIELD + 1

msg_done    db 'EMSXMS DONE $'
msg_no_ems  db 'no EMS', 13, 10, '$'
msg_no_xms  db 'no XMS', 13, 10, '$'

align 4
rounds      dd 0
done_rounds dd 0
sum         dd 0
frame_ptr   dw 0, 0
tramp_ptr   dw 4000h, 0
handle      dw 0
xms_entry   dd 0
xms_handle  dw 0
move_block:
move_len    dd 64
move_src    dw 0
move_src_off dd 0
move_dst    dw 0
move_dst_off dd 0
field_block:
field_len   dd FIELD_BYTES
field_src   dw 0
field_src_off dd 0
field_dst   dw 0
field_dst_off dd 0

field       times FIELD_BYTES db 0C3h
field_a     equ $
field_b     equ field_a + FIELD_BYTES
