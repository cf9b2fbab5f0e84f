// One host process with N device objects: each is created, configured and
// runs a first and a steady cycle on the simulator's answers, then the
// process reports and ends. Run under /usr/bin/time -v for its peak resident
// memory (scripts/bench does).
//   ravo_rss N
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/cycle_rig.h"
#include "bench/driver_lines.h"

int main(int argc, char** argv) {
  char* end = nullptr;
  const long n = argc == 2 ? std::strtol(argv[1], &end, 10) : -1;
  if (argc != 2 || *end != '\0' || n < 0 || n > 1000000) {
    std::fprintf(stderr, "usage: ravo_rss N   (N devices, 0 to 1000000)\n");
    return 2;
  }
  const bench::Shape shape;
  const Json::Value config = bench::device_config();
  auto line = std::make_shared<bench::LineController>();
  bench::AnswerTable table(shape);
  std::string command;
  command.reserve(8192);
  auto respond = [&table](const std::string& c) -> std::string& { return table.find(c); };

  std::vector<std::unique_ptr<ravo36k_419>> devices;
  devices.reserve(static_cast<std::size_t>(n));
  for (long i = 0; i < n; ++i) {
    devices.push_back(std::make_unique<ravo36k_419>());
    devices.back()->set_diagnostics(bench::driver_lines());
    devices.back()->Init(line, 1, config);
    bench::run_cycle(*devices.back(), *line, command, respond);
    bench::run_cycle(*devices.back(), *line, command, respond);
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("{\"devices\": %ld, \"max_rss_kb\": %ld}\n", n, ru.ru_maxrss);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
