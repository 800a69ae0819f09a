// End-to-end runs of the whole core through karvel-headless: content, typed keys, core options;
// the results are the text screen, the summary line and the files the guest wrote.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace shelltest {

inline std::string HeadlessTool() { return std::string(KARVEL_GUEST_DIR) + "/../../karvel-headless"; }

// The emulator a cross build runs its programs through (empty natively).
#ifndef KARVEL_TEST_RUNNER
#define KARVEL_TEST_RUNNER ""
#endif

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The folders FreshDir made go with the test process, whether its tests passed or not.
class MadeDirs {
public:
    void Add(const std::string& dir) { dirs_.push_back(dir); }
    ~MadeDirs() {
        for (const std::string& dir : dirs_) std::system(("rm -rf '" + dir + "'").c_str());
    }

private:
    std::vector<std::string> dirs_;
};

// A fresh directory under the test's temporary folder.
inline std::string FreshDir(const std::string& name) {
    static MadeDirs made;
    // Per process: other test runs on the machine use the same names.
    const std::string dir = ::testing::TempDir() + "karvel_shell_" + name + "_" + std::to_string(getpid());
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    made.Add(dir);
    return dir;
}

// Copies the assembled guest program NAME to path.
inline bool PlaceGuest(const std::string& name, const std::string& path) {
    const std::string data = ReadFile(std::string(KARVEL_GUEST_DIR) + "/" + name + ".bin");
    if (data.empty()) return false;
    WriteFile(path, data);
    return true;
}

struct Result {
    std::string screen;   // 25 lines of 80 characters, UTF-8
    std::string summary;  // the tool's last line
    int status = -1;
};

// Runs the core with the content (may be empty) for frames frames; options are further
// karvel-headless arguments. The working directory is the work folder. A run that may hang is
// killed after timeout_seconds (when not 0), which shows as a failed status.
inline Result RunCore(const std::string& work, const std::string& content, int frames,
                      const std::vector<std::string>& options = {}, int timeout_seconds = 0) {
    Result r;
    const std::string screen = work + "/screen.txt";
    const std::string limit = timeout_seconds ? "timeout -k 5 " + std::to_string(timeout_seconds) + " " : "";
    // Most runs leave the machine running when the frontend goes, which abandons what it holds.
    std::string command = "cd '" + work + "' && ASAN_OPTIONS=detect_leaks=0 " + limit + KARVEL_TEST_RUNNER + " '" + HeadlessTool() + "' --quiet --frames " + std::to_string(frames) +
                          " --text '" + screen + "'";
    for (const std::string& o : options) command += " '" + o + "'";
    if (!content.empty()) command += " '" + content + "'";
    command += " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buf[512];
    std::string out;
    while (fgets(buf, sizeof(buf), pipe)) out += buf;
    r.status = pclose(pipe);
    r.summary = out;
    r.screen = ReadFile(screen);
    return r;
}

inline bool Contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

}  // namespace shelltest
