// The overlay drive: the base folder never changes, changes live in the save folder under
// DOS names, deletions are marker files, and a new drive over the same folders sees the same.
#include "drive_support.h"

#include <csignal>
#include <sys/resource.h>

using namespace drivetest;

namespace {

// Builds a filled base folder and an empty save folder side by side. The tests act through the
// drive, then read both host folders directly to see where each change landed.
class Overlay : public DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        // Both paths end in a separator, so the tests can append a host name directly.
        base = tmp.path() + "/base/";
        save = tmp.path() + "/save/";
        mkdir(base.c_str(), 0755);
        mkdir(save.c_str(), 0755);
        mkdir((base + "game").c_str(), 0755);
        mkdir((base + "old").c_str(), 0755);
        tmp.write("base/readme.txt", "base readme");
        tmp.write("base/game/data.dat", Pattern(5000, 3));
        tmp.write("base/game/level.dat", "level one");
        // The drive is built last, when the base folder already has its contents.
        Mount();
    }

    // Serves as first mount and as restart: the old drive object is deleted, so whatever the new
    // one knows must come from the two folders. It replaces od and ops, so pointers to the old
    // drive must not be kept across a call.
    void Mount() {
        delete Drives[2];
        // Starts at a value no test expects, so a constructor that left it unset would be noticed.
        uint8_t error = 9;
        od = new Overlay_Drive(base.c_str(), save.c_str(), 512, 32, 32765, 16000, 0xF8, error);
        ASSERT_EQ(error, 0);
        Drives[2] = od;
        ops = Ops{od, 2};
    }

    // Turns each entry into one string such as "game/level.dat=level one", so comparing two
    // snapshots reveals added, missing and changed files alike. Only the three directories named
    // here are looked at.
    std::vector<std::string> BaseSnapshot() {
        std::vector<std::string> all;
        for (const std::string& d : {std::string(""), std::string("game/"), std::string("old/")})
            for (const std::string& n : ListHost(base + d)) all.push_back(d + n + "=" + ReadHost(base + d + n));
        return all;
    }

    TempDir tmp;
    std::string base, save;
    Overlay_Drive* od = nullptr;
    Ops ops{nullptr, 0};
};

TEST_F(Overlay, ChangesGoToTheSaveFolderAndSurviveARestart) {
    const std::vector<std::string> before = BaseSnapshot();

    // Reading with write access copies nothing; the first write copies the whole file.
    int s = ops.Open("GAME\\DATA.DAT", 2);
    ASSERT_GE(s, 0);
    std::string head(10, 0);
    uint16_t n = 10;
    // Reading ten bytes moves the position to 10, which is where "XYZ" lands after the copy is
    // made.
    ASSERT_TRUE(Files[s]->Read(reinterpret_cast<uint8_t*>(&head[0]), &n));
    EXPECT_TRUE(ListHost(save).empty());
    ASSERT_TRUE(ops.Write(s, "XYZ"));
    ops.Close(s);
    std::string expect = Pattern(5000, 3);
    expect.replace(10, 3, "XYZ");
    // The copy has all 5000 bytes, not just the changed ones, and is stored under the upper-case
    // DOS name although the base name is lower case.
    EXPECT_EQ(ReadHost(save + "GAME/DATA.DAT"), expect);

    ASSERT_TRUE(ops.WriteFile("NEW.TXT", "new file"));
    ASSERT_TRUE(od->FileUnlink("README.TXT"));
    ASSERT_TRUE(od->FileUnlink("GAME\\LEVEL.DAT"));
    ASSERT_TRUE(od->RemoveDir("OLD"));
    ASSERT_TRUE(od->MakeDir("FRESH"));
    ASSERT_TRUE(ops.WriteFile("FRESH\\INSIDE.TXT", "inside"));

    EXPECT_EQ(BaseSnapshot(), before) << "the base folder never changes";
    // A base file can't really be deleted, so a marker in the matching save directory hides it.
    // Files and directories use different prefixes, DEL and RMD.
    EXPECT_EQ(ReadHost(save + "KVOVERLAY_DEL_README.TXT"), "empty");
    EXPECT_EQ(ReadHost(save + "GAME/KVOVERLAY_DEL_LEVEL.DAT"), "empty");
    EXPECT_EQ(ReadHost(save + "KVOVERLAY_RMD_OLD"), "empty");
    EXPECT_EQ(ReadHost(save + "NEW.TXT"), "new file");
    EXPECT_EQ(ReadHost(save + "FRESH/INSIDE.TXT"), "inside");

    // Collects what the guest sees in a fixed order: three listings, then the data, file and
    // directory results. It captures by reference, so after a remount it looks through the new
    // drive.
    auto view = [&]() {
        std::vector<std::string> v;
        for (const std::string& n : ops.List("")) v.push_back(n);
        for (const std::string& n : ops.List("GAME")) v.push_back("GAME\\" + n);
        for (const std::string& n : ops.List("FRESH")) v.push_back("FRESH\\" + n);
        std::string data;
        // Sixteen bytes are enough to include the changed bytes 10 to 12.
        v.push_back(ops.ReadFile("GAME\\DATA.DAT", data) ? data.substr(0, 16) : "missing");
        v.push_back(od->FileExists("README.TXT") ? "readme" : "no readme");
        v.push_back(od->TestDir("OLD") ? "old" : "no old");
        return v;
    };
    const std::vector<std::string> seen = view();
    // Three root entries, one in GAME and one in FRESH fill the first five places. LEVEL.DAT and
    // the marker files must not be among them.
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 5),
              std::vector<std::string>({"FRESH", "GAME", "NEW.TXT", "GAME\\DATA.DAT", "FRESH\\INSIDE.TXT"}));
    // Index 5 holds the start of DATA.DAT, so the two existence results follow at 6 and 7.
    EXPECT_EQ(seen[6], "no readme");
    EXPECT_EQ(seen[7], "no old");

    Mount();
    EXPECT_EQ(view(), seen) << "a restart over the same folders";
    EXPECT_EQ(BaseSnapshot(), before);

    // Creating a deleted name again shows it from the save folder and drops its marker.
    ASSERT_TRUE(ops.WriteFile("README.TXT", "again"));
    EXPECT_FALSE(TempDir::read(save + "KVOVERLAY_DEL_README.TXT").size());
    std::string back;
    ASSERT_TRUE(ops.ReadFile("README.TXT", back));
    EXPECT_EQ(back, "again");
    // A removed base directory comes back, empty, with MakeDir.
    ASSERT_TRUE(od->MakeDir("OLD"));
    EXPECT_TRUE(od->TestDir("OLD"));
    // MakeDir has to remove the marker as well, or the directory would be hidden again after a
    // restart.
    const std::vector<std::string> saved = ListHost(save);
    EXPECT_EQ(std::find(saved.begin(), saved.end(), "KVOVERLAY_RMD_OLD"), saved.end());
}

TEST_F(Overlay, SecondWriterJoinsTheFirstCopyInsteadOfClobberingIt) {
    int a = ops.Open("GAME\\LEVEL.DAT", 2);
    // Both handles are opened before any write, so both begin on the base file.
    int b = ops.Open("GAME\\LEVEL.DAT", 2);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_TRUE(ops.Write(a, "LEVEL"));  // "LEVEL one"
    // Position 6 is set while b has not yet written, and must still hold when b moves to the copy
    // made by a. A fresh copy of the base would lose a's change and end as "level TWO".
    ASSERT_TRUE(ops.Seek(b, 6, DOS_SEEK_SET));
    ASSERT_TRUE(ops.Write(b, "TWO"));  // "LEVEL TWO"
    ops.Close(a);
    ops.Close(b);
    EXPECT_EQ(ReadHost(save + "GAME/LEVEL.DAT"), "LEVEL TWO");
    EXPECT_EQ(ReadHost(base + "game/level.dat"), "level one");
    // No temporary copy is left behind.
    EXPECT_EQ(ListHost(save + "GAME"), std::vector<std::string>({"LEVEL.DAT"}));
}

TEST_F(Overlay, FullDiskLeavesNoTruncatedShadow) {
    // Files may not grow beyond 1000 bytes: the copy of a 5000-byte file runs out of room.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process; when it is ignored, the oversized write just fails.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so it can be raised again without special rights.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int s = ops.Open("GAME\\DATA.DAT", 2);
    ASSERT_GE(s, 0);
    uint16_t n = 3;
    dos.error_code = 0;
    // The result is kept and checked later, once the limit is back to normal.
    bool wrote = Files[s]->Write(reinterpret_cast<const uint8_t*>("abc"), &n);
    // The limit is restored before the signal's default action, so no write can meet the low limit
    // while the signal is deadly.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(dos.error_code, DOSERR_ACCESS_DENIED);
    ops.Close(s);
    EXPECT_TRUE(ListHost(save + "GAME").empty()) << "neither a truncated copy nor a temporary file";
    std::string back;
    // With no copy made, the name still leads to the complete base file.
    ASSERT_TRUE(ops.ReadFile("GAME\\DATA.DAT", back));
    EXPECT_EQ(back, Pattern(5000, 3));
}

TEST_F(Overlay, MarkerThatCannotBeWrittenIsAGuestError) {
    // A file where the overlay needs the directory GAME: no marker can go there.
    tmp.write("save/GAME", "in the way");
    // Remounts so that the drive starts with the blocking file already in place.
    Mount();
    dos.error_code = 0;
    EXPECT_FALSE(od->FileUnlink("GAME\\LEVEL.DAT"));
    EXPECT_EQ(dos.error_code, DOSERR_ACCESS_DENIED);
    EXPECT_TRUE(od->FileExists("GAME\\LEVEL.DAT")) << "the machine runs on and nothing is hidden";
    // Opening for writing still succeeds, because a copy is needed only at the first write; that
    // write is where the error appears.
    int s = ops.Open("GAME\\LEVEL.DAT", 2);
    ASSERT_GE(s, 0);
    uint16_t n = 1;
    EXPECT_FALSE(Files[s]->Write(reinterpret_cast<const uint8_t*>("x"), &n));
    ops.Close(s);
    EXPECT_EQ(ReadHost(base + "game/level.dat"), "level one");
}

TEST_F(Overlay, SameFolderUnderAnotherSpellingIsRefused) {
    // Error 2 means both paths name one folder, however they are spelled; error 1 means one path
    // is absolute and the other relative; 0 accepts the pair.
    struct Case {
        const char* name;
        std::string basedir, overlaydir;
        uint8_t error;
    } cases[] = {
        {"same string", base, base, 2},
        {"trailing separators", base, base.substr(0, base.size() - 1) + "//", 2},
        {"through a dot", base, tmp.path() + "/./base/", 2},
        {"absolute and relative", base, "relative/save/", 1},
        {"different folders", base, save, 0},
    };
    for (const Case& c : cases) {
        uint8_t error = 9;
        // The constructor reports a refusal only through error, so there is an object to delete in
        // every case.
        Overlay_Drive* d = new Overlay_Drive(c.basedir.c_str(), c.overlaydir.c_str(), 512, 32, 32765, 16000, 0xF8, error);
        EXPECT_EQ(error, c.error) << c.name;
        delete d;
    }
}

TEST_F(Overlay, DiskImageOnTheOverlayNeverWritesTheBase) {
    tmp.write("base/disk.img", std::string(4096, 'B'));
    // The image was added to the host folder behind the mounted drive, so its cached listing is
    // dropped first.
    od->EmptyCache();
    char host[DOS_Drive_Cache::kPathSize];
    // The caller may write through the returned name, so it must point into the save folder. The
    // copy must exist by then too, since "rb+" doesn't create files.
    ASSERT_TRUE(od->GetSystemFilename(host, "DISK.IMG"));
    EXPECT_EQ(std::string(host), save + "DISK.IMG");
    FILE* f = fopen(host, "rb+");
    ASSERT_NE(f, nullptr);
    fwrite("W", 1, 1, f);
    fclose(f);
    // This must open the existing copy and not make another from the base, or the "W" just written
    // would be lost.
    FILE* g = od->GetSystemFilePtr("DISK.IMG", "rb+");
    ASSERT_NE(g, nullptr);
    fseek(g, 1, SEEK_SET);
    fwrite("X", 1, 1, g);
    fclose(g);
    EXPECT_TRUE(ReadHost(base + "disk.img") == std::string(4096, 'B')) << "the base image changed";
    EXPECT_EQ(ReadHost(save + "DISK.IMG").substr(0, 3), "WXB");
}

TEST_F(Overlay, RenamesAndDeletions) {
    // A base file renamed: copied under the new name, the old one hidden.
    ASSERT_TRUE(od->Rename("README.TXT", "NOTES.TXT"));
    EXPECT_FALSE(od->FileExists("README.TXT"));
    std::string back;
    ASSERT_TRUE(ops.ReadFile("NOTES.TXT", back));
    EXPECT_EQ(back, "base readme");
    EXPECT_EQ(ReadHost(base + "readme.txt"), "base readme");
    // A directory rename is refused with a DOS error instead of stopping the machine.
    dos.error_code = 0;
    EXPECT_FALSE(od->Rename("GAME", "GAMES"));
    EXPECT_EQ(dos.error_code, DOSERR_ACCESS_DENIED);
    // Hidden names: deleting again is "file not found"; opening fails.
    dos.error_code = 0;
    EXPECT_FALSE(od->FileUnlink("README.TXT"));
    EXPECT_EQ(dos.error_code, DOSERR_FILE_NOT_FOUND);
    EXPECT_LT(ops.Open("README.TXT", 0), 0);
    // An overlay-only file deleted leaves no marker.
    ASSERT_TRUE(ops.WriteFile("TEMP.TXT", "t"));
    // TEMP.TXT exists only in the save folder, so removing it is enough: no base file is left to
    // hide.
    ASSERT_TRUE(od->FileUnlink("TEMP.TXT"));
    EXPECT_FALSE(ReadHost(save + "KVOVERLAY_DEL_TEMP.TXT").size());
    // A base directory with a file cannot be removed; empty after a delete, it can.
    EXPECT_FALSE(od->RemoveDir("GAME"));
    ASSERT_TRUE(od->FileUnlink("GAME\\DATA.DAT"));
    ASSERT_TRUE(od->FileUnlink("GAME\\LEVEL.DAT"));
    // The base directory still holds both files on the host. What counts is the guest's view, in
    // which the markers make it empty.
    ASSERT_TRUE(od->RemoveDir("GAME"));
    DOS_DTA dta(kSearchDta);
    dta.SetupSearch(2, 0x16, "*.*");
    dos.error_code = 0;
    // Searching in a removed directory is a path error, not merely a search without results.
    EXPECT_FALSE(od->FindFirst("GAME", dta, false));
    EXPECT_EQ(dos.error_code, DOSERR_PATH_NOT_FOUND);
    // Access modes: 3 is invalid, 4 reads.
    dos.error_code = 0;
    EXPECT_LT(ops.Open("NOTES.TXT", 3), 0);
    EXPECT_EQ(dos.error_code, DOSERR_ACCESS_CODE_INVALID);
    int r = ops.Open("NOTES.TXT", 4);
    ASSERT_GE(r, 0);
    EXPECT_EQ(ops.ReadAll(r), "base readme");
    ops.Close(r);
}

}  // namespace
