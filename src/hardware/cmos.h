// MC146818-style CMOS clock and RAM behind ports 70h/71h, with the periodic interrupt on IRQ 8.
#pragma once

#include <cstdint>
#include <ctime>

class Section;

// Stores a byte into the register file, unmasked and without side effects.
void CMOS_SetRegister(uint32_t regNr, uint8_t val);

// What the disk registers report of a BIOS disk slot (0 A:, 1 B:, 2 C:, 3 D:).
struct CMOS_DiskInfo {
    uint8_t bios_type;   // floppy drive-type code, 0 for a hard disk
    uint32_t heads;
    uint32_t cylinders;
    uint32_t sectors;
};
// Fills info and returns true when the slot holds an image.
using CMOS_DiskQuery = bool (*)(unsigned slot, CMOS_DiskInfo& info);
// Installs the source of the disk registers; null reports every slot empty.
void CMOS_SetDiskQuery(CMOS_DiskQuery query);

// Host local time shown by the clock registers; null restores the host clock.
using CMOS_TimeSource = void (*)(std::tm& out);
void CMOS_SetTimeSource(CMOS_TimeSource source);

// Puts the clock in its start-up state for a machine of total_pages 4 KB pages and installs the
// ports. Used by CMOS_Init and by tests; needs the I/O bus and the PIC.
void CMOS_Setup(uint32_t total_pages);
// Releases the ports; a queued periodic event stays.
void CMOS_Release();

void CMOS_Init(Section* sec);
void CMOS_Destroy(Section* sec);
