// A page fault on an instruction's memory operand right after instructions that touch only
// registers: the handler maps the page and returns, and the instruction runs again from its own
// first byte, on every core, so that the instructions before it run once.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/core_prefetch.h"
#include "cpu/cores.h"
#include "dynrec_rig.h"
#include "guest_run.h"

namespace {

using namespace dynrig;

TEST(FaultRestart, AFaultAfterRegisterOnlyInstructionsRestartsAtItsOwnInstruction) {
    struct Row {
        const char *name;
        std::vector<uint8_t> op;  // its memory operand at 50000h, in the page not present
        uint32_t (*after)(uint32_t);
    };
    const Row rows[] = {
        {"83 /0: add dword [50000h], 3", {0x83, 0x05, 0x00, 0x00, 0x05, 0x00, 0x03}, [](uint32_t v) { return v + 3; }},
        {"81 /1: or dword [50000h], 80000001h", {0x81, 0x0D, 0x00, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x80},
         [](uint32_t v) { return v | 0x80000001u; }},
        {"D1 /4: shl dword [50000h], 1", {0xD1, 0x25, 0x00, 0x00, 0x05, 0x00}, [](uint32_t v) { return v << 1; }},
        {"F7 /3: neg dword [50000h]", {0xF7, 0x1D, 0x00, 0x00, 0x05, 0x00}, [](uint32_t v) { return 0u - v; }},
        {"FF /0: inc dword [50000h]", {0xFF, 0x05, 0x00, 0x00, 0x05, 0x00}, [](uint32_t v) { return v + 1; }},
        {"01: add [50000h], eax", {0x01, 0x05, 0x00, 0x00, 0x05, 0x00}, [](uint32_t v) { return v + 5; }},
    };
    constexpr uint32_t kTarget = 0x50000;
    const uint32_t found = kTarget * 0x9E3779B1u;  // what the page holds once mapped
    for (const cputest::CoreRow &core : cputest::EveryCore()) {
        for (const Row &r : rows) {
            for (int32_t slice : {1000, 1}) {
                SCOPED_TRACE(testing::Message() << core.name << ": " << r.name << ", slice " << slice);
                // mov eax, 5; inc ecx; the instruction; hlt
                std::vector<uint8_t> code = {0xB8, 0x05, 0x00, 0x00, 0x00, 0x41};
                code.insert(code.end(), r.op.begin(), r.op.end());
                code.push_back(0xF4);
                CPU_PrefetchQueueSize = core.run == CPU_Core_Prefetch_Run ? 16 : 0;
                CPU_Core_Prefetch_Flush();  // nothing of the row before queued
                const Final f = RunPaged(core.run, code, slice, 0);
                CPU_PrefetchQueueSize = 0;
                EXPECT_EQ(f.regs[1], 1u) << "ECX: the instructions before the fault ran again";
                EXPECT_EQ(f.eip, kCode + code.size());
                EXPECT_EQ(phys_readd(kTarget), r.after(found));
                EXPECT_EQ(phys_readd(kTable + (kTarget >> 12) * 4) & ~0x60u, kTarget | 7) << "no fault taken";  // accessed, dirty
            }
        }
    }
}

}  // namespace
