// A version-3 frontend file system over POSIX calls, offered to the core with --vfs.
#pragma once

#include "platform/virezedo.h"

struct retro_vfs_interface* posix_vfs_interface();
