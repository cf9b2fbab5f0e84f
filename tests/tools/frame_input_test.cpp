// Frames as field engineers capture them: found in noise, with or without
// SOI and EOI; and the capture file, written and read back byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "site/tool_error.h"
#include "tools/common/capture.h"
#include "tools/decode/frame_text.h"

namespace {

// What stands between SOI (~) and EOI (CR); each case adds its own ends.
const std::string BODY = "200141410000FDB3";

TEST(FrameText, FindsTheFrameInWhatWasCaptured) {
  // before and after count the characters around the frame: "12:00:01 RX " is 12 and " [ok]" is 5,
  // as the written-out \r ahead of it is taken for the EOI. Blanks alone around a bare body count
  // as 0. cut tells of a frame broken off before the one found, not of one after it.
  const struct {
    std::string text;
    bool soi, eoi;
    std::size_t before, after;
    bool cut;
  } cases[] = {
      {"~" + BODY + "\r", true, true, 0, 0, false},
      {BODY, false, false, 0, 0, false},
      {"  " + BODY + "  ", false, false, 0, 0, false},
      {"12:00:01 RX ~" + BODY + "\\r [ok]", true, true, 12, 5, false},
      {"~" + BODY + "<CR>", true, true, 0, 0, false},
      {"~2001~" + BODY + "\r", true, true, 5, 0, true},   // a cut frame, restarted by SOI
      {"~" + BODY + "\r~2001", true, true, 0, 5, false},  // the first whole frame counts
  };
  for (const auto& c : cases) {
    const FrameText f = frame_in_text(c.text);
    EXPECT_EQ(f.body, BODY) << c.text;
    EXPECT_EQ(f.soi, c.soi) << c.text;
    EXPECT_EQ(f.eoi, c.eoi) << c.text;
    EXPECT_EQ(f.before, c.before) << c.text;
    EXPECT_EQ(f.after, c.after) << c.text;
    EXPECT_EQ(f.cut, c.cut) << c.text;
  }
}

TEST(FrameText, LinesOfAFileOrACapture) {
  const std::string text = "# captured at the site\n\n~" + BODY + "\r\n" + BODY + "\n" +
                           R"({"dir":"rx","frame":"\u00ff\u0000 \r","ms":1})" + "\n" +
                           R"({"dir":"tx","frame":"~)" + BODY + R"(\r","ms":2})" + "\n";
  const std::vector<FrameText> frames = frames_in_lines(text, "site.txt");
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].where, "line 3");
  EXPECT_EQ(frames[1].body, BODY);
  // A capture entry that holds no frame is kept and marked, not dropped.
  EXPECT_TRUE(frames[2].noise);
  EXPECT_EQ(frames[2].direction, 'r');
  EXPECT_EQ(frames[3].direction, 't');
  EXPECT_EQ(frames[3].body, BODY);
  try {
    frames_in_lines("~" + BODY + "\n{\"frame\": 1}\n", "site.txt");
    FAIL() << "read a JSON line that is no capture entry";
  } catch (const ToolError& e) {
    EXPECT_EQ(std::string(e.what()), "site.txt: line 2: no \"frame\" text");
  }
}

TEST(Capture, EveryByteSurvivesTheJsonLine) {
  CaptureEntry e;
  e.time = "2026-12-18 10:01:08.123";
  e.ms = 42;
  e.sent = false;
  e.device = 2;
  // This takes in NUL, CR, LF and the bytes from 0x80 up, which in this order are not valid UTF-8.
  for (int b = 0; b < 256; ++b) e.bytes.push_back(static_cast<char>(b));
  const std::string line = capture_line(e);
  // A capture is read back line by line, so the byte 0x0A has to be escaped.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  CaptureEntry back;
  std::string why;
  ASSERT_TRUE(parse_capture_line(line, back, why)) << why;
  EXPECT_EQ(back.bytes, e.bytes);
  EXPECT_EQ(back.ms, 42u);
  EXPECT_EQ(back.device, 2u);
  EXPECT_FALSE(back.sent);
  EXPECT_FALSE(parse_capture_line(R"({"dir":"up","frame":""})", back, why));
  EXPECT_EQ(why, "\"dir\" is not \"tx\" or \"rx\"");
  // Nesting past the JSON reader's limit makes it throw; the line is refused instead.
  EXPECT_FALSE(parse_capture_line(std::string(5000, '[') + std::string(5000, ']'), back, why));
  EXPECT_EQ(why, "nested too deeply");
}

// Received bytes are split after each EOI, whatever pieces they came in;
// bytes without an EOI go out before the next command.
TEST(Capture, ReceivedBytesAreSplitIntoFrames) {
  const std::string path = testing::TempDir() + "capture_" + std::to_string(getpid()) + ".jsonl";
  {
    // The writer is gone at the end of this block, before the file is read.
    CaptureWriter w(path);
    const std::string cmd = "~" + BODY + "\r";
    const std::string answers =
        "\xFF~20014100"
        "0000FDB8\r~2001";
    w.sent(1, reinterpret_cast<const unsigned char*>(cmd.data()), cmd.size());
    // Pieces of 5 ignore the frame bounds: the fourth is DB8, CR and ~, the end of one answer and
    // the start of the next.
    for (std::size_t at = 0; at < answers.size(); at += 5) {
      const std::string piece = answers.substr(at, 5);
      w.received(1, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    }
    // This pushes out the unfinished ~2001 first, making it entry 2 and the command entry 3.
    w.sent(1, reinterpret_cast<const unsigned char*>(cmd.data()), cmd.size());
  }
  std::ifstream in(path);
  std::vector<CaptureEntry> entries;
  for (std::string line; std::getline(in, line);) {
    CaptureEntry e;
    std::string why;
    ASSERT_TRUE(parse_capture_line(line, e, why)) << line;
    entries.push_back(e);
  }
  std::remove(path.c_str());
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_TRUE(entries[0].sent);
  // The noise byte ahead of SOI stays in the entry.
  EXPECT_EQ(entries[1].bytes, "\xFF~200141000000FDB8\r");
  EXPECT_EQ(entries[2].bytes, "~2001");
  EXPECT_FALSE(entries[2].sent);
  EXPECT_TRUE(entries[3].sent);
}

}  // namespace
