; Proves: instruction bytes always come from the page the code's address maps to now.
; A far jump to another CS base over the same page runs the bytes at the new address; a store
; just ahead of execution is what the next instruction runs; after the page the code runs in is
; mapped to another frame and CR3 reloaded, the next instruction comes from the new frame; an
; instruction that runs into a not-present page faults with CR2 at that page and error 0, and
; runs whole once the handler has mapped the page.
; Results: 0 from the far jump's target; 1 the immediate stored ahead; 2 the value of the
; remapped page's next instruction; 3 CR2 and 4 the error code of the fetch fault; 5 the
; immediate across the page end; 6 the number of faults; 7 the address of the page after the
; straddling instruction; 9 0x600D.
%include "pm_common.inc"

PD  equ 0x70000
PT  equ 0x71000
COPY equ 0x90000                 ; the second frame of the remapped page

    bits 16
    ; Same linear page, CS moved on by one paragraph: the target's offset is 16 lower.
    jmp 0x2001:OFS(rm_target) - 0x10
rm_back:
    jmp rm_pm

    times 0x20 - ($ - $$) hlt   ; room for the target's lower offset; never run
rm_target:
    xor bx, bx
    mov ds, bx
    mov dword [RESULTS + 0 * 4], 0x2001
    jmp 0x2000:OFS(rm_back)

rm_pm:
    PM_START
pm_main:
    mov ax, SEL_TSS0
    ltr ax

    ; A store to the immediate of the next instruction.
    mov byte [OFS(smc_imm) + 1], 0x77
smc_imm:
    mov al, 0x11
    movzx eax, al
    RESULT 1, eax

    ; Identity map of the first 4 MB, supervisor and writable.
    IDENTITY_MAP PD, PT, 3
    PAGING_ON PD

    ; The page is in the translation buffer with its first frame before its entry changes.
    call remap_warm
    ; The remapped page's second frame: a copy with another value at the marker.
    mov esi, IMAGE + OFS(remap_page)
    mov edi, COPY
    mov ecx, 1024
    push ds
    push es
    pop ds
    rep movsd
    pop ds
    mov dword [es:COPY + OFS(remap_marker) - OFS(remap_page) + 1], 0x0B0B0B0B
    mov dword [es:PT + ((IMAGE + OFS(remap_page)) >> 12) * 4], COPY | 3
    jmp remap_page

after_remap:
    RESULT 2, eax

    ; The page after the straddling instruction is not present until the handler maps it.
    and dword [es:PT + ((IMAGE + OFS(straddle_next)) >> 12) * 4], ~1
    mov eax, cr3
    mov cr3, eax
    jmp straddle

after_straddle:
    RESULT 5, eax
    mov eax, [pf_count]
    RESULT 6, eax
    RESULT 7, IMAGE + OFS(straddle_next)
    int 0x40

pf_handler:
    push eax
    mov eax, cr2
    RESULT 3, eax
    mov eax, [esp + 4]
    RESULT 4, eax
    inc dword [pf_count]
    mov eax, cr2
    shr eax, 12
    or dword [es:PT + eax * 4], 1
    mov eax, cr3
    mov cr3, eax
    pop eax
    add esp, 4
    iretd

stop:
    RESULT 9, 0x600D
    hlt

    PF_TABLES

    align 4096
remap_page:
    ; The reload flushes the translation buffer: the bytes after it come from the new frame.
    mov eax, cr3
    mov cr3, eax
remap_marker:
    mov eax, 0x0A0A0A0A
    jmp after_remap
remap_warm:
    ret

    ; MOV EAX, imm32 with its opcode two bytes before the next page.
    times 0x1000 - 2 - ($ - remap_page) db 0x90
straddle:
    db 0xB8
    db 0x44
straddle_next:
    db 0x33, 0x22, 0x11
    jmp after_straddle
