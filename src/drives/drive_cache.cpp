// Directory cache: host directories read on demand, an 8.3 short name for every host entry,
// DOS paths mapped back to host long names, and sorted snapshots for directory searches.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "drives/drives.h"
#include "machine/cross.h"
#include "machine/support.h"

using CFileInfo = DOS_Drive_Cache::CFileInfo;

// ~9999999 fills all eight characters of the base name, so a larger number has no room.
static const uint32_t kMaxShortNumber = 9999999;
static const char kHashChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
static const char kInvalidHashChars[] = "*?<>|\"+=,;[] \xE5~.";

// Result buffers shared by every cache: valid until the next call that writes them.
static char work[DOS_Drive_Cache::kPathSize];
static char res[DOS_Drive_Cache::kPathSize];

// "." and ".." never become entries: they would map DOS names onto host directories
// outside the one listed.
static bool IsDotName(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

static bool SortByName(const CFileInfo* a, const CFileInfo* b) {
    return strcmp(a->shortName, b->shortName) < 0;
}
static bool SortByNameRev(const CFileInfo* a, const CFileInfo* b) {
    return strcmp(a->shortName, b->shortName) > 0;
}
static bool SortByDirName(const CFileInfo* a, const CFileInfo* b) {
    if (a->directory != b->directory) return a->directory;
    return strcmp(a->shortName, b->shortName) < 0;
}
static bool SortByDirNameRev(const CFileInfo* a, const CFileInfo* b) {
    if (a->directory != b->directory) return a->directory;
    return strcmp(a->shortName, b->shortName) > 0;
}

// The index of an entry of a list sorted by short name that cmp (of the entry's short name)
// finds equal, -1 when none is.
template <class Compare>
static int SearchSorted(const std::vector<CFileInfo*>& list, Compare cmp) {
    // cmp above zero means the wanted name sorts behind the entry. When several entries compare
    // equal, whichever the halving meets first is returned, so a caller that needs the end of the
    // run must walk on from it.
    int low = 0, high = static_cast<int>(list.size()) - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int c = cmp(list[static_cast<size_t>(mid)]->shortName);
        if (c > 0)
            low = mid + 1;
        else if (c < 0)
            high = mid - 1;
        else
            return mid;
    }
    return -1;
}

// Takes up to four characters of the name, tildes up to five, three hash characters and up to
// three of the extension: Longfilename.html gives LONG~, the hash and .HTM, while A b.txt gives
// A_B~~, the hash and .TXT. Hash and output both fold ASCII case, so spellings that differ only in
// case share one name.
std::string DOS_HashedShortName(const char* name) {
    size_t length = strlen(name);
    if (length == 0) return std::string();
    uint16_t hash = static_cast<uint16_t>(tolower(static_cast<unsigned char>(name[0])) ^ 0xF28F);
    for (size_t i = 1; i < length; ++i) {
        int c = static_cast<signed char>(name[i]);
        if (c >= 0) c = tolower(c);
        uint16_t t = static_cast<uint16_t>((hash ^ (c << 8)) & 0xFFFF);
        hash = static_cast<uint16_t>(c ^ (t >> 5) ^ (t << 3));
    }
    // The extension point: the last one that is neither the first nor the last character.
    size_t ext = length;
    // Shorter names cannot hold such a point, and for a length of 1 the index length - 2 would
    // wrap round. Both .profile and file. end up without an extension.
    if (length >= 3) {
        for (size_t i = length - 2; i >= 1; --i) {
            if (name[i] == '.') {
                ext = i;
                break;
            }
        }
    }
    auto map = [](char c) -> char {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80) return '_';
        if (strchr(kInvalidHashChars, c)) return '_';
        return static_cast<char>(toupper(u));
    };
    std::string out;
    for (size_t i = 0; i < 4 && i < ext; ++i) out += map(name[i]);
    while (out.size() < 5) out += '~';
    // Fifteen of the 16 hash bits are used, five for each character; the top bit is dropped.
    out += kHashChars[(hash >> 10) & 31];
    out += kHashChars[(hash >> 5) & 31];
    out += kHashChars[hash & 31];
    if (ext < length) {
        out += '.';
        for (size_t i = ext + 1; i < length && i <= ext + 3; ++i) out += map(name[i]);
    }
    return out;
}

// entries and freedNames own their nodes. numberedEntries only points at nodes of those two lists,
// so deleting through it as well would free them twice.
CFileInfo::~CFileInfo() {
    for (CFileInfo* e : entries) delete e;
    for (CFileInfo* e : freedNames) delete e;
}

DOS_Drive_Cache::DOS_Drive_Cache() {
    root = new CFileInfo;
}

DOS_Drive_Cache::DOS_Drive_Cache(const char* path) : DOS_Drive_Cache() {
    SetBaseDir(path);
}

DOS_Drive_Cache::~DOS_Drive_Cache() {
    Clear();
    // Snapshots own copies of their entries and outlive Clear, so a search under way goes on when
    // the cache is emptied.
    for (CFileInfo*& s : searchSnapshots) {
        delete s;
        s = nullptr;
    }
}

// Notes the numbered short names of a subtree that is about to be forgotten, so that a file
// still there when its directory is read again gets the name a program may hold.
void DOS_Drive_Cache::RememberNames(const CFileInfo* dir) {
    for (const CFileInfo* e : dir->entries) {
        // The key is the host path, which ends in a slash, followed by the long name: /dos/Long
        // File.txt may map to LONGFI~1.TXT.
        if (e->shortNumber && !dir->hostPath.empty()) rememberedNames[dir->hostPath + e->longName] = e->shortName;
        RememberNames(e);
    }
}

// The name a file had before its directory was read again, when no other entry took it since.
bool DOS_Drive_Cache::TakeRememberedName(CFileInfo* dir, CFileInfo* info) {
    if (dir->hostPath.empty()) return false;
    auto it = rememberedNames.find(dir->hostPath + info->longName);
    if (it == rememberedNames.end()) return false;
    const std::string& name = it->second;
    for (const CFileInfo* e : dir->entries)
        if (name == e->shortName) return false;
    // numberedEntries also holds the names of deleted files, so a name given up by a deletion in
    // this listing is refused too.
    for (const CFileInfo* e : dir->numberedEntries)
        if (name == e->shortName) return false;
    size_t tilde = name.find('~');
    if (tilde == std::string::npos) return false;
    // strtoul stops at the point, so LONGFI~2.TXT gives 2. A result of 0 counts as no numbered
    // name and makes the caller choose a new one.
    info->shortNumber = static_cast<uint32_t>(strtoul(name.c_str() + tilde + 1, nullptr, 10));
    CopyBounded(info->shortName, name.c_str(), sizeof(info->shortName));
    return info->shortNumber != 0;
}

// Names are remembered while the tree still exists; the slots and the memo are reset because they
// point into it. root stays null afterwards, so a new one is needed before the next lookup, as
// EmptyCache provides.
void DOS_Drive_Cache::Clear() {
    if (root) RememberNames(root);
    if (root) ClearFileInfo(root);
    delete root;
    root = nullptr;
    for (CFileInfo*& s : readSlots) s = nullptr;
    nextSnapshot = 0;
    lastDir = nullptr;
}

void DOS_Drive_Cache::ReleaseSlot(CFileInfo* dir) {
    if (dir->readSlot < kMaxOpenDirs) {
        readSlots[dir->readSlot] = nullptr;
        dir->readSlot = kNoSlot;
    }
}

// Frees nothing: it only takes the directories of the subtree out of readSlots. It has to run
// before the nodes are deleted, or the slots would point at freed memory.
void DOS_Drive_Cache::ClearFileInfo(CFileInfo* dir) {
    for (CFileInfo* e : dir->entries) ClearFileInfo(e);
    ReleaseSlot(dir);
}

void DOS_Drive_Cache::DeleteFileInfo(CFileInfo* dir) {
    if (!dir) return;
    ClearFileInfo(dir);
    delete dir;
}

void DOS_Drive_Cache::EmptyCache() {
    Clear();
    root = new CFileInfo;
    if (hostRoot[0]) {
        char base[kPathSize];
        // SetBaseDir copies its argument into hostRoot, so it must not be given hostRoot itself.
        CopyBounded(base, hostRoot, sizeof(base));
        hostRoot[0] = 0;
        SetBaseDir(base);
    }
}

void DOS_Drive_Cache::SetBaseDir(const char* path) {
    if (!path || !path[0]) return;
    CopyBounded(hostRoot, path, sizeof(hostRoot));
    char expanded[kPathSize];
    CFileInfo* dir = FindDirInfo(hostRoot, expanded);
    uint16_t id;
    if (dir && OpenDir(dir, hostRoot, id)) {
        dir->readPos = 0;
        char* result = nullptr;
        ReadDir(id, result);
    }
}

void DOS_Drive_Cache::SetLabel(const char* vname, bool cdrom, bool allowupdate) {
    // The first call with allowupdate false is the last that can change the label.
    if (!labelUpdatable) return;
    labelUpdatable = allowupdate;
    char label[kPathSize];
    Set_Label(vname, label, cdrom);
    CopyBounded(volumeLabel, label, sizeof(volumeLabel));
}

uint16_t DOS_Drive_Cache::GetFreeID(CFileInfo* dir) {
    // A directory keeps the slot it has. When all are taken, slot 0 is returned and the caller
    // overwrites it.
    if (dir->readSlot < kMaxOpenDirs) return dir->readSlot;
    for (uint16_t i = 0; i < kMaxOpenDirs; ++i)
        if (!readSlots[i]) return i;
    return 0;
}

void DOS_Drive_Cache::ExpandName(char* path) {
    CopyBounded(path, GetExpandName(path), kPathSize);
}

// FindDirInfo resolves the directory part and GetLongName the last component: under the root
// /dos/, /dos/LONGFI~1.TXT becomes /dos/Long File.txt. A last component that is not in the cache
// stays as given, so the path of a file yet to be created can be expanded too.
char* DOS_Drive_Cache::GetExpandName(const char* path) {
    char copy[kPathSize];
    CopyBounded(copy, path, sizeof(copy));
    work[0] = 0;
    const char* pos = strrchr(copy, '/');
    if (pos) {
        size_t dirlen = static_cast<size_t>(pos - copy) + 1;
        char dirpart[kPathSize];
        memcpy(dirpart, copy, dirlen);
        dirpart[dirlen] = 0;
        CFileInfo* dirInfo = FindDirInfo(dirpart, work);
        if (!dirInfo) return work;
        size_t wl0 = strlen(work);
        char last[kPathSize];
        CopyBounded(last, pos + 1, sizeof(last));
        if (last[0]) GetLongName(dirInfo, last, sizeof(last));
        // FindDirInfo puts no slash behind the last component, but the root may bring its own, so
        // one is added only where it is missing.
        bool slash = wl0 && work[wl0 - 1] != '/';
        // A path that does not fit is no path: a shortened one would name another file.
        if (wl0 + (slash ? 1 : 0) + strlen(last) >= kPathSize) {
            work[0] = 0;
            return work;
        }
        if (slash) strcat(work, "/");
        strcat(work, last);
    } else {
        FindDirInfo(copy, work);
    }
    size_t len = strlen(work);
    if (len > 1 && work[len - 1] == '/') work[len - 1] = 0;
    return work;
}

bool DOS_Drive_Cache::GetShortName(const char* fullname, char* shortname) {
    char expanded[kPathSize];
    const char* pos = strrchr(fullname, '/');
    if (!pos) return false;
    char dirpart[kPathSize];
    size_t dirlen = static_cast<size_t>(pos - fullname) + 1;
    if (dirlen >= kPathSize) return false;
    memcpy(dirpart, fullname, dirlen);
    dirpart[dirlen] = 0;
    CFileInfo* dir = FindDirInfo(dirpart, expanded);
    if (!dir) return false;
    // Only numbered names are searched, so false also comes back for a file whose DOS name is
    // simply its own name in upper case.
    for (CFileInfo* e : dir->numberedEntries) {
        if (!e->freed && e->longName == pos + 1) {
            strcpy(shortname, e->shortName);
            return true;
        }
    }
    return false;
}

// Keeps listings in progress on the entry they would return next. With readPos 5, an insertion at
// 2 makes it 6 and a removal at 2 makes it 4; otherwise an entry would be repeated or skipped. A
// removal at 5 itself changes nothing, as the following entry moves into that place.
void DOS_Drive_Cache::AdjustReadPos(CFileInfo* dir, uint32_t index, int delta) {
    for (CFileInfo* s : readSlots) {
        if (s != dir) continue;
        if (delta > 0 && s->readPos >= index) s->readPos++;
        if (delta < 0 && s->readPos > index) s->readPos--;
    }
}

void DOS_Drive_Cache::AddEntry(const char* path, bool checkExists, bool isDirectory) {
    const char* pos = strrchr(path, '/');
    if (!pos) return;
    char expanded[kPathSize];
    char file[kPathSize];
    CopyBounded(file, pos + 1, sizeof(file));
    if (!file[0] || IsDotName(file)) return;
    char dirpart[kPathSize];
    CopyBounded(dirpart, path, sizeof(dirpart));
    CFileInfo* dir = FindDirInfo(dirpart, expanded);
    if (!dir) return;
    // GetLongName writes the long name over its argument, so it gets a copy and file stays intact
    // for CreateEntry.
    char probe[kPathSize];
    CopyBounded(probe, file, sizeof(probe));
    if (checkExists && GetLongName(dir, probe, sizeof(probe)) >= 0) return;
    CreateEntry(dir, file, isDirectory);
    char lookup[kPathSize];
    CopyBounded(lookup, file, sizeof(lookup));
    int index = GetLongName(dir, lookup, sizeof(lookup));
    if (index >= 0) AdjustReadPos(dir, static_cast<uint32_t>(index), +1);
}

CFileInfo* DOS_Drive_Cache::ParentOf(const char* path, char* name) {
    char parent[kPathSize];
    CopyBounded(parent, path, sizeof(parent));
    char* pos = strrchr(parent, '/');
    if (!pos) return nullptr;
    CopyBounded(name, pos + 1, kPathSize);
    if (!name[0] || IsDotName(name)) return nullptr;
    pos[1] = 0;
    char expanded[kPathSize];
    return FindDirInfo(parent, expanded);
}

void DOS_Drive_Cache::AddEntryDirOverlay(const char* path, bool checkExists) {
    char name[kPathSize];
    CFileInfo* dir = ParentOf(path, name);
    if (!dir) return;
    char probe[kPathSize];
    CopyBounded(probe, name, sizeof(probe));
    int index = GetLongName(dir, probe, sizeof(probe));
    if (checkExists && index >= 0) {
        CFileInfo* existing = dir->entries[static_cast<size_t>(index)];
        if (!(existing->overlayDir && existing->entries.empty())) return;
        existing->overlayDir = true;
        existing->directory = true;
        return;
    }
    CreateEntry(dir, name, true);
    CopyBounded(probe, name, sizeof(probe));
    index = GetLongName(dir, probe, sizeof(probe));
    if (index < 0) return;
    AdjustReadPos(dir, static_cast<uint32_t>(index), +1);
    CFileInfo* created = dir->entries[static_cast<size_t>(index)];
    // OpenDir takes a directory marked this way as present without asking the host for it.
    created->overlayDir = true;
    created->directory = true;
}

void DOS_Drive_Cache::DeleteEntry(const char* path, bool /*isDirectory*/) {
    char name[kPathSize];
    CFileInfo* dir = ParentOf(path, name);
    // The memo may name the entry that goes, or a directory below it.
    lastDir = nullptr;
    if (!dir) return;
    int index = GetLongName(dir, name, sizeof(name));
    if (index < 0) return;
    // Only this entry goes: the others keep their short names, which a program may hold (a
    // wildcard delete walks a listing made before its first delete). A numbered name stays
    // taken while the directory is cached, so that it never reaches another file.
    CFileInfo* gone = dir->entries[static_cast<size_t>(index)];
    dir->entries.erase(dir->entries.begin() + index);
    AdjustReadPos(dir, static_cast<uint32_t>(index), -1);
    ClearFileInfo(gone);
    if (gone->shortNumber == 0) {
        delete gone;
        return;
    }
    // The node itself has to stay: the directory's numberedEntries still points at it, and
    // CreateShortNameID still counts it. With LONGFI~1.TXT deleted, Long Files.txt gets
    // LONGFI~2.TXT.
    for (CFileInfo* e : gone->entries) delete e;
    for (CFileInfo* e : gone->freedNames) delete e;
    gone->entries.clear();
    gone->numberedEntries.clear();
    gone->freedNames.clear();
    gone->freed = true;
    dir->freedNames.push_back(gone);
}

void DOS_Drive_Cache::CacheOut(const char* path, bool ignoreLastDir) {
    char copy[kPathSize];
    CopyBounded(copy, path, sizeof(copy));
    if (ignoreLastDir) {
        char* pos = strrchr(copy, '/');
        if (pos && pos != copy) *pos = 0;
    }
    char expanded[kPathSize];
    CFileInfo* dir = FindDirInfo(copy, expanded);
    // Reset after the call above, because FindDirInfo sets the memo again.
    lastDir = nullptr;
    if (!dir) return;
    RememberNames(dir);
    // The directory's own node stays in place; only what is below it goes.
    for (CFileInfo* e : dir->entries) DeleteFileInfo(e);
    for (CFileInfo* e : dir->freedNames) delete e;
    dir->entries.clear();
    dir->numberedEntries.clear();
    dir->freedNames.clear();
}

// FOO. becomes FOO, while . and .. stay whole.
bool DOS_Drive_Cache::RemoveTrailingDot(char* shortname) {
    size_t len = strlen(shortname);
    if (len && shortname[len - 1] == '.') {
        if (len == 1) return false;
        if (len == 2 && shortname[0] == '.') return false;
        shortname[len - 1] = 0;
        return true;
    }
    return false;
}

// shortName is both input and output: on a match the long name overwrites it and the index in
// entries is returned; on -1 it loses at most a trailing point. Short names are stored in upper
// case, so a lower-case name is not found.
int DOS_Drive_Cache::GetLongName(CFileInfo* dir, char* shortName, size_t room) {
    std::vector<CFileInfo*>& list = dir->entries;
    if (list.empty()) return -1;
    RemoveTrailingDot(shortName);
    // The dot names are never entries, and a name that spells one is never resolved.
    if (IsDotName(shortName)) return -1;
    const int found = SearchSorted(list, [shortName](const char* entry) { return strcmp(shortName, entry); });
    if (found >= 0) {
        CopyBounded(shortName, list[static_cast<size_t>(found)]->longName.c_str(), room);
        return found;
    }
    size_t len = strlen(shortName);
    // Only names shaped like those of DOS_HashedShortName, with ~ in fifth place and three
    // characters behind it, get this slower pass, which hashes the long names one by one.
    if (len >= 8 && shortName[4] == '~' && shortName[5] != '.' && shortName[6] != '.' &&
        shortName[7] != '.') {
        for (size_t i = 0; i < list.size(); ++i) {
            if (DOS_HashedShortName(list[i]->longName.c_str()) == shortName) {
                CopyBounded(shortName, list[i]->longName.c_str(), room);
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

// Gives 0 when compareName would get a numbered name with the same stem, whatever the number and
// the extension. For LONGFILE.TXT against LONGFI~1.DOC, P is 6, M is 2 and L is 8, so six
// characters are compared and match. Against LONGF~10.TXT, P is 5 and M is 3, so five are.
int DOS_Drive_Cache::CompareShortname(const char* compareName, const char* shortName) {
    const char* tilde = strchr(shortName, '~');
    if (!tilde) return strcmp(compareName, shortName);
    size_t P = static_cast<size_t>(tilde - shortName);
    const char* end = strchr(tilde, '.');
    size_t M = end ? static_cast<size_t>(end - tilde) : strlen(tilde);
    const char* point = strchr(compareName, '.');
    size_t L = point ? static_cast<size_t>(point - compareName) : strlen(compareName);
    if (L > 8) L = 8;
    // The stem is shorter than the one compareName would get. For ABCDEFGH against ABC~1, L is 8
    // and P + M is 5, so six characters are compared and D meets ~, which is no match.
    if (L > P + M) return strncmp(compareName, shortName, L - M);
    return strncmp(compareName, shortName, P);
}

uint32_t DOS_Drive_Cache::CreateShortNameID(CFileInfo* dir, const char* name) {
    std::vector<CFileInfo*>& list = dir->numberedEntries;
    // The search may land anywhere among the matching names, so the loop below moves on to the
    // last of them, and its number plus one is used. Without a match numbering starts at 1.
    const int found = SearchSorted(list, [this, name](const char* entry) { return CompareShortname(name, entry); });
    if (found < 0) return 1;
    size_t i = static_cast<size_t>(found);
    while (i + 1 < list.size() && CompareShortname(name, list[i + 1]->shortName) == 0) ++i;
    return list[i]->shortNumber + 1;
}

// Chooses the upper-cased name itself if it fits 8.3 and is free, otherwise a remembered name,
// otherwise a stem with ~ and a number. Must run before info goes into entries: the probe below
// would find it there, and the sort needs its short name.
void DOS_Drive_Cache::CreateShortName(CFileInfo* dir, CFileInfo* info) {
    char copy[kPathSize];
    CopyBounded(copy, info->longName.c_str(), sizeof(copy));
    upcase(copy);
    // Spaces out.
    bool createShort = false;
    {
        char* w = copy;
        for (char* r = copy; *r; ++r) {
            if (*r == ' ')
                createShort = true;
            else
                *w++ = *r;
        }
        *w = 0;
    }
    char* tmpName = copy;
    char* pos = strchr(tmpName, '.');
    // Counted from the first point, more than three characters behind it do not fit: INDEX.HTML
    // becomes INDEX~1.HTM. Leading points are dropped as well, so .PROFILE becomes PROFIL~1.
    if (pos && strlen(pos) > 4) {
        while (*tmpName == '.') ++tmpName;
        createShort = true;
    }
    pos = strchr(tmpName, '.');
    size_t len = pos ? static_cast<size_t>(pos - tmpName) : strlen(tmpName);

    if (!createShort && len <= 8) {
        char probe[kPathSize];
        CopyBounded(probe, tmpName, sizeof(probe));
        // A name that fits may still be taken, as when the host has both readme.txt and
        // README.TXT; the one entered second becomes README~1.TXT.
        createShort = GetLongName(dir, probe, sizeof(probe)) >= 0;
    } else {
        createShort = true;
    }

    if (createShort && TakeRememberedName(dir, info)) {
        auto& numbered = dir->numberedEntries;
        // Inserting at the upper bound keeps the list sorted by short name, which SearchSorted
        // depends on.
        numbered.insert(std::upper_bound(numbered.begin(), numbered.end(), info, SortByName), info);
    } else if (createShort) {
        info->shortNumber = CreateShortNameID(dir, tmpName);
        if (info->shortNumber > kMaxShortNumber) E_Exit("~9999999 same name files overflow");
        char number[16];
        snprintf(number, sizeof(number), "%u", info->shortNumber);
        size_t digits = strlen(number);
        size_t base = len;
        // The stem gives way so that it, the tilde and the number fit eight characters: one digit
        // leaves six, as in LONGFI~1, and two leave five, as in LONGF~10.
        if (base + digits + 1 > 8) base = 7 - digits;
        std::string shortName(tmpName, base);
        shortName += '~';
        shortName += number;
        // The stem ended at the first point, but the extension starts at the last: ARCHIVE.TAR.GZ
        // gives ARCHIV~1.GZ.
        const char* ext = strrchr(tmpName, '.');
        if (ext) shortName += std::string(ext, std::min<size_t>(strlen(ext), 4));
        if (shortName.size() > 12) shortName.resize(12);
        CopyBounded(info->shortName, shortName.c_str(), sizeof(info->shortName));
        auto& numbered = dir->numberedEntries;
        auto it = std::upper_bound(numbered.begin(), numbered.end(), info, SortByName);
        numbered.insert(it, info);
    } else {
        CopyBounded(info->shortName, tmpName, sizeof(info->shortName));
    }
    // GetLongName strips a trailing point from the name it looks for, so the stored name must not
    // end in one either.
    RemoveTrailingDot(info->shortName);
}

void DOS_Drive_Cache::CreateEntry(CFileInfo* dir, const char* name, bool is_directory) {
    if (IsDotName(name) || !name[0]) return;
    CFileInfo* info = new CFileInfo;
    info->longName = name;
    info->directory = is_directory;
    CreateShortName(dir, info);
    auto it = std::upper_bound(dir->entries.begin(), dir->entries.end(), info, SortByName);
    dir->entries.insert(it, info);
}

// Appends, so the snapshot starts out in the directory's order. What lies below a subdirectory is
// not copied.
void DOS_Drive_Cache::CopyEntry(CFileInfo* dir, CFileInfo* from) {
    CFileInfo* info = new CFileInfo;
    info->longName = from->longName;
    CopyBounded(info->shortName, from->shortName, sizeof(info->shortName));
    info->directory = from->directory;
    info->shortNumber = from->shortNumber;
    dir->entries.push_back(info);
}

// ReadDir is called here for its side effect of filling entries, not for the name it returns. The
// slot goes back at once, so walking a deep path does not use up readSlots.
void DOS_Drive_Cache::CacheListing(CFileInfo* dir, const char* path) {
    uint16_t id;
    if (IsCachedIn(dir) || !OpenDir(dir, path, id)) return;
    char* result = nullptr;
    ReadDir(id, result);
    ReleaseSlot(dir);
}

// Walks path below hostRoot, reading each directory's listing before looking into it. With root
// /dos/, /dos/MYDOCU~1/A.TXT expands to /dos/My Documents/a.txt and returns the node of My
// Documents. A component that is unknown or a file is appended but does not move the walk, so a
// non-null result does not prove that the path exists. expandedPath needs kPathSize bytes.
CFileInfo* DOS_Drive_Cache::FindDirInfo(const char* path, char* expandedPath) {
    // The memo answers an exact repeat of the last path. Code that deletes nodes must set lastDir
    // to null, as Clear, DeleteEntry and CacheOut do.
    if (lastDir && strcmp(path, lastPath) == 0) {
        strcpy(expandedPath, lastExpanded);
        return lastDir;
    }
    CFileInfo* curDir = root;
    CopyBounded(expandedPath, hostRoot, kPathSize);
    CacheListing(curDir, expandedPath);
    size_t rootLen = strlen(hostRoot);
    const char* start = strlen(path) >= rootLen ? path + rootLen : path + strlen(path);
    if (*start == '/') ++start;
    char dir[kPathSize];
    while (*start) {
        const char* pos = strchr(start, '/');
        size_t n = pos ? static_cast<size_t>(pos - start) : strlen(start);
        if (n >= sizeof(dir)) n = sizeof(dir) - 1;
        memcpy(dir, start, n);
        dir[n] = 0;
        if (n) {
            int nextDir = GetLongName(curDir, dir, sizeof(dir));
            size_t el = strlen(expandedPath);
            // A component that does not fit fails the whole path: skipping it would name the
            // level above.
            if (el + strlen(dir) + 1 >= kPathSize) {
                expandedPath[0] = 0;
                lastDir = nullptr;
                return nullptr;
            }
            strcat(expandedPath, dir);
            // The slash goes only between components; OpenDir adds the closing one itself.
            if (pos && pos[1]) strcat(expandedPath, "/");
            if (nextDir >= 0 && curDir->entries[static_cast<size_t>(nextDir)]->directory) {
                curDir = curDir->entries[static_cast<size_t>(nextDir)];
                CacheListing(curDir, expandedPath);
            }
        }
        if (!pos) break;
        start = pos + 1;
    }
    CopyBounded(lastPath, path, sizeof(lastPath));
    CopyBounded(lastExpanded, expandedPath, sizeof(lastExpanded));
    lastDir = curDir;
    return curDir;
}

bool DOS_Drive_Cache::OpenDir(const char* path, uint16_t& id) {
    char expanded[kPathSize];
    CFileInfo* dir = FindDirInfo(path, expanded);
    if (dir && OpenDir(dir, expanded, id)) {
        dir->readPos = 0;
        return true;
    }
    return false;
}

bool DOS_Drive_Cache::OpenDir(CFileInfo* dir, const char* expand, uint16_t& id) {
    id = GetFreeID(dir);
    readSlots[id] = dir;
    dir->readSlot = id;
    char expandcopy[kPathSize];
    CopyBounded(expandcopy, expand, sizeof(expandcopy) - 1);
    size_t len = strlen(expandcopy);
    if (len && expandcopy[len - 1] != '/') strcat(expandcopy, "/");
    if (dir->overlayDir) {
        CopyBounded(readPath, expandcopy, sizeof(readPath));
        return true;
    }
    // Opened only to learn that it can be. For a directory not yet cached, ReadDir opens readPath
    // again, so no other OpenDir may come between the two.
    dir_struct* dirp = open_directory(expandcopy);
    if (dirp) {
        close_directory(dirp);
        CopyBounded(readPath, expandcopy, sizeof(readPath));
        return true;
    }
    readSlots[id] = nullptr;
    dir->readSlot = kNoSlot;
    return false;
}

void DOS_Drive_Cache::ReadDirFromHost(CFileInfo* dir) {
    dir_struct* dirp = open_directory(readPath);
    if (!dirp) return;
    // Collect first: CreateEntry looks entries up, which may open other listings.
    std::vector<std::pair<std::string, bool>> names;
    char name[kCrossEntryNameSize];
    bool is_dir = false;
    if (read_directory_first(dirp, name, is_dir)) {
        do {
            names.emplace_back(name, is_dir);
        } while (read_directory_next(dirp, name, is_dir));
    }
    close_directory(dirp);
    // Set before the entries are made, because remembered names are looked up under this path.
    dir->hostPath = readPath;
    // Files that had a numbered name before the directory was forgotten take it back first, so
    // that no file new to the listing takes it from them.
    auto remembered = [&](const std::string& n) { return rememberedNames.count(dir->hostPath + n) != 0; };
    for (auto& n : names)
        if (remembered(n.first)) CreateEntry(dir, n.first.c_str(), n.second);
    for (auto& n : names)
        if (!remembered(n.first)) CreateEntry(dir, n.first.c_str(), n.second);
}

// Hands out one short name a call. At the end of the list, or at once for an empty directory, it
// returns false and releases the slot, so the id must not be used again.
bool DOS_Drive_Cache::ReadDir(uint16_t id, char*& result) {
    if (id >= kMaxOpenDirs) return false;
    CFileInfo* dir = readSlots[id];
    if (!dir) return false;
    if (!IsCachedIn(dir)) {
        dir_struct* dirp = open_directory(readPath);
        if (!dirp) {
            readSlots[id] = nullptr;
            dir->readSlot = kNoSlot;
            return false;
        }
        close_directory(dirp);
        ReadDirFromHost(dir);
    }
    if (SetResult(dir, result, dir->readPos)) return true;
    readSlots[id] = nullptr;
    dir->readSlot = kNoSlot;
    return false;
}

bool DOS_Drive_Cache::SetResult(CFileInfo* dir, char*& result, uint32_t entryNr) {
    if (entryNr >= dir->entries.size()) return false;
    CopyBounded(res, dir->entries[entryNr]->shortName, sizeof(res));
    result = res;
    dir->readPos++;
    return true;
}

bool DOS_Drive_Cache::FindFirst(char* path, uint16_t& id) {
    uint16_t dirID;
    if (!OpenDir(path, dirID)) return false;
    // Taken before ReadDir, which empties the slot when the directory has no entries.
    CFileInfo* dir = readSlots[dirID];
    char* dummy = nullptr;
    // Reads the host listing in when it is not cached yet; the position is reset below.
    if (!IsCachedIn(dir)) {
        ReadDir(dirID, dummy);
        if (dir->readSlot == kNoSlot) {
            // An empty directory released its slot; it still lists (nothing).
        }
    }
    dir->readPos = 0;
    uint16_t slot = 0;
    bool found = false;
    // The hunt starts behind the slot used last, so the id of a search just finished is not reused
    // while another is free.
    for (unsigned i = 0; i < kMaxOpenDirs; ++i) {
        uint16_t s = static_cast<uint16_t>((nextSnapshot + i) % kMaxOpenDirs);
        if (!searchSnapshots[s]) {
            slot = s;
            found = true;
            break;
        }
    }
    if (!found) {
        // With every slot in use, all earlier searches are dropped together to make room.
        for (CFileInfo*& s : searchSnapshots) {
            delete s;
            s = nullptr;
        }
        slot = 0;
    }
    nextSnapshot = static_cast<uint16_t>((slot + 1) % kMaxOpenDirs);
    CFileInfo* snapshot = new CFileInfo;
    // The search walks a copy, so entries added or deleted while a program goes through the
    // results do not shift it.
    for (CFileInfo* e : dir->entries) CopyEntry(snapshot, e);
    switch (sortOrder) {
    // entries is kept in this order already, so no sort is needed.
    case ALPHABETICAL: break;
    case DIRALPHABETICAL: std::sort(snapshot->entries.begin(), snapshot->entries.end(), SortByDirName); break;
    case ALPHABETICALREV: std::sort(snapshot->entries.begin(), snapshot->entries.end(), SortByNameRev); break;
    case DIRALPHABETICALREV: std::sort(snapshot->entries.begin(), snapshot->entries.end(), SortByDirNameRev); break;
    default: break;
    }
    searchSnapshots[slot] = snapshot;
    id = slot;
    // True even for an empty directory; the first FindNext then reports the end.
    return true;
}

bool DOS_Drive_Cache::FindNext(uint16_t id, char*& result) {
    if (id >= kMaxOpenDirs) return false;
    CFileInfo* snapshot = searchSnapshots[id];
    if (!snapshot) return false;
    if (SetResult(snapshot, result, snapshot->readPos)) return true;
    // Reaching the end frees the snapshot and its id. A search given up earlier keeps its slot
    // until FindFirst finds none free or the cache is destroyed.
    delete snapshot;
    searchSnapshots[id] = nullptr;
    return false;
}
