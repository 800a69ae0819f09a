// The boot programs of drive Z:: BOOT (a disk image or a PCjr cartridge started as the machine's
// system) and LOADROM (a video or BASIC ROM image loaded into the ROM area).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/callback.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "drives/bios_disk.h"
#include "drives/drives.h"
#include "hardware/dma.h"
#include "hardware/memory.h"
#include "machine/cross.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/messages.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "shell/shell_internal.h"

// ---- BOOT ----

class BOOT : public Program {
public:
    void Run() override;

private:
    FILE* getFSFile(const char* filename, uint32_t* ksize, uint32_t* bsize, bool tryload = false);
    FILE* getFSFile_mounted(const char* filename, uint32_t* ksize, uint32_t* bsize, uint8_t* error);
    void disable_umb_ems_xms();
};

// Leaves the file position at the end, so a reader must seek first. Kilobytes are rounded down:
// 1474560 bytes give 1440.
static void FileSizes(FILE* f, uint32_t* ksize, uint32_t* bsize) {
    std::fseek(f, 0L, SEEK_END);
    const long size = std::ftell(f);
    *bsize = size > 0 ? static_cast<uint32_t>(size) : 0;
    *ksize = *bsize / 1024;
}

// Looks the name up on the DOS drives. On entry a nonzero error means a quiet try. Null also
// covers names on drives without a host directory behind them, after which getFSFile takes the
// name as a host path.
FILE* BOOT::getFSFile_mounted(const char* filename, uint32_t* ksize, uint32_t* bsize, uint8_t* error) {
    const bool tryload = *error != 0;
    *error = 0;
    char fullname[DOS_PATHLENGTH];
    uint8_t drive = 0;
    if (!DOS_MakeName(filename, fullname, &drive)) return nullptr;
    if (!Drives[drive]) return nullptr;
    localDrive* ldp = dynamic_cast<localDrive*>(Drives[drive]);
    if (!ldp) return nullptr;
    FILE* tmpfile = ldp->GetSystemFilePtr(fullname, "rb");
    if (!tmpfile) {
        if (!tryload) *error = 1;
        return nullptr;
    }
    FileSizes(tmpfile, ksize, bsize);
    std::fclose(tmpfile);
    // The read-only open above proved that the file exists, so a failure here is reported as write
    // protection and the image is used read-only.
    tmpfile = ldp->GetSystemFilePtr(fullname, "rb+");
    if (!tmpfile) {
        WriteOut("%s", MSG_Get("PROGRAM_BOOT_WRITE_PROTECTED"));
        tmpfile = ldp->GetSystemFilePtr(fullname, "rb");
        if (!tmpfile && !tryload) *error = 1;
    }
    return tmpfile;
}

// Returns an open file that the caller must close or hand on, with its size in kilobytes and
// bytes. A file on a DOS drive wins over a host path of the same name.
FILE* BOOT::getFSFile(const char* filename, uint32_t* ksize, uint32_t* bsize, bool tryload) {
    uint8_t error = tryload ? 1 : 0;
    FILE* tmpfile = getFSFile_mounted(filename, ksize, bsize, &error);
    if (tmpfile) return tmpfile;
    std::string filename_s(filename);
    Cross::ResolveHomedir(filename_s);
    if (!WritableThroughOverlay(this, filename_s)) return nullptr;
    std::string why;
    tmpfile = OpenNamedFile(filename_s.c_str(), "rb+", kMaxDiskImageBytes, why);
    // EINVAL marks a file refused for the reason in why; opening it read-only would not help, and
    // the refusal is reported below even for a quiet try.
    if (!tmpfile && errno != EINVAL) {
        if ((tmpfile = OpenNamedFile(filename_s.c_str(), "rb", kMaxDiskImageBytes, why))) {
            WriteOut("%s", MSG_Get("PROGRAM_BOOT_WRITE_PROTECTED"));
        }
    }
    if (!tmpfile) {
        if (errno == EINVAL) WriteOut(MSG_Get("PROGRAM_IMAGE_NOT_READ"), filename_s.c_str(), why.c_str());
        else if (!tryload) WriteOut("%s", MSG_Get("PROGRAM_BOOT_NOT_EXIST"));
        return nullptr;
    }
    FileSizes(tmpfile, ksize, bsize);
    return tmpfile;
}

void BOOT::disable_umb_ems_xms() {
    Section* dos_sec = control->GetSection("dos");
    if (!dos_sec) return;
    // The section is taken down before its settings change and started again after, so that it
    // comes up without upper memory blocks, XMS and EMS.
    dos_sec->ExecuteDestroy(false);
    dos_sec->HandleInputline("umb=false");
    dos_sec->HandleInputline("xms=false");
    dos_sec->HandleInputline("ems=false");
    dos_sec->ExecuteInit(false);
}

// Deletes the image in one slot of the swap list, emptying the BIOS floppy slots that show it.
static void ReleaseSwapSlot(unsigned i) {
    // A reference to the list's own pointer, so that clearing d at the end empties the slot
    // itself. Releasing an empty slot does nothing.
    imageDisk*& d = diskSwap[i];
    if (!d) return;
    // The BIOS slots share the pointer and must let go of it before the delete, or they would
    // point at freed memory.
    for (unsigned slot = 0; slot < 2; slot++)
        if (imageDiskList[slot] == d) imageDiskList[slot] = nullptr;
    delete d;
    d = nullptr;
}

// Deletes the swap list's images; the BIOS floppy slots that show them are emptied with them.
static void ReleaseSwapList() {
    for (unsigned i = 0; i < MAX_SWAPPABLE_DISKS; i++) ReleaseSwapSlot(i);
}

// Copies bytes straight into guest RAM (past ROM page handlers), refusing what would not fit.
static bool CopyToRam(PhysPt addr, const uint8_t* data, uint32_t size) {
    // Checked for the whole range first, so a refused copy writes nothing.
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
    // A sector of 512 bytes F6h never differs from its first byte and is refused; a single other
    // byte lets the floppy boot.
    for (uint32_t i = 1; i < 512; i++)
        if (sector[i] != sector[0]) return true;
    return false;
}

// Works in three stages: the arguments put images into the swap list, the first sector of the
// chosen drive is read, and then either a boot sector or a PCjr cartridge is started. The system's
// memory setup is changed only after the checks that can still refuse the start.
void BOOT::Run() {
    ChangeToLongCmd();
    if (SecureRefused(this)) return;
    if (!cmd->GetCount()) {
        WriteOut("%s", MSG_Get("PROGRAM_BOOT_PRINT_ERROR"));
        return;
    }
    // A run that starts nothing leaves nothing: the images it put into the swap list go (their
    // files close), and then the copies the save overlay made of them and the folders made for
    // those.
    OverlayCopyScope copies;
    // Declared after copies and therefore destroyed before it: the image files are closed by the
    // time their copies are removed. Slots that were already released are empty by then and are
    // passed over.
    struct OpenedImages {
        std::vector<unsigned> slots;
        bool kept = false;
        ~OpenedImages() {
            if (kept) return;
            for (unsigned i : slots) ReleaseSwapSlot(i);
        }
    } opened;
    const auto keep = [&copies, &opened] {
        copies.Keep();
        opened.kept = true;
    };
    char drive = 'A';
    std::string cart_cmd;
    FILE* usefile_1 = nullptr;
    FILE* usefile_2 = nullptr;
    uint32_t rombytesize_1 = 0, rombytesize_2 = 0;
    uint32_t floppysize = 0;
    std::string temp_line;
    // Here i is both the argument position and the swap slot. FindCommand counts from 1, so i + 1
    // is the current argument and i + 2 an option's value. "BOOT a.img b.img -l a" fills slots 0
    // and 1.
    for (unsigned i = 0; i < cmd->GetCount();) {
        if (!cmd->FindCommand(i + 1, temp_line)) break;
        if (temp_line == "-l" || temp_line == "-L") {
            std::string value;
            if (!cmd->FindCommand(i + 2, value) || value.empty()) {
                WriteOut("%s", MSG_Get("PROGRAM_BOOT_PRINT_ERROR"));
                return;
            }
            // Only the first letter counts, so "c:" selects C.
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
        // Checked only when an image is named: BOOT -l C without one starts a disk that is already
        // mounted.
        if (imageDiskList[0] || imageDiskList[1]) {
            WriteOut("%s", MSG_Get("PROGRAM_BOOT_IMAGE_MOUNTED"));
            return;
        }
        if (i >= MAX_SWAPPABLE_DISKS) {
            // The images opened so far stay in the swap list.
            keep();
            return;
        }
        WriteOut(MSG_Get("PROGRAM_BOOT_IMAGE_OPEN"), temp_line.c_str());
        uint32_t rombytesize = 0;
        FILE* usefile = getFSFile(temp_line.c_str(), &floppysize, &rombytesize);
        if (!usefile) {
            WriteOut(MSG_Get("PROGRAM_BOOT_IMAGE_NOT_OPEN"), temp_line.c_str());
            return;
        }
        delete diskSwap[i];
        diskSwap[i] = new imageDisk(usefile, temp_line.c_str(), floppysize, false);
        opened.slots.push_back(i);
        // Cartridges need at most two files: the first image and the latest one after it. Both
        // handles belong to the images in the swap list, so they must be read before that list is
        // released.
        if (!usefile_1) {
            usefile_1 = usefile;
            rombytesize_1 = rombytesize;
        } else {
            usefile_2 = usefile;
            rombytesize_2 = rombytesize;
        }
        i++;
    }

    swapPosition = 0;
    swapInDisks();

    // A gives slot 0, C slot 2 and D slot 3; slots 0 and 1 are the floppies.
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
    if (std::memcmp(bootarea, "PCjr", 4) != 0 && !Bootable(bootarea, drive != 'A')) {
        // As a PC's BIOS: the attempt, then the refusal; DOS stays as it was.
        WriteOut(MSG_Get("PROGRAM_BOOT_BOOT"), drive);
        WriteOut(MSG_Get("PROGRAM_BOOT_NOT_BOOTABLE"), drive);
        LOG(Shell, Warning, "[karvel] boot failed: the disk in drive %c is not bootable\n", drive);
        ReleaseSwapList();
        return;
    }
    if (std::memcmp(bootarea, "PCjr", 4) != 0) {
        disable_umb_ems_xms();
        RemoveEMSPageFrame();
        WriteOut(MSG_Get("PROGRAM_BOOT_BOOT"), drive);
        // A PC's BIOS loads the boot sector at 0000:7C00, where its code expects to be.
        for (uint32_t ct = 0; ct < 512; ct++) mem_writeb(0x7C00 + ct, bootarea[ct]);
        // Channel 2 is the floppy's DMA channel; it is left at terminal count, as after a finished
        // floppy transfer.
        if (machine != MACHINE_TANDY && machine != MACHINE_PCJR && floppysize != 0) {
            DmaChannel* chan = GetDMAChannel(2);
            if (chan) chan->tcount = true;
        }
        RealSetVec(0x01, RealMake(0xF000, 0xFF53));
        RealSetVec(0x03, RealMake(0xF000, 0xFF53));
        // Nothing is called here: with CS:IP at 0000:7C00 the guest goes on in the boot sector
        // once this program returns.
        SegSet16(cs, 0);
        reg_ip = 0x7C00;
        SegSet16(ds, 0);
        SegSet16(es, 0);
        SegSet16(ss, 0x7000);
        reg_esp = 0x100;
        reg_eax = 0;
        // BX and CX hold what a BIOS read of the first sector leaves: the buffer at 7C00h, and
        // cylinder 0, sector 1.
        reg_ebx = 0x7C00;
        reg_ecx = 1;
        reg_esi = 0;
        reg_ebp = 0;
        // The boot drive's BIOS number: hard disks are 80h and up.
        reg_edx = drive == 'A' ? 0x00 : (drive == 'C' ? 0x80 : 0x81);
        keep();
        return;
    }

    if (machine != MACHINE_PCJR) {
        WriteOut("%s", MSG_Get("PROGRAM_BOOT_CART_WO_PCJR"));
        return;
    }
    // A cartridge part: its 200h-byte header and a ROM image that fits the 64 KB buffer.
    static uint8_t rombuf[65536];
    // Returns the number of ROM bytes now in rombuf, or 0 on failure. A file of 8200h bytes gives
    // 8000h, and a ROM over 64 KB is cut. The load segment stands in the header at 1CEh, low byte
    // first: 00h E0h means E000h. Each call overwrites rombuf.
    auto read_part = [](FILE* f, uint32_t bytes, uint16_t* loadseg) -> uint32_t {
        if (!f || bytes <= 0x200) return 0;
        uint32_t romsize = bytes - 0x200;
        if (romsize > sizeof(rombuf)) romsize = sizeof(rombuf);
        uint8_t header[0x200];
        std::fseek(f, 0, SEEK_SET);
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
        // The command table starts at byte 6. An entry is a length byte, the name and three bytes
        // of code, and a zero length ends the table. With BASIC as the first entry, the name fills
        // bytes 7 to 11, cmd_offset becomes 12 and the next entry starts at 15.
        uint32_t ct = 6;
        while (ct < got && ct < 0x400 && rombuf[ct]) {
            const uint32_t clen = rombuf[ct];
            // An entry must lie wholly within the bytes read and the first 400h of the ROM,
            // whatever its length byte says.
            if (ct + 1 + clen + 3 > got || ct + 1 + clen + 3 > 0x400) break;
            std::string name(reinterpret_cast<const char*>(&rombuf[ct + 1]), clen);
            upcase(name);
            cmdlist += " " + name;
            if (cart_cmd == name) {
                found = true;
                cmd_offset = static_cast<uint16_t>(ct + 1 + clen);
                break;
            }
            ct += 1 + clen + 3;
        }
        // An unknown command gets the same list as "?", and both leave before the memory setup is
        // touched.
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
    // Optional: the quiet try lets a missing system.rom pass without a message.
    FILE* tfile = getFSFile("system.rom", &sz1, &sz2, true);
    if (tfile) {
        std::fseek(tfile, 0x3000L, SEEK_SET);
        const uint32_t drd = static_cast<uint32_t>(std::fread(rombuf, 1, 0xB000, tfile));
        // File offset 3000h lands at F3000h and the copy ends at FDFFFh. A shorter file is not
        // copied at all.
        if (drd == 0xB000) CopyToRam(0xF3000, rombuf, 0xB000);
        std::fclose(tfile);
    }
    uint16_t romseg = 0;
    // The second cartridge goes first, because both share rombuf and romseg: afterwards romseg
    // must hold the first cartridge's segment, where the start below enters.
    if (usefile_2) {
        const uint32_t got = read_part(usefile_2, rombytesize_2, &romseg);
        if (got) CopyToRam(PhysMake(romseg, 0), rombuf, got);
    }
    const uint32_t got = read_part(usefile_1, rombytesize_1, &romseg);
    const bool loaded = got && CopyToRam(PhysMake(romseg, 0), rombuf, got);
    // The ROMs are in RAM now, so the files can go.
    ReleaseSwapList();
    if (!loaded) return;
    keep();
    if (cart_cmd.empty()) {
        const RealPt old_int18 = RealGetVec(0x18);
        SegSet16(ds, romseg);
        SegSet16(es, romseg);
        SegSet16(ss, 0x8000);
        reg_esp = 0xFFFE;
        // The cartridge's start-up code at offset 3 may take over interrupt 18h, the entry of ROM
        // BASIC. If the vector changed, the guest goes on at the new handler; otherwise the
        // program ends normally.
        CALLBACK_RunRealFar(romseg, 0x0003);
        const RealPt new_int18 = RealGetVec(0x18);
        if (old_int18 != new_int18) {
            SegSet16(cs, RealSeg(new_int18));
            reg_ip = RealOff(new_int18);
        }
    } else {
        SegSet16(ds, DOS_CurrentPSP());
        SegSet16(es, DOS_CurrentPSP());
        // A named command is called as a subroutine with DS and ES at the current PSP, and control
        // comes back here when it returns.
        CALLBACK_RunRealFar(romseg, cmd_offset);
    }
}

void BOOT_ProgramStart(Program** make) { *make = new BOOT; }

// ---- LOADROM ----

class LOADROM : public Program {
public:
    void Run() override;
};

// Recognizes the image by its contents, not its name, and picks the load address from that. Only
// files on drives backed by a host directory can be loaded.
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
    // 8000h bytes is the size of rom_buffer, so a larger file is refused, not cut.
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
    // A video ROM has at least 16 KB, the 55h AAh signature of an adapter ROM, an opcode from E8h
    // to EBh at its entry point and "IBM" at 1Eh.
    if (data_read >= 0x4000 && rom_buffer[0] == 0x55 && rom_buffer[1] == 0xAA &&
        (rom_buffer[3] & 0xFC) == 0xE8 && std::memcmp(&rom_buffer[0x1E], "IBM", 3) == 0) {
        if (machine != MACHINE_EGA && machine != MACHINE_VGA) {
            WriteOut("%s", MSG_Get("PROGRAM_LOADROM_INCOMPATIBLE"));
            return;
        }
        rom_base = PhysMake(0xC000, 0);
        video = true;
    } else if (data_read == 0x8000 && rom_buffer[0] == 0xE9 && rom_buffer[1] == 0x8F && rom_buffer[2] == 0x7E &&
               std::memcmp(&rom_buffer[0x4CD4], "IBM", 3) == 0) {
        // The 32 KB image fills F6000h to FDFFFh.
        rom_base = PhysMake(0xF600, 0);
    } else {
        WriteOut("%s", MSG_Get("PROGRAM_LOADROM_UNRECOGNIZED"));
        return;
    }
    if (!CopyToRam(rom_base, rom_buffer, data_read)) return;
    if (video) {
        // CFh is the IRET opcode, so a call of the interrupt entry at F000:F065 returns at once.
        // It is in place before the ROM's start-up code runs, which is entered at offset 3 with
        // interrupts off.
        phys_writeb(0xFF065, 0xCF);
        reg_flags &= ~FLAG_IF;
        CALLBACK_RunRealFar(0xC000, 0x0003);
        LOG(Shell, Debug, "Video BIOS ROM loaded and initialized.");
    } else {
        WriteOut("%s", MSG_Get("PROGRAM_LOADROM_BASIC_LOADED"));
    }
}

void LOADROM_ProgramStart(Program** make) { *make = new LOADROM; }
