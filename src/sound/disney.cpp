// Disney Sound Source: an 8-bit DAC on the printer port with no programmable clock. The first
// samples reveal the device kind (plain DAC, two latched channels, or the FIFO device) and the
// rate they arrive at; the samples are then played at that rate until the writes stop.
#include <algorithm>
#include <cstring>

#include "hardware/inout.h"
#include "hardware/pic.h"
#include "machine/setup.h"
#include "sound/disney.h"
#include "sound/mixer.h"

// Turns bytes written to the printer port into sound by first working out how the guest delivers
// them. Port writes latch a byte, append it to one of two sample buffers and drive Analyze until a
// rate is found or enough FIFO strobes are seen; then the mixer channel is switched on. The mixer
// callback drains the buffers in pieces and, once writes have ceased, queues an event that returns
// everything to idle. All of it works on the one static state record, which the module sets up and
// releases.
static const uint32_t kDataPort = 0x378;
static const uint32_t kStatusPort = 0x379;
static const uint32_t kControlPort = 0x37A;
static const uint32_t kBufferSize = 128;
static const uint32_t kDetectWrites = 5;   // a device shows itself after more than this
// Measuring ends once a channel holds more than this many samples.
static const uint32_t kAnalysisBytes = 30;
static const uint32_t kFifoRate = 7000;
static const uint32_t kStartRate = 10000;
static const uint32_t kMinRate = 500;
static const uint32_t kMaxRate = 100000;
static const uint32_t kIdleMs = 100;
// The two interval limits are the rate limits seen as gaps: 0.01 ms is 100000 Hz and 2 ms is 500
// Hz.
static const double kMinIntervalMs = 0.01;
static const double kMaxIntervalMs = 2.0;
static const uint8_t kSilence = 0x80;

// The measured path runs IDLE, ANALYZE, FINISH, RUNNING, not in the order of the values; a FIFO
// device jumps straight to RUNNING.
enum DisneyDetect { DS_IDLE = 0, DS_RUNNING = 1, DS_FINISH = 2, DS_ANALYZE = 3 };

struct DisneyChannel {
    uint8_t samples[kBufferSize];
    uint32_t count;
    // Sum of the gaps in milliseconds; Rate divides it by count - 1, since n samples have n - 1
    // gaps between them.
    double interval_sum;
    double last_time;
    bool timing_failed;
    bool timing_started;
};

// The plain DAC and the FIFO device both use dac[0]; dac[1] is filled by the strobe on control bit
// 1.
struct DisneyState {
    uint8_t data_latch;
    uint8_t control_latch;
    DisneyChannel dac[2];
    uint32_t last_write_tick;
    MixerObject* mixer_object;
    MixerChannel* channel;
    bool stereo_pair;
    DisneyChannel* mono_source;
    DisneyDetect detect_state;
    uint32_t data_writes;
    uint32_t fifo_strobes;
};

bool disney_init = false;

static DisneyState disney;
static uint8_t interleaved[kBufferSize * 2];
// The last bytes of the piece played before, for a request served in pieces.
static uint8_t held[2];

// Leaves the latches and the mixer channel alone, so the next strobe is still compared with the
// true previous control value.
static void ResetState() {
    disney.stereo_pair = false;
    disney.last_write_tick = 0;
    disney.mono_source = nullptr;
    disney.detect_state = DS_IDLE;
    disney.data_writes = 0;
    disney.fifo_strobes = 0;
}

static void DISNEY_disable(uint32_t) {
    if (disney.channel) {
        disney.channel->AddSilence();
        disney.channel->Enable(false);
    }
    ResetState();
}

static void Append(DisneyChannel& dac) {
    // When the buffer is full the new sample is dropped and the older ones keep their order.
    if (dac.count < kBufferSize) dac.samples[dac.count++] = disney.data_latch;
}

static uint32_t Rate(const DisneyChannel& dac) {
    if (dac.count < 2 || dac.interval_sum <= 0.0) return 0;  // writes within one cycle measure 0
    // 32 samples with 31 gaps of 0.125 ms sum to 3.875 ms, which gives 8000 Hz.
    const double rate = 1.0 / ((dac.interval_sum / 1000.0) / static_cast<double>(dac.count - 1));
    // A huge rate is cut to one above the limit before the conversion, so it fits the integer and
    // still fails the range test in Analyze.
    return rate >= kMaxRate + 1.0 ? kMaxRate + 1 : static_cast<uint32_t>(rate);
}

static void Analyze(uint32_t c) {
    DisneyChannel& cur = disney.dac[c];
    switch (disney.detect_state) {
        case DS_IDLE:
            // Both channels are cleared, whichever one was written, so that counts and gaps start
            // together. The caller appends its sample afterwards, making it number one.
            for (DisneyChannel& dac : disney.dac) {
                dac.count = 0;
                dac.interval_sum = 0;
                dac.timing_failed = dac.timing_started = false;
            }
            cur.timing_started = true;
            cur.last_time = PIC_EmulatedTime();
            disney.detect_state = DS_ANALYZE;
            break;
        case DS_ANALYZE: {
            const double now = PIC_EmulatedTime();
            // The second channel's first sample has no earlier one to measure from, so it only
            // sets the starting time.
            if (!cur.timing_started) {
                cur.last_time = now;
                cur.timing_started = true;
                return;
            }
            const double d = now - cur.last_time;
            cur.interval_sum += d;
            if (d < kMinIntervalMs || d > kMaxIntervalMs) cur.timing_failed = true;
            // One bad channel alone does not end the measuring; with a single channel in use the
            // rate test in DS_FINISH decides.
            if (disney.dac[0].timing_failed && disney.dac[1].timing_failed) {
                disney.detect_state = DS_IDLE;
                return;
            }
            cur.last_time = now;
            if (disney.dac[0].count > kAnalysisBytes || disney.dac[1].count > kAnalysisBytes)
                disney.detect_state = DS_FINISH;
            break;
        }
        case DS_FINISH: {
            DisneyChannel* d0 = &disney.dac[0];
            DisneyChannel* d1 = &disney.dac[1];
            disney.mono_source = d0->count > d1->count ? d0 : d1;
            const uint32_t diff = d0->count > d1->count ? d0->count - d1->count : d1->count - d0->count;
            // Two strobed channels fill almost evenly, while a single one leaves the other at
            // zero: 32 against 0 is mono, 32 against 31 is stereo.
            disney.stereo_pair = diff <= 4;
            const uint32_t rate = std::max(Rate(*d0), Rate(*d1));
            if (rate >= kMinRate && rate <= kMaxRate) {
                disney.channel->SetFreq(rate);
                disney.channel->Enable(true);
                disney.detect_state = DS_RUNNING;
            } else {
                disney.detect_state = DS_IDLE;
            }
            break;
        }
        case DS_RUNNING: break;
    }
}

static void disney_write(uint32_t port, uint32_t val, uint32_t) {
    disney.last_write_tick = PIC_Ticks;
    switch (port) {
        case kDataPort:
            disney.data_latch = static_cast<uint8_t>(val);
            if (disney.detect_state != DS_RUNNING) {
                ++disney.data_writes;
                // The sixth data write without a strobe between is the first to be analysed and,
                // below, the first to be kept.
                if (disney.data_writes > kDetectWrites) Analyze(0);
            }
            if (disney.data_writes > kDetectWrites) Append(disney.dac[0]);
            break;
        case kStatusPort: break;
        case kControlPort: {
            const uint8_t old = disney.control_latch;
            // Strobes latch on the falling edge of their control bit.
            for (uint32_t c : {1u, 0u}) {
                if ((old & (1u << c)) && !(val & (1u << c))) {
                    if (disney.detect_state != DS_RUNNING) {
                        // Zeroing the count closes the plain DAC path: data writes then only load
                        // the latch, and the strobe decides when it becomes a sample.
                        disney.data_writes = 0;
                        disney.fifo_strobes = 0;
                        Analyze(c);
                    }
                    Append(disney.dac[c]);
                }
            }
            // Bit 3 clocks the FIFO. Its rate is fixed, so the sixth strobe starts playback
            // without any measuring.
            if ((old & 8) && !(val & 8)) {
                if (disney.detect_state != DS_RUNNING) {
                    disney.data_writes = 0;
                    ++disney.fifo_strobes;
                    if (disney.fifo_strobes > kDetectWrites) {
                        disney.mono_source = &disney.dac[0];
                        disney.channel->SetFreq(kFifoRate);
                        disney.channel->Enable(true);
                        disney.detect_state = DS_RUNNING;
                    }
                }
                if (disney.fifo_strobes > kDetectWrites) Append(disney.dac[0]);
            }
            // Stored last, because the edge tests above need the previous value.
            disney.control_latch = static_cast<uint8_t>(val);
            break;
        }
    }
}

static uint32_t disney_read(uint32_t port, uint32_t) {
    switch (port) {
        case kDataPort: return disney.data_latch;
        case kStatusPort: {
            uint32_t status = 0x07;
            // The FIFO reports itself full from 16 samples on, although the buffer behind it takes
            // 128; the guest is thus held back well before samples are lost.
            if (disney.fifo_strobes > kDetectWrites && disney.mono_source && disney.mono_source->count >= 16)
                status = 0x43;
            // Bit 7 returns the inverse of data bit 7: with no full FIFO, a latch of 00h reads 87h
            // and one of FFh reads 07h.
            if (!(disney.data_latch & 0x80)) status |= 0x80;
            return status;
        }
        case kControlPort: return disney.control_latch;
        default: return 0xFF;
    }
}

// Takes len played samples off the front; a channel holding no more than that ends up empty.
static void Drop(DisneyChannel& dac, uint32_t len) {
    if (dac.count <= len) {
        dac.count = 0;
        return;
    }
    memmove(dac.samples, dac.samples + len, dac.count - len);
    dac.count -= len;
}

static void PlayStereo(uint32_t len) {
    for (uint32_t i = 0; i < len; ++i) {
        interleaved[i * 2] = disney.dac[0].samples[i];
        interleaved[i * 2 + 1] = disney.dac[1].samples[i];
    }
    disney.channel->AddSamples_s8(len, interleaved);
}

// One piece of at most a buffer's worth. A piece that continues a request holds the bytes the
// piece before it ended on instead of falling to silence.
static void Play(uint32_t len, bool continuing) {
    DisneyChannel& dac0 = disney.dac[0];
    DisneyChannel& dac1 = disney.dac[1];
    DisneyChannel* mono = disney.mono_source;
    if (!disney.stereo_pair && !mono) {
        // Not running: play silence rather than an unset source.
        memset(MixTemp, kSilence, len);
        disney.channel->AddSamples_m8(len, MixTemp);
        return;
    }
    // A stereo frame needs a sample from both channels, so the shorter one sets the limit.
    const uint32_t available = disney.stereo_pair ? std::min(dac0.count, dac1.count) : mono->count;
    if (len <= available) {
        if (disney.stereo_pair) PlayStereo(len);
        else disney.channel->AddSamples_m8(len, mono->samples);
        // Read before Drop, which moves the remaining samples down over these.
        held[0] = dac0.samples[len - 1];
        held[1] = dac1.samples[len - 1];
        Drop(dac0, len);
        Drop(dac1, len);
        return;
    }
    if (disney.stereo_pair) {
        for (uint32_t c = 0; c < 2; ++c) {
            DisneyChannel& dac = disney.dac[c];
            const uint8_t fill = dac.count ? dac.samples[dac.count - 1] : continuing ? held[c] : kSilence;
            memset(dac.samples + dac.count, fill, len - dac.count);
        }
        PlayStereo(len);
    } else {
        // Mono has run short, so the rest of the piece is filled with the last sample. With 10,
        // 20, 0 buffered and 8 wanted, the 0 is overwritten and 20 fills places 2 to 7. A lone 0
        // is held as it is.
        uint32_t from = mono->count;
        uint8_t fill = continuing ? held[mono - disney.dac] : kSilence;
        if (from) {
            fill = mono->samples[from - 1];
            // A trailing 0 is taken for the end of the sound, not a sample to hold.
            if (fill == 0 && from > 1) {
                fill = mono->samples[from - 2];
                --from;
            }
        }
        memset(mono->samples + from, fill, len - from);
        disney.channel->AddSamples_m8(len, mono->samples);
    }
    // The fill is included, so a further piece of the same request goes on at the same level.
    held[0] = dac0.samples[len - 1];
    held[1] = dac1.samples[len - 1];
    dac0.count = 0;
    dac1.count = 0;
}

void DISNEY_CallBack(uint32_t len) {
    if (!len || !disney.channel) return;
    // The buffers hold one buffer's worth; a longer request is served in pieces.
    for (bool continuing = false; len; continuing = true) {
        const uint32_t piece = std::min(len, kBufferSize);
        Play(piece, continuing);
        len -= piece;
    }
    // The switch-off is queued rather than done here, inside the channel's own callback. A write
    // to any of the three ports puts it off.
    if (PIC_Ticks > disney.last_write_tick + kIdleMs) PIC_AddEvent(DISNEY_disable, 0.0001f);
}

class DISNEY : public Module_base {
public:
    explicit DISNEY(Section* configuration) : Module_base(configuration) {
        Section_prop* section = static_cast<Section_prop*>(configuration);
        if (!section->Get_bool("disney")) return;
        // One handler covers data, status and control, 378h to 37Ah.
        writeHandler.Install(kDataPort, disney_write, IO_WIDTH_BYTE, 3);
        readHandler.Install(kDataPort, disney_read, IO_WIDTH_BYTE, 3);
        disney.last_write_tick = 0;
        disney.control_latch = 0;
        // A device built again (another machine in the process) plays nothing of the last one.
        disney.data_latch = 0;
        disney.dac[0] = disney.dac[1] = DisneyChannel{};
        held[0] = held[1] = 0;
        disney.mixer_object = new MixerObject;
        disney.channel = disney.mixer_object->Install(DISNEY_CallBack, kStartRate, "DISNEY");
        disney.channel->AddSilence();
        // The channel stays off until a device has been recognised, and disney_write or Analyze
        // then gives it the real rate.
        disney.channel->Enable(false);
        ResetState();
    }
    ~DISNEY() override {
        // A pending switch-off would touch the channel deleted below.
        PIC_RemoveEvents(DISNEY_disable);
        // Null when the option was off and the constructor returned before installing anything.
        if (!disney.mixer_object) return;
        disney.channel->AddSilence();
        disney.channel->Enable(false);
        ResetState();
        delete disney.mixer_object;
        disney.mixer_object = nullptr;
        disney.channel = nullptr;
    }

private:
    IO_ReadHandleObject readHandler;
    IO_WriteHandleObject writeHandler;
};

static DISNEY* test = nullptr;

void DISNEY_ShutDown(Section*) {
    if (!disney_init || !test) return;
    delete test;
    test = nullptr;
}

void DISNEY_Init(Section* sec) {
    if (!disney_init) return;
    test = new DISNEY(sec);
    sec->AddDestroyFunction(&DISNEY_ShutDown, true);
}
