// The recompiler's stack accesses and repeated string instructions against the normal core (on
// 32-bit ARM): SP wrapping in a 16-bit stack, 32-bit stacks, pushes and pops across a page end,
// into a page that is not present (the fault handler maps it), into translated code, and
// repeated strings cut by the slice budget, by a page fault part way, or with counts the block
// set and changed, at a block's end and in its middle.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/cores.h"
#include "cpu/paging.h"
#include "dynrec_not_built.h"
#include "dynrec_rig.h"
#include "hardware/memory.h"
#include "test_pmode_machine.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/code_page.h"
#include "cpu/recompiler/dynrec.h"
#endif

namespace {

using namespace dynrig;

#if KARVEL_DYNREC

// The bytes at [from, from + size) of physical memory appended to f's memory, for the pages
// outside the code page that a program writes.
Final WithMemory(Final f, uint32_t from, uint32_t size) {
    for (uint32_t a = from; a < from + size; a++) f.memory.push_back(phys_readb(a));
    return f;
}

// Each 16-bit program (2000:0000, SS = CS) on both cores at each slice; the stack page below the
// segment's end and the page after the code page and the next one's start are compared too.
void ExpectSame16(const std::vector<Program> &programs, std::initializer_list<int32_t> slices) {
    for (const Program &p : programs) {
        for (int32_t slice : slices) {
            SCOPED_TRACE(testing::Message() << p.name << ", slice " << slice);
            auto run = [&](CPU_Decoder core) {
                Final f = RunCode(core, p.code, slice);
                f = WithMemory(f, kCode + 0xFFF0, 0x20);
                return WithMemory(f, kCode + 0x1000, 0x1040);
            };
            ExpectSameOnTheCores(run);
        }
    }
}

TEST(DynrecStack, SixteenBitStacks) {
    const std::vector<Program> programs = {
        // mov esp, 12340004h; mov ax, 1111h; push ax; push 2222h; push byte -3; pop bx; pop cx;
        // pop dx; push sp; pop si; mov esp, 0ABCD0002h; mov eax, 55667788h; push eax (SP wraps,
        // the dword lies across the segment's end and a page end); pop edi; push word 7788h;
        // pop bp; mov sp, 0; pop ax; push ax; hlt
        {"SP wraps at 0",
         {0x66, 0xBC, 0x04, 0x00, 0x34, 0x12, 0xB8, 0x11, 0x11, 0x50, 0x68, 0x22, 0x22, 0x6A, 0xFD, 0x5B,
          0x59, 0x5A, 0x54, 0x5E, 0x66, 0xBC, 0x02, 0x00, 0xCD, 0xAB, 0x66, 0xB8, 0x88, 0x77, 0x66, 0x55,
          0x66, 0x50, 0x66, 0x5F, 0x68, 0x88, 0x77, 0x5D, 0xBC, 0x00, 0x00, 0x58, 0x50, 0xF4}},
        // mov sp, 1001h; mov ax, 0A1B2h; push ax (across the code page's end); mov eax, 01020304h;
        // push eax; pop ebx; pop cx; mov sp, 0800h; push cx; pop dx; hlt (all in the code page)
        {"a push across a page end and into the code page",
         {0xBC, 0x01, 0x10, 0xB8, 0xB2, 0xA1, 0x50, 0x66, 0xB8, 0x04, 0x03, 0x02, 0x01, 0x66, 0x50, 0x66,
          0x5B, 0x59, 0xBC, 0x00, 0x08, 0x51, 0x5A, 0xF4}},
        // mov sp, 0806h; mov word [0600h], g; call f; mov bx, 0600h; call [bx]; mov ax, g;
        // call ax; push word [0600h]; pop word [0602h]; mov sp, 0; call h (pushes at FFFEh);
        // mov sp, 0FFFCh; call h (ret 8 carries into ESP's upper half, as on the interpreter);
        // push sp (into an earlier block's bytes); pop di; hlt;
        // f: inc si; ret; g: inc di; ret; h: inc bp; ret 8
        {"calls and returns",
         {0xBC, 0x06, 0x08, 0xC7, 0x06, 0x00, 0x06, 0x2F, 0x00, 0xE8, 0x21, 0x00, 0xBB, 0x00, 0x06, 0xFF,
          0x17, 0xB8, 0x2F, 0x00, 0xFF, 0xD0, 0xFF, 0x36, 0x00, 0x06, 0x8F, 0x06, 0x02, 0x06, 0xBC, 0x00,
          0x00, 0xE8, 0x0D, 0x00, 0xBC, 0xFC, 0xFF, 0xE8, 0x07, 0x00, 0x54, 0x5F, 0xF4, 0x46, 0xC3, 0x47,
          0xC3, 0x45, 0xC2, 0x08, 0x00}},
        // mov sp, t + 2; push 4040h (inc ax; inc ax over the NOPs at t, in the running block);
        // nop; nop; t: nop; nop; mov sp, u + 2; call v (the return address over u); u: nop; nop;
        // hlt; v: ret
        {"pushes into the running block",
         {0xBC, 0x0A, 0x00, 0x68, 0x40, 0x40, 0x90, 0x90, 0x90, 0x90, 0xBC, 0x12, 0x00, 0xE8, 0x03, 0x00,
          0x90, 0x90, 0xF4, 0xC3}},
        // Translated twice with a word pushed across the end of the page below in between, whose
        // high byte makes the NOP at the start an INC AX: s: nop; inc cx; cmp cx, 2; je d;
        // mov ax, 1000h; mov ss, ax; mov sp, 1; mov [ss:0FF00h], ax; mov bx, 4000h; push bx;
        // jmp s; d: hlt
        {"a push across a page end into the running block",
         {0x90, 0x41, 0x83, 0xF9, 0x02, 0x74, 0x12, 0xB8, 0x00, 0x10, 0x8E, 0xD0, 0xBC, 0x01, 0x00, 0x36,
          0xA3, 0x00, 0xFF, 0xBB, 0x00, 0x40, 0x53, 0xEB, 0xE7, 0xF4}},
    };
    ExpectSame16(programs, {1000, 5, 1});
}

// Flat 32-bit code at CPL 0, paging off: a 32-bit stack, then a 16-bit stack segment.
TEST(DynrecStack, ThirtyTwoBitCode) {
    // mov esp, 20808h; push dword 11223344h; push byte -1; push word 5566h; pop ax; pop ebx;
    // pop ecx; call f; mov dword [20700h], g; call [20700h]; mov eax, g; call eax;
    // push dword [20700h]; pop dword [20704h]; call h; mov esp, 21002h; push dword 0CAFEBABEh
    // (across a page end); pop edx; push esp; pop esi; mov ax, 38h; mov ss, ax (16-bit stack);
    // mov esp, 12340002h; push dword 99887766h (SP wraps); pop edi; mov esp, 56780806h; call f;
    // push sp; pop bx; mov ax, 10h; mov ss, ax; hlt; f: inc ebp; ret; g: inc ebp; ret;
    // h: inc ebp; ret 8
    const std::vector<uint8_t> code = {
        0xBC, 0x08, 0x08, 0x02, 0x00, 0x68, 0x44, 0x33, 0x22, 0x11, 0x6A, 0xFF, 0x66, 0x68, 0x66, 0x55,
        0x66, 0x58, 0x5B, 0x59, 0xE8, 0x5B, 0x00, 0x00, 0x00, 0xC7, 0x05, 0x00, 0x07, 0x02, 0x00, 0x76,
        0x00, 0x02, 0x00, 0xFF, 0x15, 0x00, 0x07, 0x02, 0x00, 0xB8, 0x76, 0x00, 0x02, 0x00, 0xFF, 0xD0,
        0xFF, 0x35, 0x00, 0x07, 0x02, 0x00, 0x8F, 0x05, 0x04, 0x07, 0x02, 0x00, 0xE8, 0x37, 0x00, 0x00,
        0x00, 0xBC, 0x02, 0x10, 0x02, 0x00, 0x68, 0xBE, 0xBA, 0xFE, 0xCA, 0x5A, 0x54, 0x5E, 0x66, 0xB8,
        0x38, 0x00, 0x8E, 0xD0, 0xBC, 0x02, 0x00, 0x34, 0x12, 0x68, 0x66, 0x77, 0x88, 0x99, 0x5F, 0xBC,
        0x06, 0x08, 0x78, 0x56, 0xE8, 0x0B, 0x00, 0x00, 0x00, 0x66, 0x54, 0x66, 0x5B, 0x66, 0xB8, 0x10,
        0x00, 0x8E, 0xD0, 0xF4, 0x45, 0xC3, 0x45, 0xC3, 0x45, 0xC2, 0x08, 0x00};
    for (int32_t slice : {1000, 5, 1}) {
        SCOPED_TRACE(slice);
        auto run = [&](CPU_Decoder core) {
            Final f = RunCode32(core, code, slice);
            f = WithMemory(f, 0xFFF0, 0x20);
            f = WithMemory(f, 0x7F0, 0x20);
            return WithMemory(f, kCode + 0x1000, 0x10);
        };
        const Final normal = run(CPU_Core_Normal_Run);
        EXPECT_EQ(normal.regs[7], 0x99887766u);
        EXPECT_EQ(normal.regs[4], 0x56780806u);
        FreshCache();
        ExpectSame(normal, run(CPU_Core_Dynrec_Run));
        EXPECT_TRUE(DynCodePage_CheckInvariants());
    }
}

// Paged flat 32-bit code at cpl with the pages at 50000h, 52000h and 54000h not present; the
// page-fault handler (CPL 0, on the ring-0 stack at 9000h) maps the page CR2 names and returns,
// and HLT at CPL 3 goes through #GP to a HLT at CPL 0.
constexpr uint32_t kHandler = 0x30000, kHalt = 0x30100, kDir = 0x70000, kTable = 0x71000;
constexpr uint32_t kMissing[3] = {0x50000, 0x52000, 0x54000};

void PagedSetup() {
    const Descriptor pf = pmtest::Gate(pmtest::SEL_CODE0, kHandler, DESC_386_INT_GATE, 0);
    mem_writed(pmtest::kIdtBase + 14 * 8, pf.lo);
    mem_writed(pmtest::kIdtBase + 14 * 8 + 4, pf.hi);
    const Descriptor gp = pmtest::Gate(pmtest::SEL_CODE0, kHalt, DESC_386_INT_GATE, 0);
    mem_writed(pmtest::kIdtBase + 13 * 8, gp.lo);
    mem_writed(pmtest::kIdtBase + 13 * 8 + 4, gp.hi);
    // push eax; push ebx; mov eax, cr2; shr eax, 12; lea ebx, [kTable + eax * 4]; shl eax, 12;
    // or eax, 7; mov [ebx], eax; pop ebx; pop eax; add esp, 4; iretd
    const uint8_t handler[] = {0x50, 0x53, 0x0F, 0x20, 0xD0, 0xC1, 0xE8, 0x0C, 0x8D, 0x1C, 0x85, 0x00, 0x10, 0x07, 0x00,
                               0xC1, 0xE0, 0x0C, 0x83, 0xC8, 0x07, 0x89, 0x03, 0x5B, 0x58, 0x83, 0xC4, 0x04, 0xCF};
    for (uint32_t i = 0; i < sizeof(handler); i++) mem_writeb(kHandler + i, handler[i]);
    mem_writeb(kHalt, 0xF4);
    for (uint32_t i = 0; i < 1024; i++) mem_writed(kTable + i * 4, (i << 12) | 7);
    for (uint32_t m : kMissing) mem_writed(kTable + (m >> 12) * 4, 0);
    mem_writed(kDir, kTable | 7);
    for (uint32_t i = 1; i < 1024; i++) mem_writed(kDir + i * 4, 0);
    // What the pages hold once mapped.
    for (uint32_t m : kMissing)
        for (uint32_t a = m; a < m + 0x1000; a += 4) mem_writed(a, a * 0x9E3779B1u);
    mem_writed(0x52808, kCode + 6);  // the return address of the RET program below
    PAGING_SetDirBase(kDir);
    PAGING_Enable(true);
}

Final RunPaged(CPU_Decoder core, const std::vector<uint8_t> &code, int32_t slice, uint32_t cpl) {
    pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
    LoadCode(code);
    pmtest::EnterProtectedMode(cpl);
    PagedSetup();
    reg_eip = kCode;
    Final f = RunToHlt(core, slice);
    PAGING_Enable(false);
    f = WithMemory(f, 0x8FE0, 0x20);  // the ring-0 stack: the frames of the last faults
    for (uint32_t m : kMissing) {
        f = WithMemory(f, m - 0x40, 0x80);
        f = WithMemory(f, m + 0x7F0, 0x20);
    }
    return f;
}

// same_returns false: the cores may return to the caller a different number of times on the
// way to the same state.
void ExpectSamePaged(const std::vector<Program> &programs, uint32_t cpl, bool same_returns = true) {
    for (const Program &p : programs) {
        for (int32_t slice : {1000, 7, 2}) {
            SCOPED_TRACE(testing::Message() << p.name << ", slice " << slice);
            const Final normal = RunPaged(CPU_Core_Normal_Run, p.code, slice, cpl);
            if (cpl == 3) {
                EXPECT_EQ(normal.eip, kHalt + 1);
            }
            FreshCache();
            Final dynamic = RunPaged(CPU_Core_Dynrec_Run, p.code, slice, cpl);
            if (!same_returns) dynamic.calls = normal.calls;
            ExpectSame(normal, dynamic);
            EXPECT_TRUE(DynCodePage_CheckInvariants());
        }
    }
}

// At CPL 3, so that the fault's frame goes onto the ring-0 stack rather than the one faulting.
TEST(DynrecStack, PushesAndPopsIntoAPageThatIsNotPresent) {
    const std::vector<Program> programs = {
        // mov esp, 50800h; push dword 11112222h; push word 3333h; pop ax; pop ebx; hlt
        {"push", {0xBC, 0x00, 0x08, 0x05, 0x00, 0x68, 0x22, 0x22, 0x11, 0x11, 0x66, 0x68, 0x33, 0x33, 0x66, 0x58,
                  0x5B, 0xF4}},
        // mov esp, 52800h; pop eax; pop cx; hlt
        {"pop", {0xBC, 0x00, 0x28, 0x05, 0x00, 0x58, 0x66, 0x59, 0xF4}},
        // mov esp, 50800h; call f; hlt; f: mov ebx, [esp]; ret
        {"call", {0xBC, 0x00, 0x08, 0x05, 0x00, 0xE8, 0x01, 0x00, 0x00, 0x00, 0xF4, 0x8B, 0x1C, 0x24, 0xC3}},
        // mov esp, 52808h; ret (to the HLT after it)
        {"ret", {0xBC, 0x08, 0x28, 0x05, 0x00, 0xC3, 0xF4}},
        // Each page touched first, so that the translation buffer maps it: mov [4FF00h], eax;
        // mov esp, 50002h; push dword 77778888h (its high half in 50000h's page); pop eax;
        // mov ebx, [53F00h]; mov esp, 53FFEh; pop ebx (its high half in 54000h's page);
        // mov ecx, [51F00h]; mov esp, 51FFEh; pop ecx (the same in 52000h's); hlt
        {"across the page end", {0xA3, 0x00, 0xFF, 0x04, 0x00, 0xBC, 0x02, 0x00, 0x05, 0x00, 0x68, 0x88, 0x88, 0x77,
                                 0x77, 0x58, 0x8B, 0x1D, 0x00, 0x3F, 0x05, 0x00, 0xBC, 0xFE, 0x3F, 0x05, 0x00, 0x5B,
                                 0x8B, 0x0D, 0x00, 0x1F, 0x05, 0x00, 0xBC, 0xFE, 0x1F, 0x05, 0x00, 0x59, 0xF4}},
    };
    ExpectSamePaged(programs, 3);
}

TEST(DynrecStack, RepeatedStringsFaultingPartWay) {
    const std::vector<Program> programs = {
        // mov edi, 50000h - 40; mov ecx, 100; mov al, 77h; rep stosb; mov esi, 52000h - 6;
        // mov edi, 20800h; mov ecx, 30; rep movsw; mov esi, 51FF0h; mov ecx, 10; rep lodsd; std;
        // mov esi, 20900h; mov edi, 54010h; mov ecx, 40; rep movsb; cld; hlt
        {"moves", {0xBF, 0xD8, 0xFF, 0x04, 0x00, 0xB9, 0x64, 0x00, 0x00, 0x00, 0xB0, 0x77, 0xF3, 0xAA, 0xBE, 0xFA,
                   0x1F, 0x05, 0x00, 0xBF, 0x00, 0x08, 0x02, 0x00, 0xB9, 0x1E, 0x00, 0x00, 0x00, 0xF3, 0x66, 0xA5,
                   0xBE, 0xF0, 0x1F, 0x05, 0x00, 0xB9, 0x0A, 0x00, 0x00, 0x00, 0xF3, 0xAD, 0xFD, 0xBE, 0x00, 0x09,
                   0x02, 0x00, 0xBF, 0x10, 0x40, 0x05, 0x00, 0xB9, 0x28, 0x00, 0x00, 0x00, 0xF3, 0xA4, 0xFC, 0xF4}},
    };
    ExpectSamePaged(programs, 0);
    // The same with the block going on after each: mov edi, 50000h - 40; mov ecx, 100;
    // mov al, 77h; rep stosb; add ebx, ecx; inc edx; mov esi, 52000h - 6; mov edi, 20800h;
    // mov ecx, 30; rep movsw; add ebx, esi; xor edx, edi; mov esi, 51FF0h; mov ecx, 10;
    // rep lodsd; add ebx, eax; std; mov esi, 20900h; mov edi, 54010h; mov ecx, 40; rep movsb;
    // cld; add ebx, edi; adc edx, [20900h]; hlt
    ExpectSamePaged({{"moves in the middle of a block",
                      {0xBF, 0xD8, 0xFF, 0x04, 0x00, 0xB9, 0x64, 0x00, 0x00, 0x00, 0xB0, 0x77, 0xF3, 0xAA, 0x01, 0xCB,
                       0x42, 0xBE, 0xFA, 0x1F, 0x05, 0x00, 0xBF, 0x00, 0x08, 0x02, 0x00, 0xB9, 0x1E, 0x00, 0x00, 0x00,
                       0xF3, 0x66, 0xA5, 0x01, 0xF3, 0x31, 0xFA, 0xBE, 0xF0, 0x1F, 0x05, 0x00, 0xB9, 0x0A, 0x00, 0x00,
                       0x00, 0xF3, 0xAD, 0x01, 0xC3, 0xFD, 0xBE, 0x00, 0x09, 0x02, 0x00, 0xBF, 0x10, 0x40, 0x05, 0x00,
                       0xB9, 0x28, 0x00, 0x00, 0x00, 0xF3, 0xA4, 0xFC, 0x01, 0xFB, 0x13, 0x15, 0x00, 0x09, 0x02, 0x00,
                       0xF4}}},
                    0);
    // A compare runs to its end whatever the budget. On the normal core the fault's handler runs
    // inside the instruction, which then goes on; the dynamic core hands the rest of it to the
    // interpreter, which returns at other points of the way (in the next slice when the budget
    // is spent, or when the handler takes the cycles it was given). The state they reach is the
    // same.
    // mov esi, 20400h; mov edi, 53FF8h; mov ecx, 20; repe cmpsb; hlt
    // The second one goes on after it: lahf; add ebx, ecx; inc edx; hlt.
    ExpectSamePaged({{"compare", {0xBE, 0x00, 0x04, 0x02, 0x00, 0xBF, 0xF8, 0x3F, 0x05, 0x00, 0xB9, 0x14, 0x00, 0x00,
                                  0x00, 0xF3, 0xA6, 0xF4}},
                     {"compare in the middle of a block",
                      {0xBE, 0x00, 0x04, 0x02, 0x00, 0xBF, 0xF8, 0x3F, 0x05, 0x00, 0xB9, 0x14, 0x00, 0x00, 0x00, 0xF3,
                       0xA6, 0x9F, 0x01, 0xCB, 0x42, 0xF4}}},
                    0, false);
}

TEST(DynrecStack, RepeatedStringsCutByTheBudget) {
    const std::vector<Program> programs = {
        // mov ax, 2100h; mov ds, ax; mov es, ax (the page after the code page, which the
        // translation buffer maps directly); cld; mov ax, 1357h; mov di, 400h; mov cx, 64; rep stosw; mov si, 400h; mov di, 800h;
        // mov cx, 37; rep movsb; mov cx, 21; rep movsw; mov cx, 9; a32 rep movsd; mov al, 5Ah;
        // mov cx, 50; rep stosb; mov ax, 1234h; mov cx, 13; rep stosw; std; mov cx, 11;
        // rep movsb; mov cx, 5; rep stosw; cld; mov si, 402h; mov di, 401h; mov cx, 20;
        // rep movsb; mov si, 400h; mov di, 401h; mov cx, 20; rep movsb (onto itself);
        // mov cx, 0; rep movsb; mov cx, 1; rep stosb; mov si, 400h; mov cx, 7; rep lodsb;
        // mov si, 400h; mov di, 800h; mov cx, 30; repe cmpsb; mov al, 5Ah; mov cx, 40;
        // repne scasb; mov di, 0FF0h; mov cx, 40; rep stosb (across the page end); hlt
        {"one of each",
         {0xB8, 0x00, 0x21, 0x8E, 0xD8, 0x8E, 0xC0, 0xFC, 0xB8, 0x57, 0x13, 0xBF, 0x00, 0x04, 0xB9, 0x40, 0x00, 0xF3, 0xAB, 0xBE, 0x00, 0x04, 0xBF,
          0x00, 0x08, 0xB9, 0x25, 0x00, 0xF3, 0xA4, 0xB9, 0x15, 0x00, 0xF3, 0xA5, 0xB9, 0x09, 0x00, 0xF3,
          0x66, 0x67, 0xA5, 0xB0, 0x5A, 0xB9, 0x32, 0x00, 0xF3, 0xAA, 0xB8, 0x34, 0x12, 0xB9, 0x0D, 0x00,
          0xF3, 0xAB, 0xFD, 0xB9, 0x0B, 0x00, 0xF3, 0xA4, 0xB9, 0x05, 0x00, 0xF3, 0xAB, 0xFC, 0xBE, 0x02,
          0x04, 0xBF, 0x01, 0x04, 0xB9, 0x14, 0x00, 0xF3, 0xA4, 0xBE, 0x00, 0x04, 0xBF, 0x01, 0x04, 0xB9,
          0x14, 0x00, 0xF3, 0xA4, 0xB9, 0x00, 0x00, 0xF3, 0xA4, 0xB9, 0x01, 0x00, 0xF3, 0xAA, 0xBE, 0x00,
          0x04, 0xB9, 0x07, 0x00, 0xF3, 0xAC, 0xBE, 0x00, 0x04, 0xBF, 0x00, 0x08, 0xB9, 0x1E, 0x00, 0xF3,
          0xA6, 0xB0, 0x5A, 0xB9, 0x28, 0x00, 0xF2, 0xAE, 0xBF, 0xF0, 0x0F, 0xB9, 0x28, 0x00, 0xF3, 0xAA,
          0xF4}},
        // mov ax, 2100h; mov ds, ax; mov es, ax; mov bp, 6; l: mov si, 400h; mov di, 0A00h; mov cx, 16; rep movsw; mov di, 0B00h;
        // mov cx, 32; mov al, bl; inc bx; rep stosb; dec bp; jnz l; hlt
        {"in a loop",
         {0xB8, 0x00, 0x21, 0x8E, 0xD8, 0x8E, 0xC0, 0xBD, 0x06, 0x00, 0xBE, 0x00, 0x04, 0xBF, 0x00, 0x0A, 0xB9, 0x10, 0x00, 0xF3, 0xA5, 0xBF, 0x00,
          0x0B, 0xB9, 0x20, 0x00, 0x88, 0xD8, 0x43, 0xF3, 0xAA, 0x4D, 0x75, 0xE7, 0xF4}},
        // Word and dword fills of one byte repeated and of nearly so: mov ax, 2100h; mov ds, ax;
        // mov es, ax; cld; mov di, 100h; mov ax, 5555h; mov cx, 40; rep stosw; mov ax, 5556h;
        // mov cx, 9; rep stosw; mov eax, 77777777h; mov cx, 12; rep stosd; mov eax, 77777778h;
        // mov cx, 5; rep stosd; hlt
        {"fills",
         {0xB8, 0x00, 0x21, 0x8E, 0xD8, 0x8E, 0xC0, 0xFC, 0xBF, 0x00, 0x01, 0xB8, 0x55, 0x55, 0xB9, 0x28,
          0x00, 0xF3, 0xAB, 0xB8, 0x56, 0x55, 0xB9, 0x09, 0x00, 0xF3, 0xAB, 0x66, 0xB8, 0x77, 0x77, 0x77,
          0x77, 0xB9, 0x0C, 0x00, 0xF3, 0x66, 0xAB, 0x66, 0xB8, 0x78, 0x77, 0x77, 0x77, 0xB9, 0x05, 0x00,
          0xF3, 0x66, 0xAB, 0xF4}},
        // The index wrapping at 64 KiB inside a page (ES base 21080h): mov ax, 2108h; mov es, ax;
        // mov di, 0FFF8h; mov cx, 12; mov al, 33h; rep stosb; mov di, 0FFFCh; mov si, 100h;
        // mov cx, 3; rep movsw; hlt
        {"the index wrapping",
         {0xB8, 0x08, 0x21, 0x8E, 0xC0, 0xBF, 0xF8, 0xFF, 0xB9, 0x0C, 0x00, 0xB0, 0x33, 0xF3, 0xAA, 0xBF,
          0xFC, 0xFF, 0xBE, 0x00, 0x01, 0xB9, 0x03, 0x00, 0xF3, 0xA5, 0xF4}},
        // Counts set by a MOV and changed before the string instruction, and counts outside the
        // inline form's reach: mov ax, 2100h; mov ds, ax; mov es, ax; cld; mov di, 100h;
        // mov al, 11h; mov cx, 40; dec cx; rep stosb; mov cx, 40; mov cl, 3; rep stosb;
        // mov cx, 40; mov bx, 7; xchg bx, cx; rep stosb; mov cx, 40; push 5; pop cx; rep stosb;
        // mov si, 100h; mov cx, 2; rep movsb; mov cx, 900h; rep stosb; hlt
        {"counts changed after they were set",
         {0xB8, 0x00, 0x21, 0x8E, 0xD8, 0x8E, 0xC0, 0xFC, 0xBF, 0x00, 0x01, 0xB0, 0x11, 0xB9, 0x28, 0x00,
          0x49, 0xF3, 0xAA, 0xB9, 0x28, 0x00, 0xB1, 0x03, 0xF3, 0xAA, 0xB9, 0x28, 0x00, 0xBB, 0x07, 0x00,
          0x87, 0xCB, 0xF3, 0xAA, 0xB9, 0x28, 0x00, 0x6A, 0x05, 0x59, 0xF3, 0xAA, 0xBE, 0x00, 0x01, 0xB9,
          0x02, 0x00, 0xF3, 0xA4, 0xB9, 0x00, 0x09, 0xF3, 0xAA, 0xF4}},
        // Translated twice with a run stored across the end of the page below in between, whose
        // last byte makes the NOP at the start an INC AX: s: nop; inc cx; cmp cx, 2; je d;
        // mov bx, 1FF0h; mov es, bx; mov [es:0], al; mov di, 0F0h; mov al, 40h; push cx;
        // mov cx, 17; rep stosb; pop cx; jmp s; d: hlt
        {"a run across a page end into the running block",
         {0x90, 0x41, 0x83, 0xF9, 0x02, 0x74, 0x17, 0xBB, 0xF0, 0x1F, 0x8E, 0xC3, 0x26, 0xA2, 0x00, 0x00,
          0xBF, 0xF0, 0x00, 0xB0, 0x40, 0x51, 0xB9, 0x11, 0x00, 0xF3, 0xAA, 0x59, 0xEB, 0xE2, 0xF4}},
    };
    ExpectSame16(programs, {1000, 61, 16, 7, 3, 2, 1});
}

// code at page offset `at` of the code page, reached by a near jump from offset 0.
std::vector<uint8_t> CodeAt(uint32_t at, const std::vector<uint8_t> &code) {
    std::vector<uint8_t> all = {0xE9, static_cast<uint8_t>(at - 3), static_cast<uint8_t>((at - 3) >> 8)};
    all.resize(at, 0xF4);
    all.insert(all.end(), code.begin(), code.end());
    return all;
}

// Repeated strings the block goes on after: the slice's end inside them or in the instructions
// after, counts of 0, DF set, runs across a page end and the instruction itself across one.
TEST(DynrecStack, RepeatedStringsInTheMiddleOfABlock) {
    // mov ax, 2100h; mov es, ax; mov ds, ax; mov si, 100h; mov di, 700h; mov cx, 9; rep movsw;
    // inc ax; add bx, cx; mov cx, 300; mov al, 11h; rep stosb; add bx, di; hlt
    const std::vector<uint8_t> across = {0xB8, 0x00, 0x21, 0x8E, 0xC0, 0x8E, 0xD8, 0xBE, 0x00, 0x01, 0xBF,
                                         0x00, 0x07, 0xB9, 0x09, 0x00, 0xF3, 0xA5, 0x40, 0x01, 0xCB, 0xB9,
                                         0x2C, 0x01, 0xB0, 0x11, 0xF3, 0xAA, 0x01, 0xFB, 0xF4};
    const std::vector<Program> programs = {
        // mov ax, 2100h; mov ds, ax; mov es, ax; cld; mov si, 400h; mov di, 800h; mov cx, 37;
        // rep movsb; add ax, cx; inc bx; mov dx, di; mov cx, 21; rep movsw; sub dx, si;
        // xor bp, dx; mov cx, 50; mov al, 5Ah; rep stosb; inc bx; add [900h], bx; mov cx, 13;
        // rep stosw; adc bp, [410h]; std; mov cx, 11; rep movsb; inc bx; mov cx, 5; rep stosw;
        // cld; add bx, di; mov cx, 0; rep movsb; inc bx; rep stosw; add bx, ax; mov si, 400h;
        // mov cx, 7; rep lodsb; add bx, ax; mov si, 400h; mov di, 800h; mov cx, 30; repe cmpsb;
        // pushf; inc bx; mov al, 5Ah; mov cx, 40; repne scasb; pushf; pop dx; pop bp; inc bx;
        // mov di, 0FF0h; mov cx, 40; rep stosb (across the page end); add bx, di; hlt
        {"one of each",
         {0xB8, 0x00, 0x21, 0x8E, 0xD8, 0x8E, 0xC0, 0xFC, 0xBE, 0x00, 0x04, 0xBF, 0x00, 0x08, 0xB9, 0x25,
          0x00, 0xF3, 0xA4, 0x01, 0xC8, 0x43, 0x89, 0xFA, 0xB9, 0x15, 0x00, 0xF3, 0xA5, 0x29, 0xF2, 0x31,
          0xD5, 0xB9, 0x32, 0x00, 0xB0, 0x5A, 0xF3, 0xAA, 0x43, 0x01, 0x1E, 0x00, 0x09, 0xB9, 0x0D, 0x00,
          0xF3, 0xAB, 0x13, 0x2E, 0x10, 0x04, 0xFD, 0xB9, 0x0B, 0x00, 0xF3, 0xA4, 0x43, 0xB9, 0x05, 0x00,
          0xF3, 0xAB, 0xFC, 0x01, 0xFB, 0xB9, 0x00, 0x00, 0xF3, 0xA4, 0x43, 0xF3, 0xAB, 0x01, 0xC3, 0xBE,
          0x00, 0x04, 0xB9, 0x07, 0x00, 0xF3, 0xAC, 0x01, 0xC3, 0xBE, 0x00, 0x04, 0xBF, 0x00, 0x08, 0xB9,
          0x1E, 0x00, 0xF3, 0xA6, 0x9C, 0x43, 0xB0, 0x5A, 0xB9, 0x28, 0x00, 0xF2, 0xAE, 0x9C, 0x5A, 0x5D,
          0x43, 0xBF, 0xF0, 0x0F, 0xB9, 0x28, 0x00, 0xF3, 0xAA, 0x01, 0xFB, 0xF4}},
        // The counts changing each round, so that the slice ends at every point of the loop:
        // mov ax, 2100h; mov ds, ax; mov es, ax; mov bp, 40; l: mov si, 400h; mov di, 0A00h;
        // mov cx, bp; add cx, 3; rep movsw; inc ax; add bx, ax; xor dx, bx; mov cx, bp;
        // mov al, dl; mov di, 0B00h; rep stosb; inc si; add dx, di; dec bp; jnz l; hlt
        {"in a loop",
         {0xB8, 0x00, 0x21, 0x8E, 0xD8, 0x8E, 0xC0, 0xBD, 0x28, 0x00, 0xBE, 0x00, 0x04, 0xBF, 0x00, 0x0A,
          0x89, 0xE9, 0x83, 0xC1, 0x03, 0xF3, 0xA5, 0x40, 0x01, 0xC3, 0x31, 0xDA, 0x89, 0xE9, 0x88, 0xD0,
          0xBF, 0x00, 0x0B, 0xF3, 0xAA, 0x46, 0x01, 0xFA, 0x4D, 0x75, 0xDF, 0xF4}},
        // The first REP MOVSW with its prefix in the code page's last byte, then ending there.
        {"the instruction across the page end", CodeAt(0xFEF, across)},
        {"the instruction ending at the page end", CodeAt(0xFEE, across)},
    };
    ExpectSame16(programs, {1000, 61, 16, 7, 3, 2, 1});
}

// mov ax, 2100h; mov ds, ax; mov es, ax; mov bp, 200; l: mov si, 400h; mov di, 0A00h;
// mov cx, 16; rep movsw; mov di, 0B00h; mov cx, 32; mov al, bl; inc bx; rep stosb; dec bp;
// jnz l; hlt. The loop is one block, the repeated strings inside it.
TEST(DynrecStack, ALoopOfRepeatedStringsIsOneBlock) {
    FreshCache();
    const std::vector<uint8_t> code = {0xB8, 0x00, 0x21, 0x8E, 0xD8, 0x8E, 0xC0, 0xBD, 0xC8, 0x00, 0xBE, 0x00,
                                       0x04, 0xBF, 0x00, 0x0A, 0xB9, 0x10, 0x00, 0xF3, 0xA5, 0xBF, 0x00, 0x0B,
                                       0xB9, 0x20, 0x00, 0x88, 0xD8, 0x43, 0xF3, 0xAA, 0x4D, 0x75, 0xE7, 0xF4};
    const DynStats before = dyn_stats;
    const Final f = RunCode(CPU_Core_Dynrec_Run, code, 100000);
    EXPECT_EQ(f.regs[3] & 0xFFFF, 200u);  // BX
    EXPECT_LE(dyn_stats.blocks_translated - before.blocks_translated, 3u);
    ExpectSame(RunCode(CPU_Core_Normal_Run, code, 100000), f);
    EXPECT_TRUE(DynCodePage_CheckInvariants());
}

// jmp start; r: inc ax; ret; start: xor ax,ax; mov cx,500; l: call r; call r; call r; loop l;
// hlt. The RET's block returns to three callers in turn: two of them predicted, the third
// found by the dispatcher each round.
TEST(DynrecStack, ARoutineReturningToThreeCallers) {
    FreshCache();
    const std::vector<uint8_t> code = {0xEB, 0x02, 0x40, 0xC3, 0x31, 0xC0, 0xB9, 0xF4, 0x01, 0xE8, 0xF6,
                                       0xFF, 0xE8, 0xF3, 0xFF, 0xE8, 0xF0, 0xFF, 0xE2, 0xF5, 0xF4};
    for (const int32_t slice : {100000, 997}) {
        SCOPED_TRACE(testing::Message() << "slice " << slice);
        const Final f = RunCode(CPU_Core_Dynrec_Run, code, slice);
        if (slice == 100000) EXPECT_EQ(f.regs[0] & 0xFFFF, 1500u);  // AX
        ExpectSame(RunCode(CPU_Core_Normal_Run, code, slice), f);
        EXPECT_TRUE(DynCodePage_CheckInvariants());
    }
}

// xor ax,ax; mov cx,500; l: call r; add bx,ax; loop l; hlt; 100 bytes of HLT; r: inc ax; ret.
// The block goes on through the call over the bytes between and back after the RET: the loop
// is one block, linked to itself once.
TEST(DynrecStack, ABlockGoesOnThroughACallOverAHundredBytes) {
    FreshCache();
    std::vector<uint8_t> code = {0x31, 0xC0, 0xB9, 0xF4, 0x01, 0xE8, 0x69, 0x00, 0x01, 0xC3, 0xE2, 0xF9, 0xF4};
    code.resize(113, 0xF4);
    code.insert(code.end(), {0x40, 0xC3});
    const DynStats before = dyn_stats;
    const Final f = RunCode(CPU_Core_Dynrec_Run, code, 100000);
    EXPECT_EQ(f.regs[3] & 0xFFFF, static_cast<uint32_t>((500 * 501 / 2) & 0xFFFF));  // BX
    EXPECT_LE(dyn_stats.links_made - before.links_made, 2u);
    ExpectSame(RunCode(CPU_Core_Normal_Run, code, 100000), f);
    EXPECT_TRUE(DynCodePage_CheckInvariants());
}

#else

KARVEL_DYNREC_NOT_BUILT(DynrecStack, NotRun)

#endif  // KARVEL_DYNREC

}  // namespace
