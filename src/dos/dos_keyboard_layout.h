// DOS keyboard layouts (layout files and libraries, key translation, switching) and the code-page
// fonts that go with them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class Section;

constexpr uint32_t KEYB_NOERROR = 0, KEYB_FILENOTFOUND = 1, KEYB_INVALIDFILE = 2, KEYB_LAYOUTNOTFOUND = 3,
                   KEYB_INVALIDCPFILE = 4, KEYB_NOLAYOUT = 0xFF;

class keyboard_layout {
public:
    keyboard_layout() { reset(); }

    uint32_t read_keyboard_file(const char* name, int32_t submapping, int32_t codepage);
    bool layout_key(uint32_t key, uint8_t flags1, uint8_t flags2, uint8_t flags3);
    uint32_t switch_keyboard_layout(const char* name, keyboard_layout*& created, int32_t& tried_cp);
    void switch_foreign_layout() {
        use_foreign_layout = !use_foreign_layout;
        diacritics_character = 0;
    }
    const char* get_layout_name() const;
    // The name for DOS_GetLoadedLayout: null when none is loaded or the layout is not in use.
    const char* loaded_name() const { return use_foreign_layout ? get_layout_name() : nullptr; }
    const char* main_language_code() const {
        return language_codes.empty() ? nullptr : language_codes[0].c_str();
    }
    uint16_t extract_codepage(const char* name);
    // Whether the layout in use started on its Latin keys: Ctrl+Right Shift, the built-in libraries'
    // key for a layout's own letters, reloads another submapping than the one loaded.
    bool on_latin_keys() const;
    uint32_t read_codepage_file(const char* name, int32_t codepage);

private:
    static constexpr uint32_t kKeys = 0x59, kLayoutPages = 12, kDiacriticsSize = 2048;

    void reset();
    bool diacritic_start(uint32_t index, uint32_t& pos) const;
    bool map_key(uint32_t key, uint16_t layoutedkey, bool is_command, bool is_keypair);
    // The layout data block of a name, from a .kl file, a library file or a built-in library;
    // the result code of a failure, else 0 with `data` holding the block.
    uint32_t find_layout_data(const char* name, std::vector<uint8_t>& data, bool& not_klf);

    uint16_t current_layout[kKeys * kLayoutPages];
    struct {
        uint16_t required_flags, forbidden_flags, required_userflags, forbidden_userflags;
    } current_layout_planes[8];
    uint8_t additional_planes = 0, used_lock_modifiers = 0;
    uint8_t diacritics[kDiacriticsSize];
    uint16_t diacritics_entries = 0;
    uint16_t diacritics_character = 0;
    uint16_t user_keys = 0;
    uint32_t loaded_submapping = 0;
    std::string current_keyboard_file_name = "none";
    bool use_foreign_layout = false;
    std::vector<std::string> language_codes;
};

// Support files: a DOS name on a host-directory drive first, then the host name as given. A file
// that is no regular file or holds more than max_bytes is refused with a warning in the log (and
// refused set), so that a FIFO or a device never holds the machine.
FILE* OpenKarvelFile(const char* name, uint32_t max_bytes, bool* refused = nullptr);
// Position of the first entry of a library matching the layout name, 0 when none.
uint32_t read_kcl_file(const char* kcl_file_name, const char* layout_id, bool first_id_only);
uint32_t read_kcl_data(const uint8_t* kcl_data, uint32_t kcl_data_size, const char* layout_id, bool first_id_only);

uint32_t DOS_LoadKeyboardLayout(const char* layoutname, int32_t codepage, const char* codepagefile);
uint32_t DOS_SwitchKeyboardLayout(const char* new_layout, int32_t& tried_cp);
const char* DOS_GetLoadedLayout();
bool DOS_LayoutOnLatinKeys();
void DOS_KeyboardLayout_Init(Section* sec);
void DOS_KeyboardLayout_ShutDown(Section* sec);

// Built-in data: the layout libraries and compressed fonts this system carries (none may exist).
struct KeyboardBuiltin {
    const char* name;
    const uint8_t* data;
    uint32_t size;
};
extern const KeyboardBuiltin keyboard_builtin_libraries[3];
// A plain CPI image for a code page the system can build itself (empty when none).
std::vector<uint8_t> DOS_BuiltinCodepageFont(int32_t codepage);
