// Folders of a test process's own under the temporary directory ($TMPDIR): ctest runs the tests
// of a file side by side, each in a process of its own, and a fixed name there would be shared.
// Each folder is new (mkdtemp), given with symbolic links resolved so that the paths the core
// builds from it compare as text, and removed with everything in it: by Fresh when the process
// ends, by TempDir (tests/machine/temp_dir.h) when the test's scratch folder goes.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace testfolder {

// Removes dir with everything in it, following no link.
inline void RemoveTree(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
#if defined(__GLIBC__)
        // The 64-bit form: the plain one fails on 32-bit hosts with 64-bit directory offsets.
        while (struct dirent64* e = readdir64(d)) {
#else
        while (struct dirent* e = readdir(d)) {
#endif
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string full = dir + "/" + name;
            struct stat st;
            if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                RemoveTree(full);
            } else {
                unlink(full.c_str());
            }
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

// A new folder whose name begins with NAME; on failure (reported) the name it was to have.
inline std::string Make(const std::string& name) {
    std::string pattern = ::testing::TempDir() + name + "-XXXXXX";
    if (!mkdtemp(&pattern[0])) {
        ADD_FAILURE() << "cannot make a folder like " << pattern;
        return pattern;
    }
    char real[PATH_MAX];
    return realpath(pattern.c_str(), real) ? std::string(real) : pattern;
}

class Made {
public:
    ~Made() {
        for (const std::string& dir : dirs) RemoveTree(dir);
    }
    std::vector<std::string> dirs;
};

// A new folder whose name begins with NAME, removed when the process ends.
inline std::string Fresh(const std::string& name) {
    static Made made;
    const std::string dir = Make(name);
    made.dirs.push_back(dir);
    return dir;
}

}  // namespace testfolder
