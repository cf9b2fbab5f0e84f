// Poll cycles over a pseudo-terminal at 9600 bit/s: the host's runtime and
// serial port on one side, simulators pacing their answers on the other.
// Prints one JSON object.
//   ravo_line [--cycles N] [--seconds S]
// Part 1: one full system (2 AC inputs, 40 rectifiers, 2 DC screens) on
// sim::PtyServer, N steady cycles after the first: wall time of a cycle
// against its line time, and the idle gap from a completion to the next start.
// Part 2: eight small systems kept busy on one line for S seconds, served by
// a line that notes its own times: the turnaround as the host sees it and as
// the line sees it.
// Part 3, side by side on lines of their own, S seconds after every device's
// first cycle: 1, 4 and 16 systems of the shipped "normal" scenario on one
// line, and two 16-rectifier systems (the normal one's rectifiers repeated;
// one with a cycle just over a second, one just under): cycles a minute
// against the line's limit, and how late each cycle started after the
// driver's start guard opened.
#include <json/value.h>
#include <json/writer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/cycle_rig.h"
#include "bench/driver_lines.h"
#include "bench/stats.h"
#include "bench/system_model.h"
#include "bench/timed_device.h"
#include "bench/timed_line.h"
#include "host/runtime.h"
#include "host/serial_port.h"
#include "sim/pty_server.h"

namespace {

constexpr int TURNAROUND_DEVICES = 8;

class QuietListener : public RuntimeListener {
 public:
  void cycle_completed(const CycleReport&) override {}
};

double line_ms(std::size_t chars) { return bench::line_us(static_cast<double>(chars)) / 1000.0; }

Json::Value full_system_cycles(unsigned steady_cycles) {
  bench::Probe probe;
  sim::PtyServer server(sim::Simulator(bench::make_scenario(bench::Shape{})));
  server.start();
  SerialPort port(server.slave_path());
  QuietListener listener;
  Runtime runtime(port, listener);
  runtime.add(std::make_unique<bench::TimedDevice>(probe), 1, bench::device_config());
  const RunLimits limits{steady_cycles + 1, std::chrono::milliseconds(15000 * (steady_cycles + 1))};
  runtime.run(limits);
  server.stop();

  Json::Value out;
  std::vector<double> wall;
  std::size_t chars = 0, answer_chars = 0;
  for (std::size_t i = 1; i < probe.cycles.size(); ++i) {  // the first cycle asks for more
    wall.push_back(probe.cycles[i].wall_ms);
    chars = probe.cycles[i].chars_sent + probe.cycles[i].chars_received;
    answer_chars = probe.cycles[i].chars_received;
  }
  Json::Value& c = out["cycle"];
  c["cycles"] = static_cast<Json::UInt64>(wall.size());
  c["chars"] = static_cast<Json::UInt64>(chars);
  c["line_ms"] = line_ms(chars);
  c["answer_line_ms"] = line_ms(answer_chars);
  c["wall_ms_median"] = bench::quantile(wall, 0.5);
  c["wall_ms_min"] = wall.empty() ? 0.0 : bench::quantile(wall, 0.0);
  c["wall_ms_max"] = bench::quantile(wall, 1.0);

  std::vector<double> gap, guard, added;
  for (const bench::GapTiming& g : probe.gaps) {
    gap.push_back(g.gap_ms);
    guard.push_back(g.guard_ms);
    added.push_back(g.gap_ms - g.guard_ms);
  }
  Json::Value& g = out["idle_gap_ms"];
  g = bench::summary(gap);
  g["guard_median"] = bench::quantile(guard, 0.5);
  g["host_added_median"] = bench::quantile(added, 0.5);
  g["host_added_max"] = bench::quantile(added, 1.0);
  out["host_turnaround_full_system_us"] = bench::summary(probe.turnaround_us);
  out["host_turnaround_full_system_cpu_us"] = bench::summary(probe.turnaround_cpu_us);
  return out;
}

void busy_line_turnarounds(int seconds, Json::Value& out) {
  bench::Shape small;
  small.rectifiers = 0;
  small.screens = 1;
  std::vector<sim::Simulator> systems;
  for (int adr = 1; adr <= TURNAROUND_DEVICES; ++adr) {
    sim::Scenario sc = bench::make_scenario(small);
    sc.model.address = static_cast<uint8_t>(adr);
    systems.emplace_back(sc);
  }
  bench::TimedLine line(std::move(systems));
  line.start();
  bench::Probe probe;
  {
    SerialPort port(line.slave_path());
    QuietListener listener;
    Runtime runtime(port, listener);
    for (int adr = 1; adr <= TURNAROUND_DEVICES; ++adr) {
      Json::Value config = bench::device_config();
      config["address"] = adr;
      runtime.add(std::make_unique<bench::TimedDevice>(probe), 1, config);
    }
    runtime.run(RunLimits{0, std::chrono::milliseconds(1000 * seconds)});
  }
  line.stop();
  out["host_turnaround_us"] = bench::summary(probe.turnaround_us);
  out["host_turnaround_cpu_us"] = bench::summary(probe.turnaround_cpu_us);
  out["line_turnaround_us"] = bench::summary(line.turnaround_us());
  out["turnaround_run"]["devices"] = TURNAROUND_DEVICES;
  out["turnaround_run"]["seconds"] = seconds;
}

// The shipped normal system at `address`.
sim::Scenario normal_system(int address) {
  sim::Scenario sc = sim::load_scenario(std::string(RAVO_SIM_SCENARIO_DIR) + "/normal.json");
  sc.model.address = static_cast<uint8_t>(address);
  return sc;
}

// Its rectifiers repeated to 16; `trimmed`: one AC input and two N values
// fewer, which brings its cycle (commands included) just under a second.
sim::Scenario sixteen_rectifiers(bool trimmed) {
  sim::Scenario sc = normal_system(1);
  std::vector<sim::Rectifier>& modules = sc.model.rectifiers->modules;
  const std::vector<sim::Rectifier> six = modules;
  modules.clear();
  for (int k = 0; k < 16; ++k) modules.push_back(six[static_cast<std::size_t>(k) % six.size()]);
  if (trimmed) {
    sc.model.ac->inputs.resize(1);
    sc.model.dc->screens[0].n.resize(2);
  }
  return sc;
}

struct LineRun {
  std::string name;
  std::vector<sim::Scenario> systems;
  Json::Value result;
  std::vector<double> guard_delays;  // a single system's: every start waits for its guard
};

// The systems of `run` on one paced line: every device's first cycle, then
// `seconds` of steady cycles counted.
void steady_cycles(LineRun& run, int seconds, const bench::CoarseTurnWatch& watch) {
  std::vector<sim::Simulator> sims;
  for (const sim::Scenario& sc : run.systems) sims.emplace_back(sc);
  sim::PtyServer server(std::move(sims));
  server.start();
  bench::Probe probe;
  SerialPort port(server.slave_path());
  QuietListener listener;
  Runtime runtime(port, listener);
  for (const sim::Scenario& sc : run.systems) {
    Json::Value config = bench::device_config();
    config["address"] = sc.model.address;
    runtime.add(std::make_unique<bench::TimedDevice>(probe), 1, config);
  }
  runtime.run(RunLimits{1, std::chrono::milliseconds(120000)});
  const std::size_t first_done = probe.completions.size();
  const std::size_t first_gap = probe.guard_starts.size();
  runtime.run(RunLimits{0, std::chrono::milliseconds(1000 * seconds)});
  server.stop();

  // The rate between the first and the last completion counted, so a window
  // that ends just before a completion does not lose it.
  Json::Value& r = run.result;
  const std::size_t counted = probe.completions.size() - first_done;
  const double span =
      counted < 2
          ? 0.0
          : std::chrono::duration<double>(probe.completions.back() - probe.completions[first_done])
                .count();
  r["systems"] = static_cast<Json::UInt64>(run.systems.size());
  r["seconds"] = span;
  r["cycles"] = static_cast<Json::UInt64>(counted);
  r["cycles_per_minute"] = span > 0 ? static_cast<double>(counted - 1) * 60.0 / span : 0.0;
  const bench::CycleTiming& last = probe.cycles.back();
  const std::size_t chars = last.chars_sent + last.chars_received;
  r["chars_per_cycle"] = static_cast<Json::UInt64>(chars);
  r["cycle_ms"] = last.wall_ms;
  // 30 a minute per system by the 2-second guard; 960 characters a second,
  // both directions, for the line.
  const double by_guard = 30.0 * static_cast<double>(run.systems.size());
  const double by_line = 960.0 * 60.0 / static_cast<double>(chars);
  r["limit_per_minute"] = std::min(by_guard, by_line);
  r["limited_by"] = by_guard <= by_line ? "guard" : "line";
  if (run.systems.size() == 1) {
    const std::vector<bench::GuardStart> starts(
        probe.guard_starts.begin() + static_cast<long>(first_gap), probe.guard_starts.end());
    run.guard_delays = bench::guard_delays_ms(starts, watch);
    r["guard_delay_ms"] = bench::summary(run.guard_delays);
  }
}

void cycles_per_minute(int seconds, Json::Value& out) {
  std::vector<LineRun> runs;
  for (int n : {1, 4, 16}) {
    LineRun run;
    run.name = std::to_string(n) + (n == 1 ? " system" : " systems");
    for (int adr = 1; adr <= n; ++adr) run.systems.push_back(normal_system(adr));
    runs.push_back(std::move(run));
  }
  runs.push_back({"16 rectifiers", {sixteen_rectifiers(false)}, {}, {}});
  runs.push_back({"16 rectifiers, trimmed", {sixteen_rectifiers(true)}, {}, {}});
  const bench::CoarseTurnWatch watch;
  std::vector<std::thread> threads;  // the lines run side by side
  std::vector<std::string> errors(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i)
    threads.emplace_back([&runs, &errors, &watch, i, seconds] {
      try {
        steady_cycles(runs[i], seconds, watch);
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!errors[i].empty()) throw std::runtime_error(runs[i].name + ": " + errors[i]);
    runs[i].result["name"] = runs[i].name;
    out["lines"].append(runs[i].result);
  }
  std::vector<double> all;
  for (const LineRun& run : runs)
    all.insert(all.end(), run.guard_delays.begin(), run.guard_delays.end());
  out["guard_delay_ms"] = bench::summary(all);
}

bool read_count(const char* text, long max, long& out) {
  char* end = nullptr;
  out = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && out >= 1 && out <= max;
}

}  // namespace

int main(int argc, char** argv) {
  long cycles = 5, seconds = 30;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::printf(
          "usage: ravo_line [--cycles N] [--seconds S]\n"
          "Polls simulated power systems over a pseudo-terminal at 9600 bit/s and prints\n"
          "one JSON object: N steady cycles of a full system (default 5), then S seconds\n"
          "of eight small systems sharing a busy line for the turnaround (default 30).\n");
      return 0;
    }
    long* target = a == "--cycles" ? &cycles : a == "--seconds" ? &seconds : nullptr;
    if (target == nullptr || i + 1 == argc || !read_count(argv[++i], 3600, *target)) {
      std::fprintf(stderr, "ravo_line: bad argument '%s' (see --help)\n", a.c_str());
      return 2;
    }
  }
  try {
    Json::Value out = full_system_cycles(static_cast<unsigned>(cycles));
    busy_line_turnarounds(static_cast<int>(seconds), out);
    cycles_per_minute(static_cast<int>(seconds), out);
    out["host"] = "sitehost Runtime and SerialPort";
    double load[1] = {0};
    if (getloadavg(load, 1) == 1) out["load_average"] = load[0];
    Json::StreamWriterBuilder w;
    w["indentation"] = "  ";
    std::printf("%s\n", Json::writeString(w, out).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ravo_line: %s\n", e.what());
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
