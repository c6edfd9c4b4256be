// The benchmarks' entry: Google Benchmark's own, with a console report that prints the figures in
// the units they are read in. A rate counter is printed with "/s" and an inverted rate with "s",
// which reads wrongly for a multiple of real time ("106.9/s") or a time per sample ("23.6s" for
// 23.6 ns); here the values stay as computed and the counter's name carries its unit
// (real_time_x, ns_per_voice_sample, steps_per_s).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <vector>

namespace {

class UnitsReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> plain = runs;
    for (Run& run : plain)
      for (auto& [name, counter] : run.counters)
        counter.flags = static_cast<benchmark::Counter::Flags>(counter.flags & ~(benchmark::Counter::kIsRate | benchmark::Counter::kInvert));
    ConsoleReporter::ReportRuns(plain);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  UnitsReporter reporter(isatty(STDOUT_FILENO) != 0 ? benchmark::ConsoleReporter::OO_Color
                                                    : benchmark::ConsoleReporter::OO_None);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
