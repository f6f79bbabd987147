// Whole runs of the kavro program that must write the same files: a project
// run alone on one thread, alone on several, and as a batch of two runs.
// The results of a run must not depend on the thread count, and every run of
// a batch must equal a single run of the same project.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace kavro_test {

// Writes a project and its inputs into `dir`, with `cards` added to the
// project file.
using project_writer = std::function<void(const scratch_dir& dir, const std::string& cards)>;

// One project run three ways, each in a fresh folder: alone with
// NUM_THREADS 1 (`one`, `r1`), alone with more threads (`many`, `rn`), and
// as a batch of two runs, `kavro -b2`, with NUM_THREADS 2 (`batch`, `rb`;
// its files carry the run-number prefixes 0000_ and 0001_).
struct three_ways {
  scratch_dir one, many, batch;
  run_result r1, rn, rb;
};

// Writes and runs the three; a fatal failure when a run does not end with
// exit status 0. Call it inside ASSERT_NO_FATAL_FAILURE.
inline void run_three_ways(three_ways& runs, const project_writer& write, const std::string& project = "p.prj",
                           int threads = 4) {
  write(runs.one, "NUM_THREADS 1\n");
  write(runs.many, "NUM_THREADS " + std::to_string(threads) + "\n");
  write(runs.batch, "NUM_THREADS 2\n");
  runs.r1 = run_program(kavro_binary(), {project}, runs.one.path());
  runs.rn = run_program(kavro_binary(), {project}, runs.many.path());
  runs.rb = run_program(kavro_binary(), {"-b2", project}, runs.batch.path());
  ASSERT_EQ(runs.r1.exit_code, 0) << runs.r1.out << runs.r1.err;
  ASSERT_EQ(runs.rn.exit_code, 0) << runs.rn.out << runs.rn.err;
  ASSERT_EQ(runs.rb.exit_code, 0) << runs.rb.out << runs.rb.err;
}

// The names of the files in `dir` that none of the fixture folders `inputs`
// holds: what a run wrote.
inline std::set<std::string> files_added(const std::filesystem::path& dir,
                                         const std::vector<std::filesystem::path>& inputs) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  for (const std::filesystem::path& folder : inputs)
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.erase(e.path().filename().string());
  return names;
}

// Each of `files` reads the same in folders `a` and `b`, but for the lines
// that carry wall-clock seconds or the thread count.
inline void expect_same_files(const std::filesystem::path& a, const std::filesystem::path& b,
                              const std::set<std::string>& files) {
  for (const std::string& f : files)
    EXPECT_EQ(without_timing(read_file(a / f)), without_timing(read_file(b / f))) << f;
}

// Every 0000_ file of a batch folder equals its 0001_ twin (timing lines
// dropped), and there are at least `at_least` of them.
inline void expect_batch_runs_alike(const std::filesystem::path& dir, int at_least) {
  const batch_comparison b = compare_batch_runs(dir);
  EXPECT_EQ(b.differing, std::vector<std::string>{});
  EXPECT_GE(b.compared, at_least);
}

}  // namespace kavro_test
