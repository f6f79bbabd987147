// Every score of an SCE or Monte Carlo calibration comes from a value the
// model run simulated: observation rows that meet a cell no finished event
// filled stop the calibration after its first run, and a run that stops on
// an error scores the failure value.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "stand_in.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using kavro_test::read_file;
using kavro_test::write_file;

// The "p:" and "v:" values of every scored run in "%d_cost.out".
struct cost_block {
  double peak = -1.0, volume = -1.0, cost = -1.0;
};

std::vector<cost_block> cost_blocks(const std::string& text) {
  std::vector<cost_block> blocks(1);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("p:")) std::sscanf(line.c_str(), "p:%lf", &blocks.back().peak);
    const auto v = line.find("v:");
    if (v != std::string::npos) std::sscanf(line.c_str() + v, "v:%lf", &blocks.back().volume);
    if (line.starts_with("cost:")) {
      std::sscanf(line.c_str(), "cost:%lf", &blocks.back().cost);
      blocks.emplace_back();
    }
  }
  blocks.pop_back();
  return blocks;
}

class ScoredValues : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& entry : fs::directory_iterator(kavro_test::data_dir() / "calibration"))
      fs::copy_file(entry.path(), dir / entry.path().filename().string(), fs::copy_options::overwrite_existing);
  }
  kavro_test::scratch_dir dir;
};

// Mode x observation layout on the small event project (one event, the
// outlet alone: its values lie in cell 2). Each run that scores leaves its
// simulated peak and volume in the cost file; the last one must be the
// values the run handed over (its optimisation output).
TEST_F(ScoredValues, EveryScoreIsASimulatedValueOrTheCalibrationStops) {
  struct case_t {
    const char* name;
    std::vector<std::string> args;
    const char* observations;
    const char* message;  // null: the calibration runs
  };
  const case_t cases[] = {
      {"SCE, the layout of the buffer", {"-c", "sce.in"}, "2\n0 0 0 0\n0.01 1 5 1\n", nullptr},
      {"Monte Carlo, the layout of the buffer", {"-m4", "mc.in"}, "2\n0 0 0 0\n0.01 1 5 1\n", nullptr},
      {"SCE, one row per event", {"-c", "sce.in"}, "1\n0.01 1 5 1\n",
       "Error: observation file obs.txt, line 2: row 1 is weighted but meets event 0 at the outlet, which no "
       "finished event of model run 1 filled; in an event run the first event's outlet values are row 2; give "
       "row 1 the weights 0. The calibration stops.\n"},
      {"Monte Carlo, one row per event", {"-m4", "mc.in"}, "1\n0.01 1 5 1\n",
       "Error: observation file obs.txt, line 2: row 1 is weighted but meets event 0 at the outlet"},
      {"SCE, a row beyond the events", {"-c", "sce.in"}, "3\n0 0 0 0\n0.01 1 5 1\n0.01 0 5 1\n",
       "Error: observation file obs.txt, line 4: row 3 is weighted but meets event 2 at the outlet"},
      {"Monte Carlo, a row beyond the events, unweighted", {"-m4", "mc.in"}, "3\n0 0 0 0\n0.01 1 5 1\n0 0 0 0\n",
       nullptr},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path().filename().string().starts_with("0000_")) fs::remove(entry.path());
    write_file(dir / "obs.txt", c.observations);
    const auto r = kavro_test::run_program(kavro_test::kavro_binary(), c.args, dir.path());
    if (c.message) {
      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      EXPECT_FALSE(fs::exists(dir / "0000_results_all.out"));
      EXPECT_FALSE(fs::exists(dir / "0000_0_cost.out"));
      EXPECT_EQ(r.out.find("best"), std::string::npos) << r.out;
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const auto blocks = cost_blocks(read_file(dir / "0000_0_cost.out"));
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(kavro_test::count_lines(dir / "0000_results_all.out"), static_cast<long>(blocks.size()) + 1);
    for (const cost_block& b : blocks) {
      EXPECT_GT(b.peak, 0.0);
      EXPECT_GT(b.volume, 0.0);
      EXPECT_NEAR(b.cost, std::fabs(b.peak - 0.01) / 0.01 + std::fabs(b.volume - 5.0) / 5.0, 1e-4);  // "%lf" values
    }
    // The last run's hand-over: "event peak volume".
    std::istringstream optim(read_file(dir / "0000_kavro_optim.out"));
    int event = 0;
    double peak = 0.0, volume = 0.0;
    optim >> event >> peak >> volume;
    EXPECT_EQ(event, 1);
    EXPECT_NEAR(blocks.back().peak, peak, 6e-4);
    EXPECT_NEAR(blocks.back().volume, volume, 6e-5);
  }
}

}  // namespace
}  // namespace kavro
