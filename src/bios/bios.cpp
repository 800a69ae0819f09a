// System BIOS start-up: the data area, the ROM segment with its identification bytes and one-byte
// handlers, the system interrupt vectors, the equipment word and the timer tick.
#include "bios/bios.h"

#include <cstring>

#include "bios/bios_internal.h"
#include "cpu/callback.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "drives/bios_disk.h"
#include "hardware/cmos.h"
#include "hardware/inout.h"
#include "hardware/wall_clock.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "sound/sblaster.h"
#include "sound/tandy_sound.h"

// ---- Constants ----

// Ticks of the 18.2 Hz timer per millisecond: 1193182 / 65536 / 1000.
static const double kTicksPerMs = 0.018206512451171875;
// The tick count rolls over at midnight: 24 hours of 1800B0h ticks.
static const uint32_t kTicksPerDay = 0x1800B0;

static const uint8_t kCmosEquipment = 0x14;
static const uint8_t kCmosExtMemLow = 0x30;
static const uint8_t kCmosExtMemHigh = 0x31;

static const uint8_t kIret = 0xCF;
static const uint8_t kFarJump = 0xEA;

// Exactly 50 bytes, no terminator.
static const char kIdText[] = "IBM COMPATIBLE 486 BIOS COPYRIGHT The Karvel Team.";
static_assert(sizeof(kIdText) - 1 == 50, "identification text fills its field");
static const char kNameText[] = "Karvel FakeBIOS v1.0";
static_assert(sizeof(kNameText) - 1 == 20, "BIOS name is 20 bytes");
static const char kDateText[] = "01/01/92";
static const char kRebootText[] = "\n\n   Reboot not supported";

// Parallel port probe pairs: data port and the second probe port.
struct LptProbe {
    uint16_t base;
    uint16_t probe;
};
static const LptProbe kLpt378 = {0x378, 0x379};
static const LptProbe kLpt278 = {0x278, 0x279};
static const LptProbe kLpt3BC = {0x3BC, 0x3BE};

// Vectors served by the default IRQ handler.
static const uint8_t kDefaultIrqVectors[] = {0x0B, 0x0C, 0x0D, 0x0F, 0x72, 0x73};

// ---- State ----

BiosState bios_state;
// These can be replaced, because SetupDacServices reaches the sound devices only through this pair
// and asks the Sound Blaster entry first.
BiosDacQueries bios_dac_queries = {SB_Get_Address, TS_Get_Address};

// Null means the host clock; the constructor picks between the two when it reads the time, so a
// source must be set before the module is built.
static BIOS_HostTimeSource host_time_source = nullptr;


static void RomWriteB(uint16_t off, uint8_t v) { phys_writeb(PhysMake(BIOS_ROM_SEG, off), v); }
static void RomWriteW(uint16_t off, uint16_t v) { phys_writew(PhysMake(BIOS_ROM_SEG, off), v); }
static void RomWriteText(uint16_t off, const char* text, size_t len) {
    for (size_t i = 0; i < len; i++) RomWriteB(static_cast<uint16_t>(off + i), static_cast<uint8_t>(text[i]));
}
// Takes five bytes: the opcode, then the offset and the segment as little-endian words. At FFF0h
// it ends at FFF4h, right below the date text at FFF5h.
static void RomWriteFarJump(uint16_t off, RealPt target) {
    RomWriteB(off, kFarJump);
    RomWriteW(static_cast<uint16_t>(off + 1), RealOff(target));
    RomWriteW(static_cast<uint16_t>(off + 3), RealSeg(target));
}

static void HostLocalTime(std::tm& out, uint32_t& milliseconds) { CLOCK_LocalTime(out, milliseconds); }

// ---- Equipment ----

static void MirrorEquipment(uint16_t equipment) {
    uint8_t low = static_cast<uint8_t>(equipment);
    // EGA and VGA machines show zero in the two video mode bits of the CMOS copy, while the data
    // area keeps them. With equipment D026h the CMOS register gets 06h instead of 26h.
    if (BIOS_IsEgaVga()) low &= static_cast<uint8_t>(~0x30);
    CMOS_SetRegister(kCmosEquipment, low);
}

void BIOS_SetEquipment(uint16_t equipment) {
    BiosData::WriteW(BDA_EQUIPMENT, equipment);
    MirrorEquipment(equipment);
}

// A port keeps its slot even when an earlier one is absent, and the count covers only the non-zero
// entries. Bases {3F8h, 0, 3E8h, 0} give count 2, so 0400h goes into bits 9-11 and the other
// equipment bits stay as they were.
void BIOS_SetComPorts(const uint16_t baseaddr[4]) {
    uint16_t count = 0;
    for (uint16_t i = 0; i < 4; i++) {
        if (baseaddr[i] != 0) count++;
        BiosData::WriteW(static_cast<uint16_t>(BDA_COM_PORTS + 2 * i), baseaddr[i]);
    }
    uint16_t equipment = BiosData::ReadW(BDA_EQUIPMENT);
    equipment = static_cast<uint16_t>((equipment & ~0x0E00) | (count << 9));
    BIOS_SetEquipment(equipment);
}

// Calls nest: each taker adds one and each release removes one. A release without a matching take
// leaves the count at zero, so it cannot go negative.
void BIOS_ZeroExtendedSize(bool in) {
    if (in)
        bios_state.memory_manager_count++;
    else if (bios_state.memory_manager_count > 0)
        bios_state.memory_manager_count--;
}

// Expects a time within one day, whose milliseconds fit easily in 32 bits. Noon is 43200000 ms and
// gives 786521 ticks. The last milliseconds before midnight give 1573042, slightly above
// kTicksPerDay (1573040); the next timer tick then rolls the count over.
uint32_t BIOS_TicksForTime(uint32_t hour, uint32_t minute, uint32_t second, uint32_t milliseconds) {
    const uint32_t ms = hour * 3600000u + minute * 60000u + second * 1000u + milliseconds;
    return static_cast<uint32_t>(static_cast<double>(ms) * kTicksPerMs);
}

void BIOS_SetHostTimeSource(BIOS_HostTimeSource source) { host_time_source = source; }

// ---- Interrupt handlers ----

static uint32_t INT8_Handler() {
    uint32_t ticks = BiosData::ReadD(BDA_TIMER_TICKS) + 1;
    if (ticks >= kTicksPerDay) {
        // Counts the midnights passed rather than just flagging one. The rollover test uses >=
        // because the start-up count, or a value a program wrote, may already be beyond the limit.
        BiosData::WriteB(BDA_MIDNIGHT, static_cast<uint8_t>(BiosData::ReadB(BDA_MIDNIGHT) + 1));
        ticks = 0;
    }
    BiosData::WriteD(BDA_TIMER_TICKS, ticks);

    // Counts the floppy motor time-out down once per tick. The step from 1 to 0 clears the low
    // four status bits, the motor-on flags, and keeps the high four.
    const uint8_t count = BiosData::ReadB(BDA_FLOPPY_MOTOR_COUNT);
    if (count) {
        BiosData::WriteB(BDA_FLOPPY_MOTOR_COUNT, static_cast<uint8_t>(count - 1));
        if (count == 1)
            BiosData::WriteB(BDA_FLOPPY_MOTOR_STATUS, static_cast<uint8_t>(BiosData::ReadB(BDA_FLOPPY_MOTOR_STATUS) & 0xF0));
    } else if (!BIOS_IsEgaVga()) {
        // Without EGA or VGA the counter does not rest at zero: the tick after it runs out starts
        // it again from FFh.
        BiosData::WriteB(BDA_FLOPPY_MOTOR_COUNT, 0xFF);
    }
    return 0;
}

static uint32_t INT11_Handler() {
    reg_ax = BiosData::ReadW(BDA_EQUIPMENT);
    return 0;
}

static uint32_t INT12_Handler() {
    reg_ax = BiosData::ReadW(BDA_MEMORY_SIZE);
    return 0;
}

// The timer hook does nothing by default; programs that want the tick put their own handler on the
// vector.
static uint32_t INT1C_Handler() { return 0; }

static uint32_t Default_IRQ_Handler() {
    // Command 0Bh makes the next read of the port return the in-service register, which tells
    // which IRQ led here. If it is empty, no hardware interrupt is being served, as with a
    // software INT, so the handler records FFh and sends no end of interrupt.
    IO_WriteB(0x20, 0x0B);
    const uint8_t master_isr = IO_ReadB(0x20);
    if (!master_isr) {
        BiosData::WriteB(BDA_LAST_IRQ, 0xFF);
        return 0;
    }
    IO_WriteB(0xA0, 0x0B);
    const uint8_t slave_isr = IO_ReadB(0xA0);
    if (slave_isr) {
        // An IRQ nobody handles is masked so that it does not keep firing. For IRQ 10 (vector 72h)
        // the slave reports 04h, and that bit is set in its mask at A1h.
        IO_WriteB(0xA1, static_cast<uint8_t>(IO_ReadB(0xA1) | slave_isr));
        IO_WriteB(0xA0, 0x20);
    } else {
        // Bit 2 is the cascade from the slave; masking it would cut off IRQs 8-15 altogether.
        IO_WriteB(0x21, static_cast<uint8_t>(IO_ReadB(0x21) | (master_isr & ~0x04)));
    }
    // Needed in both cases, since a slave interrupt also occupies the cascade line on the master.
    IO_WriteB(0x20, 0x20);
    BiosData::WriteB(BDA_LAST_IRQ, master_isr);
    return 0;
}

// The machine is not restarted: the service says so and returns to its caller.
static uint32_t Reboot_Handler() {
    // INT 10h function 0 sets video mode 0, which gives a clear text screen for the message; the
    // loop then prints it through teletype function 0Eh on page 0.
    reg_ax = 0x0000;
    CALLBACK_RunRealInt(0x10);
    reg_bx = 0;
    for (const char* p = kRebootText; *p; p++) {
        reg_ax = static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(*p));
        CALLBACK_RunRealInt(0x10);
    }
    LOG(Bios, Debug, "%s", kRebootText);
    return 0;
}

// ---- Module ----

namespace {

// The constructor builds the BIOS in guest memory and the destructor undoes the DAC part before
// the callback members go. Both work on the global bios_state, so two instances must not overlap;
// the functions below keep a single one in test.
class BIOS final : public Module_base {
public:
    explicit BIOS(Section* configuration);
    ~BIOS() override;

private:
    void ProbeParallelPorts();
    void SetupDacServices(bool asked);

    // Destroyed last-installed first, which restores their vectors in reverse.
    CALLBACK_HandlerObject callback[10];
};

// An absent port reads as FFh. Two registers are checked because a real port may hold FFh in one
// of them; any other value in either counts as present.
bool LptAnswers(const LptProbe& p) { return !(IO_ReadB(p.base) == 0xFF && IO_ReadB(p.probe) == 0xFF); }

BIOS::BIOS(Section* configuration) : Module_base(configuration) {
    // The Tandy sound device asks for the DAC services by leaving FFh here.
    const bool dac_asked = phys_readb(BIOS_DATA_BASE + BDA_DAC_PAGE) == 0xFF;
    // Must come before everything that fills the data area, the disk and keyboard set-up included,
    // and after the DAC request byte has been read, because it wipes that byte too.
    for (uint32_t i = 0; i < BIOS_DATA_SIZE; i++) phys_writeb(BIOS_DATA_BASE + i, 0);

    // The stub sits at a fixed ROM address instead of in the callback area, so the vector points
    // at F000:FEA5.
    const uint32_t call_irq0 = CALLBACK_Allocate();
    CALLBACK_Setup(call_irq0, INT8_Handler, STUB_IRQ0, PhysMake(BIOS_ROM_SEG, BIOS_IRQ0_STUB), "IRQ 0 Clock");
    RealSetVec(0x08, RealMake(BIOS_ROM_SEG, BIOS_IRQ0_STUB));
    BiosData::WriteD(BDA_TIMER_TICKS, 0);

    callback[0].Install(INT11_Handler, STUB_IRET, "Int 11 Equipment");
    callback[0].Set_RealVec(0x11);
    callback[1].Install(INT12_Handler, STUB_IRET, "Int 12 Memory");
    callback[1].Set_RealVec(0x12);
    if (machine == MACHINE_TANDY)
        BiosData::WriteW(BDA_MEMORY_SIZE, 624);
    else
        BiosData::WriteW(BDA_MEMORY_SIZE, 640);
    // INT 12h reports the other field, so on a Tandy programs see 624 KB while this one still
    // gives the full 640.
    if (BIOS_IsTandyArch()) BiosData::WriteW(BDA_FULL_MEMORY_SIZE, 640);

    BIOS_SetupDisks();

    callback[2].Install(INT14_Handler, STUB_STI_IRET, "Int 14 COM-port");
    callback[2].Set_RealVec(0x14);
    callback[3].Install(INT15_Handler, STUB_IRET, "Int 15 Bios");
    callback[3].Set_RealVec(0x15);
    // Sets up the key ring and shift flags in the cleared data area, and installs the INT 16h and
    // IRQ 1 handlers itself.
    BIOS_SetupKeyboard();
    callback[4].Install(INT17_Handler, STUB_STI_IRET, "Int 17 Printer");
    callback[4].Set_RealVec(0x17);
    callback[5].Install(INT1A_Handler, STUB_STI_IRET, "Int 1a Time");
    callback[5].Set_RealVec(0x1A);
    callback[6].Install(INT1C_Handler, STUB_IRET, "Int 1c Timer");
    callback[6].Set_RealVec(0x1C);
    callback[7].Install(INT70_Handler, STUB_IRET, "Int 70 RTC");
    callback[7].Set_RealVec(0x70);
    // There is no host function here: the stub's own guest code does all the work.
    callback[8].Install(nullptr, STUB_IRQ9, "irq 9 bios");
    callback[8].Set_RealVec(0x71);
    callback[9].Install(Reboot_Handler, STUB_IRET, "reboot");
    callback[9].Set_RealVec(0x18);
    const RealPt reboot = callback[9].Get_RealPointer();
    RealSetVec(0x19, reboot);

    // Reset goes through two jumps: F000:FFF0 leads to a fixed ROM entry, and that leads to the
    // reboot callback, whose address is known only once it is installed. The PCjr has its fixed
    // entry at 0043h, the others at E05Bh.
    if (machine == MACHINE_PCJR) {
        RomWriteFarJump(BIOS_RESET_VECTOR, RealMake(BIOS_ROM_SEG, BIOS_PCJR_REBOOT_JUMP));
        RomWriteFarJump(BIOS_PCJR_REBOOT_JUMP, reboot);
    } else {
        RomWriteFarJump(BIOS_RESET_VECTOR, RealMake(BIOS_ROM_SEG, BIOS_REBOOT_JUMP));
        RomWriteFarJump(BIOS_REBOOT_JUMP, reboot);
    }

    const uint32_t call_irq2 = CALLBACK_Allocate();
    CALLBACK_Setup(call_irq2, nullptr, STUB_IRET_EOI_MASTER, PhysMake(BIOS_ROM_SEG, BIOS_IRQ2_STUB), "irq 2 bios");
    RealSetVec(0x0A, RealMake(BIOS_ROM_SEG, BIOS_IRQ2_STUB));

    // One callback serves all these vectors, since the handler learns the IRQ from the interrupt
    // controllers and not from the vector.
    const uint32_t call_irq_default = CALLBACK_Allocate();
    CALLBACK_Setup(call_irq_default, Default_IRQ_Handler, STUB_IRET, "irq default");
    for (uint8_t vec : kDefaultIrqVectors) RealSetVec(vec, CALLBACK_RealPointer(call_irq_default));

    RomWriteB(BIOS_INT05_IRET, kIret);
    RealSetVec(0x05, RealMake(BIOS_ROM_SEG, BIOS_INT05_IRET));
    RomWriteB(BIOS_IRET_FF53, kIret);

    // Old programs read the memory size the INT 12h code would load, 12h bytes into its slot.
    phys_writew(Real2Phys(RealGetVec(0x12)) + 0x12, 0x0020);

    // Programs identify the machine by this byte: FFh for a PC, FDh for a PCjr and FCh for an AT.
    RomWriteB(BIOS_MODEL_BYTE, machine == MACHINE_TANDY ? 0xFF : (machine == MACHINE_PCJR ? 0xFD : 0xFC));
    RomWriteText(BIOS_ID_TEXT, kIdText, sizeof(kIdText) - 1);
    RomWriteText(BIOS_NAME_TEXT, kNameText, sizeof(kNameText) - 1);
    RomWriteText(BIOS_DATE_TEXT, kDateText, sizeof(kDateText) - 1);
    RomWriteB(0xFFFF, 0x55);

    SetupDacServices(dac_asked);

    for (uint16_t i = 0; i < 3; i++) BiosData::WriteB(static_cast<uint16_t>(BDA_LPT_TIMEOUT + i), 1);
    for (uint16_t i = 0; i < 4; i++) BiosData::WriteB(static_cast<uint16_t>(BDA_COM_TIMEOUT + i), 1);

    ProbeParallelPorts();

    bios_state.extended_memory_kb = 0;
    // Port 70h selects the CMOS register and port 71h reads it, so the index is written again
    // before the second read. A low byte of 00h and a high byte of 3Ch give 3C00h, or 15360 KB.
    IO_WriteB(0x70, kCmosExtMemLow);
    bios_state.extended_memory_kb = IO_ReadB(0x71);
    IO_WriteB(0x70, kCmosExtMemHigh);
    bios_state.extended_memory_kb = static_cast<uint16_t>(bios_state.extended_memory_kb | (IO_ReadB(0x71) << 8));

    std::tm local{};
    uint32_t ms = 0;
    (host_time_source ? host_time_source : HostLocalTime)(local, ms);
    DOS_SetDate(static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint8_t>(local.tm_mon + 1),
                static_cast<uint8_t>(local.tm_mday));
    // Replaces the zero count set earlier, so the guest's clock starts at the local time of day.
    BiosData::WriteD(BDA_TIMER_TICKS, BIOS_TicksForTime(static_cast<uint32_t>(local.tm_hour),
                                                        static_cast<uint32_t>(local.tm_min),
                                                        static_cast<uint32_t>(local.tm_sec), ms));
}

// Composes the whole equipment word afresh, so it has to run before BIOS_SetComPorts, which merges
// its count into the existing word.
void BIOS::ProbeParallelPorts() {
    uint16_t ports[3] = {0, 0, 0};
    uint32_t found = 0;
    const bool has378 = LptAnswers(kLpt378), has278 = LptAnswers(kLpt278), has3BC = LptAnswers(kLpt3BC);
    // The order of the tests decides the LPT numbers. With 378h present, 278h comes before 3BCh;
    // without it, 3BCh comes first. Ports at 3BCh and 278h alone become LPT1 and LPT2, LPT3 is
    // zero, and found is 2.
    if (has378) {
        ports[found++] = kLpt378.base;
        if (has278) ports[found++] = kLpt278.base;
        if (has3BC) ports[found++] = kLpt3BC.base;
    } else if (has3BC) {
        ports[found++] = kLpt3BC.base;
        if (has278) ports[found++] = kLpt278.base;
    } else if (has278) {
        ports[found++] = kLpt278.base;
    }
    for (uint16_t i = 0; i < 3; i++) BiosData::WriteW(static_cast<uint16_t>(BDA_LPT_PORTS + 2 * i), ports[i]);

    uint16_t equipment = 0x1000 | 0x0004 | 0x0002;  // game port, pointing device, coprocessor
    equipment |= machine == MACHINE_HERCULES ? 0x0030 : 0x0020;
    if (machine == MACHINE_PCJR) equipment |= 0x0100;
    // The field does not count the ports: only exactly two give 01b.
    equipment |= found == 2 ? 0x4000 : 0xC000;
    BIOS_SetEquipment(equipment);
}

void BIOS::SetupDacServices(bool asked) {
    bios_state.dac_route_sb = TandyDacRoute{0, 0, 0};
    bios_state.dac_route_tandy = TandyDacRoute{0, 0, 0};
    if (!asked) return;
    unsigned long base = 0, irq = 0, dma = 0;
    TandyDacRoute* route = nullptr;
    // The Tandy query runs only if no Sound Blaster answers, so at most one route is filled in.
    // The destructor relies on that to find the IRQ.
    if (bios_dac_queries.sound_blaster(base, irq, dma))
        route = &bios_state.dac_route_sb;
    else if (bios_dac_queries.tandy(base, irq, dma))
        route = &bios_state.dac_route_tandy;
    if (!route) {
        BiosData::WriteB(BDA_DAC_PAGE, 0);
        return;
    }
    *route = TandyDacRoute{static_cast<uint16_t>(base), static_cast<uint8_t>(irq & 0x0F), static_cast<uint8_t>(dma)};
    BiosData::WriteW(BDA_DAC_BYTES_LEFT, 0);
    BiosData::WriteW(BDA_DAC_CONTROL, 0);
    // Answers the request with the same FFh: the services are there. The branch above leaves 0
    // when no device was found.
    BiosData::WriteB(BDA_DAC_PAGE, 0xFF);
    BiosData::WriteD(BDA_DAC_SAVED_VECTOR, 0);

    // These two objects are created and deleted as a pair; the destructor tests only the first
    // pointer.
    bios_state.tandy_dac_irq = new CALLBACK_HandlerObject;
    bios_state.tandy_dac_irq->Install(IRQ_TandyDAC, STUB_IRET, "Tandy DAC IRQ");
    bios_state.tandy_dac_post = new CALLBACK_HandlerObject;
    bios_state.tandy_dac_post->Install(nullptr, STUB_IRQ_DEVICE_POST, "Tandy DAC end transfer");

    // Keeps the vector found at start-up so that the destructor can put it back. IRQ 7 uses vector
    // 0Fh and IRQ 10 uses 72h.
    BiosData::WriteD(BDA_DAC_SAVED_VECTOR, RealGetVec(BIOS_IrqVector(route->irq)));
    // 80h is the midpoint of unsigned 8-bit samples, so playing these bytes makes no sound.
    for (uint16_t i = 0; i < 16; i++) RomWriteB(static_cast<uint16_t>(BIOS_DAC_SILENCE + i), 0x80);
}

BIOS::~BIOS() {
    if (bios_state.dac_route_sb.port) {
        // Sound Blaster DSP commands: D3h turns the speaker off and D0h pauses 8-bit DMA playback,
        // so no transfer goes on after the services are gone.
        IO_WriteB(static_cast<uint16_t>(bios_state.dac_route_sb.port + 0x0C), 0xD3);
        IO_WriteB(static_cast<uint16_t>(bios_state.dac_route_sb.port + 0x0C), 0xD0);
    }
    BiosData::WriteB(BDA_DAC_PAGE, 0);
    if (bios_state.tandy_dac_irq) {
        const uint8_t irq =
            bios_state.dac_route_sb.port ? bios_state.dac_route_sb.irq : bios_state.dac_route_tandy.irq;
        const uint8_t vec = BIOS_IrqVector(irq);
        // Restores the old vector only while it still points at this callback; a handler that a
        // program installed later stays. This must happen before the callback is deleted and
        // before the routes that supply the IRQ are cleared.
        if (RealGetVec(vec) == bios_state.tandy_dac_irq->Get_RealPointer()) {
            RealSetVec(vec, BiosData::ReadD(BDA_DAC_SAVED_VECTOR));
            BiosData::WriteD(BDA_DAC_SAVED_VECTOR, 0);
        }
        delete bios_state.tandy_dac_irq;
        delete bios_state.tandy_dac_post;
        bios_state.tandy_dac_irq = nullptr;
        bios_state.tandy_dac_post = nullptr;
    }
    bios_state.dac_route_sb = TandyDacRoute{0, 0, 0};
    bios_state.dac_route_tandy = TandyDacRoute{0, 0, 0};
}

BIOS* test = nullptr;

}  // namespace

void BIOS_Setup() {
    // The old instance must go before the new one is built, since its destructor clears the DAC
    // state and vectors that the constructor sets.
    BIOS_Release();
    bios_state.memory_manager_count = 0;
    bios_state.config_table_segment = 0;
    test = new BIOS(nullptr);
}

// May be called repeatedly or before any set-up: deleting null does nothing, and the pointer is
// cleared afterwards.
void BIOS_Release() {
    delete test;
    test = nullptr;
}

void BIOS_Destroy(Section* sec) { BIOS_Release(); }

void BIOS_Init(Section* sec) {
    BIOS_Release();
    bios_state.memory_manager_count = 0;
    bios_state.config_table_segment = 0;
    // The drivers that start after the BIOS take DOS's private memory from its first paragraph.
    DOS_ResetPrivateMemory();
    test = new BIOS(sec);
    // Has the section call BIOS_Destroy when it is torn down; that releases the instance created
    // here.
    sec->AddDestroyFunction(BIOS_Destroy, false);
}
