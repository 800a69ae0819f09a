// The VCPI server of the EMS driver: its descriptor tables, task state segment and interrupt
// stubs in the system handle's memory, the VCPI functions, and the virtual-8086 monitor that
// reflects interrupts to the real-mode vectors and carries out the instructions that fault.
#include <set>

#include "bios/ems_internal.h"
#include "cpu/callback.h"
#include "cpu/cpu.h"
#include "cpu/regs.h"
#include "hardware/inout.h"
#include "machine/logging.h"
#include "machine/support.h"

// Lets a protected-mode client run beside real-mode code: INT 67h functions hand out pages and
// describe the address space, and function 0Ch enters the client's own tables. VCPI_Setup must run
// first, since it builds the server's tables and stubs in the system handle's memory. When the
// client asks to return, VCPI_PM_Handler reloads those tables and enters virtual-8086 mode. From
// then on interrupts pass through the stubs to V86_Monitor, which reflects them to the real-mode
// vectors or emulates the instruction that faulted.
VcpiState vcpi_state;

static uint32_t monitor_callback = 0;
// Pages handed out by function 04h: only these may be given back through 05h.
static std::set<uint32_t> vcpi_pages;

// Offsets into the private area. The privilege 0 stack grows down from 2000h, where the IDT
// begins, towards the LDT at 1000h. The stubs take 256 * 4 = 400h bytes and end at 2C00h, below
// the monitor entry.
static constexpr uint32_t kGdt = 0x0000, kLdt = 0x1000, kIdt = 0x2000, kStubs = 0x2800, kMonitor = 0x2E00;
static constexpr uint32_t kTss = 0x3000;
// From ESP 2000h the processor pushes nine dwords (24h bytes) down to 1FDCh, and the stub's near
// call two bytes more. With an error code the depth is 1FD6h instead, which is how V86_Monitor
// tells the cases apart.
static constexpr uint16_t kReflectSp = 0x1FDA;  // after an interrupt from V86 mode and the stub's call
static constexpr uint32_t kPteFlags = 0x67;

// Base and limit are split over both dwords. Base F1000h, limit FFFFh and access 9Ah give lo
// 1000FFFFh and hi 00009A0Fh.
static void WriteDescriptor(PhysPt at, uint32_t base, uint32_t limit, uint8_t access, uint8_t flags) {
    const uint32_t lo = (limit & 0xFFFF) | ((base & 0xFFFF) << 16);
    const uint32_t hi = ((base >> 16) & 0xFF) | (static_cast<uint32_t>(access) << 8) | (limit & 0xF0000) |
                        (static_cast<uint32_t>(flags) << 20) | (base & 0xFF000000);
    mem_writed(at, lo);
    mem_writed(at + 4, hi);
}

static uint32_t VCPI_PM_Handler();
static uint32_t V86_Monitor();

void VCPI_Setup(CALLBACK_HandlerObject& pm_entry, CALLBACK_HandlerObject& monitor) {
    pm_entry.Install(VCPI_PM_Handler, STUB_IRETD, "VCPI PM");
    monitor.Install(V86_Monitor, STUB_IRET, "V86 Monitor");
    monitor_callback = monitor.Get_callback();
    vcpi_state.master_pic_base = 0x08;
    vcpi_state.slave_pic_base = 0x70;
    vcpi_state.enabled = true;
    vcpi_state.pm_entry_offset = pm_entry.Get_callback() * CB_SIZE;
    // The system handle must already own its memory. Everything is addressed as one run from this
    // base, so its first four 4 KB pages have to be contiguous.
    vcpi_state.private_area = static_cast<uint32_t>(emm_handles[EMM_SYSTEM_HANDLE].first_page) * 4096u;
    vcpi_pages.clear();

    const PhysPt pa = vcpi_state.private_area;
    for (uint32_t i = 0; i < 0x3268; i += 4) mem_writed(pa + i, 0);
    WriteDescriptor(pa + kGdt + 0x08, pa + kLdt, 0xFF, 0x82, 0);
    WriteDescriptor(pa + kGdt + 0x10, pa + kTss, 0x268, 0x89, 0);
    // LDT selectors 0Ch and 14h cover the same 64 KB as code and as data, so an offset means the
    // same through CS and SS.
    WriteDescriptor(pa + kLdt + 0x08, pa, 0xFFFF, 0x9A, 0);
    WriteDescriptor(pa + kLdt + 0x10, pa, 0xFFFF, 0x92, 0);
    for (uint32_t k = 0; k < 256; k++) {
        const uint32_t offset = kStubs + 4 * k;
        mem_writed(pa + kIdt + 8 * k, (0x000Cu << 16) | offset);
        // A 386 interrupt gate with DPL 3: the client runs at privilege 3, and a lower DPL would
        // turn its INT instructions into protection faults.
        mem_writed(pa + kIdt + 8 * k + 4, 0xEE00u);
        const PhysPt stub = pa + kStubs + 4 * k;
        mem_writeb(stub, 0xE8);
        // The displacement counts from the end of the call: 2800h + 4k + 3 + 5FDh - 4k = 2E00h for
        // every k. The return address left on the stack identifies the vector.
        mem_writew(stub + 1, static_cast<uint16_t>(0x05FD - 4 * k));
        mem_writeb(stub + 3, 0xCF);
    }
    mem_writeb(pa + kMonitor, 0xFE);
    mem_writeb(pa + kMonitor + 1, 0x38);
    mem_writew(pa + kMonitor + 2, static_cast<uint16_t>(monitor_callback));
    // The code segment is 16-bit, so IRET needs the operand-size prefix to pop the dword frame.
    mem_writeb(pa + kMonitor + 4, 0x66);
    mem_writeb(pa + kMonitor + 5, 0xCF);
    mem_writed(pa + kTss + 0x04, 0x2000);
    mem_writed(pa + kTss + 0x08, 0x0014);
    // The I/O permission bitmap follows the 68h-byte state. Up to the segment limit its zero bits
    // open ports 0 to FFFh to the client; accesses above that fault and reach Emulate.
    mem_writew(pa + kTss + 0x66, 0x0068);
}

void VCPI_ShutDown() {
    for (uint32_t page : vcpi_pages) MEM_ReleasePages(static_cast<MemHandle>(page));
    vcpi_pages.clear();
    if (cpu.pmode && (reg_flags & FLAG_VM)) {
        CPU_SET_CRX(0, 0);
        CPU_SET_CRX(3, 0);
        reg_flags &= ~(FLAG_VM | FLAG_IOPL);
        // Real mode takes its vectors from address 0 again, 256 entries of four bytes.
        CPU_LIDT(0x3FF, 0);
        cpu.cpl = 0;
    }
    vcpi_state.enabled = false;
}

// Serves both INT 67h and the protected-mode entry, so a page allocated in one mode can be
// released in the other. EDX carries a physical address: page 123h is 123000h.
static bool PageFunction(uint16_t function) {
    switch (function) {
    case 0x03:
        reg_edx = MEM_FreeTotal();
        reg_ah = 0;
        return true;
    case 0x04: {
        const MemHandle page = MEM_AllocatePages(1, false);
        if (page <= 0) {
            reg_ah = EMM_OUT_OF_LOG;
            return true;
        }
        vcpi_pages.insert(static_cast<uint32_t>(page));
        reg_edx = static_cast<uint32_t>(page) << 12;
        reg_ah = 0;
        return true;
    }
    case 0x05: {
        // A page the server did not hand out belongs to someone else: it is not released.
        const auto it = vcpi_pages.find(reg_edx >> 12);
        // Releasing a page twice ends here too, because the first release took it out of the set.
        if (it == vcpi_pages.end()) {
            reg_ah = EMM_LOG_OUT_RANGE;
            return true;
        }
        MEM_ReleasePages(static_cast<MemHandle>(*it));
        vcpi_pages.erase(it);
        reg_ah = 0;
        return true;
    }
    default: return false;
    }
}

static uint32_t FramePagePhys(uint32_t p, uint32_t n, bool& mapped) {
    const EmsPageMapping& m = ems_frame_mappings[p];
    // A mapping counts only while its handle is valid and still has that logical page.
    mapped = m.page != NULL_PAGE && EMM_ValidHandle(m.handle) && m.page < emm_handles[m.handle].pages;
    if (!mapped) return 0;
    return static_cast<uint32_t>(EMM_PageOf(m.handle, m.page, n)) << 12;
}

static void GetInterface() {
    const PhysPt table = SegPhys(es) + reg_di;
    for (uint32_t i = 0; i < 255; i++) mem_writed(table + 4 * i, (i << 12) | kPteFlags);
    mem_writed(table + 4 * 255, 0x110000 | kPteFlags);
    for (uint32_t p = 0; p < EMM_MAX_PHYS; p++) {
        for (uint32_t n = 0; n < 4; n++) {
            bool mapped = false;
            const uint32_t phys = FramePagePhys(p, n, mapped);
            // Frame pages replace the one-to-one entries: p = 1, n = 2 is entry E6h, linear
            // address E6000h.
            if (mapped) mem_writed(table + 4 * (0xE0 + 4 * p + n), phys | kPteFlags);
        }
    }
    // DI moves past the 256 entries of four bytes, to the first one the client may fill.
    reg_di = static_cast<uint16_t>(reg_di + 0x400);
    const PhysPt desc = SegPhys(ds) + reg_si;
    WriteDescriptor(desc, 0xF1000, 0xFFFF, 0x9A, 0);
    WriteDescriptor(desc + 8, 0, 0xFFFF, 0x92, 0);
    WriteDescriptor(desc + 16, 0, 0xFFFF, 0x92, 0);
    // The entry point is an offset within the first descriptor's segment, based at F1000h.
    reg_ebx = vcpi_state.pm_entry_offset;
    reg_ah = 0;
}

// The client's switch record of function 0Ch.
namespace switchrec {
enum : uint32_t { kCr3 = 0x00, kGdtImage = 0x04, kIdtImage = 0x08, kLdt = 0x0C, kTr = 0x0E, kEip = 0x10, kCs = 0x14 };
}

static void SwitchToProtectedMode() {
    // The record is read in full before CR3 and CR0 change; the table images it points to are read
    // afterwards, under the client's paging.
    const PhysPt rec = reg_esi;
    const uint32_t cr3 = mem_readd(rec + switchrec::kCr3);
    const PhysPt gdt_image = mem_readd(rec + switchrec::kGdtImage), idt_image = mem_readd(rec + switchrec::kIdtImage);
    const uint16_t ldt = mem_readw(rec + switchrec::kLdt), tr = mem_readw(rec + switchrec::kTr);
    const uint32_t eip = mem_readd(rec + switchrec::kEip);
    const uint16_t cs_sel = mem_readw(rec + switchrec::kCs);
    cpu.cpl = 0;
    reg_flags &= ~FLAG_IF;
    CPU_SET_CRX(3, cr3);
    CPU_SET_CRX(0, CPU_GET_CRX(0) | 1u | (cr3 != 0 ? 0x80000000u : 0));
    const uint32_t gdt_base = mem_readd(gdt_image + 2);
    const PhysPt tss_access = gdt_base + (tr & 0xFFF8u) + 5;
    // LTR refuses a TSS marked busy, so the busy bit is cleared in the client's GDT first.
    mem_writeb(tss_access, static_cast<uint8_t>(mem_readb(tss_access) & ~2));
    CPU_LGDT(mem_readw(gdt_image), gdt_base);
    CPU_LIDT(mem_readw(idt_image), mem_readd(idt_image + 2));
    if (CPU_LLDT(ldt)) LOG(Ems, Debug, "VCPI: Could not load LDT with %x", ldt);
    if (CPU_LTR(tr)) LOG(Ems, Debug, "VCPI: Could not load TR with %x", tr);
    // VM has to be off before the segment loads below, or the zeros would be taken as real-mode
    // segments rather than null selectors.
    reg_flags &= ~(FLAG_VM | FLAG_NT | FLAG_IOPL);
    reg_flags |= FLAG_IOPL;
    CPU_SetSegGeneral(ds, 0);
    CPU_SetSegGeneral(es, 0);
    CPU_SetSegGeneral(fs, 0);
    CPU_SetSegGeneral(gs, 0);
    CPU_JMP(true, cs_sel, eip, reg_eip);
}

void VCPI_Int67() {
    switch (reg_al) {
    case 0x00:
        if ((cpu.pmode && (reg_flags & FLAG_VM)) || (reg_cx == 0 && reg_di == 0x0012)) {
            reg_bx = 0x0100;
            reg_ah = 0;
        } else {
            reg_ah = EMM_FUNC_NOSUP;
        }
        break;
    case 0x01: GetInterface(); break;
    case 0x02:
        // The address of the last page: with 4096 pages, FFFFFFh is rounded down to FFF000h.
        reg_edx = (MEM_TotalPages() * 4096u - 1) & ~0xFFFu;
        reg_ah = 0;
        break;
    case 0x03:
    case 0x04:
    case 0x05: PageFunction(reg_al); break;
    case 0x06:
        if (reg_cx >= 0xE0 && reg_cx <= 0xEF) {
            bool mapped = false;
            // Page E5h is frame page 1, 4 KB page 1. The low two bits serve directly because E0h
            // is a multiple of four.
            const uint32_t phys = FramePagePhys((reg_cx - 0xE0u) / 4, reg_cx & 3u, mapped);
            if (!mapped) {
                reg_ah = EMM_ILL_PHYS;
                break;
            }
            reg_edx = phys;
        } else {
            reg_edx = static_cast<uint32_t>(reg_cx) << 12;
        }
        reg_ah = 0;
        break;
    case 0x0A:
        reg_bx = vcpi_state.master_pic_base;
        reg_cx = vcpi_state.slave_pic_base;
        reg_ah = 0;
        break;
    case 0x0B:
        // The bases are only recorded, for 0Ah to report; the interrupt controllers are not
        // programmed here.
        vcpi_state.master_pic_base = reg_bl;
        vcpi_state.slave_pic_base = reg_cl;
        reg_ah = 0;
        break;
    case 0x0C: SwitchToProtectedMode(); break;
    default: reg_ah = EMM_FUNC_NOSUP; break;
    }
}

static uint32_t VCPI_PM_Handler() {
    if (reg_ax == 0xDE03 || reg_ax == 0xDE04 || reg_ax == 0xDE05) {
        PageFunction(reg_al);
        return 0;
    }
    if (reg_ax != 0xDE0C) return 0;
    reg_flags &= ~FLAG_IF;
    const PhysPt frame = SegPhys(ss) + (reg_esp & cpu.stack.mask);
    // EFLAGS lies above the far call's 8-byte return address, EIP and CS. The value sets VM and
    // IOPL 3 with interrupts off. The IRET below reads this frame after paging is off, so the
    // stack must have equal linear and physical addresses.
    mem_writed(frame + 0x10, 0x00023002);
    CPU_SET_CRX(0, CPU_GET_CRX(0) & ~0x80000008u);
    CPU_SET_CRX(3, 0);
    const PhysPt pa = vcpi_state.private_area;
    mem_writeb(pa + 0x15, static_cast<uint8_t>(mem_readb(pa + 0x15) & ~2));
    CPU_LGDT(0xFF, pa);
    CPU_LIDT(0x7FF, pa + kIdt);
    if (CPU_LLDT(0x08)) LOG(Ems, Debug, "VCPI: Could not load LDT");
    if (CPU_LTR(0x10)) LOG(Ems, Debug, "VCPI: Could not load TR");
    reg_esp += 8;
    // With NT set, IRET would attempt a task return instead of popping the frame.
    reg_flags &= ~FLAG_NT;
    CPU_IRET(true, reg_eip);
    return 0;
}

// The V86 frame the processor pushed, seen from the monitor's stack.
struct V86Frame {
    PhysPt at;
    uint32_t eip() const { return mem_readd(at); }
    uint16_t cs() const { return static_cast<uint16_t>(mem_readd(at + 4)); }
    uint32_t eflags() const { return mem_readd(at + 8); }
    uint32_t esp() const { return mem_readd(at + 12); }
    uint16_t ss() const { return static_cast<uint16_t>(mem_readd(at + 16)); }
    void set_eip(uint32_t v) const { mem_writed(at, v); }
    void set_cs(uint16_t v) const { mem_writed(at + 4, v); }
    void set_eflags(uint32_t v) const { mem_writed(at + 8, v); }
    void set_esp(uint32_t v) const { mem_writed(at + 12, v); }
};

// As a real-mode INT k: IP, CS and FLAGS on the client's stack, the vector's handler next.
static void Reflect(const V86Frame& f, uint8_t k) {
    const RealPt vector = mem_readd(static_cast<uint32_t>(k) * 4);
    const uint16_t ip = static_cast<uint16_t>(f.eip()), cs = f.cs();
    const uint32_t flags = f.eflags();
    // SP wraps within 64 KB as in real mode, and the upper half of ESP is kept.
    const uint16_t sp = static_cast<uint16_t>(f.esp() - 6);
    const PhysPt stack = (static_cast<uint32_t>(f.ss()) << 4);
    mem_writew(stack + sp, ip);
    mem_writew(stack + static_cast<uint16_t>(sp + 2), cs);
    mem_writew(stack + static_cast<uint16_t>(sp + 4), static_cast<uint16_t>(flags));
    f.set_esp((f.esp() & 0xFFFF0000u) | sp);
    f.set_eip(RealOff(vector));
    f.set_cs(RealSeg(vector));
    f.set_eflags(flags & ~(FLAG_IF | FLAG_TF));
}

static uint32_t& GeneralRegister(uint32_t index) {
    // Instruction encoding order, which cpu_regs need not follow. Masking the index lets callers
    // pass a whole ModRM byte.
    static const uint32_t order[8] = {REGI_AX, REGI_CX, REGI_DX, REGI_BX, REGI_SP, REGI_BP, REGI_SI, REGI_DI};
    return cpu_regs.regs[order[index & 7]].dword;
}

// Carries out the instruction that raised the protection fault; false when the monitor cannot.
// halt: the instruction was HLT.
static bool Emulate(const V86Frame& f, bool& halt) {
    const PhysPt code = (static_cast<uint32_t>(f.cs()) << 4);
    const uint16_t ip = static_cast<uint16_t>(f.eip());
    auto byte = [&](uint16_t n) { return mem_readb(code + static_cast<uint16_t>(ip + n)); };
    const uint8_t op = byte(0);
    uint16_t advance = 1;
    switch (op) {
    case 0xE4: reg_al = IO_ReadB(byte(1)); advance = 2; break;
    case 0xE5: reg_ax = IO_ReadW(byte(1)); advance = 2; break;
    case 0xE6: IO_WriteB(byte(1), reg_al); advance = 2; break;
    case 0xE7: IO_WriteW(byte(1), reg_ax); advance = 2; break;
    case 0xEC: reg_al = IO_ReadB(reg_dx); break;
    case 0xED: reg_ax = IO_ReadW(reg_dx); break;
    case 0xEE: IO_WriteB(reg_dx, reg_al); break;
    case 0xEF: IO_WriteW(reg_dx, reg_ax); break;
    // A LOCK prefix is just stepped over; the instruction after it then runs by itself.
    case 0xF0: break;
    case 0xF4:
        // The halted client wakes at the next interrupt: it resumes with interrupts enabled.
        f.set_eflags(f.eflags() | FLAG_IF);
        halt = true;
        break;
    case 0x0F: {
        const uint8_t second = byte(1), m = byte(2);
        // Register forms of MOV from and to CR0 to CR4 only.
        if ((second != 0x20 && second != 0x22) || m < 0xC0 || m > 0xE7) return false;
        const uint32_t n = (m >> 3) & 7;
        if (second == 0x20)
            GeneralRegister(m) = CPU_GET_CRX(n);
        else
            CPU_SET_CRX(n, GeneralRegister(m) | (n == 0 ? 1u : 0u));
        advance = 3;
        break;
    }
    default: return false;
    }
    f.set_eip((f.eip() & 0xFFFF0000u) | static_cast<uint16_t>(ip + advance));
    return true;
}

static uint32_t V86_Monitor() {
    const PhysPt stack = SegPhys(ss);
    const uint16_t ret = mem_readw(stack + reg_sp);
    // INT 21h runs the stub at 2884h, whose call returns to 2887h: 84h / 4 = 21h.
    const uint8_t k = static_cast<uint8_t>((static_cast<uint16_t>(ret - 0x2803)) / 4);
    // Depth matters as well as the vector: an interrupt arriving on vector 0Dh has no error code
    // and is reflected here, not mistaken for a protection fault.
    if (reg_sp == kReflectSp) {
        reg_esp += 2;
        Reflect(V86Frame{stack + reg_sp}, k);
        return 0;
    }
    // An error code lies above the frame: drop it with the stub's return address.
    reg_esp += 6;
    const V86Frame f{stack + reg_sp};
    if (k == 0x0D) {
        // What the monitor cannot carry out is an invalid instruction to the client, as a
        // processor without the monitor would report it.
        bool halt = false;
        if (!Emulate(f, halt)) {
            // EIP has not been advanced, so the client's handler sees the address of the refused
            // instruction.
            Reflect(f, 0x06);
        } else if (halt) {
            // The client waits after its HLT until an interrupt comes, as on a processor
            // without the monitor: the monitor's return is made here so that the wait is
            // the client's, with its interrupts enabled.
            CPU_IRET(true, reg_eip);
            CPU_HLT(reg_eip);
        }
        return 0;
    }
    Reflect(f, k);
    return 0;
}
