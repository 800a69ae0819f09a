// The system BIOS on a bare machine: its data area, ROM and vectors after start-up, and the
// timer, equipment, memory, clock, system and serial services as guest code calls them.
#include <gtest/gtest.h>

#include <string>

#include "bios/bios_internal.h"
#include "dos/dos.h"
#include "hardware/serialport.h"
#include "support/bios_machine.h"

namespace {

using namespace guesttest;

// Each test begins on a new VGA machine. A test that needs another machine kind or clock takes
// this one down and sets up its own, so TearDown still finds one machine to release.
class BiosTest : public ::testing::Test {
protected:
    void SetUp() override { SetUpBiosMachine(MACHINE_VGA, 16); }
    void TearDown() override { TearDownBiosMachine(); }

    // CMOS registers are reached through an index port: 70h selects the register and 71h then
    // returns it, so the write has to come first.
    static uint8_t Cmos(uint8_t reg) {
        IO_WriteB(0x70, reg);
        return IO_ReadB(0x71);
    }
    static std::string RomText(uint16_t off, size_t len) {
        std::string s;
        // The offset is cut back to 16 bits, so a read that runs past FFFFh would wrap to the
        // start of segment F000 instead of leaving the ROM.
        for (size_t i = 0; i < len; i++) s += static_cast<char>(phys_readb(PhysMake(0xF000, static_cast<uint16_t>(off + i))));
        return s;
    }
};

TEST_F(BiosTest, RomIdentificationAndVectors) {
    EXPECT_EQ(RomText(0xE00E, 23), "IBM COMPATIBLE 486 BIOS");
    EXPECT_EQ(RomText(0xE061, 20), "Karvel FakeBIOS v1.0");
    EXPECT_EQ(RomText(0xFFF5, 8), "01/01/92");
    EXPECT_EQ(phys_readb(0xFFFFE), 0xFC);
    EXPECT_EQ(phys_readb(0xFFFFF), 0x55);
    // Reset vector: far jump to F000:E05B, which jumps on to the reboot stub of INT 18h/19h.
    EXPECT_EQ(phys_readb(0xFFFF0), 0xEA);
    // EAh is the far jump opcode, and its operand holds the offset before the segment. Read as one
    // little-endian dword from the next byte, F000:E05B gives F000E05Bh.
    EXPECT_EQ(phys_readd(0xFFFF1), 0xF000E05Bu);
    EXPECT_EQ(phys_readb(0xFE05B), 0xEA);
    // The operand of the second jump has the layout of an interrupt vector, so the two can be
    // compared directly.
    EXPECT_EQ(phys_readd(0xFE05C), RealGetVec(0x18));
    EXPECT_EQ(RealGetVec(0x19), RealGetVec(0x18));
    // CFh is IRET. Vector 05h below points at the second of these bytes, F000:FF54, so INT 05h
    // returns at once until a program hooks it.
    EXPECT_EQ(phys_readb(0xFFF53), 0xCF);
    EXPECT_EQ(phys_readb(0xFFF54), 0xCF);

    const struct {
        uint8_t vec;
        RealPt target;
    } fixed[] = {{0x05, 0xF000FF54}, {0x08, 0xF000FEA5}, {0x09, 0xF000E987}, {0x0A, 0xF000FF55}};
    for (const auto& f : fixed) EXPECT_EQ(RealGetVec(f.vec), f.target) << "vector " << int(f.vec);
    // The timer stub: STI, callback, then INT 1Ch; the keyboard stub reads port 60h first.
    EXPECT_EQ(phys_readb(0xFFEA5), 0xFB);
    // FFEA5h is F000:FEA5, the target of vector 08h above: FBh is STI and FEh starts the callback
    // instruction.
    EXPECT_EQ(phys_readb(0xFFEA6), 0xFE);
    // F000:E987 is the target of vector 09h: 50h is PUSH AX, which keeps AX before E4h, IN AL from
    // a port, overwrites AL.
    EXPECT_EQ(phys_readb(0xFE987), 0x50);
    EXPECT_EQ(phys_readb(0xFE988), 0xE4);
    // Every BIOS vector lands in the ROM segment.
    for (uint8_t vec : {0x0B, 0x0C, 0x0D, 0x0F, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x1A, 0x1C, 0x70, 0x71,
                        0x72, 0x73})
        EXPECT_EQ(RealSeg(RealGetVec(vec)), 0xF000) << "vector " << int(vec);
    EXPECT_EQ(RealGetVec(0x0B), RealGetVec(0x73)) << "one default IRQ handler";
    // The memory size old programs read 12h bytes into the INT 12h code.
    EXPECT_EQ(phys_readw(Real2Phys(RealGetVec(0x12)) + 0x12), 0x0020);
}

// Fields are offsets into the BIOS data area at physical 400h. Ring head and tail are equal, which
// means empty, and the ring from 1Eh to 3Eh covers 32 bytes, or 16 key words. In the equipment
// word D026h, bits 9-11 are 0, in line with the empty COM port list.
TEST_F(BiosTest, DataAreaAfterStartUp) {
    const struct {
        const char* name;
        uint16_t field;
        uint32_t width;
        uint32_t value;
    } cases[] = {
        {"COM ports", 0x00, 4, 0},
        {"LPT ports (none answer)", 0x08, 4, 0},
        {"equipment", 0x10, 2, 0xD026},
        {"memory size", 0x13, 2, 640},
        {"ring head", 0x1A, 2, 0x1E},
        {"ring tail", 0x1C, 2, 0x1E},
        {"timer ticks at noon", 0x6C, 4, 786521},
        {"midnight", 0x70, 1, 0},
        {"hard disks", 0x75, 1, 2},
        {"LPT time-outs", 0x78, 2, 0x0101},
        {"LPT3 time-out", 0x7A, 1, 1},
        {"COM time-outs", 0x7C, 4, 0x01010101},
        {"ring start", 0x80, 2, 0x1E},
        {"ring end", 0x82, 2, 0x3E},
        {"keyboard flags 3", 0x96, 1, 0x10},
        {"LED flags", 0x97, 1, 0x10},
        {"DAC off", 0xD4, 1, 0},
    };
    for (const auto& c : cases) {
        // The width picks the size of the read, so that a one-byte field such as the midnight flag
        // at 70h is not compared together with its neighbours.
        uint32_t got = c.width == 1 ? phys_readb(0x400 + c.field) : c.width == 2 ? phys_readw(0x400 + c.field) : phys_readd(0x400 + c.field);
        EXPECT_EQ(got, c.value) << c.name;
    }
    // On VGA bits 4-5 of the equipment byte are masked out of the CMOS copy: 26h becomes 06h.
    EXPECT_EQ(Cmos(0x14), 0x06) << "equipment mirror without the display bits";
    // Guest code sees the same through INT 11h and INT 12h.
    EXPECT_EQ(CallBios(0x11, BiosRegs{}).ax, 0xD026);
    // The size is in KB, the same 640 as the word at 413h.
    EXPECT_EQ(CallBios(0x12, BiosRegs{}).ax, 640);
}

// The rows differ in a few bits. Hercules has both display bits set (36h in the low byte), PCjr
// adds bit 8 (D126h), and EGA drops the display bits from CMOS register 14h as VGA does. Tandy
// reports 624 KB, 16 KB below the full 640.
TEST_F(BiosTest, MachineKindsInRomAndEquipment) {
    const struct {
        MachineKind kind;
        uint8_t model;
        uint16_t equipment;
        uint16_t memory;
        uint8_t cmos14;
    } cases[] = {
        {MACHINE_HERCULES, 0xFC, 0xD036, 640, 0x36},
        {MACHINE_CGA, 0xFC, 0xD026, 640, 0x26},
        {MACHINE_TANDY, 0xFF, 0xD026, 624, 0x26},
        {MACHINE_PCJR, 0xFD, 0xD126, 640, 0x26},
        {MACHINE_EGA, 0xFC, 0xD026, 640, 0x06},
    };
    for (const auto& c : cases) {
        // The machine from SetUp or from the previous row goes first, and the last one is left for
        // the fixture's TearDown.
        TearDownBiosMachine();
        SetUpBiosMachine(c.kind, 4);
        EXPECT_EQ(phys_readb(0xFFFFE), c.model) << c.kind;
        EXPECT_EQ(phys_readw(0x410), c.equipment) << c.kind;
        EXPECT_EQ(phys_readw(0x413), c.memory) << c.kind;
        EXPECT_EQ(Cmos(0x14), c.cmos14) << c.kind;
        const bool tandy = c.kind == MACHINE_TANDY || c.kind == MACHINE_PCJR;
        // The word at 415h holds the full 640 KB on the Tandy and PCjr kinds, so on Tandy it
        // differs from the 624 KB at 413h.
        EXPECT_EQ(phys_readw(0x415), tandy ? 640 : 0) << c.kind;
        if (c.kind == MACHINE_PCJR) {
            // The PCjr's reset jump has its own target, F000:0043, where another far jump (EAh)
            // must be waiting.
            EXPECT_EQ(phys_readd(0xFFFF1), 0xF0000043u) << "reset through F000:0043";
            EXPECT_EQ(phys_readb(0xF0043), 0xEA);
            EXPECT_EQ(RealSeg(RealGetVec(0x0E)), 0xF000) << "keyboard IRQ 6";
        }
    }
}

TEST_F(BiosTest, ComPortsAndEquipmentCount) {
    // A gap in the list stays a gap: COM2 reads 0 and the third port keeps its own slot at 404h.
    // The count covers the nonzero entries, here 2, which adds 2 << 9 = 400h and makes the
    // equipment word D426h.
    const uint16_t ports[4] = {0x3F8, 0, 0x3E8, 0};
    BIOS_SetComPorts(ports);
    EXPECT_EQ(phys_readw(0x400), 0x3F8);
    EXPECT_EQ(phys_readw(0x402), 0);
    EXPECT_EQ(phys_readw(0x404), 0x3E8);
    EXPECT_EQ(phys_readw(0x410), 0xD026 | (2 << 9)) << "count 2 in bits 9-11, the rest kept";
    const uint16_t none[4] = {0, 0, 0, 0};
    BIOS_SetComPorts(none);
    EXPECT_EQ(phys_readw(0x410), 0xD026);

    // The serial module hands its ports over when it starts.
    const SERIAL_PortSetting settings[SERIAL_PORTS] = {{"dummy", ""}, {"dummy", ""}, {"disabled", ""}, {"disabled", ""}};
    uint16_t bios[SERIAL_PORTS];
    // SERIAL_Setup fills the array with one base address per port. The two disabled ports must not
    // count, so the equipment field comes to 2.
    SERIAL_Setup(settings, bios);
    BIOS_SetComPorts(bios);
    EXPECT_EQ(phys_readw(0x400), 0x3F8);
    EXPECT_EQ(phys_readw(0x402), 0x2F8);
    EXPECT_EQ((phys_readw(0x410) >> 9) & 7, 2);
    SERIAL_Release();
}

TEST_F(BiosTest, ParallelPortProbe) {
    // A device answering at 378h (the Disney Sound Source's port) becomes LPT1; one port still
    // reports 11b in bits 14-15.
    IO_ReadHandleObject reader;
    reader.Install(0x378, [](uint32_t, uint32_t) -> uint32_t { return 0x00; }, IO_WIDTH_BYTE);
    // The ports are probed during BIOS_Setup, so the read handler has to be installed before this
    // call to be found.
    BIOS_Setup();
    EXPECT_EQ(phys_readw(0x408), 0x378);
    EXPECT_EQ(phys_readw(0x40A), 0);
    EXPECT_EQ(phys_readw(0x410) >> 14, 3);
    IO_ReadHandleObject second;
    second.Install(0x3BC, [](uint32_t, uint32_t) -> uint32_t { return 0x00; }, IO_WIDTH_BYTE);
    BIOS_Setup();
    EXPECT_EQ(phys_readw(0x408), 0x378);
    // The port added second takes the next slot and leaves 378h as LPT1.
    EXPECT_EQ(phys_readw(0x40A), 0x3BC);
    EXPECT_EQ(phys_readw(0x410) >> 14, 1) << "exactly two ports";
}

TEST_F(BiosTest, TickCountFromTheHostClock) {
    const struct {
        uint32_t h, m, s, ms, ticks;
    } cases[] = {
        {0, 0, 0, 0, 0}, {12, 0, 0, 0, 786521}, {23, 59, 59, 854, 0x1800B0}, {23, 59, 59, 999, 0x1800B2},
    };
    // The expected counts are whole ticks of about 18.2065 per second, rounded down. Noon is 43200
    // s, or 786521.3 ticks. The last 146 ms of the day already reach 1800B0h, the count at which
    // the timer interrupt rolls over, and 999 ms gives two ticks more.
    for (const auto& c : cases) EXPECT_EQ(BIOS_TicksForTime(c.h, c.m, c.s, c.ms), c.ticks) << c.h << ":" << c.m;
}

// DOS starts from the host's local date, which the BIOS start-up hands it.
TEST_F(BiosTest, StartUpDateReachesDos) {
    EXPECT_EQ(dos.date_year, 2024);
    EXPECT_EQ(dos.date_month, 3);
    EXPECT_EQ(dos.date_day, 15);
}

void JustBeforeMidnight(std::tm& out, uint32_t& ms) {
    out = std::tm{};
    // std::tm counts years from 1900 and months from 0, so month 11 is December.
    out.tm_year = 2024 - 1900;
    out.tm_mday = 31;
    out.tm_mon = 11;
    out.tm_hour = 23;
    out.tm_min = 59;
    out.tm_sec = 59;
    ms = 900;
}

TEST_F(BiosTest, StartJustBeforeMidnightRollsOverAtTheFirstTick) {
    TearDownBiosMachine();
    SetUpBiosMachine(MACHINE_VGA, 4, JustBeforeMidnight);
    EXPECT_EQ(phys_readd(0x46C), 0x1800B0u) << "a full day of ticks already";
    // The count starts at 1800B0h and this tick would make it 1800B1h, so the rollover has to
    // catch values above a full day as well as an exact match.
    CALLBACK_RunRealInt(0x08);
    EXPECT_EQ(phys_readd(0x46C), 0u);
    EXPECT_EQ(phys_readb(0x470), 1);
}

TEST_F(BiosTest, TimerInterruptCountsAndRollsOverAtMidnight) {
    // One tick below a full day: the next interrupt reaches 1800B0h, which restarts the count at 0
    // and sets the midnight flag at 470h.
    phys_writed(0x46C, 0x1800AF);
    CALLBACK_RunRealInt(0x08);
    EXPECT_EQ(phys_readd(0x46C), 0u);
    EXPECT_EQ(phys_readb(0x470), 1);
    // AX is 0, so both calls are AH=00h, which returns the count in CX:DX and the midnight flag in
    // AL.
    const BiosCallResult r = CallBiosInterrupt(0x1A, BiosRegs{}, 2);
    EXPECT_EQ(r.first.al(), 1) << "first read after midnight";
    EXPECT_EQ(r.second.al(), 0) << "cleared by the first";
    EXPECT_LE(r.second.dx, 2) << "ticks restarted from 0";

    // INT 1Ah AH=01h sets the count; the 18.2 Hz timer interrupt counts on from there.
    BiosRegs set;
    set.ax = 0x0100;
    // CX is the high word and DX the low one, so the count becomes 10000h, the base subtracted
    // below.
    set.cx = 0x0001;
    set.dx = 0x0000;
    CallBios(0x1A, set);
    const uint32_t start = PIC_Ticks;
    LoadBiosProgram("bios_keys");  // waits about two seconds of ticks for a key that never comes
    RunBiosProgram();
    const uint32_t ticks = phys_readd(0x46C) - 0x10000;
    const uint32_t ms = PIC_Ticks - start;
    EXPECT_NEAR(ticks, ms * 0.0182065, 2.0);
    // The comparison above would also pass if the program returned at once, with 0 ticks in 0 ms.
    // Two seconds at 18.2 Hz are about 36 ticks, which proves that the wait took place.
    EXPECT_GE(ticks, 36u);
}

TEST_F(BiosTest, FloppyMotorCountRunsDownOffVga) {
    // VGA: the count stays 0.
    CALLBACK_RunRealInt(0x08);
    EXPECT_EQ(phys_readb(0x440), 0);
    TearDownBiosMachine();
    SetUpBiosMachine(MACHINE_CGA, 4);
    // The low four bits are the running motors, all set here. The count at 440h is 0, so the first
    // tick wraps it to FFh, 254 more bring it to 1 with the motors still on, and the last one
    // takes it to 0 and clears them.
    phys_writeb(0x43F, 0x0F);
    CALLBACK_RunRealInt(0x08);
    EXPECT_EQ(phys_readb(0x440), 0xFF);
    for (int i = 0; i < 254; i++) CALLBACK_RunRealInt(0x08);
    EXPECT_EQ(phys_readb(0x43F), 0x0F);
    CALLBACK_RunRealInt(0x08);
    EXPECT_EQ(phys_readb(0x43F), 0x00) << "motors off when the count runs out";
}

void FixedClock(std::tm& out) {
    out = std::tm{};
    out.tm_year = 2025 - 1900;
    out.tm_mon = 6;
    out.tm_mday = 4;
    out.tm_hour = 13;
    out.tm_min = 45;
    out.tm_sec = 30;
}

TEST_F(BiosTest, ClockReadsTheCmos) {
    // With this source the clock stands at 13:45:30. In BCD the digits read straight off the
    // registers: CX=1345h and DH=30h for the time, CX=2025h and DX=0704h for the date.
    CMOS_SetTimeSource(FixedClock);
    const struct {
        const char* name;
        uint16_t ax;
        uint16_t cx, dx;
    } cases[] = {
        {"time (BCD)", 0x0200, 0x1345, 0x3000},
        {"date (BCD)", 0x0400, 0x2025, 0x0704},
    };
    for (const auto& c : cases) {
        BiosRegs in;
        in.ax = c.ax;
        // Carry goes in set, so finding it clear afterwards shows that the service cleared it
        // itself.
        in.flags = 0x0203;  // carry set on entry
        const BiosRegs out = CallBios(0x1A, in);
        EXPECT_FALSE(out.cf()) << c.name;
        EXPECT_EQ(out.cx, c.cx) << c.name;
        EXPECT_EQ(out.dx, c.dx) << c.name;
    }
    // The test takes its own clock out again rather than leave FixedClock in place for later
    // tests.
    CMOS_SetTimeSource(nullptr);
}

}  // namespace
