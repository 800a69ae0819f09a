// Core options: the table the frontend shows, its registration, and the mapping of each reported
// value onto configuration properties and the binding's globals. Options are read before the
// machine is built (only the settings a restart needs), once right after, and on every change.
#include "frontend/virezedo_options.h"
#include "video/vga.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "cpu/cpu_module.h"
#include "frontend/gfx.h"
#include "frontend/virezedo.h"
#include "frontend/virezedo_mapper.h"
#include "hardware/pic.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/setup.h"

#if UINTPTR_MAX == 0xFFFFFFFFu
// The record is four pointers (key, label, help text, default) and 128 value/label pairs: with
// 4-byte pointers that is 16 + 128 x 8 = 1040. The frontend reads the table by this layout, so a
// changed field or array size must stop the build.
static_assert(sizeof(retro_core_option_definition) == 1040, "frontend's option record on 32-bit targets");
#endif

// The helpers below take option names without this prefix and put it in front themselves. The
// table spells its keys out in full, so both have to change together or no lookup finds its row.
static const char kOptionPrefix[] = "karvel_qel_";
// Longest cycles mode or machine type kept from the frontend's text. The listed values are
// shorter, and a longer text cut here still can't equal one of the short names it is compared
// with.
static const size_t kModeTextMax = 19;
// Upper end of a percentage, for the dead zone.
static const int32_t kHundred = 100;

// The step counts offered for the coarse and the fine cycles.
#define KARVEL_STEP_COUNT_VALUES \
    {{"0", nullptr}, {"1", nullptr}, {"2", nullptr}, {"3", nullptr}, {"4", nullptr}, {"5", nullptr}, \
     {"6", nullptr}, {"7", nullptr}, {"8", nullptr}, {"9", nullptr}, {nullptr, nullptr}}

// The sensitivities offered for either mouse axis.
#define KARVEL_MOUSE_SPEED_VALUES \
    {{"0.10", nullptr}, {"0.11", nullptr}, {"0.12", nullptr}, {"0.13", nullptr}, {"0.14", nullptr}, \
     {"0.15", nullptr}, {"0.16", nullptr}, {"0.17", nullptr}, {"0.18", nullptr}, {"0.19", nullptr}, \
     {"0.20", nullptr}, {"0.21", nullptr}, {"0.22", nullptr}, {"0.23", nullptr}, {"0.24", nullptr}, \
     {"0.25", nullptr}, {"0.26", nullptr}, {"0.27", nullptr}, {"0.28", nullptr}, {"0.29", nullptr}, \
     {"0.30", nullptr}, {"0.31", nullptr}, {"0.32", nullptr}, {"0.33", nullptr}, {"0.34", nullptr}, \
     {"0.35", nullptr}, {"0.36", nullptr}, {"0.37", nullptr}, {"0.38", nullptr}, {"0.39", nullptr}, \
     {"0.40", nullptr}, {"0.43", nullptr}, {"0.45", nullptr}, {"0.48", nullptr}, {"0.50", nullptr}, \
     {"0.55", nullptr}, {"0.60", nullptr}, {"0.65", nullptr}, {"0.70", nullptr}, {"0.75", nullptr}, \
     {"0.80", nullptr}, {"0.85", nullptr}, {"0.90", nullptr}, {"0.95", nullptr}, {"1.00", nullptr}, \
     {"1.10", nullptr}, {"1.17", nullptr}, {"1.25", nullptr}, {"1.38", nullptr}, {"1.50", nullptr}, \
     {"1.63", nullptr}, {"1.75", nullptr}, {"2.00", nullptr}, {"2.25", nullptr}, {"2.50", nullptr}, \
     {"2.75", nullptr}, {"3.00", nullptr}, {"3.25", nullptr}, {"3.50", nullptr}, {"3.75", nullptr}, \
     {"4.00", nullptr}, {"4.25", nullptr}, {"4.50", nullptr}, {"4.75", nullptr}, {"5.00", nullptr}, \
     {nullptr, nullptr}}

// The I/O bases offered for a sound card.
#define KARVEL_CARD_BASE_VALUES \
    {{"220", nullptr}, {"240", nullptr}, {"260", nullptr}, {"280", nullptr}, {"2a0", nullptr}, \
     {"2c0", nullptr}, {"2e0", nullptr}, {"300", nullptr}, {nullptr, nullptr}}

// The IRQ lines offered for a sound card.
#define KARVEL_CARD_IRQ_VALUES \
    {{"3", nullptr}, {"5", nullptr}, {"7", nullptr}, {"9", nullptr}, {"10", nullptr}, {"11", nullptr}, \
     {"12", nullptr}, {nullptr, nullptr}}

// The DMA channels offered for either SoundBlaster channel.
#define KARVEL_SBLASTER_DMA_VALUES \
    {{"1", nullptr}, {"3", nullptr}, {"5", nullptr}, {"6", nullptr}, {"7", nullptr}, {"0", nullptr}, \
     {nullptr, nullptr}}

// The extra element is the row of null pointers at the end: loops over the table stop at a null
// key, and loops over a row's values stop at a null value, so both terminators are required. A
// default has to be one of its row's values, because ReadListedOption ignores a reported value
// that is not listed.
retro_core_option_definition option_defs_us[OPTION_COUNT + 1] = {
    {
        "karvel_qel_use_options",
        "Core: Enable options",
        "Enable options. Disable in-case of using pre-generated configuration files (restart).",
        {{"true", nullptr}, {"false", nullptr}, {nullptr, nullptr}},
        "true",
    },
    {
        "karvel_qel_adv_options",
        "Core: Enable advanced options",
        "Enable advanced options that are not required for normal operation.",
        {{"true", nullptr}, {"false", nullptr}, {nullptr, nullptr}},
        "false",
    },
    {
        "karvel_qel_save_overlay",
        "Core: Enable overlay file system (restart)",
        "Enable overlay file system to redirect filesystem changes to the save directory. Disable if you have problems "
        "starting some games.",
        {{"true", nullptr}, {"false", nullptr}, {nullptr, nullptr}},
        "false",
    },
    {
        "karvel_qel_exit_on_program_end",
        "Core: Exit when the program ends (restart)",
        "Close the core and return to the frontend when the loaded .exe, .com or .bat file exits, instead of dropping "
        "to the DOS prompt.",
        {{"false", nullptr}, {"true", nullptr}, {nullptr, nullptr}},
        "false",
    },
    {
        "karvel_qel_core_timing",
        "Core: Timing mode",
        "Internal mode works on an internal scheduler. Karvel will render frames at it's own pace which may result in "
        "additional input lag and judder. Cycles modes \"auto\" and \"max\" should work as intended.\nThere is a fixed "
        "60 fps mode and a variable framerate mode.\n\nExternal mode works based on the frontend's scheduler. It "
        "should offer lower input lag but requires a fixed cycle rate. It should offer smoother scrolling, and no "
        "judder.",
        {{"internal_fixed", "internal (fixed 60fps)"}, {"internal_variable", "internal (variable fps)"},
         {"external", "external (variable fps)"}, {nullptr, nullptr}},
        // The first value: a default outside the list would leave each frontend to guess.
        "internal_fixed",
    },
    {
        "karvel_qel_machine_type",
        "System: Emulated machine (restart)",
        "The type of machine that Karvel will try to emulate.",
        {{"hercules", "Hercules (Hercules Graphics Card)"}, {"cga", "CGA (Color Graphics Adapter)"},
         {"tandy", "Tandy (Tandy Graphics Adapter"}, {"pcjr", "PCjr"},
         {"ega", "EGA (Enhanced Graphics Adapter"}, {"vgaonly", "VGA (Video Graphics Array)"},
         {"svga_s3", "SVGA (Super Video Graphics Array) (S3 Trio64)"},
         {"svga_et3000", "SVGA (Super Video Graphics Array) (Tseng Labs ET3000)"},
         {"svga_et4000", "SVGA (Super Video Graphics Array) (Tseng Labs ET4000)"},
         {"svga_paradise", "SVGA (Super Video Graphics Array) (Paradise PVGA1A)"},
         {"vesa_nolfb", "SVGA (Super Video Graphics Array) (S3 Trio64 no-line buffer hack)"},
         {"vesa_oldvbe", "SVGA (Super Video Graphics Array) (S3 Trio64 VESA 1.3)"}, {nullptr, nullptr}},
        "svga_s3",
    },
    {
        "karvel_qel_machine_hercules_palette",
        "System: Hercules color mode",
        "The color scheme for hercules emulation.",
        {{"0", "black & white"}, {"1", "black & amber"}, {"2", "black & green"}, {nullptr, nullptr}},
        "0",
    },
    {
        "karvel_qel_machine_cga_composite_mode",
        "System: CGA composite mode toggle",
        "Enable or disable CGA composite mode.",
        {{"0", "auto"}, {"1", "true"}, {"2", "false"}, {nullptr, nullptr}},
        "0",
    },
    {
        "karvel_qel_machine_cga_model",
        "System: CGA model",
        "They type of CGA model in the emulated system.",
        {{"0", "late"}, {"1", "early"}, {nullptr, nullptr}},
        "0",
    },
    {
        "karvel_qel_memory_size",
        "System: Memory size (restart)",
        "The amount of memory that the emulated machine has.",
        {{"4", nullptr}, {"8", nullptr}, {"16", nullptr}, {"24", nullptr}, {"32", nullptr}, {"48", nullptr},
         {"64", nullptr}, {nullptr, nullptr}},
        "16",
    },
    {
        "karvel_qel_cpu_core",
        "System: CPU core",
        "CPU core used for emulation. Auto will switch to dynamic if appropiate. Dynamic core DYNREC available.",
        {{"auto", "auto (real-mode games use normal, protected-mode games use dynamic if available)"},
         {"dynamic", "dynamic (dynarec using dynrec implementation)"}, {"normal", "normal (interpreter)"},
         {"simple", "simple (interpreter optimized for old real-mode games)"}, {nullptr, nullptr}},
        "auto",
    },
    {
        "karvel_qel_cpu_type",
        "System: CPU type",
        "Emulated CPU type. Auto is the fastest choice.",
        {{"auto", "auto (fastest choice)"}, {"386", "386"}, {"386_slow", "386 (slow)"},
         {"386_prefetch", "386 (prefetch queue emulation)"}, {"486", "486"}, {"486_slow", "486 (slow)"},
         {"pentium_slow", "pentium (slow)"}, {nullptr, nullptr}},
        "auto",
    },
    {
        "karvel_qel_cpu_cycles_mode",
        "System: CPU cycles mode",
        "Method to determine the amount of CPU cycles that Karvel tries to emulate per milisecond. \"fixed\" in "
        "combination with an appropriate cycle amount is the most compatible setting. \"auto\" and \"max\" have issues "
        "with automatically adjusting cycles on some systems.",
        {{"auto", "auto (real-mode games use fixed cycles 3000, protected-mode games use max)"},
         {"fixed", "fixed (set emulated CPU speed to a amount of cycles"},
         {"max", "max (sets cycles to default value of the host CPU)"}, {nullptr, nullptr}},
        "fixed",
    },
    {
        "karvel_qel_cpu_cycles_multiplier",
        "System: Coarse CPU cycles step",
        "Size of one coarse step. Fixed cycles = coarse count x coarse step + fine count x fine step.",
        {{"100", nullptr}, {"1000", nullptr}, {"10000", nullptr}, {"100000", nullptr}, {nullptr, nullptr}},
        "10000",
    },
    {
        "karvel_qel_cpu_cycles",
        "System: Coarse CPU cycles count",
        "Number of coarse steps. Fixed cycles = coarse count x coarse step + fine count x fine step.",
        KARVEL_STEP_COUNT_VALUES,
        "1",
    },
    {
        "karvel_qel_cpu_cycles_multiplier_fine",
        "System: Fine CPU cycles step",
        "Size of one fine step, added on top of the coarse cycles.",
        {{"1", nullptr}, {"10", nullptr}, {"100", nullptr}, {"1000", nullptr}, {"10000", nullptr},
         {nullptr, nullptr}},
        "1000",
    },
    {
        "karvel_qel_cpu_cycles_fine",
        "System: Fine CPU cycles count",
        "Number of fine steps added on top of the coarse cycles.",
        KARVEL_STEP_COUNT_VALUES,
        "0",
    },
    {
        "karvel_qel_cpu_cycles_limit",
        "System: Max CPU cycles limit",
        "Limit the maximum amount of CPU cycles used.",
        {{"10", "10%"}, {"20", "20%"}, {"30", "30%"}, {"40", "40%"}, {"50", "50%"}, {"60", "60%"},
         {"70", "70%"}, {"80", "80%"}, {"90", "90%"}, {"100", "100%"}, {"105", "105%"}, {nullptr, nullptr}},
        "100",
    },
    {
        "karvel_qel_aspect_correction",
        "Video: Aspect ratio correction",
        "When enabled, the aspect ratio will match that of a CRT monitor. This is required for non-square pixel "
        "resolutions to look as intended. Disable this if you want unscaled square pixel aspect ratios (at the cost of "
        "a squashed or stretched image), or if the result looks clearly wrong (games that use 640x350 for example will "
        "look stretched with this enabled.)",
        {{"true", nullptr}, {"false", nullptr}, {nullptr, nullptr}},
        "true",
    },
    {
        "karvel_qel_scaler",
        "Video: Scaler",
        "Scaler used to scale or improve image quality.",
        {{"none", nullptr}, {"normal2x", nullptr}, {"normal3x", nullptr}, {"advmame2x", nullptr},
         {"advmame3x", nullptr}, {"advinterp2x", nullptr}, {"advinterp3x", nullptr}, {"hq2x", nullptr},
         {"hq3x", nullptr}, {"2xsai", nullptr}, {"super2xsai", nullptr}, {"supereagle", nullptr},
         {"tv2x", nullptr}, {"tv3x", nullptr}, {"rgb2x", nullptr}, {"rgb3x", nullptr}, {"scan2x", nullptr},
         {"scan3x", nullptr}, {nullptr, nullptr}},
        "none",
    },
    {
        "karvel_qel_joystick_timed",
        "Input: Enable joystick timed intervals",
        "Enable timed intervals for joystick axes. Experiment with this option if your joystick drifts.",
        {{"false", nullptr}, {"true", nullptr}, {nullptr, nullptr}},
        "false",
    },
    {
        "karvel_qel_virtual_keyboard",
        "Input: Virtual keyboard (Select)",
        "Select on the first gamepad shows a keyboard over the picture, for keys a game needs that the gamepad lacks "
        "or the frontend's hotkeys take. The D-pad picks a key, A presses it, Y moves the keyboard between the bottom "
        "and the top, and Select hides it. Shift, Ctrl and Alt stay down until the next key. While it is shown, the "
        "first gamepad doesn't reach the game.",
        {{"true", nullptr}, {"false", nullptr}, {nullptr, nullptr}},
        "true",
    },
    {
        "karvel_qel_emulated_mouse",
        "Input: Enable gamepad emulated mouse",
        "Enable mouse emulation via the right stick on your gamepad.",
        {{"false", nullptr}, {"true", nullptr}, {nullptr, nullptr}},
        "false",
    },
    {
        "karvel_qel_emulated_mouse_deadzone",
        "Input: Gamepad emulated mouse deadzone",
        "Deadzone of the gamepad emulated mouse. Experiment with this value if the mouse cursor drifts.",
        {{"0%", nullptr}, {"5%", nullptr}, {"10%", nullptr}, {"15%", nullptr}, {"20%", nullptr},
         {"25%", nullptr}, {"30%", nullptr}, {nullptr, nullptr}},
        "30%",
    },
    {
        "karvel_qel_mouse_speed_factor_x",
        "Input: Horizontal mouse sensitivity.",
        "Experiment with this value if the mouse is too fast when moving left/right.",
        KARVEL_MOUSE_SPEED_VALUES,
        "1.00",
    },
    {
        "karvel_qel_mouse_speed_factor_y",
        "Input: Vertical mouse sensitivity.",
        "Experiment with this value if the mouse is too fast when moving up/down.",
        KARVEL_MOUSE_SPEED_VALUES,
        "1.00",
    },
    {
        "karvel_qel_sblaster_type",
        "Sound: SoundBlaster type",
        "Type of emulated SoundBlaster card.",
        {{"sb1", "SoundBlaster 1.0"}, {"sb2", "SoundBlaster 2.0"}, {"sbpro1", "SoundBlaster Pro"},
         {"sbpro2", "SoundBlaster Pro 2"}, {"sb16", "SoundBlaster 16"}, {"gb", "GameBlaster"},
         {"none", "none"}, {nullptr, nullptr}},
        "sb16",
    },
    {
        "karvel_qel_sblaster_base",
        "Sound: SoundBlaster Base Address",
        "The I/O address for the emulated SoundBlaster card.",
        KARVEL_CARD_BASE_VALUES,
        "220",
    },
    {
        "karvel_qel_sblaster_irq",
        "Sound: SoundBlaster IRQ Number",
        "The IRQ number for the emulated SoundBlaster card.",
        KARVEL_CARD_IRQ_VALUES,
        "7",
    },
    {
        "karvel_qel_sblaster_dma",
        "Sound: SoundBlaster DMA Number",
        "The DMA number for the emulated SoundBlaster card.",
        KARVEL_SBLASTER_DMA_VALUES,
        "1",
    },
    {
        "karvel_qel_sblaster_hdma",
        "Sound: SoundBlaster High DMA Number",
        "The High DMA number for the emulated SoundBlaster card.",
        KARVEL_SBLASTER_DMA_VALUES,
        "5",
    },
    {
        "karvel_qel_sblaster_opl_mode",
        "Sound: SoundBlaster OPL mode",
        "The SoundBlaster emulated OPL mode. All modes are Adlib compatible except cms.",
        {{"auto", "auto (select based on the SoundBlaster type)"},
         {"cms", "CMS (Creative Music System / GameBlaster)"},
         {"opl2", "OPL-2 (AdLib / OPL-2 / Yamaha 3812)"},
         {"dualopl2", "Dual OPL-2 (Dual OPL-2 used by SoundBlaster Pro 1.0 for stereo sound)"},
         {"opl3", "OPL-3 (AdLib / OPL-3 / Yamaha YMF262)"},
         {"opl3gold", "OPL-3 Gold (AdLib Gold / OPL-3 / Yamaha YMF262)"}, {"none", nullptr},
         {nullptr, nullptr}},
        "auto",
    },
    {
        "karvel_qel_sblaster_opl_emu",
        "Sound: SoundBlaster OPL provider",
        "Provider for the OPL emulation. Compat might provide the best quality.",
        {{"default", nullptr}, {"compat", nullptr}, {"fast", nullptr}, {"mame", nullptr}, {nullptr, nullptr}},
        "default",
    },
    {
        "karvel_qel_gus",
        "Sound: Gravis Ultrasound support",
        "Enables Gravis Ultrasound emulation. Thee ULTRADIR directory is not configurable. It is always set to "
        "C:\\ULTRASND and is not configurable via options.",
        {{"false", nullptr}, {"true", nullptr}, {nullptr, nullptr}},
        "false",
    },
    {
        "karvel_qel_gusrate",
        "Sound: Ultrasound sample rate",
        "Gravis Ultrasound emulation sample rate.",
        {{"8000", nullptr}, {"11025", nullptr}, {"16000", nullptr}, {"22050", nullptr}, {"32000", nullptr},
         {"44100", nullptr}, {"48000", nullptr}, {"49716", nullptr}, {nullptr, nullptr}},
        "44100",
    },
    {
        "karvel_qel_gusbase",
        "Sound: Ultrasound IO address",
        "The IO base address for the emulated Gravis Ultrasound card.",
        KARVEL_CARD_BASE_VALUES,
        "240",
    },
    {
        "karvel_qel_gusirq",
        "Sound: Ultrasound IRQ",
        "The IRQ number for the emulated Gravis Ultrasound card.",
        KARVEL_CARD_IRQ_VALUES,
        "5",
    },
    {
        "karvel_qel_gusdma",
        "Sound: Ultrasound DMA",
        "The DMA channel for the emulated Gravis Ultrasound card.",
        {{"0", nullptr}, {"1", nullptr}, {"3", nullptr}, {"5", nullptr}, {"6", nullptr}, {"7", nullptr},
         {nullptr, nullptr}},
        "3",
    },
    {
        "karvel_qel_midi",
        "Sound: Enable virezedo MIDI passthrough",
        "Enable virezedo MIDI passthrough.",
        {{"false", nullptr}, {"true", nullptr}, {nullptr, nullptr}},
        "false",
    },
    {
        "karvel_qel_pcspeaker",
        "Sound: Enable PC speaker",
        "Enable PC speaker emulation.",
        {{"false", nullptr}, {"true", nullptr}, {nullptr, nullptr}},
        "false",
    },
    {
        "karvel_qel_tandy",
        "Sound: Enable Tandy Sound System",
        "Enable Tandy Sound System Emulation. Auto only works if machine is set to tandy.",
        {{"auto", nullptr}, {"on", "true"}, {"off", "false"}, {nullptr, nullptr}},
        "off",
    },
    {
        "karvel_qel_disney",
        "Sound: Enable Disney Sound Source",
        "Enable Disney Sound Source Emulation.",
        {{"off", "false"}, {"on", "true"}, {nullptr, nullptr}},
        "off",
    },
    {
        "karvel_qel_ipx",
        "Network: Enable IPX",
        "IPX networking is not emulated: this option changes nothing.",
        {{"false", nullptr}, {"true", nullptr}, {nullptr, nullptr}},
        "false",
    },
    {nullptr, nullptr, nullptr, {{nullptr, nullptr}}, nullptr},
};

// Indexed by the frontend's language number. Languages without a table of their own hold null, and
// registration then passes the English table alone.
retro_core_option_definition* const option_defs_intl[OPTION_LANGUAGES] = {option_defs_us};

// ---- State ----

bool midi_enable = false;
// Keeps this value until ReadBeforeStart reads a listed save_overlay, which does not happen while
// use_options is false.
bool mount_overlay = true;
// While false, check_variables stops after the virtual keyboard and the timing mode, and leaves
// the other settings to the configuration files.
bool options_enabled = true;
// Decides what SendVisibility shows and nothing more: a hidden advanced option is still read and
// applied.
bool advanced_options_shown = false;
// These four are the terms of the fixed cycle count, count x step for coarse and fine. They stay
// zero until ReadAfterStart has read them, so compose_cycles is meaningful only after that.
int32_t cycles_coarse_count = 0;
int32_t cycles_coarse_step = 0;
int32_t cycles_fine_count = 0;
int32_t cycles_fine_step = 0;
// Used in "max" mode alone; the fixed count ignores it.
int32_t cycles_limit_percent = 0;
// Set by each reader whose value enters the cycles text, and cleared once ReadAfterStart has
// applied that text. A flag set by the pass before the machine is built therefore survives until
// the first pass after it.
bool cycles_changed = false;

// Values already reported as unusable, so that each is logged once and not applied again:
// per option the value not among its values, per property the value it refused.
static std::map<std::string, std::string> unlistedReported;
// The key is "section::property". A value the property later takes removes its entry, so the same
// refusal after that is tried and logged again.
static std::map<std::string, std::string> refusedValues;

// Option values that the configuration lists under another name.
struct ValueAlias {
    // Option name without the prefix, as the callers pass it to PropertyValue.
    const char* option;
    // The text the frontend reports.
    const char* value;
    // The text written to the property instead.
    const char* property_value;
};
// "486" and "486_slow" both end up as the property value "486_slow". Values without a row go
// through unchanged, as "on" and "off" do for tandy, so a new option needs a row only where its
// property spells a value differently.
static const ValueAlias kValueAliases[] = {
    {"cpu_type", "486", "486_slow"},
    {"disney", "on", "true"},
    {"disney", "off", "false"},
};

// ---- Helpers ----

static bool env(unsigned cmd, void* data) { return environ_cb && environ_cb(cmd, data); }

// Takes the full key, prefix included. The result points into the static table and stays valid;
// null means the key has no row.
static const retro_core_option_definition* FindOption(const std::string& key) {
    for (const retro_core_option_definition* def = option_defs_us; def->key; def++)
        if (key == def->key) return def;
    return nullptr;
}

// Compares the exact text, case included, against the values and not their labels: for memory_size
// "16" is listed, "16 " is not.
static bool Listed(const retro_core_option_definition* def, const std::string& value) {
    for (const retro_core_option_value* v = def->values; v->value; v++)
        if (value == v->value) return true;
    return false;
}

// The frontend's text of an option (name without the prefix); false when it reports none.
static bool ReadOption(const char* name, std::string& value) {
    // The request holds a bare pointer into this string, so the string must outlive the call to
    // the frontend.
    const std::string key = std::string(kOptionPrefix) + name;
    retro_variable var = {key.c_str(), nullptr};
    // A frontend may accept the request and still leave the value null when it knows no such
    // option. In either case the caller's string is left as it was.
    if (!env(RETRO_ENVIRONMENT_GET_VARIABLE, &var) || !var.value) return false;
    // Copied, so that the result does not depend on how long the frontend keeps its own text.
    value = var.value;
    return true;
}

// As ReadOption, but a value that is not among the option's values is ignored (logged once).
static bool ReadListedOption(const char* name, std::string& value) {
    // The caller's string now holds the reported text, even if the list check below rejects it.
    // Callers may use it only when the result is true.
    if (!ReadOption(name, value)) return false;
    const std::string key = std::string(kOptionPrefix) + name;
    const retro_core_option_definition* def = FindOption(key);
    // A key without a row has no list to check against and is accepted as it is.
    if (!def || Listed(def, value)) {
        // Forgetting the earlier report means that a bad value coming back after a good one is
        // logged again.
        unlistedReported.erase(key);
        return true;
    }
    auto it = unlistedReported.find(key);
    // Options are read on every change, so an unchanged bad value must stay quiet. The reports
    // "x", "x", "y" give two log lines, one for "x" and one for "y".
    if (it == unlistedReported.end() || it->second != value) {
        unlistedReported[key] = value;
        LOG(Frontend, Warning, "[karvel] option %s: \"%s\" is not one of its values, ignored\n", key.c_str(),
               value.c_str());
    }
    return false;
}

// Maps an option's text to the spelling its property expects; the first matching row wins.
static std::string PropertyValue(const char* option, const std::string& value) {
    for (const ValueAlias& alias : kValueAliases)
        if (std::strcmp(alias.option, option) == 0 && value == alias.value) return alias.property_value;
    return value;
}

// Both are needed: the configuration exists before the machine is up, and can be gone while the
// initialised flag is still set.
static bool MachineRunning() { return karvel_initialiazed && karvel_config_alive(); }

// One option onto its property. A value the property refused once is not applied again while
// the machine runs: each attempt would rebuild the section's modules for nothing.
static bool ApplyProperty(bool setOnly, const char* section, const char* property, const std::string& value) {
    // Names the property in the log and is its key in refusedValues.
    const std::string where = std::string(section) + "::" + property;
    auto refused = refusedValues.find(where);
    // Holds back only the very value that was refused, and only while the machine runs. Any other
    // value is tried, and so is the same one before the machine is up.
    if (MachineRunning() && refused != refusedValues.end() && refused->second == value) return false;
    // With setOnly false this can tear down and rebuild the section's modules, which is why the
    // test above comes first.
    const bool result = update_karvel_variable(setOnly, section, property, value);
    // Without a configuration there is no property to read back, so nothing can be recorded as
    // refused.
    if (!karvel_config_alive()) return result;
    Section* sec = control->GetSection(section);
    // Acceptance is judged by reading the property back and not by the result of the update, which
    // is also false when the value was already set. The comparison is textual, so a property that
    // stores another spelling counts as refusing; kValueAliases is where such spellings are
    // matched. An absent section is not counted as a refusal.
    if (!sec || sec->GetPropValue(property) == value) {
        refusedValues.erase(where);
        return result;
    }
    // Tested before the map is updated below, or the old and the new value could no longer be told
    // apart and each refusal would look like a repeat.
    if (refused == refusedValues.end() || refused->second != value) {
        LOG(Frontend, Warning, "[karvel] %s does not take \"%s\", keeps \"%s\"\n", where.c_str(), value.c_str(),
               sec->GetPropValue(property).c_str());
    }
    // Replaces an earlier refused value: one value is remembered per property, so two bad values
    // reported in turn are each tried again.
    refusedValues[where] = value;
    return result;
}

// Reads a listed option and applies it to a property; true when it was readable and listed.
static bool OptionToProperty(bool setOnly, const char* option, const char* section, const char* property,
                             std::string* read = nullptr) {
    std::string value;
    // An unreadable or unlisted option leaves the property alone, and read is not written.
    if (!ReadListedOption(option, value)) return false;
    ApplyProperty(setOnly, section, property, PropertyValue(option, value));
    // Hands back the option's own text, not the property's spelling: for disney the caller sees
    // "on" where the property was given "true".
    if (read) *read = value;
    return true;
}

// GetPropValue reports a missing property through this marker text, so a plain comparison is
// enough. Without a configuration or the section the answer is false as well.
static bool SectionHas(const char* section, const char* property) {
    if (!karvel_config_alive()) return false;
    Section* sec = control->GetSection(section);
    return sec && sec->GetPropValue(property) != "PROP_NOT_EXIST";
}

// Affects the frontend's menu and nothing else. The result is ignored because a frontend that
// can't hide options simply goes on showing them.
static void ShowOption(const char* name, bool visible) {
    const std::string key = std::string(kOptionPrefix) + name;
    retro_core_option_display display = {key.c_str(), visible};
    env(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_DISPLAY, &display);
}

// Both bounds are included: 150 limited to 0..100 gives 100, and -5 gives 0. The low bound must
// not exceed the high one.
static int32_t Clamped(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : (value > high ? high : value);
}

// ---- Registration ----

// Without the version-1 options: "label; default|value|value...", the first value standing in
// for a default that is missing or not among the values.
static bool RegisterVariables() {
    // Owns the composed texts for the length of the call; the variables passed to the frontend
    // only point at them.
    std::vector<std::string> texts;
    std::vector<const char*> keys;
    for (const retro_core_option_definition* def = option_defs_us; def->key; def++) {
        // The old format can't express a row that lacks a label or a first value.
        if (!def->desc || !def->values[0].value) continue;
        const char* fallback = def->values[0].value;
        const char* defaultValue =
            def->default_value && Listed(def, def->default_value) ? def->default_value : fallback;
        // This format has no field for a default: the value listed first is the default. For the
        // coarse step the result is "System: Coarse CPU cycles step; 10000|100|1000|100000".
        std::string text = std::string(def->desc) + "; " + defaultValue;
        // The default already leads the list, so it is skipped here and doesn't appear twice.
        for (const retro_core_option_value* v = def->values; v->value; v++)
            if (std::strcmp(v->value, defaultValue) != 0) text += std::string("|") + v->value;
        texts.push_back(text);
        keys.push_back(def->key);
    }
    std::vector<retro_variable> variables;
    // The pointers are taken only after the last text has been added. While the vector still grows
    // it may move its strings, and pointers taken earlier would dangle.
    for (size_t i = 0; i < texts.size(); i++) variables.push_back({keys[i], texts[i].c_str()});
    // The frontend finds the end of the array by this null key.
    variables.push_back({nullptr, nullptr});
    return env(RETRO_ENVIRONMENT_SET_VARIABLES, variables.data());
}

// Tries the richest interface first and falls back step by step: translated version-1 options,
// then the English version-1 table, then plain variables. A frontend that reports version 1 but
// refuses both calls still gets the variables. The result is false only if that last attempt is
// refused too.
bool register_core_options() {
    unsigned version = 0;
    if (env(RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, &version) && version >= 1) {
        unsigned language = 0;
        retro_core_option_definition* local = nullptr;
        // Language 0 is English, which is passed separately anyway. The upper bound keeps a
        // language number newer than the table from reading past its end.
        if (env(RETRO_ENVIRONMENT_GET_LANGUAGE, &language) && language >= 1 && language < OPTION_LANGUAGES)
            local = option_defs_intl[language];
        retro_core_options_intl intl = {option_defs_us, local};
        if (env(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_INTL, &intl)) return true;
        if (env(RETRO_ENVIRONMENT_SET_CORE_OPTIONS, option_defs_us)) return true;
    }
    return RegisterVariables();
}

// ---- Settings route ----

bool compare_karvel_variable(const std::string& section, const std::string& property, const std::string& value) {
    if (!karvel_config_alive()) return false;
    Section* sec = control->GetSection(section);
    return sec && sec->GetPropValue(property) == value;
}

// With setOnly the new text is only stored, for sections whose modules are not built yet.
// Otherwise the section is shut down and started again around the change. A false result does not
// have to mean a failure: it is also the answer when the property already holds the value.
bool update_karvel_variable(bool setOnly, const std::string& section, const std::string& property,
                            const std::string& value) {
    // Before the machine's configuration exists, or after it is gone, there is nothing to change.
    if (!karvel_config_alive()) return false;
    // Once the machine is up, an equal value returns here without a rebuild. This is what lets
    // every option be reapplied on each change at little cost. Before that point the value is
    // written even when it is equal.
    if (karvel_initialiazed && compare_karvel_variable(section, property, value)) return false;
    Section* sec = control->GetSection(section);
    bool result = false;
    if (sec) {
        // The order matters: the modules are shut down while the old settings are still in place,
        // and start again below from the new ones.
        if (!setOnly) sec->ExecuteDestroy(false);
        result = sec->HandleInputline(property + "=" + value);
        if (!setOnly) sec->ExecuteInit(false);
    }
    LOG(Frontend, Info, "[karvel] variable %s::%s updated\n", section.c_str(), property.c_str());
    return result;
}

// A mode other than "fixed" and "max", such as "auto", returns the setting as its type initialises
// it. The terms have to be read before this is called.
CPU_CycleSetting compose_cycles(const std::string& mode) {
    CPU_CycleSetting cycles;
    if (mode == "fixed") {
        cycles.mode = CPU_CycleMode::Fixed;
        // With coarse 3 x 10000 and fine 5 x 1000 this gives 35000. The largest listed choice, 9 x
        // 100000 + 9 x 10000 = 990000, is far inside 32 bits.
        cycles.cycles = cycles_coarse_count * cycles_coarse_step + cycles_fine_count * cycles_fine_step;
    } else if (mode == "max") {
        cycles.mode = CPU_CycleMode::Max;
        cycles.percent = cycles_limit_percent;
    }
    return cycles;
}

// Applies the card's settings one property at a time, so without setOnly each one that changed
// rebuilds the section on its own. The result says whether the card's detail options are worth
// showing, not whether anything was applied.
bool check_blaster_variables(bool setOnly) {
    static const struct {
        const char* option;
        const char* property;
    } kBlaster[] = {
        {"sblaster_type", "sbtype"}, {"sblaster_base", "sbbase"}, {"sblaster_irq", "irq"},
        {"sblaster_dma", "dma"},     {"sblaster_hdma", "hdma"},   {"sblaster_opl_mode", "oplmode"},
        {"sblaster_opl_emu", "oplemu"},
    };
    // Stays false when the type can't be read or is not listed; the remaining settings are applied
    // regardless.
    bool shown = false;
    for (const auto& entry : kBlaster) {
        std::string value;
        if (!OptionToProperty(setOnly, entry.option, "sblaster", entry.property, &value)) continue;
        // Only the type row decides, and it looks at the option's text.
        if (std::strcmp(entry.option, "sblaster_type") == 0) shown = value != "none";
    }
    return shown;
}

// Works as check_blaster_variables does, but asks first whether the section knows the property.
// The result is true when the "gus" option itself is "true".
bool check_gus_variables(bool setOnly) {
    static const struct {
        const char* option;
        const char* property;
    } kGus[] = {
        {"gus", "gus"}, {"gusrate", "gusrate"}, {"gusbase", "gusbase"}, {"gusirq", "gusirq"}, {"gusdma", "gusdma"},
    };
    // Also remains false when there is no configuration, since each row is then skipped.
    bool shown = false;
    for (const auto& entry : kGus) {
        // The section has no sample rate setting; the option then has nothing to set.
        if (!SectionHas("gus", entry.property)) continue;
        std::string value;
        if (!OptionToProperty(setOnly, entry.option, "gus", entry.property, &value)) continue;
        if (std::strcmp(entry.option, "gus") == 0) shown = value == "true";
    }
    return shown;
}

// Runs through the CONFIG_BeforeInit hook, before the sound modules exist. It therefore stores the
// values without any shutdown or start, and the modules are then built once with the right
// settings. What the two calls return matters only for the menu and is dropped.
void core_autoexec() {
    check_blaster_variables(true);
    check_gus_variables(true);
}

// In place from the start, whatever builds the configuration (the binding, tests, tools).
static const bool kSoundOptionsFirst = (CONFIG_BeforeInit = core_autoexec, true);

// ---- Reading the options ----

static void SwitchTiming(uint32_t from, uint32_t to) {
    // The modes are 0 for internal fixed, 1 for internal variable and 2 for external. core_timing
    // already holds the new mode when this is called, so the old one has to come in as an
    // argument.
    if (from == to) return;
    // Leaving the external mode: the core has to pace itself again, so the speed is locked and the
    // pacing event is queued anew. A switch between the two internal modes needs neither.
    if (from == 2) {
        KARVEL_UnlockSpeed(false);
        // One pacing event at a time, whatever was queued before.
        PIC_RemoveEvents(leave_thread);
        // The delay is one frame in milliseconds: at 60 frames a second, 1000 / 60 is about 16.7.
        // currentFPS must not be zero here.
        PIC_AddEvent(leave_thread, 1000.0f / currentFPS);
    } else if (to == 2) {
        KARVEL_UnlockSpeed(true);
    }
    // Reached from either of the other modes, and after the pacing has been restored when coming
    // from the external one.
    if (to == 0) update_gfx_mode(true);
}

static void ReadTiming() {
    std::string value;
    // No report leaves both the mode and the cycles as they are.
    if (!ReadOption("core_timing", value)) return;
    // Any other text is the fixed 60 frames a second.
    uint32_t timing = 0;
    if (value == "external")
        timing = 2;
    else if (value == "internal_variable")
        timing = 1;
    // Kept before core_timing is overwritten, since SwitchTiming acts on the difference.
    const uint32_t previous = core_timing;
    core_timing = timing;
    // Before the machine runs there is no pacing to switch, and storing the mode is enough.
    if (MachineRunning()) SwitchTiming(previous, timing);
    // External timing forces fixed cycles, so the cycles text depends on the mode. The flag is set
    // even if the mode is the same; an unchanged text is then dropped by update_karvel_variable.
    cycles_changed = true;
}

// The settings that must be known before the machine is built. Properties can be written only if
// the configuration already exists; mount_overlay and disney_init are plain globals and are set
// either way.
static void ReadBeforeStart() {
    OptionToProperty(false, "memory_size", "karvel", "memsize");
    OptionToProperty(false, "machine_type", "karvel", "machine");
    std::string value;
    // An unlisted text keeps the current value instead of counting as "false".
    if (ReadListedOption("save_overlay", value)) mount_overlay = value == "true";
    // Sound devices are built once, in Config::Init: their settings are only set here.
    OptionToProperty(true, "tandy", "speaker", "tandy");
    // Compares with the option's "on"; the property itself was given "true" through kValueAliases.
    if (OptionToProperty(true, "disney", "speaker", "disney", &value)) disney_init = value == "on";
}

// The mouse switch and the dead zone are built into the input objects, so a change has to rebuild
// them. Each global is stored before MAPPER_Init runs, or the rebuild would still use the old
// value. An unchanged value causes no rebuild.
static void ReadInputOptions() {
    std::string value;
    if (ReadListedOption("emulated_mouse", value)) {
        const bool on = value == "true";
        const bool changed = on != emulated_mouse;
        emulated_mouse = on;
        if (changed) MAPPER_Init();
    }
    if (ReadListedOption("emulated_mouse_deadzone", value)) {
        // atoi stops at the percent sign, so "30%" gives 30. The limit keeps the result within the
        // 0 to 100 that deadzone is defined for.
        const int32_t percent = Clamped(std::atoi(value.c_str()), 0, kHundred);
        const bool changed = percent != deadzone;
        deadzone = percent;
        if (changed) MAPPER_Init();
    }
    // The two speed factors are stored without rebuilding the input objects.
    if (ReadListedOption("mouse_speed_factor_x", value))
        mouse_speed_factor_x = static_cast<float>(std::atof(value.c_str()));
    if (ReadListedOption("mouse_speed_factor_y", value))
        mouse_speed_factor_y = static_cast<float>(std::atof(value.c_str()));
}

// Leaves the component alone when the option is unreadable or unlisted. The flag is raised even
// for an equal number, because the composed text is compared later.
static void ReadCycleComponent(const char* name, int32_t& component) {
    std::string value;
    if (!ReadListedOption(name, value)) return;
    component = std::atoi(value.c_str());
    cycles_changed = true;
}

// Applies the options to a running machine. The order carries meaning: the timing mode has been
// read by the caller, the cycle terms are read before the cycles text is composed, and that text
// is applied after the CPU type and core. The three references are results for SendVisibility.
static void ReadAfterStart(std::string& cyclesMode, bool& blasterShown, bool& gusShown) {
    std::string value;
    // Tests the machine that is actually running, not the machine_type option, which may already
    // name the one for the next restart.
    if (machine == MACHINE_HERCULES && ReadListedOption("machine_hercules_palette", value)) {
        // Stored first, because Herc_Palette takes no argument and has to find the new choice in
        // place.
        herc_pal = static_cast<uint8_t>(std::atoi(value.c_str()));
        Herc_Palette();
        VGA_DAC_CombineColor(1, 7);
    }
    if (machine == MACHINE_CGA && ReadListedOption("machine_cga_composite_mode", value))
        CGA_Composite_Mode(static_cast<uint32_t>(std::atoi(value.c_str())));
    if (machine == MACHINE_CGA && ReadListedOption("machine_cga_model", value)) CGA_Model(false);

    // Here setOnly is false: the cards exist by now, so a changed setting must rebuild them to
    // take effect. Right after the start the values normally equal those core_autoexec stored, and
    // nothing is rebuilt.
    blasterShown = check_blaster_variables(false);
    gusShown = check_gus_variables(false);

    ReadInputOptions();

    if (ReadListedOption("cpu_cycles_mode", value)) {
        // External timing needs a fixed cycle rate, so the reported mode is overruled there. If
        // the option can't be read, the caller's "fixed" stands.
        cyclesMode = core_timing == 2 ? "fixed" : value.substr(0, kModeTextMax);
        cycles_changed = true;
    }
    // The five terms have to be complete before compose_cycles runs below; otherwise a new step
    // would be multiplied by an old count.
    ReadCycleComponent("cpu_cycles_limit", cycles_limit_percent);
    ReadCycleComponent("cpu_cycles", cycles_coarse_count);
    ReadCycleComponent("cpu_cycles_multiplier", cycles_coarse_step);
    ReadCycleComponent("cpu_cycles_fine", cycles_fine_count);
    ReadCycleComponent("cpu_cycles_multiplier_fine", cycles_fine_step);

    // Each of these rebuilds its section only if the property's text really changes.
    OptionToProperty(false, "cpu_type", "cpu", "cputype");
    OptionToProperty(false, "cpu_core", "cpu", "core");
    OptionToProperty(false, "aspect_correction", "render", "aspect");
    OptionToProperty(false, "scaler", "render", "scaler");
    OptionToProperty(false, "joystick_timed", "joystick", "timed");

    // Several changed terms lead to a single update of the property. With the defaults, fixed mode
    // and 1 x 10000 + 0 x 1000, the count applied is 10000.
    if (cycles_changed) {
        ApplyProperty(false, "cpu", "cycles", CPU_CyclesText(compose_cycles(cyclesMode)));
        // Cleared even when the property refused the text. ApplyProperty has noted the refusal,
        // and the next pass that reads a term raises the flag again.
        cycles_changed = false;
    }

    OptionToProperty(false, "pcspeaker", "speaker", "pcspeaker");
    // A plain global with no property behind it, so nothing is rebuilt.
    if (ReadListedOption("midi", value)) midi_enable = value == "true";

    // ReadBeforeStart only stored these two; now that the devices exist, a change has to rebuild
    // the speaker section.
    OptionToProperty(false, "tandy", "speaker", "tandy");
    if (OptionToProperty(false, "disney", "speaker", "disney", &value)) disney_init = value == "on";
}

// Tells the frontend which options make sense at the moment. It changes no setting, and what it
// hides keeps being read and applied.
static void SendVisibility(const std::string& cyclesMode, const std::string& machineType, bool blasterShown,
                           bool gusShown) {
    const bool external = core_timing == 2;
    ShowOption("cpu_cycles_mode", !external);
    // External timing runs on the fixed count whatever mode is chosen, so the count and step
    // options stay visible there while the mode itself is hidden.
    const bool fixed = cyclesMode == "fixed" || external;
    ShowOption("cpu_cycles", fixed);
    ShowOption("cpu_cycles_multiplier", fixed);
    ShowOption("cpu_cycles_fine", fixed);
    ShowOption("cpu_cycles_multiplier_fine", fixed);
    // Hidden in external timing too, because ReadAfterStart has replaced the mode by "fixed".
    ShowOption("cpu_cycles_limit", cyclesMode == "max");
    const bool adv = advanced_options_shown;
    // Follows the chosen machine type and not the running one, so the menu changes at once
    // although the machine changes only with a restart.
    ShowOption("machine_cga_composite_mode", adv && machineType == "cga");
    ShowOption("machine_cga_model", adv && machineType == "cga");
    ShowOption("machine_hercules_palette", adv && machineType == "hercules");
    static const char* const kBlasterDetails[] = {"sblaster_base", "sblaster_irq", "sblaster_dma",
                                                  "sblaster_hdma", "sblaster_opl_mode", "sblaster_opl_emu"};
    // In the pass before the machine is built no card has been looked at, so the details stay
    // hidden until the first pass after it.
    for (const char* name : kBlasterDetails) ShowOption(name, adv && blasterShown);
    static const char* const kGusDetails[] = {"gusrate", "gusbase", "gusirq", "gusdma"};
    for (const char* name : kGusDetails) ShowOption(name, adv && gusShown);
    ShowOption("tandy", adv);
    ShowOption("disney", adv);
}

// The entry point for each reading of the options, before and after the machine is built. The
// virtual keyboard and the timing mode come first because they apply even with use_options off.
// The rest depends on that switch and on how far the machine has come.
void check_variables() {
    if (!karvel_initialiazed) {
        // A new machine: what the last one refused may be fine now, and is reported anew.
        unlistedReported.clear();
        // Without this, a value refused by the last machine would be reported for the new one only
        // if it differed.
        refusedValues.clear();
    }
    std::string value;
    if (ReadOption("virtual_keyboard", value)) {
        // Anything but "false" switches it on, an unlisted text included, unlike the options that
        // go through ReadListedOption.
        const bool on = value != "false";
        const bool changed = on != vkbd_enabled;
        vkbd_enabled = on;
        // Before the start it is enough to store the choice; a rebuild of the input objects is for
        // a machine that is already up.
        if (changed && karvel_initialiazed) MAPPER_Init();
    }
    // Here any text but "true" means off. No report keeps the last state.
    if (ReadOption("use_options", value)) options_enabled = value == "true";
    ReadTiming();
    // Stands for the mode until ReadAfterStart reads the real one, so in the pass before the start
    // the menu shows the fixed-cycle options.
    std::string cyclesMode = "fixed";
    // Leaves before SendVisibility as well, so the menu keeps the state it had.
    if (!options_enabled) return;

    if (ReadOption("adv_options", value)) advanced_options_shown = value == "true";
    std::string machineType;
    // Used for visibility alone; the property is set from a separate, checked read in
    // ReadBeforeStart. A text outside the list merely hides the options tied to one machine.
    if (ReadOption("machine_type", value)) machineType = value.substr(0, kModeTextMax);

    bool blasterShown = false;
    bool gusShown = false;
    // There is a third case: initialised, but with the configuration already gone. Then neither
    // reader runs, and only the visibility is sent.
    if (!karvel_initialiazed)
        ReadBeforeStart();
    else if (MachineRunning())
        ReadAfterStart(cyclesMode, blasterShown, gusShown);
    SendVisibility(cyclesMode, machineType, blasterShown, gusShown);
}

