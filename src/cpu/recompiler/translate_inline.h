// Inline paths of the integer and stack families: the lazy-flag record written by the block
// itself, records that the next instruction overwrites left out, and guest memory reached
// through the translation buffer's host pointers, with the checked helpers behind them for
// every access the buffer does not map directly (handlers, code pages, faults).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/lazyflags.h"
#include "cpu/paging.h"
#include "cpu/recompiler/dynrec_helpers.h"
#include "cpu/recompiler/translator.h"

namespace dyninline {

constexpr uint32_t kLazy = static_cast<uint32_t>(offsetof(CPU_HotState, lazy));
constexpr uint32_t kLazyOp1 = kLazy + static_cast<uint32_t>(offsetof(LazyFlagRecord, operand1));
constexpr uint32_t kLazyOp2 = kLazy + static_cast<uint32_t>(offsetof(LazyFlagRecord, operand2));
constexpr uint32_t kLazyResult = kLazy + static_cast<uint32_t>(offsetof(LazyFlagRecord, result));
constexpr uint32_t kLazyType = kLazy + static_cast<uint32_t>(offsetof(LazyFlagRecord, op_type));
static_assert(kLazy + sizeof(LazyFlagRecord) < 256, "halfword stores reach the lazy record from REGS_BASE");

// Scratch registers of the inline paths, besides r0-r2 and EA_REG.
constexpr uint32_t kScratch = HOST_R3;
constexpr uint32_t kTable = CALL_TEMP;

// The lazy record of a two-operand (op2 >= 0) or one-operand operation. Each reader masks the
// fields to the type's width, so whole registers may go in: with op1 < op2 < res (below TEMP1,
// which takes the type) that is one store-multiple through LAZY_BASE. A one-operand type
// reads no second operand, so any register between op1 and res fills its slot.
inline void EmitLazyRecord(Translator &t, uint32_t size, uint32_t type_base, uint32_t op1, int32_t op2, uint32_t res) {
    const uint32_t type = type_base + SizeIndex(size);
    const uint32_t second = op2 >= 0 ? static_cast<uint32_t>(op2) : op1 + 1;
    if (op1 < second && second < res && res < TEMP1) {
        t.Imm(TEMP1, type);
        t.w.Word(arm::Stm(LAZY_BASE, (1u << op1) | (1u << second) | (1u << res) | (1u << TEMP1)));
        return;
    }
    gen_store(t.w, size, op1, REGS_BASE, kLazyOp1);
    if (op2 >= 0) gen_store(t.w, size, static_cast<uint32_t>(op2), REGS_BASE, kLazyOp2);
    gen_store(t.w, size, res, REGS_BASE, kLazyResult);
    t.Imm(kScratch, type);
    gen_store(t.w, 4, kScratch, REGS_BASE, kLazyType);
}

// The lazy record the previous instruction of the block being translated left, when it is one
// the block can work out inline (an inline ALU operation, INC or DEC; TEST noted as AND, CMP as
// SUB): ADC, SBB, INC, DEC and the conditions right after it then need no helper. With
// regs_live, op1_reg, op2_reg and r3 still hold its first operand, second operand and result.
struct KnownRecord {
    uint32_t serial = 0, index = 0;
    uint32_t lazy_base = 0, size = 0;
    bool regs_live = false;
    uint32_t op1_reg = HOST_R1, op2_reg = HOST_R2;
};
inline KnownRecord known_record;

inline void NoteRecord(const Translator &t, uint32_t size, uint32_t lazy_base, bool regs_live = false,
                       uint32_t op1_reg = HOST_R1, uint32_t op2_reg = HOST_R2) {
    known_record = {t.block ? t.block->serial : 0, t.index, lazy_base, size, regs_live, op1_reg, op2_reg};
}
inline const KnownRecord *PreviousRecord(const Translator &t) {
    const KnownRecord &k = known_record;
    if (!t.block || k.serial != t.block->serial || t.index == 0 || k.index + 1 != t.index) return nullptr;
    return &k;
}

// Condition cond (0-15) of the record the previous instruction left, worked out into the host
// flags: the operation again at the top of a register (operands shifted left by 32 minus the
// width), so that N, Z and V are SF, ZF and OF and C is CF (an addition) or its inverse.
// Returns the ARM condition that holds when cond does, or ~0u with nothing emitted when the
// record is not known, or cond needs what the host flags cannot give in one condition (parity;
// CF with ZF after ADD; CF after INC and DEC, which keep it in FLAGS).
inline uint32_t EmitFoldedCondition(Translator &t, uint32_t cond) {
    const KnownRecord *k = PreviousRecord(t);
    if (!k || cond == 0xA || cond == 0xB) return ~0u;
    // The conditions after a subtraction (C the inverse of CF).
    static const uint32_t kSub[16] = {arm::kVS, arm::kVC, arm::kLO, arm::kHS, arm::kEQ, arm::kNE, arm::kLS, arm::kHI,
                                      arm::kMI, arm::kPL, 0, 0, arm::kLT, arm::kGE, arm::kLE, arm::kGT};
    const bool uses_cf = cond >= 2 && cond <= 7 && cond != 4 && cond != 5;
    const uint32_t shift = 32 - 8 * k->size;
    // The operands where they still are, or loaded into r1 and r2.
    const uint32_t a = k->regs_live ? k->op1_reg : static_cast<uint32_t>(HOST_R1);
    const uint32_t b = k->regs_live ? k->op2_reg : static_cast<uint32_t>(HOST_R2);
    auto operand = [&](uint32_t reg, uint32_t offset) {
        if (!k->regs_live) gen_load(t.w, 4, reg, REGS_BASE, offset);
    };
    // r0 = an operand at the top (or the operand itself at 32 bits).
    auto top = [&](uint32_t reg) {
        if (!shift) return reg;
        t.w.Word(arm::LslImm(HOST_R0, reg, shift));
        return static_cast<uint32_t>(HOST_R0);
    };
    switch (k->lazy_base) {
        case LAZY_SUB8:
            operand(a, kLazyOp1);
            operand(b, kLazyOp2);
            t.w.Word(arm::CmpRegLsl(top(a), b, shift));
            return kSub[cond];
        case LAZY_ADD8:
            if (cond == 6 || cond == 7) return ~0u;
            operand(a, kLazyOp1);
            operand(b, kLazyOp2);
            t.w.Word(arm::CmnRegLsl(top(a), b, shift));
            return (cond == 2 || cond == 3) ? arm::Invert(kSub[cond]) : kSub[cond];
        case LAZY_OR8:
        case LAZY_AND8:
        case LAZY_XOR8:  // CF and OF clear: a compare with 0 leaves C set and V clear
            operand(HOST_R3, kLazyResult);
            if (cond == 4 || cond == 5 || cond == 8 || cond == 9)
                t.w.Word(arm::MovsLsl(HOST_R0, HOST_R3, shift));  // only N and Z
            else
                t.w.Word(arm::CmpImm(top(HOST_R3), 0));
            return kSub[cond];
        case LAZY_INC8:
        case LAZY_DEC8: {
            if (uses_cf) return ~0u;
            operand(a, kLazyOp1);
            const uint32_t one = static_cast<uint32_t>(arm::RotatedImm(1u << shift));
            const uint32_t r = top(a);
            t.w.Word(k->lazy_base == LAZY_INC8 ? arm::CmnImm(r, one) : arm::CmpImm(r, one));
            return kSub[cond];
        }
        default:
            return ~0u;
    }
}

// A register's bit in the scans' masks (16-bit numbering; byte registers by their word).
inline uint32_t RegBit(uint32_t reg, bool byte) { return 1u << (byte ? (reg & 3) : reg); }

// What one instruction ahead does, for the lookaheads.
struct Ahead {
    bool has_modrm = false;
    DynModRM m;
    uint32_t size = 0;      // of its r/m operand
    bool takes = false;     // its memory operand takes a data window
    bool write = false;     // that operand is written
    uint32_t written = 0;   // the registers it may write, a bit each (16-bit numbering)
};

// Decodes the instruction at d (after Begin gave op) when it is of the kinds the scans know:
// the ALU forms, INC and DEC, Jcc, the MOVs, TEST, XCHG with the accumulator, CBW and CWD, the
// F6/F7 group, MOVZX, MOVSX and two-operand IMUL. False for anything else.
inline bool DecodeAhead(DynDecoder &d, uint8_t op, Ahead &a) {
    const uint32_t vsize = d.opsize32 ? 4 : 2;
    if (op < 0x40 && (op & 7) < 6) {
        const uint32_t alu = (op >> 3) & 7;
        a.size = (op & 1) ? vsize : 1;
        if ((op & 7) < 4) {
            a.has_modrm = true;
            a.m = d.ModRM();
            if (op & 2) {
                a.takes = true;
                if (alu != 7) a.written = RegBit(a.m.reg, a.size == 1);
            } else {
                a.takes = alu != 2 && alu != 3;
                a.write = alu != 7;
                if (!a.m.mem && alu != 7) a.written = RegBit(a.m.rm, a.size == 1);
            }
        } else {
            d.Imm(a.size);
            if (alu != 7) a.written = 1;
        }
    } else if (op >= 0x40 && op <= 0x4F) {
        a.written = 1u << (op & 7);
    } else if (op >= 0x70 && op <= 0x7F) {
        d.Byte();
    } else if (op >= 0x80 && op <= 0x83) {
        a.size = (op & 1) ? vsize : 1;
        a.has_modrm = true;
        a.m = d.ModRM();
        d.Imm(op == 0x81 ? vsize : 1);
        a.takes = a.m.reg != 2 && a.m.reg != 3;
        a.write = a.m.reg != 7;
        if (!a.m.mem && a.m.reg != 7) a.written = RegBit(a.m.rm, a.size == 1);
    } else if (op >= 0x84 && op <= 0x8B && op != 0x86 && op != 0x87) {
        a.size = (op & 1) ? vsize : 1;
        a.has_modrm = true;
        a.m = d.ModRM();
        a.takes = true;
        a.write = op == 0x88 || op == 0x89;
        if (op == 0x8A || op == 0x8B) a.written = RegBit(a.m.reg, a.size == 1);
        if ((op == 0x88 || op == 0x89) && !a.m.mem) a.written = RegBit(a.m.rm, a.size == 1);
    } else if (op >= 0x90 && op <= 0x99) {
        a.written = op <= 0x97 ? 1u | (1u << (op & 7)) : 0x5;
    } else if (op >= 0xB0 && op <= 0xBF) {
        d.Imm(op < 0xB8 ? 1 : vsize);
        a.written = op < 0xB8 ? RegBit(op & 7, true) : 1u << (op & 7);
    } else if (op == 0xF6 || op == 0xF7) {
        a.has_modrm = true;
        a.m = d.ModRM();
        if (a.m.reg < 2) d.Imm(op == 0xF6 ? 1 : vsize);
        a.written = a.m.reg < 2 ? 0 : a.m.reg < 4 ? (a.m.mem ? 0 : RegBit(a.m.rm, op == 0xF6)) : 0x5;
    } else if (op == 0xFE || op == 0xFF) {  // INC and DEC only
        a.size = op == 0xFE ? 1 : vsize;
        a.has_modrm = true;
        a.m = d.ModRM();
        if (a.m.reg > 1) return false;
        a.takes = true;
        a.write = true;
        if (!a.m.mem) a.written = RegBit(a.m.rm, a.size == 1);
    } else if (op == 0x0F) {
        const uint8_t op2 = d.Byte();
        if (op2 != 0xAF && op2 != 0xB6 && op2 != 0xB7 && op2 != 0xBE && op2 != 0xBF) return false;
        a.has_modrm = true;
        a.m = d.ModRM();
        a.written = 1u << a.m.reg;
    } else {
        return false;
    }
    return !d.overrun && d.Length() <= kX86MaxInstructionBytes;
}

// What an instruction ahead does with the flags, for the lookahead below.
enum class FlagUse { Replaces, Neutral, KeepsCarry, Other };

// Decodes the instruction at d's position: Replaces for an ADD, OR, AND, SUB, XOR, CMP, TEST or
// NEG on registers or an immediate, or a shift of a register by 1 (every flag written, none
// read, no fault possible), Neutral
// for a register move, exchange, extension, NOT, NOP or LEA (no flag touched, no fault
// possible), KeepsCarry for INC or DEC of a register (every flag but CF written, CF read, no
// fault possible), Other for anything else, or when it does not decode whole.
inline FlagUse ClassifyAhead(DynDecoder &d) {
    const uint8_t op = d.Begin();
    if (d.overrun || d.refused || d.rep_or_lock) return FlagUse::Other;
    const uint32_t vsize = d.opsize32 ? 4 : 2;
    auto register_modrm = [&d]() {
        const DynModRM m = d.ModRM();
        return !d.overrun && !m.mem ? static_cast<int32_t>(m.reg) : -1;
    };
    FlagUse use = FlagUse::Other;
    if (op < 0x40 && (op & 7) < 6) {
        const uint32_t alu = (op >> 3) & 7;
        if (alu == 2 || alu == 3) return FlagUse::Other;  // ADC, SBB read CF
        if ((op & 7) < 4) {
            if (register_modrm() >= 0) use = FlagUse::Replaces;
        } else {
            d.Imm((op & 1) ? vsize : 1);
            use = FlagUse::Replaces;
        }
    } else {
        switch (op) {
            case 0x80:
            case 0x81:
            case 0x83: {
                const int32_t reg = register_modrm();
                if (reg < 0 || reg == 2 || reg == 3) return FlagUse::Other;
                d.Imm(op == 0x81 ? vsize : 1);
                use = FlagUse::Replaces;
                break;
            }
            case 0x84:
            case 0x85:
                if (register_modrm() >= 0) use = FlagUse::Replaces;
                break;
            case 0xA8:
            case 0xA9:
                d.Imm(op == 0xA8 ? 1 : vsize);
                use = FlagUse::Replaces;
                break;
            case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47:
            case 0x48: case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4D: case 0x4E: case 0x4F:
                use = FlagUse::KeepsCarry;
                break;
            case 0xFE:
            case 0xFF: {
                const int32_t reg = register_modrm();
                if (reg == 0 || reg == 1) use = FlagUse::KeepsCarry;
                break;
            }
            case 0xD0:
            case 0xD1: {
                // SHL, SHR, SAR by 1 record every flag; the rotates keep some.
                const int32_t reg = register_modrm();
                if (reg >= 4) use = FlagUse::Replaces;
                break;
            }
            case 0xF6:
            case 0xF7: {
                const int32_t reg = register_modrm();
                if (reg == 0 || reg == 1) {
                    d.Imm(op == 0xF6 ? 1 : vsize);
                    use = FlagUse::Replaces;
                } else if (reg == 3) {
                    use = FlagUse::Replaces;  // NEG
                } else if (reg == 2) {
                    use = FlagUse::Neutral;  // NOT
                }
                break;
            }
            case 0x86: case 0x87: case 0x88: case 0x89: case 0x8A: case 0x8B:
                if (register_modrm() >= 0) use = FlagUse::Neutral;
                break;
            case 0x8D: {
                const DynModRM m = d.ModRM();
                if (!d.overrun && m.mem) use = FlagUse::Neutral;
                break;
            }
            case 0x90: case 0x91: case 0x92: case 0x93: case 0x94: case 0x95: case 0x96: case 0x97:
            case 0x98: case 0x99:
                use = FlagUse::Neutral;
                break;
            case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
                d.Byte();
                use = FlagUse::Neutral;
                break;
            case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF:
                d.Imm(vsize);
                use = FlagUse::Neutral;
                break;
            case 0x0F: {
                const uint8_t op2 = d.Byte();
                if ((op2 == 0xB6 || op2 == 0xB7 || op2 == 0xBE || op2 == 0xBF) && register_modrm() >= 0)
                    use = FlagUse::Neutral;
                break;
            }
            default:
                return FlagUse::Other;
        }
    }
    return !d.overrun && d.Length() <= kX86MaxInstructionBytes ? use : FlagUse::Other;
}

// The registers the instruction at d may write (~0 for one DecodeAhead does not know), and
// whether it has a memory operand (then in m, with its size and whether it is written).
inline uint32_t WritesAhead(DynDecoder d, Ahead &a) {
    const uint8_t op = d.Begin();
    if (d.overrun || d.refused || d.rep_or_lock || !DecodeAhead(d, op, a)) {
        a = Ahead{};
        return ~0u;
    }
    return a.written;
}

// What ClassifyAhead says of the instruction at d, and for one with a memory operand in the
// block's open data window (through registers nothing since wrote: written), which cannot fault
// there: Neutral for a MOV, Replaces for an ALU operation other than ADC and SBB, or TEST.
// Adds what it writes to written; clears window_ok once an instruction may have closed the
// window (another memory operand, or an instruction not known).
inline FlagUse ClassifyAheadWindowed(const Translator &t, DynDecoder &d, uint32_t &written, bool &window_ok) {
    Ahead a;
    const uint32_t writes = WritesAhead(d, a);
    if (a.has_modrm && a.m.mem && window_ok) {
        DynDecoder probe = d;
        const uint8_t opcode = probe.Begin();
        Ahead b;
        DecodeAhead(probe, opcode, b);
        const bool covered = b.takes && !(written & Translator::EaRegs(b.m)) &&
                             t.WindowCovers(b.m, b.size, b.write, probe.addrsize32);
        if (covered) {
            const bool mov = opcode >= 0x88 && opcode <= 0x8B;
            const bool carry_in = (opcode < 0x40 && (((opcode >> 3) & 7) == 2 || ((opcode >> 3) & 7) == 3)) ||
                                  (opcode >= 0x80 && opcode <= 0x83 && (b.m.reg == 2 || b.m.reg == 3));
            const bool alu = opcode < 0x40 || (opcode >= 0x80 && opcode <= 0x85);
            if (mov || (alu && !carry_in)) {
                d = probe;
                written |= writes;
                return mov ? FlagUse::Neutral : FlagUse::Replaces;
            }
        }
    }
    if (a.has_modrm && a.m.mem) window_ok = false;
    const FlagUse use = ClassifyAhead(d);
    written |= writes;
    if (writes == ~0u) window_ok = false;
    return use;
}

// A near JMP at d that the translator goes on through (Translator::ContinueAt, when the
// instruction after it is in the block too): d moves to its target, and true.
inline bool FollowJumpAhead(const Translator &t, DynDecoder &d) {
    DynDecoder j = d;
    const uint8_t op = j.Begin();
    if (j.overrun || j.refused || j.rep_or_lock || (op != 0xEB && op != 0xE9)) return false;
    uint32_t disp;
    if (op == 0xEB)
        disp = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(j.Byte())));
    else
        disp = j.opsize32 ? j.Dword() : static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(j.Word())));
    // A jump JumpOverJoin would take goes on at the join first: the block may end before it
    // comes to the target.
    const uint32_t target = j.pos + disp;
    if (j.overrun || j.Length() > kX86MaxInstructionBytes || !t.Followable(j.pos, target, j.opsize32) ||
        t.JoinBefore(j.pos, target) != target)
        return false;
    d.pos = target;
    return true;
}

// Whether nothing can see the flags the current instruction leaves: a later instruction of this
// block replaces them all, with only flag-neutral instructions in between (nothing in between
// can fault, and the block cannot end there). Operands in the open data window cannot fault.
inline bool NextOverwritesFlags(const Translator &t) {
    constexpr uint32_t kLookahead = 4;
    DynDecoder d = t.dec;
    // What the current instruction writes is stored after this is asked.
    DynDecoder here = t.dec;
    here.pos = t.dec.start;
    Ahead current;
    uint32_t written = WritesAhead(here, current);
    bool window_ok = written != ~0u;
    for (uint32_t k = 1; k <= kLookahead && t.InBlockAhead(k); k++) {
        // Where branches join (or a jump may wait for its target), the window may be gone.
        if (t.JoinsAt(d.pos)) window_ok = false;
        if (FollowJumpAhead(t, d)) {
            window_ok = false;
            continue;
        }
        switch (ClassifyAheadWindowed(t, d, written, window_ok)) {
            case FlagUse::Replaces: return true;
            case FlagUse::Neutral: break;
            case FlagUse::KeepsCarry:
            case FlagUse::Other: return false;
        }
    }
    return false;
}

// Whether the next instruction of this block is an INC or DEC of a register: of the current
// instruction's flags it reads only CF, which it can take from the known record (NoteRecord).
inline bool NextKeepsOnlyCarry(const Translator &t) {
    DynDecoder d = t.dec;
    return t.block && t.InBlockAhead(1) && !t.JoinsAt(d.pos) && ClassifyAhead(d) == FlagUse::KeepsCarry;
}

// The host base of the linear page at EA_REG from a translation buffer table into kTable;
// branches to the slow path when the entry is empty or the access of size bytes crosses the
// page end. Returns the branches to patch.
struct SlowBranches {
    uint8_t *at[2] = {};
    uint32_t cond[2] = {};
    uint32_t count = 0;
};
// The read or write table's entry for the linear page at EA_REG into dst (index in index, which
// may be dst). The write table follows the read table, so TLB_READ_BASE reaches both.
inline void EmitTableEntry(Translator &t, bool write, uint32_t dst, uint32_t index) {
    t.w.Word(arm::LsrImm(index, EA_REG, MEM_PAGE_SHIFT));
    if (write) t.w.Word(arm::AddImm(index, index, static_cast<uint32_t>(arm::RotatedImm(TLB_SIZE))));
    t.w.Word(arm::LdrReg(dst, TLB_READ_BASE, index, 2));
}
inline SlowBranches EmitHostBase(Translator &t, const uintptr_t *table, uint32_t size) {
    SlowBranches s;
    if (table == paging.tlb.read || table == paging.tlb.write) {
        EmitTableEntry(t, table == paging.tlb.write, kTable, kScratch);
    } else {
        gen_mov_dword_to_reg_imm(t.w, kTable, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table)));
        t.w.Word(arm::LsrImm(kScratch, EA_REG, MEM_PAGE_SHIFT));
        t.w.Word(arm::LdrReg(kTable, kTable, kScratch, 2));
    }
    if (size == 1) {
        t.w.Word(arm::CmpImm(kTable, 0));
        s.cond[s.count] = arm::kEQ;
    } else {
        // The page offset inverted at the top of the word: at least (size - 1) << 20 (carry set)
        // while the last byte stays in the page; then the entry tested for zero, and one branch
        // for either.
        t.w.Word(arm::MvnLsl(kScratch, EA_REG, 32 - MEM_PAGE_SHIFT));
        t.w.Word(arm::CmpImm(kScratch, static_cast<uint32_t>(arm::RotatedImm((size - 1) << (32 - MEM_PAGE_SHIFT)))));
        t.w.Word(arm::TstRegIf(arm::kHS, kTable, kTable));
        s.cond[s.count] = arm::kLS;
    }
    s.at[s.count++] = gen_branch_placeholder(t.w);
    return s;
}
inline void PatchSlow(Translator &t, const SlowBranches &s) {
    for (uint32_t i = 0; i < s.count; i++) gen_patch_branch(t.w, s.at[i], s.cond[i], t.w.Pos());
}

inline const void *ReadHelper(uint32_t size) {
    return size == 1 ? reinterpret_cast<const void *>(dynrec_read_byte)
                     : size == 2 ? reinterpret_cast<const void *>(dynrec_read_word)
                                 : reinterpret_cast<const void *>(dynrec_read_dword);
}
inline const void *WriteHelper(uint32_t size) {
    return size == 1 ? reinterpret_cast<const void *>(dynrec_write_byte)
                     : size == 2 ? reinterpret_cast<const void *>(dynrec_write_word)
                                 : reinterpret_cast<const void *>(dynrec_write_dword);
}

// The guest value of size bytes at the linear address in EA_REG into r1; the helper behind it
// runs out of line.
inline void ReadMem(Translator &t, uint32_t size) {
    if (t.window_access) {
        gen_load(t.w, size, HOST_R1, EA_BASE, t.window_offset);
        return;
    }
    const SlowBranches slow = EmitHostBase(t, paging.tlb.read, size);
    gen_load_indexed(t.w, size, HOST_R1, kTable, EA_REG);
    t.DeferCall(slow.at, slow.cond, slow.count, ReadHelper(size));
}

// r1 to the guest memory at EA_REG. Code pages have no direct write pointer, so their writes
// take the helper, which may refuse them.
inline void WriteMem(Translator &t, uint32_t size) {
    if (t.window_access) {
        gen_store(t.w, size, HOST_R1, EA_BASE, t.window_offset);
        return;
    }
    const SlowBranches slow = EmitHostBase(t, paging.tlb.write, size);
    gen_store_indexed(t.w, size, HOST_R1, kTable, EA_REG);
    t.DeferCall(slow.at, slow.cond, slow.count, WriteHelper(size));
}

// The r/m operand into r1 and back from a register, as Translator::ReadRM and WriteRM.
inline void ReadRM(Translator &t, uint32_t size, const DynModRM &m) {
    if (m.mem)
        ReadMem(t, size);
    else
        t.LoadReg(size, HOST_R1, m.rm);
}
inline void WriteRM(Translator &t, uint32_t size, const DynModRM &m, uint32_t value_reg) {
    if (!m.mem) {
        t.StoreReg(size, value_reg, m.rm);
        return;
    }
    if (value_reg != HOST_R1) gen_mov_reg(t.w, HOST_R1, value_reg);
    WriteMem(t, size);
}

}  // namespace dyninline
