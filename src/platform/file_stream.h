// File streams: the frontend's virtual file system when it gave one (filestream_vfs_init),
// else the platform's stdio. Used for disc images and audio track files.
#pragma once

#include <cstdint>

#include "platform/virezedo.h"

struct RFILE;

// Takes the frontend's file system (iface may be null: back to stdio). Version 1 suffices.
void filestream_vfs_init(const struct retro_vfs_interface_info* vfs_info);

// mode: RETRO_VFS_FILE_ACCESS_* bits; hints: RETRO_VFS_FILE_ACCESS_HINT_*. Null on failure.
RFILE* filestream_open(const char* path, unsigned mode, unsigned hints);
// Byte counts, or -1 on failure.
int64_t filestream_read(RFILE* stream, void* data, int64_t len);
int64_t filestream_write(RFILE* stream, const void* data, int64_t len);
// whence: RETRO_VFS_SEEK_POSITION_*. The new position, or -1 on failure.
int64_t filestream_seek(RFILE* stream, int64_t offset, int whence);
int64_t filestream_tell(RFILE* stream);
int64_t filestream_get_size(RFILE* stream);
int filestream_flush(RFILE* stream);
// Closes and frees the stream (null is ignored); 0 on success.
int filestream_close(RFILE* stream);
bool filestream_exists(const char* path);
// Reads a whole file into a new malloc'd buffer (with a NUL after the data; free with free()).
// Non-zero on success; on failure *buf is null and *len 0.
int64_t filestream_read_file(const char* path, void** buf, int64_t* len);
