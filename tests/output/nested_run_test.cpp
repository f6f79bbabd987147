// Whole runs of nested projects (tests/data/nested_runs): an outer run
// writes the depths, heads and stream hydrographs at the edge of an inset,
// the inset run holds its edge at them; and the Q7 segment fluxes of a run
// with channels. Every thread count and every run of a batch writes the
// same files.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/main_state.h"
#include "framework/run_driver.h"
#include "input/time_series.h"
#include "test_support.h"

namespace kavro {
namespace {

using kavro_test::has;

namespace fs = std::filesystem;
using kavro_test::figure;
using kavro_test::lines_of;
using kavro_test::read_file;
using kavro_test::run_result;
using kavro_test::write_file;

struct row {
  double minutes = 0, q = 0;
};

// The rows of an outlet hydrograph: elapsed minutes and discharge.
std::vector<row> hydrograph(const fs::path& p) {
  std::vector<row> rows;
  for (const std::string& line : lines_of(read_file(p))) {
    row r;
    if (std::sscanf(line.c_str(), "%lf %lf", &r.minutes, &r.q) == 2) rows.push_back(r);
  }
  return rows;
}

class NestedRun : public testing::Test {
 protected:
  void SetUp() override {
    for (const auto& entry : fs::directory_iterator(kavro_test::data_dir() / "nested_runs"))
      fs::copy_file(entry.path(), dir / entry.path().filename().string());
  }

  // Runs the program on project `name` (with `extra` cards appended) in `where`.
  run_result run(const std::string& name, const std::string& extra = "", const std::vector<std::string>& options = {},
                 const fs::path& where = {}) {
    const fs::path folder = where.empty() ? dir.path() : where;
    write_file(folder / name, read_file(kavro_test::data_dir() / "nested_runs" / name) + extra);
    std::vector<std::string> args = options;
    args.push_back(name);
    return kavro_test::run_program(kavro_test::kavro_binary(), args, folder);
  }

  // One in-process run of project `name` with `extra` cards; `observe` runs
  // last in every pass of the time loop.
  std::string drive(const std::string& name, const std::string& extra, const std::function<void(main_state&)>& observe) {
    write_file(dir / "drive.prj", read_file(kavro_test::data_dir() / "nested_runs" / name) + extra);
    run_plan plan = default_run_plan();
    plan.loop_steps.push_back({"observe", [&](main_state& ms, const run_call&) { observe(ms); }, true, {}});
    const int threads = omp_get_max_threads();
    const auto old_cwd = fs::current_path();
    fs::current_path(dir.path());
    testing::internal::CaptureStdout();
    const run_outcome out = run_simulation_with(plan, "drive.prj", nullptr, "");
    const std::string console = testing::internal::GetCapturedStdout();
    fs::current_path(old_cwd);
    omp_set_num_threads(threads);
    EXPECT_FALSE(out.stopped_on_error) << console;
    return console;
  }

  void copy_inputs(const fs::path& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(kavro_test::data_dir() / "nested_runs"))
      fs::copy_file(entry.path(), to / entry.path().filename().string());
  }

  kavro_test::scratch_dir dir;
};

TEST_F(NestedRun, InsetOfThePlaneFollowsTheOuterRunWithinTheErrorOfItsBoundaryFile) {
  const run_result outer = run("outer.prj");
  ASSERT_EQ(outer.exit_code, 0) << outer.out << outer.err;
  const std::vector<std::string> xy = lines_of(read_file(dir / "xy.txt"));
  ASSERT_EQ(xy.size(), 154u);
  EXPECT_EQ(xy[0], "XY_OV_DEPTH");
  EXPECT_EQ(xy[1], "1");
  EXPECT_EQ(xy[2], "DATE       TIME \t         1");
  EXPECT_EQ(xy[3].substr(0, 17), "2010 07 01 09 01\t");
  EXPECT_EQ(xy[152].substr(0, 17), "2010 07 01 11 30\t");
  EXPECT_EQ(xy[153], "END_TS");
  // Six decimals: the 11 mm sheet at row 11 reaches the inset to the micrometre.
  const std::string row60 = xy[62];
  ASSERT_EQ(row60.size(), 17u + 14u) << row60;
  EXPECT_EQ(row60.substr(0, 17), "2010 07 01 10 00\t");
  EXPECT_EQ(row60[row60.size() - 7], '.');
  EXPECT_NEAR(std::stod(row60.substr(17)), 0.011, 0.0005);

  const std::vector<row> whole = hydrograph(dir / "outlet.txt");
  const run_result inner = run("inner.prj");
  ASSERT_EQ(inner.exit_code, 0) << inner.out << inner.err;
  const std::vector<row> inset = hydrograph(dir / "outlet.txt");
  ASSERT_EQ(whole.size(), 150u);
  ASSERT_EQ(inset.size(), 150u);
  double v_whole = 0, v_inset = 0, worst = 0;
  for (size_t k = 0; k < 150; ++k) {
    EXPECT_EQ(inset[k].minutes, whole[k].minutes);
    worst = std::max(worst, std::fabs(inset[k].q - whole[k].q));
    v_whole += whole[k].q;
    v_inset += inset[k].q;
    if (k + 1 >= 60 && k + 1 <= 120) {
      EXPECT_GE(inset[k].q, 0.0196) << "minute " << k + 1;
      EXPECT_LE(inset[k].q, 0.0200) << "minute " << k + 1;
    }
  }
  // The held cell takes the outer depth of the end of the outer step, which
  // the outer routed with the step's rain on it: about 1 % of the flow.
  EXPECT_LE(worst, 2.5e-4);
  EXPECT_NEAR(v_inset / v_whole, 1.0, 0.01);

  const std::string summary = read_file(dir / "summary.txt");
  EXPECT_NEAR(figure(summary, "Overall mass balance error ="), 0.0, 5e-7);
  EXPECT_NEAR(figure(summary, "Volume overland gained from specified head boundary:"), 77.8, 0.5);
}

TEST_F(NestedRun, ThreadCountsAndBatchRunsWriteTheSameBoundaryFilesAndInsetHydrographs) {
  std::vector<std::string> xy, outlets;
  for (int threads : {1, 4}) {
    const fs::path folder = dir / ("t" + std::to_string(threads));
    copy_inputs(folder);
    const std::string card = "NUM_THREADS " + std::to_string(threads) + "\n";
    ASSERT_EQ(run("outer.prj", card, {}, folder).exit_code, 0);
    ASSERT_EQ(run("inner.prj", card, {}, folder).exit_code, 0);
    xy.push_back(read_file(folder / "xy.txt"));
    outlets.push_back(read_file(folder / "outlet.txt"));
  }
  EXPECT_EQ(xy[0], xy[1]);
  EXPECT_EQ(outlets[0], outlets[1]);

  const fs::path batch = dir / "batch";
  copy_inputs(batch);
  ASSERT_EQ(run("outer.prj", "NUM_THREADS 2\n", {"-b2"}, batch).exit_code, 0);
  EXPECT_EQ(read_file(batch / "0000_xy.txt"), xy[0]);
  EXPECT_EQ(read_file(batch / "0001_xy.txt"), xy[0]);
  fs::copy_file(batch / "0000_xy.txt", batch / "xy.txt");
  ASSERT_EQ(run("inner.prj", "NUM_THREADS 2\n", {"-b2"}, batch).exit_code, 0);
  EXPECT_EQ(read_file(batch / "0000_outlet.txt"), outlets[0]);
  EXPECT_EQ(read_file(batch / "0001_outlet.txt"), outlets[0]);
}

TEST_F(NestedRun, BadBoundaryInputsStopTheInsetRun) {
  ASSERT_EQ(run("outer.prj").exit_code, 0);
  // Point 1 names cell 11 of a 10-cell inset.
  std::string text = read_file(dir / "xy.txt");
  text.replace(text.find("         1\n"), 11, "        11\n");
  write_file(dir / "xy11.txt", text);
  const run_result r = run("inner.prj", "XYBDYINPUT_OVDEP xy11.txt\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has(r.out, "Error: point 1 of the overland xy boundary input file xy11.txt names cell 11; the grid has "
                         "cells 1 to 10.\n"))
      << r.out;

  // Boundary rows that do not span the inset's run (09:00 to 11:30): two
  // minutes of it, or the same rows a year later.
  const std::vector<std::string> rows = lines_of(read_file(dir / "xy.txt"));
  ASSERT_GT(rows.size(), 6u);
  std::string later = read_file(dir / "xy.txt");
  for (std::size_t at = later.find("2010 07 01"); at != std::string::npos; at = later.find("2010 07 01", at))
    later.replace(at, 4, "2011");
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } spans[] = {
      {"xy2.txt", rows[0] + "\n" + rows[1] + "\n" + rows[2] + "\n" + rows[3] + "\n" + rows[4] + "\nEND_TS\n",
       "Error: the overland xy boundary input file xy2.txt holds rows from 2010-07-01 09:01 to 2010-07-01 "
       "09:02, "
       "which do not span the run from 2010-07-01 09:00 to 2010-07-01 11:30.\n"},
      {"xy_later.txt", later,
       "Error: the overland xy boundary input file xy_later.txt holds rows from 2011-07-01 09:01 to "
       "2011-07-01 "
       "11:30, which do not span the run from 2010-07-01 09:00 to 2010-07-01 11:30.\n"},
  };
  for (const auto& c : spans) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.name, c.text);
    const run_result span = run("inner.prj", std::string("XYBDYINPUT_OVDEP ") + c.name + "\n");
    EXPECT_EQ(span.exit_code, 1) << span.out;
    EXPECT_TRUE(has(span.out, c.message)) << span.out;
    EXPECT_EQ(read_file(dir / c.name), c.text);
  }

  // The inset may not write over the file it reads.
  const std::string before = read_file(dir / "xy.txt");
  const run_result clash = run("inner.prj", "XYBDYOUTPUT_PTS pts.txt\nXYBDYOUTPUT_OVDEP xy.txt\n");
  EXPECT_EQ(clash.exit_code, 1);
  EXPECT_TRUE(has(clash.out, "names the output file xy.txt, which card XYBDYINPUT_OVDEP")) << clash.out;
  EXPECT_EQ(read_file(dir / "xy.txt"), before);

  // The outer run's point file: a count that is no whole number from 1, or
  // more points than lines, writes no boundary file.
  const struct {
    const char* points;
    const char* message;
  } counts[] = {
      {"abc\n5.0 95.0 1\n",
       "line 1 of the xy output file pts.txt gives no count of points: the value \"abc\""},
      {"0\n5.0 95.0 1\n", "pts.txt gives no count of points: the whole number 0"},
      {"-1\n5.0 95.0 1\n", "pts.txt gives no count of points: the whole number -1"},
      {"-2147483648\n5.0 95.0 1\n", "pts.txt gives no count of points: the whole number -2147483648"},
      {"1e11\n5.0 95.0 1\n",
       "pts.txt gives no count of points: the whole number 1e11 is beyond the range 1 to 2147483647"},
      {"", "pts.txt gives no count of points"},
      {"5\n5.0 95.0 1\n", "the xy output file pts.txt counts 5 points on line 1 but holds 1 point lines"},
  };
  const std::string boundary = read_file(dir / "xy.txt");
  for (const auto& c : counts) {
    SCOPED_TRACE(c.points);
    write_file(dir / "pts.txt", c.points);
    const run_result r = run("outer.prj");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(has(r.out, c.message)) << r.out;
    EXPECT_EQ(read_file(dir / "pts.txt"), c.points);
    EXPECT_EQ(read_file(dir / "xy.txt"), boundary);
  }
  fs::copy_file(kavro_test::data_dir() / "nested_runs" / "pts.txt", dir / "pts.txt",
                fs::copy_options::overwrite_existing);

  // A file of the wrong kind is reported and the run goes on without it.
  const run_result gw = run("inner.prj", "XYBDYINPUT_OVDEP pts.txt\n");
  EXPECT_TRUE(has(gw.out, "Error: file used for overland xy boundary input file is not of appropriate type. File "
                          "header does not match XY_OV_DEPTH.\n"))
      << gw.out;

  // Stream points of one's own beside the outer run's: a point whose inflow
  // could not enter stops the inset before it runs.
  ASSERT_EQ(run("stream_outer.prj").exit_code, 0);
  write_file(dir / "q.ts", "KAVRO_TS\nQ1\nABSOLUTE\n2010 7 1 0 0 0.5\n2010 8 1 0 0 0.5\nEND_TS\n");
  const struct {
    const char* block;
    const char* message;
  } streams[] = {
      // Before: reported, then run without the point's 3,600 m3, exit 0.
      {"XY 90 110\nTIMESERIES Q2\n",
       "Error!!! unable to find time series [Q2] for the xy boundary stream time series file xyst.txt, line "
       "4.\n"},
      // A block without its TIMESERIES line: before, a warning and none of its 3,600 m3, exit 0.
      {"XY 90 110\n",
       "Error: the point that begins on line 2 of the stream xy time series boundary input file xyst.txt "
       "(\"KAVRO_TS\") has no TIMESERIES line: it would add none of its inflow.\n"},
      // 900 km north of the inset (100 x 120 m): before, its 3,600 m3 entered link 1, exit 0.
      {"XY 90 900110\nTIMESERIES Q1\n",
       "Error: stream boundary input 1 (x=90.00, y=900110.00) of the stream xy time series boundary input "
       "file "
       "xyst.txt, line 3, lies 899990.00 m outside the area of the grid's active cells, farther than the "
       "area's "
       "diagonal (156.20 m); the nearest channel reach is 900010.00 m from it (link 1 node 1).\n"},
      // Past 999,999.99 m: before, a warning and none of its 3,600 m3, exit 0.
      {"XY 90 1100110\nTIMESERIES Q1\n",
       "(x=90.00, y=1100110.00) of the stream xy time series boundary input "
       "file xyst.txt, line 3, lies 1099990.00 m outside"},
  };
  for (const auto& c : streams) {
    SCOPED_TRACE(c.block);
    write_file(dir / "xyst.txt", std::string("KAVRO_XY_ST_BDY_TS\nKAVRO_TS\n") + c.block + "END_TS\n");
    const run_result r = run("stream_inner.prj", "TIME_SERIES_FILE q.ts\nXYBDYINPUT_STTIMESERIES xyst.txt\n");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(has(r.out, c.message)) << r.out;
  }
  // The same inset without its channel network: a point that lies on the
  // channel's reach has no reach to enter. Before, its 3,600 m3 were lost
  // without a word, exit 0.
  {
    write_file(dir / "xyst.txt", "KAVRO_XY_ST_BDY_TS\nKAVRO_TS\nXY 90 110\nTIMESERIES Q1\nEND_TS\n");
    std::string no_channel;
    for (const std::string& line :
         lines_of(read_file(kavro_test::data_dir() / "nested_runs" / "stream_inner.prj")))
      if (line.rfind("CHAN", 0) != 0 && line.rfind("STREAM_CELL", 0) != 0 &&
          line.rfind("XYBDYINPUT_STFLOW", 0) != 0)
        no_channel += line + "\n";
    write_file(dir / "no_channel.prj",
               no_channel + "TIME_SERIES_FILE q.ts\nXYBDYINPUT_STTIMESERIES xyst.txt\n");
    const run_result r = kavro_test::run_program(kavro_test::kavro_binary(), {"no_channel.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(
        has(r.out,
            "Error: stream boundary input 1 of the stream xy time series boundary input file xyst.txt, "
            "line 3, sends its flow into a channel reach, and this project has no channel network "
            "(CHANNEL_INPUT): its water would enter nowhere.\n"))
        << r.out;
  }

  // A depth point by coordinates follows the same rule: cell 2 of the inset
  // (10 x 100 m) is valued from it. Before, one 900 km off held that cell at
  // its 0.05 m, exit 0.
  write_file(dir / "bnd.idx",
             "north: 100\nsouth: 0\neast: 10\nwest: 0\nrows: 10\ncols: 1\n1\n2\n1\n1\n1\n1\n1\n1\n1\n1\n");
  write_file(dir / "bnd.cmt",
             kavro_test::overland_boundary_table("bnd.idx", "valued from xy points", 8, 0.0));
  write_file(dir / "bnd.ts", "KAVRO_TS\nFlux\nABSOLUTE\n2010 7 1 0 0 0\n2010 7 2 0 0 0\nEND_TS\n");
  write_file(dir / "src.txt",
             "XY_OV_DEPTH_INTERP\n1\nX 5\nY 900095\n2010 07 01 09 00 0.05\n2010 07 01 12 00 0.05\nEND_TS\n");
  const run_result src = run("inner.prj",
                             "MAPPING_TABLE bnd.cmt\nTIME_SERIES_FILE bnd.ts\nOV_BOUNDARY\n"
                             "XYBDYINPUT_OVDEPTHINTERP src.txt\n");
  EXPECT_EQ(src.exit_code, 1) << src.out;
  EXPECT_TRUE(has(src.out,
                  "Error: point 1 (x=5.00, y=900095.00) of the overland xy boundary input file src.txt, "
                  "lines 3 and 4, lies 899995.00 m outside the area of the grid's active cells, farther "
                  "than the area's diagonal (100.50 m).\n"))
      << src.out;
}

// ---------------------------------------------------------------------------
// Streams.

TEST_F(NestedRun, OuterChannelWritesItsDischargeWhereTheStreamEntersTheInset) {
  std::vector<double> q61;  // qp[6][1] at every hydrograph row
  const std::string console = drive("stream_outer.prj", "", [&](main_state& ms) {
    if (ms.step_no > 0 && ms.step_no % ms.hyd_interval_steps == 0) q61.push_back(ms.qp[6][1]);
  });
  EXPECT_TRUE(has(console, "KAVRO identified 1 stream link/nodes as crossing the inset mask boundary.\n1,6\t\n"))
      << console;
  const std::vector<std::string> st = lines_of(read_file(dir / "st.txt"));
  ASSERT_EQ(st.size(), 4u + q61.size() + 1);
  EXPECT_EQ(st[0], "XY_STREAM_HYDROGRAPHS");
  EXPECT_EQ(st[1], "1");
  EXPECT_EQ(st[2], "X                 \t         90.000");
  EXPECT_EQ(st[3], "Y                 \t        120.000");
  EXPECT_EQ(st.back(), "END_TS");
  double peak = 0;
  for (size_t k = 0; k < q61.size(); ++k) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "   %12.4lf", q61[k]);
    EXPECT_EQ(st[4 + k].substr(17), expected) << "row " << k + 1;
    peak = std::max(peak, q61[k]);
  }
  EXPECT_GT(peak, 0.01);  // the reach carries the upper half's runoff

  // Without an output file the crossings are listed, and a warning says
  // their discharges are not written.
  const run_result r = run("stream_outer.prj", "XYBDYOUTPUT_STFLOW\n");
  EXPECT_TRUE(has(r.out,
                  "crossing the inset mask boundary.\n1,6\t\nWarning: 1 stream link/nodes cross the inset "
                  "mask boundary, but no card XYBDYOUTPUT_STFLOW names the stream boundary XY hydrograph "
                  "output file: their discharges are not written.\n"))
      << r.out;
}

TEST_F(NestedRun, InsetChannelTakesTheOuterDischargeAndItsBalanceCloses) {
  ASSERT_EQ(run("stream_outer.prj").exit_code, 0);
  const time_series* series = nullptr;
  double worst = 0;
  int checked = 0;
  const std::string console = drive("stream_inner.prj", "", [&](main_state& ms) {
    if (!series) series = find_time_series("XY_STREAM_HYDROGRAPHS_0000");
    if (ms.last_chan_time != ms.now || !series) return;
    const double q = ms.xy_stream_q[1 * ms.max_nodes_per_link + 1];
    worst = std::max(worst, std::fabs(q - time_series_value(ms.now, series)));
    ++checked;
  });
  EXPECT_TRUE(has(console, "Matching up stream input to current link/node network \n")) << console;
  EXPECT_TRUE(has(console, "For input 0 the closest link/node pair is 20.000000 m from link 1 node 1 \n")) << console;
  EXPECT_GT(checked, 100);
  EXPECT_EQ(worst, 0.0);
  const std::string summary = read_file(dir / "summary.txt");
  EXPECT_LT(std::fabs(figure(summary, "Overall mass balance error =")), 0.001) << summary;
  // What came in through the stream is booked with the channel point sources.
  EXPECT_GT(figure(summary, "Total channel point sources="), 10.0) << summary;
  EXPECT_GT(figure(summary, "volume of stream point sources:"), 10.0) << summary;
  EXPECT_FALSE(has(console, "Mass conservation error is high")) << console;
}

// The plane's soil over an aquifer whose table falls toward the foot, for
// the outer plane (prefix "o_", from stream_elevation.asc) or the inset
// ("i_", its rows 7 to 12): the grids are the elevation grid's with new values.
std::string groundwater_cards(const fs::path& dir, const std::string& prefix, const std::string& elevation,
                              int first_row) {
  const std::vector<std::string> lines = lines_of(read_file(dir / elevation));
  const auto derived = [&](const std::string& name, const std::function<double(int, double)>& value) {
    std::string text;
    for (size_t k = 0; k < lines.size(); ++k) {
      if (k < 6) {
        text += lines[k] + "\n";
        continue;
      }
      std::istringstream in(lines[k]);
      double ground;
      while (in >> ground) text += std::to_string(value(first_row + static_cast<int>(k) - 6, ground)) + " ";
      text += "\n";
    }
    write_file(dir / (prefix + name), text);
  };
  derived("wt.asc", [](int row, double ground) { return ground - 1.0 - 0.5 * row / 11.0; });
  derived("bot.asc", [](int, double) { return 90.0; });
  derived("bnd.asc", [](int, double) { return 1.0; });
  std::string cards = "INF_REDIST\nWATER_TABLE " + prefix + "wt.asc\nAQUIFER_BOTTOM " + prefix +
                      "bot.asc\nGW_BOUNDFILE " + prefix +
                      "bnd.asc\nGW_SIMULATION\nGW_UNIF_HYCOND 36\nGW_UNIF_POROSITY 0.2\nGW_TIMESTEP 300\n";
  for (const auto& [card, v] : {std::pair<const char*, double>{"CONDUCTIVITY", 5.0},
                                {"CAPILLARY", 10.0},
                                {"POROSITY", 0.45},
                                {"MOISTURE", 0.2},
                                {"PORE_INDEX", 0.3},
                                {"RESIDUAL_SAT", 0.05}}) {
    const double value = v;
    derived(std::string(card) + ".asc", [value](int, double) { return value; });
    cards += std::string(card) + " " + prefix + card + ".asc\n";
  }
  return cards;
}

// The outer plane writes its heads at the inset's edge; the inset holds its
// edge cells at them. What the set heads move into or out of the aquifer and
// the soil below the zone crosses the inset's edge and is booked so. Before,
// the run balance left both out and read -0.0067 % (1.8 m3, 0.75 % of the
// rain) where the same inset without the heads closed.
TEST_F(NestedRun, InsetHeldAtTheOuterHeadsBooksWhatTheHeadsMoved) {
  const std::string outer = groundwater_cards(dir.path(), "o_", "stream_elevation.asc", 0);
  ASSERT_EQ(run("stream_outer.prj", outer + "XYBDYOUTPUT_GWHEAD gw.txt\n").exit_code, 0);
  ASSERT_EQ(lines_of(read_file(dir / "gw.txt"))[0], "XY_GW_HEAD");
  const std::string inner = groundwater_cards(dir.path(), "i_", "stream_inset_elevation.asc", 6);
  // The outer run's boundary files end with its rain, 40 minutes in: the
  // inset runs over the time they span.
  const run_result r = run("stream_inner.prj", inner + "XYBDYINPUT_GWHEAD gw.txt\nTOT_TIME 40\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string s = read_file(dir / "summary.txt");
  const double rain = figure(s, "Total amount of precip=");
  const double gain = figure(s, "Volume groundwater gained from XY boundaries");
  const double loss = figure(s, "Volume groundwater lost to XY boundaries");
  const double soil = figure(s, "Volume of soil water changed by XY heads");
  EXPECT_NEAR(rain, 240.0, 0.01);
  EXPECT_GT(gain, 1.0) << s;
  EXPECT_GT(loss, 0.1) << s;
  EXPECT_LT(soil, -1.0) << s;
  // The overall error is printed to 1e-6 %: times what entered the run it
  // gives the residual in m3.
  const double entered = figure(s, "Initial volume in soils=") + figure(s, "Initial volume in groundwater=") + rain +
                         gain - loss + soil;
  const double residual = figure(s, "Overall mass balance error =") / 100.0 * entered;
  EXPECT_LT(std::fabs(residual), 1e-4 * rain) << s;
  // The aquifer's own books hold the same gain and loss.
  EXPECT_NEAR(figure(s, "GW volume end =") - figure(s, "GW volume start ="),
              figure(s, "Total inputs to groundwater=") + gain - loss, 0.015)
      << s;
}

// An inset held at the outer run's heads, cut in two at 20 of its 40
// minutes: the continued run opens with the aquifer the first part left and
// writes the straight run's end files. Under Richards columns the aquifer is
// measured from the first run's opening volume by what the solver stored and
// what the heads moved; before, a continued run left out what the heads had
// moved before the cut (its "GW volume start" 36,078.84 m3 against the first
// part's "GW volume end" 35,916.74). Over the soil zone, the layered soil and
// the columns.
TEST_F(NestedRun, AnInsetCutInTwoOpensWithTheAquiferTheFirstPartLeft) {
  const std::string outer = groundwater_cards(dir.path(), "o_", "stream_elevation.asc", 0);
  ASSERT_EQ(run("stream_outer.prj", outer + "XYBDYOUTPUT_GWHEAD gw.txt\n").exit_code, 0);
  std::string soil_map = "north: 120\nsouth: 0\neast: 100\nwest: 0\nrows: 6\ncols: 5\n";
  for (int r = 0; r < 6; ++r) soil_map += "1 1 1 1 1\n";
  write_file(dir / "i_soil.map", soil_map);
  // Columns of three layers, 10, 20 and 20 cm, of one Brooks-Corey soil.
  write_file(dir / "i_soil.tbl",
             "1 0\n1\n1.0 0.45 0.05 0.20 0.10 0.30 10 0.5 20 1\n1.0 0.45 0.05 0.20 0.10 0.30 20 0.5 20 1\n"
             "1.0 0.45 0.05 0.20 0.10 0.30 20 0.5 20 1\n");
  const std::string zone = groundwater_cards(dir.path(), "i_", "stream_inset_elevation.asc", 6);
  std::string columns = zone;
  columns.replace(columns.find("INF_REDIST\n"), 11,
                  "INF_RICHARDS\nRICHARDS_C_OPTION brooks\nSOIL_TYPE_MAP i_soil.map\nSOIL_LAYER_INPUT_FILE "
                  "i_soil.tbl\nAQUIFER_DELTA_Z 0.5\n");
  write_file(dir / "i_layered.cmt",
             "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP i_soil.map Soils\nMULTI_LAYER_SOIL Soils\nNUM_IDS 1\n"
             "NUM_SOIL_LAYERS 3\nID description Ks lambda suction porosity fc wp residual initial thickness\n"
             "1 loam, 1.0, 0.3, 10, 0.45, 0.3, 0.1, 0.05, 0.25, 10\n1.0, 0.3, 10, 0.45, 0.3, 0.1, 0.05, 0.25, 30\n"
             "1.0, 0.3, 10, 0.45, 0.3, 0.1, 0.05, 0.25\n");
  std::string layered = zone;
  layered.replace(layered.find("INF_REDIST\n"), 11, "INF_LAYERED_SOIL\nMAPPING_TABLE i_layered.cmt\n");
  const std::string held = "XYBDYINPUT_GWHEAD gw.txt\n";
  const auto write_cards = [](const std::string& name) {
    return "WRITE_OV_HOTSTART " + name + ".hot\nWRITE_SM_HOTSTART " + name + ".sm\nWRITE_CHAN_HOTSTART " + name +
           "\nWRITE_GW_HOTSTART " + name + ".gwh\n";
  };
  for (const auto& [label, inner] : {std::pair<const char*, std::string>{"INF_REDIST", zone}, {"INF_RICHARDS", columns},
                                    {"INF_LAYERED_SOIL", layered}}) {
    SCOPED_TRACE(label);
    const fs::path c = dir / label / "c", a = dir / label / "a", b = dir / label / "b";
    for (const fs::path& where : {c, a, b}) {
      fs::create_directories(where);
      for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.is_regular_file() && !fs::exists(where / entry.path().filename()))
          fs::copy_file(entry.path(), where / entry.path().filename());
    }
    const run_result rc = run("stream_inner.prj", inner + held + "TOT_TIME 40\n" + write_cards("e"), {}, c);
    ASSERT_EQ(rc.exit_code, 0) << rc.out;
    const run_result ra = run("stream_inner.prj", inner + held + "TOT_TIME 20\n" + write_cards("a"), {}, a);
    ASSERT_EQ(ra.exit_code, 0) << ra.out;
    for (const auto& entry : fs::directory_iterator(a))
      if (entry.path().filename().string().rfind("a.", 0) == 0) fs::copy_file(entry.path(), b / entry.path().filename());
    std::string continued = inner;
    continued.replace(continued.find("WATER_TABLE i_wt.asc\n"), 21, "WATER_TABLE a.gwh\n");
    const run_result rb = run("stream_inner.prj",
                              continued + held +
                                  "START_TIME 9 20\nTOT_TIME 20\nRAIN_DURATION 20\nOV_INIT_DEPTH a.hot\n"
                                  "READ_SM_HOTSTART a.sm\nREAD_CHAN_HOTSTART a\n" +
                                  write_cards("e"),
                              {}, b);
    ASSERT_EQ(rb.exit_code, 0) << rb.out;
    const std::string sc = read_file(c / "summary.txt"), sa = read_file(a / "summary.txt"),
                      sb = read_file(b / "summary.txt");
    // The heads moved water across the edge before the cut.
    EXPECT_GT(figure(sa, "Volume groundwater lost to XY boundaries"), 1.0) << sa;
    EXPECT_NEAR(figure(sb, "GW volume start ="), figure(sa, "GW volume end ="), 0.006) << sa << sb;
    EXPECT_NEAR(figure(sb, "GW volume end ="), figure(sc, "GW volume end ="), 0.006) << sb << sc;
    for (const std::string& s : {sa, sb, sc}) {
      const double gain = figure(s, "Volume groundwater gained from XY boundaries");
      const double loss = figure(s, "Volume groundwater lost to XY boundaries");
      EXPECT_NEAR(figure(s, "GW volume end =") - figure(s, "GW volume start ="),
                  figure(s, "Total inputs to groundwater=") + gain - loss, 0.015)
          << s;
      // Each part's run closes against the water that entered it.
      const double entered = figure(s, "Initial volume in soils=") + figure(s, "Initial volume in groundwater=") +
                             figure(s, "Total amount of precip=") + gain;
      EXPECT_LT(std::fabs(figure(s, "Overall mass balance error =") / 100.0 * entered), 0.01) << s;
    }
    int compared = 0;
    for (const auto& entry : fs::directory_iterator(c)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("e.", 0) != 0) continue;
      ++compared;
      EXPECT_EQ(read_file(b / name), read_file(entry.path())) << name;
    }
    EXPECT_GE(compared, 8);
  }
}

// ---------------------------------------------------------------------------
// Segment fluxes.

const std::string q7_cards =
    "Q7_FLUXES\nQ7_SEGMENT_MAP segments.asc\nQ7_NODES_TO_SEGS segs.txt\nQ7_SEGMENT_FLUXES q7.txt\n";

TEST_F(NestedRun, SegmentFluxesAreTheMeanFlowsOfEachInterval) {
  double sum = 0;
  int n = 0;
  std::vector<double> means;
  drive("stream_outer.prj", q7_cards, [&](main_state& ms) {
    sum += std::fabs(ms.qp[6][1]);
    ++n;
    if (ms.step_no > 0 && ms.step_no % ms.hyd_interval_steps == 0) {
      means.push_back(sum / n);
      sum = 0, n = 0;
    }
  });
  const std::vector<std::string> rows = lines_of(read_file(dir / "q7.txt"));
  ASSERT_EQ(rows.size(), means.size() + 1);
  EXPECT_EQ(rows[0], "   jday   1         2         ");
  EXPECT_EQ(rows[1].substr(0, 8), "1.000   ");
  for (size_t k = 0; k < means.size(); ++k) {
    double t = 0, s1 = -1, s2 = -1;
    ASSERT_EQ(std::sscanf(rows[k + 1].c_str(), "%lf %lf %lf", &t, &s1, &s2), 3) << rows[k + 1];
    EXPECT_NEAR(t, 1.0 + (k / 1440.0), 6e-4);
    EXPECT_EQ(s1, 0.0);  // no face of segment 1 borders land outside every segment
    EXPECT_NEAR(s2, means[k], 0.005 + 1e-9) << "interval " << k + 1;
  }
}

TEST_F(NestedRun, SegmentTablesThatNameWhatTheRunDoesNotHaveStopIt) {
  struct refusal {
    const char* table;
    const char* message;
  };
  const refusal cases[] = {
      {"1\n1 6 0\n",
       "Error: In the Q7 internal stream flux to segment file, some link/node pairs \nrefer to a segment "
       "of 0 or a segment that is not in the segment map file.\n"},
      {"1\n3 6 2\n",
       "Error: row 1 of the Q7 link/node-to-segment file segs.txt names link 3 node 6, which the channel "
       "network does not have.\n"},
      {"1\n1 13 2\n", "names link 1 node 13"},
      {"2\n1 6 2\n", "announces 2 rows but holds 1"},
      // A count that is no whole number from 1 reads no row.
      {"abc\n1 6 2\n",
       "line 1 of the Q7 link/node-to-segment file segs.txt gives no count of rows: the value \"abc\""},
      {"0\n1 6 2\n", "segs.txt gives no count of rows: the whole number 0"},
      {"-1\n1 6 2\n", "segs.txt gives no count of rows: the whole number -1"},
      {"1.5\n1 6 2\n", "segs.txt gives no count of rows: the value 1.5 is not a whole number"},
  };
  for (const refusal& c : cases) {
    write_file(dir / "segs.txt", c.table);
    const run_result r = run("stream_outer.prj", q7_cards);
    EXPECT_EQ(r.exit_code, 1) << c.table;
    EXPECT_TRUE(has(r.out, c.message)) << r.out;
    EXPECT_EQ(read_file(dir / "segs.txt"), c.table);
  }
  // A map without segments and no table: two warnings, the run goes on.
  const run_result r = run("stream_outer.prj", "Q7_FLUXES\nQ7_SEGMENT_MAP no_segments.asc\nQ7_SEGMENT_FLUXES q7.txt\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Warning: There are no segments in the Q7 segment map.\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Warning: The KAVRO to Q7 internal segment flux option is turned on\nBut there are no "
                         "segments in the Q7 segment map or in the link-node to segment file.\n"))
      << r.out;
}

TEST_F(NestedRun, StreamAndSegmentFilesAreTheSameForAnyThreadCountAndBatchRun) {
  std::vector<std::string> st, q7;
  for (int threads : {1, 4}) {
    const fs::path folder = dir / ("t" + std::to_string(threads));
    copy_inputs(folder);
    ASSERT_EQ(run("stream_outer.prj", q7_cards + "NUM_THREADS " + std::to_string(threads) + "\n", {}, folder).exit_code,
              0);
    st.push_back(read_file(folder / "st.txt"));
    q7.push_back(read_file(folder / "q7.txt"));
  }
  EXPECT_EQ(st[0], st[1]);
  EXPECT_EQ(q7[0], q7[1]);
  const fs::path batch = dir / "batch";
  copy_inputs(batch);
  ASSERT_EQ(run("stream_outer.prj", q7_cards + "NUM_THREADS 3\n", {"-b2"}, batch).exit_code, 0);
  for (const char* run_no : {"0000_", "0001_"}) {
    EXPECT_EQ(read_file(batch / (std::string(run_no) + "st.txt")), st[0]) << run_no;
    EXPECT_EQ(read_file(batch / (std::string(run_no) + "q7.txt")), q7[0]) << run_no;
  }
  fs::copy_file(batch / "0001_st.txt", batch / "st.txt");
  ASSERT_EQ(run("stream_inner.prj", "NUM_THREADS 3\n", {"-b2"}, batch).exit_code, 0);
  EXPECT_EQ(read_file(batch / "0000_outlet.txt"), read_file(batch / "0001_outlet.txt"));
}

}  // namespace
}  // namespace kavro
