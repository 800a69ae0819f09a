// The ARM (A32) encodings the translator uses, one named emitter each. Nothing else in the
// recompiler builds an instruction word.
#pragma once

#include <cstdint>

#include "cpu/recompiler/code_cache.h"

enum HostReg : uint32_t {
    HOST_R0 = 0, HOST_R1, HOST_R2, HOST_R3,
    EA_REG = 4,     // effective address of the current instruction
    TEMP1 = 6,
    TEMP2 = 7,
    WORDS_BASE = 8,  // &dyn_run: the running block, the callback number
    TLB_READ_BASE = 9,    // paging.tlb.read: host bases of the linear pages
    REGS_BASE = 10,  // &cpu_hot: registers, cycles, segments, lazy flags
    EA_BASE = 11,  // the base and index sum of a recent effective address (Translator)
    CALL_TEMP = 12,
};

namespace arm {
// Condition fields.
constexpr uint32_t kEQ = 0x00000000u;
constexpr uint32_t kNE = 0x10000000u;
constexpr uint32_t kHS = 0x20000000u;
constexpr uint32_t kLO = 0x30000000u;
constexpr uint32_t kMI = 0x40000000u;
constexpr uint32_t kPL = 0x50000000u;
constexpr uint32_t kVS = 0x60000000u;
constexpr uint32_t kVC = 0x70000000u;
constexpr uint32_t kHI = 0x80000000u;
constexpr uint32_t kLS = 0x90000000u;
constexpr uint32_t kGE = 0xA0000000u;
constexpr uint32_t kLT = 0xB0000000u;
constexpr uint32_t kGT = 0xC0000000u;
constexpr uint32_t kLE = 0xD0000000u;
constexpr uint32_t kAL = 0xE0000000u;
// Data-processing opcodes (bits 21-24).
enum DpOp : uint32_t { kDpAnd = 0x0, kDpEor = 0x1, kDpSub = 0x2, kDpRsb = 0x3, kDpAdd = 0x4, kDpOrr = 0xC, kDpBic = 0xE, kDpMvn = 0xF };

// An 8-bit value rotated right by an even amount, or -1 when imm has no such form.
inline int32_t RotatedImm(uint32_t imm) {
    for (uint32_t rot = 0; rot < 16; rot++) {
        const uint32_t v = rot ? ((imm << (2 * rot)) | (imm >> (32 - 2 * rot))) : imm;
        if (v < 256) return static_cast<int32_t>((rot << 8) | v);
    }
    return -1;
}
inline uint32_t Movw(uint32_t rd, uint32_t imm16) {
    return kAL | 0x03000000u | ((imm16 >> 12) << 16) | (rd << 12) | (imm16 & 0xFFF);
}
inline uint32_t Movt(uint32_t rd, uint32_t imm16) {
    return kAL | 0x03400000u | ((imm16 >> 12) << 16) | (rd << 12) | (imm16 & 0xFFF);
}
inline uint32_t MovReg(uint32_t rd, uint32_t rm) { return kAL | 0x01A00000u | (rd << 12) | rm; }
inline uint32_t AddReg(uint32_t rd, uint32_t rn, uint32_t rm, uint32_t lsl = 0) {
    return kAL | 0x00800000u | (rn << 16) | (rd << 12) | (lsl << 7) | rm;
}
inline uint32_t AddImm(uint32_t rd, uint32_t rn, uint32_t rot_imm) {
    return kAL | 0x02800000u | (rn << 16) | (rd << 12) | rot_imm;
}
inline uint32_t SubImm(uint32_t rd, uint32_t rn, uint32_t rot_imm) {
    return kAL | 0x02400000u | (rn << 16) | (rd << 12) | rot_imm;
}
// subs rd, rn, #imm (flags set).
inline uint32_t SubsImm(uint32_t rd, uint32_t rn, uint32_t rot_imm) {
    return kAL | 0x02500000u | (rn << 16) | (rd << 12) | rot_imm;
}
// movs rd, rm, lsl #16: Z set when the low half of rm is zero.
inline uint32_t MovsLsl16(uint32_t rd, uint32_t rm) { return kAL | 0x01B00800u | (rd << 12) | rm; }
// rd = rn op rm.
inline uint32_t DpReg(uint32_t op, uint32_t rd, uint32_t rn, uint32_t rm) {
    return kAL | (op << 21) | (rn << 16) | (rd << 12) | rm;
}
// rd = rn op #rot_imm.
inline uint32_t DpImm(uint32_t op, uint32_t rd, uint32_t rn, uint32_t rot_imm) {
    return kAL | 0x02000000u | (op << 21) | (rn << 16) | (rd << 12) | rot_imm;
}
// mvn rd, rm, lsl #n (n 1-31).
inline uint32_t MvnLsl(uint32_t rd, uint32_t rm, uint32_t n) { return kAL | 0x01E00000u | (rd << 12) | (n << 7) | rm; }
// tst rn, rm under condition cond (the carry stays as it is).
inline uint32_t TstRegIf(uint32_t cond, uint32_t rn, uint32_t rm) { return cond | 0x01100000u | (rn << 16) | rm; }
inline uint32_t CmpReg(uint32_t rn, uint32_t rm) { return kAL | 0x01500000u | (rn << 16) | rm; }
// mov rd, #imm8 under condition cond.
inline uint32_t MovImmIf(uint32_t cond, uint32_t rd, uint32_t imm8) { return cond | 0x03A00000u | (rd << 12) | imm8; }
// mov rd, rm, lsl #n (n 1-31).
inline uint32_t LslImm(uint32_t rd, uint32_t rm, uint32_t n) { return kAL | 0x01A00000u | (rd << 12) | (n << 7) | rm; }
// mov rd, rm, lsr #n (n 1-31).
inline uint32_t LsrImm(uint32_t rd, uint32_t rm, uint32_t n) { return kAL | 0x01A00020u | (rd << 12) | (n << 7) | rm; }
// movs rd, rm, lsr #n: Z set when nothing is left.
inline uint32_t LsrsImm(uint32_t rd, uint32_t rm, uint32_t n) { return kAL | 0x01B00020u | (rd << 12) | (n << 7) | rm; }
// ubfx rd, rn, #lsb, #width.
inline uint32_t Ubfx(uint32_t rd, uint32_t rn, uint32_t lsb, uint32_t width) {
    return kAL | 0x07E00050u | ((width - 1) << 16) | (rd << 12) | (lsb << 7) | rn;
}
// bfi rd, rn, #lsb, #width: bits lsb to lsb + width - 1 of rd from the low bits of rn.
inline uint32_t Bfi(uint32_t rd, uint32_t rn, uint32_t lsb, uint32_t width) {
    return kAL | 0x07C00010u | ((lsb + width - 1) << 16) | (rd << 12) | (lsb << 7) | rn;
}
// Loads and stores at rn + (rm << lsl).
inline uint32_t LdrReg(uint32_t rt, uint32_t rn, uint32_t rm, uint32_t lsl = 0) {
    return kAL | 0x07900000u | (rn << 16) | (rt << 12) | (lsl << 7) | rm;
}
inline uint32_t StrReg(uint32_t rt, uint32_t rn, uint32_t rm) { return kAL | 0x07800000u | (rn << 16) | (rt << 12) | rm; }
inline uint32_t LdrbReg(uint32_t rt, uint32_t rn, uint32_t rm) { return kAL | 0x07D00000u | (rn << 16) | (rt << 12) | rm; }
inline uint32_t StrbReg(uint32_t rt, uint32_t rn, uint32_t rm) { return kAL | 0x07C00000u | (rn << 16) | (rt << 12) | rm; }
inline uint32_t LdrhReg(uint32_t rt, uint32_t rn, uint32_t rm) { return kAL | 0x019000B0u | (rn << 16) | (rt << 12) | rm; }
inline uint32_t StrhReg(uint32_t rt, uint32_t rn, uint32_t rm) { return kAL | 0x018000B0u | (rn << 16) | (rt << 12) | rm; }
inline uint32_t Uxth(uint32_t rd, uint32_t rm) { return kAL | 0x06FF0070u | (rd << 12) | rm; }
inline uint32_t Uxtb(uint32_t rd, uint32_t rm) { return kAL | 0x06EF0070u | (rd << 12) | rm; }
// rd = rn + the low half of rm.
inline uint32_t Uxtah(uint32_t rd, uint32_t rn, uint32_t rm) { return kAL | 0x06F00070u | (rn << 16) | (rd << 12) | rm; }
inline uint32_t Sxtb(uint32_t rd, uint32_t rm) { return kAL | 0x06AF0070u | (rd << 12) | rm; }
inline uint32_t Sxth(uint32_t rd, uint32_t rm) { return kAL | 0x06BF0070u | (rd << 12) | rm; }
// mov rd, rm, asr #n (n 1-31).
inline uint32_t AsrImm(uint32_t rd, uint32_t rm, uint32_t n) { return kAL | 0x01A00040u | (rd << 12) | (n << 7) | rm; }
inline uint32_t Ldr(uint32_t rt, uint32_t rn, uint32_t off) { return kAL | 0x05900000u | (rn << 16) | (rt << 12) | off; }
// ldr rt, [pc, #off]: off from the instruction's address plus 8.
inline uint32_t LdrPc(uint32_t rt, uint32_t off) { return Ldr(rt, 15, off); }
// ldr rt, [pc, #-off]: a word behind.
inline uint32_t LdrPcBack(uint32_t rt, uint32_t off) { return kAL | 0x05100000u | (15u << 16) | (rt << 12) | off; }
inline uint32_t Str(uint32_t rt, uint32_t rn, uint32_t off) { return kAL | 0x05800000u | (rn << 16) | (rt << 12) | off; }
inline uint32_t Ldrb(uint32_t rt, uint32_t rn, uint32_t off) { return kAL | 0x05D00000u | (rn << 16) | (rt << 12) | off; }
inline uint32_t Strb(uint32_t rt, uint32_t rn, uint32_t off) { return kAL | 0x05C00000u | (rn << 16) | (rt << 12) | off; }
inline uint32_t Ldrh(uint32_t rt, uint32_t rn, uint32_t off) {
    return kAL | 0x01D000B0u | (rn << 16) | (rt << 12) | ((off & 0xF0) << 4) | (off & 0xF);
}
inline uint32_t Strh(uint32_t rt, uint32_t rn, uint32_t off) {
    return kAL | 0x01C000B0u | (rn << 16) | (rt << 12) | ((off & 0xF0) << 4) | (off & 0xF);
}
inline uint32_t TstImm(uint32_t rn, uint32_t imm8) { return kAL | 0x03100000u | (rn << 16) | imm8; }
inline uint32_t TstReg(uint32_t rn, uint32_t rm) { return kAL | 0x01100000u | (rn << 16) | rm; }
inline uint32_t CmpImm(uint32_t rn, uint32_t imm8) { return kAL | 0x03500000u | (rn << 16) | imm8; }
inline uint32_t Blx(uint32_t rm) { return kAL | 0x012FFF30u | rm; }
inline uint32_t Bx(uint32_t rm) { return kAL | 0x012FFF10u | rm; }
// A branch at `from` to `to` (both word addresses in the area), under condition cond.
inline uint32_t Branch(uint32_t cond, const uint8_t *from, const uint8_t *to) {
    const int32_t off = static_cast<int32_t>(to - (from + 8)) >> 2;
    return cond | 0x0A000000u | (static_cast<uint32_t>(off) & 0x00FFFFFFu);
}
constexpr uint32_t kPushCalleeSaved = 0xE92D5FF0u;  // push {r4-r12, lr}
constexpr uint32_t kPopCalleeSaved = 0xE8BD9FF0u;   // pop {r4-r12, pc}
}  // namespace arm

// rd = imm: movw, and movt when the upper half is not zero.
inline void gen_mov_dword_to_reg_imm(CodeWriter &w, uint32_t rd, uint32_t imm) {
    w.Word(arm::Movw(rd, imm & 0xFFFF));
    if (imm >> 16) w.Word(arm::Movt(rd, imm >> 16));
}
inline void gen_mov_reg(CodeWriter &w, uint32_t rd, uint32_t rm) { w.Word(arm::MovReg(rd, rm)); }
// rd = rn + imm: one add or sub with a rotated immediate where one fits, else through TEMP2.
inline void gen_add_imm(CodeWriter &w, uint32_t rd, uint32_t rn, uint32_t imm) {
    if (imm == 0) {
        if (rd != rn) gen_mov_reg(w, rd, rn);
        return;
    }
    const int32_t add = arm::RotatedImm(imm);
    if (add >= 0) {
        w.Word(arm::AddImm(rd, rn, static_cast<uint32_t>(add)));
        return;
    }
    const int32_t sub = arm::RotatedImm(0u - imm);
    if (sub >= 0) {
        w.Word(arm::SubImm(rd, rn, static_cast<uint32_t>(sub)));
        return;
    }
    gen_mov_dword_to_reg_imm(w, TEMP2, imm);
    w.changed_since_stack = ~0u;
    w.Word(arm::AddReg(rd, rn, TEMP2));
}
inline void gen_add_reg(CodeWriter &w, uint32_t rd, uint32_t rn, uint32_t rm, uint32_t lsl = 0) {
    w.Word(arm::AddReg(rd, rn, rm, lsl));
}
inline void gen_zero_extend_word(CodeWriter &w, uint32_t rd, uint32_t rm) { w.Word(arm::Uxth(rd, rm)); }
inline void gen_zero_extend_byte(CodeWriter &w, uint32_t rd, uint32_t rm) { w.Word(arm::Uxtb(rd, rm)); }
inline void gen_sign_extend_byte(CodeWriter &w, uint32_t rd, uint32_t rm) { w.Word(arm::Sxtb(rd, rm)); }
inline void gen_sign_extend_word(CodeWriter &w, uint32_t rd, uint32_t rm) { w.Word(arm::Sxth(rd, rm)); }
inline void gen_asr_imm(CodeWriter &w, uint32_t rd, uint32_t rm, uint32_t n) { w.Word(arm::AsrImm(rd, rm, n)); }
// Loads and stores of 1, 2 or 4 bytes at base + off (off below 256 for halves, 4096 else).
inline void gen_load(CodeWriter &w, uint32_t size, uint32_t rt, uint32_t rn, uint32_t off) {
    w.Word(size == 1 ? arm::Ldrb(rt, rn, off) : size == 2 ? arm::Ldrh(rt, rn, off) : arm::Ldr(rt, rn, off));
}
inline void gen_store(CodeWriter &w, uint32_t size, uint32_t rt, uint32_t rn, uint32_t off) {
    if (rn == REGS_BASE && off < 32) {
        w.changed_regs |= 1u << (off / 4);
        w.changed_since_constant |= 1u << (off / 4);
        w.changed_since_stack |= 1u << (off / 4);
    }
    w.Word(size == 1 ? arm::Strb(rt, rn, off) : size == 2 ? arm::Strh(rt, rn, off) : arm::Str(rt, rn, off));
}
// Loads and stores of 1, 2 or 4 bytes at rn + rm.
inline void gen_load_indexed(CodeWriter &w, uint32_t size, uint32_t rt, uint32_t rn, uint32_t rm) {
    w.Word(size == 1 ? arm::LdrbReg(rt, rn, rm) : size == 2 ? arm::LdrhReg(rt, rn, rm) : arm::LdrReg(rt, rn, rm));
}
inline void gen_store_indexed(CodeWriter &w, uint32_t size, uint32_t rt, uint32_t rn, uint32_t rm) {
    if (rn == REGS_BASE || rm == REGS_BASE) w.changed_regs = w.changed_since_constant = w.changed_since_stack = ~0u;
    w.Word(size == 1 ? arm::StrbReg(rt, rn, rm) : size == 2 ? arm::StrhReg(rt, rn, rm) : arm::StrReg(rt, rn, rm));
}
inline void gen_dp_reg(CodeWriter &w, uint32_t op, uint32_t rd, uint32_t rn, uint32_t rm) {
    w.Word(arm::DpReg(op, rd, rn, rm));
}
// rd = rn op #imm8 (imm below 256).
inline void gen_dp_imm8(CodeWriter &w, uint32_t op, uint32_t rd, uint32_t rn, uint32_t imm) {
    w.Word(arm::DpImm(op, rd, rn, imm));
}

// Calls a helper by absolute address: movw, movt, blx through CALL_TEMP.
inline void gen_call_function(CodeWriter &w, const void *fn) {
    w.changed_regs = w.changed_since_constant = w.changed_since_stack = ~0u;
    const uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fn));
    w.Word(arm::Movw(CALL_TEMP, a & 0xFFFF));
    w.Word(arm::Movt(CALL_TEMP, a >> 16));
    w.Word(arm::Blx(CALL_TEMP));
}
// The test after a helper that returns true for a pending fault.
inline void gen_test_helper_result(CodeWriter &w) { w.Word(arm::TstImm(HOST_R0, 0xFF)); }
// A branch whose target is patched later; returns its position.
inline uint8_t *gen_branch_placeholder(CodeWriter &w) {
    uint8_t *at = w.Pos();
    w.Word(0);
    return at;
}
inline void gen_patch_branch(CodeWriter &w, uint8_t *at, uint32_t cond, const uint8_t *to) {
    w.Patch(at, arm::Branch(cond, at, to));
}
inline void gen_jmp(CodeWriter &w, const uint8_t *to) { w.Word(arm::Branch(arm::kAL, w.Pos(), to)); }
inline void gen_bx(CodeWriter &w, uint32_t rm) { w.Word(arm::Bx(rm)); }
inline void gen_push_callee_saved(CodeWriter &w) { w.Word(arm::kPushCalleeSaved); }
inline void gen_pop_callee_saved_and_return(CodeWriter &w) { w.Word(arm::kPopCalleeSaved); }
// Leaves the block: r0 = code, then the return stub.
inline void gen_return(CodeWriter &w, uint32_t code) {
    gen_mov_dword_to_reg_imm(w, HOST_R0, code);
    gen_jmp(w, static_cast<const uint8_t *>(dyn_code.return_stub));
}

// Holds &cpu_hot.lazy while translated code runs (loaded by the entry stub), so that a lazy
// flag record is one store-multiple.
constexpr uint32_t LAZY_BASE = 5;

namespace arm {
// stmia rn, {list} (no write-back): the lowest register at rn.
inline uint32_t Stm(uint32_t rn, uint32_t list) { return kAL | 0x08800000u | (rn << 16) | list; }
// cmp rn, rm, lsl #n.
inline uint32_t CmpRegLsl(uint32_t rn, uint32_t rm, uint32_t n) { return kAL | 0x01500000u | (rn << 16) | (n << 7) | rm; }
// cmn rn, rm, lsl #n (the flags of rn + (rm << n)).
inline uint32_t CmnRegLsl(uint32_t rn, uint32_t rm, uint32_t n) { return kAL | 0x01700000u | (rn << 16) | (n << 7) | rm; }
// rd = rn op (rm << n), flags set when s.
inline uint32_t DpRegLsl(uint32_t op, bool s, uint32_t rd, uint32_t rn, uint32_t rm, uint32_t n) {
    return kAL | (op << 21) | (s ? 0x00100000u : 0) | (rn << 16) | (rd << 12) | (n << 7) | rm;
}
// movs rd, rm, lsl #n (n 0-31): N and Z of rm << n.
inline uint32_t MovsLsl(uint32_t rd, uint32_t rm, uint32_t n) { return kAL | 0x01B00000u | (rd << 12) | (n << 7) | rm; }
// cmn rn, #rot_imm.
inline uint32_t CmnImm(uint32_t rn, uint32_t rot_imm) { return kAL | 0x03700000u | (rn << 16) | rot_imm; }
// mul rd, rm, rs (the low 32 bits).
inline uint32_t Mul(uint32_t rd, uint32_t rm, uint32_t rs) { return kAL | 0x00000090u | (rd << 16) | (rs << 8) | rm; }
// umull / smull lo, hi, rm, rs (the 64-bit product).
inline uint32_t Umull(uint32_t lo, uint32_t hi, uint32_t rm, uint32_t rs) {
    return kAL | 0x00800090u | (hi << 16) | (lo << 12) | (rs << 8) | rm;
}
inline uint32_t Smull(uint32_t lo, uint32_t hi, uint32_t rm, uint32_t rs) {
    return kAL | 0x00C00090u | (hi << 16) | (lo << 12) | (rs << 8) | rm;
}
// mls rd, rn, rm, ra: rd = ra - rn * rm.
inline uint32_t Mls(uint32_t rd, uint32_t rn, uint32_t rm, uint32_t ra) {
    return kAL | 0x00600090u | (rd << 16) | (ra << 12) | (rm << 8) | rn;
}
// The VFP's quotient of two 32-bit integers (signed or not): vmov s0, rn; vmov s2, rm;
// vcvt.f64 d0, s0; vcvt.f64 d1, s2; vdiv.f64 d0, d0, d1; vcvt (toward zero) s0, d0;
// vmov rd, s0. d0 and d1 are scratch across calls, so nothing else keeps a value in them.
inline uint32_t VmovS0(uint32_t rt) { return kAL | 0x0E000A10u | (rt << 12); }
inline uint32_t VmovS2(uint32_t rt) { return kAL | 0x0E010A10u | (rt << 12); }
inline uint32_t VmovFromS0(uint32_t rt) { return kAL | 0x0E100A10u | (rt << 12); }
inline uint32_t VcvtD0S0(bool sign) { return kAL | (sign ? 0x0EB80BC0u : 0x0EB80B40u); }
inline uint32_t VcvtD1S2(bool sign) { return kAL | (sign ? 0x0EB81BC1u : 0x0EB81B41u); }
constexpr uint32_t kVdivD0D0D1 = 0xEE800B01u;
inline uint32_t VcvtS0D0(bool sign) { return kAL | (sign ? 0x0EBD0BC0u : 0x0EBC0BC0u); }
// cmp rn, rm, asr #n (n 1-31).
inline uint32_t CmpRegAsr(uint32_t rn, uint32_t rm, uint32_t n) { return kAL | 0x01500040u | (rn << 16) | (n << 7) | rm; }
// An instruction word of these emitters made conditional.
inline uint32_t If(uint32_t cond, uint32_t word) { return (word & 0x0FFFFFFFu) | cond; }
// The condition that holds when cond does not.
inline uint32_t Invert(uint32_t cond) { return cond ^ 0x10000000u; }
// adds rd, rn, rm.
inline uint32_t AddsReg(uint32_t rd, uint32_t rn, uint32_t rm) { return kAL | 0x00900000u | (rn << 16) | (rd << 12) | rm; }
// Post-indexed loads and stores: rt from or to [rn], then rn += n (n below 256; single loads and
// stores may be unaligned on ARMv7).
inline uint32_t LdrPost(uint32_t rt, uint32_t rn, uint32_t n) { return kAL | 0x04900000u | (rn << 16) | (rt << 12) | n; }
inline uint32_t StrPost(uint32_t rt, uint32_t rn, uint32_t n) { return kAL | 0x04800000u | (rn << 16) | (rt << 12) | n; }
inline uint32_t LdrbPost(uint32_t rt, uint32_t rn, uint32_t n) { return kAL | 0x04D00000u | (rn << 16) | (rt << 12) | n; }
inline uint32_t StrbPost(uint32_t rt, uint32_t rn, uint32_t n) { return kAL | 0x04C00000u | (rn << 16) | (rt << 12) | n; }
inline uint32_t LdrhPost(uint32_t rt, uint32_t rn, uint32_t n) {
    return kAL | 0x00D000B0u | (rn << 16) | (rt << 12) | ((n & 0xF0) << 4) | (n & 0xF);
}
inline uint32_t StrhPost(uint32_t rt, uint32_t rn, uint32_t n) {
    return kAL | 0x00C000B0u | (rn << 16) | (rt << 12) | ((n & 0xF0) << 4) | (n & 0xF);
}
// ldmia rn!, {list} and stmia rn!, {list} (rn word-aligned).
inline uint32_t LdmiaWb(uint32_t rn, uint32_t list) { return kAL | 0x08B00000u | (rn << 16) | list; }
inline uint32_t StmiaWb(uint32_t rn, uint32_t list) { return kAL | 0x08A00000u | (rn << 16) | list; }
}  // namespace arm

// ---- x87 ------------------------------------------------------------------------------------
// The VFP forms of translated x87 code: doubles in d0-d7 (scratch across calls), singles and
// integers through s0. Offsets of loads and stores are multiples of 4 below 1024.
namespace arm {
inline uint32_t Vldr(uint32_t d, uint32_t rn, uint32_t off) { return kAL | 0x0D900B00u | (rn << 16) | (d << 12) | (off >> 2); }
inline uint32_t Vstr(uint32_t d, uint32_t rn, uint32_t off) { return kAL | 0x0D800B00u | (rn << 16) | (d << 12) | (off >> 2); }
// dd = dn op dm.
inline uint32_t Vadd(uint32_t d, uint32_t n, uint32_t m) { return kAL | 0x0E300B00u | (n << 16) | (d << 12) | m; }
inline uint32_t Vsub(uint32_t d, uint32_t n, uint32_t m) { return kAL | 0x0E300B40u | (n << 16) | (d << 12) | m; }
inline uint32_t Vmul(uint32_t d, uint32_t n, uint32_t m) { return kAL | 0x0E200B00u | (n << 16) | (d << 12) | m; }
inline uint32_t Vdiv(uint32_t d, uint32_t n, uint32_t m) { return kAL | 0x0E800B00u | (n << 16) | (d << 12) | m; }
inline uint32_t Vsqrt(uint32_t d, uint32_t m) { return kAL | 0x0EB10BC0u | (d << 12) | m; }
// vcmp.f64 dd, dm (unordered: C and V set); vcmp.f64 dd, #0; vcmp.f32 s0, s0.
inline uint32_t Vcmp(uint32_t d, uint32_t m) { return kAL | 0x0EB40B40u | (d << 12) | m; }
inline uint32_t VcmpZero(uint32_t d) { return kAL | 0x0EB50B40u | (d << 12); }
constexpr uint32_t kVcmpS0S0 = 0xEEB40A40u;
// vmrs APSR_nzcv, fpscr: the last compare into the ARM flags.
constexpr uint32_t kVmrsFlags = 0xEEF1FA10u;
// vcvt.f64.f32 dd, s0; vcvt.f32.f64 s0, dm; vcvt.f64.s32 dd, s0; vcvt.s32.f64 s0, dm toward
// zero (chop) or by the FPSCR's rounding (to nearest).
inline uint32_t VcvtDFromS0(uint32_t d) { return kAL | 0x0EB70AC0u | (d << 12); }
inline uint32_t VcvtS0FromD(uint32_t m) { return kAL | 0x0EB70BC0u | m; }
inline uint32_t VcvtDFromIntS0(uint32_t d) { return kAL | 0x0EB80BC0u | (d << 12); }
inline uint32_t VcvtIntS0FromD(uint32_t m, bool chop) { return kAL | (chop ? 0x0EBD0BC0u : 0x0EBD0B40u) | m; }
// vmov dm, rt, rt2 (rt the low word).
inline uint32_t VmovDFromRegs(uint32_t m, uint32_t rt, uint32_t rt2) { return kAL | 0x0C400B10u | (rt2 << 16) | (rt << 12) | m; }
// ldrsh rt, [rn, #off] (off below 256).
inline uint32_t Ldrsh(uint32_t rt, uint32_t rn, uint32_t off) {
    return kAL | 0x01D000F0u | (rn << 16) | (rt << 12) | ((off & 0xF0) << 4) | (off & 0xF);
}
// add rd, rn, rm, lsl #n with the flags untouched (AddReg); orr and bic with an immediate.
inline uint32_t OrrImm(uint32_t rd, uint32_t rn, uint32_t rot_imm) { return DpImm(kDpOrr, rd, rn, rot_imm); }
inline uint32_t BicImm(uint32_t rd, uint32_t rn, uint32_t rot_imm) { return DpImm(kDpBic, rd, rn, rot_imm); }
}  // namespace arm
