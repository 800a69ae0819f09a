// Properties: how each kind parses, checks and falls back.
#include <gtest/gtest.h>

#include <memory>

#include "machine/messages.h"
#include "machine/setup.h"

namespace {

using Changeable = Property::Changeable;

// One attempt to set an integer property whose default is 16. Like the other tables here it pairs
// a text with two separate results: what SetValue returns and what the property holds afterwards.
// The two must be read together, since a changed value can still count as success and a refused
// one may or may not alter what is stored.
struct IntCase {
  const char *name;
  int32_t min, max;
  const char *text;
  bool ok;
  int32_t stored;
};

TEST(Property, IntClampsToItsLimits) {
  const IntCase cases[] = {
      {"above the range", 1, 63, "100", true, 63},
      {"below the range", 1, 63, "0", true, 1},
      {"negative below", 1, 63, "-1", true, 1},
      {"inside", 1, 63, "32", true, 32},
      {"on the limit", 1, 63, "63", true, 63},
      {"no limits", -1, -1, "123456", true, 123456},
      {"lower limit -1 is a real limit", -1, 100, "-5", true, -1},
      {"empty refused, value kept", 1, 63, "", false, 16},
      {"letters are 0, clamped", 1, 63, "abc", true, 1},
      {"letters are 0 inside", 0, 10, "abc", true, 0},
  };
  for (const IntCase &c : cases) {
    Prop_int p("memsize", Changeable::WhenIdle, 16);
    // Only the pair -1, -1 means no limits, which is why 123456 passes. With -1 and 100 the -1 is
    // a real bound, and -5 becomes -1.
    p.SetMinMax(c.min, c.max);
    // A number out of range is moved to the nearest limit and still counts as set: 100 within 1 to
    // 63 stores 63 and returns true. Letters parse as 0 and are then clamped the same way, while
    // an empty text is refused and leaves 16.
    EXPECT_EQ(p.SetValue(c.text), c.ok) << c.name;
    EXPECT_EQ(static_cast<int32_t>(p.GetValue()), c.stored) << c.name;
  }
}

TEST(Property, IntWithAllowedValuesFallsBackToDefault) {
  Prop_int p("rate", Changeable::OnlyAtStart, 44100);
  // The null ends the list and is not one of the allowed values, so three remain.
  const char *rates[] = {"44100", "48000", "22050", nullptr};
  p.Set_values(rates);
  EXPECT_TRUE(p.SetValue("48000"));
  EXPECT_EQ(static_cast<int32_t>(p.GetValue()), 48000);
  EXPECT_FALSE(p.SetValue("12345"));
  // A refused number brings back the default and not the 48000 set just before.
  EXPECT_EQ(static_cast<int32_t>(p.GetValue()), 44100);
  ASSERT_EQ(p.GetValues().size(), 3u);
  EXPECT_EQ(p.GetValues()[2].ToString(), "22050");
}

TEST(Property, IntCheckValueWithoutWarning) {
  Prop_int p("deadzone", Changeable::WhenIdle, 10);
  p.SetMinMax(int32_t(0), int32_t(100));
  EXPECT_TRUE(p.CheckValue(Value(int32_t(50)), false));
  // CheckValue only answers and never clamps, so 101 is refused here although SetValue would store
  // it as 100.
  EXPECT_FALSE(p.CheckValue(Value(int32_t(101)), false));
  // With force the value goes in unchecked, so 500 is held even though the limit is 100.
  EXPECT_TRUE(p.SetVal(Value(int32_t(500)), true)) << "forced skips the check";
  EXPECT_EQ(static_cast<int32_t>(p.GetValue()), 500);
}

struct StringCase {
  const char *text;
  bool ok;
  const char *stored;
};

TEST(Property, StringLowersBeforeCheckingAllowedValues) {
  const StringCase cases[] = {
      {"SB16", true, "sb16"},
      {"none", true, "none"},
      {"sb17", false, "sb16"},
  };
  for (const StringCase &c : cases) {
    // A fresh property for each row, so the "sb16" found after "sb17" is the default and not left
    // over from the first row.
    Prop_string p("sbtype", Changeable::WhenIdle, "sb16");
    const char *types[] = {"sb16", "none", nullptr};
    p.Set_values(types);
    // The text is lowered before it is compared, so "SB16" matches and is stored in lower case.
    EXPECT_EQ(p.SetValue(c.text), c.ok) << c.text;
    EXPECT_STREQ(static_cast<char const *>(p.GetValue()), c.stored) << c.text;
  }
}

TEST(Property, StringWithoutAllowedValuesKeepsCase) {
  Prop_string p("ultradir", Changeable::WhenIdle, "C:\\ULTRASND");
  EXPECT_TRUE(p.SetValue("D:\\Gus"));
  // Lowering belongs to the check against a list. Without a list the text is stored as typed.
  EXPECT_STREQ(static_cast<char const *>(p.GetValue()), "D:\\Gus");
}

TEST(Property, StringPercentUAcceptsAnyNumber) {
  Prop_string p("type", Changeable::Always, "auto");
  // "%u" in the list stands for any unsigned number. The number is kept as text, so "3000" is read
  // back as a string.
  const char *types[] = {"auto", "fixed", "max", "%u", nullptr};
  p.Set_values(types);
  EXPECT_TRUE(p.SetValue("3000"));
  EXPECT_STREQ(static_cast<char const *>(p.GetValue()), "3000");
  EXPECT_FALSE(p.SetValue("fast"));
  EXPECT_STREQ(static_cast<char const *>(p.GetValue()), "auto");
}

TEST(Property, BoolWordsAndRefusal) {
  Prop_bool p("gus", Changeable::WhenIdle, true);
  EXPECT_TRUE(p.SetValue("off"));
  EXPECT_FALSE(static_cast<bool>(p.GetValue()));
  EXPECT_FALSE(p.SetValue("maybe"));
  // The value was false before the refused word, so that call did write to the property.
  EXPECT_TRUE(static_cast<bool>(p.GetValue())) << "an unknown word leaves true behind";
}

TEST(Property, HexParsesAndChecksAllowedValues) {
  Prop_hex p("sbbase", Changeable::WhenIdle, Hex(0x220));
  // Allowed values are given as hex digits without a prefix and compared as numbers, so "2A0" and
  // "2a0" are both 0x2a0. "330" is a proper hex number but not listed, and the default 0x220
  // returns.
  const char *bases[] = {"220", "240", "2a0", nullptr};
  p.Set_values(bases);
  EXPECT_TRUE(p.SetValue("2A0"));
  EXPECT_EQ(static_cast<int32_t>(static_cast<Hex>(p.GetValue())), 0x2a0);
  EXPECT_FALSE(p.SetValue("330"));
  EXPECT_EQ(static_cast<int32_t>(static_cast<Hex>(p.GetValue())), 0x220);
}

TEST(Property, DoubleParses) {
  Prop_double p("scale", Changeable::Always, 1.0);
  EXPECT_TRUE(p.SetValue("2.25"));
  EXPECT_EQ(static_cast<double>(p.GetValue()), 2.25);
  EXPECT_FALSE(p.SetValue(""));
  // An empty text keeps the last good value; it does not go back to the default 1.0.
  EXPECT_EQ(static_cast<double>(p.GetValue()), 2.25);
}

TEST(Property, PathResolvesAgainstTheFileBeingRead) {
  struct PathCase {
    const char *name;
    const char *config_dir;
    const char *text;
    bool ok;
    const char *resolved;
  } const cases[] = {
      {"relative inside a file", "/games/conf", "lang.txt", true, "/games/conf/lang.txt"},
      {"relative outside a file", "", "lang.txt", true, "lang.txt"},
      {"absolute", "/games/conf", "/usr/share/lang.txt", true, "/usr/share/lang.txt"},
      {"empty", "/games/conf", "", false, ""},
  };
  for (const PathCase &c : cases) {
    Prop_path p("language", Changeable::Always, "old");
    // The path is resolved inside SetValue, so the global directory has to be set before the call.
    // It is cleared right after, or later relative paths would be resolved against it.
    current_config_dir = c.config_dir;
    EXPECT_EQ(p.SetValue(c.text), c.ok) << c.name;
    current_config_dir.clear();
    EXPECT_EQ(p.realpath, c.resolved) << c.name;
    // The value keeps the text as typed; only realpath holds the resolved form. An empty text is
    // refused, yet it still replaces "old" in the value.
    EXPECT_STREQ(static_cast<char const *>(p.GetValue()), c.text) << c.name;
  }
}

TEST(Property, PathExpandsTheHomeDirectory) {
  const char *home = getenv("HOME");
  // The expected path is built from HOME, so there is nothing to compare without it.
  if (!home) GTEST_SKIP() << "no HOME";
  Prop_path p("captures", Changeable::Always, "");
  EXPECT_TRUE(p.SetValue("~/caps"));
  EXPECT_EQ(p.realpath, std::string(home) + "/caps");
}

// The render scaler: a type from a list and an optional "forced".
std::unique_ptr<Prop_multival> make_scaler() {
  std::unique_ptr<Prop_multival> scaler(new Prop_multival("scaler", Changeable::Always, " "));
  Prop_string *type = scaler->GetSection()->Add_string("type", Changeable::Always, "normal2x");
  const char *types[] = {"none", "normal2x", "normal3x", "hq2x", nullptr};
  type->Set_values(types);
  Prop_string *force = scaler->GetSection()->Add_string("force", Changeable::Always, "");
  // The empty string is listed as an allowed value, which is what makes the second part optional.
  const char *forces[] = {"", "forced", nullptr};
  force->Set_values(forces);
  return scaler;
}

// One attempt to set a property made of parts. own is the text of the whole property, as opposed
// to its parts. The force column also serves the cycles test, where it holds the "parameters"
// part.
struct MultiCase {
  const char *name;
  const char *text;
  bool ok;
  const char *type;
  const char *force;
  const char *own;
};

TEST(Property, MultivalSplitsIntoParts) {
  const MultiCase cases[] = {
      {"two parts", "normal3x forced", true, "normal3x", "forced", "normal3x forced"},
      {"extra part dropped", "hq2x forced extra", true, "hq2x", "forced", "hq2x forced extra"},
      {"leading blanks", "  hq2x", true, "hq2x", "", "  hq2x"},
      {"bad first part keeps the later ones", "bogus forced", false, "none", "forced", "normal2x"},
      {"raw text is checked, not lowered", "NORMAL3X", false, "none", "forced", "normal2x"},
  };
  for (const MultiCase &c : cases) {
    auto scaler = make_scaler();
    // Both parts start from values that differ from their defaults, so the rows can tell an
    // untouched part from one that was reset. After "bogus forced" the type is still "none" and
    // not "normal2x", while a good "hq2x" on its own resets force to empty.
    scaler->GetSection()->HandleInputline("type=none");
    scaler->GetSection()->HandleInputline("force=forced");
    // The parts are checked against the raw text, before any lowering, so "NORMAL3X" is refused
    // here although a plain string property would accept it.
    EXPECT_EQ(scaler->SetValue(c.text), c.ok) << c.name;
    EXPECT_STREQ(scaler->GetSection()->Get_string("type"), c.type) << c.name;
    EXPECT_STREQ(scaler->GetSection()->Get_string("force"), c.force) << c.name;
    EXPECT_STREQ(static_cast<char const *>(scaler->GetValue()), c.own) << c.name;
  }
}

TEST(Property, MultivalRepeatsAnOmittedNumber) {
  Prop_multival size("size", Changeable::Always, ",");
  size.GetSection()->Add_int("width", Changeable::Always, 0);
  size.GetSection()->Add_int("height", Changeable::Always, 0);
  EXPECT_TRUE(size.SetValue("640"));
  EXPECT_EQ(size.GetSection()->Get_int("width"), 640);
  // No second number was given, so the height takes over the width.
  EXPECT_EQ(size.GetSection()->Get_int("height"), 640);
  EXPECT_TRUE(size.SetValue("320,200"));
  EXPECT_EQ(size.GetSection()->Get_int("height"), 200);
}

TEST(Property, MultivalOffersTheFirstPartsAllowedValues) {
  auto scaler = make_scaler();
  // The choices offered for the whole property are those of its first part; the list for force
  // plays no role.
  ASSERT_EQ(scaler->GetValues().size(), 4u);
  EXPECT_EQ(scaler->GetValues()[0].ToString(), "none");
  Prop_multival empty("x", Changeable::Always, " ");
  EXPECT_TRUE(empty.GetValues().empty());
  // With no parts there is nowhere to put the text, so it is refused.
  EXPECT_FALSE(empty.SetValue("a b")) << "no parts";
}

std::unique_ptr<Prop_multival_remain> make_cycles() {
  std::unique_ptr<Prop_multival_remain> cycles(new Prop_multival_remain("cycles", Changeable::Always, " "));
  Prop_string *type = cycles->GetSection()->Add_string("type", Changeable::Always, "auto");
  const char *types[] = {"auto", "fixed", "max", "%u", nullptr};
  type->Set_values(types);
  // Has no list of allowed values, so the last part takes whatever text is left over.
  cycles->GetSection()->Add_string("parameters", Changeable::Always, "");
  return cycles;
}

TEST(Property, MultivalRemainGivesTheRestToTheLastPart) {
  const MultiCase cases[] = {
      {"rest with separators", "fixed 3000 max", true, "fixed", "3000 max", "fixed 3000 max"},
      {"one word", "max", true, "max", "", "max"},
      {"number as type", "  12000", true, "12000", "", "  12000"},
      {"refused type rebuilds from defaults", "turbo 5", false, "auto", "", "auto"},
  };
  for (const MultiCase &c : cases) {
    auto cycles = make_cycles();
    // The last part gets everything behind the first separator, later separators included: "fixed
    // 3000 max" gives "3000 max". Blanks in front are skipped for the parts but stay in the
    // property's own text. A refused type resets the parts to their defaults, so the 5 of "turbo
    // 5" is gone; the plain multi-value property leaves its parts alone in that case.
    EXPECT_EQ(cycles->SetValue(c.text), c.ok) << c.name;
    EXPECT_STREQ(cycles->GetSection()->Get_string("type"), c.type) << c.name;
    EXPECT_STREQ(cycles->GetSection()->Get_string("parameters"), c.force) << c.name;
    EXPECT_STREQ(static_cast<char const *>(cycles->GetValue()), c.own) << c.name;
  }
}

TEST(Property, MultivalRemainChecksPartsOfEveryKind) {
  struct {
    const char *name;
    const char *text;
    bool ok;
    int32_t level;
    const char *own;
  } const cases[] = {
      {"number inside its range", "low 5", true, 5, "low 5"},
      {"number outside its range refused", "low 20", false, 3, "high 3"},
      {"missing number passes the check, nothing stored", "low", true, 3, "low"},
  };
  for (auto const &c : cases) {
    Prop_multival_remain p("mix", Changeable::Always, " ");
    Prop_string *mode = p.GetSection()->Add_string("mode", Changeable::Always, "high");
    const char *modes[] = {"low", "high", nullptr};
    mode->Set_values(modes);
    // A number property on its own would clamp 20 to 10. As a part it is checked first, and one
    // bad part refuses the whole text: "low" is not taken either, and the property's text is
    // rebuilt from the defaults as "high 3".
    p.GetSection()->Add_int("level", Changeable::Always, 3)->SetMinMax(int32_t(0), int32_t(10));
    EXPECT_EQ(p.SetValue(c.text), c.ok) << c.name;
    EXPECT_EQ(p.GetSection()->Get_int("level"), c.level) << c.name;
    // In the row "low" the level stays at its default 3, and that number is not added to the
    // property's own text.
    EXPECT_STREQ(static_cast<char const *>(p.GetValue()), c.own) << c.name;
  }
}

TEST(Property, HelpTextsAreSharedByName) {
  Prop_int first("xrate", Changeable::Always, 1);
  Prop_int second("XRATE", Changeable::Always, 2);
  first.Set_help("Rate of the first.");
  // Both names lead to the message CONFIG_XRATE, and the message table keeps the first text added
  // under a name, so this one is ignored. Properties of the same name in different sections
  // therefore share one help text.
  second.Set_help("Rate of the second.");
  EXPECT_STREQ(first.Get_help(), "Rate of the first.");
  EXPECT_STREQ(second.Get_help(), "Rate of the first.");
  EXPECT_STREQ(MSG_Get("CONFIG_XRATE"), "Rate of the first.");
}

}  // namespace
