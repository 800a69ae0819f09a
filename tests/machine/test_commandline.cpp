// The command line and the text helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/support.h"

namespace {

// Pins down how a command line is split, searched and consumed, and how the text helpers edit
// character buffers in place. Most tests build a CommandLine from a program name and a raw line,
// query it, and then use this function to see which words are left. That matters because several
// queries can remove what they find, so later checks in a test depend on the earlier ones.
std::vector<std::string> args(CommandLine const &cmd) {
  std::vector<std::string> out;
  cmd.FillVector(out);
  return out;
}

struct SplitCase {
  const char *name;
  const char *line;
  std::vector<std::string> expected;
};

// A quote opens a quoted word only where a word starts; inside a word it is an ordinary character.
// The closing quote ends the word even with no blank after it, so "ab"cd gives two words.
TEST(CommandLine, SplitsARawLine) {
  const SplitCase cases[] = {
      {"blanks, quotes, empty quotes", "  a   \"b c\"  \"\"  d\"e", {"a", "b c", "", "d\"e"}},
      {"unterminated quote", "\"abc", {"abc"}},
      {"lone quote at the end", "x \"", {"x", ""}},
      {"empty line", "", {}},
      {"quote inside a word", "ab\"c d\"", {"ab\"c", "d\""}},
      {"quote then word", "\"ab\"cd", {"ab", "cd"}},
      {"tabs are no separators", "a\tb c", {"a\tb", "c"}},
  };
  for (const SplitCase &c : cases) {
    CommandLine cmd("prog", c.line);
    EXPECT_EQ(args(cmd), c.expected) << c.name;
    EXPECT_STREQ(cmd.GetFileName(), "prog");
  }
  CommandLine unnamed(nullptr, "x");
  EXPECT_STREQ(unnamed.GetFileName(), "");
}

TEST(CommandLine, FromArgumentVector) {
  const char *argv[] = {"karvel", "my game.exe", "-exit"};
  CommandLine cmd(3, argv);
  EXPECT_STREQ(cmd.GetFileName(), "karvel");
  EXPECT_EQ(args(cmd), (std::vector<std::string>{"my game.exe", "-exit"}));
  // With a count of 0 even the program name must not be taken from the array.
  CommandLine none(0, argv);
  EXPECT_STREQ(none.GetFileName(), "");
  EXPECT_EQ(none.GetCount(), 0u);
}

TEST(CommandLine, FindStringConsumesSwitchAndValue) {
  // The switch matches in any case, and the true removes both the switch and its value.
  CommandLine cmd("p", "-lang de x");
  std::string value;
  EXPECT_TRUE(cmd.FindString("-LANG", value, true));
  EXPECT_EQ(value, "de");
  EXPECT_EQ(args(cmd), (std::vector<std::string>{"x"}));

  // A switch with no word after it counts as not found: the value keeps its old text and nothing
  // is removed.
  CommandLine last("p", "x -lang");
  value = "kept";
  EXPECT_FALSE(last.FindString("-lang", value, true));
  EXPECT_EQ(value, "kept");
  EXPECT_EQ(last.GetCount(), 2u);
}

TEST(CommandLine, Queries) {
  CommandLine cmd("p", "-EXIT -irq 5 -base 2a0 -bad zz Irq:4 irq:7 rest");
  EXPECT_TRUE(cmd.FindExist("-exit"));
  EXPECT_FALSE(cmd.FindExist("-quit"));
  int32_t irq = 0;
  EXPECT_TRUE(cmd.FindInt("-irq", irq));
  EXPECT_EQ(irq, 5);
  uint32_t base = 0;
  EXPECT_TRUE(cmd.FindHex("-base", base));
  EXPECT_EQ(base, 0x2a0u);
  base = 9;
  // With zz as the value FindHex leaves base at 9, while FindInt below overwrites irq with 0.
  EXPECT_TRUE(cmd.FindHex("-bad", base)) << "found, even though the value is no number";
  EXPECT_EQ(base, 9u);
  EXPECT_TRUE(cmd.FindInt("-bad", irq));
  EXPECT_EQ(irq, 0);
  std::string value;
  // Passes over Irq:4 and takes irq:7. The true removes that word, so the same search fails next.
  EXPECT_TRUE(cmd.FindStringBegin("irq:", value, true)) << "case matters";
  EXPECT_EQ(value, "7");
  EXPECT_FALSE(cmd.FindStringBegin("irq:", value));
  // Positions count from 1 up to GetCount(); 0 and anything beyond the end are refused.
  EXPECT_TRUE(cmd.FindCommand(1, value));
  EXPECT_EQ(value, "-EXIT");
  EXPECT_FALSE(cmd.FindCommand(0, value));
  EXPECT_FALSE(cmd.FindCommand(cmd.GetCount() + 1, value));
  EXPECT_TRUE(cmd.FindCommand(cmd.GetCount(), value));
  EXPECT_EQ(value, "rest");
  EXPECT_TRUE(cmd.FindExist("-exit", true));
  EXPECT_FALSE(cmd.FindExist("-exit"));
}

TEST(CommandLine, RemainQueries) {
  CommandLine cmd("p", "/C dir \"a b\"");
  std::string value;
  EXPECT_TRUE(cmd.FindStringRemainBegin("/c", value));
  // This call puts the quotes back around a word with a blank in it; FindStringRemain below joins
  // the words without them.
  EXPECT_EQ(value, " dir \"a b\"");
  EXPECT_TRUE(cmd.FindStringRemain("/C", value));
  EXPECT_EQ(value, " dir a b");
  EXPECT_FALSE(cmd.FindStringRemain("/k", value));
  EXPECT_TRUE(cmd.GetStringRemain(value));
  EXPECT_EQ(value, "/C dir a b");
  EXPECT_EQ(cmd.GetCount(), 3u) << "nothing removed";

  // Text stuck to the switch starts the result with no blank in front, unlike the separate words
  // above.
  CommandLine glued("p", "/Cdir x");
  EXPECT_TRUE(glued.FindStringRemainBegin("/c", value));
  EXPECT_EQ(value, "dir x");
  CommandLine glued_blank("p", "\"/Ca b\"");
  EXPECT_TRUE(glued_blank.FindStringRemainBegin("/C", value));
  EXPECT_EQ(value, "\"a b\"");
  EXPECT_FALSE(glued.FindStringRemainBegin("/k", value));
  CommandLine last("p", "x /C");
  value = "stale";
  EXPECT_TRUE(last.FindStringRemainBegin("/c", value)) << "a switch with nothing after it";
  EXPECT_EQ(value, "");
  CommandLine empty("p", "");
  EXPECT_FALSE(empty.GetStringRemain(value));
}

struct ListCase {
  const char *name;
  const char *line;
  int code;
  std::vector<std::string> output;
  std::vector<std::string> left;
};

TEST(CommandLine, GetParameterFromList) {
  // The empty string ends the list.
  const char *const params[] = {"-a", "-b", ""};
  // The code is 0 for words before any switch, 1 for an empty line, and otherwise the switch's
  // index plus 2: -b has index 1 and gives 3. The switch and its parameters leave the line, up to
  // the next listed switch.
  const ListCase cases[] = {
      {"switch with parameters", "-b x y -a z", 3, {"x", "y"}, {"-a", "z"}},
      {"no switch first", "q -a", 0, {"q"}, {"-a"}},
      {"nothing", "", 1, {}, {}},
      {"switch in other case", "-A", 2, {}, {}},
  };
  for (const ListCase &c : cases) {
    CommandLine cmd("config", c.line);
    std::vector<std::string> output{"stale"};
    EXPECT_EQ(cmd.GetParameterFromList(params, output), c.code) << c.name;
    EXPECT_EQ(output, c.output) << c.name;
    EXPECT_EQ(args(cmd), c.left) << c.name;
  }
}

TEST(CommandLine, ShiftAndLength) {
  CommandLine cmd("p", "ab c");
  // Each word counts its length plus one: (2 + 1) + (1 + 1) = 5.
  EXPECT_EQ(cmd.Get_arglength(), 5u);
  cmd.Shift(1);
  EXPECT_STREQ(cmd.GetFileName(), "ab");
  // Shifting further than there are words ends with an empty name.
  cmd.Shift(3);
  EXPECT_STREQ(cmd.GetFileName(), "");
  EXPECT_EQ(cmd.GetCount(), 0u);
  EXPECT_EQ(cmd.Get_arglength(), 0u);
}

TEST(TextHelpers, TrimAndCase) {
  // The std::string form leaves a text of nothing but blanks as it is, whereas rtrim on a
  // character buffer below empties it.
  struct {
    std::string in, out;
  } const trims[] = {{"  \t ", "  \t "}, {"\t x \n", "x"}, {"a b", "a b"}, {"", ""}};
  for (auto const &c : trims) {
    std::string s = c.in;
    trim(s);
    EXPECT_EQ(s, c.out) << "[" << c.in << "]";
  }
  char text[] = " \v mixed Case\v ";
  EXPECT_STREQ(trim(text), "mixed Case");
  char blank[] = " \t ";
  EXPECT_STREQ(rtrim(blank), "");
  char upper[] = "abc-XyZ";
  EXPECT_STREQ(upcase(upper), "ABC-XYZ");
  // Works on the buffer upcase has already changed, not on the original mix.
  EXPECT_STREQ(lowcase(upper), "abc-xyz");
  std::string s = "Mixed";
  upcase(s);
  EXPECT_EQ(s, "MIXED");
  char path[] = "a\\b\\c";
  strreplace(path, '\\', '/');
  EXPECT_STREQ(path, "a/b/c");
}

TEST(TextHelpers, ScanCMDBool) {
  struct {
    const char *in;
    const char *word;
    bool found;
    // The switch is cut out but the blanks around it stay, hence two blanks before /p. A longer
    // switch such as /WIDE is no match for w.
    const char *out;
  } const cases[] = {
      {"dir /w", "w", true, "dir "},
      {"dir /w /p", "w", true, "dir  /p"},
      {"dir /WIDE /w", "w", true, "dir /WIDE "},
      {"dir /WIDE", "w", false, "dir /WIDE"},
      {"dir /P", "p", true, "dir "},
      {"dir", "w", false, "dir"},
  };
  for (auto const &c : cases) {
    std::string buffer = c.in;
    EXPECT_EQ(ScanCMDBool(&buffer[0], c.word), c.found) << c.in;
    // Compared as a C string, since the cut happens in the buffer and the std::string keeps its
    // old length.
    EXPECT_STREQ(buffer.c_str(), c.out) << c.in;
  }
  char rest[] = "copy /y a b";
  // The result ends after the switch, so the words behind it are not part of it.
  EXPECT_STREQ(ScanCMDRemain(rest), "/y");
  char none[] = "copy a b";
  EXPECT_EQ(ScanCMDRemain(none), nullptr);
}

TEST(TextHelpers, StripWord) {
  char text[] = "  \"long name\"  rest of it";
  char *line = text;
  EXPECT_STREQ(StripWord(line), "long name");
  EXPECT_STREQ(line, "rest of it");
  EXPECT_STREQ(StripWord(line), "rest");
  EXPECT_STREQ(line, "of it");
  char open[] = "\"open end";
  line = open;
  // A quote that is never closed is an ordinary character, so the word ends at the blank.
  EXPECT_STREQ(StripWord(line), "\"open");
  EXPECT_STREQ(StripWord(line), "end");
  EXPECT_STREQ(line, "");
  EXPECT_STREQ(StripWord(line), "");
}

TEST(TextHelpers, Converters) {
  char hex[] = "1g";
  // The g takes up a digit's place but adds nothing: 1 * 16 + 0 = 16.
  EXPECT_EQ(ConvHexWord(hex), 16u);
  char hex2[] = "fF";
  EXPECT_EQ(ConvHexWord(hex2), 255u);
  char dec[] = "-12";
  EXPECT_EQ(ConvDecWord(dec), -12);
  char dbl[] = "1.5";
  EXPECT_EQ(ConvDblWord(dbl), 0.0);
}

}  // namespace
