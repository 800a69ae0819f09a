// The drive interface the kernel calls, until the drives bring their own header.
#pragma once

#include <cstdint>

#include "dos/dos.h"

// Defines the interface through which the kernel reaches a drive, and the record FileStat fills
// with a file's size, time, date and attributes. File and directory operations return success as a
// bool and hand results back through pointers or the DTA. A drive must implement the pure virtual
// calls; the others have defaults it may keep.
struct FileStat_Block {
    uint32_t size;
    uint16_t time;
    uint16_t date;
    uint16_t attr;
};

class DOS_Drive {
public:
    // Both buffers start as empty strings, so they can be read before a drive fills them in.
    DOS_Drive() { currentDir[0] = 0; infoText[0] = 0; }
    virtual ~DOS_Drive() = default;
    virtual bool FileOpen(DOS_File** file, char* name, uint32_t flags) = 0;
    virtual bool FileCreate(DOS_File** file, char* name, uint16_t attributes) = 0;
    virtual bool FileUnlink(char* name) = 0;
    virtual bool RemoveDir(char* dir) = 0;
    virtual bool MakeDir(char* dir) = 0;
    virtual bool TestDir(char* dir) = 0;
    virtual bool FindFirst(char* dir, DOS_DTA& dta, bool fcb_findfirst = false) = 0;
    virtual bool FindNext(DOS_DTA& dta) = 0;
    virtual bool GetFileAttr(char* name, uint16_t* attr) = 0;
    virtual bool Rename(char* oldname, char* newname) = 0;
    virtual bool AllocationInfo(uint16_t* bytes_sector, uint8_t* sectors_cluster, uint16_t* total_clusters,
                                uint16_t* free_clusters) = 0;
    virtual bool FileExists(const char* name) = 0;
    virtual bool FileStat(const char* name, FileStat_Block* const stat_block) = 0;
    virtual uint8_t GetMediaByte() = 0;
    virtual bool SetDir(const char* path);
    virtual void EmptyCache() {}
    virtual bool isRemote() = 0;
    virtual bool isRemovable() = 0;
    virtual int UnMount() = 0;
    virtual char const* GetLabel() { return ""; }
    virtual void Activate() {}

    // The pointer leads into the drive object and is valid only as long as that lives.
    const char* GetInfo() const { return infoText; }

    char currentDir[DOS_PATHLENGTH];
    char infoText[256];
};
