/*
 * Stands in for a real controller and keeps what a device hands over, so that a test can inspect
 * it afterwards. Raw payloads are copied into strings of their own. Apart from opening and closing
 * the port, each callback adds its data to a list for its kind and a word to calls, which gives
 * the order across kinds.
 */
#include "tests/support/recording_controller.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Returns 0 when the frame ends too early, which looks the same as a real 00.
unsigned hex_at(const std::string& s, std::size_t pos) {
  if (pos + 2 > s.size()) return 0;
  return static_cast<unsigned>(std::strtoul(s.substr(pos, 2).c_str(), nullptr, 16));
}
}  // namespace

// SOI is at 0, VER at 1 and ADR at 3, two characters each, so CID1 starts at 5.
unsigned SentFrame::cid1() const { return hex_at(bytes, 5); }
unsigned SentFrame::cid2() const { return hex_at(bytes, 7); }

std::string SentFrame::info_hex() const {
  // SOI + 12 header characters, INFO, 4 CHKSUM characters, EOI.
  if (bytes.size() < 18) return {};
  // 18 is the 13 characters before INFO plus the 5 after it.
  return bytes.substr(13, bytes.size() - 18);
}

bool RecordingController::open_port(QMTSPDevice&) {
  // Counted even when port_opens makes the attempt fail.
  ++open_calls;
  return port_opens;
}

void RecordingController::close_port(QMTSPDevice&) {}

void RecordingController::write(QMTSPDevice&, const unsigned char* bytes, unsigned len) {
  sent.push_back({std::string(reinterpret_cast<const char*>(bytes), len)});
  calls.push_back("write");
}

void RecordingController::publish(QMTVDevice&, int data_id, const unsigned char* data, unsigned len,
                                  bool flag) {
  published.push_back({data_id, std::string(reinterpret_cast<const char*>(data), len), flag});
  calls.push_back("publish");
}

void RecordingController::save_history(QMTVDevice&, const unsigned char* data, unsigned len) {
  saved.emplace_back(reinterpret_cast<const char*>(data), len);
  calls.push_back("save");
}

void RecordingController::alarm_reported(QMTVDevice&, const AlarmReport& report) {
  reports.push_back(report);
  calls.push_back("report");
}

void RecordingController::alarm_event(QMTVDevice&, const AlarmEvent& event) {
  events.push_back(event);
  calls.push_back("event");
}

void RecordingController::link_changed(QMTSPDevice&, bool up) {
  link_changes.push_back(up);
  calls.push_back("link");
}

std::vector<std::string> RecordingController::commands() const {
  std::vector<std::string> out;
  char buf[8];
  for (const auto& f : sent) {
    std::snprintf(buf, sizeof buf, "%02X/%02X", f.cid1(), f.cid2());
    out.emplace_back(buf);
  }
  return out;
}
