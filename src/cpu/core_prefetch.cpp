// The prefetch interpreter core: the normal core's instruction set behind an emulated 386/486
// prefetch queue of CPU_PrefetchQueueSize bytes.
#include "cpu/core_prefetch.h"

#include "cpu/paging.h"
#include "hardware/memory.h"

namespace {

constexpr uint8_t kFlushOpcodes[] = {
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,  // Jcc
    0x9A,                                            // CALL far imm
    0xC2, 0xC3, 0xC8, 0xC9, 0xCA, 0xCB,              // RET, ENTER, LEAVE, RETF
    0xCC, 0xCD, 0xCE, 0xCF,                          // INT3, INT n, INTO, IRET
    0xE0, 0xE1, 0xE2, 0xE3,                          // LOOPcc, JCXZ
    0xE8, 0xE9, 0xEA, 0xEB,                          // CALL, JMP near/far/short
    0xFF,                                            // group 5, every sub-function
};

// By opcode index, so that the test costs one load: both operand sizes, and every 0F opcode.
constexpr PrefetchFlushTable MakeFlushTable() {
    PrefetchFlushTable t{};
    for (uint32_t i = 0x100; i < 0x200; ++i) t.v[i] = t.v[i + 0x200] = 1;
    for (uint8_t op : kFlushOpcodes) t.v[op] = t.v[0x200 + op] = 1;
    return t;
}

// Read-ahead must not fault: bytes the fill takes beyond the item being fetched may never be
// executed, so a page the guest could not read without a page fault ends the fill instead.
bool ReadAheadReachable(uint32_t addr) {
    if (!paging.enabled) return true;
    const PhysPt dir_addr = paging.base.addr + (addr >> 22) * 4;
    if (!MEM_PhysInRam(dir_addr, 4)) return false;
    const uint32_t dir = host_readd(MemBase + dir_addr);
    if (!(dir & X86_PAGE_P)) return false;
    const PhysPt table_addr = (dir & X86_PAGE_FRAME) + ((addr >> 12) & 0x3FF) * 4;
    if (!MEM_PhysInRam(table_addr, 4)) return false;
    const uint32_t table = host_readd(MemBase + table_addr);
    if (!(table & X86_PAGE_P)) return false;
    // User level: stop unless both levels allow it, which covers the rules of every CPU type.
    if ((cpu.cpl & cpu.mpl) == 3 && !(dir & table & X86_PAGE_US)) return false;
    return true;
}

bool ReadAheadByte(uint32_t addr, uint8_t &out) {
    const uintptr_t base = paging.tlb.read[addr >> MEM_PAGE_SHIFT];
    if (base) {
        out = host_readb(reinterpret_cast<ConstHostPt>(base + addr));
        return true;
    }
    if (!ReadAheadReachable(addr)) return false;
    out = PAGING_SlowReadB(addr);
    return true;
}

// Fills entries from..size-1 with the bytes at addr onwards, byte by byte; returns the new length.
uint32_t FillFrom(uint32_t from, uint32_t addr, uint32_t size) {
    uint32_t i = from;
    for (; i < size; ++i, ++addr)
        if (!ReadAheadByte(addr, prefetch_queue.bytes[i])) break;
    return i;
}

// Host bytes of a whole queue starting at addr, when they lie in one directly readable page.
ConstHostPt DirectWindow(uint32_t addr, uint32_t size) {
    const uintptr_t base = paging.tlb.read[addr >> MEM_PAGE_SHIFT];
    if (!base || (addr & MEM_PAGE_MASK) > MEM_PAGESIZE - size) return nullptr;
    return reinterpret_cast<ConstHostPt>(base + addr);
}

// Copies a whole queue of one of the two sizes; fixed lengths keep it a few moves.
void CopyWindow(ConstHostPt src, uint32_t size) {
    if (size == 16)
        std::memcpy(prefetch_queue.bytes, src, 16);
    else if (size == 32)
        std::memcpy(prefetch_queue.bytes, src, 32);
    else
        std::memcpy(prefetch_queue.bytes, src, size);
}

void SetWindow(uint32_t start, uint32_t length, uint32_t size) {
    PrefetchQueue &q = prefetch_queue;
    q.valid = true;
    q.start = start;
    q.length = length;
    q.size = CPU_PrefetchQueueSize;
    q.limit = start + size > start ? (length < size ? length : size) : 0;
    // 16-bit code: no hit reaches offset 10000h of CS, where IP wraps; the miss path wraps it.
    if (!cpu.code.big) {
        const uint32_t ip = start - SegPhys(cs);
        if (ip <= 0xFFFF && q.limit > 0xFFFF - ip) q.limit = 0xFFFF - ip;
    }
}

bool core_running = false;

// Should guest code ever run on this core from inside one of its instructions (a fault
// handler's nested loop), the interrupted instruction gets its decode state back afterwards.
struct NestedRun {
    NormalDecodeState saved = prefetch_state;
    bool saved_flush = prefetch_flush_pending;
    bool outer = core_running;
    NestedRun() { core_running = true; }
    ~NestedRun() {
        if (outer) {
            prefetch_state = saved;
            prefetch_flush_pending = saved_flush;
        }
        core_running = outer;
    }
};

}  // namespace

PrefetchQueue prefetch_queue;
NormalDecodeState prefetch_state;
bool prefetch_flush_pending = false;
constexpr PrefetchFlushTable prefetch_flush_index = MakeFlushTable();

uint32_t PREFETCH_Refill(uint32_t a, uint32_t n) {
    if (!cpu.code.big && CodeIP16Wraps(a - SegPhys(cs), n)) {
        uint32_t ip = a - SegPhys(cs);
        const uint32_t v = n == 1 ? CodeFetchWrapped<uint8_t>(ip) : n == 2 ? CodeFetchWrapped<uint16_t>(ip) : CodeFetchWrapped<uint32_t>(ip);
        std::memcpy(prefetch_queue.bytes, &v, 4);
        PrefetchInvalidate();
        return SegPhys(cs) + ip;
    }
    const uint32_t size = PrefetchQueueSize();
    if (ConstHostPt src = DirectWindow(a, size)) {
        CopyWindow(src, size);
        SetWindow(a, size, size);
        return a + n;
    }
    // The item itself is needed now and may fault like any fetch; only what follows is optional.
    for (uint32_t i = 0; i < n; ++i) prefetch_queue.bytes[i] = mem_readb_inline(a + i);
    SetWindow(a, FillFrom(n, a + n, size), size);
    return a + n;
}

void PREFETCH_TopUp(uint32_t item_end, uint32_t left) {
    const uint32_t size = PrefetchQueueSize();
    const uint32_t off = item_end - prefetch_queue.start;
    uint8_t kept[4];
    std::memcpy(kept, prefetch_queue.bytes + off, 4);
    // The kept bytes stay as they were queued, even when memory changed under them.
    if (ConstHostPt src = DirectWindow(item_end, size)) {
        CopyWindow(src, size);
        std::memcpy(prefetch_queue.bytes, kept, left);
        SetWindow(item_end, size, size);
        return;
    }
    std::memcpy(prefetch_queue.bytes, kept, left);
    SetWindow(item_end, FillFrom(left, item_end + left, size), size);
}

void CPU_Core_Prefetch_Flush() {
    PrefetchInvalidate();
    prefetch_flush_pending = false;
}

int32_t CPU_Core_Prefetch_Run() {
    NestedRun guard;
    return CoreExec<PrefetchCorePolicy>::Run();
}

// One instruction under TF, then the single-step trap unless it raised a software interrupt.
int32_t CPU_Core_Prefetch_Trap_Run() {
    const int32_t saved = CPU_Cycles;
    cpu.trap_skip = false;
    CPU_Cycles = 1;
    const int32_t ret = CPU_Core_Prefetch_Run();
    if (!cpu.trap_skip) CPU_DebugException(0x4000, reg_eip);
    cpudecoder = CPU_Core_Prefetch_Run;
    CPU_Cycles = saved - 1;
    return ret;
}

void CPU_Core_Prefetch_Init() {}
