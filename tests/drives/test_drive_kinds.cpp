// One scenario on every writable drive kind: create, write, read back, seek, rename, delete,
// make and remove directories, reach a long name through its short form; afterwards the host
// folder holds exactly what was written, and images check clean and read back with the FAT
// tools.
#include "drive_support.h"

using namespace drivetest;

namespace {

using Kind = DriveKind;

// Gives each instance of the suite below its name; gtest takes letters, digits and underscores
// there and needs the names to differ.
const char* KindName(Kind k) {
    switch (k) {
    case Kind::HostFolder: return "HostFolder";
    case Kind::Overlay: return "Overlay";
    case Kind::Fat12Floppy: return "Fat12Floppy";
    case Kind::Fat16Partition: return "Fat16Partition";
    case Kind::Fat32Partition: return "Fat32Partition";
    }
    return "?";
}

// Fixture that builds one drive of the parameter's kind, with the same seed on each: a file and a
// directory whose names do not fit 8.3. The test body can then run unchanged on every kind and
// branch only when it looks at the storage behind the drive.
class DriveKinds : public DriveTest, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        kind = GetParam();
        base = tmp.path() + "/base/";
        mkdir(base.c_str(), 0755);
        // Source for mcopy in BuildImage. It lies beside the base folder, not in it, so the host
        // listings do not show it.
        tmp.write("seed.txt", longContents);
        switch (kind) {
        case Kind::HostFolder:
            tmp.write("base/Long File Name.txt", longContents);
            mkdir((base + "Program Files").c_str(), 0755);
            drive = new localDrive(base.c_str(), 512, 32, 32765, 16000, 0xF8);
            break;
        case Kind::Overlay: {
            tmp.write("base/Long File Name.txt", longContents);
            mkdir((base + "Program Files").c_str(), 0755);
            overlay = tmp.path() + "/save/";
            mkdir(overlay.c_str(), 0755);
            // Starts nonzero, so the check passes only if the constructor stored 0.
            uint8_t error = 99;
            drive = new Overlay_Drive(base.c_str(), overlay.c_str(), 512, 32, 32765, 16000, 0xF8, error);
            ASSERT_EQ(error, 0);
            break;
        }
        default: BuildImage(); break;
        }
        // A fatal assertion in BuildImage returns from BuildImage alone. The drive is then still
        // null, and this check stops SetUp before it mounts anything.
        ASSERT_NE(drive, nullptr);
        Drives[2] = drive;
        ops = Ops{drive, 2};
    }

    void BuildImage() {
        ASSERT_TRUE(ToolsPresent());
        image = tmp.path() + "/disk.img";
        ASSERT_NO_FATAL_FAILURE(MakeFatImage(kind, image, offset));
        std::string out;
        // The tools seed the image before it is mounted, so no drive holds buffered FAT sectors
        // while another program changes the file.
        ASSERT_EQ(Shell("mcopy -i " + ShellWord(Mtools()) + " " + ShellWord(tmp.file("seed.txt")) + " '::Long File Name.txt'", &out), 0) << out;
        ASSERT_EQ(Shell("mmd -i " + ShellWord(Mtools()) + " '::Program Files'", &out), 0) << out;
        fatDrive* fd = MountFatImage(image, offset);
        ASSERT_TRUE(fd->mounted) << fd->mountError;
        drive = fd;
    }

    std::string Mtools() const { return MtoolsImage(image, offset); }

    bool IsImage() const { return kind != Kind::HostFolder && kind != Kind::Overlay; }

    void ExpectClean() { ExpectCleanVolume(tmp, image, offset); }

    std::string Mtype(const std::string& path) {
        std::string out;
        std::string file = tmp.file("mtype.out");
        // With -n mcopy overwrites without asking, so one scratch file serves every call. The
        // drive must be flushed first, since mcopy reads the image file and not the mounted drive.
        Shell("mcopy -n -i " + ShellWord(Mtools()) + " '::" + path + "' " + ShellWord(file), &out);
        return ReadHost(file);
    }

    TempDir tmp;
    Kind kind;
    std::string base, overlay, image;
    uint64_t offset = 0;
    DOS_Drive* drive = nullptr;
    Ops ops{nullptr, 0};
    // 1500 bytes reach into a third 512-byte sector, so the appended tail starts in the middle of
    // a sector.
    const std::string longContents = Pattern(1500, 7);
};

TEST_P(DriveKinds, FilesAndDirectoriesRoundTrip) {
    // 100000 bytes are more than one Read can return with its 16-bit count (65535 at most).
    const std::string big = Pattern(100000, 1), inner = Pattern(3000, 2);

    // Create, write, read back.
    ASSERT_TRUE(ops.WriteFile("NEWFILE.TXT", big));
    std::string back;
    ASSERT_TRUE(ops.ReadFile("NEWFILE.TXT", back));
    EXPECT_EQ(back, big);

    // Seek and overwrite in the middle; the end is where the size says.
    int s = ops.Open("NEWFILE.TXT", 2);
    ASSERT_GE(s, 0);
    uint32_t pos = 0;
    ASSERT_TRUE(ops.Seek(s, 5000, DOS_SEEK_SET, &pos));
    EXPECT_EQ(pos, 5000u);
    ASSERT_TRUE(ops.Write(s, "HELLO"));
    // The five bytes replace 5000 to 5004, so the end must still be at 100000.
    ASSERT_TRUE(ops.Seek(s, 0, DOS_SEEK_END, &pos));
    EXPECT_EQ(pos, big.size());
    // Reading 7 bytes from 4998 covers two old bytes and the five new ones, which would show a
    // write that landed early or late.
    ASSERT_TRUE(ops.Seek(s, 4998, DOS_SEEK_SET));
    uint8_t chunk[7];
    // In: the bytes wanted; out: the bytes read.
    uint16_t n = 7;
    ASSERT_TRUE(Files[s]->Read(chunk, &n));
    ASSERT_EQ(n, 7);
    std::string expect = big;
    expect.replace(5000, 5, "HELLO");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(chunk), 7), expect.substr(4998, 7));
    ops.Close(s);

    // Directories.
    ASSERT_TRUE(drive->MakeDir("SUBDIR"));
    EXPECT_TRUE(drive->TestDir("SUBDIR"));
    EXPECT_FALSE(drive->MakeDir("SUBDIR"));
    ASSERT_TRUE(ops.WriteFile("SUBDIR\\INNER.DAT", inner));
    EXPECT_EQ(ops.List("SUBDIR"), std::vector<std::string>({"INNER.DAT"}));

    // Rename into the subdirectory.
    ASSERT_TRUE(drive->Rename("NEWFILE.TXT", "SUBDIR\\MOVED.TXT"));
    EXPECT_FALSE(drive->FileExists("NEWFILE.TXT"));
    ASSERT_TRUE(ops.ReadFile("SUBDIR\\MOVED.TXT", back));
    // Compared with the edited contents, so the overwrite has to survive the move between
    // directories.
    EXPECT_EQ(back, expect);

    // The long name through its short form, read and written.
    ASSERT_TRUE(ops.ReadFile("LONGFI~1.TXT", back));
    EXPECT_EQ(back, longContents);
    EXPECT_TRUE(drive->TestDir("PROGRA~1"));
    ASSERT_TRUE(ops.WriteFile("PROGRA~1\\APP.EXE", "MZ-app"));
    int l = ops.Open("LONGFI~1.TXT", 2);
    ASSERT_GE(l, 0);
    // Appending changes a file that was there before the mount: 1500 bytes become 1505. On the
    // overlay this must end up in a copy in the save folder.
    ASSERT_TRUE(ops.Seek(l, 0, DOS_SEEK_END));
    ASSERT_TRUE(ops.Write(l, "+tail"));
    ops.Close(l);

    // Delete, and directories go only when empty.
    ASSERT_TRUE(drive->FileUnlink("SUBDIR\\INNER.DAT"));
    EXPECT_FALSE(drive->FileExists("SUBDIR\\INNER.DAT"));
    // MOVED.TXT is still inside, so the removal must be refused; it succeeds once the rename below
    // has emptied the directory.
    EXPECT_FALSE(drive->RemoveDir("SUBDIR"));
    ASSERT_TRUE(ops.WriteFile("KEEP.BIN", inner));
    ASSERT_TRUE(drive->Rename("SUBDIR\\MOVED.TXT", "KEPT.TXT"));
    ASSERT_TRUE(drive->RemoveDir("SUBDIR"));
    EXPECT_FALSE(drive->TestDir("SUBDIR"));
    ASSERT_TRUE(ops.WriteFile("GONE.TMP", "x"));
    ASSERT_TRUE(drive->FileUnlink("GONE.TMP"));

    std::vector<std::string> root = ops.List("");
    // On the overlay LONGFI~1.TXT now exists in both folders, under its long name in the base and
    // its short one in the save folder, yet it must be listed once.
    EXPECT_EQ(root, std::vector<std::string>({"KEEP.BIN", "KEPT.TXT", "LONGFI~1.TXT", "PROGRA~1"}));

    const std::string longAfter = longContents + "+tail";
    switch (kind) {
    case Kind::HostFolder:
        // The long names are still there alone: writing through the short forms changed the
        // existing file and directory and made no second ones.
        EXPECT_EQ(ListHost(base), std::vector<std::string>({"KEEP.BIN", "KEPT.TXT", "Long File Name.txt", "Program Files"}));
        EXPECT_EQ(ReadHost(base + "KEPT.TXT"), expect);
        EXPECT_EQ(ReadHost(base + "KEEP.BIN"), inner);
        EXPECT_EQ(ReadHost(base + "Long File Name.txt"), longAfter);
        EXPECT_EQ(ReadHost(base + "Program Files/APP.EXE"), "MZ-app");
        break;
    case Kind::Overlay:
        // The base is as it was; the changes are in the save directory.
        EXPECT_EQ(ListHost(base), std::vector<std::string>({"Long File Name.txt", "Program Files"}));
        EXPECT_EQ(ReadHost(base + "Long File Name.txt"), longContents);
        EXPECT_EQ(ListHost(base + "Program Files"), std::vector<std::string>());
        EXPECT_EQ(ReadHost(overlay + "KEPT.TXT"), expect);
        // The save folder's copies carry the short names the guest used.
        EXPECT_EQ(ReadHost(overlay + "LONGFI~1.TXT"), longAfter);
        EXPECT_EQ(ReadHost(overlay + "PROGRA~1/APP.EXE"), "MZ-app");
        break;
    default:
        // Buffered data and FAT sectors have to reach the image before the checker and mtools read
        // it. The cast holds because only the FAT kinds get to this branch.
        drive->EmptyCache();
        static_cast<fatDrive*>(drive)->FlushFat();
        ExpectClean();
        EXPECT_EQ(Mtype("KEPT.TXT"), expect);
        EXPECT_EQ(Mtype("KEEP.BIN"), inner);
        // Read by its long name, which shows that the append through the short form kept the long
        // directory entry.
        EXPECT_EQ(Mtype("Long File Name.txt"), longAfter);
        EXPECT_EQ(Mtype("Program Files/APP.EXE"), "MZ-app");
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, DriveKinds,
                         ::testing::Values(Kind::HostFolder, Kind::Overlay, Kind::Fat12Floppy, Kind::Fat16Partition,
                                           Kind::Fat32Partition),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(KindName(info.param)); });

}  // namespace
