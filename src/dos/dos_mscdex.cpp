// The CD-ROM extension's drive table: the sub-units with their letters and devices.
#include <cctype>
#include <cstring>

#include "dos/dos.h"
#include "drives/cdrom_image.h"
#include "cpu/callback.h"
#include "cpu/regs.h"
#include "hardware/memory.h"
#include "machine/setup.h"

namespace {

// Emulates the CD-ROM extension: a table of sub-units with adjoining drive letters, each backed by
// a host device, and the guest's ways to reach it. Calls arrive by INT 2Fh, through the entries of
// a device header in DOS memory, or through the MSCD001 character device, and end at the one
// CMscdex object. The strategy entry stores a request address that the interrupt entry then
// serves. The arrays units, cdrom and CDROM_Interface_Image::images run in parallel and must be
// shifted together. MSCDEX_Init has to come before the drives, because it discards the old table
// and enables the header.
constexpr unsigned kMaxDrives = 7;

// A sector read costs the processor time a real drive would keep it waiting.
void CPU_ChargeSectors(uint32_t count) {
    // One sector costs 8192 cycles, with a floor of 5 left: from 20000 cycles, two sectors leave
    // 3616 and three leave 5.
    const int64_t cost = static_cast<int64_t>(count) * 8192;
    if (CPU_Cycles > cost + 5) CPU_Cycles = static_cast<int32_t>(CPU_Cycles - cost);
    else CPU_Cycles = 5;
}

struct SubUnit {
    uint8_t drive = 0;
    uint8_t hostDrive = 0;
    bool playing = false;
    bool paused = false;
    // Start sector of the last play request, or the position reached once playback is paused; a
    // nonzero audioLength together with paused marks a stretch that can be resumed.
    uint32_t audioStart = 0;
    uint32_t audioLength = 0;
    // Outcome of the last device operation. GetStatusWord reports it once and sets it back to
    // true.
    bool lastResult = true;
    // Another disc went in since the guest last asked (IOCTL input 9 answers it once).
    bool discSwapped = false;
    // Each output starts on the input of the same number, at the highest volume a byte can hold.
    SCtrl channelControl = {{0, 1, 2, 3}, {0xFF, 0xFF, 0xFF, 0xFF}};
};

class CMscdex {
public:
    ~CMscdex() {
        for (auto*& c : cdrom) {
            delete c;
            c = nullptr;
        }
    }

    int AddDrive(uint8_t drive, const char* path, uint8_t& subUnit);
    // A drive forgotten (a mount that failed) was never there: its letter is not marked ejected.
    int RemoveDrive(uint8_t drive, bool eject = true);
    // The 0xFF for an unknown letter is above any valid index, so the range checks in ReadSectors
    // and IsValid reject it and callers may pass it on unchecked.
    uint8_t GetSubUnit(uint8_t drive) const {
        for (uint8_t i = 0; i < numDrives; ++i)
            if (units[i].drive == drive) return i;
        return 0xFF;
    }
    bool HasDrive(uint8_t drive) const { return GetSubUnit(drive) != 0xFF; }
    // Takes ownership of the device, deleting it even when the sub-unit is out of range. Passing
    // the device already in place deletes nothing and does not count as a swap, but still clears
    // the audio state.
    void ReplaceDrive(CDROM_Interface* device, uint8_t subUnit) {
        if (subUnit >= kMaxDrives) {
            delete device;
            return;
        }
        if (cdrom[subUnit] && cdrom[subUnit] != device) {
            cdrom[subUnit]->StopAudio();
            delete cdrom[subUnit];
        }
        if (cdrom[subUnit] != device) units[subUnit].discSwapped = true;
        cdrom[subUnit] = device;
        units[subUnit].playing = units[subUnit].paused = false;
    }
    // The result is also kept in lastResult, which is how ServeRequest, ignoring the return value,
    // gets a failure into the status word.
    bool ReadSectors(uint8_t subUnit, bool raw, uint32_t sector, uint16_t count, PhysPt data) {
        if (subUnit >= numDrives || !cdrom[subUnit]) return false;
        CPU_ChargeSectors(count);
        units[subUnit].lastResult = cdrom[subUnit]->ReadSectors(data, raw, sector, count);
        return units[subUnit].lastResult;
    }
    bool GetVolumeName(uint8_t subUnit, char* name);
    // A disc whose lead-out moved is another disc.
    bool HasMediaChanged(uint8_t subUnit) {
        // The table has one entry more than kMaxDrives, hence the bound. An invalid sub-unit
        // counts as changed and forgets the known lead-out.
        if (!IsValid(subUnit)) {
            if (subUnit < kMaxDrives + 1) lastLeadOut[subUnit] = SMSF{};
            return true;
        }
        int first = 0, last = 0;
        SMSF leadOut{};
        cdrom[subUnit]->InitNewMedia();
        // A disc whose tracks can't be read counts as changed, and zeroing the known lead-out
        // makes the next readable disc with a nonzero one count as changed too.
        if (!cdrom[subUnit]->GetAudioTracks(first, last, leadOut)) {
            lastLeadOut[subUnit] = SMSF{};
            return true;
        }
        SMSF& known = lastLeadOut[subUnit];
        if (known.min != leadOut.min || known.sec != leadOut.sec || known.fr != leadOut.fr) {
            known = leadOut;
            cdrom[subUnit]->InitNewMedia();
            return true;
        }
        return false;
    }
    SMSF lastLeadOut[kMaxDrives + 1] = {};
    // Letters whose disc was taken out: the next disc added there is a swap.
    uint32_t ejectedLetters = 0;
    bool IsValid(uint8_t subUnit) const { return subUnit < numDrives && cdrom[subUnit]; }
    // The device header in DOS memory, written with the first drive while the kernel runs.
    void WriteHeader(uint8_t drive);
    uint16_t GetStatusWord(uint8_t subUnit, uint16_t status);
    bool PlayAudioSector(uint8_t subUnit, uint32_t sector, uint32_t count);
    bool StopAudio(uint8_t subUnit);
    bool ResumeAudio(uint8_t subUnit);
    // The position is zero on failure, so callers that ignore the result get 0:00:00 instead of
    // leftover values.
    bool GetCurrentPos(uint8_t subUnit, SMSF& pos) {
        unsigned char attr, track, index;
        SMSF rel{};
        pos = SMSF{};
        if (!IsValid(subUnit)) return false;
        units[subUnit].lastResult = cdrom[subUnit]->GetAudioSub(attr, track, index, rel, pos);
        if (!units[subUnit].lastResult) pos = SMSF{};
        return units[subUnit].lastResult;
    }
    bool ReadVTOC(uint8_t drive, uint16_t volume, PhysPt data, uint16_t& offset, uint16_t& error);
    uint16_t GetDirectoryEntry(uint16_t drive, bool copyFlag, PhysPt pathname, PhysPt buffer, bool& ok);

    uint16_t numDrives = 0;
    uint16_t headerSeg = 0;
    bool kernelRunning = false;
    SubUnit units[kMaxDrives + 1];
    CDROM_Interface* cdrom[kMaxDrives + 1] = {};
    int forceCD = -1;
    uint32_t strategyCallback = 0;
    uint32_t interruptCallback = 0;
    uint16_t bufferSeg = 0;
    PhysPt TempBuffer() {
        // Allocated on first use. The 0x126 paragraphs are 4704 bytes, two raw sectors of 2352:
        // the first half is this buffer, the second is SearchBuffer.
        if (!bufferSeg) bufferSeg = kernelRunning ? DOS_GetMemory(0x126) : 0;
        return PhysMake(bufferSeg, 0);
    }
    PhysPt SearchBuffer() { return TempBuffer() + CD_RAW_SECTOR; }
};

CMscdex* mscdex = nullptr;

CMscdex& Driver() {
    if (!mscdex) mscdex = new CMscdex;
    return *mscdex;
}

uint8_t DriveNumber(char letter) { return static_cast<uint8_t>(toupper(static_cast<unsigned char>(letter)) - 'A'); }

// Returns 0 for an image, 5 for the constant device, and otherwise a refusal: 1 for a letter that
// doesn't adjoin, 3 when the device rejects the path, 4 for a full table, 6 for an unsuitable
// path. A refusal leaves the table as it was.
int CMscdex::AddDrive(uint8_t drive, const char* path, uint8_t& subUnit) {
    subUnit = 0;
    if (numDrives >= kMaxDrives) return 4;
    // The letters must stay contiguous: with drives 3 and 4 present, just 2 or 5 can be added.
    // Programs are told the first letter and the count, which describe the set only without gaps.
    if (numDrives && drive + 1 != units[0].drive && drive != units[numDrives - 1].drive + 1) return 1;
    const uint8_t slot = static_cast<uint8_t>(numDrives);
    CDROM_Interface* device = nullptr;
    int result;
    switch (CDROM_GetMountType(path, forceCD)) {
        case 1:
            device = new CDROM_Interface_Image(slot);
            result = 0;
            break;
        case 2:
            device = new CDROM_Interface_Fake;
            result = 5;
            break;
        default: return 6;
    }
    if (!device->SetDevice(path, forceCD)) {
        delete device;
        return 3;
    }
    // Must run before numDrives is raised, since a count of 0 tells WriteHeader that an emptied
    // driver is to be revived.
    WriteHeader(drive);
    uint8_t at = slot;
    if (numDrives && drive + 1 == units[0].drive) {
        // The new device's image entry sits at the end slot, which the first step of the shift
        // overwrites, so it is saved here and put in front afterwards. The loop runs downwards so
        // that no unit is copied over before it has moved.
        CDROM_Interface_Image* image = CDROM_Interface_Image::images[slot];
        for (unsigned i = numDrives; i > 0; --i) {
            units[i] = units[i - 1];
            cdrom[i] = cdrom[i - 1];
            CDROM_Interface_Image::images[i] = CDROM_Interface_Image::images[i - 1];
        }
        CDROM_Interface_Image::images[0] = image;
        at = 0;
        // The header holds the first unit's letter counted from 1, so drive 3 (D) is stored as 4.
        if (headerSeg) mem_writeb(PhysMake(headerSeg, 0x14), static_cast<uint8_t>(drive + 1));
    }
    units[at] = SubUnit{};
    units[at].drive = drive;
    if (drive < 32 && (ejectedLetters & (1u << drive))) {
        units[at].discSwapped = true;
        ejectedLetters &= ~(1u << drive);
    }
    units[at].hostDrive = static_cast<uint8_t>(toupper(static_cast<unsigned char>(path[0])));
    cdrom[at] = device;
    subUnit = at;
    numDrives++;
    if (headerSeg) mem_writeb(PhysMake(headerSeg, 0x15), static_cast<uint8_t>(numDrives));
    device->StopAudio();
    return result;
}

// Removes just the first or last unit, since taking one from the middle would leave a gap in the
// letters. Returns 1 when removed and 0 when the letter is unknown or in the middle.
int CMscdex::RemoveDrive(uint8_t drive, bool eject) {
    uint8_t unit = GetSubUnit(drive);
    if (unit == 0xFF || (unit != 0 && unit != numDrives - 1)) return 0;
    if (drive < 32 && eject) ejectedLetters |= 1u << drive;
    delete cdrom[unit];
    if (unit == 0) {
        for (unsigned i = 0; i + 1 < numDrives; ++i) {
            units[i] = units[i + 1];
            cdrom[i] = cdrom[i + 1];
            CDROM_Interface_Image::images[i] = CDROM_Interface_Image::images[i + 1];
        }
    }
    // After a shift the last slot still holds the pointer now one place lower, and otherwise it
    // holds the deleted device. Clearing it keeps the destructor from deleting a device twice.
    const unsigned last = numDrives - 1u;
    units[last] = SubUnit{};
    cdrom[last] = nullptr;
    CDROM_Interface_Image::images[last] = nullptr;
    numDrives--;
    if (headerSeg) {
        const PhysPt h = PhysMake(headerSeg, 0);
        mem_writeb(h + 0x15, static_cast<uint8_t>(numDrives));
        if (numDrives == 0) {
            // Both entries at the strategy stub's far return: the driver does nothing.
            mem_writew(h + 0x06, 0x001A);
            mem_writew(h + 0x08, 0x001A);
            mem_writeb(h + 0x14, 0);
        } else if (unit == 0) {
            mem_writeb(h + 0x14, static_cast<uint8_t>(units[0].drive + 1));
        }
    }
    return 1;
}

// Reads the volume identifier from the descriptor in sector 16. The caller's buffer needs 32
// bytes: 31 characters and the terminator, with trailing spaces cut.
bool CMscdex::GetVolumeName(uint8_t subUnit, char* name) {
    if (subUnit >= numDrives || !cdrom[subUnit]) return false;
    auto* image = dynamic_cast<CDROM_Interface_Image*>(cdrom[subUnit]);
    uint8_t pvd[CD_COOKED_SECTOR];
    // A folder's constant device holds no sectors: it has no descriptor to read.
    if (!image || !image->ReadSector(pvd, false, 16)) return false;
    bool iso9660 = true;
    if (!CDROM_IsVolumeDescriptor(pvd, &iso9660)) {
        if (memcmp(pvd + 1, "CD001", 5) == 0) iso9660 = true;
        else if (memcmp(pvd + 9, "CDROM", 5) == 0) iso9660 = false;
        else return false;
    }
    // High Sierra descriptors have this field 8 bytes later than ISO 9660 ones, at 48 instead of
    // 40.
    memcpy(name, pvd + (iso9660 ? 0 : 8) + 40, 31);
    name[31] = 0;
    for (int i = 30; i >= 0 && name[i] == ' '; --i) name[i] = 0;
    return true;
}


// Creates the header with the first drive added while the kernel runs and later just rearms it.
// Before that, headerSeg stays 0 and the INT 2Fh functions of group 0x15 are left unanswered.
void CMscdex::WriteHeader(uint8_t drive) {
    if (!kernelRunning) return;
    if (!headerSeg) {
        // Two paragraphs are 32 bytes, exactly enough: the second stub starts at 0x1B and its far
        // return is the byte at 0x1F.
        headerSeg = DOS_GetMemory(2);
        const PhysPt h = PhysMake(headerSeg, 0);
        mem_writed(h + 0x00, 0xFFFFFFFFu);
        mem_writew(h + 0x04, 0xC800);
        mem_writew(h + 0x06, 0x0016);
        mem_writew(h + 0x08, 0x001B);
        MEM_BlockWrite(h + 0x0A, "MSCD001 ", 8);
        mem_writeb(h + 0x14, static_cast<uint8_t>(drive + 1));
        mem_writeb(h + 0x15, 0);
        // Both entry stubs are five bytes, a callback instruction with its 16-bit number and a far
        // return (0xCB). The strategy stub is at 0x16 and the interrupt stub at 0x1B, matching the
        // offsets written above.
        const uint32_t entries[2] = {strategyCallback, interruptCallback};
        for (int i = 0; i < 2; ++i) {
            const PhysPt at = h + (i ? 0x1B : 0x16);
            mem_writeb(at, 0xFE);
            mem_writeb(at + 1, 0x38);
            mem_writew(at + 2, static_cast<uint16_t>(entries[i]));
            mem_writeb(at + 4, 0xCB);
        }
        // Linked at the end of the device chain; the walk is bounded against a looping chain.
        RealPt next = dos_infoblock.GetDeviceChain();
        // The link to the next driver is the first field of a header, so a header's address is
        // also the address of its link. Starting from the NUL device's link covers a chain with no
        // further driver.
        PhysPt last = Real2Phys(dos_infoblock.GetPointer()) + DOS_InfoBlock::kNulNext;
        for (unsigned guard = 0; next != 0xFFFFFFFFu && guard < 256; ++guard) {
            last = Real2Phys(next);
            next = mem_readd(last);
        }
        mem_writed(last, RealMake(headerSeg, 0));
    } else if (numDrives == 0) {
        // RemoveDrive pointed both entries at a bare far return when the last drive went, so the
        // real offsets are restored. The header is already linked and must not be linked again.
        const PhysPt h = PhysMake(headerSeg, 0);
        mem_writeb(h + 0x14, static_cast<uint8_t>(drive + 1));
        mem_writew(h + 0x06, 0x0016);
        mem_writew(h + 0x08, 0x001B);
    }
}

// Builds the request's status word: bit 15 for an error, bit 8 for done, bit 9 for busy with
// audio. A successful request during playback gives 0x0300; an invalid unit gives 0x8002.
uint16_t CMscdex::GetStatusWord(uint8_t subUnit, uint16_t status) {
    if (!IsValid(subUnit)) return 0x8002;
    SubUnit& u = units[subUnit];
    status |= u.lastResult ? 0x0100 : 0x8000;
    if (u.playing) {
        bool playing = false, paused = false;
        // Playback can end by itself, so the device is asked again before the unit is reported
        // busy.
        u.playing = cdrom[subUnit]->GetAudioStatus(playing, paused) && playing;
        if (u.playing) status |= 0x0200;
    }
    u.lastResult = true;
    return status;
}

bool CMscdex::PlayAudioSector(uint8_t subUnit, uint32_t sector, uint32_t count) {
    if (!IsValid(subUnit)) return false;
    SubUnit& u = units[subUnit];
    // A play request for the very sector where audio was paused resumes it instead of starting
    // over. PauseAudio(true) resumes and PauseAudio(false) pauses.
    if (u.paused && u.audioLength && sector == u.audioStart)
        u.lastResult = cdrom[subUnit]->PauseAudio(true);
    else
        u.lastResult = cdrom[subUnit]->PlayAudioSector(sector, count);
    if (u.lastResult) {
        u.audioStart = sector;
        u.audioLength = count;
        u.paused = false;
        u.playing = true;
    }
    return u.lastResult;
}

// A stop during playback only pauses and notes the position for ResumeAudio; a stop while nothing
// plays really stops the device and forgets the position.
bool CMscdex::StopAudio(uint8_t subUnit) {
    if (!IsValid(subUnit)) return false;
    SubUnit& u = units[subUnit];
    if (u.playing) {
        bool playing = false, paused = false;
        u.playing = cdrom[subUnit]->GetAudioStatus(playing, paused) && playing;
    }
    u.lastResult = u.playing ? cdrom[subUnit]->PauseAudio(false) : cdrom[subUnit]->StopAudio();
    if (!u.lastResult) return false;
    if (u.playing) {
        SMSF pos{};
        GetCurrentPos(subUnit, pos);
        u.paused = true;
        // Disc time runs 75 frames a second and starts 150 frames before sector 0, so 00:02:00
        // becomes sector 0 and 01:00:00 becomes 4350.
        u.audioStart = static_cast<uint32_t>(pos.min * 4500 + pos.sec * 75 + pos.fr) - 150u;
    } else {
        u.paused = false;
        u.audioStart = u.audioLength = 0;
    }
    u.playing = false;
    return u.lastResult;
}

bool CMscdex::ResumeAudio(uint8_t subUnit) {
    if (!IsValid(subUnit)) return false;
    SubUnit& u = units[subUnit];
    // Without a paused stretch, the recorded start and length are played again from the beginning.
    if (u.paused && u.audioLength) u.lastResult = cdrom[subUnit]->PauseAudio(true);
    else u.lastResult = cdrom[subUnit]->PlayAudioSector(u.audioStart, u.audioLength);
    if (u.lastResult) {
        u.paused = false;
        u.playing = true;
    }
    return u.lastResult;
}

// Reads volume descriptor number volume, counted from sector 16, into guest memory. The offset
// tells how far the fields are shifted: 0 for ISO 9660, 8 for High Sierra. On failure error is 21
// for an unreadable sector or unknown drive and 11 for an unknown format.
bool CMscdex::ReadVTOC(uint8_t drive, uint16_t volume, PhysPt data, uint16_t& offset, uint16_t& error) {
    uint8_t unit = GetSubUnit(drive);
    if (!ReadSectors(unit, false, 16u + volume, 1, data)) {
        error = 21;
        return false;
    }
    char id[5];
    MEM_BlockRead(data + 1, id, 5);
    if (memcmp(id, "CD001", 5) == 0) {
        offset = 0;
    } else {
        MEM_BlockRead(data + 9, id, 5);
        if (memcmp(id, "CDROM", 5) != 0) {
            error = 11;
            return false;
        }
        offset = 8;
    }
    uint8_t type = mem_readb(data + offset);
    // On success error carries the descriptor type instead: 1 for a standard volume descriptor,
    // 0xFF for the terminator, 0 for other types.
    error = (type == 1 || type == 0xFF) ? type : 0;
    return true;
}

// Walks the directory tree along a path and hands the guest the matching directory record. Returns
// 1 for ISO 9660 or 0 for High Sierra with ok set; otherwise 0, 2 or 11 with ok false, so the
// value alone doesn't show success.
uint16_t CMscdex::GetDirectoryEntry(uint16_t drive, bool copyFlag, PhysPt pathname, PhysPt buffer, bool& ok) {
    ok = false;
    uint8_t unit = GetSubUnit(static_cast<uint8_t>(drive));
    char name[256];
    // The path is a length byte followed by characters, so 255 of them plus the terminator just
    // fit the array.
    uint8_t len = mem_readb(pathname);
    MEM_BlockRead(pathname + 1, name, len);
    name[len] = 0;
    for (char* c = name; *c; ++c) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
    // A trailing dot is dropped to match the record names, which lose theirs below: "README."
    // becomes "README". The names "." and ".." are kept.
    if (strcmp(name, "..") != 0 && len > 1 && name[len - 1] == '.') name[len - 1] = 0;
    uint8_t sector[CD_COOKED_SECTOR];
    auto read = [&](uint32_t lba) {
        if (!IsValid(unit)) return false;
        // The search buffer in DOS memory is the guest-visible scratch; the walk works on a copy.
        units[unit].lastResult = cdrom[unit]->ReadSectors(SearchBuffer(), false, lba, 1);
        if (units[unit].lastResult) MEM_BlockRead(SearchBuffer(), sector, CD_COOKED_SECTOR);
        return units[unit].lastResult;
    };
    if (!read(16)) return 0;
    bool iso = memcmp(sector + 1, "CD001", 5) == 0;
    // Neither file system: a guest's disc, not a reason to stop the machine.
    if (!iso && memcmp(sector + 9, "CDROM", 5) != 0) return 11;
    // The root directory's record is embedded in the descriptor. Its location (bytes 2 to 5) and
    // length (bytes 10 to 13) are stored in both byte orders, and the little-endian copy is used.
    const uint8_t* root = sector + (iso ? 156 : 180);
    uint32_t lba = root[2] | root[3] << 8 | root[4] << 16 | static_cast<uint32_t>(root[5]) << 24;
    int64_t size = root[10] | root[11] << 8 | root[12] << 16 | static_cast<int64_t>(root[13]) << 24;
    const char* component = name;
    char part[256];
    bool last = false;
    bool due = true;
    // Every component descends a level; a disc that loops sends the walk round at most this often.
    for (unsigned steps = 0; size > 0 && steps < 1u << 20; ++steps) {
        if (!read(lba)) return 0;
        // The next component is split off just when a new directory is entered, not for its
        // further sectors. "DOCS\A.TXT" first gives "DOCS" with last false, then "A.TXT" with last
        // true.
        if (due) {
            const char* slash = strchr(component, '\\');
            size_t n = slash ? static_cast<size_t>(slash - component) : strlen(component);
            memcpy(part, component, n);
            part[n] = 0;
            last = !slash;
            component = slash ? slash + 1 : component + n;
            due = false;
        }
        bool descended = false;
        // Records don't cross sector borders, so a zero length byte ends this sector, though not
        // necessarily the directory.
        for (unsigned off = 0; off <= CD_COOKED_SECTOR - 33 && sector[off];) {
            const uint8_t* rec = sector + off;
            const unsigned recLen = rec[0];
            if (off + recLen > CD_COOKED_SECTOR) break;
            off += recLen;
            // Bit 2 marks an associated file, which shares its name with the real one and would
            // otherwise be matched in its place. The flags are one byte earlier in High Sierra
            // records.
            if (rec[iso ? 25 : 24] & 4) continue;
            unsigned idLen = rec[32];
            if (33 + idLen > recLen) continue;
            char id[256];
            memcpy(id, rec + 33, idLen);
            id[idLen] = 0;
            // The version suffix goes, then a trailing dot: "A.TXT;1" becomes "A.TXT" and
            // "README.;1" becomes "README".
            if (char* semi = strchr(id, ';')) *semi = 0;
            size_t n = strlen(id);
            if (n && id[n - 1] == '.') id[n - 1] = 0;
            if (strcmp(id, part) != 0) continue;
            if (last) {
                if (copyFlag) {
                    // With the copy flag the record is rearranged into a fixed 64-byte layout.
                    // Bytes 5 and 6 hold the block size 0x0800, and the name is cut at 38 bytes,
                    // so it ends at byte 61.
                    uint8_t out[64] = {};
                    out[0] = rec[1];
                    memcpy(out + 1, rec + 2, 4);
                    out[5] = 0x00;
                    out[6] = 0x08;
                    memcpy(out + 7, rec + 10, 4);
                    memcpy(out + 11, rec + 18, 6);
                    out[17] = iso ? rec[24] : 0;
                    out[18] = rec[iso ? 25 : 24];
                    out[19] = rec[26];
                    out[20] = rec[27];
                    memcpy(out + 21, rec + 28, 2);
                    out[23] = rec[32];
                    memcpy(out + 24, rec + 33, idLen < 38 ? idLen : 38);
                    MEM_BlockWrite(buffer, out, 64);
                } else {
                    MEM_BlockWrite(buffer, rec, recLen);
                }
                ok = true;
                return iso ? 1 : 0;
            }
            lba = rec[2] | rec[3] << 8 | rec[4] << 16 | static_cast<uint32_t>(rec[5]) << 24;
            size = rec[10] | rec[11] << 8 | rec[12] << 16 | static_cast<int64_t>(rec[13]) << 24;
            due = true;
            descended = true;
            break;
        }
        // No match in this sector, so the search goes on in the directory's next one. A 4096-byte
        // directory is read twice before size reaches 0 and the walk ends with 2.
        if (!descended) {
            size -= CD_COOKED_SECTOR;
            lba++;
        }
    }
    return 2;
}


// ---------------------------------------------------------------------------------------------
// The guest-facing side: device requests, IOCTL, INT 2Fh

PhysPt currentRequest = 0;

// The address is packed with the minute in bits 16 to 23, the second in 8 to 15 and the frame in 0
// to 7: 0x020A05 is 2:10:05, sector 9605.
uint32_t PackedToSector(uint32_t msf) {
    return ((msf >> 16) & 0xFF) * 4500 + ((msf >> 8) & 0xFF) * 75 + (msf & 0xFF) - 150;
}

// Works for 0 to 99: 42 becomes 0x42.
uint8_t ToBcd(uint8_t v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// Answers an IOCTL read: the first byte of the buffer selects the function and the answer is
// written behind it. A nonzero return is a code that ServeRequest merges into the status word and
// the character device turns into failure.
uint16_t IoctlInput(PhysPt buffer, uint8_t subUnit) {
    CMscdex& m = Driver();
    const bool valid = m.IsValid(subUnit);
    switch (mem_readb(buffer)) {
        case 0x00: mem_writed(buffer + 1, RealMake(m.headerSeg, 0)); break;
        case 0x01: {
            SMSF pos{};
            if (valid) m.GetCurrentPos(subUnit, pos);
            const uint8_t mode = mem_readb(buffer + 1);
            if (mode == 0) {
                uint32_t frames = pos.min * 4500u + pos.sec * 75u + pos.fr;
                // Positions in the first 150 frames lie before sector 0 and would wrap around, so
                // the field is left unwritten for them.
                if (frames >= 150) mem_writed(buffer + 2, frames - 150);
            } else if (mode == 1) {
                mem_writeb(buffer + 2, pos.fr);
                mem_writeb(buffer + 3, pos.sec);
                mem_writeb(buffer + 4, pos.min);
                mem_writeb(buffer + 5, 0);
            } else {
                return 3;
            }
            break;
        }
        case 0x04: {
            if (!valid) return 1;
            const SCtrl& c = m.units[subUnit].channelControl;
            for (int i = 0; i < 4; ++i) {
                mem_writeb(buffer + 1 + 2 * i, c.out[i]);
                mem_writeb(buffer + 2 + 2 * i, c.vol[i]);
            }
            break;
        }
        case 0x06: {
            uint32_t status = 0;
            if (valid) {
                bool present = true, changed = false, open = false;
                m.cdrom[subUnit]->GetMediaTrayStatus(present, changed, open);
                // Bit 0 reports an open tray and 0x800 a missing disc; 0x400 is added while audio
                // is found to be playing.
                status = (open ? 1u : 0u) | 0x314u | (present ? 0u : 0x800u);
                SubUnit& u = m.units[subUnit];
                if (u.playing) {
                    bool playing = false, paused = false;
                    u.playing = m.cdrom[subUnit]->GetAudioStatus(playing, paused) && playing;
                    if (u.playing) status |= 0x400;
                }
            }
            mem_writed(buffer + 1, status);
            break;
        }
        case 0x07: {
            const uint8_t mode = mem_readb(buffer + 1);
            if (mode > 1) return 3;
            mem_writew(buffer + 2, mode ? 2352 : 2048);
            break;
        }
        case 0x08: {
            uint32_t frames = 0;
            int first, last;
            SMSF leadOut{};
            if (valid) {
                m.cdrom[subUnit]->InitNewMedia();
                if (m.cdrom[subUnit]->GetAudioTracks(first, last, leadOut))
                    frames = leadOut.min * 4500u + leadOut.sec * 75u + leadOut.fr;
            }
            mem_writed(buffer + 1, frames);
            break;
        }
        case 0x09:
            // Three answers: 0 for an invalid unit, 0xFF for a changed disc and 1 for the same
            // disc.
            mem_writeb(buffer + 1, !valid ? 0x00 : m.units[subUnit].discSwapped ? 0xFF : 0x01);
            if (valid) m.units[subUnit].discSwapped = false;
            break;
        case 0x0A: {
            int first = 0, last = 0;
            SMSF leadOut{};
            if (!valid) return 5;
            m.cdrom[subUnit]->InitNewMedia();
            if (!m.cdrom[subUnit]->GetAudioTracks(first, last, leadOut)) return 5;
            mem_writeb(buffer + 1, static_cast<uint8_t>(first));
            mem_writeb(buffer + 2, static_cast<uint8_t>(last));
            mem_writeb(buffer + 3, leadOut.fr);
            mem_writeb(buffer + 4, leadOut.sec);
            mem_writeb(buffer + 5, leadOut.min);
            mem_writeb(buffer + 6, 0);
            break;
        }
        case 0x0B: {
            SMSF start{};
            unsigned char attr = 0;
            if (!valid || !m.cdrom[subUnit]->GetAudioTrackInfo(mem_readb(buffer + 1), start, attr)) {
                start = SMSF{};
                attr = 0;
            }
            mem_writeb(buffer + 2, start.fr);
            mem_writeb(buffer + 3, start.sec);
            mem_writeb(buffer + 4, start.min);
            mem_writeb(buffer + 5, 0);
            mem_writeb(buffer + 6, attr);
            break;
        }
        case 0x0C: {
            unsigned char attr = 0, track = 0, index = 0;
            SMSF rel{}, abs{};
            if (!valid || !m.cdrom[subUnit]->GetAudioSub(attr, track, index, rel, abs)) {
                attr = track = index = 0;
                rel = abs = SMSF{};
            }
            // The track number alone goes out in BCD; the index and the times are passed on as the
            // device gave them.
            const uint8_t out[10] = {attr, ToBcd(track), index, rel.min, rel.sec, rel.fr, 0, abs.min, abs.sec, abs.fr};
            MEM_BlockWrite(buffer + 1, out, 10);
            break;
        }
        case 0x0E: {
            unsigned char attr = 0;
            char upc[8] = {};
            if (!valid || !m.cdrom[subUnit]->GetUPC(attr, upc)) {
                attr = 0;
                memset(upc, 0, sizeof(upc));
            }
            mem_writeb(buffer + 1, attr);
            MEM_BlockWrite(buffer + 2, upc, 7);
            mem_writeb(buffer + 9, 0);
            break;
        }
        case 0x0F: {
            bool playing = false, paused = false;
            SMSF start{}, end{};
            if (valid && m.cdrom[subUnit]->GetAudioStatus(playing, paused) && playing) {
                const SubUnit& u = m.units[subUnit];
                start = FRAMES_TO_MSF(u.audioStart + 150);
                end = FRAMES_TO_MSF(u.audioLength + 150);
            } else {
                paused = false;
            }
            mem_writeb(buffer + 1, paused ? 1 : 0);
            const uint8_t out[8] = {start.min, start.sec, start.fr, 0, end.min, end.sec, end.fr, 0};
            MEM_BlockWrite(buffer + 3, out, 8);
            break;
        }
        default: return 3;
    }
    return 0;
}

uint16_t IoctlOutput(PhysPt buffer, uint8_t subUnit) {
    CMscdex& m = Driver();
    const bool valid = m.IsValid(subUnit);
    switch (mem_readb(buffer)) {
        case 0x00:
            if (!valid || !m.cdrom[subUnit]->LoadUnloadMedia(true)) return 2;
            return 0;
        case 0x01: return 0;
        case 0x02:
            if (!m.StopAudio(subUnit)) return 2;
            return 0;
        case 0x03: {
            if (!valid) return 1;
            SCtrl c;
            for (int i = 0; i < 4; ++i) {
                c.out[i] = mem_readb(buffer + 1 + 2 * i);
                c.vol[i] = mem_readb(buffer + 2 + 2 * i);
            }
            // The first two outputs accept inputs 0 and 1; a higher number falls back to the
            // output's own input, so 3 becomes 0 for the first and 1 for the second.
            if (c.out[0] > 1) c.out[0] = 0;
            if (c.out[1] > 1) c.out[1] = 1;
            m.units[subUnit].channelControl = c;
            m.cdrom[subUnit]->ChannelControl(c);
            return 0;
        }
        case 0x05:
            if (!valid || !m.cdrom[subUnit]->LoadUnloadMedia(false)) return 2;
            return 0;
        default: return 3;
    }
}

// Carries out the request at currentRequest, for both the interrupt entry and INT 2Fh function
// 0x1510. The unit is at offset 1, the command at 2, and the status word is written to 3 last,
// once lastResult is known.
void ServeRequest() {
    if (!currentRequest) return;
    CMscdex& m = Driver();
    const PhysPt r = currentRequest;
    const uint8_t subUnit = mem_readb(r + 1);
    const uint8_t command = mem_readb(r + 2);
    PhysPt transfer = 0;
    // Offset 0x0E is a transfer address for these commands alone; for 132 the same field holds the
    // start sector.
    if (command == 3 || command == 12 || command == 128 || command == 130) transfer = Real2Phys(mem_readd(r + 0x0E));
    uint16_t result = 0;
    switch (command) {
        case 3: result = IoctlInput(transfer, subUnit); break;
        case 12: result = IoctlOutput(transfer, subUnit); break;
        case 128:
        case 130: {
            uint32_t start = mem_readd(r + 0x14);
            // Addressing mode 1 means a packed minute, second and frame instead of a sector
            // number.
            if (mem_readb(r + 0x0D) == 1) start = PackedToSector(start);
            m.ReadSectors(subUnit, mem_readb(r + 0x18) == 1, start, mem_readw(r + 0x12), transfer);
            break;
        }
        case 132: {
            uint32_t start = mem_readd(r + 0x0E);
            if (mem_readb(r + 0x0D) == 1) start = PackedToSector(start);
            m.PlayAudioSector(subUnit, start, mem_readd(r + 0x12));
            break;
        }
        case 133: m.StopAudio(subUnit); break;
        case 136: m.ResumeAudio(subUnit); break;
        default: break;
    }
    mem_writew(r + 3, m.GetStatusWord(subUnit, result));
}

// A DOS driver is called twice for each request: this entry receives its address in ES:BX and the
// interrupt entry does the work.
uint32_t StrategyHandler() {
    currentRequest = PhysMake(SegValue(es), reg_bx);
    return 0;
}

uint32_t InterruptHandler() {
    ServeRequest();
    return 0;
}

// The driver's character device: programs open "MSCD001" and reach the IOCTL functions of the
// first drive through DOS IOCTL.
class device_MSCDEX : public DOS_Device {
public:
    device_MSCDEX() { SetName("MSCD001"); }
    bool Read(uint8_t*, uint16_t*) override { return false; }
    bool Write(const uint8_t*, uint16_t*) override { return false; }
    bool Seek(uint32_t*, uint32_t) override { return false; }
    bool Close() override { return false; }
    uint16_t GetInformation() override { return 0xC880; }
    // Success reports the full requested size, whatever number of bytes the function wrote.
    bool ReadFromControlChannel(PhysPt bufptr, uint16_t size, uint16_t* retcode) override {
        if (IoctlInput(bufptr, 0) != 0) return false;
        *retcode = size;
        return true;
    }
    bool WriteToControlChannel(PhysPt bufptr, uint16_t size, uint16_t* retcode) override {
        if (IoctlOutput(bufptr, 0) != 0) return false;
        *retcode = size;
        return true;
    }
};

void RemoveDevice() {
    for (DOS_Device*& slot : Devices) {
        if (slot && slot->IsName("MSCD001")) {
            delete slot;
            slot = nullptr;
        }
    }
}

// Returning false passes the multiplex call on to other handlers; true means it was answered here,
// even if with an error.
bool MSCDEX_Handler() {
    if (!mscdex) return false;
    CMscdex& m = *mscdex;
    if (reg_ah == 0x11) {
        if (reg_al != 0) {
            reg_ax = 0x0049;
            CALLBACK_SCF(true);
            return true;
        }
        if (!m.headerSeg) return false;
        // The INT pushed IP, CS and flags, 6 bytes, so the caller's own word is at SP + 6.
        // Changing 0xDADA there to 0xADAD tells the caller that this extension is the one that
        // answered.
        const PhysPt word = SegPhys(ss) + static_cast<uint16_t>(reg_sp + 6);
        if (mem_readw(word) == 0xDADA) mem_writew(word, 0xADAD);
        reg_al = 0xFF;
        return true;
    }
    if (reg_ah != 0x15 || !m.headerSeg) return false;
    CALLBACK_SCF(false);
    const PhysPt data = PhysMake(SegValue(es), reg_bx);
    auto fail = [](uint16_t code) {
        reg_ax = code;
        CALLBACK_SCF(true);
    };
    switch (reg_ax) {
        case 0x1500:
            reg_bx = m.numDrives;
            if (m.numDrives) reg_cx = m.units[0].drive;
            reg_al = 0xFF;
            break;
        case 0x1501:
            for (uint8_t i = 0; i < m.numDrives; ++i) {
                // Five bytes per unit: its number and a far pointer to the header, which the units
                // share.
                mem_writeb(data + 5 * i, i);
                mem_writed(data + 5 * i + 1, RealMake(m.headerSeg, 0));
            }
            break;
        case 0x1502:
        case 0x1503:
        case 0x1504: {
            uint16_t offset = 0, error = 0;
            const PhysPt scratch = m.TempBuffer();
            const uint8_t drive = static_cast<uint8_t>(reg_cx);
            if (!m.HasDrive(drive) || !m.ReadVTOC(drive, 0, scratch, offset, error)) {
                fail(0x000F);
                break;
            }
            const uint16_t pos = static_cast<uint16_t>((reg_al - 2) * 37 + 702 + offset);
            char name[38];
            MEM_BlockRead(scratch + pos, name, 37);
            name[37] = 0;
            for (int i = 36; i >= 0 && (name[i] == ' ' || name[i] == 0); --i) name[i] = 0;
            MEM_BlockWrite(data, name, static_cast<uint32_t>(strlen(name) + 1));
            reg_ax = 0;
            break;
        }
        case 0x1505: {
            uint16_t offset = 0, error = 0;
            bool ok = m.ReadVTOC(static_cast<uint8_t>(reg_cx), reg_dx, data, offset, error);
            reg_ax = error;
            if (!ok) CALLBACK_SCF(true);
            break;
        }
        case 0x1506:
        case 0x1507:
        case 0x150A: break;
        case 0x1508: {
            const uint8_t unit = m.GetSubUnit(static_cast<uint8_t>(reg_cx));
            if (unit == 0xFF || !m.ReadSectors(unit, false, static_cast<uint32_t>(reg_si) << 16 | reg_di, reg_dx, data))
                fail(0x000F);
            else
                reg_ax = 0;
            break;
        }
        case 0x150B:
            reg_ax = m.HasDrive(static_cast<uint8_t>(reg_cx)) ? 0x5AD8 : 0;
            reg_bx = 0xADAD;
            break;
        // Version 2.23, with the major number in BH and the minor in BL (0x17).
        case 0x150C: reg_bx = 0x0217; break;
        case 0x150D:
            for (uint8_t i = 0; i < m.numDrives; ++i) mem_writeb(data + i, m.units[i].drive);
            break;
        case 0x150E:
            // BX 0 asks for the descriptor preference and gets 1 in DH, the primary one; BX 1 sets
            // it, and that same value is accepted.
            if (!m.HasDrive(static_cast<uint8_t>(reg_cx))) fail(0x000F);
            else if (reg_bx == 0) reg_dx = 0x0100;
            else if (!(reg_bx == 1 && reg_dh == 1)) fail(0x0001);
            break;
        case 0x150F: {
            bool ok = false;
            uint16_t error = m.GetDirectoryEntry(reg_cl, (reg_ch & 1) != 0, data, PhysMake(reg_si, reg_di), ok);
            reg_ax = error;
            if (!ok) CALLBACK_SCF(true);
            break;
        }
        case 0x1510: {
            const uint8_t unit = m.GetSubUnit(static_cast<uint8_t>(reg_cx));
            if (unit == 0xFF) {
                fail(0x000F);
                break;
            }
            // The drive letter in CX decides the unit, so the byte in the guest's request is
            // overwritten before it is served.
            mem_writeb(data + 1, unit);
            currentRequest = data;
            ServeRequest();
            break;
        }
        default: fail(0x0001); break;
    }
    return true;
}

}  // namespace

int MSCDEX_AddDrive(char driveLetter, const char* physicalPath, uint8_t& subUnit) {
    return Driver().AddDrive(DriveNumber(driveLetter), physicalPath, subUnit);
}
int MSCDEX_RemoveDrive(char driveLetter) {
    // Removal and the queries leave a missing table missing, while adding, replacing and
    // MSCDEX_SetCDInterface create it through Driver().
    if (!mscdex) return 0;
    return mscdex->RemoveDrive(DriveNumber(driveLetter));
}
void MSCDEX_ForgetDrive(char driveLetter) {
    if (mscdex) mscdex->RemoveDrive(DriveNumber(driveLetter), false);
}
bool MSCDEX_HasDrive(char driveLetter) { return mscdex && mscdex->HasDrive(DriveNumber(driveLetter)); }
uint8_t MSCDEX_GetSubUnit(char driveLetter) {
    return mscdex ? mscdex->GetSubUnit(DriveNumber(driveLetter)) : 0xFF;
}
void MSCDEX_ReplaceDrive(CDROM_Interface* cdrom, uint8_t subUnit) { Driver().ReplaceDrive(cdrom, subUnit); }
bool MSCDEX_HasMediaChanged(uint8_t subUnit) { return mscdex && mscdex->HasMediaChanged(subUnit); }
bool MSCDEX_GetVolumeName(uint8_t subUnit, char* name) { return mscdex && mscdex->GetVolumeName(subUnit, name); }

// Affects drives added afterwards. The value lives in the table, so MSCDEX_Init resets it to -1.
void MSCDEX_SetCDInterface(int /*intNr*/, int forceCD) { Driver().forceCD = forceCD; }

// Ends the driver and releases its devices (between machines, and in tests).
void MSCDEX_ShutDown(Section*) {
    // The handler and the character device go first, so no guest call can reach the table while it
    // is deleted along with its drive devices.
    DOS_DelMultiplexHandler(MSCDEX_Handler);
    if (mscdex && mscdex->kernelRunning) RemoveDevice();
    delete mscdex;
    mscdex = nullptr;
    currentRequest = 0;
}

void MSCDEX_Init(Section* sec) {
    // Starting with a shutdown makes a repeated call harmless: the handler isn't registered twice
    // and the old drives are released.
    MSCDEX_ShutDown(nullptr);
    if (sec) sec->AddDestroyFunction(MSCDEX_ShutDown, false);
    currentRequest = 0;
    DOS_AddMultiplexHandler(MSCDEX_Handler);
    RemoveDevice();  // one left by a machine abandoned without taking it down
    DOS_AddDevice(new device_MSCDEX);
    CMscdex& m = Driver();
    m.kernelRunning = true;
    // Both callbacks must exist before the first drive is added, because WriteHeader copies their
    // numbers into the stubs.
    m.strategyCallback = CALLBACK_Allocate();
    CallBack_Handlers[m.strategyCallback] = StrategyHandler;
    m.interruptCallback = CALLBACK_Allocate();
    CallBack_Handlers[m.interruptCallback] = InterruptHandler;
}
