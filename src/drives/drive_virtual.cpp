// Drive Z:: files that exist only in host memory (AUTOEXEC.BAT and the built-in programs),
// as a flat, read-only root directory.
#include <cstring>
#include <strings.h>

#include "drives/drive_files.h"

// DOS packs a date as seven bits of years since 1980, four of month and five of day: 22, 10 and 1
// here.
static const uint16_t kVirtualDate = 0x2D41;  // 1 October 2002
// Five bits of hours, six of minutes and five of seconds halved, so the low bits hold 28 for 56
// seconds.
static const uint16_t kVirtualTime = 0x645C;  // 12:34:56

// One node of a singly linked list. Deleting a node leaves the bytes behind data alone, and name
// is kept as a bare pointer, so both must outlive the record.
struct VirtualFileRecord {
    const char* name;
    uint8_t* data;
    uint32_t size;
    uint16_t date;
    uint16_t time;
    VirtualFileRecord* next;
};

static VirtualFileRecord* first_file = nullptr;
// Searches in progress hold a cursor into the list; removing a record moves the drives'
// cursors on, so that a search never reads a deleted record.
// Never destroyed at exit: a configuration torn down at process exit still deletes its drives.
static std::vector<Virtual_Drive*>* virtual_drives = nullptr;
// Builds the registry on first use, so drives constructed during static initialisation don't
// depend on initialisation order.
static std::vector<Virtual_Drive*>& VirtualDrives() {
    if (!virtual_drives) virtual_drives = new std::vector<Virtual_Drive*>;
    return *virtual_drives;
}

// Puts the record at the head without looking for duplicates. With two records of one name,
// lookups find the newer, and removing that one exposes the older.
void VFILE_Register(const char* name, uint8_t* data, uint32_t size) {
    first_file = new VirtualFileRecord{name, data, size, kVirtualDate, kVirtualTime, first_file};
}

static void VFILE_ForgetCursor(VirtualFileRecord* gone);

// Removes the first exact match only. The comparison is case-sensitive, unlike FindRecord, so the
// name must be spelled as registered. An unknown name changes nothing.
void VFILE_Remove(const char* name) {
    // Holding the address of the link, not the node, lets the head and later nodes be unlinked by
    // the same assignment.
    VirtualFileRecord** link = &first_file;
    while (*link) {
        if (strcmp((*link)->name, name) == 0) {
            VirtualFileRecord* gone = *link;
            *link = gone->next;
            // Must come before the delete, because moving a cursor on reads gone->next.
            VFILE_ForgetCursor(gone);
            delete gone;
            return;
        }
        link = &(*link)->next;
    }
}

void VFILE_ReleaseAll() {
    while (VirtualFileRecord* gone = first_file) {
        first_file = gone->next;
        VFILE_ForgetCursor(gone);
        delete gone;
    }
    // While drives remain, the registry must stay, or later removals could no longer reach their
    // cursors.
    if (virtual_drives && virtual_drives->empty()) {
        delete virtual_drives;
        virtual_drives = nullptr;
    }
}

static VirtualFileRecord* FindRecord(const char* name) {
    for (VirtualFileRecord* r = first_file; r; r = r->next)
        if (strcasecmp(name, r->name) == 0) return r;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------

Virtual_File::Virtual_File(uint8_t* in_data, uint32_t in_size) : contentSize(in_size), contents(in_data) {
    time = kVirtualTime;
    date = kVirtualDate;
    attr = 0;
    open = true;
}

// A short read still succeeds and reports its length through size: with 100 bytes of content and
// offset 90, a request for 32 returns 10. At the end it returns 0. The subtraction relies on
// offset never exceeding contentSize, which Seek also preserves.
bool Virtual_File::Read(uint8_t* data, uint16_t* size) {
    uint32_t left = contentSize - offset;
    if (left < *size) *size = static_cast<uint16_t>(left);
    memcpy(data, contents + offset, *size);
    offset += *size;
    return true;
}

bool Virtual_File::Write(const uint8_t*, uint16_t*) {
    return false;
}

bool Virtual_File::Seek(uint32_t* new_pos, uint32_t type) {
    switch (type) {
    case DOS_SEEK_SET:
        if (*new_pos > contentSize) return false;
        offset = *new_pos;
        break;
    case DOS_SEEK_CUR: {
        // The distance is signed: from offset 10, 0xFFFFFFFC means -4 and gives 6. Using 64 bits
        // keeps the sum from wrapping before the range check.
        int64_t pos = static_cast<int64_t>(offset) + static_cast<int32_t>(*new_pos);
        if (pos < 0 || pos > contentSize) return false;
        offset = static_cast<uint32_t>(pos);
        break;
    }
    case DOS_SEEK_END:
        if (*new_pos > contentSize) return false;
        offset = contentSize - *new_pos;
        break;
    default: break;
    }
    *new_pos = offset;
    return true;
}

// ---------------------------------------------------------------------------------------------

Virtual_Drive::Virtual_Drive() {
    snprintf(infoText, sizeof(infoText), "Internal Virtual Drive");
    VirtualDrives().push_back(this);
}

static void VFILE_ForgetCursor(VirtualFileRecord* gone) {
    for (Virtual_Drive* d : VirtualDrives()) d->ForgetRecord(gone);
}

void Virtual_Drive::ForgetRecord(VirtualFileRecord* gone) {
    // The cursor names the next record to examine, so stepping to its successor neither skips nor
    // repeats a file.
    if (searchCursor == gone) searchCursor = gone->next;
}

Virtual_Drive::~Virtual_Drive() {
    std::vector<Virtual_Drive*>& drives = VirtualDrives();
    for (size_t i = 0; i < drives.size(); ++i)
        if (drives[i] == this) drives.erase(drives.begin() + static_cast<long>(i));
}

// The file gets the data pointer and size, not the record, so it doesn't refer to the list
// afterwards. Any flags are accepted; writing is refused later by Write.
bool Virtual_Drive::FileOpen(DOS_File** file, const char* name, uint32_t flags) {
    VirtualFileRecord* r = FindRecord(name);
    if (!r) return false;
    Virtual_File* vf = new Virtual_File(r->data, r->size);
    vf->flags = flags;
    *file = vf;
    return true;
}

bool Virtual_Drive::FileCreate(DOS_File**, const char*, uint16_t) { return false; }

bool Virtual_Drive::FileUnlink(const char*) {
    DOS_SetError(DOSERR_ACCESS_DENIED);
    return false;
}

bool Virtual_Drive::RemoveDir(const char*) { return false; }
bool Virtual_Drive::MakeDir(const char*) { return false; }
// The root, passed as an empty path, is the only directory.
bool Virtual_Drive::TestDir(const char* dir) { return dir[0] == 0; }

bool Virtual_Drive::FileStat(const char* name, FileStat_Block* const stat_block) {
    VirtualFileRecord* r = FindRecord(name);
    if (!r) return false;
    stat_block->attr = DOS_ATTR_ARCHIVE;
    stat_block->size = r->size;
    stat_block->date = kVirtualDate;
    stat_block->time = kVirtualTime;
    return true;
}

bool Virtual_Drive::FileExists(const char* name) {
    return FindRecord(name) != nullptr;
}

bool Virtual_Drive::FindFirst(const char*, DOS_DTA& dta, bool fcb_findfirst) {
    // Reset even when the label is returned below, so the following FindNext starts at the first
    // file.
    searchCursor = first_file;
    uint8_t attr;
    char pattern[DOS_NAMELENGTH_ASCII];
    dta.GetSearchParams(attr, pattern);
    // A search for the volume label alone ignores the pattern. When other attributes are also
    // requested, the label must match it, and FCB searches go straight to the files.
    if (attr == DOS_ATTR_VOLUME) {
        dta.SetResult(GetLabel(), 0, 0, 0, DOS_ATTR_VOLUME);
        return true;
    }
    if ((attr & DOS_ATTR_VOLUME) && !fcb_findfirst && WildFileCmp(GetLabel(), pattern)) {
        dta.SetResult(GetLabel(), 0, 0, 0, DOS_ATTR_VOLUME);
        return true;
    }
    return FindNext(dta);
}

bool Virtual_Drive::FindNext(DOS_DTA& dta) {
    uint8_t attr;
    char pattern[DOS_NAMELENGTH_ASCII];
    dta.GetSearchParams(attr, pattern);
    while (searchCursor) {
        VirtualFileRecord* r = searchCursor;
        // Advance before returning, so the next call resumes after this match.
        searchCursor = r->next;
        if (WildFileCmp(r->name, pattern)) {
            dta.SetResult(r->name, r->size, r->date, r->time, DOS_ATTR_ARCHIVE);
            return true;
        }
    }
    DOS_SetError(DOSERR_NO_MORE_FILES);
    return false;
}

bool Virtual_Drive::GetFileAttr(const char* name, uint16_t* attr) {
    if (!FindRecord(name)) return false;
    *attr = DOS_ATTR_ARCHIVE;
    return true;
}

bool Virtual_Drive::Rename(const char*, const char*) { return false; }

// Reports a full disk: 512 * 32 gives 16384 bytes per cluster, about 512 MB over 32765 clusters,
// with none free.
bool Virtual_Drive::AllocationInfo(uint16_t* bytes_sector, uint8_t* sectors_cluster, uint16_t* total_clusters,
                                   uint16_t* free_clusters) {
    *bytes_sector = 512;
    *sectors_cluster = 32;
    *total_clusters = 32765;
    *free_clusters = 0;
    return true;
}
