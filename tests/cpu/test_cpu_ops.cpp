// Processor operations called by the cores: stack, flags, segment loads, system registers,
// descriptor inspection, CPUID, HLT and ENTER.
#include <gtest/gtest.h>

#include "test_pmode_machine.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/dynrec.h"
#endif

using namespace pmtest;

namespace {

// Only its address matters: it marks the decoder that was in place before the switch to protected
// mode.
int32_t FakeCoreForAuto() { return 0; }

// Resets the machine before each test. Table-driven tests reset it again for each case, since a
// case may change the mode, the tables or the CPU type.
class CpuOps : public ::testing::Test {
protected:
    void SetUp() override { ResetMachine(); }
};

// ---------------------------------------------------------------------------------------------
// Segment loads

struct SegLoadCase {
    const char *name;
    uint32_t cpl;
    SegNames seg;
    uint32_t selector;
    bool place;  // put `desc` at SEL_FREE
    uint32_t type;
    uint32_t dpl;
    bool present;
    // The default operand size bit of the descriptor. For SS it chooses between a 32-bit and a
    // 16-bit stack pointer.
    bool big;
    uint32_t gdt_limit;  // 0: the standard limit
    bool fails;
    uint32_t exc;
    // The error code is the selector without its RPL bits, so a load of SEL_FREE | 3 reports
    // SEL_FREE. A null SS reports 0.
    uint32_t error;
};

// The descriptor must fit below the table limit with all 8 bytes: a limit of SEL_FREE is refused
// and SEL_FREE + 7 is just enough. A null selector is allowed in DS but not in SS. SS needs
// writable data with both RPL and DPL equal to CPL, while readable conforming code loads into DS
// whatever its DPL. A segment that is not present raises the stack fault for SS and the
// not-present fault for GS.
const SegLoadCase kSegLoads[] = {
    {"ss null", 0, ss, 0, false, 0, 0, true, true, 0, true, EXCEPTION_GP, 0},
    {"ss null rpl3", 3, ss, 3, false, 0, 0, true, true, 0, true, EXCEPTION_GP, 0},
    {"ds null with rpl 3 loads base 0", 3, ds, 3, false, 0, 0, true, true, 0, false, 0, 0},
    {"ds index equal to the gdt limit", 0, ds, SEL_FREE, true, DESC_DATA_EU_RW_A, 0, true, true, SEL_FREE, true,
     EXCEPTION_GP, SEL_FREE},
    {"ds index below the gdt limit", 0, ds, SEL_FREE, true, DESC_DATA_EU_RW_A, 0, true, true, SEL_FREE + 7, false,
     0, 0},
    {"ds beyond the gdt", 0, ds, 0x1000, false, 0, 0, true, true, 0, true, EXCEPTION_GP, 0x1000},
    {"ds dpl0 data from cpl3", 3, ds, SEL_FREE | 3, true, DESC_DATA_EU_RW_A, 0, true, true, 0, true, EXCEPTION_GP,
     SEL_FREE},
    {"ds dpl3 data from cpl3", 3, ds, SEL_FREE | 3, true, DESC_DATA_EU_RO_NA, 3, true, true, 0, false, 0, 0},
    {"ds rpl above dpl", 0, ds, SEL_FREE | 3, true, DESC_DATA_EU_RW_A, 2, true, true, 0, true, EXCEPTION_GP,
     SEL_FREE},
    {"ds readable code", 0, ds, SEL_FREE, true, DESC_CODE_N_R_NA, 0, true, true, 0, false, 0, 0},
    {"ds readable conforming code dpl0 from cpl3", 3, ds, SEL_FREE | 3, true, DESC_CODE_C_R_A, 0, true, true, 0,
     false, 0, 0},
    {"ds execute-only code", 0, ds, SEL_FREE, true, DESC_CODE_N_NR_A, 0, true, true, 0, true, EXCEPTION_GP,
     SEL_FREE},
    {"es system descriptor", 0, es, SEL_FREE, true, DESC_LDT, 0, true, true, 0, true, EXCEPTION_GP, SEL_FREE},
    {"fs call gate", 0, fs, SEL_FREE, true, DESC_386_CALL_GATE, 0, true, true, 0, true, EXCEPTION_GP, SEL_FREE},
    {"gs not present", 0, gs, SEL_FREE | 1, true, DESC_DATA_EU_RW_A, 3, false, true, 0, true, EXCEPTION_NP,
     SEL_FREE},
    {"ss read-only data", 0, ss, SEL_FREE, true, DESC_DATA_EU_RO_A, 0, true, true, 0, true, EXCEPTION_GP, SEL_FREE},
    {"ss dpl differs from cpl", 0, ss, SEL_FREE, true, DESC_DATA_EU_RW_A, 3, true, true, 0, true, EXCEPTION_GP,
     SEL_FREE},
    {"ss rpl differs from cpl", 0, ss, SEL_FREE | 1, true, DESC_DATA_EU_RW_A, 0, true, true, 0, true, EXCEPTION_GP,
     SEL_FREE},
    {"ss not present", 0, ss, SEL_FREE, true, DESC_DATA_ED_RW_A, 0, false, true, 0, true, EXCEPTION_SS, SEL_FREE},
    {"ss expand-down 16-bit", 0, ss, SEL_FREE, true, DESC_DATA_ED_RW_NA, 0, true, false, 0, false, 0, 0},
};

TEST_F(CpuOps, ProtectedModeSegmentLoads) {
    for (const auto &c : kSegLoads) {
        SCOPED_TRACE(c.name);
        ResetMachine();
        EnterProtectedMode(c.cpl);
        if (c.place) PutGdt(SEL_FREE >> 3, Seg(0x123400, 0xFFFF, c.type, c.dpl, c.big, c.present));
        // The limit is narrowed after the descriptor is in place and protected mode is entered, so
        // it affects only the load under test.
        if (c.gdt_limit) CPU_LGDT(c.gdt_limit, kGdtBase);
        const uint16_t old_val = SegValue(c.seg);
        const uint32_t old_phys = SegPhys(c.seg);
        const uint32_t old_mask = cpu.stack.mask;
        // A value that none of the rows expects, so an exception left by an earlier step cannot
        // satisfy the check.
        cpu.exception.which = 0xFF;
        const bool failed = CPU_SetSegGeneral(c.seg, c.selector);
        EXPECT_EQ(failed, c.fails);
        if (c.fails) {
            EXPECT_EQ(cpu.exception.which, c.exc);
            EXPECT_EQ(cpu.exception.error, c.error);
            // A refused load must leave the selector, the base and the stack masks as they were,
            // because the faulting instruction can be restarted.
            EXPECT_EQ(SegValue(c.seg), old_val);
            EXPECT_EQ(SegPhys(c.seg), old_phys);
            EXPECT_EQ(cpu.stack.mask, old_mask);
        } else {
            // The register keeps the whole selector with its RPL bits, even for a null selector
            // such as 3, which loads base 0.
            EXPECT_EQ(SegValue(c.seg), c.selector);
            EXPECT_EQ(SegPhys(c.seg), c.place ? 0x123400u : 0u);
            if (c.seg == ss) {
                // The mask picks the part of ESP that takes part in stack addressing, and notmask
                // picks the part that a push or pop must preserve.
                EXPECT_EQ(cpu.stack.mask, c.big ? 0xFFFFFFFFu : 0xFFFFu);
                EXPECT_EQ(cpu.stack.notmask, c.big ? 0u : 0xFFFF0000u);
                EXPECT_EQ(cpu.stack.big, c.big);
            }
        }
    }
}

TEST_F(CpuOps, SegmentLoadFromLdt) {
    EnterProtectedMode(0);
    PutLdt(2, Seg(0x40000, 0xFFFF, DESC_DATA_EU_RW_A, 0));
    // Selector 0x14 is index 2 with bit 2 set, which chooses the LDT instead of the GDT.
    EXPECT_FALSE(CPU_SetSegGeneral(es, 0x14));
    EXPECT_EQ(SegPhys(es), 0x40000u);
    // Beyond the LDT limit (0xFF): refused with the selector.
    EXPECT_TRUE(CPU_SetSegGeneral(es, 0x104));
    // The table bit stays in the error code: 0x104 is offset 0x100 plus 4, and offset 0x100 lies
    // just past the limit of 0xFF.
    EXPECT_EQ(cpu.exception.error, 0x104u);
}

TEST_F(CpuOps, RealAndV86SegmentLoadsUseSelectorTimes16) {
    EXPECT_FALSE(CPU_SetSegGeneral(ds, 0x1234));
    EXPECT_EQ(SegPhys(ds), 0x12340u);
    EnterProtectedMode(0);
    // With VM set, the selector is no longer looked up and is shifted left by 4 as in real mode.
    // Loading SS also has to switch the stack back to 16 bits, which the two stack checks confirm.
    reg_flags |= FLAG_VM;
    EXPECT_FALSE(CPU_SetSegGeneral(ss, 0xFFFF));
    EXPECT_EQ(SegPhys(ss), 0xFFFF0u);
    EXPECT_EQ(cpu.stack.mask, 0xFFFFu);
    EXPECT_FALSE(cpu.stack.big);
    // Selector bases follow CR0.PE, so virtual-8086 mode still reads the tables.
    PutGdt(SEL_FREE >> 3, Seg(0x555000, 0xFFFF, DESC_DATA_EU_RW_A, 0));
    EXPECT_EQ(SelBase(SEL_FREE), 0x555000u);
    EXPECT_EQ(SelBase(0x1000), 0u);  // failed lookup
}

TEST_F(CpuOps, PopSegKeepsEspOnFaultAndUsesOldStackSize) {
    EnterProtectedMode(0);
    PutGdt(SEL_FREE >> 3, Seg(0, 0xFFFF, DESC_DATA_EU_RW_A, 0, false));  // 16-bit stack
    // The low half sits at FFFE so that the two stack sizes give different results: a 32-bit pop
    // moves ESP to 00350002, while a 16-bit pop would wrap to 00340002.
    reg_esp = 0x0034FFFE;
    // Fault: ESP unchanged.
    mem_writew(0x34FFFE, 0x1000);
    EXPECT_TRUE(CPU_PopSeg(ds, true));
    EXPECT_EQ(reg_esp, 0x0034FFFEu);
    // POP SS to a 16-bit segment: the pop itself uses the old 32-bit size.
    mem_writew(0x34FFFE, SEL_FREE);
    EXPECT_FALSE(CPU_PopSeg(ss, true));
    EXPECT_EQ(reg_esp, 0x00350002u);
    EXPECT_EQ(cpu.stack.mask, 0xFFFFu);
}

TEST_F(CpuOps, PushAndPopWrapInsideA16BitStack) {
    SegSet16(ss, 0x2000);
    // The high half of ESP is a marker that must survive. Pushing a word moves SP from 0001 to
    // FFFF, and pushing a doubleword then moves it to FFFB, each time with ABCD left in place.
    reg_esp = 0xABCD0001;
    CPU_Push16(0x1234);
    EXPECT_EQ(reg_esp, 0xABCDFFFFu);
    EXPECT_EQ(mem_readw(0x2FFFF), 0x1234u);
    CPU_Push32(0xDEADBEEF);
    EXPECT_EQ(reg_esp, 0xABCDFFFBu);
    EXPECT_EQ(CPU_Pop32(), 0xDEADBEEFu);
    EXPECT_EQ(CPU_Pop16(), 0x1234u);
    EXPECT_EQ(reg_esp, 0xABCD0001u);
}

// ---------------------------------------------------------------------------------------------
// FLAGS

struct PopfCase {
    const char *name;
    bool pmode;
    bool vm;
    uint32_t cpl;
    uint32_t iopl;
    bool use32;
    uint32_t popped;
    uint32_t before;  // FLAGS bits other than IOPL and VM
    bool fails;
    uint32_t after;  // expected FLAGS, VM and IOPL included
};

// Real mode turns FFFF into 7FD7: bits 15, 5 and 3 are dropped and bit 1 reads as set. With 32
// bits, 270000 keeps AC and ID but loses VM and RF. IOPL changes only at CPL 0 or in real mode,
// and IF needs a CPL no higher than IOPL. So at CPL 3 with IOPL 0 the popped IF is ignored
// silently, while virtual-8086 mode with IOPL below 3 faults instead.
const PopfCase kPopf[] = {
    {"real mode takes everything up to NT", false, false, 0, 0, false, 0xFFFF, 0x002, false, 0x7FD7},
    {"real mode 16-bit clears AC and ID", false, false, 0, 0, false, 0x0000, 0x240202, false, 0x0002},
    {"real mode 32-bit sets AC and ID, never VM or RF", false, false, 0, 0, true, 0x00270000, 0x002, false,
     0x00240002},
    {"cpl3 iopl0 keeps IF and IOPL", true, false, 3, 0, false, 0x3000, 0x202, false, 0x0202},
    {"cpl3 iopl0 cannot set IF", true, false, 3, 0, false, 0x0200, 0x002, false, 0x0002},
    {"cpl3 iopl3 changes IF, not IOPL", true, false, 3, 3, false, 0x0000, 0x202, false, 0x3002},
    {"cpl0 changes IOPL", true, false, 0, 0, false, 0x3200, 0x002, false, 0x3202},
    {"v86 iopl0 faults", true, true, 3, 0, false, 0x0000, 0x202, true, 0x20202},
    {"v86 iopl3 keeps IOPL and VM", true, true, 3, 3, true, 0x0000, 0x202, false, 0x23002},
};

TEST_F(CpuOps, PopfMasks) {
    for (const auto &c : kPopf) {
        SCOPED_TRACE(c.name);
        ResetMachine();
        if (c.pmode) EnterProtectedMode(c.cpl);
        SegSet16(ss, 0);
        // SS accepts only a segment whose RPL and DPL match CPL, so the stack selector depends on
        // the level.
        if (c.pmode) CPU_SetSegGeneral(ss, c.cpl ? (SEL_DATA3 | 3) : SEL_DATA0);
        if (c.vm) {
            reg_flags |= FLAG_VM;
            SegSet16(ss, 0);
        }
        reg_esp = 0x800;
        mem_writed(SegPhys(ss) + 0x800, c.popped);
        // The flags are written last and as a whole, since the steps before depend on the mode
        // they select. IOPL sits in bits 12 and 13.
        reg_flags = c.before | (c.iopl << 12) | (c.vm ? uint32_t{FLAG_VM} : 0u);
        EXPECT_EQ(CPU_POPF(c.use32), c.fails);
        EXPECT_EQ(reg_flags, c.after);
        // A fault must leave ESP alone so that the instruction can be run again. Otherwise the pop
        // moves it by 4 or 2 bytes.
        EXPECT_EQ(reg_esp, c.fails ? 0x800u : (c.use32 ? 0x804u : 0x802u));
        if (c.fails) {
            EXPECT_EQ(cpu.exception.which, EXCEPTION_GP);
            EXPECT_EQ(cpu.exception.error, 0u);
        }
        // The step of the string instructions is kept apart from FLAGS, so each change of DF has
        // to update it.
        EXPECT_EQ(cpu.direction, (reg_flags & FLAG_DF) ? -1 : 1);
    }
}

TEST_F(CpuOps, PushfFoldsLazyFlagsAndHidesVmAndRf) {
    SegSet16(ss, 0);
    reg_esp = 0x800;
    // 0x10202 holds RF, IF and the fixed bit 1. RF must be missing from the pushed value while AC
    // stays.
    reg_flags = 0x10202 | FLAG_AC;
    lflags.operand1.d = 0;
    lflags.operand2.d = 0;
    lflags.result.d = 0;
    lflags.op_type = LAZY_SUB32;  // 0 - 0: ZF and PF set
    EXPECT_FALSE(CPU_PUSHF(true));
    EXPECT_EQ(CPU_Pop32(), (0x0202u | FLAG_AC | FLAG_ZF | FLAG_PF));
    EnterProtectedMode(3);
    // Virtual-8086 mode with IOPL 0, where PUSHF faults.
    reg_flags = FLAG_VM | 0x202;
    EXPECT_TRUE(CPU_PUSHF(false));
    EXPECT_EQ(cpu.exception.which, EXCEPTION_GP);
}

TEST_F(CpuOps, CliStiFollowIopl) {
    struct Case {
        const char *name;
        bool pmode, vm;
        uint32_t cpl, iopl;
        bool fails;
    } cases[] = {
        {"real mode", false, false, 0, 0, false}, {"cpl0", true, false, 0, 0, false},
        {"cpl3 iopl0", true, false, 3, 0, true},  {"cpl3 iopl3", true, false, 3, 3, false},
        {"v86 iopl0", true, true, 3, 0, true},    {"v86 iopl3", true, true, 3, 3, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetMachine();
        if (c.pmode) EnterProtectedMode(c.cpl);
        reg_flags = 0x202 | (c.iopl << 12) | (c.vm ? uint32_t{FLAG_VM} : 0u);
        EXPECT_EQ(CPU_CLI(), c.fails);
        // If CLI was refused, IF is still set, so the flag equals the failure result.
        EXPECT_EQ(GETFLAG(FLAG_IF), c.fails);
        // Cleared by hand because a refused CLI leaves it set, and STI could not be judged then.
        reg_flags &= ~FLAG_IF;
        EXPECT_EQ(CPU_STI(), c.fails);
        EXPECT_EQ(GETFLAG(FLAG_IF), !c.fails);
    }
}

// ---------------------------------------------------------------------------------------------
// Control, debug and test registers

TEST_F(CpuOps, Cr0ReadsDependOnCpuType) {
    struct Case {
        uint32_t arch, expected;
    } cases[] = {
        {CPU_ARCHTYPE_386SLOW, 0x7FFFFFF1},      {CPU_ARCHTYPE_386FAST, 0x7FFFFFF1},
        {CPU_ARCHTYPE_486NEWSLOW, 0x00040011},   {CPU_ARCHTYPE_PENTIUMSLOW, 0x00040111},
        {CPU_ARCHTYPE_AUTO, 0x00040111},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arch);
        ResetMachine(c.arch);
        CPU_SET_CRX(0, 0x40101);  // PE, a reserved bit and AM
        uint32_t v = 0;
        EXPECT_FALSE(CPU_READ_CRX(0, v));
        EXPECT_EQ(v, c.expected);
        // The stored register holds what was written plus ET (bit 4), and SMSW returns it alike on
        // each type. Only a full read of CR0 is shaped by the type: the 486 hides the reserved bit
        // 8, the Pentium shows it, and the 386 types fill the upper bits with ones.
        EXPECT_EQ(CPU_SMSW(), 0x40111u);
    }
}

TEST_F(CpuOps, ControlRegisterAccessChecks) {
    uint32_t v = 0xAAAA;
    ResetMachine(CPU_ARCHTYPE_386FAST);
    // These operations return true when they raised an exception and false when they were carried
    // out.
    EXPECT_TRUE(CPU_WRITE_CRX(4, 0));
    EXPECT_EQ(cpu.exception.which, EXCEPTION_UD);
    EXPECT_FALSE(CPU_READ_CRX(4, v));  // CR4 reads 0 on every type
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(CPU_WRITE_CRX(1, 0));
    EXPECT_TRUE(CPU_READ_CRX(1, v));
    EXPECT_EQ(cpu.exception.which, EXCEPTION_UD);
    EXPECT_TRUE(CPU_WRITE_CRX(5, 0));

    ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
    EXPECT_FALSE(CPU_WRITE_CRX(4, 0xFFFF));  // accepted and ignored
    EXPECT_FALSE(CPU_WRITE_CRX(2, 0x12345678));
    EXPECT_FALSE(CPU_READ_CRX(2, v));
    EXPECT_EQ(v, 0x12345678u);
    // The low 12 bits of CR3 are dropped, so the page directory address is a multiple of 4096.
    EXPECT_FALSE(CPU_WRITE_CRX(3, 0x00123FFF));
    EXPECT_FALSE(CPU_READ_CRX(3, v));
    EXPECT_EQ(v, 0x00123000u);

    EnterProtectedMode(3);
    // The exception is cleared first, since the next check is about the privilege fault of the
    // first access at CPL 3.
    cpu.exception.which = 0;
    EXPECT_TRUE(CPU_WRITE_CRX(0, 0));
    EXPECT_EQ(cpu.exception.which, EXCEPTION_GP);
    EXPECT_TRUE(CPU_READ_CRX(0, v));
    EXPECT_TRUE(CPU_WRITE_DRX(0, 0));
    EXPECT_TRUE(CPU_READ_DRX(0, v));
    EXPECT_TRUE(CPU_WRITE_TRX(6, 0));
    EXPECT_TRUE(CPU_READ_TRX(6, v));
    EXPECT_TRUE(CPU_LMSW(0));
    // Both the CR0 write and LMSW tried to store 0, so the mode would have changed if either had
    // gone through.
    EXPECT_TRUE(cpu.pmode);
}

// LMSW reaches only the low four bits: FFFF gives 1F, which is those four plus ET. It can enter
// protected mode but cannot leave it, so a later 0 gives 11.
TEST_F(CpuOps, LmswSetsButNeverClearsPe) {
    EXPECT_FALSE(CPU_LMSW(0xFFFF));
    EXPECT_EQ(cpu.cr0, 0x1Fu);
    EXPECT_TRUE(cpu.pmode);
    EXPECT_FALSE(CPU_LMSW(0x0));
    EXPECT_EQ(cpu.cr0, 0x11u);  // ET stays, PE kept
    EXPECT_TRUE(cpu.pmode);
}

TEST_F(CpuOps, FirstSwitchIntoProtectedModeAppliesAutoSettingsOnce) {
    int32_t (*const before)() = &FakeCoreForAuto;
    cpudecoder = before;
    // Bits 0 and 1 are requests that wait for the first switch into protected mode.
    CPU_AutoDetermineMode = 3;  // core=auto and cycles=auto pending
    CPU_CycleAutoAdjust = false;
    CPU_CycleMax = 5000;
    CPU_OldCycleMax = 0;
    CPU_CycleLeft = 1234;
    CPU_Cycles = 99;
    CPU_SET_CRX(0, 0x11);
    EXPECT_TRUE(CPU_CycleAutoAdjust);
    EXPECT_EQ(CPU_Cycles, 0);
    EXPECT_EQ(CPU_CycleLeft, 0);
    // The count in use is set aside when the automatic adjustment takes over.
    EXPECT_EQ(CPU_OldCycleMax, 5000);
    // The requests move up by two bits, from 3 to 12. The low bits are then clear, so another
    // switch finds nothing to apply, which the second half of the test checks by leaving and
    // entering again.
    EXPECT_EQ(CPU_AutoDetermineMode, 12u);
#if KARVEL_DYNREC
    EXPECT_EQ(cpudecoder, &CPU_Core_Dynrec_Run);  // the recompiler takes over protected mode
#else
    EXPECT_EQ(cpudecoder, before);  // no recompiler here: the interpreter stays
#endif
    // Later switches leave the settings alone.
    CPU_CycleAutoAdjust = false;
    CPU_SET_CRX(0, 0x10);
    CPU_SET_CRX(0, 0x11);
    EXPECT_FALSE(CPU_CycleAutoAdjust);
    // These globals outlive the test, so the mode is cleared and the marker core is removed.
    CPU_AutoDetermineMode = 0;
    cpudecoder = nullptr;
}

TEST_F(CpuOps, ClearingPeLeavesProtectedMode) {
    CPU_SET_CRX(0, 0x11);
    EXPECT_TRUE(cpu.pmode);
    CPU_SET_CRX(0, 0x80000000);  // PG without PE: paging stays off
    EXPECT_FALSE(cpu.pmode);
    EXPECT_FALSE(PAGING_Enabled());
    // The register shows PG as it was written, with ET added, although paging is not active.
    EXPECT_EQ(cpu.cr0, 0x80000010u);
}

TEST_F(CpuOps, DebugRegisterMasks) {
    struct Case {
        const char *name;
        // The register to write and the one to read back differ in the alias rows, where 4 stands
        // for 6 and 5 for 7. DR6 keeps fixed ones around its status bits, so writing 0 reads
        // FFFF0FF0. Bit 10 of DR7 reads as one, so writing 1 gives 401.
        uint32_t arch, reg, value, read_reg, expected;
    } cases[] = {
        {"dr0", CPU_ARCHTYPE_486NEWSLOW, 0, 0x12345678, 0, 0x12345678},
        {"dr6 status bits only", CPU_ARCHTYPE_486NEWSLOW, 6, 0xFFFFFFFF, 6, 0xFFFFEFFF},
        {"dr6 fixed ones", CPU_ARCHTYPE_486NEWSLOW, 6, 0, 6, 0xFFFF0FF0},
        {"dr4 aliases dr6", CPU_ARCHTYPE_486NEWSLOW, 4, 0x1, 6, 0xFFFF0FF1},
        {"dr6 read through dr4", CPU_ARCHTYPE_486NEWSLOW, 6, 0x4000, 4, 0xFFFF4FF0},
        {"dr7 486 clears 12 14 15", CPU_ARCHTYPE_486NEWSLOW, 7, 0xFFFFFFFF, 7, 0xFFFF2FFF},
        {"dr7 pentium keeps them", CPU_ARCHTYPE_PENTIUMSLOW, 7, 0xFFFFFFFF, 7, 0xFFFFFFFF},
        {"dr5 aliases dr7", CPU_ARCHTYPE_PENTIUMSLOW, 5, 0x1, 7, 0x401},
        {"dr7 read through dr5", CPU_ARCHTYPE_PENTIUMSLOW, 7, 0x3, 5, 0x403},
        {"dr8 ignored and reads 0", CPU_ARCHTYPE_PENTIUMSLOW, 8, 0x3, 8, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetMachine(c.arch);
        EXPECT_FALSE(CPU_WRITE_DRX(c.reg, c.value));
        // A leftover that no row expects. It shows that reading DR8 really stores 0.
        uint32_t v = 0xDEAD;
        EXPECT_FALSE(CPU_READ_DRX(c.read_reg, v));
        EXPECT_EQ(v, c.expected);
    }
}

TEST_F(CpuOps, ResetValuesOfDebugRegisters) {
    ResetMachine(CPU_ARCHTYPE_PENTIUMSLOW);
    EXPECT_EQ(cpu.drx[6], 0xFFFF0FF0u);
    ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
    // Bit 12 of DR6 is set after a reset on the 486 and clear on the Pentium. A write to DR6 on
    // the 486 clears it, so the reset value cannot be produced by going through the write path.
    EXPECT_EQ(cpu.drx[6], 0xFFFF1FF0u);
    EXPECT_EQ(cpu.drx[7], 0x400u);
    EXPECT_EQ(reg_flags, 0x202u);
    // The real-mode interrupt table has 256 entries of 4 bytes, which makes the last offset 3FF.
    EXPECT_EQ(cpu.idt.limit, 0x3FFu);
}

TEST_F(CpuOps, TestRegisters) {
    uint32_t v = 0;
    // TR6 and TR7 simply store what is written. TR3 and TR5 raise the invalid opcode exception.
    EXPECT_FALSE(CPU_WRITE_TRX(6, 0x1111));
    EXPECT_FALSE(CPU_WRITE_TRX(7, 0x2222));
    EXPECT_FALSE(CPU_READ_TRX(6, v));
    EXPECT_EQ(v, 0x1111u);
    EXPECT_FALSE(CPU_READ_TRX(7, v));
    EXPECT_EQ(v, 0x2222u);
    EXPECT_TRUE(CPU_WRITE_TRX(5, 0));
    EXPECT_EQ(cpu.exception.which, EXCEPTION_UD);
    EXPECT_TRUE(CPU_READ_TRX(3, v));
}

// ---------------------------------------------------------------------------------------------
// LLDT, LTR

TEST_F(CpuOps, LldtChecks) {
    EnterProtectedMode(0);
    PutGdt(SEL_FREE >> 3, Seg(0x50000, 0x7, DESC_LDT, 0, false, false));  // not present
    PutGdt((SEL_FREE >> 3) + 1, Seg(0x50000, 0x7, DESC_DATA_EU_RW_A, 0));
    // The granularity bit is set, so the limit counts pages: 1 becomes 1FFF.
    PutGdt((SEL_FREE >> 3) + 2, Seg(0x50000, 0x1, DESC_LDT, 0, false, true, true));
    EXPECT_TRUE(CPU_LLDT(SEL_FREE | 3));
    EXPECT_EQ(cpu.exception.which, EXCEPTION_NP);
    // Unlike a data segment load, LLDT reports the selector with its RPL bits.
    EXPECT_EQ(cpu.exception.error, SEL_FREE | 3u);  // the whole selector
    EXPECT_TRUE(CPU_LLDT(SEL_FREE + 8));
    EXPECT_EQ(cpu.exception.which, EXCEPTION_GP);
    EXPECT_TRUE(CPU_LLDT(0x1000));
    EXPECT_EQ(cpu.exception.which, EXCEPTION_GP);
    // Three refused loads must have left the old LDT in place.
    EXPECT_EQ(CPU_SLDT(), SEL_LDT);
    EXPECT_FALSE(CPU_LLDT(SEL_FREE + 16));
    EXPECT_EQ(cpu.gdt.ldt_base, 0x50000u);
    EXPECT_EQ(cpu.gdt.ldt_limit, 0x1FFFu);  // granularity applied
    EXPECT_EQ(CPU_SLDT(), SEL_FREE + 16u);
    // Selector 3 counts as null. It is accepted and leaves an empty LDT, so that a later selector
    // into it is refused.
    EXPECT_FALSE(CPU_LLDT(3));
    EXPECT_EQ(CPU_SLDT(), 0u);
    EXPECT_EQ(cpu.gdt.ldt_limit, 0u);
}

TEST_F(CpuOps, LtrChecksAndMarksBusy) {
    EnterProtectedMode(0);
    // Entering protected mode has already loaded a task register, and its descriptor is marked
    // busy.
    EXPECT_EQ(CPU_STR(), SEL_TSS);
    EXPECT_EQ(GetGdt(SEL_TSS >> 3).Type(), DESC_386_TSS_B);
    // Busy TSS, LDT-relative selector, not present, beyond the table.
    EXPECT_TRUE(CPU_LTR(SEL_TSS));
    EXPECT_EQ(cpu.exception.which, EXCEPTION_GP);
    EXPECT_TRUE(CPU_LTR(SEL_TSS2 | 4));
    // The table bit stays in the error code. A task state segment has to come from the GDT.
    EXPECT_EQ(cpu.exception.error, SEL_TSS2 | 4u);
    PutGdt(SEL_FREE >> 3, Seg(0x14000, 0x2B, DESC_286_TSS_A, 0, false, false));
    EXPECT_TRUE(CPU_LTR(SEL_FREE));
    EXPECT_EQ(cpu.exception.which, EXCEPTION_NP);
    EXPECT_TRUE(CPU_LTR(0x1000));
    EXPECT_EQ(cpu.exception.which, EXCEPTION_GP);
    EXPECT_FALSE(CPU_LTR(SEL_TSS2));
    EXPECT_EQ(CPU_STR(), SEL_TSS2);
    EXPECT_EQ(cpu_tss.base, kTss2Base);
    // LTR writes the busy mark back to the descriptor in memory, so the same selector cannot be
    // loaded a second time.
    EXPECT_EQ(GetGdt(SEL_TSS2 >> 3).Type(), DESC_386_TSS_B);
    EXPECT_FALSE(CPU_LTR(0));
    EXPECT_EQ(CPU_STR(), 0u);
    EXPECT_FALSE(cpu_tss.valid);
    // A null task register owns no slot: saving it leaves the null descriptor alone.
    cpu_tss.SetBusy(true);
    cpu_tss.SaveSelector();
    EXPECT_EQ(GetGdt(0).lo, 0u);
    EXPECT_EQ(GetGdt(0).hi, 0u);
}

// ---------------------------------------------------------------------------------------------
// ARPL, LAR, LSL, VERR, VERW

TEST_F(CpuOps, ArplAdjustsRpl) {
    // The RPL of the destination is raised to that of the source if it is lower: 1231 with 3
    // becomes 1233 and sets ZF. With 2 there is nothing to raise, so the value stays and ZF is
    // cleared.
    uint32_t dest = 0x1231;
    CPU_ARPL(dest, 0x0003);
    EXPECT_EQ(dest, 0x1233u);
    EXPECT_TRUE(GETFLAG(FLAG_ZF));
    CPU_ARPL(dest, 0x0002);
    EXPECT_EQ(dest, 0x1233u);
    EXPECT_FALSE(GETFLAG(FLAG_ZF));
}

struct InspectCase {
    const char *name;
    uint32_t type;
    uint32_t dpl;
    uint32_t rpl;
    uint32_t cpl;
    // The expected ZF after each of the four instructions.
    bool lar, lsl, verr, verw;
};

// Unless the code segment is conforming, DPL must be at least as high as both CPL and RPL, so DPL
// 2 with RPL 3 fails even at CPL 0. LAR also accepts call and task gates. LSL refuses them because
// a gate has no limit. VERR and VERW turn down system descriptors, and VERW needs writable data,
// so it fails for code.
const InspectCase kInspect[] = {
    {"rw data same level", DESC_DATA_EU_RW_A, 3, 3, 3, true, true, true, true},
    {"ro data", DESC_DATA_EU_RO_NA, 0, 0, 0, true, true, true, false},
    {"rw data more privileged", DESC_DATA_EU_RW_A, 0, 0, 3, false, false, false, false},
    {"rw data, rpl above dpl", DESC_DATA_ED_RW_A, 2, 3, 0, false, false, false, false},
    {"readable code", DESC_CODE_N_R_A, 3, 3, 3, true, true, true, false},
    {"execute-only code", DESC_CODE_N_NR_NA, 0, 0, 0, true, true, false, false},
    {"conforming readable code below cpl", DESC_CODE_C_R_A, 0, 3, 3, true, true, true, false},
    {"conforming execute-only code", DESC_CODE_C_NR_A, 0, 3, 3, true, true, false, false},
    {"available 386 tss", DESC_386_TSS_A, 0, 0, 0, true, true, false, false},
    {"busy 286 tss", DESC_286_TSS_B, 3, 0, 3, true, true, false, false},
    {"ldt more privileged", DESC_LDT, 0, 0, 3, false, false, false, false},
    {"386 call gate", DESC_386_CALL_GATE, 3, 3, 3, true, false, false, false},
    {"task gate", DESC_TASK_GATE, 0, 0, 0, true, false, false, false},
    {"386 interrupt gate", DESC_386_INT_GATE, 3, 0, 0, false, false, false, false},
    {"286 trap gate", DESC_286_TRAP_GATE, 3, 0, 0, false, false, false, false},
    {"reserved type 8", 8, 3, 0, 0, false, false, false, false},
    {"reserved type 10", 10, 3, 0, 0, false, false, false, false},
};

TEST_F(CpuOps, DescriptorInspection) {
    for (const auto &c : kInspect) {
        SCOPED_TRACE(c.name);
        ResetMachine();
        EnterProtectedMode(c.cpl);
        PutGdt(SEL_FREE >> 3, Seg(0x10000, 0x12345, c.type, c.dpl, true, true, false));
        const uint32_t sel = SEL_FREE | c.rpl;
        const uint32_t hi = GetGdt(SEL_FREE >> 3).hi;
        // A marker that must survive a refusal: a failed LAR or LSL clears ZF and leaves the
        // destination alone.
        uint32_t ar = 0xCAFE;
        CPU_LAR(sel, ar);
        EXPECT_EQ(GETFLAG(FLAG_ZF), c.lar);
        // LAR returns the access byte and the bits above it from the high half of the descriptor,
        // with both base bytes masked out.
        EXPECT_EQ(ar, c.lar ? (hi & 0x00FFFF00) : 0xCAFEu);
        uint32_t limit = 0xCAFE;
        CPU_LSL(sel, limit);
        EXPECT_EQ(GETFLAG(FLAG_ZF), c.lsl);
        EXPECT_EQ(limit, c.lsl ? 0x12345u : 0xCAFEu);
        CPU_VERR(sel);
        EXPECT_EQ(GETFLAG(FLAG_ZF), c.verr);
        CPU_VERW(sel);
        EXPECT_EQ(GETFLAG(FLAG_ZF), c.verw);
    }
}

TEST_F(CpuOps, InspectionOfNullAndMissingSelectors) {
    EnterProtectedMode(0);
    // With page granularity the limit FFFFF covers the whole 4 GB, so LSL must give FFFFFFFF.
    PutGdt(SEL_FREE >> 3, Seg(0, 0xFFFFF, DESC_DATA_EU_RW_A, 0, true, true, true));
    uint32_t v = 7;
    // ZF is set before each failing lookup, so finding it clear shows that the instruction did it.
    reg_flags |= FLAG_ZF;
    CPU_LAR(3, v);
    EXPECT_FALSE(GETFLAG(FLAG_ZF));
    reg_flags |= FLAG_ZF;
    CPU_LSL(0x1000, v);
    EXPECT_FALSE(GETFLAG(FLAG_ZF));
    EXPECT_EQ(v, 7u);
    CPU_LSL(SEL_FREE, v);
    EXPECT_EQ(v, 0xFFFFFFFFu);  // granular limit
    reg_flags |= FLAG_ZF;
    CPU_VERR(0);
    EXPECT_FALSE(GETFLAG(FLAG_ZF));
    // VERW treats only selector 0 as null: 3 reads GDT entry 0, which is type 0.
    reg_flags |= FLAG_ZF;
    CPU_VERW(3);
    EXPECT_FALSE(GETFLAG(FLAG_ZF));
}

// ---------------------------------------------------------------------------------------------
// CPUID

TEST_F(CpuOps, Cpuid) {
    struct Case {
        const char *name;
        uint32_t arch, leaf;
        bool available;
        uint32_t eax, ebx, ecx, edx;
    } cases[] = {
        {"386 has none", CPU_ARCHTYPE_386FAST, 0, false, 0, 0, 0, 0},
        {"386 slow has none", CPU_ARCHTYPE_386SLOW, 1, false, 1, 0, 0, 0},
        {"vendor", CPU_ARCHTYPE_486NEWSLOW, 0, true, 1, 0x756E6547, 0x6C65746E, 0x49656E69},
        {"486 signature", CPU_ARCHTYPE_486NEWSLOW, 1, true, 0x402, 0, 0, 1},
        {"auto signature", CPU_ARCHTYPE_AUTO, 1, true, 0x402, 0, 0, 1},
        {"pentium signature", CPU_ARCHTYPE_PENTIUMSLOW, 1, true, 0x513, 0, 0, 0x11},
        {"other leaf", CPU_ARCHTYPE_PENTIUMSLOW, 0x80000000, true, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetMachine(c.arch);
        reg_eax = c.leaf;
        // Filled with ones so that registers the instruction has to zero, and registers it must
        // not touch, can both be told apart.
        reg_ebx = reg_ecx = reg_edx = 0xFFFFFFFF;
        // Here true means that the instruction exists, the opposite sense of the operations that
        // return true for a fault. If it is missing, the registers have to stay as they were.
        EXPECT_EQ(CPU_CPUID(), c.available);
        if (!c.available) {
            EXPECT_EQ(reg_eax, c.leaf);
            EXPECT_EQ(reg_ebx, 0xFFFFFFFFu);
            continue;
        }
        EXPECT_EQ(reg_eax, c.eax);
        EXPECT_EQ(reg_ebx, c.ebx);
        EXPECT_EQ(reg_ecx, c.ecx);
        EXPECT_EQ(reg_edx, c.edx);
    }
}

// ---------------------------------------------------------------------------------------------
// HLT

int32_t fake_core_calls = 0;
// Stands for the core that ran before the halt. The test recognises it by its address.
int32_t FakeCore() {
    ++fake_core_calls;
    return 0;
}

TEST_F(CpuOps, HltWaitsUntilAnInterruptMovesCsEip) {
    // Set before the halt, because HLT remembers the current decoder and puts its own in its
    // place.
    cpudecoder = &FakeCore;
    SegSet16(cs, 0x1000);
    SegSet16(ss, 0);
    reg_esp = 0x800;
    // The real-mode vector of interrupt 20h lies at 80h and points to 2000:0100, away from the
    // halted CS.
    mem_writed(0x20 * 4, RealMake(0x2000, 0x0100));
    CPU_Cycles = 50;
    const int64_t removed = CPU_IODelayRemoved;
    CPU_HLT(0x0123);
    EXPECT_EQ(reg_eip, 0x123u);
    EXPECT_EQ(CPU_Cycles, 0);
    // The 50 cycles left in the slice are booked as removed and not as executed. The idle slice of
    // 30 further down brings the total to 80.
    EXPECT_EQ(CPU_IODelayRemoved, removed + 50);
    EXPECT_EQ(cpudecoder, &HLT_Decode);
    // Idle slices are taken out entirely.
    CPU_Cycles = 30;
    EXPECT_EQ(cpudecoder(), 0);
    EXPECT_EQ(CPU_Cycles, 0);
    EXPECT_EQ(CPU_IODelayRemoved, removed + 80);
    EXPECT_EQ(cpudecoder, &HLT_Decode);
    // An interrupt ends the halt; the next slice runs the handler under the old core.
    CPU_HW_Interrupt(0x20);
    EXPECT_EQ(SegValue(cs), 0x2000u);
    CPU_Cycles = 30;
    // This call only notices that CS:EIP has moved and puts the old core back. It consumes
    // nothing, so the 30 cycles remain for the handler.
    EXPECT_EQ(cpudecoder(), 0);
    EXPECT_EQ(cpudecoder, &FakeCore);
    EXPECT_EQ(CPU_Cycles, 30);
    // The handler returns to the byte after HLT.
    CPU_IRET(false, 0);
    // The return address pushed by the interrupt is the one given to CPU_HLT, so the program goes
    // on behind the HLT and does not halt again.
    EXPECT_EQ(SegValue(cs), 0x1000u);
    EXPECT_EQ(reg_eip, 0x123u);
    cpudecoder = nullptr;
}

// ---------------------------------------------------------------------------------------------
// ENTER

TEST_F(CpuOps, Enter16) {
    struct Case {
        const char *name;
        uint32_t level;
        // A nesting level of n copies n - 1 frame pointers, so level 3 copies 2. The level is
        // taken modulo 32, which turns 33 into 1.
        uint32_t copied;  // words copied from the old frame
    } cases[] = {{"level 0", 0, 0}, {"level 1", 1, 0}, {"level 3", 3, 2}, {"level 33 is level 1", 33, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetMachine();
        SegSet16(ss, 0x1000);
        // The high halves are markers: on a 16-bit stack only SP and BP may change.
        reg_esp = 0x55550100;
        reg_ebp = 0x66660200;
        // The two frame pointers that the outer procedure saved below its BP of 0200, as linear
        // addresses with the SS base of 10000.
        mem_writew(0x10200 - 2, 0xAAAA);
        mem_writew(0x10200 - 4, 0xBBBB);
        CPU_ENTER(false, 0x10, c.level);
        const uint32_t level = c.level & 31;
        EXPECT_EQ(mem_readw(0x10100 - 2), 0x0200u);  // old BP
        EXPECT_EQ(reg_ebp, 0x666600FEu);               // only BP replaced
        if (c.copied >= 1) {
            EXPECT_EQ(mem_readw(0x10100 - 4), 0xAAAAu);
        }
        if (c.copied >= 2) {
            EXPECT_EQ(mem_readw(0x10100 - 6), 0xBBBBu);
        }
        if (level > 0) {
            // For level 3 the old BP is at FE, the copies are at FC and FA, and the new frame
            // pointer is at F8.
            EXPECT_EQ(mem_readw(0x10100 - 2 - 2 * level), 0x00FEu);  // new frame pointer
        }
        // Level 3 pushes 2 + 6 = 8 bytes. With the 10h bytes of local space, SP goes from 0100 to
        // 00E8.
        const uint32_t pushed = 2 + (level ? 2 * level : 0);
        EXPECT_EQ(reg_esp, 0x55550000u | (0x100 - pushed - 0x10));
    }
}

TEST_F(CpuOps, Enter32) {
    EnterProtectedMode(0);
    reg_esp = 0x9000;
    reg_ebp = 0x9100;
    mem_writed(0x9100 - 4, 0x11111111);
    // Level 2 pushes the old EBP, one copied frame pointer and the new frame pointer, which is 12
    // bytes. The 8 bytes of locals then bring ESP to 8FEC.
    CPU_ENTER(true, 8, 2);
    EXPECT_EQ(mem_readd(0x9000 - 4), 0x9100u);
    EXPECT_EQ(reg_ebp, 0x9000u - 4);
    EXPECT_EQ(mem_readd(0x9000 - 8), 0x11111111u);
    EXPECT_EQ(mem_readd(0x9000 - 12), 0x9000u - 4);
    EXPECT_EQ(reg_esp, 0x9000u - 12 - 8);
}

TEST_F(CpuOps, SetFlagsKeepsBit1AndDirection) {
    // The second argument selects which bits are taken from the first, and the others keep their
    // value. The direction step has to follow DF both ways.
    CPU_SetFlags(FLAG_DF, FLAG_DF);
    EXPECT_EQ(cpu.direction, -1);
    EXPECT_TRUE(reg_flags & 2);
    CPU_SetFlags(0, FLAG_DF);
    EXPECT_EQ(cpu.direction, 1);
    // The type's toggle bits join every mask.
    CPU_SetFlags(FLAG_ID, 0);
    // The mask was 0, so ID can only have come through the toggle bits of the CPU type.
    EXPECT_TRUE(reg_flags & FLAG_ID);
    // The 386 has no toggle bits, so the same kind of call leaves AC and ID clear.
    ResetMachine(CPU_ARCHTYPE_386FAST);
    CPU_SetFlags(FLAG_ID | FLAG_AC, 0);
    EXPECT_FALSE(reg_flags & (FLAG_ID | FLAG_AC));
}

}  // namespace
