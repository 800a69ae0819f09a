// Typed configuration values: parsing, printing, the kind that sticks, comparison.
#include <gtest/gtest.h>

#include "machine/setup.h"
#include "machine/support.h"

namespace {

// One text to parse as a given kind. The printed column is checked for refused texts too, where it
// shows the zero the slot holds.
struct ParseCase {
  const char *name;
  const char *text;
  Value::Etype kind;
  bool ok;
  const char *printed;  // ToString afterwards
};

TEST(Value, ParsesEachKindFromText) {
  // Numbers beyond 32 bits clamp to the signed limit, so hex 100000000 becomes 7fffffff. The
  // lowest signed value serves as the failure marker and is therefore refused even when written
  // out correctly. Empty text is refused for int and double, yet counts as 0 for hex.
  const ParseCase cases[] = {
      {"int plain", "42", Value::V_INT, true, "42"},
      {"int blank then trailing letters", " 42abc", Value::V_INT, true, "42"},
      {"int empty refused", "", Value::V_INT, false, "0"},
      {"int blanks refused", "   ", Value::V_INT, false, "0"},
      {"int letters are zero", "abc", Value::V_INT, true, "0"},
      {"int negative", "-7", Value::V_INT, true, "-7"},
      {"int above 32 bits clamps", "99999999999", Value::V_INT, true, "2147483647"},
      {"int lowest is the marker", "-2147483648", Value::V_INT, false, "0"},
      {"hex plain", "220", Value::V_HEX, true, "220"},
      {"hex prefix", "0x3F", Value::V_HEX, true, "3f"},
      {"hex upper digits", "FFFF", Value::V_HEX, true, "ffff"},
      {"hex empty is zero", "", Value::V_HEX, true, "0"},
      {"hex leading blank is zero", " 220", Value::V_HEX, true, "0"},
      {"double", "1.5", Value::V_DOUBLE, true, "1.50"},
      {"double empty refused", "", Value::V_DOUBLE, false, "0.00"},
      {"double overflow refused", "1e999", Value::V_DOUBLE, false, "0.00"},
      {"double letters are zero", "x", Value::V_DOUBLE, true, "0.00"},
      {"hex above 32 bits clamps", "100000000", Value::V_HEX, true, "7fffffff"},
      {"hex lowest is the marker", "-80000000", Value::V_HEX, false, "0"},
      {"string kept as is", "  Mixed Case ", Value::V_STRING, true, "  Mixed Case "},
      {"bool on", "on", Value::V_BOOL, true, "true"},
  };
  for (const ParseCase &c : cases) {
    // Each row needs a new Value: once it has a kind, parsing as another one throws.
    Value v;
    EXPECT_EQ(v.SetValue(c.text, c.kind), c.ok) << c.name;
    EXPECT_EQ(v.type, c.kind) << c.name << ": the kind sticks even when the parse fails";
    EXPECT_EQ(v.ToString(), c.printed) << c.name;
  }
}

TEST(Value, RefusedParseKeepsTheOldSlot) {
  Value v(int32_t(5));
  // V_CURRENT parses as the kind the value already has, here int. Empty text is refused and the 5
  // stays.
  EXPECT_FALSE(v.SetValue("", Value::V_CURRENT));
  EXPECT_EQ(static_cast<int32_t>(v), 5);
}

struct BoolCase {
  const char *text;
  bool ok;
  bool slot;
};

TEST(Value, SetBoolTakesTheFirstWordWithoutCase) {
  // A refused word still leaves true in the slot: "yes" and the empty text return false, yet the
  // value, which starts as false, reads true afterwards.
  const BoolCase cases[] = {
      {"  On  second", true, true}, {"ENABLED", true, true}, {"off", true, false}, {"0", true, false},
      {"Disabled", true, false},    {"1", true, true},       {"yes", false, true}, {"", false, true},
  };
  for (const BoolCase &c : cases) {
    Value v(false);
    EXPECT_EQ(v.set_bool(c.text), c.ok) << c.text;
    EXPECT_EQ(static_cast<bool>(v), c.slot) << c.text;
  }
}

TEST(Value, KindNeverChangesOnceGiven) {
  Value fresh;
  // A new Value has no kind yet, so there is no current kind to parse as.
  EXPECT_THROW(fresh.SetValue("1", Value::V_CURRENT), Value::WrongType);
  Value text("abc");
  EXPECT_THROW(text.SetValue("3", Value::V_INT), Value::WrongType);
  EXPECT_THROW(static_cast<int32_t>(text), Value::WrongType);
  EXPECT_THROW(static_cast<bool>(text), Value::WrongType);
  EXPECT_THROW(static_cast<double>(text), Value::WrongType);
  EXPECT_THROW(static_cast<Hex>(text), Value::WrongType);
  Value number(int32_t(3));
  EXPECT_THROW(static_cast<char const *>(number), Value::WrongType);
  // Assignment obeys the same rule as parsing: the kinds must match, and the check comes before
  // the target is touched.
  EXPECT_THROW(number = "x", Value::WrongType);
  EXPECT_EQ(static_cast<int32_t>(number), 3) << "a refused assignment leaves the target";
  EXPECT_THROW(number = text, Value::WrongType);
  EXPECT_EQ(static_cast<int32_t>(number), 3);
  Value none;
  EXPECT_THROW(none.SetValue("1", Value::V_NONE), Value::WrongType);
}

TEST(Value, CopiesOwnTheirString) {
  Value source("abc");
  Value copy;
  copy = source;
  // If the copy shared its buffer with the source, this change would show up in the source as
  // well.
  copy.SetValue("changed", Value::V_CURRENT);
  EXPECT_STREQ(static_cast<char const *>(source), "abc");
  EXPECT_STREQ(static_cast<char const *>(copy), "changed");
  Value constructed(source);
  source = "again";
  EXPECT_STREQ(static_cast<char const *>(constructed), "abc");
  // Self-assignment must not free the string before copying it.
  copy = copy;
  EXPECT_STREQ(static_cast<char const *>(copy), "changed");
}

TEST(Value, Equality) {
  EXPECT_FALSE(Value("Abc") == Value("abc"));
  EXPECT_TRUE(Value("abc") == Value("abc"));
  // Different kinds compare as unequal, even with the same number inside, and do not throw.
  EXPECT_FALSE(Value(int32_t(5)) == Value(Hex(5)));
  EXPECT_TRUE(Value(Hex(5)) == Value(Hex(5)));
  EXPECT_TRUE(Value(1.5) == Value(1.5));
  Value a, b;
  // An object equals itself even without a kind, but two distinct values without one have nothing
  // to compare and end in FatalExit.
  EXPECT_TRUE(a == a);
  EXPECT_THROW(a == b, FatalExit);
}

TEST(Value, Printing) {
  // Negative hex values print as their unsigned 32-bit pattern, so -1 gives eight f digits.
  EXPECT_EQ(Value(Hex(-1)).ToString(), "ffffffff");
  EXPECT_EQ(Value(Hex(0x220)).ToString(), "220");
  EXPECT_EQ(Value(false).ToString(), "false");
  EXPECT_EQ(Value(int32_t(-7)).ToString(), "-7");
  EXPECT_EQ(Value(1.0).ToString(), "1.00");
  EXPECT_EQ(Value(0.5).ToString(), "0.50");
  EXPECT_THROW(Value().ToString(), FatalExit);
}

TEST(Value, TextAndKindConstructorDropsTheParseResult) {
  // A constructor cannot return the parse result, so failure goes unreported: empty text still
  // yields an int, as the last line checks.
  EXPECT_EQ(Value(std::string("zz"), Value::V_INT).ToString(), "0");
  EXPECT_EQ(Value(std::string("2a0"), Value::V_HEX).ToString(), "2a0");
  EXPECT_EQ(Value(std::string(""), Value::V_INT).type, Value::V_INT);
}

}  // namespace
