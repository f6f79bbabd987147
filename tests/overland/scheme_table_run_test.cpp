// Whole runs over every overland scheme, time step, relief and roughness
// law: a 120 x 80 plane, and a V-catchment whose sides drain into a channel
// of two trapezoid links or of two breakpoint links, each with a uniform
// Manning n or with n falling with depth (a ROUGH_EXP column in the mapping
// table), under rain on Green-Ampt soil. Every row must close its books at
// every step: the water at the start and the rain equal the water on the
// cells and in the channel, the discharge and the infiltration, within
// 1e-9 of the rain. On the plane (9,600 cells, threaded loops) one and four
// threads must write byte-identical files.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "framework/event_volumes.h"
#include "framework/main_state.h"
#include "framework/run_driver.h"
#include "test_support.h"
#include "whole_runs.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

enum class relief { plane, trapezoid_valley, breakpoint_valley };

struct run_row {
  const char* scheme;
  double timestep;
  relief ground;
  bool rough_exp;
};

std::string row_name(const run_row& r) {
  std::string s = r.scheme;
  std::replace(s.begin(), s.end(), '-', '_');
  s += "_" + std::to_string(static_cast<int>(r.timestep)) + "s_";
  s += r.ground == relief::plane ? "plane" : r.ground == relief::trapezoid_valley ? "trapezoids" : "breakpoints";
  return s + (r.rough_exp ? "_rough_exp" : "_uniform_n");
}

void PrintTo(const run_row& r, std::ostream* os) { *os << row_name(r); }

std::string card(const std::string& name, const std::string& value) {
  std::string line = name;
  line.resize(18, ' ');
  return line + value + "\n";
}

constexpr int plane_rows = 120, plane_cols = 80, valley_rows = 24, valley_cols = 9;
constexpr int channel_col = 5, link_nodes = 12;

// The valley: sides falling 0.05 toward the channel column, the floor 0.01
// down the rows; 20 m cells.
double valley_ground(int r, int c) { return 100.0 + 0.2 * (valley_rows - r) + 1.0 * std::abs(c - channel_col); }

// Two links of 12 computational nodes (13 in the file, which lists their
// ends) down the channel column, one per cell, the bed 1 m below the
// ground of its cell.
std::string channel_file(bool breakpoints) {
  std::string t = "KAVRO_CHAN\nALPHA 1\nBETA 1\nTHETA 1\nLINKS 2\nMAXNODES 13\nCONNECT 1 2 0\nCONNECT 2 0 1 1\n";
  for (int l = 1; l <= 2; ++l) {
    t += "LINK " + std::to_string(l) + "\nDX 20\nNODES " + std::to_string(link_nodes + 1) + "\n";
    t += breakpoints ? "BREAKPOINT\n" : "TRAPEZOID\n";
    t += "MANNINGS_N 0.035\n";
    for (int j = 1; j <= link_nodes + 1; ++j) {
      t += "NODE " + std::to_string(j) + "\n";
      if (j == 1)
        t += breakpoints ? "XSEC\nNPAIRS 4\nNUM_INTERP 50\nX1 0 1\nX1 1 0\nX1 3 0\nX1 4 1\nBANKFULL_DEPTH 1\n"
                         : "XSEC\nBOTTOM_WIDTH 2\nBANKFULL_DEPTH 1\nSIDE_SLOPE 1\n";
      const int row = (l - 1) * link_nodes + j;
      char elev[32];
      std::snprintf(elev, sizeof elev, "ELEV %.4f\n", valley_ground(row, channel_col) - 1.0);
      t += elev;
    }
  }
  return t;
}

std::string stream_cells() {
  std::string t = "GRIDSTREAMFILE\nSTREAMCELLS " + std::to_string(valley_rows) + "\n";
  for (int r = 1; r <= valley_rows; ++r) {
    const int link = r <= link_nodes ? 1 : 2, node = r <= link_nodes ? r : r - link_nodes;
    t += "CELLIJ " + std::to_string(r) + " " + std::to_string(channel_col) + "\nNUMNODES 1\nLINKNODE " +
         std::to_string(link) + " " + std::to_string(node) + " 1.0\n";
  }
  return t;
}

// Writes the project of row `r` into `dir` with `cards` added.
void write_project(const run_row& r, const fs::path& dir, const std::string& cards) {
  const bool plane = r.ground == relief::plane;
  const int rows = plane ? plane_rows : valley_rows, cols = plane ? plane_cols : valley_cols;
  const double dx = plane ? 10.0 : 20.0;
  auto uniform = [](double v) { return [v](int, int) { return v; }; };
  write_grid(dir / "mask.asc", rows, cols, dx, uniform(1.0), "%.0f");
  write_grid(dir / "land.idx", rows, cols, dx, uniform(1.0), "%.0f");
  if (plane)
    write_grid(dir / "elevation.asc", rows, cols, dx,
               [](int row, int col) { return 100.0 + 0.1 * (plane_rows - row) + 0.05 * (plane_cols - col); });
  else
    write_grid(dir / "elevation.asc", rows, cols, dx, valley_ground);
  write_grid(dir / "conductivity.asc", rows, cols, dx, uniform(0.3));
  write_grid(dir / "capillary.asc", rows, cols, dx, uniform(10.0));
  write_grid(dir / "porosity.asc", rows, cols, dx, uniform(0.45));
  write_grid(dir / "moisture.asc", rows, cols, dx, uniform(0.25));
  // A table row: the ID in six columns, its description up to column 86,
  // then the values.
  auto row = [](const char* value) {
    std::string line = "     1 grass";
    line.resize(86, ' ');
    return line + value + "\n";
  };
  std::string table = "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP land.idx Landuse\nROUGHNESS Landuse\nNUM_IDS 1\n"
                      "ID description value\n" + row("0.05");
  // n exp(-5 h): n falls to 0.78 n at 5 cm of water.
  if (r.rough_exp) table += "ROUGH_EXP Landuse\nNUM_IDS 1\nID description value\n" + row("5.0");
  write_file(dir / "land.cmt", table);
  // A few dozen steps: 2 min at 2 s, 6 min at 10 s, 15 min at 30 s.
  const int minutes = r.timestep <= 2 ? 2 : r.timestep <= 10 ? 6 : 15;
  char step[16];
  std::snprintf(step, sizeof step, "%g", r.timestep);
  std::string p = "KAVROPROJECT\n" + card("WATERSHED_MASK", "mask.asc") + card("ELEVATION", "elevation.asc") +
                  card("ROWS", std::to_string(rows)) + card("COLS", std::to_string(cols)) +
                  card("GRIDSIZE", plane ? "10" : "20") + card("TOT_TIME", std::to_string(minutes)) +
                  card("TIMESTEP", step) + card("START_DATE", "2010 7 1") + card("START_TIME", "9 0") +
                  card("OUTROW", std::to_string(rows)) +
                  card("OUTCOL", std::to_string(plane ? cols : channel_col)) + card("OUTSLOPE", "0.01") +
                  card("HYD_FREQ", "1") + card("OVERTYPE", r.scheme) + card("MAPPING_TABLE", "land.cmt") +
                  "GREEN_AMPT\n" + card("CONDUCTIVITY", "conductivity.asc") + card("CAPILLARY", "capillary.asc") +
                  card("POROSITY", "porosity.asc") + card("MOISTURE", "moisture.asc") +
                  card("RAIN_INTENSITY", "80") + card("RAIN_DURATION", std::to_string(minutes)) +
                  card("SUMMARY", "summary.txt") + card("OUTLET_HYDRO", "outlet.txt") + cards;
  if (!plane) {
    write_file(dir / "chan.txt", channel_file(r.ground == relief::breakpoint_valley));
    write_file(dir / "chan.gst", stream_cells());
    p += "CHAN_EXPLIC\n" + card("CHANNEL_INPUT", "chan.txt") + card("STREAM_CELL", "chan.gst");
  }
  write_file(dir / "p.prj", p);
}

// What an in-process run of a project showed at the end of every step.
struct books {
  double rain = 0;         // m3 of rain so far, at the last step
  double discharge = 0;    // m3 that left through the outlet so far
  double worst_gap = -1;   // largest |in - out - stored| over the steps (m3)
  int steps = 0;
  bool stopped = true;     // the run stopped on an error
  std::string console;     // what it printed
};

// Runs the project in `dir` in this process and checks its books after
// every step: the start's water and the rain, less the water on the cells
// and in the channels, the discharge, the infiltration and what the
// overland clean-up made.
books run_in_process(const fs::path& dir) {
  books b;
  kavro::run_plan plan = kavro::default_run_plan();
  plan.loop_steps.push_back({"books",
                             [&](kavro::main_state& ms, const kavro::run_call&) {
                               const double start = ms.vol_surface_init + ms.vol_channel_init_total;
                               const double in = start + ms.vol_precip_total + ms.ov_cleanup_error_total;
                               const double held = kavro::surface_depth_volume(ms) +
                                                   (ms.LINKS > 0 ? kavro::channel_water_volume(ms, false) : 0.0);
                               const double out = ms.vol_discharge_total + ms.vol_infiltration_total;
                               b.worst_gap = std::max(b.worst_gap, std::fabs(in - out - held));
                               b.rain = ms.vol_precip_total;
                               b.discharge = ms.vol_discharge_total;
                               ++b.steps;
                             },
                             true,
                             {}});
  const auto old_cwd = fs::current_path();
  const int old_threads = omp_get_max_threads();
  fs::current_path(dir);
  testing::internal::CaptureStdout();
  const kavro::run_outcome o = kavro::run_simulation_with(plan, "p.prj", nullptr, "");
  b.stopped = o.stopped_on_error || o.result != 0;
  b.console = testing::internal::GetCapturedStdout();
  fs::current_path(old_cwd);
  omp_set_num_threads(old_threads);
  return b;
}

class SchemeTable : public ::testing::TestWithParam<run_row> {};

TEST_P(SchemeTable, BooksCloseAtEveryStepAndThreadsWriteTheSameFiles) {
  const run_row& r = GetParam();
  scratch_dir one;
  write_project(r, one.path(), "NUM_THREADS 1\n");
  const books b = run_in_process(one.path());
  ASSERT_FALSE(b.stopped) << b.console;
  ASSERT_GE(b.steps, 30);
  ASSERT_GT(b.rain, 0.0);
  EXPECT_LE(b.worst_gap, 1e-9 * b.rain) << "worst gap " << b.worst_gap << " m3 against " << b.rain << " m3 of rain";
  EXPECT_GT(b.discharge, 0.0);
  if (r.ground != relief::plane) return;
  scratch_dir four;
  write_project(r, four.path(), "NUM_THREADS 4\n");
  const run_result r4 = run_program(kavro_binary(), {"p.prj"}, four.path(), "", {"OMP_WAIT_POLICY=passive"});
  ASSERT_EQ(r4.exit_code, 0) << r4.out << r4.err;
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(one.path())) files.insert(e.path().filename().string());
  files.erase("p.prj");
  ASSERT_TRUE(files.count("summary.txt") && files.count("outlet.txt"));
  expect_same_files(one.path(), four.path(), files);
}

std::vector<run_row> all_rows() {
  std::vector<run_row> rows;
  for (const char* scheme : {"explicit", "ade", "ade-pc"})
    for (double dt : {2.0, 10.0, 30.0})
      for (relief g : {relief::plane, relief::trapezoid_valley, relief::breakpoint_valley})
        for (bool k : {false, true}) rows.push_back({scheme, dt, g, k});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, SchemeTable, ::testing::ValuesIn(all_rows()),
                         [](const auto& info) { return row_name(info.param); });

}  // namespace
}  // namespace kavro_test
