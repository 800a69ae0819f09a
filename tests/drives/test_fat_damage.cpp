// Damaged FAT images: corrupt boot sectors, looping and out-of-range chains, directory entries
// with bad names and clusters. Each mounts with an error or reads as a DOS error; none hangs or
// crashes. A short fuzzing pass throws random bytes over a valid image.
#include <chrono>
#include <fstream>
#include <random>

#include "drive_support.h"

using namespace drivetest;

namespace {

std::string Slurp(const std::string& path) { return ReadHost(path); }

void Spill(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

void Put16(std::string& img, size_t at, uint16_t v) {
    img[at] = static_cast<char>(v);
    img[at + 1] = static_cast<char>(v >> 8);
}

class FatDamage : public DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        ASSERT_TRUE(ToolsPresent());
        image = tmp.file("floppy.img");
        std::string out;
        ASSERT_EQ(Shell("mkfs.fat -C -F 12 " + ShellWord(image) + " 1440", &out), 0) << out;
        tmp.write("a.txt", Pattern(3000, 5));
        ASSERT_EQ(Shell("mcopy -i " + ShellWord(image) + " " + ShellWord(tmp.file("a.txt")) + " ::A.TXT", &out), 0) << out;
        ASSERT_EQ(Shell("mmd -i " + ShellWord(image) + " ::SUB", &out), 0) << out;
        ASSERT_EQ(Shell("mcopy -i " + ShellWord(image) + " " + ShellWord(tmp.file("a.txt")) + " ::SUB/B.TXT", &out), 0) << out;
        pristine = Slurp(image);
    }

    // Layout of the mkfs.fat 1.44 MB floppy.
    static constexpr size_t kFat = 512, kRoot = 512 * 19, kData = 512 * 33;

    uint16_t Fat12(const std::string& img, uint32_t c) {
        size_t at = kFat + c + c / 2;
        uint16_t v = static_cast<uint16_t>(static_cast<uint8_t>(img[at]) | (static_cast<uint8_t>(img[at + 1]) << 8));
        return (c & 1) ? v >> 4 : v & 0xFFF;
    }
    void SetFat12(std::string& img, uint32_t c, uint16_t value) {
        for (size_t copy = 0; copy < 2; ++copy) {
            size_t at = kFat + copy * 9 * 512 + c + c / 2;
            uint16_t v = static_cast<uint16_t>(static_cast<uint8_t>(img[at]) | (static_cast<uint8_t>(img[at + 1]) << 8));
            v = (c & 1) ? static_cast<uint16_t>((v & 0x000F) | (value << 4)) : static_cast<uint16_t>((v & 0xF000) | value);
            Put16(img, at, v);
        }
    }
    // Root entry index of the 11-byte name.
    size_t RootEntry(const std::string& img, const char* name11) {
        for (size_t i = 0; i < 224; ++i)
            if (img.compare(kRoot + i * 32, 11, name11) == 0) return kRoot + i * 32;
        return std::string::npos;
    }

    fatDrive* Mount(const std::string& img) {
        Spill(image, img);
        delete Drives[0];
        Drives[0] = nullptr;
        fatDrive* d = new fatDrive(image.c_str(), 0, 0, 0, 0, 0);
        if (!d->mounted) {
            delete d;
            return nullptr;
        }
        Drives[0] = d;
        ops = Ops{d, 0};
        return d;
    }

    TempDir tmp;
    std::string image, pristine;
    Ops ops{nullptr, 0};
};

TEST_F(FatDamage, CorruptBootSectorsAreRefused) {
    struct Case {
        const char* name;
        size_t offset;
        int width;  // 1 or 2 bytes
        uint16_t value;
    } cases[] = {
        {"zero bytes per sector", 0x0B, 2, 0},
        {"odd bytes per sector", 0x0B, 2, 1000},
        {"zero sectors per cluster", 0x0D, 1, 0},
        {"zero reserved sectors", 0x0E, 2, 0},
        {"zero FATs", 0x10, 1, 0},
        {"zero root entries", 0x11, 2, 0},
        {"zero sectors per FAT", 0x16, 2, 0},
        {"FATs larger than the volume", 0x16, 2, 0xFFFF},
        {"reserved area larger than the volume", 0x0E, 2, 0xFFFF},
        {"volume larger than the image", 0x13, 2, 5000},
        {"zero sectors per track", 0x18, 2, 0},
        {"more sectors per track than the disk", 0x18, 2, 99},
        {"zero heads", 0x1A, 2, 0},
        {"more heads than the disk", 0x1A, 2, 200},
    };
    for (const Case& c : cases) {
        std::string img = pristine;
        if (c.width == 1)
            img[c.offset] = static_cast<char>(c.value);
        else
            Put16(img, c.offset, c.value);
        EXPECT_EQ(Mount(img), nullptr) << c.name;
    }
    // Zero 16-bit and 32-bit totals.
    std::string img = pristine;
    Put16(img, 0x13, 0);
    Put16(img, 0x20, 0);
    Put16(img, 0x22, 0);
    EXPECT_EQ(Mount(img), nullptr) << "zero total sectors";
    // An image cut short of its volume.
    EXPECT_EQ(Mount(pristine.substr(0, 400 * 1024)), nullptr) << "truncated image";
    EXPECT_EQ(Mount(std::string()), nullptr) << "empty image";
    EXPECT_NE(Mount(pristine), nullptr) << "the undamaged image";
}

TEST_F(FatDamage, LoopingAndOutOfRangeChainsEnd) {
    std::string img = pristine;
    size_t a = RootEntry(img, "A       TXT");
    ASSERT_NE(a, std::string::npos);
    uint16_t first = static_cast<uint16_t>(static_cast<uint8_t>(img[a + 26]) | (static_cast<uint8_t>(img[a + 27]) << 8));
    // A: its second cluster links back to the first; the size claims more than the volume holds
    // (2 MB against 2847 clusters of 512 bytes), so only the bound by the cluster count ends it.
    uint16_t second = Fat12(img, first);
    ASSERT_GE(second, 2);
    SetFat12(img, second, first);
    img[a + 28] = 0;
    img[a + 29] = 0;
    img[a + 30] = 0x20;
    img[a + 31] = 0;
    // SUB's directory cluster loops onto itself.
    size_t sub = RootEntry(img, "SUB        ");
    ASSERT_NE(sub, std::string::npos);
    uint16_t subClust = static_cast<uint16_t>(static_cast<uint8_t>(img[sub + 26]) | (static_cast<uint8_t>(img[sub + 27]) << 8));
    SetFat12(img, subClust, subClust);
    fatDrive* d = Mount(img);
    ASSERT_NE(d, nullptr);
    uint16_t bps, total, freec;
    uint8_t spc;
    ASSERT_TRUE(d->AllocationInfo(&bps, &spc, &total, &freec));
    EXPECT_LE(freec, total);
    auto start = std::chrono::steady_clock::now();
    std::string data;
    ASSERT_TRUE(ops.ReadFile("A.TXT", data));
    // The loop repeats the two clusters it holds, the walk cut after as many steps as the volume
    // has clusters.
    EXPECT_LE(data.size(), (static_cast<size_t>(total) + 1) * bps * spc);
    ASSERT_GE(data.size(), 1024u);
    EXPECT_TRUE(data.compare(0, 1024, Pattern(3000, 5), 0, 1024) == 0);
    EXPECT_TRUE(data.compare(1024, 1024, Pattern(3000, 5), 0, 1024) == 0);
    std::vector<std::string> listed = ops.List("SUB");
    EXPECT_FALSE(listed.empty());
    // Deleting the looping file frees its clusters once and stops.
    EXPECT_TRUE(d->FileUnlink("A.TXT"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    // Links beyond the volume end the chain where they stand, also where the image goes on: the
    // volume claims 2000 of its 2880 sectors (1967 clusters), and the link names cluster A00h,
    // whose sector 2591 the image holds.
    img = pristine;
    Put16(img, 0x13, 2000);
    SetFat12(img, first, 0xA00);
    const size_t beyond = kData + (0xA00 - 2) * 512;
    ASSERT_LT(beyond + 512, img.size());
    img.replace(beyond, 512, std::string(512, 'Z'));
    d = Mount(img);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(ops.ReadFile("A.TXT", data));
    EXPECT_TRUE(data == Pattern(3000, 5).substr(0, 512)) << data.size();
    // Writing past the break cannot grow the file: a short write, not a crash.
    int s = ops.Open("A.TXT", 2);
    ASSERT_GE(s, 0);
    ASSERT_TRUE(ops.Seek(s, 0, DOS_SEEK_END));
    uint16_t n = 4;
    EXPECT_TRUE(Files[s]->Write(reinterpret_cast<const uint8_t*>("more"), &n));
    EXPECT_EQ(n, 0);
    ops.Close(s);
}

TEST_F(FatDamage, BadEntriesReadAsDosErrors) {
    std::string img = pristine;
    size_t a = RootEntry(img, "A       TXT");
    size_t sub = RootEntry(img, "SUB        ");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(sub, std::string::npos);
    Put16(img, a + 26, 0xFFF0);    // first cluster beyond the volume
    Put16(img, sub + 26, 0x0FF0);  // directory cluster beyond the volume
    // A third entry whose name holds control bytes and whose cluster is 1.
    size_t bad = kRoot + 10 * 32;
    img.replace(bad, 32, std::string("\x01\x02" "BAD   TXT\x20", 12) + std::string(20, '\0'));
    Put16(img, bad + 26, 1);
    img[bad + 28] = 0x40;
    fatDrive* d = Mount(img);
    ASSERT_NE(d, nullptr);
    dos.error_code = 0;
    EXPECT_LT(ops.Open("A.TXT", 0), 0);
    EXPECT_EQ(dos.error_code, DOSERR_ACCESS_DENIED);
    EXPECT_FALSE(d->TestDir("SUB"));
    DOS_DTA dta(kSearchDta);
    dta.SetupSearch(0, 0x16, "*.*");
    dos.error_code = 0;
    EXPECT_FALSE(d->FindFirst("SUB", dta, false));
    EXPECT_EQ(dos.error_code, DOSERR_PATH_NOT_FOUND);
    EXPECT_LT(ops.Open("SUB\\B.TXT", 0), 0);
    // The damaged entries list, and deleting them frees nothing outside the volume.
    std::vector<std::string> names = ops.List("");
    EXPECT_NE(std::find(names.begin(), names.end(), "A.TXT"), names.end());
    EXPECT_TRUE(d->FileUnlink("A.TXT"));
    uint16_t bps, total, freec;
    uint8_t spc;
    ASSERT_TRUE(d->AllocationInfo(&bps, &spc, &total, &freec));
    EXPECT_LE(freec, total);
}

TEST_F(FatDamage, CloseWritesBackOnlyWhatChanged) {
    fatDrive* d = Mount(pristine);
    ASSERT_NE(d, nullptr);
    // One handle truncates the file; another, opened before, only read. Its close must not
    // bring the old sector back into clusters now used by a new file.
    int reader = ops.Open("A.TXT", 2);
    ASSERT_GE(reader, 0);
    int w = ops.Open("A.TXT", 2);
    ASSERT_GE(w, 0);
    uint16_t zero = 0;
    ASSERT_TRUE(Files[w]->Write(nullptr, &zero));
    ops.Close(w);
    ASSERT_TRUE(ops.WriteFile("NEW.TXT", std::string(3000, 'N')));
    ops.Close(reader);
    std::string back;
    ASSERT_TRUE(ops.ReadFile("NEW.TXT", back));
    EXPECT_EQ(back, std::string(3000, 'N'));
}

TEST_F(FatDamage, RandomBytesNeverHangOrCrash) {
    // A small volume keeps the pass short: 160 KB, FAT12.
    std::string small = tmp.file("small.img");
    std::string out;
    ASSERT_EQ(Shell("mkfs.fat -C -F 12 -g 1/8 " + ShellWord(small) + " 160", &out), 0) << out;
    ASSERT_EQ(Shell("mcopy -i " + ShellWord(small) + " " + ShellWord(tmp.file("a.txt")) + " ::A.TXT", &out), 0) << out;
    ASSERT_EQ(Shell("mmd -i " + ShellWord(small) + " ::SUB", &out), 0) << out;
    ASSERT_EQ(Shell("mcopy -i " + ShellWord(small) + " " + ShellWord(tmp.file("a.txt")) + " ::SUB/B.TXT", &out), 0) << out;
    const std::string base = Slurp(small);
    image = small;
    std::mt19937 rng(12345);
    auto start = std::chrono::steady_clock::now();
    unsigned mounted = 0, cases = 0;
    const std::string payload = Pattern(2500, 9);
    for (; cases < 3000; ++cases) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) break;
        std::string img = base;
        // Mostly the metadata at the front: boot sector, FATs, root directory.
        unsigned hits = 1 + rng() % 24;
        for (unsigned h = 0; h < hits; ++h) {
            size_t at = (rng() % 4 == 0) ? rng() % img.size() : rng() % (512 * 12);
            img[at] = static_cast<char>(rng());
        }
        fatDrive* d = Mount(img);
        if (!d) continue;
        ++mounted;
        SCOPED_TRACE("case " + std::to_string(cases));
        uint16_t bps, total, freec;
        uint8_t spc;
        ASSERT_TRUE(d->AllocationInfo(&bps, &spc, &total, &freec));
        // What the volume can hold at most: no listing or file gives more.
        const size_t volumeBytes = static_cast<size_t>(total + 1) * bps * spc;
        for (const char* dir : {"", "SUB"}) {
            const std::vector<std::string> names = ops.List(dir);
            EXPECT_LE(names.size(), volumeBytes / 32) << "a listing of \"" << dir << "\" that does not end";
            for (const std::string& name : names) {
                std::string path = std::string(dir) + (dir[0] ? "\\" : "") + name;
                std::string data;
                ops.ReadFile(path.c_str(), data);
                EXPECT_LE(data.size(), volumeBytes) << path;
            }
        }
        // A new file either fails or reads back as written.
        int s = ops.Create("NEW.TXT");
        if (s >= 0) {
            const bool written = ops.Write(s, payload) && ops.Seek(s, 100, DOS_SEEK_SET) && ops.Write(s, payload);
            ops.Close(s);
            std::string back;
            if (written && ops.ReadFile("NEW.TXT", back)) {
                const std::string expected = payload.substr(0, 100) + payload;
                EXPECT_TRUE(back == expected) << "NEW.TXT gives " << back.size() << " bytes of " << expected.size();
            }
        }
        d->MakeDir("NEWDIR");
        ops.WriteFile("NEWDIR\\X.TXT", "x");
        d->FileUnlink("NEWDIR\\X.TXT");
        d->RemoveDir("NEWDIR");
        d->Rename("A.TXT", "SUB\\C.TXT");
        d->FileUnlink("SUB\\B.TXT");
        ASSERT_TRUE(d->AllocationInfo(&bps, &spc, &total, &freec));
        EXPECT_LE(freec, total);
    }
    EXPECT_GE(cases, 500u);
    EXPECT_GT(mounted, cases / 4) << "most damage should still mount";
}

}  // namespace
