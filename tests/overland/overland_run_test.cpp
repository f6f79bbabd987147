// Whole runs of the overland solvers on the projects of
// tests/data/overland_runs: the kavro program as a user runs it (progress
// lines, step-control messages, batch runs, refusals), and the run driver
// with a last step that reads the record after every pass (water balance,
// final depths).
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/error_record.h"
#include "framework/main_state.h"
#include "framework/run_driver.h"
#include "overland/overland_flow.h"
#include "plane_support.h"
#include "test_support.h"
#include "../transport/lake_fixture.h"

namespace kavro {
namespace {

using kavro_test::has;

using kavro_test::is_progress_line;
using kavro_test::lines_of;
using kavro_test::parse_progress;
using kavro_test::progress;
using kavro_test::progress_lines;
using kavro_test::read_file;
using kavro_test::thread_card_console;
using kavro_test::surface_volume;
using kavro_test::write_file;

const char* scheme_name(int overtype) { return overtype == 1 ? "explicit" : overtype == 2 ? "ade" : "ade-pc"; }

std::string overtype_card(int overtype) { return std::string("OVERTYPE          ") + scheme_name(overtype) + "\n"; }

// A scratch folder holding the fixture projects; runs the program there or
// drives a run in-process with a step of the test appended to the loop.
class OverlandRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& entry : std::filesystem::directory_iterator(kavro_test::data_dir() / "overland_runs"))
      std::filesystem::copy_file(entry.path(), dir / entry.path().filename().string());
  }

  std::string fixture(const std::string& name) const { return read_file(dir / name); }

  kavro_test::run_result run(const std::string& project, const std::vector<std::string>& options = {},
                             const std::vector<std::string>& env = {}) {
    write_file(dir / "p.prj", project);
    std::vector<std::string> args = options;
    args.push_back("p.prj");
    return kavro_test::run_program(kavro_test::kavro_binary(), args, dir.path(), "", env);
  }

  // One in-process run of `project`; `observe` runs last in every pass. The
  // thread count a NUM_THREADS card sets is put back afterwards.
  run_outcome drive(const std::string& project, const std::function<void(main_state&)>& observe) {
    write_file(dir / "p.prj", project);
    run_plan plan = default_run_plan();
    plan.loop_steps.push_back({"observe", [&](main_state& ms, const run_call&) { observe(ms); }, true, {}});
    const int threads = omp_get_max_threads();
    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    testing::internal::CaptureStdout();
    const run_outcome out = run_simulation_with(plan, "p.prj", nullptr, "");
    console = testing::internal::GetCapturedStdout();
    std::filesystem::current_path(old_cwd);
    omp_set_num_threads(threads);
    return out;
  }

  kavro_test::scratch_dir dir;
  std::string console;  // of the last in-process run
};

// The kinematic plane: 20 x 1 cells of 10 m at slope 0.01, n 0.05, 36 mm/h
// for 120 min, 150 min in 10 s steps. Equilibrium i*A = 1e-5 m/s x 2,000 m2
// = 0.02 m3/s, reached after (n L / (i^(2/3) S^(1/2)))^(3/5) = 1,585 s.
class KinematicPlane : public OverlandRun, public ::testing::WithParamInterface<int> {};

TEST_P(KinematicPlane, ProgressLinesReachTheEquilibriumAndRecede) {
  const int overtype = GetParam();
  const auto r = run(fixture("plane.prj") + overtype_card(overtype));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::vector<progress> p;
  for (const auto& line : progress_lines(r.out)) p.push_back(parse_progress(line));
  ASSERT_EQ(p.size(), 901u) << "one line per 10 s step and the start";
  for (size_t k = 0; k < p.size(); ++k) ASSERT_NEAR(p[k].minutes, k / 6.0, 0.005) << k;
  // ADE-PC drains the outlet half in each pass and alternates its order: its
  // single values swing around the mean of two neighbouring lines.
  auto mean = [&](size_t k) { return 0.5 * (p[k].qout + p[k - 1].qout); };
  auto at_min = [](int minutes) { return static_cast<size_t>(minutes) * 6; };
  for (size_t k = at_min(80); k <= at_min(119); ++k) {
    EXPECT_NEAR(mean(k), 0.02, 0.02 * 1e-3) << "line " << k;
    if (overtype != 3) {
      EXPECT_NEAR(p[k].qout, 0.02, 0.02 * 1e-3) << "line " << k;
    }
  }
  for (size_t k = 2; k <= at_min(119); ++k) {
    EXPECT_GE(mean(k), mean(k - 1)) << "line " << k;
    EXPECT_LE(mean(k), 0.02002) << "line " << k;
  }
  // Rising limb against the kinematic solution (0.0040 and 0.0126 m3/s).
  EXPECT_GT(mean(at_min(10)), 0.0035);
  EXPECT_LT(mean(at_min(10)), 0.0046);
  EXPECT_GT(mean(at_min(20)), 0.0115);
  EXPECT_LT(mean(at_min(20)), 0.0140);
  size_t first = 0;
  for (size_t k = 1; k < p.size() && !first; ++k)
    if (mean(k) >= 0.0198) first = k;
  EXPECT_GE(first, at_min(26));
  EXPECT_LE(first, at_min(40));
  EXPECT_GT(mean(at_min(150)), 0.0022);
  EXPECT_LT(mean(at_min(150)), 0.0036);
}

TEST_P(KinematicPlane, RainEqualsOutflowPlusStorageAfterEveryPass) {
  int passes = 0;
  double largest_gap = 0.0;
  const auto out = drive(fixture("plane.prj") + overtype_card(GetParam()), [&](main_state& ms) {
    ++passes;
    const double in = ms.vol_precip_total + ms.ov_cleanup_error_total;
    const double gap = std::fabs(in - ms.vol_discharge_total - surface_volume(ms));
    largest_gap = std::max(largest_gap, gap);
    ASSERT_LE(gap, 1e-9 * std::max(ms.vol_precip_total, 1e-12)) << "pass " << ms.loop_pass;
  });
  ASSERT_EQ(out.result, 0) << console;
  ASSERT_FALSE(out.stopped_on_error) << console;
  EXPECT_EQ(passes, 901);
  EXPECT_TRUE(has(console, "elapsed time   150.00")) << console;
}

// The event peak of every scheme on every step is what the plane can give:
// at equilibrium i*A = 0.0200 m3/s, within 0.5 %. ADE-PC alternates its
// sweep order from step to step and its single steps swing some 10 % about
// the equilibrium; its peak reads a whole sweep cycle. The mean of every two
// neighbouring hydrograph rows (one row a step) stays within the same 0.5 %.
TEST_P(KinematicPlane, EventPeakIsWhatThePlaneGivesOnEveryStep) {
  for (int step : {10, 20, 30}) {
    SCOPED_TRACE("TIMESTEP " + std::to_string(step));
    std::string project = kavro_test::with_card(fixture("plane.prj"), "TIMESTEP", std::to_string(step));
    // A hydrograph row every step.
    project = kavro_test::with_card(project, "HYD_FREQ", std::to_string(step / 60.0));
    const auto r = run(project + overtype_card(GetParam()));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string summary = read_file(dir / "summary.txt");
    EXPECT_NEAR(kavro_test::figure(summary, "Event peak discharge (cubic meters per second):"), 0.02, 0.02 * 0.005)
        << summary;
    std::vector<double> q;
    for (const auto& line : lines_of(read_file(dir / "outlet.txt"))) {
      double minutes = 0.0, value = 0.0;
      if (std::sscanf(line.c_str(), "%lf %lf", &minutes, &value) == 2) q.push_back(value);
    }
    ASSERT_GT(q.size(), 100u);
    double largest_pair = 0.0;
    for (size_t k = 1; k < q.size(); ++k) largest_pair = std::max(largest_pair, 0.5 * (q[k] + q[k - 1]));
    EXPECT_NEAR(largest_pair, 0.02, 0.02 * 0.005);
  }
}

// A run cut in two at equilibrium, TIMESTEP 20: A rains 60 or 61 min (180
// or 183 routing calls, so that B's first call is either phase of ADE-PC's
// sweep cycle) and writes its overland hotstart; B starts from it under the
// same rain. B's first sweep cycle reads A's last call, carried in the
// solver state, so B's event peak is still what the plane gives.
TEST_P(KinematicPlane, EventPeakOfARestartedRunIsWhatThePlaneGives) {
  const std::string base =
      kavro_test::with_card(fixture("plane.prj"), "TIMESTEP", "20") + overtype_card(GetParam());
  for (int a_minutes : {60, 61}) {
    SCOPED_TRACE("A runs " + std::to_string(a_minutes) + " min");
    auto a = run(kavro_test::with_card(base, "TOT_TIME", std::to_string(a_minutes)) + "WRITE_OV_HOTSTART a.hot\n");
    ASSERT_EQ(a.exit_code, 0) << a.out;
    std::string b = kavro_test::with_card(base, "TOT_TIME", "20");
    b = kavro_test::with_card(b, "START_TIME", "10 " + std::to_string(a_minutes - 60));
    b = kavro_test::with_card(b, "RAIN_DURATION", "20");
    const auto r = run(b + "OV_INIT_DEPTH a.hot\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_TRUE(has(r.out, "reading overland solver state from file: a.hot.ovs")) << r.out;
    const std::string summary = read_file(dir / "summary.txt");
    EXPECT_NEAR(kavro_test::figure(summary, "Event peak discharge (cubic meters per second):"), 0.02, 0.02 * 0.005)
        << summary;
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, KinematicPlane, ::testing::Values(1, 2, 3),
                         [](const auto& info) { return std::string(info.param == 3 ? "ade_pc" : scheme_name(info.param)); });

// A tilted plane of 60 x 40 cells of 10 m, falling 0.1 m per row southwards
// and 0.05 m per column eastwards, outlet at the south-east corner; 36 mm/h
// for 60 min, 100 min in 2 s steps; the maps are written into the scratch folder.
class ThreadCount : public OverlandRun, public ::testing::WithParamInterface<int> {
 protected:
  std::string project(int threads, int minutes = 100) const {
    return kavro_test::tilted_plane_project(dir.path(), minutes) + overtype_card(GetParam()) +
           "NUM_THREADS       " + std::to_string(threads) + "\n";
  }
};

// Threads that sleep at a barrier instead of spinning: on a machine shared by
// other builds and tests, spinning threads wait for descheduled ones at every
// parallel loop and a run of seconds takes minutes. The results do not depend
// on it.
const std::vector<std::string> passive_threads = {"OMP_WAIT_POLICY=passive"};

TEST_P(ThreadCount, OneAndFourThreadsPrintTheSameProgressLines) {
  const auto one = run(project(1), {}, passive_threads);
  const auto four = run(project(4), {}, passive_threads);
  ASSERT_EQ(one.exit_code, 0) << one.out;
  ASSERT_EQ(four.exit_code, 0) << four.out;
  EXPECT_TRUE(has(four.out, thread_card_console(4))) << four.out;
  const auto lines = progress_lines(one.out);
  ASSERT_EQ(lines.size(), 3001u);
  EXPECT_GT(parse_progress(lines[1800]).qout, 0.1) << lines[1800];
  EXPECT_EQ(lines, progress_lines(four.out));
}

// In-process the wait policy of the test binary holds, so the run is cut to
// the first 20 minutes (600 passes), when water stands on every cell.
TEST_P(ThreadCount, OneAndFourThreadsLeaveBitwiseEqualDepths) {
  std::vector<std::vector<double>> final_depth(2);
  for (int k = 0; k < 2; ++k) {
    const auto out = drive(project(k == 0 ? 1 : 4, 20), [&](main_state& ms) {
      final_depth[k].assign(ms.ov_depth.begin(), ms.ov_depth.end());
    });
    ASSERT_EQ(out.result, 0) << console;
  }
  ASSERT_EQ(final_depth[0].size(), final_depth[1].size());
  EXPECT_GT(*std::min_element(final_depth[0].begin() + 1, final_depth[0].end()), 0.0);
  EXPECT_TRUE(final_depth[0] == final_depth[1]);
}

INSTANTIATE_TEST_SUITE_P(Schemes, ThreadCount, ::testing::Values(1, 2, 3),
                         [](const auto& info) { return std::string(info.param == 3 ? "ade_pc" : scheme_name(info.param)); });

// The closed box of box.prj: 10 x 10 cells of 5 m on flat ground, the outlet
// cell raised 1 m and dry, an overland hotstart of 0.10 m in columns 1-5 and
// 0.02 m in columns 6-10 (147.5 m3), no rain, 30 min in 0.5 s steps.
double columns_6_to_10(const main_state& ms) {
  double v = 0.0;
  for (int r = 1; r <= 10; ++r)
    for (int c = 6; c <= 10; ++c) v += ms.ov_depth[ms.mask[r][c]] * ms.dx * ms.dx;
  return v;
}

// Highest minus lowest water surface of the cells other than the outlet.
double surface_spread(const main_state& ms) {
  double lo = 1e30, hi = -1e30;
  for (long i = 1; i <= ms.n_cells; ++i) {
    if (i == ms.outlet_cell) continue;
    lo = std::min(lo, ms.elevation[i] + ms.ov_depth[i]);
    hi = std::max(hi, ms.elevation[i] + ms.ov_depth[i]);
  }
  return hi - lo;
}

class ClosedBox : public OverlandRun, public ::testing::WithParamInterface<int> {};

TEST_P(ClosedBox, KeepsItsHotstartWaterAndLevelsOut) {
  double start_east = -1.0, start_spread = -1.0, end_east = -1.0, end_spread = -1.0;
  int passes = 0;
  const auto out = drive(fixture("box.prj") + overtype_card(GetParam()), [&](main_state& ms) {
    if (++passes == 1) {
      // The first pass does not move the clock: the water as the hotstart
      // map left it.
      ASSERT_NEAR(surface_volume(ms), 147.5, 1e-9);
      start_east = columns_6_to_10(ms);
      start_spread = surface_spread(ms);
    }
    ASSERT_NEAR(surface_volume(ms) - ms.ov_cleanup_error_total, 147.5, 147.5 * 1e-12) << "pass " << ms.loop_pass;
    ASSERT_EQ(ms.qout, 0.0) << "pass " << ms.loop_pass;
    ASSERT_EQ(ms.ov_depth[ms.outlet_cell], 0.0) << "pass " << ms.loop_pass;
    end_east = columns_6_to_10(ms);
    end_spread = surface_spread(ms);
  });
  ASSERT_EQ(out.result, 0) << console;
  EXPECT_TRUE(has(console, "reading overland hotstart map from file: box_depth.asc")) << console;
  EXPECT_EQ(passes, 3601);
  EXPECT_NEAR(start_east, 25.0, 1e-9);
  EXPECT_NEAR(start_spread, 0.08, 1e-9);
  EXPECT_GT(end_east, 72.0);
  EXPECT_LT(end_east, 77.0);
  EXPECT_LT(end_spread, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Schemes, ClosedBox, ::testing::Values(1, 2, 3),
                         [](const auto& info) { return std::string(info.param == 3 ? "ade_pc" : scheme_name(info.param)); });

// A thin film on a steep plane, routed on long steps: 10 x 1 cells of 10 m
// at slope 0.2, n 0.02, 2 mm/h for 60 min, 180 min in 300 s steps. On such
// a step a film of some 1e-5 m leaves a cell faster than it holds it: the
// ADE sets what lies a hair below dry to 0 and books it. The books hold the
// water it made: rain + cleanup = discharge + storage after every pass,
// the event summary shows the cleanup, and the run's balance error is that
// water, no more.
TEST_F(OverlandRun, AdeClipsAThinFilmOnLongStepsAndBooksTheWaterItMakes) {
  kavro_test::write_grid(dir / "thin_mask.asc", 10, 1, 10.0, [](int, int) { return 1.0; }, "%.0f");
  kavro_test::write_grid(dir / "thin_elevation.asc", 10, 1, 10.0, [](int r, int) { return 100.0 + 2.0 * (10 - r); });
  std::string project = fixture("plane.prj");
  for (const auto& [card, value] : std::vector<std::pair<std::string, std::string>>{
           {"WATERSHED_MASK", "thin_mask.asc"}, {"ELEVATION", "thin_elevation.asc"}, {"ROWS", "10"},
           {"TOT_TIME", "180"}, {"TIMESTEP", "300"}, {"OUTROW", "10"}, {"OUTSLOPE", "0.2"},
           {"MANNING_N", "0.02"}, {"RAIN_INTENSITY", "2"}, {"RAIN_DURATION", "60"}})
    project = kavro_test::with_card(project, card, value);
  double cleanup = 0.0;
  const auto out = drive(project + overtype_card(2), [&](main_state& ms) {
    const double in = ms.vol_precip_total + ms.ov_cleanup_error_total;
    ASSERT_NEAR(in, ms.vol_discharge_total + surface_volume(ms), 1e-9 * std::max(in, 1e-12))
        << "pass " << ms.loop_pass;
    for (long i = 1; i <= ms.n_cells; ++i) ASSERT_GE(ms.ov_depth[i], 0.0) << "cell " << i;
    cleanup = ms.ov_cleanup_error_total;
  });
  ASSERT_EQ(out.result, 0) << console;
  EXPECT_GT(cleanup, 1e-4);
  EXPECT_LT(cleanup, 1e-3 * 2.0) << "a hair per clipped cell, not water by the bucket";
  const std::string summary = read_file(dir / "summary.txt");
  EXPECT_NEAR(kavro_test::figure(summary, "mass cleanup error from overland:"), cleanup, 5e-7) << summary;
  EXPECT_NEAR(kavro_test::figure(summary, "Total amount of precip="), 2.0, 0.005) << summary;
  // 2 m3 of rain: the error (percent, six decimals) is the water clipping made.
  EXPECT_NEAR(kavro_test::figure(summary, "Overall mass balance error ="), -cleanup / 2.0 * 100.0, 2e-6) << summary;
}

// A 6 x 4 plane of 10 m cells whose northern half is 40 % built over (the
// mapping table's OVR_FLOW_BLOCK; the roofs drain to the open share), 20
// mm/h for 60 min, 90 min: its project, the maps and table written into
// `dir`. With `outlet_blocked` the outlet cell (row 6, column 4) is 40 %
// built over too.
std::string blocked_plane(const kavro_test::scratch_dir& dir, bool outlet_blocked = false) {
  kavro_test::write_grid(dir / "block_mask.asc", 6, 4, 10.0, [](int, int) { return 1.0; }, "%.0f");
  kavro_test::write_grid(dir / "block_elevation.asc", 6, 4, 10.0,
                         [](int r, int c) { return 100.0 - 0.1 * r - 0.02 * c; });
  kavro_test::write_grid(dir / "block.idx", 6, 4, 10.0, [outlet_blocked](int r, int c) {
    return r <= 3 || (outlet_blocked && r == 6 && c == 4) ? 1.0 : 2.0;
  }, "%.0f");
  write_file(dir / "block.cmt", kavro_test::blocked_share_table("block.idx", "0.4"));
  std::string project = read_file(dir / "plane.prj");
  for (const auto& [card, value] : std::vector<std::pair<std::string, std::string>>{
           {"WATERSHED_MASK", "block_mask.asc"}, {"ELEVATION", "block_elevation.asc"}, {"ROWS", "6"},
           {"COLS", "4"}, {"TOT_TIME", "90"}, {"OUTROW", "6"}, {"OUTCOL", "4"}, {"RAIN_INTENSITY", "20"},
           {"RAIN_DURATION", "60"}})
    project = kavro_test::with_card(project, card, value);
  project += "MAPPING_TABLE     block.cmt\nOVR_FLOW_BLOCK\n";
  return project;
}

// Without infiltration the whole rain of 48 m3 is counted and reaches the
// open shares, and rain = discharge + storage after every pass, for every
// scheme, with the outlet cell open or built over (before, a built-over
// outlet under ADE lowered its depth by the outflow over the whole cell:
// an overall balance of -64.9 %).
TEST_F(OverlandRun, RainOnTheBlockedShareOfACellReachesItsOpenShare) {
  for (const auto& [overtype, outlet_blocked] : std::vector<std::pair<int, bool>>{
           {1, false}, {2, false}, {3, false}, {1, true}, {2, true}, {3, true}}) {
    SCOPED_TRACE(std::string(scheme_name(overtype)) + (outlet_blocked ? ", outlet built over" : ""));
    const std::string project = blocked_plane(dir, outlet_blocked);
    const int scheme = overtype;  // a structured binding cannot be captured in C++20
    double stored = 0.0;
    const auto out = drive(project + overtype_card(overtype), [&](main_state& ms) {
      ASSERT_EQ(ms.ovr_flow_block_on, 1);
      // The ADE schemes keep the depth on the open share, the explicit one on
      // the whole cell.
      stored = 0.0;
      for (long i = 1; i <= ms.n_cells; ++i)
        stored += ms.ov_depth[i] * ms.dx * ms.dx * (scheme == 1 ? 1.0 : 1.0 - ms.ovr_flow_block[i]);
      const double in = ms.vol_precip_total + ms.ov_cleanup_error_total;
      ASSERT_NEAR(in, ms.vol_discharge_total + stored, 1e-9 * std::max(in, 1.0)) << "pass " << ms.loop_pass;
    });
    ASSERT_EQ(out.result, 0) << console;
    const std::string summary = read_file(dir / "summary.txt");
    EXPECT_NEAR(kavro_test::figure(summary, "Total amount of precip="), 48.0, 0.005) << summary;
    EXPECT_NEAR(kavro_test::figure(summary, "Overall mass balance error ="), 0.0, 0.001) << summary;
    EXPECT_GT(stored, 0.0);
  }
}

// Water given at the start (OV_INIT_DEPTH, 1 cm on every cell) stands on
// the open shares as the rain does: the run starts with 0.01 m x (12 x
// 100 m2 x 0.6 + 12 x 100 m2) = 19.2 m3 on the surface under the ADE
// schemes, 24 m3 under the explicit one, and the balance closes (before:
// 24 m3 under every scheme and an overall error of 6.67 % under the ADE
// schemes).
TEST_F(OverlandRun, InitialWaterOnABlockedCellStandsOnItsOpenShare) {
  kavro_test::write_grid(dir / "pond.asc", 6, 4, 10.0, [](int, int) { return 0.01; });
  const std::string project = blocked_plane(dir) + "OV_INIT_DEPTH pond.asc\n";
  for (int overtype : {1, 2, 3}) {
    SCOPED_TRACE(scheme_name(overtype));
    const auto r = run(kavro_test::with_card(project, "TIMESTEP", "7") + overtype_card(overtype));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string summary = read_file(dir / "summary.txt");
    const double start = overtype == 1 ? 24.0 : 19.2;
    EXPECT_NEAR(kavro_test::figure(summary, "Initial volume on surface="), start, 0.005) << summary;
    const double in = start + kavro_test::figure(summary, "Total amount of precip=");
    EXPECT_NEAR(kavro_test::figure(summary, "Total amount of discharge=") +
                    kavro_test::figure(summary, "Final volume on surface="),
                in, 0.011)
        << summary;
    EXPECT_NEAR(kavro_test::figure(summary, "Overall mass balance error ="), 0.0, 1e-6) << summary;
  }
}

// The blocked plane over soil: the water that infiltrates leaves the open
// share's water, where the blocked share's rain drained, and the soil zone
// under the cell takes it. Every balance closes, for Green-Ampt, for
// redistribution with and without a soil-moisture zone and for Richards
// columns, both ADE schemes and a step that does not divide the rain
// (before: event errors of -17.2 %, the overall balance -5.74 % and the soil
// zone's -6.38 % under redistribution; under Richards columns the overall
// balance -4.50 %, the columns gaining 12.9 m3 more than left the ponds).
TEST_F(OverlandRun, InfiltrationFromTheOpenShareOfABlockedCellIsBookedOnce) {
  const auto all = [](double v) { return [v](int, int) { return v; }; };
  for (const auto& [map, v] : std::vector<std::pair<std::string, double>>{
           {"k.asc", 0.3}, {"cap.asc", 10}, {"por.asc", 0.45}, {"moi.asc", 0.1}, {"pi.asc", 0.25}, {"rs.asc", 0.05}})
    kavro_test::write_grid(dir / map, 6, 4, 10.0, all(v));
  const std::string soil = "CONDUCTIVITY k.asc\nCAPILLARY cap.asc\nPOROSITY por.asc\nMOISTURE moi.asc\n";
  const std::string redist = soil + "INF_REDIST\nPORE_INDEX pi.asc\nRESIDUAL_SAT rs.asc\n";
  // Richards columns of 50 cm (Ks 1 cm/h, under the 2 cm/h of rain) that
  // drain freely.
  kavro_test::write_grid(dir / "soil.map", 6, 4, 10.0, all(1), "%.0f");
  std::string layers = "1 0\n1\n";
  for (int d : {10, 20, 20}) layers += "1.0 0.45 0.05 0.20 0.10 0.30 " + std::to_string(d) + " 0.5 20 1\n";
  write_file(dir / "soil.tbl", layers);
  const std::string richards =
      "INF_RICHARDS\nRICHARDS_C_OPTION brooks\nSOIL_TYPE_MAP soil.map\nSOIL_LAYER_INPUT_FILE soil.tbl\n";
  const struct {
    const char* what;
    std::string cards;
  } soils[] = {{"Green-Ampt", soil + "GREEN_AMPT\n"},
               {"redistribution", redist},
               {"redistribution, soil-moisture zone", redist + "SOIL_MOIST_DEPTH 100\nTOP_LAYER_DEPTH 10\n"},
               {"Richards", richards}};
  const std::string base = blocked_plane(dir);
  for (const auto& c : soils) {
    for (int overtype : {2, 3}) {
      for (const char* step : {"5", "7"}) {
        SCOPED_TRACE(std::string(c.what) + ", " + scheme_name(overtype) + ", TIMESTEP " + step);
        const auto r = run(kavro_test::with_card(base, "TIMESTEP", step) + c.cards + overtype_card(overtype));
        ASSERT_EQ(r.exit_code, 0) << r.out;
        const std::string summary = read_file(dir / "summary.txt");
        EXPECT_GT(kavro_test::figure(summary, "volume of infiltrated water:"), 5.0) << summary;
        EXPECT_NEAR(kavro_test::figure(summary, "Total amount of precip="), 48.0, 0.005);
        for (const char* label : {"mass conservation error:", "Overall mass balance error ="})
          EXPECT_NEAR(kavro_test::figure(summary, label), 0.0, 1e-6) << label << "\n" << summary;
        if (summary.find("Simple soil moisture mass balance =") != std::string::npos) {
          EXPECT_NEAR(kavro_test::figure(summary, "Simple soil moisture mass balance ="), 0.0, 1e-6) << summary;
        }
        if (c.cards.find("INF_RICHARDS") == std::string::npos) continue;
        // The columns gained what left the ponds, less what drained below.
        const auto f = [&](const char* label) { return kavro_test::figure(summary, label); };
        EXPECT_NEAR(f("Final volume in soils=") - f("Initial volume in soils=") +
                        f("Total downward flux from unsaturated zone="),
                    f("Total amount of infiltration="), 0.011)
            << summary;
        // Four threads write the same summary.
        ASSERT_EQ(run(kavro_test::with_card(base, "TIMESTEP", step) + c.cards + overtype_card(overtype) +
                      "NUM_THREADS 4\n")
                      .exit_code,
                  0);
        EXPECT_EQ(kavro_test::without_timing(read_file(dir / "summary.txt")), kavro_test::without_timing(summary));
      }
    }
  }
}

// The blocked plane over Green-Ampt soils with a held level on its top
// corner cell (row 1, column 1, ground 99.88 m, built over by 40 %): the
// boundary keeps 5 cm standing there on the open share. What the boundary
// gives, what the soil takes from the held pond and the whole rain of the
// cell are volumes over the open share, so the run closes against the rain
// and the boundary water to round-off, for both ADE schemes, a step that
// does not divide the rain and 1 and 4 threads (before: the held cell's
// soil, level and passes booked over the whole cell, overall errors of
// 39.1 % under ADE and 19.5 % under ADE-PC).
TEST_F(OverlandRun, AHeldPondOnABlockedCellGivesAndLosesTheWaterOfItsOpenShare) {
  const auto all = [](double v) { return [v](int, int) { return v; }; };
  for (const auto& [map, v] : std::vector<std::pair<std::string, double>>{
           {"k.asc", 0.3}, {"cap.asc", 10}, {"por.asc", 0.45}, {"moi.asc", 0.1}})
    kavro_test::write_grid(dir / map, 6, 4, 10.0, all(v));
  const std::string soil = "CONDUCTIVITY k.asc\nCAPILLARY cap.asc\nPOROSITY por.asc\nMOISTURE moi.asc\nGREEN_AMPT\n";
  std::string base = blocked_plane(dir);
  kavro_test::write_grid(dir / "held.idx", 6, 4, 10.0, [](int r, int c) { return r == 1 && c == 1 ? 2.0 : 1.0; },
                         "%.0f");
  std::string table = kavro_test::blocked_share_table("block.idx", "0.4");
  table.insert(table.find("OVR_FLOW_BLOCK"), "INDEX_MAP held.idx Bnd\n");
  table += "OVERLAND_BOUNDARY Bnd\nNUM_IDS 2\nID description type value\n";
  for (const auto& [id, row] : std::vector<std::pair<int, std::string>>{{1, "free"}, {2, "a level 5 cm above the ground"}}) {
    char line[200];
    std::snprintf(line, sizeof line, "%6d %-79s%s\n", id, row.c_str(), id == 1 ? "0 0" : "2 99.93");
    table += line;
  }
  write_file(dir / "block.cmt", table);
  base += "OV_BOUNDARY\n" + soil;
  for (int overtype : {2, 3}) {
    for (const char* step : {"5", "7"}) {
      SCOPED_TRACE(std::string(scheme_name(overtype)) + ", TIMESTEP " + step);
      const std::string project = kavro_test::with_card(base, "TIMESTEP", step) + overtype_card(overtype);
      double held_depth = 0.0;
      const auto out = drive(project, [&](main_state& ms) { held_depth = ms.ov_depth[1]; });
      ASSERT_EQ(out.result, 0) << console;
      EXPECT_NEAR(held_depth, 0.05, 1e-9);
      const std::string summary = read_file(dir / "summary.txt");
      const auto f = [&](const char* label) { return kavro_test::figure(summary, label); };
      EXPECT_NEAR(f("Total amount of precip="), 48.0, 0.005) << summary;
      EXPECT_GT(f("Volume overland gained from specified head boundary:"), 1.0) << summary;
      EXPECT_GT(f("volume of infiltrated water:"), 5.0) << summary;
      for (const char* label : {"mass conservation error:", "Overall mass balance error ="})
        EXPECT_NEAR(f(label), 0.0, 1e-6) << label << "\n" << summary;
      ASSERT_EQ(run(project + "NUM_THREADS 4\n").exit_code, 0);
      EXPECT_EQ(kavro_test::without_timing(read_file(dir / "summary.txt")), kavro_test::without_timing(summary));
    }
  }
}

// A bowl of 5 x 5 cells of 30 m: the centre at 99.0 m, its four neighbours
// 99.5, the diagonals 99.6; a rim of 100.2 at the middle of each edge, 100.3
// beside, 100.4 at the corners; the outlet at row 1, column 3 on the rim. An
// overland lake on the centre cell (level 99.0), no infiltration, an hour of
// rain, 360 min in 10 s steps.
void write_bowl(const kavro_test::scratch_dir& dir, int rain_mm_h) {
  const double z[5][5] = {{100.4, 100.3, 100.2, 100.3, 100.4},
                          {100.3, 99.6, 99.5, 99.6, 100.3},
                          {100.2, 99.5, 99.0, 99.5, 100.2},
                          {100.3, 99.6, 99.5, 99.6, 100.3},
                          {100.4, 100.3, 100.2, 100.3, 100.4}};
  kavro_test::write_grid(dir / "bowl_mask.asc", 5, 5, 30.0, [](int, int) { return 1.0; }, "%.0f");
  kavro_test::write_grid(dir / "bowl_elevation.asc", 5, 5, 30.0, [&](int r, int c) { return z[r - 1][c - 1]; });
  kavro_test::write_grid(dir / "bowl_lake.asc", 5, 5, 30.0, [](int r, int c) { return r == 3 && c == 3 ? 1.0 : 0.0; },
                         "%.0f");
  write_file(dir / "bowl_lake.txt", "KAVRO_OVERLAND_LAKE_FILE\nLAKE 1 99.0 0.0\n");
  std::string p = read_file(dir / "plane.prj");
  for (const auto& [card, value] : std::vector<std::pair<std::string, std::string>>{
           {"WATERSHED_MASK", "bowl_mask.asc"}, {"ELEVATION", "bowl_elevation.asc"}, {"ROWS", "5"},
           {"COLS", "5"}, {"GRIDSIZE", "30.0"}, {"TOT_TIME", "360"}, {"OUTROW", "1"}, {"OUTCOL", "3"},
           {"RAIN_INTENSITY", std::to_string(rain_mm_h)}, {"RAIN_DURATION", "60"}})
    p = kavro_test::with_card(p, card, value);
  write_file(dir / "p.prj", p + "OVERLAND_LAKE_MAP bowl_lake.asc\nOVERLAND_LAKE_FILE bowl_lake.txt\nHYD_FREQ 5\n");
}

// The bowl's project with its upper three rows (the lake cell among them)
// 40 % built over.
std::string built_over_bowl(const kavro_test::scratch_dir& dir) {
  kavro_test::write_grid(dir / "bowl_block.idx", 5, 5, 30.0, [](int r, int) { return r <= 3 ? 1.0 : 2.0; }, "%.0f");
  write_file(dir / "bowl_block.cmt", kavro_test::blocked_share_table("bowl_block.idx", "0.4"));
  return read_file(dir / "p.prj") + "MAPPING_TABLE     bowl_block.cmt\nOVR_FLOW_BLOCK\n";
}

// At 400 mm/h the lake fills the bowl to the rim: the outlet cell never
// joins it, so the lake spills into the outlet, which drains it as it drains
// any cell; the outlet runs from the first rows to the end of the rain and
// the lake settles at the outlet's ground. At 100 mm/h the lake stays inside
// the rim and holds what it held before.
TEST_F(OverlandRun, AnOverlandLakeSpillsThroughTheOutletInsteadOfClosingIt) {
  for (int rain : {400, 100}) {
    SCOPED_TRACE(std::to_string(rain) + " mm/h");
    write_bowl(dir, rain);
    double level = 0.0, in_lake = 0.0;
    int outlet_in_lake = 0;
    const auto out = drive(read_file(dir / "p.prj"), [&](main_state& ms) {
      level = ms.olake_table[1].level;
      in_lake = ms.olake_table[1].volume;
      outlet_in_lake += ms.oland_lake_new[ms.outlet_cell] != 0 ? 1 : 0;
    });
    ASSERT_EQ(out.result, 0) << console;
    EXPECT_EQ(outlet_in_lake, 0);
    const std::string summary = read_file(dir / "summary.txt");
    EXPECT_NEAR(kavro_test::figure(summary, "Total amount of precip="), rain * 900.0 * 25 / 1000.0, 0.005);
    EXPECT_LT(std::fabs(kavro_test::figure(summary, "Overall mass balance error =")), 0.01) << summary;
    std::vector<double> q;
    for (const auto& line : lines_of(read_file(dir / "outlet.txt"))) {
      double minutes = 0.0, value = 0.0;
      if (std::sscanf(line.c_str(), "%lf %lf", &minutes, &value) == 2 && minutes <= 60.0) q.push_back(value);
    }
    ASSERT_EQ(q.size(), 12u);
    if (rain == 400) {
      for (size_t k = 0; k < q.size(); ++k) EXPECT_GT(q[k], 0.0) << "row " << k + 1;
      EXPECT_NEAR(level, 100.2, 0.05);
      EXPECT_GT(kavro_test::figure(summary, "Volume of flow from overland lakes:"), 1000.0) << summary;
    } else {
      // Inside the rim (100.2 m): 2,182 m3 of the 2,250 m3 of rain.
      EXPECT_LT(level, 100.0);
      EXPECT_NEAR(in_lake, 2182.1, 1.0);
      EXPECT_EQ(kavro_test::figure(summary, "Volume of flow from overland lakes:"), 0.0) << summary;
    }
  }
}

// The bowl's overland lake beside boundary cells. A boundary cell sets or
// forces its own water, so a lake map that puts the lake on one is refused
// before the run, naming the map, the lake, the type and the place; a held
// level of 99.8 m beside the lake (row 2, column 3, ground 99.5 m) feeds
// the lake, which rises past that level but never takes the held cell in,
// and the run closes against the rain and the boundary's water under every
// scheme (before: the lake took the cell in and its held water stood apart
// from the lake's books, 7.4 % under the explicit scheme; a held stage or
// an inflow on the lake's own cell lost 1.7-3.0 % of a drawn long-term
// valley's water).
TEST_F(OverlandRun, AnOverlandLakeNeitherLiesOnNorTakesInABoundaryCell) {
  const auto boundary = [&](int row, int col, const char* type_value) {
    kavro_test::write_grid(
        dir / "bnd.idx", 5, 5, 30.0, [&](int r, int c) { return r == row && c == col ? 2.0 : 1.0; }, "%.0f");
    std::string table =
        "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP bnd.idx Bnd\nOVERLAND_BOUNDARY Bnd\nNUM_IDS 2\n"
        "ID description type value\n";
    for (const auto& [id, row_text] : std::vector<std::pair<int, std::string>>{{1, "0 0"}, {2, type_value}}) {
      char line[200];
      std::snprintf(line, sizeof line, "%6d %-79s%s\n", id, id == 1 ? "free" : "boundary", row_text.c_str());
      table += line;
    }
    write_file(dir / "bnd.cmt", table);
    return read_file(dir / "p.prj") + "MAPPING_TABLE bnd.cmt\nOV_BOUNDARY\n";
  };
  write_bowl(dir, 100);
  for (const char* type_value : {"2 99.3", "1 0.01"}) {
    SCOPED_TRACE(type_value);
    const auto refused = run(boundary(3, 3, type_value));
    EXPECT_EQ(refused.exit_code, 1) << refused.out;
    const std::string message = std::string(
                                    "Error: the overland lake map bowl_lake.asc puts lake 1 on an overland "
                                    "boundary cell of type ") +
                                type_value[0] + " (row 3, column 3).";
    EXPECT_TRUE(has(refused.out + refused.err, message)) << refused.out << refused.err;
    EXPECT_TRUE(progress_lines(refused.out).empty()) << refused.out;
  }
  for (int overtype : {1, 2, 3}) {
    SCOPED_TRACE(scheme_name(overtype));
    write_bowl(dir, 100);
    const std::string project = boundary(2, 3, "2 99.8") + overtype_card(overtype);
    int joined = 0;
    double level = 0.0, held = 0.0;
    const auto out = drive(project, [&](main_state& ms) {
      const long cell = ms.mask[2][3];
      joined += ms.oland_lake_new[cell] != 0 ? 1 : 0;
      level = std::max(level, ms.olake_table[1].level);
      held = ms.ov_depth[cell];
    });
    ASSERT_EQ(out.result, 0) << console;
    EXPECT_EQ(joined, 0);
    EXPECT_GT(level, 99.8);
    EXPECT_NEAR(held, 0.3, 1e-5);
    const std::string summary = read_file(dir / "summary.txt");
    const auto f = [&](const char* label) { return kavro_test::figure(summary, label); };
    EXPECT_GT(f("Volume overland gained from specified head boundary:"), 100.0) << summary;
    const double left =
        f("Total amount of precip=") + f("Volume overland gained from specified head boundary:") -
        f("Volume overland lost to specified head boundary:") - f("Total amount of discharge=") -
        f("Final volume on surface=") - f("Final volume in overland lakes=");
    EXPECT_NEAR(left, 0.0, 0.02) << summary;
    EXPECT_LT(std::fabs(f("Overall mass balance error =")), 1e-4) << summary;
  }
}

// The bowl under each ADE scheme, open or with its upper three rows 40 %
// built over (the lake cell among them): what the faces carry into the lake
// reaches it, and a cell the rising lake takes in brings the water of its
// open share, so the lake's books and the run close against the rain
// (before: 93.0 % under ADE-PC, whose passes never handed the lake its
// inflow; -5.3 % and -2.1 % under both schemes on the built-over bowl, a
// joining cell's depth counted over the whole cell). At 400 mm/h the lake
// takes about three quarters of the rain and the outlet the rest; while
// faces carried more than levels the cells beside the lake, water swung in
// and out of it and the gross inflow read more (ADE-PC 7,677.67 m3 in and
// 1,907.05 out, now 6,898.78 and 1,120.43, the lake ending with 5,770.62
// and 5,778.35 m3).
TEST_F(OverlandRun, AnOverlandLakeTakesWhatTheFacesCarryUnderEitherAdeScheme) {
  struct lake_case {
    int overtype, rain;
    bool built_over;
    double overall;  // largest overall error (percent)
  };
  const lake_case cases[] = {{2, 100, false, 0.001}, {3, 100, false, 0.001}, {3, 400, false, 0.002},
                             {2, 400, true, 1e-5},   {3, 400, true, 1e-5},   {2, 100, true, 1e-5},
                             {3, 100, true, 1e-5}};
  for (const lake_case& c : cases) {
    SCOPED_TRACE(std::string(scheme_name(c.overtype)) + ", " + std::to_string(c.rain) + " mm/h" +
                 (c.built_over ? ", built over" : ""));
    write_bowl(dir, c.rain);
    const std::string project =
        (c.built_over ? built_over_bowl(dir) : read_file(dir / "p.prj")) + overtype_card(c.overtype);
    const auto r = run(project);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string summary = read_file(dir / "summary.txt");
    const auto f = [&](const char* label) { return kavro_test::figure(summary, label); };
    EXPECT_NEAR(f("Total amount of precip="), c.rain * 900.0 * 25 / 1000.0, 0.005);
    EXPECT_GT(f("Volume of flow into overland lakes:"), 0.7 * f("Total amount of precip=")) << summary;
    EXPECT_LT(std::fabs(f("Overall mass balance error =")), c.overall) << summary;
  }
}

// The built-over bowl under each ADE scheme at steps that do and do not
// divide the output interval: the cells beside the lake hold their water on
// their open share, so a cell's water can stand above the lake's new level
// while its ground lies below it. Only the cells the level was raised over
// join the lake, so after every pass the lake holds what its level covers,
// and the lake and the run close against the rain on 1 and 4 threads
// (before: such a cell joined with water the level never held, 0.91 m3 under
// ADE and 0.53 m3 under ADE-PC at 10 s, 1.51 m3 under ADE-PC at 5 s and
// 400 mm/h).
TEST_F(OverlandRun, ARisingOverlandLakeTakesInOnlyTheCellsItsLevelCovers) {
  struct rise_case {
    int overtype;
    const char* step;
    int rain;
  };
  const rise_case cases[] = {{2, "5", 100},  {2, "7", 100}, {2, "10", 100}, {2, "10", 200},
                             {3, "5", 400}, {3, "7", 200}, {3, "10", 100}, {3, "13", 100}};
  for (const rise_case& c : cases) {
    SCOPED_TRACE(std::string(scheme_name(c.overtype)) + ", TIMESTEP " + c.step + ", " + std::to_string(c.rain) +
                 " mm/h");
    write_bowl(dir, c.rain);
    const std::string project =
        kavro_test::with_card(built_over_bowl(dir), "TIMESTEP", c.step) + overtype_card(c.overtype);
    double worst = 0.0;
    int cells = 0;
    const auto out = drive(project + "NUM_THREADS 1\n", [&](main_state& ms) {
      const olake& lk = ms.olake_table[1];
      double covered = 0.0;
      int n = 0;
      for (long i = 1; i <= ms.n_cells; ++i) {
        if (ms.oland_lake_new[i] != 1) continue;
        covered += (lk.level - ms.elevation[i]) * ms.dx * ms.dx;
        ++n;
      }
      worst = std::max(worst, std::fabs(lk.volume - covered));
      cells = std::max(cells, n);
    });
    ASSERT_EQ(out.result, 0) << console;
    EXPECT_GE(cells, 9) << "the lake spreads over the bowl's floor";
    EXPECT_LT(worst, 1e-6);
    const std::string summary = read_file(dir / "summary.txt");
    const auto f = [&](const char* label) { return kavro_test::figure(summary, label); };
    EXPECT_NEAR(f("Total amount of precip="), c.rain * 900.0 * 25 / 1000.0, 0.005);
    EXPECT_LT(std::fabs(f("Overland lake mass bal error m^3:")), 0.005) << summary;
    EXPECT_LT(std::fabs(f("Overall mass balance error =")), 1e-6) << summary;
    ASSERT_EQ(run(project + "NUM_THREADS 4\n").exit_code, 0);
    EXPECT_EQ(kavro_test::without_timing(read_file(dir / "summary.txt")), kavro_test::without_timing(summary));
  }
}

// The closed box on 60 s steps with the ADE: the first passes would move the
// deep half's water across the shallow half in one sub-step. The change limit
// (no cell changes by more than half its depth in a pass) shortens the
// sub-step before any depth goes far below dry, instead of halving it toward
// its smallest step; once the box is level nothing moves and the sub-step
// grows back to the whole step (before, faces that carried more than levels
// two cells kept the water swinging and the sub-steps at tenths of a second
// to the end; now some 11 s at first, then 60 s while the box levels).
TEST_F(OverlandRun, AdeChangeLimitShortensTheSubStepOnLongSteps) {
  double shortest = 1e30, longest = 0.0, spread = 1.0;
  int passes = 0;
  const auto out = drive(fixture("box.prj") + overtype_card(2) + "TIMESTEP          60\n", [&](main_state& ms) {
    ++passes;
    spread = surface_spread(ms);
    for (long i = 1; i <= ms.n_cells; ++i) ASSERT_GE(ms.ov_depth[i], 0.0) << "cell " << i;
    ASSERT_NEAR(surface_volume(ms) - ms.ov_cleanup_error_total, 147.5, 147.5 * 1e-12) << "pass " << ms.loop_pass;
    if (ms.n_ov_routings == 0) return;
    shortest = std::min(shortest, ms.ade_prev_substep);
    longest = std::max(longest, ms.ade_prev_substep);
  });
  ASSERT_EQ(out.result, 0) << console;
  EXPECT_EQ(passes, 31);
  EXPECT_FALSE(has(console, "really small")) << console;
  // Failing passes alone, halving the step and the change factor, would
  // drive it to a few milliseconds and the run forty times longer.
  EXPECT_LT(shortest, 60.0 * 0.6);
  EXPECT_GT(shortest, 0.05);
  EXPECT_EQ(longest, 60.0);
  // Each pass takes a cell at most to the mean of its two neighbours, so a
  // wave as long as the box flattens pass by pass: on 60 s steps a fifth of
  // the 0.08 m step is left at 30 min.
  EXPECT_LT(spread, 0.02);
}

// The box at 60 s steps with the explicit scheme: its console from the first
// line of the time loop to the end of the run, one entry per run.
std::vector<std::vector<std::string>> loop_consoles(const std::string& out) {
  std::vector<std::vector<std::string>> runs;
  bool in_loop = false;
  for (const auto& line : lines_of(out)) {
    if (line.starts_with("Running....")) {
      runs.emplace_back();
      in_loop = true;
    } else if (has(line, "Run time:")) {
      in_loop = false;
    } else if (in_loop) {
      runs.back().push_back(line);
    }
  }
  return runs;
}

// The box's ground tilted 0.5 m a column eastwards (its raised outlet cell
// stays the highest): the films of the upper columns run down faces that no
// 60 s step can carry, and they gather against the east wall. On the flat
// box the level limit holds every face below the split check's margin, so
// nothing there asks for a shorter step any more.
TEST_F(OverlandRun, ExplicitStepControlDividesByThreeAndResetsOnTheFifthCall) {
  kavro_test::write_grid(dir / "tilted_box.asc", 10, 10, 5.0,
                         [](int r, int c) { return r == 1 && c == 1 ? 106.0 : 100.0 + 0.5 * (10 - c); });
  const std::string project =
      kavro_test::with_card(fixture("box.prj"), "ELEVATION", "tilted_box.asc") + overtype_card(1) + "TIMESTEP          60\n";
  const auto r = run(project);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const auto runs = loop_consoles(r.out);
  ASSERT_EQ(runs.size(), 1u) << r.out;
  // Messages printed before progress line k belong to routing call k.
  std::vector<std::vector<std::string>> calls(1);
  for (const auto& line : runs[0]) {
    if (is_progress_line(line)) calls.emplace_back();
    else if (has(line, "Changing overland time step") || has(line, "Resetting time step")) calls.back().push_back(line);
  }
  ASSERT_GE(calls.size(), 10u);
  ASSERT_GE(calls[1].size(), 2u) << "the first call reduces the step";
  EXPECT_EQ(calls[1][0], " *Changing overland time step to 20.00 seconds...");
  EXPECT_EQ(calls[1][1], " *Changing overland time step to 6.67 seconds...");
  int reset = -1, last_reduction = -1;
  for (int k = 1; k < static_cast<int>(calls.size()) && reset < 0; ++k) {
    for (const auto& m : calls[k]) {
      if (m == "Resetting time step to 60.00 for overland flow...") reset = k;
      else if (reset < 0) last_reduction = k;
    }
  }
  ASSERT_GT(reset, 0) << r.out;
  EXPECT_EQ(reset - last_reduction, 5);

  // QUIET silences both kinds of message, not the run.
  const auto quiet = run(project + "QUIET\n");
  ASSERT_EQ(quiet.exit_code, 0) << quiet.out;
  EXPECT_FALSE(has(quiet.out, "Changing overland time step")) << quiet.out;
  EXPECT_FALSE(has(quiet.out, "Resetting time step")) << quiet.out;
  // The summary counts every split the console told of, with the shortest
  // sub-step the console printed (to its two decimals).
  long splits = 0;
  double shortest = 60.0;
  for (const auto& line : lines_of(r.out)) {
    if (!has(line, "Changing overland time step to ")) continue;
    ++splits;
    shortest = std::min(shortest, std::stod(line.substr(line.find(" to ") + 4)));
  }
  ASSERT_GT(splits, 0);
  const std::string summary = read_file(dir / "summary.txt");
  const std::string label = "Explicit overland step split " + std::to_string(splits) + " times; shortest sub-step ";
  const size_t at = summary.find(label);
  ASSERT_NE(at, std::string::npos) << summary;
  EXPECT_NEAR(std::stod(summary.substr(at + label.size())), shortest, 0.005) << summary;

  // Each run of a batch starts from fresh solver state: run 1 prints what
  // run 0 printed, line for line.
  const auto batch = run(project, {"-b2"});
  ASSERT_EQ(batch.exit_code, 0) << batch.out;
  const auto batch_runs = loop_consoles(batch.out);
  ASSERT_EQ(batch_runs.size(), 2u) << batch.out;
  EXPECT_EQ(batch_runs[0], runs[0]);
  EXPECT_EQ(batch_runs[1], batch_runs[0]);
}

// A type-3 boundary cell reads its stage from the series its index binds in
// the mapping table; an index that binds none stops the run before the loop.
TEST_F(OverlandRun, AStageBoundaryNeedsASeriesBoundToItsIndex) {
  const std::string cards = "OV_BOUNDARY\nMAPPING_TABLE     boundary.cmt\nTIME_SERIES_FILE  stage.ts\n";
  const std::string project = fixture("plane.prj") + cards;
  const auto refused = run(project);
  EXPECT_EQ(refused.exit_code, 1) << refused.out;
  EXPECT_TRUE(has(refused.out, "Error: overland boundary cell 1 (type 3) names time series index 7, which binds no "
                               "time series.\n"))
      << refused.out;
  EXPECT_FALSE(has(refused.out, "overland boundary cell 5")) << "cell 5's index binds the series Stage";
  EXPECT_TRUE(progress_lines(refused.out).empty()) << refused.out;

  // The same project with both cells bound runs, the held stage feeding the plane.
  std::string table = fixture("boundary.cmt");
  const size_t at = table.find(" 3 7\n");
  ASSERT_NE(at, std::string::npos);
  write_file(dir / "boundary.cmt", table.replace(at, 5, " 3 1\n"));
  const auto bound = run(project);
  ASSERT_EQ(bound.exit_code, 0) << bound.out;
  const std::string summary = read_file(dir / "summary.txt");
  double gained = 0.0;
  const size_t g = summary.find("Volume overland gained from specified head boundary:");
  ASSERT_NE(g, std::string::npos) << summary;
  std::sscanf(summary.c_str() + g + 52, "%lf", &gained);
  EXPECT_GT(gained, 1000.0) << summary;
}


// Overland lakes on any relief, beside the outlet or a channel: whole runs
// without infiltration, each judged against the water that entered it.

// A V valley of rows x cols cells of dx metres falling `row_fall` per row
// toward the last row and `side_fall` per column toward the middle column,
// the outlet at the middle of the last row, 40 mm/h of rain. The ground is
// rounded to the millimetre; `dig` lowers the lake cell. With `lake` the
// cell (lake_row, lake_col) holds overland lake 1 at its ground.
struct valley {
  int rows, cols;
  double dx, row_fall, side_fall;
  int lake_row, lake_col;
  double dig = 0.0;
  int minutes = 150, rain_minutes = 60;

  int mid() const { return (cols + 1) / 2; }
  double ground(int r, int c) const {
    const double z = std::round((100.0 + row_fall * (rows - r) + side_fall * std::abs(c - mid())) * 1000.0) / 1000.0;
    return r == lake_row && c == lake_col ? z - dig : z;
  }
  std::string write(const kavro_test::scratch_dir& dir, bool lake) const {
    kavro_test::write_grid(dir / "valley_mask.asc", rows, cols, dx, [](int, int) { return 1.0; }, "%.0f");
    kavro_test::write_grid(dir / "valley_elevation.asc", rows, cols, dx, [&](int r, int c) { return ground(r, c); });
    kavro_test::write_grid(dir / "valley_lake.asc", rows, cols, dx,
                           [&](int r, int c) { return r == lake_row && c == lake_col ? 1.0 : 0.0; }, "%.0f");
    char card[64];
    std::snprintf(card, sizeof card, "LAKE 1 %.3f 0.0\n", ground(lake_row, lake_col));
    write_file(dir / "valley_lake.txt", std::string("KAVRO_OVERLAND_LAKE_FILE\n") + card);
    std::ostringstream p;
    p << "KAVROPROJECT\nWATERSHED_MASK valley_mask.asc\nELEVATION valley_elevation.asc\nROWS " << rows << "\nCOLS "
      << cols << "\nGRIDSIZE " << dx << "\nTOT_TIME " << minutes << "\nTIMESTEP 5\nSTART_DATE 2010 7 1\n"
      << "START_TIME 9 0\nOUTROW " << rows << "\nOUTCOL " << mid() << "\nOUTSLOPE 0.01\nMANNING_N 0.05\n"
      << "RAIN_INTENSITY 40\nRAIN_DURATION " << rain_minutes << "\nSUMMARY summary.txt\nOUTLET_HYDRO outlet.txt\n"
      << "HYD_FREQ 5\nNUM_THREADS 2\n";
    if (lake) p << "OVERLAND_LAKE_MAP valley_lake.asc\nOVERLAND_LAKE_FILE valley_lake.txt\n";
    return p.str();
  }
};

// The valley of 24 x 25 cells of 30 m (21,600 m3 of rain in an hour) with
// its lake cell.
valley small_valley(int lake_row, int lake_col, double dig = 0.0) {
  return valley{24, 25, 30.0, 0.3, 0.6, lake_row, lake_col, dig};
}

// An overland lake map of the grid whose mask is `mask` (its six header
// lines), with lake 1 on (row, col), and its lake file at `level`.
void write_lake_beside(const kavro_test::scratch_dir& dir, const std::string& mask, int rows, int cols, int row,
                       int col, const char* level) {
  std::istringstream in(read_file(dir / mask));
  std::string text, line;
  for (int k = 0; k < 6 && std::getline(in, line); ++k) text += line + "\n";
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) text += std::string(r == row && c == col ? "1" : "0") + (c == cols ? "\n" : " ");
  write_file(dir / "olake.asc", text);
  write_file(dir / "olake.txt", std::string("KAVRO_OVERLAND_LAKE_FILE\nLAKE 1 ") + level + " 0.0\n");
}

const char* lake_cards = "OVERLAND_LAKE_MAP olake.asc\nOVERLAND_LAKE_FILE olake.txt\n";

// The water a run's summary accounts for against its rain: discharge and
// what it left on the surface, in the overland lakes and in the channels
// and channel lakes beyond what they held at the start (m3); and the lakes'
// own books, into less from less what they hold at the end.
struct run_books {
  double rain = 0, discharge = 0, kept = 0, lake_gap = 0;
};

run_books books_of(const std::string& summary) {
  const auto f = [&](const char* label) {
    const double v = kavro_test::figure(summary, label);
    return std::isnan(v) ? 0.0 : v;
  };
  run_books b;
  b.rain = f("Total amount of precip=");
  b.discharge = f("Total amount of discharge=");
  b.kept = b.discharge + f("Final volume on surface=") + f("Final volume in overland lakes=") +
           f("Final volume in channels=") - f("Initial volume in channels=") + f("Final volume in perennial lakes") -
           f("Initial volume in perennial lakes");
  b.lake_gap = f("Volume of flow into overland lakes:") - f("Volume of flow from overland lakes:") -
               f("Final volume in overland lakes=");
  return b;
}

enum class lake_site { pit, slope, floor, beside_outlet, plane, network, large_valley };

struct lake_run_case {
  const char* name;
  lake_site site;
};

void PrintTo(const lake_run_case& c, std::ostream* os) { *os << c.name; }

class OverlandLakeRun : public OverlandRun, public ::testing::WithParamInterface<lake_run_case> {
 protected:
  // Runs `project` and checks that it closes against its rain within
  // `tolerance` (m3) and that the lakes' books close; its books.
  // In-process unless `options` asks for a mode of the program.
  run_books closing_run(const std::string& project, double tolerance, const std::vector<std::string>& options = {}) {
    if (options.empty()) {
      const auto out = drive(project, [](main_state&) {});
      EXPECT_EQ(out.result, 0) << console;
      EXPECT_FALSE(out.stopped_on_error) << console;
    } else {
      const auto r = run(project, options);
      EXPECT_EQ(r.exit_code, 0) << r.out;
    }
    const std::string summary = read_file(dir / (options.empty() ? "summary.txt" : "0000_summary.txt"));
    const run_books b = books_of(summary);
    EXPECT_GT(b.rain, 0.0) << summary;
    EXPECT_NEAR(b.kept, b.rain, tolerance) << summary;
    EXPECT_NEAR(b.lake_gap, 0.0, 0.05) << summary;
    EXPECT_LE(b.discharge, b.rain) << summary;
    return b;
  }
};

// A lake in a pit, on a slope, on the valley floor and beside the outlet,
// under each scheme at steps of 7, 13 and 30 s: every run closes against
// its 21,600 m3 of rain within 0.01 % and 0.05 m3, the lakes' books close,
// and the outlet sees what it sees without the lake cards within 2 % (the
// pit's up to the 900 m3 it holds less; ADE-PC at 30 s holds runoff back
// here with or without a lake and is judged by its balance). Before, each
// lake made water at every step it had a lower neighbour: -96.7 % in the
// pit, -4,235 % on the slope and -301 % on the floor under ADE, -6.8
// million % on the slope under ADE-PC at 30 s, and NaN under the explicit
// scheme, whose one-pass variant also made 147 m3 by clipping beside the
// outlet at 30 s.
//
// The plane of the channel runs with a lake on (6,2): 500 m3 of rain (before:
// 248,551 m3 of discharge under ADE). The channel-lake network with an
// overland lake on (3,4): no overland-lake cell is ever a stream or channel
// lake cell, and 7.50 m3 of rain with the channel lake's 40 m3 close
// (before: -3,548 % under ADE; under the explicit scheme overland lakes were
// routed as ordinary cells). The valley of 8,736 cells of 10 m: the same
// bits on 1 and 4 threads and in both runs of a batch.
TEST_P(OverlandLakeRun, ClosesAgainstTheRainUnderEveryScheme) {
  const lake_run_case& c = GetParam();
  const char* schemes[] = {"explicit", "ade", "ade-pc"};
  switch (c.site) {
    case lake_site::pit:
    case lake_site::slope:
    case lake_site::floor:
    case lake_site::beside_outlet: {
      const valley v = c.site == lake_site::pit     ? small_valley(12, 13, 1.0)
                       : c.site == lake_site::slope ? small_valley(12, 8)
                       : c.site == lake_site::floor ? small_valley(12, 13)
                                                    : small_valley(23, 13);
      for (const char* scheme : schemes) {
        for (const char* step : {"7", "13", "30"}) {
          SCOPED_TRACE(std::string(scheme) + ", TIMESTEP " + step);
          const auto project = [&](bool lake) {
            return kavro_test::with_card(v.write(dir, lake), "TIMESTEP", step) + "OVERTYPE " + scheme + "\n";
          };
          const run_books with = closing_run(project(true), 21600.0 * 1e-4 + 0.05);
          EXPECT_NEAR(with.rain, 21600.0, 0.005);
          const run_books without = closing_run(project(false), 21600.0 * 1e-4 + 0.05);
          if (std::string(scheme) == "ade-pc" && std::string(step) == "30") continue;
          EXPECT_LE(with.discharge, 1.02 * without.discharge);
          EXPECT_GE(with.discharge, 0.98 * without.discharge - (c.site == lake_site::pit ? 900.0 : 0.0));
        }
      }
      break;
    }
    case lake_site::plane: {
      for (const auto& f : std::filesystem::directory_iterator(kavro_test::data_dir() / "channel_runs" / "plane"))
        std::filesystem::copy_file(f.path(), dir / f.path().filename().string(),
                                   std::filesystem::copy_options::overwrite_existing);
      write_lake_beside(dir, "mask.asc", 12, 5, 6, 2, "102.300");
      std::string base = read_file(dir / "p.prj");
      for (const auto& [card, value] : std::vector<std::pair<std::string, std::string>>{
               {"TOT_TIME", "60"}, {"RAIN_INTENSITY", "50"}, {"RAIN_DURATION", "25"}, {"TIMESTEP", "5"}})
        base = kavro_test::with_card(base, card, value);
      for (const char* scheme : schemes) {
        SCOPED_TRACE(scheme);
        const std::string project = base + "OVERTYPE " + scheme + "\n";
        const run_books with = closing_run(project + lake_cards, 0.05);
        EXPECT_NEAR(with.rain, 500.0, 0.005);
        const run_books without = closing_run(project, 0.05);
        EXPECT_NEAR(with.discharge, without.discharge, 0.02 * without.discharge);
      }
      break;
    }
    case lake_site::network: {
      kavro_test::write_lake_network(dir.path());
      write_lake_beside(dir, "mask.asc", 3, 5, 3, 4, "102.000");
      for (const char* scheme : schemes) {
        SCOPED_TRACE(scheme);
        // The half hour of rain and five minutes after it.
        const std::string project =
            kavro_test::with_card(read_file(dir / "p.prj"), "TOT_TIME", "35") + lake_cards + "OVERTYPE " + scheme + "\n";
        int trespass = 0, passes = 0;
        const auto out = drive(project, [&](main_state& ms) {
          ++passes;
          for (long i = 1; i <= ms.n_cells; ++i)
            if (ms.oland_lake_new[i] != 0 && (ms.lake_mask[i] != 0 || ms.cell_row[i] == 2)) ++trespass;
        });
        ASSERT_EQ(out.result, 0) << console;
        EXPECT_GT(passes, 200);
        EXPECT_EQ(trespass, 0);
        const run_books b = books_of(read_file(dir / "summary.txt"));
        EXPECT_NEAR(b.rain, 7.5, 0.005);
        // Seven figures of two decimals each.
        EXPECT_NEAR(b.kept, b.rain, 0.015) << read_file(dir / "summary.txt");
        EXPECT_NEAR(b.lake_gap, 0.0, 0.05);
        // The event's own books hold both kinds of lake, each cell once
        // (before, with both kinds the event left the water on the surface
        // and in the overland lake out: 0.046 % here).
        EXPECT_NEAR(kavro_test::figure(read_file(dir / "summary.txt"), "mass conservation error:"), 0.0, 1e-4);
      }
      break;
    }
    case lake_site::large_valley: {
#ifdef KAVRO_SANITIZE_BUILD
      GTEST_SKIP() << "some 13,000 passes of 8,736 cells: left to the unsanitized build";
#endif
      valley v{96, 91, 10.0, 0.1, 0.2, 48, 30};
      v.minutes = 60;
      v.rain_minutes = 30;
      const std::string base = v.write(dir, true);
      for (const char* scheme : schemes) {
        SCOPED_TRACE(scheme);
        const std::string project = base + "OVERTYPE " + scheme + "\n";
        const run_books b = closing_run(project + "NUM_THREADS 1\n", 17472.0 * 1e-4);
        EXPECT_NEAR(b.rain, 17472.0, 0.005);
        const std::string summary = kavro_test::without_timing(read_file(dir / "summary.txt"));
        const std::string outlet = read_file(dir / "outlet.txt");
        closing_run(project + "NUM_THREADS 4\n", 17472.0 * 1e-4);
        EXPECT_EQ(kavro_test::without_timing(read_file(dir / "summary.txt")), summary);
        EXPECT_EQ(read_file(dir / "outlet.txt"), outlet);
        closing_run(project, 17472.0 * 1e-4, {"-b2"});
        const auto batch = kavro_test::compare_batch_runs(dir.path());
        EXPECT_GE(batch.compared, 2);
        EXPECT_TRUE(batch.differing.empty()) << batch.differing.front();
      }
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sites, OverlandLakeRun,
    ::testing::Values(lake_run_case{"pit", lake_site::pit}, lake_run_case{"slope", lake_site::slope},
                      lake_run_case{"floor", lake_site::floor},
                      lake_run_case{"beside_outlet", lake_site::beside_outlet},
                      lake_run_case{"plane", lake_site::plane}, lake_run_case{"network", lake_site::network},
                      lake_run_case{"large_valley", lake_site::large_valley}),
    [](const auto& info) { return std::string(info.param.name); });

// A lake on the outlet cell would close the basin: the run is refused before
// the time loop, naming the map, the row and the column, and the outputs of
// an earlier run stay as they were (before: "Total amount of discharge=
// 0.00", the rain held in the one-cell lake, exit 0).
TEST_F(OverlandRun, ALakeOnTheOutletCellIsRefused) {
  ASSERT_EQ(run(small_valley(23, 13).write(dir, true)).exit_code, 0);
  const std::string summary = read_file(dir / "summary.txt"), outlet = read_file(dir / "outlet.txt");
  const auto r = run(small_valley(24, 13).write(dir, true));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has(r.out + r.err, "the overland lake map valley_lake.asc puts lake 1 on the outlet cell (row 24, "
                                 "column 13)"))
      << r.out << r.err;
  EXPECT_FALSE(has(r.out, "elapsed time")) << r.out;
  EXPECT_EQ(read_file(dir / "summary.txt"), summary);
  EXPECT_EQ(read_file(dir / "outlet.txt"), outlet);
}


// Still water and the level limit. No face carries in a pass more than
// would level the two water surfaces it joins; before, near level the
// Manning flow per unit of difference had no bound, the surfaces crossed at
// every pass and still water never came to rest.
//
// The grounds of the rows, each written into the scratch folder:
// - pool: 4 x 4 cells of 10 m on flat ground at 100 m, the outlet (4, 4)
//   raised to 101 m and dry, 0.30 m of water on columns 1-2 and 0.20 m on
//   columns 3-4 (380 m3, a mean of 0.2533 m), n 0.03, no rain;
// - stage: the same box dry, cell (1, 1) held at a stage rising from
//   100.05 m to 100.25 m over 2 h (a RELATIVE series);
// - checkerboard: 40 x 40 cells of 10 m, 0.30 and 0.20 m in alternate cells,
//   the outlet corner raised and dry;
// - valley: 24 x 30 cells of 30 m, ground 100 + 0.3 (24 - r) + 0.3 |c -
//   15.5| m plus a relief drawn per cell (none at the outlet, row 24 column
//   15), n 0.05, 120 mm/h for 60 min, 150 min.
struct still_case {
  const char* name;
  const char* ground;
  const char* scheme;
  double step;     // TIMESTEP (s)
  int minutes;     // TOT_TIME
  double relief;   // valley: largest relief of a cell (m)
  double within;   // valley: largest departure of the discharge from the ADE's at the same step
};

void PrintTo(const still_case& c, std::ostream* os) { *os << c.name; }

// The valley's relief: valley_draws.asc holds one draw in [0, 1) per cell,
// row by row from row 1 (Python's random.Random(7).random()); a cell's
// relief is -a + 2 a u, as Python's uniform(-a, a) makes it.
std::vector<double> valley_draws(const std::filesystem::path& file) {
  std::istringstream in(read_file(file));
  std::string word;
  for (int k = 0; k < 12; ++k) in >> word;  // the six header items
  std::vector<double> u;
  double v = 0.0;
  while (in >> v) u.push_back(v);
  return u;
}

std::string still_project(const kavro_test::scratch_dir& dir, const still_case& c) {
  const std::string g = c.ground;
  const bool valley = g == "valley";
  const int rows = valley ? 24 : g == "checkerboard" ? 40 : 4;
  const int cols = valley ? 30 : rows;
  const double dx = valley ? 30.0 : 10.0;
  const int out_r = rows, out_c = valley ? 15 : cols;
  const std::vector<double> u = valley ? valley_draws(dir / "valley_draws.asc") : std::vector<double>{};
  if (valley && u.size() != 720u) ADD_FAILURE() << "valley_draws.asc holds " << u.size() << " draws";
  auto z = [&](int r, int col) {
    const bool outlet = r == out_r && col == out_c;
    if (!valley) return outlet ? 101.0 : 100.0;
    const double a = c.relief;
    const double relief = outlet || u.size() != 720u ? 0.0 : -a + 2.0 * a * u[(r - 1) * 30 + col - 1];
    return 100.0 + 0.3 * (24 - r) + 0.3 * std::fabs(col - 15.5) + relief;
  };
  kavro_test::write_grid(dir / "still_mask.asc", rows, cols, dx, [](int, int) { return 1.0; }, "%.0f");
  kavro_test::write_grid(dir / "still_elevation.asc", rows, cols, dx, z, valley ? "%.3f" : "%.1f");
  char head[400];
  std::snprintf(head, sizeof head,
                "KAVROPROJECT\nWATERSHED_MASK still_mask.asc\nELEVATION still_elevation.asc\nROWS %d\nCOLS %d\n"
                "GRIDSIZE %g\nTOT_TIME %d\nTIMESTEP %g\nSTART_DATE 2010 7 1\nSTART_TIME 9 0\nOUTROW %d\n"
                "OUTCOL %d\nOUTSLOPE 0.01\nMANNING_N %s\nOVERTYPE %s\nSUMMARY summary.txt\nOUTLET_HYDRO outlet.txt\nQUIET\n",
                rows, cols, dx, c.minutes, c.step, out_r, out_c, valley ? "0.05" : "0.03", c.scheme);
  std::string p = head;
  if (valley) return p + "RAIN_INTENSITY 120\nRAIN_DURATION 60\n";
  write_file(dir / "still.gag", "EVENT \"none\"\nNRGAG 1\nNRPDS 2\nCOORD 505 1005\nRATES 2010 7 1 9 00 0\n"
                                "RATES 2010 7 2 9 00 0\n");
  p += "PRECIP_FILE still.gag\n";
  if (g == "stage") {
    kavro_test::write_grid(dir / "still_bnd.asc", 4, 4, 10.0, [](int r, int col) { return r == 1 && col == 1 ? 2.0 : 1.0; },
                           "%.0f");
    std::string table = "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP still_bnd.asc Bnd\nOVERLAND_BOUNDARY Bnd\nNUM_IDS 2\n"
                        "ID description type value\n";
    for (const char* row : {"     1 inside", "     2 stage"}) {
      std::string line = row;
      line.resize(86, ' ');
      table += line + (row[5] == '1' ? "0 0\n" : "3 5\n");
    }
    write_file(dir / "still_bnd.cmt", table + "TIME_SERIES_INDEX\nNUM_IDS 1\nID name\n     5 Stage\n");
    write_file(dir / "still_stage.ts", "KAVRO_TS\nStage\nRELATIVE\n0 0 0 0 0 100.05\n0 0 0 2 0 100.25\nEND_TS\n");
    return p + "OV_BOUNDARY\nMAPPING_TABLE still_bnd.cmt\nTIME_SERIES_FILE still_stage.ts\n";
  }
  const bool board = g == "checkerboard";
  kavro_test::write_grid(dir / "still_depth.asc", rows, cols, dx, [&](int r, int col) {
    if (r == out_r && col == out_c) return 0.0;
    return (board ? (r + col) % 2 == 1 : col <= 2) ? 0.30 : 0.20;
  }, "%.2f");
  return p + "OV_INIT_DEPTH still_depth.asc\n";
}

// What a run left: the books of every pass and the last depths.
struct still_result {
  double worst_balance = 0.0;  // largest |in - out| / in over the passes
  double discharge = 0.0, bnd_in = 0.0, bnd_out = 0.0, entered = 0.0;
  double spread_5min = -1.0;   // highest minus lowest wet depth at 5 min
  double held_share = 0.0;     // ADE-PC: the share of its face flow held back (percent)
  std::vector<double> depth;   // at the end, cells 1..n
  long outlet = 0;
};

class StillWater : public OverlandRun, public ::testing::WithParamInterface<still_case> {
 protected:
  still_result drive_case(const still_case& c) {
    still_result r;
    const auto out = drive(still_project(dir, c), [&](main_state& ms) {
      const double in = ms.vol_surface_init + ms.vol_precip_total + ms.vol_ov_head_bound_in_total +
                        ms.ov_cleanup_error_total;
      const double left = surface_volume(ms) + ms.vol_discharge_total + ms.vol_infiltration_total +
                          ms.vol_ov_head_bound_out_total;
      if (in > 0.0) r.worst_balance = std::max(r.worst_balance, std::fabs(in - left) / in);
      r.entered = in;
      r.discharge = ms.vol_discharge_total;
      r.bnd_in = ms.vol_ov_head_bound_in_total;
      r.bnd_out = ms.vol_ov_head_bound_out_total;
      r.outlet = ms.outlet_cell;
      r.held_share = ade_pc_held_share(ms);
      r.depth.assign(ms.ov_depth.begin() + 1, ms.ov_depth.begin() + 1 + ms.n_cells);
      if (r.spread_5min < 0.0 && ms.elapsed_min >= 5.0 - 1e-9) r.spread_5min = wet_spread(r);
    });
    EXPECT_EQ(out.result, 0) << console;
    return r;
  }
  // Highest minus lowest depth of the cells other than the outlet (m).
  static double wet_spread(const still_result& r) {
    double lo = 1e30, hi = -1e30;
    for (long i = 1; i <= static_cast<long>(r.depth.size()); ++i) {
      if (i == r.outlet) continue;
      lo = std::min(lo, r.depth[i - 1]);
      hi = std::max(hi, r.depth[i - 1]);
    }
    return hi - lo;
  }
};

TEST_P(StillWater, ComesToRestWithItsBooksClosed) {
  const still_case& c = GetParam();
  const still_result r = drive_case(c);
  ASSERT_FALSE(r.depth.empty()) << console;
  EXPECT_LT(r.worst_balance, 1e-9) << "entered " << r.entered;
  const std::string g = c.ground;
  if (g == "pool") {
    const double mean = 380.0 / 1500.0;
    EXPECT_NEAR(r.entered, 380.0, 1e-9);
    EXPECT_EQ(r.discharge, 0.0);
    EXPECT_LT(r.spread_5min, 0.0005);
    for (long i = 1; i <= 16; ++i) {
      if (i == r.outlet) continue;
      EXPECT_NEAR(r.depth[i - 1], mean, 1e-4) << "cell " << i;
    }
  } else if (g == "stage") {
    // The held stage fills the pool to 100.25 m and moves nothing after.
    EXPECT_LT(r.bnd_out, 1.0);
    EXPECT_NEAR(r.bnd_in - r.bnd_out, 375.0, 0.01);
    for (long i = 1; i <= 16; ++i) {
      if (i == r.outlet) continue;
      EXPECT_NEAR(r.depth[i - 1], 0.25, 1e-4) << "cell " << i;
    }
  } else if (g == "checkerboard") {
    EXPECT_LT(wet_spread(r), 0.002);
  } else {
    still_case ade = c;
    ade.scheme = "ade";
    const still_result a = drive_case(ade);
    EXPECT_NEAR(r.discharge, a.discharge, c.within * a.discharge);
    EXPECT_GT(a.discharge, 0.9 * 77760.0 * (c.relief > 0.3 ? 0.75 : 1.0));
    // Draining what the ADE drains, ADE-PC holds back less than its warning
    // share, at every step up to 60 s.
    if (std::string(c.scheme) == "ade-pc") {
      EXPECT_LT(r.held_share, ade_pc_held_warning_percent);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StillWater,
    ::testing::Values(still_case{"pool_ade_2s", "pool", "ade", 2, 240, 0, 0},
                      still_case{"pool_ade_0_25s", "pool", "ade", 0.25, 240, 0, 0},
                      still_case{"pool_explicit_2s", "pool", "explicit", 2, 240, 0, 0},
                      still_case{"pool_explicit_0_25s", "pool", "explicit", 0.25, 240, 0, 0},
                      still_case{"pool_ade_pc_2s", "pool", "ade-pc", 2, 240, 0, 0},
                      still_case{"stage_ade_2s_240min", "stage", "ade", 2, 240, 0, 0},
                      still_case{"stage_ade_2s_480min", "stage", "ade", 2, 480, 0, 0},
                      still_case{"stage_explicit_2s", "stage", "explicit", 2, 480, 0, 0},
                      still_case{"stage_ade_pc_2s", "stage", "ade-pc", 2, 480, 0, 0},
                      still_case{"checkerboard_ade_2s", "checkerboard", "ade", 2, 30, 0, 0},
                      still_case{"checkerboard_explicit_2s", "checkerboard", "explicit", 2, 90, 0, 0},
                      still_case{"valley_explicit_10s", "valley", "explicit", 10, 150, 0.15, 0.001},
                      still_case{"valley_ade_pc_5s", "valley", "ade-pc", 5, 150, 0.15, 0.01},
                      still_case{"valley_ade_pc_10s", "valley", "ade-pc", 10, 150, 0.15, 0.01},
                      still_case{"valley_ade_pc_20s", "valley", "ade-pc", 20, 150, 0.15, 0.01},
                      still_case{"valley_ade_pc_30s", "valley", "ade-pc", 30, 150, 0.15, 0.01},
                      still_case{"valley_ade_pc_60s", "valley", "ade-pc", 60, 150, 0.15, 0.01},
                      still_case{"valley_smooth_ade_pc_10s", "valley", "ade-pc", 10, 150, 0.0, 0.01},
                      still_case{"valley_rough_ade_pc_10s", "valley", "ade-pc", 10, 150, 0.5, 0.01}),
    [](const auto& info) { return std::string(info.param.name); });

// A valley of 100 x 90 cells of 10 m (9,000 cells: the per-cell loops run
// threaded), ground falling 0.1 m a row to row 100 and 0.1 m a column toward
// column 45.5, a relief of up to 0.15 m on every cell but the outlet (row
// 100, column 45), n 0.05, 60 mm/h; the first 3 minutes in 5 s steps (36
// passes), depth maps every minute. Whatever a face's level limit holds
// back, 1 and 4 threads and the two runs of a batch write the same files.
class LevelLimitThreads : public OverlandRun, public ::testing::WithParamInterface<int> {
 protected:
  std::string project(int threads) {
    kavro_test::write_grid(dir / "big_mask.asc", 100, 90, 10.0, [](int, int) { return 1.0; }, "%.0f");
    kavro_test::write_grid(dir / "big_elevation.asc", 100, 90, 10.0, [](int r, int c) {
      const double relief = r == 100 && c == 45 ? 0.0 : 0.15 * std::sin(12.9898 * r + 78.233 * c);
      return 100.0 + 0.1 * (100 - r) + 0.1 * std::fabs(c - 45.5) + relief;
    }, "%.6f");
    return "KAVROPROJECT\nWATERSHED_MASK big_mask.asc\nELEVATION big_elevation.asc\nROWS 100\nCOLS 90\n"
           "GRIDSIZE 10\nTOT_TIME 3\nTIMESTEP 5\nSTART_DATE 2010 7 1\nSTART_TIME 9 0\nOUTROW 100\nOUTCOL 45\n"
           "OUTSLOPE 0.01\nMANNING_N 0.05\nRAIN_INTENSITY 60\nRAIN_DURATION 30\nHYD_FREQ 1\nMAP_FREQ 1\n"
           "MAP_TYPE 0\nDEPTH big\nSUMMARY summary.txt\nOUTLET_HYDRO outlet.txt\nQUIET\n" +
           overtype_card(GetParam()) + "NUM_THREADS " + std::to_string(threads) + "\n";
  }
  // The files a run wrote, timing lines dropped from the summary.
  std::map<std::filesystem::path, std::string> outputs() {
    std::map<std::filesystem::path, std::string> files;
    for (const char* name : {"summary.txt", "outlet.txt"}) files[name] = kavro_test::without_timing(read_file(dir / name));
    for (const auto& [path, text] : kavro_test::files_of(dir / "big")) files[path] = text;
    return files;
  }
};

TEST_P(LevelLimitThreads, OneAndFourThreadsAndABatchWriteTheSameFiles) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "six whole runs of 9,000 cells: left to the plain build";
#endif
  std::map<std::filesystem::path, std::string> by_threads[2];
  for (int k = 0; k < 2; ++k) {
    const auto r = run(project(k == 0 ? 1 : 4), {}, passive_threads);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    by_threads[k] = outputs();
    std::filesystem::remove_all(dir / "big");
  }
  ASSERT_GE(by_threads[0].size(), 5u) << "the summary, the hydrograph and the depth maps";
  EXPECT_TRUE(by_threads[0] == by_threads[1]);
  const std::string summary = by_threads[0]["summary.txt"];
  // 3 minutes of 60 mm/h on 900,000 m2 = 2,700 m3, all of it on the cells or
  // gone through the outlet.
  EXPECT_NEAR(kavro_test::figure(summary, "Total amount of precip="), 2700.0, 0.005) << summary;
  EXPECT_NEAR(kavro_test::figure(summary, "Final volume on surface=") +
                  kavro_test::figure(summary, "Total amount of discharge="),
              2700.0, 0.01)
      << summary;
  const auto batch = run(project(4), {"-b2"}, passive_threads);
  ASSERT_EQ(batch.exit_code, 0) << batch.out;
  for (const auto& folder : {dir.path(), dir / "big"}) {
    const kavro_test::batch_comparison b = kavro_test::compare_batch_runs(folder);
    EXPECT_GE(b.compared, 2) << folder;
    EXPECT_TRUE(b.differing.empty()) << b.differing.front();
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, LevelLimitThreads, ::testing::Values(1, 2, 3),
                         [](const auto& info) { return std::string(info.param == 3 ? "ade_pc" : scheme_name(info.param)); });

}  // namespace
}  // namespace kavro
