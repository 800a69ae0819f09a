// The same short real-mode programs on every core: the simple and prefetch cores (and the
// recompiler where it is built) must leave the registers, flags and memory the normal core
// leaves, call by call, with the same return values and cycle counts per slice; the full core
// the same final state.
#include <gtest/gtest.h>

#include <iterator>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/core_prefetch.h"
#include "cpu/cores.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/dynrec.h"
#endif
#include "hardware/pic.h"
#include "test_pmode_machine.h"

namespace {

constexpr uint16_t kCodeSeg = 0x2000;
constexpr uint16_t kDataSeg = 0x3000;
constexpr uint16_t kStackSeg = 0x4000;
constexpr uint16_t kHandlerSeg = 0x5000;  // vector v's handler at offset 16 v
constexpr uint32_t kCompareBytes = 0x60000;
constexpr int kMaxCalls = 4000;

struct Core {
    const char *name;
    CPU_Decoder run;
    bool same_cycles;      // counts one cycle per instruction as the normal core does
    bool single_steps;
};

struct Program {
    const char *name;
    std::vector<uint8_t> code;
    int32_t slice;
    uint32_t probe = 0;          // linear address of a word the program must leave ...
    uint16_t probe_value = 0;    // ... holding this value on the normal core
    bool single_steps = false;   // the full core never single-steps
};

// What one call of the decoder left behind.
struct Step {
    int32_t ret;
    int32_t cycles;
    uint32_t regs[8];
    uint32_t eip, flags;
    uint16_t cs, ss, ds, es;
    bool operator==(const Step &o) const { return std::memcmp(this, &o, sizeof(Step)) == 0; }
};

struct Outcome {
    std::vector<Step> steps;
    std::vector<uint8_t> memory;
    bool halted = false;
};

std::string Describe(const Step &s) {
    char buf[256];
    std::snprintf(buf, sizeof(buf),
                  "ret=%d cycles=%d eax=%08x ecx=%08x edx=%08x ebx=%08x esp=%08x ebp=%08x esi=%08x edi=%08x "
                  "cs:eip=%04x:%08x flags=%08x ds=%04x es=%04x ss=%04x",
                  s.ret, s.cycles, s.regs[0], s.regs[1], s.regs[2], s.regs[3], s.regs[4], s.regs[5], s.regs[6],
                  s.regs[7], s.cs, s.eip, s.flags, s.ds, s.es, s.ss);
    return buf;
}

void PutHandler(uint32_t vector, const std::vector<uint8_t> &code) {
    for (size_t i = 0; i < code.size(); i++)
        real_writeb(kHandlerSeg, static_cast<uint16_t>(vector * 16 + i), code[i]);
}

void Reset(const Program &p) {
    pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
    CPU_PrefetchQueueSize = 16;
    CPU_Core_Prefetch_Flush();
    SegSet16(cs, kCodeSeg);
    SegSet16(ds, kDataSeg);
    SegSet16(es, kDataSeg);
    SegSet16(ss, kStackSeg);
    reg_esp = 0x1000;
    reg_eip = 0;
    PIC_IRQCheck = 0;
    CPU_Cycles = 0;  // every core starts on a whole first slice, whatever ran before
    for (uint32_t v = 0; v < 256; v++) {
        real_writew(0, static_cast<uint16_t>(v * 4), static_cast<uint16_t>(v * 16));
        real_writew(0, static_cast<uint16_t>(v * 4 + 2), kHandlerSeg);
        PutHandler(v, {0xF4});  // HLT
    }
    PutHandler(1, {0xFF, 0x06, 0x00, 0x0F, 0xCF});        // inc word [0F00h]; iret
    PutHandler(0x60, {0x46, 0xCF});                       // inc si; iret
    PutHandler(0x61, {0xFF, 0x06, 0x02, 0x0F, 0xCF});     // inc word [0F02h]; iret
    for (uint32_t i = 0; i < 0x400; i++)
        real_writeb(kDataSeg, static_cast<uint16_t>(i), static_cast<uint8_t>(i * 7 + 3));
    for (size_t i = 0; i < p.code.size(); i++) real_writeb(kCodeSeg, static_cast<uint16_t>(i), p.code[i]);
}

Outcome RunOn(const Core &core, const Program &p) {
    Reset(p);
    cpudecoder = core.run;
    Outcome out;
    for (int calls = 0; calls < kMaxCalls; calls++) {
        if (cpudecoder == HLT_Decode) {
            out.halted = true;
            break;
        }
        if (CPU_Cycles <= 0) CPU_Cycles = p.slice;
        Step s{};
        s.ret = cpudecoder();
        s.cycles = CPU_Cycles;
        for (int r = 0; r < 8; r++) s.regs[r] = cpu_regs.regs[r].dword;
        s.eip = reg_eip;
        s.flags = reg_flags;
        s.cs = SegValue(cs);
        s.ss = SegValue(ss);
        s.ds = SegValue(ds);
        s.es = SegValue(es);
        out.steps.push_back(s);
    }
    out.memory.resize(kCompareBytes);
    for (uint32_t a = 0; a < kCompareBytes; a++) out.memory[a] = mem_readb(a);
    return out;
}

std::vector<Core> Cores() {
    std::vector<Core> cores = {
        {"normal", CPU_Core_Normal_Run, true, true},
        {"simple", CPU_Core_Simple_Run, true, true},
        {"prefetch", CPU_Core_Prefetch_Run, true, true},
    };
    cores.push_back({"full", CPU_Core_Full_Run, false, false});
#if KARVEL_DYNREC
    // The recompiler returns where the normal core returns, with the same cycles.
    CPU_Core_Dynrec_Cache_Init(true);
    cores.push_back({"dynamic", CPU_Core_Dynrec_Run, true, true});
#endif
    return cores;
}

// Compares of every form the cores may treat apart (register, memory, accumulator and both
// group 1 immediates), each followed by every conditional jump, over operands where signed and
// unsigned order part; each jump not taken counts in SI, which rotates after each.
std::vector<uint8_t> CompareThenJumpCode() {
    const uint16_t pairs[][2] = {{0, 0},          {1, 2},          {2, 1},      {0x7FFF, 0x8000}, {0x8000, 0x7FFF},
                                 {0xFFFF, 0x0001}, {0x1234, 0x1234}, {0x8000, 0}, {0x0080, 0xFF80}};
    std::vector<uint8_t> c = {0x31, 0xF6};  // xor si, si
    for (const auto &pr : pairs) {
        const uint8_t alo = pr[0] & 0xFF, ahi = pr[0] >> 8, blo = pr[1] & 0xFF, bhi = pr[1] >> 8;
        const std::vector<uint8_t> setup = {0xB8, alo, ahi, 0xBB, blo, bhi, 0x89, 0x1E, 0x00, 0x01};
        c.insert(c.end(), setup.begin(), setup.end());
        const std::vector<std::vector<uint8_t>> forms = {
            {0x39, 0xD8},              // cmp ax, bx
            {0x3B, 0x06, 0x00, 0x01},  // cmp ax, [0100h]
            {0x3D, blo, bhi},          // cmp ax, imm16
            {0x81, 0xF8, blo, bhi},    // cmp ax, imm16 (group 1)
            {0x83, 0xF8, blo},         // cmp ax, imm8 sign-extended
        };
        for (const auto &f : forms) {
            for (uint8_t cond = 0; cond < 16; cond++) {
                c.insert(c.end(), f.begin(), f.end());
                const uint8_t jump[] = {static_cast<uint8_t>(0x70 + cond), 0x01, 0x46, 0xD1, 0xC6};  // j<cond> +1; inc si; rol si, 1
                c.insert(c.end(), std::begin(jump), std::end(jump));
            }
        }
    }
    c.push_back(0xF4);
    return c;
}

// Every 16-bit memory form (mod 0-2, each base and index) of the word and dword MOV, the
// arithmetic and logic forms and groups 81 and 83, with registers whose sums wrap at 64 KiB (and
// below 0 with a negative displacement): MOV Ev,Gv, ADD Gv,Ev, MOV Gv,Ev, ADD Ev,Gv and the
// rest, then the same after 66h, each form followed by an INC AX so that the stored values
// differ.
std::vector<uint8_t> AddressFormsCode() {
    std::vector<uint8_t> c = {
        0xBB, 0x00, 0xFF,  // mov bx, 0FF00h
        0xBE, 0x50, 0x01,  // mov si, 0150h
        0xBF, 0x71, 0x01,  // mov di, 0171h
        0xBD, 0x80, 0xFF,  // mov bp, 0FF80h
        0x66, 0xB8, 0x21, 0x43, 0x65, 0x87,  // mov eax, 87654321h
    };
    // Opcode, reg field, immediate (1 a byte, 2 of the operand size).
    const uint8_t ops[][3] = {{0x89, 0, 0}, {0x03, 1, 0}, {0x8B, 2, 0}, {0x01, 2, 0}, {0x09, 1, 0}, {0x0B, 0, 0},
                              {0x21, 2, 0}, {0x23, 1, 0}, {0x29, 0, 0}, {0x2B, 2, 0}, {0x31, 1, 0}, {0x33, 0, 0},
                              {0x39, 2, 0}, {0x3B, 1, 0}, {0x81, 5, 2}, {0x81, 2, 2}, {0x83, 0, 1}, {0x83, 7, 1},
                              {0x83, 6, 1}};
    for (bool dword : {false, true}) {
        for (uint8_t mod = 0; mod < 3; mod++) {
            for (uint8_t r = 0; r < 8; r++) {
                for (const auto &op : ops) {
                    if (dword) c.push_back(0x66);
                    c.push_back(op[0]);
                    c.push_back(static_cast<uint8_t>(mod << 6 | op[1] << 3 | r));
                    if (mod == 1) c.push_back(0x90);  // -70h
                    if (mod == 2 || (mod == 0 && r == 6)) c.insert(c.end(), {0x00, 0xF0});  // F000h
                    if (op[2] == 1) c.push_back(0xE5);
                    if (op[2] == 2) c.insert(c.end(), {0x35, 0x79});
                    if (op[2] == 2 && dword) c.insert(c.end(), {0x13, 0x97});
                    c.push_back(0x40);  // inc ax
                }
            }
        }
    }
    c.push_back(0xF4);
    return c;
}

const std::vector<Program> &Programs() {
    static const std::vector<Program> programs = {
        {"compares followed by every conditional jump", CompareThenJumpCode(), 5},
        {"every 16-bit address form, wrapping at 64 KiB", AddressFormsCode(), 7},
        {"arithmetic loop with memory operands", {
             0xb9, 0x32, 0x00, 0xb8, 0x34, 0x12, 0xbb, 0x10, 0x00, 0x31, 0xd2, 0x03, 0x40, 0x04, 0x83, 0xd2,
             0x00, 0xc1, 0xc0, 0x03, 0x31, 0x07, 0x29, 0x4f, 0x02, 0x6b, 0xc0, 0x07, 0x46, 0x83, 0xe6, 0x0f,
             0xe2, 0xe9, 0x66, 0xb8, 0x78, 0x56, 0x34, 0x12, 0x66, 0xb9, 0xf0, 0xde, 0xbc, 0x9a, 0x66, 0x0f,
             0xa4, 0xc8, 0x05, 0x66, 0x0f, 0xbc, 0xd1, 0x66, 0xf7, 0xe1, 0x8d, 0xb8, 0x00, 0x01, 0x39, 0xd0,
             0x0f, 0x92, 0xc3, 0xf4}, 13},
        // REP MOVSB of 300 bytes is cut at every slice end and resumed.
        {"string instructions across slices", {
             0xfc, 0xbe, 0x00, 0x00, 0xbf, 0x00, 0x02, 0xb9, 0x2c, 0x01, 0xf3, 0xa4, 0xbe, 0x00, 0x00, 0xbf,
             0x00, 0x02, 0xb9, 0x2c, 0x01, 0xf3, 0xa6, 0xbf, 0x00, 0x06, 0xb8, 0x5a, 0xa5, 0xb9, 0x28, 0x00,
             0xf3, 0xab, 0xfd, 0xbe, 0x20, 0x00, 0xac, 0xbf, 0x60, 0x00, 0xb9, 0x30, 0x00, 0xf2, 0xae, 0xfc,
             0xf4}, 50},
        {"calls, far return, INT, POPF and a divide error", {
             0xbc, 0x00, 0x10, 0xb9, 0x08, 0x00, 0xe8, 0x21, 0x00, 0xa9, 0x01, 0x00, 0x74, 0x01, 0x43, 0xe2,
             0xf5, 0x0e, 0x68, 0x16, 0x00, 0xcb, 0xcd, 0x60, 0x9c, 0x58, 0x83, 0xc8, 0x01, 0x50, 0x9d, 0x73,
             0x03, 0xba, 0xef, 0xbe, 0xbb, 0x00, 0x00, 0xf7, 0xf3, 0xf4, 0x01, 0xc8, 0xd1, 0xe0, 0xc3}, 9},
        // Each stepped instruction enters vector 1, which counts in [0F00h]; INT 61h is not trapped.
        {"single-stepping after POPF sets TF", {
             0xbc, 0x00, 0x10, 0x9c, 0x58, 0x0d, 0x00, 0x01, 0x50, 0x9d, 0x90, 0x43, 0xb9, 0x03, 0x00, 0xf3,
             0xa4, 0xcd, 0x61, 0x9c, 0x58, 0x25, 0xff, 0xfe, 0x50, 0x9d, 0xf4}, 100, 0x30F00, 11, true},
        {"callbacks, 32-bit forms, ENTER/LEAVE and an invalid opcode", {
             0xbc, 0x00, 0x10, 0xfe, 0x38, 0x34, 0x12, 0x66, 0xb8, 0x01, 0x00, 0x00, 0x80, 0x66, 0xbb, 0x20,
             0x00, 0x00, 0x00, 0x66, 0x67, 0x89, 0x44, 0x1b, 0x04, 0x66, 0x67, 0x03, 0x44, 0x1b, 0x04, 0x66,
             0xd1, 0xd8, 0x66, 0x98, 0x66, 0x99, 0x92, 0xbb, 0x40, 0x00, 0xd7, 0xc8, 0x08, 0x00, 0x00, 0xc7,
             0x46, 0xfe, 0x77, 0x77, 0xc9, 0xfe, 0x38, 0x01, 0x00, 0xd4, 0x0a, 0x2f, 0x0f, 0xff}, 6},
        // 66h forms in 16-bit code: memory INC/DEC/NEG/NOT/MOV, 0F-page IMUL/BT/BTR/SHRD/MOVSX,
        // 32-bit pushes and pops, the dword string forms, a 32-bit CALL, RET and far JMP, then a
        // divide error whose pushed IP must be the prefix's.
        {"operand-size forms in 16-bit code and a divide error", {
             0xbc, 0x00, 0x10, 0xbb, 0x40, 0x00, 0xbe, 0x10, 0x00, 0x66, 0xff, 0x40,
             0x0c, 0x66, 0xff, 0x48, 0x02, 0x66, 0xb8, 0xef, 0xcd, 0xab, 0x89, 0x66,
             0xf7, 0xd8, 0x66, 0xf7, 0x17, 0x66, 0xc7, 0x40, 0x14, 0x78, 0x56, 0x34,
             0x12, 0x66, 0xb9, 0x05, 0x00, 0x00, 0x00, 0x66, 0x0f, 0xaf, 0x40, 0x14,
             0x66, 0x0f, 0xa3, 0xc8, 0x66, 0x0f, 0xb3, 0x4f, 0x04, 0x66, 0xd3, 0x67,
             0x08, 0x66, 0x0f, 0xac, 0xc8, 0x03, 0x66, 0x0f, 0xbe, 0x57, 0x01, 0x66,
             0x9c, 0x66, 0x5a, 0x66, 0x06, 0x66, 0x07, 0x66, 0xff, 0x37, 0x66, 0x8f,
             0x47, 0x18, 0xbe, 0x00, 0x01, 0xbf, 0x00, 0x02, 0x66, 0xa5, 0x66, 0xad,
             0x66, 0xab, 0x66, 0xa7, 0x66, 0xaf, 0x66, 0x87, 0x47, 0x1c, 0x66, 0x92,
             0x66, 0xe8, 0x17, 0x00, 0x00, 0x00, 0x66, 0xea, 0x7a, 0x00, 0x00, 0x00,
             0x00, 0x20, 0x66, 0x98, 0x66, 0x99, 0x66, 0x6a, 0x07, 0x66, 0x5d, 0x66,
             0x31, 0xc9, 0x66, 0xf7, 0xf1, 0x66, 0x01, 0xd8, 0x66, 0xc3}, 7, 0x40FFA, 0x0086},
    };
    return programs;
}

TEST(CoreDifferential, EveryCoreMatchesTheNormalCore) {
    const std::vector<Core> cores = Cores();
    for (const Program &p : Programs()) {
        SCOPED_TRACE(p.name);
        const Outcome expected = RunOn(cores[0], p);
        ASSERT_TRUE(expected.halted) << "the program must end in a HLT on the normal core";
        if (p.probe) {
            ASSERT_EQ(expected.memory[p.probe] | (expected.memory[p.probe + 1] << 8), p.probe_value);
        }
        for (size_t c = 1; c < cores.size(); c++) {
            SCOPED_TRACE(cores[c].name);
            if (p.single_steps && !cores[c].single_steps) continue;
            const Outcome got = RunOn(cores[c], p);
            EXPECT_TRUE(got.halted);
            if (cores[c].same_cycles) {
                ASSERT_EQ(got.steps.size(), expected.steps.size());
                for (size_t i = 0; i < got.steps.size(); i++)
                    ASSERT_TRUE(got.steps[i] == expected.steps[i])
                        << "call " << i << "\n expected " << Describe(expected.steps[i]) << "\n got      "
                        << Describe(got.steps[i]);
            } else {
                Step a = expected.steps.back(), b = got.steps.back();
                a.cycles = b.cycles = 0;
                a.ret = b.ret = 0;
                EXPECT_TRUE(a == b) << "expected " << Describe(a) << "\n got      " << Describe(b);
            }
            for (uint32_t addr = 0; addr < kCompareBytes; addr++)
                ASSERT_EQ(got.memory[addr], expected.memory[addr]) << "memory at " << std::hex << addr;
        }
    }
}

}  // namespace
