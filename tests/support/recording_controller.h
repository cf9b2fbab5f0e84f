// A controller that records every call a device makes, in order, and runs
// time on a virtual clock.
#pragma once

#include <string>
#include <vector>

#include "host/qmt_controller.h"

struct SentFrame {
  std::string bytes;  // the whole frame, SOI to EOI
  unsigned cid1() const;
  unsigned cid2() const;
  std::string info_hex() const;  // INFO as upper-case hex
};

class RecordingController : public QMTController {
 public:
  bool open_port(QMTSPDevice& device) override;
  void close_port(QMTSPDevice& device) override;
  void write(QMTSPDevice& device, const unsigned char* bytes, unsigned len) override;
  void publish(QMTVDevice& device, int data_id, const unsigned char* data, unsigned len,
               bool flag) override;
  void save_history(QMTVDevice& device, const unsigned char* data, unsigned len) override;
  void alarm_reported(QMTVDevice& device, const AlarmReport& report) override;
  void alarm_event(QMTVDevice& device, const AlarmEvent& event) override;
  void link_changed(QMTSPDevice& device, bool up) override;
  const SteadyClock& clock() const override { return clock_; }

  // "40/41" for each frame sent, in order.
  std::vector<std::string> commands() const;

  bool port_opens = true;
  int open_calls = 0;
  std::vector<SentFrame> sent;
  struct Published {
    int data_id;
    std::string bytes;
    bool flag;
  };
  std::vector<Published> published;
  std::vector<std::string> saved;
  std::vector<AlarmReport> reports;
  std::vector<AlarmEvent> events;
  std::vector<bool> link_changes;
  std::vector<std::string> calls;  // "write", "publish", "save", "report", "event", "link"
  VirtualClock clock_;
};
