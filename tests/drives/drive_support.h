// Shared rig of the drive tests: guest memory for search records, scratch folders on the host,
// fixtures built with the FAT tools at test time, and file operations through the drive
// interface the way the DOS file services make them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../machine/temp_dir.h"
#include "dos/dos.h"
#include "drives/bios_disk.h"
#include "drives/cdrom_image.h"
#include "drives/drive_files.h"
#include "drives/drives.h"
#include "support/disk_image.h"
#include "support/guest_machine.h"
#include "support/shell_word.h"

namespace drivetest {

constexpr RealPt kSearchDta = 0x20000000;  // 2000:0000
constexpr RealPt kTempDta = 0x21000000;    // 2100:0000

// Runs a shell command; its output goes to a log so that failures can show it.
inline int Shell(const std::string& cmd, std::string* output = nullptr) {
    std::string full = cmd + " 2>&1";
    FILE* p = popen(full.c_str(), "r");
    if (!p) return -1;
    std::string out;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, got);
    int rc = pclose(p);
    if (output) *output = out;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline bool ToolsPresent() {
    return Shell("command -v mkfs.fat && command -v mcopy && command -v fsck.fat") == 0;
}

using guesttest::WritePartitionTable;

inline std::string ReadHost(const std::string& path) { return TempDir::read(path); }

inline std::vector<std::string> ListHost(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Pattern data that tells offsets apart.
inline std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

// Guest memory for the DTAs and the drive table cleared around each test.
class DriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        guesttest::SetUpGuestMachine(4);
        for (auto& d : Drives) d = nullptr;
        for (auto& f : Files) f = nullptr;
        dos.temp_dta = kTempDta;
        dos.error_code = 0;
    }
    void TearDown() override {
        for (unsigned i = 0; i < DOS_FILES; ++i) {
            if (Files[i]) {
                Files[i]->Close();
                delete Files[i];
                Files[i] = nullptr;
            }
        }
        for (auto& d : Drives) {
            if (d && !dynamic_cast<Virtual_Drive*>(d)) delete d;
            d = nullptr;
        }
        DriveManager::Reset();
        MSCDEX_ShutDown(nullptr);
        for (auto& d : imageDiskList) d = nullptr;
        for (auto& d : diskSwap) d = nullptr;
        delete imgDTA;
        imgDTA = nullptr;
        imgDTASeg = 0;
        guesttest::TearDownGuestMachine();
    }
};

// File operations through the drive interface, with the bookkeeping the DOS services do.
struct Ops {
    DOS_Drive* drive;
    uint8_t index;

    // Opens a file into a Files slot; returns the slot or -1.
    int Open(const char* name, uint32_t flags) {
        DOS_File* f = nullptr;
        if (!drive->FileOpen(&f, name, flags)) return -1;
        return Register(f, name);
    }
    int Create(const char* name) {
        DOS_File* f = nullptr;
        if (!drive->FileCreate(&f, name, DOS_ATTR_ARCHIVE)) return -1;
        return Register(f, name);
    }
    int Register(DOS_File* f, const char* name) {
        f->SetName(name);
        f->drive = index;
        f->AddRef();
        for (int i = 0; i < static_cast<int>(DOS_FILES); ++i) {
            if (!Files[i]) {
                Files[i] = f;
                return i;
            }
        }
        delete f;
        return -1;
    }
    void Close(int slot) {
        if (slot < 0 || !Files[slot]) return;
        Files[slot]->Close();
        if (Files[slot]->RemoveRef() <= 0) {
            delete Files[slot];
            Files[slot] = nullptr;
        }
    }
    bool Write(int slot, const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            uint16_t n = static_cast<uint16_t>(std::min<size_t>(data.size() - done, 32768));
            uint16_t asked = n;
            if (!Files[slot]->Write(reinterpret_cast<const uint8_t*>(data.data() + done), &n)) return false;
            if (n != asked) return false;
            done += n;
        }
        return true;
    }
    std::string ReadAll(int slot) {
        std::string out;
        std::vector<uint8_t> buf(32768);
        for (;;) {
            uint16_t n = 32768;
            if (!Files[slot]->Read(buf.data(), &n)) break;
            if (n == 0) break;
            out.append(reinterpret_cast<char*>(buf.data()), n);
        }
        return out;
    }
    bool Seek(int slot, uint32_t pos, uint32_t type, uint32_t* out = nullptr) {
        uint32_t p = pos;
        bool ok = Files[slot]->Seek(&p, type);
        if (out) *out = p;
        return ok;
    }
    bool WriteFile(const char* name, const std::string& data) {
        int s = Create(name);
        if (s < 0) return false;
        bool ok = Write(s, data);
        Close(s);
        return ok;
    }
    bool ReadFile(const char* name, std::string& data) {
        int s = Open(name, 0);
        if (s < 0) return false;
        data = ReadAll(s);
        Close(s);
        return true;
    }
    // Names a search of dir with the attribute finds, "." and ".." left out.
    std::vector<std::string> List(const char* dir, uint8_t attr = 0x16, const char* pattern = "*.*") {
        std::vector<std::string> names;
        DOS_DTA dta(kSearchDta);
        dta.SetupSearch(index, attr, pattern);
        bool ok = drive->FindFirst(dir, dta, false);
        for (unsigned guard = 0; ok && guard < 100000; ++guard) {
            char name[DOS_NAMELENGTH_ASCII];
            uint32_t size;
            uint16_t date, time;
            uint8_t a;
            dta.GetResult(name, size, date, time, a);
            if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) names.push_back(name);
            ok = drive->FindNext(dta);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The drive kinds the drive tests run over: a host folder, an overlay, and FAT images.
enum class DriveKind { HostFolder, Overlay, Fat12Floppy, Fat16Partition, Fat32Partition };

// The FAT images of those kinds, made by mkfs.fat: a 1.44 MB FAT12 floppy, or a hard disk of
// this geometry whose one partition, from sector kPartStart, holds FAT16 or FAT32.
constexpr uint32_t kHeads = 16, kSectors = 63, kCylinders = 81, kPartStart = 63;

// Makes the image of an image kind at image; offset becomes the volume's place in it, in bytes.
inline void MakeFatImage(DriveKind kind, const std::string& image, uint64_t& offset) {
    std::string out;
    if (kind == DriveKind::Fat12Floppy) {
        ASSERT_EQ(Shell("mkfs.fat -C -F 12 " + ShellWord(image) + " 1440", &out), 0) << out;
        offset = 0;
        return;
    }
    uint32_t sectors = kCylinders * kHeads * kSectors;
    FILE* f = fopen(image.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    ASSERT_EQ(truncate(image.c_str(), static_cast<off_t>(sectors) * 512), 0);
    ASSERT_TRUE(WritePartitionTable(image, kPartStart, sectors - kPartStart));
    std::string fat = kind == DriveKind::Fat16Partition ? "-F 16 -s 4" : "-F 32 -s 1";
    uint32_t blocks = (sectors - kPartStart) / 2;
    ASSERT_EQ(Shell("mkfs.fat " + fat + " -g 16/63 -h 63 --offset 63 " + ShellWord(image) + " " + std::to_string(blocks), &out), 0)
        << out;
    offset = kPartStart * 512;
}

// The image as mtools names it, with the volume's offset.
inline std::string MtoolsImage(const std::string& image, uint64_t offset) {
    return image + (offset ? "@@" + std::to_string(offset) : std::string());
}

// A FAT drive over an image MakeFatImage made.
inline fatDrive* MountFatImage(const std::string& image, uint64_t offset) {
    return offset ? new fatDrive(image.c_str(), 512, kSectors, kHeads, kCylinders, 0)
                  : new fatDrive(image.c_str(), 0, 0, 0, 0, 0);
}

// fsck.fat of the volume alone (the tool takes no partition offset), cut out into tmp;
// KEEP_IMAGE set keeps a copy as /tmp/kept.img.
inline void ExpectCleanVolume(const TempDir& tmp, const std::string& image, uint64_t offset) {
    std::string vol = image, out;
    if (offset) {
        vol = tmp.file("volume.img");
        ASSERT_EQ(Shell("dd if=" + ShellWord(image) + " of=" + ShellWord(vol) + " bs=512 skip=" + std::to_string(kPartStart) + " status=none"), 0);
    }
    EXPECT_EQ(Shell("fsck.fat -n " + ShellWord(vol), &out), 0) << out;
    if (getenv("KEEP_IMAGE")) Shell("cp " + ShellWord(vol) + " /tmp/kept.img");
}

}  // namespace drivetest
