// The MIDI layer: running status, real-time bytes, SysEx collection and the delayed-SysEx gaps
// some old modules need, the frontend's MIDI output and the "none" and "oss" handlers.
#include "sound/midi.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "sound/capture.h"

// Turns a guest's MIDI byte stream into output for the frontend and for one selected handler. Each
// byte enters through MIDI_RawOutByte, which either queues it while a SysEx gap runs or passes it
// to ProcessByte; that forwards the raw byte to the frontend and assembles messages and SysEx
// blocks for the handler and the capture. Parser, queue and gap timer share the one static midi
// state, which the module's constructor resets. Handlers link themselves into a list as they are
// constructed, and the module opens one from it by name or by trial.
static const uint32_t kSysexSize = 8192;
// Bytes held back while a SysEx gap runs; a guest that ignores "not ready" loses the excess.
static const uint32_t kHeldSize = 16 * 1024;
static const uint32_t kOssRecordCommand = 5;  // the OSS sequencer's "put one MIDI byte"
static const size_t kMaxDevicePath = 511;

// Lengths count the status byte itself. A 0 also tells ProcessByte to drop the data bytes that
// follow, as after F4 or F5.
const uint8_t MIDI_evt_len[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 00-1F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 20-3F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 40-5F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 60-7F
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  // 80-9F
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  // A0-BF
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // C0-DF
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,                                                  // E0-EF
    0, 2, 3, 2, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0,                                                  // F0-FF
};

struct MidiState {
    // Last status byte below F8; 0 before the first one, and F0 for as long as a SysEx block is
    // being collected.
    uint32_t running_status;
    uint32_t message_length;
    uint32_t message_pos;
    uint8_t message[8];
    // Kept apart from message, so a clock byte arriving between the bytes of a note does not
    // overwrite the half-built note.
    uint8_t realtime[8];
    uint8_t sysex_buffer[kSysexSize];
    uint32_t sysex_length;
    uint32_t sysex_gap;      // ms to keep free after the last block
    uint32_t sysex_sent_at;  // host ms when it was sent
    bool delay_sysex;
    bool available;
    MidiHandler* handler;
    // Bytes that came during a gap, released in order once it has passed.
    uint8_t held[kHeldSize];
    // Index of the oldest held byte; the next free slot is held_head + held_count, modulo
    // kHeldSize.
    uint32_t held_head;
    uint32_t held_count;
};
static MidiState midi;
static uint64_t Midi_write_time = 0;  // host µs of the last byte written to the frontend

// Constant-initialized, so it is already null when the constructors of static handlers run and
// push themselves onto it.
static MidiHandler* handler_list = nullptr;

MidiHandler::MidiHandler() : next(handler_list) { handler_list = this; }

// Succeeds with any config, and the other base methods do nothing, so choosing "none" gives MIDI
// that counts as available but stays silent.
bool MidiHandler::Open(const char*) {
    LOG(Midi, Debug, "No working midi device found/selected! Please check your settings and/or compilation environment.");
    return true;
}

// ---- OSS sequencer ----

bool MidiHandler_oss::Open(const char* config) {
    std::string path = config && *config ? std::string(config).substr(0, kMaxDevicePath) : "/dev/sequencer";
    sequencer_unit = 0;
    // The part after the last comma is the unit: "/dev/sequencer,2" opens /dev/sequencer with unit
    // 2. Without a comma the unit is 0.
    const size_t comma = path.rfind(',');
    if (comma != std::string::npos) {
        sequencer_unit = static_cast<uint8_t>(std::atoi(path.c_str() + comma + 1));
        path.erase(comma);
    }
    if (opened) return false;
    // The path may come from the guest (a "midiconfig=" line): never create or overwrite a file,
    // only a sequencer device will do.
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // Checks the descriptor already open, not the path again, so the answer is about the very file
    // that will be written.
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        close(fd);
        return false;
    }
    sequencer_fd = fd;
    opened = true;
    return true;
}

void MidiHandler_oss::Close() {
    if (!opened) return;
    if (sequencer_fd >= 1) close(sequencer_fd);
    sequencer_fd = -1;
    opened = false;
}

static void WriteRecords(int fd, uint8_t unit, const uint8_t* data, uint32_t len) {
    // Static because 32 KB is a lot for the stack; calls must therefore not overlap. The clamp
    // below keeps len * 4 within it.
    static uint8_t records[kSysexSize * 4];
    if (len > kSysexSize) len = kSysexSize;
    for (uint32_t i = 0; i < len; ++i) {
        records[i * 4] = kOssRecordCommand;
        records[i * 4 + 1] = data[i];
        records[i * 4 + 2] = unit;
        records[i * 4 + 3] = 0;
    }
    if (len) (void)!write(fd, records, len * 4);
}

void MidiHandler_oss::PlayMsg(const uint8_t* message) {
    // The status byte alone decides how much is read from message: 90 gives 3 bytes, so 12 bytes
    // of records, while F9 has length 0 and writes nothing.
    WriteRecords(sequencer_fd, sequencer_unit, message, MIDI_evt_len[message[0]]);
}

void MidiHandler_oss::PlaySysex(const uint8_t* data, uint32_t len) {
    WriteRecords(sequencer_fd, sequencer_unit, data, len);
}

static MidiHandler Midi_none;
// Must stay after Midi_none: each constructor puts its handler in front, so the default search
// meets "oss" before "none", whose Open succeeds and would end the search.
static MidiHandler_oss Midi_oss;

// ---- The byte stream ----

static uint32_t HostMs() { return KARVEL_HostTicks(); }

static bool GapPassed() {
    // Unsigned subtraction keeps this right when the millisecond counter wraps: sent at FFFFFFF0h
    // and now 10h gives 32 ms elapsed.
    return !midi.delay_sysex || midi.sysex_gap <= HostMs() - midi.sysex_sent_at;
}

static void SendSysex() {
    const uint8_t* b = midi.sysex_buffer;
    // Roland display messages: old modules choke on them when they need the gaps.
    const bool dropped = midi.delay_sysex && midi.sysex_length >= 4 && midi.sysex_length <= 9 && b[1] == 0x41 &&
                         b[3] == 0x16;
    // A dropped block starts no gap either, but it is still captured below.
    if (!dropped && midi.handler) midi.handler->PlaySysex(midi.sysex_buffer, midi.sysex_length);
    if (!dropped && midi.delay_sysex) {
        // Three byte patterns have fixed gaps; otherwise the gap is 0.4 ms per byte plus 2, so a
        // block of 100 bytes gets 40 + 2 = 42 ms.
        if (b[5] == 0x7F)
            midi.sysex_gap = 290;  // all parameters reset
        else if (b[5] == 0x10 && b[6] == 0x00 && b[7] == 0x04)
            midi.sysex_gap = 145;
        else if (b[5] == 0x10 && b[6] == 0x00 && b[7] == 0x01)
            midi.sysex_gap = 30;
        else
            midi.sysex_gap = static_cast<uint32_t>((static_cast<float>(midi.sysex_length) * 1.25f) * 1000.0f / 3125.0f) + 2;
        // Taken after PlaySysex returns, so time spent inside the handler does not shorten the
        // gap.
        midi.sysex_sent_at = HostMs();
    }
    // The capture gets the block without its leading F0 but with the closing F7.
    if (CaptureState & CAPTURE_MIDI) CAPTURE_AddMidi(true, midi.sysex_length - 1, midi.sysex_buffer + 1);
}

static void ProcessByte(uint8_t data) {
    if (MIDI_HostOutputEnabled()) {
        const uint64_t now = static_cast<uint64_t>(HostMs()) * 1000;
        // The first byte gets a delta of 0. Later ones have millisecond steps: a byte 3 ms after
        // the last is sent with 3000.
        if (Midi_write_time == 0) Midi_write_time = now;
        const uint32_t delta = static_cast<uint32_t>(now) >= static_cast<uint32_t>(Midi_write_time)
                                   ? static_cast<uint32_t>(now - Midi_write_time)
                                   : 0;
        Midi_write_time = now;
        MIDI_HostWrite(data, delta);
    }
    // Handled before the SysEx test and without touching running_status, so a real-time byte may
    // fall inside a block or a message without ending it.
    if (data >= 0xF8) {
        midi.realtime[0] = data;
        if (midi.handler) midi.handler->PlayMsg(midi.realtime);
        return;
    }
    if (midi.running_status == 0xF0) {
        if (!(data & 0x80)) {
            // Stops one byte short of the buffer's end, leaving room for the F7 added below;
            // excess data is dropped and the shortened block is still sent.
            if (midi.sysex_length < kSysexSize - 1) midi.sysex_buffer[midi.sysex_length++] = data;
            return;
        }
        // Any status byte below F8 ends the block, not just F7. The F7 is written here, and a byte
        // such as 90 then goes on to start its own message.
        midi.sysex_buffer[midi.sysex_length++] = 0xF7;
        SendSysex();
    }
    if (data & 0x80) {
        midi.running_status = data;
        midi.message_pos = 0;
        midi.message_length = MIDI_evt_len[data];
        if (data == 0xF0) {
            midi.sysex_buffer[0] = 0xF0;
            midi.sysex_length = 1;
        }
    }
    // Leaves here for F0 and F7, and for data bytes that arrive before any status.
    if (midi.message_length == 0) return;
    midi.message[midi.message_pos++] = data;
    if (midi.message_pos >= midi.message_length) {
        if (CaptureState & CAPTURE_MIDI) CAPTURE_AddMidi(false, midi.message_length, midi.message);
        if (midi.handler) midi.handler->PlayMsg(midi.message);
        // The status stays in message[0], so 90 3C 40 3E 40 plays 90 3C 40 and then 90 3E 40.
        midi.message_pos = 1;  // running status
    }
}

// Held bytes go out in order while no gap runs; a block among them may start the next gap.
static void ReleaseHeld() {
    // The gap is tested again for each byte, since ProcessByte may just have completed a block.
    while (midi.held_count && GapPassed()) {
        const uint8_t b = midi.held[midi.held_head];
        midi.held_head = (midi.held_head + 1) % kHeldSize;
        --midi.held_count;
        ProcessByte(b);
    }
}

void MIDI_RawOutByte(uint8_t data) {
    if (midi.delay_sysex) {
        // The emulation never sleeps for the gap: the byte waits, and the interfaces report
        // "not ready" meanwhile.
        ReleaseHeld();
        // Even with the gap over, a new byte must queue behind any still held, or it would
        // overtake them.
        if (midi.held_count || !GapPassed()) {
            if (midi.held_count < kHeldSize) midi.held[(midi.held_head + midi.held_count++) % kHeldSize] = data;
            return;
        }
    }
    ProcessByte(data);
}

bool MIDI_Busy() { return midi.delay_sysex && (midi.held_count || !GapPassed()); }

// Needed because MIDI_Busy stays true while bytes are held: a guest that waits for "ready" before
// writing would otherwise never trigger their release.
void MIDI_FrameFlush() {
    if (midi.held_count) ReleaseHeld();
}

bool MIDI_Available() { return midi.available; }

void MIDI_ListAll(Program* program) {
    if (midi.handler) midi.handler->ListAll(program);
}

const char* MIDI_HandlerName() { return midi.handler ? midi.handler->GetName() : nullptr; }

// ---- The module ----

static bool TryOpen(MidiHandler* h, const std::string& config) {
    if (!h->Open(config.c_str())) return false;
    midi.handler = h;
    midi.available = true;
    LOG(Midi, Debug, "MIDI: Opened device:%s", h->GetName());
    return true;
}

class MIDI : public Module_base {
public:
    explicit MIDI(Section* configuration) : Module_base(configuration) {
        Section_prop* section = static_cast<Section_prop*>(configuration);
        const std::string device = section->Get_string("mididevice");
        std::string config = section->Get_string("midiconfig");
        midi.delay_sysex = false;
        midi.sysex_sent_at = 0;
        midi.sysex_gap = 0;
        midi.held_head = midi.held_count = 0;
        const size_t delay = config.find("delaysysex");
        if (delay != std::string::npos) {
            midi.delay_sysex = true;
            midi.sysex_sent_at = HostMs();
            // Erases from the keyword to the end of the string, so a device path has to come
            // before it: "/dev/sequencer,1 delaysysex" leaves "/dev/sequencer,1" once trimmed.
            config.erase(delay);
            LOG(Midi, Debug, "MIDI: Using delayed SysEx processing");
        }
        const size_t first = config.find_first_not_of(" \t\r\n");
        const size_t last = config.find_last_not_of(" \t\r\n");
        config = first == std::string::npos ? std::string() : config.substr(first, last - first + 1);
        // With no status and length 0, data bytes are ignored until the guest sends a new status
        // byte.
        midi.message_pos = midi.running_status = midi.message_length = 0;
        if (strcasecmp(device.c_str(), "default") != 0) {
            MidiHandler* h = handler_list;
            while (h && strcasecmp(device.c_str(), h->GetName()) != 0) h = h->next;
            if (h) {
                if (TryOpen(h, config)) return;
                LOG(Midi, Debug, "MIDI: Can't open device:%s with config:%s.", device.c_str(), config.c_str());
            } else {
                LOG(Midi, Debug, "MIDI: Can't find device:%s, finding default handler.", device.c_str());
            }
        }
        // Reached for "default", an unknown name or a named device that failed to open; the first
        // handler whose Open succeeds is kept.
        for (MidiHandler* h = handler_list; h; h = h->next)
            if (TryOpen(h, config)) return;
    }
    ~MIDI() override {
        if (midi.available && midi.handler) midi.handler->Close();
        midi.available = false;
        midi.handler = nullptr;
        // Nothing of this module's stream reaches the next one.
        midi.held_head = midi.held_count = 0;
        midi.running_status = 0;
    }
};

static MIDI* test = nullptr;

// Deleting the module closes the open handler and empties the held queue; the null pointer makes a
// repeated call harmless.
static void MIDI_Destroy(Section*) {
    delete test;
    test = nullptr;
}

void MIDI_Init(Section* sec) {
    test = new MIDI(sec);
    sec->AddDestroyFunction(&MIDI_Destroy, true);
}
