// Segment, system and port instructions. Segment loads, port I/O, the moves to and from the
// control and debug registers, groups 6 and 7, LAR, LSL and CLTS are translated; their helpers
// make the privilege and mode checks each time they run, since a block may run again at
// another CPL or in virtual-8086 mode. ARPL, HLT, the test registers and the string port
// instructions go to the interpreter.
#include <cstddef>
#include <cstdint>

#include "cpu/cpu.h"
#include "cpu/recompiler/code_page.h"
#include "cpu/recompiler/dynrec_helpers.h"
#include "cpu/recompiler/dynrec_system.h"
#include "cpu/recompiler/translator.h"

namespace {

uint32_t SelectorOffset(uint32_t seg) {
    return static_cast<uint32_t>(offsetof(CPU_HotState, segs) + offsetof(SegmentTable, val) + 2 * seg);
}
static_assert(offsetof(CPU_HotState, segs) + offsetof(SegmentTable, val) + 2 * 5 < 256,
              "selectors within reach of a halfword load");

void LoadSelector(Translator &t, uint32_t host, uint32_t seg) { gen_load(t.w, 2, host, REGS_BASE, SelectorOffset(seg)); }

void PushSegment(Translator &t, uint32_t seg) {
    LoadSelector(t, HOST_R0, seg);
    if (t.dec.opsize32)
        t.CallFn(dynrec_push_dword);
    else
        t.CallFn(dynrec_push_word);
    t.CheckFault();
}

// A load of SS must not be a block's last instruction: the one after it (which loads SP) runs
// in the same block, before the slice can end.
bool SsLoadFits(const Translator &t, uint32_t seg) { return seg != ss || t.index + 1 < kDynMaxBlockInstructions; }

bool PopSegment(Translator &t, uint32_t seg) {
    if (!SsLoadFits(t, seg)) return false;
    t.Imm(HOST_R0, seg);
    t.Imm(HOST_R1, t.dec.opsize32 ? 1 : 0);
    t.CallFn(dynrec_pop_seg);
    t.CheckFault();
    return true;
}

bool LoadFarPointer(Translator &t, uint32_t seg) {
    const DynModRM m = t.dec.ModRM();
    if (!m.mem || t.dec.overrun || t.dec.Length() > kX86MaxInstructionBytes) return false;
    t.EffectiveAddress(m);
    gen_mov_reg(t.w, HOST_R1, EA_REG);
    t.Imm(HOST_R0, seg);
    t.Imm(HOST_R2, m.reg | DynrecFurtherHow(t.dec.addrsize32, m.seg));
    if (t.dec.opsize32)
        t.CallFn(dynrec_load_far_dword);
    else
        t.CallFn(dynrec_load_far_word);
    t.CheckFault();
    return true;
}

// IN and OUT end their block: a port handler may raise or clear an interrupt request and so
// change the slice, which the dispatcher must see before the next instruction.
bool PortIo(Translator &t, uint8_t op) {
    DynDecoder &dec = t.dec;
    const bool byte = !(op & 1);
    const bool out = (op & 2) != 0;
    if (op < 0xEC) {
        const uint32_t port = dec.Byte();
        if (dec.overrun) return false;
        t.Imm(HOST_R0, port);
    } else {
        t.LoadReg(2, HOST_R0, 2);  // DX
    }
    t.ImmCyclesOwed(HOST_R1);
    using Io = bool (*)(uint32_t, uint32_t);
    static const Io kIo[2][3] = {{dynrec_in_byte, dynrec_in_word, dynrec_in_dword},
                                 {dynrec_out_byte, dynrec_out_word, dynrec_out_dword}};
    t.Call(reinterpret_cast<const void *>(kIo[out][byte ? 0 : dec.opsize32 ? 2 : 1]));
    t.CheckFault();
    t.EndBlock(BLOCKRET_NORMAL);
    return true;
}

// MOV to and from CR0, CR2, CR3 and CR4 and the debug registers, always with a 32-bit
// register. A control-register write ends the block only where its helper says so.
bool MoveSpecial(Translator &t, uint8_t op2) {
    const uint32_t rm = t.dec.Byte();
    const uint32_t n = (rm >> 3) & 7;
    const bool debug = (op2 & 1) != 0;
    if (t.dec.overrun || t.dec.Length() > kX86MaxInstructionBytes || (!debug && (n == 1 || n > 4))) return false;
    t.Imm(HOST_R0, n);
    if (!(op2 & 2)) {
        t.Imm(HOST_R1, rm & 7);
        if (debug)
            t.CallFn(dynrec_read_dr);
        else
            t.CallFn(dynrec_read_cr);
        t.CheckFault();
        return true;
    }
    t.LoadReg(4, HOST_R1, rm & 7);
    if (debug) {
        t.CallFn(dynrec_write_dr);
        t.CheckFault();
        return true;
    }
    t.CallFn(dynrec_write_cr);
    t.CheckFaultOrEnd();
    return true;
}

// The address of a memory operand into r1.
void OperandAddress(Translator &t, const DynModRM &m) {
    t.EffectiveAddress(m);
    gen_mov_reg(t.w, HOST_R1, EA_REG);
}

// Group 7: SGDT, SIDT, LGDT and LIDT (from memory), SMSW, LMSW and INVLPG.
bool Group7(Translator &t) {
    DynDecoder &dec = t.dec;
    const DynModRM m = dec.ModRM();
    if (dec.overrun || dec.Length() > kX86MaxInstructionBytes) return false;
    switch (m.reg) {
        case 0:
        case 1:
            if (!m.mem) return false;
            OperandAddress(t, m);
            t.Imm(HOST_R0, m.reg);
            t.CallFn(dynrec_store_table);
            t.CheckFault();
            return true;
        case 2:
        case 3:
            if (!m.mem) return false;
            OperandAddress(t, m);
            t.Imm(HOST_R0, (m.reg - 2) | (dec.opsize32 ? 2 : 0));
            t.CallFn(dynrec_load_table);
            t.CheckFault();
            return true;
        case 4:
            if (m.mem) OperandAddress(t, m);
            t.Imm(HOST_R0, m.mem ? 8 : m.rm | (dec.opsize32 ? 16 : 0));
            t.CallFn(dynrec_smsw);
            t.CheckFault();
            return true;
        case 6:
            if (m.mem) {
                OperandAddress(t, m);
                gen_mov_reg(t.w, HOST_R0, HOST_R1);
                t.CallFn(dynrec_lmsw_mem);
            } else {
                t.LoadReg(2, HOST_R0, m.rm);
                t.CallFn(dynrec_lmsw);
            }
            t.CheckFaultOrEnd();
            return true;
        case 7:
            if (!m.mem) return false;
            t.CallFn(dynrec_invlpg);
            t.CheckFaultOrEnd();
            return true;
        default:
            return false;
    }
}

// Group 6 (SLDT, STR, LLDT, LTR, VERR, VERW) and LAR/LSL: the operand is given to the helper
// as a register or an address, which it reads or writes only after the mode check.
bool Selectors(Translator &t, uint8_t op2) {
    DynDecoder &dec = t.dec;
    const DynModRM m = dec.ModRM();
    if (dec.overrun || dec.Length() > kX86MaxInstructionBytes || (op2 == 0x00 && m.reg > 5)) return false;
    if (m.mem) OperandAddress(t, m);
    const uint32_t operand = m.mem ? 8 : m.rm << 8;
    if (op2 == 0x00) {
        t.Imm(HOST_R0, operand | m.reg);
        t.CallFn(dynrec_group6);
    } else {
        t.Imm(HOST_R0, operand | (m.reg << 4) | (dec.opsize32 ? 2 : 0) | (op2 & 1));
        t.CallFn(dynrec_lar_lsl);
    }
    t.CheckFault();
    return true;
}

}  // namespace

bool TranslateSystem(Translator &t, uint8_t op) {
    DynDecoder &dec = t.dec;
    if (dec.rep_or_lock) return false;
    auto fits = [&]() { return !dec.overrun && dec.Length() <= kX86MaxInstructionBytes; };
    switch (op) {
        case 0x06: case 0x0E: case 0x16: case 0x1E:
            PushSegment(t, op >> 3);
            return true;
        case 0x07: case 0x17: case 0x1F:
            return PopSegment(t, op >> 3);
        case 0x8C: {
            const DynModRM m = dec.ModRM();
            if (m.reg >= 6 || !fits()) return false;  // 6 and 7: #UD
            if (m.mem) {
                t.EffectiveAddress(m);
                LoadSelector(t, HOST_R1, m.reg);
                t.WriteRM(2, m, HOST_R1);  // a 16-bit store with either operand size
            } else {
                LoadSelector(t, HOST_R0, m.reg);
                t.StoreReg(dec.opsize32 ? 4 : 2, HOST_R0, m.rm);  // zero-extended with 32 bits
            }
            return true;
        }
        case 0x8E: {
            const DynModRM m = dec.ModRM();
            // MOV CS and the slots 6 and 7 raise #UD, after the source was read.
            if (m.reg == cs || m.reg >= 6 || !fits() || !SsLoadFits(t, m.reg)) return false;
            if (m.mem) t.EffectiveAddress(m);
            t.ReadRM(2, m);
            t.Imm(HOST_R0, m.reg);
            t.CallFn(dynrec_set_seg);
            t.CheckFault();
            return true;
        }
        case 0xC4: return LoadFarPointer(t, es);
        case 0xC5: return LoadFarPointer(t, ds);
        case 0xE4: case 0xE5: case 0xE6: case 0xE7: case 0xEC: case 0xED: case 0xEE: case 0xEF:
            return PortIo(t, op);
        case 0xFA:
            t.CallFn(CPU_CLI);
            t.CheckFault();
            return true;
        case 0xFB:
            // As on the normal core, an interrupt already pending is taken right after STI.
            t.CallFn(CPU_STI);
            t.CheckFault();
            t.EndBlock(BLOCKRET_TRAPCHECK);
            return true;
        case 0x0F: {
            const uint8_t op2 = dec.Byte();
            if (dec.overrun) return false;
            switch (op2) {
                case 0x00: case 0x02: case 0x03: return Selectors(t, op2);
                case 0x01: return Group7(t);
                case 0x06:
                    t.CallFn(dynrec_clts);
                    t.CheckFault();
                    return true;
                case 0x20: case 0x21: case 0x22: case 0x23: return MoveSpecial(t, op2);
                case 0xA0: PushSegment(t, fs); return true;
                case 0xA8: PushSegment(t, gs); return true;
                case 0xA1: return PopSegment(t, fs);
                case 0xA9: return PopSegment(t, gs);
                case 0xB2: return LoadFarPointer(t, ss);
                case 0xB4: return LoadFarPointer(t, fs);
                case 0xB5: return LoadFarPointer(t, gs);
                default: return false;
            }
        }
        default:
            return false;
    }
}
