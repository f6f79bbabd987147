// Whole runs with soil erosion on the 12 x 5 plane that drains sideways
// into one channel link: both size classes erode, every class balances over
// the land, the wash load and the sand balance in the channel, the results
// are the same for 1 and 4 threads and for every run of a batch; and the
// refusals of bad sediment input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/event_volumes.h"
#include "framework/main_state.h"
#include "framework/run_driver.h"
#include "in_process_run.h"
#include "test_support.h"
#include "whole_runs.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

const char* const erosion_cards =
    "MAPPING_TABLE sed2.cmt\nSOIL_EROSION 1\nSAND_SIZE 0.0625\nOUTLET_SED_FLUX sed.otl\n";

// The channel plane with the sediment tables; `project` is the project
// text to write (the plane's own cards when empty).
void copy_sediment_plane(const scratch_dir& dir, const std::string& extra) {
  for (const char* folder : {"channel_runs/plane", "sediment_runs"})
    for (const auto& e : fs::directory_iterator(data_dir() / folder))
      fs::copy_file(e.path(), dir / e.path().filename().string(), fs::copy_options::overwrite_existing);
  write_file(dir / "p.prj", read_file(dir / "p.prj") + extra);
}

// The budgets of the run summary's sediment lines, from the run record at
// the end of the run (percent errors as the summary forms them).
struct sediment_budget {
  std::vector<double> eroded, land_error;  // per class
  double to_chan[3] = {0, 0, 0};           // sed_to_chan_total, entry 0 the wash load
  double wash_error = 0, sand_error = 0, overall_error = 0;
  double wash_out = 0, sand_out = 0, sand_in = 0, sand_held = 0;
  std::vector<double> vol_sed, ch_wash, ch_sand;  // the end state, for comparisons
  int passes = 0;
  // The net volume of erosion and deposition the NET_SED_VOLUME map shows,
  // summed over the cells, and the land's own count of it: what lies
  // deposited on the cells less what was eroded from the parent soil.
  double net_map = 0, net_land = 0;
  // The ground's volume (the cells' elevations times their area) and the
  // land's net volume at the first pass, whose changes ADJUST_ELEV keeps
  // equal.
  double ground = 0, ground_first = 0, land = 0, land_first = 0;
};

double percent(double in, double out) { return in > 1e-16 ? (in - out) / in * 100.0 : 0.0; }

void take_budget(const kavro::main_state& ms, sediment_budget& b) {
  const int n = ms.sed_control.n_sed_classes;
  b.eroded.assign(n + 1, 0.0);
  b.land_error.assign(n + 1, 0.0);
  const auto& v = ms.ov_sed->vol_sed;
  for (int c = 1; c <= n; ++c) {
    double E = 0.0, A = ms.sed_to_chan_total[c];
    for (long j = 1; j <= ms.n_cells; ++j) {
      E -= v[j][c][1];
      A += v[j][c][2] + v[j][c][3];
    }
    b.eroded[c] = E;
    for (long j = 1; j <= ms.n_cells; ++j) b.net_land += v[j][c][1] + v[j][c][3];
    b.land_error[c] = percent(E, A);
    b.to_chan[c] = ms.sed_to_chan_total[c];
  }
  b.to_chan[0] = ms.sed_to_chan_total[0];
  for (long j = 1; j <= ms.n_cells; ++j) b.net_map += ms.ov_sed->ov_qsvol[j][0];
  const kavro::channel_sediment held = kavro::channel_sediment_volumes(ms);
  const double Win = ms.sed_to_chan_total[0], Wo = ms.vol_washload_out_total, Wf = held.wash;
  const double Sin = ms.vol_sand_to_chan_total, Si = ms.vol_sand_chan_init_total, So = ms.vol_sand_out_total;
  b.wash_error = percent(Win, Wo + Wf);
  b.sand_error = percent(Sin + Si, So + held.sand);
  b.overall_error = percent(Win + Sin + Si, Wo + Wf + So + held.sand);
  b.wash_out = Wo;
  b.sand_out = So;
  b.sand_in = Sin;
  b.sand_held = held.sand;
  b.ground = b.land = 0.0;
  for (long j = 1; j <= ms.n_cells; ++j) {
    b.ground += ms.elevation[j] * ms.dx * ms.dx;
    for (int c = 1; c <= n; ++c) b.land += v[j][c][1] + v[j][c][3];
  }
  if (b.passes == 0) {
    b.ground_first = b.ground;
    b.land_first = b.land;
  }
  b.vol_sed.assign(v.data(), v.data() + v.cell_count());
  b.ch_wash.assign(ms.ch_wash_vol.data(), ms.ch_wash_vol.data() + ms.ch_wash_vol.cell_count());
  b.ch_sand.assign(ms.ch_sand_vol.data(), ms.ch_sand_vol.data() + ms.ch_sand_vol.cell_count());
  ++b.passes;
}

// The plane's link made erodible, 0.3 m deep.
void erodible_channel(const scratch_dir& dir) {
  std::string chan = read_file(dir / "chan.txt");
  chan.replace(chan.find("TRAPEZOID"), 9, "TRAP_ERODE");
  chan.replace(chan.find("SIDE_SLOPE 1"), 12, "SIDE_SLOPE 1\nMAX_EROSION 0.3");
  write_file(dir / "chan.txt", chan);
}

sediment_budget run_in_process(const std::string& extra, bool erodible = false,
                               const char* cards = erosion_cards) {
  scratch_dir dir;
  copy_sediment_plane(dir, std::string(cards) + extra);
  if (erodible) erodible_channel(dir);
  sediment_budget b;
  kavro::run_plan plan = kavro::default_run_plan();
  plan.loop_steps.push_back(
      {"budget", [&](kavro::main_state& ms, const kavro::run_call&) { take_budget(ms, b); }, true, {}});
  std::string console;
  const kavro::run_outcome out = run_plan_in(dir.path(), plan, console);
  EXPECT_FALSE(out.stopped_on_error) << console;
  return b;
}

void expect_budgets_close(const sediment_budget& b) {
  ASSERT_GE(b.passes, 1000);
  for (int c = 1; c <= 2; ++c) {
    EXPECT_GT(b.eroded[c], 1e-6) << "class " << c << " eroded from the surface";
    // Printed with four decimals: "0.0000".
    EXPECT_LT(std::fabs(b.land_error[c]), 5e-5) << "class " << c;
  }
  EXPECT_LT(std::fabs(b.wash_error), 1e-4);
  EXPECT_LT(std::fabs(b.sand_error), 1e-4);
  EXPECT_LT(std::fabs(b.overall_error), 1e-4);
}

TEST(SedimentRun, ErodesBothClassesAndEveryBudgetCloses) {
  const sediment_budget b = run_in_process("NUM_THREADS 1\n");
  expect_budgets_close(b);
  for (int c = 1; c <= 2; ++c) EXPECT_GT(b.to_chan[c], 0.0) << "class " << c << " reached the channel";
  // The one fine class is the whole wash load; the sand class the lateral sand.
  EXPECT_EQ(b.to_chan[0], b.to_chan[1]);
  EXPECT_NEAR(b.sand_in, b.to_chan[2], 1e-12 * b.to_chan[2]);
  EXPECT_GT(b.wash_out, 0.0);
  // Deposits the channel takes from its stream cells come off their net
  // volume (before, the map kept them as deposits).
  EXPECT_LT(b.net_land, 0.0);
  EXPECT_NEAR(b.net_map, b.net_land, 1e-9 * std::fabs(b.net_land));
  // With ADJUST_ELEV the ground follows the land's net volume, the deposits
  // the channel takes from its stream cells too (before, the stream cells
  // kept that ground: 2.71 m3 on a drawn valley).
  const sediment_budget g = run_in_process("NUM_THREADS 1\nADJUST_ELEV newelev.asc\n");
  EXPECT_LT(g.land - g.land_first, 0.0);
  EXPECT_NEAR(g.ground - g.ground_first, g.land - g.land_first, 1e-9 * std::fabs(g.land));
}

TEST(SedimentRun, BudgetsCloseForOtherSchemesStepsFormulasAndAnErodibleBed) {
  struct variant {
    const char* what;
    std::string cards;
    bool erodible;
    const char* erosion;
  };
  const std::string formula3 =
      "MAPPING_TABLE sed2.cmt\nSOIL_EROSION 3\nSAND_SIZE 0.0625\nOUTLET_SED_FLUX sed.otl\n";
  const variant variants[] = {
      {"explicit overland scheme, 7 s steps", "OVERTYPE 1\nTIMESTEP 7\n", false, erosion_cards},
      {"formula 3 (median diameter), 4 threads", "NUM_THREADS 4\n", false, formula3.c_str()},
      {"erodible bed that follows the sand", "ADJUST_CHANNEL_BED\n", true, erosion_cards},
  };
  for (const variant& v : variants) {
    SCOPED_TRACE(v.what);
    expect_budgets_close(run_in_process(v.cards, v.erodible, v.erosion));
  }
}

// Sand reaching a link without MAX_EROSION moves on at Yang's capacity,
// drawing only on the sand lying on its nodes, and leaves at the outlet
// (before, all of it stayed on the link and the sand column of the outlet
// sediment hydrograph read 0); the books close, and the sand still lying
// on such a link at the end is named in a warning.
TEST(SedimentRun, SandLeavesALinkWithoutAnErodibleBed) {
  struct variant {
    const char* what;
    std::string cards;
    bool sand_left;  // the run ends with sand on the link
  };
  const variant variants[] = {
      {"storm on a 2 m link, run past the recession", "RAIN_INTENSITY 60\nTOT_TIME 180\n", false},
      {"run stopped while the rain still falls", "RAIN_INTENSITY 60\nTOT_TIME 20\n", true},
  };
  for (const variant& v : variants) {
    SCOPED_TRACE(v.what);
    scratch_dir dir;
    copy_sediment_plane(dir, std::string(erosion_cards) + "NUM_THREADS 1\n" + v.cards);
    std::string chan = read_file(dir / "chan.txt");
    chan.replace(chan.find("BOTTOM_WIDTH 1"), 14, "BOTTOM_WIDTH 2");
    write_file(dir / "chan.txt", chan);
    sediment_budget b;
    kavro::run_plan plan = kavro::default_run_plan();
    plan.loop_steps.push_back(
        {"budget", [&](kavro::main_state& ms, const kavro::run_call&) { take_budget(ms, b); }, true, {}});
    std::string console;
    const kavro::run_outcome out = run_plan_in(dir.path(), plan, console);
    ASSERT_FALSE(out.stopped_on_error) << console;
    ASSERT_GT(b.sand_in, 0.0) << "sand reached the link";
    EXPECT_LT(std::fabs(b.sand_error), 1e-4) << "sand in = held + out";
    EXPECT_NEAR(b.sand_in, b.sand_out + b.sand_held, 1e-9 * b.sand_in);
    // The outlet sediment hydrograph's sand column (time, wash, sand, bed).
    std::istringstream rows(read_file(dir / "sed.otl"));
    double sand_peak = 0.0;
    for (std::string row; std::getline(rows, row);) {
      std::istringstream fields(row);
      std::vector<double> f;
      for (double x; fields >> x;) f.push_back(x);
      ASSERT_EQ(f.size(), 4u) << row;
      sand_peak = std::max(sand_peak, f[2]);
    }
    const std::string warning = "link 1 has no erodible bed and still holds";
    const std::string summary = read_file(dir / "summary.txt");
    if (v.sand_left) {
      EXPECT_GT(b.sand_held, 0.0);
      EXPECT_NE(console.find(warning), std::string::npos) << console;
      EXPECT_NE(summary.find(warning), std::string::npos);
    } else {
      EXPECT_GT(b.sand_out, 0.5 * b.sand_in) << "most of the sand leaves within the storm";
      EXPECT_GT(sand_peak, 0.0) << "the outlet's sand column carries what leaves";
      EXPECT_EQ(b.sand_held > 0.0, console.find(warning) != std::string::npos) << console;
    }
  }
}

TEST(SedimentRun, SameResultForOneAndFourThreadsAndForARepeatedRun) {
  const sediment_budget one = run_in_process("NUM_THREADS 1\n");
  const sediment_budget four = run_in_process("NUM_THREADS 4\n");
  const sediment_budget again = run_in_process("NUM_THREADS 4\n");
  ASSERT_FALSE(one.vol_sed.empty());
  EXPECT_TRUE(one.vol_sed == four.vol_sed) << "overland sediment differs between 1 and 4 threads";
  EXPECT_TRUE(one.ch_wash == four.ch_wash);
  EXPECT_TRUE(one.ch_sand == four.ch_sand);
  EXPECT_TRUE(four.vol_sed == again.vol_sed) << "a second run in the same process differs";
  EXPECT_TRUE(four.ch_wash == again.ch_wash);
}

std::set<std::string> written_files(const scratch_dir& dir) {
  return files_added(dir.path(), {data_dir() / "channel_runs/plane", data_dir() / "sediment_runs"});
}

TEST(SedimentRun, ThreadCountsAndBatchRunsWriteTheSameFiles) {
  three_ways runs;
  ASSERT_NO_FATAL_FAILURE(run_three_ways(runs, [](const scratch_dir& dir, const std::string& cards) {
    copy_sediment_plane(dir, erosion_cards + cards);
  }));
  const scratch_dir &one = runs.one, &four = runs.many;
  const std::set<std::string> files = written_files(one);
  EXPECT_TRUE(files.count("sed.otl") && files.count("summary.txt"));
  // The outlet sediment hydrograph: a row per outlet hydrograph row with the
  // time, the fine class's wash load and the sand entries (class and bed).
  const std::string sed = read_file(one / "sed.otl"), hyd = read_file(one / "outlet.txt");
  EXPECT_EQ(std::count(sed.begin(), sed.end(), '\n'), std::count(hyd.begin(), hyd.end(), '\n'));
  std::istringstream rows(sed);
  std::string row;
  double wash_max = 0.0;
  while (std::getline(rows, row)) {
    std::istringstream fields(row);
    std::vector<double> v;
    for (double x; fields >> x;) v.push_back(x);
    ASSERT_EQ(v.size(), 4u) << row;
    EXPECT_GE(v[1], 0.0) << row;
    wash_max = std::max(wash_max, v[1]);
  }
  EXPECT_GT(wash_max, 0.0) << "wash load reached the outlet";
  EXPECT_EQ(files, written_files(four));
  expect_same_files(one.path(), four.path(), files);
  expect_batch_runs_alike(runs.batch.path(), 4);
}

TEST(SedimentRun, BadSedimentInputIsRefused) {
  struct refusal {
    const char* what;
    std::string cards;
    std::string table;  // replaces sed2.cmt when not empty
    std::vector<std::string> said;
  };
  const std::string no_sediments =
      "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP soil.idx Soils\nROUGHNESS Soils\nNUM_IDS 1\nh\n" +
      std::string("     1 loam") + std::string(75, ' ') + "0.05\n";
  std::string three_for_two = read_file(data_dir() / "sediment_runs" / "sed2.cmt");
  three_for_two.replace(three_for_two.rfind("NUM_SED 2"), 9, "NUM_SED 3");
  // Parent-soil fractions of the loam's two classes.
  const auto fractions = [](const char* two) {
    std::string t = read_file(data_dir() / "sediment_runs" / "sed2.cmt");
    t.replace(t.rfind("0.6 0.4"), 7, two);
    return t;
  };
  std::string negative_sed_k = read_file(data_dir() / "sediment_runs" / "sed2.cmt");
  negative_sed_k.replace(negative_sed_k.rfind(" 1 0.6 0.4"), 10, " -1 0.6 0.4");
  const std::string blocked_dir = "blocker/sed.otl";  // "blocker" is a plain file
  const refusal cases[] = {
      {"no SEDIMENTS table",
       erosion_cards,
       no_sediments,
       {"Error: Sediment transport specified but sediments table missing in the .cmt file."}},
      {"NUM_SED 3 for 2 classes",
       erosion_cards,
       three_for_two,
       {"Error: The number of sediments specified in the SEDIMENTS table is 2",
        "table is 3. The values must match."}},
      {"no OUTLET_SED_FLUX",
       "MAPPING_TABLE sed2.cmt\nSOIL_EROSION 1\nSAND_SIZE 0.0625\n",
       "",
       {"SOIL_EROSION", "OUTLET_SED_FLUX"}},
      {"outlet sediment file in a folder that cannot be made",
       "MAPPING_TABLE sed2.cmt\nSOIL_EROSION 1\nSAND_SIZE 0.0625\nOUTLET_SED_FLUX " + blocked_dir + "\n",
       "",
       {"card OUTLET_SED_FLUX", "blocker/sed.otl, which cannot be created"}},
      {"no SAND_SIZE with channels",
       "MAPPING_TABLE sed2.cmt\nSOIL_EROSION 1\nOUTLET_SED_FLUX sed.otl\n",
       "",
       {"SAND_SIZE"}},
      {"a porosity of 1", std::string(erosion_cards) + "SED_POROSITY 1\n", "", {"SED_POROSITY 1"}},
      // A share below 0 eroded negative soil: -0.5 and 1.5 on the plane
      // booked -0.29 m3 of class 1 eroded and -0.21 m3 into the channel.
      {"a parent-soil fraction below 0",
       erosion_cards,
       fractions("-0.5 1.5"),
       {"Error: table SOIL_EROSION_PROPS of the mapping table file sed2.cmt, ID 1 (row 1), column 6: the "
        "parent-soil fraction of size class 1 -0.5 is outside 0 to 1."}},
      {"a parent-soil fraction above 1",
       erosion_cards,
       fractions("0 1.25"),
       {"column 7: the parent-soil fraction of size class 2 1.25 is outside 0 to 1."}},
      // A negative capacity multiplier turned flow detachment off: the
      // plane eroded 0.4627 m3 of class 1 by splash alone (0.4801 m3 with 1).
      {"a negative capacity multiplier",
       erosion_cards,
       negative_sed_k,
       {"Error: table SOIL_EROSION_PROPS of the mapping table file sed2.cmt, ID 1 (row 1), column 5: the "
        "capacity multiplier Sed_K -1 is below 0."}},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    copy_sediment_plane(dir, c.cards);
    if (!c.table.empty()) write_file(dir / "sed2.cmt", c.table);
    write_file(dir / "blocker", "not a folder\n");
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    for (const std::string& s : c.said) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    EXPECT_EQ(r.out.find("Running"), std::string::npos) << "refused before the time loop";
  }
}

}  // namespace
}  // namespace kavro_test

namespace kavro_test {
namespace {

// A valley whose two sides mirror each other: 11 x 12 cells of 10 m, the
// sides falling 0.05 toward the middle line, which falls 0.01 toward the
// outlet at its end; 40 mm/h for 30 min. `transposed` turns it a quarter,
// so the sides drain along the columns. The side draining toward higher
// cell numbers erodes as much as its mirror (before: in cell order a face
// passed on in the same step what earlier faces gave it, so load ran down
// the whole of one side in a step and the emptied cells eroded more: 3.3 to
// 12 times more on the 50 x 80 valley of 30 m).
void write_mirror_valley(const fs::path& dir, bool transposed, const std::string& cards) {
  const int along = 12, across = 11, mid = 6;
  const auto z = [&](int a, int s) { return 100.0 + 0.5 * std::abs(s - mid) + 0.1 * (along - a); };
  const int rows = transposed ? along : across, cols = transposed ? across : along;
  const auto one = [](int, int) { return 1.0; };
  write_grid(dir / "mask.asc", rows, cols, 10.0, one, "%.0f");
  write_grid(dir / "soil.idx", rows, cols, 10.0, one, "%.0f");
  write_grid(dir / "elevation.asc", rows, cols, 10.0,
             [&](int r, int c) { return transposed ? z(r, c) : z(c, r); });
  fs::copy_file(data_dir() / "sediment_runs" / "sed2.cmt", dir / "sed2.cmt");
  write_file(dir / "p.prj", "KAVROPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elevation.asc\nROWS " +
                                std::to_string(rows) + "\nCOLS " + std::to_string(cols) +
                                "\nGRIDSIZE 10.0\nTOT_TIME 40\nTIMESTEP 10\nSTART_DATE 2010 7 1\nSTART_TIME 9 0\nOUTROW " +
                                std::to_string(transposed ? along : mid) + "\nOUTCOL " +
                                std::to_string(transposed ? mid : along) +
                                "\nOUTSLOPE 0.01\nMANNING_N 0.05\nRAIN_INTENSITY 40\nRAIN_DURATION 30\n"
                                "SUMMARY summary.txt\nOUTLET_HYDRO outlet.txt\n" +
                                erosion_cards + cards);
}

// The suspended-sediment and sediment-flux datasets of a dataset-style run
// (MAP_TYPE 1) are opened once and written whole, without a word of error.
// Before, the sediment set-up opened them and the map datasets' step opened
// them again: every such run printed "Error!!!!!!! opening a file when the
// previous file was not closed" and exited 0.
TEST(SedimentRun, TheSedimentDatasetsOpenOnceAndAreWrittenWhole) {
  for (const char* card : {"VOL_SED_SUSP", "MAX_SED_FLUX"}) {
    SCOPED_TRACE(card);
    scratch_dir dir;
    copy_sediment_plane(dir, std::string(erosion_cards) + "MAP_FREQ 10\nMAP_TYPE 1\n" + card + " sed.dat\n");
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("Error"), std::string::npos) << r.out << r.err;
    const std::string data = read_file(dir / "sed.dat");
    EXPECT_NE(data.find("ENDDS"), std::string::npos) << data.substr(0, 200);
  }
}

TEST(SedimentRun, MirrorSidesOfAValleyErodeAlike) {
  struct case_t {
    const char* scheme;
    bool transposed;
    double tolerance;  // of the sides' net volumes, relative
  };
  // The ADE schemes sweep the cells in order, which leaves the sides'
  // depths a few percent apart; the explicit scheme computes every face in
  // one pass.
  for (const case_t& c : {case_t{"explicit", false, 0.01}, case_t{"explicit", true, 0.01},
                          case_t{"ade", false, 0.05}, case_t{"ade", true, 0.05}}) {
    scratch_dir dir;
    write_mirror_valley(dir.path(), c.transposed, std::string("OVERTYPE ") + c.scheme + "\n");
    double side[2] = {0, 0};
    kavro::run_plan plan = kavro::default_run_plan();
    plan.loop_steps.push_back({"sides", [&](kavro::main_state& ms, const kavro::run_call&) {
                                 side[0] = side[1] = 0.0;
                                 for (long k = 1; k <= ms.n_cells; ++k) {
                                   const int across = c.transposed ? ms.cell_col[k] : ms.cell_row[k];
                                   if (across != 6) side[across > 6] += ms.ov_sed->ov_qsvol[k][0];
                                 }
                               }, true, {}});
    std::string console;
    const kavro::run_outcome out = run_plan_in(dir.path(), plan, console);
    ASSERT_FALSE(out.stopped_on_error) << console;
    EXPECT_LT(side[0], -0.1) << c.scheme << " " << c.transposed << ": the sides erode";
    EXPECT_NEAR(side[0] / side[1], 1.0, c.tolerance) << c.scheme << " " << c.transposed << ": " << side[0] << " "
                                                     << side[1];
  }
}

// The embankment strip (three 10 m cells, an embankment between rows 1 and
// 2 with a low spot 0.01 m above row 1's ground, 36 mm/h for an hour) with
// row 1 erodible and rows 2 and 3 paved (coefficients of 1e-12): all the
// water row 1 passes on crosses the spot, and its suspended load must cross
// with it, so the fine class reaches the outlet, and with a contaminant
// sorbed on it the attached mass too. Before, the spot moved the water
// alone: every grain row 1 lifted settled back on row 1, the outlet's
// sediment and attached mass 0.
TEST(SedimentRun, TheWaterOverALowSpotTakesItsSuspendedLoadAlong) {
  struct case_t {
    const char* scheme;
    bool attached;
  };
  const std::string cells = "north: 1030\nsouth: 1000\neast: 510\nwest: 500\nrows: 3\ncols: 1\n";
  for (const case_t& c : {case_t{"explicit", false}, case_t{"ade", false}, case_t{"ade-pc", false},
                          case_t{"ade", true}}) {
    SCOPED_TRACE(std::string(c.scheme) + (c.attached ? ", a sorbed contaminant" : ""));
    scratch_dir dir;
    for (const char* f : {"mask.asc", "elevation.asc", "dike.asc", "lowspot.txt", "p.prj", "soil.idx", "cells.idx"})
      fs::copy_file(data_dir() / "embankment_runs" / f, dir / f);
    std::string table = read_file(data_dir() / "embankment_runs" / "sediment.cmt");
    std::string cards = std::string("OVERTYPE ") + c.scheme +
                        "\nMAPPING_TABLE sed.cmt\nSOIL_EROSION 1\nSAND_SIZE 0.0625\nOUTLET_SED_FLUX sed.otl\n";
    if (c.attached) {
      // Rain of 2 g/m3, a partition of 50 L/kg, 100 g/kg in the mixing
      // layer of a Green-Ampt soil.
      table += "CONTAMINANT_TRANSPORT\nNUM_CONTAM 1\n\"Tracer\" \"Cells\" \"tracer\"\nPRECIP_CONC 2\nPARTITION 50\n"
               "NUM_IDS 1\nID header\n1" +
               std::string(86, ' ') + "0 0 1.0 100000 0 0 2 0\n";
      for (const auto& [name, v] : std::vector<std::pair<const char*, const char*>>{
               {"k.asc", "0.1"}, {"cap.asc", "5.0"}, {"por.asc", "0.45"}, {"moi.asc", "0.3"}})
        write_file(dir / name, cells + v + "\n" + v + "\n" + v + "\n");
      cards += "GREEN_AMPT\nCONDUCTIVITY k.asc\nCAPILLARY cap.asc\nPOROSITY por.asc\nMOISTURE moi.asc\n"
               "OV_CON_TRANS\nSOIL_CON_TRANS\nSEDIMENT_CONTAM\nMIXING_LAYER_DEPTH 0.01\n";
    }
    write_file(dir / "sed.cmt", table);
    write_file(dir / "p.prj", read_file(dir / "p.prj") + cards);
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string summary = read_file(dir / "summary.txt");
    EXPECT_NE(summary.find("Dike Overtopped in cell:  1 "), std::string::npos) << summary;
    const double eroded = figure(summary, "Total sediment 1 eroded from surface:");
    EXPECT_GT(eroded, 5e-5);
    EXPECT_GT(figure(summary, "Total sediment 1 routed through outlet"), 0.1 * eroded) << summary;
    for (const char* line : {"Mass balance error for sediment 1", "Mass balance error for sediment 2"})
      EXPECT_NEAR(figure(summary, line), 0.0, 1e-4) << line;
    if (c.attached) {
      EXPECT_GT(figure(summary, "Attached exiting outlet .........................."), 0.01) << summary;
      EXPECT_NEAR(figure(summary, "Dissolved mass balance error % ..................."), 0.0, 1e-4);
      EXPECT_NEAR(figure(summary, "Soil mass balance error % ........................"), 0.0, 1e-4);
    }
  }
}

}  // namespace
}  // namespace kavro_test
