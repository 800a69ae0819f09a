// AdLib module: port decoding for the OPL at 388h and on the Sound Blaster, the two timers that
// programs use to detect the chip, dual OPL2 on one emulated OPL3, the AdLib Gold control chip
// and the channel "FM" with its idle rule.
#include "sound/adlib.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "cpu/regs.h"
#include "hardware/inout.h"
#include "hardware/pic.h"
#include "machine/hotkeys.h"
#include "machine/logging.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "sound/adlib_capture.h"
#include "sound/chips/compat_opl.h"
#include "sound/chips/kvopl.h"
#include "sound/chips/ym3812.h"
#include "sound/chips/ymf262.h"
#include "sound/mixer.h"

// Turns guest port accesses into register writes for one FM emulator, and answers status reads
// from timers worked out here, without asking the emulator. An even port latches a register number
// and an odd port carries its value; timer registers stop at Chip, while others go to the handler
// and the cache. The mixer pulls samples through Generate, which turns the channel off after a
// long stretch without writes or held keys; the next port write turns it on again. The mode is set
// during construction and decides how ports are decoded.
static const double kTimer1ClockMs = 0.08;
static const double kTimer2ClockMs = 0.32;
static const uint32_t kIdleMs = 30000;
static const uint32_t kMinRate = 8000;
static const float kChannelScale = 1.5f;
static const uint8_t kStatusIrq = 0x80, kStatusTimer1 = 0x40, kStatusTimer2 = 0x20;
static const uint8_t kOpl2StatusBits = 0x06;  // an OPL2 reads these bits set in its status
static const uint8_t kKeyOnBit = 0x20;

namespace Adlib {

// Chosen from OPL_Mode in the constructor. It governs port decoding only, and the emulator is
// picked separately.
enum Mode : uint32_t { ADLIB_OPL2 = 0, ADLIB_DUALOPL2 = 1, ADLIB_OPL3 = 2, ADLIB_OPL3GOLD = 3 };

// Emulated milliseconds with the part of the current one already run.
static double Now() { return PIC_EmulatedTime(); }

// Nothing ticks here: expiry is worked out from emulated time when a counter is written or the
// status is read. Counter 0 gives the longest period, 256 clocks or 20.48 ms at 0.08 ms a clock;
// 0xFF gives a single clock.
struct Timer {
    double start = 0, trigger = 0;
    double clockInterval;
    double counterInterval;
    uint8_t counter = 0;
    bool enabled = false, overflow = false, masked = false;

    explicit Timer(double clock) : clockInterval(clock), counterInterval(256 * clock) {}

    // Catches up over any number of missed periods at once. With a period of 1 ms, trigger 10 and
    // time 12.5, delta is 2.5, so start becomes 12 and trigger 13. A masked timer keeps its phase
    // but raises no flag.
    void Update(double time) {
        if (!enabled || time < trigger) return;
        const double delta = time - trigger;
        start = time - std::fmod(delta, counterInterval);
        trigger = start + counterInterval;
        if (!masked) overflow = true;
    }
    // A period already running keeps its trigger, and the new length counts from the next expiry.
    // Callers run Update first, so that periods already over are reckoned with the old length.
    void SetCounter(uint8_t val) {
        counter = val;
        counterInterval = (256 - counter) * clockInterval;
    }
    // A running timer is left alone, so repeating the start bit does not restart it. The start is
    // rounded down to a whole clock, so the first period may end up to one clock early: at 1.00 ms
    // with a 0.08 ms clock it starts at 0.96.
    void Start(double time) {
        if (enabled) return;
        start = time - std::fmod(time, clockInterval);
        trigger = start + counterInterval;
        enabled = true;
        overflow = false;
    }
    void Stop() { enabled = false; }
    // Masking also drops a flag already raised, and unmasking does not bring it back.
    void SetMask(bool set) {
        masked = set;
        if (masked) overflow = false;
    }
};

// One OPL2's worth of timers and status. Registers it accepts reach neither the emulator nor the
// cache, and so not the capture either.
class Chip {
public:
    // True when the register belongs to the timers.
    bool Write(uint32_t reg, uint8_t val) {
        const double now = Now();
        switch (reg) {
            case 0x02:
                timer[0].Update(now);
                timer[0].SetCounter(val);
                return true;
            case 0x03:
                timer[1].Update(now);
                timer[1].SetCounter(val);
                return true;
            case 0x04:
                // With bit 7 set the other bits are ignored: both flags clear, while run states
                // and masks stay as they were.
                if (val & 0x80) {
                    timer[0].overflow = timer[1].overflow = false;
                    return true;
                }
                if (val & 0x01) timer[0].Start(now);
                else timer[0].Stop();
                if (val & 0x02) timer[1].Start(now);
                else timer[1].Stop();
                timer[0].SetMask((val & 0x40) != 0);
                timer[1].SetMask((val & 0x20) != 0);
                return true;
            default: return false;
        }
    }
    // Typical detection writes 0xFF to register 2 and 0x21 to register 4, which starts the first
    // timer and masks the second; a read 0.08 ms later returns 0xC0. Reading does not clear the
    // flags.
    uint8_t Read() {
        const double now = Now();
        timer[0].Update(now);
        timer[1].Update(now);
        uint8_t ret = 0;
        if (timer[0].overflow) ret |= kStatusIrq | kStatusTimer1;
        if (timer[1].overflow) ret |= kStatusIrq | kStatusTimer2;
        return ret;
    }

private:
    Timer timer[2] = {Timer(kTimer1ClockMs), Timer(kTimer2ClockMs)};
};

class Module : public Module_base {
public:
    static OPL_Mode oplmode;

    explicit Module(Section* configuration);
    ~Module() override;
    void PortWrite(uint32_t port, uint32_t val, uint32_t iolen);
    uint32_t PortRead(uint32_t port, uint32_t iolen);
    void CacheWrite(uint32_t reg, uint8_t val);
    void Generate(uint32_t frames);
    void ToggleCapture();

    // Last value written to each register, with the second bank at 0x100. The address masks in
    // PortWrite keep the index below 512.
    uint8_t cache[512];

private:
    void Init(Mode m);
    void DualWrite(uint8_t index, uint8_t reg, uint8_t val);
    void CtrlWrite(uint8_t val);
    uint8_t CtrlRead();

    IO_ReadHandleObject readHandler[3];
    IO_WriteHandleObject writeHandler[3];
    MixerObject mixerObject;
    Mode mode = ADLIB_OPL2;
    // The latched register number. Dual OPL2 uses one latch per half and the other modes use
    // normal; the mode does not change after construction, so the two views never mix.
    union {
        uint32_t normal;
        uint8_t dual[2];
    } reg = {0};
    // AdLib Gold control state. While active is set, ports 38Ah and 38Bh address this chip instead
    // of the second FM bank.
    struct {
        bool active = false;
        uint8_t index = 0;
        uint8_t lvol = 0xFF, rvol = 0xFF;
        bool mixer = false;
    } ctrl;
    MixerChannel* mixerChan = nullptr;
    uint32_t lastUsed = 0;
    std::unique_ptr<Handler> handler;
    std::unique_ptr<Capture> capture;
    // The second entry serves only dual OPL2, where each half has its own timers.
    Chip chip[2];
};

OPL_Mode Module::oplmode = OPL_MODE_NONE;

}  // namespace Adlib

using namespace Adlib;

// The port handlers and the mixer callback use this without a null test, so it must be set
// whenever they can run. The hot key and OPL_RegisterCache accept null.
static Module* module = nullptr;

// ---- Port handlers ----

void OPL_Write(uint32_t port, uint32_t val, uint32_t iolen) { module->PortWrite(port, val, iolen); }

uint32_t OPL_Read(uint32_t port, uint32_t iolen) { return module->PortRead(port, iolen); }

void OPL_CallBack(uint32_t len) { module->Generate(len); }

namespace Adlib {

// The capture is told first, so during DoWrite the cache still holds the register's previous
// value.
void Module::CacheWrite(uint32_t reg, uint8_t val) {
    if (capture) capture->DoWrite(reg, val);
    cache[reg] = val;
}

void Module::DualWrite(uint8_t index, uint8_t r, uint8_t val) {
    if (r == 5) return;  // the OPL3 enable stays with the module
    if (r >= 0xE0) val &= 3;  // an OPL2 has four waveforms
    if (chip[index].Write(r, val)) return;
    // Each half sounds on its own side only.
    if (r >= 0xC0 && r <= 0xC8) val = (val & 0x0F) | (index ? 0xA0 : 0x50);
    // For the second half, register 0xC0 with value 0x31 arrives at 0x1C0 as 0xA1: the low nibble
    // survives and the side bits are forced.
    const uint32_t fullReg = r + (index ? 0x100 : 0);
    handler->WriteReg(fullReg, val);
    CacheWrite(fullReg, val);
}

void Module::CtrlWrite(uint8_t val) {
    switch (ctrl.index) {
        case 0x09: ctrl.lvol = val; break;
        case 0x0A: ctrl.rvol = val; break;
        default: return;
    }
    // Only the low five bits set the level: 0x1F gives 1.0 and 0x10 about 0.52. Without the mixer
    // setting the values are still stored and can be read back, but the channel volume stays
    // untouched.
    if (ctrl.mixer) mixerChan->SetVolume((ctrl.lvol & 0x1F) / 31.0f, (ctrl.rvol & 0x1F) / 31.0f);
}

uint8_t Module::CtrlRead() {
    switch (ctrl.index) {
        case 0x00: return 0x70;  // board options: 16-bit ISA, surround module absent
        case 0x09: return ctrl.lvol;
        case 0x0A: return ctrl.rvol;
        case 0x15: return 0x71;  // audio relocation
        default: return 0xFF;
    }
}

void Module::PortWrite(uint32_t port, uint32_t val, uint32_t) {
    lastUsed = PIC_Ticks;
    // A channel put to sleep by Generate wakes here, on address writes as well as data writes.
    if (!mixerChan->enabled) mixerChan->Enable(true);
    const uint8_t value = static_cast<uint8_t>(val);
    if (port & 1) {
        switch (mode) {
            case ADLIB_OPL3GOLD:
                if (port == 0x38B && ctrl.active) {
                    CtrlWrite(value);
                    break;
                }
                [[fallthrough]];
            case ADLIB_OPL2:
            case ADLIB_OPL3:
                if (!chip[0].Write(reg.normal, value)) {
                    handler->WriteReg(reg.normal, value);
                    CacheWrite(reg.normal, value);
                }
                break;
            case ADLIB_DUALOPL2:
                // Bit 3 is set in 388h-38Bh and in base + 8, so a program written for one chip
                // drives both halves. At the base ports, bit 1 picks the half.
                if (port & 8) {
                    DualWrite(0, reg.dual[0], value);
                    DualWrite(1, reg.dual[1], value);
                } else {
                    DualWrite((port >> 1) & 1, reg.dual[(port >> 1) & 1], value);
                }
                break;
        }
        return;
    }
    switch (mode) {
        case ADLIB_OPL2: reg.normal = handler->WriteAddr(port, value) & 0xFF; break;
        case ADLIB_OPL3GOLD:
            if (port == 0x38A) {
                // 0xFF and 0xFE open and close the control chip, so neither can be a control
                // index. Any other value is an index while it is open and otherwise falls through
                // as a second bank FM address.
                if (value == 0xFF) {
                    ctrl.active = true;
                    break;
                }
                if (value == 0xFE) {
                    ctrl.active = false;
                    break;
                }
                if (ctrl.active) {
                    ctrl.index = value;
                    break;
                }
            }
            [[fallthrough]];
        case ADLIB_OPL3: reg.normal = handler->WriteAddr(port, value) & 0x1FF; break;
        case ADLIB_DUALOPL2:
            if (port & 8) reg.dual[0] = reg.dual[1] = value;
            else reg.dual[(port >> 1) & 1] = value;
            break;
    }
}

uint32_t Module::PortRead(uint32_t port, uint32_t) {
    // A status read takes the time the chip's bus takes, so that polling loops see time pass.
    int32_t delay = cpu_cycles.max / 2048;
    // Caps the charge at what is left of the slice. With a maximum of 20480 cycles the delay is
    // 10, but with 4 left only 4 are taken and counted as removed.
    if (delay > CPU_Cycles) delay = static_cast<int32_t>(CPU_Cycles);
    CPU_Cycles -= delay;
    CPU_IODelayRemoved += delay;
    switch (mode) {
        case ADLIB_OPL2:
            if (!(port & 3)) return chip[0].Read() | kOpl2StatusBits;
            return 0xFF;
        case ADLIB_OPL3GOLD:
            if (ctrl.active) {
                if (port == 0x38A) return 0;
                if (port == 0x38B) return CtrlRead();
            }
            [[fallthrough]];
        case ADLIB_OPL3:
            // No OPL2 bits are added here: programs tell an OPL3 from an OPL2 by those bits
            // reading zero.
            if (!(port & 3)) return chip[0].Read();
            return 0xFF;
        case ADLIB_DUALOPL2:
            if (port & 1) return 0xFF;
            return chip[(port >> 1) & 1].Read() | kOpl2StatusBits;
    }
    return 0xFF;
}

void Module::Generate(uint32_t frames) {
    handler->Generate(mixerChan, frames);
    if (PIC_Ticks - lastUsed <= kIdleMs) return;
    // Key-on bits live in 0xB0-0xB8 of each bank. A note still held restarts the idle time, so a
    // long sustained sound is not cut off and the scan waits another 30 seconds.
    for (uint32_t i = 0xB0; i <= 0xB8; ++i) {
        if ((cache[i] | cache[i + 0x100]) & kKeyOnBit) {
            lastUsed = PIC_Ticks;
            return;
        }
    }
    mixerChan->Enable(false);
}

// The handler must exist and be initialised by now, because dual mode writes to it at once. That
// write bypasses DualWrite, which would drop register 5.
void Module::Init(Mode m) {
    mode = m;
    std::memset(cache, 0, sizeof cache);
    if (mode == ADLIB_DUALOPL2) {
        // One emulated OPL3 runs both halves.
        handler->WriteReg(0x105, 1);
        CacheWrite(0x105, 1);
    }
}

Module::Module(Section* configuration) : Module_base(configuration) {
    Section_prop* section = static_cast<Section_prop*>(configuration);
    const uint32_t base = static_cast<uint32_t>(section->Get_hex("sbbase"));
    int32_t rateSetting = section->Get_int("oplrate");
    // The comparison is signed, so a negative setting becomes 8000 instead of a huge unsigned
    // rate.
    const uint32_t rate = rateSetting < static_cast<int32_t>(kMinRate) ? kMinRate : static_cast<uint32_t>(rateSetting);
    const std::string emu = section->Get_string("oplemu");
    ctrl.mixer = section->Get_bool("sbmixer");
    std::memset(cache, 0, sizeof cache);

    mixerChan = mixerObject.Install(&OPL_CallBack, rate, "FM");
    mixerChan->SetScale(kChannelScale);

    const bool opl3 = oplmode == OPL_MODE_OPL3 || oplmode == OPL_MODE_OPL3GOLD;
    if (emu == "compat") {
        if (oplmode == OPL_MODE_OPL2) handler = std::make_unique<OPL2::Handler>();
        else handler = std::make_unique<OPL3::Handler>();
        handler->Init(rate);
    } else if (emu == "mame" && oplmode == OPL_MODE_OPL2) {
        // This local hides the timer array of the same name. If HasChip fails after Init, handler
        // stays null and the default below takes over.
        auto chip = std::make_unique<MAMEOPL2::Handler>();
        chip->Init(rate);
        // A chip that could not be allocated is never kept: the default emulator plays instead.
        if (chip->HasChip()) handler = std::move(chip);
        else LOG(Adlib, Debug, "OPL: no memory for the YM3812, using the default emulator");
    } else if (emu == "mame") {
        auto chip = std::make_unique<MAMEOPL3::Handler>();
        chip->Init(rate);
        if (chip->HasChip()) handler = std::move(chip);
        else LOG(Adlib, Debug, "OPL: no memory for the YMF262, using the default emulator");
    }
    // Reached for any other emulator name as well as for a failed allocation.
    if (!handler) {
        handler = std::make_unique<KVOPL::Handler>(opl3);
        handler->Init(rate);
    }

    switch (oplmode) {
        case OPL_MODE_DUALOPL2: Init(ADLIB_DUALOPL2); break;
        case OPL_MODE_OPL3: Init(ADLIB_OPL3); break;
        case OPL_MODE_OPL3GOLD: Init(ADLIB_OPL3GOLD); break;
        default: Init(ADLIB_OPL2); break;
    }
    // 388h-38Bh: four ports so that an OPL3 program finds the second bank there as well.
    writeHandler[0].Install(0x388, &OPL_Write, IO_WIDTH_BYTE, 4);
    readHandler[0].Install(0x388, &OPL_Read, IO_WIDTH_BYTE, 4);
    // Relies on the order of OPL_Mode: dual OPL2, OPL3 and OPL3 Gold are the highest values. A
    // plain OPL2 gets only the ports at base + 8 and 388h.
    if (oplmode >= OPL_MODE_DUALOPL2) {
        writeHandler[1].Install(base, &OPL_Write, IO_WIDTH_BYTE, 4);
        readHandler[1].Install(base, &OPL_Read, IO_WIDTH_BYTE, 4);
    }
    writeHandler[2].Install(base + 8, &OPL_Write, IO_WIDTH_BYTE, 2);
    readHandler[2].Install(base + 8, &OPL_Read, IO_WIDTH_BYTE, 1);

    // Right Ctrl+F7: F7 with right Alt is the frame skip's.
    MAPPER_AddHandler(OPL_SaveRawEvent, MK_f7, 2, "caprawopl", "Cap OPL");
}

Module::~Module() {
    capture.reset();
    handler.reset();
}

void Module::ToggleCapture() {
    if (capture) {
        capture.reset();
        LOG(Adlib, Debug, "Stopped Raw OPL capturing.");
    } else {
        LOG(Adlib, Debug, "Preparing to capture Raw OPL, will start with first note played.");
        // The capture receives the cache because registers set before the key press would
        // otherwise be unknown to it.
        capture = std::make_unique<Capture>(cache, oplmode);
    }
}

}  // namespace Adlib

void OPL_SaveRawEvent(bool pressed) {
    // Only the press toggles; acting on the release too would end the capture straight away.
    if (!pressed || !module) return;
    module->ToggleCapture();
}

const uint8_t* OPL_RegisterCache() { return module ? module->cache : nullptr; }

void OPL_Init(Section* sec, OPL_Mode mode) {
    // Must precede the construction, since the constructor reads oplmode to choose the emulator,
    // the mode and the ports.
    Module::oplmode = mode;
    module = new Module(sec);
}

void OPL_ShutDown(Section*) {
    delete module;
    module = nullptr;
}
