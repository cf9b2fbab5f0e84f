// The timing benchmarks. The devices write their diagnostic lines to
// /dev/null (bench/driver_lines.h); the benchmark's own table goes to
// standard error (or --benchmark_out).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "bench/benchmarks.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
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
