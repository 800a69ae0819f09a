// A buffered FILE* whose reads, writes, seeks and close go to four functions of the caller,
// as BSD funopen makes one; here over glibc's fopencookie where funopen is missing.
#pragma once

#include <cstdint>
#include <cstdio>

using vfs_file_read_fn = int (*)(void* cookie, char* buffer, int count);  // count or -1
using vfs_file_write_fn = int (*)(void* cookie, const char* buffer, int count);
using vfs_file_seek_fn = int64_t (*)(void* cookie, int64_t offset, int whence);  // position or -1
using vfs_file_close_fn = int (*)(void* cookie);

// Any function may be null (that operation then fails). Null when no stream can be made;
// close_fn is called by fclose, not when the stream could not be made.
FILE* vfs_funopen(void* cookie, vfs_file_read_fn read_fn, vfs_file_write_fn write_fn, vfs_file_seek_fn seek_fn,
                  vfs_file_close_fn close_fn);
