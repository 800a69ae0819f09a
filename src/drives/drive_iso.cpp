// The read-only DOS drive over a CD image's ISO 9660 or High Sierra file system.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "drives/cdrom_image.h"
#include "dos/dos.h"
#include "hardware/memory.h"
#include "machine/support.h"

namespace {

// The DOS date and time of a record; years before 1980 wrap, as the 16-bit field does.
uint16_t IsoDate(const isoDirEntry& e) {
    // The record counts years from 1900: 1995 gives 95 * 512 + 0x6000 = 0x11E00, cut to 0x1E00,
    // which is 15 in the year field from bit 9 up, 15 years after 1980.
    uint16_t year = static_cast<uint16_t>(e.year() * 512 + 0x6000);
    return static_cast<uint16_t>(year | (e.month() & 0x3F) << 5 | (e.day() & 0x1F));
}
uint16_t IsoTime(const isoDirEntry& e) {
    // DOS keeps seconds in steps of two, so 13:45:30 stores 13, 45 and 15.
    return static_cast<uint16_t>(e.hour() << 11 | (e.minute() & 0x3F) << 5 | ((e.second() >> 1) & 0x1F));
}

}  // namespace

// An open file as a byte range of the image. Its three offsets count from the start of the image,
// so a sector number is just an offset divided by the sector size; Seek converts to file positions
// for the caller.
class isoFile : public DOS_File {
public:
    isoFile(isoDrive* drive, const char* name, const FileStat_Block& stat, uint32_t offset)
        : owner(drive), firstByte(offset), position(offset), endByte(offset + stat.size) {
        time = stat.time;
        date = stat.date;
        attr = stat.attr;
        SetName(name);
        open = true;
    }
    bool Read(uint8_t* data, uint16_t* size) override;
    bool Write(const uint8_t*, uint16_t* size) override {
        *size = 0;
        return false;
    }
    bool Seek(uint32_t* pos, uint32_t type) override;
    bool Close() override {
        // Only the last reference marks the file closed; nothing else needs releasing, as the
        // sector buffer is part of the object.
        if (ref_count == 1) open = false;
        return true;
    }
    uint16_t GetInformation() override { return 0x40; }

private:
    // Not owned: Read goes through this pointer, so the drive has to outlive its open files.
    isoDrive* owner;
    uint8_t sectorData[CD_COOKED_SECTOR] = {};
    // -1 means nothing is buffered; the type is wider than a sector number, so no real sector
    // equals it.
    int64_t bufferedSector = -1;
    uint32_t firstByte;
    uint32_t position;
    // One past the file's last byte.
    uint32_t endByte;
};

// Copies sector by sector through the one-sector buffer. A 3000-byte file at sector 100, asked for
// 4096 bytes from its start, gives 2048 bytes from sector 100 and 952 from sector 101. The end of
// the file or an unreadable sector shows as a shorter count, with true still returned.
bool isoFile::Read(uint8_t* data, uint16_t* size) {
    uint32_t want = *size;
    if (position >= endByte) want = 0;
    else if (want > endByte - position) want = endByte - position;
    uint32_t done = 0;
    while (done < want) {
        uint32_t sector = (position + done) / CD_COOKED_SECTOR;
        // Small reads in a row stay in one sector and reach the image only once for it.
        if (bufferedSector != sector) {
            if (!owner->ReadSector(sectorData, sector)) {
                // After a failed read the buffer no longer surely holds the sector it was marked
                // with, so the mark goes too.
                bufferedSector = -1;
                break;
            }
            bufferedSector = sector;
        }
        uint32_t at = (position + done) % CD_COOKED_SECTOR;
        uint32_t n = CD_COOKED_SECTOR - at;
        if (n > want - done) n = want - done;
        memcpy(data + done, sectorData + at, n);
        done += n;
    }
    position += done;
    *size = static_cast<uint16_t>(done);
    return true;
}

bool isoFile::Seek(uint32_t* pos, uint32_t type) {
    uint32_t base;
    switch (type) {
        case DOS_SEEK_SET: base = firstByte; break;
        case DOS_SEEK_CUR: base = position; break;
        case DOS_SEEK_END: base = endByte; break;
        default: return false;
    }
    // Unsigned wrap-around makes backward moves work: an offset of 0xFFFFFFFF lands one byte
    // before the base.
    uint32_t target = base + *pos;
    // A target on either side of the file's range is placed at its end, and the call still
    // succeeds.
    if (target > endByte || target < firstByte) target = endByte;
    position = target;
    *pos = position - firstByte;
    return true;
}

// ---------------------------------------------------------------------------------------------

isoDrive::isoDrive(char letter, const char* fileName, uint8_t mediaid, int& error) {
    snprintf(imagePath, sizeof(imagePath), "%s", fileName);
    // Comes before loadImage because it sets subUnit, through which ReadSector finds the image.
    error = UpdateMscdex(letter, imagePath, subUnit);
    if (error) return;
    // Registered: UnMount can take the letter off the extension again, even when loading fails.
    driveLetter = letter;
    bool ok = loadImage();
    if (!ok) {
        // Without a readable file system, a disc that has a data track is an error, while one
        // without is mounted as an audio disc: hasData stays false, so every lookup on it fails.
        CDROM_Interface_Image* device =
            subUnit < CDROM_Interface_Image::kMaxImages ? CDROM_Interface_Image::images[subUnit] : nullptr;
        if (device && device->HasDataTrack()) {
            error = 6;
            return;
        }
    }
    snprintf(infoText, sizeof(infoText), "isoDrive %.246s", imagePath);
    mediaByte = mediaid;
    if (ok) {
        char name[32] = {};
        if (!MSCDEX_GetVolumeName(subUnit, name)) name[0] = 0;
        Set_Label(name, volumeLabel, true);
    } else {
        Set_Label("Audio_CD", volumeLabel, true);
    }
}

// Registers a new letter, or puts a newly opened image into the unit a known letter already has.
// Returns 0 on success; on the second path 3 means a unit out of range or an image that did not
// open, and the previous device then stays in its place.
int isoDrive::UpdateMscdex(char letter, const char* path, uint8_t& unit) {
    if (!MSCDEX_HasDrive(letter)) return MSCDEX_AddDrive(letter, path, unit);
    unit = MSCDEX_GetSubUnit(letter);
    if (unit >= CDROM_Interface_Image::kMaxImages) return 3;
    CDROM_Interface_Image* old = CDROM_Interface_Image::images[unit];
    auto* device = new CDROM_Interface_Image(unit);
    char cut[512];
    snprintf(cut, sizeof(cut), "%s", path);
    if (!device->SetDevice(cut, 0)) {
        CDROM_Interface_Image::images[unit] = old;
        delete device;
        // The delete cleared the entry only when it still named the new device.
        CDROM_Interface_Image::images[unit] = old;
        return 3;
    }
    MSCDEX_ReplaceDrive(device, unit);
    return 0;
}

// Opens the stored image again for this drive's letter. The result is dropped.
void isoDrive::Activate() { UpdateMscdex(driveLetter, imagePath, subUnit); }

bool isoDrive::ReadSector(uint8_t* buffer, uint32_t sector) {
    if (subUnit >= CDROM_Interface_Image::kMaxImages) return false;
    // Looked up for every read instead of being kept, since UpdateMscdex can exchange the unit's
    // device.
    CDROM_Interface_Image* device = CDROM_Interface_Image::images[subUnit];
    return device && device->ReadSector(buffer, false, sector);
}

// Each sector has just one possible slot, its number modulo kCacheSlots. The pointer handed out
// leads into that slot, so its contents last only until another sector with the same remainder is
// read.
bool isoDrive::ReadCachedSector(uint8_t** buffer, uint32_t sector) {
    CacheSlot& slot = sectorCache[sector % kCacheSlots];
    if (!slot.valid || slot.cachedLba != sector) {
        // Cleared before the read, so that a failure cannot leave the old sector number on
        // overwritten data.
        slot.valid = false;
        if (!ReadSector(slot.data, sector)) return false;
        slot.cachedLba = sector;
        slot.valid = true;
    }
    *buffer = slot.data;
    return true;
}

bool isoDrive::loadImage() {
    hasData = false;
    uint8_t pvd[CD_COOKED_SECTOR];
    // Volume descriptors start at sector 16; the first one also tells which of the two formats the
    // disc uses, and so where the root directory's record lies in it.
    if (!ReadSector(pvd, 16)) return false;
    if (!CDROM_IsVolumeDescriptor(pvd, &iso9660)) return false;
    hasData = readDirEntry(&rootRecord, pvd + (iso9660 ? 156 : 180)) > 0;
    return hasData;
}

// Copies one directory record and turns its identifier into a terminated DOS name in place.
// Returns the record's length, by which GetNextDirEntry steps on, or -1 for a record it does not
// accept.
int isoDrive::readDirEntry(isoDirEntry* entry, const uint8_t* data) {
    // A record never reaches past the sector: callers check its length against the sector end.
    memset(entry->raw, 0, sizeof(entry->raw));
    memcpy(entry->raw, data, data[0]);
    // isoFile reads a file as one unbroken run from its extent, so records with extended
    // attributes or interleaving are refused.
    if (entry->extAttrLength() || entry->fileUnitSize() || entry->interleaveGap()) return -1;
    // The identifier follows 33 fixed bytes: a 12-character name needs a record of at least 45.
    if (33 + entry->identLength() > entry->length()) return -1;
    char* name = entry->ident();
    unsigned len = entry->identLength();
    if (len > 200) return -1;
    name[len] = 0;
    if (!IsDirectory(*entry)) {
        // Cuts the version number; "README.;1" becomes "README." and then loses the bare dot as
        // well.
        strreplace(name, ';', 0);
        size_t n = strlen(name);
        if (n && name[n - 1] == '.') name[n - 1] = 0;
    } else if (len == 1 && name[0] == 0) {
        // A one-byte identifier of 0 stands for the directory itself, and 1 for its parent.
        strcpy(name, ".");
    } else if (len == 1 && name[0] == 1) {
        strcpy(name, "..");
    }
    // 8.3 shortening.
    if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) {
        char* dot = strchr(name, '.');
        if (dot) {
            // "LONGFILENAME.HTML" first becomes "LONGFILENAME.HTM"; then the extension moves down
            // to give "LONGFILE.HTM". The two ranges can overlap, hence memmove.
            if (strlen(dot + 1) > 3) dot[4] = 0;
            if (dot - name > 8) memmove(name + 8, dot, strlen(dot) + 1);
        } else if (strlen(name) > 8) {
            name[8] = 0;
        }
    }
    return entry->length();
}

// Hands out search slots in a ring and never fails: once the ring comes round, a search still in
// use is overwritten.
int isoDrive::GetDirIterator(const isoDirEntry* dir) {
    int slot = nextSearch;
    SearchSlot& s = searches[slot];
    s.inUse = true;
    s.isRoot = false;
    s.walkSector = dir->extent();
    uint32_t sectors = dir->dataLength() / CD_COOKED_SECTOR;
    // walkEnd is the last sector, itself included: 4096 bytes add 1 to the start and 5000 add 2.
    // An empty directory still has its first sector looked at.
    if (dir->dataLength() % CD_COOKED_SECTOR == 0 && sectors) sectors--;
    s.walkEnd = s.walkSector + sectors;
    if (s.walkEnd < s.walkSector) s.walkEnd = s.walkSector;  // an extent that wraps the sector space
    s.walkOffset = 0;
    nextSearch = (slot + 1) % kMaxSearches;
    return slot;
}

bool isoDrive::GetNextDirEntry(int slot, isoDirEntry* entry) {
    if (slot < 0 || slot >= static_cast<int>(kMaxSearches)) return false;
    SearchSlot& s = searches[slot];
    if (!s.inUse) return false;
    uint8_t* buffer = nullptr;
    // Fetched anew on each call, because other searches may have reused the cache slot in between.
    if (!ReadCachedSector(&buffer, s.walkSector)) return false;
    // Records do not cross sectors, so a zero length byte, or a length reaching past the end,
    // means going on with the next sector. The offset is tested first, as it may already stand at
    // the sector's end.
    while (s.walkOffset >= CD_COOKED_SECTOR || buffer[s.walkOffset] == 0 ||
           s.walkOffset + buffer[s.walkOffset] > CD_COOKED_SECTOR) {
        if (s.walkSector >= s.walkEnd) return false;
        s.walkSector++;
        s.walkOffset = 0;
        if (!ReadCachedSector(&buffer, s.walkSector)) return false;
    }
    int length = readDirEntry(entry, buffer + s.walkOffset);
    if (length < 0) return false;
    s.walkOffset += static_cast<uint32_t>(length);
    return true;
}

void isoDrive::FreeDirIterator(int slot) {
    if (slot < 0 || slot >= static_cast<int>(kMaxSearches)) return;
    searches[slot].inUse = false;
    // Giving back the slot handed out last also steps the ring back, so that repeated lookups
    // reuse one slot instead of pushing out the searches programs have under way.
    if (nextSearch == (slot + 1) % static_cast<int>(kMaxSearches)) nextSearch = slot;
}

// Walks the path from the root record, one directory search per component. An empty path is the
// root itself.
bool isoDrive::lookup(isoDirEntry* entry, const char* path) {
    if (!hasData) return false;
    *entry = rootRecord;
    if (!*path) return true;
    char copy[256];
    snprintf(copy, sizeof(copy), "%s", path);
    strreplace(copy, '\\', '/');
    // A directory nested deeper than any disc allows (or one that loops back) ends the look-up.
    unsigned depth = 0;
    for (char* part = strtok(copy, "/"); part; part = strtok(nullptr, "/")) {
        if (!IsDirectory(*entry) || ++depth > 128) return false;
        size_t n = strlen(part);
        // readDirEntry drops a bare trailing dot from file names, so the wanted name loses it too.
        if (n && part[n - 1] == '.') part[n - 1] = 0;
        int slot = GetDirIterator(entry);
        bool found = false;
        isoDirEntry next;
        // A directory's records fit its extent; the bound stops a corrupt length from walking
        // the whole image.
        while (GetNextDirEntry(slot, &next)) {
            if (!IsAssociated(next) && strncasecmp(next.ident(), part, 37) == 0) {
                found = true;
                break;
            }
        }
        // Freed before the result is tested, so that a failed lookup keeps no slot either.
        FreeDirIterator(slot);
        if (!found) return false;
        *entry = next;
    }
    return true;
}

bool isoDrive::FileOpen(DOS_File** file, const char* name, uint32_t flags) {
    // Write-only access is refused here; read and write is let through, and isoFile::Write then
    // refuses the writes.
    if ((flags & 0xF) == 1) {
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    isoDirEntry de;
    if (!lookup(&de, name) || IsDirectory(de)) return false;
    FileStat_Block stat;
    stat.size = de.dataLength();
    stat.attr = DOS_ATTR_ARCHIVE | DOS_ATTR_READ_ONLY;
    stat.date = IsoDate(de);
    stat.time = IsoTime(de);
    auto* f = new isoFile(this, name, stat, de.extent() * CD_COOKED_SECTOR);
    f->flags = flags;
    *file = f;
    return true;
}

// This and the next four calls would change the disc, so they fail without looking at the path.
bool isoDrive::FileCreate(DOS_File**, const char*, uint16_t) {
    DOS_SetError(DOSERR_ACCESS_DENIED);
    return false;
}
bool isoDrive::FileUnlink(const char*) {
    DOS_SetError(DOSERR_ACCESS_DENIED);
    return false;
}
bool isoDrive::RemoveDir(const char*) {
    DOS_SetError(DOSERR_ACCESS_DENIED);
    return false;
}
bool isoDrive::MakeDir(const char*) {
    DOS_SetError(DOSERR_ACCESS_DENIED);
    return false;
}
bool isoDrive::Rename(const char*, const char*) {
    DOS_SetError(DOSERR_ACCESS_DENIED);
    return false;
}

bool isoDrive::TestDir(const char* dir) {
    isoDirEntry de;
    return lookup(&de, dir) && IsDirectory(de);
}

bool isoDrive::FileExists(const char* name) {
    isoDirEntry de;
    return lookup(&de, name) && !IsDirectory(de);
}

bool isoDrive::GetFileAttr(const char* name, uint16_t* attr) {
    *attr = 0;
    isoDirEntry de;
    if (!lookup(&de, name)) return false;
    *attr = DOS_ATTR_ARCHIVE | DOS_ATTR_READ_ONLY;
    if (IsDirectory(de)) *attr |= DOS_ATTR_DIRECTORY;
    if (IsHidden(de)) *attr |= DOS_ATTR_HIDDEN;
    return true;
}

bool isoDrive::FileStat(const char* name, FileStat_Block* const stat) {
    isoDirEntry de;
    if (!lookup(&de, name)) return false;
    stat->size = de.dataLength();
    stat->date = IsoDate(de);
    stat->time = IsoTime(de);
    // 0x21 is archive and read-only; 0x31 adds the directory bit.
    stat->attr = IsDirectory(de) ? 0x31 : 0x21;
    return true;
}

// Fixed figures whatever the image's size: 65535 clusters of 2048 bytes with none free.
bool isoDrive::AllocationInfo(uint16_t* bytes_sector, uint8_t* sectors_cluster, uint16_t* total_clusters,
                              uint16_t* free_clusters) {
    *bytes_sector = 2048;
    *sectors_cluster = 1;
    *total_clusters = 65535;
    *free_clusters = 0;
    return true;
}

bool isoDrive::FindFirst(const char* dir, DOS_DTA& dta, bool fcb_findfirst) {
    isoDirEntry de;
    if (!lookup(&de, dir)) {
        DOS_SetError(DOSERR_PATH_NOT_FOUND);
        return false;
    }
    int slot = GetDirIterator(&de);
    // Set after GetDirIterator, which clears it; FindNext uses it to leave "." and ".." out of the
    // root.
    searches[slot].isRoot = *dir == 0;
    // The slot number in the DTA is what lets FindNext carry on this search.
    dta.SetDirID(static_cast<uint16_t>(slot));
    uint8_t attr;
    char pattern[DOS_NAMELENGTH_ASCII];
    dta.GetSearchParams(attr, pattern);
    // A search for the volume label alone gets it whatever the pattern. With other attributes too,
    // the label comes first only in the root, for a search that is not by FCB and when it matches;
    // the files follow through FindNext.
    if (attr == DOS_ATTR_VOLUME ||
        ((attr & DOS_ATTR_VOLUME) && *dir == 0 && !fcb_findfirst && WildFileCmp(volumeLabel, pattern))) {
        dta.SetResult(volumeLabel, 0, 0, 0, DOS_ATTR_VOLUME);
        return true;
    }
    return FindNext(dta);
}

bool isoDrive::FindNext(DOS_DTA& dta) {
    uint8_t attr;
    char pattern[DOS_NAMELENGTH_ASCII];
    dta.GetSearchParams(attr, pattern);
    int slot = dta.GetDirID();
    if (slot >= static_cast<int>(kMaxSearches)) {
        DOS_SetError(DOSERR_NO_MORE_FILES);
        return false;
    }
    isoDirEntry de;
    while (GetNextDirEntry(slot, &de)) {
        if (IsAssociated(de)) continue;
        if (searches[slot].isRoot && de.ident()[0] == '.') continue;
        if (!WildFileCmp(de.ident(), pattern)) continue;
        uint8_t findAttr = IsDirectory(de) ? DOS_ATTR_DIRECTORY : DOS_ATTR_ARCHIVE;
        if (IsHidden(de)) findAttr |= DOS_ATTR_HIDDEN;
        // Directories and hidden entries appear only when asked for, plain files always: with attr
        // 0, a directory's 0x10 remains and it is skipped, while a file's 0x20 is masked out.
        if ((findAttr & (DOS_ATTR_DIRECTORY | DOS_ATTR_HIDDEN)) & ~attr) continue;
        char name[DOS_NAMELENGTH_ASCII] = {};
        if (strlen(de.ident()) < DOS_NAMELENGTH_ASCII) {
            strcpy(name, de.ident());
            upcase(name);
        }
        dta.SetResult(name, de.dataLength(), IsoDate(de), IsoTime(de), findAttr);
        return true;
    }
    // A further call with this DTA finds the slot unused and ends the same way, unless a new
    // search has taken it.
    FreeDirIterator(slot);
    DOS_SetError(DOSERR_NO_MORE_FILES);
    return false;
}

int isoDrive::UnMount() {
    // If the extension refuses, the drive stays alive and 2 is returned; otherwise the object
    // deletes itself and the caller's pointer is dead.
    if (!MSCDEX_RemoveDrive(driveLetter)) return 2;
    delete this;
    return 0;
}
