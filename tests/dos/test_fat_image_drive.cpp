// A FAT floppy image as A: under the DOS kernel, used through INT 21h the way programs use it:
// two handles on one file, a file deleted while open, names the volume cannot hold twice, the
// dates and attributes of new entries, disk reset and raw sector access. Afterwards fsck.fat
// finds the image clean and mtools reads back what was written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <random>

#include "drives/drive_support.h"
// After the gtest and standard headers it leans on.
#include "dos/dos_machine.h"
#include "shell/shell_internal.h"

namespace {

constexpr uint16_t kBufSeg = 0x6000;  // guest scratch: names at 0, data from 0x100
constexpr PhysPt kName = kBufSeg * 16;
constexpr PhysPt kData = kBufSeg * 16 + 0x100;

using drivetest::Shell;

std::string Bytes(size_t size, unsigned seed) { return drivetest::Pattern(size, seed); }

// What one INT 21h call gave back.
struct Reply {
    bool carry;
    uint16_t ax;
};

class FatImageDrive : public ::testing::Test {
protected:
    void SetUp() override {
        if (Shell("command -v mkfs.fat && command -v mcopy && command -v fsck.fat") != 0) GTEST_SKIP() << "FAT tools missing";
        dir = dostest::TempDir("fatimage");
        ASSERT_EQ(mkdir((dir + "/c").c_str(), 0755), 0);
        image = dir + "/a.img";
        m.SetUp(dir + "/c");
        Format("1440");
    }
    void TearDown() override {
        if (dir.empty()) return;
        m.TearDown();
        for (auto& f : Files) {
            delete f;
            f = nullptr;
        }
        for (int i = 0; i < 26; ++i) {
            if (i != 25) delete Drives[i];
            Drives[i] = nullptr;
        }
        DriveManager::Reset();
        for (auto& d : imageDiskList) d = nullptr;
        delete imgDTA;
        imgDTA = nullptr;
        imgDTASeg = 0;
        dostest::RemoveTempDir(dir);
    }
    // A fresh image of the size in KB as A:.
    void Format(const char* kb) {
        delete Drives[0];
        Drives[0] = nullptr;
        unlink(image.c_str());
        std::string out;
        ASSERT_EQ(Shell("mkfs.fat -C -F 12 " + ShellWord(image) + " " + kb, &out), 0) << out;
        Mount();
    }
    void Mount() {
        fatDrive* d = new fatDrive(image.c_str(), 0, 0, 0, 0, 0);
        ASSERT_TRUE(d->mounted) << d->mountError;
        Drives[0] = d;
    }
    fatDrive* Fat() { return static_cast<fatDrive*>(Drives[0]); }

    Reply Call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
        SegSet16(ds, kBufSeg);
        reg_ax = ax;
        reg_bx = bx;
        reg_cx = cx;
        reg_dx = dx;
        m.Int21();
        return {(reg_flags & FLAG_CF) != 0, reg_ax};
    }
    Reply Named(uint16_t ax, const std::string& name, uint16_t cx = 0) {
        MEM_BlockWrite(kName, name.c_str(), static_cast<uint32_t>(name.size() + 1));
        return Call(ax, 0, cx, 0);
    }
    Reply Create(const std::string& name) { return Named(0x3C00, name, DOS_ATTR_ARCHIVE); }
    Reply Open(const std::string& name) { return Named(0x3D02, name); }
    Reply Delete(const std::string& name) { return Named(0x4100, name); }
    Reply MkDir(const std::string& name) { return Named(0x3900, name); }
    Reply Rename(const std::string& from, const std::string& to) {
        MEM_BlockWrite(kName, from.c_str(), static_cast<uint32_t>(from.size() + 1));
        MEM_BlockWrite(kName + 0x80, to.c_str(), static_cast<uint32_t>(to.size() + 1));
        SegSet16(es, kBufSeg);
        reg_di = 0x80;
        return Call(0x5600);
    }
    Reply Write(uint16_t h, const std::string& data) {
        MEM_BlockWrite(kData, data.data(), static_cast<uint32_t>(data.size()));
        return Call(0x4000, h, static_cast<uint16_t>(data.size()), 0x100);
    }
    Reply Read(uint16_t h, uint16_t n, std::string* data = nullptr) {
        Reply r = Call(0x3F00, h, n, 0x100);
        if (data && !r.carry) {
            data->resize(r.ax);
            MEM_BlockRead(kData, &(*data)[0], r.ax);
        }
        return r;
    }
    Reply Seek(uint16_t h, uint32_t pos, uint8_t how = 0) {
        return Call(static_cast<uint16_t>(0x4200 | how), h, static_cast<uint16_t>(pos >> 16), static_cast<uint16_t>(pos));
    }
    Reply Close(uint16_t h) { return Call(0x3E00, h); }

    // fsck.fat's verdict on the image as the drive left it.
    void ExpectClean() {
        Fat()->FlushFat();
        std::string out;
        EXPECT_EQ(Shell("fsck.fat -n " + ShellWord(image), &out), 0) << out;
    }
    std::string Mtype(const std::string& name) {
        std::string out;
        const std::string host = dir + "/mcopy.out";
        unlink(host.c_str());
        if (Shell("mcopy -n -i " + ShellWord(image) + " '::" + name + "' " + ShellWord(host), &out) != 0) return "<" + out + ">";
        FILE* f = fopen(host.c_str(), "rb");
        std::string data;
        char buf[4096];
        size_t n;
        while (f && (n = fread(buf, 1, sizeof(buf), f)) > 0) data.append(buf, n);
        if (f) fclose(f);
        return data;
    }

    dostest::DosMachine m;
    std::string dir, image;
};

TEST_F(FatImageDrive, TwoHandlesOnOneFileShareItsClustersAndSize) {
    Reply a = Create("A:\\SHARED.DAT");
    ASSERT_FALSE(a.carry);
    Reply b = Open("A:\\SHARED.DAT");
    ASSERT_FALSE(b.carry);
    const std::string first = Bytes(1500, 1), second = Bytes(3000, 2), patch = "PATCH";
    // Through a: the first cluster is taken; b must write on into that chain, not a new one.
    ASSERT_EQ(Write(a.ax, first).ax, first.size());
    ASSERT_FALSE(Seek(b.ax, 0, 2).carry);
    EXPECT_EQ(reg_ax, first.size()) << "the other handle sees the size";
    ASSERT_EQ(Write(b.ax, second).ax, second.size());
    // a overwrites inside what b wrote; the size stays b's.
    ASSERT_FALSE(Seek(a.ax, 2000).carry);
    ASSERT_EQ(Write(a.ax, patch).ax, patch.size());
    std::string expect = first + second;
    expect.replace(2000, patch.size(), patch);
    std::string got;
    ASSERT_FALSE(Seek(b.ax, 1990).carry);
    ASSERT_FALSE(Read(b.ax, 20, &got).carry);
    EXPECT_EQ(got, expect.substr(1990, 20)) << "b reads what a wrote into the sector it had buffered";
    EXPECT_FALSE(Close(a.ax).carry);
    EXPECT_FALSE(Close(b.ax).carry);
    ExpectClean();
    EXPECT_EQ(Mtype("SHARED.DAT"), expect);
}

TEST_F(FatImageDrive, HandleOfADeletedFileFailsAndTouchesNothing) {
    Reply old = Create("A:\\GONE.TXT");
    ASSERT_FALSE(old.carry);
    ASSERT_EQ(Write(old.ax, Bytes(700, 3)).ax, 700);
    ASSERT_FALSE(Delete("A:\\GONE.TXT").carry);
    // The freed clusters go to the next file.
    Reply fresh = Create("A:\\KEEP.TXT");
    ASSERT_FALSE(fresh.carry);
    const std::string keep = Bytes(1200, 4);
    ASSERT_EQ(Write(fresh.ax, keep).ax, keep.size());
    ASSERT_FALSE(Close(fresh.ax).carry);
    struct Step {
        const char* what;
        Reply reply;
    } steps[] = {
        {"seek", Seek(old.ax, 0)},
        {"write", Write(old.ax, std::string(900, 'X'))},
        {"read", Read(old.ax, 100)},
        {"close", Close(old.ax)},
    };
    for (const Step& s : steps) {
        EXPECT_TRUE(s.reply.carry) << s.what;
        EXPECT_EQ(s.reply.ax, 6) << s.what;
    }
    EXPECT_TRUE(Close(old.ax).carry) << "the handle was released by the failed close";
    ExpectClean();
    EXPECT_EQ(Mtype("KEEP.TXT"), keep);
}

TEST_F(FatImageDrive, NamesTheVolumeCannotHoldTwice) {
    ASSERT_FALSE(MkDir("A:\\SUB").carry);
    const std::string e5 = std::string("A:\\") + static_cast<char>(0xE5) + "LAUT.TXT";
    struct Case {
        const char* what;
        std::string name;
        bool refused;
        uint16_t error;
    } cases[] = {
        {"file over a directory", "A:\\SUB", true, 5},
        {"empty base", "A:\\.EXT", true, 3},
        {"empty base in a folder", "A:\\SUB\\.TXT", true, 3},
        {"first byte E5h", e5, false, 0},
        {"trailing dot", "A:\\TDOT.", false, 0},
    };
    for (const Case& c : cases) {
        Reply r = Create(c.name);
        EXPECT_EQ(r.carry, c.refused) << c.what;
        if (c.refused) {
            EXPECT_EQ(r.ax, c.error) << c.what;
            continue;
        }
        EXPECT_EQ(Write(r.ax, c.what).ax, strlen(c.what)) << c.what;
        Close(r.ax);
    }
    EXPECT_TRUE(MkDir("A:\\TDOT").carry) << "a directory over the file";
    // The E5h name is found again, not taken for a free entry.
    Reply again = Open(e5);
    ASSERT_FALSE(again.carry);
    std::string got;
    Read(again.ax, 100, &got);
    EXPECT_EQ(got, "first byte E5h");
    Close(again.ax);
    Reply plain = Open("A:\\TDOT");
    ASSERT_FALSE(plain.carry);
    Read(plain.ax, 100, &got);
    EXPECT_EQ(got, "trailing dot");
    Close(plain.ax);
    ExpectClean();
    std::string out;
    ASSERT_EQ(Shell("mdir -b -i " + ShellWord(image) + " ::", &out), 0) << out;
    EXPECT_EQ(out.find("EXT"), std::string::npos) << out;
    EXPECT_EQ(Mtype("TDOT"), "trailing dot");
}

TEST_F(FatImageDrive, NewEntriesCarryTheirDateTimeAndArchiveBit) {
    mem_writed(0x046C, 0x10000);  // about one hour past midnight
    Reply f = Create("A:\\STAMP.TXT");
    ASSERT_FALSE(f.carry);
    Close(f.ax);
    ASSERT_FALSE(MkDir("A:\\DIR").carry);
    std::string out;
    ASSERT_EQ(Shell("mdir -i " + ShellWord(image) + " ::", &out), 0) << out;
    EXPECT_NE(out.find("STAMP    TXT         0 1996-02-28   1:00"), std::string::npos) << out;
    EXPECT_NE(out.find("DIR          <DIR>     1996-02-28   1:00"), std::string::npos) << out;
    ASSERT_EQ(Shell("mattrib -i " + ShellWord(image) + " ::STAMP.TXT", &out), 0) << out;
    EXPECT_LT(out.find('A'), out.find("::")) << out;
}

TEST_F(FatImageDrive, EveryFatChangeReachesTheImageWhenTheDiskFills) {
    Format("360");
    Reply f = Create("A:\\BIG.DAT");
    ASSERT_FALSE(f.carry);
    ASSERT_EQ(Write(f.ax, "x").ax, 1);
    // Growing past the end of the disk takes what there is and stops; the image must say so
    // at once, not only when the file is closed.
    ASSERT_FALSE(Seek(f.ax, 4000000).carry);
    Reply w = Write(f.ax, "y");
    EXPECT_FALSE(w.carry);
    EXPECT_EQ(w.ax, 0);
    std::string out;
    EXPECT_EQ(Shell("fsck.fat -n " + ShellWord(image), &out), 0) << out;
    Close(f.ax);
    ExpectClean();
}

TEST_F(FatImageDrive, DiskResetAndRawWritesDropTheCachedFat) {
    Reply f = Create("A:\\FIRST.TXT");
    ASSERT_FALSE(f.carry);
    ASSERT_EQ(Write(f.ax, Bytes(600, 5)).ax, 600);
    Close(f.ax);
    // Another writer takes the next free clusters behind the drive's back...
    const std::string other = dir + "/other.bin";
    {
        FILE* o = fopen(other.c_str(), "wb");
        const std::string data = Bytes(5000, 6);
        fwrite(data.data(), 1, data.size(), o);
        fclose(o);
    }
    std::string out;
    ASSERT_EQ(Shell("mcopy -i " + ShellWord(image) + " " + ShellWord(other) + " ::OTHER.BIN", &out), 0) << out;
    // ...and the guest resets the disk before writing on.
    Call(0x0D00);
    Reply g = Create("A:\\SECOND.TXT");
    ASSERT_FALSE(g.carry);
    const std::string second = Bytes(3000, 7);
    ASSERT_EQ(Write(g.ax, second).ax, second.size());
    Close(g.ax);
    ExpectClean();
    EXPECT_EQ(Mtype("OTHER.BIN"), Bytes(5000, 6));
    EXPECT_EQ(Mtype("SECOND.TXT"), second);

    // A raw INT 13h write of the FAT: the guest marks cluster 40 as taken (bad), then DOS
    // writes a file large enough to reach it.
    BIOS_SetupDisks();
    imageDiskList[0] = Fat()->disk;
    Fat()->FlushFat();
    uint8_t fat[512];
    ASSERT_EQ(Fat()->readSector(1, fat), 0);
    Reply h = Create("A:\\THIRD.TXT");  // caches the FAT sector
    ASSERT_FALSE(h.carry);
    const uint32_t c = 40, off = c + c / 2;
    fat[off] = static_cast<uint8_t>((fat[off] & 0x00) | 0xF7);
    fat[off + 1] = static_cast<uint8_t>((fat[off + 1] & 0xF0) | 0x0F);
    for (uint32_t copy = 0; copy < 2; ++copy) {
        MEM_BlockWrite(kData, fat, 512);
        SegSet16(es, kBufSeg);
        reg_bx = 0x100;
        reg_ax = 0x0301;
        reg_cx = static_cast<uint16_t>(2 + copy * 9);  // cylinder 0, sector 2 or 11: FAT copies
        reg_dx = 0x0000;
        CALLBACK_RunRealInt(0x13);
        ASSERT_FALSE(reg_flags & FLAG_CF);
    }
    const std::string third = Bytes(20000, 8);
    ASSERT_EQ(Write(h.ax, third).ax, third.size());
    Close(h.ax);
    imageDiskList[0] = nullptr;  // the drive keeps its disk
    BIOS_ReleaseDisks();
    ExpectClean();
    Fat()->EmptyCache();
    EXPECT_EQ(Fat()->getClusterValue(c), 0xFF7u) << "the guest's bad cluster stays marked";
    EXPECT_EQ(Mtype("THIRD.TXT"), third);
}

// A second machine in the same process, with an image drive again: the drive's search record
// lies in the new machine's memory, and the first machine's record is not left behind (the
// sanitizer build's leak check sees one that is).
TEST_F(FatImageDrive, ASecondMachineWithAnImageDriveTakesANewSearchRecord) {
    ASSERT_FALSE(MkDir("A:\\FIRST").carry);
    m.TearDown();
    delete Drives[0];
    Drives[0] = nullptr;
    m.SetUp(dir + "/c");
    EXPECT_EQ(imgDTASeg, 0u) << "the new machine has no record yet";
    Mount();
    EXPECT_NE(imgDTASeg, 0u);
    // The record serves the new machine's searches below the root.
    ASSERT_FALSE(MkDir("A:\\FIRST\\SECOND").carry);
    EXPECT_FALSE(Named(0x3B00, "A:\\FIRST\\SECOND").carry);
}

TEST_F(FatImageDrive, DeviceParametersOnlyWhereThereIsAParameterBlock) {
    uint8_t boot[512];
    ASSERT_EQ(Fat()->readSector(0, boot), 0);
    struct Case {
        const char* what;
        uint8_t drive;
        bool refused;
    } cases[] = {{"FAT image A:", 0, false}, {"host folder C:", 2, true}};
    for (const Case& c : cases) {
        for (int i = 0; i < 64; ++i) mem_writeb(kData + i, 0);
        Reply p = Call(0x440D, static_cast<uint16_t>(c.drive + 1), 0x0860, 0x100);
        EXPECT_EQ(p.carry, c.refused) << c.what;
        if (c.refused) continue;
        for (int i = 0; i < 0x24 - 0x0B; ++i)
            EXPECT_EQ(mem_readb(kData + 7 + i), boot[0x0B + i]) << c.what << ": parameter block byte " << i;
        EXPECT_EQ(mem_readw(kData + 4), 80) << c.what << ": cylinders";
    }
}

// The handle a program holds when its drive goes away.
TEST_F(FatImageDrive, OpenFilesOfAnUnmountedDriveFail) {
    mkdir((dir + "/c/SUB").c_str(), 0755);
    struct Case {
        const char* what;
        const char* file;
        char letter;
    } cases[] = {{"FAT image", "A:\\OUT.TXT", 'A'}, {"host folder", "E:\\OUT.TXT", 'E'}};
    for (const Case& c : cases) {
        if (c.letter == 'E') Drives[4] = new localDrive((dir + "/c/SUB/").c_str(), 512, 32, 32765, 16000, 0xF8);
        Reply f = Create(c.file);
        ASSERT_FALSE(f.carry) << c.what;
        ASSERT_EQ(Write(f.ax, "before").ax, 6) << c.what;
        Reply dup = Call(0x4500, f.ax);
        ASSERT_FALSE(dup.carry) << c.what;
        UnmountHelper(c.letter);
        ASSERT_EQ(Drives[c.letter - 'A'], nullptr) << c.what;
        struct Step {
            const char* what;
            Reply reply;
        } steps[] = {
            {"write", Write(f.ax, "after")},
            {"read", Read(dup.ax, 10)},
            {"seek", Seek(f.ax, 0)},
            {"device information", Call(0x4400, f.ax)},
            {"close", Close(f.ax)},
            {"close of the duplicate", Close(dup.ax)},
        };
        for (const Step& s : steps) {
            EXPECT_TRUE(s.reply.carry) << c.what << ": " << s.what;
            EXPECT_EQ(s.reply.ax, 6) << c.what << ": " << s.what;
        }
        for (DOS_File* file : Files) EXPECT_TRUE(file == nullptr || file->drive != c.letter - 'A') << c.what;
    }
    EXPECT_EQ(dostest::ReadHostFile(dir + "/c/SUB/OUT.TXT"), "before");
    Mount();
    ExpectClean();
    EXPECT_EQ(Mtype("OUT.TXT"), "before");
}

// Random open, write, seek, delete and rename on two handles per file, against a model of what
// the files must hold; afterwards the FAT tools must agree with it.
TEST_F(FatImageDrive, RandomHandleSequencesKeepTheImageClean) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        Format(seed % 2 ? "360" : "1440");
        std::mt19937 rng(seed);
        struct Held {
            uint16_t handle;
            int file;  // index into names, -1 once the file went away
            uint32_t pos;
        };
        std::vector<std::string> names = {"F0.DAT", "F1.DAT", "F2.DAT"};
        std::map<int, std::string> model;  // file -> contents, for files that exist
        std::vector<Held> open;
        int renames = 0;
        for (int step = 0; step < 300; ++step) {
            const int op = static_cast<int>(rng() % 6);
            const int file = static_cast<int>(rng() % names.size());
            const std::string path = "A:\\" + names[file];
            if (op == 0 && open.size() < 8) {
                // An existing file is opened once more, or made anew: emptied under the
                // handles it has.
                const bool exists = model.count(file) != 0, create = !exists || rng() % 4 == 0;
                Reply r = create ? Create(path) : Open(path);
                ASSERT_FALSE(r.carry) << "seed " << seed << " step " << step;
                if (!exists) {
                    for (Held& o : open)
                        if (o.file == file) o.file = -1;  // handles of the file deleted before
                }
                if (create) model[file].clear();
                open.push_back({r.ax, file, 0});
            } else if (op <= 2 && !open.empty()) {
                Held& o = open[rng() % open.size()];
                std::string data = Bytes(1 + rng() % 3000, static_cast<unsigned>(rng()));
                Reply w = Write(o.handle, data);
                if (o.file < 0) {
                    EXPECT_TRUE(w.carry && w.ax == 6) << "seed " << seed << " step " << step;
                    continue;
                }
                ASSERT_FALSE(w.carry) << "seed " << seed << " step " << step;
                std::string& body = model[o.file];
                data.resize(w.ax);  // a full disk takes less
                if (body.size() < o.pos) body.resize(o.pos, '\0');
                if (body.size() < o.pos + data.size()) body.resize(o.pos + data.size());
                body.replace(o.pos, data.size(), data);
                o.pos += static_cast<uint32_t>(data.size());
            } else if (op == 3 && !open.empty()) {
                Held& o = open[rng() % open.size()];
                uint32_t to = static_cast<uint32_t>(rng() % 20000);
                Reply s = Seek(o.handle, to);
                if (o.file < 0) continue;
                ASSERT_FALSE(s.carry);
                o.pos = to;
            } else if (op == 4 && model.count(file)) {
                ASSERT_FALSE(Delete(path).carry) << "seed " << seed << " step " << step;
                model.erase(file);
                for (Held& o : open)
                    if (o.file == file) o.file = -1;
            } else if (op == 5 && model.count(file)) {
                const std::string fresh = "R" + std::to_string(++renames) + ".DAT";
                ASSERT_FALSE(Rename(path, "A:\\" + fresh).carry) << "seed " << seed << " step " << step;
                names[file] = fresh;
            } else if (!open.empty() && rng() % 2) {
                size_t i = rng() % open.size();
                Reply c = Close(open[i].handle);
                EXPECT_EQ(c.carry, open[i].file < 0) << "seed " << seed << " step " << step;
                open.erase(open.begin() + static_cast<long>(i));
            }
        }
        for (const Held& o : open) Close(o.handle);
        ExpectClean();
        for (const auto& entry : model) {
            const std::string got = Mtype(names[entry.first]);
            EXPECT_TRUE(got == entry.second) << "seed " << seed << " " << names[entry.first] << ": " << got.size()
                                             << " bytes read back, " << entry.second.size() << " written";
        }
    }
}

}  // namespace

namespace {

// Odd name forms through every name operation: each is a DOS error or acts inside the image,
// which stays clean.
TEST_F(FatImageDrive, OddNamesOnEveryOperation) {
    ASSERT_FALSE(MkDir("A:\\SUB").carry);
    const std::string deep = "A:\\" + std::string(20, 'D') + "\\" + std::string(40, 'E') + "\\" + std::string(30, 'F');
    const std::string names[] = {
        "A:\\.EXT", "A:\\SUB\\..\\..\\..\\UP.TXT", "A:..\\..\\X.TXT", deep, "A:\\A.B.C", "A:\\TDOT.", "A:\\TDOT..",
        std::string("A:\\") + static_cast<char>(0xE5), "A:\\SUB\\\\X", "A:\\SUB\\.", "A:\\   ", "A:\\*.*",
    };
    for (const std::string& n : names) {
        const std::string other = "A:\\OTHER.TXT";
        Reply c = Create(n);
        if (!c.carry) Close(c.ax);
        Reply o = Open(n);
        if (!o.carry) Close(o.ax);
        Rename(n, other);
        Rename(other, n);
        MkDir(n);
        Named(0x3B00, n);  // chdir
        Named(0x3B00, "A:\\");
        Named(0x4E00, n, 0x16);  // find first
        Named(0x4300, n);  // attributes
        Named(0x4301, n, 0);
        Named(0x3A00, n);  // rmdir
        Delete(n);
        Delete(other);
    }
    ExpectClean();
}

}  // namespace
