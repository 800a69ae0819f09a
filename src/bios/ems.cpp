// Expanded memory over the machine's extended page pool: handles of 16 KB pages mapped into the
// page frame at E000h or, in the 386 modes, into any 16 KB slot of the first megabyte.
#include "bios/ems.h"

#include <cstring>

#include "bios/bios.h"
#include "bios/ems_internal.h"
#include "cpu/callback.h"
#include "cpu/cpu.h"
#include "cpu/paging.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "hardware/dma.h"
#include "hardware/memory.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/setup.h"
#include "machine/support.h"

// Programs reach this code through interrupt 67h: the handler picks a function from AH, works on
// guest registers and memory, and answers with a status in AH. A handle owns a chain of 4 KB pool
// pages, four to each 16 KB logical page, and two tables record which handle and page a slot
// shows. Mapping updates a table, points four linear pages at the chain and flushes the TLB;
// restoring a map fills the tables and replays them. The module object builds the driver at start,
// and at shutdown unmaps the slots before their pages return to the pool.
EmmHandleEntry emm_handles[EMM_MAX_HANDLES];
EmsPageMapping ems_frame_mappings[EMM_MAX_PHYS];
// Indexed by segment / 0x400, so segment D000h is slot 0x34. Slots 0x38 to 0x3B would be the page
// frame, whose state lives in ems_frame_mappings instead; EMM_MapSegment sends those segments
// there.
static EmsPageMapping emm_segmentmappings[0x40];
uint8_t ems_kind = 0;
// Zero means no record has been allocated yet. The first control channel request for it takes the
// DOS memory, and later requests reuse the same segment.
static uint16_t import_record_segment = 0;
static uint16_t ems_baseseg = 0;

static constexpr uint16_t kFrameSegment = 0xE000;
static constexpr uint32_t kPageSize = 16384;
static constexpr uint32_t kMaxMove = 0x100000;  // a region of function 57h spans at most 1 MB

// A setting other than these three words yields 0, which leaves expanded memory off. The number
// decides later which segments can be mapped and whether VCPI is set up.
uint8_t GetEMSType(Section_prop* section) {
    const std::string ems = section->Get_string("ems");
    if (ems == "true") return 1;
    if (ems == "emsboard") return 2;
    if (ems == "emm386") return 3;
    return 0;
}

// A handle that owns zero pages still counts as valid; only NULL_HANDLE in the page count marks a
// free entry. The range test has to come first because the handle comes straight from guest
// registers.
bool EMM_ValidHandle(uint16_t handle) { return handle < EMM_MAX_HANDLES && emm_handles[handle].pages != NULL_HANDLE; }

// The pool counts 4 KB pages, so the result rounds down: 7 free pool pages make 1 expanded page.
// The cap at 0x7FFF keeps a large pool from overflowing the 16-bit count given to programs.
static uint16_t FreeEmsPages() {
    const uint32_t count = MEM_FreeTotal() / 4;
    return static_cast<uint16_t>(count > 0x7FFF ? 0x7FFF : count);
}

// The 4 KB page on which 4 KB page n (0-3) of a handle's logical page lies.
MemHandle EMM_PageOf(uint16_t handle, uint16_t logical, uint32_t n) {
    return MEM_NextHandleAt(emm_handles[handle].first_page, logical * 4u + n);
}

// Walks the chain link by link because a handle's pages need not be adjacent in the pool. The TLB
// is not flushed here; the callers do that once after all four pages are set.
static void MapSlotPages(uint32_t lin_page, uint16_t handle, uint16_t logical) {
    MemHandle page = EMM_PageOf(handle, logical, 0);
    for (uint32_t i = 0; i < 4; i++) {
        PAGING_MapPage(lin_page + i, static_cast<uint32_t>(page));
        page = MEM_NextHandle(page);
    }
}

// Unmapping means mapping each linear page back to itself, so the slot shows the memory that
// normally lies at that address.
static void UnmapSlotPages(uint32_t lin_page) {
    for (uint32_t i = 0; i < 4; i++) PAGING_MapPage(lin_page + i, lin_page + i);
}

// Maps one slot of the page frame, or unmaps it when logical is NULL_PAGE. Physical page 1 gives
// linear page 0xE0 + 4 = 0xE4, which is address E4000h. On an error the table and the paging stay
// as they were.
static uint8_t EMM_MapPage(uint32_t phys_page, uint16_t handle, uint16_t logical) {
    if (phys_page >= EMM_MAX_PHYS) return EMM_ILL_PHYS;
    const uint32_t lin_page = 0xE0 + phys_page * 4;
    // Tested before the handle, so a slot can be unmapped whatever handle the caller passes. The
    // restore code depends on this for entries whose handle is no longer valid.
    if (logical == NULL_PAGE) {
        ems_frame_mappings[phys_page] = {NULL_HANDLE, NULL_PAGE};
        UnmapSlotPages(lin_page);
        PAGING_ClearTLB();
        return EMM_NO_ERROR;
    }
    if (!EMM_ValidHandle(handle)) return EMM_INVALID_HANDLE;
    if (logical >= emm_handles[handle].pages) return EMM_LOG_OUT_RANGE;
    ems_frame_mappings[phys_page] = {handle, logical};
    MapSlotPages(lin_page, handle, logical);
    PAGING_ClearTLB();
    return EMM_NO_ERROR;
}

// Kind 2 accepts only A000h-AFFFh and the page frame, while kinds 1 and 3 accept any segment below
// 0x10000. With kind 0 nothing is mappable, which is why the destructor must keep ems_kind set
// until its unmapping is done.
static bool SegmentMappable(uint32_t segment) {
    if (segment >= 0x10000) return false;
    if (ems_kind == 2) return (segment >= 0xA000 && segment < 0xB000) || (segment >= 0xE000 && segment < 0xF000);
    return ems_kind == 1 || ems_kind == 3;
}

// Maps a 16 KB slot named by its segment, with the same checks and order as EMM_MapPage. For D000h
// the table slot is 0x34 and the first linear page is 0xD0.
static uint8_t EMM_MapSegment(uint32_t segment, uint16_t handle, uint16_t logical) {
    if (!SegmentMappable(segment)) return EMM_ILL_PHYS;
    // Frame segments are handed over as physical pages, for example E400h as page 1, so a frame
    // slot has a single table entry no matter which way it was mapped.
    if (segment >= kFrameSegment && segment < 0xF000)
        return EMM_MapPage((segment - kFrameSegment) / 0x400, handle, logical);
    EmsPageMapping& m = emm_segmentmappings[segment / 0x400];
    const uint32_t lin_page = segment / 0x100;
    if (logical == NULL_PAGE) {
        m = {NULL_HANDLE, NULL_PAGE};
        UnmapSlotPages(lin_page);
        PAGING_ClearTLB();
        return EMM_NO_ERROR;
    }
    if (!EMM_ValidHandle(handle)) return EMM_INVALID_HANDLE;
    if (logical >= emm_handles[handle].pages) return EMM_LOG_OUT_RANGE;
    m = {handle, logical};
    MapSlotPages(lin_page, handle, logical);
    PAGING_ClearTLB();
    return EMM_NO_ERROR;
}

// Mappings read back from a program's map may name handles or pages that do not exist: those
// slots are unmapped rather than left pointing nowhere.
static void EMM_RestoreMappingTable() {
    for (uint32_t slot = 0; slot < 0x40; slot++) {
        // These four slots are the page frame. Replaying their unused entries here would reach
        // EMM_MapPage through EMM_MapSegment and wipe ems_frame_mappings before the second loop
        // could read it.
        if (slot >= 0x38 && slot < 0x3C) continue;
        EmsPageMapping& m = emm_segmentmappings[slot];
        // The second condition leaves alone those slots that fail merely because this kind of
        // expanded memory cannot map them. Only a mappable slot with a bad handle or page is
        // cleared.
        if (EMM_MapSegment(slot * 0x400, m.handle, m.page) != EMM_NO_ERROR &&
            SegmentMappable(slot * 0x400)) {
            m = {NULL_HANDLE, NULL_PAGE};
            EMM_MapSegment(slot * 0x400, NULL_HANDLE, NULL_PAGE);
        }
    }
    for (uint32_t i = 0; i < EMM_MAX_PHYS; i++)
        if (EMM_MapPage(i, ems_frame_mappings[i].handle, ems_frame_mappings[i].page) != EMM_NO_ERROR)
            EMM_MapPage(i, NULL_HANDLE, NULL_PAGE);
}

// Starts at 1 because handle 0 is the system handle and is not given out to programs. NULL_HANDLE
// as the result means the table is full.
static uint16_t LowestFreeHandle() {
    for (uint16_t h = 1; h < EMM_MAX_HANDLES; h++)
        if (emm_handles[h].pages == NULL_HANDLE) return h;
    return NULL_HANDLE;
}

// Creates a handle, writing dhandle only on success. With can_allocate_zpages a request for zero
// pages yields a handle in use with no chain, marked by first_page 0; function 43h refuses such a
// request and function 5Ah allows it.
static uint8_t EMM_AllocateMemory(uint16_t pages, uint16_t& dhandle, bool can_allocate_zpages) {
    if (pages == 0 && !can_allocate_zpages) return EMM_ZERO_PAGES;
    if (pages > FreeEmsPages()) return EMM_OUT_OF_LOG;
    const uint16_t handle = LowestFreeHandle();
    if (handle == NULL_HANDLE) return EMM_OUT_OF_HANDLES;
    MemHandle mem = 0;
    if (pages != 0) {
        mem = MEM_AllocatePages(pages * 4u, false);
        // The free count was checked above, so a failure here means the pool disagrees with its
        // own count, and the emulator stops rather than return a status.
        if (mem == 0) E_Exit("EMS:Memory allocation failure");
    }
    emm_handles[handle].pages = pages;
    emm_handles[handle].first_page = mem;
    dhandle = handle;
    return EMM_NO_ERROR;
}

// Changes the size of a handle in place, so its number stays the same. A handle shrunk to zero
// pages remains in use and can grow again later.
static uint8_t EMM_ReallocatePages(uint16_t handle, uint16_t& pages) {
    if (!EMM_ValidHandle(handle)) return EMM_INVALID_HANDLE;
    EmmHandleEntry& e = emm_handles[handle];
    // An empty handle has no chain to resize, so growing it needs a fresh allocation, and zero to
    // zero succeeds without touching the pool.
    if (e.pages == 0) {
        if (pages == 0) return EMM_NO_ERROR;
        if (pages > FreeEmsPages()) return EMM_OUT_OF_LOG;
        const MemHandle mem = MEM_AllocatePages(pages * 4u, false);
        if (mem == 0) E_Exit("EMS:Memory allocation failure during reallocation");
        e.first_page = mem;
        e.pages = pages;
        return EMM_NO_ERROR;
    }
    // The resize works on a local copy, and the entry is updated only after it succeeds. A refused
    // request therefore leaves the handle's recorded size and first page unchanged.
    MemHandle mem = e.first_page;
    if (!MEM_ReAllocatePages(mem, pages * 4u, false)) return EMM_OUT_OF_LOG;
    e.first_page = pages == 0 ? 0 : mem;
    e.pages = pages;
    return EMM_NO_ERROR;
}

// Returns the chain to the pool and also drops the handle's name and saved map, so the next owner
// of the number does not inherit them.
static uint8_t EMM_ReleaseMemory(uint16_t handle) {
    if (!EMM_ValidHandle(handle)) return EMM_INVALID_HANDLE;
    EmmHandleEntry& e = emm_handles[handle];
    if (e.pages != 0 && e.first_page > 0) MEM_ReleasePages(e.first_page);
    e.first_page = 0;
    // The system handle cannot be freed: it drops to zero pages but stays valid. Other handles
    // become free for LowestFreeHandle to give out again.
    e.pages = handle == 0 ? 0 : NULL_HANDLE;
    std::memset(e.name, 0, sizeof(e.name));
    e.saved_map_present = false;
    return EMM_NO_ERROR;
}

// Stores the page frame mappings in the handle's own entry; slots outside the frame are not saved.
// Each handle holds one saved map, and a second save is refused until a restore has used up the
// first.
static uint8_t EMM_SavePageMap(uint16_t handle) {
    // Handle 0 is accepted even when the system handle has no pages, so the map can still be saved
    // under it. EMM_RestorePageMap makes the same exception.
    if (handle >= EMM_MAX_HANDLES || (handle != 0 && emm_handles[handle].pages == NULL_HANDLE))
        return EMM_INVALID_HANDLE;
    if (emm_handles[handle].saved_map_present) return EMM_PAGE_MAP_SAVED;
    std::memcpy(emm_handles[handle].saved_map, ems_frame_mappings, sizeof(ems_frame_mappings));
    emm_handles[handle].saved_map_present = true;
    return EMM_NO_ERROR;
}

static uint8_t EMM_RestorePageMap(uint16_t handle) {
    if (handle >= EMM_MAX_HANDLES || (handle != 0 && emm_handles[handle].pages == NULL_HANDLE))
        return EMM_INVALID_HANDLE;
    if (!emm_handles[handle].saved_map_present) return EMM_NO_SAVED_PAGE_MAP;
    // The copy changes only the table. EMM_RestoreMappingTable then has to apply it to the paging,
    // dropping entries whose handle was released or shrunk since the save.
    std::memcpy(ems_frame_mappings, emm_handles[handle].saved_map, sizeof(ems_frame_mappings));
    emm_handles[handle].saved_map_present = false;
    EMM_RestoreMappingTable();
    return EMM_NO_ERROR;
}

// Each slot takes 4 bytes in guest memory, the handle word and then the page word. ReadFrameMap
// expects the same layout, and the total is the size that function 4Eh reports under AL = 3.
static void WriteFrameMap(PhysPt to) {
    for (uint32_t i = 0; i < EMM_MAX_PHYS; i++) {
        mem_writew(to + i * 4, ems_frame_mappings[i].handle);
        mem_writew(to + i * 4 + 2, ems_frame_mappings[i].page);
    }
}

static void ReadFrameMap(PhysPt from) {
    for (uint32_t i = 0; i < EMM_MAX_PHYS; i++) {
        ems_frame_mappings[i].handle = mem_readw(from + i * 4);
        ems_frame_mappings[i].page = mem_readw(from + i * 4 + 2);
    }
    EMM_RestoreMappingTable();
}

// Saves only the slots whose segments are listed. The list is a count word followed by segment
// words; the map is the count followed by 4-byte entries of slot, handle and page. Frame segments
// become slots from 0 upward, as E800h becomes 2, while others use segment / 0x400, as A000h
// becomes 0x28.
static uint8_t PartialMapSave(PhysPt list, PhysPt map) {
    const uint16_t count = mem_readw(list);
    mem_writew(map, count);
    map += 2;
    for (uint32_t i = 0; i < count; i++) {
        const uint16_t segment = mem_readw(list + 2 + 2 * i);
        EmsPageMapping m;
        uint8_t slot;
        if (segment >= kFrameSegment && segment < 0xF000) {
            slot = static_cast<uint8_t>((segment - kFrameSegment) / 0x400);
            m = ems_frame_mappings[slot];
        } else {
            if (ems_kind == 2 && !(segment >= 0xD000 && segment < 0xE000) && !(segment >= 0xA000 && segment < 0xB000))
                return EMM_ILL_PHYS;
            slot = static_cast<uint8_t>(segment / 0x400);
            m = emm_segmentmappings[slot];
        }
        mem_writeb(map, slot);
        // Only the low byte of the handle is kept. For an unmapped slot that does not matter,
        // since the full page word still reads NULL_PAGE and the mapping functions look at it
        // before the handle.
        mem_writeb(map + 1, static_cast<uint8_t>(m.handle));
        mem_writew(map + 2, m.page);
        map += 4;
    }
    return EMM_NO_ERROR;
}

// Reads back what PartialMapSave wrote. Slot numbers below EMM_MAX_PHYS go to the frame table and
// the rest, up to 0x3F, to the segment table. The paging changes only in the final replay, which
// also checks the handles and pages taken from guest memory.
static uint8_t PartialMapRestore(PhysPt map) {
    const uint16_t count = mem_readw(map);
    map += 2;
    for (uint32_t i = 0; i < count; i++, map += 4) {
        const uint8_t slot = mem_readb(map);
        const uint16_t handle = mem_readb(map + 1);
        const uint16_t page = mem_readw(map + 2);
        if (slot < EMM_MAX_PHYS)
            ems_frame_mappings[slot] = {handle, page};
        else if (slot < 0x40)
            emm_segmentmappings[slot] = {handle, page};
        else
            return EMM_ILL_PHYS;
    }
    EMM_RestoreMappingTable();
    return EMM_NO_ERROR;
}

// One region of a move: conventional memory advancing by bytes, or a handle's page chain.
struct MoveRegion {
    bool expanded;
    PhysPt address;       // conventional: linear; expanded: offset within the current page
    MemHandle page;       // expanded: the current 4 KB page
};

// The descriptor of function 57h: the length, then the source and the destination regions.
namespace movedesc {
enum : uint32_t { kLength = 0x00, kSource = 0x04, kDest = 0x0B };
enum : uint32_t { kType = 0, kHandle = 1, kOffset = 3, kSegPage = 5 };  // within a region
}

// Turns one region of the descriptor into a starting position, checking an expanded region against
// the handle's size before any data moves. Conventional regions have no such check, and their
// handle field is ignored.
static uint8_t MoveSetup(PhysPt desc, uint32_t length, MoveRegion& r) {
    const uint8_t type = mem_readb(desc + movedesc::kType);
    const uint16_t handle = mem_readw(desc + movedesc::kHandle);
    const uint16_t offset = mem_readw(desc + movedesc::kOffset);
    const uint16_t segpage = mem_readw(desc + movedesc::kSegPage);
    r.expanded = type != 0;
    if (!r.expanded) {
        r.address = PhysMake(segpage, offset);
        r.page = 0;
        return EMM_NO_ERROR;
    }
    if (!EMM_ValidHandle(handle)) return EMM_INVALID_HANDLE;
    // The region must end inside the handle. A length of 0x5000 at offset 0x3100 of page 1 needs
    // 0x5000 + 0x3100 + 0x4000 = 0xC100 bytes, so three pages (0xC000) are too few and four are
    // enough.
    const uint64_t need = static_cast<uint64_t>(length) + offset + static_cast<uint64_t>(segpage) * kPageSize;
    if (static_cast<uint64_t>(emm_handles[handle].pages) * kPageSize < need) return EMM_LOG_OUT_RANGE;
    // With page 1 and offset 0x3100 this is link 4 + 3 = 7 of the chain, and the remaining 0x100
    // becomes the offset within that 4 KB page.
    r.page = MEM_NextHandleAt(emm_handles[handle].first_page, segpage * 4u + offset / 4096u);
    r.address = offset & 0xFFFu;
    return EMM_NO_ERROR;
}

// Copies one chunk between the buffer and a region without moving the position, so an exchange can
// read and then write the same place. The size must not exceed 4096, because an expanded chunk is
// spread over two pool pages at most.
static void MoveTransfer(MoveRegion& r, uint8_t* data, uint32_t size, bool write) {
    if (!r.expanded) {
        if (write)
            MEM_BlockWrite(r.address, data, size);
        else
            MEM_BlockRead(r.address, data, size);
        return;
    }
    // The part that fits in the current page. From offset 0x100 a full chunk splits into 3840
    // bytes here and 256 at the start of the next page in the chain, which may lie anywhere in the
    // pool.
    const uint32_t first = size < 4096 - r.address ? size : 4096 - r.address;
    const PhysPt at = static_cast<uint32_t>(r.page) * 4096u + r.address;
    const MemHandle next = MEM_NextHandle(r.page);
    if (write) {
        MEM_BlockWrite(at, data, first);
        if (size > first && next > 0) MEM_BlockWrite(static_cast<uint32_t>(next) * 4096u, data + first, size - first);
    } else {
        MEM_BlockRead(at, data, first);
        if (size > first && next > 0) MEM_BlockRead(static_cast<uint32_t>(next) * 4096u, data + first, size - first);
    }
}

// An expanded region keeps its offset and moves one page on. That works because every chunk but
// the last is exactly 4096 bytes, so the position within the page repeats.
static void MoveAdvance(MoveRegion& r, uint32_t chunk) {
    if (r.expanded)
        r.page = MEM_NextHandle(r.page);
    else
        r.address += chunk;
}

// Carries out function 57h, with the descriptor at DS:SI. Both regions are validated before the
// first byte is copied, so a bad destination cannot leave a half-finished move. A length of zero
// passes the same checks and then copies nothing.
static uint8_t MemoryRegion(bool exchange) {
    const PhysPt desc = SegPhys(ds) + reg_si;
    const uint32_t length = mem_readd(desc + movedesc::kLength);
    if (length > kMaxMove) return EMM_MOVE_TOO_LONG;
    MoveRegion src, dest;
    uint8_t result = MoveSetup(desc + movedesc::kSource, length, src);
    if (result) return result;
    result = MoveSetup(desc + movedesc::kDest, length, dest);
    if (result) return result;
    static uint8_t buf_src[4096], buf_dest[4096];
    uint32_t left = length;
    while (left > 0) {
        const uint32_t chunk = left < 4096 ? left : 4096;
        MoveTransfer(src, buf_src, chunk, false);
        // For an exchange both chunks are read into their buffers before either side is written;
        // otherwise the first write would destroy data the other side still needs.
        if (exchange) {
            MoveTransfer(dest, buf_dest, chunk, false);
            MoveTransfer(src, buf_dest, chunk, true);
        }
        MoveTransfer(dest, buf_src, chunk, true);
        MoveAdvance(src, chunk);
        MoveAdvance(dest, chunk);
        left -= chunk;
    }
    return EMM_NO_ERROR;
}

// Counts entries in use whatever their size, so zero-page handles and the system handle are
// included.
static uint16_t HandlesInUse() {
    uint16_t count = 0;
    for (uint32_t h = 0; h < EMM_MAX_HANDLES; h++)
        if (emm_handles[h].pages != NULL_HANDLE) count++;
    return count;
}

// Names are exactly 8 raw bytes with no terminator. Sub-function 0 copies the name out to ES:DI,
// and any other value sets it from DS:SI; the caller only passes 0 or 1.
static uint8_t HandleName(uint8_t sub) {
    if (!EMM_ValidHandle(reg_dx)) return EMM_INVALID_HANDLE;
    if (sub == 0)
        MEM_BlockWrite(SegPhys(es) + reg_di, emm_handles[reg_dx].name, 8);
    else
        MEM_BlockRead(SegPhys(ds) + reg_si, emm_handles[reg_dx].name, 8);
    return EMM_NO_ERROR;
}

static uint8_t HandleDirectory(uint8_t sub) {
    switch (sub) {
    case 0x00: {
        // Each entry is 10 bytes, the handle word and the 8-byte name. The buffer must have room
        // for every handle in use, as no size is passed in.
        PhysPt to = SegPhys(es) + reg_di;
        uint8_t count = 0;
        for (uint16_t h = 0; h < EMM_MAX_HANDLES; h++) {
            if (emm_handles[h].pages == NULL_HANDLE) continue;
            mem_writew(to, h);
            MEM_BlockWrite(to + 2, emm_handles[h].name, 8);
            to += 10;
            count++;
        }
        reg_al = count;
        return EMM_NO_ERROR;
    }
    case 0x01: {
        char name[9];
        MEM_StrCopy(SegPhys(ds) + reg_si, name, 8);
        for (uint16_t h = 0; h < EMM_MAX_HANDLES; h++) {
            if (emm_handles[h].pages == NULL_HANDLE) continue;
            // A stored name may fill all 8 bytes, so it is copied to a buffer with a closing zero
            // before it is compared as a string.
            char have[9];
            std::memcpy(have, emm_handles[h].name, 8);
            have[8] = 0;
            if (std::strncmp(name, have, 8) == 0) {
                reg_dx = h;
                return EMM_NO_ERROR;
            }
        }
        return EMM_NOT_FOUND;
    }
    case 0x02: reg_bx = EMM_MAX_HANDLES; return EMM_NO_ERROR;
    default: return EMM_FUNC_NOSUP;
    }
}

// Handles CX pairs from DS:SI, each a logical page followed by a physical page or segment, all for
// the handle in DX. It stops at the first error, and pairs already mapped stay mapped.
static uint8_t MapMultiple(bool bySegment) {
    PhysPt list = SegPhys(ds) + reg_si;
    for (uint32_t i = 0; i < reg_cx; i++, list += 4) {
        const uint16_t logical = mem_readw(list);
        const uint16_t where = mem_readw(list + 2);
        const uint8_t result = bySegment ? EMM_MapSegment(where, reg_dx, logical) : EMM_MapPage(where, reg_dx, logical);
        if (result) return result;
    }
    return EMM_NO_ERROR;
}

// Dispatches on AH with arguments in the guest registers. Results other than the status are
// generally written only on success, so a failed allocation leaves DX as the program set it.
static uint32_t INT67_Handler() {
    switch (reg_ah) {
    case 0x40: reg_ah = EMM_NO_ERROR; break;
    case 0x41:
        reg_bx = kFrameSegment;
        reg_ah = EMM_NO_ERROR;
        break;
    case 0x42:
        reg_bx = FreeEmsPages();
        reg_dx = static_cast<uint16_t>(MEM_TotalPages() / 4);
        reg_ah = EMM_NO_ERROR;
        break;
    case 0x43: {
        uint16_t handle = 0;
        reg_ah = EMM_AllocateMemory(reg_bx, handle, false);
        if (reg_ah == EMM_NO_ERROR) reg_dx = handle;
        break;
    }
    case 0x44: reg_ah = EMM_MapPage(reg_al, reg_dx, reg_bx); break;
    case 0x45: reg_ah = EMM_ReleaseMemory(reg_dx); break;
    case 0x46:
        // One write sets both halves: AL = 40h reports version 4.0 as two decimal digits, and AH =
        // 0 is success.
        reg_ax = 0x0040;
        break;
    case 0x47: reg_ah = EMM_SavePageMap(reg_dx); break;
    case 0x48: reg_ah = EMM_RestorePageMap(reg_dx); break;
    case 0x4B:
        reg_bx = HandlesInUse();
        reg_ah = EMM_NO_ERROR;
        break;
    case 0x4C:
        if (!EMM_ValidHandle(reg_dx)) {
            reg_ah = EMM_INVALID_HANDLE;
            break;
        }
        reg_bx = emm_handles[reg_dx].pages;
        reg_ah = EMM_NO_ERROR;
        break;
    case 0x4D: {
        PhysPt to = SegPhys(es) + reg_di;
        uint16_t count = 0;
        for (uint16_t h = 0; h < EMM_MAX_HANDLES; h++) {
            if (emm_handles[h].pages == NULL_HANDLE) continue;
            mem_writew(to, h);
            mem_writew(to + 2, emm_handles[h].pages);
            to += 4;
            count++;
        }
        reg_bx = count;
        reg_ah = EMM_NO_ERROR;
        break;
    }
    case 0x4E:
        switch (reg_al) {
        case 0x00: WriteFrameMap(SegPhys(es) + reg_di); reg_ah = EMM_NO_ERROR; break;
        case 0x01: ReadFrameMap(SegPhys(ds) + reg_si); reg_ah = EMM_NO_ERROR; break;
        case 0x02:
            // The old map must be written out before the new one is read in, or the program would
            // get back the map it has just supplied.
            WriteFrameMap(SegPhys(es) + reg_di);
            ReadFrameMap(SegPhys(ds) + reg_si);
            reg_ah = EMM_NO_ERROR;
            break;
        // AX as a whole is assigned, so AL gets the 16-byte map size and AH becomes 0 for success.
        // The size must agree with what WriteFrameMap writes.
        case 0x03: reg_ax = 0x0010; break;
        default: reg_ah = EMM_INVALID_SUB; break;
        }
        break;
    case 0x4F:
        switch (reg_al) {
        case 0x00: reg_ah = PartialMapSave(SegPhys(ds) + reg_si, SegPhys(es) + reg_di); break;
        case 0x01: reg_ah = PartialMapRestore(SegPhys(ds) + reg_si); break;
        // Two bytes for the count and four for each slot: BL = 3 gives 14. The result fits in AL,
        // which leaves AH at 0 for success.
        case 0x02: reg_ax = static_cast<uint8_t>(reg_bl * 4 + 2); break;
        default: reg_ah = EMM_FUNC_NOSUP; break;
        }
        break;
    case 0x50:
        if (reg_al > 1)
            reg_ah = EMM_INVALID_SUB;
        else
            reg_ah = MapMultiple(reg_al == 1);
        break;
    case 0x51: {
        uint16_t pages = reg_bx;
        reg_ah = EMM_ReallocatePages(reg_dx, pages);
        break;
    }
    case 0x52:
        if (reg_al == 0x00 || reg_al == 0x01) {
            if (!EMM_ValidHandle(reg_dx)) {
                reg_ah = EMM_INVALID_HANDLE;
            } else if (reg_al == 0x00) {
                reg_al = 0;
                reg_ah = EMM_NO_ERROR;
            } else {
                // Only the non-volatile attribute can be set. Asking for volatile pages is
                // answered as unsupported, and other values as undefined.
                reg_ah = reg_bl == 0 ? EMM_NO_ERROR : (reg_bl == 1 ? EMM_VOLATILE_NOSUP : EMM_ATTR_UNDEF);
            }
        } else if (reg_al == 0x02) {
            reg_al = 0;
            reg_ah = EMM_NO_ERROR;
        } else {
            reg_ah = EMM_INVALID_SUB;
        }
        break;
    case 0x53: reg_ah = reg_al <= 1 ? HandleName(reg_al) : static_cast<uint8_t>(EMM_INVALID_SUB); break;
    case 0x54: {
        const uint8_t result = HandleDirectory(reg_al);
        // HandleDirectory reports an unknown sub-function with the code for an unknown function,
        // so it is translated here to the sub-function error.
        reg_ah = result == EMM_FUNC_NOSUP ? static_cast<uint8_t>(EMM_INVALID_SUB) : result;
        break;
    }
    case 0x57: reg_ah = reg_al <= 1 ? MemoryRegion(reg_al == 1) : static_cast<uint8_t>(EMM_FUNC_NOSUP); break;
    case 0x58:
        if (reg_al == 0x00) {
            const PhysPt to = SegPhys(es) + reg_di;
            // Lists each frame slot as a segment and its physical page number: E000h with 0, E400h
            // with 1, and so on. Other values of AL skip the list and get only the count in CX.
            for (uint16_t i = 0; i < EMM_MAX_PHYS; i++) {
                mem_writew(to + i * 4, static_cast<uint16_t>(kFrameSegment + 0x400 * i));
                mem_writew(to + i * 4 + 2, i);
            }
        }
        reg_cx = EMM_MAX_PHYS;
        reg_ah = EMM_NO_ERROR;
        break;
    case 0x59:
        if (reg_al == 0x00) {
            const PhysPt to = SegPhys(es) + reg_di;
            // The hardware description. 0x0400 is the page size in 16-byte paragraphs, 0x400 * 16
            // = 16384 bytes, and 0x0010 is the same map size that function 4Eh reports.
            const uint16_t words[5] = {0x0400, 0, 0x0010, 0, 0};
            for (uint32_t i = 0; i < 5; i++) mem_writew(to + 2 * i, words[i]);
            reg_ah = EMM_NO_ERROR;
        } else if (reg_al == 0x01) {
            reg_bx = FreeEmsPages();
            reg_dx = static_cast<uint16_t>(MEM_TotalPages() / 4);
            reg_ah = EMM_NO_ERROR;
        } else {
            reg_ah = EMM_INVALID_SUB;
        }
        break;
    case 0x5A:
        if (reg_al <= 1) {
            uint16_t handle = 0;
            reg_ah = EMM_AllocateMemory(reg_bx, handle, true);
            if (reg_ah == EMM_NO_ERROR) reg_dx = handle;
        } else {
            reg_ah = EMM_INVALID_SUB;
        }
        break;
    case 0xDE:
        // The VCPI functions share this interrupt but answer only after VCPI_Setup has enabled
        // them. Until then DEh looks like any unknown function.
        if (vcpi_state.enabled)
            VCPI_Int67();
        else
            reg_ah = EMM_FUNC_NOSUP;
        break;
    default: reg_ah = EMM_FUNC_NOSUP; break;
    }
    return 0;
}

// Function 81h fails with the carry flag set and 1 in AX. Other functions return with the
// registers untouched.
static uint32_t INT4B_Handler() {
    if (reg_ah == 0x81) {
        CALLBACK_SCF(true);
        reg_ax = 0x0001;
    }
    return 0;
}

// The character device through which programs find the driver by name. Plain reads, writes and
// seeks are refused; useful answers come from the control channel reads, and control channel
// writes succeed while taking no bytes.
class device_EMM : public DOS_Device {
public:
    explicit device_EMM(bool import) : is_emm386(import) { SetName("EMMXXXX0"); }
    bool Read(uint8_t*, uint16_t*) override { return false; }
    bool Write(const uint8_t*, uint16_t*) override { return false; }
    bool Seek(uint32_t*, uint32_t) override { return false; }
    bool Close() override { return false; }
    uint16_t GetInformation() override { return 0xC0C0; }
    bool ReadFromControlChannel(PhysPt bufptr, uint16_t size, uint16_t* retcode) override;
    bool WriteToControlChannel(PhysPt, uint16_t, uint16_t* retcode) override {
        *retcode = 0;
        return true;
    }

private:
    bool is_emm386;
};

// Fills the record in guest memory anew on each request, since the system handle's pages may have
// changed. It ends at 0x199 + 4 = 0x19D, the same number stored at offset 2, and so fits the 32
// paragraphs (512 bytes) allocated for it.
static void WriteImportRecord() {
    const PhysPt rec = PhysMake(import_record_segment, 0);
    mem_writew(rec + 0x00, 0x0004);
    mem_writew(rec + 0x02, 0x019D);
    mem_writew(rec + 0x04, 0x0001);
    mem_writed(rec + 0x06, 0);
    // Entries are 6 bytes, so 56 of them run from 0x0A to 0x15A, where the next group starts.
    // Fifty-six slots of 16 KB reach exactly E0000h, and the four that follow carry the frame page
    // numbers 0 to 3.
    for (uint32_t i = 0; i < 56; i++) {
        const PhysPt e = rec + 0x0A + 6 * i;
        mem_writeb(e, 0x00);
        mem_writeb(e + 1, 0xFF);
        mem_writew(e + 2, 0xFFFF);
        mem_writeb(e + 4, 0xFF);
        mem_writeb(e + 5, 0xAA);
    }
    for (uint32_t i = 0; i < 4; i++) {
        const PhysPt e = rec + 0x15A + 6 * i;
        mem_writeb(e, 0x03);
        mem_writeb(e + 1, 0xFF);
        mem_writew(e + 2, 0x7FFF);
        mem_writeb(e + 4, static_cast<uint8_t>(i));
        mem_writeb(e + 5, 0x00);
    }
    mem_writeb(rec + 0x18A, 0x74);
    mem_writeb(rec + 0x18B, 0x00);
    mem_writeb(rec + 0x18C, 0x01);
    mem_writew(rec + 0x18D, 0);
    mem_writed(rec + 0x18F, 0);
    mem_writed(rec + 0x193, 0);
    const EmmHandleEntry& sys = emm_handles[EMM_SYSTEM_HANDLE];
    const bool sys_free = sys.pages == NULL_HANDLE;
    // The page count is divided by four and rounded up, so 5 pages give 2. The address below is
    // the pool page number times 4096; if the system handle has no entry, fixed values stand in
    // for both.
    mem_writew(rec + 0x197, sys_free ? 1 : static_cast<uint16_t>((sys.pages + 3) / 4));
    mem_writed(rec + 0x199, sys_free ? 0x110000u : static_cast<uint32_t>(sys.first_page) * 4096u);
}

// The first byte of the caller's buffer selects the request and the answer overwrites that same
// buffer, so the byte is read before anything is written. A size other than the exact one for the
// request is refused, and retcode is then left alone.
bool device_EMM::ReadFromControlChannel(PhysPt bufptr, uint16_t size, uint16_t* retcode) {
    const uint8_t sub = mem_readb(bufptr);
    switch (sub) {
    case 0x00:
        if (size != 6) return false;
        mem_writew(bufptr, 0x0023);
        mem_writed(bufptr + 2, 0);
        *retcode = 6;
        return true;
    case 0x01:
        if (!is_emm386 || size != 6) return false;
        if (import_record_segment == 0) import_record_segment = DOS_GetMemory(32);
        WriteImportRecord();
        // The record is given as a linear address: segment 0x1234 becomes 0x12340.
        mem_writed(bufptr, static_cast<uint32_t>(import_record_segment) << 4);
        mem_writew(bufptr + 4, 0x0001);
        *retcode = 6;
        return true;
    case 0x02:
        if (!is_emm386 || size != 2) return false;
        mem_writeb(bufptr, 0x04);
        mem_writeb(bufptr + 1, 0x00);
        *retcode = 2;
        return true;
    default: return false;
    }
}

class EMS : public Module_base {
public:
    explicit EMS(Section* configuration) : Module_base(configuration) {
        // Installed before the type is looked at, so interrupt 4Bh is answered even when expanded
        // memory is turned off.
        int4b.Install(INT4B_Handler, STUB_IRET, "Int 4b vdma");
        int4b.Set_RealVec(0x4B);
        import_record_segment = 0;
        vcpi_state.enabled = false;
        ems_kind = GetEMSType(static_cast<Section_prop*>(configuration));
        if (ems_kind == 0) return;
        if (machine == MACHINE_PCJR) {
            // Clearing the kind tells the destructor that nothing beyond this point was set up, so
            // it has nothing to undo.
            ems_kind = 0;
            LOG(Ems, Debug, "EMS disabled for PCJr machine");
            return;
        }
        BIOS_ZeroExtendedSize(true);
        // Taken at every start: a machine built again in the same process has new DOS memory.
        ems_baseseg = DOS_GetMemory(2);
        // Programs look for the driver's name at offset 0Ah of the segment the interrupt 67h
        // vector points to. The handler stub therefore has to sit in this same block, and the 9
        // bytes include the closing zero.
        MEM_BlockWrite(PhysMake(ems_baseseg, 0x0A), "EMMXXXX0", 9);
        call_int67 = CALLBACK_Allocate();
        CALLBACK_Setup(call_int67, INT67_Handler, STUB_IRET, PhysMake(ems_baseseg, 4), "Int 67 ems");
        // Read before the vector is replaced, so that the destructor can put the earlier handler
        // back.
        old67_pointer = RealGetVec(0x67);
        RealSetVec(0x67, RealMake(ems_baseseg, 4));
        device = new device_EMM(ems_kind != 2);
        DOS_DelDevice(device);  // one left by a machine abandoned without taking it down
        DOS_AddDevice(device);
        // The tables are global and outlive this object, so they are reset here. This must come
        // before the system handle is filled in below, or that entry would be lost.
        for (EmmHandleEntry& e : emm_handles) {
            e.pages = NULL_HANDLE;
            e.first_page = 0;
            std::memset(e.name, 0, sizeof(e.name));
            e.saved_map_present = false;
        }
        for (EmsPageMapping& m : ems_frame_mappings) m = {NULL_HANDLE, NULL_PAGE};
        for (EmsPageMapping& m : emm_segmentmappings) m = {NULL_HANDLE, NULL_PAGE};
        // The VCPI tables are written by linear address: the system handle's pages must follow
        // one another, so they are asked for as one run.
        if (MEM_FreeTotal() >= 4 * EMM_SYSTEM_PAGES) {
            MemHandle mem = MEM_AllocatePages(4 * EMM_SYSTEM_PAGES, true);
            if (mem == 0) mem = MEM_AllocatePages(4 * EMM_SYSTEM_PAGES, false);
            if (mem == 0) E_Exit("EMS:System handle memory allocation failure");
            emm_handles[EMM_SYSTEM_HANDLE].pages = EMM_SYSTEM_PAGES;
            emm_handles[EMM_SYSTEM_HANDLE].first_page = mem;
        }
        if (ems_kind == 3) DMA_SetWrapping(0xFFFFFFFF);
        // VCPI keeps its tables in the system handle's pages, so it stays disabled when the pool
        // was too small to provide them.
        if ((ems_kind == 1 || ems_kind == 3) && emm_handles[EMM_SYSTEM_HANDLE].pages != NULL_HANDLE)
            VCPI_Setup(vcpi_pm, v86_monitor);
    }
    ~EMS() override {
        if (ems_kind != 0) {
            BIOS_ZeroExtendedSize(false);
            if (device) {
                DOS_DelDevice(device);
                device = nullptr;
            }
            import_record_segment = 0;
            // Wipes the whole two-paragraph block, 2 * 16 = 32 bytes, so the driver name no longer
            // stands in memory for a program to find.
            for (uint32_t i = 0; i < 32; i++) mem_writeb(PhysMake(ems_baseseg, 0) + i, 0);
            RealSetVec(0x67, old67_pointer);
            // Slots are unmapped while their pages still belong to the handles. After the release
            // below, a slot left mapped would show memory the pool may give to someone else.
            for (uint32_t i = 0; i < EMM_MAX_PHYS; i++) EMM_MapPage(i, NULL_HANDLE, NULL_PAGE);
            for (uint32_t slot = 0; slot < 0x40; slot++)
                if (emm_segmentmappings[slot].handle != NULL_HANDLE && SegmentMappable(slot * 0x400))
                    EMM_MapSegment(slot * 0x400, NULL_HANDLE, NULL_PAGE);
            // Every handle's pages go back to the pool: the next module starts with none in use.
            for (uint16_t h = 0; h < EMM_MAX_HANDLES; h++) {
                EmmHandleEntry& e = emm_handles[h];
                // Handles without pages have no chain to release, so the pool is called only for a
                // nonzero count and a real first page.
                if (e.pages != NULL_HANDLE && e.pages != 0 && e.first_page > 0) MEM_ReleasePages(e.first_page);
                e.pages = NULL_HANDLE;
                e.first_page = 0;
            }
            if (vcpi_state.enabled) VCPI_ShutDown();
            CALLBACK_DeAllocate(call_int67);
        }
        // Done last because SegmentMappable consults the kind while slots are being unmapped
        // above.
        ems_kind = 0;
    }

private:
    device_EMM* device = nullptr;
    RealPt old67_pointer = 0;
    uint32_t call_int67 = 0;
    CALLBACK_HandlerObject int4b, vcpi_pm, v86_monitor;
};

static EMS* test = nullptr;

static void EMS_ShutDown(Section*) {
    delete test;
    test = nullptr;
}

// Creates the module and registers the function that deletes it, so the destructor's cleanup runs
// when the configuration section is destroyed.
void EMS_Init(Section* sec) {
    test = new EMS(sec);
    sec->AddDestroyFunction(EMS_ShutDown, true);
}
