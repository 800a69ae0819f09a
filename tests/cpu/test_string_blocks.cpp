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

// Appended after the code of each case. Executing it leaves cpudecoder at HLT_Decode, which is how
// both tests recognise that the instruction under test has finished.
constexpr uint32_t kHlt = 0xF4;
// Size of the memory copy, indexed directly by linear address. The highest segment in the repeat
// cases is 4000h, so a 16-bit offset reaches at most 4FFFFh and even a dword there stays inside
// the vector. A case with a higher segment or a larger 32-bit index needs this raised, because
// Model does no bounds check.
constexpr uint32_t kModelBytes = 0x60000;

// The interpreter cores, each of which must give the model's result.
const struct {
    const char *name;
    // Assigned to cpudecoder to start a case; the core may replace that pointer while it runs, as
    // it does on HLT.
    CPU_Decoder run;
} kCores[] = {
    {"normal", CPU_Core_Normal_Run},
    {"simple", CPU_Core_Simple_Run},
    {"prefetch", CPU_Core_Prefetch_Run},
    {"full", CPU_Core_Full_Run},
};

// Guest memory [lo, hi) filled with bytes from a fixed sequence, so that every element differs.
void FillWithNoise(uint32_t lo, uint32_t hi, uint32_t seed) {
    for (uint32_t a = lo; a < hi; ++a) {
        // A linear congruential step that relies on unsigned wrap. The byte is taken from bits 16
        // to 23 because the low bits of such a sequence repeat after short periods. The same seed
        // gives the same memory for each core, so a failing case can be reproduced.
        seed = seed * 1103515245u + 12345u;
        mem_writeb(a, static_cast<uint8_t>(seed >> 16));
    }
}

// One repeated instruction with its starting state. The model never decodes the code bytes, so
// width, store, down and a32 must agree with the opcode, the direction instruction and the
// prefixes by hand.
struct StringCase {
    const char *name;
    std::vector<uint8_t> code;  // CLD or STD, the prefixes, the opcode; HLT follows
    // Bytes per element: 1, 2 or 4. Model's buffer holds no more than 4.
    uint32_t width;
    bool store;
    bool down;
    bool a32;
    uint16_t ds, es;
    // Starting indexes and element count. Without a32 they must fit in 16 bits, since the test ORs
    // marker bits into the upper halves of the registers.
    uint32_t si, di, count;
};

// Element-by-element execution on a copy of memory.
void Model(const StringCase &c, std::vector<uint8_t> &mem, uint32_t &si, uint32_t &di, uint32_t eax) {
    // Only the masked part of an index takes part in addressing and stepping.
    const uint32_t mask = c.a32 ? 0xFFFFFFFFu : 0xFFFFu;
    // Stepping down adds the two's complement of the width: for words FFFFFFFEh, so an index of 0
    // becomes FFFEh once masked to 16 bits.
    const uint32_t step = c.down ? 0u - c.width : c.width;
    // Each element is written before the next is read, which is what makes overlap visible. With
    // SI=0FF0h, DI=0FF1h and bytes going up, each read fetches the byte just written, so the first
    // byte spreads over the whole block.
    for (uint32_t k = 0; k < c.count; ++k) {
        // The mask applies to the element's first byte only. An element starting at offset FFFFh
        // runs on into the following linear addresses and does not wrap inside itself.
        const uint32_t dst = c.es * 16u + (di & mask);
        // Going through a buffer reads the whole element before any of it is written, so a source
        // and destination that overlap within one element still give the right bytes.
        uint8_t v[4];
        if (c.store)
            std::memcpy(v, &eax, c.width);
        else
            std::memcpy(v, &mem[c.ds * 16u + (si & mask)], c.width);
        std::memcpy(&mem[dst], v, c.width);
        // Steps the low part and keeps the rest: with a 16-bit mask, AB00FFFEh plus 2 becomes
        // AB000000h with no carry into the upper half. A store leaves SI alone.
        if (!c.store) si = (si & ~mask) | ((si + step) & mask);
        di = (di & ~mask) | ((di + step) & mask);
    }
}

// For each core and case, the starting memory and indexes are copied, Model works on the copy, and
// the core then runs on guest memory. Registers and memory must agree afterwards.
TEST(StringBlocks, RepeatedMovesAndStoresMatchElementOrderOnEveryCore) {
    // The rig runs 16-bit code, so O32 turns the word opcodes A5h and ABh into dword forms, and
    // A32 makes the repeat use ESI, EDI and ECX in full.
    const uint8_t CLD = 0xFC, STD = 0xFD, REP = 0xF3, O32 = 0x66, A32 = 0x67;
    // Offsets are picked for where elements land. A word at 3000:0FFF covers 30FFFh and 31000h,
    // two pages; dwords going down from SI=4 use 4, 0, FFFCh and FFF8h. The runs of 3000 dwords
    // cover 12000 bytes and are far longer than one 64-cycle slice.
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
        {"one word with CX 1", {CLD, REP, 0xA5}, 2, false, false, false, 0x3000, 0x3000, 0x0100, 0x0200, 1},
        {"one byte store with CX 1 at a page end", {CLD, REP, 0xAA}, 1, true, false, false, 0x3000, 0x3000, 0,
         0x0FFF, 1},
        {"short word stores with DI ending at 64 KiB", {CLD, REP, 0xAB}, 2, true, false, false, 0x3010, 0x3010,
         0, 0xFFE0, 16},
        {"short word stores with DI wrapping at 64 KiB", {CLD, REP, 0xAB}, 2, true, false, false, 0x3010, 0x3010,
         0, 0xFFF0, 16},
    };
    for (const auto &core : kCores) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(core.name) + ": " + c.name);
            // A full reset for each pair clears RAM and registers, so one core's result cannot
            // carry over into the next run.
            EnterRealModeRig(CPU_ARCHTYPE_486NEWSLOW);
            std::vector<uint8_t> code = c.code;
            code.push_back(kHlt);
            LoadRealCode(code);
            // Code is loaded at offset 0, so this is the offset of the HLT: 3 for CLD, REP and an
            // opcode.
            const uint32_t hlt_at = static_cast<uint32_t>(code.size()) - 1;
            // Starts above the code segment at 20000h, so the code just loaded survives the fill.
            FillWithNoise(0x30000, kModelBytes, 0x1234567);
            SegSet16(ds, c.ds);
            SegSet16(es, c.es);
            // With 16-bit addressing the high halves must stay as they are.
            const uint32_t high_si = c.a32 ? 0 : 0xAB000000u, high_di = c.a32 ? 0 : 0xCD000000u;
            reg_esi = high_si | c.si;
            reg_edi = high_di | c.di;
            // With 16-bit addressing only CX counts. The marker in the upper half shows whether a
            // core wrongly counts with, or clears, all of ECX.
            reg_ecx = c.a32 ? c.count : (0xEF000000u | c.count);
            // Four different bytes, so a store of the wrong width or byte order changes memory
            // visibly.
            reg_eax = 0x11223344;

            std::vector<uint8_t> model(kModelBytes);
            // Must come after the noise and before the core runs, since the model needs the same
            // starting memory as the guest.
            for (uint32_t a = 0; a < kModelBytes; ++a) model[a] = mem_readb(a);
            uint32_t si = reg_esi, di = reg_edi;
            Model(c, model, si, di, reg_eax);

            // Each case loads its code at the same address, so bytes prefetched for the previous
            // case must not be executed in this one.
            CPU_Core_Prefetch_Flush();
            // Short slices, so runs are cut and resumed too.
            cpudecoder = core.run;
            // Calls through cpudecoder rather than core.run, because HLT is noticed by the pointer
            // changing. The limit of 1000 slices turns a repeat that never ends into a failure
            // instead of a hang.
            for (int call = 0; call < 1000 && cpudecoder != &HLT_Decode; ++call) {
                CPU_Cycles = 64;
                ASSERT_EQ((*cpudecoder)(), 0);
            }
            ASSERT_TRUE(cpudecoder == &HLT_Decode) << "the repeat did not end";
            // Takes the halted decoder out again, so HLT_Decode is not left installed after the
            // case.
            cpudecoder = CPU_Core_Normal_Run;
            // EIP must be just past the HLT, which shows that the repeat was left once and nothing
            // after it ran.
            EXPECT_EQ(reg_eip, hlt_at + 1);
            EXPECT_EQ(reg_esi, c.store ? high_si | c.si : si);
            EXPECT_EQ(reg_edi, di);
            EXPECT_EQ(reg_ecx, c.a32 ? 0u : 0xEF000000u);
            uint32_t differ = 0, first = 0;
            for (uint32_t a = 0x30000; a < kModelBytes; ++a) {
                // The count rises only on a mismatch, and the address is kept only while the count
                // was still 0. Comparing the whole region also catches writes outside the
                // destination block.
                if (mem_readb(a) != model[a] && differ++ == 0) first = a;
            }
            EXPECT_EQ(differ, 0u) << "bytes differ from the model, the first at " << std::hex << first;
        }
    }
}

// One MOVS, LODS or STOS without a repeat, in 16-bit code, on every interpreter core against a
// model: both directions, the index wrapping at 64 KiB, an element across a page end on either
// side, the operand-size and address-size forms and a segment override of the source.
TEST(StringBlocks, OneElementWithoutARepeatMatchesTheModelOnEveryCore) {
    const uint8_t CLD = 0xFC, STD = 0xFD, O32 = 0x66, A32 = 0x67, ES = 0x26, SS = 0x36;
    enum Kind { Move, Load, Store };
    struct OneCase {
        const char *name;
        std::vector<uint8_t> code;  // CLD or STD, the prefixes, the opcode; HLT follows
        uint32_t width;
        Kind kind;
        bool down, a32;
        // Used by the model for the source address only; the destination is always in ES, which an
        // override does not affect.
        uint16_t src_seg;  // DS, or the override's segment
        uint32_t si, di;
    };
    // The linear bases are 30000h, 41000h and 50000h, distinct so that a core using the wrong
    // segment reads other noise or writes elsewhere.
    const uint16_t D = 0x3000, E = 0x4100, S = 0x5000;  // DS, ES, SS
    const std::vector<OneCase> cases = {
        {"LODSB up", {CLD, 0xAC}, 1, Load, false, false, D, 0x0123, 0},
        {"LODSB down", {STD, 0xAC}, 1, Load, true, false, D, 0x0123, 0},
        {"LODSW up", {CLD, 0xAD}, 2, Load, false, false, D, 0x0456, 0},
        {"LODSW down", {STD, 0xAD}, 2, Load, true, false, D, 0x0456, 0},
        {"LODSD up", {CLD, O32, 0xAD}, 4, Load, false, false, D, 0x0788, 0},
        {"LODSD down", {STD, O32, 0xAD}, 4, Load, true, false, D, 0x0788, 0},
        {"STOSB up", {CLD, 0xAA}, 1, Store, false, false, D, 0, 0x0321},
        {"STOSB down", {STD, 0xAA}, 1, Store, true, false, D, 0, 0x0321},
        {"STOSW up", {CLD, 0xAB}, 2, Store, false, false, D, 0, 0x0654},
        {"STOSW down", {STD, 0xAB}, 2, Store, true, false, D, 0, 0x0654},
        {"STOSD up", {CLD, O32, 0xAB}, 4, Store, false, false, D, 0, 0x0988},
        {"STOSD down", {STD, O32, 0xAB}, 4, Store, true, false, D, 0, 0x0988},
        {"MOVSB up", {CLD, 0xA4}, 1, Move, false, false, D, 0x0111, 0x0222},
        {"MOVSB down", {STD, 0xA4}, 1, Move, true, false, D, 0x0111, 0x0222},
        {"MOVSW up", {CLD, 0xA5}, 2, Move, false, false, D, 0x0334, 0x0446},
        {"MOVSW down", {STD, 0xA5}, 2, Move, true, false, D, 0x0334, 0x0446},
        {"MOVSD up", {CLD, O32, 0xA5}, 4, Move, false, false, D, 0x0558, 0x066C},
        {"MOVSD down", {STD, O32, 0xA5}, 4, Move, true, false, D, 0x0558, 0x066C},
        {"LODSB with SI wrapping up at 64 KiB", {CLD, 0xAC}, 1, Load, false, false, D, 0xFFFF, 0},
        {"LODSW with SI wrapping down at 0", {STD, 0xAD}, 2, Load, true, false, D, 0x0000, 0},
        {"STOSW with DI wrapping up at 64 KiB", {CLD, 0xAB}, 2, Store, false, false, D, 0, 0xFFFE},
        {"MOVSD with DI wrapping down at 0", {STD, O32, 0xA5}, 4, Move, true, false, D, 0x0100, 0x0000},
        {"LODSW across a page end", {CLD, 0xAD}, 2, Load, false, false, D, 0x0FFF, 0},
        {"LODSD across a page end", {STD, O32, 0xAD}, 4, Load, true, false, D, 0x1FFE, 0},
        {"STOSW across a page end", {CLD, 0xAB}, 2, Store, false, false, D, 0, 0x0FFF},
        {"STOSD across a page end", {CLD, O32, 0xAB}, 4, Store, false, false, D, 0, 0x1FFD},
        {"MOVSW reading across a page end", {CLD, 0xA5}, 2, Move, false, false, D, 0x0FFF, 0x0100},
        {"MOVSD writing across a page end", {STD, O32, 0xA5}, 4, Move, true, false, D, 0x0100, 0x0FFE},
        {"LODSB with 32-bit addressing", {CLD, A32, 0xAC}, 1, Load, false, true, D, 0x12345, 0},
        {"MOVSW with 32-bit addressing, down", {STD, A32, 0xA5}, 2, Move, true, true, D, 0x10000, 0x20000},
        {"LODSW from ES", {CLD, ES, 0xAD}, 2, Load, false, false, E, 0x0124, 0},
        {"MOVSB from SS, down", {STD, SS, 0xA4}, 1, Move, true, false, S, 0x0200, 0x0300},
    };
    for (const auto &core : kCores) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(core.name) + ": " + c.name);
            EnterRealModeRig(CPU_ARCHTYPE_486NEWSLOW);
            std::vector<uint8_t> code = c.code;
            code.push_back(kHlt);
            LoadRealCode(code);
            // The upper limit is 80000h because 32-bit addressing reaches further here: ES base
            // 41000h plus EDI 20000h is 61000h.
            FillWithNoise(0x30000, 0x80000, 0x7654321);
            SegSet16(ds, D);
            SegSet16(es, E);
            SegSet16(ss, S);
            const uint32_t mask = c.a32 ? 0xFFFFFFFFu : 0xFFFFu;
            const uint32_t high_si = c.a32 ? 0 : 0xAB000000u, high_di = c.a32 ? 0 : 0xCD000000u;
            reg_esi = high_si | c.si;
            reg_edi = high_di | c.di;
            reg_eax = 0x11223344;
            reg_ecx = 0x55667788;

            uint32_t v = reg_eax;
            const uint32_t src = c.src_seg * 16u + (c.si & mask), dst = E * 16u + (c.di & mask);
            if (c.kind != Store) {
                v = 0;
                // Builds the element low byte first from guest memory before the core runs. For a
                // store, v stays EAX, and only its low bytes are used below.
                for (uint32_t k = 0; k < c.width; ++k) v |= static_cast<uint32_t>(mem_readb(src + k)) << (8 * k);
            }
            const uint32_t step = c.down ? 0u - c.width : c.width;
            const uint32_t want_si = c.kind == Store ? reg_esi : (reg_esi & ~mask) | ((reg_esi + step) & mask);
            const uint32_t want_di = c.kind == Load ? reg_edi : (reg_edi & ~mask) | ((reg_edi + step) & mask);
            // Width 4 is handled apart because shifting a 32-bit value by 32 is undefined. Width 2
            // gives FFFFh, so LODSW replaces AX and must keep the upper half of EAX.
            const uint32_t width_mask = c.width == 4 ? 0xFFFFFFFFu : (1u << (8 * c.width)) - 1;
            const uint32_t want_eax = c.kind == Load ? (reg_eax & ~width_mask) | v : reg_eax;
            // Bytes below 30000h stay zero in the model and are never compared.
            std::vector<uint8_t> model(0x80000);
            for (uint32_t a = 0x30000; a < 0x80000; ++a) model[a] = mem_readb(a);
            if (c.kind != Load)
                for (uint32_t k = 0; k < c.width; ++k) model[dst + k] = static_cast<uint8_t>(v >> (8 * k));

            CPU_Core_Prefetch_Flush();
            cpudecoder = core.run;
            // A single slice has to cover the direction instruction, one string instruction and
            // the HLT; unlike the repeat test, nothing resumes it.
            CPU_Cycles = 64;
            ASSERT_EQ((*cpudecoder)(), 0);
            ASSERT_TRUE(cpudecoder == &HLT_Decode) << "no HLT reached";
            cpudecoder = CPU_Core_Normal_Run;
            EXPECT_EQ(reg_eip, code.size());
            EXPECT_EQ(reg_esi, want_si);
            EXPECT_EQ(reg_edi, want_di);
            EXPECT_EQ(reg_eax, want_eax);
            // Without a REP prefix the count register must be neither used nor changed.
            EXPECT_EQ(reg_ecx, 0x55667788u);
            uint32_t differ = 0, first = 0;
            for (uint32_t a = 0x30000; a < 0x80000; ++a) {
                if (mem_readb(a) != model[a] && differ++ == 0) first = a;
            }
            EXPECT_EQ(differ, 0u) << "bytes differ from the model, the first at " << std::hex << first;
        }
    }
}

}  // namespace
