// Machine set-up, machine type and the main run loop with its real-time pacing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Section;

// The emulated machine kind, fixed when the machine is built.
enum MachineKind : uint32_t {
    MACHINE_HERCULES = 0,
    MACHINE_CGA = 1,
    MACHINE_TANDY = 2,
    MACHINE_PCJR = 3,
    MACHINE_EGA = 4,
    MACHINE_VGA = 5,
};

// The SVGA chip of a VGA machine; meaningful only with MACHINE_VGA.
enum SvgaChipKind : uint32_t {
    SVGA_CHIP_NONE = 0,
    SVGA_CHIP_S3_TRIO64 = 1,
    SVGA_CHIP_ET4000 = 2,
    SVGA_CHIP_ET3000 = 3,
    SVGA_CHIP_PVGA1A = 4,
};

extern MachineKind machine;
extern SvgaChipKind svgaCard;

// Registers every section, property, init function and the shell on `control`. Builds nothing.
void KARVEL_Init();
// Init function of section "karvel": loop state, messages, speed-lock hot key, machine type.
void KARVEL_RealInit(Section* sec);

// ---- Main loop ----

// A loop function runs the machine and returns non-zero to end the current KARVEL_RunMachine.
using LoopHandler = uint32_t (*)();

// Runs the current loop function until it returns non-zero; returns that value. Called nested
// by every host service that waits for guest code.
uint32_t KARVEL_RunMachine();
// Thrown where a nested run inside a host service (a guest fault handler's run) was ended by a
// stop meant for the run around that service: the service is abandoned, and the run that
// called it ends with code.
struct KARVEL_RunStop {
    uint32_t code;
};
void KARVEL_SetLoop(LoopHandler handler);
void KARVEL_SetNormalLoop();
// Event queue, CPU slice and callbacks for the current emulated millisecond.
uint32_t Normal_Loop();
// Real-time accounting: grants ticks for host time passed, sleeps when ahead, adjusts cycles.
void increaseticks();
// Fast forward: ticks are granted without waiting for real time.
void KARVEL_UnlockSpeed(bool on);
// Whether the speed-lock hot keys ask for fast forward (held or latched).
bool KARVEL_SpeedLockKeys();
// The machine's reset line: the running machine is taken down and built again, with the same
// configuration and content, at the main loop's next look at host events.
void KARVEL_RequestReset();
// CONFIG's restart with other parameters: the frontend binding does not support it and only logs it.
void restart_program(std::vector<std::string>& parameters);

// Tick accounting state, shared with the speed control of the CPU module and the sound devices.
extern uint32_t ticksOwed;
extern uint32_t ticksLastTime;
extern uint32_t ticksGranted;
extern int32_t ticksDone;
extern uint32_t ticksScheduled;
extern bool ticksLocked;
extern uint32_t exactSleeps;
extern uint32_t sleepIndex;
extern int32_t lastsleepDone;

// The host clock the pacing reads, in milliseconds. Differences are taken modulo 2^32, so the
// counter may wrap. Tests install a clock of their own; null restores the host's monotonic clock.
struct KARVEL_HostClock {
    uint32_t (*now_ms)();
    void (*sleep_ms)(uint32_t ms);
};
void KARVEL_SetHostClock(const KARVEL_HostClock* clock);
uint32_t KARVEL_HostTicks();
// Starts the loop state as a fresh machine has it (ticks owed 0, fast forward off, normal loop).
void KARVEL_ResetLoopState();
