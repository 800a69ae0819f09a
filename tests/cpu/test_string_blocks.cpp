// Repeated MOVS and STOS on every interpreter core against a model that moves one element at a
// time in the guest's order: the cores take runs inside a page host to host, and must leave
// memory and SI, DI, CX as the element-by-element order does, with overlapping blocks, page
// ends inside an element, index wrap and both directions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/core_prefetch.h"
#include "cpu/cores.h"
#include "test_pmode_machine.h"

namespace {

using namespace pmtest;

constexpr uint32_t kHlt = 0xF4;
constexpr uint32_t kModelBytes = 0x60000;

struct StringCase {
    const char *name;
    std::vector<uint8_t> code;  // CLD or STD, the prefixes, the opcode; HLT follows
    uint32_t width;
    bool store;
    bool down;
    bool a32;
    uint16_t ds, es;
    uint32_t si, di, count;
};

// Element-by-element execution on a copy of memory.
void Model(const StringCase &c, std::vector<uint8_t> &mem, uint32_t &si, uint32_t &di, uint32_t eax) {
    const uint32_t mask = c.a32 ? 0xFFFFFFFFu : 0xFFFFu;
    const uint32_t step = c.down ? 0u - c.width : c.width;
    for (uint32_t k = 0; k < c.count; ++k) {
        const uint32_t dst = c.es * 16u + (di & mask);
        uint8_t v[4];
        if (c.store)
            std::memcpy(v, &eax, c.width);
        else
            std::memcpy(v, &mem[c.ds * 16u + (si & mask)], c.width);
        std::memcpy(&mem[dst], v, c.width);
        if (!c.store) si = (si & ~mask) | ((si + step) & mask);
        di = (di & ~mask) | ((di + step) & mask);
    }
}

TEST(StringBlocks, RepeatedMovesAndStoresMatchElementOrderOnEveryCore) {
    const uint8_t CLD = 0xFC, STD = 0xFD, REP = 0xF3, O32 = 0x66, A32 = 0x67;
    const std::vector<StringCase> cases = {
        {"overlapping bytes forward repeat the first", {CLD, REP, 0xA4}, 1, false, false, false,
         0x3000, 0x3000, 0x0FF0, 0x0FF1, 0x30},
        {"overlapping words backward over a page start", {STD, REP, 0xA5}, 2, false, true, false,
         0x3000, 0x3000, 0x1010, 0x100F, 40},
        {"words that straddle a page end", {CLD, REP, 0xA5}, 2, false, false, false, 0x3000, 0x3000, 0x0FFF,
         0x2001, 5},
        // DS is not page aligned, so the wrap falls inside a page.
        {"SI wraps at 64 KiB", {CLD, REP, 0xA5}, 2, false, false, false, 0x3010, 0x3800, 0xFFFC, 0x8000, 6},
        {"dwords over several pages, 32-bit addressing", {CLD, A32, O32, REP, 0xA5}, 4, false, false, true,
         0x3000, 0x4000, 0x1234, 0x5678, 3000},
        {"dwords backward wrap below 0", {STD, O32, REP, 0xA5}, 4, false, true, false, 0x3000, 0x3000, 0x0004,
         0x9000, 4},
        {"dwords after REP then the operand size, cut and resumed", {CLD, REP, O32, 0xA5}, 4, false, false, false,
         0x3000, 0x4000, 0x1234, 0x5678, 3000},
        {"dwords after REP then the operand size, backward", {STD, REP, O32, 0xA5}, 4, false, true, false,
         0x3000, 0x3000, 0x0FF0, 0x2008, 300},
        {"dword stores after REP then the operand size", {CLD, REP, O32, 0xAB}, 4, true, false, false, 0x3000,
         0x3000, 0, 0x0FF6, 20},
        {"no words with CX 0", {CLD, REP, 0xA5}, 2, false, false, false, 0x3000, 0x3000, 0x100, 0x200, 0},
        {"source and destination the same", {CLD, REP, 0xA4}, 1, false, false, false, 0x3000, 0x3000, 0x500,
         0x500, 100},
        {"word stores from an odd offset over a page end", {CLD, REP, 0xAB}, 2, true, false, false, 0x3000,
         0x3000, 0, 0x0FF7, 20},
        {"byte stores down through DI 0", {STD, REP, 0xAA}, 1, true, true, false, 0x3000, 0x3000, 0, 0x0003,
         10},
        {"dword stores, 32-bit addressing", {CLD, A32, O32, REP, 0xAB}, 4, true, false, true, 0x3000, 0x3000,
         0, 0x0FFE, 2000},
        // Short runs that fit in a slice and a page on each side go in one host copy.
        {"short words up to a page end", {CLD, REP, 0xA5}, 2, false, false, false, 0x3000, 0x3000, 0x0200,
         0x0FE0, 16},
        {"short words with SI ending at 64 KiB", {CLD, REP, 0xA5}, 2, false, false, false, 0x3010, 0x3800,
         0xFFE0, 0x0100, 16},
        {"short bytes onto the block just before", {CLD, REP, 0xA4}, 1, false, false, false, 0x3000, 0x3000,
         0x0420, 0x0400, 32},
        {"short overlapping bytes forward repeat the first", {CLD, REP, 0xA4}, 1, false, false, false, 0x3000,
         0x3000, 0x0500, 0x0501, 32},
        {"short dword stores, 32-bit addressing", {CLD, A32, O32, REP, 0xAB}, 4, true, false, true, 0x3000,
         0x3000, 0, 0x0F00, 8},
    };
    const struct {
        const char *name;
        CPU_Decoder run;
    } cores[] = {
        {"normal", CPU_Core_Normal_Run},
        {"simple", CPU_Core_Simple_Run},
        {"prefetch", CPU_Core_Prefetch_Run},
        {"full", CPU_Core_Full_Run},
    };
    for (const auto &core : cores) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(core.name) + ": " + c.name);
            EnterRealModeRig(CPU_ARCHTYPE_486NEWSLOW);
            std::vector<uint8_t> code = c.code;
            code.push_back(kHlt);
            LoadRealCode(code);
            const uint32_t hlt_at = static_cast<uint32_t>(code.size()) - 1;
            uint32_t seed = 0x1234567;
            for (uint32_t a = 0x30000; a < kModelBytes; ++a) {
                seed = seed * 1103515245u + 12345u;
                mem_writeb(a, static_cast<uint8_t>(seed >> 16));
            }
            SegSet16(ds, c.ds);
            SegSet16(es, c.es);
            // With 16-bit addressing the high halves must stay as they are.
            const uint32_t high_si = c.a32 ? 0 : 0xAB000000u, high_di = c.a32 ? 0 : 0xCD000000u;
            reg_esi = high_si | c.si;
            reg_edi = high_di | c.di;
            reg_ecx = c.a32 ? c.count : (0xEF000000u | c.count);
            reg_eax = 0x11223344;

            std::vector<uint8_t> model(kModelBytes);
            for (uint32_t a = 0; a < kModelBytes; ++a) model[a] = mem_readb(a);
            uint32_t si = reg_esi, di = reg_edi;
            Model(c, model, si, di, reg_eax);

            CPU_Core_Prefetch_Flush();
            // Short slices, so runs are cut and resumed too.
            cpudecoder = core.run;
            for (int call = 0; call < 1000 && cpudecoder != &HLT_Decode; ++call) {
                CPU_Cycles = 64;
                ASSERT_EQ((*cpudecoder)(), 0);
            }
            ASSERT_TRUE(cpudecoder == &HLT_Decode) << "the repeat did not end";
            cpudecoder = CPU_Core_Normal_Run;
            EXPECT_EQ(reg_eip, hlt_at + 1);
            EXPECT_EQ(reg_esi, c.store ? high_si | c.si : si);
            EXPECT_EQ(reg_edi, di);
            EXPECT_EQ(reg_ecx, c.a32 ? 0u : 0xEF000000u);
            uint32_t differ = 0, first = 0;
            for (uint32_t a = 0x30000; a < kModelBytes; ++a) {
                if (mem_readb(a) != model[a] && differ++ == 0) first = a;
            }
            EXPECT_EQ(differ, 0u) << "bytes differ from the model, the first at " << std::hex << first;
        }
    }
}

}  // namespace
