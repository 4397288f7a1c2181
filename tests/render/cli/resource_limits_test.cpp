// What the tool takes of the machine, and what it says when that runs out:
// --threads 1 keeps the run on one core, a --max-memory beyond the machine
// is clamped with a line, and an allocation that fails says so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "tool_runner.h"

namespace velkor::render::test {
namespace {

// The tool under bash, which reports the CPU time of its children: user and
// system, in seconds, after the run.
struct TimedRun {
  host::test::ToolRun run;
  double cpuSeconds = -1;
};

TimedRun RunTimed(const std::vector<std::string>& args, const std::string& limits = "") {
  std::vector<std::string> argv = {
      "/bin/bash", "-c", limits + "\"$0\" \"$@\" 2>&1 >/dev/null; code=$?; times; exit $code",
      VELKOR_RENDER_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  TimedRun timed;
  timed.run = host::test::RunProgram(argv);
  // The second line of `times`: the children's user and system time.
  std::smatch m;
  const std::regex line("\\n([0-9]+)m([0-9.]+)s ([0-9]+)m([0-9.]+)s\\n$");
  if (std::regex_search(timed.run.out, m, line)) {
    timed.cpuSeconds =
        60 * std::stod(m[1]) + std::stod(m[2]) + 60 * std::stod(m[3]) + std::stod(m[4]);
  }
  return timed;
}

std::size_t MachineMb() {
  return static_cast<std::size_t>(static_cast<unsigned long long>(sysconf(_SC_PHYS_PAGES)) *
                                      static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) >>
                                  20);
}

// A render heavy in tile decoding (the synthetic source's work) and
// compression: one thread cannot use more CPU time than the time it ran.
TEST(ResourceLimits, ThreadsOneKeepsTheRunOnOneCore) {
  host::test::TempDir dir;
  const TimedRun timed =
      RunTimed({"--layer", "sat", "--bbox", "5.50,52.35,5.56,52.39", "--size", "2048x1536",
                "--zoom", "16", "--out", (dir / "one.tif").string(), "--threads", "1", "-q"});
  ASSERT_EQ(timed.run.exitCode, 0) << timed.run.out << timed.run.err;
  ASSERT_GE(timed.cpuSeconds, 0) << timed.run.out;
  EXPECT_LE(timed.cpuSeconds, 1.1 * timed.run.seconds + 0.05)
      << timed.cpuSeconds << " s of CPU in " << timed.run.seconds << " s";
}

TEST(ResourceLimits, MaxMemoryBeyondTheMachineIsClampedWithALine) {
  host::test::TempDir dir;
  const std::size_t machine = MachineMb();
  ASSERT_LT(machine, 4194304u);
  const host::test::ToolRun run = host::test::RunTool(
      {"--layer", "sat", "--bbox", "5.50,52.35,5.56,52.39", "--size", "64x48", "--zoom", "14",
       "--out", (dir / "m.png").string(), "--max-memory", "4194304", "-q"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "velkor-render: --max-memory 4194304 MB is more than the machine's " +
                         std::to_string(machine) + " MB; using " + std::to_string(machine) +
                         " MB\n");
}

// The plug-in's image of 12000 x 10000 pixels (360 MB) in a process that
// may map 400 MB in all.
TEST(ResourceLimits, AllocationFailureSaysOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory needs far more address space";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
  GTEST_SKIP() << "a sanitizer's shadow memory needs far more address space";
#endif
#endif
  host::test::TempDir dir;
  const TimedRun timed = RunTimed(
      {"--layer", "sat", "--bbox", "5.50,52.35,5.90,52.60", "--size", "12000x10000", "--zoom", "8",
       "--out", (dir / "big.tif").string(), "--max-memory", "2000", "--threads", "1", "-q"},
      "ulimit -v 400000; ");
  EXPECT_EQ(timed.run.exitCode, 8) << timed.run.out;
  EXPECT_TRUE(std::regex_search(timed.run.out, std::regex("^velkor-render: out of memory")))
      << timed.run.out;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace velkor::render::test
