// The machine's own configuration vocabulary through the configuration model: a written file
// reads back as the same configuration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/karvel.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "temp_dir.h"

namespace {

// A registered machine configuration, as the binding builds it.
struct MachineConfig {
  CommandLine cmd{"karvel", ""};
  // Holds the address of cmd, so cmd has to be declared first: it is then built before conf and
  // destroyed after it.
  Config conf{&cmd};
  MachineConfig() {
    // KARVEL_Init takes no argument and works on the global configuration, so control has to point
    // at conf before the call.
    control = &conf;
    KARVEL_Init();
  }
  // conf is about to go away, and control would be left dangling.
  ~MachineConfig() { control = nullptr; }
};

// Flattens a configuration into strings that can be compared, in section and property order, such
// as "karvel.memsize=63". A section of plain lines gives one string with its whole text.
std::vector<std::string> values(Config const &conf) {
  std::vector<std::string> out;
  // An index past the end gives null, which ends this loop and the one over the properties.
  for (int s = 0; Section *sec = conf.GetSection(s); s++) {
    if (Section_prop *props = dynamic_cast<Section_prop *>(sec)) {
      for (int p = 0; Property *prop = props->Get_prop(p); p++)
        out.push_back(std::string(sec->GetName()) + "." + prop->propname + "=" + prop->GetValue().ToString());
    } else {
      out.push_back(std::string(sec->GetName()) + ":" + static_cast<Section_line *>(sec)->lines);
    }
  }
  return out;
}

TEST(MachineConfig, WrittenFileReadsBackTheSameConfiguration) {
  TempDir dir;
  MachineConfig written;
  const std::string in = dir.write("in.conf",
                                   "[karvel]\nmemsize=64\nmachine=VGAONLY\n"
                                   "[render]\nscaler=hq2x forced\n"
                                   "[cpu]\ncycles=fixed 4000\ncore=normal\n"
                                   "[sblaster]\nsbbase=2a0\nirq=5\n"
                                   "[serial]\nserial1=nullmodem port:23 telnet:1\n"
                                   "[autoexec]\nmount c /games\n  c:\n");
  ASSERT_TRUE(written.conf.ParseConfigFile(in.c_str()));
  Section_prop *karvel = static_cast<Section_prop *>(written.conf.GetSection("karvel"));
  // 64 was asked for, but the value is clamped to the highest one allowed, and the machine name is
  // lowered.
  EXPECT_EQ(karvel->Get_int("memsize"), 63);
  EXPECT_STREQ(karvel->Get_string("machine"), "vgaonly");
  Section_prop *cpu = static_cast<Section_prop *>(written.conf.GetSection("cpu"));
  Prop_multival_remain *cycles = cpu->Get_multivalremain("cycles");
  ASSERT_NE(cycles, nullptr);
  // The first word of "fixed 4000" goes to the type and the rest to the parameters.
  EXPECT_STREQ(cycles->GetSection()->Get_string("type"), "fixed");
  EXPECT_STREQ(cycles->GetSection()->Get_string("parameters"), "4000");

  const std::string out = dir.file("out.conf");
  ASSERT_TRUE(written.conf.PrintConfig(out.c_str()));
  const std::string text = TempDir::read(out);
  // "%u" is the pattern for any number in a list of allowed values and must not show up in the
  // written file.
  EXPECT_EQ(text.find("%u"), std::string::npos);
  std::string::size_type at = 0;
  for (const char *name : {"karvel", "render", "cpu", "mixer", "midi", "sblaster", "gus", "speaker", "joystick",
                           "serial", "dos", "autoexec"}) {
    // Each search starts at the previous match, so a section that is present but out of order is
    // not found.
    at = text.find(std::string("\n[") + name + "]\n", at);
    EXPECT_NE(at, std::string::npos) << "section " << name << " in order";
  }

  // Taken from the parsed values and not from the input text, so the clamped 63 is what has to
  // come back.
  const std::vector<std::string> before = values(written.conf);
  MachineConfig read;
  ASSERT_TRUE(read.conf.ParseConfigFile(out.c_str()));
  EXPECT_EQ(values(read.conf), before);
}

}  // namespace
