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
#include <json/value.h>
#include <json/writer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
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
