// The YD/T 1363.3 frame layer: frames commands, assembles and checks
// answers, and hands the device only the answer to the command it sent last.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "host/frame_codec.h"
#include "host/frame_settings.h"
#include "host/qmt_spdevice.h"
#include "host/sitehost_api.h"

class SITEHOST_API PMBusProtocol : public QMTSPDevice {
 public:
  PMBusProtocol();
  ~PMBusProtocol() override;

  // Frame-layer settings at the top level: the keys of FRAME_SETTINGS
  // (host/frame_settings.h), read after the driver's own.
  int InitSetting(const Json::Value& config) override;
  int process(unsigned char* bytes, unsigned int len) override;
  virtual int process_payload() = 0;
  virtual int process_error();

  int write_pmbus_cmd(unsigned char cid1, unsigned char cid2);
  int write_pmbus_cmd(unsigned char cid1, unsigned char cid2, const unsigned char* info, int len);

  uint8_t address() const { return address_; }

  unsigned char* frame_ = frame_buf_;
  int32_t cmd_state_ = 0;
  uint8_t protocol_ver_ = 0x20;

 protected:
  void on_timeout() override;
  void on_port_lost() override;

 private:
  struct Command {
    std::string bytes;
    uint8_t cid1;
  };
  void send_now(const char* bytes, std::size_t n, uint8_t cid1);
  void send_next_queued();
  void handle_body(const char* body, std::size_t n);
  void reject(uint64_t& counter);

  static constexpr std::size_t MAX_QUEUED = 8;
  unsigned char frame_buf_[frame::MAX_DECODED] = {};
  unsigned char scratch_[frame::MAX_DECODED] = {};
  frame::Assembler assembler_;
  std::deque<Command> queued_;
  uint8_t address_ = static_cast<uint8_t>(frame_setting("address").default_value);
  uint8_t awaited_cid1_ = 0;
};
