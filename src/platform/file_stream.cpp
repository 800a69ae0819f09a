// File streams over the frontend's virtual file system when it gave one, else over stdio: open,
// read, write, seek, size, and a whole file read at once.
#include "platform/file_stream.h"

#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// The frontend's interface, when it gave one; each stream keeps the one it was opened with.
const struct retro_vfs_interface* stream_vfs = nullptr;

// Inclusive: a file of exactly this size is still read, and the NUL added after it fits a 32-bit
// size_t too.
const int64_t kReadFileLimit = INT64_C(0x7fffffff);

// "wb" and "w+b" truncate, so keeping the contents needs "r+b", which in turn fails when the file
// does not exist. Null when neither the read nor the write bit is set.
const char* stdio_mode(unsigned mode) {
    const bool keep = (mode & RETRO_VFS_FILE_ACCESS_UPDATE_EXISTING) != 0;
    switch (mode & RETRO_VFS_FILE_ACCESS_READ_WRITE) {
        case RETRO_VFS_FILE_ACCESS_READ: return "rb";
        case RETRO_VFS_FILE_ACCESS_WRITE: return keep ? "r+b" : "wb";
        case RETRO_VFS_FILE_ACCESS_READ_WRITE: return keep ? "r+b" : "w+b";
        default: return nullptr;
    }
}

}  // namespace

// After a successful open exactly one of handle and file is set, and vfs tells which: non-null
// means handle.
struct RFILE {
    const struct retro_vfs_interface* vfs;
    struct retro_vfs_file_handle* handle;  // VFS side
    FILE* file;                            // stdio side
};

// Affects only streams opened later. The interface is kept by pointer, so it must outlive the
// streams that use it.
void filestream_vfs_init(const struct retro_vfs_interface_info* vfs_info) {
    stream_vfs = vfs_info ? vfs_info->iface : nullptr;
}

// When the frontend gave a file system, its refusal is final; there is no second try through
// stdio.
RFILE* filestream_open(const char* path, unsigned mode, unsigned hints) {
    if (!path) return nullptr;
    RFILE* stream = new (std::nothrow) RFILE{stream_vfs, nullptr, nullptr};
    if (!stream) return nullptr;
    if (stream->vfs) {
        stream->handle = stream->vfs->open(path, mode, hints);
        if (stream->handle) return stream;
    } else if (const char* text = stdio_mode(mode)) {
        stream->file = std::fopen(path, text);
        if (stream->file) return stream;
    }
    delete stream;
    return nullptr;
}

int64_t filestream_read(RFILE* stream, void* data, int64_t len) {
    if (!stream || len < 0 || (!data && len)) return -1;
    if (stream->vfs) return stream->vfs->read(stream->handle, data, static_cast<uint64_t>(len));
    const size_t got = std::fread(data, 1, static_cast<size_t>(len), stream->file);
    // An error after some bytes arrived still returns those bytes. A count below len, 0 included,
    // can mean the end of the file.
    if (got == 0 && len > 0 && std::ferror(stream->file)) return -1;
    return static_cast<int64_t>(got);
}

int64_t filestream_write(RFILE* stream, const void* data, int64_t len) {
    if (!stream || len < 0 || (!data && len)) return -1;
    if (stream->vfs) return stream->vfs->write(stream->handle, data, static_cast<uint64_t>(len));
    const size_t put = std::fwrite(data, 1, static_cast<size_t>(len), stream->file);
    // Stricter than reading: a partial write with an error is reported as -1, not as a count.
    if (put != static_cast<size_t>(len) && std::ferror(stream->file)) return -1;
    return static_cast<int64_t>(put);
}

int64_t filestream_seek(RFILE* stream, int64_t offset, int whence) {
    if (!stream) return -1;
    if (stream->vfs) {
        if (stream->vfs->seek(stream->handle, offset, whence) < 0) return -1;
        // The position is asked for separately, so the result does not depend on what a successful
        // seek returns.
        return stream->vfs->tell(stream->handle);
    }
    int origin;
    switch (whence) {
        case RETRO_VFS_SEEK_POSITION_START: origin = SEEK_SET; break;
        case RETRO_VFS_SEEK_POSITION_CURRENT: origin = SEEK_CUR; break;
        case RETRO_VFS_SEEK_POSITION_END: origin = SEEK_END; break;
        default: return -1;
    }
    if (fseeko(stream->file, static_cast<off_t>(offset), origin) != 0) return -1;
    return static_cast<int64_t>(ftello(stream->file));
}

int64_t filestream_tell(RFILE* stream) {
    if (!stream) return -1;
    if (stream->vfs) return stream->vfs->tell(stream->handle);
    return static_cast<int64_t>(ftello(stream->file));
}

int64_t filestream_get_size(RFILE* stream) {
    if (!stream) return -1;
    if (stream->vfs) return stream->vfs->size(stream->handle);
    // Bytes still in the stdio buffer are unknown to fstat; without the flush a file just written
    // would look too short.
    std::fflush(stream->file);
    struct stat st;
    if (fstat(fileno(stream->file), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

int filestream_flush(RFILE* stream) {
    if (!stream) return -1;
    if (stream->vfs) return stream->vfs->flush(stream->handle);
    return std::fflush(stream->file) == 0 ? 0 : -1;
}

// The stream is freed even when closing reports a failure, so the pointer must not be used again
// either way.
int filestream_close(RFILE* stream) {
    if (!stream) return 0;
    int result;
    if (stream->vfs)
        result = stream->vfs->close(stream->handle);
    else
        result = std::fclose(stream->file) == 0 ? 0 : -1;
    delete stream;
    return result;
}

// True means that the file can be opened for reading, so one without read permission counts as
// absent.
bool filestream_exists(const char* path) {
    if (!path || !*path) return false;
    RFILE* stream = filestream_open(path, RETRO_VFS_FILE_ACCESS_READ, RETRO_VFS_FILE_ACCESS_HINT_NONE);
    if (!stream) return false;
    filestream_close(stream);
    return true;
}

int64_t filestream_read_file(const char* path, void** buf, int64_t* len) {
    // The outputs are cleared first, so each early return below already leaves them in their
    // failure state.
    if (buf) *buf = nullptr;
    if (len) *len = 0;
    if (!buf) return 0;
    RFILE* stream = filestream_open(path, RETRO_VFS_FILE_ACCESS_READ, RETRO_VFS_FILE_ACCESS_HINT_NONE);
    if (!stream) return 0;
    const int64_t size = filestream_get_size(stream);
    // The limit keeps the size within a size_t on 32-bit hosts.
    if (size < 0 || size > kReadFileLimit) {
        filestream_close(stream);
        return 0;
    }
    // The extra byte holds the NUL and gives an empty file a real buffer, so it succeeds with
    // length 0.
    char* data = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (!data) {
        filestream_close(stream);
        return 0;
    }
    const int64_t got = size ? filestream_read(stream, data, size) : 0;
    filestream_close(stream);
    // One read must deliver the whole file; a short count is a failure and no partial data is
    // handed out.
    if (got != size) {
        std::free(data);
        return 0;
    }
    data[size] = '\0';
    *buf = data;
    // The length leaves out the added NUL.
    if (len) *len = size;
    return 1;
}
