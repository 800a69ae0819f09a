// The built core library as a frontend opens it: only its exported entry points, called in the
// frontend's order, run the machine and hand over frames.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/virezedo.h"
#include "support/temp_folder.h"

namespace {

// Drives the built library through dlopen and dlsym alone, then checks the info file and, where
// the build enables it, the install step against that same library. The callbacks handed to the
// core are plain function pointers without a user argument, so what they see goes into file-level
// variables that the tests read afterwards. The environment callback and the four output and input
// callbacks are set before init, a game is loaded before the first run, and dlclose comes last.
// The info test needs only the environment call, because the core announces its options and
// no-game support there.
int libraryFrames = 0;
size_t libraryAudioFrames = 0;

// Refuses the log, file system, option, MIDI and directory requests, so the core has to run
// without any of them. The default accepts a command without touching data, so a query that
// expects a value written back needs a case of its own.
bool LibraryEnvironment(unsigned cmd, void* data) {
    switch (cmd) {
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
    case RETRO_ENVIRONMENT_GET_VFS_INTERFACE:
    case RETRO_ENVIRONMENT_GET_VARIABLE:
    case RETRO_ENVIRONMENT_GET_MIDI_INTERFACE:
    case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
    case RETRO_ENVIRONMENT_GET_CONTENT_DIRECTORY:
        return false;
    case RETRO_ENVIRONMENT_GET_FASTFORWARDING:
        *static_cast<bool*>(data) = true;  // no waiting for real time
        return true;
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
        *static_cast<bool*>(data) = false;
        return true;
    default:
        return true;
    }
}

// The picture pointer is ignored, so a call with a null picture, which is how libretro repeats a
// frame, counts as well.
void LibraryVideo(const void*, unsigned, unsigned, size_t) { libraryFrames++; }
// Counts stereo frames rather than single samples, and returns the full count to tell the core
// that the whole batch was taken.
size_t LibraryAudio(const int16_t*, size_t frames) {
    libraryAudioFrames += frames;
    return frames;
}
void LibraryPoll() {}
int16_t LibraryInput(unsigned, unsigned, unsigned, unsigned) { return 0; }

// A name the library does not export gives a null pointer, which the callers assert on before the
// first call. Nothing checks F against the real signature, so each use must spell the libretro
// prototype exactly.
template <typename F>
F Entry(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

TEST(CoreLibrary, RunsFramesThroughItsExportedEntryPoints) {
    const std::string path = KARVEL_CORE_LIBRARY;
    ASSERT_EQ(access(path.c_str(), R_OK), 0) << "no core library at " << path;
    // RTLD_NOW resolves every function at load, so an undefined symbol fails here with a dlerror
    // text instead of in the middle of a run. RTLD_LOCAL keeps the library's symbols out of the
    // global scope.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // Nothing but the entry points is visible.
    EXPECT_EQ(dlsym(library, "KARVEL_RunMachine"), nullptr);

    auto api_version = Entry<unsigned (*)()>(library, "retro_api_version");
    auto set_environment = Entry<void (*)(retro_environment_t)>(library, "retro_set_environment");
    auto set_video = Entry<void (*)(retro_video_refresh_t)>(library, "retro_set_video_refresh");
    auto set_audio = Entry<void (*)(retro_audio_sample_batch_t)>(library, "retro_set_audio_sample_batch");
    auto set_poll = Entry<void (*)(retro_input_poll_t)>(library, "retro_set_input_poll");
    auto set_input = Entry<void (*)(retro_input_state_t)>(library, "retro_set_input_state");
    auto init = Entry<void (*)()>(library, "retro_init");
    auto load_game = Entry<bool (*)(const retro_game_info*)>(library, "retro_load_game");
    auto get_av_info = Entry<void (*)(retro_system_av_info*)>(library, "retro_get_system_av_info");
    auto run = Entry<void (*)()>(library, "retro_run");
    auto deinit = Entry<void (*)()>(library, "retro_deinit");
    ASSERT_TRUE(api_version && set_environment && set_video && set_audio && set_poll && set_input && init &&
                load_game && get_av_info && run && deinit);

    EXPECT_EQ(api_version(), 1u);
    set_environment(LibraryEnvironment);
    set_video(LibraryVideo);
    set_audio(LibraryAudio);
    set_poll(LibraryPoll);
    set_input(LibraryInput);
    init();
    // A null game starts the core without content.
    ASSERT_TRUE(load_game(nullptr));
    retro_system_av_info av;
    get_av_info(&av);
    EXPECT_DOUBLE_EQ(av.timing.fps, 60.0);
    EXPECT_DOUBLE_EQ(av.timing.sample_rate, 44100.0);
    for (int i = 0; i < 30; i++) run();
    EXPECT_EQ(libraryFrames, 30);
    // 44100 samples a second over 60 frames a second is 735 for each frame, so 30 runs deliver
    // 22050 in all.
    EXPECT_EQ(libraryAudioFrames, 30u * 735u);
    deinit();
    // Shutting down must not hand over another picture.
    EXPECT_EQ(libraryFrames, 30);
    dlclose(library);
}

// ---- The info file a frontend reads beside the core ----

// What the core announced while the frontend set its environment.
bool announcedNoGame = false;
std::set<std::string> optionKeys;

bool InfoEnvironment(unsigned cmd, void* data) {
    switch (cmd) {
    case RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME:
        announcedNoGame = *static_cast<const bool*>(data);
        return true;
    case RETRO_ENVIRONMENT_SET_VARIABLES:
        // The array ends at the entry whose key is null. Keys are copied into strings because the
        // test still looks them up after the library is closed.
        for (const retro_variable* v = static_cast<const retro_variable*>(data); v->key; v++) optionKeys.insert(v->key);
        return true;
    case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
        return false;  // the plain variables: their keys are all there is to compare
    default:
        return LibraryEnvironment(cmd, data);
    }
}

// The lines of key = "value"; a line of another form is kept under "" for the test to name.
std::multimap<std::string, std::string> ReadInfo(const std::string& path) {
    // A multimap keeps repeated keys, so a field given twice shows up as a count of 2 instead of
    // silently replacing the first.
    std::multimap<std::string, std::string> fields;
    std::ifstream in(path);
    // The whole line has to match, with one space on each side of the equals sign: corename = "x"
    // is a field, corename="x" is kept under the empty key. A file that cannot be opened yields no
    // fields at all.
    const std::regex line("([a-z_]+) = \"([^\"]*)\"");
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#') continue;
        std::smatch m;
        if (std::regex_match(text, m, line))
            fields.emplace(m[1], m[2]);
        else
            fields.emplace("", text);
    }
    return fields;
}

TEST(CoreLibrary, InfoFileSaysWhatTheCoreReports) {
    const std::multimap<std::string, std::string> info = ReadInfo(KARVEL_CORE_INFO);
    ASSERT_FALSE(info.empty()) << "no info file at " << KARVEL_CORE_INFO;
    // The empty key sorts before every other, so the walk ends at the first proper field. The
    // failure is not fatal, so each malformed line is reported.
    for (auto it = info.find(""); it != info.end() && it->first.empty(); ++it)
        ADD_FAILURE() << "not a line of key = \"value\": " << it->second;
    const char* const keys[] = {"display_name", "corename",     "authors",    "supported_extensions",
                                "display_version", "license",   "permissions", "categories",
                                "systemname",   "systemid",     "manufacturer", "supports_no_game",
                                "needs_fullpath", "notes"};
    for (const char* key : keys) EXPECT_EQ(info.count(key), 1u) << key;
    auto field = [&info](const char* key) {
        const auto it = info.find(key);
        return it == info.end() ? std::string("(missing)") : it->second;
    };

    void* library = dlopen(KARVEL_CORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto set_environment = Entry<void (*)(retro_environment_t)>(library, "retro_set_environment");
    auto get_system_info = Entry<void (*)(retro_system_info*)>(library, "retro_get_system_info");
    ASSERT_TRUE(set_environment && get_system_info);
    // Both are filled by the callback during set_environment, so they are cleared just before it.
    announcedNoGame = false;
    optionKeys.clear();
    set_environment(InfoEnvironment);
    retro_system_info system = {};
    get_system_info(&system);
    const struct {
        const char* key;
        std::string reported;
    } same[] = {
        {"corename", system.library_name},
        {"display_version", system.library_version},
        {"supported_extensions", system.valid_extensions},
        {"needs_fullpath", system.need_fullpath ? "true" : "false"},
        {"supports_no_game", announcedNoGame ? "true" : "false"},
    };
    for (const auto& c : same) EXPECT_EQ(field(c.key), c.reported) << c.key;
    // The strings in system belong to the library, so every comparison with them has to come
    // before this.
    dlclose(library);

    EXPECT_NE(field("display_name").find(field("corename")), std::string::npos) << "named after the core";
    for (const char* key : {"authors", "license", "categories", "systemname", "systemid", "manufacturer", "notes"})
        EXPECT_FALSE(field(key).empty()) << key;
    // The options the note names are the core's own.
    const std::string notes = field("notes");
    // The match runs as far as lowercase letters, digits and underscores go, so a full stop or
    // comma after an option's name is not taken as part of it.
    const std::regex option("karvel_qel_[a-z0-9_]+");
    int named = 0;
    for (std::sregex_iterator it(notes.begin(), notes.end(), option), end; it != end; ++it, ++named)
        EXPECT_EQ(optionKeys.count(it->str()), 1u) << it->str() << " is no option of the core";
    EXPECT_GT(named, 0) << "the save overlay's option is named";
}

#ifdef KARVEL_INSTALL_TEST

// Every file under a folder, as paths relative to it.
std::set<std::string> FilesUnder(const std::string& dir) {
    // The error_code overloads turn a missing folder into an empty set instead of an exception.
    // Directories are left out, so only files take part in the comparison.
    std::set<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_directory()) files.insert(std::filesystem::relative(it->path(), dir).string());
    return files;
}

// Binary mode keeps the bytes as they are, and an unreadable file gives an empty string.
std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// cmake --install with HOME set to an empty folder: the core and its info file (under the name
// the frontend looks for) land in the frontend's per-user cores folder there, say so, and
// nothing else is written.
TEST(CoreLibrary, InstallPutsTheCoreAndItsInfoIntoTheFrontendsFolders) {
    const std::string core = KARVEL_CORE_INSTALL_DIR, infoDir = KARVEL_INFO_INSTALL_DIR;
    // rfind from position 0 can only match at the start, which makes it a prefix test. Other
    // destinations are skipped because a changed HOME would not redirect them and the install
    // would write to the real folders.
    if (core.rfind("~/", 0) != 0 || infoDir.rfind("~/", 0) != 0)
        GTEST_SKIP() << "this build installs outside HOME: " << core << ", " << infoDir;
    const std::string home = testfolder::Fresh("karvel-home");
    // The log gets a folder of its own, since inside home it would count as an installed file.
    const std::string log = testfolder::Fresh("karvel-install-log") + "/install.txt";
    const std::string command = "HOME='" + home + "' '" KARVEL_CMAKE_COMMAND "' --install '" KARVEL_BUILD_DIR
                                "' > '" + log + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << Contents(log);
    // Dropping the two characters of "~/" leaves a path relative to home, the form FilesUnder
    // returns: "~/a/b" becomes "a/b".
    const std::string coreFile = core.substr(2) + "/karvel_qel_virezedo.so";
    // The name the frontend reads for karvel_qel_virezedo.so, whatever the build calls it.
    const std::string infoFile = infoDir.substr(2) + "/karvel_qel.info";
    EXPECT_EQ(FilesUnder(home), (std::set<std::string>{coreFile, infoFile}));
    // Compared as a bool so that a mismatch does not print two whole binaries.
    EXPECT_TRUE(Contents(home + "/" + coreFile) == Contents(KARVEL_CORE_LIBRARY)) << "the built core";
    EXPECT_EQ(Contents(home + "/" + infoFile), Contents(KARVEL_CORE_INFO));
    const std::string said = Contents(log);
    EXPECT_NE(said.find(home + "/" + coreFile), std::string::npos) << said;
    EXPECT_NE(said.find(home + "/" + infoFile), std::string::npos) << said;
    // Nothing outside HOME either: what the install wrote is those two files.
    std::set<std::string> manifest;
    // CMake lists each installed file here by absolute path, so a file written outside home would
    // appear too.
    std::istringstream lines(Contents(KARVEL_BUILD_DIR "/install_manifest.txt"));
    for (std::string line; std::getline(lines, line);) manifest.insert(line);
    EXPECT_EQ(manifest, (std::set<std::string>{home + "/" + coreFile, home + "/" + infoFile}));
}

#endif

}  // namespace
