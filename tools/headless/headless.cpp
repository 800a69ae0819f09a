// karvel-headless: a frontend without a window. It loads the core library as any frontend
// does, answers its environment commands, feeds it scripted input, and keeps what comes out:
// the last picture (PNG), pictures every K frames, and all the sound (WAV).
#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <setjmp.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "frontend/text_screen.h"
#include "frontend/tool_memory.h"
#include "platform/virezedo.h"
#include "posix_vfs.h"

#ifndef KARVEL_CORE_PATH
// The fallback when the build defines no path. KARVEL_CORE in the environment replaces it and
// --core replaces both. It holds no slash, so parse_arguments leaves it as it is and dlopen
// searches the loader's library paths for it.
#define KARVEL_CORE_PATH "karvel_qel_virezedo.so"
#endif

namespace {

// A key written without a sign is released this many frames after its press: "5:a" goes down
// before frame 5 and up before frame 8. Only the press frame is checked against --frames, so a
// release may lie past the last frame.
const int kDefaultKeyHoldFrames = 3;
// With this default "10:0:a" reads as pressed in frames 10, 11 and 12 and as released from frame
// 13 on.
const int kDefaultButtonHoldFrames = 3;
// The size of the per-port arrays in Frontend. script_port refuses higher numbers, input_state
// answers 0 for them and main assigns no device to them, so these bounds have to move together
// with this value.
const unsigned kMaxPorts = 8;
// Ports a core has when it declares none.
const unsigned kDefaultPorts = 2;
// The core's timing option: headless runs are paced by the frontend unless --realtime is given.
const char* const kTimingOption = "karvel_qel_core_timing";
// Answered by option_value only if the core lists this word among the option's values and neither
// --set nor --realtime decides otherwise.
const char* const kFrontendTiming = "external";
// The core's switch that ends the machine with its program, and what the tool answers with it on.
const char* const kExitOnEndOption = "karvel_qel_exit_on_program_end";
// Returned only while kExitOnEndOption reads "true"; without it the same ending gives status 0. A
// guest program may itself exit with 124, so the status alone does not tell the two apart, but the
// "ended=" field of the summary does.
const int kStatusFramesRanOut = 124;  // --frames ran out before the program ended
const int kStatusMachineStopped = 125;  // the machine stopped on an error or the stop key
// The variable through which the core takes a fixed start for its clock (it registers none).
const char* const kClockStartKey = "karvel_qel_clock_start";

// ---- The core's entry points, looked up by name.

struct Core {
  // The handle from dlopen. The function pointers below point into this library and are usable
  // until dlclose is called on it.
  void* library = nullptr;
  void (*set_environment)(retro_environment_t) = nullptr;
  void (*set_video_refresh)(retro_video_refresh_t) = nullptr;
  void (*set_audio_sample)(retro_audio_sample_t) = nullptr;
  void (*set_audio_sample_batch)(retro_audio_sample_batch_t) = nullptr;
  void (*set_input_poll)(retro_input_poll_t) = nullptr;
  void (*set_input_state)(retro_input_state_t) = nullptr;
  void (*init)(void) = nullptr;
  void (*deinit)(void) = nullptr;
  unsigned (*api_version)(void) = nullptr;
  void (*get_system_info)(retro_system_info*) = nullptr;
  void (*get_system_av_info)(retro_system_av_info*) = nullptr;
  void (*set_controller_port_device)(unsigned, unsigned) = nullptr;
  void (*run)(void) = nullptr;
  bool (*load_game)(const retro_game_info*) = nullptr;
  void (*unload_game)(void) = nullptr;
  // Callers ask for the data first and for the size only when the pointer is not null. Both calls
  // take the same id, one of the KARVEL_MEMORY values.
  void* (*get_memory_data)(unsigned) = nullptr;
  size_t (*get_memory_size)(unsigned) = nullptr;
};

// F is deduced from the field passed in, so the field's declaration is the only place that states
// the signature. dlsym returns an untyped address, and neither the compiler nor the loader notices
// when the two differ.
template <typename F>
bool bind(void* library, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(library, name));
  if (!fn) std::fprintf(stderr, "karvel-headless: the core lacks %s\n", name);
  return fn != nullptr;
}

bool load_core(const std::string& path, Core& core) {
  // RTLD_NOW resolves the library's undefined functions here, so a missing one is reported as a
  // load failure instead of ending the tool in the middle of a run. RTLD_LOCAL keeps the core's
  // symbols out of the lookup for libraries loaded later.
  core.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!core.library) {
    std::fprintf(stderr, "karvel-headless: cannot load %s: %s\n", path.c_str(), dlerror());
    return false;
  }
  void* l = core.library;
  // The single & is deliberate in effect: unlike && it evaluates each bind, so one start prints
  // the names of all missing entry points, and the result is still false if one of them failed.
  return bind(l, "retro_set_environment", core.set_environment) &
         bind(l, "retro_set_video_refresh", core.set_video_refresh) &
         bind(l, "retro_set_audio_sample", core.set_audio_sample) &
         bind(l, "retro_set_audio_sample_batch", core.set_audio_sample_batch) &
         bind(l, "retro_set_input_poll", core.set_input_poll) &
         bind(l, "retro_set_input_state", core.set_input_state) &
         bind(l, "retro_init", core.init) & bind(l, "retro_deinit", core.deinit) &
         bind(l, "retro_api_version", core.api_version) &
         bind(l, "retro_get_system_info", core.get_system_info) &
         bind(l, "retro_get_system_av_info", core.get_system_av_info) &
         bind(l, "retro_set_controller_port_device", core.set_controller_port_device) &
         bind(l, "retro_run", core.run) & bind(l, "retro_load_game", core.load_game) &
         bind(l, "retro_unload_game", core.unload_game) &
         bind(l, "retro_get_memory_data", core.get_memory_data) &
         bind(l, "retro_get_memory_size", core.get_memory_size);
}

// ---- Command line and scripted events.

struct OptionChange {
  // -1 stands for a value set before the core starts; main copies those into fe.chosen. Other
  // values are matched by equality in apply_script.
  long frame;
  std::string key;
  std::string value;
};

// One press or release. The events stay in the order they were parsed and are not sorted by frame;
// apply_script walks the whole list for each frame. Within one frame the list order is therefore
// the order the core sees, which parse_type relies on to put Shift down before its key.
struct KeyEvent {
  long frame;
  unsigned code;
  bool down;
};

// A change of state, not a pulse: the button keeps the state in fe.buttons until another event for
// the same port and id changes it. parse_joypad adds press and release as a pair.
struct ButtonEvent {
  long frame;
  unsigned port;
  unsigned id;
  bool down;
};

// The stick stays at this value until a later event for the same port, index and axis, so a script
// centres it by giving 0. The parser has already limited the value to the 16-bit range that
// input_state returns.
struct AnalogEvent {
  long frame;
  unsigned port;
  unsigned index;
  unsigned axis;
  int value;
};

// Motion counts for its one frame, while the buttons stay as set until another event changes them.
// Several events in one frame add up their motion, and the last one that names buttons wins.
struct MouseEvent {
  long frame;
  int dx;
  int dy;
  int buttons;  // -1: unchanged
};

// A disk-control step: open or close the tray, choose an image, or list one more.
struct DiskEvent {
  // The kind decides which other fields mean something: index belongs to kIndex and path to kAdd.
  // The parser fills the unused ones with 0 and an empty string.
  enum Kind { kEject, kInsert, kIndex, kAdd } kind;
  long frame;
  unsigned index;
  std::string path;
};

// Filled by parse_arguments. After that, only prepare_directories fills in missing folders and
// main changes two flags for the help output.
struct Settings {
  std::string core_path;
  std::string content;
  long frames = 60;
  std::string png;
  // 0 means no pictures along the way; the option itself accepts only 1 or more, so run_frames can
  // use it as a divisor once it has tested it for 0.
  long png_every = 0;
  std::string png_dir;
  std::string wav;
  std::string text;
  std::string console;  // "-" for standard output
  std::string clock;    // the machine's clock starts here when set
  bool vfs = false;
  bool verbose = false;
  bool quiet = false;
  bool keep_temp = false;
  bool realtime = false;
  bool help = false;
  // The environment callback hands the core c_str() pointers into these strings, so they must not
  // change once the core has its callback. prepare_directories fills the empty ones before the
  // core is loaded.
  std::string system_dir, save_dir, content_dir;
  // Holds only the ports named by --port. For the others main picks the joypad on ports 0 and 1
  // and the keyboard from port 2 on.
  std::map<unsigned, unsigned> port_devices;
  // Holds both kinds of --set: those for the start, with frame -1, and those for a later frame.
  // check_against_core tests both kinds before the first frame runs.
  std::vector<OptionChange> options;
  std::vector<KeyEvent> keys;
  std::vector<ButtonEvent> buttons;
  std::vector<AnalogEvent> analogs;
  std::vector<MouseEvent> mice;
  std::vector<DiskEvent> disks;
  // Every frame the script names and where, checked against --frames once all is read.
  std::vector<std::pair<long, std::string>> script_frames;
  // Ports the script names, checked against the ports the core declares.
  std::vector<std::pair<unsigned, std::string>> script_ports;
};

struct NamedCode {
  const char* name;
  unsigned code;
};

// Names must be in lower case here, because the user's text is lowered before it is compared.
// Letters, digits, f1 to f12 and kp0 to kp9 have no rows, since parse_key works them out before it
// looks at this table.
const NamedCode kKeyNames[] = {
    {"backspace", RETROK_BACKSPACE}, {"tab", RETROK_TAB}, {"enter", RETROK_RETURN},
    {"return", RETROK_RETURN}, {"pause", RETROK_PAUSE}, {"esc", RETROK_ESCAPE},
    {"escape", RETROK_ESCAPE}, {"space", RETROK_SPACE}, {"quote", RETROK_QUOTE},
    {"comma", RETROK_COMMA}, {"minus", RETROK_MINUS}, {"period", RETROK_PERIOD},
    {"slash", RETROK_SLASH}, {"semicolon", RETROK_SEMICOLON}, {"equals", RETROK_EQUALS},
    {"leftbracket", RETROK_LEFTBRACKET}, {"backslash", RETROK_BACKSLASH},
    {"rightbracket", RETROK_RIGHTBRACKET}, {"backquote", RETROK_BACKQUOTE},
    {"grave", RETROK_BACKQUOTE}, {"delete", RETROK_DELETE}, {"kp_period", RETROK_KP_PERIOD},
    {"kp_divide", RETROK_KP_DIVIDE}, {"kp_multiply", RETROK_KP_MULTIPLY},
    {"kp_minus", RETROK_KP_MINUS}, {"kp_plus", RETROK_KP_PLUS}, {"kp_enter", RETROK_KP_ENTER},
    {"kp_equals", RETROK_KP_EQUALS}, {"up", RETROK_UP}, {"down", RETROK_DOWN},
    {"right", RETROK_RIGHT}, {"left", RETROK_LEFT}, {"insert", RETROK_INSERT},
    {"home", RETROK_HOME}, {"end", RETROK_END}, {"pageup", RETROK_PAGEUP},
    {"pagedown", RETROK_PAGEDOWN}, {"numlock", RETROK_NUMLOCK}, {"capslock", RETROK_CAPSLOCK},
    {"scrolllock", RETROK_SCROLLOCK}, {"rshift", RETROK_RSHIFT}, {"lshift", RETROK_LSHIFT},
    {"shift", RETROK_LSHIFT}, {"rctrl", RETROK_RCTRL}, {"lctrl", RETROK_LCTRL},
    {"ctrl", RETROK_LCTRL}, {"ralt", RETROK_RALT}, {"lalt", RETROK_LALT}, {"alt", RETROK_LALT},
    {"altgr", RETROK_MODE},
    {"print", RETROK_PRINT}, {"sysreq", RETROK_SYSREQ}, {"break", RETROK_BREAK},
    {"menu", RETROK_MENU},
};

const NamedCode kButtonNames[] = {
    {"b", RETRO_DEVICE_ID_JOYPAD_B}, {"y", RETRO_DEVICE_ID_JOYPAD_Y},
    {"select", RETRO_DEVICE_ID_JOYPAD_SELECT}, {"start", RETRO_DEVICE_ID_JOYPAD_START},
    {"up", RETRO_DEVICE_ID_JOYPAD_UP}, {"down", RETRO_DEVICE_ID_JOYPAD_DOWN},
    {"left", RETRO_DEVICE_ID_JOYPAD_LEFT}, {"right", RETRO_DEVICE_ID_JOYPAD_RIGHT},
    {"a", RETRO_DEVICE_ID_JOYPAD_A}, {"x", RETRO_DEVICE_ID_JOYPAD_X},
    {"l", RETRO_DEVICE_ID_JOYPAD_L}, {"r", RETRO_DEVICE_ID_JOYPAD_R},
    {"l2", RETRO_DEVICE_ID_JOYPAD_L2}, {"r2", RETRO_DEVICE_ID_JOYPAD_R2},
    {"l3", RETRO_DEVICE_ID_JOYPAD_L3}, {"r3", RETRO_DEVICE_ID_JOYPAD_R3},
};

// The joystick entry carries a subclass number on top of the analog device. The core is given the
// full number by main, while input_state masks the subclass off, so a joystick reads the same
// state that --analog sets.
const NamedCode kDeviceNames[] = {
    {"none", RETRO_DEVICE_NONE}, {"joypad", RETRO_DEVICE_JOYPAD}, {"mouse", RETRO_DEVICE_MOUSE},
    {"keyboard", RETRO_DEVICE_KEYBOARD}, {"analog", RETRO_DEVICE_ANALOG},
    {"joystick", RETRO_DEVICE_SUBCLASS(RETRO_DEVICE_ANALOG, 1)},
};

[[noreturn]] void usage_error(const std::string& what) {
  std::fprintf(stderr, "karvel-headless: %s (see --help)\n", what.c_str());
  std::exit(2);
}

// A command line that reads well but asks for what cannot be done.
[[noreturn]] void refuse(const std::string& what) {
  // Also called from check_against_core, when the temporary folder may already exist. std::exit
  // runs the handler that removes it, which _exit would skip.
  std::fprintf(stderr, "karvel-headless: %s\n", what.c_str());
  std::exit(2);
}

// Every path the command line names means the folder the tool was started in: the core moves
// the working folder to the content's once it loads, and a relative name would land there.
std::string from_start(const std::string& path) {
  // An empty path stays empty, because the rest of the tool reads that as "option not given".
  if (path.empty() || path[0] == '/') return path;
  // Worked out once, on the first relative path, and kept. This has to happen before the core
  // loads its content; the calls come from the argument parsing, which is done by then. Started in
  // /work, "out.png" becomes "/work/out.png".
  static const std::string start = [] {
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" : std::string();
  }();
  return start + path;
}

// The options whose value is a path; a new one is a new row.
struct PathOption {
  const char* name;
  std::string Settings::*field;
};
// parse_arguments looks here before it enters its chain of comparisons. Options that mix a path
// with something else, such as --png-every, --console and --disk, are handled in that chain
// instead.
const PathOption kPathOptions[] = {
    {"--png", &Settings::png},          {"--wav", &Settings::wav},
    {"--text", &Settings::text},        {"--system-dir", &Settings::system_dir},
    {"--save-dir", &Settings::save_dir}, {"--content-dir", &Settings::content_dir},
};

// Keeps empty parts: "5:0:a:" gives four parts, the last one empty, which then fails as a missing
// number instead of being ignored. Empty text gives one empty part, so the list parsers skip empty
// items themselves.
std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type end = text.find(by, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

long parse_number(const std::string& text, const std::string& context) {
  if (text.empty()) usage_error("missing number in " + context);
  char* end = nullptr;
  // strtol reports overflow only through errno and does not clear it on success, so a value left
  // from an earlier call would make a good number look bad.
  errno = 0;
  // Base 0 lets the prefix choose the base: "0x10" is 16, and "010" is read as octal, so it is 8.
  // The test of *end below refuses trailing text such as "12a".
  const long value = std::strtol(text.c_str(), &end, 0);
  if (errno || *end) usage_error("bad number \"" + text + "\" in " + context);
  return value;
}

long parse_frame(const std::string& text, const std::string& context) {
  const long frame = parse_number(text, context);
  if (frame < 0) usage_error("negative frame in " + context);
  return frame;
}

// A frame of the script: kept to be checked against --frames, which may come later.
long script_frame(Settings& s, const std::string& text, const std::string& context) {
  const long frame = parse_frame(text, context);
  s.script_frames.push_back({frame, context});
  return frame;
}

unsigned script_port(Settings& s, const std::string& text, const std::string& context) {
  const long port = parse_number(text, context);
  // This bound protects the arrays indexed by port. Whether the core really has the port is known
  // only after it has registered its controllers, so the pair is also kept for check_against_core.
  if (port < 0 || port >= static_cast<long>(kMaxPorts)) usage_error("port out of range in " + context);
  s.script_ports.push_back({static_cast<unsigned>(port), context});
  return static_cast<unsigned>(port);
}

// The key codes a frontend sends (those of the key code list).
bool known_key_code(unsigned code) {
  // Inclusive pairs of first and last code. One pair covers several neighbouring keys where the
  // codes run on without a gap, for example comma to 9, which takes in minus, period, slash and
  // the digits.
  static const unsigned kRanges[][2] = {
      {RETROK_BACKSPACE, RETROK_TAB}, {RETROK_RETURN, RETROK_RETURN}, {RETROK_PAUSE, RETROK_PAUSE},
      {RETROK_ESCAPE, RETROK_ESCAPE}, {RETROK_SPACE, RETROK_SPACE}, {RETROK_QUOTE, RETROK_QUOTE},
      {RETROK_COMMA, RETROK_9}, {RETROK_SEMICOLON, RETROK_SEMICOLON}, {RETROK_EQUALS, RETROK_EQUALS},
      {RETROK_LEFTBRACKET, RETROK_RIGHTBRACKET}, {RETROK_BACKQUOTE, RETROK_z}, {RETROK_DELETE, RETROK_DELETE},
      {RETROK_KP0, RETROK_F12}, {RETROK_NUMLOCK, RETROK_LALT}, {RETROK_MODE, RETROK_MODE},
      {RETROK_PRINT, RETROK_MENU},
  };
  for (const auto& range : kRanges)
    if (code >= range[0] && code <= range[1]) return true;
  return false;
}

// Looks the name up without regard to case and otherwise accepts a number. A number is returned
// without comparing it to the table, so callers that use the result as an index must check its
// range. A leading minus is not a digit, so "-1" ends as an unknown name.
template <size_t N>
unsigned parse_named(const NamedCode (&table)[N], const std::string& text, const std::string& context) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const NamedCode& entry : table)
    if (lower == entry.name) return entry.code;
  if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0])))
    return static_cast<unsigned>(parse_number(text, context));
  usage_error("unknown name \"" + text + "\" in " + context);
}

unsigned parse_key(const std::string& text, const std::string& context) {
  // A single letter or digit is its own key code, so "5" means the digit key and not key code 5.
  // "A" and "a" both give the plain key; Shift has to be scripted as a key of its own.
  if (text.size() == 1) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return static_cast<unsigned>(c);
  }
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.size() >= 2 && lower[0] == 'f' && std::isdigit(static_cast<unsigned char>(lower[1]))) {
    const long n = parse_number(lower.substr(1), context);
    // "f5" gives RETROK_F1 + 4. A number outside 1 to 12 falls through to the table, has no row
    // there and is refused as an unknown name.
    if (n >= 1 && n <= 12) return static_cast<unsigned>(RETROK_F1 + n - 1);
  }
  if (lower.size() == 3 && lower.compare(0, 2, "kp") == 0 && std::isdigit(static_cast<unsigned char>(lower[2])))
    return static_cast<unsigned>(RETROK_KP0 + (lower[2] - '0'));
  const unsigned code = parse_named(kKeyNames, text, context);
  // parse_named lets any number through, so a numeric code is tested here against the codes a
  // frontend can send.
  if (!known_key_code(code)) usage_error("unknown key code " + text + " in " + context);
  return code;
}

void parse_keys(const std::string& list, Settings& s) {
  for (const std::string& item : split(list, ',')) {
    if (item.empty()) continue;
    const std::string::size_type colon = item.find(':');
    if (colon == std::string::npos) usage_error("--keys entry \"" + item + "\" needs frame:key");
    const long frame = script_frame(s, item.substr(0, colon), "--keys " + item);
    std::string key = item.substr(colon + 1);
    // A sign counts as a prefix only if something follows it. "10:+shift,12:a,20:-shift" holds
    // Shift from frame 10 through frame 19 while the A key is pressed at 12 and released at 15.
    if (key.size() > 1 && (key[0] == '+' || key[0] == '-')) {
      s.keys.push_back({frame, parse_key(key.substr(1), "--keys " + item), key[0] == '+'});
    } else {
      const unsigned code = parse_key(key, "--keys " + item);
      s.keys.push_back({frame, code, true});
      s.keys.push_back({frame + kDefaultKeyHoldFrames, code, false});
    }
  }
}

// US layout: the unshifted key of each shifted character.
const char kShifted[] = "!1@2#3$4%5^6&7*8(9)0_-+={[}]|\\:;\"'<,>.?/~`";

// Types TEXT from FRAME on: one key every two frames, "\n" for Enter, shift where needed.
void parse_type(const std::string& text, Settings& s) {
  // Only the first colon separates, so the typed text may hold colons of its own.
  const std::string::size_type colon = text.find(':');
  if (colon == std::string::npos) usage_error("--type needs FRAME:TEXT");
  // Only the first frame goes into the list checked against --frames. Ten unshifted characters
  // from frame 100 take up frames 100 to 119, and those past the end of the run are simply not
  // typed.
  long frame = script_frame(s, text.substr(0, colon), "--type " + text);
  const std::string body = text.substr(colon + 1);
  for (std::string::size_type i = 0; i < body.size(); ++i) {
    char c = body[i];
    // The two characters backslash and n become Enter. A backslash before anything else types
    // itself.
    if (c == '\\' && i + 1 < body.size() && body[i + 1] == 'n') {
      c = '\n';
      ++i;
    }
    unsigned code = 0;
    bool shift = false;
    // The order of these tests matters. kShifted holds pairs, the shifted character followed by
    // its plain key, so a plain key found there would yield its neighbour. Letters, digits and
    // plain punctuation are therefore taken first. What is left, such as "!", is found at the
    // start of its pair and gives the next character, here "1", with Shift.
    if (c == '\n') code = RETROK_RETURN;
    else if (c >= 'a' && c <= 'z') code = static_cast<unsigned>(c);
    else if (c >= 'A' && c <= 'Z') code = static_cast<unsigned>(c - 'A' + 'a'), shift = true;
    else if (c >= '0' && c <= '9') code = static_cast<unsigned>(c);
    else if (std::strchr(" -=[]\\;',./`", c)) code = static_cast<unsigned>(c);
    else if (const char* p = std::strchr(kShifted, c)) code = static_cast<unsigned>(p[1]), shift = true;
    if (!code || !c) usage_error(std::string("--type cannot type \"") + c + "\"");
    // Shift goes down before the key and comes up after it, both through list order within one
    // frame. The key is down for one frame and the next press comes a frame after the release, so
    // a doubled letter reaches the core as two separate presses.
    if (shift) s.keys.push_back({frame, RETROK_LSHIFT, true});
    s.keys.push_back({frame, code, true});
    s.keys.push_back({frame + 1, code, false});
    if (shift) s.keys.push_back({frame + 1, RETROK_LSHIFT, false});
    frame += 2;
  }
}

void parse_joypad(const std::string& list, Settings& s) {
  for (const std::string& item : split(list, ',')) {
    if (item.empty()) continue;
    const std::vector<std::string> f = split(item, ':');
    if (f.size() < 3 || f.size() > 4) usage_error("--joypad entry \"" + item + "\" needs frame:port:button[:frames]");
    const long frame = script_frame(s, f[0], "--joypad " + item);
    const unsigned port = script_port(s, f[1], "--joypad " + item);
    const unsigned id = parse_named(kButtonNames, f[2], "--joypad " + item);
    // parse_named accepts any number, and the id later indexes the 16 entries that fe.buttons has
    // for each port.
    if (id > RETRO_DEVICE_ID_JOYPAD_R3) usage_error("button out of range in --joypad " + item);
    const long hold = f.size() == 4 ? parse_number(f[3], "--joypad " + item) : kDefaultButtonHoldFrames;
    if (hold < 1) usage_error("hold time below one frame in --joypad " + item);
    s.buttons.push_back({frame, port, id, true});
    // The release event falls on the first frame without the button: pressed at 10 with a hold of
    // 5, it reads as down in frames 10 to 14.
    s.buttons.push_back({frame + hold, port, id, false});
  }
}

void parse_analog(const std::string& list, Settings& s) {
  for (const std::string& item : split(list, ',')) {
    if (item.empty()) continue;
    const std::vector<std::string> f = split(item, ':');
    if (f.size() != 5) usage_error("--analog entry \"" + item + "\" needs frame:port:index:axis:value");
    const std::string ctx = "--analog " + item;
    const long frame = script_frame(s, f[0], ctx);
    const unsigned port = script_port(s, f[1], ctx);
    static const NamedCode kIndexes[] = {{"left", 0}, {"right", 1}};
    static const NamedCode kAxes[] = {{"x", 0}, {"y", 1}};
    const unsigned index = parse_named(kIndexes, f[2], ctx);
    const unsigned axis = parse_named(kAxes, f[3], ctx);
    const long value = parse_number(f[4], ctx);
    // Names give 0 or 1, but a number typed in their place could be anything, and both values
    // index the 2 by 2 array in fe.analog.
    if (index > 1 || axis > 1) usage_error("index or axis out of range in " + ctx);
    if (value < -32768 || value > 32767) usage_error("value out of range in " + ctx);
    s.analogs.push_back({frame, port, index, axis, static_cast<int>(value)});
  }
}

void parse_mouse(const std::string& list, Settings& s) {
  for (const std::string& item : split(list, ',')) {
    if (item.empty()) continue;
    const std::vector<std::string> f = split(item, ':');
    if (f.size() < 3 || f.size() > 4) usage_error("--mouse entry \"" + item + "\" needs frame:dx:dy[:buttons]");
    const std::string ctx = "--mouse " + item;
    const long dx = parse_number(f[1], ctx), dy = parse_number(f[2], ctx);
    if (dx < -32768 || dx > 32767 || dy < -32768 || dy > 32767) usage_error("motion out of range in " + ctx);
    // Leaving the field out gives -1, which apply_script takes as "leave the buttons alone". An
    // explicit 0 releases them.
    const int buttons = f.size() == 4 ? static_cast<int>(parse_number(f[3], ctx)) : -1;
    s.mice.push_back({script_frame(s, f[0], ctx), static_cast<int>(dx), static_cast<int>(dy), buttons});
  }
}

void parse_disk(const std::string& list, Settings& s) {
  for (const std::string& item : split(list, ',')) {
    if (item.empty()) continue;
    const std::string ctx = "--disk " + item;
    // The list has already been cut at its commas and only the first colon separates here. A path
    // in add=PATH can therefore hold colons but no commas.
    const std::string::size_type colon = item.find(':');
    if (colon == std::string::npos) usage_error(ctx + " needs FRAME:eject|insert|index=N|add=PATH");
    const long frame = script_frame(s, item.substr(0, colon), ctx);
    const std::string step = item.substr(colon + 1);
    if (step == "eject") s.disks.push_back({DiskEvent::kEject, frame, 0, ""});
    else if (step == "insert") s.disks.push_back({DiskEvent::kInsert, frame, 0, ""});
    else if (step.compare(0, 6, "index=") == 0) {
      const long index = parse_number(step.substr(6), ctx);
      if (index < 0) usage_error("negative index in " + ctx);
      s.disks.push_back({DiskEvent::kIndex, frame, static_cast<unsigned>(index), ""});
    } else if (step.compare(0, 4, "add=") == 0 && step.size() > 4) {
      // Made absolute now, while the working folder is still the one the user typed the path in.
      s.disks.push_back({DiskEvent::kAdd, frame, 0, from_start(step.substr(4))});
    } else {
      usage_error("unknown disk step \"" + step + "\" in " + ctx);
    }
  }
}

void parse_set(const std::string& text, Settings& s) {
  std::string rest = text;
  long frame = -1;  // before the core starts
  const std::string::size_type colon = rest.find(':');
  const std::string::size_type equals = rest.find('=');
  if (equals == std::string::npos) usage_error("--set " + text + " needs key=value");
  // A colon marks a frame only if it stands before the first equals sign. "120:key=a:b" sets key
  // to "a:b" at frame 120, while "key=a:b" sets the same value from the start.
  if (colon != std::string::npos && colon < equals) {
    frame = script_frame(s, rest.substr(0, colon), "--set " + text);
    rest = rest.substr(colon + 1);
  }
  const std::string::size_type eq = rest.find('=');
  if (eq == 0) usage_error("--set " + text + " has no key");
  s.options.push_back({frame, rest.substr(0, eq), rest.substr(eq + 1)});
}

void print_help() {
  // This is one format string. Its five placeholders take the arguments at the end in order: key
  // hold, button hold, option name, then the two statuses. Text added here must keep that order
  // and write a percent sign twice.
  std::printf(
      "usage: karvel-headless [options] [CONTENT]\n"
      "Runs the core without a window. Frames count from 0 (the first retro_run).\n"
      "  --core PATH            core library (default: the one built beside this tool)\n"
      "  --frames N             frames to run (default 60); stops early when the core shuts down.\n"
      "                         A frame is a picture of the emulated adapter: 60 are 0.86 emulated\n"
      "                         seconds in the 70 Hz text mode, one in a 60 Hz mode (or --realtime)\n"
      "  --set [FRAME:]KEY=VAL  core option value, from the start or from that frame on\n"
      "  --png FILE             the last frame drawn as PNG (without any frame, FILE is removed)\n"
      "  --png-every K DIR      the picture after every K-th frame as DIR/frame-NNNNNN.png\n"
      "  --wav FILE             all sound as 16-bit stereo WAV\n"
      "  --text FILE            the text screen at exit as UTF-8 (empty in graphics modes)\n"
      "  --console FILE         every character written through DOS's console and the BIOS\n"
      "                         teletype, as UTF-8, a line per line, as the frames run (- for\n"
      "                         standard output); scrolled-away lines included\n"
      "  --clock YYYY-MM-DDTHH:MM:SS\n"
      "                         start the machine's clock (BIOS ticks, CMOS clock, DOS date and\n"
      "                         time, new files' times) there instead of at the host's time, and run\n"
      "                         it on with the emulated time only: runs with the same options give\n"
      "                         the same pictures, sound and files\n"
      "  --keys LIST            FRAME:KEY (press, release %d frames later), FRAME:+KEY, FRAME:-KEY\n"
      "                         keys: a-z 0-9 f1-f12 kp0-kp9 enter esc space tab backspace shift\n"
      "                         lshift rshift ctrl lctrl rctrl alt lalt ralt altgr up down left\n"
      "                         right ...\n"
      "                         or a key code\n"
      "  --type FRAME:TEXT      types TEXT from FRAME on, a key every two frames (\\n: Enter)\n"
      "  --joypad LIST          FRAME:PORT:BUTTON[:FRAMES] (b y select start up down left right a x\n"
      "                         l r l2 r2 l3 r3, held %d frames by default)\n"
      "  --analog LIST          FRAME:PORT:INDEX:AXIS:VALUE (index left|right, axis x|y)\n"
      "  --mouse LIST           FRAME:DX:DY[:BUTTONS] (bits 1 left, 2 right, 4 middle)\n"
      "  --disk LIST            FRAME:STEP through the core's disk control, STEP one of eject,\n"
      "                         insert, index=N (choose image N, from 0), add=PATH (list PATH as\n"
      "                         one more image); the result is printed as \"frame F: disk ...\"\n"
      "  --port PORT:DEVICE     controller device (none joypad mouse keyboard analog joystick\n"
      "                         or a number); ports 0 and 1 default to joypad\n"
      "  --vfs                  offer the core a file system (version 3, over POSIX)\n"
      "  --system-dir DIR, --save-dir DIR, --content-dir DIR\n"
      "                         frontend directories (default: a fresh temporary folder)\n"
      "  --keep-temp            keep the temporary folder, and say where it is\n"
      "  --realtime             the core paces itself by the wall clock; without it, and unless\n"
      "                         --set chooses, karvel_qel_core_timing is \"external\": each frame\n"
      "                         runs as fast as it can, the fastest way for a CI job. External\n"
      "                         timing runs fixed cycles: karvel_qel_cpu_cycles_mode=max or auto\n"
      "                         does nothing without --realtime; the cycles per emulated\n"
      "                         millisecond are karvel_qel_cpu_cycles x ..._multiplier (+ the\n"
      "                         fine ones), and a program that computes much ends in fewer\n"
      "                         frames, so sooner, with more of them\n"
      "  --verbose, --quiet     show debug messages / only warnings, errors and --disk results\n"
      "                         (the later of the two counts)\n"
      "LISTs are comma-separated; options taking them may be repeated. Relative paths are taken\n"
      "from the folder the tool is started in.\n"
      "Prints: frames=N audio_frames=M last_frame=WxH shutdown=yes|no ended=HOW, HOW one of\n"
      "frames (--frames ran out), exit:N (the machine's shell ended, N the DOS exit code of the\n"
      "last program), stop-key, error (a fatal stop, its message said), signal, shutdown.\n"
      "Exit status: 0; 1 when an output could not be written or no frame was drawn; 2 for a\n"
      "command line refused; 128+N after signal N. With --set %s=true\n"
      "instead of 0: the program's DOS exit code (0-255) when it ended the machine, %d when\n"
      "--frames ran out first, %d when the machine stopped on an error or the stop key.\n",
      kDefaultKeyHoldFrames, kDefaultButtonHoldFrames, kExitOnEndOption, kStatusFramesRanOut,
      kStatusMachineStopped);
}

void check_directory(const std::string& path, const char* option) {
  if (path.empty()) return;
  struct stat st;
  // stat follows symbolic links, so a link to a folder is accepted. The folder has to exist
  // already, since the three frontend directories are not created when they are named.
  if (stat(path.c_str(), &st) != 0) refuse(std::string(option) + " " + path + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) refuse(std::string(option) + " " + path + " is not a directory");
}

// An output is written after the run; one that cannot be is refused before it. A file must be
// writable where it is or new in a folder that takes files; a folder (FOLDER) may also be made.
void check_output(const std::string& path, const char* option, bool folder) {
  if (path.empty()) return;
  const std::string named = std::string(option) + " " + path;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (folder && !S_ISDIR(st.st_mode)) refuse(named + " is not a directory");
    if (!folder && S_ISDIR(st.st_mode)) refuse(named + " is a directory");
    // Creating files in a folder takes both write and search permission, while an existing file
    // needs only write permission.
    if (access(path.c_str(), folder ? W_OK | X_OK : W_OK) != 0) refuse(named + ": " + std::strerror(errno));
    return;
  }
  // Only "does not exist" leads on to the parent folder. Other errors, such as a path that runs
  // through a plain file, would also stop the later write and are refused here.
  if (errno != ENOENT) refuse(named + ": " + std::strerror(errno));
  const std::string::size_type cut = path.rfind('/');
  // The folder that would receive the new entry: "/a/b.png" gives "/a", "/b.png" gives "/", and a
  // name without a slash gives the current folder.
  const std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  if (stat(parent.c_str(), &st) != 0) refuse(named + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) refuse(named + ": " + std::strerror(ENOTDIR));
  if (access(parent.c_str(), W_OK | X_OK) != 0) refuse(named + ": " + std::strerror(errno));
}

void check_script_and_paths(const Settings& s) {
  // Worded for the message below: 60 frames read as "runs frames 0 to 59", and 0 frames as "runs
  // none", which avoids naming a frame -1.
  const std::string runs = s.frames ? "runs frames 0 to " + std::to_string(s.frames - 1) : "runs none";
  for (const auto& f : s.script_frames)
    if (f.first >= s.frames)
      refuse("frame " + std::to_string(f.first) + " in " + f.second + " never comes: --frames " +
             std::to_string(s.frames) + " " + runs);
  check_output(s.png, "--png", false);
  check_output(s.wav, "--wav", false);
  check_output(s.text, "--text", false);
  // A single dash stands for standard output and must not be tested as a file name.
  if (s.console != "-") check_output(s.console, "--console", false);
  check_output(s.png_dir, "--png-every", true);
  check_directory(s.system_dir, "--system-dir");
  check_directory(s.save_dir, "--save-dir");
  check_directory(s.content_dir, "--content-dir");
  if (!s.content.empty()) {
    // Opening for reading works for a folder as well as for a file, so content may be either at
    // this point; what it may be is left to the core.
    const int fd = open(s.content.c_str(), O_RDONLY);
    if (fd < 0) refuse("cannot read " + s.content + ": " + std::strerror(errno));
    close(fd);
  }
}

// A start the core's clock can take: a real date of 1980 to 2099 and a time of day.
bool valid_clock_start(const std::string& text) {
  // %n stores how many characters were read without counting as a converted field. Comparing that
  // with the length refuses trailing text, and the starting value of -1 cannot match any length.
  int y, mo, d, h, mi, se, used = -1;
  char t = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &t, &h, &mi, &se, &used) != 7 ||
      used != static_cast<int>(text.size()) || (t != 'T' && t != ' '))
    return false;
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The table gives February 29 days and the last test takes one away in common years: 2024-02-29
  // passes and 2023-02-29 does not. The month is tested first, so it is known to be 1 to 12 when
  // it indexes the table.
  if (y < 1980 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && !leap && d > 28))
    return false;
  // The lower bounds are needed because a two-character number field can also hold a sign and a
  // digit, such as "-1".
  return h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && se >= 0 && se <= 59;
}

// Turns the command line into checked settings. Mistakes leave the tool with status 2 through
// usage_error or refuse, so a returned value has passed the checks, except for help, which returns
// before them. --core wins over KARVEL_CORE, which wins over the built-in path.
Settings parse_arguments(int argc, char** argv) {
  Settings s;
  if (const char* env = std::getenv("KARVEL_CORE")) s.core_path = env;
  else s.core_path = KARVEL_CORE_PATH;
  // Help comes first, whatever else the line holds; it needs only the core to list its options.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--core" && i + 1 < argc) s.core_path = argv[++i];
    else if (arg == "--help" || arg == "-h") s.help = true;
  }
  if (s.help) return s;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and moves the loop's own index past it, so the loop does not read a
    // value as an option. --png-every calls it twice and the order matters: first the count, then
    // the folder.
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) usage_error(std::string(name) + " needs a value");
      return argv[++i];
    };
    const PathOption* path_option = nullptr;
    for (const PathOption& p : kPathOptions)
      if (arg == p.name) path_option = &p;
    if (path_option) s.*path_option->field = from_start(value(path_option->name));
    else if (arg == "--core") s.core_path = value("--core");
    else if (arg == "--frames") {
      s.frames = parse_number(value("--frames"), "--frames");
      if (s.frames < 0) usage_error("--frames must not be negative");
    } else if (arg == "--set") parse_set(value("--set"), s);
    else if (arg == "--png-every") {
      s.png_every = parse_number(value("--png-every"), "--png-every");
      if (s.png_every < 1) usage_error("--png-every needs K of at least 1");
      s.png_dir = from_start(value("--png-every"));
    } else if (arg == "--keys") parse_keys(value("--keys"), s);
    else if (arg == "--type") parse_type(value("--type"), s);
    else if (arg == "--joypad") parse_joypad(value("--joypad"), s);
    else if (arg == "--analog") parse_analog(value("--analog"), s);
    else if (arg == "--mouse") parse_mouse(value("--mouse"), s);
    else if (arg == "--disk") parse_disk(value("--disk"), s);
    else if (arg == "--port") {
      const std::string text = value("--port");
      const std::vector<std::string> f = split(text, ':');
      if (f.size() != 2) usage_error("--port needs PORT:DEVICE");
      const unsigned port = script_port(s, f[0], "--port " + text);
      s.port_devices[port] = parse_named(kDeviceNames, f[1], "--port " + text);
    } else if (arg == "--console") {
      const std::string file = value("--console");
      // The dash is kept as it is; through from_start it would become a file called "-" in the
      // starting folder.
      s.console = file == "-" ? file : from_start(file);
    } else if (arg == "--clock") {
      s.clock = value("--clock");
      if (!valid_clock_start(s.clock)) usage_error("--clock " + s.clock + " is no date and time YYYY-MM-DDTHH:MM:SS of 1980 to 2099");
    } else if (arg == "--vfs") s.vfs = true;
    else if (arg == "--keep-temp") s.keep_temp = true;
    else if (arg == "--realtime") s.realtime = true;
    // The later of the two counts: a caller's own --quiet first gives way to the user's --verbose.
    else if (arg == "--verbose") s.verbose = true, s.quiet = false;
    else if (arg == "--quiet") s.quiet = true, s.verbose = false;
    else if (arg.size() > 1 && arg[0] == '-') usage_error("unknown option " + arg);
    else if (s.content.empty()) s.content = from_start(arg);
    else usage_error("more than one content path");
  }
  // A bare library name is for the loader to find; a name with a folder is a path.
  if (s.core_path.find('/') != std::string::npos) s.core_path = from_start(s.core_path);
  check_script_and_paths(s);
  return s;
}

// ---- Frontend state the callbacks work on.

struct CoreOption {
  std::string label;
  std::string default_value;
  // An empty list means that the core named no values: check_against_core then accepts any value
  // and the help prints "any".
  std::vector<std::string> values;
};

// The one state object shared by the callbacks, the script and the output code. The core's
// callbacks carry no context pointer, so it has to be reachable as a global; end_at_once also
// depends on that, since it works after the calls in progress were abandoned.
struct Frontend {
  Settings settings;
  std::string temp_dir;
  // The format the API assumes until the core asks for another one.
  retro_pixel_format pixel_format = RETRO_PIXEL_FORMAT_0RGB1555;
  std::map<std::string, CoreOption> declared;     // what the core registered
  // The map sorts by key, so this list is what lets the help print the options in the core's own
  // order.
  std::vector<std::string> declared_order;        // its keys as it registered them
  std::map<std::string, std::string> chosen;      // what the user set
  // The core receives pointers into these strings. Entries of a std::map stay in place when others
  // are added, so an answer remains valid until the same key is asked for again.
  std::map<std::string, std::string> answered;    // storage for GET_VARIABLE answers
  // Set by apply_script when an option changes during the run and cleared as soon as the core
  // asks, so one change is announced once.
  bool options_updated = false;
  bool shutdown = false;
  retro_keyboard_event_t keyboard = nullptr;
  bool have_disk_control = false;
  // Meaningful only while have_disk_control is true.
  retro_disk_control_callback disk{};
  unsigned controller_ports = 0;

  long frames_run = 0;  // frames the core finished
  FILE* console = nullptr;
  bool console_failed = false;

  // Counts calls of the video callback, including those that repeat the previous picture. This is
  // the "frames=" number in the summary, and it can differ from frames_run.
  long video_calls = 0;
  unsigned last_width = 0, last_height = 0;
  std::vector<uint32_t> picture;  // XRGB8888, last_width x last_height
  // The size of the pixels held in picture. last_width and last_height follow each call, even one
  // without pixels, so the PNG writer must use this pair.
  unsigned picture_width = 0, picture_height = 0;

  uint64_t audio_frames = 0;
  SNDFILE* wav = nullptr;
  bool wav_failed = false;
  std::vector<int16_t> early_audio;  // sound that came before the rate was known
  double sample_rate = 0.0;
  retro_system_av_info av{};

  bool buttons[kMaxPorts][16] = {};
  int16_t analog[kMaxPorts][2][2] = {};
  int mouse_dx = 0, mouse_dy = 0, mouse_buttons = 0;

  std::vector<uint8_t> midi_pending;
  uint64_t midi_bytes = 0;
  long midi_frame = 0;  // the frame running, named on each MIDI line
};

// It is constructed before main starts, and the exit handler is registered later, inside main.
// Exit handlers run in reverse order, so remove_temp_dir still finds this object intact.
Frontend fe;

// A result asked for on the command line (ALWAYS) shows whatever --quiet says.
void log_line(retro_log_level level, const char* text, bool always = false) {
  // The levels rise from debug through info and warn to error. Quiet drops debug and info, the
  // default drops only debug, and verbose shows all four. A message marked always gets past the
  // quiet test but would still be dropped below info.
  if (fe.settings.quiet && level < RETRO_LOG_WARN && !always) return;
  if (!fe.settings.verbose && level < RETRO_LOG_INFO) return;
  static const char* const kNames[] = {"debug", "info", "warn", "error"};
  const char* name = level >= RETRO_LOG_DEBUG && level <= RETRO_LOG_ERROR ? kNames[level] : "log";
  const size_t len = std::strlen(text);
  // Messages from the core may or may not end in a newline; one is added only where it is missing,
  // so each message takes its own line.
  std::fprintf(stderr, "[%s] %s%s", name, text, len && text[len - 1] == '\n' ? "" : "\n");
}

// The function the core gets as its log interface. Text beyond 4095 characters is cut off.
void frontend_log(retro_log_level level, const char* fmt, ...) {
  char text[4096];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  log_line(level, text);
}

void vnote(retro_log_level level, bool always, const char* fmt, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, args);
  std::string line = std::string("headless: ") + text;
  log_line(level, line.c_str(), always);
}

// The attribute makes GCC and Clang check the arguments against the format text, which is
// parameter 2, with the values starting at parameter 3.
void note(retro_log_level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void note(retro_log_level level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vnote(level, false, fmt, args);
  va_end(args);
}

// What the command line asked to be told.
void result(retro_log_level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void result(retro_log_level level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vnote(level, true, fmt, args);
  va_end(args);
}

// ---- MIDI: bytes are collected and shown per flush.

bool midi_input_enabled() { return false; }
bool midi_output_enabled() { return true; }
bool midi_read(uint8_t*) { return false; }
// The second parameter, the time since the previous byte, is not kept. The bytes wait in
// midi_pending until a flush turns them into one line.
bool midi_write(uint8_t byte, uint32_t) {
  fe.midi_pending.push_back(byte);
  ++fe.midi_bytes;
  return true;
}
// Called by the core, and once by main after the core is closed, so that bytes without a flush of
// their own are still shown. The bytes 90 3C 7F in frame 12 appear as "frame 12: midi: 90 3c 7f".
bool midi_flush() {
  if (fe.midi_pending.empty()) return true;
  std::string text = "frame " + std::to_string(fe.midi_frame) + ": midi:";
  // Room for a space, two hex digits and the terminating zero.
  char hex[4];
  for (uint8_t b : fe.midi_pending) {
    std::snprintf(hex, sizeof hex, " %02x", b);
    text += hex;
  }
  note(RETRO_LOG_INFO, "%s", text.c_str());
  fe.midi_pending.clear();
  return true;
}

retro_midi_interface kMidi = {midi_input_enabled, midi_output_enabled, midi_read, midi_write, midi_flush};

// ---- Core options.

void declare_option(const char* key, const std::string& label, const char* default_value,
                    std::vector<std::string> values) {
  // A key that is registered again replaces its label, values and default but keeps its first
  // place in the order, so the help lists it once.
  if (!fe.declared.count(key)) fe.declared_order.push_back(key);
  CoreOption& option = fe.declared[key];
  option.label = label;
  option.values = std::move(values);
  option.default_value = default_value ? default_value : "";
}

// The array ends at an entry with a null key, and each list of values ends at a null value or at
// the API's maximum. A null array is accepted because the variant with translations may come
// without its English part.
void declare_definitions(const retro_core_option_definition* defs) {
  if (!defs) return;
  for (; defs->key; ++defs) {
    std::vector<std::string> values;
    for (unsigned i = 0; i < RETRO_NUM_CORE_OPTION_VALUES_MAX && defs->values[i].value; ++i)
      values.push_back(defs->values[i].value);
    declare_option(defs->key, defs->desc ? defs->desc : "", defs->default_value, std::move(values));
  }
}

// "Label; first|second|third": the first value is the default.
void declare_variables(const retro_variable* vars) {
  if (!vars) return;
  for (; vars->key; ++vars) {
    std::vector<std::string> values;
    std::string text = vars->value ? vars->value : "";
    // "CPU core; auto|normal" becomes the label "CPU core" with the values auto and normal, and
    // auto as the default. Without "; " the whole text is the label and the list of values stays
    // empty.
    const std::string::size_type semi = text.find("; ");
    if (semi != std::string::npos) values = split(text.substr(semi + 2), '|');
    declare_option(vars->key, text.substr(0, semi), values.empty() ? "" : values[0].c_str(), values);
  }
}

// Decides in a fixed order: the user's choice, then external timing, then the default the core
// declared. For a key found in none of these it returns null, which GET_VARIABLE passes on as "no
// value". The pointer it returns lives in fe.answered.
const char* option_value(const std::string& key) {
  std::string value;
  auto set = fe.chosen.find(key);
  auto declared = fe.declared.find(key);
  if (set != fe.chosen.end()) {
    value = set->second;
  } else if (key == kTimingOption && !fe.settings.realtime && declared != fe.declared.end() &&
             std::find(declared->second.values.begin(), declared->second.values.end(), kFrontendTiming) !=
                 declared->second.values.end()) {
    // Paced by this frontend's calls alone: nothing waits for the wall clock.
    value = kFrontendTiming;
  } else if (declared != fe.declared.end()) {
    const CoreOption& o = declared->second;
    bool listed = false;
    for (const std::string& v : o.values) listed |= v == o.default_value;
    // A default that is not among the values gives way to the first value.
    value = listed || o.values.empty() ? o.default_value : o.values[0];
  } else {
    return nullptr;
  }
  std::string& stored = fe.answered[key];
  stored = value;
  return stored.c_str();
}

// ---- Environment.

bool environment(unsigned cmd, void* data) {
  // Commands without data are sorted out first, so the cases of the second switch can use the
  // pointer. A shutdown needs no data, and a null disk interface withdraws the one given before.
  if (!data) {
    switch (cmd) {
      case RETRO_ENVIRONMENT_SHUTDOWN:
        fe.shutdown = true;
        return true;
      case RETRO_ENVIRONMENT_SET_DISK_CONTROL_INTERFACE:
        fe.have_disk_control = false;
        return true;
      default:
        note(RETRO_LOG_WARN, "environment command %u without data", cmd);
        return false;
    }
  }
  // The return value tells the core whether a command is supported, so a case may return true only
  // if it has filled in the answer or taken note of the request.
  switch (cmd) {
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
      static_cast<retro_log_callback*>(data)->log = frontend_log;
      return true;
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
      *static_cast<const char**>(data) = fe.settings.system_dir.c_str();
      return true;
    case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
      *static_cast<const char**>(data) = fe.settings.save_dir.c_str();
      return true;
    case RETRO_ENVIRONMENT_GET_CONTENT_DIRECTORY:
      *static_cast<const char**>(data) = fe.settings.content_dir.c_str();
      return true;
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT: {
      // Only the three formats that to_xrgb can convert are accepted. The choice is kept in fe and
      // applies to the pictures that follow.
      const retro_pixel_format format = *static_cast<const retro_pixel_format*>(data);
      if (format != RETRO_PIXEL_FORMAT_0RGB1555 && format != RETRO_PIXEL_FORMAT_XRGB8888 &&
          format != RETRO_PIXEL_FORMAT_RGB565)
        return false;
      fe.pixel_format = format;
      return true;
    }
    case RETRO_ENVIRONMENT_GET_VARIABLE: {
      retro_variable* var = static_cast<retro_variable*>(data);
      if (!var || !var->key) return false;
      // Handled apart because option_value knows only keys that were chosen or registered. If the
      // core does register this key, it is answered like any other option and --clock has no part
      // in it.
      if (std::strcmp(var->key, kClockStartKey) == 0 && !fe.declared.count(kClockStartKey)) {
        var->value = fe.settings.clock.empty() ? nullptr : fe.settings.clock.c_str();
        return var->value != nullptr;
      }
      var->value = option_value(var->key);
      return var->value != nullptr;
    }
    case RETRO_ENVIRONMENT_SET_VARIABLES:
      declare_variables(static_cast<const retro_variable*>(data));
      return true;
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
      *static_cast<bool*>(data) = fe.options_updated;
      // Reading clears the flag; otherwise the core would be told of the same change again each
      // time it asks.
      fe.options_updated = false;
      return true;
    // Version 1 tells the core that it may register its options as definitions with separate
    // values, which the next two cases read. SET_VARIABLES remains for a core that uses the older
    // form.
    case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
      *static_cast<unsigned*>(data) = 1;
      return true;
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS:
      declare_definitions(static_cast<const retro_core_option_definition*>(data));
      return true;
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL:
      declare_definitions(static_cast<const retro_core_options_intl*>(data)->us);
      return true;
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_DISPLAY:
      return true;
    case RETRO_ENVIRONMENT_GET_LANGUAGE:
      *static_cast<unsigned*>(data) = 0;  // English
      return true;
    // Accepted without doing anything: this frontend has no menu, display or achievements that
    // would use them.
    case RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME:
    case RETRO_ENVIRONMENT_SET_SUPPORT_ACHIEVEMENTS:
    case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
      return true;
    case RETRO_ENVIRONMENT_SET_DISK_CONTROL_INTERFACE:
      fe.have_disk_control = data != nullptr;
      fe.disk = *static_cast<const retro_disk_control_callback*>(data);
      return true;
    case RETRO_ENVIRONMENT_SET_CONTROLLER_INFO: {
      // One array element describes one port, and an element with neither types nor a count ends
      // the array. The number is needed to check the script's ports; 0 later falls back to
      // kDefaultPorts.
      const retro_controller_info* info = static_cast<const retro_controller_info*>(data);
      unsigned ports = 0;
      while (info && (info[ports].types || info[ports].num_types)) ++ports;
      fe.controller_ports = ports;
      return true;
    }
    case RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK:
      fe.keyboard = static_cast<const retro_keyboard_callback*>(data)->callback;
      return true;
    case RETRO_ENVIRONMENT_SET_GEOMETRY:
      // Nothing has to be resized here, because video_refresh receives the real size with each
      // picture.
      fe.av.geometry = *static_cast<const retro_game_geometry*>(data);
      note(RETRO_LOG_DEBUG, "geometry %ux%u", fe.av.geometry.base_width, fe.av.geometry.base_height);
      return true;
    case RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO:
      fe.av = *static_cast<const retro_system_av_info*>(data);
      note(RETRO_LOG_DEBUG, "av info %ux%u %.3f fps %.0f Hz", fe.av.geometry.base_width,
           fe.av.geometry.base_height, fe.av.timing.fps, fe.av.timing.sample_rate);
      return true;
    case RETRO_ENVIRONMENT_GET_VFS_INTERFACE: {
      // Without --vfs the request is refused, which leaves the core to its own file access.
      if (!fe.settings.vfs) return false;
      retro_vfs_interface_info* info = static_cast<retro_vfs_interface_info*>(data);
      // This file system has version 3; a core asking for more gets that.
      if (info->required_interface_version > 3) info->required_interface_version = 3;
      info->iface = posix_vfs_interface();
      return true;
    }
    case RETRO_ENVIRONMENT_GET_MIDI_INTERFACE:
      *static_cast<retro_midi_interface*>(data) = kMidi;
      return true;
    case RETRO_ENVIRONMENT_GET_FASTFORWARDING:
      *static_cast<bool*>(data) = false;
      return true;
    case RETRO_ENVIRONMENT_SHUTDOWN:
      fe.shutdown = true;
      return true;
    default:
      note(RETRO_LOG_DEBUG, "environment command %u not supported", cmd);
      return false;
  }
}

// ---- Video, audio, input.

uint32_t to_xrgb(const void* line, unsigned x) {
  // x counts pixels, not bytes. Narrow channels are widened by repeating their top bits in the low
  // ones, so full scale stays full scale: a 5-bit 31 becomes 255 and 16 becomes 132, and a 6-bit
  // 63 becomes 255. A plain shift would leave white at 248.
  switch (fe.pixel_format) {
    case RETRO_PIXEL_FORMAT_XRGB8888:
      return static_cast<const uint32_t*>(line)[x];
    case RETRO_PIXEL_FORMAT_RGB565: {
      const uint16_t p = static_cast<const uint16_t*>(line)[x];
      const uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
      return ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
    }
    default: {
      const uint16_t p = static_cast<const uint16_t*>(line)[x];
      const uint32_t r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
      return ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
    }
  }
}

// Called by the core while it runs. The pixels are converted and copied at once, so nothing here
// points into the core's buffer afterwards. The pitch is in bytes and can be larger than the
// visible line, which is why each line starts from it and not from the width.
void video_refresh(const void* data, unsigned width, unsigned height, size_t pitch) {
  ++fe.video_calls;
  fe.last_width = width;
  fe.last_height = height;
  if (!data) return;  // the previous picture again
  fe.picture.resize(static_cast<size_t>(width) * height);
  for (unsigned y = 0; y < height; ++y) {
    const void* line = static_cast<const char*>(data) + pitch * y;
    for (unsigned x = 0; x < width; ++x) fe.picture[static_cast<size_t>(y) * width + x] = to_xrgb(line, x);
  }
  fe.picture_width = width;
  fe.picture_height = height;
}

// Reported once; the rest of the sound is dropped.
void write_wav(const int16_t* data, size_t frames) {
  if (fe.wav_failed) return;
  // Cleared so that an old error is not named as the reason. libsndfile's own message is
  // preferred, then errno, then the plain "short write".
  errno = 0;
  if (sf_writef_short(fe.wav, data, static_cast<sf_count_t>(frames)) == static_cast<sf_count_t>(frames)) return;
  const char* why = sf_error(fe.wav) ? sf_strerror(fe.wav) : errno ? std::strerror(errno) : "short write";
  std::fprintf(stderr, "karvel-headless: cannot write %s: %s\n", fe.settings.wav.c_str(), why);
  fe.wav_failed = true;
}

bool open_wav() {
  if (fe.settings.wav.empty() || fe.wav) return true;
  SF_INFO info{};
  // Adding one half before the cast rounds to the nearest whole rate: 49715.9 becomes 49716
  // instead of 49715.
  info.samplerate = static_cast<int>(fe.sample_rate + 0.5);
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  if (info.samplerate <= 0) info.samplerate = 44100;
  fe.wav = sf_open(fe.settings.wav.c_str(), SFM_WRITE, &info);
  if (!fe.wav) {
    std::fprintf(stderr, "karvel-headless: cannot write %s: %s\n", fe.settings.wav.c_str(), sf_strerror(nullptr));
    return false;
  }
  // Sound taken before the file was open goes in first, ahead of anything newer, which keeps the
  // recording in order. The vector holds single samples and a frame is a left and a right one,
  // hence the division by 2.
  if (!fe.early_audio.empty()) {
    write_wav(fe.early_audio.data(), fe.early_audio.size() / 2);
    fe.early_audio.clear();
  }
  return !fe.wav_failed;
}

void take_audio(const int16_t* data, size_t frames) {
  // Counted before the early return, so the summary gives the right amount of sound even when no
  // WAV is wanted.
  fe.audio_frames += frames;
  if (fe.settings.wav.empty() || !frames) return;
  if (fe.wav) write_wav(data, frames);
  else fe.early_audio.insert(fe.early_audio.end(), data, data + frames * 2);
}

bool close_wav() {
  if (!fe.wav) return !fe.wav_failed;
  // Closing finishes the file and can fail although each write before it succeeded, so its result
  // counts as well. Clearing the pointer afterwards makes a second call do no more than report the
  // outcome.
  const int error = sf_close(fe.wav);
  fe.wav = nullptr;
  if (error && !fe.wav_failed) {
    std::fprintf(stderr, "karvel-headless: cannot write %s: %s\n", fe.settings.wav.c_str(), sf_error_number(error));
    fe.wav_failed = true;
  }
  return !fe.wav_failed;
}

// Reports all frames as taken even if the file could not be written, so a failing disk does not
// make the core offer the same sound again.
size_t audio_batch(const int16_t* data, size_t frames) {
  take_audio(data, frames);
  return frames;
}

void audio_sample(int16_t left, int16_t right) {
  const int16_t frame[2] = {left, right};
  take_audio(frame, 1);
}

// Nothing to do: apply_script sets the state before a frame, and it stays the same until the frame
// is over.
void input_poll() {}

// Answers from the state that apply_script prepared. Unknown devices and ids out of range read as
// 0, which is "not pressed" or "centred". The mouse exists on port 0 only.
int16_t input_state(unsigned port, unsigned device, unsigned index, unsigned id) {
  if (port >= kMaxPorts) return 0;
  switch (device & RETRO_DEVICE_MASK) {
    case RETRO_DEVICE_JOYPAD:
      return id < 16 && fe.buttons[port][id] ? 1 : 0;
    case RETRO_DEVICE_ANALOG:
      return index < 2 && id < 2 ? fe.analog[port][index][id] : 0;
    case RETRO_DEVICE_MOUSE:
      if (port != 0) return 0;
      switch (id) {
        case RETRO_DEVICE_ID_MOUSE_X: return static_cast<int16_t>(fe.mouse_dx);
        case RETRO_DEVICE_ID_MOUSE_Y: return static_cast<int16_t>(fe.mouse_dy);
        case RETRO_DEVICE_ID_MOUSE_LEFT: return fe.mouse_buttons & 1 ? 1 : 0;
        case RETRO_DEVICE_ID_MOUSE_RIGHT: return fe.mouse_buttons & 2 ? 1 : 0;
        case RETRO_DEVICE_ID_MOUSE_MIDDLE: return fe.mouse_buttons & 4 ? 1 : 0;
        default: return 0;
      }
    default:
      return 0;
  }
}

// Applies what the script holds for this frame, before the frame runs.
void apply_script(long frame) {
  for (const OptionChange& o : fe.settings.options)
    if (o.frame == frame) {
      // The new value wins over the default in option_value from now on, but the core learns of it
      // only when it asks whether options changed.
      fe.chosen[o.key] = o.value;
      fe.options_updated = true;
      note(RETRO_LOG_INFO, "frame %ld: option %s=%s", frame, o.key.c_str(), o.value.c_str());
    }
  for (const KeyEvent& k : fe.settings.keys)
    if (k.frame == frame) {
      if (!fe.keyboard) {
        note(RETRO_LOG_WARN, "frame %ld: no keyboard callback for key %u", frame, k.code);
        continue;
      }
      // Codes below 128 match ASCII, so they double as the character of the key. It is sent only
      // with the press and without regard to Shift: a typed "A" arrives as Shift going down and
      // then the key "a".
      const uint32_t character = k.code < 128 ? k.code : 0;
      fe.keyboard(k.down, k.code, k.down ? character : 0, 0);
    }
  for (const ButtonEvent& b : fe.settings.buttons)
    if (b.frame == frame) fe.buttons[b.port][b.id] = b.down;
  for (const AnalogEvent& a : fe.settings.analogs)
    if (a.frame == frame) fe.analog[a.port][a.index][a.axis] = static_cast<int16_t>(a.value);
  fe.mouse_dx = fe.mouse_dy = 0;  // motion is relative, reported for one frame
  for (const MouseEvent& m : fe.settings.mice)
    if (m.frame == frame) {
      fe.mouse_dx += m.dx;
      fe.mouse_dy += m.dy;
      if (m.buttons >= 0) fe.mouse_buttons = m.buttons;
    }
}

// The disk steps of a frame, in the order given, each with its result.
void apply_disk_steps(long frame) {
  for (const DiskEvent& d : fe.settings.disks) {
    if (d.frame != frame) continue;
    const retro_disk_control_callback& c = fe.disk;
    // These callbacks are needed by the steps themselves. The two that only report the state are
    // optional and are tested where the result is printed.
    if (!fe.have_disk_control || !c.set_eject_state || !c.set_image_index || !c.add_image_index ||
        !c.replace_image_index || !c.get_num_images) {
      note(RETRO_LOG_ERROR, "frame %ld: the core offers no disk control", frame);
      continue;
    }
    bool ok = false;
    std::string what;
    switch (d.kind) {
      case DiskEvent::kEject:
        ok = c.set_eject_state(true);
        what = "eject";
        break;
      case DiskEvent::kInsert:
        ok = c.set_eject_state(false);
        what = "insert";
        break;
      case DiskEvent::kIndex:
        ok = c.set_image_index(d.index);
        what = "index " + std::to_string(d.index);
        break;
      case DiskEvent::kAdd: {
        // A new image is listed empty, then given its path.
        ok = c.add_image_index();
        // The new entry is the last one, so its index is the count minus 1: after adding to two
        // images the count is 3 and index 2 receives the path. If the core refused to add, the &&
        // below stops before an existing image could be replaced.
        const unsigned count = c.get_num_images();
        retro_game_info info{};
        info.path = d.path.c_str();
        ok = ok && count > 0 && c.replace_image_index(count - 1, &info);
        what = "add " + d.path;
        break;
      }
    }
    // The state is asked for after the step, so the line shows where the tray and the image ended
    // up, even after a refusal.
    const bool ejected = c.get_eject_state && c.get_eject_state();
    const unsigned index = c.get_image_index ? c.get_image_index() : 0;
    result(ok ? RETRO_LOG_INFO : RETRO_LOG_WARN, "frame %ld: disk %s %s (image %u of %u, tray %s)", frame,
           what.c_str(), ok ? "done" : "refused", index, c.get_num_images(), ejected ? "open" : "closed");
  }
}

// ---- Output files and the temporary folder.

void append_bytes(void* context, void* data, int size) {
  // The callback for the PNG encoder. It appends, so the data may arrive in one piece or in
  // several.
  auto* out = static_cast<std::vector<unsigned char>*>(context);
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// Writes the whole file or says why not.
bool write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "karvel-headless: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  // An empty file (no text screen left) has no data pointer to write from.
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // Saved because fclose may change errno, and the message should name the error of the failed
  // write.
  const int write_error = errno;
  // Buffered bytes may reach the disk only on closing, so a full disk can show up here for the
  // first time.
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "karvel-headless: cannot write %s: %s\n", path.c_str(),
                 std::strerror(!written ? write_error : errno));
    return false;
  }
  return true;
}

// The core's snapshot of its text screen; nothing when it shows graphics or has no machine.
bool write_text(const Core& core, const std::string& path) {
  // The snapshot belongs to the core, so this has to run before the game is unloaded. A null
  // pointer gives size 0 and so an empty file, which replaces the text of an earlier run.
  const char* data = static_cast<const char*>(core.get_memory_data(KARVEL_MEMORY_TEXT_SCREEN));
  const size_t size = data ? core.get_memory_size(KARVEL_MEMORY_TEXT_SCREEN) : 0;
  return write_file(path, std::vector<unsigned char>(data, data + size));
}

// ---- The console as it comes: what the core took since the last request, appended.

bool open_console() {
  const std::string& path = fe.settings.console;
  if (path.empty()) return true;
  // A failure here does not stop the run: main remembers it for the exit status, and take_console
  // does nothing without an open file.
  fe.console = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
  if (!fe.console) {
    std::fprintf(stderr, "karvel-headless: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    fe.console_failed = true;
  }
  return fe.console != nullptr;
}

// Also the request that has the core collect the console at all.
void take_console(const Core& core) {
  if (!fe.console || fe.console_failed) return;
  const char* data = static_cast<const char*>(core.get_memory_data(KARVEL_MEMORY_CONSOLE));
  const size_t size = data ? core.get_memory_size(KARVEL_MEMORY_CONSOLE) : 0;
  if (!size) return;
  // Flushed after each piece, so that someone following the file or a pipe sees the guest's output
  // while the frames run.
  if (std::fwrite(data, 1, size, fe.console) != size || std::fflush(fe.console) != 0) {
    std::fprintf(stderr, "karvel-headless: cannot write %s: %s\n", fe.settings.console.c_str(), std::strerror(errno));
    fe.console_failed = true;
  }
}

bool close_console() {
  // Standard output stays open, since the summary line is printed to it after this.
  if (fe.console && fe.console != stdout && std::fclose(fe.console) != 0 && !fe.console_failed) {
    std::fprintf(stderr, "karvel-headless: cannot write %s: %s\n", fe.settings.console.c_str(), std::strerror(errno));
    fe.console_failed = true;
  }
  fe.console = nullptr;
  return !fe.console_failed;
}

// ---- What ended the run.

enum class RunEnd { kFrames, kExit, kStopKey, kError, kShutdown };

struct Ending {
  RunEnd how = RunEnd::kFrames;
  int exit_code = 0;
  std::string message;  // of an error
};

// From the core's account of its machine, read before it is unloaded.
Ending read_ending(const Core& core) {
  Ending e;
  // Without a shutdown the run ended from this side, and the default kFrames stands. A signal
  // leads here too, but main reports that one itself.
  if (!fe.shutdown) return e;
  const char* data = static_cast<const char*>(core.get_memory_data(KARVEL_MEMORY_RUN_END));
  const std::string text = data ? std::string(data, core.get_memory_size(KARVEL_MEMORY_RUN_END)) : std::string();
  // The starting assumption for a shutdown. The core's text then refines it: "exit 3" gives kExit
  // with code 3, "stopped" the stop key, and "error ..." the message after the prefix. Any other
  // text leaves a plain shutdown.
  e.how = RunEnd::kShutdown;
  if (text.compare(0, 5, "exit ") == 0) {
    e.how = RunEnd::kExit;
    // Masked to 0 to 255, the range an exit status of this tool can carry.
    e.exit_code = std::atoi(text.c_str() + 5) & 0xFF;
  } else if (text == "stopped") {
    e.how = RunEnd::kStopKey;
  } else if (text.compare(0, 6, "error ") == 0) {
    e.how = RunEnd::kError;
    e.message = text.substr(6);
  }
  return e;
}

std::string ending_name(const Ending& e) {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when an ending is added.
  switch (e.how) {
    case RunEnd::kFrames: return "frames";
    case RunEnd::kExit: return "exit:" + std::to_string(e.exit_code);
    case RunEnd::kStopKey: return "stop-key";
    case RunEnd::kError: return "error";
    case RunEnd::kShutdown: break;
  }
  return "shutdown";
}

void print_summary(const std::string& ended) {
  std::printf("frames=%ld audio_frames=%llu last_frame=%ux%u shutdown=%s ended=%s\n", fe.video_calls,
              static_cast<unsigned long long>(fe.audio_frames), fe.last_width, fe.last_height,
              fe.shutdown ? "yes" : "no", ended.c_str());
}

bool write_png(const std::string& path) {
  // The size stays 0 until a picture with pixels has come, so this also covers a core that only
  // sent repeats.
  if (!fe.picture_width || !fe.picture_height) {
    std::fprintf(stderr, "karvel-headless: no picture for %s\n", path.c_str());
    return false;
  }
  // The PNG gets three bytes for each pixel. The unused top byte of the stored pixel is left out,
  // so its content does not matter.
  std::vector<unsigned char> rgb(fe.picture.size() * 3);
  for (size_t i = 0; i < fe.picture.size(); ++i) {
    rgb[i * 3] = static_cast<unsigned char>(fe.picture[i] >> 16);
    rgb[i * 3 + 1] = static_cast<unsigned char>(fe.picture[i] >> 8);
    rgb[i * 3 + 2] = static_cast<unsigned char>(fe.picture[i]);
  }
  const int w = static_cast<int>(fe.picture_width), h = static_cast<int>(fe.picture_height);
  std::vector<unsigned char> png;
  // Encoded into memory first. The file is then written by write_file, which can name the system's
  // reason if that fails.
  if (!stbi_write_png_to_func(append_bytes, &png, w, h, 3, rgb.data(), w * 3)) {
    std::fprintf(stderr, "karvel-headless: cannot write %s: the PNG encoder failed\n", path.c_str());
    return false;
  }
  return write_file(path, png);
}

// The last frame drawn, also when the machine stopped. Without any frame, a picture of that name
// from an earlier run would pass for this one's, so it goes; only a plain file, never a device
// or anything else named as the output.
bool write_last_picture(const std::string& path) {
  if (fe.picture_width && fe.picture_height) return write_png(path);
  struct stat st;
  // lstat looks at the name itself and does not follow it: a symbolic link is no regular file, so
  // neither the link nor its target is touched.
  const bool removed = lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(path.c_str()) == 0;
  std::fprintf(stderr, "karvel-headless: no frame was drawn, so no picture for %s%s\n", path.c_str(),
               removed ? " (the earlier one there is removed)" : "");
  // A machine that stopped before its first frame ended as it was asked to.
  return fe.shutdown;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

// FTW_DEPTH visits the contents before their folder, as a folder can be removed only when it is
// empty. FTW_PHYS does not follow symbolic links, so a link inside the folder is deleted without
// reaching what it points to.
void remove_tree(const std::string& dir) { nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

// Every way out of the tool after the folder exists passes here, refusals and failures included.
void remove_temp_dir() {
  if (!fe.temp_dir.empty() && !fe.settings.keep_temp) remove_tree(fe.temp_dir);
}

bool prepare_directories(Settings& s) {
  // One temporary folder serves whichever of the three directories were not named. If all three
  // are given, none is made and remove_temp_dir has nothing to remove.
  if (s.system_dir.empty() || s.save_dir.empty() || s.content_dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/karvel-headless-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
      std::fprintf(stderr, "karvel-headless: cannot make a temporary folder in %s: %s\n",
                   pattern.substr(0, pattern.rfind('/')).c_str(), std::strerror(errno));
      return false;
    }
    fe.temp_dir = buffer.data();
    // Registered only after temp_dir is set. From here on a return from main or std::exit removes
    // the folder; end_at_once leaves through _exit and has to call the function itself.
    std::atexit(remove_temp_dir);
    if (s.keep_temp) std::fprintf(stderr, "karvel-headless: temporary folder kept: %s\n", fe.temp_dir.c_str());
    if (s.system_dir.empty()) s.system_dir = fe.temp_dir;
    if (s.save_dir.empty()) s.save_dir = fe.temp_dir;
    if (s.content_dir.empty()) s.content_dir = fe.temp_dir;
  }
  // Makes the last level of the path only; check_output has already required its parent. A folder
  // that is already there is used as it is.
  if (!s.png_dir.empty() && mkdir(s.png_dir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "karvel-headless: cannot make %s: %s\n", s.png_dir.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// ---- Interruption: the run ends after the current frame, and the tool cleans up as usual. A core
// held in its frame (a guest that never lets it go) or in its loading (a file that never ends)
// does not come back to end it: then a second signal, or a few seconds after a SIGTERM or
// SIGHUP, ends the tool at once with what it holds.

const unsigned kHeldFrameSeconds = 3;
// The signal that ended the run, or 0. Both flags are shared with the handler, and volatile
// sig_atomic_t is the type the C standard allows it to write.
volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t in_frame = 0;  // the core is running a frame, or loading
bool loading = false;                // the core is loading its content
// Valid only while the function that called sigsetjmp is still active. in_frame guards this: it is
// set only around load_game and run, and the handler does not jump without it.
sigjmp_buf held_frame;               // where the tool goes on when it leaves a held frame

void say_now(const char* text) {
  // write may be called from a signal handler, while the stdio functions may not: the signal could
  // have interrupted one of them with its lock held.
  const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
  (void)written;
}

void on_signal(int signal_number) {
  if (signal_number == SIGALRM) {
    // The alarm can go off between frames. Then no jump is needed, because the loop sees
    // stop_signal by itself.
    if (!in_frame) return;
    // SIGTERM and SIGHUP usually come from a program that waits for the end, so the held frame is
    // left now. After Ctrl+C someone is at the keyboard and is told to press it again. The value
    // passed on is the signal number, which is not 0 and becomes the result of sigsetjmp.
    if (stop_signal != SIGINT) siglongjmp(held_frame, stop_signal);
    say_now("karvel-headless: the core has not finished its frame; a second Ctrl+C ends the run at once\n");
    return;
  }
  if (!stop_signal) {
    // The first signal only leaves a note and starts the clock; the frame may still finish
    // normally. A second one jumps out if the core is still busy, and otherwise does nothing, as
    // the tool is already on its way out.
    stop_signal = signal_number;
    alarm(kHeldFrameSeconds);
  } else if (in_frame) {
    siglongjmp(held_frame, stop_signal);
  }
}

void catch_signals() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // Each of the four signals blocks the others while the handler runs, so the test and the change
  // of stop_signal cannot be split by a second signal.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) sigaction(signal_number, &action, nullptr);
}

// Out of a frame the core did not finish: the picture and the sound so far are written, then the
// tool ends. The core is left as it stands, its text screen unread and its objects not torn down.
[[noreturn]] void end_at_once(int signal_number) {
  // Cleared first, so a further signal during the writing below cannot jump back into this
  // function.
  in_frame = 0;
  const Settings& s = fe.settings;
  if (loading) {
    // Nothing was run yet: no picture, sound or screen to leave.
    std::fprintf(stderr, "karvel-headless: the core did not finish loading its content: ending at once\n");
    close_wav();
    std::fprintf(stderr, "karvel-headless: stopped by signal %d while the core was loading\n", signal_number);
    // _exit neither flushes the stdio buffers nor runs exit handlers, so both are done by hand
    // before it. A normal exit would run the destructors of a core that is still in the middle of
    // its work.
    std::fflush(nullptr);
    remove_temp_dir();
    _exit(128 + signal_number);
  }
  const long frame = fe.frames_run;
  std::fprintf(stderr, "karvel-headless: the core did not finish frame %ld: ending at once\n", frame);
  if (!s.text.empty())
    std::fprintf(stderr, "karvel-headless: no text screen for %s: the core is still in its frame\n", s.text.c_str());
  // Closing completes the WAV with the sound taken so far. The picture is likewise the last one
  // the core delivered, which need not be from the frame it is stuck in.
  close_wav();
  if (!s.png.empty()) write_last_picture(s.png);
  print_summary("signal");
  std::fprintf(stderr, "karvel-headless: stopped by signal %d after %ld frames\n", signal_number, frame);
  std::fflush(nullptr);
  remove_temp_dir();
  _exit(128 + signal_number);
}

// The frames asked for, until the core shuts down or a signal comes; left through end_at_once
// when the core holds one. The number of frames run.
long run_frames(const Core& core, bool& ok) {
  const Settings& s = fe.settings;
  // Replaces the jump target that main set for the loading. The argument 1 saves the signal mask,
  // so leaving the handler by a jump also unblocks the signals it had blocked. end_at_once reads
  // only globals, because locals changed after sigsetjmp could not be relied on.
  if (const int held = sigsetjmp(held_frame, 1)) end_at_once(held);
  long frame = 0;
  // The script is applied before the frame it names, so an event at frame 0 is in place for the
  // first call of run. A signal or shutdown during a frame is noticed here, after the frame's
  // output has been taken.
  for (; frame < s.frames && !fe.shutdown && !stop_signal; ++frame) {
    apply_script(frame);
    apply_disk_steps(frame);
    fe.midi_frame = frame;
    in_frame = 1;
    core.run();
    in_frame = 0;
    take_console(core);
    // Pictures are numbered by frames finished: with K = 10 the first is made after frame 9 and is
    // called frame-000010.png. Nothing is written as long as the core has not drawn.
    if (s.png_every && (frame + 1) % s.png_every == 0 && fe.picture_width) {
      char name[32];
      std::snprintf(name, sizeof name, "/frame-%06ld.png", frame + 1);
      ok &= write_png(s.png_dir + name);
    }
    // Raised only after the frame and its outputs are done, so end_at_once can report it as the
    // number of the frame that did not finish.
    fe.frames_run = frame + 1;
  }
  // Cancels the countdown a first signal may have started; the frames are over and the outputs can
  // be written without it.
  alarm(0);
  return frame;
}

// ---- What the core offers, checked against what was asked.

std::string joined(const std::vector<std::string>& values, const char* by) {
  std::string text;
  for (const std::string& v : values) text += (text.empty() ? "" : by) + v;
  return text;
}

void check_against_core(const Settings& s) {
  // A core that registers nothing takes whatever it is given.
  if (!fe.declared.empty()) {
    // Covers the changes for later frames too, so a mistyped name or value is refused before the
    // run and not halfway through it.
    for (const OptionChange& o : s.options) {
      auto declared = fe.declared.find(o.key);
      if (declared == fe.declared.end())
        refuse("--set " + o.key + ": the core registers no such option (--help lists them)");
      const std::vector<std::string>& values = declared->second.values;
      if (!values.empty() && std::find(values.begin(), values.end(), o.value) == values.end())
        refuse("--set " + o.key + "=" + o.value + ": the value is not one of " + joined(values, " "));
    }
  }
  // A core that declared no ports counts as having kDefaultPorts, so ports 0 and 1 are accepted.
  const unsigned ports = fe.controller_ports ? fe.controller_ports : kDefaultPorts;
  for (const auto& p : s.script_ports)
    if (p.first >= ports)
      refuse("port " + std::to_string(p.first) + " in " + p.second + ": the core has ports 0 to " +
             std::to_string(ports - 1));
}

// The options the core registers, for --help.
void print_core_options(const std::string& core_path) {
  Core core;
  if (!load_core(core_path, core)) {
    std::fprintf(stderr, "karvel-headless: the core's options cannot be listed\n");
    return;
  }
  // Only this one call is made, without init or content, so the list shows what the core registers
  // as soon as it receives the callback.
  core.set_environment(environment);
  if (!fe.declared_order.empty()) std::printf("Options the core registers, for --set KEY=VALUE:\n");
  for (const std::string& key : fe.declared_order) {
    const CoreOption& o = fe.declared[key];
    std::printf("  %s%s%s\n", key.c_str(), o.label.empty() ? "" : "  ", o.label.c_str());
    // Nothing has been chosen in help mode and main has set realtime, so option_value returns the
    // core's own default here, with the first value standing in for a default that is not in the
    // list.
    std::printf("      values: %s; default: %s\n", o.values.empty() ? "any" : joined(o.values, " ").c_str(),
                option_value(key));
  }
  dlclose(core.library);
}

}  // namespace

// The order of the steps matters: settings, folders and signal handlers come first, then the core
// is loaded and told its environment, and its options and ports are checked before it starts.
// After the run, what the core still holds is read before unloading, and the files are closed
// after it.
int main(int argc, char** argv) {
  fe.settings = parse_arguments(argc, argv);
  Settings& s = fe.settings;
  if (s.help) {
    print_help();
    s.quiet = true;  // the core's own messages are not part of the help
    s.realtime = true;  // the defaults as the core declares them
    print_core_options(s.core_path);
    return 0;
  }
  for (const OptionChange& o : s.options)
    if (o.frame < 0) fe.chosen[o.key] = o.value;
  // Must come before the core is loaded, since it may ask for its directories as soon as it has
  // the environment callback.
  if (!prepare_directories(s)) return 1;
  catch_signals();
  // The core makes its debug lines only for a frontend that shows them.
  if (s.verbose)
    setenv("KARVEL_LOG_DEBUG", "1", 1);
  else
    unsetenv("KARVEL_LOG_DEBUG");

  Core core;
  if (!load_core(s.core_path, core)) return 1;
  // Asked before anything else is called, because the other calls rely on the structures of this
  // API version.
  if (core.api_version() != RETRO_API_VERSION) {
    std::fprintf(stderr, "karvel-headless: core speaks API version %u, not %d\n", core.api_version(),
                 RETRO_API_VERSION);
    return 1;
  }

  // The core registers its options and ports through this callback, which is what
  // check_against_core on the next line compares the command line with.
  core.set_environment(environment);
  check_against_core(s);
  core.set_video_refresh(video_refresh);
  core.set_audio_sample(audio_sample);
  core.set_audio_sample_batch(audio_batch);
  core.set_input_poll(input_poll);
  core.set_input_state(input_state);
  core.init();
  bool ok = open_console();
  take_console(core);

  retro_system_info system{};
  core.get_system_info(&system);
  note(RETRO_LOG_INFO, "core %s %s", system.library_name ? system.library_name : "?",
       system.library_version ? system.library_version : "?");

  retro_game_info game{};
  std::string game_data;
  const retro_game_info* game_ptr = nullptr;
  if (!s.content.empty()) {
    game.path = s.content.c_str();
    // A core that needs the full path reads the file itself and gets no data. Otherwise the bytes
    // are handed over in game_data, which stays alive until main returns.
    if (!system.need_fullpath) {
      std::ifstream in(s.content, std::ios::binary);
      if (in) game_data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (!in && !in.eof()) {
        std::fprintf(stderr, "karvel-headless: cannot read %s: %s\n", s.content.c_str(), std::strerror(errno));
        core.deinit();
        return 1;
      }
      game.data = game_data.data();
      game.size = game_data.size();
    }
    // Without content the pointer stays null, which is how the API starts a core with no game.
    game_ptr = &game;
  }
  // A core held in its loading (a file it reads that never ends) is left as a held frame is.
  if (const int held = sigsetjmp(held_frame, 1)) end_at_once(held);
  // Set before in_frame and cleared after it. Whenever the handler may jump, loading therefore
  // already tells end_at_once which of its two reports applies.
  loading = true;
  in_frame = 1;
  const bool loaded = core.load_game(game_ptr);
  in_frame = 0;
  loading = false;
  if (!loaded) {
    std::fprintf(stderr, "karvel-headless: the core refused the content\n");
    core.deinit();
    return 1;
  }
  core.set_environment(environment);
  // Asked after loading, as the API expects, because the picture size and the sample rate may
  // depend on the content.
  core.get_system_av_info(&fe.av);
  fe.sample_rate = fe.av.timing.sample_rate;
  note(RETRO_LOG_INFO, "av info %ux%u (max %ux%u) %.3f fps %.0f Hz", fe.av.geometry.base_width,
       fe.av.geometry.base_height, fe.av.geometry.max_width, fe.av.geometry.max_height,
       fe.av.timing.fps, fe.av.timing.sample_rate);
  // Only now is the sample rate known that the WAV header needs. A failure makes the exit status 1
  // but does not stop the run.
  ok &= open_wav();

  const unsigned ports = fe.controller_ports ? fe.controller_ports : kDefaultPorts;
  // Bounded twice: by the ports the core has and by those this tool keeps state for.
  for (unsigned port = 0; port < ports && port < kMaxPorts; ++port) {
    auto chosen = s.port_devices.find(port);
    const unsigned device = chosen != s.port_devices.end() ? chosen->second
                            : port < 2                     ? RETRO_DEVICE_JOYPAD
                                                           : RETRO_DEVICE_KEYBOARD;
    core.set_controller_port_device(port, device);
  }

  const long frame = run_frames(core, ok);

  // The text screen, the console and the account of the ending are read from the core's memory, so
  // these lines have to stay ahead of unload_game.
  if (!s.text.empty()) ok &= write_text(core, s.text);
  take_console(core);
  const Ending ending = read_ending(core);
  // Read after the run, so a --set that changes the option at a later frame counts with its last
  // value.
  const char* exit_on_end = option_value(kExitOnEndOption);
  const bool ends_with_program = exit_on_end && std::strcmp(exit_on_end, "true") == 0;
  core.unload_game();
  core.deinit();
  // The MIDI bytes, the sound file and the console are finished after deinit, so whatever the core
  // still sends while it closes is included.
  midi_flush();
  ok &= close_wav();
  ok &= close_console();
  if (!s.png.empty()) ok &= write_last_picture(s.png);
  dlclose(core.library);

  // A signal takes precedence over the ending the core reported, both in this line and in the
  // status below, where SIGTERM (15) gives 143.
  print_summary(stop_signal ? std::string("signal") : ending_name(ending));
  if (stop_signal) {
    std::fprintf(stderr, "karvel-headless: stopped by signal %d after %ld frames\n", static_cast<int>(stop_signal),
                 frame);
    return 128 + stop_signal;
  }
  if (ending.how == RunEnd::kError)
    std::fprintf(stderr, "karvel-headless: the machine stopped on an error: %s\n", ending.message.c_str());
  // A failed output outranks the result of the guest program, so a caller does not take a missing
  // file for success.
  if (!ok) return 1;
  if (!ends_with_program) return 0;
  // Reached only when the option ties the end of the machine to its program. A shutdown the core
  // gave no account of falls through to status 0.
  switch (ending.how) {
    case RunEnd::kExit: return ending.exit_code;
    case RunEnd::kFrames:
      std::fprintf(stderr, "karvel-headless: the program had not ended when --frames %ld ran out\n", s.frames);
      return kStatusFramesRanOut;
    case RunEnd::kStopKey:
      std::fprintf(stderr, "karvel-headless: the machine was stopped with the stop key\n");
      return kStatusMachineStopped;
    case RunEnd::kError: return kStatusMachineStopped;
    case RunEnd::kShutdown: break;
  }
  return 0;
}
