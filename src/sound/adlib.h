// AdLib module: the OPL ports at 388h-38Bh and on the Sound Blaster, the chip's two timers and
// status register, the register cache, dual OPL2, the AdLib Gold control chip, the channel "FM"
// and the raw OPL capture; the FM emulators behind it are reached through Adlib::Handler.
#pragma once

#include <cstdint>

class Section;
class MixerChannel;

// The FM chip a Sound Blaster card carries (shared with the card).
enum OPL_Mode : uint32_t {
    OPL_MODE_NONE = 0,
    OPL_MODE_CMS = 1,
    OPL_MODE_OPL2 = 2,
    OPL_MODE_DUALOPL2 = 3,
    OPL_MODE_OPL3 = 4,
    OPL_MODE_OPL3GOLD = 5,
};

namespace Adlib {

// An FM emulator: register writes in, samples at its own rate out.
class Handler {
public:
    // The register an address write selects; the port may pick the second bank.
    virtual uint32_t WriteAddr(uint32_t port, uint8_t value) = 0;
    virtual void WriteReg(uint32_t reg, uint8_t value) = 0;
    // Adds frames to the channel; an emulator may make fewer in one call.
    virtual void Generate(MixerChannel* channel, uint32_t frames) = 0;
    // Output rate in Hz, set once before any write.
    virtual void Init(uint32_t rate) = 0;
    virtual ~Handler() = default;
};

}  // namespace Adlib

void OPL_Init(Section* sec, OPL_Mode mode);
void OPL_ShutDown(Section* sec);
void OPL_Write(uint32_t port, uint32_t val, uint32_t iolen);
uint32_t OPL_Read(uint32_t port, uint32_t iolen);
void OPL_CallBack(uint32_t len);
// The raw capture's hot key.
void OPL_SaveRawEvent(bool pressed);
// The register cache of the present module (null without one; tests).
const uint8_t* OPL_RegisterCache();
