// The line faults of the fault matrix, run both in process on a virtual
// clock (tests/soak) and through the tool over a pseudo-terminal
// (tests/e2e), and the system they run against: the shipped normal system
// whose analog values change every cycle, so that a stale record shows.
// Two good cycles, then a cycle with one spoiled answer, then good cycles.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "host/line_counters.h"
#include "sim/scenario.h"

namespace fault_matrix {

// Counters of a failure kind by name: the names of the tool's "rejected"
// list, "superseded", "timeouts", and "RTN 80H" for answers per RTN.
using Counts = std::map<std::string, uint64_t>;
Counts failure_counts(const LineCounters& c);
// The counters that moved from `before` to `after`, with how far.
Counts moved(const Counts& before, const Counts& after);

constexpr unsigned FAULTY_CYCLE = 3;

// What became of the cycle the fault hit.
enum class Cycle {
  lost,       // no record: the answer timed out and the next cycle starts over
  published,  // a record holding the model's values
  stale,      // a record whose rectifier values are the cycle before's
};
enum class Link { up, down };

struct FaultCase {
  const char* name;
  const char* rule;  // what follows "fault": in the simulator's rule; null for no rule
  Counts moves;      // every counter of a failure kind that moves, with how far
  Cycle cycle;
  Link link;
  bool bytewise = false;  // every answer arrives one byte at a time
  unsigned attempts = 1;  // cycles started while the fault lasts
};

extern const std::vector<FaultCase> FAULT_CASES;

void PrintTo(const FaultCase& c, std::ostream* os);

// The simulator's cycle behind each record of a run: two good cycles, the
// faulty one unless it is lost, and the next good one.
std::vector<unsigned> record_cycles(const FaultCase& c);
constexpr std::size_t AFTER_FAULT = 2;  // the first record after the fault began

// The system the record of a simulator cycle must show.
sim::Model expected_model(const sim::Scenario& sc, const FaultCase& c, unsigned cycle);

// The link changes ("down", "up") reported with a record since the one before.
std::vector<std::string> expected_link_changes(const FaultCase& c, std::size_t record);

// The scenario of a case as JSON text: normal.json of `scenario_dir`, a
// timeline that changes the analog values every cycle from cycle 2 on, and
// the case's fault rule.
std::string fault_scenario(const FaultCase& c, const std::string& scenario_dir);

}  // namespace fault_matrix
