// A history file as `ravo36k poll --history` would have written it over the
// last hours: one simulated device, each cycle's saved record and alarm
// events handed to the history recorder on a virtual clock that moves
// `--cycle-s` per cycle and ends now. The scenario's timeline tells the story
// (it counts cycles, one per `--cycle-s`); `--gap FROM-TO` (hours before
// now, repeatable) leaves a stretch without records, as an unplugged line
// would. For the page's
// screenshots (scripts/screenshot) and for trying the page on a full day.
//
//   history_day --scenario FILE --out FILE.db [--config FILE] [--name NAME]
//               [--hours H] [--cycle-s S] [--every S] [--gap FROM-TO]...
#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/simulated_device.h"
#include "site/history_recorder.h"

namespace {

struct Options {
  std::string scenario, out, config, name = "address 1";
  double hours = 24, cycle_s = 10;
  HistoryPolicy policy;
  std::vector<std::pair<double, double>> gaps;  // hours before now, earlier first
};

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "history_day: " << why << "\n";
  std::exit(2);
}

double positive(const std::string& v, const std::string& name) {
  char* end = nullptr;
  const double d = std::strtod(v.c_str(), &end);
  if (!end || *end || !(d > 0)) fail(name + " must be a positive number, not " + v);
  return d;
}

// The --config file, or null for the scenario's own.
Json::Value read_config(const Options& o) {
  Json::Value d;
  if (o.config.empty()) return d;
  std::ifstream in(o.config);
  std::string errors;
  if (!in || !Json::parseFromStream(Json::CharReaderBuilder(), in, &d, &errors))
    fail(o.config + ": not a JSON configuration " + errors);
  return d;
}

Options parse_options(int argc, char** argv) {
  Options o;
  o.policy.every_s = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout
          << "usage: history_day --scenario FILE --out FILE.db [--config FILE] [--name NAME]\n"
             "                   [--hours H] [--cycle-s S] [--every S] [--gap FROM-TO]...\n"
             "Writes the history a device polled over the last H hours (24) would have\n"
             "left, a cycle every S seconds (10) on a virtual clock ending now; --every\n"
             "is the store policy (0: every record); --gap leaves FROM to TO hours before\n"
             "now without records.\n";
      std::exit(0);
    }
    if (i + 1 >= argc) fail(a + " needs a value");
    const std::string v = argv[++i];
    if (a == "--scenario") {
      o.scenario = v;
    } else if (a == "--out") {
      o.out = v;
    } else if (a == "--config") {
      o.config = v;
    } else if (a == "--name") {
      o.name = v;
    } else if (a == "--hours") {
      o.hours = positive(v, a);
    } else if (a == "--cycle-s") {
      o.cycle_s = positive(v, a);
    } else if (a == "--every") {
      o.policy.every_s = static_cast<unsigned>(std::atoi(v.c_str()));
    } else if (a == "--gap") {
      const std::size_t dash = v.find('-');
      if (dash == std::string::npos) fail("--gap is FROM-TO in hours before now, not " + v);
      const double from = positive(v.substr(0, dash), a), to = positive(v.substr(dash + 1), a);
      if (!(to < from)) fail("--gap " + v + ": FROM must be further back than TO");
      o.gaps.emplace_back(from, to);
    } else {
      fail("unknown option " + a);
    }
  }
  if (o.scenario.empty() || o.out.empty()) fail("--scenario and --out are needed");
  o.policy.file = o.out;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_options(argc, argv);
  for (const char* s : {"", "-wal", "-shm"}) std::remove((o.out + s).c_str());
  try {
    bench::SimulatedDevice device(o.scenario, read_config(o));

    using Clock = std::chrono::system_clock;
    const Clock::time_point end = Clock::now();
    const auto hours = [](double h) {
      return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(h * 3600));
    };
    Clock::time_point now = end - hours(o.hours);
    const auto step = hours(o.cycle_s / 3600);
    std::ostringstream warnings;
    HistoryRecorder recorder(
        o.policy, {o.name}, [&](const std::string& l) { warnings << l << "\n"; },
        [&now] { return now; });
    recorder.wait_when_full();
    uint64_t cycles = 0;
    for (; now < end; now += step) {
      bool away = false;
      for (const auto& g : o.gaps)
        away = away || (now >= end - hours(g.first) && now < end - hours(g.second));
      // The system goes on through a gap (its timeline counts cycles), but
      // nothing of it reaches the history.
      device.cycle();
      if (away) continue;
      CycleReport report;
      report.cycle = ++cycles;
      report.events = device.line().events;
      recorder.history_saved(0, 5535, device.line().record.data(),
                             static_cast<unsigned>(device.line().record.size()));
      recorder.cycle_completed(report);
    }
    recorder.settle();
    if (!recorder.status().writing) fail(recorder.status().error);
    std::cerr << warnings.str();
    std::printf("%s: %llu cycles, %llu records over %g hours\n", o.out.c_str(),
                static_cast<unsigned long long>(cycles),
                static_cast<unsigned long long>(recorder.status().stored), o.hours);
  } catch (const std::exception& e) {
    fail(e.what());
  }
  return 0;
}
