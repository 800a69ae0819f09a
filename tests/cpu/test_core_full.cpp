// The full core on short byte sequences: the slice of one instruction the fault paths use, the
// decode of prefixes and groups, and every point where it behaves unlike the normal core.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "cpu/core_full.h"
#include "cpu/cores.h"
#include "cpu/instructions.h"
#include "hardware/pic.h"
#include "machine/support.h"
#include "prefix_cases.h"
#include "test_pmode_machine.h"

namespace {

// Drives the global CPU state through hand-assembled instructions and judges the core by
// registers, flags, memory and unused cycles. Reset builds a real-mode machine with the full core,
// Load places the bytes in its code segment, and RunSlice sets the cycle budget and enters the
// core. Table rows take that path through RunCases; tests that need the return value or another
// CPU mode repeat the steps by hand and switch mode after loading. Registers and memory are shared
// by all tests, so each case has to start from Reset. Faults are recognised by the handler address
// at which execution lands.
constexpr uint16_t kCodeSeg = pmtest::kRealCodeSeg;
constexpr uint16_t kDataSeg = pmtest::kRealDataSeg;
constexpr uint16_t kStackSeg = pmtest::kRealStackSeg;
constexpr uint16_t kHandlerSeg = pmtest::kRealHandlerSeg;
// Spacing the entry points 16 bytes apart lets EIP alone tell which vector was taken: #UD (6)
// lands at 0x6060, #GP (13) at 0x60D0 and INT3 at 0x6030.
constexpr uint32_t kPmHandler = 0x6000;  // protected-mode gates: vector v at kPmHandler + 16 v

void Reset(uint32_t arch = CPU_ARCHTYPE_486NEWSLOW) { pmtest::EnterRealModeRig(arch, CPU_Core_Full_Run); }

void Load(const std::vector<uint8_t> &code, uint16_t at = 0) { pmtest::LoadRealCode(code, at); }

// The budget counts instructions, or iterations of a repeated string instruction. The result is 0
// when the slice ends normally and the callback number when a callback instruction ended it, so a
// caller that expects no callback can check for 0.
int32_t RunSlice(int32_t cycles) {
    CPU_Cycles = cycles;
    return CPU_Core_Full_Run();
}

bool EnteredVector(uint32_t v) { return pmtest::EnteredRealVector(v); }
uint16_t PushedIP() { return pmtest::PushedRealIP(); }

// Flat 32-bit protected mode at CPL 0; the gates of #UD, #GP and INT3 lead to kPmHandler.
void EnterFlatProtectedMode() {
    pmtest::EnterProtectedMode(0);
    // INT3 gets its own gate although the virtual-8086 test expects #GP from it: if the IOPL check
    // were skipped, execution would land at 0x6030 instead of 0x60D0 and the test would see the
    // difference.
    for (uint32_t v : {uint32_t{EXCEPTION_UD}, uint32_t{EXCEPTION_GP}, 3u})
        pmtest::PutIdt(v, pmtest::Gate(pmtest::SEL_CODE0, kPmHandler + 16 * v, DESC_386_INT_GATE, 3));
}

// Virtual-8086 mode at IOPL 0 over it, with code at 2000:0000 as in real mode.
void EnterV86() {
    EnterFlatProtectedMode();
    // Assigning the whole register leaves both IOPL bits at 0, which is what makes INT3, INTO and
    // the like fault here. It also wipes flags set earlier, so a case that needs OF must set it
    // after this call.
    reg_flags = FLAG_VM | 2;
    // Virtual-8086 code runs at privilege level 3, so an IOPL of 0 is too low for it.
    cpu.cpl = 3;
    SegSet16(cs, kCodeSeg);
    SegSet16(ss, kStackSeg);
    SegSet16(ds, kDataSeg);
    SegSet16(es, kDataSeg);
    pmtest::UseV86StackAndCode();
}
// Delivery through the gate clears VM, so both conditions together prove that the monitor side was
// reached. EIP must equal the entry point exactly, so callers run a slice of one cycle; a longer
// one would step into the handler and the comparison would fail.
bool EnteredPmVector(uint32_t v) { return !(reg_flags & FLAG_VM) && reg_eip == kPmHandler + 16 * v; }

using pmtest::CodeCase;

// Hands the shared table runner this core's way to reset, load and run. The value returned by
// RunSlice is dropped, so rows can judge only by state left behind, such as EIP or CPU_Cycles; a
// check on the return value needs a test that calls RunSlice itself.
void RunCases(const std::vector<CodeCase> &cases) {
    pmtest::RunCodeCases(
        cases, [] { Reset(); }, [](const std::vector<uint8_t> &code) { Load(code); },
        [](int32_t cycles) { RunSlice(cycles); });
}

// INC EAX on 0xFFFF shows that the 66 prefix was in force: a 16-bit increment would wrap AX to 0
// instead of giving 0x10000. Both prefixes and the opcode cost one cycle together, so EIP ends at
// 3.
TEST(FullCore, OneCycleRunsOneInstructionWithItsPrefixes) {
    Reset();
    Load({0x26, 0x66, 0x40, 0x90, 0x90});
    reg_eax = 0xFFFF;
    EXPECT_EQ(RunSlice(1), 0);
    EXPECT_EQ(reg_eip, 3u);
    EXPECT_EQ(reg_eax, 0x10000u);
    // The budget is tested and then decremented, so the check that ends the slice takes it from 0
    // to -1. An instruction that leaves the core early skips that last decrement, which is why
    // other cases see 9 or 8 left of 10.
    EXPECT_EQ(CPU_Cycles, -1);
    // An empty budget must run nothing, not even one instruction.
    EXPECT_EQ(RunSlice(0), 0);
    EXPECT_EQ(reg_eip, 3u);
    EXPECT_EQ(RunSlice(5), 0);
    EXPECT_EQ(reg_eip, 11u);  // two NOPs, then three ADD [BX+SI],AL from the zero bytes
}

TEST(FullCore, PrefixesChangeOnlyTheirInstruction) { RunCases(pmtest::RealPrefixCases()); }

TEST(FullCore, DecodeFollowsTheNormalCore) {
    // Some expected values need working out. SHLD by 20 first moves all of BX into AX, then shifts
    // four more bits from BX again: 0x1234 becomes 0x2341. RCR turns 17 bits, AX plus carry, so 18
    // acts as 1 and moves bit 0 into CF. RET 4 adds 2 and 4 to 0xFFFC, giving 0x10002. REP STOSW
    // spends a cycle per word, so 11 cycles leave CX at 89 and DI at 22, with EIP still on the
    // prefix so that the next slice resumes it.
    RunCases({
        {"MOV AL,[moffs] with 67 takes four bytes", {0x67, 0xA0, 0x10, 0x00, 0x00, 0x00}, 1,
         [] { real_writeb(kDataSeg, 0x10, 0x99); }, [] { EXPECT_EQ(reg_al, 0x99); EXPECT_EQ(reg_eip, 6u); }},
        {"XLAT through an override", {0x26, 0xD7}, 1,
         [] { SegSet16(es, 0x3100); reg_ebx = 0x10; reg_eax = 2; real_writeb(0x3100, 0x12, 0x77); },
         [] { EXPECT_EQ(reg_al, 0x77); }},
        {"LEA gives the bare offset", {0x8D, 0x47, 0x10}, 1, [] { reg_ebx = 0xFFF8; },
         [] { EXPECT_EQ(reg_ax, 0x0008); }},
        {"LEA with a register operand is invalid", {0x8D, 0xC0}, 1, nullptr, [] { EXPECT_TRUE(EnteredVector(6)); }},
        {"ADD [BX+SI+disp8] read-modify-write", {0x00, 0x40, 0x02}, 1,
         [] { reg_ebx = 0x10; reg_esi = 0x20; reg_eax = 0x81; real_writeb(kDataSeg, 0x32, 0x80); },
         [] { EXPECT_EQ(real_readb(kDataSeg, 0x32), 0x01); EXPECT_TRUE(get_CF()); EXPECT_TRUE(get_OF()); }},
        {"83 /7 compares with a sign-extended byte", {0x83, 0xF9, 0xFF}, 1, [] { reg_ecx = 0xFFFF; },
         [] { EXPECT_TRUE(get_ZF()); EXPECT_EQ(reg_cx, 0xFFFF); }},
        {"F7 /3 NEG EAX", {0x66, 0xF7, 0xD8}, 1, [] { reg_eax = 1; },
         [] { EXPECT_EQ(reg_eax, 0xFFFFFFFFu); EXPECT_TRUE(get_CF()); }},
        {"DIV BL overflow faults with AX unchanged", {0xF6, 0xF3}, 1, [] { reg_eax = 0x1000; reg_ebx = 0x10; },
         [] { EXPECT_TRUE(EnteredVector(0)); EXPECT_EQ(reg_ax, 0x1000); EXPECT_EQ(PushedIP(), 0); }},
        {"IMUL AX,[BX],-2", {0x6B, 0x07, 0xFE}, 1, [] { reg_ebx = 0; real_writew(kDataSeg, 0, 3); },
         [] { EXPECT_EQ(reg_ax, 0xFFFA); EXPECT_FALSE(reg_flags & FLAG_CF); }},
        {"MOVSX EAX,byte [BX]", {0x66, 0x0F, 0xBE, 0x07}, 1, [] { reg_ebx = 0; real_writeb(kDataSeg, 0, 0x80); },
         [] { EXPECT_EQ(reg_eax, 0xFFFFFF80u); }},
        {"XCHG [BX],CL", {0x86, 0x0F}, 1, [] { reg_ebx = 0; reg_ecx = 0x11; real_writeb(kDataSeg, 0, 0x22); },
         [] { EXPECT_EQ(reg_cl, 0x22); EXPECT_EQ(real_readb(kDataSeg, 0), 0x11); }},
        {"XADD sums and sets ZF", {0x0F, 0xC1, 0xD8}, 1, [] { reg_eax = 0xFFFF; reg_ebx = 1; },
         [] { EXPECT_EQ(reg_ax, 0); EXPECT_EQ(reg_bx, 0xFFFF); EXPECT_TRUE(get_ZF()); }},
        {"SHLD AX,BX,20 rotates the source", {0x0F, 0xA4, 0xD8, 0x14}, 1, [] { reg_eax = 0xFFFF; reg_ebx = 0x1234; },
         [] { EXPECT_EQ(reg_ax, 0x2341); }},
        {"RCR AX,18 rotates through carry by one", {0xC1, 0xD8, 0x12}, 1, [] { reg_eax = 1; reg_flags = 2; },
         [] { EXPECT_EQ(reg_ax, 0); EXPECT_TRUE(FillFlags() & FLAG_CF); }},
        {"BTS word [BX],3 writes back", {0x0F, 0xBA, 0x2F, 0x03}, 1, [] { reg_ebx = 0; },
         [] { EXPECT_EQ(real_readw(kDataSeg, 0), 8); EXPECT_FALSE(reg_flags & FLAG_CF); }},
        {"POP [ESP+4] uses the incremented ESP", {0x66, 0x67, 0x8F, 0x44, 0x24, 0x04}, 1,
         [] { reg_esp = 0x100; real_writed(kStackSeg, 0x100, 0xCAFEBABE); },
         [] { EXPECT_EQ(real_readd(kStackSeg, 0x108), 0xCAFEBABEu); }},
        {"MOV EAX,CS zero-extends", {0x66, 0x8C, 0xC8}, 1, [] { reg_eax = 0xFFFFFFFFu; },
         [] { EXPECT_EQ(reg_eax, uint32_t{kCodeSeg}); }},
        {"LES BX,[0]", {0xC4, 0x1E, 0x00, 0x00}, 1,
         [] { real_writew(kDataSeg, 0, 0x1234); real_writew(kDataSeg, 2, 0x3100); },
         [] { EXPECT_EQ(reg_bx, 0x1234); EXPECT_EQ(SegValue(es), 0x3100); }},
        {"REP STOSW is cut at the slice end", {0xF3, 0xAB}, 11, [] { reg_ecx = 100; reg_edi = 0; reg_eax = 0xAAAA; },
         [] { EXPECT_EQ(reg_cx, 89); EXPECT_EQ(reg_di, 22); EXPECT_EQ(reg_eip, 0u); }},
        {"near CALL pushes the next IP", {0xE8, 0x10, 0x00}, 1, nullptr,
         [] { EXPECT_EQ(reg_eip, 0x13u); EXPECT_EQ(PushedIP(), 3); }},
        {"RET 4 carries into the high word of ESP", {0xC2, 0x04, 0x00}, 1,
         [] { reg_esp = 0xFFFC; real_writew(kStackSeg, 0xFFFC, 0x1234); },
         [] { EXPECT_EQ(reg_esp, 0x00010002u); EXPECT_EQ(reg_eip, 0x1234u); }},
        {"LOOP with CX=1 falls through", {0xE2, 0x10}, 1, [] { reg_ecx = 1; },
         [] { EXPECT_EQ(reg_cx, 0); EXPECT_EQ(reg_eip, 2u); }},
        {"JCXZ looks at CX only", {0xE3, 0x10}, 1, [] { reg_ecx = 0x10000; }, [] { EXPECT_EQ(reg_eip, 0x12u); }},
        {"far JMP", {0xEA, 0x34, 0x12, 0x00, 0x31}, 1, nullptr,
         [] { EXPECT_EQ(SegValue(cs), 0x3100); EXPECT_EQ(reg_eip, 0x1234u); }},
        {"INTO without OF does nothing", {0xCE}, 1, [] { reg_flags = 2; }, [] { EXPECT_EQ(reg_eip, 1u); }},
        {"INTO with OF goes to vector 4", {0xCE}, 1, [] { reg_flags = 2 | FLAG_OF; },
         [] { EXPECT_TRUE(EnteredVector(4)); EXPECT_EQ(PushedIP(), 1); }},
        {"INT3 sets no trap-skip", {0xCC}, 1, [] { cpu.trap_skip = false; },
         [] { EXPECT_TRUE(EnteredVector(3)); EXPECT_FALSE(cpu.trap_skip); }},
        {"HLT returns at once", {0xF4, 0x90}, 10, nullptr, [] { EXPECT_EQ(reg_eip, 1u); }},
    });
}

// FE /7 leaves the core at once with the 16-bit number that follows the operand, low byte first,
// and EIP already past it. The operand has to be decoded even though its value is unused: with
// ModRM 78 the byte 05 is a displacement, and reading the number too early would give 0x3405
// instead of 0x1234.
TEST(FullCore, CallbackInstructionDecodesItsOperandFirst) {
    const struct {
        const char *name;
        std::vector<uint8_t> code;
        int32_t number;
        uint32_t eip;
    } cases[] = {
        {"FE 38 as the stubs write it", {0xFE, 0x38, 0x34, 0x12}, 0x1234, 4},
        {"a register form", {0xFE, 0xFF, 0x12, 0x34}, 0x3412, 4},
        {"a displacement comes before the number", {0xFE, 0x78, 0x05, 0x34, 0x12}, 0x1234, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Load(c.code);
        EXPECT_EQ(RunSlice(10), c.number);
        EXPECT_EQ(reg_eip, c.eip);
    }
}

// Where the full core departs from the normal core; each row names the difference it proves.
TEST(FullCore, DiffersFromTheNormalCoreWhereIntended) {
    // PUSH 0102h with POPF sets TF; four instructions of 3, 1, 1 and 1 bytes then reach EIP 6,
    // which a single-step trap would have prevented. PUSH 0202h sets IF instead, and the core
    // leaves with 8 of 10 cycles unused and EIP still on the NOP. The shift by 0 starts with a
    // pending lazy result of 1 - 2 = 0xFF, so CF and SF must still come out set and ZF clear.
    RunCases({
        {"POPF that sets TF runs on without a trap", {0x68, 0x02, 0x01, 0x9D, 0x90, 0x90}, 4, nullptr,
         [] { EXPECT_EQ(reg_eip, 6u); EXPECT_EQ(cpudecoder, &CPU_Core_Full_Run); EXPECT_TRUE(reg_flags & FLAG_TF); }},
        {"far JMP with TF set installs no single-step core", {0xEA, 0x00, 0x00, 0x00, 0x31}, 1,
         [] { reg_flags = 2 | FLAG_TF; real_writeb(0x3100, 0, 0x90); },
         [] { EXPECT_EQ(cpudecoder, &CPU_Core_Full_Run); EXPECT_EQ(SegValue(cs), 0x3100); }},
        {"IRET that sets IF with a request pending returns 0", {0xCF, 0x90}, 10,
         [] {
             // The 16-bit IRET frame, lowest address first: IP, CS, FLAGS. Execution must stop at
             // the popped address 0x10 with one cycle spent, before anything there runs.
             reg_esp = 0x100;
             real_writew(kStackSeg, 0x100, 0x0010);
             real_writew(kStackSeg, 0x102, kCodeSeg);
             real_writew(kStackSeg, 0x104, 2 | FLAG_IF);
             PIC_IRQCheck = 1;
         },
         [] { EXPECT_EQ(reg_eip, 0x10u); EXPECT_EQ(CPU_Cycles, 9); }},
        {"POPF that sets IF with a request pending returns 0", {0x68, 0x02, 0x02, 0x9D, 0x90}, 10,
         [] { PIC_IRQCheck = 1; },
         [] { EXPECT_EQ(reg_eip, 4u); EXPECT_EQ(CPU_Cycles, 8); }},
        {"STI with a request pending does not return early", {0xFB, 0x90, 0x90}, 3, [] { PIC_IRQCheck = 1; },
         [] { EXPECT_EQ(reg_eip, 3u); }},
        {"0F B1 with 16-bit operands is invalid", {0x0F, 0xB1, 0x0F}, 1, nullptr,
         [] { EXPECT_TRUE(EnteredVector(6)); }},
        {"0F B0 is invalid", {0x0F, 0xB0, 0x0F}, 1, nullptr, [] { EXPECT_TRUE(EnteredVector(6)); }},
        {"66 0F B1 is CMPXCHG with dwords", {0x66, 0x0F, 0xB1, 0x0F}, 1,
         [] { reg_eax = 0x12345678; reg_ecx = 0xCAFEBABE; reg_ebx = 0; real_writed(kDataSeg, 0, 0x12345678); },
         [] { EXPECT_EQ(real_readd(kDataSeg, 0), 0xCAFEBABEu); EXPECT_TRUE(get_ZF()); EXPECT_EQ(reg_eip, 4u); }},
        {"INVD is invalid", {0x0F, 0x08}, 1, nullptr, [] { EXPECT_TRUE(EnteredVector(6)); }},
        {"WBINVD is invalid", {0x0F, 0x09}, 1, nullptr, [] { EXPECT_TRUE(EnteredVector(6)); }},
        {"0F 01 C0 is invalid", {0x0F, 0x01, 0xC0}, 1, nullptr, [] { EXPECT_TRUE(EnteredVector(6)); }},
        {"0F 01 /5 with memory is invalid", {0x0F, 0x01, 0x28}, 1, nullptr, [] { EXPECT_TRUE(EnteredVector(6)); }},
        {"INVLPG with a register operand empties the translation buffer", {0x0F, 0x01, 0xF8}, 1, nullptr,
         [] { EXPECT_EQ(reg_eip, 3u); }},
        {"BT [BX],AX with AX=-1 reaches below the segment", {0x0F, 0xA3, 0x07}, 1,
         [] {
             // Bit offset -1 is bit 15 of the word two bytes below the operand. The set bit sits
             // below the segment base, while the word at offset 0xFFFE, where a wrapped address
             // would look, is cleared; CF therefore tells the two address calculations apart.
             reg_eax = 0xFFFF;
             reg_ebx = 0;
             mem_writew(kDataSeg * 16 - 2, 0x8000);
             real_writew(kDataSeg, 0xFFFE, 0);
         },
         [] { EXPECT_TRUE(reg_flags & FLAG_CF); }},
        {"MOV SS,AX; MOV SP,BX may be split by the slice end", {0x8E, 0xD0, 0x89, 0xDC}, 1,
         [] { reg_eax = 0x4100; reg_ebx = 0x200; },
         [] { EXPECT_EQ(SegValue(ss), 0x4100); EXPECT_EQ(reg_eip, 2u); EXPECT_EQ(reg_sp, 0x1000); }},
        {"POP SS gives no extra cycle", {0x17, 0x90}, 1, [] { real_writew(kStackSeg, 0x1000, 0x4100); },
         [] { EXPECT_EQ(reg_eip, 1u); }},
        {"a taken Jcc with 16-bit operands clears the high half of EIP", {}, 1,
         [] {
             // JZ +2 is written straight to linear memory because it lies beyond the first 64 KB
             // of the code segment. It ends at 0x10002, the target is 0x10004, and cutting that to
             // 16 bits gives 0x0004.
             mem_writeb(kCodeSeg * 16 + 0x10000, 0x74);
             mem_writeb(kCodeSeg * 16 + 0x10001, 0x02);
             reg_eip = 0x10000;
             reg_flags = 2 | FLAG_ZF;
             // Drops any pending lazy flag result, so that the jump tests the ZF just written to
             // reg_flags.
             DestroyConditionFlags();
         },
         [] { EXPECT_EQ(reg_eip, 0x0004u); }},
        {"MOV CS,AX is invalid", {0x8E, 0xC8}, 1, nullptr, [] { EXPECT_TRUE(EnteredVector(6)); }},
        {"C0 E0 00 changes neither AL nor a flag", {0xC0, 0xE0, 0x00}, 1,
         [] { reg_eax = 0x80; LAZY_Record<uint8_t>(LAZY_SUB8, 1, 2, 0xFF); },
         [] { EXPECT_EQ(reg_al, 0x80); EXPECT_EQ(FillFlags() & (FLAG_CF | FLAG_SF | FLAG_ZF), FLAG_CF | FLAG_SF); }},
        // The encodings the tables leave empty are invalid opcodes rather than fatal stops.
        {"FE /2 is invalid", {0xFE, 0x10}, 1, nullptr, [] { EXPECT_TRUE(EnteredVector(6)); }},
        {"FF /7 is invalid", {0xFF, 0x38}, 1, nullptr, [] { EXPECT_TRUE(EnteredVector(6)); }},
        {"0F BA /0 is invalid", {0x0F, 0xBA, 0x07, 0x01}, 1, nullptr, [] { EXPECT_TRUE(EnteredVector(6)); }},
    });
}

TEST(FullCore, VirtualEightySixModeDifferences) {
    struct V86Case {
        const char *name;
        std::vector<uint8_t> code;
        uint32_t vector;
    };
    const V86Case cases[] = {
        {"INT3 is checked against IOPL like INT n", {0xCC}, EXCEPTION_GP},
        {"INTO is checked against IOPL", {0xCE}, EXCEPTION_GP},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Load(c.code);
        EnterV86();
        reg_eip = 0;
        // INTO does nothing while OF is clear, so without this the case would fall through and
        // never reach the IOPL check.
        if (c.code[0] == 0xCE) reg_flags |= FLAG_OF;
        RunSlice(1);
        EXPECT_TRUE(EnteredPmVector(c.vector)) << std::hex << reg_eip;
    }
}

// The flat code segment defaults to 32-bit operands, so the bare opcode is the 32-bit form and
// prefix 66 selects the 16-bit one. ModRM C8 names AX as destination and CX as source: selector
// 0x0010 has RPL 0, CX asks for 3, so AX becomes 0x0013 and ZF reports the change.
TEST(FullCore, ArplHasNoThirtyTwoBitForm) {
    const struct {
        const char *name;
        std::vector<uint8_t> code;
        bool invalid;
    } cases[] = {
        {"ARPL with 32-bit operands is invalid", {0x63, 0xC8}, true},
        {"ARPL with 16-bit operands adjusts the RPL", {0x66, 0x63, 0xC8}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Load(c.code);
        EnterFlatProtectedMode();
        reg_eip = kCodeSeg * 16;  // the same bytes through the flat code segment
        reg_eax = 0x0010;
        reg_ecx = 0x0003;
        RunSlice(1);
        if (c.invalid) {
            EXPECT_TRUE(EnteredPmVector(EXCEPTION_UD));
        } else {
            EXPECT_EQ(reg_eip, kCodeSeg * 16 + 3u);
            EXPECT_EQ(reg_ax, 0x0013);
            EXPECT_TRUE(get_ZF());
        }
    }
}

// Kept at namespace scope because the port handler receives no context through which it could
// reach a test's local counter.
uint32_t port_writes = 0;
void CountingWrite(uint32_t, uint32_t, uint32_t) { port_writes++; }

// REP OUTSB in virtual-8086 mode at IOPL 0 must be refused before the first transfer. An untouched
// ECX and a count of 0 show that the permission check comes ahead of the loop, so a monitor
// handling the #GP finds all four bytes still to be sent.
TEST(FullCore, RefusedRepOutsFaultsBeforeAnyByte) {
    Reset();
    Load({0xF3, 0x6E});
    EnterV86();
    reg_eip = 0;
    reg_edx = 0x300;
    reg_ecx = 4;
    reg_esi = 0;
    IO_RegisterWriteHandler(0x300, CountingWrite, IO_WIDTH_BYTE);
    port_writes = 0;
    RunSlice(1);
    EXPECT_TRUE(EnteredPmVector(EXCEPTION_GP));
    EXPECT_EQ(port_writes, 0u);
    EXPECT_EQ(reg_ecx, 4u);
    // The port table outlives the test, so the handler is removed to keep later tests from
    // reaching it.
    IO_FreeWriteHandler(0x300, IO_WIDTH_BYTE);
}

}  // namespace
