// Runs the benchmarks, then prints how much faster the completion is than
// the literal compositor on each screen, and its AVX2 path than its SSE2
// path.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "support/screen_request.h"

namespace {

// Console output as usual, and each run's time per iteration kept by name.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // A name reported again overwrites its earlier entry, so with repetitions the last one counts.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Aggregates such as mean and median are not iterations, and a run skipped with an error has
      // no valid time; both stay out of the map.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        // The adjusted time is per iteration in the run's own unit, so 25 ms divided by the
        // multiplier 1000 is stored as 0.025 s.
        seconds[run.benchmark_name()] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nCompletion against the literal compositor (%u cores here, one used):\n",
              std::thread::hardware_concurrency());
  for (const auto& screen : velkor::bench::ScreenCases()) {
    const auto fast = reporter.seconds.find(std::string("BM_Completion/") + screen.name);
    const auto literal = reporter.seconds.find(std::string("BM_CompletionLiteral/") + screen.name);
    // A name is missing when a filter left it out or its run failed; the screen is then passed
    // over, since end() must not be dereferenced.
    if (fast == reporter.seconds.end() || literal == reporter.seconds.end()) continue;
    // With 0.2 s literal and 0.025 s completion the ratio is 8.0x; above 1 the completion is
    // faster.
    std::printf("  %-16s %4u x %-4u  completion %8.2f ms  literal %8.2f ms  %6.1fx\n", screen.name,
                screen.width, screen.height, fast->second * 1e3, literal->second * 1e3,
                literal->second / fast->second);
  }

  std::printf("\nCompletion on the AVX2 path against the SSE2 path:\n");
  for (const auto& screen : velkor::bench::ScreenCases()) {
    const auto sse2 = reporter.seconds.find(std::string("BM_CompletionOnPath/sse2/") + screen.name);
    const auto avx2 = reporter.seconds.find(std::string("BM_CompletionOnPath/avx2/") + screen.name);
    // Where the AVX2 path cannot run, its benchmark is skipped with an error and has no entry
    // here.
    if (sse2 == reporter.seconds.end() || avx2 == reporter.seconds.end()) continue;
    std::printf("  %-16s %4u x %-4u  SSE2 %8.2f ms  AVX2 %8.2f ms  %6.2fx\n", screen.name,
                screen.width, screen.height, sse2->second * 1e3, avx2->second * 1e3,
                sse2->second / avx2->second);
  }
  return 0;
}
