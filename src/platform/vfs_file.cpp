// A FILE* over four functions of the caller: fopencookie on glibc, funopen where the C library
// has it instead.
#include "platform/vfs_file.h"

#include <climits>
#include <new>

#if defined(__GLIBC__)
#include <sys/types.h>
#endif

namespace {

// Bundles the caller's cookie with its functions for as long as the stream exists. vfs_funopen
// allocates it, the C library hands it back as c on each operation, and cookie_close deletes it.
struct CookieStream {
    void* cookie;
    vfs_file_read_fn read_fn;
    vfs_file_write_fn write_fn;
    vfs_file_seek_fn seek_fn;
    vfs_file_close_fn close_fn;
};

int cookie_close(void* c) {
    CookieStream* s = static_cast<CookieStream*>(c);
    // A null close_fn counts as success. The delete has to follow this call, since the cookie is
    // read out of s.
    const int result = s->close_fn ? s->close_fn(s->cookie) : 0;
    delete s;
    return result;
}

#if defined(__GLIBC__)

// The stream functions take int counts; larger requests are cut, stdio asks again.
int clamp_count(size_t size) { return size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size); }

ssize_t cookie_read(void* c, char* buffer, size_t size) {
    CookieStream* s = static_cast<CookieStream*>(c);
    if (!s->read_fn) return -1;
    return s->read_fn(s->cookie, buffer, clamp_count(size));
}

ssize_t cookie_write(void* c, const char* buffer, size_t size) {
    CookieStream* s = static_cast<CookieStream*>(c);
    if (!s->write_fn) return 0;
    const int put = s->write_fn(s->cookie, buffer, clamp_count(size));
    return put < 0 ? 0 : put;  // glibc treats 0 as a write error
}

// fopencookie wants 0 or -1 and the new position written back through offset, whereas seek_fn
// returns the position itself.
int cookie_seek(void* c, off64_t* offset, int whence) {
    CookieStream* s = static_cast<CookieStream*>(c);
    if (!s->seek_fn) return -1;
    const int64_t position = s->seek_fn(s->cookie, static_cast<int64_t>(*offset), whence);
    if (position < 0) return -1;
    *offset = static_cast<off64_t>(position);
    return 0;
}

FILE* open_cookie_stream(CookieStream* s) {
    cookie_io_functions_t functions;
    functions.read = cookie_read;
    functions.write = cookie_write;
    functions.seek = cookie_seek;
    functions.close = cookie_close;
    // Both functions give "r+", a lone read_fn "r", anything else "w". With neither set the stream
    // still opens, and its writes then fail in cookie_write.
    const char* mode = s->read_fn ? (s->write_fn ? "r+" : "r") : "w";
    return fopencookie(s, mode, functions);
}

#else  // BSD-derived C libraries have funopen, with an fpos_t (off_t) seek.

int cookie_read(void* c, char* buffer, int count) {
    CookieStream* s = static_cast<CookieStream*>(c);
    return s->read_fn ? s->read_fn(s->cookie, buffer, count) : -1;
}

int cookie_write(void* c, const char* buffer, int count) {
    CookieStream* s = static_cast<CookieStream*>(c);
    return s->write_fn ? s->write_fn(s->cookie, buffer, count) : -1;
}

fpos_t cookie_seek(void* c, fpos_t offset, int whence) {
    CookieStream* s = static_cast<CookieStream*>(c);
    if (!s->seek_fn) return -1;
    return static_cast<fpos_t>(s->seek_fn(s->cookie, static_cast<int64_t>(offset), whence));
}

// funopen takes a null function to mean the direction is unsupported. The wrappers are passed
// non-null, so the stream opens for both directions and a missing function shows up as -1 when
// used.
FILE* open_cookie_stream(CookieStream* s) { return funopen(s, cookie_read, cookie_write, cookie_seek, cookie_close); }

#endif

}  // namespace

FILE* vfs_funopen(void* cookie, vfs_file_read_fn read_fn, vfs_file_write_fn write_fn, vfs_file_seek_fn seek_fn,
                  vfs_file_close_fn close_fn) {
    CookieStream* s = new (std::nothrow) CookieStream{cookie, read_fn, write_fn, seek_fn, close_fn};
    if (!s) return nullptr;
    FILE* file = open_cookie_stream(s);
    // No stream means cookie_close will not run, so s is freed here and the cookie stays with the
    // caller.
    if (!file) delete s;
    return file;
}
