// The recompiling core's run loop: finds or translates the block at CS:EIP, runs it, and hands
// everything it does not translate to the normal core one instruction at a time. It returns
// where the normal core returns (slice end, callbacks, the interpreter's early returns), with
// the same cycle count, so that either core can serve any slice.
#include "cpu/recompiler/dynrec.h"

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
#include "machine/support.h"

namespace {

using EnterFunction = uint32_t (*)(const void *block_code);


void TakeBackTrapRun() {
    // The normal core's single-step run would leave the machine on the normal core.
    if (cpudecoder == CPU_Core_Normal_Trap_Run) cpudecoder = CPU_Core_Dynrec_Trap_Run;
}

int32_t NormalRest() {
    const int32_t ret = CPU_Core_Normal_Run();
    TakeBackTrapRun();
    return ret;
}

// How many instructions the interpreter is given for a block's hand-over: the run of
// instructions it is left there, or for a repeated string operation its count (which it then
// runs to the end and stops). Any count gives the same result: the interpreter runs whatever
// comes, a jump's target included; the count only saves returns to the dispatcher.
int32_t HandOverCount(const DynBlock *b) {
    if (!b) return 1;
    if (!b->rep_string) return b->hand_over_run < CPU_Cycles ? b->hand_over_run : CPU_Cycles;
    const uint32_t count = b->rep_addr32 ? reg_ecx : reg_cx;
    if (count <= 1) return 1;
    return count >= static_cast<uint32_t>(CPU_Cycles) ? CPU_Cycles : static_cast<int32_t>(count);
}

// Instructions on the normal core: the first one, which the translator left to it, and up to
// count - 1 more. The rest of the budget is parked in CPU_CycleLeft meanwhile (the slice's time
// stays what the timer and the time stamp counter read), and the cycles come out as if the
// normal core had run them in its own loop. True when the dispatcher returns ret.
bool HandOver(int32_t &ret, int32_t count) {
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
    CPU_CyclesParked = 0;
    const int32_t after = CPU_Cycles;
    CPU_CycleLeft -= parked;
    // Ran out of its count (after -1, or lower when a compare string took more), or left
    // early with cycles over (after 0 or more).
    CPU_Cycles = after < 0 ? parked + after + 1 : parked + after;
    return after >= 0 || cpudecoder != CPU_Core_Dynrec_Run;
}

void Flush() {
    DynCodePage_ReleaseAll();
    dyn_code.write_ptr = dyn_code.area;
    dyn_stats.cache_flushes++;
}

// The block at CS:EIP, translated now if need be; null when the code cannot be translated
// (not in plain RAM, or its page is not present: the normal core then faults).
DynBlock *Lookup() {
    const uint32_t lin = SegPhys(cs) + reg_eip;
    const uint32_t lin_page = lin >> MEM_PAGE_SHIFT;
    if (!paging.tlb.read[lin_page]) {
        uint8_t probe;
        if (mem_readb_checked(lin, &probe)) return nullptr;
        if (!paging.tlb.read[lin_page]) return nullptr;
    }
    const uint32_t phys = paging.tlb.phys_page[lin_page];
    CodePageHandlerDynRec *page = DynCodePage_For(phys, MEM_GetPageHandler(phys));
    if (!page) {
        PageHandler *h = MEM_GetPageHandler(phys);
        if (!h || (h->flags & PFLAG_HASCODE) || DynBlock_Spare() == kDynBlockDescriptors) return nullptr;
        // Every code page is taken: start again with an empty cache.
        Flush();
        page = DynCodePage_For(phys, MEM_GetPageHandler(phys));
        if (!page) return nullptr;
    }
    const uint32_t offset = lin & MEM_PAGE_MASK;
    const bool big = cpu.code.big;
    if (DynBlock *b = page->Find(offset, big)) return b;
    if (dyn_code.write_ptr + kDynMaxBlockBytes > dyn_code.area_end || DynBlock_Spare() < 1) {
        Flush();
        page = DynCodePage_For(phys, MEM_GetPageHandler(phys));
        if (!page) return nullptr;
    }
    DynBlock *b = DynTranslate(page, offset, big);
    if (DynCache_UnsyncedLines()) E_Exit("DYNREC: a closed block was not made executable");
    return b;
}

}  // namespace

bool CPU_Core_Dynrec_Translates() { return dyn_code.base != nullptr; }

int32_t CPU_Core_Dynrec_Run() {
    if (!dyn_code.base) return NormalRest();
    for (;;) {
        if (CPU_Cycles < 1) {
            CPU_Cycles--;
            FillFlags();
            return 0;
        }
        int32_t ret = 0;
        DynBlock *b = Lookup();
        if (!b || !b->code) {
            if (HandOver(ret, HandOverCount(b))) return ret;
            continue;
        }
        const uint32_t n = b->instructions;
        if (static_cast<int32_t>(n) > CPU_Cycles) return NormalRest();
        // A 16-bit block runs only where IP does not wrap inside it.
        if (!b->big && reg_eip + b->offset[n] > 0xFFFF) {
            if (HandOver(ret, 1)) return ret;
            continue;
        }
        if (DynCache_UnsyncedLines()) E_Exit("DYNREC: entering code not made executable");
        dyn_running_block = b;
        dyn_running_block_cleared = false;
        const uint32_t code = reinterpret_cast<EnterFunction>(dyn_code.enter_stub)(b->code);
        dyn_running_block = nullptr;
        const uint32_t kind = code & 0xFF;
        const uint32_t done = code == BLOCKRET_NORMAL ? n : (code >> 8) & 0xFF;
        if (!(code & kBlockRetEipSet)) reg_eip += b->offset[done];
        CPU_Cycles -= static_cast<int32_t>(done);
        const bool interpret = kind == BLOCKRET_INTERPRET || (done == n && b->hand_over);
        // A repeated string operation left part done goes on with its count.
        const int32_t count = done == n || (b->rep_string && done + 1 == n) ? HandOverCount(b) : 1;
        if (dyn_running_block_cleared) {
            dyn_running_block_cleared = false;
            DynBlock_Free(b);
        }
        if (kind == BLOCKRET_TRAPCHECK) {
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
        }
        if (interpret && CPU_Cycles >= 1 && HandOver(ret, count)) return ret;
    }
}

int32_t CPU_Core_Dynrec_Trap_Run() {
    const int32_t ret = CPU_Core_Normal_Trap_Run();
    if (cpudecoder == CPU_Core_Normal_Run) cpudecoder = CPU_Core_Dynrec_Run;
    return ret;
}

void CPU_Core_Dynrec_Init() {}

void CPU_Core_Dynrec_Cache_Init(bool enable) {
    if (!enable) return;
    if (!DynCache_Map()) GFX_ShowMsg("DYNREC: no executable memory; the dynamic core interprets");
    if (DynCache_UnsyncedLines()) E_Exit("DYNREC: the link page was not made executable");
}

void CPU_Core_Dynrec_Cache_Close() {
    if (!dyn_code.base) return;
    DynCodePage_ReleaseAll();
    dyn_code.write_ptr = dyn_code.area;
}
