// Decoding of guest instructions for the translator: prefixes, ModR/M with SIB and
// displacement, immediates. It reads one code page, and the next one when the frame gives it,
// never past their end.
#pragma once

#include <cstdint>

#include "cpu/paging.h"

constexpr uint32_t kX86MaxInstructionBytes = 15;
// A prefix or opcode byte the guest has rewritten this often while it was translated code is
// left to the interpreter from then on.
constexpr uint8_t kDynRewriteLimit = 4;
constexpr uint32_t kDynMaxRuntimeImmediates = 64;

struct DynModRM {
    uint32_t mod = 0, reg = 0, rm = 0;
    bool mem = false;
    // Memory operand: base and index registers (-1: none), scale, displacement, segment.
    int32_t base = -1, index = -1;
    uint32_t scale = 0;
    uint32_t disp = 0;
    uint32_t seg = 0;
    // A 32-bit displacement the guest rewrote before: read when the block runs (page offset).
    bool disp_runtime = false;
    uint16_t disp_at = 0;
};

struct DynDecoder {
    const uint8_t *page;  // host bytes of the code page
    uint32_t pos;         // offset of the next byte in the page
    bool big;             // code segment size
    // Per instruction:
    uint32_t start = 0;
    bool opsize32 = false, addrsize32 = false;
    bool seg_override = false;
    uint32_t seg = 0;
    bool rep_or_lock = false;
    bool overrun = false;  // a byte beyond the page (and its partner page, when given) was needed
    // The next page's host bytes when the block may run on into it (offsets from 4096 on).
    const uint8_t *next_page = nullptr;
    bool refused = false;  // a prefix or opcode byte was rewritten too often
    // Per byte of the first page, how often the guest rewrote it while it was translated code;
    // null when never.
    const uint8_t *rewrites = nullptr;
    // Immediates the block reads from guest memory when it runs (offset in the first page, size).
    struct RuntimeImm {
        uint16_t at;
        uint8_t size;
    };
    RuntimeImm runtime_imms[kDynMaxRuntimeImmediates];
    uint32_t runtime_imm_count = 0;
    // One bit per byte of the first page the decoder (or a copy of it looking ahead) read; null
    // when not kept. Bytes of a block's span it never read (after a followed call returns,
    // between where the block ends and the callee's body) leave the block alone when written.
    uint32_t *read_bits = nullptr;
    void MarkRead(uint32_t i) const {
        if (read_bits && i < MEM_PAGESIZE) read_bits[i >> 5] |= 1u << (i & 31);
    }

    DynDecoder(const uint8_t *host, uint32_t offset, bool code_big) : page(host), pos(offset), big(code_big) {}

    uint8_t Byte() {
        if (pos < MEM_PAGESIZE) {
            MarkRead(pos);
            return page[pos++];
        }
        if (next_page && pos < 2 * MEM_PAGESIZE) return next_page[pos++ - MEM_PAGESIZE];
        overrun = true;
        return 0;
    }
    // The byte at offset i of the block's pages; 0x100 where there is none.
    uint32_t At(uint32_t i) const {
        if (i < MEM_PAGESIZE) {
            MarkRead(i);
            return page[i];
        }
        if (next_page && i < 2 * MEM_PAGESIZE) return next_page[i - MEM_PAGESIZE];
        return 0x100;
    }
    uint16_t Word() {
        const uint32_t lo = Byte();
        return static_cast<uint16_t>(lo | (Byte() << 8));
    }
    uint32_t Dword() {
        const uint32_t lo = Word();
        return lo | (static_cast<uint32_t>(Word()) << 16);
    }
    uint32_t Imm(uint32_t size) { return size == 1 ? Byte() : size == 2 ? Word() : Dword(); }
    uint32_t Length() const { return pos - start; }

    // Starts an instruction: reads its prefixes and returns the opcode byte.
    uint8_t Begin() {
        start = pos;
        opsize32 = addrsize32 = big;
        seg_override = false;
        rep_or_lock = false;
        overrun = false;
        refused = false;
        for (;;) {
            if (rewrites && pos < MEM_PAGESIZE && rewrites[pos] >= kDynRewriteLimit) refused = true;
            const uint8_t b = Byte();
            if (overrun || Length() > kX86MaxInstructionBytes) return b;
            switch (b) {
                case 0x26: seg_override = true; seg = 0; break;
                case 0x2E: seg_override = true; seg = 1; break;
                case 0x36: seg_override = true; seg = 2; break;
                case 0x3E: seg_override = true; seg = 3; break;
                case 0x64: seg_override = true; seg = 4; break;
                case 0x65: seg_override = true; seg = 5; break;
                case 0x66: opsize32 = !big; break;
                case 0x67: addrsize32 = !big; break;
                case 0xF0:
                case 0xF2:
                case 0xF3: rep_or_lock = true; break;
                default: return b;
            }
        }
    }

    // Whether the immediate of size bytes at pos was rewritten before and so is better read when
    // the block runs than embedded (it must lie in the page, and there is room to note it).
    bool RuntimeImmAhead(uint32_t size) const {
        if (!rewrites || pos + size > MEM_PAGESIZE || runtime_imm_count == kDynMaxRuntimeImmediates) return false;
        for (uint32_t i = 0; i < size; i++)
            if (rewrites[pos + i]) return true;
        return false;
    }
    // A full list leaves the bytes covered: a write to them then clears the block, which stays right.
    void NoteRuntimeImm(uint32_t at, uint32_t size) {
        if (runtime_imm_count == kDynMaxRuntimeImmediates) return;
        runtime_imms[runtime_imm_count++] = {static_cast<uint16_t>(at), static_cast<uint8_t>(size)};
    }
    // The notes reaching page offset at or beyond cover their bytes after all (the decoder goes
    // back to at, and what it left out may be translated now).
    void CoverFrom(uint32_t at) {
        for (uint32_t i = 0; i < runtime_imm_count; i++)
            if (runtime_imms[i].at + runtime_imms[i].size > at) runtime_imms[i].size = 0;
    }

    void RuntimeDispAhead(DynModRM &m) const {
        m.disp_runtime = RuntimeImmAhead(4);
        m.disp_at = static_cast<uint16_t>(pos);
    }

    DynModRM ModRM() {
        DynModRM m;
        const uint8_t b = Byte();
        m.mod = b >> 6;
        m.reg = (b >> 3) & 7;
        m.rm = b & 7;
        m.mem = m.mod != 3;
        if (!m.mem) return m;
        uint32_t def_seg = 3;  // DS
        if (!addrsize32) {
            static const int8_t kBase[8] = {3, 3, 5, 5, 6, 7, 5, 3};
            static const int8_t kIndex[8] = {6, 7, 6, 7, -1, -1, -1, -1};
            m.base = kBase[m.rm];
            m.index = kIndex[m.rm];
            if (m.mod == 0 && m.rm == 6) {
                m.base = -1;
                m.disp = Word();
            } else if (m.mod == 1) {
                m.disp = static_cast<uint32_t>(static_cast<int8_t>(Byte()));
            } else if (m.mod == 2) {
                m.disp = Word();
            }
            if (m.base == 5) def_seg = 2;  // BP-based: SS
        } else {
            uint32_t base = m.rm;
            if (m.rm == 4) {
                const uint8_t sib = Byte();
                base = sib & 7;
                const uint32_t index = (sib >> 3) & 7;
                m.scale = sib >> 6;
                if (index != 4) m.index = static_cast<int32_t>(index);
            }
            m.base = static_cast<int32_t>(base);
            if (m.mod == 0 && base == 5) {
                m.base = -1;
                // Behind a SIB byte the displacement may be read at run time; without one not.
                if (m.rm == 4) RuntimeDispAhead(m);
                m.disp = Dword();
            } else if (m.mod == 1) {
                m.disp = static_cast<uint32_t>(static_cast<int8_t>(Byte()));
            } else if (m.mod == 2) {
                RuntimeDispAhead(m);
                m.disp = Dword();
            }
            if (m.base == 4 || m.base == 5) def_seg = 2;
        }
        m.seg = seg_override ? seg : def_seg;
        return m;
    }
};
