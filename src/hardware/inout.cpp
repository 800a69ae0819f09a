// The I/O port bus.
#include "hardware/inout.h"

#include <type_traits>

#include "cpu/callback.h"
#include "cpu/cpu.h"
#include "cpu/lazyflags.h"
#include "cpu/regs.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "machine/support.h"


// Cycles per emulated millisecond divided by these give the delay of one read or write.
static const int32_t kReadDelayDivisor = 1024;
static const int32_t kWriteDelayDivisor = 1365;
static const uint32_t kPortCount = 65536;

// Offsets of the instructions in the privileged-I/O stub.
static const uint16_t kPrivIoInB = 0, kPrivIoInW = 2, kPrivIoInD = 4;
static const uint16_t kPrivIoOutB = 8, kPrivIoOutW = 10, kPrivIoOutD = 12;

// A null entry stands for the default handler, so untouched parts of the tables stay zero pages
// the host never commits.
IO_ReadHandler io_readhandlers[3][IO_MAX];
IO_WriteHandler io_writehandlers[3][IO_MAX];

static struct {
    uint32_t used;
    struct {
        uint32_t cs;
        uint32_t eip;
        bool served;  // the stub came back where the access was made
    } entries[IOF_QUEUESIZE];
} iof_queue;

// ---- default handlers of unclaimed ports ----

static uint32_t IO_ReadBlocked(uint32_t /*port*/, uint32_t /*iolen*/) { return 0xFFFFFFFF; }
static void IO_WriteBlocked(uint32_t /*port*/, uint32_t /*val*/, uint32_t /*iolen*/) {}

static uint32_t IO_ReadDefault(uint32_t port, uint32_t iolen);
static void IO_WriteDefault(uint32_t port, uint32_t val, uint32_t iolen);

static inline uint32_t CallRead(uint32_t width, uint32_t port, uint32_t iolen) {
    const IO_ReadHandler h = io_readhandlers[width][port];
    return h ? h(port, iolen) : IO_ReadDefault(port, iolen);
}
static inline void CallWrite(uint32_t width, uint32_t port, uint32_t val, uint32_t iolen) {
    const IO_WriteHandler h = io_writehandlers[width][port];
    if (h)
        h(port, val, iolen);
    else
        IO_WriteDefault(port, val, iolen);
}

static uint32_t IO_ReadDefault(uint32_t port, uint32_t iolen) {
    switch (iolen) {
    case 1:
        io_readhandlers[0][port] = IO_ReadBlocked;
        return 0xFF;
    case 2:
        return (CallRead(0, port, 1) & 0xFF) | ((CallRead(0, port + 1, 1) & 0xFF) << 8);
    default:
        return (CallRead(1, port, 2) & 0xFFFF) | ((CallRead(1, port + 2, 2) & 0xFFFF) << 16);
    }
}

static void IO_WriteDefault(uint32_t port, uint32_t val, uint32_t iolen) {
    switch (iolen) {
    case 1:
        io_writehandlers[0][port] = IO_WriteBlocked;
        break;
    case 2:
        CallWrite(0, port, val & 0xFF, 1);
        CallWrite(0, port + 1, (val >> 8) & 0xFF, 1);
        break;
    default:
        CallWrite(1, port, val & 0xFFFF, 2);
        CallWrite(1, port + 2, val >> 16, 2);
        break;
    }
}

// ---- registration ----

void IO_RegisterReadHandler(uint32_t port, IO_ReadHandler handler, uint32_t mask, uint32_t range) {
    for (; range > 0 && port < kPortCount; --range, ++port) {
        if (mask & IO_WIDTH_BYTE) io_readhandlers[0][port] = handler;
        if (mask & IO_WIDTH_WORD) io_readhandlers[1][port] = handler;
        if (mask & IO_WIDTH_DWORD) io_readhandlers[2][port] = handler;
    }
}

void IO_RegisterWriteHandler(uint32_t port, IO_WriteHandler handler, uint32_t mask, uint32_t range) {
    for (; range > 0 && port < kPortCount; --range, ++port) {
        if (mask & IO_WIDTH_BYTE) io_writehandlers[0][port] = handler;
        if (mask & IO_WIDTH_WORD) io_writehandlers[1][port] = handler;
        if (mask & IO_WIDTH_DWORD) io_writehandlers[2][port] = handler;
    }
}

void IO_FreeReadHandler(uint32_t port, uint32_t mask, uint32_t range) {
    IO_RegisterReadHandler(port, nullptr, mask, range);
}

void IO_FreeWriteHandler(uint32_t port, uint32_t mask, uint32_t range) {
    IO_RegisterWriteHandler(port, nullptr, mask, range);
}

template <typename Handler, void (*Register)(uint32_t, Handler, uint32_t, uint32_t)>
void IO_HandleObject<Handler, Register>::Install(uint32_t port, Handler handler, uint32_t mask, uint32_t range) {
    if (installed) {
        E_Exit("%s already installed port %x",
               std::is_same<Handler, IO_ReadHandler>::value ? "IO_readHandler" : "IO_writeHandler", port);
    }
    installed = true;
    m_port = port;
    m_mask = mask;
    m_range = range;
    Register(port, handler, mask, range);
}

template <typename Handler, void (*Register)(uint32_t, Handler, uint32_t, uint32_t)>
void IO_HandleObject<Handler, Register>::Uninstall() {
    if (!installed) return;
    Register(m_port, nullptr, m_mask, m_range);
    installed = false;
}

template <typename Handler, void (*Register)(uint32_t, Handler, uint32_t, uint32_t)>
IO_HandleObject<Handler, Register>::~IO_HandleObject() {
    Uninstall();
}

template class IO_HandleObject<IO_ReadHandler, IO_RegisterReadHandler>;
template class IO_HandleObject<IO_WriteHandler, IO_RegisterWriteHandler>;

// ---- virtual-8086 I/O faults ----

// Runs one instruction at a time until the stub's far return is back where the access was made.
static int32_t IOFaultCore() {
    const int32_t ret = CPU_FaultCoreStep("IO-fault");
    if (ret) return ret;
    if (!iof_queue.used) E_Exit("IO-faul Core without IO-faul");
    auto &entry = iof_queue.entries[iof_queue.used - 1];
    if (entry.cs == SegValue(cs) && entry.eip == reg_eip) {
        entry.served = true;
        return -1;
    }
    return 0;
}

// AL, AX or EAX by access width.
static inline uint32_t ReadAccumulator(uint32_t iolen) {
    switch (iolen) {
    case 1: return reg_al;
    case 2: return reg_ax;
    default: return reg_eax;
    }
}
static inline void WriteAccumulator(uint32_t iolen, uint32_t val) {
    switch (iolen) {
    case 1: reg_al = static_cast<uint8_t>(val); break;
    case 2: reg_ax = static_cast<uint16_t>(val); break;
    default: reg_eax = val; break;
    }
}

// Lets the guest's monitor perform the access through the privileged-I/O stub. For a read the
// value comes back in AL/AX/EAX; for a write val is placed there first.
static uint32_t IO_FaultAccess(uint32_t port, uint32_t val, uint16_t stub_offset, uint32_t iolen, bool write) {
    if (iof_queue.used >= IOF_QUEUESIZE) {
        // Sixteen host services deep in nested port faults: nothing a monitor does comes back.
        CPU_Shutdown();
        return write ? 0 : 0xFFFFFFFF;
    }
    const LazyFlagRecord old_lflags = lflags;
    const CPU_Decoder old_decoder = cpudecoder;
    cpudecoder = IOFaultCore;
    auto &entry = iof_queue.entries[iof_queue.used++];
    entry.cs = SegValue(cs);
    entry.eip = reg_eip;
    entry.served = false;

    CPU_Push16(SegValue(cs));
    CPU_Push16(reg_ip);
    // Only the accessed part of EAX is lent to the stub; the rest stays as the monitor leaves it.
    const uint32_t old_acc = ReadAccumulator(iolen);
    const uint16_t old_dx = reg_dx;
    reg_dx = static_cast<uint16_t>(port);
    if (write) WriteAccumulator(iolen, val);
    SegSet16(cs, CB_SEG);
    reg_eip = CB_SOFFSET + call_priv_io * CB_SIZE + stub_offset;

    CPU_Exception(cpu.exception.which, cpu.exception.error);
    const uint32_t ended = KARVEL_RunMachine();
    if (!entry.served) {
        // The monitor went elsewhere (it ended the program): the stop that ended the nested run
        // belongs to the run around the service that made the access.
        lflags = old_lflags;
        if (cpudecoder == IOFaultCore) cpudecoder = old_decoder;
        iof_queue.used--;
        throw KARVEL_RunStop{ended};
    }

    const uint32_t result = write ? 0 : ReadAccumulator(iolen);
    WriteAccumulator(iolen, old_acc);
    reg_dx = old_dx;
    lflags = old_lflags;
    cpudecoder = old_decoder;
    iof_queue.used--;
    return result;
}

static inline bool IO_Forbidden(uint32_t port, uint32_t iolen) {
    return (reg_flags & FLAG_VM) && CPU_IO_Exception(port, iolen);
}

static inline void IO_Delay(int32_t divisor) {
    CPU_UnparkCycles();
    int32_t delay = cpu_cycles.max / divisor;
    if (delay > CPU_Cycles) delay = CPU_Cycles;
    if (delay <= 0) return;
    CPU_Cycles -= delay;
    CPU_IODelayRemoved += delay;
}

// ---- port accesses ----

uint8_t IO_ReadB(uint32_t port) {
    port &= 0xFFFF;
    if (IO_Forbidden(port, 1)) return static_cast<uint8_t>(IO_FaultAccess(port, 0, kPrivIoInB, 1, false));
    IO_Delay(kReadDelayDivisor);
    return static_cast<uint8_t>(CallRead(0, port, 1));
}

uint16_t IO_ReadW(uint32_t port) {
    port &= 0xFFFF;
    if (IO_Forbidden(port, 2)) return static_cast<uint16_t>(IO_FaultAccess(port, 0, kPrivIoInW, 2, false));
    IO_Delay(kReadDelayDivisor);
    return static_cast<uint16_t>(CallRead(1, port, 2));
}

uint32_t IO_ReadD(uint32_t port) {
    port &= 0xFFFF;
    if (IO_Forbidden(port, 4)) return IO_FaultAccess(port, 0, kPrivIoInD, 4, false);
    return CallRead(2, port, 4);
}

void IO_WriteB(uint32_t port, uint8_t val) {
    port &= 0xFFFF;
    if (IO_Forbidden(port, 1)) {
        IO_FaultAccess(port, val, kPrivIoOutB, 1, true);
        return;
    }
    IO_Delay(kWriteDelayDivisor);
    CallWrite(0, port, val, 1);
}

void IO_WriteW(uint32_t port, uint16_t val) {
    port &= 0xFFFF;
    if (IO_Forbidden(port, 2)) {
        IO_FaultAccess(port, val, kPrivIoOutW, 2, true);
        return;
    }
    IO_Delay(kWriteDelayDivisor);
    CallWrite(1, port, val, 2);
}

void IO_WriteD(uint32_t port, uint32_t val) {
    port &= 0xFFFF;
    if (IO_Forbidden(port, 4)) {
        IO_FaultAccess(port, val, kPrivIoOutD, 4, true);
        return;
    }
    CallWrite(2, port, val, 4);
}

// ---- set-up ----

void IO_Setup() {
    iof_queue.used = 0;
    for (uint32_t width = 0; width < 3; ++width) {
        for (uint32_t port = 0; port < IO_MAX; ++port) {
            // Only entries already written are touched.
            if (io_readhandlers[width][port]) io_readhandlers[width][port] = nullptr;
            if (io_writehandlers[width][port]) io_writehandlers[width][port] = nullptr;
        }
    }
}

class IO : public Module_base {
public:
    explicit IO(Section *configuration) : Module_base(configuration) { IO_Setup(); }
};

static IO *io_module = nullptr;

void IO_Destroy(Section * /*sec*/) {
    delete io_module;
    io_module = nullptr;
}

void IO_Init(Section *sec) {
    delete io_module;
    io_module = new IO(sec);
    sec->AddDestroyFunction(&IO_Destroy);
}
