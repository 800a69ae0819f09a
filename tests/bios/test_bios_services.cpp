// INT 14h, 15h, 17h, 1Ah and 70h as guest code calls them on a bare machine with the BIOS, and
// the worst register values a guest can hand each service family.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "bios/bios_internal.h"
#include "cpu/cpu.h"
#include "hardware/joystick.h"
#include "hardware/serialport.h"
#include "support/bios_machine.h"

namespace {

using namespace guesttest;

// Fixture for the tests below: each one starts on its own VGA machine, torn down afterwards. A
// test loads registers with Regs, issues the interrupt through CallBios and then checks the
// returned registers, the BIOS data area, guest memory or the interrupt controllers. Devices that
// a test adds itself, such as a joystick or a serial port, are not covered by TearDown and are
// released in the test.
class BiosServicesTest : public ::testing::Test {
protected:
    void SetUp() override { SetUpBiosMachine(MACHINE_VGA, 16); }
    void TearDown() override { TearDownBiosMachine(); }

    // The argument order is AX, BX, CX, DX, ES, SI, so ES comes before SI. Flags keep the BiosRegs
    // default; a test that depends on an incoming flag sets it on the result.
    static BiosRegs Regs(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, uint16_t es = 0,
                         uint16_t si = 0) {
        BiosRegs r;
        r.ax = ax;
        r.bx = bx;
        r.cx = cx;
        r.dx = dx;
        r.es = es;
        r.si = si;
        return r;
    }
};

// A call that has not returned when the alarm rings ends the test program with its case named,
// instead of leaving it to ctest's timeout.
constexpr unsigned kCallSeconds = 10;
// A signal handler receives no context beyond the signal number, so the name of the running case
// reaches it through this global. It has to be set before the alarm is started.
const char* runningCase = "";
// Runs inside a signal handler, possibly in the middle of an emulated call, so it keeps to write
// and _exit and avoids stdio and gtest. Exit status 1 means the message was printed, 2 that even
// writing it failed.
void CallTookTooLong(int) {
    // The seconds are spelled out here and do not follow kCallSeconds; change both together.
    static const char kText[] = ": the call did not return within 10 s\n";
    if (write(2, runningCase, std::strlen(runningCase)) < 0 || write(2, kText, sizeof(kText) - 1) < 0) _exit(2);
    _exit(1);
}

TEST_F(BiosServicesTest, SystemServicesAnswerAsTabled) {
    // The rows run in order on one machine and the A20 rows depend on it: the state query expects
    // 1 because the row before it opened the gate.
    const struct Case {
        const char* name;
        BiosRegs in;
        uint16_t ax;
        bool cf;
    } cases[] = {
        {"A20 close", Regs(0x2400), 0x0000, false},
        {"A20 open", Regs(0x2401), 0x0001, false},
        {"A20 state after opening", Regs(0x2402), 0x0001, false},
        {"A20 support", Regs(0x2403), 0x0003, false},
        {"keyboard intercept passes the code on", Regs(0x4F1E), 0x4F1E, true},
        {"extended memory size", Regs(0x8800), 15 * 1024, false},
        {"device busy", Regs(0x9000), 0x0000, false},
        {"interrupt complete", Regs(0x9100), 0x0000, false},
        {"E801h is not served", Regs(0xE801), 0x8601, true},
        {"C3h watchdog", Regs(0xC300), 0x8600, true},
        {"unknown function", Regs(0x5500), 0x8600, true},
    };
    for (const Case& c : cases) {
        const BiosRegs out = CallBios(0x15, c.in);
        EXPECT_EQ(out.cf(), c.cf) << c.name;
        // This answer comes back in BX, with only AH defined as zero, so the ax column of the row
        // is not compared.
        if (std::string(c.name) == "A20 support") {
            EXPECT_EQ(out.bx, 0x0003) << c.name;
            EXPECT_EQ(out.ah(), 0) << c.name;
        } else {
            EXPECT_EQ(out.ax, c.ax) << c.name;
        }
    }
    // Unknown functions also clear ZF on VGA.
    BiosRegs zf = Regs(0x5500);
    // 0242h has ZF (40h) and IF (200h) set. ZF has to be set on entry, or a service that left it
    // alone would pass too.
    zf.flags = 0x0242;
    EXPECT_FALSE(CallBios(0x15, zf).zf());
}

TEST_F(BiosServicesTest, ExtendedMemoryHiddenWhileAManagerOwnsIt) {
    // The calls work as a counter, not a switch: one take makes function 88h report 0 KB, and the
    // matching release brings back 15 * 1024 = 15360 KB, the 16 MB machine less its first
    // megabyte.
    BIOS_ZeroExtendedSize(true);
    EXPECT_EQ(CallBios(0x15, Regs(0x8800)).ax, 0);
    BIOS_ZeroExtendedSize(false);
    BIOS_ZeroExtendedSize(false);  // not below zero
    EXPECT_EQ(CallBios(0x15, Regs(0x8800)).ax, 15 * 1024);
    // This take shows that the surplus release was ignored. Had the count gone to -1, it would
    // only come back to 0 and the memory would still be reported.
    BIOS_ZeroExtendedSize(true);
    EXPECT_EQ(CallBios(0x15, Regs(0x8800)).ax, 0) << "one take after two releases hides it again";
}

TEST_F(BiosServicesTest, JoystickService) {
    // DX selects the subfunction: 0 reads the buttons, 1 the positions. No joystick has been set
    // up yet, so the call must fail with carry.
    const BiosRegs none = CallBios(0x15, Regs(0x8400, 0, 0, 0x0000));
    EXPECT_TRUE(none.cf()) << "no stick";
    EXPECT_EQ(none.ax, 0x00F0);
    EXPECT_EQ(none.dx, 0x0201);

    JOYSTICK_Setup(JOYSTICK_Settings{});
    JOYSTICK_Enable(0, true);
    // The axes are pushed to opposite ends so that swapped X and Y values would show up as 1 and
    // 255.
    JOYSTICK_Move_X(0, 1.0f);
    JOYSTICK_Move_Y(0, -1.0f);
    const BiosRegs pos = CallBios(0x15, Regs(0x8400, 0, 0, 0x0001));
    EXPECT_FALSE(pos.cf());
    EXPECT_EQ(pos.ax, 255) << "128 + 127";
    EXPECT_EQ(pos.bx, 1) << "128 - 127";
    EXPECT_EQ(pos.cx, 0) << "stick 1 off";
    EXPECT_EQ(pos.dx, 0);
    const BiosRegs buttons = CallBios(0x15, Regs(0x8400, 0, 0, 0x0000));
    EXPECT_FALSE(buttons.cf());
    EXPECT_EQ(buttons.al() & 0x0F, 0);
    // The stick was set up by this test and not by the fixture, so it is disabled and released
    // here to keep it from reaching later tests.
    JOYSTICK_Enable(0, false);
    JOYSTICK_Release();
}

TEST_F(BiosServicesTest, ConfigurationTable) {
    // The function is called twice in one program, so the second answer shows whether the table is
    // built again or the first segment is handed out once more.
    const BiosCallResult r = CallBiosInterrupt(0x15, Regs(0xC000), 2);
    EXPECT_FALSE(r.first.cf());
    EXPECT_EQ(r.first.ah(), 0);
    EXPECT_EQ(r.first.bx, 0);
    EXPECT_EQ(r.first.es, r.second.es) << "one paragraph taken once";
    // BX came back as 0, so the table starts at offset 0 of the returned segment.
    const PhysPt t = PhysMake(r.first.es, 0);
    const uint8_t expected[10] = {0x08, 0x00, 0xFC, 0x00, 0x01, 0x70, 0x40, 0x00, 0x00, 0x00};
    for (uint32_t i = 0; i < 10; i++) EXPECT_EQ(phys_readb(t + i), expected[i]) << "byte " << i;
}

TEST_F(BiosServicesTest, PointingDeviceFunctions) {
    const struct Case {
        // Order matters, since the rows share one machine: enabling fails with AH = 05h until a
        // handler has been set with C207h, and the same call succeeds further down.
        const char* name;
        uint16_t ax, bx;
        uint8_t ah;
        bool cf;
    } cases[] = {
        {"enable without a handler", 0xC200, 0x0100, 0x05, true},
        {"disable", 0xC200, 0x0000, 0x00, false},
        {"bad BH", 0xC200, 0x0200, 0x01, true},
        {"reset", 0xC201, 0x0000, 0x00, false},
        {"sample rate", 0xC202, 0x0000, 0x00, false},
        {"resolution", 0xC203, 0x0000, 0x00, false},
        {"device type", 0xC204, 0x1200, 0x00, false},
        {"initialise with 3-byte packets", 0xC205, 0x0300, 0x00, false},
        {"initialise otherwise", 0xC205, 0x0400, 0x02, true},
        {"extended 1", 0xC206, 0x0100, 0x00, false},
        {"extended 3", 0xC206, 0x0300, 0x01, true},
        {"set handler", 0xC207, 0x0010, 0x00, false},
        {"enable with a handler", 0xC200, 0x0100, 0x00, false},
        {"beyond the table", 0xC2FF, 0x0000, 0x01, true},
    };
    for (const Case& c : cases) {
        BiosRegs in = Regs(c.ax, c.bx);
        // Only the "set handler" row gives ES:BX a meaning: with BX = 0010h the handler is
        // 3000:0010. A non-null pointer is needed there for the later enable to succeed.
        in.es = 0x3000;
        const BiosRegs out = CallBios(0x15, in);
        EXPECT_EQ(out.ah(), c.ah) << c.name;
        EXPECT_EQ(out.cf(), c.cf) << c.name;
        if (c.ax == 0xC201) {
            EXPECT_EQ(out.bx, 0x00AA) << c.name;
        }
        // Only BH, the device type, is compared here; BL is left unchecked.
        if (c.ax == 0xC204) {
            EXPECT_EQ(out.bx >> 8, 0) << c.name;
        }
    }
}

TEST_F(BiosServicesTest, WaitFunctionWaits) {
    // CX:DX is the wait in microseconds. For the 100 ms row, 1 * 65536 + 86A0h (34464) = 100000.
    // The bounds are in milliseconds of emulated time and leave room for the call itself and for
    // where in a tick it begins.
    const struct Case {
        const char* name;
        uint16_t cx, dx;
        uint32_t min_ms, max_ms;
    } cases[] = {
        {"1 ms", 0, 1000, 0, 3},
        {"10 ms", 0, 10000, 9, 13},
        {"100 ms", 1, 0x86A0, 99, 103},
    };
    for (const Case& c : cases) {
        // PIC_Ticks counts emulated milliseconds, so the limits hold whatever the speed of the
        // host.
        const uint32_t start = PIC_Ticks;
        const BiosRegs out = CallBios(0x15, Regs(0x8600, 0, c.cx, c.dx));
        const uint32_t took = PIC_Ticks - start;
        EXPECT_FALSE(out.cf()) << c.name;
        EXPECT_GE(took, c.min_ms) << c.name;
        EXPECT_LE(took, c.max_ms) << c.name;
        EXPECT_EQ(phys_readb(0x4A0), 0) << c.name << ": no wait left armed";
    }
    // The slave controller's IRQ 8 was unmasked for the clock interrupt.
    EXPECT_EQ(pics[1].imr & 1, 0);

    // Without the clock interrupt (the cascade masked) the time limit still ends the wait.
    IO_WriteB(0x21, static_cast<uint8_t>(IO_ReadB(0x21) | 0x04));
    // With bit 2 of the master mask set, no slave request reaches the processor, IRQ 8 included.
    // Returning within 3 ms therefore shows the time limit at work and not the clock interrupt.
    const uint32_t start = PIC_Ticks;
    const BiosRegs out = CallBios(0x15, Regs(0x8600, 0, 0, 1000));
    EXPECT_FALSE(out.cf());
    EXPECT_LE(PIC_Ticks - start, 3u);
    EXPECT_EQ(phys_readb(0x4A0), 0) << "cancelled at the time limit";
}

TEST_F(BiosServicesTest, ZeroWaitStaysArmedUntilTheClockInterrupt) {
    // Both calls are made by one program. The first returns at once and leaves its wait armed, so
    // the second finds the timer taken and is refused with AH = 83h.
    const BiosCallResult r = CallBiosInterrupt(0x15, Regs(0x8600, 0, 0, 0), 2);
    EXPECT_FALSE(r.first.cf());
    EXPECT_TRUE(r.second.cf());
    EXPECT_EQ(r.second.ah(), 0x83);
    // The next clock interrupt ends it and sets the function's own flag byte.
    RunBiosProgram("bios_keys");  // some emulated time with interrupts on
    EXPECT_EQ(phys_readb(0x4A0), 0);
    EXPECT_EQ(phys_readb(0x4A1), 0x80);
    // A wait is accepted again only if the clock interrupt really gave the timer up; otherwise
    // this call would fail like the second one above.
    EXPECT_FALSE(CallBios(0x15, Regs(0x8600, 0, 0, 1000)).cf()) << "free again";
}

TEST_F(BiosServicesTest, EventWaitSetsTheCallersFlag) {
    // 30010h is 3000:0010, the ES:BX flag address passed below. It starts as 01h so that the final
    // 81h tells setting bit 7 apart from overwriting the byte.
    phys_writeb(0x30010, 0x01);
    const BiosRegs armed = CallBios(0x15, Regs(0x8300, 0x0010, 0, 3000, 0x3000));
    EXPECT_FALSE(armed.cf());
    // The 3000 microsecond wait is still pending, so a second request is refused with AH = 80h,
    // unlike function 86h, which reports 83h in the same situation.
    const BiosRegs busy = CallBios(0x15, Regs(0x8300, 0x0010, 0, 3000, 0x3000));
    EXPECT_TRUE(busy.cf());
    EXPECT_EQ(busy.ah(), 0x80);
    // IRQ 8 is the caller's to unmask for function 83h.
    IO_WriteB(0xA1, static_cast<uint8_t>(IO_ReadB(0xA1) & ~1));
    RunBiosProgram("bios_keys");  // some emulated time with interrupts on
    EXPECT_EQ(phys_readb(0x30010), 0x81) << "bit 7 set, the rest kept";
    EXPECT_EQ(phys_readb(0x4A0), 0);
    // Cancel with nothing running, then arm again.
    EXPECT_FALSE(CallBios(0x15, Regs(0x8301)).cf());
    // Arming must work after the earlier event has expired, and the cancel that follows has to
    // clear the active byte at 4A0h before the 3 ms are over.
    EXPECT_FALSE(CallBios(0x15, Regs(0x8300, 0x0010, 0, 3000, 0x3000)).cf());
    EXPECT_FALSE(CallBios(0x15, Regs(0x8301)).cf());
    EXPECT_EQ(phys_readb(0x4A0), 0);
}

TEST_F(BiosServicesTest, ExtendedMemoryCopy) {
    // Descriptor table at 3000:0000: source at +10h, destination at +18h.
    const PhysPt gdt = 0x30000;
    // Clears six 8-byte descriptors. The helper below does not write byte 6 of a descriptor and
    // relies on its being zero.
    for (uint32_t i = 0; i < 0x30; i++) phys_writeb(gdt + i, 0);
    // Fills a descriptor with limit FFFFh and access byte 93h, splitting the base over three
    // places: bits 0-15 at +2, 16-23 at +4 and 24-31 at +7. Base 200000h becomes 0000h, 20h and
    // 00h.
    auto descriptor = [&](uint32_t at, uint32_t base) {
        phys_writew(gdt + at, 0xFFFF);
        phys_writew(gdt + at + 2, static_cast<uint16_t>(base));
        phys_writeb(gdt + at + 4, static_cast<uint8_t>(base >> 16));
        phys_writeb(gdt + at + 5, 0x93);
        phys_writeb(gdt + at + 7, static_cast<uint8_t>(base >> 24));
    };
    descriptor(0x10, 0x200000);
    // This destination has address bit 20 set. With the A20 gate closed it would wrap to address
    // 0, so the gate matters for the copy and its state is checked afterwards.
    descriptor(0x18, 0x00100000);
    for (uint32_t i = 0; i < 0x200; i++) phys_writeb(0x200000 + i, static_cast<uint8_t>(i * 7 + 1));
    // CX = 0100h words is 200h bytes, so this is the first byte past the block. Its counterpart at
    // 100200h must stay 0.
    phys_writeb(0x200200, 0x55);
    BiosRegs in = Regs(0x8700, 0, 0x0100, 0, 0x3000, 0);
    // AL is filled with FFh so that the AX = 0 check covers the whole register and not just the
    // status in AH.
    in.ax = 0x87FF;
    const BiosRegs out = CallBios(0x15, in);
    EXPECT_FALSE(out.cf());
    EXPECT_EQ(out.ax, 0);
    for (uint32_t i = 0; i < 0x200; i++) ASSERT_EQ(phys_readb(0x100000 + i), static_cast<uint8_t>(i * 7 + 1)) << i;
    EXPECT_EQ(phys_readb(0x100200), 0) << "no more than CX words";
    EXPECT_FALSE(MEM_A20_Enabled()) << "gate state restored";

    // The source begins with 01h, so copying even one word would replace this ABh. A count of zero
    // must succeed and move nothing.
    phys_writeb(0x100000, 0xAB);
    in.cx = 0;
    const BiosRegs none = CallBios(0x15, in);
    EXPECT_EQ(none.ax, 0);
    EXPECT_EQ(phys_readb(0x100000), 0xAB);
}

TEST_F(BiosServicesTest, SerialService) {
    // DX beyond COM4 and a missing port change nothing, not even the carry.
    const struct {
        const char* name;
        BiosRegs in;
    } ignored[] = {{"DX = 4", Regs(0x0300, 0, 0, 4)}, {"AH = 4", Regs(0x0400)}, {"no COM1", Regs(0x0300)}};
    for (const auto& c : ignored) {
        BiosRegs in = c.in;
        // 0203h has the carry set on entry. An ignored call must hand it back still set, along
        // with an unchanged AX.
        in.flags = 0x0203;
        const BiosRegs out = CallBios(0x14, in);
        EXPECT_EQ(out.ax, in.ax) << c.name;
        EXPECT_TRUE(out.cf()) << c.name;
    }

    const SERIAL_PortSetting settings[SERIAL_PORTS] = {{"dummy", ""}, {"disabled", ""}, {"disabled", ""},
                                                       {"disabled", ""}};
    uint16_t bios[SERIAL_PORTS];
    // SERIAL_Setup fills the array of port addresses that BIOS_SetComPorts then takes, so the two
    // calls cannot be swapped. Until then INT 14h finds no COM1, as the loop above expects.
    SERIAL_Setup(settings, bios);
    BIOS_SetComPorts(bios);
    // E3h is 111 00 0 11 in binary: 9600 baud, no parity, one stop bit, 8 data bits. The carry is
    // set on entry so that a served call can be seen to clear it.
    BiosRegs init = Regs(0x00E3);
    init.flags = 0x0203;
    const BiosRegs out = CallBios(0x14, init);
    EXPECT_FALSE(out.cf());
    EXPECT_EQ(IO_ReadB(0x3FB), 0x03) << "8 bits, no parity, 1 stop bit";
    // Bit 7 of the line control register switches 3F8h and 3F9h to the baud rate divisor: 115200 /
    // 9600 = 12. It has to be cleared again before sending, or the data byte would land in the
    // divisor.
    IO_WriteB(0x3FB, 0x83);
    EXPECT_EQ(IO_ReadB(0x3F8), 12) << "9600 baud";
    EXPECT_EQ(IO_ReadB(0x3F9), 0);
    IO_WriteB(0x3FB, 0x03);
    EXPECT_EQ(out.ah(), IO_ReadB(0x3FD)) << "line status";

    // Nothing answers on the line: a send gives up after the one-second time-out.
    const uint32_t start = PIC_Ticks;
    const BiosRegs sent = CallBios(0x14, Regs(0x0141));
    // Bit 7 of AH is the time-out flag of INT 14h.
    EXPECT_NE(sent.ah() & 0x80, 0);
    EXPECT_GE(PIC_Ticks - start, 1000u);
    EXPECT_LE(PIC_Ticks - start, 1010u);
    SERIAL_Release();
}

TEST_F(BiosServicesTest, PrinterService) {
    // AL comes back unchanged in these rows. Printing 'A' (AH = 00h) returns AH = 01h and the
    // status call returns 00h, while functions 01h and 05h return AX as it went in.
    const struct {
        uint16_t ax, expected;
    } cases[] = {{0x0041, 0x0141}, {0x0200, 0x0000}, {0x0100, 0x0100}, {0x0500, 0x0500}};
    for (const auto& c : cases) EXPECT_EQ(CallBios(0x17, Regs(c.ax)).ax, c.expected) << std::hex << c.ax;
}

TEST_F(BiosServicesTest, TimeServiceMisc) {
    BiosRegs pci = Regs(0xB101);
    EXPECT_TRUE(CallBios(0x1A, pci).cf()) << "no PCI BIOS";
    BiosRegs dac = Regs(0x8100);
    // The carry is clear on entry, so finding it clear afterwards together with an unchanged AX
    // means the call was ignored.
    dac.flags = 0x0202;
    const BiosRegs out = CallBios(0x1A, dac);
    EXPECT_EQ(out.ax, 0x8100) << "no DAC: nothing";
    EXPECT_FALSE(out.cf());
}

TEST_F(BiosServicesTest, DefaultIrqServiceMasksAStrayLine) {
    // Vector 0Bh is that of IRQ 3 (08h + 3). Calling it as a software interrupt leaves no line in
    // service, which the handler records as FFh at 46Bh.
    CALLBACK_RunRealInt(0x0B);
    EXPECT_EQ(phys_readb(0x46B), 0xFF) << "nothing in service";
    PIC_SetIRQMask(3, false);
    PIC_ActivateIRQ(3);
    // INT 11h only gives the guest something to run, so that the pending IRQ 3 is delivered. The
    // handler then records the line as a bit: 1 << 3 = 08h.
    CallBios(0x11, Regs(0));
    EXPECT_EQ(phys_readb(0x46B), 0x08);
    EXPECT_NE(pics[0].imr & 0x08, 0) << "IRQ 3 masked again";
    EXPECT_EQ(pics[0].isr, 0);
    // A stray slave line: masked at the slave, both controllers acknowledged.
    PIC_SetIRQMask(11, false);
    PIC_ActivateIRQ(11);
    CallBios(0x11, Regs(0));
    EXPECT_NE(pics[1].imr & 0x08, 0);
    EXPECT_EQ(pics[1].isr, 0);
    EXPECT_EQ(pics[0].isr, 0);
}

TEST_F(BiosServicesTest, RebootEntryOnlyReports) {
    // INT 19h comes back to its caller, the text printed by teletype on page 0.
    const BiosRegs out = CallBios(0x19, Regs(0x1234, 0x5678));
    EXPECT_EQ(out.bx, 0);
    EXPECT_EQ(out.ax, 0x0E00 | 'd') << "the last character of the notice";
}

// The worst values a guest can pass each family: nothing may stop the machine or reach outside
// guest memory; a refused call reports its error.
TEST_F(BiosServicesTest, WorstGuestValues) {
    const struct Case {
        const char* name;
        uint8_t intno;
        BiosRegs in;
        // Writes the row's guest memory after the machine has been rebuilt; null when registers
        // alone make the case. It is a plain function pointer, so the lambdas cannot capture
        // anything.
        void (*prepare)();
        bool expect_cf;
    } cases[] = {
        {"INT 15h 87h: 128 KB from the top of 4 GB", 0x15, Regs(0x8700, 0, 0xFFFF, 0, 0x3000, 0),
         [] {
             // The source base is FFFFFFF0h, 16 bytes below 4 GB, while CX = FFFFh words asks for
             // 131070 bytes, so the range runs past the top of the address space.
             phys_writed(0x30012, 0xFFFFF0);
             phys_writeb(0x30017, 0xFF);
             phys_writed(0x3001A, 0xF00000);
             phys_writeb(0x3001F, 0x00);
         },
         false},
        {"INT 15h 87h: into the top of 4 GB", 0x15, Regs(0x8700, 0, 0xFFFF, 0, 0x3000, 0),
         [] {
             // Here the destination is FFFFFF00h, so the range passes 4 GB after 256 bytes.
             phys_writed(0x30012, 0x000000);
             phys_writeb(0x30017, 0x00);
             phys_writed(0x3001A, 0xFFFF00);
             phys_writeb(0x3001F, 0xFF);
         },
         false},
        {"INT 15h 87h: table at the end of the segment", 0x15, Regs(0x8700, 0, 0x0010, 0, 0xFFFF, 0xFFFF), nullptr,
         false},
        {"INT 15h 89h: no code segment at 30h", 0x15, Regs(0x8900, 0x2870, 0x0100, 0, 0x3000, 0),
         [] {
             for (uint32_t i = 0; i < 0x40; i++) phys_writeb(0x30000 + i, 0);
             // Limit 37h just reaches the last byte of the descriptor at 30h, which is present but
             // zeroed. The 17h of the next row ends after the third descriptor, so 30h lies
             // outside the table.
             phys_writew(0x30008, 0x0037);
             phys_writed(0x3000A, 0x031000);
             for (uint32_t i = 0; i < 0x40; i++) phys_writeb(0x31000 + i, 0);
         },
         true},
        {"INT 15h 89h: GDT too short for 30h", 0x15, Regs(0x8900, 0x2870, 0x0100, 0, 0x3000, 0),
         [] { phys_writew(0x30008, 0x0017); }, true},
        {"INT 15h 83h: flag pointer FFFF:FFFF", 0x15, Regs(0x8300, 0xFFFF, 0, 100, 0xFFFF, 0), nullptr, false},
        {"INT 15h C2h: AL = FFh", 0x15, Regs(0xC2FF), nullptr, true},
        {"INT 15h 84h: DX = FFFFh", 0x15, Regs(0x8400, 0, 0, 0xFFFF), nullptr, false},
        {"INT 14h: DX = FFFFh", 0x14, Regs(0x0100, 0, 0, 0xFFFF), nullptr, false},
        {"INT 16h 05h: tail at FFFEh", 0x16, Regs(0x0500, 0, 0x1234),
         [] { phys_writew(0x41C, 0xFFFE); }, false},
        {"INT 16h 01h: ring that never meets its tail", 0x16, Regs(0x0100),
         [] {
             // The head starts at 21h and moves by 2 between 1Fh and 41h, so it stays odd and can
             // never equal the even tail 40h. A scan that stops only when the two meet would not
             // end.
             phys_writew(0x480, 0x001F);
             phys_writew(0x482, 0x0041);
             phys_writew(0x41A, 0x0021);
             phys_writew(0x41C, 0x0040);
             for (uint32_t i = 0x41E; i < 0x450; i += 2) phys_writew(i, 0x27F0);  // all dropped
         },
         true},  // CF: head below tail
        {"INT 16h 03h: out-of-range rate and delay", 0x16, Regs(0x0305, 0xFFFF), nullptr, false},
        {"INT 1Ah: DAC call without a DAC", 0x1A, Regs(0x8300, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF), nullptr, false},
    };
    for (const Case& c : cases) {
        // The rows damage descriptor tables and keyboard pointers, so each one runs on a rebuilt
        // machine.
        SetUp();
        if (c.prepare) c.prepare();
        runningCase = c.name;
        // The handler and the case name must be in place before the alarm starts, since an
        // unhandled SIGALRM ends the process without naming the case.
        std::signal(SIGALRM, CallTookTooLong);
        alarm(kCallSeconds);
        const BiosRegs out = CallBios(c.intno, c.in);
        alarm(0);
        EXPECT_EQ(out.cf(), c.expect_cf) << c.name;
        EXPECT_FALSE(cpu.pmode) << c.name;
        TearDown();
    }
    // The loop has torn down its last machine, so another is built for the fixture's own TearDown.
    SetUp();
}

TEST_F(BiosServicesTest, RefusedProtectedModeSwitchLeavesTheMachineAlone) {
    // The GDT at 3100:0000 is long enough but its entry at 30h is null, which makes the service
    // refuse the switch.
    for (uint32_t i = 0; i < 0x40; i++) phys_writeb(0x30000 + i, 0);
    phys_writew(0x30008, 0x0037);
    phys_writed(0x3000A, 0x031000);
    const uint8_t imr = pics[0].imr;
    const BiosRegs out = CallBios(0x15, Regs(0x8900, 0x2870, 0x0100, 0, 0x3000, 0));
    EXPECT_TRUE(out.cf());
    EXPECT_EQ(out.ah(), 0xFF);
    EXPECT_EQ(pics[0].imr, imr) << "controllers not reprogrammed";
    // BX = 2870h carries the interrupt bases for a successful switch. The master still at 08h
    // shows the refusal came before they were applied.
    EXPECT_EQ(pics[0].vector_base, 0x08);
}

}  // namespace
