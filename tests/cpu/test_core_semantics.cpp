// Instruction semantics of the normal core beyond the 16-bit real-mode forms: 32-bit forms, the 0F
// page, CPU-type gates, protected-mode and virtual-8086 gates, string instructions with 32-bit
// addressing and slice cuts, and single-step trap runs.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cpu/cores.h"
#include "cpu/instructions.h"
#include "hardware/pic.h"
#include "machine/support.h"
#include "test_pmode_machine.h"

namespace {

using namespace pmtest;

// Real mode: code at 2000:0000, DS = ES = 3000, SS = 4000, each vector at 5000:vector.
constexpr uint16_t kCodeSeg = kRealCodeSeg;
// Segment values turn into linear bases by a shift of four, so data sits at 0x30000 and code at
// 0x20000. The linear byte just past the 64K of CS is therefore offset 0 of DS, which one
// wrap-around row in DataMovement relies on.
constexpr uint16_t kDataSeg = kRealDataSeg;
constexpr uint16_t kStackSeg = kRealStackSeg;
constexpr uint16_t kHandlerSeg = kRealHandlerSeg;
// Protected mode: flat segments, code at 0x6000, vector v's handler at 0x5000 + 16 v.
constexpr uint32_t kPmCode = 0x6000;
// Handlers for the 64 vectors that ResetProtected installs fill 0x5000 to 0x53FF, below the code
// at 0x6000, so a long instruction row cannot overwrite a handler.
constexpr uint32_t kPmHandlers = 0x5000;
constexpr uint32_t kIoPort = 0x21;
// The value is distinctive on purpose: the refused IN rows start with EAX 0x12345678, so 0xA5 in
// AL can only have come through the port handler.
constexpr uint8_t kPortValue = 0xA5;

// Each value selects a complete machine state that ResetIn builds. The Real values differ only in
// CPU type, the Pm values in CPL, and the V86 values in IOPL, which decides whether instructions
// such as CLI, PUSHF and INT n fault.
enum class Mode { Real386, Real486, RealPentium, RealAuto, Pm0, Pm3, V86Iopl0, V86Iopl3 };

// Handlers are 16 bytes apart so that EIP alone identifies the vector: vector 13 gives 0x5000 + 13
// * 16 = 0x50D0. Entered compares against this exact value.
uint32_t PmHandler(uint32_t v) { return kPmHandlers + v * 16; }

// Both arguments are ignored, so every port and width served by it yields the same number. A word
// read returns 0x00A5, which is what the INSW row finds in memory.
uint32_t ReadPort(uint32_t, uint32_t) { return kPortValue; }

void ResetReal(uint32_t arch) { EnterRealModeRig(arch); }

// Builds the protected-mode state that the V86 modes also start from. The order matters: the
// machine reset comes first, then the mode switch, and only then the gates, the TSS limit and EIP,
// which would otherwise be set on a state about to be replaced.
void ResetProtected(uint32_t cpl) {
    ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
    EnterProtectedMode(cpl);
    // DPL 3 so that software interrupts from any level reach their handlers.
    for (uint32_t v = 0; v < 64; v++) PutIdt(v, Gate(SEL_CODE0, PmHandler(v), DESC_386_INT_GATE, 3));
    // A full bitmap needs 0x2000 bytes for 65536 ports, so it ends at 0x68 + 0x1FFF = 0x2067,
    // inside this limit. With a smaller limit, ports beyond it would be refused whatever their
    // bits say.
    cpu_tss.limit = 0x2100;  // an I/O bitmap at 0x68, all ports allowed but the ones a test sets
    reg_eip = kPmCode;
}

// Turns the ring-0 protected state into a virtual-8086 one by writing the registers directly
// instead of going through an IRET. The IDT and TSS from ResetProtected stay in force, so faults
// from the V86 code arrive at the protected-mode handlers that Entered recognises.
void ResetV86(uint32_t iopl) {
    ResetProtected(0);
    // Bit 1 of EFLAGS always reads as one, hence the 2. IOPL occupies bits 12 and 13, so an iopl
    // of 3 contributes 0x3000.
    reg_flags = FLAG_VM | FLAG_IF | 2 | (iopl << 12);
    // Virtual-8086 code runs at privilege level 3. With the level left at 0 from ResetProtected,
    // the privilege and IOPL checks the V86 rows test would not trigger.
    cpu.cpl = 3;
    // The segments get the same values as in real mode, so Data, Stack and CodeLinear give the
    // same linear addresses and rows can be written alike for both modes.
    SegSet16(cs, kCodeSeg);
    SegSet16(ss, kStackSeg);
    SegSet16(ds, kDataSeg);
    SegSet16(es, kDataSeg);
    SegSet16(fs, kDataSeg);
    SegSet16(gs, kDataSeg);
    pmtest::UseV86StackAndCode();
    reg_eip = 0;
}

// Every test goes through here before each run, because a run leaves CS, EIP, flags, memory and
// the decoder changed. Anything a case needs beyond the mode has to be set after this call.
void ResetIn(Mode mode) {
    switch (mode) {
    case Mode::Real386: ResetReal(CPU_ARCHTYPE_386FAST); break;
    case Mode::Real486: ResetReal(CPU_ARCHTYPE_486NEWSLOW); break;
    case Mode::RealPentium: ResetReal(CPU_ARCHTYPE_PENTIUMSLOW); break;
    case Mode::RealAuto: ResetReal(CPU_ARCHTYPE_AUTO); break;
    case Mode::Pm0: ResetProtected(0); break;
    case Mode::Pm3: ResetProtected(3); break;
    case Mode::V86Iopl0: ResetV86(0); break;
    case Mode::V86Iopl3: ResetV86(3); break;
    }
    // A previous run may have left its flags in the lazy record instead of in reg_flags. Dropping
    // the record makes the values that a setup writes to reg_flags the ones the next instruction
    // sees.
    DestroyConditionFlags();
    // Tests with TF set leave the trap core installed or switch to it themselves, so the decoder
    // is put back for the next case.
    cpudecoder = CPU_Core_Normal_Run;
    // A waiting request makes the run return early after instructions that enable interrupts,
    // which would spoil the EIP and cycle checks. Tests that want this set it again after the
    // reset.
    PIC_IRQCheck = 0;
}

// Where the instruction stream starts in the current mode (linear).
uint32_t CodeLinear() { return SegPhys(cs) + reg_eip; }

// Writes the bytes at the current CS:EIP, so a setup that wants another start must set reg_eip
// first. The address is linear and does not wrap at 64K: code loaded near offset FFFF continues
// into the next segment. An empty vector writes nothing.
void Load(const std::vector<uint8_t> &code) {
    const uint32_t at = CodeLinear();
    for (size_t i = 0; i < code.size(); i++) mem_writeb(at + static_cast<uint32_t>(i), code[i]);
}

// Calls the normal core directly, whatever cpudecoder holds. With a budget of 1 a plain
// instruction runs alone and leaves CPU_Cycles at -1, the baseline for the cycle checks below. The
// result is a callback number, or 0 when the slice ended for another reason.
int32_t RunSlice(int32_t cycles) {
    CPU_Cycles = cycles;
    return CPU_Core_Normal_Run();
}

// Linear address of offset off in the data segment of the current mode.
uint32_t Data(uint32_t off) { return SegPhys(ds) + off; }
// The offset is added to the base of SS without wrapping. Callers pass an offset that is already
// within 64K, or mask ESP themselves.
uint32_t Stack(uint32_t off) { return SegPhys(ss) + off; }

// The exception or interrupt the run delivered, and what it pushed.
bool Entered(uint32_t v) {
    // Real-mode vector v points at 5000:v, so IP itself is the vector number. This holds only
    // while no handler instruction has run, which is why most cases have a budget of one cycle.
    if (SegValue(cs) == kHandlerSeg && !cpu.pmode) return reg_eip == v;
    // Faults from virtual-8086 code also end here, since their gates lead to ring 0 protected
    // code. A match therefore proves both the vector and that the gate was taken.
    return cpu.pmode && SegValue(cs) == SEL_CODE0 && reg_eip == PmHandler(v);
}
// Protected-mode frame of an exception with an error code.
uint32_t ErrorCode() { return mem_readd(reg_esp); }
// The error code is pushed last and lies at the top, so the saved EIP is four bytes above it. For
// vectors without an error code, such as #UD, EIP is at the top instead and this would read CS.
uint32_t FaultEip() { return mem_readd(reg_esp + 4); }

// One table row, consumed by RunCases in a fixed order: reset to mode, load code, setup, run,
// check. Because setup comes after the load, it can change registers and memory freely and may
// even place the code elsewhere.
struct Case {
    const char *name;
    Mode mode;
    // Left empty in rows that start at another EIP. Their setup moves reg_eip and calls Load
    // itself, since the automatic load has already happened at the default address.
    std::vector<uint8_t> code;
    // May be null, in which case the registers stay as ResetIn left them.
    std::function<void()> setup;
    // Must be set: unlike setup, it is called without a test for null.
    std::function<void()> check;
    // The budget for the run. Rows of two instructions need 2, and the string rows that end in HLT
    // use a larger budget so that the HLT, not the count, ends them.
    int32_t cycles = 1;
};

void ExpectUD() {
    EXPECT_TRUE(Entered(EXCEPTION_UD)) << "cs " << SegValue(cs) << " eip " << std::hex << reg_eip;
}
void ExpectGP0() {
    // Suits the protected and virtual-8086 modes only. Real-mode exceptions push no error code, so
    // ErrorCode would read part of the IP, CS and flags frame.
    EXPECT_TRUE(Entered(EXCEPTION_GP)) << "cs " << SegValue(cs) << " eip " << std::hex << reg_eip;
    EXPECT_EQ(ErrorCode(), 0u);
}

// Rows where the code is known to differ from the intended behaviour; they are run and must
// still fail, so that a mend shows up here.
const std::set<std::string> &KnownDifferences() {
    // Entries are matched by the full row name, so a renamed row silently drops out of the set and
    // two rows with the same name would share an entry. While the set is empty, each row must pass
    // its check in the normal way.
    static const std::set<std::string> rows = {};
    return rows;
}

void RunCases(const std::vector<Case> &cases) {
    for (const auto &c : cases) {
        // Adds the row name to each failure message, which is needed because the checks are
        // lambdas shared between rows and their line numbers do not tell which row failed.
        SCOPED_TRACE(c.name);
        ResetIn(c.mode);
        Load(c.code);
        if (c.setup) c.setup();
        RunSlice(c.cycles);
        if (KnownDifferences().count(c.name)) {
            ::testing::TestPartResultArray failures;
            {
                ::testing::ScopedFakeTestPartResultReporter reporter(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
                // Failures inside this call are collected in the array and not reported. Only the
                // check is covered: a failure raised during setup still counts against the test.
                c.check();
            }
            // The reporter's scope has to close before this line, or the failure of this very
            // expectation would be collected as well and never seen. One failed expectation in the
            // check is enough to keep the row listed.
            EXPECT_GT(failures.size(), 0) << "known difference now behaves as intended: " << c.name;
        } else {
            c.check();
        }
    }
}

// Runs the same opcodes on several CPU types and checks whether they are refused. One row changes
// CPU_ArchitectureType in its setup instead of having a Mode of its own, which works because the
// type is read when the instruction executes.
TEST(CoreSemantics, CpuTypeGates) {
    auto ud = [] { ExpectUD(); };
    // Builds a check that the instruction was accepted and consumed exactly n bytes. The EIP test
    // catches a core that accepts the opcode but skips or misreads its ModRM byte, as in the
    // three-byte INVLPG row.
    auto next = [](uint32_t n) { return [n] { EXPECT_FALSE(Entered(EXCEPTION_UD)); EXPECT_EQ(reg_eip, n); }; };
    // In CPUID leaf 1 the Pentium's EDX of 0x11 has bit 4, the time-stamp counter, beside bit 0.
    // The auto type reports the same as the 486 and yet executes RDTSC. In the SAHF row AH is
    // 0xFF, but only SF, ZF, AF, PF and CF are taken: 0xD5 plus the fixed bit 1 gives 0xD7.
    RunCases({
        {"BSWAP on a 386", Mode::Real386, {0x66, 0x0F, 0xC8}, nullptr, ud},
        {"CMPXCHG byte on a 386", Mode::Real386, {0x0F, 0xB0, 0xC1}, nullptr, ud},
        {"CMPXCHG dword on a 386", Mode::Real386, {0x66, 0x0F, 0xB1, 0xC1}, nullptr, ud},
        {"XADD on a 386", Mode::Real386, {0x0F, 0xC1, 0xC1}, nullptr, ud},
        {"INVD on a 386", Mode::Real386, {0x0F, 0x08}, nullptr, ud},
        {"WBINVD on a 486", Mode::Real486, {0x0F, 0x09}, nullptr, next(2)},
        {"RDTSC on a 486", Mode::Real486, {0x0F, 0x31}, nullptr, ud},
        {"RDTSC on a Pentium", Mode::RealPentium, {0x0F, 0x31}, nullptr, next(2)},
        {"CPUID on a 386", Mode::Real386, {0x0F, 0xA2}, [] { reg_eax = 1; }, ud},
        {"CPUID leaf 1 on a 486", Mode::Real486, {0x0F, 0xA2}, [] { reg_eax = 1; },
         [] { EXPECT_EQ(reg_eax, 0x402u); EXPECT_EQ(reg_edx, 0x1u); EXPECT_EQ(reg_eip, 2u); }},
        {"CPUID leaf 1 on a Pentium", Mode::RealPentium, {0x0F, 0xA2}, [] { reg_eax = 1; },
         [] { EXPECT_EQ(reg_eax, 0x513u); EXPECT_EQ(reg_edx, 0x11u); }},
        {"CPUID leaf 1 on the auto type", Mode::RealAuto, {0x0F, 0xA2}, [] { reg_eax = 1; },
         [] { EXPECT_EQ(reg_eax, 0x402u); EXPECT_EQ(reg_edx, 0x1u); }},
        {"RDTSC on the auto type", Mode::RealAuto, {0x0F, 0x31}, nullptr, next(2)},
        {"BSWAP on the 386 slow type", Mode::Real386, {0x0F, 0xCB}, [] { CPU_ArchitectureType = CPU_ARCHTYPE_386SLOW; }, ud},
        {"INVLPG on a 386 is accepted", Mode::Real386, {0x0F, 0x01, 0x3F}, nullptr, next(3)},
        {"SAHF on a 486 keeps AC", Mode::Real486, {0x9E}, [] { reg_flags = 2 | FLAG_AC; reg_eax = 0xFF00; },
         [] { EXPECT_TRUE(reg_flags & FLAG_AC); EXPECT_EQ(reg_flags & 0xFFF, 0xD7u); }},
    });
}

// Bit tests with an immediate bit number.
TEST(CoreSemantics, BitInstructions) {
    const Mode R = Mode::Real386;
    auto ud = [] { ExpectUD(); };
    // The reg field of the ModRM byte selects the operation: C0 holds 0 and 1F holds 3, both
    // undefined, while E0 holds 4, which is BT. Bit 4 of 0x10 is set, so CF must be set. FillFlags
    // runs first because CF may still be held in the lazy record.
    RunCases({
        {"0F BA /0 is undefined", R, {0x0F, 0xBA, 0xC0, 0x01}, nullptr, ud},
        {"0F BA /3 with 32-bit operands is undefined", R, {0x66, 0x0F, 0xBA, 0x1F, 0x01}, nullptr, ud},
        {"BT with an immediate sets CF", R, {0x0F, 0xBA, 0xE0, 0x04}, [] { reg_eax = 0x10; },
         [] { FillFlags(); EXPECT_TRUE(reg_flags & FLAG_CF); EXPECT_EQ(reg_eip, 4u); }},
    });
}

TEST(CoreSemantics, UndefinedOpcodesOfThe0FPage) {
    // The Pm0 pass covers 32-bit code and a 32-bit stack frame, where the 66 prefix selects 16-bit
    // operands instead of 32-bit ones.
    for (const Mode mode : {Mode::Real386, Mode::Real486, Mode::Pm0}) {
        for (const uint8_t op : {0x04, 0x05, 0x07, 0x0A, 0x0B, 0x0F, 0x10, 0x1F, 0x25, 0x27, 0x2F, 0x30, 0x32,
                                 0x7F, 0xA6, 0xA7, 0xAA, 0xAE, 0xB8, 0xB9, 0xC2, 0xC7, 0xD0, 0xFF}) {
            // The core treats opcodes with and without the operand-size prefix as separate pages,
            // so an opcode missing from one of them has to be checked on both.
            for (const bool size_prefix : {false, true}) {
                SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " 0F " << std::hex << int(op)
                                                << (size_prefix ? " with 66" : ""));
                ResetIn(mode);
                // Taken before the prefix is added, so the final comparison demands that the fault
                // points at the 66 byte and not at the 0F after it.
                const uint32_t start = reg_eip;
                std::vector<uint8_t> code;
                if (size_prefix) code.push_back(0x66);
                // As a ModRM byte, 08 is a memory form with reg field 1. For 0F C7 that encodes
                // CMPXCHG8B, a Pentium instruction, so the row also shows that the 386 and 486
                // types refuse it. The NOPs give a core that wrongly accepts an opcode harmless
                // bytes to go on with.
                code.insert(code.end(), {0x0F, op, 0x08, 0x90, 0x90, 0x90, 0x90, 0x90});
                Load(code);
                reg_ebx = 0x100;
                RunSlice(1);
                ExpectUD();
                // #UD has no error code, so the return address is at the very top of the stack: a
                // dword EIP in protected mode, a word IP in real mode.
                const uint32_t pushed = cpu.pmode ? mem_readd(reg_esp) : real_readw(kStackSeg, reg_sp);
                EXPECT_EQ(pushed, start);
            }
        }
    }
}

// The complement: every other 0F opcode exists (on a Pentium, in real mode, where the
// descriptor instructions 0F 00, 02, 03 are refused and the test-register moves are left out).
TEST(CoreSemantics, DefinedOpcodesOfThe0FPageExecute) {
    // Holds the isolated gaps of the page; the contiguous ones are the ranges in the loop. Both
    // have to agree with the opcodes that UndefinedOpcodesOfThe0FPage expects to fault, except for
    // those that depend on the CPU type.
    const std::set<uint32_t> undefined = {0x04, 0x05, 0x07, 0xA6, 0xA7, 0xAA, 0xAE, 0xB8, 0xB9, 0x25};
    for (uint32_t op = 0; op < 0x100; op++) {
        // The ranges stop short of opcodes that do exist. For example, 0x31, RDTSC, lies between
        // the range ending at 0x30 and the one starting at 0x32, and so it is executed.
        const bool listed = undefined.count(op) || (op >= 0x0A && op <= 0x1F) || (op >= 0x27 && op <= 0x30) ||
                            (op >= 0x32 && op <= 0x7F) || (op >= 0xC2 && op <= 0xC7) || op >= 0xD0;
        if (listed || op == 0x00 || op == 0x02 || op == 0x03 || op == 0x24 || op == 0x26) continue;
        SCOPED_TRACE(testing::Message() << "0F " << std::hex << op);
        ResetIn(Mode::RealPentium);
        // Register forms are the default because they need no memory operand. They are wrong for
        // the two groups handled below, where this byte would itself raise #UD.
        uint8_t rm = 0xC0;
        // 0F 01 and 0F BA are groups selected by the reg field. With C0 they would be SGDT on a
        // register and the undefined BA /0, both refused; E0 selects SMSW and BT, which accept a
        // register.
        if (op == 0x01 || op == 0xBA) rm = 0xE0;
        // LSS, LFS and LGS load a pointer from memory and refuse a register operand. 07 addresses
        // [BX], which is why EBX is set to an offset in the data segment.
        if (op == 0xB2 || op == 0xB4 || op == 0xB5) rm = 0x07;
        // The zero bytes serve as the immediate or displacement of the opcodes that take one, such
        // as the near jumps and the shifts by a count.
        Load({0x0F, static_cast<uint8_t>(op), rm, 0x00, 0x00, 0x00, 0x00, 0x00});
        reg_ebx = 0x100;
        RunSlice(1);
        // Only the absence of #UD is checked here. Results are the business of the other tests.
        EXPECT_FALSE(Entered(EXCEPTION_UD));
    }
}

// Many setups fill a register or memory with a pattern wider than the operand, so that a write of
// the wrong width shows. For instance, MOV [BX],FS must turn FFFFFFFF into FFFF1234, while PUSH DS
// with 32-bit operands must clear the upper half of its slot.
TEST(CoreSemantics, DataMovement) {
    // The 486 type is needed because the CMPXCHG, XADD and BSWAP rows at the end would raise #UD
    // on a 386.
    const Mode R = Mode::Real486;
    // In the SAHF row the record of 7F + 1 = 80 holds OF and SF. SAHF must keep that OF, 0x800,
    // but take SF as clear and CF as set from AH = 01, giving 0x800 + 2 + 1 = 0x803. In the LEAVE
    // row only SP changes: 0200 plus the two bytes popped gives ABCD0202.
    RunCases({
        {"MOV [BX],FS with 32-bit operands writes a word", R, {0x66, 0x8C, 0x27},
         [] { SegSet16(fs, 0x1234); reg_ebx = 0; mem_writed(Data(0), 0xFFFFFFFF); },
         [] { EXPECT_EQ(mem_readd(Data(0)), 0xFFFF1234u); }},
        {"MOV AX,DS keeps the high word", R, {0x8C, 0xD8}, [] { reg_eax = 0xAAAA5555; },
         [] { EXPECT_EQ(reg_eax, 0xAAAA0000u | kDataSeg); }},
        {"8C /6 is invalid", R, {0x8C, 0xF0}, nullptr, [] { ExpectUD(); }},
        {"8E /7 is invalid", R, {0x8E, 0xF8}, nullptr, [] { ExpectUD(); }},
        {"MOV FS,[BX]", R, {0x8E, 0x27}, [] { reg_ebx = 0; mem_writew(Data(0), 0x1357); },
         [] { EXPECT_EQ(SegValue(fs), 0x1357); EXPECT_EQ(SegPhys(fs), 0x13570u); }},
        {"PUSH DS with 32-bit operands writes four bytes", R, {0x66, 0x1E},
         [] { mem_writed(Stack(0xFFC), 0xFFFFFFFF); },
         [] { EXPECT_EQ(reg_esp, 0xFFCu); EXPECT_EQ(mem_readd(Stack(0xFFC)), uint32_t{kDataSeg}); }},
        {"PUSH FS with 16-bit operands", R, {0x0F, 0xA0}, [] { SegSet16(fs, 0x4321); },
         [] { EXPECT_EQ(reg_esp, 0xFFEu); EXPECT_EQ(mem_readw(Stack(0xFFE)), 0x4321); }},
        {"POP GS with 32-bit operands takes four bytes", R, {0x66, 0x0F, 0xA9},
         [] { mem_writed(Stack(0x1000), 0xBEEF2468); },
         [] { EXPECT_EQ(SegValue(gs), 0x2468); EXPECT_EQ(reg_esp, 0x1004u); }},
        {"C6 /3 stores like C6 /0", R, {0xC6, 0x1F, 0x55}, [] { reg_ebx = 0x10; },
         [] { EXPECT_EQ(mem_readb(Data(0x10)), 0x55); EXPECT_EQ(reg_eip, 3u); }},
        {"C7 /5 stores like C7 /0", R, {0xC7, 0x2F, 0x34, 0x12}, [] { reg_ebx = 0x10; },
         [] { EXPECT_EQ(mem_readw(Data(0x10)), 0x1234); EXPECT_EQ(reg_eip, 4u); }},
        {"8F /5 pops like 8F /0", R, {0x8F, 0x2F}, [] { reg_ebx = 0x10; mem_writew(Stack(0x1000), 0x7777); },
         [] { EXPECT_EQ(mem_readw(Data(0x10)), 0x7777); EXPECT_EQ(reg_esp, 0x1002u); }},
        {"PUSHA stores SP from before the first push", R, {0x60}, [] { reg_esp = 0x100; reg_eax = 0x1111; },
         [] {
             // Eight words are 16 bytes: 0x100 - 0x10 = 0xF0.
             EXPECT_EQ(reg_esp, 0xF0u);
             EXPECT_EQ(mem_readw(Stack(0xFE)), 0x1111);
             // AX, CX, DX and BX go to FE, FC, FA and F8, so SP is the fifth word, at F6. It must
             // hold 0x100 and not 0xF8, the value SP has by then.
             EXPECT_EQ(mem_readw(Stack(0xF6)), 0x100);
         }},
        {"POPA skips the SP slot", R, {0x61},
         [] {
             reg_esp = 0xF0;
             // Slot i holds 0x1000 + i, so each register shows which slot it was loaded from. The
             // order from the bottom is DI, SI, BP, SP, BX, DX, CX, AX.
             for (uint32_t i = 0; i < 8; i++) mem_writew(Stack(0xF0 + 2 * i), static_cast<uint16_t>(0x1000 + i));
         },
         [] {
             // Slot 3 holds 0x1003. An ESP of 0x100, which is 0xF0 plus 16, shows that this value
             // was passed over and not loaded.
             EXPECT_EQ(reg_esp, 0x100u);
             EXPECT_EQ(reg_di, 0x1000);
             EXPECT_EQ(reg_bx, 0x1004);
             EXPECT_EQ(reg_ax, 0x1007);
         }},
        {"PUSHAD stores ESP from before the first push", R, {0x66, 0x60}, [] { reg_esp = 0x100; },
         [] { EXPECT_EQ(reg_esp, 0xE0u); EXPECT_EQ(mem_readd(Stack(0xEC)), 0x100u); }},
        {"POP SP takes the popped value", R, {0x5C}, [] { mem_writew(Stack(0x1000), 0x1234); },
         [] { EXPECT_EQ(reg_esp, 0x1234u); }},
        {"POP SS keeps the next instruction in the slice", R, {0x17, 0x89, 0xC4},
         [] { mem_writew(Stack(0x1000), kStackSeg); reg_eax = 0x0800; },
         [] { EXPECT_EQ(reg_eip, 3u); EXPECT_EQ(reg_esp, 0x800u); EXPECT_EQ(CPU_Cycles, -1); }},
        {"MOV SS keeps the next instruction in the slice", R, {0x8E, 0xD0, 0x90}, [] { reg_eax = kStackSeg; },
         [] { EXPECT_EQ(reg_eip, 3u); }},
        {"LSS does not lengthen the slice", R, {0x0F, 0xB2, 0x27, 0x90},
         [] { reg_ebx = 0; mem_writew(Data(0), 0x0800); mem_writew(Data(2), kStackSeg); },
         [] { EXPECT_EQ(reg_eip, 3u); EXPECT_EQ(reg_esp, 0x800u); }},
        {"LES with 32-bit operands reads the selector at +4", R, {0x66, 0xC4, 0x07},
         [] { reg_ebx = 0; mem_writed(Data(0), 0x12345678); mem_writew(Data(4), 0x3100); },
         [] { EXPECT_EQ(reg_eax, 0x12345678u); EXPECT_EQ(SegValue(es), 0x3100); }},
        {"LES with a register operand", R, {0xC4, 0xC0}, nullptr, [] { ExpectUD(); }},
        {"LFS with a register operand", R, {0x0F, 0xB4, 0xC0}, nullptr, [] { ExpectUD(); }},
        {"LEA with a register operand", R, {0x8D, 0xC0}, nullptr, [] { ExpectUD(); }},
        {"LEA with 32-bit addressing ignores the override base", R, {0x26, 0x66, 0x67, 0x8D, 0x44, 0x24, 0x10},
         [] { reg_esp = 0x12345678; },
         [] { EXPECT_EQ(reg_eax, 0x12345688u); }},
        {"XCHG [BX],AL", R, {0x86, 0x07}, [] { reg_ebx = 0; reg_eax = 0x11; mem_writeb(Data(0), 0x22); },
         [] { EXPECT_EQ(reg_al, 0x22); EXPECT_EQ(mem_readb(Data(0)), 0x11); }},
        {"XCHG EAX,ESI", R, {0x66, 0x96}, [] { reg_eax = 1; reg_esi = 0x80000000; },
         [] { EXPECT_EQ(reg_eax, 0x80000000u); EXPECT_EQ(reg_esi, 1u); }},
        {"0F B7 with 16-bit operands moves a word", R, {0x0F, 0xB7, 0xC3}, [] { reg_eax = 0xFFFFFFFF; reg_ebx = 0x8001; },
         [] { EXPECT_EQ(reg_eax, 0xFFFF8001u); }},
        {"0F BF with 16-bit operands moves a word", R, {0x0F, 0xBF, 0xC3}, [] { reg_eax = 0x12340000; reg_ebx = 0x8001; },
         [] { EXPECT_EQ(reg_eax, 0x12348001u); }},
        {"MOVSX AX,BL", R, {0x0F, 0xBE, 0xC3}, [] { reg_eax = 0x12340000; reg_ebx = 0x80; },
         [] { EXPECT_EQ(reg_eax, 0x1234FF80u); }},
        {"CBW", R, {0x98}, [] { reg_eax = 0x12340080; }, [] { EXPECT_EQ(reg_eax, 0x1234FF80u); }},
        {"CWDE", R, {0x66, 0x98}, [] { reg_eax = 0x12348000; }, [] { EXPECT_EQ(reg_eax, 0xFFFF8000u); }},
        {"CWD", R, {0x99}, [] { reg_eax = 0x8000; reg_edx = 0x12340000; }, [] { EXPECT_EQ(reg_edx, 0x1234FFFFu); }},
        {"CDQ negative", R, {0x66, 0x99}, [] { reg_eax = 0x80000000; }, [] { EXPECT_EQ(reg_edx, 0xFFFFFFFFu); }},
        {"CDQ positive", R, {0x66, 0x99}, [] { reg_eax = 0x7FFFFFFF; reg_edx = 5; }, [] { EXPECT_EQ(reg_edx, 0u); }},
        {"SAHF takes OF from the record and the rest from AH", R, {0x9E},
         [] { reg_flags = 2; LAZY_Record<uint8_t>(LAZY_ADD8, 0x7F, 1, 0x80); reg_eax = 0x0100; },
         [] { EXPECT_EQ(reg_flags & 0xFFF, 0x803u); }},
        {"LAHF", R, {0x9F}, [] { reg_flags = 2 | FLAG_CF | FLAG_ZF | FLAG_OF; reg_eax = 0; },
         [] { EXPECT_EQ(reg_ah, 0x43); }},
        {"FS override", R, {0x64, 0x8B, 0x07},
         [] { SegSet16(fs, 0x3100); reg_ebx = 0x10; mem_writew(0x31010, 0x6464); }, [] { EXPECT_EQ(reg_ax, 0x6464); }},
        {"GS override on BP addressing", R, {0x65, 0x8B, 0x46, 0x02},
         [] { SegSet16(gs, 0x3200); reg_ebp = 0x10; mem_writew(0x32012, 0x6565); }, [] { EXPECT_EQ(reg_ax, 0x6565); }},
        {"a displacement across a page boundary", R, {},
         [] { reg_eip = 0xFFD; Load({0x8B, 0x1E, 0x34, 0x12}); mem_writew(Data(0x1234), 0x9876); },
         [] { EXPECT_EQ(reg_bx, 0x9876); EXPECT_EQ(reg_eip, 0x1001u); }},
        {"a displacement past offset FFFF comes from offset 0000 of CS", R, {},
         [] {
             // The two bytes of opcode and ModRM fill offsets FFFE and FFFF, so the displacement
             // has to be fetched after the instruction pointer has wrapped.
             reg_eip = 0xFFFE;
             Load({0x8B, 0x1E});
             mem_writew(SegPhys(cs), 0x1234);
             // A decoy: this is where a fetch that runs on linearly, without wrapping, would find
             // its displacement.
             mem_writew(SegPhys(cs) + 0x10000, 0x4321);
             mem_writew(Data(0x1234), 0x5432);
             // Reached only through the decoy displacement 0x4321, so BX tells the two fetches
             // apart: 0x5432 if IP wrapped, 0x1111 if it did not.
             mem_writew(Data(0x4321), 0x1111);
         },
         [] { EXPECT_EQ(reg_bx, 0x5432); EXPECT_EQ(reg_eip, 2u); }},
        {"MOV EAX,imm32 across a page boundary", R, {},
         [] { reg_eip = 0xFFC; Load({0x66, 0xB8, 0x78, 0x56, 0x34, 0x12}); },
         [] { EXPECT_EQ(reg_eax, 0x12345678u); EXPECT_EQ(reg_eip, 0x1002u); }},
        {"XLAT with an override", R, {0x26, 0xD7},
         [] { SegSet16(es, 0x3100); reg_ebx = 0x10; reg_eax = 2; mem_writeb(0x31012, 0x4B); },
         [] { EXPECT_EQ(reg_al, 0x4B); }},
        {"PUSH Ib with 32-bit operands sign-extends", R, {0x66, 0x6A, 0xFE},
         [] { mem_writed(Stack(0xFFC), 0); }, [] { EXPECT_EQ(mem_readd(Stack(0xFFC)), 0xFFFFFFFEu); }},
        {"PUSH Iw", R, {0x68, 0x34, 0x12}, nullptr,
         [] { EXPECT_EQ(mem_readw(Stack(0xFFE)), 0x1234); EXPECT_EQ(reg_eip, 3u); }},
        {"PUSH dword [BX]", R, {0x66, 0xFF, 0x37}, [] { reg_ebx = 0; mem_writed(Data(0), 0x89ABCDEF); },
         [] { EXPECT_EQ(mem_readd(Stack(0xFFC)), 0x89ABCDEFu); EXPECT_EQ(reg_esp, 0xFFCu); }},
        {"XLAT with 32-bit addressing does not wrap", R, {0x67, 0xD7},
         [] { reg_ebx = 0x10000; reg_eax = 1; mem_writeb(Data(0x10001), 0x3C); },
         [] { EXPECT_EQ(reg_al, 0x3C); }},
        {"MOV AL,[moffs16] with an override", R, {0x26, 0xA0, 0x10, 0x00},
         [] { SegSet16(es, 0x3100); mem_writeb(0x31010, 0x5E); }, [] { EXPECT_EQ(reg_al, 0x5E); }},
        {"MOV [moffs32],EAX", R, {0x66, 0x67, 0xA3, 0x00, 0x00, 0x01, 0x00}, [] { reg_eax = 0xDEADBEEF; },
         [] { EXPECT_EQ(mem_readd(Data(0x10000)), 0xDEADBEEFu); EXPECT_EQ(reg_eip, 7u); }},
        {"ENTER 8,0", R, {0xC8, 0x08, 0x00, 0x00}, [] { reg_ebp = 0x5555; },
         [] { EXPECT_EQ(reg_ebp, 0xFFEu); EXPECT_EQ(reg_esp, 0xFF6u); EXPECT_EQ(mem_readw(Stack(0xFFE)), 0x5555); }},
        {"LEAVE on a 16-bit stack keeps the high word of ESP", R, {0xC9},
         [] { reg_esp = 0xABCD0010; reg_ebp = 0x00120200; mem_writew(Stack(0x200), 0x4444); },
         [] { EXPECT_EQ(reg_esp, 0xABCD0202u); EXPECT_EQ(reg_ebp, 0x00124444u); }},
        {"CMPXCHG flags follow accumulator minus destination", R, {0x0F, 0xB0, 0x0F},
         [] { reg_eax = 1; reg_ecx = 9; reg_ebx = 0; mem_writeb(Data(0), 2); },
         [] {
             // The values differ, so AL receives the destination and the destination keeps its 2;
             // CL is not stored.
             EXPECT_EQ(reg_al, 2);
             EXPECT_EQ(mem_readb(Data(0)), 2);
             // 1 - 2 borrows and gives FF, so CF and SF are set while OF and ZF are clear. With
             // the operands the other way round, 2 - 1 = 1 would leave both CF and SF clear.
             EXPECT_TRUE(get_CF());
             EXPECT_TRUE(get_SF());
             EXPECT_FALSE(get_OF());
             EXPECT_FALSE(get_ZF());
         }},
        {"CMPXCHG equal stores the source", R, {0x66, 0x0F, 0xB1, 0x0F},
         [] { reg_eax = 0x12345678; reg_ecx = 9; reg_ebx = 0; mem_writed(Data(0), 0x12345678); },
         [] { EXPECT_EQ(mem_readd(Data(0)), 9u); EXPECT_TRUE(get_ZF()); EXPECT_EQ(reg_eax, 0x12345678u); }},
        {"XADD with one register doubles it", R, {0x0F, 0xC0, 0xC0}, [] { reg_eax = 0x41; },
         [] { EXPECT_EQ(reg_al, 0x82); EXPECT_TRUE(get_OF()); }},
        {"XADD dword memory", R, {0x66, 0x0F, 0xC1, 0x07},
         [] { reg_ebx = 0; reg_eax = 0x80000000; mem_writed(Data(0), 0x80000001); },
         [] { EXPECT_EQ(mem_readd(Data(0)), 1u); EXPECT_EQ(reg_eax, 0x80000001u); EXPECT_TRUE(get_CF()); }},
        {"BSWAP EDI", R, {0x66, 0x0F, 0xCF}, [] { reg_edi = 0x01020304; }, [] { EXPECT_EQ(reg_edi, 0x04030201u); }},
    });
}

// The sixteen conditions for SETcc, Jcc short and Jcc near.
bool Condition(uint32_t cc, uint32_t f) {
    // Converting each masked value to bool makes the flags comparable. The raw bits of SF and OF
    // lie at different positions, so comparing them directly would call two set flags unequal.
    const bool cf = f & FLAG_CF, zf = f & FLAG_ZF, sf = f & FLAG_SF, of = f & FLAG_OF, pf = f & FLAG_PF;
    bool r = false;
    // Conditions come in pairs that share a test, and the low bit of cc inverts it. For example,
    // cc 13 selects case 6, SF differs from OF, and being odd it is true when the two are equal.
    switch (cc >> 1) {
    case 0: r = of; break;
    case 1: r = cf; break;
    case 2: r = zf; break;
    case 3: r = cf || zf; break;
    case 4: r = sf; break;
    case 5: r = pf; break;
    case 6: r = sf != of; break;
    case 7: r = zf || sf != of; break;
    }
    return (cc & 1) ? !r : r;
}

TEST(CoreSemantics, ConditionsOfSetAndJump) {
    // Besides the single flags, the set has SF with OF, where the signed comparison sees them as
    // equal, and pairs with ZF, where a combined condition such as case 7 has two reasons to hold
    // or only one.
    const uint32_t flag_sets[] = {0,       FLAG_CF, FLAG_ZF,           FLAG_SF,           FLAG_OF,
                                  FLAG_PF, FLAG_SF | FLAG_OF, FLAG_ZF | FLAG_OF, FLAG_CF | FLAG_ZF};
    for (uint32_t cc = 0; cc < 16; cc++) {
        for (const uint32_t f : flag_sets) {
            SCOPED_TRACE(testing::Message() << "cc " << cc << " flags " << std::hex << f);
            const bool taken = Condition(cc, f);
            const struct {
                std::vector<uint8_t> code;
                // Expected EIP for each form: its length alone when not taken, or length plus
                // displacement when taken. The short form gives 2 + 0x10 = 0x12, the near form 4 +
                // 0x100 = 0x104, and the one with 32-bit operands 7 + 0x100 = 0x107.
                uint32_t taken_eip, fall_eip;
            } forms[] = {
                {{static_cast<uint8_t>(0x70 + cc), 0x10}, 0x12, 2},
                {{0x0F, static_cast<uint8_t>(0x80 + cc), 0x00, 0x01}, 0x104, 4},
                {{0x66, 0x0F, static_cast<uint8_t>(0x80 + cc), 0x00, 0x01, 0x00, 0x00}, 0x107, 7},
            };
            for (const auto &form : forms) {
                ResetIn(Mode::Real486);
                Load(form.code);
                // Has to follow ResetIn, which discards the lazy record; otherwise the jump could
                // be decided by flags of an earlier instruction.
                reg_flags = 2 | f;
                RunSlice(1);
                EXPECT_EQ(reg_eip, taken ? form.taken_eip : form.fall_eip);
            }
            ResetIn(Mode::Real486);
            // 3F addresses [BX] with a reg field of 7. SETcc ignores that field, so the
            // instruction must still work and be three bytes long.
            Load({0x0F, static_cast<uint8_t>(0x90 + cc), 0x3F});
            reg_flags = 2 | f;
            reg_ebx = 0;
            // Neither 0 nor 1, so a false condition that stores nothing is told apart from one
            // that stores 0.
            mem_writeb(Data(0), 0x77);
            RunSlice(1);
            EXPECT_EQ(mem_readb(Data(0)), taken ? 1 : 0);
            EXPECT_EQ(reg_eip, 3u);
        }
    }
}

TEST(CoreSemantics, ControlTransfers) {
    const Mode R = Mode::Real486;
    // From 0x1FFF0, the Jcc ends at 0x1FFF5. Adding 0x10 to the low word alone wraps to 0005, and
    // the high word stays, giving 0x10005. The JMP in the next row ends at 0x1FFF4 and masks the
    // whole sum to 16 bits, giving 0x0004. BOUND compares signed: -1 lies between 0x80000000 and
    // 0, while 1 does not.
    RunCases({
        {"Jcc rel16 in 32-bit code keeps the high word", Mode::Pm0, {},
         [] { reg_eip = 0x1FFF0; Load({0x66, 0x0F, 0x84, 0x10, 0x00}); reg_flags = 2 | FLAG_ZF; },
         [] { EXPECT_EQ(reg_eip, 0x10005u); }},
        {"JMP rel16 in 32-bit code clears the high word", Mode::Pm0, {},
         [] { reg_eip = 0x1FFF0; Load({0x66, 0xE9, 0x10, 0x00}); }, [] { EXPECT_EQ(reg_eip, 0x0004u); }},
        {"JMP rel32 in 32-bit code", Mode::Pm0, {0xE9, 0x00, 0x00, 0x01, 0x00}, nullptr,
         [] { EXPECT_EQ(reg_eip, kPmCode + 5 + 0x10000u); }},
        {"CALL rel16 in 32-bit code pushes a word", Mode::Pm0, {0x66, 0xE8, 0x10, 0x00}, nullptr,
         [] { EXPECT_EQ(reg_eip, (kPmCode + 4 + 0x10) & 0xFFFFu); EXPECT_EQ(reg_esp, 0x8FFEu);
              // The stack starts at 0x9000, so ESP at 0x8FFE proves that two bytes were pushed and
              // not four, although the code segment is 32-bit.
              EXPECT_EQ(mem_readw(0x8FFE), kPmCode + 4); }},
        {"LOOP with 67 counts ECX", R, {0x67, 0xE2, 0x10}, [] { reg_ecx = 0x10000; },
         [] { EXPECT_EQ(reg_ecx, 0xFFFFu); EXPECT_EQ(reg_eip, 0x13u); }},
        {"LOOP without 67 counts CX only", R, {0xE2, 0x10}, [] { reg_ecx = 0x10000; },
         [] { EXPECT_EQ(reg_ecx, 0x1FFFFu); EXPECT_EQ(reg_eip, 0x12u); }},
        {"LOOPE stops on ZF clear", R, {0xE1, 0x10}, [] { reg_ecx = 5; reg_flags = 2; },
         [] { EXPECT_EQ(reg_ecx, 4u); EXPECT_EQ(reg_eip, 2u); }},
        {"LOOPNE runs on ZF clear", R, {0xE0, 0x10}, [] { reg_ecx = 5; reg_flags = 2; },
         [] { EXPECT_EQ(reg_ecx, 4u); EXPECT_EQ(reg_eip, 0x12u); }},
        {"JECXZ with 67 sees the high word", R, {0x67, 0xE3, 0x10}, [] { reg_ecx = 0x10000; },
         [] { EXPECT_EQ(reg_eip, 3u); }},
        {"RET 8 with 32-bit operands", Mode::Pm0, {0xC2, 0x08, 0x00},
         [] { reg_esp = 0x8000; mem_writed(0x8000, 0x12345678); },
         [] { EXPECT_EQ(reg_eip, 0x12345678u); EXPECT_EQ(reg_esp, 0x800Cu); }},
        {"CALL [BX] then pushes the next IP", R, {0xFF, 0x17},
         [] { reg_ebx = 0; mem_writew(Data(0), 0x4321); },
         [] { EXPECT_EQ(reg_eip, 0x4321u); EXPECT_EQ(mem_readw(Stack(0xFFE)), 2); }},
        {"CALL far register form is invalid", R, {0xFF, 0xD8}, nullptr, [] { ExpectUD(); }},
        {"JMP far register form is invalid", R, {0xFF, 0xE8}, nullptr, [] { ExpectUD(); }},
        {"BOUND with a register operand is invalid", R, {0x62, 0xC0}, nullptr, [] { ExpectUD(); }},
        {"BOUND dword within range", R, {0x66, 0x62, 0x07},
         [] { reg_ebx = 0; reg_eax = 0xFFFFFFFF; mem_writed(Data(0), 0x80000000); mem_writed(Data(4), 0); },
         [] { EXPECT_EQ(reg_eip, 3u); }},
        {"BOUND dword above range", R, {0x66, 0x62, 0x07},
         [] { reg_ebx = 0; reg_eax = 1; mem_writed(Data(0), 0x80000000); mem_writed(Data(4), 0); },
         [] { EXPECT_TRUE(Entered(5)); EXPECT_EQ(real_readw(kStackSeg, reg_sp), 0); }},
        {"JMP far with 32-bit offset in real mode", R, {0x66, 0xEA, 0x34, 0x12, 0x00, 0x00, 0x00, 0x31}, nullptr,
         [] { EXPECT_EQ(SegValue(cs), 0x3100); EXPECT_EQ(reg_eip, 0x1234u); }},
        {"INT3 in virtual-8086 mode with IOPL 0 is delivered", Mode::V86Iopl0, {0xCC}, nullptr,
         [] { EXPECT_TRUE(Entered(3)); EXPECT_TRUE(cpu.trap_skip); }},
        {"INTO in virtual-8086 mode with IOPL 0 faults", Mode::V86Iopl0, {0xCE},
         [] { reg_flags |= FLAG_OF; }, [] { ExpectGP0(); }},
        {"INT 21h in virtual-8086 mode with IOPL 3 is delivered", Mode::V86Iopl3, {0xCD, 0x21}, nullptr,
         [] { EXPECT_FALSE(Entered(EXCEPTION_GP)); EXPECT_TRUE(cpu.trap_skip); }},
        {"ICEBP in virtual-8086 mode with IOPL 0 is delivered", Mode::V86Iopl0, {0xF1}, nullptr,
         [] { EXPECT_TRUE(Entered(1)); EXPECT_TRUE(cpu.trap_skip); }},
    });
}

TEST(CoreSemantics, TransfersThatLeaveTheRun) {
    // A far JMP with TF set hands the target's first instruction to the trap core.
    ResetIn(Mode::Real486);
    // JMP FAR 2000:0100, the same code segment at another offset, so that the target can be
    // written through kCodeSeg.
    Load({0xEA, 0x00, 0x01, 0x00, 0x20});
    real_writeb(kCodeSeg, 0x100, 0x90);
    reg_flags = 2 | FLAG_TF;
    // Ten cycles were given, yet the run has to end right after the jump: the next instruction
    // must be stepped, and the normal core does not step.
    EXPECT_EQ(RunSlice(10), 0);
    EXPECT_EQ(cpudecoder, CPU_Core_Normal_Trap_Run);
    EXPECT_EQ(reg_eip, 0x100u);
    // Calls the trap core through the pointer, as a main loop would. It executes the NOP at 0x100
    // and then delivers vector 1.
    cpudecoder();
    EXPECT_TRUE(Entered(1));
    // The debug exception is a trap, so the saved IP is the one after the NOP, 0x101.
    EXPECT_EQ(real_readw(kStackSeg, reg_sp), 0x101);
    // The trap core hands control back after its one instruction. The handler itself is entered
    // with TF clear and must run at normal speed.
    EXPECT_EQ(cpudecoder, CPU_Core_Normal_Run);

    // Far CALL through memory with TF set.
    ResetIn(Mode::Real486);
    // FF with reg field 3 is a far CALL whose pointer lies at [BX]: offset word first, then the
    // segment.
    Load({0xFF, 0x1F});
    reg_ebx = 0;
    real_writew(kDataSeg, 0, 0x200);
    real_writew(kDataSeg, 2, kCodeSeg);
    reg_flags = 2 | FLAG_TF;
    EXPECT_EQ(RunSlice(10), 0);
    EXPECT_EQ(cpudecoder, CPU_Core_Normal_Trap_Run);
    EXPECT_EQ(reg_eip, 0x200u);

    // IRET that enables interrupts with a request waiting returns at once; without one it goes on.
    for (const int32_t irq : {1, 0}) {
        SCOPED_TRACE(irq);
        ResetIn(Mode::Real486);
        Load({0xCF});
        real_writew(kCodeSeg, 0x10, 0x9090);
        // The frame an IRET pops, from the bottom: IP, CS, FLAGS. The value 0x202 is IF plus the
        // fixed bit 1.
        real_writew(kStackSeg, 0x1000, 0x10);
        real_writew(kStackSeg, 0x1002, kCodeSeg);
        real_writew(kStackSeg, 0x1004, 0x202);
        PIC_IRQCheck = irq;
        EXPECT_EQ(RunSlice(3), 0);
        EXPECT_EQ(reg_eip, irq ? 0x10u : 0x12u);
        PIC_IRQCheck = 0;
    }

    // IRET that restores TF installs the trap core.
    ResetIn(Mode::Real486);
    Load({0xCF});
    real_writew(kStackSeg, 0x1000, 0x10);
    real_writew(kStackSeg, 0x1002, kCodeSeg);
    // 0x102 is TF plus the fixed bit 1, with IF clear, so the early return can only be due to TF.
    real_writew(kStackSeg, 0x1004, 0x102);
    EXPECT_EQ(RunSlice(10), 0);
    EXPECT_EQ(cpudecoder, CPU_Core_Normal_Trap_Run);
    EXPECT_EQ(reg_eip, 0x10u);

    // POPF that sets IF with a request waiting returns to the main loop after the POPF.
    ResetIn(Mode::Real486);
    Load({0x9D, 0x90, 0x90});
    real_writew(kStackSeg, 0x1000, 0x202);
    PIC_IRQCheck = 1;
    EXPECT_EQ(RunSlice(10), 0);
    EXPECT_EQ(reg_eip, 1u);
    // One of the ten cycles was used. The remaining nine are kept and not thrown away, so the
    // slice can continue after the interrupt has been taken.
    EXPECT_EQ(CPU_Cycles, 9);
    PIC_IRQCheck = 0;

    // POPF that leaves IF clear goes on even with a request waiting.
    ResetIn(Mode::Real486);
    Load({0x9D, 0x90, 0x90});
    real_writew(kStackSeg, 0x1000, 0x002);
    PIC_IRQCheck = 1;
    EXPECT_EQ(RunSlice(3), 0);
    // All three instructions ran, since a request cannot be served while IF is clear and leaving
    // the loop would gain nothing.
    EXPECT_EQ(reg_eip, 3u);
    PIC_IRQCheck = 0;

    // HLT folds the flags, gives up the slice and resumes after itself.
    ResetIn(Mode::Real486);
    Load({0xF4});
    EXPECT_EQ(RunSlice(10), 0);
    // HLT is one byte long, so the stored resume address is 1. Storing 0 would execute the HLT
    // again after the interrupt that was meant to end it.
    EXPECT_EQ(cpu.hlt.eip, 1u);
}

TEST(CoreSemantics, SystemInstructions) {
    const Mode R = Mode::Real486;
    auto ud = [] { ExpectUD(); };
    auto gp = [] { ExpectGP0(); };
    // The refusals differ in kind: an encoding or mode that lacks the instruction gives #UD, and
    // missing privilege gives #GP with error code 0. Near the end, a failed MOV SS still gets its
    // extra cycle, so one handler instruction runs and EIP ends two bytes into the handler,
    // whereas a failed POP SS stops at its first byte.
    RunCases({
        // Real-mode refusals and forms.
        {"SLDT in real mode", R, {0x0F, 0x00, 0xC0}, nullptr, ud},
        {"VERR in real mode", R, {0x0F, 0x00, 0xE0}, nullptr, ud},
        {"LAR in real mode", R, {0x0F, 0x02, 0xC1}, nullptr, ud},
        {"LSL in real mode", R, {0x0F, 0x03, 0xC1}, nullptr, ud},
        {"ARPL in real mode", R, {0x63, 0xC8}, nullptr, ud},
        {"SGDT register form", R, {0x0F, 0x01, 0xC0}, nullptr, ud},
        {"SIDT register form", R, {0x0F, 0x01, 0xC8}, nullptr, ud},
        {"LGDT register form in real mode", R, {0x0F, 0x01, 0xD0}, nullptr, ud},
        {"0F 01 /5 register form", R, {0x0F, 0x01, 0xE8}, nullptr, ud},
        {"INVLPG register form", R, {0x0F, 0x01, 0xF8}, nullptr, ud},
        {"0F 01 /5 memory form does nothing", R, {0x0F, 0x01, 0x2F, 0x90},
         [] { reg_ebx = 0; mem_writed(Data(0), 0x11223344); },
         [] { EXPECT_EQ(reg_eip, 3u); EXPECT_EQ(mem_readd(Data(0)), 0x11223344u); }},
        {"SGDT with 16-bit operands stores four base bytes", R, {0x0F, 0x01, 0x07},
         [] { reg_ebx = 0; CPU_LGDT(0x1234, 0xAB123456); mem_writeb(Data(6), 0x99); },
         [] {
             // The limit takes bytes 0 and 1 and the base bytes 2 to 5. Byte 5 must hold AB even
             // with 16-bit operands, while byte 6 keeps its marker 0x99.
             EXPECT_EQ(mem_readw(Data(0)), 0x1234);
             EXPECT_EQ(mem_readd(Data(2)), 0xAB123456u);
             EXPECT_EQ(mem_readb(Data(6)), 0x99);
         }},
        {"LGDT with 16-bit operands drops the top byte", R, {0x0F, 0x01, 0x17},
         [] { reg_ebx = 0; mem_writew(Data(0), 0x3FF); mem_writed(Data(2), 0xAB123456); },
         [] { EXPECT_EQ(CPU_SGDT_base(), 0x00123456u); EXPECT_EQ(CPU_SGDT_limit(), 0x3FFu); }},
        {"LIDT with 32-bit operands keeps the whole base", R, {0x66, 0x0F, 0x01, 0x1F},
         [] { reg_ebx = 0; mem_writew(Data(0), 0x7FF); mem_writed(Data(2), 0xAB123456); },
         [] { EXPECT_EQ(CPU_SIDT_base(), 0xAB123456u); EXPECT_EQ(CPU_SIDT_limit(), 0x7FFu); }},
        {"SMSW EAX returns the whole CR0", R, {0x66, 0x0F, 0x01, 0xE0}, [] { cpu.cr0 = 0x60000010; },
         [] { EXPECT_EQ(reg_eax, 0x60000010u); }},
        {"SMSW AX returns the low word", R, {0x0F, 0x01, 0xE0}, [] { cpu.cr0 = 0x60000010; reg_eax = 0xFFFFFFFF; },
         [] { EXPECT_EQ(reg_eax, 0xFFFF0010u); }},
        {"SMSW to memory writes a word", R, {0x66, 0x0F, 0x01, 0x27},
         [] { cpu.cr0 = 0x60000010; reg_ebx = 0; mem_writed(Data(0), 0xFFFFFFFF); },
         [] { EXPECT_EQ(mem_readd(Data(0)), 0xFFFF0010u); }},
        {"MOV EAX,CR0 with mod 00", R, {0x0F, 0x20, 0x00}, [] { cpu.cr0 = 0x60000010; reg_eax = 0; },
         [] { EXPECT_EQ(reg_eax, 0x60000010u); EXPECT_EQ(reg_eip, 3u); }},
        {"MOV EBX,CR0 with mod 01", R, {0x0F, 0x20, 0x43}, [] { cpu.cr0 = 0x60000010; },
         [] { EXPECT_EQ(reg_ebx, 0x60000010u); EXPECT_EQ(reg_eip, 3u); }},
        {"CLTS clears TS in place", R, {0x0F, 0x06}, [] { cpu.cr0 = 0x60000018; },
         [] { EXPECT_EQ(cpu.cr0, 0x60000010u); }},
        {"CLI at CPL 3 with IOPL 0", Mode::Pm3, {0xFA}, nullptr, gp},
        {"STI in virtual-8086 mode with IOPL 0", Mode::V86Iopl0, {0xFB}, nullptr, gp},
        {"HLT at CPL 3", Mode::Pm3, {0xF4}, nullptr, gp},
        {"HLT in virtual-8086 mode", Mode::V86Iopl3, {0xF4}, nullptr, gp},
        {"CLTS at CPL 3", Mode::Pm3, {0x0F, 0x06}, nullptr, gp},
        {"INVD at CPL 3", Mode::Pm3, {0x0F, 0x08}, nullptr, gp},
        {"WBINVD at CPL 3", Mode::Pm3, {0x0F, 0x09}, nullptr, gp},
        {"LGDT at CPL 3", Mode::Pm3, {0x0F, 0x01, 0x13}, [] { reg_ebx = 0x8000; }, gp},
        {"LGDT register form at CPL 3", Mode::Pm3, {0x0F, 0x01, 0xD0}, nullptr, gp},
        {"LIDT register form at CPL 0", Mode::Pm0, {0x0F, 0x01, 0xD8}, nullptr, ud},
        {"INVLPG at CPL 3", Mode::Pm3, {0x0F, 0x01, 0x3B}, [] { reg_ebx = 0x8000; }, gp},
        {"LLDT at CPL 3", Mode::Pm3, {0x0F, 0x00, 0xD0}, [] { reg_eax = SEL_LDT; }, gp},
        {"LTR at CPL 3", Mode::Pm3, {0x0F, 0x00, 0xD8}, [] { reg_eax = SEL_TSS; }, gp},
        {"SGDT at CPL 3", Mode::Pm3, {0x0F, 0x01, 0x03}, [] { reg_ebx = 0x7800; },
         [] { EXPECT_EQ(mem_readw(0x7800), kGdtEntries * 8 - 1); EXPECT_EQ(mem_readd(0x7802), kGdtBase); }},
        {"SMSW at CPL 3", Mode::Pm3, {0x0F, 0x01, 0xE0}, nullptr,
         [] { EXPECT_EQ(reg_eax & 1, 1u); EXPECT_EQ(reg_eip, kPmCode + 3); }},
        {"0F 00 /6", Mode::Pm0, {0x0F, 0x00, 0xF0}, nullptr, ud},
        {"0F 00 /7", Mode::Pm0, {0x0F, 0x00, 0xF8}, nullptr, ud},
        {"SLDT EAX writes only AX", Mode::Pm0, {0x0F, 0x00, 0xC0}, [] { reg_eax = 0xFFFFFFFF; },
         [] { EXPECT_EQ(reg_eax, 0xFFFF0000u | SEL_LDT); }},
        {"STR to memory", Mode::Pm0, {0x0F, 0x00, 0x0B}, [] { reg_ebx = 0x7800; mem_writed(0x7800, 0xFFFFFFFF); },
         [] { EXPECT_EQ(mem_readd(0x7800), 0xFFFF0000u | SEL_TSS); }},
        {"VERR on readable code", Mode::Pm0, {0x0F, 0x00, 0xE0}, [] { reg_eax = SEL_CODE0; },
         [] { EXPECT_TRUE(get_ZF()); }},
        {"VERW on code", Mode::Pm0, {0x0F, 0x00, 0xE8}, [] { reg_eax = SEL_CODE0; reg_flags = 2 | FLAG_ZF; },
         [] { EXPECT_FALSE(get_ZF()); }},
        {"SLDT in virtual-8086 mode", Mode::V86Iopl3, {0x0F, 0x00, 0xC0}, nullptr, ud},
        {"LAR in virtual-8086 mode", Mode::V86Iopl3, {0x0F, 0x02, 0xC1}, nullptr, ud},
        {"ARPL in virtual-8086 mode", Mode::V86Iopl3, {0x63, 0xC8}, nullptr, ud},
        {"failed LAR leaves the destination", Mode::Pm0, {0x0F, 0x02, 0xC1},
         [] { reg_eax = 0x12345678; reg_ecx = 0xFFF8; reg_flags = 2 | FLAG_ZF; },
         [] { EXPECT_EQ(reg_eax, 0x12345678u); EXPECT_FALSE(get_ZF()); }},
        {"LSL of a flat data segment", Mode::Pm0, {0x0F, 0x03, 0xC1}, [] { reg_ecx = SEL_DATA0; },
         [] { EXPECT_EQ(reg_eax, 0xFFFFFFFFu); EXPECT_TRUE(get_ZF()); }},
        {"ARPL on a memory word leaves the bytes after it", Mode::Pm0, {0x63, 0x0B},
         [] { reg_ebx = 0x7800; reg_ecx = 3; mem_writed(0x7800, 0xAAAA0010); },
         [] { EXPECT_EQ(mem_readd(0x7800), 0xAAAA0013u); EXPECT_TRUE(get_ZF()); }},
        {"ARPL with 32-bit operands zero-extends a register", Mode::Pm0, {0x63, 0xC8},
         [] { reg_eax = 0xFFFF0010; reg_ecx = 3; },
         [] { EXPECT_EQ(reg_eax, 0x13u); EXPECT_TRUE(get_ZF()); }},
        {"LDS with a failing selector keeps the offset register", Mode::Pm0, {0xC5, 0x03},
         [] { reg_ebx = 0x7800; reg_eax = 0x55; mem_writed(0x7800, 0x11111111); mem_writew(0x7804, 0xFFFB); },
         [] {
             EXPECT_TRUE(Entered(EXCEPTION_GP));
             // The error code is the selector without its two RPL bits: FFFB becomes FFF8.
             EXPECT_EQ(ErrorCode(), 0xFFF8u);
             // The saved EIP is that of the LDS itself, so a handler can repair the cause and run
             // it again. This is also why EAX must still hold 0x55: the offset may be written only
             // after the segment load has succeeded.
             EXPECT_EQ(FaultEip(), kPmCode);
             EXPECT_EQ(reg_eax, 0x55u);
         }},
        {"MOV Eb,Gb modrm 05 with 32-bit addressing in 16-bit code checks DS", Mode::Pm0,
         {},
         [] {
             // Makes the running code 16-bit by changing the selector and the size flag directly.
             // The code base is not changed, so Load still writes to kPmCode.
             Segs.val[cs] = SEL_CODE16;
             cpu.code.big = false;
             // A code segment can be loaded into DS when it is readable, but it can never be
             // written. The load succeeds and the store is what has to fault.
             CPU_SetSegGeneral(ds, SEL_CODE0);
             // The 67 prefix makes ModRM 05 mean a bare 32-bit displacement, here 0x7800. Without
             // it, in 16-bit code, the same byte means [DI], as the next row uses.
             Load({0x67, 0x88, 0x05, 0x00, 0x78, 0x00, 0x00});
             reg_eax = 0x66;
         },
         [] {
             EXPECT_TRUE(Entered(EXCEPTION_GP));
             // This check reports the selector of the segment, not 0, so the value shows which
             // segment was examined.
             EXPECT_EQ(ErrorCode(), SEL_CODE0);
             EXPECT_EQ(mem_readb(0x7800), 0);
         }},
        {"MOV Eb,Gb modrm 05 checks the override segment", Mode::Pm0, {},
         [] {
             Segs.val[cs] = SEL_CODE16;
             cpu.code.big = false;
             // 2E overrides DS with CS. DS still holds a writable segment here, so the fault and
             // its error code of SEL_CODE16 can only come from checking the override.
             Load({0x2E, 0x88, 0x05});
             reg_edi = 0x7800;
         },
         [] { EXPECT_TRUE(Entered(EXCEPTION_GP)); EXPECT_EQ(ErrorCode(), SEL_CODE16); }},
        {"CPUID leaf 2 on a 486 is all zero", R, {0x0F, 0xA2},
         [] { reg_eax = 2; reg_ebx = reg_ecx = reg_edx = 0x55; },
         [] { EXPECT_EQ(reg_eax | reg_ebx | reg_ecx | reg_edx, 0u); }},
        {"CPUID leaf 0 on a 486", R, {0x0F, 0xA2}, [] { reg_eax = 0; }, [] { EXPECT_EQ(reg_eax, 1u); }},
        {"MOV EAX,CR1 is invalid", R, {0x0F, 0x20, 0xC8}, nullptr, ud},
        {"WAIT never faults", R, {0x9B}, [] { cpu.cr0 |= 0xE; }, [] { EXPECT_EQ(reg_eip, 1u); }},
        {"x87 escape with CR0.EM set", R, {0xDB, 0xE3}, [] { cpu.cr0 |= 0x4; }, [] { EXPECT_EQ(reg_eip, 2u); }},
        {"CLTS in virtual-8086 mode", Mode::V86Iopl3, {0x0F, 0x06}, nullptr, gp},
        {"LIDT in virtual-8086 mode", Mode::V86Iopl3, {0x0F, 0x01, 0x1F}, nullptr, gp},
        {"SIDT in virtual-8086 mode", Mode::V86Iopl3, {0x0F, 0x01, 0x0F}, [] { reg_ebx = 0x20; },
         [] { EXPECT_EQ(mem_readw(Data(0x20)), 256 * 8 - 1); EXPECT_EQ(mem_readd(Data(0x22)), kIdtBase); }},
        {"SMSW in virtual-8086 mode", Mode::V86Iopl3, {0x0F, 0x01, 0xE0}, [] { reg_eax = 0; },
         [] { EXPECT_EQ(reg_ax & 1, 1); EXPECT_EQ(reg_eip, 3u); }},
        {"ICEBP on a 386 is delivered", Mode::Real386, {0xF1}, nullptr,
         [] { EXPECT_TRUE(Entered(1)); EXPECT_EQ(real_readw(kStackSeg, reg_sp), 1); EXPECT_TRUE(cpu.trap_skip); }},
        {"CMC inverts a lazily held carry", R, {0x04, 0xFF, 0xF5}, [] { reg_eax = 1; },
         [] { EXPECT_FALSE(reg_flags & FLAG_CF); EXPECT_TRUE(reg_flags & FLAG_ZF); }, 2},
        {"STC keeps the other lazy flags", R, {0x04, 0x00, 0xF9}, [] { reg_eax = 0; },
         [] { EXPECT_TRUE(reg_flags & FLAG_CF); EXPECT_TRUE(reg_flags & FLAG_ZF); }, 2},
        {"CLC", R, {0xF8}, [] { reg_flags = 2 | FLAG_CF | FLAG_SF; },
         [] { EXPECT_EQ(reg_flags & 0xFF, 2u | FLAG_SF); }},
        {"LAR with 16-bit operands writes the low word", Mode::Pm0, {0x66, 0x0F, 0x02, 0xC1},
         [] { reg_eax = 0x12345678; reg_ecx = SEL_DATA0; },
         [] { EXPECT_EQ(reg_eax >> 16, 0x1234u); EXPECT_EQ(reg_eax & 0xFFFF, (GetGdt(2).hi >> 0) & 0xFF00u); EXPECT_TRUE(get_ZF()); }},
        {"LSL with 16-bit operands writes the low word", Mode::Pm0, {0x66, 0x0F, 0x03, 0xC1},
         [] { reg_eax = 0x12345678; reg_ecx = SEL_DATA0; },
         [] { EXPECT_EQ(reg_eax, 0x1234FFFFu); }},
        {"PUSHF in virtual-8086 mode with IOPL 0", Mode::V86Iopl0, {0x9C}, nullptr, gp},
        {"POPF in virtual-8086 mode with IOPL 0", Mode::V86Iopl0, {0x9D}, nullptr, gp},
        {"IRET in virtual-8086 mode with IOPL 0", Mode::V86Iopl0, {0xCF}, nullptr, gp},
        {"INT 21h in virtual-8086 mode with IOPL 0", Mode::V86Iopl0, {0xCD, 0x21}, nullptr, gp},
        {"CLI in virtual-8086 mode with IOPL 3", Mode::V86Iopl3, {0xFA}, nullptr,
         [] { EXPECT_FALSE(reg_flags & FLAG_IF); EXPECT_EQ(reg_eip, 1u); }},
        {"POP DS with a failing selector keeps ESP", Mode::Pm0, {0x1F}, [] { mem_writed(0x9000 - 4, 0xFFF8); reg_esp = 0x9000 - 4; },
         [] {
             EXPECT_TRUE(Entered(EXCEPTION_GP));
             EXPECT_EQ(ErrorCode(), 0xFFF8u);
             // The fault stays at the same level and pushes EFLAGS, CS, EIP and the error code, 16
             // bytes in all. ESP is exactly that far below its value before the POP, so the pop
             // was undone before the exception was delivered.
             EXPECT_EQ(reg_esp, 0x9000u - 4 - 16);
             EXPECT_EQ(SegValue(ds), SEL_DATA0);
         }},
        {"MOV DS with a failing selector", Mode::Pm0, {0x8E, 0xD8}, [] { reg_eax = 0xFFF8; },
         [] { EXPECT_TRUE(Entered(EXCEPTION_GP)); EXPECT_EQ(ErrorCode(), 0xFFF8u); EXPECT_EQ(FaultEip(), kPmCode); }},
        {"MOV EAX,CR0 at CPL 3 leaves EAX", Mode::Pm3, {0x0F, 0x20, 0xC0}, [] { reg_eax = 0x12345678; },
         [] { ExpectGP0(); EXPECT_EQ(reg_eax, 0x12345678u); }},
        {"MOV DR7,EAX at CPL 3", Mode::Pm3, {0x0F, 0x23, 0xF8}, nullptr, gp},
        {"MOV SS with a failing selector still adds its cycle", Mode::Pm0, {0x8E, 0xD0}, [] { reg_eax = 0xFFF8; },
         [] { EXPECT_EQ(reg_eip, PmHandler(EXCEPTION_GP) + 2); EXPECT_EQ(CPU_Cycles, -1); }},
        {"POP SS with a failing selector adds no cycle", Mode::Pm0, {0x17}, [] { mem_writed(0x9000, 0xFFF8); },
         [] { EXPECT_EQ(reg_eip, PmHandler(EXCEPTION_GP)); EXPECT_EQ(CPU_Cycles, -1); }},
        {"LOOP with 67 in 32-bit code counts CX", Mode::Pm0, {0x67, 0xE2, 0x10}, [] { reg_ecx = 0x10000; },
         [] { EXPECT_EQ(reg_ecx, 0x1FFFFu); EXPECT_EQ(reg_eip, kPmCode + 3 + 0x10); }},
        {"RET with 16-bit operands in 32-bit code", Mode::Pm0, {0x66, 0xC3},
         [] { reg_esp = 0x8000; mem_writed(0x8000, 0xFFFF1234); },
         [] { EXPECT_EQ(reg_eip, 0x1234u); EXPECT_EQ(reg_esp, 0x8002u); }},
        {"x87 escape takes the override segment", R, {0x26, 0xD9, 0x2F, 0xD9, 0x3E, 0x10, 0x00},
         [] { SegSet16(es, 0x3100); reg_ebx = 0; mem_writew(0x31000, 0x027F); },
         [] { EXPECT_EQ(mem_readw(Data(0x10)), 0x027F); EXPECT_EQ(reg_eip, 7u); }, 2},
        // Virtual-8086 segment values are no selectors: the store is not checked against the GDT.
        {"MOV Eb,Gb modrm 05 in virtual-8086 mode stores", Mode::V86Iopl3, {0x88, 0x05},
         [] { SegSet16(ds, SEL_CODE0); reg_edi = 0x10; reg_eax = 0x77; },
         [] { EXPECT_EQ(mem_readb(SEL_CODE0 * 16 + 0x10), 0x77); EXPECT_EQ(reg_eip, 2u); }},
        {"MOV Eb,Gb with DS on data stores in 32-bit code", Mode::Pm0, {0x88, 0x05, 0x00, 0x78, 0x00, 0x00},
         [] { reg_eax = 0x66; }, [] { EXPECT_EQ(mem_readb(0x7800), 0x66); }},
    });
}

TEST(CoreSemantics, PortAccess) {
    SetUpMachineOnce();  // sets up the port bus, which would drop a handler registered before
    // Registered for all widths, since the rows read both a byte and a word. The handler is global
    // and survives ResetIn, so one registration serves the whole table.
    IO_RegisterReadHandler(kIoPort, ReadPort, IO_WIDTH_ALL);
    // Checks that a refused access leaves the whole of EAX alone, which means that the permission
    // test comes before any read from the port reaches the register.
    auto gp_al_kept = [] { ExpectGP0(); EXPECT_EQ(reg_eax, 0x12345678u); };
    // Sets the bit that refuses a port. Port 0x3F9 is bit 1 of byte 0x7F in the bitmap, so the
    // byte becomes 0x02. The whole byte is written, hence a second call for a port in the same
    // group of eight would undo the first.
    auto set_bit = [](uint32_t port) { mem_writeb(kTssBase + 0x68 + port / 8, static_cast<uint8_t>(1u << (port & 7))); };
    // An access is refused if any port it covers has its bit set. A dword at 0x3F6 reaches 0x3F9
    // and faults, while one at 0x3FA covers 0x3FA to 0x3FD and passes. When CPL does not exceed
    // IOPL the bitmap is not consulted, so the row with IOPL 3 succeeds although the bits of ports
    // 0x20 to 0x27 are all set.
    RunCases({
        {"IN AL,21h in virtual-8086 mode refused by the bitmap", Mode::V86Iopl0, {0xE4, 0x21},
         [=] { set_bit(kIoPort); reg_eax = 0x12345678; }, gp_al_kept},
        {"IN AL,21h in virtual-8086 mode allowed by the bitmap", Mode::V86Iopl0, {0xE4, 0x21},
         [] { reg_eax = 0x12345678; }, [] { EXPECT_EQ(reg_eax, 0x123456A5u); EXPECT_EQ(reg_eip, 2u); }},
        {"IN AL,DX at CPL 3 with IOPL 3", Mode::Pm3, {0xEC},
         [] { reg_flags = 2 | (3u << 12); mem_writeb(kTssBase + 0x68 + 4, 0xFF); reg_edx = kIoPort; reg_eax = 0; },
         [] { EXPECT_EQ(reg_al, kPortValue); }},
        {"OUT DX,EAX checks the fourth port", Mode::Pm3, {0xEF},
         [=] { set_bit(0x3F9); reg_edx = 0x3F6; reg_eax = 0x12345678; }, gp_al_kept},
        {"OUT DX,EAX clear of the set bit", Mode::Pm3, {0xEF}, [=] { set_bit(0x3F9); reg_edx = 0x3FA; },
         [] { EXPECT_EQ(reg_eip, kPmCode + 1); }},
        {"OUT DX,AX checks the second port", Mode::Pm3, {0x66, 0xEF},
         [=] { set_bit(0x3F9); reg_edx = 0x3F8; reg_eax = 0x12345678; }, gp_al_kept},
        {"REP INSB with CX 0 on a refused port", Mode::Pm3, {0xF3, 0x6C},
         [=] { set_bit(0x3F8); reg_edx = 0x3F8; reg_ecx = 0; reg_eax = 0x12345678; }, gp_al_kept},
        {"OUTSB on a refused port", Mode::V86Iopl3, {0x6E},
         [=] { set_bit(0x3F8); reg_edx = 0x3F8; reg_esi = 0; reg_eax = 0x12345678; },
         [] { ExpectGP0(); EXPECT_EQ(reg_esi, 0u); }},
        {"INSW with 32-bit addressing", Mode::Real486, {0x67, 0x6D},
         [] { reg_edx = kIoPort; reg_edi = 0x10000; },
         [] { EXPECT_EQ(mem_readw(Data(0x10000)), kPortValue); EXPECT_EQ(reg_edi, 0x10002u); }},
    });
    // Removes the handler again, so that later tests in the same process do not read the fixed
    // value from this port.
    IO_FreeReadHandler(kIoPort, IO_WIDTH_ALL);
}

// The counter is derived from emulated time, the finished ticks plus the used part of the current
// one, so the test sets every quantity that enters it by hand.
TEST(CoreSemantics, TimeStampCounter) {
    const struct {
        const char *name;
        bool automatic;
        // Both rows stand for 10.5 milliseconds. With fixed cycles that is 10.5 * 3000 = 31500;
        // with automatic cycles it is 10.5 * 70000 = 735000.
        uint32_t expected;
    } cases[] = {{"fixed cycles", false, 31500}, {"automatic cycles", true, 735000}};
    // These globals are the test's own responsibility: they are put back at the end so that later
    // tests are timed as before.
    const int32_t saved_max = CPU_CycleMax, saved_left = CPU_CycleLeft;
    const bool saved_auto = CPU_CycleAutoAdjust;
    const uint32_t saved_ticks = PIC_Ticks;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetIn(Mode::RealPentium);
        // The HLT after RDTSC gives up the slice. Without it the remaining 1500 cycles would
        // execute whatever lies in memory behind the code and overwrite EAX and EDX.
        Load({0x0F, 0x31, 0xF4});
        CPU_CycleMax = 3000;
        CPU_CycleLeft = 0;
        CPU_CycleAutoAdjust = c.automatic;
        PIC_Ticks = 10;
        // A value other than zero, so that the check of EDX proves RDTSC wrote the upper half.
        reg_edx = 0xFFFF;
        RunSlice(1501);  // RDTSC runs with 1500 left: half of the millisecond done
        EXPECT_EQ(reg_eax, c.expected);
        EXPECT_EQ(reg_edx, 0u);
    }
    CPU_CycleMax = saved_max;
    CPU_CycleLeft = saved_left;
    CPU_CycleAutoAdjust = saved_auto;
    PIC_Ticks = saved_ticks;
}

// Far transfers in real and virtual-8086 mode leave the flags lazy: a compare's flags must come
// through a far CALL, RETF and far JMP whole, as PUSHF then stores them.
TEST(CoreSemantics, FlagsSurviveFarTransfers) {
    // The virtual-8086 pass needs IOPL 3, because PUSHF faults there at IOPL 0, as a row of
    // SystemInstructions shows.
    for (const Mode mode : {Mode::Real486, Mode::V86Iopl3}) {
        SCOPED_TRACE(mode == Mode::Real486 ? "real mode" : "virtual-8086 mode");
        ResetIn(mode);
        const uint32_t e = reg_eip;
        // Encodes a direct far transfer in five bytes: the opcode, then offset and segment, each
        // with its low byte first.
        const auto far = [](uint8_t op, uint32_t off) {
            return std::vector<uint8_t>{op, static_cast<uint8_t>(off), static_cast<uint8_t>(off >> 8),
                                        static_cast<uint8_t>(kCodeSeg), static_cast<uint8_t>(kCodeSeg >> 8)};
        };
        // The path is CMP at 0, CALL at 2 to the RETF at 0x10, back to the JMP at 7, and on to the
        // PUSHF at 0x20. None of the transfers changes the flags, so PUSHF must store what CMP
        // produced.
        std::vector<uint8_t> code = {0x39, 0xD8};  // CMP AX,BX
        for (uint8_t b : far(0x9A, e + 0x10)) code.push_back(b);  // CALL FAR
        for (uint8_t b : far(0xEA, e + 0x20)) code.push_back(b);  // JMP FAR
        // Pads with NOPs up to the end of the block, which also makes the fixed positions written
        // next valid indexes.
        code.resize(0x22, 0x90);
        code[0x10] = 0xCB;  // RETF
        code[0x20] = 0x9C;  // PUSHF
        code[0x21] = 0xF4;
        Load(code);
        reg_eax = 1;
        reg_ebx = 2;
        // Exactly the five instructions CMP, CALL, RETF, JMP and PUSHF, so the run ends in front
        // of the HLT at 0x21.
        RunSlice(5);
        EXPECT_EQ(reg_eip, e + 0x21);
        // 1 - 2: CF, PF, AF and SF set; ZF and OF clear.
        EXPECT_EQ(mem_readw(Stack(reg_esp & 0xFFFF)) & 0x8D5, 0x95);
    }
}

TEST(CoreSemantics, StringInstructions) {
    const Mode R = Mode::Real486;
    // The cycle checks fix the cost model: a REP with a count of zero costs nothing extra, a plain
    // STOS costs one cycle and a plain SCAS two. In the first row a budget of 2 therefore executes
    // both NOPs after the REP and EIP reaches 4.
    RunCases({
        {"REP MOVSB with CX 0 costs no cycle", R, {0xF3, 0xA4, 0x90, 0x90, 0x90}, [] { reg_ecx = 0; reg_esi = 5; },
         [] { EXPECT_EQ(reg_eip, 4u); EXPECT_EQ(reg_esi, 5u); EXPECT_EQ(CPU_Cycles, -1); }, 2},
        {"REP MOVSB with CX 0 in the last cycle", R, {0xF3, 0xA4, 0x90}, [] { reg_ecx = 0; },
         [] { EXPECT_EQ(reg_eip, 2u); EXPECT_EQ(CPU_Cycles, -1); }},
        // REP then the operand size, as assemblers order them for a dword move in 16-bit code.
        {"REP MOVSD after REP with CX 0 in the last cycle", R, {0xF3, 0x66, 0xA5, 0x90},
         [] { reg_ecx = 0xABCD0000; reg_esi = 5; },
         [] { EXPECT_EQ(reg_eip, 3u); EXPECT_EQ(reg_esi, 5u); EXPECT_EQ(reg_ecx, 0xABCD0000u); EXPECT_EQ(CPU_Cycles, -1); }},
        {"REP STOSD after REP wraps DI within the segment", R, {0xF3, 0x66, 0xAB, 0xF4},
         [] { reg_ecx = 0xABCD0003; reg_edi = 0x1234FFFC; reg_eax = 0x11223344; },
         [] {
             EXPECT_EQ(mem_readd(Data(0xFFFC)), 0x11223344u);
             // DI runs through FFFC, 0000 and 0004. This is the third and last dword, so the wrap
             // happened inside the segment and not into the 64K after it.
             EXPECT_EQ(mem_readd(Data(4)), 0x11223344u);
             // Only DI and CX move with 16-bit addressing. The upper halves 1234 and ABCD are
             // neither changed by a carry nor counted.
             EXPECT_EQ(reg_edi, 0x12340008u);
             EXPECT_EQ(reg_ecx, 0xABCD0000u);
         },
         10},
        {"REP LODSD after REP with DF set", R, {0xFD, 0xF3, 0x66, 0xAD, 0xF4},
         [] { reg_ecx = 2; reg_esi = 0x10; mem_writed(Data(0xC), 0x55667788); mem_writed(Data(0x10), 1); },
         [] { EXPECT_EQ(reg_eax, 0x55667788u); EXPECT_EQ(reg_esi, 0x8u); EXPECT_EQ(reg_ecx, 0u); }, 10},
        {"REPE CMPSD after REP stops at the difference", R, {0xF3, 0x66, 0xA7, 0xF4},
         [] {
             // Everything else in both ranges is zero, so the first pair is equal and the second,
             // 7 against 0, ends the repeat. Two of five are done, which leaves 3, and both
             // indexes have passed the differing pair.
             reg_ecx = 5; reg_esi = 0x100; reg_edi = 0x200;
             mem_writed(Data(0x104), 7);
         },
         [] { EXPECT_EQ(reg_ecx, 3u); EXPECT_EQ(reg_esi, 0x108u); EXPECT_EQ(reg_edi, 0x208u); EXPECT_FALSE(get_ZF()); }, 10},
        {"REP and the operand size before another opcode", R, {0xF3, 0x66, 0x40, 0xF4},
         [] { reg_eax = 0xFFFF; }, [] { EXPECT_EQ(reg_eax, 0x10000u); EXPECT_EQ(reg_eip, 4u); }, 3},
        {"REP STOSB with 32-bit addressing counts ECX and is cut", R, {0x67, 0xF3, 0xAA},
         [] { reg_ecx = 0x10000; reg_edi = 0xFFFA; reg_eax = 0x5A; },
         [] {
             // One byte is stored per cycle, so a budget of 11 does 11 of the 0x10000 bytes.
             EXPECT_EQ(reg_ecx, 0x10000u - 11);
             EXPECT_EQ(reg_edi, 0xFFFAu + 11);
             // The last byte goes to FFFA + 10 = 0x10004. That it lands beyond 64K shows EDI is
             // used at full width, and the zero after it shows that nothing was written past the
             // cut.
             EXPECT_EQ(mem_readb(Data(0x10004)), 0x5A);
             EXPECT_EQ(mem_readb(Data(0x10005)), 0);
             // EIP is back on the first prefix, so the next slice decodes the whole instruction
             // again and goes on with the updated ECX and EDI.
             EXPECT_EQ(reg_eip, 0u);
         },
         11},
        {"REP STOSW with 16-bit addressing keeps the high halves", R, {0xF3, 0xAB, 0xF4},
         [] { reg_ecx = 0xABCD0002; reg_edi = 0x1234FFFE; reg_eax = 0x7777; },
         [] { EXPECT_EQ(reg_ecx, 0xABCD0000u); EXPECT_EQ(reg_edi, 0x12340002u); EXPECT_EQ(mem_readw(Data(0)), 0x7777); },
         10},
        {"REPNE SCASB finds AL at the first byte", R, {0xF2, 0xAE},
         [] { reg_ecx = 5; reg_edi = 0; reg_eax = 'x'; mem_writeb(Data(0), 'x'); },
         [] { EXPECT_EQ(reg_ecx, 4u); EXPECT_EQ(reg_edi, 1u); EXPECT_TRUE(get_ZF()); }},
        {"REPE SCASD with 32-bit addressing is not cut", R, {0x66, 0x67, 0xF3, 0xAF},
         [] { reg_ecx = 40; reg_edi = 0x10000; reg_eax = 0; mem_writed(Data(0x10000 + 4 * 30), 1); },
         [] {
             // Elements 0 to 30 are compared, 31 in all, and 40 - 31 = 9 remain.
             EXPECT_EQ(reg_ecx, 9u);
             EXPECT_EQ(reg_edi, 0x10000u + 4 * 31);
             EXPECT_FALSE(get_ZF());
             // The result is -29: the scan ran far past its budget of 3 instead of stopping there.
             // REP STOSB above, in contrast, is cut at the budget.
             EXPECT_EQ(CPU_Cycles, 3 - 31 - 1);
         },
         3},
        {"REPE SCASB with CX 1 in the last cycle", R, {0xF3, 0xAE},
         [] { reg_ecx = 1; reg_edi = 0; reg_eax = 0; },
         [] { EXPECT_EQ(CPU_Cycles, -2); EXPECT_EQ(reg_ecx, 0u); }},
        {"REP LODSB with CX 1 in the last cycle", R, {0xF3, 0xAC},
         [] { reg_ecx = 1; reg_esi = 0; mem_writeb(Data(0), 0x21); },
         [] { EXPECT_EQ(CPU_Cycles, -1); EXPECT_EQ(reg_ecx, 0u); EXPECT_EQ(reg_al, 0x21); EXPECT_EQ(reg_eip, 2u); }},
        {"SCASW without a repeat costs two cycles", R, {0xAF}, [] { reg_ecx = 7; },
         [] { EXPECT_EQ(CPU_Cycles, -2); EXPECT_EQ(reg_ecx, 7u); EXPECT_EQ(reg_edi, 2u); }},
        {"STOSW without a repeat costs one cycle", R, {0xAB}, nullptr, [] { EXPECT_EQ(CPU_Cycles, -1); }},
        {"MOVSW with DF set moves down", R, {0xFD, 0xA5},
         [] { reg_esi = 0x10; reg_edi = 0x20; mem_writew(Data(0x10), 0x2468); },
         [] { EXPECT_EQ(reg_esi, 0xEu); EXPECT_EQ(reg_edi, 0x1Eu); EXPECT_EQ(mem_readw(Data(0x20)), 0x2468); }, 2},
        {"LODSB wraps SI at 64K and keeps its high half", R, {0xAC},
         [] { reg_esi = 0x5678FFFF; mem_writeb(Data(0xFFFF), 0x42); },
         [] { EXPECT_EQ(reg_al, 0x42); EXPECT_EQ(reg_esi, 0x56780000u); }},
        {"STOSD with DF set and 32-bit addressing moves EDI down", R, {0xFD, 0x66, 0x67, 0xAB},
         [] { reg_edi = 0x10004; reg_eax = 0x11223344; },
         [] { EXPECT_EQ(mem_readd(Data(0x10004)), 0x11223344u); EXPECT_EQ(reg_edi, 0x10000u); }, 2},
        {"MOVSW onto a page end, SI wrapping at 64K", R, {0xA5},
         [] { reg_esi = 0xABCDFFFE; reg_edi = 0x1FFF; mem_writew(Data(0xFFFE), 0x1234); },
         [] { EXPECT_EQ(mem_readw(Data(0x1FFF)), 0x1234); EXPECT_EQ(reg_esi, 0xABCD0000u); EXPECT_EQ(reg_edi, 0x2001u); }},
        {"an override changes the MOVS source only", R, {0x26, 0xA4},
         [] { SegSet16(es, 0x3100); reg_esi = 0; reg_edi = 0x10; mem_writeb(0x31000, 0x11); mem_writeb(0x30000, 0x22); },
         [] { EXPECT_EQ(mem_readb(0x31010), 0x11); EXPECT_EQ(mem_readb(0x30010), 0); }},
        {"an override does not move the STOS destination", R, {0x2E, 0xAA},
         [] { reg_edi = 0x10; reg_eax = 0x33; },
         [] { EXPECT_EQ(mem_readb(Data(0x10)), 0x33); EXPECT_EQ(mem_readb(0x20010), 0); }},
        {"an override changes the LODS source", R, {0x36, 0x66, 0xAD},
         [] { reg_esi = 0x20; mem_writed(Stack(0x20), 0xCAFED00D); },
         [] { EXPECT_EQ(reg_eax, 0xCAFED00Du); EXPECT_EQ(reg_esi, 0x24u); }},
        {"an override changes the CMPS source only", R, {0x26, 0xA6},
         [] {
             // Source and destination offsets exist in both segments with the values exchanged. An
             // ignored override would record 5 as the first operand, and a destination taken from
             // DS would record 7 as the second.
             SegSet16(es, 0x3100);
             reg_esi = 0;
             reg_edi = 0x10;
             mem_writeb(0x31000, 7);
             mem_writeb(0x31010, 5);
             mem_writeb(0x30000, 5);
             mem_writeb(0x30010, 7);
         },
         [] { EXPECT_EQ(lflags.operand1.b, 7); EXPECT_EQ(lflags.operand2.b, 5); }},
        {"CMPSB records source minus destination", R, {0xA6},
         [] { reg_esi = 0; reg_edi = 0x10; mem_writeb(Data(0), 1); mem_writeb(Data(0x10), 2); },
         [] { EXPECT_EQ(lflags.operand1.b, 1); EXPECT_EQ(lflags.operand2.b, 2); EXPECT_TRUE(get_CF()); }},
    });
}

TEST(CoreSemantics, TrapRuns) {
    // Runs one instruction under the trap core with a fresh budget of 10 and passes on its return
    // value. It does not touch registers or flags, so each test sets TF before the call.
    auto step = [] {
        CPU_Cycles = 10;
        cpudecoder = CPU_Core_Normal_Trap_Run;
        return cpudecoder();
    };
    // Reads the IP at the top of the current stack, which is the frame of the exception delivered
    // last.
    auto pushed_ip = [] { return real_readw(kStackSeg, reg_sp); };

    // An invalid opcode is followed by the debug exception, which returns into the #UD handler.
    ResetIn(Mode::Real486);
    Load({0x0F, 0x0B});
    reg_flags = 2 | FLAG_TF;
    step();
    EXPECT_TRUE(Entered(1));
    // Two exceptions are nested here. The real-mode #UD handler is at 5000:vector, so the debug
    // frame on top holds the vector number as IP and kHandlerSeg as CS.
    EXPECT_EQ(pushed_ip(), EXCEPTION_UD);
    EXPECT_EQ(real_readw(kStackSeg, reg_sp + 2), kHandlerSeg);
    // The trap core runs its step without using up the slice: ten cycles were given and nine are
    // left.
    EXPECT_EQ(CPU_Cycles, 9);

    // REP MOVSB of three bytes takes three steps, each leaving EIP on the instruction until the last.
    ResetIn(Mode::Real486);
    Load({0xF3, 0xA4});
    reg_esi = 0;
    reg_edi = 0x10;
    reg_ecx = 3;
    // Only CS:IP, the stack and the flags are put back before each step, because the debug
    // exception changed them. ESI, EDI and ECX carry over, which is how the string move makes
    // progress from one step to the next.
    for (uint32_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        SegSet16(cs, kCodeSeg);
        reg_eip = 0;
        reg_esp = 0x1000;
        reg_flags = 2 | FLAG_TF;
        step();
        EXPECT_EQ(reg_ecx, 2 - i);
        EXPECT_TRUE(Entered(1));
        // The first two steps save IP 0, so returning from the handler continues the same REP. The
        // third saves 2, the address after the instruction.
        EXPECT_EQ(pushed_ip(), i < 2 ? 0 : 2);
        EXPECT_EQ(CPU_Cycles, 9);
    }

    // REPE CMPSB completes in one step.
    ResetIn(Mode::Real486);
    Load({0xF3, 0xA6});
    reg_esi = 0;
    reg_edi = 0x10;
    reg_ecx = 4;
    reg_flags = 2 | FLAG_TF;
    step();
    // Both ranges hold zeros, so all four bytes compare equal and the count runs out. Unlike REP
    // MOVSB above, the compare is not split into one element per step.
    EXPECT_EQ(reg_ecx, 0u);
    EXPECT_EQ(pushed_ip(), 2);

    // A stepped HLT does not stay halted.
    ResetIn(Mode::Real486);
    Load({0xF4});
    reg_flags = 2 | FLAG_TF;
    step();
    // The decoder has to be the normal core again, since HLT installs one that waits. The debug
    // exception counts as the event that ends the halt, and its saved IP is the one after the HLT.
    EXPECT_EQ(cpudecoder, CPU_Core_Normal_Run);
    EXPECT_TRUE(Entered(1));
    EXPECT_EQ(pushed_ip(), 1);
    EXPECT_EQ(CPU_Cycles, 9);

    // A stepped callback returns its number with the debug exception already delivered.
    ResetIn(Mode::Real486);
    Load({0xFE, 0x38, 0x34, 0x12});
    reg_flags = 2 | FLAG_TF;
    // The callback number has to survive the delivery of the debug exception, because the caller
    // uses this return value to find the callback to run.
    EXPECT_EQ(step(), 0x1234);
    EXPECT_TRUE(Entered(1));
    EXPECT_EQ(pushed_ip(), 4);

    // A stepped POPF that keeps TF still ends with the core as the decoder.
    ResetIn(Mode::Real486);
    Load({0x9D, 0x90});
    real_writew(kStackSeg, 0x1000, 0x0102);
    reg_flags = 2 | FLAG_TF;
    step();
    // The POPF sets TF again, which by itself asks for the trap core. The exception that follows
    // clears TF on entry to its handler, so the normal core has to be the decoder in the end.
    EXPECT_EQ(cpudecoder, CPU_Core_Normal_Run);
    EXPECT_TRUE(Entered(1));
    EXPECT_EQ(pushed_ip(), 1);

    // INTO that does not interrupt is stepped like any instruction.
    ResetIn(Mode::Real486);
    // OF is clear in the flags set below, so INTO does nothing and the debug exception saves the
    // IP after its single byte.
    Load({0xCE});
    reg_flags = 2 | FLAG_TF;
    step();
    EXPECT_TRUE(Entered(1));
    EXPECT_EQ(pushed_ip(), 1);

    // INT3 stepped raises no debug exception for itself.
    ResetIn(Mode::Real486);
    Load({0xCC});
    reg_flags = 2 | FLAG_TF;
    step();
    // Only vector 3 has been entered. If the step also raised vector 1, the run would end in that
    // handler, with the breakpoint handler as its return address.
    EXPECT_TRUE(Entered(3));
}

TEST(CoreSemantics, CallbackNumberAcrossAPageBoundary) {
    ResetIn(Mode::Real486);
    // The four bytes start at FFD, so the low byte of the number lies at FFF and the high byte at
    // 1000, on the next 4K page. Reading it has to join the two halves.
    reg_eip = 0xFFD;
    Load({0xFE, 0x38, 0x34, 0x12});
    EXPECT_EQ(RunSlice(10), 0x1234);
    EXPECT_EQ(reg_eip, 0x1001u);
}

TEST(CoreSemantics, FaultsReportTheFirstPrefix) {
    ResetIn(Mode::Pm0);
    // Three prefixes precede the undefined opcode. The core has already moved past them when it
    // finds the 0F 0B, and has to go back to 0x6000, not to 0x6003, for the saved EIP.
    Load({0x66, 0x67, 0x26, 0x0F, 0x0B});
    RunSlice(1);
    ExpectUD();
    EXPECT_EQ(mem_readd(reg_esp), kPmCode);
    // The prefixes are part of one instruction and cost nothing of their own, so the budget ends
    // where it does for a plain one.
    EXPECT_EQ(CPU_Cycles, -1);
}

}  // namespace
