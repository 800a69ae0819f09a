// Loads the core, runs it and unloads it again, some times over in one process, as a frontend does
// when the content or the core changes. Each cycle must hand over frames, and what the core took
// must go with it: under the leak checker nothing may be left at the end, and elsewhere the
// process may not grow from cycle to cycle.
//   reload_core CORE CONTENT SAVE_DIR CYCLES FRAMES [MAX_GROWTH_KB [fatal]]
// fatal: the content stops the machine on a fatal error as it loads, before any frame may come.
// MAX_GROWTH_KB bounds the growth of the resident size from the end of the third cycle to the
// end of the last, once the allocator has grown to what one machine needs (not checked under
// AddressSanitizer, whose quarantine holds freed memory); a negative value checks nothing. The
// machine runs the dynamic core, so that the recompiler's code area (writable and executable
// memory, where the host has a recompiler) comes and goes with each load too.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/virezedo.h"

namespace {

std::string save_dir;
long video_calls = 0;

const char* Variable(const char* key) {
  static const struct {
    const char* key;
    const char* value;
  } kValues[] = {
      {"karvel_qel_core_timing", "external"},
      {"karvel_qel_save_overlay", "false"},
      {"karvel_qel_cpu_core", "dynamic"},
  };
  for (const auto& v : kValues)
    if (std::strcmp(v.key, key) == 0) return v.value;
  return nullptr;
}

bool Environment(unsigned cmd, void* data) {
  switch (cmd) {
    case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
      *static_cast<const char**>(data) = save_dir.c_str();
      return true;
    case RETRO_ENVIRONMENT_GET_VARIABLE: {
      auto* var = static_cast<retro_variable*>(data);
      var->value = Variable(var->key);
      return var->value != nullptr;
    }
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
      *static_cast<bool*>(data) = false;
      return true;
    case RETRO_ENVIRONMENT_GET_FASTFORWARDING:
      *static_cast<bool*>(data) = true;
      return true;
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
    case RETRO_ENVIRONMENT_GET_VFS_INTERFACE:
    case RETRO_ENVIRONMENT_GET_MIDI_INTERFACE:
    case RETRO_ENVIRONMENT_GET_CONTENT_DIRECTORY:
      return false;
    default:
      return true;
  }
}

void Video(const void*, unsigned, unsigned, size_t) { video_calls++; }
size_t Audio(const int16_t*, size_t frames) { return frames; }
void Poll() {}
int16_t Input(unsigned, unsigned, unsigned, unsigned) { return 0; }

long ResidentKB() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  long size = 0, resident = 0;
  const bool read = std::fscanf(f, "%ld %ld", &size, &resident) == 2;
  std::fclose(f);
  return read ? resident * 4 : -1;
}

// Anonymous mappings both writable and executable: only a code area of the core's makes them.
int CodeAreas() {
  FILE* f = std::fopen("/proc/self/maps", "r");
  if (!f) return -1;
  int areas = 0;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    char perms[8] = "";
    unsigned long inode = 1;
    if (std::sscanf(line, "%*s %7s %*s %*s %lu", perms, &inode) == 2 && std::strcmp(perms, "rwxp") == 0 && inode == 0)
      areas++;
  }
  std::fclose(f);
  return areas;
}

template <typename F>
bool Find(void* library, const char* name, F& entry) {
  entry = reinterpret_cast<F>(dlsym(library, name));
  if (!entry) std::fprintf(stderr, "reload_core: the core has no %s\n", name);
  return entry != nullptr;
}

// One load, run and unload; false when a step failed.
bool Cycle(const char* core_path, const char* content, long frames, bool fatal) {
  void* library = dlopen(core_path, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "reload_core: %s\n", dlerror());
    return false;
  }
  void (*set_environment)(retro_environment_t);
  void (*set_video)(retro_video_refresh_t);
  void (*set_audio)(retro_audio_sample_batch_t);
  void (*set_poll)(retro_input_poll_t);
  void (*set_input)(retro_input_state_t);
  void (*init)();
  bool (*load_game)(const retro_game_info*);
  void (*run)();
  void (*unload_game)();
  void (*deinit)();
  bool found = Find(library, "retro_set_environment", set_environment) &&
               Find(library, "retro_set_video_refresh", set_video) &&
               Find(library, "retro_set_audio_sample_batch", set_audio) &&
               Find(library, "retro_set_input_poll", set_poll) && Find(library, "retro_set_input_state", set_input) &&
               Find(library, "retro_init", init) && Find(library, "retro_load_game", load_game) &&
               Find(library, "retro_run", run) && Find(library, "retro_unload_game", unload_game) &&
               Find(library, "retro_deinit", deinit);
  bool ok = found;
  if (found) {
    set_environment(Environment);
    set_video(Video);
    set_audio(Audio);
    set_poll(Poll);
    set_input(Input);
    init();
    retro_game_info game{};
    game.path = content;
    if (!load_game(&game)) {
      std::fprintf(stderr, "reload_core: the core refused %s\n", content);
      ok = false;
    }
    const long before = video_calls;
    for (long frame = 0; ok && frame < frames; ++frame) run();
    if (ok && !fatal && video_calls == before) {
      std::fprintf(stderr, "reload_core: no frame came\n");
      ok = false;
    }
    unload_game();
    deinit();
  }
  dlclose(library);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: reload_core CORE CONTENT SAVE_DIR CYCLES FRAMES [MAX_GROWTH_KB [fatal]]\n");
    return 2;
  }
  save_dir = argv[3];
  const int cycles = std::atoi(argv[4]);
  const long frames = std::atol(argv[5]);
  const long max_growth = argc > 6 ? std::atol(argv[6]) : -1;
  const bool fatal = argc > 7 && std::strcmp(argv[7], "fatal") == 0;
  long after_third = -1;
  const int areas_before = CodeAreas();
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    if (!Cycle(argv[1], argv[2], frames, fatal)) return 1;
    const long resident = ResidentKB();
    std::printf("cycle %d: %ld frames so far, resident %ld KB\n", cycle, video_calls, resident);
    if (cycle == 3) after_third = resident;
    if (CodeAreas() != areas_before) {
      std::fprintf(stderr, "reload_core: %d code areas after cycle %d, %d before the first load\n", CodeAreas(),
                   cycle, areas_before);
      return 1;
    }
  }
#if defined(__SANITIZE_ADDRESS__)
  const bool measured = false;
#else
  const bool measured = true;
#endif
  if (measured && max_growth >= 0 && cycles > 3 && after_third >= 0) {
    const long growth = ResidentKB() - after_third;
    if (growth > max_growth) {
      std::fprintf(stderr, "reload_core: the process grew by %ld KB over cycles 4 to %d (at most %ld allowed)\n",
                   growth, cycles, max_growth);
      return 1;
    }
  }
  return 0;
}
