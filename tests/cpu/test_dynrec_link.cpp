// Control transfers and the links between translated blocks: every encoding on the normal core
// with its defined result, and on 32-bit ARM the recompiler against it (whole runs: registers,
// FLAGS, memory, cycles and the number of run calls); links kept, cleared and dropped.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cpu/cores.h"
#include "cpu/paging.h"
#include "dynrec_not_built.h"
#include "dynrec_rig.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "test_pmode_machine.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/code_page.h"
#include "cpu/recompiler/dynrec.h"
#endif

namespace {

using namespace dynrig;

struct TransferCase {
    const char *name;
    std::vector<uint8_t> code;
    uint32_t reg;       // a register whose final value the case defines
    uint32_t expected;  // its value on the normal core (the low 16 bits of a 16-bit register)
};

std::vector<uint8_t> Padded(std::vector<uint8_t> code, size_t at, const std::vector<uint8_t> &tail) {
    code.resize(at, 0xF4);
    code.insert(code.end(), tail.begin(), tail.end());
    return code;
}

enum : uint32_t { AX = 0, CX = 1, DX = 2, BX = 3 };

// Real-mode programs at 2000:0000 (CS = DS = SS).
std::vector<TransferCase> RealModeCases() {
    return {
        {"Jcc taken and not", {0x31, 0xC0, 0x74, 0x02, 0xB0, 0x01, 0x75, 0x02, 0xB3, 0x07, 0xF4}, BX, 7},
        // Each taken JZ/JNZ/JS/JNS skips an INC: after XOR (ZF), after ADD (SF) into BX and DX,
        // and after POPF (the flags in FLAGS, no lazy record) into SI and DI.
        {"JZ, JNZ, JS and JNS on the lazy record and on FLAGS",
         {0x31, 0xC0, 0x74, 0x01, 0x43, 0x75, 0x01, 0x43, 0x78, 0x01, 0x43, 0x79, 0x01, 0x43, 0xB8, 0x00, 0x80,
          0x05, 0x00, 0x00, 0x74, 0x01, 0x42, 0x75, 0x01, 0x42, 0x78, 0x01, 0x42, 0x79, 0x01, 0x42, 0x6A, 0x40,
          0x9D, 0x74, 0x01, 0x46, 0x75, 0x01, 0x46, 0x79, 0x01, 0x46, 0x78, 0x01, 0x46, 0x0F, 0x84, 0x01, 0x00,
          0x47, 0xF4},
         6, 2},
        {"0F 84 with 16- and (66) 32-bit displacements",
         {0x31, 0xC0, 0x0F, 0x84, 0x02, 0x00, 0xB0, 0x01, 0x66, 0x0F, 0x84, 0x02, 0x00, 0x00, 0x00, 0xB0, 0x02,
          0xB3, 0x07, 0xF4},
         AX, 0},
        // loop; 67 loop on ECX; jcxz; loope leaving on ZF clear.
        {"LOOP, 67 LOOP, JCXZ, LOOPE",
         {0xB9, 0x05, 0x00, 0x40, 0xE2, 0xFD, 0x66, 0xB9, 0x03, 0x00, 0x00, 0x00, 0x43, 0x67, 0xE2, 0xFC, 0xE3,
          0x02, 0xB0, 0x09, 0xB9, 0x04, 0x00, 0x31, 0xD2, 0x42, 0xE1, 0xFD, 0xF4},
         CX, 3},
        // push ax; call +9 (inc ax; ret 2); 66 call rel32 (inc bx; 66 ret); hlt.
        {"CALL rel16, RET imm, 66 CALL and 66 RET",
         Padded(Padded({0x50, 0xE8, 0x09, 0x00, 0x66, 0xE8, 0x0D, 0x00, 0x00, 0x00, 0xF4}, 0x0D,
                       {0x40, 0xC2, 0x02, 0x00}),
                0x17, {0x43, 0x66, 0xC3}),
         BX, 1},
        // call si; jmp [20h]; call [22h]; the targets count in AX, BX, DX.
        {"FF /2 and /4 through a register and memory",
         Padded(Padded(Padded(Padded({0xBE, 0x0A, 0x00, 0xFF, 0xD6, 0xFF, 0x26, 0x20, 0x00, 0xF4}, 0x0A, {0x40, 0xC3}),
                              0x10, {0x43, 0xFF, 0x16, 0x22, 0x00, 0xF4}),
                       0x18, {0x42, 0xC3}),
                0x20, {0x10, 0x00, 0x18, 0x00}),
         DX, 1},
        {"far JMP, far CALL, RETF, RETF imm, FF /3 and /5",
         Padded(Padded(Padded(Padded({0xEA, 0x07, 0x00, 0x00, 0x20, 0xF4, 0xF4, 0x9A, 0x20, 0x00, 0x00, 0x20, 0xFF,
                                      0x1E, 0x40, 0x00, 0xFF, 0x2E, 0x44, 0x00, 0xF4},
                                     0x20, {0x40, 0xCB}),
                              0x28, {0x43, 0xCA, 0x00, 0x00}),
                       0x30, {0x42, 0xF4}),
                0x40, {0x28, 0x00, 0x00, 0x20, 0x30, 0x00, 0x00, 0x20}),
         BX, 1},
        // Vectors 20h, 3 and 4 to inc bx; iret at 50h; then INT 20h, INT3, INTO with OF set.
        {"INT n, INT3 and INTO to a handler that IRETs",
         Padded({0x31, 0xC0, 0x8E, 0xC0, 0x26, 0xC7, 0x06, 0x80, 0x00, 0x50, 0x00, 0x26, 0xC7, 0x06, 0x82, 0x00,
                 0x00, 0x20, 0x26, 0xC7, 0x06, 0x0C, 0x00, 0x50, 0x00, 0x26, 0xC7, 0x06, 0x0E, 0x00, 0x00, 0x20,
                 0x26, 0xC7, 0x06, 0x10, 0x00, 0x50, 0x00, 0x26, 0xC7, 0x06, 0x12, 0x00, 0x00, 0x20, 0xCD, 0x20,
                 0xCC, 0xB0, 0x7F, 0x04, 0x01, 0xCE, 0xF4},
                0x50, {0x43, 0xCF}),
         BX, 3},
        {"a tight loop", {0xB9, 0xE8, 0x03, 0x40, 0xE2, 0xFD, 0xF4}, AX, 1000},
        // 27 ten-byte instructions (cs: add dword [bx+si+800h], 1) in one block: its EIP moves by
        // 10Eh, a distance no ARM immediate holds; then mov ax, [800h].
        {"a block whose EIP distance needs a constant", [] {
             std::vector<uint8_t> c;
             for (int i = 0; i < 27; i++) c.insert(c.end(), {0x2E, 0x66, 0x81, 0x80, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00});
             c.insert(c.end(), {0xA1, 0x00, 0x08, 0xF4});
             return c;
         }(), AX, 27},
        // One subroutine (inc ax; ret) called from two places in a loop: its RET's linked exit
        // sees the other return address every other time.
        {"a RET returning to two callers in turn",
         Padded({0xB9, 0x03, 0x00, 0xE8, 0x0A, 0x00, 0x43, 0xE8, 0x06, 0x00, 0x42, 0xE2, 0xF6, 0xF4}, 0x10,
                {0x40, 0xC3}),
         AX, 6},
        // mov cx,3; l: call f; add ax,1; loop l; hlt; f: call g; add ax,10h; ret; g: add ax,100h;
        // ret: the block goes on through both calls and back out of them.
        {"nested near calls",
         Padded(Padded({0xB9, 0x03, 0x00, 0xE8, 0x0A, 0x00, 0x05, 0x01, 0x00, 0xE2, 0xF8, 0xF4}, 0x10,
                       {0xE8, 0x0D, 0x00, 0x05, 0x10, 0x00, 0xC3}),
                0x20, {0x05, 0x00, 0x01, 0xC3}),
         AX, 0x333},
        // mov cx,3; l: call f; inc ax; inc bx; loop l; hlt; f: pop si; inc si; push si; ret: the
        // RET goes past the INC AX.
        {"a RET to an address its callee changed",
         Padded({0xB9, 0x03, 0x00, 0xE8, 0x0A, 0x00, 0x40, 0x43, 0xE2, 0xF9, 0xF4}, 0x10, {0x5E, 0x46, 0x56, 0xC3}),
         AX, 0},
        // mov cx,3; l: call f; inc ax; loop l; hlt; f: mov byte [6],43h (inc bx); ret: the
        // callee rewrites the instruction its RET comes back to.
        {"a callee rewriting the code after its call",
         Padded({0xB9, 0x03, 0x00, 0xE8, 0x0A, 0x00, 0x40, 0xE2, 0xFA, 0xF4}, 0x10,
                {0xC6, 0x06, 0x06, 0x00, 0x43, 0xC3}),
         BX, 3},
        // mov ecx,10001h; loop $ (CX only); shr ecx,16
        {"16-bit LOOP keeps ECX's upper half",
         {0x66, 0xB9, 0x01, 0x00, 0x01, 0x00, 0xE2, 0xFE, 0x66, 0xC1, 0xE9, 0x10, 0xF4}, CX, 1},
    };
}

// 32-bit code at linear 20000h: a 16-bit operand size makes near JMP and CALL targets 16-bit
// (EIP's upper half cleared), while Jcc and LOOP keep EIP's upper half.
std::vector<TransferCase> NearOperandSizeCases() {
    return {
        {"66 JMP rel8", {0x66, 0xEB, 0x10, 0xF4}, 8, 0x14},
        {"66 JMP rel16", {0x66, 0xE9, 0x20, 0x00, 0xF4}, 8, 0x25},
        {"66 CALL rel16", {0x66, 0xE8, 0x30, 0x00, 0xF4}, 8, 0x35},
        {"66 FF /4 through AX", {0x66, 0xB8, 0x40, 0x00, 0x66, 0xFF, 0xE0, 0xF4}, 8, 0x41},
        {"66 FF /2 through AX", {0x66, 0xB8, 0x48, 0x00, 0x66, 0xFF, 0xD0, 0xF4}, 8, 0x49},
        {"66 Jcc", Padded({0x31, 0xC0, 0x66, 0x74, 0x10, 0xF4}, 0x15, {0xF4}), 8, 0x20016},
        {"66 LOOP", {0xB9, 0x02, 0x00, 0x00, 0x00, 0x66, 0xE2, 0xFD, 0xF4}, 8, 0x20009},
    };
}

// The HLTs the 16-bit targets land on, low in memory.
void PlaceLowHalts() {
    for (uint32_t at : {0x13u, 0x24u, 0x34u, 0x40u, 0x48u}) mem_writeb(at, 0xF4);
}

uint32_t Value(const Final &f, uint32_t reg) { return reg == 8 ? f.eip : f.regs[reg]; }

TEST(DynrecLinkNormalCore, TransfersDoWhatTheyShould) {
    for (const TransferCase &c : RealModeCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Value(RunCode(CPU_Core_Normal_Run, c.code), c.reg) & 0xFFFF, c.expected);
    }
    for (const TransferCase &c : NearOperandSizeCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunCode32(CPU_Core_Normal_Run, c.code, 1000, PlaceLowHalts).eip, c.expected);
    }
}

// Two page directories share the code page at 20000h and map linear 50000h to frames 60000h
// and 61000h, whose code adds 1 and 100 to EBX. The shared code loads CR3 with each in turn and
// jumps to 50000h: six rounds give 303 when each jump reaches the current space's code.
const std::vector<uint8_t> kTwoSpaces = Padded(
    {0x31, 0xDB, 0xB9, 0x06, 0x00, 0x00, 0x00, 0x31, 0xF6, 0x8B, 0x04, 0xB5, 0x00, 0x01, 0x02, 0x00, 0x0F, 0x22,
     0xD8, 0x83, 0xF6, 0x01, 0xE9, 0xE5, 0xFF, 0x02, 0x00, 0xF4},
    0x100, {0x00, 0x00, 0x03, 0x00, 0x00, 0x20, 0x03, 0x00});

void SetUpTwoSpaces() {
    const uint32_t dirs[2] = {0x30000, 0x32000}, frames[2] = {0x60000, 0x61000}, adds[2] = {1, 100};
    for (int s = 0; s < 2; s++) {
        const uint32_t table = dirs[s] + 0x1000;
        phys_writed(dirs[s], table | 3);
        for (uint32_t i = 0; i < 1024; i++) phys_writed(table + 4 * i, (i << 12) | 3);
        phys_writed(table + 4 * 0x50, frames[s] | 3);
        // add ebx, n; dec ecx; jnz 20009h; hlt
        const uint8_t code[] = {0x83, 0xC3, static_cast<uint8_t>(adds[s]), 0x49, 0x0F, 0x85, 0xFF, 0xFF, 0xFC, 0xFF, 0xF4};
        for (uint32_t i = 0; i < sizeof(code); i++) phys_writeb(frames[s] + i, code[i]);
    }
    CPU_SET_CRX(3, dirs[0]);
    CPU_SET_CRX(0, cpu.cr0 | CR0_PAGING);
}

TEST(DynrecLinkNormalCore, TwoAddressSpacesShareACodePage) {
    const Final f = RunCode32(CPU_Core_Normal_Run, kTwoSpaces, 1000, SetUpTwoSpaces);
    EXPECT_EQ(f.regs[BX], 303u);
    EXPECT_EQ(f.eip, 0x5000Bu);
    CPU_SET_CRX(0, cpu.cr0 & ~CR0_PAGING);
}

#if KARVEL_DYNREC

TEST(DynrecLink, TransfersMatchTheNormalCore) {
    FreshCache();
    for (int32_t slice : {1000, 7}) {
        for (const TransferCase &c : RealModeCases()) {
            SCOPED_TRACE(std::string(c.name) + ", slice " + std::to_string(slice));
            ExpectSame(RunCode(CPU_Core_Normal_Run, c.code, slice), RunCode(CPU_Core_Dynrec_Run, c.code, slice));
            EXPECT_TRUE(DynCodePage_CheckInvariants());
        }
        for (const TransferCase &c : NearOperandSizeCases()) {
            SCOPED_TRACE(std::string(c.name) + ", slice " + std::to_string(slice));
            ExpectSame(RunCode32(CPU_Core_Normal_Run, c.code, slice, PlaceLowHalts),
                       RunCode32(CPU_Core_Dynrec_Run, c.code, slice, PlaceLowHalts));
        }
    }
}

// A loop's block goes round without leaving: its branch back goes straight to its own cycle
// check, so that a thousand rounds take a few translations and one link, the one into the
// loop; a write into it clears the block and that link with it.
TEST(DynrecLink, ATightLoopGoesRoundInItsOwnBlock) {
    FreshCache();
    const std::vector<uint8_t> code = {0xB9, 0xE8, 0x03, 0x40, 0xE2, 0xFD, 0xF4};
    const DynStats before = dyn_stats;
    const Final f = RunCode(CPU_Core_Dynrec_Run, code, 100000);
    EXPECT_EQ(f.regs[AX] & 0xFFFF, 1000u);
    EXPECT_LE(dyn_stats.blocks_translated - before.blocks_translated, 4u);
    EXPECT_EQ(dyn_stats.links_made - before.links_made, 1u);
    const DynStats written = dyn_stats;
    mem_writeb(kCode + 3, 0x43);
    EXPECT_GT(dyn_stats.blocks_cleared, written.blocks_cleared);
    EXPECT_GT(dyn_stats.exits_unlinked, written.exits_unlinked);
    EXPECT_TRUE(DynCodePage_CheckInvariants());
}

// mov cx,3; l: jmp m; (70 bytes) m: inc ax; loop l; hlt. The JMP (too far to translate on
// through) ends its block, which is linked to the INC's; clearing the INC's block sends that
// exit back to its stub, and the rewritten code runs on both cores.
TEST(DynrecLink, ClearingALinkedToBlockUnlinksItsSources) {
    FreshCache();
    std::vector<uint8_t> code = {0xB9, 0x03, 0x00, 0xEB, 70};
    code.resize(75, 0xF4);
    code.insert(code.end(), {0x40, 0xE2, 0xB5, 0xF4});
    RunCode(CPU_Core_Dynrec_Run, code);
    const uint32_t unlinked = dyn_stats.exits_unlinked;
    mem_writeb(kCode + 75, 0x43);
    EXPECT_GT(dyn_stats.exits_unlinked, unlinked);
    EXPECT_TRUE(DynCodePage_CheckInvariants());
    // Run the rewritten code in place (no reset), then again from a fresh machine on both cores.
    SegSet16(cs, kCodeSeg);
    reg_eip = 0;
    reg_ebx = 0;
    cpudecoder = CPU_Core_Dynrec_Run;
    for (int n = 0; n < 50 && cpudecoder != HLT_Decode; n++) {
        CPU_Cycles = 1000;
        cpudecoder();
    }
    cpudecoder = CPU_Core_Normal_Run;
    EXPECT_EQ(reg_bx, 3u);
    code[75] = 0x43;
    ExpectSame(RunCode(CPU_Core_Normal_Run, code), RunCode(CPU_Core_Dynrec_Run, code));
}

// A near JMP or CALL a little ahead is translated on through, the bytes jumped over left out of
// the block: a loop that keeps its counter there is not cleared by its own writes, and runs as on
// the normal core. Code rewritten after the target clears the block as ever.
TEST(DynrecLink, ForwardJumpsTranslateOnThroughDataTheyJumpOver) {
    FreshCache();
    const std::vector<uint8_t> code = {
        0xB9, 0xC8, 0x00,        // mov cx, 200
        0xFF, 0x06, 0x09, 0x00,  // l: inc word [9]
        0xEB, 0x02,              // jmp m
        0x00, 0x00,              // dw 0
        0xE8, 0x03, 0x00,        // m: call f
        0xE2, 0xF3,              // loop l
        0xF4,                    // hlt
        0x01, 0xC8,              // f: add ax, cx
        0xC3,                    // ret
    };
    for (int32_t slice : {100000, 13}) {
        SCOPED_TRACE(slice);
        const DynStats before = dyn_stats;
        const Final f = RunCode(CPU_Core_Dynrec_Run, code, slice);
        EXPECT_EQ(f.memory[9] | f.memory[10] << 8, 200);
        EXPECT_EQ(f.regs[AX] & 0xFFFF, 20100u);
        EXPECT_LE(dyn_stats.blocks_cleared - before.blocks_cleared, 2u);
        ExpectSame(RunCode(CPU_Core_Normal_Run, code, slice), f);
    }
    RunCode(CPU_Core_Dynrec_Run, code);
    const uint32_t cleared = dyn_stats.blocks_cleared;
    mem_writeb(kCode + 17, 0x29);  // sub ax, cx
    EXPECT_GT(dyn_stats.blocks_cleared, cleared);
    EXPECT_TRUE(DynCodePage_CheckInvariants());
}

// Forward branches inside a block join its code where they land (the JMP over the other arm
// waits for its target the same way), and leave through the side exit when the block ends
// before: both ways as on the normal core at any slice, the loop running on a handful of blocks
// and links.
TEST(DynrecLink, ForwardBranchesJoinTheCodeAfterThem) {
    FreshCache();
    const std::vector<uint8_t> joined = {
        0xB9, 0x2C, 0x01,  // mov cx, 300
        0xF6, 0xC1, 0x01,  // l: test cl, 1
        0x74, 0x03,        // jz even
        0x40,              // inc ax
        0xEB, 0x01,        // jmp next
        0x4B,              // even: dec bx
        0x39, 0xD8,        // next: cmp ax, bx
        0x73, 0x01,        // jae skip
        0x42,              // inc dx
        0xE2, 0xF0,        // skip: loop l
        0xF4,              // hlt
    };
    // The same with two XCHG AX,BX (handed to the interpreter) on the even arm: the block ends
    // there, before the JMP's target.
    const std::vector<uint8_t> cut = {0xB9, 0x2C, 0x01, 0xF6, 0xC1, 0x01, 0x74, 0x03, 0x40, 0xEB, 0x03, 0x4B,
                                      0x93, 0x93, 0x39, 0xD8, 0x73, 0x01, 0x42, 0xE2, 0xEE, 0xF4};
    for (const auto *code : {&joined, &cut}) {
        for (int32_t slice : {100000, 7, 5}) {
            SCOPED_TRACE(std::to_string(code == &cut) + ", slice " + std::to_string(slice));
            const DynStats before = dyn_stats;
            const Final f = RunCode(CPU_Core_Dynrec_Run, *code, slice);
            EXPECT_EQ(f.regs[AX] & 0xFFFF, 150u);
            EXPECT_EQ(f.regs[BX] & 0xFFFF, 0x10000u - 150);
            if (slice == 100000) {
                EXPECT_LE(dyn_stats.blocks_translated - before.blocks_translated, 8u);
                EXPECT_LE(dyn_stats.links_made - before.links_made, 8u);
            }
            ExpectSame(RunCode(CPU_Core_Normal_Run, *code, slice), f);
        }
    }
}

// Links would bypass paging: a CR3 load that maps the jump's target elsewhere drops the links
// into it, and each jump reaches the code of the current address space.
TEST(DynrecLink, ACr3LoadThatMovesATargetDropsTheLinksIntoIt) {
    FreshCache();
    const DynStats before = dyn_stats;
    const Final normal = RunCode32(CPU_Core_Normal_Run, kTwoSpaces, 1000, SetUpTwoSpaces);
    CPU_SET_CRX(0, cpu.cr0 & ~CR0_PAGING);
    const Final dynamic = RunCode32(CPU_Core_Dynrec_Run, kTwoSpaces, 1000, SetUpTwoSpaces);
    CPU_SET_CRX(0, cpu.cr0 & ~CR0_PAGING);
    EXPECT_EQ(dynamic.regs[BX], 303u);
    ExpectSame(normal, dynamic);
    EXPECT_GE(dyn_stats.links_unmapped - before.links_unmapped, 5u);
}

// IRET sets TF: the trap comes after the same instructions as on the normal core, and the
// machine stays on the dynamic core. pushf; pop ax; or ax,100h; push ax; push cs; push 0Bh;
// iret; inc dx (x3); TF cleared by POPF; hlt; the single-step handler counts in BX.
TEST(DynrecLink, SingleSteppingSetByIretTrapsAsOnTheNormalCore) {
    FreshCache();
    const std::vector<uint8_t> code = Padded({0x9C, 0x58, 0x0D, 0x00, 0x01, 0x50, 0x0E, 0x68, 0x0B, 0x00, 0xCF, 0x42,
                                              0x42, 0x42, 0x9C, 0x58, 0x25, 0xFF, 0xFE, 0x50, 0x9D, 0xF4},
                                             0x100, {0x43, 0xCF});
    Final f[2];
    int i = 0;
    for (CPU_Decoder core : {CPU_Core_Normal_Run, CPU_Core_Dynrec_Run}) {
        pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
        mem_writew(4, 0x100);
        mem_writew(6, kCodeSeg);
        f[i++] = RunCode(core, code, 1000, false);
    }
    EXPECT_GE(f[0].regs[BX], 3u);
    EXPECT_EQ(f[0].regs[DX], 3u);
    ExpectSame(f[0], f[1]);
}

// Blocks across the end of a page: jmp 0FF0h; there mov byte [1005h],42h, NOPs up to 1004h,
// mov al,0 (its immediate at 1005h, in the next page), hlt. The running block's write into its
// bytes in the next page is refused and the normal core repeats it, so the new AL runs; a
// write there from outside clears the block through its partner.
TEST(DynrecLink, BlocksAcrossAPageEnd) {
    FreshCache();
    std::vector<uint8_t> code = Padded({0xE9, 0xED, 0x0F}, 0xFF0, {0xC6, 0x06, 0x05, 0x10, 0x42});
    code.resize(0x1004, 0x90);
    code.insert(code.end(), {0xB0, 0x00, 0xF4});
    const Final normal = RunCode(CPU_Core_Normal_Run, code);
    EXPECT_EQ(normal.regs[AX] & 0xFF, 0x42u);
    const DynStats before = dyn_stats;
    const Final dynamic = RunCode(CPU_Core_Dynrec_Run, code);
    ExpectSame(normal, dynamic);
    EXPECT_GT(dyn_stats.partners, before.partners);
    EXPECT_GT(dyn_stats.writes_refused, before.writes_refused);
    EXPECT_TRUE(DynCodePage_CheckInvariants());

    // Without the self-modifying store the block stays; a store from outside into its second
    // part clears it, and the next run sees the new immediate.
    code[0xFF4] = 0x00;
    code[0x1005] = 0x00;
    RunCode(CPU_Core_Dynrec_Run, code);
    const uint32_t cleared = dyn_stats.blocks_cleared;
    mem_writeb(kCode + 0x1005, 0x77);
    EXPECT_GT(dyn_stats.blocks_cleared, cleared);
    EXPECT_TRUE(DynCodePage_CheckInvariants());
    code[0x1005] = 0x77;
    ExpectSame(RunCode(CPU_Core_Normal_Run, code), RunCode(CPU_Core_Dynrec_Run, code));
}

// The emulator's callback instruction (FE 38 and a number) returns the number from the run
// function, with EIP past it, on both cores.
// Where a test puts its BIOS-like code: in RAM beside the program, or in ROM at F000 (the page
// given the ROM's handler for the test), where the dynamic core translates it as well.
struct CodePlace {
    const char *name;
    uint16_t seg;
    bool rom;
};
const CodePlace kCodePlaces[] = {{"in RAM", kCodeSeg, false}, {"in ROM", 0xF000, true}};

void WriteAt(const CodePlace &place, uint16_t off, const std::vector<uint8_t> &bytes) {
    if (place.rom) {
        MEM_SetPageHandler(0xF0, 1, MEM_ROMPageHandler());
        PAGING_ClearTLB();
    }
    // Past the ROM's handler, as the BIOS writes its stubs.
    for (size_t i = 0; i < bytes.size(); i++) phys_writeb(PhysMake(place.seg, off) + static_cast<uint32_t>(i), bytes[i]);
}

void LeavePlace(const CodePlace &place) {
    if (!place.rom) return;
    MEM_ResetPageHandler(0xF0, 1);
    PAGING_ClearTLB();
}

TEST(DynrecLink, TheCallbackInstructionReturnsItsNumber) {
    FreshCache();
    const std::vector<uint8_t> code = {0x40, 0xFE, 0x38, 0x34, 0x12, 0x43, 0xFE, 0x38, 0x07, 0x00, 0xF4};
    for (const CodePlace &place : kCodePlaces) {
        SCOPED_TRACE(place.name);
        std::vector<int32_t> returns[2];
        std::vector<uint32_t> eips[2];
        int which = 0;
        const DynStats before = dyn_stats;
        for (CPU_Decoder core : {CPU_Core_Normal_Run, CPU_Core_Dynrec_Run}) {
            pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
            WriteAt(place, 0x300, code);
            SegSet16(cs, place.seg);
            reg_eip = 0x300;
            cpudecoder = core;
            CPU_Cycles = 1000;
            for (int n = 0; n < 10 && cpudecoder != HLT_Decode; n++) {
                returns[which].push_back(cpudecoder());
                eips[which].push_back(reg_eip);
            }
            LeavePlace(place);
            which++;
        }
        cpudecoder = CPU_Core_Normal_Run;
        EXPECT_EQ(returns[0], (std::vector<int32_t>{0x1234, 7, 0}));
        EXPECT_EQ(returns[0], returns[1]);
        EXPECT_EQ(eips[0], eips[1]);
        // Translated wherever it is.
        EXPECT_EQ(dyn_stats.normal_slices, before.normal_slices);
        EXPECT_GE(dyn_stats.blocks_translated - before.blocks_translated, 2u);
    }
}

// Interrupt windows and single steps, call by call as on the normal core with an interrupt
// request pending (IRQ 3, unmasked) and the main loop's interrupt check after every call: a
// one-instruction window STI; CLI gets the interrupt, and with TF and IF set by one POPF the
// trap comes first. The single-step handler counts in BX, the IRQ 3 handler in CX. INT 60h
// goes to a BIOS-style stub (sti; callback 5; iret), whose page the code reads first: the
// interrupt comes at its STI, and a TF set before the call traps after its IRET. The stub is in
// RAM, or in ROM after a NOP, where its STI and IRET are translated with it.
TEST(DynrecLink, InterruptWindowsAndSingleStepsAsOnTheNormalCore) {
    FreshCache();
    const struct {
        const char *name;
        std::vector<uint8_t> code;
    } cases[] = {
        {"sti; cli in a loop", {0xB9, 0x10, 0x00, 0xFB, 0xFA, 0xE2, 0xFC, 0xF4}},
        {"popf setting TF and IF", {0x9C, 0x58, 0x0D, 0x00, 0x03, 0x50, 0x9D, 0x42, 0x42, 0xF4}},
        {"a stub's sti with the request pending", {0xA0, 0x20, 0x01, 0x42, 0xCD, 0x60, 0x42, 0xCD, 0x60, 0x42, 0xF4}},
        {"a stub's iret restoring TF", {0x9C, 0x58, 0x0D, 0x00, 0x01, 0x50, 0x9D, 0xCD, 0x60, 0x42, 0x42, 0xF4}},
    };
    struct Call {
        uint32_t eip, bx, cx, dx;
        int32_t cycles, ret;
        bool operator==(const Call &o) const {
            return eip == o.eip && bx == o.bx && cx == o.cx && dx == o.dx && cycles == o.cycles && ret == o.ret;
        }
    };
    for (const auto &c : cases) for (const CodePlace &place : kCodePlaces) {
        SCOPED_TRACE(std::string(c.name) + ", the stub " + place.name);
        std::vector<Call> calls[2];
        int which = 0;
        for (CPU_Decoder core : {CPU_Core_Normal_Run, CPU_Core_Dynrec_Run}) {
            pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
            PIC_Setup(false);
            const std::vector<uint8_t> code = Padded(Padded(c.code, 0x100, {0x43, 0xCF}), 0x110,
                                                     {0x41, 0xB0, 0x20, 0xE6, 0x20, 0xCF});
            for (size_t i = 0; i < code.size(); i++) mem_writeb(kCode + static_cast<uint32_t>(i), code[i]);
            const std::vector<uint8_t> stub = {0xFB, 0xFE, 0x38, 0x05, 0x00, 0xCF};
            if (place.rom) {
                std::vector<uint8_t> after_nop = {0x90};
                after_nop.insert(after_nop.end(), stub.begin(), stub.end());
                WriteAt(place, 0x120, after_nop);
            } else {
                WriteAt(place, 0x120, stub);
            }
            mem_writew(4, 0x100);
            mem_writew(6, kCodeSeg);
            mem_writew(0x0B * 4, 0x110);
            mem_writew(0x0B * 4 + 2, kCodeSeg);
            mem_writew(0x60 * 4, 0x120);
            mem_writew(0x60 * 4 + 2, place.seg);
            SegSet16(cs, kCodeSeg);
            SegSet16(ds, kCodeSeg);
            SegSet16(ss, kCodeSeg);
            reg_esp = 0xFFF0;
            reg_eip = 0;
            reg_ebx = reg_ecx = reg_edx = 0;
            reg_flags &= ~(FLAG_IF | FLAG_TF);
            PIC_SetIRQMask(3, false);
            PIC_ActivateIRQ(3);
            CPU_CycleLeft = 1000;
            CPU_Cycles = 0;
            cpudecoder = core;
            for (int n = 0; n < 200 && cpudecoder != HLT_Decode; n++) {
                if (CPU_Cycles <= 0) CPU_Cycles = 50;
                const int32_t ret = cpudecoder();
                if (PIC_IRQCheck) PIC_runIRQs();
                calls[which].push_back({reg_eip, reg_ebx, reg_ecx, reg_edx, CPU_Cycles, ret});
            }
            PIC_Release();
            LeavePlace(place);
            which++;
        }
        ASSERT_EQ(calls[0].size(), calls[1].size());
        for (size_t i = 0; i < calls[0].size(); i++)
            EXPECT_TRUE(calls[0][i] == calls[1][i]) << "call " << i << ": eip " << calls[0][i].eip << " / "
                                                    << calls[1][i].eip << ", bx " << calls[0][i].bx << " / "
                                                    << calls[1][i].bx << ", cx " << calls[0][i].cx << " / "
                                                    << calls[1][i].cx;
        cpudecoder = CPU_Core_Normal_Run;
    }
}

// Seeded random code rich in jumps, loops, calls and returns, in 16-bit code: the host stays
// safe and both cores leave the same state after the same run calls.
TEST(DynrecLink, RandomControlFlow) {
    FreshCache();
    uint32_t seed = 777;
    static const uint8_t kOps[] = {0x70, 0x72, 0x74, 0x75, 0x7C, 0x7F, 0xE0, 0xE1, 0xE2, 0xE3, 0xE8, 0xE9,
                                   0xEB, 0xC3, 0xC2, 0xFF, 0x0F, 0x66, 0x67, 0x40, 0x49, 0x01, 0x31, 0x85,
                                   0xB9, 0x50, 0x58, 0x90, 0xCA, 0xCB, 0xCE, 0x9A, 0xEA};
    for (int program = 0; program < 4; program++) {
        const std::vector<uint8_t> code = RandomProgram(seed, kOps, 200);
        SCOPED_TRACE(program);
        ExpectSame(RunCode(CPU_Core_Normal_Run, code, 97), RunCode(CPU_Core_Dynrec_Run, code, 97));
        EXPECT_TRUE(DynCodePage_CheckInvariants());
    }
}

// The code area's regions: a block keeps its bytes rounded to 16 and the rest beyond 16 bytes
// becomes a region of its own; filling wraps to the lowest region near the area's end; a region
// under 8 KiB absorbs the ones after it, and the blocks they held are cleared.
TEST(DynrecLink, CodeAreaRegions) {
    FreshCache();
    struct Case {
        const char *name;
        std::vector<uint32_t> first;  // bytes of the first blocks written into a fresh area
        uint32_t after_wrap;          // bytes of the block written at the lowest region after the wrap
        uint32_t lowest_size;         // the lowest region's size after that block
        uint32_t cleared;             // blocks cleared by opening it
    } cases[] = {
        {"100 bytes keep 112, 8180 in 8192 keep all", {100, 8180}, 8180, 8192, 2},
        {"8180 bytes in a region of 8192 keep it whole", {8192}, 8180, 8192, 1},
        {"small regions absorbed up to 8 KiB", {100, 100, 100}, 16, 16, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CPU_Core_Dynrec_Cache_Close();
        ASSERT_TRUE(DynRegion_CheckChain());
        const uint32_t spare = DynBlock_Spare();
        std::vector<uint32_t> sizes = c.first;
        uint32_t written = 0, blocks = 0;
        const uint32_t wraps = DynRegion_Wraps();
        // The first blocks, then blocks of 8 KiB until filling wraps.
        for (size_t i = 0; DynRegion_Wraps() == wraps; i++) {
            const uint32_t size = i < sizes.size() ? sizes[i] : 8192;
            DynRegion *r = DynRegion_Open();
            if (i == 0) {
                EXPECT_EQ(r, DynRegion_Lowest());
                EXPECT_EQ(r->size, 8u << 20);
            }
            DynRegion_Close(DynBlock_Allocate(), size);
            EXPECT_EQ(r->size, ((size + 15) / 16) * 16) << "block " << i;
            written += r->size;
            blocks++;
            ASSERT_TRUE(DynRegion_CheckChain());
        }
        EXPECT_EQ(DynBlock_Spare(), spare - blocks);
        EXPECT_GT(written, (8u << 20) - 2 * 8192);
        EXPECT_EQ(DynRegion_Fill(), DynRegion_Lowest());
        const uint32_t cleared = dyn_stats.blocks_cleared;
        DynRegion *r = DynRegion_Open();
        EXPECT_EQ(r, DynRegion_Lowest());
        EXPECT_GE(r->size, 8192u);
        EXPECT_EQ(dyn_stats.blocks_cleared - cleared, c.cleared);
        DynRegion_Close(DynBlock_Allocate(), c.after_wrap);
        EXPECT_EQ(DynRegion_Lowest()->size, c.lowest_size);
        EXPECT_TRUE(DynRegion_CheckChain());
    }
    CPU_Core_Dynrec_Cache_Close();
    EXPECT_EQ(DynBlock_Spare(), kDynBlockDescriptors);
}

// Entries at every offset of a run of instructions the translator hands over: each takes a
// descriptor and no code, so the descriptors run out before the area does, and the oldest pages
// give theirs back instead of the emulator stopping or the whole cache going.
TEST(DynrecLink, DescriptorsOfCodelessBlocksRunOut) {
    FreshCache();
    const DynStats before = dyn_stats;
    pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
    constexpr uint32_t kBytes = 34 * 4096;
    for (uint32_t a = 0; a < kBytes; a++) mem_writeb(0x30000 + a, 0x27);  // DAA
    for (uint32_t a = 0; a < kBytes; a++) {
        // Each page of code under a segment of its own: IP wraps at the end of a 16-bit one.
        SegSet16(cs, static_cast<uint16_t>(0x3000 + (a >> 12) * 0x100));
        reg_eip = a & 0xFFF;
        CPU_Cycles = 1;
        CPU_Core_Dynrec_Run();
        ASSERT_EQ(reg_eip, (a & 0xFFF) + 1);
    }
    EXPECT_GT(dyn_stats.page_purges, before.page_purges);
    EXPECT_EQ(dyn_stats.cache_flushes, before.cache_flushes);
    EXPECT_TRUE(DynCodePage_CheckInvariants());
    cpudecoder = CPU_Core_Normal_Run;
}

#else

KARVEL_DYNREC_NOT_BUILT(DynrecLink, NotRun)

#endif

}  // namespace
