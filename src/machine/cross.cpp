// Host file access: stat, rename, mkdir and directory listing through the frontend's file system
// for its own paths (a FILE* over its handles), through POSIX for the rest; the configuration
// folder (the frontend's save directory) and "~" in paths.
#include "machine/cross.h"

#include <pwd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "platform/vfs_file.h"
#include "platform/virezedo.h"

// Sends each routed file call either to the frontend's callbacks in host_vfs or to POSIX, as
// host_is_vfs_path decides from the form of the path. fopen_wrap wraps a frontend handle in a
// FILE* whose reads, writes, seeks and close come back through the host_vfs_ callbacks, and
// host_vfs_files links the two so that host_ftruncate can find the handle. Directory listings
// share one static dir_struct, which open_directory fills, the read functions step through and
// close_directory empties. The Cross methods at the end build and expand host paths and do not use
// the routing.
static const mode_t kCrossDirMode = 0700;
// What a frontend file looks like to stat callers: rwxr-xr-x directories, rw-r--r-- files.
static const mode_t kVfsDirMode = S_IFDIR | 0755;
static const mode_t kVfsFileMode = S_IFREG | 0644;
static const char kPlatformConfigName[] = "Karvel-QEL.conf";
static const size_t kCrossFullPathSize = 1024;

// 32-bit glibc hosts: the plain listing and stat calls fail with EOVERFLOW on file systems
// with 64-bit inode numbers or directory offsets; the 64-bit forms never do.
#if defined(__GLIBC__)
using host_dirent = struct dirent64;
using host_stat_buf = struct stat64;
static host_dirent* next_entry(DIR* dir) { return readdir64(dir); }
static int stat_entry(const char* path, host_stat_buf* st) { return stat64(path, st); }
#else
using host_dirent = struct dirent;
using host_stat_buf = struct stat;
static host_dirent* next_entry(DIR* dir) { return readdir(dir); }
static int stat_entry(const char* path, host_stat_buf* st) { return stat(path, st); }
#endif

// Every stream opened on a frontend path and not yet closed, with its frontend handle.
static std::map<FILE*, retro_vfs_file_handle*>& host_vfs_files() {
    // Built on the first call, so it exists whenever a stream is opened. fopen_wrap adds an entry
    // and host_vfs_close removes it.
    static std::map<FILE*, retro_vfs_file_handle*> files;
    return files;
}

static bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool host_is_vfs_path(const char* path) {
    if (!host_vfs || !path || !is_ascii_alpha(path[0])) return false;
    size_t i = 1;
    while (is_ascii_alpha(path[i]) || is_ascii_digit(path[i]) || path[i] == '+' || path[i] == '-' || path[i] == '.')
        i++;
    return path[i] == ':' && path[i + 1] == '/' && path[i + 2] == '/';
}

// ---------------------------------------------------------------------------------------------
// Routed file functions

int host_stat(const char* path, struct stat* st) {
    if (!host_is_vfs_path(path)) return stat(path, st);
    // Interface version 3 reports a 32-bit size only.
    int32_t size = 0;
    // A missing stat callback gives flags 0 and is thus reported as a file that does not exist.
    const int flags = host_vfs->stat ? host_vfs->stat(path, &size) : 0;
    if (!(flags & RETRO_VFS_STAT_IS_VALID)) {
        errno = ENOENT;
        return -1;
    }
    memset(st, 0, sizeof(*st));
    st->st_mode = (flags & RETRO_VFS_STAT_IS_DIRECTORY) ? kVfsDirMode : kVfsFileMode;
    st->st_size = static_cast<off_t>(size);
    // The callback returns no times, so all three are the moment of this call; they cannot show
    // whether a file has changed.
    const time_t now = time(nullptr);
    st->st_atime = now;
    st->st_mtime = now;
    st->st_ctime = now;
    return 0;
}

int host_access(const char* path) {
    if (!host_is_vfs_path(path)) return access(path, F_OK);
    struct stat scratch;
    return host_stat(path, &scratch);
}

int host_mkdir(const char* path) {
    if (!host_is_vfs_path(path)) return mkdir(path, kCrossDirMode);
    const int result = host_vfs->mkdir ? host_vfs->mkdir(path) : -1;
    if (result == 0) return 0;
    // The frontend's -2 means that the directory already exists; EEXIST lets callers tell this
    // from other failures, as with POSIX mkdir.
    if (result == -2) errno = EEXIST;
    return -1;
}

// Serves both host_rmdir and host_unlink, because the frontend has one remove callback. Call it
// only after host_is_vfs_path was true, since host_vfs is not tested here.
static int vfs_remove(const char* path) { return (host_vfs->remove && host_vfs->remove(path) == 0) ? 0 : -1; }

int host_rmdir(const char* path) { return host_is_vfs_path(path) ? vfs_remove(path) : rmdir(path); }

int host_unlink(const char* path) { return host_is_vfs_path(path) ? vfs_remove(path) : unlink(path); }

int host_rename(const char* from, const char* to) {
    // One frontend path is enough to hand the pair to the frontend; POSIX rename gets only pairs
    // in which neither is one.
    if (host_is_vfs_path(from) || host_is_vfs_path(to)) {
        return (host_vfs->rename && host_vfs->rename(from, to) == 0) ? 0 : -1;
    }
    return rename(from, to);
}

int host_ftruncate(FILE* file, int32_t length) {
    auto found = host_vfs_files().find(file);
    if (found != host_vfs_files().end()) {
        // Sends buffered output to the handle before the cut; written afterwards, it could make
        // the file longer again.
        fflush(file);
        if (!host_vfs || !host_vfs->truncate) return -1;
        return host_vfs->truncate(found->second, static_cast<int64_t>(length)) == 0 ? 0 : -1;
    }
    return ftruncate(fileno(file), length);
}

// ---------------------------------------------------------------------------------------------
// Frontend streams

static int host_vfs_read(void* cookie, char* buffer, int count) {
    if (!host_vfs || !host_vfs->read) return -1;
    const int64_t got =
        host_vfs->read(static_cast<retro_vfs_file_handle*>(cookie), buffer, static_cast<uint64_t>(count));
    return got < 0 ? -1 : static_cast<int>(got);
}

static int host_vfs_write(void* cookie, const char* buffer, int count) {
    if (!host_vfs || !host_vfs->write) return -1;
    const int64_t put =
        host_vfs->write(static_cast<retro_vfs_file_handle*>(cookie), buffer, static_cast<uint64_t>(count));
    return put < 0 ? -1 : static_cast<int>(put);
}

static int64_t host_vfs_seek(void* cookie, int64_t offset, int whence) {
    if (!host_vfs || !host_vfs->seek || !host_vfs->tell) return -1;
    retro_vfs_file_handle* handle = static_cast<retro_vfs_file_handle*>(cookie);
    const int w = (whence == SEEK_SET)   ? RETRO_VFS_SEEK_POSITION_START
                  : (whence == SEEK_CUR) ? RETRO_VFS_SEEK_POSITION_CURRENT
                                         : RETRO_VFS_SEEK_POSITION_END;
    // Only the sign of seek's result is used; the new position, which the stream needs, is asked
    // from tell.
    if (host_vfs->seek(handle, offset, w) < 0) return -1;
    return host_vfs->tell(handle);
}

static int host_vfs_close(void* cookie) {
    auto& files = host_vfs_files();
    // Only the handle is known here, so the map is searched by value. The entry goes before the
    // handle is closed and even if no close callback exists: a later FILE* may get the same
    // address, and host_ftruncate would then find a dead handle.
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it->second == cookie) {
            files.erase(it);
            break;
        }
    }
    if (!host_vfs || !host_vfs->close) return -1;
    return host_vfs->close(static_cast<retro_vfs_file_handle*>(cookie));
}

static bool vfs_exists(const char* path) {
    int32_t size = 0;
    return host_vfs->stat && (host_vfs->stat(path, &size) & RETRO_VFS_STAT_IS_VALID);
}

FILE* fopen_wrap(const char* path, const char* mode) {
    if (!host_is_vfs_path(path)) return fopen(path, mode);
    if (!mode || !host_vfs->open) return nullptr;
    const bool append = strchr(mode, 'a') != nullptr;
    const bool update = strchr(mode, '+') != nullptr;
    unsigned access;
    // 'w' leaves out UPDATE_EXISTING, so the file is created or emptied. "r+" and both append
    // modes keep the contents and need the file to exist; "r+" on an absent file therefore returns
    // null, while append gets a second attempt below. Plain "a" is opened for reading and writing
    // too.
    if (strchr(mode, 'w')) {
        access = update ? RETRO_VFS_FILE_ACCESS_READ_WRITE : RETRO_VFS_FILE_ACCESS_WRITE;
    } else if (append || update) {
        access = RETRO_VFS_FILE_ACCESS_READ_WRITE | RETRO_VFS_FILE_ACCESS_UPDATE_EXISTING;
    } else {
        access = RETRO_VFS_FILE_ACCESS_READ;
    }
    retro_vfs_file_handle* handle = host_vfs->open(path, access, RETRO_VFS_FILE_ACCESS_HINT_NONE);
    // Read-write without update creates the file; on one that exists it would empty it.
    if (!handle && append && !vfs_exists(path)) {
        handle = host_vfs->open(path, RETRO_VFS_FILE_ACCESS_READ_WRITE, RETRO_VFS_FILE_ACCESS_HINT_NONE);
    }
    if (!handle) return nullptr;
    if (append && host_vfs->seek) host_vfs->seek(handle, 0, RETRO_VFS_SEEK_POSITION_END);
    FILE* fp = vfs_funopen(handle, host_vfs_read, host_vfs_write, host_vfs_seek, host_vfs_close);
    if (!fp) {
        // No stream took over the handle, so it is closed here. Once vfs_funopen succeeds, the
        // stream's close does that through host_vfs_close.
        if (host_vfs->close) host_vfs->close(handle);
        return nullptr;
    }
    host_vfs_files()[fp] = handle;
    return fp;
}

// ---------------------------------------------------------------------------------------------
// Directory listing

static void copy_name(char* entry_name, const char* name) {
    // strncpy fills the rest with zeros, so entry_name must hold kCrossEntryNameSize bytes even
    // for a short name. A longer name is cut, and the next line ends it.
    strncpy(entry_name, name, kCrossEntryNameSize - 1);
    entry_name[kCrossEntryNameSize - 1] = 0;
}

void close_directory(dir_struct* dirp) {
    if (!dirp) return;
    // Clearing the pointer makes a second close do nothing, which open_directory relies on when it
    // closes the shared struct before each use. The struct itself is not freed.
    if (dirp->vfs_dir) {
        if (host_vfs && host_vfs->closedir) host_vfs->closedir(dirp->vfs_dir);
        dirp->vfs_dir = nullptr;
    } else if (dirp->dir) {
        closedir(dirp->dir);
        dirp->dir = nullptr;
    }
}

dir_struct* open_directory(const char* dirname) {
    // Callers get a pointer to this one object, so opening another directory ends the listing in
    // progress, also for whoever still holds the pointer. A null dirname returns before that and
    // leaves the listing alone.
    static dir_struct dir;
    if (!dirname) return nullptr;
    // Only one listing exists; one left open is closed rather than leaked.
    close_directory(&dir);
    dir.vfs_dir = nullptr;
    dir.vfs_dots = 0;
    if (host_is_vfs_path(dirname)) {
        dir.vfs_dir = host_vfs->opendir ? host_vfs->opendir(dirname, true) : nullptr;
        dir.dir = nullptr;
    } else {
        dir.dir = opendir(dirname);
    }
    strncpy(dir.base_path, dirname, sizeof(dir.base_path) - 1);
    dir.base_path[sizeof(dir.base_path) - 1] = 0;
    return (dir.dir || dir.vfs_dir) ? &dir : nullptr;
}

bool read_directory_first(dir_struct* dirp, char* entry_name, bool& is_directory) {
    if (!dirp) return false;
    // Nothing is rewound: this is the first entry only when called straight after open_directory.
    return read_directory_next(dirp, entry_name, is_directory);
}

bool read_directory_next(dir_struct* dirp, char* entry_name, bool& is_directory) {
    if (!dirp) return false;
    if (dirp->vfs_dir) {
        if (!host_vfs) return false;
        // The frontend lists no dot entries; DOS callers expect them first.
        if (dirp->vfs_dots < 2) {
            copy_name(entry_name, dirp->vfs_dots == 0 ? "." : "..");
            is_directory = true;
            dirp->vfs_dots++;
            return true;
        }
        if (!host_vfs->readdir || !host_vfs->dirent_get_name) return false;
        for (;;) {
            if (!host_vfs->readdir(dirp->vfs_dir)) return false;
            const char* name = host_vfs->dirent_get_name(dirp->vfs_dir);
            // The two dot entries were already given out above, so a frontend that does list them
            // must not make them appear twice.
            if (!name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
            copy_name(entry_name, name);
            is_directory = host_vfs->dirent_is_dir && host_vfs->dirent_is_dir(dirp->vfs_dir);
            return true;
        }
    }
    if (!dirp->dir) return false;
    host_dirent* dentry = next_entry(dirp->dir);
    if (!dentry) return false;
    copy_name(entry_name, dentry->d_name);
    if (dentry->d_type == DT_REG) {
        is_directory = false;
    } else if (dentry->d_type == DT_DIR) {
        is_directory = true;
    } else {
        // Links, devices and file systems that give no type: ask stat.
        static char buffer[kCrossFullPathSize];
        // The path for stat is the saved base_path plus the name, with a slash only where one is
        // needed: "/a" and "/a/" both give "/a/b" for the entry "b". stat follows links, so a link
        // to a directory counts as a directory; when stat fails, the entry counts as a file.
        const size_t base_len = strlen(dirp->base_path);
        const bool need_slash = base_len > 0 && dirp->base_path[base_len - 1] != '/';
        snprintf(buffer, sizeof(buffer), "%s%s%s", dirp->base_path, need_slash ? "/" : "", entry_name);
        host_stat_buf status;
        is_directory = stat_entry(buffer, &status) == 0 && S_ISDIR(status.st_mode);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Host paths

void Cross::GetPlatformConfigDir(std::string& in) { in = retro_save_directory + "/"; }

void Cross::GetPlatformConfigName(std::string& in) { in = kPlatformConfigName; }

void Cross::CreatePlatformConfigDir(std::string& in) {
    in = "~/.karvel";
    ResolveHomedir(in);
    // The result is not checked, since the folder being there already is an ordinary case. "~"
    // must be expanded first, because mkdir takes it literally.
    mkdir(in.c_str(), kCrossDirMode);
    in += "/";
}

void Cross::ResolveHomedir(std::string& temp_line) {
    if (temp_line.empty() || temp_line[0] != '~') return;
    const std::string::size_type slash = temp_line.find('/');
    // "~" and "~/x" use HOME, and only the tilde is replaced: with HOME "/h", "~/x" becomes
    // "/h/x".
    if (temp_line.size() == 1 || slash == 1) {
        const char* home = getenv("HOME");
        if (!home) return;
        temp_line.replace(0, 1, home);
        return;
    }
    // In "~user/x" slash is 5, so 4 characters are taken as the name and the first 5 are replaced
    // by that user's home directory. Without a slash the whole string is replaced. An unknown user
    // leaves the line as it was.
    const std::string username = temp_line.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    struct passwd* pass = getpwnam(username.c_str());
    if (!pass || !pass->pw_dir) return;
    temp_line.replace(0, slash, pass->pw_dir);
}

// For host paths only; host_mkdir is the one that also takes frontend paths. Returns mkdir's
// result, so an existing directory gives -1.
int Cross::CreateDir(std::string const& temp) { return mkdir(temp.c_str(), kCrossDirMode); }

bool Cross::IsPathAbsolute(std::string const& in) { return in.size() > 1 && in[0] == '/'; }
