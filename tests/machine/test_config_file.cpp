// Reading and writing configuration files.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "machine/messages.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "temp_dir.h"

namespace {

using Changeable = Property::Changeable;

// A small configuration of the shape the machine set-up registers.
struct TestConfig {
  // Has to stay ahead of conf, which is given its address; members are initialised in the order
  // they are declared.
  CommandLine cmd{"karvel", ""};
  Config conf{&cmd};

  TestConfig() {
    // PrintConfig looks these texts up by name when it writes a file, and WrittenLayout checks
    // them there. A section's own help goes under its name in capitals plus _CONFIGFILE_HELP.
    MSG_Add("CONFIGFILE_INTRO",
            "# This is the configuration file for Karvel %s. (Please use the latest version of Karvel)\n"
            "# Lines starting with a # are comment lines and are ignored by Karvel.\n"
            "# They are used to (briefly) document the effect of each option.\n");
    MSG_Add("CONFIG_SUGGESTED_VALUES", "Possible values");
    MSG_Add("AUTOEXEC_CONFIGFILE_HELP", "Lines in this section will be run at startup.\nYou can put your MOUNT lines here.\n");

    Section_prop *karvel = conf.AddSection_prop("karvel", nullptr, false);
    karvel->Add_path("language", Changeable::Always, "");
    Prop_string *machine = karvel->Add_string("machine", Changeable::OnlyAtStart, "svga_s3");
    // A null pointer ends each list of values. A setting matches in any case and takes the listed
    // spelling, so EGA is stored as ega; a value not in the list gives the default.
    const char *machines[] = {"cga", "ega", "svga_s3", nullptr};
    machine->Set_values(machines);
    machine->Set_help("The type of machine Karvel tries to emulate.");
    karvel->Add_path("captures", Changeable::Always, "capture");
    Prop_int *memsize = karvel->Add_int("memsize", Changeable::WhenIdle, 16);
    // Numbers outside the range are moved to its nearer end: 64 becomes 63.
    memsize->SetMinMax(int32_t(1), int32_t(63));
    memsize->Set_help("Amount of memory Karvel has in megabytes.\nThis value is best left at its default.");
    karvel->Add_string("title", Changeable::Always, "");

    Section_prop *render = conf.AddSection_prop("render", nullptr, true);
    render->Add_int("frameskip", Changeable::Always, 0)->SetMinMax(int32_t(0), int32_t(10));
    render->Add_bool("aspect", Changeable::Always, false);
    // One setting made of several parts, split at the blank. Each part is a property in a section
    // of its own, so "hq2x forced" sets type to hq2x and force to forced.
    Prop_multival *scaler = render->Add_multi("scaler", Changeable::Always, " ");
    scaler->SetValue("normal2x");
    Prop_string *type = scaler->GetSection()->Add_string("type", Changeable::Always, "normal2x");
    const char *types[] = {"none", "normal2x", "hq2x", nullptr};
    type->Set_values(types);
    Prop_string *force = scaler->GetSection()->Add_string("force", Changeable::Always, "");
    // The empty entry is what allows a value with the second part left out.
    const char *forces[] = {"", "forced", nullptr};
    force->Set_values(forces);

    Section_prop *cpu = conf.AddSection_prop("cpu", nullptr, true);
    // Here the last part takes whatever remains of the line: "fixed 4000" gives the type fixed and
    // the parameters 4000.
    Prop_multival_remain *cycles = cpu->Add_multiremain("cycles", Changeable::Always, " ");
    Prop_string *ctype = cycles->GetSection()->Add_string("type", Changeable::Always, "auto");
    // The %u is a pattern among the allowed values, not a word to offer, and the written help must
    // leave it out.
    const char *ctypes[] = {"auto", "fixed", "max", "%u", nullptr};
    ctype->Set_values(ctypes);
    cycles->GetSection()->Add_string("parameters", Changeable::Always, "");
    cycles->SetValue("auto");

    Section_prop *sb = conf.AddSection_prop("sblaster", nullptr, true);
    Prop_hex *base = sb->Add_hex("sbbase", Changeable::WhenIdle, 0x220);
    // Hex values are compared and written without a prefix and in small letters, so 2A0 in a file
    // reads back as 2a0.
    const char *bases[] = {"220", "240", "2a0", nullptr};
    base->Set_values(bases);

    conf.AddSection_line("autoexec", nullptr);
  }

  // A section that does not exist gives a text no setting has, so a misspelt name shows up as a
  // failed comparison and not as a crash.
  std::string value(const char *section, const char *prop) const {
    Section *sec = conf.GetSection(section);
    return sec ? sec->GetPropValue(prop) : "NO SECTION";
  }
  // The cast is unchecked and relies on the constructor adding autoexec as a line section.
  std::string autoexec() const { return static_cast<Section_line *>(conf.GetSection("autoexec"))->lines; }
};

struct ReadCase {
  const char *name;
  // A std::string because one case has a nul byte in the middle, where a plain C string would end.
  std::string text;
  const char *section;
  const char *prop;
  const char *expected;
};

TEST(ConfigFile, ReadsSettings) {
  // Most cases put a good setting after the odd line, which shows that the reader skips the line
  // and stays in the section it was in. "[ render ]" with its blanks names no section, so
  // memsize=9 still goes to karvel. A setting ahead of any header is dropped, which leaves the
  // default of 16.
  const ReadCase cases[] = {
      {"windows line ends", "[karvel]\r\nmemsize=32\r\n", "karvel", "memsize", "32"},
      {"header with blanks and capitals", "   [Render]   \nframeskip=3\n", "render", "frameskip", "3"},
      {"header followed by a comment", "[render] # video\nframeskip=4\n", "render", "frameskip", "4"},
      {"unknown header keeps the section", "[karvel]\n[nothing]\nmemsize=8\n", "karvel", "memsize", "8"},
      {"blanks inside brackets name nothing", "[karvel]\n[ render ]\nmemsize=9\n", "karvel", "memsize", "9"},
      {"lines before any header", "memsize=5\n[karvel]\n", "karvel", "memsize", "16"},
      {"double-quoted value", "[karvel]\nmemsize=\"24\"\n", "karvel", "memsize", "24"},
      {"out of range clamps", "[karvel]\nmemsize=64\n", "karvel", "memsize", "63"},
      {"comments", "[karvel]\n# memsize=2\n% memsize=3\nmemsize=4\n", "karvel", "memsize", "4"},
      {"junk lines skipped", "[karvel]\nthis is junk\nmemsize\n=5\n[\n\t \nmemsize=6", "karvel", "memsize", "6"},
      {"refused value gives the default", "[karvel]\nmachine=amiga\n", "karvel", "machine", "svga_s3"},
      {"case of an allowed value", "[karvel]\nmachine=EGA\n", "karvel", "machine", "ega"},
      {"unknown property", "[karvel]\nturbo=1\nmemsize=12\n", "karvel", "memsize", "12"},
      {"multi-part value", "[cpu]\ncycles=fixed 4000\n", "cpu", "cycles", "fixed 4000"},
      {"hex value", "[sblaster]\nsbbase=2A0\n", "sblaster", "sbbase", "2a0"},
      {"nul bytes in a line", std::string("[karvel]\nmem") + '\0' + "size=3\nmemsize=7\n", "karvel", "memsize", "7"},
      {"no line end at the end", "[render]\naspect=true", "render", "aspect", "true"},
  };
  for (const ReadCase &c : cases) {
    TempDir dir;
    // A new configuration for each case, or a value read by one could hide a failure in the next.
    TestConfig t;
    const std::string path = dir.write("karvel.conf", c.text);
    EXPECT_TRUE(t.conf.ParseConfigFile(path.c_str())) << c.name;
    EXPECT_EQ(t.value(c.section, c.prop), c.expected) << c.name;
    // This global must be empty again after the parse, so that the directory of one file does not
    // carry over to what follows.
    EXPECT_TRUE(current_config_dir.empty()) << c.name;
  }
}

TEST(ConfigFile, AutoexecLinesAreTrimmedAndCommentsDropped) {
  TempDir dir;
  TestConfig t;
  const std::string path = dir.write("a.conf", "[autoexec]\n   mount c .\n#echo off\n%1\n\n\r\nc:\r\n");
  ASSERT_TRUE(t.conf.ParseConfigFile(path.c_str()));
  // Comments with # or % and empty lines are gone, and so are the blanks in front. The lines are
  // joined by line ends, with none after the last.
  EXPECT_EQ(t.autoexec(), "mount c .\nc:");
}

TEST(ConfigFile, VeryLongLinesAreRead) {
  TempDir dir;
  TestConfig t;
  // Must come through whole. The memsize after it shows that the reader picks up again at the
  // right place and takes no part of the long line for a line of its own.
  const std::string title(200000, 'x');
  const std::string path = dir.write("long.conf", "[karvel]\ntitle=" + title + "\nmemsize=2\n");
  ASSERT_TRUE(t.conf.ParseConfigFile(path.c_str()));
  EXPECT_EQ(t.value("karvel", "title"), title);
  EXPECT_EQ(t.value("karvel", "memsize"), "2");
}

TEST(ConfigFile, PathsResolveAgainstTheFilesDirectory) {
  TempDir dir;
  TestConfig t;
  const std::string path = dir.write("p.conf", "[karvel]\ncaptures=caps\nlanguage=/abs/lang.txt\n");
  ASSERT_TRUE(t.conf.ParseConfigFile(path.c_str()));
  Section_prop *karvel = static_cast<Section_prop *>(t.conf.GetSection("karvel"));
  // A relative path is joined to the directory of the file that sets it, while an absolute one
  // stays as written.
  EXPECT_EQ(karvel->Get_path("captures")->realpath, dir.path() + "/caps");
  EXPECT_EQ(karvel->Get_path("language")->realpath, "/abs/lang.txt");
}

TEST(ConfigFile, UnreadableFilesAreRefused) {
  TempDir dir;
  TestConfig t;
  EXPECT_FALSE(t.conf.ParseConfigFile(dir.file("missing.conf").c_str()));
  // On Linux fopen can open a directory for reading and only the read fails, so a successful open
  // is not proof enough.
  EXPECT_FALSE(t.conf.ParseConfigFile(dir.path().c_str())) << "a directory";
  EXPECT_FALSE(t.conf.ParseConfigFile(nullptr));
  // A refused file must not be listed as loaded.
  EXPECT_TRUE(t.conf.loaded_files.empty());
}

TEST(ConfigFile, LaterFilesAddToTheFirst) {
  TempDir dir;
  TestConfig t;
  const std::string first = dir.write("1.conf", "[karvel]\nmemsize=20\n[render]\nframeskip=2\n");
  const std::string second = dir.write("2.conf", "[render]\nframeskip=5\n");
  ASSERT_TRUE(t.conf.ParseConfigFile(first.c_str()));
  ASSERT_TRUE(t.conf.ParseConfigFile(second.c_str()));
  EXPECT_EQ(t.conf.loaded_files, (std::vector<std::string>{first, second}));
  // The second file does not mention memsize, so the 20 from the first stays, while frameskip goes
  // from 2 to 5.
  EXPECT_EQ(t.value("karvel", "memsize"), "20");
  EXPECT_EQ(t.value("render", "frameskip"), "5");
}

TEST(ConfigFile, WrittenFileReadsBackTheSameValues) {
  TempDir dir;
  TestConfig written;
  Section *autoexec = written.conf.GetSection("autoexec");
  // Each text overwrites in.conf and is parsed into the same configuration, so the settings add
  // up. The second [karvel] block must leave the memsize of the first alone.
  const char *lines[] = {"[karvel]\nmemsize=40", "[render]\nscaler=hq2x forced\naspect=on\nframeskip=7",
                         "[cpu]\ncycles=fixed 4000", "[sblaster]\nsbbase=2a0", "[karvel]\nmachine=cga\ncaptures=/cap"};
  for (const char *text : lines) {
    const std::string path = dir.write("in.conf", text);
    ASSERT_TRUE(written.conf.ParseConfigFile(path.c_str()));
  }
  autoexec->HandleInputline("mount c /games");
  autoexec->HandleInputline("c:");
  const std::string out = dir.file("out.conf");
  ASSERT_TRUE(written.conf.PrintConfig(out.c_str()));

  TestConfig read;
  ASSERT_TRUE(read.conf.ParseConfigFile(out.c_str()));
  // Both loops go by index until the lookup returns null, so a section or property added to
  // TestConfig is checked without a change here.
  for (int s = 0; Section *sec = written.conf.GetSection(s); s++) {
    Section_prop *props = dynamic_cast<Section_prop *>(sec);
    // Line sections have no properties; autoexec is compared by its text further down.
    if (!props) continue;
    for (int p = 0; Property *prop = props->Get_prop(p); p++) {
      EXPECT_EQ(read.value(sec->GetName(), prop->propname.c_str()), prop->GetValue().ToString())
          << sec->GetName() << " " << prop->propname;
    }
  }
  EXPECT_EQ(read.autoexec(), "mount c /games\nc:");
  Section_prop *render = static_cast<Section_prop *>(read.conf.GetSection("render"));
  // Checks that the value was split into its parts again on reading, not merely kept as one text.
  EXPECT_STREQ(render->Get_multival("scaler")->GetSection()->Get_string("force"), "forced");
}

TEST(ConfigFile, WrittenLayout) {
  TempDir dir;
  TestConfig t;
  const std::string out = dir.file("layout.conf");
  ASSERT_TRUE(t.conf.PrintConfig(out.c_str()));
  const std::string text = TempDir::read(out);
  // The longest names in [karvel] have 8 letters. Shorter ones are padded to that, as the extra
  // blank before machine shows, and the continuation lines get 8 + 5 = 13 blanks.
  const std::string cont = "\n#" + std::string(13, ' ');  // continuation under a name of 8
  // Each piece is searched for by itself, so neither their order nor the text between them is
  // checked. "Message not Found!" is what a property without a help text gets.
  const std::string expected[] = {
      "# This is the configuration file for Karvel QEL-virezedo. (Please use",
      "\n[karvel]\n# language: Message not Found!" + cont + "\n#  machine: The type of machine Karvel tries to emulate." +
          cont + "Possible values: cga, ega, svga_s3.\n",
      "#  memsize: Amount of memory Karvel has in megabytes." + cont + "This value is best left at its default.\n",
      "\nlanguage = \nmachine  = svga_s3\ncaptures = capture\nmemsize  = 16\ntitle    = \n\n",
      "Possible values: auto, fixed, max.\n",
      "Possible values: 220, 240, 2a0.\n",
      "[autoexec]\n# Lines in this section will be run at startup.\n# You can put your MOUNT lines here.\n\n",
  };
  for (std::string const &piece : expected) EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n---\n" << text;
  EXPECT_EQ(text.find("%u"), std::string::npos);
}

TEST(ConfigFile, TextSectionWithoutHelpAndLongNames) {
  TempDir dir;
  CommandLine cmd("karvel", "");
  Config conf(&cmd);
  Section_prop *wide = conf.AddSection_prop("wide", nullptr);
  // One character over the limit: with 99 the line would still be written.
  wide->Add_int(std::string(100, 'n'), Changeable::Always, 1);
  conf.AddSection_line("notes", nullptr)->HandleInputline("hello");
  // A help line of 254 characters ends the help block; a last line without its line end is dropped.
  const std::string fits(253, 'f'), too_long(254, 'l');
  // The section longhelp finds this text through its name in capitals, so the two must be kept in
  // step.
  MSG_Add("LONGHELP_CONFIGFILE_HELP", (fits + "\n" + too_long + "\nafter\n").c_str());
  MSG_Add("TAILHELP_CONFIGFILE_HELP", "kept\ndropped");
  conf.AddSection_line("longhelp", nullptr);
  conf.AddSection_line("tailhelp", nullptr);
  const std::string out = dir.file("odd.conf");
  ASSERT_TRUE(conf.PrintConfig(out.c_str()));
  const std::string text = TempDir::read(out);
  EXPECT_EQ(text.find(" = 1"), std::string::npos) << "a name over 99 characters prints no data";
  EXPECT_NE(text.find("[notes]\n# Message not Found!\n\nhello\n"), std::string::npos) << text;
  // Only the lines that fit show up: nothing of the long line or of "after" under longhelp, and no
  // "dropped" under tailhelp.
  EXPECT_NE(text.find("[longhelp]\n# " + fits + "\n\n\n[tailhelp]\n# kept\n\n\n"), std::string::npos) << text;
}

TEST(ConfigFile, WritingWhereNoDirectoryIsFails) {
  TempDir dir;
  TestConfig t;
  const std::string out = dir.file("none/out.conf");
  EXPECT_FALSE(t.conf.PrintConfig(out.c_str()));
  // The failed write must not have created the missing directory either.
  EXPECT_NE(access(dir.file("none").c_str(), F_OK), 0);
}

}  // namespace
