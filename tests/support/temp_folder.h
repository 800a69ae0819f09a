// Folders of a test process's own under the temporary directory ($TMPDIR): ctest runs the tests
// of a file side by side, each in a process of its own, and a fixed name there would be shared.
// Each folder is new (mkdtemp), given with symbolic links resolved so that the paths the core
// builds from it compare as text, and removed with everything in it when the process ends.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace testfolder {

class Made {
public:
    ~Made() {
        std::error_code ec;
        for (const std::string& dir : dirs) std::filesystem::remove_all(dir, ec);
    }
    std::vector<std::string> dirs;
};

// A new folder whose name begins with NAME.
inline std::string Fresh(const std::string& name) {
    static Made made;
    std::string pattern = ::testing::TempDir() + name + "-XXXXXX";
    if (!mkdtemp(&pattern[0])) {
        ADD_FAILURE() << "cannot make a folder like " << pattern;
        return pattern;
    }
    char real[PATH_MAX];
    const std::string dir = realpath(pattern.c_str(), real) ? std::string(real) : pattern;
    made.dirs.push_back(dir);
    return dir;
}

}  // namespace testfolder
