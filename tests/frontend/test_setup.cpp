// The machine set-up: the sections and settings every configuration starts from, the machine
// type they give, and the order in which the whole machine is built and taken down.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bios/int10.h"
#include "cpu/callback.h"
#include "hardware/memory.h"
#include "machine/karvel.h"
#include "machine/messages.h"
#include "machine/setup.h"
#include "machine/standins.h"
#include "machine/support.h"

namespace {

// A registered configuration on a start-up command line, as the binding makes one.
class MachineSetup : public ::testing::Test {
protected:
    void Build(std::vector<const char*> args = {"karvel"}) {
        cmdline = std::make_unique<CommandLine>(static_cast<int>(args.size()), args.data());
        config = std::make_unique<Config>(cmdline.get());
        control = config.get();
        KARVEL_Init();
    }
    void TearDown() override {
        config.reset();
        control = nullptr;
    }
    Section_prop* Prop(const char* name) { return dynamic_cast<Section_prop*>(control->GetSection(name)); }

    std::unique_ptr<CommandLine> cmdline;
    std::unique_ptr<Config> config;
};

TEST_F(MachineSetup, SectionsInBuildOrder) {
    Build();
    const std::vector<std::string> expected = {"karvel", "render", "cpu", "mixer", "midi", "sblaster",
                                               "gus", "speaker", "joystick", "serial", "dos", "autoexec"};
    std::vector<std::string> names;
    for (size_t i = 0; i < control->Num_sections(); i++) names.push_back(control->GetSection(static_cast<int>(i))->GetName());
    EXPECT_EQ(names, expected);
}

TEST_F(MachineSetup, DefaultsWithoutFileOrOption) {
    Build();
    struct Case {
        const char* section;
        const char* property;
        const char* value;
    } cases[] = {
        {"karvel", "machine", "svga_s3"},   {"karvel", "memsize", "16"},     {"karvel", "captures", "capture"},
        {"render", "scaler", "normal2x"},   {"render", "frameskip", "0"},    {"cpu", "core", "auto"},
        {"cpu", "cputype", "auto"},         {"cpu", "cycles", "auto"},       {"cpu", "cycleup", "10"},
        {"mixer", "rate", "44100"},         {"mixer", "blocksize", "1024"},  {"midi", "mpu401", "intelligent"},
        {"sblaster", "sbtype", "sb16"},     {"sblaster", "sbbase", "220"},   {"sblaster", "irq", "7"},
        {"sblaster", "dma", "1"},           {"sblaster", "hdma", "5"},       {"gus", "gus", "false"},
        {"gus", "gusbase", "240"},          {"gus", "ultradir", "C:\\ULTRASND"},
        {"speaker", "pcspeaker", "true"},   {"speaker", "tandy", "auto"},    {"speaker", "disney", "true"},
        {"joystick", "joysticktype", "auto"}, {"joystick", "deadzone", "10"},
        {"serial", "serial1", "dummy"},     {"serial", "serial2", "dummy"},  {"serial", "serial3", "disabled"},
        {"serial", "serial4", "disabled"},  {"dos", "xms", "true"},          {"dos", "ems", "true"},
        {"dos", "umb", "true"},             {"dos", "keyboardlayout", "auto"},
    };
    for (const Case& c : cases) {
        Section* sec = control->GetSection(c.section);
        ASSERT_NE(sec, nullptr) << c.section;
        EXPECT_EQ(sec->GetPropValue(c.property), c.value) << c.section << "." << c.property;
    }
    EXPECT_EQ(Prop("sblaster")->Get_hex("sbbase"), Hex(0x220));
    EXPECT_EQ(Prop("karvel")->Get_int("memsize"), 16);
}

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
    Prop_multival_remain* cycles = Prop("cpu")->Get_multivalremain("cycles");
    ASSERT_NE(cycles, nullptr);
    EXPECT_STREQ(cycles->GetSection()->Get_string("type"), "fixed");
    EXPECT_STREQ(cycles->GetSection()->Get_string("parameters"), "4000");
    Prop("cpu")->HandleInputline("cycles=max 80%");
    EXPECT_STREQ(cycles->GetSection()->Get_string("type"), "max");
    EXPECT_STREQ(cycles->GetSection()->Get_string("parameters"), "80%");
}

TEST_F(MachineSetup, HelpTextsAndWriterMessages) {
    Build();
    EXPECT_STREQ(MSG_Get("CONFIG_SERIAL3"), "see serial1");
    EXPECT_STREQ(MSG_Get("CONFIG_MACHINE"), "The type of machine Karvel tries to emulate.");
    EXPECT_EQ(std::string(MSG_Get("CONFIG_MEMSIZE")).rfind("Amount of memory Karvel has in megabytes.\n", 0), 0u);
    EXPECT_STREQ(MSG_Get("CONFIG_SUGGESTED_VALUES"), "Possible values");
    EXPECT_EQ(std::string(MSG_Get("AUTOEXEC_CONFIGFILE_HELP")),
              "Lines in this section will be run at startup.\nYou can put your MOUNT lines here.\n");
}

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
        ASSERT_TRUE(karvel->HandleInputline(std::string("machine=") + c.setting)) << c.setting;
        int10.vesaNoLfb = int10.vesaOldVbe = true;
        KARVEL_RealInit(karvel);
        EXPECT_EQ(machine, c.kind) << c.setting;
        EXPECT_EQ(svgaCard, c.chip) << c.setting;
        EXPECT_EQ(int10.vesaNoLfb, c.noLfb) << c.setting;
        EXPECT_EQ(int10.vesaOldVbe, c.oldVbe) << c.setting;
        TearDown();
    }
}

TEST_F(MachineSetup, MachineSwitchOnTheCommandLineOverridesTheSetting) {
    Build({"karvel", "-machine", "ega", "game.exe"});
    KARVEL_RealInit(Prop("karvel"));
    EXPECT_EQ(machine, MACHINE_EGA);
    EXPECT_EQ(control->GetSection("karvel")->GetPropValue("machine"), "ega");
    std::string left;
    EXPECT_TRUE(cmdline->FindCommand(1, left));
    EXPECT_EQ(left, "game.exe");
    EXPECT_EQ(cmdline->GetCount(), 1u);

    // Without a value the switch is ignored.
    TearDown();
    Build({"karvel", "-machine"});
    KARVEL_RealInit(Prop("karvel"));
    EXPECT_EQ(machine, MACHINE_VGA);
    EXPECT_EQ(svgaCard, SVGA_CHIP_S3_TRIO64);
}

// The whole machine, real modules and stand-ins, built and taken down through the configuration;
// the stand-ins record their calls, so the lists name only modules not built yet.
TEST_F(MachineSetup, BuildAndTakeDownOrder) {
    Build();
    STANDIN_ClearEvents();
    control->Init();
    const std::vector<std::string> built = STANDIN_Events();
    const std::vector<std::string> initOrder = {
        "PROGRAMS_Init", "RENDER_Init", "VGA_Init", "MIXER_Init", "MIDI_Init", "MPU401_Init",
        "SBLASTER_Init", "GUS_Init", "PCSPEAKER_Init", "TANDYSOUND_Init", "DISNEY_Init", "BIOS_Init",
        "INT10_Init", "MOUSE_Init", "DOS_Init", "XMS_Init", "EMS_Init", "DOS_KeyboardLayout_Init",
        "MSCDEX_Init", "DRIVES_Init", "CDROM_Image_Init", "AUTOEXEC_Init"};
    // HARDWARE_Init runs among the real modules of the first section.
    std::vector<std::string> withoutHardware;
    for (const std::string& e : built)
        if (e != "HARDWARE_Init") withoutHardware.push_back(e);
    EXPECT_EQ(withoutHardware, initOrder);
    EXPECT_EQ(machine, MACHINE_VGA);
    EXPECT_EQ(svgaCard, SVGA_CHIP_S3_TRIO64);
    // Guest RAM existed before the callbacks wrote their stubs into it.
    EXPECT_EQ(MEM_TotalPages(), 16u * 256u);
    ASSERT_NE(MemBase, nullptr);
    EXPECT_EQ(MemBase[CALLBACK_PhysPointer(call_stop)], 0xFE);
    EXPECT_EQ(MemBase[CALLBACK_PhysPointer(call_stop) + 1], 0x38);

    STANDIN_ClearEvents();
    config.reset();
    control = nullptr;
    const std::vector<std::string> takenDown = {"~DOS_KeyboardLayout_Init", "~EMS_Init", "~XMS_Init", "~DOS_Init",
                                                "~BIOS_Init", "~DISNEY_Init", "~TANDYSOUND_Init",
                                                "~PCSPEAKER_Init", "~GUS_Init", "~SBLASTER_Init", "~MPU401_Init",
                                                "~MIDI_Init", "~VGA_Init", "~HARDWARE_Init"};
    EXPECT_EQ(STANDIN_Events(), takenDown);
}

}  // namespace
