// FAT drive: a FAT12, FAT16 or FAT32 volume on a floppy image or a hard-disk partition. The
// volume layer (boot sector, FAT entries, cluster chains, file data) and the directory layer
// (32-byte entries, path lookup, searches, the name operations).
//
// Images are everyday damaged input: every cluster number read from the image is checked
// against the volume before it is used, and every chain walk is bounded by the cluster count.
#include <cerrno>
#include <cstring>

#include "drives/bios_disk.h"
#include "drives/drive_files.h"
#include "machine/cross.h"
#include "machine/logging.h"
#include "machine/support.h"

// Serves DOS file and directory calls from a FAT volume held in a disk image. A path is resolved
// one component at a time, by searches through imgDTA, to a directory cluster and an entry index.
// Handles on the same entry share one fatOpenEntry, so a new length or first cluster set by one is
// seen by the others. File positions become sectors by walking the FAT, and the sectors then pass
// through readSector and writeSector. A FAT window, one directory sector and the last chain walk
// are cached, and writes drop what they make stale. FAT changes can wait in memory until FlushFat,
// so operations that make them must end with it.
static const uint32_t kHardDiskMinBytes = 2950144;  // 2881 KB
// Indexed by fatKind, like the markers below. A value strictly above the threshold ends a chain:
// on FAT12 FF8h to FFFh do, while FF7h does not and is left to the ValidCluster test.
static const uint32_t kChainEndThreshold[3] = {0xFF7, 0xFFF7, 0x0FFFFFF7};
static const uint32_t kChainEndMarker[3] = {0xFFF, 0xFFFF, 0x0FFFFFFF};
// The top four bits of a FAT32 entry are not part of the cluster number. Reads drop them, and
// setClusterValue writes them back as it found them.
static const uint32_t kFat32Mask = 0x0FFFFFFF;
// 512 bytes divided by 32 bytes an entry. Index 35 is therefore slot 3 of the directory's third
// sector.
static const unsigned kEntriesPerSector = 16;

// Boot sector fields.
enum : uint16_t {
    // Byte offsets into bootSector. Several fields start at odd offsets, such as 0Bh and 11h, so
    // they are read through rd16 and rd32 and not through a wider pointer.
    kBpbBytesPerSector = 0x0B, kBpbSectorsPerCluster = 0x0D, kBpbReserved = 0x0E, kBpbFats = 0x10,
    kBpbRootEntries = 0x11, kBpbTotal16 = 0x13, kBpbMedia = 0x15, kBpbFatSize16 = 0x16,
    kBpbSectorsPerTrack = 0x18, kBpbHeads = 0x1A, kBpbTotal32 = 0x20, kBpbFatSize32 = 0x24,
    kBpbRootCluster = 0x2C, kBpbFsInfo = 0x30,
};

// Builds the little-endian value from single bytes, so neither the host's byte order nor the
// alignment of p matters.
static uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
static uint32_t rd32(const uint8_t* p) {
    // The casts come before the shifts: a byte of 80h or more shifted left by 24 as a plain int
    // would not fit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
static void wr16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
static void wr32(uint8_t* p, uint32_t v) {
    wr16(p, static_cast<uint16_t>(v));
    wr16(p + 2, static_cast<uint16_t>(v >> 16));
}

// Copies field by field instead of overlaying the struct, so its padding and the host's byte order
// have no effect on the 32-byte disk form.
static void EntryFromBytes(fatDrive::direntry& e, const uint8_t* b) {
    memcpy(e.entryname, b, 11);
    e.attrib = b[11];
    e.NTRes = b[12];
    e.milliSecondStamp = b[13];
    e.crtTime = rd16(b + 14);
    e.crtDate = rd16(b + 16);
    e.accessDate = rd16(b + 18);
    e.hiFirstClust = rd16(b + 20);
    e.modTime = rd16(b + 22);
    e.modDate = rd16(b + 24);
    e.loFirstClust = rd16(b + 26);
    e.entrysize = rd32(b + 28);
}

// The inverse of EntryFromBytes. It fills all 32 bytes, so an entry that was read, changed in one
// field and written back keeps its other fields.
static void EntryToBytes(const fatDrive::direntry& e, uint8_t* b) {
    memcpy(b, e.entryname, 11);
    b[11] = e.attrib;
    b[12] = e.NTRes;
    b[13] = e.milliSecondStamp;
    wr16(b + 14, e.crtTime);
    wr16(b + 16, e.crtDate);
    wr16(b + 18, e.accessDate);
    wr16(b + 20, e.hiFirstClust);
    wr16(b + 22, e.modTime);
    wr16(b + 24, e.modDate);
    wr16(b + 26, e.loFirstClust);
    wr32(b + 28, e.entrysize);
}

// Without fat32 the high half stays as it was. Callers that pass true on a smaller FAT with a
// nonzero cluster clear hiFirstClust afterwards. Cluster 12345h is stored as low 2345h and high 1.
static void SetEntryCluster(fatDrive::direntry& e, uint32_t cluster, bool fat32) {
    e.loFirstClust = static_cast<uint16_t>(cluster);
    if (fat32) e.hiFirstClust = static_cast<uint16_t>(cluster >> 16);
}

// The 11-byte space-filled form of the last path component.
static void MakeEntryName(const char* fullname, uint8_t out[11]) {
    const char* last = strrchr(fullname, '\\');
    last = last ? last + 1 : fullname;
    memset(out, ' ', 11);
    unsigned pos = 0;
    // README.TXT puts README at 0 to 5, the dot moves pos to 8, and TXT fills 8 to 10. The result
    // is README, two spaces and TXT, with no dot stored.
    for (const char* p = last; *p && pos < 11; ++p) {
        if (*p == '.') {
            pos = 8;
            continue;
        }
        out[pos++] = static_cast<uint8_t>(*p);
    }
    // E5h marks a free entry: a name beginning with it is stored with 05h.
    if (out[0] == 0xE5) out[0] = 0x05;
}

// Writes the drive's FAT back when an operation ends, on whichever path it ends.
struct FatWriteBack {
    // Not owned. The drive must outlive the guard, which calls it from its destructor.
    fatDrive* drive;
    ~FatWriteBack() { drive->FlushFat(); }
};

// The DOS date and time now, as new entries carry them.
static void StampEntry(fatDrive::direntry& e) {
    e.crtDate = e.modDate = e.accessDate = DOS_PackNowDate();
    e.crtTime = e.modTime = DOS_PackNowTime();
}

// A name component DOS could have produced: no dot names, no empty components.
static bool ValidComponents(const char* path) {
    const char* p = path;
    while (*p) {
        const char* end = strchr(p, '\\');
        size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
        if (n == 0) return false;
        if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return false;
        if (!end) break;
        // After a trailing backslash p stands on the terminator, so the loop ends and "DIR\"
        // passes, as an empty string does. A leading or doubled backslash gives an empty component
        // and fails above.
        p = end + 1;
    }
    return true;
}

// The high half counts on FAT32. Code that opens a file or enters a directory on a smaller FAT
// takes loFirstClust alone, because the high field may hold something else there.
uint32_t fatDrive::direntry::FirstCluster() const {
    return loFirstClust | (static_cast<uint32_t>(hiFirstClust) << 16);
}

// ---------------------------------------------------------------------------------------------
// fatFile

fatFile::fatFile(const char* /*name*/, std::shared_ptr<fatOpenEntry> shared) : entry(std::move(shared)) {
    open = true;
    attr = DOS_ATTR_ARCHIVE;
}

// A handle whose file was deleted or whose drive went away touches nothing any more.
bool fatFile::Usable() {
    if (entry->gone) {
        DOS_SetError(DOSERR_INVALID_HANDLE);
        return false;
    }
    // The volume changed since the buffer was loaded, so a clean copy may be stale and is read
    // again. A dirty one is kept, since it holds bytes that are not in the image yet.
    if (loadedSector && loadedGeneration != entry->drive->generation && !sectorDirty) loadedSector = false;
    return true;
}

// Overwrites the buffer and forgets its dirty state, so a changed sector must be flushed before.
// currentSector is set even when the read fails, which is why callers store the result in
// loadedSector.
bool fatFile::LoadSector(uint32_t sector) {
    currentSector = sector;
    sectorDirty = false;
    return entry->drive->readSector(sector, sectorBuffer) == 0;
}

// Having nothing to write counts as success, so callers can flush before each change of buffer
// without testing first.
bool fatFile::FlushSector() {
    if (!loadedSector || !sectorDirty) return true;
    sectorDirty = false;
    return entry->drive->writeSector(currentSector, sectorBuffer) == 0;
}

// The count of bytes delivered comes back in size. The end of the file, a broken chain or a failed
// sector read gives a short count with a true result; false is kept for an unusable handle or a
// refused access mode.
bool fatFile::Read(uint8_t* data, uint16_t* size) {
    if (!Usable()) return false;
    fatDrive* myDrive = entry->drive;
    const uint32_t firstCluster = entry->firstCluster;
    const uint32_t filelength = entry->length;
    // The low four bits of flags hold the DOS access mode: 0 is read only, 1 write only, 2 both.
    // Write makes the matching test for 0.
    if ((flags & 0xf) == 1) {
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    uint32_t want = *size;
    uint16_t done = 0;
    if (seekpos >= filelength || want == 0) {
        *size = 0;
        return true;
    }
    // Clips the request at the end of the file: with length 1000 and position 900, a request for
    // 200 becomes 100. The test above ensures the subtraction cannot wrap.
    if (want > filelength - seekpos) want = filelength - seekpos;
    // Reading 600 bytes from position 1000 of a longer file takes three passes: 24 bytes from the
    // buffer at offset 488, one whole sector straight to the caller, then the last 64 from a newly
    // loaded sector.
    while (done < want) {
        uint32_t offset = seekpos % 512;
        uint32_t sector = 0;
        // In the middle of a sector the loaded buffer already covers seekpos, because Seek, Read
        // and Write load it for the position they stop at. The chain walk can then be skipped.
        if (loadedSector && offset != 0) {
            sector = currentSector;
        } else if (loadedSector && offset == 0 && curSectOff == 0 &&
                   myDrive->getAbsoluteSectFromBytePos(firstCluster, seekpos) == currentSector) {
            sector = currentSector;
        } else {
            // The buffer is about to be replaced, and bytes written but not yet stored would be
            // lost with it.
            if (!FlushSector()) break;
            sector = myDrive->getAbsoluteSectFromBytePos(firstCluster, seekpos);
            // The chain is shorter than the length in the directory entry. What was read so far is
            // returned.
            if (!sector) {
                loadedSector = false;
                break;
            }
            uint32_t left = want - done;
            if (offset == 0 && left >= 512) {
                // Whole sectors go straight into the caller's buffer.
                if (myDrive->readSector(sector, data + done) != 0) break;
                done = static_cast<uint16_t>(done + 512);
                seekpos += 512;
                loadedSector = false;
                continue;
            }
            loadedSector = LoadSector(sector);
            if (!loadedSector) break;
        }
        uint32_t n = 512 - offset;
        if (n > want - done) n = want - done;
        memcpy(data + done, sectorBuffer + offset, n);
        done = static_cast<uint16_t>(done + n);
        seekpos += n;
        curSectOff = seekpos % 512;
    }
    // A flush inside this call raises the drive's generation. Without catching up, the next call
    // would take this handle's own fresh buffer for stale.
    loadedGeneration = myDrive->generation;
    *size = done;
    return true;
}

bool fatFile::Write(const uint8_t* data, uint16_t* size) {
    if (!Usable()) return false;
    fatDrive* myDrive = entry->drive;
    // References into the shared entry, not copies: growing or truncating here is seen at once by
    // other handles on the same file.
    uint32_t& firstCluster = entry->firstCluster;
    uint32_t& filelength = entry->length;
    // Created only after Usable has passed. When the entry is gone its drive may already be
    // destroyed, and the guard would call into it.
    FatWriteBack writeBack{myDrive};
    if ((flags & 0xf) == 0) {
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    uint32_t want = *size;
    uint32_t done = 0;
    // In DOS a write of zero bytes sets the end of the file at the current position. Here that
    // shortens a file whose position lies before its end.
    if (want == 0) {
        if (seekpos < filelength) {
            // Truncate: the buffered sector may lie in a freed cluster and must not go back.
            if (firstCluster) myDrive->deleteClustChain(firstCluster, seekpos);
            filelength = seekpos;
            // With position 0 deleteClustChain frees the whole chain, so the entry must stop
            // naming its first cluster.
            if (seekpos == 0) firstCluster = 0;
            loadedSector = false;
            sectorDirty = false;
        }
        UpdateDirEntry();
        *size = 0;
        return true;
    }
    uint32_t clusterSize = myDrive->getClusterSize();
    // The disk filling up while growing ends the write like any other path: the FAT and the
    // entry still go back.
    bool full = false;
    if (seekpos > filelength) {
        // Grow to the seek position first; new clusters come zero-filled.
        if (firstCluster == 0) {
            firstCluster = myDrive->getFirstFreeClust();
            if (!firstCluster || !myDrive->allocateCluster(firstCluster, 0)) {
                firstCluster = 0;
                full = true;
            } else {
                myDrive->zeroOutCluster(firstCluster);
                filelength = clusterSize;
            }
        }
        // Rounds the length up to whole clusters. With 2048-byte clusters, length 3000 and
        // position 9000, allocated starts at 4096 and three appends bring it to 10240; the length
        // then becomes 9000.
        uint32_t allocated = ((filelength + clusterSize - 1) / clusterSize) * clusterSize;
        if (allocated == 0) allocated = clusterSize;
        while (!full && allocated < seekpos) {
            if (!myDrive->appendCluster(firstCluster)) {
                // The disk filled up on the way. The file keeps the clusters it gained, and its
                // length is set to cover them.
                filelength = allocated;
                full = true;
                break;
            }
            allocated += clusterSize;
        }
        if (!full) filelength = seekpos;
        loadedSector = false;
    }
    while (!full && done < want) {
        if (firstCluster == 0) {
            firstCluster = myDrive->getFirstFreeClust();
            if (!firstCluster || !myDrive->allocateCluster(firstCluster, 0)) {
                firstCluster = 0;
                break;
            }
            loadedSector = false;
        }
        uint32_t offset = seekpos % 512;
        uint32_t sector = myDrive->getAbsoluteSectFromBytePos(firstCluster, seekpos);
        // The position lies just past the last cluster. One append is enough, since the growth
        // step above has already made the chain reach seekpos.
        if (!sector) {
            if (!myDrive->appendCluster(firstCluster)) break;
            sector = myDrive->getAbsoluteSectFromBytePos(firstCluster, seekpos);
            if (!sector) break;
        }
        // A matching sector number means the buffer can be written into directly. Otherwise the
        // old buffer goes out before a new sector is loaded or a whole one is written past it.
        if (!loadedSector || sector != currentSector) {
            if (!FlushSector()) break;
            uint32_t left = want - done;
            if (offset == 0 && left >= 512) {
                if (myDrive->writeSector(sector, data + done) != 0) break;
                loadedSector = false;
                done += 512;
                seekpos += 512;
                if (seekpos > filelength) filelength = seekpos;
                continue;
            }
            // A partial write needs the old contents first, or the rest of the sector would go
            // back with bytes from another place.
            loadedSector = LoadSector(sector);
            if (!loadedSector) break;
        }
        uint32_t n = 512 - offset;
        if (n > want - done) n = want - done;
        memcpy(sectorBuffer + offset, data + done, n);
        sectorDirty = true;
        done += n;
        seekpos += n;
        if (seekpos > filelength) filelength = seekpos;
        // The sector is full, so it goes out now; the next pass works on a different one.
        if (seekpos % 512 == 0) FlushSector();
    }
    FlushSector();
    curSectOff = seekpos % 512;
    // Comes after the data, when the shared length and first cluster have their final values.
    UpdateDirEntry();
    // The sector and entry writes above raised the generation. Taking it over keeps the buffer
    // usable for the next call.
    loadedGeneration = myDrive->generation;
    *size = static_cast<uint16_t>(done);
    return true;
}

// Reads the entry again and changes just its cluster and length, so a date or attribute set
// meanwhile survives. When both already match, nothing is written, which spares a sector write on
// rewrites in place.
void fatFile::UpdateDirEntry() {
    fatDrive* myDrive = entry->drive;
    const uint32_t firstCluster = entry->firstCluster;
    fatDrive::direntry e;
    if (!myDrive->directoryBrowse(entry->dirCluster, &e, static_cast<int32_t>(entry->dirIndex))) return;
    if (e.FirstCluster() == firstCluster && e.entrysize == entry->length && (firstCluster >> 16) == e.hiFirstClust)
        return;
    SetEntryCluster(e, firstCluster, true);
    // On FAT12 and FAT16 the high cluster field is kept at zero.
    if (myDrive->fatKind != FAT32) e.hiFirstClust = 0;
    e.entrysize = entry->length;
    myDrive->directoryChange(entry->dirCluster, &e, static_cast<int32_t>(entry->dirIndex));
}

// Writes the new stamp to the directory at once. The handle's own time and date follow only when
// that succeeded, so the two do not disagree.
bool fatFile::SetDateTime(uint16_t newtime, uint16_t newdate) {
    if (!Usable()) return false;
    fatDrive* myDrive = entry->drive;
    fatDrive::direntry e;
    if (!myDrive->directoryBrowse(entry->dirCluster, &e, static_cast<int32_t>(entry->dirIndex))) return false;
    e.modTime = newtime;
    e.modDate = newdate;
    if (!myDrive->directoryChange(entry->dirCluster, &e, static_cast<int32_t>(entry->dirIndex))) return false;
    time = newtime;
    date = newdate;
    return true;
}

// Moves the position, clamped to 0 through FFFFFFFFh, and reports the result in pos. A position
// past the end is accepted and allocates nothing; the next Write that carries data grows the file
// to it.
bool fatFile::Seek(uint32_t* pos, uint32_t type) {
    if (!Usable()) return false;
    fatDrive* myDrive = entry->drive;
    const uint32_t firstCluster = entry->firstCluster;
    const uint32_t filelength = entry->length;
    int64_t seekto = 0;
    switch (type) {
    case DOS_SEEK_SET: seekto = static_cast<int32_t>(*pos); break;
    // The offset is signed: from position 100, FFFFFFF6h means 10 back and gives 90. The sum is
    // done in 64 bits so that it cannot wrap before it is clamped.
    case DOS_SEEK_CUR: seekto = static_cast<int64_t>(seekpos) + static_cast<int32_t>(*pos); break;
    case DOS_SEEK_END: seekto = static_cast<int64_t>(filelength) + static_cast<int32_t>(*pos); break;
    default: seekto = 0; break;
    }
    if (seekto < 0) seekto = 0;
    if (seekto > 0xFFFFFFFFll) seekto = 0xFFFFFFFFll;
    // Must come before the position changes and the buffer is given up, or pending bytes would be
    // lost.
    FlushSector();
    seekpos = static_cast<uint32_t>(seekto);
    loadedSector = false;
    // Loads the target sector ahead, because Read takes a loaded buffer as matching when the
    // offset is not zero. Past the end of the chain the sector is 0 and nothing stays loaded.
    if (firstCluster != 0) {
        uint32_t sector = myDrive->getAbsoluteSectFromBytePos(firstCluster, seekpos);
        if (sector) loadedSector = LoadSector(sector);
    }
    curSectOff = seekpos % 512;
    loadedGeneration = myDrive->generation;
    *pos = seekpos;
    return true;
}

bool fatFile::Close() {
    if (!Usable()) {
        // A handle without its file still closes when its last reference goes, though the call
        // reports failure.
        if (ref_count <= 1) open = false;
        return false;
    }
    // Only a changed sector goes back: the clusters may belong to another file by now.
    bool ok = FlushSector();
    entry->drive->FlushFat();
    if (ref_count <= 1) open = false;
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Volume

fatDrive::fatDrive(const char* sysFilename, uint32_t bytesector, uint32_t cylsector, uint32_t headscyl,
                   uint32_t cylinders, uint32_t /*startSector*/) {
    // Assumed until a check fails. A refused volume still leaves a constructed object, so whoever
    // creates one must look at mounted before using it.
    mounted = true;
    // Three paragraphs, 48 bytes, of guest memory for the DTA that path lookups use. With a
    // separate DTA, a lookup does not disturb a search the running program has under way.
    if (imgDTASeg == 0) {
        imgDTASeg = DOS_GetMemory(3);
        // A new machine's memory: the record of the earlier one is replaced, not kept.
        delete imgDTA;
        imgDTA = new DOS_DTA(RealMake(imgDTASeg, 0));
    }
    // Records the reason but cannot leave the constructor, so each use is followed by its own
    // return.
    auto refuse = [&](const char* why) {
        mounted = false;
        mountError = why;
    };
    std::string why;
    FILE* f = OpenNamedFile(sysFilename, "rb+", kMaxDiskImageBytes, why);
    if (!f) {
        mounted = false;
        mountError = errno == EINVAL ? "image not read: " + why : "cannot open image";
        return;
    }
    fseeko(f, 0, SEEK_END);
    off_t filesize = ftello(f);
    fseeko(f, 0, SEEK_SET);
    // Size alone decides. A 2880 KB floppy image has 2949120 bytes and stays below the limit of
    // 2950144.
    bool hard = filesize >= static_cast<off_t>(kHardDiskMinBytes);
    disk = new imageDisk(f, sysFilename, static_cast<uint32_t>(filesize / 1024), hard);
    snprintf(infoText, sizeof(infoText), "fatDrive %s", sysFilename);

    uint8_t sector[512];
    uint32_t diskHeads, diskCyl, diskSect, diskSectSize;
    if (hard) {
        // A hard-disk image takes its geometry from the mount arguments. For a floppy it comes
        // from the imageDisk, and both are read back below through Get_Geometry.
        disk->Set_Geometry(headscyl, cylinders, cylsector, bytesector);
        if (bytesector != 512) {
            refuse("sector size is not 512");
            return;
        }
        if (disk->Read_AbsoluteSector(0, sector) != 0) {
            refuse("cannot read the partition table");
            return;
        }
        if (sector[510] != 0x55 || sector[511] != 0xAA) LOG(Drives, Debug, "Possibly invalid partition table in disk image.");
        bool found = false;
        for (int m = 0; m < 4; ++m) {
            const uint8_t* entry = sector + 0x1BE + 16 * m;
            // The first partition entry with a nonzero sector count wins. Offset 8 holds its
            // starting sector and offset 12 its size; the type byte is not looked at.
            if (rd32(entry + 12) != 0) {
                partitionStart = rd32(entry + 8);
                LOG(Drives, Debug, "Using partition %d on drive; skipping %d sectors", m, static_cast<int>(partitionStart));
                found = true;
                break;
            }
        }
        if (!found) {
            LOG(Drives, Debug, "No good partition found in image.");
            // With no such entry the volume is looked for at sector 63. The checks on the boot
            // sector below still decide whether one is accepted.
            partitionStart = 63;
        }
    } else {
        partitionStart = 0;
    }
    disk->Get_Geometry(&diskHeads, &diskCyl, &diskSect, &diskSectSize);
    if (diskSectSize != 512) {
        refuse("sector size is not 512");
        return;
    }
    if (disk->Read_AbsoluteSector(partitionStart, bootSector) != 0) {
        refuse("boot sector lies beyond the image");
        return;
    }
    if (!hard) {
        bool real = bootSector[0] == 0x69 || bootSector[0] == 0xE9 || (bootSector[0] == 0xEB && bootSector[2] == 0x90);
        if (real && (bootSector[kBpbMedia] & 0xF0) == 0xF0) {
            uint8_t media = bootSector[kBpbMedia];
            // An even media byte other than F0h gets one sector per cluster whatever the field
            // says, unless bytes 8 to 10 hold "3." and a character above '1'.
            if ((media & 1) == 0 && media != 0xF0 && !(bootSector[8] == '3' && bootSector[9] == '.' && bootSector[10] > '1'))
                bootSector[kBpbSectorsPerCluster] = 1;
        } else {
            // Without a usable boot sector, the first byte of the FAT in sector 1 is the one
            // remaining clue to the format. It must be a media byte of F8h or more.
            if (disk->Read_AbsoluteSector(1, sector) != 0 || sector[0] < 0xF8) {
                refuse("no boot sector and no DOS 1 FAT");
                return;
            }
            uint8_t m = sector[0];
            // Bit 0 of the media byte means two sides and bit 1 eight sectors per track. FFh gives
            // 2 heads, 8 sectors and 640 sectors in total; FCh gives 1 head, 9 sectors and 360.
            bool odd = m & 1, bit1 = m & 2;
            // Builds a boot sector in memory from the media byte, so that the parsing and checks
            // below need no special case for such disks. The image itself is not changed.
            memset(bootSector, 0, sizeof(bootSector));
            wr16(bootSector + kBpbBytesPerSector, 512);
            bootSector[kBpbSectorsPerCluster] = odd ? 2 : 1;
            wr16(bootSector + kBpbReserved, 1);
            bootSector[kBpbFats] = 2;
            wr16(bootSector + kBpbRootEntries, odd ? 112 : 64);
            wr16(bootSector + kBpbTotal16, bit1 ? (odd ? 640 : 320) : (odd ? 720 : 360));
            bootSector[kBpbMedia] = m;
            wr16(bootSector + kBpbFatSize16, bit1 ? 1 : 2);
            wr16(bootSector + kBpbSectorsPerTrack, bit1 ? 8 : 9);
            wr16(bootSector + kBpbHeads, odd ? 2 : 1);
            bootSector[510] = 0x55;
            bootSector[511] = 0xAA;
        }
    }
    if (bootSector[510] != 0x55 || bootSector[511] != 0xAA) LOG(Drives, Debug, "Loaded image has no valid magicnumbers at the end!");

    bytesPerSector = rd16(bootSector + kBpbBytesPerSector);
    sectorsPerCluster = bootSector[kBpbSectorsPerCluster];
    reservedSectors = rd16(bootSector + kBpbReserved);
    fatCopies = bootSector[kBpbFats];
    rootEntries = rd16(bootSector + kBpbRootEntries);
    sectorsPerFat = rd16(bootSector + kBpbFatSize16);
    bpbSectorsPerTrack = rd16(bootSector + kBpbSectorsPerTrack);
    bpbHeads = rd16(bootSector + kBpbHeads);
    // The 16-bit total is zero when the volume is too large for it, and the 32-bit field then
    // holds the count.
    totalSectors = rd16(bootSector + kBpbTotal16);
    if (totalSectors == 0) totalSectors = rd32(bootSector + kBpbTotal32);
    // The FAT32 layout: no fixed root, a 32-bit FAT size and a root cluster.
    bool fat32Layout = sectorsPerFat == 0 && rootEntries == 0 && rd32(bootSector + kBpbFatSize32) != 0;
    if (fat32Layout) {
        // On this layout the root is an ordinary cluster chain. A nonzero rootCluster is what
        // later tells the directory code that there is no fixed root area.
        sectorsPerFat = rd32(bootSector + kBpbFatSize32);
        rootCluster = rd32(bootSector + kBpbRootCluster);
    }

    // These checks come before the layout arithmetic, which divides by the cluster size and relies
    // on the other fields being nonzero.
    if (sectorsPerFat == 0) { refuse("zero sectors per FAT"); return; }
    if (bytesPerSector != 512) { refuse("bytes per sector is not 512"); return; }
    if (sectorsPerCluster == 0) { refuse("zero sectors per cluster"); return; }
    if (rootEntries == 0 && !fat32Layout) { refuse("zero root entries"); return; }
    if (fatCopies == 0) { refuse("zero FATs"); return; }
    // The volume's geometry may be smaller than the disk's but not larger, since readSector can
    // use it to form head and sector numbers for the disk.
    if (bpbHeads == 0 || bpbHeads > diskHeads) { refuse("impossible head count"); return; }
    if (bpbSectorsPerTrack == 0 || bpbSectorsPerTrack > diskSect) { refuse("impossible sectors per track"); return; }
    if (reservedSectors == 0) { refuse("zero reserved sectors"); return; }
    if (totalSectors == 0) { refuse("zero total sectors"); return; }
    // Summed in 64 bits: a damaged partition start near the top of 32 bits would otherwise wrap
    // and pass the test.
    uint64_t volumeEnd = static_cast<uint64_t>(partitionStart) + totalSectors;
    if (volumeEnd > disk->SectorsInFile()) { refuse("volume larger than the image"); return; }

    // With equal geometries the linear sector number means the same place to both, so readSector
    // and writeSector can skip the conversion to cylinder, head and sector.
    absoluteAddressing = diskHeads == bpbHeads && diskSect == bpbSectorsPerTrack;
    // Rounds up to whole sectors: 112 entries take 3584 bytes, which is 7 sectors. With no fixed
    // root the result is 0 and the data area starts right after the FATs.
    uint32_t rootSectors = (static_cast<uint32_t>(rootEntries) * 32 + 511) / 512;
    // Kept in 64 bits, because a damaged 32-bit FAT size times the number of copies could wrap and
    // look small.
    uint64_t fatArea = static_cast<uint64_t>(fatCopies) * sectorsPerFat;
    uint64_t metadata = reservedSectors + fatArea + rootSectors;
    if (metadata >= totalSectors) { refuse("no room for data clusters"); return; }
    // For a 1440 KB floppy with 1 reserved sector, two FATs of 9 and 224 root entries, the root
    // starts at 19 and the data at 33, leaving 2847 one-sector clusters.
    rootStart = static_cast<uint32_t>(reservedSectors + fatArea + partitionStart);
    dataStart = rootStart + rootSectors;
    clusterCount = static_cast<uint32_t>((totalSectors - metadata) / sectorsPerCluster);
    if (clusterCount == 0) { refuse("no data clusters"); return; }
    // Apart from the FAT32 layout, the cluster count alone sets the entry width, not a name in the
    // boot sector. The 2847 clusters of a 1440 KB floppy make it FAT12.
    if (fat32Layout)
        fatKind = FAT32;
    else if (clusterCount < 4085)
        fatKind = FAT12;
    else if (clusterCount < 65525)
        fatKind = FAT16;
    else
        fatKind = FAT32;
    // Never address an entry beyond the FAT itself.
    uint64_t fatBits = static_cast<uint64_t>(sectorsPerFat) * 512 * 8;
    uint64_t entryBits = fatKind == FAT12 ? 12 : fatKind == FAT16 ? 16 : 32;
    uint64_t fatEntries = fatBits / entryBits;
    if (fatEntries < 3) { refuse("FAT too small"); return; }
    // The first two FAT entries belong to no cluster. A one-sector FAT12 table has 341 entries and
    // so serves at most 339 clusters. The kind is already chosen, so this cut cannot change the
    // entry width.
    if (clusterCount > fatEntries - 2) clusterCount = static_cast<uint32_t>(fatEntries - 2);
    // Has to follow the cut above, so that the root is tested against the final cluster count.
    if (fat32Layout && !ValidCluster(rootCluster)) { refuse("root cluster outside the volume"); return; }
    static const char* const kKindNames[3] = {"FAT12", "FAT16", "FAT32"};
    LOG(Drives, Debug, "Mounted FAT volume is %s with %d clusters", kKindNames[fatKind], static_cast<int>(clusterCount));
    if (fat32Layout) {
        // The sector must lie in the reserved area behind the boot sector. Otherwise 0 is kept,
        // which makes FlushFat leave the free count in the image alone.
        fsInfoSector = rd16(bootSector + kBpbFsInfo);
        if (fsInfoSector == 0 || fsInfoSector >= reservedSectors) fsInfoSector = 0;
    }
    searchDirCluster = 0;
    // No real sector has this number, so the first FAT access is sure to load the buffer.
    fatBufferSector = 0xFFFFFFFFu;
}

fatDrive::~fatDrive() {
    // Comes first, while the image is still there to take the pending FAT changes.
    FlushFat();
    // Handles still open on the drive's files fail from now on instead of reaching it.
    for (auto& weak : openEntries)
        if (auto e = weak.lock()) e->gone = true;
    // The BIOS slots own an image that was put there; any other image closes with the drive.
    bool held = false;
    for (imageDisk* d : imageDiskList)
        if (d == disk) held = true;
    for (imageDisk* d : diskSwap)
        if (d == disk) held = true;
    if (!held) delete disk;
}

// For use when the image may have changed underneath. Pending FAT changes go out first, then the
// cached sectors, the chain walk and the free count are forgotten, and the new generation makes
// open handles reload their clean buffers.
void fatDrive::EmptyCache() {
    FlushFat();
    fatBufferSector = 0xFFFFFFFFu;
    dirSector = 0;
    walkStart = 0;
    freeCount = 0xFFFFFFFFu;
    ++generation;
}

// A null disk means the FAT drives on all images; otherwise just those using that one.
void fatDrive::EmptyCachesOver(const imageDisk* disk) {
    for (DOS_Drive* d : Drives) {
        // The info text begins with "fatDrive" because the constructor writes it so. It is the
        // type test for the cast below, so the two strings must be changed together.
        if (!d || strncmp(d->GetInfo(), "fatDrive", 8) != 0) continue;
        fatDrive* fat = static_cast<fatDrive*>(d);
        if (!disk || fat->disk == disk) fat->EmptyCache();
    }
}

// Finds or makes the record shared by the handles on one directory entry. When one exists, first
// and length are ignored: the live values may be newer than those on disk. The list is rebuilt on
// the way, without records that expired or are gone.
std::shared_ptr<fatOpenEntry> fatDrive::OpenEntry(uint32_t dirClust, uint32_t index, uint32_t first, uint32_t length) {
    std::shared_ptr<fatOpenEntry> found;
    std::vector<std::weak_ptr<fatOpenEntry>> live;
    for (auto& weak : openEntries) {
        auto e = weak.lock();
        if (!e || e->gone) continue;
        if (e->dirCluster == dirClust && e->dirIndex == index) found = e;
        live.push_back(e);
    }
    if (!found) {
        found = std::make_shared<fatOpenEntry>(fatOpenEntry{this, dirClust, index, first, length});
        live.push_back(found);
    }
    openEntries.swap(live);
    return found;
}

// Returns a borrowed pointer, or null when no handle has the entry open. The open handles own the
// record, so the pointer is for immediate use and not for keeping.
fatOpenEntry* fatDrive::OpenEntryAt(uint32_t dirClust, uint32_t index) {
    for (auto& weak : openEntries) {
        auto e = weak.lock();
        if (e && !e->gone && e->dirCluster == dirClust && e->dirIndex == index) return e.get();
    }
    return nullptr;
}

int fatDrive::UnMount() {
    // The object is gone after this, so the caller must drop its pointer.
    delete this;
    return 0;
}

uint8_t fatDrive::GetMediaByte() {
    return disk ? disk->GetBiosType() : 0;
}

uint32_t fatDrive::getSectorSize() const { return bytesPerSector; }
uint32_t fatDrive::getClusterSize() const { return static_cast<uint32_t>(bytesPerSector) * sectorsPerCluster; }
uint32_t fatDrive::getSectorCount() const { return totalSectors; }

// sectnum counts from the start of the image, with partitionStart already added. The result is 0
// on success.
uint8_t fatDrive::readSector(uint32_t sectnum, void* data) {
    if (absoluteAddressing) return disk->Read_AbsoluteSector(sectnum, data);
    uint32_t per = static_cast<uint32_t>(bpbSectorsPerTrack) * bpbHeads;
    // Uses the volume's own geometry. With 9 sectors and 2 heads, sector 25 becomes cylinder 1,
    // head 0, sector 8; sectors count from 1.
    return disk->Read_Sector((sectnum % per) / bpbSectorsPerTrack, sectnum / per, sectnum % bpbSectorsPerTrack + 1, data);
}

// Writes by the drive and its files go through here, which lets one place keep the caches true.
// Callers need not clear them for the sector they write.
uint8_t fatDrive::writeSector(uint32_t sectnum, const void* data) {
    // A write from outside the drive's own caches (absolute disk writes) makes them stale.
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const bool fromFatBuffer = bytes >= fatBuffer && bytes < fatBuffer + sizeof(fatBuffer);
    // Writing the FAT back changes no file data: the entries changed when it was set.
    if (!fromFatBuffer) ++generation;
    // When the data comes from dirBuffer itself, the cached sector already equals what is written
    // and stays.
    if (bytes != dirBuffer && sectnum == dirSector) dirSector = 0;
    if (!fromFatBuffer && fatBufferSector != 0xFFFFFFFFu &&
        (sectnum == fatBufferSector || (fatKind == FAT12 && sectnum == fatBufferSector + 1))) {
        // Pending entries go out before the window is dropped, and the caller's data follows. The
        // flush calls writeSector again, but with data from fatBuffer, so it does not come back to
        // this branch.
        FlushFatBuffer();
        fatBufferSector = 0xFFFFFFFFu;
        walkStart = 0;
    }
    if (absoluteAddressing) return disk->Write_AbsoluteSector(sectnum, data);
    uint32_t per = static_cast<uint32_t>(bpbSectorsPerTrack) * bpbHeads;
    return disk->Write_Sector((sectnum % per) / bpbSectorsPerTrack, sectnum / per, sectnum % bpbSectorsPerTrack + 1, data);
}

// Data clusters are numbered from 2, so clustNum must be at least that. With the data at sector 33
// and one sector per cluster, cluster 5 starts at 36.
uint32_t fatDrive::getClustFirstSect(uint32_t clustNum) const {
    return dataStart + (clustNum - 2) * sectorsPerCluster;
}

bool fatDrive::ChainEnd(uint32_t value) const {
    return value > kChainEndThreshold[fatKind];
}

// Reads one FAT entry and leaves the window holding it loaded, which setClusterValue depends on. A
// cluster past the volume reads as the end of a chain, so a walk stops there.
uint32_t fatDrive::getClusterValue(uint32_t clustNum) {
    if (clustNum >= clusterCount + 2) return kChainEndMarker[fatKind];
    uint32_t fatoffset = 0;
    switch (fatKind) {
    // One and a half bytes an entry. Cluster 341 is at offset 511, with its second byte in the
    // next sector, which is why the FAT12 window is two sectors long. An odd cluster takes the
    // upper 12 bits of the word, an even one the lower 12.
    case FAT12: fatoffset = clustNum + (clustNum >> 1); break;
    case FAT16: fatoffset = clustNum * 2; break;
    case FAT32: fatoffset = clustNum * 4; break;
    }
    uint32_t fatsectnum = reservedSectors + (fatoffset / 512) + partitionStart;
    uint32_t fatentoff = fatoffset % 512;
    // The window moves, and changes made in the old one must be written before they are
    // overwritten.
    if (fatBufferSector != fatsectnum) {
        FlushFatBuffer();
        // An unreadable FAT sector is filled with FFh. Its entries then read as chain ends and not
        // as 0, so none of its clusters is handed out as free.
        if (readSector(fatsectnum, &fatBuffer[0]) != 0) memset(fatBuffer, 0xFF, 512);
        if (fatKind == FAT12 && readSector(fatsectnum + 1, &fatBuffer[512]) != 0) memset(fatBuffer + 512, 0xFF, 512);
        fatBufferSector = fatsectnum;
    }
    switch (fatKind) {
    case FAT12: {
        uint32_t v = rd16(&fatBuffer[fatentoff]);
        return (clustNum & 1) ? (v >> 4) : (v & 0xFFF);
    }
    case FAT16: return rd16(&fatBuffer[fatentoff]);
    case FAT32: return rd32(&fatBuffer[fatentoff]) & kFat32Mask;
    }
    return 0;
}

// Changes one entry in the buffered FAT; the image sees it at the next flush. A cluster outside
// the volume is ignored without a report.
void fatDrive::setClusterValue(uint32_t clustNum, uint32_t clustValue) {
    if (!ValidCluster(clustNum)) return;
    // Also loads the window with this entry. The edits below work on fatBuffer directly and would
    // hit the wrong sector without it.
    uint32_t old = getClusterValue(clustNum);
    if (old == clustValue) return;
    uint32_t fatoffset = 0;
    switch (fatKind) {
    case FAT12: fatoffset = clustNum + (clustNum >> 1); break;
    case FAT16: fatoffset = clustNum * 2; break;
    case FAT32: fatoffset = clustNum * 4; break;
    }
    uint32_t fatentoff = fatoffset % 512;
    switch (fatKind) {
    case FAT12: {
        uint16_t v = rd16(&fatBuffer[fatentoff]);
        // The 16-bit word also holds four bits of a neighbouring entry: the low four for an odd
        // cluster, the high four for an even one. They are kept.
        if (clustNum & 1)
            v = static_cast<uint16_t>((v & 0x000F) | ((clustValue & 0xFFF) << 4));
        else
            v = static_cast<uint16_t>((v & 0xF000) | (clustValue & 0xFFF));
        wr16(&fatBuffer[fatentoff], v);
        // The one offset at which an entry reaches into the window's second sector. FlushFatBuffer
        // writes that sector only when this is set.
        if (fatentoff == 511) fatBufferSpans = true;
        break;
    }
    case FAT16: wr16(&fatBuffer[fatentoff], static_cast<uint16_t>(clustValue)); break;
    case FAT32: {
        uint32_t v = rd32(&fatBuffer[fatentoff]);
        wr32(&fatBuffer[fatentoff], (v & ~kFat32Mask) | (clustValue & kFat32Mask));
        break;
    }
    }
    // Keeps a known free count in step when an entry changes between 0 and nonzero. While the
    // count is unknown it is left so, and FlushFat counts when it needs the number.
    if (old == 0 && clustValue != 0 && freeCount != 0xFFFFFFFFu && freeCount > 0) --freeCount;
    if (old != 0 && clustValue == 0 && freeCount != 0xFFFFFFFFu) ++freeCount;
    fatBufferDirty = true;
    fsInfoDirty = true;
    // Chains changed: a remembered walk may no longer be one.
    walkStart = 0;
    // Tells open handles that their clean sector buffers may now belong to another file.
    ++generation;
}

// Writes the window to every copy of the FAT, which are sectorsPerFat apart: with 9 sectors per
// FAT, sector 1 also goes to sector 10. The flags are cleared whether or not anything was written.
void fatDrive::FlushFatBuffer() {
    if (fatBufferDirty && fatBufferSector != 0xFFFFFFFFu) {
        for (uint32_t fc = 0; fc < fatCopies; ++fc) {
            writeSector(fatBufferSector + fc * sectorsPerFat, &fatBuffer[0]);
            if (fatBufferSpans) writeSector(fatBufferSector + 1 + fc * sectorsPerFat, &fatBuffer[512]);
        }
    }
    fatBufferDirty = false;
    fatBufferSpans = false;
}

// Ends the operations that change the FAT. On FAT32 it also brings the free count in the
// information sector up to date, then passes everything on to the host file.
void fatDrive::FlushFat() {
    FlushFatBuffer();
    if (fsInfoDirty && fatKind == FAT32 && fsInfoSector) {
        uint8_t info[512];
        uint32_t where = partitionStart + fsInfoSector;
        // Both signatures must match before the sector is changed, so a boot sector field that
        // points elsewhere does not get other data overwritten.
        if (readSector(where, info) == 0 && rd32(info) == 0x41615252 && rd32(info + 484) == 0x61417272) {
            // The first time, the whole FAT is counted. Afterwards setClusterValue keeps the
            // number current, until EmptyCache makes it unknown again.
            if (freeCount == 0xFFFFFFFFu) {
                freeCount = 0;
                for (uint32_t c = 2; c < clusterCount + 2; ++c)
                    if (getClusterValue(c) == 0) ++freeCount;
            }
            wr32(info + 488, freeCount);
            // All ones is the FAT32 way of saying that no hint for the next free cluster is known.
            wr32(info + 492, 0xFFFFFFFFu);
            writeSector(where, info);
        }
    }
    fsInfoDirty = false;
    // Other programs may read the image next (the tools, a BOOTed guest's own reads).
    if (disk && disk->imageFile) fflush(disk->imageFile);
}

// Turns a sector counted from the start of a chain into a sector of the image. It returns 0 when
// the chain does not reach that far or is broken; no data sector has that number, because the
// reserved area lies before the data.
uint32_t fatDrive::getAbsoluteSectFromChain(uint32_t startClustNum, uint32_t logicalSector) {
    if (!ValidCluster(startClustNum)) return 0;
    // With 4 sectors per cluster, logical sector 10 is sector 2 of the cluster reached after two
    // links.
    uint32_t skipClust = logicalSector / sectorsPerCluster;
    uint32_t sectClust = logicalSector % sectorsPerCluster;
    uint32_t currentClust = startClustNum;
    uint32_t index = 0;
    // Resume from the last walk of the same chain when it lies before the target.
    if (walkStart == startClustNum && walkIndex <= skipClust && ValidCluster(walkCluster)) {
        // Makes reading forward cheap: the next sector continues from here and not from the first
        // cluster. Links lead forward only, so a target before the remembered one needs a walk
        // from the start.
        currentClust = walkCluster;
        index = walkIndex;
    }
    while (index < skipClust) {
        uint32_t next = getClusterValue(currentClust);
        // A chain longer than the volume loops; a link outside it is broken. Both end here.
        if (ChainEnd(next) || !ValidCluster(next) || index >= clusterCount) return 0;
        currentClust = next;
        ++index;
    }
    // Remembered only after a complete walk. setClusterValue clears it when a link changes.
    walkStart = startClustNum;
    walkIndex = index;
    walkCluster = currentClust;
    return getClustFirstSect(currentClust) + sectClust;
}

uint32_t fatDrive::getAbsoluteSectFromBytePos(uint32_t startClustNum, uint32_t bytePos) {
    return getAbsoluteSectFromChain(startClustNum, bytePos / 512);
}

// Searches from cluster 2 each time and returns 0 when the volume is full. The cluster is not
// reserved: it must be allocated before the next call, which would otherwise return the same one.
uint32_t fatDrive::getFirstFreeClust() {
    for (uint32_t c = 2; c < clusterCount + 2; ++c)
        if (getClusterValue(c) == 0) return c;
    return 0;
}

// Marks useCluster as the end of a chain. A prevCluster of 0 starts a new chain; otherwise the new
// cluster is linked behind it.
bool fatDrive::allocateCluster(uint32_t useCluster, uint32_t prevCluster) {
    if (!ValidCluster(useCluster)) return false;
    if (prevCluster != 0) {
        // A predecessor whose entry is 0 is free and belongs to no chain, so nothing may be linked
        // to it.
        if (!ValidCluster(prevCluster) || getClusterValue(prevCluster) == 0) return false;
        setClusterValue(prevCluster, useCluster);
    }
    setClusterValue(useCluster, kChainEndMarker[fatKind]);
    return true;
}

// Adds one zero-filled cluster at the end of a chain and returns its number. A full disk, a link
// outside the volume or a chain that loops gives 0.
uint32_t fatDrive::appendCluster(uint32_t startCluster) {
    if (!ValidCluster(startCluster)) return 0;
    uint32_t currentClust = startCluster;
    for (uint32_t steps = 0;; ++steps) {
        uint32_t next = getClusterValue(currentClust);
        if (ChainEnd(next)) break;
        if (!ValidCluster(next) || steps > clusterCount) return 0;
        currentClust = next;
    }
    uint32_t newClust = getFirstFreeClust();
    if (newClust == 0) return 0;
    if (!allocateCluster(newClust, currentClust)) return 0;
    // A directory needs the zeros, since an entry starting with 0 marks its end. For a file they
    // replace what a deleted file left in the cluster.
    zeroOutCluster(newClust);
    return newClust;
}

// Cuts a chain down to the clusters that bytePos bytes need and frees the rest; 0 frees it all.
// With 2048-byte clusters and bytePos 3000, two clusters stay, the second becomes the end and the
// others are freed.
void fatDrive::deleteClustChain(uint32_t startCluster, uint32_t bytePos) {
    uint32_t clustSize = getClusterSize();
    uint32_t endClust = (bytePos + clustSize - 1) / clustSize;
    uint32_t countClust = 1;
    uint32_t currentClust = startCluster;
    walkStart = 0;
    for (uint32_t steps = 0; ValidCluster(currentClust) && steps <= clusterCount; ++steps) {
        // The link is read before the entry is cleared, since nothing else leads to the rest of
        // the chain. A 0 here means the cluster is already free, which also stops a chain that
        // loops back into its freed part.
        uint32_t testvalue = getClusterValue(currentClust);
        if (testvalue == 0) break;
        bool isEnd = ChainEnd(testvalue) || !ValidCluster(testvalue);
        if (countClust == endClust && !isEnd) setClusterValue(currentClust, kChainEndMarker[fatKind]);
        if (countClust > endClust) setClusterValue(currentClust, 0);
        if (isEnd) break;
        currentClust = testvalue;
        ++countClust;
    }
}

void fatDrive::zeroOutCluster(uint32_t clustNumber) {
    uint8_t secBuffer[512] = {};
    // The sector index stays below the cluster size, so no link is followed and the cluster need
    // not be part of a longer chain.
    for (uint32_t i = 0; i < sectorsPerCluster; ++i) writeSector(getAbsoluteSectFromChain(clustNumber, i), secBuffer);
}

bool fatDrive::AllocationInfo(uint16_t* _bytes_sector, uint8_t* _sectors_cluster, uint16_t* _total_clusters,
                              uint16_t* _free_clusters) {
    // Counts the free clusters by going through the whole FAT on each call, on its own and not
    // from freeCount. The 16-bit results stop at 65535 on larger volumes.
    uint32_t freeClusters = 0;
    for (uint32_t i = 2; i < clusterCount + 2; ++i)
        if (!getClusterValue(i)) ++freeClusters;
    *_bytes_sector = static_cast<uint16_t>(disk->getSectSize());
    *_sectors_cluster = sectorsPerCluster;
    *_total_clusters = clusterCount < 65536 ? static_cast<uint16_t>(clusterCount) : 0xFFFF;
    *_free_clusters = freeClusters < 65536 ? static_cast<uint16_t>(freeClusters) : 0xFFFF;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Directories

uint32_t fatDrive::DirEntrySector(uint32_t dirClust, uint32_t index) {
    // Gives the sector that holds a directory entry, or 0 past the end of the directory. The
    // callers take 0 as the end, and addDirectoryEntry takes it as the sign to grow.
    uint32_t logical = index / kEntriesPerSector;
    // Directory cluster 0 stands for the root. Without a root cluster that is the fixed area,
    // whose size is set by rootEntries and cannot grow.
    if (dirClust == 0 && rootCluster == 0) {
        if (index >= rootEntries) return 0;
        return rootStart + logical;
    }
    return getAbsoluteSectFromChain(RealDirCluster(dirClust), logical);
}

// Keeps one directory sector in dirBuffer, so that going through its 16 entries costs one read. A
// dirSector of 0 means the buffer holds nothing valid.
bool fatDrive::ReadDirSector(uint32_t sector) {
    if (dirSector == sector) return true;
    if (readSector(sector, dirBuffer) != 0) {
        // A failed read may have spoilt the buffer, so its old sector must not be taken as still
        // present.
        dirSector = 0;
        return false;
    }
    dirSector = sector;
    return true;
}

// Checks the entries from start to entNum and copies the last. It fails at the first entry
// starting with 0, since nothing behind that mark is in use. Deleted entries are returned like
// others, so callers test for E5h themselves.
bool fatDrive::directoryBrowse(uint32_t dirClustNumber, direntry* useEntry, int32_t entNum, int32_t start) {
    if (start < 0 || start > 65535 || entNum < start) return false;
    for (int32_t i = start; i <= entNum; ++i) {
        uint32_t sector = DirEntrySector(dirClustNumber, static_cast<uint32_t>(i));
        if (sector == 0 || !ReadDirSector(sector)) return false;
        const uint8_t* raw = dirBuffer + (i % kEntriesPerSector) * 32;
        if (raw[0] == 0x00) return false;
        if (i == entNum) EntryFromBytes(*useEntry, raw);
    }
    return true;
}

bool fatDrive::directoryChange(uint32_t dirClustNumber, direntry* useEntry, int32_t entNum) {
    direntry scratch;
    // The walk from entry 0 proves that the index lies before the end mark, so a stale index
    // cannot write into the unused part of the directory.
    if (!directoryBrowse(dirClustNumber, &scratch, entNum, 0)) return false;
    uint32_t sector = DirEntrySector(dirClustNumber, static_cast<uint32_t>(entNum));
    if (!ReadDirSector(sector)) return false;
    EntryToBytes(*useEntry, dirBuffer + (entNum % kEntriesPerSector) * 32);
    if (writeSector(sector, dirBuffer) != 0) {
        // The buffer was changed but the image may not have been. Forgetting it makes the next
        // access read the real contents.
        dirSector = 0;
        return false;
    }
    return true;
}

// Uses the first slot that is deleted or was never used. A directory made of clusters grows when
// it is full; the fixed root reports failure. Whether the name exists already is not tested here,
// so callers do that first.
bool fatDrive::addDirectoryEntry(uint32_t dirClustNumber, direntry useEntry) {
    for (uint32_t i = 0; i <= 65535; ++i) {
        uint32_t sector = DirEntrySector(dirClustNumber, i);
        if (sector == 0) {
            if (dirClustNumber == 0 && rootCluster == 0) return false;
            if (!appendCluster(RealDirCluster(dirClustNumber))) return false;
            sector = DirEntrySector(dirClustNumber, i);
            if (sector == 0) return false;
            // The append zero-filled new sectors. Forgetting the buffer makes sure the slot is
            // read from the image.
            dirSector = 0;
        }
        if (!ReadDirSector(sector)) return false;
        uint8_t* raw = dirBuffer + (i % kEntriesPerSector) * 32;
        if (raw[0] == 0xE5 || raw[0] == 0x00) {
            EntryToBytes(useEntry, raw);
            if (writeSector(sector, dirBuffer) != 0) {
                dirSector = 0;
                return false;
            }
            return true;
        }
    }
    return false;
}

bool fatDrive::getEntryName(const char* fullname, char* entname) {
    const char* last = strrchr(fullname, '\\');
    // Cuts the name to the size of entname, which must hold DOS_NAMELENGTH_ASCII bytes.
    snprintf(entname, DOS_NAMELENGTH_ASCII, "%s", last ? last + 1 : fullname);
    return true;
}

// Continues a search whose pattern, attributes and next index are all in the DTA, so several
// searches can be interleaved. The first match is stored in both the DTA and foundEntry.
bool fatDrive::FindNextInternal(uint32_t dirClustNumber, DOS_DTA& dta, direntry* foundEntry) {
    uint8_t attrs;
    char srch_pattern[DOS_NAMELENGTH_ASCII];
    dta.GetSearchParams(attrs, srch_pattern);
    uint32_t entryoffset = dta.GetDirID();
    for (;;) {
        uint32_t sector = entryoffset <= 0xFFFF ? DirEntrySector(dirClustNumber, entryoffset) : 0;
        if (sector == 0 || !ReadDirSector(sector)) {
            DOS_SetError(DOSERR_NO_MORE_FILES);
            return false;
        }
        // Stored before the entry is examined, so a later call resumes behind it. After a match
        // the entry's own index is therefore GetDirID minus 1.
        dta.SetDirID(static_cast<uint16_t>(entryoffset + 1));
        const uint8_t* raw = dirBuffer + (entryoffset % kEntriesPerSector) * 32;
        ++entryoffset;
        // Deleted entries are passed over, while a first byte of 0 below ends the search, because
        // no entry in use follows it.
        if (raw[0] == 0xE5) continue;
        if (raw[0] == 0x00) {
            DOS_SetError(DOSERR_NO_MORE_FILES);
            return false;
        }
        direntry e;
        EntryFromBytes(e, raw);
        char name[9], ext[4];
        memcpy(name, e.entryname, 8);
        name[8] = 0;
        memcpy(ext, e.entryname + 8, 3);
        ext[3] = 0;
        // Undoes the substitution made by MakeEntryName, so the caller sees the real first
        // character.
        if (e.entryname[0] == 0x05) name[0] = static_cast<char>(0xE5);
        // Bytes a name cannot hold end it: a damaged entry reads as a shorter name.
        for (char* p = name; *p; ++p)
            if (static_cast<unsigned char>(*p) < 0x20) *p = 0;
        for (char* p = ext; *p; ++p)
            if (static_cast<unsigned char>(*p) < 0x20) *p = 0;
        std::string n = name, x = ext;
        while (!n.empty() && n.back() == ' ') n.pop_back();
        while (!x.empty() && x.back() == ' ') x.pop_back();
        size_t lead = n.find_first_not_of(' ');
        n = lead == std::string::npos ? std::string() : n.substr(lead);
        lead = x.find_first_not_of(' ');
        x = lead == std::string::npos ? std::string() : x.substr(lead);
        // The padded parts are trimmed and joined again: README with two spaces and TXT becomes
        // README.TXT. Without an extension no dot is added.
        std::string found = x.empty() ? n : n + "." + x;
        // A search for exactly the volume attribute returns labels alone. The label passed to the
        // cache is the 11 characters without a dot.
        if (attrs == DOS_ATTR_VOLUME) {
            if (!(e.attrib & DOS_ATTR_VOLUME)) continue;
            std::string label = n + x;
            cache.SetLabel(label.c_str(), false, true);
        } else {
            // Long-name pieces (all of 0Fh) are never files.
            if ((e.attrib & 0x0F) == 0x0F) continue;
            // Skips an entry with one of these attributes that the search did not ask for. A
            // search for directories (10h) passes over a hidden file, but an ordinary file still
            // matches, so callers that want a directory must check the result.
            if (~attrs & e.attrib & (DOS_ATTR_DIRECTORY | DOS_ATTR_VOLUME | DOS_ATTR_SYSTEM | DOS_ATTR_HIDDEN)) continue;
        }
        if (found.empty() || !WildFileCmp(found.c_str(), srch_pattern)) continue;
        *foundEntry = e;
        uint32_t size = e.entrysize;
        dta.SetResult(found.c_str(), size, e.modDate, e.modTime, e.attrib);
        return true;
    }
}

// Lookups search with the DOS search code, but their "no more files" is not the caller's error.
bool fatDrive::getDirClustNum(const char* dir, uint32_t* clustNum, bool parDir) {
    uint16_t saved = dos.error_code;
    bool found = DirClusterOf(dir, clustNum, parDir);
    dos.error_code = saved;
    return found;
}

bool fatDrive::DirClusterOf(const char* dir, uint32_t* clustNum, bool parDir) {
    size_t len = strlen(dir);
    // A path ending in a backslash goes on even when its components were refused, as a lone
    // backslash for the root must. Empty components are dropped by the split below.
    if (!ValidComponents(dir) && len) {
        if (!(len && dir[len - 1] == '\\')) return false;
    }
    uint32_t currentClust = 0;
    if (len == 0 || dir[len - 1] == '\\') {
        if (len == 0 || !parDir) {
            *clustNum = 0;
            if (len == 0) return true;
        }
    }
    std::string path(dir);
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t bs = path.find('\\', start);
        std::string part = path.substr(start, bs == std::string::npos ? std::string::npos : bs - start);
        if (!part.empty()) parts.push_back(part);
        if (bs == std::string::npos) break;
        start = bs + 1;
    }
    if (parDir && !parts.empty()) parts.pop_back();
    for (const std::string& part : parts) {
        imgDTA->SetupSearch(0, DOS_ATTR_DIRECTORY, part.c_str());
        imgDTA->SetDirID(0);
        direntry foundEntry;
        if (!FindNextInternal(currentClust, *imgDTA, &foundEntry)) return false;
        // The search can also return an ordinary file of that name, which cannot be entered.
        if (!(foundEntry.attrib & DOS_ATTR_DIRECTORY)) return false;
        // Just FAT32 uses the high half; elsewhere that field could turn a good cluster number
        // into a wrong one.
        uint32_t next = fatKind == FAT32 ? foundEntry.FirstCluster() : foundEntry.loFirstClust;
        // ".." of a first-level directory names the root as 0.
        if (next != 0 && !ValidCluster(next)) return false;
        currentClust = DirCluster(next);
    }
    *clustNum = currentClust;
    return true;
}

bool fatDrive::getFileDirEntry(const char* filename, direntry* useEntry, uint32_t* dirClust, uint32_t* subEntry) {
    uint16_t saved = dos.error_code;
    bool found = FileEntryOf(filename, useEntry, dirClust, subEntry);
    dos.error_code = saved;
    return found;
}

bool fatDrive::FileEntryOf(const char* filename, direntry* useEntry, uint32_t* dirClust, uint32_t* subEntry) {
    if (!filename[0] || !ValidComponents(filename)) return false;
    uint32_t currentClust = 0;
    if (!getDirClustNum(filename, &currentClust, true)) return false;
    char findFile[DOS_NAMELENGTH_ASCII];
    getEntryName(filename, findFile);
    // 07h lets read-only, hidden and system files match. Directories and labels stay out, so the
    // callers get files only and look for the others with FindRawEntry.
    imgDTA->SetupSearch(0, 0x07, findFile);
    imgDTA->SetDirID(0);
    // The match leaves the index behind it in the DTA, which is why one is subtracted for
    // subEntry.
    if (!FindNextInternal(currentClust, *imgDTA, useEntry)) return false;
    *dirClust = currentClust;
    *subEntry = static_cast<uint32_t>(imgDTA->GetDirID() - 1);
    return true;
}

bool fatDrive::FileOpen(DOS_File** file, const char* name, uint32_t flags) {
    direntry fileEntry;
    uint32_t dirClust, subEntry;
    if (!getFileDirEntry(name, &fileEntry, &dirClust, &subEntry)) return false;
    uint32_t first = fatKind == FAT32 ? fileEntry.FirstCluster() : fileEntry.loFirstClust;
    // A damaged entry: its first cluster lies outside the volume.
    if (first != 0 && !ValidCluster(first)) {
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    // An entry without a first cluster opens as empty, whatever size it states. If the file is
    // already open, OpenEntry returns the live record and ignores both values.
    fatFile* ff = new fatFile(name, OpenEntry(dirClust, subEntry, first, first ? fileEntry.entrysize : 0));
    ff->flags = flags;
    ff->time = fileEntry.crtTime;
    ff->date = fileEntry.crtDate;
    *file = ff;
    return true;
}

bool fatDrive::NewNameAllowed(const char* name) {
    const char* last = strrchr(name, '\\');
    last = last ? last + 1 : name;
    // A last component that starts with a dot, such as .TXT, would leave the eight name characters
    // blank.
    if (!name[0] || !ValidComponents(name) || last[0] == '.') {
        DOS_SetError(DOSERR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

// An existing file is emptied in place and keeps its entry and creation date; otherwise a new
// entry is added. Either way the handle starts with no cluster, and the first Write that carries
// data allocates one. On success the caller's DOS error code is as it was before.
bool fatDrive::FileCreate(DOS_File** file, const char* name, uint16_t attributes) {
    FatWriteBack writeBack{this};
    if (!NewNameAllowed(name)) return false;
    uint16_t save_errorcode = dos.error_code;
    direntry fileEntry;
    uint32_t dirClust, subEntry;
    if (getFileDirEntry(name, &fileEntry, &dirClust, &subEntry)) {
        uint32_t first = fatKind == FAT32 ? fileEntry.FirstCluster() : fileEntry.loFirstClust;
        // Frees the old chain. A first cluster outside the volume is left alone and simply dropped
        // from the entry.
        if (first != 0 && ValidCluster(first)) deleteClustChain(first, 0);
        SetEntryCluster(fileEntry, 0, true);
        fileEntry.entrysize = 0;
        fileEntry.attrib |= DOS_ATTR_ARCHIVE;
        fileEntry.modDate = DOS_PackNowDate();
        fileEntry.modTime = DOS_PackNowTime();
        if (!directoryChange(dirClust, &fileEntry, static_cast<int32_t>(subEntry))) return false;
        // Handles already open on the file see it emptied.
        if (fatOpenEntry* open = OpenEntryAt(dirClust, subEntry)) {
            open->firstCluster = 0;
            open->length = 0;
        }
    } else {
        memset(&fileEntry, 0, sizeof(fileEntry));
        MakeEntryName(name, fileEntry.entryname);
        if (!getDirClustNum(name, &dirClust, true)) return false;
        // A directory or label of that name: a second entry would make the name ambiguous.
        if (FindRawEntry(dirClust, fileEntry.entryname, nullptr) >= 0) {
            DOS_SetError(DOSERR_ACCESS_DENIED);
            return false;
        }
        fileEntry.attrib = static_cast<uint8_t>(attributes & 0xff);
        if (!(fileEntry.attrib & DOS_ATTR_VOLUME)) fileEntry.attrib |= DOS_ATTR_ARCHIVE;
        StampEntry(fileEntry);
        if (!addDirectoryEntry(dirClust, fileEntry)) return false;
        // addDirectoryEntry does not say which slot it used, so the new entry is looked up again
        // to get its index.
        if (!getFileDirEntry(name, &fileEntry, &dirClust, &subEntry)) return false;
    }
    // Zero cluster and length fit both paths: a new entry has neither, and a record already open
    // was reset above.
    fatFile* ff = new fatFile(name, OpenEntry(dirClust, subEntry, 0, 0));
    // Access mode 2, so the handle can both read and write.
    ff->flags = 2;
    ff->time = fileEntry.crtTime;
    ff->date = fileEntry.crtDate;
    *file = ff;
    dos.error_code = save_errorcode;
    return true;
}

// True for files alone: the lookup does not match directories or labels.
bool fatDrive::FileExists(const char* name) {
    uint16_t save_errorcode = dos.error_code;
    direntry fileEntry;
    uint32_t dummy1, dummy2;
    bool found = getFileDirEntry(name, &fileEntry, &dummy1, &dummy2);
    dos.error_code = save_errorcode;
    return found;
}

bool fatDrive::FileStat(const char*, FileStat_Block* const) {
    return false;
}

// Long-name pieces stand right before the entry they name; they go with it.
void fatDrive::DeleteLongNameOf(uint32_t dirClust, uint32_t index) {
    // Goes backwards from the slot before index, so index 0 makes no pass. It stops at the first
    // entry that is deleted or not a long-name piece, since what lies beyond belongs to another
    // file.
    for (uint32_t i = index; i-- > 0;) {
        direntry e;
        if (!directoryBrowse(dirClust, &e, static_cast<int32_t>(i), static_cast<int32_t>(i))) return;
        if (e.entryname[0] == 0xE5 || (e.attrib & 0x3F) != 0x0F) return;
        e.entryname[0] = 0xE5;
        directoryChange(dirClust, &e, static_cast<int32_t>(i));
    }
}

// The entry is marked deleted before the clusters are freed, so a failure in between leaves no
// entry in use that points to free clusters.
bool fatDrive::FileUnlink(const char* name) {
    FatWriteBack writeBack{this};
    direntry fileEntry;
    uint32_t dirClust, subEntry;
    if (!getFileDirEntry(name, &fileEntry, &dirClust, &subEntry)) {
        DOS_SetError(DOSERR_FILE_NOT_FOUND);
        return false;
    }
    // Just the first name byte changes. The cluster number stays in fileEntry and is used below to
    // free the chain.
    fileEntry.entryname[0] = 0xE5;
    if (!directoryChange(dirClust, &fileEntry, static_cast<int32_t>(subEntry))) {
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    DeleteLongNameOf(dirClust, subEntry);
    // Its clusters go to the next file that grows: handles still open on it must not follow.
    if (fatOpenEntry* open = OpenEntryAt(dirClust, subEntry)) open->gone = true;
    uint32_t first = fatKind == FAT32 ? fileEntry.FirstCluster() : fileEntry.loFirstClust;
    if (first != 0 && ValidCluster(first)) deleteClustChain(first, 0);
    return true;
}

// Index of the entry named name11 in a directory, -1 when there is none.
int32_t fatDrive::FindRawEntry(uint32_t dirClust, const uint8_t name11[11], direntry* out) {
    // Slots 0 and 1 of a subdirectory are its "." and ".." entries; the root has none, so its
    // search begins at 0.
    int32_t start = dirClust == 0 ? 0 : 2;
    for (int32_t i = start; i <= 65535; ++i) {
        direntry e;
        if (!directoryBrowse(dirClust, &e, i, i)) return -1;
        if (e.entryname[0] == 0xE5) continue;
        // Compares the raw 11 bytes without looking at the attributes. This finds directories and
        // labels too, which getFileDirEntry does not.
        if (memcmp(e.entryname, name11, 11) == 0) {
            if (out) *out = e;
            return i;
        }
    }
    return -1;
}

bool fatDrive::GetFileAttr(const char* name, uint16_t* attr) {
    direntry fileEntry;
    uint32_t dirClust, subEntry;
    if (getFileDirEntry(name, &fileEntry, &dirClust, &subEntry)) {
        *attr = fileEntry.attrib;
        return true;
    }
    // Not a file, so a directory or label of that name is looked for by its raw entry.
    if (!name[0] || !ValidComponents(name)) return false;
    uint8_t dirName[11];
    MakeEntryName(name, dirName);
    if (!getDirClustNum(name, &dirClust, true)) return false;
    direntry found;
    if (FindRawEntry(dirClust, dirName, &found) < 0) return false;
    *attr = found.attrib;
    return true;
}

// Takes a cluster, links it into the parent, then writes the "." and ".." entries. If the parent
// has no room, the cluster is given back, so a refused call uses up no space.
bool fatDrive::MakeDir(const char* dir) {
    FatWriteBack writeBack{this};
    if (!NewNameAllowed(dir)) return false;
    uint8_t dirName[11];
    MakeEntryName(dir, dirName);
    uint32_t dummyClust, parentClust;
    if (getDirClustNum(dir, &dummyClust, false)) return false;
    if (!getDirClustNum(dir, &parentClust, true)) return false;
    // A file or label may already have the name; the directory lookup above does not find those.
    if (FindRawEntry(parentClust, dirName, nullptr) >= 0) return false;
    uint32_t newClust = getFirstFreeClust();
    if (newClust == 0) return false;
    if (!allocateCluster(newClust, 0)) return false;
    // The zeros make the directory read as empty. Old contents would show up as entries.
    zeroOutCluster(newClust);
    dirSector = 0;
    direntry entry;
    memset(&entry, 0, sizeof(entry));
    memcpy(entry.entryname, dirName, 11);
    entry.attrib = DOS_ATTR_DIRECTORY;
    StampEntry(entry);
    SetEntryCluster(entry, newClust, true);
    if (fatKind != FAT32) entry.hiFirstClust = 0;
    if (!addDirectoryEntry(parentClust, entry)) {
        // No entry names the cluster, so without this it would stay in use with nothing able to
        // free it.
        setClusterValue(newClust, 0);
        return false;
    }
    direntry dots;
    memset(&dots, 0, sizeof(dots));
    memset(dots.entryname, ' ', 11);
    dots.entryname[0] = '.';
    dots.attrib = DOS_ATTR_DIRECTORY;
    StampEntry(dots);
    SetEntryCluster(dots, newClust, fatKind == FAT32);
    // "." must come first and ".." second, because FindRawEntry and RemoveDir skip these two slots
    // by position.
    addDirectoryEntry(DirCluster(newClust), dots);
    dots.entryname[1] = '.';
    // A parent that is the root is written as 0, even on FAT32 where the root has a real cluster.
    // DirClusterOf reads it back the same way.
    SetEntryCluster(dots, parentClust == 0 ? 0 : RealDirCluster(parentClust), fatKind == FAT32);
    addDirectoryEntry(DirCluster(newClust), dots);
    return true;
}

bool fatDrive::RemoveDir(const char* dir) {
    FatWriteBack writeBack{this};
    if (!dir[0] || !ValidComponents(dir)) return false;
    uint8_t dirName[11];
    MakeEntryName(dir, dirName);
    uint32_t dirClust, parentClust;
    // Cluster 0 is the root, which cannot be removed.
    if (!getDirClustNum(dir, &dirClust, false) || dirClust == 0) return false;
    if (!getDirClustNum(dir, &parentClust, true)) return false;
    // Starts behind "." and "..". An entry that is not marked deleted means the directory is still
    // in use; reaching the end mark or the end of the chain means it is empty.
    for (int32_t i = 2; i <= 65535; ++i) {
        direntry e;
        if (!directoryBrowse(dirClust, &e, i, i)) break;
        if (e.entryname[0] != 0xE5) return false;
    }
    direntry found;
    int32_t index = FindRawEntry(parentClust, dirName, &found);
    if (index < 0) return false;
    found.entryname[0] = 0xE5;
    if (!directoryChange(parentClust, &found, index)) return false;
    // The chain is freed last, when the parent's entry no longer leads to it.
    deleteClustChain(RealDirCluster(dirClust), 0);
    return true;
}

// Renames a file, also into another directory, by adding a second entry and then deleting the
// first. The data stays where it is, and a failure before the delete leaves the old name working.
bool fatDrive::Rename(const char* oldname, const char* newname) {
    FatWriteBack writeBack{this};
    direntry fileEntry1;
    uint32_t dirClust1, subEntry1;
    if (!getFileDirEntry(oldname, &fileEntry1, &dirClust1, &subEntry1)) return false;
    direntry fileEntry2;
    uint32_t dirClust2, subEntry2;
    if (getFileDirEntry(newname, &fileEntry2, &dirClust2, &subEntry2)) return false;
    if (!NewNameAllowed(newname)) return false;
    // Carries over cluster, size, dates and attributes. For a moment two entries name the same
    // chain, so the old one is just marked deleted and its clusters are not freed.
    direntry newEntry = fileEntry1;
    MakeEntryName(newname, newEntry.entryname);
    if (!getDirClustNum(newname, &dirClust2, true)) return false;
    // The lookup above finds files alone. This one also refuses a name taken by a directory or a
    // label.
    if (FindRawEntry(dirClust2, newEntry.entryname, nullptr) >= 0) return false;
    if (!addDirectoryEntry(dirClust2, newEntry)) return false;
    if (!getFileDirEntry(newname, &fileEntry2, &dirClust2, &subEntry2)) return false;
    // The new entry may have grown the old directory: find the old entry again.
    if (!getFileDirEntry(oldname, &fileEntry1, &dirClust1, &subEntry1)) return false;
    fileEntry1.entryname[0] = 0xE5;
    directoryChange(dirClust1, &fileEntry1, static_cast<int32_t>(subEntry1));
    DeleteLongNameOf(dirClust1, subEntry1);
    // Handles open on the file follow it to its new entry.
    if (fatOpenEntry* open = OpenEntryAt(dirClust1, subEntry1)) {
        open->dirCluster = dirClust2;
        open->dirIndex = subEntry2;
    }
    return true;
}

bool fatDrive::TestDir(const char* dir) {
    uint32_t dummyClust;
    return getDirClustNum(dir, &dummyClust, false);
}

bool fatDrive::FindFirst(const char* _dir, DOS_DTA& dta, bool /*fcb_findfirst*/) {
    // With a path that leads nowhere the error is set here, since the lookup restores the one from
    // before.
    if (!getDirClustNum(_dir, &searchDirCluster, false)) {
        DOS_SetError(DOSERR_PATH_NOT_FOUND);
        return false;
    }
    dta.SetDirID(0);
    dta.SetDirIDCluster(static_cast<uint16_t>(searchDirCluster & 0xFFFF));
    // The DTA gets just 16 bits of the cluster. For cluster 12345h it holds 2345h, and the map
    // leads FindNext from there back to the full number.
    if (searchDirCluster > 0xFFFF) searchClusters[static_cast<uint16_t>(searchDirCluster)] = searchDirCluster;
    direntry dummyClust;
    return FindNextInternal(searchDirCluster, dta, &dummyClust);
}

// Takes the directory from the DTA and not from searchDirCluster, which a later FindFirst may have
// changed.
bool fatDrive::FindNext(DOS_DTA& dta) {
    direntry dummyClust;
    uint32_t cluster = dta.GetDirIDCluster();
    auto high = searchClusters.find(static_cast<uint16_t>(cluster));
    if (high != searchClusters.end()) cluster = high->second;
    return FindNextInternal(cluster, dta, &dummyClust);
}
