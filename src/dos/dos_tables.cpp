// DOS records in guest memory: PSP, DTA, FCB, list of lists, SDA, EXEC block, MCB, the fixed
// tables built at start-up and the private paragraph allocator.

#include <cstring>

#include "cpu/callback.h"
#include "dos/dos.h"
#include "dos/dos_internal.h"
#include "machine/support.h"

// Keeps DOS structures as bytes at fixed offsets in guest memory, so that programs can read and
// change them directly. The record classes work through a guest address and copy values between
// host variables and those offsets. DOS_SetupTables takes paragraphs from DOS_GetMemory, fills the
// tables and publishes their far pointers through dos and dos_infoblock. Enlarged handle tables of
// a PSP come from the same allocator, whose cursor moves only upward until DOS_ResetPrivateMemory
// rewinds it. The reset therefore has to come before the first allocation, and the tables have to
// be built before DOS_SftEntry can return an address.
DOS_State dos;
DOS_InfoBlock dos_infoblock;
uint8_t dos_copybuf[DOS_COPYBUFSIZE];
uint16_t DOS_PSP::rootpsp = 0;

namespace {

// Next free paragraph of the private area. Everything below it, down to DOS_PRIVATE_SEGMENT, is
// taken, and single blocks cannot be given back.
uint16_t dos_memseg = DOS_PRIVATE_SEGMENT;
uint32_t call_casemap = 0;
// Zero until DOS_SetupTables has allocated the table; DOS_SftEntry uses that to tell that there is
// nothing to point at yet.
uint16_t sft_segment = 0;
constexpr uint16_t kSftEntries = 16;
constexpr uint16_t kSftEntryBytes = 59;

// 34 bytes in the INT 21h AH=38h layout.
uint8_t country_info[0x22] = {
    0x00, 0x00,                    // date format: month-day-year
    0x24, 0x00, 0x00, 0x00, 0x00,  // currency symbol "$"
    0x2C, 0x00,                    // thousands separator
    0x2E, 0x00,                    // decimal separator
    0x2D, 0x00,                    // date separator
    0x3A, 0x00,                    // time separator
    0x00,                          // currency format
    0x02,                          // digits after the decimal point
    0x00,                          // 12-hour time
    0x00, 0x00, 0x00, 0x00,        // case-map routine, filled at start-up
    0x2C, 0x00,                    // data-list separator
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// Exactly 14 characters, matching the 0x0E at the end of kFctHeader. The closing zero of the
// string is not copied to the guest.
const char kFilenameTerminators[] = ".\"/\\[]:|<>+=;,";

// Touches no register, so a guest that calls the case-map routine gets its character back
// unchanged. This agrees with the upper-case table, which also maps each character to itself.
uint32_t DOS_CaseMapFunc() { return 0; }

}  // namespace

// Copies a zero-terminated guest string and returns false only when the segment ends before the
// terminator is found. With off 0xFFF0 and size 128, room is 16: sixteen bytes without a zero give
// false, because 16 is not 127. The buffer is terminated in either case. The size must be at least
// 1, as size - 1 is unsigned.
bool DOS_GuestString(uint16_t seg, uint16_t off, char* buf, uint32_t size) {
    uint32_t room = 0x10000u - off;
    uint32_t limit = size - 1 < room ? size - 1 : room;
    PhysPt base = PhysMake(seg, 0);
    for (uint32_t i = 0; i < limit; i++) {
        char c = static_cast<char>(mem_readb(base + static_cast<uint16_t>(off + i)));
        buf[i] = c;
        if (!c) return true;
    }
    buf[limit] = 0;
    // Cut at the bound: a long name is refused later by its length, a name crossing the end
    // of the segment is not one.
    return limit == size - 1;
}

// Returns 0 for an index out of range or before the table exists, so callers must test the result.
// Entries follow a 6-byte header: index 2 lies at 6 + 2 * 59 = 124.
PhysPt DOS_SftEntry(uint16_t index) {
    if (!sft_segment || index >= kSftEntries) return 0;
    return PhysMake(sft_segment, 6) + static_cast<PhysPt>(index) * kSftEntryBytes;
}

// A new machine starts with the whole area free; the mouse driver takes its paragraph before the
// kernel builds its tables, so only the machine's start may reset the cursor.
void DOS_ResetPrivateMemory() { dos_memseg = DOS_PRIVATE_SEGMENT; }

uint16_t DOS_GetMemory(uint16_t pages) {
    // The sum is taken in 32 bits so that a large request cannot wrap past the check. A block that
    // would end exactly at DOS_PRIVATE_SEGMENT_END is refused too.
    if (static_cast<uint32_t>(dos_memseg) + pages >= DOS_PRIVATE_SEGMENT_END)
        E_Exit("DOS:Not enough memory for internal tables");
    uint16_t page = dos_memseg;
    dos_memseg = static_cast<uint16_t>(dos_memseg + pages);
    return page;
}

// ---- PSP ----

void DOS_PSP::MakeNew(uint16_t mem_size) {
    // The clear has to come first, since the fields below are written over it and those not
    // mentioned are meant to stay zero.
    for (uint16_t i = 0; i < kSize; i++) mem_writeb(pt + i, 0);
    mem_writew(pt + kNextSeg, static_cast<uint16_t>(seg + mem_size));
    mem_writeb(pt + kFarCall, 0xEA);
    mem_writed(pt + kCpmEntry, 0xDEADFFFFu);
    // CD 20 is INT 20h, so a program that returns to the start of its PSP terminates. The service
    // entry below is CD 21 CB, an INT 21h followed by a far return.
    mem_writeb(pt + kExit, 0xCD);
    mem_writeb(pt + kExit + 1, 0x20);
    mem_writeb(pt + kService, 0xCD);
    mem_writeb(pt + kService + 1, 0x21);
    mem_writeb(pt + kService + 2, 0xCB);
    // The parent is whichever PSP is current at this moment, so a new PSP must be built before it
    // is made current.
    SetParent(DOS_CurrentPSP());
    mem_writed(pt + kPrevPsp, 0xFFFFFFFFu);
    SetVersion(5, 0);
    SaveVectors();
    // Pointer and count must be in place before the loop, because SetFileHandle checks the index
    // against the count and writes through the pointer. With the count still zero it would drop
    // every write.
    mem_writed(pt + kFileTablePt, RealMake(seg, kFileTable));
    mem_writew(pt + kMaxFiles, kDefaultFiles);
    for (uint16_t i = 0; i < kDefaultFiles; i++) SetFileHandle(i, 0xFF);
    // Only the first PSP made is remembered as the root; zero means that there is none yet.
    if (rootpsp == 0) rootpsp = seg;
}

void DOS_PSP::SaveVectors() {
    mem_writed(pt + kIntTerminate, RealGetVec(0x22));
    mem_writed(pt + kIntBreak, RealGetVec(0x23));
    mem_writed(pt + kIntError, RealGetVec(0x24));
}

// Puts back the terminate, break and critical-error vectors as they stood when SaveVectors ran for
// this PSP, undoing changes made to them since then.
void DOS_PSP::RestoreVectors() {
    RealSetVec(0x22, mem_readd(pt + kIntTerminate));
    RealSetVec(0x23, mem_readd(pt + kIntBreak));
    RealSetVec(0x24, mem_readd(pt + kIntError));
}

// The table is reached through the pointer in the PSP, so this works both for the built-in table
// and for one moved by SetNumFiles. An index past the count is ignored.
void DOS_PSP::SetFileHandle(uint16_t index, uint8_t handle) {
    if (index < GetNumFiles()) mem_writeb(Real2Phys(GetFileTablePt()) + index, handle);
}

uint8_t DOS_PSP::GetFileHandle(uint16_t index) {
    if (index >= GetNumFiles()) return 0xFF;
    return mem_readb(Real2Phys(GetFileTablePt()) + index);
}

// Returns a table index, with 0xFF meaning that none is free. SetNumFiles builds no table above
// 255 entries, whose last index is 254, so the two cannot be confused.
uint16_t DOS_PSP::FindFreeFileEntry() {
    uint16_t count = GetNumFiles();
    PhysPt table = Real2Phys(GetFileTablePt());
    for (uint16_t i = 0; i < count; i++)
        if (mem_readb(table + i) == 0xFF) return i;
    return 0xFF;
}

// Maps a system handle back to the first entry that holds it. Asking for 0xFF finds the first free
// entry, and a result of 0xFF means no match.
uint16_t DOS_PSP::FindEntryByHandle(uint8_t handle) {
    uint16_t count = GetNumFiles();
    PhysPt table = Real2Phys(GetFileTablePt());
    for (uint16_t i = 0; i < count; i++)
        if (mem_readb(table + i) == handle) return i;
    return 0xFF;
}

void DOS_PSP::CopyFileTable(DOS_PSP* srcpsp, bool createchildpsp) {
    for (uint16_t i = 0; i < kDefaultFiles; i++) {
        uint8_t handle = srcpsp->GetFileHandle(i);
        if (createchildpsp) {
            // Bit 7 of the open mode marks a file as private to its process, so the child gets a
            // free entry in its place. An inherited file gains a reference, as two tables now name
            // it and closing one must not take it from the other.
            if (handle < DOS_FILES && Files[handle] && !(Files[handle]->flags & 0x80)) {
                Files[handle]->AddRef();
                SetFileHandle(i, handle);
            } else {
                SetFileHandle(i, 0xFF);
            }
        } else {
            // A plain copy of the entries takes no references, so it suits only cases where the
            // two tables do not each count as an owner.
            SetFileHandle(i, handle);
        }
    }
}

// Free entries are passed over, so that the error code the program left stays readable.
void DOS_PSP::CloseFiles() {
    uint16_t count = GetNumFiles();
    for (uint16_t i = 0; i < count; i++)
        if (GetFileHandle(i) != 0xFF) DOS_CloseFile(i);
}

// Goes back to the table inside the PSP by resetting pointer and count. The entries themselves are
// not changed, and a larger table's paragraphs stay allocated.
void DOS_PSP::RestoreFileTable() {
    mem_writed(pt + kFileTablePt, RealMake(seg, kFileTable));
    mem_writew(pt + kMaxFiles, kDefaultFiles);
}

// Sets the size of the handle table. Below 21 the count returns to the default, a size that fits
// the present table only changes the count, and anything larger moves the table to new private
// paragraphs. A request for 30 gives wanted 32 and takes (32 + 15) / 16 = 2 paragraphs; 253 is the
// largest that can be met by a new table.
bool DOS_PSP::SetNumFiles(uint16_t count) {
    if (count < 21) {
        mem_writew(pt + kMaxFiles, kDefaultFiles);
        return true;
    }
    uint32_t wanted = static_cast<uint32_t>(count) + 2;
    if (wanted <= GetNumFiles()) {
        mem_writew(pt + kMaxFiles, count);
        return true;
    }
    // A table larger than the handle field can address serves nobody; refusing it also keeps a
    // loop of growing requests from draining the private area into a fatal stop.
    if (wanted > 0xFF) {
        DOS_SetError(DOSERR_TOO_MANY_OPEN_FILES);
        return false;
    }
    uint16_t paras = static_cast<uint16_t>((wanted + 15) / 16);
    // Makes the same test as DOS_GetMemory beforehand, so that a program asking for too much gets
    // a DOS error and not a stop of the whole machine. The two conditions must be kept alike.
    if (static_cast<uint32_t>(dos_memseg) + paras >= DOS_PRIVATE_SEGMENT_END) {
        DOS_SetError(DOSERR_INSUFFICIENT_MEMORY);
        return false;
    }
    uint16_t dataseg = DOS_GetMemory(paras);
    PhysPt data = PhysMake(dataseg, 0);
    // GetFileHandle still reads the old table here, so the pointer may be switched only after this
    // loop. Entries past the default ones start out free.
    for (uint32_t i = 0; i < wanted; i++) mem_writeb(data + i, i < kDefaultFiles ? GetFileHandle(i) : 0xFF);
    mem_writed(pt + kFileTablePt, RealMake(dataseg, 0));
    mem_writew(pt + kMaxFiles, static_cast<uint16_t>(wanted));
    return true;
}

// The tail is a length byte followed by text, 128 bytes in all. Without a source it becomes length
// 0 and a carriage return, the form of an empty command line.
void DOS_PSP::SetCommandTail(RealPt src) {
    if (src) {
        MEM_BlockCopy(pt + kCmdTail, Real2Phys(src), 128);
    } else {
        mem_writeb(pt + kCmdTail, 0);
        mem_writeb(pt + kCmdTail + 1, 0x0D);
    }
}

void DOS_PSP::SetFCB1(RealPt src) {
    if (src) MEM_BlockCopy(pt + kFcb1, Real2Phys(src), 16);
}

void DOS_PSP::SetFCB2(RealPt src) {
    if (src) MEM_BlockCopy(pt + kFcb2, Real2Phys(src), 16);
}

// ---- DTA ----

void DOS_DTA::SetupSearch(uint8_t drive, uint8_t attr, const char* pattern) {
    mem_writeb(pt + kSearchDrive, drive);
    mem_writeb(pt + kSearchAttr, attr);
    for (uint16_t i = 0; i < 11; i++) mem_writeb(pt + kSearchName + i, ' ');
    const char* dot = std::strchr(pattern, '.');
    size_t namelen = dot ? static_cast<size_t>(dot - pattern) : std::strlen(pattern);
    for (size_t i = 0; i < namelen && i < 8; i++) mem_writeb(pt + kSearchName + i, pattern[i]);
    if (dot) {
        for (size_t i = 0; i < 3 && dot[1 + i]; i++) mem_writeb(pt + kSearchExt + i, dot[1 + i]);
    }
}

void DOS_DTA::SetResult(const char* name, uint32_t size, uint16_t date, uint16_t time, uint8_t attr) {
    size_t len = std::strlen(name);
    if (len > DOS_NAMELENGTH_ASCII - 1) len = DOS_NAMELENGTH_ASCII - 1;
    MEM_BlockWrite(pt + kName, name, static_cast<uint32_t>(len));
    mem_writeb(pt + kName + len, 0);
    mem_writed(pt + kSize, size);
    mem_writew(pt + kDate, date);
    mem_writew(pt + kTime, time);
    mem_writeb(pt + kAttr, attr);
}

void DOS_DTA::GetResult(char* name, uint32_t& size, uint16_t& date, uint16_t& time, uint8_t& attr) {
    MEM_BlockRead(pt + kName, name, DOS_NAMELENGTH_ASCII);
    // The name lies in guest memory and may have been overwritten, so the end is forced here. The
    // caller's buffer must hold DOS_NAMELENGTH_ASCII bytes.
    name[DOS_NAMELENGTH_ASCII - 1] = 0;
    size = mem_readd(pt + kSize);
    date = mem_readw(pt + kDate);
    time = mem_readw(pt + kTime);
    attr = mem_readb(pt + kAttr);
}

// Rebuilds the pattern with its blanks kept, as in "FOO     .TXT". That is always 12 characters
// and a terminator, so the buffer needs 13 bytes.
void DOS_DTA::GetSearchParams(uint8_t& attr, char* pattern) {
    attr = mem_readb(pt + kSearchAttr);
    char temp[11];
    MEM_BlockRead(pt + kSearchName, temp, 11);
    std::memcpy(pattern, temp, 8);
    pattern[8] = '.';
    std::memcpy(&pattern[9], &temp[8], 3);
    pattern[12] = 0;
}

// ---- FCB ----

DOS_FCB::DOS_FCB(uint16_t seg, uint16_t off, bool allow_extended)
    : real_pt(PhysMake(seg, off)), pt(PhysMake(seg, off)), extended(false) {
    // A first byte of 0xFF marks an extended FCB, whose extra header precedes the ordinary fields.
    // From here on pt addresses the ordinary part and real_pt the true start, so most methods need
    // not know the difference.
    if (allow_extended && mem_readb(real_pt) == 0xFF) {
        pt = real_pt + kExtSize;
        extended = true;
    }
}

void DOS_FCB::Create(bool _extended) {
    uint32_t fill = _extended ? 33 + kExtSize : 33;
    for (uint32_t i = 0; i < fill; i++) mem_writeb(real_pt + i, 0);
    pt = real_pt;
    extended = _extended;
    if (_extended) {
        mem_writeb(real_pt, 0xFF);
        pt = real_pt + kExtSize;
    }
}

// Both fields have a fixed width and no terminator, so the caller must pass 8 and 3 readable
// characters, padded with blanks.
void DOS_FCB::SetName(uint8_t drive, const char* fname, const char* ext) {
    mem_writeb(pt + kDrive, drive);
    MEM_BlockWrite(pt + kName, fname, 8);
    MEM_BlockWrite(pt + kExt, ext, 3);
}

// Builds a 14-character name plus terminator, so the buffer needs 15 bytes. Drive numbers here
// start at 1, with 0 for the default: 3 gives 3 + 'A' - 1 = 'C'. DOS_GetDefaultDrive counts from 0
// and needs no subtraction.
void DOS_FCB::GetName(char* fillname) {
    uint8_t drive = mem_readb(pt + kDrive);
    fillname[0] = static_cast<char>(drive ? drive + 'A' - 1 : DOS_GetDefaultDrive() + 'A');
    fillname[1] = ':';
    MEM_BlockRead(pt + kName, &fillname[2], 8);
    fillname[10] = '.';
    MEM_BlockRead(pt + kExt, &fillname[11], 3);
    fillname[14] = 0;
}

void DOS_FCB::SetSizeDateTime(uint32_t size, uint16_t date, uint16_t time) {
    mem_writed(pt + kFileSize, size);
    mem_writew(pt + kDate, date);
    mem_writew(pt + kTime, time);
}

void DOS_FCB::GetSizeDateTime(uint32_t& size, uint16_t& date, uint16_t& time) {
    size = mem_readd(pt + kFileSize);
    date = mem_readw(pt + kDate);
    time = mem_readw(pt + kTime);
}

void DOS_FCB::SetRecord(uint16_t cur_block, uint8_t cur_rec) {
    mem_writew(pt + kCurBlock, cur_block);
    mem_writeb(pt + kCurRec, cur_rec);
}

void DOS_FCB::GetRecord(uint16_t& cur_block, uint8_t& cur_rec) {
    cur_block = mem_readw(pt + kCurBlock);
    cur_rec = mem_readb(pt + kCurRec);
}

void DOS_FCB::SetSeqData(uint8_t fhandle, uint16_t rec_size) {
    mem_writeb(pt + kFileIndex, fhandle);
    mem_writew(pt + kRecSize, rec_size);
}

void DOS_FCB::GetSeqData(uint8_t& fhandle, uint16_t& rec_size) {
    fhandle = mem_readb(pt + kFileIndex);
    rec_size = mem_readw(pt + kRecSize);
}

void DOS_FCB::ClearBlockRecsize() {
    mem_writew(pt + kCurBlock, 0);
    mem_writew(pt + kRecSize, 0);
}

void DOS_FCB::FileOpen(uint8_t fhandle) {
    // Replaces drive 0 by the actual drive, so that a later change of the default drive does not
    // redirect an open FCB. If the default is 2, the byte becomes 3.
    mem_writeb(pt + kDrive, static_cast<uint8_t>(GetDrive() + 1));
    mem_writeb(pt + kFileIndex, fhandle);
    mem_writew(pt + kCurBlock, 0);
    mem_writew(pt + kRecSize, 128);
    if (fhandle >= DOS_FILES || !Files[fhandle]) return;
    uint32_t size = 0;
    // Seek takes the offset and returns the new position in the same variable: going to the end
    // yields the file size. It must then be set to 0 again to rewind, or the first read would
    // start at the end.
    Files[fhandle]->Seek(&size, DOS_SEEK_END);
    mem_writed(pt + kFileSize, size);
    size = 0;
    Files[fhandle]->Seek(&size, DOS_SEEK_SET);
    mem_writew(pt + kTime, Files[fhandle]->time);
    mem_writew(pt + kDate, Files[fhandle]->date);
}

// Hands the stored handle back and marks the FCB as having none. The file itself is not closed
// here.
void DOS_FCB::FileClose(uint8_t& fhandle) {
    fhandle = mem_readb(pt + kFileIndex);
    mem_writeb(pt + kFileIndex, 0xFF);
}

uint8_t DOS_FCB::GetDrive() {
    uint8_t drive = mem_readb(pt + kDrive);
    return drive ? static_cast<uint8_t>(drive - 1) : DOS_GetDefaultDrive();
}

// Only an FCB with both a zero first name byte and a zero file index counts as invalid, which is
// the state that Create leaves.
bool DOS_FCB::Valid() { return mem_readb(pt + kName) != 0 || mem_readb(pt + kFileIndex) != 0; }

// An ordinary FCB has no attribute byte, so attr is then left alone and the caller must give it a
// value first.
void DOS_FCB::GetAttr(uint8_t& attr) {
    if (extended) attr = mem_readb(real_pt + kExtAttr);
}

void DOS_FCB::SetAttr(uint8_t attr) {
    if (extended) mem_writeb(real_pt + kExtAttr, attr);
}

void DOS_FCB::SetResult(uint32_t size, uint16_t date, uint16_t time, uint8_t attr) {
    mem_writed(pt + kResultSize, size);
    mem_writew(pt + kResultDate, date);
    mem_writew(pt + kResultTime, time);
    mem_writeb(pt + kResultAttr, attr);
}

// ---- List of lists, SDA, EXEC block, MCB ----

void DOS_InfoBlock::SetLocation(uint16_t segment) {
    seg = segment;
    pt = PhysMake(seg, 0);
    // Later writes deliberately overlay this fill, so it has to stay first. Bytes that no line
    // below sets keep 0xFF.
    for (uint16_t i = 0; i < kSize; i++) mem_writeb(pt + i, 0xFF);
    for (uint16_t i = 0; i < 14; i++) mem_writeb(pt + i, 0);
    mem_writew(pt + kRegCxfrag, 1);
    mem_writew(pt + 0x0E, 0);
    mem_writew(pt + 0x10, 0);
    mem_writew(pt + 0x12, 0);
    mem_writew(pt + 0x1A, 0);
    mem_writew(pt + 0x1C, 0);
    mem_writew(pt + 0x22, 0);
    mem_writed(pt + kFirstSft, RealMake(static_cast<uint16_t>(seg), kSftHeader));
    mem_writew(pt + kMaxSector, 512);
    mem_writed(pt + kDiskInfoBuffer, RealMake(seg, kDiskBufferHead));
    mem_writew(pt + kProtFcbs, 0);
    mem_writeb(pt + kBlockDevices, 0);
    mem_writeb(pt + kLastDrive, 1);
    mem_writed(pt + kNulNext, 0xFFFFFFFFu);
    mem_writew(pt + kNulAttr, 0x8004);
    mem_writew(pt + kNulStrategy, 0);
    mem_writew(pt + kNulInterrupt, 0);
    MEM_BlockWrite(pt + kNulName, "NUL     ", 8);
    mem_writeb(pt + kJoinedDrives, 0);
    mem_writew(pt + 0x5B, 0);
    mem_writed(pt + kSetverList, 0);
    mem_writew(pt + 0x61, 0);
    mem_writew(pt + 0x63, 0);
    mem_writew(pt + kBuffers, 0);
    mem_writew(pt + kBuffersLookahead, 0);
    mem_writeb(pt + kBootDrive, 0);
    mem_writeb(pt + kUseDwordMov, 1);
    // Pages are 4 KB, and the first megabyte is not extended memory: 4096 pages give 16384 - 1024
    // = 15360 KB.
    mem_writew(pt + kExtMemSize, static_cast<uint16_t>(MEM_TotalPages() * 4 - 1024));
    mem_writew(pt + 0x71, 0);
    mem_writed(pt + 0x73, 0);
    mem_writew(pt + 0x77, 0);
    mem_writeb(pt + 0x79, 0);
    mem_writed(pt + 0x7A, 0);
    mem_writeb(pt + kUmbChainState, 0);
    mem_writew(pt + 0x8A, 0);
    mem_writew(pt + kStartOfUmbChain, 0xFFFF);
    mem_writew(pt + kMemScanStart, DOS_FIRST_MCB);
    // The two system file table headers, without entries of their own.
    uint16_t sftseg = static_cast<uint16_t>(seg + 0x26);
    mem_writed(pt + kSftHeader, RealMake(sftseg, 0));
    mem_writew(pt + kSftHeader + 4, 100);
    mem_writed(PhysMake(sftseg, 0), 0xFFFFFFFFu);
    mem_writew(PhysMake(sftseg, 4), 100);
}

void DOS_InfoBlock::SetBuffers(uint16_t x, uint16_t y) {
    mem_writew(pt + kBuffers, x);
    mem_writew(pt + kBuffersLookahead, y);
}

void DOS_SDA::Init() {
    for (uint16_t i = 0; i < kClearedBytes; i++) mem_writeb(pt + i, 0);
    mem_writeb(pt + kCritErrorDrive, 0xFF);
}

void DOS_ParamBlock::Clear() {
    exec = Exec{};
    overlay = Overlay{};
}

// Reads the same guest block both as a program load and as an overlay load. Only the view that
// fits the EXEC function in use holds meaningful values.
void DOS_ParamBlock::LoadData() {
    exec.envseg = mem_readw(pt + kEnvSeg);
    exec.cmdtail = mem_readd(pt + kCmdTail);
    exec.fcb1 = mem_readd(pt + kFcb1);
    exec.fcb2 = mem_readd(pt + kFcb2);
    exec.initsssp = mem_readd(pt + kInitSsSp);
    exec.initcsip = mem_readd(pt + kInitCsIp);
    overlay.loadseg = mem_readw(pt + kOverlayLoadSeg);
    overlay.relocation = mem_readw(pt + kOverlayRelocation);
}

// Writes back the program-load view alone; changes made to overlay stay on the host side.
void DOS_ParamBlock::SaveData() {
    mem_writew(pt + kEnvSeg, exec.envseg);
    mem_writed(pt + kCmdTail, exec.cmdtail);
    mem_writed(pt + kFcb1, exec.fcb1);
    mem_writed(pt + kFcb2, exec.fcb2);
    mem_writed(pt + kInitSsSp, exec.initsssp);
    mem_writed(pt + kInitCsIp, exec.initcsip);
}

// A name of full length has no terminator in the block, hence the ninth byte in the caller's
// buffer.
void DOS_MCB::GetFileName(char name[9]) {
    MEM_BlockRead(pt + kName, name, 8);
    name[8] = 0;
}

// Always copies 8 bytes, so a shorter name must be padded by the caller.
void DOS_MCB::SetFileName(const char name[8]) { MEM_BlockWrite(pt + kName, name, 8); }

// ---- Fixed tables ----

void DOS_SetupTables() {
    dos.temp_dta = RealMake(DOS_GetMemory(4), 0);
    dos.fcb_delete_dta = RealMake(DOS_GetMemory(4), 0);
    // Sets the address of the block and overwrites its contents, so it must come before the other
    // dos_infoblock setters below.
    dos_infoblock.SetLocation(DOS_INFOBLOCK_SEG);
    DOS_SDA(DOS_SDA_SEG, 0).Init();

    // CON device header, the start of the device chain.
    for (uint16_t off : {0x8A, 0x9A, 0xAA}) MEM_BlockWrite(PhysMake(DOS_CONSTRING_SEG, off), "CON ", 4);
    PhysPt con = PhysMake(DOS_CONSTRING_SEG, 0);
    mem_writed(con + 0x00, 0xFFFFFFFFu);
    mem_writew(con + 0x04, 0x8013);
    mem_writew(con + 0x06, 0xFFFF);
    mem_writew(con + 0x08, 0xFFFF);
    MEM_BlockWrite(con + 0x0A, "CON     ", 8);
    dos_infoblock.SetDeviceChainStart(RealMake(DOS_CONSTRING_SEG, 0));

    MEM_BlockWrite(PhysMake(DOS_CDS_SEG, 0), "C:\\", 4);
    dos_infoblock.SetCurDirStruct(RealMake(DOS_CDS_SEG, 0));

    dos.dbcs_table = RealMake(DOS_GetMemory(12), 0);
    // The list of lead-byte ranges ends at a zero pair, so it is empty and no character is treated
    // as double-byte.
    mem_writed(Real2Phys(dos.dbcs_table), 0);

    dos.filename_char_table = RealMake(DOS_GetMemory(2), 0);
    PhysPt fct = Real2Phys(dos.filename_char_table);
    // The length leaves out this word itself: 8 header bytes and 14 terminators make 22, or 0x16.
    // With the word that is 24 bytes of the 32 allocated.
    mem_writew(fct, 0x16);
    static const uint8_t kFctHeader[8] = {0x01, 0x00, 0xFF, 0x00, 0x00, 0x20, 0x02, 0x0E};
    MEM_BlockWrite(fct + 2, kFctHeader, 8);
    MEM_BlockWrite(fct + 10, kFilenameTerminators, 14);

    uint16_t coll = DOS_GetMemory(25);
    dos.collating_table = RealMake(coll, 0);
    PhysPt ct = PhysMake(coll, 0);
    mem_writew(ct, 0x100);
    for (uint16_t i = 0; i < 256; i++) mem_writeb(ct + 2 + i, static_cast<uint8_t>(i));
    // Shares the block of the collating table, which takes 2 + 256 = 258 bytes. This one adds 2 +
    // 128 and ends at 388, within the 400 bytes of 25 paragraphs.
    dos.upcase_table = RealMake(coll, 258);
    mem_writew(ct + 258, 0x80);
    for (uint16_t i = 0; i < 128; i++) mem_writeb(ct + 260 + i, static_cast<uint8_t>(0x80 + i));

    uint16_t fcbseg = DOS_GetMemory(4);
    mem_writed(PhysMake(fcbseg, 0), 0xFFFFFFFFu);
    mem_writew(PhysMake(fcbseg, 4), 100);
    dos_infoblock.SetFCBTable(RealMake(fcbseg, 0));

    dos.dpb_segment = DOS_GetMemory(16);
    // Drive records and media words are interleaved with a step of 9. Since 0x17 is 2 * 9 + 5, the
    // word of drive d falls on bytes 5 and 6 of record d + 2, clear of the four bytes written
    // there. For drive index 25 it ends at 250 of 256 bytes, so more than 26 drives would need a
    // larger block.
    dos.mediaid_table = RealMake(dos.dpb_segment, 0x17);
    for (uint16_t d = 0; d < DOS_DRIVES; d++) {
        PhysPt dpb = PhysMake(dos.dpb_segment, d * 9);
        mem_writeb(dpb + 0, static_cast<uint8_t>(d));
        mem_writeb(dpb + 1, static_cast<uint8_t>(d));
        mem_writew(dpb + 2, 512);
        mem_writew(Real2Phys(dos.mediaid_table) + d * 9, 0);
    }

    uint16_t bufseg = DOS_GetMemory(6);
    PhysPt buf = PhysMake(bufseg, 0);
    for (uint16_t i = 0; i < 32; i++) mem_writeb(buf + i, 0);
    mem_writew(buf + 0x00, 0xFFFF);
    mem_writew(buf + 0x02, 0xFFFF);
    mem_writeb(buf + 0x04, 0xFF);
    mem_writeb(buf + 0x0A, 0x01);
    mem_writed(buf + 0x0D, 0xFFFFFFFFu);
    dos_infoblock.SetDiskBufferHeadPt(RealMake(bufseg, 0));
    // Replaces the zero counts written by SetLocation.
    dos_infoblock.SetBuffers(50, 50);

    // A system file table with room for the entries INT 2Fh AX=1216h builds.
    sft_segment = DOS_GetMemory((6 + kSftEntries * kSftEntryBytes + 15) / 16);
    mem_writed(PhysMake(sft_segment, 0), 0xFFFFFFFFu);
    mem_writew(PhysMake(sft_segment, 4), kSftEntries);

    call_casemap = CALLBACK_Allocate();
    CALLBACK_Setup(call_casemap, DOS_CaseMapFunc, STUB_RETF, "DOS CaseMap");
    dos.country_info = country_info;
    uint32_t casemap = CALLBACK_RealPointer(call_casemap);
    // Stores the far pointer low byte first, as the guest expects: 0xF0001234 becomes 34 12 00 F0.
    // Offset 0x12 is the case-map field of country_info and must follow any change to that layout.
    for (unsigned i = 0; i < 4; i++) country_info[0x12 + i] = static_cast<uint8_t>(casemap >> (8 * i));
}
