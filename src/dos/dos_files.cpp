// Drives, names, directories, searches, handles and the IOCTL group.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "cpu/callback.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "drives/drives.h"
#include "dos/dos_internal.h"
#include "hardware/wall_clock.h"

// Implements the file side of a DOS kernel: names, directories, searches, file handles and the
// IOCTL calls. Names go through DOS_MakeName, which yields a drive number and a normalized path
// for the drive object in Drives. An open file lives in a slot of Files, and a process reaches it
// through its PSP handle table, so several handles can share one slot under a reference count.
// Failures are mostly reported as false plus a code from DOS_SetError. Some calls clear
// dos.error_code first to detect a drive's own error, then restore it on success.
DOS_Drive* Drives[DOS_DRIVES];

namespace {

// The range test comes first, so callers may pass a number taken straight from a program or from
// memory.
bool IsMounted(uint8_t drive) { return drive < DOS_DRIVES && Drives[drive]; }

// Expects upper case, which DOS_MakeName has already produced. The point and the wildcards * and ?
// are accepted, because search patterns take the same route as plain names.
bool NameCharAllowed(uint8_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // Laid out by hand: the characters stand in rows.
    // clang-format off
    switch (c) {
    case 0x21: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27: case 0x28: case 0x29:
    case 0x2A: case 0x2B: case 0x2D: case 0x2E: case 0x3F: case 0x40: case 0x5E: case 0x5F:
    case 0x60: case 0x7B: case 0x7D: case 0x7E: case 0x9D: case 0xA0: case 0xBD: case 0xE5:
    case 0xF6: case 0xFF:
        return true;
    default:
        return false;
    }
    // clang-format on
}

// The directory part of a name (before its last backslash) when it has one that is not its
// first character: error 2 when that directory exists, 3 otherwise; 2 without one.
uint16_t MissingFileError(const char* name) {
    // For "A\B\X.TXT" the part tested is "A\B": if it exists only the file is missing (2),
    // otherwise the path is wrong (3).
    const char* slash = std::strrchr(name, '\\');
    if (!slash || slash == name) return DOSERR_FILE_NOT_FOUND;
    char dir[DOS_PATHLENGTH + 2];
    size_t len = static_cast<size_t>(slash - name);
    if (len >= sizeof(dir)) return DOSERR_PATH_NOT_FOUND;
    std::memcpy(dir, name, len);
    dir[len] = 0;
    char fulldir[DOS_PATHLENGTH];
    uint8_t drive;
    // DOS_MakeName may set an error code of its own here, so callers must set the returned code
    // afterwards. Its success also guarantees that Drives[drive] is not null.
    if (DOS_MakeName(dir, fulldir, &drive) && Drives[drive]->TestDir(fulldir)) return DOSERR_FILE_NOT_FOUND;
    return DOSERR_PATH_NOT_FOUND;
}

// DOS_FILES, one past the last slot, means the table is full.
uint8_t FreeFileSlot() {
    for (uint8_t i = 0; i < DOS_FILES; i++)
        if (!Files[i]) return i;
    return DOS_FILES;
}

// A free file slot for a file about to open, and the entry its caller will know it by: the
// slot itself for an FCB, else a free entry of the process's handle table.
bool ReserveHandle(DOS_PSP& psp, bool fcb, uint8_t& handle, uint16_t* entry) {
    // Nothing is claimed yet: the slot stays free until a file is stored in Files, and the table
    // entry until SetFileHandle. A caller that fails in between has nothing to release in the
    // handle table.
    handle = FreeFileSlot();
    if (handle == DOS_FILES) {
        DOS_SetError(DOSERR_TOO_MANY_OPEN_FILES);
        return false;
    }
    if (fcb) {
        *entry = handle;
    } else {
        *entry = psp.FindFreeFileEntry();
        // 0xFF is what FindFreeFileEntry gives when the process has no free entry, even though a
        // file slot was available.
        if (*entry == 0xFF) {
            DOS_SetError(DOSERR_TOO_MANY_OPEN_FILES);
            return false;
        }
    }
    return true;
}

// The common gate for calls on a handle. It wants a slot that is occupied and also still open, so
// a file that has been detached from its drive is refused here. The index is written only on
// success.
DOS_File* OpenFileAt(uint16_t entry, bool fcb, uint8_t* index = nullptr) {
    uint8_t handle = DOS_FileIndex(entry, fcb);
    if (handle >= DOS_FILES || !Files[handle] || !Files[handle]->IsOpen()) {
        DOS_SetError(DOSERR_INVALID_HANDLE);
        return nullptr;
    }
    if (index) *index = handle;
    return Files[handle];
}

}  // namespace

// Turns a handle, or an FCB's direct slot number, into an index of Files. Every failure comes back
// as DOS_FILES, so one comparison covers them all. The slot may still be empty, which callers must
// test themselves.
uint8_t DOS_FileIndex(uint16_t entry, bool fcb) {
    if (fcb) return entry < DOS_FILES ? static_cast<uint8_t>(entry) : DOS_FILES;
    // Handles above 0xFF are refused before the process's table is consulted.
    if (entry > 0xFF) return DOS_FILES;
    uint8_t handle = DOS_PSP(DOS_CurrentPSP()).GetFileHandle(entry);
    return handle < DOS_FILES ? handle : DOS_FILES;
}

// ---- Drives and names ----

uint8_t DOS_GetDefaultDrive() { return dos.default_drive; }

// Drives 0 and 1 may become the default with nothing mounted, so code that uses the default drive
// must still check it. The number is mirrored into emulated memory to keep both copies equal.
// Other drives that are not mounted are ignored silently.
void DOS_SetDefaultDrive(uint8_t drive) {
    if (drive < DOS_DRIVES && (drive < 2 || Drives[drive])) {
        dos.default_drive = drive;
        mem_writeb(DOS_SDA_DRIVE, drive);
    }
}

// Stricter than DOS_SetDefaultDrive: here drives 0 and 1 must be mounted too.
bool DOS_SetDrive(uint8_t drive) {
    if (!IsMounted(drive)) return false;
    DOS_SetDefaultDrive(drive);
    return true;
}

// Builds a path without drive letter or leading backslash, where an empty string is the root. With
// GAMES current on drive C, "c:foo\..\bar.text" gives drive 2 and "GAMES\BAR.TEX". On success the
// drive is mounted, which callers rely on when they use Drives[drive] unchecked. fullname must
// hold DOS_PATHLENGTH bytes, and neither output is written on failure.
bool DOS_MakeName(const char* name, char* fullname, uint8_t* drive) {
    if (!name || !*name || *name == ' ') {
        DOS_SetError(DOSERR_FILE_NOT_FOUND);
        return false;
    }
    uint8_t d = DOS_GetDefaultDrive();
    const char* rest = name;
    if (name[0] && name[1] == ':') {
        // 'c' gives 2. A character below 'a' wraps instead of going negative: '1' gives 208. The
        // range check in IsMounted has to come before any use as an index.
        d = static_cast<uint8_t>((std::tolower(static_cast<unsigned char>(name[0])) - 'a') & 0xFF);
        rest = name + 2;
    }
    if (!IsMounted(d)) {
        DOS_SetError(DOSERR_PATH_NOT_FOUND);
        return false;
    }
    char work[DOS_PATHLENGTH + 1];
    unsigned r = 0, w = 0;
    // r counts characters read and w characters kept, and they part ways at each blank.
    for (; r < DOS_PATHLENGTH && rest[r]; r++) {
        uint8_t c = static_cast<uint8_t>(rest[r]);
        // Blanks vanish wherever they stand, so "MY FILE" becomes "MYFILE".
        if (c == ' ') continue;
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
        else if (c == '/') c = '\\';
        work[w++] = static_cast<char>(c);
    }
    work[w] = 0;
    // Trailing blanks do not count toward the length; a name that still fills the buffer is too long.
    unsigned counted = r;
    while (counted > 0 && rest[counted - 1] == ' ') counted--;
    // Measured on the source text, before blanks inside it were dropped, so those still count.
    if (counted >= DOS_PATHLENGTH) {
        DOS_SetError(DOSERR_PATH_NOT_FOUND);
        return false;
    }
    char result[DOS_PATHLENGTH];
    size_t rlen;
    // A leading backslash starts at the root. Anything else, including "C:NAME", continues from
    // that drive's own current directory.
    if (work[0] == '\\') {
        result[0] = 0;
        rlen = 0;
    } else {
        rlen = strnlen(Drives[d]->currentDir, DOS_PATHLENGTH - 1);
        std::memcpy(result, Drives[d]->currentDir, rlen);
        result[rlen] = 0;
    }
    char* p = work;
    // Each round takes one component off the front and adds it to result, or moves result upward.
    // rlen must stay equal to the length of result throughout.
    while (*p) {
        char* end = std::strchr(p, '\\');
        if (end) *end = 0;
        char comp[DOS_PATHLENGTH + 1];
        const size_t taken = strnlen(p, DOS_PATHLENGTH);
        std::memcpy(comp, p, taken);
        comp[taken] = 0;
        p = end ? end + 1 : p + std::strlen(p);
        // Doubled, leading and trailing backslashes produce empty components, which add nothing.
        if (!comp[0]) continue;
        if (!std::strcmp(comp, ".")) continue;
        size_t clen = std::strlen(comp);
        // A component of dots alone climbs one level fewer than it has dots: ".." climbs one,
        // "..." two. Climbing stops at the root without an error.
        if (std::strspn(comp, ".") == clen) {
            size_t levels = clen - 1;
            while (levels > 0 && rlen > 0) {
                // Without a backslash only one component is left, so removing it leads to the
                // root.
                char* bs = std::strrchr(result, '\\');
                if (bs) {
                    *bs = 0;
                    rlen = static_cast<size_t>(bs - result);
                } else {
                    result[0] = 0;
                    rlen = 0;
                }
                levels--;
            }
            continue;
        }
        // p already points past this component. If nothing but backslashes remains, this is the
        // last one, and a second dot in it reads as a missing file rather than a bad path.
        bool is_last = !*p || std::strspn(p, "\\") == std::strlen(p);
        char* dot = std::strchr(comp, '.');
        if (dot) {
            if (std::strchr(dot + 1, '.')) {
                DOS_SetError(is_last ? DOSERR_FILE_NOT_FOUND : DOSERR_PATH_NOT_FOUND);
                return false;
            }
            // The extension is copied out first because it may overlap the place it is written to.
            // "LONGFILENAME.TEXT" becomes "LONGFILE.TEX": the base is cut to 8 characters, the
            // extension to 3.
            char ext[4];
            std::strncpy(ext, dot + 1, 3);
            ext[3] = 0;
            size_t base = static_cast<size_t>(dot - comp);
            if (base > 8) base = 8;
            comp[base] = '.';
            std::strcpy(comp + base + 1, ext);
            // "NAME." names NAME; in a search pattern the point still asks for no extension.
            if (!ext[0] && !std::strpbrk(comp, "*?")) comp[base] = 0;
        } else if (clen > 8) {
            comp[8] = 0;
        }
        // Runs after the cutting, so a character beyond the eighth of the base or the third of the
        // extension is not judged.
        for (char* q = comp; *q; q++) {
            if (!NameCharAllowed(static_cast<uint8_t>(*q))) {
                DOS_SetError(DOSERR_PATH_NOT_FOUND);
                return false;
            }
        }
        clen = std::strlen(comp);
        // The 1 is for the separator, and the strict limit leaves a byte for the terminator. It is
        // counted at the root too, where no separator is written.
        if (rlen + clen + 1 >= DOS_PATHLENGTH) {
            DOS_SetError(DOSERR_PATH_NOT_FOUND);
            return false;
        }
        if (rlen) result[rlen++] = '\\';
        std::memcpy(result + rlen, comp, clen + 1);
        rlen += clen;
    }
    std::memcpy(fullname, result, rlen + 1);
    *drive = d;
    return true;
}

// Drive 0 means the default and 1 means A, so the number is shifted down by one. The text has no
// leading backslash and is empty at the root. DOS_ChangeDir only stores paths shorter than
// kCurrentDirBuffer.
bool DOS_GetCurrentDir(uint8_t drive, char* buffer) {
    drive = drive ? static_cast<uint8_t>(drive - 1) : DOS_GetDefaultDrive();
    if (!IsMounted(drive)) {
        DOS_SetError(DOSERR_INVALID_DRIVE);
        return false;
    }
    std::strcpy(buffer, Drives[drive]->currentDir);
    return true;
}

bool DOS_ChangeDir(const char* dir) {
    // The drive prefix is skipped to see whether a path was given at all: "D:" alone is an error
    // here and does not switch drives.
    const char* text = (dir[0] && dir[1] == ':') ? dir + 2 : dir;
    size_t len = std::strlen(text);
    if (!len) {
        DOS_SetError(DOSERR_PATH_NOT_FOUND);
        return false;
    }
    char fulldir[DOS_PATHLENGTH];
    uint8_t drive;
    if (!DOS_MakeName(dir, fulldir, &drive)) return false;
    bool trailing = text[len - 1] == '\\' || text[len - 1] == '/';
    // The current directory must fit the 64 bytes INT 21h 47h hands it back in.
    bool fits = std::strlen(fulldir) < kCurrentDirBuffer;
    // A trailing slash is accepted only when the path resolves to the root: "\" works, while
    // "GAMES\" is refused even if GAMES exists. Only the current directory of the named drive
    // changes, not the default drive.
    if (fits && (!fulldir[0] || !trailing) && Drives[drive]->TestDir(fulldir)) {
        std::strcpy(Drives[drive]->currentDir, fulldir);
        return true;
    }
    DOS_SetError(DOSERR_PATH_NOT_FOUND);
    return false;
}

bool DOS_MakeDir(const char* dir) {
    size_t len = std::strlen(dir);
    if (!len || dir[len - 1] == '\\') {
        DOS_SetError(DOSERR_PATH_NOT_FOUND);
        return false;
    }
    char fulldir[DOS_PATHLENGTH];
    uint8_t drive;
    if (!DOS_MakeName(dir, fulldir, &drive)) return false;
    if (Drives[drive]->MakeDir(fulldir)) return true;
    // The drive only says that it failed, so the reason is worked out afterwards: a directory
    // already there means access denied, anything else a bad path.
    DOS_SetError(Drives[drive]->TestDir(fulldir) ? DOSERR_ACCESS_DENIED : DOSERR_PATH_NOT_FOUND);
    return false;
}

bool DOS_RemoveDir(const char* dir) {
    char fulldir[DOS_PATHLENGTH];
    uint8_t drive;
    if (!DOS_MakeName(dir, fulldir, &drive)) return false;
    if (!Drives[drive]->TestDir(fulldir)) {
        DOS_SetError(DOSERR_PATH_NOT_FOUND);
        return false;
    }
    // Plain comparison is enough because both sides came out of DOS_MakeName in the same form.
    // Removing it would leave currentDir naming a directory that is gone.
    if (!std::strcmp(Drives[drive]->currentDir, fulldir)) {
        DOS_SetError(DOSERR_REMOVE_CURRENT_DIRECTORY);
        return false;
    }
    if (Drives[drive]->RemoveDir(fulldir)) return true;
    // The directory exists and is not current, so a refusal by the drive, for instance because it
    // is not empty, becomes access denied.
    DOS_SetError(DOSERR_ACCESS_DENIED);
    return false;
}

bool DOS_Rename(const char* oldname, const char* newname) {
    char fullold[DOS_PATHLENGTH], fullnew[DOS_PATHLENGTH];
    uint8_t driveold, drivenew;
    if (!DOS_MakeName(oldname, fullold, &driveold)) return false;
    if (!DOS_MakeName(newname, fullnew, &drivenew)) return false;
    // Device names can be neither source nor target, and are reported as a missing file.
    if (DOS_FindDevice(oldname) != DOS_DEVICES || DOS_FindDevice(newname) != DOS_DEVICES) {
        DOS_SetError(DOSERR_FILE_NOT_FOUND);
        return false;
    }
    if (driveold != drivenew) {
        DOS_SetError(DOSERR_NOT_SAME_DEVICE);
        return false;
    }
    uint16_t attr;
    // The target is examined before the source, so an existing target gives access denied even
    // when the source is missing. Nothing is ever overwritten by a rename.
    if (Drives[drivenew]->GetFileAttr(fullnew, &attr)) {
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    if (Drives[driveold]->GetFileAttr(fullold, &attr)) {
        if (Drives[driveold]->Rename(fullold, fullnew)) return true;
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    // Reached only when the source has no attributes to read, and tells a missing file from a
    // missing directory.
    DOS_SetError(MissingFileError(oldname));
    return false;
}

bool DOS_GetFreeDiskSpace(uint8_t drive, uint16_t* bytes, uint8_t* sectors, uint16_t* clusters,
                          uint16_t* free) {
    // 0 is the default drive, 1 is A. When the drive itself cannot answer, its false is passed on
    // and no error code is set here.
    drive = drive ? static_cast<uint8_t>(drive - 1) : DOS_GetDefaultDrive();
    if (!IsMounted(drive)) {
        DOS_SetError(DOSERR_INVALID_DRIVE);
        return false;
    }
    return Drives[drive]->AllocationInfo(bytes, sectors, clusters, free);
}

bool DOS_GetAllocationInfo(uint8_t drive, uint16_t* bytes_sector, uint8_t* sectors_cluster,
                           uint16_t* total_clusters) {
    drive = drive ? static_cast<uint8_t>(drive - 1) : DOS_GetDefaultDrive();
    if (!IsMounted(drive)) {
        DOS_SetError(DOSERR_INVALID_DRIVE);
        return false;
    }
    uint16_t free_clusters;
    if (!Drives[drive]->AllocationInfo(bytes_sector, sectors_cluster, total_clusters, &free_clusters))
        return false;
    // Besides the output values, the caller's DS:BX is pointed at the drive's entry in the media
    // table. Entries lie 9 bytes apart, so drive 2 starts at offset 18. The registers change only
    // after the drive has answered.
    SegSet16(ds, RealSeg(dos.mediaid_table));
    reg_bx = static_cast<uint16_t>(RealOff(dos.mediaid_table) + drive * 9);
    return true;
}

// big needs three bytes more than the longest normalized path: drive 2 with "GAMES" becomes
// "C:\GAMES". The file need not exist.
bool DOS_Canonicalize(const char* name, char* big) {
    uint8_t drive;
    char fullname[DOS_PATHLENGTH];
    if (!DOS_MakeName(name, fullname, &drive)) return false;
    big[0] = static_cast<char>(drive + 'A');
    big[1] = ':';
    big[2] = '\\';
    std::strcpy(&big[3], fullname);
    return true;
}

bool DOS_FileExists(const char* name) {
    char fullname[DOS_PATHLENGTH];
    uint8_t drive;
    if (!DOS_MakeName(name, fullname, &drive)) return false;
    return Drives[drive]->FileExists(fullname);
}

bool DOS_GetFileAttr(const char* name, uint16_t* attr) {
    char fullname[DOS_PATHLENGTH];
    uint8_t drive;
    if (!DOS_MakeName(name, fullname, &drive)) return false;
    if (Drives[drive]->GetFileAttr(fullname, attr)) return true;
    DOS_SetError(DOSERR_FILE_NOT_FOUND);
    return false;
}

// The drives have no operation that changes attributes: the request succeeds for an existing
// file, as programs that clear the read-only bit before overwriting expect. Turning a file into
// a directory or a label, or the reverse, is refused.
bool DOS_SetFileAttr(const char* name, uint16_t attr) {
    char fullname[DOS_PATHLENGTH];
    uint8_t drive;
    if (!DOS_MakeName(name, fullname, &drive)) return false;
    const char* info = Drives[drive]->GetInfo();
    // Recognized by the start of the drive's info text, so a change to the wording of GetInfo
    // would disable this refusal.
    if (!std::strncmp(info, "CDRom ", 6) || !std::strncmp(info, "isoDrive ", 9)) {
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    uint16_t old_attr;
    if (!Drives[drive]->GetFileAttr(fullname, &old_attr)) {
        DOS_SetError(DOSERR_FILE_NOT_FOUND);
        return false;
    }
    // Only these two bits are compared. Read-only, hidden and the like may differ freely, and the
    // request then succeeds without storing them.
    const uint16_t kind = DOS_ATTR_DIRECTORY | DOS_ATTR_VOLUME;
    if ((old_attr & kind) != (attr & kind)) {
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// ---- Searches ----

bool DOS_FindFirst(const char* search, uint16_t attr, bool fcb_findfirst) {
    size_t len = std::strlen(search);
    // A pattern ending in a backslash names nothing to find. The exception is a search for the
    // volume label alone with a drive given, such as "C:\".
    if (len && search[len - 1] == '\\' && !(len >= 3 && search[1] == ':' && attr == DOS_ATTR_VOLUME)) {
        DOS_SetError(DOSERR_NO_MORE_FILES);
        return false;
    }
    char fullsearch[DOS_PATHLENGTH];
    uint8_t drive;
    if (!DOS_MakeName(search, fullsearch, &drive)) return false;
    bool device = DOS_FindDevice(search) != DOS_DEVICES;
    char dir[DOS_PATHLENGTH], pattern[DOS_PATHLENGTH];
    // Splits at the last backslash: "GAMES\*.EXE" searches GAMES for "*.EXE". Without one, the
    // directory is the root, written as an empty string.
    char* bs = std::strrchr(fullsearch, '\\');
    if (bs) {
        std::strcpy(pattern, bs + 1);
        *bs = 0;
        std::strcpy(dir, fullsearch);
    } else {
        dir[0] = 0;
        std::strcpy(pattern, fullsearch);
    }
    DOS_DTA dta(DOS_CurrentDTA());
    dta.SetupSearch(drive, static_cast<uint8_t>(attr), pattern);
    if (!device) return Drives[drive]->FindFirst(dir, dta, fcb_findfirst);
    // A device is answered without asking the drive. The name is reported up to its last point,
    // with size, date and time zero.
    char* dot = std::strrchr(pattern, '.');
    if (dot) *dot = 0;
    dta.SetResult(pattern, 0, 0, 0, DOS_ATTR_DEVICE);
    return true;
}

// The drive number comes back out of emulated memory, and the drive may have been unmounted since
// the search began, so it is checked before use.
bool DOS_FindNext() {
    DOS_DTA dta(DOS_CurrentDTA());
    uint8_t drive = dta.GetSearchDrive();
    if (!IsMounted(drive)) {
        DOS_SetError(DOSERR_NO_MORE_FILES);
        return false;
    }
    return Drives[drive]->FindNext(dta);
}

// ---- Handles ----

bool DOS_ReadFile(uint16_t entry, uint8_t* data, uint16_t* amount, bool fcb) {
    DOS_File* file = OpenFileAt(entry, fcb);
    if (!file) return false;
    uint16_t toread = *amount;
    bool ret = file->Read(data, &toread);
    *amount = toread;
    return ret;
}

// Follows DOS_ReadFile in how amount is treated. A count of zero is passed on to the file like any
// other.
bool DOS_WriteFile(uint16_t entry, const uint8_t* data, uint16_t* amount, bool fcb) {
    DOS_File* file = OpenFileAt(entry, fcb);
    if (!file) return false;
    uint16_t towrite = *amount;
    bool ret = file->Write(data, &towrite);
    *amount = towrite;
    return ret;
}

bool DOS_SeekFile(uint16_t entry, uint32_t* pos, uint32_t type, bool fcb) {
    DOS_File* file = OpenFileAt(entry, fcb);
    if (!file) return false;
    return file->Seek(pos, type);
}

// Looks the slot up itself instead of calling OpenFileAt, which would refuse a file that is no
// longer open and so leave its slot occupied forever.
bool DOS_CloseFile(uint16_t entry, bool fcb, uint8_t* refcnt) {
    uint8_t handle = DOS_FileIndex(entry, fcb);
    if (handle >= DOS_FILES || !Files[handle]) {
        DOS_SetError(DOSERR_INVALID_HANDLE);
        return false;
    }
    // A handle whose file went away (deleted, its drive unmounted) is released all the same; a
    // close that cannot hand the file's last bytes to its host is reported, and the handle goes.
    DOS_File* file = Files[handle];
    const bool wasOpen = file->IsOpen();
    // Close is skipped for a file that is not open, and a device (bit 0x8000) counts as closed
    // whatever Close returns. It runs before the reference is dropped, so the file still sees this
    // handle in its count.
    const bool closed = !wasOpen || file->Close() || (file->GetInformation() & 0x8000);
    // The table entry is freed before any result is reported, so a failed close cannot be retried
    // on the same handle.
    if (!fcb) DOS_PSP(DOS_CurrentPSP()).SetFileHandle(entry, 0xFF);
    int32_t refs = Files[handle]->RemoveRef();
    if (refs <= 0) {
        delete Files[handle];
        Files[handle] = nullptr;
        refs = 0;
    }
    // Reports the count as it stood before this close: 3 when two references remain, 1 when this
    // was the last.
    if (refcnt) *refcnt = static_cast<uint8_t>(refs + 1);
    if (!wasOpen) {
        DOS_SetError(DOSERR_INVALID_HANDLE);
        return false;
    }
    if (!closed) DOS_SetError(DOSERR_ACCESS_DENIED);
    return closed;
}

namespace {

// Stands in for an open file whose drive was unmounted: the handle stays allocated until the
// program closes it, and every use of it fails.
class DetachedFile : public DOS_File {
public:
    explicit DetachedFile(const DOS_File& was) : DOS_File(was) {
        open = false;
        drive = 0xFF;
    }
    bool Read(uint8_t*, uint16_t* size) override { return Refuse(size); }
    bool Write(const uint8_t*, uint16_t* size) override { return Refuse(size); }
    bool Seek(uint32_t*, uint32_t) override { return Refuse(nullptr); }
    bool Close() override { return Refuse(nullptr); }
    uint16_t GetInformation() override { return 0; }

private:
    // A count passed in is zeroed, so a caller that ignores the result does not take its buffer
    // for filled.
    static bool Refuse(uint16_t* size) {
        if (size) *size = 0;
        DOS_SetError(DOSERR_INVALID_HANDLE);
        return false;
    }
};

}  // namespace

void DOS_DetachDriveFiles(uint8_t drive) {
    for (DOS_File*& f : Files) {
        if (!f || f->drive != drive || dynamic_cast<DetachedFile*>(f)) continue;
        // The file's own resources go now (a host stream, say); whatever refers to the freed
        // drive is not touched again.
        if (f->IsOpen()) {
            int32_t refs = f->ref_count;
            f->ref_count = 1;
            f->Close();
            f->ref_count = refs;
        }
        DOS_File* standIn = new DetachedFile(*f);
        delete f;
        f = standIn;
    }
}

// Nothing is buffered in the kernel; the file's own data reaches its host at the next access.
// A seek to where the file stands makes a drive with buffered writes hand them over, and tells
// whether the file still works.
bool DOS_FlushFile(uint16_t entry) {
    DOS_File* file = OpenFileAt(entry, false);
    if (!file) return false;
    // An offset of 0 from the current position, so the file pointer does not move.
    uint32_t pos = 0;
    if (!file->Seek(&pos, DOS_SEEK_CUR)) {
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// Both handles end up on the same slot of Files, so they share one file object and with it the
// file position. The extra reference keeps it alive until both are closed.
bool DOS_DuplicateEntry(uint16_t entry, uint16_t* newentry) {
    uint8_t handle;
    if (!OpenFileAt(entry, false, &handle)) return false;
    DOS_PSP psp(DOS_CurrentPSP());
    uint16_t free = psp.FindFreeFileEntry();
    if (free == 0xFF) {
        DOS_SetError(DOSERR_TOO_MANY_OPEN_FILES);
        return false;
    }
    Files[handle]->AddRef();
    psp.SetFileHandle(free, handle);
    *newentry = free;
    return true;
}

bool DOS_ForceDuplicateEntry(uint16_t entry, uint16_t newentry) {
    uint8_t orig;
    if (entry == newentry) {
        DOS_SetError(DOSERR_INVALID_HANDLE);
        return false;
    }
    if (!OpenFileAt(entry, false, &orig)) return false;
    DOS_PSP psp(DOS_CurrentPSP());
    // Checked before anything is closed, so an entry outside the process's table leaves all
    // handles as they were.
    if (newentry >= psp.GetNumFiles()) {
        DOS_SetError(DOSERR_INVALID_HANDLE);
        return false;
    }
    uint8_t newone = DOS_FileIndex(newentry, false);
    // Whatever the target handle referred to is closed first. Its result is ignored, as the entry
    // is about to be overwritten anyway.
    if (newone < DOS_FILES && Files[newone]) DOS_CloseFile(newentry);
    // A program can make both handles name one file with fewer references than handles: the
    // close then took the file the first handle named, and there is nothing left to duplicate.
    if (!OpenFileAt(entry, false, &orig)) return false;
    Files[orig]->AddRef();
    psp.SetFileHandle(newentry, orig);
    return true;
}

// Opens a device or a file and, unless it is for an FCB, enters it in the process's handle table.
// The table is written only after the open has succeeded.
bool DOS_OpenFile(const char* name, uint8_t flags, uint16_t* entry, bool fcb) {
    uint8_t devnum = DOS_FindDevice(name);
    bool device = devnum != DOS_DEVICES;
    char fullname[DOS_PATHLENGTH];
    uint8_t drive;
    // Directories and labels are turned away before a slot is looked for. A missing file does not
    // end the call here: the drive's FileOpen decides that below.
    if (!device && DOS_MakeName(name, fullname, &drive)) {
        uint16_t attr;
        if (Drives[drive]->GetFileAttr(fullname, &attr)) {
            if (attr & (DOS_ATTR_DIRECTORY | DOS_ATTR_VOLUME)) {
                DOS_SetError(DOSERR_ACCESS_DENIED);
                return false;
            }
        } else {
            DOS_SetError(DOSERR_FILE_NOT_FOUND);
        }
    }
    // Devices pass through here as well, so a device name with a drive that is not mounted fails
    // like any other path.
    if (!DOS_MakeName(name, fullname, &drive)) return false;
    DOS_PSP psp(DOS_CurrentPSP());
    uint8_t handle;
    if (!ReserveHandle(psp, fcb, handle, entry)) return false;
    if (device) {
        // Each open gets its own copy, because closing deletes the object in the slot, and the
        // entry in Devices must survive that. The count is reset to 0 so that AddRef makes it
        // exactly 1.
        DOS_Device* copy = new DOS_Device(*Devices[devnum]);
        copy->ref_count = 0;
        copy->open = true;
        copy->AddRef();
        Files[handle] = copy;
        if (!fcb) psp.SetFileHandle(*entry, handle);
        return true;
    }
    // The code is cleared so that one set by the drive during FileOpen can be recognized. Such a
    // code is kept as the more exact reason, even if FileOpen returned true, and the file is then
    // discarded.
    uint16_t saved = dos.error_code;
    dos.error_code = 0;
    bool exists = Drives[drive]->FileOpen(&Files[handle], fullname, flags);
    if (exists && Files[handle]) Files[handle]->drive = drive;
    if (dos.error_code) {
        if (exists && Files[handle]) {
            delete Files[handle];
            Files[handle] = nullptr;
        }
        return false;
    }
    // Success must not disturb the error code that stood before the drive was asked.
    dos.error_code = saved;
    if (exists && Files[handle]) {
        Files[handle]->AddRef();
        if (!fcb) psp.SetFileHandle(*entry, handle);
        return true;
    }
    Files[handle] = nullptr;
    // Access bits other than 0 ask for more than reading. If the file is there and was still
    // refused, the reason is access, not a missing name.
    if ((flags & 3) && Drives[drive]->FileExists(fullname)) DOS_SetError(DOSERR_ACCESS_DENIED);
    else DOS_SetError(MissingFileError(name));
    return false;
}

// The low digit of action says what to do with an existing file (0 fail, 1 open, 2 replace), and
// 0x10 allows creating a missing one. Status reports 1 opened, 2 created, 3 replaced: action 0x12
// gives 3 for an existing file and 2 for a new one.
bool DOS_OpenFileExtended(const char* name, uint16_t flags, uint16_t createAttr, uint16_t action,
                          uint16_t* entry, uint16_t* status) {
    if (!action || (action & 0x0F) > 2 || (action & 0xF0) > 0x10) {
        DOS_SetError(DOSERR_FUNCTION_NUMBER_INVALID);
        return false;
    }
    // The open doubles as the test for existence, so the cases that do not want this handle must
    // close it again before going on.
    if (DOS_OpenFile(name, static_cast<uint8_t>(flags), entry)) {
        switch (action & 0x0F) {
        case 0x00:
            DOS_CloseFile(*entry);
            DOS_SetError(DOSERR_FILE_ALREADY_EXISTS);
            return false;
        case 0x01:
            *status = 1;
            return true;
        default:
            DOS_CloseFile(*entry);
            if (!DOS_CreateFile(name, createAttr, entry)) return false;
            *status = 3;
            return true;
        }
    }
    if (action & 0x10) {
        if (!DOS_CreateFile(name, createAttr, entry)) return false;
        *status = 2;
        return true;
    }
    return false;
}

// A device cannot be created, so its name is simply opened. For files the drive's FileCreate does
// the work, and the handle table is filled in only once it has succeeded.
bool DOS_CreateFile(const char* name, uint16_t attributes, uint16_t* entry, bool fcb) {
    if (DOS_FindDevice(name) != DOS_DEVICES) return DOS_OpenFile(name, 0, entry, fcb);
    char fullname[DOS_PATHLENGTH];
    uint8_t drive;
    if (!DOS_MakeName(name, fullname, &drive)) return false;
    DOS_PSP psp(DOS_CurrentPSP());
    uint8_t handle;
    if (!ReserveHandle(psp, fcb, handle, entry)) return false;
    if (attributes & DOS_ATTR_DIRECTORY) {
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    // Cleared so that the failure branch sees only what FileCreate itself reported, not an older
    // error.
    uint16_t saved = dos.error_code;
    dos.error_code = 0;
    if (Drives[drive]->FileCreate(&Files[handle], fullname, attributes) && Files[handle]) {
        dos.error_code = saved;
        Files[handle]->drive = drive;
        Files[handle]->AddRef();
        if (!fcb) psp.SetFileHandle(*entry, handle);
        return true;
    }
    // Whatever FileCreate may have left in the slot, it has to read as free for the next open.
    Files[handle] = nullptr;
    // A name the drive cannot hold at all is a bad path, whatever its folder.
    bool badPath = dos.error_code == DOSERR_PATH_NOT_FOUND || MissingFileError(name) == DOSERR_PATH_NOT_FOUND;
    // The drive's code was compared before MissingFileError ran, an order that matters because
    // that function can overwrite dos.error_code.
    DOS_SetError(badPath ? DOSERR_PATH_NOT_FOUND : DOSERR_ACCESS_DENIED);
    return false;
}

bool DOS_UnlinkFile(const char* name) {
    if (DOS_FindDevice(name) != DOS_DEVICES) {
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    char fullname[DOS_PATHLENGTH];
    uint8_t drive;
    if (!DOS_MakeName(name, fullname, &drive)) return false;
    // The drive both deletes and reports: on failure no error code is added here.
    return Drives[drive]->FileUnlink(fullname);
}

// The name is completed in the caller's buffer, so the program learns what the file is called. len
// is the length including the separator, and the random part starts right after it.
bool DOS_CreateTempFile(char* name, uint16_t* entry) {
    size_t len = std::strlen(name);
    // The caller's buffer holds the path and 13 more bytes.
    if (len + 10 > DOS_PATHLENGTH + 13) {
        DOS_SetError(DOSERR_PATH_NOT_FOUND);
        return false;
    }
    if (!len || (name[len - 1] != '\\' && name[len - 1] != '/')) {
        name[len++] = '\\';
        name[len] = 0;
    }
    // Cleared because success is judged below by this code, not by the return value of
    // DOS_CreateFile.
    uint16_t saved = dos.error_code;
    dos.error_code = 0;
    // Seeded once from the host clock and then carried from call to call, so later calls continue
    // the sequence instead of repeating it.
    static uint32_t seed = static_cast<uint32_t>(CLOCK_HostStamp());
    char* tempname = name + len;
    // Bounded: 26^8 names cannot all exist on one drive, but a drive that claims so must not
    // keep the machine here.
    for (unsigned tries = 0; tries < 1000; tries++) {
        for (unsigned i = 0; i < 8; i++) {
            seed = seed * 1103515245u + 12345u;
            // Uses the upper half of the seed, since the low bits of such a generator repeat after
            // short cycles. An upper half of 27 gives 1, the letter B.
            tempname[i] = static_cast<char>('A' + (seed >> 16) % 26);
        }
        tempname[8] = 0;
        char fullname[DOS_PATHLENGTH];
        uint8_t drive;
        // A name that cannot be resolved also ends the loop: DOS_CreateFile then meets the same
        // error and reports it.
        if (!DOS_MakeName(name, fullname, &drive) || !Drives[drive]->FileExists(fullname)) break;
    }
    DOS_CreateFile(name, 0, entry);
    if (dos.error_code) return false;
    dos.error_code = saved;
    return true;
}

bool DOS_GetFileDate(uint16_t entry, uint16_t* otime, uint16_t* odate) {
    DOS_File* file = OpenFileAt(entry, false);
    if (!file) return false;
    // Asks the file to refresh its stamp first, so time and date are not those remembered from the
    // open.
    if (!file->UpdateDateTimeFromHost()) {
        DOS_SetError(DOSERR_INVALID_HANDLE);
        return false;
    }
    *otime = file->time;
    *odate = file->date;
    return true;
}

// Tells whether two names reach one file, even through two drives whose host folders overlap. It
// is only a question, so the error code is restored after each step that may change it, and any
// doubt is answered with false.
bool DOS_SameHostFile(const char* first, const char* second) {
    char a[DOS_PATHLENGTH], b[DOS_PATHLENGTH];
    uint8_t da, db;
    uint16_t saved = dos.error_code;
    bool named = DOS_MakeName(first, a, &da) && DOS_MakeName(second, b, &db);
    dos.error_code = saved;
    if (!named) return false;
    // Equal drive and path settle it without touching the host, so this holds even if no such file
    // exists.
    if (da == db && !std::strcmp(a, b)) return true;
    localDrive* la = dynamic_cast<localDrive*>(Drives[da]);
    localDrive* lb = dynamic_cast<localDrive*>(Drives[db]);
    struct stat sa, sb;
    // Device and inode number together identify a host file. An inode of 0 is no identification,
    // and without that test unrelated files reporting 0 would seem equal.
    bool same = la && lb && la->HostStat(a, sa) && lb->HostStat(b, sb) && sa.st_ino != 0 &&
                sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    dos.error_code = saved;
    return same;
}

bool DOS_SetFileDate(uint16_t entry, uint16_t ntime, uint16_t ndate) {
    DOS_File* file = OpenFileAt(entry, false);
    if (!file) return false;
    // Devices accept the request and ignore it. Only a file that cannot take the stamp is an
    // error.
    if ((file->GetInformation() & 0x8000) || file->SetDateTime(ntime, ndate)) return true;
    DOS_SetError(DOSERR_ACCESS_DENIED);
    return false;
}

// True means a read from handle 0 has something to respond to. A closed handle gives false, while
// one whose slot is empty gives true. Otherwise bit 0x40 of the information word means no input is
// waiting.
bool DOS_GetSTDINStatus() {
    uint8_t handle = DOS_PSP(DOS_CurrentPSP()).GetFileHandle(0);
    if (handle == 0xFF) return false;
    if (handle >= DOS_FILES || !Files[handle]) return true;
    return !(Files[handle]->GetInformation() & 0x40);
}

void DOS_CloseFilesAndDrives() {
    // Open files go first: a file of an image drive reaches back into its drive.
    for (DOS_File*& f : Files) {
        // Deletes regardless of reference counts, so handle tables that still name these slots
        // resolve to empty ones afterwards.
        delete f;
        f = nullptr;
    }
    for (DOS_Drive*& d : Drives) {
        delete d;
        d = nullptr;
    }
}

// Everything is emptied first, so calling this again starts over without leaking the earlier
// drives and files.
void DOS_SetupFiles() {
    DOS_CloseFilesAndDrives();
    DOS_MountInternalDrive();
}

// ---- IOCTL ----

bool DOS_IOCTL() {
    const uint8_t al = reg_al;
    DOS_File* file = nullptr;
    uint8_t drive = 0;
    switch (al) {
    case 0x00: case 0x01: case 0x02: case 0x03: case 0x06: case 0x07: case 0x0A: case 0x0C: case 0x10: {
        uint8_t handle = DOS_FileIndex(reg_bx, false);
        if (handle >= DOS_FILES || !Files[handle] || !Files[handle]->IsOpen()) {
            DOS_SetError(DOSERR_INVALID_HANDLE);
            return false;
        }
        file = Files[handle];
        break;
    }
    // Needs neither handle nor drive and finishes here. A nonzero DX is accepted but not stored.
    case 0x0B:
        if (reg_dx) return true;
        DOS_SetError(DOSERR_FUNCTION_NUMBER_INVALID);
        return false;
    default:
        if (al > 0x11) {
            DOS_SetError(DOSERR_FUNCTION_NUMBER_INVALID);
            return false;
        }
        drive = reg_bl ? static_cast<uint8_t>(reg_bl - 1) : DOS_GetDefaultDrive();
        // Drives 0 and 1 pass even when nothing is mounted, so each drive case below must allow
        // for a null Drives[drive] with those two.
        if (drive >= DOS_DRIVES || (drive >= 2 && !Drives[drive])) {
            DOS_SetError(DOSERR_INVALID_DRIVE);
            return false;
        }
        break;
    }
    switch (al) {
    case 0x00: {
        uint16_t info = file->GetInformation();
        // For a disk file the low five bits carry the drive: 0x0045 on drive 3 becomes 0x0043. A
        // file with drive 0xFF belongs to none and is shown as 2, drive C.
        if (!(info & 0x8000)) info = static_cast<uint16_t>((info & 0xFFE0) | (file->drive == 0xFF ? 2 : (file->drive & 0x1F)));
        reg_ax = reg_dx = info;
        return true;
    }
    case 0x01:
        if (reg_dh) {
            DOS_SetError(DOSERR_DATA_INVALID);
            return false;
        }
        // Setting device information is accepted but changes nothing: AL returns the device's
        // present low byte. Disk files have no such setting.
        if (file->GetInformation() & 0x8000) {
            reg_al = static_cast<uint8_t>(file->GetInformation() & 0xFF);
            return true;
        }
        DOS_SetError(DOSERR_FUNCTION_NUMBER_INVALID);
        return false;
    case 0x02:
    case 0x03: {
        uint16_t info = file->GetInformation();
        auto* dev = dynamic_cast<DOS_Device*>(file);
        uint16_t retcode = 0;
        // At least one of the two top bits must be set and the object must really be a device. AX
        // is written only when the control channel accepts the transfer, otherwise it falls
        // through to the error.
        if (info >= 0x4000 && dev) {
            PhysPt buf = SegPhys(ds) + reg_dx;
            bool ok = al == 0x02 ? dev->ReadFromControlChannel(buf, reg_cx, &retcode)
                                 : dev->WriteToControlChannel(buf, reg_cx, &retcode);
            if (ok) {
                reg_ax = retcode;
                return true;
            }
        }
        DOS_SetError(DOSERR_FUNCTION_NUMBER_INVALID);
        return false;
    }
    case 0x06: {
        uint16_t info = file->GetInformation();
        if (info & 0x8000) {
            reg_al = (info & 0x40) ? 0x00 : 0xFF;
            return true;
        }
        // A file has input left while its position is before its end: 40 of 100 gives 0xFF, 100 of
        // 100 gives 0. The end is found by seeking there, so the old position must be restored or
        // the program's next read would find nothing.
        uint32_t oldpos = 0, endpos = 0;
        file->Seek(&oldpos, DOS_SEEK_CUR);
        file->Seek(&endpos, DOS_SEEK_END);
        reg_al = oldpos < endpos ? 0xFF : 0x00;
        file->Seek(&oldpos, DOS_SEEK_SET);
        return true;
    }
    case 0x07:
        reg_al = 0xFF;
        return true;
    case 0x08:
        // AX 0 means removable, 1 fixed. The first two drives are answered without looking at
        // Drives, where they may be null.
        if (drive < 2) {
            reg_ax = 0;
            return true;
        }
        if (Drives[drive]->isRemovable()) {
            DOS_SetError(DOSERR_FUNCTION_NUMBER_INVALID);
            return false;
        }
        reg_ax = 1;
        return true;
    case 0x09:
        // The test of the number comes first to keep isRemote from being called on an empty drive
        // 0 or 1.
        reg_dx = (drive >= 2 && Drives[drive]->isRemote()) ? 0x1000 : 0x0802;
        reg_ax = 0x0300;
        return true;
    case 0x0D: {
        // Everything below uses the drive object, and the check at the top let empty drives 0 and
        // 1 through.
        if (drive < 2 && !Drives[drive]) {
            DOS_SetError(DOSERR_ACCESS_DENIED);
            return false;
        }
        if (reg_ch != 0x08 || Drives[drive]->isRemovable()) {
            DOS_SetError(DOSERR_FUNCTION_NUMBER_INVALID);
            return false;
        }
        PhysPt ptr = SegPhys(ds) + reg_dx;
        switch (reg_cl) {
        case 0x46:
            reg_ax = 0;
            return true;
        case 0x66: {
            mem_writed(ptr + 2, 0x1234);
            char label[12];
            // Blanks first, then base and extension over them as in a directory entry:
            // "MYDISK.ABC" becomes "MYDISK  ABC". Without a point only the first 8 characters are
            // used. The field has no terminator, so exactly 11 bytes are written, ending where the
            // file system name begins at 0x11.
            std::memset(label, ' ', 11);
            const char* src = Drives[drive]->GetLabel();
            const char* dot = std::strchr(src, '.');
            size_t baselen = dot ? static_cast<size_t>(dot - src) : std::strlen(src);
            for (size_t i = 0; i < baselen && i < 8; i++) label[i] = src[i];
            if (dot)
                for (size_t i = 0; i < 3 && dot[1 + i]; i++) label[8 + i] = dot[1 + i];
            MEM_BlockWrite(ptr + 6, label, 11);
            MEM_BlockWrite(ptr + 0x11, drive < 2 ? "FAT12   " : "FAT16   ", 8);
            reg_ax = 0;
            return true;
        }
        case 0x60: {
            // Only an image has a parameter block to give; a folder's would be made up.
            if (std::strncmp(Drives[drive]->GetInfo(), "fatDrive", 8) != 0) {
                DOS_SetError(DOSERR_FUNCTION_NUMBER_INVALID);
                return false;
            }
            // The cast is valid only because the info text has just identified the drive as an
            // image.
            const uint8_t* boot = static_cast<fatDrive*>(Drives[drive])->BootSector();
            // Sectors per track times heads, the sectors in one cylinder. With 63 and 16 that is
            // 1008, so 1008000 sectors in total make 1000 cylinders.
            const uint32_t tracks = static_cast<uint32_t>(boot[0x18] | (boot[0x19] << 8)) * (boot[0x1A] | (boot[0x1B] << 8));
            uint32_t total = static_cast<uint32_t>(boot[0x13] | (boot[0x14] << 8));
            // The 16-bit count is 0 on volumes too large for it, and the 32-bit one applies. The
            // top byte is widened before the shift, which could otherwise overflow a signed int.
            if (total == 0) total = boot[0x20] | (boot[0x21] << 8) | (boot[0x22] << 16) | (static_cast<uint32_t>(boot[0x23]) << 24);
            mem_writeb(ptr + 1, drive < 2 ? 7 : 5);
            mem_writew(ptr + 2, drive < 2 ? 0 : 1);
            // A boot sector with no sectors per track or no heads yields 0 cylinders instead of a
            // division by zero.
            mem_writew(ptr + 4, static_cast<uint16_t>(tracks ? total / tracks : 0));
            mem_writeb(ptr + 6, 0);
            // The parameter block as the boot sector holds it, from bytes per sector to the
            // 32-bit sector count.
            MEM_BlockWrite(ptr + 7, boot + 0x0B, 0x24 - 0x0B);
            reg_ax = 0;
            return true;
        }
        default:
            DOS_SetError(DOSERR_FUNCTION_NUMBER_INVALID);
            return false;
        }
    }
    case 0x0E:
        // Kept apart because Drives[drive] may be null here, so isRemovable is asked only of the
        // higher drives, which are known to be mounted.
        if (drive < 2) {
            reg_al = Drives[drive] ? static_cast<uint8_t>(drive + 1) : 1;
        } else if (Drives[drive]->isRemovable()) {
            DOS_SetError(DOSERR_FUNCTION_NUMBER_INVALID);
            return false;
        } else {
            reg_al = 0;
        }
        reg_ah = 0x07;
        return true;
    // Subfunctions that passed the handle or drive check but have no case here end as an invalid
    // function.
    default:
        DOS_SetError(DOSERR_FUNCTION_NUMBER_INVALID);
        return false;
    }
}
