// One driver polling a scenario's simulator with no line in between: each
// cycle() leaves the record the device saved and the alarm events of the
// cycle, for the history benchmarks to hand to the recorder or the store.
#pragma once

#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/cycle_rig.h"
#include "device/ravo36k_419.h"
#include "host/alarm_report.h"
#include "protocol/decode_context.h"
#include "sim/simulator.h"

namespace bench {

// Keeps the record the device saved and the alarm events of its cycle.
class KeepingController : public LineController {
 public:
  void save_history(QMTVDevice&, const unsigned char* data, unsigned len) override {
    record.assign(data, data + len);
  }
  void alarm_event(QMTVDevice&, const AlarmEvent& e) override { events.push_back(e); }
  std::vector<unsigned char> record;
  std::vector<AlarmEvent> events;
};

// The device configuration a scenario's model asks for: its address and
// whether it has AC and DC distribution.
Json::Value scenario_device_config(const sim::Model& m);

class SimulatedDevice {
 public:
  // `config` null: scenario_device_config() of the scenario's model; else
  // that configuration at the model's address. Throws sim::ScenarioError
  // when the scenario cannot be read.
  explicit SimulatedDevice(const std::string& scenario, const Json::Value& config = Json::Value());

  const sim::Model& model() const { return simulator_.model(); }
  // One whole cycle; `line().record` and `line().events` are then its own.
  void cycle();
  const KeepingController& line() const { return *line_; }

 private:
  sim::Simulator simulator_;
  std::shared_ptr<KeepingController> line_ = std::make_shared<KeepingController>();
  ravo36k_419 device_;
  protocol::DiscardStream driver_lines_;  // the driver's diagnostic lines are not the figures
  std::string command_, reply_;
};

}  // namespace bench
