// Stand-ins for the input mapper, the on-screen keyboard, the core options and disk mounting
// until they are built. Each does the least the entry points rely on.
#include "frontend/virezedo.h"
#include "frontend/virezedo_disk.h"
#include "frontend/virezedo_mapper.h"
#include "frontend/virezedo_options.h"
#include "frontend/vkbd.h"
#include "machine/setup.h"

// ---- Input mapper ----

bool connected[MAPPER_MAX_PORTS];
bool gamepad[MAPPER_MAX_PORTS];

void MAPPER_AddHandler(MAPPER_Handler handler, MapKeys key, uint32_t mods, const char* eventname,
                       const char* buttonname) {}

// The game port follows the connected pads; the rest of the mapping comes with the mapper.
void MAPPER_Init() {
    const char* type = "none";
    if (connected[0] && connected[1])
        type = "2axis";
    else if (connected[0])
        type = "4axis";
    else if (connected[1])
        type = "4axis_2";
    update_karvel_variable(false, "joystick", "joysticktype", type);
}

void MAPPER_Run(bool pressed) {
    if (poll_cb) poll_cb();
}

// ---- On-screen keyboard ----

void VKBD_Present(uint32_t* buffer, bool newPicture, uint32_t width, uint32_t height, uint32_t pitch) {
    if (video_cb) video_cb(newPicture ? buffer : nullptr, width, height, pitch);
}

// ---- Core options ----

bool midi_enable = false;
bool mount_overlay = true;
bool disney_init = false;

bool register_core_options() { return true; }

void check_variables() {}

void core_autoexec() {}

bool compare_karvel_variable(const std::string& section, const std::string& property, const std::string& value) {
    if (!karvel_config_alive()) return false;
    Section* sec = control->GetSection(section);
    return sec && sec->GetPropValue(property) == value;
}

bool update_karvel_variable(bool setOnly, const std::string& section, const std::string& property,
                            const std::string& value) {
    // Before the machine's configuration exists, or after it is gone, there is nothing to change.
    if (!karvel_config_alive()) return false;
    if (karvel_initialiazed && compare_karvel_variable(section, property, value)) return false;
    Section* sec = control->GetSection(section);
    bool result = false;
    if (sec) {
        if (!setOnly) sec->ExecuteDestroy(false);
        result = sec->HandleInputline(property + "=" + value);
        if (!setOnly) sec->ExecuteInit(false);
    }
    log_cb(RETRO_LOG_INFO, "[karvel] variable %s::%s updated\n", section.c_str(), property.c_str());
    return result;
}

// ---- Disk mounting ----

char disk_array[DISK_MAX_IMAGES][DISK_PATH_SIZE];
uint32_t disk_count = 0;
char disk_load_image[DISK_PATH_SIZE];

bool mount_disk_image(const char* path, bool silent) { return false; }

bool mount_overlay_filesystem(char drive, const char* path) { return false; }

const retro_disk_control_callback* disk_control_interface() { return nullptr; }
