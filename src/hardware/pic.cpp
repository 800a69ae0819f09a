// Interrupt controllers, event queue and millisecond ticks.
#include "hardware/pic.h"

#include <cmath>
#include <cstddef>

#include "cpu/cores.h"
#include "cpu/cpu.h"
#include "hardware/inout.h"
#include "hardware/timer.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/setup.h"
#include "machine/support.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/dynrec.h"
#endif

// Start-up state of the mask registers: timer, keyboard and cascade open on the master
// (plus IRQ 6 on a PCjr), only IRQ 8 on the slave.
static const uint8_t kPicMasterStartImr = 0xf8;
static const uint8_t kPicMasterStartImrPcjr = 0xb8;
static const uint8_t kPicSlaveStartImr = 0xfe;
static const uint8_t kPicMasterVectorBase = 0x08;
static const uint8_t kPicSlaveVectorBase = 0x70;
static const uint8_t kPicCascadeBit = 1 << 2;
static const uint8_t kPicPcjrIrq6Bit = 1 << 6;
static const uint32_t kPicNone = 8;  // scan result and active IRQ when nothing qualifies

// ICW1 / OCW bits of the command port.
static const uint8_t kPicIcw1 = 0x10;
static const uint8_t kPicIcw1Icw4 = 0x01;
static const uint8_t kPicIcw1Single = 0x02;
static const uint8_t kPicIcw1Interval4 = 0x04;
static const uint8_t kPicIcw1Level = 0x08;
static const uint8_t kPicIcw1Mcs80 = 0xe0;
static const uint8_t kPicOcw3 = 0x08;
static const uint8_t kPicOcw3Poll = 0x04;
static const uint8_t kPicOcw3ReadReg = 0x02;
static const uint8_t kPicOcw3ReadIsr = 0x01;
static const uint8_t kPicOcw3SetSmm = 0x40;
static const uint8_t kPicOcw3Smm = 0x20;
static const uint8_t kPicOcw2Eoi = 0x20;
static const uint8_t kPicOcw2Specific = 0x40;
static const uint8_t kPicOcw2Rotate = 0x80;
static const uint8_t kPicIcw4Mode8086 = 0x01;
static const uint8_t kPicIcw4AutoEoi = 0x02;
static const uint8_t kPicIcw4Sfnm = 0x10;

uint32_t PIC_Ticks = 0;
int32_t PIC_IRQCheck = 0;
PIC_Controller pics[2];

static PIC_Controller& master = pics[0];
static PIC_Controller& slave = pics[1];
static bool pic_pcjr = false;

struct PIC_Event {
    float index;  // due time in ms from the start of the current millisecond
    uint32_t value;
    PIC_EventHandler pic_event;
    PIC_Event* next;
};

static struct {
    PIC_Event entries[PIC_QUEUESIZE];
    PIC_Event* free_entry;
    PIC_Event* next_entry;
} pic_queue;

static bool InEventService = false;
static float srv_lag = 0;

struct TickerBlock {
    TIMER_TickHandler handler;
    TickerBlock* next;
};
static TickerBlock* firstticker = nullptr;

// ---------------------------------------------------------------------------------------------
// Controller logic

static inline bool pic_is_master(const PIC_Controller& pic) {
    return &pic == &master;
}

// First eligible input of higher priority than the one in service (any not in service with
// special mask mode), or kPicNone.
static inline uint32_t pic_scan(const PIC_Controller& pic) {
    const uint8_t possible = pic.irr & pic.imrr & pic.isrr;
    const uint32_t limit = pic.special ? 8 : pic.active_irq;
    for (uint32_t s = 0; s < limit; s++) {
        if (possible & (1u << s)) return s;
    }
    return kPicNone;
}

static inline void pic_end_slice() {
    CPU_UnparkCycles();
    CPU_CycleLeft += CPU_Cycles;
    CPU_Cycles = 0;
}

static inline void pic_master_activate() {
    PIC_IRQCheck = 1;
    pic_end_slice();
}

// Raises master input 2; false when the master will not pass it on now.
static inline bool pic_cascade_raise() {
    if (master.irr & kPicCascadeBit) return false;
    master.irr |= kPicCascadeBit;
    if (!(master.imrr & kPicCascadeBit) || !(master.isrr & kPicCascadeBit)) return false;
    if (!master.special && master.active_irq < 3) return false;
    return true;
}

static void pic_activate(PIC_Controller& pic) {
    if (pic_is_master(pic)) {
        pic_master_activate();
    } else if (pic_cascade_raise()) {
        pic_master_activate();
    }
}

static void pic_deactivate(PIC_Controller& pic) {
    if (pic_is_master(pic)) {
        PIC_IRQCheck = 0;
        return;
    }
    if (!(master.irr & kPicCascadeBit)) return;
    master.irr &= ~kPicCascadeBit;
    if (!(master.imrr & kPicCascadeBit) || !(master.isrr & kPicCascadeBit)) return;
    if (!master.special && master.active_irq <= 2) return;
    if (pic_scan(master) != kPicNone) {
        pic_master_activate();
    } else {
        PIC_IRQCheck = 0;
    }
}

static void pic_check_for_irq(PIC_Controller& pic) {
    if (pic_scan(pic) != kPicNone) {
        pic_activate(pic);
    } else {
        pic_deactivate(pic);
    }
}

static void pic_set_imr(PIC_Controller& pic, uint8_t val) {
    if (pic_pcjr && pic_is_master(pic)) val &= ~kPicPcjrIrq6Bit;  // IRQ 6 cannot be masked there
    const uint8_t change = pic.imr ^ val;
    pic.imr = val;
    pic.imrr = ~val;
    if (pic.irr & change & pic.isrr) pic_check_for_irq(pic);
}

// A mode a guest asks for that is not modelled: said once per kind, then the controller goes on as
// without it. A port write is no reason to stop the machine.
static void pic_not_modelled(const char* what) {
    static const char* told[12] = {};
    for (const char*& t : told) {
        if (t == what) return;
        if (!t) {
            t = what;
            break;
        }
    }
    LOG(Pic, Debug, "%s", what);
}

static inline void pic_start_irq(PIC_Controller& pic, uint32_t val) {
    if (!pic.auto_eoi) {
        pic.active_irq = static_cast<uint8_t>(val);
        pic.isr |= static_cast<uint8_t>(1u << val);
        pic.isrr = ~pic.isr;
    } else if (pic.rotate_on_auto_eoi) {
        pic_not_modelled("rotate on auto EOI not handled");
    }
}

static inline uint8_t pic_lowest_in_service(uint8_t isr) {
    for (uint8_t i = 0; i < 8; i++) {
        if (isr & (1u << i)) return i;
    }
    return kPicNone;
}

// ---------------------------------------------------------------------------------------------
// Port handlers

static void write_command(uint32_t port, uint32_t val, uint32_t /*iolen*/) {
    PIC_Controller& pic = (port == 0x20) ? master : slave;
    const uint8_t v = static_cast<uint8_t>(val);
    if (v & kPicIcw1) {
        // The call address interval and the address bits only serve an 8080/8085; level-triggered
        // inputs are served as edges.
        if (v & kPicIcw1Interval4) pic_not_modelled("PIC: 4 byte interval not handled");
        if (v & kPicIcw1Level) pic_not_modelled("PIC: level triggered mode not handled");
        if (v & kPicIcw1Mcs80) pic_not_modelled("PIC: 8080/8085 mode not handled");
        const uint8_t old_imr = pic.imr;
        pic.imr = 0;
        pic.imrr = 0xff;
        if (pic.irr & old_imr & pic.isrr) pic_check_for_irq(pic);
        pic.single = (v & kPicIcw1Single) != 0;
        pic.icw_words = 2 + (v & kPicIcw1Icw4);
        pic.icw_index = 1;
    } else if (v & kPicOcw3) {
        // Polled: the next read of the command port answers and acknowledges the request.
        if (v & kPicOcw3Poll) pic.poll = true;
        if (v & kPicOcw3ReadReg) pic.request_issr = (v & kPicOcw3ReadIsr) != 0;
        if (v & kPicOcw3SetSmm) {
            pic.special = (v & kPicOcw3Smm) != 0;
            pic_check_for_irq(pic);
        }
    } else if (v & kPicOcw2Eoi) {
        // Priorities stay fixed; the EOI itself is done.
        if (v & kPicOcw2Rotate) pic_not_modelled("rotate mode not supported");
        if (v & kPicOcw2Specific) {
            pic.isr &= ~static_cast<uint8_t>(1u << (v & 7));
        } else {
            if (pic.active_irq == kPicNone) return;  // nothing in service
            pic.isr &= ~static_cast<uint8_t>(1u << pic.active_irq);
        }
        pic.isrr = ~pic.isr;
        pic.active_irq = pic_lowest_in_service(pic.isr);
        if (pic.irr & pic.imrr & pic.isrr) pic_check_for_irq(pic);
    } else if (!(v & kPicOcw2Specific)) {
        pic.rotate_on_auto_eoi = (v & kPicOcw2Rotate) != 0;
    }
    // Set priority commands (OCW2 with bit 6 and no EOI) are accepted and ignored.
}

static void write_data(uint32_t port, uint32_t val, uint32_t /*iolen*/) {
    PIC_Controller& pic = (port == 0x21) ? master : slave;
    const uint8_t v = static_cast<uint8_t>(val);
    switch (pic.icw_index) {
    case 0:
        pic_set_imr(pic, v);
        break;
    case 1:
        pic.vector_base = v & 0xf8;
        if (!pic.single) {
            pic.icw_index = 2;
        } else {
            pic.icw_index = (pic.icw_words == 3) ? 3 : 0;
        }
        break;
    case 2:
        pic.icw_index = (pic.icw_words == 3) ? 3 : 0;
        break;
    case 3:
        pic.auto_eoi = (v & kPicIcw4AutoEoi) != 0;
        pic.icw_index = 0;
        if (!(v & kPicIcw4Mode8086)) pic_not_modelled("PIC:ICW4: 8085 mode not handled");
        if (v & kPicIcw4Sfnm) LOG(Pic, Debug, "PIC:ICW4: %dx, special fully-nested mode not handled", static_cast<int>(v));
        break;
    default:
        pic.icw_index = 0;
        break;
    }
}

static uint32_t read_command(uint32_t port, uint32_t /*iolen*/) {
    PIC_Controller& pic = (port == 0x20) ? master : slave;
    if (pic.poll) {
        // Bit 7: a request was pending; bits 0-2 its input, now in service as after an acknowledge.
        pic.poll = false;
        const uint32_t i = pic_scan(pic);
        if (i == kPicNone) return 0;
        pic.irr &= ~static_cast<uint8_t>(1u << i);
        pic_start_irq(pic, i);
        pic_check_for_irq(pic);
        return 0x80 | i;
    }
    return pic.request_issr ? pic.isr : pic.irr;
}

static uint32_t read_data(uint32_t port, uint32_t /*iolen*/) {
    const PIC_Controller& pic = (port == 0x21) ? master : slave;
    return pic.imr;
}

// ---------------------------------------------------------------------------------------------
// Interrupt requests

void PIC_ActivateIRQ(uint32_t irq) {
    if (irq > 15) return;
    PIC_Controller& pic = (irq > 7) ? slave : master;
    const uint32_t t = irq & 7;
    const uint8_t bit = static_cast<uint8_t>(1u << t);
    if (pic.irr & bit) return;
    pic.irr |= bit;
    CPU_UnparkCycles();
    const int32_t old_cycles = CPU_Cycles;
    if (!(pic.imrr & bit) || !(pic.isrr & bit)) return;
    // A request of equal or lower priority than the one in service waits for its EOI.
    if (!pic.special && pic.active_irq <= t) return;
    if (!pic_is_master(pic) && !pic_cascade_raise()) return;
    PIC_IRQCheck = 1;
    CPU_CycleLeft += old_cycles;
    CPU_Cycles = 0;
    if (old_cycles) {
        // Let the current instruction finish before the main loop serves the interrupt.
        CPU_Cycles = 2;
        CPU_CycleLeft -= 2;
    }
}

void PIC_DeActivateIRQ(uint32_t irq) {
    if (irq > 15) return;
    PIC_Controller& pic = (irq > 7) ? slave : master;
    const uint32_t t = irq & 7;
    const uint8_t bit = static_cast<uint8_t>(1u << t);
    if (!(pic.irr & bit)) return;
    pic.irr &= ~bit;
    if ((pic.imrr & bit) && (pic.isrr & bit) && (pic.special || pic.active_irq > t)) {
        pic_check_for_irq(pic);
    }
}

void PIC_SetIRQMask(uint32_t irq, bool masked) {
    if (irq > 15) return;
    PIC_Controller& pic = (irq > 7) ? slave : master;
    const uint8_t bit = static_cast<uint8_t>(1u << (irq & 7));
    const uint8_t newmask = masked ? (pic.imr | bit) : (pic.imr & ~bit);
    pic_set_imr(pic, newmask);
}

void PIC_runIRQs() {
    if (!(reg_flags & FLAG_IF)) return;
    if (!PIC_IRQCheck) return;
    // The single-step core raises its trap first; the interrupt follows after it.
    if (cpudecoder == &CPU_Core_Normal_Trap_Run) return;
#if KARVEL_DYNREC
    if (cpudecoder == &CPU_Core_Dynrec_Trap_Run) return;
#endif
    const uint32_t i = pic_scan(master);
    if (i != kPicNone) {
        uint8_t vector;
        if (i != 2) {
            master.irr &= ~static_cast<uint8_t>(1u << i);
            pic_start_irq(master, i);
            vector = static_cast<uint8_t>(master.vector_base + i);
        } else {
            const uint32_t j = pic_scan(slave);
            if (j == kPicNone) {
                // Input 2 raised directly, with nothing on the slave to give a vector: dropped.
                pic_not_modelled("irq 2 is active, but no irq active on the slave PIC.");
                master.irr &= ~kPicCascadeBit;
                pic_check_for_irq(master);
                return;
            }
            slave.irr &= ~static_cast<uint8_t>(1u << j);
            pic_start_irq(slave, j);
            master.irr &= ~kPicCascadeBit;
            pic_start_irq(master, 2);
            vector = static_cast<uint8_t>(slave.vector_base + j);
        }
        CPU_HW_Interrupt(vector);
    }
    // Further pending inputs are found again at the next EOI, mask change or request.
    PIC_IRQCheck = 0;
}

// ---------------------------------------------------------------------------------------------
// Event queue

// Truncates toward zero into int32 range; values beyond it saturate.
static inline int32_t pic_trunc_cycles(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

static inline void pic_add_entry(PIC_Event* entry) {
    PIC_Event* find = pic_queue.next_entry;
    if (!find || find->index > entry->index) {
        entry->next = pic_queue.next_entry;
        pic_queue.next_entry = entry;
    } else {
        while (find->next && find->next->index <= entry->index) find = find->next;
        entry->next = find->next;
        find->next = entry;
    }
    const float until = pic_queue.next_entry->index - PIC_TickFraction();
    const int32_t cycles = pic_trunc_cycles(static_cast<double>(until) * static_cast<double>(cpu_cycles.max));
    CPU_UnparkCycles();
    if (CPU_Cycles > cycles) pic_end_slice();
}

void PIC_AddEvent(PIC_EventHandler handler, float delay, uint32_t val) {
    // Full: the event is dropped. The devices keep at most a few events each pending, so only a
    // fault of one of them fills the queue.
    if (!pic_queue.free_entry) return;
    // A delay that is not a number would never come due and would hold back every event queued
    // behind it; treat it as due now.
    if (std::isnan(delay)) delay = 0.0f;
    PIC_Event* entry = pic_queue.free_entry;
    pic_queue.free_entry = entry->next;
    // Inside a handler, count from the served event's due time so periodic chains do not drift.
    entry->index = delay + (InEventService ? srv_lag : PIC_TickFraction());
    entry->pic_event = handler;
    entry->value = val;
    pic_add_entry(entry);
}

template <typename Match>
static void pic_remove_matching(Match match) {
    PIC_Event* prev = nullptr;
    PIC_Event* entry = pic_queue.next_entry;
    while (entry) {
        PIC_Event* next = entry->next;
        if (match(entry)) {
            if (prev) {
                prev->next = next;
            } else {
                pic_queue.next_entry = next;
            }
            entry->next = pic_queue.free_entry;
            pic_queue.free_entry = entry;
        } else {
            prev = entry;
        }
        entry = next;
    }
}

void PIC_RemoveEvents(PIC_EventHandler handler) {
    pic_remove_matching([handler](const PIC_Event* e) { return e->pic_event == handler; });
}

void PIC_RemoveSpecificEvents(PIC_EventHandler handler, uint32_t val) {
    pic_remove_matching([handler, val](const PIC_Event* e) { return e->pic_event == handler && e->value == val; });
}

bool PIC_RunQueue() {
    pic_end_slice();
    if (CPU_CycleLeft < 1) return false;
    const float done = static_cast<float>(cpu_cycles.max - CPU_CycleLeft);
    InEventService = true;
    while (pic_queue.next_entry && pic_queue.next_entry->index * static_cast<float>(cpu_cycles.max) <= done) {
        PIC_Event* entry = pic_queue.next_entry;
        pic_queue.next_entry = entry->next;
        srv_lag = entry->index;
        entry->pic_event(entry->value);
        // Freed only now, so the handler's own new events never reuse the entry being served.
        entry->next = pic_queue.free_entry;
        pic_queue.free_entry = entry;
    }
    int32_t slice;
    if (!pic_queue.next_entry) {
        slice = CPU_CycleLeft;
    } else {
        const float until = pic_queue.next_entry->index * static_cast<float>(cpu_cycles.max) - done;
        if (until >= static_cast<float>(CPU_CycleLeft)) {
            slice = CPU_CycleLeft;
        } else {
            slice = pic_trunc_cycles(std::trunc(until));
            if (slice == 0) slice = 1;
            if (slice >= CPU_CycleLeft) slice = CPU_CycleLeft;
        }
    }
    InEventService = false;
    CPU_CycleLeft -= slice;
    CPU_Cycles = slice;
    if (PIC_IRQCheck) PIC_runIRQs();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Millisecond ticks

void TIMER_AddTick() {
    PIC_Ticks++;
    CPU_Cycles = 0;
    CPU_CycleLeft = cpu_cycles.max;
    for (PIC_Event* entry = pic_queue.next_entry; entry; entry = entry->next) entry->index -= 1.0f;
    TickerBlock* ticker = firstticker;
    while (ticker) {
        TickerBlock* next = ticker->next;
        ticker->handler();
        ticker = next;
    }
}

void TIMER_AddTickHandler(TIMER_TickHandler handler) {
    firstticker = new TickerBlock{handler, firstticker};
}

void TIMER_ReleaseTickHandlers() {
    while (TickerBlock* ticker = firstticker) {
        firstticker = ticker->next;
        delete ticker;
    }
}

void TIMER_DelTickHandler(TIMER_TickHandler handler) {
    TickerBlock** link = &firstticker;
    while (*link) {
        TickerBlock* ticker = *link;
        if (ticker->handler == handler) {
            *link = ticker->next;
            delete ticker;
            return;
        }
        link = &ticker->next;
    }
}

// ---------------------------------------------------------------------------------------------
// Set-up

struct PIC_Ports {
    IO_ReadHandleObject read[4];
    IO_WriteHandleObject write[4];
};
static PIC_Ports* pic_ports = nullptr;

static void pic_reset_controller(PIC_Controller& pic, uint8_t vector_base, uint8_t imr) {
    pic.icw_words = 0;
    pic.icw_index = 0;
    pic.special = false;
    pic.auto_eoi = false;
    pic.rotate_on_auto_eoi = false;
    pic.single = false;
    pic.request_issr = false;
    pic.poll = false;
    pic.vector_base = vector_base;
    pic.irr = 0;
    pic.isr = 0;
    pic.isrr = 0xff;
    pic.active_irq = kPicNone;
    pic.imr = imr;
    pic.imrr = ~imr;
}

void PIC_Setup(bool pcjr) {
    PIC_Release();
    pic_pcjr = pcjr;
    PIC_Ticks = 0;
    PIC_IRQCheck = 0;
    pic_reset_controller(master, kPicMasterVectorBase, pcjr ? kPicMasterStartImrPcjr : kPicMasterStartImr);
    pic_reset_controller(slave, kPicSlaveVectorBase, kPicSlaveStartImr);

    for (uint32_t i = 0; i < PIC_QUEUESIZE - 1; i++) pic_queue.entries[i].next = &pic_queue.entries[i + 1];
    pic_queue.entries[PIC_QUEUESIZE - 1].next = nullptr;
    pic_queue.free_entry = &pic_queue.entries[0];
    pic_queue.next_entry = nullptr;
    InEventService = false;
    srv_lag = 0;

    pic_ports = new PIC_Ports;
    pic_ports->read[0].Install(0x20, read_command, IO_WIDTH_BYTE);
    pic_ports->read[1].Install(0x21, read_data, IO_WIDTH_BYTE);
    pic_ports->read[2].Install(0xa0, read_command, IO_WIDTH_BYTE);
    pic_ports->read[3].Install(0xa1, read_data, IO_WIDTH_BYTE);
    pic_ports->write[0].Install(0x20, write_command, IO_WIDTH_BYTE);
    pic_ports->write[1].Install(0x21, write_data, IO_WIDTH_BYTE);
    pic_ports->write[2].Install(0xa0, write_command, IO_WIDTH_BYTE);
    pic_ports->write[3].Install(0xa1, write_data, IO_WIDTH_BYTE);
}

void PIC_Release() {
    delete pic_ports;
    pic_ports = nullptr;
}

class PIC_8259A : public Module_base {
public:
    explicit PIC_8259A(Section* configuration) : Module_base(configuration) {
        PIC_Setup(machine == MACHINE_PCJR);
    }
    ~PIC_8259A() override {
        PIC_Release();
    }
};

static PIC_8259A* pic_module = nullptr;

void PIC_Destroy(Section* /*sec*/) {
    delete pic_module;
    pic_module = nullptr;
}

void PIC_Init(Section* sec) {
    delete pic_module;
    pic_module = new PIC_8259A(sec);
    sec->AddDestroyFunction(&PIC_Destroy, false);
}
