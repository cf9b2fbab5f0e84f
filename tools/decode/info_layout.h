// The INFO layouts of the commands the driver sends, field by field with
// byte offsets, and the commands' names. The answers' layouts are the
// decoders' own: their byte reader reports each field it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
