// PC speaker: timer counter 2 and the two low bits of port 61h become level changes inside the
// emulated millisecond, rendered with a limited slew rate on the channel "SPKR".
#include <cmath>

#include "hardware/pic.h"
#include "machine/setup.h"
#include "sound/mixer.h"
#include "sound/pcspeaker.h"

// Turns counter and port writes into a list of timed level changes, which the mixer callback plays
// as 16-bit samples one millisecond at a time. Both setters begin with ChangeStart, so the timer's
// waveform is followed up to the present under the old settings before a new count or gate takes
// hold. The callback follows it to the end of the millisecond, plays the list and puts the
// position back to 0. Positions are fractions of a millisecond in the shared state spkr, and
// events must be added in rising order because playback walks the list once.
static const float kLevel = 5000.0f;
static const float kTimerTickMs = 1000.0f / 1193182.0f;
static const float kSlewPerMs = (2.0f * 5000.0f) / 0.070f;  // a full swing takes 0.07 ms
static const uint32_t kMaxEvents = 1024;
static const uint32_t kStartCount = 1320;
static const uint32_t kIdleMs = 10000;
static const uint32_t kIdleOffMs = 1000;  // with the output held low
// The cone is coupled through a capacitor: a level held longer than any tone's half wave (a
// beep's end leaves the data bit low) drains away to silence instead of staying as an offset.
static const uint32_t kHeldMs = 25;
// After 8 ms a draining level is down to about 37 percent; from 5000 it falls below 1, and is cut
// to 0, after some 68 ms.
static const float kDrainMs = 8.0f;  // time constant of the drain

enum SpeakerMode { SPKR_OFF = 0, SPKR_ON = 1, SPKR_PIT_OFF = 2, SPKR_PIT_ON = 3 };

struct DelayEntry {
    float index;
    float vol;
};

struct SpeakerState {
    MixerChannel* channel;
    SpeakerMode output_mode;
    uint32_t counter_mode;
    uint32_t rate;
    // The timer's output as a level. It is kept current while the speaker does not follow the
    // timer, so that SetType can join the waveform midway.
    float pit_level;
    // A new mode 3 count waits here for the next edge, so that a change of pitch does not cut the
    // running half wave short.
    float next_period, next_half;
    float period, half_period;
    // Milliseconds since the running cycle began, compared with half_period and period to find the
    // next edge.
    float phase;
    float target_level;
    float current_level;
    // 0 doubles as the mark of a sleeping channel: the callback writes it when it disables the
    // channel, and ChangeStart looks for it.
    uint32_t last_change_tick;
    float last_position;
    uint32_t min_count;
    DelayEntry events[kMaxEvents];
    uint32_t event_count;
    uint32_t held_ms;  // milliseconds the level has not moved
};
static SpeakerState spkr;

static void AddEvent(float index, float vol) {
    // With 1024 changes waiting, further ones are dropped; pit_level still follows the timer, so a
    // later event brings the right level back.
    if (spkr.event_count >= kMaxEvents) return;
    spkr.events[spkr.event_count].index = index;
    spkr.events[spkr.event_count].vol = vol;
    ++spkr.event_count;
}

static void Edge(float& base, float& passed, float d, float level) {
    base += d;
    passed -= d;
    spkr.pit_level = level;
    // The edge is heard if the speaker follows the timer; otherwise the waveform runs on silently.
    if (spkr.output_mode == SPKR_PIT_ON) AddEvent(base, level);
}

// Follows the timer's waveform from the last position up to q, adding its edges.
static void ForwardPIT(float q) {
    float passed = q - spkr.last_position;
    float base = spkr.last_position;
    spkr.last_position = q;
    switch (spkr.counter_mode) {
        // Low for the single timer tick of half_period, then high for the rest. A count of 1000 is
        // low for 0.00084 ms of a 0.838 ms cycle.
        case 2:
            while (passed > 0) {
                if (spkr.phase >= spkr.half_period) {
                    if (spkr.phase + passed >= spkr.period) {
                        Edge(base, passed, spkr.period - spkr.phase, -kLevel);
                        spkr.phase = 0;
                    } else {
                        spkr.phase += passed;
                        return;
                    }
                } else if (spkr.phase + passed >= spkr.half_period) {
                    Edge(base, passed, spkr.half_period - spkr.phase, kLevel);
                    spkr.phase = spkr.half_period;
                } else {
                    spkr.phase += passed;
                    return;
                }
            }
            break;
        // High in the first half, low in the second. A count of 1193 gives a cycle of about 1 ms
        // with an edge every 0.5 ms.
        case 3:
            while (passed > 0) {
                if (spkr.phase >= spkr.half_period) {
                    if (spkr.phase + passed >= spkr.period) {
                        Edge(base, passed, spkr.period - spkr.phase, kLevel);
                        spkr.phase = 0;
                        spkr.half_period = spkr.next_half;
                        spkr.period = spkr.next_period;
                    } else {
                        spkr.phase += passed;
                        return;
                    }
                } else if (spkr.phase + passed >= spkr.half_period) {
                    const float old_half = spkr.half_period;
                    Edge(base, passed, spkr.half_period - spkr.phase, -kLevel);
                    spkr.phase = old_half;
                    spkr.half_period = spkr.next_half;
                    spkr.period = spkr.next_period;
                } else {
                    spkr.phase += passed;
                    return;
                }
            }
            break;
        // A single shot: the output drops when the count runs out, and phase stays at period so
        // that this happens once.
        case 4:
            if (spkr.phase < spkr.period) {
                if (spkr.phase + passed >= spkr.period) {
                    spkr.pit_level = -kLevel;
                    if (spkr.output_mode == SPKR_PIT_ON) AddEvent(base + spkr.period - spkr.phase, -kLevel);
                    spkr.phase = spkr.period;
                } else {
                    spkr.phase += passed;
                }
            }
            break;
        default: break;
    }
}

// The common start of a counter or gate change: wake the channel, catch up with the timer.
static float ChangeStart() {
    if (spkr.last_change_tick == 0) {
        if (spkr.channel) spkr.channel->Enable(true);
        spkr.last_position = 0;
    }
    spkr.last_change_tick = PIC_Ticks;
    const float p = PIC_TickFraction();
    // Must run before the caller touches count, mode or gate, since the edges up to p belong to
    // the old settings.
    ForwardPIT(p);
    return p;
}

void PCSPEAKER_SetCounter(uint32_t count, uint32_t mode) {
    const float p = ChangeStart();
    switch (mode) {
        case 0:
            if (spkr.output_mode != SPKR_PIT_ON) return;
            // Counts of 0 to 80 map in a line onto the output range, so a program can play samples
            // by count: 0 gives -5000, 40 gives 0, 60 gives 2500, and 80 or more gives 5000.
            spkr.pit_level = (static_cast<float>(count < 80 ? count : 80) - 40.0f) * (kLevel / 40.0f);
            AddEvent(p, spkr.pit_level);
            spkr.phase = 0;
            break;
        case 1:
            if (spkr.output_mode != SPKR_PIT_ON) return;
            spkr.pit_level = kLevel;
            AddEvent(p, kLevel);
            break;
        case 2:
            spkr.phase = 0;
            spkr.pit_level = -kLevel;
            AddEvent(p, -kLevel);
            spkr.half_period = kTimerTickMs;
            spkr.period = kTimerTickMs * static_cast<float>(count);
            break;
        case 3:
            if (count == 0 || count < spkr.min_count) {
                // Above half the sample rate: nothing the channel could carry.
                spkr.counter_mode = 0;
                spkr.pit_level = 0;
                return;
            }
            // The phase is left alone here; ForwardPIT takes the new values over at its next edge.
            spkr.next_period = kTimerTickMs * static_cast<float>(count);
            spkr.next_half = spkr.next_period / 2;
            break;
        case 4:
            spkr.pit_level = kLevel;
            AddEvent(p, kLevel);
            spkr.phase = 0;
            spkr.period = kTimerTickMs * static_cast<float>(count);
            break;
        default: return;
    }
    spkr.counter_mode = mode;
}

void PCSPEAKER_SetType(uint32_t bits) {
    const float p = ChangeStart();
    switch (bits & 3) {
        case 0:
            spkr.output_mode = SPKR_OFF;
            AddEvent(p, -kLevel);
            break;
        case 1:
            spkr.output_mode = SPKR_PIT_OFF;
            AddEvent(p, -kLevel);
            break;
        case 2:
            spkr.output_mode = SPKR_ON;
            AddEvent(p, kLevel);
            break;
        case 3:
            // Opening the gate takes the level the timer has reached by now. If the speaker
            // already followed the timer, its edges are in the list and no event is needed.
            if (spkr.output_mode != SPKR_PIT_ON) AddEvent(p, spkr.pit_level);
            spkr.output_mode = SPKR_PIT_ON;
            break;
    }
}

void PCSPEAKER_CallBack(uint32_t len) {
    int16_t* stream = reinterpret_cast<int16_t*>(MixTemp);
    const uint32_t max_len = sizeof(MixTemp) / sizeof(int16_t);
    if (len > max_len) len = max_len;
    // Adds the edges between the last port write and the end of this millisecond; the next one
    // then starts from position 0.
    ForwardPIT(1.0f);
    spkr.last_position = 0;
    // Any waiting event or unfinished slew counts as movement. The counter stops at kHeldMs, so it
    // cannot overflow.
    if (spkr.event_count || spkr.current_level != spkr.target_level) spkr.held_ms = 0;
    else if (spkr.held_ms < kHeldMs) ++spkr.held_ms;
    if (spkr.held_ms >= kHeldMs && spkr.current_level != 0) {
        // Nothing moves within this millisecond: the held level drains, sample by sample.
        const float keep = std::exp(-1.0f / (kDrainMs * static_cast<float>(len ? len : 1)));
        for (uint32_t s = 0; s < len; ++s) {
            spkr.current_level *= keep;
            if (std::fabs(spkr.current_level) < 1.0f) spkr.current_level = 0;
            stream[s] = static_cast<int16_t>(static_cast<int32_t>(spkr.current_level));
        }
        // Without this the next call would see a difference between the levels, reset held_ms and
        // slew back to the old level.
        spkr.target_level = spkr.current_level;
        if (spkr.channel) spkr.channel->AddSamples_m16(len, stream);
        return;
    }
    uint32_t pos = 0;
    // Slightly more than 1/len, so that the last sample reaches past 1.0 and picks up an event
    // lying exactly on the end of the millisecond.
    const float step = 1.0001f / static_cast<float>(len);
    float start = 0;
    for (uint32_t s = 0; s < len; ++s) {
        double value = 0;
        float index = start;
        const float end = start + step;
        while (index < end) {
            // pos and event_count move together, so the events not yet played are the event_count
            // entries from pos on. Of several due at once, the last sets the target.
            if (spkr.event_count && spkr.events[pos].index <= index) {
                spkr.target_level = spkr.events[pos].vol;
                ++pos;
                --spkr.event_count;
                continue;
            }
            const float stretch_end =
                spkr.event_count && spkr.events[pos].index < end ? spkr.events[pos].index : end;
            const float stretch = stretch_end - index;
            const float diff = spkr.target_level - spkr.current_level;
            if (diff == 0) {
                value += static_cast<double>(spkr.current_level) * stretch;
                index += stretch;
            } else {
                // The slew is about 142857 level units a millisecond, so going from -5000 to 5000
                // takes 0.07 ms, some three samples at 44100 Hz.
                const float t = std::fabs(diff) / kSlewPerMs;
                if (t <= stretch) {
                    value += static_cast<double>(spkr.current_level) * t + static_cast<double>(diff) * t / 2;
                    index += t;
                    spkr.current_level = spkr.target_level;
                } else {
                    // The target lies beyond this stretch, so the level moves part of the way and
                    // the area under the ramp is added. With 44 samples in the millisecond, a rise
                    // from -5000 moves about 3247 and averages about -3376.
                    const float moved = kSlewPerMs * stretch;
                    const float area = kSlewPerMs * stretch * stretch / 2;
                    value += static_cast<double>(spkr.current_level) * stretch + (diff > 0 ? area : -area);
                    spkr.current_level += diff > 0 ? moved : -moved;
                    index += stretch;
                }
            }
        }
        // The average over the span the sample covered: a level held through it comes out whole.
        stream[s] = static_cast<int16_t>(static_cast<int32_t>(value / static_cast<double>(end - start)));
        start = end;
    }
    // Events left past the end of the millisecond (rounding) start the next one.
    for (uint32_t i = 0; i < spkr.event_count; ++i) spkr.events[i] = spkr.events[pos + i];
    if (spkr.channel) spkr.channel->AddSamples_m16(len, stream);
    const uint32_t now = PIC_Ticks;
    // Sleep needs a long time without port writes and a target of 0, so a tone left playing is not
    // cut off after ten seconds.
    if (spkr.last_change_tick + kIdleMs < now || (spkr.output_mode == SPKR_OFF && spkr.last_change_tick + kIdleOffMs < now)) {
        if (spkr.target_level == 0) {
            spkr.last_change_tick = 0;
            if (spkr.channel) spkr.channel->Enable(false);
        } else {
            // Creeps toward 0 by 1 a millisecond; an edge of a tone still playing sets the full
            // level again.
            spkr.target_level += spkr.target_level > 0 ? -1.0f : 1.0f;
        }
    }
}

// ---- The module ----

class PCSPEAKER : public Module_base {
public:
    explicit PCSPEAKER(Section* configuration) : Module_base(configuration) {
        spkr.channel = nullptr;
        Section_prop* section = static_cast<Section_prop*>(configuration);
        // When switched off, the channel pointer stays null, which is why its uses elsewhere are
        // guarded.
        if (!section->Get_bool("pcspeaker")) return;
        spkr.last_position = 0;
        spkr.last_change_tick = 0;
        spkr.output_mode = SPKR_OFF;
        const int32_t rate = section->Get_int("pcrate");
        spkr.rate = rate > 1 ? static_cast<uint32_t>(rate) : 44100;
        spkr.event_count = 0;
        spkr.held_ms = 0;
        spkr.period = kTimerTickMs * kStartCount;
        spkr.half_period = spkr.period / 2;
        // The smallest count whose tone does not exceed half the sample rate, rounded up. At 44100
        // it is 55, which gives 21694 Hz; 54 would give 22096 Hz, above 22050.
        spkr.min_count = (1193181 + spkr.rate / 2) / (spkr.rate / 2);
        spkr.counter_mode = 3;
        spkr.phase = 0;
        spkr.next_period = spkr.period;
        spkr.next_half = spkr.half_period;
        spkr.channel = channel.Install(&PCSPEAKER_CallBack, spkr.rate, "SPKR");
    }
    ~PCSPEAKER() override { spkr.channel = nullptr; }

private:
    MixerObject channel;
};

static PCSPEAKER* test = nullptr;

static void PCSPEAKER_ShutDown(Section*) {
    delete test;
    test = nullptr;
}

void PCSPEAKER_Init(Section* sec) {
    test = new PCSPEAKER(sec);
    sec->AddDestroyFunction(&PCSPEAKER_ShutDown, true);
}
