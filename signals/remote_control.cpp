/*
 * Looks a remote-control identifier up in a fixed table by linear search and returns a copy of its
 * two INFO bytes.
 */
#include "signals/control_commands.h"

namespace signals {

namespace {

struct RemoteCommand {
  std::string_view id;
  std::array<uint8_t, REMOTE_INFO_LEN> info;
};

// Compared in this order; the first equal identifier wins.
constexpr RemoteCommand REMOTE_COMMANDS[] = {
    {"419500201001", {0xE5, 0x01}}, {"419500201002", {0xE5, 0x02}}, {"419500201003", {0xE5, 0x03}},
    {"419500200001", {0xE6, 0x01}}, {"419500200002", {0xE6, 0x02}}, {"419500200003", {0xE6, 0x03}},
    {"419500600001", {0x1F, 0x02}}, {"419500601001", {0x10, 0x02}}, {"419500602001", {0x11, 0x02}},
};

}  // namespace

std::optional<std::array<uint8_t, REMOTE_INFO_LEN>> encode_remote_control(std::string_view id) {
  // Lengths must match too, so a prefix of a listed identifier, or an empty one, falls through to
  // nullopt.
  for (const RemoteCommand& command : REMOTE_COMMANDS)
    if (id == command.id) return command.info;
  return std::nullopt;
}

}  // namespace signals
