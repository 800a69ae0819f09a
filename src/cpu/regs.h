// Processor state: general registers, segment table, system state and cycle counters.
// The layout is fixed: generated code reaches every field with one immediate offset.
#pragma once

#include <cstddef>
#include <cstdint>

// FLAGS bits.
enum : uint32_t {
    FLAG_CF = 0x00000001,
    FLAG_PF = 0x00000004,
    FLAG_AF = 0x00000010,
    FLAG_ZF = 0x00000040,
    FLAG_SF = 0x00000080,
    FLAG_TF = 0x00000100,
    FLAG_IF = 0x00000200,
    FLAG_DF = 0x00000400,
    FLAG_OF = 0x00000800,
    FLAG_IOPL = 0x00003000,
    FLAG_NT = 0x00004000,
    FLAG_RF = 0x00010000,
    FLAG_VM = 0x00020000,
    FLAG_AC = 0x00040000,
    FLAG_ID = 0x00200000,
};

// One 32-bit register with its 16-bit and 8-bit views aliased as on a little-endian x86.
union CPU_RegisterWord {
    uint32_t dword;
    uint16_t word;
    struct {
        uint8_t l;
        uint8_t h;
    } byte;
};
static_assert(sizeof(CPU_RegisterWord) == 4, "register word is 32 bits");

struct CPU_RegisterFile {
    CPU_RegisterWord regs[8];  // EAX ECX EDX EBX ESP EBP ESI EDI
    CPU_RegisterWord ip;       // EIP
    uint32_t flags;
};
static_assert(offsetof(CPU_RegisterFile, ip) == 32, "EIP follows the eight registers");
static_assert(offsetof(CPU_RegisterFile, flags) == 36, "FLAGS follows EIP");

enum RegNames { REGI_AX = 0, REGI_CX, REGI_DX, REGI_BX, REGI_SP, REGI_BP, REGI_SI, REGI_DI };
enum SegNames { es = 0, cs, ss, ds, fs, gs };

struct SegmentTable {
    uint16_t val[8];
    uint32_t phys[8];  // linear base
};
static_assert(offsetof(SegmentTable, phys) == 16, "bases follow the eight selectors");

struct GDTDescriptorTableState {
    uint32_t gdt_base, gdt_limit, ldt_base, ldt_limit, ldt_value;
};

using CPU_Decoder = int32_t (*)();

struct CPU_State {
    uint32_t cpl;
    uint32_t mpl;
    uint32_t cr0;
    bool pmode;
    GDTDescriptorTableState gdt;
    struct {
        uint32_t base, limit;
    } idt;
    struct {
        uint32_t mask, notmask;
        bool big;
    } stack;
    struct {
        bool big;
    } code;
    struct {
        uint32_t cs, eip;
        CPU_Decoder old_decoder;
    } hlt;
    struct {
        uint32_t which, error;
    } exception;
    int32_t direction;
    bool trap_skip;
    uint32_t drx[8];
    uint32_t trx[8];
};

// One 32-bit slot of the lazy flag record; byte and word operations write only their low part.
union LazyFlagValue {
    uint32_t d;
    uint16_t w;
    uint8_t b;
};

// The lazy flag record (lazyflags.h); its layout is shared with translated code.
struct LazyFlagRecord {
    LazyFlagValue operand1;  // destination before the operation
    LazyFlagValue operand2;  // source, or shift count
    LazyFlagValue result;
    uint32_t op_type;        // LazyFlagType; LAZY_NONE: FLAGS holds every flag
    uint32_t carry_type;     // LAZY_INCC/DECC/PARTIAL: the type of the record whose flags they keep
    uint32_t carry_in;       // 0 or 1: the carry an ADC or SBB consumed
    uint32_t carry_result;   // LAZY_PARTIAL: the flags set over that record (lazyflags.h)
};

// The registers, the slice budget, the segment table and the lazy flag record lie together so
// that the interpreters and translated code reach all of them with short offsets from one base.
struct CPU_HotState {
    CPU_RegisterFile regs;
    int32_t cycles;
    // The EIP range [start, end) the normal core fetches from a code page it keeps a host
    // pointer to; an end of 0 closes that window. The translation buffer closes it whenever a
    // read entry that held a host base is dropped or replaced.
    uint32_t code_window_end;
    uint32_t code_window_start;
    uint32_t stack_mask;  // cpu.stack.mask, within reach of translated code
    SegmentTable segs;
    LazyFlagRecord lazy;
    // Set while the normal core runs the rest of a slice for the recompiler because the code
    // lay where nothing is translated (the BIOS, callbacks): when its fetches reach plain RAM
    // again, it parks the cycles left (CPU_CyclesParked) and stops after the instruction there,
    // so that the recompiler goes on from the next one. Here, as the normal core looks at it
    // beside its code window.
    bool park_at_code_page;
    // The ESP values [stack_window_lo, + size) whose stack slot of two (four) bytes lies in one
    // page of RAM that the normal core keeps a host pointer to, that of the slot at lo in
    // stack_window_host; sizes of 0 close it. The translation buffer closes it with the code
    // window, and a load of the stack segment that moves its base or size (CPU_StackLoaded).
    uint32_t stack_window_lo;
    uint32_t stack_window_size2;
    uint32_t stack_window_size4;
    uint32_t stack_window_base;  // SS's base and the stack mask it was opened for
    uint32_t stack_window_mask;
    uintptr_t stack_window_host;
};
static_assert(offsetof(CPU_HotState, cycles) == sizeof(CPU_RegisterFile), "CPU_Cycles lies next to cpu_regs");
static_assert(offsetof(CPU_HotState, segs) < 4096, "segment table within reach of cpu_regs");
static_assert(offsetof(CPU_HotState, lazy) < 4096, "lazy flag record within reach of cpu_regs");

extern CPU_HotState cpu_hot;
inline void CPU_CloseStackWindow() { cpu_hot.stack_window_size2 = cpu_hot.stack_window_size4 = 0; }
// After SS or the stack mask may have changed: the stack window closed unless it still fits.
inline void CPU_StackLoaded() {
    if (cpu_hot.stack_window_base != cpu_hot.segs.phys[ss] || cpu_hot.stack_window_mask != cpu_hot.stack_mask)
        CPU_CloseStackWindow();
}
#define cpu_regs (cpu_hot.regs)
#define Segs (cpu_hot.segs)
#define CPU_Cycles (cpu_hot.cycles)
#define CPU_ParkAtCodePage (cpu_hot.park_at_code_page)
extern CPU_State cpu;

// How the "cycles" setting sizes an emulated millisecond.
enum class CPU_CycleMode : uint8_t {
    Fixed,  // a set count ("fixed 12000", or a bare number)
    Max,    // follows the host's load from the start ("max 80% limit 40000")
    Auto,   // a set count in real mode, following the host from the first protected mode on
};

// The cycle figures the machine runs with: set in one step from the "cpu" section
// (CPU_SetCycles), then moved by the speed keys, the automatic adjustment and fast forward.
// Read where a device sizes a delay or places itself within the millisecond.
struct CPU_CycleState {
    int32_t max;            // cycles per emulated millisecond
    int32_t old_max;        // "auto": the real-mode count, back when a program ends
    int32_t percent;        // "max" and "auto": the share of host time to use
    int32_t limit;          // upper bound of adjusted cycles; 0 or less: none
    int32_t up, down;       // speed key steps; below 100 a percentage
    bool auto_adjust;       // the cycles follow the host's load
    bool skip_auto_adjust;  // while set, no adjustment decision is made
    CPU_CycleMode mode;
};
extern CPU_CycleState cpu_cycles;
// The record's fields under the names the rest of the machine and the tests use.
#define CPU_CycleMax (cpu_cycles.max)
#define CPU_OldCycleMax (cpu_cycles.old_max)
#define CPU_CyclePercUsed (cpu_cycles.percent)
#define CPU_CycleLimit (cpu_cycles.limit)
#define CPU_CycleUp (cpu_cycles.up)
#define CPU_CycleDown (cpu_cycles.down)
#define CPU_CycleAutoAdjust (cpu_cycles.auto_adjust)
#define CPU_SkipCycleAutoAdjust (cpu_cycles.skip_auto_adjust)

extern int32_t CPU_CycleLeft;
extern int64_t CPU_IODelayRemoved;
extern uint32_t CPU_AutoDetermineMode;
extern uint32_t CPU_ArchitectureType;
extern uint32_t CPU_extflags_toggle;
extern uint32_t CPU_PrefetchQueueSize;
extern CPU_Decoder cpudecoder;
// Cycles of the slice that a core running single instructions on another one has moved into
// CPU_CycleLeft for the moment. Whatever inside an instruction reads or cuts the slice's budget
// (port delays, the interrupt controller, HLT, the fault cores) first gives them back, and the
// instruction's core then runs on to the end of the slice as it would have anyway.
extern int32_t CPU_CyclesParked;
inline void CPU_UnparkCycles() {
    if (!CPU_CyclesParked) return;
    CPU_CycleLeft -= CPU_CyclesParked;
    CPU_Cycles += CPU_CyclesParked;
    CPU_CyclesParked = 0;
}

enum : uint32_t {
    CPU_ARCHTYPE_386SLOW = 48,
    CPU_ARCHTYPE_386FAST = 53,
    CPU_ARCHTYPE_486OLDSLOW = 64,
    CPU_ARCHTYPE_486NEWSLOW = 69,
    CPU_ARCHTYPE_PENTIUMSLOW = 80,
    CPU_ARCHTYPE_AUTO = 255,
};

// Register views.
#define reg_eax cpu_regs.regs[REGI_AX].dword
#define reg_ecx cpu_regs.regs[REGI_CX].dword
#define reg_edx cpu_regs.regs[REGI_DX].dword
#define reg_ebx cpu_regs.regs[REGI_BX].dword
#define reg_esp cpu_regs.regs[REGI_SP].dword
#define reg_ebp cpu_regs.regs[REGI_BP].dword
#define reg_esi cpu_regs.regs[REGI_SI].dword
#define reg_edi cpu_regs.regs[REGI_DI].dword
#define reg_ax cpu_regs.regs[REGI_AX].word
#define reg_cx cpu_regs.regs[REGI_CX].word
#define reg_dx cpu_regs.regs[REGI_DX].word
#define reg_bx cpu_regs.regs[REGI_BX].word
#define reg_sp cpu_regs.regs[REGI_SP].word
#define reg_bp cpu_regs.regs[REGI_BP].word
#define reg_si cpu_regs.regs[REGI_SI].word
#define reg_di cpu_regs.regs[REGI_DI].word
#define reg_al cpu_regs.regs[REGI_AX].byte.l
#define reg_ah cpu_regs.regs[REGI_AX].byte.h
#define reg_cl cpu_regs.regs[REGI_CX].byte.l
#define reg_ch cpu_regs.regs[REGI_CX].byte.h
#define reg_dl cpu_regs.regs[REGI_DX].byte.l
#define reg_dh cpu_regs.regs[REGI_DX].byte.h
#define reg_bl cpu_regs.regs[REGI_BX].byte.l
#define reg_bh cpu_regs.regs[REGI_BX].byte.h
#define reg_eip cpu_regs.ip.dword
#define reg_ip cpu_regs.ip.word
#define reg_flags cpu_regs.flags

inline uint16_t SegValue(SegNames s) { return Segs.val[s]; }
inline uint32_t SegPhys(SegNames s) { return Segs.phys[s]; }
inline void SegSet16(SegNames s, uint16_t v) {
    Segs.val[s] = v;
    Segs.phys[s] = static_cast<uint32_t>(v) << 4;
    if (s == ss) CPU_StackLoaded();  // callbacks and DOS set SS this way between runs
}

inline bool GETFLAG(uint32_t f) { return (reg_flags & f) != 0; }
inline void SETFLAGBIT(uint32_t f, bool on) {
    if (on)
        reg_flags |= f;
    else
        reg_flags &= ~f;
}
inline uint32_t GETFLAG_IOPL() { return (reg_flags & FLAG_IOPL) >> 12; }

// The count of LOOP, LOOPE and LOOPNE: CX, or ECX with a 32-bit address size, one less; whether
// it is left non-zero.
inline bool CPU_LoopCountStep(bool a32) {
    if (a32) return --reg_ecx != 0;
    return --reg_cx != 0;
}
