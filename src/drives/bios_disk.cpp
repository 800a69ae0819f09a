// Disk images for the BIOS: the floppy geometries by image size, sector transfers, the four
// BIOS disk slots, the BOOT swap list, the fixed-disk parameter tables and INT 13h.
#include <cstdlib>
#include <cstring>

#include "bios/bios.h"
#include "cpu/callback.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "drives/bios_disk.h"
#include "drives/drives.h"
#include "hardware/cmos.h"
#include "hardware/memory.h"
#include "machine/hotkeys.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/support.h"

// Guest disk calls arrive at INT13_DiskHandler, which turns the drive number in DL into an index
// for imageDiskList, works out an absolute sector and moves 512 bytes at a time between guest
// memory and the host file of an imageDisk. Results go back in AH and the carry flag, and
// last_status keeps the outcome for a later status call. A hotkey refills the two floppy slots
// from diskSwap, so one image may be referenced from several places at once. BIOS_SetupDisks has
// to run before updateDPT, because it allocates the callback numbers that place the parameter
// tables.
const DiskGeo DiskGeometryList[] = {
    {160, 8, 1, 40, 0},    {180, 9, 1, 40, 0},    {200, 10, 1, 40, 0},   {320, 8, 2, 40, 1},
    {360, 9, 2, 40, 1},    {400, 10, 2, 40, 1},   {720, 9, 2, 80, 3},    {1200, 15, 2, 80, 2},
    {1440, 18, 2, 80, 4},  {1520, 19, 2, 80, 2},  {1680, 21, 2, 80, 4},  {1720, 21, 2, 82, 4},
    {1840, 23, 2, 80, 4},  {2880, 36, 2, 80, 6},  {0, 0, 0, 0, 0},
};

// One host page: the size and alignment of an image stream's buffer.
static const size_t kStreamBufferBytes = 4096;

// Fixed-disk parameter table fields.
enum : uint16_t {
    // Byte offsets into the 16-byte table. Bytes 09h to 0Bh have no name here; updateDPT clears
    // them by number.
    kDptCylinders = 0x00, kDptHeads = 0x02, kDptReducedWrite = 0x03, kDptPrecomp = 0x05, kDptEcc = 0x07,
    kDptControl = 0x08, kDptLanding = 0x0C, kDptSectors = 0x0E, kDptSize = 16,
};

// Slots 0 and 1 are the floppies, 2 and 3 the hard disks (see GetDosDriveNumber). A pointer here
// may also stand in another slot or in diskSwap, so an image must be removed from all of them
// before it is deleted.
imageDisk* imageDiskList[MAX_DISK_IMAGES];
imageDisk* diskSwap[MAX_SWAPPABLE_DISKS];
int32_t swapPosition = 0;
uint16_t imgDTASeg = 0;
DOS_DTA* imgDTA = nullptr;

// Set by swapInNextDisk and cleared by the getSwapRequest call that reports it.
static bool swapping_requested = false;
static uint8_t last_status = 0;
// Armed by function 17h; the next sector that INT13_ReadSectors reads successfully consumes it.
static bool killRead = false;
static uint32_t call_int13 = 0, diskparm0 = 0, diskparm1 = 0;

// ---------------------------------------------------------------------------------------------
// imageDisk

imageDisk::imageDisk(FILE* imgFile, const char* imgName, uint32_t imgSizeK, bool hardDisk)
    : isHardDisk(hardDisk), imageFile(imgFile) {
    if (imageFile) {
        void* buffer = nullptr;
        // setvbuf has to come before the first operation on a stream, so the buffer is installed
        // ahead of the seek below. If the allocation fails, the stream keeps its own default
        // buffer.
        if (posix_memalign(&buffer, kStreamBufferBytes, kStreamBufferBytes) == 0) {
            streamBuffer = static_cast<char*>(buffer);
            setvbuf(imageFile, streamBuffer, _IOFBF, kStreamBufferBytes);
        }
        fseeko(imageFile, 0, SEEK_END);
        off_t size = ftello(imageFile);
        // Rounds down, so a file of 1000 bytes counts as one sector and its tail is out of reach.
        // An empty file or a failed ftello gives 0 sectors, which makes TransferSector refuse any
        // access.
        uint64_t sectors = size > 0 ? static_cast<uint64_t>(size) / 512 : 0;
        fileSectors = sectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sectors);
        fseeko(imageFile, 0, SEEK_SET);
    }
    snprintf(imageName, sizeof(imageName), "%s", imgName ? imgName : "");
    // A hard disk image stays inactive, with zero heads and cylinders, until Set_Geometry is
    // called.
    if (isHardDisk) return;
    // The row with ksize 0 ends the table. A size one kilobyte over a row still matches it: 1441
    // takes the 1440 row, giving 2 heads, 80 cylinders and 18 sectors. With no match the image
    // stays inactive, and INT 13h treats its slot as having no usable disk.
    for (uint8_t i = 0; DiskGeometryList[i].ksize; ++i) {
        const DiskGeo& g = DiskGeometryList[i];
        if (g.ksize != imgSizeK && g.ksize + 1 != imgSizeK) continue;
        if (g.ksize + 1 == imgSizeK) LOG(Drives, Debug, "ImageLoader: image file with additional data, might not load!");
        geometryRow = i;
        isActive = true;
        heads = g.headscyl;
        cylinders = g.cylcount;
        sectorsPerTrack = g.secttrack;
        incrementFDD();
        return;
    }
}

imageDisk::~imageDisk() {
    // The stream may flush through streamBuffer while closing, so the buffer is freed after
    // fclose.
    if (imageFile) fclose(imageFile);
    free(streamBuffer);
}

void imageDisk::Set_Geometry(uint32_t setHeads, uint32_t setCyl, uint32_t setSect, uint32_t setSectSize) {
    heads = setHeads;
    cylinders = setCyl;
    sectorsPerTrack = setSect;
    sectorSize = setSectSize;
    isActive = true;
}

void imageDisk::Get_Geometry(uint32_t* getHeads, uint32_t* getCyl, uint32_t* getSect, uint32_t* getSectSize) {
    *getHeads = heads;
    *getCyl = cylinders;
    *getSect = sectorsPerTrack;
    *getSectSize = sectorSize;
}

// Floppies answer with the biosval of the row matched by the constructor, for example 4 for a 1440
// KB image; an unmatched floppy answers from row 0.
uint8_t imageDisk::GetBiosType() {
    if (isHardDisk) return 0;
    return static_cast<uint8_t>(DiskGeometryList[geometryRow].biosval);
}

bool imageDisk::ChsToAbsolute(uint32_t head, uint32_t cylinder, uint32_t sector, uint32_t& abs) const {
    // Sectors count from 1: sector 0 names nothing.
    if (sector == 0 || sector > sectorsPerTrack || head >= heads) return false;
    // With 2 heads and 18 sectors per track, cylinder 1, head 0, sector 1 gives (1 * 2 + 0) * 18 +
    // 1 - 1 = 36. The cylinder is not compared with the geometry here; an address past the end of
    // the file is caught by TransferSector.
    uint64_t s = (static_cast<uint64_t>(cylinder) * heads + head) * sectorsPerTrack + sector - 1;
    if (s > 0xFFFFFFFFull) return false;
    abs = static_cast<uint32_t>(s);
    return true;
}

uint8_t imageDisk::Read_Sector(uint32_t head, uint32_t cylinder, uint32_t sector, void* data) {
    uint32_t abs;
    if (!ChsToAbsolute(head, cylinder, sector, abs)) return INT13_SECTOR_NOT_FOUND;
    return Read_AbsoluteSector(abs, data);
}

uint8_t imageDisk::Write_Sector(uint32_t head, uint32_t cylinder, uint32_t sector, const void* data) {
    uint32_t abs;
    if (!ChsToAbsolute(head, cylinder, sector, abs)) return INT13_SECTOR_NOT_FOUND;
    return Write_AbsoluteSector(abs, data);
}

// One sector through the image file: read into `into`, or written from `from` when it is set.
// The file position is kept, so a run of sectors in one direction seeks once.
uint8_t imageDisk::TransferSector(uint32_t sectnum, void* into, const void* from) {
    const bool write = from != nullptr;
    const uint8_t fault = write ? INT13_WRITE_FAULT : INT13_SECTOR_NOT_FOUND;
    const int access = write ? ACCESS_WRITE : ACCESS_READ;
    // Set_Geometry accepts a sector size of 0, which would otherwise pass the range check and
    // count as a successful transfer of nothing.
    if (!imageFile || sectorSize == 0) return fault;
    uint64_t offset = static_cast<uint64_t>(sectnum) * sectorSize;
    // Both sides are in bytes because fileSectors counts units of 512 whatever sectorSize is. The
    // whole sector must fit, so a write cannot make the image file grow.
    if (offset + sectorSize > static_cast<uint64_t>(fileSectors) * 512) return INT13_SECTOR_NOT_FOUND;
    // C streams need a positioning call between a read and a write, hence the check on direction
    // as well as position. After reading sector 5 of 512 bytes, filePosition is 3072, so reading
    // sector 6 needs no seek, while writing it does.
    if (offset != filePosition || lastAccess != access) {
        if (fseeko(imageFile, static_cast<off_t>(offset), SEEK_SET) != 0) return fault;
    }
    size_t done = write ? fwrite(from, 1, sectorSize, imageFile) : fread(into, 1, sectorSize, imageFile);
    filePosition = static_cast<uint32_t>(offset + done);
    lastAccess = access;
    // A short read would hand stale bytes to the caller.
    return done == sectorSize ? 0 : fault;
}

uint8_t imageDisk::Read_AbsoluteSector(uint32_t sectnum, void* data) { return TransferSector(sectnum, data, nullptr); }

uint8_t imageDisk::Write_AbsoluteSector(uint32_t sectnum, const void* data) {
    return TransferSector(sectnum, nullptr, data);
}

// ---------------------------------------------------------------------------------------------
// BIOS slots, swap list and parameter tables

static PhysPt DptAddress(uint32_t cb) {
    // Callback numbers are spaced 32 bytes apart, which leaves room for a 16-byte table: callback
    // 5 has its table at F000:10A0.
    return PhysMake(0xF000, static_cast<uint16_t>(0x1000 + 32 * cb));
}

// Copies the current geometry of slots 2 and 3 into guest memory. It has to be called again after
// either slot or its geometry changes, as the tables are plain copies. An empty slot leaves its
// table as it was.
void updateDPT() {
    uint32_t tmpheads, tmpcyl, tmpsect, tmpsize;
    if (imageDiskList[2]) {
        PhysPt dp0 = DptAddress(diskparm0);
        imageDiskList[2]->Get_Geometry(&tmpheads, &tmpcyl, &tmpsect, &tmpsize);
        phys_writew(dp0 + kDptCylinders, static_cast<uint16_t>(tmpcyl));
        phys_writeb(dp0 + kDptHeads, static_cast<uint8_t>(tmpheads));
        phys_writew(dp0 + kDptReducedWrite, 0);
        phys_writew(dp0 + kDptPrecomp, 0xFFFF);
        phys_writeb(dp0 + kDptEcc, 0);
        // The two values differ in bit 3, which marks a disk with more than eight heads: 16 heads
        // give C8h, 8 heads give C0h.
        phys_writeb(dp0 + kDptControl, tmpheads > 8 ? 0xC8 : 0xC0);
        phys_writeb(dp0 + 0x09, 0);
        phys_writeb(dp0 + 0x0A, 0);
        phys_writeb(dp0 + 0x0B, 0);
        phys_writew(dp0 + kDptLanding, static_cast<uint16_t>(tmpcyl));
        phys_writeb(dp0 + kDptSectors, static_cast<uint8_t>(tmpsect));
    }
    if (imageDiskList[3]) {
        PhysPt dp1 = DptAddress(diskparm1);
        imageDiskList[3]->Get_Geometry(&tmpheads, &tmpcyl, &tmpsect, &tmpsize);
        phys_writew(dp1 + kDptCylinders, static_cast<uint16_t>(tmpcyl));
        phys_writeb(dp1 + kDptHeads, static_cast<uint8_t>(tmpheads));
        phys_writeb(dp1 + kDptSectors, static_cast<uint8_t>(tmpsect));
    }
}

void incrementFDD() {
    uint16_t equipment = mem_readw(PhysMake(0x40, BDA_EQUIPMENT));
    // Bit 0 of the equipment word says that floppies exist, and bits 6 and 7 hold their number
    // less one. Starting from 0000h, the first call gives 0001h and the second 0041h; further
    // calls leave it at two drives.
    if (equipment & 1) {
        equipment = static_cast<uint16_t>((equipment | 0x40) & ~0x80);
    } else {
        equipment |= 1;
    }
    BIOS_SetEquipment(equipment);
}

void swapInDisks() {
    bool allNull = true;
    for (imageDisk* d : diskSwap)
        if (d) allNull = false;
    // Without this exit the search loop below would circle an empty list forever.
    if (allNull) return;
    // A local copy moves on, so swapPosition still names the image in slot 0. With images at
    // positions 0, 1 and 2 and swapPosition 2, slot 0 gets image 2 and slot 1 wraps round to image
    // 0. A single image ends up in both slots.
    int32_t swapPos = swapPosition;
    for (int32_t diskcount = 0; diskcount < 2; ++diskcount) {
        while (!diskSwap[swapPos]) {
            ++swapPos;
            if (swapPos >= static_cast<int32_t>(MAX_SWAPPABLE_DISKS)) swapPos = 0;
        }
        imageDiskList[diskcount] = diskSwap[swapPos];
        LOG(Drives, Debug, "Loaded disk %d from swaplist position %d - \"%s\"", diskcount, swapPos, diskSwap[swapPos]->imageName);
        ++swapPos;
        if (swapPos >= static_cast<int32_t>(MAX_SWAPPABLE_DISKS)) swapPos = 0;
    }
}

bool getSwapRequest() {
    bool sreq = swapping_requested;
    swapping_requested = false;
    return sreq;
}

void swapInNextDisk(bool pressed) {
    // The handler is also given key releases; ignoring them makes one keystroke advance the list
    // by one step.
    if (!pressed) return;
    DriveManager::CycleAllDisks();
    LOG(Drives, Debug, "Diskcaching reset for normal mounted drives.");
    for (unsigned i = 0; i < DOS_DRIVES; ++i)
        if (Drives[i]) Drives[i]->EmptyCache();
    ++swapPosition;
    // The bound is tested before the entry is read. An empty entry ends the list, so three images
    // at positions 0 to 2 go 0, 1, 2, 0.
    if (swapPosition >= static_cast<int32_t>(MAX_SWAPPABLE_DISKS) || !diskSwap[swapPosition]) swapPosition = 0;
    swapInDisks();
    swapping_requested = true;
}

void BIOS_ReleaseDisks() {
    for (unsigned i = 0; i < MAX_DISK_IMAGES; ++i) {
        imageDisk* d = imageDiskList[i];
        if (!d) continue;
        // The same image may sit in both floppy slots and in the swap list. Clearing each
        // reference before the delete keeps the later loops from deleting it a second time.
        for (unsigned j = i; j < MAX_DISK_IMAGES; ++j)
            if (imageDiskList[j] == d) imageDiskList[j] = nullptr;
        for (imageDisk*& s : diskSwap)
            if (s == d) s = nullptr;
        delete d;
    }
    // Images still listed here were in no BIOS slot, so the first loop did not reach them.
    for (unsigned i = 0; i < MAX_SWAPPABLE_DISKS; ++i) {
        imageDisk* d = diskSwap[i];
        if (!d) continue;
        for (imageDisk*& s : diskSwap)
            if (s == d) s = nullptr;
        delete d;
    }
}

// What the CMOS disk registers report of a slot.
static bool CMOS_QueryDisk(unsigned slot, CMOS_DiskInfo& info) {
    // On false, info is left untouched. An image counts here even while it is inactive.
    if (slot >= MAX_DISK_IMAGES || !imageDiskList[slot]) return false;
    imageDisk* d = imageDiskList[slot];
    info.bios_type = d->GetBiosType();
    info.heads = d->heads;
    info.cylinders = d->cylinders;
    info.sectors = d->sectorsPerTrack;
    return true;
}

// ---------------------------------------------------------------------------------------------
// INT 13h

static bool AnyDiskPresent() {
    for (imageDisk* d : imageDiskList)
        if (d) return true;
    return false;
}

// More than a test: when it returns true it has already answered the guest with AH = FFh and carry
// set, and stored a bad-command status, so callers just return. HasImage makes the same check
// without side effects.
static bool DriveInactive(uint8_t driveNum) {
    if (driveNum >= MAX_DISK_IMAGES || !imageDiskList[driveNum] || !imageDiskList[driveNum]->isActive) {
        last_status = INT13_BAD_COMMAND;
        reg_ah = 0xFF;
        CALLBACK_SCF(true);
        return true;
    }
    return false;
}

static bool HasImage(uint8_t unit) {
    return unit < MAX_DISK_IMAGES && imageDiskList[unit] && imageDiskList[unit]->isActive;
}

static uint8_t GetDosDriveNumber(uint8_t biosNum) {
    switch (biosNum) {
    case 0x00: return 0;
    case 0x01: return 1;
    case 0x80: return 2;
    case 0x81: return 3;
    case 0x82: return 4;
    case 0x83: return 5;
    // 7Fh lies outside imageDiskList and above the limit of 25 in function 15h, so unknown drive
    // numbers fail the range checks.
    default: return 0x7F;
    }
}

// Sets the stored status, AH and carry together, so a following function 01h reports the same
// error.
static void Fail(uint8_t status) {
    last_status = status;
    reg_ah = status;
    CALLBACK_SCF(true);
}

static void Succeed() {
    last_status = 0;
    reg_ah = 0;
    CALLBACK_SCF(false);
}

// The disk and absolute sector of the index-th sector of a CHS transfer (head in DH). The
// transfer runs on over heads and cylinders in absolute order; sector 0 and sectors beyond the
// image are errors, not wrapped addresses. Null (the failure answered) when it cannot be done.
static imageDisk* TransferSector(uint8_t drivenum, uint32_t cylinder, uint32_t firstSector, uint32_t index,
                                 uint32_t& sector) {
    // The index is not checked here: both callers have already made sure that drivenum is below
    // MAX_DISK_IMAGES.
    imageDisk* disk = imageDiskList[drivenum];
    if (!disk || !disk->isActive) {
        DriveInactive(drivenum);
        return nullptr;
    }
    // The callers pass 512-byte stack buffers, while an imageDisk transfers sectorSize bytes; a
    // larger sector would overrun them.
    if (disk->sectorSize != 512) {
        Fail(INT13_BAD_COMMAND);
        return nullptr;
    }
    // The sum is one-based. On a 1440 KB floppy, cylinder 0, head 1, sector 18 and index 1 give (0
    // + 1) * 18 + 18 + 1 = 37, so sector 36, the first one of cylinder 1.
    uint64_t abs =
        (static_cast<uint64_t>(cylinder) * disk->heads + reg_dh) * disk->sectorsPerTrack + firstSector + index;
    if (firstSector == 0 || reg_dh >= disk->heads || abs == 0 || abs - 1 >= disk->SectorsInFile()) {
        Fail(INT13_SECTOR_NOT_FOUND);
        return nullptr;
    }
    sector = static_cast<uint32_t>(abs - 1);
    return disk;
}

static void INT13_ReadSectors(uint8_t drivenum) {
    // A count of zero is an error for a read, whereas INT13_WriteSectors accepts it.
    if (reg_al == 0) {
        reg_ah = 0x01;
        CALLBACK_SCF(true);
        return;
    }
    if (drivenum < MAX_DISK_IMAGES && imageDiskList[drivenum]) {
        if (DriveInactive(drivenum)) return;
    } else {
        if (drivenum >= DOS_DRIVES || !Drives[drivenum] || Drives[drivenum]->isRemovable()) {
            reg_ah = 0x01;
            CALLBACK_SCF(true);
            return;
        }
        // A fixed folder drive without an image: a plausible partition table for sector 1.
        if (reg_dl >= 0x80 && reg_dh == 0 && (reg_cl & 0x3F) == 1) {
            if (reg_ch == 0) {
                // Two bytes of the first partition entry are set: the active flag at 1BEh and,
                // four bytes on, the FAT16 type 06h. The rest of the guest buffer is not written.
                PhysPt ptr = PhysMake(SegValue(es), reg_bx);
                mem_writeb(ptr + 0x1BE, 0x80);
                mem_writeb(ptr + 0x1C2, 0x06);
            }
            last_status = 0;
            reg_ah = 0;
            CALLBACK_SCF(false);
            return;
        }
        // There is no image in this slot, so this call answers with the inactive-drive error.
        DriveInactive(drivenum);
        return;
    }
    // CL holds cylinder bits 8 and 9 in its top two bits and the sector in the lower six. CH = 34h
    // with CL = C1h means cylinder 334h (820), sector 1.
    uint32_t cylinder = reg_ch | ((reg_cl & 0xC0u) << 2);
    uint32_t firstSector = reg_cl & 0x3F;
    uint16_t bufptr = reg_bx;
    uint8_t sectorBuffer[512];
    for (uint32_t i = 0; i < reg_al; ++i) {
        uint32_t sector;
        imageDisk* disk = TransferSector(drivenum, cylinder, firstSector, i, sector);
        if (!disk) return;
        // Reading into a local buffer first keeps a failed sector out of guest memory. Sectors
        // copied before the failure stay there.
        uint8_t status = disk->Read_AbsoluteSector(sector, sectorBuffer);
        if (status != 0) {
            Fail(status);
            return;
        }
        last_status = 0;
        if (killRead) {
            LOG(Drives, Debug, "Error in disk read");
            killRead = false;
            reg_ah = 0x04;
            CALLBACK_SCF(true);
            return;
        }
        for (uint32_t t = 0; t < 512; ++t) {
            real_writeb(SegValue(es), bufptr, sectorBuffer[t]);
            // The offset wraps inside the segment: with BX = FF00h, 256 bytes go up to ES:FFFF and
            // the rest continue at ES:0000.
            bufptr = static_cast<uint16_t>(bufptr + 1);
        }
    }
    reg_ah = 0;
    CALLBACK_SCF(false);
}

static void INT13_WriteSectors(uint8_t drivenum) {
    // This also rejects drive numbers beyond the slot array, which TransferSector relies on.
    if (DriveInactive(drivenum)) return;
    if (reg_al == 0) {
        reg_ah = 0;
        CALLBACK_SCF(false);
        return;
    }
    uint32_t cylinder = reg_ch | ((reg_cl & 0xC0u) << 2);
    uint32_t firstSector = reg_cl & 0x3F;
    uint16_t bufptr = reg_bx;
    uint8_t sectorBuffer[512];
    for (uint32_t i = 0; i < reg_al; ++i) {
        uint32_t sector;
        imageDisk* disk = TransferSector(drivenum, cylinder, firstSector, i, sector);
        if (!disk) return;
        for (uint32_t t = 0; t < 512; ++t) {
            sectorBuffer[t] = real_readb(SegValue(es), bufptr);
            bufptr = static_cast<uint16_t>(bufptr + 1);
        }
        // A FAT drive over the image must not go on from FAT and directory sectors cached
        // before the guest changed them.
        if (i == 0) fatDrive::EmptyCachesOver(disk);
        uint8_t status = disk->Write_AbsoluteSector(sector, sectorBuffer);
        if (status != 0) {
            last_status = status;
            if (status != INT13_WRITE_FAULT) reg_ah = status;
            CALLBACK_SCF(true);
            return;
        }
        last_status = 0;
    }
    reg_ah = 0;
    CALLBACK_SCF(false);
}

uint32_t INT13_DiskHandler() {
    uint8_t drivenum = GetDosDriveNumber(reg_dl);
    // With no image in any slot, reset succeeds for any drive, and function 15h answers from the
    // mounted DOS drives instead.
    bool any_images = AnyDiskPresent();
    // Interrupts stay enabled on return.
    CALLBACK_SIF(true);
    switch (reg_ah) {
    case 0x00:  // reset
        if (!any_images || HasImage(drivenum)) {
            last_status = 0;
            CALLBACK_SCF(false);
        } else if ((machine == MACHINE_CGA || machine == MACHINE_PCJR) &&
                   ((imageDiskList[0] && imageDiskList[0]->isActive) || (imageDiskList[1] && imageDiskList[1]->isActive))) {
            last_status = 0;
            CALLBACK_SCF(false);
        } else {
            last_status = 0x01;
            CALLBACK_SCF(true);
            break;
        }
        // A floppy reset returns through the stub's INT 0Eh, as the drive interrupt would.
        if (machine != MACHINE_PCJR && reg_dl < 0x80) reg_ip++;
        break;
    case 0x01:  // status of the last operation
        reg_ah = last_status;
        CALLBACK_SCF(last_status != 0);
        break;
    case 0x02: INT13_ReadSectors(drivenum); break;
    case 0x03: INT13_WriteSectors(drivenum); break;
    case 0x04:  // verify
        if (reg_al == 0) {
            reg_ah = 0x01;
            CALLBACK_SCF(true);
        } else if (HasImage(drivenum)) {
            // No sector is read or compared; an active image is enough for success.
            Succeed();
        } else {
            last_status = 0x01;
            reg_ah = 0x01;
            CALLBACK_SCF(true);
        }
        break;
    case 0x05:  // format track
        if (HasImage(drivenum))
            Succeed();
        else
            DriveInactive(drivenum);
        break;
    case 0x08:  // drive parameters
        if (HasImage(drivenum)) {
            imageDisk* disk = imageDiskList[drivenum];
            uint32_t tmpheads, tmpcyl, tmpsect, tmpsize;
            disk->Get_Geometry(&tmpheads, &tmpcyl, &tmpsect, &tmpsize);
            reg_ax = 0x0000;
            reg_bl = disk->GetBiosType();
            // The guest gets the highest cylinder and head numbers, not counts, and zero must not
            // wrap. 1024 cylinders with 63 sectors become 3FFh, so CH = FFh and CL = FFh; 80
            // cylinders with 18 sectors give CH = 4Fh and CL = 12h.
            if (tmpcyl) --tmpcyl;
            if (tmpheads) --tmpheads;
            reg_ch = static_cast<uint8_t>(tmpcyl & 0xFF);
            reg_cl = static_cast<uint8_t>((tmpsect & 0x3F) | ((tmpcyl >> 2) & 0xC0));
            reg_dh = static_cast<uint8_t>(tmpheads);
            last_status = 0;
            uint8_t count = 0;
            // DL still holds the requested drive here and picks the floppy or the hard disk pair;
            // it is overwritten with the drive count afterwards.
            unsigned first = reg_dl < 0x80 ? 0 : 2;
            for (unsigned i = first; i < first + 2; ++i)
                if (imageDiskList[i]) ++count;
            reg_dl = count;
            CALLBACK_SCF(false);
        } else {
            Fail(INT13_DRIVE_PARAMETER);
        }
        break;
    case 0x11:  // recalibrate
        reg_ah = 0;
        CALLBACK_SCF(false);
        break;
    case 0x15:  // disk type
        if (!any_images) {
            // This test comes first because an unknown drive maps to 7Fh, which must not index
            // Drives.
            if (drivenum > 25) {
                reg_ah = 0xFF;
                CALLBACK_SCF(true);
            } else if (drivenum < 2) {
                reg_ah = 0x01;
                CALLBACK_SCF(false);
            } else if (Drives[drivenum]) {
                reg_ah = 0x03;
                // CX:DX is a fixed sector count for a folder drive: 0003:4800h is 215040 sectors,
                // or 105 MB.
                reg_cx = 0x0003;
                reg_dx = 0x4800;
                CALLBACK_SCF(false);
            } else {
                reg_ah = 0xFF;
                CALLBACK_SCF(true);
            }
        } else if (!HasImage(drivenum)) {
            Fail(INT13_DRIVE_PARAMETER);
        } else if (drivenum < 2) {
            reg_ah = 0x01;
            CALLBACK_SCF(false);
        } else {
            imageDisk* disk = imageDiskList[drivenum];
            // Capacity comes from the geometry, not the file length, in 64 bits so that the byte
            // product of a large disk fits. 1024 cylinders, 16 heads and 63 sectors make 1032192
            // sectors, returned as CX = 000Fh, DX = C000h.
            uint32_t sectors = static_cast<uint32_t>(static_cast<uint64_t>(disk->cylinders) * disk->heads *
                                                     disk->sectorsPerTrack * disk->sectorSize / 512);
            reg_ah = 0x03;
            reg_cx = static_cast<uint16_t>(sectors >> 16);
            reg_dx = static_cast<uint16_t>(sectors & 0xFFFF);
            CALLBACK_SCF(false);
        }
        break;
    case 0x17:  // abort the next read
        killRead = true;
        reg_ah = 0;
        CALLBACK_SCF(false);
        break;
    default:
        reg_ah = 0xFF;
        CALLBACK_SCF(true);
        break;
    }
    return 0;
}

void BIOS_SetupDisks() {
    call_int13 = CALLBACK_Allocate();
    CALLBACK_Setup(call_int13, &INT13_DiskHandler, STUB_INT13, "Int 13 Bios disk");
    RealSetVec(0x13, CALLBACK_RealPointer(call_int13));
    // Images of an earlier machine stay with the drives that hold them.
    for (imageDisk*& d : imageDiskList) d = nullptr;
    for (imageDisk*& d : diskSwap) d = nullptr;
    // These two callbacks get no handler; their numbers reserve the places for the parameter
    // tables, and vectors 41h and 46h are set from the same numbers.
    diskparm0 = CALLBACK_Allocate();
    diskparm1 = CALLBACK_Allocate();
    swapPosition = 0;
    RealSetVec(0x41, CALLBACK_RealPointer(diskparm0));
    RealSetVec(0x46, CALLBACK_RealPointer(diskparm1));
    // Needs the numbers allocated above. Both tables read as zero until updateDPT fills them.
    for (uint16_t i = 0; i < kDptSize; ++i) {
        phys_writeb(DptAddress(diskparm0) + i, 0);
        phys_writeb(DptAddress(diskparm1) + i, 0);
    }
    imgDTASeg = 0;
    mem_writeb(PhysMake(0x40, BDA_HARD_DISKS), 2);
    MAPPER_AddHandler(swapInNextDisk, MK_f4, 1, "swapimg", "Swap Image");
    swapping_requested = false;
    killRead = false;
    // The CMOS code gets a function rather than values, so a query sees whatever the slots hold at
    // that moment.
    CMOS_SetDiskQuery(CMOS_QueryDisk);
}
