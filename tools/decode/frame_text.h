// Finds the frame in a line of text as a field engineer captured it: with or
// without SOI and EOI, with noise around it, the EOI as a CR byte or written
// "\r" or "<CR>"; or in a line of a `poll --capture` file.
#pragma once

#include <cstddef>
#include <fstream>
#include <istream>
#include <optional>
#include <string>
#include <vector>

struct FrameText {
  std::string where;       // "line 3", "argument 1"
  std::string body;        // the characters between SOI and EOI
  bool soi = false;        // SOI seen
  bool eoi = false;        // EOI seen
  std::size_t before = 0;  // characters ignored before SOI
  std::size_t after = 0;   // characters ignored after EOI
  bool cut = false;        // what came before was a frame cut off by this one's SOI
  char direction = 0;      // 't' sent, 'r' received (from a capture), 0 unknown
  bool noise = false;      // a captured piece with no SOI: bytes between frames
};

// The frame in one text (a line, an argument, a captured piece). The first
// complete frame counts, as for the frame assembler; without SOI the whole
// text, trimmed, is taken as the frame.
FrameText frame_in_text(const std::string& text);

// The frame in line `line_no` of a text of lines: nothing for a blank line
// or one starting with '#'; a line that is a JSON object is read as a
// capture entry. Throws ToolError naming the line when a JSON line is not a
// capture entry.
std::optional<FrameText> frame_in_line(const std::string& line, std::size_t line_no,
                                       const std::string& name);

// Every frame in a text of lines, as frame_in_line reads them.
std::vector<FrameText> frames_in_lines(const std::string& text, const std::string& name);

// The frames of a file ("-": standard input), read a line at a time as they
// are asked for, so a pipe is decoded while it is written. A line is at most
// MAX_LINE characters: a longer one is refused before more of it is read.
class FrameLines {
 public:
  static constexpr std::size_t MAX_LINE = 65536;

  // Throws ToolError naming the file when it cannot be opened.
  explicit FrameLines(const std::string& path);
  const std::string& name() const { return name_; }
  // The next frame, or nothing at the end. Throws ToolError naming the file
  // and line for a line too long, a bad capture line or a read error.
  std::optional<FrameText> next();

 private:
  bool next_line(std::string& line);

  std::string name_;
  std::ifstream file_;
  std::istream* in_;
  std::size_t line_no_ = 0;
};
