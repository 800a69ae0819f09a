// The capture module: the capture directory, the WAV and MIDI writers and their hot keys.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "dos/dos.h"
#include "hardware/pic.h"
#include "machine/cross.h"
#include "machine/hotkeys.h"
#include "machine/logging.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "machine/video_sink.h"
#include "sound/capture.h"

// Records sound, MIDI and screenshots into numbered files in one capture directory. Hot keys arm
// or stop the two recordings through bits in CaptureState, while the files themselves are opened
// by the first data that arrives, so arming alone creates nothing on disk. Both recorders write a
// header with blank sizes, gather data in the shared static buffers, and on stopping flush the
// rest and seek back to fill in the sizes. A screenshot is converted and written in one go.
// Destroying the module finishes any recording still open.
static const uint32_t kWaveBufferFrames = 16 * 1024;
static const uint32_t kMidiBufferBytes = 4096;
static const size_t kWaveHeaderSize = 44;
// A canonical 44-byte header for 16-bit stereo PCM: 2 channels, 4 bytes a frame. The sizes at
// offsets 4 and 40 and the rates at 24 and 28 stay zero until FinishWave knows them.
static const uint8_t kWaveHeader[kWaveHeaderSize] = {
    'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
    0,   0,   0,   0,   0, 0, 0, 0, 4,   0,   16,  0,   'd', 'a', 't', 'a', 0,  0, 0, 0};
static const size_t kMidiHeaderSize = 22;
// Format 0 with one track and a division of 0x01F4, or 500 ticks per quarter note. At the MIDI
// default tempo of 500000 microseconds per quarter, one tick lasts a millisecond. The final four
// zeros are the track length, filled in by FinishMidi.
static const uint8_t kMidiHeader[kMidiHeaderSize] = {'M', 'T', 'h', 'd', 0, 0, 0, 6,   0,   0,   0,
                                                     1,   0x01, 0xF4, 'M', 'T', 'r', 'k', 0, 0, 0, 0};
static const size_t kMidiTrackLengthOffset = 18;

uint32_t CaptureState = 0;
static std::string capturedir;

// The open file pointers double as the "recording in progress" flags: null means idle, or armed
// with no data yet. Being static, everything starts out zero.
struct CaptureFiles {
    FILE* wave_file;
    int16_t wave_buffer[kWaveBufferFrames][2];
    uint32_t wave_frames;
    // Counts only bytes already handed to fwrite; frames still in wave_buffer are added by
    // WriteWaveBuffer.
    uint32_t wave_bytes;
    uint32_t wave_rate;
    FILE* midi_file;
    uint8_t midi_buffer[kMidiBufferBytes];
    uint32_t midi_pending;
    // Track bytes already written, without the header. After the last flush this is the MTrk
    // length.
    uint32_t midi_flushed;
    uint32_t midi_last_tick;
};
static CaptureFiles capture;

static void PutLE32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Letters and digits are lowercased and every other byte becomes an underscore, so "Game-1" gives
// "game_1_". The loop variable is unsigned because std::isalnum is undefined for negative values,
// and the 0x80 test keeps locale-specific letters out of file names.
std::string CAPTURE_FilePrefix(const std::string& program) {
    std::string prefix;
    for (unsigned char c : program)
        prefix += std::isalnum(c) && c < 0x80 ? static_cast<char>(std::tolower(c)) : '_';
    return prefix + "_";
}

// Returns a new binary file that the caller must close, or null on failure. The number is one
// above the highest in use for this program and extension, so gaps are not refilled: with
// game_000.wav and game_004.wav present, the next is game_005.wav. Each extension is numbered
// separately.
FILE* OpenCaptureFile(const char* type, const char* extension) {
    if (capturedir.empty()) {
        LOG(Capture, Debug, "Please specify a capture directory");
        return nullptr;
    }
    dir_struct* dir = open_directory(capturedir.c_str());
    // A directory that can't be opened may just not exist yet, so it is created and tried once
    // more.
    if (!dir) {
        Cross::CreateDir(capturedir);
        dir = open_directory(capturedir.c_str());
        if (!dir) {
            LOG(Capture, Debug, "Can't open dir %s for capturing %s", capturedir.c_str(), type);
            return nullptr;
        }
    }
    const std::string prefix = CAPTURE_FilePrefix(RunningProgram);
    uint32_t next = 0;
    char entry[kCrossEntryNameSize];
    bool is_directory = false;
    for (bool more = read_directory_first(dir, entry, is_directory); more;
         more = read_directory_next(dir, entry, is_directory)) {
        char* ext = std::strstr(entry, extension);
        // The extension has to end the name: for "game_000.wav.bak" the match is 8 characters long
        // instead of 4, and the entry is skipped.
        if (!ext || std::strlen(ext) != std::strlen(extension)) continue;
        *ext = 0;
        if (strncasecmp(entry, prefix.c_str(), prefix.size()) != 0) continue;
        // atoi yields 0 when no digits follow the prefix, so such a name counts as number 0.
        const uint32_t n = static_cast<uint32_t>(std::atoi(entry + prefix.size()));
        if (n >= next) next = n + 1;
    }
    close_directory(dir);
    char number[16];
    std::snprintf(number, sizeof number, "%03u", next);
    const std::string name = capturedir + "/" + prefix + number + extension;
    FILE* handle = std::fopen(name.c_str(), "wb");
    if (handle)
        LOG(Capture, Debug, "Capturing %s to %s", type, name.c_str());
    else
        LOG(Capture, Debug, "Failed to open %s for capturing %s", name.c_str(), type);
    return handle;
}

// ---- WAV ----

static void WriteWaveBuffer() {
    std::fwrite(capture.wave_buffer, 4, capture.wave_frames, capture.wave_file);
    capture.wave_bytes += capture.wave_frames * 4;
    capture.wave_frames = 0;
}

// Each frame is one left and right pair of 16-bit samples, 4 bytes. The rate is taken only from
// the call that opens the file, since a WAV header holds a single rate.
void CAPTURE_AddWave(uint32_t rate, uint32_t frames, const int16_t* data) {
    if (!(CaptureState & CAPTURE_WAVE)) return;
    if (!capture.wave_file) {
        capture.wave_file = OpenCaptureFile("Wave Output", ".wav");
        if (!capture.wave_file) {
            // Disarming here keeps later calls from trying to open a file again for every block of
            // sound.
            CaptureState &= ~CAPTURE_WAVE;
            return;
        }
        capture.wave_rate = rate;
        capture.wave_frames = 0;
        capture.wave_bytes = 0;
        std::fwrite(kWaveHeader, 1, kWaveHeaderSize, capture.wave_file);
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
    for (uint32_t f = 0; f < frames; ++f) {
        // Flushing happens before a store, not after, so the buffer may stay completely full
        // between calls; FinishWave writes out whatever is left.
        if (capture.wave_frames == kWaveBufferFrames) WriteWaveBuffer();
        std::memcpy(capture.wave_buffer[capture.wave_frames++], bytes + f * 4, 4);
    }
}

// Needs an open file. The buffer must be flushed first, because wave_bytes is only complete after
// that.
static void FinishWave() {
    LOG(Capture, Debug, "Stopped capturing wave output.");
    WriteWaveBuffer();
    uint8_t header[kWaveHeaderSize];
    std::memcpy(header, kWaveHeader, kWaveHeaderSize);
    // The RIFF size leaves out its own 8-byte chunk header: 44 - 8 = 36 bytes of header plus the
    // samples.
    PutLE32(header + 4, capture.wave_bytes + 36);
    PutLE32(header + 24, capture.wave_rate);
    PutLE32(header + 28, capture.wave_rate * 4);
    PutLE32(header + 40, capture.wave_bytes);
    std::fseek(capture.wave_file, 0, SEEK_SET);
    std::fwrite(header, 1, kWaveHeaderSize, capture.wave_file);
    std::fclose(capture.wave_file);
    capture.wave_file = nullptr;
    CaptureState &= ~CAPTURE_WAVE;
}

void CAPTURE_WaveEvent(bool pressed) {
    if (!pressed) return;
    // With no file open the bit is merely toggled, so a second press before any sound arrives
    // disarms the capture without leaving a file.
    if (capture.wave_file)
        FinishWave();
    else
        CaptureState ^= CAPTURE_WAVE;
}

// ---- MIDI ----

static void AddMidiByte(uint8_t byte) {
    capture.midi_buffer[capture.midi_pending++] = byte;
    if (capture.midi_pending == kMidiBufferBytes) {
        std::fwrite(capture.midi_buffer, 1, kMidiBufferBytes, capture.midi_file);
        capture.midi_flushed += kMidiBufferBytes;
        capture.midi_pending = 0;
    }
}

// Variable-length number: 7 bits a byte, most significant first; bits above 27 are lost.
static void AddMidiNumber(uint32_t v) {
    // Each mask also covers the higher groups, so a zero group in the middle is still sent: 0x4000
    // becomes 81 80 00. The top bit marks that more bytes follow; 200 becomes 81 48.
    if (v & 0xFE00000) AddMidiByte(static_cast<uint8_t>(0x80 | ((v >> 21) & 0x7F)));
    if (v & 0xFFFC000) AddMidiByte(static_cast<uint8_t>(0x80 | ((v >> 14) & 0x7F)));
    if (v & 0xFFFFF80) AddMidiByte(static_cast<uint8_t>(0x80 | ((v >> 7) & 0x7F)));
    AddMidiByte(static_cast<uint8_t>(v & 0x7F));
}

void CAPTURE_AddMidi(bool sysex, uint32_t len, const uint8_t* data) {
    if (!capture.midi_file) {
        capture.midi_file = OpenCaptureFile("Raw Midi", ".mid");
        if (!capture.midi_file) return;
        std::fwrite(kMidiHeader, 1, kMidiHeaderSize, capture.midi_file);
        // Starting the clock at the first message gives it a delta of 0, so the file doesn't open
        // with silence.
        capture.midi_last_tick = PIC_Ticks;
    }
    const uint32_t delta = PIC_Ticks - capture.midi_last_tick;
    capture.midi_last_tick = PIC_Ticks;
    AddMidiNumber(delta);
    if (sysex) {
        AddMidiByte(0xF0);
        // In a MIDI file a sysex event carries its length after the F0 byte; other messages are
        // stored without one.
        AddMidiNumber(len);
    }
    for (uint32_t i = 0; i < len; ++i) AddMidiByte(data[i]);
}

static void FinishMidi() {
    LOG(Capture, Debug, "Stopping raw midi saving and finalizing file.");
    // A delta of 0 followed by the end-of-track meta event, which the format requires and the
    // track length includes.
    static const uint8_t kEndOfTrack[] = {0x00, 0xFF, 0x2F, 0x00};
    for (uint8_t b : kEndOfTrack) AddMidiByte(b);
    std::fwrite(capture.midi_buffer, 1, capture.midi_pending, capture.midi_file);
    capture.midi_flushed += capture.midi_pending;
    capture.midi_pending = 0;
    std::fseek(capture.midi_file, kMidiTrackLengthOffset, SEEK_SET);
    // MIDI files store numbers big-endian, unlike the WAV header: 0x1234 bytes are written as 00
    // 00 12 34.
    const uint8_t length[4] = {static_cast<uint8_t>(capture.midi_flushed >> 24),
                               static_cast<uint8_t>(capture.midi_flushed >> 16),
                               static_cast<uint8_t>(capture.midi_flushed >> 8),
                               static_cast<uint8_t>(capture.midi_flushed)};
    std::fwrite(length, 1, 4, capture.midi_file);
    std::fclose(capture.midi_file);
    capture.midi_file = nullptr;
    CaptureState &= ~CAPTURE_MIDI;
}

void CAPTURE_MidiEvent(bool pressed) {
    if (!pressed) return;
    if (capture.midi_file) {
        FinishMidi();
        return;
    }
    CaptureState ^= CAPTURE_MIDI;
    if (CaptureState & CAPTURE_MIDI) {
        LOG(Capture, Debug, "Preparing for raw midi capture, will start with first data.");
        // The counters are reset on arming, as CAPTURE_AddMidi doesn't clear them when it opens
        // the file.
        capture.midi_pending = 0;
        capture.midi_flushed = 0;
    } else {
        LOG(Capture, Debug, "Stopped capturing raw midi before any data arrived.");
    }
}

// ---- Screenshots ----

static void WritePngBytes(void* file, void* data, int size) {
    std::fwrite(data, 1, static_cast<size_t>(size), static_cast<FILE*>(file));
}

// Pitch is in bytes and may exceed width * 4; the padding is skipped. Pixels carry red in bits
// 16-23, green in 8-15 and blue in 0-7, and the top byte is dropped. Returns true only if encoding
// and closing both succeed.
bool CAPTURE_WritePicture(const uint32_t* pixels, uint32_t width, uint32_t height, uint32_t pitch) {
    if (!pixels || width == 0 || height == 0 || pitch / 4 < width) return false;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    uint8_t* out = rgb.data();
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t* line = pixels + static_cast<size_t>(y) * (pitch / 4);
        for (uint32_t x = 0; x < width; ++x) {
            *out++ = static_cast<uint8_t>(line[x] >> 16);
            *out++ = static_cast<uint8_t>(line[x] >> 8);
            *out++ = static_cast<uint8_t>(line[x]);
        }
    }
    FILE* file = OpenCaptureFile("Screenshot", ".png");
    if (!file) return false;
    const bool written = stbi_write_png_to_func(WritePngBytes, file, static_cast<int>(width), static_cast<int>(height),
                                                3, rgb.data(), static_cast<int>(width * 3)) != 0;
    // Buffered output may reach the disk only at fclose, so its result counts as part of the
    // write.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) LOG(Capture, Debug, "Failed to write the screenshot");
    return written && closed;
}

// The picture as the frontend shows it: the scaler's output, before the on-screen keyboard.
void CAPTURE_ScreenshotEvent(bool pressed) {
    if (!pressed) return;
    // The zeros matter if no picture is supplied: CAPTURE_WritePicture then refuses before any
    // file is created.
    uint32_t width = 0, height = 0, pitch = 0;
    const uint32_t* picture = GFX_ShownPicture(width, height, pitch);
    CAPTURE_WritePicture(picture, width, height, pitch);
}

// ---- Image and video: not built in ----

void CAPTURE_VideoStart() { LOG(Capture, Debug, "Avi capturing has not been compiled in"); }
void CAPTURE_VideoStop() { LOG(Capture, Debug, "Avi capturing has not been compiled in"); }
void CAPTURE_AddImage(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, float, const uint8_t*, const uint8_t*) {}

// ---- The module ----

class HARDWARE : public Module_base {
public:
    explicit HARDWARE(Section* configuration) : Module_base(configuration) {
        Section_prop* section = static_cast<Section_prop*>(configuration);
        Prop_path* path = section->Get_path("captures");
        capturedir = path ? path->realpath : std::string();
        CaptureState = 0;
        MAPPER_AddHandler(CAPTURE_ScreenshotEvent, MK_f5, 1, "scrshot", "Screenshot");
        MAPPER_AddHandler(CAPTURE_WaveEvent, MK_f6, 1, "recwave", "Rec Wave");
        // Right Ctrl+F8: right Alt+F8 is the renderer's, and right Alt with right Ctrl would
        // reach that handler as well.
        MAPPER_AddHandler(CAPTURE_MidiEvent, MK_f8, 2, "caprawmidi", "Cap MIDI");
    }
    // Without this, a recording still running at shutdown would keep blank sizes in its header and
    // lose its buffered tail.
    ~HARDWARE() override {
        if (capture.wave_file) FinishWave();
        if (capture.midi_file) FinishMidi();
    }
};

static HARDWARE* test = nullptr;

static void HARDWARE_Destroy(Section*) {
    delete test;
    test = nullptr;
}

void HARDWARE_Init(Section* sec) {
    test = new HARDWARE(sec);
    sec->AddDestroyFunction(&HARDWARE_Destroy, true);
}
