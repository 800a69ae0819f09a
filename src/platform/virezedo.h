/* The virezedo frontend API: the functions a core exports, the callbacks and records it
 * exchanges with the frontend, and the environment commands. Plain C; the layouts must stay
 * exactly as they are, since the frontend is built separately. */
#ifndef KARVEL_PLATFORM_VIREZEDO_H
#define KARVEL_PLATFORM_VIREZEDO_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The core builds with hidden visibility: only what is marked RETRO_API leaves the library. */
#define RETRO_CALLCONV
#define RETRO_API __attribute__((visibility("default")))

#define RETRO_API_VERSION 1
#define RETRO_REGION_NTSC 0

/* Input devices; a subclass keeps its base in the low byte. */
#define RETRO_DEVICE_TYPE_SHIFT 8
// 1 << 8 minus 1 is 0xFF, so device & RETRO_DEVICE_MASK turns a subclass back into its base.
#define RETRO_DEVICE_MASK ((1 << RETRO_DEVICE_TYPE_SHIFT) - 1)
// The + 1 keeps subclass 0 apart from the plain base device: for the joypad (1) and id 0 it gives
// (1 << 8) | 1 = 0x101, and for id 1 it gives 0x201. Without it, id 0 would yield 1, the joypad
// itself.
#define RETRO_DEVICE_SUBCLASS(base, id) ((((id) + 1) << RETRO_DEVICE_TYPE_SHIFT) | (base))

// Base devices must stay below 256, because the bits above the low byte belong to the subclass.
#define RETRO_DEVICE_NONE 0
#define RETRO_DEVICE_JOYPAD 1
#define RETRO_DEVICE_MOUSE 2
#define RETRO_DEVICE_KEYBOARD 3
#define RETRO_DEVICE_LIGHTGUN 4
#define RETRO_DEVICE_ANALOG 5
#define RETRO_DEVICE_POINTER 6

// The ids run from 0 to 15 without a gap, so each can also serve as a bit number in a 16-bit mask.
// B is 0, so an id of 0 cannot be read as "no button".
#define RETRO_DEVICE_ID_JOYPAD_B 0
#define RETRO_DEVICE_ID_JOYPAD_Y 1
#define RETRO_DEVICE_ID_JOYPAD_SELECT 2
#define RETRO_DEVICE_ID_JOYPAD_START 3
#define RETRO_DEVICE_ID_JOYPAD_UP 4
#define RETRO_DEVICE_ID_JOYPAD_DOWN 5
#define RETRO_DEVICE_ID_JOYPAD_LEFT 6
#define RETRO_DEVICE_ID_JOYPAD_RIGHT 7
#define RETRO_DEVICE_ID_JOYPAD_A 8
#define RETRO_DEVICE_ID_JOYPAD_X 9
#define RETRO_DEVICE_ID_JOYPAD_L 10
#define RETRO_DEVICE_ID_JOYPAD_R 11
#define RETRO_DEVICE_ID_JOYPAD_L2 12
#define RETRO_DEVICE_ID_JOYPAD_R2 13
#define RETRO_DEVICE_ID_JOYPAD_L3 14
#define RETRO_DEVICE_ID_JOYPAD_R3 15

// For the analog device the index picks the stick and the id picks the axis. Both sets start at 0,
// so exchanging the two arguments compiles and quietly asks for another value.
#define RETRO_DEVICE_INDEX_ANALOG_LEFT 0
#define RETRO_DEVICE_INDEX_ANALOG_RIGHT 1
#define RETRO_DEVICE_ID_ANALOG_X 0
#define RETRO_DEVICE_ID_ANALOG_Y 1

#define RETRO_DEVICE_ID_MOUSE_X 0
#define RETRO_DEVICE_ID_MOUSE_Y 1
#define RETRO_DEVICE_ID_MOUSE_LEFT 2
#define RETRO_DEVICE_ID_MOUSE_RIGHT 3
#define RETRO_DEVICE_ID_MOUSE_WHEELUP 4
#define RETRO_DEVICE_ID_MOUSE_WHEELDOWN 5
#define RETRO_DEVICE_ID_MOUSE_MIDDLE 6

// One of these is passed as id to both retro_get_memory_data and retro_get_memory_size; the
// pointer and the size only belong together when the id is the same.
#define RETRO_MEMORY_SAVE_RAM 0
#define RETRO_MEMORY_RTC 1
#define RETRO_MEMORY_SYSTEM_RAM 2
#define RETRO_MEMORY_VIDEO_RAM 3

/* Environment commands. Experimental ones carry the flag. */
#define RETRO_ENVIRONMENT_EXPERIMENTAL 0x10000
// These numbers are what travels as cmd in retro_environment_t. The gaps are part of the
// interface: closing them up would make a frontend built separately take one command for another.
#define RETRO_ENVIRONMENT_SHUTDOWN 7
#define RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY 9
#define RETRO_ENVIRONMENT_SET_PIXEL_FORMAT 10
#define RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS 11
#define RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK 12
#define RETRO_ENVIRONMENT_SET_DISK_CONTROL_INTERFACE 13
#define RETRO_ENVIRONMENT_GET_VARIABLE 15
#define RETRO_ENVIRONMENT_SET_VARIABLES 16
#define RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE 17
#define RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME 18
#define RETRO_ENVIRONMENT_GET_LOG_INTERFACE 27
#define RETRO_ENVIRONMENT_GET_CONTENT_DIRECTORY 30
#define RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY 31
#define RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO 32
#define RETRO_ENVIRONMENT_SET_CONTROLLER_INFO 35
#define RETRO_ENVIRONMENT_SET_GEOMETRY 37
#define RETRO_ENVIRONMENT_GET_LANGUAGE 39
// The flag is part of the number that is sent: 42 | 0x10000 is 0x1002A. A switch over cmd has to
// compare the whole value, not the bare 42.
#define RETRO_ENVIRONMENT_SET_SUPPORT_ACHIEVEMENTS (42 | RETRO_ENVIRONMENT_EXPERIMENTAL)
#define RETRO_ENVIRONMENT_GET_VFS_INTERFACE (45 | RETRO_ENVIRONMENT_EXPERIMENTAL)
#define RETRO_ENVIRONMENT_GET_MIDI_INTERFACE (48 | RETRO_ENVIRONMENT_EXPERIMENTAL)
#define RETRO_ENVIRONMENT_GET_FASTFORWARDING (49 | RETRO_ENVIRONMENT_EXPERIMENTAL)
#define RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION 52
#define RETRO_ENVIRONMENT_SET_CORE_OPTIONS 53
#define RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL 54
#define RETRO_ENVIRONMENT_SET_CORE_OPTIONS_DISPLAY 55

// The digits in the names are the bits of each channel, so XRGB8888 takes four bytes a pixel and
// the other two formats take two.
enum retro_pixel_format {
    RETRO_PIXEL_FORMAT_0RGB1555 = 0,
    RETRO_PIXEL_FORMAT_XRGB8888 = 1,
    RETRO_PIXEL_FORMAT_RGB565 = 2,
    // INT_MAX forces the enum to be at least as wide as an int, even where the compiler would
    // otherwise pick a smaller type. The size check at the end of the header relies on that.
    RETRO_PIXEL_FORMAT_UNKNOWN = INT_MAX
};

// The values rise with severity, so a minimum level can be applied with a plain comparison; a
// level inserted in between would have to keep that order.
enum retro_log_level {
    RETRO_LOG_DEBUG = 0,
    RETRO_LOG_INFO = 1,
    RETRO_LOG_WARN = 2,
    RETRO_LOG_ERROR = 3,
    RETRO_LOG_DUMMY = INT_MAX
};

/* Frontend key codes passed to the keyboard callback. */
enum retro_key {
    // Codes below 128 equal the ASCII code of the key's unshifted character, such as 13 for Return
    // and 97 for a. Keys without such a character start at 256.
    RETROK_UNKNOWN = 0,
    RETROK_BACKSPACE = 8,
    RETROK_TAB = 9,
    RETROK_RETURN = 13,
    RETROK_PAUSE = 19,
    RETROK_ESCAPE = 27,
    RETROK_SPACE = 32,
    RETROK_QUOTE = 39,
    RETROK_COMMA = 44,
    RETROK_MINUS = 45,
    RETROK_PERIOD = 46,
    RETROK_SLASH = 47,
    // Enumerators without a value count on from the one before, so RETROK_9 is 57. An entry
    // inserted into such a run shifts every later one up to the next explicit number.
    RETROK_0 = 48,
    RETROK_1,
    RETROK_2,
    RETROK_3,
    RETROK_4,
    RETROK_5,
    RETROK_6,
    RETROK_7,
    RETROK_8,
    RETROK_9,
    RETROK_SEMICOLON = 59,
    RETROK_EQUALS = 61,
    RETROK_LEFTBRACKET = 91,
    RETROK_BACKSLASH = 92,
    RETROK_RIGHTBRACKET = 93,
    RETROK_BACKQUOTE = 96,
    // The letters are contiguous from 97 to 122, so a lower-case ASCII letter is its own key code.
    // There are no separate codes for capitals.
    RETROK_a = 97,
    RETROK_b,
    RETROK_c,
    RETROK_d,
    RETROK_e,
    RETROK_f,
    RETROK_g,
    RETROK_h,
    RETROK_i,
    RETROK_j,
    RETROK_k,
    RETROK_l,
    RETROK_m,
    RETROK_n,
    RETROK_o,
    RETROK_p,
    RETROK_q,
    RETROK_r,
    RETROK_s,
    RETROK_t,
    RETROK_u,
    RETROK_v,
    RETROK_w,
    RETROK_x,
    RETROK_y,
    RETROK_z,
    RETROK_DELETE = 127,
    // From here on the codes no longer fit in a byte. The unnumbered entries reach 265 at
    // RETROK_KP9, directly below RETROK_KP_PERIOD at 266.
    RETROK_KP0 = 256,
    RETROK_KP1,
    RETROK_KP2,
    RETROK_KP3,
    RETROK_KP4,
    RETROK_KP5,
    RETROK_KP6,
    RETROK_KP7,
    RETROK_KP8,
    RETROK_KP9,
    RETROK_KP_PERIOD = 266,
    RETROK_KP_DIVIDE = 267,
    RETROK_KP_MULTIPLY = 268,
    RETROK_KP_MINUS = 269,
    RETROK_KP_PLUS = 270,
    RETROK_KP_ENTER = 271,
    RETROK_KP_EQUALS = 272,
    RETROK_UP = 273,
    RETROK_DOWN = 274,
    RETROK_RIGHT = 275,
    RETROK_LEFT = 276,
    RETROK_INSERT = 277,
    RETROK_HOME = 278,
    RETROK_END = 279,
    RETROK_PAGEUP = 280,
    RETROK_PAGEDOWN = 281,
    // The function keys run from 282 to 293; the codes from 294 to 299 have no name here.
    RETROK_F1 = 282,
    RETROK_F2,
    RETROK_F3,
    RETROK_F4,
    RETROK_F5,
    RETROK_F6,
    RETROK_F7,
    RETROK_F8,
    RETROK_F9,
    RETROK_F10,
    RETROK_F11,
    RETROK_F12,
    RETROK_NUMLOCK = 300,
    RETROK_CAPSLOCK = 301,
    RETROK_SCROLLOCK = 302,
    RETROK_RSHIFT = 303,
    RETROK_LSHIFT = 304,
    RETROK_RCTRL = 305,
    RETROK_LCTRL = 306,
    RETROK_RALT = 307,
    RETROK_LALT = 308,
    RETROK_MODE = 313,  // AltGr where the layout makes right Alt one
    RETROK_PRINT = 316,
    RETROK_SYSREQ = 317,
    RETROK_BREAK = 318,
    RETROK_MENU = 319,
    // One past RETROK_MENU, which makes it 320: the number of entries a table indexed by key code
    // needs. It has to stay behind the highest real key.
    RETROK_LAST,
    RETROK_DUMMY = INT_MAX
};

/* Callbacks. */
typedef bool(RETRO_CALLCONV* retro_environment_t)(unsigned cmd, void* data);
// Rows start pitch apart, which can be more than the visible pixels take up, so a reader must step
// by pitch and not by width.
typedef void(RETRO_CALLCONV* retro_video_refresh_t)(const void* data, unsigned width, unsigned height, size_t pitch);
typedef void(RETRO_CALLCONV* retro_audio_sample_t)(int16_t left, int16_t right);
// A frame is one left and one right sample, interleaved: 512 frames are 1024 values of int16_t, or
// 2048 bytes. Passing the number of values instead would make the receiver read twice as far.
typedef size_t(RETRO_CALLCONV* retro_audio_sample_batch_t)(const int16_t* data, size_t frames);
typedef void(RETRO_CALLCONV* retro_input_poll_t)(void);
// All four parameters are unsigned, so the compiler will not catch a wrong order. The signed
// 16-bit result has room for an axis position as well as a button state.
typedef int16_t(RETRO_CALLCONV* retro_input_state_t)(unsigned port, unsigned device, unsigned index, unsigned id);
// The type carries no format attribute, so the compiler does not check the arguments against fmt;
// they must match it as for printf.
typedef void(RETRO_CALLCONV* retro_log_printf_t)(enum retro_log_level level, const char* fmt, ...);
typedef void(RETRO_CALLCONV* retro_keyboard_event_t)(bool down, unsigned keycode, uint32_t character,
                                                     uint16_t key_modifiers);

/* Records. */
struct retro_system_info {
    // The record holds only pointers, so the strings must stay alive after the function that fills
    // it has returned.
    const char* library_name;
    const char* library_version;
    const char* valid_extensions;
    // The two flags share the last pointer-sized slot. With 8-byte pointers they lie at offsets 24
    // and 25, and padding brings the record to 32 bytes.
    bool need_fullpath;
    bool block_extract;
};

struct retro_game_geometry {
    unsigned base_width;
    unsigned base_height;
    unsigned max_width;
    unsigned max_height;
    float aspect_ratio;
};

struct retro_system_timing {
    double fps;
    double sample_rate;
};

struct retro_system_av_info {
    struct retro_game_geometry geometry;
    struct retro_system_timing timing;
};

struct retro_game_info {
    const char* path;
    // A raw block whose length is in size. It may contain zero bytes and need not end with one, so
    // string functions do not apply.
    const void* data;
    size_t size;
    const char* meta;
};

struct retro_variable {
    const char* key;
    const char* value;
};

// Wrapped in a record because an environment command passes a void*, and C does not promise that a
// function pointer survives conversion to one.
struct retro_log_callback {
    retro_log_printf_t log;
};

struct retro_keyboard_callback {
    retro_keyboard_event_t callback;
};

/* An array of these ends with a null description. */
struct retro_input_descriptor {
    // These four fields have the same order and meaning as the arguments of retro_input_state_t.
    // They cannot mark the end of the array, because all zeros is a valid entry: port 0, no
    // device, index 0, id 0.
    unsigned port;
    unsigned device;
    unsigned index;
    unsigned id;
    const char* description;
};

struct retro_controller_description {
    const char* desc;
    // Holds a device number, either a base device or a value made by RETRO_DEVICE_SUBCLASS.
    unsigned id;
};

/* One per port; the array ends with a zeroed entry. */
struct retro_controller_info {
    // This inner array is counted by num_types and needs no end entry, unlike the outer array of
    // ports.
    const struct retro_controller_description* types;
    unsigned num_types;
};

typedef bool(RETRO_CALLCONV* retro_set_eject_state_t)(bool ejected);
typedef bool(RETRO_CALLCONV* retro_get_eject_state_t)(void);
typedef unsigned(RETRO_CALLCONV* retro_get_image_index_t)(void);
typedef bool(RETRO_CALLCONV* retro_set_image_index_t)(unsigned index);
typedef unsigned(RETRO_CALLCONV* retro_get_num_images_t)(void);
typedef bool(RETRO_CALLCONV* retro_replace_image_index_t)(unsigned index, const struct retro_game_info* info);
typedef bool(RETRO_CALLCONV* retro_add_image_index_t)(void);

// The frontend calls through these pointers by position, so reordering two members with the same
// signature would compile and swap their operations.
struct retro_disk_control_callback {
    retro_set_eject_state_t set_eject_state;
    retro_get_eject_state_t get_eject_state;
    retro_get_image_index_t get_image_index;
    retro_set_image_index_t set_image_index;
    retro_get_num_images_t get_num_images;
    retro_replace_image_index_t replace_image_index; /* a null info removes the image */
    retro_add_image_index_t add_image_index;
};

// The null value that ends a list takes up a slot too, so an option can offer at most 127 values.
#define RETRO_NUM_CORE_OPTION_VALUES_MAX 128

struct retro_core_option_value {
    const char* value;
    const char* label; /* null: the frontend shows the value itself */
};

/* Version-1 option definition; a table ends with a null key, a value list with a null value. */
struct retro_core_option_definition {
    const char* key;
    const char* desc;
    const char* info;
    // Stored inside the definition rather than pointed to, so every option takes the full array
    // however few values it has. Slots left out of an initializer are zeroed, which supplies the
    // null value that ends the list.
    struct retro_core_option_value values[RETRO_NUM_CORE_OPTION_VALUES_MAX];
    const char* default_value;
};

// Both members point to the first entry of a table laid out as above, so each table needs its own
// entry with a null key.
struct retro_core_options_intl {
    struct retro_core_option_definition* us;
    struct retro_core_option_definition* local;
};

struct retro_core_option_display {
    const char* key;
    bool visible;
};

typedef bool(RETRO_CALLCONV* retro_midi_input_enabled_t)(void);
typedef bool(RETRO_CALLCONV* retro_midi_output_enabled_t)(void);
// The result tells whether a byte was delivered; every value from 0 to 255 is valid data, so the
// byte itself cannot signal that.
typedef bool(RETRO_CALLCONV* retro_midi_read_t)(uint8_t* byte);
// Counted in microseconds, 32 bits reach a little over 71 minutes.
typedef bool(RETRO_CALLCONV* retro_midi_write_t)(uint8_t byte, uint32_t delta_time_us);
typedef bool(RETRO_CALLCONV* retro_midi_flush_t)(void);

struct retro_midi_interface {
    retro_midi_input_enabled_t input_enabled;
    retro_midi_output_enabled_t output_enabled;
    retro_midi_read_t read;
    retro_midi_write_t write;
    retro_midi_flush_t flush;
};

/* Virtual file system. */
#define RETRO_VFS_FILE_ACCESS_READ (1 << 0)
#define RETRO_VFS_FILE_ACCESS_WRITE (1 << 1)
// The access flags are separate bits: read and write give 1 | 2 = 3, and adding UPDATE_EXISTING
// gives 7, which opens for both without discarding the contents.
#define RETRO_VFS_FILE_ACCESS_READ_WRITE (RETRO_VFS_FILE_ACCESS_READ | RETRO_VFS_FILE_ACCESS_WRITE)
#define RETRO_VFS_FILE_ACCESS_UPDATE_EXISTING (1 << 2) /* keep the existing contents */

// Hints are a separate argument from the mode, and FREQUENT_ACCESS has the same value, 1, as
// ACCESS_READ. Swapping the two arguments of the open function therefore compiles.
#define RETRO_VFS_FILE_ACCESS_HINT_NONE 0
#define RETRO_VFS_FILE_ACCESS_HINT_FREQUENT_ACCESS (1 << 0)

// These match the usual values of SEEK_SET, SEEK_CUR and SEEK_END, but the C standard does not fix
// those, so portable code translates between the two sets.
#define RETRO_VFS_SEEK_POSITION_START 0
#define RETRO_VFS_SEEK_POSITION_CURRENT 1
#define RETRO_VFS_SEEK_POSITION_END 2

// The result is a set of bits: a directory gives 1 | 2 = 3. Test with a mask, since comparing with
// a single constant would miss it.
#define RETRO_VFS_STAT_IS_VALID (1 << 0)
#define RETRO_VFS_STAT_IS_DIRECTORY (1 << 1)
#define RETRO_VFS_STAT_IS_CHARACTER_SPECIAL (1 << 2)

/* Opaque to the core; the frontend defines them. */
struct retro_vfs_file_handle;
// A type of its own, so that passing a directory handle to a file function is a type error instead
// of a crash at run time.
struct retro_vfs_dir_handle;

typedef const char*(RETRO_CALLCONV* retro_vfs_get_path_t)(struct retro_vfs_file_handle* stream);
typedef struct retro_vfs_file_handle*(RETRO_CALLCONV* retro_vfs_open_t)(const char* path, unsigned mode,
                                                                        unsigned hints);
typedef int(RETRO_CALLCONV* retro_vfs_close_t)(struct retro_vfs_file_handle* stream);
typedef int64_t(RETRO_CALLCONV* retro_vfs_size_t)(struct retro_vfs_file_handle* stream);
typedef int64_t(RETRO_CALLCONV* retro_vfs_tell_t)(struct retro_vfs_file_handle* stream);
typedef int64_t(RETRO_CALLCONV* retro_vfs_seek_t)(struct retro_vfs_file_handle* stream, int64_t offset,
                                                  int seek_position);
// The length is unsigned but the result is signed, so that a negative value can report failure.
// Check the sign before converting the result to an unsigned type.
typedef int64_t(RETRO_CALLCONV* retro_vfs_read_t)(struct retro_vfs_file_handle* stream, void* s, uint64_t len);
typedef int64_t(RETRO_CALLCONV* retro_vfs_write_t)(struct retro_vfs_file_handle* stream, const void* s, uint64_t len);
typedef int(RETRO_CALLCONV* retro_vfs_flush_t)(struct retro_vfs_file_handle* stream);
typedef int(RETRO_CALLCONV* retro_vfs_remove_t)(const char* path);
typedef int(RETRO_CALLCONV* retro_vfs_rename_t)(const char* old_path, const char* new_path);
typedef int64_t(RETRO_CALLCONV* retro_vfs_truncate_t)(struct retro_vfs_file_handle* stream, int64_t length);
// The size goes through an int32_t, so the largest it can express is 2147483647 bytes. The file
// functions that work on an open stream use 64 bits instead.
typedef int(RETRO_CALLCONV* retro_vfs_stat_t)(const char* path, int32_t* size);
typedef int(RETRO_CALLCONV* retro_vfs_mkdir_t)(const char* dir); /* 0 made, -2 exists, -1 error */
typedef struct retro_vfs_dir_handle*(RETRO_CALLCONV* retro_vfs_opendir_t)(const char* dir, bool include_hidden);
// Moves to the next entry; the two dirent functions then describe that entry, so this has to
// succeed before either of them is called.
typedef bool(RETRO_CALLCONV* retro_vfs_readdir_t)(struct retro_vfs_dir_handle* dirstream);
typedef const char*(RETRO_CALLCONV* retro_vfs_dirent_get_name_t)(struct retro_vfs_dir_handle* dirstream);
typedef bool(RETRO_CALLCONV* retro_vfs_dirent_is_dir_t)(struct retro_vfs_dir_handle* dirstream);
typedef int(RETRO_CALLCONV* retro_vfs_closedir_t)(struct retro_vfs_dir_handle* dirstream);

// Later versions only append members, which keeps the offsets of earlier ones. A table from an
// older frontend may end early, so the members of a version may be read only after the version has
// been confirmed.
struct retro_vfs_interface {
    /* version 1 */
    retro_vfs_get_path_t get_path;
    retro_vfs_open_t open;
    retro_vfs_close_t close;
    retro_vfs_size_t size;
    retro_vfs_tell_t tell;
    retro_vfs_seek_t seek;
    retro_vfs_read_t read;
    retro_vfs_write_t write;
    retro_vfs_flush_t flush;
    retro_vfs_remove_t remove;
    retro_vfs_rename_t rename;
    /* version 2 */
    retro_vfs_truncate_t truncate;
    /* version 3 */
    retro_vfs_stat_t stat;
    retro_vfs_mkdir_t mkdir;
    retro_vfs_opendir_t opendir;
    retro_vfs_readdir_t readdir;
    retro_vfs_dirent_get_name_t dirent_get_name;
    retro_vfs_dirent_is_dir_t dirent_is_dir;
    retro_vfs_closedir_t closedir;
};

/* The core sets the version it wants; the frontend fills iface and may lower the version. */
struct retro_vfs_interface_info {
    // Both input and output: read it again after the call, because the value the core asked for
    // says nothing about what it was given.
    uint32_t required_interface_version;
    struct retro_vfs_interface* iface;
};

/* Entry points a core exports. */
RETRO_API void retro_set_environment(retro_environment_t);
RETRO_API void retro_set_video_refresh(retro_video_refresh_t);
RETRO_API void retro_set_audio_sample(retro_audio_sample_t);
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t);
RETRO_API void retro_set_input_poll(retro_input_poll_t);
RETRO_API void retro_set_input_state(retro_input_state_t);
RETRO_API void retro_init(void);
RETRO_API void retro_deinit(void);
RETRO_API unsigned retro_api_version(void);
RETRO_API void retro_get_system_info(struct retro_system_info* info);
RETRO_API void retro_get_system_av_info(struct retro_system_av_info* info);
RETRO_API void retro_set_controller_port_device(unsigned port, unsigned device);
RETRO_API void retro_reset(void);
RETRO_API void retro_run(void);
// Gives the size of the buffer to allocate before retro_serialize is called with it.
RETRO_API size_t retro_serialize_size(void);
RETRO_API bool retro_serialize(void* data, size_t size);
RETRO_API bool retro_unserialize(const void* data, size_t size);
RETRO_API void retro_cheat_reset(void);
RETRO_API void retro_cheat_set(unsigned index, bool enabled, const char* code);
RETRO_API bool retro_load_game(const struct retro_game_info* game);
RETRO_API bool retro_load_game_special(unsigned game_type, const struct retro_game_info* info, size_t num_info);
RETRO_API void retro_unload_game(void);
RETRO_API unsigned retro_get_region(void);
RETRO_API void* retro_get_memory_data(unsigned id);
RETRO_API size_t retro_get_memory_size(unsigned id);

#ifdef __cplusplus
}
#endif

/* Layout checks: a frontend built elsewhere reads these records by offset. */
#ifdef __cplusplus
#define RETRO_LAYOUT_CHECK(cond) static_assert(cond, #cond)
// C++11 and C11 spell the assertion and the alignment operator differently; these macros let one
// list of checks serve both languages.
#define RETRO_ALIGNOF(type) alignof(type)
#else
#define RETRO_LAYOUT_CHECK(cond) _Static_assert(cond, #cond)
#define RETRO_ALIGNOF(type) _Alignof(type)
#endif

// The three helper macros are undefined again after the checks, so they do not leak into the files
// that include this header.
#define RETRO_PTR_BYTES sizeof(void*)
RETRO_LAYOUT_CHECK(sizeof(bool) == 1);
RETRO_LAYOUT_CHECK(sizeof(unsigned) == 4);
// Enum widths are up to the compiler; the INT_MAX members above are what makes this and the next
// check hold.
RETRO_LAYOUT_CHECK(sizeof(enum retro_log_level) == 4);
RETRO_LAYOUT_CHECK(sizeof(enum retro_pixel_format) == 4);
RETRO_LAYOUT_CHECK(sizeof(size_t) == RETRO_PTR_BYTES);
RETRO_LAYOUT_CHECK(sizeof(struct retro_system_info) == 3 * RETRO_PTR_BYTES + RETRO_PTR_BYTES);
RETRO_LAYOUT_CHECK(offsetof(struct retro_system_info, need_fullpath) == 3 * RETRO_PTR_BYTES);
RETRO_LAYOUT_CHECK(offsetof(struct retro_system_info, block_extract) == 3 * RETRO_PTR_BYTES + 1);
RETRO_LAYOUT_CHECK(sizeof(struct retro_game_geometry) == 20);
RETRO_LAYOUT_CHECK(sizeof(struct retro_system_timing) == 16);
// The geometry ends at byte 20. Where a double is aligned to 8 bytes, 4 bytes of padding move the
// timing to 24; where it is aligned to 4, it follows directly.
RETRO_LAYOUT_CHECK(offsetof(struct retro_system_av_info, timing) == (RETRO_ALIGNOF(double) == 8 ? 24 : 20));
RETRO_LAYOUT_CHECK(sizeof(struct retro_game_info) == 4 * RETRO_PTR_BYTES);
RETRO_LAYOUT_CHECK(offsetof(struct retro_game_info, size) == 2 * RETRO_PTR_BYTES);
RETRO_LAYOUT_CHECK(sizeof(struct retro_variable) == 2 * RETRO_PTR_BYTES);
// Four unsigned fields take 16 bytes, which already suits either pointer size, so the pointer adds
// 4 or 8 without padding.
RETRO_LAYOUT_CHECK(sizeof(struct retro_input_descriptor) == (RETRO_PTR_BYTES == 4 ? 20 : 24));
RETRO_LAYOUT_CHECK(offsetof(struct retro_input_descriptor, description) == 16);
RETRO_LAYOUT_CHECK(sizeof(struct retro_controller_description) == 2 * RETRO_PTR_BYTES);
RETRO_LAYOUT_CHECK(sizeof(struct retro_controller_info) == 2 * RETRO_PTR_BYTES);
RETRO_LAYOUT_CHECK(sizeof(struct retro_disk_control_callback) == 7 * RETRO_PTR_BYTES);
RETRO_LAYOUT_CHECK(sizeof(struct retro_core_option_value) == 2 * RETRO_PTR_BYTES);
// Three pointers, 128 pairs and the default value make 3 + 256 + 1 = 260 pointers: 1040 bytes at 4
// each, 2080 at 8 each.
RETRO_LAYOUT_CHECK(sizeof(struct retro_core_option_definition) == (RETRO_PTR_BYTES == 4 ? 1040 : 2080));
RETRO_LAYOUT_CHECK(offsetof(struct retro_core_option_definition, default_value) == 259 * RETRO_PTR_BYTES);
RETRO_LAYOUT_CHECK(sizeof(struct retro_core_options_intl) == 2 * RETRO_PTR_BYTES);
RETRO_LAYOUT_CHECK(sizeof(struct retro_core_option_display) == 2 * RETRO_PTR_BYTES);
RETRO_LAYOUT_CHECK(sizeof(struct retro_midi_interface) == 5 * RETRO_PTR_BYTES);
RETRO_LAYOUT_CHECK(sizeof(struct retro_vfs_interface_info) == 2 * RETRO_PTR_BYTES);
// The version takes only 4 bytes; with 8-byte pointers, 4 more bytes of padding precede iface.
RETRO_LAYOUT_CHECK(offsetof(struct retro_vfs_interface_info, iface) == RETRO_PTR_BYTES);
// Version 1 has eleven functions, so version 2 starts at slot 11 and version 3 at slot 12; its
// seven functions bring the total to 19.
RETRO_LAYOUT_CHECK(offsetof(struct retro_vfs_interface, truncate) == 11 * RETRO_PTR_BYTES);
RETRO_LAYOUT_CHECK(offsetof(struct retro_vfs_interface, stat) == 12 * RETRO_PTR_BYTES);
RETRO_LAYOUT_CHECK(sizeof(struct retro_vfs_interface) == 19 * RETRO_PTR_BYTES);
#undef RETRO_PTR_BYTES
#undef RETRO_LAYOUT_CHECK
#undef RETRO_ALIGNOF

#endif
