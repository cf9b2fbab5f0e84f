// The serial device: its port, the awaited answer and its time-outs, and
// the link state that follows them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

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
  // False while an answer is awaited and has not timed out, or the port is closed.
  virtual bool RefreshStatus();
  virtual int process(unsigned char* bytes, unsigned int len);
  virtual bool IsProcessing();
  virtual bool IsStalled();
  virtual int SendData(const unsigned char* bytes, unsigned int len);
  virtual int SendParityData(const unsigned char* bytes, unsigned int len, EnumParity parity);
  virtual bool OpenPort();
  virtual void ClosePort();

  // Applies the answer time-outs now; true when the awaited answer timed out.
  bool CheckTimeout();
  bool port_open() const { return port_open_; }
  bool awaiting_answer() const { return awaiting_; }
  // While an answer is awaited: when it times out unless a byte comes first.
  SteadyClock::time_point answer_deadline() const;
  // While an answer is awaited: a byte of it has arrived.
  bool answer_begun() const { return byte_seen_; }
  // Characters the awaited answer still needs at the least, as its frame
  // layer counts them (1 where it cannot tell).
  std::size_t chars_missing() const { return chars_missing_; }
  void set_timeouts(std::chrono::milliseconds first_byte, std::chrono::milliseconds between_bytes);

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
  // A time-out closed the await; the protocol layer may send what waits.
  virtual void on_timeout();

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
  std::chrono::milliseconds first_byte_timeout_{1000};
  std::chrono::milliseconds byte_timeout_{500};
  std::size_t chars_missing_ = 1;
};
