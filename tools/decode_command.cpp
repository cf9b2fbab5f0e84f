/*
 * Turns the frames given as arguments or in a file into printed decodings, and their outcome into
 * the exit code. The subcommand's callback calls run_decode, which collects the inputs, argument
 * frames first, and passes them one by one through a single DecodeSession. Their order matters,
 * because that session pairs an answer with the command frame before it and keeps what it has
 * learned about the DC layout.
 */
#include "tools/decode_command.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/decode_print.h"
#include "tools/decode_session.h"
#include "tools/file_bytes.h"
#include "tools/frame_text.h"
#include "tools/json_out.h"
#include "tools/tool_error.h"

namespace {

struct DecodeCommandOptions {
  std::vector<std::string> frames;
  std::string file;
  std::string layout;
  bool json = false;
};

int run_decode(const DecodeCommandOptions& o) {
  std::vector<FrameText> inputs;
  for (std::size_t i = 0; i < o.frames.size(); ++i) {
    FrameText f = frame_in_text(o.frames[i]);
    f.where = "argument " + std::to_string(i + 1);
    inputs.push_back(f);
  }
  if (!o.file.empty()) {
    const std::string name = o.file == "-" ? "standard input" : o.file;
    const std::vector<FrameText> lines = frames_in_lines(read_file(o.file), name);
    // A file without frames is an error only when no argument supplied one; otherwise the
    // arguments are decoded alone.
    if (lines.empty() && o.frames.empty()) throw ToolError(name + ": no frames in it");
    inputs.insert(inputs.end(), lines.begin(), lines.end());
  }

  DecodeOptions options;
  if (o.layout == "with-count") options.dc_layout = poll::DC_LAYOUT_COUNT;
  if (o.layout == "without-count") options.dc_layout = poll::DC_LAYOUT_NO_COUNT;
  DecodeSession session(options);
  std::size_t rejected = 0, frames = 0;
  std::string first_problem;
  for (const FrameText& in : inputs) {
    const DecodedFrame d = session.decode(in);
    // Captured noise is printed but not counted here, although the session numbers it: with one
    // noise piece among five inputs, frames ends at 4 while the last d.number is 5.
    if (!d.text.noise) ++frames;
    if (d.rejected()) {
      if (rejected++ == 0)
        first_problem =
            "frame " + std::to_string(d.number) + " (" + d.text.where + "): " + d.problem();
    }
    std::cout << (o.json ? one_line_json(decoded_json(d)) + "\n"
                         : decoded_text(d) + (&in == &inputs.back() ? "" : "\n"))
              << std::flush;
  }
  if (rejected == 0) return 0;
  std::cerr << "ravo36k decode: "
            << (rejected == 1 ? first_problem
                              : std::to_string(rejected) + " of " + std::to_string(frames) +
                                    " frames rejected; the first, " + first_problem)
            << std::endl;
  return 1;
}

}  // namespace

void add_decode_command(CLI::App& app, int& exit_code) {
  // The options are bound by reference and the callback runs after this function has returned, so
  // the callback's copy of the shared_ptr keeps them alive. exit_code is held by reference too and
  // must outlive the parse.
  auto o = std::make_shared<DecodeCommandOptions>();
  CLI::App* cmd = app.add_subcommand(
      "decode",
      "Decode captured YD/T 1363.3 frames as the driver reads them: header, checks, RTN, and "
      "every INFO field of a known answer with its offset, bytes and stored value. An answer "
      "is read as the answer to the command frame before it. Exit code 1 when a frame would be "
      "rejected");
  cmd->add_option("FRAME", o->frames,
                  "A frame as text, with or without SOI (~) and EOI (CR, \\r or <CR>)");
  cmd->add_option("--file", o->file,
                  "Frames one a line, with noise around them, or a poll --capture file "
                  "(- for standard input)")
      ->type_name("F");
  cmd->add_option("--layout", o->layout,
                  "DC answers with or without the screen count byte after DATAFLAG (default: "
                  "detected from the first 42H/41H answer, as the driver does)")
      ->type_name("with-count|without-count")
      ->check(CLI::IsMember({"with-count", "without-count"}));
  cmd->add_flag("--json", o->json, "One JSON object per frame");
  cmd->callback([o, &exit_code] {
    // Thrown outside the try so that CLI11 handles it as a usage error; inside, the catch below
    // would turn it into a plain message with exit code 1.
    if (o->frames.empty() && o->file.empty()) throw CLI::RequiredError("FRAME or --file");
    try {
      exit_code = run_decode(*o);
    } catch (const std::exception& e) {
      std::cerr << "ravo36k decode: " << e.what() << std::endl;
      exit_code = 1;
    }
  });
}
