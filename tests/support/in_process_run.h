// Whole runs inside the test process, so a test can watch the run record
// after every step through loop steps of its own, or read its books at the
// end.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "framework/main_state.h"
#include "framework/run_driver.h"

namespace kavro_test {

// Runs `project` in folder `dir` with the steps of `plan`, its console
// output into `console`. The working folder and the thread count (a
// project may set it) are restored afterwards.
inline kavro::run_outcome run_plan_in(const std::filesystem::path& dir, const kavro::run_plan& plan,
                                      std::string& console, const std::string& project = "p.prj") {
  const auto old_cwd = std::filesystem::current_path();
  const int old_threads = omp_get_max_threads();
  std::filesystem::current_path(dir);
  testing::internal::CaptureStdout();
  const kavro::run_outcome out = kavro::run_simulation_with(plan, project, nullptr, "");
  console = testing::internal::GetCapturedStdout();
  std::filesystem::current_path(old_cwd);
  omp_set_num_threads(old_threads);
  return out;
}

// Puts `watch` into the loop of `plan` right before its step `name` (right
// after it with `after`), to look at the run record at every pass; false
// when the plan has no such step.
inline bool insert_watch(kavro::run_plan& plan, const std::string& name, bool after,
                         std::function<void(kavro::main_state&)> watch) {
  const auto at = std::find_if(plan.loop_steps.begin(), plan.loop_steps.end(),
                               [&name](const kavro::driver_step& s) { return s.name == name; });
  if (at == plan.loop_steps.end()) return false;
  plan.loop_steps.insert(after ? at + 1 : at,
                         {"watch", [watch = std::move(watch)](kavro::main_state& ms, const kavro::run_call&) { watch(ms); },
                          true, {}});
  return true;
}

// Runs `dir`/p.prj through `plan` (the default one unless given) and, once
// the final summary is written, hands the run record to `read`, whose books
// land in `out`: each test reads the totals its balance needs. `first` (when
// given) sees the record before the loop's first step. False, with the
// console as a test failure, when the run did not end normally.
template <class Books, class Read>
bool run_through_driver(const std::filesystem::path& dir, Books& out, Read read,
                        const std::function<void(kavro::main_state&)>& first = {},
                        kavro::run_plan plan = kavro::default_run_plan()) {
  bool seen = false;  // lives as long as the plan that reads it
  if (first) {
    plan.loop_steps.insert(plan.loop_steps.begin(), {"first look", [&](kavro::main_state& ms, const kavro::run_call&) {
                                                       if (!seen) first(ms);
                                                       seen = true;
                                                     },
                                                     true,
                                                     {}});
  }
  auto summary = plan.final_summary;
  bool ended = false;
  plan.final_summary = [&](kavro::main_state& ms) {
    summary(ms);
    out = read(ms);
    ended = true;
  };
  std::string console;
  const kavro::run_outcome r = run_plan_in(dir, plan, console);
  const bool ok = ended && r.result == 0 && !r.stopped_on_error;
  if (!ok) ADD_FAILURE() << console;
  return ok;
}

}  // namespace kavro_test
