// The MIDI layer and the MPU-401 on their own: the card's ports, its sequencer on the event clock,
// the SysEx gaps against a host clock the test drives, the OSS handler, and streams of bad input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "frontend/virezedo.h"
#include "hardware/inout.h"
#include "hardware/pic.h"
#include "hardware/timer.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "sound/midi.h"
#include "sound/mpu401.h"
#include "support/guest_machine.h"
#include "support/temp_folder.h"

namespace {

// What reached the frontend's MIDI interface, with the delta times.
std::vector<uint8_t> frontend_bytes;
std::vector<uint32_t> frontend_deltas;
bool OutputEnabled() { return true; }
bool Write(uint8_t b, uint32_t delta) {
    frontend_bytes.push_back(b);
    frontend_deltas.push_back(delta);
    return true;
}
bool Flush() { return true; }
struct retro_midi_interface kFrontendMidi = {nullptr, OutputEnabled, nullptr, Write, Flush};

// A handler that keeps the messages and SysEx blocks the layer assembles.
class RecordingHandler : public MidiHandler {
public:
    bool Open(const char*) override { return true; }
    void PlayMsg(const uint8_t* m) override { messages.emplace_back(m, m + MIDI_evt_len[m[0]]); }
    void PlaySysex(const uint8_t* d, uint32_t len) override { sysex.emplace_back(d, d + len); }
    const char* GetName() override { return "record"; }
    std::vector<std::vector<uint8_t>> messages, sysex;
};
RecordingHandler recorder;

// The host clock: the test moves it; a sleep would be counted.
uint32_t host_now = 1000;
uint32_t sleeps = 0;
uint32_t Now() { return host_now; }
void Sleep(uint32_t) { ++sleeps; }
const KARVEL_HostClock kClock = {Now, Sleep};

class Mpu : public ::testing::Test {
protected:
    void SetUp() override {
        guesttest::SetUpGuestMachine(1);
        KARVEL_SetHostClock(&kClock);
        retro_midi_interface = &kFrontendMidi;
        frontend_bytes.clear();
        frontend_deltas.clear();
        recorder.messages.clear();
        recorder.sysex.clear();
        sleeps = 0;
    }
    void TearDown() override {
        section.reset();
        retro_midi_interface = nullptr;
        guesttest::TearDownGuestMachine();
    }
    // Builds the MIDI layer and the card from these settings, after taking down any built before.
    void Build(const char* type, const char* device = "record", const char* config = "") {
        section.reset(new Section_prop("midi"));
        section->Add_string("mpu401", Property::Changeable::WhenIdle, type);
        section->Add_string("mididevice", Property::Changeable::WhenIdle, device);
        section->Add_string("midiconfig", Property::Changeable::WhenIdle, config);
        MIDI_Init(section.get());
        MPU401_Init(section.get());
    }
    // Runs the event queue for ms emulated milliseconds.
    static void Run(uint32_t ms) {
        for (uint32_t i = 0; i < ms; ++i) {
            while (PIC_RunQueue()) CPU_Cycles = 0;
            TIMER_AddTick();
        }
    }
    static uint8_t Status() { return IO_ReadB(0x331); }
    static uint8_t Data() { return IO_ReadB(0x330); }
    static void Command(uint8_t c) { IO_WriteB(0x331, c); }
    static void Out(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) IO_WriteB(0x330, b);
    }
    std::unique_ptr<Section_prop> section;
};

TEST_F(Mpu, PortsAnswerAsTheCardDoes) {
    Build("intelligent");
    EXPECT_EQ(Status(), 0xBF) << "after construction: empty and ready";
    Command(0xAC);
    EXPECT_EQ(Status(), 0x3F) << "bytes to read";
    EXPECT_EQ(Data(), 0xFE);
    EXPECT_EQ(Data(), 0x15) << "version";
    Command(0x3F);
    EXPECT_EQ(Data(), 0xFE) << "UART mode's ACK";
    Out({0x90, 0x3C, 0x7F});
    Command(0x04);  // ignored in UART mode
    EXPECT_EQ(frontend_bytes, (std::vector<uint8_t>{0x90, 0x3C, 0x7F}));
    Command(0xFF);
    Run(20);
    frontend_bytes.clear();
    Command(0x04);  // stop: All Notes Off on channels 1 to 15
    ASSERT_EQ(frontend_bytes.size(), 45u);
    for (size_t i = 0; i < 45; i += 3) {
        EXPECT_EQ(frontend_bytes[i], 0xB0 + i / 3);
        EXPECT_EQ(frontend_bytes[i + 1], 0x7B);
        EXPECT_EQ(frontend_bytes[i + 2], 0x00);
    }
    // A command during the 14 ms of a reset waits, and the card says so.
    Command(0xFF);
    Command(0x3F);
    EXPECT_EQ(Status() & 0x40, 0x40);
    Run(15);
    EXPECT_EQ(Status() & 0x40, 0);
    EXPECT_EQ(mpu.current_mode, 0u) << "the deferred UART command ran";
}

// Bytes after an event's end wait for the next request: nothing lands past the event's store, and
// the event plays with its own bytes only.
TEST_F(Mpu, DataPastAnEventsEndIsIgnored) {
    Build("intelligent");
    Command(0xEC);
    Out({0x01});
    Command(0xB8);
    EXPECT_EQ(Data(), 0xFE);
    Command(0x08);
    EXPECT_EQ(Data(), 0xFE);
    Run(6);
    ASSERT_EQ(Data(), 0xF0) << "track 0 asks for its event";
    Out({10, 0x90, 0x3C, 0x7F});
    const MpuState before = mpu;
    for (int i = 0; i < 300; ++i) Out({static_cast<uint8_t>(0x10 + (i & 0x3F))});
    EXPECT_EQ(mpu.tracks[0].byte_count, 3);
    EXPECT_EQ(std::memcmp(&mpu.tracks[1], &before.tracks[1], sizeof(MpuTrack) * 7), 0) << "other tracks untouched";
    frontend_bytes.clear();
    Run(60);  // 10 ticks of 5 ms
    EXPECT_EQ(frontend_bytes, (std::vector<uint8_t>{0x90, 0x3C, 0x7F}));
}

// A host that sends commands and never reads: the queue keeps its first 32 bytes, and once those
// are read the status says there is nothing more.
TEST_F(Mpu, TheOutputQueueHoldsThirtyTwoBytes) {
    Build("intelligent");
    for (int i = 0; i < 45; ++i) Command(0xB1);  // ACK only
    int readable = 0;
    while (!(Status() & 0x80) && readable < 100) {
        EXPECT_EQ(Data(), 0xFE);
        ++readable;
    }
    EXPECT_EQ(readable, 32);
    EXPECT_EQ(Status(), 0xBF);
}

// A request byte can also come back as the answer to a command (AFh at tempo 240 gives F0h), and
// the host then sends track 0 an event before the track has played the last one. Each such event
// replaces the one before: the track holds the new event's bytes only, and plays them.
TEST_F(Mpu, AnEventAskedForAgainReplacesTheLastOne) {
    Build("intelligent");
    Command(0xE0);
    Out({0xF0});
    Command(0xEC);
    Out({0x01});
    Command(0xB8);
    Command(0x08);
    EXPECT_EQ(Data(), 0xFE);
    EXPECT_EQ(Data(), 0xFE);
    EXPECT_EQ(Data(), 0xFE);
    Run(6);
    ASSERT_EQ(Data(), 0xF0) << "track 0 asks for its event";
    const MpuTrack& t = mpu.tracks[0];
    // More events than a byte counts: bytes piled up would wrap the count past 255.
    for (int i = 0; i < 300; ++i) {
        if (i) {
            Command(0xAF);
            ASSERT_EQ(Data(), 0xFE);
            ASSERT_EQ(Data(), 0xF0);
        }
        const uint8_t note = static_cast<uint8_t>(0x30 + (i & 0x1F));
        Out({200, 0x90, note, 0x40});
        ASSERT_EQ(t.byte_count, 3) << "event " << i;
        ASSERT_EQ(t.bytes[1], note) << "event " << i;
        ASSERT_EQ(t.countdown, 200) << "event " << i;
        ASSERT_EQ(t.message_length, 3) << "event " << i;
    }
    frontend_bytes.clear();
    Run(500);  // 200 ticks of 2.08 ms
    EXPECT_EQ(frontend_bytes, (std::vector<uint8_t>{0x90, 0x30 + (299 & 0x1F), 0x40}));
}

// Taking the card down cancels its clock: a card built again as "none" sends nothing more.
TEST_F(Mpu, ARebuiltCardSendsNothingTheOldOneScheduled) {
    Build("intelligent");
    Command(0xEC);
    Out({0x01});
    Command(0xB8);
    Data();
    Command(0x08);
    Data();
    Run(6);
    ASSERT_EQ(Data(), 0xF0);
    Out({20, 0x90, 0x3C, 0x7F});
    section->ExecuteDestroy(true);
    Build("none");
    frontend_bytes.clear();
    Run(300);
    EXPECT_TRUE(frontend_bytes.empty()) << frontend_bytes.size() << " bytes sent";
}

// Random commands and data in both modes for a few seconds: the queue keeps its 32 bytes, every
// track its 8, and time goes on.
TEST_F(Mpu, RandomStreamsKeepTheCardInItsRecord) {
    for (const char* type : {"intelligent", "uart"}) {
        Build(type);
        std::mt19937 rng(1234);
        const uint32_t start = PIC_Ticks;
        for (int ms = 0; ms < 3000; ++ms) {
            for (int k = rng() % 8; k > 0; --k) {
                const uint32_t r = rng();
                if (r & 1)
                    IO_WriteB(0x330 + ((r >> 1) & 1), static_cast<uint8_t>(r >> 8));
                else
                    IO_ReadB(0x330 + ((r >> 1) & 1));
            }
            Run(1);
            ASSERT_LE(mpu.queue_count, 32u) << type;
            for (const MpuTrack& t : mpu.tracks) ASSERT_LE(t.byte_count, 8) << type;
            ASSERT_LE(mpu.conductor_track.byte_count, 8) << type;
        }
        EXPECT_EQ(PIC_Ticks - start, 3000u) << type;
        section->ExecuteDestroy(true);
    }
}

// The layer's message assembly, with a recording handler.
TEST_F(Mpu, MessagesRunningStatusAndSysex) {
    Build("uart");
    std::vector<uint8_t> long_sysex = {0xF0};
    for (int i = 0; i < 9000; ++i) long_sysex.push_back(static_cast<uint8_t>(i & 0x7F));
    long_sysex.push_back(0xF7);
    const std::vector<uint8_t> stream[] = {
        {0x3C, 0x40},                        // no status yet: dropped
        {0x90, 0x3C, 0x64, 0x3E, 0x64},      // running status
        {0x90, 0xF8, 0x3C, 0x7F},            // real-time inside a message
        {0xF0, 0x41, 0x10, 0x16, 0x12, 0xF7},
        {0x11, 0x22},                        // after F7h: dropped
        long_sysex,
    };
    for (const auto& s : stream)
        for (uint8_t b : s) MIDI_RawOutByte(b);
    const std::vector<std::vector<uint8_t>> messages = {
        {0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}, {0xF8}, {0x90, 0x3C, 0x7F}};
    EXPECT_EQ(recorder.messages, messages);
    ASSERT_EQ(recorder.sysex.size(), 2u);
    EXPECT_EQ(recorder.sysex[0], (std::vector<uint8_t>{0xF0, 0x41, 0x10, 0x16, 0x12, 0xF7}));
    ASSERT_EQ(recorder.sysex[1].size(), 8192u) << "8190 data bytes and F7h";
    EXPECT_EQ(recorder.sysex[1].back(), 0xF7);
    EXPECT_TRUE(std::equal(recorder.sysex[1].begin() + 1, recorder.sysex[1].end() - 1, long_sysex.begin() + 1));
    EXPECT_EQ(frontend_deltas[0], 0u) << "the first byte's delta";

    // A SysEx still open when the module is rebuilt leaks nothing into the next one.
    for (uint8_t b : {0xF0, 0x41, 0x10}) MIDI_RawOutByte(b);
    section->ExecuteDestroy(true);
    Build("uart");
    recorder.sysex.clear();
    for (uint8_t b : {0x20, 0x30, 0xF7, 0x90, 0x3C, 0x7F}) MIDI_RawOutByte(b);
    EXPECT_TRUE(recorder.sysex.empty());
    EXPECT_EQ(recorder.messages.back(), (std::vector<uint8_t>{0x90, 0x3C, 0x7F}));
}

// Delayed SysEx: the byte after a 20-byte block waits 10 ms of host time; the card says "not
// ready" meanwhile; nothing sleeps, and the machine keeps running.
TEST_F(Mpu, DelayedSysexHoldsTheGuestInsteadOfSleeping) {
    Build("uart", "record", "delaysysex");
    Command(0x3F);
    std::vector<uint8_t> block = {0xF0, 0x43, 0x10, 0x4C};
    while (block.size() < 19) block.push_back(0x01);
    block.push_back(0xF7);
    for (uint8_t b : block) IO_WriteB(0x330, b);
    const uint32_t sent = host_now;
    IO_WriteB(0x330, 0x90);
    EXPECT_EQ(frontend_bytes.size(), block.size()) << "the next byte waits";
    EXPECT_EQ(Status() & 0x40, 0x40) << "not ready";
    const uint32_t ticks = PIC_Ticks;
    for (uint32_t ms = 1; ms < 10; ++ms) {
        host_now = sent + ms;
        Run(1);
        MIDI_FrameFlush();
        ASSERT_EQ(frontend_bytes.size(), block.size()) << ms << " ms";
    }
    EXPECT_EQ(PIC_Ticks - ticks, 9u) << "the machine ran on";
    host_now = sent + 10;
    MIDI_FrameFlush();
    EXPECT_EQ(Status() & 0x40, 0) << "ready again";
    EXPECT_EQ(frontend_bytes.size(), block.size() + 1);
    EXPECT_EQ(frontend_bytes.back(), 0x90);
    EXPECT_EQ(frontend_deltas.back(), 10000u) << "µs since the block's end";
    EXPECT_EQ(sleeps, 0u);
}

// The OSS handler writes sequencer records only to a character device.
TEST_F(Mpu, OssWritesRecordsToACharacterDeviceOnly) {
    Build("uart", "oss", "/dev/null");
    EXPECT_STREQ(MIDI_HandlerName(), "oss");
    section->ExecuteDestroy(true);

    // A terminal pair stands in for the sequencer device: what the handler writes arrives at its
    // other end.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    {
        const int s = open(slave.c_str(), O_RDWR | O_NOCTTY);
        termios t;
        tcgetattr(s, &t);
        cfmakeraw(&t);
        tcsetattr(s, TCSANOW, &t);
        Build("uart", "oss", (slave + ",3").c_str());
        close(s);
    }
    EXPECT_STREQ(MIDI_HandlerName(), "oss");
    for (uint8_t b : {0x90, 0x3C, 0x7F}) MIDI_RawOutByte(b);
    uint8_t got[12] = {};
    size_t have = 0;
    for (int tries = 0; tries < 100 && have < sizeof got; ++tries) {
        const ssize_t n = read(master, got + have, sizeof got - have);
        if (n > 0) have += static_cast<size_t>(n);
    }
    const uint8_t want[12] = {5, 0x90, 3, 0, 5, 0x3C, 3, 0, 5, 0x7F, 3, 0};
    EXPECT_EQ(have, sizeof want);
    EXPECT_EQ(std::memcmp(got, want, sizeof want), 0);
    section->ExecuteDestroy(true);
    close(master);

    // A regular file is refused, left as it was, and the default search takes "none".
    const std::string dir = testfolder::Fresh("karvel_oss");
    const std::string file = dir + "/victim";
    FILE* f = std::fopen(file.c_str(), "wb");
    std::fputs("keep me", f);
    std::fclose(f);
    Build("uart", "oss", file.c_str());
    EXPECT_STREQ(MIDI_HandlerName(), "none");
    for (uint8_t b : {0x90, 0x3C, 0x7F}) MIDI_RawOutByte(b);
    char buf[32] = {};
    f = std::fopen(file.c_str(), "rb");
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "keep me");
    const std::string missing = dir + "/missing";
    section->ExecuteDestroy(true);
    Build("uart", "oss", missing.c_str());
    EXPECT_NE(access(missing.c_str(), F_OK), 0) << "no file made";
}

}  // namespace
