// Files the tool writes and reads: an output never turns a FIFO, a device or
// a symbolic link into a regular file, and every read stops at its bound.
#include "site/file_bytes.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "site/tool_error.h"

namespace {

// The process id keeps test runs that share the directory apart, and the common prefix lets the
// write test search for leftovers by name.
std::string temp_path(const std::string& name) {
  return testing::TempDir() + "ravo36k_files_" + std::to_string(getpid()) + "_" + name;
}

// Reads until end of file. On a FIFO the open waits for a writer, and the read ends once the
// writer has closed its end.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The unnamed stream is destroyed at the end of the statement, so the text is flushed and the file
// closed before the caller goes on.
void put_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Uses lstat because stat would follow a symbolic link and report its target. On failure the
// zeroed struct is returned, whose mode matches no file type.
struct stat lstat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const ToolError& e) {
    return e.what();
  }
  return "";
}

TEST(WriteFile, ReplacesOnlyRegularFilesAndKeepsWhatAPathIs) {
  const std::string regular = temp_path("regular");
  const std::string fresh = temp_path("fresh");
  const std::string link = temp_path("link");
  const std::string fifo = temp_path("fifo");
  const std::string dangling = temp_path("dangling");
  // The old text is longer than the new, so a write that left the old tail in place would show.
  // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so a lost mode
  // would show too.
  put_text(regular, "old contents, longer than the new");
  ASSERT_EQ(::chmod(regular.c_str(), 0640), 0);
  ASSERT_EQ(::symlink(regular.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dangling + ".missing").c_str(), dangling.c_str()), 0);

  write_file(fresh, "new");
  EXPECT_EQ(read_text(fresh), "new");
  write_file(regular, "new");
  EXPECT_EQ(read_text(regular), "new");
  EXPECT_EQ(lstat_of(regular).st_mode & 07777, 0640u) << "the file keeps its mode";
  write_file(link, "through the link");
  EXPECT_TRUE(S_ISLNK(lstat_of(link).st_mode)) << "the link stays a link";
  EXPECT_EQ(read_text(regular), "through the link");

  std::string through_fifo;
  // The reader needs its own thread: opening a FIFO blocks until the other end is opened as well.
  // The join must come before through_fifo is compared, since the thread writes that string.
  std::thread reader([&] { through_fifo = read_text(fifo); });
  write_file(fifo, "into the fifo");
  reader.join();
  EXPECT_EQ(through_fifo, "into the fifo");
  EXPECT_TRUE(S_ISFIFO(lstat_of(fifo).st_mode));

  write_file("/dev/null", "gone");
  EXPECT_TRUE(S_ISCHR(lstat_of("/dev/null").st_mode));

  // Each path fails for a different reason. /dev/full can be opened but fails every write with
  // ENOSPC, so its case covers an error that comes after the open.
  const struct {
    std::string path;
    std::string error;
  } refused[] = {
      {"/dev/full", "/dev/full: cannot be written: No space left on device"},
      {testing::TempDir(), testing::TempDir() + ": is a directory"},
      {dangling, dangling + ": is a symbolic link to nothing; not written"},
      {temp_path("no_such_dir") + "/x",
       temp_path("no_such_dir") + "/x: cannot be written: No such file or directory"},
  };
  for (const auto& c : refused)
    EXPECT_EQ(error_of([&] { write_file(c.path, "x"); }), c.error) << c.path;
  EXPECT_TRUE(S_ISLNK(lstat_of(dangling).st_mode));
  EXPECT_TRUE(S_ISCHR(lstat_of("/dev/full").st_mode));

  // No temporary file is left beside the outputs.
  for (const auto& p : {regular, fresh, link, fifo, dangling}) std::remove(p.c_str());
  // Cutting the directory off temp_path leaves the common file name prefix, here with a dot in
  // front. rfind at position 0 returns 0 just for names that begin with it, so other files in the
  // directory do not matter.
  const std::string prefix = "." + temp_path("").substr(testing::TempDir().size());
  DIR* dir = ::opendir(testing::TempDir().c_str());
  ASSERT_NE(dir, nullptr);
  while (const dirent* e = ::readdir(dir))
    EXPECT_NE(std::string(e->d_name).rfind(prefix, 0), 0u) << e->d_name;
  ::closedir(dir);
}

TEST(ReadFile, StopsOneBytePastItsBound) {
  bool larger = false;
  // /dev/zero has no end, so this call returns only because the read is bounded.
  EXPECT_EQ(read_file_prefix("/dev/zero", 1720, larger).size(), 1720u);
  EXPECT_TRUE(larger);
  const std::string exact = temp_path("exact");
  put_text(exact, std::string(1720, 'r'));
  // A file of exactly the bound is not larger. The flag is still true from the call before, so
  // this also shows that it is cleared.
  EXPECT_EQ(read_file_prefix(exact, 1720, larger).size(), 1720u);
  EXPECT_FALSE(larger);
  EXPECT_EQ(error_of([&] { read_file(exact, 1719, "record"); }),
            exact + ": larger than 1719 bytes, too large for a record");
  EXPECT_EQ(error_of([&] { read_file(testing::TempDir()); }),
            testing::TempDir() + ": is a directory");
  std::remove(exact.c_str());
}

TEST(FileLines, ReadsLinesAndRefusesAnOverlongOne) {
  const std::string path = temp_path("lines");
  // Covers a CRLF ending, an empty line, a line of exactly LINE_LIMIT bytes, which is still
  // allowed, and a last line without a newline.
  put_text(path, "one\r\n\ntwo\n" + std::string(LINE_LIMIT, 'x') + "\nlast");
  FileLines lines(path);
  std::string line;
  const std::string want[] = {"one", "", "two", std::string(LINE_LIMIT, 'x'), "last"};
  for (const auto& w : want) {
    ASSERT_TRUE(lines.next(line));
    EXPECT_EQ(line, w);
  }
  EXPECT_FALSE(lines.next(line));
  // The call that found the end of the file does not count as a line.
  EXPECT_EQ(lines.line_number(), 5u);

  // One byte over the limit is refused, but the line before it is still delivered, and the error
  // gives the number of the overlong line.
  put_text(path, "ok\n" + std::string(LINE_LIMIT + 1, 'x'));
  FileLines overlong(path);
  ASSERT_TRUE(overlong.next(line));
  EXPECT_EQ(error_of([&] { overlong.next(line); }),
            path + ": line 2 is longer than " + std::to_string(LINE_LIMIT) + " bytes");
  std::remove(path.c_str());
}

}  // namespace
