// Content mounting and the frontend's disk control.
#pragma once

#include <cstdint>

#include "platform/virezedo.h"

constexpr uint32_t DISK_MAX_IMAGES = 16;
constexpr uint32_t DISK_PATH_SIZE = 4096;

extern char disk_array[DISK_MAX_IMAGES][DISK_PATH_SIZE];
extern uint32_t disk_count;
extern char disk_load_image[DISK_PATH_SIZE];

bool mount_disk_image(const char* path, bool silent);
// A machine built again after a reset: the image in the drive is mounted in it again.
void remount_disk_image();
// Writes to the machine's console device, whatever the running program did with its output.
void write_out_buffer(const char* format, ...);
bool mount_overlay_filesystem(char drive, const char* path);
// The callbacks offered to the frontend, or null while there are none.
const retro_disk_control_callback* disk_control_interface();
