// The constant CD-ROM device behind a CD-ROM folder, and the choice of device for a source.
#include <cstring>
#include <sys/stat.h>

#include "drives/cdrom.h"
#include "machine/cross.h"

// Reports a disc that never changes: one track starting at 00:02:00, a lead-out at 60:00:00,
// nothing playing and the tray closed with media present. The answers are constants and no state
// is kept, so calls may come in any order.
int CDROM_GetMountType(const char* path, int /*forceCD*/) {
    struct stat st;
    if (host_stat(path, &st) == 0 && (st.st_mode & S_IFREG)) return 1;
    return 2;
}

bool CDROM_Interface_Fake::GetUPC(unsigned char& attr, char* upc) {
    attr = 0;
    // The caller's buffer needs room for four bytes, including the terminator.
    strcpy(upc, "UPC");
    return true;
}

bool CDROM_Interface_Fake::GetAudioTracks(int& stTrack, int& end, SMSF& leadOut) {
    stTrack = end = 1;
    leadOut = SMSF{60, 0, 0};
    return true;
}

bool CDROM_Interface_Fake::GetAudioTrackInfo(int track, SMSF& start, unsigned char& attr) {
    if (track > 1) return false;
    // Disc time 00:02:00 is frame 150, the conventional address of the first sector after the
    // two-second lead.
    start = SMSF{0, 2, 0};
    attr = 0x60;
    return true;
}

bool CDROM_Interface_Fake::GetAudioSub(unsigned char& attr, unsigned char& track, unsigned char& index,
                                       SMSF& relPos, SMSF& absPos) {
    attr = 0;
    track = index = 1;
    relPos = absPos = SMSF{0, 2, 0};
    return true;
}

bool CDROM_Interface_Fake::GetAudioStatus(bool& playing, bool& pause) {
    playing = pause = false;
    return true;
}

bool CDROM_Interface_Fake::GetMediaTrayStatus(bool& mediaPresent, bool& mediaChanged, bool& trayOpen) {
    mediaPresent = true;
    mediaChanged = trayOpen = false;
    return true;
}
