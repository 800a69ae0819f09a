// 16550A UART model shared by every serial back end.
#include "hardware/serialport.h"

#include <cstdio>

#include "cpu/callback.h"
#include "cpu/regs.h"
#include "hardware/pic.h"
#include "machine/logging.h"
#include "machine/support.h"

// Turns guest port accesses into calls on one CSerial object per port, and timed events into bytes
// sent and received. Interrupt sources collect in waiting_interrupts, from which ComputeInterrupts
// derives the ISR value and the IRQ line. A back end gets outgoing bytes through transmitByte,
// reports their progress with ByteTransmitting and ByteTransmitted, and delivers input with
// receiveByteEx. Init_Registers calls back-end virtuals, so it has to run from the derived
// constructor or later, not from the CSerial constructor.
const uint16_t serial_baseaddr[SERIAL_PORTS] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
const uint8_t serial_defaultirq[SERIAL_PORTS] = {4, 3, 4, 3};
const char* const serial_comname[SERIAL_PORTS] = {"COM1", "COM2", "COM3", "COM4"};

CSerial* serialports[SERIAL_PORTS] = {nullptr, nullptr, nullptr, nullptr};

namespace {

// One bit at divisor 1 (115200 baud), in milliseconds.
constexpr float kBitTimeDivisor1Ms = 0.008680556f;
// The receiver times out after four character times without a byte.
constexpr float kRxTimeoutBytes = 4.0f;
// Errors that follow the first one within this time share its log line.
constexpr float kErrorReportDelayMs = 1000.0f;
constexpr uint32_t kEventTypeShift = 2;
constexpr uint32_t kPortIndexMask = 3;

// Register numbers (port AND 7).
enum : uint32_t {
    RHR_OFFSET = 0,  // THR on write, divisor low with DLAB
    IER_OFFSET = 1,  // divisor high with DLAB
    ISR_OFFSET = 2,  // FCR on write
    LCR_OFFSET = 3,
    MCR_OFFSET = 4,
    LSR_OFFSET = 5,
    MSR_OFFSET = 6,
    SPR_OFFSET = 7,
};

constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kLcrBreak = 0x40;
// Word length, stop and parity bits. DLAB and break are left out because they do not change the
// character time.
constexpr uint8_t kLcrLineBits = 0x3F;
constexpr uint8_t kLcrTwoStopBits = 0x04;
constexpr uint8_t kLcrParity = 0x08;

constexpr uint8_t kLsrRxDataReady = 0x01;
constexpr uint8_t kLsrErrorBits = 0x1E;
// Transmitter-empty and the four error bits live in lsr. Data-ready, holding-register-empty and
// FIFO-error are worked out from the FIFOs at each read.
constexpr uint8_t kLsrStoredBits = 0x5E;
constexpr uint8_t kLsrThrEmpty = 0x20;
constexpr uint8_t kLsrTxEmpty = 0x40;
constexpr uint8_t kLsrRxFifoError = 0x80;

constexpr uint8_t kFcrEnable = 0x01;
constexpr uint8_t kFcrClearRx = 0x02;
constexpr uint8_t kFcrClearTx = 0x04;
constexpr uint8_t kFcrStoredBits = 0xCF;
constexpr uint8_t kIsrFifoBits = 0xC0;
// Indexed by the top two FCR bits: 0x80 selects entry 2, so the data interrupt comes at 8 bytes.
const uint32_t kRxTriggerLevels[4] = {1, 4, 8, 14};

constexpr uint8_t kIerRxData = 0x01;
constexpr uint8_t kIerThrEmpty = 0x02;
constexpr uint8_t kIerModemStatus = 0x08;

constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDsr = 0x20;

constexpr uint8_t kIsrNone = 0x01;

// The mask drops the register number, so 0x2FD becomes 0x2F8 and gives index 1. Other bases give
// -1, which callers must test before using it as an array index.
int PortIndex(uint32_t port) {
    switch (port & 0xFF8) {
    case 0x3F8: return 0;
    case 0x2F8: return 1;
    case 0x3E8: return 2;
    case 0x2E8: return 3;
    default: return -1;
    }
}

void SERIAL_Write(uint32_t port, uint32_t val, uint32_t iolen) {
    const int index = PortIndex(port);
    if (index < 0 || !serialports[index]) return;
    serialports[index]->WriteRegister(port & 7, static_cast<uint8_t>(val));
}

// A slot without a port object reads as 0xFF, just as SERIAL_Write drops its bytes.
uint32_t SERIAL_Read(uint32_t port, uint32_t iolen) {
    const int index = PortIndex(port);
    if (index < 0 || !serialports[index]) return 0xFF;
    return serialports[index]->ReadRegister(port & 7);
}

// Undoes the packing of setEvent: value 30 is type 7 for port 2.
void Serial_EventHandler(uint32_t val) {
    CSerial* port = serialports[val & kPortIndexMask];
    if (port) port->handleEvent(val >> kEventTypeShift);
}

// The number after "irq:" among the parameters; false when absent or not a number.
bool IrqParameter(CommandLine* cmd, uint32_t& value) {
    std::string tmp;
    if (!cmd || !cmd->FindStringBegin("irq:", tmp, false)) return false;
    unsigned int parsed = 0;
    // Leading digits are enough, so "7x" gives 7. The caller's value is written only on success.
    if (sscanf(tmp.c_str(), "%u", &parsed) != 1) return false;
    value = parsed;
    return true;
}

}  // namespace

CSerial::CSerial(uint32_t id, CommandLine* cmd) : idnumber(id) {
    irq = serial_defaultirq[id];
    uint32_t wanted = 0;
    // A missing, unreadable or out-of-range number leaves the default: irq:1 and irq:16 both
    // change nothing.
    if (IrqParameter(cmd, wanted) && wanted >= 2 && wanted <= 15) {
        // IRQ 2 is the slave controller's cascade input on an AT; a card wired to it raises
        // IRQ 9, as on the real bus.
        if (wanted == 2) {
            LOG(Serial, Debug, "Serial%u: IRQ 2 is redirected to IRQ 9.", id + 1);
            wanted = 9;
        }
        irq = wanted;
    }
    fifosize = SerialFifo::kCapacity;
    mydosdevice = SERIAL_AttachComDevice(this, id);

    const uint16_t base = serial_baseaddr[id];
    // All eight registers share one pair of handlers, which recover port and register from the
    // address.
    for (uint32_t i = 0; i < 8; i++) {
        WriteHandler[i].Install(base + i, SERIAL_Write, IO_WIDTH_BYTE);
        ReadHandler[i].Install(base + i, SERIAL_Read, IO_WIDTH_BYTE);
    }
}

CSerial::~CSerial() {
    SERIAL_DetachComDevice(mydosdevice);
    mydosdevice = nullptr;
    // Queued events carry only the port index, so one left behind would reach whatever object
    // holds the slot later. The bound is inclusive because the constant equals the highest type,
    // 7.
    for (uint32_t type = 0; type <= SERIAL_BASE_EVENT_COUNT; type++) removeEvent(type);
}

// The type sits above the two index bits: type 4 for port 1 becomes 17. removeEvent must build the
// same value to find the event.
void CSerial::setEvent(uint32_t type, float duration) {
    PIC_AddEvent(Serial_EventHandler, duration, (type << kEventTypeShift) | idnumber);
}

void CSerial::removeEvent(uint32_t type) {
    PIC_RemoveSpecificEvents(Serial_EventHandler, (type << kEventTypeShift) | idnumber);
}

// Only the first error of a batch starts the timer; later ones are just counted until the summary
// resets the flag.
void CSerial::QueueErrorReport() {
    if (errormsg_pending) return;
    errormsg_pending = true;
    setEvent(SERIAL_ERRMSG_EVENT, kErrorReportDelayMs);
}

void CSerial::handleEvent(uint32_t type) {
    switch (type) {
    case SERIAL_TX_LOOPBACK_EVENT:
        // Delivery comes first, because ByteTransmitted may put the next queued byte into
        // loopback_data.
        receiveByte(loopback_data);
        ByteTransmitted();
        break;
    case SERIAL_THR_LOOPBACK_EVENT:
        // Copied before ByteTransmitting takes the byte out of the FIFO. It then spends one
        // character time on the looped line.
        loopback_data = txfifo.probeByte();
        ByteTransmitting();
        setEvent(SERIAL_TX_LOOPBACK_EVENT, bytetime);
        break;
    case SERIAL_ERRMSG_EVENT:
        LOG(Serial, Debug, "Serial%d: Errors: Framing %d, Parity %d, Overrun RX:%d (IF0:%d), TX:%d, Break %d",
                    static_cast<int>(idnumber + 1), static_cast<int>(errors.framing), static_cast<int>(errors.parity),
                    static_cast<int>(errors.rx_overrun), static_cast<int>(errors.rx_overrun_if0),
                    static_cast<int>(errors.tx_overrun), static_cast<int>(errors.breaks));
        errors = ErrorCounts{};
        errormsg_pending = false;
        break;
    case SERIAL_RX_TIMEOUT_EVENT:
        rise(SERIAL_TIMEOUT_PRIORITY);
        break;
    default:
        handleUpperEvent(type);
        break;
    }
}

// ---- Interrupt logic ----

void CSerial::rise(uint8_t priority) {
    // A source is remembered even while IER masks it, so enabling it later can raise the interrupt
    // at once.
    waiting_interrupts |= priority;
    ComputeInterrupts();
}

void CSerial::clear(uint8_t priority) {
    waiting_interrupts &= static_cast<uint8_t>(~priority);
    ComputeInterrupts();
}

// Reports the highest-ranking source that is both waiting and enabled. With receive and transmit
// pending under IER 0x03, isr is 0x04 first and becomes 0x02 once the receive source is cleared.
// The PIC is called only when the state changes between none and some pending. irq_active follows
// that state even with OUT2 off, so Write_MCR can connect or release the line later.
void CSerial::ComputeInterrupts() {
    const uint8_t pending = waiting_interrupts & ier;
    if (pending & SERIAL_RLS_PRIORITY)
        isr = 0x06;
    else if (pending & SERIAL_TIMEOUT_PRIORITY)
        isr = 0x0C;
    else if (pending & SERIAL_RX_PRIORITY)
        isr = 0x04;
    else if (pending & SERIAL_TX_PRIORITY)
        isr = 0x02;
    else if (pending & SERIAL_MSR_PRIORITY)
        isr = 0x00;
    else
        isr = kIsrNone;

    // OUT2 gates the interrupt line onto the bus, as on a PC.
    if (pending && !irq_active) {
        irq_active = true;
        if (op2) PIC_ActivateIRQ(irq);
    } else if (!pending && irq_active) {
        irq_active = false;
        if (op2) PIC_DeActivateIRQ(irq);
    }
}

// ---- Line timing ----

void CSerial::changeLineProperties() {
    // A divisor of 0 is timed as 1, but the back end is handed the raw value.
    const float bittime = static_cast<float>(baud_divider ? baud_divider : 1) * kBitTimeDivisor1Ms;
    // Seven bit times cover the start bit, five data bits and one stop bit; the low LCR bits add
    // up to three data bits. Divisor 12 with 8N1 gives 10 bits of 0.104 ms, about 1.04 ms.
    bytetime = bittime * static_cast<float>(lcr & 3) + bittime * 7.0f;
    if (lcr & kLcrTwoStopBits) bytetime += bittime;
    if (lcr & kLcrParity) bytetime += bittime;
    updatePortConfig(baud_divider, lcr);
}

// ---- Receiver ----

void CSerial::receiveByteEx(uint8_t data, uint8_t error) {
    // A full FIFO keeps its older bytes and has its newest one replaced, which counts as an
    // overrun.
    if (!rxfifo.addb(data)) error |= SERIAL_LSR_OVERRUN;
    removeEvent(SERIAL_RX_TIMEOUT_EVENT);
    // The test is for equality, so the interrupt is raised on reaching the trigger level. At other
    // levels the timeout restarts: with trigger 8, three bytes at 9600 baud 8N1 are reported about
    // 4.2 ms after the last one.
    if (rxfifo.getUsage() == rx_interrupt_threshold)
        rise(SERIAL_RX_PRIORITY);
    else
        setEvent(SERIAL_RX_TIMEOUT_EVENT, bytetime * kRxTimeoutBytes);

    if (!error) {
        // Clean bytes get an entry too, so that the error FIFO stays in step with the receive
        // FIFO.
        if (fcr & kFcrEnable) errorfifo.addb(0);
        return;
    }
    if (error & SERIAL_LSR_BREAK) error |= SERIAL_LSR_FRAMING;
    if (fcr & kFcrEnable) {
        if (!errorfifo.isFull()) {
            errors_in_fifo++;
            errorfifo.addb(error);
        } else {
            // The new byte replaced the newest one, so its flags merge into that entry.
            // errors_in_fifo counts entries, not flags, and grows only if the entry was clean.
            uint8_t& newest = errorfifo.top();
            if (!newest) errors_in_fifo++;
            newest |= error;
        }
        // LSR reports errors once the entry at the read position has one. An error behind clean
        // bytes waits until Read_RHR brings it to the front.
        if (errorfifo.probeByte()) {
            rise(SERIAL_RLS_PRIORITY);
            lsr |= error;
        }
    } else {
        rise(SERIAL_RLS_PRIORITY);
        lsr |= error;
    }
    if (error & SERIAL_LSR_PARITY) errors.parity++;
    if (error & SERIAL_LSR_OVERRUN) {
        errors.rx_overrun++;
        // Separates the overruns that struck while the guest had interrupts disabled.
        if (!GETFLAG(FLAG_IF)) errors.rx_overrun_if0++;
    }
    if (error & SERIAL_LSR_FRAMING) errors.framing++;
    if (error & SERIAL_LSR_BREAK) errors.breaks++;
    QueueErrorReport();
}

uint8_t CSerial::Read_RHR() {
    // Taken before getb, which on an empty FIFO just repeats the old byte. Such a read must not
    // consume an error entry.
    const bool had_data = !rxfifo.isEmpty();
    const uint8_t data = rxfifo.getb();
    if ((fcr & kFcrEnable) && had_data) {
        const uint8_t error = errorfifo.getb();
        if (error && errors_in_fifo) errors_in_fifo--;
        // The next byte has moved to the front, so its errors now enter LSR.
        if (!rxfifo.isEmpty() && errorfifo.probeByte()) {
            lsr |= errorfifo.probeByte();
            rise(SERIAL_RLS_PRIORITY);
        }
    }
    clear(SERIAL_TIMEOUT_PRIORITY);
    // The data interrupt lasts until the level falls below the trigger: with trigger 8 and eight
    // bytes waiting, the first read ends it.
    if (rxfifo.getUsage() < rx_interrupt_threshold) clear(SERIAL_RX_PRIORITY);
    removeEvent(SERIAL_RX_TIMEOUT_EVENT);
    // The remaining bytes may never reach the trigger level again, so the timeout restarts for
    // them.
    if (!rxfifo.isEmpty()) setEvent(SERIAL_RX_TIMEOUT_EVENT, bytetime * kRxTimeoutBytes);
    return data;
}

// ---- Transmitter ----

void CSerial::Write_THR(uint8_t data) {
    clear(SERIAL_TX_PRIORITY);
    if (lsr & kLsrTxEmpty) {
        // Idle transmitter: the byte moves to the line at once.
        txfifo.addb(data);
        // The byte is already being sent but stays in the FIFO, so LSR shows the holding register
        // as full until ByteTransmitting removes it. This flag tells ByteTransmitting to do so.
        sync_guardtime = true;
        lsr &= static_cast<uint8_t>(~kLsrTxEmpty);
        if (loopback)
            setEvent(SERIAL_THR_LOOPBACK_EVENT, bytetime / 10.0f);
        else
            transmitByte(data, true);
        return;
    }
    // The line is busy, so the byte waits for ByteTransmitted. When the FIFO is full, it replaces
    // the newest waiting byte and counts as an overrun.
    if (!txfifo.addb(data)) {
        errors.tx_overrun++;
        QueueErrorReport();
    }
}

// Called when a byte leaves the holding register for the line. After an idle start the FIFO still
// holds that byte and it is dropped here. The transmit interrupt follows only if nothing else is
// waiting.
void CSerial::ByteTransmitting() {
    if (sync_guardtime) {
        sync_guardtime = false;
        txfifo.getb();
        if (!txfifo.isEmpty()) return;
    } else if (!txfifo.isEmpty()) {
        return;
    }
    rise(SERIAL_TX_PRIORITY);
}

// Called at the end of a character. With nothing queued it sets transmitter-empty, which lets the
// next Write_THR start the line again; otherwise it sends the next byte and raises the interrupt
// when that was the last one.
void CSerial::ByteTransmitted() {
    if (txfifo.isEmpty()) {
        lsr |= kLsrTxEmpty;
        return;
    }
    const uint8_t data = txfifo.getb();
    if (loopback) {
        loopback_data = data;
        setEvent(SERIAL_TX_LOOPBACK_EVENT, bytetime);
    } else {
        transmitByte(data, false);
    }
    if (txfifo.isEmpty()) rise(SERIAL_TX_PRIORITY);
}

// ---- Registers ----

void CSerial::UpdateTimeoutEnable() {
    // The character timeout belongs to the FIFO receiver: enabled with the received-data
    // interrupt while the FIFOs are on, whichever of the two the guest set up first.
    if ((ier & kIerRxData) && (fcr & kFcrEnable))
        ier |= SERIAL_TIMEOUT_PRIORITY;
    else
        ier &= static_cast<uint8_t>(~SERIAL_TIMEOUT_PRIORITY);
}

void CSerial::Write_IER(uint8_t data) {
    // Writing the enable bit with an empty FIFO raises the interrupt even if no byte was sent,
    // which gets an interrupt-driven sender started.
    if ((data & kIerThrEmpty) && txfifo.isEmpty()) waiting_interrupts |= SERIAL_TX_PRIORITY;
    // The guest can set four bits only. UpdateTimeoutEnable adds the timeout bit 0x10, which
    // Read_IER hides again.
    ier = data & 0x0F;
    UpdateTimeoutEnable();
    ComputeInterrupts();
}

uint8_t CSerial::Read_ISR() {
    if (ier & kIerModemStatus) updateMSR();
    // Copied before clear, which recomputes isr and would replace the reported source with the
    // next one. Reading acknowledges only the transmit source; the others end through their own
    // registers.
    uint8_t retval = isr;
    if (fcr & kFcrEnable) retval |= kIsrFifoBits;
    if (isr == 0x02) clear(SERIAL_TX_PRIORITY);
    return retval;
}

void CSerial::Write_FCR(uint8_t data) {
    const bool was_on = (fcr & kFcrEnable) != 0;
    const bool now_on = (data & kFcrEnable) != 0;
    // Sizes change only when the enable bit flips, because setSize empties a FIFO. Rewriting FCR
    // to change the trigger level thus keeps queued bytes.
    if (!was_on && now_on) {
        rxfifo.setSize(fifosize);
        txfifo.setSize(fifosize);
        errorfifo.setSize(fifosize);
        errors_in_fifo = 0;
    } else if (was_on && !now_on) {
        rxfifo.setSize(1);
        txfifo.setSize(1);
        errorfifo.setSize(1);
        errors_in_fifo = 0;
        rx_interrupt_threshold = 1;
    }
    fcr = data & kFcrStoredBits;
    if (data & kFcrClearRx) {
        rxfifo.clear();
        errorfifo.clear();
        errors_in_fifo = 0;
    }
    if (data & kFcrClearTx) txfifo.clear();
    if (fcr & kFcrEnable) rx_interrupt_threshold = kRxTriggerLevels[(data >> 6) & 3];
    UpdateTimeoutEnable();
    ComputeInterrupts();
}

void CSerial::Write_LCR(uint8_t data) {
    // Switching DLAB alone changes neither timing nor break, so the back end is not called for it.
    const uint8_t changed = lcr ^ data;
    lcr = data;
    if (changed & kLcrLineBits) changeLineProperties();
    if ((changed & kLcrBreak) && !loopback) setBreak((data & kLcrBreak) != 0);
}

uint8_t CSerial::Read_MCR() const {
    return static_cast<uint8_t>((dtr ? 1 : 0) | (rts ? 2 : 0) | (op1 ? 4 : 0) | (op2 ? 8 : 0) | (loopback ? 0x10 : 0));
}

void CSerial::Write_MCR(uint8_t data) {
    if (data & 0x20) LOG(Serial, Debug, "Warning: tried to activate hardware handshake.");
    const bool new_dtr = (data & 0x01) != 0;
    const bool new_rts = (data & 0x02) != 0;
    const bool new_op1 = (data & 0x04) != 0;
    const bool new_op2 = (data & 0x08) != 0;
    const bool new_loopback = (data & 0x10) != 0;

    // Entering loopback drops both outputs at the back end; leaving it restores them from the new
    // value.
    if (loopback != new_loopback) {
        if (new_loopback)
            setRTSDTR(false, false);
        else
            setRTSDTR(new_rts, new_dtr);
    }
    if (!new_loopback) {
        if (new_rts != rts && new_dtr != dtr)
            setRTSDTR(new_rts, new_dtr);
        else if (new_rts != rts)
            setRTS(new_rts);
        else if (new_dtr != dtr)
            setDTR(new_dtr);
    } else {
        // In loopback the outputs drive the modem status inputs.
        if (new_dtr != dtr && !dsr_delta) {
            dsr_delta = true;
            rise(SERIAL_MSR_PRIORITY);
        }
        if (new_rts != rts && !cts_delta) {
            cts_delta = true;
            rise(SERIAL_MSR_PRIORITY);
        }
        if (op1 && !new_op1 && !ri_trailing_edge) {
            ri_trailing_edge = true;
            rise(SERIAL_MSR_PRIORITY);
        }
        if (new_op2 != op2 && !cd_delta) {
            cd_delta = true;
            rise(SERIAL_MSR_PRIORITY);
        }
    }
    // The rises above still used the old OUT2. If OUT2 goes on in loopback, the carrier change
    // first sets irq_active silently and this line then raises the IRQ.
    if (!op2 && new_op2 && irq_active) PIC_ActivateIRQ(irq);
    if (op2 && !new_op2 && irq_active) PIC_DeActivateIRQ(irq);

    // Stored last, since every comparison above needs the old outputs.
    dtr = new_dtr;
    rts = new_rts;
    op1 = new_op1;
    op2 = new_op2;
    loopback = new_loopback;
}

uint8_t CSerial::Read_LSR() {
    uint8_t retval = lsr & kLsrStoredBits;
    if (txfifo.isEmpty()) retval |= kLsrThrEmpty;
    if (!rxfifo.isEmpty()) retval |= kLsrRxDataReady;
    if (errors_in_fifo) retval |= kLsrRxFifoError;
    // Reading consumes the error bits and their interrupt, so retval is assembled first. Getchar
    // and Putchar consume them in the same way.
    lsr &= static_cast<uint8_t>(~kLsrErrorBits);
    clear(SERIAL_RLS_PRIORITY);
    return retval;
}

// Sets the four change flags as written, without touching the line levels or the interrupt state.
void CSerial::Write_MSR(uint8_t data) {
    cts_delta = (data & 0x01) != 0;
    dsr_delta = (data & 0x02) != 0;
    ri_trailing_edge = (data & 0x04) != 0;
    cd_delta = (data & 0x08) != 0;
}

// Returns levels in the high half and changes in the low half, then forgets the changes and ends
// the modem interrupt. A second read without a new change has a zero low half.
uint8_t CSerial::Read_MSR() {
    if (loopback) {
        cts = rts;
        dsr = dtr;
        ri = op1;
        cd = op2;
    } else {
        updateMSR();
    }
    uint8_t retval = 0;
    if (cts_delta) retval |= 0x01;
    if (dsr_delta) retval |= 0x02;
    if (ri_trailing_edge) retval |= 0x04;
    if (cd_delta) retval |= 0x08;
    if (cts) retval |= 0x10;
    if (dsr) retval |= 0x20;
    if (ri) retval |= 0x40;
    if (cd) retval |= 0x80;
    cts_delta = dsr_delta = ri_trailing_edge = cd_delta = false;
    clear(SERIAL_MSR_PRIORITY);
    return retval;
}

void CSerial::WriteRegister(uint32_t reg, uint8_t val) {
    switch (reg) {
    case RHR_OFFSET:
        // Each divisor byte takes effect at once, so between the two writes the port runs on a mix
        // of old and new bytes.
        if (lcr & kLcrDlab) {
            baud_divider = static_cast<uint16_t>((baud_divider & 0xFF00) | val);
            changeLineProperties();
        } else {
            Write_THR(val);
        }
        break;
    case IER_OFFSET:
        if (lcr & kLcrDlab) {
            baud_divider = static_cast<uint16_t>((baud_divider & 0x00FF) | (val << 8));
            changeLineProperties();
        } else {
            Write_IER(val);
        }
        break;
    case ISR_OFFSET: Write_FCR(val); break;
    case LCR_OFFSET: Write_LCR(val); break;
    case MCR_OFFSET: Write_MCR(val); break;
    case MSR_OFFSET: Write_MSR(val); break;
    case SPR_OFFSET: spr = val; break;
    default: break;  // LSR is read-only
    }
}

uint8_t CSerial::ReadRegister(uint32_t reg) {
    switch (reg) {
    case RHR_OFFSET:
        if (lcr & kLcrDlab) return static_cast<uint8_t>(baud_divider & 0xFF);
        return Read_RHR();
    case IER_OFFSET:
        if (lcr & kLcrDlab) return static_cast<uint8_t>(baud_divider >> 8);
        return Read_IER();
    case ISR_OFFSET: return Read_ISR();
    case LCR_OFFSET: return lcr;
    case MCR_OFFSET: return Read_MCR();
    case LSR_OFFSET: return Read_LSR();
    case MSR_OFFSET: return Read_MSR();
    case SPR_OFFSET: return spr;
    default: return 0xFF;
    }
}

// ---- Modem status inputs ----

void CSerial::setCTS(bool value) {
    // Repeating the current level is harmless, so a back end may report its lines as often as it
    // likes. In loopback the level is stored without a change flag or interrupt. The other three
    // setters work alike.
    if (cts == value) return;
    cts = value;
    if (loopback) return;
    cts_delta = true;
    rise(SERIAL_MSR_PRIORITY);
}

void CSerial::setDSR(bool value) {
    if (dsr == value) return;
    dsr = value;
    if (loopback) return;
    dsr_delta = true;
    rise(SERIAL_MSR_PRIORITY);
}

void CSerial::setRI(bool value) {
    if (ri == value) return;
    ri = value;
    if (loopback) return;
    // Only the end of a ring sets the change flag.
    if (!value) ri_trailing_edge = true;
    rise(SERIAL_MSR_PRIORITY);
}

void CSerial::setCD(bool value) {
    if (cd == value) return;
    cd = value;
    if (loopback) return;
    cd_delta = true;
    rise(SERIAL_MSR_PRIORITY);
}

// ---- Start-up ----

void CSerial::Init_Registers() {
    irq_active = false;
    waiting_interrupts = 0;
    ier = 0;
    isr = kIsrNone;
    fcr = 0;
    rxfifo.setSize(1);
    txfifo.setSize(1);
    errorfifo.setSize(1);
    rx_interrupt_threshold = 1;
    errors_in_fifo = 0;
    spr = 0xFF;
    lsr = kLsrThrEmpty | kLsrTxEmpty;
    sync_guardtime = false;

    dtr = rts = op1 = op2 = loopback = false;
    setRTSDTR(false, false);

    // The inputs start high so that the back end's first settings register as changes.
    cts = dsr = ri = cd = true;
    cts_delta = dsr_delta = ri_trailing_edge = cd_delta = false;

    // 9600 baud, 8 data bits, no parity, 1 stop bit, set as a guest would.
    lcr = 0;
    baud_divider = 0;
    // DLAB must be on before the two divisor writes, or they would reach THR and IER. Divisor 0x0C
    // gives 115200 / 12 = 9600 baud.
    Write_LCR(kLcrDlab);
    WriteRegister(RHR_OFFSET, 0x0C);
    WriteRegister(IER_OFFSET, 0x00);
    Write_LCR(0x03);

    updateMSR();
    // Discards the changes that the set-up itself caused, so the guest starts with none pending.
    Read_MSR();
    PIC_DeActivateIRQ(irq);
}

// ---- COM device services ----

bool CSerial::Getchar(uint8_t* data, uint8_t* lsr_out, bool wait_dsr, uint32_t timeout) {
    // One start time serves both waits, so the timeout limits their sum.
    const double starttime = PIC_EmulatedTime();
    const double limit = static_cast<double>(timeout);
    if (wait_dsr) {
        while (!(Read_MSR() & kMsrDsr) && starttime > PIC_EmulatedTime() - limit) CALLBACK_Idle();
        if (!(starttime > PIC_EmulatedTime() - limit)) return false;
    }
    for (;;) {
        *lsr_out = Read_LSR();
        // LSR is read before the time is checked, so a byte already waiting is returned even with
        // a timeout of 0.
        if ((*lsr_out & kLsrRxDataReady) || !(starttime > PIC_EmulatedTime() - limit)) break;
        CALLBACK_Idle();
    }
    if (!(*lsr_out & kLsrRxDataReady)) return false;
    *data = Read_RHR();
    return true;
}

bool CSerial::Putchar(uint8_t data, bool wait_dsr, bool wait_cts, uint32_t timeout) {
    // The clock starts before the wait for the holding register, so that wait uses up part of the
    // time left for the modem lines.
    const double starttime = PIC_EmulatedTime();
    const double limit = static_cast<double>(timeout);
    // The holding register always empties: the transmitter runs on the event queue.
    while (!(Read_LSR() & kLsrThrEmpty)) CALLBACK_Idle();
    if (wait_dsr || wait_cts) {
        while ((Read_MSR() & (kMsrCts | kMsrDsr)) != (kMsrCts | kMsrDsr) && starttime > PIC_EmulatedTime() - limit)
            CALLBACK_Idle();
        if (!(starttime > PIC_EmulatedTime() - limit)) return false;
    }
    Write_THR(data);
    return true;
}
