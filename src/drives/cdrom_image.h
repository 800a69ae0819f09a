// CD images (an ISO or BIN file, or a CUE sheet with its track files) as CD-ROM devices, and the
// DOS drive that reads the ISO 9660 / High Sierra file system on them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drives/cdrom.h"
#include "drives/drives.h"

struct RFILE;

class CDROM_Interface_Image : public CDROM_Interface {
public:
    class TrackFile {
    public:
        virtual bool read(uint8_t* buffer, int64_t seek, int64_t count) = 0;
        virtual int64_t getLength() = 0;
        virtual ~TrackFile() = default;
    };

    class BinaryFile : public TrackFile {
    public:
        BinaryFile(const char* filename, bool& error);
        ~BinaryFile() override;
        BinaryFile(const BinaryFile&) = delete;
        BinaryFile& operator=(const BinaryFile&) = delete;
        bool read(uint8_t* buffer, int64_t seek, int64_t count) override;
        int64_t getLength() override;

    private:
        RFILE* stream = nullptr;
    };

    // A decoded audio track: 16-bit stereo frames at 44100 Hz, four bytes a frame.
    class AudioFile : public TrackFile {
    public:
        AudioFile(const char* filename, bool& error);
        ~AudioFile() override;
        AudioFile(const AudioFile&) = delete;
        AudioFile& operator=(const AudioFile&) = delete;
        bool read(uint8_t* buffer, int64_t seek, int64_t count) override;
        int64_t getLength() override;

    private:
        struct CDAudioStream* stream = nullptr;
    };

    struct Track {
        int number = 0;
        int attribute = 0;
        int start = 0;
        int length = 0;
        int64_t fileOffset = 0;
        int sectorSize = 0;
        bool mode2 = false;
        TrackFile* file = nullptr;
    };

    explicit CDROM_Interface_Image(uint8_t subUnit);
    ~CDROM_Interface_Image() override;
    CDROM_Interface_Image(const CDROM_Interface_Image&) = delete;
    CDROM_Interface_Image& operator=(const CDROM_Interface_Image&) = delete;

    bool SetDevice(const char* path, int forceCD) override;
    bool GetUPC(unsigned char& attr, char* upc) override;
    bool GetAudioTracks(int& stTrack, int& end, SMSF& leadOut) override;
    bool GetAudioTrackInfo(int track, SMSF& start, unsigned char& attr) override;
    bool GetAudioSub(unsigned char& attr, unsigned char& track, unsigned char& index, SMSF& relPos,
                     SMSF& absPos) override;
    bool GetAudioStatus(bool& playing, bool& pause) override;
    bool GetMediaTrayStatus(bool& mediaPresent, bool& mediaChanged, bool& trayOpen) override;
    bool PlayAudioSector(unsigned long start, unsigned long len) override;
    bool PauseAudio(bool resume) override;
    bool StopAudio() override;
    void ChannelControl(SCtrl ctrl) override;
    bool ReadSectors(uint32_t buffer, bool raw, unsigned long sector, unsigned long num) override;
    bool LoadUnloadMedia(bool unload) override;
    void InitNewMedia() override {}

    // One sector into host memory: 2352 bytes raw, 2048 cooked.
    bool ReadSector(uint8_t* buffer, bool raw, uint32_t sector);
    bool HasDataTrack() const;
    // The number of the track holding sector, -1 for none.
    int GetTrack(int64_t sector) const;
    bool LoadIsoFile(const char* filename);
    bool LoadCueSheet(const char* cuefile);
    void ClearTracks();
    // Why the last load failed (empty when the file was no CUE sheet at all, for LoadCueSheet),
    // and what is wrong with an image that loaded all the same; lower case, no full stop.
    const std::string& LoadFailure() const { return loadFailure; }
    const std::string& LoadWarning() const { return loadWarning; }

    const std::vector<Track>& Tracks() const { return tracks; }

    static constexpr unsigned kMaxImages = 26;
    static CDROM_Interface_Image* images[kMaxImages];

    struct Player {
        CDROM_Interface_Image* image = nullptr;
        class MixerChannel* channel = nullptr;
        uint8_t buffer[8192] = {};
        int bufferedBytes = 0;
        int64_t currentSector = 0;
        int64_t endSector = 0;
        bool playing = false;
        bool paused = false;
        bool controlUsed = false;
        SCtrl lastControl = {{0, 1, 2, 3}, {0xFF, 0xFF, 0xFF, 0xFF}};
    };
    static Player player;
    // The mixer channel's handler: the frames the mixer needs, at 44100 Hz.
    static void CDAudioCallBack(uint32_t frames);

private:
    // pvd, when given, receives the 2048 bytes read.
    static bool CanReadPVD(TrackFile* file, int sectorSize, bool mode2, uint8_t* pvd = nullptr);
    bool AddTrack(Track& curr, int& fileShift, int indexZero, int& filePregap, int trackPregap);

    std::vector<Track> tracks;
    std::string catalogNumber;
    std::string loadFailure;
    std::string loadWarning;
    uint8_t subUnit;
    static int refCount;
};

// The volume descriptor identification: ISO 9660 at byte 0, High Sierra at byte 8.
bool CDROM_IsVolumeDescriptor(const uint8_t* sector, bool* iso9660 = nullptr);

// A directory record as stored on the disc (multi-byte numbers little-endian, then big-endian);
// after readDirEntry the identifier at byte 33 is a zero-terminated DOS name.
struct isoDirEntry {
    uint8_t raw[255];
    uint8_t length() const { return raw[0]; }
    uint8_t extAttrLength() const { return raw[1]; }
    uint32_t extent() const { return Le32(2); }
    uint32_t dataLength() const { return Le32(10); }
    uint8_t year() const { return raw[18]; }
    uint8_t month() const { return raw[19]; }
    uint8_t day() const { return raw[20]; }
    uint8_t hour() const { return raw[21]; }
    uint8_t minute() const { return raw[22]; }
    uint8_t second() const { return raw[23]; }
    uint8_t fileUnitSize() const { return raw[26]; }
    uint8_t interleaveGap() const { return raw[27]; }
    uint8_t identLength() const { return raw[32]; }
    char* ident() { return reinterpret_cast<char*>(raw + 33); }
    const char* ident() const { return reinterpret_cast<const char*>(raw + 33); }

private:
    uint32_t Le32(unsigned at) const {
        return raw[at] | raw[at + 1] << 8 | raw[at + 2] << 16 | static_cast<uint32_t>(raw[at + 3]) << 24;
    }
};

class isoDrive : public DOS_Drive {
public:
    isoDrive(char driveLetter, const char* fileName, uint8_t mediaid, int& error);
    ~isoDrive() override = default;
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
    bool AllocationInfo(uint16_t* bytes_sector, uint8_t* sectors_cluster, uint16_t* total_clusters,
                        uint16_t* free_clusters) override;
    bool FileExists(const char* name) override;
    bool FileStat(const char* name, FileStat_Block* const stat_block) override;
    uint8_t GetMediaByte() override { return mediaByte; }
    void EmptyCache() override {}
    bool isRemote() override { return true; }
    bool isRemovable() override { return true; }
    int UnMount() override;
    const char* GetLabel() override { return volumeLabel; }
    void Activate() override;

    // A cooked sector of the image through the sub-unit's device.
    bool ReadSector(uint8_t* buffer, uint32_t sector);
    uint8_t SubUnit() const { return subUnit; }

private:
    static constexpr unsigned kMaxSearches = 2048;
    static constexpr unsigned kCacheSlots = 100;

    int UpdateMscdex(char letter, const char* path, uint8_t& unit);
    bool loadImage();
    int readDirEntry(isoDirEntry* entry, const uint8_t* data);
    bool lookup(isoDirEntry* entry, const char* path);
    int GetDirIterator(const isoDirEntry* dir);
    bool GetNextDirEntry(int slot, isoDirEntry* entry);
    void FreeDirIterator(int slot);
    bool ReadCachedSector(uint8_t** buffer, uint32_t sector);
    bool IsDirectory(const isoDirEntry& e) const { return (Flags(e) & 2) != 0; }
    bool IsHidden(const isoDirEntry& e) const { return (Flags(e) & 1) != 0; }
    bool IsAssociated(const isoDirEntry& e) const { return (Flags(e) & 4) != 0; }
    uint8_t Flags(const isoDirEntry& e) const { return e.raw[iso9660 ? 25 : 24]; }

    struct SearchSlot {
        bool inUse;
        bool isRoot;
        uint32_t walkSector;
        uint32_t walkEnd;
        uint32_t walkOffset;
    } searches[kMaxSearches] = {};
    int nextSearch = 0;
    struct CacheSlot {
        bool valid;
        uint32_t cachedLba;
        uint8_t data[CD_COOKED_SECTOR];
    } sectorCache[kCacheSlots] = {};
    bool iso9660 = false;
    bool hasData = false;
    isoDirEntry rootRecord = {};
    uint8_t mediaByte = 0;
    char imagePath[512] = {};
    uint8_t subUnit = 0;
    char driveLetter = 0;
    char volumeLabel[32] = {};

    friend class isoFile;
};

// Init function of the CD images' place in the "dos" section; the images are made by their mounts.
void CDROM_Image_Init(Section* sec);

// The CD-ROM extension's drive services the drives use.
bool MSCDEX_HasDrive(char driveLetter);
// Takes back what a mount that then failed registered.
void MSCDEX_ForgetDrive(char driveLetter);
uint8_t MSCDEX_GetSubUnit(char driveLetter);
void MSCDEX_ReplaceDrive(CDROM_Interface* cdrom, uint8_t subUnit);
void MSCDEX_ShutDown(Section* sec);
// Which CD-ROM interface the next drive gets: -1 the one its kind chooses.
void MSCDEX_SetCDInterface(int intNr, int forceCD);

// Audio track files as CD audio: 16-bit stereo frames at 44100 Hz, by frame number.
struct CDAudioStream;
CDAudioStream* CDAudio_Open(const char* path);
// False for a host path that names anything but a regular file.
bool CDROM_OpenableFile(const char* path);
unsigned long CDAudio_Read(CDAudioStream* stream, uint64_t frame, uint8_t* buffer, unsigned long count);
uint64_t CDAudio_Frames(CDAudioStream* stream);
void CDAudio_Close(CDAudioStream* stream);
