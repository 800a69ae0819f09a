// A scratch directory on the host for one test, removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class TempDir {
public:
  TempDir() {
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/karvel_machine_XXXXXX";
    char *made = mkdtemp(&pattern[0]);
    if (made) path_ = made;
    EXPECT_FALSE(path_.empty()) << "no scratch directory";
  }
  ~TempDir() {
    if (!path_.empty()) remove_tree(path_);
  }
  TempDir(TempDir const &) = delete;
  TempDir &operator=(TempDir const &) = delete;

  std::string const &path() const { return path_; }
  std::string file(std::string const &name) const { return path_ + "/" + name; }

  std::string write(std::string const &name, std::string const &contents) const {
    const std::string full = file(name);
    FILE *f = fopen(full.c_str(), "wb");
    EXPECT_NE(f, nullptr) << full;
    if (f) {
      fwrite(contents.data(), 1, contents.size(), f);
      fclose(f);
    }
    return full;
  }

  static std::string read(std::string const &full) {
    std::string contents;
    FILE *f = fopen(full.c_str(), "rb");
    if (!f) return contents;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), f)) > 0) contents.append(buffer, got);
    fclose(f);
    return contents;
  }

private:
  static void remove_tree(std::string const &dir) {
    if (DIR *d = opendir(dir.c_str())) {
#if defined(__GLIBC__)
      // The 64-bit form: the plain one fails on 32-bit hosts with 64-bit directory offsets.
      while (struct dirent64 *e = readdir64(d)) {
#else
      while (struct dirent *e = readdir(d)) {
#endif
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string full = dir + "/" + name;
        struct stat st;
        if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
          remove_tree(full);
        } else {
          unlink(full.c_str());
        }
      }
      closedir(d);
    }
    rmdir(dir.c_str());
  }

  std::string path_;
};
