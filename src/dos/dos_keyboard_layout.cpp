// Keyboard layouts: layout files (.kl) and libraries (keyboard.sys and its kin), the translation
// of scan codes in the keyboard interrupt, and switching between layouts.
#include "dos/dos_keyboard_layout.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bios/bios.h"
#include "bios/int10.h"
#include "dos/dos.h"
#include "drives/drives.h"
#include "machine/cross.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/setup.h"
#include "machine/support.h"

namespace {

// Limit for one layout. A larger .kl file is refused outright, whereas a read out of a library
// just stops there, since other layouts may follow the wanted one.
constexpr uint32_t kMaxLayoutData = 65535;
// Libraries are a few tens of KiB; anything far larger is not one.
constexpr uint32_t kMaxLibrary = 1u << 20;

// Tried in this order; within one pass the first library that knows the name wins.
const char* const kLibraryFiles[3] = {"keyboard.sys", "keybrd2.sys", "keybrd3.sys"};

// Owned here and replaced only by deleting the old object. Null after shutdown, which the
// registered key translator has to allow for.
keyboard_layout* loaded_layout = nullptr;

// Little-endian and free of alignment needs: B5 01 gives 0x01B5, 437. The caller must have checked
// that two bytes are there.
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Reads from the file's current position and leaves closing to the caller. A short file gives a
// shorter vector, and a read error looks the same as the end of the file.
std::vector<uint8_t> ReadAll(FILE* f, uint32_t limit) {
    std::vector<uint8_t> data(limit);
    size_t n = fread(data.data(), 1, limit, f);
    data.resize(n);
    return data;
}

// A name the host may open as it stands: no directories, no drive, so that a guest's name cannot
// reach host files outside the folder the emulator runs in.
bool PlainHostName(const char* name) {
    if (!*name) return false;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') return false;
    return std::strcmp(name, "..") != 0 && std::strcmp(name, ".") != 0;
}

// The language codes of a layout data block (its first byte the list's length); false when the
// list runs past the data.
bool ReadLanguageCodes(const uint8_t* block, uint32_t size, std::vector<std::pair<std::string, uint16_t>>& codes) {
    codes.clear();
    if (size < 1) return false;
    const uint32_t len = block[0];
    // The length byte does not count itself, so the list takes 1 + len bytes.
    if (1 + len > size) return false;
    const uint8_t* list = block + 1;
    uint32_t i = 0;
    // Each item is a 16-bit number followed by letters up to a comma or the end of the list. The
    // nine bytes 00 00 g r , 81 00 g r give ("gr", 0) and ("gr", 129). A single byte left at the
    // end is ignored.
    while (i + 2 <= len) {
        const uint16_t number = Read16(list + i);
        i += 2;
        std::string code;
        while (i < len && list[i] != ',') code += static_cast<char>(list[i++]);
        i++;  // the separator
        codes.emplace_back(code, number);
    }
    return true;
}

}  // namespace

namespace {

// Always returns null, so that a caller can log, set the flag and leave in one return statement.
FILE* RefuseKarvelFile(const char* name, const std::string& why, bool* refused) {
    LOG(Layout, Warning, "[karvel] %s is not read: %s\n", name, why.c_str());
    if (refused) *refused = true;
    return nullptr;
}

}  // namespace

// Looks for the name as a DOS path on a mounted local drive first, then as a plain host file name.
// A null result with refused set means that something is there but unusable; without it the name
// was simply not found. The caller closes the returned file.
FILE* OpenKarvelFile(const char* name, uint32_t max_bytes, bool* refused) {
    if (refused) *refused = false;
    std::string why;
    char fullname[DOS_PATHLENGTH];
    uint8_t drive = 0;
    if (std::strlen(name) < DOS_PATHLENGTH && DOS_MakeName(name, fullname, &drive) && drive < DOS_DRIVES &&
        Drives[drive]) {
        // Any other kind of drive gives null here and the search goes on with the host name.
        if (auto* local = dynamic_cast<localDrive*>(Drives[drive])) {
            // The open of a FIFO would wait for a writer: the kind is known before.
            struct stat st;
            if (local->HostStat(fullname, st) && !S_ISREG(st.st_mode))
                return RefuseKarvelFile(name, S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file",
                                        refused);
            if (FILE* f = local->GetSystemFilePtr(fullname, "rb")) {
                // The opened file is checked again, as the path may have come to name something
                // else since the first look. A size of exactly max_bytes is still accepted.
                if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) why = "it is not a regular file";
                else if (static_cast<uint64_t>(st.st_size) > max_bytes)
                    why = "it is larger than " + std::to_string(max_bytes) + " bytes";
                else
                    return f;
                fclose(f);
                // A refusal on the DOS drive is final: a host file of the same name is not tried
                // in its place.
                return RefuseKarvelFile(name, why, refused);
            }
        }
    }
    if (!PlainHostName(name)) return nullptr;
    // The test below reads errno, so no call that could change it may come between the two.
    FILE* f = OpenNamedFile(name, "rb", max_bytes, why);
    // Not there is no refusal: the caller looks elsewhere.
    if (!f && errno != ENOENT) return RefuseKarvelFile(name, why, refused);
    return f;
}

// Returns the offset of the matching entry's length word, or 0 for no match. Zero is free for that
// because entries start at offset 7 or later. Callers add 2 to reach the layout block, which
// begins with its language list.
uint32_t read_kcl_data(const uint8_t* kcl_data, uint32_t kcl_data_size, const char* layout_id, bool first_id_only) {
    if (!kcl_data || kcl_data_size < 7 || std::memcmp(kcl_data, "KCF", 3) != 0) return 0;
    // Byte 6 tells how many more header bytes precede the first entry.
    uint32_t pos = 7u + kcl_data[6];
    std::vector<std::pair<std::string, uint16_t>> codes;
    while (pos + 5 <= kcl_data_size) {
        const uint32_t entry = pos;
        const uint16_t len = Read16(kcl_data + pos);
        // A damaged list ends the whole search, even if later entries might match.
        if (!ReadLanguageCodes(kcl_data + pos + 2, kcl_data_size - pos - 2, codes)) return 0;
        for (const auto& code : codes) {
            if (!strcasecmp(code.first.c_str(), layout_id)) return entry;
            // With first_id_only just the first code of each entry is compared, without its
            // number. Otherwise every code counts, alone or with a nonzero number attached: ("gr",
            // 129) answers to both "gr" and "gr129".
            if (!first_id_only && code.second != 0) {
                const std::string numbered = code.first + std::to_string(code.second);
                if (!strcasecmp(numbered.c_str(), layout_id)) return entry;
            }
            if (first_id_only) break;
        }
        // The length leaves out its own two bytes and one more: an entry at 7 with length 100 is
        // followed by one at 110. The step is at least 3, so the loop ends even on zero lengths.
        pos = entry + 3u + len;
    }
    return 0;
}

// A library that cannot be opened gives 0, just like one without the layout. Only the position is
// returned, so the caller has to open the file again for the data.
uint32_t read_kcl_file(const char* kcl_file_name, const char* layout_id, bool first_id_only) {
    FILE* f = OpenKarvelFile(kcl_file_name, kMaxLibrary);
    if (!f) return 0;
    std::vector<uint8_t> data = ReadAll(f, kMaxLibrary);
    fclose(f);
    return read_kcl_data(data.data(), static_cast<uint32_t>(data.size()), layout_id, first_id_only);
}

// Empties the tables and turns the mapping off, but keeps the file name and the language codes. A
// submapping switch rereads the file by that name.
void keyboard_layout::reset() {
    std::memset(current_layout, 0, sizeof(current_layout));
    std::memset(diacritics, 0, sizeof(diacritics));
    for (auto& plane : current_layout_planes) {
        plane.required_flags = 0;
        plane.forbidden_flags = 0xFFFF;
        plane.required_userflags = 0;
        plane.forbidden_userflags = 0xFFFF;
    }
    // Shift, Ctrl and Alt. Lock keys are added only when a plane of the loaded layout requires
    // them.
    used_lock_modifiers = 0x0F;
    diacritics_entries = 0;
    diacritics_character = 0;
    user_keys = 0;
    loaded_submapping = 0;
    additional_planes = 0;
    use_foreign_layout = false;
}

// Whatever the source, data starts at the length byte of the language list, so the parsers need
// not know where it came from. Search order is the .kl file, the library files, then the built-in
// libraries. Library data runs on past the wanted layout into its neighbours.
uint32_t keyboard_layout::find_layout_data(const char* name, std::vector<uint8_t>& data, bool& not_klf) {
    not_klf = false;
    const std::string kl = std::string(name) + ".kl";
    bool refused = false;
    if (FILE* f = OpenKarvelFile(kl.c_str(), kMaxLayoutData, &refused)) {
        std::vector<uint8_t> file = ReadAll(f, kMaxLayoutData);
        fclose(f);
        // The five header bytes are skipped below, so a shorter file must not get that far.
        if (file.size() < 5 || std::memcmp(file.data(), "KLF", 3) != 0) {
            not_klf = true;
            return KEYB_INVALIDFILE;
        }
        data.assign(file.begin() + 5, file.end());
        return KEYB_NOERROR;
    }
    // An unusable .kl file stops the search rather than letting a library layout of the same name
    // take its place.
    if (refused) return KEYB_INVALIDFILE;
    // The pass over first codes covers all libraries before secondary codes are tried, so a
    // layout's main name in the last library beats a secondary name in the first.
    for (bool first_only : {true, false}) {
        for (const char* library : kLibraryFiles) {
            const uint32_t pos = read_kcl_file(library, name, first_only);
            if (!pos) continue;
            FILE* f = OpenKarvelFile(library, kMaxLibrary);
            if (!f) continue;
            if (fseek(f, static_cast<long>(pos) + 2, SEEK_SET) == 0) {
                data = ReadAll(f, kMaxLayoutData);
                fclose(f);
                return KEYB_NOERROR;
            }
            fclose(f);
        }
    }
    for (bool first_only : {true, false}) {
        for (const KeyboardBuiltin& lib : keyboard_builtin_libraries) {
            const uint32_t pos = read_kcl_data(lib.data, lib.size, name, first_only);
            if (!pos) continue;
            data.assign(lib.data + pos + 2, lib.data + lib.size);
            return KEYB_NOERROR;
        }
    }
    return KEYB_FILENOTFOUND;
}

// A negative submapping selects by codepage and is the normal load. Otherwise submapping 0 is read
// first and the given one may be laid over it. The old tables are cleared before anything is read,
// so a failed load leaves no mapping active.
uint32_t keyboard_layout::read_keyboard_file(const char* name, int32_t submapping, int32_t codepage) {
    reset();
    // Remembered even if the load fails; switches between submappings keep the name.
    if (submapping < 0) current_keyboard_file_name = name;
    // Succeeds with the mapping off, so layout_key hands each key back to the BIOS.
    if (!strcasecmp(name, "none")) return KEYB_NOERROR;

    std::vector<uint8_t> data;
    bool not_klf = false;
    if (uint32_t r = find_layout_data(name, data, not_klf)) return r;
    const uint8_t* d = data.data();
    const uint32_t size = static_cast<uint32_t>(data.size());

    std::vector<std::pair<std::string, uint16_t>> codes;
    if (!ReadLanguageCodes(d, size, codes)) return KEYB_INVALIDFILE;
    // Start of the layout header; the offsets stored in the submapping records count from here.
    // The header takes 0x14 bytes, then come 8 bytes per submapping and 8 per plane. With k = 6
    // and two submappings the planes start at 6 + 20 + 16 = 42.
    const uint32_t k = 1u + d[0];
    if (k + 0x14 > size) return KEYB_INVALIDFILE;
    const uint32_t submappings = d[k];
    // Eight planes fill pages 2 to 9 of a key. Pages 10 and 11 hold its command bits and flags and
    // must not be taken for planes.
    additional_planes = std::min<uint8_t>(d[k + 1], 8);
    const uint32_t planes_at = k + 0x14 + 8 * submappings;
    if (planes_at + 8u * additional_planes > size) return KEYB_INVALIDFILE;
    language_codes.clear();
    for (const auto& code : codes) language_codes.push_back(code.first);

    for (uint32_t p = 0; p < additional_planes; p++) {
        const uint8_t* rec = d + planes_at + 8 * p;
        current_layout_planes[p].required_flags = Read16(rec);
        current_layout_planes[p].forbidden_flags = Read16(rec + 2);
        current_layout_planes[p].required_userflags = Read16(rec + 4);
        current_layout_planes[p].forbidden_userflags = Read16(rec + 6);
        // Scroll, Num and Caps Lock bits. A lock that some plane requires makes layout_key pass
        // over the two base pages while that lock is on.
        used_lock_modifiers |= current_layout_planes[p].required_flags & 0x70;
    }

    bool found_matching = false;
    // Submappings are laid over each other until one matches the codepage exactly. With codepages
    // 0, 437 and 850 and a request for 850, the first is loaded as a base, the second skipped and
    // the third put on top.
    for (uint32_t i = 0; i < submappings && !found_matching; i++) {
        // After submapping 0 the loop jumps straight to the requested one.
        if (submapping >= 0 && i != 0) i = static_cast<uint32_t>(submapping);
        if (i >= submappings) break;
        const uint8_t* sub = d + k + 0x14 + 8 * i;
        const uint16_t sub_cp = Read16(sub);
        const uint16_t keys_off = Read16(sub + 2), diacritics_off = Read16(sub + 4);
        // Codepage 0 fits any request, but does not count as a match by itself.
        if (submapping < 0 && sub_cp != 0 && static_cast<int32_t>(sub_cp) != codepage) continue;
        if (static_cast<int32_t>(sub_cp) == codepage) {
            found_matching = true;
            loaded_submapping = i;
        }

        // An offset of 0 means that the submapping brings no accents and those loaded before stay.
        // A table that is present replaces the earlier one whole, while keys are merged one by
        // one.
        if (diacritics_off) {
            const uint32_t start = k + diacritics_off;
            if (start >= size) {
                reset();
                return KEYB_INVALIDFILE;
            }
            uint32_t pos = start;
            diacritics_entries = 0;
            while (pos < size && d[pos] != 0 && pos - start < kDiacriticsSize) {
                if (pos + 1 >= size) break;
                // An entry is the accent, a count and that many pairs of letter and result, so
                // three pairs take 2 + 6 = 8 bytes.
                pos += 2u + 2u * d[pos + 1];
                diacritics_entries++;
            }
            if (pos > size) {
                reset();
                return KEYB_INVALIDFILE;
            }
            // Up to and including the end reached (the terminating 0 when there is one).
            const uint32_t len = std::min({pos - start + 1, size - start, kDiacriticsSize});
            std::memset(diacritics, 0, sizeof(diacritics));
            std::memcpy(diacritics, d + start, len);
        }
        if (keys_off) {
            uint32_t pos = k + keys_off;
            if (pos >= size) {
                reset();
                return KEYB_INVALIDFILE;
            }
            while (pos < size) {
                const uint8_t scan = d[pos++];
                if (scan == 0) break;
                if (pos + 2 > size) {
                    reset();
                    return KEYB_INVALIDFILE;
                }
                const uint8_t flags = d[pos], commands = d[pos + 1];
                pos += 2;
                // The low three bits hold the number of values less one, and bit 7 makes each two
                // bytes wide. Flags 0x82 mean three words, six bytes.
                const uint32_t count = (flags & 7u) + 1, width = (flags & 0x80) ? 2 : 1;
                if (pos + count * width > size) {
                    reset();
                    return KEYB_INVALIDFILE;
                }
                const uint32_t key = scan & 0x7Fu;
                // Keys beyond the table are not stored, yet their bytes are still stepped over
                // below to stay in line with the next record.
                if (key <= 0x58) {
                    uint16_t* entry = current_layout + key * kLayoutPages;
                    for (uint32_t n = 0; n < count && n <= additional_planes + 2u; n++) {
                        uint16_t value = d[pos + n * width];
                        if (width == 2) value = static_cast<uint16_t>(value | (d[pos + n * 2 + 1] << 8));
                        // A zero character leaves both the value and the command bit of an earlier
                        // submapping in force. This is how an overlay changes single pages of a
                        // key.
                        if ((value & 0xFF) == 0) continue;
                        entry[n] = value;
                        entry[10] = static_cast<uint16_t>((entry[10] & ~(1u << n)) | (commands & (1u << n)));
                    }
                    const uint16_t old_count = entry[11] & 7u, new_count = flags & 7u;
                    // Flags accumulate over submappings: 0x82 followed by 0x41 gives 0xC2, the
                    // larger count with both sets of upper bits.
                    entry[11] = static_cast<uint16_t>(std::max(old_count, new_count) | ((entry[11] | flags) & 0xF0));
                }
                pos += count * width;
            }
        }
        if (submapping >= 0 && i == static_cast<uint32_t>(submapping)) break;
    }
    // A base submapping alone is not enough: without a match for the codepage, what was loaded so
    // far is thrown away.
    if (!found_matching) {
        reset();
        return KEYB_LAYOUTNOTFOUND;
    }
    use_foreign_layout = true;
    return KEYB_NOERROR;
}

// Entries differ in length, so the wanted one is found by walking over those before it. True
// promises that the accent and its count lie inside the table, but not that its pairs do; map_key
// checks these itself.
bool keyboard_layout::diacritic_start(uint32_t index, uint32_t& pos) const {
    pos = 0;
    for (uint32_t i = 0; i < index; i++) {
        if (pos + 1 >= kDiacriticsSize) return false;
        pos += 2u + 2u * diacritics[pos + 1];
    }
    return pos + 1 < kDiacriticsSize;
}

// True means the key is dealt with; false leaves it to the BIOS. The base pages come first, then
// the additional planes, and last an accent still waiting for its letter.
bool keyboard_layout::layout_key(uint32_t key, uint8_t flags1, uint8_t flags2, uint8_t flags3) {
    if (key > 0x58 || !use_foreign_layout) return false;
    const uint16_t* entry = current_layout + key * kLayoutPages;
    const bool pairs = (entry[11] & 0x80) != 0;
    // The mask leaves out the Shift bits, which choose between the two base pages. Ctrl, Alt or a
    // lock in use goes straight to the planes.
    if ((flags1 & used_lock_modifiers & 0x7C) == 0 && (flags3 & 2) == 0) {
        const bool shifted = (flags1 & 3) != 0;
        const bool caps = (flags1 & 0x40) != 0 && (entry[11] & 0x40) != 0;
        // Caps Lock swaps the pages only for keys whose flags have 0x40, and Shift together with
        // Caps Lock cancels out to page 0.
        const uint32_t plane = (shifted != caps) ? 1 : 0;
        if (entry[plane] != 0 && map_key(key, entry[plane], (entry[10] & (1u << plane)) != 0, pairs)) return true;
    }

    // Gathers the three flag bytes into the form the planes' masks use. 0x4000 stands for either
    // Shift: left Shift with Alt, flags1 = 0x0A, gives 0x400A when the other bytes are zero.
    uint16_t flags = static_cast<uint16_t>((flags1 & 0x7F) | (((flags2 & 3) | (flags3 & 0x0C)) << 8));
    if (flags3 & 2) flags |= 0x1000;
    if (flags1 & 3) flags |= 0x4000;
    for (uint32_t p = 0; p < additional_planes; p++) {
        const auto& plane = current_layout_planes[p];
        if ((flags & plane.required_flags) != plane.required_flags) continue;
        if ((user_keys & plane.required_userflags) != plane.required_userflags) continue;
        if ((flags & plane.forbidden_flags) || (user_keys & plane.forbidden_userflags)) continue;
        // The first plane that fits decides. If it has nothing for this key, later planes are not
        // consulted.
        if (entry[2 + p] == 0) break;
        if (map_key(key, entry[2 + p], (entry[10] & (1u << (2 + p))) != 0, pairs)) return true;
    }

    if (diacritics_character > 0) {
        switch (key) {
        // Ctrl, both Shifts, Alt and the lock keys keep the accent waiting, so that an accent can
        // still be followed by a capital letter.
        case 0x1D: case 0x2A: case 0x36: case 0x38: case 0x3A: case 0x45: case 0x46: return false;
        default: break;
        }
        const uint32_t index = diacritics_character - 200u;
        diacritics_character = 0;
        uint32_t pos = 0;
        if (index >= diacritics_entries || !diacritic_start(index, pos)) return true;
        // The accent goes in by itself, and returning false then lets the BIOS handle the key
        // after it.
        BIOS_AddKeyToBuffer(static_cast<uint16_t>((key << 8) | diacritics[pos]));
        return false;
    }
    return false;
}

// Carries out a command or puts a character in the keyboard buffer. False comes back only for a
// command not known here, and layout_key then goes on looking.
bool keyboard_layout::map_key(uint32_t key, uint16_t layoutedkey, bool is_command, bool is_keypair) {
    if (is_command) {
        const uint32_t c = layoutedkey & 0xFF;
        if (c >= 200 && c <= 234) {
            // The command number is kept as the waiting accent: 201 picks the second table entry.
            // A number beyond the table drops an accent already waiting.
            diacritics_character = static_cast<uint16_t>((c - 200 < diacritics_entries) ? c : 0);
            return true;
        }
        // Commands 120 to 139 switch to submappings 1 to 20. The reload rewrites the tables that
        // layout_key is reading, and user_keys too, so true is returned whatever the outcome to
        // end the lookup there.
        if (c >= 120 && c <= 139) {
            if (current_keyboard_file_name != "none") {
                const std::string name = current_keyboard_file_name;
                read_keyboard_file(name.c_str(), static_cast<int32_t>(c - 119), dos.active_codepage);
            }
            return true;
        }
        // 180 to 187 clear and 188 to 195 set one of eight user bits, which the planes' user flags
        // test. 182 clears bit 2 and 190 sets it.
        if (c >= 180 && c <= 187) {
            user_keys = static_cast<uint16_t>(user_keys & ~(1u << (c - 180)));
            return true;
        }
        if (c >= 188 && c <= 195) {
            user_keys = static_cast<uint16_t>(user_keys | (1u << (c - 188)));
            return true;
        }
        return c == 160;
    }
    // The accent is used up by this key whether or not the two combine. With the pair (e, 0x82) in
    // its entry, scan code 0x12 and "e" put 0x1282 in the buffer.
    if (diacritics_character > 0) {
        const uint32_t index = diacritics_character - 200u;
        diacritics_character = 0;
        uint32_t pos = 0;
        if (index < diacritics_entries && diacritic_start(index, pos)) {
            const uint32_t pairs = diacritics[pos + 1];
            for (uint32_t i = 0; i < pairs && pos + 3 + 2 * i < kDiacriticsSize; i++) {
                if (diacritics[pos + 2 + 2 * i] == (layoutedkey & 0xFF)) {
                    BIOS_AddKeyToBuffer(static_cast<uint16_t>((key << 8) | diacritics[pos + 3 + 2 * i]));
                    return true;
                }
            }
            // No such combination: the accent is sent as a character of its own and the key
            // follows below.
            BIOS_AddKeyToBuffer(static_cast<uint16_t>((key << 8) | diacritics[pos]));
        }
    }
    // A key pair brings its own scan code in the high byte. Otherwise the pressed key's is used:
    // key 0x1E with 0x61 gives 0x1E61.
    BIOS_AddKeyToBuffer(is_keypair ? layoutedkey : static_cast<uint16_t>((key << 8) | (layoutedkey & 0xFF)));
    return true;
}

// Judges by the right Shift key, 0x36: true if it carries a command to switch to a submapping
// other than the loaded one. Command 120 leads to submapping 1, so it counts while 0 is loaded but
// not while 1 is.
bool keyboard_layout::on_latin_keys() const {
    if (!use_foreign_layout) return false;
    const uint16_t* entry = current_layout + 0x36 * kLayoutPages;
    for (uint32_t n = 0; n < 2u + additional_planes; n++) {
        const uint32_t c = entry[n] & 0xFFu;
        if ((entry[10] & (1u << n)) && c >= 120 && c <= 139 && c - 119 != loaded_submapping) return true;
    }
    return false;
}

// The pointer belongs to this object and dies with it or with the next change of name.
const char* keyboard_layout::get_layout_name() const {
    if (current_keyboard_file_name == "none") return nullptr;
    return current_keyboard_file_name.c_str();
}

// Tries the cheap ways first: names starting with "US" turn the mapping off, and a name of this
// layout turns it back on. Anything else loads a new object into created, which the caller then
// owns. tried_cp is written only in that last case.
uint32_t keyboard_layout::switch_keyboard_layout(const char* name, keyboard_layout*& created, int32_t& tried_cp) {
    created = nullptr;
    if (!strncasecmp(name, "US", 2)) {
        if (use_foreign_layout) {
            use_foreign_layout = false;
            diacritics_character = 0;
        }
        return KEYB_NOERROR;
    }
    const size_t len = std::strlen(name);
    for (const std::string& code : language_codes) {
        // The start of a code is enough, so "g" selects "gr".
        if (len <= code.size() && !strncasecmp(name, code.c_str(), len)) {
            if (!use_foreign_layout) {
                use_foreign_layout = true;
                diacritics_character = 0;
            }
            return KEYB_NOERROR;
        }
    }
    // Loading into a separate object keeps the present layout working if any step fails.
    keyboard_layout* layout = new keyboard_layout();
    tried_cp = layout->extract_codepage(name);
    uint32_t r = layout->read_keyboard_file(name, -1, tried_cp);
    if (!r) r = layout->read_codepage_file("auto", tried_cp);
    if (r) {
        delete layout;
        return r;
    }
    created = layout;
    return KEYB_NOERROR;
}

// Gives the first nonzero codepage among the submappings, and 437 when there is none or the layout
// cannot be read. For codepages 0, 850 and 437 the answer is 850.
uint16_t keyboard_layout::extract_codepage(const char* name) {
    if (!strcasecmp(name, "none")) return 437;
    std::vector<uint8_t> data;
    bool not_klf = false;
    if (find_layout_data(name, data, not_klf)) return 437;
    const uint8_t* d = data.data();
    const uint32_t size = static_cast<uint32_t>(data.size());
    if (size < 1) return 437;
    const uint32_t k = 1u + d[0];
    if (k >= size) return 437;
    const uint32_t submappings = d[k];
    for (uint32_t i = 0; i < submappings; i++) {
        const uint32_t at = k + 0x14 + 8 * i;
        if (at + 2 > size) break;
        if (const uint16_t cp = Read16(d + at)) return cp;
    }
    return 437;
}

// ---- The module ----

// The BIOS's key translator while a layout is loaded (it lets every key through without one).
static bool DOS_LayoutKey(uint32_t key, uint8_t flags1, uint8_t flags2, uint8_t flags3) {
    return loaded_layout && loaded_layout->layout_key(key, flags1, flags2, flags3);
}

// Both layout and codepage must load before the old layout is given up; on an error it stays in
// use.
uint32_t DOS_LoadKeyboardLayout(const char* layoutname, int32_t codepage, const char* codepagefile) {
    keyboard_layout* layout = new keyboard_layout();
    uint32_t r = layout->read_keyboard_file(layoutname, -1, codepage);
    if (!r) r = layout->read_codepage_file(codepagefile, codepage);
    if (r) {
        delete layout;
        return r;
    }
    delete loaded_layout;
    loaded_layout = layout;
    // The translator looks up loaded_layout at each key, so later switches need not register it
    // again.
    BIOS_SetKeyTranslator(DOS_LayoutKey);
    return KEYB_NOERROR;
}

uint32_t DOS_SwitchKeyboardLayout(const char* new_layout, int32_t& tried_cp) {
    if (!loaded_layout) return KEYB_NOLAYOUT;
    keyboard_layout* changed = nullptr;
    const uint32_t r = loaded_layout->switch_keyboard_layout(new_layout, changed, tried_cp);
    if (changed) {
        // Deleted only now, because the switch ran as a method of this very object.
        delete loaded_layout;
        loaded_layout = changed;
    }
    return r;
}

const char* DOS_GetLoadedLayout() {
    return loaded_layout ? loaded_layout->loaded_name() : nullptr;
}

bool DOS_LayoutOnLatinKeys() { return loaded_layout && loaded_layout->on_latin_keys(); }

void DOS_KeyboardLayout_ShutDown(Section*) {
    if (dos.active_codepage != 437) {
        // The ROM fonts always come back: a later start takes 437 for granted.
        INT10_ReloadRomFonts();
        // In a text mode on these adapters the font in use is loaded again as well, so that the
        // screen shows the restored characters.
        if (CurMode && INT10_IsTextMode(*CurMode) && (machine == MACHINE_EGA || machine == MACHINE_VGA))
            INT10_ReloadFont();
        dos.active_codepage = 437;
    }
    delete loaded_layout;
    // The translator stays registered; with null here it lets each key through.
    loaded_layout = nullptr;
}

void DOS_KeyboardLayout_Init(Section* sec) {
    Section_prop* section = static_cast<Section_prop*>(sec);
    dos.active_codepage = 437;
    delete loaded_layout;
    loaded_layout = new keyboard_layout();
    BIOS_SetKeyTranslator(DOS_LayoutKey);
    const std::string layoutname = section->Get_string("keyboardlayout");
    const uint16_t cp = loaded_layout->extract_codepage(layoutname.c_str());
    // The codepage comes before the layout, which is then read for whatever codepage is active,
    // not necessarily for cp.
    loaded_layout->read_codepage_file("auto", cp);
    // On failure the object is kept with its mapping off, so a later switch still finds a layout
    // to start from.
    if (loaded_layout->read_keyboard_file(layoutname.c_str(), -1, dos.active_codepage)) {
        if (strncasecmp(layoutname.c_str(), "auto", 4) != 0)
            LOG(Layout, Debug, "Error loading keyboard layout %s", layoutname.c_str());
    } else if (const char* code = loaded_layout->main_language_code()) {
        LOG(Layout, Debug, "DOS keyboard layout loaded with main language code %s for layout %s", code,
                    layoutname.c_str());
    }
    sec->AddDestroyFunction(DOS_KeyboardLayout_ShutDown, true);
}
