// The recompiling core's run loop: finds or translates the block at CS:EIP, runs it, and hands
// the instructions it does not translate to the normal core, and code outside plain RAM and ROM
// (video memory...) with the rest of the slice, which comes back when the code is in RAM again.
// The BIOS stubs' own few instructions in real mode it runs itself, the rest of the ROM's code
// it translates.
// It returns where the normal core returns (slice end, callbacks, the interpreter's early
// returns), with the same cycle count, so that either core can serve any slice.
#include "cpu/recompiler/dynrec.h"

#include <algorithm>

#include "cpu/cores.h"
#include "cpu/cpu.h"
#include "cpu/lazyflags.h"
#include "cpu/paging.h"
#include "cpu/recompiler/code_cache.h"
#include "cpu/recompiler/code_page.h"
#include "cpu/recompiler/translate.h"
#include "cpu/recompiler/translator.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "machine/logging.h"
#include "machine/support.h"

namespace {

using EnterFunction = uint32_t (*)(const void *block_code, const DynBlock *block);


void TakeBackTrapRun() {
    // The normal core's single-step run would leave the machine on the normal core.
    if (cpudecoder == CPU_Core_Normal_Trap_Run) cpudecoder = CPU_Core_Dynrec_Trap_Run;
}

int32_t NormalRest() {
    const int32_t ret = CPU_Core_Normal_Run();
    TakeBackTrapRun();
    return ret;
}

// The cycles the interpreter is given for a repeated string operation at CS:EIP: its count
// (in CX, ECX with a32), which it then runs to the end and stops, unless the slice ends first.
// Less would cut it as the end of a slice does, and an operation that writes over its own
// bytes would then not be the same when it is fetched again.
int32_t RepCount(bool a32) {
    const uint32_t count = a32 ? reg_ecx : reg_cx;
    if (count <= 1) return 1;
    return count >= static_cast<uint32_t>(CPU_Cycles) ? CPU_Cycles : static_cast<int32_t>(count);
}

// How many instructions the interpreter is given for a block's hand-over: the run of
// instructions it is left there, or for a repeated string operation RepCount. Other counts
// give the same result: the interpreter runs whatever comes, a jump's target included; the
// count only saves returns to the dispatcher.
int32_t HandOverCount(const DynBlock *b) {
    if (!b) return 1;
    if (!b->rep_string) return b->hand_over_run < CPU_Cycles ? b->hand_over_run : CPU_Cycles;
    return RepCount(b->rep_addr32);
}

// Gives back the cycles parked for a run on the normal core, which came back with them still
// parked, as if the normal core had run them in its own loop. True when the dispatcher returns
// what the normal core returned.
bool Unpark(int32_t parked) {
    CPU_CyclesParked = 0;
    const int32_t after = CPU_Cycles;
    CPU_CycleLeft -= parked;
    // Ran out of its count (after -1, or lower when a compare string took more), or left
    // early with cycles over (after 0 or more).
    CPU_Cycles = after < 0 ? parked + after + 1 : parked + after;
    if (after >= 0) return true;
    // The normal core left the flags as they stood for the recompiler to go on with.
    if (cpudecoder == CPU_Core_Dynrec_Run) return false;
    FillFlags();
    return true;
}

// Instructions on the normal core: the first one, which the translator left to it, and up to
// count - 1 more. The rest of the budget is parked in CPU_CycleLeft meanwhile (the slice's time
// stays what the timer and the time stamp counter read), and the cycles come out as if the
// normal core had run them in its own loop. True when the dispatcher returns ret.
bool HandOver(int32_t &ret, int32_t count) {
    dyn_stats.hand_overs++;
    const int32_t saved = CPU_Cycles;
    if (count >= saved) {
        ret = NormalRest();
        return true;
    }
    const int32_t parked = saved - count;
    CPU_CycleLeft += parked;
    CPU_CyclesParked = parked;
    CPU_Cycles = count;
    ret = CPU_Core_Normal_Run();
    TakeBackTrapRun();
    // Something in the instructions took the budget back: the normal core has run on to the
    // end of the slice, and the counters stand as it leaves them.
    if (CPU_CyclesParked != parked) return true;
    return Unpark(parked);
}

// Code where nothing can be translated: the normal core runs the rest of the slice, unless its
// code comes back into plain RAM, where it stops after one instruction (the cycles it parked
// then come back as HandOver's do). True when the dispatcher returns ret.
inline __attribute__((always_inline)) bool OutsideRun(int32_t &ret) {
    dyn_stats.normal_slices++;
    const bool outer = CPU_ParkAtCodePage;  // a run nested in a callback's own
    CPU_ParkAtCodePage = true;
    ret = CPU_Core_Normal_Run();
    CPU_ParkAtCodePage = outer;
    TakeBackTrapRun();
    const int32_t parked = CPU_CyclesParked;
    if (!parked) return true;
    dyn_stats.back_in_code++;
    return Unpark(parked);
}

// What RealModeStub did with the instructions at CS:EIP. Returned (RealModeStubOnce only): an
// IRET ran, back to the code that called the stub.
enum class Stub { None, Ran, Return, Returned };

// One of RealModeStub's instructions.
inline Stub RealModeStubOnce(int32_t &ret) {
    if (cpu.pmode || cpu.code.big || reg_eip > 0xFFFC) return Stub::None;
    const uint32_t lin = SegPhys(cs) + reg_eip;
    uintptr_t base = paging.tlb.read[lin >> MEM_PAGE_SHIFT];
    if (!base && PAGING_KeptLink(lin >> MEM_PAGE_SHIFT) && PAGING_ResolveKeptLink(lin >> MEM_PAGE_SHIFT))
        base = paging.tlb.read[lin >> MEM_PAGE_SHIFT];
    if (!base || (lin & MEM_PAGE_MASK) > MEM_PAGESIZE - 4) return Stub::None;
    const ConstHostPt op = reinterpret_cast<ConstHostPt>(base + lin);
    switch (op[0]) {
        case 0xFE:
            if (((op[1] >> 3) & 7) != 7) return Stub::None;
            CPU_Cycles--;
            ret = host_readw(op + 2);
            reg_eip += 4;
            FillFlags();
            return Stub::Return;
        case 0xFB:
            CPU_Cycles--;
            reg_eip++;
            SETFLAGBIT(FLAG_IF, true);
            if (!PIC_IRQCheck) return Stub::Ran;
            FillFlags();
            ret = 0;
            return Stub::Return;
        case 0xCF:
            CPU_Cycles--;
            FillFlags();
            CPU_IRET(false, reg_eip + 1);
            if (reg_flags & FLAG_TF) {
                cpudecoder = CPU_Core_Dynrec_Trap_Run;
                FillFlags();
                ret = 0;
                return Stub::Return;
            }
            if (!(reg_flags & FLAG_IF) || !PIC_IRQCheck) return Stub::Returned;
            FillFlags();
            ret = 0;
            return Stub::Return;
        default:
            return Stub::None;
    }
}

// The instructions the BIOS's stubs are made of (the callback instruction, STI and IRET) in
// real mode, run here as the normal core runs them: code calling the BIOS goes to the callback
// and back into its blocks with no run on the normal core and no lookup of the stub. One after
// another while the slice lasts (STI then the callback, IRET then the caller's block, which
// is no stub). Return: the dispatcher returns ret. None: something else is there (after Ran
// ones: the dispatcher looks its block up). Ran: the slice ended after one.
inline Stub RealModeStub(int32_t &ret) {
    for (;;) {
        const Stub stub = RealModeStubOnce(ret);
        if (stub == Stub::Returned) return CPU_Cycles < 1 ? Stub::Ran : Stub::None;
        if (stub != Stub::Ran || CPU_Cycles < 1) return stub;
    }
}

void Flush() {
    DynCodePage_ReleaseAll();
    DynRegion_Reset();
    dyn_stats.cache_flushes++;
}

// Whether the linear page after lin_page still maps to the frame of b's partner.
bool PartnerMapped(const DynBlock *b, uint32_t lin_page) {
    const uint32_t next = lin_page + 1;
    uint32_t phys;
    if (next < TLB_SIZE && paging.tlb.read[next])
        phys = paging.tlb.phys_page[next];
    else if (!PAGING_ProbePhysPage(next << MEM_PAGE_SHIFT, phys))
        return false;
    return b->partner->page && b->partner->page->phys_page == phys;
}

// What the last lookups at a few linear addresses found: a block (while its translation is
// the same) or a page that cannot hold blocks (while its handler is the same), with the frame
// the address mapped to. Code that calls the BIOS again and again goes there and back to its
// blocks without the whole lookup each time.
struct Found {
    uint32_t lin = 0, phys = ~0u;
    DynBlock *block = nullptr;
    uint32_t serial = 0;
    const PageHandler *handler = nullptr;
    bool big = false;
};
constexpr uint32_t kFoundSlots = 64;
Found found[kFoundSlots];

inline Found &FoundSlot(uint32_t lin) { return found[(lin ^ (lin >> 6)) & (kFoundSlots - 1)]; }

// What found holds for lin: a block, or null with no_page set. False when it holds nothing
// that stands.
inline bool FoundBefore(uint32_t lin, bool &no_page, DynBlock *&b) {
    const uint32_t lin_page = lin >> MEM_PAGE_SHIFT;
    const Found &f = FoundSlot(lin);
    if (f.lin != lin || f.big != cpu.code.big || !paging.tlb.read[lin_page] || paging.tlb.phys_page[lin_page] != f.phys)
        return false;
    if (f.block) {
        if (f.block->serial != f.serial || !f.block->page) return false;
        b = f.block;
        DynBlock_EnteredAt(b, lin_page);
        return true;
    }
    if (MEM_GetPageHandler(f.phys) != f.handler) return false;
    no_page = true;
    b = nullptr;
    return true;
}

// Remembers what a lookup at lin found where the address is in the translation buffer.
void Remember(uint32_t lin, uint32_t phys, DynBlock *b, const PageHandler *handler) {
    if (!paging.tlb.read[lin >> MEM_PAGE_SHIFT] || paging.tlb.phys_page[lin >> MEM_PAGE_SHIFT] != phys) return;
    Found &f = FoundSlot(lin);
    f.lin = lin;
    f.phys = phys;
    f.block = b;
    f.serial = b ? b->serial : 0;
    f.handler = handler;
    f.big = cpu.code.big;
}

// Code that fills the whole area again and again (a run through more straight code than it
// holds, as a program that ran off into empty memory makes) costs a translation for every
// instruction it runs: filling the area takes the regions of blocks still in use, which are
// translated again when they next run. So many such evictions within a second of emulated time
// stop new translations for a while, longer each time it comes back; meanwhile the normal core
// runs what has no block. Code rewritten often (its old blocks are gone before their regions are
// reused) does not count.
constexpr uint32_t kThrashWindowMs = 1000;
constexpr uint32_t kThrashEvictions = 1024;
constexpr uint32_t kFirstPauseMs = 1000;
constexpr uint32_t kLongestPauseMs = 64000;
constexpr int32_t kDeclinedRun = static_cast<int32_t>(kDynMaxBlockInstructions);
struct ThrashGuard {
    uint32_t window_tick = 0;       // PIC_Ticks at the window's start
    uint32_t window_evictions = 0;  // DynRegion_Evictions() then
    uint32_t until = 0;             // PIC_Ticks at the pause's end
    uint32_t pause = 0;             // its length, 0 before any or after a long calm
    bool started = false;
    bool pausing = false;
} thrash;
bool declined = false;  // the last lookup left a translation out

bool TranslationsPaused() {
    const uint32_t now = PIC_Ticks, evicted = DynRegion_Evictions();
    if (thrash.pausing) {
        if (static_cast<int32_t>(now - thrash.until) < 0) return true;
        thrash.pausing = false;
        thrash.started = false;
    }
    if (!thrash.started || now - thrash.window_tick >= kThrashWindowMs) {
        // No translation at all for as long as the longest pause forgets the earlier ones.
        if (thrash.started && now - thrash.window_tick >= kLongestPauseMs) thrash.pause = 0;
        thrash.started = true;
        thrash.window_tick = now;
        thrash.window_evictions = evicted;
    }
    if (evicted - thrash.window_evictions < kThrashEvictions) return false;
    thrash.pause = thrash.pause ? std::min(thrash.pause * 2, kLongestPauseMs) : kFirstPauseMs;
    thrash.until = now + thrash.pause;
    thrash.pausing = true;
    return true;
}

// The block at CS:EIP, translated now if need be. Null when reading the code faults (the
// normal core then raises the fault), and null with no_page set when the code's page cannot
// hold translated code (video memory...): the normal core runs it.
DynBlock *LookupAt(uint32_t lin, bool &no_page);
inline DynBlock *Lookup(bool &no_page) {
    no_page = false;
    const uint32_t lin = SegPhys(cs) + reg_eip;
    DynBlock *known;
    if (FoundBefore(lin, no_page, known)) return known;
    return LookupAt(lin, no_page);
}

// Lookup past what the last lookups found.
__attribute__((noinline)) DynBlock *LookupAt(uint32_t lin, bool &no_page) {
    declined = false;
    DynBlock *known;
    // Back in a mapping state left before, the page's link is kept rather than walked again.
    const uint32_t kept_page = lin >> MEM_PAGE_SHIFT;
    if (!paging.tlb.read[kept_page] && PAGING_KeptLink(kept_page) && PAGING_ResolveKeptLink(kept_page) &&
        FoundBefore(lin, no_page, known))
        return known;
    dyn_stats.full_lookups++;
    const uint32_t lin_page = lin >> MEM_PAGE_SHIFT;
    uint32_t phys = paging.tlb.phys_page[lin_page];
    if (!paging.tlb.read[lin_page]) {
        // Not in the buffer, or kept out of it (supervisor access to supervisor pages drops
        // its link after each access): the access checks, then the frame by a walk.
        uint8_t probe;
        if (mem_readb_checked(lin, &probe)) return nullptr;
        if (!paging.tlb.read[lin_page] && !PAGING_ProbePhysPage(lin, phys)) {
            LOG(Dynrec, Debug, "DYNREC:Can't find physpage");
            no_page = true;
            return nullptr;
        }
        if (paging.tlb.read[lin_page]) phys = paging.tlb.phys_page[lin_page];
    }
    PageHandler *const handler = MEM_GetPageHandler(phys);
    CodePageHandlerDynRec *page = DynCodePage_For(phys, handler);
    if (!page) {
        if (handler && (handler->flags & PFLAG_NOCODE)) LOG(Dynrec, Debug, "DYNREC:Can't run code in this page");
        no_page = true;
        if (handler && !(handler->flags & PFLAG_HASCODE)) Remember(lin, phys, nullptr, handler);
        return nullptr;
    }
    const uint32_t offset = lin & MEM_PAGE_MASK;
    const bool big = cpu.code.big;
    if (DynBlock *b = page->Find(offset, big)) {
        if (!b->partner || PartnerMapped(b, lin_page)) {
            DynBlock_EnteredAt(b, lin_page);
            // A block running on into the next page is found anew each time: that page's
            // mapping is looked at then.
            if (!b->partner) Remember(lin, phys, b, nullptr);
            return b;
        }
        // The next linear page maps elsewhere now: the block's second part is not what runs.
        DynBlock_Clear(b);
    }
    // A translation takes a descriptor, one for a partner and at most one region descriptor:
    // the oldest pages go until there are enough. Only when that cannot give them does
    // everything start afresh (the area itself is reused region by region).
    while (DynBlock_Spare() < 2 && DynCodePage_PurgeOldest(page)) {
    }
    if (DynBlock_Spare() < 2 || DynRegion_Spare() < 2) {
        Flush();
        page = DynCodePage_For(phys, MEM_GetPageHandler(phys));
        if (!page) {
            no_page = true;
            return nullptr;
        }
    }
    if (TranslationsPaused()) {
        declined = true;
        return nullptr;
    }
    DynBlock *b = DynTranslate(page, offset, big, lin_page);
    if (DynCache_UnsyncedLines()) E_Exit("DYNREC: a closed block was not made executable");
    if (b) DynBlock_EnteredAt(b, lin_page);
    return b;
}

}  // namespace

bool CPU_Core_Dynrec_Translates() { return dyn_code.base != nullptr; }

namespace {

// A 16-bit block runs only where IP does not wrap inside it.
bool Wraps(const DynBlock *b) { return !b->big && reg_eip + (b->end - b->start) > 0xFFFF; }

// After an exit not linked yet: the block at the new CS:EIP, linked to that exit when both
// blocks are still registered and the cache was not started afresh meanwhile.
DynBlock *LinkExit(DynBlock *from, uint32_t n, bool &no_page) {
    // A translation may take from's region (and its descriptor), purge its page or start the
    // cache afresh.
    const uint32_t serial = from ? from->serial : 0;
    DynBlock *to = Lookup(no_page);
    if (!to || !to->code || Wraps(to)) return to;
    if (from && from->page && from->serial == serial) DynBlock_Link(from, n, to);
    return to;
}

}  // namespace

namespace {

__attribute__((noinline)) int32_t RunBlocks() {
    DynBlock *next = nullptr;
    bool no_page = false;
    for (;;) {
        if (CPU_Cycles < 1) {
            CPU_Cycles--;
            FillFlags();
            return 0;
        }
        int32_t ret = 0;
        DynBlock *b = next;
        next = nullptr;
        if (!b && !no_page) {
            const Stub stub = RealModeStub(ret);
            if (stub == Stub::Return) return ret;
            if (stub == Stub::Ran) continue;
            b = Lookup(no_page);
        }
        if (no_page) {
            no_page = false;
            if (OutsideRun(ret)) return ret;
            continue;
        }
        if (!b || !b->code) {
            int32_t count = HandOverCount(b);
            if (!b && declined) {
                declined = false;
                count = CPU_Cycles < kDeclinedRun ? CPU_Cycles : kDeclinedRun;
            }
            if (HandOver(ret, count)) return ret;
            continue;
        }
        if (Wraps(b)) {
            if (HandOver(ret, 1)) return ret;
            continue;
        }
        if (DynCache_UnsyncedLines()) E_Exit("DYNREC: entering code not made executable");
        dyn_run.current_block = nullptr;
        dyn_running_block_cleared = false;
        const uint32_t code = reinterpret_cast<EnterFunction>(dyn_code.enter_stub)(b->code, b);
        // The block that returned: linked exits may have run others after b.
        DynBlock *const ran = dyn_run.current_block;
        dyn_run.current_block = nullptr;
        const uint32_t kind = code & 0xFF;
        // A translated repeated string operation left part done goes on with its count.
        int32_t count = 1;
        if (code & kBlockRetRepLeft)
            count = RepCount((code & kBlockRetRepA32) != 0);
        else if ((code & kBlockRetAtEnd) && ran)
            count = HandOverCount(ran);
        DynBlock *from = ran;
        if (dyn_running_block_cleared) {
            // Cleared while it ran: never linked or entered again.
            dyn_running_block_cleared = false;
            if (ran) DynBlock_Free(ran);
            from = nullptr;
        }
        if (code & kBlockRetWindowMiss) dyn_stats.window_misses++;
        if ((code & kBlockRetWindowMiss) && from && from->page && ++from->page->window_misses >= kDynWindowMissLimit) {
            // Built again without windows when it next runs.
            DynBlock_Clear(from);
            from = nullptr;
        }
        switch (kind) {
            case BLOCKRET_NORMAL:
                continue;
            case BLOCKRET_CYCLES:
                // Fewer cycles left than the block holds instructions: the normal core ends the
                // slice instruction by instruction.
                if (CPU_Cycles < 1) continue;
                return NormalRest();
            case BLOCKRET_LINK1:
            case BLOCKRET_LINK2:
                next = LinkExit(from, kind - BLOCKRET_LINK1, no_page);
                continue;
            case BLOCKRET_LINK3:
                next = LinkExit(from, 2, no_page);
                continue;
            case BLOCKRET_TRAPCHECK:
                if (reg_flags & FLAG_TF) {
                    cpudecoder = CPU_Core_Dynrec_Trap_Run;
                    FillFlags();
                    return 0;
                }
                if ((reg_flags & FLAG_IF) && PIC_IRQCheck) {
                    FillFlags();
                    return 0;
                }
                continue;
            case BLOCKRET_CALLBACK:
                FillFlags();
                return static_cast<int32_t>(dyn_run.callback_number);
            case BLOCKRET_INTERPRET:
            case BLOCKRET_SELFMODIFIED:
                if (CPU_Cycles >= 1 && HandOver(ret, count)) return ret;
                continue;
            default:
                E_Exit("DYNREC: invalid block return code %u", kind);
        }
    }
}

}  // namespace

int32_t CPU_Core_Dynrec_Run() {
    if (!dyn_code.base) return NormalRest();
    // No fault unwinds through translated code; the helpers that can abandon an instruction
    // deliver their faults themselves.
    const CPU_FaultScope scope(false);
    struct Counted {
        Counted() { dyn_core_runs++; }
        ~Counted() { dyn_core_runs--; }
    } counted;
    return RunBlocks();
}

int32_t CPU_Core_Dynrec_Trap_Run() {
    const int32_t ret = CPU_Core_Normal_Trap_Run();
    if (cpudecoder == CPU_Core_Normal_Run) cpudecoder = CPU_Core_Dynrec_Run;
    return ret;
}

void CPU_Core_Dynrec_Init() {}

void CPU_Core_Dynrec_Cache_Init(bool enable) {
    if (!enable) return;
    if (!DynCache_Map(&dyn_run, paging.tlb.read)) LOG(Dynrec, Debug, "DYNREC: no executable memory; the dynamic core interprets");
    for (uint32_t n = 0; n < kDynExits; n++) dyn_link_blocks[n].code = static_cast<const uint8_t *>(dyn_code.link_stub[n]);
    PAGING_OnMappingChange = DynBlock_CheckLinks;
    MEM_OnHostCodeWrite = DynCodePage_HostWrote;
    dyn_region_clear_owner = DynBlock_Clear;
    if (DynCache_UnsyncedLines()) E_Exit("DYNREC: the link page was not made executable");
}

void CPU_Core_Dynrec_Cache_Close() {
    thrash = ThrashGuard{};
    declined = false;
    if (!dyn_code.base) return;
    DynCodePage_ReleaseAll();
    DynRegion_Reset();
}
