; Proves: at ring 3, a push whose slot lies on a read-only page and a pop or near return whose
; slot lies on a page not present give the handler ESP as it was before them; once the handler
; has mapped the page and returned, the instruction runs again and ends as on a page that does
; not fault. At ring 0 first, a stack page the guest maps to another frame (and reloads CR3)
; takes the next push in the new frame.
; Case k has its slot at offset FCh (a push) or 100h (a pop) of page FT + k * 1000h for the run
; that faults and of RW + k * 1000h for the one that does not; ESP starts at offset 100h.
; Results: 0 the faults taken; 1 0x600D; 2 and 3 the dword at offset FCh of the stack page's
; new frame and of its old one. Case k at 4 + 10k for the faulting run and 5 dwords on for the
; other: 0 the page offset of the ESP the handler found pushed, 1 the error code, 2 the page
; offset of ESP after the instruction, 3 the dword at ESP then (a push) or EAX (a pop), 4 the
; offset of the instruction after the one run.
%include "pm_restart.inc"

FT  equ 0x100000    ; case k: page FT + k * 1000h, read-only or not present until it faults
RW  equ 0x140000    ; case k: page RW + k * 1000h, user and writable
SRC equ 0x72000     ; what PUSH m32 pushes
MAPX equ 0x180000   ; the ring-0 stack page that moves to frame MAPF (and MAPF to MAPX)
MAPF equ 0x181000
BLOCK equ 5

; CASE k, instruction, push or pop, the popped dword (a pop; "after" for a near return)
%macro ALL_CASES 0
    CASE 0, {push eax}, PUSH, 0
    CASE 1, {push ax}, PUSH, 0
    CASE 2, {push dword 0x12345678}, PUSH, 0
    CASE 3, {push byte -3}, PUSH, 0
    CASE 4, {push dword [fs:SRC]}, PUSH, 0
    CASE 5, {call HERE}, PUSH, 0
    CASE 6, {push fs}, PUSH, 0
    CASE 7, {pop eax}, POP, 0x5A5A0007
    CASE 8, {pop ax}, POP, 0x5A5A0008
    CASE 9, {ret}, POP, after
%endmacro
CASES equ 10

; Page entries of the faulting run: read-only under a push, not present over a pop.
%define FAULT_PUSH 5
%define FAULT_POP 6

    RESTART_START 4 + CASES * 2 * BLOCK
    mov dword [es:SRC], 0xC0DE1234
; FILL page, value, label: the slot a pop takes, with the value or the label's offset.
%macro FILL 3
    %ifidn %2, after
        mov dword [es:(%1) + 0x100], OFS(%3)
    %else
        mov dword [es:(%1) + 0x100], %2
    %endif
%endmacro
%macro CASE 4
    PAGE_ENTRY FT + (%1) * 0x1000, FAULT_%3
    FILL FT + (%1) * 0x1000, %4, after_%1_ft
    FILL RW + (%1) * 0x1000, %4, after_%1_rw
%endmacro
    ALL_CASES
%unmacro CASE 4
    PAGING_ON PD

    ; At ring 0: a push and a pop on MAPX, the two pages' frames swapped, CR3 reloaded, and a
    ; push at the same ESP.
    mov dword [es:MAPF + 0xFC], 0
    mov ebp, esp
    mov esp, MAPX + 0x100 - IMAGE
    push dword 0x11111111
    pop eax
    mov dword [es:PT + (MAPX >> 12) * 4], MAPF | 7
    mov dword [es:PT + (MAPF >> 12) * 4], MAPX | 7
    mov eax, cr3
    mov cr3, eax
    push dword 0x22222222
    mov esp, ebp
    mov eax, [es:MAPX + 0xFC]
    RESULT 2, eax
    mov eax, [es:MAPF + 0xFC]
    RESULT 3, eax
    TO_RING3

; AFTER_PUSH block / AFTER_POP block: the slot at ESP or EAX to the block's dword 3.
%macro AFTER_PUSH 1
    mov ebx, [esp]
    mov [fs:(%1) + 12], ebx
%endmacro
%macro AFTER_POP 1
    mov [fs:(%1) + 12], eax
%endmacro
; RUN page, instruction, push or pop, block, label: the instruction with ESP at the page's
; offset 100h (SS has its base at the image) and EAX A1B2C3D4h, the label right after it.
%macro RUN 5
    mov dword [block], (%4)
    mov dword [fs:(%4) + 16], OFS(%5)
    mov ebp, esp
    mov eax, 0xA1B2C3D4
    mov esp, (%1) + 0x100 - IMAGE
    %define HERE %5
    %2
    %undef HERE
%5:
    mov ebx, esp
    and ebx, 0xFFF
    mov [fs:(%4) + 8], ebx
    AFTER_%3 %4
    mov esp, ebp
%endmacro
%macro CASE 4
    RUN RW + (%1) * 0x1000, %2, %3, RESULTS + (4 + (%1) * 2 * BLOCK + BLOCK) * 4, after_%1_rw
    RUN FT + (%1) * 0x1000, %2, %3, RESULTS + (4 + (%1) * 2 * BLOCK) * 4, after_%1_ft
%endmacro
    ALL_CASES
    int 0x40

; Notes the page offset of the ESP pushed and the error code in the case's block, then maps
; the page present and writable.
pf_handler:
    push eax
    push ebx
    mov ebx, [block]
    mov eax, [esp + 24]
    and eax, 0xFFF
    mov [fs:ebx], eax
    mov eax, [esp + 8]
    mov [fs:ebx + 4], eax
    PF_RETURN 3, ebx, eax

    RESTART_STOP

block: dd 0
    RESTART_TABLES
