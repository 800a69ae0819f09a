// The mixer engine: the per-millisecond tick, the frontend's pull with its steering, the
// "mixer" settings and MIXER.COM.
#include "sound/mixer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "hardware/timer.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/programs.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "machine/video_sink.h"
#include "sound/capture.h"
#include "sound/midi.h"

static const uint32_t kPrebufferMaxMs = 100;
// MIXER.COM's volumes stay within 0 to 10000 percent (+40 dB).
static const float kVolumeMax = 100.0f;

MixerState mixer;
alignas(8) uint8_t MixTemp[MIXER_BUFSIZE];

// Frames per emulated millisecond for a rate in frames per second, 8.24 fixed point.
static uint32_t TickStep(int64_t frames_per_second) {
    if (frames_per_second < 0) frames_per_second = 0;
    return static_cast<uint32_t>((static_cast<uint64_t>(frames_per_second) << 24) / 1000);
}

// Fast forward under the core's own pacing: the nominal step, whatever the fill.
static bool NominalSteps() { return ticksLocked && core_timing != 2; }

static void MixChannels(uint32_t needed) {
    for (MixerChannel* c = mixer.channel_list; c; c = c->next) c->Mix(needed);
    if (NominalSteps()) mixer.tick_step = TickStep(mixer.rate);
}

// Room left for channels that write a few frames past what was asked.
static const uint32_t kRingSlack = 64;

void MIXER_Mix() {
    // A frame that lasts longer than the ring holds (external timing, very long video frames):
    // the newest milliseconds are lost rather than unread frames overwritten.
    if (mixer.frames_needed > MIXER_BUFSIZE - kRingSlack) mixer.frames_needed = MIXER_BUFSIZE - kRingSlack;
    const uint32_t n = mixer.frames_needed;
    MixChannels(n);
    mixer.frames_done = n;
    mixer.tick_phase += mixer.tick_step;
    mixer.frames_needed += mixer.tick_phase >> 24;
    mixer.tick_phase &= 0xFFFFFF;
}

void MIXER_Mix_NoSound() {
    if (mixer.frames_needed > MIXER_BUFSIZE - kRingSlack) mixer.frames_needed = MIXER_BUFSIZE - kRingSlack;
    const uint32_t n = mixer.frames_needed;
    MixChannels(n);
    for (uint32_t k = 0; k < n; ++k) {
        int64_t* frame = mixer.ring[(mixer.read_pos + k) & MIXER_BUFMASK];
        frame[0] = frame[1] = 0;
    }
    mixer.read_pos = (mixer.read_pos + n) & MIXER_BUFMASK;
    for (MixerChannel* c = mixer.channel_list; c; c = c->next)
        c->frames_done = c->frames_done > n ? c->frames_done - n : 0;
    mixer.tick_phase += mixer.tick_step;
    mixer.frames_needed = mixer.tick_phase >> 24;
    mixer.tick_phase &= 0xFFFFFF;
    mixer.frames_done = 0;
}

static inline int16_t Saturate(int64_t acc) {
    const int64_t v = acc >> MIXER_SHIFT;
    return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

static inline void Store(uint8_t* stream, uint32_t frame, const int64_t* acc) {
    const int16_t s[2] = {Saturate(acc[0]), Saturate(acc[1])};
    std::memcpy(stream + frame * 4, s, 4);  // the stream need not be aligned
}

void MIXER_CallBack(void* userdata, uint8_t* stream, uint32_t len) {
    (void)userdata;
    const uint32_t need = len >> 2;
    if (!need) return;
    const uint32_t s = (MIXER_BUFSIZE % need) ? need : 0;
    uint32_t reduce, step;
    if (mixer.frames_done < need) {
        if (need - mixer.frames_done > (len >> 9)) {
            // Too short: the frontend plays this frame's buffer again, and so does the capture.
            CAPTURE_AddWave(mixer.rate, need, reinterpret_cast<const int16_t*>(stream));
            return;
        }
        mixer.tick_step = TickStep(static_cast<int64_t>(mixer.rate) + mixer.min_fill);
        reduce = mixer.frames_done;
        step = static_cast<uint32_t>((static_cast<uint64_t>(mixer.frames_done) << 14) / need);
    } else if (mixer.frames_done < mixer.max_fill) {
        const uint32_t left = mixer.frames_done - need;
        if (left < mixer.min_fill) {
            if (NominalSteps()) {
                const uint32_t extra = 1 + (2 * (mixer.min_fill - left)) / mixer.min_fill;
                reduce = need - extra;
                step = static_cast<uint32_t>((static_cast<uint64_t>(reduce) << 14) / need);
            } else {
                const uint32_t ahead = mixer.frames_needed > need ? mixer.frames_needed - need : 0;
                const uint32_t pending = mixer.min_fill > ahead ? mixer.min_fill : ahead;
                const int64_t diff = static_cast<int64_t>(pending) - left;
                mixer.tick_step = TickStep(static_cast<int64_t>(mixer.rate) + 3 * diff);
                reduce = need;
                step = 1u << 14;
            }
        } else {
            uint32_t diff = left - mixer.min_fill;
            if (diff > 2 * mixer.min_fill) diff = 2 * mixer.min_fill;
            if (diff > (mixer.min_fill >> 1))
                mixer.tick_step = TickStep(static_cast<int64_t>(mixer.rate) - diff / 5);
            else if (diff > (mixer.min_fill >> 2))
                mixer.tick_step = TickStep(static_cast<int64_t>(mixer.rate) - (diff >> 3));
            else
                mixer.tick_step = TickStep(mixer.rate);
            reduce = need;
            step = 1u << 14;
        }
    } else {
        mixer.tick_step = TickStep(static_cast<int64_t>(mixer.rate) - mixer.min_fill / 5);
        reduce = mixer.frames_done - 2 * mixer.min_fill;
        const uint32_t fill = mixer.frames_done < MIXER_BUFSIZE ? mixer.frames_done : MIXER_BUFSIZE;
        step = static_cast<uint32_t>((static_cast<uint64_t>(fill - 2 * mixer.min_fill) << 14) / need);
    }
    for (MixerChannel* c = mixer.channel_list; c; c = c->next)
        c->frames_done = c->frames_done > reduce ? c->frames_done - reduce : 0;
    if (NominalSteps()) mixer.tick_step = TickStep(mixer.rate);
    mixer.frames_done -= reduce;
    mixer.frames_needed -= reduce;
    const uint32_t r = mixer.read_pos;
    mixer.read_pos = (mixer.read_pos + reduce) & MIXER_BUFMASK;
    if (reduce == need) {
        // In at most two runs, to the ring's end and from its start.
        for (uint32_t k = 0; k < need;) {
            const uint32_t pos = (r + k) & MIXER_BUFMASK;
            const uint32_t run = need - k < MIXER_BUFSIZE - pos ? need - k : MIXER_BUFSIZE - pos;
            int64_t* frame = mixer.ring[pos];
            for (int64_t* const end = frame + 2 * run; frame != end; frame += 2, ++k) {
                Store(stream, k, frame);
                frame[0] = frame[1] = 0;
            }
        }
    } else {
        uint32_t p = s;
        for (uint32_t j = 0; j < need; ++j, p += step) Store(stream, j, mixer.ring[(r + (p >> 14)) & MIXER_BUFMASK]);
        for (uint32_t k = 0; k < reduce; ++k) {
            int64_t* frame = mixer.ring[(r + k) & MIXER_BUFMASK];
            frame[0] = frame[1] = 0;
        }
    }
    CAPTURE_AddWave(mixer.rate, need, reinterpret_cast<const int16_t*>(stream));
}

uint32_t MIXER_RETRO_GetFrequency() { return mixer.rate; }

// ---- MIXER.COM ----

class MIXER : public Program {
public:
    void Run() override;
    static void MakeVolume(const char* text, float& left, float& right);
};

void MIXER::MakeVolume(const char* text, float& left, float& right) { MIXER_MakeVolume(text, left, right); }

void MIXER_MakeVolume(const char* text, float& left, float& right) {
    bool db = false;
    if (*text == 'd' || *text == 'D') {
        db = true;
        ++text;
    }
    bool right_side = false;
    while (*text) {
        if (*text == ':') {
            right_side = true;
            ++text;
            continue;
        }
        char* end = nullptr;
        const double number = std::strtod(text, &end);
        if (end == text) {
            ++text;
            continue;
        }
        text = end;
        float v = db ? std::pow(10.0f, static_cast<float>(number) / 20.0f) : static_cast<float>(number) / 100.0f;
        // Only finite volumes within the documented range reach the multipliers.
        if (!std::isfinite(static_cast<double>(number)) || !(v == v)) continue;
        if (v < 0) v = 1.0f;
        if (v > kVolumeMax) v = kVolumeMax;
        (right_side ? right : left) = v;
    }
    if (!right_side) right = left;
}

static void ShowVolume(Program* p, const char* name, float left, float right) {
    p->WriteOut("%-8s %3.0f:%-3.0f  %+3.2f:%-+3.2f \n", name, static_cast<double>(left * 100),
                static_cast<double>(right * 100), static_cast<double>(20 * std::log(left) / 2.3025851f),
                static_cast<double>(20 * std::log(right) / 2.3025851f));
}

void MIXER::Run() {
    if (cmd->FindExist("/LISTMIDI")) {
        MIDI_ListAll(this);
        return;
    }
    // The words go in pairs of a channel and its volume, switches aside. A channel that is not
    // there (its device is off or absent) is said, not passed over in silence.
    std::vector<std::string> words;
    cmd->FillVector(words);
    for (size_t i = 0; i < words.size(); i++) {
        if (words[i].empty() || words[i][0] == '/') continue;
        if (strcasecmp(words[i].c_str(), "MASTER") != 0 && !MIXER_FindChannel(words[i].c_str()))
            WriteOut("MIXER: there is no channel %s: its device is off or absent.\n", words[i].c_str());
        i++;
    }
    std::string value;
    if (cmd->FindString("MASTER", value)) MakeVolume(value.c_str(), mixer.master_volume[0], mixer.master_volume[1]);
    for (MixerChannel* c = mixer.channel_list; c; c = c->next)
        if (cmd->FindString(c->name, value)) MakeVolume(value.c_str(), c->volume[0], c->volume[1]);
    for (MixerChannel* c = mixer.channel_list; c; c = c->next) c->UpdateVolume();
    if (cmd->FindExist("/NOSHOW")) return;
    WriteOut("Channel  Main    Main(dB)\n");
    ShowVolume(this, "MASTER", mixer.master_volume[0], mixer.master_volume[1]);
    for (MixerChannel* c = mixer.channel_list; c; c = c->next) ShowVolume(this, c->name, c->volume[0], c->volume[1]);
}

static void MIXER_ProgramStart(Program** make) { *make = new MIXER; }

// ---- Set-up ----

void MIXER_Setup(uint32_t rate, uint32_t block_size, int32_t prebuffer, bool no_sound) {
    mixer.rate = rate;
    mixer.no_sound = no_sound;
    mixer.block_size = block_size;
    std::memset(mixer.ring, 0, sizeof(mixer.ring));
    mixer.read_pos = 0;
    mixer.frames_done = 0;
    mixer.master_volume[0] = mixer.master_volume[1] = 1.0f;
    mixer.tick_step = TickStep(rate);
    mixer.tick_phase = (rate % 125) ? 1u << 24 : 0;
    uint32_t p = static_cast<uint32_t>(prebuffer);
    if (p > kPrebufferMaxMs) p = kPrebufferMaxMs;
    mixer.min_fill = p * rate / 1000;
    mixer.frames_needed = mixer.min_fill + 1;
    mixer.max_fill = 2 * (block_size + mixer.min_fill);
    // A device channel still listed belongs to a machine abandoned without its destroy functions:
    // it leaves the list (its owner may still point at it, so it is not freed). Channels whose
    // owners outlive a machine (the CD player) stay, started afresh at the new rate.
    for (MixerChannel** link = &mixer.channel_list; *link;) {
        if ((*link)->device_owned)
            *link = (*link)->next;
        else
            link = &(*link)->next;
    }
    for (MixerChannel* c = mixer.channel_list; c; c = c->next) {
        c->SetFreq(c->freq);
        c->rate_phase = c->frames_done = c->frames_needed = 0;
        c->UpdateVolume();
    }
}

static void MIXER_Stop(Section*) {}

void MIXER_Init(Section* sec) {
    sec->AddDestroyFunction(&MIXER_Stop, false);
    Section_prop* section = static_cast<Section_prop*>(sec);
    const int32_t rate = section->Get_int("rate");
    const int32_t block = section->Get_int("blocksize");
    MIXER_Setup(rate > 0 ? static_cast<uint32_t>(rate) : 44100, block > 0 ? static_cast<uint32_t>(block) : 1024,
                section->Get_int("prebuffer"), section->Get_bool("nosound"));
    // A machine built again registers anew; the previous machine's handler must not run twice.
    TIMER_DelTickHandler(MIXER_Mix);
    TIMER_DelTickHandler(MIXER_Mix_NoSound);
    if (mixer.no_sound) {
        LOG(Mixer, Debug, "MIXER: No Sound Mode Selected.");
        TIMER_AddTickHandler(MIXER_Mix_NoSound);
    } else {
        TIMER_AddTickHandler(MIXER_Mix);
    }
    PROGRAMS_MakeFile("MIXER.COM", MIXER_ProgramStart);
}
