// Block translation: straight-line integer code (ALU, INC/DEC, MOV, LEA, TEST, PUSH/POP of
// registers) becomes ARM code that works on cpu_regs in memory; the first instruction of any
// other kind ends the block and goes to the interpreter.
#include "cpu/recompiler/translate.h"

#include <cstddef>
#include <vector>

#include "cpu/recompiler/arm_emit.h"
#include "cpu/recompiler/dynrec.h"
#include "cpu/recompiler/dynrec_helpers.h"
#include "cpu/recompiler/x86_decode.h"
#include "machine/support.h"

namespace {

constexpr uint32_t kBlockBytesSoftLimit = 6144;
constexpr uint32_t kCmp = 7;

uint32_t RegOffset(uint32_t size, uint32_t reg) {
    return size == 1 ? 4 * (reg & 3) + (reg >> 2) : 4 * reg;
}
uint32_t SegBaseOffset(uint32_t seg) {
    return static_cast<uint32_t>(offsetof(CPU_HotState, segs) + offsetof(SegmentTable, phys) + 4 * seg);
}

const void *const kAlu[3] = {reinterpret_cast<const void *>(dynrec_alu_byte),
                             reinterpret_cast<const void *>(dynrec_alu_word),
                             reinterpret_cast<const void *>(dynrec_alu_dword)};
const void *const kAluMem[3] = {reinterpret_cast<const void *>(dynrec_alu_mem_byte),
                                reinterpret_cast<const void *>(dynrec_alu_mem_word),
                                reinterpret_cast<const void *>(dynrec_alu_mem_dword)};
const void *const kIncDec[3] = {reinterpret_cast<const void *>(dynrec_incdec_byte),
                                reinterpret_cast<const void *>(dynrec_incdec_word),
                                reinterpret_cast<const void *>(dynrec_incdec_dword)};
const void *const kIncDecMem[3] = {reinterpret_cast<const void *>(dynrec_incdec_mem_byte),
                                   reinterpret_cast<const void *>(dynrec_incdec_mem_word),
                                   reinterpret_cast<const void *>(dynrec_incdec_mem_dword)};
const void *const kRead[3] = {reinterpret_cast<const void *>(dynrec_read_byte),
                              reinterpret_cast<const void *>(dynrec_read_word),
                              reinterpret_cast<const void *>(dynrec_read_dword)};
const void *const kWrite[3] = {reinterpret_cast<const void *>(dynrec_write_byte),
                               reinterpret_cast<const void *>(dynrec_write_word),
                               reinterpret_cast<const void *>(dynrec_write_dword)};
const void *const kShift[3] = {reinterpret_cast<const void *>(dynrec_shift_byte),
                               reinterpret_cast<const void *>(dynrec_shift_word),
                               reinterpret_cast<const void *>(dynrec_shift_dword)};
const void *const kShiftMem[3] = {reinterpret_cast<const void *>(dynrec_shift_mem_byte),
                                  reinterpret_cast<const void *>(dynrec_shift_mem_word),
                                  reinterpret_cast<const void *>(dynrec_shift_mem_dword)};
const void *const kNotNeg[3] = {reinterpret_cast<const void *>(dynrec_notneg_byte),
                                reinterpret_cast<const void *>(dynrec_notneg_word),
                                reinterpret_cast<const void *>(dynrec_notneg_dword)};
const void *const kNotNegMem[3] = {reinterpret_cast<const void *>(dynrec_notneg_mem_byte),
                                   reinterpret_cast<const void *>(dynrec_notneg_mem_word),
                                   reinterpret_cast<const void *>(dynrec_notneg_mem_dword)};
inline uint32_t SizeIndex(uint32_t size) { return size == 1 ? 0 : size == 2 ? 1 : 2; }

struct FaultSite {
    uint8_t *branch;
    uint32_t instruction;
};

class Translator {
public:
    Translator(uint8_t *at, DynDecoder &d) : w(at), dec(d) {}

    CodeWriter w;
    DynDecoder &dec;
    uint32_t index = 0;  // instruction being translated
    std::vector<FaultSite> faults;

    void LoadReg(uint32_t size, uint32_t host, uint32_t reg) { gen_load(w, size, host, REGS_BASE, RegOffset(size, reg)); }
    void StoreReg(uint32_t size, uint32_t host, uint32_t reg) { gen_store(w, size, host, REGS_BASE, RegOffset(size, reg)); }
    void Imm(uint32_t host, uint32_t value) { gen_mov_dword_to_reg_imm(w, host, value); }
    void Call(const void *fn) { gen_call_function(w, fn); }
    // After a helper that returns true on a fault: leave through this instruction's exit.
    void CheckFault() {
        gen_test_helper_result(w);
        faults.push_back({gen_branch_placeholder(w), index});
    }

    // The offset part of the address into dst (16-bit addressing wraps at 64 KiB).
    void EffectiveOffset(const DynModRM &m, uint32_t dst) {
        const uint32_t size = dec.addrsize32 ? 4 : 2;
        if (m.base >= 0) {
            gen_load(w, size, dst, REGS_BASE, RegOffset(size, static_cast<uint32_t>(m.base)));
            if (m.index >= 0) {
                gen_load(w, size, TEMP1, REGS_BASE, RegOffset(size, static_cast<uint32_t>(m.index)));
                gen_add_reg(w, dst, dst, TEMP1, m.scale);
            }
            gen_add_imm(w, dst, dst, m.disp);
        } else {
            Imm(dst, m.disp);
            if (m.index >= 0) {
                gen_load(w, size, TEMP1, REGS_BASE, RegOffset(size, static_cast<uint32_t>(m.index)));
                gen_add_reg(w, dst, dst, TEMP1, m.scale);
            }
        }
        if (!dec.addrsize32) gen_zero_extend_word(w, dst, dst);
    }
    // Linear address of the operand into EA_REG.
    void EffectiveAddress(const DynModRM &m) {
        EffectiveOffset(m, EA_REG);
        gen_load(w, 4, TEMP1, REGS_BASE, SegBaseOffset(m.seg));
        gen_add_reg(w, EA_REG, EA_REG, TEMP1);
    }
    // The r/m operand's value into r1 (register or memory).
    void ReadRM(uint32_t size, const DynModRM &m) {
        if (!m.mem) {
            LoadReg(size, HOST_R1, m.rm);
            return;
        }
        gen_mov_reg(w, HOST_R0, EA_REG);
        Call(kRead[SizeIndex(size)]);
        CheckFault();
    }

    // An ALU operation (op 0-7, or TEST) of r/m with a source already in r2.
    void AluRM(uint32_t size, uint32_t op, const DynModRM &m) {
        if (m.mem) {
            Imm(HOST_R0, op);
            gen_mov_reg(w, HOST_R1, EA_REG);
            Call(kAluMem[SizeIndex(size)]);
            CheckFault();
            return;
        }
        Imm(HOST_R0, op);
        LoadReg(size, HOST_R1, m.rm);
        Call(kAlu[SizeIndex(size)]);
        if (op != kCmp && op != DYNREC_OP_TEST) StoreReg(size, HOST_R0, m.rm);
    }
    // reg = reg op source, the source in r2.
    void AluReg(uint32_t size, uint32_t op, uint32_t reg) {
        Imm(HOST_R0, op);
        LoadReg(size, HOST_R1, reg);
        Call(kAlu[SizeIndex(size)]);
        if (op != kCmp && op != DYNREC_OP_TEST) StoreReg(size, HOST_R0, reg);
    }
    void IncDecRM(uint32_t size, uint32_t dec_op, const DynModRM &m) {
        Imm(HOST_R0, dec_op);
        if (m.mem) {
            gen_mov_reg(w, HOST_R1, EA_REG);
            Call(kIncDecMem[SizeIndex(size)]);
            CheckFault();
            return;
        }
        LoadReg(size, HOST_R1, m.rm);
        Call(kIncDec[SizeIndex(size)]);
        StoreReg(size, HOST_R0, m.rm);
    }
    // A one-operand operation through helper fn (register form) or fn_mem (memory form); the
    // selector goes in r0, a third argument is already in r2.
    void UnaryRM(uint32_t size, uint32_t selector, const DynModRM &m, const void *const *fn,
                 const void *const *fn_mem) {
        Imm(HOST_R0, selector);
        if (m.mem) {
            gen_mov_reg(w, HOST_R1, EA_REG);
            Call(fn_mem[SizeIndex(size)]);
            CheckFault();
            return;
        }
        LoadReg(size, HOST_R1, m.rm);
        Call(fn[SizeIndex(size)]);
        StoreReg(size, HOST_R0, m.rm);
    }
    void WriteRM(uint32_t size, const DynModRM &m, uint32_t value_reg) {
        if (!m.mem) {
            StoreReg(size, value_reg, m.rm);
            return;
        }
        if (value_reg != HOST_R1) gen_mov_reg(w, HOST_R1, value_reg);
        gen_mov_reg(w, HOST_R0, EA_REG);
        Call(kWrite[SizeIndex(size)]);
        CheckFault();
    }

    // One instruction; false when it goes to the interpreter (nothing emitted then).
    bool Instruction();
};

bool Translator::Instruction() {
    const uint8_t op = dec.Begin();
    if (dec.overrun || dec.rep_or_lock) return false;
    const uint32_t vsize = dec.opsize32 ? 4 : 2;
    // Decoding first, so that nothing is emitted for an instruction that is handed over.
    DynModRM m;
    uint32_t imm = 0;
    auto modrm = [&]() {
        m = dec.ModRM();
        return !dec.overrun;
    };
    auto fits = [&]() { return !dec.overrun && dec.Length() <= kX86MaxInstructionBytes; };

    if (op < 0x40 && (op & 7) < 6) {
        const uint32_t alu = (op >> 3) & 7;
        const uint32_t size = (op & 1) ? vsize : 1;
        switch (op & 7) {
            case 0:
            case 1:
                if (!modrm() || !fits()) return false;
                if (m.mem) EffectiveAddress(m);
                LoadReg(size, HOST_R2, m.reg);
                AluRM(size, alu, m);
                return true;
            case 2:
            case 3:
                if (!modrm() || !fits()) return false;
                if (m.mem) EffectiveAddress(m);
                ReadRM(size, m);
                gen_mov_reg(w, HOST_R2, HOST_R1);
                AluReg(size, alu, m.reg);
                return true;
            default:
                imm = dec.Imm(size);
                if (!fits()) return false;
                Imm(HOST_R2, imm);
                AluReg(size, alu, 0);
                return true;
        }
    }
    switch (op) {
        case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47:
        case 0x48: case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4D: case 0x4E: case 0x4F:
            if (!fits()) return false;
            m.mem = false;
            m.rm = op & 7;
            IncDecRM(vsize, (op >> 3) & 1, m);
            return true;
        case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
            if (!fits()) return false;
            LoadReg(vsize, HOST_R0, op & 7);
            Call(vsize == 4 ? reinterpret_cast<const void *>(dynrec_push_dword)
                            : reinterpret_cast<const void *>(dynrec_push_word));
            CheckFault();
            return true;
        case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C: case 0x5D: case 0x5E: case 0x5F:
            if (!fits()) return false;
            Call(vsize == 4 ? reinterpret_cast<const void *>(dynrec_pop_dword)
                            : reinterpret_cast<const void *>(dynrec_pop_word));
            CheckFault();
            StoreReg(vsize, HOST_R1, op & 7);
            return true;
        case 0x80:
        case 0x81:
        case 0x83: {
            const uint32_t size = op == 0x80 ? 1 : vsize;
            if (!modrm()) return false;
            imm = op == 0x81 ? dec.Imm(vsize) : dec.Byte();
            if (op == 0x83) imm = static_cast<uint32_t>(static_cast<int8_t>(imm));
            if (!fits()) return false;
            if (m.mem) EffectiveAddress(m);
            Imm(HOST_R2, imm);
            AluRM(size, m.reg, m);
            return true;
        }
        case 0x84:
        case 0x85: {
            const uint32_t size = op == 0x84 ? 1 : vsize;
            if (!modrm() || !fits()) return false;
            if (m.mem) EffectiveAddress(m);
            LoadReg(size, HOST_R2, m.reg);
            AluRM(size, DYNREC_OP_TEST, m);
            return true;
        }
        case 0x88:
        case 0x89: {
            const uint32_t size = op == 0x88 ? 1 : vsize;
            if (!modrm() || !fits()) return false;
            if (m.mem) EffectiveAddress(m);
            LoadReg(size, HOST_R1, m.reg);
            WriteRM(size, m, HOST_R1);
            return true;
        }
        case 0x8A:
        case 0x8B: {
            const uint32_t size = op == 0x8A ? 1 : vsize;
            if (!modrm() || !fits()) return false;
            if (m.mem) EffectiveAddress(m);
            ReadRM(size, m);
            StoreReg(size, HOST_R1, m.reg);
            return true;
        }
        case 0x8D:
            if (!modrm() || !fits() || !m.mem) return false;
            EffectiveOffset(m, HOST_R1);
            StoreReg(vsize, HOST_R1, m.reg);
            return true;
        case 0x90:
            return fits();
        case 0xA8:
        case 0xA9: {
            const uint32_t size = op == 0xA8 ? 1 : vsize;
            imm = dec.Imm(size);
            if (!fits()) return false;
            Imm(HOST_R2, imm);
            AluReg(size, DYNREC_OP_TEST, 0);
            return true;
        }
        case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
            imm = dec.Byte();
            if (!fits()) return false;
            Imm(HOST_R1, imm);
            StoreReg(1, HOST_R1, op & 7);
            return true;
        case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF:
            imm = dec.Imm(vsize);
            if (!fits()) return false;
            Imm(HOST_R1, imm);
            StoreReg(vsize, HOST_R1, op & 7);
            return true;
        case 0xC6:
        case 0xC7: {
            // Every reg field is MOV, as on the interpreter.
            const uint32_t size = op == 0xC6 ? 1 : vsize;
            if (!modrm()) return false;
            imm = dec.Imm(size);
            if (!fits()) return false;
            if (m.mem) EffectiveAddress(m);
            Imm(HOST_R1, imm);
            WriteRM(size, m, HOST_R1);
            return true;
        }
        case 0xC0:
        case 0xC1:
        case 0xD0:
        case 0xD1:
        case 0xD2:
        case 0xD3: {
            const uint32_t size = (op & 1) ? vsize : 1;
            if (!modrm()) return false;
            const uint32_t rm_byte = (m.mod << 6) | (m.reg << 3) | m.rm;
            if (op < 0xC2) imm = dec.Byte() & 0x1F;
            if (!fits()) return false;
            if (m.mem) EffectiveAddress(m);
            if (op >= 0xD2)
                LoadReg(1, HOST_R2, 1);  // CL
            else
                Imm(HOST_R2, op < 0xC2 ? imm : 1);
            UnaryRM(size, rm_byte, m, kShift, kShiftMem);
            return true;
        }
        case 0xF6:
        case 0xF7: {
            // TEST with an immediate (reg 0 and its alias 1), NOT and NEG; the multiplies and
            // divides go to the interpreter.
            const uint32_t size = op == 0xF6 ? 1 : vsize;
            if (!modrm() || m.reg > 3) return false;
            if (m.reg >= 2) {
                if (!fits()) return false;
                if (m.mem) EffectiveAddress(m);
                UnaryRM(size, m.reg - 2, m, kNotNeg, kNotNegMem);
                return true;
            }
            imm = dec.Imm(size);
            if (!fits()) return false;
            if (m.mem) EffectiveAddress(m);
            Imm(HOST_R2, imm);
            AluRM(size, DYNREC_OP_TEST, m);
            return true;
        }
        case 0xFE:
        case 0xFF: {
            const uint32_t size = op == 0xFE ? 1 : vsize;
            if (!modrm() || m.reg > 1 || !fits()) return false;
            if (m.mem) EffectiveAddress(m);
            IncDecRM(size, m.reg, m);
            return true;
        }
        default:
            return false;
    }
}

constexpr uint32_t kHandOverRunLimit = 16;

// Length-decodes one instruction of a kind that is never translated; false for anything else
// (translatable, or not known here).
bool SkipHandedOver(DynDecoder &d) {
    const uint8_t op = d.Begin();
    if (d.overrun || d.rep_or_lock) return false;
    const uint32_t vsize = d.opsize32 ? 4 : 2;
    switch (op) {
        case 0x06: case 0x07: case 0x0E: case 0x16: case 0x17: case 0x1E: case 0x1F:
        case 0x27: case 0x2F: case 0x37: case 0x3F: case 0x91: case 0x92: case 0x93: case 0x94:
        case 0x95: case 0x96: case 0x97: case 0x98: case 0x99: case 0x9B: case 0x9C: case 0x9D:
        case 0x9E: case 0x9F: case 0xC3: case 0xCB: case 0xCC: case 0xCF: case 0xD7: case 0xEC:
        case 0xED: case 0xEE: case 0xEF: case 0xF5: case 0xF8: case 0xF9: case 0xFA: case 0xFB:
        case 0xFC: case 0xFD:
            return true;
        case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
        case 0x78: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7E: case 0x7F:
        case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xEB: case 0xCD: case 0xD4: case 0xD5:
        case 0xE4: case 0xE5: case 0xE6: case 0xE7: case 0x6A:
            d.Byte();
            break;
        case 0xC2: case 0xCA:
            d.Word();
            break;
        case 0xE8: case 0xE9: case 0x68:
            d.Imm(vsize);
            break;
        case 0x8C: case 0x8E: case 0x86: case 0x87: case 0x8F:
        case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF:
            d.ModRM();
            break;
        case 0x69:
            d.ModRM();
            d.Imm(vsize);
            break;
        case 0x6B:
            d.ModRM();
            d.Byte();
            break;
        case 0xF6:
        case 0xF7: {
            const DynModRM m = d.ModRM();
            if (m.reg < 4) return false;
            break;
        }
        case 0x0F: {
            const uint8_t op2 = d.Byte();
            const bool modrm_only = (op2 >= 0x90 && op2 <= 0x9F) || op2 == 0xA3 || op2 == 0xAB || op2 == 0xAF ||
                                    op2 == 0xB3 || (op2 >= 0xB6 && op2 <= 0xB7) || (op2 >= 0xBB && op2 <= 0xBF) ||
                                    op2 == 0xA5 || op2 == 0xAD;
            if (op2 == 0xA4 || op2 == 0xAC || op2 == 0xBA) {
                d.ModRM();
                d.Byte();
            } else if (modrm_only) {
                d.ModRM();
            } else if (op2 >= 0x80 && op2 <= 0x8F) {
                d.Imm(vsize);
            } else {
                return false;
            }
            break;
        }
        default:
            return false;
    }
    return !d.overrun && d.Length() <= kX86MaxInstructionBytes;
}

// How many instructions from offset on go to the interpreter together (at least one).
uint8_t HandOverRun(const uint8_t *host, uint32_t offset, bool big) {
    DynDecoder d(host, offset, big);
    uint32_t run = 0;
    while (run < kHandOverRunLimit && SkipHandedOver(d)) run++;
    return static_cast<uint8_t>(run ? run : 1);
}

}  // namespace

DynBlock *DynTranslate(CodePageHandlerDynRec *page, uint32_t offset, bool big) {
    DynBlock *b = DynBlock_Allocate();
    if (!b) return nullptr;
    b->start = static_cast<uint16_t>(offset);
    b->big = big;
    uint8_t *const begin = dyn_code.write_ptr;
    DynDecoder dec(page->host, offset, big);
    Translator t(begin, dec);
    uint32_t n = 0;
    for (; n < kDynMaxBlockInstructions; n++) {
        b->offset[n] = static_cast<uint16_t>(dec.pos - offset);
        if (static_cast<uint32_t>(t.w.Pos() - begin) > kBlockBytesSoftLimit) break;
        t.index = n;
        const uint32_t at = dec.pos;
        uint8_t *const code_at = t.w.Pos();
        if (!t.Instruction()) {
            // A repeated string operation without compare: the dispatcher lets the
            // interpreter run its count in one call.
            if (dec.rep_or_lock && !dec.overrun) {
                const uint8_t op = dec.page[dec.pos - 1];
                if ((op >= 0x6C && op <= 0x6F) || op == 0xA4 || op == 0xA5 || (op >= 0xAA && op <= 0xAD)) {
                    b->rep_string = true;
                    b->rep_addr32 = dec.addrsize32;
                }
            }
            dec.pos = at;
            if (code_at != t.w.Pos()) E_Exit("DYNREC: code emitted for a handed-over instruction");
            if (!b->rep_string) b->hand_over_run = HandOverRun(page->host, at, big);
            b->hand_over = true;
            break;
        }
    }
    b->offset[n] = static_cast<uint16_t>(dec.pos - offset);
    b->instructions = static_cast<uint8_t>(n);
    b->end = static_cast<uint16_t>(dec.pos);
    if (n == 0) {
        // Nothing translated: the entry only says "interpret". It covers the first byte, so
        // that a new instruction written there is looked at again.
        b->end = static_cast<uint16_t>(offset + 1);
        b->code = nullptr;
        page->Add(b);
        dyn_stats.blocks_translated++;
        return b;
    }
    gen_return(t.w, BLOCKRET_NORMAL);
    // One exit per instruction that can fault: the count of instructions done before it.
    uint8_t *exits[kDynMaxBlockInstructions] = {};
    for (const FaultSite &f : t.faults) {
        if (!exits[f.instruction]) {
            exits[f.instruction] = t.w.Pos();
            gen_return(t.w, BLOCKRET_INTERPRET | (f.instruction << 8));
        }
        gen_patch_branch(t.w, f.branch, arm::kNE, exits[f.instruction]);
    }
    uint8_t *const end = t.w.Pos();
    DynCache_Sync(begin, end);
    b->code = begin;
    dyn_code.write_ptr = begin + ((end - begin + kDynLineBytes - 1) / kDynLineBytes) * kDynLineBytes;
    page->Add(b);
    dyn_stats.blocks_translated++;
    return b;
}
