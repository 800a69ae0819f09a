// The built-in programs of drive Z:: MOUNT, IMGMOUNT, BOOT, LOADROM, MEM, LOADFIX, RESCAN,
// INTRO and KEYB.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "cpu/callback.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "dos/dos_keyboard_layout.h"
#include "drives/bios_disk.h"
#include "drives/cdrom_image.h"
#include "drives/drives.h"
#include "hardware/dma.h"
#include "hardware/memory.h"
#include "machine/cross.h"
#include "machine/host_log.h"
#include "machine/karvel.h"
#include "machine/messages.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "shell/shell_internal.h"

// Implements the command-line tools that attach host folders and disk images as DOS drives, boot
// from an image or cartridge, load a ROM, report or occupy memory, clear drive caches, show help
// and set the keyboard layout. Each tool is a Program whose Run reads its arguments from cmd and
// prints texts looked up by key. DOS_SetupPrograms must run first: it registers those texts and
// ties each .COM name to a function that creates the program. The tools meet in shared tables:
// Drives holds the DOS drives, imageDiskList the four BIOS disks and diskSwap the floppies BOOT
// can exchange. ZDRIVE_NUM is the index where the built-in drive currently sits, 25 (Z) until
// MOUNT -z moves it.
int32_t ZDRIVE_NUM = 25;

// True means the command was refused and the refusal is already printed, so callers simply return.
// MOUNT asks only after its listing branch, which keeps the plain drive list available in secure
// mode.
static bool SecureRefused(Program* p) {
    if (!control->IsSecureMode()) return false;
    p->WriteOut("%s", MSG_Get("PROGRAM_CONFIG_SECURE_DISALLOW"));
    return true;
}

static void WriteMediaId(int index, uint8_t media) { DRIVES_SetMediaId(static_cast<unsigned>(index), media); }

// Accepts a drive letter or a BIOS disk digit 0 to 3 and returns a message, not a status. Callers
// use the result as a format with the drive character as its argument, so every text returned here
// may hold at most one %c.
const char* UnmountHelper(char umount) {
    int i_drive;
    // Digits and letters share one numbering: '2' and 'C' both give index 2, so either form
    // removes the DOS drive and the BIOS disk of that index together.
    if (umount >= '0' && umount <= '3')
        i_drive = umount - '0';
    else
        i_drive = std::toupper(static_cast<unsigned char>(umount)) - 'A';
    // An empty -u argument arrives as character 0, which gives 0 - 65 = -65 and ends here as not
    // mounted.
    if (i_drive < 0 || i_drive >= static_cast<int>(DOS_DRIVES)) return MSG_Get("PROGRAM_MOUNT_UMOUNT_NOT_MOUNTED");
    // Indexes 0 to 3 go on even without a DOS drive, because a disk mounted with -fs none exists
    // only in imageDiskList.
    if (i_drive > 3 && !Drives[i_drive]) return MSG_Get("PROGRAM_MOUNT_UMOUNT_NOT_MOUNTED");
    bool removed = false;
    if (Drives[i_drive]) {
        // Codes 1 and 2 are refusals: they return before any table is changed, so the drive stays
        // mounted. Other codes fall through to clear the entry.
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
        // The current drive must not point at an empty entry, so the default moves to the built-in
        // drive, wherever ZDRIVE_NUM says it is now.
        if (i_drive == DOS_GetDefaultDrive()) DOS_SetDrive(static_cast<uint8_t>(ZDRIVE_NUM));
        removed = true;
        // Returning here, together with the test for an empty drive above, guarantees that
        // imageDiskList below is indexed only with 0 to 3.
        if (i_drive > 3) return MSG_Get("PROGRAM_MOUNT_UMOUNT_SUCCESS");
    }
    if (imageDiskList[i_drive]) {
        delete imageDiskList[i_drive];
        imageDiskList[i_drive] = nullptr;
        return MSG_Get("PROGRAM_MOUNT_UMOUNT_SUCCESS");
    }
    // Reached only for indexes 0 to 3 with no BIOS disk; removed tells whether a DOS drive was
    // taken away on the way.
    return MSG_Get(removed ? "PROGRAM_MOUNT_UMOUNT_SUCCESS" : "PROGRAM_MOUNT_UMOUNT_NOT_MOUNTED");
}

// Parses up to four comma-separated numbers.
static void ParseGeometry(const std::string& text, uint16_t sizes[4]) {
    std::string number;
    unsigned index = 0;
    // Stops after the fourth comma or once a number reaches 20 characters. For
    // "512,32,32765,16000" the commas store the first three values in sizes[0] to sizes[2] and
    // leave "16000" in number.
    for (size_t i = 0; i < text.size() && index < 4 && number.size() < 20; i++) {
        if (text[i] == ',') {
            sizes[index++] = static_cast<uint16_t>(std::atoi(number.c_str()));
            number.clear();
        } else {
            number += text[i];
        }
    }
    // The last number has no comma after it, so it is stored here. With fewer than four numbers
    // the remaining entries keep the caller's values, which is why callers zero the array first.
    // Text that is not a number counts as 0, and values are cut to 16 bits: 65536 becomes 0.
    if (index < 4) sizes[index] = static_cast<uint16_t>(std::atoi(number.c_str()));
}

// Returns nullptr on success and otherwise the key of a message, not its text, so the caller still
// has to pass it through MSG_Get. A null label means that none was given.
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

// Moves the drive object from index 25 to the new letter, then repairs what still names Z: the
// shell's PATH and COMSPEC, the path of the running batch file and the default drive. It works
// from index 25 only, so Run calls it just while ZDRIVE_NUM is 25.
void MOUNT::Move_Z(char new_z) {
    const char newz_drive = static_cast<char>(std::toupper(static_cast<unsigned char>(new_z)));
    const int i_newz = newz_drive - 'A';
    // Targets are A to Y and must be free; anything else is ignored without a message. Keeping Z
    // out also matters for the PATH loop below.
    if (i_newz < 0 || i_newz > 24 || Drives[i_newz]) return;
    Drives[i_newz] = Drives[25];
    Drives[25] = nullptr;
    ZDRIVE_NUM = i_newz;
    if (!first_shell) return;
    const std::string newz = std::string(1, newz_drive) + ":\\";
    std::string line;
    std::string path;
    if (first_shell->GetEnvStr("PATH", line)) {
        // The shell returns the whole "PATH=value" entry, so the part after the first equals sign
        // is taken.
        path = line.substr(line.find('=') + 1);
        for (const char* old : {"Z:\\", "z:\\"}) {
            size_t at;
            while ((at = path.find(old)) != std::string::npos) path.replace(at, 3, newz);
        }
    }
    // With no PATH, or an empty one, the new root becomes the path, so the built-in programs are
    // still found from other drives.
    if (path.empty()) path = newz;
    first_shell->SetEnv("PATH", path.c_str());
    first_shell->SetEnv("COMSPEC", (newz + "COMMAND.COM").c_str());
    // A batch file being run from Z: is known by its path; its first letter is changed because
    // drive Z no longer exists after the move.
    if (first_shell->bf && first_shell->bf->filename.size() >= 3 && first_shell->bf->filename[0] == 'Z' &&
        first_shell->bf->filename[1] == ':')
        first_shell->bf->filename[0] = newz_drive;
    // Comes last, when the drive already stands at its new index; the default drive would
    // otherwise stay on the emptied entry 25.
    if (DOS_GetDefaultDrive() == 25) DOS_SetDrive(static_cast<uint8_t>(i_newz));
}

void MOUNT::ListMounts() {
    // DOS_FindFirst writes its result to the current DTA, so the listing works in the temporary
    // one and restores the caller's address at the end. A return added in between would have to
    // restore it too.
    const RealPt save_dta = DOS_CurrentDTA();
    DOS_SetCurrentDTA(dos.temp_dta);
    WriteOut("%s", MSG_Get("PROGRAM_MOUNT_STATUS_1"));
    WriteOut(MSG_Get("PROGRAM_MOUNT_STATUS_FORMAT"), "Drive", "Type", "Label");
    // Eight runs of ten dashes make a rule of 80 characters. No newline follows, so the rows start
    // on a new line by the wrap of an 80-column screen.
    for (int i = 0; i < 8; i++) WriteOut("----------");
    for (int d = 0; d < static_cast<int>(DOS_DRIVES); d++) {
        if (!Drives[d]) continue;
        char root[7] = {static_cast<char>('A' + d), ':', '\\', '*', '.', '*', 0};
        // Starts empty, so a drive without a volume label is listed with a blank last column.
        char name[DOS_NAMELENGTH_ASCII] = {0};
        if (DOS_FindFirst(root, DOS_ATTR_VOLUME)) {
            uint32_t size;
            uint16_t date, time;
            uint8_t attr;
            DOS_DTA(DOS_CurrentDTA()).GetResult(name, size, date, time, attr);
            DOS_FindNext();
        }
        // A label longer than eight characters comes back in 8.3 form with a dot. Moving four
        // bytes, up to three characters and the terminator, closes the gap: "MYGAMEDI.SC" becomes
        // "MYGAMEDISC".
        if (std::strlen(name) > 8 && name[8] == '.') std::memmove(name + 8, name + 9, 4);
        const char letter[2] = {static_cast<char>('A' + d), 0};
        WriteOut(MSG_Get("PROGRAM_MOUNT_STATUS_FORMAT"), letter, Drives[d]->GetInfo(), name);
    }
    DOS_SetCurrentDTA(save_dta);
}

// Handles the listing, -u, -z and -cd first, each of which returns. Otherwise it settles type and
// geometry, checks the drive letter and the host folder, builds the drive object, and only then
// enters it in Drives, so an error on the way leaves the table unchanged.
void MOUNT::Run() {
    ChangeToLongCmd();
    if (!cmd->GetCount()) {
        ListMounts();
        return;
    }
    if (SecureRefused(this)) return;
    const bool path_relative_to_last_config = cmd->FindExist("-pr", true);
    std::string umount;
    if (cmd->FindString("-u", umount, false)) {
        const char c = umount.empty() ? 0 : umount[0];
        // The returned message is itself the format; texts without a %c simply ignore the extra
        // argument.
        WriteOut(UnmountHelper(c), std::toupper(static_cast<unsigned char>(c)));
        return;
    }
    std::string newz;
    // The index is tested first, so once the built-in drive has moved, -z is no longer looked for
    // and a second move cannot start.
    if (ZDRIVE_NUM == 25 && cmd->FindString("-z", newz, false)) {
        if (!newz.empty()) Move_Z(newz[0]);
        return;
    }
    if (cmd->FindExist("-cd", false)) {
        WriteOut(MSG_Get("PROGRAM_MOUNT_CDROMS_FOUND"), 0);
        return;
    }
    // Defaults are set before each option is looked up, so an option that is absent leaves them in
    // force.
    std::string type = "dir";
    cmd->FindString("-t", type, true);
    const bool iscdrom = type == "cdrom";
    if (type != "floppy" && type != "dir" && type != "cdrom" && type != "overlay") {
        WriteOut(MSG_Get("PROGRAM_MOUNT_ILL_TYPE"), type.c_str());
        return;
    }
    uint8_t mediaid = 0xF8;
    std::string str_size;
    if (type == "floppy") {
        mediaid = 0xF0;
        // Order of the four numbers: bytes per sector, sectors per cluster, total clusters, free
        // clusters. This floppy has 2880 clusters of 512 bytes, 1440 KB, all of them free.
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
            // For floppies the option counts kilobytes: a cluster is one 512-byte sector, so each
            // KB is two clusters. A value of 100 gives 200 free clusters.
            std::snprintf(teststr, sizeof(teststr), "512,1,2880,%d", sizemb * 2);
        } else {
            // For other types the option counts megabytes. A cluster is 32 * 512 = 16384 bytes, so
            // 64 clusters make one MB: 100 gives 6400 free clusters.
            uint32_t freesize = static_cast<uint32_t>(sizemb) * 64u;
            if (freesize > 65534) freesize = 65534;
            // The total grows only when the free space would exceed it. 1000 MB gives 64000 free,
            // so the total becomes 64010; 2000 MB gives 128000, which is capped at 65534 for both,
            // since the values must fit 16 bits.
            uint32_t total_size_cyl = 32765;
            if (freesize > total_size_cyl) total_size_cyl = freesize + 10;
            if (total_size_cyl > 65534) total_size_cyl = 65534;
            std::snprintf(teststr, sizeof(teststr), "512,32,%u,%u", total_size_cyl, freesize);
        }
        str_size = teststr;
    }
    // Read after -freesize, so an explicit -size wins when both are given.
    cmd->FindString("-size", str_size, true);
    uint16_t sizes[4] = {0, 0, 0, 0};
    ParseGeometry(str_size, sizes);

    std::string drive_arg;
    cmd->FindCommand(1, drive_arg);
    // Accepts just "c" or "c:". The letter range is checked separately below, so that drive - 'A'
    // is always an index from 0 to 25.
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
    // An overlay needs a drive already standing at the letter, while every other type needs the
    // letter to be free.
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
    // With -pr a relative folder is taken from the folder of the configuration file loaded last.
    // With /opt/dos/karvel.conf loaded, "games" becomes /opt/dos/games. A configuration path
    // without a folder part leaves the argument as it is.
    if (path_relative_to_last_config && !control->loaded_files.empty() && !Cross::IsPathAbsolute(temp_line)) {
        std::string lastconfigdir = control->loaded_files.back();
        const size_t pos = lastconfigdir.rfind('/');
        if (pos != std::string::npos) {
            lastconfigdir.erase(pos);
            if (!lastconfigdir.empty()) temp_line = lastconfigdir + "/" + temp_line;
        }
    }
    struct stat test;
    // The path is tried literally first and with its home folder resolved second, so a real folder
    // whose name starts with a tilde is preferred. The error message shows the resolved path.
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
    // The drive classes below receive a path that ends in a slash; the test for mounting the host
    // root also relies on this form.
    if (temp_line.back() != '/') temp_line += '/';

    DOS_Drive* newdrive = nullptr;
    if (iscdrom) {
        int32_t num = -1;
        cmd->FindInt("-usecd", num, true);
        int error = 0;
        // The constructor reports its outcome through error. Free space is given as 0, whatever
        // -size says in its fourth number.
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
        // Code 5 only warns of limited support and keeps the drive. For the other codes the object
        // is deleted here, as it is not in Drives yet and nothing else would release it.
        if (error && error != 5) {
            delete newdrive;
            return;
        }
    } else {
        if (temp_line == "/") WriteOut("%s", MSG_Get("PROGRAM_MOUNT_WARNING_OTHER"));
        if (type == "overlay") {
            std::string label;
            const bool labelled = cmd->FindString("-label", label, true);
            // The overlay is put in place by the call itself, so this branch returns without
            // touching Drives, the media byte or the labels below.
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
    // From here on the table holds the drive. The media byte is taken from the object itself, not
    // from the local mediaid.
    Drives[index] = newdrive;
    WriteMediaId(index, newdrive->GetMediaByte());
    WriteOut(MSG_Get("PROGRAM_MOUNT_STATUS_2"), drive, newdrive->GetInfo());
    std::string label;
    // Without -label a folder on C is labelled C_DRIVE and a floppy on A gets A_FLOPPY. A CD-ROM
    // gets no made-up label.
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
        // The path is copied and the shared string cleared before the hook is called, so the
        // overlay is requested once only, even if C is unmounted and mounted again later.
        const std::string overlay = autoexec_content_overlay;
        autoexec_content_overlay.clear();
        if (autoexec_overlay_mount) autoexec_overlay_mount('C', overlay.c_str());
    }
}

// Called through the registration in DOS_SetupPrograms. It hands a new object to the caller
// through make; the other ProgramStart functions work the same way.
static void MOUNT_ProgramStart(Program** make) { *make = new MOUNT; }

// ---- IMGMOUNT ----

// A disk image named by its host path inside the folder under the save overlay is written
// through the overlay: path becomes its copy in the save folder. False (said) when no copy can
// be made; the original is never opened for writing.
static bool WritableThroughOverlay(Program* p, std::string& path) {
    // Relies on the call rewriting path: files outside the overlay pass unchanged, files inside
    // come back as the path of their copy, and an empty path means that the copy failed.
    if (!OVERLAY_HostFileInOverlay(path) || !path.empty()) return true;
    p->WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_NO_OVERLAY_COPY"));
    return false;
}

class IMGMOUNT : public Program {
public:
    void Run() override;
};

// Works in stages: options, the target (a letter for fat and iso, a digit for none), the list of
// image files, then one branch for each file system. Images are opened before anything is
// attached, so a bad file leaves the drive tables as they were.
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
    // "cdrom" is an alias for "iso", and the iso type in turn forces the iso file system below,
    // overriding any -fs given.
    if (type == "cdrom") type = "iso";
    if (type != "floppy" && type != "hdd" && type != "iso") {
        WriteOut(MSG_Get("PROGRAM_IMGMOUNT_TYPE_UNSUPPORTED"), type.c_str());
        return;
    }
    const uint8_t mediaid = type == "floppy" ? 0xF0 : 0xF8;
    if (type == "iso") fstype = "iso";
    uint16_t sizes[4] = {0, 0, 0, 0};
    std::string str_size;
    const bool has_size = cmd->FindString("-size", str_size, true);
    // Geometry is read from the image only for hard disks without -size. A floppy without -size
    // goes on with four zeros.
    const bool imgsizedetect = type == "hdd" && !has_size;
    if (!imgsizedetect && has_size) ParseGeometry(str_size, sizes);

    std::string temp_line;
    char drive = 0;
    // The form of the target depends on the file system. After this block drive holds 'A' to 'Z'
    // for fat and iso, or '0' to '3' for none, and the branches below subtract 'A' or '0' to
    // match.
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
    // Argument 1 was the drive, so the images start at 2 and run until the first missing or empty
    // argument. One bad file ends the command before any image is mounted.
    for (unsigned n = 2;; n++) {
        if (!cmd->FindCommand(n, temp_line) || temp_line.empty()) break;
        struct stat test;
        // A name is tried as a host path, then with the home folder resolved, then as a DOS path.
        // hostPath stays false in the last case, and such a file does not pass through
        // WritableThroughOverlay.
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
                // The comparison covers exactly the 15 characters of "local directory", so drives
                // whose description merely begins with it are accepted. A drive of another kind
                // has no host file to offer.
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
                if (!ldp->GetSystemFilename(sysname, fullname) || host_stat(sysname, &test)) {
                    WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_FILE_NOT_FOUND"));
                    return;
                }
                temp_line = sysname;
            }
        }
        // By now test holds the details of the file that was found, whichever of the three lookups
        // found it.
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
    // This is the last path in the list. Geometry detection measures this image alone and applies
    // the result to all of them, and -fs none mounts only this one; the fat and iso branches go
    // through the whole list.
    const std::string& single = paths.size() == 1 ? paths.front() : paths.back();

    std::string joined;
    for (size_t i = 0; i < paths.size(); i++) joined += (i ? "; " : "") + paths[i];

    if (fstype == "fat") {
        if (imgsizedetect) {
            // Opened for update although it is only read here, so an image that cannot be written
            // is refused before a drive is made from it.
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
            // Both the size and the bytes read are checked, so the signature test below never
            // looks at an unfilled part of buf.
            if (got < 512 || fcsize < 512) {
                WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_INVALID_IMAGE"));
                return;
            }
            // A partition table sector ends with 55 AA. Without it the first sector says nothing
            // about a hard disk, and the user must give -size.
            if (buf[510] != 0x55 || buf[511] != 0xAA) {
                WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_INVALID_GEOMETRY"));
                return;
            }
            // Assumes 16 heads and 63 sectors, 1008 sectors or 516096 bytes to a cylinder. An
            // image of 51609600 bytes has 100800 sectors and so 100 cylinders; one extra sector
            // would leave 100801, which is not 100 * 1008, and the image is refused.
            const uint32_t sectors = static_cast<uint32_t>(fcsize / 512);
            const uint32_t cylinders = sectors / 16 / 63;
            if (sectors != cylinders * 16 * 63 || cylinders == 0) {
                WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_INVALID_GEOMETRY"));
                return;
            }
            // Same order as -size: bytes per sector, sectors per track, heads, cylinders.
            sizes[0] = 512;
            sizes[1] = 63;
            sizes[2] = 16;
            sizes[3] = static_cast<uint16_t>(cylinders);
            GFX_ShowMsg("autosized image file: %d:%d:%d:%d", sizes[0], sizes[1], sizes[2], sizes[3]);
        }
        const int index = drive - 'A';
        if (Drives[index]) {
            WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_ALREADY_MOUNTED"));
            return;
        }
        std::vector<fatDrive*> imgDisks;
        for (const std::string& path : paths) {
            // The objects are collected first and attached only when all have mounted. If one
            // fails, it and the ones before it are deleted and Drives is still untouched.
            fatDrive* newDrive = new fatDrive(path.c_str(), sizes[0], sizes[1], sizes[2], sizes[3], 0);
            if (!newDrive->mounted) {
                delete newDrive;
                for (fatDrive* d : imgDisks) delete d;
                WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_CANT_CREATE"));
                return;
            }
            imgDisks.push_back(newDrive);
        }
        // Past this point the mount can no longer fail, so the overlay copies are kept. A return
        // before it lets the scope object remove them.
        copies.Keep();
        for (fatDrive* d : imgDisks) DriveManager::AppendDisk(index, d);
        DriveManager::InitializeDrive(index);
        WriteMediaId(index, mediaid);
        // The label searches in the loop write to the current DTA; they use the temporary one so
        // that the caller's data is not overwritten.
        const RealPt save_dta = DOS_CurrentDTA();
        DOS_SetCurrentDTA(dos.temp_dta);
        for (size_t i = 0; i < imgDisks.size(); i++) {
            // The volume label is searched once for each image in the list; the flag passed to
            // CycleDisks is true only on the last turn. For three images the calls get false,
            // false, true.
            DriveManager::CycleDisks(index, i + 1 == imgDisks.size());
            char root[7] = {drive, ':', '\\', '*', '.', '*', 0};
            DOS_FindFirst(root, DOS_ATTR_VOLUME);
        }
        DOS_SetCurrentDTA(save_dta);
        WriteOut(MSG_Get("PROGRAM_MOUNT_STATUS_2"), drive, joined.c_str());
        fatDrive* first = imgDisks.front();
        if (first->disk) {
            // Programs that use the BIOS see the first image too, but only where its kind fits the
            // slot: floppies in 0 and 1, hard disks in 2 and 3. A floppy image on C or a hard disk
            // on A therefore stays a DOS drive only, and letters from E on have no slot.
            if ((index == 0 || index == 1) && !first->disk->isHardDisk) {
                delete imageDiskList[index];
                imageDiskList[index] = first->disk;
            } else if ((index == 2 || index == 3) && first->disk->isHardDisk) {
                delete imageDiskList[index];
                imageDiskList[index] = first->disk;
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
        // Recorded before the first isoDrive is built, since building one can register the letter.
        // The failure path needs to know whether the letter was a CD drive earlier.
        const bool hadCD = MSCDEX_HasDrive(drive);
        std::vector<isoDrive*> isoDisks;
        for (const std::string& path : paths) {
            int error = -1;
            isoDrive* newDrive = new isoDrive(drive, path.c_str(), mediaid, error);
            // Added to the list before error is looked at, so the cleanup loop below also deletes
            // the drive that failed.
            isoDisks.push_back(newDrive);
            // Any code but 0 ends the mount here, including 5, which MOUNT accepts as a warning.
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
    // The size is in whole kilobytes, so a 1.44 MB floppy gives 1440. 2880 is the largest still
    // taken as a floppy unless -size is given for type hdd.
    const uint32_t imagesize = static_cast<uint32_t>(std::ftell(newDisk) / 1024);
    // A geometry given for a hard disk makes one of an image of any size.
    const bool hdd = imagesize > 2880 || (type == "hdd" && has_size);
    // Only a geometry of four zeros is refused. The file has to be closed here because no
    // imageDisk has taken it over yet.
    if (hdd && !sizes[0] && !sizes[1] && !sizes[2] && !sizes[3]) {
        std::fclose(newDisk);
        WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_SPECIFY_GEOMETRY"));
        return;
    }
    copies.Keep();
    imageDisk* newImage = new imageDisk(newDisk, single.c_str(), imagesize, hdd);
    // The call takes heads, cylinders, sectors, bytes per sector, a different order from sizes.
    // With -size 512,63,16,100 it receives 16, 100, 63, 512.
    if (hdd) newImage->Set_Geometry(sizes[2], sizes[3], sizes[1], sizes[0]);
    const int n = drive - '0';
    // The slot's previous disk is deleted without a message, so mounting on a used number replaces
    // it. Deleting null is harmless, so an empty slot needs no test.
    delete imageDiskList[n];
    imageDiskList[n] = newImage;
    if ((n == 2 || n == 3) && hdd) updateDPT();
    WriteOut(MSG_Get("PROGRAM_IMGMOUNT_MOUNT_NUMBER"), n, single.c_str());
}

static void IMGMOUNT_ProgramStart(Program** make) { *make = new IMGMOUNT; }

// ---- BOOT ----

class BOOT : public Program {
public:
    void Run() override;

private:
    FILE* getFSFile(const char* filename, uint32_t* ksize, uint32_t* bsize, bool tryload = false);
    FILE* getFSFile_mounted(const char* filename, uint32_t* ksize, uint32_t* bsize, uint8_t* error);
    void disable_umb_ems_xms();
};

// Gives the size in bytes and in whole kilobytes, rounded down. A failed or empty measurement
// gives 0 for both. The position is left at the end, so readers must seek before they read.
static void FileSizes(FILE* f, uint32_t* ksize, uint32_t* bsize) {
    std::fseek(f, 0L, SEEK_END);
    const long size = std::ftell(f);
    *bsize = size > 0 ? static_cast<uint32_t>(size) : 0;
    *ksize = *bsize / 1024;
}

// Looks for the file on a mounted host-folder drive. error works both ways: nonzero on entry asks
// for silence about a missing file, and on return it is 1 only if the open failed without that
// request. The open file returned belongs to the caller.
FILE* BOOT::getFSFile_mounted(const char* filename, uint32_t* ksize, uint32_t* bsize, uint8_t* error) {
    const bool tryload = *error != 0;
    *error = 0;
    char fullname[DOS_PATHLENGTH];
    uint8_t drive = 0;
    if (!DOS_MakeName(filename, fullname, &drive)) return nullptr;
    if (!Drives[drive]) return nullptr;
    localDrive* ldp = dynamic_cast<localDrive*>(Drives[drive]);
    if (!ldp) return nullptr;
    // Opened for reading first to learn that it exists and how large it is, then again for update.
    // If the second open fails, the image is used read-only after a warning.
    FILE* tmpfile = ldp->GetSystemFilePtr(fullname, "rb");
    if (!tmpfile) {
        if (!tryload) *error = 1;
        return nullptr;
    }
    FileSizes(tmpfile, ksize, bsize);
    std::fclose(tmpfile);
    tmpfile = ldp->GetSystemFilePtr(fullname, "rb+");
    if (!tmpfile) {
        WriteOut("%s", MSG_Get("PROGRAM_BOOT_WRITE_PROTECTED"));
        tmpfile = ldp->GetSystemFilePtr(fullname, "rb");
        if (!tmpfile && !tryload) *error = 1;
    }
    return tmpfile;
}

// Tries the mounted drives first and the host's own paths second. tryload silences the message for
// a file that does not exist, but not the one for a file that was found unsuitable.
FILE* BOOT::getFSFile(const char* filename, uint32_t* ksize, uint32_t* bsize, bool tryload) {
    uint8_t error = tryload ? 1 : 0;
    FILE* tmpfile = getFSFile_mounted(filename, ksize, bsize, &error);
    if (tmpfile) return tmpfile;
    std::string filename_s(filename);
    Cross::ResolveHomedir(filename_s);
    if (!WritableThroughOverlay(this, filename_s)) return nullptr;
    std::string why;
    tmpfile = OpenNamedFile(filename_s.c_str(), "rb+", kMaxDiskImageBytes, why);
    // errno must still be the one left by OpenNamedFile, so no other call may come between. EINVAL
    // means that the file itself was rejected, with the reason in why, so a read-only retry would
    // be pointless.
    if (!tmpfile && errno != EINVAL) {
        if ((tmpfile = OpenNamedFile(filename_s.c_str(), "rb", kMaxDiskImageBytes, why))) {
            WriteOut("%s", MSG_Get("PROGRAM_BOOT_WRITE_PROTECTED"));
        }
    }
    if (!tmpfile) {
        // If the retry above ran and failed, errno and why come from that second attempt.
        if (errno == EINVAL) WriteOut(MSG_Get("PROGRAM_IMAGE_NOT_READ"), filename_s.c_str(), why.c_str());
        else if (!tryload) WriteOut("%s", MSG_Get("PROGRAM_BOOT_NOT_EXIST"));
        return nullptr;
    }
    FileSizes(tmpfile, ksize, bsize);
    return tmpfile;
}

// The order matters: the dos section is shut down under its old settings, the three settings are
// changed, and only the new start applies them. DOS is altered from here on, so BOOT calls this
// only after its checks on the boot sector or the cartridge command.
void BOOT::disable_umb_ems_xms() {
    Section* dos_sec = control->GetSection("dos");
    if (!dos_sec) return;
    dos_sec->ExecuteDestroy(false);
    dos_sec->HandleInputline("umb=false");
    dos_sec->HandleInputline("xms=false");
    dos_sec->HandleInputline("ems=false");
    dos_sec->ExecuteInit(false);
}

// Deletes the swap list's images; the BIOS floppy slots that show them are emptied with them.
static void ReleaseSwapList() {
    // d is a reference to the array entry, so setting it to null empties the list itself. The
    // floppy slots are cleared before the delete, or they would keep pointing at a deleted disk.
    for (imageDisk*& d : diskSwap) {
        if (!d) continue;
        for (unsigned slot = 0; slot < 2; slot++)
            if (imageDiskList[slot] == d) imageDiskList[slot] = nullptr;
        delete d;
        d = nullptr;
    }
}

// Copies bytes straight into guest RAM (past ROM page handlers), refusing what would not fit.
static bool CopyToRam(PhysPt addr, const uint8_t* data, uint32_t size) {
    // The range is checked before the copy because memcpy goes straight into the RAM array with no
    // page handler to stop it. MEM_HostWrote is told afterwards, since such a write bypasses the
    // normal memory path.
    if (!MEM_PhysInRam(addr, size)) return false;
    std::memcpy(MemBase + addr, data, size);
    MEM_HostWrote(addr, size);
    return true;
}

// A hard disk boots only from a sector that ends with the boot signature, as a PC's BIOS
// demands. Floppy boot sectors of the first PCs lack it, so a floppy is refused only when its
// first sector is blank (one byte throughout, as a fresh or zeroed image).
static bool Bootable(const uint8_t* sector, bool hardDisk) {
    if (sector[510] == 0x55 && sector[511] == 0xAA) return true;
    if (hardDisk) return false;
    // Compares every byte with the first one, so a sector filled with F6h is as blank as one
    // filled with zeros, while a single differing byte is enough to let a floppy boot.
    for (uint32_t i = 1; i < 512; i++)
        if (sector[i] != sector[0]) return true;
    return false;
}

// Reads options and images, places the images in the floppy slots and reads the first sector of
// the chosen disk. That sector decides the path: a "PCjr" header is run as a cartridge, anything
// else as a boot sector. In the second case Run only sets memory and registers, and the machine
// goes on from there when it returns.
void BOOT::Run() {
    ChangeToLongCmd();
    if (SecureRefused(this)) return;
    if (!cmd->GetCount()) {
        WriteOut("%s", MSG_Get("PROGRAM_BOOT_PRINT_ERROR"));
        return;
    }
    char drive = 'A';
    std::string cart_cmd;
    FILE* usefile_1 = nullptr;
    FILE* usefile_2 = nullptr;
    uint32_t rombytesize_1 = 0, rombytesize_2 = 0;
    uint32_t floppysize = 0;
    std::string temp_line;
    // i is the argument position and, for an image, also its place in diskSwap. FindCommand counts
    // from 1, so i + 1 is the current argument and i + 2 an option's value. In "BOOT a.img b.img
    // -l a" the images take entries 0 and 1 and the option is met at i = 2.
    for (unsigned i = 0; i < cmd->GetCount();) {
        if (!cmd->FindCommand(i + 1, temp_line)) break;
        if (temp_line == "-l" || temp_line == "-L") {
            std::string value;
            if (!cmd->FindCommand(i + 2, value) || value.empty()) {
                WriteOut("%s", MSG_Get("PROGRAM_BOOT_PRINT_ERROR"));
                return;
            }
            drive = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
            if (drive != 'A' && drive != 'C' && drive != 'D') {
                WriteOut("%s", MSG_Get("PROGRAM_BOOT_PRINT_ERROR"));
                return;
            }
            i += 2;
            continue;
        }
        if (temp_line == "-e" || temp_line == "-E") {
            if (!cmd->FindCommand(i + 2, cart_cmd)) {
                WriteOut("%s", MSG_Get("PROGRAM_BOOT_PRINT_ERROR"));
                return;
            }
            upcase(cart_cmd);
            i += 2;
            continue;
        }
        // Checked for each image argument: BOOT does not push aside a floppy that already sits in
        // a BIOS slot. "BOOT -l c" without images does not come here.
        if (imageDiskList[0] || imageDiskList[1]) {
            WriteOut("%s", MSG_Get("PROGRAM_BOOT_IMAGE_MOUNTED"));
            return;
        }
        if (i >= MAX_SWAPPABLE_DISKS) return;
        WriteOut(MSG_Get("PROGRAM_BOOT_IMAGE_OPEN"), temp_line.c_str());
        uint32_t rombytesize = 0;
        FILE* usefile = getFSFile(temp_line.c_str(), &floppysize, &rombytesize);
        if (!usefile) {
            WriteOut(MSG_Get("PROGRAM_BOOT_IMAGE_NOT_OPEN"), temp_line.c_str());
            return;
        }
        // An entry left from an earlier BOOT is deleted before it is overwritten.
        delete diskSwap[i];
        diskSwap[i] = new imageDisk(usefile, temp_line.c_str(), floppysize, false);
        // The streams are kept for the cartridge path: usefile_1 is the first image and usefile_2
        // the latest of the others. They are in use by the imageDisk objects as well, so they may
        // be read only while the swap list exists.
        if (!usefile_1) {
            usefile_1 = usefile;
            rombytesize_1 = rombytesize;
        } else {
            usefile_2 = usefile;
            rombytesize_2 = rombytesize;
        }
        i++;
    }

    // The swap list starts at its first entry, and the floppy slots must be filled from it before
    // the chosen slot is tested below. Drives C and D use what IMGMOUNT put there.
    swapPosition = 0;
    swapInDisks();

    // A is slot 0, C is 2 and D is 3, matching the BIOS disk order of two floppies and then two
    // hard disks.
    const int slot = drive == 'A' ? 0 : drive - 'A';
    if (!imageDiskList[slot]) {
        WriteOut(MSG_Get("PROGRAM_BOOT_UNABLE"), drive);
        return;
    }
    uint8_t bootarea[512] = {0};
    // An image too short for its first sector has nothing to boot (nor a cartridge header). By
    // absolute number, so that a cartridge of no floppy size is read too.
    if (imageDiskList[slot]->Read_AbsoluteSector(0, bootarea) != 0) {
        WriteOut(MSG_Get("PROGRAM_BOOT_UNABLE"), drive);
        ReleaseSwapList();
        return;
    }
    // A cartridge header skips the boot signature test, since it is not a boot sector.
    if (std::memcmp(bootarea, "PCjr", 4) != 0 && !Bootable(bootarea, drive != 'A')) {
        // As a PC's BIOS: the attempt, then the refusal; DOS stays as it was.
        WriteOut(MSG_Get("PROGRAM_BOOT_BOOT"), drive);
        WriteOut(MSG_Get("PROGRAM_BOOT_NOT_BOOTABLE"), drive);
        log_cb(RETRO_LOG_WARN, "[karvel] boot failed: the disk in drive %c is not bootable\n", drive);
        ReleaseSwapList();
        return;
    }
    if (std::memcmp(bootarea, "PCjr", 4) != 0) {
        // Extra memory is switched off before the boot sector is copied, so the restart of the dos
        // section cannot disturb what is placed in memory below.
        disable_umb_ems_xms();
        RemoveEMSPageFrame();
        WriteOut(MSG_Get("PROGRAM_BOOT_BOOT"), drive);
        // A PC's BIOS loads the boot sector at 0000:7C00, and the code in it expects to run there.
        for (uint32_t ct = 0; ct < 512; ct++) mem_writeb(0x7C00 + ct, bootarea[ct]);
        // floppysize is nonzero only if this command opened an image of at least 1 KB. DMA channel
        // 2 serves the floppy controller, so its terminal count is set as it would be after a real
        // sector transfer.
        if (machine != MACHINE_TANDY && machine != MACHINE_PCJR && floppysize != 0) {
            DmaChannel* chan = GetDMAChannel(2);
            if (chan) chan->tcount = true;
        }
        // The single-step and breakpoint vectors are pointed into the BIOS segment, so the booted
        // system does not run into handlers set up by DOS.
        RealSetVec(0x01, RealMake(0xF000, 0xFF53));
        RealSetVec(0x03, RealMake(0xF000, 0xFF53));
        // Execution continues at 0000:7C00 with the stack at 7000:0100, far above the boot sector.
        // The other registers get fixed values, so nothing from DOS leaks into the booted code.
        SegSet16(cs, 0);
        reg_ip = 0x7C00;
        SegSet16(ds, 0);
        SegSet16(es, 0);
        SegSet16(ss, 0x7000);
        reg_esp = 0x100;
        reg_eax = 0;
        reg_ebx = 0x7C00;
        reg_ecx = 1;
        reg_esi = 0;
        reg_ebp = 0;
        // The boot drive's BIOS number: hard disks are 80h and up.
        reg_edx = drive == 'A' ? 0x00 : (drive == 'C' ? 0x80 : 0x81);
        return;
    }

    if (machine != MACHINE_PCJR) {
        WriteOut("%s", MSG_Get("PROGRAM_BOOT_CART_WO_PCJR"));
        return;
    }
    // A cartridge part: its 200h-byte header and a ROM image that fits the 64 KB buffer.
    static uint8_t rombuf[65536];
    // All parts share rombuf, so each must be copied to guest memory before the next is read. A
    // result of 0 means no usable part: a missing file, one of 512 bytes or less, or a header that
    // cannot be read.
    auto read_part = [](FILE* f, uint32_t bytes, uint16_t* loadseg) -> uint32_t {
        if (!f || bytes <= 0x200) return 0;
        // A file of 33280 bytes holds the 512-byte header and 32768 bytes of ROM. Larger images
        // are cut to the buffer.
        uint32_t romsize = bytes - 0x200;
        if (romsize > sizeof(rombuf)) romsize = sizeof(rombuf);
        uint8_t header[0x200];
        std::fseek(f, 0, SEEK_SET);
        // The load segment stands in the header at 1CEh, low byte first: the bytes 00 D0 mean
        // segment D000h. On an earlier return loadseg keeps its old value.
        if (std::fread(header, 1, 0x200, f) != 0x200) return 0;
        *loadseg = static_cast<uint16_t>(header[0x1CE] | (header[0x1CF] << 8));
        return static_cast<uint32_t>(std::fread(rombuf, 1, romsize, f));
    };
    uint16_t cmd_offset = 0;
    if (!cart_cmd.empty()) {
        uint16_t seg = 0;
        const uint32_t got = read_part(usefile_1, rombytesize_1, &seg);
        std::string cmdlist;
        bool found = false;
        // The ROM's command table starts at offset 6. Each entry is a length byte, the name and
        // three bytes of code, and a zero length ends the table. An entry at 6 with a four-letter
        // name has the name at 7 to 10, the code at 11, and the next entry at 14.
        uint32_t ct = 6;
        while (ct < got && ct < 0x400 && rombuf[ct]) {
            const uint32_t clen = rombuf[ct];
            // The whole entry, code bytes included, must lie within both the data read and the
            // first 400h bytes, so a damaged length cannot lead past the buffer.
            if (ct + 1 + clen + 3 > got || ct + 1 + clen + 3 > 0x400) break;
            std::string name(reinterpret_cast<const char*>(&rombuf[ct + 1]), clen);
            upcase(name);
            cmdlist += " " + name;
            if (cart_cmd == name) {
                found = true;
                // Points behind the name, at the three code bytes where the command is entered: 6
                // + 1 + 4 = 11 in the example above.
                cmd_offset = static_cast<uint16_t>(ct + 1 + clen);
                break;
            }
            ct += 1 + clen + 3;
        }
        // "?" is treated as a command that is normally not found, so the search runs through the
        // table and collects the names. An unknown command gets the same list, and DOS is still
        // unchanged at this point.
        if (cart_cmd == "?" || !found) {
            if (cmdlist.empty())
                WriteOut("%s", MSG_Get("PROGRAM_BOOT_CART_NO_CMDS"));
            else
                WriteOut(MSG_Get("PROGRAM_BOOT_CART_LIST_CMDS"), cmdlist.c_str());
            ReleaseSwapList();
            return;
        }
    }
    disable_umb_ems_xms();
    PreparePCJRCartRom();
    if (!usefile_1) return;
    uint32_t sz1 = 0, sz2 = 0;
    // An optional file: with tryload set, its absence gives no message. The two sizes are required
    // by the call but not used.
    FILE* tfile = getFSFile("system.rom", &sz1, &sz2, true);
    if (tfile) {
        std::fseek(tfile, 0x3000L, SEEK_SET);
        // Only the part from 3000h on is used, B000h bytes placed at F3000h to FDFFFh. A short
        // file is ignored as a whole, so the BIOS area is never half replaced.
        const uint32_t drd = static_cast<uint32_t>(std::fread(rombuf, 1, 0xB000, tfile));
        if (drd == 0xB000) CopyToRam(0xF3000, rombuf, 0xB000);
        std::fclose(tfile);
    }
    uint16_t romseg = 0;
    // The second cartridge is loaded before the first because romseg and rombuf are reused: after
    // both, romseg must hold the first cartridge's segment, which is the one started below.
    if (usefile_2) {
        const uint32_t got = read_part(usefile_2, rombytesize_2, &romseg);
        if (got) CopyToRam(PhysMake(romseg, 0), rombuf, got);
    }
    const uint32_t got = read_part(usefile_1, rombytesize_1, &romseg);
    const bool loaded = got && CopyToRam(PhysMake(romseg, 0), rombuf, got);
    // The last read from the image streams is done, so the disks can go. This happens whether or
    // not the first cartridge was loaded.
    ReleaseSwapList();
    if (!loaded) return;
    if (cart_cmd.empty()) {
        // Without a command the ROM's start routine at offset 3 is called. If it has redirected
        // interrupt 18h, the cartridge has installed itself there, and the machine continues at
        // that address when Run ends.
        const RealPt old_int18 = RealGetVec(0x18);
        SegSet16(ds, romseg);
        SegSet16(es, romseg);
        SegSet16(ss, 0x8000);
        reg_esp = 0xFFFE;
        CALLBACK_RunRealFar(romseg, 0x0003);
        const RealPt new_int18 = RealGetVec(0x18);
        if (old_int18 != new_int18) {
            SegSet16(cs, RealSeg(new_int18));
            reg_ip = RealOff(new_int18);
        }
    } else {
        // A named command is run as part of DOS: the data segments point at the current PSP, and
        // the stack stays that of the running program.
        SegSet16(ds, DOS_CurrentPSP());
        SegSet16(es, DOS_CurrentPSP());
        CALLBACK_RunRealFar(romseg, cmd_offset);
    }
}

static void BOOT_ProgramStart(Program** make) { *make = new BOOT; }

// ---- LOADROM ----

class LOADROM : public Program {
public:
    void Run() override;
};

// Finds the file on a mounted host-folder drive, recognises it by fixed bytes and copies it into
// the ROM area. A path that does not lead to such a drive ends the command without a message.
void LOADROM::Run() {
    std::string temp_line;
    if (!cmd->FindCommand(1, temp_line)) {
        WriteOut("%s", MSG_Get("PROGRAM_LOADROM_SPECIFY_FILE"));
        return;
    }
    char fullname[DOS_PATHLENGTH];
    uint8_t drive = 0;
    if (!DOS_MakeName(temp_line.c_str(), fullname, &drive) || !Drives[drive]) return;
    localDrive* ldp = dynamic_cast<localDrive*>(Drives[drive]);
    if (!ldp) return;
    FILE* tmpfile = ldp->GetSystemFilePtr(fullname, "rb");
    if (!tmpfile) {
        WriteOut("%s", MSG_Get("PROGRAM_LOADROM_CANT_OPEN"));
        return;
    }
    std::fseek(tmpfile, 0L, SEEK_END);
    // Exactly 32 KB is still accepted, which is also the size of the buffer.
    if (std::ftell(tmpfile) > 0x8000) {
        WriteOut("%s", MSG_Get("PROGRAM_LOADROM_TOO_LARGE"));
        std::fclose(tmpfile);
        return;
    }
    std::fseek(tmpfile, 0L, SEEK_SET);
    static uint8_t rom_buffer[0x8000];
    const uint32_t data_read = static_cast<uint32_t>(std::fread(rom_buffer, 1, 0x8000, tmpfile));
    std::fclose(tmpfile);
    PhysPt rom_base = 0;
    bool video = false;
    // Needs 16 KB or more, the option ROM signature 55 AA, a call or jump opcode (E8h to EBh) at
    // the entry point at offset 3, and "IBM" at 1Eh. The length comes first in both tests because
    // the static buffer may still hold bytes of an earlier file.
    if (data_read >= 0x4000 && rom_buffer[0] == 0x55 && rom_buffer[1] == 0xAA &&
        (rom_buffer[3] & 0xFC) == 0xE8 && std::memcmp(&rom_buffer[0x1E], "IBM", 3) == 0) {
        if (machine != MACHINE_EGA && machine != MACHINE_VGA) {
            WriteOut("%s", MSG_Get("PROGRAM_LOADROM_INCOMPATIBLE"));
            return;
        }
        rom_base = PhysMake(0xC000, 0);
        // The BASIC ROM must be exactly 32 KB. It is recognised by its opening jump and the text
        // "IBM" at a fixed place, and goes to F6000h to FDFFFh without being run.
        video = true;
    } else if (data_read == 0x8000 && rom_buffer[0] == 0xE9 && rom_buffer[1] == 0x8F && rom_buffer[2] == 0x7E &&
               std::memcmp(&rom_buffer[0x4CD4], "IBM", 3) == 0) {
        rom_base = PhysMake(0xF600, 0);
    } else {
        WriteOut("%s", MSG_Get("PROGRAM_LOADROM_UNRECOGNIZED"));
        return;
    }
    if (!CopyToRam(rom_base, rom_buffer, data_read)) return;
    if (video) {
        // CFh is the IRET instruction, so an interrupt that enters at F000:F065 returns at once.
        // Interrupts are turned off before the ROM's own start routine is called at offset 3,
        // behind the signature and the size byte.
        phys_writeb(0xFF065, 0xCF);
        reg_flags &= ~FLAG_IF;
        CALLBACK_RunRealFar(0xC000, 0x0003);
        GFX_ShowMsg("Video BIOS ROM loaded and initialized.");
    } else {
        WriteOut("%s", MSG_Get("PROGRAM_LOADROM_BASIC_LOADED"));
    }
}

static void LOADROM_ProgramStart(Program** make) { *make = new LOADROM; }

// ---- MEM ----

class MEM : public Program {
public:
    void Run() override;
};

// Measures by asking DOS for more memory than exists and reading the answer. The upper memory link
// and the allocation strategy are changed for this, so both are saved first and put back after the
// upper memory count.
void MEM::Run() {
    WriteOut("\n");
    const uint16_t umb_start = dos_infoblock.GetStartOfUMBChain();
    const uint8_t umb_flag = dos_infoblock.GetUMBChainState();
    const uint8_t old_memstrat = static_cast<uint8_t>(DOS_GetMemAllocStrategy() & 0xFF);
    // FFFFh means that there is no upper memory. Otherwise it is unlinked and the strategy set to
    // first fit from the bottom, so the next request sees conventional memory alone.
    if (umb_start != 0xFFFF) {
        if (umb_flag & 1) DOS_LinkUMBsToMemChain(0);
        DOS_SetMemAllocStrategy(0);
    }
    uint16_t seg = 0, blocks = 0xFFFF;
    // A request for FFFFh paragraphs cannot succeed; DOS then stores the size of the largest free
    // block in blocks. 40000 paragraphs of 16 bytes print as 625 KB.
    DOS_AllocateMemory(&seg, &blocks);
    WriteOut(MSG_Get("PROGRAM_MEM_CONVEN"), blocks * 16 / 1024);
    if (umb_start != 0xFFFF) {
        DOS_LinkUMBsToMemChain(1);
        // Strategy 40h searches upper memory only, so the loop does not count conventional blocks.
        DOS_SetMemAllocStrategy(0x40);
        uint16_t largest = 0, total = 0, count = 0;
        // Each turn learns the size of the largest free block from a request that fails, then
        // really allocates it so that the next turn finds the next one. It ends when no block is
        // left; the guard bounds it at 256 turns.
        for (unsigned guard = 0; guard < 256; guard++) {
            blocks = 0xFFFF;
            DOS_AllocateMemory(&seg, &blocks);
            if (blocks == 0) break;
            total = static_cast<uint16_t>(total + blocks);
            if (blocks > largest) largest = blocks;
            count++;
            if (!DOS_AllocateMemory(&seg, &blocks)) break;
        }
        // The link is changed back only if it differs from the state at the start, while the
        // strategy is restored in any case.
        const uint8_t current_umb_flag = dos_infoblock.GetUMBChainState();
        if ((current_umb_flag & 1) != (umb_flag & 1)) DOS_LinkUMBsToMemChain(umb_flag);
        DOS_SetMemAllocStrategy(old_memstrat);
        if (count > 0) WriteOut(MSG_Get("PROGRAM_MEM_UPPER"), total * 16 / 1024, count, largest * 16 / 1024);
    }
    // Asks through interrupt 2Fh whether an XMS driver is present: AL = 80h says yes, and function
    // 4310h then returns its entry point in ES:BX. The address is copied before the registers are
    // reused for the call.
    reg_ax = 0x4300;
    CALLBACK_RunRealInt(0x2F);
    if (reg_al == 0x80) {
        reg_ax = 0x4310;
        CALLBACK_RunRealInt(0x2F);
        const uint16_t xms_seg = SegValue(es), xms_off = reg_bx;
        // XMS function 8 returns the total free memory in KB in DX; it is printed only if BL shows
        // no error.
        reg_ah = 8;
        CALLBACK_RunRealFar(xms_seg, xms_off);
        if (!reg_bl) WriteOut(MSG_Get("PROGRAM_MEM_EXTEND"), reg_dx);
    }
    uint16_t handle = 0;
    // The expanded memory driver is present if its device name can be opened. Function 42h of
    // interrupt 67h then gives the free pages in BX, 16 KB each: 128 pages print as 2048 KB.
    if (DOS_OpenFile("EMMXXXX0", 0, &handle)) {
        DOS_CloseFile(handle);
        reg_ah = 0x42;
        CALLBACK_RunRealInt(0x67);
        WriteOut(MSG_Get("PROGRAM_MEM_EXPAND"), reg_bx * 16);
    }
}

static void MEM_ProgramStart(Program** make) { *make = new MEM; }

// ---- LOADFIX ----

class LOADFIX : public Program {
public:
    void Run() override;
};

// Occupies low memory so that a program started afterwards is loaded higher up. With a program
// name it frees the block when that program ends; without one the block stays until LOADFIX -d or
// -f.
void LOADFIX::Run() {
    uint32_t kb = 64;
    unsigned commandNr = 1;
    std::string temp_line;
    if (cmd->FindCommand(commandNr, temp_line) && !temp_line.empty() && temp_line[0] == '-') {
        const char ch = temp_line.size() > 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(temp_line[1]))) : 0;
        if (ch == 'D' || ch == 'F') {
            // Frees the memory owned by segment 40h, the owner that earlier LOADFIX runs wrote
            // into their blocks below.
            DOS_FreeProcessMemory(0x40);
            WriteOut("%s", MSG_Get("PROGRAM_LOADFIX_DEALLOCALL"));
            return;
        }
        // "-100" asks for 100 KB. A dash followed by no number, such as "-x", reads as 0 and means
        // the default of 64.
        const long value = std::atol(temp_line.c_str() + 1);
        // A count outside 1..1023 KB cannot be allocated below 1 MB: refused, not wrapped.
        if (value < 0 || value > 1023) {
            WriteOut("%s", MSG_Get("PROGRAM_LOADFIX_ERROR"));
            return;
        }
        kb = value == 0 ? 64 : static_cast<uint32_t>(value);
        commandNr = 2;
    }
    uint16_t segment = 0;
    // One KB is 64 paragraphs: 64 KB gives 4096, and the allowed maximum of 1023 gives 65472,
    // which still fits 16 bits.
    uint16_t blocks = static_cast<uint16_t>(kb * 1024 / 16);
    if (!DOS_AllocateMemory(&segment, &blocks)) {
        WriteOut("%s", MSG_Get("PROGRAM_LOADFIX_ERROR"));
        return;
    }
    // The memory control block lies one paragraph below the allocated segment. Changing its owner
    // from this program to 40h keeps the block when LOADFIX ends and lets -d and -f find it.
    DOS_MCB mcb(static_cast<uint16_t>(segment - 1));
    mcb.SetPSPSeg(0x40);
    WriteOut(MSG_Get("PROGRAM_LOADFIX_ALLOC"), kb);
    // commandNr is 1 or, after a size option, 2, so this is the program to start. Without one the
    // command ends here and the memory stays occupied.
    if (!cmd->FindCommand(commandNr++, temp_line)) return;
    char filename[128];
    std::snprintf(filename, sizeof(filename), "%s", temp_line.c_str());
    char args[257] = {0};
    std::string arg;
    while (cmd->FindCommand(commandNr++, arg)) {
        // Keeps the text within 256 characters plus the terminator, counting the blank added
        // behind each argument. The first argument that does not fit ends the list, and the rest
        // are dropped.
        if (std::strlen(args) + arg.size() + 1 > 256) break;
        std::strcat(args, arg.c_str());
        std::strcat(args, " ");
    }
    DOS_Shell shell;
    // The program runs to its end inside this call, while the block is still held; only then is it
    // freed.
    shell.Execute(filename, args);
    DOS_FreeMemory(segment);
    WriteOut(MSG_Get("PROGRAM_LOADFIX_DEALLOC"), kb);
}

static void LOADFIX_ProgramStart(Program** make) { *make = new LOADFIX; }

// ---- RESCAN ----

class RESCAN : public Program {
public:
    void Run() override;
};

void RESCAN::Run() {
    bool all = false;
    uint8_t drive = DOS_GetDefaultDrive();
    std::string temp_line;
    if (cmd->FindCommand(1, temp_line)) {
        // Only the first letter after the dash or slash counts, so "-a", "/A" and "/all" all
        // select every drive.
        if (temp_line.size() > 1 && (temp_line[0] == '-' || temp_line[0] == '/') &&
            std::tolower(static_cast<unsigned char>(temp_line[1])) == 'a') {
            all = true;
        } else if (temp_line.size() == 2 && temp_line[1] == ':') {
            // "c:" gives 2. A character that is not a letter can wrap around, as "1:" does to 240,
            // which is why the range is tested before Drives is indexed. Any other argument leaves
            // the current drive selected.
            drive = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(temp_line[0])) - 'A');
        }
    }
    if (all) {
        for (DOS_Drive* d : Drives)
            if (d) d->EmptyCache();
        WriteOut("%s", MSG_Get("PROGRAM_RESCAN_SUCCESS"));
        return;
    }
    // An empty or impossible drive is passed over without a message.
    if (drive < DOS_DRIVES && Drives[drive]) {
        Drives[drive]->EmptyCache();
        WriteOut("%s", MSG_Get("PROGRAM_RESCAN_SUCCESS"));
    }
}

static void RESCAN_ProgramStart(Program** make) { *make = new RESCAN; }

// ---- INTRO ----

class INTRO : public Program {
public:
    void Run() override;

private:
    // Waits by reading one byte from standard input, handle 0. The byte itself is not used.
    void WaitKey() {
        uint8_t c;
        uint16_t n = 1;
        DOS_ReadFile(0, &c, &n);
    }
};

void INTRO::Run() {
    // Only for the first shell, which is its own parent.
    DOS_PSP parent(psp->GetParent());
    // The parent's PSP must name itself as its parent. Started from a nested shell, INTRO prints
    // nothing.
    if (parent.GetParent() != psp->GetParent()) return;
    if (cmd->FindExist("cdrom", false)) {
        WriteOut("%s", MSG_Get("PROGRAM_INTRO_CDROM"));
        return;
    }
    if (cmd->FindExist("mount", false)) {
        WriteOut("\033[2J");
        WriteOut("%s", MSG_Get("PROGRAM_INTRO_MOUNT_START"));
        WriteOut("%s", MSG_Get("PROGRAM_INTRO_MOUNT_OTHER"));
        WriteOut("%s", MSG_Get("PROGRAM_INTRO_MOUNT_END"));
        return;
    }
    if (cmd->FindExist("special", false)) {
        WriteOut("%s", MSG_Get("PROGRAM_INTRO_SPECIAL"));
        return;
    }
    // Without a topic all pages are shown in turn, with a key press between them so that each can
    // be read before the next one appears.
    WriteOut("%s", MSG_Get("PROGRAM_INTRO"));
    WaitKey();
    WriteOut("%s", MSG_Get("PROGRAM_INTRO_MOUNT_START"));
    WriteOut("%s", MSG_Get("PROGRAM_INTRO_MOUNT_OTHER"));
    WriteOut("%s", MSG_Get("PROGRAM_INTRO_MOUNT_END"));
    WaitKey();
    WriteOut("%s", MSG_Get("PROGRAM_INTRO_CDROM"));
    WaitKey();
    WriteOut("%s", MSG_Get("PROGRAM_INTRO_SPECIAL"));
}

static void INTRO_ProgramStart(Program** make) { *make = new INTRO; }

// ---- KEYB ----

class KEYB : public Program {
public:
    void Run() override;
};

// Without arguments it reports the state. A layout alone goes to DOS_SwitchKeyboardLayout, while a
// layout with a code page goes to DOS_LoadKeyboardLayout, and the result code then selects the
// message.
void KEYB::Run() {
    std::string temp_line;
    if (!cmd->FindCommand(1, temp_line)) {
        // The layout name may be null, which means that none is loaded; then only the code page is
        // shown.
        if (const char* layout = DOS_GetLoadedLayout())
            WriteOut(MSG_Get("PROGRAM_KEYB_INFO_LAYOUT"), dos.active_codepage, layout);
        else
            WriteOut(MSG_Get("PROGRAM_KEYB_INFO"), dos.active_codepage);
        return;
    }
    std::string second;
    const bool has_second = cmd->FindCommand(2, second);
    if (temp_line == "?" && has_second) {
        WriteOut("%s", MSG_Get("PROGRAM_KEYB_SHOWHELP"));
        return;
    }
    int32_t codepage = -1;
    uint32_t result;
    if (has_second) {
        codepage = atoi(second.c_str());
        std::string cpfile;
        // Without a third argument the word "auto" is passed in place of a file name. Names are
        // cut to 255 characters.
        if (!cmd->FindCommand(3, cpfile)) cpfile = "auto";
        if (cpfile.size() > 255) cpfile.resize(255);
        result = DOS_LoadKeyboardLayout(temp_line.c_str(), codepage, cpfile.c_str());
    } else {
        result = DOS_SwitchKeyboardLayout(temp_line.c_str(), codepage);
    }
    switch (result) {
    case KEYB_NOERROR:
        WriteOut(MSG_Get("PROGRAM_KEYB_NOERROR"), temp_line.c_str(), dos.active_codepage);
        if (DOS_LayoutOnLatinKeys()) WriteOut("%s", MSG_Get("PROGRAM_KEYB_LATINKEYS"));
        break;
    case KEYB_FILENOTFOUND:
        WriteOut(MSG_Get("PROGRAM_KEYB_FILENOTFOUND"), temp_line.c_str());
        WriteOut("%s", MSG_Get("PROGRAM_KEYB_SHOWHELP"));
        break;
    case KEYB_INVALIDFILE: WriteOut(MSG_Get("PROGRAM_KEYB_INVALIDFILE"), temp_line.c_str()); break;
    case KEYB_LAYOUTNOTFOUND: WriteOut(MSG_Get("PROGRAM_KEYB_LAYOUTNOTFOUND"), temp_line.c_str(), codepage); break;
    case KEYB_INVALIDCPFILE:
        WriteOut(MSG_Get("PROGRAM_KEYB_INVCPFILE"), temp_line.c_str());
        WriteOut("%s", MSG_Get("PROGRAM_KEYB_SHOWHELP"));
        break;
    // Result codes not listed above end the command without a message.
    default: break;
    }
}

static void KEYB_ProgramStart(Program** make) { *make = new KEYB; }

// ---- Registration ----

// Columns a message line takes on the screen: its ANSI colour sequences take none.
static size_t VisibleColumns(const std::string& text) {
    size_t columns = 0;
    for (size_t i = 0; i < text.size(); i++) {
        // Skips from the escape character to the letter that ends the sequence; the loop's own
        // step then passes that letter. A green "c:" written as ESC[32m followed by c: counts as 2
        // columns. A sequence without a closing letter runs to the end of the text.
        if (text[i] == '\033') {
            while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) i++;
            continue;
        }
        columns++;
    }
    return columns;
}

// A double-lined box width columns wide inside; each line is filled out with blanks to the width.
static std::string Box(size_t width, const std::vector<std::string>& lines) {
    // The bytes are the double-line characters of code page 437. Blue background and bright text
    // are switched on here and reset only after the bottom edge, so a line inside must not reset
    // the colours itself.
    std::string s = "\033[44;1m\xC9" + std::string(width, '\xCD') + "\xBB\n";
    for (const std::string& line : lines) {
        const size_t used = VisibleColumns(line);
        // A line of 60 visible characters in a box of 70 gets 10 blanks. A longer line gets none
        // and is not cut, so it pushes the right edge out.
        s += "\xBA" + line + std::string(used < width ? width - used : 0, ' ') + "\xBA\n";
    }
    s += "\xC8" + std::string(width, '\xCD') + "\xBC\033[0m\n";
    return s;
}

// Registers all texts before the programs that look them up. Many of the texts are printf formats,
// so their placeholders must match in number, order and type the arguments at every WriteOut that
// uses them.
void DOS_SetupPrograms() {
    // MOUNT -z may have moved the built-in drive earlier, so its index goes back to Z when the
    // programs are set up again.
    ZDRIVE_NUM = 25;
    MSG_Add("PROGRAM_MOUNT_CDROMS_FOUND", "CDROMs found: %d\n");
    // Used for the heading and the rows of the drive list alike, which keeps the columns aligned.
    // The order is letter, description, label.
    MSG_Add("PROGRAM_MOUNT_STATUS_FORMAT", "%-5s  %-58s %-12s\n");
    MSG_Add("PROGRAM_MOUNT_STATUS_2", "Drive %c is mounted as %s\n");
    MSG_Add("PROGRAM_MOUNT_STATUS_1", "The currently mounted drives are:\n");
    MSG_Add("PROGRAM_MOUNT_ERROR_1", "Directory %s doesn't exist.\n");
    MSG_Add("PROGRAM_MOUNT_ERROR_2", "%s isn't a directory\n");
    MSG_Add("PROGRAM_MOUNT_ILL_TYPE", "Illegal type %s\n");
    MSG_Add("PROGRAM_MOUNT_ALREADY_MOUNTED", "Drive %c already mounted with %s\n");
    // Takes the example folder twice, so each WriteOut of this text passes two strings.
    MSG_Add("PROGRAM_MOUNT_USAGE",
            "Usage \033[34;1mMOUNT Drive-Letter Local-Directory\033[0m\nFor example: MOUNT c %s\n"
            "This makes the directory %s act as the C: drive inside Karvel.\nThe directory has to exist.\n");
    // This text and the success text below are returned by UnmountHelper and receive the drive
    // character, for a BIOS disk its digit.
    MSG_Add("PROGRAM_MOUNT_UMOUNT_NOT_MOUNTED", "Drive %c isn't mounted.\n");
    MSG_Add("PROGRAM_MOUNT_UMOUNT_SUCCESS", "Drive %c has successfully been removed.\n");
    MSG_Add("PROGRAM_MOUNT_UMOUNT_NO_VIRTUAL", "Virtual Drives can not be unMOUNTed.\n");
    MSG_Add("PROGRAM_MOUNT_WARNING_WIN",
            "\033[31;1mMounting c:\\ is NOT recommended. Please mount a (sub)directory next time.\033[0m\n");
    MSG_Add("PROGRAM_MOUNT_WARNING_OTHER",
            "\033[31;1mMounting / is NOT recommended. Please mount a (sub)directory next time.\033[0m\n");
    MSG_Add("PROGRAM_MOUNT_OVERLAY_NO_BASE",
            "A normal directory needs to be MOUNTed first before an overlay can be added on top.\n");
    MSG_Add("PROGRAM_MOUNT_OVERLAY_INCOMPAT_BASE", "The overlay is NOT compatible with the drive that is specified.\n");
    MSG_Add("PROGRAM_MOUNT_OVERLAY_MIXED_BASE",
            "The overlay needs to be specified using the same addressing as the underlying drive. No mixing of "
            "relative and absolute paths.");
    MSG_Add("PROGRAM_MOUNT_OVERLAY_SAME_AS_BASE", "The overlay directory can not be the same as underlying drive.\n");
    MSG_Add("PROGRAM_MOUNT_OVERLAY_GENERIC_ERROR", "Something went wrong.\n");
    MSG_Add("PROGRAM_MOUNT_OVERLAY_STATUS", "Overlay %s on drive %c mounted.\n");

    MSG_Add("PROGRAM_MEM_CONVEN", "%10d Kb free conventional memory\n");
    MSG_Add("PROGRAM_MEM_EXTEND", "%10d Kb free extended memory\n");
    MSG_Add("PROGRAM_MEM_EXPAND", "%10d Kb free expanded memory\n");
    MSG_Add("PROGRAM_MEM_UPPER", "%10d Kb free upper memory in %d blocks (largest UMB %d Kb)\n");
    MSG_Add("PROGRAM_LOADFIX_ALLOC", "%d kb allocated.\n");
    MSG_Add("PROGRAM_LOADFIX_DEALLOC", "%d kb freed.\n");
    MSG_Add("PROGRAM_LOADFIX_DEALLOCALL", "Used memory freed.\n");
    MSG_Add("PROGRAM_LOADFIX_ERROR", "Memory allocation error.\n");

    MSG_Add("MSCDEX_SUCCESS", "MSCDEX installed.\n");
    MSG_Add("MSCDEX_ERROR_MULTIPLE_CDROMS",
            "MSCDEX: Failure: Drive-letters of multiple CD-ROM drives have to be continuous.\n");
    MSG_Add("MSCDEX_ERROR_NOT_SUPPORTED", "MSCDEX: Failure: Not yet supported.\n");
    MSG_Add("MSCDEX_ERROR_PATH", "MSCDEX: Specified location is not a CD-ROM drive.\n");
    MSG_Add("MSCDEX_ERROR_OPEN", "MSCDEX: Failure: Invalid file or unable to open.\n");
    MSG_Add("MSCDEX_TOO_MANY_DRIVES", "MSCDEX: Failure: Too many CD-ROM drives (max: 5). MSCDEX Installation failed.\n");
    MSG_Add("MSCDEX_LIMITED_SUPPORT", "MSCDEX: Mounted subdirectory: limited support.\n");
    MSG_Add("MSCDEX_INVALID_FILEFORMAT", "MSCDEX: Failure: File is either no ISO/CUE image or contains errors.\n");
    MSG_Add("MSCDEX_UNKNOWN_ERROR", "MSCDEX: Failure: Unknown error.\n");

    MSG_Add("PROGRAM_RESCAN_SUCCESS", "Drive cache cleared.\n");
    MSG_Add("PROGRAM_INTRO",
            "\033[2J\033[32;1mWelcome to Karvel\033[0m, an x86 emulator with sound and graphics.\n"
            "Karvel gives you a shell that looks like plain DOS.\n\n"
            "For information about basic mount type \033[34;1mintro mount\033[0m\n"
            "For information about CD-ROM support type \033[34;1mintro cdrom\033[0m\n"
            "For information about special keys type \033[34;1mintro special\033[0m\n"
            "For more information about Karvel, read its README.\n\n"
            "\033[31;1mKarvel will stop/exit without a warning if an error occurred!\033[0m\n\n\n\n");
    MSG_Add("PROGRAM_INTRO_MOUNT_START",
            "\033[32;1mHere are some commands to get you started:\033[0m\n"
            "Before you can use the files located on your own filesystem,\n"
            "You have to mount the directory containing the files.\n\n");
    // Box counts only the visible characters, so the colour sequences in these lines do not shift
    // the right edge. They change only the foreground colour and leave the blue background alone.
    MSG_Add("PROGRAM_INTRO_MOUNT_OTHER",
            Box(70, {" \033[32mmount c ~/dosgames\033[37m will create a C drive with ~/dosgames as contents.", "",
                     " \033[32m~/dosgames\033[37m is an example. Replace it with your own games directory.\033[37m  "})
                .c_str());
    MSG_Add("PROGRAM_INTRO_MOUNT_WINDOWS",
            Box(73, {" \033[32mmount c c:\\dosgames\\\033[37m will create a C drive with c:\\dosgames as contents.", "",
                     " \033[32mc:\\dosgames\\\033[37m is an example. Replace it with your own games directory.\033[37m "})
                .c_str());
    MSG_Add("PROGRAM_INTRO_MOUNT_END",
            "When the mount has successfully completed you can type \033[34;1mc:\033[0m to go to your freshly\n"
            "mounted C-drive. Typing \033[34;1mdir\033[0m there will show its contents. \033[34;1mcd\033[0m will "
            "allow you to\nenter a directory (recognised by the \033[33;1m[]\033[0m in a directory listing).\n"
            "You can run programs/files which end with \033[31m.exe .bat\033[0m and \033[31m.com\033[0m.\n");
    MSG_Add("PROGRAM_INTRO_CDROM",
            "\033[2J\033[32;1mHow to mount a Real/Virtual CD-ROM Drive in Karvel:\033[0m\n"
            "Karvel provides CD-ROM emulation on several levels.\n\n"
            "The \033[33mbasic\033[0m level works on all CD-ROM drives and normal directories.\n"
            "It installs MSCDEX and marks the files read-only.\n"
            "Usually this is enough for most games:\n"
            "\033[34;1mmount d ~/cdrom -t cdrom\033[0m\n"
            "If it doesn't work you might have to tell Karvel the label of the CD-ROM:\n"
            "\033[34;1mmount d ~/cdrom -t cdrom -label CDLABEL\033[0m\n\n"
            "The \033[33mnext\033[0m level adds some low-level support.\n"
            "Therefore only works on CD-ROM drives:\n"
            "\033[34;1mmount d ~/cdrom -t cdrom -usecd \033[33m0\033[0m\n\n"
            "The \033[33mlast\033[0m level of support depends on your Operating System:\n"
            "For some systems the \033[33m-ioctl\033[0m switches give direct access.\n\n"
            "Replace \033[0;31m~/cdrom\033[0m with the location of your CD-ROM.\n"
            "Replace the \033[33;1m0\033[0m in \033[34;1m-usecd \033[33m0\033[0m with the number reported for your "
            "CD-ROM if you type:\n\033[34;1mmount -cd\033[0m\n\n"
            "A CD image is mounted with \033[34;1mimgmount d ~/game.iso -t iso\033[0m\n");
    MSG_Add("PROGRAM_INTRO_SPECIAL",
            "\033[2J\033[32;1mSpecial keys:\033[0m\n"
            "These keys are fixed; Space held works as right Alt for them.\n"
            "The frontend's input settings do not change them.\n\n"
            "\033[33;1mRight Alt+F1\033[0m  Show or hide the on-screen keyboard.\n"
            "\033[33;1mRight Alt+F4\033[0m  Swap the mounted disk images.\n"
            "\033[33;1mRight Alt+F5\033[0m  Save a screenshot.\n"
            "\033[33;1mRight Alt+F6\033[0m  Start or stop recording the sound.\n"
            "\033[33;1mRight Alt+F7\033[0m  Decrease frameskip.\n"
            "\033[33;1mRight Alt+F8\033[0m  Increase frameskip.\n"
            "\033[33;1mRight Alt+F9\033[0m  Kill Karvel.\n"
            "\033[33;1mRight Alt+F11\033[0m Slow down emulation.\n"
            "\033[33;1mRight Alt+F12\033[0m Speed up emulation.\n"
            "\033[33;1mRight Alt+Home\033[0m Toggle the speed lock.\n\n"
            "The frontend's fast-forward key also lifts the speed lock while it is held.\n\n\n\n\n");
    MSG_Add("PROGRAM_BOOT_NOT_EXIST", "Bootdisk file does not exist.  Failing.\n");
    MSG_Add("PROGRAM_BOOT_NOT_OPEN", "Cannot open bootdisk file.  Failing.\n");
    MSG_Add("PROGRAM_BOOT_WRITE_PROTECTED", "Image file is read-only! Might create problems.\n");
    MSG_Add("PROGRAM_BOOT_PRINT_ERROR",
            "This command boots Karvel from either a floppy or hard disk image.\n\n"
            "For this command, one can specify a succession of floppy disks swappable\n"
            "by pressing the disk-swap key, and -l specifies the mounted drive to boot from.  If\n"
            "no drive letter is specified, this defaults to booting from the A drive.\n"
            "The only bootable drive letters are A, C, and D.  For booting from a hard\n"
            "drive (C or D), the image should have already been mounted using the\n"
            "\033[34;1mIMGMOUNT\033[0m command.\n\n"
            "The syntax of this command is:\n\n"
            "\033[34;1mBOOT [diskimg1.img diskimg2.img] [-l driveletter]\033[0m\n\n"
            "A PCjr cartridge image can be started the same way; -e runs one of its commands.\n");
    MSG_Add("PROGRAM_BOOT_UNABLE", "Unable to boot off of drive %c");
    MSG_Add("PROGRAM_BOOT_IMAGE_MOUNTED", "Floppy image(s) already mounted.\n");
    MSG_Add("PROGRAM_BOOT_IMAGE_OPEN", "Opening image file: %s\n");
    MSG_Add("PROGRAM_BOOT_IMAGE_NOT_OPEN", "Cannot open %s");
    MSG_Add("PROGRAM_BOOT_BOOT", "Booting from drive %c...\n");
    MSG_Add("PROGRAM_BOOT_NOT_BOOTABLE", "Boot failed: the disk in drive %c is not bootable.\n");
    MSG_Add("PROGRAM_BOOT_CART_WO_PCJR", "PCjr cartridge found, but machine is not PCjr");
    // No blank stands before the placeholder because each name in the list is already preceded by
    // one.
    MSG_Add("PROGRAM_BOOT_CART_LIST_CMDS", "Available PCjr cartridge commandos:%s");
    MSG_Add("PROGRAM_BOOT_CART_NO_CMDS", "No PCjr cartridge commandos found");
    MSG_Add("PROGRAM_LOADROM_SPECIFY_FILE", "Must specify ROM file to load.\n");
    MSG_Add("PROGRAM_LOADROM_CANT_OPEN", "ROM file not accessible.\n");
    MSG_Add("PROGRAM_LOADROM_TOO_LARGE", "ROM file too large.\n");
    MSG_Add("PROGRAM_LOADROM_INCOMPATIBLE", "Video BIOS not supported by machine type.\n");
    MSG_Add("PROGRAM_LOADROM_UNRECOGNIZED", "ROM file not recognized.\n");
    MSG_Add("PROGRAM_LOADROM_BASIC_LOADED", "BASIC ROM loaded.\n");
    MSG_Add("PROGRAM_IMGMOUNT_SPECIFY_DRIVE", "Must specify drive letter to mount image at.\n");
    MSG_Add("PROGRAM_IMGMOUNT_SPECIFY2",
            "Must specify drive number (0 or 3) to mount image at (0,1=fda,fdb;2,3=hda,hdb).\n");
    MSG_Add("PROGRAM_IMGMOUNT_SPECIFY_GEOMETRY",
            "For \033[33mCD-ROM\033[0m images:   \033[34;1mIMGMOUNT drive-letter location-of-image -t iso\033[0m\n\n"
            "For \033[33mhardrive\033[0m images: Must specify drive geometry for hard drives:\n"
            "bytes_per_sector, sectors_per_cylinder, heads_per_cylinder, cylinder_count.\n"
            "\033[34;1mIMGMOUNT drive-letter location-of-image -size bps,spc,hpc,cyl\033[0m\n");
    MSG_Add("PROGRAM_IMGMOUNT_INVALID_IMAGE",
            "Could not load image file.\nCheck that the path is correct and the image is accessible.\n");
    MSG_Add("PROGRAM_IMGMOUNT_INVALID_GEOMETRY",
            "Could not extract drive geometry from image.\nUse parameter -size bps,spc,hpc,cyl to specify the "
            "geometry.\n");
    MSG_Add("PROGRAM_IMGMOUNT_TYPE_UNSUPPORTED", "Type \"%s\" is unsupported. Specify \"hdd\" or \"floppy\" or\"iso\".\n");
    MSG_Add("PROGRAM_IMGMOUNT_FORMAT_UNSUPPORTED", "Format \"%s\" is unsupported. Specify \"fat\" or \"iso\" or \"none\".\n");
    MSG_Add("PROGRAM_IMGMOUNT_SPECIFY_FILE", "Must specify file-image to mount.\n");
    MSG_Add("PROGRAM_IMGMOUNT_FILE_NOT_FOUND", "Image file not found.\n");
    MSG_Add("PROGRAM_IMGMOUNT_MOUNT",
            "To mount directories, use the \033[34;1mMOUNT\033[0m command, not the \033[34;1mIMGMOUNT\033[0m command.\n");
    MSG_Add("PROGRAM_IMGMOUNT_ALREADY_MOUNTED", "Drive already mounted at that letter.\n");
    // Shared by IMGMOUNT and BOOT: first the path, then the reason as a phrase that completes the
    // sentence.
    MSG_Add("PROGRAM_IMAGE_NOT_READ", "The image %s is not read: %s.\n");
    MSG_Add("PROGRAM_IMGMOUNT_CANT_CREATE", "Can't create drive from file.\n");
    MSG_Add("PROGRAM_IMGMOUNT_MOUNT_NUMBER", "Drive number %d mounted as %s\n");
    MSG_Add("PROGRAM_IMGMOUNT_NON_LOCAL_DRIVE", "The image must be on a host or local drive.\n");
    MSG_Add("PROGRAM_IMGMOUNT_NO_OVERLAY_COPY",
            "The image lies under the save overlay, and no copy of it can be made in the save folder.\n");
    MSG_Add("PROGRAM_IMGMOUNT_MULTIPLE_NON_CUEISO_FILES", "Using multiple files is only supported for cue/iso images.\n");

    MSG_Add("PROGRAM_KEYB_INFO", "Codepage %i has been loaded\n");
    MSG_Add("PROGRAM_KEYB_INFO_LAYOUT", "Codepage %i has been loaded for layout %s\n");
    MSG_Add("PROGRAM_KEYB_SHOWHELP",
            "\033[32;1mKEYB\033[0m [keyboard layout ID[ codepage number[ codepage file]]]\n\n"
            "Some examples:\n  \033[32;1mKEYB\033[0m: Display currently loaded codepage.\n"
            "  \033[32;1mKEYB\033[0m sp: Load the spanish (SP) layout, use an appropriate codepage.\n"
            "  \033[32;1mKEYB\033[0m sp 850: Load the spanish (SP) layout, use codepage 850.\n"
            "  \033[32;1mKEYB\033[0m sp 850 mycp.cpi: Same as above, but use file mycp.cpi.\n");
    MSG_Add("PROGRAM_KEYB_NOERROR", "Keyboard layout %s loaded for codepage %i\n");
    MSG_Add("PROGRAM_KEYB_LATINKEYS",
            "Its letters are in none of its code pages, so it types Latin letters:\n"
            "Ctrl+Right Shift switches to its own keys, Ctrl+Left Shift back to Latin.\n");
    MSG_Add("PROGRAM_KEYB_FILENOTFOUND", "Keyboard file %s not found\n\n");
    MSG_Add("PROGRAM_KEYB_INVALIDFILE", "Keyboard file %s invalid\n");
    MSG_Add("PROGRAM_KEYB_LAYOUTNOTFOUND", "No layout in %s for codepage %i\n");
    MSG_Add("PROGRAM_KEYB_INVCPFILE", "None or invalid codepage file for layout %s\n\n");

    // Each call ties a file name to the function that creates its program. A new tool needs its
    // class, such a function and an entry here.
    PROGRAMS_MakeFile("MOUNT.COM", MOUNT_ProgramStart);
    PROGRAMS_MakeFile("MEM.COM", MEM_ProgramStart);
    PROGRAMS_MakeFile("LOADFIX.COM", LOADFIX_ProgramStart);
    PROGRAMS_MakeFile("RESCAN.COM", RESCAN_ProgramStart);
    PROGRAMS_MakeFile("INTRO.COM", INTRO_ProgramStart);
    PROGRAMS_MakeFile("BOOT.COM", BOOT_ProgramStart);
    PROGRAMS_MakeFile("LOADROM.COM", LOADROM_ProgramStart);
    PROGRAMS_MakeFile("IMGMOUNT.COM", IMGMOUNT_ProgramStart);
    PROGRAMS_MakeFile("KEYB.COM", KEYB_ProgramStart);
}
