// String instructions, shared by the interpreter cores through their fetch/decode policy.
// Repetitions of the non-comparing kinds stop at the end of the slice and leave the instruction
// to run again with the rest of the count, so a long block move never holds the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cpu/instructions.h"
#include "hardware/inout.h"
#include "hardware/memory.h"

enum STRING_OP : uint32_t {
    STRING_OP_OUTSB = 0, STRING_OP_OUTSW, STRING_OP_OUTSD,
    STRING_OP_INSB, STRING_OP_INSW, STRING_OP_INSD,
    STRING_OP_MOVSB, STRING_OP_MOVSW, STRING_OP_MOVSD,
    STRING_OP_LODSB, STRING_OP_LODSW, STRING_OP_LODSD,
    STRING_OP_STOSB, STRING_OP_STOSW, STRING_OP_STOSD,
    STRING_OP_SCASB, STRING_OP_SCASW, STRING_OP_SCASD,
    STRING_OP_CMPSB, STRING_OP_CMPSW, STRING_OP_CMPSD,
};

static constexpr uint32_t AddrMaskTable[2] = {0x0000FFFFu, 0xFFFFFFFFu};

template <class T> inline T StringPortRead(uint32_t port);
template <> inline uint8_t StringPortRead<uint8_t>(uint32_t port) { return static_cast<uint8_t>(IO_ReadB(port)); }
template <> inline uint16_t StringPortRead<uint16_t>(uint32_t port) { return static_cast<uint16_t>(IO_ReadW(port)); }
template <> inline uint32_t StringPortRead<uint32_t>(uint32_t port) { return IO_ReadD(port); }
inline void StringPortWrite(uint32_t port, uint8_t v) { IO_WriteB(port, v); }
inline void StringPortWrite(uint32_t port, uint16_t v) { IO_WriteW(port, v); }
inline void StringPortWrite(uint32_t port, uint32_t v) { IO_WriteD(port, v); }

// How many of the next `want` elements (want >= 1) at base + idx, the index moving down or up,
// lie whole in the first one's page without the index wrapping at mask; 0 when the first one
// crosses the page end.
template <class T> CORE_INLINE uint32_t PageRun(uint32_t base, uint32_t idx, uint32_t mask, bool down, uint32_t want) {
    constexpr uint32_t n = sizeof(T);
    const uint32_t off = (base + idx) & MEM_PAGE_MASK;
    if (off > MEM_PAGESIZE - n) return 0;
    // Each bound as its last element's number, which cannot overflow.
    const uint32_t page_last = down ? off / n : (MEM_PAGESIZE - n - off) / n;
    const uint32_t index_last = down ? idx / n : (mask - idx) / n;
    uint32_t last = want - 1;
    if (page_last < last) last = page_last;
    if (index_last < last) last = index_last;
    return last + 1;
}

// The host side of a block run (see StringOps::Loop): `run` elements from the one at s (d), the
// run moving down or up. Blocks that do not overlap go in one copy; overlapping ones element
// by element in the guest's order, so that a move onto itself repeats bytes as the guest's
// would.
template <class T> inline void CopyRun(HostPt d, ConstHostPt s, uint32_t run, bool down) {
    constexpr uint32_t n = sizeof(T);
    const size_t bytes = static_cast<size_t>(run) * n;
    const size_t back = down ? bytes - n : 0;
    const uintptr_t lo_d = reinterpret_cast<uintptr_t>(d) - back;
    const uintptr_t lo_s = reinterpret_cast<uintptr_t>(s) - back;
    if (lo_d + bytes <= lo_s || lo_s + bytes <= lo_d) {
        std::memcpy(d - back, s - back, bytes);
        return;
    }
    const ptrdiff_t step = down ? -static_cast<ptrdiff_t>(n) : static_cast<ptrdiff_t>(n);
    for (uint32_t i = 0; i < run; ++i) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(i) * step;
        T v;
        std::memcpy(&v, s + at, n);
        std::memcpy(d + at, &v, n);
    }
}
// STOS runs: every element holds v, so the order does not show.
template <class T> inline void FillRun(HostPt d, T v, uint32_t run, bool down) {
    constexpr uint32_t n = sizeof(T);
    const size_t bytes = static_cast<size_t>(run) * n;
    HostPt lo = d - (down ? bytes - n : 0);
    const uint8_t b = static_cast<uint8_t>(v);
    // 0x0101... of T's width (a 16-bit ~0 would promote to int -1 first).
    constexpr T kOnes = static_cast<T>(static_cast<T>(~static_cast<T>(0)) / 0xFF);
    if (n == 1 || v == static_cast<T>(b * kOnes)) {
        std::memset(lo, b, bytes);
        return;
    }
    for (uint32_t i = 0; i < run; ++i) std::memcpy(lo + static_cast<size_t>(i) * n, &v, n);
}

template <class P> struct StringOps {
    typename P::Pos pos;  // fetch position within the instruction being run

    // One kind of operation, all repetitions, with the indexes in locals.
    template <class T, uint32_t kind, bool down, uint32_t mask>
    CORE_INLINE uint32_t Loop(uint32_t count, uint32_t &si, uint32_t &di, uint32_t src_base, uint32_t dst_base) {
        constexpr int32_t step = down ? -static_cast<int32_t>(sizeof(T)) : static_cast<int32_t>(sizeof(T));
        constexpr uint32_t ustep = static_cast<uint32_t>(step);
        uint32_t done = 0;
        switch (kind) {
            case 0:  // OUTS
                for (; done < count; ++done) {
                    StringPortWrite(reg_dx, P::template Read<T>(src_base + si));
                    si = (si + ustep) & mask;
                }
                break;
            case 1:  // INS
                for (; done < count; ++done) {
                    P::template Write<T>(dst_base + di, StringPortRead<T>(reg_dx));
                    di = (di + ustep) & mask;
                }
                break;
            case 2:  // MOVS
                // Runs that stay in one page on both sides go host to host, element by element
                // in the guest's order, so overlapping moves repeat bytes as the guest's would.
                while (done < count) {
                    uint32_t run = PageRun<T>(src_base, si, mask, down, count - done);
                    if (run > 1) run = PageRun<T>(dst_base, di, mask, down, run);
                    ConstHostPt s = run > 1 ? P::ReadHost(src_base + si) : nullptr;
                    HostPt d = s ? P::WriteHost(dst_base + di) : nullptr;
                    if (d) {
                        CopyRun<T>(d, s, run, down);
                        si = (si + run * ustep) & mask;
                        di = (di + run * ustep) & mask;
                        done += run;
                        continue;
                    }
                    P::template Write<T>(dst_base + di, P::template Read<T>(src_base + si));
                    si = (si + ustep) & mask;
                    di = (di + ustep) & mask;
                    ++done;
                }
                break;
            case 3:  // LODS
                for (; done < count; ++done) {
                    RegOf<T>(0) = P::template Read<T>(src_base + si);
                    si = (si + ustep) & mask;
                }
                break;
            case 4:  // STOS
                while (done < count) {
                    const uint32_t run = PageRun<T>(dst_base, di, mask, down, count - done);
                    HostPt d = run > 1 ? P::WriteHost(dst_base + di) : nullptr;
                    const T v = RegOf<T>(0);
                    if (d) {
                        FillRun<T>(d, v, run, down);
                        di = (di + run * ustep) & mask;
                        done += run;
                        continue;
                    }
                    P::template Write<T>(dst_base + di, v);
                    di = (di + ustep) & mask;
                    ++done;
                }
                break;
        }
        return done;
    }

    // SCAS (kind 5) and CMPS (kind 6); returns the repetitions done.
    template <class T, uint32_t kind, bool down, uint32_t mask>
    CORE_INLINE uint32_t Compare(uint32_t count, uint32_t &si, uint32_t &di, uint32_t src_base, uint32_t dst_base) {
        constexpr uint32_t ustep = down ? 0u - static_cast<uint32_t>(sizeof(T)) : static_cast<uint32_t>(sizeof(T));
        const bool while_equal = P::st().repeat_on_zero;
        uint32_t done = 0;
        T a = 0, b = 0;
        while (done < count) {
            CPU_Cycles--;
            if (kind == 5) {
                a = RegOf<T>(0);
            } else {
                a = P::template Read<T>(src_base + si);
                si = (si + ustep) & mask;
            }
            b = P::template Read<T>(dst_base + di);
            di = (di + ustep) & mask;
            ++done;
            if ((a == b) != while_equal) break;
        }
        if (done) LAZY_Record<T>(LAZY_CMP8, a, b, static_cast<T>(a - b));
        return done;
    }

    // One operation with all its repetitions, out of line: the loops are large, and inlined they
    // would crowd the run loop's registers. The operation is a constant, so each has its own
    // straight code.
    template <uint32_t op> __attribute__((noinline)) void Run() {
        const uint32_t bits = P::st().prefix_bits;
        // One MOVS, LODS or STOS without a repeat prefix, as most loops over a buffer take them.
        if constexpr (op / 3 >= 2 && op / 3 <= 4) {
            if (!(bits & PREFIX_REP)) {
                (bits & PREFIX_ADDR32) ? Single<op, 0xFFFFFFFFu>() : Single<op, 0xFFFFu>();
                return;
            }
        }
        // A repeated MOVS or STOS upward within one page on each side, all of it inside the
        // slice, is one host copy: this test costs far less than the general set-up.
        if constexpr (op / 3 == 2 || op / 3 == 4) {
            (bits & PREFIX_ADDR32) ? Repeat<op, 0xFFFFFFFFu>() : Repeat<op, 0xFFFFu>();
            return;
        }
        RunGeneral<op>();
    }
    // Each address size apart, so that neither pays for the other's registers.
    template <uint32_t op, uint32_t mask> __attribute__((noinline)) void Repeat() {
        if (!WholeBlock<op, mask>()) RunGeneral<op>();
    }
    template <uint32_t op> __attribute__((noinline)) void RunGeneral() {
        const bool a32 = (P::st().prefix_bits & PREFIX_ADDR32) != 0;
        if (cpu.direction < 0)
            a32 ? Body<op, true, 0xFFFFFFFFu>() : Body<op, true, 0xFFFFu>();
        else
            a32 ? Body<op, false, 0xFFFFFFFFu>() : Body<op, false, 0xFFFFu>();
    }
    // One element of MOVS (kind 2), LODS (3) or STOS (4) without a repeat prefix, from Run or
    // straight from a block of the threaded loop, where the decode state holds no prefix. An
    // element whole in a page of host memory on each side goes straight; the rest (a page end,
    // a handler) to SingleSlow, with nothing changed. No call on the straight path, so it saves
    // no registers.
    template <uint32_t op, uint32_t mask> static __attribute__((noinline)) void Single() { SingleInline<op, mask>(); }
    template <uint32_t op, uint32_t mask> CORE_INLINE static void SingleInline() {
        using T = std::conditional_t<op % 3 == 0, uint8_t, std::conditional_t<op % 3 == 1, uint16_t, uint32_t>>;
        constexpr uint32_t n = sizeof(T);
        constexpr uint32_t kind = op / 3;
        ConstHostPt s = nullptr;
        HostPt d = nullptr;
        if constexpr (kind != 4) {
            const uint32_t src = P::st().ds_base + (reg_esi & mask);
            if (n > 1 && (src & MEM_PAGE_MASK) > MEM_PAGESIZE - n) return SingleSlow<op, mask>();
            s = P::ReadHost(src);
            if (!s) return SingleSlow<op, mask>();
        }
        if constexpr (kind != 3) {
            const uint32_t dst = SegPhys(es) + (reg_edi & mask);
            if (n > 1 && (dst & MEM_PAGE_MASK) > MEM_PAGESIZE - n) return SingleSlow<op, mask>();
            d = P::WriteHost(dst);
            if (!d) return SingleSlow<op, mask>();
        }
        T v;
        if constexpr (kind == 4)
            v = RegOf<T>(0);
        else
            std::memcpy(&v, s, n);
        if constexpr (kind == 3)
            RegOf<T>(0) = v;
        else
            std::memcpy(d, &v, n);
        const uint32_t step = static_cast<uint32_t>(cpu.direction) * n;
        if constexpr (kind != 4) StepIndex<mask>(REGI_SI, step);
        if constexpr (kind != 3) StepIndex<mask>(REGI_DI, step);
    }
    // An index moved on within the address size: with 16-bit addresses only its low half.
    template <uint32_t mask> CORE_INLINE static void StepIndex(uint32_t index, uint32_t step) {
        if constexpr (mask == 0xFFFFu)
            RegOf<uint16_t>(index) = static_cast<uint16_t>(RegOf<uint16_t>(index) + step);
        else
            RegOf<uint32_t>(index) += step;
    }
    // Single through the policy's reads and writes; the indexes move after the accesses, so a
    // fault in one leaves them as they were.
    template <uint32_t op, uint32_t mask> static __attribute__((noinline)) void SingleSlow() {
        using T = std::conditional_t<op % 3 == 0, uint8_t, std::conditional_t<op % 3 == 1, uint16_t, uint32_t>>;
        constexpr uint32_t kind = op / 3;
        const uint32_t step = static_cast<uint32_t>(cpu.direction) * static_cast<uint32_t>(sizeof(T));
        if constexpr (kind != 4) {
            const uint32_t si = reg_esi;
            const T v = P::template Read<T>(P::st().ds_base + (si & mask));
            if constexpr (kind == 2) P::template Write<T>(SegPhys(es) + (reg_edi & mask), v);
            if constexpr (kind == 3) RegOf<T>(0) = v;
            reg_esi = (si & ~mask) | ((si + step) & mask);
        } else {
            P::template Write<T>(SegPhys(es) + (reg_edi & mask), static_cast<T>(RegOf<T>(0)));
        }
        if constexpr (kind != 3) {
            const uint32_t di = reg_edi;
            reg_edi = (di & ~mask) | ((di + step) & mask);
        }
    }

    // Run's fast case for a repeated MOVS or STOS; false when it does not apply, with nothing
    // changed. A count of zero (as after `shr cx,1` / `adc cx,cx` in a copy of an even length)
    // ends here too: nothing moves, and the cycle the core charged goes back as in Body.
    template <uint32_t op, uint32_t mask> CORE_INLINE static bool WholeBlock() {
        using T = std::conditional_t<op % 3 == 0, uint8_t, std::conditional_t<op % 3 == 1, uint16_t, uint32_t>>;
        constexpr uint32_t n = sizeof(T);
        const uint32_t count = reg_ecx & mask;
        // At most a page.
        if (count - 1 > MEM_PAGESIZE / n - 1) {
            if (count) return false;
            if (CPU_Cycles > 0) CPU_Cycles++;
            return true;
        }
        // No more than the slice holds (budget + 1, as the general path).
        const int32_t budget = CPU_Cycles;
        // DF read from FLAGS, beside the registers (cpu.direction follows it).
        if (static_cast<int32_t>(count) > budget + 1 || (reg_flags & FLAG_DF)) return false;
        const uint32_t bytes = count * n;
        const uint32_t last_start = MEM_PAGESIZE - bytes;  // the last page offset the block fits from
        const uint32_t di = reg_edi & mask;
        if (!IndexHolds<mask>(di, bytes)) return false;
        const uint32_t dst = SegPhys(es) + di;
        if ((dst & MEM_PAGE_MASK) > last_start) return false;
        if constexpr (op / 3 == 2) {
            const uint32_t si = reg_esi & mask;
            if (!IndexHolds<mask>(si, bytes)) return false;
            const uint32_t src = P::st().ds_base + si;
            if ((src & MEM_PAGE_MASK) > last_start) return false;
            ConstHostPt s = P::ReadHost(src);
            if (!s) return false;
            HostPt d = P::WriteHost(dst);
            if (!d) return false;
            // Overlapping blocks repeat bytes in the guest's order: the general path does that.
            const uintptr_t apart = reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s) + (bytes - 1);
            if (apart < 2 * bytes - 1) return false;
            std::memcpy(d, s, bytes);
            if constexpr (mask == 0xFFFFu)
                reg_si = static_cast<uint16_t>(si + bytes);
            else
                reg_esi = si + bytes;
        } else {
            HostPt d = P::WriteHost(dst);
            if (!d) return false;
            FillRun<T>(d, RegOf<T>(0), count, false);
        }
        CPU_Cycles = budget + 1 - static_cast<int32_t>(count);
        if constexpr (mask == 0xFFFFu) {
            reg_di = static_cast<uint16_t>(di + bytes);
            reg_cx = 0;
        } else {
            reg_edi = di + bytes;
            reg_ecx = 0;
        }
        return true;
    }
    // Whether bytes from idx on stay below the index's wrap at mask + 1.
    template <uint32_t mask> CORE_INLINE static bool IndexHolds(uint32_t idx, uint32_t bytes) {
        if constexpr (mask == 0xFFFFu)
            return idx + bytes <= 0x10000u;
        else
            return bytes - 1 <= mask - idx;
    }

    // Run for one direction and address size, as constants.
    template <uint32_t op, bool down, uint32_t mask> CORE_INLINE void Body() {
        using T = std::conditional_t<op % 3 == 0, uint8_t, std::conditional_t<op % 3 == 1, uint16_t, uint32_t>>;
        constexpr uint32_t kind = op / 3;
        constexpr bool compares = op >= STRING_OP_SCASB;
        NormalDecodeState &st = P::st();
        uint32_t si = reg_esi & mask;
        uint32_t di = reg_edi & mask;
        const uint32_t src_base = st.ds_base;
        const uint32_t dst_base = SegPhys(es);
        const bool rep = (st.prefix_bits & PREFIX_REP) != 0;
        uint32_t count = 1;
        uint32_t left = 0;
        if (rep) {
            count = reg_ecx & mask;
            const int32_t budget = CPU_Cycles;
            CPU_Cycles = budget + 1;  // give back the cycle the core charged
            const uint32_t avail = static_cast<uint32_t>(budget + 1);
            if (!compares && budget + 1 >= 0 && count > avail) {
                left = count - avail;
                count = avail;
                CPU_Cycles = 0;
                P::RewindInstruction(pos);
            } else if (count <= 1 && budget <= 0) {
                CPU_Cycles = budget;
            } else if (!compares) {
                CPU_Cycles = budget + 1 - static_cast<int32_t>(count);
            }
        }
        uint32_t remaining = 0;
        if (count) {
            if constexpr (compares)
                remaining = count - Compare<T, kind, down, mask>(count, si, di, src_base, dst_base);
            else
                Loop<T, kind, down, mask>(count, si, di, src_base, dst_base);
        }
        reg_esi = (reg_esi & ~mask) | (si & mask);
        reg_edi = (reg_edi & ~mask) | (di & mask);
        if (rep) reg_ecx = (reg_ecx & ~mask) | ((remaining + left) & mask);
    }

    // The same for an operation known only at run time.
    void DoString(uint32_t op) {
        switch (op) {
#define KARVEL_STRING_OP(n) \
    case n: Run<n>(); break;
            KARVEL_STRING_OP(0) KARVEL_STRING_OP(1) KARVEL_STRING_OP(2) KARVEL_STRING_OP(3) KARVEL_STRING_OP(4)
            KARVEL_STRING_OP(5) KARVEL_STRING_OP(6) KARVEL_STRING_OP(7) KARVEL_STRING_OP(8) KARVEL_STRING_OP(9)
            KARVEL_STRING_OP(10) KARVEL_STRING_OP(11) KARVEL_STRING_OP(12) KARVEL_STRING_OP(13) KARVEL_STRING_OP(14)
            KARVEL_STRING_OP(15) KARVEL_STRING_OP(16) KARVEL_STRING_OP(17) KARVEL_STRING_OP(18) KARVEL_STRING_OP(19)
            KARVEL_STRING_OP(20)
#undef KARVEL_STRING_OP
        }
    }
};
