// The programs of drive Z: run from batch files: MOUNT, IMGMOUNT, BOOT and CONFIG, over
// folders and disk images made here with the FAT tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "shell_session.h"

using namespace shelltest;

namespace {

// Runs RUN.BAT of a fresh content folder with the given lines (and EXIT) and returns the work
// folder; the content folder is work/game.
std::string RunBatch(const std::string& name, const std::string& lines, Result* result = nullptr,
                     const std::string& setup = "") {
    const std::string work = FreshDir(name);
    const std::string game = work + "/game";
    std::system(("mkdir -p '" + game + "'").c_str());
    if (!setup.empty()) {
        EXPECT_EQ(std::system(("cd '" + work + "' && " + setup).c_str()), 0) << setup;
    }
    WriteFile(game + "/RUN.BAT", "@echo off\r\n" + lines + "exit\r\n");
    Result r = RunCore(work, game + "/RUN.BAT", 200, {"--set", "karvel_qel_save_overlay=false"});
    EXPECT_TRUE(Contains(r.summary, "shutdown=yes")) << name << ": " << r.summary;
    if (result) *result = r;
    return work;
}

}  // namespace

TEST(ShellPrograms, MountOfAHostFolder) {
    const std::string work = RunBatch("mount",
                                      "mount d ../data>OUT.TXT\r\nd:\r\ntype IN.TXT>C:\\OUT2.TXT\r\necho new>NEW.TXT\r\n"
                                      "c:\r\nmount d ../data>>OUT.TXT\r\nmount -u d>>OUT.TXT\r\nmount q ../nowhere>>OUT.TXT\r\n"
                                      "mount>LIST.TXT\r\n",
                                      nullptr, "mkdir -p data && printf 'from the host\\r\\n' > data/IN.TXT");
    const std::string out = ReadFile(work + "/game/OUT.TXT");
    EXPECT_TRUE(Contains(out, "Drive D is mounted as local directory ../data/\r\n")) << out;
    EXPECT_TRUE(Contains(out, "Drive D already mounted with local directory ../data/\r\n")) << out;
    EXPECT_TRUE(Contains(out, "Drive D has successfully been removed.\r\n")) << out;
    EXPECT_TRUE(Contains(out, "Directory ../nowhere doesn't exist.\r\n")) << out;
    EXPECT_EQ(ReadFile(work + "/game/OUT2.TXT"), "from the host\r\n");
    EXPECT_EQ(ReadFile(work + "/data/NEW.TXT"), "new\r\n");
    const std::string list = ReadFile(work + "/game/LIST.TXT");
    EXPECT_TRUE(Contains(list, "The currently mounted drives are:")) << list;
    EXPECT_TRUE(Contains(list, "C_DRIVE")) << list;
}

TEST(ShellPrograms, ImgmountOfFatFloppyAndHardDiskImages) {
    // A 1.44 MB floppy and a 20-cylinder hard disk (16 heads, 63 sectors) with one FAT16
    // partition at sector 63.
    const std::string setup =
        "mkfs.fat -C floppy.img 1440 >/dev/null && printf 'on the floppy\\r\\n' > f.txt && "
        "mcopy -i floppy.img f.txt ::FLOPPY.TXT && "
        "dd if=/dev/zero of=hdd.img bs=516096 count=20 2>/dev/null && "
        // The partition entry (type 6, first sector 63, 20097 sectors) and the signature.
        "printf '\\000\\001\\001\\000\\006\\017\\077\\023\\077\\000\\000\\000\\201\\116\\000\\000' | "
        "dd of=hdd.img bs=1 seek=446 conv=notrunc 2>/dev/null && "
        "printf '\\125\\252' | dd of=hdd.img bs=1 seek=510 conv=notrunc 2>/dev/null && "
        "mkfs.fat -F 16 -s 4 -g 16/63 -h 63 --offset 63 hdd.img 10048 >/dev/null && printf 'on the disk\\r\\n' > h.txt && "
        "mcopy -i hdd.img@@32256 h.txt ::DISK.TXT";
    const std::string work = RunBatch(
        "imgmount",
        "imgmount a ../floppy.img -t floppy>OUT.TXT\r\ntype A:\\FLOPPY.TXT>>OUT.TXT\r\n"
        "imgmount d ../hdd.img>>OUT.TXT\r\ntype D:\\DISK.TXT>>OUT.TXT\r\necho written>D:\\BACK.TXT\r\n"
        "imgmount e ../game>>OUT.TXT\r\nimgmount e ../none.img>>OUT.TXT\r\nimgmount -u a>>OUT.TXT\r\n",
        nullptr, setup);
    const std::string out = ReadFile(work + "/game/OUT.TXT");
    EXPECT_TRUE(Contains(out, "Drive A is mounted as ../floppy.img\r\non the floppy\r\n")) << out;
    EXPECT_TRUE(Contains(out, "Drive D is mounted as ../hdd.img\r\non the disk\r\n")) << out;
    EXPECT_TRUE(Contains(out, "To mount directories, use the")) << out;
    EXPECT_TRUE(Contains(out, "Drive A has successfully been removed.\r\n")) << out;
    // The write went into the image.
    EXPECT_EQ(std::system(("cd '" + work + "' && mtype -i hdd.img@@32256 ::BACK.TXT | grep -q written").c_str()), 0);
}

// Unmounting the drive that the command's own output goes to: the report is lost with the
// drive, the session goes on, and the image stays whole.
TEST(ShellPrograms, UnmountOfTheDriveTheOutputGoesTo) {
    const std::string work = RunBatch("unmount_redirected",
                                      "imgmount a ../floppy.img -t floppy>NUL\r\nimgmount -u a>a:\\OUT.TXT\r\n"
                                      "mount e ../data>NUL\r\nmount -u e>e:\\OUT.TXT\r\necho still here>DONE.TXT\r\n",
                                      nullptr, "mkfs.fat -C floppy.img 1440 >/dev/null && mkdir -p data");
    EXPECT_EQ(ReadFile(work + "/game/DONE.TXT"), "still here\r\n");
    EXPECT_EQ(std::system(("cd '" + work + "' && fsck.fat -n floppy.img >/dev/null && mdir -b -i floppy.img :: | grep -q OUT.TXT").c_str()), 0);
    EXPECT_EQ(access((work + "/data/OUT.TXT").c_str(), F_OK), 0);
}

// IMGMOUNT -t iso mounts a CD image as a CD-ROM drive whose files DOS reads; a file that is no
// CD image is refused and leaves no drive behind.
TEST(ShellPrograms, ImgmountOfAnIsoImage) {
    const std::string setup =
        "mkdir -p cd/SUB && printf 'on the disc\\r\\n' > cd/SUB/DISC.TXT && "
        "xorriso -as mkisofs -quiet -o disc.iso cd 2>/dev/null && printf 'not a disc' > junk.iso";
    const std::string work = RunBatch("imgmount_iso",
                                      "imgmount d ../disc.iso -t iso>OUT.TXT\r\ntype D:\\SUB\\DISC.TXT>>OUT.TXT\r\n"
                                      "imgmount e ../junk.iso -t cdrom>>OUT.TXT\r\ndir e:>>OUT.TXT\r\n",
                                      nullptr, setup);
    const std::string out = ReadFile(work + "/game/OUT.TXT");
    EXPECT_TRUE(Contains(out, "MSCDEX installed.\r\nDrive D is mounted as ../disc.iso\r\non the disc\r\n")) << out;
    EXPECT_TRUE(Contains(out, "MSCDEX: Failure: Invalid file or unable to open.\r\n")) << out;
    EXPECT_FALSE(Contains(out, "Directory of E:")) << out;
}

// A CD image whose volume descriptor passes but whose root directory record does not is refused
// after the CD-ROM extension took it: the extension counts no drive afterwards, and a good image
// mounts on the same letter.
TEST(ShellPrograms, FailedCdMountLeavesNoCdDrive) {
    const std::string setup =
        "mkdir -p cd && printf 'on the disc\\r\\n' > cd/DISC.TXT && "
        "xorriso -as mkisofs -quiet -o disc.iso cd 2>/dev/null && cp disc.iso bad.iso && "
        // The root record's extended attribute length, at 16 x 2048 + 156 + 1.
        "printf '\\001' | dd of=bad.iso bs=1 seek=32925 conv=notrunc 2>/dev/null && "
        "cp '" KARVEL_GUEST_DIR "/cd_present.bin' game/CDP.COM";
    const std::string work = RunBatch("imgmount_bad_iso",
                                      "imgmount d ../bad.iso -t iso>OUT.TXT\r\ncdp>>OUT.TXT\r\n"
                                      "imgmount d ../disc.iso -t iso>>OUT.TXT\r\ncdp>>OUT.TXT\r\n"
                                      "type D:\\DISC.TXT>>OUT.TXT\r\n",
                                      nullptr, setup);
    const std::string out = ReadFile(work + "/game/OUT.TXT");
    EXPECT_TRUE(Contains(out, "File is either no ISO/CUE image or contains errors.\r\nCD DRIVES 0 MSCDEX installed.")) << out;
    EXPECT_TRUE(Contains(out, "Drive D is mounted as ../disc.iso\r\nCD DRIVES 1 Don the disc\r\n")) << out;
}

// BOOT of a floppy whose boot sector prints through INT 10h and reads its second sector
// through INT 13h; a hard disk boots with DL = 80h.
TEST(ShellPrograms, BootOfAFloppyImage) {
    const std::string work = FreshDir("boot");
    const std::string game = work + "/game";
    std::system(("mkdir -p '" + game + "'").c_str());
    ASSERT_TRUE(PlaceGuest("shell_boot", work + "/boot.bin"));
    ASSERT_EQ(std::system(("cd '" + work + "' && cp boot.bin game/DISK.IMG && truncate -s 1474560 game/DISK.IMG").c_str()),
              0);
    Result r = RunCore(work, game + "/DISK.IMG", 120, {"--set", "karvel_qel_save_overlay=false"});
    EXPECT_TRUE(Contains(r.screen, "BOOT SECTOR RUNS SECOND SECTOR READ")) << r.screen;

    // The same sector as a hard disk in BIOS slot 2, booted from C: it reads with DL = 80h.
    ASSERT_EQ(std::system(("cd '" + work + "' && cp boot.bin hdd.img && truncate -s 10321920 hdd.img").c_str()), 0);
    WriteFile(game + "/RUN.BAT", "@echo off\r\nimgmount 2 ../hdd.img -size 512,63,16,20 -fs none\r\nboot -l c\r\n");
    r = RunCore(work, game + "/RUN.BAT", 120, {"--set", "karvel_qel_save_overlay=false"});
    EXPECT_TRUE(Contains(r.screen, "Booting from drive C...")) << r.screen;
    EXPECT_TRUE(Contains(r.screen, "BOOT SECTOR RUNS SECOND SECTOR READ")) << r.screen;

    WriteFile(game + "/RUN.BAT", "@echo off\r\nboot>OUT.TXT\r\nboot -l b>>OUT.TXT\r\nboot -l c>>OUT.TXT\r\nexit\r\n");
    r = RunCore(work, game + "/RUN.BAT", 120, {"--set", "karvel_qel_save_overlay=false"});
    const std::string out = ReadFile(game + "/OUT.TXT");
    EXPECT_TRUE(Contains(out, "This command boots Karvel from either a floppy or hard disk image.")) << out;
    EXPECT_TRUE(Contains(out, "Unable to boot off of drive C")) << out;
}

// What a folder holds, a line a file or folder (with its size), sorted.
std::string Listing(const std::string& dir) {
    std::vector<std::string> lines;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string name = e.path().string().substr(dir.size());
        lines.push_back(e.is_directory() ? name + "/" : name + " " + std::to_string(e.file_size()));
    }
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

// BOOT opens its images for writing, so the save overlay over C: copies them into the save folder
// first. A BOOT that boots nothing leaves the save folder as it found it (the copy goes, with the
// folder made for it) and reports its failure as before; one that boots keeps its copy.
TEST(ShellPrograms, FailedBootLeavesTheSaveFolderAsItWas) {
    const std::string work = FreshDir("boot_failed");
    const std::string game = work + "/game";
    std::system(("mkdir -p '" + game + "/SUB'").c_str());
    ASSERT_TRUE(PlaceGuest("shell_boot", game + "/DISK.IMG"));
    ASSERT_EQ(std::system(("cd '" + game + "' && truncate -s 1474560 DISK.IMG && truncate -s 1474560 BLANK.IMG && "
                           "cp BLANK.IMG SUB/BLANK.IMG").c_str()),
              0);
    std::string cart(0x400, '\0');
    cart.replace(0, 4, "PCjr");
    WriteFile(game + "/CART.JRC", cart);
    const auto run = [&](const std::string& name, const std::string& line) {
        const std::string save = work + "/save_" + name;
        std::system(("mkdir -p '" + save + "'").c_str());
        WriteFile(game + "/RUN.BAT", "@echo off\r\n" + line + "exit\r\n");
        const Result r = RunCore(work, game + "/RUN.BAT", 150,
                                 {"--save-dir", save, "--set", "karvel_qel_save_overlay=true"});
        return std::make_pair(r, Listing(save));
    };
    const std::string untouched = run("none", "").second;
    ASSERT_TRUE(Contains(untouched, "/game/")) << untouched;
    const struct {
        const char* name;
        std::string line;
        const char* says;
    } cases[] = {
        {"blank", "boot BLANK.IMG\r\n", "Boot failed: the disk in drive A is not bootable."},
        {"blank_in_folder", "boot SUB\\BLANK.IMG\r\n", "Boot failed: the disk in drive A is not bootable."},
        {"host_path", "boot " + game + "/BLANK.IMG\r\n", "Boot failed: the disk in drive A is not bootable."},
        {"no_hard_disk", "boot -l c DISK.IMG\r\n", "Unable to boot off of drive C"},
        {"second_missing", "boot DISK.IMG NOPE.IMG\r\n", "Cannot open NOPE.IMG"},
        {"cartridge", "boot CART.JRC\r\n", "PCjr cartridge found, but machine is not PCjr"},
        {"missing", "boot NOPE.IMG\r\n", "Cannot open NOPE.IMG"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.name, c.line);
        EXPECT_TRUE(Contains(result.first.screen, c.says)) << c.name << ":\n" << result.first.screen;
        EXPECT_EQ(result.second, untouched) << c.name;
        // Nothing of it stays for the next BOOT either.
        const auto twice = run(std::string(c.name) + "_twice", c.line + c.line);
        EXPECT_FALSE(Contains(twice.first.screen, "Floppy image(s) already mounted")) << c.name << ":\n"
                                                                                      << twice.first.screen;
    }
    const auto booted = run("booted", "boot DISK.IMG\r\n");
    EXPECT_TRUE(Contains(booted.first.screen, "BOOT SECTOR RUNS")) << booted.first.screen;
    EXPECT_TRUE(Contains(booted.second, "/game/DISK.IMG 1474560")) << booted.second;
}

TEST(ShellPrograms, ConfigReadsAndChangesLiveSettings) {
    Result r;
    const std::string work = RunBatch("config",
                                      "config -get cpu cycles>A.TXT\r\nconfig -set cpu cycles=fixed 4321\r\n"
                                      "config -get \"cpu cycles\">B.TXT\r\necho %CONFIG%>C.TXT\r\n"
                                      "cycles>D.TXT\r\nconfig -h sections>S.TXT\r\nconfig -l>L.TXT\r\n"
                                      "config -set cpu nosuch=1>E.TXT\r\nconfig -get nosuch core>>E.TXT\r\n",
                                      &r);
    const std::string game = work + "/game/";
    EXPECT_FALSE(ReadFile(game + "A.TXT").empty());
    EXPECT_EQ(ReadFile(game + "B.TXT"), "fixed 4321");
    EXPECT_EQ(ReadFile(game + "C.TXT"), "fixed 4321\r\n");
    EXPECT_EQ(ReadFile(game + "D.TXT"), "fixed 4321\r\n");
    const std::string sections = ReadFile(game + "S.TXT");
    EXPECT_TRUE(Contains(sections, "Karvel configuration contains the following sections:\r\n\r\nkarvel\r\n")) << sections;
    EXPECT_TRUE(Contains(sections, "\r\ncpu\r\n")) << sections;
    EXPECT_TRUE(Contains(sections, "\r\nautoexec\r\n")) << sections;
    EXPECT_TRUE(Contains(ReadFile(game + "L.TXT"), "configuration directory")) << ReadFile(game + "L.TXT");
    EXPECT_EQ(ReadFile(game + "E.TXT"),
              "There is no property nosuch in section cpu.\r\nSection nosuch doesn't exist.\r\n");
}

TEST(ShellPrograms, LoadfixChecksItsCount) {
    const std::string work = RunBatch("loadfix",
                                      "loadfix -70000>OUT.TXT\r\nloadfix -4000>>OUT.TXT\r\nloadfix -128>>OUT.TXT\r\n"
                                      "loadfix -f>>OUT.TXT\r\nmem>MEM.TXT\r\n");
    EXPECT_EQ(ReadFile(work + "/game/OUT.TXT"),
              "Memory allocation error.\r\nMemory allocation error.\r\n128 kb allocated.\r\nUsed memory freed.\r\n");
    EXPECT_TRUE(Contains(ReadFile(work + "/game/MEM.TXT"), "Kb free conventional memory")) << ReadFile(work + "/game/MEM.TXT");
}

// PCjr cartridges: a file too short to hold even its header is refused and leaves no disk
// behind; the command list is read from the table after the header.
TEST(ShellPrograms, BootOfPcjrCartridges) {
    const std::string work = FreshDir("cart");
    const std::string game = work + "/game";
    std::system(("mkdir -p '" + game + "'").c_str());
    std::string shortcart = "PCjr" + std::string(0x80, '\0');
    WriteFile(game + "/SHORT.JRC", shortcart);
    // Header, load segment FFF0h, and a table with one command.
    std::string far(0x200 + 0x10000, '\0');
    far.replace(0, 4, "PCjr");
    far[0x1CE] = static_cast<char>(0xF0);
    far[0x1CF] = static_cast<char>(0xFF);
    far[0x200 + 6] = 4;
    far.replace(0x200 + 7, 4, "demo");
    WriteFile(game + "/FAR.JRC", far);
    WriteFile(game + "/RUN.BAT",
              "@echo off\r\nboot SHORT.JRC>OUT.TXT\r\nboot FAR.JRC -e ?>>OUT.TXT\r\n"
              "echo still here>>OUT.TXT\r\nexit\r\n");
    const Result r = RunCore(work, game + "/RUN.BAT", 200,
                             {"--set", "karvel_qel_save_overlay=false", "--set", "karvel_qel_machine_type=pcjr"});
    const std::string out = ReadFile(game + "/OUT.TXT");
    EXPECT_TRUE(Contains(out, "Unable to boot off of drive AOpening image file: FAR.JRC")) << out;
    EXPECT_TRUE(Contains(out, "Available PCjr cartridge commandos: DEMO")) << out;
    EXPECT_TRUE(Contains(out, "still here")) << out;
    EXPECT_TRUE(Contains(r.summary, "shutdown=yes")) << r.summary;
}
