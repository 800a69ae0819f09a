// The drive interface's shared pieces: the 8.3 wildcard match, volume labels, bounded copies of
// names, and the multi-disk manager that lets one letter hold several disks.
#include <cctype>
#include <cstring>

#include "dos/dos.h"
#include "drives/bios_disk.h"
#include "drives/drives.h"
#include "hardware/memory.h"
#include "machine/logging.h"
#include "machine/setup.h"
#include "machine/support.h"

DOS_Drive::DOS_Drive() {
    currentDir[0] = 0;
    infoText[0] = 0;
}

bool DOS_Drive::SetDir(const char* path) {
    snprintf(currentDir, sizeof(currentDir), "%s", path);
    return true;
}

// Splits an 8.3 name at its last point into blank-filled, upper-cased fields.
static void SplitName(const char* name, char base[8], char ext[3]) {
    memset(base, ' ', 8);
    memset(ext, ' ', 3);
    const char* point = strrchr(name, '.');
    size_t baselen = point ? static_cast<size_t>(point - name) : strlen(name);
    for (size_t i = 0; i < baselen && i < 8; ++i) base[i] = static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
    if (point) {
        for (size_t i = 0; point[1 + i] && i < 3; ++i)
            ext[i] = static_cast<char>(toupper(static_cast<unsigned char>(point[1 + i])));
    }
}

// Both names are padded with blanks first, so a ? also matches the blank behind a shorter name:
// A?.TXT matches A.TXT. A * accepts the rest of its own field only, so a lone * matches just files
// without an extension, while *.* matches every name.
bool WildFileCmp(const char* file, const char* wild) {
    char file_name[8], file_ext[3], wild_name[8], wild_ext[3];
    SplitName(file, file_name, file_ext);
    SplitName(wild, wild_name, wild_ext);
    for (int r = 0; r < 8; ++r) {
        if (wild_name[r] == '*') break;
        if (wild_name[r] != '?' && wild_name[r] != file_name[r]) return false;
    }
    for (int r = 0; r < 3; ++r) {
        if (wild_ext[r] == '*') return true;
        if (wild_ext[r] != '?' && wild_ext[r] != file_ext[r]) return false;
    }
    return true;
}

// Lays the label out as up to eight characters, a point and up to three more, so output needs 13
// bytes. MYLABEL12345 becomes MYLABEL1.234 and the last character is dropped.
void Set_Label(const char* input, char* output, bool cdrom) {
    unsigned togo = 8;
    unsigned vnamePos = 0, labelPos = 0;
    bool point = false;
    while (togo > 0) {
        if (input[vnamePos] == 0) break;
        if (!point && input[vnamePos] == '.') {
            // Four, because the point itself is copied below and uses up one.
            togo = 4;
            point = true;
        }
        output[labelPos] = cdrom ? input[vnamePos] : static_cast<char>(toupper(static_cast<unsigned char>(input[vnamePos])));
        ++labelPos;
        ++vnamePos;
        --togo;
        if (togo == 0 && !point) {
            if (input[vnamePos] == '.') ++vnamePos;
            output[labelPos] = '.';
            ++labelPos;
            point = true;
            togo = 3;
        }
    }
    output[labelPos] = 0;
    // An input of exactly eight characters ends in the point added above, as its ninth character.
    // A CD-ROM label keeps that point; other labels lose it.
    if (labelPos > 0 && output[labelPos - 1] == '.' && !(cdrom && labelPos == 9)) output[labelPos - 1] = 0;
}

// room counts the terminator and must be at least 1. A longer src is cut at room - 1 characters,
// and the two areas must not overlap.
void CopyBounded(char* dst, const char* src, size_t room) {
    size_t n = strlen(src);
    if (n >= room) n = room - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Each drive has nine bytes in the table, so drive 2 is written at offset 18.
void DRIVES_SetMediaId(unsigned drive, uint8_t id) {
    if (dos.mediaid_table && drive < DOS_DRIVES) mem_writeb(Real2Phys(dos.mediaid_table) + drive * 9, id);
}

// ---------------------------------------------------------------------------------------------
// Multi-disk drives

DriveManager::DriveInfo DriveManager::driveInfos[26];

void DriveManager::AppendDisk(int drive, DOS_Drive* disk) {
    if (drive < 0 || drive >= 26) return;
    driveInfos[drive].disks.push_back(disk);
}

// Comes after the drive's AppendDisk calls: the first disk added becomes the current one. Activate
// is called only when there is another disk to swap with.
void DriveManager::InitializeDrive(int drive) {
    if (drive < 0 || drive >= 26) return;
    DriveInfo& info = driveInfos[drive];
    if (info.disks.empty()) return;
    info.currentDisk = 0;
    DOS_Drive* disk = info.disks[0];
    Drives[drive] = disk;
    if (info.disks.size() > 1) disk->Activate();
}

// 0 means unmounted. On any other result the disk list stays as it was. A drive with no list is
// unmounted through Drives directly.
int DriveManager::UnmountDrive(int drive) {
    if (drive < 0 || drive >= 26) return 1;
    DriveInfo& info = driveInfos[drive];
    int result = 1;
    if (info.disks.empty()) {
        if (Drives[drive]) result = Drives[drive]->UnMount();
    } else {
        result = info.disks[info.currentDisk]->UnMount();
        if (result == 0) {
            // Keeps the loop below from deleting the disk whose UnMount just succeeded; delete on
            // null does nothing.
            info.disks[info.currentDisk] = nullptr;
            for (DOS_Drive* d : info.disks) delete d;
            info.disks.clear();
        }
    }
    // Files left open on the drive must not reach it any more.
    if (result == 0) DOS_DetachDriveFiles(static_cast<uint8_t>(drive));
    return result;
}

void DriveManager::CycleDisks(int drive, bool notify) {
    if (drive < 0 || drive >= 26) return;
    DriveInfo& info = driveInfos[drive];
    size_t count = info.disks.size();
    if (count < 2) return;
    DOS_Drive* oldDisk = info.disks[info.currentDisk];
    // Wraps round: with three disks, index 2 is followed by 0.
    info.currentDisk = static_cast<uint32_t>((info.currentDisk + 1) % count);
    DOS_Drive* newDisk = info.disks[info.currentDisk];
    if (drive < 4 && imageDiskList[drive]) {
        // The info text is what identifies a FAT image, and the cast relies on it; disks of other
        // kinds leave the image list unchanged.
        if (strncmp(newDisk->GetInfo(), "fatDrive", 8) == 0)
            imageDiskList[drive] = static_cast<fatDrive*>(newDisk)->disk;
        if (drive >= 2 && imageDiskList[drive]->isHardDisk) updateDPT();
    }
    // The current directory moves along, so DOS stays in the same path after the swap.
    memcpy(newDisk->currentDir, oldDisk->currentDir, sizeof(newDisk->currentDir));
    newDisk->Activate();
    Drives[drive] = newDisk;
    if (notify)
        LOG(Drives, Debug, "Drive %c: disk %d of %d now active", 'A' + drive, static_cast<int>(info.currentDisk + 1),
                    static_cast<int>(count));
}

void DriveManager::CycleAllDisks() {
    for (int d = 0; d < 26; ++d) CycleDisks(d, true);
}

void DriveManager::Init(Section*) {
    // A machine built after another starts with no disks: the one before it took its own down.
    Reset();
}

// Only the pointers are dropped; no disk is deleted here.
void DriveManager::Reset() {
    for (DriveInfo& info : driveInfos) {
        info.disks.clear();
        info.currentDisk = 0;
    }
}

void DRIVES_Init(Section* sec) {
    DriveManager::Init(sec);
}
