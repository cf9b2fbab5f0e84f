// Finds the frame in a line of text as a field engineer captured it: with or
// without SOI and EOI, with noise around it, the EOI as a CR byte or written
// "\r" or "<CR>"; or in a line of a `poll --capture` file.
#pragma once

#include <cstddef>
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

// Every frame in a text of lines; blank lines and lines starting with '#'
// are skipped, a line that is a JSON object is read as a capture entry.
// Throws ToolError naming the line when a JSON line is not a capture entry.
std::vector<FrameText> frames_in_lines(const std::string& text, const std::string& name);
