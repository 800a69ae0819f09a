#include "cpu/recompiler/code_cache.h"

#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "cpu/recompiler/arm_emit.h"
#include "cpu/recompiler/dynrec.h"
#include "cpu/regs.h"
#include "machine/support.h"

DynCodeArea dyn_code;
uint32_t dyn_unsynced_lines = 0;

namespace {

constexpr uint32_t kMapBytes = kDynLinkPageBytes + kDynCodeAreaBytes + kDynSlackBytes;
constexpr uint32_t kLedgerLines = kMapBytes / kDynLineBytes;

std::vector<uint8_t> ledger;  // one byte per line: written, not yet synchronised
bool skip_next_sync = false;

void Mark(const uint8_t *at) {
    const size_t line = static_cast<size_t>(at - dyn_code.base) / kDynLineBytes;
    if (line >= kLedgerLines) E_Exit("DYNREC: write outside the code area");
    if (!ledger[line]) {
        ledger[line] = 1;
        dyn_unsynced_lines++;
    }
}

}  // namespace

void CodeWriter::Word(uint32_t w) {
    Mark(pos_);
    std::memcpy(pos_, &w, 4);
    pos_ += 4;
}

void CodeWriter::Patch(uint8_t *at, uint32_t w) {
    Mark(at);
    std::memcpy(at, &w, 4);
}

void DynCache_Sync(const uint8_t *begin, const uint8_t *end) {
    if (skip_next_sync) {
        skip_next_sync = false;
        return;
    }
    if (end <= begin) return;
    size_t first = static_cast<size_t>(begin - dyn_code.base) / kDynLineBytes;
    const size_t last = (static_cast<size_t>(end - dyn_code.base) + kDynLineBytes - 1) / kDynLineBytes;
    for (; first < last && first < kLedgerLines; first++) {
        if (ledger[first]) {
            ledger[first] = 0;
            dyn_unsynced_lines--;
        }
    }
    __builtin___clear_cache(reinterpret_cast<char *>(const_cast<uint8_t *>(begin)),
                            reinterpret_cast<char *>(const_cast<uint8_t *>(end)));
}

namespace {

// Every block owns one region and free ones lie between: a few more than there are descriptors.
constexpr uint32_t kRegionPool = 131072 + 64;
std::vector<DynRegion> region_pool;
DynRegion *spare_regions = nullptr;
uint32_t spare_region_count = 0;
DynRegion *lowest_region = nullptr;
DynRegion *fill_region = nullptr;
uint32_t wraps = 0;

DynRegion *TakeRegion() {
    DynRegion *r = spare_regions;
    if (!r) E_Exit("DYNREC: ran out of code regions");
    spare_regions = r->next;
    spare_region_count--;
    *r = DynRegion{};
    return r;
}

void RetireRegion(DynRegion *r) {
    *r = DynRegion{};
    r->next = spare_regions;
    spare_regions = r;
    spare_region_count++;
}

uint32_t evictions = 0;

void ClearOwner(DynRegion *r) {
    if (!r->owner) return;
    DynBlock *b = r->owner;
    r->owner = nullptr;
    if (dyn_region_clear_owner) dyn_region_clear_owner(b);
}

// A region reused while its block is still in place.
void EvictOwner(DynRegion *r) {
    if (r->owner) evictions++;
    ClearOwner(r);
}

}  // namespace

void (*dyn_region_clear_owner)(DynBlock *b) = nullptr;

void DynRegion_Reset() {
    if (region_pool.empty()) region_pool.resize(kRegionPool);
    // Blocks still owning a region are cleared with it (the pages' own blocks are gone by now).
    for (DynRegion *r = lowest_region; r; r = r->next) ClearOwner(r);
    spare_regions = nullptr;
    spare_region_count = 0;
    for (uint32_t i = kRegionPool; i-- > 0;) RetireRegion(&region_pool[i]);
    lowest_region = fill_region = TakeRegion();
    lowest_region->code = dyn_code.area;
    lowest_region->size = kDynCodeAreaBytes;
    dyn_code.write_ptr = dyn_code.area;
}

DynRegion *DynRegion_Open() {
    DynRegion *r = fill_region;
    EvictOwner(r);
    while (r->size < kDynMinRegionBytes && r->next) {
        DynRegion *n = r->next;
        EvictOwner(n);
        r->size += n->size;
        r->next = n->next;
        RetireRegion(n);
    }
    dyn_code.write_ptr = r->code;
    return r;
}

void DynRegion_Close(DynBlock *b, uint32_t written) {
    DynRegion *r = fill_region;
    if (written > r->size && (r->next || written > r->size + kDynSlackBytes))
        E_Exit("DYNREC: a block overran its region");
    r->owner = b;
    const uint32_t used = ((written + kDynRegionAlign - 1) / kDynRegionAlign) * kDynRegionAlign;
    if (written <= r->size && r->size - used > kDynRegionAlign) {
        DynRegion *n = TakeRegion();
        n->code = r->code + used;
        n->size = r->size - used;
        n->next = r->next;
        r->size = used;
        r->next = n;
    }
    // Near the end of the area filling starts again at the bottom (the slack covers a last block
    // that runs past the end).
    if (!r->next || r->next->code > dyn_code.area + kDynCodeAreaBytes - kDynMinRegionBytes) {
        fill_region = lowest_region;
        wraps++;
    } else {
        fill_region = r->next;
    }
    dyn_code.write_ptr = fill_region->code;
}

uint32_t DynRegion_Spare() { return spare_region_count; }
uint32_t DynRegion_Wraps() { return wraps; }
uint32_t DynRegion_Evictions() { return evictions; }
DynRegion *DynRegion_Lowest() { return lowest_region; }
DynRegion *DynRegion_Fill() { return fill_region; }

bool DynRegion_CheckChain() {
    uint8_t *at = dyn_code.area;
    uint32_t n = 0;
    for (const DynRegion *r = lowest_region; r; r = r->next) {
        if (r->code != at || !r->size || ++n > kRegionPool) return false;
        at += r->size;
    }
    return at == dyn_code.area + kDynCodeAreaBytes && n + spare_region_count == kRegionPool;
}

void DynCache_SkipNextSync() { skip_next_sync = true; }

// The code area goes with the library: a frontend that unloads the core and loads it again would
// keep one area for every load.
static struct UnmapAtUnload {
    ~UnmapAtUnload() {
        if (dyn_code.base) munmap(dyn_code.base, kMapBytes);
        dyn_code.base = nullptr;
    }
} unmap_at_unload;

bool DynCache_Map(const void *run_words, const void *tlb_read) {
    if (dyn_code.base) return true;
    void *p = mmap(nullptr, kMapBytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    ledger.assign(kLedgerLines, 0);
    dyn_unsynced_lines = 0;
    dyn_code.base = static_cast<uint8_t *>(p);
    dyn_code.area = dyn_code.base + kDynLinkPageBytes;
    dyn_code.area_end = dyn_code.area + kDynCodeAreaBytes;
    DynRegion_Reset();

    // Entry: keep the callee-saved registers (ten words, so the stack stays 8-byte aligned for
    // helper calls), load the base registers and jump to the block's code in r0 with its
    // descriptor (r1) in TEMP2, as a linked exit leaves it. Return: restore them
    // and hand the block's return code in r0 to the caller.
    CodeWriter w(dyn_code.base);
    dyn_code.enter_stub = w.Pos();
    gen_push_callee_saved(w);
    gen_mov_dword_to_reg_imm(w, REGS_BASE, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&cpu_hot)));
    gen_mov_dword_to_reg_imm(w, WORDS_BASE, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(run_words)));
    gen_mov_dword_to_reg_imm(w, TLB_READ_BASE, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tlb_read)));
    gen_mov_dword_to_reg_imm(w, LAZY_BASE, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&cpu_hot.lazy)));
    gen_mov_reg(w, TEMP2, HOST_R1);
    gen_bx(w, HOST_R0);
    dyn_code.return_stub = w.Pos();
    gen_pop_callee_saved_and_return(w);
    // The link pseudo-blocks: an exit not linked yet returns which one it was.
    static const uint32_t kLinkCode[kDynExits] = {BLOCKRET_LINK1, BLOCKRET_LINK2, BLOCKRET_LINK3};
    for (uint32_t n = 0; n < kDynExits; n++) {
        dyn_code.link_stub[n] = w.Pos();
        gen_mov_dword_to_reg_imm(w, HOST_R0, kLinkCode[n]);
        gen_pop_callee_saved_and_return(w);
    }
    DynCache_Sync(dyn_code.base, w.Pos());
    return true;
}
