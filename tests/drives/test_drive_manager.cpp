// Multi-disk letters, and image files that close with their drive.
#include "drive_support.h"

using namespace drivetest;

namespace {

int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// A drive that only counts its activations and may refuse to go.
class StubDrive : public Virtual_Drive {
public:
    explicit StubDrive(int refuse) : refuse(refuse) {}
    void Activate() override { ++activations; }
    int UnMount() override {
        if (refuse) return refuse;
        delete this;
        return 0;
    }
    int refuse;
    int activations = 0;
};

TEST_F(DriveTest, CyclingWalksTheSetAndCarriesTheDirectory) {
    StubDrive* disks[3] = {new StubDrive(0), new StubDrive(0), new StubDrive(0)};
    for (StubDrive* d : disks) DriveManager::AppendDisk(0, d);
    DriveManager::InitializeDrive(0);
    EXPECT_EQ(Drives[0], disks[0]);
    EXPECT_EQ(disks[0]->activations, 1);
    strcpy(disks[0]->currentDir, "GAME");
    std::vector<DOS_Drive*> order;
    for (int i = 0; i < 4; ++i) {
        DriveManager::CycleDisks(0, true);
        order.push_back(Drives[0]);
    }
    EXPECT_EQ(order, (std::vector<DOS_Drive*>{disks[1], disks[2], disks[0], disks[1]}));
    EXPECT_STREQ(disks[2]->currentDir, "GAME");
    // One disk: nothing happens.
    StubDrive* single = new StubDrive(0);
    DriveManager::AppendDisk(1, single);
    DriveManager::InitializeDrive(1);
    DriveManager::CycleDisks(1, true);
    EXPECT_EQ(Drives[1], single);
    EXPECT_EQ(single->activations, 0);
    // A refusing active disk keeps the whole set.
    disks[1]->refuse = 2;
    EXPECT_EQ(DriveManager::UnmountDrive(0), 2);
    DriveManager::CycleDisks(0, false);
    EXPECT_EQ(Drives[0], disks[2]);
    EXPECT_EQ(DriveManager::UnmountDrive(0), 0);
    Drives[0] = nullptr;
    EXPECT_EQ(DriveManager::UnmountDrive(1), 0);
    Drives[1] = nullptr;
}

TEST_F(DriveTest, FatDriveClosesItsImageWhenUnmounted) {
    ASSERT_TRUE(ToolsPresent());
    TempDir tmp;
    std::string image = tmp.file("f.img"), out;
    ASSERT_EQ(Shell("mkfs.fat -C -F 12 " + ShellWord(image) + " 1440", &out), 0) << out;
    int before = OpenDescriptors();
    fatDrive* d = new fatDrive(image.c_str(), 0, 0, 0, 0, 0);
    ASSERT_TRUE(d->mounted);
    EXPECT_EQ(OpenDescriptors(), before + 1);
    EXPECT_EQ(d->UnMount(), 0);
    EXPECT_EQ(OpenDescriptors(), before);
    // A refused image closes too.
    std::string junk = tmp.write("junk.img", std::string(1440 * 1024, '\0'));
    d = new fatDrive(junk.c_str(), 0, 0, 0, 0, 0);
    EXPECT_FALSE(d->mounted);
    delete d;
    EXPECT_EQ(OpenDescriptors(), before);
    // An image the BIOS slot holds stays open for the slot's owner.
    d = new fatDrive(image.c_str(), 0, 0, 0, 0, 0);
    imageDiskList[0] = d->disk;
    EXPECT_EQ(d->UnMount(), 0);
    EXPECT_EQ(OpenDescriptors(), before + 1);
    delete imageDiskList[0];
    imageDiskList[0] = nullptr;
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(DriveTest, Fat12EntryAcrossASectorBoundary) {
    ASSERT_TRUE(ToolsPresent());
    TempDir tmp;
    std::string image = tmp.file("f.img"), out;
    ASSERT_EQ(Shell("mkfs.fat -C -F 12 " + ShellWord(image) + " 1440", &out), 0) << out;
    fatDrive* d = new fatDrive(image.c_str(), 0, 0, 0, 0, 0);
    ASSERT_TRUE(d->mounted);
    // Cluster 341 is odd and its entry starts at byte 511 of the first FAT sector.
    d->setClusterValue(341, 0xABC);
    d->setClusterValue(340, 0x123);
    d->FlushFat();
    EXPECT_EQ(d->getClusterValue(341), 0xABCu);
    std::string img = ReadHost(image);
    for (size_t copy = 0; copy < 2; ++copy) {
        size_t fat = 512 + copy * 9 * 512;
        uint32_t word = static_cast<uint8_t>(img[fat + 511]) | (static_cast<uint8_t>(img[fat + 512]) << 8);
        EXPECT_EQ(word >> 4, 0xABCu) << "copy " << copy;
        EXPECT_EQ(static_cast<uint8_t>(img[fat + 510]) | ((static_cast<uint8_t>(img[fat + 511]) & 0xF) << 8), 0x123)
            << "copy " << copy;
    }
    // An absolute write of the FAT sector from outside the drive is what the drive reads next.
    uint8_t sector[512];
    ASSERT_EQ(d->readSector(1, sector), 0);
    sector[510] = 0x56;  // cluster 340's low byte: 0x156
    sector[511] = static_cast<uint8_t>((sector[511] & 0xF0) | 0x01);
    ASSERT_EQ(d->writeSector(1, sector), 0);
    EXPECT_EQ(d->getClusterValue(340), 0x156u);
    d->setClusterValue(340, 0);
    d->setClusterValue(341, 0);
    d->FlushFat();
    ASSERT_EQ(d->readSector(1, sector), 0);
    ASSERT_EQ(d->writeSector(10, sector), 0);  // the second copy agrees again
    delete d;
    EXPECT_EQ(Shell("fsck.fat -n " + ShellWord(image), &out), 0) << out;
}

}  // namespace
