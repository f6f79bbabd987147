// Every score of an SCE or Monte Carlo calibration comes from a value the
// model run simulated: observation rows that meet a cell no finished event
// filled stop the calibration after its first run, and a run that stops on
// an error scores the failure value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "plane_project.h"
#include "stand_in.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using kavro_test::read_file;
using kavro_test::write_file;
using kavro_test::write_uniform_plane;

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

// SCE on the uniform-rain plane of 20 x 12 cells, whose storm gives a peak
// of 0.1378 m3/s and 175.8 m3 at N 0.04: with one row per event it stops
// after its first run; with the event-0 row unweighted it finds N.
TEST(ScoredPlane, SceStopsOnTheEventZeroRowAndFindsTheRoughnessWithout) {
  kavro_test::scratch_dir dir;
  write_uniform_plane(dir.path(), 20, 12, 40, 2);
  write_file(dir / "sce.in", "p.prj\nparams.txt\nobs.txt\n60 5 0.02 2 4321 0 1\n0 0 0 0 0 0\n0.08 0.01 0.2\n");
  write_file(dir / "obs.txt", "1\n0.1378 1 175.8 1\n");
  auto r = kavro_test::run_program(kavro_test::kavro_binary(), {"-c", "sce.in"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("Error: observation file obs.txt, line 2: row 1 is weighted but meets event 0 at the outlet, "
                       "which no finished event of model run 1 filled"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(dir / "0000_results_all.out"));

  write_file(dir / "obs.txt", "2\n0 0 0 0\n0.1378 1 175.8 1\n");
  r = kavro_test::run_program(kavro_test::kavro_binary(), {"-c", "sce.in"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::size_t at = r.out.find("The best results of the SCE calibration after ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const double n = std::strtod(r.out.c_str() + r.out.find('\n', at) + 1, nullptr);
  EXPECT_NEAR(n, 0.04, 0.0004);
}

// More than 8,192 cells: the per-cell loops run threaded, and a calibration
// on 1 and on 4 threads writes the same files.
TEST(ScoredPlane, ThreadCountLeavesTheCalibrationFilesAlone) {
  std::vector<std::string> first;
  const std::vector<std::string> files = {"0000_results_all.out", "0000_sce_log_file.txt", "sce_output.out",
                                          "0000_0_cost.out", "0000_0_obs.log"};
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    kavro_test::scratch_dir dir;
    write_uniform_plane(dir.path(), 100, 90, 12, threads);
    write_file(dir / "sce.in", "p.prj\nparams.txt\nobs.txt\n4 5 0.02 1 4321 0 1\n0 0 0 0 0 0\n0.05 0.02 0.08\n");
    write_file(dir / "obs.txt", "2\n0 0 0 0\n1.0 1 800 1\n");
    const auto r = kavro_test::run_program(kavro_test::kavro_binary(), {"-c", "sce.in"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string text = read_file(dir / files[i]);
      EXPECT_FALSE(text.empty()) << files[i];
      if (first.size() < files.size())
        first.push_back(text);
      else
        EXPECT_EQ(text, first[i]) << files[i];
    }
  }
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
    // A header, a row per scored run; the final run of the best set scores
    // (its cost block is the last) but adds no row.
    EXPECT_EQ(kavro_test::count_lines(dir / "0000_results_all.out"), static_cast<long>(blocks.size()));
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

// Long-term runs number their rows from the first event after the start
// date when there is one, and from event 0 (the time before the first rain)
// when there is none: a row no finished event filled stops the calibration
// with the event it meets, whichever layout the observation file took.
TEST(ScoredLongTermValues, RowsMeetTheEventsTheirRunFinished) {
  struct case_t {
    const char* name;
    bool start_date;
    const char* observations;
    const char* message;  // null: the calibration runs
  };
  const char* row = "0.001 1 1 1\n";
  const std::string three = std::string("3\n0 0 0 0\n") + row + row;
  const std::string two = std::string("2\n") + row + row;
  const std::string four = std::string("4\n0 0 0 0\n") + row + row + row;
  const case_t cases[] = {
      {"no start date, event 0 first", false, three.c_str(), nullptr},
      {"no start date, one row per event", false, two.c_str(), nullptr},
      {"no start date, a row beyond the events", false, four.c_str(),
       "Error: observation file obs.txt, line 5: row 4 is weighted but meets event 3 at the outlet"},
      {"start date, a row beyond the events", true, three.c_str(),
       "Error: observation file obs.txt, line 4: row 3 is weighted but meets event 3 at the outlet"},
      {"start date, one row per event", true, two.c_str(), nullptr},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    kavro_test::scratch_dir dir;
    for (const auto& entry : fs::directory_iterator(kavro_test::data_dir() / "weather_runs"))
      fs::copy_file(entry.path(), dir / entry.path().filename().string());
    // Two storms inside the day of weather, the roughness calibrated.
    write_file(dir / "r.gag",
               "EVENT\nNRGAG 1\nNRPDS 2\nCOORD 545.0 2045.0\nGAGES 2010 7 15 02 00 300.0\nGAGES 2010 7 15 03 00 0.0\n"
               "EVENT\nNRGAG 1\nNRPDS 2\nCOORD 545.0 2045.0\nGAGES 2010 7 15 10 00 300.0\nGAGES 2010 7 15 11 00 0.0\n");
    std::string project = kavro_test::with_card(read_file(dir / "day.prj"), "MANNING_N", "[N]");
    if (c.start_date) project += "START_DATE 2010 7 15\nSTART_TIME 0 0\n";
    write_file(dir / "day.prj", project);
    write_file(dir / "params.txt", "1\n[N] \"%.10lf\"\n");
    write_file(dir / "mc.in", "day.prj\nparams.txt\nobs.txt\n1\n0.01 0.2\n");
    write_file(dir / "obs.txt", c.observations);
    const auto r = kavro_test::run_program(kavro_test::kavro_binary(), {"-m2", "mc.in"}, dir.path());
    if (c.message) {
      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      EXPECT_FALSE(fs::exists(dir / "0000_results_all.out"));
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // Each run's score is its simulated values' (the cost file holds them):
    // the two draws, then the final run of the best one.
    const auto blocks = cost_blocks(read_file(dir / "0000_0_cost.out"));
    ASSERT_EQ(blocks.size(), 3u);
    for (const cost_block& b : blocks) {
      EXPECT_GE(b.peak, 0.0);
      EXPECT_GE(b.volume, 0.0);
    }
    EXPECT_EQ(kavro_test::count_lines(dir / "0000_results_all.out"), 3);
  }
}

}  // namespace
}  // namespace kavro
