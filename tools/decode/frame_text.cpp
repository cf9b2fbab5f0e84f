/*
 * Cuts frames out of captured or typed text. frame_in_text scans one piece for its start and end
 * marks, and frame_in_line decides whether a line is skipped, unpacked as a capture entry or
 * scanned as it stands. Lines come from a whole string in frames_in_lines, or one by one from a
 * stream in FrameLines. Both count skipped lines too, so reported line numbers match the input.
 */
#include "tools/decode/frame_text.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "site/tool_error.h"
#include "tools/common/capture.h"

namespace {

constexpr char SOI = '~';

// The length of an EOI written at `at`: a CR byte, "\r" or "<CR>"; 0 for none.
std::size_t eoi_at(const std::string& s, std::size_t at) {
  // Callers keep `at` inside the text. compare() shortens its range at the end of the string, so a
  // partial "<C" simply does not match.
  if (s[at] == '\r') return 1;
  if (s.compare(at, 2, "\\r") == 0) return 2;
  if (s.compare(at, 4, "<CR>") == 0 || s.compare(at, 4, "<cr>") == 0) return 4;
  return 0;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

FrameText frame_in_text(const std::string& text) {
  FrameText f;
  std::size_t start = text.find(SOI);
  f.soi = start != std::string::npos;
  if (f.soi) {
    f.before = start;
    ++start;
  } else {
    start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  }
  std::size_t end = start;
  std::size_t eoi_len = 0;
  for (; end < text.size(); ++end) {
    // Reached only when the text has an SOI. "~12~34\r" gives the body "34", with cut set and
    // before = 3, the characters ahead of the second SOI.
    if (text[end] == SOI) {  // a new SOI restarts the frame
      f.cut = true;
      f.before = end;
      start = end + 1;
      continue;
    }
    // Stops with `end` on the first character of the EOI, which keeps the EOI out of the body.
    if ((eoi_len = eoi_at(text, end)) > 0) break;
  }
  f.eoi = eoi_len > 0;
  f.body = text.substr(start, end - start);
  if (f.eoi) {
    // In "~34<CR>xx" the EOI starts at 3 and is 4 long, so 9 - 3 - 4 leaves 2 characters after it.
    f.after = text.size() - end - eoi_len;
  } else {
    // Without EOI, trailing blanks are not part of the frame (a CHKSUM is hex).
    while (!f.body.empty() && blank(f.body.back())) f.body.pop_back();
  }
  return f;
}

std::optional<FrameText> frame_in_line(const std::string& line, std::size_t line_no,
                                       const std::string& name) {
  std::size_t first = 0;
  while (first < line.size() && blank(line[first])) ++first;
  if (first == line.size() || line[first] == '#') return std::nullopt;
  const std::string where = "line " + std::to_string(line_no);
  if (line[first] == '{') {
    CaptureEntry e;
    std::string why;
    if (!parse_capture_line(line, e, why)) throw ToolError(name + ": " + where + ": " + why);
    FrameText f = frame_in_text(e.bytes);
    f.direction = e.sent ? 't' : 'r';
    // Only a captured piece can be noise; a typed line without SOI is still taken as a frame.
    f.noise = !f.soi;
    f.where = where;
    return f;
  }
  FrameText f = frame_in_text(line);
  f.where = where;
  return f;
}

std::vector<FrameText> frames_in_lines(const std::string& text, const std::string& name) {
  std::vector<FrameText> out;
  std::size_t line_no = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    // The last line may lack a newline; it then ends with the text.
    if (nl == std::string::npos) nl = text.size();
    const std::optional<FrameText> f = frame_in_line(text.substr(pos, nl - pos), ++line_no, name);
    pos = nl + 1;
    if (f) out.push_back(*f);
  }
  return out;
}

FrameLines::FrameLines(const std::string& path)
    : name_(path == "-" ? "standard input" : path), in_(&std::cin) {
  if (path == "-") return;
  struct stat st;
  // Checked before opening, because opening a directory as a stream can succeed and fail only on
  // reading.
  if (::stat(path.c_str(), &st) != 0) throw ToolError(path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw ToolError(path + ": is a directory");
  file_.open(path, std::ios::binary);
  if (!file_) throw ToolError(path + ": " + std::strerror(errno));
  in_ = &file_;
}

// Returns true for an empty line and false only when the input ends before any character, so a
// last line without a newline is still delivered.
bool FrameLines::next_line(std::string& line) {
  line.clear();
  std::streambuf* buf = in_->rdbuf();
  bool any = false;
  for (;;) {
    // Kept as int so that the byte FFH is not mistaken for the end of input.
    const int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) break;
    any = true;
    if (c == '\n') return true;
    // Tested before appending: exactly MAX_LINE characters followed by a newline pass, one more
    // throws. line_no_ still counts the lines already returned, hence the + 1.
    if (line.size() == MAX_LINE)
      throw ToolError(name_ + ": line " + std::to_string(line_no_ + 1) + ": longer than " +
                      std::to_string(MAX_LINE) + " characters, not a frame or capture line");
    line.push_back(static_cast<char>(c));
  }
  return any;
}

std::optional<FrameText> FrameLines::next() {
  std::string line;
  // Loops past blank and '#' lines, so an empty result means the end of input.
  while (next_line(line)) {
    if (std::optional<FrameText> f = frame_in_line(line, ++line_no_, name_)) return f;
  }
  return std::nullopt;
}
