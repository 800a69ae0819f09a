// The ARM (A32) encodings the translator uses: one encoder per instruction format, and each
// mnemonic a call of its format's encoder. Nothing else in the recompiler builds an instruction
// word.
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
// Holds &cpu_hot.lazy while translated code runs (loaded by the entry stub), so that a lazy
// flag record is one store-multiple.
constexpr uint32_t LAZY_BASE = 5;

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
// An instruction word of these emitters made conditional.
constexpr uint32_t If(uint32_t cond, uint32_t word) { return (word & 0x0FFFFFFFu) | cond; }
// The condition that holds when cond does not.
constexpr uint32_t Invert(uint32_t cond) { return cond ^ 0x10000000u; }

// ---- Data processing: cond 00 I opcode S rn rd operand ---------------------------------------
// Opcodes (bits 21-24). The compares set the flags only (S, rd 0); mov and mvn take no rn.
enum DpOp : uint32_t {
    kDpAnd = 0x0, kDpEor = 0x1, kDpSub = 0x2, kDpRsb = 0x3, kDpAdd = 0x4,
    kDpTst = 0x8, kDpCmp = 0xA, kDpCmn = 0xB, kDpOrr = 0xC, kDpMov = 0xD, kDpBic = 0xE, kDpMvn = 0xF,
};
// Shifts of a register operand (bits 5-6).
enum Shift : uint32_t { kLsl = 0, kLsr = 1, kAsr = 2, kRor = 3 };

// The register operand rm shifted by n.
constexpr uint32_t DataProcReg(uint32_t cond, uint32_t op, bool s, uint32_t rd, uint32_t rn, uint32_t rm,
                               uint32_t shift = kLsl, uint32_t n = 0) {
    return cond | (op << 21) | (s ? 0x00100000u : 0) | (rn << 16) | (rd << 12) | (n << 7) | (shift << 5) | rm;
}
// The immediate operand: an 8-bit value with its rotation (RotatedImm).
constexpr uint32_t DataProcImm(uint32_t cond, uint32_t op, bool s, uint32_t rd, uint32_t rn, uint32_t rot_imm) {
    return cond | 0x02000000u | (op << 21) | (s ? 0x00100000u : 0) | (rn << 16) | (rd << 12) | rot_imm;
}
// An 8-bit value rotated right by an even amount, or -1 when imm has no such form.
inline int32_t RotatedImm(uint32_t imm) {
    for (uint32_t rot = 0; rot < 16; rot++) {
        const uint32_t v = rot ? ((imm << (2 * rot)) | (imm >> (32 - 2 * rot))) : imm;
        if (v < 256) return static_cast<int32_t>((rot << 8) | v);
    }
    return -1;
}

// rd = rn op rm.
constexpr uint32_t DpReg(uint32_t op, uint32_t rd, uint32_t rn, uint32_t rm) { return DataProcReg(kAL, op, false, rd, rn, rm); }
// rd = rn op (rm << n), flags set when s.
constexpr uint32_t DpRegLsl(uint32_t op, bool s, uint32_t rd, uint32_t rn, uint32_t rm, uint32_t n) {
    return DataProcReg(kAL, op, s, rd, rn, rm, kLsl, n);
}
constexpr uint32_t MovReg(uint32_t rd, uint32_t rm) { return DataProcReg(kAL, kDpMov, false, rd, 0, rm); }
constexpr uint32_t AddReg(uint32_t rd, uint32_t rn, uint32_t rm, uint32_t lsl = 0) {
    return DataProcReg(kAL, kDpAdd, false, rd, rn, rm, kLsl, lsl);
}
// adds rd, rn, rm.
constexpr uint32_t AddsReg(uint32_t rd, uint32_t rn, uint32_t rm) { return DataProcReg(kAL, kDpAdd, true, rd, rn, rm); }
// mov rd, rm, lsl #n (n 1-31).
constexpr uint32_t LslImm(uint32_t rd, uint32_t rm, uint32_t n) { return DataProcReg(kAL, kDpMov, false, rd, 0, rm, kLsl, n); }
// mov rd, rm, lsr #n (n 1-31).
constexpr uint32_t LsrImm(uint32_t rd, uint32_t rm, uint32_t n) { return DataProcReg(kAL, kDpMov, false, rd, 0, rm, kLsr, n); }
// movs rd, rm, lsr #n: Z set when nothing is left.
constexpr uint32_t LsrsImm(uint32_t rd, uint32_t rm, uint32_t n) { return DataProcReg(kAL, kDpMov, true, rd, 0, rm, kLsr, n); }
// mov rd, rm, asr #n (n 1-31).
constexpr uint32_t AsrImm(uint32_t rd, uint32_t rm, uint32_t n) { return DataProcReg(kAL, kDpMov, false, rd, 0, rm, kAsr, n); }
// mov rd, rm, ror #n (n 1-31).
constexpr uint32_t RorImm(uint32_t rd, uint32_t rm, uint32_t n) { return DataProcReg(kAL, kDpMov, false, rd, 0, rm, kRor, n); }
// movs rd, rm, lsl #n (n 0-31): N and Z of rm << n.
constexpr uint32_t MovsLsl(uint32_t rd, uint32_t rm, uint32_t n) { return DataProcReg(kAL, kDpMov, true, rd, 0, rm, kLsl, n); }
// movs rd, rm, lsl #16: Z set when the low half of rm is zero.
constexpr uint32_t MovsLsl16(uint32_t rd, uint32_t rm) { return MovsLsl(rd, rm, 16); }
// mvn rd, rm, lsl #n (n 1-31).
constexpr uint32_t MvnLsl(uint32_t rd, uint32_t rm, uint32_t n) { return DataProcReg(kAL, kDpMvn, false, rd, 0, rm, kLsl, n); }
constexpr uint32_t TstReg(uint32_t rn, uint32_t rm) { return DataProcReg(kAL, kDpTst, true, 0, rn, rm); }
// tst rn, rm under condition cond (the carry stays as it is).
constexpr uint32_t TstRegIf(uint32_t cond, uint32_t rn, uint32_t rm) { return DataProcReg(cond, kDpTst, true, 0, rn, rm); }
constexpr uint32_t CmpReg(uint32_t rn, uint32_t rm) { return DataProcReg(kAL, kDpCmp, true, 0, rn, rm); }
// cmp rn, rm, lsl #n.
constexpr uint32_t CmpRegLsl(uint32_t rn, uint32_t rm, uint32_t n) { return DataProcReg(kAL, kDpCmp, true, 0, rn, rm, kLsl, n); }
// cmp rn, rm, asr #n (n 1-31).
constexpr uint32_t CmpRegAsr(uint32_t rn, uint32_t rm, uint32_t n) { return DataProcReg(kAL, kDpCmp, true, 0, rn, rm, kAsr, n); }
// cmn rn, rm, lsl #n (the flags of rn + (rm << n)).
constexpr uint32_t CmnRegLsl(uint32_t rn, uint32_t rm, uint32_t n) { return DataProcReg(kAL, kDpCmn, true, 0, rn, rm, kLsl, n); }

// rd = rn op #rot_imm.
constexpr uint32_t DpImm(uint32_t op, uint32_t rd, uint32_t rn, uint32_t rot_imm) { return DataProcImm(kAL, op, false, rd, rn, rot_imm); }
constexpr uint32_t AddImm(uint32_t rd, uint32_t rn, uint32_t rot_imm) { return DpImm(kDpAdd, rd, rn, rot_imm); }
constexpr uint32_t SubImm(uint32_t rd, uint32_t rn, uint32_t rot_imm) { return DpImm(kDpSub, rd, rn, rot_imm); }
// subs rd, rn, #imm (flags set).
constexpr uint32_t SubsImm(uint32_t rd, uint32_t rn, uint32_t rot_imm) { return DataProcImm(kAL, kDpSub, true, rd, rn, rot_imm); }
// orr and bic with an immediate.
constexpr uint32_t OrrImm(uint32_t rd, uint32_t rn, uint32_t rot_imm) { return DpImm(kDpOrr, rd, rn, rot_imm); }
constexpr uint32_t BicImm(uint32_t rd, uint32_t rn, uint32_t rot_imm) { return DpImm(kDpBic, rd, rn, rot_imm); }
// mov rd, #imm8 under condition cond.
constexpr uint32_t MovImmIf(uint32_t cond, uint32_t rd, uint32_t imm8) { return DataProcImm(cond, kDpMov, false, rd, 0, imm8); }
constexpr uint32_t TstImm(uint32_t rn, uint32_t imm8) { return DataProcImm(kAL, kDpTst, true, 0, rn, imm8); }
constexpr uint32_t CmpImm(uint32_t rn, uint32_t imm8) { return DataProcImm(kAL, kDpCmp, true, 0, rn, imm8); }
// cmn rn, #rot_imm.
constexpr uint32_t CmnImm(uint32_t rn, uint32_t rot_imm) { return DataProcImm(kAL, kDpCmn, true, 0, rn, rot_imm); }

// ---- 16-bit immediates: cond 0011 0 T 00 imm4 rd imm12 ---------------------------------------
constexpr uint32_t Move16(bool top, uint32_t rd, uint32_t imm16) {
    return kAL | 0x03000000u | (top ? 0x00400000u : 0) | ((imm16 >> 12) << 16) | (rd << 12) | (imm16 & 0xFFF);
}
constexpr uint32_t Movw(uint32_t rd, uint32_t imm16) { return Move16(false, rd, imm16); }
constexpr uint32_t Movt(uint32_t rd, uint32_t imm16) { return Move16(true, rd, imm16); }

// ---- Multiplies: cond 0000 op S d a s 1001 m --------------------------------------------------
enum MulOp : uint32_t { kMul = 0x0, kMls = 0x3, kUmull = 0x4, kSmull = 0x6 };
constexpr uint32_t Multiply(uint32_t op, uint32_t d, uint32_t a, uint32_t s, uint32_t m) {
    return kAL | (op << 21) | (d << 16) | (a << 12) | (s << 8) | 0x00000090u | m;
}
// mul rd, rm, rs (the low 32 bits).
constexpr uint32_t Mul(uint32_t rd, uint32_t rm, uint32_t rs) { return Multiply(kMul, rd, 0, rs, rm); }
// umull / smull lo, hi, rm, rs (the 64-bit product).
constexpr uint32_t Umull(uint32_t lo, uint32_t hi, uint32_t rm, uint32_t rs) { return Multiply(kUmull, hi, lo, rs, rm); }
constexpr uint32_t Smull(uint32_t lo, uint32_t hi, uint32_t rm, uint32_t rs) { return Multiply(kSmull, hi, lo, rs, rm); }
// mls rd, rn, rm, ra: rd = ra - rn * rm.
constexpr uint32_t Mls(uint32_t rd, uint32_t rn, uint32_t rm, uint32_t ra) { return Multiply(kMls, rd, ra, rm, rn); }

// ---- Extends: cond 0110 1 op rn rd 00 00 0111 rm (rn 15: no add) ------------------------------
enum ExtendOp : uint32_t { kSxtb = 0x2, kSxth = 0x3, kUxtb = 0x6, kUxth = 0x7 };
constexpr uint32_t Extend(uint32_t op, uint32_t rd, uint32_t rn, uint32_t rm) {
    return kAL | 0x06800070u | (op << 20) | (rn << 16) | (rd << 12) | rm;
}
constexpr uint32_t Uxth(uint32_t rd, uint32_t rm) { return Extend(kUxth, rd, 15, rm); }
constexpr uint32_t Uxtb(uint32_t rd, uint32_t rm) { return Extend(kUxtb, rd, 15, rm); }
// rd = rn + the low half of rm.
constexpr uint32_t Uxtah(uint32_t rd, uint32_t rn, uint32_t rm) { return Extend(kUxth, rd, rn, rm); }
constexpr uint32_t Sxtb(uint32_t rd, uint32_t rm) { return Extend(kSxtb, rd, 15, rm); }
constexpr uint32_t Sxth(uint32_t rd, uint32_t rm) { return Extend(kSxth, rd, 15, rm); }

// ---- Bit fields: cond 0111 11 op field rd lsb op rn --------------------------------------------
enum BitfieldOp : uint32_t { kBfi = 0x07C00010u, kUbfx = 0x07E00050u };
// field: the width less one for ubfx, the top bit for bfi.
constexpr uint32_t Bitfield(uint32_t op, uint32_t rd, uint32_t rn, uint32_t lsb, uint32_t field) {
    return kAL | op | (field << 16) | (rd << 12) | (lsb << 7) | rn;
}
// ubfx rd, rn, #lsb, #width.
constexpr uint32_t Ubfx(uint32_t rd, uint32_t rn, uint32_t lsb, uint32_t width) { return Bitfield(kUbfx, rd, rn, lsb, width - 1); }
// bfi rd, rn, #lsb, #width: bits lsb to lsb + width - 1 of rd from the low bits of rn.
constexpr uint32_t Bfi(uint32_t rd, uint32_t rn, uint32_t lsb, uint32_t width) { return Bitfield(kBfi, rd, rn, lsb, lsb + width - 1); }

// ---- Loads and stores: cond 01 I P U B W L rn rt offset (words and bytes), cond 000 P U I W L rn
// rt offset 1 S H 1 offset (halves) ---------------------------------------------------------------
// The addressing bits: pre-indexed (else post-indexed, rn += offset after), offset added (else
// taken off), byte (else word), load (else store).
constexpr uint32_t kPre = 0x01000000u;
constexpr uint32_t kUp = 0x00800000u;
constexpr uint32_t kByte = 0x00400000u;
constexpr uint32_t kLoad = 0x00100000u;
// Word or byte at rn + off (off below 4096).
constexpr uint32_t WordByteImm(uint32_t kind, uint32_t rt, uint32_t rn, uint32_t off) {
    return kAL | 0x04000000u | kind | (rn << 16) | (rt << 12) | off;
}
// Word or byte at rn + (rm << lsl).
constexpr uint32_t WordByteReg(uint32_t kind, uint32_t rt, uint32_t rn, uint32_t rm, uint32_t lsl = 0) {
    return kAL | 0x06000000u | kind | (rn << 16) | (rt << 12) | (lsl << 7) | rm;
}
// The halves: unsigned, or signed (ldrsh).
constexpr uint32_t kHalf = 0xB0u;
constexpr uint32_t kSignedHalf = 0xF0u;
// A half at rn + off (off below 256).
constexpr uint32_t HalfImm(uint32_t kind, uint32_t half, uint32_t rt, uint32_t rn, uint32_t off) {
    return kAL | 0x00400000u | kind | (rn << 16) | (rt << 12) | ((off & 0xF0) << 4) | half | (off & 0xF);
}
// A half at rn + rm.
constexpr uint32_t HalfReg(uint32_t kind, uint32_t rt, uint32_t rn, uint32_t rm) {
    return kAL | kind | (rn << 16) | (rt << 12) | kHalf | rm;
}

constexpr uint32_t Ldr(uint32_t rt, uint32_t rn, uint32_t off) { return WordByteImm(kPre | kUp | kLoad, rt, rn, off); }
constexpr uint32_t Str(uint32_t rt, uint32_t rn, uint32_t off) { return WordByteImm(kPre | kUp, rt, rn, off); }
constexpr uint32_t Ldrb(uint32_t rt, uint32_t rn, uint32_t off) { return WordByteImm(kPre | kUp | kByte | kLoad, rt, rn, off); }
constexpr uint32_t Strb(uint32_t rt, uint32_t rn, uint32_t off) { return WordByteImm(kPre | kUp | kByte, rt, rn, off); }
// ldr rt, [pc, #off]: off from the instruction's address plus 8.
constexpr uint32_t LdrPc(uint32_t rt, uint32_t off) { return Ldr(rt, 15, off); }
// ldr rt, [pc, #-off]: a word behind.
constexpr uint32_t LdrPcBack(uint32_t rt, uint32_t off) { return WordByteImm(kPre | kLoad, rt, 15, off); }
constexpr uint32_t Ldrh(uint32_t rt, uint32_t rn, uint32_t off) { return HalfImm(kPre | kUp | kLoad, kHalf, rt, rn, off); }
constexpr uint32_t Strh(uint32_t rt, uint32_t rn, uint32_t off) { return HalfImm(kPre | kUp, kHalf, rt, rn, off); }
// ldrsh rt, [rn, #off] (off below 256).
constexpr uint32_t Ldrsh(uint32_t rt, uint32_t rn, uint32_t off) { return HalfImm(kPre | kUp | kLoad, kSignedHalf, rt, rn, off); }
// Loads and stores at rn + (rm << lsl).
constexpr uint32_t LdrReg(uint32_t rt, uint32_t rn, uint32_t rm, uint32_t lsl = 0) {
    return WordByteReg(kPre | kUp | kLoad, rt, rn, rm, lsl);
}
constexpr uint32_t StrReg(uint32_t rt, uint32_t rn, uint32_t rm) { return WordByteReg(kPre | kUp, rt, rn, rm); }
constexpr uint32_t LdrbReg(uint32_t rt, uint32_t rn, uint32_t rm) { return WordByteReg(kPre | kUp | kByte | kLoad, rt, rn, rm); }
constexpr uint32_t StrbReg(uint32_t rt, uint32_t rn, uint32_t rm) { return WordByteReg(kPre | kUp | kByte, rt, rn, rm); }
constexpr uint32_t LdrhReg(uint32_t rt, uint32_t rn, uint32_t rm) { return HalfReg(kPre | kUp | kLoad, rt, rn, rm); }
constexpr uint32_t StrhReg(uint32_t rt, uint32_t rn, uint32_t rm) { return HalfReg(kPre | kUp, rt, rn, rm); }
// Post-indexed loads and stores: rt from or to [rn], then rn += n (n below 256; single loads and
// stores may be unaligned on ARMv7).
constexpr uint32_t LdrPost(uint32_t rt, uint32_t rn, uint32_t n) { return WordByteImm(kUp | kLoad, rt, rn, n); }
constexpr uint32_t StrPost(uint32_t rt, uint32_t rn, uint32_t n) { return WordByteImm(kUp, rt, rn, n); }
constexpr uint32_t LdrbPost(uint32_t rt, uint32_t rn, uint32_t n) { return WordByteImm(kUp | kByte | kLoad, rt, rn, n); }
constexpr uint32_t StrbPost(uint32_t rt, uint32_t rn, uint32_t n) { return WordByteImm(kUp | kByte, rt, rn, n); }
constexpr uint32_t LdrhPost(uint32_t rt, uint32_t rn, uint32_t n) { return HalfImm(kUp | kLoad, kHalf, rt, rn, n); }
constexpr uint32_t StrhPost(uint32_t rt, uint32_t rn, uint32_t n) { return HalfImm(kUp, kHalf, rt, rn, n); }

// ---- Block transfers: cond 100 P U 0 W L rn list ------------------------------------------------
constexpr uint32_t kWriteBack = 0x00200000u;
constexpr uint32_t Block(uint32_t kind, uint32_t rn, uint32_t list) { return kAL | 0x08000000u | kind | (rn << 16) | list; }
// stmia rn, {list} (no write-back): the lowest register at rn.
constexpr uint32_t Stm(uint32_t rn, uint32_t list) { return Block(kUp, rn, list); }
// ldmia rn!, {list} and stmia rn!, {list} (rn word-aligned).
constexpr uint32_t LdmiaWb(uint32_t rn, uint32_t list) { return Block(kUp | kWriteBack | kLoad, rn, list); }
constexpr uint32_t StmiaWb(uint32_t rn, uint32_t list) { return Block(kUp | kWriteBack, rn, list); }
constexpr uint32_t kPushCalleeSaved = Block(kPre | kWriteBack, 13, 0x5FF0u);      // push {r4-r12, lr}
constexpr uint32_t kPopCalleeSaved = Block(kUp | kWriteBack | kLoad, 13, 0x9FF0u);  // pop {r4-r12, pc}

// ---- Branches: cond 1010 offset, and cond 0001 0010 1111 1111 1111 00 L 1 rm -------------------
// A branch at `from` to `to` (both word addresses in the area), under condition cond.
inline uint32_t Branch(uint32_t cond, const uint8_t *from, const uint8_t *to) {
    const int32_t off = static_cast<int32_t>(to - (from + 8)) >> 2;
    return cond | 0x0A000000u | (static_cast<uint32_t>(off) & 0x00FFFFFFu);
}
constexpr uint32_t BranchExchange(bool link, uint32_t rm) { return kAL | 0x012FFF10u | (link ? 0x20u : 0) | rm; }
constexpr uint32_t Blx(uint32_t rm) { return BranchExchange(true, rm); }
constexpr uint32_t Bx(uint32_t rm) { return BranchExchange(false, rm); }

// ---- VFP ------------------------------------------------------------------------------------------
// The forms of translated x87 code: doubles in d0-d7 (scratch across calls), singles and integers
// through s0. Offsets of loads and stores are multiples of 4 below 1024. A single sn is register
// field n / 2 (s2: 1).

// Loads and stores: cond 1101 U D 0 L rn vd 1011 offset / 4.
constexpr uint32_t VfpMemory(bool load, uint32_t d, uint32_t rn, uint32_t off) {
    return kAL | 0x0D000B00u | kUp | (load ? kLoad : 0) | (rn << 16) | (d << 12) | (off >> 2);
}
constexpr uint32_t Vldr(uint32_t d, uint32_t rn, uint32_t off) { return VfpMemory(true, d, rn, off); }
constexpr uint32_t Vstr(uint32_t d, uint32_t rn, uint32_t off) { return VfpMemory(false, d, rn, off); }

// Arithmetic of doubles: cond 1110 op vn vd 1011 N op M 0 vm.
enum VfpOp : uint32_t { kVmul = 0x00200000u, kVadd = 0x00300000u, kVsub = 0x00300040u, kVdiv = 0x00800000u };
constexpr uint32_t VfpArith(uint32_t op, uint32_t d, uint32_t n, uint32_t m) {
    return kAL | 0x0E000B00u | op | (n << 16) | (d << 12) | m;
}
// dd = dn op dm.
constexpr uint32_t Vadd(uint32_t d, uint32_t n, uint32_t m) { return VfpArith(kVadd, d, n, m); }
constexpr uint32_t Vsub(uint32_t d, uint32_t n, uint32_t m) { return VfpArith(kVsub, d, n, m); }
constexpr uint32_t Vmul(uint32_t d, uint32_t n, uint32_t m) { return VfpArith(kVmul, d, n, m); }
constexpr uint32_t Vdiv(uint32_t d, uint32_t n, uint32_t m) { return VfpArith(kVdiv, d, n, m); }
constexpr uint32_t kVdivD0D0D1 = Vdiv(0, 0, 1);

// The one-operand forms: cond 1110 1D11 op vd 101 double op7 1 M 0 vm. op7 is set for the square
// root and the precision conversions; from an integer it says signed, to one toward zero (and a
// compare with it set would trap on quiet NaNs, which none here does).
enum VfpOneOp : uint32_t {
    kVsqrt = 0x1, kVcmp = 0x4, kVcmpZero = 0x5, kVcvtPrecision = 0x7, kVcvtFromInt = 0x8,
    kVcvtToUint = 0xC, kVcvtToInt = 0xD,
};
constexpr uint32_t VfpOneOperand(uint32_t op, bool dbl, bool op7, uint32_t d, uint32_t m) {
    return kAL | 0x0EB00A40u | (op << 16) | (d << 12) | (dbl ? 0x100u : 0) | (op7 ? 0x80u : 0) | m;
}
constexpr uint32_t Vsqrt(uint32_t d, uint32_t m) { return VfpOneOperand(kVsqrt, true, true, d, m); }
// vcmp.f64 dd, dm (unordered: C and V set); vcmp.f64 dd, #0; vcmp.f32 s0, s0.
constexpr uint32_t Vcmp(uint32_t d, uint32_t m) { return VfpOneOperand(kVcmp, true, false, d, m); }
constexpr uint32_t VcmpZero(uint32_t d) { return VfpOneOperand(kVcmpZero, true, false, d, 0); }
constexpr uint32_t kVcmpS0S0 = VfpOneOperand(kVcmp, false, false, 0, 0);
// vcvt.f64.f32 dd, s0; vcvt.f32.f64 s0, dm; vcvt.f64.s32 dd, s0; vcvt.s32.f64 s0, dm toward
// zero (chop) or by the FPSCR's rounding (to nearest).
constexpr uint32_t VcvtDFromS0(uint32_t d) { return VfpOneOperand(kVcvtPrecision, false, true, d, 0); }
constexpr uint32_t VcvtS0FromD(uint32_t m) { return VfpOneOperand(kVcvtPrecision, true, true, 0, m); }
constexpr uint32_t VcvtDFromIntS0(uint32_t d) { return VfpOneOperand(kVcvtFromInt, true, true, d, 0); }
constexpr uint32_t VcvtIntS0FromD(uint32_t m, bool chop) { return VfpOneOperand(kVcvtToInt, true, chop, 0, m); }

// Transfers: a core register to or from a single, cond 1110 000 L vn rt 1010 N001 0000; two core
// registers to a double, cond 1100 0100 rt2 rt 1011 00M1 vm; the compare's flags to the core's,
// vmrs APSR_nzcv, fpscr.
constexpr uint32_t VmovSingle(bool to_core, uint32_t n, uint32_t rt) {
    return kAL | 0x0E000A10u | (to_core ? kLoad : 0) | (n << 16) | (rt << 12);
}
// vmov dm, rt, rt2 (rt the low word).
constexpr uint32_t VmovDFromRegs(uint32_t m, uint32_t rt, uint32_t rt2) { return kAL | 0x0C400B10u | (rt2 << 16) | (rt << 12) | m; }
constexpr uint32_t kVmrsFlags = 0xEEF1FA10u;

// The VFP's quotient of two 32-bit integers (signed or not): vmov s0, rn; vmov s2, rm;
// vcvt.f64 d0, s0; vcvt.f64 d1, s2; vdiv.f64 d0, d0, d1; vcvt (toward zero) s0, d0;
// vmov rd, s0. d0 and d1 are scratch across calls, so nothing else keeps a value in them.
constexpr uint32_t VmovS0(uint32_t rt) { return VmovSingle(false, 0, rt); }
constexpr uint32_t VmovS2(uint32_t rt) { return VmovSingle(false, 1, rt); }
constexpr uint32_t VmovFromS0(uint32_t rt) { return VmovSingle(true, 0, rt); }
constexpr uint32_t VcvtD0S0(bool sign) { return VfpOneOperand(kVcvtFromInt, true, sign, 0, 0); }
constexpr uint32_t VcvtD1S2(bool sign) { return VfpOneOperand(kVcvtFromInt, true, sign, 1, 1); }
constexpr uint32_t VcvtS0D0(bool sign) { return VfpOneOperand(sign ? kVcvtToInt : kVcvtToUint, true, true, 0, 0); }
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
