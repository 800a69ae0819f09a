// Host folder file objects (access modes, truncation, seeks, deleting open files, the CD-ROM
// folder) and drive Z:'s in-memory files.
#include "drive_support.h"

#include "drives/cdrom.h"
#include "machine/programs.h"
#include "machine/setup.h"

#include <memory>

using namespace drivetest;

namespace {

// Puts two separate drive objects, in slots 2 and 3, over one temporary folder, so a test can hold
// handles from different drives on the same host file. The host name is data.bin in lower case,
// while the tests open it as DATA.BIN.
class HostFiles : public DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        tmp.write("data.bin", "0123456789");
        drive = new localDrive(tmp.path().c_str(), 512, 32, 32765, 16000, 0xF8);
        other = new localDrive(tmp.path().c_str(), 512, 32, 32765, 16000, 0xF8);
        Drives[2] = drive;
        Drives[3] = other;
        ops = Ops{drive, 2};
    }
    TempDir tmp;
    localDrive* drive = nullptr;
    localDrive* other = nullptr;
    // Pairs a drive with its slot number; it stays empty until SetUp has built the drive.
    Ops ops{nullptr, 0};
};

TEST_F(HostFiles, AccessModesSeeksAndTruncation) {
    dos.error_code = 0;
    // Mode 3 is no access mode at all, while mode 4 below is accepted and gives a handle that
    // can't write.
    EXPECT_LT(ops.Open("DATA.BIN", 3), 0);
    EXPECT_EQ(dos.error_code, DOSERR_ACCESS_CODE_INVALID);
    int r = ops.Open("DATA.BIN", 4);
    ASSERT_GE(r, 0);
    uint16_t n = 1;
    // The code is cleared before a call that should fail, so an earlier error can't satisfy the
    // check after it.
    dos.error_code = 0;
    EXPECT_FALSE(Files[r]->Write(reinterpret_cast<const uint8_t*>("x"), &n));
    EXPECT_EQ(dos.error_code, DOSERR_ACCESS_DENIED);
    ops.Close(r);

    int s = ops.Open("DATA.BIN", 2);
    ASSERT_GE(s, 0);
    uint32_t pos = 0;
    // From position 4, a move of -20 would land at -16, so the drive has to refuse it.
    ASSERT_TRUE(ops.Seek(s, 4, DOS_SEEK_SET, &pos));
    // A seek before the start fails and keeps the position.
    EXPECT_FALSE(ops.Seek(s, static_cast<uint32_t>(-20), DOS_SEEK_CUR));
    EXPECT_FALSE(ops.Seek(s, 0, 3)) << "no such origin";
    // Moving by 0 from the current position only reports it: still 4 after both refused seeks.
    ASSERT_TRUE(ops.Seek(s, 0, DOS_SEEK_CUR, &pos));
    EXPECT_EQ(pos, 4u);
    // A zero-byte write truncates there.
    n = 0;
    ASSERT_TRUE(Files[s]->Write(nullptr, &n));
    n = 5;
    uint8_t buf[8];
    // Reading at the end of the file succeeds and reports the end by lowering the count from 5 to
    // 0.
    ASSERT_TRUE(Files[s]->Read(buf, &n));
    EXPECT_EQ(n, 0);
    ops.Close(s);
    EXPECT_EQ(ReadHost(tmp.file("data.bin")), "0123");
}

TEST_F(HostFiles, WritesThroughOneHandleShowThroughAnother) {
    int a = ops.Open("DATA.BIN", 2);
    // Handle a stays open after this write, so the bytes must reach the host file without waiting
    // for a close. They replace "01", which gives "AB23456789".
    ASSERT_TRUE(ops.Write(a, "AB"));
    int b = ops.Open("DATA.BIN", 0);
    EXPECT_EQ(ops.ReadAll(b), "AB23456789");
    ops.Close(a);
    ops.Close(b);
}

TEST_F(HostFiles, CloseReportsFailureAndUnlinkClosesOnlyThisDrivesHandles) {
    int mine = ops.Open("DATA.BIN", 0);
    Ops theirs{other, 3};
    int foreign = theirs.Open("DATA.BIN", 0);
    ASSERT_GE(mine, 0);
    ASSERT_GE(foreign, 0);
    // The host deletes open files at once: the handles stay as they are.
    ASSERT_TRUE(drive->FileUnlink("DATA.BIN"));
    EXPECT_TRUE(Files[foreign]->IsOpen()) << "a handle on another drive is not touched";
    dos.error_code = 0;
    // The name is already gone from the host, although both handles are still open, so a second
    // delete finds nothing.
    EXPECT_FALSE(drive->FileUnlink("DATA.BIN"));
    EXPECT_EQ(dos.error_code, DOSERR_FILE_NOT_FOUND);
    // A stream whose descriptor was taken away fails to close, and says so.
    localFile* lf = dynamic_cast<localFile*>(Files[mine]);
    ASSERT_NE(lf, nullptr);
    uint16_t n = 1;
    uint8_t c;
    // The read works after the delete because a POSIX host keeps an unlinked file's data until its
    // last descriptor closes.
    ASSERT_TRUE(lf->Read(&c, &n));
    // Nothing may open a file between this line and Close: the freed descriptor number could be
    // reused, and the close would then succeed.
    close(fileno(lf->hostFile));
    EXPECT_FALSE(lf->Close());
    delete Files[mine];
    // The object is deleted by hand, so its slot is cleared too and Files keeps no dangling
    // pointer.
    Files[mine] = nullptr;
    theirs.Close(foreign);
}

TEST_F(HostFiles, CdromFolderIsReadOnly) {
    int err = -1;
    cdromDrive* cd = new cdromDrive('E', (tmp.path() + "/").c_str(), 2048, 1, 65535, 0, 0xF8, err);
    EXPECT_EQ(err, 5) << "a folder mounts with limited support";
    Drives[4] = cd;
    Ops c{cd, 4};
    // With start position 0, rfind can match only at index 0, which makes this a prefix test.
    EXPECT_EQ(std::string(cd->GetInfo()).rfind("CDRom ", 0), 0u);
    int s = c.Open("DATA.BIN", 2);
    ASSERT_GE(s, 0) << "read-write opens as read-only";
    EXPECT_EQ(Files[s]->GetInformation(), 0x40);
    EXPECT_EQ(c.ReadAll(s), "0123456789");
    c.Close(s);
    dos.error_code = 0;
    // Write-only has no read-only form to fall back to, so it is refused where mode 2 was let
    // through.
    EXPECT_LT(c.Open("DATA.BIN", 1), 0);
    EXPECT_EQ(dos.error_code, DOSERR_ACCESS_DENIED);
    EXPECT_LT(c.Create("NEW.TXT"), 0);
    EXPECT_FALSE(cd->FileUnlink("DATA.BIN"));
    EXPECT_FALSE(cd->MakeDir("X"));
    uint16_t attr = 0;
    ASSERT_TRUE(cd->GetFileAttr("DATA.BIN", &attr));
    // 0x21 is the archive bit 20h plus the read-only bit 01h.
    EXPECT_EQ(attr, 0x21);
    DOS_DTA dta(kSearchDta);
    dta.SetupSearch(4, 0x08, "*.*");
    EXPECT_TRUE(cd->FindFirst("", dta, false)) << "the label, even when empty";
    EXPECT_EQ(ReadHost(tmp.file("data.bin")), "0123456789");
}

TEST_F(HostFiles, FakeCdAnswersConstantly) {
    CDROM_Interface_Fake fake;
    unsigned char attr = 9;
    SMSF start{};
    // Tracks 0 and -3 are both answered, so a number below the first track is no error here; track
    // 2 is.
    EXPECT_TRUE(fake.GetAudioTrackInfo(0, start, attr));
    EXPECT_EQ(attr, 0x60);
    EXPECT_EQ(start.sec, 2);
    EXPECT_TRUE(fake.GetAudioTrackInfo(-3, start, attr));
    EXPECT_FALSE(fake.GetAudioTrackInfo(2, start, attr));
    // A known byte is placed at the target address, to show that the failed read leaves guest
    // memory alone.
    phys_writeb(0x50000, 0xAB);
    EXPECT_FALSE(fake.ReadSectors(0x50000, true, 0, 1)) << "a folder has no sectors to read";
    EXPECT_EQ(phys_readb(0x50000), 0xAB);
    EXPECT_EQ(CDROM_GetMountType(tmp.file("data.bin").c_str(), 0), 1);
    EXPECT_EQ(CDROM_GetMountType(tmp.path().c_str(), 0), 2);
    // A missing path gives the same 2 as a folder, so 2 doesn't prove that the folder exists.
    EXPECT_EQ(CDROM_GetMountType(tmp.file("missing").c_str(), 0), 2);
}

TEST_F(DriveTest, DriveZServesRegisteredFiles) {
    // Both arrays are static, so the pointers given to VFILE_Register stay valid after the test
    // returns.
    static uint8_t autoexec[] = "@ECHO OFF\r\n";
    static uint8_t program[20] = {0xB4, 0x4C, 0xCD, 0x21};
    VFILE_Register("MOUNT.COM", program, sizeof(program));
    // The string's closing zero is left out: 12 bytes in the array, 11 in the file.
    VFILE_Register("AUTOEXEC.BAT", autoexec, sizeof(autoexec) - 1);
    Virtual_Drive* z = new Virtual_Drive();
    Drives[25] = z;
    Ops o{z, 25};
    EXPECT_STREQ(z->GetInfo(), "Internal Virtual Drive");
    // Newest registration first; fixed date and time.
    DOS_DTA dta(kSearchDta);
    // 0x16 asks for hidden, system and directory entries but not for the label (08h), so the first
    // result is a file.
    dta.SetupSearch(25, 0x16, "*.*");
    ASSERT_TRUE(z->FindFirst("", dta, false));
    char name[DOS_NAMELENGTH_ASCII];
    uint32_t size;
    uint16_t date, time;
    uint8_t attr;
    dta.GetResult(name, size, date, time, attr);
    EXPECT_STREQ(name, "AUTOEXEC.BAT");
    EXPECT_EQ(date, 0x2D41);
    // In the packed DOS format, 0x645C is hour 12, minute 34 and 28 two-second units, or 12:34:56.
    EXPECT_EQ(time, 0x645C);
    EXPECT_EQ(attr, 0x20);
    ASSERT_TRUE(z->FindNext(dta));
    dta.GetResult(name, size, date, time, attr);
    EXPECT_STREQ(name, "MOUNT.COM");
    // The label alone for attribute 08h.
    dta.SetupSearch(25, 0x08, "NOMATCH.XYZ");
    // The pattern matches no file, yet the search succeeds: a label search doesn't compare names.
    ASSERT_TRUE(z->FindFirst("", dta, false));
    dta.GetResult(name, size, date, time, attr);
    EXPECT_STREQ(name, "KARVEL");
    // Reading, seeking, and nothing writable.
    int s = o.Open("autoexec.bat", 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(o.ReadAll(s), "@ECHO OFF\r\n");
    uint32_t pos = 0;
    // The file has 11 bytes, so 11 is the last valid position and 12 is refused.
    EXPECT_TRUE(o.Seek(s, 11, DOS_SEEK_SET, &pos));
    EXPECT_FALSE(o.Seek(s, 12, DOS_SEEK_SET));
    // An offset from the end counts backwards: 11 - 1 = 10.
    EXPECT_TRUE(o.Seek(s, 1, DOS_SEEK_END, &pos));
    EXPECT_EQ(pos, 10u);
    uint16_t n = 1;
    EXPECT_FALSE(Files[s]->Write(reinterpret_cast<const uint8_t*>("x"), &n));
    o.Close(s);
    EXPECT_LT(o.Create("NEW.TXT"), 0);
    dos.error_code = 0;
    EXPECT_FALSE(z->FileUnlink("MOUNT.COM"));
    EXPECT_EQ(dos.error_code, DOSERR_ACCESS_DENIED);
    EXPECT_FALSE(z->MakeDir("DIR"));
    EXPECT_FALSE(z->Rename("MOUNT.COM", "X.COM"));
    EXPECT_EQ(z->UnMount(), 1);
    // A search whose next record is removed goes on with the one after it.
    dta.SetupSearch(25, 0x16, "*.*");
    ASSERT_TRUE(z->FindFirst("", dta, false));  // AUTOEXEC.BAT; MOUNT.COM next
    VFILE_Remove("autoexec.bat");
    EXPECT_TRUE(z->FileExists("AUTOEXEC.BAT")) << "removal compares with case";
    // This is the record the running search would return next. It is also the oldest and so the
    // last, which leaves FindNext nothing to go on with.
    VFILE_Remove("MOUNT.COM");
    EXPECT_FALSE(z->FindNext(dta));
    EXPECT_EQ(dos.error_code, DOSERR_NO_MORE_FILES);
    // Registrations don't belong to the drive object, so deleting z would not remove them.
    VFILE_Remove("AUTOEXEC.BAT");
    EXPECT_FALSE(z->FileExists("AUTOEXEC.BAT"));
    Drives[25] = nullptr;
    delete z;
}

// The built-in programs' files leave drive Z: with their machine: a rebuilt machine lists each
// program once and never serves the freed images of the one before.
TEST_F(DriveTest, ProgramFilesLeaveWithTheirMachine) {
    Virtual_Drive* z = new Virtual_Drive();
    Drives[25] = z;
    Ops o{z, 25};
    // Counts exact matches in the root listing, so a program registered twice would show up as 2.
    auto count = [&](const char* want) {
        const std::vector<std::string> names = o.List("");
        return std::count(names.begin(), names.end(), want);
    };
    PROGRAMS_Main* none = [](Program** made) { *made = nullptr; };
    {
        // Held by pointer so that it can be destroyed while the second section is still alive.
        auto first = std::make_unique<Section_prop>("karvel");
        PROGRAMS_Init(first.get());
        PROGRAMS_MakeFile("MOUNT.COM", none);
        Section_prop second("karvel");
        PROGRAMS_Init(&second);  // the machine rebuilt before its old sections are gone
        PROGRAMS_MakeFile("MOUNT.COM", none);
        EXPECT_EQ(count("CONFIG.COM"), 1);
        EXPECT_EQ(count("MOUNT.COM"), 1);
        first.reset();  // the old machine's end leaves the new one's programs
        EXPECT_EQ(count("CONFIG.COM"), 1);
        EXPECT_EQ(count("MOUNT.COM"), 1);
    }
    // The second section ended with the block, and took with it both CONFIG.COM and the MOUNT.COM
    // added through PROGRAMS_MakeFile.
    EXPECT_FALSE(z->FileExists("CONFIG.COM"));
    EXPECT_FALSE(z->FileExists("MOUNT.COM"));
    Drives[25] = nullptr;
    delete z;
}

}  // namespace
