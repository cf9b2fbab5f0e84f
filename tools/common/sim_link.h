// The built-in simulator, serving one or more scenarios (one power system
// each, on different addresses) on a new pseudo-terminal, for
// `ravo36k poll` without --port.
#pragma once

#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

struct SimOptions {
  bool pacing = true;  // answers at the line speed
  unsigned baud = 9600;
  unsigned bits_per_char = 10;
};

class SimLink {
 public:
  virtual ~SimLink();
  // Each scenario is a path, or the name of a shipped scenario ("demo" for
  // demo.json). Throws ToolError naming the scenario and what is wrong.
  static std::unique_ptr<SimLink> start(const std::vector<std::string>& scenarios,
                                        const SimOptions& options);
  // The scenario used when none is given.
  static const char* default_scenario();

  // The pseudo-terminal's slave side, opened like any serial port.
  virtual std::string port_path() const = 0;
  // One device configuration per simulated system (its address, AC and DC
  // polled when it has them), used when no --config is given.
  virtual Json::Value device_configs() const = 0;
  // What each simulated system received and answered so far, in one line.
  virtual std::string summary() const = 0;
};
