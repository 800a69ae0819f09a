// An in-memory frontend file system for tests: files are byte vectors by path.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/virezedo.h"

// Holds the path and not a pointer to the bytes. Operations look the file up again, so handles on
// the same path see each other's writes.
struct retro_vfs_file_handle {
  std::string path;
  int64_t position;
  unsigned mode;
};

namespace fake_vfs {

inline std::map<std::string, std::vector<char>>& files() {
  static std::map<std::string, std::vector<char>> all;
  return all;
}
// Raised by a successful open and lowered by close; a test that ends above zero has leaked a
// handle.
inline int& open_handles() {
  static int count = 0;
  return count;
}
inline unsigned& last_mode() {
  static unsigned mode = 0;
  return mode;
}

inline retro_vfs_file_handle* open(const char* path, unsigned mode, unsigned) {
  // Recorded before any check, so the mode of a failed open is kept too.
  last_mode() = mode;
  auto it = files().find(path);
  if (mode == RETRO_VFS_FILE_ACCESS_READ && it == files().end()) return nullptr;
  // Writing without the update flag creates the file or empties it, since indexing the map inserts
  // a missing path. With the flag, the file must already exist.
  if (!(mode & RETRO_VFS_FILE_ACCESS_UPDATE_EXISTING) && (mode & RETRO_VFS_FILE_ACCESS_WRITE))
    files()[path].clear();
  else if (it == files().end())
    return nullptr;
  ++open_handles();
  return new retro_vfs_file_handle{path, 0, mode};
}
inline int close(retro_vfs_file_handle* h) {
  --open_handles();
  delete h;
  return 0;
}
inline int64_t size(retro_vfs_file_handle* h) { return static_cast<int64_t>(files()[h->path].size()); }
inline int64_t tell(retro_vfs_file_handle* h) { return h->position; }
inline int64_t seek(retro_vfs_file_handle* h, int64_t offset, int whence) {
  int64_t base = whence == RETRO_VFS_SEEK_POSITION_START ? 0
                 : whence == RETRO_VFS_SEEK_POSITION_CURRENT ? h->position
                                                              : size(h);
  // Only positions before the start are refused. A position past the end is allowed: reads there
  // give 0 bytes and a write fills the gap with zeros.
  if (base + offset < 0) return -1;
  h->position = base + offset;
  return 0;
}
inline int64_t read(retro_vfs_file_handle* h, void* buf, uint64_t len) {
  if (!(h->mode & RETRO_VFS_FILE_ACCESS_READ)) return -1;
  const std::vector<char>& data = files()[h->path];
  int64_t left = static_cast<int64_t>(data.size()) - h->position;
  // Limited to what is left: asking for 32 bytes at position 0 of a 12-byte file gives 12, and
  // asking again gives 0.
  int64_t n = left < 0 ? 0 : (static_cast<int64_t>(len) < left ? static_cast<int64_t>(len) : left);
  if (n) std::memcpy(buf, data.data() + h->position, static_cast<size_t>(n));
  h->position += n;
  return n;
}
inline int64_t write(retro_vfs_file_handle* h, const void* buf, uint64_t len) {
  if (!(h->mode & RETRO_VFS_FILE_ACCESS_WRITE)) return -1;
  std::vector<char>& data = files()[h->path];
  // Grows the file only if the write passes its end; two bytes at position 2 of a six-byte file
  // leave the size alone.
  if (data.size() < static_cast<size_t>(h->position + len)) data.resize(static_cast<size_t>(h->position + len));
  std::memcpy(data.data() + h->position, buf, static_cast<size_t>(len));
  h->position += static_cast<int64_t>(len);
  return static_cast<int64_t>(len);
}
inline int flush(retro_vfs_file_handle*) { return 0; }
inline int remove(const char* path) { return files().erase(path) ? 0 : -1; }
inline int rename(const char* from, const char* to) {
  auto it = files().find(from);
  if (it == files().end()) return -1;
  // An existing target is overwritten. Inserting into a map keeps iterators valid, so the source
  // entry can still be read here.
  files()[to] = it->second;
  files().erase(from);
  return 0;
}

inline retro_vfs_interface* interface() {
  // Built once and kept for the life of the program, so the returned pointer stays valid.
  static retro_vfs_interface iface = [] {
    retro_vfs_interface i{};
    i.open = open;
    i.close = close;
    i.size = size;
    i.tell = tell;
    i.seek = seek;
    i.read = read;
    i.write = write;
    i.flush = flush;
    i.remove = remove;
    i.rename = rename;
    return i;
  }();
  return &iface;
}

}  // namespace fake_vfs
