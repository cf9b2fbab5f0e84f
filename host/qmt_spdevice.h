// The serial device: its port, the awaited answer and its time-outs, the
// quiet gap after a time-out, and the link state that follows them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "host/frame_settings.h"
#include "host/qmt_vdevice.h"
#include "host/sitehost_api.h"

enum EnumParity {
  PARITY_NONE = 0,
  PARITY_ODD = 1,
  PARITY_EVEN = 2,
  PARITY_MARK = 3,
  PARITY_SPACE = 4
};

class SITEHOST_API QMTSPDevice : public QMTVDevice {
 public:
  QMTSPDevice();
  ~QMTSPDevice() override;

  void Reset() override;
  int SendSP(int data_id, const unsigned char* data, unsigned int len, bool flag) override;
  int Init(std::weak_ptr<QMTController> controller, unsigned int data_id,
           const Json::Value& config) override;
  // False while an answer is awaited and has not timed out, while the line
  // settles after a time-out, or while the port is closed.
  virtual bool RefreshStatus();
  virtual int process(unsigned char* bytes, unsigned int len);
  virtual bool IsProcessing();
  virtual bool IsStalled();
  virtual int SendData(const unsigned char* bytes, unsigned int len);
  virtual int SendParityData(const unsigned char* bytes, unsigned int len, EnumParity parity);
  virtual bool OpenPort();
  virtual void ClosePort();

  // Applies the answer time-outs and ends a quiet gap that is over; true
  // when the awaited answer timed out.
  bool CheckTimeout();
  bool port_open() const { return port_open_; }
  bool awaiting_answer() const { return awaiting_; }
  // While an answer is awaited: when it times out unless a byte comes first;
  // in the quiet gap after a time-out: when the gap ends unless a byte comes.
  SteadyClock::time_point answer_deadline() const;
  // While an answer is awaited: a byte of it has arrived.
  bool answer_begun() const { return byte_seen_; }
  // Characters the awaited answer still needs at the least, as its frame
  // layer counts them (1 where it cannot tell).
  std::size_t chars_missing() const { return chars_missing_; }
  // After a time-out the device keeps the line until it has been silent for
  // the quiet gap, so a late answer is not taken for the next command's.
  bool in_quiet_gap() const { return quiet_; }
  bool holds_line() const { return awaiting_ || quiet_; }
  // The command awaiting its answer was held back and went out only now:
  // its time-out counts from here.
  void command_written();
  void set_timeouts(std::chrono::milliseconds first_byte, std::chrono::milliseconds between_bytes);
  // Default: the time-out between bytes. Zero sends the next command at once.
  void set_quiet_gap(std::chrono::milliseconds gap);

  // The port went away (unplugged, hung up, failing): the command on the
  // line is abandoned, the link is reported down once, and nothing is sent
  // until port_back().
  void port_lost();
  void port_back();

  int32_t sp_state_ = 0;
  uint8_t sp_option_ = 0;
  int32_t baud_rate_ = 9600;

 protected:
  const SteadyClock& clock() const;
  void begin_await();
  // A byte of the awaited answer arrived at `at` (bytes read together share one time).
  void note_byte(SteadyClock::time_point at);
  void end_await();
  void set_chars_missing(std::size_t n) { chars_missing_ = n; }
  // Bytes that arrive at `at` within the quiet gap: counted as late and
  // dropped (true). Bytes after the gap end it.
  bool drop_late(SteadyClock::time_point at);
  // A time-out closed the await and the line is quiet; the protocol layer
  // may send what waits.
  virtual void on_timeout();
  // The port is gone: whatever the protocol layer holds for the line goes.
  virtual void on_port_lost();

  static constexpr int LINK_DOWN_AFTER = 3;
  bool link_down_reported_ = false;
  int consecutive_timeouts_ = 0;

 private:
  bool port_open_ = false;
  bool awaiting_ = false;
  bool byte_seen_ = false;
  SteadyClock::time_point await_start_{};
  SteadyClock::time_point last_byte_{};
  SteadyClock::time_point cycle_start_{};
  bool cycle_started_ = false;
  std::chrono::milliseconds first_byte_timeout_{
      frame_setting("first_byte_timeout_ms").default_value};
  std::chrono::milliseconds byte_timeout_{frame_setting("byte_timeout_ms").default_value};
  void begin_quiet(SteadyClock::time_point from);
  void end_quiet();
  std::chrono::milliseconds quiet_gap() const;
  bool quiet_ = false;
  bool late_seen_ = false;
  SteadyClock::time_point quiet_since_{};  // the time-out, then each late byte
  bool quiet_gap_set_ = false;
  std::chrono::milliseconds quiet_gap_{0};
  std::size_t chars_missing_ = 1;
};
