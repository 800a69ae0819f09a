// The recompiler: its run-time helpers (every host), the ARM encodings, and on 32-bit ARM the
// translated code against the normal core: self-modifying code, handed-over encodings, the
// flush ledger and a rebuilt machine.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cpu/cores.h"
#include "hardware/dma.h"
#include "cpu/recompiler/arm_emit.h"
#include "cpu/recompiler/dynrec_helpers.h"
#include "hardware/pic.h"
#include "dynrec_not_built.h"
#include "dynrec_rig.h"
#include "test_pmode_machine.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/code_page.h"
#include "cpu/recompiler/dynrec.h"
#endif

namespace {

using namespace dynrig;

// A read-modify-write whose write-back faults is restarted by the interpreter: the carry it
// consumes the second time must be the one it consumed the first time.
TEST(DynrecHelpers, AFailedWriteBackLeavesTheFlagsAsTheyWere) {
    pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
    struct Case {
        const char *name;
        uint32_t op;  // ALU operation, or 8 + 0/1 for INC/DEC
    } cases[] = {{"ADC", 2}, {"SBB", 3}, {"ADD", 0}, {"INC", 8}, {"DEC", 9}};
    // Paging on with the page at 0x400000 not present: every access there faults.
    const uint32_t dir = 0x70000, table = 0x71000;
    for (uint32_t i = 0; i < 1024; i++) mem_writed(table + i * 4, (i << 12) | 3);
    mem_writed(dir, table | 7);
    for (uint32_t i = 1; i < 1024; i++) mem_writed(dir + i * 4, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PAGING_SetDirBase(dir);
        PAGING_Enable(true);
        reg_flags = 2 | FLAG_CF;
        lflags.op_type = LAZY_NONE;
        dynrec_alu_word(0, 0xFFFF, 1);  // a carry held lazily
        const LazyFlagRecord before = lflags;
        const uint32_t flags_before = reg_flags;
        // A read that succeeds and a write that faults: the page is mapped read-only at user level.
        mem_writed(table + 0x50 * 4, (0x50 << 12) | 1 | 4);
        PAGING_ClearTLB();
        cpu.cpl = 3;
        cpu.mpl = 3;
        const bool fault = c.op < 8 ? dynrec_alu_mem_word(c.op, 0x50000, 7) : dynrec_incdec_mem_word(c.op - 8, 0x50000);
        cpu.cpl = 0;
        cpu.mpl = 0;
        EXPECT_TRUE(fault);
        EXPECT_EQ(std::memcmp(&before, &lflags, sizeof(lflags)), 0);
        EXPECT_EQ(flags_before, reg_flags);
        mem_writed(table + 0x50 * 4, (0x50 << 12) | 3);
        PAGING_Enable(false);
        PAGING_ClearTLB();
    }
}

// Narrow parameters arrive in whole registers: the helpers use only their low bits.
TEST(DynrecHelpers, NarrowOperandsIgnoreTheUpperBits) {
    pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
    EXPECT_EQ(dynrec_alu_byte(0, 0xFFFFFF80, 0x12345680), 0u);  // 80h + 80h = 00h, carry
    EXPECT_EQ(get_CF() != 0, true);
    EXPECT_EQ(dynrec_alu_word(7, 0xABCD0001, 0x00000001), 0u);  // CMP of 0001h with 0001h
    EXPECT_NE(get_ZF(), 0u);
    reg_esp = 0x100;
    SegSet16(ss, 0x1000);
    EXPECT_FALSE(dynrec_push_word(0xFFFF1234));
    EXPECT_EQ(mem_readw(0x100FE), 0x1234);
    EXPECT_EQ(reg_esp, 0xFEu);
}

TEST(DynrecEncodings, InstructionWords) {
    struct Case {
        const char *name;
        uint32_t word, expected;
    } cases[] = {
        {"movw r0,#0x1234", arm::Movw(0, 0x1234), 0xE3010234},
        {"movt r12,#0xBEEF", arm::Movt(12, 0xBEEF), 0xE34BCEEF},
        {"add r4,r4,#0x10", arm::AddImm(4, 4, 0x10), 0xE2844010},
        {"add r4,r4,r6,lsl #2", arm::AddReg(4, 4, 6, 2), 0xE0844106},
        {"sub r4,r4,#1", arm::SubImm(4, 4, 1), 0xE2444001},
        {"ldr r1,[r10,#32]", arm::Ldr(1, 10, 32), 0xE59A1020},
        {"strh r0,[r10,#0x1e]", arm::Strh(0, 10, 0x1E), 0xE1CA01BE},
        {"ldrb r2,[r10,#5]", arm::Ldrb(2, 10, 5), 0xE5DA2005},
        {"uxth r4,r4", arm::Uxth(4, 4), 0xE6FF4074},
        {"uxtah r4,r6,r4", arm::Uxtah(4, 6, 4), 0xE6F64074},
        {"tst r0,#0xff", arm::TstImm(0, 0xFF), 0xE31000FF},
        {"blx r12", arm::Blx(12), 0xE12FFF3C},
        // The x87 forms.
        {"vldr d0,[r3]", arm::Vldr(0, 3, 0), 0xED930B00},
        {"vstr d2,[r12,#1020]", arm::Vstr(2, 12, 1020), 0xED8C2BFF},
        {"vadd.f64 d0,d0,d1", arm::Vadd(0, 0, 1), 0xEE300B01},
        {"vsub.f64 d0,d0,d1", arm::Vsub(0, 0, 1), 0xEE300B41},
        {"vmul.f64 d0,d1,d2", arm::Vmul(0, 1, 2), 0xEE210B02},
        {"vdiv.f64 d2,d0,d1", arm::Vdiv(2, 0, 1), 0xEE802B01},
        {"vsqrt.f64 d0,d1", arm::Vsqrt(0, 1), 0xEEB10BC1},
        {"vcmp.f64 d1,d2", arm::Vcmp(1, 2), 0xEEB41B42},
        {"vcmp.f64 d1,#0", arm::VcmpZero(1), 0xEEB51B40},
        {"vcvt.f64.f32 d1,s0", arm::VcvtDFromS0(1), 0xEEB71AC0},
        {"vcvt.f32.f64 s0,d0", arm::VcvtS0FromD(0), 0xEEB70BC0},
        {"vcvt.f64.s32 d1,s0", arm::VcvtDFromIntS0(1), 0xEEB81BC0},
        {"vcvt.s32.f64 s0,d1", arm::VcvtIntS0FromD(1, true), 0xEEBD0BC1},
        {"vcvtr.s32.f64 s0,d1", arm::VcvtIntS0FromD(1, false), 0xEEBD0B41},
        {"vmov d1,r2,r3", arm::VmovDFromRegs(1, 2, 3), 0xEC432B11},
        {"ldrsh r2,[r2,#22]", arm::Ldrsh(2, 2, 22), 0xE1D221F6},
    };
    for (const Case &c : cases) EXPECT_EQ(c.word, c.expected) << c.name;
    // Rotated immediates: 8 bits rotated right by an even amount.
    EXPECT_EQ(arm::RotatedImm(0xFF), 0xFF);
    EXPECT_EQ(arm::RotatedImm(0x3FC00), 0xBFF);  // 0xFF ror 22
    EXPECT_EQ(arm::RotatedImm(0x101), -1);
    EXPECT_EQ(arm::RotatedImm(0xF000000F), 0x2FF);  // 0xFF ror 4
}

// The words of the mnemonics the table above leaves out, one or more per instruction format:
// data processing with a shifted register and with an immediate, multiplies, extends, bit
// fields, loads and stores of words, bytes and halves (offset, register, post-indexed), block
// transfers, branches, conditions and the VFP transfers and conversions.
TEST(DynrecEncodings, WordsOfEveryFormat) {
    struct Case {
        const char *name;
        uint32_t word, expected;
    } cases[] = {
        {"mov r3,r7", arm::MovReg(3, 7), 0xE1A03007},
        {"adds r0,r1,r2", arm::AddsReg(0, 1, 2), 0xE0910002},
        {"eor r4,r5,r6", arm::DpReg(arm::kDpEor, 4, 5, 6), 0xE0254006},
        {"orrs r1,r2,r3,lsl #8", arm::DpRegLsl(arm::kDpOrr, true, 1, 2, 3, 8), 0xE1921403},
        {"sub r6,r6,r7,lsl #16", arm::DpRegLsl(arm::kDpSub, false, 6, 6, 7, 16), 0xE0466807},
        {"lsl r1,r2,#3", arm::LslImm(1, 2, 3), 0xE1A01182},
        {"lsr r4,r5,#16", arm::LsrImm(4, 5, 16), 0xE1A04825},
        {"lsrs r0,r0,#8", arm::LsrsImm(0, 0, 8), 0xE1B00420},
        {"asr r6,r7,#31", arm::AsrImm(6, 7, 31), 0xE1A06FC7},
        {"lsls r0,r1,#24", arm::MovsLsl(0, 1, 24), 0xE1B00C01},
        {"lsls r6,r4,#16", arm::MovsLsl16(6, 4), 0xE1B06804},
        {"mvn r2,r3,lsl #16", arm::MvnLsl(2, 3, 16), 0xE1E02803},
        {"tst r0,r1", arm::TstReg(0, 1), 0xE1100001},
        {"tstne r6,r7", arm::TstRegIf(arm::kNE, 6, 7), 0x11160007},
        {"cmp r4,r6", arm::CmpReg(4, 6), 0xE1540006},
        {"cmp r0,r1,lsl #16", arm::CmpRegLsl(0, 1, 16), 0xE1500801},
        {"cmp r1,r0,asr #31", arm::CmpRegAsr(1, 0, 31), 0xE1510FC0},
        {"cmn r0,r1,lsl #24", arm::CmnRegLsl(0, 1, 24), 0xE1700C01},
        {"and r0,r1,#255", arm::DpImm(arm::kDpAnd, 0, 1, 0xFF), 0xE20100FF},
        {"subs r7,r7,#1", arm::SubsImm(7, 7, 1), 0xE2577001},
        {"orr r0,r0,#0xff000000", arm::OrrImm(0, 0, 0x4FF), 0xE38004FF},
        {"bic r1,r1,#1", arm::BicImm(1, 1, 0x1), 0xE3C11001},
        {"movcs r0,#1", arm::MovImmIf(arm::kHS, 0, 1), 0x23A00001},
        {"cmp r6,#128", arm::CmpImm(6, 0x80), 0xE3560080},
        {"cmn r0,#1", arm::CmnImm(0, 0x1), 0xE3700001},
        {"mul r0,r1,r2", arm::Mul(0, 1, 2), 0xE0000291},
        {"umull r0,r1,r2,r3", arm::Umull(0, 1, 2, 3), 0xE0810392},
        {"smull r6,r7,r4,r5", arm::Smull(6, 7, 4, 5), 0xE0C76594},
        {"mls r2,r3,r4,r5", arm::Mls(2, 3, 4, 5), 0xE0625493},
        {"uxtb r1,r2", arm::Uxtb(1, 2), 0xE6EF1072},
        {"sxtb r3,r4", arm::Sxtb(3, 4), 0xE6AF3074},
        {"sxth r5,r6", arm::Sxth(5, 6), 0xE6BF5076},
        {"ubfx r0,r1,#8,#8", arm::Ubfx(0, 1, 8, 8), 0xE7E70451},
        {"bfi r4,r6,#8,#8", arm::Bfi(4, 6, 8, 8), 0xE7CF4416},
        {"str r0,[r10,#64]", arm::Str(0, 10, 0x40), 0xE58A0040},
        {"strb r1,[r10,#3]", arm::Strb(1, 10, 3), 0xE5CA1003},
        {"ldr r12,[pc,#16]", arm::LdrPc(12, 0x10), 0xE59FC010},
        {"ldr r12,[pc,#-24]", arm::LdrPcBack(12, 0x18), 0xE51FC018},
        {"ldrh r2,[r10,#30]", arm::Ldrh(2, 10, 0x1E), 0xE1DA21BE},
        {"ldr r0,[r9,r1,lsl #2]", arm::LdrReg(0, 9, 1, 2), 0xE7990101},
        {"str r0,[r1,r2]", arm::StrReg(0, 1, 2), 0xE7810002},
        {"ldrb r3,[r4,r5]", arm::LdrbReg(3, 4, 5), 0xE7D43005},
        {"strb r3,[r4,r5]", arm::StrbReg(3, 4, 5), 0xE7C43005},
        {"ldrh r6,[r7,r0]", arm::LdrhReg(6, 7, 0), 0xE19760B0},
        {"strh r6,[r7,r0]", arm::StrhReg(6, 7, 0), 0xE18760B0},
        {"ldr r0,[r1],#4", arm::LdrPost(0, 1, 4), 0xE4910004},
        {"str r0,[r1],#4", arm::StrPost(0, 1, 4), 0xE4810004},
        {"ldrb r2,[r3],#1", arm::LdrbPost(2, 3, 1), 0xE4D32001},
        {"strb r2,[r3],#1", arm::StrbPost(2, 3, 1), 0xE4C32001},
        {"ldrh r4,[r5],#2", arm::LdrhPost(4, 5, 2), 0xE0D540B2},
        {"strh r4,[r5],#2", arm::StrhPost(4, 5, 2), 0xE0C540B2},
        {"stm r5,{r0,r1,r6,r7}", arm::Stm(5, 0xC3), 0xE88500C3},
        {"ldm r1!,{r2,r3,r4,r5}", arm::LdmiaWb(1, 0x3C), 0xE8B1003C},
        {"stmia r1!,{r2,r3,r4,r5}", arm::StmiaWb(1, 0x3C), 0xE8A1003C},
        {"push {r4,r5,r6,r7,r8,r9,r10,r11,r12,lr}", arm::kPushCalleeSaved, 0xE92D5FF0},
        {"pop {r4,r5,r6,r7,r8,r9,r10,r11,r12,pc}", arm::kPopCalleeSaved, 0xE8BD9FF0},
        {"bx lr", arm::Bx(14), 0xE12FFF1E},
        {"moveq r0,r1", arm::If(arm::kEQ, arm::MovReg(0, 1)), 0x01A00001},
        {"addne r0,r0,#1", arm::If(arm::Invert(arm::kEQ), arm::AddImm(0, 0, 1)), 0x12800001},
        {"vmov s0,r1", arm::VmovS0(1), 0xEE001A10},
        {"vmov s2,r2", arm::VmovS2(2), 0xEE012A10},
        {"vmov r3,s0", arm::VmovFromS0(3), 0xEE103A10},
        {"vcvt.f64.s32 d0,s0", arm::VcvtD0S0(true), 0xEEB80BC0},
        {"vcvt.f64.u32 d0,s0", arm::VcvtD0S0(false), 0xEEB80B40},
        {"vcvt.f64.s32 d1,s2", arm::VcvtD1S2(true), 0xEEB81BC1},
        {"vcvt.f64.u32 d1,s2", arm::VcvtD1S2(false), 0xEEB81B41},
        {"vdiv.f64 d0,d0,d1", arm::kVdivD0D0D1, 0xEE800B01},
        {"vcvt.s32.f64 s0,d0", arm::VcvtS0D0(true), 0xEEBD0BC0},
        {"vcvt.u32.f64 s0,d0", arm::VcvtS0D0(false), 0xEEBC0BC0},
        {"vcmp.f32 s0,s0", arm::kVcmpS0S0, 0xEEB40A40},
        {"vmrs APSR_nzcv,fpscr", arm::kVmrsFlags, 0xEEF1FA10},
    };
    for (const Case &c : cases) EXPECT_EQ(c.word, c.expected) << c.name;
}

// Every suite a recompiler test file writes is in this build's listing from that file, run or
// marked as skipped, so that a build without the recompiler shows what it did not run.
TEST(DynrecListing, EverySuiteOfTheRecompilerFilesIsListed) {
    std::set<std::pair<std::string, std::string>> listed;  // file name, suite
    const ::testing::UnitTest &unit = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); s++) {
        const ::testing::TestSuite &suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); t++)
            listed.insert({std::filesystem::path(suite.GetTestInfo(t)->file()).filename().string(), suite.name()});
    }
    const std::regex test_line("^TEST(_F)?\\((\\w+),");
    std::set<std::pair<std::string, std::string>> written;
    for (const auto &entry : std::filesystem::directory_iterator(std::string(KARVEL_SOURCE_DIR) + "/tests/cpu")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("test_dynrec", 0) != 0 || entry.path().extension() != ".cpp") continue;
        std::ifstream in(entry.path());
        std::string line;
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_search(line, m, test_line)) written.insert({name, m[2].str()});
    }
    EXPECT_FALSE(written.empty()) << "no recompiler test files found";
    for (const auto &w : written) EXPECT_TRUE(listed.count(w)) << "suite " << w.second << " of " << w.first << " is not listed";
}

#if KARVEL_DYNREC

// gen_ functions as words in the area, through the one writer.
TEST(DynrecEncodings, EmittersChooseTheShortForm) {
    CPU_Core_Dynrec_Cache_Init(true);
    ASSERT_TRUE(CPU_Core_Dynrec_Translates());
    struct Case {
        const char *name;
        void (*emit)(CodeWriter &w);
        std::vector<uint32_t> words;
    } cases[] = {
        {"mov r0,#5", [](CodeWriter &w) { gen_mov_dword_to_reg_imm(w, 0, 5); }, {0xE3000005}},
        {"mov r1,#0x12345678", [](CodeWriter &w) { gen_mov_dword_to_reg_imm(w, 1, 0x12345678); },
         {0xE3051678, 0xE3411234}},
        {"add r4,#0xFF00", [](CodeWriter &w) { gen_add_imm(w, 4, 4, 0xFF00); }, {0xE2844CFF}},
        {"add r4,#-2", [](CodeWriter &w) { gen_add_imm(w, 4, 4, 0xFFFFFFFE); }, {0xE2444002}},
        {"add r4,#0x1234", [](CodeWriter &w) { gen_add_imm(w, 4, 4, 0x1234); }, {0xE3017234, 0xE0844007}},
        {"add r4,#0", [](CodeWriter &w) { gen_add_imm(w, 4, 4, 0); }, {}},
    };
    uint8_t *const at = dyn_code.write_ptr;
    for (const Case &c : cases) {
        CodeWriter w(at);
        c.emit(w);
        std::vector<uint32_t> got((w.Pos() - at) / 4);
        std::memcpy(got.data(), at, got.size() * 4);
        EXPECT_EQ(got, c.words) << c.name;
        DynCache_Sync(at, w.Pos());
    }
    EXPECT_EQ(DynCache_UnsyncedLines(), 0u);
}

// qemu-arm runs rewritten code whether or not it was synchronised; the ledger is what shows a
// missing flush.
TEST(DynrecCache, TheLedgerReportsAMissingFlush) {
    CPU_Core_Dynrec_Cache_Init(true);
    uint8_t *const at = dyn_code.write_ptr;
    CodeWriter w(at);
    gen_mov_dword_to_reg_imm(w, 0, 42);
    gen_bx(w, 14);
    DynCache_SkipNextSync();
    DynCache_Sync(at, w.Pos());
    EXPECT_EQ(DynCache_UnsyncedLines(), 1u);
    DynCache_Sync(at, w.Pos());
    EXPECT_EQ(DynCache_UnsyncedLines(), 0u);
    // The words run once made executable.
    EXPECT_EQ(reinterpret_cast<uint32_t (*)()>(at)(), 42u);
}

struct SmcCase {
    const char *name;
    std::vector<uint8_t> code;
    uint32_t check_reg;  // register whose final value the case defines
    uint32_t expected;
    bool refused;        // the dynamic core must refuse a write into its running block
};

// Each on both cores with the same result.
TEST(DynrecSelfModifying, WritesIntoTranslatedCode) {
    CPU_Core_Dynrec_Cache_Init(true);
    const SmcCase cases[] = {
        // mov byte [0009h], 42h; mov al, 0 (its immediate at 9); hlt... the new AL runs.
        {"a store into the block's own next instruction",
         {0xC6, 0x06, 0x09, 0x00, 0x42, 0x31, 0xC0, 0x90, 0xB0, 0x00, 0xF4}, 0, 0x42, true},
        // mov ax, 99B0h ; mov sp, 000Bh ; push ax (writes B0 99 at 9) ; ... mov al,0 at 9.
        {"a push into the block's own later bytes",
         {0xB8, 0xB0, 0x99, 0xBC, 0x0B, 0x00, 0x50, 0x90, 0x90, 0xB0, 0x00, 0xF4}, 0, 0x99, true},
        // stc; mov al, 1; adc [000Ah], al ; mov bl, 5 (immediate at A) ; hlt: 5 + 1 + carry.
        {"an ADC whose write-back is refused",
         {0xF9, 0xB0, 0x01, 0x10, 0x06, 0x0A, 0x00, 0x90, 0x90, 0xB3, 0x05, 0xF4}, 3, 0x07, true},
        // The same with the write of the value already there: nothing to refuse.
        {"a write of the value already there",
         {0xC6, 0x06, 0x09, 0x00, 0x00, 0x31, 0xC0, 0x90, 0xB0, 0x00, 0xF4}, 0, 0x00, false},
        // A 32-bit store that ends in the block's next instruction.
        {"a 32-bit store over the next instruction",
         {0x66, 0xC7, 0x06, 0x0A, 0x00, 0xB0, 0x33, 0xF4, 0xF4, 0x90, 0xB0, 0x11, 0xF4}, 0, 0x33, true},
    };
    for (const SmcCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Final normal = RunCode(CPU_Core_Normal_Run, c.code);
        EXPECT_EQ(normal.regs[c.check_reg] & 0xFF, c.expected);
        const uint32_t refused = dyn_stats.writes_refused;
        const Final dynamic = RunCode(CPU_Core_Dynrec_Run, c.code);
        ExpectSame(normal, dynamic);
        EXPECT_EQ(dyn_stats.writes_refused != refused, c.refused);
    }
}

// The address registers of one operand changed before the next operand that uses them: each
// way a register can change, and the same address used again unchanged, on both cores.
TEST(DynrecAddressing, ARegisterChangedBetweenTwoOperandsIsReadAgain) {
    CPU_Core_Dynrec_Cache_Init(true);
    // bx = 0800h, si = 0010h; words 0014h, 2222h, 3333h, 4444h at 0810h.
    const std::vector<uint8_t> prelude = {0xBB, 0x00, 0x08, 0xBE, 0x10, 0x00, 0xC7, 0x06, 0x10, 0x08, 0x14,
                                          0x00, 0xC7, 0x06, 0x12, 0x08, 0x22, 0x22, 0xC7, 0x06, 0x14, 0x08,
                                          0x33, 0x33, 0xC7, 0x06, 0x16, 0x08, 0x44, 0x44};
    struct Case {
        const char *name;
        std::vector<uint8_t> body;  // then hlt
        uint32_t cx;                // on the normal core
    } cases[] = {
        {"incremented", {0x8B, 0x00, 0x46, 0x46, 0x8B, 0x08}, 0x2222},
        {"its low byte loaded", {0x8B, 0x00, 0xB3, 0x02, 0x8B, 0x08}, 0x2222},
        {"popped", {0x8B, 0x00, 0x68, 0x12, 0x00, 0x5E, 0x8B, 0x48, 0x02}, 0x3333},
        {"loaded from the operand", {0x8B, 0x30, 0x8B, 0x08}, 0x3333},
        {"added to from the operand", {0x03, 0x30, 0x8B, 0x08}, 0},
        {"moved by LODSW", {0x8B, 0x00, 0xAD, 0x8B, 0x08}, 0x2222},
        {"moved by LEA", {0x8B, 0x00, 0x8D, 0x74, 0x02, 0x8B, 0x08}, 0x2222},
        {"exchanged", {0x8B, 0x00, 0x96, 0x8B, 0x08}, 0x3333},
        {"a 32-bit index written by MUL",
         {0x66, 0xB8, 0x00, 0x08, 0x00, 0x00, 0x66, 0xBA, 0x10, 0x00, 0x00, 0x00, 0x67, 0x8B, 0x0C, 0x10, 0xBD,
          0x01, 0x00, 0xF7, 0xE5, 0x67, 0x8B, 0x0C, 0x10},
         0},
        {"unchanged, stored and read again", {0x8B, 0x40, 0x02, 0x89, 0x40, 0x06, 0x8B, 0x48, 0x06}, 0x2222},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> code = prelude;
        code.insert(code.end(), c.body.begin(), c.body.end());
        code.push_back(0xF4);
        for (int32_t slice : {1000, 3}) {
            const Final normal = RunCode(CPU_Core_Normal_Run, code, slice);
            EXPECT_EQ(normal.regs[1] & 0xFFFF, c.cx);
            ExpectSame(normal, RunCode(CPU_Core_Dynrec_Run, code, slice));
        }
    }
}

// A write into another block of the same page clears it; the next run translates the new bytes.
TEST(DynrecSelfModifying, AWriteClearsTheBlockItTouches) {
    CPU_Core_Dynrec_Cache_Init(true);
    // Block at 0: inc ax; hlt. Run, rewrite its INC to a DEC, run again.
    const std::vector<uint8_t> code = {0x40, 0xF4};
    RunCode(CPU_Core_Dynrec_Run, code);
    const uint32_t cleared = dyn_stats.blocks_cleared;
    const Final changed = RunCode(CPU_Core_Dynrec_Run, {0x48, 0xF4});
    EXPECT_GT(dyn_stats.blocks_cleared, cleared);
    EXPECT_EQ(changed.regs[0] & 0xFFFF, 0xFFFFu);
}

// Instructions the translator leaves to the interpreter, or takes as the interpreter does.
TEST(DynrecEncodings, HandedOverAndAliasedEncodingsMatchTheNormalCore) {
    CPU_Core_Dynrec_Cache_Init(true);
    const struct {
        const char *name;
        std::vector<uint8_t> code;
    } cases[] = {
        {"F7 /1 is TEST with an immediate", {0xB8, 0x0F, 0x00, 0xF7, 0xC8, 0x01, 0x00, 0x40, 0xF4}},
        {"F6 /1 on memory", {0xF6, 0x0E, 0x00, 0x00, 0x80, 0x9C, 0x58, 0xF4}},
        {"C7 with reg 3 moves", {0xC7, 0xDB, 0x34, 0x12, 0x43, 0xF4}},
        {"C6 with reg 5 on memory moves", {0xC6, 0x2E, 0x00, 0x01, 0x77, 0xA0, 0x00, 0x01, 0xF4}},
        {"66 and 67 with ALU, MOV and LEA",
         {0x66, 0xB8, 0x78, 0x56, 0x34, 0x12, 0x66, 0xBB, 0x10, 0x00, 0x00, 0x00, 0x66, 0x67, 0x89, 0x43, 0x04,
          0x66, 0x67, 0x03, 0x43, 0x04, 0x67, 0x8D, 0x4C, 0x58, 0x07, 0x66, 0x83, 0xD0, 0xFF, 0xF4}},
        {"0F C8 and other two-byte opcodes", {0x66, 0xB8, 0x01, 0x02, 0x03, 0x04, 0x66, 0x0F, 0xC8, 0x0F, 0xBE, 0xD8, 0xF4}},
        {"push and pop, SP too", {0xB8, 0x11, 0x11, 0x50, 0x54, 0x5B, 0x5C, 0x66, 0x50, 0x66, 0x59, 0xF4}},
        {"byte registers AH..BH", {0xB4, 0x81, 0xB7, 0x7F, 0x00, 0xE7, 0x28, 0xFC, 0x86, 0xE3, 0xF4}},
        {"shifts and rotates by 1, CL and an immediate",
         {0xB8, 0x81, 0x80, 0xB1, 0x03, 0xD1, 0xE0, 0xD3, 0xC8, 0xC1, 0xF8, 0x05, 0xD0, 0xD4, 0xF9, 0xD1, 0xD0,
          0xC0, 0xDC, 0x04, 0xB1, 0x00, 0xD3, 0xE0, 0x9C, 0x5B, 0xF4}},
        {"shifts of memory, NOT and NEG", {0xC7, 0x06, 0x00, 0x01, 0x01, 0x80, 0xD1, 0x26, 0x00, 0x01, 0xC1, 0x16,
                                           0x00, 0x01, 0x03, 0xF7, 0x16, 0x00, 0x01, 0xF7, 0xD8, 0xF6, 0x1E, 0x01,
                                           0x01, 0x9C, 0x5B, 0xA1, 0x00, 0x01, 0xF4}},
        {"a run of prefixes", {0x26, 0x2E, 0x36, 0x3E, 0x26, 0x2E, 0x36, 0x3E, 0x26, 0x2E, 0x36, 0x3E, 0x26, 0x2E,
                               0x8B, 0x07, 0x26, 0x2E, 0x36, 0x3E, 0x26, 0x2E, 0x36, 0x3E, 0x26, 0x2E, 0x36, 0x3E,
                               0x26, 0x2E, 0x36, 0x8B, 0x07, 0xF4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSame(RunCode(CPU_Core_Normal_Run, c.code), RunCode(CPU_Core_Dynrec_Run, c.code));
    }
}

// Seeded random bytes: the host never faults, and where the normal core halts inside the budget
// the dynamic core leaves the same state.
TEST(DynrecBadInput, RandomCode) {
    CPU_Core_Dynrec_Cache_Init(true);
    uint32_t seed = 12345;
    // Only the straight-line families, so that most programs run into their final HLT.
    static const uint8_t kOps[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x11, 0x19, 0x21, 0x29, 0x31, 0x39,
                                   0x40, 0x4B, 0x80, 0x81, 0x83, 0x85, 0x88, 0x89, 0x8A, 0x8B, 0x8D, 0xB0,
                                   0xB8, 0xC6, 0xC7, 0xF6, 0xF7, 0xFE, 0xFF, 0x66, 0x67, 0x26, 0x90, 0xA8};
    for (int program = 0; program < 4; program++) {
        const std::vector<uint8_t> code = RandomProgram(seed, kOps, 120);
        SCOPED_TRACE(program);
        ExpectSame(RunCode(CPU_Core_Normal_Run, code, 97), RunCode(CPU_Core_Dynrec_Run, code, 97));
        EXPECT_TRUE(DynCodePage_CheckInvariants());
    }
}

// An instruction that sets TF is handed over; once the trap has been taken the machine runs on
// the dynamic core, not on the normal one whose single-step run it went through.
TEST(DynrecDispatcher, SingleSteppingReturnsToTheDynamicCore) {
    CPU_Core_Dynrec_Cache_Init(true);
    // pushf; pop ax; or ax,100h; push ax; popf; nop; inc ax; pushf; pop ax; and ax,0FEFFh;
    // push ax; popf; nop; nop; hlt, with the single-step handler an IRET at 0100h.
    std::vector<uint8_t> code = {0x9C, 0x58, 0x0D, 0x00, 0x01, 0x50, 0x9D, 0x90, 0x40, 0x9C, 0x58,
                                 0x25, 0xFF, 0xFE, 0x50, 0x9D, 0x90, 0x90, 0xF4};
    code.resize(0x101, 0x90);
    code[0x100] = 0xCF;
    for (CPU_Decoder core : {CPU_Core_Normal_Run, CPU_Core_Dynrec_Run}) {
        pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
        mem_writew(4, 0x100);
        mem_writew(6, kCodeSeg);
        const Final f = RunCode(core, code, 1000, false);
        EXPECT_EQ(cpu.hlt.old_decoder, core);
        EXPECT_EQ(f.eip, 0x13u);
    }
}

// An OUT that unmasks a pending interrupt request ends the slice after one more instruction,
// and a handed-over instruction does so as on the normal core: call by call the same.
TEST(DynrecDispatcher, AnInterruptRequestMadePendingEndsTheSliceAsOnTheNormalCore) {
    CPU_Core_Dynrec_Cache_Init(true);
    // mov al,0F7h; out 21h,al; inc bx (x6); hlt
    const std::vector<uint8_t> code = {0xB0, 0xF7, 0xE6, 0x21, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0xF4};
    struct Call {
        int32_t cycles, left;
        uint32_t eip, bx;
        bool operator==(const Call &o) const {
            return cycles == o.cycles && left == o.left && eip == o.eip && bx == o.bx;
        }
    };
    std::vector<Call> calls[2];
    int which = 0;
    for (CPU_Decoder core : {CPU_Core_Normal_Run, CPU_Core_Dynrec_Run}) {
        pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
        PIC_Setup(false);
        for (size_t i = 0; i < code.size(); i++) mem_writeb(kCode + static_cast<uint32_t>(i), code[i]);
        SegSet16(cs, kCodeSeg);
        reg_eip = 0;
        reg_ebx = 0;
        reg_flags &= ~FLAG_IF;
        PIC_SetIRQMask(3, true);
        PIC_ActivateIRQ(3);
        CPU_CycleLeft = 1000;
        cpudecoder = core;
        for (int n = 0; n < 20 && cpudecoder != HLT_Decode; n++) {
            if (CPU_Cycles <= 0) CPU_Cycles = 50;
            cpudecoder();
            calls[which].push_back({CPU_Cycles, CPU_CycleLeft, reg_eip, reg_ebx});
        }
        PIC_Release();
        which++;
    }
    ASSERT_EQ(calls[0].size(), calls[1].size());
    for (size_t i = 0; i < calls[0].size(); i++)
        EXPECT_TRUE(calls[0][i] == calls[1][i]) << "call " << i << ": cycles " << calls[0][i].cycles << " / "
                                                << calls[1][i].cycles << ", eip " << calls[0][i].eip << " / "
                                                << calls[1][i].eip << ", left " << calls[0][i].left << " / "
                                                << calls[1][i].left;
    cpudecoder = CPU_Core_Normal_Run;
}

// Runs the dynamic core from 2000:0000 to its HLT without touching memory first.
void RunInPlace() {
    SegSet16(cs, kCodeSeg);
    reg_eip = 0;
    cpudecoder = CPU_Core_Dynrec_Run;
    for (int calls = 0; calls < 100 && cpudecoder != HLT_Decode; calls++) {
        CPU_Cycles = 1000;
        cpudecoder();
    }
    cpudecoder = CPU_Core_Normal_Run;
}

// A device transfer into translated code replaces its translation.
TEST(DynrecSelfModifying, ADmaTransferIntoTranslatedCode) {
    CPU_Core_Dynrec_Cache_Init(true);
    RunCode(CPU_Core_Dynrec_Run, {0xB8, 0x34, 0x12, 0xF4});
    ASSERT_EQ(reg_ax, 0x1234);
    DMA_Setup(true);
    IO_WriteB(0x0A, 0x05);  // mask channel 1
    IO_WriteB(0x0C, 0);
    IO_WriteB(0x02, kCode & 0xFF);
    IO_WriteB(0x02, (kCode >> 8) & 0xFF);
    IO_WriteB(0x03, 2);
    IO_WriteB(0x03, 0);
    IO_WriteB(0x83, kCode >> 16);
    IO_WriteB(0x0B, 0x45);  // single, write to memory, channel 1
    IO_WriteB(0x0A, 0x01);
    const uint8_t code[] = {0xB8, 0x78, 0x56};
    EXPECT_EQ(GetDMAChannel(1)->Write(3, code), 3u);
    DMA_Release();
    reg_eax = 0;
    RunInPlace();
    EXPECT_EQ(reg_ax, 0x5678);
}

// A file read by DOS lands in guest memory through MEM_BlockWrite: over translated code it
// replaces the translation.
TEST(DynrecSelfModifying, ABlockWriteIntoTranslatedCode) {
    CPU_Core_Dynrec_Cache_Init(true);
    RunCode(CPU_Core_Dynrec_Run, {0xB8, 0x34, 0x12, 0x40, 0xF4});
    ASSERT_EQ(reg_ax, 0x1235);
    const uint8_t code[] = {0xB8, 0x00, 0x20, 0x48};
    MEM_BlockWrite(kCode, code, sizeof(code));
    RunInPlace();
    EXPECT_EQ(reg_ax, 0x1FFF);
}

// One frame at two linear pages (the first-megabyte remapping): a write through the other page,
// linked with a direct write pointer before the frame held code, still clears the translation.
TEST(DynrecSelfModifying, AWriteThroughAnAliasOfTheCodeFrame) {
    CPU_Core_Dynrec_Cache_Init(true);
    pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
    const uint32_t alias = 0x60;  // linear page 60h shows frame 20h
    PAGING_MapPage(alias, kCode >> 12);
    mem_writeb(alias << 12, 0xB8);  // links the alias for writing, straight to RAM
    RunCode(CPU_Core_Dynrec_Run, {0xB8, 0x34, 0x12, 0xF4}, 1000, false);
    ASSERT_EQ(reg_ax, 0x1234);
    mem_writew((alias << 12) + 1, 0x5678);
    reg_eax = 0;
    RunInPlace();
    EXPECT_EQ(reg_ax, 0x5678);
    PAGING_MapPage(alias, alias);
}

// Cover counts saturate: 256 blocks over one byte must not wrap the count to zero, after which
// a write there would clear none of them.
TEST(DynrecCache, ManyBlocksOverOneByteAreAllCleared) {
    CPU_Core_Dynrec_Cache_Init(true);
    RunCode(CPU_Core_Dynrec_Run, {0xF4});
    auto *page = static_cast<CodePageHandlerDynRec *>(MEM_GetPageHandler(kCode >> 12));
    ASSERT_TRUE(page->flags & PFLAG_HASCODE);
    std::vector<DynBlock *> blocks;
    for (uint32_t i = 0; i < 256; i++) {
        DynBlock *b = DynBlock_Allocate();
        b->start = static_cast<uint16_t>(0x200 + i);
        b->end = 0x400;
        page->Add(b);
    }
    const uint32_t cleared = dyn_stats.blocks_cleared;
    mem_writeb(kCode + 0x3FF, 0x90);
    EXPECT_EQ(dyn_stats.blocks_cleared - cleared, 256u);
    EXPECT_EQ(page->Find(0x2FF, false), nullptr);
    EXPECT_TRUE(DynCodePage_CheckInvariants());
}

// So many small blocks that the descriptors run out: the cache starts again, the guest runs on.
TEST(DynrecBadInput, DescriptorsRunOut) {
    CPU_Core_Dynrec_Cache_Init(true);
    const uint32_t flushes = dyn_stats.cache_flushes, purges = dyn_stats.page_purges;
    const uint32_t wraps = DynRegion_Wraps();
    // Blocks of one INC each, entered at every offset of a 4 KiB run of INC AX (40h) over 40
    // pages: 163840 one-byte blocks, more than there are descriptors.
    pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
    for (uint32_t a = 0; a < 40 * 4096; a++) mem_writeb(0x30000 + a, 0x40);
    SegSet16(cs, 0x3000);
    reg_eax = 0;
    uint32_t runs = 0;
    for (uint32_t a = 0; a < 40 * 4096; a++) {
        reg_eip = a;
        CPU_Cycles = 1;
        CPU_Core_Dynrec_Run();
        runs++;
    }
    EXPECT_EQ(reg_ax, static_cast<uint16_t>(runs));
    // The area is reused region by region, which gives descriptors back as it goes; when they
    // run out all the same, the oldest pages give theirs back.
    EXPECT_GT(dyn_stats.page_purges - purges + DynRegion_Wraps() - wraps, 0u);
    EXPECT_EQ(dyn_stats.cache_flushes, flushes);
    EXPECT_TRUE(DynCodePage_CheckInvariants());
    cpudecoder = CPU_Core_Normal_Run;
}

// A machine built again (other memory size) finds nothing of the old one's blocks or pages.
// Every real-mode vector of 0-31 leads to a HLT, so that code running into garbage ends at a
// defined place on both cores.
constexpr uint32_t kHaltHandler = 0xFF00;  // offset in the code segment

void RealVectorsToHalt() {
    pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
    for (uint32_t v = 0; v < 32; v++) mem_writed(v * 4, (static_cast<uint32_t>(kCodeSeg) << 16) | kHaltHandler);
    mem_writeb(kCode + kHaltHandler, 0xF4);
}

// Code that runs off the end of RAM (every fault gate halts): the host stays safe and both cores
// agree.
TEST(DynrecBadInput, CodeRunningOffTheEndOfRam) {
    CPU_Core_Dynrec_Cache_Init(true);
    constexpr uint32_t kRamEnd = 4u << 20;  // the test machine's memory
    constexpr uint32_t kHalt = 0x30000;
    constexpr uint32_t rel = kRamEnd - 16 - (kCode + 5);
    const std::vector<uint8_t> jump = {0xE9, static_cast<uint8_t>(rel), static_cast<uint8_t>(rel >> 8),
                                       static_cast<uint8_t>(rel >> 16), static_cast<uint8_t>(rel >> 24)};
    auto setup = [] {
        for (uint32_t v = 0; v < 32; v++) {
            const Descriptor g = pmtest::Gate(pmtest::SEL_CODE0, kHalt, DESC_386_INT_GATE, 0);
            mem_writed(pmtest::kIdtBase + v * 8, g.lo);
            mem_writed(pmtest::kIdtBase + v * 8 + 4, g.hi);
        }
        mem_writeb(kHalt, 0xF4);
        for (uint32_t a = kRamEnd - 16; a < kRamEnd; a++) mem_writeb(a, 0x90);  // NOPs up to the end
    };
    for (int32_t slice : {1000, 5}) {
        SCOPED_TRACE(slice);
        ExpectSame(RunCode32(CPU_Core_Normal_Run, jump, slice, setup), RunCode32(CPU_Core_Dynrec_Run, jump, slice, setup));
        EXPECT_TRUE(DynCodePage_CheckInvariants());
    }
}

// Code that runs into a page that is not present: the page-fault handler maps it and returns,
// and the code goes on there (mov eax, 42; hlt) on both cores.
TEST(DynrecBadInput, CodeRunningIntoAPageThatIsNotPresent) {
    CPU_Core_Dynrec_Cache_Init(true);
    constexpr uint32_t kMissing = 0x50000, kHandler = 0x30000, kDir = 0x70000, kTable = 0x71000;
    constexpr uint32_t rel = kMissing - 16 - (kCode + 5);
    const std::vector<uint8_t> jump = {0xE9, static_cast<uint8_t>(rel), static_cast<uint8_t>(rel >> 8),
                                       static_cast<uint8_t>(rel >> 16), static_cast<uint8_t>(rel >> 24)};
    auto setup = [] {
        const Descriptor g = pmtest::Gate(pmtest::SEL_CODE0, kHandler, DESC_386_INT_GATE, 0);
        mem_writed(pmtest::kIdtBase + 14 * 8, g.lo);
        mem_writed(pmtest::kIdtBase + 14 * 8 + 4, g.hi);
        // mov dword [PTE], kMissing | 3; add esp, 4; iretd
        const uint32_t pte = kTable + (kMissing >> 12) * 4;
        const uint8_t handler[] = {0xC7, 0x05, uint8_t(pte), uint8_t(pte >> 8), uint8_t(pte >> 16), uint8_t(pte >> 24),
                                   0x03, uint8_t(kMissing >> 8), uint8_t(kMissing >> 16), 0x00, 0x83, 0xC4, 0x04, 0xCF};
        for (uint32_t i = 0; i < sizeof(handler); i++) mem_writeb(kHandler + i, handler[i]);
        for (uint32_t i = 0; i < 1024; i++) mem_writed(kTable + i * 4, (i << 12) | 3);
        mem_writed(pte, 0);
        mem_writed(kDir, kTable | 3);
        for (uint32_t i = 1; i < 1024; i++) mem_writed(kDir + i * 4, 0);
        for (uint32_t a = kMissing - 16; a < kMissing; a++) mem_writeb(a, 0x90);
        const uint8_t tail[] = {0xB8, 42, 0, 0, 0, 0xF4};
        for (uint32_t i = 0; i < sizeof(tail); i++) mem_writeb(kMissing + i, tail[i]);
        PAGING_SetDirBase(kDir);
        PAGING_Enable(true);
    };
    for (int32_t slice : {1000, 5}) {
        SCOPED_TRACE(slice);
        const Final normal = RunCode32(CPU_Core_Normal_Run, jump, slice, setup);
        const Final dynamic = RunCode32(CPU_Core_Dynrec_Run, jump, slice, setup);
        EXPECT_EQ(normal.regs[0], 42u);
        EXPECT_EQ(normal.eip, kMissing + 6);
        ExpectSame(normal, dynamic);
        EXPECT_TRUE(DynCodePage_CheckInvariants());
    }
    PAGING_Enable(false);
}

// Thousands of prefixes before one instruction, across a page end.
TEST(DynrecBadInput, ThousandsOfPrefixes) {
    CPU_Core_Dynrec_Cache_Init(true);
    std::vector<uint8_t> code(5000, 0x2E);
    for (size_t i = 1; i < code.size(); i += 3) code[i] = 0x3E;
    code.insert(code.end(), {0xB8, 0x34, 0x12, 0xF4});
    Final f[2];
    int k = 0;
    for (CPU_Decoder core : {CPU_Core_Normal_Run, CPU_Core_Dynrec_Run}) {
        RealVectorsToHalt();
        f[k++] = RunCode(core, code, 1000, false);
    }
    ExpectSame(f[0], f[1]);
    EXPECT_TRUE(DynCodePage_CheckInvariants());
}

// A loop writing pseudo-random bytes into a routine it calls every round, in the page of the
// running code: whatever the bytes become, the host stays safe and both cores agree.
TEST(DynrecBadInput, RandomWritesIntoTranslatedCode) {
    CPU_Core_Dynrec_Cache_Init(true);
    for (uint16_t seed : {0x1234, 0xBEEF, 0x0F0F, 0x7A31}) {
        SCOPED_TRACE(seed);
        std::vector<uint8_t> code = {
            0xB9, 0xC8, 0x00,                                            // mov cx, 200
            0xB8, static_cast<uint8_t>(seed), static_cast<uint8_t>(seed >> 8),  // mov ax, seed
            0x05, 0x37, 0x9E,                                            // L: add ax, 9E37h
            0xC1, 0xC0, 0x05,                                            // rol ax, 5
            0x89, 0xC3,                                                  // mov bx, ax
            0x81, 0xE3, 0xFF, 0x00,                                      // and bx, 00FFh
            0x88, 0x87, 0x00, 0x01,                                      // mov [bx+100h], al
            0xE8, 0xE7, 0x00,                                            // call 100h
            0xE2, 0xEB,                                                  // loop L
            0xF4};                                                       // hlt
        code.resize(0x100, 0x90);
        code.resize(0x201, 0xC3);  // the routine: RETs, rewritten at random
        code.resize(0x1000, 0xF4);  // code that runs away halts
        Final f[2];
        int k = 0;
        for (CPU_Decoder core : {CPU_Core_Normal_Run, CPU_Core_Dynrec_Run}) {
            RealVectorsToHalt();
            f[k++] = RunCode(core, code, 997, false);
        }
        ExpectSame(f[0], f[1]);
        EXPECT_TRUE(DynCodePage_CheckInvariants());
    }
}

// One page run as 16-bit code, then as 32-bit code: the second run decodes the bytes afresh.
TEST(DynrecSelfModifying, APageRunAs16BitCodeThenAs32BitCode) {
    CPU_Core_Dynrec_Cache_Init(true);
    // 16-bit: mov eax, 2000001h; hlt. 32-bit: mov ax, 1; add [edx], al; hlt.
    const std::vector<uint8_t> code = {0x66, 0xB8, 0x01, 0x00, 0x00, 0x02, 0xF4};
    Final f[2][2];
    int k = 0;
    for (CPU_Decoder core : {CPU_Core_Normal_Run, CPU_Core_Dynrec_Run}) {
        f[k][0] = RunCode(core, code);
        pmtest::EnterProtectedMode(0);
        reg_eip = kCode;
        reg_eax = 0;
        reg_edx = kCode + 0x800;
        f[k][1] = RunToHlt(core, 1000);
        k++;
    }
    EXPECT_EQ(f[0][0].regs[0], 0x2000001u);
    EXPECT_EQ(f[0][1].regs[0] & 0xFFFF, 1u);
    EXPECT_EQ(f[0][1].memory[0x800], 1u);
    ExpectSame(f[0][0], f[1][0]);
    ExpectSame(f[0][1], f[1][1]);
}

TEST(DynrecCache, ARebuiltMachineStartsClean) {
    CPU_Core_Dynrec_Cache_Init(true);
    const std::vector<uint8_t> code = {0xB8, 0x34, 0x12, 0x40, 0xF4};
    const Final first = RunCode(CPU_Core_Dynrec_Run, code);
    CPU_Core_Dynrec_Cache_Close();
    EXPECT_EQ(MEM_GetPageHandler(kCode >> 12), MEM_GetPageHandler(0x30));
    MEM_Setup(8);
    PAGING_ClearTLB();
    const Final again = RunCode(CPU_Core_Dynrec_Run, {0xB8, 0x00, 0x10, 0x48, 0xF4});
    EXPECT_EQ(first.regs[0] & 0xFFFF, 0x1235u);
    EXPECT_EQ(again.regs[0] & 0xFFFF, 0x0FFFu);
    MEM_Setup(4);
    PAGING_ClearTLB();
}

#else

KARVEL_DYNREC_NOT_BUILT(DynrecAddressing, NotRun)
KARVEL_DYNREC_NOT_BUILT(DynrecBadInput, NotRun)
KARVEL_DYNREC_NOT_BUILT(DynrecCache, NotRun)
KARVEL_DYNREC_NOT_BUILT(DynrecDispatcher, NotRun)
KARVEL_DYNREC_NOT_BUILT(DynrecEncodings, EmittedCodeNotRun)
KARVEL_DYNREC_NOT_BUILT(DynrecSelfModifying, NotRun)

#endif

}  // namespace
