// Run-time helpers of translated code; the arithmetic is the interpreter's own, so both cores
// leave the same lazy flag record.
#include "cpu/recompiler/dynrec_helpers.h"

#include "cpu/instructions_alu.h"
#include "cpu/instructions_shift.h"

namespace {

template <class T> uint32_t Alu(uint32_t op, uint32_t a, uint32_t b) {
    if (op == DYNREC_OP_TEST) {
        TestValues<T>(static_cast<T>(a), static_cast<T>(b));
        return static_cast<T>(a);
    }
    return AluComputeDyn<T>(op & 7, static_cast<T>(a), static_cast<T>(b));
}

template <class T> uint32_t IncDec(uint32_t dec, uint32_t v) {
    return dec ? DecValue<T>(static_cast<T>(v)) : IncValue<T>(static_cast<T>(v));
}

template <class T> bool ReadChecked(uint32_t addr, T &v) {
    if (sizeof(T) == 1) {
        uint8_t b;
        const bool f = mem_readb_checked(addr, &b);
        v = static_cast<T>(b);
        return f;
    }
    if (sizeof(T) == 2) {
        uint16_t w;
        const bool f = mem_readw_checked(addr, &w);
        v = static_cast<T>(w);
        return f;
    }
    uint32_t d;
    const bool f = mem_readd_checked(addr, &d);
    v = static_cast<T>(d);
    return f;
}

// An unlinked page's start-up handler completes a checked write through the unchecked writer
// of the page behind it, which a code page cannot refuse: link the pages by reading first.
inline bool LinkForWrite(uint32_t addr) {
    if (paging.tlb.writehandler[addr >> MEM_PAGE_SHIFT]) return false;
    uint8_t probe;
    return mem_readb_checked(addr, &probe);
}

template <class T> bool WriteChecked(uint32_t addr, T v) {
    if (LinkForWrite(addr) || (sizeof(T) > 1 && LinkForWrite(addr + sizeof(T) - 1))) return true;
    if (sizeof(T) == 1) return mem_writeb_checked(addr, static_cast<uint8_t>(v));
    if (sizeof(T) == 2) return mem_writew_checked(addr, static_cast<uint16_t>(v));
    return mem_writed_checked(addr, static_cast<uint32_t>(v));
}

template <class T> DynrecRead Read(uint32_t addr) {
    T v = 0;
    const bool f = ReadChecked<T>(addr, v);
    return DynrecReadResult(f, v);
}

// The flag state an aborted write-back gives back, so that a restarted ADC or SBB (and INC or
// DEC, which fold CF into FLAGS) consumes the carry it had the first time.
struct FlagState {
    LazyFlagRecord lazy = lflags;
    uint32_t flags = reg_flags;
    void Restore() const {
        lflags = lazy;
        reg_flags = flags;
    }
};

template <class T> bool AluMem(uint32_t op, uint32_t addr, uint32_t src) {
    T v = 0;
    if (ReadChecked<T>(addr, v)) return true;
    const FlagState before;
    const uint32_t r = Alu<T>(op, v, src);
    if (op == ALU_CMP || op == DYNREC_OP_TEST) return false;
    if (WriteChecked<T>(addr, static_cast<T>(r))) {
        before.Restore();
        return true;
    }
    return false;
}

template <class T> bool IncDecMem(uint32_t dec, uint32_t addr) {
    T v = 0;
    if (ReadChecked<T>(addr, v)) return true;
    const FlagState before;
    const uint32_t r = IncDec<T>(dec, v);
    if (WriteChecked<T>(addr, static_cast<T>(r))) {
        before.Restore();
        return true;
    }
    return false;
}

// The interpreter's shift bodies run on any operand with rm, Get and Set; the policy only names
// a position type they keep but these never use.
struct HelperPolicy {
    using Pos = uint32_t;
};

// A register value, or a memory operand read and written through the checked accessors; a
// fault stops further accesses and is reported afterwards.
template <class T> struct HelperOperand {
    uint32_t rm;
    bool mem;
    uint32_t addr;
    mutable T value;
    mutable bool fault = false;
    mutable bool read = false;
    T Get() const {
        if (mem && !read) {
            read = true;
            if (ReadChecked<T>(addr, value)) fault = true;
        }
        return value;
    }
    void Set(T v) const {
        if (fault) return;
        if (mem && WriteChecked<T>(addr, v)) fault = true;
        value = v;
    }
};

template <class T> uint32_t Shift(uint32_t rm, uint32_t v, uint32_t count) {
    const HelperOperand<T> e{rm & 0xFF, false, 0, static_cast<T>(v)};
    ShiftInstr<HelperPolicy>{}.Group2<T, HelperOperand<T>>(e, count & 0x1F);
    return e.value;
}

template <class T> bool ShiftMem(uint32_t rm, uint32_t addr, uint32_t count) {
    const FlagState before;
    const HelperOperand<T> e{rm & 0xFF, true, addr, 0};
    ShiftInstr<HelperPolicy>{}.Group2<T, HelperOperand<T>>(e, count & 0x1F);
    if (e.fault) before.Restore();
    return e.fault;
}

template <class T> uint32_t NotNeg(uint32_t neg, uint32_t v) {
    return neg ? NegValue<T>(static_cast<T>(v)) : static_cast<T>(~v);
}

template <class T> bool NotNegMem(uint32_t neg, uint32_t addr) {
    T v = 0;
    if (ReadChecked<T>(addr, v)) return true;
    const FlagState before;
    if (WriteChecked<T>(addr, static_cast<T>(NotNeg<T>(neg, v)))) {
        before.Restore();
        return true;
    }
    return false;
}

template <class T> bool Push(uint32_t val) {
    const uint32_t new_esp = (reg_esp & cpu.stack.notmask) | ((reg_esp - sizeof(T)) & cpu.stack.mask);
    if (WriteChecked<T>(SegPhys(ss) + (new_esp & cpu.stack.mask), static_cast<T>(val))) return true;
    reg_esp = new_esp;
    return false;
}

template <class T> DynrecRead Pop() {
    T v = 0;
    if (ReadChecked<T>(SegPhys(ss) + (reg_esp & cpu.stack.mask), v)) return DynrecReadResult(true, 0);
    reg_esp = (reg_esp & cpu.stack.notmask) | ((reg_esp + sizeof(T)) & cpu.stack.mask);
    return DynrecReadResult(false, v);
}

}  // namespace

uint32_t dynrec_alu_byte(uint32_t op, uint32_t a, uint32_t b) { return Alu<uint8_t>(op, a, b); }
uint32_t dynrec_alu_word(uint32_t op, uint32_t a, uint32_t b) { return Alu<uint16_t>(op, a, b); }
uint32_t dynrec_alu_dword(uint32_t op, uint32_t a, uint32_t b) { return Alu<uint32_t>(op, a, b); }
uint32_t dynrec_incdec_byte(uint32_t dec, uint32_t v) { return IncDec<uint8_t>(dec, v); }
uint32_t dynrec_incdec_word(uint32_t dec, uint32_t v) { return IncDec<uint16_t>(dec, v); }
uint32_t dynrec_incdec_dword(uint32_t dec, uint32_t v) { return IncDec<uint32_t>(dec, v); }

DynrecRead dynrec_read_byte(uint32_t addr) { return Read<uint8_t>(addr); }
DynrecRead dynrec_read_word(uint32_t addr) { return Read<uint16_t>(addr); }
DynrecRead dynrec_read_dword(uint32_t addr) { return Read<uint32_t>(addr); }
bool dynrec_write_byte(uint32_t addr, uint32_t val) { return WriteChecked<uint8_t>(addr, static_cast<uint8_t>(val)); }
bool dynrec_write_word(uint32_t addr, uint32_t val) { return WriteChecked<uint16_t>(addr, static_cast<uint16_t>(val)); }
bool dynrec_write_dword(uint32_t addr, uint32_t val) { return WriteChecked<uint32_t>(addr, val); }

bool dynrec_alu_mem_byte(uint32_t op, uint32_t addr, uint32_t src) { return AluMem<uint8_t>(op, addr, src); }
bool dynrec_alu_mem_word(uint32_t op, uint32_t addr, uint32_t src) { return AluMem<uint16_t>(op, addr, src); }
bool dynrec_alu_mem_dword(uint32_t op, uint32_t addr, uint32_t src) { return AluMem<uint32_t>(op, addr, src); }
bool dynrec_incdec_mem_byte(uint32_t dec, uint32_t addr) { return IncDecMem<uint8_t>(dec, addr); }
bool dynrec_incdec_mem_word(uint32_t dec, uint32_t addr) { return IncDecMem<uint16_t>(dec, addr); }
bool dynrec_incdec_mem_dword(uint32_t dec, uint32_t addr) { return IncDecMem<uint32_t>(dec, addr); }

uint32_t dynrec_shift_byte(uint32_t rm, uint32_t v, uint32_t count) { return Shift<uint8_t>(rm, v, count); }
uint32_t dynrec_shift_word(uint32_t rm, uint32_t v, uint32_t count) { return Shift<uint16_t>(rm, v, count); }
uint32_t dynrec_shift_dword(uint32_t rm, uint32_t v, uint32_t count) { return Shift<uint32_t>(rm, v, count); }
bool dynrec_shift_mem_byte(uint32_t rm, uint32_t addr, uint32_t count) { return ShiftMem<uint8_t>(rm, addr, count); }
bool dynrec_shift_mem_word(uint32_t rm, uint32_t addr, uint32_t count) { return ShiftMem<uint16_t>(rm, addr, count); }
bool dynrec_shift_mem_dword(uint32_t rm, uint32_t addr, uint32_t count) { return ShiftMem<uint32_t>(rm, addr, count); }
uint32_t dynrec_notneg_byte(uint32_t neg, uint32_t v) { return NotNeg<uint8_t>(neg, v); }
uint32_t dynrec_notneg_word(uint32_t neg, uint32_t v) { return NotNeg<uint16_t>(neg, v); }
uint32_t dynrec_notneg_dword(uint32_t neg, uint32_t v) { return NotNeg<uint32_t>(neg, v); }
bool dynrec_notneg_mem_byte(uint32_t neg, uint32_t addr) { return NotNegMem<uint8_t>(neg, addr); }
bool dynrec_notneg_mem_word(uint32_t neg, uint32_t addr) { return NotNegMem<uint16_t>(neg, addr); }
bool dynrec_notneg_mem_dword(uint32_t neg, uint32_t addr) { return NotNegMem<uint32_t>(neg, addr); }

bool dynrec_push_word(uint32_t val) { return Push<uint16_t>(val); }
bool dynrec_push_dword(uint32_t val) { return Push<uint32_t>(val); }
DynrecRead dynrec_pop_word() { return Pop<uint16_t>(); }
DynrecRead dynrec_pop_dword() { return Pop<uint32_t>(); }
