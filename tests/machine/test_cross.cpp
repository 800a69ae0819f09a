// Host file access over the frontend's file system and over real host directories.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <set>
#include <string>
#include <unistd.h>

#include "machine/cross.h"
#include "support/fake_vfs.h"
#include "temp_dir.h"

namespace {

namespace fake = fake_vfs;

class CrossVfs : public ::testing::Test {
protected:
  void SetUp() override {
    // The fake's state is global too, so files, locks and recorded opens of an earlier test must
    // go before the tree is built.
    fake::state() = fake::State();
    fake::state().dirs.insert("mem://root");
    fake::state().dirs.insert("mem://root/empty");
    fake::state().files["mem://root/a.txt"] = {'a', 'b', 'c'};
    host_vfs = fake::interface();
    host_vfs_version = 3;
  }
  void TearDown() override {
    // Checked after each test of the fixture, so a forgotten fclose or close_directory fails here
    // even when the test's own expectations hold.
    EXPECT_EQ(fake::state().open_handles, 0) << "every frontend file closed";
    EXPECT_EQ(fake::state().open_dirs, 0) << "every frontend listing closed";
    host_vfs = nullptr;
    host_vfs_version = 0;
  }
};

TEST_F(CrossVfs, RecognisesSchemePaths) {
  struct {
    const char *path;
    bool vfs;
  } const cases[] = {
      {"file://x", true}, {"a+b.c://y", true}, {"Z9-://", true}, {"C:/dos", false},
      {"1ab://x", false}, {"ab:/x", false},    {"/abs/path", false}, {"", false},
  };
  for (auto const &c : cases) EXPECT_EQ(host_is_vfs_path(c.path), c.vfs) << c.path;
  EXPECT_FALSE(host_is_vfs_path(nullptr));
  host_vfs = nullptr;
  EXPECT_FALSE(host_is_vfs_path("file://x")) << "without a frontend file system nothing is";
}

TEST_F(CrossVfs, OpenModes) {
  struct {
    const char *mode;
    bool exists;
    // The mode words the fake receives, in order. Append on a missing file gives {7, 3}: the word
    // that "r+b" uses is tried first, and when that fails the word that "w+b" uses creates the
    // file.
    std::vector<unsigned> opens;
    bool opened;
  } const cases[] = {
      {"rb", true, {1}, true},     {"rb", false, {1}, false},  {"r+b", true, {7}, true},
      {"wb", false, {2}, true},    {"w+b", true, {3}, true},   {"ab", true, {7}, true},
      {"ab", false, {7, 3}, true}, {"a+", false, {7, 3}, true},
  };
  for (auto const &c : cases) {
    fake::state().opens.clear();
    const char *path = c.exists ? "mem://root/a.txt" : "mem://root/new.txt";
    // The "wb" and "ab" rows create new.txt, so without this the next row for a missing file would
    // find it there.
    fake::state().files.erase("mem://root/new.txt");
    FILE *f = fopen_wrap(path, c.mode);
    EXPECT_EQ(f != nullptr, c.opened) << c.mode << (c.exists ? " existing" : " missing");
    EXPECT_EQ(fake::state().opens, c.opens) << c.mode << (c.exists ? " existing" : " missing");
    if (f) fclose(f);
  }
}

TEST_F(CrossVfs, AppendStartsAtTheEndAndNeverEmptiesAnExistingFile) {
  FILE *f = fopen_wrap("mem://root/a.txt", "ab");
  ASSERT_NE(f, nullptr);
  fputs("de", f);
  fclose(f);
  // The file held "abc", so "de" lands behind it only if the open itself moved to the end.
  EXPECT_EQ(fake::contents("mem://root/a.txt"), "abcde");

  // An existing file that cannot be opened for update must not be re-created empty.
  fake::state().locked.insert("mem://root/a.txt");
  fake::state().opens.clear();
  EXPECT_EQ(fopen_wrap("mem://root/a.txt", "ab"), nullptr);
  // The exact list proves that no second, creating open follows. A missing file may be created
  // after a failed update open, a locked one may not.
  EXPECT_EQ(fake::state().opens, (std::vector<unsigned>{7}));
  EXPECT_EQ(fake::contents("mem://root/a.txt"), "abcde");
}

TEST_F(CrossVfs, StreamsReadWriteSeekAndTruncate) {
  FILE *w = fopen_wrap("mem://root/b.bin", "w+b");
  ASSERT_NE(w, nullptr);
  fputs("hello world", w);
  // C requires a seek or flush between writing and reading an update stream. Offset 6 is the 'w'
  // behind "hello ".
  ASSERT_EQ(fseek(w, 6, SEEK_SET), 0);
  EXPECT_EQ(ftell(w), 6);
  char word[6] = {};
  ASSERT_EQ(fread(word, 1, 5, w), 5u);
  EXPECT_STREQ(word, "world");
  EXPECT_EQ(host_ftruncate(w, 5), 0);
  // Checked while the stream is still open, so the cut must have reached the file system without
  // waiting for fclose.
  EXPECT_EQ(fake::contents("mem://root/b.bin"), "hello") << "buffered data is flushed first";
  fclose(w);

  FILE *r = fopen_wrap("mem://root/b.bin", "rb");
  ASSERT_NE(r, nullptr);
  char back[16] = {};
  // Asks for 16 bytes of a 5-byte file to show a short read; the zeroed rest of the buffer ends
  // the string.
  EXPECT_EQ(fread(back, 1, sizeof(back), r), 5u);
  EXPECT_STREQ(back, "hello");
  fclose(r);
}

TEST_F(CrossVfs, ClosedStreamIsForgotten) {
  TempDir dir;
  FILE *v = fopen_wrap("mem://root/c.bin", "wb");
  ASSERT_NE(v, nullptr);
  // A plain fclose, with no wrapper call of its own, has to be enough to drop the link between
  // this stream address and the frontend.
  fclose(v);
  // A host file may get the same stream address; it must be truncated by the host call.
  const std::string path = dir.write("host.bin", "0123456789");
  FILE *h = fopen_wrap(path.c_str(), "r+b");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(host_ftruncate(h, 4), 0);
  fclose(h);
  EXPECT_EQ(TempDir::read(path), "0123");
}

TEST_F(CrossVfs, StatAccessAndDirectories) {
  struct stat st;
  // Taken before the call, so the times filled in can't be older than the call itself.
  const time_t before = time(nullptr);
  ASSERT_EQ(host_stat("mem://root", &st), 0);
  // In octal this is 040755, a directory with rwxr-xr-x; the file below has 0100644, a regular
  // file with rw-r--r--.
  EXPECT_EQ(st.st_mode, 16877u);
  EXPECT_GE(st.st_mtime, before);
  EXPECT_EQ(st.st_atime, st.st_mtime);
  EXPECT_EQ(st.st_ctime, st.st_mtime);
  EXPECT_EQ(st.st_nlink, 0u);
  ASSERT_EQ(host_stat("mem://root/a.txt", &st), 0);
  EXPECT_EQ(st.st_mode, 33188u);
  EXPECT_EQ(st.st_size, 3);
  // A successful call need not reset errno, so it is cleared to make sure ENOENT comes from the
  // next call.
  errno = 0;
  EXPECT_EQ(host_stat("mem://root/none", &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(host_access("mem://root/a.txt"), 0);
  EXPECT_EQ(host_access("mem://root/none"), -1);

  EXPECT_EQ(host_mkdir("mem://root/sub"), 0);
  errno = 0;
  EXPECT_EQ(host_mkdir("mem://root/sub"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(host_rmdir("mem://root/sub"), 0);
  EXPECT_EQ(host_rmdir("mem://root/sub"), -1);
  EXPECT_EQ(host_rename("mem://root/a.txt", "mem://root/z.txt"), 0);
  EXPECT_EQ(host_unlink("mem://root/z.txt"), 0);
  EXPECT_EQ(host_unlink("mem://root/z.txt"), -1);
}

// Collects a whole listing as name and is-directory pairs. A directory that can't be opened gives
// an empty result, while an empty directory still gives its two dot entries.
std::vector<std::pair<std::string, bool>> list(const char *path) {
  std::vector<std::pair<std::string, bool>> entries;
  dir_struct *dir = open_directory(path);
  if (!dir) return entries;
  char name[kCrossEntryNameSize];
  bool is_dir = false;
  // The name buffer is reused for each entry, so the name is copied into the vector before the
  // next read.
  for (bool more = read_directory_first(dir, name, is_dir); more; more = read_directory_next(dir, name, is_dir))
    entries.push_back({name, is_dir});
  close_directory(dir);
  return entries;
}

TEST_F(CrossVfs, ListingsStartWithTheDotEntries) {
  using Entries = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(list("mem://root/empty"), (Entries{{".", true}, {"..", true}}));
  fake::state().list_dots = true;
  // With list_dots switched on, the dot entries must still come first and appear once each.
  EXPECT_EQ(list("mem://root"), (Entries{{".", true}, {"..", true}, {"a.txt", false}, {"empty", true}}));
  EXPECT_EQ(open_directory("mem://root/none"), nullptr);
  // A listing left open is closed, not leaked, when the next one starts.
  ASSERT_NE(open_directory("mem://root"), nullptr);
  EXPECT_EQ(fake::state().open_dirs, 1);
  // The first listing ends here, so its pointer must not be used again. A recursive walk over
  // frontend directories has to gather one directory's names before it opens the next.
  dir_struct *again = open_directory("mem://root/empty");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(fake::state().open_dirs, 1) << "the first listing was closed";
  close_directory(again);
  EXPECT_EQ(fake::state().open_dirs, 0);
}

TEST(CrossHost, ListsARealDirectory) {
  TempDir dir;
  dir.write("file.txt", "x");
  ASSERT_EQ(Cross::CreateDir(dir.file("sub")), 0);
  EXPECT_EQ(Cross::CreateDir(dir.file("sub")), -1);
  // The link points to a directory and must be listed as one, so the type is that of the target
  // and not of the link.
  ASSERT_EQ(symlink(dir.file("sub").c_str(), dir.file("link").c_str()), 0);
  // A set, because the host gives directory entries in no fixed order.
  std::set<std::pair<std::string, bool>> seen;
  for (auto const &e : list(dir.path().c_str())) seen.insert(e);
  EXPECT_EQ(seen, (std::set<std::pair<std::string, bool>>{
                      {".", true}, {"..", true}, {"file.txt", false}, {"sub", true}, {"link", true}}));
  EXPECT_EQ(open_directory(dir.file("missing").c_str()), nullptr);
  char name[kCrossEntryNameSize];
  bool is_dir;
  // A null listing reads as one that has ended, and closing it does nothing, so callers may pass
  // on a failed open.
  EXPECT_FALSE(read_directory_first(nullptr, name, is_dir));
  EXPECT_FALSE(read_directory_next(nullptr, name, is_dir));
  close_directory(nullptr);
}

TEST(CrossHost, RoutedCallsUseTheHost) {
  TempDir dir;
  const std::string sub = dir.file("d");
  EXPECT_EQ(host_mkdir(sub.c_str()), 0);
  struct stat st;
  ASSERT_EQ(host_stat(sub.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask covers the rights of group and others; none of them may be set, whatever the umask
  // is.
  EXPECT_EQ(st.st_mode & 077, 0u) << "made private";
  EXPECT_EQ(host_rmdir(sub.c_str()), 0);
  const std::string f = dir.write("f", "data");
  EXPECT_EQ(host_access(f.c_str()), 0);
  EXPECT_EQ(host_rename(f.c_str(), dir.file("g").c_str()), 0);
  EXPECT_EQ(host_unlink(dir.file("g").c_str()), 0);
  EXPECT_EQ(host_access(dir.file("g").c_str()), -1);
  // Without a frontend file system a scheme path is an ordinary (here missing) host path.
  EXPECT_EQ(fopen_wrap("mem://root/a.txt", "rb"), nullptr);
}

TEST(CrossHost, HomeDirectoryAndPaths) {
  const char *old_home = getenv("HOME");
  // Copied, because the setenv below may make the pointer from getenv invalid.
  const std::string saved = old_home ? old_home : "";
  setenv("HOME", "/home/player", 1);
  struct {
    const char *in;
    const char *out;
  } const cases[] = {
      {"~", "/home/player"},
      {"~/games", "/home/player/games"},
      {"~nosuchuserhere/x", "~nosuchuserhere/x"},
      {"/a/~b", "/a/~b"},
      {"", ""},
  };
  for (auto const &c : cases) {
    std::string path = c.in;
    // Only a leading tilde is expanded. An unknown user's name and a tilde further inside the path
    // stay as typed.
    Cross::ResolveHomedir(path);
    EXPECT_EQ(path, c.out) << c.in;
  }
  unsetenv("HOME");
  std::string lone = "~/x";
  Cross::ResolveHomedir(lone);
  // With no HOME the text is left alone; it must not shrink to "/x".
  EXPECT_EQ(lone, "~/x");
  if (old_home) setenv("HOME", saved.c_str(), 1);

  // A lone slash does not count as absolute here; something has to follow it.
  EXPECT_FALSE(Cross::IsPathAbsolute("/"));
  EXPECT_TRUE(Cross::IsPathAbsolute("/a"));
  EXPECT_FALSE(Cross::IsPathAbsolute("a/b"));

  const std::string saved_dir = retro_save_directory;
  retro_save_directory = "/saves";
  std::string dir, name;
  Cross::GetPlatformConfigDir(dir);
  Cross::GetPlatformConfigName(name);
  // The two parts are joined with nothing between them, so the slash after "/saves" has to come
  // from one of them.
  EXPECT_EQ(dir + name, "/saves/Karvel-QEL.conf");
  retro_save_directory = saved_dir;
}

}  // namespace
