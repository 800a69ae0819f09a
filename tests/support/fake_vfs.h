// An in-memory frontend file system of interface version 3 that records how it is called: files
// are byte vectors by path, directories a set of paths. Tests reset it with
// `fake_vfs::state() = fake_vfs::State();` and hand `fake_vfs::interface()` to the code under test.
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/virezedo.h"

// Keeps a whole file system in one State object and offers it through a table of function
// pointers. A file handle holds a path and a position but no bytes, so reads, writes and size
// queries look the file up in State again and see what other handles on that path wrote. A
// directory handle instead holds a snapshot of names taken when it was opened. Opening raises a
// counter in State and closing lowers it, so a test can check that the code under test leaked no
// handle.
struct retro_vfs_file_handle {
  std::string path;
  int64_t position;
  unsigned mode;
};

struct retro_vfs_dir_handle {
  std::vector<std::pair<std::string, bool>> entries;
  size_t next;
};

namespace fake_vfs {

struct State {
  std::map<std::string, std::vector<char>> files;
  std::set<std::string> dirs;
  // Listing a path here does not create it: it needs an entry in files as well, or a plain read
  // open fails too.
  std::set<std::string> locked;  // exist, but refuse every open that writes
  std::vector<unsigned> opens;   // access modes asked for, in order
  int open_handles = 0;
  int open_dirs = 0;
  bool list_dots = false;        // some frontends list "." and ".." themselves
};

inline State &state() {
  static State s;
  return s;
}

inline retro_vfs_file_handle *open(const char *path, unsigned mode, unsigned) {
  State &s = state();
  // Recorded before the checks below, so refused opens appear in the list too.
  s.opens.push_back(mode);
  const bool exists = s.files.count(path) != 0;
  if (s.locked.count(path) && (mode & RETRO_VFS_FILE_ACCESS_WRITE)) return nullptr;
  // Equality, not a bit test: read and write together without the update flag must reach the else
  // branch, which creates or empties the file.
  if (mode == RETRO_VFS_FILE_ACCESS_READ || (mode & RETRO_VFS_FILE_ACCESS_UPDATE_EXISTING)) {
    if (!exists) return nullptr;
  } else {
    s.files[path].clear();
  }
  s.open_handles++;
  return new retro_vfs_file_handle{path, 0, mode};
}
inline int close(retro_vfs_file_handle *h) {
  state().open_handles--;
  delete h;
  return 0;
}
inline int64_t size(retro_vfs_file_handle *h) { return static_cast<int64_t>(state().files[h->path].size()); }
inline int64_t tell(retro_vfs_file_handle *h) { return h->position; }
inline int64_t seek(retro_vfs_file_handle *h, int64_t offset, int whence) {
  const int64_t base = whence == RETRO_VFS_SEEK_POSITION_START     ? 0
                       : whence == RETRO_VFS_SEEK_POSITION_CURRENT ? h->position
                                                                   : size(h);
  // A position past the end is accepted: in a 10-byte file, -4 from the end gives 6 and +5 gives
  // 15. Only a negative result is refused, leaving the position as it was.
  if (base + offset < 0) return -1;
  h->position = base + offset;
  return h->position;
}
inline int64_t read(retro_vfs_file_handle *h, void *buf, uint64_t len) {
  if (!(h->mode & RETRO_VFS_FILE_ACCESS_READ)) return -1;
  const std::vector<char> &data = state().files[h->path];
  const int64_t left = static_cast<int64_t>(data.size()) - h->position;
  // After a seek past the end left is negative and nothing is read. With 10 bytes, position 8 and
  // len 5, left is 2, so 2 bytes are returned.
  const int64_t n = left <= 0 ? 0 : (static_cast<int64_t>(len) < left ? static_cast<int64_t>(len) : left);
  if (n) memcpy(buf, data.data() + h->position, static_cast<size_t>(n));
  h->position += n;
  return n;
}
inline int64_t write(retro_vfs_file_handle *h, const void *buf, uint64_t len) {
  if (!(h->mode & RETRO_VFS_FILE_ACCESS_WRITE)) return -1;
  std::vector<char> &data = state().files[h->path];
  const size_t end = static_cast<size_t>(h->position) + static_cast<size_t>(len);
  // Only ever grows, so overwriting the middle keeps the tail. A 2-byte write at position 6 of a
  // 4-byte file makes it 8 bytes, with zeros at 4 and 5.
  if (data.size() < end) data.resize(end);
  memcpy(data.data() + h->position, buf, static_cast<size_t>(len));
  h->position += static_cast<int64_t>(len);
  return static_cast<int64_t>(len);
}
inline int flush(retro_vfs_file_handle *) { return 0; }
inline int remove(const char *path) {
  State &s = state();
  return (s.files.erase(path) || s.dirs.erase(path)) ? 0 : -1;
}
inline int rename(const char *from, const char *to) {
  State &s = state();
  auto it = s.files.find(from);
  // Directories are not looked up, so renaming one gives -1.
  if (it == s.files.end()) return -1;
  s.files[to] = it->second;
  s.files.erase(from);
  return 0;
}
inline int64_t truncate(retro_vfs_file_handle *h, int64_t length) {
  state().files[h->path].resize(static_cast<size_t>(length));
  return 0;
}
inline int stat(const char *path, int32_t *size) {
  State &s = state();
  auto it = s.files.find(path);
  if (it != s.files.end()) {
    if (size) *size = static_cast<int32_t>(it->second.size());
    return RETRO_VFS_STAT_IS_VALID;
  }
  if (s.dirs.count(path)) return RETRO_VFS_STAT_IS_VALID | RETRO_VFS_STAT_IS_DIRECTORY;
  return 0;
}
inline int mkdir(const char *dir) {
  State &s = state();
  if (s.dirs.count(dir) || s.files.count(dir)) return -2;
  s.dirs.insert(dir);
  return 0;
}
// Direct children of a directory.
inline bool child_of(std::string const &path, std::string const &dir, std::string &name) {
  // The slash keeps "/ab" from counting as a child of "/a". For "/a", the path "/a/b" gives "b",
  // while "/a/b/c" is rejected below for its second slash.
  const std::string prefix = dir + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  name = path.substr(prefix.size());
  return !name.empty() && name.find('/') == std::string::npos;
}
inline retro_vfs_dir_handle *opendir(const char *dir, bool) {
  State &s = state();
  if (!s.dirs.count(dir)) return nullptr;
  // next starts at the largest size_t, so the first readdir wraps it to 0, the first entry. Names
  // may be asked for only after a readdir that returned true.
  retro_vfs_dir_handle *d = new retro_vfs_dir_handle{{}, static_cast<size_t>(-1)};
  if (s.list_dots) {
    d->entries.push_back({".", true});
    d->entries.push_back({"..", true});
  }
  std::string name;
  for (auto const &f : s.files)
    if (child_of(f.first, dir, name)) d->entries.push_back({name, false});
  for (auto const &sub : s.dirs)
    if (child_of(sub, dir, name)) d->entries.push_back({name, true});
  s.open_dirs++;
  return d;
}
inline bool readdir(retro_vfs_dir_handle *d) { return ++d->next < d->entries.size(); }
// The text belongs to the handle and goes with it at closedir.
inline const char *dirent_get_name(retro_vfs_dir_handle *d) { return d->entries[d->next].first.c_str(); }
inline bool dirent_is_dir(retro_vfs_dir_handle *d) { return d->entries[d->next].second; }
inline int closedir(retro_vfs_dir_handle *d) {
  state().open_dirs--;
  delete d;
  return 0;
}

inline retro_vfs_interface *interface() {
  // Filled once, on the first call. Resetting State leaves the table valid, because its functions
  // fetch the state anew.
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
    i.truncate = truncate;
    i.stat = stat;
    i.mkdir = mkdir;
    i.opendir = opendir;
    i.readdir = readdir;
    i.dirent_get_name = dirent_get_name;
    i.dirent_is_dir = dirent_is_dir;
    i.closedir = closedir;
    return i;
  }();
  return &iface;
}

inline std::string contents(std::string const &path) {
  std::vector<char> const &data = state().files[path];
  return std::string(data.begin(), data.end());
}

}  // namespace fake_vfs
