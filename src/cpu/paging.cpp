// Paging: translation buffer, x86 page-table walk, start-up handlers and the page-fault path.
#include "cpu/paging.h"

#include "cpu/cores.h"
#include "cpu/cpu.h"
#include "cpu/lazyflags.h"
#include "cpu/regs.h"
#include "hardware/memory.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "machine/support.h"


// Page-fault error code bits.
static const uint32_t kPfWrite = 0x02, kPfUser = 0x04, kPfProtection = 0x01;

PagingState paging;

static struct {
    uint32_t used;
    struct {
        uint32_t cs;
        uint32_t eip;
        PhysPt page_addr;
        uint32_t mpl;
        bool served;  // the handler came back with the entry present
    } entries[PF_QUEUESIZE];
} pf_queue;

// ---- base page handler ----

uint8_t PageHandler::readb(LinearPt addr) { E_Exit("No byte handler for read from %d", addr); }
uint16_t PageHandler::readw(LinearPt addr) {
    return static_cast<uint16_t>(readb(addr) | (readb(addr + 1) << 8));
}
uint32_t PageHandler::readd(LinearPt addr) {
    return static_cast<uint32_t>(readb(addr)) | (static_cast<uint32_t>(readb(addr + 1)) << 8) |
           (static_cast<uint32_t>(readb(addr + 2)) << 16) | (static_cast<uint32_t>(readb(addr + 3)) << 24);
}
void PageHandler::writeb(LinearPt addr, uint8_t) { E_Exit("No byte handler for write to %d", addr); }
void PageHandler::writew(LinearPt addr, uint16_t val) {
    writeb(addr, static_cast<uint8_t>(val));
    writeb(addr + 1, static_cast<uint8_t>(val >> 8));
}
void PageHandler::writed(LinearPt addr, uint32_t val) {
    writeb(addr, static_cast<uint8_t>(val));
    writeb(addr + 1, static_cast<uint8_t>(val >> 8));
    writeb(addr + 2, static_cast<uint8_t>(val >> 16));
    writeb(addr + 3, static_cast<uint8_t>(val >> 24));
}
HostPt PageHandler::GetHostReadPt(uint32_t) { return nullptr; }
HostPt PageHandler::GetHostWritePt(uint32_t) { return nullptr; }
bool PageHandler::readb_checked(LinearPt addr, uint8_t *val) {
    *val = readb(addr);
    return false;
}
bool PageHandler::readw_checked(LinearPt addr, uint16_t *val) {
    *val = readw(addr);
    return false;
}
bool PageHandler::readd_checked(LinearPt addr, uint32_t *val) {
    *val = readd(addr);
    return false;
}
bool PageHandler::writeb_checked(LinearPt addr, uint8_t val) {
    writeb(addr, val);
    return false;
}
bool PageHandler::writew_checked(LinearPt addr, uint16_t val) {
    writew(addr, val);
    return false;
}
bool PageHandler::writed_checked(LinearPt addr, uint32_t val) {
    writed(addr, val);
    return false;
}

// ---- page-table entries in guest RAM ----

// Entries outside RAM read as not present and are never written, whatever CR3 or a directory
// entry points at.
static inline uint32_t ReadEntry(PhysPt addr) { return MEM_PhysInRam(addr, 4) ? host_readd(MemBase + addr) : 0; }
static inline void WriteEntry(PhysPt addr, uint32_t val) {
    if (MEM_PhysInRam(addr, 4)) host_writed(MemBase + addr, val);
}

struct PageWalk {
    PhysPt dir_addr;
    PhysPt table_addr;
    uint32_t dir;
    uint32_t table;

    void Read(LinearPt lin_addr) {
        dir_addr = paging.base.addr + (lin_addr >> 22) * 4;
        dir = ReadEntry(dir_addr);
        table_addr = (dir & X86_PAGE_FRAME) + ((lin_addr >> 12) & 0x3FF) * 4;
        table = ReadEntry(table_addr);
    }
    bool Present() const { return (dir & X86_PAGE_P) && (table & X86_PAGE_P); }
    bool Writable() const { return (dir & X86_PAGE_RW) && (table & X86_PAGE_RW); }
    uint32_t Frame() const { return table >> 12; }
};

static inline bool IsUserLevel() { return (cpu.cpl & cpu.mpl) == 3; }

// The two levels combine: user access needs U/S set in both entries, on every CPU type.
static inline bool UserAccessAllowed(const PageWalk &w) { return (w.dir & X86_PAGE_US) && (w.table & X86_PAGE_US); }
// Types on which supervisor accesses are checked against U/S and R/W as well.
static inline bool SupervisorChecked() {
    const uint32_t t = CPU_ArchitectureType;
    return t != CPU_ARCHTYPE_386FAST && t != CPU_ARCHTYPE_AUTO;
}
// What the start-up walk makes of an access: 0 none, 1 a supervisor access to check again,
// 2 a page to keep read-only, 3 a user access that faults.
static inline uint32_t PrivCheck(const PageWalk &w, bool writing) {
    const bool user = IsUserLevel();
    uint32_t priv_check = 0;
    if (!UserAccessAllowed(w)) {
        if (user)
            priv_check = 3;
        else if (SupervisorChecked())
            priv_check = 1;
    }
    if (!w.Writable()) {
        if (priv_check == 0 && SupervisorChecked()) priv_check = 2;
        if (writing && user) priv_check = 3;
    }
    return priv_check;
}
// A write marks the table entry dirty (and both entries accessed); a read only accessed.
static void MarkWritten(PageWalk &w) {
    if (!(w.dir & X86_PAGE_A)) {
        w.dir |= X86_PAGE_A;
        WriteEntry(w.dir_addr, w.dir);
    }
    if (!(w.table & X86_PAGE_A) || !(w.table & X86_PAGE_D)) {
        w.table |= X86_PAGE_A | X86_PAGE_D;
        WriteEntry(w.table_addr, w.table);
    }
}

static inline uint32_t NotPresentCode(bool writing) {
    return (writing ? kPfWrite : 0) | ((cpu.cpl & cpu.mpl) != 0 ? kPfUser : 0);
}

// ---- page-fault path ----

// A fault inside a guest instruction abandons it: the core delivers the fault and restarts the
// instruction when the handler returns to it. A fault inside a host service's access (a BIOS
// or DOS routine copying guest memory) cannot abandon the service: the guest's handler runs in
// a nested loop until it is back where the service was called, with the entry present. A stop
// that ends the nested loop from elsewhere (the handler ended the program) was meant for the
// run around the service and goes there.

// Runs the guest's fault handler one instruction at a time until it is back at the faulting
// instruction with the page entry present.
static int32_t PageFaultCore() {
    const int32_t ret = CPU_FaultCoreStep("pagefault");
    if (ret) return ret;
    if (!pf_queue.used) E_Exit("PF Core without PF");
    auto &entry = pf_queue.entries[pf_queue.used - 1];
    if ((ReadEntry(entry.page_addr) & X86_PAGE_P) && entry.cs == SegValue(cs) && entry.eip == reg_eip) {
        cpu.mpl = entry.mpl;
        entry.served = true;
        return -1;
    }
    return 0;
}

void PAGING_PageFault(LinearPt lin_addr, PhysPt page_addr, uint32_t faultcode) {
    paging.cr2 = lin_addr;
    if (CPU_FaultUnwinds) CPU_RaiseFault(EXCEPTION_PF, faultcode);
    if (pf_queue.used >= PF_QUEUESIZE) {
        // Sixteen host services deep in nested faults: nothing a handler does comes back.
        CPU_Shutdown();
        return;
    }
    const LazyFlagRecord old_lflags = lflags;
    const CPU_Decoder old_decoder = cpudecoder;
    cpudecoder = PageFaultCore;
    auto &entry = pf_queue.entries[pf_queue.used++];
    entry.cs = SegValue(cs);
    entry.eip = reg_eip;
    entry.page_addr = page_addr;
    entry.mpl = cpu.mpl;
    entry.served = false;
    cpu.mpl = 3;
    CPU_Exception(EXCEPTION_PF, faultcode);
    const uint32_t ended = KARVEL_RunMachine();
    const bool served = entry.served;
    pf_queue.used--;
    lflags = old_lflags;
    if (cpudecoder == PageFaultCore) cpudecoder = old_decoder;
    if (!served) {
        cpu.mpl = 3;
        throw KARVEL_RunStop{ended};
    }
}

// Both entries present afterwards, raising guest faults for the missing ones (the handler may
// take the table away again while it maps the page).
static void PresenceStep(LinearPt lin_addr, bool writing, PageWalk &w) {
    for (;;) {
        w.Read(lin_addr);
        if (!(w.dir & X86_PAGE_P))
            PAGING_PageFault(lin_addr, w.dir_addr, NotPresentCode(writing));
        else if (!(w.table & X86_PAGE_P))
            PAGING_PageFault(lin_addr, w.table_addr, NotPresentCode(writing));
        else
            return;
        if (CPU_ShutDownNow()) return;
    }
}

static inline uint32_t FirstMBPage(uint32_t lin_page) {
    return lin_page < LINK_START ? paging.firstmb[lin_page] : lin_page;
}

static inline void ResetEntry(uint32_t lin_page);

// ---- start-up handlers ----

class InitPageHandler final : public PageHandler {
public:
    InitPageHandler() : PageHandler(PFLAG_INIT | PFLAG_NOCODE) {}

    uint8_t readb(LinearPt addr) override {
        const uint32_t relink = InitPage(addr, false);
        const uint8_t val = mem_readb_inline(addr);
        UpdateLink(relink, addr);
        return val;
    }
    uint16_t readw(LinearPt addr) override {
        const uint32_t relink = InitPage(addr, false);
        const uint16_t val = mem_readw_inline(addr);
        UpdateLink(relink, addr);
        return val;
    }
    uint32_t readd(LinearPt addr) override {
        const uint32_t relink = InitPage(addr, false);
        const uint32_t val = mem_readd_inline(addr);
        UpdateLink(relink, addr);
        return val;
    }
    void writeb(LinearPt addr, uint8_t val) override {
        if (KeptLinkBack(addr)) return mem_writeb_inline(addr, val);
        const uint32_t relink = InitPage(addr, true);
        mem_writeb_inline(addr, val);
        UpdateLink(relink, addr);
    }
    void writew(LinearPt addr, uint16_t val) override {
        if (KeptLinkBack(addr)) return mem_writew_inline(addr, val);
        const uint32_t relink = InitPage(addr, true);
        mem_writew_inline(addr, val);
        UpdateLink(relink, addr);
    }
    void writed(LinearPt addr, uint32_t val) override {
        if (KeptLinkBack(addr)) return mem_writed_inline(addr, val);
        const uint32_t relink = InitPage(addr, true);
        mem_writed_inline(addr, val);
        UpdateLink(relink, addr);
    }
    bool readb_checked(LinearPt addr, uint8_t *val) override {
        if (!CheckOnly(addr, false)) return true;
        *val = mem_readb_inline(addr);
        return false;
    }
    bool readw_checked(LinearPt addr, uint16_t *val) override {
        if (!CheckOnly(addr, false)) return true;
        *val = mem_readw_inline(addr);
        return false;
    }
    bool readd_checked(LinearPt addr, uint32_t *val) override {
        if (!CheckOnly(addr, false)) return true;
        *val = mem_readd_inline(addr);
        return false;
    }
    bool writeb_checked(LinearPt addr, uint8_t val) override {
        if (KeptLinkBack(addr)) return mem_writeb_checked(addr, val);
        if (!CheckOnly(addr, true)) return true;
        mem_writeb_inline(addr, val);
        return false;
    }
    bool writew_checked(LinearPt addr, uint16_t val) override {
        if (KeptLinkBack(addr)) return mem_writew_checked(addr, val);
        if (!CheckOnly(addr, true)) return true;
        mem_writew_inline(addr, val);
        return false;
    }
    bool writed_checked(LinearPt addr, uint32_t val) override {
        if (KeptLinkBack(addr)) return mem_writed_checked(addr, val);
        if (!CheckOnly(addr, true)) return true;
        mem_writed_inline(addr, val);
        return false;
    }

    // An entry marked with a kept link has this handler for writes: the link back, where it holds.
    static bool KeptLinkBack(LinearPt addr);

    // The start-up walk. 0: linked for good; 1: drop the link after this access; above 1: the
    // physical page to link read-only after this access.
    static uint32_t InitPage(LinearPt lin_addr, bool writing) {
        const uint32_t lin_page = lin_addr >> MEM_PAGE_SHIFT;
        if (!paging.enabled) {
            PAGING_LinkPage(lin_page, FirstMBPage(lin_page));
            return 0;
        }
        PageWalk w;
        PresenceStep(lin_addr, writing, w);
        uint32_t priv_check = PrivCheck(w, writing);
        if (priv_check == 3) {
            PAGING_PageFault(lin_addr, w.table_addr, kPfProtection | kPfUser | (writing ? kPfWrite : 0));
            priv_check = 0;
            // The guest's handler may have rewritten the entries; never write stale copies back.
            w.Read(lin_addr);
        }
        if (!(w.dir & X86_PAGE_A)) {
            w.dir |= X86_PAGE_A;
            WriteEntry(w.dir_addr, w.dir);
        }
        // A read leaves the dirty bit alone: the page is then linked read-only until written.
        const bool clean = !writing && !(w.table & X86_PAGE_D);
        if (!(w.table & X86_PAGE_A) || (writing && !(w.table & X86_PAGE_D))) {
            w.table |= writing ? X86_PAGE_A | X86_PAGE_D : X86_PAGE_A;
            WriteEntry(w.table_addr, w.table);
        }
        const uint32_t phys_page = w.Frame();
        switch (priv_check) {
        case 0:
            if (clean)
                PAGING_LinkPage_ReadOnly(lin_page, phys_page);
            else
                PAGING_LinkPage(lin_page, phys_page);
            return 0;
        case 1:
            PAGING_LinkPage(lin_page, phys_page);
            return 1;
        default:
            if (!writing) {
                PAGING_LinkPage_ReadOnly(lin_page, phys_page);
                return 0;
            }
            PAGING_LinkPage(lin_page, phys_page);
            {
                PageHandler *handler = MEM_GetPageHandler(phys_page);
                const uint32_t rw = PFLAG_READABLE | PFLAG_WRITEABLE;
                if ((handler->flags & rw) == rw && phys_page > 1 &&
                    handler->GetHostReadPt(phys_page) == handler->GetHostWritePt(phys_page))
                    return phys_page;
            }
            return 1;
        }
    }

    static void UpdateLink(uint32_t relink, LinearPt addr) {
        if (!relink) return;
        const uint32_t lin_page = addr >> MEM_PAGE_SHIFT;
        if (paging.links.used && paging.links.entries[paging.links.used - 1] == lin_page) {
            paging.links.used--;
            ResetEntry(lin_page);
        }
        if (relink > 1) PAGING_LinkPage_ReadOnly(lin_page, relink);
    }

    // Checks without nesting: false with a page fault pending when the access may not go on.
    static bool CheckOnly(LinearPt lin_addr, bool writing) {
        if (!paging.enabled) return true;
        PageWalk w;
        w.Read(lin_addr);
        if (!w.Present()) {
            paging.cr2 = lin_addr;
            CPU_PrepareException(EXCEPTION_PF, NotPresentCode(writing));
            return false;
        }
        if (!IsUserLevel()) return true;
        if (UserAccessAllowed(w) && (!writing || w.Writable())) return true;
        paging.cr2 = lin_addr;
        CPU_PrepareException(EXCEPTION_PF, kPfProtection | kPfUser | (writing ? kPfWrite : 0));
        return false;
    }

    // Walks (faulting if needed), marks the entries accessed and links without checks.
    static void InitForced(LinearPt lin_addr) {
        const uint32_t lin_page = lin_addr >> MEM_PAGE_SHIFT;
        if (!paging.enabled) {
            PAGING_LinkPage(lin_page, FirstMBPage(lin_page));
            return;
        }
        PageWalk w;
        PresenceStep(lin_addr, false, w);
        if (!(w.dir & X86_PAGE_A)) {
            w.dir |= X86_PAGE_A;
            WriteEntry(w.dir_addr, w.dir);
        }
        if (!(w.table & X86_PAGE_A)) {
            w.table |= X86_PAGE_A;
            WriteEntry(w.table_addr, w.table);
        }
        PAGING_LinkPage(lin_page, w.Frame());
    }
};

// Write handler of pages linked read-only: a user-level write is checked anew.
class InitPageUserROHandler final : public PageHandler {
public:
    InitPageUserROHandler() : PageHandler(PFLAG_INIT | PFLAG_NOCODE) {}

    void writeb(LinearPt addr, uint8_t val) override {
        InitPage(addr);
        StoreDirect(addr, val);
    }
    void writew(LinearPt addr, uint16_t val) override {
        InitPage(addr);
        StoreDirect(addr, val);
    }
    void writed(LinearPt addr, uint32_t val) override {
        InitPage(addr);
        StoreDirect(addr, val);
    }
    bool writeb_checked(LinearPt addr, uint8_t val) override { return CheckedStore(addr, val); }
    bool writew_checked(LinearPt addr, uint16_t val) override { return CheckedStore(addr, val); }
    bool writed_checked(LinearPt addr, uint32_t val) override { return CheckedStore(addr, val); }

private:
    static void InitPage(LinearPt lin_addr) {
        const uint32_t lin_page = lin_addr >> MEM_PAGE_SHIFT;
        if (!paging.enabled) {
            PAGING_LinkPage(lin_page, FirstMBPage(lin_page));
            return;
        }
        PageWalk w;
        PresenceStep(lin_addr, true, w);
        // Linked read-only for a user write that faults, or until the first write marks it dirty.
        if (IsUserLevel() && !(UserAccessAllowed(w) && w.Writable())) {
            PAGING_PageFault(lin_addr, w.table_addr, kPfProtection | kPfUser | kPfWrite);
            w.Read(lin_addr);
        } else if (PrivCheck(w, true) != 0) {
            MarkWritten(w);  // still checked on every write
            return;
        }
        MarkWritten(w);
        PAGING_LinkPage(lin_page, w.Frame());
    }

    // Stores into the page the entry is linked to. Only a host-writable page is written through
    // its read pointer; a ROM or device page takes the write through its own handler.
    template <class T> static void StoreDirect(LinearPt addr, T val) {
        const uint32_t lin_page = addr >> MEM_PAGE_SHIFT;
        PageHandler *handler = MEM_GetPageHandler(paging.tlb.phys_page[lin_page]);
        const uintptr_t base = paging.tlb.read[lin_page];
        if (base && (handler->flags & PFLAG_WRITEABLE)) {
            HostPt p = reinterpret_cast<HostPt>(base + addr);
            if (sizeof(T) == 1)
                host_writeb(p, static_cast<uint8_t>(val));
            else if (sizeof(T) == 2)
                host_writew(p, static_cast<uint16_t>(val));
            else
                host_writed(p, static_cast<uint32_t>(val));
            return;
        }
        if (sizeof(T) == 1)
            handler->writeb(addr, static_cast<uint8_t>(val));
        else if (sizeof(T) == 2)
            handler->writew(addr, static_cast<uint16_t>(val));
        else
            handler->writed(addr, static_cast<uint32_t>(val));
    }

    // Through the translation buffer once the entry is linked writable.
    template <class T> static void StoreLinked(LinearPt addr, T val) {
        if (sizeof(T) == 1)
            mem_writeb_inline(addr, static_cast<uint8_t>(val));
        else if (sizeof(T) == 2)
            mem_writew_inline(addr, static_cast<uint16_t>(val));
        else
            mem_writed_inline(addr, static_cast<uint32_t>(val));
    }

    template <class T> static bool CheckedStore(LinearPt addr, T val) {
        const uint32_t lin_page = addr >> MEM_PAGE_SHIFT;
        if (!paging.enabled) {
            PAGING_LinkPage(lin_page, FirstMBPage(lin_page));
            StoreLinked(addr, val);
            return false;
        }
        PageWalk w;
        w.Read(addr);
        if (!IsUserLevel()) {
            if (w.Present()) MarkWritten(w);
            if (w.Present() && PrivCheck(w, true) == 0) {
                PAGING_LinkPage(lin_page, w.Frame());
                StoreLinked(addr, val);
            } else {
                StoreDirect(addr, val);
            }
            return false;
        }
        if (!w.Present()) {
            paging.cr2 = addr;
            CPU_PrepareException(EXCEPTION_PF, kPfUser | kPfWrite);
            return true;
        }
        if (UserAccessAllowed(w) && w.Writable()) {
            MarkWritten(w);
            PAGING_LinkPage(lin_page, w.Frame());
            StoreLinked(addr, val);
            return false;
        }
        paging.cr2 = addr;
        CPU_PrepareException(EXCEPTION_PF, kPfProtection | kPfUser | kPfWrite);
        return true;
    }
};

static InitPageHandler init_page_handler;
static InitPageUserROHandler init_page_handler_userro;

PageHandler *PAGING_InitPageHandler() { return &init_page_handler; }
PageHandler *PAGING_InitPageUserROHandler() { return &init_page_handler_userro; }

// ---- links kept across mapping switches ----

// An extender turns paging off and on for every trip to real mode: each switch empties the
// buffer, and every page it touches next would be walked and linked again. The links of the
// mapping state left (paging off, or on with a directory) are kept aside instead. With paging
// off a link depends on nothing but the page handlers and the first-megabyte map, which change
// only with a new epoch: a return there puts the links back at once. With paging on the tables
// may have been written and the level may have changed since: a return marks the entries, and
// the first access through a marked one puts its link back where a walk now would make the same
// one, or else leaves the entry to the start-up walk (so only the pages reached in a stay are
// kept for the next).
constexpr uint32_t kKeptStates = 4;
constexpr uint32_t kKeptLinks = 64;  // per state: the first pages a stay linked

struct KeptLink {
    uint32_t lin_page;
    uint32_t phys_page;
    uintptr_t read, write;
    PageHandler *readhandler, *writehandler;
};

struct KeptState {
    bool valid = false;
    bool enabled = false;
    PhysPt dir = 0;
    uint32_t epoch = 0;
    uint32_t last_used = 0;
    uint32_t count = 0;
    KeptLink links[kKeptLinks];
};

static KeptState kept_states[kKeptStates];
static KeptState *kept_current = nullptr;  // the record of the current state, while it is valid
// Nothing linked since the current state's record was put back: leaving it, the record stands.
static bool kept_unchanged = false;
static uint32_t kept_clock = 0;
// A new epoch whenever a page's handler or the first-megabyte map may have changed: every
// buffer clear but a mapping switch's, an unlink, a page mapped by EMS or the A20 gate.
static uint32_t link_epoch = 1;

static inline void NewLinkEpoch() {
    link_epoch++;
    kept_current = nullptr;
}

static inline bool SameState(const KeptState &k, bool enabled, PhysPt dir) {
    return k.valid && k.enabled == enabled && (!enabled || k.dir == dir);
}

// Whether a walk now would link the page as k has it, for a read or a write at the current
// level: the entries present, both accessed (so that the walk writes neither), the same frame,
// no check kept on the page, and the dirty bit as the link has it (a clean page is linked
// read-only until its first write).
static inline bool KeptLinkHolds(const KeptLink &k) {
    if (!paging.enabled) return true;
    PageWalk w;
    w.Read(k.lin_page << MEM_PAGE_SHIFT);
    const uint32_t both = w.dir & w.table;
    if ((both & (X86_PAGE_P | X86_PAGE_A)) != (X86_PAGE_P | X86_PAGE_A) || w.Frame() != k.phys_page) return false;
    const bool open = (both & (X86_PAGE_US | X86_PAGE_RW)) == (X86_PAGE_US | X86_PAGE_RW);
    if (!open && (IsUserLevel() || SupervisorChecked())) return false;
    const bool read_only = k.writehandler == &init_page_handler_userro;
    return read_only == !(w.table & X86_PAGE_D);
}

// The handler of a marked entry: the access goes on through the entry as the kept link or the
// start-up walk leaves it.
class KeptLinkHandler final : public PageHandler {
public:
    KeptLinkHandler() : PageHandler(PFLAG_INIT | PFLAG_NOCODE) {}

    uint8_t readb(LinearPt addr) override {
        Resolve(addr >> MEM_PAGE_SHIFT);
        return mem_readb_inline(addr);
    }
    uint16_t readw(LinearPt addr) override {
        Resolve(addr >> MEM_PAGE_SHIFT);
        return mem_readw_inline(addr);
    }
    uint32_t readd(LinearPt addr) override {
        Resolve(addr >> MEM_PAGE_SHIFT);
        return mem_readd_inline(addr);
    }
    void writeb(LinearPt addr, uint8_t val) override {
        Resolve(addr >> MEM_PAGE_SHIFT);
        mem_writeb_inline(addr, val);
    }
    void writew(LinearPt addr, uint16_t val) override {
        Resolve(addr >> MEM_PAGE_SHIFT);
        mem_writew_inline(addr, val);
    }
    void writed(LinearPt addr, uint32_t val) override {
        Resolve(addr >> MEM_PAGE_SHIFT);
        mem_writed_inline(addr, val);
    }
    bool readb_checked(LinearPt addr, uint8_t *val) override {
        Resolve(addr >> MEM_PAGE_SHIFT);
        return mem_readb_checked(addr, val);
    }
    bool readw_checked(LinearPt addr, uint16_t *val) override {
        Resolve(addr >> MEM_PAGE_SHIFT);
        return mem_readw_checked(addr, val);
    }
    bool readd_checked(LinearPt addr, uint32_t *val) override {
        Resolve(addr >> MEM_PAGE_SHIFT);
        return mem_readd_checked(addr, val);
    }
    bool writeb_checked(LinearPt addr, uint8_t val) override {
        Resolve(addr >> MEM_PAGE_SHIFT);
        return mem_writeb_checked(addr, val);
    }
    bool writew_checked(LinearPt addr, uint16_t val) override {
        Resolve(addr >> MEM_PAGE_SHIFT);
        return mem_writew_checked(addr, val);
    }
    bool writed_checked(LinearPt addr, uint32_t val) override {
        Resolve(addr >> MEM_PAGE_SHIFT);
        return mem_writed_checked(addr, val);
    }

    // The kept link back in the entry when it holds (true), else the entry to the start-up
    // handler. The entry is on the link list already; while it is marked, its physical page
    // field holds the index of its kept link.
    static bool Resolve(uint32_t lin_page) {
        const KeptState *s = kept_current;
        const uint32_t index = paging.tlb.phys_page[lin_page];
        if (s && index < s->count && s->links[index].lin_page == lin_page && KeptLinkHolds(s->links[index])) {
            const KeptLink &k = s->links[index];
            paging.tlb.phys_page[lin_page] = k.phys_page;
            paging.tlb.read[lin_page] = k.read;
            paging.tlb.write[lin_page] = k.write;
            paging.tlb.readhandler[lin_page] = k.readhandler;
            paging.tlb.writehandler[lin_page] = k.writehandler;
            return true;
        }
        paging.tlb.readhandler[lin_page] = nullptr;
        paging.tlb.writehandler[lin_page] = nullptr;
        return false;
    }
};

static KeptLinkHandler kept_link_handler;
PageHandler *const paging_kept_link_handler = &kept_link_handler;

bool InitPageHandler::KeptLinkBack(LinearPt addr) {
    const uint32_t lin_page = addr >> MEM_PAGE_SHIFT;
    return paging.tlb.readhandler[lin_page] == &kept_link_handler && KeptLinkHandler::Resolve(lin_page);
}

bool PAGING_ResolveKeptLink(uint32_t lin_page) {
    lin_page &= TLB_SIZE - 1;
    return PAGING_KeptLink(lin_page) && KeptLinkHandler::Resolve(lin_page);
}

// ---- out-of-line halves of the accessors ----

uint8_t PAGING_SlowReadB(LinearPt addr) { return PAGING_GetReadHandler(addr >> MEM_PAGE_SHIFT)->readb(addr); }
uint16_t PAGING_SlowReadW(LinearPt addr) { return PAGING_GetReadHandler(addr >> MEM_PAGE_SHIFT)->readw(addr); }
uint32_t PAGING_SlowReadD(LinearPt addr) { return PAGING_GetReadHandler(addr >> MEM_PAGE_SHIFT)->readd(addr); }
void PAGING_SlowWriteB(LinearPt addr, uint8_t val) {
    PAGING_GetWriteHandler(addr >> MEM_PAGE_SHIFT)->writeb(addr, val);
}
void PAGING_SlowWriteW(LinearPt addr, uint16_t val) {
    PAGING_GetWriteHandler(addr >> MEM_PAGE_SHIFT)->writew(addr, val);
}
void PAGING_SlowWriteD(LinearPt addr, uint32_t val) {
    PAGING_GetWriteHandler(addr >> MEM_PAGE_SHIFT)->writed(addr, val);
}

uint16_t mem_unalignedreadw(LinearPt addr) {
    return static_cast<uint16_t>(mem_readb_inline(addr) | (mem_readb_inline(addr + 1) << 8));
}
uint32_t mem_unalignedreadd(LinearPt addr) {
    uint32_t val = mem_readb_inline(addr);
    val |= static_cast<uint32_t>(mem_readb_inline(addr + 1)) << 8;
    val |= static_cast<uint32_t>(mem_readb_inline(addr + 2)) << 16;
    val |= static_cast<uint32_t>(mem_readb_inline(addr + 3)) << 24;
    return val;
}
void mem_unalignedwritew(LinearPt addr, uint16_t val) {
    mem_writeb_inline(addr, static_cast<uint8_t>(val));
    mem_writeb_inline(addr + 1, static_cast<uint8_t>(val >> 8));
}
void mem_unalignedwrited(LinearPt addr, uint32_t val) {
    for (uint32_t i = 0; i < 4; ++i) mem_writeb_inline(addr + i, static_cast<uint8_t>(val >> (8 * i)));
}
bool mem_unalignedreadw_checked(LinearPt addr, uint16_t *val) {
    uint8_t b0, b1;
    if (mem_readb_checked(addr, &b0) || mem_readb_checked(addr + 1, &b1)) return true;
    *val = static_cast<uint16_t>(b0 | (b1 << 8));
    return false;
}
bool mem_unalignedreadd_checked(LinearPt addr, uint32_t *val) {
    uint32_t result = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        uint8_t b;
        if (mem_readb_checked(addr + i, &b)) return true;
        result |= static_cast<uint32_t>(b) << (8 * i);
    }
    *val = result;
    return false;
}
bool mem_unalignedwritew_checked(LinearPt addr, uint16_t val) {
    return mem_writeb_checked(addr, static_cast<uint8_t>(val)) ||
           mem_writeb_checked(addr + 1, static_cast<uint8_t>(val >> 8));
}
bool mem_unalignedwrited_checked(LinearPt addr, uint32_t val) {
    for (uint32_t i = 0; i < 4; ++i) {
        if (mem_writeb_checked(addr + i, static_cast<uint8_t>(val >> (8 * i)))) return true;
    }
    return false;
}

// ---- translation buffer ----

// A core's code or stack window may rest on the entry: it looks the page up again. The stack
// window's page is mapped for reads and writes alike, so a read entry goes with it.
static inline void ReadEntryDropped() {
    cpu_hot.code_window_end = 0;
    CPU_CloseStackWindow();
}

static inline void ResetEntry(uint32_t lin_page) {
    if (paging.tlb.read[lin_page]) ReadEntryDropped();
    paging.tlb.read[lin_page] = 0;
    paging.tlb.write[lin_page] = 0;
    paging.tlb.readhandler[lin_page] = nullptr;
    paging.tlb.writehandler[lin_page] = nullptr;
}

// Every linked entry is in the link list, so resetting the listed ones resets the buffer without
// touching (and committing) the untouched parts of the tables.
void PAGING_InitTLB() { PAGING_ClearTLB(); }

void PAGING_ClearTLB() {
    for (uint32_t i = 0; i < paging.links.used; ++i) ResetEntry(paging.links.entries[i]);
    paging.links.used = 0;
    NewLinkEpoch();
}

void PAGING_UnlinkPages(uint32_t lin_page, uint32_t pages) {
    for (; pages > 0 && lin_page < TLB_SIZE; --pages, ++lin_page) ResetEntry(lin_page);
    NewLinkEpoch();
}

// Resets every listed entry, the link list emptied.
static void ClearListed() {
    uintptr_t read_dropped = 0;
    uintptr_t *const read = paging.tlb.read;
    uintptr_t *const write = paging.tlb.write;
    PageHandler **const rhs = paging.tlb.readhandler;
    PageHandler **const whs = paging.tlb.writehandler;
    const uint32_t *const list = paging.links.entries;
    const uint32_t used = paging.links.used;
    for (uint32_t i = 0; i < used; ++i) {
        const uint32_t p = list[i];
        read_dropped |= read[p];
        read[p] = 0;
        write[p] = 0;
        rhs[p] = nullptr;
        whs[p] = nullptr;
    }
    if (read_dropped) ReadEntryDropped();
    paging.links.used = 0;
}

// The links of the state being left go aside (the first kKeptLinks still linked; with paging
// off only those through the first-megabyte map), and the buffer is emptied.
static void KeepLinks() {
    const bool enabled = paging.enabled;
    KeptState *s = kept_current;
    for (uint32_t i = 0; !s && i < kKeptStates; i++) {
        if (SameState(kept_states[i], enabled, paging.base.addr)) s = &kept_states[i];
    }
    if (!s) {
        // A free record, or the one used least lately.
        s = &kept_states[0];
        for (KeptState &k : kept_states) {
            if (!k.valid) {
                s = &k;
                break;
            }
            if (k.last_used < s->last_used) s = &k;
        }
        s->valid = true;
        s->enabled = enabled;
        s->dir = paging.base.addr;
    }
    s->epoch = link_epoch;
    s->last_used = ++kept_clock;
    if (s == kept_current && kept_unchanged) {
        // Every entry linked now came from the record (a marked one was put back from there or
        // not at all): the record stays as it is, and only the buffer is emptied.
        ClearListed();
        kept_current = nullptr;
        return;
    }
    // Locals throughout: the stores into the buffer would otherwise reload every one of them.
    uint32_t count = 0;
    uintptr_t read_dropped = 0;
    KeptLink *const out = s->links;
    uintptr_t *const read = paging.tlb.read;
    uintptr_t *const write = paging.tlb.write;
    PageHandler **const rhs = paging.tlb.readhandler;
    PageHandler **const whs = paging.tlb.writehandler;
    const uint32_t *const phys = paging.tlb.phys_page;
    const uint32_t *const list = paging.links.entries;
    const uint32_t used = paging.links.used;
    for (uint32_t i = 0; i < used; ++i) {
        const uint32_t p = list[i];
        PageHandler *const rh = rhs[p];
        // Reset already, or marked and never reached: nothing to keep.
        if (rh && rh != &kept_link_handler) {
            PageHandler *const wh = whs[p];
            const uintptr_t r = read[p];
            // With paging off, links made past the first-megabyte map (an EMS page above it) stay behind.
            if (count < kKeptLinks && (enabled || (phys[p] == FirstMBPage(p) && wh == rh)))
                out[count++] = {p, phys[p], r, write[p], rh, wh};
            read_dropped |= r;
            read[p] = 0;
            write[p] = 0;
        }
        rhs[p] = nullptr;
        whs[p] = nullptr;
    }
    if (read_dropped) ReadEntryDropped();
    s->count = count;
    paging.links.used = 0;
    kept_current = nullptr;
}

// Back in a state kept in this epoch: its links are back (paging off) or marked (on). The
// record becomes the current state's either way.
static void RestoreKeptLinks() {
    kept_current = nullptr;
    kept_unchanged = true;
    for (KeptState &k : kept_states) {
        if (!SameState(k, paging.enabled, paging.base.addr)) continue;
        k.last_used = ++kept_clock;
        kept_current = &k;
        if (k.epoch != link_epoch) {
            k.count = 0;
            return;
        }
        uint32_t *const list = paging.links.entries;
        PageHandler **const rhs = paging.tlb.readhandler;
        PageHandler **const whs = paging.tlb.writehandler;
        uint32_t *const phys = paging.tlb.phys_page;
        const uint32_t used = paging.links.used;
        const uint32_t count = k.count;
        if (!paging.enabled) {
            // With paging off a kept link holds for the whole epoch: back in the entries now.
            uintptr_t *const read = paging.tlb.read;
            uintptr_t *const write = paging.tlb.write;
            for (uint32_t i = 0; i < count; ++i) {
                const KeptLink &l = k.links[i];
                const uint32_t p = l.lin_page;
                phys[p] = l.phys_page;
                read[p] = l.read;
                write[p] = l.write;
                rhs[p] = l.readhandler;
                whs[p] = l.writehandler;
                list[used + i] = p;
            }
            paging.links.used = used + count;
            return;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t p = k.links[i].lin_page;
            // Writes go to the start-up handler, as for an entry not linked (which a recompiled
            // block's checked write links by reading first).
            rhs[p] = &kept_link_handler;
            whs[p] = nullptr;
            phys[p] = i;
            list[used + i] = p;
        }
        paging.links.used = used + count;
        return;
    }
}

static void LinkPage(uint32_t lin_page, uint32_t phys_page, bool read_only) {
    if (lin_page >= TLB_SIZE || phys_page >= TLB_SIZE) E_Exit("Illegal page");
    PageHandler *handler = MEM_GetPageHandler(phys_page);
    if (paging.links.used >= PAGING_LINKS) PAGING_ClearTLB();
    kept_unchanged = false;
    const uintptr_t lin_base = static_cast<uintptr_t>(lin_page) << MEM_PAGE_SHIFT;
    paging.tlb.phys_page[lin_page] = phys_page;
    HostPt rd = (handler->flags & PFLAG_READABLE) ? handler->GetHostReadPt(phys_page) : nullptr;
    if (paging.tlb.read[lin_page]) ReadEntryDropped();
    paging.tlb.read[lin_page] = rd ? reinterpret_cast<uintptr_t>(rd) - lin_base : 0;
    paging.tlb.readhandler[lin_page] = handler;
    if (read_only) {
        paging.tlb.write[lin_page] = 0;
        paging.tlb.writehandler[lin_page] = &init_page_handler_userro;
    } else {
        HostPt wr = (handler->flags & PFLAG_WRITEABLE) ? handler->GetHostWritePt(phys_page) : nullptr;
        paging.tlb.write[lin_page] = wr ? reinterpret_cast<uintptr_t>(wr) - lin_base : 0;
        paging.tlb.writehandler[lin_page] = handler;
    }
    paging.links.entries[paging.links.used++] = lin_page;
}

void PAGING_LinkPage(uint32_t lin_page, uint32_t phys_page) { LinkPage(lin_page, phys_page, false); }
void PAGING_LinkPage_ReadOnly(uint32_t lin_page, uint32_t phys_page) { LinkPage(lin_page, phys_page, true); }

void (*PAGING_OnMappingChange)(uint32_t remapped_page) = nullptr;

void PAGING_MapPage(uint32_t lin_page, uint32_t phys_page) {
    // The EMS frame and the A20 wrap remap pages under the guest: links must not bypass that.
    const bool moves = lin_page >= LINK_START || paging.firstmb[lin_page] != phys_page;
    NewLinkEpoch();
    if (lin_page < LINK_START) {
        paging.firstmb[lin_page] = phys_page;
        ResetEntry(lin_page);
    } else {
        PAGING_LinkPage(lin_page, phys_page);
    }
    if (moves && PAGING_OnMappingChange) PAGING_OnMappingChange(lin_page);
}

// ---- control ----

bool PAGING_ProbePhysPage(LinearPt lin_addr, uint32_t &phys_page) {
    uint32_t table_page;
    return PAGING_ProbePhysPageAs(lin_addr, paging.enabled, paging.base.addr, IsUserLevel(), phys_page, table_page);
}

bool PAGING_ProbePhysPageAs(LinearPt lin_addr, bool enabled, PhysPt dir_addr, bool user, uint32_t &phys_page,
                            uint32_t &table_page) {
    const uint32_t lin_page = lin_addr >> MEM_PAGE_SHIFT;
    table_page = ~0u;
    if (!enabled) {
        phys_page = FirstMBPage(lin_page & (TLB_SIZE - 1));
        return true;
    }
    PageWalk w;
    w.dir = ReadEntry(dir_addr + (lin_addr >> 22) * 4);
    if (w.dir & X86_PAGE_P) table_page = w.dir >> MEM_PAGE_SHIFT;
    w.table = ReadEntry((w.dir & X86_PAGE_FRAME) + ((lin_addr >> 12) & 0x3FF) * 4);
    if (!w.Present() || (user && !UserAccessAllowed(w))) return false;
    phys_page = w.Frame();
    return true;
}

bool PAGING_UserLevel() { return IsUserLevel(); }

void PAGING_GuestInvalidate() {
    PAGING_ClearTLB();
    if (PAGING_OnMappingChange) PAGING_OnMappingChange(PAGING_NO_REMAP);
}

static void SetDirBase(uint32_t cr3) {
    paging.cr3 = cr3;
    paging.base.page = cr3 >> MEM_PAGE_SHIFT;
    paging.base.addr = cr3 & X86_PAGE_FRAME;
}

void PAGING_SetDirBase(uint32_t cr3) {
    // With paging off the directory maps nothing.
    if (!paging.enabled) {
        SetDirBase(cr3);
        return;
    }
    KeepLinks();
    SetDirBase(cr3);
    RestoreKeptLinks();
    if (PAGING_OnMappingChange) PAGING_OnMappingChange(PAGING_NO_REMAP);
}

uint32_t PAGING_GetDirBase() { return paging.cr3; }

void PAGING_Enable(bool enabled) {
    if (paging.enabled == enabled) return;
    KeepLinks();
    paging.enabled = enabled;
    if (enabled) {
        // The simple core reads instruction bytes straight from host memory and cannot page.
        if (cpudecoder == CPU_Core_Simple_Run) {
            cpudecoder = CPU_Core_Normal_Run;
            CPU_CycleLeft += CPU_Cycles;
            CPU_Cycles = 0;
        }
        SetDirBase(paging.cr3);
    }
    RestoreKeptLinks();
    if (PAGING_OnMappingChange) PAGING_OnMappingChange(PAGING_NO_REMAP);
}

bool PAGING_Enabled() { return paging.enabled; }

bool PAGING_MakePhysPage(uint32_t &page) {
    page &= TLB_SIZE - 1;
    if (!paging.enabled) {
        if (page < LINK_START) page = paging.firstmb[page];
        return true;
    }
    PageWalk w;
    w.Read(page << MEM_PAGE_SHIFT);
    if (!w.Present()) return false;
    page = w.Frame();
    return true;
}

bool PAGING_ForcePageInit(LinearPt lin_addr) {
    const uint32_t lin_page = lin_addr >> MEM_PAGE_SHIFT;
    if (PAGING_KeptLink(lin_page)) KeptLinkHandler::Resolve(lin_page);
    if (paging.tlb.readhandler[lin_page] != nullptr) return false;
    InitPageHandler::InitForced(lin_addr);
    return true;
}

void PAGING_Setup() {
    paging.enabled = false;
    paging.cr2 = 0;
    PAGING_SetDirBase(0);
    PAGING_InitTLB();
    for (KeptState &k : kept_states) k.valid = false;
    for (uint32_t i = 0; i < LINK_START; ++i) paging.firstmb[i] = i;
    pf_queue.used = 0;
}

class PAGING : public Module_base {
public:
    explicit PAGING(Section *configuration) : Module_base(configuration) { PAGING_Setup(); }
};

// The module lives to the end of the machine: no destroy function.
static PAGING *paging_module = nullptr;

void PAGING_Release() {
    delete paging_module;
    paging_module = nullptr;
}

void PAGING_Init(Section *sec) {
    if (paging_module)
        PAGING_Setup();
    else
        paging_module = new PAGING(sec);
}
