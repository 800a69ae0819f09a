// The table-driven full core: every opcode index names a load stage that gathers the operands,
// an operation and a save stage that stores the result. Its decode state lives in the run
// function's frame, so it can run nested inside a memory or port access of another core's
// instruction (page faults, I/O permission faults).
#pragma once

#include <cstdint>

#include "cpu/core_normal.h"
#include "cpu/cores.h"
#include "cpu/ea.h"
#include "cpu/instructions.h"

// One table entry; read as a little-endian word: load, operation, save, extra.
struct FullOpCode {
    uint8_t load;
    uint8_t op;
    uint8_t save;
    uint8_t extra;  // operand kind, register or segment number, or operand size
};
static_assert(sizeof(FullOpCode) == 4, "full core entries are four bytes");

// How an instruction gets its operands.
// Laid out by hand: the kinds of each enum stand in rows.
// clang-format off
enum FullLoad : uint8_t {
    L_INVALID = 0,
    L_MODRM = 2,           // ModR/M stage, then the operand kind in extra
    L_BODY = 3,            // the operation takes its own operands (system, bit scans, 486 forms)
    L_POPw_MODRM = 4, L_POPd_MODRM,  // 8F: the value is popped before the address is formed
    L_Ib, L_Iw, L_Id,      // zero-extended immediate as the first operand
    L_Ibs, L_Iws, L_Ids,   // sign-extended immediate (displacements, PUSH Ib)
    L_FARw, L_FARd,        // offset then selector from the instruction (9A, EA)
    L_MOFFS,               // A0-A3: offset by address size, effective address with the data base
    L_REGb, L_REGw, L_REGd,             // register numbered by extra
    L_REGbIb, L_REGwIw, L_REGdId,       // the same and an immediate second
    L_POPw, L_POPd,
    L_SEG = 25,            // selector of the segment register in extra
    L_INTO,
    L_CONST,               // first operand = extra (INT3)
    L_PRE_SEG,             // prefixes: they change the decode state and fetch again
    L_PRE_0F,
    L_PRE_OPSIZE,
    L_PRE_ADDRSIZE,
    L_PRE_REPZ,
    L_PRE_REPNZ,
    L_STRING,              // operation = string kind
    L_IRETw, L_IRETd,
    L_PUSHAw, L_PUSHAd, L_POPAw, L_POPAd,
    L_POPSEGw, L_POPSEGd,
    L_DAA, L_DAS, L_AAA, L_AAS,
    L_CBW, L_CWDE, L_CWD, L_CDQ,
    L_SALC, L_XLAT,
    L_CLI, L_STI,
    L_STC, L_CLC, L_CMC, L_CLD, L_STD,
    L_NOP, L_WAIT,
    L_ENTERw, L_ENTERd, L_LEAVEw, L_LEAVEd,
    L_RETFw, L_RETFd, L_RETFIw, L_RETFId,
    L_POPF, L_PUSHF,       // extra: 0 16-bit, 1 32-bit
    L_SAHF, L_LAHF,
    L_CPUID, L_HLT, L_CLTS, L_LOCK, L_ICEBP, L_RDTSC,
    L_END,                 // this and above: invalid
};

// Operand kinds after the ModR/M stage (E the r/m operand, G the reg-field register).
enum FullOperand : uint8_t {
    M_NONE = 0,            // the address only
    M_Ebs, M_Eb, M_Gb, M_EbGb, M_GbEb,
    M_Ews, M_Ew, M_Gw, M_EwGw, M_GwEw, M_EwGwBit,  // Bit: the address moves by the bit offset
    M_Ed, M_Gd, M_EdGd, M_GdEd, M_EdGdBit,
    M_EbIb, M_EwIb, M_EdIb, M_EwIw, M_EwIbs, M_EwsIbs, M_EwsIws,
    M_EwGwIb, M_EwGwCL,
    M_EdId, M_EdIbs, M_EdGdIb, M_EdGdCL,
    M_FARw, M_FARd,        // far pointer in memory; a register operand is invalid
    M_Ib, M_Iw, M_Id,
    M_SREG,                // selector of the reg field's segment register
    M_LEA,                 // bare offset; a register operand is invalid
    M_GRP, M_GRP1, M_GRPIb, M_GRPCL,  // group row in the operation byte; shift counts
};

// Operations. The flag-setting ones carry their lazy-flag operation codes.
enum FullOp : uint8_t {
    O_NONE = 0,
    O_ADD8 = 1,            // 1-24: ADD OR ADC SBB AND SUB XOR CMP, three widths each
    O_CMP8 = 22,
    O_INC8 = 25, O_DEC8 = 28, O_TEST8 = 31,
    O_SHL8 = 34, O_SHR8 = 37, O_SAR8 = 40,
    O_ROL8 = 43, O_ROR8 = 46, O_RCL8 = 49, O_RCR8 = 52,
    O_NEG8 = 55,
    O_XCHGAXw = 67, O_XCHGAXd,
    O_IMULw, O_IMULd,      // two and three operands
    O_BOUNDw, O_BOUNDd,
    O_CALLNw, O_CALLNd,
    O_CALLFw, O_CALLFd,
    O_JMPFw, O_JMPFd,
    O_MOV_MoffsAL, O_MOV_ALMoffs, O_MOV_MoffsAX, O_MOV_AXMoffs, O_MOV_MoffsEAX, O_MOV_EAXMoffs,
    O_INT,
    O_LDS, O_LES, O_LFS, O_LGS, O_LSS,
    O_LOOP, O_LOOPE, O_LOOPNE, O_JCXZ,
    O_INb, O_INw, O_INd, O_OUTb, O_OUTw, O_OUTd,
    O_NOT,
    O_AAM, O_AAD,
    O_MULb, O_MULw, O_MULd, O_IMULb, O_IMUL1w, O_IMUL1d,
    O_DIVb, O_DIVw, O_DIVd, O_IDIVb, O_IDIVw, O_IDIVd,
    O_CALLBACK,
    O_SHLDw, O_SHLDd, O_SHRDw, O_SHRDd,
    O_COND = 121,          // 121-136: the sixteen conditions
    O_GRP6w = 137, O_GRP6d, O_GRP7w, O_GRP7d,
    O_MOVCRr, O_MOVrCR, O_MOVDRr, O_MOVrDR, O_MOVTRr, O_MOVrTR,
    O_LAR, O_LSL, O_ARPL,
    O_BTw, O_BTSw, O_BTRw, O_BTCw, O_BTd, O_BTSd, O_BTRd, O_BTCd,
    O_BSFw, O_BSRw, O_BSFd, O_BSRd,
    O_BSWAPw, O_BSWAPd,
    O_CMPXCHG,
    O_FPU,                 // save byte = escape number
    O_XADDb, O_XADDw, O_XADDd,
};
static_assert(uint32_t{O_NEG8} == LAZY_NEG8 && uint32_t{O_TEST8} == LAZY_TEST8 && uint32_t{O_SAR8} == LAZY_SAR8 &&
                  uint32_t{O_CMP8} == LAZY_CMP8,
              "flag-setting operations carry their lazy-flag codes");
static_assert(O_SHLDw == 117 && O_COND == 121 && O_FPU == 165, "operation numbering");

// Where the result goes.
enum FullSave : uint8_t {
    S_NONE = 0,
    S_COND_Eb,             // SETcc
    S_Eb, S_Gb, S_EbGb,    // EbGb: first to E, second to G (XCHG, XADD)
    S_Ew, S_Gw, S_EwGw,
    S_Ed, S_Gd, S_EdGd,
    S_EwSreg,              // register as a whole dword, memory as a word
    S_REGb, S_REGw, S_REGd,
    S_PUSHw, S_PUSHd,
    S_SREG,
    S_LSEGw, S_LSEGd,      // LES family: segment from the second, offset to G
    S_IP16, S_IP16_COND,   // EIP = (next + first) & FFFF
    S_IP32, S_IP32_COND,   // EIP = next + first
    S_EIP,                 // EIP = first
    S_EIP_Iw,              // EIP = first, then ESP += Iw (RET Iw)
};
// clang-format on

extern const FullOpCode OpCodeTable[1024];
extern const FullOpCode Groups[16][8];

// Decode state of one instruction, in the run function's frame. The part the shared instruction
// bodies read (fetch position, data bases, address size, repeat) is the common decode record.
struct FullDecodeState {
    NormalDecodeState core;
    uint32_t index;        // opcode index
    bool overridden;       // a segment prefix is present
    FullOpCode entry;
    uint32_t modrm;
    uint32_t ea;           // linear address of a memory operand
    uint32_t op1, op2;
    uint32_t count;        // double-shift count
    bool cond;
    SegNames seg;          // segment chosen for the LES family
};

// The shared bodies reach the decode state of the innermost running call through this.
extern FullDecodeState *full_state;

struct FullCorePolicy {
    using Pos = uint32_t;  // linear address of the next instruction byte
    using EAFunction = uint32_t (*)(Pos &pos);
    static const EAFunction *const EATable;
    // The fetch position stays in the decode record; the run loop's copy is ignored.
    CORE_INLINE static NormalDecodeState &st() { return full_state->core; }
    CORE_INLINE static uint8_t Fetchb(uint32_t &) { return Fetchb(); }
    CORE_INLINE static uint8_t Fetchb() { return Fetch<uint8_t>(); }
    CORE_INLINE static uint16_t Fetchw(uint32_t &) { return Fetchw(); }
    CORE_INLINE static uint16_t Fetchw() { return Fetch<uint16_t>(); }
    CORE_INLINE static uint32_t Fetchd(uint32_t &) { return Fetchd(); }
    CORE_INLINE static uint32_t Fetchd() { return Fetch<uint32_t>(); }
    // In 16-bit code a fetch that reaches offset 10000h of CS wraps IP.
    template <class T> CORE_INLINE static T Fetch() {
        uint32_t &at = full_state->core.fetch_address;
        if (__builtin_expect(!cpu.code.big && CodeIP16Wraps(at - SegPhys(cs), sizeof(T)), 0)) {
            uint32_t ip = at - SegPhys(cs);
            const T v = CodeFetchWrapped<T>(ip);
            at = SegPhys(cs) + ip;
            return v;
        }
        const T v = NormalRead<T>(at);
        at += sizeof(T);
        return v;
    }
    template <class T> CORE_INLINE static T Read(uint32_t addr) { return NormalRead<T>(addr); }
    template <class T> CORE_INLINE static void Write(uint32_t addr, T v) { NormalWrite(addr, v); }
    CORE_INLINE static ConstHostPt ReadHost(uint32_t addr) { return NormalReadHost(addr); }
    CORE_INLINE static HostPt WriteHost(uint32_t addr) { return NormalWriteHost(addr); }
    template <class T> CORE_INLINE static bool WriteDirect(uint32_t addr, T v) { return NormalWriteDirect(addr, v); }
    CORE_INLINE static void StartInstruction(uint32_t &) { StartInstruction(); }
    CORE_INLINE static void StartInstruction() { full_state->core.fetch_address = SegPhys(cs) + reg_eip; }
    CORE_INLINE static uint32_t NextEIP(const uint32_t &) { return NextEIP(); }
    CORE_INLINE static uint32_t NextEIP() { return full_state->core.fetch_address - SegPhys(cs); }
    CORE_INLINE static void RewindInstruction(uint32_t &) { RewindInstruction(); }
    CORE_INLINE static void RewindInstruction() { full_state->core.fetch_address = SegPhys(cs) + reg_eip; }
    CORE_INLINE static void EnterRun() {}
    CORE_INLINE static void BeginInstruction() {}
    CORE_INLINE static void OnOpcode(uint32_t) {}
    CORE_INLINE static void OnInvalidOpcode() {}
    // No TrapRun: this core never single-steps, so no body that installs one may be used here.
};
inline const FullCorePolicy::EAFunction *const FullCorePolicy::EATable = EATableOf<FullCorePolicy>::table;
