// Host directory drives: a host folder as a DOS drive, its files as host streams, and the
// read-only CD-ROM folder registered with the CD-ROM extension.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "drives/drive_files.h"
#include "hardware/inout.h"
#include "hardware/wall_clock.h"
#include "machine/cross.h"
#include "machine/logging.h"
#include "machine/support.h"

static const size_t kPath = DOS_Drive_Cache::kPathSize;
static const char* const kOpenModes[5] = {"rb", "rb+", "rb+", "rb", "rb"};

bool PackHostTime(time_t mtime, uint16_t& dostime, uint16_t& dosdate) {
    struct tm local;
    if (!localtime_r(&mtime, &local)) return false;
    dostime = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    dosdate = static_cast<uint16_t>(((local.tm_year + 1900 - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    return true;
}

// True when a DOS name holds a component made only of dots: one that would walk up or stay in
// place on the host.
static bool HasDotComponent(const char* name) {
    const char* p = name;
    while (*p) {
        const char* end = p;
        while (*end && *end != '\\' && *end != '/') ++end;
        size_t n = static_cast<size_t>(end - p);
        if (n && strspn(p, ".") >= n) return true;
        if (!*end) break;
        p = end + 1;
    }
    return false;
}

// Where a host path leads once every symbolic link on it is followed, the last component's
// included and also a link whose target does not exist yet: a file created through a dangling
// link lands at its target. Components that do not exist are taken as they stand.
static bool LeadsTo(const char* path, std::string& out) {
    static const int kMaxLinks = 40;
    std::vector<std::string> todo;  // components still to walk, the next one last
    auto push = [&todo](const std::string& text) {
        size_t end = text.size();
        while (end > 0) {
            size_t slash = text.find_last_of('/', end - 1);
            size_t begin = slash == std::string::npos ? 0 : slash + 1;
            if (end > begin) todo.push_back(text.substr(begin, end - begin));
            if (slash == std::string::npos) break;
            end = slash;
        }
    };
    std::string start(path);
    if (start.empty()) return false;
    if (start[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof(cwd))) return false;
        start = std::string(cwd) + "/" + start;
    }
    push(start);
    std::string done;  // the resolved part, "" for the host root
    int links = 0;
    while (!todo.empty()) {
        std::string c = todo.back();
        todo.pop_back();
        if (c == ".") continue;
        if (c == "..") {
            size_t slash = done.find_last_of('/');
            done.resize(slash == std::string::npos ? 0 : slash);
            continue;
        }
        std::string next = done + "/" + c;
        struct stat st;
        if (lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks) return false;
            char target[PATH_MAX];
            ssize_t n = readlink(next.c_str(), target, sizeof(target));
            if (n <= 0 || static_cast<size_t>(n) >= sizeof(target)) return false;
            std::string t(target, static_cast<size_t>(n));
            if (t[0] == '/') done.clear();
            push(t);
            continue;
        }
        done = next;
    }
    out = done.empty() ? "/" : done;
    return true;
}

static bool IsUnder(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    if (path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || path[root.size()] == '/';
}

bool HostPathInside(const char* root, const char* path) {
    if (host_is_vfs_path(root)) return true;
    std::string r, p;
    return LeadsTo(root, r) && LeadsTo(path, p) && IsUnder(p, r);
}

bool HostSpecialFile(const char* path) {
    struct stat st;
    return !host_is_vfs_path(path) && stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

FILE* OpenHostFile(const char* path, const char* mode, bool* refused) {
    if (refused) *refused = false;
    if (host_is_vfs_path(path)) return fopen_wrap(path, mode);
    const bool update = strchr(mode, '+') != nullptr;
    int flags = update ? O_RDWR : O_WRONLY;
    switch (mode[0]) {
    case 'r': flags = update ? O_RDWR : O_RDONLY; break;
    case 'w': flags |= O_CREAT; break;
    case 'a': flags |= O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    // Without waiting: a FIFO would wait in open(2) for its other end. The file is looked at
    // before anything is cut.
    const int fd = open(path, flags | O_NONBLOCK, 0666);
    if (fd < 0) {
        const int err = errno;
        if (refused) *refused = HostSpecialFile(path);
        errno = err;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
        close(fd);
        if (refused) *refused = true;
        errno = EACCES;
        return nullptr;
    }
    if ((mode[0] == 'w' && ftruncate(fd, 0) != 0) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, mode);
    if (!file) close(fd);
    return file;
}

// ---------------------------------------------------------------------------------------------
// localFile

localFile::localFile(const char* name, FILE* handle) : hostFile(handle) {
    open = true;
    attr = DOS_ATTR_ARCHIVE;
    UpdateDateTimeFromHost();
    SetName(name);
}

bool localFile::Read(uint8_t* data, uint16_t* size) {
    if ((flags & 0xf) == 1) {
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    if (!hostFile) return false;
    if (lastAction == WRITE) Reposition();
    lastAction = READ;
    *size = static_cast<uint16_t>(fread(data, 1, *size, hostFile));
    // Some programs mask IRQ 2 and expect a disk read to unmask it again.
    uint8_t mask = IO_ReadB(0x21);
    if (mask & 0x04) IO_WriteB(0x21, mask & 0xfb);
    return true;
}

// Moves on whenever this machine may have changed the size of a host file behind a handle's
// back: a write or a cut through any handle, a file made anew over an old one or removed. A
// handle in a run of its own writes that finds it unmoved since its last write knows its file's
// size without asking the host (a host program growing the file meanwhile goes unseen).
static uint64_t sizeChanges = 0;

// The stream's size with what it buffered; -1 when it cannot tell.
static long StreamSize(FILE* file) {
    const int fd = fileno(file);
    struct stat st;
    if (fd >= 0 && fflush(file) == 0 && fstat(fd, &st) == 0) return static_cast<long>(st.st_size);
    // A stream of the frontend's file system has no descriptor.
    const long pos = ftell(file);
    if (pos < 0 || fseek(file, 0, SEEK_END) != 0) return -1;
    const long end = ftell(file);
    fseek(file, pos, SEEK_SET);
    return end;
}

bool localFile::Write(const uint8_t* data, uint16_t* size) {
    uint32_t access = flags & 0xf;
    if ((access & 0xb) == 0) {
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    if (!hostFile) return false;
    if (lastAction == READ) fseek(hostFile, ftell(hostFile), SEEK_SET);
    lastAction = WRITE;
    modified = true;
    // A cut works on the stream itself.
    if (*size == 0) CatchUp();
    localDrive* home = drive < DOS_DRIVES ? dynamic_cast<localDrive*>(Drives[drive]) : nullptr;
    const long pos = behind ? runPos : ftell(hostFile);
    const long end = behind && runStamp == sizeChanges ? runEnd : StreamSize(hostFile);
    const bool counted = home && pos >= 0 && end >= 0;
    if (*size == 0) {
        // The file ends where the handle stands: grown that way it takes the clusters up to
        // there as any write does, and grows only when all of them are free.
        uint64_t grown = 0;
        if (counted && pos > end) {
            grown = home->Allotted(static_cast<uint64_t>(pos)) - home->Allotted(static_cast<uint64_t>(end));
            if (grown > home->roomLeft) {
                DOS_SetError(DOSERR_ACCESS_DENIED);
                return false;
            }
        }
        // Drop what the stream buffered first: it may hold bytes beyond the new end.
        fflush(hostFile);
        bool ok = host_ftruncate(hostFile, static_cast<int32_t>(pos)) == 0;
        fseek(hostFile, pos, SEEK_SET);
        ++sizeChanges;
        if (ok && counted && end > pos)
            home->GiveRoom(home->Allotted(static_cast<uint64_t>(end)) - home->Allotted(static_cast<uint64_t>(pos)));
        if (ok && grown) home->roomLeft -= std::min(home->roomLeft, grown);
        return ok;
    }
    uint64_t held = 0;
    if (counted) {
        held = home->Allotted(static_cast<uint64_t>(end));
        // A full disk takes what fits in the file's clusters and the free ones, and reports the
        // shorter count, with no error.
        const uint64_t limit = held + home->roomLeft;
        const uint64_t last = static_cast<uint64_t>(pos) + *size;
        if (last > limit) {
            *size = static_cast<uint16_t>(limit > static_cast<uint64_t>(pos) ? limit - static_cast<uint64_t>(pos) : 0);
            if (*size == 0) return true;
        }
    }
    *size = HostWrite(data, *size);
    ++sizeChanges;
    if (behind && end >= 0) {
        runEnd = std::max(end, pos + static_cast<long>(*size));
        runStamp = sizeChanges;
    }
    if (counted) {
        const uint64_t now = home->Allotted(std::max<uint64_t>(static_cast<uint64_t>(pos) + *size, static_cast<uint64_t>(end)));
        home->roomLeft -= std::min(home->roomLeft, now - held);
    }
    return true;
}

// Writes at the stream's position and returns what the host took. The bytes go to the host at
// once, so that a full disk shows in the count DOS returns instead of at a later flush.
uint16_t localFile::HostWrite(const uint8_t* data, uint16_t size) {
    int fd = fileno(hostFile);
    long pos = behind ? runPos : -1;
    if (!behind && (fd < 0 || (pos = ftell(hostFile)) < 0 || fflush(hostFile) != 0)) {
        // A stream of the frontend's file system has no descriptor: its flush tells.
        size_t n = fwrite(data, 1, size, hostFile);
        return fflush(hostFile) == 0 ? static_cast<uint16_t>(n) : 0;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(pos) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The stream was flushed when the run began and is left alone until it is used again.
    runPos = pos + static_cast<long>(done);
    behind = true;
    return static_cast<uint16_t>(done);
}

void localFile::CatchUp() {
    if (!behind) return;
    fseek(hostFile, runPos, SEEK_SET);
    behind = false;
}

void localFile::Reposition() {
    if (behind)
        CatchUp();
    else
        fseek(hostFile, ftell(hostFile), SEEK_SET);
}

// The host modification time of an open file from a DOS date and time, in local time.
static bool ApplyDosTime(FILE* file, uint16_t dostime, uint16_t dosdate) {
    struct tm local = {};
    local.tm_year = ((dosdate >> 9) & 0x7f) + 1980 - 1900;
    local.tm_mon = ((dosdate >> 5) & 0x0f) - 1;
    local.tm_mday = dosdate & 0x1f;
    local.tm_hour = (dostime >> 11) & 0x1f;
    local.tm_min = (dostime >> 5) & 0x3f;
    local.tm_sec = (dostime & 0x1f) * 2;
    local.tm_isdst = -1;
    time_t when = mktime(&local);
    int fd = fileno(file);
    if (when == static_cast<time_t>(-1) || fd < 0) return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    return fflush(file) == 0 && futimens(fd, times) == 0;
}

bool localFile::SetDateTime(uint16_t newtime, uint16_t newdate) {
    if (!hostFile || readOnlyMedium || !ApplyDosTime(hostFile, newtime, newdate)) return false;
    time = newtime;
    date = newdate;
    dateSet = true;
    return true;
}

bool localFile::Seek(uint32_t* pos, uint32_t type) {
    int seektype;
    switch (type) {
    case DOS_SEEK_SET: seektype = SEEK_SET; break;
    case DOS_SEEK_CUR: seektype = SEEK_CUR; break;
    case DOS_SEEK_END: seektype = SEEK_END; break;
    default: return false;
    }
    if (!hostFile) return false;
    long offset = static_cast<int32_t>(*pos);
    // From where a run of writes left the file, not where the stream still stands.
    if (behind && seektype == SEEK_CUR) {
        offset += runPos;
        seektype = SEEK_SET;
    }
    // A refused seek (before the start) keeps the position.
    if (fseek(hostFile, offset, seektype) != 0) {
        DOS_SetError(DOSERR_ACCESS_DENIED);
        lastAction = NONE;
        return false;
    }
    behind = false;
    *pos = static_cast<uint32_t>(ftell(hostFile));
    lastAction = NONE;
    return true;
}

bool localFile::Close() {
    bool ok = true;
    if (ref_count == 1) {
        // A write after the date was set moved the host time on; the set date is what stays.
        if (hostFile && dateSet) ApplyDosTime(hostFile, time, date);
        // The host stamped the file with its own time; a fixed clock's runs give the same times.
        else if (hostFile && modified && CLOCK_Fixed()) ApplyDosTime(hostFile, DOS_PackNowTime(), DOS_PackNowDate());
        // A file deleted while open held its clusters until now; the last handle on it gives
        // them back.
        struct stat st;
        const int fd = hostFile ? fileno(hostFile) : -1;
        const bool orphan = fd >= 0 && fflush(hostFile) == 0 && fstat(fd, &st) == 0 && st.st_nlink == 0 &&
                            !localDrive::HeldOpen(st, this);
        if (hostFile) ok = fclose(hostFile) == 0;
        if (orphan && drive < DOS_DRIVES)
            if (localDrive* home = dynamic_cast<localDrive*>(Drives[drive]))
                home->GiveRoom(static_cast<uint64_t>(st.st_size));
        hostFile = nullptr;
        behind = false;
        open = false;
        if (!ok) DOS_SetError(DOSERR_ACCESS_DENIED);
    }
    return ok;
}

uint16_t localFile::GetInformation() {
    return readOnlyMedium ? 0x40 : 0;
}

bool localFile::UpdateDateTimeFromHost() {
    if (!open) return false;
    if (modified && CLOCK_Fixed()) {
        time = DOS_PackNowTime();
        date = DOS_PackNowDate();
        return true;
    }
    time_t mtime = ::time(nullptr);
    struct stat st;
    int fd = hostFile ? fileno(hostFile) : -1;
    if (fd >= 0 && fstat(fd, &st) == 0) mtime = st.st_mtime;
    if (!PackHostTime(mtime, time, date)) {
        time = 1;
        date = 1;
    }
    return true;
}

void localFile::Flush() {
    if (lastAction == WRITE && hostFile) {
        Reposition();
        lastAction = NONE;
    }
}

// ---------------------------------------------------------------------------------------------
// localDrive

localDrive::localDrive(const char* startdir, uint16_t bytes_sector, uint8_t sectors_cluster,
                       uint16_t total_clusters, uint16_t free_clusters, uint8_t mediaid)
    : searchDirs(DOS_Drive_Cache::kMaxOpenDirs),
      bytesPerSector(bytes_sector),
      sectorsPerCluster(sectors_cluster),
      totalClusters(total_clusters),
      freeClusters(free_clusters),
      mediaByte(mediaid),
      searchDots(DOS_Drive_Cache::kMaxOpenDirs, 0),
      roomTotal(static_cast<uint64_t>(bytes_sector) * sectors_cluster * free_clusters),
      roomLeft(roomTotal) {
    CopyBounded(hostDir, startdir, kPath - 1);
    size_t len = strlen(hostDir);
    // The root ends in a separator, so that no sibling folder shares its prefix.
    if (len == 0 || hostDir[len - 1] != '/') strcat(hostDir, "/");
    snprintf(infoText, sizeof(infoText), "local directory %.239s", hostDir);
    cache.SetBaseDir(hostDir);
}

uint8_t localDrive::DriveIndex() const {
    for (uint8_t i = 0; i < DOS_DRIVES; ++i)
        if (Drives[i] == this) return i;
    return DOS_DRIVES;
}

bool localDrive::BasePath(const char* dosname, char* out) {
    if (HasDotComponent(dosname)) {
        DOS_SetError(DOSERR_PATH_NOT_FOUND);
        return false;
    }
    if (strlen(hostDir) + strlen(dosname) >= kPath) {
        DOS_SetError(DOSERR_PATH_NOT_FOUND);
        return false;
    }
    strcpy(out, hostDir);
    strcat(out, dosname);
    strreplace(out, '\\', '/');
    return true;
}

bool localDrive::HostPath(const char* dosname, char* out, bool expand) {
    if (!BasePath(dosname, out)) return false;
    if (expand) cache.ExpandName(out);
    // An expansion that does not fit comes back empty: the path is refused, never shortened.
    if (!out[0] || HasDotComponent(out + strlen(hostDir))) {
        DOS_SetError(DOSERR_PATH_NOT_FOUND);
        return false;
    }
    // A symbolic link inside the folder must not lead out of it.
    if (!HostPathInside(hostDir, out)) {
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    return true;
}

void localDrive::FlushOpenFiles(const char* name) {
    uint8_t drive = DriveIndex();
    for (unsigned i = 0; i < DOS_FILES; ++i) {
        if (!Files[i] || !Files[i]->IsOpen() || Files[i]->drive != drive || !Files[i]->IsName(name)) continue;
        if (localFile* lf = dynamic_cast<localFile*>(Files[i])) lf->Flush();
    }
}

const char* localDrive::HostOpenMode(uint32_t flags) {
    const uint32_t access = flags & 0xf;
    if (access > 4 || access == 3) {
        DOS_SetError(DOSERR_ACCESS_CODE_INVALID);
        return nullptr;
    }
    return kOpenModes[access];
}

bool localDrive::FileOpen(DOS_File** file, const char* name, uint32_t flags) {
    const char* mode = HostOpenMode(flags);
    if (!mode) return false;
    char newname[kPath];
    if (!HostPath(name, newname)) return false;
    FlushOpenFiles(name);
    bool refused = false;
    FILE* hand = OpenHostFile(newname, mode, &refused);
    if (!hand) {
        if (refused) {
            DOS_SetError(DOSERR_ACCESS_DENIED);
            return false;
        }
        if (flags & 0xf) {
            FILE* probe = OpenHostFile(newname, "rb");
            if (probe) {
                fclose(probe);
                LOG(Drives, Debug, "Warning: file %s exists and failed to open in write mode.\nPlease Remove write-protection", newname);
            }
        }
        return false;
    }
    localFile* lf = new localFile(name, hand);
    lf->flags = flags;
    *file = lf;
    return true;
}

bool localDrive::FileCreate(DOS_File** file, const char* name, uint16_t /*attributes*/) {
    char newname[kPath], basename[kPath];
    if (!BasePath(name, basename) || !HostPath(name, newname)) return false;
    bool refused = false;
    FILE* probe = OpenHostFile(newname, "rb+", &refused);
    bool existing = probe != nullptr;
    if (probe) fclose(probe);
    if (refused) {
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    if (existing) GiveRoomOf(newname);
    FILE* hand = OpenHostFile(newname, "wb+", &refused);
    if (!hand) {
        if (refused) {
            DOS_SetError(DOSERR_ACCESS_DENIED);
            return false;
        }
        LOG(Drives, Debug, "Warning: file creation failed: %s", newname);
        return false;
    }
    if (!existing) cache.AddEntry(basename, true);
    localFile* lf = new localFile(name, hand);
    lf->flags = 2;  // read and write
    lf->modified = true;
    *file = lf;
    return true;
}

bool localDrive::FileUnlink(const char* name) {
    char newname[kPath], basename[kPath];
    if (!BasePath(name, basename) || !HostPath(name, newname)) return false;
    struct stat st;
    const bool found = host_stat(newname, &st) == 0;
    if (host_unlink(newname) != 0) {
        if (!found) {
            DOS_SetError(DOSERR_FILE_NOT_FOUND);
            return false;
        }
        if (!UnlinkHeldOpen(name, newname)) return false;
    }
    if (found && !HeldOpen(st)) GiveRoom(static_cast<uint64_t>(st.st_size));
    cache.DeleteEntry(basename);
    return true;
}

bool localDrive::HeldOpen(const struct stat& st, const DOS_File* except) {
    for (unsigned i = 0; i < DOS_FILES; ++i) {
        const localFile* lf = dynamic_cast<const localFile*>(Files[i]);
        if (!lf || lf == except || !lf->hostFile) continue;
        struct stat other;
        const int fd = fileno(lf->hostFile);
        if (fd >= 0 && fstat(fd, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino) return true;
    }
    return false;
}

void localDrive::GiveRoom(uint64_t size) {
    ++sizeChanges;
    const uint64_t back = Allotted(size);
    roomLeft = roomTotal - roomLeft > back ? roomLeft + back : roomTotal;
}

void localDrive::GiveRoomOf(const char* host) {
    struct stat st;
    if (host_stat(host, &st) == 0 && st.st_size > 0) GiveRoom(static_cast<uint64_t>(st.st_size));
}

bool localDrive::UnlinkHeldOpen(const char* name, const char* host) {
    FILE* probe = OpenHostFile(host, "rb+");
    if (!probe) {
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    fclose(probe);
    // Held open by the machine: close this drive's handles of that name and try again.
    uint8_t drive = DriveIndex();
    bool found = false;
    for (unsigned i = 0; i < DOS_FILES; ++i) {
        DOS_File* f = Files[i];
        if (!f || f->drive != drive || !f->IsName(name)) continue;
        found = true;
        for (unsigned round = 0; round < DOS_FILES && f->IsOpen() && f->ref_count > 0; ++round) {
            f->Close();
            if (f->RemoveRef() <= 0) break;
        }
    }
    if (found && host_unlink(host) == 0) return true;
    DOS_SetError(DOSERR_ACCESS_DENIED);
    return false;
}

bool localDrive::FindFirst(const char* dir, DOS_DTA& dta, bool fcb_findfirst) {
    char tempDir[kPath], expanded[kPath];
    if (!BasePath(dir, tempDir) || !HostPath(dir, expanded)) {
        DOS_SetError(DOSERR_PATH_NOT_FOUND);
        return false;
    }
    if (mediaByte == 0xF0) EmptyCache();
    size_t len = strlen(tempDir);
    if (len && tempDir[len - 1] != '/') {
        if (len + 1 >= kPath) {
            DOS_SetError(DOSERR_PATH_NOT_FOUND);
            return false;
        }
        strcat(tempDir, "/");
    }
    struct stat st;
    if (dir[0] && (host_stat(expanded, &st) != 0 || !S_ISDIR(st.st_mode))) {
        DOS_SetError(DOSERR_PATH_NOT_FOUND);
        return false;
    }
    uint16_t id;
    if (!cache.FindFirst(tempDir, id)) {
        DOS_SetError(DOSERR_PATH_NOT_FOUND);
        return false;
    }
    searchDirs[id] = tempDir;
    // A subdirectory lists "." and ".." first, as DOS does; they are never looked up on the host.
    searchDots[id] = dir[0] ? 2 : 0;
    dta.SetDirID(id);

    uint8_t sAttr;
    char pattern[DOS_NAMELENGTH_ASCII];
    dta.GetSearchParams(sAttr, pattern);
    if (isRemote() && isRemovable()) {
        if (sAttr == DOS_ATTR_VOLUME) {
            dta.SetResult(cache.GetLabel(), 0, 0, 0, DOS_ATTR_VOLUME);
            return true;
        }
    } else if (sAttr == DOS_ATTR_VOLUME) {
        if (!cache.GetLabel()[0]) {
            DOS_SetError(DOSERR_NO_MORE_FILES);
            return false;
        }
        dta.SetResult(cache.GetLabel(), 0, 0, 0, DOS_ATTR_VOLUME);
        return true;
    } else if ((sAttr & DOS_ATTR_VOLUME) && dir[0] == 0 && !fcb_findfirst) {
        if (WildFileCmp(cache.GetLabel(), pattern)) {
            dta.SetResult(cache.GetLabel(), 0, 0, 0, DOS_ATTR_VOLUME);
            return true;
        }
    }
    return FindNext(dta);
}

bool localDrive::NextSearch(DOS_DTA& dta, uint8_t& srch_attr, char* srch_pattern, uint16_t& id) {
    dta.GetSearchParams(srch_attr, srch_pattern);
    id = dta.GetDirID();
    if (id >= DOS_Drive_Cache::kMaxOpenDirs) {
        DOS_SetError(DOSERR_NO_MORE_FILES);
        return false;
    }
    return true;
}

bool localDrive::FindDotEntry(DOS_DTA& dta, uint16_t id, uint8_t srch_attr, const char* srch_pattern) {
    while (searchDots[id] > 0) {
        const char* dot = searchDots[id] == 2 ? "." : "..";
        searchDots[id]--;
        if ((srch_attr & DOS_ATTR_DIRECTORY) && WildFileCmp(dot, srch_pattern)) {
            dta.SetResult(dot, 0, 0, 0, DOS_ATTR_DIRECTORY);
            return true;
        }
    }
    return false;
}

bool localDrive::SetHostResult(DOS_DTA& dta, char* entname, const struct stat& st, uint8_t srch_attr) {
    uint8_t find_attr = S_ISDIR(st.st_mode) ? DOS_ATTR_DIRECTORY : DOS_ATTR_ARCHIVE;
    if ((find_attr & DOS_ATTR_DIRECTORY) && !(srch_attr & DOS_ATTR_DIRECTORY)) return false;
    upcase(entname);
    uint16_t find_date = 4, find_time = 6;
    PackHostTime(st.st_mtime, find_time, find_date);
    dta.SetResult(entname, static_cast<uint32_t>(st.st_size), find_date, find_time, find_attr);
    return true;
}

bool localDrive::FindNext(DOS_DTA& dta) {
    uint8_t srch_attr;
    char srch_pattern[DOS_NAMELENGTH_ASCII];
    uint16_t id;
    if (!NextSearch(dta, srch_attr, srch_pattern, id)) return false;
    if (FindDotEntry(dta, id, srch_attr, srch_pattern)) return true;
    char* dir_ent;
    char full_name[kPath];
    while (cache.FindNext(id, dir_ent)) {
        if (!WildFileCmp(dir_ent, srch_pattern)) continue;
        const std::string& base = searchDirs[id];
        if (base.size() + strlen(dir_ent) >= kPath) continue;
        strcpy(full_name, base.c_str());
        strcat(full_name, dir_ent);
        char entname[DOS_NAMELENGTH_ASCII];
        CopyBounded(entname, dir_ent, sizeof(entname));
        struct stat st;
        if (!StatFound(full_name, st)) continue;
        if (SetHostResult(dta, entname, st, srch_attr)) return true;
    }
    DOS_SetError(DOSERR_NO_MORE_FILES);
    return false;
}

bool localDrive::StatFound(const char* full_name, struct stat& st) {
    return host_stat(cache.GetExpandName(full_name), &st) == 0;
}

bool localDrive::GetFileAttr(const char* name, uint16_t* attr) {
    char newname[kPath];
    if (!HostPath(name, newname)) return false;
    struct stat st;
    if (host_stat(newname, &st) != 0) {
        *attr = 0;
        return false;
    }
    *attr = S_ISDIR(st.st_mode) ? (DOS_ATTR_DIRECTORY | DOS_ATTR_ARCHIVE) : DOS_ATTR_ARCHIVE;
    return true;
}

bool localDrive::MakeDir(const char* dir) {
    char newdir[kPath], basename[kPath];
    if (!BasePath(dir, basename) || !HostPath(dir, newdir)) return false;
    if (host_mkdir(newdir) != 0) return false;
    cache.AddEntry(basename, true, true);
    return true;
}

bool localDrive::RemoveDir(const char* dir) {
    char newdir[kPath], basename[kPath];
    if (!dir[0]) return false;
    if (!BasePath(dir, basename) || !HostPath(dir, newdir)) return false;
    if (host_rmdir(newdir) != 0) return false;
    cache.DeleteEntry(basename, true);
    return true;
}

bool localDrive::TestDir(const char* dir) {
    char newdir[kPath];
    if (!HostPath(dir, newdir)) return false;
    size_t len = strlen(newdir);
    if (len > 1 && newdir[len - 1] == '/') newdir[len - 1] = 0;
    struct stat st;
    if (host_stat(newdir, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return host_access(newdir) == 0;
}

bool localDrive::Rename(const char* oldname, const char* newname) {
    char newold[kPath], newnew[kPath], baseold[kPath], basenew[kPath];
    if (!BasePath(oldname, baseold) || !HostPath(oldname, newold)) return false;
    if (!BasePath(newname, basenew) || !HostPath(newname, newnew)) return false;
    if (host_rename(newold, newnew) != 0) return false;
    // The other entries of both directories keep their short names.
    struct stat st;
    bool isDir = host_stat(newnew, &st) == 0 && S_ISDIR(st.st_mode);
    cache.DeleteEntry(baseold, isDir);
    cache.AddEntry(basenew, true, isDir);
    return true;
}

bool localDrive::AllocationInfo(uint16_t* bytes_sector, uint8_t* sectors_cluster, uint16_t* total_clusters,
                                uint16_t* free_clusters) {
    *bytes_sector = bytesPerSector;
    *sectors_cluster = sectorsPerCluster;
    *total_clusters = totalClusters;
    // What the guest's files took is no longer free; the total stays as mounted.
    const uint64_t cluster = ClusterBytes();
    *free_clusters = cluster ? static_cast<uint16_t>(std::min<uint64_t>(freeClusters, roomLeft / cluster)) : freeClusters;
    return true;
}

bool localDrive::FileExists(const char* name) {
    char newname[kPath];
    if (!HostPath(name, newname)) return false;
    struct stat st;
    if (host_stat(newname, &st) != 0) return false;
    return !S_ISDIR(st.st_mode);
}

bool localDrive::FileStat(const char* name, FileStat_Block* const stat_block) {
    char newname[kPath];
    if (!HostPath(name, newname)) return false;
    struct stat st;
    if (host_stat(newname, &st) != 0) return false;
    PackHostTime(st.st_mtime, stat_block->time, stat_block->date);
    stat_block->size = static_cast<uint32_t>(st.st_size);
    return true;
}

int localDrive::UnMount() {
    delete this;
    return 0;
}

FILE* localDrive::GetSystemFilePtr(const char* name, const char* type) {
    char newname[kPath];
    if (!HostPath(name, newname)) return nullptr;
    return OpenHostFile(newname, type);
}

bool localDrive::HostStat(const char* name, struct stat& st) {
    char newname[kPath];
    return HostPath(name, newname) && host_stat(newname, &st) == 0;
}

bool localDrive::GetSystemFilename(char* sysName, const char* dosName) {
    // Whoever asks opens the file: a FIFO or a device would hold it.
    if (!HostPath(dosName, sysName) || HostSpecialFile(sysName)) {
        sysName[0] = 0;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// cdromDrive

cdromDrive::cdromDrive(char letter, const char* startdir, uint16_t bytes_sector, uint8_t sectors_cluster,
                       uint16_t total_clusters, uint16_t free_clusters, uint8_t mediaid, int& error)
    : localDrive(startdir, bytes_sector, sectors_cluster, total_clusters, free_clusters, mediaid),
      driveLetter(letter) {
    error = MSCDEX_AddDrive(letter, startdir, subUnit);
    snprintf(infoText, sizeof(infoText), "CDRom %.249s", hostDir);
    char name[32];
    if (MSCDEX_GetVolumeName(subUnit, name)) cache.SetLabel(name, true, true);
}

bool cdromDrive::FileOpen(DOS_File** file, const char* name, uint32_t flags) {
    if ((flags & 0xf) == 1) {
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    if ((flags & 0xf) == 2) flags &= ~2u;
    bool ok = localDrive::FileOpen(file, name, flags);
    if (ok) static_cast<localFile*>(*file)->FlagReadOnlyMedium();
    return ok;
}

bool cdromDrive::FileCreate(DOS_File**, const char*, uint16_t) {
    DOS_SetError(DOSERR_ACCESS_DENIED);
    return false;
}
bool cdromDrive::FileUnlink(const char*) {
    DOS_SetError(DOSERR_ACCESS_DENIED);
    return false;
}
bool cdromDrive::RemoveDir(const char*) {
    DOS_SetError(DOSERR_ACCESS_DENIED);
    return false;
}
bool cdromDrive::MakeDir(const char*) {
    DOS_SetError(DOSERR_ACCESS_DENIED);
    return false;
}
bool cdromDrive::Rename(const char*, const char*) {
    DOS_SetError(DOSERR_ACCESS_DENIED);
    return false;
}

bool cdromDrive::GetFileAttr(const char* name, uint16_t* attr) {
    bool ok = localDrive::GetFileAttr(name, attr);
    if (ok) *attr |= DOS_ATTR_READ_ONLY;
    return ok;
}

bool cdromDrive::FindFirst(const char* dir, DOS_DTA& dta, bool fcb_findfirst) {
    if (MSCDEX_HasMediaChanged(subUnit)) {
        EmptyCache();
        char name[32];
        if (MSCDEX_GetVolumeName(subUnit, name)) cache.SetLabel(name, true, true);
    }
    return localDrive::FindFirst(dir, dta, fcb_findfirst);
}

bool cdromDrive::SetDir(const char* path) {
    if (MSCDEX_HasMediaChanged(subUnit)) {
        EmptyCache();
        char name[32];
        if (MSCDEX_GetVolumeName(subUnit, name)) cache.SetLabel(name, true, true);
    }
    return localDrive::SetDir(path);
}

int cdromDrive::UnMount() {
    if (MSCDEX_RemoveDrive(driveLetter)) {
        delete this;
        return 0;
    }
    return 2;
}
