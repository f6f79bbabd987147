// A run cut in two continues exactly. On the 12 x 5 plane of 20 m cells
// draining into one explicit channel link, under each process of the table
// below, 50 mm/h falls for 25 min. C runs 60 min straight; A runs the first
// 30 min and writes its hotstarts; B starts at 9:30 from A's hotstarts under
// a dry gauge and runs the last 30 min. A's outlet rows are C's first 30,
// B's flows are C's last 30 (B's time column counts its own minutes), and
// B's hotstarts and their companions are byte for byte C's: for either
// overland solver, for 1 and 4 threads and for every run of a batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "continuation_support.h"
#include "test_support.h"

namespace kavro_test {
namespace {

// Runs C, A and B of `row` and checks that B continues C exactly.
void expect_exact_continuation(const process_row& row, const char* overtype, int threads) {
  SCOPED_TRACE(std::string(row.label) + ", " + overtype + ", " + std::to_string(threads) + " threads");
  scratch_dir dir;
  set_up(dir, row, overtype, threads);
  run_straight_and_cut(dir);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string c = read_file(dir / "c_outlet.txt");
  const std::vector<std::string> c_rows = lines_of(c);
  ASSERT_EQ(c_rows.size(), 60u);
  const std::vector<std::string> a_rows = lines_of(read_file(dir / "a_outlet.txt"));
  ASSERT_EQ(a_rows.size(), 30u);
  EXPECT_EQ(a_rows, std::vector<std::string>(c_rows.begin(), c_rows.begin() + 30));
  const std::string b = read_file(dir / "b_outlet.txt");
  ASSERT_EQ(lines_of(b).size(), 30u);
  EXPECT_EQ(flows(b, 1, 30), flows(c, 31, 60));
  // The water is still moving at the cut: the check is not one of an
  // empty watershed.
  EXPECT_NE(flows(c, 31, 31), flows(c, 60, 60));
  if (row.series_card) {
    const std::string c_series = read_file(dir / "c_series.txt");
    EXPECT_EQ(flows(read_file(dir / "b_series.txt"), 1, 30), flows(c_series, 31, 60)) << row.series_card;
    EXPECT_NE(flows(c_series, 31, 31), flows(c_series, 60, 60)) << row.series_card;
  }
  for (const std::string& suffix : end_files(row)) {
    ASSERT_TRUE(fs::exists(dir / ("b" + suffix))) << suffix;
    EXPECT_EQ(read_file(dir / ("b" + suffix)), read_file(dir / ("c" + suffix))) << suffix;
  }
  // No run writes a groundwater hotstart of a name of its own choosing.
  EXPECT_FALSE(fs::exists(dir / "hotstart_file"));
  // The run that read the hotstarts counts their water as its start: its
  // event and run balances hold, and its books open with A's closing ones.
  const std::string a_summary = read_file(dir / "a_summary.txt");
  const std::string b_summary = read_file(dir / "b_summary.txt");
  EXPECT_EQ(b_summary.find("Mass conservation error is larger"), std::string::npos) << b_summary;
  // The sediment and constituent books of the event and of the run close
  // in the continued run as in the straight one, and so do the Richards
  // columns' (before, B booked the columns' net infiltration of the whole
  // event, A's part included: -10.25 % on the plane, -6.29 % over an
  // aquifer).
  for (const char* balance :
       {"Mass balance error for sediment 1", "Mass balance error for sediment 2",
        "Mass conservation error for wash load:", "Mass conservation error for sand load:",
        "Contam mass balance error", "Dissolved mass balance error", "Richard equation mass balance error"}) {
    const std::vector<double> straight = every_figure(read_file(dir / "c_summary.txt"), balance);
    const std::vector<double> continued = every_figure(b_summary, balance);
    EXPECT_EQ(continued.size(), straight.size()) << balance;
    for (double e : continued) EXPECT_LT(std::fabs(e), 1e-3) << balance << "\n" << b_summary;
  }
  // The cut adds no error to the run's books that the first half's do not
  // show already.
  if (a_summary.find("Overall Mass balance ERROR") == std::string::npos) {
    EXPECT_EQ(b_summary.find("Overall Mass balance ERROR"), std::string::npos) << b_summary;
  }
  for (const char* store :
       {"on surface=", "in channels=", "in drains=", "in soil over simple soil depth",
        "in transit through Sacramento="}) {
    if (a_summary.find(std::string("Final volume ") + store) == std::string::npos) continue;
    EXPECT_EQ(figure(b_summary, std::string("Initial volume ") + store),
              figure(a_summary, std::string("Final volume ") + store))
        << store;
  }
  // The aquifer's volume is one of its state: B opens with A's closing
  // volume and ends with C's, and its own books close against what entered
  // and left the aquifer in B.
  if (row.gw_step_s > 0) {
    const std::string c_summary = read_file(dir / "c_summary.txt");
    const double c_end = figure(c_summary, "GW volume end =");
    ASSERT_FALSE(std::isnan(c_end)) << c_summary;
    EXPECT_EQ(figure(b_summary, "GW volume end ="), c_end) << b_summary;
    EXPECT_EQ(figure(b_summary, "GW volume start ="), figure(a_summary, "GW volume end =")) << b_summary;
    const double moved = std::fabs(figure(b_summary, "Total inputs to groundwater=")) +
                         std::fabs(figure(b_summary, "Flux across head boundaries="));
    const double unbooked = figure(b_summary, "GW volume end =") - figure(b_summary, "GW volume start =") -
                            figure(b_summary, "Total inputs to groundwater=") -
                            figure(b_summary, "Flux across head boundaries=");
    EXPECT_GT(moved, 0.0);
    EXPECT_LT(std::fabs(unbooked), 0.01 + 1e-6 * moved) << b_summary;
  }
}

// One test per row of the table, so that the rows run side by side.
class EveryProcess : public testing::TestWithParam<size_t> {};

TEST_P(EveryProcess, ContinuesByteForByte) {
  const process_row& row = process_rows()[GetParam()];
  for (int threads : {1, 4}) expect_exact_continuation(row, "ade", threads);
  for (int threads : row.explicit_threads) expect_exact_continuation(row, "explicit", threads);
}

INSTANTIATE_TEST_SUITE_P(ContinuationRun, EveryProcess, testing::Range<size_t>(0, process_rows().size()));

// Plain Green-Ampt, the redistribution over an aquifer whose companions
// every run of the batch reads, and a storage unit whose water every run of
// the batch takes from the same companion.
TEST(ContinuationRun, EveryRunOfABatchContinuesAlike) {
  const std::vector<process_row>& rows = process_rows();
  const auto row_of = [&rows](auto&& is) { return &*std::find_if(rows.begin(), rows.end(), is); };
  for (const process_row* row :
       {&green_ampt_row, row_of([](const process_row& r) { return r.gw_step_s > 0; }),
        row_of([](const process_row& r) { return std::string(r.label) == "a storage unit"; })}) {
    SCOPED_TRACE(row->label);
    scratch_dir dir;
    set_up(dir, *row, "ade", 2);
    run_must_succeed(dir, {"c.prj"});
    run_must_succeed(dir, {"a.prj"});
    run_must_succeed(dir, {"-b2", "b.prj"});
    for (const std::string& suffix : end_files(*row)) {
      const std::string straight = read_file(dir / ("c" + suffix));
      for (const char* prefix : {"0000_", "0001_"}) {
        const fs::path p = dir / (prefix + ("b" + suffix));
        ASSERT_TRUE(fs::exists(p)) << p;
        EXPECT_EQ(read_file(p), straight) << p;
      }
    }
    EXPECT_EQ(flows(read_file(dir / "0001_b_outlet.txt"), 1, 30),
              flows(read_file(dir / "c_outlet.txt"), 31, 60));
  }
}

// A cut during the storm, at 20 min: B takes the last 5 min of the rain
// from cards of its own. What is on its way at the cut goes on as in the
// straight run: the sediment in suspension stays suspended in B's first
// event (before, that event settled it on the cells); the tracer's next
// rain load mixes into the depth the surface held before the last
// transport step (before, into the depth the channel exchange left, and
// B's outlet concentrations differed from C's in the fifth digit); the
// water in the pipes and on its way out of them stays there (before, the
// pipes started empty and every outlet row after the cut differed).
TEST(ContinuationRun, ARunCutInTheStormContinuesExactly) {
  for (const char* label :
       {"SOIL_EROSION 1", "a contaminant", "SEDIMENT_CONTAM", "an overland lake", "a storm sewer", "a storm drain",
        "interception", "a channel point source"}) {
    SCOPED_TRACE(label);
    const process_row* found = row_labelled(label);
    ASSERT_NE(found, nullptr);
    const process_row& row = *found;
    scratch_dir dir;
    set_up(dir, row, "ade", 2);
    write_file(dir / "a.prj", with_card(read_file(dir / "a.prj"), "TOT_TIME", "20"));
    std::string b = without_card(read_file(dir / "b.prj"), "PRECIP_FILE");
    b = with_card(with_card(b, "TOT_TIME", "40"), "START_TIME", "9 20");
    write_file(dir / "b.prj", b + "RAIN_INTENSITY 50\nRAIN_DURATION 5\n");
    run_straight_and_cut(dir);
    if (::testing::Test::HasFatalFailure()) return;
    if (row.series_card) {
      EXPECT_EQ(flows(read_file(dir / "b_series.txt"), 1, 40), flows(read_file(dir / "c_series.txt"), 21, 60));
      EXPECT_NE(flows(read_file(dir / "c_series.txt"), 21, 21), flows(read_file(dir / "c_series.txt"), 40, 40));
    }
    EXPECT_EQ(flows(read_file(dir / "b_outlet.txt"), 1, 40), flows(read_file(dir / "c_outlet.txt"), 21, 60));
    for (const std::string& suffix : end_files(row))
      EXPECT_EQ(read_file(dir / ("b" + suffix)), read_file(dir / ("c" + suffix))) << suffix;
    const std::string a_summary = read_file(dir / "a_summary.txt");
    if (std::string(label) == "a storm sewer") {
      // The pipes hold water at the cut, and B's books open with it.
      EXPECT_GT(figure(a_summary, "Final volume in drains="), 0.1) << a_summary;
      EXPECT_EQ(figure(read_file(dir / "b_summary.txt"), "Initial volume in drains="),
                figure(a_summary, "Final volume in drains="));
      EXPECT_NEAR(figure(read_file(dir / "b_summary.txt"), "Subsurface drain mass bal error m^3="), 0.0, 1e-9);
    }
    if (row.series_card && std::string(row.series_card) == "OUTLET_SED_FLUX") {
      EXPECT_GT(figure(a_summary, "Total sediment 1 remaining in suspension:"), 0.0);
    }
  }
}

// A's rain ends at 9:25, before the cut; B's gauge brings rain of its own
// from 9:40 to 9:50, after ten dry minutes. Its tracer (5 kg per m3 of
// rain) reaches the cells in the steps it falls (before, B's rain-load clock
// stood where A's rain had left it, never came due, and B's 1,200 m3 of rain
// brought no tracer: "Precipitation gain 0.00" where 6,000 kg fell).
TEST(ContinuationRun, RainAfterTheCutBringsItsTracer) {
  const process_row* row = row_labelled("a contaminant");
  ASSERT_NE(row, nullptr);
  scratch_dir dir;
  set_up(dir, *row, "ade", 1);
  write_file(dir / "late.dat",
             "EVENT \"late\"\nNRGAG 1\nNRPDS 4\nCOORD 50.0 120.0\nGAGES 2010 7 1 9 30 0.0\n"
             "GAGES 2010 7 1 9 40 50.0\nGAGES 2010 7 1 9 50 0.0\nGAGES 2010 7 1 10 30 0.0\n");
  write_file(dir / "b.prj", with_card(read_file(dir / "b.prj"), "PRECIP_FILE", "late.dat"));
  for (const char* run : {"a.prj", "b.prj"}) {
    run_must_succeed(dir, {run});
    if (::testing::Test::HasFatalFailure()) return;
  }
  const std::string b_summary = read_file(dir / "b_summary.txt");
  const double rain_m3 = figure(b_summary, "volume of rainfall to overland:");
  EXPECT_GT(rain_m3, 1000.0) << b_summary;
  EXPECT_NEAR(figure(b_summary, "Precipitation mass gain"), 5.0 * rain_m3, 0.01) << b_summary;
  for (const char* balance : {"Dissolved mass balance error", "Contam mass balance error"})
    for (double e : every_figure(b_summary, balance)) EXPECT_LT(std::fabs(e), 1e-3) << balance;
}

// The event ends when its runoff is complete: its rain over, the cells dry
// and the channel holding less than 1e-4 of the event's rain. C runs up to
// 5 h and ends so at 13:54; B continues A, cut in the rain (B raining the
// last 5 min from its cards) or after it (under a gauge of no rain up to
// 15:00), and ends at the same step with the same end files. Before, B
// weighed the channel against its own rain only, and under the dry gauge
// took the gauge's records for rain still falling: after either cut it ran
// on to its TOT_TIME, 14:00, where C had ended at 13:54.
TEST(ContinuationRun, AnEventEndsWhenItsRunoffIsCompleteAsInTheStraightRun) {
  struct cut_case {
    int minutes;
    bool in_rain;
    int threads;
    bool batch;  // B as the second run of a batch (-b2)
  };
  for (const cut_case& cc : {cut_case{60, false, 1, false}, cut_case{60, false, 4, true}, cut_case{20, true, 1, false}}) {
    SCOPED_TRACE("cut at " + std::to_string(cc.minutes) + " min, " + std::to_string(cc.threads) + " threads");
    scratch_dir dir;
    set_up(dir, green_ampt_row, "ade", cc.threads);
    write_file(dir / "c.prj", with_card(read_file(dir / "c.prj"), "TOT_TIME", "300"));
    write_file(dir / "a.prj", with_card(read_file(dir / "a.prj"), "TOT_TIME", std::to_string(cc.minutes)));
    const std::string start = std::to_string(9 + cc.minutes / 60) + " " + std::to_string(cc.minutes % 60);
    std::string b = with_card(with_card(read_file(dir / "b.prj"), "TOT_TIME", std::to_string(300 - cc.minutes)),
                              "START_TIME", start);
    if (cc.in_rain) {
      b = without_card(b, "PRECIP_FILE") + "RAIN_INTENSITY 50\nRAIN_DURATION " + std::to_string(25 - cc.minutes) + "\n";
    } else {
      write_file(dir / "dry_long.dat", "EVENT \"dry\"\nNRGAG 1\nNRPDS 2\nCOORD 50.0 120.0\nGAGES 2010 7 1 " + start +
                                           " 0.0\nGAGES 2010 7 1 15 0 0.0\n");
      b = with_card(b, "PRECIP_FILE", "dry_long.dat");
    }
    write_file(dir / "b.prj", b);
    run_must_succeed(dir, {"c.prj"});
    run_must_succeed(dir, {"a.prj"});
    run_must_succeed(dir, cc.batch ? std::vector<std::string>{"-b2", "b.prj"} : std::vector<std::string>{"b.prj"});
    if (::testing::Test::HasFatalFailure()) return;
    const std::string prefix = cc.batch ? "0001_" : "";
    const std::string complete = "Runoff is complete";
    const std::string c_summary = read_file(dir / "c_summary.txt");
    ASSERT_NE(c_summary.find(complete), std::string::npos) << c_summary;
    const std::string c = read_file(dir / "c_outlet.txt");
    const size_t c_rows = lines_of(c).size();
    ASSERT_GT(c_rows, static_cast<size_t>(cc.minutes) + 60);
    ASSERT_LT(c_rows, 300u);
    const std::string b_out = read_file(dir / (prefix + "b_outlet.txt"));
    EXPECT_EQ(lines_of(b_out).size(), c_rows - static_cast<size_t>(cc.minutes));
    EXPECT_EQ(flows(b_out, 1, c_rows), flows(c, static_cast<size_t>(cc.minutes) + 1, c_rows));
    EXPECT_NE(read_file(dir / (prefix + "b_summary.txt")).find(complete), std::string::npos);
    for (const std::string& suffix : end_files(green_ampt_row))
      EXPECT_EQ(read_file(dir / (prefix + "b" + suffix)), read_file(dir / ("c" + suffix))) << suffix;
  }
}

// An erodible breakpoint link: its node sections are traced from points
// (bottom 1 m wide, banks of slope 1, as the plane's trapezoid) and its
// bed may sink 0.5 mm. The first run's end takes the floor the erosion may
// reach and the highest level each node stood at; the continued run reads
// them (before, B was refused: "more than the 0 values the run holds", the
// floor not being made before the first bed update). C ends at 50 min,
// before the channel has drained.
//
// With ADJUST_CHANNEL_BED (and a bed that may sink 5 cm) the bed follows
// the sand once, at the end of the event, which the cut does not end: the
// hotstarts hold the beds and the channel water as the event left them
// before that update, and B makes it at its end from the sand gone since
// the start, as C does; so does an erodible trapezoid link. Before, A's
// end moved the bed and B's moved it again: B's breakpoint sections sat on
// A's lowered bed (19 of its 20 outlet rows and every sediment row differed
// from C's), B's trapezoid channel started from A's water raised to the
// new bed, and B's new_bed_elevations.txt and end files were not C's.
TEST(ContinuationRun, AnErodibleBreakpointBedContinues) {
  const process_row* row = row_labelled("SOIL_EROSION 1");
  ASSERT_NE(row, nullptr);
  struct bed_case {
    const char* label;
    const char* section;  // BREAK_ERODE: traced from points; TRAP_ERODE: the plane's trapezoid
    const char* cards;
    const char* max_erosion;  // how far the bed may sink (m)
    int threads;
    bool batch;  // B also as a batch of two
  };
  for (const bed_case& bed : {bed_case{"bed kept", "BREAK_ERODE", "", "0.0005", 2, false},
                              bed_case{"bed adjusted", "BREAK_ERODE", "ADJUST_CHANNEL_BED\n", "0.05", 1, true},
                              bed_case{"bed adjusted", "BREAK_ERODE", "ADJUST_CHANNEL_BED\n", "0.05", 4, false},
                              bed_case{"trapezoid bed adjusted", "TRAP_ERODE", "ADJUST_CHANNEL_BED\n", "0.05", 2, false}}) {
    SCOPED_TRACE(std::string(bed.label) + ", " + std::to_string(bed.threads) + " threads");
    scratch_dir dir;
    set_up(dir, *row, "ade", bed.threads);
    std::string chan = read_file(dir / "chan.txt");
    const bool breakpoint = std::string(bed.section) == "BREAK_ERODE";
    chan.replace(chan.find("TRAPEZOID"), 9, bed.section);
    if (breakpoint)
      chan.replace(chan.find("XSEC\n"), 5, "XSEC\nNPAIRS 4\nNUM_INTERP 10\nX1 0 1\nX1 1 0\nX1 2 0\nX1 3 1\n");
    chan.replace(chan.find("SIDE_SLOPE 1"), 12, std::string("SIDE_SLOPE 1\nMAX_EROSION ") + bed.max_erosion);
    write_file(dir / "chan.txt", chan);
    for (const char* name : {"c.prj", "a.prj", "b.prj"}) write_file(dir / name, read_file(dir / name) + bed.cards);
    write_file(dir / "c.prj", with_card(read_file(dir / "c.prj"), "TOT_TIME", "50"));
    write_file(dir / "b.prj", with_card(read_file(dir / "b.prj"), "TOT_TIME", "20"));
    // Every run writes the beds it ends with to the same file.
    std::string beds[3];
    const char* const runs[] = {"c.prj", "a.prj", "b.prj"};
    for (int i = 0; i < 3; ++i) {
      run_must_succeed(dir, {runs[i]});
      if (::testing::Test::HasFatalFailure()) return;
      beds[i] = read_file(dir / "new_bed_elevations.txt");
    }
    EXPECT_EQ(read_file(dir / "a.hot.tst").find("min_bel_set\n1\n") != std::string::npos, breakpoint);
    // The highest levels of the breakpoint nodes are the event's, not those
    // of B's part of it.
    const auto values_after = [](const std::string& text, const std::string& key) {
      const size_t at = text.find("\n" + key + "\n");
      if (at == std::string::npos) return std::string();
      const size_t from = at + key.size() + 2;
      return text.substr(from, text.find('\n', from) - from);
    };
    const std::string c_max = values_after(read_file(dir / "c.hot.tst"), "max_yp");
    EXPECT_EQ(c_max.empty(), !breakpoint);
    EXPECT_EQ(values_after(read_file(dir / "b.hot.tst"), "max_yp"), c_max);
    const std::string c = read_file(dir / "c_outlet.txt");
    ASSERT_EQ(lines_of(c).size(), 50u);
    ASSERT_EQ(lines_of(read_file(dir / "b_outlet.txt")).size(), 20u);
    EXPECT_EQ(flows(read_file(dir / "b_outlet.txt"), 1, 20), flows(c, 31, 50));
    EXPECT_NE(flows(c, 31, 31), flows(c, 50, 50));
    const std::string c_series = read_file(dir / "c_series.txt");
    EXPECT_EQ(flows(read_file(dir / "b_series.txt"), 1, 20), flows(c_series, 31, 50));
    for (const std::string& suffix : end_files(*row))
      EXPECT_EQ(read_file(dir / ("b" + suffix)), read_file(dir / ("c" + suffix))) << suffix;
    // B ends on C's bed, which moved where the bed follows the sand.
    EXPECT_EQ(beds[2], beds[0]);
    if (*bed.cards == '\0') continue;
    EXPECT_GT(moved_bed_nodes(beds[0]), 0) << beds[0];
    if (bed.batch) {
      run_must_succeed(dir, {"-b2", "b.prj"});
      for (const char* prefix : {"0000_", "0001_"}) {
        for (const std::string& suffix : end_files(*row))
          EXPECT_EQ(read_file(dir / (prefix + ("b" + suffix))), read_file(dir / ("c" + suffix))) << prefix << suffix;
        EXPECT_EQ(flows(read_file(dir / (std::string(prefix) + "b_outlet.txt")), 1, 20), flows(c, 31, 50));
      }
    }
  }
}

// The long-term processes of a cut run: the plane over 0.1 m of snow water
// under the degree-day model in station weather, rain from a gauge, C
// running 9:00-13:00 and A 9:00-11:00 (a long-term run ends with its
// weather, so each has its own), B from 11:00 under a gauge whose only
// event comes after its weather. The snow model first runs at 10:59:55, so
// the pack has melted once at the cut; at 5 C it melts twice more, and in
// the cold weather the day turns from 0.6 C to -20 C at 10:00, so that the
// frozen-ground index grows from a day of mixed temperatures. Permafrost
// columns of 21 nodes to 2 m at 20 C are solved hourly, one solve at the
// cut. B's outlet rows and every hotstart and companion are C's: the
// overland depths where melt arrives after the cut and the soil-moisture
// zone included (before, B's first pass, at 11:00, routed the surface and
// took the soil zone's evapotranspiration again, which A's last pass had
// done, and both differed from C's in their last digits).
TEST(ContinuationRun, LongTermStatesContinueAcrossTheCut) {
  struct long_term_row {
    const char* label;
    int temp_f_before_10, temp_f_after;  // station temperature (F) to 9:00 and from 10:00
    const char* cards;
    const char* processes;
    int gw_step_s = 0;  // with an aquifer under the plane: its step (s)
    int start_hour = 9;  // C runs 4 hours from it, A the first 2, B the last 2 (after 9:00 under no rain)
    const char* gw_boundfile = "bnd.asc";  // with an aquifer: its boundary types
    const char* series_card = nullptr;     // a series of the run's own, compared after the cut as the outlet's
  };
  const long_term_row rows[] = {
      {"snow", 41, 41, "", "INF_REDIST SNOW"},
      {"snow, frost index", 33, -4, "CFGI\nCFGI_K 0.5\n", "INF_REDIST SNOW CFGI"},
      {"permafrost", 41, 41,
       "MAPPING_TABLE m.cmt\nPERMAFROST_KOTU pm.msk\nKOTU_TIMESTEP 3600\nOUT_KOTU_TEMP kt.out\n",
       "INF_REDIST SNOW PERMAFROST"},
      // The aquifer steps at GW_TIMESTEP in the event and at the rain
      // interval after it: the interval it stood at is carried (before,
      // B stepped at GW_TIMESTEP after the cut and the heads ended up to
      // 0.040 m apart).
      {"snow, groundwater at 420 s", 41, 41, "", "INF_REDIST SNOW", 420},
      {"snow, groundwater at 60 s", 41, 41, "", "INF_REDIST SNOW", 60},
      {"snow, groundwater at 600 s", 41, 41, "", "INF_REDIST SNOW", 600},
      // The table 0.6 m down in a soil zone of 1 m, where the aquifer stores
      // a change of its table with the soil's porosity: B's aquifer opens
      // with A's closing volume and ends with C's (before, B opened at
      // 51,806.4 m3 where A closed at 51,789.6 and ended at 51,755.1 where
      // C ends at 51,738.2).
      {"snow, groundwater in the soil zone", 41, 41, "SOIL_MOIST_DEPTH 1\n", "INF_REDIST SNOW", 420},
      // The channel cells are river cells whose bed passes 5 m/h. A's last
      // pass leaves the channel step with the aquifer's: B moves the
      // aquifer on what the beds passed until then and routes the channels
      // through the beds to the moved heads, as C does (before, A routed
      // to the heads of before and B's aquifer took that step's seepage
      // too: b.gwh, .gws, .dht and .qht differed from C's in the 11th-12th
      // digit, the first head 102.58880469782298 against 102.58880469782603).
      {"snow, groundwater at 60 s with a river", 41, 41, "K_RIVER 5\n", "INF_REDIST SNOW", 60, 9, "bnd_river.asc"},
      // A point source at channel node 3 carries a tracer into the river:
      // the channel's tracer transport at the cut follows the routing that
      // B takes (before, A moved the tracer's clock on over a step it had
      // not routed, and B's tracer rows differed from C's).
      {"snow, groundwater at 60 s with a river and a tracer from a point source", 41, 41,
       "K_RIVER 5\nMAPPING_TABLE tracer.cmt\nOV_CON_TRANS\nCHAN_CON_TRANS\nCHAN_POINT_INPUT points.txt\n"
       "IN_HYD_LOCATION outlet.loc\nOUT_HYD_LOCATION hyd.out\n",
       "INF_REDIST SNOW", 60, 9, "bnd_river.asc", "OUT_CON_LOCATION"},
      // The temperature index with radiation, from 18:00, cut at 20:00 after
      // sunset: through the night the pack melts with the effective
      // temperature of the last daylight hour (19:00), which goes beside the
      // soil's state (before, B melted with none, and its snow, soil and
      // surface differed from C's).
      {"snow with radiation, cut at night", 41, 41, "NWSRFS_SNOW_W_RAD\nNWSRFS_MF_CONSTANT 6\n", "INF_REDIST SNOW",
       0, 18},
  };
  const auto weather = [](const long_term_row& row, int last_hour) {
    std::string w;
    for (int h = 0; h <= last_hour; ++h)
      w += "2010 7 1 " + std::to_string(h) + " 29.92 60 5 0 " +
           std::to_string(h <= 9 ? row.temp_f_before_10 : row.temp_f_after) + " 0.0 0.0\n";
    return w;
  };
  const auto at = [](int hour) { return "START_TIME " + std::to_string(hour) + " 0\n"; };
    const std::string later = "EVENT \"later\"\nNRGAG 1\nNRPDS 2\nCOORD 50.0 120.0\nGAGES 2010 7 2 9 0 0.0\nGAGES 2010 7 2 10 0 0.0\n";
  std::string wet = "EVENT \"wet\"\nNRGAG 1\nNRPDS 7\nCOORD 50.0 120.0\nGAGES 2010 7 1 9 0 0.0\n";
  for (int m = 5; m <= 25; m += 5) wet += "GAGES 2010 7 1 9 " + std::to_string(m) + " 4.1666667\n";
  wet += "GAGES 2010 7 1 9 30 0.0\n" + later;
  for (const long_term_row& row : rows)
    for (int threads : {1, 4}) {
      // The plane's 60 cells step on one thread whatever the count.
      if (sanitized_build && threads == 4) continue;
      SCOPED_TRACE(std::string(row.label) + ", " + std::to_string(threads) + " threads");
      scratch_dir dir;
      for (const char* folder : {"channel_runs/plane", "continuation"})
        for (const auto& e : fs::directory_iterator(data_dir() / folder))
          fs::copy_file(e.path(), dir / e.path().filename().string(), fs::copy_options::overwrite_existing);
      const int start = row.start_hour;
      write_file(dir / "c.vrx", weather(row, start + 3));
      write_file(dir / "a.vrx", weather(row, start + 1));
      write_file(dir / "wet.gag", wet);
      write_file(dir / "later.gag", later);
      process_row project{row.label, "", {".sm", ".sm.sst"}, row.gw_step_s, row.series_card};
      if (row.series_card) project.companions.push_back(".hot.tst");
      const std::string aquifer = row.gw_step_s > 0 ? groundwater_cards(row.gw_step_s, row.gw_boundfile) : "";
      const std::string base =
          read_file(dir / "p.prj") + aquifer + redist_cards + soil_maps +
          "LONG_TERM\nLATITUDE 40\nLONGITUDE -105\nGMT -7\nET_CALC_DEARDORFF\nALBEDO alb.asc\n"
          "INIT_SWE_DEPTH 0.1\nNWSRFS_SNOW\nNWSRFS_MF_MAX 6\nNWSRFS_MF_MIN 6\nNWSRFS_PLWHC 0\nSNOW_TEMP_BASE 0\n"
          "OVERTYPE ade\nNUM_THREADS " +
          std::to_string(threads) + "\n" + row.cards;
      const std::string gauge = start == 9 ? "PRECIP_FILE wet.gag\n" : "PRECIP_FILE later.gag\n";
      write_project(dir, project, "c", base, "TOT_TIME 240\n" + at(start) + gauge + "HMET_VRX c.vrx\n");
      write_project(dir, project, "a", base, "TOT_TIME 120\n" + at(start) + gauge + "HMET_VRX a.vrx\n");
      write_project(dir, project, "b", base,
                    "TOT_TIME 120\n" + at(start + 2) + "PRECIP_FILE later.gag\nHMET_VRX c.vrx\nOV_INIT_DEPTH a.hot\n"
                    "READ_CHAN_HOTSTART a\nREAD_SM_HOTSTART a.sm\n");
      run_straight_and_cut(dir);
      if (::testing::Test::HasFatalFailure()) return;
      ASSERT_EQ(lines_of(read_file(dir / "c_outlet.txt")).size(), 240u);
      ASSERT_EQ(lines_of(read_file(dir / "b_outlet.txt")).size(), 120u);
      EXPECT_EQ(flows(read_file(dir / "b_outlet.txt"), 1, 120), flows(read_file(dir / "c_outlet.txt"), 121, 240));
      if (row.series_card) {
        const std::string c_series = read_file(dir / "c_series.txt");
        EXPECT_EQ(flows(read_file(dir / "b_series.txt"), 1, 120), flows(c_series, 121, 240));
        EXPECT_NE(flows(c_series, 121, 121), flows(c_series, 240, 240));
      }
      for (const std::string& suffix : end_files(project))
        EXPECT_EQ(read_file(dir / ("b" + suffix)), read_file(dir / ("c" + suffix))) << suffix;
      // B's books open with the water A left on its way to the aquifer.
      const std::string b_summary = read_file(dir / "b_summary.txt");
      EXPECT_NEAR(figure(b_summary, "Overall mass balance error ="), 0.0, 1e-6) << b_summary;
      // And with the aquifer's closing volume, and B's is C's.
      if (row.gw_step_s > 0) {
        EXPECT_EQ(figure(b_summary, "GW volume start ="), figure(read_file(dir / "a_summary.txt"), "GW volume end ="));
        EXPECT_EQ(figure(b_summary, "GW volume end ="), figure(read_file(dir / "c_summary.txt"), "GW volume end ="));
      }
      const auto carried = [&](const char* run) {
        const std::string text = read_file(dir / (std::string(run) + ".sm.sst"));
        const size_t at = text.find("\nswe\n");
        return at == std::string::npos ? std::string() : text.substr(at);
      };
      EXPECT_NE(read_file(dir / "c.sm.sst").find(std::string("state\n") + row.processes + " LONG_TERM\n"), std::string::npos);
      ASSERT_FALSE(carried("c").empty());
      // The second half changed what is carried: the check is not one of a
      // state that stood still.
      EXPECT_NE(carried("a"), carried("c"));
      // A companion that ends before the ground temperature (the layout of
      // an earlier version) holds less than its layout: B is refused,
      // naming the file and where it ends, and leaves B's outputs as they
      // were (before, B started the ground at the air temperature).
      if (row.gw_step_s == 0 && *row.cards == '\0' && threads == 1) {
        std::string old_sst = read_file(dir / "a.sm.sst");
        const size_t at = old_sst.find("\nground_temp\n");
        ASSERT_NE(at, std::string::npos);
        write_file(dir / "a.sm.sst", old_sst.substr(0, at + 1));
        const std::string b_outlet = read_file(dir / "b_outlet.txt");
        const run_result r = run_program(kavro_binary(), {"b.prj"}, dir.path());
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find("a.sm.sst, line"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("the file ends early"), std::string::npos) << r.out;
        EXPECT_EQ(read_file(dir / "b_outlet.txt"), b_outlet);
      }
    }
}

// A cut off the step grid: at TIMESTEP 45 s, A's 20 min end at 9:20:15. B,
// given START_TIME 9 20, starts there on A's grid and says so in its
// summary; the 5 min of rain of its cards and its 40 min count from 9:20, so
// that A and B rain C's 500 m3 and B ends where C does (before: B started at
// 9:20 with the carried clocks dropped, all its rows 15 s off, and A and B
// rained 505 m3). A START_TIME further from 9:20:15 is refused before the
// run, naming START_TIME, the end and the file, and B writes nothing.
TEST(ContinuationRun, ARunCutOffTheStepGridStartsWhereTheFirstEnded) {
  scratch_dir dir;
  set_up(dir, green_ampt_row, "ade", 2);
  for (const char* run : {"a", "b", "c"}) {
    std::string text = with_card(read_file(dir / (std::string(run) + ".prj")), "TIMESTEP", "45");
    if (std::string(run) == "a") text = with_card(text, "TOT_TIME", "20");
    if (std::string(run) == "b") {
      text = with_card(with_card(without_card(text, "PRECIP_FILE"), "TOT_TIME", "40"), "START_TIME", "9 20");
      text += "RAIN_INTENSITY 50\nRAIN_DURATION 5\n";
    }
    write_file(dir / (std::string(run) + ".prj"), text);
  }
  run_straight_and_cut(dir);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string a_summary = read_file(dir / "a_summary.txt");
  const std::string b_summary = read_file(dir / "b_summary.txt");
  EXPECT_NE(b_summary.find("the run starts at 9:20:15, where the run that wrote a.hot.clk ended, not at its "
                           "START_TIME 9:20:00"),
            std::string::npos)
      << b_summary;
  EXPECT_NEAR(figure(a_summary, "Total amount of precip=") + figure(b_summary, "Total amount of precip="),
              figure(read_file(dir / "c_summary.txt"), "Total amount of precip="), 1e-9);
  const std::string c_outlet = read_file(dir / "c_outlet.txt");
  ASSERT_EQ(lines_of(c_outlet).size(), 80u);
  ASSERT_EQ(lines_of(read_file(dir / "a_outlet.txt")).size(), 27u);
  ASSERT_EQ(lines_of(read_file(dir / "b_outlet.txt")).size(), 53u);
  EXPECT_EQ(flows(read_file(dir / "b_outlet.txt"), 1, 53), flows(c_outlet, 28, 80));
  for (const std::string& suffix : end_files(green_ampt_row))
    EXPECT_EQ(read_file(dir / ("b" + suffix)), read_file(dir / ("c" + suffix))) << suffix;
  for (const char* written : {"b.hot", "b.dht", "b.sm", "b_outlet.txt", "b_summary.txt"}) fs::remove(dir / written);
  write_file(dir / "b.prj", with_card(read_file(dir / "b.prj"), "START_TIME", "9 25"));
  const run_result r = run_program(kavro_binary(), {"b.prj"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("START_TIME 9:25:00 lies more than one TIMESTEP from 9:20:15, where the run that wrote "
                       "a.hot.clk ended"),
            std::string::npos)
      << r.out;
  for (const char* written : {"b.hot", "b.dht", "b.sm", "b_outlet.txt"}) EXPECT_FALSE(fs::exists(dir / written));
}

// An event run under a precipitation file starts at the first line of the
// file's first event, whatever its START_TIME, and its rain periods keep the
// times of the file's lines. C and A run under a gauge of 50 mm/h from 9:00
// to 9:25; B continues A at 9:20 under a gauge of C's last 5 min, with
// START_DATE and no START_TIME, and ends with C's rows and end files (before:
// its card start 0:00 was weighed against A's end and the run refused). At
// TIMESTEP 45 A ends at 9:20:15: B starts there, a fraction of a step after
// its gauge's first line, its first rain period running from 9:20:15, and
// again ends as C. B under the storm's own gauge, whose first line is 9:00,
// is refused before the run, naming the file, its start and A's end, and
// writes nothing (before: it ran from 9:00 over A's water and rained the
// storm a second time, with exit 0); so is a gauge that starts after A's
// end, which would skip time.
TEST(ContinuationRun, ARunUnderAGaugeStartsAtItsFirstLineOnlyWhereTheFirstEnded) {
  // 50 mm/h as 5-min depths from 9:00 + first_minute to 9:25.
  const auto gauge = [](const std::string& name, int first_minute) {
    std::string lines;
    int count = 2;
    for (int minute = first_minute; minute < 25; minute += 5, ++count)
      lines += "GAGES 2010 7 1 9 " + std::to_string(minute) + " 4.1666667\n";
    return "EVENT \"" + name + "\"\nNRGAG 1\nNRPDS " + std::to_string(count) + "\nCOORD 50.0 120.0\n" + lines +
           "GAGES 2010 7 1 9 25 0.0\nGAGES 2010 7 1 10 30 0.0\n";
  };
  const auto set_up_runs = [&](const scratch_dir& dir, const std::string& step) {
    set_up(dir, green_ampt_row, "ade", 2);
    write_file(dir / "rest.dat", gauge("rest", 20));
    write_file(dir / "storm.dat", gauge("storm", 0));
    write_file(dir / "late.dat", gauge("late", 21));
    for (const char* run : {"a", "b", "c"}) {
      std::string text = with_card(read_file(dir / (std::string(run) + ".prj")), "TIMESTEP", step);
      if (std::string(run) != "b")
        text = with_card(without_card(without_card(text, "RAIN_INTENSITY"), "RAIN_DURATION"), "PRECIP_FILE",
                         "storm.dat");
      if (std::string(run) == "a") text = with_card(text, "TOT_TIME", "20");
      if (std::string(run) == "b")
        text = with_card(with_card(without_card(text, "START_TIME"), "TOT_TIME", "40"), "PRECIP_FILE", "rest.dat");
      write_file(dir / (std::string(run) + ".prj"), text);
    }
  };
  struct continued_case {
    const char* step;
    size_t c_rows, a_rows;
    const char* start_line;  // the summary line of a start moved onto A's grid, or ""
  };
  for (const continued_case& cc :
       {continued_case{"5", 60, 20, ""},
        continued_case{"45", 80, 27,
                       "the run starts at 9:20:15, where the run that wrote a.hot.clk ended, not at the first "
                       "line of its precipitation file 9:20:00"}}) {
    SCOPED_TRACE(std::string("TIMESTEP ") + cc.step);
    scratch_dir dir;
    set_up_runs(dir, cc.step);
    run_straight_and_cut(dir);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string c_outlet = read_file(dir / "c_outlet.txt");
    ASSERT_EQ(lines_of(c_outlet).size(), cc.c_rows);
    ASSERT_EQ(lines_of(read_file(dir / "a_outlet.txt")).size(), cc.a_rows);
    const std::string b_outlet = read_file(dir / "b_outlet.txt");
    EXPECT_EQ(flows(b_outlet, 1, cc.c_rows - cc.a_rows), flows(c_outlet, cc.a_rows + 1, cc.c_rows));
    EXPECT_NE(flows(c_outlet, cc.a_rows + 1, cc.a_rows + 1), flows(c_outlet, cc.c_rows, cc.c_rows));
    for (const std::string& suffix : end_files(green_ampt_row))
      EXPECT_EQ(read_file(dir / ("b" + suffix)), read_file(dir / ("c" + suffix))) << suffix;
    if (*cc.start_line) {
      EXPECT_NE(read_file(dir / "b_summary.txt").find(cc.start_line), std::string::npos);
    }
  }
  struct refused_case {
    const char* step;
    const char* gauge;
    const char* message;
  };
  for (const refused_case& rc :
       {refused_case{"5", "storm.dat",
                     "the run starts at 7/1/2010 9:00:00, the first line of the first event of its precipitation "
                     "file storm.dat, before 7/1/2010 9:20:00, where the run that wrote a.hot.clk ended"},
        refused_case{"45", "late.dat",
                     "the run starts at 7/1/2010 9:21:00, the first line of the first event of its precipitation "
                     "file late.dat, after 7/1/2010 9:20:15, where the run that wrote a.hot.clk ended"}}) {
    SCOPED_TRACE(std::string(rc.gauge) + " at TIMESTEP " + rc.step);
    scratch_dir dir;
    set_up_runs(dir, rc.step);
    write_file(dir / "b.prj", with_card(read_file(dir / "b.prj"), "PRECIP_FILE", rc.gauge));
    run_must_succeed(dir, {"a.prj"});
    if (::testing::Test::HasFatalFailure()) return;
    const run_result r = run_program(kavro_binary(), {"b.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(rc.message), std::string::npos) << r.out;
    for (const char* written : {"b.hot", "b.dht", "b.sm", "b_outlet.txt", "b_summary.txt"})
      EXPECT_FALSE(fs::exists(dir / written)) << written;
  }
}

// Projects of their own cut in two, each continuing byte for byte: C
// straight, A to the cut, B from A's hotstarts.
// - A run without channels keeps its pipes' state beside the overland
//   hotstart (name.hot.pst): the 1 x 3 sewer under 90 mm/h cut at 30 of 60
//   min in the rain, and the 1 x 3 drains emptying a standing pond cut at
//   10 of 20 min under a dry gauge, B's books opening with the water A's
//   pipes hold. Before, such a run had no place for its pipes' state: B
//   started them empty without a word (the sewer's outlet rows after the
//   cut all differed) and its books left the water out.
// - Richards columns over an aquifer, the cells holding a light rain back
//   (RETENTION 5), cut at 30 of 60 min in the rain: the columns' surface
//   nodes go into the soil companion (before, B's started as set up, and
//   its moisture and heads differed from C's from the fifth digit).
TEST(ContinuationRun, ProjectsOfTheirOwnContinueByteForByte) {
  struct own_case {
    const char* fixture;
    int total, cut;  // minutes
    const char* b_cards;
    std::vector<std::string> end_files;
  };
  const std::vector<own_case> cases{
      {"pipe_runs/sewer", 60, 30, "START_TIME 9 30\nRAIN_INTENSITY 90\nRAIN_DURATION 210\n",
       {".hot", ".hot.ovs", ".hot.clk", ".hot.pst"}},
      {"pipe_runs/drain", 20, 10, "PRECIP_FILE late.dat\n", {".hot", ".hot.ovs", ".hot.clk", ".hot.pst"}},
      // The same with the channel hotstart cards a run of channels would
      // give: its pipes' state stays beside the overland hotstart, and B
      // looks for no channel companion (before: "Warning: no CHANNEL state
      // beside the hotstart (a.chs): it starts as in a fresh run").
      {"pipe_runs/drain", 20, 10, "PRECIP_FILE late.dat\nREAD_CHAN_HOTSTART a\n",
       {".hot", ".hot.ovs", ".hot.clk", ".hot.pst"}},
      {"richards_pond", 60, 30,
       "START_TIME 6 30\nRAIN_INTENSITY 10\nRAIN_DURATION 30\nREAD_SM_HOTSTART a.sm\nWATER_TABLE a.gwh\n",
       {".hot", ".hot.ovs", ".hot.clk", ".sm", ".sm.sst", ".gwh", ".gwh.gws"}},
  };
  for (const own_case& oc : cases) {
    SCOPED_TRACE(oc.fixture);
    scratch_dir dir;
    for (const auto& e : fs::directory_iterator(data_dir() / oc.fixture))
      fs::copy_file(e.path(), dir / e.path().filename().string());
    write_file(dir / "late.dat",
               "EVENT \"no rain\"\nNRGAG 1\nNRPDS 2\nCOORD 45.0 15.0\nRATES 2010 7 1 9 10 0\n"
               "RATES 2010 7 1 10 00 0\n");
    const bool soil = std::string(oc.fixture) == "richards_pond";
    std::string base = without_card(without_card(read_file(dir / "p.prj"), "SUMMARY"), "OUTLET_HYDRO");
    base = without_card(base, "TOT_TIME");
    const auto writes = [&](const std::string& name) {
      return "SUMMARY " + name + "_summary.txt\nOUTLET_HYDRO " + name + "_outlet.txt\nWRITE_OV_HOTSTART " + name +
             ".hot\n" + (soil ? "WRITE_SM_HOTSTART " + name + ".sm\nWRITE_GW_HOTSTART " + name + ".gwh\n" : "") +
             (std::string(oc.b_cards).find("READ_CHAN_HOTSTART") != std::string::npos
                  ? "WRITE_CHAN_HOTSTART " + name + "\n"
                  : "");
    };
    write_file(dir / "c.prj", base + "TOT_TIME " + std::to_string(oc.total) + "\n" + writes("c"));
    write_file(dir / "a.prj", base + "TOT_TIME " + std::to_string(oc.cut) + "\n" + writes("a"));
    std::string b = base;
    for (const char* card : {"OV_INIT_DEPTH", "PRECIP_FILE", "START_TIME", "RAIN_INTENSITY", "RAIN_DURATION",
                             "WATER_TABLE"})
      if (std::string(oc.b_cards).find(card) != std::string::npos || std::string(card) == "OV_INIT_DEPTH")
        b = without_card(b, card);
    write_file(dir / "b.prj", b + oc.b_cards + "TOT_TIME " + std::to_string(oc.total - oc.cut) +
                                  "\nOV_INIT_DEPTH a.hot\n" + writes("b"));
    run_straight_and_cut(dir);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string c_outlet = read_file(dir / "c_outlet.txt");
    const size_t c_rows = lines_of(c_outlet).size(), a_rows = lines_of(read_file(dir / "a_outlet.txt")).size();
    ASSERT_GT(c_rows, a_rows);
    EXPECT_EQ(flows(read_file(dir / "b_outlet.txt"), 1, c_rows - a_rows), flows(c_outlet, a_rows + 1, c_rows));
    for (const std::string& suffix : oc.end_files)
      EXPECT_EQ(read_file(dir / ("b" + suffix)), read_file(dir / ("c" + suffix))) << suffix;
    const std::string a_summary = read_file(dir / "a_summary.txt");
    const std::string b_summary = read_file(dir / "b_summary.txt");
    EXPECT_EQ(b_summary.find("state beside the hotstart"), std::string::npos) << b_summary;
    if (std::string(oc.fixture) == "pipe_runs/sewer") {
      EXPECT_GT(figure(a_summary, "Final volume in drains="), 0.1) << a_summary;
      EXPECT_EQ(figure(b_summary, "Initial volume in drains="), figure(a_summary, "Final volume in drains="));
    }
    EXPECT_NEAR(figure(b_summary, "Overall mass balance error ="), 0.0, 1e-6) << b_summary;
  }
}

// The README's lake, cut after its rain (at 30 min) under each overland
// scheme and in it (at 20 min, B raining the last 10 min from cards of its
// own): B's lake starts with A's water over A's cells, with the channel
// nodes and the weir as A left them (name.lak), and B's outlet and lake
// rows and end files are C's (before: B started the lake from INITWSE,
// "Initial volume in perennial lakes 60.00" where A ended with 123.62 m3,
// and its outlet rows were all 0). So with the soil under the lake's
// valley, plain Green-Ampt or with redistribution, and with a rain tracer
// of 5 kg per m3 that the lake gathers. The rain ends at the cut: B's dry
// gauge brings no rain, so the tracer's rain-load clock stands where the
// straight run's rain left it (before, it ran on through the gauge's zero
// rain, and B's clock lines in name.tst read 10 and 0 s from the end where
// C's read -1790 and -1800, no mass moving).
// One test per process and overland scheme (the soil and the tracer under
// ade and ade-pc only), so that they run side by side;
// C runs once for both cuts.
struct lake_row {
  const char* label;
  const char* cards;
  bool soil;                         // the soil maps and the soil hotstart
  std::vector<int> cuts;             // minutes, under every scheme
  std::vector<int> ade_cuts;         // further cuts under the default scheme only
  std::vector<const char*> schemes;  // the overland schemes it runs under
  // An aquifer 0.5 m below the ground, the lake's six cells seeping into it
  // through a bed of 10 cm (MLAKE), the outlet's right cell held; its heads
  // are written by WRITE_GW_HOTSTART and read by WATER_TABLE.
  bool aquifer = false;
  // The channel link above the lake erodible, its bed following the sand
  // (ADJUST_CHANNEL_BED) and free to sink 5 cm.
  bool erodible = false;
};

const lake_row lake_rows[] = {
    {"no soil", "", false, {30}, {20}, {"ade", "explicit", "ade-pc"}},
    {"GREEN_AMPT", "GREEN_AMPT\n", true, {30}, {20}, {"ade", "ade-pc"}},
    {"INF_REDIST", redist_cards, true, {30}, {20}, {"ade", "ade-pc"}},
    {"a tracer", "GREEN_AMPT\nMAPPING_TABLE tracer.cmt\nOV_CON_TRANS\nCHAN_CON_TRANS\n", true, {30, 20}, {},
     {"ade", "ade-pc"}},
    // What the lake paid into the ground since the aquifer's last step
    // reaches the continued run's aquifer (before, it was lost: B's heads
    // ended up to 5.3e-5 m below C's).
    {"INF_REDIST over an aquifer",
     "INF_REDIST\nPORE_INDEX pi.asc\nRESIDUAL_SAT rs.asc\nGW_SIMULATION\nAQUIFER_BOTTOM lake_bot.asc\n"
     "GW_BOUNDFILE lake_bnd.asc\nGW_UNIF_HYCOND 36\nGW_UNIF_POROSITY 0.3\nAQUIFER_DELTA_Z 0.5\nGW_TIMESTEP 60\n",
     true,
     {30},
     {},
     {"ade"},
     true},
    // Two size classes eroding into the lake's channel, whose bed moves at
    // the event's end: the lake's nodes go into name.lak with the water the
    // channel held before that update, as the channel hotstart's do.
    {"an erodible channel into the lake",
     "GREEN_AMPT\nMAPPING_TABLE sed2.cmt\nSOIL_EROSION 1\nSAND_SIZE 0.0625\nOUTLET_SED_FLUX sed.otl\nADJUST_CHANNEL_BED\n",
     true,
     {30},
     {},
     {"ade"},
     false,
     true},
};

using lake_case = std::tuple<size_t, const char*>;

// Each row under each of its schemes.
std::vector<lake_case> lake_cases() {
  std::vector<lake_case> out;
  for (size_t row = 0; row < std::size(lake_rows); ++row)
    for (const char* scheme : lake_rows[row].schemes) out.emplace_back(row, scheme);
  return out;
}

class ChannelLake : public testing::TestWithParam<lake_case> {};

TEST_P(ChannelLake, ContinuesExactlyWithItsWeir) {
  const lake_row& row = lake_rows[std::get<0>(GetParam())];
  const std::string overtype = std::get<1>(GetParam());
  // Under the sanitizers each row runs under its first scheme, cut once: the
  // lake's carried state is the same under every overland scheme, and the
  // explicit and ADE-PC cuts of the same weir run in the plain build.
  if (sanitized_build && overtype != row.schemes.front())
    GTEST_SKIP() << "this row's cards run under " << row.schemes.front() << " in the sanitized build";
  scratch_dir dir;
  for (const auto& e : fs::directory_iterator(data_dir() / "continuation_lake"))
    fs::copy_file(e.path(), dir / e.path().filename().string());
  fs::copy_file(data_dir() / "continuation" / "tracer.cmt", dir / "tracer.cmt");
  fs::copy_file(data_dir() / "sediment_runs" / "sed2.cmt", dir / "sed2.cmt");
  // Uniform maps of the lake's 3 x 5 grid: the soil, the tracer's cells and
  // the soil of the eroding classes.
  const std::string elevation = read_file(dir / "elevation.asc");
  size_t header_end = 0;
  for (int line = 0; line < 6; ++line) header_end = elevation.find('\n', header_end) + 1;
  for (const auto& [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
           {"k.asc", "0.2"}, {"cap.asc", "5.0"}, {"por.asc", "0.45"}, {"moi.asc", "0.2"},
           {"pi.asc", "0.25"}, {"rs.asc", "0.05"}, {"cells.idx", "1"}, {"soil.idx", "1"}}) {
    std::string map = elevation.substr(0, header_end);
    for (int r = 0; r < 3; ++r) map += std::string(value) + " " + value + " " + value + " " + value + " " + value + "\n";
    write_file(dir / name, map);
  }
  const std::string base =
      read_file(dir / "p.prj") + "OVERTYPE " + overtype + "\n" + row.cards + (row.soil ? soil_maps : "");
  if (row.aquifer) {
    std::string chan = read_file(dir / "chan.txt");
    chan.replace(chan.find("INITWSE 100.3\n"), 14, "INITWSE 100.3\nMLAKE 10\n");
    write_file(dir / "chan.txt", chan);
  }
  if (row.erodible) {
    std::string chan = read_file(dir / "chan.txt");
    chan.replace(chan.find("TRAPEZOID"), 9, "TRAP_ERODE");
    chan.replace(chan.find("SIDE_SLOPE 1"), 12, "SIDE_SLOPE 1\nMAX_EROSION 0.05");
    write_file(dir / "chan.txt", chan);
  }
  const auto project = [&](const std::string& name, const std::string& cards) {
    const std::string heads = row.aquifer ? "WRITE_GW_HOTSTART " + name + ".gwh\nWATER_TABLE " +
                                                (name == "b" ? "a.gwh" : "lake_wt.asc") + "\n"
                                          : "";
    write_file(dir / (name + ".prj"), base + cards + "SUMMARY " + name + "_summary.txt\nOUTLET_HYDRO " + name +
                                          "_outlet.txt\nLAKE_OUTPUT " + name + "_lake.out\nWRITE_OV_HOTSTART " +
                                          name + ".hot\nWRITE_CHAN_HOTSTART " + name + "\n" +
                                          (row.soil ? "WRITE_SM_HOTSTART " + name + ".sm\n" : "") + heads);
  };
  std::vector<std::string> end_suffixes{".hot", ".hot.ovs", ".hot.clk", ".dht", ".qht", ".lak"};
  if (row.soil) end_suffixes.insert(end_suffixes.end(), {".sm", ".sm.sst"});
  if (row.soil && std::string(row.cards).find("GREEN_AMPT") != std::string::npos) end_suffixes.push_back(".sm.gaf");
  if (std::string(row.cards).find("OV_CON_TRANS") != std::string::npos || row.erodible) end_suffixes.push_back(".hot.tst");
  if (row.aquifer) end_suffixes.insert(end_suffixes.end(), {".gwh", ".gwh.gws"});
  project("c", "TOT_TIME 60\nSTART_TIME 0 0\nRAIN_INTENSITY 150\nRAIN_DURATION 30\nREAD_CHAN_HOTSTART chan\n");
  run_must_succeed(dir, {"c.prj"});
  if (::testing::Test::HasFatalFailure()) return;
  const std::string c_outlet = read_file(dir / "c_outlet.txt");
  std::vector<int> cuts = row.cuts;
  if (overtype == "ade" && !sanitized_build) cuts.insert(cuts.end(), row.ade_cuts.begin(), row.ade_cuts.end());
  for (const int minutes : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(minutes) + " min");
    const std::string m = std::to_string(minutes);
    // After the rain B reads a dry gauge; in it, it rains the rest itself.
    const std::string b_rain = minutes >= 30 ? "PRECIP_FILE dry.gag\n"
                                             : "RAIN_INTENSITY 150\nRAIN_DURATION " + std::to_string(30 - minutes) + "\n";
    project("a", "TOT_TIME " + m + "\nSTART_TIME 0 0\nRAIN_INTENSITY 150\nRAIN_DURATION 30\nREAD_CHAN_HOTSTART chan\n");
    project("b", "TOT_TIME " + std::to_string(60 - minutes) + "\nSTART_TIME 0 " + m + "\n" + b_rain +
                     "OV_INIT_DEPTH a.hot\nREAD_CHAN_HOTSTART a\n" + (row.soil ? "READ_SM_HOTSTART a.sm\n" : ""));
    for (const char* run : {"a.prj", "b.prj"}) {
      run_must_succeed(dir, {run});
      if (::testing::Test::HasFatalFailure()) return;
    }
    const size_t cut_row = static_cast<size_t>(minutes);
    EXPECT_EQ(flows(read_file(dir / "b_outlet.txt"), 1, 60 - cut_row), flows(c_outlet, cut_row + 1, 60));
    EXPECT_NE(flows(c_outlet, cut_row + 1, cut_row + 1), flows(c_outlet, 60, 60));
    EXPECT_EQ(flows(read_file(dir / "b_lake.out"), 1, 60 - cut_row),
              flows(read_file(dir / "c_lake.out"), cut_row + 1, 60));
    for (const std::string& suffix : end_suffixes)
      EXPECT_EQ(read_file(dir / ("b" + suffix)), read_file(dir / ("c" + suffix))) << suffix;
    // A's stop at its run time ends no event by the flow rules of a
    // long-term run: its lakes' companion leaves the next block's close as
    // it is (before, A's own end marked the event ended, and a B whose
    // runoff completed carried that mark to its end, where C, ended by its
    // completed runoff, wrote event_ended 0).
    const std::string a_lakes = read_file(dir / "a.lak");
    EXPECT_NE(a_lakes.find("\nevent_ended\n0\n"), std::string::npos) << a_lakes;
    const std::string a_summary = read_file(dir / "a_summary.txt");
    const std::string b_summary = read_file(dir / "b_summary.txt");
    EXPECT_GT(figure(a_summary, "Final volume in perennial lakes"), 100.0) << a_summary;
    EXPECT_EQ(figure(b_summary, "Initial volume in perennial lakes"),
              figure(a_summary, "Final volume in perennial lakes"));
    EXPECT_NEAR(figure(b_summary, "Perennial lake mass bal error m^3="), 0.0, 0.005) << b_summary;
    EXPECT_NEAR(figure(b_summary, "Overall mass balance error ="), 0.0, 1e-6) << b_summary;
    if (row.soil) {
      EXPECT_GT(figure(b_summary, "Total amount of infiltration="), 0.0) << b_summary;
    }
    // The sediment books of the run close in B as in C: the lakes' run
    // totals (what the channels and the land gave the lakes and took back,
    // and what settled onto their cells) go on from A's (before, B's opened
    // at 0, and its channel wash load read up to 12.9 % on a drawn valley).
    if (row.erodible) {
      const std::vector<double> errors = sediment_balance_errors(b_summary);
      for (double e : errors) EXPECT_LT(std::fabs(e), 1e-4) << b_summary;
      EXPECT_GE(errors.size(), 4u) << b_summary;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ContinuationRun, ChannelLake, testing::ValuesIn(lake_cases()),
                         [](const testing::TestParamInfo<ChannelLake::ParamType>& info) {
                           std::string name = "row" + std::to_string(std::get<0>(info.param)) + "_" +
                                              std::get<1>(info.param);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// A valley of 96 x 96 cells of 10 m (9,216 active): a plane sloping 0.5 %
// toward a one-link channel down the last column, 0.1 % toward the bottom
// row, whose link ends in a lake over a pond of four cells beside it, drained
// by a broad-crested weir at the outlet. The soil redistributes, erodes two
// classes and holds a tracer that rides on them. 50 mm/h falls for 15 min;
// C runs 40 min, A the first 20 (the lake holds 107 m3 and fills on), B the
// last 20 under a dry gauge. B's outlet, lake, sediment and tracer rows and
// every end file are C's, C running on the other thread count than A and B:
// the cut continues exactly and 1 and 4 threads give the same bits. One
// test per thread count, so that they run side by side; each runs on both
// thread counts, so the sanitized build runs the second alone.
class LargeValley : public testing::TestWithParam<int> {};

TEST_P(LargeValley, ContinuesExactlyOnAnyThreadCount) {
  const int threads = GetParam();
  if (sanitized_build)
    GTEST_SKIP() << "three runs of 9,216 cells, as every whole run above 8,192 cells: ChannelLake and "
                    "EveryProcess continue smaller projects under the sanitizers, make test runs this one";
  const int straight_threads = threads == 1 ? 4 : 1;
  scratch_dir dir;
  write_valley(dir);
  const std::string base =
      "KAVROPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elevation.asc\nROWS 96\nCOLS 96\nGRIDSIZE 10.0\n"
      "TIMESTEP 10\nSTART_DATE 2010 7 1\nOUTROW 96\nOUTCOL 96\nOUTSLOPE 0.001\nMANNING_N 0.05\nHYD_FREQ 1\n"
      "CHAN_EXPLIC\nCHANNEL_INPUT chan.txt\nSTREAM_CELL chan.gst\n" +
      std::string(redist_cards) + soil_maps +
      "MAPPING_TABLE attached.cmt\nSOIL_EROSION 1\nSAND_SIZE 0.0625\nOV_CON_TRANS\nSOIL_CON_TRANS\n"
      "SEDIMENT_CONTAM\nCHAN_CON_TRANS\nMIXING_LAYER_DEPTH 0.01\nIN_HYD_LOCATION outlet.loc\nOVERTYPE ade\n";
  const auto project = [&](const std::string& name, int run_threads, const std::string& cards) {
    write_file(dir / (name + ".prj"),
               base + cards + "NUM_THREADS " + std::to_string(run_threads) + "\nSUMMARY " + name +
                   "_summary.txt\nOUTLET_HYDRO " + name + "_outlet.txt\nOUT_HYD_LOCATION " + name +
                   "_hyd.out\nOUTLET_SED_FLUX " + name + "_sed.otl\nOUT_CON_LOCATION " + name +
                   "_con.txt\nLAKE_OUTPUT " + name + "_lake.out\nWRITE_OV_HOTSTART " + name +
                   ".hot\nWRITE_CHAN_HOTSTART " + name + "\nWRITE_SM_HOTSTART " + name + ".sm\n");
  };
  const std::string rain = "START_TIME 9 0\nRAIN_INTENSITY 50\nRAIN_DURATION 15\n";
  project("c", straight_threads, "TOT_TIME 40\n" + rain);
  project("a", threads, "TOT_TIME 20\n" + rain);
  project("b", threads,
          "TOT_TIME 20\nSTART_TIME 9 20\nPRECIP_FILE dry.gag\nOV_INIT_DEPTH a.hot\nREAD_CHAN_HOTSTART a\n"
          "READ_SM_HOTSTART a.sm\n");
  run_straight_and_cut(dir);
  if (::testing::Test::HasFatalFailure()) return;
  for (const char* series : {"_outlet.txt", "_lake.out", "_sed.otl", "_con.txt"}) {
    const std::string c = read_file(dir / ("c" + std::string(series)));
    ASSERT_EQ(lines_of(c).size(), 40u) << series;
    EXPECT_EQ(flows(read_file(dir / ("b" + std::string(series))), 1, 20), flows(c, 21, 40)) << series;
    EXPECT_NE(flows(c, 21, 21), flows(c, 40, 40)) << series;
  }
  for (const char* suffix : {".hot", ".hot.ovs", ".hot.clk", ".hot.tst", ".dht", ".qht", ".lak", ".sm", ".sm.sst"})
    EXPECT_EQ(read_file(dir / ("b" + std::string(suffix))), read_file(dir / ("c" + std::string(suffix)))) << suffix;
  const std::string a_summary = read_file(dir / "a_summary.txt");
  const std::string b_summary = read_file(dir / "b_summary.txt");
  EXPECT_GT(figure(a_summary, "Final volume in perennial lakes"), 100.0) << a_summary;
  EXPECT_EQ(figure(b_summary, "Initial volume in perennial lakes"),
            figure(a_summary, "Final volume in perennial lakes"));
  EXPECT_NEAR(figure(b_summary, "Overall mass balance error ="), 0.0, 1e-6) << b_summary;
}

INSTANTIATE_TEST_SUITE_P(ContinuationRun, LargeValley, testing::Values(1, 4));

// Hotstarts that do not belong to the run that reads them, or hold values
// outside what the maps and cards that set them allow: B stops before its
// time loop with exit 1, naming the file, the line and what was expected,
// and writes nothing; A's outputs stay as A left them. Plain Green-Ampt, and
// the redistribution over an aquifer for the aquifer's companion.
TEST(ContinuationRun, ForeignHotstartsAreRefusedNamingFileAndLine) {
  struct refusal {
    const char* label;
    const char* file;  // A's hotstart to change, or none
    std::function<std::string(const std::string&)> change;
    const char* cards;  // added to B
    std::string message;
    bool over_an_aquifer = false;  // A and B of the first row over an aquifer, else plain Green-Ampt
    // Run under the sanitizers too (the maps' sums are checked there in
    // process, by HotstartFiles).
    bool sanitized = true;
  };
  const auto lines_joined = [](std::vector<std::string> rows) {
    std::string out;
    for (const std::string& r : rows) out += r + "\n";
    return out;
  };
  // The first value on the line after keyword `key` of a companion (its
  // only one, or that of cell 1), replaced by `value`.
  const auto value_of = [](const std::string& key, const std::string& value) {
    return [key, value](const std::string& t) {
      const size_t at = t.find("\n" + key + "\n") + key.size() + 2;
      return t.substr(0, at) + value + t.substr(t.find_first_of(" \n", at));
    };
  };
  // The first value of a map (row 1, column 1), replaced by `value`.
  const auto first_cell = [](const std::string& value) {
    return [value](const std::string& t) {
      size_t at = 0;
      for (int header = 0; header < 6; ++header) at = t.find('\n', at) + 1;
      return t.substr(0, at) + value + t.substr(t.find(' ', at));
    };
  };
  // The first value of a map (row 1, column 1) moved by `move`: another
  // value within its range, so that only the file's sums can tell.
  const auto first_cell_moved = [](double (*move)(double)) {
    return [move](const std::string& t) {
      size_t at = 0;
      for (int header = 0; header < 6; ++header) at = t.find('\n', at) + 1;
      const size_t end = t.find(' ', at);
      std::string moved = std::to_string(move(std::stod(t.substr(at, end - at))));
      return t.substr(0, at) + moved + t.substr(end);
    };
  };
  // Line 1 of a channel hotstart, replaced by `line`.
  const auto first_line = [](const std::string& line) {
    return [line](const std::string& t) { return line + t.substr(t.find('\n')); };
  };
  const std::vector<refusal> cases{
      // Before: a decimal comma gave the node an area of 5.8e13 m2, a level
      // without its area the area as its level, exit 0.
      {"a decimal comma", "a.dht", first_line("1 1 99,58011108737806 0.147 "), "",
       "a.dht, line 1: a ',' in \"1 1 99,58011108737806 0.147 \""},
      {"a level lost", "a.dht", first_line("1 1 0.147 "), "",
       "a.dht, line 1: the water-surface elevation 0.14699999999999999 lies more than a channel depth below "
       "the bed "
       "of node 1 of link 1"},
      {"a word after the area", "a.dht", first_line("1 1 100.001 0.05 m2"), "",
       "a.dht, line 1: \"m2\" after the flow area, the last field of the line"},
      {"an area beyond ten bankfull areas", "a.dht", first_line("1 1 100.001 1e6 "), "",
       "a.dht, line 1: the flow area 1e+06 is outside 0 to"},
      {"a word after the discharge", "a.qht", first_line("1 1 0.01 0.02"), "",
       "a.qht, line 1: \"0.02\" after the discharge, the last field of the line"},
      // Before: infiltration never ran again (0.00 m3 against 32.10).
      {"an infiltration clock in the past", "a.hot.clk", [](const std::string& t) {
         // Both texts of the clock: its seconds and its days.
         const size_t at = t.find("\nnext_infil_time\n") + 17;
         return t.substr(0, at) + "-5 -5.787037037037037e-05" + t.substr(t.find('\n', at));
       },
       "",
       "a.hot.clk, line 21: next_infil_time is -5 s from the end of the run that wrote it"},
      // Before: the moisture ran and went into the next hotstart.
      {"a moisture below 0", "a.sm", first_cell("-1"), "",
       "the initial soil moisture -1 of cell 1 (row 1, column 1), from a.sm (READ_SM_HOTSTART), is outside 0 "
       "to "
       "the porosity"},
      {"a moisture beyond the porosity", "a.sm", first_cell("99999999999"), "",
       "the initial soil moisture 1e+11 of cell 1 (row 1, column 1), from a.sm (READ_SM_HOTSTART), is "
       "outside 0 "
       "to the porosity"},
      {"an infiltrated depth below 0", "a.sm.gaf", first_cell("-1"), "",
       "the infiltrated depth -1 m of cell 1 (row 1, column 1), from a.sm.gaf, is below 0"},
      // Before: taken, and the books gained 0.17 % of the water that entered.
      {"an infiltrated depth beyond any soil", "a.sm.gaf", first_cell("99999999999"), "",
       "the infiltrated depth 1e+11 m of cell 1 (row 1, column 1), from a.sm.gaf, is beyond 100 m"},
      // Intervals a run of this TIMESTEP never steps at (before: taken, and
      // infiltration stepped at 7 s on the 5 s grid).
      {"an infiltration interval not the run's", "a.hot.clk", value_of("infil_interval", "7"), "",
       "a.hot.clk, line 23: infil_interval is 7 (7 s), where this run steps at 5 s (TIMESTEP)"},
      {"an infiltration interval in days not the run's", "a.hot.clk",
       value_of("infil_interval_days", "0.0001"), "",
       "a.hot.clk, line 25: infil_interval_days is 0.0001 (8.6400000000000006 s), where this run steps at 5 "
       "s "
       "(TIMESTEP)"},
      // Before: "Overall mass balance error = -3261.449793 percent", exit 0.
      {"a moisture beyond 1 between the zone and the water table", "a.gwh.gws",
       value_of("gw_inf_redist_theta", "2147483648"), "",
       "a.gwh.gws, line 25: gw_inf_redist_theta of cell 1 is 2147483648, outside 0 to 1", true},
      {"an aquifer interval not the run's", "a.gwh.gws", value_of("gw_interval", "90"), "",
       "a.gwh.gws, line 37: gw_interval is 90 (90 s), where this run steps at 5 s (TIMESTEP) or 60 s "
       "(GW_TIMESTEP)",
       true},
      {"reversed", "a.dht",
       [&](const std::string& t) {
         std::vector<std::string> rows = lines_of(t);
         std::reverse(rows.begin(), rows.end());
         return lines_joined(rows);
       },
       "", "a.dht, line 1: node 12 of link 1 where node 1 of link 1 belongs"},
      {"another link", "a.dht", [](const std::string& t) { return "1 2" + t.substr(3); }, "",
       "a.dht, line 1: node 1 of link 2 where node 1 of link 1 belongs"},
      {"a line too many", "a.dht", [](const std::string& t) { return t + "13 1 100 0 \n"; }, "",
       "a.dht, line 13: a line after node 12 of link 1, the last node of the channel network"},
      {"a line short", "a.qht",
       [&](const std::string& t) {
         std::vector<std::string> rows = lines_of(t);
         rows.pop_back();
         return lines_joined(rows);
       },
       "", "a.qht, line 12: the file ends early at link 1 node 12: node 12 of link 1 belongs on this line"},
      // A map changed since its companion listed it, its value still one its
      // card allows (before: taken as the state of the cut).
      {"a moisture map changed since", "a.sm", first_cell_moved([](double v) { return v / 2 + 0.01; }), "",
       "is not the soil moisture map written with a.sm.sst (", false, false},
      {"an infiltrated depth changed since", "a.sm.gaf", first_cell_moved([](double v) { return v / 2 + 0.01; }),
       "", "is not the infiltrated depth map written with a.sm.sst (", false, false},
      {"a head map changed since", "a.gwh", first_cell_moved([](double v) { return v - 0.001; }), "",
       "is not the groundwater head map written with a.gwh.gws (", true, false},
      // Plain Green-Ampt writes its name.sst too, so that a run of another
      // method cannot take its soil for its own (before: it had none, and a
      // run of another method started its state fresh without a word).
      {"another infiltration method", nullptr, nullptr, redist_cards,
       "a.sm.sst, line 2: the state of GREEN_AMPT EVENT where this run's is INF_REDIST EVENT"},
      {"another scheme", nullptr, nullptr, "OVERTYPE explicit\n",
       "overland solver state file a.hot.ovs, line 1: the state of the ade overland scheme, where this run's "
       "OVERTYPE is explicit"},
  };
  const std::vector<process_row>& rows = process_rows();
  for (const bool aquifer : {false, true}) {
    const process_row& row = aquifer ? *std::find_if(rows.begin(), rows.end(),
                                                     [](const process_row& r) { return r.gw_step_s > 0; })
                                     : green_ampt_row;
    SCOPED_TRACE(row.label);
    scratch_dir dir;
    set_up(dir, row, "ade", 2);
    run_must_succeed(dir, {"a.prj"});
    std::vector<std::pair<std::string, std::string>> a_outputs;
    for (const std::string& suffix : end_files(row))
      a_outputs.emplace_back("a" + suffix, read_file(dir / ("a" + suffix)));
    a_outputs.emplace_back("a_outlet.txt", read_file(dir / "a_outlet.txt"));
    const std::string b_project = read_file(dir / "b.prj");
    for (const refusal& c : cases) {
      if (c.over_an_aquifer != aquifer || (sanitized_build && !c.sanitized)) continue;
      SCOPED_TRACE(c.label);
      std::string kept;
      if (c.file) {
        kept = read_file(dir / c.file);
        write_file(dir / c.file, c.change(kept));
      }
      write_file(dir / "b.prj", b_project + c.cards);
      const run_result r = run_program(kavro_binary(), {"b.prj"}, dir.path());
      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("simulation duration"), std::string::npos) << r.out;
      for (const char* written : {"b.hot", "b.dht", "b.sm", "b.gwh", "b_outlet.txt"})
        EXPECT_FALSE(fs::exists(dir / written));
      if (c.file) write_file(dir / c.file, kept);
      // A's outputs are as A left them.
      for (const auto& [name, text] : a_outputs) EXPECT_EQ(read_file(dir / name), text) << name;
    }
  }
}

// The position in a channel point-source file that a continued run takes
// from A's step clocks must be one its own file reaches: a count of changes
// beyond the file's, a file whose lines stand elsewhere at that change, or
// one that ends before it stops B before its time loop, exit 1, naming the
// file and what is wrong, and B writes nothing; A's outputs stay as A left
// them.
TEST(ContinuationRun, APointSourcePositionTheFileCannotReachIsRefused) {
  const process_row* row = row_labelled("a channel point source");
  ASSERT_NE(row, nullptr);
  scratch_dir dir;
  set_up(dir, *row, "ade", 2);
  run_must_succeed(dir, {"a.prj"});
  if (::testing::Test::HasFatalFailure()) return;
  const std::string clocks = read_file(dir / "a.hot.clk");
  const std::string points = read_file(dir / "points.txt");
  const std::string outlet = read_file(dir / "a_outlet.txt");
  const size_t count_at = clocks.find("\nchan_point_changes_read\n");
  ASSERT_NE(count_at, std::string::npos) << clocks;
  const int count_line = static_cast<int>(std::count(clocks.begin(), clocks.begin() + count_at, '\n')) + 3;
  struct refusal {
    const char* label;
    std::string clocks, points, message;
  };
  const std::vector<refusal> cases{
      {"more changes than the file holds",
       clocks.substr(0, count_at) + "\nchan_point_changes_read\n3" + clocks.substr(clocks.find('\n', count_at + 25)),
       points,
       "a.hot.clk, line " + std::to_string(count_line) + ": chan_point_changes_read is 3, outside 0 to 2"},
      {"the first change's values on two lines", clocks,
       "NUMPT 1\nPOINT 3 1 0.02 0.0\nNRPDS 2\nINPUT 2010 7 1 9 10\n0.05\n200.0\nINPUT 2010 7 1 9 45\n0.01 50.0\n",
       "Error: the channel point source file points.txt, read on to its change 1, stands at line 7 with its next "
       "change at 2010 7 1 9 45, where the run that wrote a.hot.clk stood at line 6 with its next change at 2010 7 "
       "1 9 45: it is not the file that run read."},
      {"a file that ends at the first change", clocks, "NUMPT 1\nPOINT 3 1 0.02 0.0\nNRPDS 2\nINPUT 2010 7 1 9 10\n",
       "Unexpected end of file in chan point input data file."},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(dir / "a.hot.clk", c.clocks);
    write_file(dir / "points.txt", c.points);
    const run_result r = run_program(kavro_binary(), {"b.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("simulation duration"), std::string::npos) << r.out;
    for (const char* written : {"b.hot", "b.dht", "b.sm", "b_outlet.txt"}) EXPECT_FALSE(fs::exists(dir / written));
    EXPECT_EQ(read_file(dir / "a_outlet.txt"), outlet);
  }
  // The file and the clocks as A read and wrote them continue.
  write_file(dir / "a.hot.clk", clocks);
  write_file(dir / "points.txt", points);
  run_must_succeed(dir, {"b.prj"});
}

// A companion the run needs that is absent is a warning in the summary,
// naming the file and the processes that start fresh; the run goes on.
TEST(ContinuationRun, AMissingCompanionIsAWarningInTheSummary) {
  scratch_dir dir;
  set_up(dir, process_rows()[0], "ade", 2);
  run_must_succeed(dir, {"a.prj"});
  fs::remove(dir / "a.sm.sst");
  run_must_succeed(dir, {"b.prj"});
  const std::string b_summary = read_file(dir / "b_summary.txt");
  EXPECT_NE(b_summary.find("Warning: no INF_REDIST state beside the hotstart (a.sm.sst): it starts as in a fresh run"),
            std::string::npos)
      << b_summary;
}

// A continued run that cannot take the water A's companion holds stops
// before its time loop, exit 1, naming the companion and what it holds, and
// writes nothing: a run without the process (an overland lake's level, the
// pipes' water and what they passed on, the canopy's water, the storage
// units'; before, the last two were refused naming only the field met where
// another belongs), or a run of another TIMESTEP, which
// leaves the companion aside for its clocks (the pipes', the storage
// units'). Before, B ran without a word, that water left out of its books,
// which closed at 0 percent.
TEST(ContinuationRun, ACompanionWhoseWaterTheContinuedRunCannotTakeIsRefused) {
  struct dropped {
    const char* row;
    std::vector<const char*> cards;  // taken out of B
    const char* added;               // to B
    const char* message;
    const char* field = nullptr;  // of a.pst, given water A passed on before the cut
  };
  const dropped cases[] = {
      {"an overland lake",
       {"OVERLAND_LAKE_MAP", "OVERLAND_LAKE_FILE"},
       "",
       "Error in hotstart companion a.hot.olk, line 2: the state of OVERLAND_LAKES EVENT, where this run "
       "simulates no overland lakes (OVERLAND_LAKE_MAP)"},
      {"a storm sewer",
       {"STORM_SEWER"},
       "",
       "Error in hotstart companion a.pst, line 2: the state of STORM_SEWER EVENT, where this run simulates "
       "no "
       "pipe network"},
      {"a storm drain",
       {"STORM_DRAIN"},
       "",
       "Error in hotstart companion a.pst, line 2: the state of STORM_DRAIN EVENT, where this run simulates "
       "no "
       "pipe network"},
      {"interception",
       {"STORAGE_CAPACITY", "INTERCEPTION_COEFF"},
       "",
       "Error in hotstart companion a.hot.clk, line 36: the state of the water each cell's canopy holds "
       "(icep_dep), where this run simulates no interception (INTERCEPTION_COEFF)"},
      {"a storage unit",
       {"OV_BMP"},
       "",
       "Error in hotstart companion a.hot.clk, line 56: the state of the storage units' water (bmp_storage), "
       "where this run simulates no storage units (OV_BMP)"},
      {"a storm sewer",
       {"TIMESTEP"},
       "TIMESTEP 10\n",
       "Error in hotstart companion a.pst: it was written by a run of TIMESTEP 5 s, where this run's is 10 "
       "s, and "
       "holds "},
      // What the drains passed on that the channels had not yet taken: 2.5
      // m3 at the outlet junction, as a long-term run's hourly channel step
      // leaves it (before, B started without it, exit 0).
      {"a storm drain",
       {"TIMESTEP"},
       "TIMESTEP 10\n",
       "Error in hotstart companion a.pst: it was written by a run of TIMESTEP 5 s, where this run's is 10 "
       "s, and holds 2.5 m3 of the pipes' water and what they passed on",
       "junc_chan_vol"},
      {"a storage unit",
       {"TIMESTEP"},
       "TIMESTEP 10\n",
       "Error in hotstart companion a.hot.clk: it was written by a run of TIMESTEP 5 s, where this run's is "
       "10 "
       "s, and holds "},
  };
  for (const dropped& c : cases) {
    SCOPED_TRACE(std::string(c.row) + " " + c.added);
    const process_row* row = row_labelled(c.row);
    ASSERT_NE(row, nullptr);
    scratch_dir dir;
    set_up(dir, *row, "ade", 1);
    run_must_succeed(dir, {"a.prj"});
    if (::testing::Test::HasFatalFailure()) return;
    std::string b = read_file(dir / "b.prj");
    for (const char* card : c.cards) b = without_card(b, card);
    write_file(dir / "b.prj", b + c.added);
    if (c.field) {
      std::string pst = read_file(dir / "a.pst");
      const size_t at = pst.find(std::string("\n") + c.field + "\n");
      ASSERT_NE(at, std::string::npos) << pst;
      const size_t values = at + std::strlen(c.field) + 2;
      pst.replace(values, pst.find('\n', values) - values, "0 2.5");
      write_file(dir / "a.pst", pst);
    }
    const run_result r = run_program(kavro_binary(), {"b.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "b.hot"));
  }
}

// A groundwater hotstart may be written over the heads it continues, never
// over another input.
TEST(ContinuationRun, GroundwaterHotstartOverAnotherInputIsRefused) {
  scratch_dir dir;
  const std::vector<process_row>& rows = process_rows();
  set_up(dir, *std::find_if(rows.begin(), rows.end(), [](const process_row& r) { return r.gw_step_s > 0; }), "ade",
         2);
  write_file(dir / "c.prj", read_file(dir / "c.prj") + "WRITE_GW_HOTSTART k.asc\n");
  const std::string k = read_file(dir / "k.asc");
  const run_result r = run_program(kavro_binary(), {"c.prj"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("card WRITE_GW_HOTSTART"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("names the output file k.asc, which card CONDUCTIVITY"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir / "k.asc"), k);
  // Over the WATER_TABLE it continues it is allowed.
  write_file(dir / "b.prj", read_file(dir / "b.prj") + "WRITE_GW_HOTSTART a.gwh\n");
  run_must_succeed(dir, {"a.prj"});
  run_must_succeed(dir, {"b.prj"});
}

// Straight runs over the plane's four wetland cells (1600 m2), which take
// 20 mm of standing water at the event start: that water is the run's
// starting surface water, and the run's books close against the water that
// entered (before, "Initial volume on surface" read 0.00 and the balance
// -6.400000 %, the 32 m3 the event start set being counted nowhere). Under
// either overland solver and thread count, and with the wetland's ground
// lowered, which moves no water.
TEST(WetlandRun, StandingWaterSetAtTheEventStartIsStartingStorage) {
  const process_row* wetland = row_labelled("a wetland");
  ASSERT_NE(wetland, nullptr);
  struct run_case {
    const char* overtype;
    int threads;
    const char* ground_drop_mm;  // last value of the wetland's row
  };
  for (const run_case& rc : {run_case{"ade", 1, "0"}, run_case{"explicit", 4, "0"}, run_case{"ade", 4, "50"}}) {
    SCOPED_TRACE(std::string(rc.overtype) + ", " + std::to_string(rc.threads) + " threads, ground lowered " +
                 rc.ground_drop_mm + " mm");
    scratch_dir dir;
    set_up(dir, *wetland, rc.overtype, rc.threads);
    std::string table = read_file(dir / "wetland.cmt");
    const size_t last = table.find_last_of(' ');
    ASSERT_NE(last, std::string::npos);
    table = table.substr(0, last + 1) + rc.ground_drop_mm + "\n";
    write_file(dir / "wetland.cmt", table);
    run_must_succeed(dir, {"c.prj"});
    if (::testing::Test::HasFatalFailure()) return;
    const std::string summary = read_file(dir / "c_summary.txt");
    EXPECT_NEAR(figure(summary, "initial volume of overland flow:"), 32.0, 0.05) << summary;
    EXPECT_NEAR(figure(summary, "Initial volume on surface="), 32.0, 0.005) << summary;
    EXPECT_LT(std::fabs(figure(summary, "Overall mass balance error =")), 0.01) << summary;
    EXPECT_EQ(summary.find("Overall Mass balance ERROR"), std::string::npos) << summary;
  }
}

}  // namespace
}  // namespace kavro_test
