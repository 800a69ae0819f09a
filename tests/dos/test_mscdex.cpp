// The CD-ROM extension seen from a DOS program: INT 2Fh AX=15xxh, device requests through the
// driver, and files read from an ISO image mounted as D: (made with xorriso at test time).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "dos_machine.h"
#include "drives/cdrom_image.h"
#include "drives/drive_support.h"
#include "sound/mixer.h"
#include "support/mixer_pull.h"
#include "support/guest_machine.h"
#include "support/shell_word.h"

namespace {

using drivetest::Pattern;

// A path that cannot be opened gives an empty string, so a copy the guest never wrote shows up as
// a mismatch with the source.
std::string ReadAll(const std::string& path) {
    std::string out;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
        fclose(f);
    }
    return out;
}

// The fatal assertion returns from this helper alone; a test that calls it goes on after a failed
// open, with the failure recorded.
void WriteAll(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

class MscdexGuest : public ::testing::Test {
protected:
    void SetUp() override {
        if (system("command -v xorriso >/dev/null 2>&1") != 0) GTEST_SKIP() << "xorriso missing";
        dir = dostest::TempDir("mscdex");
        root = dir + "/c";
        const std::string src = dir + "/src";
        ASSERT_EQ(system(("mkdir -p " + ShellWord(root) + " " + ShellWord(src + "/SUB/DEEP")).c_str()), 0);
        // 150001 bytes are 73 whole sectors of 2048 and 497 bytes more, so the copy has to stop
        // inside a sector. The size is also beyond what one DOS read with its 16-bit count can
        // fetch.
        big = Pattern(150001, 3);
        WriteAll(src + "/SUB/DEEP/BIG.BIN", big);
        // Seven bytes long, the same number the first test expects as the size in the directory
        // entry.
        WriteAll(src + "/README.TXT", "read me");
        iso = dir + "/disc.iso";
        ASSERT_EQ(system(("xorriso -as mkisofs -quiet -V GUESTCD -o " + ShellWord(iso) + " " + ShellWord(src) + " 2>/dev/null").c_str()), 0);
        m.SetUp(root);
        // No disc is mounted at this point. Each test puts its own drive into Drives[3], or none,
        // once the extension is up.
        MSCDEX_Init(m.section.get());
        const std::vector<uint8_t> program = guesttest::LoadGuest("cd_read");
        ASSERT_FALSE(program.empty());
        dostest::WriteHostFile(root + "/CDREAD.COM", program);
    }
    // The drives go first because they read from the image inside dir; the folder is removed last.
    void TearDown() override {
        m.TearDownWithDrives();
        MSCDEX_ShutDown(nullptr);
        dostest::RemoveTempDir(dir);
    }
    // The guest programs leave their answers as consecutive 16-bit words from address 0x600, so
    // Result(13) is the word at 0x61A.
    uint16_t Result(unsigned i) { return mem_readw(0x600 + 2 * i); }

    dostest::DosMachine m;
    std::string dir, root, iso, big;
};

TEST_F(MscdexGuest, ProgramReadsTheDiscThroughTheExtensionAndDos) {
    int error = -1;
    // Slot 3 is D:, counting from A: as 0. The constructor reports through error, and 0 means the
    // image was accepted.
    Drives[3] = new isoDrive('D', iso.c_str(), 0xF8, error);
    ASSERT_EQ(error, 0);
    ASSERT_TRUE(m.Exec("CDREAD.COM"));
    // A row's position is the number of the result word it checks, so the rows must stay in the
    // order in which the guest stores its answers. Words are little-endian: "CD" is the bytes 43
    // 44 and reads back as 0x4443, and version 2.23 has 2 in the high byte and 23, or 0x17, in the
    // low one.
    struct Step {
        const char* what;
        uint16_t value;
    } steps[] = {
        {"drives", 1},
        {"first drive D:", 3},
        {"D: is a CD drive", 0x5AD8},
        {"C: is not", 0},
        {"version 2.23", 0x0217},
        {"IOCTL request status: done", 0x0100},
        {"raw sector size", 2352},
        {"read long status: done", 0x0100},
        {"identifier \"CD\"", 0x4443},
        {"identifier \"00\"", 0x3030},
        {"directory entry: ISO 9660", 1},
        {"directory entry: no carry", 0},
        {"directory entry: size", 7},
        {"copied through DOS", 0},
        {"create on the CD: access denied", 5},
        {"create on the CD: carry", 1},
    };
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i)
        EXPECT_EQ(Result(static_cast<unsigned>(i)), steps[i].value) << steps[i].what;
    EXPECT_TRUE(ReadAll(root + "/OUT.BIN") == big) << "the copy equals the source";

    // The driver's header is linked at the end of the device chain.
    RealPt p = dos_infoblock.GetDeviceChain();
    bool found = false;
    // The chain ends with a link of FFFF:FFFF. The guard stops the walk after 64 headers, so a
    // chain that loops fails the test instead of hanging it.
    for (int guard = 0; p != 0xFFFFFFFFu && guard < 64; ++guard) {
        // A header holds its name as eight bytes padded with blanks and no terminator; the ninth
        // byte stays zero so that the name can be used as a C string.
        char name[9] = {};
        MEM_BlockRead(Real2Phys(p) + 0x0A, name, 8);
        if (std::string(name) == "MSCD001 ") {
            found = true;
            EXPECT_EQ(mem_readb(Real2Phys(p) + 0x14), 4) << "first drive D: + 1";
            EXPECT_EQ(mem_readb(Real2Phys(p) + 0x15), 1) << "one unit";
        }
        // The link to the next device is the first doubleword of the header.
        p = mem_readd(Real2Phys(p));
    }
    EXPECT_TRUE(found);

    // The driver's character device answers IOCTL input for the first drive.
    const uint8_t slot = DOS_FindDevice("MSCD001");
    // The slot indexes Devices right below, so a device that was not found has to end the test
    // here.
    ASSERT_LT(slot, DOS_DEVICES);
    EXPECT_EQ(Devices[slot]->GetInformation(), 0xC880);
    const PhysPt block = 0x7000;
    // Function 7 asks for the sector size. The mode byte of 0 selects cooked sectors, so the word
    // at offset 2 becomes 2048, where the guest program's raw request gets 2352.
    mem_writeb(block, 7);
    mem_writeb(block + 1, 0);
    uint16_t done = 0;
    ASSERT_TRUE(Devices[slot]->ReadFromControlChannel(block, 4, &done));
    EXPECT_EQ(done, 4);
    EXPECT_EQ(mem_readw(block + 2), 2048);
    mem_writeb(block, 2);
    EXPECT_FALSE(Devices[slot]->ReadFromControlChannel(block, 4, &done)) << "function 2 is unknown";
}

TEST_F(MscdexGuest, NoDriveLeavesTheCallsUnanswered) {
    ASSERT_TRUE(m.Exec("CDREAD.COM"));
    EXPECT_EQ(Result(0), 0) << "no drive count without a CD drive";
    // Word 13 is the "copied through DOS" step, which is 0 after a good copy. Only the high byte
    // is compared, so the test does not depend on the low one.
    EXPECT_EQ(Result(13) & 0xFF00, 0xFF00) << "no D: to read";
}

TEST_F(MscdexGuest, FolderCdDirectoryEntryIsAnError) {
    // A folder behind a CD letter has no sectors: the directory entry call fails, it does not
    // report success with an untouched buffer.
    const std::string folder = dir + "/folder";
    ASSERT_EQ(system(("mkdir -p " + ShellWord(folder)).c_str()), 0);
    int error = -1;
    // Error 5 is the expected result for a plain folder, and the drive is used all the same: the
    // guest still counts one CD drive.
    Drives[3] = new cdromDrive('D', (folder + "/").c_str(), 2048, 1, 65535, 0, 0xF8, error);
    ASSERT_EQ(error, 5);
    ASSERT_TRUE(m.Exec("CDREAD.COM"));
    EXPECT_EQ(Result(0), 1);
    EXPECT_EQ(Result(7) & 0x8000, 0x8000) << "read long reports the error bit";
    EXPECT_EQ(Result(11), 1) << "directory entry: carry";
}

TEST_F(MscdexGuest, ProgramPlaysAnAudioTrackThroughTheDriver) {
    if (system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox missing";
    ASSERT_EQ(system(("cd " + ShellWord(dir) +
                      " && sox -n -r 44100 -c 2 -b 16 t.wav synth 1 sine 440 sine 550 gain -3 && sox t.wav -t raw t.raw")
                         .c_str()),
              0);
    // Track 2 has no pregap and its own file, so it starts on the disc right after the last sector
    // of the ISO.
    WriteAll(dir + "/disc.cue", "FILE \"disc.iso\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
                                "FILE \"t.wav\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    int error = -1;
    Drives[3] = new isoDrive('D', (dir + "/disc.cue").c_str(), 0xF8, error);
    ASSERT_EQ(error, 0);
    const std::vector<uint8_t> program = guesttest::LoadGuest("cd_play");
    ASSERT_FALSE(program.empty());
    dostest::WriteHostFile(root + "/CDPLAY.COM", program);
    // The mixer has to be running before the guest starts the play, and the first pull clears out
    // what was pending, so that the next one begins close to the start of the track.
    mixertest::SetUpMixer();
    mixertest::Pull(735);
    ASSERT_TRUE(m.Exec("CDPLAY.COM"));
    const uint32_t dataSectors = static_cast<uint32_t>(ReadAll(iso).size() / 2048);
    // Disc addresses in minutes, seconds and frames count from two seconds, or 150 frames, before
    // sector 0. An ISO of 200 sectors would give 350: minute 0, second 4, frame 50, and so 0x0432
    // in word 3.
    const uint32_t frame = dataSectors + 150;
    EXPECT_EQ(Result(0), 0x0100) << "disc info: done";
    EXPECT_EQ(Result(1), 0x0201) << "tracks 1 to 2";
    EXPECT_EQ(Result(2), 0x0100) << "track info: done";
    EXPECT_EQ(Result(3), (frame % 75) | ((frame / 75) % 60) << 8) << "frame, second";
    EXPECT_EQ(Result(4), frame / 4500) << "minute";
    // The mask keeps the error, busy and done bits. The expected value has busy and done set and
    // the error bit clear.
    EXPECT_EQ(Result(5) & 0x8300, 0x0300) << "play: done and busy";
    // What the frontend is handed next holds the track's first ten sectors exactly.
    const std::vector<int16_t> got = mixertest::Pull(6000);
    const std::string raw = ReadAll(dir + "/t.raw");
    ASSERT_GE(raw.size(), 5880u * 4);
    // 5880 frames are ten sectors of 588. The 6000 pulled leave 120 frames for the delay before
    // the tone and the silence after it.
    const long at = mixertest::FindFrames(got, reinterpret_cast<const int16_t*>(raw.data()), 5880);
    ASSERT_GE(at, 0) << "sample-exact";
    EXPECT_LE(at, 46) << "within the millisecond";
    EXPECT_TRUE(std::all_of(got.begin() + (at + 5880) * 2, got.end(), [](int16_t v) { return v == 0; })) << "then silence";
}

}  // namespace

// IOCTL input 9 tells a program once that another disc went in.
TEST_F(MscdexGuest, MediaChangedAnswersOnceAfterADiscSwap) {
    int error = -1;
    Drives[3] = new isoDrive('D', iso.c_str(), 0xF8, error);
    ASSERT_EQ(error, 0);
    const uint8_t slot = DOS_FindDevice("MSCD001");
    ASSERT_LT(slot, DOS_DEVICES);
    const PhysPt block = 0x7000;
    auto mediaChanged = [&]() {
        mem_writeb(block, 9);
        // 0x55 is neither of the two answers, so a call that leaves the buffer untouched cannot
        // pass for one.
        mem_writeb(block + 1, 0x55);
        uint16_t done = 0;
        EXPECT_TRUE(Devices[slot]->ReadFromControlChannel(block, 2, &done));
        return mem_readb(block + 1);
    };
    EXPECT_EQ(mediaChanged(), 0x01) << "the disc it started with";
    // Tray out, another disc in.
    ASSERT_EQ(DriveManager::UnmountDrive(3), 0);
    // The same image goes back in, so the reported change comes from the remount and not from
    // different contents.
    Drives[3] = new isoDrive('D', iso.c_str(), 0xF8, error);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(mediaChanged(), 0xFF) << "first question after the swap";
    EXPECT_EQ(mediaChanged(), 0x01) << "asked again";
    // The next disc of a set, as the disk-swap key brings it in.
    ASSERT_EQ(DriveManager::UnmountDrive(3), 0);
    for (int i = 0; i < 2; ++i) {
        isoDrive* disc = new isoDrive('D', iso.c_str(), 0xF8, error);
        ASSERT_EQ(error, 0);
        DriveManager::AppendDisk(3, disc);
    }
    DriveManager::InitializeDrive(3);
    // This answer is dropped on purpose: it uses up any change left over from mounting the set, so
    // the 0xFF below can only come from CycleDisks.
    mediaChanged();
    DriveManager::CycleDisks(3, false);
    EXPECT_EQ(mediaChanged(), 0xFF) << "after the set's next disc";
    EXPECT_EQ(mediaChanged(), 0x01) << "asked again after the set's next disc";
    ASSERT_EQ(DriveManager::UnmountDrive(3), 0);
    Drives[3] = nullptr;
}
