// Guest code run from the host: CALLBACK_RunRealInt, CALLBACK_RunRealFar and CALLBACK_Idle each
// run a nested main loop on the normal core, which ends at the stop callback and hands the
// guest's callback instructions to their host handlers.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/callback.h"
#include "cpu/regs.h"
#include "hardware/memory.h"
#include "machine/support.h"
#include "support/guest_machine.h"

using namespace guesttest;

namespace {

uint32_t g_handler_calls = 0;
uint32_t CountingHandler() {
    g_handler_calls++;
    reg_cx = 0xC0DE;
    return 0;
}

class GuestRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpGuestMachine(4);
        SegSet16(ss, 0x0000);
        reg_esp = 0x7000;
        // Where the host service was called from.
        SegSet16(cs, 0x0123);
        reg_eip = 0x0456;
    }
    void TearDown() override {
        PAGING_Enable(false);
        TearDownGuestMachine();
    }
};

TEST_F(GuestRunTest, RunRealIntRunsTheGuestHandlerAndComesBack) {
    Poke(0x0500, {0xB8, 0x34, 0x12, 0xCF});  // mov ax,1234h; iret
    RealSetVec(0x60, RealMake(0x0000, 0x0500));
    CALLBACK_RunRealInt(0x60);
    EXPECT_EQ(reg_ax, 0x1234);
    EXPECT_EQ(SegValue(cs), 0x0123);
    EXPECT_EQ(reg_eip, 0x0456u);
    EXPECT_EQ(reg_sp, 0x7000);
}

TEST_F(GuestRunTest, RunRealFarReachesHostHandlersOnTheWay) {
    CALLBACK_HandlerObject obj;
    obj.Install(CountingHandler, STUB_RETF, "counting");
    // mov bx,5678h; call far to the counting stub; retf
    const RealPt stub = obj.Get_RealPointer();
    Poke(0x0600, {0xBB, 0x78, 0x56, 0x9A, static_cast<uint8_t>(RealOff(stub)), static_cast<uint8_t>(RealOff(stub) >> 8),
                  static_cast<uint8_t>(RealSeg(stub)), static_cast<uint8_t>(RealSeg(stub) >> 8), 0xCB});
    g_handler_calls = 0;
    CALLBACK_RunRealFar(0x0060, 0x0000);
    EXPECT_EQ(reg_bx, 0x5678);
    EXPECT_EQ(reg_cx, 0xC0DE);
    EXPECT_EQ(g_handler_calls, 1u);
    EXPECT_EQ(SegValue(cs), 0x0123);
    EXPECT_EQ(reg_eip, 0x0456u);
    EXPECT_EQ(reg_sp, 0x7000);
}

uint32_t SetCarry() {
    CALLBACK_SCF(true);
    return 0;
}

TEST_F(GuestRunTest, CarrySetByAHandlerReachesTheGuestThroughTheStubsIret) {
    CALLBACK_HandlerObject obj;
    obj.Install(SetCarry, STUB_IRET, "carry");
    obj.Set_RealVec(0x60);
    // int 60h; jc +4; mov ax,0; retf; mov ax,1; retf
    Poke(0x0600, {0xCD, 0x60, 0x72, 0x04, 0xB8, 0x00, 0x00, 0xCB, 0xB8, 0x01, 0x00, 0xCB});
    SETFLAGBIT(FLAG_CF, false);
    reg_ax = 0xFFFF;
    CALLBACK_RunRealFar(0x0060, 0x0000);
    EXPECT_EQ(reg_ax, 1);
}

TEST_F(GuestRunTest, IdleRestoresTheInterruptFlag) {
    for (bool was_set : {false, true}) {
        SCOPED_TRACE(was_set);
        SETFLAGBIT(FLAG_IF, was_set);
        CPU_Cycles = 0;
        CALLBACK_Idle();
        EXPECT_EQ(GETFLAG(FLAG_IF), was_set);
        EXPECT_EQ(SegValue(cs), 0x0123);
        EXPECT_EQ(reg_eip, 0x0456u);
        EXPECT_LE(CPU_Cycles, 0);
    }
}

}  // namespace
