// The configuration vocabulary of the machine: every section with its init functions, in the
// order the machine is built, and every setting with its default, allowed values and help.
#include "bios/bios.h"
#include "bios/ems.h"
#include "bios/int10.h"
#include "bios/mouse.h"
#include "bios/xms.h"
#include "cpu/callback.h"
#include "cpu/cpu_module.h"
#include "cpu/fpu.h"
#include "cpu/paging.h"
#include "dos/dos.h"
#include "dos/dos_keyboard_layout.h"
#include "drives/cdrom_image.h"
#include "drives/drives.h"
#include "hardware/cmos.h"
#include "hardware/dma.h"
#include "hardware/inout.h"
#include "hardware/joystick.h"
#include "hardware/keyboard.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "hardware/serialport.h"
#include "hardware/timer.h"
#include "machine/karvel.h"
#include "machine/messages.h"
#include "machine/programs.h"
#include "machine/setup.h"
#include "shell/shell.h"
#include "sound/capture.h"
#include "sound/disney.h"
#include "sound/gus.h"
#include "sound/midi.h"
#include "sound/mixer.h"
#include "sound/mpu401.h"
#include "sound/pcspeaker.h"
#include "sound/sblaster.h"
#include "sound/tandy_sound.h"
#include "video/render.h"
#include "video/vga.h"

using Changeable = Property::Changeable;

// Shared by the mixer's "rate", "pcrate" and "tandyrate", so a rate added or removed here changes
// all three settings. The entries are text although the properties are integers, and the null
// pointer marks the end because the list is passed on without a length.
static const char* const kSampleRates[] = {"44100", "48000", "32000", "22050", "16000",
                                           "11025", "8000",  "49716", nullptr};

// Registers the base of the machine. KARVEL_RealInit is handed over with the section itself and so
// comes ahead of the functions added below: it sets machine, svgaCard and the int10 VESA flags,
// which later init functions such as VGA_Init or INT10_Init then find already chosen.
static void AddKarvelSection() {
    Section_prop* secprop = control->AddSection_prop("karvel", KARVEL_RealInit, false);
    // None of these calls runs the function it names; each one only takes its place in the build
    // order. Reordering the lines therefore changes when a unit comes up, for example I/O and
    // paging ahead of memory, and callbacks ahead of the programs and the timer.
    secprop->AddInitFunction(IO_Init);
    secprop->AddInitFunction(PAGING_Init);
    secprop->AddInitFunction(MEM_Init);
    secprop->AddInitFunction(HARDWARE_Init);
    secprop->AddInitFunction(CALLBACK_Init);
    secprop->AddInitFunction(PIC_Init);
    secprop->AddInitFunction(PROGRAMS_Init);
    secprop->AddInitFunction(TIMER_Init);
    secprop->AddInitFunction(CMOS_Init);

    // KARVEL_RealInit passes this section to MSG_Init, so the setting has to live in "karvel" to
    // be found when the messages are set up.
    Prop_path* Ppath = secprop->Add_path("language", Changeable::Always, "");
    Ppath->Set_help("Select another language file.");

    // Must hold the same names as kMachineChoices in karvel.cpp, though the order may differ. A
    // name listed only here would be accepted as a setting and then end in E_Exit with "Unknown
    // machine type"; one listed only there could not be chosen.
    static const char* const machines[] = {"hercules",   "cga",         "tandy",       "pcjr",        "ega",
                                           "vgaonly",    "svga_s3",     "svga_et3000", "svga_et4000", "svga_paradise",
                                           "vesa_nolfb", "vesa_oldvbe", nullptr};
    // Read once, in KARVEL_RealInit, which also feeds a -machine option through this property as a
    // "machine=..." line. Nothing in the run loop looks at it again, hence OnlyAtStart. The
    // default "svga_s3" gives MACHINE_VGA with SVGA_CHIP_S3_TRIO64.
    Prop_string* Pstring = secprop->Add_string("machine", Changeable::OnlyAtStart, "svga_s3");
    Pstring->Set_values(machines);
    Pstring->Set_help("The type of machine Karvel tries to emulate.");

    Ppath = secprop->Add_path("captures", Changeable::Always, "capture");
    Ppath->Set_help("Directory where things like wave, midi, screenshot get captured.");

    // The unit is megabytes, so the default stands for 16 * 1024 = 16384 KB.
    Prop_int* Pint = secprop->Add_int("memsize", Changeable::WhenIdle, 16);
    Pint->SetMinMax(1, 63);
    Pint->Set_help(
        "Amount of memory Karvel has in megabytes.\n"
        "This value is best left at its default to avoid problems with some games,\n"
        "though few games might require a higher value.\n"
        "There is generally no speed advantage when raising this value.");
}

// Local pointers such as Pint and Pstring are only handles for the property added last: limits,
// values and help have to be set before the same variable is assigned from the next Add call, or
// they land on the wrong setting.
static void AddRenderSection() {
    Section_prop* secprop = control->AddSection_prop("render", RENDER_Init, true);

    Prop_int* Pint = secprop->Add_int("frameskip", Changeable::Always, 0);
    Pint->SetMinMax(0, 10);
    Pint->Set_help("How many frames Karvel skips before drawing one.");

    Prop_bool* Pbool = secprop->Add_bool("aspect", Changeable::Always, false);
    Pbool->Set_help("Do aspect correction, if your output method doesn't support scaling this can slow things down!");

    // A setting made of two parts split at a space, each part being a property of an inner
    // section. "hq2x forced" gives type "hq2x" and force "forced"; "hq2x" alone leaves force at
    // its empty default.
    Prop_multival* Pmulti = secprop->Add_multi("scaler", Changeable::Always, " ");
    Pmulti->Set_help(
        "Scaler used to enlarge/enhance low resolution modes. If 'forced' is appended,\n"
        "then the scaler will be used even if the result might not be desired.\n"
        "To fit a scaler in the resolution used at full screen may require a border or side bars,\n"
        "to fill the screen entirely, depending on your hardware, a different scaler/fullresolution might work.");
    static const char* const scalers[] = {"none",        "normal2x",    "normal3x", "advmame2x", "advmame3x",
                                          "advinterp2x", "advinterp3x", "hq2x",     "hq3x",      "2xsai",
                                          "super2xsai",  "supereagle",  "tv2x",     "tv3x",      "rgb2x",
                                          "rgb3x",       "scan2x",      "scan3x",   nullptr};
    Prop_string* Pstring = Pmulti->GetSection()->Add_string("type", Changeable::Always, "normal2x");
    Pstring->Set_values(scalers);
    // The empty string is a listed value because leaving the word out is the normal case; without
    // it the part's own default would not be among its allowed values.
    static const char* const force[] = {"", "forced", nullptr};
    Pstring = Pmulti->GetSection()->Add_string("force", Changeable::Always, "");
    Pstring->Set_values(force);
    // Add_multi was given no default, only the separator. The defaults sit in the parts, so this
    // call has to come after both of them have been added.
    Pmulti->make_default_value();
}

// Besides the processor settings, this section carries init functions of units that have no
// settings of their own here: FPU, DMA, VGA and keyboard. They use its place in the build order,
// after the base section and before the sound devices, so moving the section moves them too.
static void AddCpuSection() {
    Section_prop* secprop = control->AddSection_prop("cpu", CPU_Init, true);
    secprop->AddInitFunction(FPU_Init);
    secprop->AddInitFunction(DMA_Init);
    secprop->AddInitFunction(VGA_Init);
    secprop->AddInitFunction(KEYBOARD_Init);

    static const char* const cores[] = {"auto", "dynamic", "normal", "simple", nullptr};
    Prop_string* Pstring = secprop->Add_string("core", Changeable::WhenIdle, "auto");
    Pstring->Set_values(cores);
    Pstring->Set_help(
        "CPU Core used in emulation. auto will switch to dynamic if available and\n"
        "appropriate.");

    static const char* const cputypes[] = {"auto",         "386",          "386_slow", "486_slow",
                                           "pentium_slow", "386_prefetch", nullptr};
    Pstring = secprop->Add_string("cputype", Changeable::Always, "auto");
    Pstring->Set_values(cputypes);
    Pstring->Set_help("CPU Type used in emulation. auto is the fastest choice.");

    // Unlike "scaler", the second part takes whatever follows the first word. "fixed 4000" gives
    // type "fixed" and parameters "4000", and further words stay together in parameters.
    Prop_multival_remain* Pmulti_remain = secprop->Add_multiremain("cycles", Changeable::Always, " ");
    Pmulti_remain->Set_help(
        "Number of instructions Karvel tries to emulate each millisecond.\n"
        "Setting this value too high results in sound dropouts and lags.\n"
        "Cycles can be set in 3 ways:\n"
        "  'auto'          tries to guess what a game needs.\n"
        "                  It usually works, but can fail for certain games.\n"
        "  'fixed #number' will set a fixed number of cycles. This is what you usually\n"
        "                  need if 'auto' fails (Example: fixed 4000).\n"
        "  'max'           will allocate as much cycles as your computer is able to\n"
        "                  handle.");
    // The last entry is a conversion pattern for an unsigned number, not a word to type. It stands
    // beside the three words so that a bare number can be given as the type.
    static const char* const cyclest[] = {"auto", "fixed", "max", "%u", nullptr};
    Pstring = Pmulti_remain->GetSection()->Add_string("type", Changeable::Always, "auto");
    Pstring->Set_values(cyclest);
    // Has no value list, since the text depends on the type chosen; whoever reads it must parse it
    // and cope with an empty string, which is the default.
    Pmulti_remain->GetSection()->Add_string("parameters", Changeable::Always, "");
    Pmulti_remain->make_default_value();

    // The default steps are not symmetric: 10 up against 20 down, so one press each way does not
    // return to the starting speed.
    Prop_int* Pint = secprop->Add_int("cycleup", Changeable::Always, 10);
    Pint->SetMinMax(1, 1000000);
    Pint->Set_help("Amount of cycles to decrease/increase with keycombos.(CTRL-F11/CTRL-F12)");

    // By the rule in the help text, the default of 20 takes 20 percent off, from 3000 cycles to
    // 2400, while a setting of 500 would take off 500 cycles. The upper bound is high so that such
    // absolute steps can be large.
    Pint = secprop->Add_int("cycledown", Changeable::Always, 20);
    Pint->SetMinMax(1, 1000000);
    Pint->Set_help("Setting it lower than 100 will be a percentage.");
}

static void AddMixerSection() {
    Section_prop* secprop = control->AddSection_prop("mixer", MIXER_Init, false);

    Prop_bool* Pbool = secprop->Add_bool("nosound", Changeable::OnlyAtStart, false);
    Pbool->Set_help("Enable silent mode, sound is still emulated though.");

    Prop_int* Pint = secprop->Add_int("rate", Changeable::OnlyAtStart, 44100);
    Pint->Set_values(kSampleRates);
    Pint->Set_help(
        "Mixer sample rate, setting any device's rate higher than this will probably lower their sound quality.");

    // The entries are powers of two from 256 to 8192. They count samples, not milliseconds: at
    // 44100 Hz, 1024 samples last about 23 ms and 8192 about 186 ms.
    static const char* const blocksizes[] = {"1024", "2048", "4096", "8192", "512", "256", nullptr};
    Pint = secprop->Add_int("blocksize", Changeable::OnlyAtStart, 1024);
    Pint->Set_values(blocksizes);
    Pint->Set_help("Mixer block size, larger blocks might help sound stuttering but sound will also be more lagged.");

    // Given in milliseconds, unlike blocksize. With the defaults, 25 ms at 44100 Hz is about 1100
    // samples on top of the 1024 of a block, roughly 48 ms together.
    Pint = secprop->Add_int("prebuffer", Changeable::OnlyAtStart, 25);
    Pint->SetMinMax(0, 100);
    Pint->Set_help("How many milliseconds of data to keep on top of the blocksize.");
}

static void AddMidiSection() {
    Section_prop* secprop = control->AddSection_prop("midi", MIDI_Init, true);
    // Added after MIDI_Init, so the MIDI output is set up before the MPU-401 that sends its data
    // there.
    secprop->AddInitFunction(MPU401_Init, true);

    static const char* const mputypes[] = {"intelligent", "uart", "none", nullptr};
    Prop_string* Pstring = secprop->Add_string("mpu401", Changeable::WhenIdle, "intelligent");
    Pstring->Set_values(mputypes);
    Pstring->Set_help("Type of MPU-401 to emulate.");

    // The list is the same on every host, so a configuration naming another platform's driver
    // still passes the value check. Whether the named driver exists here has to be decided when
    // the device is opened.
    static const char* const devices[] = {"default", "win32", "alsa", "oss", "coreaudio", "coremidi", "none", nullptr};
    Pstring = secprop->Add_string("mididevice", Changeable::WhenIdle, "default");
    Pstring->Set_values(devices);
    Pstring->Set_help("Device that will receive the MIDI data from MPU-401.");

    // Free text without a value list, because its meaning depends on the driver chosen in
    // "mididevice".
    Pstring = secprop->Add_string("midiconfig", Changeable::WhenIdle, "");
    Pstring->Set_help(
        "Special configuration options for the device driver. This is usually the id or part of the name of the "
        "device you want to use\n"
        "(find the id/name with mixer/listmidi).\n"
        "Or in the case of coreaudio, you can specify a soundfont here.\n"
        "When using a Roland MT-32 rev. 0 as midi output device, some games may require a delay in order to "
        "prevent 'buffer overflow' issues.\n"
        "In that case, add 'delaysysex', for example: midiconfig=2 delaysysex\n"
        "See the README/Manual for more details.");
}

static void AddSblasterSection() {
    Section_prop* secprop = control->AddSection_prop("sblaster", SBLASTER_Init, true);

    static const char* const sbtypes[] = {"sb1", "sb2", "sbpro1", "sbpro2", "sb16", "gb", "none", nullptr};
    Prop_string* Pstring = secprop->Add_string("sbtype", Changeable::WhenIdle, "sb16");
    Pstring->Set_values(sbtypes);
    Pstring->Set_help("Type of Soundblaster to emulate. gb is Gameblaster.");

    // Written in hexadecimal without a prefix, as the user types them: "220" is the port 0x220 of
    // the default below, not decimal 220.
    static const char* const ios[] = {"220", "240", "260", "280", "2a0", "2c0", "2e0", "300", nullptr};
    Prop_hex* Phex = secprop->Add_hex("sbbase", Changeable::WhenIdle, 0x220);
    Phex->Set_values(ios);
    Phex->Set_help("The IO address of the soundblaster.");

    static const char* const irqssb[] = {"7", "5", "3", "9", "10", "11", "12", nullptr};
    Prop_int* Pint = secprop->Add_int("irq", Changeable::WhenIdle, 7);
    Pint->Set_values(irqssb);
    Pint->Set_help("The IRQ number of the soundblaster.");

    // Serves both "dma" and "hdma", so the list cannot keep 8-bit channels out of the high setting
    // or 16-bit ones out of the low one. The defaults are 1 for low and 5 for high.
    static const char* const dmassb[] = {"1", "5", "0", "3", "6", "7", nullptr};
    Pint = secprop->Add_int("dma", Changeable::WhenIdle, 1);
    Pint->Set_values(dmassb);
    Pint->Set_help("The DMA number of the soundblaster.");

    Pint = secprop->Add_int("hdma", Changeable::WhenIdle, 5);
    Pint->Set_values(dmassb);
    Pint->Set_help("The High DMA number of the soundblaster.");

    Prop_bool* Pbool = secprop->Add_bool("sbmixer", Changeable::WhenIdle, true);
    Pbool->Set_help("Allow the soundblaster mixer to modify the Karvel mixer.");

    static const char* const oplmodes[] = {"auto", "cms", "opl2", "dualopl2", "opl3", "opl3gold", "none", nullptr};
    Pstring = secprop->Add_string("oplmode", Changeable::WhenIdle, "auto");
    Pstring->Set_values(oplmodes);
    Pstring->Set_help(
        "Type of OPL emulation. On 'auto' the mode is determined by sblaster type. All OPL modes are "
        "Adlib-compatible, except for 'cms'.");

    static const char* const oplemus[] = {"default", "compat", "fast", "mame", nullptr};
    Pstring = secprop->Add_string("oplemu", Changeable::WhenIdle, "default");
    Pstring->Set_values(oplemus);
    Pstring->Set_help("Provider for the OPL emulation. compat might provide better quality (see oplrate as well).");

    // Holds the same eight rates as kSampleRates in another order, but is a separate list: a rate
    // added there does not appear here. Both contain 49716, so the mixer can be set to match the
    // OPL rate the help recommends.
    static const char* const oplrates[] = {"44100", "49716", "48000", "32000", "22050",
                                           "16000", "11025", "8000",  nullptr};
    Pint = secprop->Add_int("oplrate", Changeable::WhenIdle, 44100);
    Pint->Set_values(oplrates);
    Pint->Set_help(
        "Sample rate of OPL music emulation. Use 49716 for highest quality (set the mixer rate accordingly).");
}

// The default port, IRQ and DMA channel (0x240, 5, 3) differ from those of the Sound Blaster
// (0x220, 7, 1 and 5), so setting "gus" to true alone does not make the two cards collide.
static void AddGusSection() {
    Section_prop* secprop = control->AddSection_prop("gus", GUS_Init, true);

    Prop_bool* Pbool = secprop->Add_bool("gus", Changeable::WhenIdle, false);
    Pbool->Set_help("Enable the Gravis Ultrasound emulation.");

    static const char* const iosgus[] = {"240", "220", "260", "280", "2a0", "2c0", "2e0", "300", nullptr};
    Prop_hex* Phex = secprop->Add_hex("gusbase", Changeable::WhenIdle, 0x240);
    Phex->Set_values(iosgus);
    Phex->Set_help("The IO base address of the Gravis Ultrasound.");

    static const char* const irqsgus[] = {"5", "3", "7", "9", "10", "11", "12", nullptr};
    Prop_int* Pint = secprop->Add_int("gusirq", Changeable::WhenIdle, 5);
    Pint->Set_values(irqsgus);
    Pint->Set_help("The IRQ number of the Gravis Ultrasound.");

    static const char* const dmasgus[] = {"3", "0", "1", "5", "6", "7", nullptr};
    Pint = secprop->Add_int("gusdma", Changeable::WhenIdle, 3);
    Pint->Set_values(dmasgus);
    Pint->Set_help("The DMA channel of the Gravis Ultrasound.");

    // A path inside the guest, kept as a plain string, whereas the host paths "language" and
    // "captures" use Add_path. The doubled backslash is C++ escaping; the value is C:\ULTRASND.
    Prop_string* Pstring = secprop->Add_string("ultradir", Changeable::WhenIdle, "C:\\ULTRASND");
    Pstring->Set_help(
        "Path to Ultrasound directory. In this directory\n"
        "there should be a MIDI directory that contains\n"
        "the patch files for GUS playback. Patch sets used\n"
        "with Timidity should work fine.");
}

// Three devices share this section. Their init functions are added between the settings, which is
// harmless: nothing runs during registration, so each function finds the complete section when it
// is called, including settings added after it.
static void AddSpeakerSection() {
    Section_prop* secprop = control->AddSection_prop("speaker", PCSPEAKER_Init, true);

    Prop_bool* Pbool = secprop->Add_bool("pcspeaker", Changeable::WhenIdle, true);
    Pbool->Set_help("Enable PC-Speaker emulation.");

    Prop_int* Pint = secprop->Add_int("pcrate", Changeable::WhenIdle, 44100);
    Pint->Set_values(kSampleRates);
    Pint->Set_help("Sample rate of the PC-Speaker sound generation.");

    secprop->AddInitFunction(TANDYSOUND_Init, true);
    // "auto" depends on the machine type, which KARVEL_RealInit has fixed by the time
    // TANDYSOUND_Init runs because the base section is built first.
    static const char* const tandys[] = {"auto", "on", "off", nullptr};
    Prop_string* Pstring = secprop->Add_string("tandy", Changeable::WhenIdle, "auto");
    Pstring->Set_values(tandys);
    Pstring->Set_help(
        "Enable Tandy Sound System emulation. For 'auto', emulation is present only if machine is set to 'tandy'.");

    Pint = secprop->Add_int("tandyrate", Changeable::WhenIdle, 44100);
    Pint->Set_values(kSampleRates);
    Pint->Set_help("Sample rate of the Tandy 3-Voice generation.");

    secprop->AddInitFunction(DISNEY_Init, true);
    Pbool = secprop->Add_bool("disney", Changeable::WhenIdle, true);
    Pbool->Set_help("Enable Disney Sound Source emulation. (Covox Voice Master and Speech Thing compatible).");
}

// The BIOS, INT 10h and mouse init functions have no settings here; the section serves as their
// place in the build order, after the video and sound hardware and before DOS. Taking the section
// out together with the joystick would take them out as well.
static void AddJoystickSection() {
    Section_prop* secprop = control->AddSection_prop("joystick", BIOS_Init, false);
    secprop->AddInitFunction(INT10_Init);
    secprop->AddInitFunction(MOUSE_Init);
    secprop->AddInitFunction(JOYSTICK_Init, true);

    static const char* const joytypes[] = {"auto", "2axis", "4axis", "4axis_2", "fcs", "ch", "none", nullptr};
    Prop_string* Pstring = secprop->Add_string("joysticktype", Changeable::WhenIdle, "auto");
    Pstring->Set_values(joytypes);
    Pstring->Set_help(
        "Type of joystick to emulate: auto (default),\n"
        "none (disables joystick emulation),\n"
        "2axis (supports two joysticks),\n"
        "4axis (supports one joystick, first joystick used),\n"
        "4axis_2 (supports one joystick, second joystick used),\n"
        "fcs (Thrustmaster), ch (CH Flightstick).\n"
        "auto chooses emulation depending on real joystick(s).\n"
        "(Remember to reset Karvel's mapperfile if you saved it earlier)");

    Prop_bool* Pbool = secprop->Add_bool("timed", Changeable::WhenIdle, true);
    Pbool->Set_help("enable timed intervals for axis. Experiment with this option, if your joystick drifts (away).");

    Pbool = secprop->Add_bool("autofire", Changeable::WhenIdle, false);
    Pbool->Set_help("continuously fires as long as you keep the button pressed.");

    Pbool = secprop->Add_bool("swap34", Changeable::WhenIdle, false);
    Pbool->Set_help("swap the 3rd and the 4th axis. Can be useful for certain joysticks.");

    Pbool = secprop->Add_bool("buttonwrap", Changeable::WhenIdle, false);
    Pbool->Set_help("enable button wrapping at the number of emulated buttons.");

    Pbool = secprop->Add_bool("circularinput", Changeable::WhenIdle, false);
    Pbool->Set_help(
        "enable translation of circular input to square output.\n"
        "Try enabling this if your left analog stick can only move in a circle.");

    Prop_int* Pint = secprop->Add_int("deadzone", Changeable::WhenIdle, 10);
    Pint->SetMinMax(0, 100);
    Pint->Set_help("the percentage of motion to ignore. 100 turns the stick into a digital one.");
}

// Adds one port setting: a type word and the free text after it. "modem listenport:5000" gives
// type "modem" and parameters "listenport:5000". deftype should be one of the listed types, since
// it becomes the default of a property restricted to them.
static void AddSerialPort(Section_prop* secprop, const char* name, const char* deftype, const char* help) {
    // Static, so the four calls share one array and its pointers stay valid after the function
    // returns, whatever the properties keep of them.
    static const char* const serials[] = {"dummy", "disabled", "modem", "nullmodem", "directserial", nullptr};
    Prop_multival_remain* Pmulti_remain = secprop->Add_multiremain(name, Changeable::WhenIdle, " ");
    Prop_string* Pstring = Pmulti_remain->GetSection()->Add_string("type", Changeable::WhenIdle, deftype);
    Pstring->Set_values(serials);
    Pmulti_remain->GetSection()->Add_string("parameters", Changeable::WhenIdle, "");
    Pmulti_remain->make_default_value();
    Pmulti_remain->Set_help(help);
}

static void AddSerialSection() {
    Section_prop* secprop = control->AddSection_prop("serial", SERIAL_Init, true);
    AddSerialPort(secprop, "serial1", "dummy",
                  "set type of device connected to com port.\n"
                  "Can be disabled, dummy, modem, nullmodem, directserial.\n"
                  "Additional parameters must be in the same line in the form of\n"
                  "parameter:value. Parameter for all types is irq (optional).\n"
                  "for directserial: realport (required), rxdelay (optional).\n"
                  "                 (realport:COM1 realport:ttyS0).\n"
                  "for modem: listenport (optional).\n"
                  "for nullmodem: server, rxdelay, txdelay, telnet, usedtr,\n"
                  "               transparent, port, inhsocket (all optional).\n"
                  "Example: serial1=modem listenport:5000");
    // Only serial1 carries the full help text, so a new type or parameter has to be described
    // there. The first two ports default to "dummy", the last two to "disabled".
    AddSerialPort(secprop, "serial2", "dummy", "see serial1");
    AddSerialPort(secprop, "serial3", "disabled", "see serial1");
    AddSerialPort(secprop, "serial4", "disabled", "see serial1");
}

// Comes after the hardware and BIOS sections, so DOS starts on a machine whose devices are in
// place. Within the section DOS_Init is first, then extended and expanded memory, the keyboard
// layout, and the CD-ROM and drive units.
static void AddDosSection() {
    Section_prop* secprop = control->AddSection_prop("dos", DOS_Init, false);

    secprop->AddInitFunction(XMS_Init, true);
    Prop_bool* Pbool = secprop->Add_bool("xms", Changeable::WhenIdle, true);
    Pbool->Set_help("Enable XMS support.");

    secprop->AddInitFunction(EMS_Init, true);
    // "true" and "false" are strings here, not a boolean as with "xms", because two further
    // choices exist. Code reading the setting has to compare text and handle all four values.
    static const char* const ems_settings[] = {"true", "emsboard", "emm386", "false", nullptr};
    Prop_string* Pstring = secprop->Add_string("ems", Changeable::WhenIdle, "true");
    Pstring->Set_values(ems_settings);
    Pstring->Set_help(
        "Enable EMS support. The default (=true) provides the best\n"
        "compatibility but certain applications may run better with\n"
        "other choices, or require EMS support to be disabled (=false)\n"
        "to work at all.");

    // No init function is added for this setting; it has to be read by one that belongs to another
    // entry of the section.
    Pbool = secprop->Add_bool("umb", Changeable::WhenIdle, true);
    Pbool->Set_help("Enable UMB support.");

    secprop->AddInitFunction(DOS_KeyboardLayout_Init, true);
    Pstring = secprop->Add_string("keyboardlayout", Changeable::WhenIdle, "auto");
    Pstring->Set_help("Language code of the keyboard layout (or none).");

    secprop->AddInitFunction(MSCDEX_Init);
    secprop->AddInitFunction(DRIVES_Init);
    secprop->AddInitFunction(CDROM_Image_Init);
}

// Needs control to exist already, as it is used without a check. The order of the calls is the
// build order of the machine, so a new section belongs after those whose units it relies on.
void KARVEL_Init() {
    AUTOEXEC_Forget();
    AddKarvelSection();
    AddRenderSection();
    AddCpuSection();
    AddMixerSection();
    AddMidiSection();
    AddSblasterSection();
    AddGusSection();
    AddSpeakerSection();
    AddJoystickSection();
    AddSerialSection();
    AddDosSection();
    // A section of plain lines rather than name=value settings. Being last, AUTOEXEC_Init follows
    // the DOS section and its drive units, which the MOUNT lines kept here depend on.
    control->AddSection_line("autoexec", AUTOEXEC_Init);

    // These texts are added during registration, before KARVEL_RealInit calls MSG_Init, so the
    // built-in wording is already present when the messages are set up.
    MSG_Add("AUTOEXEC_CONFIGFILE_HELP",
            "Lines in this section will be run at startup.\n"
            "You can put your MOUNT lines here.\n");
    // Used as a format string: the text must keep exactly one %s, and any replacement for it needs
    // the same, or the argument supplied no longer fits.
    MSG_Add("CONFIGFILE_INTRO",
            "# This is the configuration file for Karvel %s. (Please use the latest version of Karvel)\n"
            "# Lines starting with a # are comment lines and are ignored by Karvel.\n"
            "# They are used to (briefly) document the effect of each option.\n");
    MSG_Add("CONFIG_SUGGESTED_VALUES", "Possible values");

    // Only records the shell as what to start; it does not run until the sections registered above
    // have been initialised.
    control->SetStartUp(SHELL_Init);
}
