// The drive programs of drive Z:: MOUNT (host folders and the overlay), IMGMOUNT (disk and CD
// images) and RESCAN (the drive caches).
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "drives/bios_disk.h"
#include "drives/cdrom_image.h"
#include "drives/drives.h"
#include "machine/cross.h"
#include "machine/logging.h"
#include "machine/messages.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "shell/shell_internal.h"

// Provides the shell programs that attach host folders, overlays and disk or CD images to DOS
// drives, detach them and refresh drive caches. The drive table indexed from A: is the state they
// share, next to the BIOS disk table with slots 0 to 3. Each mount checks its arguments and builds
// the drive object before it enters a table, so a refused mount leaves the tables as they were.
// Unmounting goes through one helper for both mount programs. The variable here is the index of
// the drive with the shell's own programs, 25 until MOUNT moves it.
int32_t ZDRIVE_NUM = 25;

static void WriteMediaId(int index, uint8_t media) { DRIVES_SetMediaId(static_cast<unsigned>(index), media); }

// Detaches a drive letter or a BIOS disk number and returns the finished message text, not its
// key. Digits 0 to 3 and the letters A to D lead to the same indexes, so either form clears both
// the drive and the disk slot.
const char* UnmountHelper(char umount) {
    int i_drive;
    if (umount >= '0' && umount <= '3')
        i_drive = umount - '0';
    else
        i_drive = std::toupper(static_cast<unsigned char>(umount)) - 'A';
    // A missing argument comes in as the character 0, gives a negative index and is refused here.
    if (i_drive < 0 || i_drive >= static_cast<int>(DOS_DRIVES)) return MSG_Get("PROGRAM_MOUNT_UMOUNT_NOT_MOUNTED");
    if (i_drive > 3 && !Drives[i_drive]) return MSG_Get("PROGRAM_MOUNT_UMOUNT_NOT_MOUNTED");
    bool removed = false;
    if (Drives[i_drive]) {
        // A result of 1 or 2 is a refusal, and the drive stays in the table.
        switch (DriveManager::UnmountDrive(i_drive)) {
        case 1:
            return MSG_Get("PROGRAM_MOUNT_UMOUNT_NO_VIRTUAL");
        case 2:
            return MSG_Get("MSCDEX_ERROR_MULTIPLE_CDROMS");
        default:
            break;
        }
        Drives[i_drive] = nullptr;
        WriteMediaId(i_drive, 0);
        // The current drive must exist, so the shell falls back to the drive with its own
        // programs.
        if (i_drive == DOS_GetDefaultDrive()) DOS_SetDrive(static_cast<uint8_t>(ZDRIVE_NUM));
        removed = true;
        if (i_drive > 3) return MSG_Get("PROGRAM_MOUNT_UMOUNT_SUCCESS");
    }
    // Indexes above 3 have returned by now, whether or not a drive was there. That keeps this
    // access within the BIOS disk slots.
    if (imageDiskList[i_drive]) {
        delete imageDiskList[i_drive];
        imageDiskList[i_drive] = nullptr;
        return MSG_Get("PROGRAM_MOUNT_UMOUNT_SUCCESS");
    }
    // The removed flag covers A to D with a drive but no BIOS disk, such as a mounted folder on
    // C:.
    return MSG_Get(removed ? "PROGRAM_MOUNT_UMOUNT_SUCCESS" : "PROGRAM_MOUNT_UMOUNT_NOT_MOUNTED");
}

// Parses up to four comma-separated numbers.
static void ParseGeometry(const std::string& text, uint16_t sizes[4]) {
    std::string number;
    unsigned index = 0;
    for (size_t i = 0; i < text.size() && index < 4 && number.size() < 20; i++) {
        if (text[i] == ',') {
            sizes[index++] = static_cast<uint16_t>(std::atoi(number.c_str()));
            number.clear();
        } else {
            number += text[i];
        }
    }
    if (index < 4) sizes[index] = static_cast<uint16_t>(std::atoi(number.c_str()));
}

// Returns nullptr on success and otherwise a message key, which the caller must still look up.
const char* MOUNT_Overlay(char letter, const char* overlay_path, const char* label) {
    switch (DRIVES_MountOverlay(letter, overlay_path, label)) {
    case OverlayMount::Mounted: return nullptr;
    case OverlayMount::NoBase: return "PROGRAM_MOUNT_OVERLAY_NO_BASE";
    case OverlayMount::IncompatibleBase: return "PROGRAM_MOUNT_OVERLAY_INCOMPAT_BASE";
    case OverlayMount::MixedPaths: return "PROGRAM_MOUNT_OVERLAY_MIXED_BASE";
    case OverlayMount::SameAsBase: return "PROGRAM_MOUNT_OVERLAY_SAME_AS_BASE";
    default: return "PROGRAM_MOUNT_OVERLAY_GENERIC_ERROR";
    }
}

// ---- MOUNT ----

class MOUNT : public Program {
public:
    void Run() override;

private:
    void ListMounts();
    void Move_Z(char new_z);
};

// Moves the program drive to a free letter from A to Y and then corrects what still names the old
// one: PATH, COMSPEC, the batch file in progress and the current drive. A letter that is taken or
// out of range is ignored without a message.
void MOUNT::Move_Z(char new_z) {
    const char newz_drive = static_cast<char>(std::toupper(static_cast<unsigned char>(new_z)));
    const int i_newz = newz_drive - 'A';
    if (i_newz < 0 || i_newz > 24 || Drives[i_newz]) return;
    Drives[i_newz] = Drives[25];
    Drives[25] = nullptr;
    // The index must follow the drive, because UnmountHelper uses it as the fallback for the
    // current drive.
    ZDRIVE_NUM = i_newz;
    if (!first_shell) return;
    const std::string newz = std::string(1, newz_drive) + ":\\";
    std::string line;
    std::string path;
    if (first_shell->GetEnvStr("PATH", line)) {
        path = line.substr(line.find('=') + 1);
        // Moving to Y: turns "Z:\;C:\DOS" into "Y:\;C:\DOS". The loop ends because the new letter
        // cannot be Z, so a replacement never creates another match.
        for (const char* old : {"Z:\\", "z:\\"}) {
            size_t at;
            while ((at = path.find(old)) != std::string::npos) path.replace(at, 3, newz);
        }
    }
    // An unset or empty PATH becomes the root of the moved drive, so its programs are still found.
    if (path.empty()) path = newz;
    first_shell->SetEnv("PATH", path.c_str());
    first_shell->SetEnv("COMSPEC", (newz + "COMMAND.COM").c_str());
    // A batch file started from Z: would otherwise keep a path on a drive that no longer exists.
    if (first_shell->bf && first_shell->bf->filename.size() >= 3 && first_shell->bf->filename[0] == 'Z' &&
        first_shell->bf->filename[1] == ':')
        first_shell->bf->filename[0] = newz_drive;
    if (DOS_GetDefaultDrive() == 25) DOS_SetDrive(static_cast<uint8_t>(i_newz));
}

// Prints one row for each mounted drive, with the volume label fetched by a DOS search. The search
// writes to the current DTA, so a temporary one is swapped in and the old one restored at the end.
void MOUNT::ListMounts() {
    const RealPt save_dta = DOS_CurrentDTA();
    DOS_SetCurrentDTA(dos.temp_dta);
    WriteOut("%s", MSG_Get("PROGRAM_MOUNT_STATUS_1"));
    WriteOut(MSG_Get("PROGRAM_MOUNT_STATUS_FORMAT"), "Drive", "Type", "Label");
    for (int i = 0; i < 8; i++) WriteOut("----------");
    for (int d = 0; d < static_cast<int>(DOS_DRIVES); d++) {
        if (!Drives[d]) continue;
        char root[7] = {static_cast<char>('A' + d), ':', '\\', '*', '.', '*', 0};
        char name[DOS_NAMELENGTH_ASCII] = {0};
        if (DOS_FindFirst(root, DOS_ATTR_VOLUME)) {
            uint32_t size;
            uint16_t date, time;
            uint8_t attr;
            DOS_DTA(DOS_CurrentDTA()).GetResult(name, size, date, time, attr);
            DOS_FindNext();
        }
        // A label longer than eight characters comes back in the form of a file name. Moving four
        // bytes, three characters and the terminator, closes the gap: "MYGAMESD.ISK" becomes
        // "MYGAMESDISK".
        if (std::strlen(name) > 8 && name[8] == '.') std::memmove(name + 8, name + 9, 4);
        const char letter[2] = {static_cast<char>('A' + d), 0};
        WriteOut(MSG_Get("PROGRAM_MOUNT_STATUS_FORMAT"), letter, Drives[d]->GetInfo(), name);
    }
    DOS_SetCurrentDTA(save_dta);
}

// Handles the requests that end early first: listing, unmounting, moving Z: and the CD query.
// After that come type, geometry, drive letter and host path, and the drive is created last.
void MOUNT::Run() {
    ChangeToLongCmd();
    if (!cmd->GetCount()) {
        ListMounts();
        return;
    }
    // Placed after the listing, so showing the mounts still works when changes are refused.
    if (SecureRefused(this)) return;
    const bool path_relative_to_last_config = cmd->FindExist("-pr", true);
    std::string umount;
    if (cmd->FindString("-u", umount, false)) {
        const char c = umount.empty() ? 0 : umount[0];
        WriteOut(UnmountHelper(c), std::toupper(static_cast<unsigned char>(c)));
        return;
    }
    std::string newz;
    // Works once: after a move the index is no longer 25 and the switch is not looked at.
    if (ZDRIVE_NUM == 25 && cmd->FindString("-z", newz, false)) {
        if (!newz.empty()) Move_Z(newz[0]);
        return;
    }
    if (cmd->FindExist("-cd", false)) {
        WriteOut(MSG_Get("PROGRAM_MOUNT_CDROMS_FOUND"), 0);
        return;
    }
    std::string type = "dir";
    cmd->FindString("-t", type, true);
    const bool iscdrom = type == "cdrom";
    if (type != "floppy" && type != "dir" && type != "cdrom" && type != "overlay") {
        WriteOut(MSG_Get("PROGRAM_MOUNT_ILL_TYPE"), type.c_str());
        return;
    }
    // The media byte is 0xF8 for a fixed disk and 0xF0 for a floppy. The default geometry below
    // lists bytes per sector, sectors per cluster, total clusters and free clusters.
    uint8_t mediaid = 0xF8;
    std::string str_size;
    if (type == "floppy") {
        mediaid = 0xF0;
        str_size = "512,1,2880,2880";
    } else if (iscdrom) {
        str_size = "2048,1,65535,0";
    } else {
        str_size = "512,32,32765,16000";
    }
    std::string mb_size;
    if (cmd->FindString("-freesize", mb_size, true)) {
        const uint16_t sizemb = static_cast<uint16_t>(std::atoi(mb_size.c_str()));
        char teststr[64];
        if (type == "floppy") {
            // A floppy cluster here is one sector of 512 bytes, so the number given counts
            // kilobytes: 1440 gives 2880 free clusters.
            std::snprintf(teststr, sizeof(teststr), "512,1,2880,%d", sizemb * 2);
        } else {
            // Clusters of 32 sectors are 16 KB, which makes 64 to a megabyte: 100 gives 6400 free
            // clusters.
            uint32_t freesize = static_cast<uint32_t>(sizemb) * 64u;
            if (freesize > 65534) freesize = 65534;
            uint32_t total_size_cyl = 32765;
            // The total must not be smaller than the free count. For 600 MB the free count is
            // 38400, so the total rises from 32765 to 38410. Both are held to 65534 because the
            // geometry is stored in 16 bits.
            if (freesize > total_size_cyl) total_size_cyl = freesize + 10;
            if (total_size_cyl > 65534) total_size_cyl = 65534;
            std::snprintf(teststr, sizeof(teststr), "512,32,%u,%u", total_size_cyl, freesize);
        }
        str_size = teststr;
    }
    // Read last, so an explicit -size wins over -freesize and over the defaults.
    cmd->FindString("-size", str_size, true);
    uint16_t sizes[4] = {0, 0, 0, 0};
    ParseGeometry(str_size, sizes);

    std::string drive_arg;
    cmd->FindCommand(1, drive_arg);
    // Accepts "C" or "C:" and nothing longer.
    if (drive_arg.size() > 2 || (drive_arg.size() == 2 && drive_arg[1] != ':') || drive_arg.empty()) {
        WriteOut(MSG_Get("PROGRAM_MOUNT_USAGE"), "~/dosprogs", "~/dosprogs");
        return;
    }
    const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(drive_arg[0])));
    if (drive < 'A' || drive > 'Z') {
        WriteOut(MSG_Get("PROGRAM_MOUNT_USAGE"), "~/dosprogs", "~/dosprogs");
        return;
    }
    const int index = drive - 'A';
    // An overlay goes on top of a drive that exists; the other types need a free letter.
    if (type == "overlay") {
        if (!Drives[index]) {
            WriteOut("%s", MSG_Get("PROGRAM_MOUNT_OVERLAY_NO_BASE"));
            return;
        }
    } else if (Drives[index]) {
        WriteOut(MSG_Get("PROGRAM_MOUNT_ALREADY_MOUNTED"), drive, Drives[index]->GetInfo());
        return;
    }
    std::string temp_line;
    if (!cmd->FindCommand(2, temp_line) || temp_line.empty()) {
        WriteOut(MSG_Get("PROGRAM_MOUNT_USAGE"), "~/dosprogs", "~/dosprogs");
        return;
    }
    // With -pr a relative path starts at the folder of the configuration file loaded last: "data"
    // with /cfg/game.conf becomes /cfg/data. An absolute path is left as it is.
    if (path_relative_to_last_config && !control->loaded_files.empty() && !Cross::IsPathAbsolute(temp_line)) {
        std::string lastconfigdir = control->loaded_files.back();
        const size_t pos = lastconfigdir.rfind('/');
        if (pos != std::string::npos) {
            lastconfigdir.erase(pos);
            if (!lastconfigdir.empty()) temp_line = lastconfigdir + "/" + temp_line;
        }
    }
    struct stat test;
    // The path is tried as typed first, and the home directory is resolved only if that fails. A
    // second failure ends the mount.
    if (host_stat(temp_line.c_str(), &test)) {
        Cross::ResolveHomedir(temp_line);
        if (host_stat(temp_line.c_str(), &test)) {
            WriteOut(MSG_Get("PROGRAM_MOUNT_ERROR_1"), temp_line.c_str());
            return;
        }
    }
    if (!S_ISDIR(test.st_mode)) {
        WriteOut(MSG_Get("PROGRAM_MOUNT_ERROR_2"), temp_line.c_str());
        return;
    }
    // The drive classes get the folder with a trailing slash, and the test for the host root below
    // compares with "/" for the same reason.
    if (temp_line.back() != '/') temp_line += '/';

    DOS_Drive* newdrive = nullptr;
    if (iscdrom) {
        int32_t num = -1;
        cmd->FindInt("-usecd", num, true);
        int error = 0;
        newdrive = new cdromDrive(drive, temp_line.c_str(), sizes[0], static_cast<uint8_t>(sizes[1]), sizes[2], 0,
                                  mediaid, error);
        switch (error) {
        case 0: WriteOut("%s", MSG_Get("MSCDEX_SUCCESS")); break;
        case 1: WriteOut("%s", MSG_Get("MSCDEX_ERROR_MULTIPLE_CDROMS")); break;
        case 2: WriteOut("%s", MSG_Get("MSCDEX_ERROR_NOT_SUPPORTED")); break;
        case 3: WriteOut("%s", MSG_Get("MSCDEX_ERROR_PATH")); break;
        case 4: WriteOut("%s", MSG_Get("MSCDEX_TOO_MANY_DRIVES")); break;
        case 5: WriteOut("%s", MSG_Get("MSCDEX_LIMITED_SUPPORT")); break;
        default: WriteOut("%s", MSG_Get("MSCDEX_UNKNOWN_ERROR")); break;
        }
        // Code 5 is a warning about limited support, and the drive is still mounted. For other
        // codes the object is deleted here, as no table refers to it yet.
        if (error && error != 5) {
            delete newdrive;
            return;
        }
    } else {
        if (temp_line == "/") WriteOut("%s", MSG_Get("PROGRAM_MOUNT_WARNING_OTHER"));
        // The overlay is put in place by its own call, so this branch returns before the steps
        // that register a new drive.
        if (type == "overlay") {
            std::string label;
            const bool labelled = cmd->FindString("-label", label, true);
            const char* failure = MOUNT_Overlay(drive, temp_line.c_str(), labelled ? label.c_str() : nullptr);
            if (failure) {
                WriteOut("%s", MSG_Get(failure));
                return;
            }
            WriteOut(MSG_Get("PROGRAM_MOUNT_OVERLAY_STATUS"), temp_line.c_str(), drive);
            return;
        }
        newdrive = new localDrive(temp_line.c_str(), sizes[0], static_cast<uint8_t>(sizes[1]), sizes[2], sizes[3],
                                  mediaid);
    }
    // From here on the drive is visible to DOS. The media byte is taken from the drive object and
    // not from the local default.
    Drives[index] = newdrive;
    WriteMediaId(index, newdrive->GetMediaByte());
    WriteOut(MSG_Get("PROGRAM_MOUNT_STATUS_2"), drive, newdrive->GetInfo());
    std::string label;
    // Without -label, a folder on C: is called C_DRIVE and a floppy on A: is called A_FLOPPY. A CD
    // gets no default label here.
    if (cmd->FindString("-label", label, true)) {
        newdrive->cache.SetLabel(label.c_str(), iscdrom, false);
    } else if (type == "dir") {
        newdrive->cache.SetLabel((std::string(1, drive) + "_DRIVE").c_str(), false, false);
    } else if (type == "floppy") {
        newdrive->cache.SetLabel((std::string(1, drive) + "_FLOPPY").c_str(), false, true);
    }
    if (type == "floppy") incrementFDD();
    // The frontend's save overlay goes over the content's drive before any program runs there.
    if (index == 2 && type == "dir" && !autoexec_content_overlay.empty()) {
        // The text is copied because the global is cleared before the call. Clearing it first
        // makes this happen once, even if the hook leads back to a mount of C:.
        const std::string overlay = autoexec_content_overlay;
        autoexec_content_overlay.clear();
        if (autoexec_overlay_mount) autoexec_overlay_mount('C', overlay.c_str());
    }
}

void MOUNT_ProgramStart(Program** make) { *make = new MOUNT; }

// ---- IMGMOUNT ----

class IMGMOUNT : public Program {
public:
    void Run() override;
};

// Resolves the image paths to host files first and then takes one of three ways: FAT drives, CD
// drives, or a BIOS disk without a drive letter. The variable drive holds a letter in the first
// two cases and a digit from 0 to 3 in the last.
void IMGMOUNT::Run() {
    ChangeToLongCmd();
    if (SecureRefused(this)) return;
    std::string umount;
    if (cmd->FindString("-u", umount, false)) {
        const char c = umount.empty() ? 0 : umount[0];
        WriteOut(UnmountHelper(c), std::toupper(static_cast<unsigned char>(c)));
        return;
    }
    std::string type = "hdd";
    std::string fstype = "fat";
    cmd->FindString("-t", type, true);
    cmd->FindString("-fs", fstype, true);
    if (type == "cdrom") type = "iso";
    if (type != "floppy" && type != "hdd" && type != "iso") {
        WriteOut(MSG_Get("PROGRAM_IMGMOUNT_TYPE_UNSUPPORTED"), type.c_str());
        return;
    }
    const uint8_t mediaid = type == "floppy" ? 0xF0 : 0xF8;
    // The CD type sets the file system itself and overrides whatever -fs said.
    if (type == "iso") fstype = "iso";
    uint16_t sizes[4] = {0, 0, 0, 0};
    std::string str_size;
    const bool has_size = cmd->FindString("-size", str_size, true);
    // Only a hard disk without -size has its geometry worked out from the image.
    const bool imgsizedetect = type == "hdd" && !has_size;
    if (!imgsizedetect && has_size) ParseGeometry(str_size, sizes);

    std::string temp_line;
    char drive = 0;
    if (fstype == "fat" || fstype == "iso") {
        if (!cmd->FindCommand(1, temp_line) || temp_line.empty() || temp_line.size() > 2 ||
            (temp_line.size() == 2 && temp_line[1] != ':') ||
            !std::isalpha(static_cast<unsigned char>(temp_line[0]))) {
            WriteOut_NoParsing(MSG_Get("PROGRAM_IMGMOUNT_SPECIFY_DRIVE"));
            return;
        }
        drive = static_cast<char>(std::toupper(static_cast<unsigned char>(temp_line[0])));
    } else if (fstype == "none") {
        cmd->FindCommand(1, temp_line);
        if (temp_line.size() != 1 || temp_line[0] < '0' || temp_line[0] > '3') {
            WriteOut_NoParsing(MSG_Get("PROGRAM_IMGMOUNT_SPECIFY2"));
            return;
        }
        drive = temp_line[0];
    } else {
        WriteOut(MSG_Get("PROGRAM_IMGMOUNT_FORMAT_UNSUPPORTED"), fstype.c_str());
        return;
    }

    // Copies the save overlay makes of the images go again when the mount fails.
    OverlayCopyScope copies;
    std::vector<std::string> paths;
    // Arguments from the second on are image files. Several of them become the disks of one drive,
    // to be switched between.
    for (unsigned n = 2;; n++) {
        if (!cmd->FindCommand(n, temp_line) || temp_line.empty()) break;
        struct stat test;
        // Three readings are tried in order: the host path as typed, the same with the home
        // directory resolved, and last a DOS path on a mounted folder.
        bool hostPath = host_stat(temp_line.c_str(), &test) == 0;
        if (!hostPath) {
            std::string home = temp_line;
            Cross::ResolveHomedir(home);
            if (!host_stat(home.c_str(), &test)) {
                temp_line = home;
                hostPath = true;
            } else {
                // A DOS path on a host-directory drive names the host file behind it.
                char fullname[CMD_MAXLINE];
                char tmp[512];
                std::snprintf(tmp, sizeof(tmp), "%s", temp_line.c_str());
                uint8_t dummy = 0;
                // Only drives that describe themselves as a local directory have a host file
                // behind a DOS name. The cast below confirms the class before its method is used.
                if (!DOS_MakeName(tmp, fullname, &dummy) || !Drives[dummy] ||
                    std::strncmp(Drives[dummy]->GetInfo(), "local directory", 15) != 0) {
                    WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_NON_LOCAL_DRIVE"));
                    return;
                }
                localDrive* ldp = dynamic_cast<localDrive*>(Drives[dummy]);
                if (!ldp) {
                    WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_FILE_NOT_FOUND"));
                    return;
                }
                char sysname[CMD_MAXLINE] = {0};
                // The second check also fills the file status again, which the tests for
                // directories and regular files below depend on.
                if (!ldp->GetSystemFilename(sysname, fullname) || host_stat(sysname, &test)) {
                    WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_FILE_NOT_FOUND"));
                    return;
                }
                temp_line = sysname;
            }
        }
        if (S_ISDIR(test.st_mode)) {
            WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_MOUNT"));
            return;
        }
        // A FIFO would hold the machine in its open, a device in its reads.
        if (!S_ISREG(test.st_mode)) {
            WriteOut(MSG_Get("PROGRAM_IMAGE_NOT_READ"), temp_line.c_str(), "it is not a regular file");
            return;
        }
        // A CD image is only ever read.
        if (hostPath && fstype != "iso" && !WritableThroughOverlay(this, temp_line)) return;
        paths.push_back(temp_line);
    }
    if (paths.empty()) {
        WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_SPECIFY_FILE"));
        return;
    }
    // Geometry detection and the numbered mount look at the last image named, while mounting on a
    // letter uses the whole list.
    const std::string& single = paths.size() == 1 ? paths.front() : paths.back();

    std::string joined;
    for (size_t i = 0; i < paths.size(); i++) joined += (i ? "; " : "") + paths[i];

    if (fstype == "fat") {
        if (imgsizedetect) {
            FILE* diskfile = fopen_wrap(single.c_str(), "rb+");
            if (!diskfile) {
                WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_INVALID_IMAGE"));
                return;
            }
            std::fseek(diskfile, 0L, SEEK_END);
            const long fcsize = std::ftell(diskfile);
            std::fseek(diskfile, 0L, SEEK_SET);
            uint8_t buf[512];
            const size_t got = std::fread(buf, 1, 512, diskfile);
            std::fclose(diskfile);
            if (got < 512 || fcsize < 512) {
                WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_INVALID_IMAGE"));
                return;
            }
            // A partitioned disk ends its first sector with the bytes 0x55 and 0xAA. Without them
            // no geometry is guessed.
            if (buf[510] != 0x55 || buf[511] != 0xAA) {
                WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_INVALID_GEOMETRY"));
                return;
            }
            const uint32_t sectors = static_cast<uint32_t>(fcsize / 512);
            // Assumes 16 heads and 63 sectors per track, so a cylinder is 1008 sectors. The size
            // must divide evenly: 524160 sectors give 520 cylinders, and one sector more is
            // refused and needs -size.
            const uint32_t cylinders = sectors / 16 / 63;
            if (sectors != cylinders * 16 * 63 || cylinders == 0) {
                WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_INVALID_GEOMETRY"));
                return;
            }
            // The order is bytes per sector, sectors per track, heads, cylinders, the same as for
            // -size.
            sizes[0] = 512;
            sizes[1] = 63;
            sizes[2] = 16;
            sizes[3] = static_cast<uint16_t>(cylinders);
            LOG(Shell, Debug, "autosized image file: %d:%d:%d:%d", sizes[0], sizes[1], sizes[2], sizes[3]);
        }
        const int index = drive - 'A';
        if (Drives[index]) {
            WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_ALREADY_MOUNTED"));
            return;
        }
        // The images are opened before any is attached. If one fails, those opened so far are
        // deleted and the drive letter stays free.
        std::vector<fatDrive*> imgDisks;
        for (const std::string& path : paths) {
            fatDrive* newDrive = new fatDrive(path.c_str(), sizes[0], sizes[1], sizes[2], sizes[3], 0);
            if (!newDrive->mounted) {
                delete newDrive;
                for (fatDrive* d : imgDisks) delete d;
                WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_CANT_CREATE"));
                return;
            }
            imgDisks.push_back(newDrive);
        }
        // No failure can follow this point, so the overlay copies of the images may stay.
        copies.Keep();
        for (fatDrive* d : imgDisks) DriveManager::AppendDisk(index, d);
        DriveManager::InitializeDrive(index);
        WriteMediaId(index, mediaid);
        const RealPt save_dta = DOS_CurrentDTA();
        DOS_SetCurrentDTA(dos.temp_dta);
        // Makes each image current in turn and runs a label search on it. The results are not
        // read, and the temporary DTA keeps them out of the caller's.
        for (size_t i = 0; i < imgDisks.size(); i++) {
            DriveManager::CycleDisks(index, i + 1 == imgDisks.size());
            char root[7] = {drive, ':', '\\', '*', '.', '*', 0};
            DOS_FindFirst(root, DOS_ATTR_VOLUME);
        }
        DOS_SetCurrentDTA(save_dta);
        WriteOut(MSG_Get("PROGRAM_MOUNT_STATUS_2"), drive, joined.c_str());
        fatDrive* first = imgDisks.front();
        if (first->disk) {
            // The first image also becomes a BIOS disk if its kind fits the slot: floppies in 0
            // and 1, hard disks in 2 and 3. Otherwise the slot keeps its content.
            if ((index == 0 || index == 1) && !first->disk->isHardDisk) {
                delete imageDiskList[index];
                imageDiskList[index] = first->disk;
            } else if ((index == 2 || index == 3) && first->disk->isHardDisk) {
                delete imageDiskList[index];
                imageDiskList[index] = first->disk;
                // The hard disk parameter tables must follow a change in slots 2 and 3.
                updateDPT();
            }
        }
        return;
    }
    if (fstype == "iso") {
        const int index = drive - 'A';
        if (Drives[index]) {
            WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_ALREADY_MOUNTED"));
            return;
        }
        MSCDEX_SetCDInterface(0, -1);
        // Has to be asked before the drives are created, since creating one may register the
        // letter. The failure path uses the answer to remove just a registration made here.
        const bool hadCD = MSCDEX_HasDrive(drive);
        std::vector<isoDrive*> isoDisks;
        for (const std::string& path : paths) {
            int error = -1;
            isoDrive* newDrive = new isoDrive(drive, path.c_str(), mediaid, error);
            // Stored before the error is checked, so the cleanup loop deletes the failed drive
            // along with the earlier ones.
            isoDisks.push_back(newDrive);
            // Only 0 passes here. Code 5, which MOUNT accepts with a warning, ends an image mount.
            if (error == 0) continue;
            switch (error) {
            case 1: WriteOut("%s", MSG_Get("MSCDEX_ERROR_MULTIPLE_CDROMS")); break;
            case 2: WriteOut("%s", MSG_Get("MSCDEX_ERROR_NOT_SUPPORTED")); break;
            case 3: WriteOut("%s", MSG_Get("MSCDEX_ERROR_OPEN")); break;
            case 4: WriteOut("%s", MSG_Get("MSCDEX_TOO_MANY_DRIVES")); break;
            case 5: WriteOut("%s", MSG_Get("MSCDEX_LIMITED_SUPPORT")); break;
            case 6: WriteOut("%s", MSG_Get("MSCDEX_INVALID_FILEFORMAT")); break;
            default: WriteOut("%s", MSG_Get("MSCDEX_UNKNOWN_ERROR")); break;
            }
            for (isoDrive* d : isoDisks) delete d;
            // An image found wanting after it was registered leaves no CD drive behind.
            if (!hadCD) MSCDEX_ForgetDrive(drive);
            return;
        }
        copies.Keep();
        for (isoDrive* d : isoDisks) DriveManager::AppendDisk(index, d);
        DriveManager::InitializeDrive(index);
        WriteMediaId(index, mediaid);
        WriteOut("%s", MSG_Get("MSCDEX_SUCCESS"));
        WriteOut(MSG_Get("PROGRAM_MOUNT_STATUS_2"), drive, joined.c_str());
        return;
    }
    // fstype "none": a BIOS disk without a DOS drive.
    FILE* newDisk = fopen_wrap(single.c_str(), "rb+");
    if (!newDisk) {
        WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_INVALID_IMAGE"));
        return;
    }
    std::fseek(newDisk, 0L, SEEK_END);
    // The size is in kilobytes. An image of 1474560 bytes gives 1440 and counts as a floppy; above
    // 2880 it is a hard disk.
    const uint32_t imagesize = static_cast<uint32_t>(std::ftell(newDisk) / 1024);
    // A geometry given for a hard disk makes one of an image of any size.
    const bool hdd = imagesize > 2880 || (type == "hdd" && has_size);
    // The geometry is not worked out for a numbered disk, so a hard disk without -size stops here.
    // The file is closed by hand because no disk object has taken it over yet.
    if (hdd && !sizes[0] && !sizes[1] && !sizes[2] && !sizes[3]) {
        std::fclose(newDisk);
        WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_SPECIFY_GEOMETRY"));
        return;
    }
    copies.Keep();
    imageDisk* newImage = new imageDisk(newDisk, single.c_str(), imagesize, hdd);
    if (hdd) newImage->Set_Geometry(sizes[2], sizes[3], sizes[1], sizes[0]);
    const int n = drive - '0';
    // The slot may hold an earlier disk, which is freed before the new one goes in; deleting a
    // null pointer does nothing.
    delete imageDiskList[n];
    imageDiskList[n] = newImage;
    if ((n == 2 || n == 3) && hdd) updateDPT();
    WriteOut(MSG_Get("PROGRAM_IMGMOUNT_MOUNT_NUMBER"), n, single.c_str());
}

void IMGMOUNT_ProgramStart(Program** make) { *make = new IMGMOUNT; }

// ---- RESCAN ----

class RESCAN : public Program {
public:
    void Run() override;
};

// Empties drive caches so that changes made on the host show up. Without an argument the current
// drive is used, "D:" picks another, and -a or /a covers the mounted drives together. Any other
// argument is ignored and the current drive is used.
void RESCAN::Run() {
    bool all = false;
    uint8_t drive = DOS_GetDefaultDrive();
    std::string temp_line;
    if (cmd->FindCommand(1, temp_line)) {
        if (temp_line.size() > 1 && (temp_line[0] == '-' || temp_line[0] == '/') &&
            std::tolower(static_cast<unsigned char>(temp_line[1])) == 'a') {
            all = true;
        } else if (temp_line.size() == 2 && temp_line[1] == ':') {
            // A character that is not a letter wraps to a large index, for example "1:" gives 240,
            // and fails the range check below.
            drive = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(temp_line[0])) - 'A');
        }
    }
    if (all) {
        for (DOS_Drive* d : Drives)
            if (d) d->EmptyCache();
        WriteOut("%s", MSG_Get("PROGRAM_RESCAN_SUCCESS"));
        return;
    }
    // A drive that is not mounted is passed over without a message.
    if (drive < DOS_DRIVES && Drives[drive]) {
        Drives[drive]->EmptyCache();
        WriteOut("%s", MSG_Get("PROGRAM_RESCAN_SUCCESS"));
    }
}

void RESCAN_ProgramStart(Program** make) { *make = new RESCAN; }
