// ALU, data movement, unary, shift, multiply and divide instructions. The arithmetic runs in
// helpers that share the interpreter's code, so the lazy-flag record is the interpreter's.
#include <cstdint>

#include "cpu/recompiler/dynrec_helpers.h"
#include "cpu/recompiler/translator.h"

namespace {

constexpr uint32_t kCmp = 7;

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

// An ALU operation (op 0-7, or TEST) of r/m with a source already in r2.
void AluRM(Translator &t, uint32_t size, uint32_t op, const DynModRM &m) {
    if (m.mem) {
        t.Imm(HOST_R0, op);
        gen_mov_reg(t.w, HOST_R1, EA_REG);
        t.Call(kAluMem[SizeIndex(size)]);
        t.CheckFault();
        return;
    }
    t.Imm(HOST_R0, op);
    t.LoadReg(size, HOST_R1, m.rm);
    t.Call(kAlu[SizeIndex(size)]);
    if (op != kCmp && op != DYNREC_OP_TEST) t.StoreReg(size, HOST_R0, m.rm);
}
// reg = reg op source, the source in r2.
void AluReg(Translator &t, uint32_t size, uint32_t op, uint32_t reg) {
    t.Imm(HOST_R0, op);
    t.LoadReg(size, HOST_R1, reg);
    t.Call(kAlu[SizeIndex(size)]);
    if (op != kCmp && op != DYNREC_OP_TEST) t.StoreReg(size, HOST_R0, reg);
}
void IncDecRM(Translator &t, uint32_t size, uint32_t dec_op, const DynModRM &m) {
    t.Imm(HOST_R0, dec_op);
    if (m.mem) {
        gen_mov_reg(t.w, HOST_R1, EA_REG);
        t.Call(kIncDecMem[SizeIndex(size)]);
        t.CheckFault();
        return;
    }
    t.LoadReg(size, HOST_R1, m.rm);
    t.Call(kIncDec[SizeIndex(size)]);
    t.StoreReg(size, HOST_R0, m.rm);
}
// A one-operand operation through helper fn (register form) or fn_mem (memory form); the
// selector goes in r0, a third argument is already in r2.
void UnaryRM(Translator &t, uint32_t size, uint32_t selector, const DynModRM &m, const void *const *fn,
         const void *const *fn_mem) {
    t.Imm(HOST_R0, selector);
    if (m.mem) {
        gen_mov_reg(t.w, HOST_R1, EA_REG);
        t.Call(fn_mem[SizeIndex(size)]);
        t.CheckFault();
        return;
    }
    t.LoadReg(size, HOST_R1, m.rm);
    t.Call(fn[SizeIndex(size)]);
    t.StoreReg(size, HOST_R0, m.rm);
}

}  // namespace

bool TranslateInteger(Translator &t, uint8_t op) {
    DynDecoder &dec = t.dec;
    if (dec.rep_or_lock) return false;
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
                if (m.mem) t.EffectiveAddress(m);
                t.LoadReg(size, HOST_R2, m.reg);
                AluRM(t, size, alu, m);
                return true;
            case 2:
            case 3:
                if (!modrm() || !fits()) return false;
                if (m.mem) t.EffectiveAddress(m);
                t.ReadRM(size, m);
                gen_mov_reg(t.w, HOST_R2, HOST_R1);
                AluReg(t, size, alu, m.reg);
                return true;
            default:
                imm = dec.Imm(size);
                if (!fits()) return false;
                t.Imm(HOST_R2, imm);
                AluReg(t, size, alu, 0);
                return true;
        }
    }
    switch (op) {
        case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47:
        case 0x48: case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4D: case 0x4E: case 0x4F:
            if (!fits()) return false;
            m.mem = false;
            m.rm = op & 7;
            IncDecRM(t, vsize, (op >> 3) & 1, m);
            return true;
        case 0x80:
        case 0x81:
        case 0x83: {
            const uint32_t size = op == 0x80 ? 1 : vsize;
            if (!modrm()) return false;
            imm = op == 0x81 ? dec.Imm(vsize) : dec.Byte();
            if (op == 0x83) imm = static_cast<uint32_t>(static_cast<int8_t>(imm));
            if (!fits()) return false;
            if (m.mem) t.EffectiveAddress(m);
            t.Imm(HOST_R2, imm);
            AluRM(t, size, m.reg, m);
            return true;
        }
        case 0x84:
        case 0x85: {
            const uint32_t size = op == 0x84 ? 1 : vsize;
            if (!modrm() || !fits()) return false;
            if (m.mem) t.EffectiveAddress(m);
            t.LoadReg(size, HOST_R2, m.reg);
            AluRM(t, size, DYNREC_OP_TEST, m);
            return true;
        }
        case 0x88:
        case 0x89: {
            const uint32_t size = op == 0x88 ? 1 : vsize;
            if (!modrm() || !fits()) return false;
            if (m.mem) t.EffectiveAddress(m);
            t.LoadReg(size, HOST_R1, m.reg);
            t.WriteRM(size, m, HOST_R1);
            return true;
        }
        case 0x8A:
        case 0x8B: {
            const uint32_t size = op == 0x8A ? 1 : vsize;
            if (!modrm() || !fits()) return false;
            if (m.mem) t.EffectiveAddress(m);
            t.ReadRM(size, m);
            t.StoreReg(size, HOST_R1, m.reg);
            return true;
        }
        case 0x8D:
            if (!modrm() || !fits() || !m.mem) return false;
            t.EffectiveOffset(m, HOST_R1);
            t.StoreReg(vsize, HOST_R1, m.reg);
            return true;
        case 0x90:
            return fits();
        case 0xA8:
        case 0xA9: {
            const uint32_t size = op == 0xA8 ? 1 : vsize;
            imm = dec.Imm(size);
            if (!fits()) return false;
            t.Imm(HOST_R2, imm);
            AluReg(t, size, DYNREC_OP_TEST, 0);
            return true;
        }
        case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
            imm = dec.Byte();
            if (!fits()) return false;
            t.Imm(HOST_R1, imm);
            t.StoreReg(1, HOST_R1, op & 7);
            return true;
        case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF:
            imm = dec.Imm(vsize);
            if (!fits()) return false;
            t.Imm(HOST_R1, imm);
            t.StoreReg(vsize, HOST_R1, op & 7);
            return true;
        case 0xC6:
        case 0xC7: {
            // Every reg field is MOV, as on the interpreter.
            const uint32_t size = op == 0xC6 ? 1 : vsize;
            if (!modrm()) return false;
            imm = dec.Imm(size);
            if (!fits()) return false;
            if (m.mem) t.EffectiveAddress(m);
            t.Imm(HOST_R1, imm);
            t.WriteRM(size, m, HOST_R1);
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
            if (m.mem) t.EffectiveAddress(m);
            if (op >= 0xD2)
                t.LoadReg(1, HOST_R2, 1);  // CL
            else
                t.Imm(HOST_R2, op < 0xC2 ? imm : 1);
            UnaryRM(t, size, rm_byte, m, kShift, kShiftMem);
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
                if (m.mem) t.EffectiveAddress(m);
                UnaryRM(t, size, m.reg - 2, m, kNotNeg, kNotNegMem);
                return true;
            }
            imm = dec.Imm(size);
            if (!fits()) return false;
            if (m.mem) t.EffectiveAddress(m);
            t.Imm(HOST_R2, imm);
            AluRM(t, size, DYNREC_OP_TEST, m);
            return true;
        }
        case 0xFE:
        case 0xFF: {
            const uint32_t size = op == 0xFE ? 1 : vsize;
            if (!modrm() || m.reg > 1 || !fits()) return false;
            if (m.mem) t.EffectiveAddress(m);
            IncDecRM(t, size, m.reg, m);
            return true;
        }
        default:
            return false;
    }
}

