// 16550A-compatible UART of a PC serial port: registers, FIFOs, interrupt sources, modem lines,
// loopback and line timing. The far side of the line is a back end deriving from CSerial.
#pragma once

#include <cstdint>
#include <string>

#include "dos/dos.h"
#include "hardware/inout.h"

class CommandLine;
class Section;
class device_COM;

constexpr uint32_t SERIAL_PORTS = 4;
extern const uint16_t serial_baseaddr[SERIAL_PORTS];
extern const uint8_t serial_defaultirq[SERIAL_PORTS];
extern const char* const serial_comname[SERIAL_PORTS];

// Event types of a port (the event value is port index + 4 x type).
enum : uint32_t {
    SERIAL_TX_LOOPBACK_EVENT = 0,
    SERIAL_THR_LOOPBACK_EVENT = 1,
    SERIAL_ERRMSG_EVENT = 2,
    SERIAL_TX_EVENT = 3,
    SERIAL_RX_EVENT = 4,
    SERIAL_POLLING_EVENT = 5,
    SERIAL_THR_EVENT = 6,
    SERIAL_RX_TIMEOUT_EVENT = 7,
    SERIAL_BASE_EVENT_COUNT = 7,
};

// Waiting-interrupt bits.
enum : uint8_t {
    SERIAL_RX_PRIORITY = 0x01,
    SERIAL_TX_PRIORITY = 0x02,
    SERIAL_RLS_PRIORITY = 0x04,
    SERIAL_MSR_PRIORITY = 0x08,
    SERIAL_TIMEOUT_PRIORITY = 0x10,
};

// Line status error bits, as they appear in LSR.
enum : uint8_t {
    SERIAL_LSR_OVERRUN = 0x02,
    SERIAL_LSR_PARITY = 0x04,
    SERIAL_LSR_FRAMING = 0x08,
    SERIAL_LSR_BREAK = 0x10,
};

// Byte ring of a UART FIFO. Adding to a full ring overwrites the newest byte and fails; taking
// from an empty ring returns the byte at the read position again.
class SerialFifo {
public:
    static constexpr uint32_t kCapacity = 16;

    SerialFifo() { clear(); }
    void clear() {
        pos = 0;
        used = 0;
        for (uint8_t& b : data) b = 0;
    }
    // Empties the ring and gives it a size of 1 to kCapacity.
    void setSize(uint32_t newsize) {
        size = newsize < 1 ? 1 : (newsize > kCapacity ? kCapacity : newsize);
        clear();
    }
    bool isEmpty() const { return used == 0; }
    bool isFull() const { return used == size; }
    uint32_t getUsage() const { return used; }
    uint32_t getSize() const { return size; }
    bool addb(uint8_t val) {
        if (used >= size) {
            data[(pos + size - 1) % size] = val;
            return false;
        }
        data[(pos + used) % size] = val;
        used++;
        return true;
    }
    uint8_t getb() {
        if (!used) return data[pos];
        const uint8_t val = data[pos];
        used--;
        // The last byte taken stays under the read position.
        if (used) pos = (pos + 1) % size;
        return val;
    }
    uint8_t probeByte() const { return data[pos]; }
    // The newest entry (the read position when empty).
    uint8_t& top() { return data[used ? (pos + used - 1) % size : pos]; }

private:
    uint8_t data[kCapacity];
    uint32_t size = 1;
    uint32_t pos = 0;
    uint32_t used = 0;
};

class CSerial {
public:
    // Takes the IRQ from "irq:N" among the parameters, builds the FIFOs and the COM device, and
    // installs the eight registers at the port's base address.
    CSerial(uint32_t id, CommandLine* cmd);
    virtual ~CSerial();
    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;

    // Back-end operations.
    virtual void handleUpperEvent(uint32_t type) = 0;
    virtual void updateMSR() = 0;
    virtual void setRTSDTR(bool rts, bool dtr) = 0;
    virtual void setRTS(bool val) = 0;
    virtual void setDTR(bool val) = 0;
    virtual void transmitByte(uint8_t val, bool first) = 0;
    virtual void setBreak(bool value) = 0;
    virtual void updatePortConfig(uint16_t divider, uint8_t lcr) = 0;

    void Init_Registers();
    void handleEvent(uint32_t type);

    // Services for back ends.
    void receiveByte(uint8_t data) { receiveByteEx(data, 0); }
    void receiveByteEx(uint8_t data, uint8_t error);
    bool CanReceiveByte() const { return !rxfifo.isFull(); }
    void ByteTransmitting();
    void ByteTransmitted();
    void setEvent(uint32_t type, float duration);
    void removeEvent(uint32_t type);
    void setCTS(bool value);
    void setDSR(bool value);
    void setRI(bool value);
    void setCD(bool value);
    bool getDTR() const { return loopback ? false : dtr; }
    bool getRTS() const { return loopback ? false : rts; }
    bool getCTS() const { return cts; }
    bool getDSR() const { return dsr; }
    bool getRI() const { return ri; }
    bool getCD() const { return cd; }

    // Services for the COM device. A timeout is in emulated milliseconds.
    bool Getchar(uint8_t* data, uint8_t* lsr, bool wait_dsr, uint32_t timeout);
    bool Putchar(uint8_t data, bool wait_dsr, bool wait_cts, uint32_t timeout);
    void Write_MCR(uint8_t data);
    uint8_t Read_LSR();
    uint8_t Read_MSR();
    uint8_t Read_RHR();
    void Write_THR(uint8_t data);

    // Register file access by register number (0-7), as the port handlers use it.
    uint8_t ReadRegister(uint32_t reg);
    void WriteRegister(uint32_t reg, uint8_t val);

    uint32_t GetIrq() const { return irq; }
    float GetByteTime() const { return bytetime; }
    uint32_t GetIndex() const { return idnumber; }

    // Error counts since the last summary.
    struct ErrorCounts {
        uint32_t framing, parity, rx_overrun, tx_overrun, rx_overrun_if0, breaks;
    };
    const ErrorCounts& Errors() const { return errors; }

private:
    void rise(uint8_t priority);
    void clear(uint8_t priority);
    void ComputeInterrupts();
    void changeLineProperties();
    void QueueErrorReport();

    uint8_t Read_IER() const { return ier & 0x0F; }
    uint8_t Read_ISR();
    uint8_t Read_MCR() const;
    void Write_IER(uint8_t data);
    void Write_FCR(uint8_t data);
    void Write_LCR(uint8_t data);
    void Write_MSR(uint8_t data);
    void UpdateTimeoutEnable();

    IO_ReadHandleObject ReadHandler[8];
    IO_WriteHandleObject WriteHandler[8];

protected:
    float bytetime = 0.0f;
    uint32_t idnumber;

private:
    uint32_t irq;
    device_COM* mydosdevice = nullptr;

    uint8_t waiting_interrupts = 0;
    uint16_t baud_divider = 0;
    uint8_t ier = 0;
    bool irq_active = false;
    uint8_t isr = 1;
    uint8_t lcr = 0;

    bool dtr = false, rts = false, op1 = false, op2 = false, loopback = false;

    uint8_t lsr = 0;
    bool errormsg_pending = false;
    ErrorCounts errors{};

    bool cts_delta = false, dsr_delta = false, ri_trailing_edge = false, cd_delta = false;
    bool cts = false, dsr = false, ri = false, cd = false;

    uint8_t spr = 0xFF;
    uint8_t loopback_data = 0;

    SerialFifo rxfifo;
    SerialFifo txfifo;
    SerialFifo errorfifo;
    uint32_t errors_in_fifo = 0;
    uint32_t rx_interrupt_threshold = 1;
    uint32_t fifosize = SerialFifo::kCapacity;
    uint8_t fcr = 0;
    bool sync_guardtime = false;
};

// The dummy back end: accepts every byte, sends nothing, keeps the modem inputs low.
class CSerialDummy : public CSerial {
public:
    CSerialDummy(uint32_t id, CommandLine* cmd);
    ~CSerialDummy() override;

    void handleUpperEvent(uint32_t type) override;
    void updateMSR() override {}
    void setRTSDTR(bool rts, bool dtr) override;
    void setRTS(bool val) override {}
    void setDTR(bool val) override {}
    void transmitByte(uint8_t val, bool first) override;
    void setBreak(bool value) override {}
    void updatePortConfig(uint16_t divider, uint8_t lcr) override {}
};

// DOS character device COM1-COM4 over a port. Read and Write follow the DOS device
// conventions: the count is in and out.
class device_COM : public DOS_Device {
public:
    device_COM(CSerial* sc, const char* name);
    bool Read(uint8_t* data, uint16_t* size) override;
    bool Write(const uint8_t* data, uint16_t* size) override;
    bool Seek(uint32_t* pos, uint32_t type) override;
    bool Close() override;
    uint16_t GetInformation() override;

private:
    CSerial* sclass;
};

// Creates the port's COM device and enters it in the DOS device table; the reverse on detach.
device_COM* SERIAL_AttachComDevice(CSerial* port, uint32_t index);
void SERIAL_DetachComDevice(device_COM* device);

// Port objects by index (COM1-COM4), null for a disabled port.
extern CSerial* serialports[SERIAL_PORTS];

// One entry per port: "dummy", "disabled" or another type with its parameters. Builds the
// ports (replacing any earlier ones) without a configuration. Returns the base addresses of
// the ports made, 0 for the others, as the BIOS lists them.
struct SERIAL_PortSetting {
    std::string type;
    std::string parameters;
};
void SERIAL_Setup(const SERIAL_PortSetting settings[SERIAL_PORTS], uint16_t biosports[SERIAL_PORTS]);
// Deletes every port.
void SERIAL_Release();

void SERIAL_Init(Section* sec);
void SERIAL_Destroy(Section* sec);
