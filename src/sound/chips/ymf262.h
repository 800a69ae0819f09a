// YMF262 (OPL3) at register level: the YM3812's design with a second bank, eight waveforms,
// four-operator channels and four outputs with a mask each per channel.
#pragma once

#include <cstdint>

#include "sound/adlib.h"

// In a namespace of its own: OPL3 also names the compatible emulator's OPL3 build.
namespace YMF262 {
struct OPL3;
}

// A zeroed, reset chip at clock Hz generating at rate; null when it cannot be allocated.
YMF262::OPL3* ymf262_init(void* owner, uint32_t clock, uint32_t rate);
void ymf262_shutdown(YMF262::OPL3* chip);
void ymf262_reset_chip(YMF262::OPL3* chip);
int ymf262_write(YMF262::OPL3* chip, int port, int value);
uint8_t ymf262_read(YMF262::OPL3* chip, int port);
// Four buffers of length samples: outputs 0 (left) to 3.
void ymf262_update_one(YMF262::OPL3* chip, int16_t** buffers, int length);
bool ymf262_ext_mode(const YMF262::OPL3* chip);

namespace MAMEOPL3 {
class Handler : public Adlib::Handler {
public:
    ~Handler() override;
    uint32_t WriteAddr(uint32_t port, uint8_t value) override;
    void WriteReg(uint32_t reg, uint8_t value) override;
    void Generate(MixerChannel* channel, uint32_t frames) override;
    void Init(uint32_t rate) override;
    bool HasChip() const { return chip != nullptr; }

private:
    YMF262::OPL3* chip = nullptr;
};
}  // namespace MAMEOPL3
