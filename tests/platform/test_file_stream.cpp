/*
 * Exercises the file stream calls over two backends, and the FILE* that vfs_funopen builds on top
 * of a file system handle. The parameterised tests run once per backend: SetUp installs or
 * withdraws the in-memory file system and picks a path prefix, put() creates files through the
 * stream layer itself, and TearDown checks that no handle stayed open. The backend choice is
 * global state, so it has to be reset between tests. The FILE* tests pass small adapter functions
 * that turn its callbacks into calls on the in-memory file system.
 */
#include "platform/file_stream.h"
#include "platform/vfs_file.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "support/fake_vfs.h"

namespace {

// Each case runs over the platform's stdio and over the frontend's file system.
class FileStreamTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    fake_vfs::state().files.clear();
    fake_vfs::state().open_handles = 0;
    if (GetParam()) {
      retro_vfs_interface_info info{1, fake_vfs::interface()};
      filestream_vfs_init(&info);
      // Just a prefix for the map keys; the in-memory file system does not interpret paths.
      base_ = "mem://";
    } else {
      // A null interface selects stdio, which needs a real directory to work in.
      filestream_vfs_init(nullptr);
      // mkdtemp replaces the X characters in place, so this must be a writable array and not a
      // pointer to a literal.
      char templ[] = "/tmp/karvel-fs-XXXXXX";
      ASSERT_NE(mkdtemp(templ), nullptr);
      dir_ = templ;
      base_ = dir_ + "/";
    }
  }
  void TearDown() override {
    filestream_vfs_init(nullptr);
    EXPECT_EQ(fake_vfs::state().open_handles, 0);
    // Empty in the in-memory run and when mkdtemp failed; the check keeps the delete command from
    // running without a directory.
    if (!dir_.empty()) {
      std::string command = "rm -rf '" + dir_ + "'";
      EXPECT_EQ(std::system(command.c_str()), 0);
    }
  }
  std::string path(const char* name) { return base_ + name; }
  // A failing ASSERT here returns from put() only, not from the test that called it.
  void put(const char* name, const std::string& text) {
    RFILE* f = filestream_open(path(name).c_str(), RETRO_VFS_FILE_ACCESS_WRITE, 0);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(filestream_write(f, text.data(), static_cast<int64_t>(text.size())),
              static_cast<int64_t>(text.size()));
    EXPECT_EQ(filestream_close(f), 0);
  }

  std::string dir_;
  std::string base_;
};

TEST_P(FileStreamTest, WritesAndReadsBack) {
  put("a.bin", "hello, drive");
  RFILE* f = filestream_open(path("a.bin").c_str(), RETRO_VFS_FILE_ACCESS_READ, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(filestream_get_size(f), 12);
  // Zero-filled and larger than the text, so the 12 bytes read are already terminated for the
  // string comparison.
  char buf[32] = {};
  EXPECT_EQ(filestream_read(f, buf, sizeof buf), 12);  // short read at the end
  EXPECT_STREQ(buf, "hello, drive");
  // At the end of the file a read gives 0, which keeps it apart from the -1 of an error.
  EXPECT_EQ(filestream_read(f, buf, 4), 0);
  EXPECT_EQ(filestream_close(f), 0);
}

TEST_P(FileStreamTest, SeeksFromEachOrigin) {
  put("s.bin", "0123456789");
  RFILE* f = filestream_open(path("s.bin").c_str(), RETRO_VFS_FILE_ACCESS_READ, 0);
  ASSERT_NE(f, nullptr);
  struct Case { const char* name; int64_t offset; int whence; int64_t position; char next; };
  // The rows depend on their order, because the one-byte read after each seek moves the position
  // on. After position 3 the stream stands at 4, so 2 forward gives 6; it then stands at 7, and 5
  // back gives 2. The end row counts from 10 and gives 9.
  const Case cases[] = {
      {"start", 3, RETRO_VFS_SEEK_POSITION_START, 3, '3'},
      {"current forward", 2, RETRO_VFS_SEEK_POSITION_CURRENT, 6, '6'},
      {"current back", -5, RETRO_VFS_SEEK_POSITION_CURRENT, 2, '2'},
      {"end", -1, RETRO_VFS_SEEK_POSITION_END, 9, '9'},
  };
  for (const Case& c : cases) {
    // The stream's seek returns the new position and not just 0 for success.
    EXPECT_EQ(filestream_seek(f, c.offset, c.whence), c.position) << c.name;
    EXPECT_EQ(filestream_tell(f), c.position) << c.name;
    char ch = 0;
    EXPECT_EQ(filestream_read(f, &ch, 1), 1) << c.name;
    EXPECT_EQ(ch, c.next) << c.name;
  }
  EXPECT_LT(filestream_seek(f, -20, RETRO_VFS_SEEK_POSITION_START), 0);
  filestream_close(f);
}

TEST_P(FileStreamTest, UpdateKeepsContentsAndPlainWriteTruncates) {
  put("u.bin", "abcdef");
  RFILE* f = filestream_open(path("u.bin").c_str(),
                             RETRO_VFS_FILE_ACCESS_READ_WRITE | RETRO_VFS_FILE_ACCESS_UPDATE_EXISTING, 0);
  ASSERT_NE(f, nullptr);
  filestream_seek(f, 2, RETRO_VFS_SEEK_POSITION_START);
  EXPECT_EQ(filestream_write(f, "XY", 2), 2);
  EXPECT_EQ(filestream_flush(f), 0);
  filestream_close(f);
  void* data = nullptr;
  int64_t len = 0;
  ASSERT_NE(filestream_read_file(path("u.bin").c_str(), &data, &len), 0);
  EXPECT_EQ(std::string(static_cast<char*>(data), static_cast<size_t>(len)), "abXYef");
  // The buffer is allocated by filestream_read_file and belongs to the caller, who releases it
  // with free.
  std::free(data);

  // put() opens for plain writing, which drops the old six bytes; otherwise the length below would
  // still be 6.
  put("u.bin", "z");
  ASSERT_NE(filestream_read_file(path("u.bin").c_str(), &data, &len), 0);
  EXPECT_EQ(len, 1);
  EXPECT_STREQ(static_cast<char*>(data), "z");  // terminated after the data
  std::free(data);
}

TEST_P(FileStreamTest, MissingFilesFailCleanly) {
  EXPECT_EQ(filestream_open(path("none").c_str(), RETRO_VFS_FILE_ACCESS_READ, 0), nullptr);
  EXPECT_FALSE(filestream_exists(path("none").c_str()));
  // Deliberately wrong starting values: they prove that a failed read resets both outputs instead
  // of leaving them untouched.
  void* data = reinterpret_cast<void*>(1);
  int64_t len = 7;
  EXPECT_EQ(filestream_read_file(path("none").c_str(), &data, &len), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(len, 0);
  put("here", "x");
  EXPECT_TRUE(filestream_exists(path("here").c_str()));
  // A null stream is tolerated: reading reports -1, while closing counts as success.
  EXPECT_EQ(filestream_read(nullptr, &len, 1), -1);
  EXPECT_EQ(filestream_close(nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, FileStreamTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           // Gives the two runs readable name suffixes in place of index numbers.
                           return std::string(p.param ? "Vfs" : "Stdio");
                         });

TEST(FileStreamVfs, PassesModeAndHintsThrough) {
  retro_vfs_interface_info info{1, fake_vfs::interface()};
  filestream_vfs_init(&info);
  fake_vfs::state().files["m://f"] = {'q'};
  RFILE* f = filestream_open("m://f", RETRO_VFS_FILE_ACCESS_READ, RETRO_VFS_FILE_ACCESS_HINT_FREQUENT_ACCESS);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fake_vfs::state().opens.back(), static_cast<unsigned>(RETRO_VFS_FILE_ACCESS_READ));
  filestream_close(f);
  // A stream opened through the file system keeps using it after the interface is withdrawn.
  f = filestream_open("m://f", RETRO_VFS_FILE_ACCESS_READ, 0);
  filestream_vfs_init(nullptr);
  char ch = 0;
  EXPECT_EQ(filestream_read(f, &ch, 1), 1);
  EXPECT_EQ(ch, 'q');
  // The close must reach the in-memory file system as well, or the handle count below would stay
  // at 1.
  filestream_close(f);
  EXPECT_EQ(fake_vfs::state().open_handles, 0);
}

// A FILE* over a file system handle, as host file access makes for scheme paths.
int closes = 0;
int vfs_read_fn(void* c, char* b, int n) {
  int64_t r = fake_vfs::read(static_cast<retro_vfs_file_handle*>(c), b, static_cast<uint64_t>(n));
  return r < 0 ? -1 : static_cast<int>(r);
}
int vfs_write_fn(void* c, const char* b, int n) {
  int64_t r = fake_vfs::write(static_cast<retro_vfs_file_handle*>(c), b, static_cast<uint64_t>(n));
  return r < 0 ? -1 : static_cast<int>(r);
}
int64_t vfs_seek_fn(void* c, int64_t off, int whence) {
  auto* h = static_cast<retro_vfs_file_handle*>(c);
  if (fake_vfs::seek(h, off, whence) < 0) return -1;
  // The in-memory seek returns 0 on success, but the stream callback has to return the resulting
  // position, so it is asked for separately.
  return fake_vfs::tell(h);
}
int vfs_close_fn(void* c) {
  // Counted so that the test can show that fclose reaches this callback exactly once.
  ++closes;
  return fake_vfs::close(static_cast<retro_vfs_file_handle*>(c));
}

TEST(VfsFile, BufferedStreamReachesTheHandle) {
  fake_vfs::state().files.clear();
  fake_vfs::state().open_handles = 0;
  closes = 0;
  // The update flag used below requires an existing file, so an empty one is put there first.
  fake_vfs::state().files["v://f"] = {};
  retro_vfs_file_handle* h = fake_vfs::open(
      "v://f", RETRO_VFS_FILE_ACCESS_READ_WRITE | RETRO_VFS_FILE_ACCESS_UPDATE_EXISTING, 0);
  ASSERT_NE(h, nullptr);
  // From here the FILE* owns the handle: fclose releases it through vfs_close_fn, and the test
  // must not close it itself.
  FILE* f = vfs_funopen(h, vfs_read_fn, vfs_write_fn, vfs_seek_fn, vfs_close_fn);
  ASSERT_NE(f, nullptr);
  EXPECT_GE(std::fputs("line one\nline two\n", f), 0);
  EXPECT_EQ(std::fseek(f, 5, SEEK_SET), 0);  // flushes the pending write first
  EXPECT_EQ(std::string(fake_vfs::state().files["v://f"].begin(), fake_vfs::state().files["v://f"].end()),
            "line one\nline two\n");
  char word[8] = {};
  ASSERT_EQ(std::fread(word, 1, 3, f), 3u);
  EXPECT_STREQ(word, "one");
  // Reading three bytes from position 5 gives 8, whatever amount the buffer fetched ahead.
  EXPECT_EQ(std::ftell(f), 8);
  // The text is 18 bytes long, so 4 before the end is position 14, the t of "two".
  EXPECT_EQ(std::fseek(f, -4, SEEK_END), 0);
  EXPECT_EQ(std::fgetc(f), 't');
  EXPECT_EQ(std::fclose(f), 0);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(fake_vfs::state().open_handles, 0);
}

TEST(VfsFile, FailingReadIsAnError) {
  // Only a read callback is given. Its -1 must surface as a stream error and not as end of file,
  // and without a seek callback fseek has to fail.
  FILE* f = vfs_funopen(nullptr, [](void*, char*, int) { return -1; }, nullptr, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  char b[4];
  EXPECT_EQ(std::fread(b, 1, sizeof b, f), 0u);
  EXPECT_TRUE(std::ferror(f));
  EXPECT_NE(std::fseek(f, 0, SEEK_SET), 0);
  std::fclose(f);
}

}  // namespace
