// The frame the sound chips share: a device with its input clock, and the interface through
// which a chip renders a block of samples. Neither knows ports, DMA or the mixer.
#pragma once

#include <cstdint>

using stream_sample_t = int16_t;

// Rendering goes to the buffers handed over; the stream itself carries nothing yet.
struct sound_stream {};

class device_t {
public:
    explicit device_t(uint32_t clock) : m_clock(clock) {}
    virtual void device_start() = 0;
    virtual ~device_t() = default;
    uint32_t clock() const { return m_clock; }

private:
    uint32_t m_clock;
};

class device_sound_interface {
public:
    virtual ~device_sound_interface() = default;
    virtual void sound_stream_update(sound_stream& stream, stream_sample_t** inputs, stream_sample_t** outputs,
                                     int samples) = 0;
};
