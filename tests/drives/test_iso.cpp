// The ISO image drive over images made with xorriso at test time: names, directory walks, file
// data across sectors, the four sector layouts, and damaged images that must fail cleanly.
#include <functional>
#include <map>
#include <random>

#include "drive_support.h"

using namespace drivetest;

namespace {

// The shell's own lookup exits with 0 only when it finds the program, so nothing of xorriso runs
// here.
bool XorrisoPresent() { return Shell("command -v xorriso") == 0; }

std::string ReadBytes(const std::string& path) { return ReadHost(path); }

// The ASSERT macros need a function that returns void. A failure in one leaves only this helper,
// so the calling test goes on and reports what it meets next.
void WriteBytes(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    fclose(f);
}

// The 2048-byte sectors of an image re-stored with a prefix and suffix per sector, as raw
// mode-1 (16 + 2048 + 288), mode-2 form-1 (24 + 2048 + 280) or 2336-byte mode-2 (8 + 2048 + 280)
// images hold them; the padding bytes are noise so that a wrong offset shows.
std::string Restore(const std::string& iso, unsigned size, unsigned prefix) {
    std::string out;
    // One noise block as long as a stored sector serves for both ends: with size 2352 and prefix
    // 16, bytes 0-15 go in front and the 288 bytes from 2064 on go behind. A size below prefix +
    // 2048 would make the unsigned subtraction wrap.
    std::string noise = Pattern(size, 99);
    for (size_t at = 0; at < iso.size(); at += 2048) {
        out.append(noise, 0, prefix);
        out.append(iso, at, 2048);
        out.append(noise, prefix + 2048, size - prefix - 2048);
    }
    return out;
}

// Builds a small source tree and an ISO image of it afresh for each test. Tests reach the image
// through Mount, which puts the drive in slot 3, the letter D:.
class IsoDrive : public DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        // A skip in SetUp returns at once and keeps the test body from running, so no test sees an
        // empty image path.
        if (!XorrisoPresent()) GTEST_SKIP() << "xorriso missing";
        src = tmp.path() + "/src";
        ASSERT_EQ(Shell("mkdir -p " + ShellWord(src + "/SUB/DEEP/DEEPER") + " " + ShellWord(src + "/EMPTY")), 0);
        // 100000 bytes are 48 sectors of 2048 and 1696 bytes more, so the file ends inside a
        // sector and its end must come from the recorded size.
        big = Pattern(100000, 7);
        WriteBytes(src + "/SUB/DEEP/BIG.BIN", big);
        WriteBytes(src + "/README.TXT", "read me\r\n");
        // Too long for 8.3 on both sides of the dot; the drive must show it as LONGFILE.DAT.
        WriteBytes(src + "/longfilename.data", "long");
        WriteBytes(src + "/FILE", "plain");
        WriteBytes(src + "/SUB/DEEP/DEEPER/LEAF.TXT", "leaf");
        // Enough files in one directory to spread its records over more than one sector.
        for (int i = 0; i < 80; ++i) WriteBytes(src + "/SUB/F" + std::to_string(i) + ".DAT", std::to_string(i));
        iso = tmp.path() + "/disc.iso";
        std::string log;
        // The -l option lets the image keep names longer than 8.3, which leaves the shortening to
        // the drive under test.
        ASSERT_EQ(Shell("xorriso -as mkisofs -quiet -l -V CDLABEL -o " + ShellWord(iso) + " " + ShellWord(src), &log), 0) << log;
    }

    // Returns null, with the drive deleted, when the constructor reports an error. On success the
    // pointer in Drives[3] is overwritten without a look at the old one, so a test that mounts
    // several images in turn unmounts and clears the slot between them.
    isoDrive* Mount(const std::string& image, int* errorOut = nullptr) {
        // Starts as a failure, so a constructor that never sets it does not pass for a good mount.
        int error = -1;
        auto* drive = new isoDrive('D', image.c_str(), 0xF8, error);
        if (errorOut) *errorOut = error;
        if (error) {
            delete drive;
            return nullptr;
        }
        Drives[3] = drive;
        return drive;
    }

    TempDir tmp;
    std::string src, iso, big;
};

TEST_F(IsoDrive, NamesListingsAndLabel) {
    isoDrive* cd = Mount(iso);
    ASSERT_TRUE(cd);
    Ops ops{cd, 3};
    EXPECT_EQ(ops.List(""), (std::vector<std::string>{"EMPTY", "FILE", "LONGFILE.DAT", "README.TXT", "SUB"}));
    EXPECT_STREQ(cd->GetLabel(), "CDLABEL");
    EXPECT_EQ(std::string(cd->GetInfo()), "isoDrive " + iso);

    // The root lists no dot entries; a subdirectory lists both.
    DOS_DTA dta(kSearchDta);
    dta.SetupSearch(3, 0x16, "*.*");
    std::vector<std::string> raw;
    // Goes to the drive itself because ops.List leaves the dot entries out, as the listing of
    // sub/deep below shows.
    for (bool ok = cd->FindFirst("EMPTY", dta, false); ok; ok = cd->FindNext(dta)) {
        char name[DOS_NAMELENGTH_ASCII];
        uint32_t size;
        uint16_t date, time;
        uint8_t attr;
        dta.GetResult(name, size, date, time, attr);
        raw.push_back(name);
        EXPECT_EQ(attr, DOS_ATTR_DIRECTORY);
    }
    EXPECT_EQ(raw, (std::vector<std::string>{".", ".."}));
    // Still the code left by the FindNext that ended the loop, so this check has to come before
    // the next search.
    EXPECT_EQ(dos.error_code, DOSERR_NO_MORE_FILES);

    // The records of SUB span sectors.
    EXPECT_EQ(ops.List("SUB", 0x16, "F*.DAT").size(), 80u);
    EXPECT_EQ(ops.List("sub/deep"), (std::vector<std::string>{"BIG.BIN", "DEEPER"}));

    // The volume bit alone asks for the label. The 0x16 searches lack that bit, which is why
    // CDLABEL is not in the root listing above.
    dta.SetupSearch(3, 0x08, "*.*");
    ASSERT_TRUE(cd->FindFirst("", dta, false));
    char name[DOS_NAMELENGTH_ASCII];
    uint32_t size;
    uint16_t date, time;
    uint8_t attr;
    dta.GetResult(name, size, date, time, attr);
    EXPECT_STREQ(name, "CDLABEL");
    EXPECT_EQ(attr, DOS_ATTR_VOLUME);

    // Cleared first so that the check below sees the code of this search and not one left over.
    dos.error_code = 0;
    dta.SetupSearch(3, 0x16, "*.*");
    EXPECT_FALSE(cd->FindFirst("NOWHERE", dta, false));
    EXPECT_EQ(dos.error_code, DOSERR_PATH_NOT_FOUND);

    uint16_t bytes, total, free;
    uint8_t per;
    ASSERT_TRUE(cd->AllocationInfo(&bytes, &per, &total, &free));
    EXPECT_EQ(bytes, 2048);
    EXPECT_EQ(free, 0);
}

TEST_F(IsoDrive, PathsAttributesAndReadOnly) {
    isoDrive* cd = Mount(iso);
    ASSERT_TRUE(cd);
    // The attribute 0x21 is read-only plus archive, and 0x31 adds the directory bit 0x10. The
    // paths vary case, slash direction, doubled separators and a trailing dot, which must all lead
    // to the same entry; README.TXT/X treats a file as a folder and must not be found.
    struct Case {
        const char* path;
        bool dir;
        bool file;
        uint16_t attr;
    } cases[] = {
        {"README.TXT", false, true, 0x21},   {"readme.txt", false, true, 0x21},
        {"LONGFILE.DAT", false, true, 0x21}, {"FILE", false, true, 0x21},
        {"FILE.", false, true, 0x21},        {"SUB", true, false, 0x31},
        {"sub\\deep/DEEPER", true, false, 0x31}, {"SUB/DEEP/DEEPER/LEAF.TXT", false, true, 0x21},
        {"SUB\\\\DEEP\\BIG.BIN", false, true, 0x21}, {"MISSING", false, false, 0},
        {"README.TXT/X", false, false, 0},   {"", true, false, 0x31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(cd->TestDir(c.path), c.dir);
        EXPECT_EQ(cd->FileExists(c.path), c.file);
        // Preset to a value no case expects: for the two missing paths GetFileAttr must both fail
        // and store 0.
        uint16_t attr = 0xFFFF;
        EXPECT_EQ(cd->GetFileAttr(c.path, &attr), c.dir || c.file);
        EXPECT_EQ(attr, c.attr);
    }
    FileStat_Block st;
    ASSERT_TRUE(cd->FileStat("SUB/DEEP/BIG.BIN", &st));
    EXPECT_EQ(st.size, big.size());
    // The top seven bits of a DOS date count years from 1980, so 2020 or later means at least 40.
    EXPECT_GE(st.date >> 9, 2020 - 1980) << "a year from the image's making";

    Ops ops{cd, 3};
    dos.error_code = 0;
    // Mode 1 asks for writing only and is denied. Mode 2, further down, is accepted, and there the
    // write itself fails.
    EXPECT_LT(ops.Open("README.TXT", 1), 0);
    EXPECT_EQ(dos.error_code, DOSERR_ACCESS_DENIED);
    EXPECT_LT(ops.Create("NEW.TXT"), 0);
    EXPECT_FALSE(cd->FileUnlink("README.TXT"));
    EXPECT_FALSE(cd->MakeDir("X"));
    EXPECT_FALSE(cd->RemoveDir("SUB"));
    EXPECT_FALSE(cd->Rename("FILE", "FILE2"));
    EXPECT_LT(ops.Open("SUB", 0), 0) << "a directory does not open";
    int s = ops.Open("README.TXT", 2);
    ASSERT_GE(s, 0) << "read-write opens read-only";
    EXPECT_FALSE(ops.Write(s, "x"));
    EXPECT_EQ(Files[s]->GetInformation(), 0x40);
    EXPECT_EQ(ops.ReadAll(s), "read me\r\n");
    ops.Close(s);
}

TEST_F(IsoDrive, FileDataAcrossSectorsAndSeeks) {
    isoDrive* cd = Mount(iso);
    ASSERT_TRUE(cd);
    Ops ops{cd, 3};
    int s = ops.Open("SUB\\DEEP\\BIG.BIN", 0);
    ASSERT_GE(s, 0);
    // Odd-sized reads cross sector ends at every phase.
    std::string got;
    std::vector<uint8_t> buf(3000);
    for (;;) {
        // The count goes in as the size wanted and comes back as the size read, so it is set again
        // on each round. 128 full reads give 99456 bytes, the next gives 544, and the one after
        // gives 0 and ends the loop.
        uint16_t n = 777;
        ASSERT_TRUE(Files[s]->Read(buf.data(), &n));
        if (!n) break;
        got.append(reinterpret_cast<char*>(buf.data()), n);
    }
    EXPECT_TRUE(got == big) << "whole file read back";

    // The cases run in order on one handle, so each DOS_SEEK_CUR depends on the row before: 2047 +
    // 2 = 2049, and 100000 - 4096 = 95904. Offsets from the current position and from the end are
    // signed. An offset from the start is unsigned, so 0xFFFF0000 is far beyond the file and stops
    // at its end, as 200000 does.
    struct SeekCase {
        uint32_t pos;
        uint32_t type;
        uint32_t expect;
    } seeks[] = {
        {2047, DOS_SEEK_SET, 2047},        {2, DOS_SEEK_CUR, 2049},
        // -1 from the end is the last byte, as on any DOS file.
        {0xFFFFFFFFu, DOS_SEEK_END, 99999}, {200000, DOS_SEEK_SET, 100000},
        {0xFFFFF000u, DOS_SEEK_CUR, 100000 - 4096}, {0xFFFF0000u, DOS_SEEK_SET, 100000},
        {0, DOS_SEEK_END, 100000},
    };
    for (const SeekCase& c : seeks) {
        uint32_t out = 0;
        EXPECT_TRUE(ops.Seek(s, c.pos, c.type, &out));
        EXPECT_EQ(out, c.expect) << c.pos << " from " << c.type;
    }
    uint32_t out = 0;
    // 3 is none of the three seek origins and must be refused.
    EXPECT_FALSE(ops.Seek(s, 0, 3, &out));
    // The 200 bytes from 4000 straddle the sector end at 4096: 96 come from one sector and 104
    // from the next.
    ASSERT_TRUE(ops.Seek(s, 4000, DOS_SEEK_SET));
    uint16_t n = 200;
    ASSERT_TRUE(Files[s]->Read(buf.data(), &n));
    ASSERT_EQ(n, 200);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), 200), big.substr(4000, 200));
    ASSERT_TRUE(ops.Seek(s, 0, DOS_SEEK_END));
    n = 10;
    // Reading at the end is a success with a count of 0, the DOS sign for end of file, and not an
    // error.
    EXPECT_TRUE(Files[s]->Read(buf.data(), &n));
    EXPECT_EQ(n, 0) << "a read at the end gives nothing";
    ops.Close(s);
}

TEST_F(IsoDrive, SectorLayouts) {
    const std::string plain = ReadBytes(iso);
    struct Layout {
        const char* name;
        unsigned size;
        unsigned prefix;
        bool mode2;
    } layouts[] = {{"raw mode 1", 2352, 16, false}, {"mode 2 (2336)", 2336, 24, true}, {"raw mode 2", 2352, 24, true}};
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        std::string path = tmp.path() + "/layout.bin";
        WriteBytes(path, Restore(plain, l.size, l.prefix));
        isoDrive* cd = Mount(path);
        ASSERT_TRUE(cd);
        // SubUnit is the drive's index into the shared table of image devices; through it the test
        // sees what layout the device detected.
        CDROM_Interface_Image* device = CDROM_Interface_Image::images[cd->SubUnit()];
        ASSERT_TRUE(device);
        ASSERT_GE(device->Tracks().size(), 2u);
        EXPECT_EQ(device->Tracks()[0].sectorSize, static_cast<int>(l.size));
        EXPECT_EQ(device->Tracks()[0].mode2, l.mode2);
        Ops ops{cd, 3};
        std::string data;
        ASSERT_TRUE(ops.ReadFile("SUB/DEEP/BIG.BIN", data));
        EXPECT_TRUE(data == big);
        EXPECT_EQ(cd->UnMount(), 0);
        // Cleared by hand so that nothing reaches the unmounted drive through the slot, and the
        // next round can write layout.bin anew.
        Drives[3] = nullptr;
    }
}

TEST_F(IsoDrive, TrackTableAndSectorReads) {
    isoDrive* cd = Mount(iso);
    ASSERT_TRUE(cd);
    CDROM_Interface_Image* device = CDROM_Interface_Image::images[cd->SubUnit()];
    ASSERT_TRUE(device);
    // A plain image has 2048 bytes per sector, so valid sectors run from 0 to this count less one.
    const int sectors = static_cast<int>(ReadBytes(iso).size() / 2048);
    EXPECT_EQ(device->GetTrack(0), 1);
    EXPECT_EQ(device->GetTrack(sectors - 1), 1);
    EXPECT_EQ(device->GetTrack(sectors), -1) << "the lead-out holds no track";
    EXPECT_EQ(device->GetTrack(-1), -1);
    int first = 0, last = 0;
    SMSF leadOut{};
    ASSERT_TRUE(device->GetAudioTracks(first, last, leadOut));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 1);
    // Disc times count 75 frames to the second and 4500 to the minute, and sector 0 lies at 150
    // frames, or two seconds. The lead-out therefore stands at the sector count plus 150, and
    // track 1 starts at second 2.
    EXPECT_EQ(leadOut.min * 4500 + leadOut.sec * 75 + leadOut.fr, sectors + 150);
    SMSF start{};
    unsigned char attr = 0;
    ASSERT_TRUE(device->GetAudioTrackInfo(1, start, attr));
    EXPECT_EQ(attr, 0x40);
    EXPECT_EQ(start.sec, 2);
    EXPECT_FALSE(device->GetAudioTrackInfo(3, start, attr));
    uint8_t raw[2352];
    EXPECT_FALSE(device->ReadSector(raw, true, 16)) << "no raw sectors in a 2048-byte image";

    // A guest read that runs off the disc copies what it has and fails.
    const PhysPt at = 0x30000;
    mem_writeb(at, 0xAA);
    // The last sector exists and the one after it does not, so a request for two must fail.
    EXPECT_FALSE(device->ReadSectors(at, false, static_cast<unsigned long>(sectors - 1), 2));
    EXPECT_TRUE(device->ReadSectors(at, false, 16, 1));
    // Sector 16 holds the volume descriptor: a type byte, then the letters CD001, so the C lands
    // at offset 1.
    EXPECT_EQ(mem_readb(at + 1), 'C');
    EXPECT_TRUE(device->ReadSectors(at, false, 16, 0));
    // Playing a data track stays stopped.
    device->PlayAudioSector(0, 10);
    // Both flags start as true, so the check passes only if GetAudioStatus really stores a false.
    bool playing = true, paused = true;
    device->GetAudioStatus(playing, paused);
    EXPECT_FALSE(playing);
}

// Byte offsets of a directory's records, walking its first sector.
std::vector<size_t> RecordOffsets(const std::string& img, uint32_t sector) {
    std::vector<size_t> out;
    size_t base = static_cast<size_t>(sector) * 2048;
    // Each record begins with its own length, which leads to the next one; a zero length means the
    // sector holds no more. The length goes through uint8_t because a plain char may be negative
    // from 0x80 up.
    for (size_t off = 0; off < 2048 && img[base + off] != 0;) {
        out.push_back(base + off);
        off += static_cast<uint8_t>(img[base + off]);
    }
    return out;
}

uint32_t Le32(const std::string& s, size_t at) {
    // The casts to uint8_t keep a negative char from spreading its sign over the higher bytes. The
    // last byte is widened to uint32_t before the shift, since a shift by 24 could overflow an
    // int.
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
           static_cast<uint8_t>(s[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}
// ISO 9660 stores these numbers twice, little-endian and then big-endian. Only the first copy
// changes here, so the damages below count on the drive reading that one.
void SetLe32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// What a walk over everything a damaged drive offers saw. The walk's own bounds guard against
// one that never ends.
struct Walk {
    std::map<std::string, std::vector<std::string>> listings;  // per folder walked
    size_t longestListing = 0;
    bool readPastTheImage = false;  // a file gave more than its size or than the image holds
};

Walk ExploreDrive(isoDrive* cd, size_t imageSize) {
    Walk walk;
    Ops ops{cd, 3};
    // A fixed list of folders and no recursion: a directory that loops back to the root cannot
    // make this walk endless.
    const char* dirs[] = {"", "SUB", "SUB/DEEP", "EMPTY", "SUB/DEEP/DEEPER"};
    for (const char* d : dirs) {
        // 0x3F includes the volume bit, so the root listing here starts with the label, unlike the
        // plain listings in the other tests.
        std::vector<std::string> names = ops.List(d, 0x3F);
        // Stored even when empty, so that looking a walked folder up with at() later does not
        // throw.
        walk.listings[d] = names;
        walk.longestListing = std::max(walk.longestListing, names.size());
        for (const std::string& n : names) {
            std::string path = *d ? std::string(d) + "/" + n : n;
            if (cd->FileExists(path.c_str())) {
                int s = ops.Open(path.c_str(), 0);
                if (s >= 0) {
                    uint32_t size = 0;
                    // The size is what the drive itself claims, taken from the seek to the end;
                    // the bytes read below are measured against it.
                    ops.Seek(s, 0, DOS_SEEK_END, &size);
                    ops.Seek(s, 0, DOS_SEEK_SET);
                    std::vector<uint8_t> buf(65535);
                    size_t total = 0;
                    // At most 64 reads of 65535 bytes, about 4 MB, so a file with a huge false
                    // size still lets the walk end.
                    for (int i = 0; i < 64; ++i) {
                        uint16_t len = 65535;
                        if (!Files[s]->Read(buf.data(), &len) || !len) break;
                        total += len;
                    }
                    if (total > size || total > imageSize) walk.readPastTheImage = true;
                    ops.Close(s);
                }
            }
            // The answer does not matter, only that the lookup returns on a damaged entry.
            cd->TestDir(path.c_str());
        }
    }
    return walk;
}

// What every walk over a damaged image must show: listings that end, and no file giving more
// than its size or than the image holds.
void ExpectBoundedWalk(const Walk& w, size_t imageSize) {
    // A directory record takes at least 34 bytes, 33 fixed ones and one of name, so an image
    // cannot hold more entries than its size divided by 34.
    EXPECT_LE(w.longestListing, imageSize / 34) << "a listing that does not end";
    EXPECT_FALSE(w.readPastTheImage);
}

TEST_F(IsoDrive, DamagedDirectoriesFailCleanly) {
    const std::string plain = ReadBytes(iso);
    // The volume descriptor is in sector 16, the root's own record starts at byte 156 of it, and
    // the first sector of the extent is at byte 2 of that record. The damages further down use the
    // same sum, with byte 10 for the length.
    const uint32_t rootSector = Le32(plain, 16 * 2048 + 156 + 2);
    std::vector<size_t> records = RecordOffsets(plain, rootSector);
    ASSERT_GE(records.size(), 5u);
    const size_t firstReal = records[2];  // after "." and ".."
    // The last record in the first sector of SUB, whose records fill more than one sector.
    size_t subLast = 0;
    // The name starts at byte 33 of a record. SUB is the only root entry that begins with these
    // letters, so comparing three bytes is enough.
    for (size_t r : records)
        if (plain.compare(r + 33, 3, "SUB") == 0)
            subLast = RecordOffsets(plain, Le32(plain, r + 2)).back();
    ASSERT_NE(subLast, 0u);
    // The damage below sets this record's length to 255. That crosses the sector end only if the
    // record starts late enough, so the test makes sure of it first.
    ASSERT_GT(subLast % 2048 + 255, 2048u) << "the record could not reach past its sector";
    // Byte 32 holds the name's length. The image stores a version after a semicolon, which
    // listings do not show, so it is cut off before the comparison.
    std::string subLastName = plain.substr(subLast + 33, static_cast<uint8_t>(plain[subLast + 32]));
    subLastName = subLastName.substr(0, subLastName.find(';'));

    // The undamaged image is walked first, and most expected listings are built from that result,
    // so a damage shows only in what it changes.
    isoDrive* whole = Mount(iso);
    ASSERT_TRUE(whole);
    const Walk intact = ExploreDrive(whole, plain.size());
    ASSERT_EQ(whole->UnMount(), 0);
    Drives[3] = nullptr;
    // The label is no directory record, so it is still listed when no entry of the root can be
    // reached.
    const std::vector<std::string> labelOnly = {"CDLABEL"};
    std::vector<std::string> subWithout = intact.listings.at("SUB");
    ASSERT_EQ(std::count(subWithout.begin(), subWithout.end(), subLastName), 1) << subLastName;
    subWithout.erase(std::find(subWithout.begin(), subWithout.end(), subLastName));
    std::vector<std::string> renamedFirst = intact.listings.at("");
    renamedFirst[1] = "AAAAAAAA";  // EMPTY, the first record, after the label
    // The listings come sorted. AAAAAAAA belongs in front of CDLABEL, while EMPTY stood behind it.
    std::sort(renamedFirst.begin(), renamedFirst.end());
    std::vector<std::string> rootBelowItself = intact.listings.at("");
    rootBelowItself.erase(rootBelowItself.begin());  // no label below the root

    // What the walk lists after each damage: the root, and one folder below it ("" when the
    // folder must be as on the intact image).
    struct Damage {
        const char* name;
        // Gets the image to change, the byte offset of the root directory and that of its first
        // real record. A damage that needs another place, such as the last record of SUB, captures
        // it.
        std::function<void(std::string& img, size_t root, size_t record)> apply;
        std::vector<std::string> root;
        const char* folder;
        std::vector<std::string> listed;
    } damages[] = {
        {"root extent far beyond the image",
         [](std::string& img, size_t, size_t) { SetLe32(img, 16 * 2048 + 156 + 2, 0x7FFFFFF0); }, labelOnly, "SUB",
         {}},
        {"root length of four gigabytes",
         [](std::string& img, size_t, size_t) { SetLe32(img, 16 * 2048 + 156 + 10, 0xFFFFFFFF); },
         intact.listings.at(""), "SUB", intact.listings.at("SUB")},
        {"root extent at the top of the sector space",
         [](std::string& img, size_t, size_t) {
             // From sector 0xFFFFFFFF a 32-bit sector number wraps to 0 at the next step, and the
             // length of 0xFFFFFFFF asks for many such steps.
             SetLe32(img, 16 * 2048 + 156 + 2, 0xFFFFFFFF);
             SetLe32(img, 16 * 2048 + 156 + 10, 0xFFFFFFFF);
         },
         labelOnly, "SUB", {}},
        // Skipped: the walk goes on in the folder's next sector.
        {"record that claims to reach past its sector",
         [subLast](std::string& img, size_t, size_t) { img[subLast] = '\xFF'; }, intact.listings.at(""), "SUB",
         subWithout},
        {"zero-length record", [](std::string& img, size_t, size_t r) { img[r] = 0; }, labelOnly, "SUB", {}},
        {"identifier longer than its record", [](std::string& img, size_t, size_t r) { img[r + 32] = '\xF0'; },
         labelOnly, "SUB", {}},
        {"name without terminator, all bytes used",
         [](std::string& img, size_t, size_t r) {
             uint8_t len = static_cast<uint8_t>(img[r]);
             // Beyond the 33 fixed bytes the whole record becomes name, leaving no room for an end
             // mark. The drive must go by the length and cut the run of A to eight letters.
             img[r + 32] = static_cast<char>(len - 33);
             for (size_t i = 33; i < len; ++i) img[r + i] = 'A';
         },
         renamedFirst, "SUB/DEEP", intact.listings.at("SUB/DEEP")},
        {"subdirectory whose extent is the root (a loop)",
         [](std::string& img, size_t root, size_t) {
             // Byte 25 holds the flags, with 2 for a directory. The entries for the folder itself
             // and its parent have names of one byte, so the length test leaves them alone and
             // only EMPTY and SUB are turned to the root.
             for (size_t r : RecordOffsets(img, static_cast<uint32_t>(root / 2048)))
                 if ((img[r + 25] & 2) && img[r + 32] > 1) SetLe32(img, r + 2, static_cast<uint32_t>(root / 2048));
         },
         intact.listings.at(""), "EMPTY", rootBelowItself},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::string img = plain;
        d.apply(img, static_cast<size_t>(rootSector) * 2048, firstReal);
        std::string path = tmp.path() + "/damaged.iso";
        WriteBytes(path, img);
        isoDrive* cd = Mount(path);
        // These damages leave the descriptor's signature intact, so the mount must succeed and the
        // harm may show only in the walk.
        ASSERT_TRUE(cd);
        const Walk w = ExploreDrive(cd, img.size());
        ExpectBoundedWalk(w, img.size());
        EXPECT_EQ(w.listings.at(""), d.root);
        EXPECT_EQ(w.listings.at(d.folder), d.listed) << d.folder;
        EXPECT_EQ(cd->UnMount(), 0);
        Drives[3] = nullptr;
    }
    // Without its volume descriptor the image is no disc.
    std::string img = plain;
    // Breaks the first letter of CD001, the mark by which a volume descriptor is known.
    img[16 * 2048 + 1] = 'X';
    WriteBytes(tmp.path() + "/damaged.iso", img);
    int error = 0;
    EXPECT_EQ(Mount(tmp.path() + "/damaged.iso", &error), nullptr);
    EXPECT_NE(error, 0);
}

TEST_F(IsoDrive, FuzzedImagesNeverCrash) {
    const std::string plain = ReadBytes(iso);
    const uint32_t rootSector = Le32(plain, 16 * 2048 + 156 + 2);
    // The fixed seed gives the same damage on each run, so a failing round can be repeated by its
    // number.
    std::mt19937 rng(1234);
    std::string path = tmp.path() + "/fuzz.iso";
    for (int round = 0; round < 60; ++round) {
        std::string img = plain;
        // Flip bytes in the descriptor and in the first directory sectors, where the walks look.
        for (int i = 0; i < 24; ++i) {
            size_t area = rng() % 3;
            // Area 0 is the descriptor, where bytes 156 to 195 take in the root's record; areas 1
            // and 2 are the root's first sector and the one after it.
            size_t base = area == 0 ? 16 * 2048 : (static_cast<size_t>(rootSector) + area - 1) * 2048;
            size_t off = area == 0 ? 156 + rng() % 40 : rng() % 2048;
            img[base + off] = static_cast<char>(rng());
        }
        WriteBytes(path, img);
        int error = 0;
        isoDrive* cd = Mount(path, &error);
        // Refusing the image is a good outcome too; only a drive that mounts is walked.
        if (!cd) continue;
        SCOPED_TRACE("round " + std::to_string(round));
        ExpectBoundedWalk(ExploreDrive(cd, img.size()), img.size());
        EXPECT_EQ(cd->UnMount(), 0);
        Drives[3] = nullptr;
    }
}

TEST_F(IsoDrive, ImageReplacedOnTheSameLetter) {
    std::string second = tmp.path() + "/second.iso";
    // The first image was made in SetUp and keeps the old text, so the content of README.TXT tells
    // which disc is being read.
    WriteBytes(src + "/README.TXT", "second disc");
    std::string log;
    ASSERT_EQ(Shell("xorriso -as mkisofs -quiet -l -V OTHER -o " + ShellWord(second) + " " + ShellWord(src), &log), 0) << log;
    isoDrive* a = Mount(iso);
    ASSERT_TRUE(a);
    int error = -1;
    // Built without Mount, because both drives must live at once and Drives[3] keeps the first.
    auto* b = new isoDrive('D', second.c_str(), 0xF8, error);
    ASSERT_EQ(error, 0);
    // The same letter means the same device slot, so the second drive's image takes the place of
    // the first in it.
    EXPECT_EQ(a->SubUnit(), b->SubUnit());
    EXPECT_STREQ(b->GetLabel(), "OTHER");
    Ops ops{b, 3};
    std::string data;
    ASSERT_TRUE(ops.ReadFile("README.TXT", data));
    EXPECT_EQ(data, "second disc");
    a->Activate();
    Ops first{a, 3};
    ASSERT_TRUE(first.ReadFile("README.TXT", data));
    EXPECT_EQ(data, "read me\r\n") << "activating the first image puts its disc back";
    // This drive never went into Drives, so the test deletes it itself.
    delete b;

    error = -1;
    auto* missing = new isoDrive('D', (tmp.path() + "/none.iso").c_str(), 0xF8, error);
    // A file that cannot be opened gives exactly 3, while the test with the broken descriptor
    // accepts any code but 0. The object exists even after a failed mount and still has to be
    // deleted.
    EXPECT_EQ(error, 3);
    delete missing;
}

}  // namespace
