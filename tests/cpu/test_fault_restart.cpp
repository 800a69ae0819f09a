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

// A string move, load or store without a repeat whose read or write faults: the indexes move
// only once the element is done, so the run again from the instruction takes the same element.
TEST(FaultRestart, AStringElementThatFaultsRunsAgainWithItsIndexesUnchanged) {
    constexpr uint32_t P = 0x50000;  // 50000h, 52000h and 54000h not present
    struct Row {
        const char *name;
        std::vector<uint8_t> op;  // after mov esi, P + si; mov edi, P + di
        uint32_t si, di;
        uint32_t esi, edi;  // as left
        uint32_t width;
        bool loads, stores;  // the element read from ESI, written to EDI (else EAX)
        uint32_t missing;    // the page whose fault it takes
    };
    const Row rows[] = {
        {"lodsd reading", {0xAD}, 0, 0x1000, P + 4, P + 0x1000, 4, true, false, P},
        {"lodsb reading, down", {0xFD, 0xAC}, 0x10, 0x1000, P + 0xF, P + 0x1000, 1, true, false, P},
        {"stosd writing", {0xAB}, 0x1000, 0, P + 0x1000, P + 4, 4, false, true, P},
        {"stosw writing, down", {0xFD, 0x66, 0xAB}, 0x1000, 8, P + 0x1000, P + 6, 2, false, true, P},
        {"movsd reading", {0xA5}, 0x2000, 0x1000, P + 0x2004, P + 0x1004, 4, true, true, 0x52000},
        {"movsw writing, down", {0xFD, 0x66, 0xA5}, 0x1000, 0x4000, P + 0xFFE, P + 0x3FFE, 2, true, true, 0x54000},
        {"movsb writing", {0xA4}, 0x1000, 0x4003, P + 0x1001, P + 0x4004, 1, true, true, 0x54000},
    };
    for (const cputest::CoreRow &core : cputest::EveryCore()) {
        for (const Row &r : rows) {
            for (int32_t slice : {1000, 1}) {
                SCOPED_TRACE(testing::Message() << core.name << ": " << r.name << ", slice " << slice);
                // mov eax, 5; inc ecx; mov esi; mov edi; the instruction; hlt
                std::vector<uint8_t> code = {0xB8, 0x05, 0x00, 0x00, 0x00, 0x41};
                for (const auto &[opcode, v] : {std::pair<uint8_t, uint32_t>{0xBE, P + r.si}, {0xBF, P + r.di}}) {
                    code.push_back(opcode);
                    for (int k = 0; k < 4; ++k) code.push_back(static_cast<uint8_t>(v >> (8 * k)));
                }
                code.insert(code.end(), r.op.begin(), r.op.end());
                code.push_back(0xF4);
                CPU_PrefetchQueueSize = core.run == CPU_Core_Prefetch_Run ? 16 : 0;
                CPU_Core_Prefetch_Flush();
                const Final f = RunPaged(core.run, code, slice, 0);
                CPU_PrefetchQueueSize = 0;
                EXPECT_EQ(f.regs[1], 1u) << "ECX: the instructions before the fault ran again";
                EXPECT_EQ(f.eip, kCode + code.size());
                EXPECT_EQ(f.regs[6], r.esi);
                EXPECT_EQ(f.regs[7], r.edi);
                // The element, from the source (mapped now, and unchanged) or EAX.
                uint32_t v = 5;
                if (r.loads) {
                    v = 0;
                    for (uint32_t k = 0; k < r.width; ++k) v |= static_cast<uint32_t>(phys_readb(P + r.si + k)) << (8 * k);
                }
                EXPECT_EQ(f.regs[0], r.loads && !r.stores ? v : 5u);
                for (uint32_t k = 0; r.stores && k < r.width; ++k)
                    EXPECT_EQ(phys_readb(P + r.di + k), static_cast<uint8_t>(v >> (8 * k))) << "byte " << k;
                EXPECT_EQ(phys_readd(kTable + (r.missing >> 12) * 4) & 1u, 1u) << "no fault taken";
            }
        }
    }
}

}  // namespace
