// The DOS kernel: host-side state, file and device objects, the guest-memory records and the
// services the shell, the drives and the other modules call.
#pragma once

#include <cstdint>
#include <string>

#include "hardware/memory.h"

class DOS_Drive;
class Section;

constexpr unsigned DOS_DRIVES = 26;
constexpr unsigned DOS_FILES = 127;
constexpr unsigned DOS_DEVICES = 10;
// Full names hold at most 79 characters: an 80-byte buffer.
constexpr unsigned DOS_PATHLENGTH = 80;
// INT 21h 47h returns a current directory in 64 bytes, its NUL included.
constexpr unsigned kCurrentDirBuffer = 64;
constexpr unsigned DOS_NAMELENGTH_ASCII = 13;  // 8.3 name with its point and NUL
constexpr unsigned DOS_COPYBUFSIZE = 0x10000;

// File attribute bits.
enum : uint16_t {
    DOS_ATTR_READ_ONLY = 0x01,
    DOS_ATTR_HIDDEN = 0x02,
    DOS_ATTR_SYSTEM = 0x04,
    DOS_ATTR_VOLUME = 0x08,
    DOS_ATTR_DIRECTORY = 0x10,
    DOS_ATTR_ARCHIVE = 0x20,
    DOS_ATTR_DEVICE = 0x40,
};

// DOS extended error codes.
enum : uint16_t {
    DOSERR_NONE = 0,
    DOSERR_FUNCTION_NUMBER_INVALID = 1,
    DOSERR_FILE_NOT_FOUND = 2,
    DOSERR_PATH_NOT_FOUND = 3,
    DOSERR_TOO_MANY_OPEN_FILES = 4,
    DOSERR_ACCESS_DENIED = 5,
    DOSERR_INVALID_HANDLE = 6,
    DOSERR_MCB_DESTROYED = 7,
    DOSERR_INSUFFICIENT_MEMORY = 8,
    DOSERR_MB_ADDRESS_INVALID = 9,
    DOSERR_ENVIRONMENT_INVALID = 10,
    DOSERR_FORMAT_INVALID = 11,
    DOSERR_ACCESS_CODE_INVALID = 12,
    DOSERR_DATA_INVALID = 13,
    DOSERR_RESERVED = 14,
    DOSERR_INVALID_DRIVE = 15,
    DOSERR_REMOVE_CURRENT_DIRECTORY = 16,
    DOSERR_NOT_SAME_DEVICE = 17,
    DOSERR_NO_MORE_FILES = 18,
    DOSERR_FILE_ALREADY_EXISTS = 80,
};

// Seek origins.
enum : uint32_t { DOS_SEEK_SET = 0, DOS_SEEK_CUR = 1, DOS_SEEK_END = 2 };

// ---------------------------------------------------------------------------------------------
// Host-side state

struct DOS_State {
    uint16_t date_year;
    uint8_t date_month;
    uint8_t date_day;
    uint8_t version_major;
    uint8_t version_minor;
    uint8_t version_revision;
    uint16_t first_mcb;
    uint16_t error_code;
    uint8_t exit_code;
    uint8_t exit_mode;
    uint8_t default_drive;
    bool verify_flag;
    bool break_flag;
    bool echo_input;
    bool raw_output;
    bool program_output;
    RealPt mediaid_table;
    RealPt temp_dta;
    RealPt fcb_delete_dta;
    RealPt dbcs_table;
    RealPt filename_char_table;
    RealPt collating_table;
    RealPt upcase_table;
    uint8_t* country_info;
    uint16_t dpb_segment;
    uint16_t active_codepage;
};
extern DOS_State dos;

// Records the extended error code of the failing service.
inline void DOS_SetError(uint16_t code) { dos.error_code = code; }

// Swappable data area: linear addresses the whole system reads directly.
constexpr uint16_t DOS_SDA_SEG = 0x00B2;
constexpr PhysPt DOS_SDA_DTA = 0x0B2C;        // current DTA, far pointer
constexpr PhysPt DOS_SDA_PSP = 0x0B30;        // current PSP, segment
constexpr PhysPt DOS_SDA_DRIVE = 0x0B36;      // default drive, 0 = A:
constexpr uint16_t DOS_INFOBLOCK_SEG = 0x0080;
constexpr uint16_t DOS_CONSTRING_SEG = 0x00A0;
constexpr uint16_t DOS_CDS_SEG = 0x0108;
constexpr uint16_t DOS_FIRST_MCB = 0x016F;
constexpr uint16_t DOS_PRIVATE_SEGMENT = 0xC800;
constexpr uint16_t DOS_PRIVATE_SEGMENT_END = 0xD000;

inline uint16_t DOS_CurrentPSP() { return mem_readw(DOS_SDA_PSP); }
inline void DOS_SetCurrentPSP(uint16_t seg) { mem_writew(DOS_SDA_PSP, seg); }
inline RealPt DOS_CurrentDTA() { return mem_readd(DOS_SDA_DTA); }
inline void DOS_SetCurrentDTA(RealPt dta) { mem_writed(DOS_SDA_DTA, dta); }

// Host buffer through which handle and FCB transfers pass.
extern uint8_t dos_copybuf[DOS_COPYBUFSIZE];

// Host name of the running program (at most 8 characters), "KARVEL" between programs.
extern std::string RunningProgram;

// ---------------------------------------------------------------------------------------------
// File and device objects

class DOS_File {
public:
    DOS_File() = default;
    DOS_File(const DOS_File& orig) = default;
    DOS_File& operator=(const DOS_File& orig) = default;
    virtual ~DOS_File() = default;

    // size in: bytes asked; out: bytes done.
    virtual bool Read(uint8_t* data, uint16_t* size) = 0;
    virtual bool Write(const uint8_t* data, uint16_t* size) = 0;
    // type: DOS_SEEK_SET/CUR/END; pos in: offset (signed for CUR/END); out: new position.
    virtual bool Seek(uint32_t* pos, uint32_t type) = 0;
    virtual bool Close() = 0;
    virtual uint16_t GetInformation() = 0;
    virtual void SetName(const char* newname) { name = newname ? newname : ""; }
    virtual const char* GetName() { return name.empty() ? nullptr : name.c_str(); }
    virtual bool IsOpen() { return open; }
    virtual bool IsName(const char* other);
    virtual void AddRef() { ref_count++; }
    virtual int32_t RemoveRef() { return --ref_count; }
    virtual bool UpdateDateTimeFromHost() { return true; }
    // INT 21h 5701h: stores the file's date and time where its drive keeps them.
    virtual bool SetDateTime(uint16_t /*newtime*/, uint16_t /*newdate*/) { return false; }

    uint32_t flags = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint16_t attr = 0;
    int32_t ref_count = 0;
    bool open = false;
    std::string name;
    uint8_t drive = 0xFF;
};

// An installed character device, or (as a plain DOS_Device) a forwarding copy of one that an
// open handle holds.
class DOS_Device : public DOS_File {
public:
    DOS_Device() = default;
    DOS_Device(const DOS_Device& orig) = default;
    DOS_Device& operator=(const DOS_Device& orig) = default;

    bool Read(uint8_t* data, uint16_t* size) override;
    bool Write(const uint8_t* data, uint16_t* size) override;
    bool Seek(uint32_t* pos, uint32_t type) override;
    bool Close() override;
    uint16_t GetInformation() override;
    // Buffer is a linear guest address.
    virtual bool ReadFromControlChannel(PhysPt bufptr, uint16_t size, uint16_t* retcode);
    virtual bool WriteToControlChannel(PhysPt bufptr, uint16_t size, uint16_t* retcode);

    uint32_t device_slot = DOS_DEVICES;

private:
    DOS_Device* Target();
};

extern DOS_File* Files[DOS_FILES];
extern DOS_Device* Devices[DOS_DEVICES];
// A: to Z:, null where nothing is mounted.
extern DOS_Drive* Drives[DOS_DRIVES];

// Device slot 0-9 the DOS name designates, DOS_DEVICES for none.
uint8_t DOS_FindDevice(const char* name);
void DOS_AddDevice(DOS_Device* device);
void DOS_DelDevice(DOS_Device* device);
void DOS_SetupDevices();
// Deletes the devices a machine left for the next one, before the core is unloaded.
void DOS_ReleaseDevices();

// ---------------------------------------------------------------------------------------------
// Guest-memory records. Each accessor holds the address of its record and reads and writes
// single fields; it owns nothing.

class DOS_PSP {
public:
    // Field offsets.
    enum : uint16_t {
        kExit = 0x00, kNextSeg = 0x02, kFarCall = 0x05, kCpmEntry = 0x06, kIntTerminate = 0x0A,
        kIntBreak = 0x0E, kIntError = 0x12, kParent = 0x16, kFileTable = 0x18, kEnvironment = 0x2C,
        kStack = 0x2E, kMaxFiles = 0x32, kFileTablePt = 0x34, kPrevPsp = 0x38, kVersion = 0x40,
        kService = 0x50, kFcb1 = 0x5C, kFcb2 = 0x6C, kCmdTail = 0x80, kSize = 0x100,
    };
    static constexpr uint16_t kDefaultFiles = 20;

    explicit DOS_PSP(uint16_t segment) : seg(segment), pt(PhysMake(segment, 0)) {}

    void MakeNew(uint16_t memsize);
    void CopyFileTable(DOS_PSP* srcpsp, bool createchildpsp);
    uint16_t FindFreeFileEntry();
    void CloseFiles();
    void SaveVectors();
    void RestoreVectors();
    void SetFileHandle(uint16_t index, uint8_t handle);
    uint8_t GetFileHandle(uint16_t index);
    uint16_t FindEntryByHandle(uint8_t handle);
    bool SetNumFiles(uint16_t count);
    // Points the handle table back at the 20 entries inside the PSP.
    void RestoreFileTable();
    void SetCommandTail(RealPt src);
    void SetFCB1(RealPt src);
    void SetFCB2(RealPt src);

    uint16_t GetSegment() const { return seg; }
    uint16_t GetSize() { return mem_readw(pt + kNextSeg); }
    void SetSize(uint16_t v) { mem_writew(pt + kNextSeg, v); }
    uint16_t GetParent() { return mem_readw(pt + kParent); }
    void SetParent(uint16_t v) { mem_writew(pt + kParent, v); }
    uint16_t GetEnvironment() { return mem_readw(pt + kEnvironment); }
    void SetEnvironment(uint16_t v) { mem_writew(pt + kEnvironment, v); }
    RealPt GetStack() { return mem_readd(pt + kStack); }
    void SetStack(RealPt v) { mem_writed(pt + kStack, v); }
    RealPt GetIntTerminate() { return mem_readd(pt + kIntTerminate); }
    uint16_t GetNumFiles() { return mem_readw(pt + kMaxFiles); }
    RealPt GetFileTablePt() { return mem_readd(pt + kFileTablePt); }
    void SetVersion(uint8_t major, uint8_t minor) { mem_writew(pt + kVersion, major | (minor << 8)); }

    static uint16_t rootpsp;

private:
    uint16_t seg;
    PhysPt pt;
};

// Disk transfer area as searches use it.
class DOS_DTA {
public:
    enum : uint16_t {
        kSearchDrive = 0x00, kSearchName = 0x01, kSearchExt = 0x09, kSearchAttr = 0x0C,
        kDirId = 0x0D, kDirCluster = 0x0F, kAttr = 0x15, kTime = 0x16, kDate = 0x18, kSize = 0x1A,
        kName = 0x1E,
    };

    explicit DOS_DTA(RealPt addr) : pt(Real2Phys(addr)) {}

    void SetupSearch(uint8_t drive, uint8_t attr, const char* pattern);
    void SetResult(const char* name, uint32_t size, uint16_t date, uint16_t time, uint8_t attr);
    // name receives at most 13 bytes, NUL-terminated.
    void GetResult(char* name, uint32_t& size, uint16_t& date, uint16_t& time, uint8_t& attr);
    uint8_t GetSearchDrive() { return mem_readb(pt + kSearchDrive); }
    // pattern receives 13 bytes: 8-byte name, ".", 3-byte extension, NUL.
    void GetSearchParams(uint8_t& attr, char* pattern);
    void SetDirID(uint16_t id) { mem_writew(pt + kDirId, id); }
    uint16_t GetDirID() { return mem_readw(pt + kDirId); }
    void SetDirIDCluster(uint16_t cl) { mem_writew(pt + kDirCluster, cl); }
    uint16_t GetDirIDCluster() { return mem_readw(pt + kDirCluster); }

private:
    PhysPt pt;
};

// File control block, normal or extended (FFh, five reserved bytes, attribute, then the normal
// block).
class DOS_FCB {
public:
    enum : uint16_t {
        kExtAttr = 0x06, kExtSize = 0x07,
        kDrive = 0x00, kName = 0x01, kExt = 0x09, kCurBlock = 0x0C, kRecSize = 0x0E, kFileSize = 0x10,
        kDate = 0x14, kTime = 0x16, kFileIndex = 0x1B, kCurRec = 0x20, kRandom = 0x21,
        // A search result's directory entry inside the normal part.
        kResultAttr = 0x0C, kResultTime = 0x17, kResultDate = 0x19, kResultSize = 0x1D,
    };

    DOS_FCB(uint16_t seg, uint16_t off, bool allow_extended = true);

    void Create(bool extended);
    bool Extended() const { return extended; }
    void SetName(uint8_t drive, const char* fname, const char* ext);
    // 15 bytes: "D:NNNNNNNN.EEE" and NUL.
    void GetName(char* fillname);
    void SetSizeDateTime(uint32_t size, uint16_t date, uint16_t time);
    void GetSizeDateTime(uint32_t& size, uint16_t& date, uint16_t& time);
    void SetRecord(uint16_t cur_block, uint8_t cur_rec);
    void GetRecord(uint16_t& cur_block, uint8_t& cur_rec);
    void SetSeqData(uint8_t fhandle, uint16_t rec_size);
    void GetSeqData(uint8_t& fhandle, uint16_t& rec_size);
    void SetRandom(uint32_t random) { mem_writed(pt + kRandom, random); }
    uint32_t GetRandom() { return mem_readd(pt + kRandom); }
    void ClearBlockRecsize();
    void FileOpen(uint8_t fhandle);
    void FileClose(uint8_t& fhandle);
    uint8_t GetDrive();
    bool Valid();
    void GetAttr(uint8_t& attr);
    void SetAttr(uint8_t attr);
    void SetResult(uint32_t size, uint16_t date, uint16_t time, uint8_t attr);

private:
    PhysPt real_pt;  // start of the block, extended header included
    PhysPt pt;       // normal part
    bool extended;
};

// List of lists at 0080:0000; the pointer programs get is 0080:0026.
class DOS_InfoBlock {
public:
    enum : uint16_t {
        kRegCxfrag = 0x04, kFirstMcb = 0x24, kFirstDpb = 0x26, kFirstSft = 0x2A, kClock = 0x2E,
        kCon = 0x32, kMaxSector = 0x36, kDiskInfoBuffer = 0x38, kCurDirStruct = 0x3C,
        kFcbTable = 0x40, kProtFcbs = 0x44, kBlockDevices = 0x46, kLastDrive = 0x47,
        kNulNext = 0x48, kNulAttr = 0x4C, kNulStrategy = 0x4E, kNulInterrupt = 0x50,
        kNulName = 0x52, kJoinedDrives = 0x5A, kSetverList = 0x5D, kBuffers = 0x65,
        kBuffersLookahead = 0x67, kBootDrive = 0x69, kUseDwordMov = 0x6A, kExtMemSize = 0x6B,
        kDiskBufferHead = 0x6D, kUmbChainState = 0x89, kStartOfUmbChain = 0x8C,
        kMemScanStart = 0x8E, kSize = 0x90, kSftHeader = 0xCC,
    };
    static constexpr uint16_t kListOffset = 0x26;

    void SetLocation(uint16_t segment);
    void SetFirstMCB(uint16_t seg) { mem_writew(pt + kFirstMcb, seg); }
    void SetBuffers(uint16_t x, uint16_t y);
    void SetCurDirStruct(RealPt v) { mem_writed(pt + kCurDirStruct, v); }
    void SetFCBTable(RealPt v) { mem_writed(pt + kFcbTable, v); }
    void SetDeviceChainStart(RealPt v) { mem_writed(pt + kNulNext, v); }
    void SetDiskBufferHeadPt(RealPt v) { mem_writed(pt + kDiskBufferHead, v); }
    void SetStartOfUMBChain(uint16_t seg) { mem_writew(pt + kStartOfUmbChain, seg); }
    uint16_t GetStartOfUMBChain() { return mem_readw(pt + kStartOfUmbChain); }
    void SetUMBChainState(uint8_t st) { mem_writeb(pt + kUmbChainState, st); }
    uint8_t GetUMBChainState() { return mem_readb(pt + kUmbChainState); }
    void SetBlockDevices(uint8_t n) { mem_writeb(pt + kBlockDevices, n); }
    RealPt GetPointer() const { return RealMake(seg, kListOffset); }
    RealPt GetDeviceChain() { return mem_readd(pt + kNulNext); }

private:
    uint16_t seg = 0;
    PhysPt pt = 0;
};
extern DOS_InfoBlock dos_infoblock;

// Swappable data area.
class DOS_SDA {
public:
    enum : uint16_t {
        kCritErrorFlag = 0x00, kInDosFlag = 0x01, kCritErrorDrive = 0x02, kCurrentDta = 0x0C,
        kCurrentPsp = 0x10, kDefaultDrive = 0x16, kClearedBytes = 0x1A,
    };
    DOS_SDA(uint16_t seg, uint16_t off) : pt(PhysMake(seg, off)) {}
    void Init();

private:
    PhysPt pt;
};

// EXEC parameter block and its overlay view, as host copies.
class DOS_ParamBlock {
public:
    enum : uint16_t {
        kEnvSeg = 0x00, kCmdTail = 0x02, kFcb1 = 0x06, kFcb2 = 0x0A, kInitSsSp = 0x0E,
        kInitCsIp = 0x12, kSize = 0x16, kOverlayLoadSeg = 0x00, kOverlayRelocation = 0x02,
    };
    struct Exec {
        uint16_t envseg;
        RealPt cmdtail, fcb1, fcb2, initsssp, initcsip;
    };
    struct Overlay {
        uint16_t loadseg, relocation;
    };

    explicit DOS_ParamBlock(PhysPt addr) : pt(addr) {}
    void Clear();
    void LoadData();
    void SaveData();

    Exec exec{};
    Overlay overlay{};

private:
    PhysPt pt;
};

// Memory control block.
class DOS_MCB {
public:
    enum : uint16_t { kType = 0x00, kOwner = 0x01, kSize = 0x03, kName = 0x08 };
    static constexpr uint8_t kMore = 0x4D, kLast = 0x5A;

    explicit DOS_MCB(uint16_t segment) : seg(segment), pt(PhysMake(segment, 0)) {}
    uint16_t Segment() const { return seg; }
    uint8_t GetType() { return mem_readb(pt + kType); }
    void SetType(uint8_t t) { mem_writeb(pt + kType, t); }
    uint16_t GetPSPSeg() { return mem_readw(pt + kOwner); }
    void SetPSPSeg(uint16_t s) { mem_writew(pt + kOwner, s); }
    uint16_t GetSize() { return mem_readw(pt + kSize); }
    void SetSize(uint16_t s) { mem_writew(pt + kSize, s); }
    void GetFileName(char name[9]);
    void SetFileName(const char name[8]);
    bool Valid() { uint8_t t = GetType(); return t == kMore || t == kLast; }
    uint16_t Next() { return static_cast<uint16_t>(seg + GetSize() + 1); }

private:
    uint16_t seg;
    PhysPt pt;
};

// Private DOS memory between C800h and D000h; never returned.
uint16_t DOS_GetMemory(uint16_t pages);
void DOS_ResetPrivateMemory();
void DOS_SetupTables();

// ---------------------------------------------------------------------------------------------
// Memory blocks

void DOS_SetupMemory();
bool DOS_AllocateMemory(uint16_t* segment, uint16_t* blocks);
bool DOS_ResizeMemory(uint16_t segment, uint16_t* blocks);
bool DOS_FreeMemory(uint16_t segment);
void DOS_FreeProcessMemory(uint16_t pspseg);
void DOS_CompressMemory();
uint16_t DOS_GetMemAllocStrategy();
bool DOS_SetMemAllocStrategy(uint16_t strat);
void DOS_BuildUMBChain(bool umb_active, bool ems_active);
bool DOS_LinkUMBsToMemChain(uint16_t linkstate);

// ---------------------------------------------------------------------------------------------
// Handle, directory and IOCTL services: true on success, else the DOS error is set.

uint8_t DOS_GetDefaultDrive();
void DOS_SetDefaultDrive(uint8_t drive);
bool DOS_SetDrive(uint8_t drive);
bool DOS_MakeName(const char* name, char* fullname, uint8_t* drive);
bool DOS_GetCurrentDir(uint8_t drive, char* buffer);
bool DOS_ChangeDir(const char* dir);
bool DOS_MakeDir(const char* dir);
bool DOS_RemoveDir(const char* dir);
bool DOS_Rename(const char* oldname, const char* newname);
bool DOS_GetFreeDiskSpace(uint8_t drive, uint16_t* bytes, uint8_t* sectors, uint16_t* clusters,
                          uint16_t* free);
bool DOS_GetAllocationInfo(uint8_t drive, uint16_t* bytes_sector, uint8_t* sectors_cluster,
                           uint16_t* total_clusters);
bool DOS_Canonicalize(const char* name, char* big);
bool DOS_FileExists(const char* name);
bool DOS_GetFileAttr(const char* name, uint16_t* attr);
bool DOS_SetFileAttr(const char* name, uint16_t attr);
bool DOS_FindFirst(const char* search, uint16_t attr, bool fcb_findfirst = false);
bool DOS_FindNext();

bool DOS_OpenFile(const char* name, uint8_t flags, uint16_t* entry, bool fcb = false);
bool DOS_OpenFileExtended(const char* name, uint16_t flags, uint16_t createAttr, uint16_t action,
                          uint16_t* entry, uint16_t* status);
bool DOS_CreateFile(const char* name, uint16_t attributes, uint16_t* entry, bool fcb = false);
bool DOS_UnlinkFile(const char* name);
bool DOS_ReadFile(uint16_t entry, uint8_t* data, uint16_t* amount, bool fcb = false);
bool DOS_WriteFile(uint16_t entry, const uint8_t* data, uint16_t* amount, bool fcb = false);
bool DOS_SeekFile(uint16_t entry, uint32_t* pos, uint32_t type, bool fcb = false);
bool DOS_CloseFile(uint16_t entry, bool fcb = false, uint8_t* refcnt = nullptr);
// The open files of a drive being unmounted: released, their handles failing from now on.
void DOS_DetachDriveFiles(uint8_t drive);
bool DOS_FlushFile(uint16_t entry);
bool DOS_DuplicateEntry(uint16_t entry, uint16_t* newentry);
bool DOS_ForceDuplicateEntry(uint16_t entry, uint16_t newentry);
bool DOS_CreateTempFile(char* name, uint16_t* entry);
bool DOS_GetFileDate(uint16_t entry, uint16_t* otime, uint16_t* odate);
// Sets an open file's date and time; a device takes it and keeps nothing. Error 5 when the
// file's drive cannot store them.
bool DOS_SetFileDate(uint16_t entry, uint16_t ntime, uint16_t ndate);
// True when both names lead to one host file (through any drive letters).
bool DOS_SameHostFile(const char* first, const char* second);
bool DOS_GetSTDINStatus();
bool DOS_IOCTL();
// Every open file and then every drive, gone.
void DOS_CloseFilesAndDrives();
// No open file, and drive Z: alone.
void DOS_SetupFiles();

// ---------------------------------------------------------------------------------------------
// FCB services

uint8_t FCB_Parsename(uint16_t seg, uint16_t offset, uint8_t parser, const char* string,
                      uint8_t* change);
bool DOS_FCBOpen(uint16_t seg, uint16_t offset);
bool DOS_FCBCreate(uint16_t seg, uint16_t offset);
bool DOS_FCBClose(uint16_t seg, uint16_t offset);
bool DOS_FCBFindFirst(uint16_t seg, uint16_t offset);
bool DOS_FCBFindNext(uint16_t seg, uint16_t offset);
uint8_t DOS_FCBRead(uint16_t seg, uint16_t offset, uint16_t numBlocks);
uint8_t DOS_FCBWrite(uint16_t seg, uint16_t offset, uint16_t numBlocks);
uint8_t DOS_FCBRandomRead(uint16_t seg, uint16_t offset, uint16_t* numRec, bool restore);
uint8_t DOS_FCBRandomWrite(uint16_t seg, uint16_t offset, uint16_t* numRec, bool restore);
uint8_t DOS_FCBIncreaseSize(uint16_t seg, uint16_t offset);
bool DOS_FCBGetFileSize(uint16_t seg, uint16_t offset);
bool DOS_FCBDeleteFile(uint16_t seg, uint16_t offset);
bool DOS_FCBRenameFile(uint16_t seg, uint16_t offset);
void DOS_FCBSetRandomRecord(uint16_t seg, uint16_t offset);

// ---------------------------------------------------------------------------------------------
// Programs

bool DOS_Execute(const char* name, PhysPt block, uint8_t flags);
void DOS_Terminate(uint16_t pspseg, bool tsr, uint8_t exitcode);
bool DOS_NewPSP(uint16_t segment, uint16_t size);
bool DOS_ChildPSP(uint16_t segment, uint16_t size);
void DOS_UpdatePSPName();

// The BIOS start-up hands DOS the host's local date.
void DOS_SetDate(uint16_t year, uint8_t month, uint8_t day);
// DOS packed date and time of now, from the DOS date and the BIOS tick count.
uint16_t DOS_PackDate(uint16_t year, uint16_t mon, uint16_t day);
uint16_t DOS_PackTime(uint16_t hour, uint16_t min, uint16_t sec);
// The DOS date and the time of day now, packed.
uint16_t DOS_PackNowDate();
uint16_t DOS_PackNowTime();

// ---------------------------------------------------------------------------------------------
// Multiplex interrupt: handlers return true when they served the call.

typedef bool (*MultiplexHandler)();
void DOS_AddMultiplexHandler(MultiplexHandler handler);
void DOS_DelMultiplexHandler(MultiplexHandler handler);

// ---------------------------------------------------------------------------------------------
// Module

void DOS_Init(Section* sec);
void MSCDEX_Init(Section* sec);
