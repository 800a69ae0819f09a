// Mixer channels and the channel list.
#include "sound/mixer_channel.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "hardware/pic.h"
#include "machine/logging.h"
#include "machine/support.h"
#include "sound/mixer.h"

static const uint32_t kPhaseOne = 1u << 14;  // one input sample in rate positions
static const int32_t kSilenceDecay = 4;      // a held sample fades by this much a frame

// The mixer rate is set before any channel exists; 0 only in a mixer never built.
static uint32_t RateStep(uint32_t rate) {
    // In 64 bits: the fast DACs (SB time constants FDh-FFh, the Tandy DAC's small dividers) run
    // at 262144 Hz and more, where rate << 14 leaves 32 bits.
    return mixer.rate ? static_cast<uint32_t>((static_cast<uint64_t>(rate) << 14) / mixer.rate) : kPhaseOne;
}

// A multiplier from a float product: out of range clamps, NaN is silence.
static int32_t ToMultiplier(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

void MixerChannel::UpdateVolume() {
    volume_mul[0] = ToMultiplier(((scale * static_cast<float>(MIXER_VOLMUL)) * volume[0]) * mixer.master_volume[0]);
    volume_mul[1] = ToMultiplier(((scale * static_cast<float>(MIXER_VOLMUL)) * volume[1]) * mixer.master_volume[1]);
}

void MixerChannel::SetVolume(float left, float right) {
    volume[0] = left;
    volume[1] = right;
    UpdateVolume();
}

void MixerChannel::SetScale(float f) {
    scale = f;
    UpdateVolume();
}

void MixerChannel::SetFreq(uint32_t rate) {
    freq = rate;
    rate_step = RateStep(rate);
    interpolating = rate != mixer.rate;
}

void MixerChannel::Enable(bool on) {
    if (on == enabled) return;
    enabled = on;
    if (on) {
        // Restart at the mixer's position: nothing the ring has completed is written again.
        rate_phase = 0;
        if (frames_done < mixer.frames_done) frames_done = mixer.frames_done;
    }
}

void MixerChannel::Mix(uint32_t needed) {
    frames_needed = needed;
    // A handler that adds nothing twice in a row ends the tick: a channel whose step rounds
    // to 0 (a rate of a few Hz) or a device that fails to answer must not hang the machine.
    uint32_t idle_calls = 0;
    while (enabled && frames_done < frames_needed && idle_calls < 2) {
        const uint64_t wanted = static_cast<uint64_t>(frames_needed - frames_done) * rate_step;
        const uint32_t before = frames_done;
        handler(static_cast<uint32_t>((wanted >> 14) + ((wanted & (kPhaseOne - 1)) ? 1 : 0)));
        idle_calls = frames_done == before ? idle_calls + 1 : 0;
    }
}

void MixerChannel::AddSilence() {
    if (!enabled || frames_done >= frames_needed) return;
    if (older_sample[0] == 0 && older_sample[1] == 0) {
        newer_sample[0] = newer_sample[1] = 0;
        rate_phase = kPhaseOne;
        frames_done = frames_needed;
        return;
    }
    uint32_t w = mixer.read_pos + frames_done;
    for (; frames_done < frames_needed; ++frames_done, ++w) {
        mixer.ring[w & MIXER_BUFMASK][0] += static_cast<int64_t>(older_sample[0]) * volume_mul[0];
        mixer.ring[w & MIXER_BUFMASK][1] +=
            static_cast<int64_t>(last_was_stereo ? older_sample[1] : older_sample[0]) * volume_mul[1];
        for (int32_t& s : older_sample) {
            if (s > kSilenceDecay) s -= kSilenceDecay;
            else if (s < -kSilenceDecay) s += kSilenceDecay;
            else s = 0;
        }
    }
    newer_sample[0] = older_sample[0];
    newer_sample[1] = older_sample[1];
    rate_phase = kPhaseOne;
}

template <class Type, bool stereo, bool signeddata>
static inline int32_t Convert(const Type* data, uint32_t index) {
    const Type v = data[index];
    if (sizeof(Type) == 1) return signeddata ? static_cast<int32_t>(v) * 256 : (static_cast<int32_t>(v) - 128) * 256;
    if (sizeof(Type) == 2) return signeddata ? static_cast<int32_t>(v) : static_cast<int32_t>(v) - 32768;
    return static_cast<int32_t>(v);
}

// The interpolated value between two held samples. The product takes 64 bits: 32-bit sources
// hold more than 16 bits of difference, and so does a pair held across calls of two widths.
template <class Type>
static inline int32_t Between(int32_t older, int32_t newer, uint32_t phase) {
    return older + static_cast<int32_t>(((static_cast<int64_t>(newer) - older) * static_cast<int32_t>(phase)) >> 14);
}

template <class Type, bool stereo, bool signeddata>
void MixerChannel::AddSamples(uint32_t len, const Type* data) {
    // A switched-off channel is not mixed; a device may still hand it samples.
    if (!enabled) return;
    last_was_stereo = stereo;
    const uint32_t step = rate_step;
    const uint32_t base = mixer.read_pos;
    const int64_t mul0 = volume_mul[0], mul1 = volume_mul[1];
    uint32_t done = frames_done, phase = rate_phase, i = 0;
    int32_t o0 = older_sample[0], o1 = older_sample[1], n0 = newer_sample[0], n1 = newer_sample[1];
    const auto read = [&]() {
        o0 = n0;
        n0 = Convert<Type, stereo, signeddata>(data, stereo ? i * 2 : i);
        if (stereo) {
            o1 = n1;
            n1 = Convert<Type, stereo, signeddata>(data, i * 2 + 1);
        }
        ++i;
    };
    // Frames are written in runs up to the ring's end. Never past MIXER_BUFSIZE frames from the
    // read position: a frame that lasts longer than the ring holds drops the newest frames
    // instead of writing over ones not yet handed on.
    while (done < MIXER_BUFSIZE) {
        const uint32_t pos = (base + done) & MIXER_BUFMASK;
        uint32_t run = MIXER_BUFSIZE - done;
        if (run > MIXER_BUFSIZE - pos) run = MIXER_BUFSIZE - pos;
        int64_t* const first = mixer.ring[pos];
        int64_t* p = first;
        int64_t* const end = first + 2 * run;
        if (!interpolating) {
            // At the mixer's rate the step is one input sample: after a first frame from the
            // held samples (right after Enable), every frame reads one and writes the older one.
            if (phase < kPhaseOne) {
                if (i >= len && done >= frames_needed) break;
                p[0] += o0 * mul0;
                p[1] += (stereo ? o1 : o0) * mul1;
                p += 2;
                phase += step;
            }
            // A phase of two samples or more (left by an earlier, faster rate) skips input.
            while (phase >= 2 * kPhaseOne && i < len) {
                phase -= kPhaseOne;
                read();
            }
            if (phase < 2 * kPhaseOne) {
                uint32_t n = static_cast<uint32_t>(end - p) / 2;
                if (n > len - i) n = len - i;
                for (int64_t* const stop = p + 2 * n; p != stop; p += 2) {
                    read();
                    p[0] += o0 * mul0;
                    p[1] += (stereo ? o1 : o0) * mul1;
                }
            }
            done += static_cast<uint32_t>(p - first) / 2;
            if (p != end) break;  // the input is used up
            continue;
        }
        if (step < kPhaseOne && phase < 2 * kPhaseOne && i + 1 < len) {
            // Upsampling, while more than one input sample is left: at most one read a frame,
            // and the last sample is left to the loop below, which knows what follows it. A
            // phase left by a higher rate may need several reads first: that is the loop below.
            const uint32_t last = len - 1;
            for (; p != end; p += 2) {
                if (phase >= kPhaseOne) {
                    if (i >= last) break;
                    phase -= kPhaseOne;
                    read();
                }
                const int32_t left = Between<Type>(o0, n0, phase);
                p[0] += left * mul0;
                p[1] += (stereo ? Between<Type>(o1, n1, phase) : left) * mul1;
                phase += step;
            }
        }
        if (p != end && i < len) {
            for (; p != end; p += 2) {
                if (phase >= kPhaseOne) {
                    if (i >= len) goto out;
                    do {
                        phase -= kPhaseOne;
                        read();
                    } while (phase >= kPhaseOne && i < len);
                    if (phase >= kPhaseOne) goto out;
                }
                const int32_t left = Between<Type>(o0, n0, phase);
                p[0] += left * mul0;
                p[1] += (stereo ? Between<Type>(o1, n1, phase) : left) * mul1;
                phase += step;
                if (i >= len) {
                    p += 2;
                    break;  // the rest from the held samples
                }
            }
        }
        // No input left: frames from the held samples up to what is needed. The next call
        // resumes from here, so stopping changes no output, and a step of 0 cannot write for ever.
        for (; p != end && phase < kPhaseOne && done + static_cast<uint32_t>(p - first) / 2 < frames_needed; p += 2) {
            const int32_t left = Between<Type>(o0, n0, phase);
            p[0] += left * mul0;
            p[1] += (stereo ? Between<Type>(o1, n1, phase) : left) * mul1;
            phase += step;
        }
    out:
        done += static_cast<uint32_t>(p - first) / 2;
        if (p != end) break;
    }
    older_sample[0] = o0;
    newer_sample[0] = n0;
    if (stereo) {
        older_sample[1] = o1;
        newer_sample[1] = n1;
    }
    frames_done = done;
    rate_phase = phase;
}

void MixerChannel::AddSamples_m8(uint32_t len, const uint8_t* data) { AddSamples<uint8_t, false, false>(len, data); }
void MixerChannel::AddSamples_s8(uint32_t len, const uint8_t* data) { AddSamples<uint8_t, true, false>(len, data); }
void MixerChannel::AddSamples_m8s(uint32_t len, const int8_t* data) { AddSamples<int8_t, false, true>(len, data); }
void MixerChannel::AddSamples_s8s(uint32_t len, const int8_t* data) { AddSamples<int8_t, true, true>(len, data); }
void MixerChannel::AddSamples_m16(uint32_t len, const int16_t* data) { AddSamples<int16_t, false, true>(len, data); }
void MixerChannel::AddSamples_s16(uint32_t len, const int16_t* data) { AddSamples<int16_t, true, true>(len, data); }
void MixerChannel::AddSamples_m16u(uint32_t len, const uint16_t* data) {
    AddSamples<uint16_t, false, false>(len, data);
}
void MixerChannel::AddSamples_s16u(uint32_t len, const uint16_t* data) {
    AddSamples<uint16_t, true, false>(len, data);
}
void MixerChannel::AddSamples_m32(uint32_t len, const int32_t* data) { AddSamples<int32_t, false, true>(len, data); }
void MixerChannel::AddSamples_s32(uint32_t len, const int32_t* data) { AddSamples<int32_t, true, true>(len, data); }
void MixerChannel::AddSamples_m16_nonnative(uint32_t len, const int16_t* data) { AddSamples_m16(len, data); }
void MixerChannel::AddSamples_s16_nonnative(uint32_t len, const int16_t* data) { AddSamples_s16(len, data); }
void MixerChannel::AddSamples_m16u_nonnative(uint32_t len, const uint16_t* data) { AddSamples_m16u(len, data); }
void MixerChannel::AddSamples_s16u_nonnative(uint32_t len, const uint16_t* data) { AddSamples_s16u(len, data); }
void MixerChannel::AddSamples_m32_nonnative(uint32_t len, const int32_t* data) { AddSamples_m32(len, data); }
void MixerChannel::AddSamples_s32_nonnative(uint32_t len, const int32_t* data) { AddSamples_s32(len, data); }

void MixerChannel::AddStretched(uint32_t len, const int16_t* data) {
    if (!enabled) return;
    if (frames_done >= frames_needed) {
        LOG(Mixer, Debug, "Can't add, buffer full");
        return;
    }
    const uint32_t out = frames_needed - frames_done;
    uint32_t w = mixer.read_pos + frames_done;
    frames_done = frames_needed;
    const uint32_t step = static_cast<uint32_t>((static_cast<uint64_t>(len) << 14) / out);
    uint32_t pos = 0, consumed = 0;
    for (uint32_t k = 0; k < out; ++k, ++w, pos += step) {
        if ((pos >> 14) != consumed) {
            consumed = pos >> 14;
            older_sample[0] = *data++;
        }
        const int32_t diff = static_cast<int32_t>(*data) - older_sample[0];
        const int32_t value = older_sample[0] + ((diff * static_cast<int32_t>(pos & (kPhaseOne - 1))) >> 14);
        mixer.ring[w & MIXER_BUFMASK][0] += static_cast<int64_t>(value) * volume_mul[0];
        mixer.ring[w & MIXER_BUFMASK][1] += static_cast<int64_t>(value) * volume_mul[1];
    }
}

void MixerChannel::FillUp() {
    if (!enabled || frames_done < mixer.frames_done) return;
    const float elapsed = PIC_TickFraction();
    Mix(static_cast<uint32_t>(elapsed * static_cast<float>(mixer.frames_needed)));
}

MixerChannel* MIXER_AddChannel(MIXER_Handler handler, uint32_t rate, const char* name) {
    MixerChannel* c = new MixerChannel();
    c->handler = handler;
    c->volume[0] = c->volume[1] = 1.0f;
    c->scale = 1.0f;
    c->volume_mul[0] = ToMultiplier(mixer.master_volume[0] * static_cast<float>(MIXER_VOLMUL));
    c->volume_mul[1] = ToMultiplier(mixer.master_volume[1] * static_cast<float>(MIXER_VOLMUL));
    c->freq = rate;
    c->rate_step = RateStep(rate);
    c->interpolating = rate != mixer.rate;
    c->rate_phase = c->frames_done = c->frames_needed = 0;
    c->older_sample[0] = c->older_sample[1] = c->newer_sample[0] = c->newer_sample[1] = 0;
    c->name = name;
    c->enabled = false;
    c->last_was_stereo = false;
    c->device_owned = false;
    c->next = mixer.channel_list;
    mixer.channel_list = c;
    return c;
}

MixerChannel* MIXER_FindChannel(const char* name) {
    for (MixerChannel* c = mixer.channel_list; c; c = c->next)
        if (strcasecmp(c->name, name) == 0) return c;
    return nullptr;
}

void MIXER_DelChannel(MixerChannel* channel) {
    for (MixerChannel** link = &mixer.channel_list; *link; link = &(*link)->next)
        if (*link == channel) {
            *link = channel->next;
            delete channel;
            return;
        }
}

MixerChannel* MixerObject::Install(MIXER_Handler handler, uint32_t rate, const char* channel_name) {
    if (installed) E_Exit("already added mixer channel.");
    if (std::strlen(channel_name) > 31) E_Exit("Too long mixer channel name");
    std::strncpy(name, channel_name, sizeof(name) - 1);
    name[sizeof(name) - 1] = 0;
    installed = true;
    MixerChannel* c = MIXER_AddChannel(handler, rate, channel_name);
    c->device_owned = true;
    return c;
}

MixerObject::~MixerObject() {
    if (!installed) return;
    if (MixerChannel* c = MIXER_FindChannel(name)) MIXER_DelChannel(c);
}
