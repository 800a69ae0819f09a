// Stand-ins for disk mounting until it is built. Each does the least the entry points rely on.
#include "frontend/virezedo.h"
#include "frontend/virezedo_disk.h"
#include "frontend/virezedo_mapper.h"
#include "frontend/virezedo_options.h"
#include "machine/cross.h"
#include "machine/setup.h"
#include "shell/shell.h"

// ---- Disk mounting ----

char disk_array[DISK_MAX_IMAGES][DISK_PATH_SIZE];
uint32_t disk_count = 0;
char disk_load_image[DISK_PATH_SIZE];

bool mount_disk_image(const char* path, bool silent) { return false; }

bool mount_overlay_filesystem(char drive, const char* path) {
    Cross::CreateDir(path);
    return MOUNT_Overlay(drive, path) == nullptr;
}

const retro_disk_control_callback* disk_control_interface() { return nullptr; }
