// Guest names that try to leave a host folder drive: dot components in every place, forward
// slashes, symbolic links inside the folder that point out of it (also ones whose targets do
// not exist yet, absolute and relative, in the middle or at the end of the name), and paths
// whose host form passes the drive's buffer. Every operation must fail with a DOS error and
// leave the host outside the folder, and the level above a deep path, as they were.
#include "drive_support.h"
// After the gtest and standard headers it leans on.
#include "dos/dos_machine.h"

using namespace drivetest;

namespace {

const char* const kEscapes[] = {
    "..\\OUTSIDE\\SECRET.TXT",
    "..\\OUTSIDE",
    "..",
    ".",
    ".\\INNER\\..\\..\\OUTSIDE\\SECRET.TXT",
    "INNER\\..\\..\\OUTSIDE\\SECRET.TXT",
    "INNER\\..\\..\\OUTSIDE",
    "INNER\\..",
    "../outside/secret.txt",
    "INNER/../../outside/secret.txt",
    "LINK\\SECRET.TXT",
    "LINK",
    "LINK\\NEW.TXT",
    "LINK\\NEWDIR",
    "DANGLE",
    "RDANGLE",
    "DDIR\\NEW.TXT",
    "DDIR\\NEWDIR",
    "DDIR",
    "RDDIR\\NEW.TXT",
    "RDDIR",
    "AAAAAA~1\\AAAAAA~1\\AAAAAA~1\\KEEP.TXT",
    "AAAAAA~1\\AAAAAA~1\\AAAAAA~1\\NEW.TXT",
    "AAAAAA~1\\AAAAAA~1\\AAAAAA~1",
};

// Two levels of long names fit the host path buffer; a third does not.
const std::string kLong(200, 'a');

enum class Kind { Host, Overlay };

// The folders around the drive: the one outside that links lead to, the drive's own (with the
// links and the deep levels), the overlay's save folder, and the level above a deep path.
struct EscapeFolders {
    void Make(Kind kind) {
        outside = tmp.path() + "/outside/";
        base = tmp.path() + "/base/";
        mkdir(outside.c_str(), 0755);
        mkdir(base.c_str(), 0755);
        mkdir((base + "inner").c_str(), 0755);
        tmp.write("outside/secret.txt", "secret");
        tmp.write("base/inner/ok.txt", "ok");
        tmp.write("base/mine.txt", "mine");
        ASSERT_EQ(symlink(outside.c_str(), (base + "link").c_str()), 0);
        // Links whose targets are not there yet: a file or directory made through them would
        // land outside.
        ASSERT_EQ(symlink((outside + "dangle.txt").c_str(), (base + "dangle").c_str()), 0);
        ASSERT_EQ(symlink("../outside/rdangle.txt", (base + "rdangle").c_str()), 0);
        ASSERT_EQ(symlink((outside + "ddir").c_str(), (base + "ddir").c_str()), 0);
        ASSERT_EQ(symlink("../outside/rddir", (base + "rddir").c_str()), 0);
        deep = base + kLong + "/" + kLong + "/";
        ASSERT_EQ(mkdir((base + kLong).c_str(), 0755), 0);
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((deep + kLong).c_str(), 0755), 0);
        tmp.write(deep.substr(tmp.path().size() + 1) + "keep.txt", "keep");
        tmp.write(deep.substr(tmp.path().size() + 1) + kLong + "/keep.txt", "deep");
        top = {"base", "outside"};
        if (kind == Kind::Overlay) {
            save = tmp.path() + "/save/";
            mkdir(save.c_str(), 0755);
            top.push_back("save");
            // The save folder is held to its own root the same way.
            ASSERT_EQ(symlink((outside + "sdangle.txt").c_str(), (save + "SAVELINK").c_str()), 0);
            ASSERT_EQ(symlink("../outside/sdir", (save + "SAVEDIR").c_str()), 0);
        }
    }

    DOS_Drive* NewDrive(Kind kind) const {
        if (kind == Kind::Host) return new localDrive(base.c_str(), 512, 32, 32765, 16000, 0xF8);
        uint8_t error = 9;
        DOS_Drive* d = new Overlay_Drive(base.c_str(), save.c_str(), 512, 32, 32765, 16000, 0xF8, error);
        EXPECT_EQ(error, 0);
        return d;
    }

    void ExpectUntouched(const std::string& what, const std::string& name) const {
        EXPECT_EQ(ListHost(deep), std::vector<std::string>({kLong, "keep.txt"})) << what << " " << name;
        EXPECT_EQ(ReadHost(deep + "keep.txt"), "keep") << what << " " << name;
        EXPECT_EQ(ReadHost(deep + kLong + "/keep.txt"), "deep") << what << " " << name;
        EXPECT_EQ(ListHost(outside), std::vector<std::string>({"secret.txt"})) << what << " " << name;
        EXPECT_EQ(ReadHost(outside + "secret.txt"), "secret") << what << " " << name;
        std::vector<std::string> want = top;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(ListHost(tmp.path()), want) << what << " " << name;
    }

    TempDir tmp;
    std::string outside, base, save, deep;
    std::vector<std::string> top;
};

class PathEscape : public DriveTest, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        f.Make(GetParam());
        drive = f.NewDrive(GetParam());
        Drives[2] = drive;
        ops = Ops{drive, 2};
    }

    void ExpectOutsideUntouched(const char* what, const char* name) { f.ExpectUntouched(what, name); }

    EscapeFolders f;
    DOS_Drive* drive = nullptr;
    Ops ops{nullptr, 0};
};

TEST_P(PathEscape, EveryOperationRefusesEveryForm) {
    std::vector<const char*> names(std::begin(kEscapes), std::end(kEscapes));
    if (GetParam() == Kind::Overlay) names.insert(names.end(), {"SAVELINK", "SAVEDIR\\NEW.TXT", "SAVEDIR"});
    for (const char* name : names) {
        struct Attempt {
            const char* what;
            bool ok;
        };
        auto run = [&](const char* what, bool ok) {
            EXPECT_FALSE(ok) << what << " " << name;
            ExpectOutsideUntouched(what, name);
        };
        dos.error_code = 0;
        int s = ops.Open(name, 0);
        run("open", s >= 0);
        EXPECT_NE(dos.error_code, 0) << "open " << name;
        ops.Close(s);
        dos.error_code = 0;
        s = ops.Open(name, 2);
        run("open for writing", s >= 0);
        ops.Close(s);
        s = ops.Create(name);
        run("create", s >= 0);
        ops.Close(s);
        dos.error_code = 0;
        run("unlink", drive->FileUnlink(name));
        EXPECT_NE(dos.error_code, 0) << "unlink " << name;
        run("rename from", drive->Rename(name, "TAKEN.TXT"));
        run("rename onto", drive->Rename("MINE.TXT", name));
        run("mkdir", drive->MakeDir(name));
        run("rmdir", drive->RemoveDir(name));
        DOS_DTA dta(kSearchDta);
        dta.SetupSearch(2, 0x16, "*.*");
        dos.error_code = 0;
        run("find", drive->FindFirst(name, dta, false));
        EXPECT_NE(dos.error_code, 0) << "find " << name;
        uint16_t attr = 0;
        run("attributes", drive->GetFileAttr(name, &attr));
        run("exists", drive->FileExists(name));
        FileStat_Block st;
        run("stat", drive->FileStat(name, &st));
        if (strcmp(name, ".") != 0) run("testdir", drive->TestDir(name));
    }
    // What lies inside the folder still works.
    std::string back;
    ASSERT_TRUE(ops.ReadFile("INNER\\OK.TXT", back));
    EXPECT_EQ(back, "ok");
    EXPECT_EQ(ops.List(""), std::vector<std::string>({"AAAAAA~1", "INNER", "LINK", "MINE.TXT"}));
    ASSERT_TRUE(ops.ReadFile("AAAAAA~1\\AAAAAA~1\\KEEP.TXT", back)) << "the deepest level that fits";
    EXPECT_EQ(back, "keep");
    // The level below cannot be reached, so it is not listed either.
    EXPECT_EQ(ops.List("AAAAAA~1\\AAAAAA~1"), std::vector<std::string>({"KEEP.TXT"}));
}

TEST_P(PathEscape, DotNamesAreNeverCachedEntries) {
    // Subdirectories list "." and ".." as DOS does; neither resolves to a host directory.
    DOS_DTA dta(kSearchDta);
    dta.SetupSearch(2, 0x10, "*.*");
    ASSERT_TRUE(drive->FindFirst("INNER", dta, false));
    std::vector<std::string> names;
    do {
        char name[DOS_NAMELENGTH_ASCII];
        uint32_t size;
        uint16_t date, time;
        uint8_t a;
        dta.GetResult(name, size, date, time, a);
        names.push_back(name);
    } while (drive->FindNext(dta));
    EXPECT_EQ(names, std::vector<std::string>({".", "..", "OK.TXT"}));
    EXPECT_EQ(ops.List(""), std::vector<std::string>({"AAAAAA~1", "INNER", "LINK", "MINE.TXT"})) << "the root has no dot entries";
    char host[DOS_Drive_Cache::kPathSize];
    snprintf(host, sizeof(host), "%sinner/..", f.base.c_str());
    drive->cache.ExpandName(host);
    EXPECT_EQ(std::string(host), f.base + "inner/..") << "'..' passes through unmapped";
}

INSTANTIATE_TEST_SUITE_P(Drives, PathEscape, ::testing::Values(Kind::Host, Kind::Overlay),
                         [](const ::testing::TestParamInfo<Kind>& i) {
                             return std::string(i.param == Kind::Host ? "HostFolder" : "Overlay");
                         });

// The same names from a DOS program, through every INT 21h service that takes a name.
class GuestEscape : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        f.Make(GetParam());
        const std::string prog = f.tmp.path() + "/prog";
        mkdir(prog.c_str(), 0755);
        f.top.push_back("prog");
        m.SetUp(prog);
        dostest::WriteHostFile(prog + "/BADNAMES.COM", guesttest::LoadGuest("drive_badnames"));
        Drives[3] = f.NewDrive(GetParam());
    }
    void TearDown() override {
        m.TearDownWithDrives();
    }

    EscapeFolders f;
    dostest::DosMachine m;
};

TEST_P(GuestEscape, EveryServiceRefusesEveryName) {
    const char* const names[] = {
        "LINK\\SECRET.TXT", "LINK\\NEW.TXT", "LINK", "DANGLE", "RDANGLE", "DDIR\\NEW.TXT", "DDIR",
        "RDDIR\\NEW.TXT", "RDDIR", "AAAAAA~1\\AAAAAA~1\\AAAAAA~1\\KEEP.TXT",
        "AAAAAA~1\\AAAAAA~1\\AAAAAA~1\\NEW.TXT", "AAAAAA~1\\AAAAAA~1\\AAAAAA~1",
    };
    for (uint32_t i = 0; i < 0x40; i++) mem_writeb(0x600 + i, 0);
    ASSERT_TRUE(m.Exec("BADNAMES.COM", " D"));
    // Bit per service, in the order the program tries them: create, open for writing, open for
    // reading, extended create, delete, rename from, rename onto, MD, RD, CD, find first,
    // attributes, attributes cleared.
    // Only a search finds something: the link itself, an entry of the drive's root.
    for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i)
        EXPECT_EQ(mem_readw(0x600 + 2 * static_cast<uint32_t>(i)), strcmp(names[i], "LINK") ? 0x1FFF : 0x1BFF) << names[i];
    f.ExpectUntouched("DOS services", "");
    EXPECT_EQ(ReadHost(f.base + "mine.txt"), "mine");
    EXPECT_EQ(std::string(Drives[3]->currentDir), "");
}

INSTANTIATE_TEST_SUITE_P(Drives, GuestEscape, ::testing::Values(Kind::Host, Kind::Overlay),
                         [](const ::testing::TestParamInfo<Kind>& i) {
                             return std::string(i.param == Kind::Host ? "HostFolder" : "Overlay");
                         });

TEST(HostFolderRoot, EndsInASeparatorSoASiblingIsNotInside) {
    TempDir tmp;
    guesttest::SetUpGuestMachine(4);
    mkdir(tmp.file("game").c_str(), 0755);
    mkdir(tmp.file("gamesave").c_str(), 0755);
    tmp.write("gamesave/x.txt", "x");
    localDrive drive(tmp.file("game").c_str(), 512, 32, 32765, 16000, 0xF8);
    EXPECT_EQ(std::string(drive.GetBaseDir()), tmp.file("game") + "/");
    EXPECT_EQ(std::string(drive.GetInfo()), "local directory " + tmp.file("game") + "/");
    EXPECT_FALSE(drive.FileExists("..\\GAMESAVE\\X.TXT"));
    guesttest::TearDownGuestMachine();
}

}  // namespace
