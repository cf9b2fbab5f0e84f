// The timing benchmarks. The driver writes diagnostic lines to standard
// output; they go to /dev/null, as on a unit where nobody reads them, and the
// benchmark's own table goes to standard error (or --benchmark_out).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "bench/benchmarks.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::cerr << "ravo_bench: cannot send standard output to /dev/null\n";
    return 1;
  }
  bench::register_decoder_benchmarks();
  bench::register_frame_benchmarks();
  bench::register_cycle_benchmarks();
  benchmark::ConsoleReporter console(isatty(STDERR_FILENO)
                                         ? benchmark::ConsoleReporter::OO_Defaults
                                         : benchmark::ConsoleReporter::OO_Tabular);
  console.SetOutputStream(&std::cerr);
  console.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&console);
  benchmark::Shutdown();
  return 0;
}
