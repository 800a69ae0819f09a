// Callbacks: the stub bytes of every stub kind, slot allocation, the start-up callbacks and
// vectors, handler objects and the interrupt-frame flag helpers.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/callback.h"
#include "cpu/cpu.h"
#include "cpu/paging.h"
#include "cpu/regs.h"
#include "hardware/inout.h"
#include "hardware/memory.h"
#include "machine/support.h"

namespace {

// Shared handler for the tests that need a real function. It returns 0, the value the default
// handler gives too, whereas the stop and idle handlers return 1.
uint32_t Continue() { return 0; }

// Every test starts from a freshly reset callback table, so the numbers handed out are
// predictable: start-up takes 1 to 4 and the first free one is 5. Tests that expect an exact
// number rely on this.
class CallbackTest : public ::testing::Test {
protected:
    // CALLBACK_Reset comes last because it writes stubs and interrupt vectors into guest memory,
    // which MEM_Setup has to provide first. TearDown releases that memory again, so no bytes carry
    // over between tests.
    void SetUp() override {
        IO_Setup();
        PAGING_Setup();
        CPU_ResetProcessorState();
        MEM_Setup(1);
        CALLBACK_Reset(false);
    }
    void TearDown() override { MEM_Release(); }

    // Reads by physical address, one byte at a time, so the result can be compared with a literal
    // vector and a mismatch prints both byte lists.
    static std::vector<uint8_t> Bytes(PhysPt addr, uint32_t count) {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < count; ++i) out.push_back(phys_readb(addr + i));
        return out;
    }
};

struct StubCase {
    CallbackStubKind kind;
    bool with_cb;
    std::vector<uint8_t> bytes;  // 0xAA marks bytes the stub leaves untouched
    // The size the setup call reports, kept apart from bytes.size() because the two can differ:
    // STUB_INT16 with a callback is checked over 20 bytes but reports 16.
    uint32_t length;
};

// Each kind is written twice, into its own slot and at a free address, and both copies must match
// the table. A null handler drops the four callback bytes, so STUB_RETN shrinks from 5 bytes to 1.
// The number 42 is never allocated here: setup accepts any number in range.
TEST_F(CallbackTest, StubKindsWriteTheirBytes) {
    // Callback 42: FE 38 2A 00.
    const StubCase cases[] = {
        {STUB_RETN, true, {0xFE, 0x38, 0x2A, 0x00, 0xC3}, 5},
        {STUB_RETN, false, {0xC3}, 1},
        {STUB_RETF, true, {0xFE, 0x38, 0x2A, 0x00, 0xCB}, 5},
        {STUB_RETF8, true, {0xFE, 0x38, 0x2A, 0x00, 0xCA, 0x08, 0x00}, 7},
        {STUB_RETF8, false, {0xCA, 0x08, 0x00}, 3},
        {STUB_STI_RETF, true, {0xFB, 0xFE, 0x38, 0x2A, 0x00, 0xCB}, 6},
        {STUB_CLI_RETF, false, {0xFA, 0xCB}, 2},
        {STUB_IRET, true, {0xFE, 0x38, 0x2A, 0x00, 0xCF}, 5},
        {STUB_IRETD, true, {0xFE, 0x38, 0x2A, 0x00, 0x66, 0xCF}, 6},
        {STUB_STI_IRET, true, {0xFB, 0xFE, 0x38, 0x2A, 0x00, 0xCF}, 6},
        {STUB_IRET_EOI_MASTER, true, {0xFE, 0x38, 0x2A, 0x00, 0x50, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF}, 11},
        {STUB_IRET_EOI_MASTER, false, {0x50, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF}, 7},
        {STUB_IRQ0, true, {0xFB, 0xFE, 0x38, 0x2A, 0x00, 0x1E, 0x50, 0x52, 0xCD, 0x1C, 0xFA, 0xB0, 0x20, 0xE6, 0x20,
                           0x5A, 0x58, 0x1F, 0xCF}, 19},
        {STUB_IRQ1, true, {0x50, 0xE4, 0x60, 0xB4, 0x4F, 0xF9, 0xCD, 0x15, 0x73, 0x04, 0xFE, 0x38, 0x2A, 0x00, 0xFA,
                           0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF, 0xFA, 0xB0, 0x20, 0xE6, 0x20, 0x55, 0xCD, 0x05, 0x5D,
                           0x58, 0xCF}, 32},
        {STUB_IRQ1, false, {0x50, 0xE4, 0x60, 0xB4, 0x4F, 0xF9, 0xCD, 0x15, 0xFA, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF,
                            0xFA, 0xB0, 0x20, 0xE6, 0x20, 0x55, 0xCD, 0x05, 0x5D, 0x58, 0xCF}, 26},
        {STUB_IRQ9, true, {0xFE, 0x38, 0x2A, 0x00, 0x50, 0xB0, 0x61, 0xE6, 0xA0, 0xCD, 0x0A, 0xFA, 0x58, 0xCF}, 14},
        {STUB_IRQ12, true, {0xFB, 0x1E, 0x06, 0x66, 0x60, 0xFE, 0x38, 0x2A, 0x00, 0x50, 0xB0, 0x20, 0xE6, 0xA0, 0xE6,
                            0x20, 0x58, 0xFC, 0xCB}, 19},
        {STUB_IRQ12_RETURN, true, {0xFA, 0xB0, 0x20, 0xE6, 0xA0, 0xE6, 0x20, 0xFE, 0x38, 0x2A, 0x00, 0x66, 0x61,
                                   0x07, 0x1F, 0xCF}, 16},
        {STUB_SCANCODE_TO_INT9, true, {0x50, 0xE4, 0x60, 0x3C, 0xE0, 0x74, 0x0B, 0xFE, 0x38, 0x2A, 0x00, 0x1E, 0x6A,
                                       0x40, 0x1F, 0xCD, 0x09, 0x1F, 0xFA, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF}, 25},
        {STUB_SCANCODE_TO_INT9, false, {0x50, 0xE4, 0x60, 0x3C, 0xE0, 0x74, 0x07, 0x1E, 0x6A, 0x40, 0x1F, 0xCD, 0x09,
                                        0x1F, 0xFA, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF}, 21},
        {STUB_JUMP_OVER, true, {0xEB, 0x07, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xFE, 0x38, 0x2A, 0x00, 0xCF}, 14},
        {STUB_INT29, false, {0x50, 0x53, 0xB4, 0x0E, 0xBB, 0x07, 0x00, 0xCD, 0x10, 0x5B, 0x58, 0xCF}, 12},
        {STUB_INT16, true, {0xFB, 0xFE, 0x38, 0x2A, 0x00, 0xCF, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
                            0x90, 0x90, 0xF4, 0xEB, 0xED}, 16},
        {STUB_INT16, false, {0xFB, 0xCF, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xF4,
                             0xEB, 0xED}, 12},
        {STUB_HOOKABLE, true, {0xEB, 0x03, 0x90, 0x90, 0x90, 0xFE, 0x38, 0x2A, 0x00, 0xCB}, 10},
        {STUB_IRQ_DEVICE_POST, true, {0xFE, 0x38, 0x2A, 0x00, 0x50, 0xB8, 0xFB, 0x91, 0xCD, 0x15, 0xFA, 0xB0, 0x20,
                                      0xE6, 0x20, 0x58, 0xCF}, 17},
        {STUB_INT21, true, {0xFB, 0xFE, 0x38, 0x2A, 0x00, 0xCF, 0xCB, 0x51, 0xB9, 0x40, 0x01, 0xE2, 0xFE, 0x59, 0xCF},
         15},
        {STUB_INT13, true, {0xFB, 0xFE, 0x38, 0x2A, 0x00, 0xCF, 0xCD, 0x0E, 0xCF}, 9},
        {STUB_VESA_WAIT, false, {0xFB, 0x50, 0x52, 0xBA, 0xDA, 0x03, 0xEC, 0xA8, 0x08, 0x75, 0xFB, 0xEC, 0xA8, 0x08,
                                 0x74, 0xFB, 0x5A, 0x58, 0xCB}, 19},
        {STUB_VESA_PM, true, {0xFE, 0x38, 0x2A, 0x00, 0xF6, 0xC3, 0x80, 0x74, 0x16, 0x66, 0x50, 0x66, 0x52, 0x66,
                              0xBA, 0xDA, 0x03, 0xEC, 0xA8, 0x08, 0x75, 0xFB, 0xEC, 0xA8, 0x08, 0x74, 0xFB, 0x66,
                              0x5A, 0x66, 0x58, 0xC3}, 32},
        {STUB_VESA_PM, false, {0xF6, 0xC3, 0x80, 0x74, 0x16, 0x66, 0x50, 0x66, 0x52, 0x66, 0xBA, 0xDA, 0x03, 0xEC,
                               0xA8, 0x08, 0x75, 0xFB, 0xEC, 0xA8, 0x08, 0x74, 0xFB, 0x66, 0x5A, 0x66, 0x58}, 27},
    };
    const PhysPt slot = CALLBACK_PhysPointer(42);
    // Slots are 32 bytes apart from 0xF1000, so number 42 lies at 0xF1000 + 0x540 = 0xF1540.
    ASSERT_EQ(slot, 0xF1000u + 32 * 42);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << (c.with_cb ? " with" : " without") << " callback");
        // Refilled for every case, so that bytes left by the previous kind cannot satisfy the
        // comparison and the gap in STUB_JUMP_OVER shows up as 0xAA.
        for (uint32_t i = 0; i < CB_SIZE; ++i) phys_writeb(slot + i, 0xAA);
        const PhysPt elsewhere = 0x7000;
        for (uint32_t i = 0; i < CB_SIZE; ++i) phys_writeb(elsewhere + i, 0xAA);
        ASSERT_TRUE(CALLBACK_Setup(42, c.with_cb ? Continue : nullptr, c.kind, "test"));
        EXPECT_EQ(Bytes(slot, static_cast<uint32_t>(c.bytes.size())), c.bytes);
        // The overload with an address returns the stub's length, where the one without returns
        // only success or failure.
        EXPECT_EQ(CALLBACK_Setup(42, c.with_cb ? Continue : nullptr, c.kind, elsewhere, "test"), c.length);
        EXPECT_EQ(Bytes(elsewhere, static_cast<uint32_t>(c.bytes.size())), c.bytes);
        // This variant takes a flag instead of a handler to decide whether the callback bytes are
        // included; it must report the same length as the full setup.
        EXPECT_EQ(CALLBACK_SetupExtra(42, c.kind, elsewhere, c.with_cb), c.length);
    }
    // 127 is the last valid number, so 128 tests the exact boundary. Out-of-range numbers are
    // refused with false or 0 and do not stop the machine, unlike the bad kinds in the next test.
    EXPECT_FALSE(CALLBACK_Setup(128, Continue, STUB_IRET, "out of range"));
    EXPECT_EQ(CALLBACK_Setup(200, Continue, STUB_IRET, 0x7000, "out of range"), 0u);
    EXPECT_EQ(CALLBACK_SetupExtra(128, STUB_IRET, 0x7000), 0u);
}

// Two sorts of request are fatal: a kind number that has no stub, and a known kind with the wrong
// handler choice. STUB_IRQ12 needs a handler and STUB_VESA_WAIT must not have one, the reverse of
// how the table above uses them.
TEST_F(CallbackTest, InvalidStubRequestsStopTheMachine) {
    struct Case {
        // A plain integer, so that numbers outside the named kinds can be listed; it is cast only
        // at the call.
        uint32_t kind;
        bool with_cb;
    } cases[] = {{20, true}, {21, false}, {26, true}, {0xFFFF, false}, {STUB_IRQ12, false}, {STUB_VESA_WAIT, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_THROW(CALLBACK_Setup(42, c.with_cb ? Continue : nullptr, static_cast<CallbackStubKind>(c.kind), "x"),
                     FatalExit);
    }
}

TEST_F(CallbackTest, StartUpCallbacksStubsAndVectors) {
    EXPECT_EQ(call_stop, 1u);
    EXPECT_EQ(call_idle, 2u);
    EXPECT_EQ(call_default, 3u);
    EXPECT_EQ(call_priv_io, 4u);
    EXPECT_STREQ(CALLBACK_GetDescription(call_stop), "stop");
    EXPECT_STREQ(CALLBACK_GetDescription(call_idle), "idle");
    EXPECT_STREQ(CALLBACK_GetDescription(call_default), "default");
    EXPECT_EQ(CALLBACK_GetDescription(200), nullptr);

    EXPECT_EQ(Bytes(CALLBACK_PhysPointer(call_stop), 4), (std::vector<uint8_t>{0xFE, 0x38, 0x01, 0x00}));
    std::vector<uint8_t> idle = {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
                                 0xFE, 0x38, 0x02, 0x00};
    EXPECT_EQ(Bytes(CALLBACK_PhysPointer(call_idle), 16), idle);
    EXPECT_EQ(Bytes(CALLBACK_PhysPointer(call_default), 5), (std::vector<uint8_t>{0xFE, 0x38, 0x03, 0x00, 0xCF}));
    // Unlike the other start-up stubs, this one contains no callback bytes, so its number never
    // appears in the guest code.
    EXPECT_EQ(Bytes(CALLBACK_PhysPointer(call_priv_io), 15),
              (std::vector<uint8_t>{0xEC, 0xCB, 0xED, 0xCB, 0x66, 0xED, 0xCB, 0x00, 0xEE, 0xCB, 0xEF, 0xCB, 0x66,
                                    0xEF, 0xCB}));
    // A table of 6-byte entries starts at 0xF2000, one per interrupt number, each ending in the
    // stop callback. The samples are the first, one in the middle and the last: 0x21 is at 0xF2000
    // + 0xC6 = 0xF20C6.
    for (uint32_t n : {0u, 0x21u, 0xFFu}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Bytes(0xF2000 + 6 * n, 6),
                  (std::vector<uint8_t>{0xCD, static_cast<uint8_t>(n), 0xFE, 0x38, 0x01, 0x00}));
    }

    // The default stub as a real-mode address: number 3 gives F000:1060, which is physical
    // 0xF1060, the slot read above.
    const RealPt dflt = RealMake(0xF000, static_cast<uint16_t>(0x1000 + 32 * call_default));
    // The vectors are picked at the edges of the ranges: 0x5F is filled and 0x60 is empty, 0x65 is
    // empty and 0x66 filled, 0x6F filled and 0x70 empty.
    struct Vec {
        uint8_t vec;
        RealPt expected;
    } vecs[] = {{0x00, dflt}, {0x21, dflt}, {0x5C, dflt}, {0x5F, dflt}, {0x60, 0}, {0x65, 0},
                {0x66, dflt}, {0x67, dflt}, {0x68, dflt}, {0x6F, dflt}, {0x70, 0}};
    for (const auto &v : vecs) {
        SCOPED_TRACE(static_cast<int>(v.vec));
        EXPECT_EQ(RealGetVec(v.vec), v.expected);
    }
    // Vector 0x68 held the default stub a moment ago, so a reset with true has to clear it, not
    // merely leave it unset.
    CALLBACK_Reset(true);
    EXPECT_EQ(RealGetVec(0x68), 0u);
}

TEST_F(CallbackTest, EveryGuestReachableSlotHasACallableHandler) {
    // Reserved numbers without a function (the privileged-I/O stub, a fresh allocation) can still
    // be named by a guest's callback instruction.
    EXPECT_EQ(CallBack_Handlers[call_priv_io](), 0u);
    const uint32_t n = CALLBACK_Allocate();
    EXPECT_EQ(n, 5u);
    ASSERT_NE(CallBack_Handlers[n], nullptr);
    EXPECT_EQ(CallBack_Handlers[n](), 0u);
    // Setting up a stub with a null handler must still leave something callable in the table.
    ASSERT_TRUE(CALLBACK_Setup(n, nullptr, STUB_IRET, "no handler"));
    EXPECT_EQ(CallBack_Handlers[n](), 0u);
    // Free and never-allocated numbers do nothing rather than jump through null or stop the
    // machine.
    CALLBACK_DeAllocate(n);
    // Slot 0 and the number just freed are covered by this sweep, so a null entry anywhere in the
    // table fails here before the calls below.
    for (uint32_t i = 0; i < CB_MAX; ++i) ASSERT_NE(CallBack_Handlers[i], nullptr) << i;
    EXPECT_EQ(CallBack_Handlers[n](), 0u);
    EXPECT_EQ(CallBack_Handlers[0](), 0u);
    EXPECT_EQ(CallBack_Handlers[call_stop](), 1u);
    EXPECT_EQ(CallBack_Handlers[call_idle](), 1u);
    EXPECT_EQ(CallBack_Handlers[call_default](), 0u);
}

// Numbers 5 to 127 are free after start-up, so the loop takes them all and the next request is
// fatal. Freeing 60 leaves it as the only free number, which shows that the failed request did no
// lasting damage.
TEST_F(CallbackTest, AllocationRunsOutAfterNumber127) {
    uint32_t last = 0;
    for (uint32_t i = 5; i < CB_MAX; ++i) last = CALLBACK_Allocate();
    EXPECT_EQ(last, 127u);
    EXPECT_THROW(CALLBACK_Allocate(), FatalExit);
    CALLBACK_DeAllocate(60);
    EXPECT_EQ(CALLBACK_Allocate(), 60u);
}

// The object owns its number, stub and vector for its lifetime. Leaving the scope must restore the
// old vector, zero the slot, drop the description and free the number.
TEST_F(CallbackTest, HandlerObjectHooksAndRestoresItsVector) {
    const RealPt guest_vec = RealMake(0x1234, 0x5678);
    RealSetVec(0x60, guest_vec);
    // Declared outside the scope so that the slot can still be inspected after the object is gone.
    uint32_t number;
    {
        CALLBACK_HandlerObject obj;
        obj.Install(Continue, STUB_IRET, "int 60");
        number = obj.Get_callback();
        EXPECT_EQ(number, 5u);
        obj.Set_RealVec(0x60);
        EXPECT_EQ(RealGetVec(0x60), CALLBACK_RealPointer(number));
        EXPECT_EQ(phys_readb(CALLBACK_PhysPointer(number)), 0xFE);
        // One object holds one vector and one stub; asking for a second of either is fatal, and
        // the first hook must still be undone correctly afterwards.
        EXPECT_THROW(obj.Set_RealVec(0x61), FatalExit);
        EXPECT_THROW(obj.Install(Continue, STUB_IRET, "again"), FatalExit);
    }
    EXPECT_EQ(RealGetVec(0x60), guest_vec);
    EXPECT_EQ(Bytes(CALLBACK_PhysPointer(number), CB_SIZE), std::vector<uint8_t>(CB_SIZE, 0));
    EXPECT_EQ(CALLBACK_GetDescription(number), nullptr);
    EXPECT_EQ(CALLBACK_Allocate(), number);

    // A vector the guest hooked again afterwards stays the guest's.
    CALLBACK_DeAllocate(number);
    const RealPt rehooked = RealMake(0x2000, 0x0010);
    {
        CALLBACK_HandlerObject obj;
        obj.Install(Continue, STUB_IRET, "int 61");
        obj.Set_RealVec(0x61);
        // The vector no longer points at the object's stub, so uninstalling must not put the old
        // value back over it. The repeated Uninstall, and the destructor after it, must change
        // nothing further.
        RealSetVec(0x61, rehooked);
        obj.Uninstall();
        obj.Uninstall();
    }
    EXPECT_EQ(RealGetVec(0x61), rehooked);

    // Allocation alone writes no stub.
    CALLBACK_HandlerObject alloc;
    // Number 5 is free again by now, so it is the one Allocate will return; the marker byte has to
    // survive that call.
    const PhysPt slot = CALLBACK_PhysPointer(5);
    phys_writeb(slot, 0x99);
    alloc.Allocate(Continue, "no stub");
    EXPECT_EQ(alloc.Get_callback(), 5u);
    EXPECT_EQ(phys_readb(slot), 0x99);
}

TEST_F(CallbackTest, FrameFlagHelpersEditTheInterruptFrame) {
    // SS 0x0700 has base 0x7000. With SP at 0xFFFC, IP is at 0xFFFC, CS at 0xFFFE and FLAGS at
    // 0x10000, which wraps to offset 0 and so to physical 0x7000.
    SegSet16(ss, 0x0700);
    reg_esp = 0xFFFC;  // the FLAGS word of the frame wraps to SS:0000
    struct Case {
        const char *name;
        void (*set)(bool);
        uint16_t bit;
    } cases[] = {{"carry", CALLBACK_SCF, 0x0001}, {"zero", CALLBACK_SZF, 0x0040}, {"interrupt", CALLBACK_SIF, 0x0200}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The start value has the interrupt bit set but carry and zero clear, and other bits set
        // that must survive. Carry goes to 0x0F03 and back to 0x0F02; interrupt stays 0x0F02 when
        // set and becomes 0x0D02 when cleared.
        phys_writew(0x7000, 0x0F02);
        c.set(true);
        EXPECT_EQ(phys_readw(0x7000), 0x0F02 | c.bit);
        c.set(false);
        EXPECT_EQ(phys_readw(0x7000), 0x0F02 & ~c.bit);
    }
}

}  // namespace
