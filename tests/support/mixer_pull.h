// The mixer as the frontend meets it, for tests without a running machine: the emulated
// milliseconds are ticked until a pull's frames are ready, then pulled.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "sound/mixer.h"

namespace mixertest {

// A mixer without reserve, so that a pull takes what the ticks made, and with the largest block,
// so that no pull of up to 16000 frames finds too much and drops some.
inline void SetUpMixer(uint32_t rate = 44100) { MIXER_Setup(rate, 8192, 0, false); }

inline std::vector<int16_t> Pull(uint32_t frames) {
    while (mixer.frames_done < frames) MIXER_Mix();
    std::vector<int16_t> out(frames * 2);
    MIXER_CallBack(nullptr, reinterpret_cast<uint8_t*>(out.data()), frames * 4);
    return out;
}

// The frame at which the frames stereo frames of want start in got, or -1.
inline long FindFrames(const std::vector<int16_t>& got, const int16_t* want, size_t frames) {
    for (size_t at = 0; (at + frames) * 2 <= got.size(); ++at)
        if (std::memcmp(got.data() + at * 2, want, frames * 4) == 0) return static_cast<long>(at);
    return -1;
}

}  // namespace mixertest
