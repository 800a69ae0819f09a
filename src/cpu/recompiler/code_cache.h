// The code area: an executable mapping holding the link page (entry and return stubs) and the
// translated blocks. Every word goes through CodeWriter, which marks the 16-byte lines it wrote
// in the flush ledger; DynCache_Sync makes a range executable (instruction cache) and clears its
// lines. The ledger must be empty whenever generated code is entered.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kDynLinkPageBytes = 4096;
constexpr uint32_t kDynCodeAreaBytes = 8u << 20;
constexpr uint32_t kDynSlackBytes = 8192;  // a block may run this far past the area's end
constexpr uint32_t kDynLineBytes = 16;
// Exits of a block: 0 and 1 at its end, 2 the side exit of a conditional branch inside it.
constexpr uint32_t kDynExits = 3;

struct DynCodeArea {
    uint8_t *base = nullptr;       // link page, then the area, then the slack
    uint8_t *area = nullptr;       // first block byte
    uint8_t *area_end = nullptr;   // blocks start below this
    uint8_t *write_ptr = nullptr;  // next block
    void *enter_stub = nullptr;    // uint32_t enter(const void *block_code, const DynBlock *block)
    void *return_stub = nullptr;   // blocks branch here with the return code in r0
    void *link_stub[kDynExits] = {};  // the code of the link pseudo-blocks: BLOCKRET_LINK1 to _LINK3
};
extern DynCodeArea dyn_code;

// Maps the area and writes the link page once; false when the host refuses the mapping.
// run_words is what WORDS_BASE holds in generated code, tlb_read what TLB_READ_BASE holds.
bool DynCache_Map(const void *run_words, const void *tlb_read);
// Makes [begin, end) executable and clears its ledger lines.
void DynCache_Sync(const uint8_t *begin, const uint8_t *end);
// Lines written but not synchronised: checked before every block runs.
extern uint32_t dyn_unsynced_lines;
inline uint32_t DynCache_UnsyncedLines() { return dyn_unsynced_lines; }
// Test hook: the next DynCache_Sync leaves the instruction cache and the ledger as they are.
void DynCache_SkipNextSync();

// The area is carved into regions in address order, each free or holding one block. Blocks go
// into the fill region; once the area is used up, filling wraps to the lowest region and the
// oldest blocks are overwritten, one region at a time.
struct DynBlock;
constexpr uint32_t kDynMinRegionBytes = 8192;  // a block is started only in a region this big
constexpr uint32_t kDynRegionAlign = 16;
struct DynRegion {
    uint8_t *code = nullptr;
    uint32_t size = 0;
    DynRegion *next = nullptr;  // in address order; on the spare list, the next spare one
    DynBlock *owner = nullptr;  // the block whose code it holds
};
// Called to clear a block whose region is taken for a new one.
extern void (*dyn_region_clear_owner)(DynBlock *b);
// One region over the whole area, every block's region given back.
void DynRegion_Reset();
// The region the next block is written into (at write_ptr): the fill region, grown to at least
// kDynMinRegionBytes by absorbing the regions after it; the blocks they held are cleared.
DynRegion *DynRegion_Open();
// The block b was written into the open region with `written` bytes: the region keeps them
// rounded to 16 (the rest beyond 16 bytes becomes a region of its own) and filling moves on.
void DynRegion_Close(DynBlock *b, uint32_t written);
// Spare region descriptors, and the regions in address order (for tests: false when they do
// not cover the area without gaps).
uint32_t DynRegion_Spare();
bool DynRegion_CheckChain();
DynRegion *DynRegion_Lowest();
uint32_t DynRegion_Wraps();  // times filling started again at the lowest region
uint32_t DynRegion_Evictions();  // blocks cleared because filling reached their region
DynRegion *DynRegion_Fill();

// Sequential writer of instruction words into the area.
class CodeWriter {
public:
    explicit CodeWriter(uint8_t *at) : pos_(at) {}
    void Word(uint32_t w);
    // Rewrites an already written word (a forward branch once its target is known).
    void Patch(uint8_t *at, uint32_t w);
    uint8_t *Pos() const { return pos_; }
    // Guest registers (a bit per register of the file) that code written since the last
    // reset may change: stores into the file, and every helper call (all of them).
    uint32_t changed_regs = 0;
    // The same, for Translator's known register constants (reset by them alone).
    uint32_t changed_since_constant = 0;
    // The same for Translator's stack window, all set too when TEMP2 is written.
    uint32_t changed_since_stack = 0;

private:
    uint8_t *pos_;
};
