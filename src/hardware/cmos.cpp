// CMOS clock and RAM. The time registers show the host's local time at the moment of the read;
// the periodic interrupt runs on timed events.
#include "hardware/cmos.h"

#include <cmath>

#include "hardware/inout.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "hardware/wall_clock.h"
#include "machine/setup.h"

// Models the chip as a selector port and a data port over one register array: a write to 70h picks
// the register that later accesses to 71h read or write. Time and disk registers are worked out at
// each read from the host clock and the disk query, while plain RAM bytes come from the array.
// Writes to status A and B set the rate and the enable bit of a timed event that queues itself
// again and raises IRQ 8. Reading status C collects the flags and lets the next interrupt through.
// CMOS_Setup sends its start values through the guest's write handler, so its order of steps
// matters.
static const uint32_t kCmosRegisters = 0x40;
static const uint32_t kCmosIrq = 8;
static const float kCmosBaseHz = 32768.0f;
static const double kCmosUpdateMs = 1000.0;
// Status register A is "update in progress" during this first part of every millisecond.
static const float kCmosUipFraction = 0.002f;
static const uint8_t kCmosBaseMemLow = 0x80;  // 640 KB
static const uint8_t kCmosBaseMemHigh = 0x02;
static const uint8_t kCmosHardDiskType47 = 0x2f;

enum : uint8_t {
    CMOS_SECONDS = 0x00,
    CMOS_MINUTES = 0x02,
    CMOS_HOURS = 0x04,
    CMOS_WEEKDAY = 0x06,
    CMOS_DAY = 0x07,
    CMOS_MONTH = 0x08,
    CMOS_YEAR = 0x09,
    CMOS_STATUS_A = 0x0a,
    CMOS_STATUS_B = 0x0b,
    CMOS_STATUS_C = 0x0c,
    CMOS_STATUS_D = 0x0d,
    CMOS_FLOPPY_TYPES = 0x10,
    CMOS_DISK_TYPES = 0x12,
    CMOS_BASEMEM_LOW = 0x15,
    CMOS_BASEMEM_HIGH = 0x16,
    CMOS_EXTMEM_LOW = 0x17,
    CMOS_EXTMEM_HIGH = 0x18,
    CMOS_DISK_C_EXT = 0x19,
    CMOS_DISK_D_EXT = 0x1a,
    CMOS_DISK_C_PARAMS = 0x1b,  // parameter block of C:, 9 bytes
    CMOS_DISK_D_PARAMS = 0x24,  // parameter block of D:, 9 bytes
    CMOS_EXTMEM2_LOW = 0x30,
    CMOS_EXTMEM2_HIGH = 0x31,
    CMOS_CENTURY = 0x32,
};

static const uint8_t kCmosStatusAUip = 0x80;
static const uint8_t kCmosStatusARate = 0x0f;
static const uint8_t kCmosStatusBPeriodic = 0x40;
static const uint8_t kCmosStatusBBinary = 0x04;
static const uint8_t kCmosStatusCPeriodicIrq = 0xc0;  // interrupt request and periodic flags
static const uint8_t kCmosStatusCPeriodic = 0x40;
static const uint8_t kCmosStatusCUpdate = 0x10;
static const uint8_t kCmosStatusDValid = 0x80;

static struct {
    uint8_t regs[kCmosRegisters];
    bool nmi;
    // Follows bit 2 of status B inverted; updated only when the guest or CMOS_Setup writes that
    // register.
    bool bcd;
    uint8_t reg;
    struct {
        bool enabled;
        uint8_t div;
        // Period in milliseconds, kept current even with the interrupt off because polled reads of
        // status C compare against it.
        float delay;
        bool acknowledged;
    } timer;
    struct {
        // Emulated times at which polled reads last reported the periodic and the update flag.
        double timer;
        double ended;
    } last;
} cmos;

static CMOS_DiskQuery cmos_disk_query = nullptr;
static CMOS_TimeSource cmos_time_source = nullptr;

static void cmos_host_time(std::tm& out) {
    uint32_t milliseconds = 0;
    CLOCK_LocalTime(out, milliseconds);
}

static bool cmos_disk(unsigned slot, CMOS_DiskInfo& info) {
    // Cleared first, so a caller that reuses one info for two slots never sees values left from
    // the previous slot.
    info = CMOS_DiskInfo{};
    return cmos_disk_query && cmos_disk_query(slot, info);
}

static void cmos_timerevent(uint32_t /*val*/) {
    // IRQ 8 is raised again only after the guest acknowledged the last one by reading 0Ch.
    if (cmos.timer.acknowledged) {
        cmos.timer.acknowledged = false;
        PIC_ActivateIRQ(kCmosIrq);
    }
    if (!cmos.timer.enabled) return;
    PIC_AddEvent(cmos_timerevent, cmos.timer.delay);
    // The flags are set even when the IRQ was held back, so a guest that reads status C late still
    // learns that a period has passed.
    cmos.regs[CMOS_STATUS_C] = kCmosStatusCPeriodicIrq;
}

static void cmos_checktimer() {
    // The old event goes first; otherwise each write to status A or B would add another chain of
    // self-renewing events.
    PIC_RemoveEvents(cmos_timerevent);
    // Keeps the shift count below from going negative. A raised value is 7 to 9, so repeated calls
    // leave it alone.
    if (cmos.timer.div <= 2) cmos.timer.div += 7;
    // With div 6 the shift gives 32, so 32768 / 32 = 1024 Hz and a delay of 0.9765625 ms.
    cmos.timer.delay = 1000.0f / (kCmosBaseHz / static_cast<float>(1u << (cmos.timer.div - 1)));
    if (!cmos.timer.enabled) return;
    // Periodic interrupts fall on whole multiples of the period in emulated time.
    const double delay = cmos.timer.delay;
    // At time 10.0 with a period of 0.9765625 the remainder is 0.234375, so the event is due in
    // 0.7421875 ms, at exactly 11 periods.
    const double remd = std::fmod(PIC_EmulatedTime(), delay);
    PIC_AddEvent(cmos_timerevent, static_cast<float>(delay - remd));
}

static void cmos_selreg(uint32_t /*port*/, uint32_t val, uint32_t /*iolen*/) {
    // Six bits keep the index inside the 64-byte array; bit 7 is split off below.
    cmos.reg = static_cast<uint8_t>(val & 0x3f);
    cmos.nmi = (val & 0x80) != 0;
}

// The registers of the time and date.
static bool cmos_is_clock(uint8_t reg) {
    switch (reg) {
    case CMOS_SECONDS:
    case CMOS_MINUTES:
    case CMOS_HOURS:
    case CMOS_WEEKDAY:
    case CMOS_DAY:
    case CMOS_MONTH:
    case CMOS_YEAR:
    case CMOS_CENTURY:
        return true;
    default: return false;
    }
}

static void cmos_writereg(uint32_t /*port*/, uint32_t val, uint32_t /*iolen*/) {
    const uint8_t v = static_cast<uint8_t>(val);
    // Time and date come from the host clock, which is never set.
    if (cmos_is_clock(cmos.reg)) return;
    switch (cmos.reg) {
    case 0x01:
    case 0x03:
    case 0x05:
        // Alarm bytes; no alarm interrupt exists.
        cmos.regs[cmos.reg] = v;
        break;
    case CMOS_STATUS_A:
        // Bit 7 is not stored, since reads work out "update in progress" themselves.
        cmos.regs[CMOS_STATUS_A] = v & 0x7f;
        cmos.timer.div = v & kCmosStatusARate;
        cmos_checktimer();
        break;
    case CMOS_STATUS_B:
        cmos.bcd = !(v & kCmosStatusBBinary);
        cmos.regs[CMOS_STATUS_B] = v & 0x7f;
        cmos.timer.enabled = (v & kCmosStatusBPeriodic) != 0;
        cmos_checktimer();
        break;
    case CMOS_STATUS_D:
        cmos.regs[CMOS_STATUS_D] = v & kCmosStatusDValid;
        break;
    default:
        cmos.regs[cmos.reg & 0x3f] = v & 0x7f;
        break;
    }
}

// Converts to the format chosen in status B: 59 reads as 59h in BCD and as 3Bh in binary.
static inline uint8_t cmos_time_value(int value) {
    const uint32_t v = static_cast<uint32_t>(value) & 0xff;
    return static_cast<uint8_t>(cmos.bcd ? (((v / 10) << 4) | (v % 10)) : v);
}

static uint8_t cmos_status_c() {
    // Done in both modes, so a guest that polls first and then enables the interrupt does not
    // start with IRQ 8 held back.
    cmos.timer.acknowledged = true;
    if (cmos.timer.enabled) {
        // Reading clears the flags; a second read before the next event returns 0.
        const uint8_t val = cmos.regs[CMOS_STATUS_C];
        cmos.regs[CMOS_STATUS_C] = 0;
        return val;
    }
    // Polled mode: the flags follow emulated time.
    const double index = PIC_EmulatedTime();
    uint8_t val = 0;
    if (index >= cmos.last.timer + cmos.timer.delay) {
        // Restarts from the time of this read, not from a multiple of the period, so several
        // missed periods show up as a single flag.
        cmos.last.timer = index;
        val |= kCmosStatusCPeriodic;
    }
    if (index >= cmos.last.ended + kCmosUpdateMs) {
        cmos.last.ended = index;
        val |= kCmosStatusCUpdate;
    }
    return val;
}

// One byte of a hard disk's parameter block (offset 0-8 from 1Bh or 24h).
static uint8_t cmos_disk_param(unsigned slot, uint32_t offset) {
    CMOS_DiskInfo info;
    if (!cmos_disk(slot, info)) return 0;
    switch (offset) {
    case 0:
    case 6: return static_cast<uint8_t>(info.cylinders & 0xff);
    case 1:
    case 7: return static_cast<uint8_t>((info.cylinders >> 8) & 0xff);
    case 2: return static_cast<uint8_t>(info.heads & 0xff);
    case 3:
    case 4: return 0xff;
    case 5: return info.heads > 8 ? 0xc8 : 0xc0;
    case 8: return static_cast<uint8_t>(info.sectors & 0xff);
    default: return 0;
    }
}

static uint32_t cmos_readreg(uint32_t /*port*/, uint32_t /*iolen*/) {
    const uint8_t reg = cmos.reg & 0x3f;
    std::tm loctime{};
    if (cmos_is_clock(reg)) (cmos_time_source ? cmos_time_source : cmos_host_time)(loctime);
    CMOS_DiskInfo info;
    switch (reg) {
    case CMOS_SECONDS: return cmos_time_value(loctime.tm_sec);
    case CMOS_MINUTES: return cmos_time_value(loctime.tm_min);
    case CMOS_HOURS: return cmos_time_value(loctime.tm_hour);
    case CMOS_WEEKDAY: return cmos_time_value(loctime.tm_wday + 1);
    case CMOS_DAY: return cmos_time_value(loctime.tm_mday);
    case CMOS_MONTH: return cmos_time_value(loctime.tm_mon + 1);
    // tm_year counts from 1900: for 2024 it is 124, giving year 24 here and century 124 / 100 + 19
    // = 20 below.
    case CMOS_YEAR: return cmos_time_value(loctime.tm_year % 100);
    case CMOS_CENTURY: return cmos_time_value(loctime.tm_year / 100 + 19);
    case CMOS_STATUS_A:
        if (PIC_TickFraction() < kCmosUipFraction) return (cmos.regs[CMOS_STATUS_A] & 0x7f) | kCmosStatusAUip;
        return cmos.regs[CMOS_STATUS_A] & 0x7f;
    case CMOS_STATUS_C: return cmos_status_c();
    case CMOS_FLOPPY_TYPES: {
        uint8_t val = 0;
        // A: takes the high nibble and B: the low one, so types 4 and 2 read as 42h; an empty slot
        // leaves its nibble 0.
        if (cmos_disk(0, info)) val |= static_cast<uint8_t>((info.bios_type & 0x0f) << 4);
        if (cmos_disk(1, info)) val |= static_cast<uint8_t>(info.bios_type & 0x0f);
        return val;
    }
    case CMOS_DISK_TYPES: {
        uint8_t val = 0;
        if (cmos_disk(2, info)) val |= 0x0f;
        if (cmos_disk(3, info)) val |= 0xf0;
        return val;
    }
    case CMOS_DISK_C_EXT: return cmos_disk(2, info) ? kCmosHardDiskType47 : 0;
    case CMOS_DISK_D_EXT: return cmos_disk(3, info) ? kCmosHardDiskType47 : 0;
    case 0x39:
    case 0x3a: return 0;
    default:
        // The two blocks adjoin (1Bh-23h and 24h-2Ch) and are tested before the array, so bytes
        // stored there are never read back.
        if (reg >= CMOS_DISK_C_PARAMS && reg < CMOS_DISK_C_PARAMS + 9) return cmos_disk_param(2, reg - CMOS_DISK_C_PARAMS);
        if (reg >= CMOS_DISK_D_PARAMS && reg < CMOS_DISK_D_PARAMS + 9) return cmos_disk_param(3, reg - CMOS_DISK_D_PARAMS);
        return cmos.regs[reg];
    }
}

void CMOS_SetRegister(uint32_t regNr, uint8_t val) {
    // Numbers from 40h up are ignored. A status A or B value stored this way changes neither the
    // event nor the BCD mode.
    if (regNr >= kCmosRegisters) return;
    cmos.regs[regNr] = val;
}

void CMOS_SetDiskQuery(CMOS_DiskQuery query) {
    cmos_disk_query = query;
}

void CMOS_SetTimeSource(CMOS_TimeSource source) {
    cmos_time_source = source;
}

// ---------------------------------------------------------------------------------------------
// Set-up

struct CMOS_Ports {
    IO_WriteHandleObject select;
    IO_WriteHandleObject write;
    IO_ReadHandleObject read;
};
// Owned here; null while no ports are installed.
static CMOS_Ports* cmos_ports = nullptr;

void CMOS_Setup(uint32_t total_pages) {
    // Lets set-up run repeatedly without leaking the earlier handlers.
    CMOS_Release();
    cmos_ports = new CMOS_Ports;
    cmos_ports->select.Install(0x70, cmos_selreg, IO_WIDTH_BYTE);
    cmos_ports->write.Install(0x71, cmos_writereg, IO_WIDTH_BYTE);
    cmos_ports->read.Install(0x71, cmos_readreg, IO_WIDTH_BYTE);

    // Must precede the write to status A, which would otherwise queue an event on the enable bit
    // of an earlier set-up.
    cmos.timer.enabled = false;
    cmos.timer.acknowledged = true;
    cmos.last.timer = 0;
    cmos.last.ended = 0;
    // Written through the register rules, so no periodic event is queued yet.
    cmos.reg = CMOS_STATUS_A;
    cmos_writereg(0x71, 0x26, 1);  // 1024 Hz
    cmos.reg = CMOS_STATUS_B;
    cmos_writereg(0x71, 0x02, 1);  // 24-hour, BCD, no periodic interrupt
    cmos.reg = CMOS_STATUS_D;
    cmos_writereg(0x71, kCmosStatusDValid, 1);

    cmos.regs[CMOS_BASEMEM_LOW] = kCmosBaseMemLow;
    cmos.regs[CMOS_BASEMEM_HIGH] = kCmosBaseMemHigh;
    const uint32_t kb = total_pages * 4;
    // The test keeps the unsigned subtraction from wrapping on machines of 1 MB or less. 4096
    // pages are 16384 KB, leaving 15360 = 3C00h, stored as 00h and 3Ch.
    const uint32_t exsize = kb > 1024 ? kb - 1024 : 0;
    cmos.regs[CMOS_EXTMEM_LOW] = static_cast<uint8_t>(exsize & 0xff);
    cmos.regs[CMOS_EXTMEM_HIGH] = static_cast<uint8_t>((exsize >> 8) & 0xff);
    cmos.regs[CMOS_EXTMEM2_LOW] = static_cast<uint8_t>(exsize & 0xff);
    cmos.regs[CMOS_EXTMEM2_HIGH] = static_cast<uint8_t>((exsize >> 8) & 0xff);
}

// Harmless when nothing is installed. An event still queued works on the static state, not on the
// deleted object.
void CMOS_Release() {
    delete cmos_ports;
    cmos_ports = nullptr;
}

// Ties the installed ports to the lifetime of the configuration section's module.
class CMOS : public Module_base {
public:
    explicit CMOS(Section* configuration) : Module_base(configuration) {
        CMOS_Setup(MEM_TotalPages());
    }
    ~CMOS() override {
        CMOS_Release();
    }
};

static CMOS* cmos_module = nullptr;

void CMOS_Destroy(Section* /*sec*/) {
    delete cmos_module;
    cmos_module = nullptr;
}

void CMOS_Init(Section* sec) {
    // The old module must go before the new one is built: its destructor releases whatever ports
    // are current, which would be the new ones.
    delete cmos_module;
    cmos_module = new CMOS(sec);
    // Not changeable: the init function is not either, so a changed setting of the section must
    // not tear the clock down without building it again.
    sec->AddDestroyFunction(&CMOS_Destroy, false);
}
