// File control blocks: name parsing, open/create/close, searches, delete, rename and the
// sequential and random record transfers.

#include <cstring>

#include "dos/dos.h"
#include "drives/drives.h"
#include "dos/dos_internal.h"

namespace {

// Serves programs that work on files through a file control block in their own memory. Calls lay a
// DOS_FCB over seg:offset, take name and position from it and pass on to the kernel's file calls;
// an opened FCB carries the file handle from call to call. Sequential transfers seek to the
// current record, move it between file and DTA through dos_copybuf and step on; random ones set
// the current record and run the sequential ones in a loop. Transfers answer 0 for success, 1 for
// end of data or failure, 2 for a segment wrap and 3 for a partial record.
constexpr uint16_t kDefaultRecSize = 128;

// A zero byte counts as illegal through the first test, so parsing loops also stop at the end of
// the string.
bool IllegalChar(uint8_t c) { return c < 0x20 || std::strchr(":.;,=+ \t/\"[]<>|", c); }

// Letters a to z are lowered by 32, other bytes go through the table, and a byte not listed there
// comes back unchanged.
uint8_t UpcaseDrive(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
    static const struct { uint8_t from, to; } kTable[] = {
        {0x81, 0x9A}, {0x82, 'E'}, {0x83, 'A'}, {0x84, 0x8E}, {0x85, 'A'}, {0x86, 0x8F}, {0x87, 0x80},
        {0x88, 'E'}, {0x89, 'E'}, {0x8A, 'E'}, {0x8B, 'I'}, {0x8C, 'I'}, {0x8D, 'I'}, {0x91, 0x92},
        {0x93, 'O'}, {0x94, 0x99}, {0x95, 'O'}, {0x96, 'U'}, {0x97, 'U'}, {0x98, 'Y'}, {0xA0, 'A'},
        {0xA1, 'I'}, {0xA2, 'O'}, {0xA3, 'U'}, {0xA4, 0xA5},
    };
    for (const auto& e : kTable)
        if (e.from == c) return e.to;
    return c;
}

// Splits a found 8.3 name at its first dot into blank-padded name and extension.
void SplitFoundName(const char* found, char name[9], char ext[4]) {
    std::memset(name, ' ', 8);
    std::memset(ext, ' ', 3);
    name[8] = ext[3] = 0;
    // A leading dot does not split, so the directory entries . and .. stay whole in the name
    // field. README.TXT becomes README with two blanks, and TXT.
    const char* dot = found[0] == '.' ? nullptr : std::strchr(found, '.');
    size_t nlen = dot ? static_cast<size_t>(dot - found) : std::strlen(found);
    for (size_t i = 0; i < nlen && i < 8; i++) name[i] = found[i];
    if (dot)
        for (size_t i = 0; i < 3 && dot[1 + i]; i++) ext[i] = dot[1 + i];
}

// Turns the result in dos.temp_dta into an FCB at the current DTA, so the caller's DTA must be set
// again before this runs.
void SaveFindResult(DOS_FCB& find_fcb) {
    DOS_DTA find_dta(dos.temp_dta);
    char name[DOS_NAMELENGTH_ASCII];
    uint32_t size;
    uint16_t date, time;
    uint8_t attr;
    find_dta.GetResult(name, size, date, time, attr);
    // GetDrive counts drives from 0 while the FCB stores them from 1.
    uint8_t drive = static_cast<uint8_t>(find_fcb.GetDrive() + 1);
    uint8_t find_attr = DOS_ATTR_ARCHIVE;
    find_fcb.GetAttr(find_attr);
    char file_name[9], ext[4];
    SplitFoundName(name, file_name, ext);
    RealPt dta = DOS_CurrentDTA();
    DOS_FCB fcb(RealSeg(dta), RealOff(dta));
    fcb.Create(find_fcb.Extended());
    fcb.SetName(drive, file_name, ext);
    fcb.SetAttr(find_attr);
    fcb.SetResult(size, date, time, attr);
}

uint16_t RecSize(uint16_t rec_size) { return rec_size ? rec_size : kDefaultRecSize; }

// Record transfers must stay inside the DTA's segment; one that would wrap answers 2, the
// segment-wrap result.
constexpr uint8_t kFcbSegmentWrap = 2;
// recno counts from 0 within one transfer. With the DTA at offset 0xFF80 and records of 128 bytes,
// record 0 ends at exactly 0x10000 and fits; record 1 would end at 0x10080.
bool RecordFits(uint16_t rec_size, uint16_t recno) {
    uint32_t end = static_cast<uint32_t>(RealOff(DOS_CurrentDTA())) + static_cast<uint32_t>(recno + 1) * rec_size;
    return end <= 0x10000;
}

// Gives the open file and the FCB the same time of change. The size is read and written back as it
// was, so a new size has to be stored first.
void StampNow(DOS_FCB& fcb, uint8_t fhandle) {
    uint16_t date = DOS_PackNowDate(), time = DOS_PackNowTime();
    if (fhandle < DOS_FILES && Files[fhandle]) {
        Files[fhandle]->time = time;
        Files[fhandle]->date = date;
    }
    uint32_t size;
    uint16_t d, t;
    fcb.GetSizeDateTime(size, d, t);
    fcb.SetSizeDateTime(size, date, time);
}

}  // namespace

// Bit 0 of parser skips one leading separator; bits 1, 2 and 3 keep the drive, name and extension
// already in the FCB when the string has none. The result is 0, 1 for wildcards or 0xFF for an
// invalid drive, and *change is the number of characters used up.
uint8_t FCB_Parsename(uint16_t seg, uint16_t offset, uint8_t parser, const char* string, uint8_t* change) {
    const char* string_begin = string;
    uint8_t ret = 0;
    if (!(parser & 0x02)) mem_writeb(PhysMake(seg, offset), 0);
    DOS_FCB fcb(seg, offset, false);
    char fcb_name[15];
    fcb.GetName(fcb_name);
    uint8_t drive = mem_readb(PhysMake(seg, offset));
    char name[9], ext[4];
    // The text from GetName holds the drive and colon at 0 and 1, the name from 2, and the
    // extension from 11 after the dot.
    std::memcpy(name, &fcb_name[2], 8);
    name[8] = 0;
    std::memcpy(ext, &fcb_name[11], 3);
    ext[3] = 0;
    bool hasdrive = false, hasname = false, hasext = false;
    auto skip_blanks = [&]() {
        while (*string == ' ' || *string == '\t') string++;
    };
    skip_blanks();
    // strchr also finds the terminating zero, so without the test of *string an empty string would
    // be stepped past its end.
    if ((parser & 0x01) && *string && std::strchr(":;,=+", *string)) string++;
    skip_blanks();
    bool done = false;
    if (string[0] && string[1] == ':') {
        uint8_t d = UpcaseDrive(static_cast<uint8_t>(string[0]));
        // A separator in place of the drive letter ends the parse after those two characters.
        if (IllegalChar(d)) {
            string += 2;
            done = true;
        } else {
            drive = static_cast<uint8_t>(d - 0x40);
            hasdrive = true;
            // The letter test comes first and keeps the index into Drives valid. A bad drive sets
            // the result, yet the name is still parsed.
            if (!(d >= 'A' && d <= 'Z') || !Drives[drive - 1]) ret = 0xFF;
            string += 2;
        }
    }
    // Upper-cases into a fixed field and pads it. A star turns the rest into question marks, so
    // AB* in the name field becomes AB and six of them. Characters beyond the width are used up
    // but not stored.
    auto parse_field = [&](char* field, unsigned width) {
        char fill = ' ';
        unsigned index = 0;
        while (*string && !IllegalChar(static_cast<uint8_t>(*string))) {
            char c = *string;
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            if (c == '*') {
                c = '?';
                fill = '?';
            }
            if (index < width) {
                field[index] = fill == '?' ? '?' : c;
                // The test of ret keeps an invalid drive's 0xFF from being replaced by 1.
                if (c == '?' && ret == 0) ret = 1;
                index++;
            }
            string++;
        }
        for (; index < width; index++) field[index] = fill;
    };
    if (!done) {
        if (*string == '.') {
            string++;
            if (!IllegalChar(static_cast<uint8_t>(*string))) {
                hasext = true;
                parse_field(ext, 3);
            }
        } else if (*string && !IllegalChar(static_cast<uint8_t>(*string))) {
            hasname = true;
            parse_field(name, 8);
            if (*string == '.') {
                // The dot is used up even if no extension follows, so FOO. counts as four
                // characters.
                string++;
                if (*string && !IllegalChar(static_cast<uint8_t>(*string))) {
                    hasext = true;
                    parse_field(ext, 3);
                }
            }
        }
    }
    if (!hasdrive && !(parser & 0x02)) drive = 0;
    if (!hasname && !(parser & 0x04)) std::memset(name, ' ', 8);
    if (!hasext && !(parser & 0x08)) std::memset(ext, ' ', 3);
    fcb.SetName(drive, name, ext);
    fcb.ClearBlockRecsize();
    *change = static_cast<uint8_t>(string - string_begin);
    return ret;
}

// The search runs with dos.temp_dta as DTA, which keeps its state out of the caller's memory. The
// old DTA is restored on failure as well, and then receives nothing.
bool DOS_FCBFindFirst(uint16_t seg, uint16_t offset) {
    DOS_FCB fcb(seg, offset);
    RealPt old_dta = DOS_CurrentDTA();
    DOS_SetCurrentDTA(dos.temp_dta);
    char name[15];
    fcb.GetName(name);
    uint8_t attr = DOS_ATTR_ARCHIVE;
    fcb.GetAttr(attr);
    bool ret = DOS_FindFirst(name, attr, true);
    DOS_SetCurrentDTA(old_dta);
    if (ret) SaveFindResult(fcb);
    return ret;
}

// The state comes from dos.temp_dta, not from the FCB passed in, so this continues whichever FCB
// search ran last.
bool DOS_FCBFindNext(uint16_t seg, uint16_t offset) {
    DOS_FCB fcb(seg, offset);
    RealPt old_dta = DOS_CurrentDTA();
    DOS_SetCurrentDTA(dos.temp_dta);
    bool ret = DOS_FindNext();
    DOS_SetCurrentDTA(old_dta);
    if (ret) SaveFindResult(fcb);
    return ret;
}

bool DOS_FCBOpen(uint16_t seg, uint16_t offset) {
    DOS_FCB fcb(seg, offset);
    char shortname[DOS_NAMELENGTH_ASCII + 2];
    fcb.GetName(shortname);
    // A name with wildcards opens the first match, whose real name is written back to the FCB. The
    // search also leaves its result in the caller's DTA.
    if (std::strpbrk(shortname, "*?")) {
        if (!DOS_FCBFindFirst(seg, offset)) return false;
        DOS_DTA find_dta(dos.temp_dta);
        char found[DOS_NAMELENGTH_ASCII];
        uint32_t size;
        uint16_t date, time;
        uint8_t attr;
        find_dta.GetResult(found, size, date, time, attr);
        char file_name[9], ext[4];
        SplitFoundName(found, file_name, ext);
        // The drive byte is taken raw to keep the value the program stored. In an extended FCB it
        // comes after the extra header.
        fcb.SetName(mem_readb(PhysMake(seg, offset) + (fcb.Extended() ? DOS_FCB::kExtSize : 0)), file_name, ext);
        fcb.GetName(shortname);
    }
    char fullname[DOS_PATHLENGTH];
    uint8_t drive;
    if (!DOS_MakeName(shortname, fullname, &drive)) return false;
    // An open file of the same name counts only on the same drive.
    for (uint8_t i = 0; i < DOS_FILES; i++) {
        if (Files[i] && Files[i]->IsOpen() && Files[i]->drive == drive && Files[i]->IsName(fullname)) {
            // The file object is shared, so the reference has to be counted: each FCB that uses it
            // closes it once.
            Files[i]->AddRef();
            fcb.FileOpen(i);
            return true;
        }
    }
    uint16_t handle;
    // The final true makes the handle an index into Files instead of an entry in the program's
    // handle table; later calls with an FCB handle must pass it too.
    if (!DOS_OpenFile(shortname, 0x02, &handle, true)) return false;
    fcb.FileOpen(static_cast<uint8_t>(handle));
    return true;
}

bool DOS_FCBCreate(uint16_t seg, uint16_t offset) {
    DOS_FCB fcb(seg, offset);
    char shortname[DOS_NAMELENGTH_ASCII + 2];
    fcb.GetName(shortname);
    uint8_t attr = DOS_ATTR_ARCHIVE;
    fcb.GetAttr(attr);
    if (!attr) attr = DOS_ATTR_ARCHIVE;
    uint16_t handle;
    if (!DOS_CreateFile(shortname, attr, &handle, true)) return false;
    fcb.FileOpen(static_cast<uint8_t>(handle));
    return true;
}

bool DOS_FCBClose(uint16_t seg, uint16_t offset) {
    DOS_FCB fcb(seg, offset);
    // An FCB that fails Valid() is refused; past that the answer is true, whatever DOS_CloseFile
    // returns.
    if (!fcb.Valid()) return false;
    uint8_t fhandle;
    fcb.FileClose(fhandle);
    DOS_CloseFile(fhandle, true);
    return true;
}

// The current record of a sequential read or write: the file is opened on its first use, the
// record size defaulted, and the file positioned at the record.
struct SeqRecord {
    uint8_t fhandle;
    uint16_t rec_size;
    uint16_t cur_block;
    uint8_t cur_rec;
    uint32_t pos;
};

// 0 when the file stands at the current record, else the FCB result to answer.
static uint8_t SeekSeqRecord(DOS_FCB& fcb, uint16_t seg, uint16_t offset, uint16_t recno, SeqRecord& r) {
    fcb.GetSeqData(r.fhandle, r.rec_size);
    // 0xFF marks an FCB without an open file. Opening stores new values in it, so they are read
    // again.
    if (r.fhandle == 0xFF && r.rec_size != 0) {
        if (!DOS_FCBOpen(seg, offset)) return 1;
        fcb.GetSeqData(r.fhandle, r.rec_size);
    }
    if (r.rec_size == 0) {
        r.rec_size = kDefaultRecSize;
        // The default is written back so that the program and later calls work with the same size.
        fcb.SetSeqData(r.fhandle, r.rec_size);
    }
    fcb.GetRecord(r.cur_block, r.cur_rec);
    // A block has 128 records: block 2, record 5 with 128-byte records is (256 + 5) * 128 = 33408.
    r.pos = (static_cast<uint32_t>(r.cur_block) * 128 + r.cur_rec) * r.rec_size;
    if (r.fhandle >= DOS_FILES || !Files[r.fhandle] || !Files[r.fhandle]->IsOpen()) {
        DOS_SetError(DOSERR_INVALID_HANDLE);
        return 1;
    }
    // Checked before any data moves, so a wrap leaves file, DTA and current record alone.
    if (!RecordFits(r.rec_size, recno)) return kFcbSegmentWrap;
    if (!DOS_SeekFile(r.fhandle, &r.pos, DOS_SEEK_SET, true)) return 1;
    return 0;
}

// Moves the FCB on to the record after the current one.
static void NextSeqRecord(DOS_FCB& fcb, SeqRecord& r) {
    // Records run from 0 to 127, so record 127 of block 0 is followed by record 0 of block 1.
    if (++r.cur_rec > 127) {
        r.cur_block++;
        r.cur_rec = 0;
    }
    fcb.SetRecord(r.cur_block, r.cur_rec);
}

// recno only picks the place in the DTA; the record in the file is the FCB's current one. Both end
// of file and a failed read answer 1 and do not advance.
uint8_t DOS_FCBRead(uint16_t seg, uint16_t offset, uint16_t recno) {
    DOS_FCB fcb(seg, offset);
    SeqRecord r;
    if (const uint8_t result = SeekSeqRecord(fcb, seg, offset, recno, r)) return result;
    uint16_t toread = r.rec_size;
    if (!DOS_ReadFile(r.fhandle, dos_copybuf, &toread, true) || toread == 0) return 1;
    // The last record of a file may be short. It is filled up with zeros, delivered in full, and
    // the FCB moves on although the answer is 3.
    if (toread < r.rec_size) std::memset(dos_copybuf + toread, 0, r.rec_size - toread);
    MEM_BlockWrite(Real2Phys(DOS_CurrentDTA()) + static_cast<uint32_t>(recno) * r.rec_size, dos_copybuf, r.rec_size);
    NextSeqRecord(fcb, r);
    return toread == r.rec_size ? 0 : 3;
}

uint8_t DOS_FCBWrite(uint16_t seg, uint16_t offset, uint16_t recno) {
    DOS_FCB fcb(seg, offset);
    SeqRecord r;
    if (const uint8_t result = SeekSeqRecord(fcb, seg, offset, recno, r)) return result;
    MEM_BlockRead(Real2Phys(DOS_CurrentDTA()) + static_cast<uint32_t>(recno) * r.rec_size, dos_copybuf, r.rec_size);
    uint16_t towrite = r.rec_size;
    if (!DOS_WriteFile(r.fhandle, dos_copybuf, &towrite, true)) return 1;
    uint32_t size;
    uint16_t date, time;
    fcb.GetSizeDateTime(size, date, time);
    // Rewriting within the file leaves the size alone; a record of 128 bytes at 256 raises a size
    // of 300 to 384.
    if (r.pos + towrite > size) size = r.pos + towrite;
    fcb.SetSizeDateTime(size, date, time);
    // StampNow reads the size back from the FCB, so it has to follow the update above.
    StampNow(fcb, r.fhandle);
    NextSeqRecord(fcb, r);
    return 0;
}

uint8_t DOS_FCBIncreaseSize(uint16_t seg, uint16_t offset) {
    DOS_FCB fcb(seg, offset);
    uint8_t fhandle;
    uint16_t rec_size;
    fcb.GetSeqData(fhandle, rec_size);
    uint16_t cur_block;
    uint8_t cur_rec;
    fcb.GetRecord(cur_block, cur_rec);
    uint32_t pos = (static_cast<uint32_t>(cur_block) * 128 + cur_rec) * RecSize(rec_size);
    if (fhandle >= DOS_FILES || !Files[fhandle] || !Files[fhandle]->IsOpen()) {
        DOS_SetError(DOSERR_INVALID_HANDLE);
        return 1;
    }
    if (!DOS_SeekFile(fhandle, &pos, DOS_SEEK_SET, true)) return 1;
    // A write of zero bytes makes the current position the end of the file. The current record
    // does not advance.
    uint16_t towrite = 0;
    if (!DOS_WriteFile(fhandle, dos_copybuf, &towrite, true)) return 1;
    uint32_t size;
    uint16_t date, time;
    fcb.GetSizeDateTime(size, date, time);
    // The size in the FCB is only ever raised here.
    if (pos > size) size = pos;
    fcb.SetSizeDateTime(size, date, time);
    StampNow(fcb, fhandle);
    return 0;
}

// A random-record transfer: it starts at the record the random field names; afterwards the
// current record is put back as it was (restore) or the random field follows the transfer.
template <class Transfer>
static uint8_t RandomTransfer(uint16_t seg, uint16_t offset, bool restore, Transfer transfer) {
    DOS_FCB fcb(seg, offset);
    uint32_t random = fcb.GetRandom();
    // Random record 300 is block 2, record 44. The transfer sees it through the FCB in memory.
    uint16_t old_block = static_cast<uint16_t>(random / 128);
    uint8_t old_rec = static_cast<uint8_t>(random & 127);
    fcb.SetRecord(old_block, old_rec);
    const uint8_t error = transfer();
    uint16_t new_block;
    uint8_t new_rec;
    fcb.GetRecord(new_block, new_rec);
    // The values put back are those taken from the random field, so the current record ends up at
    // the start of the transfer.
    if (restore) fcb.SetRecord(old_block, old_rec);
    else fcb.SetRandom(static_cast<uint32_t>(new_block) * 128 + new_rec);
    return error;
}

// Records one after the other from the current one, *numRec at the most; *numRec becomes the
// number transferred, the partial record at the end of a file (a read's error 3) among them.
static uint8_t TransferRecords(uint16_t seg, uint16_t offset, uint16_t* numRec,
                               uint8_t (*one)(uint16_t, uint16_t, uint16_t)) {
    uint8_t error = 0;
    uint16_t count = 0;
    // The count is also the record's index in the DTA, so records are packed there one behind the
    // other.
    for (; count < *numRec; count++) {
        error = one(seg, offset, count);
        if (error) break;
    }
    // Asked for 5 with two full records and a piece left, the loop stops at 2 and this makes it 3.
    if (error == 3) count++;
    *numRec = count;
    return error;
}

uint8_t DOS_FCBRandomRead(uint16_t seg, uint16_t offset, uint16_t* numRec, bool restore) {
    return RandomTransfer(seg, offset, restore, [&] { return TransferRecords(seg, offset, numRec, DOS_FCBRead); });
}

uint8_t DOS_FCBRandomWrite(uint16_t seg, uint16_t offset, uint16_t* numRec, bool restore) {
    return RandomTransfer(seg, offset, restore, [&]() -> uint8_t {
        // A count of zero moves no data but ends the file at the random record, and the answer is
        // 0.
        if (*numRec) return TransferRecords(seg, offset, numRec, DOS_FCBWrite);
        DOS_FCBIncreaseSize(seg, offset);
        return 0;
    });
}

bool DOS_FCBGetFileSize(uint16_t seg, uint16_t offset) {
    char shortname[DOS_PATHLENGTH];
    uint16_t entry;
    DOS_FCB fcb(seg, offset);
    fcb.GetName(shortname);
    if (!DOS_OpenFile(shortname, 0, &entry, true)) return false;
    uint32_t size = 0;
    // Seeking 0 bytes from the end returns the file's length in size.
    Files[entry]->Seek(&size, DOS_SEEK_END);
    DOS_CloseFile(entry, true);
    uint8_t handle;
    uint16_t rec_size;
    fcb.GetSeqData(handle, rec_size);
    rec_size = RecSize(rec_size);
    // The random field gets the length in records, rounded up: 300 bytes in records of 128 give
    // 427 / 128 = 3.
    fcb.SetRandom((size + rec_size - 1) / rec_size);
    return true;
}

bool DOS_FCBDeleteFile(uint16_t seg, uint16_t offset) {
    RealPt old_dta = DOS_CurrentDTA();
    // The find calls write their result to the current DTA, so a separate one keeps the program's
    // own untouched. It must be put back at the end.
    DOS_SetCurrentDTA(dos.fcb_delete_dta);
    RealPt new_dta = dos.fcb_delete_dta;
    bool nextfile = DOS_FCBFindFirst(seg, offset);
    bool return_value = false;
    // Bounded by the directory: each match is deleted before the next is looked for.
    for (unsigned guard = 0; nextfile && guard < 0x10000; guard++) {
        DOS_FCB fcb(RealSeg(new_dta), RealOff(new_dta));
        char shortname[DOS_NAMELENGTH_ASCII + 2];
        fcb.GetName(shortname);
        // A name that belongs to a device is not deleted, but the search goes on. One deleted file
        // is enough for success.
        if (DOS_FindDevice(shortname) != DOS_DEVICES) {
            DOS_SetError(DOSERR_ACCESS_DENIED);
        } else {
            char fullname[DOS_PATHLENGTH];
            uint8_t drive;
            if (DOS_MakeName(shortname, fullname, &drive) && Drives[drive]->FileUnlink(fullname)) return_value = true;
        }
        nextfile = DOS_FCBFindNext(seg, offset);
    }
    DOS_SetCurrentDTA(old_dta);
    return return_value;
}

bool DOS_FCBRenameFile(uint16_t seg, uint16_t offset) {
    DOS_FCB fcbold(seg, offset);
    if (!fcbold.Valid()) return false;
    // The new name is read by laying a second FCB 16 bytes into the first.
    DOS_FCB fcbnew(seg, static_cast<uint16_t>(offset + 16));
    char oldname[DOS_NAMELENGTH_ASCII + 2], newname[DOS_NAMELENGTH_ASCII + 2];
    fcbold.GetName(oldname);
    fcbnew.GetName(newname);
    char fullname[DOS_PATHLENGTH];
    uint8_t drive;
    if (!DOS_MakeName(oldname, fullname, &drive)) return false;
    DOS_PSP psp(DOS_CurrentPSP());
    // Files open under the old name are closed before the rename.
    for (uint8_t i = 0; i < DOS_FILES; i++) {
        if (Files[i] && Files[i]->IsOpen() && Files[i]->drive == drive && Files[i]->IsName(fullname)) {
            // i is an index into Files. If the current program has a handle for it, closing
            // through that handle clears its table as well; 0xFF means it has none.
            uint16_t handle = psp.FindEntryByHandle(i);
            if (handle == 0xFF) DOS_CloseFile(i, true);
            else DOS_CloseFile(handle);
        }
    }
    return DOS_Rename(oldname, newname);
}

void DOS_FCBSetRandomRecord(uint16_t seg, uint16_t offset) {
    DOS_FCB fcb(seg, offset);
    uint16_t block;
    uint8_t rec;
    fcb.GetRecord(block, rec);
    // The reverse of the split in RandomTransfer: block 2, record 44 gives 300.
    fcb.SetRandom(static_cast<uint32_t>(block) * 128 + rec);
}
