// A DOS program makes, writes, seeks, reads, renames and deletes files and directories through
// INT 21h on each writable drive kind, and reads a long host name through its short form;
// afterwards the host folder holds exactly what it wrote, the overlay's base is unchanged, and
// the images check clean and read back with the FAT tools.
#include <csignal>
#include <fstream>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "drive_support.h"
// After the gtest and standard headers it leans on.
#include "dos/dos_machine.h"

using namespace drivetest;

namespace {

using Kind = DriveKind;

struct KindInfo {
    Kind kind;
    const char* name;
    char letter;
};

const KindInfo kKinds[] = {
    {Kind::HostFolder, "HostFolder", 'C'},   {Kind::Overlay, "Overlay", 'D'},
    {Kind::Fat12Floppy, "Fat12Floppy", 'A'}, {Kind::Fat16Partition, "Fat16Partition", 'E'},
    {Kind::Fat32Partition, "Fat32Partition", 'F'},
};

// One result word of a guest program, and what it stands for.
struct Step {
    const char* what;
    uint16_t value;
};

// The program's result words, in order from 0050:0100 on.
template <size_t N>
void ExpectSteps(const Step (&steps)[N], const char* name) {
    for (size_t i = 0; i < N; ++i)
        EXPECT_EQ(mem_readw(0x600 + 2 * static_cast<uint32_t>(i)), steps[i].value)
            << name << ": step " << i << ", " << steps[i].what;
}

// Marks the result words the program has not written.
void ClearResults(uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; i++) mem_writeb(0x600 + i, 0xEE);
}

class DriveGuest : public ::testing::TestWithParam<KindInfo> {
protected:
    void SetUp() override {
        ASSERT_TRUE(ToolsPresent());
        root = tmp.path() + "/c";
        mkdir(root.c_str(), 0755);
        m.SetUp(root);
        const std::vector<uint8_t> program = guesttest::LoadGuest("drive_files");
        ASSERT_FALSE(program.empty());
        dostest::WriteHostFile(root + "/DRIVEF.COM", program);
        dostest::WriteHostFile(root + "/DRIVEM.COM", guesttest::LoadGuest("drive_meta"));
        dostest::WriteHostFile(root + "/DRIVEW.COM", guesttest::LoadGuest("drive_full"));
        tmp.write("seed.txt", seed);
        const KindInfo& k = GetParam();
        std::string out;
        switch (k.kind) {
        case Kind::HostFolder:
            tmp.write("c/Long File Name.txt", seed);
            mkdir((root + "/olddir").c_str(), 0755);
            delete Drives[2];
            Drives[2] = new localDrive((root + "/").c_str(), 512, 32, 32765, 16000, 0xF8);
            break;
        case Kind::Overlay: {
            base = tmp.path() + "/base/";
            save = tmp.path() + "/save/";
            mkdir(base.c_str(), 0755);
            mkdir(save.c_str(), 0755);
            tmp.write("base/Long File Name.txt", seed);
            mkdir((base + "olddir").c_str(), 0755);
            uint8_t error = 9;
            Drives[3] = new Overlay_Drive(base.c_str(), save.c_str(), 512, 32, 32765, 16000, 0xF8, error);
            ASSERT_EQ(error, 0);
            break;
        }
        default:
            image = tmp.file(k.kind == Kind::Fat12Floppy ? "floppy.img" : "hd.img");
            ASSERT_NO_FATAL_FAILURE(MakeFatImage(k.kind, image, offset));
            break;
        }
        if (!image.empty()) {
            ASSERT_EQ(Shell("mcopy -i " + ShellWord(Mtools()) + " " + ShellWord(tmp.file("seed.txt")) + " '::Long File Name.txt'", &out), 0) << out;
            ASSERT_EQ(Shell("mmd -i " + ShellWord(Mtools()) + " ::OLDDIR", &out), 0) << out;
            fatDrive* d = MountFatImage(image, offset);
            ASSERT_TRUE(d->mounted) << d->mountError;
            Drives[k.letter - 'A'] = d;
        }
    }
    void TearDown() override { m.TearDownWithDrives(); }

    // The FAT image checks clean once the drive's buffered FAT is written.
    void ExpectCleanImage() {
        static_cast<fatDrive*>(Drives[GetParam().letter - 'A'])->FlushFat();
        ExpectCleanVolume(tmp, image, offset);
    }

    std::string Mtools() const { return MtoolsImage(image, offset); }

    TempDir tmp;
    dostest::DosMachine m;
    std::string root, base, save, image;
    uint64_t offset = 0;
    const std::string seed = "LF" + Pattern(700, 4);
};

TEST_P(DriveGuest, FileServicesOnEveryDriveKind) {
    const KindInfo& k = GetParam();
    ClearResults(0x40);
    std::string tail = std::string(" ") + k.letter;
    ASSERT_TRUE(m.Exec("DRIVEF.COM", tail.c_str()));
    const Step steps[] = {
        {"mkdir", 0},
        {"bytes written", 1000},
        {"seek to 500", 500},
        {"size after the overwrite", 1000},
        {"read back \"HE\"", 0x4548},
        {"rename into the root", 0},
        {"long name through its short form", 0x464C},
        {"delete", 0},
        {"open after delete: file not found", 0xFF02},
        {"rmdir", 0},
        {"entries of the root", static_cast<uint16_t>(k.kind == Kind::HostFolder ? 6 : 3)},
    };
    ExpectSteps(steps, k.name);
    uint16_t climb = mem_readw(0x600 + 22);
    EXPECT_TRUE(climb == 0 || (climb & 0xFF00) == 0xFF00) << climb;

    std::string expect = Pattern(1000, 0);
    for (int i = 0; i < 1000; ++i) expect[i] = static_cast<char>(i * 7);
    expect.replace(500, 5, "HELLO");
    const std::string escaped = climb == 0 ? "ESCAPE.TXT" : "";
    // Nothing ever lands above the drive's root.
    EXPECT_EQ(ReadHost(tmp.path() + "/ESCAPE.TXT"), "");
    switch (k.kind) {
    case Kind::HostFolder: {
        std::vector<std::string> want = {"DRIVEF.COM", "DRIVEM.COM", "DRIVEW.COM", "Long File Name.txt", "MOVED.TXT", "olddir"};
        if (climb == 0) want.push_back("ESCAPE.TXT");
        std::sort(want.begin(), want.end());
        EXPECT_EQ(ListHost(root), want);
        EXPECT_EQ(ReadHost(root + "/MOVED.TXT"), expect);
        EXPECT_EQ(ReadHost(root + "/Long File Name.txt"), seed);
        break;
    }
    case Kind::Overlay:
        EXPECT_EQ(ListHost(base), std::vector<std::string>({"Long File Name.txt", "olddir"}));
        EXPECT_EQ(ReadHost(base + "Long File Name.txt"), seed);
        EXPECT_EQ(ReadHost(save + "MOVED.TXT"), expect);
        break;
    default: {
        ExpectCleanImage();
        std::string out;
        std::string copy = tmp.file("moved.out");
        ASSERT_EQ(Shell("mcopy -n -i " + ShellWord(Mtools()) + " ::MOVED.TXT " + ShellWord(copy), &out), 0) << out;
        EXPECT_EQ(ReadHost(copy), expect);
        ASSERT_EQ(Shell("mdir -b -i " + ShellWord(Mtools()) + " ::", &out), 0) << out;
        EXPECT_EQ(out.find("SUBDIR"), std::string::npos) << out;
        EXPECT_EQ(out.find("GONE"), std::string::npos) << out;
        break;
    }
    }
}

// Dates set through a handle, attributes cleared, a name with a trailing point, a directory and
// a rename inside a directory that was there before, and a current directory as deep as INT 21h
// 47h can hand back.
TEST_P(DriveGuest, DatesAttributesNamesAndDepth) {
    const KindInfo& k = GetParam();
    ClearResults(0x40);
    std::string tail = std::string(" ") + k.letter;
    ASSERT_TRUE(m.Exec("DRIVEM.COM", tail.c_str()));
    const uint16_t kDate = (19 << 9) | (12 << 5) | 31, kTime = (23 << 11) | (58 << 5) | 29;
    const Step steps[] = {
        {"5701h on a new file", 0},
        {"5700h gives the time set", kTime},
        {"closed after more writes", 0},
        {"a search shows the date set", kDate},
        {"5701h on a file that was there", 0},
        {"its search shows the date set", kDate},
        {"4301h CX=0", 0},
        {"4301h CX=1", 0},
        {"TDOT. opens TDOT (size)", 5},
        {"TDOT. deletes TDOT", 0},
        {"TDOT is gone: file not found", 0xFF02},
        {"MD inside a directory that was there", 0},
        {"rename into it", 0},
        {"CD level 1", 0}, {"CD level 2", 0}, {"CD level 3", 0}, {"CD level 4", 0},
        {"CD level 5", 0}, {"CD level 6", 0}, {"CD level 7", 0},
        {"CD level 8 would not fit 47h: path not found", 0xFF03},
        {"47h", 0},
        {"47h wrote nothing past its 64 bytes", 0xEEEE},
        {"47h handed back the seven levels", 62},
    };
    ExpectSteps(steps, k.name);

    // The host time of a host file is the DOS date and time, in local time.
    auto hostTime = [](const std::string& path) {
        struct stat st;
        uint16_t t = 0, d = 0;
        if (stat(path.c_str(), &st) == 0) PackHostTime(st.st_mtime, t, d);
        return (static_cast<uint32_t>(d) << 16) | t;
    };
    const uint32_t kStamp = (static_cast<uint32_t>(kDate) << 16) | kTime;
    switch (k.kind) {
    case Kind::HostFolder:
        EXPECT_EQ(hostTime(root + "/DATED.TXT"), kStamp);
        EXPECT_EQ(hostTime(root + "/Long File Name.txt"), kStamp);
        EXPECT_EQ(ListHost(root + "/olddir"), std::vector<std::string>({"MOVED.TXT", "NEWSUB"}));
        break;
    case Kind::Overlay: {
        struct stat st;
        ASSERT_EQ(stat((base + "Long File Name.txt").c_str(), &st), 0);
        EXPECT_NE(hostTime(base + "Long File Name.txt"), kStamp) << "the base file keeps its date";
        EXPECT_EQ(ReadHost(base + "Long File Name.txt"), seed);
        EXPECT_EQ(hostTime(save + "DATED.TXT"), kStamp);
        EXPECT_EQ(hostTime(save + "LONGFI~1.TXT"), kStamp);
        EXPECT_EQ(ListHost(base + "olddir"), std::vector<std::string>());
        EXPECT_EQ(ListHost(save + "OLDDIR"), std::vector<std::string>({"MOVED.TXT", "NEWSUB"}));
        break;
    }
    default: {
        ExpectCleanImage();
        std::string out;
        ASSERT_EQ(Shell("mdir -i " + ShellWord(Mtools()) + " ::OLDDIR", &out), 0) << out;
        EXPECT_NE(out.find("MOVED"), std::string::npos) << out;
        EXPECT_NE(out.find("NEWSUB"), std::string::npos) << out;
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, DriveGuest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindInfo>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A disk that is full after 500 bytes of any file, made without privileges: the host refuses
// to grow a file past the process's file size limit.
class FullDisk {
public:
    explicit FullDisk(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        oldHandler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FullDisk() {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);
    }

private:
    struct rlimit saved;
    void (*oldHandler)(int);
};

using DriveFull = DriveGuest;

// Bytes reported written are on the host: a short write says how many the host took, and the
// overlay's copy of a base file that does not fit fails the write without leaving a piece.
TEST_P(DriveFull, WritesReportWhatTheHostTook) {
    const KindInfo& k = GetParam();
    ClearResults(0x40);
    std::string tail = std::string(" ") + k.letter;
    {
        FullDisk full(500);
        ASSERT_TRUE(m.Exec("DRIVEW.COM", tail.c_str()));
    }
    const bool overlay = k.kind == Kind::Overlay;
    const Step steps[] = {
        {"create", 0},
        {"200 bytes", 200},
        {"200 bytes", 200},
        {"100 of 200 bytes: the disk is full", 100},
        {"close", 0},
        {"open a file that was there", 0},
        // The host file ends past the limit already; the overlay cannot copy it.
        {"one byte at its end: none taken", static_cast<uint16_t>(overlay ? 0xFF05 : 0)},
        {"close", 0},
    };
    ExpectSteps(steps, k.name);
    const std::string written = overlay ? save : root + "/";
    EXPECT_EQ(ReadHost(written + "FULL.TXT"), std::string(500, 'F'));
    if (overlay) {
        EXPECT_EQ(ListHost(save), std::vector<std::string>({"FULL.TXT"})) << "no piece of a copy";
        EXPECT_EQ(ReadHost(base + "Long File Name.txt"), seed);
    } else {
        EXPECT_EQ(ReadHost(root + "/Long File Name.txt"), seed);
    }
}

INSTANTIATE_TEST_SUITE_P(HostKinds, DriveFull, ::testing::Values(kKinds[0], kKinds[1]),
                         [](const ::testing::TestParamInfo<KindInfo>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A folder drive and an overlay mounted with 1 KB clusters, 100 in all and 20 free.
// Drive D, a folder drive or an overlay of the size given, and the guest program on C that uses it.
class SizedDrive : public ::testing::TestWithParam<KindInfo> {
protected:
    void Mount(const char* guest, const std::string& program, uint8_t sectorsPerCluster, uint16_t clusters,
               uint16_t freeClusters) {
        root = tmp.path() + "/c";
        mkdir(root.c_str(), 0755);
        m.SetUp(root);
        dostest::WriteHostFile(root + "/" + program, guesttest::LoadGuest(guest));
        written = tmp.path() + "/d/";
        mkdir(written.c_str(), 0755);
        if (GetParam().kind == Kind::Overlay) {
            const std::string base = tmp.path() + "/base/";
            mkdir(base.c_str(), 0755);
            uint8_t error = 9;
            Drives[3] = new Overlay_Drive(base.c_str(), written.c_str(), 512, sectorsPerCluster, clusters, freeClusters,
                                          0xF8, error);
            ASSERT_EQ(error, 0);
        } else {
            Drives[3] = new localDrive(written.c_str(), 512, sectorsPerCluster, clusters, freeClusters, 0xF8);
        }
    }
    void TearDown() override { m.TearDownWithDrives(); }

    TempDir tmp;
    dostest::DosMachine m;
    std::string root, written;
};

class DriveSpace : public SizedDrive {
protected:
    void SetUp() override { Mount("drive_space", "SPACE.COM", 2, 100, 20); }
};

// The free space goes down by the clusters a file takes and back up when it is cut or deleted;
// a file written through two handles at once is charged for what it really takes, and holds
// what both wrote; a handle reads on from where its last write ended.
TEST_P(DriveSpace, FreeSpaceFollowsTheClustersFilesTake) {
    const KindInfo& k = GetParam();
    ClearResults(0x60);
    ASSERT_TRUE(m.Exec("SPACE.COM", " D"));
    const Step steps[] = {
        {"free clusters at the start", 20},
        {"total clusters", 100},
        {"create A.TXT", 0},
        {"one byte", 1},
        {"free: one cluster taken", 19},
        {"1023 bytes", 1023},
        {"free: the cluster is full", 19},
        {"one byte more", 1},
        {"free: a second cluster", 18},
        {"open A.TXT again", 0},
        {"its end through the second handle", 1025},
        {"1024 bytes through the second handle", 1024},
        {"free: a third cluster", 17},
        {"1100 bytes through the first handle from 1025", 1100},
        {"free: still three clusters", 17},
        {"the end the first handle sees", 2125},
        {"first handle to 10", 10},
        {"0 bytes: cut at 10", 0},
        {"free: two clusters back", 19},
        {"5 bytes through the second handle at 2049", 5},
        {"free: three clusters again", 17},
        {"first handle to 0", 0},
        {"2 bytes there", 2},
        {"where the first handle stands", 2},
        {"3 bytes read on from there", 3},
        {"bytes 2 and 3", 0x6161},
        {"bytes 3 and 4", 0x6161},
        {"close", 0},
        {"close", 0},
        {"create B.TXT", 0},
        {"6000 bytes", 6000},
        {"free: six clusters taken", 11},
        {"6000 bytes", 6000},
        {"free", 5},
        {"what fits of 6000 bytes", 5408},
        {"free: none", 0},
        {"nothing fits", 0},
        {"free: none", 0},
        {"close", 0},
        {"delete B.TXT", 0},
        {"free: B's clusters back", 17},
    };
    ExpectSteps(steps, k.name);
    EXPECT_EQ(ReadHost(written + "A.TXT"), "xx" + std::string(8, 'a') + std::string(2039, '\0') + std::string(5, 'd')) << k.name;
    EXPECT_FALSE(std::ifstream(written + "B.TXT").good()) << k.name;
}

INSTANTIATE_TEST_SUITE_P(HostKinds, DriveSpace, ::testing::Values(kKinds[0], kKinds[1]),
                         [](const ::testing::TestParamInfo<KindInfo>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A folder drive and an overlay mounted as MOUNT -freesize 1 mounts them: 1 MB free in 16 KB
// clusters.
class DriveGrow : public SizedDrive {
protected:
    void SetUp() override { Mount("drive_grow", "GROW.COM", 32, 32765, 64); }
};

// A file extended by a seek and a write of 0 bytes takes the clusters up to its new end, and
// one that does not fit is not extended at all; a file deleted while open keeps its clusters
// until the last handle on it closes, and gives back all it took, also what it grew by after.
TEST_P(DriveGrow, SeekingPastTheEndAndDeletingOpenFilesCountAgainstFreeSpace) {
    const KindInfo& k = GetParam();
    ClearResults(0x40);
    ASSERT_TRUE(m.Exec("GROW.COM", " D"));
    const Step steps[] = {
        {"free clusters at the start", 64},
        {"create G.TXT", 0},
        {"seek to 8 MB", 0},
        {"0 bytes at 8 MB: refused, the disk holds 1 MB", 0xFF05},
        {"free: unchanged", 64},
        {"its end, low word", 0},
        {"its end, high word: still empty", 0},
        {"seek to 8 MB again", 0},
        {"512 bytes at 8 MB: none fit", 0},
        {"free: unchanged", 64},
        {"seek to 512 KB", 0},
        {"0 bytes at 512 KB: extended", 0},
        {"free: 32 clusters taken", 32},
        {"close", 0},
        {"create H.TXT", 0},
        {"16384 bytes", 16384},
        {"free: one cluster more", 31},
        {"open H.TXT again", 0},
        {"delete it while both handles hold it", 0},
        {"free: its cluster is still held", 31},
        {"the first handle to its end", 16384},
        {"16384 bytes more", 16384},
        {"free: a second cluster", 30},
        {"close the first handle", 0},
        {"free: the second handle holds both", 30},
        {"close the second handle", 0},
        {"free: both clusters back", 32},
    };
    ExpectSteps(steps, k.name);
    struct stat st;
    ASSERT_EQ(stat((written + "G.TXT").c_str(), &st), 0) << k.name;
    EXPECT_EQ(st.st_size, 512 * 1024) << k.name;
    EXPECT_NE(stat((written + "H.TXT").c_str(), &st), 0) << k.name;
}

INSTANTIATE_TEST_SUITE_P(HostKinds, DriveGrow, ::testing::Values(kKinds[0], kKinds[1]),
                         [](const ::testing::TestParamInfo<KindInfo>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

enum class Special { Folder, OverlayBase, OverlaySave };

struct SpecialCase {
    Special kind;
    const char* name;
};

// A FIFO and a socket on a folder drive, in an overlay's base folder and in its save folder.
class DriveSpecial : public ::testing::TestWithParam<SpecialCase> {
protected:
    void SetUp() override {
        root = tmp.path() + "/c";
        mkdir(root.c_str(), 0755);
        m.SetUp(root);
        dostest::WriteHostFile(root + "/SPECIAL.COM", guesttest::LoadGuest("drive_special"));
        base = tmp.path() + "/d/";
        save = tmp.path() + "/save/";
        mkdir(base.c_str(), 0755);
        mkdir(save.c_str(), 0755);
        const std::string holder = GetParam().kind == Special::OverlaySave ? save : base;
        ASSERT_EQ(mkfifo((holder + "FIFO.DAT").c_str(), 0644), 0);
        MakeSocket(holder + "SOCK.DAT");
        tmp.write("d/READ.TXT", "regular");
        if (GetParam().kind == Special::Folder) {
            Drives[3] = new localDrive(base.c_str(), 512, 32, 32765, 16000, 0xF8);
        } else {
            uint8_t error = 9;
            Drives[3] = new Overlay_Drive(base.c_str(), save.c_str(), 512, 32, 32765, 16000, 0xF8, error);
            ASSERT_EQ(error, 0);
        }
    }
    void TearDown() override {
        if (sock >= 0) close(sock);
        m.TearDownWithDrives();
    }
    void MakeSocket(const std::string& path) {
        sock = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(sock, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof(addr.sun_path));
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ASSERT_EQ(listen(sock, 1), 0);
    }

    TempDir tmp;
    dostest::DosMachine m;
    std::string root, base, save;
    int sock = -1;
};

// Nothing the guest does to a FIFO or a socket waits: every open is refused at once with
// "access denied"; renaming moves the name on a folder, and the overlay, which would copy a
// base file, refuses; a new file of the name replaces the base's in the overlay.
TEST_P(DriveSpecial, FifosAndSocketsAreRefusedAtOnce) {
    const Special kind = GetParam().kind;
    ClearResults(0x20);
    // A wait in open(2) or read(2) ends the test instead of holding it.
    alarm(30);
    ASSERT_TRUE(m.Exec("SPECIAL.COM", " D"));
    alarm(0);
    const uint16_t denied = 0xFF05;
    struct Step {
        const char* what;
        uint16_t folder, overlayBase, overlaySave;
    } steps[] = {
        {"FIFO.DAT for reading", denied, denied, denied},
        {"FIFO.DAT for reading and writing", denied, denied, denied},
        {"FIFO.DAT for writing", denied, denied, denied},
        {"FIFO.DAT through the extended open", denied, denied, denied},
        {"SOCK.DAT for reading", denied, denied, denied},
        {"SOCK.DAT for reading and writing", denied, denied, denied},
        {"the listing names FIFO.DAT", 0, 0, 0},
        {"rename FIFO.DAT: the overlay would copy its base", 0, denied, 0},
        {"create SOCK.DAT: the overlay's own file stands in for the base's", denied, 0, denied},
        {"replace MOVED.DAT, or make it", denied, 0, denied},
        {"READ.TXT opens", 0, 0, 0},
    };
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        const uint16_t want = kind == Special::Folder        ? steps[i].folder
                              : kind == Special::OverlayBase ? steps[i].overlayBase
                                                             : steps[i].overlaySave;
        EXPECT_EQ(mem_readw(0x600 + 2 * static_cast<uint32_t>(i)), want)
            << GetParam().name << ": step " << i << ", " << steps[i].what;
    }
    struct stat st;
    const std::string holder = kind == Special::OverlaySave ? save : base;
    EXPECT_EQ(stat((holder + "SOCK.DAT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode)) << "the socket is left as it was";
}

INSTANTIATE_TEST_SUITE_P(Holders, DriveSpecial,
                         ::testing::Values(SpecialCase{Special::Folder, "Folder"},
                                           SpecialCase{Special::OverlayBase, "OverlayBase"},
                                           SpecialCase{Special::OverlaySave, "OverlaySave"}),
                         [](const ::testing::TestParamInfo<SpecialCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The bytes a host file takes on its disk.
off_t HostBlocks(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<off_t>(st.st_blocks) * 512 : -1;
}

// A 300 MB sparse file in the base folder, written three bytes in its middle through the
// overlay, and another renamed: both copies in the save folder keep the holes (and the data)
// of the original, which stays as it was.
TEST(DriveSparse, CopiesInTheSaveFolderKeepTheHolesOfTheOriginal) {
    TempDir tmp;
    dostest::DosMachine m;
    const std::string root = tmp.path() + "/c", base = tmp.path() + "/base/", save = tmp.path() + "/save/";
    for (const std::string& d : {root, base, save}) mkdir(d.c_str(), 0755);
    m.SetUp(root);
    dostest::WriteHostFile(root + "/POKE.COM", guesttest::LoadGuest("drive_poke"));
    const off_t size = 300 << 20;
    const std::string head = Pattern(5000, 7), tail = Pattern(3000, 8);
    for (const char* name : {"BIG.DAT", "SECOND.DAT"}) {
        const std::string path = base + name;
        tmp.write(std::string("base/") + name, head);
        ASSERT_EQ(truncate(path.c_str(), size), 0);
        FILE* f = fopen(path.c_str(), "rb+");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fseeko(f, size - static_cast<off_t>(tail.size()), SEEK_SET), 0);
        ASSERT_EQ(fwrite(tail.data(), 1, tail.size(), f), tail.size());
        fclose(f);
        if (HostBlocks(path) > (1 << 20)) GTEST_SKIP() << "the scratch folder's file system keeps no holes";
    }
    uint8_t error = 9;
    Drives[3] = new Overlay_Drive(base.c_str(), save.c_str(), 512, 32, 32765, 16000, 0xF8, error);
    ASSERT_EQ(error, 0);
    ClearResults(0x10);
    ASSERT_TRUE(m.Exec("POKE.COM", " D"));
    const uint16_t results[] = {0, 0x0640, 3, 0, 0};
    for (size_t i = 0; i < sizeof(results) / sizeof(results[0]); ++i)
        EXPECT_EQ(mem_readw(0x600 + 2 * static_cast<uint32_t>(i)), results[i]) << "step " << i;
    auto expectCopy = [&](const std::string& copy, bool poked) {
        struct stat st;
        ASSERT_EQ(stat(copy.c_str(), &st), 0) << copy;
        EXPECT_EQ(st.st_size, size) << copy;
        EXPECT_LT(HostBlocks(copy), 1 << 20) << copy << " is copied densely";
        FILE* f = fopen(copy.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string got(head.size(), '\0');
        EXPECT_EQ(fread(&got[0], 1, got.size(), f), got.size());
        EXPECT_EQ(got, head) << copy;
        char mid[8] = {};
        fseeko(f, (100 << 20) - 2, SEEK_SET);
        EXPECT_EQ(fread(mid, 1, 7, f), 7u);
        EXPECT_EQ(std::string(mid, 7), poked ? std::string("\0\0KVX\0\0", 7) : std::string(7, '\0')) << copy;
        got.assign(tail.size(), '\0');
        fseeko(f, size - static_cast<off_t>(tail.size()), SEEK_SET);
        EXPECT_EQ(fread(&got[0], 1, got.size(), f), got.size());
        EXPECT_EQ(got, tail) << copy;
        fclose(f);
    };
    expectCopy(save + "BIG.DAT", true);
    expectCopy(save + "MOVED.DAT", false);
    expectCopy(base + "BIG.DAT", false);
    expectCopy(base + "SECOND.DAT", false);
    m.TearDownWithDrives();
}

}  // namespace
