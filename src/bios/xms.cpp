// The XMS driver over the machine's extended page pool.
#include "bios/xms.h"

#include "bios/bios.h"
#include "bios/ems.h"
#include "cpu/callback.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "hardware/inout.h"
#include "machine/logging.h"
#include "machine/setup.h"
#include "machine/support.h"

// Answers the XMS calls of guest programs. A program gets the entry address through multiplex_xms
// and then calls XMS_Handler with the function number in AH; the handler unpacks the registers,
// calls the matching XMS_ function and turns its error code into AX and BL. The shared table
// xms_handles ties each handle to its first page, size and lock count, and an entry owns pages
// only while its size is not 0. The XMS object must fill the table before the first call, and
// gives the pages back when it is destroyed. Upper memory requests bypass the table and go to the
// DOS allocator.
struct XmsHandleEntry {
    uint32_t size_kb;
    MemHandle first_page;
    uint8_t lock_count;
    bool is_free;
};

// Entry 0 is never handed out, because handle 0 in a move means a segment:offset address.
static XmsHandleEntry xms_handles[XMS_HANDLES];
static RealPt xms_entry_pointer = 0;
static bool xms_umb_enabled = false;

// Real-mode addressing reaches no further than FFFF:FFFF.
static constexpr uint32_t kConventionalEnd = 0x10FFF0;

static bool InvalidHandle(uint16_t handle) {
    return handle == 0 || handle >= XMS_HANDLES || xms_handles[handle].is_free;
}

// Rounds up to whole 4 KB pages: 5 KB takes 2 pages, 0 KB takes none.
static uint32_t PagesOf(uint32_t size_kb) { return size_kb / 4 + ((size_kb & 3) ? 1 : 0); }

uint8_t XMS_QueryFreeMemory(uint32_t& largestFree, uint32_t& totalFree) {
    largestFree = MEM_FreeLargest() * 4;
    totalFree = MEM_FreeTotal() * 4;
    return totalFree == 0 ? XMS_OUT_OF_SPACE : 0;
}

uint8_t XMS_AllocateMemory(uint32_t size, uint16_t& handle) {
    uint16_t index = 1;
    while (index < XMS_HANDLES && !xms_handles[index].is_free) index++;
    // On either failure the caller's handle is left unchanged and no entry is taken.
    if (index >= XMS_HANDLES) return XMS_OUT_OF_HANDLES;
    MemHandle mem;
    if (size != 0) {
        mem = MEM_AllocatePages(PagesOf(size), true);
        if (mem == 0) return XMS_OUT_OF_SPACE;
    } else {
        // Owns no pages: the page only gives locking an address to report.
        mem = MEM_GetNextFreePage();
    }
    XmsHandleEntry& e = xms_handles[index];
    e.is_free = false;
    e.first_page = mem;
    e.lock_count = 0;
    e.size_kb = size;
    handle = index;
    return 0;
}

uint8_t XMS_FreeMemory(uint16_t handle) {
    if (InvalidHandle(handle)) return XMS_INVALID_HANDLE;
    XmsHandleEntry& e = xms_handles[handle];
    // The page noted for an empty block still belongs to the pool, so releasing it could take it
    // from another owner.
    if (e.size_kb != 0) MEM_ReleasePages(e.first_page);
    e.first_page = -1;
    e.size_kb = 0;
    e.is_free = true;
    return 0;
}

// One side of a move: a block of a handle or a segment:offset address.
static uint8_t MoveAddress(uint16_t handle, uint32_t offset, uint32_t length, uint8_t badHandle,
                           uint8_t badOffset, PhysPt& address) {
    if (handle == 0) {
        address = PhysMake(static_cast<uint16_t>(offset >> 16), static_cast<uint16_t>(offset));
        // The highest address is FFFF:FFFF = 10FFEFh, just below the limit, so this subtraction
        // cannot wrap.
        if (length > kConventionalEnd - address) return XMS_INVALID_LENGTH;
        return 0;
    }
    if (InvalidHandle(handle)) return badHandle;
    const uint32_t bytes = xms_handles[handle].size_kb * 1024u;
    // An empty block has no valid offset, so even a move of length 0 is refused here.
    if (offset >= bytes) return badOffset;
    // Comparing with what remains avoids the overflow that offset + length could have. In a 64 KB
    // block, offset 65000 leaves 536 bytes, so a length of 600 fails.
    if (length > bytes - offset) return XMS_INVALID_LENGTH;
    // Treats the block as one linear range, which holds only if its pages follow each other in
    // memory.
    address = static_cast<uint32_t>(xms_handles[handle].first_page) * 4096u + offset;
    return 0;
}

// The move record of function 0Bh.
namespace moverec {
enum : uint32_t { kLength = 0x00, kSrcHandle = 0x04, kSrcOffset = 0x06, kDestHandle = 0x0A, kDestOffset = 0x0C };
}

uint8_t XMS_MoveMemory(PhysPt bpt) {
    const uint32_t length = mem_readd(bpt + moverec::kLength);
    const uint16_t src_handle = mem_readw(bpt + moverec::kSrcHandle);
    const uint32_t src_offset = mem_readd(bpt + moverec::kSrcOffset);
    const uint16_t dest_handle = mem_readw(bpt + moverec::kDestHandle);
    const uint32_t dest_offset = mem_readd(bpt + moverec::kDestOffset);
    PhysPt src = 0, dest = 0;
    // Both sides are checked before a byte is copied, so a refused move changes nothing; if both
    // are bad, the source error is reported.
    uint8_t result = MoveAddress(src_handle, src_offset, length, XMS_INVALID_SOURCE_HANDLE,
                                 XMS_INVALID_SOURCE_OFFSET, src);
    if (result) return result;
    result = MoveAddress(dest_handle, dest_offset, length, XMS_INVALID_DEST_HANDLE, XMS_INVALID_DEST_OFFSET, dest);
    if (result) return result;
    mem_memcpy(dest, src, length);
    return 0;
}

uint8_t XMS_LockMemory(uint16_t handle, uint32_t& address) {
    if (InvalidHandle(handle)) return XMS_INVALID_HANDLE;
    XmsHandleEntry& e = xms_handles[handle];
    // Stops at 255 instead of wrapping to 0, which would make a locked block look unlocked to
    // XMS_ResizeMemory.
    if (e.lock_count < 255) e.lock_count++;
    address = static_cast<uint32_t>(e.first_page) * 4096u;
    return 0;
}

uint8_t XMS_UnlockMemory(uint16_t handle) {
    if (InvalidHandle(handle)) return XMS_INVALID_HANDLE;
    XmsHandleEntry& e = xms_handles[handle];
    if (e.lock_count == 0) return XMS_BLOCK_NOT_LOCKED;
    e.lock_count--;
    return 0;
}

uint8_t XMS_GetHandleInformation(uint16_t handle, uint8_t& lockCount, uint8_t& numFree, uint32_t& size) {
    if (InvalidHandle(handle)) return XMS_INVALID_HANDLE;
    lockCount = xms_handles[handle].lock_count;
    numFree = 0;
    for (uint32_t i = 1; i < XMS_HANDLES; i++)
        if (xms_handles[i].is_free) numFree++;
    size = xms_handles[handle].size_kb;
    return 0;
}

uint8_t XMS_ResizeMemory(uint16_t handle, uint32_t newSize) {
    if (InvalidHandle(handle)) return XMS_INVALID_HANDLE;
    XmsHandleEntry& e = xms_handles[handle];
    // A locked block must stay put, since the program holds its physical address.
    if (e.lock_count > 0) return XMS_BLOCK_LOCKED;
    // A block of size 0 owns no chain: its recorded page belongs to the pool.
    MemHandle mem = e.size_kb == 0 ? 0 : e.first_page;
    // The entry is changed only after this succeeds, so a failed resize leaves the old block in
    // force.
    if (!MEM_ReAllocatePages(mem, PagesOf(newSize), true)) return XMS_OUT_OF_SPACE;
    // Shrinking to 0 leaves no chain to point at, while a block that was already empty keeps its
    // noted page.
    if (newSize == 0) mem = e.size_kb == 0 ? e.first_page : -1;
    e.first_page = mem;
    e.size_kb = newSize;
    return 0;
}

// Bit 1 of port 92h is the A20 gate. The other bits are written back as read, because bit 0 of
// this port resets the machine.
uint8_t XMS_EnableA20(bool enable) {
    uint8_t val = IO_ReadB(0x92);
    val = enable ? static_cast<uint8_t>(val | 2) : static_cast<uint8_t>(val & ~2);
    IO_WriteB(0x92, val);
    return 0;
}

uint8_t XMS_GetEnabledA20() { return (IO_ReadB(0x92) & 2) ? 1 : 0; }

// Returning false passes the multiplex call on to other handlers. AX = 4300h asks whether a driver
// is present, 4310h asks for its entry point in ES:BX.
static bool multiplex_xms() {
    switch (reg_ax) {
    case 0x4300:
        reg_al = 0x80;
        return true;
    case 0x4310:
        SegSet16(es, RealSeg(xms_entry_pointer));
        reg_bx = RealOff(xms_entry_pointer);
        return true;
    default: return false;
    }
}

// Overwrites BL and all of AX, so functions that return data in BX set their registers by hand on
// success.
static void SetResult(uint8_t result) {
    reg_bl = result;
    reg_ax = result == 0 ? 1 : 0;
}

static void RequestUmb() {
    if (!xms_umb_enabled) {
        reg_ax = 0;
        reg_bl = XMS_FUNCTION_NOT_IMPLEMENTED;
        return;
    }
    if (dos_infoblock.GetStartOfUMBChain() == 0xFFFF) {
        reg_ax = 0;
        reg_bl = UMB_NO_BLOCKS_AVAILABLE;
        reg_dx = 0;
        return;
    }
    // The early exits above have changed nothing; from here on the link state and strategy are
    // borrowed and must be put back on both outcomes.
    const uint8_t link = dos_infoblock.GetUMBChainState();
    if (!(link & 1)) DOS_LinkUMBsToMemChain(1);
    const uint16_t strategy = DOS_GetMemAllocStrategy();
    // Strategy 40h searches upper memory only; without it DOS could satisfy the request from
    // conventional memory.
    DOS_SetMemAllocStrategy(0x40);
    uint16_t umb_start = 0, paras = reg_dx;
    if (DOS_AllocateMemory(&umb_start, &paras)) {
        reg_ax = 1;
        reg_bx = umb_start;
    } else {
        reg_ax = 0;
        // A failed allocation leaves the largest available size in paras, and DX passes it on so
        // that the program can ask again for less.
        reg_bl = paras == 0 ? UMB_NO_BLOCKS_AVAILABLE : UMB_ONLY_SMALLER_BLOCK;
        reg_dx = paras;
    }
    if ((dos_infoblock.GetUMBChainState() & 1) != (link & 1)) DOS_LinkUMBsToMemChain(link);
    DOS_SetMemAllocStrategy(strategy & 0xFF);
}

static uint32_t XMS_Handler() {
    switch (reg_ah) {
    case 0x00:
        // Version numbers are in BCD: XMS 3.00, driver revision 3.01. DX = 0 reports no high
        // memory area, in line with functions 01h and 02h.
        reg_ax = 0x0300;
        reg_bx = 0x0301;
        reg_dx = 0;
        break;
    case 0x01:
    case 0x02: SetResult(HIGH_MEMORY_NOT_EXIST); break;
    case 0x03:
    // Global and local calls work the same switch without a nesting count, so one disable undoes
    // any number of enables.
    case 0x05: SetResult(XMS_EnableA20(true)); break;
    case 0x04:
    case 0x06: SetResult(XMS_EnableA20(false)); break;
    case 0x07:
        reg_ax = XMS_GetEnabledA20();
        // AX = 0 is also a valid answer here, meaning A20 is off; BL = 0 tells it from an error.
        reg_bl = 0;
        break;
    case 0x08: {
        uint32_t largest, total;
        reg_bl = XMS_QueryFreeMemory(largest, total);
        // The 16-bit call can only express 65535 KB, so 65536 KB free is reported as FFFFh rather
        // than wrapping to 0. Function 88h returns the full values.
        reg_ax = static_cast<uint16_t>(largest > 0xFFFF ? 0xFFFF : largest);
        reg_dx = static_cast<uint16_t>(total > 0xFFFF ? 0xFFFF : total);
        break;
    }
    case 0x09:
    case 0x89: {
        if (reg_ah == 0x89) reg_edx &= 0xFFFF;
        uint16_t handle = 0;
        const uint8_t result = XMS_AllocateMemory(reg_dx, handle);
        // Set even on failure, when it is 0, a number InvalidHandle rejects.
        reg_dx = handle;
        SetResult(result);
        break;
    }
    case 0x0A: SetResult(XMS_FreeMemory(reg_dx)); break;
    case 0x0B: SetResult(XMS_MoveMemory(SegPhys(ds) + reg_si)); break;
    case 0x0C: {
        uint32_t address = 0;
        const uint8_t result = XMS_LockMemory(reg_dx, address);
        if (result == 0) {
            // The address goes out as DX:BX, so SetResult must not run here: it would clear the
            // low byte of BX.
            reg_bx = static_cast<uint16_t>(address);
            reg_dx = static_cast<uint16_t>(address >> 16);
            reg_ax = 1;
        } else {
            SetResult(result);
        }
        break;
    }
    case 0x0D: SetResult(XMS_UnlockMemory(reg_dx)); break;
    case 0x0E:
    case 0x8E: {
        uint8_t locks = 0, free_handles = 0;
        uint32_t size = 0;
        const uint8_t result = XMS_GetHandleInformation(reg_dx, locks, free_handles, size);
        if (result) {
            SetResult(result);
            break;
        }
        // BH and, for 0Eh, BL carry results, so success is reported through AX alone.
        reg_bh = locks;
        if (reg_ah == 0x0E) {
            reg_bl = free_handles;
            reg_dx = static_cast<uint16_t>(size);
        } else {
            reg_cx = free_handles;
            reg_edx = size;
        }
        reg_ax = 1;
        break;
    }
    case 0x0F:
    case 0x8F:
        if (reg_ah == 0x8F && reg_ebx > 0xFFFF) LOG(Xms, Debug, "64MB memory limit!");
        SetResult(XMS_ResizeMemory(reg_dx, reg_bx));
        break;
    case 0x10: RequestUmb(); break;
    case 0x11:
        if (!xms_umb_enabled) {
            SetResult(XMS_FUNCTION_NOT_IMPLEMENTED);
        } else if (dos_infoblock.GetStartOfUMBChain() == 0xFFFF) {
            SetResult(UMB_NO_BLOCKS_AVAILABLE);
        } else {
            SetResult(DOS_FreeMemory(reg_dx) ? 0 : UMB_NO_BLOCKS_AVAILABLE);
        }
        break;
    case 0x88: {
        uint32_t largest, total;
        reg_bl = XMS_QueryFreeMemory(largest, total);
        reg_eax = largest;
        reg_edx = total;
        // Address of the last byte of memory: 4096 pages give FFFFFFh.
        reg_ecx = MEM_TotalPages() * 4096u - 1;
        break;
    }
    default: SetResult(XMS_FUNCTION_NOT_IMPLEMENTED); break;
    }
    return 0;
}

class XMS : public Module_base {
public:
    explicit XMS(Section* configuration) : Module_base(configuration) {
        Section_prop* section = static_cast<Section_prop*>(configuration);
        // Cleared before the early return so that a disabled driver does not keep the setting of
        // an earlier one.
        xms_umb_enabled = false;
        enabled = section->Get_bool("xms");
        if (!enabled) return;
        BIOS_ZeroExtendedSize(true);
        DOS_AddMultiplexHandler(multiplex_xms);
        const uint16_t seg = DOS_GetMemory(1);
        // The same linear address as seg:0000, written with offset 10h: for seg = 0C80h it is
        // 0C7F:0010.
        xms_entry_pointer = RealMake(static_cast<uint16_t>(seg - 1), 0x10);
        callbackhandler.Install(XMS_Handler, STUB_HOOKABLE, PhysMake(seg, 0), "XMS Handler");
        for (XmsHandleEntry& e : xms_handles) e = {0, -1, 0, true};
        // Keeps handle 0 out of use; the loops over the table start at 1 to match.
        xms_handles[0].is_free = false;
        xms_umb_enabled = section->Get_bool("umb");
        DOS_BuildUMBChain(xms_umb_enabled, GetEMSType(section) != 0);
    }
    ~XMS() override {
        // FFFFh marks the chain as absent, which is what the upper memory functions test for. This
        // is done even if the driver was disabled.
        dos_infoblock.SetStartOfUMBChain(0xFFFF);
        if (xms_umb_enabled) {
            dos_infoblock.SetUMBChainState(0);
            xms_umb_enabled = false;
        }
        if (!enabled) return;
        BIOS_ZeroExtendedSize(false);
        DOS_DelMultiplexHandler(multiplex_xms);
        for (uint32_t i = 1; i < XMS_HANDLES; i++) {
            XmsHandleEntry& e = xms_handles[i];
            if (e.is_free) continue;
            // Blocks that programs never freed are released here, so that the pool gets its pages
            // back.
            if (e.size_kb != 0) MEM_ReleasePages(e.first_page);
            e = {0, -1, 0, true};
        }
    }

private:
    bool enabled = false;
    CALLBACK_HandlerObject callbackhandler;
};

static XMS* test = nullptr;

static void XMS_ShutDown(Section*) {
    delete test;
    test = nullptr;
}

void XMS_Init(Section* sec) {
    test = new XMS(sec);
    // The section's destroy function deletes the object, and with it the handler and the blocks.
    // It must have run before XMS_Init is called again, since the pointer is simply overwritten.
    sec->AddDestroyFunction(XMS_ShutDown, true);
}
