// The message table and language files.
#include <gtest/gtest.h>

#include <string>

#include "machine/messages.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "temp_dir.h"

namespace {

// Exercises one message table shared by the whole process: built-in texts are registered, replaced
// directly or from a language file, looked up by name and written out again. A text from a file is
// accepted only if its conversions fit the built-in text, since callers format with it. Nothing
// clears the table between tests, so each test uses names of its own.
TEST(Messages, AddKeepsTheFirstTextAndGetIsExact) {
  MSG_Add("T_ADD_TWICE", "first");
  MSG_Add("T_ADD_TWICE", "second");
  EXPECT_STREQ(MSG_Get("T_ADD_TWICE"), "first");
  EXPECT_STREQ(MSG_Get("t_add_twice"), "Message not Found!\n");
  EXPECT_STREQ(MSG_Get(nullptr), "Message not Found!\n");
  MSG_Replace("T_ADD_TWICE", "third");
  EXPECT_STREQ(MSG_Get("T_ADD_TWICE"), "third");
}

// The written table, from the line that names the first of the given messages on.
std::string written_from(TempDir const &dir, const char *first) {
  const std::string path = dir.file("all.lng");
  EXPECT_TRUE(MSG_Write(path.c_str()));
  const std::string text = TempDir::read(path);
  // The colon and the line end are part of the search, so a longer name with the same beginning
  // doesn't match. An absent name gives an empty string.
  const std::string::size_type at = text.find(std::string(":") + first + "\n");
  return at == std::string::npos ? std::string() : text.substr(at);
}

TEST(Messages, ReplaceMovesToTheEnd) {
  TempDir dir;
  MSG_Add("T_ORDER_A", "a");
  MSG_Add("T_ORDER_B", "b");
  MSG_Replace("T_ORDER_A", "a2");
  // The block of T_ORDER_B takes 15 characters; the last five show that another T_OR name follows
  // at once.
  EXPECT_EQ(written_from(dir, "T_ORDER_B").substr(0, 20), ":T_ORDER_B\nb\n.\n:T_OR");
  EXPECT_NE(written_from(dir, "T_ORDER_B").find(":T_ORDER_A\na2\n.\n"), std::string::npos);
}

// One language file and the text looked up after loading it. An accepted text loses its last line
// end, so a row that expects a trailing "\n" either had an empty line before the dot or kept the
// built-in text.
struct FileCase {
  const char *name;
  const char *builtin;  // null: registered only after the file is read
  std::string file_text;
  const char *expected;
};

TEST(Messages, LanguageFileReplacesTexts) {
  const FileCase cases[] = {
      {"two lines", "T_LANG_1 builtin", ":T_LANG_1\nHallo\nWelt\n.\n", "Hallo\nWelt"},
      {"empty line before the end", "x", ":T_LANG_2\nHallo\n\n.\n", "Hallo\n"},
      {"windows line ends", "x", ":T_LANG_3\r\nEins\r\nZwei\r\n.\r\n", "Eins\nZwei"},
      {"dot line ends early", "x", ":T_LANG_4\nvor\n.danach\nmehr\n", "vor"},
      {"matching conversions", "Drive %c: is %s\n", ":T_LANG_5\nLaufwerk %c: ist %s\n.\n", "Laufwerk %c: ist %s"},
      {"flags and widths may differ", "%-8s %5d\n", ":T_LANG_6\n%s %d\n.\n", "%s %d"},
      {"other conversions refused", "Drive %c: is %s\n", ":T_LANG_7\nLaufwerk %s ist %c\n.\n", "Drive %c: is %s\n"},
      {"extra conversion refused", "Size %d\n", ":T_LANG_8\nGroesse %d von %s\n.\n", "Size %d\n"},
      {"%n never accepted", "Size %d\n", ":T_LANG_9\nGroesse %d%n\n.\n", "Size %d\n"},
      {"positional never accepted", "%s %s\n", ":T_LANG_10\n%2$s %1$s\n.\n", "%s %s\n"},
      {"registered later, matching", nullptr, ":T_LANG_11\nDatei %s\n.\n", "Datei %s"},
      {"registered later, mismatched", nullptr, ":T_LANG_12\nDatei %d\n.\n", "File %s\n"},
      {"only in the file, plain", nullptr, ":T_LANG_13\nnur hier\n.\n", "nur hier"},
  };
  TempDir dir;
  for (const FileCase &c : cases) {
    // The name is cut from the file's first line: in ":T_LANG_1\nHallo" the line end is at 9, so 8
    // characters from position 1 are taken. Looking for "\r" as well keeps it out of the name in
    // the Windows row.
    const std::string name = c.file_text.substr(1, c.file_text.find_first_of("\r\n") - 1);
    if (c.builtin) MSG_Add(name.c_str(), c.builtin);
    const std::string path = dir.write("lang.txt", c.file_text);
    LoadMessageFile(path.c_str());
    // Here the file was read first, so its text can be checked only now. "Datei %s" fits and
    // stays; "Datei %d" in the next row doesn't fit and gives way to this text.
    if (!c.builtin && name == "T_LANG_11") MSG_Add(name.c_str(), "File %s\n");
    if (!c.builtin && name == "T_LANG_12") MSG_Add(name.c_str(), "File %s\n");
    EXPECT_STREQ(MSG_Get(name.c_str()), c.expected) << c.name;
  }
}

TEST(Messages, UncheckedFileTextWithConversionsIsNotHandedOut) {
  TempDir dir;
  const std::string path = dir.write("lang.txt", ":T_ONLY_FILE_FMT\nwert %s\n.\n");
  LoadMessageFile(path.c_str());
  // With no built-in text to compare against, the "%s" might not match what a caller passes, so
  // the text is held back. It is not lost: registering the name below releases it.
  EXPECT_STREQ(MSG_Get("T_ONLY_FILE_FMT"), "Message not Found!\n");
  MSG_Add("T_ONLY_FILE_FMT", "value %s\n");
  EXPECT_STREQ(MSG_Get("T_ONLY_FILE_FMT"), "wert %s");
}

TEST(Messages, OverlongTextIsCut) {
  TempDir dir;
  std::string text = ":T_LONG\n";
  for (int i = 0; i < 30; i++) text += std::string(1000, 'a') + "\n";
  text += ".\n";
  LoadMessageFile(dir.write("long.txt", text).c_str());
  // The file holds 30 lines of 1001 characters, 30030 in all; what remains fits 20480 bytes with
  // its terminator.
  EXPECT_EQ(strlen(MSG_Get("T_LONG")), 20479u);
}

TEST(Messages, WriteThenLoadKeepsTexts) {
  TempDir dir;
  MSG_Add("T_ROUND_1", "line one\nline two\n");
  MSG_Add("T_ROUND_2", "percent %s here");
  const std::string path = dir.file("round.lng");
  ASSERT_TRUE(MSG_Write(path.c_str()));
  // Changes the table after writing, so the old text can only return from the file. Its own final
  // line end survives because the writer adds another one before the dot.
  MSG_Replace("T_ROUND_1", "changed");
  LoadMessageFile(path.c_str());
  EXPECT_STREQ(MSG_Get("T_ROUND_1"), "line one\nline two\n");
  EXPECT_STREQ(MSG_Get("T_ROUND_2"), "percent %s here");
  // Missing parent directories are not created; the write just reports failure.
  EXPECT_FALSE(MSG_Write(dir.file("no/such/dir.lng").c_str()));
}

TEST(Messages, UnreadableLanguageFileIsFatal) {
  TempDir dir;
  EXPECT_THROW(LoadMessageFile(dir.file("missing.lng").c_str()), FatalExit);
  // Opening a directory for reading can succeed on some hosts, so a failing read has to be fatal
  // as well.
  EXPECT_THROW(LoadMessageFile(dir.path().c_str()), FatalExit);
  // An empty or null name means that no language file is wanted, which is no error.
  LoadMessageFile("");
  LoadMessageFile(nullptr);
}

TEST(Messages, InitTakesTheCommandLineBeforeTheSetting) {
  TempDir dir;
  const std::string from_cmd = dir.write("cmd.lng", ":T_INIT\nfrom the command line\n.\n");
  const std::string from_conf = dir.write("conf.lng", ":T_INIT\nfrom the setting\n.\n");
  MSG_Add("T_INIT", "built in");

  const char *argv[] = {"karvel", "-lang", from_cmd.c_str(), "game.exe"};
  CommandLine cmd(4, argv);
  Config conf(&cmd);
  Section_prop *karvel = conf.AddSection_prop("karvel", nullptr);
  karvel->Add_path("language", Property::Changeable::Always, "")->SetValue(from_conf);
  control = &conf;
  MSG_Init(karvel);
  EXPECT_STREQ(MSG_Get("T_INIT"), "from the command line");
  // Of the three arguments after the program name, only game.exe is left.
  EXPECT_EQ(cmd.GetCount(), 1u) << "the switch and its value are consumed";
  // The switch was used up by the first call, so the setting now decides, and its file replaces
  // the text loaded before.
  MSG_Init(karvel);
  EXPECT_STREQ(MSG_Get("T_INIT"), "from the setting");
  control = nullptr;
}

TEST(Messages, FormatsMatch) {
  // "%%" takes no argument and is left out of the comparison.
  EXPECT_TRUE(MSG_FormatsMatch("100%% of %s", "%s"));
  // Flags, widths and precisions may differ, and so may conversions that take the same argument
  // type, such as %lu and %lx. A '*' counts, because it takes an int argument of its own: "%*d"
  // needs two arguments, "%d" one.
  EXPECT_TRUE(MSG_FormatsMatch("%*d %-5.2f %lu", "%*i %f %lx"));
  EXPECT_FALSE(MSG_FormatsMatch("%*d", "%d"));
  EXPECT_FALSE(MSG_FormatsMatch("%ld", "%d"));
  // "%n" writes through a pointer and is refused outright, as are a lone percent sign at the end
  // and a null text.
  EXPECT_FALSE(MSG_FormatsMatch("%s%n", "%s"));
  EXPECT_FALSE(MSG_FormatsMatch("%s %", "%s"));
  EXPECT_FALSE(MSG_FormatsMatch(nullptr, "%s"));
}

}  // namespace
