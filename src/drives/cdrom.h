// The CD-ROM device MSCDEX drives, and the constant device behind a CD-ROM folder.
#pragma once

#include <cstdint>

// Defines the interface through which a CD-ROM drive is queried, played and read, with one
// implementation that needs no disc. Positions pass through it as minute, second and frame, at 75
// frames a second. Results come back through reference parameters, and the bool return tells
// whether the request succeeded.
struct SMSF {
    uint8_t min;
    uint8_t sec;
    uint8_t fr;
};

struct SCtrl {
    uint8_t out[4];
    uint8_t vol[4];
};

// A frame count as minute, second and frame.
inline SMSF FRAMES_TO_MSF(uint32_t frames) {
    // A minute is 60 * 75 = 4500 frames, so 10000 frames give 2 minutes, 13 seconds and 25 frames.
    // No two-second lead is added; a caller that wants disc time must include those 150 frames
    // itself.
    return SMSF{static_cast<uint8_t>(frames / 4500), static_cast<uint8_t>((frames / 75) % 60),
                static_cast<uint8_t>(frames % 75)};
}

constexpr uint32_t CD_FPS = 75;
// A cooked sector is the 2048 bytes of user data; a raw one is the full 2352 bytes with sync,
// header and error correction.
constexpr uint32_t CD_COOKED_SECTOR = 2048;
constexpr uint32_t CD_RAW_SECTOR = 2352;

class CDROM_Interface {
public:
    // Virtual, so that a device can be deleted through a pointer to this interface.
    virtual ~CDROM_Interface() = default;
    virtual bool SetDevice(const char* path, int forceCD) = 0;
    virtual bool GetUPC(unsigned char& attr, char* upc) = 0;
    virtual bool GetAudioTracks(int& stTrack, int& end, SMSF& leadOut) = 0;
    virtual bool GetAudioTrackInfo(int track, SMSF& start, unsigned char& attr) = 0;
    virtual bool GetAudioSub(unsigned char& attr, unsigned char& track, unsigned char& index,
                             SMSF& relPos, SMSF& absPos) = 0;
    virtual bool GetAudioStatus(bool& playing, bool& pause) = 0;
    virtual bool GetMediaTrayStatus(bool& mediaPresent, bool& mediaChanged, bool& trayOpen) = 0;
    virtual bool PlayAudioSector(unsigned long start, unsigned long len) = 0;
    virtual bool PauseAudio(bool resume) = 0;
    virtual bool StopAudio() = 0;
    virtual void ChannelControl(SCtrl ctrl) = 0;
    virtual bool ReadSectors(uint32_t buffer, bool raw, unsigned long sector, unsigned long num) = 0;
    virtual bool LoadUnloadMedia(bool unload) = 0;
    // The one operation with a default: a device with nothing to refresh after a media change need
    // not override it.
    virtual void InitNewMedia() {}
};

// Play, pause, stop and load requests report success without doing anything, so a program that
// expects a working drive can carry on.
class CDROM_Interface_Fake : public CDROM_Interface {
public:
    bool SetDevice(const char*, int) override { return true; }
    bool GetUPC(unsigned char& attr, char* upc) override;
    bool GetAudioTracks(int& stTrack, int& end, SMSF& leadOut) override;
    bool GetAudioTrackInfo(int track, SMSF& start, unsigned char& attr) override;
    bool GetAudioSub(unsigned char& attr, unsigned char& track, unsigned char& index, SMSF& relPos,
                     SMSF& absPos) override;
    bool GetAudioStatus(bool& playing, bool& pause) override;
    bool GetMediaTrayStatus(bool& mediaPresent, bool& mediaChanged, bool& trayOpen) override;
    bool PlayAudioSector(unsigned long, unsigned long) override { return true; }
    bool PauseAudio(bool) override { return true; }
    bool StopAudio() override { return true; }
    void ChannelControl(SCtrl) override {}
    // A folder holds no sectors: a read fails rather than leave the buffer as it was.
    bool ReadSectors(uint32_t, bool, unsigned long, unsigned long) override { return false; }
    bool LoadUnloadMedia(bool) override { return true; }
};

// 1: the path is an image file; 2: anything else (a directory, or nothing at all).
int CDROM_GetMountType(const char* path, int forceCD);
