// The open-file objects of the drive kinds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "dos/dos.h"
#include "drives/drives.h"

// A host modification time as DOS packs it, in local time; false when the host cannot convert it.
bool PackHostTime(time_t mtime, uint16_t& dostime, uint16_t& dosdate);
// True when host path stays inside root once every symbolic link on it is followed, also a
// link that does not lead anywhere yet.
bool HostPathInside(const char* root, const char* path);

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

    FILE* hostFile;
    bool readOnlyMedium = false;
    enum { NONE, READ, WRITE } lastAction = NONE;
    // INT 21h 5701h gave the date and time the file keeps when it is closed.
    bool dateSet = false;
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

class fatFile : public DOS_File {
public:
    fatFile(const char* name, uint32_t startCluster, uint32_t fileLen, fatDrive* useDrive);
    bool Read(uint8_t* data, uint16_t* size) override;
    bool Write(const uint8_t* data, uint16_t* size) override;
    bool Seek(uint32_t* pos, uint32_t type) override;
    bool Close() override;
    uint16_t GetInformation() override { return 0; }
    bool UpdateDateTimeFromHost() override { return true; }
    bool SetDateTime(uint16_t newtime, uint16_t newdate) override;

    uint32_t firstCluster;
    uint32_t seekpos = 0;
    uint32_t filelength;
    uint32_t currentSector = 0;
    uint32_t curSectOff = 0;
    uint8_t sectorBuffer[512] = {};
    uint32_t dirCluster = 0;
    uint32_t dirIndex = 0;
    bool loadedSector = false;
    // The buffered sector differs from the image.
    bool sectorDirty = false;
    fatDrive* myDrive;

private:
    bool FlushSector();
    bool LoadSector(uint32_t sector);
    void UpdateDirEntry();
};
