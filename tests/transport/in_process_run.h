// Whole runs inside the test process, so a test can watch the run record
// after every step through loop steps of its own.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>

#include <filesystem>
#include <string>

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

}  // namespace kavro_test
