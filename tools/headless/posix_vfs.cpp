#include "posix_vfs.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

struct retro_vfs_file_handle {
  int fd;
  std::string path;
};

struct retro_vfs_dir_handle {
  DIR* dir;
  std::string path;
  bool include_hidden;
  // Points into storage owned by the DIR stream, so it is never freed here and lasts only until
  // the next readdir or closedir. Null before the first read and after the last entry.
  struct dirent* entry;
};

namespace {

// Paths may come as file:// URLs; the rest are host paths.
std::string host_path(const char* path) {
  static const char kScheme[] = "file://";
  if (std::strncmp(path, kScheme, sizeof kScheme - 1) == 0) return path + sizeof kScheme - 1;
  return path;
}

const char* vfs_get_path(retro_vfs_file_handle* h) { return h ? h->path.c_str() : nullptr; }

retro_vfs_file_handle* vfs_open(const char* path, unsigned mode, unsigned) {
  if (!path) return nullptr;
  const bool keep = (mode & RETRO_VFS_FILE_ACCESS_UPDATE_EXISTING) != 0;
  int flags;
  // The mask drops the update-existing bit, so that flag alone selects no access mode and is
  // refused. Writable modes create a missing file, and empty an existing one unless keep is set.
  switch (mode & RETRO_VFS_FILE_ACCESS_READ_WRITE) {
    case RETRO_VFS_FILE_ACCESS_READ: flags = O_RDONLY; break;
    case RETRO_VFS_FILE_ACCESS_WRITE: flags = O_WRONLY | O_CREAT | (keep ? 0 : O_TRUNC); break;
    case RETRO_VFS_FILE_ACCESS_READ_WRITE: flags = O_RDWR | O_CREAT | (keep ? 0 : O_TRUNC); break;
    default: return nullptr;
  }
  const std::string name = host_path(path);
  const int fd = ::open(name.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  // The handle keeps the caller's spelling, scheme included, and vfs_get_path returns that.
  // Non-throwing new lets the descriptor be closed if the allocation fails.
  retro_vfs_file_handle* h = new (std::nothrow) retro_vfs_file_handle{fd, path};
  if (!h) ::close(fd);
  return h;
}

int vfs_close(retro_vfs_file_handle* h) {
  if (!h) return -1;
  const int result = ::close(h->fd);
  // The handle is gone even when close reports an error, so a caller must not retry with it.
  delete h;
  return result == 0 ? 0 : -1;
}

int64_t vfs_size(retro_vfs_file_handle* h) {
  struct stat st;
  if (!h || fstat(h->fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t vfs_tell(retro_vfs_file_handle* h) {
  return h ? static_cast<int64_t>(lseek(h->fd, 0, SEEK_CUR)) : -1;
}

// Returns the resulting absolute offset, not 0, on success.
int64_t vfs_seek(retro_vfs_file_handle* h, int64_t offset, int whence) {
  if (!h) return -1;
  int origin;
  switch (whence) {
    case RETRO_VFS_SEEK_POSITION_START: origin = SEEK_SET; break;
    case RETRO_VFS_SEEK_POSITION_CURRENT: origin = SEEK_CUR; break;
    case RETRO_VFS_SEEK_POSITION_END: origin = SEEK_END; break;
    default: return -1;
  }
  return static_cast<int64_t>(lseek(h->fd, static_cast<off_t>(offset), origin));
}

int64_t vfs_read(retro_vfs_file_handle* h, void* buf, uint64_t len) {
  if (!h) return -1;
  char* out = static_cast<char*>(buf);
  uint64_t done = 0;
  while (done < len) {
    // Caps each request at INT_MAX: for 3,000,000,000 bytes the first call asks for 2,147,483,647,
    // and the loop goes on from however many arrived.
    const uint64_t chunk = len - done > INT_MAX ? INT_MAX : len - done;
    const ssize_t got = ::read(h->fd, out + done, static_cast<size_t>(chunk));
    if (got < 0 && errno == EINTR) continue;
    // An error after some progress yields the partial count, since those bytes have already moved
    // the file position.
    if (got < 0) return done ? static_cast<int64_t>(done) : -1;
    if (got == 0) break;
    done += static_cast<uint64_t>(got);
  }
  return static_cast<int64_t>(done);
}

int64_t vfs_write(retro_vfs_file_handle* h, const void* buf, uint64_t len) {
  if (!h) return -1;
  const char* in = static_cast<const char*>(buf);
  uint64_t done = 0;
  while (done < len) {
    const uint64_t chunk = len - done > INT_MAX ? INT_MAX : len - done;
    const ssize_t put = ::write(h->fd, in + done, static_cast<size_t>(chunk));
    if (put < 0 && errno == EINTR) continue;
    // A write that accepts nothing ends the loop too, which would otherwise spin without
    // advancing.
    if (put <= 0) return done ? static_cast<int64_t>(done) : -1;
    done += static_cast<uint64_t>(put);
  }
  return static_cast<int64_t>(done);
}

int vfs_flush(retro_vfs_file_handle* h) { return h ? 0 : -1; }  // descriptors are unbuffered

int vfs_remove(const char* path) {
  if (!path) return -1;
  const std::string name = host_path(path);
  return std::remove(name.c_str()) == 0 ? 0 : -1;
}

int vfs_rename(const char* from, const char* to) {
  if (!from || !to) return -1;
  return std::rename(host_path(from).c_str(), host_path(to).c_str()) == 0 ? 0 : -1;
}

int64_t vfs_truncate(retro_vfs_file_handle* h, int64_t length) {
  if (!h || length < 0) return -1;
  return ftruncate(h->fd, static_cast<off_t>(length)) == 0 ? 0 : -1;
}

int vfs_stat(const char* path, int32_t* size) {
  struct stat st;
  if (!path || ::stat(host_path(path).c_str(), &st) != 0) return 0;
  // Sizes beyond 32 bits saturate: a 3 GiB file reports 2,147,483,647. vfs_size gives the full
  // value for an open handle.
  if (size) *size = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
  int flags = RETRO_VFS_STAT_IS_VALID;
  if (S_ISDIR(st.st_mode)) flags |= RETRO_VFS_STAT_IS_DIRECTORY;
  if (S_ISCHR(st.st_mode)) flags |= RETRO_VFS_STAT_IS_CHARACTER_SPECIAL;
  return flags;
}

int vfs_mkdir(const char* dir) {
  if (!dir) return -1;
  if (::mkdir(host_path(dir).c_str(), 0755) == 0) return 0;
  // -2 tells "already there" apart from other failures; mkdir sets EEXIST even if the existing
  // name is not a directory.
  return errno == EEXIST ? -2 : -1;
}

retro_vfs_dir_handle* vfs_opendir(const char* dir, bool include_hidden) {
  if (!dir) return nullptr;
  const std::string name = host_path(dir);
  DIR* d = ::opendir(name.c_str());
  if (!d) return nullptr;
  // Unlike a file handle, this stores the stripped host path, because vfs_dirent_is_dir builds
  // paths for stat from it.
  retro_vfs_dir_handle* h = new (std::nothrow) retro_vfs_dir_handle{d, name, include_hidden, nullptr};
  if (!h) ::closedir(d);
  return h;
}

bool vfs_readdir(retro_vfs_dir_handle* h) {
  if (!h) return false;
  for (;;) {
    h->entry = ::readdir(h->dir);
    if (!h->entry) return false;
    // The leading-dot test also drops "." and "..", which are therefore listed only when
    // include_hidden is set.
    if (h->include_hidden || h->entry->d_name[0] != '.') return true;
  }
}

const char* vfs_dirent_get_name(retro_vfs_dir_handle* h) {
  return h && h->entry ? h->entry->d_name : nullptr;
}

bool vfs_dirent_is_dir(retro_vfs_dir_handle* h) {
  if (!h || !h->entry) return false;
  if (h->entry->d_type == DT_DIR) return true;
  // Some file systems leave the type unknown, and a link's type says nothing of its target; both
  // go on to stat, which follows links. A dangling link thus counts as not a directory.
  if (h->entry->d_type != DT_UNKNOWN && h->entry->d_type != DT_LNK) return false;
  struct stat st;
  const std::string full = h->path + "/" + h->entry->d_name;
  return ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int vfs_closedir(retro_vfs_dir_handle* h) {
  if (!h) return -1;
  const int result = ::closedir(h->dir);
  delete h;
  return result == 0 ? 0 : -1;
}

}  // namespace

struct retro_vfs_interface* posix_vfs_interface() {
  // Initialised by position, so the order must match the struct's field order. Being static, the
  // table outlives the call and every caller shares it.
  static retro_vfs_interface iface = {
      vfs_get_path, vfs_open,  vfs_close, vfs_size,    vfs_tell,
      vfs_seek,     vfs_read,  vfs_write, vfs_flush,   vfs_remove,
      vfs_rename,   vfs_truncate,
      vfs_stat,     vfs_mkdir, vfs_opendir, vfs_readdir, vfs_dirent_get_name,
      vfs_dirent_is_dir, vfs_closedir,
  };
  return &iface;
}
