// The machine's log as the frontend's logger receives it: each level at its own, the text as a
// "%s" argument ending in a newline, and debug lines only when the frontend asks for them.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/virezedo.h"
#include "machine/logging.h"
#include "platform/virezedo.h"
#include "support/fake_frontend.h"

namespace {

// Log lines written with LOG pass through the frontend's callback into RecordLog, which appends
// them to one shared list that the tests compare with what they expect. The first test relies on
// the callback the fixture installs and sets the threshold itself, while the second goes through
// retro_set_environment and LoggingEnvironment. The callback, the threshold and the environment
// variable are process-wide, so the fixture puts them back after each test.
struct Logged {
    int level;
    std::string format;
    std::string text;
};
std::vector<Logged> logged;

void RecordLog(enum retro_log_level level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The raw format is stored beside the expanded text, because the text alone cannot show
    // whether a message arrived as an argument or as the format itself.
    logged.push_back({static_cast<int>(level), fmt, LogText(fmt, args)});
    va_end(args);
}

bool LoggingEnvironment(unsigned cmd, void* data) {
    if (cmd != RETRO_ENVIRONMENT_GET_LOG_INTERFACE) return SharedEnvironment(cmd, data);
    static_cast<retro_log_callback*>(data)->log = RecordLog;
    return true;
}

class LogSink : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSaveDirectory();
        savedLogger = frontend_log_cb;
        frontend_log_cb = RecordLog;
        logged.clear();
    }
    void TearDown() override {
        frontend_log_cb = savedLogger;
        unsetenv("KARVEL_LOG_DEBUG");
        LOG_SetThreshold(LogLevel::Info);
    }
    retro_log_printf_t savedLogger = nullptr;
};

TEST_F(LogSink, EveryLevelReachesTheFrontendAtItsOwn) {
    LOG_SetThreshold(LogLevel::Debug);
    // The argument holds a "%s" of its own, which would be expanded a second time if the finished
    // text were used as a format. This message also lacks a newline and must gain one, while those
    // below bring theirs and must not get another.
    LOG(Config, Debug, "CONFIG: Loading %s settings from config file %s", "primary", "/tmp/100%s.conf");
    LOG(Frontend, Info, "[karvel] disk count %u\n", 2u);
    LOG(Cdrom, Warning, "[karvel] the CD image %s %s\n", "50%d.cue", "has no tracks");
    LOG(Frontend, Error, "[karvel] running a dead Karvel instance\n");
    const std::vector<std::pair<int, std::string>> expected = {
        {RETRO_LOG_DEBUG, "CONFIG: Loading primary settings from config file /tmp/100%s.conf\n"},
        {RETRO_LOG_INFO, "[karvel] disk count 2\n"},
        {RETRO_LOG_WARN, "[karvel] the CD image 50%d.cue has no tracks\n"},
        {RETRO_LOG_ERROR, "[karvel] running a dead Karvel instance\n"},
    };
    // Fatal, because the loop indexes expected by the size of logged.
    ASSERT_EQ(logged.size(), expected.size());
    for (size_t i = 0; i < logged.size(); i++) {
        EXPECT_EQ(logged[i].level, expected[i].first) << "line " << i;
        EXPECT_EQ(logged[i].text, expected[i].second) << "line " << i;
        EXPECT_EQ(logged[i].format, "%s") << "line " << i << ": the text is no format";
    }
}

TEST_F(LogSink, DebugLinesOnlyForAFrontendThatAsks) {
    const struct {
        const char* name;
        const char* variable;  // KARVEL_LOG_DEBUG, null for unset
        bool shown;
    } cases[] = {
        {"unset", nullptr, false},
        {"empty", "", false},
        {"0", "0", false},
        {"1", "1", true},
    };
    for (const auto& c : cases) {
        if (c.variable)
            setenv("KARVEL_LOG_DEBUG", c.variable, 1);
        else
            unsetenv("KARVEL_LOG_DEBUG");
        retro_set_environment(LoggingEnvironment);
        // Drops whatever the setup logged, leaving only the two lines below to compare.
        logged.clear();
        LOG(Shell, Debug, "SHELL: Redirect output to %s", "OUT.TXT");
        // This line is expected in every case, so a missing debug line cannot be explained by a
        // logger that receives nothing.
        LOG(Shell, Info, "[karvel] boot failed: the disk in drive %c is not bootable\n", 'A');
        std::vector<std::string> expected;
        if (c.shown) expected.push_back("SHELL: Redirect output to OUT.TXT\n");
        expected.push_back("[karvel] boot failed: the disk in drive A is not bootable\n");
        std::vector<std::string> texts;
        for (const Logged& l : logged) texts.push_back(l.text);
        EXPECT_EQ(texts, expected) << c.name;
        retro_deinit();
    }
}

}  // namespace
