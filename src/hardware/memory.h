// Guest memory: the RAM block, the page handlers of physical pages, the page chains handed out to
// XMS and EMS, the A20 gate, and the accessors every unit uses to reach guest memory.
#pragma once

#include <cstdint>

#include "cpu/paging.h"

class Section;

using PhysPt = uint32_t;
using LinearPt = uint32_t;
using RealPt = uint32_t;  // segment in the high 16 bits, offset in the low 16
using MemHandle = int32_t;  // first page of a chain; 0 or less: none

inline RealPt RealMake(uint16_t seg, uint16_t off) { return (static_cast<uint32_t>(seg) << 16) | off; }
inline uint16_t RealSeg(RealPt pt) { return static_cast<uint16_t>(pt >> 16); }
inline uint16_t RealOff(RealPt pt) { return static_cast<uint16_t>(pt & 0xFFFF); }
inline PhysPt PhysMake(uint16_t seg, uint16_t off) { return (static_cast<uint32_t>(seg) << 4) + off; }
inline PhysPt Real2Phys(RealPt pt) { return PhysMake(RealSeg(pt), RealOff(pt)); }

constexpr uint32_t MEM_MAX_MB = 63;
constexpr uint32_t XMS_START_PAGE = 0x110;  // first page above 1 MB + 64 KB

// Host pointer to guest RAM: physical address p is at MemBase + p for p below the RAM size.
extern HostPt MemBase;
HostPt GetMemBase();

// Accessors by linear address through the translation buffer.
inline uint8_t mem_readb(LinearPt addr) { return mem_readb_inline(addr); }
inline uint16_t mem_readw(LinearPt addr) { return mem_readw_inline(addr); }
inline uint32_t mem_readd(LinearPt addr) { return mem_readd_inline(addr); }
inline void mem_writeb(LinearPt addr, uint8_t val) { mem_writeb_inline(addr, val); }
inline void mem_writew(LinearPt addr, uint16_t val) { mem_writew_inline(addr, val); }
inline void mem_writed(LinearPt addr, uint32_t val) { mem_writed_inline(addr, val); }

// Byte by byte in ascending order through the translation buffer.
void MEM_BlockRead(LinearPt addr, void *data, uint32_t size);
void MEM_BlockWrite(LinearPt addr, const void *data, uint32_t size);
void MEM_BlockCopy(LinearPt dest, LinearPt src, uint32_t size);
void mem_memcpy(LinearPt dest, LinearPt src, uint32_t size);
// Copies at most size bytes up to a zero and always terminates: data holds size + 1 bytes.
void MEM_StrCopy(LinearPt addr, char *data, uint32_t size);
// Bytes before the first zero among the first 1024; 0 when there is none.
uint32_t mem_strlen(LinearPt addr);
void mem_strcpy(LinearPt dest, LinearPt src);

// Real-mode accessors: segment × 16 + offset as a linear address.
inline uint8_t real_readb(uint16_t seg, uint16_t off) { return mem_readb(PhysMake(seg, off)); }
inline uint16_t real_readw(uint16_t seg, uint16_t off) { return mem_readw(PhysMake(seg, off)); }
inline uint32_t real_readd(uint16_t seg, uint16_t off) { return mem_readd(PhysMake(seg, off)); }
inline void real_writeb(uint16_t seg, uint16_t off, uint8_t val) { mem_writeb(PhysMake(seg, off), val); }
inline void real_writew(uint16_t seg, uint16_t off, uint16_t val) { mem_writew(PhysMake(seg, off), val); }
inline void real_writed(uint16_t seg, uint16_t off, uint32_t val) { mem_writed(PhysMake(seg, off), val); }

// Physical accessors straight into the RAM block, no page handlers. Addresses outside RAM read
// as all ones and ignore writes.
uint32_t MEM_RamSize();  // bytes of RAM
inline bool MEM_PhysInRam(PhysPt addr, uint32_t size) {
    const uint32_t ram = MEM_RamSize();
    return addr < ram && size <= ram - addr;
}
inline uint8_t phys_readb(PhysPt addr) { return MEM_PhysInRam(addr, 1) ? host_readb(MemBase + addr) : 0xFF; }
inline uint16_t phys_readw(PhysPt addr) {
    return MEM_PhysInRam(addr, 2) ? host_readw(MemBase + addr) : static_cast<uint16_t>(0xFFFF);
}
inline uint32_t phys_readd(PhysPt addr) { return MEM_PhysInRam(addr, 4) ? host_readd(MemBase + addr) : 0xFFFFFFFFu; }
// The emulator writes its BIOS's tables and stubs into the ROM area from here, past the ROM's
// page handlers, also while the guest runs: code translated from those bytes must hear of it.
constexpr PhysPt kMemRomAreaStart = 0xC0000, kMemRomAreaEnd = 0x100000;
void MEM_RomAreaWritten(PhysPt addr, uint32_t size);
// Tells a page holding translated code (ROM's included) that size bytes at addr changed from here.
extern void (*MEM_OnHostCodeWrite)(PhysPt addr, uint32_t size);
// Every write of the emulator's past the page handlers ends here.
inline void MEM_HostWrote(PhysPt addr, uint32_t size) {
    if (__builtin_expect(addr < kMemRomAreaEnd && addr + size > kMemRomAreaStart, 0)) MEM_RomAreaWritten(addr, size);
}
inline void phys_writeb(PhysPt addr, uint8_t val) {
    if (!MEM_PhysInRam(addr, 1)) return;
    host_writeb(MemBase + addr, val);
    MEM_HostWrote(addr, 1);
}
inline void phys_writew(PhysPt addr, uint16_t val) {
    if (!MEM_PhysInRam(addr, 2)) return;
    host_writew(MemBase + addr, val);
    MEM_HostWrote(addr, 2);
}
inline void phys_writed(PhysPt addr, uint32_t val) {
    if (!MEM_PhysInRam(addr, 4)) return;
    host_writed(MemBase + addr, val);
    MEM_HostWrote(addr, 4);
}
// Host pointer to size bytes of RAM at a physical address, or null when they are not all in RAM
// (for DMA and ROM loaders that copy blocks; a write through it into the ROM area is followed
// by MEM_HostWrote).
inline HostPt MEM_PhysHostPt(PhysPt addr, uint32_t size) { return MEM_PhysInRam(addr, size) ? MemBase + addr : nullptr; }

// Real-mode far pointers stored in guest memory.
inline RealPt RealGetVec(uint8_t vec) { return mem_readd(static_cast<uint32_t>(vec) << 2); }
inline void RealSetVec(uint8_t vec, RealPt pt) { mem_writed(static_cast<uint32_t>(vec) << 2, pt); }

// Page handlers of physical pages.
PageHandler *MEM_GetPageHandler(uint32_t phys_page);
void MEM_SetPageHandler(uint32_t phys_page, uint32_t pages, PageHandler *handler);
void MEM_ResetPageHandler(uint32_t phys_page, uint32_t pages);
void MEM_SetLFB(uint32_t page, uint32_t pages, PageHandler *handler, PageHandler *mmiohandler);
void RemoveEMSPageFrame();
void PreparePCJRCartRom();
PageHandler *MEM_RAMPageHandler();
PageHandler *MEM_ROMPageHandler();
PageHandler *MEM_IllegalPageHandler();

// Page chains for extended memory.
uint32_t MEM_TotalPages();
uint32_t MEM_FreeTotal();
uint32_t MEM_FreeLargest();
uint32_t MEM_AllocatedPages(MemHandle handle);
MemHandle MEM_AllocatePages(uint32_t pages, bool sequence);
MemHandle MEM_GetNextFreePage();
void MEM_ReleasePages(MemHandle handle);
bool MEM_ReAllocatePages(MemHandle &handle, uint32_t pages, bool sequence);
MemHandle MEM_NextHandle(MemHandle handle);
MemHandle MEM_NextHandleAt(MemHandle handle, uint32_t where);

// A20 gate over linear pages 0x100-0x10F.
void MEM_A20_Enable(bool enabled);
bool MEM_A20_Enabled();

// Memory without a configuration: megabytes clamped to 1..63, RAM zeroed, RAM handlers with the
// ROM areas (pcjr adds the cartridge area), port 92h, A20 closed. Needs IO and paging set up.
void MEM_Setup(uint32_t megabytes, bool pcjr = false);
// Frees RAM and tables and releases port 92h.
void MEM_Release();

void MEM_Init(Section *sec);
void MEM_ShutDown(Section *sec);
