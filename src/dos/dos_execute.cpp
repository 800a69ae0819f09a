// Program loading (COM and EXE, load and run, load only, overlay), PSPs for programs and
// termination back to the parent.

#include <cctype>
#include <cstring>
#include <vector>

#include "cpu/callback.h"
#include "cpu/cores.h"
#include "cpu/cpu.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "dos/dos_internal.h"
#include "machine/karvel.h"
#include "machine/support.h"
#include "machine/video_sink.h"

// Loads COM and EXE images into the emulated memory, starts them with a PSP and environment of
// their own, and goes back to the parent when they end. DOS_Execute saves the caller's registers
// on the caller's stack and notes that stack in the parent's PSP. DOS_Terminate fetches it from
// there, pops the registers and rewrites the interrupt frame below them to continue at the child's
// terminate address. The two must therefore agree on the saved frame, nine words in a fixed order.
// Both also change the current PSP, which the file, memory and title calls depend on.
std::string RunningProgram = "KARVEL";

namespace {

// EXE header fields.
enum : uint16_t {
    // Byte offsets of little-endian words, read with Word(). kExeHeaderBytes is not a field but
    // the number of bytes read to examine a file.
    kExeSignature = 0x00, kExePages = 0x04, kExeRelocations = 0x06, kExeHeaderSize = 0x08,
    kExeMinMemory = 0x0A, kExeMaxMemory = 0x0C, kExeInitSS = 0x0E, kExeInitSP = 0x10,
    kExeInitIP = 0x14, kExeInitCS = 0x16, kExeRelocTable = 0x18, kExeHeaderBytes = 0x1C,
};

// Mode 2 has no name here and DOS_Execute refuses it.
enum : uint8_t { kLoadAndRun = 0, kLoadOnly = 1, kOverlay = 3 };

// A COM image starts at offset 0x100 of its segment, so its last byte lands at 0x100 + 0xFEFE =
// 0xFFFE and stays within the 64K.
constexpr uint32_t kComMaxBytes = 0xFEFF;
constexpr uint32_t kEnvScanLimit = 32684;
// A piece must fit both the 16-bit read count and the 64K load buffer.
constexpr uint32_t kLoadPiece = 0x8000;
// The highest byte a load may reach: the end of the memory real mode addresses with A20 on.
constexpr uint32_t kRealModeTop = 0x10FFF0;

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Rounds up: 16 bytes take 1 paragraph, 17 take 2. From 0xFFFF1 on the result would be 0x10000 and
// wrap to zero, so it saturates.
uint16_t LongToPara(uint32_t size) {
    if (size > 0xFFFF0) return 0xFFFF;
    return static_cast<uint16_t>((size + 15) / 16);
}

// Reads exactly size bytes, false when the file gives fewer or fails.
bool ReadFull(uint16_t fhandle, uint8_t* buf, uint16_t size) {
    uint16_t got = size;
    return DOS_ReadFile(fhandle, buf, &got) && got == size;
}

bool SeekTo(uint16_t fhandle, uint32_t pos) { return DOS_SeekFile(fhandle, &pos, DOS_SEEK_SET); }

void SaveRegisters() {
    // Makes room for nine words. AX lies lowest, and RestoreRegisters pops in the same order, so a
    // change to one needs the same change in the other.
    reg_sp = static_cast<uint16_t>(reg_sp - 18);
    PhysPt frame = SegPhys(ss);
    uint16_t sp = reg_sp;
    const uint16_t regs[9] = {reg_ax, reg_bx, reg_cx, reg_dx, reg_si, reg_di, reg_bp, SegValue(ds), SegValue(es)};
    // The offset is cut to 16 bits so that the frame wraps inside the stack segment: with SP at
    // 0xFFF8 the fifth word goes to offset 0.
    for (unsigned i = 0; i < 9; i++) mem_writew(frame + static_cast<uint16_t>(sp + 2 * i), regs[i]);
}

// SS:SP must already point at the frame SaveRegisters left; afterwards SP stands 18 bytes higher,
// at what lay there before the save.
void RestoreRegisters() {
    PhysPt frame = SegPhys(ss);
    auto pop = [&]() {
        uint16_t v = mem_readw(frame + reg_sp);
        reg_sp = static_cast<uint16_t>(reg_sp + 2);
        return v;
    };
    reg_ax = pop();
    reg_bx = pop();
    reg_cx = pop();
    reg_dx = pop();
    reg_si = pop();
    reg_di = pop();
    reg_bp = pop();
    SegSet16(ds, pop());
    SegSet16(es, pop());
}

// Builds the child's environment: a copy of the strings, a word of 1, then the full path of the
// program. The parameter block is read from ES:BX, so these must still hold the caller's values.
// On success the caller owns the new block and has to free it if the load fails later; on failure
// none is left allocated.
bool MakeEnv(const char* name, uint16_t* segment) {
    uint16_t envread = 0;
    PhysPt envread_pt = 0;
    DOS_ParamBlock block(SegPhys(es) + reg_bx);
    block.LoadData();
    // A zero segment in the block means the child inherits a copy of the current program's
    // environment.
    if (block.exec.envseg) envread = block.exec.envseg;
    else envread = DOS_PSP(DOS_CurrentPSP()).GetEnvironment();
    uint32_t envsize = 1;
    if (envread) {
        envread_pt = PhysMake(envread, 0);
        uint32_t i = 0;
        // The end is a zero word, looked for at each byte since it may start at an odd offset. For
        // A=1 followed by two zeros it is found at i = 3, giving envsize 5 with both zeros
        // included.
        for (; i <= kEnvScanLimit; i++)
            if (mem_readw(envread_pt + i) == 0) break;
        if (i > kEnvScanLimit) {
            DOS_SetError(DOSERR_ENVIRONMENT_INVALID);
            return false;
        }
        envsize = i + 2;
    }
    // 83 bytes are added for the count word and the path, 15 more to round up: envsize 5 gives 103
    // / 16 = 6 paragraphs. Without an environment the same 6 are used.
    uint16_t paras = envread ? static_cast<uint16_t>((envsize + 83 + 15) / 16) : 6;
    if (!DOS_AllocateMemory(segment, &paras)) return false;
    PhysPt envwrite = PhysMake(*segment, 0);
    if (envread) MEM_BlockCopy(envwrite, envread_pt, envsize);
    else mem_writeb(envwrite, 0);
    envwrite += envread ? envsize : 1;
    mem_writew(envwrite, 1);
    envwrite += 2;
    char namebuf[DOS_PATHLENGTH + 4];
    if (!DOS_Canonicalize(name, namebuf)) {
        DOS_FreeMemory(*segment);
        return false;
    }
    MEM_BlockWrite(envwrite, namebuf, static_cast<uint32_t>(std::strlen(namebuf) + 1));
    return true;
}

// The MCB name: last component, upper case, cut at the dot and at 8, zero-padded.
void SetProgramName(uint16_t pspseg, const char* name) {
    // A colon also ends a path part, so a:edit.com gives EDIT followed by four zero bytes.
    const char* base = name;
    for (const char* p = name; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
    char mcbname[8] = {};
    for (unsigned i = 0; i < 8 && base[i] && base[i] != '.'; i++)
        mcbname[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(base[i])));
    // The MCB is the paragraph right before the block it describes.
    DOS_MCB(static_cast<uint16_t>(pspseg - 1)).SetFileName(mcbname);
}

// Copies len bytes of the load buffer to linear pos, dropping what would reach past the memory
// real mode can address.
void LoadBytes(PhysPt pos, const uint8_t* data, uint32_t len) {
    if (pos >= kRealModeTop) return;
    if (len > kRealModeTop - pos) len = kRealModeTop - pos;
    MEM_BlockWrite(pos, data, len);
}

}  // namespace

// Takes the name from the MCB of the current PSP, so it must run after DOS_SetCurrentPSP and, for
// a new program, after SetProgramName.
void DOS_UpdatePSPName() {
    DOS_MCB mcb(static_cast<uint16_t>(DOS_CurrentPSP() - 1));
    char name[9];
    mcb.GetFileName(name);
    // A name may fill all eight bytes, so the end is set by hand.
    name[8] = 0;
    if (!name[0]) std::strcpy(name, "KARVEL");
    for (unsigned i = 0; name[i]; i++)
        if (!std::isprint(static_cast<unsigned char>(name[i]))) name[i] = '?';
    RunningProgram = name;
    GFX_SetTitle(-1, -1, false);
}

// Ends the program at pspseg and resumes its parent. With tsr set, its files stay open and its
// memory stays allocated.
void DOS_Terminate(uint16_t pspseg, bool tsr, uint8_t exitcode) {
    dos.exit_code = exitcode;
    dos.exit_mode = tsr ? 3 : 0;
    DOS_PSP curpsp(pspseg);
    // A PSP that is its own parent has nowhere to return to; only the exit code and mode are
    // recorded.
    if (pspseg == curpsp.GetParent()) return;
    if (!tsr) curpsp.CloseFiles();
    RealPt old22 = curpsp.GetIntTerminate();
    curpsp.RestoreVectors();
    DOS_SetCurrentPSP(curpsp.GetParent());
    DOS_PSP parentpsp(curpsp.GetParent());
    // The parent's stack must be in place before RestoreRegisters, which pops from it.
    SegSet16(ss, RealSeg(parentpsp.GetStack()));
    reg_sp = RealOff(parentpsp.GetStack());
    RestoreRegisters();
    PhysPt frame = SegPhys(ss);
    // After the pops SP stands at the interrupt frame of the parent's call: offset, segment,
    // flags. The first two are replaced with the terminate address, and the new flags have
    // interrupts on and carry clear.
    mem_writew(frame + reg_sp, RealOff(old22));
    mem_writew(frame + static_cast<uint16_t>(reg_sp + 2), RealSeg(old22));
    mem_writew(frame + static_cast<uint16_t>(reg_sp + 4), 0x7202);
    if (!tsr) DOS_FreeProcessMemory(pspseg);
    DOS_UpdatePSPName();

    // Bit 2: the core, bit 3: the cycles were switched for the program.
    if (!(CPU_AutoDetermineMode & 0x0C) || cpu.pmode) return;
    uint32_t old = CPU_AutoDetermineMode;
    // Bits 2 and 3 move down to bits 0 and 1, so 0x0C becomes 0x03. The tests below need the old
    // value, where the bits still tell what was switched.
    CPU_AutoDetermineMode >>= 2;
    if (old & 0x08) {
        CPU_CycleMax = CPU_OldCycleMax;
        CPU_CycleLeft = 0;
        CPU_Cycles = 0;
        CPU_CycleAutoAdjust = false;
        GFX_SetTitle(CPU_CycleMax, -1, false);
    } else {
        GFX_SetTitle(-1, -1, false);
    }
    if (old & 0x04) {
        cpudecoder = CPU_Core_Normal_Run;
        // Dropping the remaining cycles keeps the old budget from being spent further after the
        // switch of core.
        CPU_CycleLeft = 0;
        CPU_Cycles = 0;
    }
}

// MakeNew has to run first, because the parent is then read back from the new PSP.
bool DOS_NewPSP(uint16_t segment, uint16_t size) {
    DOS_PSP psp(segment);
    psp.MakeNew(size);
    DOS_PSP parent(psp.GetParent());
    psp.CopyFileTable(&parent, false);
    psp.SetCommandTail(RealMake(parent.GetSegment(), DOS_PSP::kCmdTail));
    return true;
}

// Goes further than DOS_NewPSP: the FCBs and stack pointer are taken from the parent too. The
// environment is the parent's own segment, shared and not duplicated.
bool DOS_ChildPSP(uint16_t segment, uint16_t size) {
    DOS_PSP psp(segment);
    psp.MakeNew(size);
    DOS_PSP parent(psp.GetParent());
    psp.CopyFileTable(&parent, true);
    psp.SetCommandTail(RealMake(parent.GetSegment(), DOS_PSP::kCmdTail));
    psp.SetFCB1(RealMake(parent.GetSegment(), DOS_PSP::kFcb1));
    psp.SetFCB2(RealMake(parent.GetSegment(), DOS_PSP::kFcb2));
    psp.SetEnvironment(parent.GetEnvironment());
    psp.SetStack(parent.GetStack());
    psp.SetSize(size);
    return true;
}

// Each failing return comes before the current PSP, stack and registers are switched, so the
// caller carries on as it was. What has been opened or allocated up to that point is given back on
// the way out.
bool DOS_Execute(const char* name, PhysPt block_pt, uint8_t flags) {
    DOS_ParamBlock block(block_pt);
    block.LoadData();
    // The top bit of flags is ignored: 0x81 is load only, like 1.
    const uint8_t mode = flags & 0x7F;
    if (mode > kOverlay || mode == 2) {
        DOS_SetError(DOSERR_FORMAT_INVALID);
        return false;
    }
    uint16_t fhandle;
    if (!DOS_OpenFile(name, 0x00, &fhandle)) {
        DOS_SetError(DOSERR_FILE_NOT_FOUND);
        return false;
    }
    uint8_t head[kExeHeaderBytes];
    uint16_t len = kExeHeaderBytes;
    if (!DOS_ReadFile(fhandle, head, &len)) {
        DOS_CloseFile(fhandle);
        return false;
    }
    if (len == 0) {
        DOS_CloseFile(fhandle);
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    const uint16_t sig = len >= kExeHeaderBytes ? Word(head + kExeSignature) : 0;
    // The contents decide, not the extension: the signature is accepted in either byte order, and
    // a file under 28 bytes is a COM program whatever it begins with.
    const bool iscom = len < kExeHeaderBytes || (sig != 0x5A4D && sig != 0x4D5A);

    uint32_t imagesize = 0, headersize = 0;
    if (!iscom) {
        // The page count is cut to 11 bits, at most 2047 * 512 = 1048064 bytes, and zero counts as
        // one page. With 3 pages and 2 header paragraphs the image is 1536 - 32 = 1504 bytes.
        uint32_t pages = Word(head + kExePages) & 0x07FF;
        headersize = static_cast<uint32_t>(Word(head + kExeHeaderSize)) * 16;
        uint32_t total = pages ? pages * 512 : 512;
        // A header that claims more than the whole image holds no program.
        if (headersize > total) {
            DOS_CloseFile(fhandle);
            DOS_SetError(DOSERR_FORMAT_INVALID);
            return false;
        }
        imagesize = total - headersize;
    }
    std::vector<uint8_t> loadbuf(0x10000);

    uint16_t pspseg = 0, envseg = 0, loadseg = 0, memsize = 0xFFFF, minsize = 0, maxsize = 0;
    if (mode != kOverlay) {
        if (!MakeEnv(name, &envseg)) {
            DOS_CloseFile(fhandle);
            return false;
        }
        uint16_t maxfree = 0xFFFF, dummy;
        // Asking for 0xFFFF paragraphs is meant to fail and leave the size of the largest free
        // block in maxfree. It follows MakeEnv so that the environment is already deducted.
        DOS_AllocateMemory(&dummy, &maxfree);
        if (iscom) {
            // A COM program wants a full 64K segment and takes as much more as there is.
            minsize = 0x1000;
            maxsize = 0xFFFF;
            if (machine == MACHINE_PCJR) {
                SeekTo(fhandle, 0);
                uint16_t dataread = 0x1800;
                DOS_ReadFile(fhandle, loadbuf.data(), &dataread);
                // The file size in paragraphs plus 0x20 for the PSP and a stack: a file of 0x1000
                // bytes gets 0x101 + 0x20 = 0x121. A file that fills the whole read keeps the
                // larger limit.
                if (dataread < 0x1800) maxsize = static_cast<uint16_t>(((dataread + 0x10) >> 4) + 0x20);
                if (minsize > maxsize) minsize = maxsize;
            }
        } else {
            // The 0x10 paragraphs are the PSP: an image of 1504 bytes needs 94 + 16 = 110 before
            // the extra memory its header asks for. The sums are done in 32 bits so that they can
            // be capped at 0xFFFF instead of wrapping.
            uint32_t base = LongToPara(imagesize) + 0x10u;
            uint32_t minp = base + Word(head + kExeMinMemory);
            minsize = static_cast<uint16_t>(minp > 0xFFFF ? 0xFFFF : minp);
            uint16_t maxextra = Word(head + kExeMaxMemory);
            // A maximum of zero stands for no limit.
            uint32_t maxp = maxextra ? base + maxextra : 0xFFFF;
            maxsize = static_cast<uint16_t>(maxp > 0xFFFF ? 0xFFFF : maxp);
        }
        if (maxfree < minsize) {
            if (iscom) {
                // A COM file gets a second chance with less than 64K: one of 0x400 bytes needs
                // only 0x41 + 0x20 = 0x61 paragraphs.
                SeekTo(fhandle, 0);
                uint16_t dataread = 0xF800;
                DOS_ReadFile(fhandle, loadbuf.data(), &dataread);
                if (dataread < 0xF800) minsize = static_cast<uint16_t>(((dataread + 0x10) >> 4) + 0x20);
            }
            if (maxfree < minsize) {
                DOS_CloseFile(fhandle);
                DOS_FreeMemory(envseg);
                DOS_SetError(DOSERR_INSUFFICIENT_MEMORY);
                return false;
            }
        }
        memsize = maxfree < maxsize ? maxfree : maxsize;
        if (!DOS_AllocateMemory(&pspseg, &memsize)) {
            // The checks above leave room: only a damaged chain gets here.
            DOS_CloseFile(fhandle);
            DOS_FreeMemory(envseg);
            DOS_SetError(DOSERR_INSUFFICIENT_MEMORY);
            return false;
        }
        if (iscom && machine == MACHINE_PCJR && pspseg < 0x2000) {
            uint16_t grow = 0xFFFF;
            DOS_ResizeMemory(pspseg, &grow);
            // The stack top and the PSP size below are derived from memsize, so it has to follow
            // the resize.
            memsize = grow;
        }
        loadseg = static_cast<uint16_t>(pspseg + 16);
        // When both memory fields are zero the image goes to the top of the block. With pspseg
        // 0x1000, memsize 0x9000 and an image of 0x2000 bytes, the top is 0xA0000 and loadseg
        // 0x9E00.
        if (!iscom && Word(head + kExeMinMemory) == 0 && Word(head + kExeMaxMemory) == 0) {
            uint32_t top = (static_cast<uint32_t>(pspseg) + memsize) * 16;
            loadseg = static_cast<uint16_t>((top - imagesize) / 16);
        }
    } else {
        // An overlay goes into memory the caller already has, so nothing is allocated and no PSP
        // is made.
        loadseg = block.overlay.loadseg;
    }

    // The image.
    bool ok = true;
    if (iscom) {
        // The header read has moved the file position, and in a COM file those bytes belong to the
        // program.
        SeekTo(fhandle, 0);
        uint16_t dataread = static_cast<uint16_t>(kComMaxBytes);
        DOS_ReadFile(fhandle, loadbuf.data(), &dataread);
        LoadBytes(PhysMake(loadseg, 0), loadbuf.data(), dataread);
    } else {
        SeekTo(fhandle, headersize);
        PhysPt loadaddress = PhysMake(loadseg, 0);
        uint32_t left = imagesize;
        while (left > 0) {
            uint16_t piece = static_cast<uint16_t>(left > kLoadPiece ? kLoadPiece : left);
            uint16_t dataread = piece;
            if (!DOS_ReadFile(fhandle, loadbuf.data(), &dataread)) break;
            LoadBytes(loadaddress, loadbuf.data(), dataread);
            loadaddress += dataread;
            // A short read ends the loop without an error, so a file shorter than its header says
            // is still started.
            left -= piece;
            if (dataread < piece) break;  // the file ends before its header says
        }
        uint16_t relocations = Word(head + kExeRelocations);
        if (relocations) {
            // An overlay has its own relocation value, while the places to patch are still found
            // from loadseg. For a program with loadseg 0x1010, the entry 0002:0010 patches linear
            // 0x10130, where a word of 5 becomes 0x1015.
            const uint16_t relocate = mode == kOverlay ? block.overlay.relocation : loadseg;
            ok = SeekTo(fhandle, Word(head + kExeRelocTable));
            for (uint32_t i = 0; ok && i < relocations; i++) {
                uint8_t entry[4];
                if (!ReadFull(fhandle, entry, 4)) {
                    ok = false;
                    break;
                }
                PhysPt address = PhysMake(static_cast<uint16_t>(Word(entry + 2) + loadseg), Word(entry));
                // An entry beyond real mode memory is skipped, and the rest are still applied.
                if (address + 2 > kRealModeTop) continue;
                mem_writew(address, static_cast<uint16_t>(mem_readw(address) + relocate));
            }
        }
    }
    DOS_CloseFile(fhandle);
    if (!ok) {
        // A relocation table the file does not hold: nothing of the child survives.
        if (mode != kOverlay) {
            DOS_FreeMemory(pspseg);
            DOS_FreeMemory(envseg);
            DOS_CompressMemory();
        }
        DOS_SetError(DOSERR_FORMAT_INVALID);
        return false;
    }

    if (mode == kOverlay) {
        // An overlay is finished here: the caller's registers and PSP stay current.
        CALLBACK_SCF(false);
        reg_ax = 0;
        reg_dx = 0;
        return true;
    }

    // Both blocks are marked as the child's, which makes them part of what is freed by its PSP
    // when it terminates.
    DOS_MCB(static_cast<uint16_t>(pspseg - 1)).SetPSPSeg(pspseg);
    DOS_MCB(static_cast<uint16_t>(envseg - 1)).SetPSPSeg(pspseg);
    DOS_PSP newpsp(pspseg);
    newpsp.MakeNew(memsize);
    newpsp.SetEnvironment(envseg);
    // The parent is still current at this point, so the file table comes from it.
    DOS_PSP oldpsp(DOS_CurrentPSP());
    newpsp.CopyFileTable(&oldpsp, true);
    newpsp.SetCommandTail(block.exec.cmdtail);
    CALLBACK_SCF(false);

    RealPt csip, sssp;
    if (iscom) {
        csip = RealMake(pspseg, 0x100);
        // The stack starts at the last word of the segment, or of the block if that is smaller:
        // 0x800 paragraphs give 0x7FFE. The zero word stored there lets a plain near return reach
        // offset 0 of the PSP.
        uint16_t sp = memsize < 0x1000 ? static_cast<uint16_t>(memsize * 16 - 2) : 0xFFFE;
        sssp = RealMake(pspseg, sp);
        mem_writew(PhysMake(pspseg, sp), 0);
    } else {
        // The header gives CS and SS relative to the start of the image.
        csip = RealMake(static_cast<uint16_t>(loadseg + Word(head + kExeInitCS)), Word(head + kExeInitIP));
        sssp = RealMake(static_cast<uint16_t>(loadseg + Word(head + kExeInitSS)), Word(head + kExeInitSP));
    }

    // Return address of the caller, the terminate vector of the child.
    RealSetVec(0x22, RealMake(mem_readw(SegPhys(ss) + static_cast<uint16_t>(reg_sp + 2)), mem_readw(SegPhys(ss) + reg_sp)));
    // This lowers SP by 18, so the return address had to be read before it, and the stack can go
    // into the parent's PSP only after it.
    SaveRegisters();
    DOS_PSP parentpsp(DOS_CurrentPSP());
    parentpsp.SetStack(RealMake(SegValue(ss), reg_sp));
    DOS_SetCurrentPSP(pspseg);
    DOS_SetCurrentDTA(RealMake(pspseg, DOS_PSP::kCmdTail));
    // Runs after vector 0x22 is set, so that the child's PSP keeps the return address
    // DOS_Terminate needs.
    newpsp.SaveVectors();
    newpsp.SetFCB1(block.exec.fcb1);
    newpsp.SetFCB2(block.exec.fcb2);
    newpsp.SetStack(RealMake(SegValue(ss), reg_sp));

    uint8_t drive_bytes[2] = {0, 0};
    for (unsigned i = 0; i < 2; i++) {
        DOS_FCB fcb(pspseg, i == 0 ? DOS_PSP::kFcb1 : DOS_PSP::kFcb2);
        uint8_t d = fcb.GetDrive();
        // 0xFF tells the child that the drive in that FCB does not exist. The range check guards
        // the index into Drives.
        drive_bytes[i] = (d >= DOS_DRIVES || !Drives[d]) ? 0xFF : 0x00;
    }
    reg_bl = drive_bytes[0];
    reg_bh = drive_bytes[1];
    SetProgramName(pspseg, name);
    DOS_UpdatePSPName();

    if (mode == kLoadOnly) {
        // The drive bytes are pushed on the child's stack, and the stack pointer handed back
        // points at them.
        sssp = RealMake(RealSeg(sssp), static_cast<uint16_t>(RealOff(sssp) - 2));
        mem_writew(Real2Phys(sssp), reg_bx);
        block.exec.initsssp = sssp;
        block.exec.initcsip = csip;
        block.SaveData();
        // The child is not started, so the saved registers are dropped from the stack. Its PSP
        // remains the current one.
        reg_sp = static_cast<uint16_t>(reg_sp + 18);
        reg_ax = RealOff(csip);
        reg_bx = memsize;
        reg_dx = 0;
        return true;
    }

    // From here the stack is the child's, with the entry point pushed as segment, then offset, the
    // order a far return expects.
    SegSet16(ss, RealSeg(sssp));
    reg_sp = RealOff(sssp);
    CPU_Push16(RealSeg(csip));
    CPU_Push16(RealOff(csip));
    reg_ip++;
    reg_flags &= ~(FLAG_CF | FLAG_PF | FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_OF);
    reg_flags |= FLAG_IF;
    // The child finds the two drive bytes in AX, the first FCB's in AL.
    reg_ax = reg_bx;
    reg_cx = 0xFF;
    reg_dx = pspseg;
    reg_si = RealOff(csip);
    reg_di = RealOff(sssp);
    reg_bp = 0x91C;
    SegSet16(ds, pspseg);
    SegSet16(es, pspseg);
    return true;
}
