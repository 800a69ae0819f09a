// The logger: what a sink receives at each level, debug lines made only when asked for, and
// message texts that hold a percent sign.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/logging.h"

namespace {

// One message as the sink received it. The tests install Record as the sink, send messages through
// LOG with a category, a level and a format, and then inspect what was collected. Which messages
// arrive depends on a global threshold, so the fixture sets it before each test and puts it back
// after.
struct Line {
  LogCategory category;
  LogLevel level;
  std::string text;
};
std::vector<Line> lines;

// Copies the text, so a collected line stays valid whatever the logger does with its buffer once
// the sink returns.
void Record(LogCategory category, LogLevel level, const char *text) { lines.push_back({category, level, text}); }

class Logger : public ::testing::Test {
protected:
  void SetUp() override {
    lines.clear();
    // The old sink is kept for TearDown. The threshold is not saved but set to Info, which the
    // tests treat as the default.
    previous = LOG_SetSink(Record);
    LOG_SetThreshold(LogLevel::Info);
  }
  void TearDown() override {
    LOG_SetSink(previous);
    LOG_SetThreshold(LogLevel::Info);
  }
  LogSink previous = nullptr;
};

// Counts how often a log call's arguments were evaluated.
int evaluated = 0;
int Counted(int value) {
  // The side effect shows whether LOG evaluated its arguments. A filtered message must leave the
  // count at 0, so an argument with needed side effects doesn't belong in a log call.
  evaluated++;
  return value;
}

TEST_F(Logger, DebugLinesAreMadeOnlyWhenAskedFor) {
  evaluated = 0;
  LOG(Paging, Debug, "Illegal read from %x", Counted(0x1234));
  EXPECT_TRUE(lines.empty()) << "a debug line is filtered by default";
  EXPECT_EQ(evaluated, 0) << "a filtered line is not formatted";

  LOG_SetThreshold(LogLevel::Debug);
  LOG(Paging, Debug, "Illegal read from %x", Counted(0x1234));
  // Must be an ASSERT, because lines[0] is read next and doesn't exist if nothing arrived.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Illegal read from 1234");
  EXPECT_EQ(lines[0].level, LogLevel::Debug);
  EXPECT_EQ(lines[0].category, LogCategory::Paging);
  EXPECT_EQ(evaluated, 1);
}

TEST_F(Logger, EveryLevelReachesTheSinkWithItsCategory) {
  struct Case {
    const char *name;
    LogLevel threshold;
    std::vector<LogLevel> shown;
  };
  const Case cases[] = {
      {"by default", LogLevel::Info, {LogLevel::Info, LogLevel::Warning, LogLevel::Error}},
      {"debug asked for", LogLevel::Debug, {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error}},
      {"errors only", LogLevel::Error, {LogLevel::Error}},
  };
  for (const Case &c : cases) {
    lines.clear();
    // The threshold lets through its own level and the more severe ones: Error passes one of the
    // four messages below, Debug passes all four.
    LOG_SetThreshold(c.threshold);
    LOG(SBlaster, Debug, "debug %d", 0);
    LOG(Dos, Info, "info %d", 1);
    LOG(Vga, Warning, "warning %d", 2);
    LOG(Cpu, Error, "error %d", 3);
    ASSERT_EQ(lines.size(), c.shown.size()) << c.name;
    for (size_t i = 0; i < lines.size(); i++) EXPECT_EQ(lines[i].level, c.shown[i]) << c.name << " line " << i;
  }
  // The category is the caller's, named in one table.
  ASSERT_EQ(lines.size(), 1u);
  // The last case was "errors only", so the one line left is the Cpu error.
  EXPECT_EQ(lines[0].category, LogCategory::Cpu);
  EXPECT_STREQ(LOG_CategoryName(LogCategory::Cpu), "cpu");
  EXPECT_STREQ(LOG_CategoryName(LogCategory::SBlaster), "sblaster");
}

TEST_F(Logger, PercentSignsInTextsStayAsTheyAre) {
  const struct {
    const char *name;
    const char *text;
  } cases[] = {
      {"file name", "C:\\100%\\GAME.EXE"},
      {"conversions", "%s %d %n %%"},
      {"trailing percent", "50%"},
  };
  LOG_SetThreshold(LogLevel::Debug);
  for (const auto &c : cases) {
    lines.clear();
    // The text goes in as an argument and must come out unchanged. If the finished line were used
    // as a format once more, "%s %d %n" would reach for arguments that nobody passed.
    LOG(Shell, Debug, "SHELL: Redirect output to %s", c.text);
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].text, std::string("SHELL: Redirect output to ") + c.text) << c.name;
  }
}

TEST_F(Logger, LongTextsAreCutAtTheBuffer) {
  const std::string longText(5000, 'x');
  LOG(Drives, Info, "%s", longText.c_str());
  ASSERT_EQ(lines.size(), 1u);
  // 4095 of the 5000 characters remain, which with the terminator fill 4096 bytes.
  EXPECT_EQ(lines[0].text, longText.substr(0, 4095));
}

}  // namespace
