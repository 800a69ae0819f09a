// Run-time helpers of translated code; the arithmetic is the interpreter's own, so both cores
// leave the same lazy flag record.
#include "cpu/recompiler/dynrec_helpers.h"

#include <cstring>

#include "cpu/instructions_alu.h"
#include "cpu/instructions_muldiv.h"
#include "cpu/instructions_shift.h"
#include "cpu/recompiler/dynrec.h"
#ifdef KARVEL_DYNREC
#include "cpu/recompiler/code_page.h"
#endif
#include "cpu/string_ops.h"

// Performs for translated code the x86 operations it calls out for: arithmetic, shifts, stack,
// flags and strings. A template per operation does the work, and the exported functions at the end
// fix its operand width. Register forms return the result; memory and stack forms go through the
// checked accessors and return true when the instruction could not be finished here. Before that
// return, registers and flags are put back, or have not been touched yet, so the instruction can
// start again; string runs instead keep the elements already done. All share the CPU registers,
// the lazy flag record and the paging translation buffer.
uint32_t dyn_core_runs = 0;

namespace {

// Both operands are cut to T first, so stray upper bits in the host registers do not reach the
// result or the flags. TEST is handled apart because its code lies outside the eight operations
// that op & 7 can select; it hands the first operand back unchanged.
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

// Returns true when the access was refused. The width tests are plain ifs, so each branch is
// compiled for every T and the casts are what lets the unused ones build.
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
    // An entry that already has a write handler needs no probe. Otherwise one byte is read, and a
    // refusal of that read is passed on as the refusal of the write.
    if (paging.tlb.writehandler[addr >> MEM_PAGE_SHIFT]) return false;
    uint8_t probe;
    return mem_readb_checked(addr, &probe);
}

template <class T> bool WriteChecked(uint32_t addr, T v) {
    // The last byte may lie on the next page, so that page is linked as well. With 4096-byte pages
    // a dword at 0x1FFE ends at 0x2001, and both pages must be ready before any byte is stored.
    if (LinkForWrite(addr) || (sizeof(T) > 1 && LinkForWrite(addr + sizeof(T) - 1))) return true;
    const uint32_t page = addr >> MEM_PAGE_SHIFT;
    // The shortcuts below hold for one page's entry, so the whole value must fit inside it. For a
    // dword the last offset allowed is 0xFFC; from 0xFFD on it goes to the checked writers.
    if ((addr & MEM_PAGE_MASK) <= MEM_PAGESIZE - sizeof(T)) {
        if (const uintptr_t w = paging.tlb.write[page]) {
            // The buffer's entry is biased by the page's linear address, so adding the full addr,
            // not the offset in the page, gives the host address.
            std::memcpy(reinterpret_cast<HostPt>(w + addr), &v, sizeof(T));
            return false;
        }
#ifdef KARVEL_DYNREC
        // Data that shares a page with code is written often (an extender's variables beside
        // its code): most such writes change no translation and need no call of the handler.
        PageHandler *const h = paging.tlb.writehandler[page];
        // The flag test has to come before the cast, as it is what tells that the handler is a
        // code page's. When QuickStore declines, the write falls through to the checked writers.
        if (h && (h->flags & PFLAG_HASCODE) &&
            static_cast<CodePageHandlerDynRec *>(h)->QuickStore<T>(addr & MEM_PAGE_MASK, v))
            return false;
#endif
    }
    if (sizeof(T) == 1) return mem_writeb_checked(addr, static_cast<uint8_t>(v));
    if (sizeof(T) == 2) return mem_writew_checked(addr, static_cast<uint16_t>(v));
    return mem_writed_checked(addr, static_cast<uint32_t>(v));
}

// Packs the refusal and the value in one result; as Popf takes it apart, the low 32 bits tell of
// the fault and the high 32 bits hold the value.
template <class T> DynrecRead Read(uint32_t addr) {
    T v = 0;
    const bool f = ReadChecked<T>(addr, v);
    return DynrecReadResult(f, v);
}

// The flag state an aborted write-back gives back, so that a restarted ADC or SBB (and INC or
// DEC, which fold CF into FLAGS) consumes the carry it had the first time.
struct FlagState {
    // Both members copy the live state when the object is made, so the place of its declaration
    // decides what is saved: it must stand before the first call that touches flags.
    LazyFlagRecord lazy = lflags;
    uint32_t flags = reg_flags;
    void Restore() const {
        lflags = lazy;
        reg_flags = flags;
    }
};

// The host address of a T at linear addr where the translation buffer maps its page directly
// for both reading and writing (never a code page, whose writes must be seen) and the T stays
// inside the page; null where the checked accessors must do it.
template <class T> inline HostPt DirectRW(uint32_t addr) {
    if ((addr & MEM_PAGE_MASK) > MEM_PAGESIZE - sizeof(T)) return nullptr;
    const uintptr_t w = paging.tlb.write[addr >> MEM_PAGE_SHIFT];
    // The read and write entries must be the same pointer, since callers read and write back
    // through the single address returned here.
    if (!w || paging.tlb.read[addr >> MEM_PAGE_SHIFT] != w) return nullptr;
    return reinterpret_cast<HostPt>(w + addr);
}
template <class T> inline T HostGet(ConstHostPt p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
template <class T> inline void HostSet(HostPt p, T v) { std::memcpy(p, &v, sizeof(T)); }

// Reads, computes, then writes back. Flags are already changed when the write is tried, so a
// refused write has to undo them; otherwise a restarted ADC would add the carry of its own first
// attempt.
template <class T> bool AluMem(uint32_t op, uint32_t addr, uint32_t src) {
    if (HostPt p = DirectRW<T>(addr)) {  // nothing can refuse the write back
        const uint32_t r = Alu<T>(op, HostGet<T>(p), src);
        // CMP and TEST exist for their flags alone, so nothing is stored for them.
        if (op != ALU_CMP && op != DYNREC_OP_TEST) HostSet<T>(p, static_cast<T>(r));
        return false;
    }
    T v = 0;
    // A refused read leaves before the arithmetic, so there are no flags to restore yet.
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

// Same course as AluMem, without a compare case: the result is written back in each successful
// call.
template <class T> bool IncDecMem(uint32_t dec, uint32_t addr) {
    if (HostPt p = DirectRW<T>(addr)) {
        HostSet<T>(p, static_cast<T>(IncDec<T>(dec, HostGet<T>(p))));
        return false;
    }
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
    // The shift bodies take the operand as const, so the state that Get and Set change is mutable.
    mutable T value;
    mutable bool fault = false;
    mutable bool read = false;
    T Get() const {
        // Memory is read once and later calls return the kept value, so a body that calls Get
        // repeatedly causes one access.
        if (mem && !read) {
            read = true;
            if (ReadChecked<T>(addr, value)) fault = true;
        }
        return value;
    }
    void Set(T v) const {
        // After a refused read the value computed from it is meaningless and must not reach
        // memory.
        if (fault) return;
        if (mem && WriteChecked<T>(addr, v)) fault = true;
        value = v;
    }
};

// The count is masked to five bits for all widths, as the 386 does: a count of 33 shifts by 1,
// while a byte may still be shifted by up to 31.
template <class T> uint32_t Shift(uint32_t rm, uint32_t v, uint32_t count) {
    const HelperOperand<T> e{rm & 0xFF, false, 0, static_cast<T>(v)};
    ShiftInstr<HelperPolicy>{}.Group2<T, HelperOperand<T>>(e, count & 0x1F);
    return e.value;
}

template <class T> bool ShiftMem(uint32_t rm, uint32_t addr, uint32_t count) {
    // Group2 does the read, the flags and the write in one call, so the flags are saved ahead of
    // all of it and put back if either access failed.
    const FlagState before;
    const HelperOperand<T> e{rm & 0xFF, true, addr, 0};
    ShiftInstr<HelperPolicy>{}.Group2<T, HelperOperand<T>>(e, count & 0x1F);
    if (e.fault) before.Restore();
    return e.fault;
}

// NOT leaves the flags alone, so it is done inline and cut to T: byte 0x0F gives 0xF0. NEG sets
// flags and goes through the interpreter's NegValue.
template <class T> uint32_t NotNeg(uint32_t neg, uint32_t v) {
    return neg ? NegValue<T>(static_cast<T>(v)) : static_cast<T>(~v);
}

template <class T> bool NotNegMem(uint32_t neg, uint32_t addr) {
    if (HostPt p = DirectRW<T>(addr)) {
        HostSet<T>(p, static_cast<T>(NotNeg<T>(neg, HostGet<T>(p))));
        return false;
    }
    T v = 0;
    if (ReadChecked<T>(addr, v)) return true;
    const FlagState before;
    // NEG changes the flags while the argument is evaluated, before the write is tried, hence the
    // snapshot above.
    if (WriteChecked<T>(addr, static_cast<T>(NotNeg<T>(neg, v)))) {
        before.Restore();
        return true;
    }
    return false;
}

template <class T> bool Push(uint32_t val) {
    // Only the bits in the stack mask move and the others are kept. With a 16-bit mask, ESP
    // 0x00120000 less a word becomes 0x0012FFFE, not 0x0011FFFE.
    const uint32_t new_esp = (reg_esp & cpu.stack.notmask) | ((reg_esp - sizeof(T)) & cpu.stack.mask);
    // Memory is written before ESP is changed, so a refused push leaves ESP as it was and the
    // instruction can be repeated.
    if (WriteChecked<T>(SegPhys(ss) + (new_esp & cpu.stack.mask), static_cast<T>(val))) return true;
    reg_esp = new_esp;
    return false;
}

// ESP moves after the read has succeeded. Callers that can still fail after this have to take the
// move back themselves, as PopStore does.
template <class T> DynrecRead Pop() {
    T v = 0;
    if (ReadChecked<T>(SegPhys(ss) + (reg_esp & cpu.stack.mask), v)) return DynrecReadResult(true, 0);
    reg_esp = (reg_esp & cpu.stack.notmask) | ((reg_esp + sizeof(T)) & cpu.stack.mask);
    return DynrecReadResult(false, v);
}


struct NoPolicy {};
using MulDiv = MulDivInstr<NoPolicy>;

// op carries the operation in its low three bits: 4 MUL, 5 IMUL, 6 DIV, anything else IDIV. The
// multiplies cannot fail; for the divides the sense is turned round, so that true means not done,
// as in the other helpers.
template <class T> bool MulDivOp(uint32_t op, uint32_t v) {
    const T src = static_cast<T>(v);
    switch (op & 7) {
        case 4: MulDiv::Mul<T>(src); return false;
        case 5: MulDiv::IMul1<T>(src); return false;
        case 6: return !MulDiv::Div<T>(src);
        default: return !MulDiv::IDiv<T>(src);
    }
}

template <class T> bool XchgMem(uint32_t addr, uint32_t reg) {
    T v = 0;
    if (ReadChecked<T>(addr, v)) return true;
    // Held by reference: the old register value goes to memory first, and the register takes the
    // value read once that write has succeeded. A refused write thus leaves the register
    // unchanged.
    T &r = RegOf<T>(reg & 7);
    if (WriteChecked<T>(addr, r)) return true;
    r = v;
    return false;
}

// The bit number wraps within the operand: bit 19 of a word is bit 3. The pending lazy flags are
// worked out before BitApply runs.
template <class T> uint32_t Bit(uint32_t kind, uint32_t v, uint32_t bit) {
    T word = static_cast<T>(v);
    FillFlags();
    ShiftInstr<HelperPolicy>{}.BitApply<T>(word, bit & (WidthOf<T>::bits - 1), kind & 3);
    return word;
}

template <class T> bool BitMem(uint32_t kind, uint32_t addr, uint32_t bit, uint32_t seg_base) {
    constexpr uint32_t w = WidthOf<T>::bits;
    // A bit number from a register is signed and can reach beyond the operand at addr. For words,
    // 0xFFFF is -1: -1 >> 4 is -1, so addr goes down 2 bytes and bit 15 is used. For dwords, 35
    // moves up 4 bytes and uses bit 3.
    if (kind & DYNREC_BIT_REG) {
        const int32_t soff = static_cast<typename WidthOf<T>::S>(static_cast<T>(bit));
        addr += static_cast<uint32_t>((soff >> (w == 16 ? 4 : 5)) * static_cast<int32_t>(sizeof(T)));
        // With 16-bit addressing the moved offset wraps inside the segment, so the base is taken
        // off, the offset cut to 16 bits and the base added again.
        if (kind & DYNREC_BIT_A16) addr = seg_base + ((addr - seg_base) & 0xFFFF);
    }
    T word = 0;
    if (ReadChecked<T>(addr, word)) return true;
    // Taken before FillFlags, so that a refused write gives back the lazy record itself and not
    // its worked-out form.
    const FlagState before;
    FillFlags();
    ShiftInstr<HelperPolicy>{}.BitApply<T>(word, bit & (w - 1), kind & 3);
    // A kind of 0 in the low two bits just tests the bit and must not write, as the page may be
    // read-only.
    if ((kind & 3) && WriteChecked<T>(addr, word)) {
        before.Restore();
        return true;
    }
    return false;
}

template <class T> uint32_t BitScan(uint32_t forward, uint32_t v, uint32_t old) {
    // Bits above the operand size must not be found by the scan nor hide a zero operand.
    v = static_cast<T>(v);
    // Zero needs its own path: the destination keeps its old value, ZF is set, and the host's
    // count builtins are undefined for zero.
    if (v == 0) {
        reg_flags |= FLAG_ZF;
        lflags.op_type = LAZY_NONE;
        return static_cast<T>(old);
    }
    // Forward finds the lowest set bit, otherwise the highest. For 0x50 ctz gives 4, and clz gives
    // 25, so the reverse scan yields 31 - 25 = 6.
    uint32_t index = forward ? static_cast<uint32_t>(__builtin_ctz(v)) : 31u - static_cast<uint32_t>(__builtin_clz(v));
    reg_flags &= ~FLAG_ZF;
    // ZF was put straight into reg_flags, so the lazy record is dropped; a pending one would
    // otherwise still answer for ZF.
    lflags.op_type = LAZY_NONE;
    return index;
}

// The direction comes as a bit within rm, while the operand gets just the low byte. The direction
// is a template argument of DoubleShiftBy, hence the two calls.
template <class T> uint32_t DShift(uint32_t rm, uint32_t v, uint32_t count) {
    const HelperOperand<T> e{rm & 0xFF, false, 0, static_cast<T>(v)};
    if (rm & DYNREC_DSHIFT_LEFT)
        ShiftInstr<HelperPolicy>{}.DoubleShiftBy<T, true>(e, count & 0x1F);
    else
        ShiftInstr<HelperPolicy>{}.DoubleShiftBy<T, false>(e, count & 0x1F);
    return e.value;
}

template <class T> bool DShiftMem(uint32_t rm, uint32_t addr, uint32_t count) {
    // As in ShiftMem, the snapshot comes before the body, which does both the accesses and the
    // flags.
    const FlagState before;
    const HelperOperand<T> e{rm & 0xFF, true, addr, 0};
    if (rm & DYNREC_DSHIFT_LEFT)
        ShiftInstr<HelperPolicy>{}.DoubleShiftBy<T, true>(e, count & 0x1F);
    else
        ShiftInstr<HelperPolicy>{}.DoubleShiftBy<T, false>(e, count & 0x1F);
    if (e.fault) before.Restore();
    return e.fault;
}

// Moves a stack pointer within the stack mask and keeps the bits outside it. A negative step works
// by unsigned wrap-around.
inline uint32_t StackMove(uint32_t esp, int32_t by) {
    return (esp & cpu.stack.notmask) | ((esp + static_cast<uint32_t>(by)) & cpu.stack.mask);
}

// Stores a value that has already been popped. If the write is refused, ESP is moved back down by
// the operand size, so the restarted instruction pops the same value again.
template <class T> bool PopStore(uint32_t addr, uint32_t val) {
    if (!WriteChecked<T>(addr, static_cast<T>(val))) return false;
    reg_esp = StackMove(reg_esp, -static_cast<int32_t>(sizeof(T)));
    return true;
}

// The eight slots of PUSHA or POPA, lowest first, when they lie in one page that the buffer maps
// directly (for writing, or reading) and do not wrap within the stack: nothing can fault or tell
// the order of the accesses then. Null where they go one by one.
template <class T> inline HostPt StackSlots(uint32_t low_index, bool write) {
    constexpr uint32_t bytes = 8 * sizeof(T);
    const uint32_t low = SegPhys(ss) + low_index;
    // All eight slots, 16 bytes for words and 32 for dwords, have to end inside the page.
    if ((low & MEM_PAGE_MASK) > MEM_PAGESIZE - bytes) return nullptr;
    const uintptr_t base = (write ? paging.tlb.write : paging.tlb.read)[low >> MEM_PAGE_SHIFT];
    return base ? reinterpret_cast<HostPt>(base + low) : nullptr;
}

template <class T> bool Pusha() {
    const uint32_t esp = reg_esp;
    // Taken before anything is pushed, as the value stored for SP is the one from before the
    // instruction.
    const T sp = RegOf<T>(REGI_SP);
    const T values[8] = {RegOf<T>(REGI_AX), RegOf<T>(REGI_CX), RegOf<T>(REGI_DX), RegOf<T>(REGI_BX),
                         sp,                RegOf<T>(REGI_BP), RegOf<T>(REGI_SI), RegOf<T>(REGI_DI)};
    constexpr uint32_t bytes = 8 * sizeof(T);
    const uint32_t index = esp & cpu.stack.mask;
    // Below this index the slots would wrap to the top of the stack segment. At index 8 a word
    // PUSHA needs 16 bytes, so it goes push by push.
    if (index >= bytes) {
        if (HostPt p = StackSlots<T>(index - bytes, true)) {
            // Values are in push order while p is the lowest slot, so the order is reversed: AX
            // lands in slot 7 and DI in slot 0.
            for (uint32_t k = 0; k < 8; k++) HostSet<T>(p + (7 - k) * sizeof(T), values[k]);
            reg_esp = StackMove(esp, -static_cast<int32_t>(bytes));
            return false;
        }
    }
    for (const T v : values) {
        if (Push<T>(v)) {
            // Earlier pushes have moved ESP already, so it is set back to its start. Slots already
            // written lie below it and are written again on the retry.
            reg_esp = esp;
            return true;
        }
    }
    return false;
}

template <class T> bool Popa() {
    // All eight values are gathered before any register changes, so a refusal on a later slot
    // leaves the registers and ESP intact.
    T v[8];
    uint32_t esp = reg_esp;
    constexpr uint32_t bytes = 8 * sizeof(T);
    const uint32_t index = esp & cpu.stack.mask;
    // The slots must not run past the end of the stack. With mask 0xFFFF and words, index 0xFFF0
    // leaves exactly 16 bytes and passes; 0xFFF2 goes through the loop.
    ConstHostPt p = cpu.stack.mask - index >= bytes - 1 ? StackSlots<T>(index, false) : nullptr;
    if (p) {
        for (uint32_t k = 0; k < 8; k++) v[k] = HostGet<T>(p + k * sizeof(T));
        esp = StackMove(esp, static_cast<int32_t>(bytes));
    } else {
        for (T &x : v) {
            if (ReadChecked<T>(SegPhys(ss) + (esp & cpu.stack.mask), x)) return true;
            esp = StackMove(esp, sizeof(T));
        }
    }
    RegOf<T>(REGI_DI) = v[0];
    RegOf<T>(REGI_SI) = v[1];
    RegOf<T>(REGI_BP) = v[2];
    // Slot 3 holds the stored SP and is skipped: POPA reads it but does not load it.
    RegOf<T>(REGI_BX) = v[4];
    RegOf<T>(REGI_DX) = v[5];
    RegOf<T>(REGI_CX) = v[6];
    RegOf<T>(REGI_AX) = v[7];
    reg_esp = esp;
    return false;
}

// The interpreter's frame build, through the checked accessors.
template <class T> bool Enter(uint32_t bytes_level) {
    constexpr uint32_t size = sizeof(T);
    const uint32_t bytes = bytes_level & 0xFFFF;
    const uint32_t level = (bytes_level >> 16) & 0x1F;
    const uint32_t mask = cpu.stack.mask;
    const uint32_t ss_base = SegPhys(ss);
    const uint32_t esp = reg_esp, ebp = reg_ebp;
    uint32_t sp_index = esp & mask;
    uint32_t bp_index = ebp & mask;
    bool fault = false;
    const auto push = [&](uint32_t val) {
        // The index keeps moving after a fault, but nothing more is written and the first refusal
        // is kept.
        sp_index -= size;
        if (!fault) fault = WriteChecked<T>(ss_base + (sp_index & mask), static_cast<T>(val));
    };
    push(ebp);
    // The frame pointer is ESP after that push: on a 16-bit stack only SP moved.
    if (size == 2)
        reg_bp = static_cast<uint16_t>(sp_index);
    else
        reg_ebp = (esp & cpu.stack.notmask) | (sp_index & mask);
    if (level) {
        // Copies level - 1 outer frame pointers from the old frame, walking down from the old BP;
        // the new frame pointer is pushed after them. Level 3 copies two.
        for (uint32_t i = 1; i < level && !fault; i++) {
            bp_index -= size;
            T outer = 0;
            fault = ReadChecked<T>(ss_base + (bp_index & mask), outer);
            push(outer);
        }
        push(reg_ebp);
    }
    if (fault) {
        // The frame pointer was changed before the later pushes, so it is the one register to
        // undo.
        reg_ebp = ebp;
        return true;
    }
    sp_index -= bytes;
    reg_esp = (esp & cpu.stack.notmask) | (sp_index & mask);
    return false;
}

template <class T> bool Leave() {
    // The new stack pointer is worked out in a local, so a refused read leaves both ESP and EBP as
    // they were.
    const uint32_t esp = (reg_esp & cpu.stack.notmask) | (reg_ebp & cpu.stack.mask);
    T v = 0;
    if (ReadChecked<T>(SegPhys(ss) + (esp & cpu.stack.mask), v)) return true;
    reg_esp = StackMove(esp, sizeof(T));
    RegOf<T>(REGI_BP) = v;
    return false;
}

// In virtual-8086 mode PUSHF and POPF need IOPL 3; otherwise both helpers return true before
// touching anything.
inline bool FlagsTrapToMonitor() { return cpu.pmode && GETFLAG(FLAG_VM) && GETFLAG_IOPL() != 3; }

template <class T> bool Pushf() {
    if (FlagsTrapToMonitor()) return true;
    // Saved ahead of FillFlags, so a refused push also brings back the unevaluated lazy record.
    const FlagState before;
    FillFlags();
    // The dword form clears bits 16 and 17, RF and VM, in the pushed image, as the processor does.
    const uint32_t v = sizeof(T) == 4 ? (reg_flags & 0xFCFFFF) : reg_flags;
    if (Push<T>(v)) {
        before.Restore();
        return true;
    }
    return false;
}

template <class T> bool Popf() {
    if (FlagsTrapToMonitor()) return true;
    // Real mode starts from the full mask. In protected mode IOPL may change at CPL 0 alone, and
    // outside virtual-8086 mode IF is kept when IOPL is below CPL: with IOPL 0 and CPL 3 the
    // popped IF is ignored without a fault.
    uint32_t mask = kFlagMaskAll;
    if (cpu.pmode) {
        mask = kFlagMaskNoIOPL;
        if (cpu.cpl == 0) mask |= FLAG_IOPL;
        if (!GETFLAG(FLAG_VM) && GETFLAG_IOPL() < cpu.cpl) mask &= ~FLAG_IF;
    }
    // The mask above is settled from the old flags, before the popped ones replace the IOPL and VM
    // bits it depends on.
    const DynrecRead r = Pop<T>();
    if (static_cast<uint32_t>(r)) return true;
    CPU_SetFlags(static_cast<uint32_t>(r >> 32), mask);
    DestroyConditionFlags();
    return false;
}

// The string bodies over the checked accessors. Runs inside one page on both sides go host to
// host where the translation buffer has direct pointers (never for code pages, whose writes
// must be seen). Returns the elements done; fault is set when one stopped the run.
template <class T> uint32_t StringElements(uint32_t kind, uint32_t count, uint32_t &si, uint32_t &di,
                                            uint32_t mask, bool down, uint32_t src_base, uint32_t dst_base,
                                            bool while_equal, bool &fault) {
    // A downward step is kept as its unsigned wrap, so one addition and mask serves both
    // directions: index 0 less a word under mask 0xFFFF becomes 0xFFFE.
    const uint32_t ustep = down ? 0u - static_cast<uint32_t>(sizeof(T)) : static_cast<uint32_t>(sizeof(T));
    uint32_t done = 0;
    T a = 0, b = 0;
    while (done < count) {
        switch (kind) {
            case 2: {  // MOVS
                uint32_t run = PageRun<T>(src_base, si, mask, down, count - done);
                // The run allowed by the source is the limit for the destination, so the final run
                // suits both sides.
                if (run > 1) run = PageRun<T>(dst_base, di, mask, down, run);
                if (run > 1) {
                    const uintptr_t rs = paging.tlb.read[(src_base + si) >> MEM_PAGE_SHIFT];
                    const uintptr_t wd = paging.tlb.write[(dst_base + di) >> MEM_PAGE_SHIFT];
                    if (rs && wd) {
                        CopyRun<T>(reinterpret_cast<HostPt>(wd + dst_base + di),
                                   reinterpret_cast<ConstHostPt>(rs + src_base + si), run, down);
                        si = (si + run * ustep) & mask;
                        di = (di + run * ustep) & mask;
                        done += run;
                        // The whole run is counted already; going on to the increment below the
                        // switch would count one element too many.
                        continue;
                    }
                }
                T v = 0;
                // The indexes move once both accesses have succeeded, so a refused element is
                // repeated from its start.
                if (ReadChecked<T>(src_base + si, v) || WriteChecked<T>(dst_base + di, v)) {
                    fault = true;
                    return done;
                }
                si = (si + ustep) & mask;
                di = (di + ustep) & mask;
                break;
            }
            case 3: {  // LODS
                T v = 0;
                // LODS goes element by element, and the accumulator is loaded after each read, so
                // after a fault it holds the last element read.
                if (ReadChecked<T>(src_base + si, v)) {
                    fault = true;
                    return done;
                }
                RegOf<T>(0) = v;
                si = (si + ustep) & mask;
                break;
            }
            case 4: {  // STOS
                const T v = RegOf<T>(0);
                const uint32_t run = PageRun<T>(dst_base, di, mask, down, count - done);
                if (run > 1) {
                    const uintptr_t wd = paging.tlb.write[(dst_base + di) >> MEM_PAGE_SHIFT];
                    if (wd) {
                        FillRun<T>(reinterpret_cast<HostPt>(wd + dst_base + di), v, run, down);
                        di = (di + run * ustep) & mask;
                        done += run;
                        continue;
                    }
                }
                if (WriteChecked<T>(dst_base + di, v)) {
                    fault = true;
                    return done;
                }
                di = (di + ustep) & mask;
                break;
            }
            default: {  // SCAS (5), CMPS (6): the flags of the last compare
                T x = RegOf<T>(0), y = 0;
                if ((kind == 6 && ReadChecked<T>(src_base + si, x)) || ReadChecked<T>(dst_base + di, y)) {
                    // The flags stay as they were: the interpreter sets them once the whole
                    // run is done, so its fault's handler sees those of before the instruction.
                    fault = true;
                    return done;
                }
                a = x;
                b = y;
                if (kind == 6) si = (si + ustep) & mask;
                di = (di + ustep) & mask;
                ++done;
                // The run stops at the first pair that breaks the repeat condition: a difference
                // when repeating while equal, a match otherwise. That pair counts as done, and its
                // compare gives the flags.
                if ((a == b) != while_equal) {
                    LAZY_Record<T>(LAZY_CMP8, a, b, static_cast<T>(a - b));
                    return done;
                }
                continue;
            }
        }
        ++done;
    }
    // Reached by compares when the count ran out. With a count of zero nothing was compared, so
    // the flags must stay.
    if (kind >= 5 && done) LAZY_Record<T>(LAZY_CMP8, a, b, static_cast<T>(a - b));
    return done;
}

// The low byte of op is kind * 3 + width, so 7 is kind 2 with words, MOVSW. owed is the number of
// cycles not yet taken from CPU_Cycles; it is taken off for the decisions here and added back at
// the end.
template <class T> bool StringOp(uint32_t op, uint32_t owed) {
    const uint32_t kind = (op & 0xFF) / 3;
    const bool compares = kind >= 5;
    const bool rep = (op & DYNREC_STR_REP) != 0;
    const uint32_t mask = (op & DYNREC_STR_A32) ? 0xFFFFFFFFu : 0xFFFFu;
    const bool down = cpu.direction < 0;
    uint32_t si = reg_esi & mask;
    uint32_t di = reg_edi & mask;
    // Bits 8 to 10 of op name the source segment; the destination is ES regardless, as string
    // instructions allow no override for it.
    const uint32_t src_base = SegPhys(static_cast<SegNames>((op >> 8) & 7));
    const uint32_t dst_base = SegPhys(es);
    // The budget as the normal core sees it with this instruction charged.
    const int32_t budget = CPU_Cycles - static_cast<int32_t>(owed);
    int32_t cycles = budget;
    uint32_t count = 1, left = 0;
    bool cut = false;
    if (rep) {
        count = reg_ecx & mask;
        cycles = budget + 1;
        const uint32_t avail = static_cast<uint32_t>(budget + 1);
        // A long repeat is cut to the cycles left. With CPU_Cycles 10 and owed 3 the budget is 7
        // and 8 elements may run; a count of 20 does 8 and leaves 12 in CX. Compares are not cut
        // here, since they may end early.
        if (!compares && budget + 1 >= 0 && count > avail) {
            left = count - avail;
            count = avail;
            cycles = 0;
            cut = true;
        } else if (count <= 1 && budget <= 0) {
            cycles = budget;
        } else if (!compares) {
            // Charged in advance, one cycle an element, with the first covered by the extra 1:
            // budget 7 and count 5 leave 3.
            cycles = budget + 1 - static_cast<int32_t>(count);
        }
    }
    bool fault = false;
    const uint32_t done =
        count ? StringElements<T>(kind, count, si, di, mask, down, src_base, dst_base, (op & DYNREC_STR_REPZ) != 0, fault)
              : 0;
    // Compares are charged afterwards, when it is known how many elements ran.
    if (compares) cycles -= static_cast<int32_t>(done);
    // With 16-bit addressing the upper halves of ESI and EDI are kept.
    reg_esi = (reg_esi & ~mask) | (si & mask);
    reg_edi = (reg_edi & ~mask) | (di & mask);
    if (fault) {
        // In front of the instruction, with the elements done taken and charged; the
        // interpreter goes on from there.
        if (rep) reg_ecx = (reg_ecx & ~mask) | (((reg_ecx & mask) - done) & mask);
        CPU_Cycles -= static_cast<int32_t>(done);
        return true;
    }
    if (rep) reg_ecx = (reg_ecx & ~mask) | (((count - done) + left) & mask);
    if (cut) {
        // True makes the caller leave with the instruction unfinished, CX holding what remains. In
        // the example with owed 3, cycles is 0 and CPU_Cycles becomes 2, so it is spent once the
        // owed cycles are taken off.
        CPU_Cycles = cycles + static_cast<int32_t>(owed) - 1;
        return true;
    }
    CPU_Cycles = cycles + static_cast<int32_t>(owed);
    return false;
}

}  // namespace

// From here on are the plain functions that translated code can call, one for each operand width.
// Arguments come as 32-bit values and are narrowed inside the templates.
uint32_t dynrec_alu_byte(uint32_t op, uint32_t a, uint32_t b) { return Alu<uint8_t>(op, a, b); }
uint32_t dynrec_alu_word(uint32_t op, uint32_t a, uint32_t b) { return Alu<uint16_t>(op, a, b); }
uint32_t dynrec_alu_dword(uint32_t op, uint32_t a, uint32_t b) { return Alu<uint32_t>(op, a, b); }
uint32_t dynrec_incdec_byte(uint32_t dec, uint32_t v) { return IncDec<uint8_t>(dec, v); }
uint32_t dynrec_incdec_word(uint32_t dec, uint32_t v) { return IncDec<uint16_t>(dec, v); }
uint32_t dynrec_incdec_dword(uint32_t dec, uint32_t v) { return IncDec<uint32_t>(dec, v); }
void dynrec_keep_carry() { KeepCarryForIncDec(); }

DynrecRead dynrec_read_byte(uint32_t addr) { return Read<uint8_t>(addr); }
DynrecRead dynrec_read_word(uint32_t addr) { return Read<uint16_t>(addr); }
DynrecRead dynrec_read_dword(uint32_t addr) { return Read<uint32_t>(addr); }
bool dynrec_write_byte(uint32_t addr, uint32_t val) { return WriteChecked<uint8_t>(addr, static_cast<uint8_t>(val)); }
bool dynrec_write_word(uint32_t addr, uint32_t val) { return WriteChecked<uint16_t>(addr, static_cast<uint16_t>(val)); }
bool dynrec_write_dword(uint32_t addr, uint32_t val) { return WriteChecked<uint32_t>(addr, val); }

// The memory forms return true for a refused access; their result stays in memory and the flags,
// so there is no value to hand back.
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
// The _at forms take an address they ignore and work from SS and ESP like the plain forms, so they
// can be called with the extra argument in place.
bool dynrec_push_word_at(uint32_t, uint32_t val) { return Push<uint16_t>(val); }
bool dynrec_push_dword_at(uint32_t, uint32_t val) { return Push<uint32_t>(val); }
DynrecRead dynrec_pop_word_at(uint32_t) { return Pop<uint16_t>(); }
DynrecRead dynrec_pop_dword_at(uint32_t) { return Pop<uint32_t>(); }

bool dynrec_muldiv_byte(uint32_t op, uint32_t v) { return MulDivOp<uint8_t>(op, v); }
bool dynrec_muldiv_word(uint32_t op, uint32_t v) { return MulDivOp<uint16_t>(op, v); }
bool dynrec_muldiv_dword(uint32_t op, uint32_t v) { return MulDivOp<uint32_t>(op, v); }
// The divides with a fixed operation ignore their first argument and pass 6 or 7 themselves.
bool dynrec_div_byte(uint32_t, uint32_t v) { return MulDivOp<uint8_t>(6, v); }
bool dynrec_div_word(uint32_t, uint32_t v) { return MulDivOp<uint16_t>(6, v); }
bool dynrec_div_dword(uint32_t, uint32_t v) { return MulDivOp<uint32_t>(6, v); }
bool dynrec_idiv_byte(uint32_t, uint32_t v) { return MulDivOp<uint8_t>(7, v); }
bool dynrec_idiv_word(uint32_t, uint32_t v) { return MulDivOp<uint16_t>(7, v); }
bool dynrec_idiv_dword(uint32_t, uint32_t v) { return MulDivOp<uint32_t>(7, v); }
uint32_t dynrec_imul_word(uint32_t a, uint32_t b) {
    return MulDiv::IMulN<uint16_t>(static_cast<uint16_t>(a), static_cast<uint16_t>(b));
}
uint32_t dynrec_imul_dword(uint32_t a, uint32_t b) { return MulDiv::IMulN<uint32_t>(a, b); }

bool dynrec_xchg_mem_byte(uint32_t addr, uint32_t reg) { return XchgMem<uint8_t>(addr, reg); }
bool dynrec_xchg_mem_word(uint32_t addr, uint32_t reg) { return XchgMem<uint16_t>(addr, reg); }
bool dynrec_xchg_mem_dword(uint32_t addr, uint32_t reg) { return XchgMem<uint32_t>(addr, reg); }

uint32_t dynrec_bit_word(uint32_t kind, uint32_t v, uint32_t bit) { return Bit<uint16_t>(kind, v, bit); }
uint32_t dynrec_bit_dword(uint32_t kind, uint32_t v, uint32_t bit) { return Bit<uint32_t>(kind, v, bit); }
bool dynrec_bit_mem_word(uint32_t kind, uint32_t addr, uint32_t bit, uint32_t seg_base) {
    return BitMem<uint16_t>(kind, addr, bit, seg_base);
}
bool dynrec_bit_mem_dword(uint32_t kind, uint32_t addr, uint32_t bit, uint32_t seg_base) {
    return BitMem<uint32_t>(kind, addr, bit, seg_base);
}
uint32_t dynrec_bitscan_word(uint32_t forward, uint32_t v, uint32_t old) { return BitScan<uint16_t>(forward, v, old); }
uint32_t dynrec_bitscan_dword(uint32_t forward, uint32_t v, uint32_t old) { return BitScan<uint32_t>(forward, v, old); }
uint32_t dynrec_dshift_word(uint32_t rm, uint32_t v, uint32_t count) { return DShift<uint16_t>(rm, v, count); }
uint32_t dynrec_dshift_dword(uint32_t rm, uint32_t v, uint32_t count) { return DShift<uint32_t>(rm, v, count); }
bool dynrec_dshift_mem_word(uint32_t rm, uint32_t addr, uint32_t count) { return DShiftMem<uint16_t>(rm, addr, count); }
bool dynrec_dshift_mem_dword(uint32_t rm, uint32_t addr, uint32_t count) { return DShiftMem<uint32_t>(rm, addr, count); }
// Gives exactly 0 or 1, ready to be stored as the byte SETcc writes.
uint32_t dynrec_setcc(uint32_t cond) { return LAZY_Condition(cond & 0xF) ? 1 : 0; }

bool dynrec_pop_store_word(uint32_t addr, uint32_t val) { return PopStore<uint16_t>(addr, val); }
bool dynrec_pop_store_dword(uint32_t addr, uint32_t val) { return PopStore<uint32_t>(addr, val); }
bool dynrec_pusha_word() { return Pusha<uint16_t>(); }
bool dynrec_pusha_dword() { return Pusha<uint32_t>(); }
bool dynrec_popa_word() { return Popa<uint16_t>(); }
bool dynrec_popa_dword() { return Popa<uint32_t>(); }
// Address of a further part of an operand, n bytes on. Bits 8 to 11 of how hold a segment number
// plus one when the offset wraps at 64 KB, or 0 for a plain addition. With base 0x10000, addr
// 0x1FFFE and n 2 the result is 0x10000.
uint32_t dynrec_further(uint32_t addr, uint32_t how, uint32_t n) {
    const uint32_t seg = (how >> 8) & 0xF;
    if (!seg) return addr + n;
    const uint32_t base = SegPhys(static_cast<SegNames>(seg - 1));
    return base + ((addr - base + n) & 0xFFFF);
}
bool dynrec_enter_word(uint32_t bytes_level) { return Enter<uint16_t>(bytes_level); }
bool dynrec_enter_dword(uint32_t bytes_level) { return Enter<uint32_t>(bytes_level); }
bool dynrec_leave_word() { return Leave<uint16_t>(); }
bool dynrec_leave_dword() { return Leave<uint32_t>(); }
bool dynrec_pushf_word() { return Pushf<uint16_t>(); }
bool dynrec_pushf_dword() { return Pushf<uint32_t>(); }
bool dynrec_popf_word() { return Popf<uint16_t>(); }
bool dynrec_popf_dword() { return Popf<uint32_t>(); }
void dynrec_sahf() {
    // The lazy record may hold OF, which AH does not give.
    SETFLAGBIT(FLAG_OF, get_OF() != 0);
    lflags.op_type = LAZY_NONE;
    // 0xD5 covers SF, ZF, AF, PF and CF, the flags AH supplies; other bits, among them the OF just
    // saved, are kept.
    reg_flags = (reg_flags & ~0xD5u) | (reg_ah & 0xD5u);
}
void dynrec_lahf() { reg_ah = static_cast<uint8_t>(FillFlags() & 0xFF); }
// Complements CF for 0, clears it for 1 and sets it otherwise. The flags are worked out first, so
// the change is made to the current carry.
void dynrec_carry_op(uint32_t op) {
    const uint32_t f = FillFlags();
    reg_flags = op == 0 ? f ^ FLAG_CF : op == 1 ? f & ~FLAG_CF : f | FLAG_CF;
}

// DF and cpu.direction must change together: the string helper takes its direction from the
// latter, while the flags image is built from reg_flags.
void dynrec_direction(uint32_t down) {
    if (down) {
        reg_flags |= FLAG_DF;
        cpu.direction = -1;
    } else {
        reg_flags &= ~FLAG_DF;
        cpu.direction = 1;
    }
}

bool dynrec_string(uint32_t op, uint32_t owed) {
    // The remainder selects the width, the same low byte that StringOp divides by 3 for the kind.
    switch ((op & 0xFF) % 3) {
        case 0: return StringOp<uint8_t>(op, owed);
        case 1: return StringOp<uint16_t>(op, owed);
        default: return StringOp<uint32_t>(op, owed);
    }
}
