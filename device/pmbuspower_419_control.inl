// pmbuspower_419::DeviceIoControl: control commands and their result query.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "signals/control_commands.h"

namespace pmbuspower_419_control {

// Writes `value` into the caller's buffer when it can hold 32 bits.
inline bool put_int32(void* out, int outSize, int32_t value, int& outLen) {
  if (out == nullptr || outSize < static_cast<int>(sizeof value)) return false;
  std::memcpy(out, &value, sizeof value);
  outLen = static_cast<int>(sizeof value);
  return true;
}

inline std::string_view request_text(const void* in, int inLen) {
  if (inLen <= 0) return {};
  return {static_cast<const char*>(in), static_cast<std::size_t>(inLen)};
}

}  // namespace pmbuspower_419_control

// A control command takes over the poll state, so the next answer that arrives
// counts as its answer and an interrupted cycle starts over.
template <class Data, int DataId>
int pmbuspower_419<Data, DataId>::DeviceIoControl(int code, const void* in, int inLen, void* out,
                                                  int outSize, int& outLen) {
  using namespace signals;
  namespace ctl = pmbuspower_419_control;
  switch (code) {
    case CTRL_SET_TIME: {
      this->cmd_state_ = code;
      ctrl_result_ = -1;
      this->OpenPort();
      if (!request_readable(in, inLen) || inLen != TIME_SETTING_LEN) return -1;
      this->write_pmbus_cmd(CID1_RECTIFIER, CID2_SET_TIME, static_cast<const unsigned char*>(in),
                            inLen);
      ctl::put_int32(out, outSize, 1, outLen);
      return 0;
    }
    case CTRL_SET_PARAMETER: {
      ctrl_result_ = -1;
      this->cmd_state_ = code;
      this->OpenPort();
      if (!request_readable(in, inLen)) return -1;
      const ParameterSetting setting = encode_parameter_setting(ctl::request_text(in, inLen));
      if (setting.outcome == Encoded::malformed) return -1;
      if (setting.outcome == Encoded::send)
        this->write_pmbus_cmd(CID1_DC, CID2_SET_PARAMETER, setting.info.data(),
                              static_cast<int>(setting.info.size()));
      return 0;
    }
    case CTRL_REMOTE: {
      ctrl_result_ = -1;
      this->cmd_state_ = code;
      this->sp_state_ = code;
      this->OpenPort();
      if (!request_readable(in, inLen)) return -1;
      if (const auto info = encode_remote_control(ctl::request_text(in, inLen)))
        this->write_pmbus_cmd(CID1_RECTIFIER, CID2_REMOTE, info->data(),
                              static_cast<int>(info->size()));
      return 0;
    }
    default:
      if (!ctl::put_int32(out, outSize, ctrl_result_, outLen)) outLen = 0;
      return 0;
  }
}
