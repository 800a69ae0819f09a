// 8254 programmable interval timer. Nothing counts tick by tick: each counter keeps the emulated
// time its period started, and counts and outputs are computed from the elapsed time on demand.
#include "hardware/timer.h"

#include <cmath>

#include "hardware/inout.h"
#include "hardware/pic.h"
#include "machine/setup.h"
#include "sound/pcspeaker.h"

// Works out counts, output levels and interrupts of three timer channels from emulated time. A
// control word to write_p43 sets mode and byte order, write_latch then loads a count and starts
// the period, and read_latch returns bytes of a value taken by counter_latch. Between control word
// and complete count, new_mode is set and the other functions treat the channel as not yet loaded.
// Counter 0 drives IRQ 0 through PIT0_Event, which queues itself again in every mode but 0;
// counter 2 feeds the speaker and depends on gate2.
static const float kPitHz = 1193182.0f;
static const double kPitTicksPerMs = 1193.182;
static const double kPitTickMs = 0.000838095110385507;
static const double kPit65536TicksMs = 54.92540115422459;
static const double kPit10000TicksMs = 8.38095110385507;
static const uint32_t kPitBcdMaxCount = 9999;
static const uint32_t kPitMaxCount = 0x10000;

// Control word fields (port 43h).
static const uint8_t kPitCtrlBcd = 0x01;
static inline uint32_t pit_ctrl_counter(uint8_t v) { return v >> 6; }
static inline uint8_t pit_ctrl_access(uint8_t v) { return (v >> 4) & 3; }
static inline uint8_t pit_ctrl_mode(uint8_t v) { return (v >> 1) & 7; }
// Read-back command bits.
static const uint8_t kPitReadBackNoCount = 0x20;
static const uint8_t kPitReadBackNoStatus = 0x10;
// Entry i is the read-back bit that selects counter i.
static const uint8_t kPitReadBackSelect[3] = {0x02, 0x04, 0x08};
// Status byte bits.
static const uint8_t kPitStatusNullCount = 0x40;
static const uint8_t kPitStatusOutput = 0x80;

// Access states of the read and write latches.
enum : uint8_t {
    PIT_ACCESS_HIGH_NEXT = 0,  // second byte of a two-byte access
    PIT_ACCESS_LOW = 1,
    PIT_ACCESS_HIGH = 2,
    PIT_ACCESS_LOW_NEXT = 3,   // first byte of a two-byte access
};

// Times are in milliseconds. Counts and latches are kept in binary even for a BCD counter and are
// converted only around a port access.
struct PIT_Counter {
    uint32_t cntr;        // reload value in ticks
    float delay;          // period in ms
    double start;         // emulated time the current period began
    uint16_t read_latch;
    uint16_t write_latch;
    uint8_t mode;
    uint8_t read_state;
    uint8_t write_state;
    bool bcd;
    // Set when the next port read must take a fresh count, cleared once one is latched, so both
    // bytes of a read come from one value.
    bool go_read_latch;
    bool new_mode;        // control word written, no count loaded since
    bool counterstatus_set;
    bool counting;        // mode 1: triggered by the gate
    bool update_count;    // counter 0 in mode 2: new count at the end of the period
};

static PIT_Counter pit[3];
static bool gate2 = false;
// The three counters share one status byte. It stays locked until it is read or its counter gets a
// new control word.
static bool latched_timerstatus_locked = false;
static uint8_t latched_timerstatus = 0;

// A count of 65536 gives about 54.93 ms. The count must not be 0.
static inline float pit_period(uint32_t cntr) {
    return 1000.0f / (kPitHz / static_cast<float>(cntr));
}

// A computed count truncated toward zero, low 16 bits kept.
static inline uint16_t pit_to_count(double v) {
    // Not-a-number fails to equal itself. This test and the range test keep the integer conversion
    // below defined.
    if (!(v == v)) return 0;
    if (v >= 9.0e18 || v <= -9.0e18) return 0;
    // Passing through a signed integer lets values wrap: 65536 becomes 0 and -1 becomes 65535.
    return static_cast<uint16_t>(static_cast<uint64_t>(static_cast<int64_t>(v)));
}

// 1234 becomes 0x1234. Only the low four decimal digits survive, so 12345 gives 0x2345.
static inline uint16_t pit_bin2bcd(uint16_t val) {
    return static_cast<uint16_t>((val % 10) | (((val / 10) % 10) << 4) | (((val / 100) % 10) << 8) |
                                 (((val / 1000) % 10) << 12));
}

static inline uint16_t pit_bcd2bin(uint16_t val) {
    return static_cast<uint16_t>((val & 0x0f) + ((val >> 4) & 0x0f) * 10 + ((val >> 8) & 0x0f) * 100 +
                                 ((val >> 12) & 0x0f) * 1000);
}

static void PIT0_Event(uint32_t /*val*/) {
    PIC_ActivateIRQ(0);
    PIT_Counter& p = pit[0];
    if (p.mode == 0) return;  // one interrupt per loaded count
    // Advances by the period instead of taking the current time, so small delays in event delivery
    // do not add up. The old delay is used, since it belongs to the period just ended; a waiting
    // count applies from here on.
    p.start += p.delay;
    if (p.update_count) {
        p.delay = pit_period(p.cntr);
        p.update_count = false;
    }
    PIC_AddEvent(PIT0_Event, p.delay);
}

// Derives the output level from the time since start. Modes 1, 4 and 5 are reported as high.
static bool counter_output(uint32_t counter) {
    const PIT_Counter& p = pit[counter];
    const double index = PIC_EmulatedTime() - p.start;
    switch (p.mode) {
    case 0:
        if (p.new_mode) return false;
        return index > p.delay;
    case 2:
        if (p.new_mode) return true;
        // Low only at the very instant a period begins.
        return std::fmod(index, static_cast<double>(p.delay)) > 0;
    case 3:
        if (p.new_mode) return true;
        // High in the first half of the period: with 10 ms, 3 ms in gives 6 < 10 and high, 7 ms in
        // gives 14 and low.
        return 2 * std::fmod(index, static_cast<double>(p.delay)) < p.delay;
    default:
        return true;
    }
}

static void status_latch(uint32_t counter) {
    PIT_Counter& p = pit[counter];
    // A counter in mode 3, binary, two-byte access, loaded and with its output high gives 0x06 +
    // 0x30 + 0x80 = 0xB6.
    uint8_t status = static_cast<uint8_t>((p.bcd ? kPitCtrlBcd : 0) | ((p.mode & 7) << 1));
    switch (p.read_state) {
    case PIT_ACCESS_LOW: status |= 1 << 4; break;
    case PIT_ACCESS_HIGH: status |= 2 << 4; break;
    // Both halves of a two-byte access are reported as the same access mode.
    default: status |= 3 << 4; break;
    }
    if (p.new_mode) status |= kPitStatusNullCount;
    if (counter_output(counter)) status |= kPitStatusOutput;
    latched_timerstatus = status;
    latched_timerstatus_locked = true;
    p.counterstatus_set = true;
}

static void counter_latch(uint32_t counter) {
    PIT_Counter& p = pit[counter];
    // Cleared even when the gate check below returns early, so the frozen count stays readable.
    p.go_read_latch = false;
    // A gated-off counter 2 does not move.
    if (counter == 2 && !gate2 && p.mode != 1) return;
    const double index = PIC_EmulatedTime() - p.start;
    if (p.new_mode) {
        const uint16_t passed = pit_to_count(index / kPitTickMs);
        p.read_latch = static_cast<uint16_t>(p.read_latch - passed);
        return;
    }
    const double cntr = static_cast<double>(p.cntr);
    const double delay = static_cast<double>(p.delay);
    switch (p.mode) {
    case 0:
    case 4:
        if (index <= delay) {
            p.read_latch = pit_to_count(cntr - index * kPitTicksPerMs);
        } else if (p.bcd) {
            // Past the terminal count the counter wraps and keeps running.
            p.read_latch = pit_to_count(9999.0 + std::fmod(index - delay, kPit10000TicksMs) * (-kPitTicksPerMs));
        } else {
            // One millisecond past the end gives 65535 - 1193.18, truncated to 64341.
            p.read_latch = pit_to_count(65535.0 + std::fmod(index - delay, kPit65536TicksMs) * (-kPitTicksPerMs));
        }
        break;
    case 1:
        if (!p.counting) break;
        if (index > delay) {
            p.read_latch = 0xffff;
        } else {
            p.read_latch = pit_to_count(cntr - index * kPitTicksPerMs);
        }
        break;
    case 2:
        // The elapsed share of the period scales the count: a quarter of the way through 1000
        // ticks it reads 750.
        p.read_latch = pit_to_count(cntr - (std::fmod(index, delay) / delay) * cntr);
        break;
    case 3: {
        // Square wave: the count falls by two per tick, twice per period.
        double x = 2 * std::fmod(index, delay);
        // Folds the second half onto the first. With a count of 1000, both one quarter and three
        // quarters of the period read 500.
        if (x > delay) x -= delay;
        p.read_latch = pit_to_count(cntr - (x / delay) * cntr);
        // Steps of two keep the count even.
        p.read_latch &= 0xfffe;
        break;
    }
    default:
        p.read_latch = 0xffff;
        break;
    }
}

static void write_latch(uint32_t port, uint32_t val, uint32_t /*iolen*/) {
    const uint32_t counter = port - 0x40;
    PIT_Counter& p = pit[counter];
    const uint8_t v = static_cast<uint8_t>(val);
    // Back to BCD so the second byte joins the first digit by digit: 0x34 then 0x12 forms 0x1234,
    // stored as 1234.
    if (p.bcd) p.write_latch = pit_bin2bcd(p.write_latch);
    bool complete = true;
    switch (p.write_state) {
    case PIT_ACCESS_HIGH_NEXT:
        p.write_latch = static_cast<uint16_t>(p.write_latch | (v << 8));
        p.write_state = PIT_ACCESS_LOW_NEXT;
        break;
    case PIT_ACCESS_LOW_NEXT:
        p.write_latch = v;
        p.write_state = PIT_ACCESS_HIGH_NEXT;
        complete = false;  // the high byte is awaited
        break;
    case PIT_ACCESS_LOW:
        p.write_latch = v;
        break;
    case PIT_ACCESS_HIGH:
        p.write_latch = static_cast<uint16_t>(v << 8);
        break;
    }
    if (p.bcd) p.write_latch = pit_bcd2bin(p.write_latch);
    if (!complete) return;

    // A written 0 stands for the largest count, 65536 in binary mode.
    if (p.write_latch == 0) {
        p.cntr = p.bcd ? kPitBcdMaxCount : kPitMaxCount;
    } else {
        p.cntr = p.write_latch;
    }
    if (counter == 0 && p.mode == 2 && !p.new_mode) {
        // A running rate generator takes the new count at the end of the current period.
        p.update_count = true;
        // Leaves start, delay and the queued event alone; PIT0_Event picks up the new count.
        return;
    }
    p.delay = pit_period(p.cntr);
    p.start = PIC_EmulatedTime();
    if (counter == 0) {
        // The control word removed the old event, so the first count must queue one. Mode 0
        // restarts on every count, so its pending event goes first, or two interrupts would
        // follow. In other modes the queued event stands and uses the new period when it queues
        // itself again.
        if (p.new_mode || p.mode == 0) {
            if (p.mode == 0) PIC_RemoveEvents(PIT0_Event);
            PIC_AddEvent(PIT0_Event, p.delay);
        }
    } else if (counter == 2) {
        PCSPEAKER_SetCounter(p.cntr, p.mode);
    }
    p.new_mode = false;
}

static uint32_t read_latch(uint32_t port, uint32_t /*iolen*/) {
    const uint32_t counter = port - 0x40;
    PIT_Counter& p = pit[counter];
    // A latched status is returned ahead of the count and leaves the low/high byte sequence
    // untouched.
    if (p.counterstatus_set) {
        p.counterstatus_set = false;
        latched_timerstatus_locked = false;
        return latched_timerstatus;
    }
    if (p.go_read_latch) counter_latch(counter);
    // Converted for this access only and turned back below, because counter_latch works on binary
    // values.
    if (p.bcd) p.read_latch = pit_bin2bcd(p.read_latch);
    uint8_t ret = 0;
    switch (p.read_state) {
    case PIT_ACCESS_HIGH_NEXT:
        ret = static_cast<uint8_t>(p.read_latch >> 8);
        p.read_state = PIT_ACCESS_LOW_NEXT;
        // The pair is complete, so the next low byte comes from a new count.
        p.go_read_latch = true;
        break;
    case PIT_ACCESS_LOW_NEXT:
        // The high byte comes from the same latch.
        ret = static_cast<uint8_t>(p.read_latch & 0xff);
        p.read_state = PIT_ACCESS_HIGH_NEXT;
        break;
    case PIT_ACCESS_LOW:
        ret = static_cast<uint8_t>(p.read_latch & 0xff);
        p.go_read_latch = true;
        break;
    case PIT_ACCESS_HIGH:
        ret = static_cast<uint8_t>(p.read_latch >> 8);
        p.go_read_latch = true;
        break;
    }
    if (p.bcd) p.read_latch = pit_bcd2bin(p.read_latch);
    return ret;
}

static void write_p43(uint32_t /*port*/, uint32_t val, uint32_t /*iolen*/) {
    const uint8_t v = static_cast<uint8_t>(val);
    const uint32_t latch = pit_ctrl_counter(v);
    if (latch == 3) {
        // Read-back command.
        if (!(v & kPitReadBackNoCount)) {
            // Counts are latched before the status, so one command can freeze both. 0xE2 has the
            // no-count bit set and takes only the status of counter 0.
            for (uint32_t i = 0; i < 3; i++) {
                if (v & kPitReadBackSelect[i]) counter_latch(i);
            }
        }
        // Only one status byte can be pending, taken from the first selected counter.
        if (!(v & kPitReadBackNoStatus) && !latched_timerstatus_locked) {
            for (uint32_t i = 0; i < 3; i++) {
                if (v & kPitReadBackSelect[i]) {
                    status_latch(i);
                    break;
                }
            }
        }
        return;
    }
    // An access field of 0 is the latch command: it freezes the count and leaves mode and byte
    // order alone.
    if (pit_ctrl_access(v) == 0) {
        counter_latch(latch);
        return;
    }
    PIT_Counter& p = pit[latch];
    // Output and count are both taken before the mode changes below, as they depend on the old
    // mode and start time.
    const bool old_output = (latch == 0) ? counter_output(0) : false;
    counter_latch(latch);
    p.bcd = (v & kPitCtrlBcd) != 0;
    if (p.bcd && p.cntr >= kPitBcdMaxCount) p.cntr = kPitBcdMaxCount;
    if (p.counterstatus_set) {
        // The locked status describes the old programming, so it is dropped and the shared byte is
        // free again.
        p.counterstatus_set = false;
        latched_timerstatus_locked = false;
    }
    p.start = PIC_EmulatedTime();
    p.go_read_latch = true;
    p.counting = false;
    p.update_count = false;
    p.read_state = pit_ctrl_access(v);
    p.write_state = pit_ctrl_access(v);
    uint8_t mode = pit_ctrl_mode(v);
    if (mode > 5) mode -= 4;  // 6 and 7 are aliases of 2 and 3
    p.mode = mode;
    if (latch == 0) {
        // No timer interrupt is due until a complete count is loaded.
        PIC_RemoveEvents(PIT0_Event);
        // A low-to-high edge of the output raises the request.
        if (mode == 0 || old_output) {
            PIC_DeActivateIRQ(0);
        } else {
            PIC_ActivateIRQ(0);
        }
    } else if (latch == 2) {
        PCSPEAKER_SetCounter(0, 3);
    }
    p.new_mode = true;
}

// Acts on level changes of the gate of counter 2. A rising edge restarts the period in modes 0 to
// 3, and in mode 1 it is also the trigger. A falling edge keeps the current count in modes 0, 2
// and 3.
void TIMER_SetGate2(bool in) {
    if (gate2 == in) return;
    PIT_Counter& p = pit[2];
    switch (p.mode) {
    case 0:
        if (in) {
            p.start = PIC_EmulatedTime();
        } else {
            // Freeze; counting resumes from here at the next rising edge.
            counter_latch(2);
            p.cntr = p.read_latch;
        }
        break;
    case 1:
        if (in) {
            p.counting = true;
            p.start = PIC_EmulatedTime();
        }
        break;
    case 2:
    case 3:
        if (in) {
            p.start = PIC_EmulatedTime();
        } else {
            counter_latch(2);
        }
        break;
    default:
        break;
    }
    // Stored last, because counter_latch skips counter 2 when gate2 is already off and would miss
    // the final count.
    gate2 = in;
}

bool TIMER_GetOutput2() {
    return counter_output(2);
}

// ---------------------------------------------------------------------------------------------
// Set-up

struct TIMER_Ports {
    IO_ReadHandleObject read[3];
    IO_WriteHandleObject write[2];
    IO_WriteHandleObject control;
};
static TIMER_Ports* timer_ports = nullptr;

static void pit_reset_counter(PIT_Counter& p, uint32_t cntr, uint8_t mode, uint8_t read_state, uint16_t read_latch) {
    p.cntr = cntr;
    p.delay = pit_period(cntr);
    p.start = 0;
    p.read_latch = read_latch;
    p.write_latch = 0;
    p.mode = mode;
    p.read_state = read_state;
    p.write_state = PIT_ACCESS_LOW_NEXT;
    p.bcd = false;
    p.go_read_latch = true;
    p.new_mode = false;
    p.counterstatus_set = false;
    p.counting = false;
    p.update_count = false;
}

void TIMER_Setup() {
    // Clears any earlier set-up, so repeated calls do not leave a second tick event or lose the
    // old handlers.
    TIMER_Release();
    // Counter 0 starts with the full 65536 ticks in mode 3, about 18.2 interrupts per second.
    pit_reset_counter(pit[0], kPitMaxCount, 3, PIT_ACCESS_LOW_NEXT, 0);
    pit_reset_counter(pit[1], 18, 2, PIT_ACCESS_LOW, 0);
    pit_reset_counter(pit[2], 1320, 3, PIT_ACCESS_LOW_NEXT, 1320);
    gate2 = false;
    latched_timerstatus_locked = false;
    latched_timerstatus = 0;

    timer_ports = new TIMER_Ports;
    timer_ports->read[0].Install(0x40, read_latch, IO_WIDTH_BYTE);
    timer_ports->read[1].Install(0x41, read_latch, IO_WIDTH_BYTE);
    timer_ports->read[2].Install(0x42, read_latch, IO_WIDTH_BYTE);
    timer_ports->write[0].Install(0x40, write_latch, IO_WIDTH_BYTE);
    timer_ports->write[1].Install(0x42, write_latch, IO_WIDTH_BYTE);
    timer_ports->control.Install(0x43, write_p43, IO_WIDTH_BYTE);

    // The BIOS clock tick runs from power-on, before any guest programs counter 0.
    PIC_AddEvent(PIT0_Event, pit[0].delay);
}

void TIMER_Release() {
    // The pointer doubles as the set-up flag, so a second release does nothing.
    if (!timer_ports) return;
    PIC_RemoveEvents(PIT0_Event);
    delete timer_ports;
    timer_ports = nullptr;
}

class TIMER : public Module_base {
public:
    explicit TIMER(Section* configuration) : Module_base(configuration) {
        TIMER_Setup();
    }
    ~TIMER() override {
        TIMER_Release();
    }
};

static TIMER* timer_module = nullptr;

void TIMER_Destroy(Section* /*sec*/) {
    delete timer_module;
    timer_module = nullptr;
}

void TIMER_Init(Section* sec) {
    // The old module must go before the new one is built. Its destructor calls TIMER_Release,
    // which would otherwise tear down the new set-up.
    delete timer_module;
    timer_module = new TIMER(sec);
    sec->AddDestroyFunction(&TIMER_Destroy, false);
}
