// The control commands a caller can send to the power system, encoded from
// the caller's request bytes into the INFO of the command frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace signals {

// Control codes; any other code asks for the result of the last command.
constexpr int CTRL_SET_TIME = 300;
constexpr int CTRL_SET_PARAMETER = 310;
constexpr int CTRL_REMOTE = 320;

constexpr unsigned char CID1_RECTIFIER = 0x41;
constexpr unsigned char CID1_DC = 0x42;
constexpr unsigned char CID2_REMOTE = 0x45;
constexpr unsigned char CID2_SET_PARAMETER = 0x48;
constexpr unsigned char CID2_SET_TIME = 0x4E;

// The date-and-time INFO is passed on as given, and must be exactly this long.
constexpr int TIME_SETTING_LEN = 7;

// A request buffer that may be read: no negative length, and bytes behind any
// positive length.
inline bool request_readable(const void* in, int len) {
  return len >= 0 && (len == 0 || in != nullptr);
}

enum class Encoded { send, nothing, malformed };

constexpr std::size_t PARAMETER_INFO_LEN = 5;

struct ParameterSetting {
  Encoded outcome;
  std::array<uint8_t, PARAMETER_INFO_LEN> info;  // type byte, then the value as f32 LE
};

// A JSON object {"signal_id": "006201" | "006202", "SetValue": "<decimal>"}.
// Text that does not parse, a top level that is not an object, or either
// member being an array or an object is malformed. A missing, null, empty or
// unknown identifier, or a missing or null value, sends nothing. Other values
// are read as text.
ParameterSetting encode_parameter_setting(std::string_view text);

constexpr std::size_t REMOTE_INFO_LEN = 2;

// The INFO of the remote-control command named by `id`, compared as a whole,
// byte for byte; nothing for an identifier not in the table.
std::optional<std::array<uint8_t, REMOTE_INFO_LEN>> encode_remote_control(std::string_view id);

}  // namespace signals
