// The simple core: instruction bytes straight from guest RAM at the linear address, data through
// the translation buffer, and a safe fetch where the code lies beyond the end of RAM.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "cpu/core_simple.h"
#include "cpu/cores.h"
#include "hardware/pic.h"
#include "test_pmode_machine.h"

namespace {

constexpr uint16_t kHandlerSeg = pmtest::kRealHandlerSeg;

void Reset() {
    pmtest::EnterRealModeRig(CPU_ARCHTYPE_486NEWSLOW);
    MEM_A20_Enable(true);
    PIC_IRQCheck = 0;
}

void PutRam(uint32_t phys, const std::vector<uint8_t> &bytes) {
    for (size_t i = 0; i < bytes.size(); i++) MemBase[phys + i] = bytes[i];
}

// Reads of its pages give a fixed byte: stands for a mapped device window.
class FixedByteHandler : public PageHandler {
public:
    FixedByteHandler() : PageHandler(0) {}
    uint8_t readb(LinearPt) override { return 0x5A; }
    void writeb(LinearPt, uint8_t) override {}
};

int32_t RunCore(CPU_Decoder core, int32_t cycles) {
    cpudecoder = core;
    CPU_Cycles = cycles;
    return core();
}

struct Snapshot {
    uint32_t eax, esp, eip, flags;
    uint16_t cs;
    int32_t cycles;
};
Snapshot Take() { return {reg_eax, reg_esp, reg_eip, reg_flags, SegValue(cs), CPU_Cycles}; }

// Code beyond the end of RAM (4 MB here) reaches no host memory outside the guest block: those
// bytes come through the page handlers, exactly as the normal core reads them.
TEST(SimpleCore, CodeBeyondTheEndOfRamIsFetchedThroughThePageHandlers) {
    struct Case {
        const char *name;
        uint32_t eip;  // CS base 0
        std::vector<uint8_t> ram_tail;  // bytes up to the last byte of RAM
        int32_t cycles;
    } cases[] = {
        {"an immediate straddling the end of RAM", 0x3FFFFD, {0x90, 0xB8, 0x34}, 2},
        {"a whole instruction past the end", 0x3FFFFF, {0x90}, 3},
        {"code at the top of the address space", 0xFFFFFFF0, {}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Snapshot results[2];
        const CPU_Decoder cores[2] = {CPU_Core_Normal_Run, CPU_Core_Simple_Run};
        for (int k = 0; k < 2; k++) {
            Reset();
            SegSet16(cs, 0);
            reg_eip = c.eip;
            PutRam(0x400000 - static_cast<uint32_t>(c.ram_tail.size()), c.ram_tail);
            RunCore(cores[k], c.cycles);
            results[k] = Take();
        }
        EXPECT_EQ(results[1].eax, results[0].eax);
        EXPECT_EQ(results[1].esp, results[0].esp);
        EXPECT_EQ(results[1].eip, results[0].eip);
        EXPECT_EQ(results[1].cs, results[0].cs);
        EXPECT_EQ(results[1].flags, results[0].flags);
        EXPECT_EQ(results[1].cycles, results[0].cycles);
    }
}

TEST(SimpleCore, FetchesFromRamBeneathMappedPagesWhileDataSeesTheMapping) {
    Reset();
    static FixedByteHandler handler;
    MEM_SetPageHandler(0xA0, 1, &handler);
    PAGING_ClearTLB();
    PutRam(0xA0000, {0xB0, 0x42, 0x8A, 0x1E, 0x10, 0x00, 0xF4});  // mov al,42h; mov bl,[0010h]; hlt
    SegSet16(cs, 0xA000);
    SegSet16(ds, 0xA000);
    RunCore(CPU_Core_Simple_Run, 2);
    EXPECT_EQ(reg_al, 0x42);
    EXPECT_EQ(reg_bl, 0x5A);
    EXPECT_EQ(reg_eip, 6u);
    MEM_SetPageHandler(0xA0, 1, MEM_RAMPageHandler());
    PAGING_ClearTLB();
}

TEST(SimpleCore, A20OffFetchesAboveOneMegabyte) {
    Reset();
    MEM_A20_Enable(false);
    PAGING_ClearTLB();
    PutRam(0x000000, {0xB0, 0x11, 0xF4});
    PutRam(0x100000, {0xB0, 0x77, 0xF4});
    SegSet16(cs, 0xFFFF);
    reg_eip = 0x10;
    RunCore(CPU_Core_Simple_Run, 1);
    EXPECT_EQ(reg_al, 0x77);
    MEM_A20_Enable(true);
    PAGING_ClearTLB();
}

// IP is 16 bits wide in 16-bit code: after FFFF comes offset 0000, not 10000.
TEST(SimpleCore, SequentialCodeWrapsAtOffsetFFFF) {
    Reset();
    PutRam(0x2FFFF, {0x90, 0xB0, 0xAA});
    PutRam(0x20000, {0xB0, 0x55});
    reg_eip = 0xFFFF;
    RunCore(CPU_Core_Simple_Run, 2);
    EXPECT_EQ(reg_al, 0x55);
    EXPECT_EQ(reg_eip, 2u);
}

// Installed while paging is on, the core fetches through the page tables, not from the RAM
// at the linear address.
TEST(SimpleCore, FetchesThroughThePageTablesWhenPagingIsOn) {
    Reset();
    constexpr uint32_t kDir = 0x80000, kTable = 0x81000;
    mem_writed(kDir, kTable | X86_PAGE_P | X86_PAGE_RW | X86_PAGE_US);
    for (uint32_t p = 0; p < 1024; p++) {
        const uint32_t frame = p == 0x20 ? 0x60 : p;  // linear 20000h shows physical 60000h
        mem_writed(kTable + p * 4, (frame << 12) | X86_PAGE_P | X86_PAGE_RW | X86_PAGE_US);
    }
    PutRam(0x20000, {0xB0, 0x44, 0xF4});
    PutRam(0x60000, {0xB0, 0x33, 0xF4});
    PAGING_SetDirBase(kDir);
    PAGING_Enable(true);
    RunCore(CPU_Core_Simple_Run, 1);
    PAGING_Enable(false);
    EXPECT_EQ(reg_al, 0x33);
}

TEST(SimpleCore, CallbackAndTrapRunReturnToTheSimpleCore) {
    Reset();
    PutRam(0x20000, {0xFE, 0x38, 0x21, 0x43, 0x90});
    EXPECT_EQ(RunCore(CPU_Core_Simple_Run, 10), 0x4321);
    EXPECT_EQ(reg_eip, 4u);

    // A stepped NOP enters vector 1 with the address after it.
    Reset();
    PutRam(0x20000, {0x90, 0x90});
    cpudecoder = CPU_Core_Simple_Trap_Run;
    CPU_Cycles = 5;
    EXPECT_EQ(CPU_Core_Simple_Trap_Run(), 0);
    EXPECT_EQ(cpudecoder, CPU_Core_Simple_Run);
    EXPECT_EQ(CPU_Cycles, 4);
    EXPECT_EQ(SegValue(cs), kHandlerSeg);
    EXPECT_EQ(reg_eip, 1u);
    EXPECT_EQ(real_readw(0x4000, static_cast<uint16_t>(reg_sp)), 1);
}

}  // namespace
