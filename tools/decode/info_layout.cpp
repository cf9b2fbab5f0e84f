/*
 * Puts a command's codes and INFO bytes into words. command_fields chooses a reading by CID1, CID2
 * and the exact INFO length, and falls back to one undivided field when none fits. Parameters and
 * controls are named by running the driver's own encoders over their known ids and comparing
 * bytes, so there is no second table here to keep in step.
 */
#include "tools/decode/info_layout.h"

#include "protocol/answer_dispatch.h"
#include "protocol/f32_field.h"
#include "signals/control_commands.h"
#include "site/record_fields.h"
#include "site/rtn_text.h"

namespace {

const char* group_name(uint8_t cid1) {
  switch (cid1) {
    case 0x40:
      return "AC distribution";
    case 0x41:
      return "rectifiers";
    case 0x42:
      return "DC distribution";
    default:
      return "";
  }
}

// Encodes a setting for each id until one yields this type byte. Only the first INFO byte is
// compared, so the value "0" is just a filler.
std::string parameter_text(uint8_t type) {
  for (std::string_view id : signals::parameter_signal_ids()) {
    const std::string request = "{\"signal_id\":\"" + std::string(id) + "\",\"SetValue\":\"0\"}";
    if (signals::encode_parameter_setting(request).info[0] == type)
      return hex_h(type) + ": signal " + std::string(id);
  }
  return hex_h(type) + ": not a parameter the driver sets";
}

std::string remote_text(uint8_t a, uint8_t b) {
  for (std::string_view id : signals::remote_control_ids()) {
    // The encoder may return nothing for an id; such an id is passed over.
    const auto info = signals::encode_remote_control(id);
    if (info && (*info)[0] == a && (*info)[1] == b) return "control " + std::string(id);
  }
  return "not a control the driver sends";
}

}  // namespace

// An empty result means the pair has no name. Some CID2 codes count for one group only: 45H is
// named under CID1 41H but gives "" under 42H.
std::string command_name(uint8_t cid1, uint8_t cid2) {
  const std::string group = group_name(cid1);
  if (group.empty()) return "";
  switch (cid2) {
    case 0x41:
      return group + " analog values";
    case 0x43:
      return group + " switch states";
    case 0x44:
      return group + " alarm states";
    case 0x45:
      return cid1 == 0x41 ? "rectifier remote control" : "";
    case 0x48:
      return cid1 == 0x42 ? "DC parameter setting" : "";
    case 0x4E:
      return cid1 == 0x41 ? "set time" : "";
    default:
      return "";
  }
}

std::vector<CommandField> command_fields(uint8_t cid1, uint8_t cid2,
                                         const std::vector<uint8_t>& info) {
  std::vector<CommandField> out;
  const auto add = [&](std::size_t offset, std::size_t size, const char* name, std::string value) {
    out.push_back({offset, size, name, std::move(value)});
  };
  const std::size_t n = info.size();
  // Each branch tests the length before indexing INFO, so a command of unexpected length reaches
  // the last branch instead of being read past its end.
  if (protocol::has_decoder(cid1, cid2) && n == 1) {
    add(0, 1, "command group", std::to_string(info[0]));
  } else if (cid1 == 0x41 && cid2 == 0x4E && n == 7) {
    const char* names[] = {"month", "day", "hour", "minute", "second"};
    // The year is two bytes, high byte first: 07H D0H is 7 * 256 + 208 = 2000. The other five take
    // one byte each, from offset 2 to 6.
    add(0, 2, "year", std::to_string(info[0] << 8 | info[1]));
    for (std::size_t i = 0; i < 5; ++i) add(2 + i, 1, names[i], std::to_string(info[2 + i]));
  } else if (cid1 == 0x42 && cid2 == 0x48 && n == 5) {
    add(0, 1, "parameter", parameter_text(info[0]));
    add(1, 4, "value", float_text(protocol::f32_value(info.data() + 1)));
  } else if (cid1 == 0x41 && cid2 == 0x45 && n == 2) {
    add(0, 2, "control", remote_text(info[0], info[1]));
  } else if (n > 0) {
    // The whole INFO is listed without a value; an empty INFO yields no fields.
    add(0, n, "INFO", "");
  }
  return out;
}
