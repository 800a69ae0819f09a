// The CD-ROM device over an image: the track table, cooked and raw sector reads, the audio
// player's state, and the ISO/BIN loader.
#include "drives/cdrom_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "dos/dos.h"
#include "hardware/memory.h"
#include "machine/cross.h"
#include "machine/host_log.h"
#include "platform/file_stream.h"
#include "sound/mixer.h"

// One slot per unit number, filled by the constructor and emptied by the destructor.
CDROM_Interface_Image* CDROM_Interface_Image::images[CDROM_Interface_Image::kMaxImages] = {};
// One player serves all images: player.image says whose tracks it reads, and PlayAudioSector on
// another image takes it over.
CDROM_Interface_Image::Player CDROM_Interface_Image::player;
// Devices alive. The first enables the mixer channel and the last one to go disables it.
int CDROM_Interface_Image::refCount = 0;

// ---------------------------------------------------------------------------------------------
// Track files

bool CDROM_OpenableFile(const char* path) {
    // A FIFO or device named by a sheet would block the open or never end; a path the host
    // does not know may still be the frontend's.
    struct stat st;
    return host_stat(path, &st) != 0 || S_ISREG(st.st_mode);
}

CDROM_Interface_Image::BinaryFile::BinaryFile(const char* filename, bool& error) {
    stream = CDROM_OpenableFile(filename) ? filestream_open(filename, 1, 0) : nullptr;
    error = stream == nullptr;
}

CDROM_Interface_Image::BinaryFile::~BinaryFile() {
    if (stream) filestream_close(stream);
}

bool CDROM_Interface_Image::BinaryFile::read(uint8_t* buffer, int64_t seek, int64_t count) {
    if (!stream || seek < 0 || count < 0 || filestream_seek(stream, seek, 0) < 0) return false;
    // A short read counts as a failure, so a sector cut off by the end of the file is refused
    // rather than returned in part.
    return filestream_read(stream, buffer, count) == count;
}

int64_t CDROM_Interface_Image::BinaryFile::getLength() {
    if (!stream) return -1;
    int64_t size = filestream_get_size(stream);
    return size < 0 ? -1 : size;
}

// ---------------------------------------------------------------------------------------------
// Device

CDROM_Interface_Image::CDROM_Interface_Image(uint8_t unit) : subUnit(unit) {
    if (subUnit < kMaxImages) images[subUnit] = this;
    if (refCount == 0) {
        // The channel outlives the devices: it is made once, and enabled again when a first device
        // comes after the last had gone.
        if (!player.channel) player.channel = MIXER_AddChannel(CDAudioCallBack, 44100, "CDAUDIO");
        player.channel->Enable(true);
    }
    ++refCount;
}

// Fills a mixer request. Whole sectors are read into p.buffer until the request is covered, and
// the surplus waits at its front for the next call. A request for 1024 frames (4096 bytes) on an
// empty buffer reads two sectors, 4704 bytes, and leaves 608.
void CDROM_Interface_Image::CDAudioCallBack(uint32_t frames) {
    Player& p = player;
    const int need = static_cast<int>(frames * 4);
    if (need <= 0) return;
    // The last sector read can overshoot the request by almost a whole sector, so the request has
    // to leave that much room in the buffer.
    if (!p.playing || p.paused || !p.image || need > static_cast<int>(sizeof(p.buffer)) - static_cast<int>(CD_RAW_SECTOR)) {
        p.channel->AddSilence();
        return;
    }
    while (p.bufferedBytes < need) {
        // The end of the range and a failed read are treated alike: the rest of the request
        // becomes silence and playing stops, while sound already buffered is still heard.
        if (p.currentSector >= p.endSector || p.currentSector < 0 || p.currentSector > 0xFFFFFFFF ||
            !p.image->ReadSector(p.buffer + p.bufferedBytes, true, static_cast<uint32_t>(p.currentSector))) {
            memset(p.buffer + p.bufferedBytes, 0, static_cast<size_t>(need - p.bufferedBytes));
            p.bufferedBytes = need;
            p.playing = false;
        } else {
            p.bufferedBytes += static_cast<int>(CD_RAW_SECTOR);
            p.currentSector++;
        }
    }
    int16_t samples[sizeof(p.buffer) / 2];
    memcpy(samples, p.buffer, static_cast<size_t>(need));
    if (p.controlUsed) {
        for (uint32_t f = 0; f < frames; ++f) {
            // Both sources are read before either is written, so a swap with out = {1, 0} works in
            // place. The & 1 keeps the index inside the frame's pair.
            const int16_t s0 = samples[f * 2 + (p.lastControl.out[0] & 1)];
            const int16_t s1 = samples[f * 2 + (p.lastControl.out[1] & 1)];
            samples[f * 2] = static_cast<int16_t>(s0 * (p.lastControl.vol[0] / 255.0));
            samples[f * 2 + 1] = static_cast<int16_t>(s1 * (p.lastControl.vol[1] / 255.0));
        }
    }
    p.channel->AddSamples_s16(frames, samples);
    memmove(p.buffer, p.buffer + need, static_cast<size_t>(p.bufferedBytes - need));
    p.bufferedBytes -= need;
}

CDROM_Interface_Image::~CDROM_Interface_Image() {
    --refCount;
    // The player lets go of this image before ClearTracks deletes the files it reads.
    if (player.image == this) {
        player.image = nullptr;
        player.playing = player.paused = false;
    }
    ClearTracks();
    if (refCount == 0 && player.channel) player.channel->Enable(false);
    // A newer device with the same unit number may have taken the slot; its entry has to stay.
    if (subUnit < kMaxImages && images[subUnit] == this) images[subUnit] = nullptr;
}

// The table owns the files. Rows that share one stand next to each other, since each FILE line
// makes a new object, so comparing with the row before is enough to delete it once.
void CDROM_Interface_Image::ClearTracks() {
    TrackFile* last = nullptr;
    for (Track& t : tracks) {
        if (t.file && t.file != last) delete t.file;
        last = t.file;
    }
    tracks.clear();
}

// Tells the user: through standard output, or on the console itself while no program has one
// (an image mounted as the machine starts).
static void TellUser(const std::string& text) {
    uint16_t size = static_cast<uint16_t>(std::min<size_t>(text.size(), 1024));
    if (DOS_WriteFile(1, reinterpret_cast<const uint8_t*>(text.data()), &size)) return;
    const uint8_t slot = DOS_FindDevice("CON");
    if (slot >= DOS_DEVICES || !Devices[slot]) return;
    // The failed write had size by pointer and may have changed it, so it is set anew.
    size = static_cast<uint16_t>(std::min<size_t>(text.size(), 1024));
    Devices[slot]->Write(reinterpret_cast<const uint8_t*>(text.data()), &size);
}

// A reason as a sentence of its own.
static std::string Sentence(std::string reason) {
    if (!reason.empty()) reason[0] = static_cast<char>(toupper(static_cast<unsigned char>(reason[0])));
    return reason + ".\r\n";
}

// Tries the path as a CUE sheet first and as a plain sector image second; each loader clears the
// track table before it starts.
bool CDROM_Interface_Image::SetDevice(const char* path, int /*forceCD*/) {
    loadWarning.clear();
    if (LoadCueSheet(path)) return true;
    // LoadIsoFile clears loadFailure, so the sheet's reason is saved before it runs.
    const std::string sheetFailure = loadFailure;
    if (LoadIsoFile(path)) {
        // An image that is cut short is mounted all the same, and the user is told.
        if (!loadWarning.empty()) {
            log_cb(RETRO_LOG_WARN, "[karvel] the CD image %s %s\n", path, loadWarning.c_str());
            TellUser("Warning: " + std::string(path) + " " + loadWarning + ".\r\n");
        }
        return true;
    }
    // A file that reads as a sheet failed as one; anything else as an image.
    if (!sheetFailure.empty()) loadFailure = sheetFailure;
    char text[512];
    snprintf(text, sizeof(text), "Could not load image file: %s\r\n", path);
    TellUser(text + Sentence(loadFailure));
    log_cb(RETRO_LOG_WARN, "[karvel] could not load the CD image %s: %s\n", path, loadFailure.c_str());
    return false;
}

bool CDROM_Interface_Image::GetUPC(unsigned char& attr, char* upc) {
    attr = 0;
    // The request's field holds seven digits and a terminator.
    snprintf(upc, 8, "%s", catalogNumber.c_str());
    return true;
}

bool CDROM_Interface_Image::GetAudioTracks(int& stTrack, int& end, SMSF& leadOut) {
    if (tracks.empty()) return false;
    stTrack = 1;
    // The last row is the lead-out and no track: three rows mean tracks 1 and 2.
    end = static_cast<int>(tracks.size()) - 1;
    // Disc times run 150 frames ahead of sector numbers, two seconds at 75 frames each, so sector
    // 0 is 00:02:00.
    leadOut = FRAMES_TO_MSF(static_cast<uint32_t>(tracks.back().start) + 150);
    return true;
}

bool CDROM_Interface_Image::GetAudioTrackInfo(int track, SMSF& start, unsigned char& attr) {
    // The bound takes in the lead-out row, so asking for one past the last track yields the end of
    // the disc.
    if (track < 1 || track > static_cast<int>(tracks.size())) return false;
    const Track& t = tracks[track - 1];
    start = FRAMES_TO_MSF(static_cast<uint32_t>(t.start) + 150);
    attr = static_cast<unsigned char>(t.attribute);
    return true;
}

bool CDROM_Interface_Image::GetAudioSub(unsigned char& attr, unsigned char& track, unsigned char& index,
                                        SMSF& relPos, SMSF& absPos) {
    int number = GetTrack(player.currentSector);
    if (number < 1) return false;
    const Track& t = tracks[number - 1];
    track = static_cast<unsigned char>(number);
    attr = static_cast<unsigned char>(t.attribute);
    index = 1;
    absPos = FRAMES_TO_MSF(static_cast<uint32_t>(player.currentSector + 150));
    // Time within the track counts from its start, so the 150 frames are not added here.
    relPos = FRAMES_TO_MSF(static_cast<uint32_t>(player.currentSector - t.start));
    return true;
}

bool CDROM_Interface_Image::GetAudioStatus(bool& playing, bool& pause) {
    playing = player.playing;
    pause = player.paused;
    return true;
}

bool CDROM_Interface_Image::GetMediaTrayStatus(bool& mediaPresent, bool& mediaChanged, bool& trayOpen) {
    mediaPresent = true;
    mediaChanged = trayOpen = false;
    return true;
}

bool CDROM_Interface_Image::PlayAudioSector(unsigned long start, unsigned long len) {
    player.endSector = static_cast<int64_t>(start) + static_cast<int64_t>(len);
    player.currentSector = static_cast<int64_t>(start);
    player.image = this;
    // Sound left over from an earlier play must not be heard ahead of the new range.
    player.bufferedBytes = 0;
    int number = GetTrack(player.currentSector);
    // A start inside a data track leaves the player stopped although the call succeeds. A start
    // outside the tracks does set playing, and the callback's first failed read ends it.
    player.playing = !(number >= 1 && tracks[number - 1].attribute == 0x40);
    player.paused = false;
    return true;
}

bool CDROM_Interface_Image::PauseAudio(bool resume) {
    // The position and the buffered bytes stay, so a resume goes on where the sound stopped.
    player.paused = !resume;
    return true;
}

bool CDROM_Interface_Image::StopAudio() {
    player.playing = player.paused = false;
    return true;
}

void CDROM_Interface_Image::ChannelControl(SCtrl ctrl) {
    player.lastControl = ctrl;
    // Straight channels at full or nearly full volume need no work, so the callback skips its
    // per-sample loop for them.
    player.controlUsed = ctrl.out[0] != 0 || ctrl.out[1] != 1 || ctrl.vol[0] < 0xFE || ctrl.vol[1] < 0xFE;
}

bool CDROM_Interface_Image::LoadUnloadMedia(bool) { return true; }

bool CDROM_Interface_Image::HasDataTrack() const {
    for (const Track& t : tracks)
        if (t.attribute == 0x40) return true;
    return false;
}

// A track runs from its start up to, but not including, the next row's start. With starts 0 and
// 1000 and a lead-out at 5000, sector 999 is in track 1, 1000 in track 2, and 5000 in none. The
// last row serves only as a bound.
int CDROM_Interface_Image::GetTrack(int64_t sector) const {
    for (size_t i = 0; i + 1 < tracks.size(); ++i)
        if (tracks[i].start <= sector && sector < tracks[i + 1].start) return tracks[i].number;
    return -1;
}

bool CDROM_Interface_Image::ReadSector(uint8_t* buffer, bool raw, uint32_t sector) {
    int number = GetTrack(sector);
    if (number < 1 || number > static_cast<int>(tracks.size())) return false;
    const Track& t = tracks[number - 1];
    // Raw bytes exist only where the file stores full 2352-byte sectors.
    if (!t.file || (raw && t.sectorSize != static_cast<int>(CD_RAW_SECTOR))) return false;
    // fileOffset is the byte position of sector t.start. The subtraction is done in 64 bits, as an
    // offset in a large image can pass 32.
    int64_t seek = t.fileOffset + (static_cast<int64_t>(sector) - t.start) * t.sectorSize;
    // A cooked read steps over what precedes the user data. In MODE1/2352 that is 16 bytes of sync
    // and header, so sector 10 of a track that starts both disc and file is read from 23520 + 16 =
    // 23536.
    if (!raw) {
        if (t.mode2) seek += 24;
        else if (t.sectorSize == static_cast<int>(CD_RAW_SECTOR)) seek += 16;
    }
    return t.file->read(buffer, seek, raw ? CD_RAW_SECTOR : CD_COOKED_SECTOR);
}

bool CDROM_Interface_Image::ReadSectors(uint32_t buffer, bool raw, unsigned long sector, unsigned long num) {
    const uint32_t size = raw ? CD_RAW_SECTOR : CD_COOKED_SECTOR;
    // A guest count can ask for more than real memory holds: the copy is bounded by the address
    // space, and the reads stop at the first sector the disc lacks.
    const unsigned long limit = (1u << 20) / CD_COOKED_SECTOR * 16;
    if (num > limit) num = limit;
    // Zero-filled, because the whole block is copied to the guest even after a failed read: the
    // sectors before the failure arrive, and those after it are zeros.
    std::unique_ptr<uint8_t[]> data(new uint8_t[num * size]());
    bool ok = true;
    for (unsigned long i = 0; i < num; ++i) {
        if (!ReadSector(data.get() + i * size, raw, static_cast<uint32_t>(sector + i))) {
            ok = false;
            break;
        }
    }
    if (num) MEM_BlockWrite(buffer, data.get(), static_cast<uint32_t>(num * size));
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Loaders

bool CDROM_IsVolumeDescriptor(const uint8_t* s, bool* iso9660) {
    // ISO 9660: type 1 is the primary descriptor, followed by the identifier and version 1.
    if (s[0] == 1 && memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1) {
        if (iso9660) *iso9660 = true;
        return true;
    }
    // High Sierra, the format before ISO 9660, has the same fields eight bytes further on.
    if (s[8] == 1 && memcmp(s + 9, "CDROM", 5) == 0 && s[14] == 1) {
        if (iso9660) *iso9660 = false;
        return true;
    }
    return false;
}

bool CDROM_Interface_Image::CanReadPVD(TrackFile* file, int sectorSize, bool mode2, uint8_t* pvd) {
    uint8_t sector[CD_COOKED_SECTOR];
    // A caller that wants only the answer may pass null; the sector then lands in the local array.
    if (!pvd) pvd = sector;
    // The descriptor is in sector 16: byte 32768 with 2048-byte sectors, 37648 with 2352-byte ones
    // once the 16 header bytes are added.
    int64_t seek = 16 * static_cast<int64_t>(sectorSize);
    if (mode2) seek += 24;
    else if (sectorSize == static_cast<int>(CD_RAW_SECTOR)) seek += 16;
    return file->read(pvd, seek, CD_COOKED_SECTOR) && CDROM_IsVolumeDescriptor(pvd);
}

// The smallest image with a volume descriptor: the 16 sectors before it and its own.
static const int64_t kSmallestImage = 17 * 2048;

// Builds a table of one data track and a lead-out from a bare image, or sets loadFailure. The
// sector layout is found by looking for the volume descriptor where each layout would put it.
bool CDROM_Interface_Image::LoadIsoFile(const char* filename) {
    ClearTracks();
    loadFailure.clear();
    bool error = true;
    // Deleted here on each failing path; once the row is in the table, ClearTracks is the one to
    // delete it.
    auto* file = new BinaryFile(filename, error);
    if (error) {
        delete file;
        struct stat st;
        errno = 0;
        if (host_stat(filename, &st) != 0) loadFailure = std::string("it cannot be opened: ") + strerror(errno);
        else if (!S_ISREG(st.st_mode)) loadFailure = "it is no file";
        else loadFailure = "it cannot be opened";
        return false;
    }
    const int64_t length = file->getLength();
    static const struct {
        int size;
        bool mode2;
    } layouts[] = {{2048, false}, {2352, false}, {2336, true}, {2352, true}};
    for (const auto& layout : layouts) {
        uint8_t pvd[CD_COOKED_SECTOR];
        if (!CanReadPVD(file, layout.size, layout.mode2, pvd)) continue;
        // The volume names its size: an image that holds fewer sectors was cut short, and what
        // lies past the cut cannot be read.
        bool iso9660 = false;
        CDROM_IsVolumeDescriptor(pvd, &iso9660);
        // The sector count is little-endian at byte 80. The top byte is widened before its shift
        // so that it cannot reach a sign bit. A High Sierra volume gives 0, which never triggers
        // the warning.
        const int64_t volume = iso9660 ? pvd[80] | (pvd[81] << 8) | (pvd[82] << 16) | (int64_t(pvd[83]) << 24) : 0;
        // A file of 204800000 bytes holds 100000 sectors of 2048; a volume that names 300000 is
        // reported as cut short.
        if (volume > length / layout.size) {
            char text[160];
            snprintf(text, sizeof(text), "is cut short: it holds %lld of the %lld sectors its volume names",
                     static_cast<long long>(length / layout.size), static_cast<long long>(volume));
            loadWarning = text;
        }
        Track track;
        track.number = 1;
        track.attribute = 0x40;
        track.start = 0;
        int64_t sectors = file->getLength() / layout.size;
        track.length = sectors > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(sectors);
        track.sectorSize = layout.size;
        track.mode2 = layout.mode2;
        track.file = file;
        tracks.push_back(track);
        // The lead-out closes the track's range for GetTrack. Its file is null, as there is
        // nothing to read in it and the file belongs to row one.
        Track leadOut = track;
        leadOut.number = 2;
        leadOut.attribute = 0;
        leadOut.start = track.length;
        leadOut.length = 0;
        leadOut.file = nullptr;
        tracks.push_back(leadOut);
        return true;
    }
    delete file;
    if (length <= 0) {
        loadFailure = "the file is empty";
    } else if (length < kSmallestImage) {
        char text[160];
        snprintf(text, sizeof(text), "it is cut short: %lld bytes, too few for a CD image",
                 static_cast<long long>(length));
        loadFailure = text;
    } else {
        loadFailure = "it holds no ISO 9660 volume descriptor: it is no CD image, or a damaged one";
    }
    return false;
}

namespace {

// Positions and lengths past this are no disc: they end the load before any sum can overflow.
constexpr int64_t kMaxSectors = 0x7FFFFFFF / 2352;

// A blank line leaves the keyword empty, which LoadCueSheet accepts.
bool GetCueKeyword(std::string& keyword, std::istream& in) {
    in >> keyword;
    for (char& c : keyword) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return true;
}

bool GetCueFrame(int& frames, std::istream& in) {
    std::string word;
    in >> word;
    int min = 0, sec = 0, fr = 0;
    if (sscanf(word.c_str(), "%d:%d:%d", &min, &sec, &fr) != 3) return false;
    // 4500 frames a minute and 75 a second: 02:10:30 is 9000 + 750 + 30 = 9780. The sum is made in
    // 64 bits, so large numbers in the text cannot overflow before the check.
    const int64_t total = static_cast<int64_t>(min) * 4500 + static_cast<int64_t>(sec) * 75 + fr;
    if (min < 0 || sec < 0 || fr < 0 || total > kMaxSectors) return false;
    frames = static_cast<int>(total);
    return true;
}

bool GetCueString(std::string& str, std::istream& in) {
    // The word read below ends at the first space, so a quoted name such as "My Disc.bin" has to
    // be read again from here.
    const std::streampos pos = in.tellg();
    in >> str;
    if (!str.empty() && str[0] == '"') {
        if (str.size() > 1 && str.back() == '"') {
            str = str.substr(1, str.size() - 2);
        } else {
            // Reading the word may have hit the end of the line, and a stream in that state
            // refuses to read on until it is cleared.
            in.clear();
            in.seekg(pos, std::ios::beg);
            char buffer[256] = {};
            in.ignore(256, '"');
            in.getline(buffer, 256, '"');
            str = buffer;
        }
    }
    return true;
}

bool Exists(const std::string& path) {
    struct stat st;
    return host_stat(path.c_str(), &st) == 0;
}

// The entry of a folder named as name ignoring case, a folder or not as asked. False when there
// is none; when there are several, false with them named in ambiguous.
bool FolderEntryIgnoringCase(const std::string& folder, const std::string& name, bool folderWanted,
                             std::string& entry, std::string& ambiguous) {
    dir_struct* dir = open_directory(folder.c_str());
    if (!dir) return false;
    std::vector<std::string> matches;
    char found[kCrossEntryNameSize];
    bool isFolder = false;
    for (bool more = read_directory_first(dir, found, isFolder); more;
         more = read_directory_next(dir, found, isFolder)) {
        if (isFolder == folderWanted && strcasecmp(found, name.c_str()) == 0) matches.emplace_back(found);
    }
    close_directory(dir);
    if (matches.size() > 1) {
        // Sorted so that the message does not depend on the order the host lists a folder in.
        std::sort(matches.begin(), matches.end());
        for (size_t i = 0; i < matches.size(); i++)
            ambiguous += (i == 0 ? "\"" : i + 1 == matches.size() ? " and \"" : ", \"") + matches[i] + "\"";
    }
    if (matches.size() != 1) return false;
    entry = matches[0];
    return true;
}

// Sheets made on DOS or Windows name their files in any case: a path missing as written is
// looked for folder by folder, each part that is not there as written taken ignoring case.
bool FindIgnoringCase(std::string folder, const std::string& relative, std::string& found, std::string& ambiguous) {
    size_t begin = 0;
    // After the last part begin is one past the end, which would end the loop.
    while (begin <= relative.size()) {
        size_t end = relative.find('/', begin);
        const bool last = end == std::string::npos;
        if (last) end = relative.size();
        const std::string part = relative.substr(begin, end - begin);
        begin = end + 1;
        // Doubled slashes and "." are passed over, but a path that ends in one names no file.
        if (part.empty() || part == ".") {
            if (last) return false;
            continue;
        }
        const std::string joined = folder + (folder.empty() || folder.back() == '/' ? "" : "/");
        struct stat st;
        // A part is taken as written if it exists and is of the right kind: a folder in the middle
        // of the path, anything else at its end. Otherwise the folder is searched, so for
        // "Audio/track02.bin" a folder "AUDIO" is found first and the file is then looked for in
        // it.
        if (part == ".." || (host_stat((joined + part).c_str(), &st) == 0 && S_ISDIR(st.st_mode) == !last)) {
            folder = joined + part;
        } else {
            std::string entry;
            if (!FolderEntryIgnoringCase(folder, part, !last, entry, ambiguous)) return false;
            folder = joined + entry;
        }
        if (last) {
            found = folder;
            return true;
        }
    }
    return false;
}

// Tries the cheap exact readings first: as written, beside the sheet, as a DOS path on a mounted
// local drive, then with backslashes turned into slashes. Searching without regard to case comes
// last. On failure filename is left as it was.
bool GetRealFileName(std::string& filename, const std::string& sheetDirectory, std::string& ambiguous) {
    if (Exists(filename)) return true;
    std::string candidate = sheetDirectory + "/" + filename;
    if (Exists(candidate)) {
        filename = candidate;
        return true;
    }
    char dosName[512];
    snprintf(dosName, sizeof(dosName), "%s", filename.c_str());
    char fullname[DOS_PATHLENGTH];
    uint8_t drive = 0;
    // A name DOS cannot resolve may still be the sheet's in other case.
    if (DOS_MakeName(dosName, fullname, &drive)) {
        // The cast gives null for an empty drive or one that is not a host folder, and such a name
        // goes on to the next attempt.
        if (auto* local = drive < DOS_DRIVES ? dynamic_cast<localDrive*>(Drives[drive]) : nullptr) {
            char host[DOS_Drive_Cache::kPathSize];
            if (local->GetSystemFilename(host, fullname) && Exists(host)) {
                filename = host;
                return true;
            }
        }
    }
    std::string slashed = filename;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    if (Exists(slashed)) {
        filename = slashed;
        return true;
    }
    candidate = sheetDirectory + "/" + slashed;
    if (Exists(candidate)) {
        filename = candidate;
        return true;
    }
    const bool absolute = !slashed.empty() && slashed[0] == '/';
    // An absolute path is searched from the root, without its leading slash, and a relative one
    // from the sheet's folder.
    if (FindIgnoringCase(absolute ? "/" : sheetDirectory, absolute ? slashed.substr(1) : slashed, candidate,
                         ambiguous)) {
        filename = candidate;
        return true;
    }
    return false;
}

}  // namespace

// Turns curr.start, so far the INDEX 01 position within its file, into a disc sector, settles the
// previous row's length and appends curr. fileShift and filePregap carry over from call to call,
// so rows have to come in sheet order. On false curr was not appended.
bool CDROM_Interface_Image::AddTrack(Track& curr, int& fileShift, int indexZero, int& filePregap, int trackPregap) {
    int64_t gap = 0;
    if (indexZero > 0) {
        // INDEX 00 marks the start of a gap stored in the file and cannot come after INDEX 01.
        if (curr.start < indexZero) return false;
        gap = curr.start - indexZero;
    }
    if (tracks.empty()) {
        if (curr.number != 1) return false;
        curr.fileOffset = gap * curr.sectorSize;
        if (static_cast<int64_t>(curr.start) + trackPregap > kMaxSectors) return false;
        curr.start += trackPregap;
        filePregap = trackPregap;
        tracks.push_back(curr);
        return true;
    }
    Track& prev = tracks.back();
    int64_t start = curr.start;
    if (curr.file == prev.file) {
        start += fileShift;
        // prev.start already contains the file's earlier PREGAPs, so they are added here to cancel
        // out. With a PREGAP of 150, a track at file position 1000 starts at 1150; if the next one
        // is at 3000, the length is 3000 + 150 - 1150 = 2000.
        const int64_t length = start + filePregap - prev.start - gap;
        const int64_t pregaps = static_cast<int64_t>(filePregap) + trackPregap;
        if (length < 0 || length > kMaxSectors || pregaps > kMaxSectors) return false;
        prev.length = static_cast<int>(length);
        // With INDEX 00 at 1000 and INDEX 01 at 1150 after a first track at 0, the length is 1000
        // and the offset (1000 + 150) * 2352 = 2704800. A PREGAP takes no room in the file and so
        // does not count here.
        curr.fileOffset += prev.fileOffset + static_cast<int64_t>(prev.length) * prev.sectorSize + gap * curr.sectorSize;
        filePregap = static_cast<int>(pregaps);
        start += filePregap;
    } else {
        // With another file, or the lead-out's null one, the previous track runs to the end of its
        // own file. A length of -1 is below any offset and ends the load.
        const int64_t size = prev.file ? prev.file->getLength() : -1;
        if (size < prev.fileOffset) return false;
        // Rounded up, so a partial sector at the end counts as one.
        const int64_t length = (size - prev.fileOffset + prev.sectorSize - 1) / prev.sectorSize;
        if (length > kMaxSectors) return false;
        prev.length = static_cast<int>(length);
        curr.fileOffset = gap * curr.sectorSize;
        start += static_cast<int64_t>(prev.start) + prev.length + trackPregap;
        const int64_t shift = static_cast<int64_t>(fileShift) + prev.start + prev.length;
        if (shift > kMaxSectors) return false;
        fileShift = static_cast<int>(shift);
        filePregap = trackPregap;
    }
    if (start > kMaxSectors) return false;
    curr.start = static_cast<int>(start);
    // Numbers have to follow on without a gap and tracks must not overlap, since ReadSector uses
    // number - 1 as the row's index.
    if (curr.number < 2 || curr.number != prev.number + 1 || curr.start < prev.start + prev.length || curr.length < 0)
        return false;
    tracks.push_back(curr);
    return true;
}

// Reads the sheet line by line into one working row. That row is added only when the next TRACK or
// FILE line or the end of the sheet comes, because its INDEX and PREGAP lines follow its TRACK
// line.
bool CDROM_Interface_Image::LoadCueSheet(const char* cuefile) {
    ClearTracks();
    catalogNumber.clear();
    Track track;
    int fileShift = 0, trackPregap = 0, filePregap = 0, indexZero = 0;
    bool trackPending = false;
    std::string cut(cuefile);
    if (cut.size() > 255) cut.resize(255);
    const size_t slash = cut.find_last_of('/');
    // "game.cue" gives ".", "/game.cue" gives "/", and "/cd/game.cue" gives "/cd".
    const std::string sheetDirectory = slash == std::string::npos ? "." : slash == 0 ? "/" : cut.substr(0, slash);

    loadFailure.clear();
    FILE* sheet = CDROM_OpenableFile(cuefile) ? fopen(cuefile, "r") : nullptr;
    // loadFailure stays empty here, so SetDevice reports the image loader's reason instead.
    if (!sheet) return false;
    // A sheet is text of short lines: a file that is none (an ISO image, say) fails at its first line.
    char line[513];
    bool ok = true;
    // Once a FILE or TRACK line was read the file is a sheet, and a failure says which line.
    bool sheetSeen = false;
    unsigned lineNumber = 0;
    std::string why;
    while (ok && fgets(line, sizeof(line), sheet)) {
        lineNumber++;
        size_t len = strlen(line);
        // A last line without a newline is fine if it is short. The carriage return of a DOS line
        // end can stay, as >> takes it for white space.
        if (len && line[len - 1] == '\n') line[--len] = 0;
        else if (len > 511 || (len == 511 && !feof(sheet))) ok = false;
        if (ok && memchr(line, 0, len) != nullptr) ok = false;
        if (!ok) break;
        std::istringstream in(line);
        std::string keyword;
        GetCueKeyword(keyword, in);
        sheetSeen |= keyword == "TRACK" || keyword == "FILE";
        if (keyword == "TRACK") {
            // The finished row goes in before its fields are reset for the new track.
            if (trackPending) ok = AddTrack(track, fileShift, indexZero, filePregap, trackPregap);
            track.start = 0;
            track.fileOffset = 0;
            trackPregap = 0;
            in >> track.number;
            std::string type;
            GetCueKeyword(type, in);
            if (type == "AUDIO") {
                track.sectorSize = 2352, track.attribute = 0x00, track.mode2 = false;
            } else if (type == "MODE1/2048") {
                track.sectorSize = 2048, track.attribute = 0x40, track.mode2 = false;
            } else if (type == "MODE1/2352") {
                track.sectorSize = 2352, track.attribute = 0x40, track.mode2 = false;
            } else if (type == "MODE2/2336") {
                track.sectorSize = 2336, track.attribute = 0x40, track.mode2 = true;
            } else if (type == "MODE2/2352") {
                track.sectorSize = 2352, track.attribute = 0x40, track.mode2 = true;
            } else {
                ok = false;
            }
            trackPending = true;
            indexZero = 0;
        } else if (keyword == "INDEX") {
            int index = 0, frames = 0;
            in >> index;
            // Indexes above 1 must still hold a valid time, but are otherwise ignored.
            if (!GetCueFrame(frames, in)) ok = false;
            else if (index == 1) track.start = frames;
            else if (index == 0) indexZero = frames;
        } else if (keyword == "FILE") {
            // The pending row still belongs to the previous file, so it is added before track.file
            // changes.
            if (trackPending) ok = AddTrack(track, fileShift, indexZero, filePregap, trackPregap);
            std::string filename, type;
            GetCueString(filename, in);
            // GetRealFileName rewrites filename; the messages quote the name as the sheet has it.
            const std::string named = filename;
            std::string ambiguous;
            const bool found = GetRealFileName(filename, sheetDirectory, ambiguous);
            GetCueKeyword(type, in);
            bool error = true;
            TrackFile* file = nullptr;
            // With several candidates nothing is opened: error stays true and the reason lists
            // them.
            if (ambiguous.empty()) {
                // BINARY is read byte for byte; other types go to the sound decoders.
                if (type == "BINARY") file = new BinaryFile(filename.c_str(), error);
                else file = new AudioFile(filename.c_str(), error);
            }
            if (error) {
                delete file;
                file = nullptr;
                ok = false;
                if (!ambiguous.empty())
                    why = "the track file \"" + named + "\" it names is not there, and " + ambiguous +
                          " match it when case is ignored: rename all but one";
                else if (!found)
                    why = "the track file \"" + named + "\" it names is not there";
                else if (!CDROM_OpenableFile(filename.c_str()))
                    why = "the track file \"" + named + "\" it names is not a regular file";
                else
                    why = "the track file \"" + named + "\" it names cannot be read" +
                          (type == "BINARY" ? "" : " as sound");
            }
            // Rows already in the table own their files; the one of a failed line goes with the row.
            if (ok || file == nullptr) track.file = file;
            // The row before is in the table already, and the new file has no track until a TRACK
            // line comes.
            trackPending = false;
        } else if (keyword == "PREGAP") {
            if (!GetCueFrame(trackPregap, in)) ok = false;
        } else if (keyword == "CATALOG") {
            GetCueString(catalogNumber, in);
        } else if (keyword == "CDTEXTFILE" || keyword == "FLAGS" || keyword == "ISRC" || keyword == "PERFORMER" ||
                   keyword == "POSTGAP" || keyword == "REM" || keyword == "SONGWRITER" || keyword == "TITLE" ||
                   keyword.empty()) {
        } else {
            ok = false;
        }
    }
    fclose(sheet);
    if (!ok && sheetSeen) {
        char at[32];
        snprintf(at, sizeof(at), "line %u of the CUE sheet: ", lineNumber);
        loadFailure = at + (why.empty() ? std::string("not understood") : why);
    }
    if (!ok) {
        // A file opened for a row that never reached the table is released here.
        bool owned = false;
        // A file that a row shares is left to ClearTracks; deleting it here as well would free it
        // twice.
        for (const Track& t : tracks) owned |= t.file == track.file;
        if (!owned) delete track.file;
        return false;
    }
    // No further TRACK or FILE line follows the last track, so it is added here.
    if (!AddTrack(track, fileShift, indexZero, filePregap, trackPregap)) {
        if (sheetSeen) loadFailure = "the CUE sheet's last track does not fit after the others";
        bool owned = false;
        for (const Track& t : tracks) owned |= t.file == track.file;
        if (!owned) delete track.file;
        return false;
    }
    // The lead-out goes in as one more row with the next number. Its null file differs from the
    // last track's, which makes AddTrack measure that track by its file size and place the
    // lead-out right behind it.
    track.number++;
    track.attribute = 0;
    track.start = 0;
    track.length = 0;
    track.file = nullptr;
    return AddTrack(track, fileShift, 0, filePregap, 0);
}

void CDROM_Image_Init(Section*) {}
