// Content mounting and the frontend's disk control: images by extension (in any case) on A:
// and D:, the image list and tray the frontend drives to swap discs, and the reports on the
// guest's console even when the running program has closed its standard output.
#include "drive_support.h"
// After the gtest and standard headers it leans on.
#include "dos/dos_machine.h"
#include "frontend/virezedo_disk.h"

using namespace drivetest;

// Declared at global scope on purpose: inside the unnamed namespace below, the same line would
// declare a separate internal function and the call in the test could not link. The parameter list
// has to stay in step with the definition.
bool unmount_disk_image(const char* path);

namespace {

// Every test runs against real image files built in a temporary directory. The image list is
// reached through callbacks that take no object, so it is emptied at both ends of a test to keep
// entries from leaking into the next one.
class DiskControl : public ::testing::Test {
protected:
    // A skip or a failed ASSERT returns from here at once, and TearDown still runs, possibly with
    // dc null. The machine is set up before MSCDEX_Init, which takes its section.
    void SetUp() override {
        if (Shell("command -v xorriso && command -v mkfs.fat && command -v mcopy") != 0) GTEST_SKIP() << "tools missing";
        root = tmp.path() + "/c";
        mkdir(root.c_str(), 0755);
        m.SetUp(root);
        MSCDEX_Init(m.section.get());
        for (const char* name : {"ONE", "TWO"}) {
            // The volume label and the text inside DISC.TXT both equal the disc's name, so a test
            // can tell which disc is in the drive by either one.
            const std::string src = tmp.path() + "/" + name;
            mkdir(src.c_str(), 0755);
            tmp.write(std::string(name) + "/DISC.TXT", name);
            std::string log;
            ASSERT_EQ(Shell("xorriso -as mkisofs -quiet -V " + std::string(name) + " -o " +
                                ShellWord(tmp.path() + "/" + name + ".ISO") + " " + ShellWord(src),
                            &log),
                      0)
                << log;
        }
        std::string log;
        // The mixed-case extension is what exercises matching in any case. The floppy's FLOPPY.TXT
        // is a copy of ONE's DISC.TXT, so it reads back as "ONE" too.
        floppy = tmp.path() + "/boot.Img";
        ASSERT_EQ(Shell("mkfs.fat -C -F 12 " + ShellWord(floppy) + " 1440 && mcopy -i " + ShellWord(floppy) + " " +
                            ShellWord(tmp.path() + "/ONE/DISC.TXT") + " ::FLOPPY.TXT",
                        &log),
                  0)
            << log;
        dc = disk_control_interface();
        ASSERT_TRUE(dc);
        while (dc->get_num_images()) dc->replace_image_index(0, nullptr);
        // The list is empty by now, so closing the tray mounts nothing and each test starts with a
        // closed tray.
        dc->set_eject_state(false);
    }
    void TearDown() override {
        // A null dc means SetUp stopped before it fetched the interface, and there is no list to
        // empty.
        if (dc)
            while (dc->get_num_images()) dc->replace_image_index(0, nullptr);
        m.TearDownWithDrives();
        DriveManager::Reset();
        MSCDEX_ShutDown(nullptr);
    }

    // Appends each path: add_image_index makes a slot at the end, and the replace call fills it. A
    // failed ASSERT leaves only this helper, so the calling test carries on.
    void List(std::initializer_list<std::string> paths) {
        for (const std::string& p : paths) {
            ASSERT_TRUE(dc->add_image_index());
            retro_game_info info{p.c_str(), nullptr, 0, nullptr};
            ASSERT_TRUE(dc->replace_image_index(dc->get_num_images() - 1, &info));
        }
    }

    std::string ReadGuest(const char* name) {
        uint16_t h;
        if (!DOS_OpenFile(name, 0, &h)) return "<none>";
        uint8_t buf[64];
        // Goes in as the buffer's size and comes out as the count read, which sets the length of
        // the returned string.
        uint16_t n = sizeof(buf);
        DOS_ReadFile(h, buf, &n);
        DOS_CloseFile(h);
        return std::string(reinterpret_cast<char*>(buf), n);
    }

    TempDir tmp;
    dostest::DosMachine m;
    std::string root, floppy;
    const retro_disk_control_callback* dc = nullptr;
};

TEST_F(DiskControl, ExtensionsInAnyCaseMountOnTheirDrive) {
    // Mounting is refused while nothing is listed, so one entry is needed first. The "x" itself is
    // never mounted.
    List({"x"});
    struct Case {
        std::string path;
        bool mounted;
        // Index into Drives, where 0 is A: and 3 is D:; -1 skips the drive check for a path that
        // must be refused.
        int drive;
    } cases[] = {
        {tmp.path() + "/ONE.ISO", true, 3},
        {floppy, true, 0},
        {tmp.path() + "/noextension", false, -1},
        {tmp.path() + "/ONE.zip", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(mount_disk_image(c.path.c_str(), true), c.mounted);
        if (c.drive >= 0) {
            EXPECT_NE(Drives[c.drive], nullptr);
        }
    }
    // The floppy and the disc are mounted at once, and the two refused paths came after them, so
    // these reads also show that a refusal leaves existing mounts alone.
    EXPECT_EQ(ReadGuest("D:\\DISC.TXT"), "ONE");
    EXPECT_EQ(ReadGuest("A:\\FLOPPY.TXT"), "ONE");
    EXPECT_TRUE(unmount_disk_image((tmp.path() + "/ONE.ISO").c_str()));
    EXPECT_EQ(Drives[3], nullptr);
    EXPECT_FALSE(MSCDEX_HasDrive('D')) << "the letter leaves the extension with the drive";
}

TEST_F(DiskControl, TraySwapsBetweenListedImages) {
    EXPECT_TRUE(dc->set_eject_state(false)) << "closing with no images mounts nothing and succeeds";
    EXPECT_EQ(Drives[3], nullptr);
    EXPECT_FALSE(mount_disk_image((tmp.path() + "/ONE.ISO").c_str(), true)) << "nothing listed";
    List({tmp.path() + "/ONE.ISO", tmp.path() + "/TWO.ISO"});
    ASSERT_EQ(dc->get_num_images(), 2u);
    // Closing the tray mounts the image at the current index, still 0 here, which gives ONE.
    EXPECT_TRUE(dc->set_eject_state(false));
    EXPECT_EQ(ReadGuest("D:\\DISC.TXT"), "ONE");

    EXPECT_TRUE(dc->set_eject_state(true));
    EXPECT_TRUE(dc->get_eject_state());
    EXPECT_EQ(Drives[3], nullptr);
    // An index out of range is refused and changes nothing.
    for (unsigned bad : {2u, 3u, 0xFFFFFFFFu}) {
        // With two images the valid indexes are 0 and 1, so 2 tests the exact bound and 0xFFFFFFFF
        // the largest unsigned value.
        EXPECT_FALSE(dc->set_image_index(bad));
        EXPECT_EQ(dc->get_image_index(), 0u);
    }
    // Changing the index only selects a disc; the close that follows is what mounts it.
    EXPECT_TRUE(dc->set_image_index(1));
    EXPECT_TRUE(dc->set_eject_state(false));
    EXPECT_EQ(ReadGuest("D:\\DISC.TXT"), "TWO");
    EXPECT_STREQ(Drives[3]->GetLabel(), "TWO");

    // Swap back: the same letter, the first disc again.
    EXPECT_TRUE(dc->set_eject_state(true));
    EXPECT_TRUE(dc->set_image_index(0));
    EXPECT_TRUE(dc->set_eject_state(false));
    EXPECT_EQ(ReadGuest("D:\\DISC.TXT"), "ONE");
}

TEST_F(DiskControl, ImageListEdits) {
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(dc->add_image_index());
    EXPECT_FALSE(dc->add_image_index()) << "sixteen at most";
    while (dc->get_num_images() > 5) dc->replace_image_index(dc->get_num_images() - 1, nullptr);
    // None of these paths exists on disk: the test edits the list and never mounts from it.
    for (unsigned i = 0; i < 5; ++i) {
        std::string p = "/disc" + std::to_string(i) + ".iso";
        retro_game_info info{p.c_str(), nullptr, 0, nullptr};
        ASSERT_TRUE(dc->replace_image_index(i, &info));
    }
    ASSERT_TRUE(dc->set_image_index(4));
    // A null info removes the entry and later ones move down. The selected /disc4.iso goes from
    // slot 4 to slot 3, so the index must drop from 4 to 3 to keep naming the same disc.
    ASSERT_TRUE(dc->replace_image_index(3, nullptr));
    EXPECT_EQ(dc->get_num_images(), 4u);
    EXPECT_EQ(dc->get_image_index(), 3u);
    EXPECT_STREQ(disk_array[3], "/disc4.iso");
}

TEST_F(DiskControl, ReportReachesTheConsoleWithStandardOutputClosed) {
    List({tmp.path() + "/ONE.ISO"});
    // Blanking the screen first means a match below can only come from the mount's own report.
    dostest::FillScreen(' ', 7);
    // Handle 1 is the guest's standard output; with it closed, text written through that handle
    // could not reach the screen.
    ASSERT_TRUE(DOS_CloseFile(1));
    EXPECT_TRUE(mount_disk_image((tmp.path() + "/ONE.ISO").c_str(), false));
    EXPECT_TRUE(dostest::ScreenHas("Drive D is mounted as")) << dostest::ScreenRow(0) << "|" << dostest::ScreenRow(1);
}

}  // namespace
