// Interrupt and exception delivery, IRET, far transfers through gates and task switches, driven
// directly on the processor state.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "machine/support.h"
#include "test_pmode_machine.h"

using namespace pmtest;

namespace {

// Handler addresses are 16 bytes apart from 0x5000, so EIP alone tells which vector was delivered:
// #GP (13) lands at 0x50D0. The highest vector, 0xFF, gives 0x5FF0, which keeps the range clear of
// the 0x6000 that the tests use as the second task's entry point.
constexpr uint32_t kHandlerBase = 0x5000;
uint32_t HandlerAt(uint32_t vector) { return kHandlerBase + vector * 16; }

// The defaults describe a ring-0 386 interrupt gate into the flat ring-0 code segment. With DPL 0
// such a gate still serves exceptions and hardware interrupts from ring 3, but refuses a software
// INT from there, so tests that issue INT n at CPL 3 pass a DPL of 3.
void InstallGate(uint32_t vector, uint32_t type = DESC_386_INT_GATE, uint32_t dpl = 0, uint32_t sel = SEL_CODE0) {
    PutIdt(vector, Gate(sel, HandlerAt(vector), type, dpl));
}

// The i-th dword (or word) above the stack pointer.
uint32_t StackD(uint32_t i) { return mem_readd(SegPhys(ss) + (reg_esp & cpu.stack.mask) + 4 * i); }
uint32_t StackW(uint32_t i) { return mem_readw(SegPhys(ss) + (reg_esp & cpu.stack.mask) + 2 * i); }

// Virtual-8086 state on top of protected mode: CPL 3, VM set, the given IOPL.
void EnterV86(uint32_t iopl) {
    // This has to come first: it sets up the protected-mode state at ring 0, and the lines below
    // then replace the flags, CPL and segments with virtual-8086 ones.
    EnterProtectedMode(0);
    reg_flags = FLAG_VM | FLAG_IF | 2 | (iopl << 12);
    cpu.cpl = 3;
    SegSet16(cs, 0x2000);
    SegSet16(ss, 0x3000);
    SegSet16(ds, 0x4000);
    SegSet16(es, 0x5000);
    SegSet16(fs, 0x6000);
    SegSet16(gs, 0x7000);
    pmtest::UseV86StackAndCode();
    // Replaces whatever EIP the caller had set. ExpectRaised relies on this and expects 0x10, not
    // 0x400, as the faulting EIP of its virtual-8086 cases.
    reg_eip = 0x10;
}

// The second task's saved context.
void PrepareTask2(uint32_t eip, uint32_t esp, uint32_t eflags = 0x2) {
    mem_writed(kTss2Base + 28, 0);
    mem_writed(kTss2Base + 32, eip);
    mem_writed(kTss2Base + 36, eflags);
    // The registers are stored in the order EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI, so a loaded
    // task shows EAX = 0xA0 and EDI = 0xA7. The loop also puts 0xA4 in the ESP slot (40 + 4 * 4 =
    // 56), which is why the real ESP is written after it.
    for (uint32_t i = 0; i < 8; i++) mem_writed(kTss2Base + 40 + i * 4, 0xA0 + i);
    mem_writed(kTss2Base + 56, esp);
    // The order is ES, CS, SS, DS, FS, GS. FS and GS are null, which lets a test see that a value
    // held by the old task is gone.
    const uint32_t segs[6] = {SEL_DATA0, SEL_CODE0, SEL_DATA0, SEL_DATA0, 0, 0};
    for (uint32_t i = 0; i < 6; i++) mem_writed(kTss2Base + 72 + i * 4, segs[i]);
    mem_writed(kTss2Base + 96, 0);
}

class Pmode : public ::testing::Test {
protected:
    // The processor state is global, so it is reset before each test. Tests that loop over cases
    // must also call ResetMachine themselves, because SetUp does not run between iterations.
    void SetUp() override { ResetMachine(); }
};

// ---------------------------------------------------------------------------------------------
// Delivery

TEST_F(Pmode, RealModeIntPushesSixBytesAndIretRestores) {
    SegSet16(cs, 0x1000);
    reg_eip = 0x10;
    SegSet16(ss, 0);
    reg_esp = 0x800;
    // 0x303 in all: IF (0x200), TF (0x100), the fixed bit 1 and CF. Having IF and TF set lets the
    // test see them cleared on entry and brought back by IRET.
    reg_flags = 0x302 | FLAG_CF;
    // In real mode the vector table holds 4-byte segment:offset entries, so the one for INT 21h is
    // at 0x84.
    mem_writed(0x21 * 4, RealMake(0x3000, 0x40));
    // The second argument is the return address to push, the EIP after the instruction. It differs
    // from reg_eip (0x10), so the 0x12 found on the stack shows which of the two was used.
    CPU_SW_Interrupt(0x21, 0x12);
    EXPECT_EQ(reg_esp, 0x7FAu);
    EXPECT_EQ(StackW(0), 0x12u);
    EXPECT_EQ(StackW(1), 0x1000u);
    EXPECT_EQ(StackW(2), 0x303u);
    EXPECT_EQ(SegValue(cs), 0x3000u);
    EXPECT_EQ(SegPhys(cs), 0x30000u);
    EXPECT_EQ(reg_eip, 0x40u);
    EXPECT_FALSE(GETFLAG(FLAG_IF));
    EXPECT_FALSE(GETFLAG(FLAG_TF));
    CPU_IRET(false, 0);
    EXPECT_EQ(reg_esp, 0x800u);
    EXPECT_EQ(SegValue(cs), 0x1000u);
    EXPECT_EQ(reg_eip, 0x12u);
    EXPECT_EQ(reg_flags, 0x303u);
}

// The error code names the IDT entry: vector * 8, plus 2 for the IDT bit, plus 1 when the event is
// external to the program. INT 80h gives 0x400 + 2 = 0x402, and hardware interrupt 90h gives 0x480
// + 3 = 0x483.
TEST_F(Pmode, VectorsBeyondTheIdtLimitRaiseGp) {
    struct Case {
        const char *name;
        uint32_t vector;
        bool software;
        uint32_t error;
    } cases[] = {
        {"software int 80h", 0x80, true, 0x402},
        {"hardware int 90h", 0x90, false, 0x483},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetMachine();
        EnterProtectedMode(0);
        // Gates take 8 bytes, so a limit of 0x3FF covers vectors 0 to 0x7F. Both test vectors lie
        // outside it while the #GP gate, at offset 0x68, stays reachable.
        CPU_LIDT(0x3FF, kIdtBase);
        InstallGate(EXCEPTION_GP);
        // A fault pushes the address of the instruction itself, so 0x100 is expected on the stack
        // even where the software interrupt supplies 0x102 as its return address.
        reg_eip = 0x100;
        if (c.software)
            CPU_SW_Interrupt(c.vector, 0x102);
        else
            CPU_HW_Interrupt(c.vector);
        EXPECT_EQ(reg_eip, HandlerAt(EXCEPTION_GP));
        EXPECT_EQ(StackD(0), c.error);
        EXPECT_EQ(StackD(1), 0x100u);  // the faulting instruction
        EXPECT_EQ(StackD(2), SEL_CODE0);
    }
}

// The same nonzero error value is passed for each vector, and the frame size tells whether it was
// pushed. From ESP 0x9000, EIP, CS and EFLAGS leave 0x8FF4, and one more dword for the error code
// leaves 0x8FF0.
TEST_F(Pmode, ExceptionsFromEightOnPushAnErrorCode) {
    struct Case {
        uint32_t vector;
        bool error;
    } cases[] = {{0, false}, {6, false}, {7, false}, {8, true}, {13, true}, {14, true}, {16, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.vector);
        ResetMachine();
        EnterProtectedMode(0);
        InstallGate(c.vector);
        reg_eip = 0x200;
        CPU_Exception(c.vector, 0x1234);
        EXPECT_EQ(reg_esp, 0x9000u - (c.error ? 16 : 12));
        // An error code sits below the return EIP, so the EIP moves from dword 0 to dword 1.
        EXPECT_EQ(StackD(c.error ? 1 : 0), 0x200u);
        if (c.error) {
            EXPECT_EQ(StackD(0), 0x1234u);
        }
        EXPECT_EQ(reg_eip, HandlerAt(c.vector));
    }
}

// At CPL 3 the software interrupt fails the gate's DPL check and becomes #GP with error 0x30 * 8 +
// 2 = 0x182. The #GP gate has DPL 0 as well, yet it is entered, because the check does not apply
// to exceptions.
TEST_F(Pmode, SoftwareIntThroughAMorePrivilegedGateRaisesGp) {
    EnterProtectedMode(3);
    InstallGate(0x30, DESC_386_INT_GATE, 0);
    InstallGate(EXCEPTION_GP);
    CPU_SW_Interrupt(0x30, 0x777);
    EXPECT_EQ(reg_eip, HandlerAt(EXCEPTION_GP));
    EXPECT_EQ(cpu.cpl, 0u);
    EXPECT_EQ(StackD(0), 0x30u * 8 + 2);
    // A hardware interrupt ignores the gate's DPL.
    ResetMachine();
    EnterProtectedMode(3);
    InstallGate(0x30, DESC_386_INT_GATE, 0);
    CPU_HW_Interrupt(0x30);
    EXPECT_EQ(reg_eip, HandlerAt(0x30));
}

TEST_F(Pmode, Int1IsADebugExceptionAndDebugExceptionsSetDr6) {
    EnterProtectedMode(3);
    InstallGate(EXCEPTION_DB, DESC_386_INT_GATE, 0);  // DPL 0: no software check applies to INT1
    // Bits 0, 1 and 14 are set beforehand. INT1 reports no debug condition of its own, so all
    // three must be gone afterwards, leaving 0xFFFF0FF0.
    cpu.drx[6] = 0xFFFF4FF3;
    CPU_SW_Interrupt_NoIOPLCheck(EXCEPTION_DB, 0x51);
    EXPECT_EQ(reg_eip, HandlerAt(EXCEPTION_DB));
    EXPECT_EQ(cpu.drx[6], 0xFFFF0FF0u);
    EXPECT_EQ(StackD(0), 0x51u);  // no error code
    ResetMachine();
    EnterProtectedMode(0);
    InstallGate(EXCEPTION_DB);
    cpu.drx[6] = 0xFFFF0FF1;
    // The first argument holds the DR6 status bits to report and the second the EIP to push. Bit
    // 0, set just before, has to disappear while bit 14 appears.
    CPU_DebugException(0x4000, 0x60);
    EXPECT_EQ(cpu.drx[6], 0xFFFF4FF0u);  // earlier status bits are replaced
    EXPECT_EQ(StackD(0), 0x60u);
}

// Goes from ring 3 to ring 0 through an interrupt gate and back. The stack switch makes the frame
// five dwords: EIP, CS, EFLAGS and then the outer ESP and SS, taking ESP from 0x9000 to 0x8FEC.
TEST_F(Pmode, InnerLevelInterruptAndOuterIret) {
    EnterProtectedMode(3);
    CPU_SetSegGeneral(ds, SEL_DATA3 | 3);
    CPU_SetSegGeneral(es, SEL_DATA3 | 3);
    InstallGate(0x30, DESC_386_INT_GATE, 3);
    // NT is set to show that it is saved in the frame but cleared for the handler. Were it still
    // set, the IRET below would try to return to another task and not use the frame.
    reg_flags = 0x202 | FLAG_NT;
    CPU_SW_Interrupt(0x30, 0x777);
    EXPECT_EQ(cpu.cpl, 0u);
    EXPECT_EQ(SegValue(cs), SEL_CODE0);
    EXPECT_EQ(SegValue(ss), SEL_DATA0);
    EXPECT_EQ(reg_esp, 0x9000u - 20);
    EXPECT_EQ(StackD(0), 0x777u);
    EXPECT_EQ(StackD(1), SEL_CODE3 | 3);
    EXPECT_EQ(StackD(2), 0x202u | FLAG_NT);
    EXPECT_EQ(StackD(3), 0x7000u);
    EXPECT_EQ(StackD(4), SEL_DATA3 | 3);
    EXPECT_FALSE(GETFLAG(FLAG_IF));
    EXPECT_FALSE(GETFLAG(FLAG_NT));
    // The handler loads a ring-0 DS and returns.
    CPU_SetSegGeneral(ds, SEL_DATA0);
    // EFLAGS is the third dword of the frame, at +8. The value 0x3202 asks for IOPL 3 with IF on.
    // The permission that counts is that of the level executing the IRET, which is ring 0, not
    // that of the level returned to.
    mem_writed(SegPhys(ss) + reg_esp + 8, 0x3202);  // try to raise IOPL from the frame: allowed at CPL 0
    CPU_IRET(true, 0);
    EXPECT_EQ(cpu.cpl, 3u);
    EXPECT_EQ(SegValue(cs), SEL_CODE3 | 3);
    EXPECT_EQ(reg_eip, 0x777u);
    EXPECT_EQ(SegValue(ss), SEL_DATA3 | 3);
    EXPECT_EQ(reg_esp, 0x7000u);
    // On a return to an outer level, data segments more privileged than the new CPL are nulled, so
    // ring 3 cannot go on using the handler's DS. ES has DPL 3 and survives.
    EXPECT_EQ(SegValue(ds), 0u);  // ring-0 data is not usable at CPL 3
    EXPECT_EQ(SegPhys(ds), 0u);
    EXPECT_EQ(SegValue(es), SEL_DATA3 | 3);
    EXPECT_EQ(reg_flags & (FLAG_IF | FLAG_IOPL), FLAG_IF | FLAG_IOPL);
}

TEST_F(Pmode, TrapGateKeepsIfAndA16BitGatePushesWords) {
    EnterProtectedMode(0);
    InstallGate(0x40, DESC_386_TRAP_GATE);
    // IF and TF are both set. A trap gate differs from an interrupt gate in leaving IF alone,
    // while TF is cleared by either.
    reg_flags = 0x302;
    CPU_SW_Interrupt(0x40, 0x10);
    EXPECT_TRUE(GETFLAG(FLAG_IF));
    EXPECT_FALSE(GETFLAG(FLAG_TF));
    EXPECT_EQ(reg_esp, 0x9000u - 12);

    ResetMachine();
    EnterProtectedMode(0);
    // The gate type sets the width of the frame, so three words are pushed although the stack
    // segment is a 32-bit one. The return address 0x12345 is cut to 0x2345, and only the low word
    // of the flags is saved.
    InstallGate(0x41, DESC_286_INT_GATE, 0, SEL_CODE16);
    reg_flags = 0x40202;  // AC does not fit the 16-bit frame
    CPU_SW_Interrupt(0x41, 0x12345);
    EXPECT_EQ(reg_esp, 0x9000u - 6);
    EXPECT_EQ(StackW(0), 0x2345u);
    EXPECT_EQ(StackW(1), SEL_CODE0);
    EXPECT_EQ(StackW(2), 0x0202u);
    EXPECT_FALSE(GETFLAG(FLAG_IF));
    EXPECT_FALSE(cpu.code.big);
    EXPECT_EQ(SegValue(cs), SEL_CODE16);
    EXPECT_EQ(reg_eip, HandlerAt(0x41));
}

// The inner stack comes from the running task's TSS, and the format of that TSS decides where SS0
// and SP0 are read. The gate type separately decides that the five frame entries are words, which
// takes SP from 0x0900 to 0x08F6.
TEST_F(Pmode, InnerLevelThroughA16BitGateUsesThe16BitTssAndWordIret) {
    EnterProtectedMode(3);
    // The running task's TSS is a 16-bit one: SP0 at +2, SS0 at +4.
    cpu_tss.is386 = false;
    mem_writew(kTssBase + 2, 0x0900);
    mem_writew(kTssBase + 4, SEL_DATA16);
    InstallGate(0x42, DESC_286_INT_GATE, 3, SEL_CODE16);
    // AC is bit 18, above what a word frame can hold. It is absent from the saved 0x0202 and has
    // to survive in the upper half of the flags until after the word IRET.
    reg_flags = FLAG_AC | 0x202;
    CPU_SW_Interrupt(0x42, 0x1234);
    EXPECT_EQ(cpu.cpl, 0u);
    EXPECT_EQ(SegValue(ss), SEL_DATA16);
    EXPECT_FALSE(cpu.stack.big);
    EXPECT_EQ(reg_esp, 0x0900u - 10);  // only SP replaced; ESP was 0x7000
    const uint32_t frame[5] = {0x1234, SEL_CODE3 | 3, 0x0202, 0x7000, SEL_DATA3 | 3};
    for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(StackW(i), frame[i]) << "frame word " << i;
    EXPECT_EQ(SegValue(cs), SEL_CODE16);
    EXPECT_FALSE(cpu.code.big);

    // A word IRET to ring 3 keeps the upper half of FLAGS and loads the whole outer ESP.
    CPU_IRET(false, 0);
    EXPECT_EQ(cpu.cpl, 3u);
    EXPECT_EQ(SegValue(cs), SEL_CODE3 | 3);
    EXPECT_EQ(reg_eip, 0x1234u);
    EXPECT_EQ(SegValue(ss), SEL_DATA3 | 3);
    EXPECT_TRUE(cpu.stack.big);
    EXPECT_EQ(reg_esp, 0x7000u);
    EXPECT_EQ(reg_flags, FLAG_AC | 0x202u);
}

TEST_F(Pmode, InterruptIntoConformingCodeStaysAtTheCallersLevel) {
    EnterProtectedMode(3);
    // A conforming segment with DPL 0. Code entered through it runs at the caller's level, so the
    // CPL stays 3, CS takes RPL 3, and the 12-byte frame goes onto the ring-3 stack at 0x7000.
    PutGdt(SEL_FREE >> 3, Seg(0, 0xFFFFF, DESC_CODE_C_R_A, 0, true, true, true));
    InstallGate(0x43, DESC_386_INT_GATE, 3, SEL_FREE);
    CPU_SW_Interrupt(0x43, 0x99);
    EXPECT_EQ(cpu.cpl, 3u);
    EXPECT_EQ(SegValue(cs), SEL_FREE | 3);
    EXPECT_EQ(SegValue(ss), SEL_DATA3 | 3);  // no stack switch
    EXPECT_EQ(reg_esp, 0x7000u - 12);
    EXPECT_EQ(StackD(0), 0x99u);
}

TEST_F(Pmode, V86SoftwareInterrupts) {
    // INT3 passes the IOPL check and goes through the IDT.
    EnterV86(0);
    // Virtual-8086 code runs at CPL 3, so the gate needs DPL 3. INT3 is exempt from the IOPL check
    // but not from this one.
    InstallGate(3, DESC_386_INT_GATE, 3);
    InstallGate(EXCEPTION_GP);
    CPU_SW_Interrupt_NoIOPLCheck(3, 0x11);
    EXPECT_EQ(reg_eip, HandlerAt(3));
    EXPECT_EQ(cpu.cpl, 0u);
    EXPECT_FALSE(GETFLAG(FLAG_VM));
    EXPECT_EQ(reg_esp, 0x9000u - 36);
    // Leaving virtual-8086 mode saves four more dwords than an ordinary inner-level entry. From
    // the top of the stack down to the oldest push the frame holds EIP, CS, EFLAGS, ESP, SS, ES,
    // DS, FS, GS, which is 9 * 4 = 36 bytes. ES comes before DS, hence 0x5000 ahead of 0x4000.
    const uint32_t expected[9] = {0x11, 0x2000, FLAG_VM | FLAG_IF | 2, 0x1000, 0x3000, 0x5000, 0x4000, 0x6000, 0x7000};
    for (uint32_t i = 0; i < 9; i++) EXPECT_EQ(StackD(i), expected[i]) << "frame dword " << i;
    // The data segments held real-mode style values that mean nothing as selectors, so they are
    // nulled once they have been saved in the frame.
    for (SegNames s : {es, ds, fs, gs}) {
        EXPECT_EQ(SegValue(s), 0u);
        EXPECT_EQ(SegPhys(s), 0u);
    }
    // IRET with VM in the frame at CPL 0 restores the whole virtual-8086 context.
    CPU_IRET(true, 0);
    EXPECT_TRUE(GETFLAG(FLAG_VM));
    EXPECT_EQ(cpu.cpl, 3u);
    EXPECT_EQ(SegValue(cs), 0x2000u);
    EXPECT_EQ(SegPhys(cs), 0x20000u);
    EXPECT_EQ(reg_eip, 0x11u);
    EXPECT_EQ(SegValue(ss), 0x3000u);
    EXPECT_EQ(reg_esp, 0x1000u);
    EXPECT_EQ(cpu.stack.mask, 0xFFFFu);
    EXPECT_EQ(SegPhys(ds), 0x40000u);
    EXPECT_EQ(SegPhys(gs), 0x70000u);

    // INT 21h with IOPL 0 faults to the monitor with #GP(0).
    reg_eip = 0x20;
    // The refusal comes from the IOPL check, before the IDT entry is looked at. That is why vector
    // 21h needs no gate and why the error code is 0 and not 0x21 * 8 + 2. The frame is the nine
    // dwords plus this error code, 40 bytes.
    CPU_SW_Interrupt(0x21, 0x22);
    EXPECT_EQ(reg_eip, HandlerAt(EXCEPTION_GP));
    EXPECT_EQ(reg_esp, 0x9000u - 40);
    EXPECT_EQ(StackD(0), 0u);
    EXPECT_EQ(StackD(1), 0x20u);

    // IRET inside virtual-8086 mode with IOPL 0 faults too.
    EnterV86(0);
    InstallGate(EXCEPTION_GP);
    CPU_IRET(false, 0x11);
    EXPECT_EQ(reg_eip, HandlerAt(EXCEPTION_GP));
    // With IOPL 3 it returns inside virtual-8086 mode and keeps IOPL and VM.
    EnterV86(3);
    SegSet16(ss, 0x3000);
    // SS 0x3000 with SP 0x1000 gives linear address 0x31000. The three words are IP, CS and FLAGS.
    // The popped flags are 0, so IF goes off, which IOPL 3 permits, while IOPL and VM must stay as
    // they were.
    mem_writew(0x31000, 0x55);
    mem_writew(0x31002, 0x2100);
    mem_writew(0x31004, 0x0000);
    CPU_IRET(false, 0);
    EXPECT_EQ(SegPhys(cs), 0x21000u);
    EXPECT_EQ(reg_eip, 0x55u);
    EXPECT_EQ(reg_flags & (FLAG_VM | FLAG_IOPL | FLAG_IF), FLAG_VM | FLAG_IOPL);
}

// With CPL 3 above IOPL 0, a popped image cannot alter IF or IOPL, and the attempt raises no
// fault. In the first case 0x3001 is popped over 0x202 and only CF is taken, giving 0x203. In the
// second 0x3200 is popped over 0x002 and nothing changes.
TEST_F(Pmode, IretAtCpl3NeverChangesIfOrIopl) {
    struct Case {
        const char *name;
        uint32_t before, popped, after;
    } cases[] = {
        {"IF stays set", 0x202, 0x3000 | FLAG_CF, 0x203},
        {"IF stays clear", 0x002, 0x3200, 0x002},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetMachine();
        EnterProtectedMode(3);
        reg_flags = c.before;
        // The frame is three dwords for a return within ring 3, so ESP ends at 0x700C and no outer
        // ESP or SS is read.
        reg_esp = 0x7000;
        mem_writed(0x7000, 0x1234);
        mem_writed(0x7004, SEL_CODE3 | 3);
        mem_writed(0x7008, c.popped);
        CPU_IRET(true, 0);
        EXPECT_EQ(reg_flags, c.after);
        EXPECT_EQ(reg_eip, 0x1234u);
        EXPECT_EQ(reg_esp, 0x700Cu);
    }
}

TEST_F(Pmode, IretToAMorePrivilegedLevelRaisesGp) {
    EnterProtectedMode(3);
    InstallGate(EXCEPTION_GP);
    reg_esp = 0x7000;
    mem_writed(0x7000, 0x1234);
    // The selector has RPL 0, below the current CPL of 3. IRET can return to the same or an outer
    // level but not inwards, and the error code is the refused selector.
    mem_writed(0x7004, SEL_CODE0);
    mem_writed(0x7008, 0x202);
    CPU_IRET(true, 0);
    EXPECT_EQ(reg_eip, HandlerAt(EXCEPTION_GP));
    EXPECT_EQ(StackD(0), SEL_CODE0);
}

// CPU_IO_Exception returns whether the access is refused and leaves the vector and error code in
// cpu.exception. It does not deliver the fault itself, so no gates are installed here. The table
// varies mode, IOPL, TSS limit, TSS format, port and width.
TEST_F(Pmode, IoPermissionBitmap) {
    struct Case {
        const char *name;
        bool pmode, vm;
        uint32_t cpl, iopl;
        uint32_t tss_limit;
        bool tss386;
        uint32_t port, size;
        bool forbidden;
    } cases[] = {
        {"real mode", false, false, 0, 0, 0x67, true, 0x3F8, 1, false},
        {"iopl covers cpl", true, false, 3, 3, 0x67, true, 0x3F8, 1, false},
        {"cpl above iopl, bitmap beyond limit", true, false, 3, 0, 0x67, true, 0x3F8, 1, true},
        {"v86 with bitmap beyond limit", true, true, 3, 3, 0x67, true, 0x3F8, 1, true},
        {"v86 with clear bits", true, true, 3, 0, 0x2100, true, 0x3F8, 1, false},
        {"v86 word touching a set bit", true, true, 3, 0, 0x2100, true, 0x3F8, 2, true},
        {"v86 dword across a byte of the map", true, true, 3, 0, 0x2100, true, 0x3FA, 4, false},
        {"v86 dword across a byte touching a set bit", true, true, 3, 0, 0x2100, true, 0x3F6, 4, true},
        {"16-bit tss", true, true, 3, 0, 0x2100, false, 0x3F8, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetMachine();
        if (c.pmode) EnterProtectedMode(c.cpl);
        // The map is taken to begin at TSS offset 0x68, with one bit per port. Port 0x3F9 is bit 1
        // of byte 0x7F, the one bit set here. A word at 0x3F8 and a dword at 0x3F6 both reach it,
        // while a byte at 0x3F8 and a dword at 0x3FA do not.
        mem_writeb(kTssBase + 0x68 + (0x3F9 / 8), 1 << (0x3F9 & 7));
        // A limit of 0x67 ends the TSS just before the map, so each port counts as refused. This
        // is set after protected mode is entered so that the case's own limit and format stand.
        cpu_tss.limit = c.tss_limit;
        cpu_tss.is386 = c.tss386;
        // VM is set directly here, without EnterV86, because the check depends on flags, CPL and
        // TSS and not on the segments. In virtual-8086 mode the map is consulted even with IOPL 3.
        reg_flags = 2 | (c.iopl << 12) | (c.vm ? uint32_t{FLAG_VM} : 0u);
        // Cleared so that a vector recorded earlier cannot satisfy the check below.
        cpu.exception.which = 0;
        EXPECT_EQ(CPU_IO_Exception(c.port, c.size), c.forbidden);
        if (c.forbidden) {
            EXPECT_EQ(cpu.exception.which, EXCEPTION_GP);
            EXPECT_EQ(cpu.exception.error, 0u);
        }
    }
    // With no task register loaded there is no bitmap to consult.
    ResetMachine();
    EnterProtectedMode(3);
    CPU_LTR(0);
    reg_flags = 2;
    EXPECT_TRUE(CPU_IO_Exception(0x3F8, 1));
    EXPECT_EQ(cpu.exception.which, EXCEPTION_GP);
}

// A task gate in the IDT turns the exception into a task switch. The interrupted context is saved
// in the old TSS, not on a stack. NT together with the back link in the new TSS is what makes the
// later IRET switch back.
TEST_F(Pmode, TaskGateDeliversIntoAnotherTaskAndIretReturns) {
    EnterProtectedMode(0);
    PrepareTask2(0x6000, 0x8800);
    PutIdt(EXCEPTION_GP, Gate(SEL_TSS2, 0, DESC_TASK_GATE, 0));
    reg_eax = 0x1111;
    // Differs from 0x9000, where the ring-0 stack starts in these tests, so finding 0x8F00 again
    // after the IRET shows that ESP came back from the saved context.
    reg_esp = 0x8F00;
    reg_eip = 0x300;
    reg_flags = 0x202;
    CPU_Exception(EXCEPTION_GP, 0x55);
    EXPECT_EQ(CPU_STR(), SEL_TSS2);
    EXPECT_EQ(reg_eip, 0x6000u);
    EXPECT_EQ(reg_eax, 0xA0u);
    // The new task starts with ESP 0x8800 from its TSS. The error code is the one thing pushed,
    // since EIP, CS and EFLAGS of the old task are in its TSS.
    EXPECT_EQ(reg_esp, 0x8800u - 4);
    EXPECT_EQ(StackD(0), 0x55u);  // the error code on the new task's stack
    EXPECT_TRUE(GETFLAG(FLAG_NT));
    EXPECT_EQ(mem_readd(kTss2Base), SEL_TSS);  // back link
    EXPECT_EQ(GetGdt(SEL_TSS2 >> 3).Type(), DESC_386_TSS_B);
    EXPECT_EQ(GetGdt(SEL_TSS >> 3).Type(), DESC_386_TSS_B);  // still busy: nested
    EXPECT_EQ(mem_readd(kTssBase + 32), 0x300u);             // saved EIP
    EXPECT_EQ(mem_readd(kTssBase + 40), 0x1111u);            // saved EAX

    // The second argument is the EIP saved for the task being left, so 0x6010 ends up in its TSS
    // and that task would resume there. Its descriptor goes from busy to available, while the
    // interrupted task stayed busy throughout.
    CPU_IRET(true, 0x6010);
    EXPECT_EQ(CPU_STR(), SEL_TSS);
    EXPECT_EQ(reg_eip, 0x300u);
    EXPECT_EQ(reg_eax, 0x1111u);
    EXPECT_EQ(reg_esp, 0x8F00u);
    EXPECT_FALSE(GETFLAG(FLAG_NT));
    EXPECT_EQ(GetGdt(SEL_TSS2 >> 3).Type(), DESC_386_TSS_A);
    EXPECT_EQ(mem_readd(kTss2Base + 32), 0x6010u);
}

// No #GP handler reachable: #UD faults into #GP, #GP into #DF, #DF into a shutdown.
TEST_F(Pmode, UnreachableHandlersShutTheProcessorDown) {
    EnterProtectedMode(0);
    // A limit of 0 makes the IDT one byte long, so no 8-byte gate fits for any vector.
    CPU_LIDT(0, kIdtBase);
    CPU_Exception(EXCEPTION_UD, 0);
    EXPECT_TRUE(CPU_ShutDownNow());
}

// A fault while an exception is delivered: #DF with error code 0, through its own handler.
TEST_F(Pmode, FaultWhileDeliveringAFaultIsADoubleFault) {
    EnterProtectedMode(0);
    // A call gate is not a valid IDT entry, so delivering #NP raises #GP. Both are contributory
    // exceptions, and a second one during delivery of the first becomes #DF. The original error
    // code 0x40 is lost, and the pushed EIP is still that of the first fault.
    PutIdt(EXCEPTION_NP, Gate(SEL_CODE0, 0, DESC_386_CALL_GATE, 0));
    InstallGate(EXCEPTION_DF);
    reg_eip = 0x400;
    CPU_Exception(EXCEPTION_NP, 0x40);
    EXPECT_FALSE(CPU_ShutDownNow());
    EXPECT_EQ(reg_eip, HandlerAt(EXCEPTION_DF));
    EXPECT_EQ(StackD(0), 0u);
    EXPECT_EQ(StackD(1), 0x400u);
}

// What each refused transfer raises, found in the handler of its vector: the error code on the
// stack and the faulting instruction's EIP (0x400) under it. Handlers are conforming ring-0
// code, entered at the level of the fault on its own stack, so that a broken inner stack is
// not needed to reach them; from virtual-8086 mode they are ordinary ring-0 gates.
struct RaiseCase {
    const char *name;
    // Runs after the handlers are installed and EIP is set to 0x400. It may enter another mode
    // first, but it must leave the handlers' descriptor and gates in place.
    std::function<void()> run;
    uint32_t vector, error;
    // Selects ordinary ring-0 handlers and an expected fault EIP of 0x10.
    bool v86 = false;
};

// Eight descriptors past SEL_FREE, so a case can redefine SEL_FREE without destroying the segment
// its own fault handler runs in.
constexpr uint32_t SEL_HANDLERS = SEL_FREE + 0x40;

// Virtual-8086 mode cannot enter conforming code through a gate, which one of the cases below
// checks, so those faults need the nonconforming SEL_CODE0.
void InstallFaultHandlers(bool v86) {
    PutGdt(SEL_HANDLERS >> 3, Seg(0, 0xFFFFF, DESC_CODE_C_R_A, 0, true, true, true));
    for (uint32_t v : {EXCEPTION_DF, EXCEPTION_TS, EXCEPTION_NP, EXCEPTION_SS, EXCEPTION_GP})
        InstallGate(v, DESC_386_INT_GATE, 0, v86 ? SEL_CODE0 : SEL_HANDLERS);
}

// Runs one case and checks where its fault arrived. The caller must have reset the machine, and
// must also have entered protected mode if the case does not do so itself.
void ExpectRaised(const RaiseCase &c) {
    SCOPED_TRACE(c.name);
    InstallFaultHandlers(c.v86);
    // Cases that call EnterProtectedMode inside run still expect this value on the stack, so that
    // helper has to leave EIP alone. EnterV86 replaces it with 0x10.
    reg_eip = 0x400;
    c.run();
    // Comes before the other checks because after a shutdown there is no handler frame to look at.
    // ASSERT leaves this function only, so the caller's loop goes on with the next case.
    ASSERT_FALSE(CPU_ShutDownNow());
    EXPECT_EQ(reg_eip, HandlerAt(c.vector)) << "vector";
    EXPECT_EQ(StackD(0), c.error) << "error code";
    EXPECT_EQ(StackD(1), c.v86 ? 0x10u : 0x400u) << "EIP of the fault";
}

// The error code shows which check refused the transfer. A bad gate is reported as vector * 8 + 2,
// and a bad segment as its selector with the RPL removed. Either gets 1 added when the interrupt
// came from hardware: the empty entry 32h gives 0x190 + 3 = 0x193.
TEST_F(Pmode, RefusedDeliveriesAndIretsRaiseFaults) {
    const RaiseCase cases[] = {
        {"call gate in the idt",
         [] {
             EnterProtectedMode(0);
             // The gate has DPL 3 so that privilege cannot be the reason for the refusal, leaving
             // its type.
             PutIdt(0x31, Gate(SEL_CODE0, 0, DESC_386_CALL_GATE, 3));
             CPU_SW_Interrupt(0x31, 0);
         },
         EXCEPTION_GP, 0x31 * 8 + 2},
        {"empty idt entry",
         [] {
             EnterProtectedMode(0);
             CPU_HW_Interrupt(0x32);
         },
         EXCEPTION_GP, 0x32 * 8 + 3},
        {"gate to a data segment",
         [] {
             EnterProtectedMode(0);
             InstallGate(0x33, DESC_386_INT_GATE, 0, SEL_DATA0);
             CPU_HW_Interrupt(0x33);
         },
         EXCEPTION_GP, SEL_DATA0 | 1},
        {"gate selector beyond the gdt",
         [] {
             EnterProtectedMode(0);
             InstallGate(0x33, DESC_386_INT_GATE, 0, 0x1000);
             CPU_SW_Interrupt(0x33, 0);
         },
         EXCEPTION_GP, 0x1000},
        {"inner stack not writable",
         [] {
             EnterProtectedMode(3);
             // Offset 8 of the 386 TSS is SS0. A code segment is not writable and cannot be a
             // stack, so the switch to ring 0 fails with #TS naming that selector. The fault
             // handler is conforming and stays on the ring-3 stack, and so does not need the
             // broken SS0.
             mem_writed(kTssBase + 8, SEL_CODE0);
             InstallGate(0x34);
             CPU_HW_Interrupt(0x34);
         },
         EXCEPTION_TS, SEL_CODE0 | 1},
        {"v86 to a 16-bit gate",
         [] {
             EnterV86(0);
             InstallGate(0x35, DESC_286_INT_GATE);
             CPU_HW_Interrupt(0x35);
         },
         EXCEPTION_GP, SEL_CODE0 | 1, true},
        {"gate to less privileged code",
         [] {
             EnterProtectedMode(0);
             // A gate may lead to the same or a more privileged level. From ring 0, a ring-3
             // target would lower the privilege and is refused.
             InstallGate(0x36, DESC_386_INT_GATE, 0, SEL_CODE3);
             CPU_HW_Interrupt(0x36);
         },
         EXCEPTION_GP, SEL_CODE3 | 1},
        {"v86 to conforming ring-0 code",
         [] {
             EnterV86(0);
             PutGdt(SEL_FREE >> 3, Seg(0, 0xFFFFF, DESC_CODE_C_R_A, 0, true, true, true));
             InstallGate(0x37, DESC_386_INT_GATE, 0, SEL_FREE);
             CPU_HW_Interrupt(0x37);
         },
         EXCEPTION_GP, SEL_FREE | 1, true},
        {"int 30h from v86 with iopl 3 to ring-3 code",
         [] {
             EnterV86(3);
             // IOPL 3 and gate DPL 3 get the interrupt past both earlier checks. It then fails
             // because a gate taken from virtual-8086 mode has to lead to ring 0. It is a software
             // interrupt, so the error code is the bare selector.
             InstallGate(0x30, DESC_386_INT_GATE, 3, SEL_CODE3);
             CPU_SW_Interrupt(0x30, 0x12);
         },
         EXCEPTION_GP, SEL_CODE3, true},
        // Above ring 0 the VM bit of the popped flags is ignored: the return stays protected
        // and its CS (2000h, beyond the GDT) is refused.
        {"iret with vm above cpl 0",
         [] {
             EnterProtectedMode(3);
             mem_writed(0x7000, 0);
             mem_writed(0x7004, 0x2000);
             mem_writed(0x7008, FLAG_VM | 2);
             CPU_IRET(true, 0);
         },
         EXCEPTION_GP, 0x2000},
        {"iret to a data selector",
         [] {
             EnterProtectedMode(0);
             // The ring-0 stack starts at 0x9000, so the frame is written straight into memory:
             // EIP at 0x9000, CS at 0x9004 and EFLAGS at 0x9008.
             mem_writed(0x9000, 0);
             mem_writed(0x9004, SEL_DATA0);
             mem_writed(0x9008, 2);
             CPU_IRET(true, 0);
         },
         EXCEPTION_GP, SEL_DATA0},
        {"iret to an outer read-only stack",
         [] {
             EnterProtectedMode(0);
             PutGdt(SEL_FREE >> 3, Seg(0, 0xFFFFF, DESC_DATA_EU_RO_A, 3, true, true, true));
             mem_writed(0x9000, 0);
             mem_writed(0x9004, SEL_CODE3 | 3);
             mem_writed(0x9008, 2);
             // A CS with RPL 3 makes this a return to an outer level, which also pops ESP and SS.
             // The stack segment has the right DPL but is read-only, and the error code is its
             // selector without the RPL of 3.
             mem_writed(0x900C, 0x7000);
             mem_writed(0x9010, SEL_FREE | 3);
             CPU_IRET(true, 0);
         },
         EXCEPTION_GP, SEL_FREE},
    };
    for (const auto &c : cases) {
        ResetMachine();
        ExpectRaised(c);
    }
}

// ---------------------------------------------------------------------------------------------
// Far transfers

TEST_F(Pmode, RealModeFarTransfers) {
    SegSet16(ss, 0);
    reg_esp = 0x0000FFF8;
    mem_writew(0xFFF8, 0x1234);
    mem_writew(0xFFFA, 0x5678);
    CPU_RET(false, 4, 0);
    EXPECT_EQ(reg_esp, 0x00010000u);  // SP wrapped to FFFC, then a plain 32-bit add
    EXPECT_EQ(reg_eip, 0x1234u);
    EXPECT_EQ(SegPhys(cs), 0x56780u);

    reg_esp = 0x800;
    SegSet16(cs, 0x1000);
    // The arguments are operand size, selector, offset and return address. With 32-bit operands
    // both offsets are kept whole and two dwords are pushed, taking ESP from 0x800 to 0x7F8.
    CPU_CALL(true, 0x2000, 0x12345, 0xABCDE);
    EXPECT_EQ(reg_esp, 0x7F8u);
    EXPECT_EQ(StackD(0), 0xABCDEu);
    EXPECT_EQ(StackD(1), 0x1000u);
    EXPECT_EQ(reg_eip, 0x12345u);
    // In real mode a 16-bit JMP cuts the offset to 0x2345. The protected-mode JMP tested further
    // down keeps all of it.
    CPU_JMP(false, 0x3000, 0x12345, 0);
    EXPECT_EQ(reg_eip, 0x2345u);
    EXPECT_EQ(SegPhys(cs), 0x30000u);
}

TEST_F(Pmode, CallGateToAnInnerLevelCopiesParameters) {
    EnterProtectedMode(3);
    // The gate supplies the target and the count of parameters, here 2, and the offset in the CALL
    // itself is ignored. The gate is a 386 one, so the frame is made of dwords even though the
    // CALL has 16-bit operands.
    PutGdt(SEL_FREE >> 3, Gate(SEL_CODE0, 0x00AB5678, DESC_386_CALL_GATE, 3, 2));
    mem_writed(0x7000, 0x11111111);
    mem_writed(0x7004, 0x22222222);
    CPU_CALL(false, SEL_FREE | 3, 0, 0x4321);
    EXPECT_EQ(cpu.cpl, 0u);
    EXPECT_EQ(SegValue(cs), SEL_CODE0);
    EXPECT_EQ(reg_eip, 0x5678u);  // a 16-bit CALL keeps the offset's low half
    EXPECT_EQ(SegValue(ss), SEL_DATA0);
    EXPECT_EQ(reg_esp, 0x9000u - 24);
    // The parameters are copied between the return address and the outer stack pointer, where the
    // called code finds them just as it would after a near or same-level call. The six dwords take
    // ESP to 0x8FE8.
    const uint32_t frame[6] = {0x4321, SEL_CODE3 | 3, 0x11111111, 0x22222222, 0x7000, SEL_DATA3 | 3};
    for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(StackD(i), frame[i]) << "frame dword " << i;

    // Back to ring 3, releasing the two parameters on both stacks.
    CPU_SetSegGeneral(ds, SEL_DATA0);
    CPU_SetSegGeneral(es, SEL_DATA3 | 3);
    // The 8 bytes are skipped on the inner stack to reach the saved ESP and SS, then added to the
    // restored outer ESP: 0x7000 + 8 = 0x7008.
    CPU_RET(true, 8, 0);
    EXPECT_EQ(cpu.cpl, 3u);
    EXPECT_EQ(SegValue(cs), SEL_CODE3 | 3);
    EXPECT_EQ(reg_eip, 0x4321u);
    EXPECT_EQ(SegValue(ss), SEL_DATA3 | 3);
    EXPECT_EQ(reg_esp, 0x7008u);
    // As with IRET, the return to ring 3 nulls the ring-0 DS and leaves the ring-3 ES.
    EXPECT_EQ(SegValue(ds), 0u);
    EXPECT_EQ(SegValue(es), SEL_DATA3 | 3);
}

TEST_F(Pmode, SixteenBitCallGates) {
    // Inner level through a 16-bit gate with one word parameter onto a 16-bit ring-0 stack.
    EnterProtectedMode(3);
    mem_writed(kTssBase + 8, SEL_DATA16);
    // The upper half of ESP0 is nonzero on purpose. On a 16-bit stack SP alone counts, so the
    // check below masks ESP and does not fix what the upper half holds.
    mem_writed(kTssBase + 4, 0x12340900);
    PutGdt(SEL_FREE >> 3, Gate(SEL_CODE16, 0x0100, DESC_286_CALL_GATE, 3, 1));
    mem_writew(0x7000, 0xBEEF);
    // The operand size is 32-bit, yet the frame is made of words and one word parameter is copied,
    // because the gate's type decides. Five words take SP from 0x0900 to 0x08F6.
    CPU_CALL(true, SEL_FREE | 3, 0, 0x4444);
    EXPECT_EQ(cpu.cpl, 0u);
    EXPECT_FALSE(cpu.code.big);
    EXPECT_FALSE(cpu.stack.big);
    EXPECT_EQ(reg_esp & 0xFFFF, 0x0900u - 10);
    const uint32_t frame[5] = {0x4444, SEL_CODE3 | 3, 0xBEEF, 0x7000, SEL_DATA3 | 3};
    for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(StackW(i), frame[i]) << "frame word " << i;

    // Same level through a 16-bit gate.
    ResetMachine();
    EnterProtectedMode(0);
    // The target has the caller's level, so there is no stack switch and no parameter copy, just a
    // word each for IP and CS.
    PutGdt(SEL_FREE >> 3, Gate(SEL_CODE0, 0x0200, DESC_286_CALL_GATE, 0));
    CPU_CALL(true, SEL_FREE, 0, 0x5555);
    EXPECT_EQ(reg_esp, 0x9000u - 4);
    EXPECT_EQ(StackW(0), 0x5555u);
    EXPECT_EQ(StackW(1), SEL_CODE0);
    EXPECT_EQ(reg_eip, 0x200u);
}

TEST_F(Pmode, DirectFarTransfersToCode) {
    EnterProtectedMode(0);
    // JMP takes the whole offset whatever the operand size, and CS gets the CPL as its RPL.
    CPU_JMP(false, SEL_CODE16 | 3, 0x12345, 0);
    EXPECT_EQ(SegValue(cs), SEL_CODE16);
    EXPECT_EQ(reg_eip, 0x12345u);
    EXPECT_FALSE(cpu.code.big);
    // A 16-bit CALL pushes words and keeps only the low half of the offset.
    CPU_CALL(false, SEL_CODE0 | 2, 0x12345, 0x777);
    EXPECT_EQ(SegValue(cs), SEL_CODE0);
    EXPECT_TRUE(cpu.code.big);
    EXPECT_EQ(reg_eip, 0x2345u);
    EXPECT_EQ(reg_esp, 0x9000u - 4);
    EXPECT_EQ(StackW(0), 0x777u);
    EXPECT_EQ(StackW(1), SEL_CODE16);

    // A same-level RET on a 16-bit stack releases the bytes within SP only.
    CPU_SetSegGeneral(ss, SEL_DATA16);
    // Popping two words moves SP from 0xFFFC round to 0, and releasing 6 bytes gives 6. The upper
    // half, 0x1234, must not receive a carry. The real-mode test above expects the opposite, a
    // plain 32-bit add.
    reg_esp = 0x1234FFFC;
    mem_writew(0xFFFC, 0x4444);
    mem_writew(0xFFFE, SEL_CODE16);
    CPU_RET(false, 6, 0);
    EXPECT_EQ(reg_esp, 0x12340006u);
    EXPECT_EQ(SegValue(cs), SEL_CODE16);
    EXPECT_EQ(reg_eip, 0x4444u);
}

TEST_F(Pmode, FarTransferExceptions) {
    struct Case {
        const char *name;
        std::function<void()> run;
        uint32_t vector, error;
    } cases[] = {
        {"jmp to absent code",
         [] {
             // The last argument clears the present bit. Type and privilege are valid, so the
             // fault is #NP, and the RPL of 1 in the selector does not appear in the error code.
             PutGdt(SEL_FREE >> 3, Seg(0, 0xFFFF, DESC_CODE_N_R_A, 0, true, false));
             CPU_JMP(true, SEL_FREE | 1, 0, 0);
         },
         EXCEPTION_NP, SEL_FREE},
        {"call to absent code",
         [] {
             PutGdt(SEL_FREE >> 3, Seg(0, 0xFFFF, DESC_CODE_C_R_A, 0, true, false));
             CPU_CALL(true, SEL_FREE, 0, 0);
         },
         EXCEPTION_NP, SEL_FREE},
        {"call to the null descriptor", [] { CPU_CALL(true, 3, 0, 0); }, EXCEPTION_GP, 0},
        {"call to read/write data",
         [] {
             PutGdt(SEL_FREE >> 3, Seg(0, 0xFFFF, DESC_DATA_EU_RW_NA, 0));
             CPU_CALL(true, SEL_FREE, 0, 0);
         },
         EXCEPTION_GP, SEL_FREE},
        {"ret to a more privileged level",
         [] {
             // The CPL has to be lowered before SS is loaded, since a stack segment must match the
             // current level. CS is patched directly to agree with it.
             cpu.cpl = 3;
             Segs.val[cs] = SEL_CODE3 | 3;
             CPU_SetSegGeneral(ss, SEL_DATA3 | 3);
             // ESP is still 0x9000, which puts the return CS at 0x9004. Its RPL of 0 is more
             // privileged than CPL 3, a direction in which RET cannot go.
             mem_writed(0x9004, SEL_CODE0);
             CPU_RET(true, 0, 0);
         },
         EXCEPTION_GP, SEL_CODE0},
        {"ret to absent code",
         [] {
             PutGdt(SEL_FREE >> 3, Seg(0, 0xFFFF, DESC_CODE_N_R_A, 0, true, false));
             mem_writed(0x9004, SEL_FREE);
             CPU_RET(true, 0, 0);
         },
         EXCEPTION_NP, SEL_FREE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetMachine();
        EnterProtectedMode(0);
        InstallGate(c.vector);
        // The cases pass 0 as the return address, so 0x400 on the stack shows that the fault
        // pushed the EIP of the instruction itself.
        reg_eip = 0x400;
        c.run();
        EXPECT_EQ(reg_eip, HandlerAt(c.vector));
        EXPECT_EQ(StackD(0), c.error);
        EXPECT_EQ(StackD(1), 0x400u);
    }
}

TEST_F(Pmode, JmpToATssSwitchesTasks) {
    EnterProtectedMode(0);
    PrepareTask2(0x6000, 0x8800, 0x3202);
    mem_writed(kTss2Base + 28, 0x00123000);  // CR3
    // The new task's own LDT, a system descriptor. Its base of 0x11800 is checked below, which
    // shows that the descriptor was really loaded and not just its selector stored.
    PutGdt(SEL_FREE >> 3, Seg(0x11800, 0xFF, DESC_LDT, 0, false));
    mem_writed(kTss2Base + 96, SEL_FREE);
    reg_eax = 0x1111;
    reg_flags = 0x202;
    CPU_SetSegGeneral(fs, SEL_DATA0);
    // The offset is ignored for a TSS. The last argument, 0x4242, is the EIP saved for the task
    // being left.
    CPU_JMP(false, SEL_TSS2, 0, 0x4242);
    EXPECT_EQ(CPU_GET_CRX(3), 0x00123000u);
    EXPECT_EQ(CPU_SLDT(), SEL_FREE);
    EXPECT_EQ(cpu.gdt.ldt_base, 0x11800u);
    EXPECT_EQ(CPU_STR(), SEL_TSS2);
    // A jump does not nest: the old task becomes available and the new one busy. A CALL leaves the
    // old one busy, because it is still waiting for the return.
    EXPECT_EQ(GetGdt(SEL_TSS >> 3).Type(), DESC_386_TSS_A);
    EXPECT_EQ(GetGdt(SEL_TSS2 >> 3).Type(), DESC_386_TSS_B);
    EXPECT_EQ(reg_eip, 0x6000u);
    EXPECT_EQ(reg_esp, 0x8800u);
    EXPECT_EQ(reg_eax, 0xA0u);
    EXPECT_EQ(reg_edi, 0xA7u);
    EXPECT_EQ(reg_flags, 0x3202u);  // no NT for a jump
    EXPECT_EQ(SegValue(fs), 0u);
    EXPECT_EQ(SegValue(cs), SEL_CODE0);
    EXPECT_EQ(cpu.cpl, 0u);
    EXPECT_EQ(mem_readd(kTssBase + 32), 0x4242u);
    EXPECT_EQ(mem_readd(kTssBase + 40), 0x1111u);
    EXPECT_EQ(mem_readd(kTssBase + 88), SEL_DATA0);  // FS saved as a dword
    EXPECT_NE(mem_readd(kTss2Base), SEL_TSS);        // no back link for a jump
}

TEST_F(Pmode, CallToATssNestsAndIretReturns) {
    EnterProtectedMode(0);
    PrepareTask2(0x6000, 0x8800);
    reg_ebx = 0x2222;
    // Nesting leaves three marks that IRET depends on: NT set in the new task, the old task's
    // selector in the first word of the new TSS, and the old task still busy.
    CPU_CALL(true, SEL_TSS2, 0, 0x4343);
    EXPECT_TRUE(GETFLAG(FLAG_NT));
    EXPECT_EQ(mem_readd(kTss2Base), SEL_TSS);
    EXPECT_EQ(GetGdt(SEL_TSS >> 3).Type(), DESC_386_TSS_B);
    CPU_IRET(false, 0x6002);
    EXPECT_EQ(CPU_STR(), SEL_TSS);
    EXPECT_EQ(reg_eip, 0x4343u);
    EXPECT_EQ(reg_ebx, 0x2222u);
    EXPECT_FALSE(GETFLAG(FLAG_NT));
    EXPECT_EQ(GetGdt(SEL_TSS2 >> 3).Type(), DESC_386_TSS_A);
    // NT is cleared in the saved flags, so a later jump to this task does not find it still
    // nested.
    EXPECT_EQ(mem_readd(kTss2Base + 36) & FLAG_NT, 0u);  // saved without NT
}

TEST_F(Pmode, TaskSwitchIntoAV86Task) {
    EnterProtectedMode(0);
    PrepareTask2(0x0100, 0xFFF0, FLAG_VM | 0x202);
    // These are real-mode style segments, not selectors, in the order ES, CS, SS, DS, FS, GS. With
    // VM set in the saved EFLAGS each base is the value times 16, so CS 0x2000 gives 0x20000. They
    // replace the selectors written by PrepareTask2.
    const uint32_t segs[6] = {0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000};
    for (uint32_t i = 0; i < 6; i++) mem_writed(kTss2Base + 72 + i * 4, segs[i]);
    mem_writed(kTss2Base + 96, 0x1000);  // an LDT a v86 task does not load
    CPU_JMP(true, SEL_TSS2, 0, 0);
    EXPECT_TRUE(GETFLAG(FLAG_VM));
    EXPECT_EQ(cpu.cpl, 3u);
    EXPECT_EQ(SegValue(cs), 0x2000u);
    EXPECT_EQ(SegPhys(cs), 0x20000u);
    EXPECT_FALSE(cpu.code.big);
    EXPECT_EQ(reg_eip, 0x0100u);
    EXPECT_EQ(SegPhys(ss), 0x30000u);
    EXPECT_FALSE(cpu.stack.big);
    EXPECT_EQ(SegPhys(es), 0x10000u);
    EXPECT_EQ(SegPhys(gs), 0x60000u);
    // The LDT stays the one that was loaded before the switch.
    EXPECT_EQ(CPU_SLDT(), SEL_LDT);
    EXPECT_EQ(CPU_STR(), SEL_TSS2);
}

TEST_F(Pmode, IretToTheRunningTaskKeepsItsContext) {
    EnterProtectedMode(0);
    // A back link naming the running task: its context is saved but nothing is reloaded.
    mem_writew(kTssBase, SEL_TSS);
    // If registers were loaded from the TSS without being saved first, this value would turn up in
    // EAX.
    mem_writed(kTssBase + 40, 0xDEAD);  // a stale EAX in the TSS
    reg_eax = 0x1234;
    reg_flags = 0x202 | FLAG_NT;
    CPU_SetSegGeneral(ds, SEL_DATA16);
    CPU_IRET(true, 0x4567);
    EXPECT_EQ(CPU_STR(), SEL_TSS);
    EXPECT_EQ(reg_eip, 0x4567u);
    EXPECT_EQ(reg_eax, 0x1234u);
    EXPECT_EQ(SegValue(ds), SEL_DATA16);
    EXPECT_EQ(mem_readd(kTssBase + 40), 0x1234u);
    EXPECT_EQ(mem_readd(kTssBase + 32), 0x4567u);
    // An interrupt return leaves the task's descriptor available.
    EXPECT_EQ(GetGdt(SEL_TSS >> 3).Type(), DESC_386_TSS_A);
}

TEST_F(Pmode, CheckSegmentsNullsOnlyUnusableDataSegments) {
    EnterProtectedMode(0);
    PutGdt(SEL_FREE >> 3, Seg(0x1000, 0xFFFF, DESC_CODE_C_R_A, 0));
    CPU_SetSegGeneral(es, SEL_DATA0);
    // Conforming readable code can be used as data from any level, although its DPL is 0. The base
    // of 0x1000 lets the test see that the cached descriptor was kept as well.
    CPU_SetSegGeneral(ds, SEL_FREE);
    CPU_SetSegGeneral(fs, SEL_DATA3 | 3);
    // Written directly because loading such a selector in the normal way would fault.
    Segs.val[gs] = 0x1003;  // beyond the table
    // The segments were loaded at ring 0, and changing the level afterwards creates the situation
    // CPU_CheckSegments deals with. ES has DPL 0 and is nulled, FS has DPL 3 and stays.
    cpu.cpl = 3;
    CPU_CheckSegments();
    EXPECT_EQ(SegValue(es), 0u);
    EXPECT_EQ(SegValue(ds), SEL_FREE);  // conforming code stays
    EXPECT_EQ(SegPhys(ds), 0x1000u);
    EXPECT_EQ(SegValue(fs), SEL_DATA3 | 3);
    EXPECT_EQ(SegValue(gs), 0u);
}

TEST_F(Pmode, RefusedFarTransfersAndTaskSwitchesRaiseFaults) {
    const RaiseCase cases[] = {
        // The running task's descriptor is busy, which JMP does not accept as a target.
        {"jmp to the running task", [] { CPU_JMP(true, SEL_TSS, 0, 0); }, EXCEPTION_GP, SEL_TSS},
        {"jmp to an ldt descriptor", [] { CPU_JMP(true, SEL_LDT, 0, 0); }, EXCEPTION_GP, SEL_LDT},
        {"jmp from ring 3 to ring-0 code",
         [] {
             // Only the CPL is changed, and the stack is still the ring-0 one. That is enough here
             // because the conforming fault handler is entered without a stack switch.
             cpu.cpl = 3;
             CPU_JMP(true, SEL_CODE0 | 3, 0, 0);
         },
         EXCEPTION_GP, SEL_CODE0},
        {"call from ring 3 to ring-0 code",
         [] {
             cpu.cpl = 3;
             CPU_CALL(true, SEL_CODE0 | 3, 0, 0);
         },
         EXCEPTION_GP, SEL_CODE0},
        {"call to a busy tss",
         [] {
             // A busy TSS is either running or waiting in a chain of nested tasks, and entering it
             // again would overwrite its saved context. CALL refuses it just as JMP does.
             PutGdt(SEL_TSS2 >> 3, Seg(kTss2Base, 0x67, DESC_386_TSS_B, 0, false));
             CPU_CALL(true, SEL_TSS2, 0, 0);
         },
         EXCEPTION_GP, SEL_TSS2},
        {"call gate to data",
         [] {
             PutGdt(SEL_FREE >> 3, Gate(SEL_DATA0, 0, DESC_386_CALL_GATE, 0));
             CPU_CALL(true, SEL_FREE, 0, 0);
         },
         EXCEPTION_GP, SEL_DATA0},
        {"call gate to less privileged code",
         [] {
             PutGdt(SEL_FREE >> 3, Gate(SEL_CODE3, 0, DESC_386_CALL_GATE, 0));
             CPU_CALL(true, SEL_FREE, 0, 0);
         },
         EXCEPTION_GP, SEL_CODE3},
        {"call gate with a code stack",
         [] {
             cpu.cpl = 3;
             // SS0 in the TSS names a code segment, so the call fails with #TS while choosing the
             // inner stack. The gate has DPL 3 and its target is valid, which leaves the stack as
             // the cause.
             mem_writed(kTssBase + 8, SEL_CODE0);
             PutGdt(SEL_FREE >> 3, Gate(SEL_CODE0, 0, DESC_386_CALL_GATE, 3));
             CPU_CALL(true, SEL_FREE | 3, 0, 0);
         },
         EXCEPTION_TS, SEL_CODE0},
        {"ret to data",
         [] {
             mem_writed(0x9004, SEL_DATA0);
             CPU_RET(true, 0, 0);
         },
         EXCEPTION_GP, SEL_DATA0},
        {"ret to an outer read-only stack",
         [] {
             PutGdt(SEL_FREE >> 3, Seg(0, 0xFFFFF, DESC_DATA_EU_RO_A, 3, true, true, true));
             // A far return has no flags in its frame. To an outer level it pops EIP, CS, ESP and
             // SS, so SS is at 0x900C here and not at 0x9010 as for IRET.
             mem_writed(0x9000, 0);
             mem_writed(0x9004, SEL_CODE3 | 3);
             mem_writed(0x9008, 0x7000);
             mem_writed(0x900C, SEL_FREE | 3);
             CPU_RET(true, 0, 0);
         },
         EXCEPTION_GP, SEL_FREE},
        {"task gate to a busy tss",
         [] {
             PutIdt(0x40, Gate(SEL_TSS, 0, DESC_TASK_GATE, 0));
             CPU_SW_Interrupt(0x40, 0);
         },
         EXCEPTION_GP, SEL_TSS},
        {"iret to a task that is not busy",
         [] {
             // NT makes IRET follow the back link and ignore the stack. The link names an
             // available TSS, but a task waiting for a return must be busy, so the result is #TS.
             reg_flags |= FLAG_NT;
             mem_writew(kTssBase, SEL_TSS2);
             CPU_IRET(true, 0);
         },
         EXCEPTION_TS, SEL_TSS2},
        {"task gate to a null selector",
         [] {
             PutIdt(0x40, Gate(0, 0, DESC_TASK_GATE, 0));
             CPU_SW_Interrupt(0x40, 0);
         },
         EXCEPTION_GP, 0},
        {"tss below its minimum limit",
         [] {
             // A 386 TSS needs a limit of at least 0x67, enough for its 104 bytes. With 0x40 the
             // context would not fit.
             PutGdt(SEL_TSS2 >> 3, Seg(kTss2Base, 0x40, DESC_386_TSS_A, 0, false));
             CPU_JMP(true, SEL_TSS2, 0, 0);
         },
         EXCEPTION_TS, SEL_TSS2},
    };
    for (const auto &c : cases) {
        // Protected mode is entered here for all cases, unlike the earlier loop, where each case
        // chooses its own mode.
        ResetMachine();
        EnterProtectedMode(0);
        ExpectRaised(c);
    }
}

// A CS the new task cannot run is refused once the switch has been made: the fault is raised
// in the new task, with its EIP (0x6000) and on its stack.
TEST_F(Pmode, TaskWithABadCodeSegmentFaultsInTheNewTask) {
    const struct {
        const char *name;
        uint32_t cs;
        uint32_t vector;
    } cases[] = {
        {"data cs", SEL_DATA0, EXCEPTION_TS},
        {"absent cs", SEL_FREE, EXCEPTION_NP},
        {"cs beyond the gdt", 0x1000, EXCEPTION_TS},
        {"conforming cs above its rpl", SEL_FREE + 8, EXCEPTION_TS},
        {"cs rpl differs from dpl", SEL_CODE0 | 3, EXCEPTION_TS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetMachine();
        EnterProtectedMode(0);
        InstallFaultHandlers(false);
        PrepareTask2(0x6000, 0x8800);
        // SEL_FREE is valid code that is not present, hence #NP. The next descriptor is conforming
        // code with DPL 3, which a selector with RPL 0 may not use because the DPL of conforming
        // code must not exceed the RPL.
        PutGdt(SEL_FREE >> 3, Seg(0, 0xFFFF, DESC_CODE_N_R_A, 0, true, false));
        PutGdt((SEL_FREE + 8) >> 3, Seg(0, 0xFFFF, DESC_CODE_C_R_A, 3));
        // Offset 76 is the CS slot of the 386 TSS. It must be written after PrepareTask2, which
        // puts SEL_CODE0 there.
        mem_writed(kTss2Base + 76, c.cs);
        CPU_JMP(true, SEL_TSS2, 0, 0x400);
        EXPECT_EQ(cpu_tss.selector, SEL_TSS2) << "the switch stands";
        EXPECT_EQ(reg_eip, HandlerAt(c.vector));
        // The error code has the RPL removed, which matters for the last case, where the CS is
        // SEL_CODE0 | 3.
        EXPECT_EQ(StackD(0), c.cs & 0xFFFC);
        EXPECT_EQ(StackD(1), 0x6000u);
        EXPECT_EQ(mem_readd(kTssBase + 32), 0x400u) << "old task saved";
    }
}

// JMP and CALL through a task gate, and to a 286 TSS, switch tasks as a 386 does.
TEST_F(Pmode, TaskGatesAndSixteenBitTssesSwitch) {
    struct Case {
        const char *name;
        bool call, gate, tss16;
    } cases[] = {
        {"jmp through a task gate", false, true, false},
        {"call through a task gate", true, true, false},
        {"jmp to a 286 tss", false, false, true},
        {"call through a task gate to a 286 tss", true, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetMachine();
        EnterProtectedMode(0);
        if (c.tss16) {
            // A 286 TSS is 44 bytes long, so 0x2B is its smallest valid limit. Its fields are
            // words at other offsets than in a 386 TSS, and it has no slots for CR3, FS or GS.
            PutGdt(SEL_TSS2 >> 3, Seg(kTss2Base, 0x2B, DESC_286_TSS_A, 0, false));
            mem_writew(kTss2Base + 14, 0x6000);  // IP
            mem_writew(kTss2Base + 16, 2);       // FLAGS
            // As in PrepareTask2, the loop also fills the stack pointer's slot (18 + 4 * 2 = 26),
            // so SP is written afterwards.
            for (uint32_t i = 0; i < 8; i++) mem_writew(kTss2Base + 18 + i * 2, 0xB0 + i);
            mem_writew(kTss2Base + 26, 0x8800);  // SP
            const uint32_t segs[4] = {SEL_DATA0, SEL_CODE0, SEL_DATA0, SEL_DATA0};
            for (uint32_t i = 0; i < 4; i++) mem_writew(kTss2Base + 34 + i * 2, segs[i]);
        } else {
            PrepareTask2(0x6000, 0x8800);
        }
        // Here the task gate is in the GDT, where JMP and CALL can name it. It is installed for
        // all cases but used only by those with gate set.
        PutGdt(SEL_FREE >> 3, Gate(SEL_TSS2, 0, DESC_TASK_GATE, 0));
        // The upper half is nonzero so that the two formats can be told apart. A 286 task replaces
        // AX alone, giving 0x123400B0, and a 386 task loads all of EAX, giving 0xA0.
        reg_eax = 0x12345678;
        const uint32_t target = c.gate ? SEL_FREE : SEL_TSS2;
        if (c.call)
            CPU_CALL(true, target, 0, 0x400);
        else
            CPU_JMP(true, target, 0, 0x400);
        EXPECT_EQ(cpu_tss.selector, SEL_TSS2);
        EXPECT_EQ(cpu_tss.is386, !c.tss16);
        EXPECT_EQ(reg_eip, 0x6000u);
        EXPECT_EQ(SegValue(cs), SEL_CODE0);
        // A 286 TSS supplies SP only, so the comparison is limited to the low 16 bits.
        EXPECT_EQ(reg_esp & 0xFFFF, 0x8800u);
        EXPECT_EQ(reg_eax, c.tss16 ? 0x123400B0u : 0xA0u) << "a 286 task loads the low words";
        EXPECT_EQ(GETFLAG(FLAG_NT), c.call);
        // The layout used for saving is that of the task being left, a 386 TSS in all four cases,
        // so EIP is found at offset 32 even when the new task is a 286 one.
        EXPECT_EQ(mem_readd(kTssBase + 32), 0x400u) << "old task's EIP";
        if (c.call) {
            // The back link is the first word of the TSS in both formats, so one check serves
            // both.
            EXPECT_EQ(mem_readw(kTss2Base), SEL_TSS) << "back link";
        }
    }
}

}  // namespace
