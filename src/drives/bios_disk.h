// Disk images as the BIOS sees them: a host file read and written sector by sector with its
// geometry, the four BIOS disk slots, the BOOT swap list, and the INT 13h disk service.
#pragma once

#include <cstdint>
#include <cstdio>

class DOS_DTA;

// INT 13h status codes.
enum : uint8_t {
    INT13_OK = 0x00,
    INT13_BAD_COMMAND = 0x01,
    INT13_SECTOR_NOT_FOUND = 0x04,
    INT13_WRITE_FAULT = 0x05,
    INT13_DRIVE_PARAMETER = 0x07,
    INT13_MEDIA_ERROR = 0x10,
    INT13_NOT_READY = 0xAA,
};

// The most an image of 2^32 sectors of 512 bytes holds; a larger file is no disk image.
constexpr uint64_t kMaxDiskImageBytes = UINT64_C(512) << 32;

class imageDisk {
public:
    enum { ACCESS_NONE, ACCESS_READ, ACCESS_WRITE };

    // Takes ownership of imgFile: the destructor closes it.
    imageDisk(FILE* imgFile, const char* imgName, uint32_t imgSizeK, bool isHardDisk);
    ~imageDisk();
    imageDisk(const imageDisk&) = delete;
    imageDisk& operator=(const imageDisk&) = delete;

    // 0 on success; INT 13h status codes otherwise (a short read, a sector outside the image).
    uint8_t Read_Sector(uint32_t head, uint32_t cylinder, uint32_t sector, void* data);
    uint8_t Write_Sector(uint32_t head, uint32_t cylinder, uint32_t sector, const void* data);
    uint8_t Read_AbsoluteSector(uint32_t sectnum, void* data);
    uint8_t Write_AbsoluteSector(uint32_t sectnum, const void* data);

    void Set_Geometry(uint32_t setHeads, uint32_t setCyl, uint32_t setSect, uint32_t setSectSize);
    void Get_Geometry(uint32_t* getHeads, uint32_t* getCyl, uint32_t* getSect, uint32_t* getSectSize);
    uint32_t getSectSize() const { return sectorSize; }
    uint8_t GetBiosType();
    // Sectors the image file holds.
    uint32_t SectorsInFile() const { return fileSectors; }

    bool isHardDisk;
    bool isActive = false;
    FILE* imageFile;
    char imageName[512] = {};
    uint8_t geometryRow = 0;
    uint32_t sectorSize = 512;
    uint32_t heads = 0;
    uint32_t cylinders = 0;
    uint32_t sectorsPerTrack = 0;
    uint32_t filePosition = 0;
    int lastAccess = ACCESS_NONE;

private:
    // Absolute sector of a CHS address; false when it lies outside the geometry.
    bool ChsToAbsolute(uint32_t head, uint32_t cylinder, uint32_t sector, uint32_t& abs) const;
    uint8_t TransferSector(uint32_t sectnum, void* into, const void* from);
    uint32_t fileSectors = 0;
    // The stream's buffer, page-aligned: the host copies sectors into it at full speed whatever
    // the heap around it looks like.
    char* streamBuffer = nullptr;
};

struct DiskGeo {
    uint32_t ksize;
    uint16_t secttrack;
    uint16_t headscyl;
    uint16_t cylcount;
    uint16_t biosval;
};
extern const DiskGeo DiskGeometryList[];

constexpr unsigned MAX_DISK_IMAGES = 4;
constexpr unsigned MAX_SWAPPABLE_DISKS = 20;
extern imageDisk* imageDiskList[MAX_DISK_IMAGES];
extern imageDisk* diskSwap[MAX_SWAPPABLE_DISKS];
extern int32_t swapPosition;
extern uint16_t imgDTASeg;
extern DOS_DTA* imgDTA;

void updateDPT();
void incrementFDD();
void swapInDisks();
void swapInNextDisk(bool pressed);
bool getSwapRequest();

void BIOS_SetupDisks();
uint32_t INT13_DiskHandler();
// Empties the BIOS slots and the swap list, deleting (and so closing) every image.
void BIOS_ReleaseDisks();
