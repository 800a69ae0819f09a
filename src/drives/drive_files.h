// The open-file objects of the drive kinds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>

#include "dos/dos.h"
#include "drives/drives.h"

// A host modification time as DOS packs it, in local time; false when the host cannot convert it.
bool PackHostTime(time_t mtime, uint16_t& dostime, uint16_t& dosdate);
// True when host path stays inside root once every symbolic link on it is followed, also a
// link that does not lead anywhere yet.
bool HostPathInside(const char* root, const char* path);

// True when host path names something that is neither a regular file nor a folder: a FIFO, a
// socket or a device node, which would hold the machine in open(2) or in every read.
bool HostSpecialFile(const char* path);
// fopen_wrap for the files of the drives: anything but a regular file or a folder is refused at
// once, never waited for, with refused set (DOS answers "access denied").
FILE* OpenHostFile(const char* path, const char* mode, bool* refused = nullptr);

class localFile : public DOS_File {
public:
    localFile(const char* name, FILE* handle);
    bool Read(uint8_t* data, uint16_t* size) override;
    bool Write(const uint8_t* data, uint16_t* size) override;
    bool Seek(uint32_t* pos, uint32_t type) override;
    bool Close() override;
    uint16_t GetInformation() override;
    bool UpdateDateTimeFromHost() override;
    bool SetDateTime(uint16_t newtime, uint16_t newdate) override;
    void Flush();
    void FlagReadOnlyMedium() { readOnlyMedium = true; }
    uint16_t HostWrite(const uint8_t* data, uint16_t size);
    // Brings the stream's position to where the last run of writes ended.
    void CatchUp();
    // Re-positions the stream at its current position, for a switch between reading and writing.
    void Reposition();

    FILE* hostFile;
    bool readOnlyMedium = false;
    enum { NONE, READ, WRITE } lastAction = NONE;
    // INT 21h 5701h gave the date and time the file keeps when it is closed.
    bool dateSet = false;
    // Made or written through this handle: under a fixed clock its time is the machine's.
    bool modified = false;
    // Writes go to the descriptor at runPos; while behind, the stream's own position lags and
    // is only moved when the stream is used again, which saves a seek (and a re-read of its
    // buffer) per write. runEnd is the file's size after the run's last write, good while no
    // other change of a file's size came between (runStamp).
    bool behind = false;
    long runPos = 0;
    long runEnd = 0;
    uint64_t runStamp = 0;
};

class OverlayFile : public localFile {
public:
    OverlayFile(const char* name, FILE* handle) : localFile(name, handle) {}
    bool Write(const uint8_t* data, uint16_t* size) override;
    bool SetDateTime(uint16_t newtime, uint16_t newdate) override;
    bool create_copy();

    bool in_overlay = false;
};

// Turns a freshly opened localFile into an OverlayFile over the same host stream.
OverlayFile* ccc(DOS_File* file);

class Virtual_File : public DOS_File {
public:
    Virtual_File(uint8_t* in_data, uint32_t in_size);
    bool Read(uint8_t* data, uint16_t* size) override;
    bool Write(const uint8_t* data, uint16_t* size) override;
    bool Seek(uint32_t* pos, uint32_t type) override;
    bool Close() override { return true; }
    uint16_t GetInformation() override { return 0x40; }

private:
    uint32_t contentSize;
    uint32_t offset = 0;
    uint8_t* contents;
};

// What every handle on one FAT directory entry shares, as they share the entry on disk: where
// the entry stands, the file's first cluster and its size. Gone once the file is deleted or the
// drive unmounted; handles on it fail from then on.
struct fatOpenEntry {
    fatDrive* drive;
    uint32_t dirCluster;
    uint32_t dirIndex;
    uint32_t firstCluster;
    uint32_t length;
    bool gone = false;
};

class fatFile : public DOS_File {
public:
    fatFile(const char* name, std::shared_ptr<fatOpenEntry> shared);
    bool Read(uint8_t* data, uint16_t* size) override;
    bool Write(const uint8_t* data, uint16_t* size) override;
    bool Seek(uint32_t* pos, uint32_t type) override;
    bool Close() override;
    bool IsOpen() override { return open && !entry->gone; }
    uint16_t GetInformation() override { return 0; }
    bool UpdateDateTimeFromHost() override { return true; }
    bool SetDateTime(uint16_t newtime, uint16_t newdate) override;

    std::shared_ptr<fatOpenEntry> entry;
    uint32_t seekpos = 0;
    uint32_t currentSector = 0;
    uint32_t curSectOff = 0;
    uint8_t sectorBuffer[512] = {};
    bool loadedSector = false;
    // The buffered sector differs from the image.
    bool sectorDirty = false;
    // The drive's write count when the sector was loaded: another handle or a raw write since
    // makes it stale.
    uint32_t loadedGeneration = 0;

private:
    bool Usable();
    bool FlushSector();
    bool LoadSector(uint32_t sector);
    void UpdateDirEntry();
};
