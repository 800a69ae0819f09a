// The run loop's reading of a core's result: stop, go on, callbacks, and numbers it ignores.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/callback.h"
#include "cpu/regs.h"
#include "hardware/inout.h"
#include "hardware/pic.h"
#include "machine/karvel.h"

namespace {

// The core returns these results one per call, then stops the loop. A 0 spends the rest of the
// millisecond; anything else spends one cycle.
std::vector<int32_t> script;
size_t scriptPos = 0;
std::vector<uint32_t> handlerCalls;

int32_t ScriptedCore() {
    const int32_t result = scriptPos < script.size() ? script[scriptPos++] : -1;
    CPU_Cycles = (result == 0 || CPU_Cycles < 1) ? 0 : CPU_Cycles - 1;
    return result;
}

uint32_t HandlerGoOn() {
    handlerCalls.push_back(5);
    return 0;
}
uint32_t HandlerEnd() {
    handlerCalls.push_back(6);
    return 3;
}

class RunLoop : public ::testing::Test {
protected:
    void SetUp() override {
        IO_Setup();
        PIC_Setup(false);
        CPU_CycleMax = CPU_CycleLeft = 3000;
        CPU_Cycles = 0;
        KARVEL_UnlockSpeed(true);  // no waiting for real time
        KARVEL_SetNormalLoop();
        savedDecoder = cpudecoder;
        cpudecoder = ScriptedCore;
        for (uint32_t n : {5u, 6u, 7u}) saved[n] = CallBack_Handlers[n];
        CallBack_Handlers[5] = HandlerGoOn;
        CallBack_Handlers[6] = HandlerEnd;
        CallBack_Handlers[7] = nullptr;
        scriptPos = 0;
        handlerCalls.clear();
    }
    void TearDown() override {
        for (uint32_t n : {5u, 6u, 7u}) CallBack_Handlers[n] = saved[n];
        cpudecoder = savedDecoder;
        KARVEL_UnlockSpeed(false);
        PIC_Release();
    }
    CPU_Decoder savedDecoder = nullptr;
    CallBack_Handler saved[8] = {};
};

TEST_F(RunLoop, CoreResults) {
    struct Case {
        const char* name;
        std::vector<int32_t> results;
        uint32_t loopResult;
        std::vector<uint32_t> handlers;
    } cases[] = {
        {"negative stops", {-5}, 1, {}},
        {"number above 127 ends without handler", {200}, 0, {}},
        {"handler result ends the loop", {6}, 3, {6}},
        {"zero handler result goes on", {5, 5, 6}, 3, {5, 5, 6}},
        {"reserved slot without handler goes on", {7, 6}, 3, {6}},
    };
    for (const Case& c : cases) {
        script = c.results;
        scriptPos = 0;
        handlerCalls.clear();
        EXPECT_EQ(Normal_Loop(), c.loopResult) << c.name;
        EXPECT_EQ(handlerCalls, c.handlers) << c.name;
    }
}

TEST_F(RunLoop, RunMachineRepeatsUntilAResultAndTicksAdvance) {
    // Spent milliseconds are followed by ticks; fast forward owes five per accounting.
    script = {200, 0, 0, 0, 200, 6};
    const uint32_t ticksBefore = PIC_Ticks;
    EXPECT_EQ(KARVEL_RunMachine(), 3u);
    EXPECT_EQ(scriptPos, script.size());
    EXPECT_GT(PIC_Ticks, ticksBefore);
}

}  // namespace
