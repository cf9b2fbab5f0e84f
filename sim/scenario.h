// A scenario file: the power system at the start, a timeline of changes by
// cycle, and the faults to inject. See sim/README.md for the format.
#pragma once

#include <json/json.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/model.h"

namespace sim {

// One line: "<file>: <field>: <what is wrong>".
struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// From `cycle` on, the system is `model`.
struct Step {
  unsigned cycle = 0;
  Model model;
};

struct Scenario {
  std::string name;  // the file it came from, for messages
  std::string description;
  Model model;
  std::vector<Step> timeline;  // in cycle order, each step the whole model
  std::vector<FaultRule> faults;
};

Scenario load_scenario(const std::string& path);
Scenario parse_scenario(const std::string& json_text, const std::string& name);

// The model part of a scenario document (no timeline, faults or texts).
Model read_model(const Json::Value& doc);
std::vector<FaultRule> read_faults(const Json::Value& list, const Model& model);

}  // namespace sim
