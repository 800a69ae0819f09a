// Translated blocks and the page handlers put over every guest page that holds them. Blocks
// never cross a page end, so each belongs to one code page; a write into a page clears the
// blocks whose bytes it touches, and a checked write into the block that is running is refused
// so that the interpreter repeats the writing instruction once the block is left.
#pragma once

#include <cstdint>
#include <cstring>

#include "cpu/paging.h"
#include "cpu/recompiler/code_cache.h"

constexpr uint32_t kDynMaxBlockInstructions = 32;
constexpr uint32_t kDynBlockDescriptors = 131072;
constexpr uint32_t kDynCodePages = 512;
constexpr uint32_t kDynHashBuckets = 64;

class CodePageHandlerDynRec;
struct DynBlock;
struct DynLinkPage;
constexpr uint32_t kDynNoLinPage = ~0u;

// One of a block's two exits: the block it jumps to (a link pseudo-block until the dispatcher
// links it), and the chain of blocks whose exit of this number is linked to this block.
struct DynExit {
    DynBlock *target = nullptr;
    DynBlock *next_source = nullptr;  // the next block in target's list
    DynBlock *sources = nullptr;      // head of this block's list
    // For an exit whose target is known only at run time (near returns, indirect jumps): the
    // EIP and CS base it was linked at, which the exit compares before it takes the link.
    uint32_t eip = 0;
    uint32_t cs_base = 0;
};

struct DynBlock {
    CodePageHandlerDynRec *page = nullptr;
    DynBlock *hash_next = nullptr;   // in the page's bucket, or the free list
    DynBlock *page_next = nullptr;   // every block of the page
    const uint8_t *code = nullptr;   // entry of its translation
    uint16_t start = 0, end = 0;     // translated bytes [start, end) in the page
    uint8_t instructions = 0;        // translated instructions, the cycles a full run costs
    bool big = false;                // translated as 32-bit code
    bool hand_over = false;          // the instruction after the last one goes to the interpreter
    // That instruction is a repeated string move, store, load or port transfer whose count is
    // in CX (ECX with rep_addr32): the interpreter runs all of it in one go.
    bool rep_string = false;
    // Instructions from there on that go to the interpreter in one call: a run of the kinds
    // the translator leaves to it (transfers, flag and segment instructions...).
    uint8_t hand_over_run = 1;
    bool rep_addr32 = false;
    // On the list of blocks whose links a drop of every link must undo.
    bool link_listed = false;
    // The linear page it was last entered at, which its links were made for, and that page's
    // record while it has linked exits.
    uint32_t lin_page = kDynNoLinPage;
    DynLinkPage *link_source = nullptr;
    DynExit exits[kDynExits];
    // The words in the block's code that its exit jumps load (target, its code, eip, cs_base of
    // exits[n]), kept equal to exits[n] by DynBlock_SetExit; null while the block has no such exit.
    uint32_t *exit_words[kDynExits] = {};
    DynRegion *region = nullptr;  // of the code area, holding its code
    // A block whose bytes run on into the next page has a partner descriptor registered there
    // (start 0, end its bytes in that page), and each names the other. The block's own end then
    // lies past the page size.
    DynBlock *partner = nullptr;
    bool is_partner = false;
    uint32_t serial = 0;          // a new one for every translation into the descriptor
    // Bytes the block reads from guest memory when it runs (immediates rewritten before), one
    // flag per byte from start; writes there leave the block alone. Null when there are none.
    uint8_t *runtime_bytes = nullptr;
    // Whether the block's translation depends on the byte at offset i of its page.
    bool Covers(uint32_t i) const {
        return i >= start && i < end && !(runtime_bytes && runtime_bytes[i - start]);
    }
};
struct DynDecoder;

// The end of a block's bytes in its own page.
inline uint32_t DynBlock_PageEnd(const DynBlock *b) { return b->end < MEM_PAGESIZE ? b->end : MEM_PAGESIZE; }

// The pseudo-blocks every unlinked exit names, one per exit; their code returns BLOCKRET_LINK1,
// BLOCKRET_LINK2 or BLOCKRET_LINK3. Never registered.
extern DynBlock dyn_link_blocks[kDynExits];
inline bool DynBlock_IsLinkStub(const DynBlock *b) { return b >= &dyn_link_blocks[0] && b < &dyn_link_blocks[kDynExits]; }
// Exit n of b jumps to target from now on (a predicted one when EIP and the CS base are these).
inline void DynBlock_SetExit(DynBlock *b, uint32_t n, DynBlock *target, uint32_t eip = 0, uint32_t cs_base = 0) {
    DynExit &e = b->exits[n];
    e.target = target;
    e.eip = eip;
    e.cs_base = cs_base;
    if (uint32_t *words = b->exit_words[n]) {
        words[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target));
        words[1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target->code));
        words[2] = eip;
        words[3] = cs_base;
    }
}
// Points every exit of b at the link pseudo-blocks (a new block starts so).
void DynBlock_ResetExits(DynBlock *b);
// Exit n of from jumps straight into to from now on.
void DynBlock_Link(DynBlock *from, uint32_t n, DynBlock *to);
// Takes b out of every link, both ways: its sources' exits and its own go back to the stubs.
void DynBlock_Unlink(DynBlock *b);
// Drops every link.
void DynBlock_DropAllLinks();
// The guest's mappings may have changed (or only remapped_page's, by an EMS page or the A20
// gate): a linked exit bypasses paging, so the links into a linear page that no longer maps to
// the frame it mapped to when they were made are dropped, from every block still reached at the
// page its own links were made at. The others stay.
void DynBlock_CheckLinks(uint32_t remapped_page);
// A page table the records of the mapping states read was written (or is watched no more).
void DynTables_Written();
// The dispatcher enters b at linear page lin_page.
void DynBlock_EnteredAtOther(DynBlock *b, uint32_t lin_page);
inline void DynBlock_EnteredAt(DynBlock *b, uint32_t lin_page) {
    if (b->lin_page != lin_page) DynBlock_EnteredAtOther(b, lin_page);
}

// The words generated code reaches through WORDS_BASE.
struct DynRunWords {
    DynBlock *current_block;  // the block whose code runs, stored by its prologue
    uint32_t callback_number;
};
extern DynRunWords dyn_run;

constexpr uint32_t kDynWindowMissLimit = 8;

class CodePageHandlerDynRec final : public PageHandler {
public:
    CodePageHandlerDynRec() : PageHandler(0) {}

    // rom: the page is ROM, whose guest writes change nothing.
    void Setup(uint32_t phys, PageHandler *old, HostPt page_host, bool big, bool rom);
    // Clears the page's blocks and gives the page its own handler back; the handler goes back
    // to the spare ones.
    void Release();

    uint8_t readb(LinearPt addr) override;
    uint16_t readw(LinearPt addr) override;
    uint32_t readd(LinearPt addr) override;
    void writeb(LinearPt addr, uint8_t val) override;
    void writew(LinearPt addr, uint16_t val) override;
    void writed(LinearPt addr, uint32_t val) override;
    bool readb_checked(LinearPt addr, uint8_t *val) override;
    bool readw_checked(LinearPt addr, uint16_t *val) override;
    bool readd_checked(LinearPt addr, uint32_t *val) override;
    bool writeb_checked(LinearPt addr, uint8_t val) override;
    bool writew_checked(LinearPt addr, uint16_t val) override;
    bool writed_checked(LinearPt addr, uint32_t val) override;
    HostPt GetHostReadPt(uint32_t phys_page) override;
    HostPt GetHostWritePt(uint32_t phys_page) override;
    // A translated checked write of a T at offset off (inside the page) that changes no
    // translation, done without the handler's call: the same bytes, or data beside code outside
    // the running block. False, nothing done, where the handler must see it.
    template <class T> inline bool QuickStore(uint32_t off, T val);

    DynBlock *Find(uint32_t offset, bool big) const;
    DynBlock *Blocks() const { return blocks_; }
    void Add(DynBlock *b);
    // Takes b out of the page (buckets, list, cover counts); it is not freed.
    void Remove(DynBlock *b);
    void ClearAll();
    // The emulator itself wrote [offset, offset + size) past the handler (ROM tables, stubs).
    void HostWrote(uint32_t offset, uint32_t size);
    // The cover counts are those of the registered blocks (saturated ones stand for any), and
    // every block is in its bucket; the number of blocks, or -1 when something does not hold.
    int32_t CheckedBlockCount() const;

    uint32_t phys_page = 0;
    HostPt host = nullptr;
    PageHandler *saved_handler = nullptr;
    HostPt saved_mem_base = nullptr;
    bool in_use = false;
    bool rom = false;
    // Holds a page table whose writes DynTables_Written hears of; kept while it is.
    bool watched = false;
    bool guarded_ = false;  // rom or watched: a write looks at which first (kept near the start)
    void SetWatched(bool on) {
        watched = on;
        guarded_ = rom || on;
    }
    uint32_t block_count = 0;
    // The pages in use, in the order they were set up: the oldest is given up first when a new
    // one is needed. On the spare list, queue_next is the next spare one.
    CodePageHandlerDynRec *queue_prev = nullptr;
    CodePageHandlerDynRec *queue_next = nullptr;
    // Writes into a page without blocks left before it is given back (code written again and
    // again without being run); counted afresh whenever one of its blocks goes.
    uint32_t idle_countdown = 0;
    // How often a block of the page found a data window it opened not to hold (the first run
    // over a data page the translation buffer has not linked yet is one): from
    // kDynWindowMissLimit on, the page's blocks are built without windows.
    uint32_t window_misses = 0;
    bool WindowsAllowed() const { return window_misses < kDynWindowMissLimit; }
    // Per byte, how often a write hit it while translated code covered it; null until the first.
    const uint8_t *RewriteCounts() const { return rewrites_; }

private:
    template <class T> void Store(LinearPt addr, T val);
    template <class T> bool StoreChecked(LinearPt addr, T val);
    // The slow start of a write into a ROM page (ignored: true) or a watched page table.
    __attribute__((noinline, cold)) bool WriteIgnored();
    bool Touches(uint32_t offset, uint32_t size) const;
    // Clears every block with a byte in [offset, offset + size), which Touches; a guest's write
    // counts as a rewrite of those bytes.
    void ClearTouched(uint32_t offset, uint32_t size, bool guest = true);
    // A write that touched no block's bytes.
    void CountIdleWrite();

    DynBlock *buckets_[kDynHashBuckets] = {};
    DynBlock *blocks_ = nullptr;
    // Translated blocks over each byte, saturating: a saturated count is never lowered.
    uint8_t cover_[MEM_PAGESIZE] = {};
    uint8_t *rewrites_ = nullptr;
};

// The block being run (dyn_run.current_block) is the one whose bytes a checked write must not
// change. Set when the running block was cleared while it ran.
extern bool dyn_running_block_cleared;

template <class T> inline bool CodePageHandlerDynRec::QuickStore(uint32_t off, T val) {
    if (guarded_) return false;
    T old;
    std::memcpy(&old, host + off, sizeof(T));
    if (old == val) return true;
    // A page without blocks counts its writes; a cleared running block is looked for anywhere.
    if (!block_count || dyn_running_block_cleared) return false;
    for (uint32_t i = 0; i < sizeof(T); i++)
        if (cover_[off + i]) return false;
    const DynBlock *run = dyn_run.current_block;
    if (run && run->partner && run->partner->page == this) return false;
    std::memcpy(host + off, &val, sizeof(T));
    return true;
}

DynBlock *DynBlock_Allocate();
// Gives b the immediates the decoder found rewritten before, to be read when it runs.
void DynBlock_SetRuntimeBytes(DynBlock *b, const DynDecoder &dec);
// Removes a registered block (with its partner, whichever of the two b is) from its page and
// frees it; the running block is only marked cleared.
void DynBlock_Clear(DynBlock *b);
uint32_t DynBlock_Spare();
void DynBlock_Free(DynBlock *b);
constexpr uint32_t kDynIdleWriteLimit = 16;
// The code page over a guest physical page, set up when the page may hold code; null when it
// cannot (video memory, anything but plain RAM and ROM). When every code page is taken, the
// oldest one other than keep (the page a translation reads) is given up for it.
CodePageHandlerDynRec *DynCodePage_For(uint32_t phys_page, PageHandler *current,
                                       const CodePageHandlerDynRec *keep = nullptr);
// The emulator wrote size bytes at addr past the page handlers, into a page that holds code
// (MEM_OnHostCodeWrite).
void DynCodePage_HostWrote(PhysPt addr, uint32_t size);
// Gives up the oldest page in use other than keep, with its blocks; false when there is none.
bool DynCodePage_PurgeOldest(const CodePageHandlerDynRec *keep);
// Clears every block and gives every page its own handler back.
void DynCodePage_ReleaseAll();
// Code pages in use (for tests).
uint32_t DynCodePage_InUse();
// Every descriptor is free or registered in exactly one page; false when not.
bool DynCodePage_CheckInvariants();
// Counters for tests.
struct DynStats {
    uint32_t blocks_translated = 0;
    uint32_t blocks_cleared = 0;
    uint32_t writes_refused = 0;
    uint32_t cache_flushes = 0;   // every block and page given up at once
    uint32_t page_purges = 0;     // pages given up with their blocks for a new page or block
    uint32_t pages_released = 0;  // pages without blocks given back after idle writes
    uint32_t normal_slices = 0;   // rests of slices run on the normal core (no code page there)
    uint32_t back_in_code = 0;    // of those, the ones it stopped when the code was in RAM again
    uint32_t hand_overs = 0;      // runs of instructions handed to the normal core
    uint32_t full_lookups = 0;    // lookups of CS:EIP that what the last ones found did not answer
    uint32_t links_made = 0;
    uint32_t exits_unlinked = 0;  // exits sent back to the stubs by a block's clearing
    uint32_t link_drops = 0;      // every link dropped at once
    uint32_t links_unmapped = 0;  // exits unlinked because their target's page maps elsewhere now
    uint32_t link_page_probes = 0;  // walks of a link page's mapping
    uint32_t blocks_scanned = 0;    // blocks looked at for links to drop at mapping changes
    uint32_t partners = 0;        // blocks translated across a page end
    uint32_t windows_opened = 0;  // data windows translated
    uint32_t window_misses = 0;   // runs that left at a window that did not hold
};
extern DynStats dyn_stats;
