/*
 * Joins a driver directly to a scenario's simulator: command bytes go straight into the simulator,
 * and the writes it returns are joined into one answer.
 */
#include "bench/simulated_device.h"

#include "sim/scenario.h"

namespace bench {

Json::Value scenario_device_config(const sim::Model& m) {
  Json::Value d(Json::objectValue);
  d["address"] = m.address;
  d["appSetting"]["has_ac"] = m.ac ? "1" : "0";
  d["appSetting"]["has_dc"] = m.dc ? "1" : "0";
  return d;
}

SimulatedDevice::SimulatedDevice(const std::string& scenario, const Json::Value& config)
    : simulator_(sim::load_scenario(scenario)) {
  device_.set_diagnostics(driver_lines_);
  Json::Value c = config.isNull() ? scenario_device_config(model()) : config;
  // Set last, so a given configuration cannot leave the driver polling an address other than the
  // model's.
  c["address"] = model().address;
  device_.Init(line_, 1, c);
}

void SimulatedDevice::cycle() {
  line_->record.clear();
  line_->events.clear();
  run_cycle(device_, *line_, command_, [this](const std::string& c) -> std::string& {
    // A member buffer, because the callback returns a reference that must outlive the call.
    reply_.clear();
    for (const sim::Write& w : simulator_.feed(c)) reply_ += w.bytes;
    return reply_;
  });
}

}  // namespace bench
