// The INFO layouts of the commands the driver sends and of the answers it
// reads, field by field with byte offsets: where each field lies, and in
// which record field the driver's decoder stores it. The walk follows the
// decoders' rules (which lists are stored, skipped or stop the decoder); the
// values themselves come from the record the decoders filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct InfoField {
  std::size_t offset = 0;  // in INFO
  std::size_t size = 0;    // bytes present (fewer than announced when missing)
  std::string name;        // the record field it is stored in, or what it is
  bool stored = false;     // `name` is a record field the decoder writes
  bool missing = false;    // announced, but the INFO ends first
  std::string note;        // why it is not stored, how it is read
};

// What the decoder needs beyond the INFO: the rectifier count of the last
// analog answer, the DC answer layout.
struct AnswerContext {
  int rc_count = 0;
  bool dc_count_byte = true;  // a screen count byte follows DATAFLAG
};

// The fields of an answer to CID1/CID2 (40H-42H with 41H, 43H or 44H), in
// INFO order; bytes the decoder does not walk come last as one field.
std::vector<InfoField> answer_fields(uint8_t cid1, uint8_t cid2, const std::vector<uint8_t>& info,
                                     const AnswerContext& ctx);

// The fields of a command's INFO; `value` texts are filled for commands whose
// INFO the tool reads itself (command group, date and time, parameter,
// remote control).
struct CommandField {
  std::size_t offset = 0;
  std::size_t size = 0;
  std::string name;
  std::string value;
};
std::vector<CommandField> command_fields(uint8_t cid1, uint8_t cid2,
                                         const std::vector<uint8_t>& info);

// "analog values", "switch states", "alarm states", "set time", ... or "".
std::string command_name(uint8_t cid1, uint8_t cid2);
// True for the answers whose INFO the driver decodes.
bool is_data_command(uint8_t cid1, uint8_t cid2);
