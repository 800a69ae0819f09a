// Guest programs at the edges of the instruction set (tests/guest/cpu_*.asm), run on every
// interpreter core and, where it is built, on the recompiler: IP at the end of a 16-bit code
// segment, prefixes around LOCK, far pointers at the end of a segment, far transfer frames on
// the stack, ENTER, and the page table bits. Each program leaves its observations at linear
// 0x500 and halts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cpu/core_prefetch.h"
#include "cpu/cores.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/dynrec.h"
#endif
#include "hardware/pic.h"
#include "guest_run.h"
#include "test_pmode_machine.h"

namespace {

// Word adds this base to its argument, while the direct mem_readd and mem_readb calls need it
// added by hand. The results area runs from here to 8FFh, and most programs close it with a count
// of cases and the end marker 600Dh.
constexpr uint32_t kResults = 0x500;

// Runs a program from 2000:0000 in real mode on core until it halts.
bool RunGuest(const std::string &name, CPU_Decoder core, uint32_t arch = CPU_ARCHTYPE_486NEWSLOW) {
    // The order matters: the machine is reset first, then the results area is filled, then the
    // program is loaded and run. A caller must check the result before it reads any slot, since a
    // program that never started leaves only the fill.
    pmtest::ResetMachine(arch);
    CPU_Core_Prefetch_Flush();
    // With EEh in every byte, a slot the program never wrote reads EEEEh instead of a believable
    // value left by the core that ran before. The 400h bytes reach the last slot in use, at offset
    // 3FEh.
    for (uint32_t i = 0; i < 0x400; i++) mem_writeb(kResults + i, 0xEE);
    // A missing program stops here without running whatever the memory holds. The budget of 200000
    // cycles is 200 slices of 1000, so a guest stuck in a loop ends as a failure and not as a
    // hang.
    return cputest::StartGuest(name) && cputest::RunToHalt(name, core, 200000);
}

// Takes an offset into the results area, not a linear address; passing one that already includes
// kResults would read 500h too high.
uint16_t Word(uint32_t at) { return static_cast<uint16_t>(mem_readw(kResults + at)); }

// The program stores one word per case at offset 2k, in the order of this table, and a second
// table of words from offset 40h, of which only the MOV's is read here.
TEST(CoreEdgesGuest, IpWrapsAtTheEndOfA16BitCodeSegment) {
    const char *const cases[] = {"RET",          "RET imm16",    "RETF",        "RETF imm16",
                                 "IRET",         "CALL r16",     "CALL m16",    "CALL m16:16",
                                 "JMP r16",      "JMP m16",      "JMP m16:16",  "JMP ptr16:16",
                                 "running on",   "MOV AL,imm8",  "o32 RETF"};
    // Taken from the table and compared with the count the guest stored, so a case added on one
    // side alone fails at once instead of shifting the names against the results.
    constexpr uint32_t kCases = sizeof(cases) / sizeof(cases[0]);
    for (const auto &core : cputest::EveryCore()) {
        SCOPED_TRACE(core.name);
        ASSERT_TRUE(RunGuest("cpu_ipwrap", core.run));
        EXPECT_EQ(Word(0x7C), kCases) << "cases run";
        EXPECT_EQ(Word(0x7E), 0x600Du) << "reached the end";
        for (uint32_t k = 0; k < kCases; k++) {
            SCOPED_TRACE(cases[k]);
            // The INC SI at FFFFh ran (both at FFFEh and FFFFh when running on from FFFEh, none
            // when the MOV took FFFFh), then offset 0000h.
            const uint32_t si = k == 12 ? 2 : k == 13 ? 0 : 1;
            // Each word is 100h plus the number of INC SI that ran: 101h for a RET, 102h for
            // running on, 100h for the MOV. The last two are picked by their positions 12 and 13,
            // so a row inserted above them must move those numbers too.
            EXPECT_EQ(Word(2 * k), 0x100 + si) << "0xBAD: went on at offset 10000h";
        }
        // Only AL matters, hence the mask. The MOV opcode sits at FFFFh, so its immediate is the
        // byte at offset 0000h, 90h, which is also the NOP opcode.
        EXPECT_EQ(Word(0x40 + 2 * 13) & 0xFF, 0x90u) << "the MOV's immediate from offset 0000h";
    }
}

TEST(CoreEdgesGuest, LockIsAPrefixAndFaultsBeforeWhatCannotBeLocked) {
    const struct {
        const char *what;
        // True where LOCK is not allowed: a register destination, or an instruction that does not
        // write memory or has no locked form. Those rows expect all three cells to stay 0, so the
        // fault must come before any write.
        bool ud;
        // At most one cell changes per row, which shows the segment used. "es lock add byte
        // [bp+0],4" must reach the ES cell: a core that dropped the override at LOCK would add to
        // the SS cell, the default for BP. BTS leaves 8 because it sets bit 3.
        uint16_t ds, es, ss;  // the data cells afterwards
    } cases[] = {
        {"es lock add byte [bx],1", false, 0, 1, 0},   {"lock es add byte [bx],2", false, 0, 2, 0},
        {"ss lock add word [bx],3", false, 0, 0, 3},   {"es lock add byte [bp+0],4", false, 0, 4, 0},
        {"lock ds add byte [bp+0],5", false, 5, 0, 0}, {"es lock xchg [bx],al", false, 0, 3, 0},
        {"lock ss inc byte [bx]", false, 0, 0, 1},     {"es lock not byte [bx]", false, 0, 0xFF, 0},
        {"es lock bts [bx],ax", false, 0, 8, 0},       {"es o32 lock add dword [bx],6", false, 0, 6, 0},
        {"lock mov [bx],al", true, 0, 0, 0},           {"lock mov ax,[bx]", true, 0, 0, 0},
        {"es lock mov [bx],al", true, 0, 0, 0},        {"lock add ax,bx", true, 0, 0, 0},
        {"lock cmp byte [bx],1", true, 0, 0, 0},       {"lock nop", true, 0, 0, 0},
        {"lock bt [bx],ax", true, 0, 0, 0},            {"lock xchg ax,bx", true, 0, 0, 0},
    };
    constexpr uint32_t kCases = sizeof(cases) / sizeof(cases[0]);
    for (const auto &core : cputest::EveryCore()) {
        SCOPED_TRACE(core.name);
        ASSERT_TRUE(RunGuest("cpu_prefixes", core.run));
        EXPECT_EQ(Word(0x3FE), 0x600Du) << "reached the end";
        EXPECT_EQ(Word(0x3F0), kCases) << "cases run";
        for (uint32_t k = 0; k < kCases; k++) {
            SCOPED_TRACE(cases[k].what);
            // Each record is 16 bytes: the IP pushed by #UD, or FFFFh when there was none, the IP
            // to expect, then the DS, ES and SS cells.
            const uint32_t at = 16 * k;
            // #UD reports the instruction's first byte, its first prefix.
            EXPECT_EQ(Word(at), cases[k].ud ? Word(at + 2) : 0xFFFFu) << "pushed IP of #UD";
            EXPECT_EQ(Word(at + 4), cases[k].ds) << "DS cell";
            EXPECT_EQ(Word(at + 6), cases[k].es) << "ES cell";
            EXPECT_EQ(Word(at + 8), cases[k].ss) << "SS cell";
        }
    }
}

// The second part of a pointer at offset FFFEh (FFFCh for a 32-bit offset) comes from offset
// 0000h of the segment, which holds 5000h; offset 10000h holds 6000h.
TEST(CoreEdgesGuest, FarPointersAndBoundPairsWrapTheirOffset) {
    const struct {
        const char *what;
        uint16_t segment, offset;  // for CALL and JMP: the CS reached and FFFFh
        bool bound_fault;
    } cases[] = {
        {"LES", 0x5000, 0x1234, false},        {"LDS", 0x5000, 0x1234, false},
        {"LFS", 0x5000, 0x1234, false},        {"LGS", 0x5000, 0x1234, false},
        {"LES [bp]", 0x5000, 0x1234, false},   {"LES with a 32-bit offset", 0x5000, 0x1234, false},
        {"BOUND 5800h, 1234h..5000h", 0, 0, true}, {"CALL m16:16", 0x5000, 0xFFFF, false},
        {"JMP m16:16", 0x5000, 0xFFFF, false},
    };
    constexpr uint32_t kCases = sizeof(cases) / sizeof(cases[0]);
    for (const auto &core : cputest::EveryCore()) {
        SCOPED_TRACE(core.name);
        // The same program also fills the tables for the LOCK and ENTER tests, each with its own
        // count: LOCK from offset 0 with its count at 3F0h, pointers from 200h at 3F2h, ENTER from
        // 300h at 3F4h.
        ASSERT_TRUE(RunGuest("cpu_prefixes", core.run));
        EXPECT_EQ(Word(0x3F2), kCases) << "cases run";
        for (uint32_t k = 0; k < kCases; k++) {
            SCOPED_TRACE(cases[k].what);
            const uint32_t at = 0x200 + 8 * k;
            EXPECT_EQ(Word(at), cases[k].segment) << "segment (6000h: read from offset 10000h)";
            EXPECT_EQ(Word(at + 2), cases[k].offset) << "offset";
            // BOUND loads no pointer, so the fault itself shows where the upper bound came from.
            // 5800h lies above the 5000h at offset 0000h and faults; with the 6000h at offset
            // 10000h it would be in range and pass.
            if (cases[k].bound_fault)
                EXPECT_NE(Word(at + 4), 0xFFFFu) << "#BR";
            else
                EXPECT_EQ(Word(at + 4), 0xFFFFu) << "no #BR";
        }
    }
}

// Far transfer frames on a 16-bit stack in SS 3080h: in one piece, wrapping at SP 0 and across
// the page end at SS:0800h; each returns to its caller, which the count of cases shows.
TEST(CoreEdgesGuest, FarTransferFramesWrapAtSpZeroAndCrossPages) {
    // Marks a word that is not compared. The words read back have 16 bits, so no real expectation
    // can equal it.
    constexpr uint32_t kAny = ~0u;
    const struct {
        const char *what;
        // A 16-bit CALLF pushes CS then IP, so the second word up is CS, 2000h. The o32 form
        // pushes two dwords, so the second word is the high half of EIP, 0, and CS is the third.
        // In the wrapping row ESP goes from 00010002h to 0001FFFEh: SP loses 4 and the high half
        // stays, where a 32-bit subtraction would give 0000FFFEh.
        uint32_t esp_in, w1, w2, esp_out;
    } cases[] = {
        {"CALLF, RETF", 0x123400FC, 0x2000, kAny, 0x12340100},
        {"CALLF, RETF wrapping at SP 0", 0x0001FFFE, 0x2000, kAny, 0x00010002},
        {"CALLF, RETF across a page end", 0x000007FE, 0x2000, kAny, 0x00000802},
        {"o32 CALLF, o32 RETF", 0x000000FC, 0, 0x2000, 0x00000104},
        {"CALLF, RETF 4", 0x123400FC, 0x2000, kAny, 0x12340104},
        {"o32 CALLF, o32 RETF wrapping at SP 0", 0x0001FFFC, 0, 0x2000, 0x00010004},
        {"INT, IRET", 0x556601FA, 0x2000, kAny, 0x55660200},
        {"INT, IRET wrapping at SP 0", 0x0001FFFE, 0x2000, kAny, 0x00010004},
        {"INT, IRET across a page end", 0x000007FE, 0x2000, kAny, 0x00000804},
    };
    constexpr uint32_t kCalls = sizeof(cases) / sizeof(cases[0]);
    // Both pops end with SP wrapped to 0 and the high half still 0001h; a carry out of SP would
    // have made ESP 00020000h.
    const struct {
        const char *what;
        uint16_t value;
        uint32_t esp;
    } pops[] = {{"POP DS at SP FFFEh", 0x1234, 0x00010000}, {"o32 POP ES at SP FFFCh", 0x5678, 0x00010000}};
    for (const auto &core : cputest::EveryCore()) {
        SCOPED_TRACE(core.name);
        ASSERT_TRUE(RunGuest("cpu_farstack", core.run));
        EXPECT_EQ(Word(0x3FE), 0x600Du) << "reached the end";
        EXPECT_EQ(Word(0x3FC), kCalls + 2) << "cases run";
        for (uint32_t k = 0; k < kCalls; k++) {
            SCOPED_TRACE(cases[k].what);
            // Here the address already includes kResults, for the dword and byte reads; the Word
            // calls below start again from 16 * k.
            const uint32_t at = kResults + 16 * k;
            EXPECT_EQ(mem_readd(at), cases[k].esp_in) << "ESP at the target";
            EXPECT_EQ(Word(16 * k + 6), cases[k].w1) << "second word of the frame";
            if (cases[k].w2 != kAny) {
                EXPECT_EQ(Word(16 * k + 8), cases[k].w2) << "third word of the frame";
            }
            EXPECT_EQ(mem_readd(at + 12), cases[k].esp_out) << "ESP after the return";
            // The INT rows begin at index 6. Their third word is FLAGS, which is why w2 is left
            // open for them and only its CF bit is checked.
            if (k >= 6) {
                EXPECT_EQ(Word(16 * k + 8) & 1u, 0u) << "FLAGS pushed with CF clear";
                EXPECT_EQ(mem_readb(at + 10), 1u) << "CF from the FLAGS word IRET popped";
            }
        }
        for (uint32_t k = 0; k < 2; k++) {
            SCOPED_TRACE(pops[k].what);
            // The pop records follow the nine transfer records in the same 16-byte layout, and
            // this offset is without kResults.
            const uint32_t at = 16 * (kCalls + k);
            EXPECT_EQ(Word(at + 4), pops[k].value) << "register";
            EXPECT_EQ(mem_readd(kResults + at + 12), pops[k].esp) << "ESP";
        }
    }
}

// Real-mode IRET frames in SS 3080h (tests/guest/cpu_iretframe.asm): ESP and EFLAGS as single
// pops leave them, and the popped DF steering the next string instruction.
TEST(CoreEdgesGuest, RealModeIretLoadsFlagsAndDirectionFromItsFrame) {
    const struct {
        const char *what;
        // A 16-bit frame is 6 bytes and an o32 frame 12, so from SP 0100h the returns end at 0106h
        // and 010Ch. The frame that ends at 0804h starts at 07FEh or 07F8h, and so straddles the
        // page end at 0800h either way.
        uint32_t esp, eflags;
        uint16_t si;
    } cases[] = {
        {"IRET", 0x12340106, 0x3C03, 0x0F},
        {"IRET across a page end", 0x00000804, 0x0003, 0x11},
        {"o32 IRET", 0x0000010C, 0x0C03, 0x0F},
        {"o32 IRET across a page end", 0x00000804, 0x0403, 0x0F},
    };
    constexpr uint32_t kCases = sizeof(cases) / sizeof(cases[0]);
    for (const auto &core : cputest::EveryCore()) {
        SCOPED_TRACE(core.name);
        ASSERT_TRUE(RunGuest("cpu_iretframe", core.run));
        EXPECT_EQ(Word(0x3FE), 0x600Du) << "reached the end";
        EXPECT_EQ(Word(0x3FC), kCases) << "cases run";
        for (uint32_t k = 0; k < kCases; k++) {
            SCOPED_TRACE(cases[k].what);
            EXPECT_EQ(mem_readd(kResults + 16 * k), cases[k].esp) << "ESP after the IRET";
            EXPECT_EQ(mem_readd(kResults + 16 * k + 4), cases[k].eflags) << "EFLAGS popped";
            // LODSB moves SI one byte from 10h: down to 0Fh when the popped flags have DF (400h)
            // set, as in 3C03h, and up to 11h when it is clear, as in 0003h.
            EXPECT_EQ(Word(16 * k + 8), cases[k].si) << "SI after LODSB: the direction popped";
        }
    }
}

// Near stack forms on a 16-bit stack in SS 3080h (tests/guest/cpu_nearstack.asm): each slot
// where a single checked push or pop puts it, ESP moved in its low word only.
TEST(CoreEdgesGuest, NearStackFormsWrapAtSpZeroAndCrossPages) {
    constexpr uint32_t kAny = ~0u;
    const struct {
        const char *what;
        // left is the dword the program recorded after the pop. "o32 push imm8" sign-extends FEh,
        // so the slot holds FFFEh and FFFFh and left is FFFFFFFEh. PUSH SP stores SP as it was
        // before the push, 0100h, and POP SP replaces only the low word, giving 56784321h.
        uint32_t esp_pushed, w0, w1, left, esp_popped;  // w0, w1: the words at SS:SP then
    } cases[] = {
        {"push ax, pop bx", 0x123400FE, 0xA1B2, kAny, 0xEEEEA1B2, 0x12340100},
        {"push ax, pop bx wrapping at SP 0", 0x0001FFFE, 0xA1B2, kAny, 0xEEEEA1B2, 0x00010000},
        {"push ax, pop bx across a page end", 0x000007FF, 0xA1B2, kAny, 0xEEEEA1B2, 0x00000801},
        {"push ax, pop bx just above a page end", 0x00000800, 0xA1B2, kAny, 0xEEEEA1B2, 0x00000802},
        {"push eax, pop ebx wrapping at SP 0", 0x0001FFFC, 0xA1B2, 0x5566, 0x5566A1B2, 0x00010000},
        {"push eax, pop ebx across a page end", 0x000007FE, 0xA1B2, 0x5566, 0x5566A1B2, 0x00000802},
        {"push imm16", 0x123400FE, 0x1234, kAny, 0xEEEE1234, 0x12340100},
        {"push imm8 wrapping at SP 0", 0x0001FFFE, 0xFFFE, kAny, 0xEEEEFFFE, 0x00010000},
        {"o32 push imm8", 0x00000100, 0xFFFE, 0xFFFF, 0xFFFFFFFE, 0x00000104},
        {"push sp: SP before", 0x123400FE, 0x0100, kAny, 0xEEEE0100, 0x12340100},
        {"pop sp", 0x567800FE, 0x4321, kAny, 0xEEEEEEEE, 0x56784321},
        {"push cs, pop es wrapping at SP 0", 0x0001FFFE, 0x2000, kAny, 0x2000, 0x00010000},
        {"push m16, pop m16 across a page end", 0x000007FF, 0xC0DE, kAny, 0xEEEEC0DE, 0x00000801},
        {"push ax, pop bx at the top of the segment", 0x0001FFFC, 0xA1B2, kAny, 0xEEEEA1B2, 0x0001FFFE},
    };
    constexpr uint32_t kPushPops = sizeof(cases) / sizeof(cases[0]);
    const struct {
        const char *what;
        uint32_t esp_in, esp_out;
    } calls[] = {
        {"call, ret wrapping at SP 0", 0x0001FFFE, 0x00010000},
        {"call, ret across a page end", 0x000007FF, 0x00000801},
        {"call, ret 2", 0x123400FE, 0x12340102},
    };
    constexpr uint32_t kCalls = sizeof(calls) / sizeof(calls[0]);
    for (const auto &core : cputest::EveryCore()) {
        SCOPED_TRACE(core.name);
        ASSERT_TRUE(RunGuest("cpu_nearstack", core.run));
        EXPECT_EQ(Word(0x3FE), 0x600Du) << "reached the end";
        // The 2 stands for the pair of single scenarios checked after both tables: the six pushes
        // and the SS change.
        EXPECT_EQ(Word(0x3FC), kPushPops + kCalls + 2) << "cases run";
        for (uint32_t k = 0; k < kPushPops; k++) {
            const auto &c = cases[k];
            SCOPED_TRACE(c.what);
            const uint32_t at = 16 * k;
            EXPECT_EQ(mem_readd(kResults + at), c.esp_pushed) << "ESP after the push";
            EXPECT_EQ(Word(at + 4), c.w0) << "slot";
            if (c.w1 != kAny) {
                EXPECT_EQ(Word(at + 6), c.w1) << "slot's high word";
            }
            EXPECT_EQ(mem_readd(kResults + at + 8), c.left) << "what the pop left";
            EXPECT_EQ(mem_readd(kResults + at + 12), c.esp_popped) << "ESP after the pop";
        }
        for (uint32_t k = 0; k < kCalls; k++) {
            SCOPED_TRACE(calls[k].what);
            const uint32_t at = 16 * (kPushPops + k);
            EXPECT_EQ(mem_readd(kResults + at), calls[k].esp_in) << "ESP at the target";
            // The return offset depends on how the guest was assembled, so the program records the
            // expected one at +6 and it is compared with the slot at +4.
            EXPECT_EQ(Word(at + 4), Word(at + 6)) << "return offset pushed";
            EXPECT_EQ(mem_readd(kResults + at + 8), 0xEEEE0000u | Word(at + 6)) << "return offset the target read";
            EXPECT_EQ(mem_readd(kResults + at + 12), calls[k].esp_out) << "ESP after the return";
        }
        // The two scenarios come after 14 + 3 records, at offset 110h, with 16 bytes each.
        const uint32_t run = 16 * (kPushPops + kCalls);
        {
            SCOPED_TRACE("six pushes from SP 0806h into the page below, six pops back");
            // Six words take 12 bytes, 0806h - 0Ch = 07FAh: three slots above the page end at
            // 0800h and three below it.
            EXPECT_EQ(mem_readd(kResults + run), 0x7FAu) << "ESP after the pushes";
            // The last word pushed comes back first, so the pops run from 6666h down to 1111h.
            for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(Word(run + 4 + 2 * i), 0x6666u - 0x1111u * i) << "pop " << i;
        }
        {
            SCOPED_TRACE("SS moved between two pushes");
            // A core that went on using the stack base from before SS changed would write the
            // second word here.
            EXPECT_EQ(Word(run + 16 + 4), 0u) << "the old segment's slot untouched";
            EXPECT_EQ(Word(run + 16 + 6), 0x2B2Bu) << "the new segment's slot";
            EXPECT_EQ(mem_readd(kResults + run + 16 + 8), 0x1A1Au) << "the first push's slot";
            EXPECT_EQ(mem_readd(kResults + run + 16 + 12), 0xFCu) << "ESP";
        }
    }
}

// ENTER with ESP = 00010000h on a 16-bit stack: SP wraps and the high half of ESP stays.
TEST(CoreEdgesGuest, EnterOnA16BitStackKeepsTheHighHalfOfEsp) {
    const struct {
        const char *what;
        // All rows start at ESP 00010000h. With "o32 enter 0,1" EBP is pushed at FFFCh and the
        // frame pointer at FFF8h. In the 16-bit "enter 4,0" the push ends at FFFEh, only BP is
        // loaded, so EBP keeps its 1234h, and the 4 bytes of locals bring SP to FFFAh.
        uint32_t ebp, esp;
    } cases[] = {
        {"o32 enter 0,0", 0x0001FFFC, 0x0001FFFC},
        {"o32 enter 8,0", 0x0001FFFC, 0x0001FFF4},
        {"o32 enter 0,1", 0x0001FFFC, 0x0001FFF8},
        {"enter 4,0", 0x1234FFFE, 0x0001FFFA},
    };
    constexpr uint32_t kCases = sizeof(cases) / sizeof(cases[0]);
    for (const auto &core : cputest::EveryCore()) {
        SCOPED_TRACE(core.name);
        ASSERT_TRUE(RunGuest("cpu_prefixes", core.run));
        EXPECT_EQ(Word(0x3F4), kCases) << "cases run";
        for (uint32_t k = 0; k < kCases; k++) {
            SCOPED_TRACE(cases[k].what);
            EXPECT_EQ(mem_readd(kResults + 0x300 + 8 * k), cases[k].ebp) << "EBP";
            EXPECT_EQ(mem_readd(kResults + 0x304 + 8 * k), cases[k].esp) << "ESP";
        }
    }
}

TEST(CoreEdgesGuest, PageLevelsCombineAndOnlyWritesMakePagesDirty) {
    // kPt maps the first 4 MB and kPt1 the next, through directory entry 1 at 70004h.
    constexpr uint32_t kPt = 0x71000, kPt1 = 0x72000;
    for (const uint32_t arch : {CPU_ARCHTYPE_386SLOW, CPU_ARCHTYPE_486NEWSLOW}) {
        SCOPED_TRACE(arch);
        for (const auto &core : cputest::EveryCore()) {
            SCOPED_TRACE(core.name);
            ASSERT_TRUE(RunGuest("pm_pagebits", core.run, arch));
            // This program stores dwords, so slots are numbered in fours of bytes, unlike the word
            // offsets of the other tests.
            auto slot = [](uint32_t i) { return mem_readd(kResults + 4 * i); };
            EXPECT_EQ(slot(9), 0x600Du) << "reached the end";
            EXPECT_EQ(slot(3), 2u) << "faults taken";
            // Two pairs of CR2 and error code, one per fault. The error 5 is present (1) plus user
            // (4) without write (2): the page was there, but one of its two levels denied ring 3.
            EXPECT_EQ(slot(16), 0x80000u) << "CR2: directory user, table entry supervisor";
            EXPECT_EQ(slot(17), 5u) << "error: protection, user, read";
            EXPECT_EQ(slot(18), 0x400000u) << "CR2: directory supervisor, table entry user";
            EXPECT_EQ(slot(19), 5u) << "error: protection, user, read";
            EXPECT_EQ(slot(0), 0x11111111u) << "the first read, restarted";
            EXPECT_EQ(slot(1), 0x22222222u) << "the second read, restarted";
            EXPECT_EQ(slot(2), 0x33333333u) << "the read with both levels user";
            // Accessed is 20h, Dirty 40h.
            EXPECT_EQ(slot(4), 0x84000u | 0x27) << "read: accessed, not dirty";
            // The low bits 67h are present, writable and user (7) plus Accessed and Dirty; 27h is
            // the same without Dirty.
            EXPECT_EQ(slot(5), 0x85000u | 0x67) << "read, then written: dirty";
            EXPECT_EQ(slot(6), 0x86000u | 0x67) << "written: dirty";
            EXPECT_EQ(slot(7), kPt | 0x27) << "directory entry accessed";
            EXPECT_EQ(slot(8), 0x91000u | 0x27) << "ring-3 read: accessed, not dirty";
            // 80000h is page 80h, so its entry is 80h dwords into kPt. Only the user bit, 4, is
            // tested here.
            EXPECT_EQ(mem_readd(kPt + 0x80 * 4) & 4, 4u) << "the handler made the entry user";
            EXPECT_EQ(mem_readd(0x70004), kPt1 | 0x27) << "the handler made the directory entry user";
        }
    }
}

}  // namespace
