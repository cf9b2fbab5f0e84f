// A ravo36k_419 on an in-process line: what the device writes goes to an
// in-process simulator (or, to time the driver alone, to a table of the
// simulator's answers), and the answer is fed to the device's process()
// once the call that wrote has returned, as a serial port would.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bench/system_model.h"
#include "device/ravo36k_419.h"
#include "host/qmt_controller.h"
#include "sim/simulator.h"

namespace bench {

// Keeps the bytes written until they are taken and counts every other call;
// allocates nothing per call, so what the benchmarks count is the device's.
class LineController : public QMTController {
 public:
  LineController() { outbox.reserve(8192); }
  void write(QMTSPDevice&, const unsigned char* bytes, unsigned len) override {
    outbox.append(reinterpret_cast<const char*>(bytes), len);
  }
  void publish(QMTVDevice&, int, const unsigned char*, unsigned, bool) override { ++published; }
  void save_history(QMTVDevice&, const unsigned char*, unsigned) override { ++saved; }
  void alarm_reported(QMTVDevice&, const AlarmReport&) override { ++reports; }
  void alarm_event(QMTVDevice&, const AlarmEvent&) override { ++events; }

  std::string outbox;
  uint64_t published = 0, saved = 0, reports = 0, events = 0;
};

// The simulator's answers to the data commands, by CID1 and CID2.
class AnswerTable {
 public:
  explicit AnswerTable(const Shape& shape);
  // The answer to a command frame; an empty string for any other command.
  std::string& find(const std::string& command);

 private:
  std::array<std::string, 3 * 4> table_;  // CID1 40H-42H x CID2 41H-44H
  std::string none_;
};

// Parses the benchmarks' device configuration.
Json::Value device_config();

// Runs one cycle from RefreshStatus() to completion, the 2-second guard set
// aside, taking each answer from `respond`; returns the characters it put on
// the line (commands and answers). Throws std::runtime_error when the cycle
// does not complete. `command` is scratch space, kept to avoid allocating.
std::size_t run_cycle(ravo36k_419& device, LineController& line, std::string& command,
                      const std::function<std::string&(const std::string&)>& respond);

// Where the answers come from.
enum class Responder { simulator, replay };

// One device, its line and its responder; the first cycle has run.
class CycleRig {
 public:
  CycleRig(const Shape& shape, Responder responder);
  std::size_t cycle();
  ravo36k_419& device() { return device_; }
  const LineController& line() const { return *line_; }

 private:
  std::string& respond(const std::string& command);

  std::shared_ptr<LineController> line_ = std::make_shared<LineController>();
  ravo36k_419 device_;
  Responder responder_;
  std::optional<sim::Simulator> sim_;
  AnswerTable table_;
  std::string command_;
  std::string reply_;
};

}  // namespace bench
