// The frontend's file system as retro_set_environment negotiates it: version 3 asked first, the
// version 1 fallback for the file streams, the interface kept for host files only at version 3
// or later, and what a repeated call keeps.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "frontend/virezedo.h"
#include "platform/file_stream.h"
#include "platform/virezedo.h"
#include "support/fake_frontend.h"
#include "support/fake_vfs.h"

namespace {

namespace fake = fake_vfs;

// How the fake frontend answers a request for the file system of a given version.
struct VfsAnswer {
    unsigned asked;     // the version this answer is for
    bool accept;        // the call succeeds
    unsigned reported;  // the version the frontend writes back
    bool iface;         // an interface comes back
};

std::vector<VfsAnswer> answers;
std::vector<unsigned> asked;
std::vector<std::string> logs;

void RecordLog(enum retro_log_level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    logs.push_back(LogText(fmt, args));
    va_end(args);
}

bool VfsEnvironment(unsigned cmd, void* data) {
    if (cmd == RETRO_ENVIRONMENT_GET_LOG_INTERFACE) {
        static_cast<retro_log_callback*>(data)->log = RecordLog;
        return true;
    }
    if (cmd != RETRO_ENVIRONMENT_GET_VFS_INTERFACE) return SharedEnvironment(cmd, data);
    auto* info = static_cast<retro_vfs_interface_info*>(data);
    asked.push_back(info->required_interface_version);
    for (const VfsAnswer& a : answers) {
        if (a.asked != info->required_interface_version) continue;
        if (!a.accept) return false;
        info->required_interface_version = a.reported;
        info->iface = a.iface ? fake::interface() : nullptr;
        return true;
    }
    return false;
}

// Whether the file streams reach the frontend's file system (which holds the only such file).
bool StreamsUseTheFrontend() {
    RFILE* stream = filestream_open("mem://root/a.txt", RETRO_VFS_FILE_ACCESS_READ, 0);
    if (!stream) return false;
    filestream_close(stream);
    return true;
}

class VfsNegotiation : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override {
        retro_deinit();
        Reset();
    }
    static void Reset() {
        fake::state() = fake::State();
        fake::state().files["mem://root/a.txt"] = {'a'};
        host_vfs = nullptr;
        host_vfs_version = 0;
        filestream_vfs_init(nullptr);
        answers.clear();
        asked.clear();
        ResetSaveDirectory();
    }
};

TEST_F(VfsNegotiation, VersionThreeFirstThenOne) {
    struct Case {
        const char* name;
        std::vector<VfsAnswer> answers;
        std::vector<unsigned> asked;
        bool hostFiles;  // host_vfs kept
        unsigned version;
        bool streams;
    };
    const Case cases[] = {
        {"version 3 given", {{3, true, 3, true}}, {3}, true, 3, true},
        {"a later version given", {{3, true, 4, true}}, {3}, true, 4, true},
        {"only version 2 given", {{3, true, 2, true}}, {3}, false, 0, true},
        {"version 3 refused, 1 given", {{3, false, 0, false}, {1, true, 1, true}}, {3, 1}, false, 0, true},
        {"success without an interface", {{3, true, 3, false}, {1, true, 1, true}}, {3, 1}, false, 0, true},
        {"nothing given", {}, {3, 1}, false, 0, false},
        {"version 1 without an interface", {{1, true, 1, false}}, {3, 1}, false, 0, false},
    };
    for (const Case& c : cases) {
        Reset();
        answers = c.answers;
        retro_set_environment(VfsEnvironment);
        EXPECT_EQ(asked, c.asked) << c.name;
        EXPECT_EQ(host_vfs != nullptr, c.hostFiles) << c.name;
        EXPECT_EQ(host_vfs_version, c.version) << c.name;
        EXPECT_EQ(StreamsUseTheFrontend(), c.streams) << c.name;
        retro_deinit();
    }
}

TEST_F(VfsNegotiation, RepeatedEnvironmentKeepsTheFileSystem) {
    answers = {{3, true, 3, true}};
    retro_set_environment(VfsEnvironment);
    ASSERT_EQ(host_vfs, fake::interface());
    // Asked again after loading, the frontend refuses: what was obtained stays, and no
    // version 1 interface replaces it.
    answers = {{1, true, 1, true}};
    asked.clear();
    retro_set_environment(VfsEnvironment);
    EXPECT_EQ(asked, std::vector<unsigned>{3});
    EXPECT_EQ(host_vfs, fake::interface());
    EXPECT_EQ(host_vfs_version, 3u);
    EXPECT_TRUE(StreamsUseTheFrontend());
}

}  // namespace
