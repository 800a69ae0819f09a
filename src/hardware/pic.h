// Two cascaded 8259A interrupt controllers, the timed event queue and the emulated millisecond.
#pragma once

#include <cstdint>

#include "cpu/regs.h"

class Section;

using PIC_EventHandler = void (*)(uint32_t val);

// Emulated milliseconds since the controllers were created.
extern uint32_t PIC_Ticks;
// Non-zero while an interrupt may be deliverable; the cores test it after STI, POPF and IRET.
extern int32_t PIC_IRQCheck;

// Part of the current emulated millisecond already executed.
inline float PIC_TickFraction() {
    return static_cast<float>(cpu_cycles.max - CPU_CycleLeft - CPU_Cycles) / static_cast<float>(cpu_cycles.max);
}

// Emulated milliseconds since start, fraction included; timed devices place themselves with it.
inline double PIC_EmulatedTime() {
    return static_cast<double>(PIC_Ticks) + static_cast<double>(PIC_TickFraction());
}

// One 8259A. The complements are kept beside IMR and ISR so that "requested, unmasked and not in
// service" is a single AND of three bytes.
struct PIC_Controller {
    uint32_t icw_words;   // data words after ICW1: 2, or 3 with ICW4
    uint32_t icw_index;   // next data word: 0 OCW1, 1 ICW2, 2 ICW3, 3 ICW4
    bool special;         // special mask mode
    bool auto_eoi;
    bool rotate_on_auto_eoi;
    bool single;
    bool request_issr;    // command port reads ISR instead of IRR
    bool poll;            // the next command port read answers a poll command
    uint8_t vector_base;
    uint8_t irr;
    uint8_t imr;
    uint8_t imrr;         // ~imr
    uint8_t isr;
    uint8_t isrr;         // ~isr
    uint8_t active_irq;   // highest-priority input in service, 8 when none
};

// pics[0] is the master (20h/21h), pics[1] the slave (A0h/A1h) on master input 2.
extern PIC_Controller pics[2];

void PIC_ActivateIRQ(uint32_t irq);
void PIC_DeActivateIRQ(uint32_t irq);
void PIC_SetIRQMask(uint32_t irq, bool masked);
// Delivers at most one pending interrupt to the processor.
void PIC_runIRQs();

// Queues handler(val) to run delay milliseconds from now. A negative delay makes an overdue event:
// it ends the running slice and runs at the next PIC_RunQueue, ahead of events due later. The
// queue is a fixed pool; running out of entries stops the machine rather than losing an event.
void PIC_AddEvent(PIC_EventHandler handler, float delay, uint32_t val = 0);
void PIC_RemoveEvents(PIC_EventHandler handler);
void PIC_RemoveSpecificEvents(PIC_EventHandler handler, uint32_t val);
// Runs the due events, sizes the next CPU slice and serves a pending interrupt. False when the
// current millisecond has no cycles left.
bool PIC_RunQueue();

// Number of entries in the event pool.
constexpr uint32_t PIC_QUEUESIZE = 512;

// Resets both controllers, empties the event queue, zeroes PIC_Ticks and installs the port
// handlers. pcjr keeps IRQ 6 unmaskable. Used by PIC_Init and by tests.
void PIC_Setup(bool pcjr);
// Releases the port handlers installed by PIC_Setup; controller and queue state stay.
void PIC_Release();

void PIC_Init(Section* sec);
void PIC_Destroy(Section* sec);
