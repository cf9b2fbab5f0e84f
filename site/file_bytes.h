// Files in and out, with failures that name the file. Every read has a bound
// that fits what the file holds, so a device or a huge file is refused
// after at most that many bytes; outputs never turn a device, a FIFO or a
// symbolic link into a regular file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Bounds for the kinds of files the tool reads whole.
constexpr std::size_t TEXT_FILE_LIMIT = 16u << 20;   // other text files read whole
constexpr std::size_t LINE_LIMIT = 1u << 20;         // one line of a file read line by line

// At most `limit` bytes of the file; "-" reads standard input. `larger`
// tells whether the file holds more: reading stops one byte past the limit.
// Throws ToolError naming the file (a directory is refused as one).
std::string read_file_prefix(const std::string& path, std::size_t limit, bool& larger);
// The whole file; one larger than `limit` is refused as too large for a
// `kind` ("configuration").
std::string read_file(const std::string& path, std::size_t limit = TEXT_FILE_LIMIT,
                      const std::string& kind = "file");

// Writes the bytes to `path`. A new path or a regular file (also one reached
// through a symbolic link, which stays a link) is written as a new file in
// the same directory and renamed into place, so a failed write leaves the
// old contents; a FIFO or a character device is written directly; anything
// else is refused. Throws ToolError.
void write_file(const std::string& path, const std::string& bytes);

// A file read line by line, each line at most LINE_LIMIT bytes, without the
// line end ("\n" or "\r\n").
class FileLines {
 public:
  // "-" reads standard input. Throws ToolError naming the file.
  explicit FileLines(const std::string& path);
  ~FileLines();
  FileLines(const FileLines&) = delete;
  FileLines& operator=(const FileLines&) = delete;

  // False at the end; throws ToolError on a read error or an overlong line.
  bool next(std::string& line);
  std::size_t line_number() const { return line_number_; }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  bool own_ = false;
  std::size_t line_number_ = 0;
};
