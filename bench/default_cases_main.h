// The main of benchmarks whose million-entry cases take minutes: without a filter they run every
// case but those ("Million" in the name); a filter chooses as usual.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace oru::bench {

inline int RunDefaultCases(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::string filter = benchmark::GetBenchmarkFilter();
  benchmark::RunSpecifiedBenchmarks(
      filter.empty() || filter == "." || filter == "all" ? std::string("-Million") : filter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace oru::bench
