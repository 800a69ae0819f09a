// The drives behind the letters A: to Z:: the abstract drive DOS sees, the directory cache that
// gives host names their 8.3 short forms, and the drive kinds (host folder, CD-ROM folder,
// overlay, FAT image, the internal drive Z:), with the multi-disk manager.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

class DOS_File;
class DOS_DTA;
class Section;
class imageDisk;
class Overlay_Drive;
struct fatOpenEntry;
struct stat;

// File status without opening the file.
struct FileStat_Block {
    uint32_t size = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint16_t attr = 0;
};

// Case-insensitive 8.3 match of a name against a DOS wildcard pattern.
bool WildFileCmp(const char* file, const char* wild);
// Normalises a volume label into output (at least 13 bytes of room).
void Set_Label(const char* input, char* output, bool cdrom);
// Copies src into dst of room bytes, cut to fit and always ended.
void CopyBounded(char* dst, const char* src, size_t room);

// ---------------------------------------------------------------------------------------------
// Directory cache

class DOS_Drive_Cache {
public:
    static constexpr unsigned kMaxOpenDirs = 2048;
    static constexpr uint16_t kNoSlot = 2048;
    static constexpr size_t kPathSize = 512;

    DOS_Drive_Cache();
    explicit DOS_Drive_Cache(const char* path);
    ~DOS_Drive_Cache();
    DOS_Drive_Cache(const DOS_Drive_Cache&) = delete;
    DOS_Drive_Cache& operator=(const DOS_Drive_Cache&) = delete;

    enum TDirSort { NOSORT, ALPHABETICAL, DIRALPHABETICAL, ALPHABETICALREV, DIRALPHABETICALREV };

    void SetBaseDir(const char* path);
    void SetDirSort(TDirSort sort) { sortOrder = sort; }
    bool OpenDir(const char* path, uint16_t& id);
    bool ReadDir(uint16_t id, char*& result);

    // Replaces path (kPathSize bytes of room) by its expansion to host long names; empty when
    // the expansion does not fit.
    void ExpandName(char* path);
    // The shared work buffer (empty when the expansion does not fit); valid until the next
    // call on any cache.
    char* GetExpandName(const char* path);
    bool GetShortName(const char* fullname, char* shortname);

    bool FindFirst(char* path, uint16_t& id);
    bool FindNext(uint16_t id, char*& result);

    void CacheOut(const char* path, bool ignoreLastDir = false);
    void AddEntry(const char* path, bool checkExist = false, bool isDirectory = false);
    void AddEntryDirOverlay(const char* path, bool checkExist = false);
    // Forgets one entry (a file or a directory) and nothing else of its directory.
    void DeleteEntry(const char* path, bool isDirectory = false);

    void EmptyCache();
    void SetLabel(const char* name, bool cdrom, bool allowupdate);
    const char* GetLabel() const { return volumeLabel; }

    class CFileInfo {
    public:
        ~CFileInfo();
        std::string longName;
        char shortName[13] = {};
        bool overlayDir = false;
        bool directory = false;
        uint16_t readSlot = kNoSlot;
        uint32_t readPos = 0;
        uint32_t shortNumber = 0;
        std::vector<CFileInfo*> entries;
        std::vector<CFileInfo*> numberedEntries;
        // Entries whose host file went while the directory stays cached: their numbered
        // names stay taken (in numberedEntries) and are never found by a lookup.
        std::vector<CFileInfo*> freedNames;
        bool freed = false;
        // The host directory this one was read from, ending in '/' (empty until it is read).
        std::string hostPath;
    };

private:
    void ClearFileInfo(CFileInfo* dir);
    void DeleteFileInfo(CFileInfo* dir);
    void Clear();
    bool RemoveTrailingDot(char* shortname);
    int GetLongName(CFileInfo* info, char* shortname, size_t room);
    void CreateShortName(CFileInfo* dir, CFileInfo* info);
    uint32_t CreateShortNameID(CFileInfo* dir, const char* name);
    int CompareShortname(const char* compareName, const char* shortName);
    bool SetResult(CFileInfo* dir, char*& result, uint32_t entryNr);
    bool IsCachedIn(CFileInfo* dir) const { return dir->overlayDir || !dir->entries.empty(); }
    CFileInfo* FindDirInfo(const char* path, char* expandedPath);
    // The host listing of dir (at path) read into the cache when it is not there yet; no read
    // slot stays taken.
    void CacheListing(CFileInfo* dir, const char* path);
    // Gives back the read slot dir holds, if any.
    void ReleaseSlot(CFileInfo* dir);
    // The cached directory of a path's parent, with the last component in name (kPathSize
    // bytes); null when the path has no parent or it cannot be found.
    CFileInfo* ParentOf(const char* path, char* name);
    void RememberNames(const CFileInfo* dir);
    bool TakeRememberedName(CFileInfo* dir, CFileInfo* info);
    bool OpenDir(CFileInfo* dir, const char* path, uint16_t& id);
    void CreateEntry(CFileInfo* dir, const char* name, bool is_directory);
    void CopyEntry(CFileInfo* dir, CFileInfo* from);
    uint16_t GetFreeID(CFileInfo* dir);
    void ReadDirFromHost(CFileInfo* dir);
    void AdjustReadPos(CFileInfo* dir, uint32_t index, int delta);

    CFileInfo* root = nullptr;
    char readPath[kPathSize] = {};
    char hostRoot[kPathSize] = {};
    TDirSort sortOrder = DIRALPHABETICAL;
    CFileInfo* lastDir = nullptr;
    char lastPath[kPathSize] = {};
    char lastExpanded[kPathSize] = {};
    CFileInfo* readSlots[kMaxOpenDirs] = {};
    CFileInfo* searchSnapshots[kMaxOpenDirs] = {};
    uint16_t nextSnapshot = 0;
    char volumeLabel[kPathSize] = {};
    bool labelUpdatable = true;
    // Numbered short names of files whose directory was forgotten, by host path.
    std::map<std::string, std::string> rememberedNames;
};

// The hashed 8.3 form of a long name, as other systems list it (8 characters before the point).
std::string DOS_HashedShortName(const char* longname);

// ---------------------------------------------------------------------------------------------
// The drive interface

class DOS_Drive {
public:
    DOS_Drive();
    virtual ~DOS_Drive() = default;
    virtual bool FileOpen(DOS_File** file, const char* name, uint32_t flags) = 0;
    virtual bool FileCreate(DOS_File** file, const char* name, uint16_t attributes) = 0;
    virtual bool FileUnlink(const char* name) = 0;
    virtual bool RemoveDir(const char* dir) = 0;
    virtual bool MakeDir(const char* dir) = 0;
    virtual bool TestDir(const char* dir) = 0;
    virtual bool FindFirst(const char* dir, DOS_DTA& dta, bool fcb_findfirst = false) = 0;
    virtual bool FindNext(DOS_DTA& dta) = 0;
    virtual bool GetFileAttr(const char* name, uint16_t* attr) = 0;
    virtual bool Rename(const char* oldname, const char* newname) = 0;
    virtual bool AllocationInfo(uint16_t* bytes_sector, uint8_t* sectors_cluster,
                                uint16_t* total_clusters, uint16_t* free_clusters) = 0;
    virtual bool FileExists(const char* name) = 0;
    virtual bool FileStat(const char* name, FileStat_Block* const stat_block) = 0;
    virtual uint8_t GetMediaByte() = 0;
    virtual bool SetDir(const char* path);
    virtual void EmptyCache() { cache.EmptyCache(); }
    virtual bool isRemote() = 0;
    virtual bool isRemovable() = 0;
    virtual int UnMount() = 0;
    virtual const char* GetLabel() { return cache.GetLabel(); }
    virtual void Activate() {}

    const char* GetInfo() const { return infoText; }

    char currentDir[80] = {};
    char infoText[256] = {};
    DOS_Drive_Cache cache;
};

// ---------------------------------------------------------------------------------------------
// Drive kinds

class localDrive : public DOS_Drive {
public:
    localDrive(const char* startdir, uint16_t bytes_sector, uint8_t sectors_cluster,
               uint16_t total_clusters, uint16_t free_clusters, uint8_t mediaid);
    bool FileOpen(DOS_File** file, const char* name, uint32_t flags) override;
    bool FileCreate(DOS_File** file, const char* name, uint16_t attributes) override;
    bool FileUnlink(const char* name) override;
    bool RemoveDir(const char* dir) override;
    bool MakeDir(const char* dir) override;
    bool TestDir(const char* dir) override;
    bool FindFirst(const char* dir, DOS_DTA& dta, bool fcb_findfirst = false) override;
    bool FindNext(DOS_DTA& dta) override;
    bool GetFileAttr(const char* name, uint16_t* attr) override;
    bool Rename(const char* oldname, const char* newname) override;
    bool AllocationInfo(uint16_t* bytes_sector, uint8_t* sectors_cluster,
                        uint16_t* total_clusters, uint16_t* free_clusters) override;
    bool FileExists(const char* name) override;
    bool FileStat(const char* name, FileStat_Block* const stat_block) override;
    uint8_t GetMediaByte() override { return mediaByte; }
    bool isRemote() override { return false; }
    bool isRemovable() override { return false; }
    int UnMount() override;
    virtual FILE* GetSystemFilePtr(const char* name, const char* type);
    virtual bool GetSystemFilename(char* sysName, const char* dosName);

    // The base directory, ending in a separator.
    const char* GetBaseDir() const { return hostDir; }
    // The host status of the file a DOS name leads to, opening nothing and changing nothing.
    virtual bool HostStat(const char* name, struct stat& st);

protected:
    // The host path of a DOS name, expanded through the cache, into out (kPathSize bytes).
    // False (DOS error set) for a name that could leave the drive's root or is too long.
    bool HostPath(const char* dosname, char* out, bool expand = true);
    // The unexpanded host path (base directory + name with '/' separators).
    bool BasePath(const char* dosname, char* out);
    // This drive's index in Drives, 26 when it is not mounted.
    uint8_t DriveIndex() const;
    void FlushOpenFiles(const char* name);
    // The host open mode of an open's access code; null (DOS error set) for a code DOS refuses.
    static const char* HostOpenMode(uint32_t flags);
    // After a failed unlink of host, the host file of name: when the machine holds it open, closes
    // this drive's handles of the name and unlinks it again. False (DOS error set) when it stays.
    bool UnlinkHeldOpen(const char* name, const char* host);
    // The search a FindNext goes on with, read from the DTA; false (no more files) for an id
    // that is out of range.
    bool NextSearch(DOS_DTA& dta, uint8_t& srch_attr, char* srch_pattern, uint16_t& id);
    // Reports the next pending "." or ".." of search id that matches; false when none is left.
    bool FindDotEntry(DOS_DTA& dta, uint16_t id, uint8_t srch_attr, const char* srch_pattern);
    // Reports a host entry found by a search; false for a directory the search does not ask for.
    bool SetHostResult(DOS_DTA& dta, char* entname, const struct stat& st, uint8_t srch_attr);
    // The host status of an entry a search found, full_name its unexpanded host path; false
    // when it is to be passed over.
    virtual bool StatFound(const char* full_name, struct stat& st);

    char hostDir[DOS_Drive_Cache::kPathSize] = {};
    std::vector<std::string> searchDirs;
    uint16_t bytesPerSector;
    uint8_t sectorsPerCluster;
    uint16_t totalClusters;
    uint16_t freeClusters;
    uint8_t mediaByte;
    // Dot entries still to report for a search id (2: both, 1: "..", 0: none).
    std::vector<uint8_t> searchDots;
    // What the files of this drive may still grow by in all: the free space it reports to DOS,
    // so that a guest writing without end finds the disk full instead of filling the host's.
    // A file takes whole clusters, as on a DOS disk; files removed or cut give theirs back, up
    // to the free space the drive was mounted with.
    uint64_t roomTotal = 0;
    uint64_t roomLeft = 0;
    uint64_t ClusterBytes() const { return static_cast<uint64_t>(bytesPerSector) * sectorsPerCluster; }
    // The bytes a file of size bytes holds on the drive: its clusters.
    uint64_t Allotted(uint64_t size) const {
        const uint64_t cluster = ClusterBytes();
        return cluster ? (size + cluster - 1) / cluster * cluster : size;
    }
    // A file of size bytes gave its clusters back.
    void GiveRoom(uint64_t size);
    // True when a file of this machine other than except is open on the host file st names: a
    // file deleted while open keeps its clusters until the last handle on it closes.
    static bool HeldOpen(const struct stat& st, const DOS_File* except = nullptr);
    void GiveRoomOf(const char* host);
    friend class localFile;
};

class cdromDrive : public localDrive {
public:
    cdromDrive(char driveLetter, const char* startdir, uint16_t bytes_sector,
               uint8_t sectors_cluster, uint16_t total_clusters, uint16_t free_clusters,
               uint8_t mediaid, int& error);
    bool FileOpen(DOS_File** file, const char* name, uint32_t flags) override;
    bool FileCreate(DOS_File** file, const char* name, uint16_t attributes) override;
    bool FileUnlink(const char* name) override;
    bool RemoveDir(const char* dir) override;
    bool MakeDir(const char* dir) override;
    bool Rename(const char* oldname, const char* newname) override;
    bool GetFileAttr(const char* name, uint16_t* attr) override;
    bool FindFirst(const char* dir, DOS_DTA& dta, bool fcb_findfirst = false) override;
    bool SetDir(const char* path) override;
    bool isRemote() override { return true; }
    bool isRemovable() override { return true; }
    int UnMount() override;

private:
    uint8_t subUnit = 0;
    char driveLetter;
};

class Overlay_Drive : public localDrive {
public:
    Overlay_Drive(const char* startdir, const char* overlay, uint16_t bytes_sector,
                  uint8_t sectors_cluster, uint16_t total_clusters, uint16_t free_clusters,
                  uint8_t mediaid, uint8_t& error);
    bool FileOpen(DOS_File** file, const char* name, uint32_t flags) override;
    bool FileCreate(DOS_File** file, const char* name, uint16_t attributes) override;
    bool FileUnlink(const char* name) override;
    bool RemoveDir(const char* dir) override;
    bool MakeDir(const char* dir) override;
    bool TestDir(const char* dir) override;
    bool FindFirst(const char* dir, DOS_DTA& dta, bool fcb_findfirst = false) override;
    bool GetFileAttr(const char* name, uint16_t* attr) override;
    bool Rename(const char* oldname, const char* newname) override;
    bool FileExists(const char* name) override;
    bool FileStat(const char* name, FileStat_Block* const stat_block) override;
    void EmptyCache() override;
    // Empties the caches of every mounted FAT drive over disk.
    static void EmptyCachesOver(const imageDisk* disk);
    int UnMount() override;
    // Disk images and other host files behind a DOS name: the overlay copy when there is one,
    // so that nothing ever writes the base file in place.
    FILE* GetSystemFilePtr(const char* name, const char* type) override;
    bool GetSystemFilename(char* sysName, const char* dosName) override;
    bool HostStat(const char* name, struct stat& st) override;
    // A host file inside the base folder (a disk image named by its host path): false when host
    // lies outside it, or in the save folder; else true with sysName its overlay copy, made when
    // there is none yet, or empty when none can be made.
    bool HostFileInOverlay(const char* host, std::string& sysName);

    // The overlay host file of a DOS name, creating leading directories the base has.
    FILE* create_file_in_overlay(const char* dos_filename, const char* mode);
    // Copies the base file of name into the overlay through a temporary name; false (nothing
    // changed) when any step fails.
    bool copy_base_to_overlay(const char* name, FILE* base);
    // Removes the overlay copy of name made for a mount that failed, unless a handle holds it.
    void DropCopy(const char* name);

    const std::vector<std::string>& DeletedFiles() const { return deleted_files; }
    const std::vector<std::string>& DeletedPaths() const { return deleted_paths; }
    const std::vector<std::string>& OverlayOnlyDirs() const { return overlay_only_dir_cache; }
    const std::vector<std::string>& OverlayNames() const { return DOSname_cache; }

private:
    bool StatFound(const char* full_name, struct stat& st) override;
    bool OverlayPath(const char* dosname, char* out);
    void update_cache(bool read_directory_contents = false);
    void convert_overlay_to_DOSname_in_base(char* dirname);
    // The DOS name of a path below the base folder ('/' between host names), each component by
    // its short name; false when it does not fit.
    bool DOSNameInBase(const std::string& rel, std::string& dosname);
    bool is_dir_only_in_overlay(const char* name);
    void add_DOSdir_to_cache(const char* name);
    void remove_DOSdir_from_cache(const char* name);
    void add_DOSname_to_cache(const char* name);
    void remove_DOSname_from_cache(const char* name);
    bool is_deleted_file(const char* name);
    bool add_deleted_file(const char* name, bool create_on_disk);
    bool remove_deleted_file(const char* name, bool create_on_disk);
    bool is_deleted_path(const char* name);
    bool add_deleted_path(const char* name, bool create_on_disk);
    bool remove_deleted_path(const char* name, bool create_on_disk);
    bool check_if_leading_is_deleted(const char* name);
    std::string create_filename_of_special_operation(const char* dos_filename, const char* operation);
    bool add_special_file_to_disk(const char* dos_filename, const char* operation);
    bool remove_special_file_from_disk(const char* dos_filename, const char* operation);
    bool Sync_leading_dirs(const char* dos_filename);

    char overlay_root[DOS_Drive_Cache::kPathSize] = {};
    std::vector<std::string> deleted_files;
    std::vector<std::string> deleted_paths;
    std::string overlay_in_base;
    std::vector<std::string> DOSname_cache;
    std::vector<std::string> overlay_only_dir_cache;
    const std::string marker_prefix = "KVOVERLAY";
};

enum class OverlayMount { Mounted, NoBase, IncompatibleBase, MixedPaths, SameAsBase, Failed };
// Puts an overlay drive that keeps every change in overlayDir in place of the folder drive at
// letter: MOUNT's overlay and the frontend's save overlay both come here. The drive keeps what
// the guest saw of it: the base drive's allocation figures (the free space it was mounted
// with), media byte, volume label (unless label names another) and current directory. On
// success the base drive is deleted; on failure it stays as it was.
OverlayMount DRIVES_MountOverlay(char letter, const char* overlayDir, const char* label = nullptr);
// Writes a drive's media byte into DOS's media-id table.
void DRIVES_SetMediaId(unsigned drive, uint8_t id);

// While one stands, the copies overlay drives make of base files for whoever asks for their host
// files (an image about to be mounted), and the folders made for them, are noted; unless Keep was
// called, they are removed when it goes, so that a mount that fails leaves no copy in the save
// folder.
class OverlayCopyScope {
public:
    OverlayCopyScope();
    ~OverlayCopyScope();
    OverlayCopyScope(const OverlayCopyScope&) = delete;
    OverlayCopyScope& operator=(const OverlayCopyScope&) = delete;
    void Keep() { kept = true; }
    void Noted(Overlay_Drive* drive, const std::string& name) { made.emplace_back(drive, name); }
    void NotedFolder(Overlay_Drive* drive, const std::string& host) { folders.emplace_back(drive, host); }
    static OverlayCopyScope* Current() { return current; }

private:
    bool kept = false;
    std::vector<std::pair<Overlay_Drive*, std::string>> made;
    // Host paths of the overlay folders made, outermost first.
    std::vector<std::pair<Overlay_Drive*, std::string>> folders;
    OverlayCopyScope* outer;
    static OverlayCopyScope* current;
};

// A host file inside the base folder of a mounted overlay drive: true, with path replaced by its
// overlay copy (empty when none can be made), so that a disk image named by its host path is not
// written in place. False, path unchanged, for any other file.
bool OVERLAY_HostFileInOverlay(std::string& path);

class Virtual_Drive : public DOS_Drive {
public:
    Virtual_Drive();
    bool FileOpen(DOS_File** file, const char* name, uint32_t flags) override;
    bool FileCreate(DOS_File** file, const char* name, uint16_t attributes) override;
    bool FileUnlink(const char* name) override;
    bool RemoveDir(const char* dir) override;
    bool MakeDir(const char* dir) override;
    bool TestDir(const char* dir) override;
    bool FindFirst(const char* dir, DOS_DTA& dta, bool fcb_findfirst = false) override;
    bool FindNext(DOS_DTA& dta) override;
    bool GetFileAttr(const char* name, uint16_t* attr) override;
    bool Rename(const char* oldname, const char* newname) override;
    bool AllocationInfo(uint16_t* bytes_sector, uint8_t* sectors_cluster,
                        uint16_t* total_clusters, uint16_t* free_clusters) override;
    bool FileExists(const char* name) override;
    bool FileStat(const char* name, FileStat_Block* const stat_block) override;
    uint8_t GetMediaByte() override { return 0xF8; }
    void EmptyCache() override {}
    bool isRemote() override { return false; }
    bool isRemovable() override { return false; }
    int UnMount() override { return 1; }
    const char* GetLabel() override { return "KARVEL"; }
    ~Virtual_Drive() override;
    // A removed record: a search that would continue at it goes on with the next one.
    void ForgetRecord(struct VirtualFileRecord* gone);

private:
    struct VirtualFileRecord* searchCursor = nullptr;
};

// Files of drive Z:, newest first. Name and data stay the caller's.
void VFILE_Register(const char* name, uint8_t* data, uint32_t size);
// Forgets every file a machine left for the next one, before the core is unloaded.
void VFILE_ReleaseAll();
void VFILE_Remove(const char* name);

enum FatKind { FAT12 = 0, FAT16 = 1, FAT32 = 2 };

class fatDrive : public DOS_Drive {
public:
    fatDrive(const char* sysFilename, uint32_t bytesector, uint32_t cylsector, uint32_t headscyl,
             uint32_t cylinders, uint32_t startSector);
    ~fatDrive() override;
    bool FileOpen(DOS_File** file, const char* name, uint32_t flags) override;
    bool FileCreate(DOS_File** file, const char* name, uint16_t attributes) override;
    bool FileUnlink(const char* name) override;
    bool RemoveDir(const char* dir) override;
    bool MakeDir(const char* dir) override;
    bool TestDir(const char* dir) override;
    bool FindFirst(const char* dir, DOS_DTA& dta, bool fcb_findfirst = false) override;
    bool FindNext(DOS_DTA& dta) override;
    bool GetFileAttr(const char* name, uint16_t* attr) override;
    bool Rename(const char* oldname, const char* newname) override;
    bool AllocationInfo(uint16_t* bytes_sector, uint8_t* sectors_cluster,
                        uint16_t* total_clusters, uint16_t* free_clusters) override;
    bool FileExists(const char* name) override;
    bool FileStat(const char* name, FileStat_Block* const stat_block) override;
    uint8_t GetMediaByte() override;
    // Writes back and forgets the cached FAT and directory sectors (disk reset, raw writes).
    void EmptyCache() override;
    // Empties the caches of every mounted FAT drive over disk.
    static void EmptyCachesOver(const imageDisk* disk);
    bool isRemote() override { return false; }
    bool isRemovable() override { return false; }
    int UnMount() override;

    // The volume's boot sector as mounted (a DOS 1.x disk's as built).
    const uint8_t* BootSector() const { return bootSector; }
    // Counts every change of the image, so that handles know when a buffered sector went stale.
    uint32_t generation = 0;

    // Volume layer, by absolute sector of the image.
    uint32_t getSectorSize() const;
    uint32_t getClusterSize() const;
    uint32_t getSectorCount() const;
    // First sector of the volume on its disk (0 for an unpartitioned image).
    uint32_t getPartitionStart() const { return partitionStart; }
    uint8_t readSector(uint32_t sectnum, void* data);
    uint8_t writeSector(uint32_t sectnum, const void* data);
    uint32_t getClustFirstSect(uint32_t clustNum) const;
    uint32_t getAbsoluteSectFromChain(uint32_t startClustNum, uint32_t logicalSector);
    uint32_t getAbsoluteSectFromBytePos(uint32_t startClustNum, uint32_t bytePos);
    uint32_t getClusterValue(uint32_t clustNum);
    void setClusterValue(uint32_t clustNum, uint32_t clustValue);
    uint32_t getFirstFreeClust();
    bool allocateCluster(uint32_t useCluster, uint32_t prevCluster);
    uint32_t appendCluster(uint32_t startCluster);
    void deleteClustChain(uint32_t startCluster, uint32_t bytePos);
    void zeroOutCluster(uint32_t clustNumber);
    // A cluster number that names a data cluster of this volume.
    bool ValidCluster(uint32_t c) const { return c >= 2 && c < clusterCount + 2; }
    bool ChainEnd(uint32_t value) const;
    // Writes the buffered FAT sector and the FAT32 free-cluster summary back when changed.
    void FlushFat();

    // Directory layer (entries of 32 bytes, cluster 0 = the root directory).
    struct direntry {
        uint8_t entryname[11];
        uint8_t attrib;
        uint8_t NTRes;
        uint8_t milliSecondStamp;
        uint16_t crtTime;
        uint16_t crtDate;
        uint16_t accessDate;
        uint16_t hiFirstClust;
        uint16_t modTime;
        uint16_t modDate;
        uint16_t loFirstClust;
        uint32_t entrysize;
        uint32_t FirstCluster() const;
    };
    bool directoryBrowse(uint32_t dirClustNumber, direntry* useEntry, int32_t entNum, int32_t start = 0);
    bool directoryChange(uint32_t dirClustNumber, direntry* useEntry, int32_t entNum);

    bool mounted = false;
    uint32_t partitionStart = 0;
    imageDisk* disk = nullptr;
    FatKind fatKind = FAT12;
    uint32_t clusterCount = 0;
    uint32_t dataStart = 0;
    uint32_t rootStart = 0;
    // Root directory cluster of a FAT32 volume (0 on FAT12/16, whose root is a fixed region).
    uint32_t rootCluster = 0;
    // Why the volume was refused, for the mounting program and the tests.
    std::string mountError;

private:
    bool getFileDirEntry(const char* filename, direntry* useEntry, uint32_t* dirClust, uint32_t* subEntry);
    bool getDirClustNum(const char* dir, uint32_t* clustNum, bool parDir);
    bool DirClusterOf(const char* dir, uint32_t* clustNum, bool parDir);
    bool FileEntryOf(const char* filename, direntry* useEntry, uint32_t* dirClust, uint32_t* subEntry);
    bool getEntryName(const char* fullname, char* entname);
    bool addDirectoryEntry(uint32_t dirClustNumber, direntry useEntry);
    bool FindNextInternal(uint32_t dirClustNumber, DOS_DTA& dta, direntry* foundEntry);
    // Sector of entry index of a directory, 0 when the directory ends before it.
    uint32_t DirEntrySector(uint32_t dirClust, uint32_t index);
    uint32_t DirCluster(uint32_t c) const { return c == rootCluster ? 0 : c; }
    uint32_t RealDirCluster(uint32_t c) const { return c == 0 ? rootCluster : c; }
    void DeleteLongNameOf(uint32_t dirClust, uint32_t index);
    // The state open handles share for the entry at index of dirClust (made when none is open).
    std::shared_ptr<fatOpenEntry> OpenEntry(uint32_t dirClust, uint32_t index, uint32_t first, uint32_t length);
    fatOpenEntry* OpenEntryAt(uint32_t dirClust, uint32_t index);
    // Refuses names whose 11-byte form cannot be a file of its own; sets the DOS error.
    bool NewNameAllowed(const char* name);
    int32_t FindRawEntry(uint32_t dirClust, const uint8_t name11[11], direntry* out);
    bool ReadDirSector(uint32_t sector);
    void FlushFatBuffer();

    uint8_t bootSector[512] = {};
    uint16_t bytesPerSector = 0;
    uint8_t sectorsPerCluster = 0;
    uint16_t reservedSectors = 0;
    uint8_t fatCopies = 0;
    uint16_t rootEntries = 0;
    uint32_t sectorsPerFat = 0;
    uint32_t totalSectors = 0;
    uint16_t bpbHeads = 0;
    uint16_t bpbSectorsPerTrack = 0;
    bool absoluteAddressing = false;
    uint32_t searchDirCluster = 0;
    uint8_t fatBuffer[1024] = {};
    uint32_t fatBufferSector = 0xFFFFFFFFu;
    bool fatBufferDirty = false;
    // The buffered FAT12 entry spans into the second buffered sector.
    bool fatBufferSpans = false;
    // FAT32 free-cluster summary: its sector (0 none) and the count (FFFFFFFFh unknown).
    uint16_t fsInfoSector = 0;
    uint32_t freeCount = 0xFFFFFFFFu;
    bool fsInfoDirty = false;
    // Where the last chain walk ended, so that sequential access walks on from there.
    uint32_t walkStart = 0, walkIndex = 0, walkCluster = 0;
    // One directory sector, read once for the entries it holds.
    uint32_t dirSector = 0;
    uint8_t dirBuffer[512] = {};
    // FAT32 search clusters beyond 16 bits, by the low half the DTA keeps.
    std::map<uint16_t, uint32_t> searchClusters;
    std::vector<std::weak_ptr<fatOpenEntry>> openEntries;
    friend class fatFile;
};

// ---------------------------------------------------------------------------------------------
// Multi-disk drives

class DriveManager {
public:
    static void AppendDisk(int drive, DOS_Drive* disk);
    static void InitializeDrive(int drive);
    static int UnmountDrive(int drive);
    static void CycleDisks(int drive, bool notify);
    static void CycleAllDisks();
    static void Init(Section* sec);
    // Forgets every set without deleting its drives (machine shut-down, tests).
    static void Reset();

private:
    struct DriveInfo {
        std::vector<DOS_Drive*> disks;
        uint32_t currentDisk = 0;
    };
    static DriveInfo driveInfos[26];
};

void DRIVES_Init(Section* sec);

// Services of the CD-ROM extension that the CD-ROM drives use.
int MSCDEX_AddDrive(char driveLetter, const char* physicalPath, uint8_t& subUnit);
int MSCDEX_RemoveDrive(char driveLetter);
bool MSCDEX_HasMediaChanged(uint8_t subUnit);
bool MSCDEX_GetVolumeName(uint8_t subUnit, char* name);
