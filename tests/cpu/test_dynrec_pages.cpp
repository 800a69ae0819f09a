// The recompiler's code pages as the guest sees them: when every code page is taken the oldest
// is given up, not the whole cache; a page whose code is written and not run again goes back to
// being plain memory; and links between blocks stay through paging changes that leave their
// pages where they were, but not through those that move them. Each program runs on the normal
// core as well, with the same result.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/callback.h"
#include "cpu/cpu.h"
#include "cpu/paging.h"
#include "dynrec_not_built.h"
#include "dynrec_rig.h"
#include "hardware/memory.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/code_cache.h"
#include "cpu/recompiler/code_page.h"
#include "cpu/recompiler/dynrec.h"
#endif

namespace {

#if KARVEL_DYNREC

using namespace dynrig;

// A chain of pages from 100000h on, each INC EBX and a jump to the next one, the last INC EBX
// and HLT; the code at 20000h enters it with EBX cleared.
constexpr uint32_t kChain = 0x100000;
uint32_t chain_pages = 0;
const std::vector<uint8_t> kIntoChain = {0x31, 0xDB, 0xB8, 0x00, 0x00, 0x10, 0x00, 0xFF, 0xE0};

void WriteChain() {
    for (uint32_t i = 0; i < chain_pages; i++) {
        const uint32_t at = kChain + i * MEM_PAGESIZE;
        mem_writeb(at, 0x43);
        if (i + 1 == chain_pages) {
            mem_writeb(at + 1, 0xF4);
        } else {
            mem_writeb(at + 1, 0xE9);
            mem_writed(at + 2, MEM_PAGESIZE - 6);
        }
    }
}

TEST(DynrecPages, TheOldestPageGivesWayWhenEveryCodePageIsTaken) {
    const struct {
        const char *name;
        uint32_t pages;
        uint32_t purged;  // by the first run (the code at 20000h holds a page too)
    } cases[] = {
        {"fewer pages than code pages", 500, 0},
        {"every code page taken", kDynCodePages + 8, 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        chain_pages = c.pages;
        const Final normal = RunCode32(CPU_Core_Normal_Run, kIntoChain, 1000, WriteChain);
        EXPECT_EQ(normal.regs[3], c.pages);
        const DynStats before = dyn_stats;
        const Final dynamic = RunCode32(CPU_Core_Dynrec_Run, kIntoChain, 1000, WriteChain);
        ExpectSame(normal, dynamic);
        EXPECT_EQ(dyn_stats.cache_flushes, before.cache_flushes);
        EXPECT_EQ(dyn_stats.page_purges - before.page_purges, c.purged);
        EXPECT_EQ(DynCodePage_InUse(), c.pages + 1 > kDynCodePages ? kDynCodePages : c.pages + 1);
        EXPECT_TRUE(DynCodePage_CheckInvariants());

        // Run again: pages given up are set up and translated afresh as they come.
        const DynStats again = dyn_stats;
        reg_eip = kCode;
        const Final second = RunToHlt(CPU_Core_Dynrec_Run, 1000);
        EXPECT_EQ(second.regs[3], c.pages);
        EXPECT_EQ(dyn_stats.cache_flushes, before.cache_flushes);
        if (c.purged) {
            EXPECT_GE(dyn_stats.blocks_translated - again.blocks_translated, c.purged);
            EXPECT_GE(dyn_stats.page_purges - again.page_purges, c.purged);
        } else {
            EXPECT_EQ(dyn_stats.blocks_translated, again.blocks_translated);
        }
        EXPECT_TRUE(DynCodePage_CheckInvariants());
        CPU_SET_CRX(0, cpu.cr0 & ~CR0_PAGING);
    }
}

// call 30000h (INC EBX; RET); mov byte [30000h], 42h (the code there becomes INC EDX, which
// clears its block); COUNT writes of ECX (changing) or EBX (the same value) to 30800h in a
// loop; call 30000h again.
std::vector<uint8_t> WritesIntoCode(uint8_t count, uint8_t source) {
    return {0xE8, 0xFB, 0xFF, 0x00, 0x00, 0xC6, 0x05, 0x00, 0x00, 0x03, 0x00, 0x42, 0xB9, count, 0x00, 0x00,
            0x00, 0x89, source, 0x00, 0x08, 0x03, 0x00, 0xE2, 0xF8, 0xE8, 0xE2, 0xFF, 0x00, 0x00, 0xF4};
}

void PlaceSubroutine() {
    mem_writeb(0x30000, 0x43);
    mem_writeb(0x30001, 0xC3);
}

TEST(DynrecPages, APageWrittenWithoutBeingRunGoesBackToPlainMemory) {
    const struct {
        const char *name;
        uint8_t count, source;
        uint32_t released;
    } cases[] = {
        {"sixteen writes", 16, 0x0D, 1},
        {"fifteen writes", 15, 0x0D, 0},
        {"sixteen writes of the value already there", 16, 0x1D, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> code = WritesIntoCode(c.count, c.source);
        const Final normal = RunCode32(CPU_Core_Normal_Run, code, 1000, PlaceSubroutine);
        EXPECT_EQ(normal.regs[2], 1u);  // the new code ran
        const uint32_t released = dyn_stats.pages_released;
        ExpectSame(normal, RunCode32(CPU_Core_Dynrec_Run, code, 1000, PlaceSubroutine));
        EXPECT_EQ(dyn_stats.pages_released - released, c.released);
        EXPECT_TRUE(DynCodePage_CheckInvariants());
    }
}

// A loop that writes data at 0800h, in its own code's page, and patches the immediate of a
// subroutine there before each call (mov [0800h], cx; call f; add bx, ax; mov [f+1], cx; inc cx;
// cmp cx, 5; jb loop; hlt; f: mov ax, 1111h; ret): the data writes leave the blocks alone, the
// patches clear f's block each time, as the normal core sees them (BX = 1117h). Data at 0800h,
// and a dword of it right after the code.
TEST(DynrecPages, WritesBesideCodeKeepItsBlocksAndWritesIntoItClearThem) {
    CPU_Core_Dynrec_Cache_Init(true);
    const struct {
        const char *name;
        std::vector<uint8_t> code;
    } cases[] = {
        {"word stores",
         {0xB9, 0x00, 0x00, 0x31, 0xDB, 0x89, 0x0E, 0x00, 0x08, 0xE8, 0x0D, 0x00, 0x01, 0xC3, 0x89, 0x0E,
          0x1A, 0x00, 0x41, 0x83, 0xF9, 0x05, 0x72, 0xED, 0xF4, 0xB8, 0x11, 0x11, 0xC3}},
        {"dword data stores right after the code",
         {0xB9, 0x00, 0x00, 0x31, 0xDB, 0x66, 0x89, 0x0E, 0x1E, 0x00, 0xE8, 0x0D, 0x00, 0x01, 0xC3, 0x89,
          0x0E, 0x1B, 0x00, 0x41, 0x83, 0xF9, 0x05, 0x72, 0xEC, 0xF4, 0xB8, 0x11, 0x11, 0xC3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Final normal = RunCode(CPU_Core_Normal_Run, c.code);
        EXPECT_EQ(normal.regs[3] & 0xFFFF, 0x1117u);
        const uint32_t cleared = dyn_stats.blocks_cleared;
        ExpectSame(normal, RunCode(CPU_Core_Dynrec_Run, c.code));
        EXPECT_GE(dyn_stats.blocks_cleared - cleared, 5u);
        EXPECT_TRUE(DynCodePage_CheckInvariants());
    }
}

// Far calls from a loop into ROM at F000:0100: the ROM code is translated as well and the
// loop goes there and back with no slice on the normal core; cycles and all as on the normal
// core.
TEST(DynrecPages, CodeInRomRunsTranslated) {
    // mov cx, 50; l: call far F000:0100; add dx, bx; loop l; hlt
    const std::vector<uint8_t> code = {0xB9, 0x32, 0x00, 0x9A, 0x00, 0x01, 0x00, 0xF0, 0x01, 0xDA, 0xE2, 0xF7, 0xF4};
    const struct {
        const char *name;
        std::vector<uint8_t> rom;
    } cases[] = {
        {"inc bx; retf", {0x43, 0xCB}},
        {"a loop of twenty in ROM", {0x51, 0xB9, 0x14, 0x00, 0x43, 0xE2, 0xFD, 0x59, 0xCB}},
    };
    for (const auto &c : cases) {
        for (int32_t slice : {1000, 37}) {
            SCOPED_TRACE(std::string(c.name) + ", slice " + std::to_string(slice));
            Final f[2];
            const DynStats before = dyn_stats;
            int which = 0;
            for (CPU_Decoder core : {CPU_Core_Normal_Run, CPU_Core_Dynrec_Run}) {
                FreshMachine(core);
                for (size_t i = 0; i < c.rom.size(); i++) phys_writeb(0xF0100 + static_cast<uint32_t>(i), c.rom[i]);
                MEM_SetPageHandler(0xF0, 1, MEM_ROMPageHandler());
                PAGING_ClearTLB();
                f[which++] = RunCode(core, code, slice, false);
                MEM_ResetPageHandler(0xF0, 1);
                PAGING_ClearTLB();
            }
            ExpectSame(f[0], f[1]);
            EXPECT_EQ(dyn_stats.cache_flushes, before.cache_flushes);
            EXPECT_LE(dyn_stats.blocks_translated - before.blocks_translated, slice < 100 ? 40u : 8u);
            EXPECT_EQ(dyn_stats.normal_slices, before.normal_slices);
        }
    }
}

// A routine in ROM runs translated, then the guest writes over it and calls it again: the byte
// stays and the routine does what it did, as on the normal core; from translated code and from
// an instruction the interpreter runs for the recompiler (INSB, reading FFh from a free port).
TEST(DynrecPages, AGuestWriteIntoRomCodeThatRanTranslatedChangesNothing) {
    const struct {
        const char *name;
        std::vector<uint8_t> write;
    } cases[] = {
        {"mov byte [es:0200h], 43h", {0x26, 0xC6, 0x06, 0x00, 0x02, 0x43}},
        {"insb to es:0200h", {0x52, 0xBF, 0x00, 0x02, 0xBA, 0xEE, 0x00, 0x6C, 0x5A}},  // DX kept
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> code = {
            0xB8, 0x00, 0xF0, 0x8E, 0xC0,  // mov ax, F000h; mov es, ax
            0x9A, 0x00, 0x02, 0x00, 0xF0,  // call far F000:0200 (inc dx; retf)
        };
        code.insert(code.end(), c.write.begin(), c.write.end());
        code.insert(code.end(), {0x9A, 0x00, 0x02, 0x00, 0xF0,  // call far F000:0200
                                 0x26, 0xA0, 0x00, 0x02,        // mov al, [es:0200h]
                                 0xF4});
        for (int32_t slice : {1000, 7}) {
            SCOPED_TRACE(std::string(c.name) + ", slice " + std::to_string(slice));
            Final f[2];
            int which = 0;
            for (CPU_Decoder core : {CPU_Core_Normal_Run, CPU_Core_Dynrec_Run}) {
                FreshMachine(core);
                phys_writeb(0xF0200, 0x42);
                phys_writeb(0xF0201, 0xCB);
                MEM_SetPageHandler(0xF0, 1, MEM_ROMPageHandler());
                PAGING_ClearTLB();
                f[which++] = RunCode(core, code, slice, false);
                MEM_ResetPageHandler(0xF0, 1);
                PAGING_ClearTLB();
            }
            EXPECT_EQ(f[0].regs[0] & 0xFF, 0x42u) << "the byte read back";
            EXPECT_EQ(f[0].regs[2] & 0xFFFF, 2u);  // DX: inc dx both times
            EXPECT_EQ(f[0].regs[3], 0u);           // BX
            ExpectSame(f[0], f[1]);
            EXPECT_EQ(phys_readb(0xF0200), 0x42);
        }
    }
}

// ROM code at F000:0100, translated: the guest's write into it changes nothing (on either core),
// and what the emulator itself writes there (its stubs, tables, a loaded ROM image) runs from
// then on, never the translation of the bytes before.
TEST(DynrecPages, TheEmulatorsWritesIntoRomReachItsTranslatedCode) {
    const std::vector<uint8_t> program = {
        0x2E, 0xC6, 0x06, 0x09, 0x01, 0x43,  // mov byte [cs:0109h], 43h (inc bx)
        0xB9, 0x05, 0x00,                    // mov cx, 5
        0x40,                                // l: inc ax
        0xE2, 0xFD,                          // loop l
        0x9A, 0x00, 0x02, 0x00, 0xF0,        // call far F000:0200
        0xF4};
    const std::vector<uint8_t> routine = {0x42, 0xCB};  // inc dx; retf
    const struct {
        const char *name;
        void (*write)();
    } cases[] = {
        {"phys_writeb over inc ax", [] { phys_writeb(0xF0109, 0x43); }},
        {"phys_writew over the count", [] { phys_writew(0xF0107, 7); }},
        {"phys_writed over the count and inc ax", [] { phys_writed(0xF0106, 0x43000AB9); }},
        {"a callback's stub over the far routine", [] { CALLBACK_SetupExtra(1, STUB_RETF, 0xF0200, false); }},
        {"a block copy past the handler", [] {
             std::memcpy(GetMemBase() + 0xF0109, "\x43", 1);
             MEM_HostWrote(0xF0109, 1);
         }},
    };
    auto run = [](CPU_Decoder core) {
        reg_eax = reg_ebx = reg_ecx = reg_edx = 0;
        SegSet16(cs, 0xF000);
        SegSet16(ds, kCodeSeg);
        SegSet16(ss, kCodeSeg);
        reg_esp = 0xFFF0;
        reg_eip = 0x100;
        return RunToHlt(core, 1000);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Final first[2], after[2];
        int which = 0;
        const DynStats before = dyn_stats;
        for (CPU_Decoder core : {CPU_Core_Normal_Run, CPU_Core_Dynrec_Run}) {
            FreshMachine(core);
            MEM_SetPageHandler(0xF0, 1, MEM_ROMPageHandler());
            PAGING_ClearTLB();
            for (size_t i = 0; i < program.size(); i++) phys_writeb(0xF0100 + static_cast<uint32_t>(i), program[i]);
            for (size_t i = 0; i < routine.size(); i++) phys_writeb(0xF0200 + static_cast<uint32_t>(i), routine[i]);
            first[which] = run(core);
            c.write();
            after[which] = run(core);
            MEM_ResetPageHandler(0xF0, 1);
            PAGING_ClearTLB();
            which++;
        }
        EXPECT_EQ(first[0].regs[0], 5u);  // AX: the guest's write went nowhere
        EXPECT_EQ(first[0].regs[3], 0u);
        EXPECT_EQ(first[0].regs[2], 1u);
        ExpectSame(first[0], first[1]);
        ExpectSame(after[0], after[1]);
        EXPECT_EQ(dyn_stats.normal_slices, before.normal_slices);
        EXPECT_TRUE(DynCodePage_CheckInvariants());
    }
}

// Two page directories at 30000h and 32000h share one table at 31000h that maps the first
// 4 MB one to one; the loop's CALL leads to INC EBX; RET at 21000h.
void IdentityTables() {
    for (uint32_t dir : {0x30000u, 0x32000u}) phys_writed(dir, 0x31000 | 3);
    for (uint32_t i = 0; i < 1024; i++) phys_writed(0x31000 + 4 * i, (i << 12) | 3);
    phys_writeb(0x21000, 0x43);
    phys_writeb(0x21001, 0xC3);
    CPU_SET_CRX(3, 0x30000);
    CPU_SET_CRX(0, cpu.cr0 | CR0_PAGING);
}

TEST(DynrecPages, LinksStayThroughPagingChangesThatLeaveTheirPages) {
    const struct {
        const char *name;
        std::vector<uint8_t> code;
    } cases[] = {
        // mov ecx, 40; mov eax, cr3; l: mov cr3, eax; call 21000h; loop l; hlt
        {"CR3 loaded again", {0xB9, 0x28, 0x00, 0x00, 0x00, 0x0F, 0x20, 0xD8, 0x0F, 0x22, 0xD8, 0xE8, 0xF0, 0x0F,
                              0x00, 0x00, 0xE2, 0xF6, 0xF4}},
        // ...; mov esi, 2000h; l: mov cr3, eax; xor eax, esi; call 21000h; loop l; hlt
        {"CR3 loaded with the other directory", {0xB9, 0x28, 0x00, 0x00, 0x00, 0x0F, 0x20, 0xD8, 0xBE, 0x00, 0x20,
                                                 0x00, 0x00, 0x0F, 0x22, 0xD8, 0x31, 0xF0, 0xE8, 0xE9, 0x0F, 0x00,
                                                 0x00, 0xE2, 0xF4, 0xF4}},
        // mov ecx, 40; l: mov edx, cr0; and edx, 7FFFFFFFh; mov cr0, edx; or edx, 80000000h;
        // mov cr0, edx; call 21000h; loop l; hlt
        {"paging switched off and on", {0xB9, 0x28, 0x00, 0x00, 0x00, 0x0F, 0x20, 0xC2, 0x81, 0xE2, 0xFF, 0xFF,
                                        0xFF, 0x7F, 0x0F, 0x22, 0xC2, 0x81, 0xCA, 0x00, 0x00, 0x00, 0x80, 0x0F,
                                        0x22, 0xC2, 0xE8, 0xE1, 0x0F, 0x00, 0x00, 0xE2, 0xE4, 0xF4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Final normal = RunCode32(CPU_Core_Normal_Run, c.code, 1000, IdentityTables);
        CPU_SET_CRX(0, cpu.cr0 & ~CR0_PAGING);
        EXPECT_EQ(normal.regs[3], 40u);
        const DynStats before = dyn_stats;
        const Final dynamic = RunCode32(CPU_Core_Dynrec_Run, c.code, 1000, IdentityTables);
        CPU_SET_CRX(0, cpu.cr0 & ~CR0_PAGING);
        ExpectSame(normal, dynamic);
        // Every link is made once and kept for the forty rounds.
        EXPECT_LE(dyn_stats.links_made - before.links_made, 8u);
        EXPECT_EQ(dyn_stats.links_unmapped, before.links_unmapped);
        EXPECT_LE(dyn_stats.blocks_translated - before.blocks_translated, 12u);
    }
}

// As IdentityTables, but the second directory's own table at 33000h maps 21000h onto 22000h,
// which holds INC EDX; RET.
void TablesMovingTheCallee() {
    IdentityTables();
    phys_writed(0x32000, 0x33000 | 3);
    for (uint32_t i = 0; i < 1024; i++) phys_writed(0x33000 + 4 * i, (i << 12) | 3);
    phys_writed(0x33000 + 4 * 0x21, 0x22000 | 3);
    phys_writeb(0x22000, 0x42);
    phys_writeb(0x22001, 0xC3);
}

// As IdentityTables, but linear 22000h maps onto frame 23000h, which holds INC EBX; RET; frame
// 22000h, where the page is while paging is off, holds INC EDX; RET.
void TablesMovingAPageWhilePagingIsOff() {
    IdentityTables();
    phys_writed(0x31000 + 4 * 0x22, 0x23000 | 3);
    phys_writeb(0x23000, 0x43);
    phys_writeb(0x23001, 0xC3);
    phys_writeb(0x22000, 0x42);
    phys_writeb(0x22001, 0xC3);
    CPU_SET_CRX(3, 0x30000);
}

// As IdentityTables, with INC EBX and INC EDX at frames 21000h and 22000h, each followed by a
// jump back to 2000Ah.
void TablesWithTwoJumpTargets() {
    IdentityTables();
    const uint8_t back[] = {0xE9, 0x04, 0xF0, 0xFF, 0xFF};
    for (uint32_t frame : {0x21000u, 0x22000u}) {
        phys_writeb(frame, frame == 0x21000 ? 0x43 : 0x42);
        for (uint32_t i = 0; i < sizeof(back); i++) phys_writeb(frame + 1 + i, back[i]);
    }
}

TEST(DynrecPages, LinksGoWhenAPagingChangeMovesTheirPage) {
    const struct {
        const char *name;
        std::vector<uint8_t> code;
        void (*setup)();
        uint32_t ebx, edx;
    } cases[] = {
        // mov ecx, 40; mov eax, cr3; mov esi, 2000h; l: mov cr3, eax; xor eax, esi; call 21000h;
        // loop l; hlt: the call alternates between the two callees.
        {"CR3 loaded with a directory that maps the callee elsewhere",
         {0xB9, 0x28, 0x00, 0x00, 0x00, 0x0F, 0x20, 0xD8, 0xBE, 0x00, 0x20, 0x00, 0x00, 0x0F, 0x22, 0xD8, 0x31, 0xF0,
          0xE8, 0xE9, 0x0F, 0x00, 0x00, 0xE2, 0xF4, 0xF4},
         TablesMovingTheCallee, 20, 20},
        // mov ecx, 8; l: call 22000h; cmp ecx, 5; je t; cmp ecx, 3; jne s; t: mov eax, cr0;
        // xor eax, 80000000h; mov cr0, eax; s: loop l; hlt: four calls, paging off for two
        // (the callee's page elsewhere), on again for two.
        {"paging switched off, which maps the callee elsewhere, and on",
         {0xB9, 0x08, 0x00, 0x00, 0x00, 0xE8, 0xF6, 0x1F, 0x00, 0x00, 0x83, 0xF9, 0x05, 0x74, 0x05, 0x83, 0xF9,
          0x03, 0x75, 0x0B, 0x0F, 0x20, 0xC0, 0x35, 0x00, 0x00, 0x00, 0x80, 0x0F, 0x22, 0xC0, 0xE2, 0xE4, 0xF4},
         TablesMovingAPageWhilePagingIsOff, 6, 2},
        // mov ecx, 8; l: jmp 21000h; back: cmp ecx, 4; jne s; xor dword [31084h], 3000h;
        // s: mov eax, cr3; mov cr3, eax; loop l; hlt: the jump's page entry rewritten once, after
        // the link into it was made and kept through CR3 loads, then the same CR3 loaded.
        {"the jump target's entry rewritten, then the same CR3 loaded",
         {0xB9, 0x08, 0x00, 0x00, 0x00, 0xE9, 0xF6, 0x0F, 0x00, 0x00, 0x83, 0xF9, 0x04, 0x75, 0x0A, 0x81, 0x35, 0x84,
          0x10, 0x03, 0x00, 0x00, 0x30, 0x00, 0x00, 0x0F, 0x20, 0xD8, 0x0F, 0x22, 0xD8, 0xE2, 0xE4, 0xF4},
         TablesWithTwoJumpTargets, 5, 3},
        // ...; s: mov esi, cr0; and esi, 7FFFFFFFh; mov cr0, esi; or esi, 80000000h; mov cr0, esi;
        // loop l; hlt: the same, paging switched off and on.
        {"the jump target's entry rewritten, then paging switched off and on",
         {0xB9, 0x08, 0x00, 0x00, 0x00, 0xE9, 0xF6, 0x0F, 0x00, 0x00, 0x83, 0xF9, 0x04, 0x75, 0x0A, 0x81, 0x35, 0x84,
          0x10, 0x03, 0x00, 0x00, 0x30, 0x00, 0x00, 0x0F, 0x20, 0xC6, 0x81, 0xE6, 0xFF, 0xFF, 0xFF, 0x7F, 0x0F, 0x22,
          0xC6, 0x81, 0xCE, 0x00, 0x00, 0x00, 0x80, 0x0F, 0x22, 0xC6, 0xE2, 0xD5, 0xF4},
         TablesWithTwoJumpTargets, 5, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Final normal = RunCode32(CPU_Core_Normal_Run, c.code, 1000, c.setup);
        CPU_SET_CRX(0, cpu.cr0 & ~CR0_PAGING);
        EXPECT_EQ(normal.regs[3], c.ebx);
        EXPECT_EQ(normal.regs[2], c.edx);
        const DynStats before = dyn_stats;
        const Final dynamic = RunCode32(CPU_Core_Dynrec_Run, c.code, 1000, c.setup);
        CPU_SET_CRX(0, cpu.cr0 & ~CR0_PAGING);
        ExpectSame(normal, dynamic);
        EXPECT_GT(dyn_stats.links_unmapped, before.links_unmapped);
    }
}

// IdentityTables, and a body at frame 24000h seen at linear 400000h and 800000h: CALL to the
// next page (frame 25000h, INC EBX; RET, at 401000h; frame 26000h, INC EDX; RET, at 801000h);
// RET. A loop calling it from the same frame at 400100h.
void TwoAliasesOfABody() {
    IdentityTables();
    phys_writed(0x30000 + 4, 0x34000 | 3);
    phys_writed(0x30000 + 8, 0x35000 | 3);
    for (uint32_t i = 0; i < 1024; i++) {
        phys_writed(0x34000 + 4 * i, 0);
        phys_writed(0x35000 + 4 * i, 0);
    }
    phys_writed(0x34000, 0x24000 | 3);
    phys_writed(0x34004, 0x25000 | 3);
    phys_writed(0x35000, 0x24000 | 3);
    phys_writed(0x35004, 0x26000 | 3);
    const uint8_t body[] = {0xE8, 0xFB, 0x0F, 0x00, 0x00, 0xC3};
    for (uint32_t i = 0; i < sizeof(body); i++) phys_writeb(0x24000 + i, body[i]);
    // At 400100h: mov ecx, 20; l: call 401000h; call far 08:20100h; loop l; hlt
    const uint8_t loop[] = {0xB9, 0x14, 0x00, 0x00, 0x00, 0xE8, 0xF6, 0x0E, 0x00, 0x00, 0x9A, 0x00, 0x01, 0x02, 0x00, 0x08, 0x00, 0xE2, 0xF2, 0xF4};
    for (uint32_t i = 0; i < sizeof(loop); i++) phys_writeb(0x24100 + i, loop[i]);
    phys_writeb(0x25000, 0x43);
    phys_writeb(0x25001, 0xC3);
    phys_writeb(0x26000, 0x42);
    phys_writeb(0x26001, 0xC3);
    CPU_SET_CRX(3, 0x30000);
}

// A far jump to 400100h, and at 20100h the far-called code that switches paging off and on.
std::vector<uint8_t> FarToTheLoop() {
    std::vector<uint8_t> code = {0xEA, 0x00, 0x01, 0x40, 0x00, 0x08, 0x00};
    code.resize(0x100, 0xF4);
    const uint8_t toggle[] = {0x0F, 0x20, 0xC2, 0x81, 0xE2, 0xFF, 0xFF, 0xFF, 0x7F, 0x0F, 0x22, 0xC2, 0x81, 0xCA, 0x00, 0x00, 0x00, 0x80, 0x0F, 0x22, 0xC2, 0xCB};
    code.insert(code.end(), toggle, toggle + sizeof(toggle));
    return code;
}

// Code whose linear pages map elsewhere while paging is off keeps its links among them through
// the switches, since nothing reaches it there; a frame entered at a second linear page leaves
// the links it made at the first.
TEST(DynrecPages, LinksOfCodeMappedAwayFromItsFrames) {
    const struct {
        const char *name;
        std::vector<uint8_t> code;
        uint32_t ebx, edx;
        bool kept;  // no link goes, each is made once
    } cases[] = {
        // jmp far 08:400100h (the loop in the body's frame, below); at 20100h: mov edx, cr0;
        // and edx, 7FFFFFFFh; mov cr0, edx; or edx, 80000000h; mov cr0, edx; retf
        {"paging switched off and on between the calls", FarToTheLoop(), 20, 0x80000011, true},
        // mov ecx, 20; l: call 400000h; loop l; mov ecx, 20; m: call 800000h; loop m; hlt
        {"the body at its second linear page", {0xB9, 0x14, 0x00, 0x00, 0x00, 0xE8, 0xF6, 0xFF, 0x3D, 0x00, 0xE2, 0xF9, 0xB9, 0x14, 0x00, 0x00, 0x00, 0xE8, 0xEA, 0xFF, 0x7D, 0x00, 0xE2, 0xF9, 0xF4}, 20, 20, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Final normal = RunCode32(CPU_Core_Normal_Run, c.code, 1000, TwoAliasesOfABody);
        CPU_SET_CRX(0, cpu.cr0 & ~CR0_PAGING);
        EXPECT_EQ(normal.regs[3], c.ebx);
        EXPECT_EQ(normal.regs[2], c.edx);
        const DynStats before = dyn_stats;
        const Final dynamic = RunCode32(CPU_Core_Dynrec_Run, c.code, 1000, TwoAliasesOfABody);
        CPU_SET_CRX(0, cpu.cr0 & ~CR0_PAGING);
        ExpectSame(normal, dynamic);
        if (c.kept) {
            EXPECT_EQ(dyn_stats.links_unmapped, before.links_unmapped);
            EXPECT_LE(dyn_stats.links_made - before.links_made, 8u);
        }
    }
}

// A loop that rewrites the ModR/M byte of the instruction after its writer, in its own block
// (XOR BYTE [BX],20h toggles ADD AL,DL and ADD AL,DH): once the byte has been rewritten a few
// times the instruction is left to the interpreter, so the blocks around it stop covering it and
// the rewrites stop clearing them. Before, every pass cleared the block and translated it again.
TEST(DynrecPages, AModRMByteRewrittenOftenIsLeftToTheInterpreter) {
    const std::vector<uint8_t> code = {
        0xB9, 0x00, 0x01,  // mov cx,256
        0xBB, 0x0F, 0x00,  // mov bx,000Fh (the ModR/M byte below)
        0xBA, 0x01, 0x10,  // mov dx,1001h
        0x31, 0xC0,        // xor ax,ax
        0x80, 0x37, 0x20,  // again: xor byte [bx],20h
        0x00, 0xD0,        // add al,dl (add al,dh when toggled)
        0xE2, 0xF9,        // loop again
        0xF4,              // hlt
    };
    const Final normal = RunCode(CPU_Core_Normal_Run, code);
    EXPECT_EQ(normal.regs[0] & 0xFF, (128u * 0x10 + 128u) & 0xFF);
    const DynStats before = dyn_stats;
    const Final dynamic = RunCode(CPU_Core_Dynrec_Run, code);
    ExpectSame(normal, dynamic);
    EXPECT_LT(dyn_stats.blocks_translated - before.blocks_translated, 32u);
    EXPECT_TRUE(DynCodePage_CheckInvariants());
}

// A loop through more straight code than the translation area holds (256 KiB of ADD [EBX],AL
// and a DEC ECX / JNZ back), as a program that ran off into empty memory runs: each pass would
// translate every block again, as filling the area takes the regions of the blocks still in use.
// Enough of those within a second stop new translations for a while, the normal core runs the
// code meanwhile with the same result, and translating starts again once the while is over.
constexpr uint32_t kLongRun = 256 * 1024 + 10;  // 131077 instructions, not a multiple of 256
constexpr uint32_t kLongRunData = 0x100000;

void WriteLongRun() {
    for (uint32_t a = 0; a < kLongRun; a += 2) {
        mem_writeb(kCode + a, 0x00);
        mem_writeb(kCode + a + 1, 0x03);
    }
    const uint32_t end = kCode + kLongRun;
    mem_writeb(end, 0x49);      // dec ecx
    mem_writeb(end + 1, 0x0F);  // jnz kCode
    mem_writeb(end + 2, 0x85);
    mem_writed(end + 3, 0u - (kLongRun + 7));
    mem_writeb(end + 7, 0xF4);
    mem_writeb(kLongRunData, 0);
    reg_eax = 3;
    reg_ebx = kLongRunData;
    reg_ecx = 2;
}

// Runs the code from kCode to its HLT in slices of a millisecond of emulated time.
Final RunLongRun(CPU_Decoder core) {
    reg_eip = kCode;
    PIC_IRQCheck = 0;
    cpudecoder = core;
    CPU_Cycles = 0;
    Final f{};
    for (f.calls = 0; f.calls < 2000 && cpudecoder != HLT_Decode; f.calls++) {
        if (CPU_Cycles <= 0) {
            CPU_Cycles = 1000;
            PIC_Ticks++;
        }
        cpudecoder();
    }
    for (int r = 0; r < 8; r++) f.regs[r] = cpu_regs.regs[r].dword;
    f.eip = reg_eip;
    f.cycles = CPU_Cycles;
    f.memory.push_back(mem_readb(kLongRunData));
    cpudecoder = CPU_Core_Normal_Run;
    return f;
}

TEST(DynrecPages, CodeLongerThanTheAreaStopsTranslatingForAWhile) {
    FreshMachine(CPU_Core_Normal_Run);
    pmtest::EnterProtectedMode(0);
    WriteLongRun();
    const Final normal = RunLongRun(CPU_Core_Normal_Run);
    EXPECT_EQ(normal.memory[0], static_cast<uint8_t>(3 * 2 * (kLongRun / 2)));
    FreshMachine(CPU_Core_Dynrec_Run);
    pmtest::EnterProtectedMode(0);
    WriteLongRun();
    const uint32_t translated = dyn_stats.blocks_translated, wraps = DynRegion_Wraps();
    const Final dynamic = RunLongRun(CPU_Core_Dynrec_Run);
    for (int r = 0; r < 8; r++) EXPECT_EQ(normal.regs[r], dynamic.regs[r]) << "register " << r;
    EXPECT_EQ(normal.eip, dynamic.eip);
    EXPECT_EQ(normal.cycles, dynamic.cycles);
    EXPECT_EQ(normal.memory, dynamic.memory);
    // Two passes are 8192 blocks of 32 instructions; the area holds about a thousand.
    const uint32_t first = dyn_stats.blocks_translated - translated;
    EXPECT_GE(DynRegion_Wraps() - wraps, 1u);
    EXPECT_LT(first, 4096u);
    // A second later the code is translated again.
    PIC_Ticks += 1000;
    reg_ecx = 1;
    RunLongRun(CPU_Core_Dynrec_Run);
    EXPECT_GT(dyn_stats.blocks_translated - translated, first + 256);
    EXPECT_EQ(mem_readb(kLongRunData), static_cast<uint8_t>(3 * 3 * (kLongRun / 2)));
    EXPECT_TRUE(DynCodePage_CheckInvariants());
}
#else

KARVEL_DYNREC_NOT_BUILT(DynrecPages, NotRun)

#endif

}  // namespace
