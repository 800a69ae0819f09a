// Operands through one base and index pair, and pushes and pops, that the recompiler reaches
// through a window over their page: on 32-bit ARM, loops over such operands against the normal
// core (registers, FLAGS, cycles, run calls and the data or stack), wherever they lie: inside one
// page, across a page end, across the 64 KiB wrap, in the code's own page, in ROM and in video
// memory, with the registers or the segment changed in between.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/cores.h"
#include "dynrec_not_built.h"
#include "dynrec_rig.h"
#include "hardware/memory.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/code_page.h"
#include "cpu/recompiler/dynrec.h"
#endif

namespace {

using namespace dynrig;

#if KARVEL_DYNREC

uint8_t Lo(uint32_t v) { return static_cast<uint8_t>(v); }
uint8_t Hi(uint32_t v) { return static_cast<uint8_t>(v >> 8); }

enum class Between { kNothing, kIndexMoved, kSegmentLoaded };

// DS = seg, BX and SI as given, then `rounds` times reads, writes and read-modify-writes of
// words and bytes at [BX+SI+o+2] to [BX+SI+o+14] (something in between after the third), then
// the words back into AX, CX, DX and DI.
std::vector<uint8_t> Program(uint16_t seg, uint16_t bx, uint16_t si, int8_t o, Between between, uint16_t rounds) {
    auto d = [o](int k) { return static_cast<uint8_t>(o + k); };
    std::vector<uint8_t> c = {0xB8, Lo(seg), Hi(seg), 0x8E, 0xD8,  // mov ax, seg; mov ds, ax
                              0xBB, Lo(bx),  Hi(bx),                // mov bx, bx
                              0xBE, Lo(si),  Hi(si),                // mov si, si
                              0xBD, Lo(rounds), Hi(rounds),         // mov bp, rounds
                              0xC7, 0x40, d(4), 0x34, 0x12,         // mov word [bx+si+o+4], 1234h
                              0xC7, 0x40, d(6), 0x11, 0x11};        // mov word [bx+si+o+6], 1111h
    const size_t loop = c.size();
    const std::vector<uint8_t> first = {0x8B, 0x40, d(4),    // mov ax, [bx+si+o+4]
                                        0x03, 0x40, d(14),   // add ax, [bx+si+o+14]
                                        0x89, 0x40, d(8)};   // mov [bx+si+o+8], ax
    const std::vector<uint8_t> rest = {0x01, 0x40, d(10),          // add [bx+si+o+10], ax
                                       0x83, 0x70, d(12), 0x55,    // xor word [bx+si+o+12], 55h
                                       0x8A, 0x50, d(8),           // mov dl, [bx+si+o+8]
                                       0x88, 0x50, d(14),          // mov [bx+si+o+14], dl
                                       0x29, 0x40, d(2),           // sub [bx+si+o+2], ax
                                       0x3B, 0x40, d(10)};         // cmp ax, [bx+si+o+10]
    c.insert(c.end(), first.begin(), first.end());
    if (between == Between::kIndexMoved) c.insert(c.end(), {0x46, 0x46});  // inc si; inc si
    if (between == Between::kSegmentLoaded) {
        const uint16_t next = static_cast<uint16_t>(seg + 1);
        c.insert(c.end(), {0xBF, Lo(next), Hi(next), 0x8E, 0xDF});  // mov di, seg + 1; mov ds, di
    }
    c.insert(c.end(), rest.begin(), rest.end());
    if (between == Between::kSegmentLoaded) c.insert(c.end(), {0xBF, Lo(seg), Hi(seg), 0x8E, 0xDF});
    c.push_back(0x4D);  // dec bp
    c.push_back(0x75);  // jnz loop
    c.push_back(static_cast<uint8_t>(loop - (c.size() + 1)));
    c.insert(c.end(), {0x8B, 0x40, d(8), 0x8B, 0x48, d(10), 0x8B, 0x50, d(12), 0x8B, 0x78, d(14), 0xF4});
    return c;
}

struct WindowCase {
    const char *name;
    uint16_t seg, bx, si;
    int8_t o;
    Between between;
    bool holds;  // the window over the operands holds: at most the first run misses
};

// The bytes around the operands (segment base plus the sum), read back after a run.
std::vector<uint8_t> Around(const WindowCase &c) {
    std::vector<uint8_t> bytes;
    const uint32_t base = static_cast<uint32_t>(c.seg) << 4;
    for (int k = -0x60; k < 0x60; k++)
        bytes.push_back(mem_readb(base + ((c.bx + c.si + k) & 0xFFFF)));
    return bytes;
}

TEST(DynrecWindows, OperandsThroughOneAddressMatchTheNormalCoreWhereverTheyLie) {
    const WindowCase cases[] = {
        {"inside one page", 0x3000, 0x0100, 0x0020, 0, Between::kNothing, true},
        {"below the sum, inside one page", 0x3000, 0x0200, 0x0000, -0x40, Between::kNothing, true},
        {"across a page end", 0x3000, 0x0FF0, 0x0000, 0, Between::kNothing, false},
        {"across a page end into ROM", 0xEF00, 0x0FF8, 0x0000, 0, Between::kNothing, false},
        {"across the 64 KiB wrap", 0x3001, 0xFFF0, 0x0004, 0, Between::kNothing, false},
        {"in the page of the running code", 0x2000, 0x0C00, 0x0000, 0, Between::kNothing, false},
        {"in ROM", 0xF000, 0x0100, 0x0000, 0, Between::kNothing, false},
        {"in video memory", 0xA000, 0x0100, 0x0000, 0, Between::kNothing, false},
        {"an index moved in between", 0x3000, 0x0100, 0x0020, 0, Between::kIndexMoved, true},
        {"the segment loaded in between", 0x3000, 0x0100, 0x0020, 0, Between::kSegmentLoaded, true},
    };
    for (const WindowCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> code = Program(c.seg, c.bx, c.si, c.o, c.between, 40);
        for (int32_t slice : {1000, 7}) {
            SCOPED_TRACE(slice);
            const Final normal = RunCode(CPU_Core_Normal_Run, code, slice);
            const std::vector<uint8_t> normal_data = Around(c);
            const uint32_t opened = dyn_stats.windows_opened, missed = dyn_stats.window_misses;
            const Final dynamic = RunCode(CPU_Core_Dynrec_Run, code, slice);
            ExpectSame(normal, dynamic);
            EXPECT_TRUE(normal_data == Around(c));
            EXPECT_GT(dyn_stats.windows_opened, opened);
            // A page whose windows keep missing gets blocks without them.
            if (c.holds)
                EXPECT_LE(dyn_stats.window_misses - missed, 2u);
            else
                EXPECT_LT(dyn_stats.window_misses - missed, 20u);
        }
    }
}

// Multiplies whose flags the next ALU operation through the window replaces, with window
// operands in between: DS = seg, BX = bx, twenty rounds of inc cx; mov ax, [bx+si+1Ah]; mul cx;
// mov [bx+si+1Ch], ax; add [bx+si+1Eh], dx; mov eax, ecx; imul eax, ecx; mov [bx+si+20h], ax;
// sub ax, [bx+si+1Ah]; imul dx, [bx+si+1Ch], 3; mov [bx+si+22h], dx; cmp dx, [bx+si+20h]; pushf;
// pop di; then hlt.
std::vector<uint8_t> MultiplyProgram(uint16_t seg, uint16_t bx) {
    std::vector<uint8_t> c = {0xB8, Lo(seg), Hi(seg), 0x8E, 0xD8, 0xBB, Lo(bx), Hi(bx), 0x31, 0xF6,
                              0xB9, 0x07, 0x00, 0xBD, 0x14, 0x00, 0xC7, 0x40, 0x1A, 0x34, 0x12,
                              0xC7, 0x40, 0x1E, 0x01, 0x01};
    const size_t loop = c.size();
    c.insert(c.end(), {0x41, 0x8B, 0x40, 0x1A, 0xF7, 0xE1, 0x89, 0x40, 0x1C, 0x01, 0x50, 0x1E, 0x66, 0x89, 0xC8,
                       0x66, 0x0F, 0xAF, 0xC1, 0x89, 0x40, 0x20, 0x2B, 0x40, 0x1A, 0x6B, 0x50, 0x1C, 0x03,
                       0x89, 0x50, 0x22, 0x3B, 0x50, 0x20, 0x9C, 0x5F, 0x4D, 0x75, 0x00});
    c.back() = static_cast<uint8_t>(loop - c.size());
    c.push_back(0xF4);
    return c;
}

TEST(DynrecWindows, MultipliesWhoseFlagsNothingSeesMatchTheNormalCore) {
    const struct {
        const char *name;
        uint16_t seg, bx;
    } cases[] = {
        {"the window holding", 0x3000, 0x0100},
        {"across a page end", 0x3000, 0x0FE8},
        {"across a page end into ROM", 0xEF00, 0x0FE8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> code = MultiplyProgram(c.seg, c.bx);
        for (int32_t slice : {1000, 7}) {
            SCOPED_TRACE(slice);
            const Final normal = RunCode(CPU_Core_Normal_Run, code, slice);
            ExpectSame(normal, RunCode(CPU_Core_Dynrec_Run, code, slice));
        }
    }
}

enum class StackBetween { kNothing, kSpMoved, kSsLoaded };

// SS = seg, ESP = esp, a PUSHA and POPA, then `rounds` times: push bx; push cx; call f; pop cx; pop bx (something
// in between after the pushes), with f: push bx; inc bx; add cx, bx; pop bx; ret.
std::vector<uint8_t> StackProgram(uint16_t seg, uint32_t esp, StackBetween between, uint16_t rounds) {
    std::vector<uint8_t> c = {0xB8, Lo(seg), Hi(seg), 0x8E, 0xD0,                          // mov ax, seg; mov ss, ax
                              0x66, 0xBC, Lo(esp), Hi(esp), Lo(esp >> 16), Hi(esp >> 16),  // mov esp, esp
                              0x60, 0x61,  // pusha; popa (the stack's pages linked)
                              0xBD, Lo(rounds), Hi(rounds),                                // mov bp, rounds
                              0xBB, 0x11, 0x11, 0xB9, 0x22, 0x22};                         // mov bx, cx
    const size_t loop = c.size();
    c.insert(c.end(), {0x53, 0x51});  // push bx; push cx
    if (between == StackBetween::kSpMoved) c.insert(c.end(), {0x83, 0xEC, 0x02, 0x83, 0xC4, 0x02});
    if (between == StackBetween::kSsLoaded) c.insert(c.end(), {0x8C, 0xD2, 0x8E, 0xD2});  // mov dx, ss; mov ss, dx
    const size_t call = c.size();
    c.insert(c.end(), {0xE8, 0x00, 0x00, 0x59, 0x5B, 0x4D, 0x75, 0x00});  // call f; pop cx; pop bx; dec bp; jnz
    c.back() = static_cast<uint8_t>(loop - c.size());
    c.push_back(0xF4);
    const size_t f = c.size();
    c[call + 1] = Lo(f - (call + 3));
    c[call + 2] = Hi(f - (call + 3));
    c.insert(c.end(), {0x53, 0x43, 0x01, 0xD9, 0x5B, 0xC3});
    return c;
}

struct StackCase {
    const char *name;
    uint16_t seg;
    uint32_t esp;
    StackBetween between;
    bool holds;
    std::vector<uint8_t> code = {};  // instead of StackProgram's
};

TEST(DynrecWindows, PushesAndPopsMatchTheNormalCoreWhereverTheStackLies) {
    const StackCase cases[] = {
        {"inside one page", 0x3000, 0x0800, StackBetween::kNothing, true},
        {"with ESP's upper half set", 0x3000, 0x12340800, StackBetween::kNothing, true},
        {"SP wrapping below 0", 0x3000, 0x0004, StackBetween::kNothing, false},
        {"SP at 0 with ESP's upper half set", 0x3000, 0x56780000, StackBetween::kNothing, false},
        {"across a page end into ROM", 0xEF00, 0x1004, StackBetween::kNothing, false},
        {"in the page of the running code", 0x2000, 0x0F00, StackBetween::kNothing, false},
        {"SP moved in between", 0x3000, 0x0800, StackBetween::kSpMoved, true},
        {"SS loaded in between", 0x3000, 0x0800, StackBetween::kSsLoaded, true},
        // mov ax, 3000h; mov ss, ax; mov esp, 9ABCFFFCh; mov bp, 40; l: pop ax; pop bx;
        // sub sp, 4; dec bp; jnz l; hlt: the pops leave SP at 0, ESP's upper half as it was.
        {"popping up to the top with ESP's upper half set", 0x3000, 0xFFFC, StackBetween::kNothing, false,
         {0xB8, 0x00, 0x30, 0x8E, 0xD0, 0x66, 0xBC, 0xFC, 0xFF, 0xBC, 0x9A, 0xBD, 0x28, 0x00, 0x58, 0x5B,
          0x83, 0xEC, 0x04, 0x4D, 0x75, 0xF8, 0xF4}},
    };
    for (const StackCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> code = c.code.empty() ? StackProgram(c.seg, c.esp, c.between, 40) : c.code;
        auto stack = [&c]() {
            std::vector<uint8_t> bytes;
            for (uint32_t k = 0; k < 0x40; k++)
                bytes.push_back(mem_readb((static_cast<uint32_t>(c.seg) << 4) + ((c.esp - 0x20 + k) & 0xFFFF)));
            return bytes;
        };
        for (int32_t slice : {1000, 7}) {
            SCOPED_TRACE(slice);
            const Final normal = RunCode(CPU_Core_Normal_Run, code, slice);
            const std::vector<uint8_t> normal_stack = stack();
            const uint32_t opened = dyn_stats.windows_opened, missed = dyn_stats.window_misses;
            const Final dynamic = RunCode(CPU_Core_Dynrec_Run, code, slice);
            ExpectSame(normal, dynamic);
            EXPECT_TRUE(normal_stack == stack());
            EXPECT_GT(dyn_stats.windows_opened, opened);
            if (c.holds)
                EXPECT_LE(dyn_stats.window_misses - missed, 2u);
            else
                EXPECT_LT(dyn_stats.window_misses - missed, 20u);
        }
    }
}

#else

KARVEL_DYNREC_NOT_BUILT(DynrecWindows, NotRun)

#endif

}  // namespace
