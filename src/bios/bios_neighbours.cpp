// Weak stand-ins for the services of other units the BIOS calls, until those units are built:
// each real definition replaces its stand-in here at link time.
#include "bios/bios.h"

#include "cpu/callback.h"
#include "cpu/regs.h"
#include "machine/support.h"

#define BIOS_WEAK __attribute__((weak))

// Disk images: an INT 13h that reports every drive not ready.
static uint32_t call_int13_standin = 0;

BIOS_WEAK uint32_t INT13_DiskHandler() {
    reg_ah = 0xFF;
    CALLBACK_SCF(true);
    return 0;
}

BIOS_WEAK void BIOS_SetupDisks() {
    call_int13_standin = CALLBACK_Allocate();
    CALLBACK_Setup(call_int13_standin, INT13_DiskHandler, STUB_INT13, "Int 13 Bios disk");
    RealSetVec(0x13, CALLBACK_RealPointer(call_int13_standin));
    BiosData::WriteB(BDA_HARD_DISKS, 2);
}

// DOS private memory: paragraphs from C800h up to D000h, never given back.
static const uint16_t kDosPrivateStart = 0xC800;
static const uint16_t kDosPrivateEnd = 0xD000;
static uint16_t dos_private_next = kDosPrivateStart;

BIOS_WEAK uint16_t DOS_GetMemory(uint16_t pages) {
    if (static_cast<uint32_t>(pages) + dos_private_next > kDosPrivateEnd)
        E_Exit("DOS:Not enough memory for internal tables");
    const uint16_t page = dos_private_next;
    dos_private_next = static_cast<uint16_t>(dos_private_next + pages);
    return page;
}

BIOS_WEAK void DOS_SetDate(uint16_t year, uint8_t month, uint8_t day) {}

BIOS_WEAK bool SB_Get_Address(unsigned long& base, unsigned long& irq, unsigned long& dma) {
    base = irq = dma = 0;
    return false;
}

BIOS_WEAK bool TS_Get_Address(unsigned long& base, unsigned long& irq, unsigned long& dma) {
    base = irq = dma = 0;
    return false;
}
