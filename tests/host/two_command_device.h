// A small device for the runtime's tests: two commands per cycle, and a
// control command through DeviceIoControl.
#pragma once

#include <cstdint>
#include <string>

#include "host/frame_codec.h"
#include "host/pmbus_protocol.h"

// Two commands per cycle, 41H/41H then 42H/41H; the second answer's INFO is
// published as the record, and its first byte 2 raises an alarm.
class TwoCommandDevice : public PMBusProtocol {
 public:
  bool RefreshStatus() override {
    if (!PMBusProtocol::RefreshStatus()) return false;
    step_ = 0;
    write_pmbus_cmd(0x41, 0x41);
    return true;
  }
  int process_payload() override {
    if (step_ == 2) {
      control_answered_ = true;
      return 0;
    }
    if (step_ == 0) {
      step_ = 1;
      write_pmbus_cmd(0x42, 0x41);
      return 1;
    }
    const unsigned n = (frame_[4] | frame_[5] << 8) / 2;
    complete(frame_ + frame::DECODED_HEADER, n);
    return 0;
  }
  // A cache image completes a cycle of its own, as a driver's does.
  int LoadFromCache(const unsigned char* data, int len) override {
    complete(data, static_cast<unsigned>(len));
    return 1;
  }
  // Code 1 sends 41H/45H as a control command, code 2 sends nothing, any
  // other is refused; code 0 asks whether the control command was answered
  // (1) or not (0).
  int DeviceIoControl(int code, const void*, int, void* out, int, int& len) override {
    if (code == 0) {
      *static_cast<int32_t*>(out) = control_answered_ ? 1 : 0;
      len = sizeof(int32_t);
      return 0;
    }
    if (code == 2) return 0;
    if (code != 1) return -1;
    control_answered_ = false;
    step_ = 2;
    write_pmbus_cmd(0x41, 0x45);
    return 0;
  }

 private:
  void complete(const unsigned char* record, unsigned n) {
    link_state_ = 1;
    SendSP(99, record, n, false);
    CheckThresholdBool(1, "id", "", "v", "alarm of " + std::to_string(address()),
                       n > 0 && record[0] == 2, 1);
    SaveDeviceHistory(record, n);
  }
  int step_ = 0;
  bool control_answered_ = false;
};
