// State the system BIOS module shares between its start-up and its services.
#pragma once

#include <cstdint>

#include "machine/karvel.h"

class CALLBACK_HandlerObject;

// A sound device the DAC services drive; port 0 when not used.
struct TandyDacRoute {
    uint16_t port;
    uint8_t irq;
    uint8_t dma;
};

struct BiosState {
    TandyDacRoute dac_route_sb;
    TandyDacRoute dac_route_tandy;
    CALLBACK_HandlerObject* tandy_dac_irq;   // "Tandy DAC IRQ", null while the DAC services are off
    CALLBACK_HandlerObject* tandy_dac_post;  // "Tandy DAC end transfer"
    uint16_t extended_memory_kb;
    int32_t memory_manager_count;
    uint16_t config_table_segment;
    bool startup_state_capslock;
    bool startup_state_numlock;
};
extern BiosState bios_state;

// Where the start-up looks for the devices the DAC services may drive (tests answer themselves).
using BIOS_DacDeviceQuery = bool (*)(unsigned long& base, unsigned long& irq, unsigned long& dma);
struct BiosDacQueries {
    BIOS_DacDeviceQuery sound_blaster;
    BIOS_DacDeviceQuery tandy;
};
extern BiosDacQueries bios_dac_queries;

inline bool BIOS_IsEgaVga() { return machine == MACHINE_EGA || machine == MACHINE_VGA; }
inline bool BIOS_IsTandyArch() { return machine == MACHINE_TANDY || machine == MACHINE_PCJR; }

// Interrupt vector of an IRQ line: 08h-0Fh for the master, 70h-77h for the slave.
inline uint8_t BIOS_IrqVector(uint8_t irq) { return static_cast<uint8_t>(irq < 8 ? irq + 0x08 : irq + 0x68); }

// Start time of a host-side wait, in emulated milliseconds with the fraction of the current one.
double BIOS_WaitClock();
// Starts the DAC transfer the data area describes (D0h bytes from the linear address).
void Tandy_SetupTransfer(uint32_t bufpt, bool isplayback);
bool Tandy_TransferInProgress();
