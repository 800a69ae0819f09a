// Overlay drive: a host folder that is never written, merged with a second folder that takes
// every change. Deletions of base items are recorded by marker files in the overlay, so a new
// drive over the same two folders shows the same view.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "drives/drive_files.h"
#include "machine/cross.h"
#include "machine/logging.h"
#include "machine/support.h"

// Host and DOS paths in this code are built in buffers of this size, terminator included, so a
// length check against it uses >=.
static const size_t kPath = DOS_Drive_Cache::kPathSize;
static const char kMarkerContents[] = "empty";

// Names compare byte for byte, case included, so the lists work only when a name is entered and
// looked up in one spelling.
static bool Contains(const std::vector<std::string>& list, const char* name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}
static void AddUnique(std::vector<std::string>& list, const char* name) {
    if (!Contains(list, name)) list.emplace_back(name);
}
static void RemoveFirst(std::vector<std::string>& list, const char* name) {
    auto it = std::find(list.begin(), list.end(), name);
    if (it != list.end()) list.erase(it);
}

static bool IsDirectory(const char* path) {
    struct stat st;
    return host_stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

static bool Exists(const char* path, struct stat* st = nullptr) {
    struct stat tmp;
    return host_stat(path, st ? st : &tmp) == 0;
}

// When the path cannot be resolved, for example because it does not exist yet, the path comes back
// as given, so callers always have a string to compare.
static std::string RealPathOf(const char* path) {
    char resolved[PATH_MAX];
    if (host_is_vfs_path(path) || !realpath(path, resolved)) return std::string(path);
    return std::string(resolved);
}

// Compares the block with itself shifted by one byte: if the first byte is 0 and each byte equals
// the next, all are 0. For 0, 0, 5 the second comparison, 0 with 5, fails. An empty block counts
// as zero.
static bool AllZero(const uint8_t* data, size_t size) {
    return size == 0 || (data[0] == 0 && memcmp(data, data + 1, size - 1) == 0);
}

// Copies src from its start into dst, which is empty, keeping the holes of a sparse file: only
// the runs the host says hold data are read, and blocks of zeros in them are passed over, so a
// large sparse file costs the save folder no more than it holds. False on any read or write
// failure.
static bool CopyStream(FILE* src, FILE* dst) {
    uint8_t buffer[32768];
    if (fseek(src, 0, SEEK_SET) != 0) return false;
    // A stream without a descriptor gives -1 here; the code below then falls back to seeking and
    // reading through the stream itself.
    const int fd = fileno(src);
    struct stat st;
    off_t size;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        size = st.st_size;
    } else {
        if (fseeko(src, 0, SEEK_END) != 0 || (size = ftello(src)) < 0 || fseeko(src, 0, SEEK_SET) != 0) return false;
    }
    off_t pos = 0;
    while (pos < size) {
        // Without hole support these defaults stand and the whole rest of the file is treated as
        // one data run.
        off_t data = pos, hole = size;
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
        if (fd >= 0) {
            data = lseek(fd, pos, SEEK_DATA);
            // On any other error the search is given up and everything from pos is read as data,
            // which costs time but loses nothing.
            if (data < 0) data = errno == ENXIO ? size : pos;  // ENXIO: only a hole is left
            if (data >= size) break;
            hole = lseek(fd, data, SEEK_HOLE);
            if (hole < 0 || hole > size) hole = size;
        }
#endif
        for (off_t at = data; at < hole;) {
            // A run is read in blocks of at most 32768 bytes: 40000 bytes left give 32768, then
            // 7232.
            const size_t want = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(sizeof(buffer)), hole - at));
            ssize_t got;
            if (fd >= 0) {
                // pread takes its own offset, so neither the descriptor's position nor the one
                // left by lseek matters. A read interrupted by a signal is repeated.
                do got = pread(fd, buffer, want, at);
                while (got < 0 && errno == EINTR);
            } else {
                got = fseeko(src, at, SEEK_SET) == 0 ? static_cast<ssize_t>(fread(buffer, 1, want, src)) : -1;
                if (got == 0 && ferror(src)) got = -1;
            }
            if (got < 0) return false;
            if (got == 0) {
                // The file ended early (cut meanwhile): the copy ends there too.
                size = at;
                break;
            }
            // A skipped block leaves a gap in dst that reads back as zeros, either because a later
            // write lands beyond it or because the length is set at the end.
            if (!AllZero(buffer, static_cast<size_t>(got))) {
                if (fseeko(dst, at, SEEK_SET) != 0) return false;
                if (fwrite(buffer, 1, static_cast<size_t>(got), dst) != static_cast<size_t>(got)) return false;
            }
            // Advances by what was read, not by what was asked for, so a short read is continued
            // at the right offset.
            at += got;
        }
        // After an early end size lies below hole, so this step ends the outer loop as well.
        pos = hole;
    }
    // The stream is read from its start again, whatever the descriptor's position.
    fseek(src, 0, SEEK_SET);
    // Buffered bytes go out before the length is set, so a write that fails only now is still
    // reported.
    if (fflush(dst) != 0) return false;
    // The copy ends where the original does, also when that is in a hole.
    const int out = fileno(dst);
    // This also lengthens the file: if the last data ends at 60000 and size is 100000, the
    // remaining 40000 bytes become a hole.
    if (out >= 0) return ftruncate(out, size) == 0;
    if (size <= 0) return true;
    if (fseeko(dst, 0, SEEK_END) != 0) return false;
    const off_t end = ftello(dst);
    if (end < 0) return false;
    // Without a descriptor the file is lengthened by one zero byte at its last position: with end
    // 65536 and size 100000 the byte goes to offset 99999.
    if (end < size && (fseeko(dst, size - 1, SEEK_SET) != 0 || fputc(0, dst) == EOF)) return false;
    return fflush(dst) == 0;
}

// ---------------------------------------------------------------------------------------------
// OverlayFile

OverlayFile* ccc(DOS_File* file) {
    // Turns a plain localFile into an OverlayFile that takes over its stream, flags and reference
    // count. The argument is deleted, so the caller must use only the returned object. in_overlay
    // is left for the caller to set.
    localFile* l = dynamic_cast<localFile*>(file);
    if (!l) E_Exit("overlay input file is not a localFile");
    OverlayFile* ret = new OverlayFile(l->GetName(), l->hostFile);
    ret->flags = l->flags;
    ret->ref_count = l->ref_count;
    // The stream now belongs to ret; clearing the pointer before the delete keeps two objects from
    // owning it.
    l->hostFile = nullptr;
    delete l;
    return ret;
}

// A handle opened on a base file holds a read-only stream. The first write through it makes the
// overlay copy and swaps the stream; later writes find in_overlay set and go straight on.
bool OverlayFile::Write(const uint8_t* data, uint16_t* size) {
    // The low four bits hold the access mode, 0 read, 1 write, 2 both; the rest are other open
    // flags. 0x42 gives 2, so a copy is made. A read handle gets no copy.
    uint32_t access = flags & 0xf;
    if (!in_overlay && (access == 1 || access == 2)) {
        if (!create_copy()) {
            DOS_SetError(DOSERR_ACCESS_DENIED);
            return false;
        }
        in_overlay = true;
    }
    return localFile::Write(data, size);
}

// A handle without write access on a base file is refused, since setting a date would need a copy
// it may not make. A handle already in the overlay goes straight to the base class.
bool OverlayFile::SetDateTime(uint16_t newtime, uint16_t newdate) {
    // The base file is never changed: its date goes on the overlay copy, made as a write makes it.
    if (!in_overlay) {
        uint32_t access = flags & 0xf;
        if ((access != 1 && access != 2) || !create_copy()) return false;
        in_overlay = true;
    }
    return localFile::SetDateTime(newtime, newdate);
}

// Copies the base file into the overlay under the handle's own name, opens the copy for update and
// puts it in place of hostFile. On failure the old stream stays, at its old position, and the
// handle can still read. The caller sets in_overlay.
bool OverlayFile::create_copy() {
    if (!hostFile) return false;
    long pos = ftell(hostFile);
    if (pos < 0 || drive >= DOS_DRIVES || !Drives[drive]) return false;
    Overlay_Drive* od = dynamic_cast<Overlay_Drive*>(Drives[drive]);
    if (!od) return false;
    const char* dosname = GetName();
    if (!dosname) return false;
    // Succeeds without copying when another handle has already made the copy; this handle then
    // joins that file.
    if (!od->copy_base_to_overlay(dosname, hostFile)) {
        fseek(hostFile, pos, SEEK_SET);
        return false;
    }
    FILE* copy = od->create_file_in_overlay(dosname, "rb+");
    if (!copy) {
        fseek(hostFile, pos, SEEK_SET);
        return false;
    }
    // The old stream is closed only after the new one is open, so a failed open leaves the handle
    // with a working stream.
    fclose(hostFile);
    // The guest must not notice the swap: a handle that stood at byte 300 of the base goes on at
    // byte 300 of the copy.
    fseek(copy, pos, SEEK_SET);
    hostFile = copy;
    // The last read or write belonged to the old stream; nothing has been done on the new one yet.
    lastAction = NONE;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Construction, paths and the lists

Overlay_Drive::Overlay_Drive(const char* startdir, const char* overlay, uint16_t bytes_sector,
                             uint8_t sectors_cluster, uint16_t total_clusters, uint16_t free_clusters,
                             uint8_t mediaid, uint8_t& error)
    : localDrive(startdir, bytes_sector, sectors_cluster, total_clusters, free_clusters, mediaid) {
    // One folder under two spellings is still one folder: compare where the paths lead.
    std::string base = RealPathOf(startdir), over = RealPathOf(overlay);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    while (over.size() > 1 && over.back() == '/') over.pop_back();
    // Reports through error: 2 for the same folder twice, 1 for one absolute and one relative
    // path, 0 for success. On an error the lists are not filled and the drive must not be mounted.
    if (strcmp(startdir, overlay) == 0 || base == over) {
        error = 2;
        return;
    }
    error = 0;
    bool baseAbs = Cross::IsPathAbsolute(startdir), overAbs = Cross::IsPathAbsolute(overlay);
    // Whether the overlay lies inside the base is found by comparing the two paths as text, which
    // needs both in the same form.
    if (baseAbs != overAbs) {
        error = 1;
        return;
    }
    snprintf(overlay_root, sizeof(overlay_root), "%s", overlay);
    size_t len = strlen(overlay_root);
    // Names are appended directly to overlay_root, so it has to end in a slash.
    if (len && overlay_root[len - 1] != '/' && len + 1 < sizeof(overlay_root)) strcat(overlay_root, "/");
    char dirname[kPath] = {};
    convert_overlay_to_DOSname_in_base(dirname);
    len = strlen(dirname);
    if (len && dirname[len - 1] == '\\') dirname[len - 1] = 0;
    overlay_in_base = dirname;
    // Comes last because the scan reads overlay_root and hides overlay_in_base, which both have to
    // be set by then.
    update_cache(true);
}

// Gives the host path in the overlay for a DOS name by replacing the base folder's part of the
// path. With hostDir game/ and overlay_root save/, game/DATA/A.TXT becomes save/DATA/A.TXT. The
// file need not exist. out must hold kPath bytes.
bool Overlay_Drive::OverlayPath(const char* dosname, char* out) {
    // A name whose base counterpart leads out of the base folder is refused on both sides; the
    // overlay spells the name as the base folder does, under the overlay root.
    char scratch[kPath], base[kPath];
    if (!HostPath(dosname, scratch) || !BasePath(dosname, base)) return false;
    const char* rel = base + strlen(hostDir);
    // Equality is refused too, because the terminator needs the last byte.
    if (strlen(overlay_root) + strlen(rel) >= kPath) {
        DOS_SetError(DOSERR_PATH_NOT_FOUND);
        return false;
    }
    strcpy(out, overlay_root);
    strcat(out, rel);
    // Checked on the finished path as well, so that a name leading out of the overlay folder is
    // refused just like one leading out of the base.
    if (!HostPathInside(overlay_root, out)) {
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// Translates a host path relative to the base folder into a DOS name, one component at a time,
// because the cache is asked for a short name by full host path and that path uses the DOS names
// found so far. A component the cache does not know is taken in upper case. False when the result
// would not fit.
bool Overlay_Drive::DOSNameInBase(const std::string& rel, std::string& dosname) {
    dosname.clear();
    size_t start = 0;
    while (start < rel.size()) {
        size_t slash = rel.find('/', start);
        if (slash == std::string::npos) slash = rel.size();
        const std::string component = rel.substr(start, slash - start);
        start = slash + 1;
        // Doubled or trailing slashes give empty components, which are passed over.
        if (component.empty()) continue;
        std::string dospart = dosname;
        std::replace(dospart.begin(), dospart.end(), '\\', '/');
        const std::string host = std::string(hostDir) + dospart + (dospart.empty() ? "" : "/") + component;
        char shortname[DOS_NAMELENGTH_ASCII] = {};
        std::string name;
        if (cache.GetShortName(host.c_str(), shortname)) {
            name = shortname;
        } else {
            name = component;
            upcase(name);
        }
        // The 2 leaves room for a backslash and the terminator.
        if (dosname.size() + name.size() + 2 >= kPath) return false;
        if (!dosname.empty()) dosname += '\\';
        dosname += name;
    }
    return true;
}

// Leaves dirname empty unless the overlay folder lies inside the base folder; otherwise gives its
// DOS name with a trailing backslash. dirname must hold kPath bytes.
void Overlay_Drive::convert_overlay_to_DOSname_in_base(char* dirname) {
    dirname[0] = 0;
    size_t baselen = strlen(hostDir);
    if (strlen(overlay_root) < baselen || strncmp(overlay_root, hostDir, baselen) != 0) return;
    std::string dosname;
    if (!DOSNameInBase(overlay_root + baselen, dosname)) return;
    if (!dosname.empty()) dosname += '\\';
    CopyBounded(dirname, dosname.c_str(), kPath);
}

// The part of path below dir ("" when path is dir itself), or false when path lies elsewhere.
static bool PathBelow(std::string path, std::string dir, std::string& rel) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // With the root as an empty string the slash test below works for it too: /a/b then has its
    // slash at index 0 and gives a/b.
    if (dir == "/") dir.clear();
    if (path.compare(0, dir.size(), dir) != 0) return false;
    if (path.size() == dir.size()) {
        rel.clear();
        return true;
    }
    // Only a whole component counts: /game2/x begins with /game, but the next character is 2, not
    // a slash, so it lies elsewhere.
    if (path[dir.size()] != '/') return false;
    rel = path.substr(dir.size() + 1);
    return true;
}

// True means that the host file belongs to the base folder and must not be opened directly.
// sysName then holds the path to use instead, or is empty when the drive could not supply one, so
// callers have to check both.
bool Overlay_Drive::HostFileInOverlay(const char* host, std::string& sysName) {
    sysName.clear();
    if (host_is_vfs_path(host)) return false;
    // As named and where the links lead: either way into the base folder is the base's file.
    std::string named = host;
    // hostDir is compared as text, so a relative name is first completed with the current
    // directory.
    if (!Cross::IsPathAbsolute(host)) {
        char cwd[kPath];
        if (!getcwd(cwd, sizeof(cwd))) return false;
        named = std::string(cwd) + "/" + host;
    }
    const std::string real = RealPathOf(host);
    std::string rel, ignored;
    const bool below = PathBelow(named, hostDir, rel) || PathBelow(real, RealPathOf(hostDir), rel);
    // The save folder's own files are written in place.
    if (!below || rel.empty() || PathBelow(real, RealPathOf(overlay_root), ignored)) return false;
    std::string dosname;
    char sys[kPath];
    // Asking for the system file name makes an overlay copy if there is none yet, so the path
    // returned can be written to.
    if (DOSNameInBase(rel, dosname) && GetSystemFilename(sys, dosname.c_str())) sysName = sys;
    return true;
}

// The first overlay drive whose base folder holds the file decides. On true, path has been
// replaced and may be empty, which means there is no usable file; on false it is unchanged.
bool OVERLAY_HostFileInOverlay(std::string& path) {
    for (DOS_Drive* drive : Drives) {
        auto* overlay = dynamic_cast<Overlay_Drive*>(drive);
        std::string sysName;
        if (overlay && overlay->HostFileInOverlay(path.c_str(), sysName)) {
            path = sysName;
            return true;
        }
    }
    return false;
}

// Puts an overlay drive in the place of a mounted folder drive, with the same base folder, sizes,
// media byte and, where possible, current directory. Until the new drive has been built without
// error the old one stays mounted.
OverlayMount DRIVES_MountOverlay(char letter, const char* overlayDir, const char* label) {
    // Either case is accepted: d and D both give 3. Anything that is not a letter falls outside
    // the range or finds no drive.
    const int index = toupper(static_cast<unsigned char>(letter)) - 'A';
    if (index < 0 || index >= static_cast<int>(DOS_DRIVES) || !Drives[index]) return OverlayMount::NoBase;
    localDrive* base = dynamic_cast<localDrive*>(Drives[index]);
    // An overlay drive is itself a localDrive and would pass the first cast, so overlays on
    // overlays have to be excluded by name.
    if (!base || dynamic_cast<cdromDrive*>(base) || dynamic_cast<Overlay_Drive*>(base))
        return OverlayMount::IncompatibleBase;
    std::string path = overlayDir;
    if (path.empty() || path.back() != '/') path += '/';
    uint16_t bytes = 0, total = 0, free_clusters = 0;
    uint8_t sectors = 0;
    base->AllocationInfo(&bytes, &sectors, &total, &free_clusters);
    uint8_t error = 0;
    auto* overlay = new Overlay_Drive(base->GetBaseDir(), path.c_str(), bytes, sectors, total, free_clusters,
                                      base->GetMediaByte(), error);
    if (error) {
        delete overlay;
        return error == 1 ? OverlayMount::MixedPaths : error == 2 ? OverlayMount::SameAsBase : OverlayMount::Failed;
    }
    // The old directory is kept only if the merged view has it; it may have been removed in an
    // earlier session.
    if (overlay->TestDir(base->currentDir)) snprintf(overlay->currentDir, sizeof(overlay->currentDir), "%s", base->currentDir);
    overlay->cache.SetLabel(label ? label : base->cache.GetLabel(), false, false);
    // Everything taken from the old drive, its folder, label and current directory, has been read
    // by now; nothing may use base after this.
    delete base;
    Drives[index] = overlay;
    DRIVES_SetMediaId(static_cast<unsigned>(index), overlay->GetMediaByte());
    return OverlayMount::Mounted;
}

// Such directories have no base counterpart, so they can really be removed and are listed without
// consulting the base folder. The root, an empty name, is never one of them.
bool Overlay_Drive::is_dir_only_in_overlay(const char* name) {
    return name && name[0] && Contains(overlay_only_dir_cache, name);
}
void Overlay_Drive::add_DOSdir_to_cache(const char* name) {
    if (!name || !name[0]) return;
    LOG(Drives, Debug, "Adding name to overlay_only_dir_cache %s", name);
    AddUnique(overlay_only_dir_cache, name);
}
void Overlay_Drive::remove_DOSdir_from_cache(const char* name) { RemoveFirst(overlay_only_dir_cache, name); }
void Overlay_Drive::add_DOSname_to_cache(const char* name) { AddUnique(DOSname_cache, name); }
void Overlay_Drive::remove_DOSname_from_cache(const char* name) { RemoveFirst(DOSname_cache, name); }

// Finds exact names only. A file inside a hidden directory is not listed itself, so callers that
// need this also ask check_if_leading_is_deleted.
bool Overlay_Drive::is_deleted_file(const char* name) {
    return name && name[0] && Contains(deleted_files, name);
}

// The marker is written before the name is listed, so when the disk refuses it the file stays
// visible now and after a remount alike. create_on_disk is false when the marker is already there
// or none is wanted.
bool Overlay_Drive::add_deleted_file(const char* name, bool create_on_disk) {
    if (Contains(deleted_files, name)) return true;
    if (create_on_disk && !add_special_file_to_disk(name, "DEL")) return false;
    deleted_files.emplace_back(name);
    return true;
}

// Here create_on_disk asks for the marker to be deleted from disk. If that fails the name stays
// listed, in step with the marker.
bool Overlay_Drive::remove_deleted_file(const char* name, bool create_on_disk) {
    if (!Contains(deleted_files, name)) return true;
    // A directory hidden by its "RMD" marker has no "DEL" marker to delete.
    bool hasMarker = !Contains(deleted_paths, name);
    if (create_on_disk && hasMarker && !remove_special_file_from_disk(name, "DEL")) return false;
    RemoveFirst(deleted_files, name);
    return true;
}

// A hidden directory hides everything below it. With GAME\SAVE hidden, GAME\SAVE\X is hidden as
// well, but GAME\SAVES is not, because the character after the prefix is S and not a backslash.
bool Overlay_Drive::is_deleted_path(const char* name) {
    if (!name || !name[0]) return false;
    size_t len = strlen(name);
    for (const std::string& p : deleted_paths) {
        if (len < p.size() || strncmp(name, p.c_str(), p.size()) != 0) continue;
        if (len == p.size() || name[p.size()] == '\\') return true;
    }
    return false;
}

// A path already covered by a hidden parent needs no marker of its own. An empty name is accepted
// and ignored, which the cache update relies on when the overlay lies outside the base.
bool Overlay_Drive::add_deleted_path(const char* name, bool create_on_disk) {
    if (!name || !name[0] || is_deleted_path(name)) return true;
    if (create_on_disk && !add_special_file_to_disk(name, "RMD")) return false;
    deleted_paths.emplace_back(name);
    // Listed as a file too, so that lookups by exact name miss the directory; no second marker is
    // written, since RMD already records it.
    add_deleted_file(name, false);
    return true;
}

// Brings back only the directory itself. Names below it that have their own markers stay hidden.
bool Overlay_Drive::remove_deleted_path(const char* name, bool create_on_disk) {
    if (!Contains(deleted_paths, name)) return true;
    if (create_on_disk && !remove_special_file_from_disk(name, "RMD")) return false;
    RemoveFirst(deleted_paths, name);
    RemoveFirst(deleted_files, name);
    return true;
}

// Looking at the direct parent is enough, since is_deleted_path also finds hidden directories
// further up. A name in the root has no parent that could be hidden.
bool Overlay_Drive::check_if_leading_is_deleted(const char* name) {
    const char* slash = strrchr(name, '\\');
    if (!slash) return false;
    std::string leading(name, static_cast<size_t>(slash - name));
    return is_deleted_path(leading.c_str());
}

std::string Overlay_Drive::create_filename_of_special_operation(const char* dos_filename, const char* operation) {
    std::string name(dos_filename);
    size_t slash = name.find_last_of('\\');
    size_t at = slash == std::string::npos ? 0 : slash + 1;
    name.insert(at, marker_prefix + "_" + operation + "_");
    return name;
}

bool Overlay_Drive::add_special_file_to_disk(const char* dos_filename, const char* operation) {
    std::string rel = create_filename_of_special_operation(dos_filename, operation);
    char host[kPath];
    if (!OverlayPath(rel.c_str(), host)) return false;
    FILE* f = OpenHostFile(host, "wb+");
    if (!f) {
        // The first attempt fails when the base has the directory and the overlay does not yet;
        // the folders are then made and the open is repeated.
        Sync_leading_dirs(dos_filename);
        f = OpenHostFile(host, "wb+");
    }
    if (!f) {
        LOG(Drives, Debug, "Failed creation of %s", host);
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    // Writes the five letters without the terminator. Only the marker's name is ever evaluated
    // here, never its contents.
    bool ok = fwrite(kMarkerContents, 1, 5, f) == 5;
    ok = (fclose(f) == 0) && ok;
    if (!ok) {
        // Even a half-written marker would hide the file at the next scan, because the name alone
        // counts, so it is removed.
        host_unlink(host);
        LOG(Drives, Debug, "Failed creation of %s", host);
        DOS_SetError(DOSERR_ACCESS_DENIED);
    }
    return ok;
}

bool Overlay_Drive::remove_special_file_from_disk(const char* dos_filename, const char* operation) {
    std::string rel = create_filename_of_special_operation(dos_filename, operation);
    char host[kPath];
    if (!OverlayPath(rel.c_str(), host)) return false;
    // A marker that is already gone counts as removed; only one that is still there after the
    // attempt is a failure.
    if (host_unlink(host) != 0 && Exists(host)) {
        LOG(Drives, Debug, "Failed removal of %s", host);
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// Mirrors the parent directories of a name from the base into the overlay, outermost first: for
// A\B\C.TXT it handles A, then A\B. The last component is not touched.
bool Overlay_Drive::Sync_leading_dirs(const char* dos_filename) {
    const char* p = dos_filename;
    while ((p = strchr(p, '\\')) != nullptr) {
        std::string leading(dos_filename, static_cast<size_t>(p - dos_filename));
        ++p;
        char base[kPath];
        if (!BasePath(leading.c_str(), base)) return false;
        const char* expanded = cache.GetExpandName(base);
        // A directory that the base lacks is passed over: it is not this method's task to invent
        // one.
        if (!IsDirectory(expanded)) continue;
        char over[kPath];
        if (!OverlayPath(leading.c_str(), over)) return false;
        struct stat st;
        if (host_stat(over, &st) != 0) {
            if (host_mkdir(over) != 0) return false;
            // Only folders made right here are noted, so the scope never removes one that was
            // there before.
            if (OverlayCopyScope* scope = OverlayCopyScope::Current()) scope->NotedFolder(this, over);
        } else if (!S_ISDIR(st.st_mode)) {
            return false;
        }
    }
    return true;
}

// Opens first and creates parent folders only if that fails, which saves the work in the usual
// case. A refused file is not tried again, since new folders would not change that.
FILE* Overlay_Drive::create_file_in_overlay(const char* dos_filename, const char* mode) {
    char host[kPath];
    if (!OverlayPath(dos_filename, host)) return nullptr;
    bool refused = false;
    FILE* f = OpenHostFile(host, mode, &refused);
    if (!f && !refused && strchr(dos_filename, '\\')) {
        Sync_leading_dirs(dos_filename);
        f = OpenHostFile(host, mode, &refused);
    }
    if (refused) DOS_SetError(DOSERR_ACCESS_DENIED);
    return f;
}

// Copies an open base file into the overlay under the given name, which may differ from the base
// file's own, as Rename uses it. The stream stays open and belongs to the caller.
bool Overlay_Drive::copy_base_to_overlay(const char* name, FILE* base) {
    char final_path[kPath];
    if (!OverlayPath(name, final_path)) return false;
    // Another handle made the copy already: it is newer than the base and must stay.
    if (Exists(final_path)) return true;
    // The copy grows under a temporary name and is renamed when complete, so a broken copy never
    // hides the base file. A leftover also carries the marker prefix, and the scan ignores it
    // because TMP is neither DEL nor RMD.
    std::string tmpname = create_filename_of_special_operation(name, "TMP");
    FILE* tmp = create_file_in_overlay(tmpname.c_str(), "wb");
    if (!tmp) return false;
    char tmp_path[kPath];
    if (!OverlayPath(tmpname.c_str(), tmp_path)) {
        fclose(tmp);
        return false;
    }
    bool ok = CopyStream(base, tmp);
    // fclose writes the last buffered bytes, so its result counts and it has to come before the
    // rename.
    ok = (fclose(tmp) == 0) && ok;
    if (!ok || host_rename(tmp_path, final_path) != 0) {
        host_unlink(tmp_path);
        return false;
    }
    char basepath[kPath];
    if (BasePath(name, basepath)) cache.AddEntry(basepath, true);
    add_DOSname_to_cache(name);
    // Reached only when the copy was made by this call; one that existed before is not noted and
    // therefore not dropped with the scope.
    if (OverlayCopyScope* scope = OverlayCopyScope::Current()) scope->Noted(this, name);
    return true;
}

// Removes an overlay copy made within an OverlayCopyScope. The tests run in order and stop at the
// first that applies: a copy that is missing or still held open by a handle is left alone.
void Overlay_Drive::DropCopy(const char* name) {
    char over[kPath];
    struct stat st;
    if (!OverlayPath(name, over) || host_stat(over, &st) != 0 || HeldOpen(st) || host_unlink(over) != 0) return;
    // The base file stands for the name again.
    remove_DOSname_from_cache(name);
}

// The innermost scope now alive, or null. Each scope remembers the one around it, so scopes must
// end in the reverse order of their creation.
OverlayCopyScope* OverlayCopyScope::current = nullptr;

OverlayCopyScope::OverlayCopyScope() : outer(current) { current = this; }

// Unless the scope was marked as kept, takes back the copies and then the folders noted in it.
// Copies go first, because a folder can only be removed once it is empty.
OverlayCopyScope::~OverlayCopyScope() {
    current = outer;
    if (kept) return;
    for (auto& copy : made)
        for (DOS_Drive* drive : Drives)
            if (drive == copy.first) {
                // The noted drive may have been unmounted meanwhile. Its pointer is only compared
                // with the mounted drives and is used when one of them matches.
                copy.first->DropCopy(copy.second.c_str());
                break;
            }
    // They mirror folders of the base, so the drive shows the same without them; one that holds
    // anything else stays.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        for (DOS_Drive* drive : Drives)
            if (drive == folder->first) {
                // Parents were noted before their children, so walking backwards removes the
                // children first.
                host_rmdir(folder->second.c_str());
                break;
            }
}

// With true, the four lists are rebuilt from what lies in the overlay folder; with false they are
// taken as they are. Either way the overlay's names are then entered in the directory cache, next
// to those of the base.
void Overlay_Drive::update_cache(bool read_directory_contents) {
    if (read_directory_contents) {
        DOSname_cache.clear();
        overlay_only_dir_cache.clear();
        deleted_files.clear();
        deleted_paths.clear();
        // An overlay folder inside the base would show up in the guest's own view, so it is
        // hidden, without a marker on disk.
        add_deleted_path(overlay_in_base.c_str(), false);

        std::vector<std::string> markers, dirs, files;
        auto isMarker = [&](const std::string& rel) {
            size_t slash = rel.find_last_of('/');
            std::string last = slash == std::string::npos ? rel : rel.substr(slash + 1);
            // A marker has the prefix, five characters such as _DEL_ and at least one character of
            // a name, hence more than prefix plus 5.
            return last.size() > marker_prefix.size() + 5 && last.compare(0, marker_prefix.size(), marker_prefix) == 0;
        };
        // Sorts one overlay directory into markers, dirs and files. The names are collected and
        // the directory closed before they are sorted.
        auto readInto = [&](const std::string& rel) -> bool {
            std::string host = std::string(overlay_root) + rel;
            dir_struct* d = open_directory(host.c_str());
            if (!d) return false;
            std::vector<std::pair<std::string, bool>> found;
            char name[kCrossEntryNameSize];
            bool is_dir = false;
            if (read_directory_first(d, name, is_dir)) {
                do {
                    found.emplace_back(name, is_dir);
                } while (read_directory_next(d, name, is_dir));
            }
            close_directory(d);
            for (auto& f : found) {
                if (f.first == "." || f.first == "..") continue;
                std::string entry = rel.empty() ? f.first : rel + "/" + f.first;
                if (isMarker(entry))
                    markers.push_back(entry);
                else if (f.second)
                    dirs.push_back(entry);
                else
                    files.push_back(entry);
            }
            return true;
        };
        if (!readInto("")) return;
        // Breadth first: every directory after its parent.
        for (size_t i = 0; i < dirs.size(); ++i) {
            // A copy, not a reference: readInto appends to dirs and may move its elements. The
            // loop runs by index for the same reason.
            std::string rel = dirs[i];
            std::string dosname = rel;
            std::replace(dosname.begin(), dosname.end(), '/', '\\');
            // The base class is asked on purpose, because this drive's own TestDir answers from
            // the lists that are just being built.
            bool inBase = localDrive::TestDir(dosname.c_str());
            std::string host = std::string(overlay_root) + rel;
            if (!IsDirectory(host.c_str())) continue;
            if (!inBase) add_DOSdir_to_cache(dosname.c_str());
            readInto(rel);
        }
        for (std::string f : files) {
            upcase(f);
            std::replace(f.begin(), f.end(), '/', '\\');
            DOSname_cache.push_back(f);
        }
        // For DATA/, the prefix and _DEL_MY_A.TXT, dirpart is DATA/, op is DEL and name is
        // MY_A.TXT, giving DATA\MY_A.TXT. Only the first underscore after the prefix splits, so
        // names may contain more of them.
        for (const std::string& m : markers) {
            size_t at = m.find(marker_prefix);
            if (at == std::string::npos) continue;
            std::string dirpart = m.substr(0, at);
            std::string rest = m.substr(at + marker_prefix.size() + 1);
            size_t us = rest.find('_');
            if (us == std::string::npos || us == 0) continue;
            std::string op = rest.substr(0, us), name = rest.substr(us + 1);
            if (name.empty()) continue;
            std::string dosname = dirpart + name;
            std::replace(dosname.begin(), dosname.end(), '/', '\\');
            if (op == "DEL")
                add_deleted_file(dosname.c_str(), false);
            else if (op == "RMD")
                add_deleted_path(dosname.c_str(), false);
        }
    }
    // Directories are entered before files; the scan found them parent first, so a parent is in
    // the cache before its children.
    for (const std::string& d : overlay_only_dir_cache) {
        std::string path = std::string(hostDir) + d;
        std::replace(path.begin(), path.end(), '\\', '/');
        cache.AddEntryDirOverlay(path.c_str(), true);
    }
    for (const std::string& f : DOSname_cache) {
        std::string path = std::string(hostDir) + f;
        std::replace(path.begin(), path.end(), '\\', '/');
        cache.AddEntry(path.c_str(), true);
    }
}

// ---------------------------------------------------------------------------------------------
// DOS operations

void Overlay_Drive::EmptyCache() {
    // The base class resets the cache first; the overlay's entries have to be added again
    // afterwards.
    localDrive::EmptyCache();
    update_cache(true);
}

int Overlay_Drive::UnMount() {
    // The drive has to come from new, and the caller must not touch it after this call.
    delete this;
    return 0;
}

// The overlay is tried before the lists of hidden names, so a file created again after a deletion
// opens even if its marker is still there. A base file is opened for reading whatever was asked,
// and Write makes the copy later.
bool Overlay_Drive::FileOpen(DOS_File** file, const char* name, uint32_t flags) {
    const char* mode = HostOpenMode(flags);
    if (!mode) return false;
    char over[kPath];
    if (!OverlayPath(name, over)) return false;
    FlushOpenFiles(name);
    bool refused = false;
    FILE* hand = OpenHostFile(over, mode, &refused);
    if (refused) {
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    if (hand) {
        OverlayFile* of = ccc(new localFile(name, hand));
        of->in_overlay = true;
        of->flags = flags;
        *file = of;
        return true;
    }
    if (is_deleted_file(name) || check_if_leading_is_deleted(name)) {
        DOS_SetError(DOSERR_FILE_NOT_FOUND);
        return false;
    }
    DOS_File* base = nullptr;
    // The base file is only ever read.
    if (!localDrive::FileOpen(&base, name, flags & ~0xfu)) return false;
    OverlayFile* of = ccc(base);
    of->in_overlay = false;
    // The flags the guest asked for replace the ones used for the base: 0x42 was passed down as
    // 0x40 and is 0x42 again here, so Write sees access 2 and makes a copy.
    of->flags = flags;
    *file = of;
    return true;
}

bool Overlay_Drive::FileCreate(DOS_File** file, const char* name, uint16_t /*attributes*/) {
    if (check_if_leading_is_deleted(name)) return false;
    char over[kPath];
    // Has to come before the open, because wb+ cuts an existing overlay file to length zero.
    if (OverlayPath(name, over)) GiveRoomOf(over);
    FILE* f = create_file_in_overlay(name, "wb+");
    if (!f) return false;
    OverlayFile* of = ccc(new localFile(name, f));
    // A created file is open for both reading and writing.
    of->flags = 2;
    of->in_overlay = true;
    of->modified = true;
    *file = of;
    char base[kPath];
    if (BasePath(name, base)) cache.AddEntry(base, true);
    add_DOSname_to_cache(name);
    // The new file stands for the name from now on, so the record of an earlier deletion goes, on
    // disk as well.
    remove_deleted_file(name, true);
    return true;
}

// Handles three cases: an overlay file that can be deleted, a file that only the base has, which
// just gets a marker, and an overlay file that the host will not delete directly, which goes to
// UnlinkHeldOpen.
bool Overlay_Drive::FileUnlink(const char* name) {
    char over[kPath], base[kPath];
    if (!OverlayPath(name, over) || !BasePath(name, base)) return false;
    auto finish = [&]() -> bool {
        // If the base has the file too, it would reappear once the overlay copy is gone, so it
        // needs a marker.
        bool inBase = localDrive::FileExists(name);
        if (inBase && !add_deleted_file(name, true)) return false;
        remove_DOSname_from_cache(name);
        // A base file left behind stays in the cache, hidden, with its short name.
        if (!inBase) cache.DeleteEntry(base);
        update_cache(false);
        return true;
    };
    struct stat st;
    // Taken before the unlink, since the size and identity of the file are needed after its name
    // has gone.
    const bool inOverlay = host_stat(over, &st) == 0;
    // The clusters come back once no handle holds the file any more.
    auto release = [&]() {
        if (inOverlay && !HeldOpen(st)) GiveRoom(static_cast<uint64_t>(st.st_size));
    };
    if (host_unlink(over) == 0) {
        release();
        return finish();
    }
    if (!inOverlay) {
        if (is_deleted_file(name) || check_if_leading_is_deleted(name)) {
            DOS_SetError(DOSERR_FILE_NOT_FOUND);
            return false;
        }
        if (!localDrive::FileExists(name)) {
            DOS_SetError(DOSERR_FILE_NOT_FOUND);
            return false;
        }
        if (!add_deleted_file(name, true)) return false;
        return true;
    }
    if (!UnlinkHeldOpen(name, over)) return false;
    release();
    return finish();
}

// An overlay-only directory is accepted first, then hidden paths are refused, and only then is the
// base asked.
bool Overlay_Drive::TestDir(const char* dir) {
    char copy[kPath];
    snprintf(copy, sizeof(copy), "%s", dir);
    size_t len = strlen(copy);
    // The lists hold names without a trailing backslash, so it is cut off before the lookup.
    if (len && copy[len - 1] == '\\') copy[len - 1] = 0;
    char scratch[kPath];
    if (!BasePath(copy, scratch)) return false;
    if (copy[0] && is_dir_only_in_overlay(copy)) return true;
    if (is_deleted_path(copy)) return false;
    return localDrive::TestDir(dir);
}

bool Overlay_Drive::MakeDir(const char* dir) {
    if (TestDir(dir)) return false;
    // The overlay folder is hidden from the guest but exists, so its name cannot be given to a new
    // directory.
    if (!overlay_in_base.empty() && overlay_in_base == dir) return false;
    if (check_if_leading_is_deleted(dir)) return false;
    // The base still has this directory, so removing its marker is enough. It comes back empty,
    // because files deleted from it before keep their own markers.
    if (is_deleted_path(dir) && localDrive::TestDir(dir)) return remove_deleted_path(dir, true);
    char over[kPath], base[kPath];
    if (!OverlayPath(dir, over) || !BasePath(dir, base)) return false;
    // A parent that only the base folder has is made in the overlay first.
    if (host_mkdir(over) != 0 && (!strchr(dir, '\\') || !Sync_leading_dirs(dir) || host_mkdir(over) != 0))
        return false;
    cache.AddEntryDirOverlay(base, true);
    add_DOSdir_to_cache(dir);
    return true;
}

// An overlay-only directory is deleted from the host, which refuses one that is not empty. One
// that the base has is searched in the merged view and, if empty, hidden by an RMD marker while
// the base folder stays untouched.
bool Overlay_Drive::RemoveDir(const char* dir) {
    char over[kPath], base[kPath];
    if (!OverlayPath(dir, over) || !BasePath(dir, base)) return false;
    if (dir[0] && is_dir_only_in_overlay(dir)) {
        if (host_rmdir(over) != 0) return false;
        remove_DOSdir_from_cache(dir);
        cache.DeleteEntry(base, true);
        update_cache(false);
        return true;
    }
    if (!dir[0]) return false;
    uint16_t saved_error = dos.error_code;
    DOS_DTA dta(dos.temp_dta);
    dta.SetupSearch(0, static_cast<uint8_t>(0xf7), "*.*");
    if (!FindFirst(dir, dta, false)) {
        DOS_SetError(DOSERR_PATH_NOT_FOUND);
        return false;
    }
    bool empty = true;
    do {
        char name[DOS_NAMELENGTH_ASCII];
        uint32_t size;
        uint16_t date, time;
        uint8_t attr;
        dta.GetResult(name, size, date, time, attr);
        if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) {
            empty = false;
            break;
        }
    } while (FindNext(dta));
    // Running out of entries in the search may have set an error code, which is no failure of this
    // call, so the earlier code is put back.
    dos.error_code = saved_error;
    if (!empty) return false;
    return add_deleted_path(dir, true);
}

bool Overlay_Drive::FindFirst(const char* dir, DOS_DTA& dta, bool fcb_findfirst) {
    if (is_deleted_path(dir)) {
        DOS_SetError(DOSERR_PATH_NOT_FOUND);
        return false;
    }
    if (dir[0] && is_dir_only_in_overlay(dir)) {
        // Listed from the cache alone: no base directory stands behind it.
        char base[kPath];
        if (!BasePath(dir, base)) return false;
        strcat(base, "/");
        uint16_t id;
        if (!cache.FindFirst(base, id)) {
            DOS_SetError(DOSERR_PATH_NOT_FOUND);
            return false;
        }
        // The id stored in the DTA leads later FindNext calls back to this folder.
        searchDirs[id] = base;
        searchDots[id] = 2;
        dta.SetDirID(id);
        return FindNext(dta);
    }
    return localDrive::FindFirst(dir, dta, fcb_findfirst);
}

// The overlay's entry is preferred, so a changed file shows the size and date of its copy.
// full_name must begin with hostDir.
bool Overlay_Drive::StatFound(const char* full_name, struct stat& st) {
    std::string rel = std::string(full_name).substr(strlen(hostDir));
    std::string over = std::string(overlay_root) + rel;
    if (host_stat(over.c_str(), &st) == 0) return true;
    std::string dosname = rel;
    std::replace(dosname.begin(), dosname.end(), '/', '\\');
    // Removed directories are caught here too, because add_deleted_path also enters them in the
    // file list.
    if (!dosname.empty() && is_deleted_file(dosname.c_str())) return false;
    return localDrive::StatFound(full_name, st);
}

bool Overlay_Drive::GetFileAttr(const char* name, uint16_t* attr) {
    char over[kPath];
    if (!OverlayPath(name, over)) return false;
    struct stat st;
    if (host_stat(over, &st) == 0) {
        *attr = S_ISDIR(st.st_mode) ? (DOS_ATTR_DIRECTORY | DOS_ATTR_ARCHIVE) : DOS_ATTR_ARCHIVE;
        return true;
    }
    if (is_deleted_file(name) || check_if_leading_is_deleted(name)) {
        *attr = 0;
        return false;
    }
    return localDrive::GetFileAttr(name, attr);
}

bool Overlay_Drive::FileExists(const char* name) {
    char over[kPath];
    if (!OverlayPath(name, over)) return false;
    struct stat st;
    // A directory of that name is not a file, so the search goes on in the base.
    if (host_stat(over, &st) == 0 && !S_ISDIR(st.st_mode)) return true;
    if (is_deleted_file(name) || check_if_leading_is_deleted(name)) return false;
    return localDrive::FileExists(name);
}

bool Overlay_Drive::FileStat(const char* name, FileStat_Block* const stat_block) {
    char over[kPath];
    if (!OverlayPath(name, over)) return false;
    struct stat st;
    if (host_stat(over, &st) == 0) {
        PackHostTime(st.st_mtime, stat_block->time, stat_block->date);
        stat_block->size = static_cast<uint32_t>(st.st_size);
        return true;
    }
    if (is_deleted_file(name) || check_if_leading_is_deleted(name)) return false;
    return localDrive::FileStat(name, stat_block);
}

// A file in the overlay is renamed there; one that only the base has is copied under the new name.
// In both cases a base file under the old name gets a marker, since it cannot be moved.
bool Overlay_Drive::Rename(const char* oldname, const char* newname) {
    uint16_t attr = 0;
    if (!GetFileAttr(oldname, &attr)) {
        DOS_SetError(DOSERR_FILE_NOT_FOUND);
        return false;
    }
    // Directories are not renamed on this drive; the guest gets an error, the machine runs on.
    if (attr & DOS_ATTR_DIRECTORY) {
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    char overold[kPath], overnew[kPath], scratch[kPath];
    if (!OverlayPath(oldname, overold) || !OverlayPath(newname, overnew) || !BasePath(newname, scratch))
        return false;
    if (check_if_leading_is_deleted(newname)) return false;
    bool overlayOnly = false;
    if (Exists(overold)) {
        if (host_rename(overold, overnew) != 0 &&
            (!strchr(newname, '\\') || !Sync_leading_dirs(newname) || host_rename(overold, overnew) != 0))
            return false;
        // Asks the base class, because the question is whether the base folder itself still has
        // the old name.
        overlayOnly = !localDrive::FileExists(oldname);
        if (!overlayOnly && !add_deleted_file(oldname, true)) return false;
    } else {
        char basepath[kPath];
        if (!HostPath(oldname, basepath)) return false;
        bool refused = false;
        FILE* base = OpenHostFile(basepath, "rb", &refused);
        if (!base) {
            if (refused) DOS_SetError(DOSERR_ACCESS_DENIED);
            return false;
        }
        bool ok = copy_base_to_overlay(newname, base);
        fclose(base);
        if (!ok) return false;
        if (!add_deleted_file(oldname, true)) return false;
    }
    if (is_deleted_file(newname)) remove_deleted_file(newname, true);
    // A hidden base file keeps its entry; the other names of both directories stay as they are.
    char baseold[kPath];
    if (overlayOnly && BasePath(oldname, baseold)) cache.DeleteEntry(baseold);
    // A full scan, so that the file lists drop the old name and take up the new one.
    update_cache(true);
    return true;
}

FILE* Overlay_Drive::GetSystemFilePtr(const char* name, const char* type) {
    char over[kPath];
    if (!OverlayPath(name, over)) return nullptr;
    // r+ counts as writing as well, so rb+ makes a copy while rb reads the base file in place.
    bool writing = strpbrk(type, "wa+") != nullptr;
    if (!Exists(over)) {
        if (is_deleted_file(name)) return nullptr;
        if (!writing) return localDrive::GetSystemFilePtr(name, type);
        FILE* base = localDrive::GetSystemFilePtr(name, "rb");
        if (base) {
            bool ok = copy_base_to_overlay(name, base);
            fclose(base);
            if (!ok) return nullptr;
        } else if (type[0] != 'w' && type[0] != 'a') {
            // With no file on either side only w and a may create one; r+ needs an existing file.
            return nullptr;
        }
    }
    return create_file_in_overlay(name, type);
}

// sysName must hold kPath bytes and is emptied first, so it is an empty string on the early
// failures.
bool Overlay_Drive::GetSystemFilename(char* sysName, const char* dosName) {
    char over[kPath];
    sysName[0] = 0;
    if (!OverlayPath(dosName, over)) return false;
    // Whoever asks opens the file: a FIFO or a device would hold it.
    if (HostSpecialFile(over)) return false;
    if (!Exists(over)) {
        if (is_deleted_file(dosName)) return false;
        // Whoever asks may open the file for writing (a disk image): give it an overlay copy.
        FILE* base = localDrive::GetSystemFilePtr(dosName, "rb");
        // The base file could not be opened as a stream, so the base class decides what to answer.
        if (!base) return localDrive::GetSystemFilename(sysName, dosName);
        bool ok = copy_base_to_overlay(dosName, base);
        fclose(base);
        if (!ok) return false;
    }
    snprintf(sysName, kPath, "%s", over);
    return true;
}

// Follows the same order as the other lookups: the overlay, then the hidden names, then the base.
bool Overlay_Drive::HostStat(const char* name, struct stat& st) {
    char over[kPath];
    if (!OverlayPath(name, over)) return false;
    if (host_stat(over, &st) == 0) return true;
    if (is_deleted_file(name) || check_if_leading_is_deleted(name)) return false;
    return localDrive::HostStat(name, st);
}
