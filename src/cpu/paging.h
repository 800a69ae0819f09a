// Paging: the translation buffer from linear pages to host memory or page handlers, the x86
// page-table walk and the page-fault path, and the inline fast path of every guest access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class Section;

using PhysPt = uint32_t;
using LinearPt = uint32_t;
using HostPt = uint8_t *;
using ConstHostPt = const uint8_t *;

constexpr uint32_t MEM_PAGESIZE = 4096;
constexpr uint32_t MEM_PAGE_SHIFT = 12;
constexpr uint32_t MEM_PAGE_MASK = MEM_PAGESIZE - 1;

// Little-endian host loads and stores; memcpy keeps them legal at any alignment and compiles to
// a single load or store where the host allows unaligned access.
inline uint8_t host_readb(ConstHostPt p) { return *p; }
inline uint16_t host_readw(ConstHostPt p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
inline uint32_t host_readd(ConstHostPt p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
inline void host_writeb(HostPt p, uint8_t v) { *p = v; }
inline void host_writew(HostPt p, uint16_t v) { std::memcpy(p, &v, sizeof(v)); }
inline void host_writed(HostPt p, uint32_t v) { std::memcpy(p, &v, sizeof(v)); }

// Page handler flags.
enum : uint32_t {
    PFLAG_READABLE = 0x01,   // has a host read pointer
    PFLAG_WRITEABLE = 0x02,  // has a host write pointer
    PFLAG_HASROM = 0x04,
    PFLAG_HASCODE32 = 0x08,  // holds recompiled 32-bit code
    PFLAG_NOCODE = 0x10,     // never recompiled
    PFLAG_INIT = 0x20,       // start-up or unmapped handler, not translatable
    PFLAG_HASCODE16 = 0x40,  // holds recompiled 16-bit code
    PFLAG_HASCODE = PFLAG_HASCODE32 | PFLAG_HASCODE16,
};

// How a page is read and written when it has no host pointer. Addresses are linear; a handler
// finds the physical address as (paging.tlb.phys_page[addr >> 12] << 12) | (addr & 0xFFF).
// The virtual slot order is fixed (destructors, plain forms, host pointers, checked forms):
// translated code and its helpers call through it.
class PageHandler {
public:
    explicit PageHandler(uint32_t page_flags = 0) : flags(page_flags) {}
    virtual ~PageHandler() = default;
    virtual uint8_t readb(LinearPt addr);
    virtual uint16_t readw(LinearPt addr);
    virtual uint32_t readd(LinearPt addr);
    virtual void writeb(LinearPt addr, uint8_t val);
    virtual void writew(LinearPt addr, uint16_t val);
    virtual void writed(LinearPt addr, uint32_t val);
    // Host address of the first byte of a physical page, or null.
    virtual HostPt GetHostReadPt(uint32_t phys_page);
    virtual HostPt GetHostWritePt(uint32_t phys_page);
    // True when the access raised a page fault (then pending in cpu, nothing transferred).
    virtual bool readb_checked(LinearPt addr, uint8_t *val);
    virtual bool readw_checked(LinearPt addr, uint16_t *val);
    virtual bool readd_checked(LinearPt addr, uint32_t *val);
    virtual bool writeb_checked(LinearPt addr, uint8_t val);
    virtual bool writew_checked(LinearPt addr, uint16_t val);
    virtual bool writed_checked(LinearPt addr, uint32_t val);

    uint32_t flags;
};

// x86 page-directory and page-table entry bits.
enum : uint32_t {
    X86_PAGE_P = 0x01,
    X86_PAGE_RW = 0x02,
    X86_PAGE_US = 0x04,
    X86_PAGE_A = 0x20,
    X86_PAGE_D = 0x40,
    X86_PAGE_FRAME = 0xFFFFF000,
};

union X86PageEntry {
    uint32_t load;
    struct {
        uint32_t p : 1;
        uint32_t wr : 1;
        uint32_t us : 1;
        uint32_t pwt : 1;
        uint32_t pcd : 1;
        uint32_t a : 1;
        uint32_t d : 1;
        uint32_t pat : 1;
        uint32_t g : 1;
        uint32_t avl : 3;
        uint32_t base : 20;
    } block;
};
static_assert(sizeof(X86PageEntry) == 4, "page entry is one dword");

constexpr uint32_t TLB_SIZE = 1u << 20;          // linear pages of the 4 GB space
constexpr uint32_t PAGING_LINKS = 32768;         // linked entries before a forced clear
constexpr uint32_t LINK_START = (1024 + 64) / 4;  // 272: first megabyte plus the A20 area
constexpr uint32_t PF_QUEUESIZE = 16;

// The translation buffer. Host bases are stored minus the page's linear base, so base + linear
// address is the host byte; 0 sends the access to the handler. A null handler stands for the
// start-up handler: the tables then start as zero pages that the host commits only where the
// guest touches them. Read handlers through PAGING_GetReadHandler/PAGING_GetWriteHandler.
struct PagingTLB {
    uintptr_t read[TLB_SIZE];
    uintptr_t write[TLB_SIZE];
    PageHandler *readhandler[TLB_SIZE];
    PageHandler *writehandler[TLB_SIZE];
    uint32_t phys_page[TLB_SIZE];
};

static_assert(offsetof(PagingTLB, read) == 0, "translation buffer order");
static_assert(offsetof(PagingTLB, write) == sizeof(uintptr_t) * TLB_SIZE, "translation buffer order");
static_assert(offsetof(PagingTLB, readhandler) == 2 * sizeof(uintptr_t) * TLB_SIZE, "translation buffer order");
static_assert(offsetof(PagingTLB, writehandler) == offsetof(PagingTLB, readhandler) + sizeof(void *) * TLB_SIZE,
              "translation buffer order");
static_assert(offsetof(PagingTLB, phys_page) == offsetof(PagingTLB, writehandler) + sizeof(void *) * TLB_SIZE,
              "translation buffer order");
static_assert(sizeof(uintptr_t) == sizeof(void *), "host bases are pointer-sized");

struct PagingState {
    uint32_t cr3;
    uint32_t cr2;
    struct {
        uint32_t page;
        PhysPt addr;
    } base;
    PagingTLB tlb;
    struct {
        uint32_t used;
        uint32_t entries[PAGING_LINKS];
    } links;
    uint32_t firstmb[LINK_START];
    bool enabled;
};

static_assert(offsetof(PagingState, tlb) == 16, "CR3, CR2 and the directory base precede the buffer");

extern PagingState paging;

// Start-up handlers: the read and write handler of every unlinked entry, and the write handler
// of entries linked read-only.
PageHandler *PAGING_InitPageHandler();
PageHandler *PAGING_InitPageUserROHandler();

inline PageHandler *PAGING_GetReadHandler(uint32_t lin_page) {
    PageHandler *h = paging.tlb.readhandler[lin_page & (TLB_SIZE - 1)];
    return h ? h : PAGING_InitPageHandler();
}
inline PageHandler *PAGING_GetWriteHandler(uint32_t lin_page) {
    PageHandler *h = paging.tlb.writehandler[lin_page & (TLB_SIZE - 1)];
    return h ? h : PAGING_InitPageHandler();
}
// Host address of a linear byte when its page can be read (written) directly, else null.
inline HostPt PAGING_HostReadPt(LinearPt addr) {
    const uintptr_t base = paging.tlb.read[addr >> MEM_PAGE_SHIFT];
    return base ? reinterpret_cast<HostPt>(base + addr) : nullptr;
}
inline HostPt PAGING_HostWritePt(LinearPt addr) {
    const uintptr_t base = paging.tlb.write[addr >> MEM_PAGE_SHIFT];
    return base ? reinterpret_cast<HostPt>(base + addr) : nullptr;
}

// Physical address of a linear address whose page is linked (what a page handler works on).
inline uint32_t PAGING_GetPhysicalPage(LinearPt addr) { return paging.tlb.phys_page[addr >> MEM_PAGE_SHIFT]; }
inline PhysPt PAGING_GetPhysicalAddress(LinearPt addr) {
    return (PAGING_GetPhysicalPage(addr) << MEM_PAGE_SHIFT) | (addr & MEM_PAGE_MASK);
}

// Paging module set-up without a configuration: paging off, empty buffer, identity first
// megabyte, no fault in progress.
void PAGING_Setup();
void PAGING_Init(Section *sec);
// Deletes the module a machine left for the next one, before the core is unloaded.
void PAGING_Release();

void PAGING_InitTLB();
void PAGING_ClearTLB();
// Called after the guest changed its own mappings (a CR3 load, paging switched on or off,
// INVLPG, an EMS page mapped or the A20 gate moved), not on the buffer flushes the emulator
// makes for itself: the recompiler drops the links between its blocks that lead into pages
// mapped elsewhere now. remapped_page: the linear page an EMS page or the A20 gate moved
// (PAGING_MapPage), which no page table tells; PAGING_NO_REMAP for the others. Null when nobody
// listens.
constexpr uint32_t PAGING_NO_REMAP = ~0u;
extern void (*PAGING_OnMappingChange)(uint32_t remapped_page);
// The physical page a linear address maps to, by a walk that neither faults nor changes the
// tables or the buffer; false when it is not present or the current level may not read it.
bool PAGING_ProbePhysPage(LinearPt lin_addr, uint32_t &phys_page);
// The same for paging as given (on with the directory at dir_addr, or off) at user level or
// not; table_page gets the frame of the page table the walk read (~0u for none).
bool PAGING_ProbePhysPageAs(LinearPt lin_addr, bool enabled, PhysPt dir_addr, bool user, uint32_t &phys_page,
                            uint32_t &table_page);
// A mapping switch (paging off or on, CR3 written with paging on) keeps the links of the state
// it leaves; a return to that state puts them back (paging off) or marks them (on), and the
// first access through a marked entry puts its link back when a walk now would make the same
// one. Whether the entry is marked so;
// and its link put back now, without a walk or a fault (true when it is linked then).
extern PageHandler *const paging_kept_link_handler;
inline bool PAGING_KeptLink(uint32_t lin_page) {
    return paging.tlb.readhandler[lin_page & (TLB_SIZE - 1)] == paging_kept_link_handler;
}
bool PAGING_ResolveKeptLink(uint32_t lin_page);
// Whether the current level is the user's (the probe's user argument).
bool PAGING_UserLevel();
// INVLPG: the buffer emptied, and the listener told.
void PAGING_GuestInvalidate();
void PAGING_UnlinkPages(uint32_t lin_page, uint32_t pages);
void PAGING_LinkPage(uint32_t lin_page, uint32_t phys_page);
void PAGING_LinkPage_ReadOnly(uint32_t lin_page, uint32_t phys_page);
void PAGING_MapPage(uint32_t lin_page, uint32_t phys_page);
void PAGING_SetDirBase(uint32_t cr3);
uint32_t PAGING_GetDirBase();
void PAGING_Enable(bool enabled);
bool PAGING_Enabled();
bool PAGING_MakePhysPage(uint32_t &page);
bool PAGING_ForcePageInit(LinearPt lin_addr);
void PAGING_PageFault(LinearPt lin_addr, PhysPt page_addr, uint32_t faultcode);

// Out-of-line halves of the accessors: the page has no host pointer.
uint8_t PAGING_SlowReadB(LinearPt addr);
uint16_t PAGING_SlowReadW(LinearPt addr);
uint32_t PAGING_SlowReadD(LinearPt addr);
void PAGING_SlowWriteB(LinearPt addr, uint8_t val);
void PAGING_SlowWriteW(LinearPt addr, uint16_t val);
void PAGING_SlowWriteD(LinearPt addr, uint32_t val);

// Byte-wise accessors for values that cross a page end.
uint16_t mem_unalignedreadw(LinearPt addr);
uint32_t mem_unalignedreadd(LinearPt addr);
void mem_unalignedwritew(LinearPt addr, uint16_t val);
void mem_unalignedwrited(LinearPt addr, uint32_t val);
bool mem_unalignedreadw_checked(LinearPt addr, uint16_t *val);
bool mem_unalignedreadd_checked(LinearPt addr, uint32_t *val);
bool mem_unalignedwritew_checked(LinearPt addr, uint16_t val);
bool mem_unalignedwrited_checked(LinearPt addr, uint32_t val);

// Fast path: one table lookup and a host access; everything else is out of line.
inline uint8_t mem_readb_inline(LinearPt addr) {
    const uintptr_t base = paging.tlb.read[addr >> MEM_PAGE_SHIFT];
    if (base) return host_readb(reinterpret_cast<ConstHostPt>(base + addr));
    return PAGING_SlowReadB(addr);
}
inline uint16_t mem_readw_inline(LinearPt addr) {
    if ((addr & MEM_PAGE_MASK) != MEM_PAGE_MASK) {
        const uintptr_t base = paging.tlb.read[addr >> MEM_PAGE_SHIFT];
        if (base) return host_readw(reinterpret_cast<ConstHostPt>(base + addr));
        return PAGING_SlowReadW(addr);
    }
    return mem_unalignedreadw(addr);
}
inline uint32_t mem_readd_inline(LinearPt addr) {
    if ((addr & MEM_PAGE_MASK) <= MEM_PAGESIZE - 4) {
        const uintptr_t base = paging.tlb.read[addr >> MEM_PAGE_SHIFT];
        if (base) return host_readd(reinterpret_cast<ConstHostPt>(base + addr));
        return PAGING_SlowReadD(addr);
    }
    return mem_unalignedreadd(addr);
}
inline void mem_writeb_inline(LinearPt addr, uint8_t val) {
    const uintptr_t base = paging.tlb.write[addr >> MEM_PAGE_SHIFT];
    if (base)
        host_writeb(reinterpret_cast<HostPt>(base + addr), val);
    else
        PAGING_SlowWriteB(addr, val);
}
inline void mem_writew_inline(LinearPt addr, uint16_t val) {
    if ((addr & MEM_PAGE_MASK) != MEM_PAGE_MASK) {
        const uintptr_t base = paging.tlb.write[addr >> MEM_PAGE_SHIFT];
        if (base)
            host_writew(reinterpret_cast<HostPt>(base + addr), val);
        else
            PAGING_SlowWriteW(addr, val);
    } else {
        mem_unalignedwritew(addr, val);
    }
}
inline void mem_writed_inline(LinearPt addr, uint32_t val) {
    if ((addr & MEM_PAGE_MASK) <= MEM_PAGESIZE - 4) {
        const uintptr_t base = paging.tlb.write[addr >> MEM_PAGE_SHIFT];
        if (base)
            host_writed(reinterpret_cast<HostPt>(base + addr), val);
        else
            PAGING_SlowWriteD(addr, val);
    } else {
        mem_unalignedwrited(addr, val);
    }
}

// Checked forms for cores that raise exceptions instead of nesting: true on a page fault.
inline bool mem_readb_checked(LinearPt addr, uint8_t *val) {
    const uintptr_t base = paging.tlb.read[addr >> MEM_PAGE_SHIFT];
    if (base) {
        *val = host_readb(reinterpret_cast<ConstHostPt>(base + addr));
        return false;
    }
    return PAGING_GetReadHandler(addr >> MEM_PAGE_SHIFT)->readb_checked(addr, val);
}
inline bool mem_readw_checked(LinearPt addr, uint16_t *val) {
    if ((addr & MEM_PAGE_MASK) == MEM_PAGE_MASK) return mem_unalignedreadw_checked(addr, val);
    const uintptr_t base = paging.tlb.read[addr >> MEM_PAGE_SHIFT];
    if (base) {
        *val = host_readw(reinterpret_cast<ConstHostPt>(base + addr));
        return false;
    }
    return PAGING_GetReadHandler(addr >> MEM_PAGE_SHIFT)->readw_checked(addr, val);
}
inline bool mem_readd_checked(LinearPt addr, uint32_t *val) {
    if ((addr & MEM_PAGE_MASK) > MEM_PAGESIZE - 4) return mem_unalignedreadd_checked(addr, val);
    const uintptr_t base = paging.tlb.read[addr >> MEM_PAGE_SHIFT];
    if (base) {
        *val = host_readd(reinterpret_cast<ConstHostPt>(base + addr));
        return false;
    }
    return PAGING_GetReadHandler(addr >> MEM_PAGE_SHIFT)->readd_checked(addr, val);
}
inline bool mem_writeb_checked(LinearPt addr, uint8_t val) {
    const uintptr_t base = paging.tlb.write[addr >> MEM_PAGE_SHIFT];
    if (base) {
        host_writeb(reinterpret_cast<HostPt>(base + addr), val);
        return false;
    }
    return PAGING_GetWriteHandler(addr >> MEM_PAGE_SHIFT)->writeb_checked(addr, val);
}
inline bool mem_writew_checked(LinearPt addr, uint16_t val) {
    if ((addr & MEM_PAGE_MASK) == MEM_PAGE_MASK) return mem_unalignedwritew_checked(addr, val);
    const uintptr_t base = paging.tlb.write[addr >> MEM_PAGE_SHIFT];
    if (base) {
        host_writew(reinterpret_cast<HostPt>(base + addr), val);
        return false;
    }
    return PAGING_GetWriteHandler(addr >> MEM_PAGE_SHIFT)->writew_checked(addr, val);
}
inline bool mem_writed_checked(LinearPt addr, uint32_t val) {
    if ((addr & MEM_PAGE_MASK) > MEM_PAGESIZE - 4) return mem_unalignedwrited_checked(addr, val);
    const uintptr_t base = paging.tlb.write[addr >> MEM_PAGE_SHIFT];
    if (base) {
        host_writed(reinterpret_cast<HostPt>(base + addr), val);
        return false;
    }
    return PAGING_GetWriteHandler(addr >> MEM_PAGE_SHIFT)->writed_checked(addr, val);
}
