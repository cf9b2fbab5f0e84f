/*
 * Sets up the decode subcommand and runs it. Frames given as arguments are decoded first, then
 * those of the file, all through one session, so a command given as an argument can be paired with
 * an answer read from the file. Each frame is decoded, printed and flushed before the next is
 * read, while the run keeps count of the rejected ones. The exit code is 1 when a frame was
 * rejected or an error stopped the run, and 0 otherwise.
 */
#include "tools/decode/decode_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/hex_digits.h"
#include "site/json_out.h"
#include "site/tool_error.h"
#include "tools/decode/decode_print.h"
#include "tools/decode/decode_session.h"
#include "tools/decode/frame_text.h"

namespace {

// Filled by the command-line parser; an empty string means that the option was not given.
struct DecodeCommandOptions {
  std::vector<std::string> frames;
  std::string file;
  std::string layout;
  std::string as;
  bool json = false;
};

// "40H/41H", "40/41", "41H" or "41": CID1 (0 when not given) and CID2.
bool parse_as(const std::string& text, uint8_t& cid1, uint8_t& cid2) {
  // Splits at each slash and takes exactly two hex digits from every part, after dropping one
  // trailing H. "40H/41H" gives 40H and 41H, while "41/" fails because the loop runs once more for
  // the empty part after the slash, and an empty text fails the same way.
  std::vector<int> parts;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t slash = std::min(text.find('/', at), text.size());
    std::string part = text.substr(at, slash - at);
    if (!part.empty() && (part.back() == 'H' || part.back() == 'h')) part.pop_back();
    if (part.size() != 2 || hex::byte(part[0], part[1]) < 0) return false;
    parts.push_back(hex::byte(part[0], part[1]));
    at = slash + 1;
  }
  if (parts.empty() || parts.size() > 2) return false;
  cid1 = parts.size() == 2 ? static_cast<uint8_t>(parts[0]) : 0;
  cid2 = static_cast<uint8_t>(parts.back());
  // A CID2 of 0 is refused because the session reads 0 as "no command named".
  return cid2 != 0;
}

// Decodes and prints one frame at a time, so that frames from a pipe are
// shown as soon as their line arrives.
class DecodeRun {
 public:
  // options() is static because it runs while the members are still being built and must not touch
  // them.
  explicit DecodeRun(const DecodeCommandOptions& o) : json_(o.json), session_(options(o)) {}

  // Noise is printed but not counted as a frame, so the totals in verdict() cover real frames
  // only. The first rejected frame's problem is kept for the closing message.
  void frame(const FrameText& in) {
    const DecodedFrame d = session_.decode(in);
    if (!d.text.noise) ++frames_;
    if (d.rejected() && rejected_++ == 0)
      first_problem_ =
          "frame " + std::to_string(d.number) + " (" + d.text.where + "): " + d.problem();
    // Text frames are set apart by a blank line; JSON is one object a line.
    std::cout << (json_ ? one_line_json(decoded_json(d)) + "\n"
                        : (printed_++ ? "\n" : "") + decoded_text(d))
              << std::flush;
    // Stops the run once the output is gone, for example when a pipe's reader has closed, instead
    // of decoding on for nobody.
    if (!std::cout) throw ToolError("standard output: cannot be written");
  }

  std::size_t printed() const { return printed_; }

  // Gives the exit code and reports rejections on stderr, apart from the decoded frames. One
  // rejection is quoted alone; two in five frames read "2 of 5 frames rejected; the first, ..."
  // followed by the first one's problem.
  int verdict() const {
    if (rejected_ == 0) return 0;
    std::cerr << "ravo36k decode: "
              << (rejected_ == 1 ? first_problem_
                                 : std::to_string(rejected_) + " of " + std::to_string(frames_) +
                                       " frames rejected; the first, " + first_problem_)
              << std::endl;
    return 1;
  }

 private:
  static DecodeOptions options(const DecodeCommandOptions& o) {
    DecodeOptions options;
    if (o.layout == "with-count") options.dc_layout = poll::DC_LAYOUT_COUNT;
    if (o.layout == "without-count") options.dc_layout = poll::DC_LAYOUT_NO_COUNT;
    // The result can be ignored: the option's check has already run the same parser on this text.
    // Without --as both codes keep their defaults.
    if (!o.as.empty()) parse_as(o.as, options.as_cid1, options.as_cid2);
    return options;
  }

  bool json_;
  DecodeSession session_;
  std::size_t rejected_ = 0, frames_ = 0, printed_ = 0;
  std::string first_problem_;
};

int run_decode(const DecodeCommandOptions& o) {
  DecodeRun run(o);
  for (std::size_t i = 0; i < o.frames.size(); ++i) {
    FrameText f = frame_in_text(o.frames[i]);
    f.where = "argument " + std::to_string(i + 1);
    run.frame(f);
  }
  if (!o.file.empty()) {
    FrameLines lines(o.file);
    bool any = false;
    while (const std::optional<FrameText> f = lines.next()) {
      any = true;
      run.frame(*f);
    }
    // A file without frames is an error only if the arguments gave none either.
    if (!any && o.frames.empty()) throw ToolError(lines.name() + ": no frames in it");
  }
  return run.verdict();
}

}  // namespace

void add_decode_command(CLI::App& app, int& exit_code) {
  // The parser keeps references to these fields and the callback runs after this function has
  // returned, so the callback's copy of the shared pointer keeps them alive. exit_code is captured
  // by reference and has to outlive the parse as well.
  auto o = std::make_shared<DecodeCommandOptions>();
  CLI::App* cmd = app.add_subcommand(
      "decode",
      "Decode captured YD/T 1363.3 frames as the driver reads them: header, checks, RTN, and "
      "every INFO field of a known answer with its offset, bytes and stored value. An answer "
      "is read as the answer to the command frame before it; one without a command before it "
      "is read as the answer its INFO fits (or as --as says). Exit code 1 when a frame would be "
      "rejected");
  cmd->add_option("FRAME", o->frames,
                  "A frame as text, with or without SOI (~) and EOI (CR, \\r or <CR>)");
  cmd->add_option("--file", o->file,
                  "Frames one a line, with noise around them, or a poll --capture file "
                  "(- for standard input); read a line at a time, each frame shown as soon as "
                  "its line is read")
      ->type_name("F");
  cmd->add_option("--layout", o->layout,
                  "DC answers with or without the screen count byte after DATAFLAG (default: "
                  "detected from the first 42H/41H answer, as the driver does)")
      ->type_name("with-count|without-count")
      ->check(CLI::IsMember({"with-count", "without-count"}));
  cmd->add_option("--as", o->as,
                  "Read an answer that has no command frame before it as the answer to this "
                  "command (default: tried as each answer its CID1 allows, and shown when "
                  "exactly one walks the INFO to its end)")
      ->type_name("40H/41H|41")
      ->check([](const std::string& v) {
        uint8_t cid1, cid2;
        return parse_as(v, cid1, cid2) ? std::string()
                                       : "expected a command like 40H/41H, or a CID2 like 41";
      });
  cmd->add_flag("--json", o->json, "One JSON object per frame");
  cmd->callback([o, &exit_code] {
    // Thrown outside the try block, so that it reaches the command-line parser as a usage error
    // and is not reported as a failed decode.
    if (o->frames.empty() && o->file.empty()) throw CLI::RequiredError("FRAME or --file");
    try {
      exit_code = run_decode(*o);
    } catch (const std::exception& e) {
      std::cerr << "ravo36k decode: " << e.what() << std::endl;
      exit_code = 1;
    }
  });
}
