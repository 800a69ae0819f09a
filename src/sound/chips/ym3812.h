// YM3812 (OPL2) at register level: logarithmic sine and exponential tables, 9-bit envelope
// counters stepped by the chip's own 50 kHz envelope clock, scaled to the output rate.
#pragma once

#include <cstdint>

#include "sound/adlib.h"

struct FM_OPL;

// A zeroed, reset chip at clock Hz generating at rate; null when it cannot be allocated.
FM_OPL* ym3812_init(void* owner, uint32_t clock, uint32_t rate);
void ym3812_shutdown(FM_OPL* chip);
void ym3812_reset_chip(FM_OPL* chip);
int ym3812_write(FM_OPL* chip, int port, int value);
uint8_t ym3812_read(FM_OPL* chip, int port);
void ym3812_update_one(FM_OPL* chip, int16_t* buffer, int length);

namespace MAMEOPL2 {
class Handler : public Adlib::Handler {
public:
    ~Handler() override;
    uint32_t WriteAddr(uint32_t port, uint8_t value) override;
    void WriteReg(uint32_t reg, uint8_t value) override;
    void Generate(MixerChannel* channel, uint32_t frames) override;
    void Init(uint32_t rate) override;
    bool HasChip() const { return chip != nullptr; }

private:
    FM_OPL* chip = nullptr;
};
}  // namespace MAMEOPL2
