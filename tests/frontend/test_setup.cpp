// The machine set-up: the sections and settings every configuration starts from, the machine
// type they give, and the whole machine built and taken down.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "bios/int10.h"
#include "cpu/callback.h"
#include "cpu/regs.h"
#include "frontend/virezedo.h"
#include "hardware/memory.h"
#include "machine/karvel.h"
#include "machine/messages.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "video/render.h"

namespace {

// A registered configuration on a start-up command line, as the binding makes one.
class MachineSetup : public ::testing::Test {
protected:
    // Builds the fixture's state in dependency order: the command line first, since the
    // configuration is given a pointer to it, then the global control, which must be set before
    // KARVEL_Init because that call takes no argument. With no arguments given, the command line
    // holds just the program name, so every setting starts at its registered value.
    void Build(std::vector<const char*> args = {"karvel"}) {
        cmdline = std::make_unique<CommandLine>(static_cast<int>(args.size()), args.data());
        config = std::make_unique<Config>(cmdline.get());
        control = config.get();
        KARVEL_Init();
    }
    // The configuration is destroyed while control still points at it, and control is cleared
    // afterwards so that it never dangles. Tests that loop call this by hand after each pass; the
    // extra call from the test framework is harmless, since resetting an empty unique_ptr does
    // nothing.
    void TearDown() override {
        config.reset();
        control = nullptr;
    }
    // Gives null when the section is missing or is not a Section_prop. Most callers use the result
    // without checking, so pass only names of sections that hold properties.
    Section_prop* Prop(const char* name) { return dynamic_cast<Section_prop*>(control->GetSection(name)); }

    // Declared before config on purpose: members are destroyed in reverse order, so the command
    // line outlives the configuration that was given a pointer to it.
    std::unique_ptr<CommandLine> cmdline;
    // Owns the configuration; the global control only borrows it.
    std::unique_ptr<Config> config;
};

// Compares the whole list at once, so a section that is missing, added or moved fails here. A new
// section must be entered at its place in the order.
TEST_F(MachineSetup, SectionsInBuildOrder) {
    Build();
    const std::vector<std::string> expected = {"karvel", "render", "cpu", "mixer", "midi", "sblaster",
                                               "gus", "speaker", "joystick", "serial", "dos", "autoexec"};
    std::vector<std::string> names;
    // GetSection takes an index here and a name elsewhere; the cast makes the index form explicit.
    for (size_t i = 0; i < control->Num_sections(); i++) names.push_back(control->GetSection(static_cast<int>(i))->GetName());
    EXPECT_EQ(names, expected);
}

enum class Kind { Int, Bool, String, Path, Hex, Multi, MultiRemain };

// typeid on a reference to a polymorphic object yields its real class, and the comparison is
// exact. A derived property class is therefore not mistaken for its base, and the order of these
// tests does not matter.
Kind KindOf(const Property& prop) {
    const std::type_info& t = typeid(prop);
    if (t == typeid(Prop_int)) return Kind::Int;
    if (t == typeid(Prop_bool)) return Kind::Bool;
    if (t == typeid(Prop_path)) return Kind::Path;
    if (t == typeid(Prop_string)) return Kind::String;
    if (t == typeid(Prop_hex)) return Kind::Hex;
    if (t == typeid(Prop_multival_remain)) return Kind::MultiRemain;
    if (t == typeid(Prop_multival)) return Kind::Multi;
    // Records the failure without stopping the test. The value returned after it only satisfies
    // the signature.
    ADD_FAILURE() << "unexpected property kind " << t.name();
    return Kind::Int;
}

// Turns values into text, keeping their order, so that one table of strings can describe integer,
// hex and string choices alike.
std::vector<std::string> Texts(const std::vector<Value>& values) {
    std::vector<std::string> out;
    for (const Value& v : values) out.push_back(v.ToString());
    return out;
}

// One expected setting. ExpectRow pairs the rows with the registered settings strictly by
// position, so a row's place in the table matters as much as its contents.
struct PropertyRow {
    const char* section;
    const char* name;  // "owner/part" for a part of a multi-part setting
    Kind kind;
    // Compared with the property's getChange(); the table uses 0, 1 and 2.
    int level;
    const char* value;  // as a configuration without file or option holds it
    // The choices in registration order, or empty when there is no list. Not compared for the
    // owner of a multi-part setting, whose choices belong to its parts.
    std::vector<std::string> allowed;
    int32_t min = -1, max = -1;  // -1, -1: no range
};

// An empty list, equal to what GetValues() gives for a setting without fixed choices. This and the
// lists below must stay above kProperties: objects in one source file are initialised in order of
// definition, and the table copies these vectors while it is being built.
const std::vector<std::string> kAny;
// Order counts in the comparison. That is why oplrate spells out its own list: it has the same
// rates, but with 49716 in second place.
const std::vector<std::string> kRates = {"44100", "48000", "32000", "22050", "16000", "11025", "8000", "49716"};
// Shared by the type part of all four serial settings, although the first two default to "dummy"
// and the last two to "disabled".
const std::vector<std::string> kSerialTypes = {"dummy", "disabled", "modem", "nullmodem", "directserial"};
// Shared by dma and hdma, which differ in their default (1 and 5) but not in their choices.
const std::vector<std::string> kSbDma = {"1", "5", "0", "3", "6", "7"};

// Every setting of every section, in registration order.
const std::vector<PropertyRow> kProperties = {
    {"karvel", "language", Kind::Path, 0, "", kAny},
    {"karvel", "machine", Kind::String, 2, "svga_s3",
     {"hercules", "cga", "tandy", "pcjr", "ega", "vgaonly", "svga_s3", "svga_et3000", "svga_et4000",
      "svga_paradise", "vesa_nolfb", "vesa_oldvbe"}},
    {"karvel", "captures", Kind::Path, 0, "capture", kAny},
    {"karvel", "memsize", Kind::Int, 1, "16", kAny, 1, 63},
    {"render", "frameskip", Kind::Int, 0, "0", kAny, 0, 10},
    {"render", "aspect", Kind::Bool, 0, "false", kAny},
    {"render", "scaler", Kind::Multi, 0, "normal2x", kAny},
    {"render", "scaler/type", Kind::String, 0, "normal2x",
     {"none", "normal2x", "normal3x", "advmame2x", "advmame3x", "advinterp2x", "advinterp3x", "hq2x", "hq3x",
      "2xsai", "super2xsai", "supereagle", "tv2x", "tv3x", "rgb2x", "rgb3x", "scan2x", "scan3x"}},
    {"render", "scaler/force", Kind::String, 0, "", {"", "forced"}},
    {"cpu", "core", Kind::String, 1, "auto", {"auto", "dynamic", "normal", "simple"}},
    {"cpu", "cputype", Kind::String, 0, "auto",
     {"auto", "386", "386_slow", "486_slow", "pentium_slow", "386_prefetch"}},
    {"cpu", "cycles", Kind::MultiRemain, 0, "auto", kAny},
    {"cpu", "cycles/type", Kind::String, 0, "auto", {"auto", "fixed", "max", "%u"}},
    {"cpu", "cycles/parameters", Kind::String, 0, "", kAny},
    {"cpu", "cycleup", Kind::Int, 0, "10", kAny, 1, 1000000},
    {"cpu", "cycledown", Kind::Int, 0, "20", kAny, 1, 1000000},
    {"mixer", "nosound", Kind::Bool, 2, "false", kAny},
    {"mixer", "rate", Kind::Int, 2, "44100", kRates},
    {"mixer", "blocksize", Kind::Int, 2, "1024", {"1024", "2048", "4096", "8192", "512", "256"}},
    {"mixer", "prebuffer", Kind::Int, 2, "25", kAny, 0, 100},
    {"midi", "mpu401", Kind::String, 1, "intelligent", {"intelligent", "uart", "none"}},
    {"midi", "mididevice", Kind::String, 1, "default",
     {"default", "win32", "alsa", "oss", "coreaudio", "coremidi", "none"}},
    {"midi", "midiconfig", Kind::String, 1, "", kAny},
    {"sblaster", "sbtype", Kind::String, 1, "sb16", {"sb1", "sb2", "sbpro1", "sbpro2", "sb16", "gb", "none"}},
    {"sblaster", "sbbase", Kind::Hex, 1, "220", {"220", "240", "260", "280", "2a0", "2c0", "2e0", "300"}},
    {"sblaster", "irq", Kind::Int, 1, "7", {"7", "5", "3", "9", "10", "11", "12"}},
    {"sblaster", "dma", Kind::Int, 1, "1", kSbDma},
    {"sblaster", "hdma", Kind::Int, 1, "5", kSbDma},
    {"sblaster", "sbmixer", Kind::Bool, 1, "true", kAny},
    {"sblaster", "oplmode", Kind::String, 1, "auto", {"auto", "cms", "opl2", "dualopl2", "opl3", "opl3gold", "none"}},
    {"sblaster", "oplemu", Kind::String, 1, "default", {"default", "compat", "fast", "mame"}},
    {"sblaster", "oplrate", Kind::Int, 1, "44100",
     {"44100", "49716", "48000", "32000", "22050", "16000", "11025", "8000"}},
    {"gus", "gus", Kind::Bool, 1, "false", kAny},
    {"gus", "gusbase", Kind::Hex, 1, "240", {"240", "220", "260", "280", "2a0", "2c0", "2e0", "300"}},
    {"gus", "gusirq", Kind::Int, 1, "5", {"5", "3", "7", "9", "10", "11", "12"}},
    {"gus", "gusdma", Kind::Int, 1, "3", {"3", "0", "1", "5", "6", "7"}},
    {"gus", "ultradir", Kind::String, 1, "C:\\ULTRASND", kAny},
    {"speaker", "pcspeaker", Kind::Bool, 1, "true", kAny},
    {"speaker", "pcrate", Kind::Int, 1, "44100", kRates},
    {"speaker", "tandy", Kind::String, 1, "auto", {"auto", "on", "off"}},
    {"speaker", "tandyrate", Kind::Int, 1, "44100", kRates},
    {"speaker", "disney", Kind::Bool, 1, "true", kAny},
    {"joystick", "joysticktype", Kind::String, 1, "auto", {"auto", "2axis", "4axis", "4axis_2", "fcs", "ch", "none"}},
    {"joystick", "timed", Kind::Bool, 1, "true", kAny},
    {"joystick", "autofire", Kind::Bool, 1, "false", kAny},
    {"joystick", "swap34", Kind::Bool, 1, "false", kAny},
    {"joystick", "buttonwrap", Kind::Bool, 1, "false", kAny},
    {"joystick", "circularinput", Kind::Bool, 1, "false", kAny},
    {"joystick", "deadzone", Kind::Int, 1, "10", kAny, 0, 100},
    {"serial", "serial1", Kind::MultiRemain, 1, "dummy", kAny},
    {"serial", "serial1/type", Kind::String, 1, "dummy", kSerialTypes},
    {"serial", "serial1/parameters", Kind::String, 1, "", kAny},
    {"serial", "serial2", Kind::MultiRemain, 1, "dummy", kAny},
    {"serial", "serial2/type", Kind::String, 1, "dummy", kSerialTypes},
    {"serial", "serial2/parameters", Kind::String, 1, "", kAny},
    {"serial", "serial3", Kind::MultiRemain, 1, "disabled", kAny},
    {"serial", "serial3/type", Kind::String, 1, "disabled", kSerialTypes},
    {"serial", "serial3/parameters", Kind::String, 1, "", kAny},
    {"serial", "serial4", Kind::MultiRemain, 1, "disabled", kAny},
    {"serial", "serial4/type", Kind::String, 1, "disabled", kSerialTypes},
    {"serial", "serial4/parameters", Kind::String, 1, "", kAny},
    {"dos", "xms", Kind::Bool, 1, "true", kAny},
    {"dos", "ems", Kind::String, 1, "true", {"true", "emsboard", "emm386", "false"}},
    {"dos", "umb", Kind::Bool, 1, "true", kAny},
    {"dos", "keyboardlayout", Kind::String, 1, "auto", kAny},
};

// Checks one registered setting against the current row and moves the caller's iterator on. There
// is no search for a matching row: if a setting disappears from the registration, every later one
// is compared with the row before its own, so the first failure reported is the one to look at.
void ExpectRow(std::vector<PropertyRow>::const_iterator& row, const char* section, const std::string& name,
               const Property& prop) {
    // A fatal assertion only leaves this function. The caller's loop goes on with row still at the
    // end, so each further surplus setting is reported by name instead of the end iterator being
    // dereferenced.
    ASSERT_NE(row, kProperties.end()) << "unexpected setting " << section << "." << name;
    // Adds the expected row to each failure message below, which otherwise would show just the two
    // differing values.
    SCOPED_TRACE(std::string(row->section) + "." + row->name);
    // One side is made a std::string so that the characters are compared and not the two pointers.
    EXPECT_EQ(section, std::string(row->section));
    EXPECT_EQ(name, row->name);
    EXPECT_EQ(KindOf(prop), row->kind);
    EXPECT_EQ(prop.getChange(), row->level);
    // Text form of the value held now. For a multi-part owner this is its parts put together:
    // "normal2x" for the scaler, whose second part is empty.
    EXPECT_EQ(prop.GetValue().ToString(), row->value);
    const bool multi = row->kind == Kind::Multi || row->kind == Kind::MultiRemain;
    // A multi-part setting starts empty and takes its text from its parts; its choices are theirs.
    if (!multi) {
        // Nothing has changed the setting yet, so the default and the current value must both give
        // the row's text.
        EXPECT_EQ(prop.Get_Default_Value().ToString(), row->value);
        EXPECT_EQ(Texts(prop.GetValues()), row->allowed);
    }
    // Rows without a range are checked too, against -1 and -1, so a limit added to such a setting
    // does not go unnoticed.
    if (row->kind == Kind::Int) {
        const Prop_int& p = static_cast<const Prop_int&>(prop);
        EXPECT_EQ(static_cast<int32_t>(p.getMin()), row->min);
        EXPECT_EQ(static_cast<int32_t>(p.getMax()), row->max);
    }
    // Reached after failed expectations as well, since EXPECT does not return. This keeps rows and
    // settings in step when a single row is wrong.
    ++row;
}

// Walks sections, their settings and the parts of multi-part settings in registration order, which
// flattens the tree into the sequence of the table: "cycles", then "cycles/type", then
// "cycles/parameters".
TEST_F(MachineSetup, EverySettingAsRegistered) {
    Build();
    auto row = kProperties.cbegin();
    // The loops here end at the null pointer returned for an index past the last entry, so no
    // count is needed.
    for (int s = 0; Section* sec = control->GetSection(s); s++) {
        const Section_prop* props = dynamic_cast<const Section_prop*>(sec);
        // Sections that hold no properties have no rows in the table.
        if (!props) continue;
        for (int i = 0; const Property* prop = props->Get_prop(i); i++) {
            ExpectRow(row, sec->GetName(), prop->propname, *prop);
            const Prop_multival* multi = dynamic_cast<const Prop_multival*>(prop);
            if (!multi) continue;
            for (int j = 0; const Property* part = multi->GetSection()->Get_prop(j); j++) {
                ExpectRow(row, sec->GetName(), prop->propname + "/" + part->propname, *part);
                // Parts have no help text of their own.
                EXPECT_STREQ(part->Get_help(), MSG_Get("NOT_A_REGISTERED_MESSAGE")) << part->propname;
            }
        }
    }
    // Rows left over mean settings that were expected but never registered; the first of them is
    // named.
    if (row != kProperties.cend()) ADD_FAILURE() << "missing setting " << row->section << "." << row->name;
    // The table holds the text "220". This confirms that the digits are read as hexadecimal,
    // giving 0x220 (544) and not 220.
    EXPECT_EQ(Prop("sblaster")->Get_hex("sbbase"), Hex(0x220));
}

// Feeds lines as a configuration file would hold them and reads the result back. For memsize, with
// its range of 1 to 63, 64 becomes 63 and 0 becomes 1; "EGA" is stored in lower case; 12345 is not
// an allowed rate, so pcrate ends at its default of 44100.
TEST_F(MachineSetup, SettingLines) {
    Build();
    struct Case {
        const char* section;
        const char* line;
        const char* property;
        const char* value;
    } cases[] = {
        {"karvel", "memsize=64", "memsize", "63"},
        {"karvel", "memsize=0", "memsize", "1"},
        {"karvel", "machine=EGA", "machine", "ega"},
        {"cpu", "cycles=fixed 4000", "cycles", "fixed 4000"},
        {"render", "scaler=hq2x forced", "scaler", "hq2x forced"},
        {"speaker", "pcrate=12345", "pcrate", "44100"},
    };
    for (const Case& c : cases) {
        Section* sec = control->GetSection(c.section);
        sec->HandleInputline(c.line);
        EXPECT_EQ(sec->GetPropValue(c.property), c.value) << c.line;
    }
    // Relies on the loop above having left cycles at "fixed 4000"; the first word goes to the type
    // part and the rest to the parameters.
    Prop_multival_remain* cycles = Prop("cpu")->Get_multivalremain("cycles");
    ASSERT_NE(cycles, nullptr);
    EXPECT_STREQ(cycles->GetSection()->Get_string("type"), "fixed");
    EXPECT_STREQ(cycles->GetSection()->Get_string("parameters"), "4000");
    // The pointer fetched earlier is used again after the new line, so the parts must be updated
    // in place and not replaced.
    Prop("cpu")->HandleInputline("cycles=max 80%");
    EXPECT_STREQ(cycles->GetSection()->Get_string("type"), "max");
    EXPECT_STREQ(cycles->GetSection()->Get_string("parameters"), "80%");
}

// The texts must match character for character, line breaks included. CONFIGFILE_INTRO is compared
// with its %s still in place, because MSG_Get returns the text before any formatting.
TEST_F(MachineSetup, HelpTextsAndWriterMessages) {
    Build();
    struct Case {
        const char* key;
        const char* text;
    } cases[] = {
        {"CONFIG_MEMSIZE",
         "Amount of memory Karvel has in megabytes.\n"
         "This value is best left at its default to avoid problems with some games,\n"
         "though few games might require a higher value.\n"
         "There is generally no speed advantage when raising this value."},
        {"CONFIG_MACHINE", "The type of machine Karvel tries to emulate."},
        {"CONFIG_CYCLES",
         "Number of instructions Karvel tries to emulate each millisecond.\n"
         "Setting this value too high results in sound dropouts and lags.\n"
         "Cycles can be set in 3 ways:\n"
         "  'auto'          tries to guess what a game needs.\n"
         "                  It usually works, but can fail for certain games.\n"
         "  'fixed #number' will set a fixed number of cycles. This is what you usually\n"
         "                  need if 'auto' fails (Example: fixed 4000).\n"
         "  'max'           will allocate as much cycles as your computer is able to\n"
         "                  handle."},
        {"CONFIG_ASPECT",
         "Do aspect correction, if your output method doesn't support scaling this can slow things down!"},
        {"CONFIG_JOYSTICKTYPE",
         "Type of joystick to emulate: auto (default),\n"
         "none (disables joystick emulation),\n"
         "2axis (supports two joysticks),\n"
         "4axis (supports one joystick, first joystick used),\n"
         "4axis_2 (supports one joystick, second joystick used),\n"
         "fcs (Thrustmaster), ch (CH Flightstick).\n"
         "auto chooses emulation depending on real joystick(s).\n"
         "(Remember to reset Karvel's mapperfile if you saved it earlier)"},
        {"CONFIG_ULTRADIR",
         "Path to Ultrasound directory. In this directory\n"
         "there should be a MIDI directory that contains\n"
         "the patch files for GUS playback. Patch sets used\n"
         "with Timidity should work fine."},
        {"CONFIG_SERIAL1",
         "set type of device connected to com port.\n"
         "Can be disabled, dummy, modem, nullmodem, directserial.\n"
         "Additional parameters must be in the same line in the form of\n"
         "parameter:value. Parameter for all types is irq (optional).\n"
         "for directserial: realport (required), rxdelay (optional).\n"
         "                 (realport:COM1 realport:ttyS0).\n"
         "for modem: listenport (optional).\n"
         "for nullmodem: server, rxdelay, txdelay, telnet, usedtr,\n"
         "               transparent, port, inhsocket (all optional).\n"
         "Example: serial1=modem listenport:5000"},
        {"CONFIG_SERIAL3", "see serial1"},
        {"AUTOEXEC_CONFIGFILE_HELP",
         "Lines in this section will be run at startup.\n"
         "You can put your MOUNT lines here.\n"},
        {"CONFIGFILE_INTRO",
         "# This is the configuration file for Karvel %s. (Please use the latest version of Karvel)\n"
         "# Lines starting with a # are comment lines and are ignored by Karvel.\n"
         "# They are used to (briefly) document the effect of each option.\n"},
        {"CONFIG_SUGGESTED_VALUES", "Possible values"},
    };
    for (const Case& c : cases) EXPECT_STREQ(MSG_Get(c.key), c.text) << c.key;
}

// Runs each machine setting through KARVEL_RealInit on a fresh configuration and checks the four
// globals it decides. Three settings share the S3 chip and differ only in the two VESA flags.
TEST_F(MachineSetup, MachineTypes) {
    struct Case {
        const char* setting;
        MachineKind kind;
        SvgaChipKind chip;
        bool noLfb;
        bool oldVbe;
    } cases[] = {
        {"hercules", MACHINE_HERCULES, SVGA_CHIP_NONE, false, false},
        {"cga", MACHINE_CGA, SVGA_CHIP_NONE, false, false},
        {"tandy", MACHINE_TANDY, SVGA_CHIP_NONE, false, false},
        {"pcjr", MACHINE_PCJR, SVGA_CHIP_NONE, false, false},
        {"ega", MACHINE_EGA, SVGA_CHIP_NONE, false, false},
        {"vgaonly", MACHINE_VGA, SVGA_CHIP_NONE, false, false},
        {"svga_s3", MACHINE_VGA, SVGA_CHIP_S3_TRIO64, false, false},
        {"vesa_nolfb", MACHINE_VGA, SVGA_CHIP_S3_TRIO64, true, false},
        {"vesa_oldvbe", MACHINE_VGA, SVGA_CHIP_S3_TRIO64, false, true},
        {"svga_et4000", MACHINE_VGA, SVGA_CHIP_ET4000, false, false},
        {"svga_et3000", MACHINE_VGA, SVGA_CHIP_ET3000, false, false},
        {"svga_paradise", MACHINE_VGA, SVGA_CHIP_PVGA1A, false, false},
    };
    for (const Case& c : cases) {
        Build();
        Section_prop* karvel = Prop("karvel");
        // Must be an assertion: if the line were refused, the setting would stay at "svga_s3" and
        // the case would test the wrong machine.
        ASSERT_TRUE(karvel->HandleInputline(std::string("machine=") + c.setting)) << c.setting;
        // Both flags start out true, so an expected false passes only if KARVEL_RealInit really
        // clears it, and no case can lean on what the previous one left behind.
        int10.vesaNoLfb = int10.vesaOldVbe = true;
        // Called directly and not through control->Init(), so the rest of the machine need not be
        // built for each case.
        KARVEL_RealInit(karvel);
        EXPECT_EQ(machine, c.kind) << c.setting;
        EXPECT_EQ(svgaCard, c.chip) << c.setting;
        EXPECT_EQ(int10.vesaNoLfb, c.noLfb) << c.setting;
        EXPECT_EQ(int10.vesaOldVbe, c.oldVbe) << c.setting;
        TearDown();
    }
}

// Checks the switch's effect on the machine, on the stored setting and on the arguments that
// remain. A switch with a value is removed together with it, even when the value is unknown, as
// with "vga9000"; without a value it stays on the command line and changes nothing.
TEST_F(MachineSetup, MachineSwitchOnTheCommandLine) {
    struct Case {
        const char* name;
        std::vector<const char*> args;
        MachineKind kind;
        SvgaChipKind chip;
        const char* setting;
        std::vector<std::string> left;
    } cases[] = {
        {"overrides the setting", {"karvel", "-machine", "ega", "game.exe"}, MACHINE_EGA, SVGA_CHIP_NONE, "ega",
         {"game.exe"}},
        {"value lower-cased", {"karvel", "-machine", "CGA"}, MACHINE_CGA, SVGA_CHIP_NONE, "cga", {}},
        {"without a value ignored", {"karvel", "-machine"}, MACHINE_VGA, SVGA_CHIP_S3_TRIO64, "svga_s3",
         {"-machine"}},
        {"unknown value gives the default", {"karvel", "-machine", "vga9000"}, MACHINE_VGA, SVGA_CHIP_S3_TRIO64,
         "svga_s3", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build(c.args);
        KARVEL_RealInit(Prop("karvel"));
        EXPECT_EQ(machine, c.kind);
        EXPECT_EQ(svgaCard, c.chip);
        // The switch must also be written into the setting, so that later readers of the
        // configuration see the machine actually chosen.
        EXPECT_EQ(control->GetSection("karvel")->GetPropValue("machine"), c.setting);
        std::vector<std::string> left;
        std::string arg;
        // Arguments are numbered from 1, and FindCommand returns false past the last one, which
        // ends the loop.
        for (unsigned i = 1; cmdline->FindCommand(i, arg); i++) left.push_back(arg);
        EXPECT_EQ(left, c.left);
        TearDown();
    }
}

// An ordinary line or switch with an unknown type falls back to the default, so the test plants
// the bad value directly in the property to reach the fatal branch.
TEST_F(MachineSetup, UnknownMachineTypeIsFatal) {
    Build();
    Section_prop* karvel = Prop("karvel");
    Property* setting = nullptr;
    for (int i = 0; Property* p = karvel->Get_prop(i); i++)
        if (p->propname == "machine") setting = p;
    ASSERT_NE(setting, nullptr);
    // Only a forced value gets past the allowed list.
    setting->SetVal(Value("vga9000"), true);
    try {
        KARVEL_RealInit(karvel);
        // Reached only when no exception was thrown; without it the test would pass silently in
        // that case.
        ADD_FAILURE() << "no fatal exit";
    } catch (const FatalExit& e) {
        EXPECT_STREQ(e.what(), "KARVEL:Unknown machine type vga9000");
    }
    // This global outlives the test, so it is put back to false for the tests that follow in the
    // same process.
    karvel_exit = false;
}

TEST_F(MachineSetup, RealInitStartsTheTickState) {
    // Static because only its address is handed over. Lambdas without captures convert to the
    // plain function pointers the structure holds; the sleep does nothing.
    static const KARVEL_HostClock kFixedClock = {[]() -> uint32_t { return 4242; }, [](uint32_t) {}};
    Build();
    // Has to be installed before KARVEL_RealInit, which takes its starting time from the host
    // clock.
    KARVEL_SetHostClock(&kFixedClock);
    // These three values differ from the ones expected below, so each check fails if
    // KARVEL_RealInit leaves its variable alone.
    ticksOwed = 7;
    ticksLocked = true;
    ticksLastTime = 1;
    KARVEL_RealInit(Prop("karvel"));
    EXPECT_EQ(ticksOwed, 0u);
    EXPECT_FALSE(ticksLocked);
    EXPECT_EQ(ticksLastTime, 4242u);
    // Removes the test clock, so that later tests do not run on a time fixed at 4242.
    KARVEL_SetHostClock(nullptr);
}

// A setting changed while the machine runs rebuilds only its section's changeable modules, which
// show it by what they read.
TEST_F(MachineSetup, ChangedSettingRebuildsOnlyChangeableModules) {
    Build();
    // The machine is built with the default settings first, so the values checked at the end can
    // come only from the two lines changed below.
    control->Init();
    Prop("cpu")->HandleInputline("cycles=fixed 4321");
    Prop("render")->HandleInputline("frameskip=3");
    // Goes through all twelve sections although just two have changed, so rebuilding the others on
    // a running machine is exercised as well.
    for (const char* name : {"karvel", "render", "cpu", "mixer", "midi", "sblaster", "gus", "speaker", "joystick",
                             "serial", "dos", "autoexec"}) {
        Section* sec = control->GetSection(name);
        ASSERT_NE(sec, nullptr) << name;
        // Each section is taken down and built again before the next one is touched. The false
        // passed to both calls must match, so that the modules destroyed are the ones built again.
        sec->ExecuteDestroy(false);
        sec->ExecuteInit(false);
    }
    EXPECT_EQ(CPU_CycleMax, 4321);
    EXPECT_EQ(render.frameskip.max, 3);
}

// The whole machine built and taken down through the configuration.
TEST_F(MachineSetup, BuildAndTakeDown) {
    Build();
    control->Init();
    EXPECT_EQ(machine, MACHINE_VGA);
    EXPECT_EQ(svgaCard, SVGA_CHIP_S3_TRIO64);
    // Guest RAM existed before the callbacks wrote their stubs into it.
    EXPECT_EQ(MEM_TotalPages(), 16u * 256u);
    // An assertion, since the checks below index this pointer.
    ASSERT_NE(MemBase, nullptr);
    // CALLBACK_PhysPointer gives a physical address, which serves directly as an index into guest
    // memory. The two bytes checked are the start of the stub written for call_stop.
    EXPECT_EQ(MemBase[CALLBACK_PhysPointer(call_stop)], 0xFE);
    EXPECT_EQ(MemBase[CALLBACK_PhysPointer(call_stop) + 1], 0x38);
    // The system BIOS stood between the sound devices and the video BIOS: its ROM and vectors.
    EXPECT_EQ(MemBase[0xFFFFE], 0xFC) << "model byte";
    // Interrupt vectors take four bytes each from address 0, so vector 9 lies at 0x24. The high
    // half is the segment and the low half the offset: 0xF000E987 means F000:E987.
    EXPECT_EQ(phys_readd(0x09 * 4), 0xF000E987u) << "keyboard IRQ vector";

    // Destroying the configuration is what takes the machine down, so this is done inside the
    // test, where the result can still be checked. TearDown then finds nothing left to do.
    config.reset();
    control = nullptr;
    EXPECT_EQ(MemBase, nullptr) << "guest memory goes with the machine";
}

}  // namespace
