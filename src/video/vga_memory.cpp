// Video memory and the page handlers through which the guest reaches it: the planar logic of
// the EGA and VGA (latch, read modes, write modes with set/reset, rotate, logic operation and
// masks), odd/even and chain-4, the text-mode font plane, the pixel cache the drawing reads, and
// the plain windows of the older adapters, the frame buffer and the accelerator registers.
#include <cstdlib>
#include <cstring>

#include "cpu/paging.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "video/vga.h"
#include "video/vga_xga.h"

// Turns guest accesses to the A0000-BFFFF windows and the linear frame buffer into accesses to
// video memory, or to main memory on the Tandy and PCjr. VGA_SetupHandlers picks page handlers by
// machine, mode and memory map, and sets the bank offsets and the window base and mask they work
// from. Planar reads load all four planes into vga.latch, which later writes combine with the CPU
// byte. The EGA and interleaved chain-4 handlers also keep vga.pixel_cache in step.
// VGA_SetupMemory has to run first, and a bank or memory-map change takes effect through another
// VGA_SetupHandlers call.
static const uint32_t kVramMinAlloc = 512 * 1024;
static const uint32_t kVramSpare = 2048;       // takes the unmasked tail of word accesses
// Takes the cache bytes of word and dword writes that start at the last address: the handlers mask
// the first address but not the ones they add to it.
static const uint32_t kPixelCacheSpare = 4096;
static const uint32_t kChain4Mirror = 65536;   // 256-colour lines near 64 KiB read without a wrap
// Chain-4 writes to offsets below this are stored twice in the cache: offset 10 also lands at
// 65546.
static const uint32_t kChain4MirrorLimit = 320;

// The mask also strips the window's base, because each base is a multiple of the window size:
// B8000h AND 7FFFh is 0. Using the physical address keeps the result right when the guest maps the
// window elsewhere by paging.
static inline uint32_t VGA_WindowOffset(LinearPt addr) { return PAGING_GetPhysicalAddress(addr) & vga_window.mask; }
// Works as a wrap while vram_wrap is a power of two; VGA_PlanarMask needs the same.
static inline uint32_t VGA_ByteMask() { return vga.vram_wrap - 1; }
// A planar address stands for four bytes, one per plane, so the range is a quarter: with 256 KiB
// addressed the mask is FFFFh.
static inline uint32_t VGA_PlanarMask() { return (vga.vram_wrap >> 2) - 1; }

// Chain-4 offset d lies in plane d AND 3 at planar address d AND NOT 3; the planar address wraps
// with the planes, so the byte stays inside the addressed memory.
static inline uint32_t VGA_Chain4Byte(uint32_t d) { return (((d & ~3u) << 2) | (d & 3)) & VGA_ByteMask(); }

// The 8 pixel-cache bytes of planar address p: the colour of each of its 8 pixels.
static inline void VGA_UpdatePixelCache(uint32_t p, uint32_t word) {
    // Byte n of the word is plane n. A pixel takes one bit from each plane, so the four high
    // nibbles together give the first four pixels and the four low nibbles the last four.
    const uint32_t b0 = word & 0xFF, b1 = (word >> 8) & 0xFF, b2 = (word >> 16) & 0xFF, b3 = word >> 24;
    const uint32_t high = Expand16Table[0][b0 >> 4] | Expand16Table[1][b1 >> 4] | Expand16Table[2][b2 >> 4] |
                          Expand16Table[3][b3 >> 4];
    const uint32_t low = Expand16Table[0][b0 & 15] | Expand16Table[1][b1 & 15] | Expand16Table[2][b2 & 15] |
                         Expand16Table[3][b3 & 15];
    // Eight cache bytes for four bytes of video memory: this is why VGA_SetupMemory makes the
    // cache twice the memory's size.
    uint8_t* out = vga.pixel_cache + 8 * p;
    host_writed(out, high);
    host_writed(out + 4, low);
}

// ---- Direct windows.

class VGA_Map_Handler : public PageHandler {
public:
    VGA_Map_Handler() : PageHandler(PFLAG_READABLE | PFLAG_WRITEABLE | PFLAG_NOCODE) {}
    HostPt GetHostReadPt(uint32_t phys_page) override {
        // Page A3h with the window at A0h and bank 2 of 64 KiB gives 20000h + 3 * 4096 = 23000h.
        // The bank is part of the pointer handed out, so a bank change must drop the pointers
        // already held, which VGA_SetupHandlers does with PAGING_ClearTLB.
        return vga.vram + ((vga.bank.read_offset + (phys_page - vga_window.base_page) * MEM_PAGESIZE) & VGA_ByteMask());
    }
    HostPt GetHostWritePt(uint32_t phys_page) override {
        return vga.vram + ((vga.bank.write_offset + (phys_page - vga_window.base_page) * MEM_PAGESIZE) & VGA_ByteMask());
    }
};

class VGA_Changes_Handler : public PageHandler {
public:
    VGA_Changes_Handler() : PageHandler(PFLAG_NOCODE) {}
    static uint8_t* At(uint32_t offset, LinearPt addr) {
        return vga.vram + ((offset + VGA_WindowOffset(addr)) & VGA_ByteMask());
    }
    uint8_t readb(LinearPt addr) override { return host_readb(At(vga.bank.read_offset, addr)); }
    uint16_t readw(LinearPt addr) override { return host_readw(At(vga.bank.read_offset, addr)); }
    uint32_t readd(LinearPt addr) override { return host_readd(At(vga.bank.read_offset, addr)); }
    void writeb(LinearPt addr, uint8_t val) override { host_writeb(At(vga.bank.write_offset, addr), val); }
    void writew(LinearPt addr, uint16_t val) override { host_writew(At(vga.bank.write_offset, addr), val); }
    void writed(LinearPt addr, uint32_t val) override { host_writed(At(vga.bank.write_offset, addr), val); }
};

// Ignores the page number, so one 4 KiB page repeats through the whole window: a write at B1000h
// changes the byte read at B0000h. Installed while neither Hercules configuration bit opens more
// memory.
class VGA_HERC_Handler : public PageHandler {
public:
    VGA_HERC_Handler() : PageHandler(PFLAG_READABLE | PFLAG_WRITEABLE) {}
    HostPt GetHostReadPt(uint32_t) override { return vga.vram; }
    HostPt GetHostWritePt(uint32_t) override { return vga.vram; }
};

// Shows 16 KiB twice in the 32 KiB at B8000h, since the page number is cut to two bits. The CGA
// uses it as well, with cpu_base left at the start of video memory by VGA_SetupOther; on the PCjr
// cpu_base points into main memory.
class VGA_PCJR_Handler : public PageHandler {
public:
    VGA_PCJR_Handler() : PageHandler(PFLAG_READABLE | PFLAG_WRITEABLE) {}
    HostPt GetHostReadPt(uint32_t phys_page) override { return vga.gate_array.cpu_base + (phys_page & 3) * MEM_PAGESIZE; }
    HostPt GetHostWritePt(uint32_t phys_page) override { return GetHostReadPt(phys_page); }
};

class VGA_TANDY_PageHandler : public PageHandler {
public:
    VGA_TANDY_PageHandler() : PageHandler(PFLAG_READABLE | PFLAG_WRITEABLE) {}
    HostPt GetHostReadPt(uint32_t phys_page) override {
        // cpu_page counts 16 KiB pages. An even page shows 32 KiB from there; an odd one shows its
        // own 16 KiB twice, so the window does not run on into the next pair.
        const uint32_t m = (vga.gate_array.cpu_page & 1) ? 3 : 7;
        return vga.gate_array.cpu_base + (phys_page & m) * MEM_PAGESIZE;
    }
    HostPt GetHostWritePt(uint32_t phys_page) override { return GetHostReadPt(phys_page); }
};

class VGA_LFB_Handler : public PageHandler {
public:
    VGA_LFB_Handler() : PageHandler(PFLAG_READABLE | PFLAG_WRITEABLE | PFLAG_NOCODE) {}
    HostPt GetHostReadPt(uint32_t phys_page) override {
        // Linear from the frame buffer's first page, with no bank added; addresses past the memory
        // wrap to its start.
        return vga.vram + (((phys_page - vga.lfb_page) * MEM_PAGESIZE) & VGA_ByteMask());
    }
    HostPt GetHostWritePt(uint32_t phys_page) override { return GetHostReadPt(phys_page); }
};

class VGA_LFBChanges_Handler : public PageHandler {
public:
    VGA_LFBChanges_Handler() : PageHandler(PFLAG_NOCODE) {}
    static uint8_t* At(LinearPt addr) {
        return vga.vram + ((PAGING_GetPhysicalAddress(addr) - vga.lfb_address) & VGA_ByteMask());
    }
    uint8_t readb(LinearPt addr) override { return host_readb(At(addr)); }
    uint16_t readw(LinearPt addr) override { return host_readw(At(addr)); }
    uint32_t readd(LinearPt addr) override { return host_readd(At(addr)); }
    void writeb(LinearPt addr, uint8_t val) override { host_writeb(At(addr), val); }
    void writew(LinearPt addr, uint16_t val) override { host_writew(At(addr), val); }
    void writed(LinearPt addr, uint32_t val) override { host_writed(At(addr), val); }
};

class VGA_MMIO_Handler : public PageHandler {
public:
    VGA_MMIO_Handler() : PageHandler(PFLAG_NOCODE) {}
    // The low 16 bits of the address choose the register, so the same offset reaches the same
    // register wherever the 64 KiB register window is mapped. The access width goes along as a
    // byte count.
    static uint32_t Reg(LinearPt addr) { return PAGING_GetPhysicalAddress(addr) & 0xFFFF; }
    uint8_t readb(LinearPt addr) override { return static_cast<uint8_t>(XGA_Read(Reg(addr), 1)); }
    uint16_t readw(LinearPt addr) override { return static_cast<uint16_t>(XGA_Read(Reg(addr), 2)); }
    uint32_t readd(LinearPt addr) override { return XGA_Read(Reg(addr), 4); }
    void writeb(LinearPt addr, uint8_t val) override { XGA_Write(Reg(addr), val, 1); }
    void writew(LinearPt addr, uint16_t val) override { XGA_Write(Reg(addr), val, 2); }
    void writed(LinearPt addr, uint32_t val) override { XGA_Write(Reg(addr), val, 4); }
};

// Stands in for address ranges the current mode does not decode: reads give FFh and writes are
// dropped. Mapping it explicitly also removes whatever handler an earlier mode left there.
class VGA_Empty_Handler : public PageHandler {
public:
    VGA_Empty_Handler() : PageHandler(PFLAG_NOCODE) {}
    uint8_t readb(LinearPt) override { return 0xFF; }
    void writeb(LinearPt, uint8_t) override {}
};

// ---- Text modes without odd/even: the font plane is reached here.

class VGA_TEXT_PageHandler : public PageHandler {
public:
    VGA_TEXT_PageHandler() : PageHandler(PFLAG_NOCODE) {}
    // Memory map 0 gives a 128 KiB window over a 64 KiB font: the offset wraps inside it.
    static uint32_t FontOffset(uint32_t o) { return o & (VGA_FONT_SIZE - 1); }
    uint8_t readb(LinearPt addr) override {
        const uint32_t o = VGA_WindowOffset(addr);
        switch (vga.gfx.read_map_select & 3) {
        case 0: return vga.vram[(vga.bank.read_offset + o) & VGA_ByteMask()];
        case 1: return vga.vram[(vga.bank.read_offset + o + 1) & VGA_ByteMask()];
        case 2: return vga.draw.font[FontOffset(o)];
        // Map 3 has no storage behind it here and reads as 0.
        default: return 0;
        }
    }
    void writeb(LinearPt addr, uint8_t val) override {
        const uint32_t o = VGA_WindowOffset(addr);
        const uint8_t mm = vga.seq.map_mask;
        // Counts every write that reaches the font plane, whatever other maps it also reaches, as
        // VGA_CopyRomFont does for a whole font. Code that keeps something made from the font can
        // compare the number to notice new glyphs.
        if (mm & 4) vga_font_serial++;
        // A shortcut for font loading, where map 2 alone is enabled; the tests below would store
        // the same byte.
        if (mm == 4) {
            vga.draw.font[FontOffset(o)] = val;
            return;
        }
        if (mm & 4) vga.draw.font[FontOffset(o)] = val;
        if (mm & 2) vga.vram[(vga.bank.write_offset + o + 1) & VGA_ByteMask()] = val;
        if (mm & 1) vga.vram[(vga.bank.write_offset + o) & VGA_ByteMask()] = val;
    }
};

// ---- Chained modes.

class VGA_ChainedEGA_Handler : public PageHandler {
public:
    VGA_ChainedEGA_Handler() : PageHandler(PFLAG_NOCODE) {}
    static uint32_t ReadIndex(LinearPt addr) { return (vga.bank.read_offset + VGA_WindowOffset(addr)) & VGA_ByteMask(); }
    static uint32_t WriteIndex(LinearPt addr) { return (vga.bank.write_offset + VGA_WindowOffset(addr)) & VGA_ByteMask(); }
    // One byte is one plane's share of eight pixels, so all eight cache entries are rebuilt from
    // the full word. Index 13h is plane 3 of planar address 4 and refreshes cache bytes 32 to 39.
    static void Store(uint32_t i, uint8_t val) {
        vga.vram[i] = val;
        const uint32_t p = i >> 2;
        VGA_UpdatePixelCache(p, host_readd(vga.vram + 4 * p));
    }
    uint8_t readb(LinearPt addr) override { return host_readb(vga.vram + ReadIndex(addr)); }
    uint16_t readw(LinearPt addr) override { return host_readw(vga.vram + ReadIndex(addr)); }
    uint32_t readd(LinearPt addr) override { return host_readd(vga.vram + ReadIndex(addr)); }
    void writeb(LinearPt addr, uint8_t val) override { Store(WriteIndex(addr), val); }
    void writew(LinearPt addr, uint16_t val) override {
        const uint32_t i = WriteIndex(addr);
        // Stored byte by byte because an unaligned word can touch two planar addresses: indexes 3
        // and 4 belong to addresses 0 and 1, and both need their cache entries rebuilt.
        Store(i, static_cast<uint8_t>(val));
        Store(i + 1, static_cast<uint8_t>(val >> 8));
    }
    void writed(LinearPt addr, uint32_t val) override {
        const uint32_t i = WriteIndex(addr);
        for (uint32_t k = 0; k < 4; k++) Store(i + k, static_cast<uint8_t>(val >> (8 * k)));
    }
};

// Keeps two layouts of the same data: video memory holds the bytes by plane, through
// VGA_Chain4Byte, while the cache holds them by plain offset, as consecutive pixels. Offset 5 is
// plane 1 of planar address 4, so it goes to video memory byte 17 and cache byte 5. Reads use
// video memory, and each write must update both.
class VGA_ChainedVGA_Handler : public PageHandler {
public:
    VGA_ChainedVGA_Handler() : PageHandler(PFLAG_NOCODE) {}
    static uint32_t Offset(uint32_t bank, LinearPt addr) { return (bank + VGA_WindowOffset(addr)) & VGA_ByteMask(); }
    static void Cache(uint32_t d, const void* data, uint32_t size) {
        std::memcpy(vga.pixel_cache + d, data, size);
        // The copy lets a line that begins just under 64 KiB run on past it and still find the
        // pixels from the start of memory.
        if (d < kChain4MirrorLimit) std::memcpy(vga.pixel_cache + d + kChain4Mirror, data, size);
    }
    uint8_t readb(LinearPt addr) override { return vga.vram[VGA_Chain4Byte(Offset(vga.bank.read_offset, addr))]; }
    uint16_t readw(LinearPt addr) override {
        const uint32_t d = Offset(vga.bank.read_offset, addr);
        // An even offset and the next one lie in the same group of four, so their bytes are
        // neighbours in video memory. From an odd offset they may not be: 3 maps to byte 3, but 4
        // maps to byte 16.
        if (!(d & 1)) return host_readw(vga.vram + VGA_Chain4Byte(d));
        return static_cast<uint16_t>(vga.vram[VGA_Chain4Byte(d)] | (vga.vram[VGA_Chain4Byte(d + 1)] << 8));
    }
    uint32_t readd(LinearPt addr) override {
        const uint32_t d = Offset(vga.bank.read_offset, addr);
        // Four bytes are contiguous just when the offset is a multiple of 4; otherwise each one is
        // placed on its own.
        if (!(d & 3)) return host_readd(vga.vram + VGA_Chain4Byte(d));
        uint32_t v = 0;
        for (uint32_t k = 0; k < 4; k++) v |= static_cast<uint32_t>(vga.vram[VGA_Chain4Byte(d + k)]) << (8 * k);
        return v;
    }
    void writeb(LinearPt addr, uint8_t val) override {
        const uint32_t d = Offset(vga.bank.write_offset, addr);
        vga.vram[VGA_Chain4Byte(d)] = val;
        Cache(d, &val, 1);
    }
    void writew(LinearPt addr, uint16_t val) override {
        const uint32_t d = Offset(vga.bank.write_offset, addr);
        if (!(d & 1)) {
            host_writew(vga.vram + VGA_Chain4Byte(d), val);
        } else {
            vga.vram[VGA_Chain4Byte(d)] = static_cast<uint8_t>(val);
            vga.vram[VGA_Chain4Byte(d + 1)] = static_cast<uint8_t>(val >> 8);
        }
        // Passing the value through a byte buffer puts its bytes in guest address order before
        // they are copied to the cache, where pixels follow one another even for odd offsets.
        uint8_t bytes[2];
        host_writew(bytes, val);
        Cache(d, bytes, 2);
    }
    void writed(LinearPt addr, uint32_t val) override {
        const uint32_t d = Offset(vga.bank.write_offset, addr);
        if (!(d & 3)) {
            host_writed(vga.vram + VGA_Chain4Byte(d), val);
        } else {
            for (uint32_t k = 0; k < 4; k++) vga.vram[VGA_Chain4Byte(d + k)] = static_cast<uint8_t>(val >> (8 * k));
        }
        uint8_t bytes[4];
        host_writed(bytes, val);
        Cache(d, bytes, 4);
    }
};

// ---- Planar modes.

class VGA_UnchainedRead_Handler : public PageHandler {
public:
    VGA_UnchainedRead_Handler() : PageHandler(PFLAG_NOCODE) {}
    // Virtual so that VGA_LIN4_Handler can replace the window arithmetic while sharing the read
    // logic.
    virtual uint32_t ReadPlanar(LinearPt addr) const {
        return (vga.bank.read_offset + VGA_WindowOffset(addr)) & VGA_PlanarMask();
    }
    static uint8_t ReadHandler(uint32_t p) {
        // All four planes are latched whatever the read mode, because a later write may take any
        // of them from the latch. Guest programs read an address just for this effect.
        vga.latch = host_readd(vga.vram + 4 * p);
        // Read mode 0 returns the selected plane's byte of the latch.
        if (vga.derived.read_mode == 0) return static_cast<uint8_t>(vga.latch >> (8 * (vga.derived.read_map & 3)));
        // Read mode 1 compares colours. A plane whose color_dont_care bit is 0 is cleared on both
        // sides and so cannot differ; with all four bits 0 the result is FFh whatever the memory
        // holds.
        const uint32_t dont_care = FillTable[vga.derived.color_dont_care & 15];
        const uint32_t t = (vga.latch & dont_care) ^ FillTable[vga.derived.color_compare & vga.derived.color_dont_care & 15];
        // Each bit of t marks a plane that differs at that pixel. Folding the four bytes together
        // and inverting leaves a 1 for each pixel that matches in all compared planes.
        return static_cast<uint8_t>(~(t | (t >> 8) | (t >> 16) | (t >> 24)));
    }
    uint8_t readb(LinearPt addr) override { return ReadHandler(ReadPlanar(addr)); }
    uint16_t readw(LinearPt addr) override {
        const uint32_t p = ReadPlanar(addr);
        // In address order: the latch keeps the second byte's planes.
        const uint8_t low = ReadHandler(p);
        const uint8_t high = ReadHandler(p + 1);
        return static_cast<uint16_t>(low | (high << 8));
    }
    uint32_t readd(LinearPt addr) override {
        const uint32_t p = ReadPlanar(addr);
        uint32_t v = 0;
        // Four separate reads in address order, so the latch ends up with the planes of the last
        // address.
        for (uint32_t k = 0; k < 4; k++) v |= static_cast<uint32_t>(ReadHandler(p + k)) << (8 * k);
        return v;
    }
};

// Combines x with the latch on all four planes at once: replace, AND, OR or XOR. Bits outside the
// mask come from the latch, not from memory. For one plane with x 3Ch, latch AAh and mask 0Fh the
// results are ACh, A8h, AEh and A6h.
static inline __attribute__((always_inline)) uint32_t VGA_LogicOp(uint32_t x, uint32_t mask) {
    const uint32_t latch = vga.latch;
    switch (vga.derived.logic_op) {
    case 0: return (x & mask) | (latch & ~mask);
    case 1: return (x | ~mask) & latch;
    case 2: return (x & mask) | latch;
    default: return (x & mask) ^ latch;
    }
}

// The new word of one planar address for a CPU byte, by the write mode.
static inline __attribute__((always_inline)) uint32_t VGA_PlanarWord(uint32_t p, uint8_t val) {
    const VGA_Derived& d = vga.derived;
    const uint32_t r = d.rotate_count & 7;
    // Rotates right: 81h by 1 gives C0h. The AND 7 on the left shift covers a count of 0, where
    // both halves are then the byte itself.
    const uint8_t rotated = static_cast<uint8_t>((val >> r) | (val << ((8 - r) & 7)));
    uint32_t n;
    switch (d.write_mode & 3) {
    // Mode 0 copies the rotated byte to all planes, except that planes with set/reset enabled take
    // their forced value; the logic operation and the bit mask follow.
    case 0: n = VGA_LogicOp((ExpandTable[rotated] & d.not_enable_set_reset32) | d.forced_bits32, d.bit_mask32); break;
    // Mode 1 copies the latch as it is, without logic operation or bit mask, which moves four
    // planes per byte written.
    case 1: n = vga.latch; break;
    // Mode 2 takes the low four bits of the byte as a colour, one bit for each plane, for the
    // pixels the bit mask lets through.
    case 2: n = VGA_LogicOp(FillTable[val & 15], d.bit_mask32); break;
    // Mode 3 draws in the set/reset colour and uses the rotated byte as a further mask on top of
    // the bit mask.
    default: n = VGA_LogicOp(d.set_reset32, d.bit_mask32 & ExpandTable[rotated]); break;
    }
    // Planes outside the map mask keep what memory holds at this address. The latch cannot supply
    // them, since it may have been loaded from another address.
    const uint32_t old = host_readd(vga.vram + 4 * p);
    return (old & d.keep_mask32) | (n & d.map_mask32);
}

// Adds planar writes to the shared read logic and rebuilds the eight cached pixels after every
// byte. Wider writes are split into bytes in address order, and all of them see the same latch, as
// writing does not reload it.
class VGA_UnchainedEGA_Handler : public VGA_UnchainedRead_Handler {
public:
    virtual uint32_t WritePlanar(LinearPt addr) const {
        return (vga.bank.write_offset + VGA_WindowOffset(addr)) & VGA_PlanarMask();
    }
    static void writeHandler(uint32_t p, uint8_t val) {
        const uint32_t word = VGA_PlanarWord(p, val);
        host_writed(vga.vram + 4 * p, word);
        VGA_UpdatePixelCache(p, word);
    }
    void writeb(LinearPt addr, uint8_t val) override { writeHandler(WritePlanar(addr), val); }
    void writew(LinearPt addr, uint16_t val) override {
        const uint32_t p = WritePlanar(addr);
        writeHandler(p, static_cast<uint8_t>(val));
        writeHandler(p + 1, static_cast<uint8_t>(val >> 8));
    }
    void writed(LinearPt addr, uint32_t val) override {
        const uint32_t p = WritePlanar(addr);
        for (uint32_t k = 0; k < 4; k++) writeHandler(p + k, static_cast<uint8_t>(val >> (8 * k)));
    }
};

// Stores to video memory alone and leaves the pixel cache untouched, unlike
// VGA_UnchainedEGA_Handler. The write logic itself is the same VGA_PlanarWord.
class VGA_UnchainedVGA_Handler : public VGA_UnchainedRead_Handler {
public:
    static uint32_t WritePlanar(LinearPt addr) { return (vga.bank.write_offset + VGA_WindowOffset(addr)) & VGA_PlanarMask(); }
    static void writeHandler(uint32_t p, uint8_t val) { host_writed(vga.vram + 4 * p, VGA_PlanarWord(p, val)); }
    void writeb(LinearPt addr, uint8_t val) override { writeHandler(WritePlanar(addr), val); }
    void writew(LinearPt addr, uint16_t val) override {
        const uint32_t p = WritePlanar(addr);
        writeHandler(p, static_cast<uint8_t>(val));
        writeHandler(p + 1, static_cast<uint8_t>(val >> 8));
    }
    void writed(LinearPt addr, uint32_t val) override {
        const uint32_t p = WritePlanar(addr);
        for (uint32_t k = 0; k < 4; k++) writeHandler(p + k, static_cast<uint8_t>(val >> (8 * k)));
    }
};

// Linear 16-colour SVGA modes: a 64 KiB window into the banks whatever the memory map.
class VGA_LIN4_Handler : public VGA_UnchainedEGA_Handler {
public:
    // Takes the low 16 address bits instead of vga_window.mask, so memory map 0 does not widen the
    // window to 128 KiB, and B8000h is offset 8000h in any map.
    uint32_t ReadPlanar(LinearPt addr) const override {
        return (vga.bank.read_offset + (PAGING_GetPhysicalAddress(addr) & 0xFFFF)) & VGA_PlanarMask();
    }
    uint32_t WritePlanar(LinearPt addr) const override {
        return (vga.bank.write_offset + (PAGING_GetPhysicalAddress(addr) & 0xFFFF)) & VGA_PlanarMask();
    }
};

// One instance of each is enough: the adapter's state they work on lives in vga and vga_window.
static VGA_Map_Handler vga_map_handler;
static VGA_Changes_Handler vga_changes_handler;
static VGA_TEXT_PageHandler vga_text_handler;
static VGA_TANDY_PageHandler vga_tandy_handler;
static VGA_ChainedEGA_Handler vga_chained_ega_handler;
static VGA_ChainedVGA_Handler vga_chained_vga_handler;
static VGA_UnchainedEGA_Handler vga_unchained_ega_handler;
static VGA_UnchainedVGA_Handler vga_unchained_vga_handler;
static VGA_PCJR_Handler vga_pcjr_handler;
static VGA_HERC_Handler vga_herc_handler;
static VGA_LIN4_Handler vga_lin4_handler;
static VGA_LFB_Handler vga_lfb_handler;
static VGA_LFBChanges_Handler vga_lfb_changes_handler;
static VGA_MMIO_Handler vga_mmio_handler;
static VGA_Empty_Handler vga_empty_handler;

// ---- Window mapping.

static const uint32_t kPageA000 = 0xA0, kPageB000 = 0xB0, kPageB800 = 0xB8;

// Rebuilds the guest's view of the adapter from the current registers. Ranges are given in 4 KiB
// pages, so 16 pages are 64 KiB. It must be called again after any change to what it reads,
// because handlers use the stored offsets and may already have given out direct pointers.
void VGA_SetupHandlers() {
    vga.bank.read_offset = static_cast<uint32_t>(vga.bank.read) * vga.bank.size;
    vga.bank.write_offset = static_cast<uint32_t>(vga.bank.write) * vga.bank.size;
    PageHandler* h = nullptr;
    switch (machine) {
    case MACHINE_HERCULES:
        MEM_SetPageHandler(kPageA000, 16, &vga_empty_handler);
        vga_window.base_page = kPageB000;
        // Bit 1 of the configuration opens all 64 KiB. Without it the window is the lower 32 KiB,
        // and bit 0 decides between full memory and the repeated 4 KiB page.
        if (vga.mono_regs.config & 2) {
            MEM_SetPageHandler(kPageB000, 16, &vga_map_handler);
            vga_window.mask = 0xFFFF;
        } else {
            MEM_SetPageHandler(kPageB000, 8, (vga.mono_regs.config & 1) ? static_cast<PageHandler*>(&vga_map_handler)
                                                                         : &vga_herc_handler);
            MEM_SetPageHandler(kPageB800, 8, &vga_empty_handler);
            vga_window.mask = 0x7FFF;
        }
        PAGING_ClearTLB();
        return;
    case MACHINE_CGA:
    // The window shows whatever cpu_base points to, so the base must be set before the guest
    // touches it; vga_window plays no part in this handler.
    case MACHINE_PCJR:
        MEM_SetPageHandler(kPageA000, 24, &vga_empty_handler);
        MEM_SetPageHandler(kPageB800, 8, &vga_pcjr_handler);
        PAGING_ClearTLB();
        return;
    case MACHINE_TANDY:
        vga_window.base_page = kPageA000;
        vga_window.mask = 0x1FFFF;
        // Maps the whole 128 KiB to video memory first; the B8000h part is then replaced below
        // unless bit 0 of extended_mode is set.
        MEM_SetPageHandler(kPageA000, 32, &vga_map_handler);
        if (vga.gate_array.extended_mode & 1) {
            vga.gate_array.display_base = vga.vram;
            vga.gate_array.cpu_base = vga.vram;
        } else {
            // Pages of 16 KiB in main memory counted from 80000h: page 2 starts at 88000h.
            vga.gate_array.display_base = MemBase + 0x80000 + vga.gate_array.display_page * 16384u;
            vga.gate_array.cpu_base = MemBase + 0x80000 + vga.gate_array.cpu_page * 16384u;
            MEM_SetPageHandler(kPageB800, 8, &vga_tandy_handler);
        }
        PAGING_ClearTLB();
        return;
    case MACHINE_EGA:
    case MACHINE_VGA:
        break;
    default:
        LOG(Vga, Debug, "Illegal machine type %d", static_cast<int>(machine));
        return;
    }
    switch (vga.mode) {
    case VGAMODE_CGA2:
    case VGAMODE_CGA4:
    case VGAMODE_LIN15:
    case VGAMODE_LIN16:
    case VGAMODE_LIN32: h = &vga_map_handler; break;
    case VGAMODE_EGA:
        h = vga.derived.chain4 ? static_cast<PageHandler*>(&vga_chained_ega_handler) : &vga_unchained_ega_handler;
        break;
    case VGAMODE_VGA:
    case VGAMODE_LIN8:
        // Interleaved chain-4 goes through the handler that places bytes by plane and fills the
        // cache; otherwise memory is linear and can be mapped directly.
        if (vga.derived.chain4)
            h = vga.derived.chain4_interleaved ? static_cast<PageHandler*>(&vga_chained_vga_handler) : &vga_map_handler;
        else
            h = &vga_unchained_vga_handler;
        break;
    case VGAMODE_LIN4: h = &vga_lin4_handler; break;
    case VGAMODE_TEXT:
        // With odd/even on, character and attribute bytes alternate in memory as the guest sees
        // them, so direct access works. With it off, the guest may be loading a font.
        h = (vga.gfx.miscellaneous & 2) ? static_cast<PageHandler*>(&vga_map_handler) : &vga_text_handler;
        break;
    // Leaves the former mapping in place for a mode with no handler of its own.
    default: return;
    }
    switch ((vga.gfx.miscellaneous >> 2) & 3) {
    case 0:
        vga_window.base_page = kPageA000;
        // On the two ET chips all 32 pages are mapped but the mask is 64 KiB, so handlers that use
        // the mask show offset 0 again at B0000h.
        vga_window.mask = (svgaCard == SVGA_CHIP_ET4000 || svgaCard == SVGA_CHIP_ET3000) ? 0xFFFF : 0x1FFFF;
        MEM_SetPageHandler(kPageA000, 32, h);
        break;
    case 1:
        vga_window.base_page = kPageA000;
        vga_window.mask = 0xFFFF;
        MEM_SetPageHandler(kPageA000, 16, h);
        MEM_SetPageHandler(kPageB000, 16, &vga_empty_handler);
        break;
    case 2:
        vga_window.base_page = kPageB000;
        vga_window.mask = 0x7FFF;
        MEM_SetPageHandler(kPageB000, 8, h);
        MEM_SetPageHandler(kPageA000, 16, &vga_empty_handler);
        MEM_SetPageHandler(kPageB800, 8, &vga_empty_handler);
        break;
    default:
        vga_window.base_page = kPageB800;
        vga_window.mask = 0x7FFF;
        MEM_SetPageHandler(kPageB800, 8, h);
        MEM_SetPageHandler(kPageA000, 24, &vga_empty_handler);
        break;
    }
    // Has to follow the memory-map switch, as it lays the accelerator registers over the A0000h
    // pages mapped there.
    if (svgaCard == SVGA_CHIP_S3_TRIO64 && (vga.s3.ext_mem_control & 0x10))
        MEM_SetPageHandler(kPageA000, 16, &vga_mmio_handler);
    // Drops the translations made under the old mapping; direct pointers would otherwise keep
    // reaching the old bank or handler.
    PAGING_ClearTLB();
}

// A full set-up, since the bank is contained in the offsets and in the direct pointers.
void VGA_ChangedBank() { VGA_SetupHandlers(); }

// lfb_window counts 64 KiB units: E000h gives page E0000h and address E0000000h. The page is
// stored before the mapping because vga_lfb_handler subtracts it from every page number.
void VGA_StartUpdateLFB() {
    const uint32_t w = vga.s3.lfb_window;
    vga.lfb_page = w * 16;
    vga.lfb_address = w * 65536u;
    vga.lfb_handler = &vga_lfb_handler;
    MEM_SetLFB(w * 16, vga.vram_size / MEM_PAGESIZE, &vga_lfb_handler, &vga_mmio_handler);
}

// ---- Allocation.

static uint8_t* VGA_Align16(uint8_t* p) {
    // Rounds up to a multiple of 16: 1008h becomes 1010h and 1010h stays. It adds at most 15
    // bytes, covered by the extra 16 in each allocation.
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 15) & ~static_cast<uintptr_t>(15));
}

void VGA_Memory_ShutDown(Section*) {
    // Nothing may draw from the memory once it is gone.
    VGA_RemoveEvents();
    // Frees the pointers malloc returned, not the aligned ones. Clearing them lets VGA_SetupMemory
    // run again, as freeing null does nothing.
    std::free(vga.vram_block);
    std::free(vga.pixel_cache_block);
    vga.vram_block = vga.vram = nullptr;
    vga.pixel_cache_block = vga.pixel_cache = nullptr;
}

// Needs vga.vram_size set beforehand. It may be called again: the old blocks are freed, and the
// contents start as zeros.
void VGA_SetupMemory(Section* sec) {
    vga.bank.read = vga.bank.write = 0;
    vga.bank.read_offset = vga.bank.write_offset = 0;
    std::free(vga.vram_block);
    std::free(vga.pixel_cache_block);
    // A smaller adapter still gets 512 KiB allocated, while vram_wrap below keeps guest addresses
    // within its real size.
    const uint32_t n = vga.vram_size < kVramMinAlloc ? kVramMinAlloc : vga.vram_size;
    vga.vram_block = static_cast<uint8_t*>(std::malloc(n + kVramSpare + 16));
    const uint32_t cache_bytes = 2 * vga.vram_size + kPixelCacheSpare;
    vga.pixel_cache_block = static_cast<uint8_t*>(std::malloc(cache_bytes + 16));
    if (!vga.vram_block || !vga.pixel_cache_block) E_Exit("VGA: cannot allocate video memory");
    vga.vram = VGA_Align16(vga.vram_block);
    std::memset(vga.vram, 0, n + kVramSpare);
    vga.pixel_cache = VGA_Align16(vga.pixel_cache_block);
    // The drawing reads the cache before the guest has written every address.
    std::memset(vga.pixel_cache, 0, cache_bytes);
    vga.bank.size = 65536;
    vga.vram_wrap = vga.vram_size;
    vga.gate_array.display_base = vga.vram;
    if (sec) sec->AddDestroyFunction(VGA_Memory_ShutDown, false);
}
