// Decodes captured frames one after the other as the driver would: checks
// each frame, pairs an answer with the command before it, and decodes the
// answer's INFO through the driver's own dispatch and decoders into one
// record that carries over from frame to frame (a rectifier switch answer
// walks the rectifier count of the analog answer before it, as in a poll
// cycle). The fields shown are those the decoders' byte reader reported. An
// answer with no command before it is read as the one answer its INFO fits.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/answer_dispatch.h"
#include "protocol/decode_context.h"
#include "protocol/poll_plan.h"
#include "protocol/record.h"
#include "site/record_fields.h"
#include "tools/decode/frame_check.h"
#include "tools/decode/frame_text.h"
#include "tools/decode/info_layout.h"

// One field of an answer's INFO as the decoders walked it.
struct InfoField {
  std::size_t offset = 0;  // in INFO
  std::size_t size = 0;    // bytes present (fewer than announced when missing)
  std::string name;        // the record field it is stored in, or what it is
  bool stored = false;     // `name` is a record field the decoder wrote
  bool missing = false;    // announced, but the INFO ends first
  std::string note;        // why it is not stored, how it is read
};

struct ShownField {
  InfoField field;
  std::string bytes;                    // the field's bytes in hex
  std::string value;                    // as stored in the record, else as read
  Json::Value json_value;               // the same for JSON; null when there is none
  const RecordField* record = nullptr;  // where the decoder stored it
};

struct DecodedFrame {
  std::size_t number = 0;  // 1, 2, ... in input order
  FrameText text;
  FrameCheck check;
  bool answer = false;

  // An answer: the command frame it answers, 0 when none came before it.
  std::size_t command_number = 0;
  uint8_t command_cid2 = 0;
  std::string mismatch;  // why it does not answer the command before it

  // An answer read without its command: what was tried and what was taken.
  struct Candidate {
    uint8_t cid2 = 0;
    std::string decoder;
    int end = -1;         // where the walk ended, -1 for shorter than its counts
    std::string reached;  // how far it got, in words
    std::string brief;    // its first stored fields, when several fit
    bool fits = false;    // the walk ends exactly at the end of INFO
  };
  bool inferred = false;  // command_cid2 was inferred from the INFO, or given with --as
  bool as_given = false;  // given with --as
  std::string inferred_from;
  std::vector<Candidate> candidates;

  std::string decoder;     // the decoders that read it, e.g. "parse41_41"
  int decoder_result = 0;  // bytes walked, -1 for an answer shorter than its counts
  std::vector<ShownField> fields;
  std::vector<CommandField> command_fields;
  std::vector<std::string> notes;

  // The frame layer would drop it: a failed check, or an answer to another command.
  bool rejected() const { return !text.noise && (!check.accepted() || !mismatch.empty()); }
  // One line on why it is rejected.
  std::string problem() const;
};

struct DecodeOptions {
  // DC answers with (DC_LAYOUT_COUNT) or without (DC_LAYOUT_NO_COUNT) the
  // screen count byte; unknown: detected from the first 42H/41H answer.
  int32_t dc_layout = poll::DC_LAYOUT_UNKNOWN;
  // An answer without its command before it is read as the answer to this
  // command (--as): CID2, and CID1 when not 0. Without it, the answer is
  // tried as each answer its CID1 allows.
  uint8_t as_cid1 = 0;
  uint8_t as_cid2 = 0;
};

class DecodeSession {
 public:
  explicit DecodeSession(const DecodeOptions& options);
  DecodedFrame decode(const FrameText& text);
  const ravo36k_419_Data_t& record() const { return record_; }

 private:
  struct Command {
    std::size_t number;
    uint8_t adr, cid1, cid2;
  };
  void read_answer(DecodedFrame& d, const Command& c);
  void read_lone_answer(DecodedFrame& d);
  void infer(DecodedFrame& d);
  void decode_info(DecodedFrame& d, uint8_t cid1, uint8_t cid2);
  void show_fields(DecodedFrame& d, const std::vector<InfoField>& fields);
  void note_dc_layout(DecodedFrame& d, int32_t before);

  DecodeOptions options_;
  ravo36k_419_Data_t record_{};
  protocol::AnswerSettings settings_;
  protocol::DiscardStream diagnostics_;  // the decoders' own lines are not the tool's output
  std::string layout_origin_;
  bool rc_count_known_ = false;
  std::size_t count_ = 0;
  std::optional<Command> pending_;
};
