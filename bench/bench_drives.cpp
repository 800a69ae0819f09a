// Drive speed as a guest sees it: a guest program reads an 8 MB file in 32 KB blocks through
// INT 21h function 3Fh from a host folder, an overlay and a FAT16 hard-disk image (MB of guest
// data per second of host time), and another writes a file one byte per call of function 40h
// (host microseconds per byte).
//   karvel-bench-drives [--passes N] [--write-kb N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cpu/callback.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "drives/drives.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "support/disk_image.h"
#include "support/guest_machine.h"

namespace {

constexpr uint32_t kFileBytes = 8u << 20;
constexpr uint16_t kProgramSeg = 0x1000;
constexpr uint16_t kWriterSeg = 0x1800;
constexpr uint16_t kShellParas = 0x200;
constexpr uint32_t kHeads = 16, kSectors = 63, kCylinders = 40;

int Shell(const std::string& cmd) {
    return system((cmd + " > /dev/null 2>&1").c_str());
}

std::vector<uint8_t> ReadBinary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The DOS kernel with a root PSP, as the shell leaves it.
void StartDos(Section_prop& section) {
    machine = MACHINE_VGA;
    guesttest::SetUpGuestMachine(16);
    DOS_Init(&section);
    uint16_t seg, paras = kShellParas;
    DOS_AllocateMemory(&seg, &paras);
    DOS_MCB(static_cast<uint16_t>(seg - 1)).SetPSPSeg(seg);
    DOS_PSP psp(seg);
    psp.MakeNew(paras);
    psp.SetParent(seg);
    DOS_SetCurrentPSP(seg);
    DOS_SetCurrentDTA(RealMake(seg, 0x80));
    SegSet16(ss, seg);
    reg_sp = static_cast<uint16_t>(kShellParas * 16 - 0x10);
}

// Runs the guest program at seg:0 on the file dosname with CX = count and returns the host
// seconds it took, or a negative number when it did not move expect bytes (what says how).
double RunGuest(uint16_t seg, const char* dosname, uint16_t count, uint32_t expect, const char* what) {
    for (size_t i = 0; i <= strlen(dosname); ++i)
        phys_writeb(seg * 16 + 0x800 + static_cast<uint32_t>(i), static_cast<uint8_t>(dosname[i]));
    SegSet16(ds, seg);
    reg_dx = 0x800;
    reg_cx = count;
    auto start = std::chrono::steady_clock::now();
    CALLBACK_RunRealFar(seg, 0);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint32_t total = reg_ax | (static_cast<uint32_t>(reg_dx) << 16);
    if (reg_bx != 0 || total != expect) {
        fprintf(stderr, "%s: %s %u bytes, error %u\n", dosname, what, total, reg_bx);
        return -1;
    }
    return seconds;
}

// MB/s of guest data for passes reads of the file, or a negative number on failure.
double Measure(const char* dosname, uint16_t passes) {
    const uint32_t total = static_cast<uint32_t>(passes) * kFileBytes;
    const double seconds = RunGuest(kProgramSeg, dosname, passes, total, "read");
    return seconds < 0 ? -1 : total / (1024.0 * 1024.0) / seconds;
}

// Host microseconds per byte for a file of kb KB written one byte per call, or a negative
// number on failure.
double MeasureWrite(const char* dosname, uint16_t kb) {
    const uint32_t total = static_cast<uint32_t>(kb) * 1024;
    const double seconds = RunGuest(kWriterSeg, dosname, kb, total, "wrote");
    return seconds < 0 ? -1 : seconds * 1e6 / total;
}

}  // namespace

int main(int argc, char** argv) {
    uint16_t passes = 8, writeKb = 64;
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--passes") == 0) passes = static_cast<uint16_t>(atoi(argv[i + 1]));
        if (strcmp(argv[i], "--write-kb") == 0) writeKb = static_cast<uint16_t>(atoi(argv[i + 1]));
    }

    char scratch[] = "/tmp/karvel_bench_drives_XXXXXX";
    if (!mkdtemp(scratch)) return 1;
    const std::string dir = scratch, base = dir + "/base/", save = dir + "/save/", image = dir + "/disk.img";
    mkdir(base.c_str(), 0755);
    mkdir(save.c_str(), 0755);
    {
        std::vector<char> data(kFileBytes);
        for (uint32_t i = 0; i < kFileBytes; ++i) data[i] = static_cast<char>(i * 2654435761u >> 24);
        std::ofstream(base + "data.bin", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    const uint32_t sectors = kCylinders * kHeads * kSectors;
    if (truncate((image).c_str(), 0) != 0) {
        std::ofstream touch(image);
    }
    if (truncate(image.c_str(), static_cast<off_t>(sectors) * 512) != 0 ||
        !guesttest::WritePartitionTable(image, 63, sectors - 63) ||
        Shell("mkfs.fat -F 16 -s 4 -g 16/63 -h 63 --offset 63 " + image + " " + std::to_string((sectors - 63) / 2)) != 0 ||
        Shell("mcopy -i " + image + "@@" + std::to_string(63 * 512) + " " + base + "data.bin ::DATA.BIN") != 0) {
        fprintf(stderr, "cannot build the FAT16 image (mkfs.fat, mtools)\n");
        return 1;
    }

    std::unique_ptr<Section_prop> section(new Section_prop("dos"));
    StartDos(*section);
    const std::vector<uint8_t> program = ReadBinary(std::string(KARVEL_BENCH_DIR) + "/drive_read.bin");
    const std::vector<uint8_t> writer = ReadBinary(std::string(KARVEL_BENCH_DIR) + "/drive_write.bin");
    if (program.empty() || writer.empty()) return 1;
    guesttest::Poke(kProgramSeg * 16, program);
    guesttest::Poke(kWriterSeg * 16, writer);

    Drives[2] = new localDrive(base.c_str(), 512, 32, 32765, 16000, 0xF8);
    uint8_t error = 0;
    Drives[3] = new Overlay_Drive(base.c_str(), save.c_str(), 512, 32, 32765, 16000, 0xF8, error);
    fatDrive* fat = new fatDrive(image.c_str(), 512, kSectors, kHeads, kCylinders, 0);
    if (error || !fat->mounted) {
        fprintf(stderr, "cannot mount the overlay or the image\n");
        return 1;
    }
    Drives[4] = fat;

    struct Row {
        const char* what;
        const char* name;
    } rows[] = {{"host folder", "C:\\DATA.BIN"}, {"overlay", "D:\\DATA.BIN"}, {"FAT16 image", "E:\\DATA.BIN"}};
    int rc = 0;
    printf("reading an 8 MB file in 32 KB blocks through INT 21h AH=3Fh, %u passes\n", passes);
    for (const Row& r : rows) {
        Measure(r.name, 1);  // warm the host's page cache
        double mbs = Measure(r.name, passes);
        if (mbs < 0) rc = 1;
        printf("%-12s %8.1f MB/s\n", r.what, mbs);
    }
    struct WriteRow {
        const char* what;
        const char* name;
    } writeRows[] = {{"host folder", "C:\\W.BIN"}, {"overlay", "D:\\W.BIN"}, {"FAT16 image", "E:\\W.BIN"}};
    printf("writing a %u KB file one byte per call of INT 21h AH=40h\n", writeKb);
    for (const WriteRow& r : writeRows) {
        double us = MeasureWrite(r.name, writeKb);
        if (us < 0) rc = 1;
        printf("%-12s %8.2f us/byte\n", r.what, us);
    }
    section.reset();
    guesttest::TearDownGuestMachine();
    Shell("rm -rf " + dir);
    return rc;
}
