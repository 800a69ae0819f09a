// Core options as a frontend sees them: the option table, its registration with and without the
// version-1 options, each value reaching its setting or global before and after the machine is
// built, the cycles text, option visibility, timing switches, and values that are not usable.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cpu/regs.h"
#include "frontend/gfx.h"
#include "frontend/virezedo.h"
#include "frontend/virezedo_mapper.h"
#include "frontend/virezedo_options.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "shell/shell.h"
#include "platform/virezedo.h"
#include "support/fake_frontend.h"
#include "support/shell_keys.h"

// The Hercules palette number of the video adapter.
extern uint8_t herc_pal;

namespace {

// One expected row of the option table. TableHoldsEveryOptionAsListed compares it with the entry
// of option_defs_us at the same index, so position counts as well as content, and a change to the
// table has to be made here too.
struct ExpectedOption {
    // The full key with its karvel_qel_ prefix, whereas the tests' Option helper takes the name
    // without it.
    const char* key;
    const char* label;
    const char* info;
    const char* default_value;
    // Value and label in display order. A null label means that the table itself has a null there,
    // not that the label goes unchecked.
    std::vector<std::pair<const char*, const char*>> values;
};

// The I/O bases either sound card offers.
const std::vector<std::pair<const char*, const char*>> kCardBaseValues = {
    {"220", nullptr}, {"240", nullptr}, {"260", nullptr}, {"280", nullptr}, {"2a0", nullptr},
    {"2c0", nullptr}, {"2e0", nullptr}, {"300", nullptr},
};

// The IRQ lines either sound card offers.
const std::vector<std::pair<const char*, const char*>> kCardIrqValues = {
    {"3", nullptr}, {"5", nullptr}, {"7", nullptr}, {"9", nullptr}, {"10", nullptr}, {"11", nullptr},
    {"12", nullptr},
};

// The DMA channels either SoundBlaster channel offers.
const std::vector<std::pair<const char*, const char*>> kSblasterDmaValues = {
    {"1", nullptr}, {"3", nullptr}, {"5", nullptr}, {"6", nullptr}, {"7", nullptr}, {"0", nullptr},
};

// The step counts the coarse and the fine cycles offer.
const std::vector<std::pair<const char*, const char*>> kStepCountValues = {
    {"0", nullptr}, {"1", nullptr}, {"2", nullptr}, {"3", nullptr}, {"4", nullptr}, {"5", nullptr},
    {"6", nullptr}, {"7", nullptr}, {"8", nullptr}, {"9", nullptr},
};

// The sensitivities either mouse axis offers.
const std::vector<std::pair<const char*, const char*>> kMouseSpeedValues = {
    {"0.10", nullptr}, {"0.11", nullptr}, {"0.12", nullptr}, {"0.13", nullptr}, {"0.14", nullptr},
    {"0.15", nullptr}, {"0.16", nullptr}, {"0.17", nullptr}, {"0.18", nullptr}, {"0.19", nullptr},
    {"0.20", nullptr}, {"0.21", nullptr}, {"0.22", nullptr}, {"0.23", nullptr}, {"0.24", nullptr},
    {"0.25", nullptr}, {"0.26", nullptr}, {"0.27", nullptr}, {"0.28", nullptr}, {"0.29", nullptr},
    {"0.30", nullptr}, {"0.31", nullptr}, {"0.32", nullptr}, {"0.33", nullptr}, {"0.34", nullptr},
    {"0.35", nullptr}, {"0.36", nullptr}, {"0.37", nullptr}, {"0.38", nullptr}, {"0.39", nullptr},
    {"0.40", nullptr}, {"0.43", nullptr}, {"0.45", nullptr}, {"0.48", nullptr}, {"0.50", nullptr},
    {"0.55", nullptr}, {"0.60", nullptr}, {"0.65", nullptr}, {"0.70", nullptr}, {"0.75", nullptr},
    {"0.80", nullptr}, {"0.85", nullptr}, {"0.90", nullptr}, {"0.95", nullptr}, {"1.00", nullptr},
    {"1.10", nullptr}, {"1.17", nullptr}, {"1.25", nullptr}, {"1.38", nullptr}, {"1.50", nullptr},
    {"1.63", nullptr}, {"1.75", nullptr}, {"2.00", nullptr}, {"2.25", nullptr}, {"2.50", nullptr},
    {"2.75", nullptr}, {"3.00", nullptr}, {"3.25", nullptr}, {"3.50", nullptr}, {"3.75", nullptr},
    {"4.00", nullptr}, {"4.25", nullptr}, {"4.50", nullptr}, {"4.75", nullptr}, {"5.00", nullptr},
};

// The number of rows has to equal OPTION_COUNT, and the texts are compared character for
// character, so even a reworded description fails until both sides agree. The default has to be
// one of the values listed in its row.
const ExpectedOption kExpectedOptions[] = {
    {"karvel_qel_use_options", "Core: Enable options",
     "Enable options. Disable in-case of using pre-generated configuration files (restart).",
     "true",
     {{"true", nullptr}, {"false", nullptr}}},
    {"karvel_qel_adv_options", "Core: Enable advanced options",
     "Enable advanced options that are not required for normal operation.",
     "false",
     {{"true", nullptr}, {"false", nullptr}}},
    {"karvel_qel_save_overlay", "Core: Enable overlay file system (restart)",
     "Enable overlay file system to redirect filesystem changes to the save directory. Disable if you "
     "have problems starting some games.",
     "false",
     {{"true", nullptr}, {"false", nullptr}}},
    {"karvel_qel_exit_on_program_end", "Core: Exit when the program ends (restart)",
     "Close the core and return to the frontend when the loaded .exe, .com or .bat file exits, instead of "
     "dropping to the DOS prompt.",
     "false",
     {{"false", nullptr}, {"true", nullptr}}},
    {"karvel_qel_core_timing", "Core: Timing mode",
     "Internal mode works on an internal scheduler. Karvel will render frames at it's own pace which may "
     "result in additional input lag and judder. Cycles modes \"auto\" and \"max\" should work as "
     "intended.\nThere is a fixed 60 fps mode and a variable framerate mode.\n\nExternal mode works based "
     "on the frontend's scheduler. It should offer lower input lag but requires a fixed cycle rate. It "
     "should offer smoother scrolling, and no judder.",
     "internal_fixed",
     {{"internal_fixed", "internal (fixed 60fps)"}, {"internal_variable", "internal (variable fps)"},
      {"external", "external (variable fps)"}}},
    {"karvel_qel_machine_type", "System: Emulated machine (restart)",
     "The type of machine that Karvel will try to emulate.",
     "svga_s3",
     {{"hercules", "Hercules (Hercules Graphics Card)"}, {"cga", "CGA (Color Graphics Adapter)"},
      {"tandy", "Tandy (Tandy Graphics Adapter"}, {"pcjr", "PCjr"},
      {"ega", "EGA (Enhanced Graphics Adapter"}, {"vgaonly", "VGA (Video Graphics Array)"},
      {"svga_s3", "SVGA (Super Video Graphics Array) (S3 Trio64)"},
      {"svga_et3000", "SVGA (Super Video Graphics Array) (Tseng Labs ET3000)"},
      {"svga_et4000", "SVGA (Super Video Graphics Array) (Tseng Labs ET4000)"},
      {"svga_paradise", "SVGA (Super Video Graphics Array) (Paradise PVGA1A)"},
      {"vesa_nolfb", "SVGA (Super Video Graphics Array) (S3 Trio64 no-line buffer hack)"},
      {"vesa_oldvbe", "SVGA (Super Video Graphics Array) (S3 Trio64 VESA 1.3)"}}},
    {"karvel_qel_machine_hercules_palette", "System: Hercules color mode",
     "The color scheme for hercules emulation.",
     "0",
     {{"0", "black & white"}, {"1", "black & amber"}, {"2", "black & green"}}},
    {"karvel_qel_machine_cga_composite_mode", "System: CGA composite mode toggle",
     "Enable or disable CGA composite mode.",
     "0",
     {{"0", "auto"}, {"1", "true"}, {"2", "false"}}},
    {"karvel_qel_machine_cga_model", "System: CGA model",
     "They type of CGA model in the emulated system.",
     "0",
     {{"0", "late"}, {"1", "early"}}},
    {"karvel_qel_memory_size", "System: Memory size (restart)",
     "The amount of memory that the emulated machine has.",
     "16",
     {{"4", nullptr}, {"8", nullptr}, {"16", nullptr}, {"24", nullptr}, {"32", nullptr}, {"48", nullptr},
      {"64", nullptr}}},
    {"karvel_qel_cpu_core", "System: CPU core",
     "CPU core used for emulation. Auto will switch to dynamic if appropiate. Dynamic core DYNREC "
     "available.",
     "auto",
     {{"auto", "auto (real-mode games use normal, protected-mode games use dynamic if available)"},
      {"dynamic", "dynamic (dynarec using dynrec implementation)"}, {"normal", "normal (interpreter)"},
      {"simple", "simple (interpreter optimized for old real-mode games)"}}},
    {"karvel_qel_cpu_type", "System: CPU type",
     "Emulated CPU type. Auto is the fastest choice.",
     "auto",
     {{"auto", "auto (fastest choice)"}, {"386", "386"}, {"386_slow", "386 (slow)"},
      {"386_prefetch", "386 (prefetch queue emulation)"}, {"486", "486"}, {"486_slow", "486 (slow)"},
      {"pentium_slow", "pentium (slow)"}}},
    {"karvel_qel_cpu_cycles_mode", "System: CPU cycles mode",
     "Method to determine the amount of CPU cycles that Karvel tries to emulate per milisecond. \"fixed\" "
     "in combination with an appropriate cycle amount is the most compatible setting. \"auto\" and "
     "\"max\" have issues with automatically adjusting cycles on some systems.",
     "fixed",
     {{"auto", "auto (real-mode games use fixed cycles 3000, protected-mode games use max)"},
      {"fixed", "fixed (set emulated CPU speed to a amount of cycles"},
      {"max", "max (sets cycles to default value of the host CPU)"}}},
    {"karvel_qel_cpu_cycles_multiplier", "System: Coarse CPU cycles step",
     "Size of one coarse step. Fixed cycles = coarse count x coarse step + fine count x fine step.",
     "10000",
     {{"100", nullptr}, {"1000", nullptr}, {"10000", nullptr}, {"100000", nullptr}}},
    {"karvel_qel_cpu_cycles", "System: Coarse CPU cycles count",
     "Number of coarse steps. Fixed cycles = coarse count x coarse step + fine count x fine step.",
     "1",
     kStepCountValues},
    {"karvel_qel_cpu_cycles_multiplier_fine", "System: Fine CPU cycles step",
     "Size of one fine step, added on top of the coarse cycles.",
     "1000",
     {{"1", nullptr}, {"10", nullptr}, {"100", nullptr}, {"1000", nullptr}, {"10000", nullptr}}},
    {"karvel_qel_cpu_cycles_fine", "System: Fine CPU cycles count",
     "Number of fine steps added on top of the coarse cycles.",
     "0",
     kStepCountValues},
    {"karvel_qel_cpu_cycles_limit", "System: Max CPU cycles limit",
     "Limit the maximum amount of CPU cycles used.",
     "100",
     {{"10", "10%"}, {"20", "20%"}, {"30", "30%"}, {"40", "40%"}, {"50", "50%"}, {"60", "60%"},
      {"70", "70%"}, {"80", "80%"}, {"90", "90%"}, {"100", "100%"}, {"105", "105%"}}},
    {"karvel_qel_aspect_correction", "Video: Aspect ratio correction",
     "When enabled, the aspect ratio will match that of a CRT monitor. This is required for non-square "
     "pixel resolutions to look as intended. Disable this if you want unscaled square pixel aspect ratios "
     "(at the cost of a squashed or stretched image), or if the result looks clearly wrong (games that "
     "use 640x350 for example will look stretched with this enabled.)",
     "true",
     {{"true", nullptr}, {"false", nullptr}}},
    {"karvel_qel_scaler", "Video: Scaler",
     "Scaler used to scale or improve image quality.",
     "none",
     {{"none", nullptr}, {"normal2x", nullptr}, {"normal3x", nullptr}, {"advmame2x", nullptr},
      {"advmame3x", nullptr}, {"advinterp2x", nullptr}, {"advinterp3x", nullptr}, {"hq2x", nullptr},
      {"hq3x", nullptr}, {"2xsai", nullptr}, {"super2xsai", nullptr}, {"supereagle", nullptr},
      {"tv2x", nullptr}, {"tv3x", nullptr}, {"rgb2x", nullptr}, {"rgb3x", nullptr}, {"scan2x", nullptr},
      {"scan3x", nullptr}}},
    {"karvel_qel_joystick_timed", "Input: Enable joystick timed intervals",
     "Enable timed intervals for joystick axes. Experiment with this option if your joystick drifts.",
     "false",
     {{"false", nullptr}, {"true", nullptr}}},
    {"karvel_qel_virtual_keyboard", "Input: Virtual keyboard (Select)",
     "Select on the first gamepad shows a keyboard over the picture, for keys a game needs that the "
     "gamepad lacks or the frontend's hotkeys take. The D-pad picks a key, A presses it, Y moves the "
     "keyboard between the bottom and the top, and Select hides it. Shift, Ctrl and Alt stay down until "
     "the next key. While it is shown, the first gamepad doesn't reach the game.",
     "true",
     {{"true", nullptr}, {"false", nullptr}}},
    {"karvel_qel_emulated_mouse", "Input: Enable gamepad emulated mouse",
     "Enable mouse emulation via the right stick on your gamepad.",
     "false",
     {{"false", nullptr}, {"true", nullptr}}},
    {"karvel_qel_emulated_mouse_deadzone", "Input: Gamepad emulated mouse deadzone",
     "Deadzone of the gamepad emulated mouse. Experiment with this value if the mouse cursor drifts.",
     "30%",
     {{"0%", nullptr}, {"5%", nullptr}, {"10%", nullptr}, {"15%", nullptr}, {"20%", nullptr},
      {"25%", nullptr}, {"30%", nullptr}}},
    {"karvel_qel_mouse_speed_factor_x", "Input: Horizontal mouse sensitivity.",
     "Experiment with this value if the mouse is too fast when moving left/right.",
     "1.00",
     kMouseSpeedValues},
    {"karvel_qel_mouse_speed_factor_y", "Input: Vertical mouse sensitivity.",
     "Experiment with this value if the mouse is too fast when moving up/down.",
     "1.00",
     kMouseSpeedValues},
    {"karvel_qel_sblaster_type", "Sound: SoundBlaster type",
     "Type of emulated SoundBlaster card.",
     "sb16",
     {{"sb1", "SoundBlaster 1.0"}, {"sb2", "SoundBlaster 2.0"}, {"sbpro1", "SoundBlaster Pro"},
      {"sbpro2", "SoundBlaster Pro 2"}, {"sb16", "SoundBlaster 16"}, {"gb", "GameBlaster"},
      {"none", "none"}}},
    {"karvel_qel_sblaster_base", "Sound: SoundBlaster Base Address",
     "The I/O address for the emulated SoundBlaster card.",
     "220",
     kCardBaseValues},
    {"karvel_qel_sblaster_irq", "Sound: SoundBlaster IRQ Number",
     "The IRQ number for the emulated SoundBlaster card.",
     "7",
     kCardIrqValues},
    {"karvel_qel_sblaster_dma", "Sound: SoundBlaster DMA Number",
     "The DMA number for the emulated SoundBlaster card.",
     "1",
     kSblasterDmaValues},
    {"karvel_qel_sblaster_hdma", "Sound: SoundBlaster High DMA Number",
     "The High DMA number for the emulated SoundBlaster card.",
     "5",
     kSblasterDmaValues},
    {"karvel_qel_sblaster_opl_mode", "Sound: SoundBlaster OPL mode",
     "The SoundBlaster emulated OPL mode. All modes are Adlib compatible except cms.",
     "auto",
     {{"auto", "auto (select based on the SoundBlaster type)"},
      {"cms", "CMS (Creative Music System / GameBlaster)"},
      {"opl2", "OPL-2 (AdLib / OPL-2 / Yamaha 3812)"},
      {"dualopl2", "Dual OPL-2 (Dual OPL-2 used by SoundBlaster Pro 1.0 for stereo sound)"},
      {"opl3", "OPL-3 (AdLib / OPL-3 / Yamaha YMF262)"},
      {"opl3gold", "OPL-3 Gold (AdLib Gold / OPL-3 / Yamaha YMF262)"}, {"none", nullptr}}},
    {"karvel_qel_sblaster_opl_emu", "Sound: SoundBlaster OPL provider",
     "Provider for the OPL emulation. Compat might provide the best quality.",
     "default",
     {{"default", nullptr}, {"compat", nullptr}, {"fast", nullptr}, {"mame", nullptr}}},
    {"karvel_qel_gus", "Sound: Gravis Ultrasound support",
     "Enables Gravis Ultrasound emulation. Thee ULTRADIR directory is not configurable. It is always set "
     "to C:\\ULTRASND and is not configurable via options.",
     "false",
     {{"false", nullptr}, {"true", nullptr}}},
    {"karvel_qel_gusrate", "Sound: Ultrasound sample rate",
     "Gravis Ultrasound emulation sample rate.",
     "44100",
     {{"8000", nullptr}, {"11025", nullptr}, {"16000", nullptr}, {"22050", nullptr}, {"32000", nullptr},
      {"44100", nullptr}, {"48000", nullptr}, {"49716", nullptr}}},
    {"karvel_qel_gusbase", "Sound: Ultrasound IO address",
     "The IO base address for the emulated Gravis Ultrasound card.",
     "240",
     kCardBaseValues},
    {"karvel_qel_gusirq", "Sound: Ultrasound IRQ",
     "The IRQ number for the emulated Gravis Ultrasound card.",
     "5",
     kCardIrqValues},
    {"karvel_qel_gusdma", "Sound: Ultrasound DMA",
     "The DMA channel for the emulated Gravis Ultrasound card.",
     "3",
     {{"0", nullptr}, {"1", nullptr}, {"3", nullptr}, {"5", nullptr}, {"6", nullptr}, {"7", nullptr}}},
    {"karvel_qel_midi", "Sound: Enable virezedo MIDI passthrough",
     "Enable virezedo MIDI passthrough.",
     "false",
     {{"false", nullptr}, {"true", nullptr}}},
    {"karvel_qel_pcspeaker", "Sound: Enable PC speaker",
     "Enable PC speaker emulation.",
     "false",
     {{"false", nullptr}, {"true", nullptr}}},
    {"karvel_qel_tandy", "Sound: Enable Tandy Sound System",
     "Enable Tandy Sound System Emulation. Auto only works if machine is set to tandy.",
     "off",
     {{"auto", nullptr}, {"on", "true"}, {"off", "false"}}},
    {"karvel_qel_disney", "Sound: Enable Disney Sound Source",
     "Enable Disney Sound Source Emulation.",
     "off",
     {{"off", "false"}, {"on", "true"}}},
    {"karvel_qel_ipx", "Network: Enable IPX",
     "IPX networking is not emulated: this option changes nothing.",
     "false",
     {{"false", nullptr}, {"true", nullptr}}},
};

// Lets null and real strings be compared and printed alike; building a std::string straight from
// null is undefined.
std::string Text(const char* s) { return s ? s : "<null>"; }

// The fake frontend: option values it reports, what it was given.
struct Frontend {
    // Answer to GET_CORE_OPTIONS_VERSION. With 0 the core has to register through SET_VARIABLES
    // instead of the version-1 calls.
    unsigned optionsVersion = 1;
    // Set to false to make the localised registration fail, so that the core must go on to the
    // plain version-1 call.
    bool acceptIntl = true;
    bool acceptV1 = true;
    unsigned language = 0;
    int intlCalls = 0;
    int v1Calls = 0;
    int variablesCalls = 0;
    int avInfoCalls = 0;
    // Holds the core's own table pointers, not copies, so a test can check that option_defs_us
    // itself was passed.
    retro_core_options_intl intl = {nullptr, nullptr};
    const retro_core_option_definition* v1 = nullptr;
    // Key and text pairs in the order they were sent, copied, so they outlive the call.
    std::vector<std::pair<std::string, std::string>> variables;
    // Keyed by the full option name. For a missing entry GET_VARIABLE returns false, as from a
    // frontend that does not know the option.
    std::map<std::string, std::string> values;
    // A one-time signal: Environment clears it as soon as the core has asked, so one Change leads
    // to one options pass.
    bool updated = false;
    // The last visibility sent for each option. Reading a key with [] adds it as false, so to show
    // that nothing was sent a test has to check empty().
    std::map<std::string, bool> visible;
    std::vector<std::string> logs;
    std::vector<std::vector<std::pair<std::string, unsigned>>> controllers;  // per port: name, device
};

// Replaced in SetUp. Some tests replace it again midway to play a new frontend with its counters
// at zero.
Frontend fe;

void Log(enum retro_log_level level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    fe.logs.emplace_back(LogText(fmt, args));
    va_end(args);
}


// Records what the core sends and answers what it asks, from fe. Commands without a case here go
// to SharedEnvironment.
bool Environment(unsigned cmd, void* data) {
    switch (cmd) {
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
        static_cast<retro_log_callback*>(data)->log = Log;
        return true;
    case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
        *static_cast<unsigned*>(data) = fe.optionsVersion;
        return true;
    case RETRO_ENVIRONMENT_GET_LANGUAGE:
        *static_cast<unsigned*>(data) = fe.language;
        return true;
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL:
        // Counted before the refusal, so a rejected attempt still shows up in the counter.
        fe.intlCalls++;
        if (!fe.acceptIntl) return false;
        fe.intl = *static_cast<retro_core_options_intl*>(data);
        return true;
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS:
        fe.v1Calls++;
        if (!fe.acceptV1) return false;
        // The pointer alone is kept: the table has to stay in place after the call, and the test
        // checks its identity.
        fe.v1 = static_cast<retro_core_option_definition*>(data);
        return true;
    case RETRO_ENVIRONMENT_SET_VARIABLES:
        fe.variablesCalls++;
        // The array has no count; the entry with a null key ends it.
        for (const retro_variable* v = static_cast<retro_variable*>(data); v->key; v++)
            fe.variables.emplace_back(v->key, Text(v->value));
        return true;
    case RETRO_ENVIRONMENT_GET_VARIABLE: {
        retro_variable* var = static_cast<retro_variable*>(data);
        auto it = fe.values.find(var->key);
        if (it == fe.values.end()) return false;
        // Points into fe.values, so the text is good until a test changes or clears that entry.
        var->value = it->second.c_str();
        return true;
    }
    case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
        *static_cast<bool*>(data) = fe.updated;
        // Without this reset each later frame would look like another change, and
        // UnchangedOptionsRebuildNothing could not count passes.
        fe.updated = false;
        return true;
    case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_DISPLAY: {
        const retro_core_option_display* d = static_cast<retro_core_option_display*>(data);
        fe.visible[d->key] = d->visible;
        return true;
    }
    case RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO:
        // The new timing is ignored and just counted; TimingSwitchesWhileRunning looks for exactly
        // one more call.
        fe.avInfoCalls++;
        return true;
    case RETRO_ENVIRONMENT_SET_CONTROLLER_INFO:
        fe.controllers.clear();
        // The port list ends at the entry whose types pointer is null, while each port's own list
        // has a count in num_types.
        for (const retro_controller_info* port = static_cast<retro_controller_info*>(data); port->types; port++) {
            fe.controllers.emplace_back();
            for (unsigned t = 0; t < port->num_types; t++)
                fe.controllers.back().emplace_back(port->types[t].desc, port->types[t].id);
        }
        return true;
    // No fast forward from the frontend, so a locked tick state in these tests comes from the
    // timing option.
    case RETRO_ENVIRONMENT_GET_FASTFORWARDING:
        *static_cast<bool*>(data) = false;
        return true;
    default:
        return SharedEnvironment(cmd, data);
    }
}

void Video(const void*, unsigned, unsigned, size_t) {}
// Claims to have taken all frames, so the core has none left over to send again.
size_t Audio(const int16_t*, size_t frames) { return frames; }
void Poll() {}
int16_t InputState(unsigned, unsigned, unsigned, unsigned) { return 0; }

// Log lines holding the text, from line `from` on.
int Logged(const std::string& text, size_t from = 0) {
    // Counts lines, not occurrences: a line that holds the text twice adds one. A starting index
    // at or past the end of the log gives 0.
    int n = 0;
    for (size_t i = from; i < fe.logs.size(); i++)
        if (fe.logs[i].find(text) != std::string::npos) n++;
    return n;
}

std::string Prop(const char* section, const char* property) {
    // Reads the setting's current text from the running configuration. Without a machine it
    // returns a marker that matches no expected value, so the comparison fails with a readable
    // message instead of using a null pointer.
    return control ? control->GetSection(section)->GetPropValue(property) : std::string("<no machine>");
}

// Drives the core through its public entry points. A test usually stores options first, calls Load
// to build the machine, then Run or Change to let the options pass apply them, and reads the
// results from globals, Prop and fe.
class CoreOptions : public ::testing::Test {
protected:
    void SetUp() override {
        fe = Frontend();
        ResetSaveDirectory();
        // The test clock stays installed until TearDown passes null.
        KARVEL_SetHostClock(&kSteppingClock);
        // The binding's globals as a freshly loaded library has them.
        mount_overlay = true;
        // These globals live as long as the test program, so a value set by one test would
        // otherwise be the starting value of the next.
        disney_init = false;
        midi_enable = false;
        vkbd_enabled = true;
        emulated_mouse = false;
        // 0 is internal_fixed; internal_variable gives 1 and external 2, as the timing tests
        // check.
        core_timing = 0;
        for (unsigned p = 0; p < MAPPER_MAX_PORTS; p++) connected[p] = gamepad[p] = false;
        // Stated outright because most tests need the options applied;
        // DisabledOptionsLeaveTheConfiguration overrides it with false before Load.
        Option("use_options", "true");
    }
    void TearDown() override {
        // Abandons the machine as a frontend closing the core does.
        retro_deinit();
        // Later machines built without a frontend must not see these options.
        fe.values.clear();
        core_timing = 0;
        // A test may end with the speed still unlocked by external timing.
        KARVEL_UnlockSpeed(false);
        KARVEL_SetHostClock(nullptr);
    }
    // Stores the value under its full key. The core notices nothing until it next reads its
    // options, in Load or after Change.
    static void Option(const char* name, const std::string& value) {
        fe.values[std::string("karvel_qel_") + name] = value;
    }
    // Hands over the callbacks in a frontend's usual order, with the environment first. The option
    // table and the controller types have gone out by the end of these calls, before retro_init,
    // and the registration tests rely on that.
    void Register() {
        retro_set_environment(Environment);
        retro_set_video_refresh(Video);
        retro_set_audio_sample_batch(Audio);
        retro_set_input_poll(Poll);
        retro_set_input_state(InputState);
    }
    // Up to a built machine: the options pass before the build and Config::Init.
    void Load() {
        Register();
        retro_init();
        // Null means no content, so the machine comes up at the shell's prompt. A failed ASSERT
        // leaves this helper but not the calling test, which then goes on without a machine; Prop
        // allows for that.
        ASSERT_TRUE(retro_load_game(nullptr));
        ASSERT_NE(control, nullptr);
    }
    static void Run(int frames) {
        for (int i = 0; i < frames; i++) retro_run();
    }
    // A change reported by the frontend, applied by the next frame.
    static void Change() {
        // Takes one frame, during which the core asks once, sees the flag and reads its options
        // again.
        fe.updated = true;
        retro_run();
    }
};

TEST_F(CoreOptions, TableHoldsEveryOptionAsListed) {
    const size_t count = sizeof(kExpectedOptions) / sizeof(kExpectedOptions[0]);
    // Fatal, because the loop indexes option_defs_us with this count.
    ASSERT_EQ(count, OPTION_COUNT);
    for (size_t i = 0; i < count; i++) {
        const ExpectedOption& e = kExpectedOptions[i];
        const retro_core_option_definition& d = option_defs_us[i];
        SCOPED_TRACE(e.key);
        EXPECT_EQ(Text(d.key), e.key);
        EXPECT_EQ(Text(d.desc), e.label);
        EXPECT_EQ(Text(d.info), e.info);
        EXPECT_EQ(Text(d.default_value), e.default_value);
        // Strictly less, because the entry after the last value has to exist and hold the null
        // that ends the list; the check after the inner loop reads it.
        ASSERT_LT(e.values.size(), size_t{RETRO_NUM_CORE_OPTION_VALUES_MAX});
        for (size_t v = 0; v < e.values.size(); v++) {
            EXPECT_EQ(Text(d.values[v].value), e.values[v].first) << "value " << v;
            EXPECT_EQ(Text(d.values[v].label), Text(e.values[v].second)) << "value " << v;
        }
        EXPECT_EQ(d.values[e.values.size()].value, nullptr) << "value list ends";
        // A frontend shows the default as one of the choices.
        bool listed = false;
        // Bounded by the array size as well as by the null entry, so a list without an end cannot
        // lead the search out of the array.
        for (size_t v = 0; v < RETRO_NUM_CORE_OPTION_VALUES_MAX && d.values[v].value; v++)
            listed |= Text(d.values[v].value) == Text(d.default_value);
        EXPECT_TRUE(listed) << "default " << Text(d.default_value) << " is one of the values";
    }
    // Readers of the table find its end by this row, so it has to follow the last option directly
    // with its pointers null.
    const retro_core_option_definition& end = option_defs_us[OPTION_COUNT];
    EXPECT_EQ(end.key, nullptr);
    EXPECT_EQ(end.desc, nullptr);
    EXPECT_EQ(end.info, nullptr);
    EXPECT_EQ(end.values[0].value, nullptr);
    EXPECT_EQ(end.default_value, nullptr);
    if (sizeof(void*) == 4) {
        // With 4-byte pointers, key, desc, info and default take 16 bytes and 128 value and label
        // pairs take 1024, together 1040. Another size would mean a layout that differs from what
        // the frontend reads.
        EXPECT_EQ(sizeof(retro_core_option_definition), 1040u);
    }
    EXPECT_EQ(option_defs_intl[0], option_defs_us);
    // English at index 0 is the sole translation, which is why intl.local stays null whatever
    // language the frontend reports.
    for (uint32_t lang = 1; lang < OPTION_LANGUAGES; lang++) EXPECT_EQ(option_defs_intl[lang], nullptr);
}

TEST_F(CoreOptions, RegisteredAsVersionOneOptionsWhenOffered) {
    // The language number comes from the frontend, so 99 has to be handled as quietly as 0: one
    // registration, the English table and no local one.
    for (unsigned language : {0u, 5u, 36u, 99u}) {
        fe = Frontend();
        fe.language = language;
        Register();
        EXPECT_EQ(fe.intlCalls, 1) << "language " << language;
        EXPECT_EQ(fe.intl.us, option_defs_us);
        EXPECT_EQ(fe.intl.local, nullptr) << "no translations";
        // The version-1 form was accepted, so the core must not send the plain variables as well.
        EXPECT_EQ(fe.variablesCalls, 0);
        // Asked again, the options stay registered once.
        Register();
        EXPECT_EQ(fe.intlCalls, 1);
        // Makes the core forget that it has registered; without it the next language would see no
        // call, as the repeated Register above shows.
        retro_deinit();
    }
    // A frontend that refuses the localised form takes the plain version-1 table.
    fe = Frontend();
    // Version 1 is still offered and just the localised call fails, so the core has to try
    // SET_CORE_OPTIONS before it thinks of SET_VARIABLES.
    fe.acceptIntl = false;
    Register();
    EXPECT_EQ(fe.v1Calls, 1);
    EXPECT_EQ(fe.v1, option_defs_us);
    EXPECT_EQ(fe.variablesCalls, 0);
}

TEST_F(CoreOptions, ControllerTypesPerPort) {
    Register();
    const std::vector<std::pair<std::string, unsigned>> full = {
        {"Keyboard + Mouse", RETRO_DEVICE_KEYBOARD},
        {"Gamepad", RETRO_DEVICE_JOYPAD},
        {"Joystick", RETRO_DEVICE_SUBCLASS(RETRO_DEVICE_ANALOG, 1)},
        {"Disconnected", RETRO_DEVICE_NONE}};
    const std::vector<std::pair<std::string, unsigned>> keyboardOnly = {{"Keyboard + Mouse", RETRO_DEVICE_KEYBOARD},
                                                                        {"Disconnected", RETRO_DEVICE_NONE}};
    // Six ports. The first two can take a gamepad or joystick, the other four offer keyboard and
    // mouse or nothing; order within a port is checked too.
    const std::vector<std::vector<std::pair<std::string, unsigned>>> expected = {
        full, full, keyboardOnly, keyboardOnly, keyboardOnly, keyboardOnly};
    EXPECT_EQ(fe.controllers, expected);
}

TEST_F(CoreOptions, PlainVariablesWithoutVersionOneOptions) {
    fe.optionsVersion = 0;
    Register();
    // Neither version-1 call may even be tried, since a refused attempt would count as well.
    EXPECT_EQ(fe.intlCalls + fe.v1Calls, 0);
    ASSERT_EQ(fe.variablesCalls, 1);
    // Fatal, because the last loop uses the index of each variable to read option_defs_us.
    ASSERT_EQ(fe.variables.size(), size_t{OPTION_COUNT});
    std::map<std::string, std::string> texts(fe.variables.begin(), fe.variables.end());
    // The text is the label, a semicolon and the values, with the default moved to the front
    // because that is where this format expects it. It is not repeated later: memory_size lists 4,
    // 8, 16, ... in the table with default 16 and becomes 16|4|8|24 and so on. Display labels are
    // left out.
    const std::pair<const char*, const char*> cases[] = {
        {"karvel_qel_use_options", "Core: Enable options; true|false"},
        {"karvel_qel_exit_on_program_end", "Core: Exit when the program ends (restart); false|true"},
        {"karvel_qel_core_timing", "Core: Timing mode; internal_fixed|internal_variable|external"},
        {"karvel_qel_memory_size", "System: Memory size (restart); 16|4|8|24|32|48|64"},
        {"karvel_qel_machine_hercules_palette", "System: Hercules color mode; 0|1|2"},
        {"karvel_qel_cpu_cycles_limit", "System: Max CPU cycles limit; 100|10|20|30|40|50|60|70|80|90|105"},
        {"karvel_qel_tandy", "Sound: Enable Tandy Sound System; off|auto|on"},
        {"karvel_qel_gusdma", "Sound: Ultrasound DMA; 3|0|1|5|6|7"},
    };
    for (const auto& c : cases) EXPECT_EQ(texts[c.first], c.second) << c.first;
    // The variables keep the order of the table, which the map above cannot show because it sorts
    // by key.
    for (size_t i = 0; i < fe.variables.size(); i++) EXPECT_EQ(fe.variables[i].first, option_defs_us[i].key);
}

TEST_F(CoreOptions, EachValueReachesItsSettingOrGlobal) {
    struct Row {
        const char* option;
        const char* value;
        const char* section;  // null: a global, checked below
        const char* property;
        const char* expected;
    };
    // The cycles options meet in one setting: 3 * 1000 + 5 * 100 = 3500, so the count and step
    // rows have no setting of their own. The value is not copied literally everywhere: disney's
    // "on" arrives as "true".
    const Row rows[] = {
        {"memory_size", "8", "karvel", "memsize", "8"},
        {"machine_type", "vgaonly", "karvel", "machine", "vgaonly"},
        {"cpu_core", "normal", "cpu", "core", "normal"},
        {"cpu_type", "386_prefetch", "cpu", "cputype", "386_prefetch"},
        {"cpu_cycles_mode", "fixed", "cpu", "cycles", "3500"},
        {"cpu_cycles", "3", nullptr, nullptr, nullptr},
        {"cpu_cycles_multiplier", "1000", nullptr, nullptr, nullptr},
        {"cpu_cycles_fine", "5", nullptr, nullptr, nullptr},
        {"cpu_cycles_multiplier_fine", "100", nullptr, nullptr, nullptr},
        {"aspect_correction", "false", "render", "aspect", "false"},
        {"scaler", "hq2x", "render", "scaler", "hq2x"},
        {"joystick_timed", "true", "joystick", "timed", "true"},
        {"sblaster_type", "sbpro2", "sblaster", "sbtype", "sbpro2"},
        {"sblaster_base", "2a0", "sblaster", "sbbase", "2a0"},
        {"sblaster_irq", "5", "sblaster", "irq", "5"},
        {"sblaster_dma", "3", "sblaster", "dma", "3"},
        {"sblaster_hdma", "7", "sblaster", "hdma", "7"},
        {"sblaster_opl_mode", "opl3", "sblaster", "oplmode", "opl3"},
        {"sblaster_opl_emu", "compat", "sblaster", "oplemu", "compat"},
        {"gus", "true", "gus", "gus", "true"},
        {"gusbase", "260", "gus", "gusbase", "260"},
        {"gusirq", "7", "gus", "gusirq", "7"},
        {"gusdma", "1", "gus", "gusdma", "1"},
        {"pcspeaker", "true", "speaker", "pcspeaker", "true"},
        {"tandy", "on", "speaker", "tandy", "on"},
        {"disney", "on", "speaker", "disney", "true"},
        {"core_timing", "internal_variable", nullptr, nullptr, nullptr},
        {"save_overlay", "false", nullptr, nullptr, nullptr},
        {"virtual_keyboard", "false", nullptr, nullptr, nullptr},
        {"emulated_mouse", "true", nullptr, nullptr, nullptr},
        {"emulated_mouse_deadzone", "10%", nullptr, nullptr, nullptr},
        {"mouse_speed_factor_x", "0.50", nullptr, nullptr, nullptr},
        {"mouse_speed_factor_y", "2.00", nullptr, nullptr, nullptr},
        {"midi", "true", nullptr, nullptr, nullptr},
    };
    // All options are stored before Load, so the same values pass through the build and then
    // through the first frame.
    for (const Row& r : rows) Option(r.option, r.value);
    Load();
    // Settings a restart needs were there when the machine was built.
    EXPECT_EQ(MEM_TotalPages(), 8u * 256u);
    EXPECT_EQ(machine, MACHINE_VGA);
    // vgaonly is plain VGA: the machine type is VGA, but with no SVGA chip behind it.
    EXPECT_EQ(svgaCard, SVGA_CHIP_NONE);
    EXPECT_FALSE(mount_overlay);
    EXPECT_TRUE(disney_init);
    // Sound cards got their options inside the build.
    EXPECT_EQ(Prop("sblaster", "irq"), "5");
    EXPECT_EQ(Prop("gus", "gusbase"), "260");

    // The first frame runs the options pass that applies the remaining settings and globals.
    Run(1);
    for (const Row& r : rows) {
        // Rows without a section are checked through the globals below.
        if (r.section) {
            EXPECT_EQ(Prop(r.section, r.property), r.expected) << r.option << "=" << r.value;
        }
    }
    EXPECT_EQ(core_timing, 1u);
    EXPECT_FALSE(vkbd_enabled);
    EXPECT_TRUE(emulated_mouse);
    // The option's text is "10%"; the global holds the bare number.
    EXPECT_EQ(deadzone, 10);
    EXPECT_FLOAT_EQ(mouse_speed_factor_x, 0.5f);
    EXPECT_FLOAT_EQ(mouse_speed_factor_y, 2.0f);
    EXPECT_TRUE(midi_enable);
    // The options pass in the first frame must leave the flag as the build set it.
    EXPECT_TRUE(disney_init);
}

TEST_F(CoreOptions, MachineSpecificOptionsOnlyOnTheirMachine) {
    // SetUp does not touch the adapter's palette number, so the test gives it a known start.
    herc_pal = 0;
    Option("machine_type", "hercules");
    Option("machine_hercules_palette", "2");
    Load();
    EXPECT_EQ(machine, MACHINE_HERCULES);
    EXPECT_EQ(herc_pal, 0) << "applied once the machine runs";
    Run(1);
    EXPECT_EQ(herc_pal, 2);
    // Abandons the first machine, because a machine type is taken up when a machine is built. Load
    // then registers and starts the core from the beginning.
    retro_deinit();

    herc_pal = 0;
    Option("machine_type", "ega");
    Load();
    Run(1);
    EXPECT_EQ(machine, MACHINE_EGA);
    // The palette option still says 2, but an EGA machine must ignore it.
    EXPECT_EQ(herc_pal, 0);
}

TEST_F(CoreOptions, CyclesTextFromModeAndSteps) {
    struct Row {
        const char* name;
        const char* timing;
        const char* mode;
        const char* coarse;
        const char* step;
        const char* fine;
        const char* fineStep;
        const char* limit;
        const char* expected;
        // The three flags are the visibility expected for the mode, for the count and step
        // options, and for the limit.
        bool modeShown;
        bool stepsShown;
        bool limitShown;
    };
    // Fixed mode adds the two products: 3 * 1000 + 5 * 100 = 3500. The limit matters to max alone,
    // giving "max 80%", and is hidden otherwise. External timing ignores both mode and limit, so
    // max with 50 still ends as 2 * 10000 = 20000, with the mode hidden.
    const Row rows[] = {
        {"defaults", "internal_fixed", "fixed", "1", "10000", "0", "1000", "100", "10000", true, true, false},
        {"coarse and fine", "internal_fixed", "fixed", "3", "1000", "5", "100", "100", "3500", true, true, false},
        {"max with a limit", "internal_fixed", "max", "3", "1000", "5", "100", "80", "max 80%", true, false, true},
        {"auto", "internal_variable", "auto", "1", "10000", "0", "1000", "100", "auto", true, false, false},
        {"external timing is always fixed", "external", "max", "2", "10000", "0", "1000", "50", "20000", false,
         true, false},
    };
    // One machine serves all rows, so this also checks that the settings change while it runs.
    Load();
    Run(1);
    for (const Row& r : rows) {
        // Each row sets all seven options, so none keeps a value from the row before.
        Option("core_timing", r.timing);
        Option("cpu_cycles_mode", r.mode);
        Option("cpu_cycles", r.coarse);
        Option("cpu_cycles_multiplier", r.step);
        Option("cpu_cycles_fine", r.fine);
        Option("cpu_cycles_multiplier_fine", r.fineStep);
        Option("cpu_cycles_limit", r.limit);
        Change();
        EXPECT_EQ(Prop("cpu", "cycles"), r.expected) << r.name;
        EXPECT_EQ(fe.visible["karvel_qel_cpu_cycles_mode"], r.modeShown) << r.name;
        EXPECT_EQ(fe.visible["karvel_qel_cpu_cycles"], r.stepsShown) << r.name;
        EXPECT_EQ(fe.visible["karvel_qel_cpu_cycles_multiplier_fine"], r.stepsShown) << r.name;
        EXPECT_EQ(fe.visible["karvel_qel_cpu_cycles_limit"], r.limitShown) << r.name;
    }
}

// A line typed at the shell's prompt, a few keys a frame (the keyboard buffer holds 15).
void TypeAtPrompt(const std::string& line) {
    // Eight keys at a time stay below the buffer's 15, and two frames let the shell take them
    // before more arrive. "config -set cpu cycles=7777" with its carriage return is 28 keys: three
    // groups of eight and one of four.
    for (size_t at = 0; at < line.size(); at += 8) {
        ASSERT_TRUE(shelltest::TypeKeys(line.substr(at, 8))) << line;
        for (int i = 0; i < 2; i++) retro_run();
    }
    // Extra frames after the last key, so the command has finished before the caller reads its
    // effect.
    for (int i = 0; i < 4; i++) retro_run();
}

// The cycles the machine runs with after a change by the options and after the same change by
// CONFIG -set: one record, whichever way it came. (While the cycles follow the host, the count
// itself moves with each frame's timing, so it is compared only where it stays.)
TEST_F(CoreOptions, CyclesFromOptionsAndConfigAreOneRecord) {
    struct Row {
        const char* name;
        const char* mode;
        const char* coarse;
        const char* step;
        const char* fine;
        const char* fineStep;
        const char* limit;
        const char* config;  // the same setting for CONFIG -set
        int32_t max;         // the count after both (0: it follows the host)
    };
    // The steps give 3500 for the first row and 1 * 10000 + 2 * 1000 = 12000 for the second, which
    // CONFIG spells with the word "fixed". With both counts at 0 the request is for 0 cycles, and
    // the 7777 set beforehand stays in force. At the prompt, auto is expected to hold 3000 and not
    // to follow the host.
    const Row rows[] = {
        {"fixed", "fixed", "3", "1000", "5", "100", "100", "3500", 3500},
        {"fixed, written out", "fixed", "1", "10000", "2", "1000", "100", "fixed 12000", 12000},
        {"no steps keep the count", "fixed", "0", "10000", "0", "1000", "100", "0", 7777},
        {"max with a percentage", "max", "1", "10000", "0", "1000", "80", "max 80%", 0},
        {"auto", "auto", "1", "10000", "0", "1000", "100", "auto", 3000},
    };
    Load();
    // The shell has to reach its prompt before keys can be typed at it.
    Run(30);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A starting count that no row asks for, so a change that was not applied shows up.
        TypeAtPrompt("config -set cpu cycles=7777\r");
        ASSERT_EQ(Prop("cpu", "cycles"), "7777");
        Option("cpu_cycles_mode", r.mode);
        Option("cpu_cycles", r.coarse);
        Option("cpu_cycles_multiplier", r.step);
        Option("cpu_cycles_fine", r.fine);
        Option("cpu_cycles_multiplier_fine", r.fineStep);
        Option("cpu_cycles_limit", r.limit);
        Change();
        // A copy, since the commands typed next overwrite cpu_cycles.
        const CPU_CycleState options = cpu_cycles;
        const std::string optionsText = Prop("cpu", "cycles");

        // Back to the same starting point: the record also holds old_max, and with no steps the
        // count itself is the earlier one, so both ways have to begin from 7777 to be comparable.
        TypeAtPrompt("config -set cpu cycles=7777\r");
        ASSERT_EQ(Prop("cpu", "cycles"), "7777");
        TypeAtPrompt(std::string("config -set cpu cycles=") + r.config + "\r");
        // The property keeps the text as typed, "fixed 12000" for instance, although the options
        // would write plain 12000 for the same setting.
        ASSERT_EQ(Prop("cpu", "cycles"), r.config);
        const CPU_CycleState config = cpu_cycles;

        EXPECT_EQ(static_cast<int>(options.mode), static_cast<int>(config.mode));
        EXPECT_EQ(options.auto_adjust, config.auto_adjust);
        EXPECT_EQ(options.skip_auto_adjust, config.skip_auto_adjust);
        EXPECT_EQ(options.percent, config.percent);
        EXPECT_EQ(options.limit, config.limit);
        EXPECT_EQ(options.up, config.up);
        EXPECT_EQ(options.down, config.down);
        // A row with max 0 is one whose count follows the host, so this checks that the flag
        // agrees with the table.
        EXPECT_EQ(options.auto_adjust, r.max == 0);
        if (!options.auto_adjust) {
            EXPECT_EQ(options.max, r.max);
            EXPECT_EQ(config.max, r.max);
            EXPECT_EQ(options.old_max, config.old_max);
        }
        // The options' text names the same setting.
        TypeAtPrompt("config -set cpu cycles=" + optionsText + "\r");
        // Third way round: the text that the options wrote is typed back through CONFIG and has to
        // select the same mode and percentage as the row's own wording.
        EXPECT_EQ(static_cast<int>(cpu_cycles.mode), static_cast<int>(config.mode));
        EXPECT_EQ(cpu_cycles.percent, config.percent);
        if (!config.auto_adjust) {
            EXPECT_EQ(cpu_cycles.max, config.max);
        }
    }
}

TEST_F(CoreOptions, UnchangedOptionsRebuildNothing) {
    // The option's 486 is stored as 486_slow, so the stored text differs from the option's value.
    // A later pass must still recognise the setting as unchanged.
    Option("cpu_type", "486");
    Option("gusrate", "22050");
    Option("gus", "true");
    Option("scaler", "bogus");
    // 4 is not among the listed IRQ values, so like the scaler's "bogus" it has to be ignored, and
    // not tried again on each pass.
    Option("sblaster_irq", "4");
    Option("cpu_cycles", "2");
    Option("cpu_cycles_multiplier", "10000");
    Option("cpu_cycles_fine", "0");
    Option("cpu_cycles_multiplier_fine", "1000");
    Load();
    Run(1);
    // A 486 offered by the options is the configuration's 486, not its default.
    EXPECT_EQ(Prop("cpu", "cputype"), "486_slow");
    // 2 * 10000 + 0 * 1000 = 20000.
    EXPECT_EQ(Prop("cpu", "cycles"), "20000");
    // Values the options do not list change nothing.
    EXPECT_EQ(Prop("render", "scaler"), "normal2x");
    EXPECT_EQ(Prop("sblaster", "irq"), "7");

    // The first pass has done its work and its reports are in the log; the counts below look at
    // lines after this point.
    const size_t mark = fe.logs.size();
    // Three passes with the same values. A rebuild on each would restart sound cards under a
    // running game for no reason.
    for (int pass = 0; pass < 3; pass++) Change();
    EXPECT_EQ(Logged("updated", mark), 0) << "no module was taken down or built";
    EXPECT_EQ(Logged("is not one of its values", mark), 0) << "reported once, at the first pass";

    // A changed value is applied once, with one rebuild.
    Option("gusdma", "5");
    Change();
    // The second pass finds the new value already applied and must not rebuild again, which keeps
    // the count below at 1.
    Change();
    EXPECT_EQ(Prop("gus", "gusdma"), "5");
    // ULTRASND lists the base, the DMA channel twice and the IRQ twice. With the DMA still at 3 it
    // would read 240,3,3,5,5, so this shows that the rebuilt card also renewed the environment
    // text.
    EXPECT_NE(std::string(AUTOEXEC_Text()).find("SET ULTRASND=240,5,5,5,5"), std::string::npos) << AUTOEXEC_Text();
    EXPECT_EQ(Logged("[karvel] variable gus::gusdma updated\n", mark), 1);
}

TEST_F(CoreOptions, UnusableValuesAreReportedOnce) {
    Option("scaler", "bogus");
    // A listed option value, but more than the memory setting accepts, so this case is caught by
    // the setting and reported under karvel::memsize instead of under the option's key.
    Option("memory_size", "64");
    Load();
    // 64 lies above the memory setting's range: the largest size it takes.
    EXPECT_EQ(MEM_TotalPages(), 63u * 256u);
    EXPECT_EQ(Logged("karvel::memsize does not take \"64\""), 1);
    Run(1);
    Change();
    Change();
    // One report although the options were read in several passes since Load.
    EXPECT_EQ(Logged("option karvel_qel_scaler: \"bogus\" is not one of its values"), 1);
    // Another bad value is news and gets its own report.
    Option("scaler", "worse");
    Change();
    EXPECT_EQ(Logged("option karvel_qel_scaler: \"worse\" is not one of its values"), 1);
}

TEST_F(CoreOptions, DisabledOptionsLeaveTheConfiguration) {
    Option("use_options", "false");
    Option("memory_size", "4");
    Option("save_overlay", "false");
    Option("sblaster_irq", "5");
    Option("cpu_core", "simple");
    Option("virtual_keyboard", "false");
    Load();
    // The configuration's default of 16 MB, not the 4 that the option asks for.
    EXPECT_EQ(MEM_TotalPages(), 16u * 256u);
    // Keeps the value from SetUp, since the overlay option is skipped along with the others.
    EXPECT_TRUE(mount_overlay);
    EXPECT_FALSE(vkbd_enabled) << "read on every pass";
    // The sound cards take theirs inside the build whatever the first option says.
    EXPECT_EQ(Prop("sblaster", "irq"), "5");
    Run(1);
    // The core option says "simple"; even the pass of the first frame must not apply it.
    EXPECT_EQ(Prop("cpu", "core"), "auto");
    // empty() instead of a lookup, because a missing key read with [] would look just like a
    // hidden option.
    EXPECT_TRUE(fe.visible.empty()) << "nothing past the timing option";
}

TEST_F(CoreOptions, DependentOptionsShownByAdvancedAndCardChoice) {
    struct Row {
        const char* name;
        const char* adv;
        const char* machine;
        const char* sbtype;
        const char* gus;
        // Expected visibility: both CGA options, the Hercules palette, the SoundBlaster details,
        // the Ultrasound details, and Tandy together with Disney.
        bool cga, hercules, blaster, gusShown, tandy;
    };
    // The first row chooses CGA and both sound cards, yet with advanced options off none of their
    // details may show. In the others the machine and card choices decide, while Tandy and Disney
    // go with the advanced switch alone.
    const Row rows[] = {
        {"advanced off", "false", "cga", "sb16", "true", false, false, false, false, false},
        {"cga, no blaster", "true", "cga", "none", "true", true, false, false, true, true},
        {"hercules, blaster, no gus", "true", "hercules", "sb1", "false", false, true, true, false, true},
    };
    Load();
    Run(1);
    for (const Row& r : rows) {
        Option("adv_options", r.adv);
        Option("machine_type", r.machine);
        Option("sblaster_type", r.sbtype);
        Option("gus", r.gus);
        Change();
        EXPECT_EQ(fe.visible["karvel_qel_machine_cga_composite_mode"], r.cga) << r.name;
        EXPECT_EQ(fe.visible["karvel_qel_machine_cga_model"], r.cga) << r.name;
        EXPECT_EQ(fe.visible["karvel_qel_machine_hercules_palette"], r.hercules) << r.name;
        // Six options depend on the card type, and each has to be hidden for "none".
        for (const char* key : {"karvel_qel_sblaster_base", "karvel_qel_sblaster_irq", "karvel_qel_sblaster_dma",
                                "karvel_qel_sblaster_hdma", "karvel_qel_sblaster_opl_mode",
                                "karvel_qel_sblaster_opl_emu"})
            EXPECT_EQ(fe.visible[key], r.blaster) << r.name << " " << key;
        for (const char* key : {"karvel_qel_gusrate", "karvel_qel_gusbase", "karvel_qel_gusirq", "karvel_qel_gusdma"})
            EXPECT_EQ(fe.visible[key], r.gusShown) << r.name << " " << key;
        EXPECT_EQ(fe.visible["karvel_qel_tandy"], r.tandy) << r.name;
        EXPECT_EQ(fe.visible["karvel_qel_disney"], r.tandy) << r.name;
    }
    // The machine itself changes only at the next start.
    EXPECT_EQ(Prop("karvel", "machine"), "svga_s3");
}

TEST_F(CoreOptions, TimingSwitchesWhileRunning) {
    // Set before Load, so the machine starts under the frontend's timing and the switch to
    // internal timing happens while it runs.
    Option("core_timing", "external");
    Load();
    Run(3);
    EXPECT_EQ(core_timing, 2u);
    // The frontend reports no fast forward, so the lock comes from the timing mode itself.
    EXPECT_TRUE(ticksLocked) << "fast forward under external timing";

    // Back to internal timing: the pacing event runs again, one frame per run.
    Option("core_timing", "internal_variable");
    Change();
    EXPECT_EQ(core_timing, 1u);
    const uint32_t before = PIC_Ticks;
    Run(30);
    // Thirty frames last 30 * 1000 / currentFPS milliseconds, one tick each. The margin of two
    // ticks allows for the part of a millisecond lost at either end.
    EXPECT_NEAR(static_cast<double>(PIC_Ticks - before), 30 * 1000.0 / currentFPS, 2.0);

    // Earlier switches may have sent timing information too, so the check below is relative to
    // this count.
    const int avInfo = fe.avInfoCalls;
    Option("core_timing", "internal_fixed");
    Change();
    EXPECT_EQ(core_timing, 0u);
    EXPECT_EQ(fe.avInfoCalls, avInfo + 1) << "the frame rate goes back to 60";
    EXPECT_FLOAT_EQ(currentFPS, 60.0f);
    const uint32_t later = PIC_Ticks;
    Run(30);
    // At the fixed rate 30 frames take 30 * 1000 / 60 = 500 ms.
    EXPECT_NEAR(static_cast<double>(PIC_Ticks - later), 500.0, 2.0);
}

}  // namespace
