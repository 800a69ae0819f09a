// The main run loop, its real-time pacing and automatic cycle adjustment, and the machine type.
#include "machine/karvel.h"

#include <ctime>
#include <string>

#include "bios/int10.h"
#include "cpu/callback.h"
#include "cpu/regs.h"
#include "hardware/pic.h"
#include "hardware/timer.h"
#include "machine/hotkeys.h"
#include "machine/logging.h"
#include "machine/messages.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "machine/video_sink.h"

// Most ticks one accounting grants; real time beyond it is dropped, not run later.
static const uint32_t kMaxTicksPerAccounting = 20;
// Ticks per accounting under fast forward.
static const uint32_t kFastForwardTicks = 5;
// Sleeps (ms) once single 1 ms sleeps have proved exact: the host sleeps longer than asked less often.
static const uint32_t kSleepPattern[] = {2, 2, 3, 2, 2, 4, 2};
static const uint32_t kSleepPatternLength = sizeof(kSleepPattern) / sizeof(kSleepPattern[0]);
// Adjustment period ends after this many emulated or host milliseconds.
static const uint32_t kAdjustPeriod = 250;
static const int32_t kMinAdjustedCycles = 200;
static const int32_t kMaxAdjustedCycles = 2000000;
static const int32_t kMinFastForwardCycles = 1000;

MachineKind machine = MACHINE_VGA;
SvgaChipKind svgaCard = SVGA_CHIP_NONE;

uint32_t ticksOwed = 0;
uint32_t ticksLastTime = 0;
uint32_t ticksGranted = 0;
int32_t ticksDone = 0;
uint32_t ticksScheduled = 0;
bool ticksLocked = false;
uint32_t exactSleeps = 0;
uint32_t sleepIndex = 0;
int32_t lastsleepDone = -1;
static bool autoadjust = false;

static LoopHandler currentLoop = Normal_Loop;

// ---- Host clock ----

static uint32_t HostMonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Reduced modulo 2^32; every comparison below takes wrapping differences.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

static void HostSleepMs(uint32_t ms) {
    timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    nanosleep(&ts, nullptr);
}

static const KARVEL_HostClock kHostClock = {HostMonotonicMs, HostSleepMs};
static KARVEL_HostClock hostClock = kHostClock;

void KARVEL_SetHostClock(const KARVEL_HostClock* clock) { hostClock = clock ? *clock : kHostClock; }

uint32_t KARVEL_HostTicks() { return hostClock.now_ms(); }

// Milliseconds from earlier to later; negative when the clock went back.
static int32_t TicksSince(uint32_t later, uint32_t earlier) { return static_cast<int32_t>(later - earlier); }

// ---- Run loop ----

uint32_t KARVEL_RunMachine() {
    uint32_t ret;
    do {
        ret = (*currentLoop)();
    } while (!ret);
    return ret;
}

void KARVEL_SetLoop(LoopHandler handler) { currentLoop = handler; }

void KARVEL_SetNormalLoop() { currentLoop = Normal_Loop; }

uint32_t Normal_Loop() {
    for (;;) {
        if (PIC_RunQueue()) {
            const int32_t ret = (*cpudecoder)();
            if (ret < 0) return 1;
            if (ret == 0) continue;
            if (ret >= static_cast<int32_t>(CB_MAX)) return 0;
            // A reserved slot without its handler yet: the guest reached it on its own, go on.
            const CallBack_Handler handler = CallBack_Handlers[ret];
            if (!handler) continue;
            uint32_t blah;
            try {
                blah = handler();
            } catch (const KARVEL_RunStop& stop) {
                return stop.code;
            }
            if (blah) return blah;
            continue;
        }
        GFX_Events();
        if (ticksOwed > 0) {
            TIMER_AddTick();
            ticksOwed--;
            continue;
        }
        increaseticks();
        return 0;
    }
}

// Adds host milliseconds to the period without overflowing after weeks without adjustment.
static void AddTicksDone(int32_t ms) {
    const int64_t sum = static_cast<int64_t>(ticksDone) + ms;
    ticksDone = sum > INT32_MAX ? INT32_MAX : (sum < 0 ? 0 : static_cast<int32_t>(sum));
}

static void StartAdjustPeriod() {
    ticksDone = 0;
    ticksScheduled = 0;
    lastsleepDone = -1;
    exactSleeps = 0;
    CPU_IODelayRemoved = 0;
}

// The new cycles per millisecond from what the period ran against the host time it took.
static void AdjustCycles(uint32_t granted) {
    if (ticksDone <= 0) ticksDone = 1;
    uint32_t ratio = ticksScheduled * (static_cast<uint32_t>(cpu_cycles.percent) * 92160u / 10000u) /
                     static_cast<uint32_t>(ticksDone);
    const int64_t cproc = static_cast<int64_t>(cpu_cycles.max) * static_cast<int64_t>(ticksScheduled);
    int64_t new_max = cpu_cycles.max;
    if (cproc > 0) {
        const double removed = static_cast<double>(CPU_IODelayRemoved) / static_cast<double>(cproc);
        if (removed < 1.0) {
            const double kept = 1.0 - removed;
            ratio = static_cast<uint32_t>(static_cast<double>(ratio) * kept);
            if (ticksScheduled >= 250 && ticksDone < 10 && ratio > 16384) ratio = 16384;
            if (ticksScheduled >= 250 && ticksDone < 10 && cpu_cycles.max > 50000 && ratio > 5120) ratio = 5120;
            if (granted > 15 && ticksScheduled >= 5 && ticksScheduled <= 20 && ratio > 800) ratio = 800;
            if (ratio <= 1024) {
                new_max = 1 + static_cast<int64_t>(static_cast<double>(cpu_cycles.max) * (1.0 + kept) /
                                                   (kept + 1024.0 / static_cast<double>(ratio)));
            } else {
                const int64_t scaled = static_cast<int64_t>(1024.0 + kept * (static_cast<double>(ratio) - 1024.0));
                new_max = 1 + (cpu_cycles.max >> 1) + static_cast<int64_t>(cpu_cycles.max) * scaled / 2048;
            }
        }
    }
    if (ratio > 10) {
        if (new_max < kMinAdjustedCycles) new_max = kMinAdjustedCycles;
        if (ticksDone < 700 || ratio > 120) {
            const int64_t limit = cpu_cycles.limit > 0 ? cpu_cycles.limit : kMaxAdjustedCycles;
            cpu_cycles.max = static_cast<int32_t>(new_max > limit ? limit : new_max);
        }
    }
    StartAdjustPeriod();
}

void increaseticks() {
    if (ticksLocked) {
        ticksOwed = kFastForwardTicks;
        ticksLastTime = hostClock.now_ms();
        ticksGranted = 0;
        ticksDone = 0;
        ticksScheduled = 0;
        return;
    }
    const uint32_t now = hostClock.now_ms();
    ticksScheduled += ticksGranted;
    const int32_t passed = TicksSince(now, ticksLastTime);
    if (passed > 0) {
        ticksLastTime = now;
        AddTicksDone(passed);
        const uint32_t granted = static_cast<uint32_t>(passed) > kMaxTicksPerAccounting ? kMaxTicksPerAccounting
                                                                                        : static_cast<uint32_t>(passed);
        ticksOwed = granted;
        ticksGranted = granted;
        if (!cpu_cycles.auto_adjust || cpu_cycles.skip_auto_adjust) return;
        if (ticksScheduled >= kAdjustPeriod || ticksDone >= static_cast<int32_t>(kAdjustPeriod) ||
            (ticksScheduled >= 5 && granted >= 16)) {
            AdjustCycles(granted);
        } else if (granted >= 16) {
            // Under 5 ticks ran while 16 ms passed: far too slow, cut at once and keep the period.
            cpu_cycles.max /= 3;
            if (cpu_cycles.max < kMinAdjustedCycles) cpu_cycles.max = kMinAdjustedCycles;
        }
        return;
    }
    // A clock that went back (or jumped beyond half its range) is followed from here on; waiting for
    // it to pass the old reading again would stall the machine.
    if (passed < 0) ticksLastTime = now;

    // Ahead of real time.
    ticksGranted = 0;
    const bool adjusting = cpu_cycles.auto_adjust && !cpu_cycles.skip_auto_adjust;
    if (adjusting && exactSleeps >= 3) {
        if (ticksDone != lastsleepDone) sleepIndex = 0;
        hostClock.sleep_ms(kSleepPattern[sleepIndex]);
        sleepIndex = (sleepIndex + 1) % kSleepPatternLength;
    } else {
        hostClock.sleep_ms(1);
    }
    int32_t slept = TicksSince(hostClock.now_ms(), now);
    if (slept < 0) slept = 0;
    if (adjusting && slept == 1) exactSleeps++;
    lastsleepDone = ticksDone;
    AddTicksDone(-slept);
}

void KARVEL_UnlockSpeed(bool on) {
    if (on) {
        LOG(Machine, Debug, "Fast Forward ON");
        ticksLocked = true;
        if (cpu_cycles.auto_adjust) {
            autoadjust = true;
            cpu_cycles.auto_adjust = false;
            cpu_cycles.max /= 3;
            if (cpu_cycles.max < kMinFastForwardCycles) cpu_cycles.max = kMinFastForwardCycles;
        }
    } else {
        LOG(Machine, Debug, "Fast Forward OFF");
        ticksLocked = false;
        if (autoadjust) {
            autoadjust = false;
            cpu_cycles.auto_adjust = true;
        }
    }
}

// The fast-forward hot key. Under external timing fast forward holds for the whole run: letting
// the key go must not end it.
// Right Ctrl+F12 holds it while held, right Alt+Home latches it until pressed again; the frame
// step asks for both beside the frontend's own fast-forward key.
static bool speedLockHeld = false;
static bool speedLockLatched = false;
static void SpeedLockKey(bool pressed) {
    speedLockHeld = pressed;
    if (!pressed && core_timing == 2) return;
    KARVEL_UnlockSpeed(KARVEL_SpeedLockKeys());
}
static void SpeedLockToggleKey(bool pressed) {
    if (!pressed) return;
    speedLockLatched = !speedLockLatched;
    if (core_timing != 2) KARVEL_UnlockSpeed(KARVEL_SpeedLockKeys());
}

bool KARVEL_SpeedLockKeys() { return speedLockHeld || speedLockLatched; }

void KARVEL_ResetLoopState() {
    ticksOwed = 0;
    ticksLocked = false;
    speedLockHeld = false;
    speedLockLatched = false;
    currentLoop = Normal_Loop;
    ticksLastTime = hostClock.now_ms();
    // A new machine starts a new adjustment period; a fast forward of an earlier run left behind
    // must not turn adjustment on for cycles this run fixes.
    ticksGranted = 0;
    ticksDone = 0;
    ticksScheduled = 0;
    exactSleeps = 0;
    sleepIndex = 0;
    lastsleepDone = -1;
    autoadjust = false;
}

// ---- Machine type ----

struct MachineChoice {
    const char* name;
    MachineKind kind;
    SvgaChipKind chip;
    bool vesaNoLfb;
    bool vesaOldVbe;
};

// Looked up in this order; the property admits only these values.
static const MachineChoice kMachineChoices[] = {
    {"cga", MACHINE_CGA, SVGA_CHIP_NONE, false, false},
    {"tandy", MACHINE_TANDY, SVGA_CHIP_NONE, false, false},
    {"pcjr", MACHINE_PCJR, SVGA_CHIP_NONE, false, false},
    {"hercules", MACHINE_HERCULES, SVGA_CHIP_NONE, false, false},
    {"ega", MACHINE_EGA, SVGA_CHIP_NONE, false, false},
    {"svga_s3", MACHINE_VGA, SVGA_CHIP_S3_TRIO64, false, false},
    {"vesa_nolfb", MACHINE_VGA, SVGA_CHIP_S3_TRIO64, true, false},
    {"vesa_oldvbe", MACHINE_VGA, SVGA_CHIP_S3_TRIO64, false, true},
    {"svga_et4000", MACHINE_VGA, SVGA_CHIP_ET4000, false, false},
    {"svga_et3000", MACHINE_VGA, SVGA_CHIP_ET3000, false, false},
    {"svga_paradise", MACHINE_VGA, SVGA_CHIP_PVGA1A, false, false},
    {"vgaonly", MACHINE_VGA, SVGA_CHIP_NONE, false, false},
};

void KARVEL_RealInit(Section* sec) {
    Section_prop* section = static_cast<Section_prop*>(sec);
    KARVEL_ResetLoopState();
    MSG_Init(section);
    MAPPER_AddHandler(SpeedLockKey, MK_f12, 2, "speedlock", "Speedlock");
    MAPPER_AddHandler(SpeedLockToggleKey, MK_home, 1, "speedlocktoggle", "Speedlock");

    std::string cmd_machine;
    if (control && control->command_line && control->command_line->FindString("-machine", cmd_machine, true)) {
        const std::string line = "machine=" + cmd_machine;
        section->HandleInputline(line);
    }
    const std::string mtype = section->Get_string("machine");
    svgaCard = SVGA_CHIP_NONE;
    machine = MACHINE_VGA;
    int10.vesaNoLfb = false;
    int10.vesaOldVbe = false;
    for (const MachineChoice& choice : kMachineChoices) {
        if (mtype == choice.name) {
            machine = choice.kind;
            svgaCard = choice.chip;
            int10.vesaNoLfb = choice.vesaNoLfb;
            int10.vesaOldVbe = choice.vesaOldVbe;
            return;
        }
    }
    E_Exit("KARVEL:Unknown machine type %s", mtype.c_str());
}
