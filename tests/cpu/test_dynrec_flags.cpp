// The recompiler's flag paths against the normal core: the lazy record written as whole
// registers, conditions worked out on the host flags right after the instruction that set them
// (Jcc and SETcc), INC and DEC with the carry they keep, and the flags those leave read later by
// PUSHF, LAHF and by the interpreter after a fault.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cpu/cores.h"
#include "dynrec_not_built.h"
#include "dynrec_rig.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/code_page.h"
#include "cpu/recompiler/dynrec.h"
#endif

namespace {

#if KARVEL_DYNREC

using namespace dynrig;

// Builds a real-mode program: SP in the compared memory so that every PUSHF is checked, DI at
// the SETcc results, EBP gathering the Jcc outcomes.
struct Program {
    std::vector<uint8_t> code;

    Program() {
        Bytes({0xBC, 0x00, 0x0F});              // mov sp, 0F00h
        Bytes({0xBF, 0x00, 0x0C});              // mov di, 0C00h
        Bytes({0x66, 0x31, 0xED});              // xor ebp, ebp
    }
    void Bytes(std::initializer_list<uint8_t> b) { code.insert(code.end(), b); }
    void Dword(uint32_t v) {
        for (int i = 0; i < 4; i++) code.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // mov eax, a; mov ebx, b; mov ecx, c
    void Load(uint32_t a, uint32_t b, uint32_t c = 0) {
        Bytes({0x66, 0xB8});
        Dword(a);
        Bytes({0x66, 0xBB});
        Dword(b);
        Bytes({0x66, 0xB9});
        Dword(c);
    }
    // Jcc over a BTS of bit cond in EBP (set when not taken), then PUSHF.
    void Jcc(uint32_t cond) {
        Bytes({static_cast<uint8_t>(0x70 | cond), 0x05, 0x66, 0x0F, 0xBA, 0xED, static_cast<uint8_t>(cond)});
        Bytes({0x9C});
    }
    // The near form, 0F 8x with a word displacement.
    void JccNear(uint32_t cond) {
        Bytes({0x0F, static_cast<uint8_t>(0x80 | cond), 0x05, 0x00, 0x66, 0x0F, 0xBA, 0xED,
               static_cast<uint8_t>(cond + 16)});
        Bytes({0x9C});
    }
    // SETcc [di], then LAHF; mov [di+1], ah; add di, 2 (ADD replaces the flags after they were read).
    void Setcc(uint32_t cond) {
        Bytes({0x0F, static_cast<uint8_t>(0x90 | cond), 0x05, 0x9F, 0x88, 0x65, 0x01, 0x83, 0xC7, 0x02});
    }
    // SETcc cl; mov [di], cl; inc di... through a register, then PUSHF.
    void SetccReg(uint32_t cond) {
        Bytes({0x0F, static_cast<uint8_t>(0x90 | cond), 0xC1, 0x88, 0x0D, 0x9C, 0x47});
    }
    void Hlt() { code.resize(code.size() + 16, 0xF4); }
};

// The producers: the register form with EAX/AX/AL as destination and EBX/BX/BL as source,
// the immediate form, the memory forms (the operand at [0E00h]).
struct Producer {
    const char *name;
    uint8_t rm_op;   // op r/m,reg (byte form; +1 the word form); 0: none
    int imm_reg;     // the 83 /n group number, -1: none
    bool cf_in;      // reads CF (ADC, SBB)
};
const Producer kProducers[] = {
    {"ADD", 0x00, 0, false}, {"OR", 0x08, 1, false},  {"ADC", 0x10, 2, true}, {"SBB", 0x18, 3, true},
    {"AND", 0x20, 4, false}, {"SUB", 0x28, 5, false}, {"XOR", 0x30, 6, false}, {"CMP", 0x38, 7, false},
    {"TEST", 0x84, -1, false},
};

// Operand pairs with the edges of each width: carries out, signed overflow both ways, zero
// results, equal operands and the sign bit alone.
std::vector<std::pair<uint32_t, uint32_t>> EdgePairs(uint32_t size) {
    const uint32_t bits = size * 8;
    const uint32_t max = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    const uint32_t top = 1u << (bits - 1);
    return {{0, 0},           {0, 1},         {1, 0},           {top - 1, 1},     {top, 1},
            {top, top},       {max, 1},       {max, max},       {top - 1, max},   {top, top - 1},
            {0x5A5A5A5A & max, 0xA5A5A5A5 & max}, {0x12345678 & max, 0x12345678 & max},
            // Bits above the width that must not count.
            {0xDEAD0000u | (0x80 & max), 0xBEEF0000u | (0x7F & max)}};
}

void Compare(const std::string &name, const std::vector<uint8_t> &code) {
    SCOPED_TRACE(name);
    CPU_Core_Dynrec_Cache_Close();
    const Final normal = RunCode(CPU_Core_Normal_Run, code);
    CPU_Core_Dynrec_Cache_Close();
    ExpectSame(normal, RunCode(CPU_Core_Dynrec_Run, code));
    EXPECT_TRUE(DynCodePage_CheckInvariants());
}

uint8_t OpsizeFor(uint32_t size) { return size == 4 ? 0x66 : 0; }

// Every condition right after each producer at each width, for each edge pair and both carries
// in, by the short and near Jcc, SETcc (memory and register) and LOOPE/LOOPNE, with FLAGS
// pushed after each.
TEST(DynrecFlags, ConditionsRightAfterEachProducer) {
    CPU_Core_Dynrec_Cache_Init(true);
    for (const Producer &p : kProducers) {
        for (uint32_t size : {1u, 2u, 4u}) {
            for (const auto &pair : EdgePairs(size)) {
                for (int form = 0; form < 4; form++) {
                    // form 0: op eAX,eBX; 1: op eAX,imm (83, or 80 for bytes); 2: op [0E00h],eBX;
                    // 3: op eBX,[0E00h] (the memory operand read into a register operation).
                    if (form == 1 && p.imm_reg < 0) continue;
                    Program prog;
                    for (uint32_t cond = 0; cond < 16; cond++) {
                        for (int consumer = 0; consumer < 3; consumer++) {
                            prog.Load(pair.first, pair.second);
                            if (form >= 2) prog.Bytes({0x66, 0x89, 0x06, 0x00, 0x0E});  // mov [0E00h], eax
                            prog.Bytes({static_cast<uint8_t>((cond & 1) ? 0xF9 : 0xF8)});  // STC / CLC
                            const uint8_t w = size == 1 ? 0 : 1;
                            if (const uint8_t o = OpsizeFor(size)) prog.Bytes({o});
                            if (form == 0) {
                                prog.Bytes({static_cast<uint8_t>(p.rm_op + w), 0xD8});
                            } else if (form == 1) {
                                // The immediate is the pair's second operand, sign-extended from a byte.
                                prog.Bytes({static_cast<uint8_t>(size == 1 ? 0x80 : 0x83),
                                            static_cast<uint8_t>(0xC0 | (p.imm_reg << 3)),
                                            static_cast<uint8_t>(pair.second)});
                            } else if (form == 2) {
                                prog.Bytes({static_cast<uint8_t>(p.rm_op + w), 0x1E, 0x00, 0x0E});
                            } else {
                                const uint8_t op = p.rm_op == 0x84 ? 0x84 : p.rm_op + 2;
                                prog.Bytes({static_cast<uint8_t>(op + w), 0x1E, 0x00, 0x0E});
                            }
                            if (consumer == 0)
                                prog.Jcc(cond);
                            else if (consumer == 1)
                                (cond & 2) ? prog.JccNear(cond) : prog.SetccReg(cond);
                            else
                                prog.Setcc(cond);
                        }
                        if (cond == 4 || cond == 5) {
                            // LOOPE / LOOPNE right after it, with CX at 1 and 2.
                            for (uint32_t count = 1; count <= 2; count++) {
                                prog.Load(pair.first, pair.second, count);
                                prog.Bytes({0xF9});  // STC
                                if (const uint8_t o = OpsizeFor(size)) prog.Bytes({o});
                                prog.Bytes({static_cast<uint8_t>(p.rm_op + (size == 1 ? 0 : 1)), 0xD8});
                                prog.Bytes({static_cast<uint8_t>(cond == 4 ? 0xE1 : 0xE0), 0x05, 0x66, 0x0F, 0xBA,
                                            0xED, static_cast<uint8_t>(cond + 20 + count), 0x9C});
                            }
                        }
                    }
                    prog.Hlt();
                    Compare(std::string(p.name) + " size " + std::to_string(size) + " form " + std::to_string(form) +
                                " " + std::to_string(pair.first) + "," + std::to_string(pair.second),
                            prog.code);
                }
            }
        }
    }
}

// INC and DEC at the edges of each width, after CF set or clear by STC/CLC (the carry in
// FLAGS), after records that leave it in the lazy record, in the same block and in the one
// before, each condition after them.
TEST(DynrecFlags, IncAndDecKeepTheCarry) {
    CPU_Core_Dynrec_Cache_Init(true);
    const uint32_t values[] = {0x7F, 0x80, 0xFF, 0x00, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x1234560F};
    for (uint32_t size : {1u, 2u, 4u}) {
        for (uint32_t dec = 0; dec < 2; dec++) {
            for (uint32_t v : values) {
                for (int carry_from = 0; carry_from < 8; carry_from++) {
                    Program prog;
                    for (uint32_t cond = 0; cond < 16; cond++) {
                        // ECX against EBX sets CF when EBX is the larger (cond bit 0).
                        prog.Load(v, (cond & 1) ? 2 : 0, 1);
                        switch (carry_from) {
                            case 0: prog.Bytes({static_cast<uint8_t>((cond & 1) ? 0xF9 : 0xF8)}); break;  // STC/CLC
                            case 1: prog.Bytes({0x39, 0xD9}); break;              // cmp cx, bx
                            case 2: prog.Bytes({0x01, 0xDB, 0x66, 0x29, 0xD9}); break;  // add bx,bx; sub ecx, ebx
                            case 3: prog.Bytes({0x85, 0xD9}); break;              // test cx, bx: CF clear
                            // The same and others in front of a jump, so that INC or DEC starts a block.
                            case 4: prog.Bytes({0x39, 0xD9, 0xEB, 0x00}); break;  // cmp cx, bx; jmp $+2
                            case 5: prog.Bytes({0x85, 0xD9, 0xEB, 0x00}); break;  // test cx, bx
                            case 6: prog.Bytes({0xD1, 0xEB, 0xEB, 0x00}); break;  // shr bx, 1
                            default: prog.Bytes({0x42, 0xEB, 0x00}); break;       // inc dx
                        }
                        if (size == 1)
                            prog.Bytes({0xFE, static_cast<uint8_t>(dec ? 0xC8 : 0xC0)});
                        else if (size == 2)
                            prog.Bytes({static_cast<uint8_t>(dec ? 0x48 : 0x40)});
                        else
                            prog.Bytes({0x66, static_cast<uint8_t>(dec ? 0x48 : 0x40)});
                        if (cond & 4)
                            prog.Setcc(cond);
                        else
                            prog.Jcc(cond);
                        // A second INC/DEC after the first: its carry comes from FLAGS.
                        prog.Bytes({static_cast<uint8_t>(dec ? 0x4E : 0x46)});  // inc/dec si
                        prog.Jcc(cond ^ 1);
                    }
                    prog.Hlt();
                    Compare(std::string(dec ? "DEC" : "INC") + " size " + std::to_string(size) + " of " +
                                std::to_string(v) + " carry from " + std::to_string(carry_from),
                            prog.code);
                }
            }
        }
    }
}

// Flags a folded producer left, read after the block by the interpreter: a divide error right
// after the condition (the exception pushes FLAGS, with the record still pending) and a
// jump taken on them first.
TEST(DynrecFlags, FlagsReadByTheInterpreterAfterAFold) {
    CPU_Core_Dynrec_Cache_Init(true);
    for (const Producer &p : kProducers) {
        for (uint32_t size : {1u, 2u, 4u}) {
            for (const auto &pair : EdgePairs(size)) {
                Program prog;
                // The divide error's vector at 2000:handler (patched below); the handler halts.
                prog.Bytes({0x31, 0xC0, 0x8E, 0xC0});                       // xor ax,ax; mov es,ax
                prog.Bytes({0x26, 0xC7, 0x06, 0x02, 0x00, 0x00, 0x20});     // mov word [es:2], 2000h
                const size_t handler_at = prog.code.size() + 5;
                prog.Bytes({0x26, 0xC7, 0x06, 0x00, 0x00, 0x00, 0x00});     // mov word [es:0], handler
                prog.Load(pair.first, pair.second);
                prog.Bytes({0xF9});                                          // STC
                if (const uint8_t o = OpsizeFor(size)) prog.Bytes({o});
                prog.Bytes({static_cast<uint8_t>(p.rm_op + (size == 1 ? 0 : 1)), 0xD8});
                prog.Bytes({0x72, 0x00});                                    // jb $+2
                if (const uint8_t o = OpsizeFor(size)) prog.Bytes({o});
                prog.Bytes({static_cast<uint8_t>(p.rm_op + (size == 1 ? 0 : 1)), 0xD8});
                prog.Bytes({0x0F, 0x9F, 0xC2});                              // setg dl
                prog.Bytes({0xF6, 0xF1});                                    // div cl (CL is 0)
                const uint16_t handler = static_cast<uint16_t>(prog.code.size());
                prog.code[handler_at] = static_cast<uint8_t>(handler);
                prog.code[handler_at + 1] = static_cast<uint8_t>(handler >> 8);
                prog.Hlt();
                Compare(std::string(p.name) + " size " + std::to_string(size) + " then a divide error", prog.code);
            }
        }
    }
}

// ADC, SBB, INC and DEC right after each producer with a register or memory source (and after a
// move or a branch not taken behind it), which take the producer's carry without the helper,
// and the shifts and rotates by 1 there.
TEST(DynrecFlags, CarryConsumersAfterEachProducer) {
    CPU_Core_Dynrec_Cache_Init(true);
    const std::vector<std::vector<uint8_t>> consumers = {
        {0x11, 0xD0}, {0x19, 0xD0}, {0x66, 0x11, 0xD0}, {0x18, 0xD0}, {0x83, 0xD0, 0x7F}, {0x83, 0xD8, 0xFF},
        {0x40},       {0x48},       {0x66, 0x40},       {0xFE, 0xC8}, {0x10, 0xE0},
        // Shifts by 1, which replace the producer's flags, and rotates, which keep some of them.
        {0xD1, 0xE0}, {0xD1, 0xD0}, {0xD0, 0xF8}, {0x66, 0xD1, 0xE8}, {0xD1, 0xC0}, {0xD1, 0xF0}};
    for (const Producer &p : kProducers) {
        for (uint32_t size : {1u, 2u, 4u}) {
            for (const auto &pair : EdgePairs(size)) {
                Program prog;
                for (size_t c = 0; c < consumers.size(); c++) {
                    for (int moved = 0; moved < 3; moved++) {
                        prog.Load(0x7FFF80FF, 0x80017F01, pair.first);
                        prog.Bytes({0x66, 0xBA});  // mov edx, second operand
                        prog.Dword(pair.second);
                        prog.Bytes({0x66, 0x89, 0x16, 0x00, 0x0E});  // mov [0E00h], edx
                        prog.Bytes({static_cast<uint8_t>((c & 1) ? 0xF9 : 0xF8)});  // STC / CLC
                        if (const uint8_t o = OpsizeFor(size)) prog.Bytes({o});
                        const uint8_t w = size == 1 ? 0 : 1;
                        if ((c & 2) && p.rm_op != 0x84)  // op cx, [0E00h]: the source read from memory
                            prog.Bytes({static_cast<uint8_t>(p.rm_op + 2 + w), 0x0E, 0x00, 0x0E});
                        else  // op cx, dx
                            prog.Bytes({static_cast<uint8_t>(p.rm_op + w), 0xD1});
                        if (moved == 1) prog.Bytes({0x89, 0xFE});  // mov si, di
                        // jc or jnz over mov si, di: the block goes on past a branch not taken.
                        if (moved == 2) prog.Bytes({static_cast<uint8_t>((c & 1) ? 0x75 : 0x72), 0x02, 0x89, 0xFE});
                        prog.code.insert(prog.code.end(), consumers[c].begin(), consumers[c].end());
                        prog.Bytes({0x9C, 0x66, 0x89, 0x05, 0x83, 0xC7, 0x04});  // pushf; mov [di], eax; add di, 4
                    }
                }
                prog.Hlt();
                Compare(std::string(p.name) + " size " + std::to_string(size) + " " + std::to_string(pair.first) +
                            "," + std::to_string(pair.second),
                        prog.code);
            }
        }
    }
}

// MUL and IMUL in each form right after each producer, with a move between them or not: the
// flags they keep come from the producer's record, the ones they set from the product.
TEST(DynrecFlags, MultipliesAfterEachProducer) {
    CPU_Core_Dynrec_Cache_Init(true);
    const std::vector<std::vector<uint8_t>> forms = {
        {0xF7, 0xE3},             {0x66, 0xF7, 0xE3},       {0xF7, 0xEB},       {0x66, 0xF7, 0xEB},
        {0x0F, 0xAF, 0xC3},       {0x66, 0x0F, 0xAF, 0xC3}, {0x6B, 0xC3, 0xFE}, {0x69, 0xC3, 0x00, 0x80},
        {0x66, 0x69, 0xC3, 0x01, 0x00, 0x00, 0x80},         {0xF7, 0x26, 0x00, 0x0E},  // mul word [0E00h]
        {0x66, 0xF7, 0x2E, 0x00, 0x0E},                      // imul dword [0E00h]
        {0xF6, 0xE3},                                        // mul bl (the helper)
    };
    const std::pair<uint32_t, uint32_t> factors[] = {{3, 5},          {0xFFFF, 0xFFFF},         {0x8000, 0xFFFF},
                                                     {0, 0x1234},      {0xFFFFFFFF, 0xFFFFFFFF}, {0x80000000, 2},
                                                     {0x12345678, 0x9ABCDEF0}, {0x7FFF, 2}};
    const Producer incdec[] = {{"INC", 0x40, -1, false}, {"DEC", 0x48, -1, false}};
    int program = 0;
    for (int family = 0; family < 11; family++) {
        const Producer &p = family < 9 ? kProducers[family] : incdec[family - 9];
        for (uint32_t size : {1u, 2u, 4u}) {
            for (const auto &pair : EdgePairs(size)) {
                Program prog;
                for (size_t f = 0; f < forms.size(); f++) {
                    for (int twice = 0; twice < 2; twice++) {
                        const auto &x = factors[(program + f + twice * 3) % 8];
                        prog.Load(x.first, x.second, pair.first);
                        prog.Bytes({0x66, 0xBA});  // mov edx, second operand
                        prog.Dword(pair.second);
                        prog.Bytes({0x66, 0x89, 0x1E, 0x00, 0x0E});  // mov [0E00h], ebx
                        if (const uint8_t o = OpsizeFor(size)) prog.Bytes({o});
                        if (family >= 9)  // inc/dec cx, or the byte form on cl
                            size == 1 ? prog.Bytes({0xFE, static_cast<uint8_t>(family == 9 ? 0xC1 : 0xC9)})
                                      : prog.Bytes({static_cast<uint8_t>(p.rm_op + 1)});
                        else
                            prog.Bytes({static_cast<uint8_t>(p.rm_op + (size == 1 ? 0 : 1)), 0xD1});  // op cx, dx
                        if (twice) prog.Bytes({0x89, 0xFE});  // mov si, di
                        prog.code.insert(prog.code.end(), forms[f].begin(), forms[f].end());
                        prog.Bytes({0x9C, 0x66, 0x89, 0x05, 0x66, 0x89, 0x55, 0x04, 0x83, 0xC7, 0x08});
                    }
                }
                prog.Hlt();
                program++;
                Compare(std::string(p.name) + " size " + std::to_string(size) + " " + std::to_string(pair.first) +
                            "," + std::to_string(pair.second),
                        prog.code);
            }
        }
    }
}

// Seeded random code weighted to the producers, INC, DEC, the carry instructions and every
// consumer of the flags (Jcc, SETcc, PUSHF, LAHF, ADC, SBB).
TEST(DynrecFlags, RandomFlagCode) {
    CPU_Core_Dynrec_Cache_Init(true);
    uint32_t seed = 777;
    static const uint8_t kOps[] = {0x00, 0x01, 0x03, 0x08, 0x09, 0x11, 0x19, 0x20, 0x21, 0x28, 0x29, 0x2B,
                                   0x30, 0x31, 0x38, 0x39, 0x3B, 0x3D, 0x84, 0x85, 0x83, 0x80, 0x40, 0x43,
                                   0x48, 0x4E, 0xFE, 0xF8, 0xF9, 0xF5, 0x9C, 0x9F, 0x66, 0x0F, 0x72, 0x73,
                                   0x76, 0x77, 0x7C, 0x7D, 0x7E, 0x7F, 0x74, 0x70};
    for (int program = 0; program < 6; program++) {
        std::vector<uint8_t> start = {0xBC, 0x00, 0x0F};  // mov sp, 0F00h
        const std::vector<uint8_t> code = RandomProgram(seed, kOps, 200, start);
        SCOPED_TRACE(program);
        ExpectSame(RunCode(CPU_Core_Normal_Run, code, 97), RunCode(CPU_Core_Dynrec_Run, code, 97));
        EXPECT_TRUE(DynCodePage_CheckInvariants());
    }
}

#else

KARVEL_DYNREC_NOT_BUILT(DynrecFlags, NotRun)

#endif  // KARVEL_DYNREC

}  // namespace
