// Content mounting and the frontend's disk control: floppy images on A:, CD images on D:, the
// overlay over a host drive, the tray and image list the frontend drives, and the console
// writer that reports the changes to the guest.
#include "frontend/virezedo_disk.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>

#include "dos/dos.h"
#include "drives/cdrom_image.h"
#include "drives/drives.h"
#include "frontend/virezedo.h"
#include "machine/cross.h"
#include "machine/logging.h"
#include "machine/setup.h"

// Keeps a fixed list of image paths with a current index and a tray flag, and mounts or unmounts
// the selected image in the emulated machine. The frontend edits the list through the callbacks in
// kDiskControl; choosing an index only records it, and the drive changes when the tray opens or
// closes. The extension alone decides between drive 0 (A:) and drive 3 (D:), for mounting and
// unmounting alike. Both directions refuse to work while disk_count is zero, so an image has to be
// counted in the list before it is mounted. Results go to the log and, unless the caller asks for
// silence, to the guest's console.
char disk_array[DISK_MAX_IMAGES][DISK_PATH_SIZE];
uint32_t disk_count = 0;
// Index of the image the tray acts on. It can point at a slot with an empty path, so users of it
// check both the array bound and the first character.
uint32_t disk_index = 0;
bool disk_tray_ejected = false;
char disk_load_image[DISK_PATH_SIZE];


namespace {

// Last character sent to the console, kept between calls so that a carriage return ending one
// message and a line feed starting the next still count as a pair.
char last_written_character = 0;

enum class ImageKind { None, Floppy, Cdrom };

// The kind an image's extension names; the comparison ignores case (.ISO, .Cue and .IMG are
// common). ext receives the extension, empty without a point.
ImageKind KindOf(const char* path, const char** ext) {
    // The search covers the whole path and takes the last point: "/cds/v1.2/GAME.CUE" gives
    // ".CUE", while "/cds/v1.2/GAME" gives ".2/GAME" and therefore no kind. The result points into
    // path and lives only as long as it does.
    const char* dot = strrchr(path, '.');
    *ext = dot ? dot : "";
    if (!dot) return ImageKind::None;
    if (strcasecmp(dot, ".img") == 0) return ImageKind::Floppy;
    if (strcasecmp(dot, ".iso") == 0 || strcasecmp(dot, ".cue") == 0) return ImageKind::Cdrom;
    return ImageKind::None;
}

void EmptyAllCaches() {
    for (DOS_Drive* d : Drives)
        if (d) d->EmptyCache();
}

void SetMediaId(unsigned drive, uint8_t id) { DRIVES_SetMediaId(drive, id); }

}  // namespace

// Writes to the console device itself: the program running may have redirected or closed its
// standard output, and the report is for the user at the screen.
void write_out_buffer(const char* format, ...) {
    char buf[2048];
    va_list ap;
    // Text beyond 2047 characters is cut off; the buffer stays terminated, which the loop below
    // relies on.
    va_start(ap, format);
    vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    const uint8_t slot = DOS_FindDevice("CON");
    // Without a console device the message is dropped silently, so callers may report before or
    // after the device exists.
    if (slot >= DOS_DEVICES || !Devices[slot]) return;
    DOS_Device* con = Devices[slot];
    for (const char* p = buf; *p; ++p) {
        uint8_t out[2];
        uint16_t n = 0;
        // A line feed gets a carriage return in front unless one was just written: "a\n" goes out
        // as 'a', then '\r' and '\n' in one write, while "a\r\n" passes unchanged.
        if (*p == '\n' && last_written_character != '\r') out[n++] = '\r';
        out[n++] = static_cast<uint8_t>(*p);
        last_written_character = *p;
        con->Write(out, &n);
    }
}

void write_out(const char* format, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    // The text is already formatted and goes on as an argument, so a percent sign in a path is not
    // read as a format again. The leading line feed starts the report on a new line, away from
    // whatever the program left at the cursor.
    write_out_buffer("\n%s", buf);
}

// Makes sure the save directory exists, then lays it over a drive that is already mounted. The
// directory is created before the drive is checked, so it remains even when the overlay is
// refused. Needs an upper-case drive letter.
bool mount_overlay_filesystem(char drive, const char* path) {
    LOG(Frontend, Info, "[karvel] mounting %s in %c as overlay\n", path, drive);
    struct stat st;
    if (host_stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
        LOG(Frontend, Info, "[karvel] creating save directory %s\n", path);
        if (host_mkdir(path) != 0) {
            LOG(Frontend, Info, "[karvel] error creating save directory %s\n", path);
            return false;
        }
    } else {
        LOG(Frontend, Info, "[karvel] save directory already exists %s\n", path);
    }
    // 'C' becomes 2. A character below 'A' wraps to a huge unsigned value, so the single upper
    // bound rejects both sides.
    const unsigned index = static_cast<unsigned>(drive - 'A');
    if (index >= DOS_DRIVES || !Drives[index]) {
        LOG(Frontend, Info, "[karvel] base drive %c is not mounted\n", drive);
        write_out("No basedrive mounted yet!");
        return false;
    }
    switch (DRIVES_MountOverlay(drive, path)) {
    case OverlayMount::Mounted: return true;
    case OverlayMount::NoBase:
    case OverlayMount::IncompatibleBase: LOG(Frontend, Info, "[karvel] base drive %c is not compatible\n", drive); break;
    case OverlayMount::MixedPaths: LOG(Frontend, Info, "[karvel] can't mix absolute and relative paths"); break;
    case OverlayMount::SameAsBase: LOG(Frontend, Info, "[karvel] overlay can't be in the same underlying file system"); break;
    default: LOG(Frontend, Info, "[karvel] something went wrong"); break;
    }
    return false;
}

// Mounts an image on the drive its extension selects and returns whether that worked. Secure mode,
// an empty path, an unknown extension and an empty image list are all refused before any drive
// object is created.
bool mount_disk_image(const char* path, bool silent) {
    if (control && control->IsSecureMode()) {
        LOG(Frontend, Info, "[karvel] this operation is not permitted in secure mode\n");
        return false;
    }
    if (!path || !*path) return false;
    const char* ext;
    const ImageKind kind = KindOf(path, &ext);
    if (kind == ImageKind::None) {
        LOG(Frontend, Info, "[karvel] unsupported disk image\n %s", ext);
        return false;
    }
    LOG(Frontend, Info, kind == ImageKind::Floppy ? "[karvel] mounting disk as floppy %s\n" : "[karvel] mounting disk as cdrom %s\n", path);
    if (disk_count == 0) {
        LOG(Frontend, Info, "[karvel] no disks added to index\n");
        return false;
    }
    if (kind == ImageKind::Floppy) {
        auto* drive = new fatDrive(path, 0, 0, 0, 0, 0);
        // Until AppendDisk takes the drive, this function owns it, so a failed open has to free it
        // here.
        if (!drive->mounted) {
            delete drive;
            return false;
        }
        DriveManager::AppendDisk(0, drive);
        DriveManager::InitializeDrive(0);
        SetMediaId(0, 0xF0);
        // The running program's disk transfer address is set aside while the caches are emptied
        // and the disks cycled, so that file searches made meanwhile do not use the program's own
        // buffer. It has to be restored before returning.
        const RealPt saved = DOS_CurrentDTA();
        DOS_SetCurrentDTA(dos.temp_dta);
        EmptyAllCaches();
        DriveManager::CycleDisks(0, true);
        DOS_SetCurrentDTA(saved);
        if (!silent) write_out("Drive %c is mounted as %.255s.\n", 'A', path);
        return true;
    }
    MSCDEX_SetCDInterface(0, -1);
    // Starts at a value no case names, so a constructor that reports nothing ends in the default
    // branch as a failure.
    int error = -1;
    auto* drive = new isoDrive('D', path, 0xF8, error);
    char report[512];
    switch (error) {
        case 0:
            DriveManager::AppendDisk(3, drive);
            DriveManager::InitializeDrive(3);
            SetMediaId(3, 0xF8);
            EmptyAllCaches();
            DriveManager::CycleDisks(3, true);
            // The path is limited to 255 characters, which keeps the whole line within the 512
            // bytes of report.
            snprintf(report, sizeof(report), "Drive %c is mounted as %.255s.\n", 'D', path);
            LOG(Frontend, Info, "[karvel] %s", report);
            if (!silent) write_out("%s", report);
            return true;
        case 1: snprintf(report, sizeof(report), "MSCDEX: Failure: Drive-letters of multiple CD-ROM drives have to be continuous.\n"); break;
        case 2: snprintf(report, sizeof(report), "MSCDEX: Failure: Not yet supported."); break;
        case 3: snprintf(report, sizeof(report), "MSCDEX: Specified location is not a CD-ROM drive.\n"); break;
        case 4: snprintf(report, sizeof(report), "MSCDEX: Failure: Invalid file or unable to open.\n"); break;
        case 5: snprintf(report, sizeof(report), "MSCDEX: Failure: Too many CD-ROM drives (max: 5). MSCDEX Installation failed.\n"); break;
        case 6: snprintf(report, sizeof(report), "MSCDEX: Mounted subdirectory: limited support.\n"); break;
        default: snprintf(report, sizeof(report), "MSCDEX: Failure: Unknown error.\n"); break;
    }
    // A drive that registered with the extension leaves it again; one that did not is only freed.
    if (error == 6 && drive->UnMount() == 0) drive = nullptr;
    // A successful UnMount above leaves the pointer null, and deleting null does nothing.
    delete drive;
    LOG(Frontend, Info, "[karvel] %s", report);
    if (!silent) write_out("%s", report);
    return false;
}

// Empties the drive that the path's extension selects; it does not compare the path with the image
// actually mounted there. An empty path counts as success, since there is nothing to take out.
bool unmount_disk_image(const char* path) {
    if (!path || !*path) return true;
    if (disk_count == 0) {
        LOG(Frontend, Info, "[karvel] no disks added to index\n");
        return false;
    }
    const char* ext;
    const ImageKind kind = KindOf(path, &ext);
    int drive;
    if (kind == ImageKind::Floppy) {
        LOG(Frontend, Info, "[karvel] unmounting floppy %s\n", path);
        drive = 0;
    } else if (kind == ImageKind::Cdrom) {
        LOG(Frontend, Info, "[karvel] umounting cdrom %s\n", path);
        drive = 3;
    } else {
        LOG(Frontend, Info, "[karvel] unsupported disk image\n %s", ext);
        return false;
    }
    if (Drives[drive]) DriveManager::UnmountDrive(drive);
    Drives[drive] = nullptr;
    DriveManager::CycleDisks(drive, true);
    return true;
}

void remount_disk_image() {
    // An open tray stays empty across a reset. The bound is tested before the array is read, and
    // an empty path means the slot holds no image.
    if (disk_count == 0 || disk_tray_ejected || disk_index >= DISK_MAX_IMAGES || !disk_array[disk_index][0]) return;
    mount_disk_image(disk_array[disk_index], false);
}

namespace {

bool disk_set_eject_state(bool ejected) {
    LOG(Frontend, Info, ejected ? "[karvel] tray open\n" : "[karvel] tray closed\n");
    // The flag follows the request even when the mount or unmount below fails; the return value
    // carries that failure. With no image selected, moving the tray succeeds without touching a
    // drive.
    disk_tray_ejected = ejected;
    if (disk_count == 0 || disk_index >= DISK_MAX_IMAGES || !disk_array[disk_index][0]) return true;
    return ejected ? unmount_disk_image(disk_array[disk_index]) : mount_disk_image(disk_array[disk_index], true);
}

bool disk_get_eject_state() { return disk_tray_ejected; }
unsigned disk_get_image_index() { return disk_index; }

// Selects an image without mounting it: the change takes effect when the tray next closes, because
// disk_set_eject_state reads disk_index then.
bool disk_set_image_index(unsigned index) {
    if (index >= disk_count) return false;
    disk_index = index;
    LOG(Frontend, Info, "[karvel] disk index %u\n", index);
    return true;
}

unsigned disk_get_num_images() { return disk_count; }

// Adds a slot only; its path arrives separately through disk_replace_image_index.
bool disk_add_image_index() {
    if (disk_count >= DISK_MAX_IMAGES) return false;
    disk_count++;
    LOG(Frontend, Info, "[karvel] disk count %u\n", disk_count);
    return true;
}

bool disk_replace_image_index(unsigned index, const retro_game_info* info) {
    if (index >= disk_count) {
        if (disk_count) disk_count--;
        return true;
    }
    if (info) {
        snprintf(disk_array[index], DISK_PATH_SIZE, "%s", info->path ? info->path : "");
        return true;
    }
    // Null info removes the image: later paths move down one slot and the freed last slot is
    // emptied. With three images and index 0 removed, slots 1 and 2 move to 0 and 1, and a
    // disk_index of 2 becomes 1, so it still names the same image.
    for (unsigned i = index; i + 1 < disk_count; ++i) memcpy(disk_array[i], disk_array[i + 1], DISK_PATH_SIZE);
    disk_array[disk_count - 1][0] = 0;
    disk_count--;
    if (disk_index > index) disk_index--;
    return true;
}

// The members are filled by position, so the order has to match the frontend interface's
// structure: replacing comes before adding.
const retro_disk_control_callback kDiskControl = {
    disk_set_eject_state, disk_get_eject_state, disk_get_image_index, disk_set_image_index,
    disk_get_num_images,  disk_replace_image_index, disk_add_image_index,
};

}  // namespace

const retro_disk_control_callback* disk_control_interface() { return &kDiskControl; }
