// The full core's opcode and group tables, built at compile time one opcode a line.
#include <array>

#include "cpu/core_full.h"
#include "cpu/string_ops.h"

namespace {

// The meaning of extra depends on the load kind: an M_ operand kind for L_MODRM, a register number
// for L_REGw or L_Ib, a segment for L_SEG, the constant itself for L_CONST. Arguments left out
// become 0.
constexpr FullOpCode E(uint8_t load, uint8_t op = 0, uint8_t save = 0, uint8_t extra = 0) {
    return FullOpCode{load, op, save, extra};
}
// Sums of operation numbers are computed in a wider integer type; this makes the step back to a
// byte explicit. A sum above 255 would wrap without a diagnostic.
constexpr uint8_t U8(uint32_t v) { return static_cast<uint8_t>(v); }

// Index halves: one-byte page at 0x000 (16-bit operands) and 0x200 (32-bit); the 0F page at
// 0x100 and 0x300.
struct OpcodeTableBuilder {
    // An index that no line below sets, such as 0x104 or 0x263, keeps its value-initialized entry.
    std::array<FullOpCode, 1024> t{};
    // For opcodes whose entry does not depend on the operand size. Pass an index below 0x200:
    // 0x1A2 fills 0x1A2 and 0x3A2. The table is evaluated at compile time, so an index outside the
    // array stops the build.
    constexpr void Both(uint32_t i, FullOpCode e) {
        t[i] = e;
        t[i | 0x200] = e;
    }
    constexpr void W(uint32_t i, FullOpCode e) { t[i] = e; }
    constexpr void D(uint32_t i, FullOpCode e) { t[i | 0x200] = e; }
    // The 16-bit entry comes first, then the 32-bit one. Swapped arguments would still compile, as
    // both have the same type.
    constexpr void WD(uint32_t i, FullOpCode w, FullOpCode d) {
        W(i, w);
        D(i, d);
    }
};

// Adding an opcode byte gives at most 0x1FF, so the 0x200 bit that selects the 32-bit half stays
// clear for the builder to set.
constexpr uint32_t X = 0x100;  // 0F page

// No two lines here write the same index, so their order is free. A duplicate would silently
// replace the earlier entry.
constexpr std::array<FullOpCode, 1024> BuildOpCodeTable() {
    OpcodeTableBuilder b;
    // Arithmetic and logic rows 00-3D: Eb,Gb  Ev,Gv  Gb,Eb  Gv,Ev  AL,Ib  eAX,Iv.
    for (uint32_t a = 0; a < 8; a++) {
        const uint32_t base = a * 8;
        // The eight operations must be numbered in opcode order, three apart, with the 8-, 16- and
        // 32-bit forms in sequence. For a = 5 the base is 0x28 and op is O_ADD8 + 15; opcode 0x29
        // then takes op + 1 in the 16-bit half and op + 2 in the 32-bit half.
        const uint8_t op = U8(O_ADD8 + 3 * a);
        // A compare only sets flags, so all of its forms drop the result instead of writing it to
        // the destination.
        const bool cmp = op == O_CMP8;
        b.Both(base + 0, E(L_MODRM, op, cmp ? S_NONE : S_Eb, M_EbGb));
        b.WD(base + 1, E(L_MODRM, U8(op + 1), cmp ? S_NONE : S_Ew, M_EwGw),
             E(L_MODRM, U8(op + 2), cmp ? S_NONE : S_Ed, M_EdGd));
        // The operand kind names the destination first, and the save kind must match it. The order
        // matters for subtraction, borrow and compare, where swapped operands give another result.
        b.Both(base + 2, E(L_MODRM, op, cmp ? S_NONE : S_Gb, M_GbEb));
        b.WD(base + 3, E(L_MODRM, U8(op + 1), cmp ? S_NONE : S_Gw, M_GwEw),
             E(L_MODRM, U8(op + 2), cmp ? S_NONE : S_Gd, M_GdEd));
        // The last 0 is a register number: the accumulator is both the operand and the place of
        // the result.
        b.Both(base + 4, E(L_REGbIb, op, cmp ? S_NONE : S_REGb, 0));
        b.WD(base + 5, E(L_REGwIw, U8(op + 1), cmp ? S_NONE : S_REGw, 0),
             E(L_REGdId, U8(op + 2), cmp ? S_NONE : S_REGd, 0));
    }
    // Segment pushes, pops and prefixes in the same rows.
    const uint8_t push_pop_segs[4][2] = {{0x06, es}, {0x0E, cs}, {0x16, ss}, {0x1E, ds}};
    for (const auto &p : push_pop_segs) {
        b.WD(p[0], E(L_SEG, 0, S_PUSHw, p[1]), E(L_SEG, 0, S_PUSHd, p[1]));
        // A pop sits one above its push: 0x06 pushes es and 0x07 pops it. For cs that slot would
        // be 0x0F, which is the prefix of the second page.
        if (p[1] != cs) b.WD(p[0] + 1u, E(L_POPSEGw, 0, 0, p[1]), E(L_POPSEGd, 0, 0, p[1]));
    }
    b.Both(0x26, E(L_PRE_SEG, 0, 0, es));
    b.Both(0x2E, E(L_PRE_SEG, 0, 0, cs));
    b.Both(0x36, E(L_PRE_SEG, 0, 0, ss));
    b.Both(0x3E, E(L_PRE_SEG, 0, 0, ds));
    b.Both(0x27, E(L_DAA));
    b.Both(0x2F, E(L_DAS));
    b.Both(0x37, E(L_AAA));
    b.Both(0x3F, E(L_AAS));
    b.Both(0x0F, E(L_PRE_0F));

    // The low three bits of these opcodes are the register number, passed in extra for the load or
    // the save. 0x43 gives r = 3, for BX at index 0x43 and EBX at 0x243.
    for (uint8_t r = 0; r < 8; r++) {
        b.WD(0x40 + r, E(L_REGw, O_INC8 + 1, S_REGw, r), E(L_REGd, O_INC8 + 2, S_REGd, r));
        b.WD(0x48 + r, E(L_REGw, O_DEC8 + 1, S_REGw, r), E(L_REGd, O_DEC8 + 2, S_REGd, r));
        b.WD(0x50 + r, E(L_REGw, 0, S_PUSHw, r), E(L_REGd, 0, S_PUSHd, r));
        b.WD(0x58 + r, E(L_POPw, 0, S_REGw, r), E(L_POPd, 0, S_REGd, r));
        // With r = 0 this would exchange the accumulator with itself; 0x90 gets its own L_NOP
        // entry instead.
        if (r) b.WD(0x90 + r, E(L_REGw, O_XCHGAXw, S_REGw, r), E(L_REGd, O_XCHGAXd, S_REGd, r));
        b.Both(0xB0 + r, E(L_Ib, 0, S_REGb, r));
        b.WD(0xB8 + r, E(L_Iw, 0, S_REGw, r), E(L_Id, 0, S_REGd, r));
        b.WD(X + 0xC8 + r, E(L_BODY, O_BSWAPw, 0, r), E(L_BODY, O_BSWAPd, 0, r));
    }
    b.WD(0x60, E(L_PUSHAw), E(L_PUSHAd));
    b.WD(0x61, E(L_POPAw), E(L_POPAd));
    // L_BODY entries name no operand or save kind, so the operation itself has to deal with its
    // operands and result.
    b.WD(0x62, E(L_BODY, O_BOUNDw), E(L_BODY, O_BOUNDd));
    b.W(0x63, E(L_BODY, O_ARPL));  // no 32-bit form here
    b.Both(0x64, E(L_PRE_SEG, 0, 0, fs));
    b.Both(0x65, E(L_PRE_SEG, 0, 0, gs));
    b.Both(0x66, E(L_PRE_OPSIZE));
    b.Both(0x67, E(L_PRE_ADDRSIZE));
    b.WD(0x68, E(L_Iw, 0, S_PUSHw), E(L_Id, 0, S_PUSHd));
    // The destination register is not a source here: the product of the E operand and the
    // immediate goes to G. The two-operand form at 0F AF uses the same operation with M_GwEw,
    // where G is also a factor.
    b.WD(0x69, E(L_MODRM, O_IMULw, S_Gw, M_EwsIws), E(L_MODRM, O_IMULd, S_Gd, M_EdId));
    // One sign-extending load serves both sizes and the save sets the width: a byte of FFh is
    // pushed as FFFFh or as FFFFFFFFh.
    b.WD(0x6A, E(L_Ibs, 0, S_PUSHw), E(L_Ibs, 0, S_PUSHd));
    b.WD(0x6B, E(L_MODRM, O_IMULw, S_Gw, M_EwsIbs), E(L_MODRM, O_IMULd, S_Gd, M_EdIbs));
    // For L_STRING the op field holds a STRING_OP_ number, not an O_ one, so it means something
    // only together with that load kind.
    b.Both(0x6C, E(L_STRING, STRING_OP_INSB));
    b.WD(0x6D, E(L_STRING, STRING_OP_INSW), E(L_STRING, STRING_OP_INSD));
    b.Both(0x6E, E(L_STRING, STRING_OP_OUTSB));
    b.WD(0x6F, E(L_STRING, STRING_OP_OUTSW), E(L_STRING, STRING_OP_OUTSD));

    for (uint8_t c = 0; c < 16; c++) {
        // The low four bits of the opcode select the condition, so the sixteen numbers from O_COND
        // must follow the processor's order. 0x74, 0F 84 and 0F 94 all have c = 4 and share one
        // operation; only the load and save differ.
        const uint8_t cond = U8(O_COND + c);
        b.WD(0x70 + c, E(L_Ibs, cond, S_IP16_COND), E(L_Ibs, cond, S_IP32_COND));
        b.WD(X + 0x80 + c, E(L_Iws, cond, S_IP16_COND), E(L_Id, cond, S_IP32_COND));
        b.Both(X + 0x90 + c, E(L_MODRM, cond, S_COND_Eb, M_NONE));
    }

    // Immediate groups and the ModR/M moves.
    b.Both(0x80, E(L_MODRM, 0, 0, M_GRP));
    b.Both(0x82, E(L_MODRM, 0, 0, M_GRP));
    b.WD(0x81, E(L_MODRM, 1, 0, M_GRP), E(L_MODRM, 2, 0, M_GRP));
    b.WD(0x83, E(L_MODRM, 3, 0, M_GRP), E(L_MODRM, 4, 0, M_GRP));
    b.Both(0x84, E(L_MODRM, O_TEST8, 0, M_EbGb));
    b.WD(0x85, E(L_MODRM, O_TEST8 + 1, 0, M_EwGw), E(L_MODRM, O_TEST8 + 2, 0, M_EdGd));
    // An exchange needs no operation: the operands are loaded in one order and both are saved in
    // the other.
    b.Both(0x86, E(L_MODRM, 0, S_EbGb, M_GbEb));
    b.WD(0x87, E(L_MODRM, 0, S_EwGw, M_GwEw), E(L_MODRM, 0, S_EdGd, M_GdEd));
    b.Both(0x88, E(L_MODRM, 0, S_Eb, M_Gb));
    b.WD(0x89, E(L_MODRM, 0, S_Ew, M_Gw), E(L_MODRM, 0, S_Ed, M_Gd));
    b.Both(0x8A, E(L_MODRM, 0, S_Gb, M_Eb));
    b.WD(0x8B, E(L_MODRM, 0, S_Gw, M_Ew), E(L_MODRM, 0, S_Gd, M_Ed));
    // In x86 a segment register stored to memory takes one word whatever the operand size, so the
    // 32-bit half has a save kind of its own instead of S_Ed.
    b.WD(0x8C, E(L_MODRM, 0, S_Ew, M_SREG), E(L_MODRM, 0, S_EwSreg, M_SREG));
    b.WD(0x8D, E(L_MODRM, 0, S_Gw, M_LEA), E(L_MODRM, 0, S_Gd, M_LEA));
    b.Both(0x8E, E(L_MODRM, 0, S_SREG, M_Ew));
    // The value comes from the stack and the ModR/M byte names only the destination, hence M_NONE.
    b.WD(0x8F, E(L_POPw_MODRM, 0, S_Ew, M_NONE), E(L_POPd_MODRM, 0, S_Ed, M_NONE));

    b.Both(0x90, E(L_NOP));
    b.WD(0x98, E(L_CBW), E(L_CWDE));
    b.WD(0x99, E(L_CWD), E(L_CDQ));
    b.WD(0x9A, E(L_FARw, O_CALLFw), E(L_FARd, O_CALLFd));
    b.Both(0x9B, E(L_WAIT));
    // Both sizes share a load kind, so extra tells them apart: 0 for 16-bit, 1 for 32-bit. POPF
    // does the same.
    b.WD(0x9C, E(L_PUSHF, 0, 0, 0), E(L_PUSHF, 0, 0, 1));
    b.WD(0x9D, E(L_POPF, 0, 0, 0), E(L_POPF, 0, 0, 1));
    b.Both(0x9E, E(L_SAHF));
    b.Both(0x9F, E(L_LAHF));
    b.Both(0xA0, E(L_MOFFS, O_MOV_ALMoffs));
    b.WD(0xA1, E(L_MOFFS, O_MOV_AXMoffs), E(L_MOFFS, O_MOV_EAXMoffs));
    b.Both(0xA2, E(L_MOFFS, O_MOV_MoffsAL));
    b.WD(0xA3, E(L_MOFFS, O_MOV_MoffsAX), E(L_MOFFS, O_MOV_MoffsEAX));
    b.Both(0xA4, E(L_STRING, STRING_OP_MOVSB));
    b.WD(0xA5, E(L_STRING, STRING_OP_MOVSW), E(L_STRING, STRING_OP_MOVSD));
    b.Both(0xA6, E(L_STRING, STRING_OP_CMPSB));
    b.WD(0xA7, E(L_STRING, STRING_OP_CMPSW), E(L_STRING, STRING_OP_CMPSD));
    b.Both(0xA8, E(L_REGbIb, O_TEST8, 0, 0));
    b.WD(0xA9, E(L_REGwIw, O_TEST8 + 1, 0, 0), E(L_REGdId, O_TEST8 + 2, 0, 0));
    b.Both(0xAA, E(L_STRING, STRING_OP_STOSB));
    b.WD(0xAB, E(L_STRING, STRING_OP_STOSW), E(L_STRING, STRING_OP_STOSD));
    b.Both(0xAC, E(L_STRING, STRING_OP_LODSB));
    b.WD(0xAD, E(L_STRING, STRING_OP_LODSW), E(L_STRING, STRING_OP_LODSD));
    b.Both(0xAE, E(L_STRING, STRING_OP_SCASB));
    b.WD(0xAF, E(L_STRING, STRING_OP_SCASW), E(L_STRING, STRING_OP_SCASD));

    // The shift opcodes with an immediate count, a count of one and a count in CL all share rows 5
    // to 7. Only the M_GRP kind differs, as it says where the count comes from.
    b.Both(0xC0, E(L_MODRM, 5, 0, M_GRPIb));
    b.WD(0xC1, E(L_MODRM, 6, 0, M_GRPIb), E(L_MODRM, 7, 0, M_GRPIb));
    b.WD(0xC2, E(L_POPw, 0, S_EIP_Iw), E(L_POPd, 0, S_EIP_Iw));
    b.WD(0xC3, E(L_POPw, 0, S_EIP), E(L_POPd, 0, S_EIP));
    // The operation tells which segment register is loaded, so LES, LDS, LSS, LFS and LGS can
    // share the same save kinds.
    b.WD(0xC4, E(L_MODRM, O_LES, S_LSEGw, M_FARw), E(L_MODRM, O_LES, S_LSEGd, M_FARd));
    b.WD(0xC5, E(L_MODRM, O_LDS, S_LSEGw, M_FARw), E(L_MODRM, O_LDS, S_LSEGd, M_FARd));
    b.Both(0xC6, E(L_MODRM, 0, S_Eb, M_Ib));
    b.WD(0xC7, E(L_MODRM, 0, S_Ew, M_Iw), E(L_MODRM, 0, S_Ed, M_Id));
    b.WD(0xC8, E(L_ENTERw), E(L_ENTERd));
    b.WD(0xC9, E(L_LEAVEw), E(L_LEAVEd));
    b.WD(0xCA, E(L_RETFIw), E(L_RETFId));
    b.WD(0xCB, E(L_RETFw), E(L_RETFd));
    // The breakpoint has no vector byte to fetch, so its vector, 3, is stored in the entry; 0xCD
    // reads its vector from the code.
    b.Both(0xCC, E(L_CONST, O_INT, 0, 3));
    b.Both(0xCD, E(L_Ib, O_INT));
    b.Both(0xCE, E(L_INTO, O_INT));
    b.WD(0xCF, E(L_IRETw), E(L_IRETd));
    b.Both(0xD0, E(L_MODRM, 5, 0, M_GRP1));
    b.WD(0xD1, E(L_MODRM, 6, 0, M_GRP1), E(L_MODRM, 7, 0, M_GRP1));
    b.Both(0xD2, E(L_MODRM, 5, 0, M_GRPCL));
    b.WD(0xD3, E(L_MODRM, 6, 0, M_GRPCL), E(L_MODRM, 7, 0, M_GRPCL));
    b.Both(0xD4, E(L_Ib, O_AAM));
    b.Both(0xD5, E(L_Ib, O_AAD));
    b.Both(0xD6, E(L_SALC));
    b.Both(0xD7, E(L_XLAT));
    // The save field carries the low three bits of the escape opcode here, as extra is taken by
    // the operand kind: 0xDB gives n = 3.
    for (uint8_t n = 0; n < 8; n++) b.Both(0xD8 + n, E(L_MODRM, O_FPU, n, M_NONE));

    // Loops, port I/O, near and far transfers.
    b.WD(0xE0, E(L_Ibs, O_LOOPNE, S_IP16_COND), E(L_Ibs, O_LOOPNE, S_IP32_COND));
    b.WD(0xE1, E(L_Ibs, O_LOOPE, S_IP16_COND), E(L_Ibs, O_LOOPE, S_IP32_COND));
    b.WD(0xE2, E(L_Ibs, O_LOOP, S_IP16_COND), E(L_Ibs, O_LOOP, S_IP32_COND));
    b.WD(0xE3, E(L_Ibs, O_JCXZ, S_IP16_COND), E(L_Ibs, O_JCXZ, S_IP32_COND));
    b.Both(0xE4, E(L_Ib, O_INb));
    b.WD(0xE5, E(L_Ib, O_INw), E(L_Ib, O_INd));
    b.Both(0xE6, E(L_Ib, O_OUTb));
    b.WD(0xE7, E(L_Ib, O_OUTw), E(L_Ib, O_OUTd));
    // A near call differs from the jump at 0xE9 only in its operation; load and save are the same.
    b.WD(0xE8, E(L_Iws, O_CALLNw, S_IP16), E(L_Id, O_CALLNd, S_IP32));
    b.WD(0xE9, E(L_Iws, 0, S_IP16), E(L_Id, 0, S_IP32));
    b.WD(0xEA, E(L_FARw, O_JMPFw), E(L_FARd, O_JMPFd));
    b.WD(0xEB, E(L_Ibs, 0, S_IP16), E(L_Ibs, 0, S_IP32));
    // The port number in DX is a word at every data size, so even the 32-bit form loads with
    // L_REGw and the operation alone sets the width of the transfer.
    b.Both(0xEC, E(L_REGw, O_INb, 0, REGI_DX));
    b.WD(0xED, E(L_REGw, O_INw, 0, REGI_DX), E(L_REGw, O_INd, 0, REGI_DX));
    b.Both(0xEE, E(L_REGw, O_OUTb, 0, REGI_DX));
    b.WD(0xEF, E(L_REGw, O_OUTw, 0, REGI_DX), E(L_REGw, O_OUTd, 0, REGI_DX));

    // Prefixes and processor control.
    b.Both(0xF0, E(L_LOCK));
    b.Both(0xF1, E(L_ICEBP));
    b.Both(0xF2, E(L_PRE_REPNZ));
    b.Both(0xF3, E(L_PRE_REPZ));
    b.Both(0xF4, E(L_HLT));
    b.Both(0xF5, E(L_CMC));
    b.Both(0xF6, E(L_MODRM, 8, 0, M_GRP));
    b.WD(0xF7, E(L_MODRM, 9, 0, M_GRP), E(L_MODRM, 10, 0, M_GRP));
    b.Both(0xF8, E(L_CLC));
    b.Both(0xF9, E(L_STC));
    b.Both(0xFA, E(L_CLI));
    b.Both(0xFB, E(L_STI));
    b.Both(0xFC, E(L_CLD));
    b.Both(0xFD, E(L_STD));
    b.Both(0xFE, E(L_MODRM, 11, 0, M_GRP));
    b.WD(0xFF, E(L_MODRM, 12, 0, M_GRP), E(L_MODRM, 13, 0, M_GRP));

    // The 0F page.
    b.WD(X + 0x00, E(L_BODY, O_GRP6w), E(L_BODY, O_GRP6d));
    b.WD(X + 0x01, E(L_BODY, O_GRP7w), E(L_BODY, O_GRP7d));
    b.Both(X + 0x02, E(L_BODY, O_LAR));
    b.Both(X + 0x03, E(L_BODY, O_LSL));
    b.Both(X + 0x06, E(L_CLTS));
    b.Both(X + 0x20, E(L_BODY, O_MOVrCR));
    b.Both(X + 0x21, E(L_BODY, O_MOVrDR));
    b.Both(X + 0x22, E(L_BODY, O_MOVCRr));
    b.Both(X + 0x23, E(L_BODY, O_MOVDRr));
    b.Both(X + 0x24, E(L_BODY, O_MOVrTR));
    b.Both(X + 0x26, E(L_BODY, O_MOVTRr));
    b.Both(X + 0x31, E(L_RDTSC));
    b.WD(X + 0xA0, E(L_SEG, 0, S_PUSHw, fs), E(L_SEG, 0, S_PUSHd, fs));
    b.WD(X + 0xA1, E(L_POPSEGw, 0, 0, fs), E(L_POPSEGd, 0, 0, fs));
    b.Both(X + 0xA2, E(L_CPUID));
    // A bit number held in a register can reach memory beyond the operand, unlike the immediate
    // ones at 0F BA, hence separate Bit kinds. BT only reports the bit in the carry flag and saves
    // nothing.
    b.WD(X + 0xA3, E(L_MODRM, O_BTw, 0, M_EwGwBit), E(L_MODRM, O_BTd, 0, M_EdGdBit));
    b.WD(X + 0xA4, E(L_MODRM, O_SHLDw, S_Ew, M_EwGwIb), E(L_MODRM, O_SHLDd, S_Ed, M_EdGdIb));
    b.WD(X + 0xA5, E(L_MODRM, O_SHLDw, S_Ew, M_EwGwCL), E(L_MODRM, O_SHLDd, S_Ed, M_EdGdCL));
    b.WD(X + 0xA8, E(L_SEG, 0, S_PUSHw, gs), E(L_SEG, 0, S_PUSHd, gs));
    b.WD(X + 0xA9, E(L_POPSEGw, 0, 0, gs), E(L_POPSEGd, 0, 0, gs));
    b.WD(X + 0xAB, E(L_MODRM, O_BTSw, S_Ew, M_EwGwBit), E(L_MODRM, O_BTSd, S_Ed, M_EdGdBit));
    b.WD(X + 0xAC, E(L_MODRM, O_SHRDw, S_Ew, M_EwGwIb), E(L_MODRM, O_SHRDd, S_Ed, M_EdGdIb));
    b.WD(X + 0xAD, E(L_MODRM, O_SHRDw, S_Ew, M_EwGwCL), E(L_MODRM, O_SHRDd, S_Ed, M_EdGdCL));
    b.WD(X + 0xAF, E(L_MODRM, O_IMULw, S_Gw, M_GwEw), E(L_MODRM, O_IMULd, S_Gd, M_GdEd));
    b.D(X + 0xB1, E(L_BODY, O_CMPXCHG));  // 32-bit operands only
    b.WD(X + 0xB2, E(L_MODRM, O_LSS, S_LSEGw, M_FARw), E(L_MODRM, O_LSS, S_LSEGd, M_FARd));
    b.WD(X + 0xB3, E(L_MODRM, O_BTRw, S_Ew, M_EwGwBit), E(L_MODRM, O_BTRd, S_Ed, M_EdGdBit));
    b.WD(X + 0xB4, E(L_MODRM, O_LFS, S_LSEGw, M_FARw), E(L_MODRM, O_LFS, S_LSEGd, M_FARd));
    b.WD(X + 0xB5, E(L_MODRM, O_LGS, S_LSEGw, M_FARw), E(L_MODRM, O_LGS, S_LSEGd, M_FARd));
    // The widening needs no operation: the load takes the narrow operand and the save writes the
    // full register. The sign-extending moves at 0F BE and 0F BF differ only in their M_Ebs and
    // M_Ews kinds.
    b.WD(X + 0xB6, E(L_MODRM, 0, S_Gw, M_Eb), E(L_MODRM, 0, S_Gd, M_Eb));
    b.WD(X + 0xB7, E(L_MODRM, 0, S_Gw, M_Ew), E(L_MODRM, 0, S_Gd, M_Ew));
    b.WD(X + 0xBA, E(L_MODRM, 14, 0, M_GRP), E(L_MODRM, 15, 0, M_GRP));
    b.WD(X + 0xBB, E(L_MODRM, O_BTCw, S_Ew, M_EwGwBit), E(L_MODRM, O_BTCd, S_Ed, M_EdGdBit));
    b.WD(X + 0xBC, E(L_BODY, O_BSFw), E(L_BODY, O_BSFd));
    b.WD(X + 0xBD, E(L_BODY, O_BSRw), E(L_BODY, O_BSRd));
    b.WD(X + 0xBE, E(L_MODRM, 0, S_Gw, M_Ebs), E(L_MODRM, 0, S_Gd, M_Ebs));
    b.WD(X + 0xBF, E(L_MODRM, 0, S_Gw, M_Ews), E(L_MODRM, 0, S_Gd, M_Ews));
    b.Both(X + 0xC0, E(L_BODY, O_XADDb));
    b.WD(X + 0xC1, E(L_BODY, O_XADDw), E(L_BODY, O_XADDd));
    return b.t;
}

// Each row is a group at one operand size and each column a value of the ModR/M reg field. The
// load field stays 0, because the opcode's own entry has already chosen the load. Columns not set
// here, such as 2 to 6 of row 11, stay value-initialized.
constexpr std::array<std::array<FullOpCode, 8>, 16> BuildGroups() {
    std::array<std::array<FullOpCode, 8>, 16> g{};
    for (uint32_t a = 0; a < 8; a++) {
        const uint8_t op = U8(O_ADD8 + 3 * a);
        const bool cmp = op == O_CMP8;
        g[0][a] = E(0, op, cmp ? S_NONE : S_Eb, M_EbIb);
        g[1][a] = E(0, U8(op + 1), cmp ? S_NONE : S_Ew, M_EwIw);
        g[2][a] = E(0, U8(op + 2), cmp ? S_NONE : S_Ed, M_EdId);
        // Rows 3 and 4 repeat the operations of rows 1 and 2 with a sign-extended byte, so an
        // immediate of FFh acts as -1.
        g[3][a] = E(0, U8(op + 1), cmp ? S_NONE : S_Ew, M_EwIbs);
        g[4][a] = E(0, U8(op + 2), cmp ? S_NONE : S_Ed, M_EdIbs);
    }
    // Column 6 repeats the left shift of column 4. The count does not appear in these rows, as it
    // comes from the opcode's entry.
    const uint8_t shifts[8] = {O_ROL8, O_ROR8, O_RCL8, O_RCR8, O_SHL8, O_SHR8, O_SHL8, O_SAR8};
    for (uint32_t c = 0; c < 8; c++) {
        g[5][c] = E(0, shifts[c], S_Eb, M_Eb);
        g[6][c] = E(0, U8(shifts[c] + 1), S_Ew, M_Ew);
        g[7][c] = E(0, U8(shifts[c] + 2), S_Ed, M_Ed);
    }
    // F6/F7: TEST (twice), NOT, NEG, MUL, IMUL, DIV, IDIV.
    const uint8_t saves[3] = {S_Eb, S_Ew, S_Ed};
    const uint8_t plain[3] = {M_Eb, M_Ew, M_Ed};
    const uint8_t with_imm[3] = {M_EbIb, M_EwIw, M_EdId};
    for (uint32_t w = 0; w < 3; w++) {
        auto &row = g[8 + w];
        row[0] = E(0, U8(O_TEST8 + w), 0, with_imm[w]);
        // Column 1 is an alias of TEST and must take the same immediate, or the next instruction
        // would be decoded from the wrong byte.
        row[1] = row[0];
        // NOT changes no flags, so one operation serves all three widths and the save kind sets
        // the size. NEG does set flags from the result's width, so it needs a form for each.
        row[2] = E(0, O_NOT, saves[w], plain[w]);
        row[3] = E(0, U8(O_NEG8 + w), saves[w], plain[w]);
        // Multiplication and division leave their results in fixed registers, not in the E
        // operand, so the operation stores them and the save field is 0.
        row[4] = E(0, U8(O_MULb + w), 0, plain[w]);
        row[5] = E(0, U8(O_IMULb + w), 0, plain[w]);
        row[6] = E(0, U8(O_DIVb + w), 0, plain[w]);
        row[7] = E(0, U8(O_IDIVb + w), 0, plain[w]);
    }
    // FE: INC, DEC, and the callback instruction with its word number.
    g[11][0] = E(0, O_INC8, S_Eb, M_Eb);
    g[11][1] = E(0, O_DEC8, S_Eb, M_Eb);
    g[11][7] = E(0, O_CALLBACK, 0, M_Iw);
    // FF: INC, DEC, CALL, CALL far, JMP, JMP far, PUSH.
    for (uint32_t w = 0; w < 2; w++) {
        // There is no byte form in these rows, so w = 0 means 16-bit and the numbering starts one
        // past O_INC8; w = 1 gives O_INC8 + 2.
        auto &row = g[12 + w];
        const uint8_t e = w ? M_Ed : M_Ew;
        row[0] = E(0, U8(O_INC8 + 1 + w), w ? S_Ed : S_Ew, e);
        row[1] = E(0, U8(O_DEC8 + 1 + w), w ? S_Ed : S_Ew, e);
        // The loaded operand is the target itself, not a displacement, so S_EIP stores it. The
        // near jump in column 4 is the same without an operation.
        row[2] = E(0, U8(O_CALLNw + w), S_EIP, e);
        // The far forms load a whole pointer and name no save, which leaves setting CS and EIP to
        // the operation.
        row[3] = E(0, U8(O_CALLFw + w), 0, w ? M_FARd : M_FARw);
        row[4] = E(0, 0, S_EIP, e);
        row[5] = E(0, U8(O_JMPFw + w), 0, w ? M_FARd : M_FARw);
        row[6] = E(0, 0, w ? S_PUSHd : S_PUSHw, e);
    }
    // 0F BA: BT, BTS, BTR, BTC with an immediate bit number.
    for (uint32_t w = 0; w < 2; w++) {
        auto &row = g[14 + w];
        const uint8_t base = w ? O_BTd : O_BTw;
        const uint8_t kind = w ? M_EdIb : M_EwIb;
        row[4] = E(0, base, 0, kind);
        // BTS, BTR and BTC must directly follow BT in the numbering for each size. For w = 1 and k
        // = 2, row 15 column 6 gets O_BTd + 2, the 32-bit BTR.
        for (uint32_t k = 1; k < 4; k++) row[4 + k] = E(0, U8(base + k), w ? S_Ed : S_Ew, kind);
    }
    return g;
}

constexpr std::array<FullOpCode, 1024> kOpCodeTable = BuildOpCodeTable();
constexpr std::array<std::array<FullOpCode, 8>, 16> kGroups = BuildGroups();

}  // namespace

// A std::array cannot initialize a plain array, so the macros list every element: four blocks of
// 256 make the 1024 entries.
const FullOpCode OpCodeTable[1024] = {
#define ROW8(i) kOpCodeTable[i], kOpCodeTable[i + 1], kOpCodeTable[i + 2], kOpCodeTable[i + 3], \
                kOpCodeTable[i + 4], kOpCodeTable[i + 5], kOpCodeTable[i + 6], kOpCodeTable[i + 7]
#define ROW64(i) ROW8(i), ROW8(i + 8), ROW8(i + 16), ROW8(i + 24), ROW8(i + 32), ROW8(i + 40), \
                 ROW8(i + 48), ROW8(i + 56)
#define ROW256(i) ROW64(i), ROW64(i + 64), ROW64(i + 128), ROW64(i + 192)
    ROW256(0), ROW256(256), ROW256(512), ROW256(768),
#undef ROW256
#undef ROW64
#undef ROW8
};

// Another group row needs a larger bound here, in kGroups and in BuildGroups, as well as its own
// GROW entry.
const FullOpCode Groups[16][8] = {
#define GROW(r) {kGroups[r][0], kGroups[r][1], kGroups[r][2], kGroups[r][3], \
                 kGroups[r][4], kGroups[r][5], kGroups[r][6], kGroups[r][7]}
    GROW(0), GROW(1), GROW(2), GROW(3), GROW(4), GROW(5), GROW(6), GROW(7),
    GROW(8), GROW(9), GROW(10), GROW(11), GROW(12), GROW(13), GROW(14), GROW(15),
#undef GROW
};
