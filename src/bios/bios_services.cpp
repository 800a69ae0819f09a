// BIOS services behind INT 14h (serial), INT 15h (system), INT 17h (printer), INT 1Ah (clock and
// the Tandy DAC), INT 70h (real-time clock) and the DAC's own IRQ.
#include <cstring>

#include "bios/bios.h"
#include "bios/bios_internal.h"
#include "bios/mouse.h"
#include "cpu/callback.h"
#include "cpu/cpu.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "hardware/inout.h"
#include "hardware/joystick.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/support.h"

// ---- Constants ----

static const uint32_t kSerialBaud[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
// Dividing this by a rate gives the UART divisor: 9600 baud gives 12, 110 baud gives 1047 with the
// fraction dropped.
static const uint32_t kSerialClock = 115200;

// DMA page registers of the 8-bit channels 0-3.
static const uint16_t kDmaPageRegister[4] = {0x87, 0x83, 0x81, 0x82};

static const uint8_t kCmosSeconds = 0x00, kCmosMinutes = 0x02, kCmosHours = 0x04;
static const uint8_t kCmosDay = 0x07, kCmosMonth = 0x08, kCmosYear = 0x09, kCmosCentury = 0x32;
static const uint8_t kCmosStatusB = 0x0B, kCmosStatusC = 0x0C;
static const uint8_t kCmosPeriodicIrq = 0x40;  // status B bit 6

// Each periodic interrupt of the 1024 Hz clock counts this many microseconds off a wait.
static const uint32_t kWaitStepUs = 997;
// A count below this ends the wait. At 998 the subtraction of 997 still leaves 1, so a zero count
// is stored only by the branch that also sets the flag byte.
static const uint32_t kWaitLastStepUs = 998;

// Error codes of INT 15h.
static const uint8_t kInt15Unsupported = 0x86;
static const uint8_t kInt15WaitBusy = 0x83;
static const uint8_t kInt15EventBusy = 0x80;
static const uint8_t kInt15Failed = 0xFF;

// The DAC's silence transfer of INT 1Ah function 84h.
static const uint16_t kDacSilenceControl = 0x001C;
// Ten bytes are programmed as a DMA count of 9, which falls under the 0Fh threshold where
// Tandy_TransferInProgress looks for the silence.
static const uint16_t kDacSilenceLength = 10;

// ---- Helpers ----

double BIOS_WaitClock() { return PIC_EmulatedTime(); }

// Port 70h selects the register that the next access to port 71h reaches, so the index must be
// written before each read or write.
static uint8_t CmosRead(uint8_t reg) {
    IO_WriteB(0x70, reg);
    return IO_ReadB(0x71);
}

static void CmosWrite(uint8_t reg, uint8_t val) {
    IO_WriteB(0x70, reg);
    IO_WriteB(0x71, val);
}

// Status B also holds the clock's format and other interrupt enables, so only the periodic bit is
// changed and the rest is written back as read.
static void PeriodicIrq(bool on) {
    const uint8_t b = CmosRead(kCmosStatusB);
    CmosWrite(kCmosStatusB, on ? static_cast<uint8_t>(b | kCmosPeriodicIrq) : static_cast<uint8_t>(b & ~kCmosPeriodicIrq));
}

// Clears the active byte first: an INT 70h arriving before the clock is silenced then finds no
// wait and leaves the caller's flag byte alone. The count and flag pointer keep their old values.
static void CancelWait() {
    BiosData::WriteB(BDA_WAIT_ACTIVE, 0);
    PeriodicIrq(false);
}

static void Int15Error(uint8_t code) {
    reg_ah = code;
    CALLBACK_SCF(true);
}

// Only AH is cleared, so a result already placed in AL or BX survives the call.
static void Int15Ok() {
    reg_ah = 0;
    CALLBACK_SCF(false);
}

// ---- INT 14h ----

static bool INT14_Wait(uint16_t port, uint8_t mask, uint8_t timeout, uint8_t* retval) {
    // The clock runs in milliseconds and the timeout byte counts seconds. The port is read before
    // the time is checked, so even a timeout of 0 gets at least one poll.
    const double start = BIOS_WaitClock();
    const double limit = static_cast<double>(timeout) * 1000.0;
    for (;;) {
        *retval = IO_ReadB(port);
        // Every bit of the mask must be set at once: 30h needs both data set ready and clear to
        // send.
        if ((*retval & mask) == mask) return true;
        if (BIOS_WaitClock() - start > limit) return false;
        CALLBACK_Idle();
    }
}

uint32_t INT14_Handler() {
    // DX indexes the BIOS data area's port words and timeout bytes, so it is limited to 0-3 before
    // either is read. A refused call leaves the registers and carry as they were.
    if (reg_ah > 0x03 || reg_dx > 0x03) {
        LOG(Bios, Debug, "BIOS INT14: Unhandled call AH=%2X DX=%4x", reg_ah, reg_dx);
        return 0;
    }
    const uint16_t port = BiosData::ReadW(static_cast<uint16_t>(BDA_COM_PORTS + 2 * reg_dx));
    const uint8_t timeout = BiosData::ReadB(static_cast<uint16_t>(BDA_COM_TIMEOUT + reg_dx));
    // A zero port word means no serial port is fitted; the call returns with its registers
    // unchanged.
    if (!port) return 0;
    switch (reg_ah) {
    case 0x00: {
        // Bit 7 of the line control register turns port and port + 1 into the two halves of the
        // divisor until it is cleared again below.
        IO_WriteB(static_cast<uint16_t>(port + 3), 0x80);
        // The top three bits of AL pick the rate and the low five are the line format. AL = E3h
        // selects entry 7, 9600 baud, so the divisor is 12 and line control later gets 03h.
        const uint32_t divisor = kSerialClock / kSerialBaud[(reg_al >> 5) & 7];
        IO_WriteB(port, static_cast<uint8_t>(divisor));
        IO_WriteB(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(divisor >> 8));
        // Masking with 1Fh also clears the divisor bit. This has to come before the next write,
        // which then disables the UART's interrupts instead of overwriting the divisor's high
        // byte.
        IO_WriteB(static_cast<uint16_t>(port + 3), static_cast<uint8_t>(reg_al & 0x1F));
        IO_WriteB(static_cast<uint16_t>(port + 1), 0);
        reg_ah = IO_ReadB(static_cast<uint16_t>(port + 5));
        reg_al = IO_ReadB(static_cast<uint16_t>(port + 6));
        break;
    }
    case 0x01:
        IO_WriteB(static_cast<uint16_t>(port + 4), 0x03);
        // Both waits store the status they read in AH, so success returns the line status, while
        // failure returns the status of the wait that ran out with bit 7 added. Each wait has the
        // full timeout to itself.
        if (INT14_Wait(static_cast<uint16_t>(port + 6), 0x30, timeout, &reg_ah) &&
            INT14_Wait(static_cast<uint16_t>(port + 5), 0x20, timeout, &reg_ah))
            IO_WriteB(port, reg_al);
        else
            reg_ah |= 0x80;
        break;
    case 0x02:
        // Raises data terminal ready but not request to send, so receiving waits for data set
        // ready alone and then for a byte to arrive.
        IO_WriteB(static_cast<uint16_t>(port + 4), 0x01);
        if (INT14_Wait(static_cast<uint16_t>(port + 6), 0x20, timeout, &reg_ah) &&
            INT14_Wait(static_cast<uint16_t>(port + 5), 0x01, timeout, &reg_ah)) {
            // Keeps the overrun, parity, framing and break bits; a good byte therefore returns AH
            // = 0.
            reg_ah &= 0x1E;
            reg_al = IO_ReadB(port);
        } else {
            reg_ah |= 0x80;
        }
        break;
    case 0x03:
        reg_ah = IO_ReadB(static_cast<uint16_t>(port + 5));
        reg_al = IO_ReadB(static_cast<uint16_t>(port + 6));
        break;
    }
    // Time-outs come through here too, with carry clear: for sending and receiving, bit 7 of AH is
    // what reports them.
    CALLBACK_SCF(false);
    return 0;
}

// ---- INT 15h ----

static void WaitMicroseconds() {
    // Function 83h shares this active byte and the count, so a pending event wait also makes this
    // call fail.
    if (BiosData::ReadB(BDA_WAIT_ACTIVE)) {
        Int15Error(kInt15WaitBusy);
        return;
    }
    const double start = BIOS_WaitClock();
    const uint32_t count = (static_cast<uint32_t>(reg_cx) << 16) | reg_dx;
    // This function has no caller-supplied flag, so the pointer is aimed at the flag byte in the
    // BIOS data area, giving INT 70h a valid place to set bit 7.
    BiosData::WriteD(BDA_WAIT_FLAG_POINTER, RealMake(0x0000, BIOS_DATA_BASE + BDA_WAIT_FLAG));
    BiosData::WriteD(BDA_WAIT_COUNT, count);
    // Set after the pointer and count, because INT 70h uses both as soon as it sees this byte
    // nonzero.
    BiosData::WriteB(BDA_WAIT_ACTIVE, 1);
    const uint8_t slave_mask = IO_ReadB(0xA1);
    // Bit 0 of the second interrupt controller's mask is IRQ 8, the real-time clock; while it is
    // masked the count cannot go down.
    if (slave_mask & 0x01) IO_WriteB(0xA1, static_cast<uint8_t>(slave_mask & ~0x01));
    PeriodicIrq(true);
    if (count) {
        // The clock interrupt counts the wait down; the time limit ends it also without one.
        const double end = start + static_cast<double>(count) / 1000.0 + 1.0;
        for (;;) {
            // For a count of 5000 the limit is 6 ms after the start. The interrupt path takes six
            // steps, 4003, 3006, 2009, 1012, 15 and 0, about 5.9 ms at 1024 Hz, so it normally
            // finishes first.
            if (BIOS_WaitClock() > end) {
                CancelWait();
                break;
            }
            CALLBACK_Idle();
            // INT 70h has already cleared the active byte and stopped the periodic interrupt when
            // it stores zero, so this exit needs no CancelWait.
            if (BiosData::ReadD(BDA_WAIT_COUNT) == 0) break;
        }
    }
    CALLBACK_SCF(false);
}

static void CopyExtendedMemory() {
    // With A20 off, addresses above 1 MB would wrap into low memory, so the gate is opened for the
    // copy and the caller's setting is put back afterwards.
    const bool a20 = MEM_A20_Enabled();
    MEM_A20_Enable(true);
    const LinearPt table = SegPhys(es) + reg_si;
    // The source descriptor starts at offset 10h and the destination at 18h. Each base is split:
    // its low 24 bits sit at byte 2 and its top 8 bits at byte 7, so the access byte read along
    // with the low part is masked off.
    const uint32_t source = (mem_readd(table + 0x12) & 0x00FFFFFF) | (static_cast<uint32_t>(mem_readb(table + 0x17)) << 24);
    const uint32_t dest = (mem_readd(table + 0x1A) & 0x00FFFFFF) | (static_cast<uint32_t>(mem_readb(table + 0x1F)) << 24);
    // CX counts 16-bit words: 8000h moves 65536 bytes.
    MEM_BlockCopy(dest, source, static_cast<uint32_t>(reg_cx) * 2);
    reg_ax = 0;
    MEM_A20_Enable(a20);
    CALLBACK_SCF(false);
}

// The descriptor the far jump into protected mode takes must be a present code segment: any
// other one would stop the machine in the jump, so the switch is refused before it starts.
static bool ProtectedModeTargetValid(LinearPt table) {
    const uint32_t gdt_limit = mem_readw(table + 0x08);
    const uint32_t gdt_base = mem_readd(table + 0x0A) & 0x00FFFFFF;
    // Selector 30h occupies bytes 30h-37h, and a descriptor table's limit is the offset of its
    // last byte, so a smaller limit would cut the descriptor off.
    if (gdt_limit < 0x37) return false;
    Descriptor code;
    code.Load(gdt_base + 0x30);
    return code.IsCode() && code.Present();
}

static void SwitchToProtectedMode() {
    const LinearPt table = SegPhys(es) + reg_si;
    if (!ProtectedModeTargetValid(table)) {
        Int15Error(kInt15Failed);
        return;
    }
    // Restarts both interrupt controllers, with BH as the first vector for IRQ 0-7 and BL for IRQ
    // 8-15. The order of the three writes matters: after the 10h command, the data port takes the
    // vector base and then the byte that completes the sequence.
    IO_WriteB(0x20, 0x10);
    IO_WriteB(0x21, reg_bh);
    IO_WriteB(0x21, 0);
    IO_WriteB(0xA0, 0x10);
    IO_WriteB(0xA1, reg_bl);
    IO_WriteB(0xA1, 0);
    MEM_A20_Enable(true);
    CPU_LGDT(mem_readw(table + 0x08), mem_readd(table + 0x0A) & 0x00FFFFFF);
    CPU_LIDT(mem_readw(table + 0x10), mem_readd(table + 0x12) & 0x00FFFFFF);
    // Both table registers must be loaded by now: once this bit is set, the selector loads below
    // look up their descriptors in the new GDT.
    CPU_SET_CRX(0, CPU_GET_CRX(0) | 1);
    CPU_SetSegGeneral(ds, 0x18);
    CPU_SetSegGeneral(es, 0x20);
    CPU_SetSegGeneral(ss, 0x28);
    // Drops the IP, CS and flags pushed by the INT instruction, since control leaves by the far
    // jump and never returns through them.
    reg_sp = static_cast<uint16_t>(reg_sp + 6);
    // The mask covers the interrupt and carry flags, so the caller's protected-mode code starts
    // with interrupts off and carry clear for success.
    CPU_SetFlags(0, 0x7FD5);
    reg_ax = 0;
    // Enters the code segment that ProtectedModeTargetValid checked, at the offset the caller
    // passed in CX.
    CPU_JMP(false, 0x30, reg_cx, 0);
}

static void FillConfigTable() {
    // DOS_GetMemory has no way to give memory back, so one 16-byte paragraph is taken on first use
    // and refilled on later calls.
    if (!bios_state.config_table_segment) bios_state.config_table_segment = DOS_GetMemory(1);
    const PhysPt table = PhysMake(bios_state.config_table_segment, 0);
    const bool tandy = BIOS_IsTandyArch();
    // The length word does not count itself: 8 covers the bytes at offsets 2 to 9.
    mem_writew(table + 0, 8);
    mem_writeb(table + 2, machine == MACHINE_TANDY ? 0xFF : (machine == MACHINE_PCJR ? 0xFD : 0xFC));
    mem_writeb(table + 3, tandy ? 0x0A : 0x00);
    mem_writeb(table + 4, tandy ? 0x10 : 0x01);
    mem_writeb(table + 5, 0x70);
    mem_writeb(table + 6, 0x40);
    mem_writeb(table + 7, 0);
    mem_writeb(table + 8, 0);
    mem_writeb(table + 9, 0);
    CPU_SetSegGeneral(es, bios_state.config_table_segment);
    reg_bx = 0;
    Int15Ok();
}

static void PointingDevice() {
    switch (reg_al) {
    case 0x00:
        if (reg_bh == 0x01) {
            if (Mouse_SetPS2State(true))
                Int15Ok();
            else
                Int15Error(0x05);
        } else if (reg_bh == 0x00) {
            Mouse_SetPS2State(false);
            Int15Ok();
        } else {
            Int15Error(0x01);
        }
        break;
    case 0x01:
        // Reset reports device ID 0 in BH and AAh in BL, and leaves the device disabled until
        // subfunction 00h enables it.
        reg_bx = 0x00AA;
        Mouse_SetPS2State(false);
        Int15Ok();
        break;
    case 0x02:
    case 0x03:
        Int15Ok();
        break;
    case 0x04:
        reg_bh = 0;
        Int15Ok();
        break;
    case 0x05:
        // Only three-byte packets are accepted; any other size is an invalid-input error and
        // leaves the mouse state as it was.
        if (reg_bh == 0x03) {
            Mouse_SetPS2State(false);
            Int15Ok();
        } else {
            Int15Error(0x02);
        }
        break;
    case 0x06:
        if (reg_bh == 0x01 || reg_bh == 0x02)
            Int15Ok();
        else
            Int15Error(0x01);
        break;
    case 0x07:
        Mouse_ChangePS2Callback(SegValue(es), reg_bx);
        Int15Ok();
        break;
    default:
        Int15Error(0x01);
        break;
    }
}

// Maps -1 to 1, 0 to 128 and 1 to 255, dropping any fraction.
static uint16_t JoystickAxis(float v) { return static_cast<uint16_t>(static_cast<int32_t>(128.0f + v * 127.0f)); }

static void Joystick() {
    const bool stick0 = JOYSTICK_IsEnabled(0), stick1 = JOYSTICK_IsEnabled(1);
    if (reg_dx == 0x0000) {
        if (stick0 || stick1) {
            // The high four bits of the game port are the buttons; the low four are axis timers
            // and are masked away.
            reg_al = static_cast<uint8_t>(IO_ReadB(0x201) & 0xF0);
            CALLBACK_SCF(false);
        } else {
            reg_ax = 0x00F0;
            reg_dx = 0x0201;
            CALLBACK_SCF(true);
        }
    } else if (reg_dx == 0x0001) {
        reg_ax = stick0 ? JoystickAxis(JOYSTICK_GetMove_X(0)) : 0;
        reg_bx = stick0 ? JoystickAxis(JOYSTICK_GetMove_Y(0)) : 0;
        reg_cx = stick1 ? JoystickAxis(JOYSTICK_GetMove_X(1)) : 0;
        reg_dx = stick1 ? JoystickAxis(JOYSTICK_GetMove_Y(1)) : 0;
        // One enabled stick is enough for success; the axes of the other read as 0.
        CALLBACK_SCF(!stick0 && !stick1);
    }
}

static void Unsupported() {
    Int15Error(kInt15Unsupported);
    if (machine == MACHINE_CGA || BIOS_IsEgaVga()) CALLBACK_SZF(false);
}

uint32_t INT15_Handler() {
    switch (reg_ah) {
    case 0x24:
        switch (reg_al) {
        case 0x00:
            MEM_A20_Enable(false);
            Int15Ok();
            break;
        case 0x01:
            MEM_A20_Enable(true);
            Int15Ok();
            break;
        case 0x02:
            // AL is set before Int15Ok, which touches only AH and carry.
            reg_al = MEM_A20_Enabled() ? 1 : 0;
            Int15Ok();
            break;
        case 0x03:
            reg_bx = 0x0003;
            Int15Ok();
            break;
        default:
            Unsupported();
            break;
        }
        break;
    case 0x4F:
        // Carry set tells the keyboard interrupt to process the scan code in AL as it stands;
        // clear would discard it.
        CALLBACK_SCF(true);
        break;
    case 0x83:
        if (reg_al == 0x01) {
            CancelWait();
            CALLBACK_SCF(false);
        } else if (BiosData::ReadB(BDA_WAIT_ACTIVE)) {
            Int15Error(kInt15EventBusy);
        } else {
            // Unlike function 86h, this returns at once: INT 70h later sets bit 7 of the byte at
            // ES:BX, so that byte must stay valid until the wait ends or is cancelled with AL = 1.
            BiosData::WriteD(BDA_WAIT_FLAG_POINTER, RealMake(SegValue(es), reg_bx));
            BiosData::WriteD(BDA_WAIT_COUNT, (static_cast<uint32_t>(reg_cx) << 16) | reg_dx);
            BiosData::WriteB(BDA_WAIT_ACTIVE, 1);
            PeriodicIrq(true);
            CALLBACK_SCF(false);
        }
        break;
    case 0x84:
        Joystick();
        break;
    case 0x86:
        WaitMicroseconds();
        break;
    case 0x87:
        CopyExtendedMemory();
        break;
    case 0x88:
        // While a memory manager is counted as present, no extended memory is reported, so callers
        // of this function do not claim what the manager hands out.
        reg_ax = bios_state.memory_manager_count > 0 ? 0 : bios_state.extended_memory_kb;
        CALLBACK_SCF(false);
        break;
    case 0x89:
        SwitchToProtectedMode();
        break;
    case 0x90:
    case 0x91:
        Int15Ok();
        break;
    case 0xC0:
        FillConfigTable();
        break;
    case 0xC2:
        PointingDevice();
        break;
    case 0xC3:
        Int15Error(kInt15Unsupported);
        break;
    case 0xC4:
        CALLBACK_SCF(true);
        break;
    default:
        Unsupported();
        break;
    }
    return 0;
}

// ---- INT 17h ----

uint32_t INT17_Handler() {
    if (reg_ah == 0x00)
        reg_ah = 0x01;  // time-out: nothing listens on the printer port
    else if (reg_ah == 0x02)
        reg_ah = 0x00;
    return 0;
}

// ---- Tandy DAC ----

static bool SbRoute() { return bios_state.dac_route_sb.port != 0; }
static bool TandyRoute() { return bios_state.dac_route_tandy.port != 0; }
// The Sound Blaster route wins when both are set. With neither, this yields the Tandy route with
// port 0, so callers must check that a route exists before using its port.
static const TandyDacRoute& ActiveRoute() { return SbRoute() ? bios_state.dac_route_sb : bios_state.dac_route_tandy; }

// Bytes still left mean another block is to follow; otherwise the DMA controller's remaining count
// decides. A page byte of FFh counts as idle without touching the hardware.
bool Tandy_TransferInProgress() {
    if (BiosData::ReadW(BDA_DAC_BYTES_LEFT)) return true;
    if (BiosData::ReadB(BDA_DAC_PAGE) == 0xFF) return false;
    const uint8_t channel = static_cast<uint8_t>(ActiveRoute().dma & 3);
    // Resets the controller's byte pointer so that the first read below returns the low half of
    // the count.
    IO_WriteB(0x0C, 0);
    const uint16_t port = static_cast<uint16_t>(channel * 2 + 1);
    uint16_t count = IO_ReadB(port);
    count = static_cast<uint16_t>(count | (IO_ReadB(port) << 8));
    // The count register holds transfers minus one and wraps to FFFFh after the last one, so this
    // value means finished.
    if (count == 0xFFFF) return false;
    if (count > 0x0F) return true;
    // With 16 or fewer transfers left, only the silence of function 84h counts as idle, recognised
    // by its page and control word; the tail of a real sound is still busy.
    return !(BiosData::ReadB(BDA_DAC_PAGE) == 0x0F && BiosData::ReadW(BDA_DAC_CONTROL) == kDacSilenceControl);
}

// The sum acts as an OR only while add shares no bits with keep, as with 7Ch and 3 or 60h and 1Fh.
static void TandyPortAnd(uint16_t port, uint8_t keep, uint8_t add) {
    IO_WriteB(port, static_cast<uint8_t>((IO_ReadB(port) & keep) + add));
}

// Starts one DMA block from physical address bufpt. The byte count and control word must already
// be in the BIOS data area; a zero count, no route or no IRQ callback makes it return without
// starting anything.
void Tandy_SetupTransfer(uint32_t bufpt, bool isplayback) {
    const uint32_t length = BiosData::ReadW(BDA_DAC_BYTES_LEFT);
    if (!length || (!SbRoute() && !TandyRoute()) || !bios_state.tandy_dac_irq) return;
    const TandyDacRoute& route = ActiveRoute();
    const uint8_t irq = route.irq;
    const uint8_t vec = BIOS_IrqVector(irq);
    // IRQ_TandyDAC calls this again for each further block. Without the test, the second call
    // would save the DAC's own handler as the old vector and the original would be lost.
    if (RealGetVec(vec) != bios_state.tandy_dac_irq->Get_RealPointer()) {
        BiosData::WriteD(BDA_DAC_SAVED_VECTOR, RealGetVec(vec));
        RealSetVec(vec, bios_state.tandy_dac_irq->Get_RealPointer());
    }
    // The DMA channel registers exist for the 8-bit channels 0-3 only.
    const uint8_t channel = static_cast<uint8_t>(route.dma & 3);
    const uint8_t irq_bit = static_cast<uint8_t>(1u << (irq & 7));
    if (SbRoute()) {
        IO_WriteB(static_cast<uint16_t>(route.port + 0x0C), 0xD0);
        IO_WriteB(0x21, static_cast<uint8_t>(IO_ReadB(0x21) & ~irq_bit));
        IO_WriteB(static_cast<uint16_t>(route.port + 0x0C), 0xD1);
    } else {
        TandyPortAnd(route.port, 0x60, 0);
        IO_WriteB(0x21, static_cast<uint8_t>(IO_ReadB(0x21) & ~irq_bit));
    }
    // Adding 4 masks the channel so that it cannot run on half-written registers; writing the bare
    // channel number later releases it.
    IO_WriteB(0x0A, static_cast<uint8_t>(channel + 4));
    IO_WriteB(0x0C, 0);
    IO_WriteB(0x0B, static_cast<uint8_t>(channel + (isplayback ? 0x48 : 0x44)));
    IO_WriteB(static_cast<uint16_t>(channel * 2), static_cast<uint8_t>(bufpt));
    IO_WriteB(static_cast<uint16_t>(channel * 2), static_cast<uint8_t>(bufpt >> 8));
    IO_WriteB(kDmaPageRegister[channel], static_cast<uint8_t>(bufpt >> 16));
    BiosData::WriteB(BDA_DAC_PAGE, static_cast<uint8_t>(bufpt >> 16));

    uint32_t block = length;
    // The DMA address cannot carry into the page register, so a block stops at the 64 KB boundary.
    // 100 bytes at 2FFF0h have room for 16: the count is programmed as 15 and 84 bytes stay for
    // the interrupt, which continues at 30000h.
    const uint32_t room = 0x10000 - (bufpt & 0xFFFF);
    if (block > room) block = room;
    BiosData::WriteW(BDA_DAC_BYTES_LEFT, static_cast<uint16_t>(length - block));
    IO_WriteB(static_cast<uint16_t>(channel * 2 + 1), static_cast<uint8_t>(block - 1));
    IO_WriteB(static_cast<uint16_t>(channel * 2 + 1), static_cast<uint8_t>((block - 1) >> 8));

    const uint16_t control = BiosData::ReadW(BDA_DAC_CONTROL);
    const uint16_t rate = control & 0x0FFF;
    if (SbRoute()) {
        const uint16_t dsp = static_cast<uint16_t>(route.port + 0x0C);
        IO_WriteB(0x0A, channel);
        IO_WriteB(dsp, 0x40);
        // Converts the Tandy clock divider to a Sound Blaster time constant: 358 gives 256 - 100 =
        // 156, about 10 kHz on both.
        IO_WriteB(dsp, static_cast<uint8_t>(256 - rate * 100 / 358));
        IO_WriteB(dsp, isplayback ? 0x14 : 0x24);
        IO_WriteB(dsp, static_cast<uint8_t>(block - 1));
        IO_WriteB(dsp, static_cast<uint8_t>((block - 1) >> 8));
    } else {
        TandyPortAnd(route.port, 0x7C, isplayback ? 3 : 2);
        IO_WriteB(static_cast<uint16_t>(route.port + 2), static_cast<uint8_t>(control));
        // The top three bits of the control word share this register with the upper four bits of
        // the 12-bit rate: A123h writes 23h to the port before and A1h here.
        IO_WriteB(static_cast<uint16_t>(route.port + 3), static_cast<uint8_t>(((control >> 8) & 0xE0) + (rate >> 8)));
        TandyPortAnd(route.port, 0x60, isplayback ? 0x1F : 0x1E);
        IO_WriteB(0x0A, channel);
    }
    // Bit 12 marks a recording, so that the interrupt restarts the next block in the same
    // direction. Playback leaves it clear.
    if (!isplayback) BiosData::WriteW(BDA_DAC_CONTROL, static_cast<uint16_t>(rate + 0x1000));
}

uint32_t IRQ_TandyDAC() {
    const TandyDacRoute& route = ActiveRoute();
    if (TandyRoute()) IO_ReadB(route.port);
    if (BiosData::ReadW(BDA_DAC_BYTES_LEFT)) {
        IO_WriteB(0x20, 0x20);
        if (SbRoute()) IO_ReadB(static_cast<uint16_t>(route.port + 0x0E));
        // More bytes are left only when the last block ran to the end of its 64 KB page, so the
        // next one starts at offset 0 of the following page.
        const uint8_t page = static_cast<uint8_t>(BiosData::ReadB(BDA_DAC_PAGE) + 1);
        BiosData::WriteB(BDA_DAC_PAGE, page);
        const uint8_t control_high = BiosData::ReadB(BDA_DAC_CONTROL + 1);
        if (control_high & 0x10) {
            BiosData::WriteB(BDA_DAC_CONTROL + 1, static_cast<uint8_t>(control_high & ~0x10));
            Tandy_SetupTransfer(static_cast<uint32_t>(page) << 16, false);
        } else {
            Tandy_SetupTransfer(static_cast<uint32_t>(page) << 16, true);
        }
        return 0;
    }
    // The last block is done: the vector saved by Tandy_SetupTransfer goes back before control
    // moves on.
    RealSetVec(BIOS_IrqVector(route.irq), BiosData::ReadD(BDA_DAC_SAVED_VECTOR));
    if (SbRoute()) {
        IO_WriteB(static_cast<uint16_t>(route.port + 0x0C), 0xD3);
        IO_ReadB(static_cast<uint16_t>(route.port + 0x0E));
    }
    if (bios_state.tandy_dac_post) {
        const RealPt post = bios_state.tandy_dac_post->Get_RealPointer();
        // Redirects CS:IP so that execution continues in the post callback instead of directly
        // after this one.
        SegSet16(cs, RealSeg(post));
        reg_ip = RealOff(post);
    }
    return 0;
}

static void DacServices() {
    switch (reg_ah) {
    case 0x81:
        reg_ax = SbRoute() ? 0x00C4 : bios_state.dac_route_tandy.port;
        CALLBACK_SCF(Tandy_TransferInProgress());
        break;
    case 0x82:
    case 0x83:
        // Checked before the count and control word are written, as these still describe the
        // running transfer.
        if (Tandy_TransferInProgress()) {
            reg_ah = 0;
            CALLBACK_SCF(true);
            break;
        }
        BiosData::WriteW(BDA_DAC_BYTES_LEFT, reg_cx);
        // Bits 0-11 take the rate and bits 13-15 the level from AL; bit 12 stays clear for the
        // recording mark. DX = 123h with AL = 5 gives A123h.
        BiosData::WriteW(BDA_DAC_CONTROL, static_cast<uint16_t>((reg_dx & 0x0FFF) + (reg_al & 7) * 0x2000));
        // AH selects playback (83h) or recording (82h), so it must be read before it is cleared
        // for the result.
        Tandy_SetupTransfer(PhysMake(SegValue(es), reg_bx), reg_ah == 0x83);
        reg_ah = 0;
        CALLBACK_SCF(false);
        break;
    case 0x84:
        BiosData::WriteW(BDA_DAC_BYTES_LEFT, kDacSilenceLength);
        BiosData::WriteW(BDA_DAC_CONTROL, kDacSilenceControl);
        Tandy_SetupTransfer(PhysMake(BIOS_ROM_SEG, BIOS_DAC_SILENCE), true);
        reg_ah = 0;
        CALLBACK_SCF(false);
        break;
    case 0x85:
        if (TandyRoute()) TandyPortAnd(bios_state.dac_route_tandy.port, 0xE0, 0);
        reg_ah = 0;
        CALLBACK_SCF(false);
        break;
    }
}

// ---- INT 1Ah ----

uint32_t INT1A_Handler() {
    switch (reg_ah) {
    case 0x00: {
        const uint32_t ticks = BiosData::ReadD(BDA_TIMER_TICKS);
        reg_cx = static_cast<uint16_t>(ticks >> 16);
        reg_dx = static_cast<uint16_t>(ticks);
        reg_al = BiosData::ReadB(BDA_MIDNIGHT);
        // Reading the time consumes the midnight flag, so a day change is reported to one caller
        // only.
        BiosData::WriteB(BDA_MIDNIGHT, 0);
        break;
    }
    case 0x01:
        BiosData::WriteD(BDA_TIMER_TICKS, (static_cast<uint32_t>(reg_cx) << 16) | reg_dx);
        break;
    case 0x02:
        // The clock's bytes are passed on exactly as the chip holds them, with no conversion.
        reg_ch = CmosRead(kCmosHours);
        reg_cl = CmosRead(kCmosMinutes);
        reg_dh = CmosRead(kCmosSeconds);
        reg_dl = 0;
        CALLBACK_SCF(false);
        break;
    case 0x04:
        reg_ch = CmosRead(kCmosCentury);
        reg_cl = CmosRead(kCmosYear);
        reg_dh = CmosRead(kCmosMonth);
        reg_dl = CmosRead(kCmosDay);
        CALLBACK_SCF(false);
        break;
    case 0x81:
    case 0x82:
    case 0x83:
    case 0x84:
    case 0x85:
        if (SbRoute() || TandyRoute()) DacServices();
        break;
    case 0xB1:
        CALLBACK_SCF(true);  // no PCI BIOS
        break;
    default:
        break;
    }
    return 0;
}

// ---- INT 70h ----

uint32_t INT70_Handler() {
    CmosRead(kCmosStatusC);  // acknowledges the periodic interrupt
    if (BiosData::ReadB(BDA_WAIT_ACTIVE)) {
        const uint32_t left = BiosData::ReadD(BDA_WAIT_COUNT);
        if (left >= kWaitLastStepUs) {
            BiosData::WriteD(BDA_WAIT_COUNT, left - kWaitStepUs);
        } else {
            BiosData::WriteD(BDA_WAIT_COUNT, 0);
            const PhysPt flag = Real2Phys(BiosData::ReadD(BDA_WAIT_FLAG_POINTER));
            // Setting bit 7 alone keeps the other bits of the caller's byte.
            mem_writeb(flag, static_cast<uint8_t>(mem_readb(flag) | 0x80));
            BiosData::WriteB(BDA_WAIT_ACTIVE, 0);
            BiosData::WriteD(BDA_WAIT_FLAG_POINTER, RealMake(0x0000, BIOS_DATA_BASE + BDA_WAIT_FLAG));
            PeriodicIrq(false);
        }
    }
    // IRQ 8 arrives through the second controller, so both need an end of interrupt, whether or
    // not a wait was active; otherwise further clock interrupts would stay blocked.
    IO_WriteB(0xA0, 0x20);
    IO_WriteB(0x20, 0x20);
    return 0;
}
