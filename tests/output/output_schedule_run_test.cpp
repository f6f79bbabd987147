// Whole runs of the channel plane of tests/data/channel_runs/plane (12 x 5
// cells of 20 m, 30 mm/h for 40 min, TOT_TIME 120) that look at what a user
// reads: map frames at every multiple of MAP_FREQ the run reaches, its end
// included; link/node headers that state the interval, the block count and
// the start; a run stopped by SIGINT that leaves only its own frames; the
// hotstart warnings of fresh runs; a read-only earlier output refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../transport/lake_fixture.h"
#include "framework/main_state.h"
#include "framework/run_driver.h"
#include "in_process_run.h"
#include "lake_cells_support.h"
#include "output/output_steps.h"
#include "output/timeseries_output.h"
#include "test_support.h"
#include "whole_runs.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using kavro_test::read_file;
using kavro_test::write_file;

class PlaneOutputs : public testing::Test {
 protected:
  void SetUp() override {
    for (const auto& e : fs::directory_iterator(kavro_test::data_dir() / "channel_runs" / "plane"))
      fs::copy_file(e.path(), dir / e.path().filename());
    base = read_file(dir / "p.prj");
  }
  kavro_test::run_result run(const std::string& cards, const std::string& timestep = "5") {
    write_file(dir / "p.prj", kavro_test::with_card(base, "TIMESTEP", timestep) + cards);
    return kavro_test::run_program(kavro_test::kavro_binary(), {"p.prj"}, dir.path());
  }
  kavro_test::scratch_dir dir;
  std::string base;
};

// The step each map frame was written at: the step of the progress line
// before each "opening file dm/depth" line (elapsed minutes x 60 / dt).
std::vector<long> frame_steps(const std::string& console, double dt) {
  std::vector<long> steps;
  std::istringstream in(console);
  std::string line;
  double minutes = -1.0;
  while (std::getline(in, line)) {
    const auto at = line.find("elapsed time");
    if (at != std::string::npos) minutes = std::stod(line.substr(at + 12));
    if (line.starts_with("opening file dm/depth.")) steps.push_back(std::lround(minutes * 60.0 / dt));
  }
  return steps;
}

// The times of the TS lines of a map dataset (min).
std::vector<double> dataset_times(const std::string& text) {
  std::vector<double> times;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("TS ")) {
      std::istringstream words(line.substr(3));
      int status = 0;
      double t = 0.0;
      words >> status >> t;
      times.push_back(t);
    }
  return times;
}

// Frame k of MAP_FREQ f at a step of dt s: the step after the first step
// reaching k x f, or the last step (the one reaching TOT_TIME) when that
// lies beyond it.
std::vector<long> expected_steps(double dt, int f, int tot_time) {
  const long last = static_cast<long>(std::ceil(tot_time * 60.0 / dt - 1e-9));
  std::vector<long> steps;
  for (long k = 0;; ++k) {
    const long reach = static_cast<long>(std::ceil(k * f * 60.0 / dt - 1e-9));
    if (reach > last) break;
    steps.push_back(std::min(reach + 1, last));
  }
  return steps;
}

TEST_F(PlaneOutputs, MapFramesAtEveryMultipleTheRunReachesItsEndIncluded) {
  struct row {
    const char* timestep;
    int map_freq;
    std::size_t frames;
  };
  for (const row& r : {row{"5", 30, 5}, row{"5", 120, 2}, row{"7", 30, 5}, row{"7", 11, 11}}) {
    const double dt = std::stod(r.timestep);
    SCOPED_TRACE(std::string("TIMESTEP ") + r.timestep + ", MAP_FREQ " + std::to_string(r.map_freq));
    const std::vector<long> expected = expected_steps(dt, r.map_freq, 120);
    ASSERT_EQ(expected.size(), r.frames);
    // One grid file per frame.
    fs::remove_all(dir / "dm");
    auto grids = run("MAP_TYPE 0\nDEPTH dm\nNUM_THREADS 2\nMAP_FREQ " + std::to_string(r.map_freq) + "\n",
                     r.timestep);
    ASSERT_EQ(grids.exit_code, 0) << grids.out;
    EXPECT_EQ(frame_steps(grids.out, dt), expected);
    for (std::size_t k = 1; k <= r.frames + 1; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "dm/depth.%04zu.asc", k);
      EXPECT_EQ(fs::exists(dir / name), k <= r.frames) << name;
    }
    const bool drifting_row = r.timestep == std::string("7") && r.map_freq == 30;
    const std::string summary = read_file(dir / "summary.txt");
    if (drifting_row) {
      EXPECT_NE(summary.find("EVERY 257.14 TIMESTEP(S) (30 MINUTES):"), std::string::npos) << summary;
    }
    if (r.map_freq == 120) {
      // The second frame is the end state: its depths hold the water left on
      // the surface (to the written 0.1 mm over 400 m2 cells).
      std::istringstream grid(read_file(dir / "dm/depth.0002.asc"));
      std::string line;
      for (int i = 0; i < 6; ++i) std::getline(grid, line);
      double volume = 0.0, d = 0.0;
      while (grid >> d)
        if (d > 0.0) volume += d * 400.0;
      const auto at = summary.find("Final volume on surface=");
      ASSERT_NE(at, std::string::npos) << summary;
      const double final_surface = std::stod(summary.substr(summary.find_first_of("0123456789", at + 24)));
      EXPECT_NEAR(volume, final_surface, 0.5 + 0.005 * final_surface);
    }
    // The dataset style: its TS lines at the same steps' times.
    auto dataset = run("MAP_TYPE 1\nDEPTH depth.dat\nNUM_THREADS 2\nMAP_FREQ " + std::to_string(r.map_freq) + "\n",
                       r.timestep);
    ASSERT_EQ(dataset.exit_code, 0) << dataset.out;
    const std::vector<double> times = dataset_times(read_file(dir / "depth.dat"));
    ASSERT_EQ(times.size(), expected.size());
    for (std::size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(times[k], expected[k] * dt / 60.0, 1e-5) << k;
  }
}

// A large plane, 96 x 91 cells of 10 m (8,736 cells: the per-cell loops run
// on the threads), tilted 0.1 % by rows and 0.2 % by columns to its lowest
// corner, 40 mm/h for 30 min over 60 min at 5 s, maps every 20 min: frames
// at 0, 20, 40 and the end's at 60, the same bytes on 1 and 4 threads and in
// both runs of a batch.
TEST(LargePlaneMaps, EndFrameAlikeOnAnyThreadCountAndInABatch) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "8,736 cells: left to the unsanitized build";
#endif
  const auto write = [](const kavro_test::scratch_dir& d, const std::string& more) {
    kavro_test::write_grid(d / "mask.asc", 96, 91, 10.0, [](int, int) { return 1.0; }, "%.0f");
    kavro_test::write_grid(d / "elevation.asc", 96, 91, 10.0,
                           [](int r, int c) { return 100.0 - 0.01 * r - 0.02 * c; }, "%.2f");
    write_file(d / "p.prj",
               "KAVROPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elevation.asc\nROWS 96\nCOLS 91\n"
               "GRIDSIZE 10.0\nTOT_TIME 60\nTIMESTEP 5\nSTART_DATE 2010 7 1\nSTART_TIME 9 0\nOUTROW 96\n"
               "OUTCOL 91\nOUTSLOPE 0.002\nMANNING_N 0.05\nRAIN_INTENSITY 40\nRAIN_DURATION 30\n"
               "SUMMARY summary.txt\nOUTLET_HYDRO outlet.txt\nMAP_TYPE 0\nDEPTH dm\nMAP_FREQ 20\n" +
                   more);
  };
  kavro_test::three_ways runs;
  ASSERT_NO_FATAL_FAILURE(kavro_test::run_three_ways(runs, write));
  for (int k = 1; k <= 5; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "dm/depth.%04d.asc", k);
    EXPECT_EQ(fs::exists(runs.one / name), k <= 4) << name;
    if (k > 4) continue;
    EXPECT_EQ(read_file(runs.one / name), read_file(runs.many / name)) << name;
    // The batch's two runs write into the one folder, each its own prefix.
    char batch_name[40];
    std::snprintf(batch_name, sizeof batch_name, "dm/0000_depth.%04d.asc", k);
    std::snprintf(name, sizeof name, "dm/0001_depth.%04d.asc", k);
    EXPECT_EQ(read_file(runs.batch / batch_name), read_file(runs.one / "dm" / (std::string(batch_name + 8)))) << name;
    EXPECT_EQ(read_file(runs.batch / batch_name), read_file(runs.batch / name)) << name;
  }
  EXPECT_EQ(frame_steps(runs.r1.out, 5.0), (std::vector<long>{1, 241, 481, 720}));
  kavro_test::expect_batch_runs_alike(runs.batch.path(), 2);
}

// The header lines of a link/node file: TIME_STEP, NUM_TS (as numbers) and
// START_TIME, and the number of its TS blocks.
struct header_read {
  std::string time_step, start;
  int num_ts = -1, blocks = 0;
};

header_read header_of(const std::string& text) {
  header_read h;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "TIME_STEP") words >> h.time_step;
    else if (key == "NUM_TS") words >> h.num_ts;
    else if (key == "START_TIME") h.start = line.substr(14);
    else if (key == "TS") ++h.blocks;
  }
  return h;
}

TEST_F(PlaneOutputs, LinkNodeHeadersStateTheirIntervalBlocksAndStart) {
  struct row {
    const char* timestep;
    int hyd_freq;
    const char* time_step;
    int blocks;
  };
  for (const row& r : {row{"5", 1, "1", 120}, row{"7", 2, "1.9833333333333334", 60}}) {
    SCOPED_TRACE(std::string("TIMESTEP ") + r.timestep);
    const auto res = run("CHAN_DEPTH cd.txt\nHYD_FREQ " + std::to_string(r.hyd_freq) + "\n", r.timestep);
    ASSERT_EQ(res.exit_code, 0) << res.out;
    const header_read h = header_of(read_file(dir / "cd.txt"));
    EXPECT_EQ(h.time_step, r.time_step);
    EXPECT_EQ(h.num_ts, r.blocks);
    EXPECT_EQ(h.blocks, r.blocks);
    EXPECT_EQ(h.start, " 1  7 2010  9  0  0");
  }
}

// A contaminant's link/node files state what the run's own dataset states:
// the interval, the blocks and the start (before: 15, 15 and 0 0 0 0 0 0).
TEST(ConstituentLinkFiles, HeadersEqualTheChannelDatasets) {
  kavro_test::scratch_dir dir;
  for (const auto& e : fs::directory_iterator(kavro_test::data_dir() / "channel_runs" / "strip"))
    fs::copy_file(e.path(), dir / e.path().filename());
  write_file(dir / "p.prj", read_file(dir / "p.prj") + "ALL_CONTAM_OUTPUT\nCHAN_DEPTH cd.txt\n");
  const auto r = kavro_test::run_program(kavro_test::kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const header_read depth = header_of(read_file(dir / "cd.txt"));
  EXPECT_GT(depth.blocks, 0);
  EXPECT_EQ(depth.num_ts, depth.blocks);
  EXPECT_EQ(depth.start, " 1  7 2010  9  0  0");
  for (const char* name : {"tracer.chan.conc", "tracer.chan.mass"}) {
    const header_read h = header_of(read_file(dir / name));
    EXPECT_EQ(h.time_step, depth.time_step) << name;
    EXPECT_EQ(h.num_ts, depth.num_ts) << name;
    EXPECT_EQ(h.blocks, depth.blocks) << name;
    EXPECT_EQ(h.start, depth.start) << name;
  }
}

// The texts a user reads: each wrong text gone, its replacement there.
TEST_F(PlaneOutputs, LabelsSayWhatTheRunDid) {
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("NUM_THREADS ") + threads);
    const auto r = run(std::string("NUM_THREADS ") + threads + "\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string summary = read_file(dir / "summary.txt");
    struct label {
      const std::string& text;
      const char* present;
      const char* absent;
    };
    for (const label& l : {label{summary, "Run parameters read from kavro project file: p.prj", "PQM"},
                           label{summary, "A kavro project file was used.", "PQM Project"},
                           label{summary, "WRITTEN TO EVERY 12 TIMESTEP(S) (1 MINUTES):", "TIMESTEP(S):"},
                           label{r.out, "Parallel version of KAVRO (7.1 ) with SCE (OpenMP).\n", "total threads"}}) {
      EXPECT_NE(l.text.find(l.present), std::string::npos) << l.present << "\n" << l.text;
      EXPECT_EQ(l.text.find(l.absent), std::string::npos) << l.absent;
    }
    const std::string thread_line = kavro_test::thread_card_console(std::stoi(threads));
    EXPECT_NE(r.out.find(thread_line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(thread_line), r.out.rfind(thread_line));
    EXPECT_EQ(r.out.find("Parallel version"), r.out.rfind("Parallel version"));
    // Rain from the first step began at 0.00, never before.
    EXPECT_NE(summary.find("elapsed time when rain began:               0.00\n"), std::string::npos) << summary;
  }
}

// A run stopped by SIGINT after its third frame, over the 13 frames of a
// finished run: only its own three stay, the stop line names them, a file
// of the user's in the folder stays, and the link/node header counts the
// blocks written.
TEST_F(PlaneOutputs, AStoppedRunLeavesOnlyItsOwnFrames) {
  const std::string cards = "MAP_TYPE 0\nDEPTH dm\nMAP_FREQ 10\nCHAN_DEPTH cd.txt\nHYD_FREQ 1\n";
  const auto full = run(cards);
  ASSERT_EQ(full.exit_code, 0) << full.out;
  ASSERT_TRUE(fs::exists(dir / "dm/depth.0013.asc"));
  write_file(dir / "dm/notes.txt", "the user's notes\n");
  run_plan plan = default_run_plan();
  for (driver_step& s : plan.loop_steps) {
    if (s.name != "write_map_output") continue;
    const auto step = s.run;
    s.run = [step](main_state& ms, const run_call& call) {
      step(ms, call);
      if (ms.map_frame_no == 3) std::raise(SIGINT);
    };
  }
  const fs::path console = dir / "console.txt";
  const int status = kavro_test::in_forked_program(
      [&plan] { return run_simulation_with(plan, "p.prj", nullptr, "").stopped_on_error ? 1 : 0; }, console,
      dir.path());
  EXPECT_EQ(status, 1);
  std::vector<std::string> frames;
  for (const auto& e : fs::directory_iterator(dir / "dm")) frames.push_back(e.path().filename().string());
  std::sort(frames.begin(), frames.end());
  EXPECT_EQ(frames, (std::vector<std::string>{"depth.0001.asc", "depth.0002.asc", "depth.0003.asc", "notes.txt"}));
  EXPECT_EQ(read_file(dir / "dm/notes.txt"), "the user's notes\n");
  const std::string summary = read_file(dir / "summary.txt");
  EXPECT_NE(summary.find("its map frames are numbered 0001 to 0003; 10 later frames of an earlier run were removed"),
            std::string::npos)
      << summary;
  const header_read h = header_of(read_file(dir / "cd.txt"));
  EXPECT_EQ(h.num_ts, h.blocks);
  EXPECT_GT(h.blocks, 0);
  EXPECT_LT(h.blocks, 120);
}

// An initial depth map with no companion beside it is a fresh run's initial
// condition: no "beside the hotstart" warning. With a companion of another
// process beside it (the map belongs to a hotstart set) the missing one is
// warned of.
TEST_F(PlaneOutputs, FreshRunsAreNotWarnedOfMissingCompanions) {
  std::string depth = "north: 240\nsouth: 0\neast: 100\nwest: 0\nrows: 12\ncols: 5\n";
  for (int r = 0; r < 12; ++r) depth += "0.001 0.001 0.001 0.001 0.001\n";
  write_file(dir / "d0.asc", depth);
  const std::string warning = "beside the hotstart (d0.asc.clk)";
  const auto fresh = run("OV_INIT_DEPTH d0.asc\n");
  ASSERT_EQ(fresh.exit_code, 0) << fresh.out;
  EXPECT_EQ(fresh.out.find("beside the hotstart"), std::string::npos) << fresh.out;
  EXPECT_EQ(read_file(dir / "summary.txt").find("beside the hotstart"), std::string::npos);
  write_file(dir / "d0.asc.sst", "state\n");
  const auto of_a_set = run("OV_INIT_DEPTH d0.asc\n");
  ASSERT_EQ(of_a_set.exit_code, 0) << of_a_set.out;
  EXPECT_NE(of_a_set.out.find("Warning: no SCHEDULE CHANNELS state " + warning), std::string::npos) << of_a_set.out;
}

// The groundwater map of a fresh run (WATER_TABLE) and the initial lake
// levels of READ_CHAN_HOTSTART with no companion beside them get no warning;
// with a companion of another process beside them (they belong to a hotstart
// set) the missing one is warned of, once.
TEST(FreshRuns, NoWarningUnlessAnotherCompanionIsThere) {
  const struct {
    const char* label;
    const char* data;       // fixture folder under tests/data
    const char* project;    // its project file
    std::string cards;      // added to the project (none: run as it stands)
    const char* companion;  // a companion of another process, written beside it
    std::string warning;    // the warning it then gets
  } cases[] = {
      {"water table", "groundwater_runs/shallow", "shallow.prj", "", "wt3.asc.sst",
       "Warning: no GW_SIMULATION state beside the hotstart (wt3.asc.gws)"},
      // The lake's levels and the channel's depths and flows as a user gives
      // them (chan.dht, chan.qht), run for 5 minutes.
      {"initial lake levels", "continuation_lake", "p.prj",
       "TOT_TIME 5\nPRECIP_FILE dry.gag\nREAD_CHAN_HOTSTART chan\nSUMMARY s.txt\nOUTLET_HYDRO q.txt\n", "chan.sst",
       "Warning: no CHANNEL_LAKES state beside the hotstart (chan.lak)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    kavro_test::scratch_dir dir;
    for (const auto& e : fs::directory_iterator(kavro_test::data_dir() / c.data))
      fs::copy_file(e.path(), dir / e.path().filename());
    if (!c.cards.empty()) write_file(dir / c.project, read_file(dir / c.project) + c.cards);
    const auto fresh = kavro_test::run_program(kavro_test::kavro_binary(), {c.project}, dir.path());
    ASSERT_EQ(fresh.exit_code, 0) << fresh.out;
    EXPECT_EQ(fresh.out.find("beside the hotstart"), std::string::npos) << fresh.out;
    write_file(dir / c.companion, "state\n");
    const auto of_a_set = kavro_test::run_program(kavro_test::kavro_binary(), {c.project}, dir.path());
    ASSERT_EQ(of_a_set.exit_code, 0) << of_a_set.out;
    const auto at = of_a_set.out.find(c.warning);
    EXPECT_NE(at, std::string::npos) << of_a_set.out;
    EXPECT_EQ(at, of_a_set.out.rfind(c.warning));
  }
}

// An earlier output the user cannot write is refused before the time loop,
// naming the card, its line and the file; nothing is replaced.
TEST_F(PlaneOutputs, AReadOnlyEarlierOutputIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "run as root: every file is writable";
  ASSERT_EQ(run("").exit_code, 0);
  const std::string outlet = read_file(dir / "outlet.txt");
  const std::string summary = read_file(dir / "summary.txt");
  fs::permissions(dir / "outlet.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto r = run("");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Error: card OUTLET_HYDRO (line 19) names the output file outlet.txt, which is read-only"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(dir / "outlet.txt"), outlet);
  EXPECT_EQ(read_file(dir / "summary.txt"), summary);
}

// An overland-lake cell reads its lake's level over its ground (never below
// 0), a channel-lake cell its lake's level over its ground, any other cell
// its sheet-flow depth.
TEST(LakeCellDepth, LakeCellsReadTheirLakesWater) {
  auto ms = std::make_unique<main_state>();
  ms->n_cells = 4;
  ms->ov_depth.allocate(4);
  ms->elevation.allocate(4);
  for (long k = 1; k <= 4; ++k) {
    ms->ov_depth[k] = 0.01 * k;
    ms->elevation[k] = 100.0 + 0.1 * k;
  }
  put_two_lakes(*ms, 4);
  EXPECT_NEAR(current_cell_depth(*ms, 1), 0.5, 1e-12);   // channel lake
  EXPECT_NEAR(current_cell_depth(*ms, 2), 0.05, 1e-12);  // overland lake over 100.2
  EXPECT_EQ(current_cell_depth(*ms, 3), 0.0);            // ground above the level
  EXPECT_EQ(current_cell_depth(*ms, 4), 0.04);           // sheet flow
}

// The concentration maps give a channel-lake cell its lake's concentration
// and an overland-lake cell its lake's: the mass on the lake's cells over
// the water the lake holds; other cells their surface water's.
TEST(LakeCellConcentration, LakeCellsShowTheirLakes) {
  auto ms = std::make_unique<main_state>();
  ms->n_cells = 4;
  ms->ov_constituent_conc.add_rows(1, 4);
  ms->ov_constituent_mass.add_rows(1, 4);
  for (long k = 1; k <= 4; ++k) {
    ms->ov_constituent_conc[1][k] = 1.0 * k;
    ms->ov_constituent_mass[1][k] = 10.0 * k;
  }
  ms->lakes_on = 1;
  ms->lake_mask.allocate(4);
  ms->lake_mask[1] = 1;
  ms->lake_conc.allocate(1, 1);
  ms->lake_conc[1][1] = 7.5;
  ms->overland_lake_on = 1;
  ms->n_olakes = 1;
  ms->oland_lake_new.allocate(4);
  ms->olake_table.allocate(1);
  ms->oland_lake_new[2] = ms->oland_lake_new[3] = 1;
  ms->olake_table[1].volume = 25.0;
  refresh_surface_conc(*ms);
  const double* shown = ms->map_surface_conc[1];
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown[1], 7.5);
  EXPECT_EQ(shown[2], (20.0 + 30.0) / 25.0);
  EXPECT_EQ(shown[3], (20.0 + 30.0) / 25.0);
  EXPECT_EQ(shown[4], 4.0);
  // The model's own concentrations are left as they were.
  EXPECT_EQ(ms->ov_constituent_conc[1][2], 2.0);
}

// ---- Lake cells in a whole run ---------------------------------------------

// Half the unit of the last digit a number was written with ("0.1234" 5e-5,
// "1.5e-03" 5e-5): what rounding to those digits may have moved it.
double half_last_digit(const std::string& token) {
  const auto e = token.find_first_of("eE");
  const std::string mantissa = token.substr(0, e);
  const auto dot = mantissa.find('.');
  const int decimals = dot == std::string::npos ? 0 : static_cast<int>(mantissa.size() - dot - 1);
  const int exponent = e == std::string::npos ? 0 : std::atoi(token.c_str() + e + 1);
  return 0.5 * std::pow(10.0, exponent - decimals);
}

// The values of an ASCII grid's rows after its six header lines, as written.
std::vector<std::string> grid_tokens(const std::string& text) {
  std::istringstream in(text);
  std::string line, token;
  for (int k = 0; k < 6; ++k) std::getline(in, line);
  std::vector<std::string> tokens;
  while (in >> token) tokens.push_back(token);
  return tokens;
}

// The lake network of the transport tests (a channel lake over (3,1)-(3,3))
// with an overland lake on (3,4) starting 5 cm deep and a contaminant of 5
// g/m3 in the rain, 20 minutes with frames every 5: every DEPTH frame and
// cell-series row gives a channel-lake cell its lake's level over its ground
// and an overland-lake cell its lake's (neither below 0), the concentration
// frames give every lake cell its lake's concentration, and the end frame
// holds the water the summary leaves on the surface and in both lakes.
TEST(LakeCellsRun, FramesAndCellRowsShowTheLakesWater) {
  kavro_test::scratch_dir dir;
  kavro_test::write_lake_network(dir.path());
  constexpr int rows = 3, cols = 5;
  constexpr double area = 100.0;
  kavro_test::write_grid(dir / "olake.asc", rows, cols, 10.0, [](int r, int c) { return r == 3 && c == 4 ? 1 : 0; },
                         "%.0f");
  write_file(dir / "olake.txt", "KAVRO_OVERLAND_LAKE_FILE\nLAKE 1 102.05 0.0\n");
  kavro_test::write_grid(dir / "cells.idx", rows, cols, 10.0, [](int, int) { return 1; }, "%.0f");
  const std::string id_row = kavro_test::first_id_row({"0", "0", "0", "0", "0", "0", "0", "0"});
  write_file(dir / "tracer.cmt", std::string("KAVRO_INDEX_MAP_TABLES\nINDEX_MAP cells.idx \"Cells\"\n"
                                             "CONTAMINANT_TRANSPORT\nNUM_CONTAM 1\n\"Tracer\" \"Cells\" \"tracer\"\n"
                                             "PRECIP_CONC 5\nPARTITION 0\nNUM_IDS 1\nID header\n") +
                                     id_row);
  // Every cell of row 3 and the channel cell beside the overland lake.
  write_file(dir / "cells.txt", "6\n3 1\n3 2\n3 3\n3 4\n3 5\n2 4\n");
  std::string project = read_file(dir / "p.prj");
  project = kavro_test::with_card(kavro_test::with_card(project, "TOT_TIME", "20"), "HYD_FREQ", "5");
  write_file(dir / "p.prj", project +
                                "OVERLAND_LAKE_MAP olake.asc\nOVERLAND_LAKE_FILE olake.txt\nMAPPING_TABLE tracer.cmt\n"
                                "OV_CON_TRANS\nCHAN_CON_TRANS\nALL_CONTAM_OUTPUT\nMAP_TYPE 0\nDEPTH dm\nMAP_FREQ 5\n"
                                "IN_CELLDEPDIS_LOCATION cells.txt\nOUT_CELLDEPDIS_LOCATION cell_series.txt\n");

  // What each step leaves, by cell (row-major from 0): the water a lake
  // cell stands under, another cell's sheet flow, and the concentration of
  // its lake or its surface water.
  struct seen {
    double minutes = 0.0;
    std::vector<double> depth, conc;
    std::vector<int> kind;  // 0 no lake, 1 channel lake, 2 overland lake
  };
  std::vector<seen> steps;
  std::vector<std::size_t> frame_step;  // the step each depth frame was written at
  const auto look = [&](const main_state& ms) {
    seen s;
    s.minutes = ms.elapsed_min;
    s.depth.assign(rows * cols, -1.0);
    s.conc.assign(rows * cols, -1.0);
    s.kind.assign(rows * cols, 0);
    std::map<long, double> olake_mass;
    for (long k = 1; k <= ms.n_cells; ++k)
      if (ms.oland_lake_new[k] >= 1) olake_mass[ms.oland_lake_new[k]] += ms.ov_constituent_mass[1][k];
    for (long k = 1; k <= ms.n_cells; ++k) {
      const std::size_t at = static_cast<std::size_t>((ms.cell_row[k] - 1) * cols + ms.cell_col[k] - 1);
      const long chan_lake = ms.lake_mask[k], ov_lake = ms.oland_lake_new[k];
      if (chan_lake >= 1) {
        s.kind[at] = 1;
        s.depth[at] = std::max(0.0, ms.lake_elev[chan_lake] - ms.elevation[k]);
        s.conc[at] = ms.lake_conc[1][chan_lake];
      } else if (ov_lake >= 1) {
        s.kind[at] = 2;
        s.depth[at] = std::max(0.0, ms.olake_table[ov_lake].level - ms.elevation[k]);
        s.conc[at] = olake_mass[ov_lake] / ms.olake_table[ov_lake].volume;
      } else {
        s.depth[at] = ms.ov_depth[k];
        s.conc[at] = ms.ov_constituent_conc[1][k];
      }
    }
    steps.push_back(s);
    std::size_t frames = 0;
    for (const auto& e : fs::directory_iterator(dir / "dm"))
      if (e.path().filename().string().starts_with("depth.")) ++frames;
    while (frame_step.size() < frames) frame_step.push_back(steps.size() - 1);
  };
  run_plan plan = default_run_plan();
  plan.loop_steps.push_back({"look", [&](main_state& ms, const run_call&) { look(ms); }, true, {}});
  const auto summary = plan.final_summary;
  plan.final_summary = [&](main_state& ms) {
    look(ms);
    summary(ms);
  };
  std::string console;
  const run_outcome r = kavro_test::run_plan_in(dir.path(), plan, console);
  ASSERT_EQ(r.result, 0) << console;
  ASSERT_FALSE(r.stopped_on_error) << console;
  ASSERT_EQ(frame_step.size(), 5u) << console;  // 0, 5, 10, 15 and 20 min

  // The contaminant's concentration frames (tracer/conc_01.conc.NNNN.asc).
  std::vector<fs::path> conc_frames;
  std::string written;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    written += name + " ";
    if (name.starts_with("conc_01.conc.")) conc_frames.push_back(e.path());
  }
  std::sort(conc_frames.begin(), conc_frames.end());
  ASSERT_EQ(conc_frames.size(), frame_step.size()) << written;

  int lake_cells_seen[3] = {0, 0, 0};
  for (std::size_t f = 0; f < frame_step.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f + 1));
    const seen& s = steps[frame_step[f]];
    char name[32];
    std::snprintf(name, sizeof name, "depth.%04zu.asc", f + 1);
    const std::vector<std::string> depth = grid_tokens(read_file(dir / "dm" / name));
    const std::vector<std::string> conc = grid_tokens(read_file(conc_frames[f]));
    ASSERT_EQ(depth.size(), s.depth.size());
    ASSERT_EQ(conc.size(), s.conc.size());
    for (std::size_t at = 0; at < s.depth.size(); ++at) {
      SCOPED_TRACE("cell (" + std::to_string(at / cols + 1) + "," + std::to_string(at % cols + 1) + ")");
      ++lake_cells_seen[s.kind[at]];
      EXPECT_NEAR(std::stod(depth[at]), s.depth[at], half_last_digit(depth[at]) * 1.000001) << depth[at];
      if (s.kind[at] != 0) {
        EXPECT_NEAR(std::stod(conc[at]), s.conc[at], half_last_digit(conc[at]) * 1.000001 + 1e-9 * s.conc[at])
            << conc[at];
      }
    }
  }
  // Both kinds of lake had cells in every frame (the channel lake the two
  // of its three cells whose ground lies below its level), and water in the
  // end frame; the channel lake took the rain's contaminant.
  EXPECT_GE(lake_cells_seen[1], 2 * 5);
  EXPECT_GE(lake_cells_seen[2], 5);
  const seen& end = steps[frame_step.back()];
  EXPECT_GT(end.depth[2 * cols + 0], 0.1);
  EXPECT_GT(end.depth[2 * cols + 3], 0.04);
  EXPECT_GT(end.conc[2 * cols + 0], 0.0);

  // The cell series: each row's depths are those of the step at its time.
  std::istringstream rows_in(read_file(dir / "cell_series.txt"));
  const int listed[6] = {2 * cols + 0, 2 * cols + 1, 2 * cols + 2, 2 * cols + 3, 2 * cols + 4, 1 * cols + 3};
  std::string line;
  int rows_read = 0;
  while (std::getline(rows_in, line)) {
    std::istringstream words(line);
    std::string time;
    words >> time;
    const double minutes = std::stod(time);
    const auto step = std::find_if(steps.begin(), steps.end(),
                                   [&](const seen& s) { return std::fabs(s.minutes - minutes) < 1e-6; });
    ASSERT_NE(step, steps.end()) << line;
    for (const int at : listed) {
      std::string token;
      words >> token;
      EXPECT_NEAR(std::stod(token), step->depth[static_cast<std::size_t>(at)], half_last_digit(token) * 1.000001)
          << line;
    }
    ++rows_read;
  }
  EXPECT_GE(rows_read, 4);

  // The end frame holds what the summary leaves on the surface and in both
  // lakes: its figures have two decimals, the frame's depths their own.
  const std::string totals = read_file(dir / "summary.txt");
  const double surface = kavro_test::figure(totals, "Final volume on surface=");
  const double olakes = kavro_test::figure(totals, "Final volume in overland lakes=");
  const double chan_lakes = kavro_test::figure(totals, "Final volume in perennial lakes");
  ASSERT_FALSE(std::isnan(surface) || std::isnan(olakes) || std::isnan(chan_lakes)) << totals;
  char last_name[32];
  std::snprintf(last_name, sizeof last_name, "depth.%04zu.asc", frame_step.size());
  double held = 0.0, rounding = 0.0;
  for (const std::string& token : grid_tokens(read_file(dir / "dm" / last_name))) {
    held += std::stod(token) * area;
    rounding += half_last_digit(token) * area;
  }
  EXPECT_NEAR(held, surface + olakes + chan_lakes, 0.01 + rounding + 3 * 0.005)
      << "frame " << held << " m3, rounding " << rounding << " m3\n" << totals;
}

}  // namespace
}  // namespace kavro
