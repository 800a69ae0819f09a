// Event queue and millisecond ticks: ordering, timing from inside handlers, slice sizing, the
// pool limit, removal and the tick handler list.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cpu/regs.h"
#include "hardware/inout.h"
#include "hardware/pic.h"
#include "hardware/timer.h"
#include "machine/support.h"

namespace {

// A power of two keeps the fractions below exact in single precision.
constexpr int32_t kCycles = 1024;

struct Fired {
    std::string name;
    uint32_t value;
    double time;  // emulated time when the handler ran
};
std::vector<Fired> fired;

void Record(const char* name, uint32_t val) {
    fired.push_back({name, val, PIC_EmulatedTime()});
}

void EventA(uint32_t val) { Record("A", val); }
void EventB(uint32_t val) { Record("B", val); }
void EventNoop(uint32_t) {}

// From inside a handler: queue B with delay 0 and C with delay 0.25.
void EventC(uint32_t val) { Record("C", val); }
void EventChain(uint32_t val) {
    Record("chain", val);
    PIC_AddEvent(EventB, 0.0f, 1);
    PIC_AddEvent(EventC, 0.25f, 2);
}

class PicEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        IO_Setup();
        PIC_Setup(false);
        reg_flags = 0x2;  // no delivery: these tests watch the queue only
        CPU_CycleMax = kCycles;
        CPU_CycleLeft = kCycles;
        CPU_Cycles = 0;
        fired.clear();
    }
    void TearDown() override { PIC_Release(); }

    // Runs the rest of the current millisecond slice by slice, as the main loop does.
    static void RunMillisecond() {
        while (PIC_RunQueue()) CPU_Cycles = 0;
    }

    static std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const Fired& f : fired) names.push_back(f.name);
        return names;
    }
};

TEST_F(PicEventTest, EqualDueTimesRunInTheOrderAdded) {
    PIC_AddEvent(EventB, 0.5f, 1);
    PIC_AddEvent(EventA, 0.5f, 2);
    PIC_AddEvent(EventA, 0.25f, 3);
    PIC_AddEvent(EventB, 0.5f, 4);
    RunMillisecond();
    ASSERT_EQ(fired.size(), 4u);
    const uint32_t expected[] = {3, 1, 2, 4};
    for (size_t i = 0; i < 4; i++) EXPECT_EQ(fired[i].value, expected[i]) << "position " << i;
}

TEST_F(PicEventTest, HandlerEventsCountFromTheServedIndex) {
    PIC_AddEvent(EventChain, 0.25f);
    PIC_AddEvent(EventA, 0.25f);
    // The handler runs late in cycle terms: the slice before it overran to 400 cycles.
    CPU_CycleLeft = kCycles - 400;
    PIC_RunQueue();
    // The delay-0 event runs in the same call, after the others due at that index.
    EXPECT_EQ(Names(), (std::vector<std::string>{"chain", "A", "B"}));
    // C is due at 0.25 + 0.25 (cycle 512), not 400 cycles + 0.25.
    EXPECT_EQ(CPU_Cycles, 112);
    CPU_Cycles = 0;
    PIC_RunQueue();
    ASSERT_EQ(fired.size(), 4u);
    EXPECT_EQ(fired[3].name, "C");
    EXPECT_NEAR(fired[3].time, 0.5, 1e-6);
}

TEST_F(PicEventTest, SliceEndsAtTheNextEvent) {
    struct Case {
        const char* name;
        float delay;
        int32_t slice;
    };
    const Case cases[] = {
        {"quarter millisecond", 0.25f, 256},
        {"due within the first cycle still runs one cycle", 0.0004f, 1},
        {"beyond this millisecond takes the rest", 3.0f, kCycles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PIC_Setup(false);
        CPU_CycleLeft = kCycles;
        CPU_Cycles = 0;
        PIC_AddEvent(EventNoop, c.delay);
        ASSERT_TRUE(PIC_RunQueue());
        EXPECT_EQ(CPU_Cycles, c.slice);
        EXPECT_EQ(CPU_CycleLeft, kCycles - c.slice);
    }
    // An empty queue hands out the whole millisecond; a spent one reports false.
    PIC_Setup(false);
    CPU_CycleLeft = kCycles;
    CPU_Cycles = 0;
    ASSERT_TRUE(PIC_RunQueue());
    EXPECT_EQ(CPU_Cycles, kCycles);
    CPU_Cycles = 0;
    EXPECT_FALSE(PIC_RunQueue());
}

TEST_F(PicEventTest, EarlierEventEndsTheRunningSlice) {
    ASSERT_TRUE(PIC_RunQueue());
    ASSERT_EQ(CPU_Cycles, kCycles);
    CPU_Cycles = 768;  // a quarter executed
    CPU_CycleLeft = 0;
    PIC_AddEvent(EventA, 0.125f);  // due at 0.375
    EXPECT_EQ(CPU_Cycles, 0);
    EXPECT_EQ(CPU_CycleLeft, 768);
    PIC_RunQueue();
    EXPECT_EQ(CPU_Cycles, 128);
    // A later event leaves a slice that ends before it alone.
    PIC_AddEvent(EventB, 0.5f);
    EXPECT_EQ(CPU_Cycles, 128);
}

void EventOverdueChain(uint32_t val) {
    Record("chain", val);
    PIC_AddEvent(EventB, -0.1f, 3);  // before the served index: still runs in this pass
}

TEST_F(PicEventTest, OverdueFarOffAndNonNumericDelays) {
    CPU_CycleLeft = kCycles / 4;
    CPU_Cycles = kCycles / 2;  // a quarter executed, half of the millisecond in the running slice
    PIC_AddEvent(EventNoop, 1.0e9f);  // its cycle distance lies far beyond the 32-bit range
    EXPECT_EQ(CPU_Cycles, kCycles / 2) << "a far-off event leaves the slice alone";
    PIC_AddEvent(EventOverdueChain, 0.5f, 1);  // due at 0.75
    EXPECT_EQ(CPU_Cycles, kCycles / 2) << "a later event leaves the slice alone";
    PIC_AddEvent(EventA, -0.5f, 2);  // due at -0.25
    EXPECT_EQ(CPU_Cycles, 0) << "an overdue event ends the running slice";
    EXPECT_EQ(CPU_CycleLeft, 3 * kCycles / 4);
    PIC_AddEvent(EventC, std::nanf(""), 4);  // taken as due now (0.25)
    ASSERT_TRUE(PIC_RunQueue());
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(CPU_Cycles, kCycles / 2) << "the slice ends at the chain event";
    CPU_Cycles = 0;
    PIC_RunQueue();
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "C", "chain", "B"}));
    EXPECT_NEAR(fired[3].time, 0.75, 1e-6);
}

TEST_F(PicEventTest, TickMovesPendingEventsIntoTheNewMillisecond) {
    const uint32_t ticks = PIC_Ticks;
    PIC_AddEvent(EventA, 1.5f);
    RunMillisecond();
    EXPECT_TRUE(fired.empty());
    TIMER_AddTick();
    EXPECT_EQ(PIC_Ticks, ticks + 1);
    EXPECT_EQ(CPU_CycleLeft, kCycles);
    ASSERT_TRUE(PIC_RunQueue());
    EXPECT_EQ(CPU_Cycles, kCycles / 2);
    CPU_Cycles = 0;
    PIC_RunQueue();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_NEAR(fired[0].time, ticks + 1.5, 1e-6);
}

TEST_F(PicEventTest, FullQueueDropsTheEvent) {
    for (uint32_t i = 0; i < PIC_QUEUESIZE; i++) PIC_AddEvent(EventA, 0.5f + static_cast<float>(i) * 0.001f, i);
    EXPECT_NO_THROW(PIC_AddEvent(EventB, 0.1f));
    // After one event has run its entry can be used again: the dropped one never comes.
    CPU_CycleLeft = kCycles - 512;
    PIC_RunQueue();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].name, "A");
    EXPECT_NO_THROW(PIC_AddEvent(EventB, 0.1f));
    EXPECT_NO_THROW(PIC_AddEvent(EventB, 0.1f));
}

TEST_F(PicEventTest, RemovingEvents) {
    struct Case {
        const char* name;
        bool specific;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"every event of a handler", false, {"B"}},
        {"only matching handler and value", true, {"B", "A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PIC_Setup(false);
        CPU_CycleLeft = kCycles;
        CPU_Cycles = 0;
        fired.clear();
        PIC_AddEvent(EventA, 0.1f, 1);
        PIC_AddEvent(EventB, 0.2f, 1);
        PIC_AddEvent(EventA, 0.3f, 2);
        if (c.specific) {
            PIC_RemoveSpecificEvents(EventA, 1);
        } else {
            PIC_RemoveEvents(EventA);
        }
        RunMillisecond();
        EXPECT_EQ(Names(), c.left);
    }
    // Removal frees the entries: the whole pool can be filled again.
    PIC_Setup(false);
    for (uint32_t i = 0; i < PIC_QUEUESIZE; i++) PIC_AddEvent(EventA, 0.5f);
    PIC_RemoveEvents(EventA);
    for (uint32_t i = 0; i < PIC_QUEUESIZE; i++) PIC_AddEvent(EventB, 0.5f);
    PIC_RemoveEvents(EventB);
}

TEST_F(PicEventTest, HandlerMayRemoveItsOwnPendingEvents) {
    static int runs;
    runs = 0;
    struct Local {
        static void SelfRemoving(uint32_t) {
            runs++;
            PIC_RemoveEvents(&SelfRemoving);
        }
    };
    PIC_AddEvent(&Local::SelfRemoving, 0.1f);
    PIC_AddEvent(&Local::SelfRemoving, 0.1f);
    PIC_AddEvent(&Local::SelfRemoving, 0.2f);
    RunMillisecond();
    EXPECT_EQ(runs, 1);
}

std::vector<int> ticked;
void TickOne() { ticked.push_back(1); }
void TickTwo() { ticked.push_back(2); }

TEST_F(PicEventTest, TickHandlersRunNewestFirst) {
    ticked.clear();
    TIMER_AddTickHandler(TickOne);
    TIMER_AddTickHandler(TickTwo);
    TIMER_AddTickHandler(TickOne);
    TIMER_AddTick();
    EXPECT_EQ(ticked, (std::vector<int>{1, 2, 1}));
    // Only the newest registration goes.
    TIMER_DelTickHandler(TickOne);
    ticked.clear();
    TIMER_AddTick();
    EXPECT_EQ(ticked, (std::vector<int>{2, 1}));
    TIMER_DelTickHandler(TickTwo);
    TIMER_DelTickHandler(TickOne);
    TIMER_DelTickHandler(TickOne);  // absent: nothing happens
    ticked.clear();
    TIMER_AddTick();
    EXPECT_TRUE(ticked.empty());
}

TEST_F(PicEventTest, TimeFunctions) {
    PIC_Ticks = 41;
    CPU_CycleLeft = 640;
    CPU_Cycles = 128;
    EXPECT_FLOAT_EQ(PIC_TickFraction(), 0.25f);
    EXPECT_DOUBLE_EQ(PIC_EmulatedTime(), 41.25);
}

}  // namespace
