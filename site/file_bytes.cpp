/*
 * Reads files whole or line by line under size limits, and writes them so that a regular file is
 * replaced in one step. write_file() looks at what the path is and either hands the bytes to
 * replace_regular() or writes them straight to a FIFO or character device. Failures become a
 * ToolError through error_of(), and Fd closes its descriptor on the way out, also when an
 * exception is thrown.
 */
#include "site/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "site/tool_error.h"

namespace {

std::string shown_name(const std::string& path) { return path == "-" ? "standard input" : path; }

// An err of 0 means there is no system reason to append.
ToolError error_of(const std::string& path, const std::string& what, int err) {
  return ToolError(shown_name(path) + ": " + what +
                   (err ? std::string(": ") + std::strerror(err) : ""));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether everything written reached the file.
  bool close() {
    const int fd = fd_;
    // Forgotten before closing, so the destructor does not close the number a second time.
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_fd(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so one is supplied for the message.
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The umask can only be read by setting it, hence the second call to put it back. A mask of 022
// gives 0644; mkstemp alone would leave 0600.
mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A new file beside `target`, renamed over it once complete.
void replace_regular(const std::string& shown, const std::string& target, mode_t mode,
                     const std::string& bytes) {
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // Same directory, because rename cannot cross file systems: out/a.json is built as
  // out/.a.json.XXXXXX, with the X's filled in by mkstemp.
  std::string temp = dir + "." + base + ".XXXXXX";
  Fd fd(::mkstemp(&temp[0]));
  if (fd.get() < 0) throw error_of(shown, "cannot be written", errno);
  const bool ok = ::fchmod(fd.get(), mode) == 0 && write_fd(fd.get(), bytes);
  const int err = errno;
  // Closing comes first so that it happens even after a failed write; its errno counts only when
  // the write had succeeded.
  if (!fd.close() || !ok) {
    const int close_err = ok ? errno : err;
    ::unlink(temp.c_str());
    throw error_of(shown, "cannot be written", close_err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int rename_err = errno;
    ::unlink(temp.c_str());
    throw error_of(shown, "cannot be written", rename_err);
  }
}

}  // namespace

std::string read_file_prefix(const std::string& path, std::size_t limit, bool& larger) {
  larger = false;
  const bool standard_input = path == "-";
  // The -1 keeps Fd from closing standard input.
  Fd owned(standard_input ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  const int fd = standard_input ? STDIN_FILENO : owned.get();
  if (fd < 0) throw error_of(path, "cannot be read", errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) throw error_of(path, "is a directory", 0);
  std::string bytes;
  if (S_ISREG(st.st_mode) && st.st_size > 0)
    bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit) + 1);
  char buf[65536];
  while (bytes.size() <= limit) {
    // One byte past the limit tells full from too large. With limit 10, a 10-byte file is asked
    // for 1 more, gives 0 and is returned; an 11-byte file ends the loop and is cut to 10.
    const std::size_t want = std::min(sizeof buf, limit + 1 - bytes.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw error_of(path, "cannot be read", errno);
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  larger = true;
  bytes.resize(limit);
  return bytes;
}

std::string read_file(const std::string& path, std::size_t limit, const std::string& kind) {
  bool larger = false;
  std::string bytes = read_file_prefix(path, limit, larger);
  if (larger)
    throw ToolError(shown_name(path) + ": larger than " + std::to_string(limit) +
                    " bytes, too large for a " + kind);
  return bytes;
}

void write_file(const std::string& path, const std::string& bytes) {
  struct stat link {};
  // lstat sees a symbolic link itself, where stat would follow it.
  if (::lstat(path.c_str(), &link) != 0) {
    if (errno != ENOENT) throw error_of(path, "cannot be written", errno);
    replace_regular(path, path, new_file_mode(), bytes);
    return;
  }
  struct stat st = link;
  std::string target = path;
  if (S_ISLNK(link.st_mode)) {
    if (::stat(path.c_str(), &st) != 0)
      throw error_of(path, "is a symbolic link to nothing; not written", 0);
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) throw error_of(path, "cannot be written", errno);
    // Renaming over the resolved path replaces the file and leaves the link in place.
    target = resolved;
  }
  if (S_ISREG(st.st_mode)) {
    replace_regular(path, target, st.st_mode & 07777, bytes);
    return;
  }
  if (S_ISDIR(st.st_mode)) throw error_of(path, "is a directory", 0);
  if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
    throw error_of(path, "is neither a regular file, a FIFO nor a character device; not written",
                   0);
  Fd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) throw error_of(path, "cannot be written", errno);
  const bool ok = write_fd(fd.get(), bytes);
  const int err = errno;
  if (!ok) throw error_of(path, "cannot be written", err);
  if (!fd.close()) throw error_of(path, "cannot be written", errno);
}

FileLines::FileLines(const std::string& path) : path_(path) {
  if (path == "-") {
    file_ = stdin;
    return;
  }
  struct stat st {};
  // Checked here because fopen can open a directory for reading and fail only at the first read.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw error_of(path, "is a directory", 0);
  file_ = std::fopen(path.c_str(), "rbe");
  if (!file_) throw error_of(path, "cannot be read", errno);
  own_ = true;
}

FileLines::~FileLines() {
  if (own_) std::fclose(file_);
}

bool FileLines::next(std::string& line) {
  line.clear();
  bool any = false;
  for (int c; (c = std::getc(file_)) != EOF;) {
    any = true;
    if (c == '\n') break;
    // The newline is not counted, but a carriage return before it is.
    if (line.size() == LINE_LIMIT)
      throw ToolError(shown_name(path_) + ": line " + std::to_string(line_number_ + 1) +
                      " is longer than " + std::to_string(LINE_LIMIT) + " bytes");
    line.push_back(static_cast<char>(c));
  }
  if (std::ferror(file_)) throw error_of(path_, "cannot be read", errno);
  // No character at all means the end; a last line without a newline still counts, and an empty
  // line returns true.
  if (!any) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ++line_number_;
  return true;
}
