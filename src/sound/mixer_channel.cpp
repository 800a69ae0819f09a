// Mixer channels and the mixing of their frames into the frontend's audio.
#include "sound/mixer_channel.h"

#include <cstring>
#include <memory>

namespace {

std::vector<std::unique_ptr<MixerChannel>>& Channels() {
    static std::vector<std::unique_ptr<MixerChannel>> channels;
    return channels;
}

}  // namespace

MixerChannel::MixerChannel(MIXER_Handler h, uint32_t r, const char* n) : handler(h), rate(r ? r : 44100), name(n) {}

void MixerChannel::Enable(bool yes) {
    if (yes == enabled) return;
    enabled = yes;
    // Switched on, the channel starts at the mixer's position: no backlog.
    pending.clear();
    phase = 0;
    asked = 0;
}

void MixerChannel::AddSamples_s16(uint32_t frames, const int16_t* data) {
    pending.insert(pending.end(), data, data + static_cast<size_t>(frames) * 2);
    if (frames) {
        last[0] = data[(frames - 1) * 2];
        last[1] = data[(frames - 1) * 2 + 1];
    }
    asked = frames >= asked ? 0 : asked - frames;
}

void MixerChannel::AddSilence() {
    for (; asked; --asked) {
        for (int c = 0; c < 2; ++c) {
            if (last[c] > 4) last[c] = static_cast<int16_t>(last[c] - 4);
            else if (last[c] < -4) last[c] = static_cast<int16_t>(last[c] + 4);
            else last[c] = 0;
            pending.push_back(last[c]);
        }
    }
}

void MixerChannel::Mix(int32_t* out, uint32_t frames, uint32_t mixerRate) {
    if (!enabled || !frames || !mixerRate) return;
    // Source frames the output needs; at another rate one more, for the interpolation. At the
    // mixer's own rate nothing is held back, so the channel adds no delay.
    const uint64_t needEnd = rate == mixerRate ? phase / mixerRate + frames
                                               : (phase + static_cast<uint64_t>(frames) * rate) / mixerRate + 2;
    // Asked in steps of about a millisecond, as a device producing in real time is.
    const uint32_t step = rate / 1000 + 1;
    for (int tries = 0; pending.size() / 2 < needEnd && tries < 1000; ++tries) {
        uint32_t want = static_cast<uint32_t>(needEnd - pending.size() / 2);
        if (want > step) want = step;
        asked = want;
        const size_t before = pending.size();
        handler(want);
        if (pending.size() == before) break;
    }
    const uint64_t have = pending.size() / 2;
    for (uint32_t j = 0; j < frames; ++j) {
        const uint64_t pos = phase / mixerRate;
        const int64_t f = static_cast<int64_t>(phase % mixerRate);
        if (pos >= have) break;
        const uint64_t next = pos + 1 < have ? pos + 1 : pos;
        for (int c = 0; c < 2; ++c) {
            const int64_t a = pending[pos * 2 + c], b = pending[next * 2 + c];
            out[j * 2 + c] += static_cast<int32_t>(a + (b - a) * f / static_cast<int64_t>(mixerRate));
        }
        phase += rate;
    }
    const uint64_t used = phase / mixerRate;
    const uint64_t drop = used < have ? used : have;
    pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(drop * 2));
    phase -= drop * mixerRate;
}

MixerChannel* MIXER_AddChannel(MIXER_Handler handler, uint32_t rate, const char* name) {
    Channels().emplace_back(new MixerChannel(handler, rate, name));
    return Channels().back().get();
}

MixerChannel* MIXER_FindChannel(const char* name) {
    for (auto& c : Channels())
        if (c->GetName() == name) return c.get();
    return nullptr;
}

void MIXER_MixChannels(uint8_t* stream, uint32_t len, uint32_t mixerRate) {
    const uint32_t frames = len / 4;
    bool any = false;
    for (auto& c : Channels()) any |= c->IsEnabled();
    if (!any || !frames) return;
    std::vector<int32_t> sum(static_cast<size_t>(frames) * 2, 0);
    for (auto& c : Channels()) c->Mix(sum.data(), frames, mixerRate);
    for (size_t i = 0; i < sum.size(); ++i) {
        int32_t v = sum[i];
        if (v > 32767) v = 32767;
        if (v < -32768) v = -32768;
        const int16_t s = static_cast<int16_t>(v);
        memcpy(stream + i * 2, &s, 2);
    }
}
