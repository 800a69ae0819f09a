// The prefetch core: its queue window rules, stale bytes of self-modifying code, which
// instructions flush the queue, and a read-ahead that stops at a page it may not read.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/core_prefetch.h"
#include "cpu/cores.h"
#include "hardware/pic.h"
#include "test_pmode_machine.h"

namespace {

constexpr uint16_t kCodeSeg = pmtest::kRealCodeSeg;
constexpr uint32_t kCodeBase = 0x20000;
constexpr uint16_t kHandlerSeg = pmtest::kRealHandlerSeg;

void Reset() {
    pmtest::EnterRealModeRig(CPU_ARCHTYPE_386FAST);
    CPU_PrefetchQueueSize = 16;
    CPU_Core_Prefetch_Flush();
    reg_ebp = 0x1000;
    PIC_IRQCheck = 0;
}

void Load(const std::vector<uint8_t> &code) {
    for (size_t i = 0; i < code.size(); i++) mem_writeb(kCodeBase + static_cast<uint32_t>(i), code[i]);
}

int32_t RunSlice(int32_t cycles) {
    cpudecoder = CPU_Core_Prefetch_Run;
    CPU_Cycles = cycles;
    return CPU_Core_Prefetch_Run();
}

template <class T> T FetchAt(uint32_t addr) {
    prefetch_state.fetch_address = addr;
    if (sizeof(T) == 1) return static_cast<T>(PrefetchCorePolicy::Fetchb());
    if (sizeof(T) == 2) return static_cast<T>(PrefetchCorePolicy::Fetchw());
    return static_cast<T>(PrefetchCorePolicy::Fetchd());
}

// Window 0x1000-0x100F of a 16-byte queue; memory then changes under it, so a value read from
// the queue differs from one read afresh.
TEST(PrefetchCore, WindowHitsMissesAndTopUps) {
    auto prime = [] {
        Reset();
        for (uint32_t a = 0x1000; a < 0x1040; a++) mem_writeb(a, static_cast<uint8_t>(a));
        FetchAt<uint8_t>(0x1000);
        for (uint32_t a = 0x1000; a < 0x1040; a++) mem_writeb(a, static_cast<uint8_t>(a ^ 0xFF));
    };
    prime();
    EXPECT_EQ(prefetch_queue.start, 0x1000u);
    EXPECT_EQ(FetchAt<uint8_t>(0x100F), 0x0F) << "a byte may be the window's last";
    EXPECT_EQ(prefetch_queue.start, 0x1000u);
    EXPECT_EQ(FetchAt<uint8_t>(0x1010), 0x10 ^ 0xFF) << "the byte after the window refills";
    EXPECT_EQ(prefetch_queue.start, 0x1010u);

    prime();
    EXPECT_EQ(FetchAt<uint16_t>(0x100E), (0x0E ^ 0xFF) | ((0x0F ^ 0xFF) << 8)) << "a word must leave a byte";
    EXPECT_EQ(prefetch_queue.start, 0x100Eu);

    prime();
    EXPECT_EQ(FetchAt<uint16_t>(0x100B), 0x0C0B) << "a hit that leaves three bytes";
    EXPECT_EQ(prefetch_queue.start, 0x100Du);
    EXPECT_EQ(prefetch_queue.bytes[0], 0x0D);  // kept from the old window
    EXPECT_EQ(prefetch_queue.bytes[3], 0x10 ^ 0xFF);  // read by the top-up

    prime();
    EXPECT_EQ(FetchAt<uint32_t>(0x1004), 0x07060504u) << "five bytes left: no top-up";
    EXPECT_EQ(prefetch_queue.start, 0x1000u);
}

// A window that would run past the top of the address space never hits, and its fill wraps.
TEST(PrefetchCore, WindowAtTheTopOfTheAddressSpaceNeverHits) {
    Reset();
    mem_writeb(0, 0x11);
    FetchAt<uint8_t>(0xFFFFFFF8);
    EXPECT_EQ(prefetch_queue.bytes[8], 0x11);
    mem_writeb(0, 0x22);
    FetchAt<uint8_t>(0xFFFFFFF9);
    EXPECT_EQ(prefetch_queue.start, 0xFFFFFFF9u);
    EXPECT_EQ(prefetch_queue.bytes[7], 0x22);
}

TEST(PrefetchCore, StoresJustAheadAreNotSeenUntilAFlush) {
    struct Case {
        const char *name;
        std::vector<uint8_t> code;
        int32_t cycles;
        uint8_t al;
    };
    std::vector<uint8_t> far_ahead = {0x2E, 0xC6, 0x06, 0x17, 0x00, 0x42};  // mov byte [cs:17h],42h
    far_ahead.resize(0x16, 0x90);
    far_ahead.insert(far_ahead.end(), {0xB0, 0x11, 0xF4});  // at 16h: mov al,11h
    const Case cases[] = {
        // mov byte [cs:7],42h patches the immediate of the next mov al,11h.
        {"a store into the queued bytes", {0x2E, 0xC6, 0x06, 0x07, 0x00, 0x42, 0xB0, 0x11, 0xF4}, 2, 0x11},
        {"JMP $+2 flushes", {0x2E, 0xC6, 0x06, 0x09, 0x00, 0x42, 0xEB, 0x00, 0xB0, 0x11, 0xF4}, 3, 0x42},
        {"a store 16 bytes ahead", far_ahead, 0x12, 0x42},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Load(c.code);
        RunSlice(c.cycles);
        EXPECT_EQ(reg_al, c.al);
    }
}

// The first instruction, then a NOP that lies inside the window: the queue was flushed when it
// was refilled at the NOP (or at a handler placed inside the window) instead of being used.
TEST(PrefetchCore, FlushClassInstructions) {
    struct Case {
        const char *name;
        std::vector<uint8_t> code;
        uint32_t next;  // offset of the second instruction
        bool flushes;
        uint32_t ecx = 0;
    };
    const Case cases[] = {
        {"MOVZX", {0x0F, 0xB6, 0xC0, 0x90}, 3, true},
        {"LEAVE", {0xC9, 0x90}, 1, true},
        {"REP MOVSB", {0xF3, 0xA4, 0x90}, 2, false, 1},
        {"IN", {0xE4, 0x60, 0x90}, 2, false},
        {"66 E8: the byte after the prefix decides", {0x66, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x90}, 6, true},
        {"a conditional jump not taken", {0x74, 0x00, 0x90}, 2, true},
        {"FF /0 (INC)", {0xFF, 0xC0, 0x90}, 2, true},
        {"ADD", {0x01, 0xC0, 0x90}, 2, false},
        {"an undefined opcode", {0x0F, 0xFF, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90}, 8, true},
        {"a divide error", {0xF6, 0xF1, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90}, 8, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        reg_ecx = c.ecx;
        reg_eax = 0;
        CPU_CycleMax = 0;  // port accesses take no extra cycles
        reg_flags = 2;  // ZF clear: the JZ is not taken
        DestroyConditionFlags();
        // Exceptions enter a NOP at offset 8 of the code segment.
        for (uint32_t v : {0u, 6u}) {
            real_writew(0, static_cast<uint16_t>(v * 4), 8);
            real_writew(0, static_cast<uint16_t>(v * 4 + 2), kCodeSeg);
        }
        Load(c.code);
        RunSlice(2);
        EXPECT_EQ(reg_eip, c.next + 1) << "both instructions ran";
        EXPECT_TRUE(prefetch_queue.valid);
        EXPECT_EQ(prefetch_queue.start, c.flushes ? kCodeBase + c.next : kCodeBase);
    }
}

// A flush-class instruction that ends the slice leaves the queue for the next call.
TEST(PrefetchCore, LastInstructionOfASliceDoesNotFlush) {
    Reset();
    Load({0xEB, 0x00, 0x90, 0x90});
    RunSlice(1);
    RunSlice(1);
    EXPECT_EQ(reg_eip, 3u);
    EXPECT_EQ(prefetch_queue.start, kCodeBase);
}

TEST(PrefetchCore, TrapRunStepsOneInstructionAndNeverFlushes) {
    Reset();
    Load({0xEB, 0x00, 0x90});
    cpudecoder = CPU_Core_Prefetch_Trap_Run;
    CPU_Cycles = 5;
    EXPECT_EQ(CPU_Core_Prefetch_Trap_Run(), 0);
    EXPECT_EQ(cpudecoder, CPU_Core_Prefetch_Run);
    EXPECT_EQ(CPU_Cycles, 4);
    EXPECT_EQ(SegValue(cs), kHandlerSeg);
    EXPECT_EQ(reg_eip, 1u);
    EXPECT_EQ(real_readw(0x4000, static_cast<uint16_t>(reg_sp)), 2) << "the JMP's target is the return address";
    EXPECT_TRUE(prefetch_queue.valid);
    EXPECT_EQ(prefetch_queue.start, kCodeBase);
}

// With paging on, code that ends just before a page that is not present runs without a page
// fault: the fill stops at that page instead of faulting for bytes that never execute.
TEST(PrefetchCore, ReadAheadStopsAtANotPresentPage) {
    Reset();
    constexpr uint32_t kDir = 0x80000, kTable = 0x81000, kMissingPage = 0x25;
    mem_writed(kDir, kTable | X86_PAGE_P | X86_PAGE_RW | X86_PAGE_US);
    for (uint32_t p = 0; p < 1024; p++)
        mem_writed(kTable + p * 4, p == kMissingPage ? 0 : (p << 12) | X86_PAGE_P | X86_PAGE_RW | X86_PAGE_US);
    for (uint32_t a = 0x24FF8; a < 0x24FFF; a++) mem_writeb(a, 0x90);
    mem_writeb(0x24FFF, 0xF4);
    PAGING_SetDirBase(kDir);
    PAGING_Enable(true);
    paging.cr2 = 0;
    SegSet16(cs, 0x2400);
    reg_eip = 0xFF8;
    RunSlice(20);
    EXPECT_EQ(cpudecoder, HLT_Decode) << "ran to the HLT";
    EXPECT_EQ(reg_eip, 0x1000u);
    EXPECT_EQ(paging.cr2, 0u) << "no page fault was raised";
    EXPECT_LE(prefetch_queue.start + prefetch_queue.length, 0x25000u);
    PAGING_Enable(false);
}

}  // namespace
