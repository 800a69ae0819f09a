// The built-in programs of drive Z:: their message texts, their files, and the checks they
// share. The programs stand in shell_drive_programs.cpp, shell_boot_programs.cpp and
// shell_info_programs.cpp.
#include <cctype>
#include <string>
#include <vector>

#include "drives/drives.h"
#include "machine/messages.h"
#include "machine/setup.h"
#include "shell/shell_internal.h"

bool SecureRefused(Program* p) {
    if (!control->IsSecureMode()) return false;
    p->WriteOut("%s", MSG_Get("PROGRAM_CONFIG_SECURE_DISALLOW"));
    return true;
}

// A disk image named by its host path inside the folder under the save overlay is written
// through the overlay: path becomes its copy in the save folder. False (said) when no copy can
// be made; the original is never opened for writing.
bool WritableThroughOverlay(Program* p, std::string& path) {
    if (!OVERLAY_HostFileInOverlay(path) || !path.empty()) return true;
    p->WriteOut("%s", MSG_Get("PROGRAM_IMGMOUNT_NO_OVERLAY_COPY"));
    return false;
}

// ---- Registration ----

// Columns a message line takes on the screen: its ANSI colour sequences take none.
static size_t VisibleColumns(const std::string& text) {
    size_t columns = 0;
    for (size_t i = 0; i < text.size(); i++) {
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
    std::string s = "\033[44;1m\xC9" + std::string(width, '\xCD') + "\xBB\n";
    for (const std::string& line : lines) {
        const size_t used = VisibleColumns(line);
        s += "\xBA" + line + std::string(used < width ? width - used : 0, ' ') + "\xBA\n";
    }
    s += "\xC8" + std::string(width, '\xCD') + "\xBC\033[0m\n";
    return s;
}

void DOS_SetupPrograms() {
    ZDRIVE_NUM = 25;
    MSG_Add("PROGRAM_MOUNT_CDROMS_FOUND", "CDROMs found: %d\n");
    MSG_Add("PROGRAM_MOUNT_STATUS_FORMAT", "%-5s  %-58s %-12s\n");
    MSG_Add("PROGRAM_MOUNT_STATUS_2", "Drive %c is mounted as %s\n");
    MSG_Add("PROGRAM_MOUNT_STATUS_1", "The currently mounted drives are:\n");
    MSG_Add("PROGRAM_MOUNT_ERROR_1", "Directory %s doesn't exist.\n");
    MSG_Add("PROGRAM_MOUNT_ERROR_2", "%s isn't a directory\n");
    MSG_Add("PROGRAM_MOUNT_ILL_TYPE", "Illegal type %s\n");
    MSG_Add("PROGRAM_MOUNT_ALREADY_MOUNTED", "Drive %c already mounted with %s\n");
    MSG_Add("PROGRAM_MOUNT_USAGE",
            "Usage \033[34;1mMOUNT Drive-Letter Local-Directory\033[0m\nFor example: MOUNT c %s\n"
            "This makes the directory %s act as the C: drive inside Karvel.\nThe directory has to exist.\n");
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
