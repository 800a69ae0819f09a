#include "cpu/recompiler/code_page.h"

#include <cstring>
#include <vector>

#include "cpu/recompiler/x86_decode.h"
#include "cpu/regs.h"
#include "hardware/memory.h"
#include "machine/logging.h"
#include "machine/support.h"

bool dyn_running_block_cleared = false;
DynStats dyn_stats;
DynRunWords dyn_run = {};
DynBlock dyn_link_blocks[kDynExits];

namespace {

DynBlock *block_pool = nullptr;
DynBlock *free_blocks = nullptr;
uint32_t free_count = 0;
CodePageHandlerDynRec *page_pool = nullptr;
CodePageHandlerDynRec *spare_pages = nullptr;
CodePageHandlerDynRec *oldest_page = nullptr;
CodePageHandlerDynRec *newest_page = nullptr;
uint32_t pages_in_use = 0;

constexpr uint8_t kCoverSaturated = 255;

inline uint32_t Bucket(uint32_t offset) { return offset % kDynHashBuckets; }

// Blocks that took part in a link since the last drop of every link (sources and targets);
// entries of blocks cleared since are harmless, a drop resets them as well.
std::vector<DynBlock *> linked;

void Free(DynBlock *b) {
    delete[] b->runtime_bytes;
    DynBlock_Unlink(b);
    if (b->region && b->region->owner == b) b->region->owner = nullptr;
    *b = DynBlock{};
    b->hash_next = free_blocks;
    free_blocks = b;
    free_count++;
}

void EnsurePools() {
    if (block_pool) return;
    block_pool = new DynBlock[kDynBlockDescriptors];
    page_pool = new CodePageHandlerDynRec[kDynCodePages];
    for (uint32_t i = kDynBlockDescriptors; i-- > 0;) Free(&block_pool[i]);
    for (uint32_t i = kDynCodePages; i-- > 0;) {
        page_pool[i].queue_next = spare_pages;
        spare_pages = &page_pool[i];
    }
}

// Linear pages that links lead into or come from, each with the frame its linked blocks lie in:
// a small open-addressed table keyed by page number + 1 (0 is a free slot).
}  // namespace

struct DynLinkPage {
    uint32_t key = 0;
    uint32_t phys = 0;
    // Bit s: in the mapping state map_states[s] the page maps to another frame (or none).
    uint8_t moved_in = 0;
};

namespace {

using LinkPage = DynLinkPage;
constexpr uint32_t kLinkPageSlots = 2048;
constexpr uint32_t kLinkPageLimit = kLinkPageSlots / 2;
LinkPage link_pages[kLinkPageSlots];
uint32_t link_page_used[kLinkPageLimit];  // the slots taken, in the order they were
uint32_t link_page_count = 0;

// The mapping states (paging off, or on with a directory, at user level or not) the guest went
// through, each with where every link page maps in it. A state's record holds while no page
// table it read has been written since (those frames are watched through code page handlers),
// so that a return to a known state (paging off and on again with the same tables, a CR3 load
// of the same directory) costs a lookup, not a walk of every link page.
struct MapState {
    bool valid = false;
    bool enabled = false;
    bool user = false;
    PhysPt dir = 0;
    uint32_t generation = 0;  // of the watched tables when it was recorded
    // Some link may lead from a page that maps as it was made in this state into one that
    // does not: a return here looks at the links.
    bool risky = false;
    uint32_t last_used = 0;
};
constexpr uint32_t kMapStates = 4;
MapState map_states[kMapStates];
uint32_t current_state = kMapStates;  // none
uint32_t state_clock = 0;
uint32_t table_generation = 0;

// The frames holding page tables (directories included) that a state's record read.
constexpr uint32_t kWatchLimit = 64;
CodePageHandlerDynRec *watched_pages[kWatchLimit];
uint32_t watched_count = 0;

void ForgetStates() {
    for (MapState &m : map_states) m.valid = false;
    current_state = kMapStates;
}

bool StateHolds(const MapState &m) { return m.valid && m.generation == table_generation; }

// Watches the page table at frame for writes; false when it cannot be.
bool Watch(uint32_t frame) {
    if (frame >= MEM_TotalPages()) return true;  // reads as not present, whatever is written
    PageHandler *h = MEM_GetPageHandler(frame);
    if (h->flags & PFLAG_HASCODE) {
        auto *page = static_cast<CodePageHandlerDynRec *>(h);
        if (page->watched && page->in_use && page->phys_page == frame) return true;
    }
    // Never a page given up for it: a link being made may be on that one.
    if (watched_count >= kWatchLimit || !spare_pages) return false;
    const uint32_t generation = table_generation;
    CodePageHandlerDynRec *page = DynCodePage_For(frame, h);
    // A watched page given up for this one changed nothing, but the records that relied on it
    // went with it.
    if (!page || generation != table_generation) return false;
    page->SetWatched(true);
    watched_pages[watched_count++] = page;
    return true;
}

// Probes the page in state s, and watches the table the walk read; false when the state's
// record cannot be kept (a table that cannot be watched).
bool ProbeIn(LinkPage &p, uint32_t s) {
    const MapState &m = map_states[s];
    uint32_t phys, table;
    const bool present =
        PAGING_ProbePhysPageAs(static_cast<LinearPt>(p.key - 1) << MEM_PAGE_SHIFT, m.enabled, m.dir, m.user, phys, table);
    dyn_stats.link_page_probes++;
    const uint8_t bit = static_cast<uint8_t>(1u << s);
    if (present && phys == p.phys)
        p.moved_in &= static_cast<uint8_t>(~bit);
    else
        p.moved_in |= bit;
    return table == ~0u || Watch(table);
}

// Where p maps in every state whose record holds (a new link page, or one whose frame changed).
void ProbeInStates(LinkPage &p) {
    for (uint32_t s = 0; s < kMapStates; s++) {
        if (!StateHolds(map_states[s])) continue;
        if (!ProbeIn(p, s)) map_states[s].valid = false;
    }
}

LinkPage *FindLinkPage(uint32_t lin_page) {
    const uint32_t key = lin_page + 1;
    for (uint32_t i = (key * 2654435761u) >> 21;; i = (i + 1) & (kLinkPageSlots - 1)) {
        if (link_pages[i].key == key || !link_pages[i].key) return &link_pages[i];
    }
}

void ForgetLinkPages() {
    for (uint32_t i = 0; i < link_page_count; i++) link_pages[link_page_used[i]] = LinkPage{};
    link_page_count = 0;
    ForgetStates();
    DynTables_Written();
}

void UnlinkPage(uint32_t lin_page);

// The entry of lin_page, whose linked blocks lie in phys; null when the table is full. Links
// made before into another frame at that page (its tables written without a flush, or a
// second address space) go first.
LinkPage *NoteLinkPage(uint32_t lin_page, uint32_t phys) {
    LinkPage *p = FindLinkPage(lin_page);
    if (p->key && p->phys != phys) {
        UnlinkPage(lin_page);
        p = FindLinkPage(lin_page);
        p->phys = phys;
        ProbeInStates(*p);
        return p;
    }
    if (p->key) return p;
    if (link_page_count >= kLinkPageLimit) return nullptr;
    p->key = lin_page + 1;
    p->phys = phys;
    p->moved_in = 0;
    link_page_used[link_page_count++] = static_cast<uint32_t>(p - link_pages);
    ProbeInStates(*p);
    return p;
}

bool Moved(uint32_t lin_page) {
    if (current_state >= kMapStates) return true;
    const LinkPage *p = FindLinkPage(lin_page);
    return p->key && (p->moved_in >> current_state & 1);
}

// The linear page exit n of b was linked at (its target's first byte).
uint32_t LinkedPage(const DynBlock *b, uint32_t n) {
    return (b->exits[n].cs_base + b->exits[n].eip) >> MEM_PAGE_SHIFT;
}

bool HasTarget(const DynBlock *b, uint32_t n) {
    return b->exits[n].target && !DynBlock_IsLinkStub(b->exits[n].target);
}

// Records the pages of a link: its source's and those its target lies in; false when the table
// is full. A state where the source maps as it did and a target page does not is marked.
bool NoteLink(DynBlock *from, uint32_t n) {
    if (from->lin_page == kDynNoLinPage) return false;
    const DynBlock *to = from->exits[n].target;
    const uint32_t lin_page = LinkedPage(from, n);
    LinkPage *source = NoteLinkPage(from->lin_page, from->page->phys_page);
    from->link_source = source;
    if (!source) return false;
    const LinkPage *target = NoteLinkPage(lin_page, to->page->phys_page);
    if (!target) return false;
    uint8_t moved = target->moved_in;
    if (const DynBlock *part = to->partner; part && part->page) {
        const LinkPage *next = NoteLinkPage(lin_page + 1, part->page->phys_page);
        if (!next) return false;
        moved |= next->moved_in;
    }
    moved &= static_cast<uint8_t>(~source->moved_in);
    for (uint32_t s = 0; s < kMapStates; s++)
        if (moved >> s & 1) map_states[s].risky = true;
    return true;
}

void UnlinkExit(DynBlock *b, uint32_t n) {
    DynExit &e = b->exits[n];
    for (DynBlock **p = &e.target->exits[n].sources; *p; p = &(*p)->exits[n].next_source) {
        if (*p == b) {
            *p = e.next_source;
            break;
        }
    }
    e.next_source = nullptr;
    DynBlock_SetExit(b, n, &dyn_link_blocks[n]);
}

// Every link into or out of lin_page goes: those of the blocks entered there, which lie in the
// frame of its record, and those of the blocks running on into it from the page before.
void UnlinkPage(uint32_t lin_page) {
    const LinkPage *p = FindLinkPage(lin_page);
    if (!p->key) return;
    PageHandler *h = MEM_GetPageHandler(p->phys);
    if (!(h->flags & PFLAG_HASCODE)) return;  // no blocks there, so no links
    auto *page = static_cast<CodePageHandlerDynRec *>(h);
    if (!page->in_use || page->phys_page != p->phys) return;
    for (DynBlock *b = page->Blocks(); b; b = b->page_next) {
        dyn_stats.blocks_scanned++;
        DynBlock *main = b->is_partner ? b->partner : b;
        // Blocks that took no part in a link since the last drop of every link have none.
        if (!main || !main->link_listed || main->lin_page != (b->is_partner ? lin_page - 1 : lin_page)) continue;
        for (uint32_t n = 0; n < kDynExits; n++) {
            if (HasTarget(main, n)) dyn_stats.links_unmapped++;
            for (const DynBlock *s = main->exits[n].sources; s; s = s->exits[n].next_source) dyn_stats.links_unmapped++;
        }
        DynBlock_Unlink(main);
    }
}

// The record of the current mapping state, made afresh: every link page probed.
void RecordState(uint32_t s) {
    MapState &m = map_states[s];
    m.valid = true;
    m.enabled = PAGING_Enabled();
    m.dir = paging.base.addr;
    m.user = PAGING_UserLevel();
    m.generation = table_generation;
    m.risky = false;
    const uint8_t bit = static_cast<uint8_t>(1u << s);
    bool kept = !m.enabled || Watch(paging.base.page);
    for (uint32_t i = 0; i < link_page_count; i++) {
        LinkPage &p = link_pages[link_page_used[i]];
        kept &= ProbeIn(p, s);
        if (p.moved_in & bit) m.risky = true;
    }
    // A watch given up while recording leaves the record unsure.
    if (!kept || m.generation != table_generation) m.valid = false;
}

// The state of the current mapping, recorded afresh where its record does not hold.
uint32_t CurrentState() {
    const bool enabled = PAGING_Enabled();
    const PhysPt dir = paging.base.addr;
    const bool user = PAGING_UserLevel();
    uint32_t pick = kMapStates;
    for (uint32_t s = 0; s < kMapStates && pick == kMapStates; s++) {
        MapState &m = map_states[s];
        if (!m.valid || m.enabled != enabled || (enabled && m.dir != dir) || m.user != user) continue;
        if (StateHolds(m)) {
            m.last_used = ++state_clock;
            return s;
        }
        pick = s;
    }
    if (pick == kMapStates) {
        // A free record, or the one used least lately.
        pick = 0;
        for (uint32_t s = 0; s < kMapStates; s++) {
            if (!map_states[s].valid) {
                pick = s;
                break;
            }
            if (map_states[s].last_used < map_states[pick].last_used) pick = s;
        }
    }
    RecordState(pick);
    map_states[pick].last_used = ++state_clock;
    return pick;
}

}  // namespace

void DynBlock_ResetExits(DynBlock *b) {
    for (uint32_t n = 0; n < kDynExits; n++) {
        b->exits[n] = {};
        DynBlock_SetExit(b, n, &dyn_link_blocks[n]);
    }
}

void DynBlock_Link(DynBlock *from, uint32_t n, DynBlock *to) {
    DynExit &e = from->exits[n];
    if (e.target == to) return;
    if (!DynBlock_IsLinkStub(e.target)) return;  // linked already; its target is still there
    DynBlock_SetExit(from, n, to, reg_eip, SegPhys(cs));
    e.next_source = to->exits[n].sources;
    to->exits[n].sources = from;
    for (DynBlock *b : {from, to}) {
        if (!b->link_listed) {
            b->link_listed = true;
            linked.push_back(b);
        }
    }
    dyn_stats.links_made++;
    // Stale entries of cleared blocks pile up between drops; a drop is always safe.
    if (!NoteLink(from, n) || linked.size() > 2 * kDynBlockDescriptors) DynBlock_DropAllLinks();
}

void DynBlock_Unlink(DynBlock *b) {
    for (uint32_t n = 0; n < kDynExits; n++) {
        DynExit &own = b->exits[n];
        for (DynBlock *s = own.sources; s;) {
            DynBlock *next = s->exits[n].next_source;
            DynBlock_SetExit(s, n, &dyn_link_blocks[n]);
            s->exits[n].next_source = nullptr;
            dyn_stats.exits_unlinked++;
            s = next;
        }
        own.sources = nullptr;
        if (own.target && !DynBlock_IsLinkStub(own.target)) {
            for (DynBlock **p = &own.target->exits[n].sources; *p; p = &(*p)->exits[n].next_source) {
                if (*p == b) {
                    *p = own.next_source;
                    break;
                }
            }
        }
        if (own.target) DynBlock_SetExit(b, n, &dyn_link_blocks[n]);
        own.next_source = nullptr;
    }
}

void DynBlock_DropAllLinks() {
    for (DynBlock *b : linked) {
        b->link_listed = false;
        b->link_source = nullptr;
        // Free descriptors have no exits set; they stay so.
        for (uint32_t n = 0; n < kDynExits; n++) {
            if (b->exits[n].target) DynBlock_SetExit(b, n, &dyn_link_blocks[n]);
            b->exits[n].next_source = nullptr;
            b->exits[n].sources = nullptr;
        }
    }
    linked.clear();
    ForgetLinkPages();
    dyn_stats.link_drops++;
}

void DynBlock_CheckLinks(uint32_t remapped_page) {
    if (remapped_page != PAGING_NO_REMAP) {
        // One page moved, by no table: its links go, and where it maps is probed again.
        UnlinkPage(remapped_page);
        LinkPage *p = FindLinkPage(remapped_page);
        if (p->key) ProbeInStates(*p);
        return;
    }
    current_state = CurrentState();
    MapState &m = map_states[current_state];
    if (!m.risky) return;
    m.risky = false;
    // A link bypasses paging only from a block that runs at the linear page it was linked at:
    // one whose own page maps elsewhere now is not reached there, and its links are kept for
    // when the mapping comes back (paging off and on again with the same tables, a CR3 reload
    // of the same directory). From the blocks that are reached, what leads into a moved page
    // goes.
    bool unlinked = false;
    for (DynBlock *b : linked) {
        dyn_stats.blocks_scanned++;
        if (!b->page || !b->link_source || (b->link_source->moved_in >> current_state & 1)) continue;
        for (uint32_t n = 0; n < kDynExits; n++) {
            if (!HasTarget(b, n)) continue;
            const uint32_t lin_page = LinkedPage(b, n);
            if (Moved(lin_page) || (b->exits[n].target->partner && Moved(lin_page + 1))) {
                UnlinkExit(b, n);
                dyn_stats.links_unmapped++;
                unlinked = true;
            }
        }
    }
    if (!unlinked) return;
    // The blocks that still take part in a link listed anew.
    for (DynBlock *b : linked) b->link_listed = false;
    size_t kept = 0;
    for (DynBlock *b : linked) {
        bool part = false;
        for (uint32_t n = 0; n < kDynExits; n++) part |= HasTarget(b, n) || b->exits[n].sources != nullptr;
        if (!part) b->link_source = nullptr;
        if (part && !b->link_listed) {
            b->link_listed = true;
            linked[kept++] = b;
        }
    }
    linked.resize(kept);
}

void DynTables_Written() {
    table_generation++;
    for (uint32_t i = 0; i < watched_count; i++) watched_pages[i]->SetWatched(false);
    watched_count = 0;
}

void DynBlock_EnteredAtOther(DynBlock *b, uint32_t lin_page) {
    // Its links, both ways, were made for the linear page it ran at before.
    if (b->lin_page != kDynNoLinPage) DynBlock_Unlink(b);
    b->link_source = nullptr;
    b->lin_page = lin_page;
}

DynBlock *DynBlock_Allocate() {
    EnsurePools();
    DynBlock *b = free_blocks;
    if (!b) return nullptr;
    free_blocks = b->hash_next;
    b->hash_next = nullptr;
    free_count--;
    return b;
}

void DynBlock_Free(DynBlock *b) { Free(b); }

void DynBlock_SetRuntimeBytes(DynBlock *b, const DynDecoder &dec) {
    if (b->end <= b->start) return;
    const uint32_t page_end = DynBlock_PageEnd(b);
    const auto unread = [&](uint32_t k) { return dec.read_bits && !(dec.read_bits[k >> 5] & (1u << (k & 31))); };
    bool any = dec.runtime_imm_count != 0;
    for (uint32_t k = b->start; k < page_end && !any; k++) any = unread(k);
    if (!any) return;
    b->runtime_bytes = new uint8_t[b->end - b->start]();
    for (uint32_t i = 0; i < dec.runtime_imm_count; i++) {
        const DynDecoder::RuntimeImm &r = dec.runtime_imms[i];
        for (uint32_t k = r.at; k < r.at + r.size; k++)
            if (k >= b->start && k < b->end) b->runtime_bytes[k - b->start] = 1;
    }
    for (uint32_t k = b->start; k < page_end; k++)
        if (unread(k)) b->runtime_bytes[k - b->start] = 1;
}

uint32_t DynBlock_Spare() {
    EnsurePools();
    return free_count;
}

void CodePageHandlerDynRec::Setup(uint32_t phys, PageHandler *old, HostPt page_host, bool big, bool is_rom) {
    phys_page = phys;
    rom = is_rom;
    saved_handler = old;
    host = page_host;
    saved_mem_base = MemBase;
    in_use = true;
    watched = false;
    guarded_ = is_rom;
    block_count = 0;
    idle_countdown = kDynIdleWriteLimit;
    window_misses = 0;
    queue_prev = newest_page;
    queue_next = nullptr;
    (newest_page ? newest_page->queue_next : oldest_page) = this;
    newest_page = this;
    pages_in_use++;
    blocks_ = nullptr;
    std::memset(buckets_, 0, sizeof(buckets_));
    std::memset(cover_, 0, sizeof(cover_));
    if (rewrites_) std::memset(rewrites_, 0, MEM_PAGESIZE);
    flags = PFLAG_READABLE | (big ? PFLAG_HASCODE32 : PFLAG_HASCODE16);
    if (rom) flags |= PFLAG_HASROM;
}

void CodePageHandlerDynRec::ClearAll() {
    while (blocks_) DynBlock_Clear(blocks_);
    blocks_ = nullptr;
    block_count = 0;
    std::memset(buckets_, 0, sizeof(buckets_));
    std::memset(cover_, 0, sizeof(cover_));
}

void CodePageHandlerDynRec::Release() {
    // The records that relied on the page table here cannot tell its writes from now on.
    if (watched) DynTables_Written();
    ClearAll();
    // A page of an earlier machine's memory keeps its hands off the new machine's table.
    if (saved_mem_base == MemBase && MemBase && phys_page < MEM_TotalPages() &&
        MEM_GetPageHandler(phys_page) == this)
        MEM_SetPageHandler(phys_page, 1, saved_handler);
    in_use = false;
    saved_handler = nullptr;
    host = nullptr;
    (queue_prev ? queue_prev->queue_next : oldest_page) = queue_next;
    (queue_next ? queue_next->queue_prev : newest_page) = queue_prev;
    queue_prev = nullptr;
    queue_next = spare_pages;
    spare_pages = this;
    pages_in_use--;
}

DynBlock *CodePageHandlerDynRec::Find(uint32_t offset, bool big) const {
    for (DynBlock *b = buckets_[Bucket(offset)]; b; b = b->hash_next)
        if (b->start == offset && b->big == big && !b->is_partner) return b;
    return nullptr;
}

void CodePageHandlerDynRec::Add(DynBlock *b) {
    b->page = this;
    b->hash_next = buckets_[Bucket(b->start)];
    buckets_[Bucket(b->start)] = b;
    b->page_next = blocks_;
    blocks_ = b;
    block_count++;
    for (uint32_t i = b->start; i < DynBlock_PageEnd(b); i++)
        if (b->Covers(i) && cover_[i] != kCoverSaturated) cover_[i]++;
    flags |= b->big ? PFLAG_HASCODE32 : PFLAG_HASCODE16;
}

void CodePageHandlerDynRec::Remove(DynBlock *b) {
    DynBlock **link = &blocks_;
    while (*link && *link != b) link = &(*link)->page_next;
    if (!*link) return;
    *link = b->page_next;
    DynBlock **h = &buckets_[Bucket(b->start)];
    while (*h != b) h = &(*h)->hash_next;
    *h = b->hash_next;
    for (uint32_t i = b->start; i < DynBlock_PageEnd(b); i++)
        if (b->Covers(i) && cover_[i] != kCoverSaturated) cover_[i]--;
    block_count--;
    idle_countdown = kDynIdleWriteLimit;
    b->page = nullptr;
}

void DynBlock_Clear(DynBlock *b) {
    DynBlock *main = b->is_partner ? b->partner : b;
    if (!main) {  // a partner whose block went already
        if (b->page) b->page->Remove(b);
        Free(b);
        return;
    }
    if (DynBlock *part = main->partner) {
        if (part->page) part->page->Remove(part);
        main->partner = nullptr;
        Free(part);
    }
    if (main->page) main->page->Remove(main);
    dyn_stats.blocks_cleared++;
    if (main == dyn_run.current_block) {
        // Its code stays in the area (only the dispatcher reuses it, never while a block runs);
        // it leaves through a stub at its next exit, and is never linked or entered again. Its
        // descriptor is given back once it has returned.
        DynBlock_Unlink(main);
        dyn_running_block_cleared = true;
    } else {
        Free(main);
    }
}

bool CodePageHandlerDynRec::Touches(uint32_t offset, uint32_t size) const {
    for (uint32_t i = offset; i < offset + size && i < MEM_PAGESIZE; i++)
        if (cover_[i]) return true;
    return false;
}

// Whether the write of [offset, offset + size) changes a byte b's translation depends on.
static bool Hits(const DynBlock *b, uint32_t offset, uint32_t size) {
    const uint32_t end = DynBlock_PageEnd(b);
    if (b->start >= offset + size || offset >= end) return false;
    for (uint32_t i = offset; i < offset + size && i < end; i++)
        if (b->Covers(i)) return true;
    return false;
}

void CodePageHandlerDynRec::ClearTouched(uint32_t offset, uint32_t size, bool guest) {
    // Bytes the guest rewrote while translated: their immediates are read at run time from now
    // on, and an opcode rewritten often enough is interpreted.
    if (guest) {
        if (!rewrites_) rewrites_ = new uint8_t[MEM_PAGESIZE]();
        for (uint32_t i = offset; i < offset + size && i < MEM_PAGESIZE; i++)
            if (rewrites_[i] != 255) rewrites_[i]++;
    }
    // Clearing a block takes its partner out of the other page too; this page's list is walked
    // again after each one.
    for (;;) {
        DynBlock *hit = nullptr;
        for (DynBlock *b = blocks_; b && !hit; b = b->page_next)
            if (Hits(b, offset, size)) hit = b;
        if (!hit) return;
        DynBlock_Clear(hit);
    }
}

void CodePageHandlerDynRec::CountIdleWrite() {
    if (block_count || watched || --idle_countdown) return;
    // Written again and again since its last block went: the page is plain memory again.
    Release();
    PAGING_ClearTLB();
    dyn_stats.pages_released++;
}

uint8_t CodePageHandlerDynRec::readb(LinearPt addr) { return host_readb(host + (addr & MEM_PAGE_MASK)); }
uint16_t CodePageHandlerDynRec::readw(LinearPt addr) { return host_readw(host + (addr & MEM_PAGE_MASK)); }
uint32_t CodePageHandlerDynRec::readd(LinearPt addr) { return host_readd(host + (addr & MEM_PAGE_MASK)); }
bool CodePageHandlerDynRec::readb_checked(LinearPt addr, uint8_t *val) {
    *val = readb(addr);
    return false;
}
bool CodePageHandlerDynRec::readw_checked(LinearPt addr, uint16_t *val) {
    *val = readw(addr);
    return false;
}
bool CodePageHandlerDynRec::readd_checked(LinearPt addr, uint32_t *val) {
    *val = readd(addr);
    return false;
}

void CodePageHandlerDynRec::HostWrote(uint32_t offset, uint32_t size) {
    if (watched) DynTables_Written();
    if (Touches(offset, size)) ClearTouched(offset, size, false);
}

void DynCodePage_HostWrote(PhysPt addr, uint32_t size) {
    const uint32_t phys = addr >> MEM_PAGE_SHIFT;
    PageHandler *const h = MEM_GetPageHandler(phys);
    if (!(h->flags & PFLAG_HASCODE)) return;
    auto *page = static_cast<CodePageHandlerDynRec *>(h);
    if (page->in_use && page->phys_page == phys) page->HostWrote(addr & MEM_PAGE_MASK, size);
}

bool CodePageHandlerDynRec::WriteIgnored() {
    if (rom) return true;
    DynTables_Written();  // a watched page table
    return false;
}

// Inlined into the handler's entry points: a write into a code page is a hot path.
template <class T> __attribute__((always_inline)) inline void CodePageHandlerDynRec::Store(LinearPt addr, T val) {
    if (__builtin_expect(guarded_, 0) && WriteIgnored()) return;
    const uint32_t off = addr & MEM_PAGE_MASK;
    T old;
    std::memcpy(&old, host + off, sizeof(T));
    if (old == val) return;  // the same bytes: every translation stays true
    const bool covered = Touches(off, sizeof(T));
    if (covered) ClearTouched(off, sizeof(T));
    std::memcpy(host + off, &val, sizeof(T));
    if (!covered) CountIdleWrite();
}

template <class T>
__attribute__((always_inline)) inline bool CodePageHandlerDynRec::StoreChecked(LinearPt addr, T val) {
    if (__builtin_expect(guarded_, 0) && WriteIgnored()) return false;
    const uint32_t off = addr & MEM_PAGE_MASK;
    T old;
    std::memcpy(&old, host + off, sizeof(T));
    if (old == val) return false;
    const DynBlock *run = dyn_run.current_block;
    const DynBlock *part = run ? run->partner : nullptr;
    // Data beside code: no registered block covers the bytes, the running one included unless
    // it was cleared while it ran or its partner is here.
    if (!Touches(off, sizeof(T)) && !dyn_running_block_cleared && !(part && part->page == this)) {
        std::memcpy(host + off, &val, sizeof(T));
        CountIdleWrite();
        return false;
    }
    // The running block's bytes, in this page and in the next one (its partner there); its
    // immediates read at run time may change.
    if ((run && run->page == this && Hits(run, off, sizeof(T))) || (part && part->page == this && off < part->end)) {
        dyn_stats.writes_refused++;
        return true;
    }
    const bool covered = Touches(off, sizeof(T));
    if (covered) ClearTouched(off, sizeof(T));
    std::memcpy(host + off, &val, sizeof(T));
    if (!covered) CountIdleWrite();
    return false;
}

void CodePageHandlerDynRec::writeb(LinearPt addr, uint8_t val) { Store(addr, val); }
void CodePageHandlerDynRec::writew(LinearPt addr, uint16_t val) { Store(addr, val); }
void CodePageHandlerDynRec::writed(LinearPt addr, uint32_t val) { Store(addr, val); }
bool CodePageHandlerDynRec::writeb_checked(LinearPt addr, uint8_t val) { return StoreChecked(addr, val); }
bool CodePageHandlerDynRec::writew_checked(LinearPt addr, uint16_t val) { return StoreChecked(addr, val); }
bool CodePageHandlerDynRec::writed_checked(LinearPt addr, uint32_t val) { return StoreChecked(addr, val); }
HostPt CodePageHandlerDynRec::GetHostReadPt(uint32_t) { return host; }
HostPt CodePageHandlerDynRec::GetHostWritePt(uint32_t) { return nullptr; }

namespace {

void Purge(CodePageHandlerDynRec *page) {
    page->Release();
    dyn_stats.page_purges++;
}

// The page to give up for a new one: the oldest, unless a translation reads it, then the next.
CodePageHandlerDynRec *Oldest(const CodePageHandlerDynRec *keep) {
    return oldest_page == keep ? oldest_page->queue_next : oldest_page;
}

}  // namespace

bool DynCodePage_PurgeOldest(const CodePageHandlerDynRec *keep) {
    CodePageHandlerDynRec *page = oldest_page ? Oldest(keep) : nullptr;
    if (!page) return false;
    Purge(page);
    PAGING_ClearTLB();
    return true;
}

CodePageHandlerDynRec *DynCodePage_For(uint32_t phys_page, PageHandler *current, const CodePageHandlerDynRec *keep) {
    EnsurePools();
    if (current && (current->flags & PFLAG_HASCODE)) {
        auto *page = static_cast<CodePageHandlerDynRec *>(current);
        if (page->in_use && page->phys_page == phys_page && page->saved_mem_base == MemBase &&
            MEM_GetPageHandler(phys_page) == page)
            return page;
        return nullptr;
    }
    // Only plain RAM, read and written through the same host memory, and the BIOS's ROM, whose
    // bytes change only by the emulator's own writes (DynCodePage_HostWrote).
    if (!current || phys_page >= MEM_TotalPages()) return nullptr;
    const bool rom = current == MEM_ROMPageHandler();
    HostPt page_host = MemBase + phys_page * MEM_PAGESIZE;
    if (current->GetHostReadPt(phys_page) != page_host) return nullptr;
    if (!rom) {
        if ((current->flags & (PFLAG_READABLE | PFLAG_WRITEABLE)) != (PFLAG_READABLE | PFLAG_WRITEABLE)) return nullptr;
        if (current->flags & (PFLAG_NOCODE | PFLAG_INIT | PFLAG_HASROM)) return nullptr;
        if (current->GetHostWritePt(phys_page) != page_host) return nullptr;
    }
    if (!spare_pages) {
        // Every page is taken: one goes for the new one.
        CodePageHandlerDynRec *old = Oldest(keep);
        if (!old) {
            LOG(Dynrec, Debug, "DYNREC:Invalid cache links");
            old = oldest_page;
        }
        Purge(old);
    }
    CodePageHandlerDynRec *page = spare_pages;
    spare_pages = page->queue_next;
    page->Setup(phys_page, current, page_host, cpu.code.big, rom);
    MEM_SetPageHandler(phys_page, 1, page);
    // Every linear page mapped to this frame loses its direct write pointer, not only the one
    // the code was reached through (and a purged page's frame its code page).
    PAGING_ClearTLB();
    return page;
}

void DynCodePage_ReleaseAll() {
    if (!page_pool) return;
    DynBlock_DropAllLinks();
    const bool any = oldest_page != nullptr;
    while (oldest_page) oldest_page->Release();
    if (any && MemBase) PAGING_ClearTLB();
}

uint32_t DynCodePage_InUse() { return pages_in_use; }

int32_t CodePageHandlerDynRec::CheckedBlockCount() const {
    uint32_t expected[MEM_PAGESIZE] = {};
    int32_t count = 0;
    for (const DynBlock *b = blocks_; b; b = b->page_next) {
        if (b->page != this || b->start >= b->end || b->end > 2 * MEM_PAGESIZE) return -1;
        if (b->partner && b->partner->partner != b) return -1;
        bool in_bucket = false;
        for (const DynBlock *h = buckets_[Bucket(b->start)]; h; h = h->hash_next) in_bucket |= h == b;
        if (!in_bucket) return -1;
        for (uint32_t i = b->start; i < DynBlock_PageEnd(b); i++) expected[i] += b->Covers(i) ? 1 : 0;
        count++;
    }
    for (uint32_t i = 0; i < MEM_PAGESIZE; i++) {
        // A saturated count is never lowered, so it stands for any number.
        if (cover_[i] != kCoverSaturated && cover_[i] != expected[i]) return -1;
    }
    return static_cast<uint32_t>(count) == block_count ? count : -1;
}

bool DynCodePage_CheckInvariants() {
    EnsurePools();
    uint32_t registered = 0;
    for (uint32_t i = 0; i < kDynCodePages; i++) {
        if (!page_pool[i].in_use) continue;
        const int32_t n = page_pool[i].CheckedBlockCount();
        if (n < 0) return false;
        registered += static_cast<uint32_t>(n);
    }
    uint32_t free_listed = 0;
    for (const DynBlock *b = free_blocks; b && free_listed <= kDynBlockDescriptors; b = b->hash_next) free_listed++;
    // The running block's descriptor, cleared while it ran, is in neither until it returns.
    const uint32_t pending = dyn_running_block_cleared ? 1 : 0;
    return free_listed == free_count && registered + free_count + pending == kDynBlockDescriptors;
}
