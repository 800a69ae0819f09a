// The normal core run on short real-mode byte sequences: cycle accounting, prefixes, the ends of
// instructions, the callback instruction, string cuts and the edge cases of the families.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "cpu/cores.h"
#include "cpu/instructions.h"
#include "hardware/pic.h"
#include "machine/support.h"
#include "prefix_cases.h"
#include "test_pmode_machine.h"

namespace {

// Builds a small machine state, plants instruction bytes, runs the core for a fixed number of
// cycles and checks the registers, flags, memory and cycle count left behind. The CPU state is
// global, so a real-mode test calls Reset first, then Load, then sets its registers, and only then
// RunSlice. Table-driven tests hand that sequence to RunCases, with one lambda to set the state
// and one to check it. Faults are recognised by the vector entered and the IP pushed on the stack.
// The protected-mode store test builds its own descriptors and segments instead of using Reset and
// Load.
constexpr uint16_t kCodeSeg = pmtest::kRealCodeSeg;
constexpr uint16_t kDataSeg = pmtest::kRealDataSeg;
constexpr uint16_t kStackSeg = pmtest::kRealStackSeg;
constexpr uint16_t kHandlerSeg = pmtest::kRealHandlerSeg;

void Reset() { pmtest::EnterRealModeRig(CPU_ARCHTYPE_486NEWSLOW, CPU_Core_Normal_Run); }

// Places the bytes at offset `at` of the code segment and makes that offset the starting IP. Tests
// rely on this, as they set no EIP of their own after it.
void Load(const std::vector<uint8_t> &code, uint16_t at = 0) { pmtest::LoadRealCode(code, at); }

// Sets the cycle budget and calls the normal core directly, not through cpudecoder, so a test can
// look at cpudecoder afterwards to see whether the core switched it. The result is 0 when the core
// simply stops, or the callback's number when a callback instruction ended the run.
int32_t RunSlice(int32_t cycles) {
    CPU_Cycles = cycles;
    return CPU_Core_Normal_Run();
}

bool EnteredVector(uint32_t v) { return pmtest::EnteredRealVector(v); }
uint16_t PushedIP() { return pmtest::PushedRealIP(); }

// With a budget of 5, five of the sixteen NOPs run and EIP stands at 5. The count is tested and
// then lowered before each instruction, so the failing test at 0 leaves -1; other tests use that
// -1 as the sign of a slice that was used up. A budget of 0 runs nothing and leaves EIP alone.
TEST(NormalCore, RunsAsManyInstructionsAsTheSliceHolds) {
    Reset();
    Load(std::vector<uint8_t>(16, 0x90));
    EXPECT_EQ(RunSlice(5), 0);
    EXPECT_EQ(reg_eip, 5u);
    EXPECT_EQ(CPU_Cycles, -1);
    EXPECT_EQ(RunSlice(0), 0);
    EXPECT_EQ(reg_eip, 5u);
}

using pmtest::CodeCase;

// Binds the shared case runner to this core's Reset, Load and RunSlice. A case is its name, code
// bytes, cycles, setup and check. Cases that need their code at another offset give an empty byte
// list and call Load from their setup.
void RunCases(const std::vector<CodeCase> &cases) {
    pmtest::RunCodeCases(
        cases, [] { Reset(); }, [](const std::vector<uint8_t> &code) { Load(code); },
        [](int32_t cycles) { RunSlice(cycles); });
}

TEST(NormalCore, PrefixesChangeOnlyTheirInstruction) { RunCases(pmtest::RealPrefixCases()); }

// A loop laid over the end of a code page at every alignment, so that each of its
// instructions in turn lies whole in the first page, straddles the end, or starts just short
// of it, and the loop jumps back across it.
TEST(NormalCore, CodeAcrossAPageEndRunsAtEveryAlignment) {
    const std::vector<uint8_t> loop = {
        0xB9, 0x03, 0x00,        // mov cx, 3
        0x05, 0x01, 0x00,        // L: add ax, 1
        0x03, 0x50, 0x02,        // add dx, [bx+si+2]
        0x81, 0xC7, 0x34, 0x12,  // add di, 0x1234
        0xE2, 0xF4,              // loop L
        0x90,
    };
    // The code is 16 bytes long, so at 0x1000 - 18 it ends two bytes short of the page end and at
    // 0x1000 it lies wholly in the next page. The segment base is page-aligned, which makes offset
    // 0x1000 a page boundary in linear memory too.
    for (uint32_t start = 0x1000 - 18; start <= 0x1000; start++) {
        Reset();
        Load(loop, static_cast<uint16_t>(start));
        // CX is left out because the first instruction loads it. SI must be 0 and BX 0x100 for
        // [bx+si+2] to reach the word written at 0x102.
        reg_eax = reg_edx = reg_edi = reg_esi = 0;
        reg_ebx = 0x100;
        real_writew(kDataSeg, 0x102, 0x0101);
        // One MOV and three passes of four instructions make 13 cycles, so the slice ends on the
        // LOOP that falls through and the NOP at offset 15 stays unexecuted. Three passes give AX
        // 3, DX 3 * 0x0101 = 0x0303 and DI 3 * 0x1234 = 0x369C; a skipped, repeated or misread
        // instruction at the boundary changes one of them.
        RunSlice(13);
        EXPECT_EQ(reg_ax, 3) << std::hex << start;
        EXPECT_EQ(reg_dx, 0x0303) << std::hex << start;
        EXPECT_EQ(reg_di, 0x369C) << std::hex << start;
        EXPECT_EQ(reg_cx, 0) << std::hex << start;
        EXPECT_EQ(reg_eip, start + 15) << std::hex << start;
    }
}

// The same with operand-size prefixed instructions: those whose opcode byte lies in the code
// window run without checked fetches, the rest (a prefix at the window's end, a second prefix)
// from the prefix on the checked path.
TEST(NormalCore, OperandSizePrefixedCodeAcrossAPageEndRunsAtEveryAlignment) {
    const std::vector<uint8_t> loop = {
        0xB9, 0x03, 0x00,                    // mov cx, 3
        0x66, 0x05, 0x01, 0x00, 0x00, 0x00,  // L: add eax, 1
        0x66, 0x03, 0x50, 0x02,              // add edx, [bx+si+2]
        0x66, 0x0F, 0xAF, 0xF8,              // imul edi, eax
        0x66, 0x0F, 0xB7, 0x6F, 0x02,        // movzx ebp, word [bx+2]
        0x66, 0x3E, 0x03, 0x50, 0x02,        // add edx, ds:[bx+si+2]
        0xE2, 0xE6,                          // loop L
        0x90,
    };
    // These 30 bytes fill the end of the first page exactly at the lowest start, and move on one
    // byte at a time until they lie wholly in the second page.
    for (uint32_t start = 0x1000 - 30; start <= 0x1000; start++) {
        Reset();
        Load(loop, static_cast<uint16_t>(start));
        reg_eax = reg_edx = reg_esi = reg_ebp = 0;
        // EDI is multiplied by EAX on each pass, so it has to begin at 1: 1 * 1 * 2 * 3 = 6.
        reg_edi = 1;
        reg_ebx = 0x100;
        // The two words form the dword 0x00010101 at 0x102. Two adds in each of three passes sum
        // it six times to 0x00060606, whose upper half shows that the adds were 32 bits wide.
        // MOVZX reads only the lower word, so EBP ends at 0x101.
        real_writew(kDataSeg, 0x102, 0x0101);
        real_writew(kDataSeg, 0x104, 0x0001);
        // One MOV and three passes of six instructions take 19 cycles; a prefix costs no cycle of
        // its own.
        RunSlice(19);
        EXPECT_EQ(reg_eax, 3u) << std::hex << start;
        EXPECT_EQ(reg_edx, 0x00060606u) << std::hex << start;
        EXPECT_EQ(reg_edi, 6u) << std::hex << start;
        EXPECT_EQ(reg_ebp, 0x101u) << std::hex << start;
        EXPECT_EQ(reg_cx, 0) << std::hex << start;
        EXPECT_EQ(reg_eip, start + 29) << std::hex << start;
    }
}

// Operand-size prefixed instructions one after another run on without going back through the
// loop: each still takes its cycle, and one that faults or goes back to its prefix finds EIP there.
TEST(NormalCore, OperandSizePrefixedRunsKeepCyclesAndEIP) {
    // In the first case three INC EAX take FFFFh to 10002h; a 16-bit INC would have lost the carry
    // into the upper half. The divide error must push 2, the offset of its 66 byte, not 3, where
    // the opcode is. In the double-prefix case two cycles cover 2 + 3 bytes, hence EIP 5. The last
    // case makes EAX FFFF1234h, zero-extends AX into ECX as 1234h and shifts it to 2468h, so it
    // also shows that a stale upper half of ECX is cleared.
    RunCases({
        {"the slice ends inside a run", {0x66, 0x40, 0x66, 0x40, 0x66, 0x40, 0x66, 0x40}, 3, [] { reg_eax = 0xFFFF; },
         [] { EXPECT_EQ(reg_eax, 0x10002u); EXPECT_EQ(reg_eip, 6u); EXPECT_EQ(CPU_Cycles, -1); }},
        {"a divide error inside a run points at its prefix", {0x66, 0x40, 0x66, 0xF7, 0xF1, 0x66, 0x40}, 2,
         [] { reg_eax = 0; reg_ecx = 0; reg_edx = 0; },
         [] { EXPECT_TRUE(EnteredVector(0)); EXPECT_EQ(PushedIP(), 2); EXPECT_EQ(reg_eax, 1u); }},
        {"a second prefix inside a run starts from the first", {0x66, 0x40, 0x66, 0x66, 0x40, 0x66, 0x40}, 2,
         [] { reg_eax = 0; }, [] { EXPECT_EQ(reg_eax, 2u); EXPECT_EQ(reg_eip, 5u); }},
        {"a run that ends in an opcode of its own table", {0x66, 0x40, 0x66, 0x0F, 0xB7, 0xC8, 0x66, 0xD1, 0xE1, 0x90}, 3,
         [] { reg_eax = 0xFFFF1233; reg_ecx = 0xFFFFFFFF; }, [] { EXPECT_EQ(reg_ecx, 0x2468u); EXPECT_EQ(reg_eip, 9u); }},
    });
}

// The six segment overrides on each kind of memory operand: each segment holds a dword of its
// own at offset 200h, and only the override's segment is read or written. A NOP first, so that
// the code window is open when the override comes: the first instruction of a run opens it.
struct Override {
    uint8_t prefix;
    SegNames seg;
    uint16_t value;
};
constexpr Override kOverrides[] = {{0x26, es, 0x3100}, {0x2E, cs, kCodeSeg}, {0x36, ss, kStackSeg},
                                   {0x3E, ds, kDataSeg}, {0x64, fs, 0x3200}, {0x65, gs, 0x3300}};
constexpr uint16_t kSlot = 0x200;
uint32_t SlotValue(size_t i) { return 0x41000000u + 0x1111u * static_cast<uint32_t>(i + 1); }

void SetOverrideSegments() {
    SegSet16(es, 0x3100);
    SegSet16(fs, 0x3200);
    SegSet16(gs, 0x3300);
    for (size_t i = 0; i < std::size(kOverrides); i++) {
        real_writed(kOverrides[i].value, kSlot, SlotValue(i));
        real_writed(kOverrides[i].value, kSlot + 4, 0);
    }
    reg_ebx = reg_ebp = kSlot;
}

TEST(NormalCore, SegmentOverridesReachTheirSegment) {
    struct Form {
        const char *name;
        std::vector<uint8_t> code;  // P stands for the override
        int32_t cycles;
        std::function<void()> setup;
        // What the override's slot and the word at its offset 204h hold after, from its value.
        std::function<void(uint32_t value)> check;
        std::function<uint32_t(uint32_t value)> want = nullptr;  // the slot after, where it changes
    };
    constexpr uint8_t P = 0xF1;  // a byte none of the forms holds otherwise
    const std::vector<Form> forms = {
        {"read", {P, 0x8B, 0x07}, 1, nullptr, [](uint32_t v) { EXPECT_EQ(reg_ax, v & 0xFFFF); }},
        {"read through BP", {P, 0x8B, 0x4E, 0x02}, 1, nullptr, [](uint32_t v) { EXPECT_EQ(reg_cx, v >> 16); }},
        {"write", {P, 0x89, 0x0F}, 1, [] { reg_ecx = 0xBEEF; }, nullptr},
        {"read-modify-write", {P, 0x01, 0x07}, 1, [] { reg_eax = 0x10; }, nullptr},
        {"group read-modify-write", {P, 0xFF, 0x07}, 1, nullptr, nullptr},
        {"0F page read", {P, 0x0F, 0xB6, 0x47, 0x01}, 1, nullptr,
         [](uint32_t v) { EXPECT_EQ(reg_ax, (v >> 8) & 0xFF); }},
        {"x87 load and store", {0xDB, 0xE3, P, 0xD9, 0x07, P, 0xD9, 0x5F, 0x04}, 3, nullptr, nullptr},
        {"x87 compare", {0xDB, 0xE3, P, 0xD9, 0x07, P, 0xD8, 0x1F, 0x9B, 0xDF, 0xE0}, 5, nullptr,
         [](uint32_t) { EXPECT_EQ(reg_ax & 0x4500, 0x4000); }},  // FCOMP equal: C3 only
        {"string source", {P, 0xA5}, 1, [] { reg_esi = kSlot; reg_edi = 0x300; },
         [](uint32_t v) { EXPECT_EQ(real_readw(SegValue(es), 0x300), v & 0xFFFF); }},
        {"far jump through memory", {P, 0xFF, 0x2F}, 1, nullptr,
         [](uint32_t v) { EXPECT_EQ(reg_eip, v & 0xFFFF); EXPECT_EQ(SegValue(cs), v >> 16); }},
        // Then 66h: the dword forms, on the override's segment.
        {"dword read", {P, 0x66, 0x8B, 0x07}, 1, nullptr, [](uint32_t v) { EXPECT_EQ(reg_eax, v); }},
        {"dword read through BP", {P, 0x66, 0x8B, 0x4E, 0x00}, 1, nullptr, [](uint32_t v) { EXPECT_EQ(reg_ecx, v); }},
        {"dword accumulator read", {P, 0x66, 0xA1, 0x00, 0x02}, 1, nullptr, [](uint32_t v) { EXPECT_EQ(reg_eax, v); }},
        {"dword write", {P, 0x66, 0x89, 0x0F}, 1, [] { reg_ecx = 0xCAFEBEEF; }, nullptr,
         [](uint32_t) { return 0xCAFEBEEFu; }},
        {"dword immediate write", {P, 0x66, 0xC7, 0x47, 0x00, 0x78, 0x56, 0x34, 0x12}, 1, nullptr, nullptr,
         [](uint32_t) { return 0x12345678u; }},
        {"dword read-modify-write", {P, 0x66, 0x01, 0x07}, 1, [] { reg_eax = 0x10000010; }, nullptr,
         [](uint32_t v) { return v + 0x10000010u; }},
        {"dword group read-modify-write", {P, 0x66, 0x83, 0x2F, 0x03}, 1, nullptr, nullptr,
         [](uint32_t v) { return v - 3; }},
        {"dword increment", {P, 0x66, 0xFF, 0x07}, 1, nullptr, nullptr, [](uint32_t v) { return v + 1; }},
        {"dword push from memory", {P, 0x66, 0xFF, 0x37}, 1, nullptr,
         [](uint32_t v) { EXPECT_EQ(real_readd(kStackSeg, reg_sp), v); }},
        {"dword 0F page read", {P, 0x66, 0x0F, 0xB7, 0x47, 0x02}, 1, [] { reg_eax = ~0u; },
         [](uint32_t v) { EXPECT_EQ(reg_eax, v >> 16); }},
        {"dword string source", {P, 0x66, 0xA5}, 1, [] { reg_esi = kSlot; reg_edi = 0x300; },
         [](uint32_t v) { EXPECT_EQ(real_readd(SegValue(es), 0x300), v); }},
    };
    for (size_t i = 0; i < std::size(kOverrides); i++) {
        for (const Form &form : forms) {
            SCOPED_TRACE(testing::Message() << std::hex << int(kOverrides[i].prefix) << " " << form.name);
            Reset();
            std::vector<uint8_t> code = {0x90};
            code.insert(code.end(), form.code.begin(), form.code.end());
            for (uint8_t &b : code)
                if (b == P) b = kOverrides[i].prefix;
            Load(code);
            SetOverrideSegments();
            if (form.setup) form.setup();
            const uint32_t v = SlotValue(i);
            RunSlice(1 + form.cycles);
            if (form.check) form.check(v);
            const std::string name = form.name;
            uint32_t want = form.want ? form.want(v) : v;
            if (name == "write") want = (v & 0xFFFF0000u) | 0xBEEF;
            if (name == "read-modify-write") want = v + 0x10;
            if (name == "group read-modify-write") want = v + 1;
            if (name != "far jump through memory") {
                EXPECT_EQ(reg_eip, code.size());
            }
            EXPECT_EQ(real_readd(kOverrides[i].value, kSlot), want);
            EXPECT_EQ(real_readd(kOverrides[i].value, kSlot + 4), name == "x87 load and store" ? v : 0);
            for (size_t j = 0; j < std::size(kOverrides); j++) {
                if (j != i) {
                    EXPECT_EQ(real_readd(kOverrides[j].value, kSlot), SlotValue(j)) << j;
                }
            }
        }
    }
}

// Around an override: the slice ending on it or before it, a fault inside it, the decode state
// after it, and further prefixes after it, which run from the first prefix.
TEST(NormalCore, SegmentOverridesKeepCyclesEIPAndTheirInstruction) {
    const auto es_word = [] { return static_cast<uint16_t>(SlotValue(0)); };
    RunCases({
        {"the slice ends on an override", {0x40, 0x26, 0x8B, 0x07, 0x40}, 2, SetOverrideSegments,
         [es_word] { EXPECT_EQ(reg_ax, es_word()); EXPECT_EQ(reg_eip, 4u); EXPECT_EQ(CPU_Cycles, -1); }},
        {"the slice ends before an override", {0x40, 0x26, 0x8B, 0x07}, 1, [] { SetOverrideSegments(); reg_eax = 0; },
         [] { EXPECT_EQ(reg_ax, 1); EXPECT_EQ(reg_eip, 1u); EXPECT_EQ(CPU_Cycles, -1); }},
        {"a divide error inside one points at its prefix", {0x40, 0x26, 0xF7, 0x37}, 2,
         [] { SetOverrideSegments(); real_writew(0x3100, kSlot, 0); },
         [] { EXPECT_TRUE(EnteredVector(0)); EXPECT_EQ(PushedIP(), 1); }},
        {"the next instruction has the defaults back", {0x90, 0x26, 0x8B, 0x07, 0x8B, 0x0F, 0x8B, 0x56, 0x00}, 4,
         SetOverrideSegments,
         [es_word] {
             EXPECT_EQ(reg_ax, es_word());
             EXPECT_EQ(reg_cx, static_cast<uint16_t>(SlotValue(3)));
             EXPECT_EQ(reg_dx, static_cast<uint16_t>(SlotValue(2)));
         }},
        {"a jump through one has the defaults back at its target", {0x90, 0x2E, 0xFF, 0x27}, 3,
         [] { SetOverrideSegments(); real_writew(kCodeSeg, kSlot, 0x10); real_writew(kCodeSeg, 0x10, 0x078B); },
         [] { EXPECT_EQ(reg_ax, static_cast<uint16_t>(SlotValue(3))); EXPECT_EQ(reg_eip, 0x12u); }},
        {"a segment load through one", {0x90, 0x2E, 0x8E, 0x1F, 0x8B, 0x07}, 3,
         [] { SetOverrideSegments(); real_writew(kCodeSeg, kSlot, 0x3200); },
         [] { EXPECT_EQ(SegValue(ds), 0x3200); EXPECT_EQ(reg_ax, static_cast<uint16_t>(SlotValue(4))); }},
        {"then 66h", {0x90, 0x26, 0x66, 0x8B, 0x07}, 2, SetOverrideSegments,
         [] { EXPECT_EQ(reg_eax, SlotValue(0)); EXPECT_EQ(reg_eip, 5u); }},
        {"the slice ends on an override then 66h", {0x40, 0x26, 0x66, 0x8B, 0x07, 0x40}, 2, SetOverrideSegments,
         [] { EXPECT_EQ(reg_eax, SlotValue(0)); EXPECT_EQ(reg_eip, 5u); EXPECT_EQ(CPU_Cycles, -1); }},
        {"then 66h and REP", {0x90, 0x2E, 0x66, 0xF3, 0xA5, 0xF4}, 10,
         [] { SetOverrideSegments(); reg_esi = kSlot; reg_edi = 0x300; reg_ecx = 2; },
         [] {
             EXPECT_EQ(real_readd(0x3100, 0x300), SlotValue(1));
             EXPECT_EQ(real_readd(0x3100, 0x304), 0u);
             EXPECT_EQ(reg_cx, 0);
             EXPECT_EQ(reg_eip, 6u);
         }},
        {"then 66h and 67h", {0x90, 0x26, 0x66, 0x67, 0x8B, 0x03}, 2, SetOverrideSegments,
         [] { EXPECT_EQ(reg_eax, SlotValue(0)); EXPECT_EQ(reg_eip, 6u); }},
        {"then 66h and 0F", {0x90, 0x26, 0x66, 0x0F, 0xB7, 0x07}, 2, [] { SetOverrideSegments(); reg_eax = ~0u; },
         [] { EXPECT_EQ(reg_eax, SlotValue(0) & 0xFFFF); EXPECT_EQ(reg_eip, 6u); }},
        {"then 66h and another override", {0x90, 0x26, 0x66, 0x65, 0x8B, 0x07}, 2, SetOverrideSegments,
         [] { EXPECT_EQ(reg_eax, SlotValue(5)); EXPECT_EQ(reg_eip, 6u); }},
        {"then 67h", {0x90, 0x26, 0x67, 0x8B, 0x03}, 2, SetOverrideSegments,
         [es_word] { EXPECT_EQ(reg_ax, es_word()); EXPECT_EQ(reg_eip, 5u); }},
        {"then another override", {0x90, 0x26, 0x65, 0x8B, 0x07}, 2, SetOverrideSegments,
         [] { EXPECT_EQ(reg_ax, static_cast<uint16_t>(SlotValue(5))); EXPECT_EQ(reg_eip, 5u); }},
        {"then REP", {0x90, 0x2E, 0xF3, 0xA4, 0xF4}, 10,
         [] { SetOverrideSegments(); reg_esi = kSlot; reg_edi = 0x300; reg_ecx = 4; },
         [] {
             EXPECT_EQ(real_readd(0x3100, 0x300), SlotValue(1));
             EXPECT_EQ(reg_cx, 0);
             EXPECT_EQ(reg_eip, 5u);
         }},
        {"then a fault points at the first prefix", {0x40, 0x26, 0x66, 0xF7, 0x37}, 2,
         [] { SetOverrideSegments(); real_writed(0x3100, kSlot, 0); },
         [] { EXPECT_TRUE(EnteredVector(0)); EXPECT_EQ(PushedIP(), 1); }},
    });
}

// REP with 66h before a string opcode, in either order, after a NOP (the window open), cut at
// the slice end back at its first prefix and resumed there.
TEST(NormalCore, RepeatedDwordStringsAreCutAndResumed) {
    struct Case {
        const char *name;
        std::vector<uint8_t> code;
    };
    for (const Case &c : {Case{"REP MOVSD", {0x90, 0xF3, 0x66, 0xA5, 0xF4}}, Case{"66h first", {0x90, 0x66, 0xF3, 0xA5, 0xF4}},
                          Case{"REP STOSD", {0x90, 0xF3, 0x66, 0xAB, 0xF4}},
                          Case{"66h first STOSD", {0x90, 0x66, 0xF3, 0xAB, 0xF4}}}) {
        SCOPED_TRACE(c.name);
        const bool store = c.code[3] == 0xAB;
        Reset();
        Load(c.code);
        for (uint16_t i = 0; i < 10; i++) real_writed(kDataSeg, 0x100 + 4 * i, 0x11110000u + i);
        reg_esi = 0x100;
        reg_edi = 0x400;
        reg_ecx = 10;
        reg_eax = 0xCAFEF00D;
        EXPECT_EQ(RunSlice(5), 0);
        EXPECT_EQ(reg_eip, 1u);  // back at the first prefix
        EXPECT_EQ(reg_cx, 6);
        EXPECT_EQ(reg_di, 0x410);
        EXPECT_EQ(real_readd(kDataSeg, 0x40C), store ? 0xCAFEF00Du : 0x11110003u);
        EXPECT_EQ(real_readd(kDataSeg, 0x410), 0u);
        RunSlice(100);
        EXPECT_EQ(reg_cx, 0);
        EXPECT_EQ(reg_eip, 5u);  // after the HLT
        EXPECT_EQ(reg_di, 0x428);
        EXPECT_EQ(reg_si, store ? 0x100 : 0x128);
        for (uint16_t i = 0; i < 10; i++)
            EXPECT_EQ(real_readd(kDataSeg, 0x400 + 4 * i), store ? 0xCAFEF00Du : 0x11110000u + i) << i;
        EXPECT_EQ(real_readd(kDataSeg, 0x428), 0u);
        EXPECT_EQ(reg_eax, 0xCAFEF00Du);
    }
}

// Overrides and REP 66h laid over the end of a code page at every alignment: an opcode byte
// in the code window runs unchecked, one past it from the first prefix on the checked path.
TEST(NormalCore, PrefixedCodeAcrossAPageEndRunsAtEveryAlignment) {
    const std::vector<uint8_t> code = {
        0x26, 0x8B, 0x07,              // mov ax, es:[bx]
        0x2E, 0x03, 0x47, 0x02,        // add ax, cs:[bx+2]
        0x36, 0x0F, 0xB6, 0x56, 0x00,  // movzx dx, byte ss:[bp]
        0x64, 0x66, 0x8B, 0x0F,        // mov ecx, fs:[bx]
        0x65, 0x66, 0x01, 0x4F, 0x04,  // add gs:[bx+4], ecx
        0x26, 0x66, 0x0F, 0xB7, 0x77, 0x02,  // movzx esi, word es:[bx+2]
        0xB9, 0x02, 0x00,              // mov cx, 2
        0xF3, 0x66, 0xA5,              // rep movsd
        0xB9, 0x02, 0x00,              // mov cx, 2
        0x66, 0xF3, 0xAB,              // rep stosd
        0xF4,
    };
    for (uint32_t start = 0x1000 - static_cast<uint32_t>(code.size()) - 1; start <= 0x1000; start++) {
        Reset();
        Load(code, static_cast<uint16_t>(start));
        SetOverrideSegments();
        real_writew(0x3100, kSlot + 2, 0x100);  // the source of the string moves, from es:[bx+2]
        reg_edi = 0x400;
        reg_eax = 0;
        real_writed(kDataSeg, 0x100, 0x01020304);
        real_writed(kDataSeg, 0x104, 0x05060708);
        RunSlice(100);
        const uint32_t ax = static_cast<uint16_t>(SlotValue(0)) + (SlotValue(1) >> 16);
        EXPECT_EQ(reg_ax, static_cast<uint16_t>(ax)) << std::hex << start;
        EXPECT_EQ(reg_dx, SlotValue(2) & 0xFF) << std::hex << start;
        EXPECT_EQ(real_readd(0x3300, kSlot + 4), SlotValue(4)) << std::hex << start;
        EXPECT_EQ(real_readd(0x3100, 0x400), 0x01020304u) << std::hex << start;
        EXPECT_EQ(real_readd(0x3100, 0x404), 0x05060708u) << std::hex << start;
        EXPECT_EQ(real_readd(0x3100, 0x408), ax) << std::hex << start;
        EXPECT_EQ(real_readd(0x3100, 0x40C), ax) << std::hex << start;
        EXPECT_EQ(reg_cx, 0) << std::hex << start;
        EXPECT_EQ(reg_eip, start + code.size()) << std::hex << start;
    }
}

TEST(NormalCore, CallbackInstructionReturnsItsNumber) {
    // The three ModR/M bytes share only the reg field 7; their mod and rm fields differ, and
    // neither changes the instruction's length.
    for (uint8_t rm : {0x38, 0x3F, 0xFF}) {
        Reset();
        Load({0xFE, rm, 0x12, 0x34, 0x90});
        // The number is a little-endian word, so bytes 12 34 come back as 0x3412. The core returns
        // at once with cycles left, and EIP 4 shows that the NOP behind the four bytes has not
        // run.
        EXPECT_EQ(RunSlice(10), 0x3412) << int(rm);
        EXPECT_EQ(reg_eip, 4u);
    }
    // FE /2-/6 are no instructions: #UD, and the machine runs on.
    for (uint8_t op = 2; op <= 6; op++) {
        Reset();
        // Register form with the operation in bits 3 to 5 of ModR/M: op 2 gives D0h, op 6 gives
        // F0h.
        Load({0xFE, static_cast<uint8_t>(0xC0 | (op << 3))});
        RunSlice(1);
        EXPECT_TRUE(EnteredVector(6)) << "FE /" << int(op);
    }
}

// DOS and the callbacks load SS between runs with no stack size set: the next push goes to the
// new segment, not through the page the last run pushed to.
TEST(NormalCore, StackSegmentLoadedBetweenRunsTakesThePushes) {
    Reset();
    Load({0x50, 0x53});  // push ax; push bx
    reg_ax = 0x1111;
    reg_bx = 0x2222;
    // Kept from before the first push, because both stack slots are worked out from it: the first
    // push lands at sp - 2 and the second at sp - 4, whichever segment is in SS.
    const uint16_t sp = reg_sp;
    RunSlice(1);
    EXPECT_EQ(real_readw(kStackSeg, sp - 2), 0x1111);
    // 0x100 paragraphs are 4 KiB, so the same SP now falls in the next page. A push that still
    // used the earlier page would land in the old segment, which the last two checks tell apart.
    const uint16_t moved = kStackSeg + 0x100;
    SegSet16(ss, moved);
    RunSlice(1);
    EXPECT_EQ(real_readw(moved, sp - 4), 0x2222);
    EXPECT_NE(real_readw(kStackSeg, sp - 4), 0x2222);
}

// Each stored word costs a cycle, so a long REP can't overrun its slice. With 101 cycles, words 0
// to 100 are written: CX drops from 1000 to 899, DI is 202, and the word at 202 is still zero. EIP
// goes back to the prefix because CX and DI already hold the progress, so running the same
// instruction again carries on from there.
TEST(NormalCore, RepeatedStoreIsCutAtTheSliceEnd) {
    Reset();
    Load({0xF3, 0xAB, 0xF4});  // REP STOSW; HLT
    reg_ecx = 1000;
    reg_edi = 0;
    reg_eax = 0xAAAA;
    EXPECT_EQ(RunSlice(101), 0);
    EXPECT_EQ(reg_cx, 899);
    EXPECT_EQ(reg_di, 202);
    EXPECT_EQ(reg_eip, 0u);  // back at the REP prefix
    EXPECT_EQ(real_readw(kDataSeg, 200), 0xAAAA);
    EXPECT_EQ(real_readw(kDataSeg, 202), 0);
    // Ample for the remaining 899 words and the HLT. The last word, number 999, lies at 2 * 999 =
    // 1998.
    RunSlice(10000);
    EXPECT_EQ(reg_cx, 0);
    EXPECT_EQ(reg_eip, 3u);  // after the HLT
    EXPECT_EQ(real_readw(kDataSeg, 1998), 0xAAAA);
}

// The strings differ at index 3. The differing pair is counted too, so four comparisons leave CX
// at 8 - 4 = 4 and both index registers four bytes on, one past the difference. ZF is clear, which
// is how a program tells this end from a run-out count. A slice of one cycle is enough here:
// unlike the store above, the compare isn't cut after one element.
TEST(NormalCore, RepeatedCompareStopsAtTheFirstDifference) {
    Reset();
    Load({0xF3, 0xA6});  // REPE CMPSB
    for (uint16_t i = 0; i < 8; i++) real_writeb(kDataSeg, i, 'a');
    for (uint16_t i = 0; i < 8; i++) real_writeb(kDataSeg, 0x100 + i, i == 3 ? 'b' : 'a');
    reg_esi = 0;
    reg_edi = 0x100;
    reg_ecx = 8;
    RunSlice(1);
    EXPECT_EQ(reg_cx, 4);
    EXPECT_EQ(reg_si, 4);
    EXPECT_EQ(reg_di, 0x104);
    EXPECT_FALSE(get_ZF());
}

// Rotate counts are reduced first: RCL on a byte works on 9 bits, so 9 changes nothing, and RCR on
// a word works on 17, so 18 acts as 1. ROL AL,8 brings 81h back with CF from bit 0 and OF clear,
// since the top bit equals CF. SHLD by 20 goes 4 bits past the word and gives 1234h rotated to
// 2341h. BT with AX = -1 reads bit 15 of the word at BX - 2, that is FFFEh.
TEST(NormalCore, InstructionFamilies) {
    // Several cases aim at flags that are held lazily and worked out later. ADC of 42h + FFh + 1
    // returns 42h, so the result alone can't show the carry and carry_in has to be recorded. INC
    // must not lose the carry of the ADD before it, and a shift by 0 or a NOT must leave the
    // earlier record in force. AAA on 00FAh adds 106h and keeps the low digit: AL's own carry also
    // reaches AH, giving 0200h. POP [ESP+4] writes at 100h + 4 + 4 = 108h.
    RunCases({
        {"ROL AL,8 keeps AL, sets CF and OF", {0xC0, 0xC0, 0x08}, 1, [] { reg_eax = 0x81; reg_flags = 2; },
         [] { EXPECT_EQ(reg_al, 0x81); EXPECT_TRUE(reg_flags & FLAG_CF); EXPECT_FALSE(reg_flags & FLAG_OF); }},
        {"RCL AL,9 changes nothing", {0xC0, 0xD0, 0x09}, 1, [] { reg_eax = 0x81; reg_flags = 2 | FLAG_OF; },
         [] { EXPECT_EQ(reg_al, 0x81); EXPECT_EQ(reg_flags & 0xFFF, 2u | FLAG_OF); }},
        {"RCR AX,18 rotates through carry by one", {0xC1, 0xD8, 0x12}, 1, [] { reg_eax = 0x0001; reg_flags = 2; },
         [] { EXPECT_EQ(reg_ax, 0x0000); EXPECT_TRUE(FillFlags() & FLAG_CF); }},
        {"SAR AL,20 fills with the sign", {0xC0, 0xF8, 0x14}, 1, [] { reg_eax = 0x80; },
         [] { EXPECT_EQ(reg_al, 0xFF); EXPECT_EQ(lflags.operand2.b, 8); }},
        {"SHR AL,20 gives 0", {0xC0, 0xE8, 0x14}, 1, [] { reg_eax = 0xFF; }, [] { EXPECT_EQ(reg_al, 0); }},
        {"SHL by 0 leaves flags and record alone", {0xC0, 0xE0, 0x00}, 1,
         [] { reg_eax = 0x80; LAZY_Record<uint8_t>(LAZY_SUB8, 1, 2, 0xFF); },
         [] { EXPECT_EQ(reg_flags & (FLAG_CF | FLAG_SF | FLAG_ZF), FLAG_CF | FLAG_SF); EXPECT_EQ(reg_al, 0x80); }},
        {"SHLD AX,BX,20 rotates the source", {0x0F, 0xA4, 0xD8, 0x14}, 1, [] { reg_eax = 0xFFFF; reg_ebx = 0x1234; },
         [] { EXPECT_EQ(reg_ax, 0x2341); }},
        {"BT word [BX],AX with AX=-1 reaches below", {0x0F, 0xA3, 0x07}, 1,
         [] { reg_eax = 0xFFFF; reg_ebx = 0; real_writew(kDataSeg, 0xFFFE, 0x8000); },
         [] { EXPECT_TRUE(reg_flags & FLAG_CF); }},
        {"BSF AX,BX with BX=0 sets ZF and keeps AX", {0x0F, 0xBC, 0xC3}, 1, [] { reg_eax = 0x55; reg_ebx = 0; },
         [] { EXPECT_EQ(reg_ax, 0x55); EXPECT_TRUE(get_ZF()); }},
        {"BSR EAX,ECX with ECX=1", {0x66, 0x0F, 0xBD, 0xC1}, 1, [] { reg_eax = 0x55; reg_ecx = 1; },
         [] { EXPECT_EQ(reg_eax, 0u); EXPECT_FALSE(get_ZF()); }},
        {"MUL BL sets ZF from AL alone", {0xF6, 0xE3}, 1, [] { reg_eax = 0x10; reg_ebx = 0x10; },
         [] { EXPECT_EQ(reg_ax, 0x100); EXPECT_TRUE(reg_flags & FLAG_ZF); EXPECT_TRUE(reg_flags & FLAG_CF); }},
        {"DIV BL overflow faults with AX unchanged", {0xF6, 0xF3}, 1, [] { reg_eax = 0x1000; reg_ebx = 0x10; },
         [] { EXPECT_TRUE(EnteredVector(0)); EXPECT_EQ(reg_ax, 0x1000); EXPECT_EQ(PushedIP(), 0); }},
        {"IDIV BL of -128 by 1", {0xF6, 0xFB}, 1, [] { reg_eax = 0xFF80; reg_ebx = 1; },
         [] { EXPECT_EQ(reg_al, 0x80); EXPECT_EQ(reg_eip, 2u); }},
        {"IDIV ECX overflow of the most negative dividend", {0x66, 0xF7, 0xF9}, 1,
         [] { reg_edx = 0x80000000u; reg_eax = 0; reg_ecx = 0xFFFFFFFFu; },
         [] { EXPECT_TRUE(EnteredVector(0)); EXPECT_EQ(reg_edx, 0x80000000u); }},
        {"AAM 0 is a divide error", {0xD4, 0x00}, 1, nullptr, [] { EXPECT_TRUE(EnteredVector(0)); }},
        {"AAM 16", {0xD4, 0x10}, 1, [] { reg_eax = 0x4F; }, [] { EXPECT_EQ(reg_ax, 0x040F); }},
        {"AAA with AX=00FA", {0x37}, 1, [] { reg_eax = 0x00FA; DestroyConditionFlags(); reg_flags = 2; },
         [] { EXPECT_EQ(reg_ax, 0x0200); EXPECT_TRUE(reg_flags & FLAG_ZF); EXPECT_FALSE(reg_flags & FLAG_SF); }},
        {"DAA with AL=9A", {0x27}, 1, [] { reg_eax = 0x9A; DestroyConditionFlags(); reg_flags = 2; },
         [] { EXPECT_EQ(reg_al, 0x00); EXPECT_TRUE(reg_flags & FLAG_CF); EXPECT_TRUE(reg_flags & FLAG_AF); }},
        {"DAS with AL=80 and AF", {0x2F}, 1, [] { reg_eax = 0x80; DestroyConditionFlags(); reg_flags = 2 | FLAG_AF; },
         [] { EXPECT_EQ(reg_al, 0x7A); EXPECT_FALSE(reg_flags & FLAG_CF); EXPECT_TRUE(reg_flags & FLAG_OF); }},
        {"INC keeps a lazily held carry", {0x04, 0xFF, 0x40}, 2, [] { reg_eax = 0x01; },
         [] { EXPECT_TRUE(get_CF()); EXPECT_EQ(reg_ax, 0x0001); }},
        {"ADC AL,FF with CF keeps AL and sets CF", {0xF9, 0x14, 0xFF}, 2, [] { reg_eax = 0x42; },
         [] { EXPECT_EQ(reg_al, 0x42); EXPECT_EQ(lflags.carry_in, 1u); EXPECT_TRUE(get_CF()); }},
        {"NOT leaves the recorded flags", {0xF6, 0xD0}, 1,
         [] { LAZY_Record<uint8_t>(LAZY_ADD8, 0xFF, 1, 0); reg_eax = 0x0F; reg_flags = 2; },
         [] { EXPECT_EQ(reg_al, 0xF0); EXPECT_EQ(reg_flags & (FLAG_CF | FLAG_ZF), FLAG_CF | FLAG_ZF); }},
        {"PUSH SP pushes the old value", {0x54}, 1, [] { reg_esp = 0x100; },
         [] { EXPECT_EQ(real_readw(kStackSeg, 0xFE), 0x100); }},
        {"POP [ESP+4] uses the incremented ESP", {0x66, 0x67, 0x8F, 0x44, 0x24, 0x04}, 1,
         [] { reg_esp = 0x100; real_writed(kStackSeg, 0x100, 0xCAFEBABE); },
         [] { EXPECT_EQ(real_readd(kStackSeg, 0x108), 0xCAFEBABEu); }},
        {"MOV CS,AX is invalid", {0x8E, 0xC8}, 1, nullptr, [] { EXPECT_TRUE(EnteredVector(6)); }},
        {"MOV EAX,CS zero-extends", {0x66, 0x8C, 0xC8}, 1, [] { reg_eax = 0xFFFFFFFFu; },
         [] { EXPECT_EQ(reg_eax, uint32_t{kCodeSeg}); }},
        {"XLAT wraps BX+AL at 64 KiB", {0xD7}, 1, [] { reg_ebx = 0xFFFF; reg_eax = 1; real_writeb(kDataSeg, 0, 0x77); },
         [] { EXPECT_EQ(reg_al, 0x77); }},
        {"MOV AL,[moffs] with 67 takes four bytes", {0x67, 0xA0, 0x10, 0x00, 0x00, 0x00}, 1,
         [] { real_writeb(kDataSeg, 0x10, 0x99); }, [] { EXPECT_EQ(reg_al, 0x99); EXPECT_EQ(reg_eip, 6u); }},
        {"LEA gives the bare offset", {0x8D, 0x47, 0x10}, 1, [] { reg_ebx = 0xFFF8; },
         [] { EXPECT_EQ(reg_ax, 0x0008); }},
        {"BSWAP EAX", {0x66, 0x0F, 0xC8}, 1, [] { reg_eax = 0x11223344; }, [] { EXPECT_EQ(reg_eax, 0x44332211u); }},
        {"BSWAP AX clears the low word", {0x0F, 0xC8}, 1, [] { reg_eax = 0x11223344; },
         [] { EXPECT_EQ(reg_eax, 0x11220000u); }},
        {"CMPXCHG unequal loads the accumulator", {0x0F, 0xB1, 0x0F}, 1,
         [] { reg_eax = 1; reg_ecx = 5; reg_ebx = 0; real_writew(kDataSeg, 0, 7); },
         [] { EXPECT_EQ(reg_ax, 7); EXPECT_EQ(real_readw(kDataSeg, 0), 7); EXPECT_FALSE(get_ZF()); }},
        {"XADD sums and sets ZF", {0x0F, 0xC1, 0xD8}, 1, [] { reg_eax = 0xFFFF; reg_ebx = 1; },
         [] { EXPECT_EQ(reg_ax, 0); EXPECT_EQ(reg_bx, 0xFFFF); EXPECT_TRUE(get_ZF()); EXPECT_TRUE(get_CF()); }},
    });
}

// Divides at the ends of their quotient range and past them, by zero, and dword dividends that
// EDX only extends against ones that need all 64 bits. A divide error leaves the registers as they
// were; a quotient clears OF and keeps the other flags.
TEST(NormalCore, DividesAtTheirLimits) {
    // One division with its register state before and after. For byte divisors the dividend is AX
    // and the remainder goes to AH, so EDX is 0 on both sides; wider ones take the upper half of
    // the dividend from DX or EDX and leave the remainder there.
    struct DivideCase {
        const char *name;
        std::vector<uint8_t> code;  // the divisor in CL, CX or ECX
        uint32_t eax, edx, ecx;
        // True when the divide error, vector 0, is expected. The two after values then repeat the
        // input.
        bool fault;
        uint32_t eax_after, edx_after;
    };
    // The rows come in pairs around each limit. FFFFh / FFh is 257 and faults, while 7F80h / 80h
    // is 255 and just fits. Signed quotients reach one further down than up: -256 / 2 = -128 is
    // accepted and 256 / 2 = 128 faults. For 0:80000000h the zero in EDX makes the dividend +2^31,
    // so halving it gives 40000000h; treating EAX alone as signed would give a negative quotient.
    // Remainders take the dividend's sign: -7 / 2 is -3 with -1 left, so AX becomes FFFDh.
    const DivideCase cases[] = {
        {"DIV CL of FFFFh by FFh: AH equal to the divisor", {0xF6, 0xF1}, 0xFFFFu, 0x0u, 0xFFu, true, 0xFFFFu, 0x0u},
        {"DIV CL of 7F80h by 80h: the largest quotient, no remainder", {0xF6, 0xF1}, 0x7F80u, 0x0u, 0x80u, false, 0xFFu, 0x0u},
        {"DIV CL by zero", {0xF6, 0xF1}, 0x1234u, 0x0u, 0x0u, true, 0x1234u, 0x0u},
        {"IDIV CL of -32768 by -1", {0xF6, 0xF9}, 0x8000u, 0x0u, 0xFFu, true, 0x8000u, 0x0u},
        {"IDIV CL of -256 by 2: a quotient of -128", {0xF6, 0xF9}, 0xFF00u, 0x0u, 0x2u, false, 0x80u, 0x0u},
        {"IDIV CL of 256 by 2: a quotient of 128", {0xF6, 0xF9}, 0x100u, 0x0u, 0x2u, true, 0x100u, 0x0u},
        {"IDIV CL of -7 by 2: the remainder takes the dividend's sign", {0xF6, 0xF9}, 0xFFF9u, 0x0u, 0x2u, false, 0xFFFDu, 0x0u},
        {"IDIV CL of -7 by -2", {0xF6, 0xF9}, 0xFFF9u, 0x0u, 0xFEu, false, 0xFF03u, 0x0u},
        {"IDIV CL by zero", {0xF6, 0xF9}, 0x5u, 0x0u, 0x0u, true, 0x5u, 0x0u},
        {"DIV CX of FFFE:FFFFh by FFFFh: the largest quotient", {0xF7, 0xF1}, 0xFFFFu, 0xFFFEu, 0xFFFFu, false, 0xFFFFu, 0xFFFEu},
        {"DIV CX with DX equal to the divisor", {0xF7, 0xF1}, 0x0u, 0x5u, 0x5u, true, 0x0u, 0x5u},
        {"DIV CX by zero", {0xF7, 0xF1}, 0x5u, 0x0u, 0x0u, true, 0x5u, 0x0u},
        {"IDIV CX of 8000:0000h by -1", {0xF7, 0xF9}, 0x0u, 0x8000u, 0xFFFFu, true, 0x0u, 0x8000u},
        {"IDIV CX of -65536 by 2: a quotient of -32768", {0xF7, 0xF9}, 0x0u, 0xFFFFu, 0x2u, false, 0x8000u, 0x0u},
        {"IDIV CX of 65536 by 2: a quotient of 32768", {0xF7, 0xF9}, 0x0u, 0x1u, 0x2u, true, 0x0u, 0x1u},
        {"IDIV CX of C000:0000h by 8000h: a quotient of 32768", {0xF7, 0xF9}, 0x0u, 0xC000u, 0x8000u, true, 0x0u, 0xC000u},
        {"IDIV CX of -7 by 2", {0xF7, 0xF9}, 0xFFF9u, 0xFFFFu, 0x2u, false, 0xFFFDu, 0xFFFFu},
        {"DIV ECX of a 32-bit dividend", {0x66, 0xF7, 0xF1}, 0xFFFFFFFFu, 0x0u, 0x10u, false, 0xFFFFFFFu, 0xFu},
        {"DIV ECX of FFFFFFFE:FFFFFFFFh by FFFFFFFFh: the largest quotient", {0x66, 0xF7, 0xF1}, 0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu, false, 0xFFFFFFFFu, 0xFFFFFFFEu},
        {"DIV ECX of 7:FFFFFFFFh by 9", {0x66, 0xF7, 0xF1}, 0xFFFFFFFFu, 0x7u, 0x9u, false, 0xE38E38E3u, 0x4u},
        {"DIV ECX of 1:00000000h by 2", {0x66, 0xF7, 0xF1}, 0x0u, 0x1u, 0x2u, false, 0x80000000u, 0x0u},
        {"DIV ECX of FFFFFF4A:00000298h by FFFFFF4Eh: a dividend beyond a double's precision", {0x66, 0xF7, 0xF1}, 0x298u, 0xFFFFFF4Au, 0xFFFFFF4Eu, false, 0xFFFFFFFBu, 0xFFFFFF1Eu},
        {"DIV ECX of 80EC7B00:A9704381h by 95BA2BDDh: another", {0x66, 0xF7, 0xF1}, 0xA9704381u, 0x80EC7B00u, 0x95BA2BDDu, false, 0xDC6E4337u, 0x6u},
        {"DIV ECX with EDX equal to the divisor", {0x66, 0xF7, 0xF1}, 0x0u, 0x9u, 0x9u, true, 0x0u, 0x9u},
        {"DIV ECX by zero", {0x66, 0xF7, 0xF1}, 0x5u, 0x0u, 0x0u, true, 0x5u, 0x0u},
        {"IDIV ECX of 80000000h after CDQ by -1", {0x66, 0xF7, 0xF9}, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, true, 0x80000000u, 0xFFFFFFFFu},
        {"IDIV ECX of -7 after CDQ by 2", {0x66, 0xF7, 0xF9}, 0xFFFFFFF9u, 0xFFFFFFFFu, 0x2u, false, 0xFFFFFFFDu, 0xFFFFFFFFu},
        {"IDIV ECX of 0:80000000h by 2: EDX does not extend EAX", {0x66, 0xF7, 0xF9}, 0x80000000u, 0x0u, 0x2u, false, 0x40000000u, 0x0u},
        {"IDIV ECX of -2^32 by 2: a quotient of -2^31", {0x66, 0xF7, 0xF9}, 0x0u, 0xFFFFFFFFu, 0x2u, false, 0x80000000u, 0x0u},
        {"IDIV ECX of 2^32 by 2: a quotient of 2^31", {0x66, 0xF7, 0xF9}, 0x0u, 0x1u, 0x2u, true, 0x0u, 0x1u},
        {"IDIV ECX of -(2^31 + 1) by -1", {0x66, 0xF7, 0xF9}, 0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, true, 0x7FFFFFFFu, 0xFFFFFFFFu},
        {"IDIV ECX of -(5 * 2^32 + 3) by -11", {0x66, 0xF7, 0xF9}, 0xFFFFFFFDu, 0xFFFFFFFAu, 0xFFFFFFF5u, false, 0x745D1746u, 0xFFFFFFFFu},
        {"IDIV ECX of 5 * 2^32 + 3 by -11", {0x66, 0xF7, 0xF9}, 0x3u, 0x5u, 0xFFFFFFF5u, false, 0x8BA2E8BAu, 0x1u},
        {"IDIV ECX by zero", {0x66, 0xF7, 0xF9}, 0x5u, 0x0u, 0x0u, true, 0x5u, 0x0u},
    };
    // The arithmetic flags apart from OF, which is checked separately.
    constexpr uint32_t kKept = FLAG_CF | FLAG_PF | FLAG_AF | FLAG_ZF | FLAG_SF;
    for (const DivideCase &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Load(c.code);
        reg_eax = c.eax;
        reg_edx = c.edx;
        reg_ecx = c.ecx;
        // Drops any flag result still held lazily, so that the bits planted in reg_flags on the
        // next line are the ones in force. All six flags start set, which makes both a cleared OF
        // and a wrongly cleared neighbour visible.
        DestroyConditionFlags();
        reg_flags = 2 | kKept | FLAG_OF;
        RunSlice(1);
        EXPECT_EQ(EnteredVector(0), c.fault);
        EXPECT_EQ(reg_eax, c.eax_after);
        EXPECT_EQ(reg_edx, c.edx_after);
        // Flags are compared only for divisions that complete; a fault is judged by its vector and
        // the unchanged EAX and EDX.
        if (!c.fault) {
            EXPECT_EQ(reg_flags & (kKept | FLAG_OF), kKept);
        }
    }
}

TEST(NormalCore, ControlTransfers) {
    // LOOP lowers CX before testing it, so 0 becomes FFFFh and the jump goes to 2 + 10h = 12h.
    // JCXZ gets ECX 10000h, whose low word is zero, and jumps. RET 4 moves ESP by 2 for the
    // address and 4 for the arguments: FFFCh + 6 = 10002h, not cut to 16 bits. BOUND compares
    // signed values: 8000h is -32768, below the lower bound of -1. INT pushes the IP after itself,
    // whereas BOUND pushes its own. The JMP at FFFEh reaches 10000h + 5, which wraps to 5.
    RunCases({
        {"JMP short past FFFF wraps IP", {}, 1, [] { Load({0xEB, 0x05}, 0xFFFE); },
         [] { EXPECT_EQ(reg_eip, 0x0005u); }},
        {"LOOP with CX=0 runs 65536 times", {0xE2, 0x10}, 1, [] { reg_ecx = 0; },
         [] { EXPECT_EQ(reg_cx, 0xFFFF); EXPECT_EQ(reg_eip, 0x12u); }},
        {"LOOP with CX=1 falls through", {0xE2, 0x10}, 1, [] { reg_ecx = 1; },
         [] { EXPECT_EQ(reg_cx, 0); EXPECT_EQ(reg_eip, 2u); }},
        {"JCXZ looks at CX only", {0xE3, 0x10}, 1, [] { reg_ecx = 0x10000; }, [] { EXPECT_EQ(reg_eip, 0x12u); }},
        {"RET 4 carries into the high word of ESP", {0xC2, 0x04, 0x00}, 1,
         [] { reg_esp = 0xFFFC; real_writew(kStackSeg, 0xFFFC, 0x1234); },
         [] { EXPECT_EQ(reg_esp, 0x00010002u); EXPECT_EQ(reg_eip, 0x1234u); }},
        {"execution past FFFF wraps to 0000", {}, 1, [] { Load({0x90}, 0xFFFF); },
         [] { EXPECT_EQ(reg_eip, 0u); }},
        {"INTO with OF clear does nothing", {0xCE}, 1, [] { reg_flags = 2; DestroyConditionFlags(); },
         [] { EXPECT_EQ(reg_eip, 1u); }},
        {"INT 21h delivers with the next IP", {0xCD, 0x21}, 1, nullptr,
         [] { EXPECT_TRUE(EnteredVector(0x21)); EXPECT_EQ(PushedIP(), 2); EXPECT_TRUE(cpu.trap_skip); }},
        {"BOUND out of range is #BR at the instruction", {0x62, 0x07}, 1,
         [] { reg_eax = 0x8000; reg_ebx = 0; real_writew(kDataSeg, 0, 0xFFFF); real_writew(kDataSeg, 2, 0x7FFF); },
         [] { EXPECT_TRUE(EnteredVector(5)); EXPECT_EQ(PushedIP(), 0); }},
        {"FF /7 is invalid", {0xFF, 0xF8}, 1, nullptr, [] { EXPECT_TRUE(EnteredVector(6)); }},
    });
}

void Put(uint16_t seg, uint16_t off, const std::vector<uint8_t> &bytes) {
    for (size_t i = 0; i < bytes.size(); i++) real_writeb(seg, static_cast<uint16_t>(off + i), bytes[i]);
}

// The code window opened afresh at far targets: code the guest rewrote between two visits, a
// code segment whose base is not page aligned (the window then starts at offset 0), a window
// near offset FFFFh, where an instruction wraps IP to 0 instead of running on in the page, and
// a target whose page the A20 gate maps elsewhere between two calls.
TEST(NormalCore, FarTargetsRunTheirCurrentBytes) {
    RunCases({
        {"far target remapped by the A20 gate between two calls",
         {0x9A, 0x10, 0x50, 0xFF, 0xFF,  // call far FFFF:5010, linear 105000h
          0x9A, 0x10, 0x50, 0xFF, 0xFF,  // again, with its page looked up
          0xB0, 0x00, 0xE6, 0x92,        // mov al, 0; out 92h, al: A20 off
          0x9A, 0x10, 0x50, 0xFF, 0xFF,  // call far FFFF:5010, now at 5000h
          0xF4},
         40,
         [] {
             MEM_A20_Enable(true);
             reg_ebx = 0;
             const uint8_t first[] = {0x80, 0xC3, 0x11, 0xCB};  // add bl, 11h; retf
             const uint8_t second[] = {0x80, 0xC3, 0x22, 0xCB};  // add bl, 22h; retf
             for (uint32_t i = 0; i < 4; i++) {
                 phys_writeb(0x105000 + i, first[i]);
                 phys_writeb(0x5000 + i, second[i]);
             }
         },
         [] {
             EXPECT_EQ(reg_bl, 0x44);
             EXPECT_EQ(reg_eip, 20u);
             MEM_A20_Enable(true);
         }},
        {"far target rewritten between two calls",
         {0x9A, 0x00, 0x00, 0x00, 0x21,        // call far 2100:0000
          0x26, 0xC6, 0x06, 0x01, 0x00, 0x22,  // mov byte [es:1], 22h
          0x9A, 0x00, 0x00, 0x00, 0x21,        // call far 2100:0000
          0xF4},
         40,
         [] {
             SegSet16(es, 0x2100);
             reg_eax = 0;
             Put(0x2100, 0, {0x04, 0x11, 0xCB});  // add al, 11h; retf
         },
         [] { EXPECT_EQ(reg_al, 0x33); EXPECT_EQ(reg_eip, 17u); }},
        {"code segment base off a page start",
         {0xEA, 0x00, 0x00, 0x01, 0x20},  // jmp far 2001:0000
         40,
         [] {
             reg_eax = 0;
             Put(0x2001, 0, {0xB9, 0x03, 0x00, 0x40, 0xE2, 0xFD, 0xEB, 0x02, 0x90, 0x90, 0xF4});
         },
         [] {
             EXPECT_EQ(reg_ax, 3);
             EXPECT_EQ(reg_cx, 0);
             EXPECT_EQ(SegValue(cs), 0x2001);
             EXPECT_EQ(reg_eip, 11u);
         }},
        {"window near FFFFh with the base off a page start",
         {0xEA, 0xF0, 0xFF, 0x08, 0x21},  // jmp far 2108:FFF0
         40,
         [] {
             Put(0x2108, 0xFFF0, std::vector<uint8_t>(14, 0x90));
             Put(0x2108, 0xFFFE, {0xB8, 0x34});  // mov ax, 1234h across the wrap
             Put(0x2108, 0x0000, {0x12, 0xF4});
             Put(0x3108, 0x0000, {0x56, 0xF4});  // where the page runs on past FFFFh
         },
         [] {
             EXPECT_EQ(reg_ax, 0x1234);
             EXPECT_EQ(SegValue(cs), 0x2108);
             EXPECT_EQ(reg_eip, 2u);
         }},
    });
}

// A real-mode INT's frame of FLAGS, CS and IP, wherever SP puts it, and the vector read afresh
// at each INT.
void ExpectIntFrame(uint16_t sp, uint16_t flags) {
    EXPECT_TRUE(EnteredVector(0x21));
    EXPECT_EQ(reg_esp, sp);
    EXPECT_EQ(real_readw(kStackSeg, sp), 2);
    EXPECT_EQ(real_readw(kStackSeg, static_cast<uint16_t>(sp + 2)), kCodeSeg);
    EXPECT_EQ(real_readw(kStackSeg, static_cast<uint16_t>(sp + 4)), flags);
    EXPECT_EQ(reg_flags & (FLAG_IF | FLAG_TF), 0u);
}

TEST(NormalCore, RealModeInterruptFrames) {
    RunCases({
        {"frame in one page", {0xCD, 0x21}, 1, [] { reg_esp = 0x1000; reg_flags = 0x0202; },
         [] { ExpectIntFrame(0x0FFA, 0x0202); }},
        {"frame across a page end", {0xCD, 0x21}, 1, [] { reg_esp = 0x1004; reg_flags = 0x0203; },
         [] { ExpectIntFrame(0x0FFE, 0x0203); }},
        {"frame with its IP below the page", {0xCD, 0x21}, 1, [] { reg_esp = 0x1002; reg_flags = 0x0002; },
         [] { ExpectIntFrame(0x0FFC, 0x0002); }},
        {"SP wraps at 0", {0xCD, 0x21}, 1, [] { reg_esp = 0x0002; reg_flags = 0x0202; },
         [] { ExpectIntFrame(0xFFFC, 0x0202); }},
        {"SP of 0", {0xCD, 0x21}, 1, [] { reg_esp = 0; reg_flags = 0x0202; },
         [] { ExpectIntFrame(0xFFFA, 0x0202); }},
        {"vector changed between two INTs",
         {0xCD, 0x60,                                      // int 60h
          0x26, 0xC7, 0x06, 0x80, 0x01, 0x00, 0x02,        // mov word [es:180h], 200h
          0xCD, 0x60,                                      // int 60h
          0xF4},
         20,
         [] {
             SegSet16(es, 0);
             reg_eax = reg_ebx = 0;
             real_writew(0, 0x180, 0x0100);
             Put(kHandlerSeg, 0x100, {0x40, 0xCF});  // inc ax; iret
             Put(kHandlerSeg, 0x200, {0x43, 0xCF});  // inc bx; iret
         },
         [] {
             EXPECT_EQ(reg_ax, 1);
             EXPECT_EQ(reg_bx, 1);
             EXPECT_EQ(SegValue(cs), kCodeSeg);
             EXPECT_EQ(reg_eip, 12u);
             EXPECT_EQ(reg_esp, 0x1000u);
         }},
    });
}

// Instructions that touch only registers do not write EIP as they run: a fault, an interrupt
// or the slice end right after a run of them still sees the IP of its own instruction.
TEST(NormalCore, FaultsAndSliceEndsAfterRegisterOnlyRunsSeeTheirOwnIP) {
    const auto faulted = [](uint32_t vector, uint16_t ip) {
        return [vector, ip] {
            EXPECT_TRUE(EnteredVector(vector));
            EXPECT_EQ(PushedIP(), ip);
        };
    };
    const auto stopped = [](uint32_t ip) {
        return [ip] {
            EXPECT_EQ(reg_eip, ip);
            EXPECT_EQ(CPU_Cycles, -1);
        };
    };
    // mov dl,0 / jmp +0 / loop +0 (CX 1, so not taken) / jb +0 / inc ax / mov bx,1 / shl ax,1 /
    // add ax,1 / cmp ax,3, each register-only, then the instruction under test at 20. The jumps
    // come first: where a jump writes EIP even when not taken, one just before the instruction
    // under test would leave EIP right whether or not the run kept it.
    const std::vector<uint8_t> run = {0xB2, 0x00, 0xEB, 0x00, 0xE2, 0x00, 0x72, 0x00, 0x40, 0xBB,
                                      0x01, 0x00, 0xD1, 0xE0, 0x83, 0xC0, 0x01, 0x3D, 0x03, 0x00};
    const auto after_run = [&run](std::vector<uint8_t> tail) {
        std::vector<uint8_t> code = run;
        code.insert(code.end(), tail.begin(), tail.end());
        return code;
    };
    const auto cx1 = [] {
        reg_eax = 0;
        reg_ecx = 1;
    };
    const int32_t n = 10;  // the nine instructions of the run and the one after it
    RunCases({
        {"DIV CL by zero", after_run({0xF6, 0xF1}), n, cx1, faulted(0, 20)},
        {"DIV CX by zero", after_run({0xF7, 0xF1}), n, cx1, faulted(0, 20)},
        {"ES: DIV CL by zero, at its prefix", after_run({0x26, 0xF6, 0xF1}), n, cx1, faulted(0, 20)},
        {"FE /2, invalid", after_run({0xFE, 0xD0}), n, cx1, faulted(6, 20)},
        {"UD2", after_run({0x0F, 0x0B}), n, cx1, faulted(6, 20)},
        {"INT3, with the next IP", after_run({0xCC}), n, cx1, faulted(3, 21)},
        {"BOUND of AX 3 against [BX 1] out of range", after_run({0x62, 0x07}), n,
         [cx1] {
             cx1();
             real_writew(kDataSeg, 1, 0x7FFF);
             real_writew(kDataSeg, 3, 0x7FFF);
         },
         faulted(5, 20)},
        {"the slice ending inside the run", after_run({}), 6, cx1, stopped(12)},
        {"the slice ending after it", after_run({0x90}), n, cx1, stopped(21)},
    });

    // The slice's count as a callback finds it, after the run, a REP STOSW that takes a cycle
    // an element and two more register-only instructions.
    for (const uint16_t elements : {0, 1, 5}) {
        SCOPED_TRACE(elements);
        Reset();
        // mov cx,elements / rep stosw / inc ax / inc ax / callback 1234h
        Load(after_run({0xB9, static_cast<uint8_t>(elements), 0x00, 0xF3, 0xAB, 0x40, 0x40, 0xFE, 0x38, 0x34, 0x12}));
        cx1();
        EXPECT_EQ(RunSlice(100), 0x1234);
        EXPECT_EQ(CPU_Cycles, 100 - 9 - 1 - elements - 2 - 1);
        EXPECT_EQ(reg_eip, 31u);
    }
}

TEST(NormalCore, InterruptWindowsReturnToTheMainLoop) {
    Reset();
    Load({0xFB, 0x90, 0x90});  // STI
    reg_flags = 2;
    // Marks an interrupt as waiting. STI must then end the run early so that the main loop can
    // deliver it: EIP stops at 1 with cycles left, before the first NOP.
    PIC_IRQCheck = 1;
    EXPECT_EQ(RunSlice(10), 0);
    EXPECT_EQ(reg_eip, 1u);
    EXPECT_GT(CPU_Cycles, 0);
    // PIC_IRQCheck is a global, so leaving it set would carry the waiting interrupt into the POPF
    // part and later tests.
    PIC_IRQCheck = 0;

    Reset();
    Load({0x9D, 0x90});  // POPF with TF in the popped word
    // 0x0102 has TF, bit 8, set. Once POPF loads it, the core has to stop and hand over to the
    // trap variant through cpudecoder, or the following NOP would run without its single-step
    // trap.
    real_writew(kStackSeg, reg_sp, 0x0102);
    EXPECT_EQ(RunSlice(10), 0);
    EXPECT_EQ(cpudecoder, CPU_Core_Normal_Trap_Run);
    EXPECT_EQ(reg_eip, 1u);
}

TEST(NormalCore, TrapRunStepsOneInstruction) {
    Reset();
    Load({0x90, 0x90});
    reg_flags = 2 | FLAG_TF;
    CPU_Cycles = 10;
    // Called through cpudecoder and not RunSlice, which would enter the normal core. One NOP runs
    // and costs one cycle, then vector 1 is entered with the IP after the NOP, and cpudecoder is
    // back at the normal core so that the handler isn't stepped as well.
    cpudecoder = CPU_Core_Normal_Trap_Run;
    EXPECT_EQ(cpudecoder(), 0);
    EXPECT_TRUE(EnteredVector(1));
    EXPECT_EQ(PushedIP(), 1);
    EXPECT_EQ(cpudecoder, CPU_Core_Normal_Run);
    EXPECT_EQ(CPU_Cycles, 9);

    // A software interrupt is not followed by a single-step trap.
    Reset();
    Load({0xCD, 0x21});
    reg_flags = 2 | FLAG_TF;
    CPU_Cycles = 10;
    cpudecoder = CPU_Core_Normal_Trap_Run;
    cpudecoder();
    // Had a trap followed the INT, vector 1 would be the one entered last and this check would
    // fail.
    EXPECT_TRUE(EnteredVector(0x21));
}

}  // namespace

namespace {

// MOV [DI],AL as ModR/M 05 in 16-bit protected-mode code with DS on a readable code segment is
// the one store checked against its segment's type; any other encoding stores.
TEST(NormalCore, ByteStoreThroughReadableCodeSegmentFaults) {
    // Both encodings name the same address, DS:DI and DS:DI + 0, so only the form of the ModR/M
    // byte differs between the passes.
    for (const bool plain_modrm : {true, false}) {
        SCOPED_TRACE(plain_modrm ? "88 05" : "88 45 00");
        pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
        pmtest::EnterProtectedMode(0);
        // Sends general protection faults, vector 13, to 0x7000, where a HLT is waiting. With a
        // budget of one cycle the handler is entered but its HLT doesn't run, so EIP stays at
        // 0x7000.
        pmtest::PutIdt(13, pmtest::Gate(pmtest::SEL_CODE0, 0x7000, DESC_386_INT_GATE, 0));
        mem_writeb(0x7000, 0xF4);
        // CS is set field by field, with no far jump: a 16-bit code selector, base 0 and 16-bit
        // default size. The base of 0 lets the offsets below serve as the addresses given to
        // mem_writeb.
        Segs.val[cs] = pmtest::SEL_CODE16;
        Segs.phys[cs] = 0;
        cpu.code.big = false;
        // Loading DS with a readable code segment is legal and has to succeed, or the store would
        // not be what is tested.
        ASSERT_FALSE(CPU_SetSegGeneral(ds, pmtest::SEL_CODE0));
        const std::vector<uint8_t> code = plain_modrm ? std::vector<uint8_t>{0x88, 0x05} : std::vector<uint8_t>{0x88, 0x45, 0x00};
        for (size_t i = 0; i < code.size(); i++) mem_writeb(0x6000 + static_cast<uint32_t>(i), code[i]);
        reg_eip = 0x6000;
        reg_edi = 0x5000;
        reg_eax = 0x5A;
        mem_writeb(0x5000, 0);
        cpudecoder = CPU_Core_Normal_Run;
        CPU_Cycles = 1;
        CPU_Core_Normal_Run();
        if (plain_modrm) {
            EXPECT_EQ(reg_eip, 0x7000u);
            // The error code is pushed last, so it lies at ESP. It is the selector in DS with its
            // two low privilege bits masked off.
            EXPECT_EQ(mem_readd(reg_esp), pmtest::SEL_CODE0 & 0xFFFC);  // the error code
            EXPECT_EQ(mem_readb(0x5000), 0);
        } else {
            // The longer form runs to its end and writes AL, although DS holds the same selector.
            EXPECT_EQ(reg_eip, 0x6000u + code.size());
            EXPECT_EQ(mem_readb(0x5000), 0x5A);
        }
    }
}

}  // namespace

namespace {

// 32-bit addressing forms in 16-bit code (67 prefix): which register, scale and segment each uses.
TEST(NormalCore, ThirtyTwoBitAddressing) {
    // Each value is planted where only the right address finds it. EAX 100h + ECX 3 * 4 + 8 is
    // 114h, and EBP 20h * 2 + 10h is 50h in DS, as EBP is only an index there. ESP or EBP as the
    // base selects SS. 16-bit sums are cut: FFFFh + 2 reads offset 1. BTS with CX 40 moves two
    // words on from FFF2h to FFF6h and sets bit 8. REP MOVSD takes SI from FFFEh to 0002h and
    // keeps the upper half of ESI. IMUL of 40000000h by -2 is exactly -2^31, which still fits, so
    // CF stays clear.
    RunCases({
        {"[EAX+ECX*4+8]", {0x67, 0x8B, 0x54, 0x88, 0x08}, 1,
         [] { reg_eax = 0x100; reg_ecx = 3; real_writew(kDataSeg, 0x114, 0x1111); },
         [] { EXPECT_EQ(reg_dx, 0x1111); EXPECT_EQ(reg_eip, 5u); }},
        {"SIB index 4 adds nothing", {0x67, 0x8B, 0x14, 0xE0}, 1,
         [] { reg_eax = 0x120; reg_esp = 0x50; real_writew(kDataSeg, 0x120, 0x2222); },
         [] { EXPECT_EQ(reg_dx, 0x2222); }},
        {"[ESP] uses SS", {0x67, 0x8B, 0x14, 0x24}, 1,
         [] { reg_esp = 0x200; real_writew(kStackSeg, 0x200, 0x3333); },
         [] { EXPECT_EQ(reg_dx, 0x3333); }},
        {"mod 0 base 5 is disp32 with DS", {0x67, 0x8B, 0x14, 0x25, 0x40, 0x01, 0x00, 0x00}, 1,
         [] { reg_ebp = 0x999; real_writew(kDataSeg, 0x140, 0x4444); },
         [] { EXPECT_EQ(reg_dx, 0x4444); EXPECT_EQ(reg_eip, 8u); }},
        {"[EBP+disp8] uses SS", {0x67, 0x8B, 0x55, 0xFC}, 1,
         [] { reg_ebp = 0x304; real_writew(kStackSeg, 0x300, 0x5555); },
         [] { EXPECT_EQ(reg_dx, 0x5555); }},
        {"[EBP*2+disp32] has no base", {0x67, 0x8B, 0x14, 0x6D, 0x10, 0x00, 0x00, 0x00}, 1,
         [] { reg_ebp = 0x20; real_writew(kDataSeg, 0x50, 0x6666); },
         [] { EXPECT_EQ(reg_dx, 0x6666); }},
        {"16-bit [BX+SI] wraps at 64 KiB", {0x8B, 0x10}, 1,
         [] { reg_ebx = 0xFFFF; reg_esi = 2; real_writew(kDataSeg, 1, 0x7777); },
         [] { EXPECT_EQ(reg_dx, 0x7777); }},
        {"16-bit [BP+disp8] goes below with SS", {0x8B, 0x56, 0xF0}, 1,
         [] { reg_ebp = 0x10; real_writew(kStackSeg, 0, 0x8888); },
         [] { EXPECT_EQ(reg_dx, 0x8888); }},
        {"MOVZX EAX,byte [EBX]", {0x66, 0x67, 0x0F, 0xB6, 0x03}, 1,
         [] { reg_eax = 0xFFFFFFFF; reg_ebx = 0x10; real_writeb(kDataSeg, 0x10, 0x80); },
         [] { EXPECT_EQ(reg_eax, 0x80u); }},
        {"MOVSX EAX,word [EBX]", {0x66, 0x67, 0x0F, 0xBF, 0x03}, 1,
         [] { reg_ebx = 0x10; real_writew(kDataSeg, 0x10, 0x8000); },
         [] { EXPECT_EQ(reg_eax, 0xFFFF8000u); }},
        {"SHL EAX,31", {0x66, 0xC1, 0xE0, 0x1F}, 1, [] { reg_eax = 3; },
         [] { EXPECT_EQ(reg_eax, 0x80000000u); EXPECT_TRUE(get_CF()); }},
        {"ROL EAX,1 with bit 31 set", {0x66, 0xD1, 0xC0}, 1, [] { reg_eax = 0x80000000u; },
         [] { EXPECT_EQ(reg_eax, 1u); EXPECT_TRUE(reg_flags & FLAG_CF); EXPECT_TRUE(reg_flags & FLAG_OF); }},
        {"BTS word [BP+2],CX wraps within the stack segment", {0x0F, 0xAB, 0x4E, 0x02}, 1,
         [] { reg_ebp = 0xFFF0; reg_ecx = 40; },
         [] { EXPECT_EQ(real_readw(kStackSeg, 0xFFF6), 0x0100); }},
        {"IMUL EAX,ECX,-2 sets CF only on overflow", {0x66, 0x6B, 0xC1, 0xFE}, 1, [] { reg_ecx = 0x40000000; },
         [] { EXPECT_EQ(reg_eax, 0x80000000u); EXPECT_FALSE(reg_flags & FLAG_CF); }},
        {"REP MOVSD with 16-bit addressing wraps SI", {0x66, 0xF3, 0xA5}, 1,
         [] { reg_esi = 0x1234FFFE; reg_edi = 0x10; reg_ecx = 1; real_writed(kDataSeg, 0xFFFE, 0xA1B2C3D4); },
         [] { EXPECT_EQ(reg_esi, 0x12340002u); EXPECT_EQ(real_readd(kDataSeg, 0x10), 0xA1B2C3D4u); }},
    });
}

}  // namespace
