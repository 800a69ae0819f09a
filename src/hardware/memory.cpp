// Guest memory: RAM block, physical page handlers, page chains and the A20 gate.
#include "hardware/memory.h"

#include <cstdlib>
#include <cstring>

#include "cpu/regs.h"
#include "hardware/inout.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/setup.h"
#include "machine/support.h"

// Gives the guest its physical memory: one host block for RAM, a table choosing the handler of
// each RAM page, and a second table linking allocated pages into chains. MEM_Setup builds all of
// it from scratch and MEM_Release takes it down, both working on one shared static state, so a
// single guest memory exists at a time. Block and string accessors take linear addresses and go
// through paging, while the chain functions deal in physical page numbers. The A20 gate is done by
// remapping pages, and port 92h drives it here along with the reset line.
static const uint32_t kPagesPerMB = 256;
static const uint32_t kRecommendedMaxMB = 31;
static const uint32_t kIllegalLogLimit = 1000;
// With 4 KB pages a page number is the address divided by 1000h: page C0h is address C0000h, and 8
// pages reach to C7FFFh.
static const uint32_t kVideoBiosPage = 0xC0, kVideoBiosPages = 8;
static const uint32_t kSystemBiosPage = 0xF0, kSystemBiosPages = 16;
static const uint32_t kEmsFramePage = 0xE0, kCartridgePage = 0xD0, kRomAreaPages = 16;
static const uint32_t kA20Page = 0x100, kA20Pages = 16;
// The MMIO window starts 4096 pages, that is 16 MB, above the first frame-buffer page, whatever
// the length of the frame buffer.
static const uint32_t kMmioDistancePages = 4096, kMmioPages = 16;
static const uint32_t kPortA20 = 0x92;
static const uint8_t kA20Bit = 0x02, kResetBit = 0x01;

// Null outside the span between MEM_Setup and MEM_Release. A physical RAM address is a plain
// offset into this block.
HostPt MemBase = nullptr;

static struct MemoryState {
    uint32_t pages = 0;
    // One entry for each RAM page. The array is owned here, the handlers it points to are not.
    PageHandler **phandlers = nullptr;
    // One entry for each RAM page: 0 is free, a positive value is the next page of the chain, -1
    // marks the last page. A handle is simply the number of a chain's first page.
    MemHandle *mhandles = nullptr;
    struct {
        uint32_t start_page = 0;
        // Exclusive, so the initial 0 to 0 describes an empty window.
        uint32_t end_page = 0;
        uint32_t pages = 0;
        PageHandler *handler = nullptr;
        PageHandler *mmiohandler = nullptr;
    } lfb;
    struct {
        bool enabled = false;
        // Last byte written to port 92h without its A20 bit; the gate's state is kept in enabled
        // alone.
        uint8_t controlport = 0;
    } a20;
    IO_ReadHandleObject port92_read;
    IO_WriteHandleObject port92_write;
} memory;

// ---- page handlers of physical pages ----

// Physical address of a linear address whose page is linked.
static inline PhysPt LinkedPhys(LinearPt addr) {
    // With 4 KB pages, address 12345h whose page 12h is linked to physical page 80h gives 80345h.
    return (paging.tlb.phys_page[addr >> MEM_PAGE_SHIFT] << MEM_PAGE_SHIFT) | (addr & MEM_PAGE_MASK);
}

// Holds no data for individual pages, so one instance serves all of RAM: the page comes from the
// TLB on each access.
class RAMPageHandler : public PageHandler {
public:
    RAMPageHandler() : PageHandler(PFLAG_READABLE | PFLAG_WRITEABLE) {}
    uint8_t readb(LinearPt addr) override { return phys_readb(LinkedPhys(addr)); }
    uint16_t readw(LinearPt addr) override { return phys_readw(LinkedPhys(addr)); }
    uint32_t readd(LinearPt addr) override { return phys_readd(LinkedPhys(addr)); }
    void writeb(LinearPt addr, uint8_t val) override { phys_writeb(LinkedPhys(addr), val); }
    void writew(LinearPt addr, uint16_t val) override { phys_writew(LinkedPhys(addr), val); }
    void writed(LinearPt addr, uint32_t val) override { phys_writed(LinkedPhys(addr), val); }
    HostPt GetHostReadPt(uint32_t phys_page) override {
        return phys_page < memory.pages ? MemBase + phys_page * MEM_PAGESIZE : nullptr;
    }
    HostPt GetHostWritePt(uint32_t phys_page) override { return GetHostReadPt(phys_page); }
};

// ROM contents lie in the same host block as RAM and are read the same way; only writes through
// the handler are dropped.
class ROMPageHandler : public RAMPageHandler {
public:
    // Assigned, not added, so that the writeable flag set by the RAM constructor goes away.
    ROMPageHandler() { flags = PFLAG_READABLE | PFLAG_HASROM; }
    void writeb(LinearPt, uint8_t) override {}
    void writew(LinearPt, uint16_t) override {}
    void writed(LinearPt, uint32_t) override {}
};

// Stands in for pages with nothing behind them: reads give FFh and writes vanish.
class IllegalPageHandler : public PageHandler {
public:
    IllegalPageHandler() : PageHandler(PFLAG_INIT | PFLAG_NOCODE) {}
    uint8_t readb(LinearPt addr) override {
        if (reads_logged < kIllegalLogLimit) {
            reads_logged++;
            LOG(Memory, Debug, "Illegal read from %x, CS:IP %8x:%8x", addr, SegValue(cs), reg_eip);
        }
        return 0xFF;
    }
    void writeb(LinearPt addr, uint8_t) override {
        if (writes_logged < kIllegalLogLimit) {
            writes_logged++;
            LOG(Memory, Debug, "Illegal write to %x, CS:IP %8x:%8x", addr, SegValue(cs), reg_eip);
        }
    }

private:
    // The single shared instance makes these limits cover all illegal pages together, so a guest
    // probing empty space cannot flood the log.
    uint32_t reads_logged = 0;
    uint32_t writes_logged = 0;
};

static RAMPageHandler ram_page_handler;
static ROMPageHandler rom_page_handler;
static IllegalPageHandler illegal_page_handler;

PageHandler *MEM_RAMPageHandler() { return &ram_page_handler; }
PageHandler *MEM_ROMPageHandler() { return &rom_page_handler; }
PageHandler *MEM_IllegalPageHandler() { return &illegal_page_handler; }

void (*MEM_OnHostCodeWrite)(PhysPt addr, uint32_t size) = nullptr;

// Splits the range at page borders because the code flag belongs to a page's handler. For 20h
// bytes at C0FF0h, the 10h bytes at C0FF0h and the 10h at C1000h are checked and reported
// separately. Without a callback there is nothing to do.
void MEM_RomAreaWritten(PhysPt addr, uint32_t size) {
    if (!MEM_OnHostCodeWrite) return;
    const PhysPt end = addr + size;
    for (PhysPt at = addr; at < end;) {
        const uint32_t page = at >> MEM_PAGE_SHIFT;
        const PhysPt page_end = (static_cast<PhysPt>(page) + 1) << MEM_PAGE_SHIFT;
        const PhysPt to = end < page_end ? end : page_end;
        if (page < memory.pages && (memory.phandlers[page]->flags & PFLAG_HASCODE)) MEM_OnHostCodeWrite(at, to - at);
        at = to;
    }
}

HostPt GetMemBase() { return MemBase; }
uint32_t MEM_RamSize() { return memory.pages * MEM_PAGESIZE; }

// Never null: the frame-buffer handlers may not be set yet while their window is.
PageHandler *MEM_GetPageHandler(uint32_t phys_page) {
    PageHandler *handler = nullptr;
    // RAM is tested first, so a frame-buffer window overlapping RAM stays hidden in the shared
    // part.
    if (phys_page < memory.pages)
        handler = memory.phandlers[phys_page];
    else if (phys_page >= memory.lfb.start_page && phys_page < memory.lfb.end_page)
        handler = memory.lfb.handler;
    else if (phys_page >= memory.lfb.start_page + kMmioDistancePages &&
             phys_page < memory.lfb.start_page + kMmioDistancePages + kMmioPages)
        handler = memory.lfb.mmiohandler;
    // Before MEM_SetLFB has run, the MMIO test still matches pages 4096 to 4111 when RAM ends
    // below them, and its handler is null.
    return handler ? handler : &illegal_page_handler;
}

// Pages beyond RAM have no table entry; such requests are clipped.
void MEM_SetPageHandler(uint32_t phys_page, uint32_t pages, PageHandler *handler) {
    // A null handler therefore turns the pages into unmapped ones. Only the table changes here;
    // MEM_Setup clears the TLB itself after its calls.
    if (!handler) handler = &illegal_page_handler;
    for (; pages > 0 && phys_page < memory.pages; --pages, ++phys_page) memory.phandlers[phys_page] = handler;
}

void MEM_ResetPageHandler(uint32_t phys_page, uint32_t pages) {
    MEM_SetPageHandler(phys_page, pages, &ram_page_handler);
}

void MEM_SetLFB(uint32_t page, uint32_t pages, PageHandler *handler, PageHandler *mmiohandler) {
    memory.lfb.handler = handler ? handler : &illegal_page_handler;
    memory.lfb.mmiohandler = mmiohandler ? mmiohandler : &illegal_page_handler;
    memory.lfb.start_page = page;
    memory.lfb.end_page = page + pages;
    memory.lfb.pages = pages;
    // Pages linked under the previous window must be looked up again to get the new handlers.
    PAGING_ClearTLB();
}

void RemoveEMSPageFrame() { MEM_SetPageHandler(kEmsFramePage, kRomAreaPages, &rom_page_handler); }
void PreparePCJRCartRom() { MEM_SetPageHandler(kCartridgePage, kRomAreaPages, &rom_page_handler); }

// ---- block accessors ----

void MEM_BlockRead(LinearPt addr, void *data, uint32_t size) {
    auto *out = static_cast<uint8_t *>(data);
    while (size) {
        // A chunk stays within one page, since neighbouring linear pages may lie apart in host
        // memory or have different handlers. Reading 5000 bytes from 1F00h takes chunks of 256,
        // 4096 and 648.
        const uint32_t in_page = MEM_PAGESIZE - (addr & MEM_PAGE_MASK);
        const uint32_t chunk = size < in_page ? size : in_page;
        if (ConstHostPt src = PAGING_HostReadPt(addr)) {
            std::memcpy(out, src, chunk);
        } else {
            // Without a direct host pointer the bytes are fetched one at a time by the ordinary
            // guest read.
            for (uint32_t i = 0; i < chunk; ++i) out[i] = mem_readb_inline(addr + i);
        }
        out += chunk;
        addr += chunk;
        size -= chunk;
    }
}

void MEM_BlockWrite(LinearPt addr, const void *data, uint32_t size) {
    const auto *in = static_cast<const uint8_t *>(data);
    while (size) {
        const uint32_t in_page = MEM_PAGESIZE - (addr & MEM_PAGE_MASK);
        const uint32_t chunk = size < in_page ? size : in_page;
        // Asked anew for each page, so one block may mix direct copies with bytewise guest writes.
        if (HostPt dst = PAGING_HostWritePt(addr)) {
            std::memcpy(dst, in, chunk);
        } else {
            for (uint32_t i = 0; i < chunk; ++i) mem_writeb_inline(addr + i, in[i]);
        }
        in += chunk;
        addr += chunk;
        size -= chunk;
    }
}

// Ascending byte order on purpose: an overlapping move upward repeats the source bytes.
void mem_memcpy(LinearPt dest, LinearPt src, uint32_t size) {
    while (size--) mem_writeb_inline(dest++, mem_readb_inline(src++));
}

// Keeps the overlap behaviour of mem_memcpy: copying 4 bytes from 100h to 101h fills 101h to 104h
// with the byte at 100h. A memmove would give another result.
void MEM_BlockCopy(LinearPt dest, LinearPt src, uint32_t size) { mem_memcpy(dest, src, size); }

// The terminator comes on top of size, so data needs room for size + 1 bytes.
void MEM_StrCopy(LinearPt addr, char *data, uint32_t size) {
    uint32_t i = 0;
    for (; i < size; ++i) {
        const uint8_t c = mem_readb_inline(addr + i);
        if (!c) break;
        data[i] = static_cast<char>(c);
    }
    data[i] = 0;
}

uint32_t mem_strlen(LinearPt addr) {
    for (uint32_t i = 0; i < 1024; ++i) {
        if (!mem_readb_inline(addr + i)) return i;
    }
    // No zero within 1024 bytes also gives 0, which the caller cannot tell from an empty string.
    return 0;
}

// Copies the terminator too and has no length limit; the destination must have room for the whole
// string.
void mem_strcpy(LinearPt dest, LinearPt src) {
    uint8_t c;
    do {
        c = mem_readb_inline(src++);
        mem_writeb_inline(dest++, c);
    } while (c);
}

// ---- page chains ----

static inline bool ValidHandle(MemHandle handle) {
    // Rejects the free mark 0, the end mark -1 and numbers beyond RAM, which is what ends the
    // chain walks. It does not check that the page is allocated.
    return handle > 0 && static_cast<uint32_t>(handle) < memory.pages;
}

// First free run of exactly size pages, else the shortest longer one; 0 when none fits.
static uint32_t BestMatch(uint32_t size) {
    uint32_t index = XMS_START_PAGE;
    // Zero means that no free run is open, and as a result that nothing fits. Both uses rely on
    // the search starting above page 0.
    uint32_t first = 0;
    uint32_t best = 0xFFFFFFFF;
    uint32_t best_first = 0;
    for (; index < memory.pages; ++index) {
        if (!first) {
            if (!memory.mhandles[index]) first = index;
        } else if (memory.mhandles[index]) {
            const uint32_t len = index - first;
            if (len == size) return first;
            if (len > size && len < best) {
                best = len;
                best_first = first;
            }
            first = 0;
        }
    }
    // A run reaching the end of RAM is not closed by a used page, so it is judged after the loop.
    if (first && index - first >= size && index - first < best) return first;
    return best_first;
}

uint32_t MEM_TotalPages() { return memory.pages; }

uint32_t MEM_FreeTotal() {
    uint32_t free = 0;
    for (uint32_t index = XMS_START_PAGE; index < memory.pages; ++index) {
        if (!memory.mhandles[index]) free++;
    }
    return free;
}

uint32_t MEM_FreeLargest() {
    uint32_t size = 0, largest = 0;
    for (uint32_t index = XMS_START_PAGE; index < memory.pages; ++index) {
        if (!memory.mhandles[index]) {
            size++;
        } else {
            if (size > largest) largest = size;
            size = 0;
        }
    }
    // The last run may extend to the end of RAM and has not been compared yet.
    return size > largest ? size : largest;
}

uint32_t MEM_AllocatedPages(MemHandle handle) {
    uint32_t pages = 0;
    // The count is bounded by the number of pages so that a chain looping back on itself still
    // ends. Starting in mid-chain counts only the pages from there on.
    while (ValidHandle(handle) && pages < memory.pages) {
        pages++;
        handle = memory.mhandles[handle];
    }
    return pages;
}

// Returns the first page of the new chain, or 0 for a request of no pages or one that cannot be
// met. With sequence set the pages are adjacent; otherwise the chain may gather scattered runs.
MemHandle MEM_AllocatePages(uint32_t pages, bool sequence) {
    if (!pages) return 0;
    if (sequence) {
        const uint32_t index = BestMatch(pages);
        if (!index) return 0;
        MemHandle *next = &memory.mhandles[index];
        for (uint32_t page = index + 1; page < index + pages; ++page) {
            *next = static_cast<MemHandle>(page);
            next = &memory.mhandles[page];
        }
        *next = -1;
        return static_cast<MemHandle>(index);
    }
    // Checked before any page is taken, so a failed request leaves the table untouched and the
    // loop below cannot run short.
    if (MEM_FreeTotal() < pages) return 0;
    MemHandle ret = -1;
    MemHandle *next = &ret;
    while (pages) {
        // Asking for one page yields the smallest free run, so small gaps are used up first. With
        // free runs of 3 and 5 pages, a request for 4 takes all of the first and one page of the
        // second.
        uint32_t index = BestMatch(1);
        if (!index) E_Exit("MEM:corruption during allocate");
        while (pages && index < memory.pages && !memory.mhandles[index]) {
            *next = static_cast<MemHandle>(index);
            next = &memory.mhandles[index];
            index++;
            pages--;
        }
        *next = -1;  // marks the last taken page used before the next search
    }
    return ret;
}

// Only looks: the page is not reserved, and 0 means none is free.
MemHandle MEM_GetNextFreePage() { return static_cast<MemHandle>(BestMatch(1)); }

void MEM_ReleasePages(MemHandle handle) {
    while (ValidHandle(handle)) {
        // The link must be read before its entry is cleared, or the rest of the chain would be
        // lost.
        const MemHandle next = memory.mhandles[handle];
        memory.mhandles[handle] = 0;
        handle = next;
    }
}

// Copies the pages of one chain into another in RAM, page by page along both chains.
static void CopyChainPages(MemHandle from, MemHandle to, uint32_t pages) {
    // Goes straight to the RAM block because handles are physical page numbers, independent of the
    // guest's paging.
    while (pages-- && ValidHandle(from) && ValidHandle(to)) {
        std::memcpy(MemBase + static_cast<uint32_t>(to) * MEM_PAGESIZE,
                    MemBase + static_cast<uint32_t>(from) * MEM_PAGESIZE, MEM_PAGESIZE);
        from = memory.mhandles[from];
        to = memory.mhandles[to];
    }
}

// Resizes a chain, creating it when handle is not positive and freeing it when pages is 0. The
// caller must use handle as updated, since a sequential chain may move. If an existing chain
// cannot grow, it and its handle stay as they were.
bool MEM_ReAllocatePages(MemHandle &handle, uint32_t pages, bool sequence) {
    if (handle <= 0) {
        if (!pages) return true;
        handle = MEM_AllocatePages(pages, sequence);
        return handle > 0;
    }
    if (!pages) {
        MEM_ReleasePages(handle);
        handle = -1;
        return true;
    }
    if (!ValidHandle(handle)) return false;
    MemHandle index = handle;
    MemHandle last = index;
    uint32_t old_pages = 0;
    while (ValidHandle(index) && old_pages < memory.pages) {
        old_pages++;
        last = index;
        index = memory.mhandles[index];
    }
    if (old_pages == pages) return true;
    if (old_pages > pages) {
        MemHandle cut = handle;
        // Stops at the last page to keep. Shrinking 5 pages to 2 takes one step, cuts after the
        // second page and releases the other three.
        for (uint32_t i = 1; i < pages; ++i) cut = memory.mhandles[cut];
        const MemHandle rest = memory.mhandles[cut];
        memory.mhandles[cut] = -1;
        MEM_ReleasePages(rest);
        return true;
    }
    const uint32_t need = pages - old_pages;
    if (sequence) {
        // Tries to grow in place first, counting free pages right behind the chain's last page and
        // stopping once there are enough.
        uint32_t free_after = 0;
        for (uint32_t page = static_cast<uint32_t>(last) + 1;
             page < memory.pages && !memory.mhandles[page] && free_after < need; ++page)
            free_after++;
        if (free_after >= need) {
            MemHandle *next = &memory.mhandles[last];
            for (uint32_t page = static_cast<uint32_t>(last) + 1; page <= static_cast<uint32_t>(last) + need; ++page) {
                *next = static_cast<MemHandle>(page);
                next = &memory.mhandles[page];
            }
            *next = -1;
            return true;
        }
        // The old chain is still held during this allocation, so the full new size must be free
        // besides it. Releasing first would let the old pages be handed out before they are
        // copied.
        const MemHandle moved = MEM_AllocatePages(pages, true);
        if (!moved) return false;
        CopyChainPages(handle, moved, old_pages);
        MEM_ReleasePages(handle);
        handle = moved;
        return true;
    }
    const MemHandle extra = MEM_AllocatePages(need, false);
    if (!extra) return false;
    // Overwrites the end mark with the first extra page, joining both chains without moving any
    // data.
    memory.mhandles[last] = extra;
    return true;
}

MemHandle MEM_NextHandle(MemHandle handle) { return ValidHandle(handle) ? memory.mhandles[handle] : -1; }

// Steps where links ahead: 0 gives handle itself, 2 the third page. A chain that ends earlier
// gives its end mark.
MemHandle MEM_NextHandleAt(MemHandle handle, uint32_t where) {
    while (where && ValidHandle(handle)) {
        where--;
        handle = memory.mhandles[handle];
    }
    return handle;
}

// ---- A20 gate ----

void MEM_A20_Enable(bool enabled) {
    const uint32_t phys_base = enabled ? kA20Page : 0;
    // With the gate closed, the 64 KB from 1 MB up show the first 64 KB of memory, so 100010h
    // reaches 00010h. Open, each page maps to itself. The keyboard controller's output port comes
    // through here as well.
    for (uint32_t i = 0; i < kA20Pages; ++i) PAGING_MapPage(kA20Page + i, phys_base + i);
    memory.a20.enabled = enabled;
}

bool MEM_A20_Enabled() { return memory.a20.enabled; }

static void write_p92(uint32_t /*port*/, uint32_t val, uint32_t /*iolen*/) {
    // Bit 0 going from 0 to 1 pulses the reset line; a 1 written again does nothing.
    if ((val & kResetBit) && !(memory.a20.controlport & kResetBit)) KARVEL_RequestReset();
    // The A20 bit is left out because the keyboard controller can change the gate too; read_p92
    // adds its current state. Writing 03h after 00h requests a reset, stores 01h, opens the gate
    // and reads back as 03h.
    memory.a20.controlport = static_cast<uint8_t>(val & ~kA20Bit);
    MEM_A20_Enable((val & kA20Bit) != 0);
}

static uint32_t read_p92(uint32_t /*port*/, uint32_t /*iolen*/) {
    return memory.a20.controlport | (memory.a20.enabled ? kA20Bit : 0);
}

// ---- set-up ----

void MEM_Release() {
    memory.port92_read.Uninstall();
    memory.port92_write.Uninstall();
    std::free(MemBase);
    delete[] memory.phandlers;
    delete[] memory.mhandles;
    MemBase = nullptr;
    memory.phandlers = nullptr;
    memory.mhandles = nullptr;
    // With no pages, handles are rejected and table lookups stay away from the deleted arrays.
    memory.pages = 0;
    memory.lfb = {};
    memory.a20 = {};
    // Linked pages still point into the freed block.
    PAGING_ClearTLB();
}

void MEM_Setup(uint32_t megabytes, bool pcjr) {
    MEM_Release();
    if (!megabytes) megabytes = 1;
    if (megabytes > MEM_MAX_MB) {
        LOG(Memory, Debug, "Maximum memory size is %d MB", static_cast<int>(MEM_MAX_MB));
        megabytes = MEM_MAX_MB;
    }
    if (megabytes > kRecommendedMaxMB) {
        LOG(Memory, Debug, "Memory sizes above %d MB are NOT recommended.", static_cast<int>(kRecommendedMaxMB));
        LOG(Memory, Debug, "Stick with the default values unless you are absolutely certain.");
    }
    const uint32_t bytes = megabytes * 1024 * 1024;
    // calloc: zeroed RAM the host commits only as the guest touches it.
    MemBase = static_cast<HostPt>(std::calloc(bytes, 1));
    if (!MemBase) E_Exit("Can't allocate main memory of %dd MB", static_cast<int>(megabytes));
    // Must agree with the size of the block, since bounds are checked in pages: 16 MB gives 4096
    // pages.
    memory.pages = megabytes * kPagesPerMB;
    memory.phandlers = new PageHandler *[memory.pages];
    memory.mhandles = new MemHandle[memory.pages];
    for (uint32_t i = 0; i < memory.pages; ++i) {
        memory.phandlers[i] = &ram_page_handler;
        memory.mhandles[i] = 0;
    }
    MEM_SetPageHandler(kVideoBiosPage, kVideoBiosPages, &rom_page_handler);
    MEM_SetPageHandler(kSystemBiosPage, kSystemBiosPages, &rom_page_handler);
    if (pcjr) MEM_SetPageHandler(kEmsFramePage, kRomAreaPages, &rom_page_handler);
    PAGING_ClearTLB();
    memory.port92_read.Install(kPortA20, read_p92, IO_WIDTH_BYTE);
    memory.port92_write.Install(kPortA20, write_p92, IO_WIDTH_BYTE);
    // The guest starts with the gate closed, so accesses just above 1 MB wrap to the bottom of
    // memory until it opens the gate.
    MEM_A20_Enable(false);
}

class MEMORY : public Module_base {
public:
    explicit MEMORY(Section *configuration) : Module_base(configuration) {
        auto *section = dynamic_cast<Section_prop *>(configuration);
        // A missing section or a value that is not positive ends up as 0, which MEM_Setup turns
        // into 1 MB.
        const int32_t megabytes = section ? section->Get_int("memsize") : 0;
        MEM_Setup(megabytes > 0 ? static_cast<uint32_t>(megabytes) : 0, machine == MACHINE_PCJR);
    }
    ~MEMORY() override { MEM_Release(); }
};

static MEMORY *memory_module = nullptr;

void MEM_ShutDown(Section * /*sec*/) {
    delete memory_module;
    memory_module = nullptr;
}

void MEM_Init(Section *sec) {
    // The old module has to go before the new one is built: its destructor releases the shared
    // state and would otherwise wipe out the fresh memory.
    delete memory_module;
    memory_module = new MEMORY(sec);
    sec->AddDestroyFunction(&MEM_ShutDown);
}
