// A scratch directory on the host for one test, removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/temp_folder.h"

// Owns one directory from construction to destruction, so paths taken from it go stale with the
// object. It cannot be copied, as two owners would remove the same tree.
class TempDir {
public:
  TempDir() : path_(testfolder::Make("karvel_machine")) {}
  ~TempDir() {
    testfolder::RemoveTree(path_);
  }
  TempDir(TempDir const &) = delete;
  TempDir &operator=(TempDir const &) = delete;

  std::string const &path() const { return path_; }
  std::string file(std::string const &name) const { return path_ + "/" + name; }

  // A file that won't open fails the test, but the path is still returned. Binary mode keeps line
  // ends as given.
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

  // A missing file reads as empty.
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
  std::string path_;
};
