// The power-system driver: poll cycle, answer decoders, settings, value
// lookup, control commands and alarm checks. Each concern's member
// definitions live in their own pmbuspower_419_*.inl file and call the pure
// code in protocol/, config/, signals/ and alarms/.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

#include "config/driver_setting_table.h"
#include "device/uni_data_device.h"
#include "host/pmbus_protocol.h"
#include "protocol/decode_context.h"

template <class Data, int DataId>
class pmbuspower_419 : public UniDataDevice<Data, PMBusProtocol, DataId> {
 public:
  using Uni = UniDataDevice<Data, PMBusProtocol, DataId>;

  pmbuspower_419() {
    this->baud_rate_ = 9600;
    this->sp_option_ = 1;
    this->protocol_ver_ = 32;
  }
  ~pmbuspower_419() override {}

  float Get_Value(unsigned int index, const std::string& key) const override;
  int DeviceIoControl(int code, const void* in, int inLen, void* out, int outSize,
                      int& outLen) override;
  bool RefreshStatus() override;
  int process_payload() override;
  int InitSetting(const Json::Value& config) override;
  void RunCheckThreshold() override;

  // Answer decoders: `data`/`len` as the poll cycle hands them over.
  int parse40_41(const unsigned char* data, int len);
  int parse40_43(const unsigned char* data, int len);
  int parse40_44(const unsigned char* data, int len);
  int parse41_41(const unsigned char* data, int len);
  int parse41_43(const unsigned char* data, int len);
  int parse41_44(const unsigned char* data, int len);
  int parse42_41(const unsigned char* data, int len);
  int parse42_41_2(const unsigned char* data, int len);
  int parse42_44(const unsigned char* data, int len);
  int parse42_44_2(const unsigned char* data, int len);
  protocol::DecodeContext decode_context() const;

  int32_t ctrl_result_ = -1;
  uint8_t cmd_group_ = 1;
  uint8_t rect_dataflag_ = 0;
  // Defaults from the driver's settings table.
  bool has_ac_ = config::driver_default("has_ac") != 0;
  bool has_dc_ = config::driver_default("has_dc") != 0;
  int32_t no_dc_number_ = config::driver_default("no_dc_number");
  bool has_a_ = config::driver_default("has_a") != 0;
  bool has_b_ = config::driver_default("has_b") != 0;
  bool has_c_ = config::driver_default("has_c") != 0;
  int32_t dc_i_adjust_ = config::driver_default("dc_i_adjust");

  // A power system announces a change of states or alarms once: a cycle left
  // unfinished (an answer lost, a control command in between) may have lost
  // it, so the next cycle asks for every optional table, as a first cycle does.
  bool cycle_open_ = false;
  bool ask_all_ = false;
};

#include "device/pmbuspower_419_alarms.inl"
#include "device/pmbuspower_419_control.inl"
#include "device/pmbuspower_419_decoders.inl"
#include "device/pmbuspower_419_poll.inl"
#include "device/pmbuspower_419_settings.inl"
#include "device/pmbuspower_419_value.inl"
