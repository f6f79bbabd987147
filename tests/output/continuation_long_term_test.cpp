// A long-term run cut in two continues exactly: the plane with the
// redistribution and sunshine by the hour, cut at 11:00 between events, in
// a dry spell, in the rain and over a moved erodible bed. C runs straight,
// A the first part writing every hotstart, B continues from A's: B's rows
// and end files are C's after the cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "test_support.h"
#include "continuation_support.h"

namespace kavro_test {
namespace {

// What a long-term cut adds to the plane's processes: its cards, the end
// files they write and the changes they make to the files of the set-up.
struct long_term_extra {
  std::string cards = "";
  std::vector<std::string> companions = {};
  std::function<void(const scratch_dir&)> prepare = nullptr;
  const char* series_card = nullptr;  // an outlet series of the process, compared as the outlet rows
  int threads = 2;
  bool river = false;  // the channel cells are river cells (with `gw_step_s`)
  std::string method_cards = redist_cards;  // the infiltration method
  std::string a_rain = "";  // A's gauge file where it is not C's
  std::string overtype = "ade";
  bool batch = false;  // B as the second run of a batch (-b2): both runs' files are C's
  bool outlet_moves = true;  // C's outlet flow changes after the cut (not under a pack that holds the rain)
};

// A long-term run over the plane (the redistribution, sunshine by the hour
// to 12:00) cut at 11:00: C 9:00-13:00 and A 9:00-11:00 (its weather to
// 10:00) under the gauge file `whole`, B from 11:00 under `rest`, over the
// soil alone or, with `gw_step_s`, over an aquifer (`extra.river`: whose
// channel cells are river cells with a bed of 5 m/h). B's outlet rows and
// end files must be C's after the cut, and so must every hourly average
// each run writes to "evap_out": B's first hour counts the whole hour, the
// part A evaporated included (before, B's own pass alone: 0.000000 where C
// reads 0.020036), and so does its mean flux out of the soil's bottom
// (before, over the soil alone: 0.000000 where C reads 0.000001). A and B
// together book C's flux out of the soil's bottom; the runs stay in `dir`
// for the caller's own checks, each run's new_bed_elevations.txt kept as
// <run>_beds.txt.
void expect_long_term_cut_at_eleven(const scratch_dir& dir, const char* label, const std::string& whole,
                                    const std::string& rest, int gw_step_s, const long_term_extra& extra = {}) {
  std::string weather;
  for (int h = 0; h <= 12; ++h) weather += "2010 7 1 " + std::to_string(h) + " 29.92 60 5 3 41 300.0 500.0\n";
  for (const char* folder : {"channel_runs/plane", "continuation", "sediment_runs"})
    for (const auto& e : fs::directory_iterator(data_dir() / folder))
      fs::copy_file(e.path(), dir / e.path().filename().string(), fs::copy_options::overwrite_existing);
  if (extra.prepare) extra.prepare(dir);
  write_file(dir / "c.vrx", weather);
  write_file(dir / "a.vrx", weather.substr(0, weather.find("2010 7 1 11 ")));
  write_file(dir / "whole.gag", whole);
  write_file(dir / "rest.gag", rest);
  write_file(dir / "a.gag", extra.a_rain.empty() ? whole : extra.a_rain);
  process_row project{label, "", {".sm", ".sm.sst"}, gw_step_s};
  project.companions.insert(project.companions.end(), extra.companions.begin(), extra.companions.end());
  project.series_card = extra.series_card;
  const std::string aquifer = gw_step_s ? groundwater_cards(gw_step_s, extra.river ? "bnd_river.asc" : "bnd.asc") +
                                              (extra.river ? "K_RIVER 5\n" : "")
                                        : "";
  const std::string base = read_file(dir / "p.prj") + aquifer + extra.method_cards + soil_maps + extra.cards +
                           "LONG_TERM\nLATITUDE 40\nLONGITUDE -105\nGMT -7\nET_CALC_DEARDORFF\nALBEDO alb.asc\n"
                           "OVERTYPE " + extra.overtype + "\nNUM_THREADS " +
                           std::to_string(extra.threads) + "\n";
  write_project(dir, project, "c", base, "TOT_TIME 240\nSTART_TIME 9 0\nPRECIP_FILE whole.gag\nHMET_VRX c.vrx\n");
  write_project(dir, project, "a", base, "TOT_TIME 120\nSTART_TIME 9 0\nPRECIP_FILE a.gag\nHMET_VRX a.vrx\n");
  write_project(dir, project, "b", base,
                "TOT_TIME 120\nSTART_TIME 11 0\nPRECIP_FILE rest.gag\nHMET_VRX c.vrx\nOV_INIT_DEPTH a.hot\n"
                "READ_CHAN_HOTSTART a\nREAD_SM_HOTSTART a.sm\n");
  std::vector<std::string> c_hours;
  for (const char* run : {"c.prj", "a.prj", "b.prj"}) {
    run_must_succeed(dir, extra.batch && run[0] == 'b' ? std::vector<std::string>{"-b2", run}
                                                        : std::vector<std::string>{run});
    if (::testing::Test::HasFatalFailure()) return;
    if (c_hours.empty()) c_hours = lines_of(read_file(dir / "evap_out"));
    if (fs::exists(dir / "new_bed_elevations.txt"))
      fs::copy_file(dir / "new_bed_elevations.txt", dir / (std::string(1, run[0]) + "_beds.txt"),
                    fs::copy_options::overwrite_existing);
  }
  // The files B wrote: a batch's second run's, after checking that its
  // first run wrote the same end files.
  if (extra.batch) {
    for (const auto& e : fs::directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("0000_", 0) != 0) continue;
      const std::string second = "0001_" + name.substr(5);
      if (name.rfind("0000_b", 0) == 0 && name.find("summary") == std::string::npos) {
        EXPECT_EQ(read_file(e.path()), read_file(dir / second)) << name;
      }
      fs::copy_file(dir / second, dir / name.substr(5), fs::copy_options::overwrite_existing);
    }
  }
  const std::vector<std::string> b_hours = lines_of(read_file(dir / "evap_out"));
  // Every hour's row from 11:00, all its figures.
  const auto from_eleven = [](const std::vector<std::string>& rows) {
    return std::vector<std::string>(
        std::find_if(rows.begin(), rows.end(), [](const std::string& r) { return r.find("11:00") != r.npos; }),
        rows.end());
  };
  ASSERT_GE(from_eleven(b_hours).size(), 2u);
  EXPECT_EQ(from_eleven(b_hours), from_eleven(c_hours));
  // The water that left the soil's bottom is booked once: A's part by A,
  // the rest by B, and B's books close against what entered B.
  const std::string a_summary = read_file(dir / "a_summary.txt");
  const std::string b_summary = read_file(dir / "b_summary.txt");
  const std::string c_summary = read_file(dir / "c_summary.txt");
  const char* down = "Total downward flux from unsaturated zone=";
  EXPECT_NEAR(figure(a_summary, down) + figure(b_summary, down), figure(c_summary, down), 0.015)
      << a_summary << b_summary << c_summary;
  EXPECT_NEAR(figure(b_summary, "Overall mass balance error ="), 0.0, 1e-6) << b_summary;
  // So is the pond evaporation: A's part (its dry spell's before the cut
  // too, which A's end carries) by A, the rest by B (before, under Richards
  // columns over an aquifer, B's opening block booked A's part again and A's
  // run left it out: 0.38 and 0.38 against C's 0.76).
  const char* ponds = "Total direct evaporation=";
  EXPECT_NEAR(figure(a_summary, ponds) + figure(b_summary, ponds), figure(c_summary, ponds), 0.015)
      << a_summary << b_summary << c_summary;
  // Every block of the three runs closes within 0.01 m3 against the water
  // that entered it, B's opening block too: it opens with the water A left
  // in its channels and with the depth A's event had infiltrated, which is
  // no water of that block (before, B's block at a cut in the rain booked
  // A's infiltration of the event and empty channels).
  for (const std::string* summary : {&a_summary, &b_summary, &c_summary}) {
    const std::vector<std::string> blocks = event_blocks(*summary);
    for (size_t k = 0; k < blocks.size(); ++k) {
      const double in = figure(blocks[k], "Mass input + original mass:");
      ASSERT_FALSE(std::isnan(in)) << blocks[k];
      EXPECT_NEAR(in, figure(blocks[k], "Mass output + final mass:"), 0.01) << blocks[k];
    }
    // So do the Richards columns' books, B's opening block too (before, it
    // booked the net infiltration of the event A's hotstart carried: -7.17 %
    // at a cut over an aquifer's step, -10.24 % in a dry spell).
    for (double e : every_figure(*summary, "Richard equation mass balance error"))
      EXPECT_LT(std::fabs(e), 1e-3) << *summary;
    // And the sediment books, of every block and of the run: A's run ends
    // two hours after its event, while the channels still pass sediment on
    // (before, its run books took the sediment's end from the event's close:
    // the channels' wash load read 15.5 % on a drawn valley), and B's
    // opening block opens with the sand and wash load its channels and
    // lakes hold at the cut (before, empty: -107 %).
    for (double e : sediment_balance_errors(*summary)) EXPECT_LT(std::fabs(e), 1e-4) << *summary;
    // And the constituent's books of the channels and of the cells, B's
    // opening block over a dry spell too.
    for (const char* label : {"Contam mass balance error %", "Dissolved mass balance error %"})
      for (double e : every_figure(*summary, label)) EXPECT_LT(std::fabs(e), 1e-3) << label << "\n" << *summary;
  }
  const std::string c_outlet = read_file(dir / "c_outlet.txt");
  ASSERT_EQ(lines_of(c_outlet).size(), 240u);
  EXPECT_EQ(flows(read_file(dir / "b_outlet.txt"), 1, 120), flows(c_outlet, 121, 240));
  if (extra.outlet_moves) {
    EXPECT_NE(flows(c_outlet, 160, 160), flows(c_outlet, 121, 121));
  }
  if (project.series_card) {
    EXPECT_EQ(flows(read_file(dir / "b_series.txt"), 1, 120),
              flows(read_file(dir / "c_series.txt"), 121, 240));
  }
  for (const std::string& suffix : end_files(project))
    EXPECT_EQ(read_file(dir / ("b" + suffix)), read_file(dir / ("c" + suffix))) << suffix;
}

// A groundwater companion that ends before the water the aquifer stores
// beyond its heads' volume (the layout of an earlier version) holds less
// than its layout: the continued run is refused, naming the file and where
// it ends, and writes nothing (before, it read the rest and counted only
// what it stored itself).
TEST(ContinuationRun, AGroundwaterCompanionWithoutTheStoredSurplusIsRefused) {
  const process_row* row = row_labelled("INF_REDIST, GW_SIMULATION with the table in the soil zone");
  ASSERT_NE(row, nullptr);
  scratch_dir dir;
  set_up(dir, *row, "ade", 1);
  run_must_succeed(dir, {"a.prj"});
  run_must_succeed(dir, {"b.prj"});
  if (::testing::Test::HasFatalFailure()) return;
  const std::string b_summary = read_file(dir / "b_summary.txt");
  const std::string companion = read_file(dir / "a.gwh.gws");
  const size_t at = companion.find("\nvol_gw_storage_surplus_total\n");
  ASSERT_NE(at, std::string::npos);
  write_file(dir / "a.gwh.gws", companion.substr(0, at + 1));
  const run_result r = run_program(kavro_binary(), {"b.prj"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("a.gwh.gws, line"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the file ends early"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir / "b_summary.txt"), b_summary);
}

// The two events of the long-term cuts below: rain the next day keeps every
// run going to the end of its weather.
const std::string next_day_event =
    "EVENT \"later\"\nNRGAG 1\nNRPDS 2\nCOORD 50.0 120.0\nGAGES 2010 7 2 9 0 0.0\nGAGES 2010 7 2 10 0 0.0\n";

// The first event of the long-term cuts below: 25 mm/h from 9:00 to 9:30.
std::string first_event() {
  std::string first = "EVENT \"first\"\nNRGAG 1\nNRPDS 7\nCOORD 50.0 120.0\nGAGES 2010 7 1 9 0 0.0\n";
  for (int m = 5; m <= 25; m += 5) first += "GAGES 2010 7 1 9 " + std::to_string(m) + " 4.1666667\n";
  return first + "GAGES 2010 7 1 9 30 0.0\n";
}

// An event that rains `depth` mm a period at 10:30-11:30 (periods of 10, 20
// and 20 minutes) and the rest of it from a cut at 11:00, as B's gauge gives
// it.
struct rain_across_the_cut {
  std::string whole, rest;
};
rain_across_the_cut rain_across_eleven(const std::string& depth) {
  return {"EVENT \"wet\"\nNRGAG 1\nNRPDS 5\nCOORD 50.0 120.0\nGAGES 2010 7 1 10 30 0.0\nGAGES 2010 7 1 10 40 " + depth +
              "\nGAGES 2010 7 1 11 0 " + depth + "\nGAGES 2010 7 1 11 20 " + depth + "\nGAGES 2010 7 1 11 30 0.0\n",
          "EVENT \"wet\"\nNRGAG 1\nNRPDS 3\nCOORD 50.0 120.0\nGAGES 2010 7 1 11 0 0.0\nGAGES 2010 7 1 11 20 " + depth +
              "\nGAGES 2010 7 1 11 30 0.0\n"};
}

// A long-term run cut between two events: rain at 9:00-9:30 and 11:30-11:50,
// C 9:00-13:00, A 9:00-11:00, B from 11:00 under a gauge of the second event
// only, over the soil alone and over an aquifer. B starts the second event
// afresh, as C does, and its outlet rows are C's (before: B kept the state
// it read at that event, 77 of its 120 rows differed, it infiltrated 75.00
// m3 where C infiltrated 127.51 and peaked at 0.115 against 0.0618 m3/s).
// B's end files are C's too, under sunshine: A's last pass, at 11:00, where
// its weather (to 10:00) ends, leaves the soil zone's step to B, which takes
// it with the 11:00 record as C does, and B's evapotranspiration solves the
// ground temperature on from A's (before, A stepped the soil zone with the
// 10:00 rates, B started the ground at the air temperature again, and the
// moisture and channel depths differed from C's in the eighth digit).
// Over river cells (the aquifer stepping each minute) B's channels take
// their flow areas from the levels at that event's start, as C's do
// (before, B took the levels from the areas it had routed since 11:00, the
// stream exchange of the aquifer step at 11:30:25 differed from C's by 1e-12
// relative, and b.gwh.gws's running mean of it read 0.032224855598395
// against 0.03222485559839514).
std::string second_event_gauge() {
  std::string second = "EVENT \"second\"\nNRGAG 1\nNRPDS 5\nCOORD 50.0 120.0\nGAGES 2010 7 1 11 30 0.0\n";
  for (int m = 35; m <= 45; m += 5) second += "GAGES 2010 7 1 11 " + std::to_string(m) + " 2.5\n";
  return second + "GAGES 2010 7 1 11 50 0.0\n";
}

// What lies under the long-term plane cut at 11:00: the soil alone, an
// aquifer, and an aquifer whose channel cells are river cells.
struct ground_case {
  const char* label;
  int gw_step_s;
  bool river;
};
const ground_case grounds_under_the_cut[] = {
    {"soil alone", 0, false}, {"over an aquifer", 420, false}, {"over an aquifer and river cells", 60, true}};

TEST(ContinuationRun, ALongTermRunCutBetweenEventsStartsTheNextAfresh) {
  const std::string second = second_event_gauge();
  for (const ground_case& c : grounds_under_the_cut) {
    SCOPED_TRACE(c.label);
    scratch_dir dir;
    expect_long_term_cut_at_eleven(dir, "between events", first_event() + second + next_day_event,
                                   second + next_day_event, c.gw_step_s, long_term_extra{.river = c.river});
    if (::testing::Test::HasFatalFailure()) return;
    // B's event is C's second one, and takes in what it does. Each run
    // opens with its EVENT 0 block, from its start to its first rain: B's
    // from 11:00 to 11:30, C's at 9:00 as its first rain begins; so B's
    // event is its second block and C's second event its third.
    const std::vector<double> b_infiltrated = every_figure(read_file(dir / "b_summary.txt"), "volume of infiltrated water:");
    const std::vector<double> c_infiltrated = every_figure(read_file(dir / "c_summary.txt"), "volume of infiltrated water:");
    ASSERT_GE(c_infiltrated.size(), 3u);
    ASSERT_GE(b_infiltrated.size(), 2u);
    EXPECT_EQ(b_infiltrated[1], c_infiltrated[2]);
    EXPECT_GT(b_infiltrated[1], 50.0);
    if (c.gw_step_s == 0) continue;
    // So does what the aquifer gave the soil in that event: each block
    // counts its own (before, under the redistribution the figure ran on
    // from each run's start, so C's second event read 206.8 m3, its first
    // event's and the dry spell's included, where B's read 57.1).
    const char* to_soil = "vol from gw to unsat this event, w/o recharge (cu. m):";
    const std::vector<double> b_to_soil = every_figure(read_file(dir / "b_summary.txt"), to_soil);
    const std::vector<double> c_to_soil = every_figure(read_file(dir / "c_summary.txt"), to_soil);
    ASSERT_GE(c_to_soil.size(), 3u);
    ASSERT_GE(b_to_soil.size(), 2u);
    EXPECT_EQ(b_to_soil[1], c_to_soil[2]);
    EXPECT_GT(b_to_soil[1], 1.0);
  }
}

// The long-term cut between events with a storm sewer under the plane (a
// grate at row 4, column 2 and one on the way, piped to the channel): C
// starts its pipes' clocks and step counter afresh at the second event, as
// every event start does, and so must B, whose first event that is (before,
// B kept the clocks it read from A's ".pst": its sewer stepped at 11:30
// where C's waited a pass for the event's first rain period, and the
// pipes' depths and the channel's flow differed from C's from there on).
TEST(ContinuationRun, ALongTermRunCutBetweenEventsRestartsItsSewerAtTheNextEvent) {
  const std::string second = second_event_gauge();
  scratch_dir dir;
  expect_long_term_cut_at_eleven(dir, "a storm sewer", first_event() + second + next_day_event,
                                 second + next_day_event, 0,
                                 long_term_extra{.cards = "STORM_SEWER sewer.txt\n", .companions = {".pst"}});
  if (::testing::Test::HasFatalFailure()) return;
  // The grates took in the first event's water (C's event blocks: the
  // span to its first rain, then its first event), so the pipes ran.
  const std::vector<double> taken = every_figure(read_file(dir / "c_summary.txt"), "overland inputs to superlink:");
  ASSERT_GE(taken.size(), 2u);
  EXPECT_GT(taken[1], 1.0);
}

// A long-term run cut at 11:00 where the first event's gauge ends: rain at
// 9:00-9:30, then no rain to its last line at 11:00, and the second event
// at 11:30. In C that event's rain is on until the line at 11:00 is passed,
// so the pass ending at 11:00 does not jump the dry spell and the next one
// does. A's weather ends at 11:00 and leaves that pass's routing to B,
// which takes it with the rain still on, as read from A's clock companion,
// and jumps a pass later as C does; B's own gauge brings no event at 11:00,
// so that rain ends with the pass. On the plane without its channel, over
// the soil alone and over an aquifer (before, B's first pass took the rain
// as ended and jumped at once: its aquifer went back to its own step a pass
// before C's, and b.gwh and b.gwh.gws differed from C's, the first head
// 102.58868328151868 m against 102.58868415133698).
TEST(ContinuationRun, ALongTermRunCutWhereItsEventsGaugeEndsJumpsTheDrySpellAsTheStraightRun) {
  std::string first = "EVENT \"first\"\nNRGAG 1\nNRPDS 8\nCOORD 50.0 120.0\nGAGES 2010 7 1 9 0 0.0\n";
  for (int m = 5; m <= 25; m += 5) first += "GAGES 2010 7 1 9 " + std::to_string(m) + " 4.1666667\n";
  first += "GAGES 2010 7 1 9 30 0.0\nGAGES 2010 7 1 11 0 0.0\n";
  const std::string second = second_event_gauge();
  // The plane without its channel: the outlet cell drains the plane, and
  // the dry spell's jump puts the aquifer back on its own step at once
  // (a channel still carrying water would keep its schedule).
  const auto without_channel = [](const scratch_dir& dir) {
    std::string p = read_file(dir / "p.prj");
    for (const char* card : {"CHAN_EXPLIC", "CHANNEL_INPUT", "STREAM_CELL"}) p = without_card(p, card);
    write_file(dir / "p.prj", p);
  };
  for (const ground_case& c : grounds_under_the_cut) {
    if (c.river) continue;
    SCOPED_TRACE(c.label);
    scratch_dir dir;
    expect_long_term_cut_at_eleven(dir, "the gauge ends at the cut", first + second + next_day_event,
                                   second + next_day_event, c.gw_step_s,
                                   long_term_extra{.prepare = without_channel});
    if (::testing::Test::HasFatalFailure()) return;
    // A's last pass took the event's rain as still on.
    const std::vector<std::string> clk = lines_of(read_file(dir / "a.hot.clk"));
    const auto at = std::find(clk.begin(), clk.end(), "rain_active");
    EXPECT_TRUE(at != clk.end() && at + 1 != clk.end() && *(at + 1) == "1");
  }
}

// A long-term run cut in a dry spell, the first event's water standing in a
// pit half a metre deep (row 3, column 2) that no face drains: C's soil goes
// on taking that water hour by hour until the next day's event, and so does
// B's, which knows from A's companion that a cell is wet (before, B put its
// infiltration to sleep at its first hour, its pit held 0.0633 m at 13:00
// where C's held 0.0599, and b.hot, b.sm and b.sm.sst differed from C's).
TEST(ContinuationRun, ALongTermRunCutInADrySpellKeepsSoakingItsStandingWater) {
  scratch_dir dir;
  expect_long_term_cut_at_eleven(dir, "a pit holding water", first_event() + next_day_event, next_day_event, 0,
                                 long_term_extra{"ELEVATION pit.asc\n"});
  if (::testing::Test::HasFatalFailure()) return;
  // The pit (row 3 of the map after its six header lines, column 2) held
  // water at the cut, and C's soil took some of it after.
  const auto pit_depth = [&](const char* name) {
    const std::vector<std::string> rows = lines_of(read_file(dir / name));
    if (rows.size() < 9) return 0.0;
    char* end = nullptr;
    std::strtod(rows[8].c_str(), &end);
    return std::strtod(end, nullptr);
  };
  EXPECT_GT(pit_depth("a.hot"), 0.01);
  EXPECT_LT(pit_depth("c.hot"), pit_depth("a.hot"));
}

// The first part of a long-term cut whose weather ends at 8:00 in a dry
// spell, over an aquifer stepping each minute, with drains and a sewer
// that reopen the rain period at every pass while a film of the first
// event's water still wets the valley (tests/data/long_term_cut_valley):
// its last pass leaves the hour's evapotranspiration and the soil zone's
// step to the run that continues it, and every clock it carries that a
// step waits on lies at or after its end (before, the dry spell's jump in
// that pass parked `next_et_time` at the end of the weather, Julian -10,
// written -212135832000 s: the continued run's soil zone never stepped
// again, its soil water at 8:00 stood at 13.908 cm where the straight
// run's stood at 13.822).
TEST(ContinuationRun, AFirstPartWhoseWeatherEndsInAWetDrySpellLeavesItsClocksDue) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "a two-hour long-term run of 564 cells over an aquifer: too slow for the sanitized build";
#endif
  scratch_dir dir;
  for (const auto& e : fs::directory_iterator(data_dir() / "long_term_cut_valley"))
    fs::copy_file(e.path(), dir / e.path().filename().string(), fs::copy_options::overwrite_existing);
  fs::create_directories(dir / "a_maps");
  run_must_succeed(dir, {"a.prj"});
  if (::testing::Test::HasFatalFailure()) return;
  int clocks = 0;
  for (const char* companion : {"a.hot.clk", "a.gwh.gws", "a.pst", "a.hot.tst"}) {
    const std::vector<std::string> rows = lines_of(read_file(dir / companion));
    ASSERT_FALSE(rows.empty()) << companion;
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
      if (rows[i].rfind("next_", 0) != 0) continue;
      std::istringstream values(rows[i + 1]);
      double seconds = 0.0, days = 0.0;
      if (!(values >> seconds >> days)) continue;
      ++clocks;
      EXPECT_GE(seconds, -0.001) << companion << ": " << rows[i] << " " << rows[i + 1];
    }
  }
  EXPECT_GE(clocks, 6);
}

// The plane's channel (rows 1 to 9 of column 5) ends in a lake over the last
// three cells of that column, standing at `level` (m) and drained by a weir;
// the outlet is the last stream cell, above the lake.
void write_lake_at_the_outlet(const scratch_dir& dir, const std::string& level) {
  std::string chan = "KAVRO_CHAN\nALPHA 1\nBETA 1\nTHETA 1\nLINKS 3\nMAXNODES 10\nCONNECT 1 2 0\n"
                     "CONNECT 2 3 1 1\nCONNECT 3 0 1 2\nLINK 1\nDX 20\nNODES 10\nTRAPEZOID\nMANNINGS_N 0.035\n"
                     "NODE 1\nXSEC\nBOTTOM_WIDTH 1\nBANKFULL_DEPTH 1\nSIDE_SLOPE 1\nELEV 100.0\n";
  std::string cells = "GRIDSTREAMFILE\nSTREAMCELLS 9\n";
  for (int k = 2; k <= 10; ++k) {
    char elev[16];
    std::snprintf(elev, sizeof elev, "%.1f", 100.0 - 0.1 * (k - 1));
    chan += "NODE " + std::to_string(k) + "\nELEV " + elev + "\n";
  }
  for (int r = 1; r <= 9; ++r)
    cells += "CELLIJ " + std::to_string(r) + " 5\nNUMNODES 1\nLINKNODE 1 " + std::to_string(r) + " 1.0\n";
  chan += "LINK 2\nLAKE\nMINWSE 99.9\nINITWSE " + level + "\nMAXWSE 101.5\nNUMPTS 3\n10 5 11 5 12 5\nLINK 3\n"
          "STRUCTURE\nNUMSTRUCTS 1\nSTRUCTTYPE weir_broad\nCREST_LENGTH 2.0\nCREST_LOW_ELEV 100.0\n"
          "DISCHARGE_COEFF_FORWARD 1.7\n";
  write_file(dir / "chan.txt", chan);
  write_file(dir / "chan.gst", cells);
  // The outlet is the last stream cell, above the lake.
  write_file(dir / "p.prj", without_card(read_file(dir / "p.prj"), "OUTROW") + "OUTROW 9\n");
}

// A long-term cut at 11:00 in the runoff of the first event (rain at
// 9:00-9:30) on the plane whose channel (rows 1 to 9 of column 5) ends in a
// lake over the last three cells of that column, drained by a weir, under
// the layered soil: the pass at 11:00, where the first part's weather
// (to 10:00) ends, evaporates the hour from the lake and the soil before
// the overland and channel steps in the straight run. The first part leaves
// the whole of that pass from the evaporation on to the run that continues
// it, so B's lake and every end file are C's (before, A routed that pass
// and B evaporated the hour after it: b.lak and b.hot.clk differed from
// C's in the last digits, as in a drawn valley cut at 7:00 whose lake stood
// at 1176.9386645596273 m3 after B's first pass against C's
// 1176.93866455963).
TEST(ContinuationRun, ALongTermCutInTheRunoffEvaporatesTheLakeBeforeRouting) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "three long-term runs of four hours over a lake: too slow for the sanitized build";
#endif
  scratch_dir dir;
  expect_long_term_cut_at_eleven(dir, "a lake at the outlet", first_event() + next_day_event, next_day_event, 0,
                                 long_term_extra{.companions = {".lak"},
                                                 .prepare =
                                                     [](const scratch_dir& d) {
                                                       write_lake_at_the_outlet(d, "100.05");
                                                     },
                                                 .threads = 1,
                                                 .method_cards = "INF_LAYERED_SOIL\nMAPPING_TABLE layered.cmt\n"});
  if (::testing::Test::HasFatalFailure()) return;
  // The lake's companion among them.
  ASSERT_TRUE(fs::exists(dir / "c.lak"));
  expect_every_c_file_written_alike_by_b(dir);
}

// The lake at the outlet, standing at 100.12 m, cut at 11:00 after the
// first event has ended (its flow fell below the cutoff at 9:30), with the
// next rain at noon: C reads that event with no block to close, and its
// lake takes the hour's evaporation and what the weir and the channel
// changed since its last channel step in one change of level. B opens with
// a block up to noon and closes it there; A's lake companion says the event
// had ended, so that close leaves the lake as C's stands (before, the close
// moved the level by the channel's change and the evaporation then by its
// own, where C moves it once: the lake's extent followed another level, and
// b.lak held 2.8466093563615376 m3 where C's held 2.8466093563652377).
TEST(ContinuationRun, ALongTermCutAfterTheEventEndedLeavesTheLakeToTheNextEvent) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "three long-term runs of four hours over a lake: too slow for the sanitized build";
#endif
  std::string noon = "EVENT \"noon\"\nNRGAG 1\nNRPDS 4\nCOORD 50.0 120.0\nGAGES 2010 7 1 12 0 0.0\n";
  for (int m = 5; m <= 10; m += 5) noon += "GAGES 2010 7 1 12 " + std::to_string(m) + " 2.5\n";
  noon += "GAGES 2010 7 1 12 15 0.0\n";
  scratch_dir dir;
  expect_long_term_cut_at_eleven(dir, "a lake at the outlet after the event", first_event() + noon + next_day_event,
                                 noon + next_day_event, 0,
                                 long_term_extra{.companions = {".lak"},
                                                 .prepare =
                                                     [](const scratch_dir& d) {
                                                       write_lake_at_the_outlet(d, "100.12");
                                                     },
                                                 .threads = 1,
                                                 .method_cards = "INF_LAYERED_SOIL\nMAPPING_TABLE layered.cmt\n"});
  if (::testing::Test::HasFatalFailure()) return;
  // The first event had ended in A.
  const std::string a_lake = read_file(dir / "a.lak");
  EXPECT_NE(a_lake.find("\nevent_ended\n1\n"), std::string::npos) << a_lake;
  expect_every_c_file_written_alike_by_b(dir);
}

// The lake at the outlet, standing at 100.05 m, cut at 11:00 under the
// gauge `whole` (B under `rest`): B's files are C's, the lake's companion
// among them.
void expect_lake_at_the_outlet_cut_at_eleven(const char* label, const std::string& whole, const std::string& rest) {
  scratch_dir dir;
  expect_long_term_cut_at_eleven(dir, label, whole, rest, 0,
                                 long_term_extra{.companions = {".lak"},
                                                 .prepare =
                                                     [](const scratch_dir& d) {
                                                       write_lake_at_the_outlet(d, "100.05");
                                                     },
                                                 .threads = 1});
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(fs::exists(dir / "c.lak"));
  expect_every_c_file_written_alike_by_b(dir);
}

// The lake at the outlet, standing at 100.05 m, cut at 11:00 inside the
// rain (10 mm a period at 10:30-11:30). B's first pass reads the rest of
// that event, which closes its opening block; C's event goes on, and its
// lake follows its volume only at that event's end. So B's close leaves the
// lake as it stands, and the hour's evaporation moves it once, as C's
// (before, B's close moved the level and the evaporation moved it again:
// b.lak and the channel's files differed from C's in the last digits).
TEST(ContinuationRun, ALongTermCutInTheRainLeavesTheLakeToTheEventsEnd) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "three long-term runs of four hours over a lake: too slow for the sanitized build";
#endif
  const rain_across_the_cut rain = rain_across_eleven("10.0");
  expect_lake_at_the_outlet_cut_at_eleven("a lake at the outlet in the rain", rain.whole + next_day_event,
                                          rain.rest + next_day_event);
}

// The lake at the outlet, standing at 100.05 m, under rain that ends at the
// cut (10 mm a period at 10:00-11:00, cut at 11:00): the straight run's
// pass at 11:00 still rains, its last gauge line stops the rain at the
// pass's end, and its event ends on the flow rules a pass later. B's first
// pass is the rest of that pass: its event goes on as C's does (before, B's
// own gauge had no event raining, so the flow rules ended the event at
// once, a pass before C, and its lake followed its volume there: b.lak and
// the channel's files differed from C's in the last digits).
TEST(ContinuationRun, ALongTermCutAtTheRainsLastLineEndsTheEventWhereTheStraightRunDoes) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "three long-term runs of four hours over a lake: too slow for the sanitized build";
#endif
  const std::string whole = "EVENT \"wet\"\nNRGAG 1\nNRPDS 3\nCOORD 50.0 120.0\nGAGES 2010 7 1 10 0 0.0\n"
                            "GAGES 2010 7 1 10 30 10.0\nGAGES 2010 7 1 11 0 10.0\n" +
                            next_day_event;
  expect_lake_at_the_outlet_cut_at_eleven("a lake at the outlet, the rain ending at the cut", whole, next_day_event);
}

// The layered soil with an overland lake in the pit (row 3, column 2) under
// `overtype`, the lake's companion carried.
long_term_extra layered_soil_with_a_pit_lake(const char* overtype) {
  long_term_extra extra;
  extra.method_cards = "INF_LAYERED_SOIL\n";
  extra.cards = "ELEVATION pit.asc\nOVERLAND_LAKE_MAP pit_lake.asc\nOVERLAND_LAKE_FILE pit_lake.txt\n"
                "MAPPING_TABLE layered.cmt\n";
  extra.companions = {".hot.olk"};
  extra.overtype = overtype;
  return extra;
}

// A long-term run cut at 11:00 in the runoff of an event that rains at
// 10:30-10:50, the next rain at noon: C ends that event when its outflow
// falls below the cutoff after the cut, skips the dry spell to noon and
// rests its channel there. B carries from A's clocks that the event is
// still in progress and how high it peaked, and ends it at the same pass by
// the same rule (before, B's block up to noon was no event and ended only
// as the noon event was read: its books closed at 12:00 where C's closed
// after the cut, and its channel stepped every pass where C's rested, so
// that b.chs and the other end files of the channel differed from C's).
// Over the plane alone; under the layered soil with a lake at the
// channel's end drained by its weir, whose level the event's close moves
// (without the carried event, B's block ended at 12:00 where C's event
// ended at 11:01:45); and under the layered soil with an overland lake in
// the pit and the explicit solver, where C jumps the dry spell from the
// event's close (without it, C's event ended at 11:31 and B's block at
// 12:00: b.hot.ovs counted 462 routing calls where C's counted 444). Drawn
// valleys with a channel or an overland lake cut two hours after their
// first event showed the same (b.lak, b.hot.olk, b.hot.ovs and b.sm
// differed from C's).
// `depth` is the rain of each five minutes (mm): the layered soil takes
// more of it before the surface runs off.
void expect_runoff_cut_ends_the_event_as_the_straight_run(const char* label, const char* depth,
                                                          long_term_extra extra) {
  std::string late = "EVENT \"late\"\nNRGAG 1\nNRPDS 5\nCOORD 50.0 120.0\nGAGES 2010 7 1 10 30 0.0\n";
  for (int m = 35; m <= 45; m += 5) late += "GAGES 2010 7 1 10 " + std::to_string(m) + " " + depth + "\n";
  late += "GAGES 2010 7 1 10 50 0.0\n";
  std::string noon = "EVENT \"noon\"\nNRGAG 1\nNRPDS 4\nCOORD 50.0 120.0\nGAGES 2010 7 1 12 0 0.0\n";
  for (int m = 5; m <= 10; m += 5) noon += "GAGES 2010 7 1 12 " + std::to_string(m) + " 2.5\n";
  noon += "GAGES 2010 7 1 12 15 0.0\n";
  const double cutoff = 0.02;
  scratch_dir dir;
  extra.cards = "EVENT_MIN_Q 0.02\n" + extra.cards;
  extra.threads = 1;
  expect_long_term_cut_at_eleven(dir, label, late + noon + next_day_event, noon + next_day_event, 0, extra);
  if (::testing::Test::HasFatalFailure()) return;
  // C ended the event after the cut, and B's opening block, that event's
  // rest, ends at the same time.
  const char* ended = "Event ended on strict Julian date:";
  const std::vector<double> c_ends = every_figure(read_file(dir / "c_summary.txt"), ended);
  const std::vector<double> b_ends = every_figure(read_file(dir / "b_summary.txt"), ended);
  ASSERT_GE(c_ends.size(), 2u);
  ASSERT_GE(b_ends.size(), 1u);
  EXPECT_GT(c_ends[1], 2455378.5 + 11.0 / 24.0);
  EXPECT_LT(c_ends[1], 2455378.5 + 12.0 / 24.0);
  EXPECT_EQ(b_ends[0], c_ends[1]) << "B's opening block ended at " << (b_ends[0] - 2455378.5) * 24.0
                                 << " h, C's event at " << (c_ends[1] - 2455378.5) * 24.0 << " h";
  expect_every_c_file_written_alike_by_b(dir);
  // A ended in the event's runoff, its outflow having risen above the
  // cutoff: the event is carried with its peak.
  const std::string a_clocks = read_file(dir / "a.hot.clk");
  EXPECT_NE(a_clocks.find("\nevent_active\n1\n"), std::string::npos) << a_clocks;
  const size_t at = a_clocks.find("\nopen_event_peak_q\n");
  ASSERT_NE(at, std::string::npos) << a_clocks;
  EXPECT_GT(std::stod(a_clocks.substr(at + 19)), cutoff) << a_clocks;
  for (const std::string& companion : extra.companions)
    EXPECT_TRUE(fs::exists(dir / ("c" + companion))) << companion;
}

TEST(ContinuationRun, ALongTermCutInTheRunoffEndsTheEventWhereTheStraightRunDoes) {
  expect_runoff_cut_ends_the_event_as_the_straight_run("the runoff of a late event", "4.1666667",
                                                       long_term_extra{});
}

TEST(ContinuationRun, ALongTermCutInTheRunoffEndsTheEventAboveAChannelLake) {
  if (sanitized_build)
    GTEST_SKIP() << "three long-term runs of four hours over a lake: left to the plain build";
  expect_runoff_cut_ends_the_event_as_the_straight_run(
      "the runoff of a late event into a channel lake", "15.0",
      long_term_extra{.companions = {".lak"},
                      .prepare = [](const scratch_dir& d) { write_lake_at_the_outlet(d, "100.05"); },
                      .method_cards = "INF_LAYERED_SOIL\nMAPPING_TABLE layered.cmt\n"});
}

TEST(ContinuationRun, ALongTermCutInTheRunoffEndsTheEventBesideAnOverlandLake) {
  if (sanitized_build)
    GTEST_SKIP() << "three long-term runs of four hours over a lake: left to the plain build";
  expect_runoff_cut_ends_the_event_as_the_straight_run("the runoff of a late event beside an overland lake",
                                                       "25.0", layered_soil_with_a_pit_lake("explicit"));
}

// An erodible breakpoint link (its sections traced from points as the
// plane's trapezoid, its bed free to sink 5 cm) under ADJUST_CHANNEL_BED in
// the long-term cut between events: the first event's end moves the bed
// and reshapes each node's section before the cut, the second event flows
// over the moved sections. B goes on from the sections A's first event
// left, as C does: its outlet and sediment rows, its end files and its
// new_bed_elevations.txt are C's, at 1 and at 4 threads (before, B read
// the sections anew from the channel file and routed the second event over
// the unmoved ones).
void expect_moved_breakpoint_bed_continues(int threads) {
  const long_term_extra erodible{
      "MAPPING_TABLE sed2.cmt\nSOIL_EROSION 1\nSAND_SIZE 0.0625\nADJUST_CHANNEL_BED\n",
      {".hot.tst"},
      [](const scratch_dir& dir) {
        std::string chan = read_file(dir / "chan.txt");
        chan.replace(chan.find("TRAPEZOID"), 9, "BREAK_ERODE");
        chan.replace(chan.find("XSEC\n"), 5,
                     "XSEC\nNPAIRS 4\nNUM_INTERP 10\nX1 0 1\nX1 1 0\nX1 2 0\nX1 3 1\n");
        chan.replace(chan.find("SIDE_SLOPE 1"), 12, "SIDE_SLOPE 1\nMAX_EROSION 0.05");
        write_file(dir / "chan.txt", chan);
      },
      "OUTLET_SED_FLUX",
      threads};
  scratch_dir dir;
  expect_long_term_cut_at_eleven(dir, "erodible breakpoint bed",
                                 first_event() + second_event_gauge() + next_day_event,
                                 second_event_gauge() + next_day_event, 0, erodible);
  if (::testing::Test::HasFatalFailure()) return;
  // A's end keeps the bed its first event moved; C's moves it again at the
  // second event's end, and B's is C's.
  // B's opening block opens with the sand and wash load A's channels held
  // at the cut (A's run end measures them), as its water books open with
  // A's water (before, it opened them empty: 0 against 210.1 m3 of sand,
  // which its error, over nothing that entered, did not show).
  {
    const std::string a_summary = read_file(dir / "a_summary.txt");
    const std::string b_first = event_blocks(read_file(dir / "b_summary.txt")).front();
    for (const char* held : {"Final sand in channels:", "Final wash-load remaining in suspension:"})
      ASSERT_FALSE(every_figure(a_summary, held).empty()) << held;
    EXPECT_GT(every_figure(a_summary, "Final sand in channels:").back(), 1.0) << a_summary;
    EXPECT_EQ(figure(b_first, "Initial volume of sand in channels:"),
              every_figure(a_summary, "Final sand in channels:").back())
        << b_first;
    EXPECT_EQ(figure(b_first, "Initial wash load in suspension:"),
              every_figure(a_summary, "Final wash-load remaining in suspension:").back())
        << b_first;
  }
  const std::string a_beds = read_file(dir / "a_beds.txt"), c_beds = read_file(dir / "c_beds.txt");
  EXPECT_GT(moved_bed_nodes(a_beds), 0) << a_beds;
  EXPECT_NE(a_beds, c_beds);
  EXPECT_EQ(read_file(dir / "b_beds.txt"), c_beds);
  // The sections A's first event left, not the channel file's: node 1's
  // four points, moved with its bed, are no longer node 2's.
  const std::string a_companion = read_file(dir / "a.hot.tst");
  const size_t at = a_companion.find("\nybp_lnn\n");
  ASSERT_NE(at, std::string::npos) << a_companion;
  std::vector<std::string> points;
  {
    std::istringstream line(a_companion.substr(at + 9, a_companion.find('\n', at + 9) - at - 9));
    for (std::string v; line >> v;) points.push_back(v);
  }
  ASSERT_GE(points.size(), 8u);
  EXPECT_NE(std::vector<std::string>(points.begin(), points.begin() + 4),
            std::vector<std::string>(points.begin() + 4, points.begin() + 8));
  // A companion that ends at max_yp (the layout of an earlier version) is
  // refused, naming the file and where it ends; a point out of the channel
  // file's bounds is refused, naming the file and the field.
  const struct {
    const char* label;
    std::string companion;
    int exit_code;
    const char* said;
  } older[] = {{"ending before the sections", a_companion.substr(0, at + 1), 1, "the file ends early"},
               {"a point 1e6 m up",
                a_companion.substr(0, at + 9) + "1e6" + a_companion.substr(a_companion.find(' ', at + 9)), 1,
                "ybp_lnn"}};
  for (const auto& row : older) {
    SCOPED_TRACE(row.label);
    write_file(dir / "a.hot.tst", row.companion);
    const run_result r = run_program(kavro_binary(), {"b.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, row.exit_code) << r.out;
    EXPECT_NE(r.out.find(row.said), std::string::npos) << r.out;
    if (row.exit_code == 1) {
      EXPECT_NE(r.out.find("a.hot.tst"), std::string::npos) << r.out;
    }
  }
}

TEST(ContinuationRun, AnErodibleBreakpointBedMovedBeforeALongTermCutContinues) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    expect_moved_breakpoint_bed_continues(threads);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A long-term run cut within the rain: rain from 10:30 to 11:30, C
// 9:00-13:00, A 9:00-11:00, B from 11:00 under a gauge of the rest of the
// rain. A's last pass, at 11:00, where its weather ends, leaves the soil
// zone's step to B, whose first event keeps it due then (before, B's first
// event put that step off to its next infiltration step, stepped the soil
// zone over 10 s at once, and its soil water differed from C's in the
// twelfth digit). B's outlet rows and end files are C's, over the soil alone
// and over an aquifer. Over river cells A leaves its channel step too, which
// B's first event keeps due, and the hour's evapotranspiration that B takes
// sees the surface as A's weather left it, before A's last overland step
// (which put a cell over the water's albedo depth: B's soil water differed
// from C's in the fourth digit, its heads in the eighth).
TEST(ContinuationRun, ALongTermRunCutInTheRainContinuesExactly) {
  const rain_across_the_cut rain = rain_across_eleven("4.0");
  const std::string whole = rain.whole + next_day_event, rest = rain.rest + next_day_event;
  for (const ground_case& c : grounds_under_the_cut) {
    SCOPED_TRACE(c.label);
    scratch_dir dir;
    expect_long_term_cut_at_eleven(dir, "in the rain", whole, rest, c.gw_step_s, long_term_extra{.river = c.river});
  }
}

// A long-term run cut in the rain (10 mm a period at 10:30-11:30, cut at
// 11:00) under a canopy (interception) over eroding soil. A's last pass,
// at 11:00, takes that period's rain through the canopy and leaves its
// surface step to B, whose raindrops splash soil loose by the rate that
// reached the ground: B takes that rate from A's clock companion beside the
// rain rate (before, it started from none, so B's first step splashed
// nothing loose where C's did, and b.hot.tst's sediment and B's sediment
// rows differed from C's).
TEST(ContinuationRun, ALongTermCutInTheRainUnderACanopySplashesByTheRainThatReachedTheGround) {
  const rain_across_the_cut rain = rain_across_eleven("10.0");
  const long_term_extra canopy{.cards = "STORAGE_CAPACITY icap.asc\nINTERCEPTION_COEFF icoef.asc\n"
                                        "MAPPING_TABLE sed2.cmt\nSOIL_EROSION 1\nSAND_SIZE 0.0625\n",
                               .companions = {".hot.tst"},
                               .series_card = "OUTLET_SED_FLUX",
                               .threads = 1};
  scratch_dir dir;
  expect_long_term_cut_at_eleven(dir, "under a canopy", rain.whole + next_day_event, rain.rest + next_day_event, 0,
                                 canopy);
  if (::testing::Test::HasFatalFailure()) return;
  // The rate below the canopy at the cut, carried beside the rain's.
  const std::vector<double> below = companion_values(dir / "a.hot.clk", "ri_eff");
  ASSERT_FALSE(below.empty());
  EXPECT_GT(*std::max_element(below.begin(), below.end()), 0.0);
  expect_every_c_file_written_alike_by_b(dir);
}

// A long-term run cut inside a rain period: rain at 10:30-10:47 and at
// 10:47-11:04, the cut at 11:00. B's gauge gives the rest of the second
// period as the depth that falls from the cut, 4/17 of it to the last digit
// (3 mm: 0.70588235294117652), whose rate over the 4 minutes rounds to
// another last digit than the whole period's (10.588235294117649 mm/h
// against 10.588235294117647). B keeps the rates A carried where its own
// agree with them but for that rounding, and its files are C's (before,
// B's soil water parted from C's in the last digit: b.sm and b.sm.sst
// differed, under the layered soil b.hot.clk and the channel's files too,
// as they did for a drawn valley of the layered soil cut in its first
// event's rain). Over the redistribution and the layered soil, each with
// rain whose last digit survives into its water, on 1 and 4 threads.
TEST(ContinuationRun, ALongTermRunCutInsideARainPeriodRainsTheStraightRunsRate) {
  struct split_rain {
    const char* label;
    const char* cards;
    double first_mm, split_mm;  // the rain of 10:30-10:47 and of the period the cut splits
  };
  const split_rain cases[] = {
      {"INF_REDIST", redist_cards, 2.0, 3.0},
      {"INF_LAYERED_SOIL", "INF_LAYERED_SOIL\nMAPPING_TABLE layered.cmt\n", 6.0, 12.0}};
  const std::string head = "EVENT \"wet\"\nNRGAG 1\nNRPDS ";
  const std::string gauge = "\nCOORD 50.0 120.0\nGAGES 2010 7 1 ";
  for (const split_rain& c : cases) {
    char first[32], split[32], rest[32];
    std::snprintf(first, sizeof first, "%.1f", c.first_mm);
    std::snprintf(split, sizeof split, "%.1f", c.split_mm);
    std::snprintf(rest, sizeof rest, "%.17g", c.split_mm * 4.0 / 17.0);
    // The case at hand: the rest's own rate is not the whole period's.
    ASSERT_NE(std::strtod(rest, nullptr) / (4.0 / 60.0), c.split_mm / (17.0 / 60.0)) << rest;
    const std::string whole = head + "4" + gauge + "10 30 0.0\nGAGES 2010 7 1 10 47 " + first +
                              "\nGAGES 2010 7 1 11 4 " + split + "\nGAGES 2010 7 1 11 30 0.0\n" + next_day_event;
    const std::string rest_gauge = head + "3" + gauge + "11 0 0.0\nGAGES 2010 7 1 11 4 " + rest +
                                   "\nGAGES 2010 7 1 11 30 0.0\n" + next_day_event;
    for (int threads : {1, 4}) {
      // The sanitizers walk the carried rates on one thread.
      if (sanitized_build && threads != 1) continue;
      SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(threads) + " threads");
      scratch_dir dir;
      expect_long_term_cut_at_eleven(dir, c.label, whole, rest_gauge, 0,
                                     long_term_extra{.threads = threads, .method_cards = c.cards});
      if (::testing::Test::HasFatalFailure()) return;
      expect_every_c_file_written_alike_by_b(dir);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// A long-term run over the layered soil cut in the rain (10 mm a period at
// 10:30-11:30, cut at 11:00) with an overland lake in the pit (row 3, column 2) under the
// predictor-corrector. A's last step leaves the water that reached the lake
// for the lake's next step, which B takes: that water is on the surface in
// A's closing books and B's opening ones (before, neither counted it: A's
// books lost what B's found, 0.5 m3 each way, and B's opening block, which
// took A's infiltration of the event as its own, read -2,000 %). Every block
// of A, B and C closes, and B's files are C's.
TEST(ContinuationRun, ALongTermCutInTheRainBooksTheWaterOnItsWayIntoAnOverlandLake) {
  if (sanitized_build) GTEST_SKIP() << "three long-term runs of four hours: left to the plain build";
  const rain_across_the_cut rain = rain_across_eleven("10.0");
  const std::string whole = rain.whole + next_day_event, rest = rain.rest + next_day_event;
  scratch_dir dir;
  expect_long_term_cut_at_eleven(dir, "an overland lake in the rain", whole, rest, 0,
                                 layered_soil_with_a_pit_lake("ade-pc"));
  if (::testing::Test::HasFatalFailure()) return;
  // The case at hand: A ended with water on its way into the lake.
  const std::string olk = read_file(dir / "a.hot.olk");
  const size_t at = olk.find("\nstep_inflow\n");
  ASSERT_NE(at, std::string::npos) << olk;
  EXPECT_GT(std::strtod(olk.c_str() + at + 13, nullptr), 1e-3) << olk;
}

// A soil companion that ends before the water that left the soil's bottom
// (the layout of an earlier version) is refused likewise (before, that
// water started from none).
TEST(ContinuationRun, ASoilCompanionWithoutTheBottomFluxIsRefused) {
  scratch_dir dir;
  expect_long_term_cut_at_eleven(dir, "an older soil companion", first_event() + next_day_event, next_day_event, 0);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string companion = read_file(dir / "a.sm.sst");
  const size_t at = companion.find("\nrich_bottom_flux\n");
  ASSERT_NE(at, std::string::npos);
  write_file(dir / "a.sm.sst", companion.substr(0, at + 1));
  const std::string b_summary = read_file(dir / "b_summary.txt");
  const run_result r = run_program(kavro_binary(), {"b.prj"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("a.sm.sst, line"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the file ends early"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir / "b_summary.txt"), b_summary);
}

// A long-term soil table for the Richards columns: albedo, vegetation
// height, transmission and canopy resistance after the soil's number.
void write_long_term_soil_table(const scratch_dir& dir) {
  std::string table = read_file(dir / "soil.tbl");
  const size_t second_line = table.find('\n') + 1;
  table = table.substr(0, second_line) + "1 0.2 0.3 0.5 60" + table.substr(table.find('\n', second_line));
  write_file(dir / "soil.tbl", table);
}

// Richards columns over an aquifer of a 7 s step, on the plane's 5 s
// passes, cut at 11:00 between events. Before the first event the columns
// step with the aquifer; 7 s is no whole number of passes, and a step falls
// due only at a pass, so the columns step every 10 s. Before, their clock
// stood at 9:00:07 from the first event's start on: no pass ever came
// there, no event infiltrated anything (C's three blocks: 0.0 m3 of
// infiltrated water each, against 409.3 and 174.0 now in its events), and A
// wrote that clock, 2 h before its end, which B refused ("next_infil_time
// is -7193 s from the end of the run that wrote it"). Now B goes on as C.
TEST(ContinuationRun, ALongTermCutOverAnAquiferStepBetweenPassesContinues) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "three long-term runs of Richards columns: left to the plain build";
#endif
  scratch_dir dir;
  expect_long_term_cut_at_eleven(dir, "an aquifer step of 7 s", first_event() + second_event_gauge() + next_day_event,
                                 second_event_gauge() + next_day_event, 7,
                                 long_term_extra{.prepare = write_long_term_soil_table, .method_cards = richards_cards});
  if (::testing::Test::HasFatalFailure()) return;
  const std::vector<double> c_infiltrated =
      every_figure(read_file(dir / "c_summary.txt"), "volume of infiltrated water:");
  ASSERT_GE(c_infiltrated.size(), 3u);
  // Both events' rain reaches the soil.
  EXPECT_GT(c_infiltrated[1], 1.0);
  EXPECT_GT(c_infiltrated[2], 1.0);
}

// A long-term run cut in a dry spell whose first part has a small event of
// its own after the cut, at 12:00, which keeps it going to the end of its
// weather, where the straight run's next event comes at 11:30. A's dry spell
// had moved its rain period and the clocks that wait on it (the
// infiltration's) to its own event; B moves them to its own, as C did at
// that pass. B's rows and end files are C's, under Richards columns (a long-
// term soil table) and under the redistribution. Before, under Richards,
// B's event stepped the columns over the hour and a half from A's clock (the
// evaporation at its start 63.36 m3 where C's is 0.60 in the issue's
// valley), and its rows and end files differed.
TEST(ContinuationRun, ALongTermCutInADrySpellTakesItsOwnNextEvent) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "six long-term runs of four hours: too slow for the sanitized build";
#endif
  const std::string own_event =
      "EVENT \"own\"\nNRGAG 1\nNRPDS 2\nCOORD 50.0 120.0\nGAGES 2010 7 1 12 0 0.0\nGAGES 2010 7 1 13 0 0.1\n";
  const std::string second = "EVENT \"second\"\nNRGAG 1\nNRPDS 3\nCOORD 50.0 120.0\nGAGES 2010 7 1 11 30 0.0\n"
                             "GAGES 2010 7 1 11 40 6.0\nGAGES 2010 7 1 11 50 0.0\n";
  const struct {
    const char* label;
    std::string cards;
    std::function<void(const scratch_dir&)> prepare;
  } methods[] = {{"INF_RICHARDS", richards_cards, write_long_term_soil_table}, {"INF_REDIST", redist_cards, nullptr}};
  for (const auto& m : methods) {
    SCOPED_TRACE(m.label);
    scratch_dir dir;
    expect_long_term_cut_at_eleven(dir, m.label, first_event() + second + next_day_event, second + next_day_event,
                                   0,
                                   long_term_extra{.prepare = m.prepare,
                                                   .method_cards = m.cards,
                                                   .a_rain = first_event() + own_event + next_day_event});
  }
}

// A long-term run cut on the day after it started, across the spring
// equinox: C runs from 22 March 9:00 to 23 March 7:00, A to 3:00 (its
// weather to 2:00), B on from 3:00. The terrain's shading was made at C's
// first hour, with the sun of 22 March, when the sun had not risen by 6:00;
// 23 March is no shading day, so C keeps that shading, under which the sun
// of 6:00 on 23 March, just above the horizon, warms no cell. B keeps the
// shading A made (before, B made it anew with the sun of 23 March, which
// has risen by 6:00: the effective temperature of every cell in B's soil
// companion stood 5 degrees above C's, -10.06 against -15.24).
TEST(ContinuationRun, ALongTermRunCutOnAnotherDayKeepsTheDaysShading) {
  scratch_dir dir;
  for (const char* folder : {"channel_runs/plane", "continuation"})
    for (const auto& e : fs::directory_iterator(data_dir() / folder))
      fs::copy_file(e.path(), dir / e.path().filename().string(), fs::copy_options::overwrite_existing);
  std::string weather;
  for (int h = 0; h <= 30; ++h)
    weather += "2010 3 " + std::to_string(22 + h / 24) + " " + std::to_string(h % 24) + " 29.92 60 5 3 41 300.0 500.0\n";
  write_file(dir / "c.vrx", weather);
  write_file(dir / "a.vrx", weather.substr(0, weather.find("2010 3 23 3 ")));
  const std::string later =
      "EVENT \"later\"\nNRGAG 1\nNRPDS 2\nCOORD 50.0 120.0\nGAGES 2010 3 24 9 0 0.0\nGAGES 2010 3 24 10 0 0.0\n";
  std::string first = "EVENT \"first\"\nNRGAG 1\nNRPDS 7\nCOORD 50.0 120.0\nGAGES 2010 3 22 9 0 0.0\n";
  for (int m = 5; m <= 25; m += 5) first += "GAGES 2010 3 22 9 " + std::to_string(m) + " 4.1666667\n";
  write_file(dir / "whole.gag", first + "GAGES 2010 3 22 9 30 0.0\n" + later);
  write_file(dir / "rest.gag", later);
  const process_row project{"cut on another day", "", {".sm", ".sm.sst"}};
  const std::string base = without_card(read_file(dir / "p.prj"), "START_DATE") + redist_cards + soil_maps +
                           "LONG_TERM\nLATITUDE 40\nLONGITUDE -105\nGMT -7\nET_CALC_DEARDORFF\nALBEDO alb.asc\n"
                           "OVERTYPE ade\nNUM_THREADS 2\n";
  write_project(dir, project, "c", base,
                "START_DATE 2010 3 22\nTOT_TIME 1320\nSTART_TIME 9 0\nPRECIP_FILE whole.gag\nHMET_VRX c.vrx\n");
  write_project(dir, project, "a", base,
                "START_DATE 2010 3 22\nTOT_TIME 1080\nSTART_TIME 9 0\nPRECIP_FILE whole.gag\nHMET_VRX a.vrx\n");
  write_project(dir, project, "b", base,
                "START_DATE 2010 3 23\nTOT_TIME 240\nSTART_TIME 3 0\nPRECIP_FILE rest.gag\nHMET_VRX c.vrx\n"
                "OV_INIT_DEPTH a.hot\nREAD_CHAN_HOTSTART a\nREAD_SM_HOTSTART a.sm\n");
  run_straight_and_cut(dir);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string c_outlet = read_file(dir / "c_outlet.txt");
  ASSERT_EQ(lines_of(c_outlet).size(), 1320u);
  EXPECT_EQ(flows(read_file(dir / "b_outlet.txt"), 1, 240), flows(c_outlet, 1081, 1320));
  for (const std::string& suffix : end_files(project))
    EXPECT_EQ(read_file(dir / ("b" + suffix)), read_file(dir / ("c" + suffix))) << suffix;

  // Without START_DATE a long-term run starts at its weather's first hour,
  // 22 March 0:00: B is refused before the run and writes nothing (before,
  // it stepped the 27 hours of weather from there a second time over the
  // soil A left at 3:00 the next day, and exited 0).
  for (const std::string& suffix : end_files(project)) fs::remove(dir / ("b" + suffix));
  fs::remove(dir / "b_outlet.txt");
  write_file(dir / "b.prj", without_card(without_card(read_file(dir / "b.prj"), "START_DATE"), "START_TIME"));
  const run_result r = run_program(kavro_binary(), {"b.prj"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(
      r.out.find("Error: the long-term run starts at 3/22/2010 0:00:00, the first hour of its weather file "
                 "c.vrx, where the run that wrote a.hot.clk ended at 3/23/2010 3:00:00"),
      std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(dir / "b_outlet.txt"));
  EXPECT_FALSE(fs::exists(dir / "b.sm"));
}

// The table of long-term cuts: every infiltration method over the plane,
// plain, under a melting pack, over an aquifer with a pumping well and
// carrying a rain tracer, cut at 11:00 between events (rain at 9:00-9:30
// and 11:30-11:50) and inside one (rain at 10:30-11:30), each under one of
// the overland solvers, thread counts and B as the second run of a batch.
// Every file C wrote beside its hotstarts, B wrote alike, and B's event
// after a cut between events books what C's second event books.
struct cut_method {
  const char* label;
  const char* cards;
  const char* tables;  // its mapping table, or none
};
const cut_method cut_methods[] = {
    {"INF_REDIST", redist_cards, nullptr},
    {"INF_LAYERED_SOIL", "INF_LAYERED_SOIL\n", "layered.cmt"},
    {"INF_RICHARDS", richards_cards, nullptr},
};

struct cut_process {
  const char* label;
  const char* cards;
  const char* tables;  // its mapping table, or none
  int gw_step_s;
  std::vector<std::string> companions;
  const char* series_card;
  bool every_method = true;  // false: cut under the redistribution only (the process is the same over any soil)
};
const cut_process cut_processes[] = {
    {"plain", "", nullptr, 0, {}, nullptr},
    {"snow",
     "INIT_SWE_DEPTH 0.1\nNWSRFS_SNOW\nNWSRFS_MF_MAX 6\nNWSRFS_MF_MIN 6\nNWSRFS_PLWHC 0\nSNOW_TEMP_BASE 0\n",
     nullptr, 0, {}, nullptr},
    {"GW_SIMULATION with a well", "USE_WELLS\n", "wells.cmt", 420, {}, nullptr},
    {"a contaminant", "OV_CON_TRANS\nCHAN_CON_TRANS\nIN_HYD_LOCATION outlet.loc\nOUT_HYD_LOCATION hyd.out\n",
     "tracer.cmt", 0, {".hot.tst"}, "OUT_CON_LOCATION"},
    {"a shallow pack soaked by rain",
     "INIT_SWE_DEPTH 0.002\nNWSRFS_SNOW\nNWSRFS_MF_MAX 6\nNWSRFS_MF_MIN 6\nNWSRFS_PLWHC 0\nSNOW_TEMP_BASE 0\n",
     nullptr, 0, {}, nullptr, false},
    // A grate in the pit (row 3, column 2) whose pipe runs to channel node
    // 10, so narrow (1e-9 m) that what it takes from the standing water
    // stays below 1e-8 m3/s: the drains sleep through the dry spell beside
    // a wet grate. The next event restarts their clocks in B as in C
    // (before, B kept the clock of A's dry spell and its first drain step
    // took the pit's water over the hour and a half since: c.hot's pit
    // held 0.0734054741526342 m, b.hot's 0.07340547291602596).
    {"a storm drain", "ELEVATION pit.asc\nSTORM_DRAIN pit_drain.txt\n", nullptr, 0, {".pst"}, nullptr, false},
    // The pack's melt at B's first hour wets the cells' 5 mm of retention
    // in the dry spell and opens a runoff period. B starts in that spell,
    // before its first event, and jumps over it to that event as C does
    // (before, B routed the film step by step to its event: b.hot.ovs
    // counted 1019 routing calls where C's counted 840).
    {"a melting pack over retention",
     "INIT_SWE_DEPTH 0.1\nNWSRFS_SNOW\nNWSRFS_MF_MAX 6\nNWSRFS_MF_MIN 6\nNWSRFS_PLWHC 0\nSNOW_TEMP_BASE 0\n"
     "RETENTION 5\n",
     nullptr, 0, {}, nullptr, false},
};

struct cut_solver {
  const char* overtype;
  int threads;
  bool batch;
};
const cut_solver cut_solvers[] = {{"ade", 1, false}, {"explicit", 4, false}, {"ade-pc", 1, false}, {"ade", 4, true}};

struct long_term_cut_row {
  const cut_method* method;
  const cut_process* process;
  bool in_the_rain;
  const cut_solver* solver;
};

// Method x process x cut, the solvers taken in turn so that each meets
// every method and every process. The shallow pack (2 mm of water in 2 cm
// of snow, which the first event's rain soaks to more than water's
// density) and the storm drain are cut under the redistribution only:
// their state is the same over any soil.
std::vector<long_term_cut_row> long_term_cut_rows() {
  std::vector<long_term_cut_row> rows;
  for (size_t m = 0; m < std::size(cut_methods); ++m)
    for (size_t p = 0; p < std::size(cut_processes); ++p)
      for (int rain = 0; rain < 2; ++rain)
        if (m == 0 || cut_processes[p].every_method)
          rows.push_back({&cut_methods[m], &cut_processes[p], rain == 1,
                          &cut_solvers[(m + p * 2 + static_cast<size_t>(rain)) % std::size(cut_solvers)]});
  return rows;
}

// One mapping table of the index maps and tables of `files`.
void write_merged_tables(const scratch_dir& dir, const std::vector<std::string>& files) {
  std::string maps, tables;
  for (const std::string& f : files)
    for (const std::string& line : lines_of(read_file(dir / f))) {
      if (line.rfind("KAVRO_INDEX_MAP_TABLES", 0) == 0) continue;
      (line.rfind("INDEX_MAP ", 0) == 0 ? maps : tables) += line + "\n";
    }
  write_file(dir / "tables.cmt", "KAVRO_INDEX_MAP_TABLES\n" + maps + tables);
}

class LongTermCut : public testing::TestWithParam<size_t> {};

TEST_P(LongTermCut, ContinuesByteForByte) {
  const long_term_cut_row row = long_term_cut_rows()[GetParam()];
  // Under the sanitizers the two cheapest rows, one cut of each kind, walk
  // the carrying of the soil layers; make test runs them all.
  if (sanitized_build && !(std::string(row.method->label) == "INF_LAYERED_SOIL" &&
                           std::string(row.process->label) == "plain"))
    GTEST_SKIP() << "three long-term runs of four hours per row: the sanitized build runs the layered soil's two";
  const std::string method = row.method->label;
  std::vector<std::string> tables;
  if (row.method->tables) tables.push_back(row.method->tables);
  if (row.process->tables) tables.push_back(row.process->tables);
  long_term_extra extra;
  extra.method_cards = row.method->cards;
  extra.cards = row.process->cards + std::string(tables.empty() ? "" : "MAPPING_TABLE tables.cmt\n");
  extra.companions = row.process->companions;
  extra.series_card = row.process->series_card;
  extra.overtype = row.solver->overtype;
  extra.threads = row.solver->threads;
  extra.batch = row.solver->batch;
  const bool snow = std::string(row.process->label) == "snow";
  // Under any pack the soaked snow holds the rain after the cut.
  extra.outlet_moves = std::string(row.process->cards).find("INIT_SWE_DEPTH") == std::string::npos;
  extra.prepare = [&](const scratch_dir& dir) {
    if (!tables.empty()) write_merged_tables(dir, tables);
    {
      std::string drain = read_file(dir / "sewer.txt");
      drain.replace(drain.find("SJUNC 1 102.5 101.0 2.0 1 4 2 0.6 0.5"), 37, "SJUNC 1 101.5 101.0 2.0 1 3 2 1e-9 1e-6");
      drain.replace(drain.find("NODE 1 102.5 101.0 0.0 0 4 2"), 28, "NODE 1 101.5 101.0 0.0 0 3 2");
      write_file(dir / "pit_drain.txt", drain);
    }
    if (method == "INF_RICHARDS") write_long_term_soil_table(dir);
  };
  const rain_across_the_cut in_rain = rain_across_eleven("10.0");
  const std::string whole = row.in_the_rain ? in_rain.whole : first_event() + second_event_gauge();
  const std::string rest = row.in_the_rain ? in_rain.rest : second_event_gauge();
  scratch_dir dir;
  expect_long_term_cut_at_eleven(dir, method.c_str(), whole + next_day_event, rest + next_day_event,
                                 row.process->gw_step_s, extra);
  if (::testing::Test::HasFatalFailure()) return;
  expect_every_c_file_written_alike_by_b(dir);
  if (::testing::Test::HasFatalFailure()) return;
  const std::vector<std::string> c_blocks = event_blocks(read_file(dir / "c_summary.txt"));
  ASSERT_FALSE(c_blocks.empty());
  if (snow) {
    // The pack of 0.1 m holds the rain that falls on it after the cut: C's
    // last event ends with more snow water than it began with.
    const std::string& last = c_blocks.back();
    EXPECT_GT(figure(last, "final volume of snow (cu. m):"), figure(last, "initial liquid-equiv. volume of snow:") + 50.0)
        << last;
  }
  if (row.in_the_rain) return;
  // B's second block is its event, which is C's third (each run opens with
  // the block from its start to its first rain): the same books from its
  // heading to its soil water at the end, but for the time since the run's
  // start; and water came in.
  const std::vector<std::string> b_blocks = event_blocks(read_file(dir / "b_summary.txt"));
  ASSERT_GE(b_blocks.size(), 2u);
  ASSERT_GE(c_blocks.size(), 3u);
  const auto event_books = [](const std::string& block) {
    std::string books;
    for (const std::string& line : lines_of(block.substr(0, block.find("final basin-averaged soil water"))))
      if (line.rfind("SIMULATION SUMMARY", 0) != 0 && line.rfind("elapsed time when rain began", 0) != 0)
        books += line + "\n";
    return books;
  };
  EXPECT_EQ(event_books(b_blocks[1]), event_books(c_blocks[2]));
  EXPECT_GT(figure(b_blocks[1], "volume of rainfall to overland:"), 100.0) << b_blocks[1];
}

// A first part that ends on a small event of its own on the hour after the
// cut (as a user cuts a long-term run: the gauge to the cut and a trace of
// rain after it), over 5 mm of retention that the first event fills: the
// cells stay wet through the dry spell, so the soil steps by the hour
// there, and its next hour falls on that small event's start. B moves the
// rain period to its own next event (11:30) and keeps the soil on the hour
// as C does (before, the soil's clocks went to 11:30 with the rain period
// because they read the same time as A's event: B's soil stepped at 11:30
// where C's steps at 12:00, and the soil water and outlet differed).
TEST(ContinuationRun, ALongTermCutKeepsTheSoilOnTheHourWhereTheFirstPartsOwnEventMeetsIt) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "three long-term runs of four hours: left to the plain build";
#endif
  scratch_dir dir;
  long_term_extra extra;
  extra.cards = "RETENTION 5\n";
  extra.a_rain = first_event() +
                 "EVENT \"trace\"\nNRGAG 1\nNRPDS 2\nCOORD 50.0 120.0\nGAGES 2010 7 1 12 0 0.0\n"
                 "GAGES 2010 7 1 13 0 0.1\n";
  expect_long_term_cut_at_eleven(dir, "retention, A's own event at 12:00", first_event() + second_event_gauge() +
                                 next_day_event, second_event_gauge() + next_day_event, 0, extra);
}

// A long-term run steps the soil between events with the redistribution:
// under plain Green-Ampt or no infiltration at all it is refused before it
// starts, saying which method to give, and writes nothing; there is no
// long-term run of them to cut.
TEST(ContinuationRun, ALongTermRunNeedsTheRedistribution) {
  for (const char* method : {"", "GREEN_AMPT\n"}) {
    SCOPED_TRACE(*method ? method : "no infiltration");
    scratch_dir dir;
    for (const auto& e : fs::directory_iterator(data_dir() / "channel_runs/plane"))
      fs::copy_file(e.path(), dir / e.path().filename().string());
    for (const auto& e : fs::directory_iterator(data_dir() / "continuation"))
      fs::copy_file(e.path(), dir / e.path().filename().string());
    std::string weather;
    for (int h = 0; h <= 12; ++h) weather += "2010 7 1 " + std::to_string(h) + " 29.92 60 5 3 41 300.0 500.0\n";
    write_file(dir / "c.vrx", weather);
    write_file(dir / "whole.gag", first_event() + next_day_event);
    write_file(dir / "c.prj", without_card(read_file(dir / "p.prj"), "RAIN_INTENSITY") + method + soil_maps +
                                  "LONG_TERM\nLATITUDE 40\nLONGITUDE -105\nGMT -7\nET_CALC_DEARDORFF\nALBEDO alb.asc\n"
                                  "PRECIP_FILE whole.gag\n"
                                  "HMET_VRX c.vrx\nSUMMARY c_summary.txt\n");
    const run_result r = run_program(kavro_binary(), {"c.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("redistribution form"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "c_summary.txt"));
  }
}

std::string long_term_cut_name(const testing::TestParamInfo<size_t>& info) {
  const long_term_cut_row row = long_term_cut_rows()[info.param];
  std::string name = std::string(row.method->label) + "_" + row.process->label + "_" +
                     (row.in_the_rain ? "in_the_rain" : "between_events") + "_" + row.solver->overtype + "_" +
                     std::to_string(row.solver->threads) + (row.solver->batch ? "_b2" : "");
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(ContinuationRun, LongTermCut, testing::Range<size_t>(0, long_term_cut_rows().size()),
                         long_term_cut_name);

// The layered soil under a melting pack over the valley of 9,216 cells,
// where the per-cell loops share out their cells, cut at 10:00 between two
// events (rain at 9:00-9:15 and 10:05-10:20): C 9:00-12:00, A 9:00-10:00
// (its weather to 9:00), B from 10:00, A and B on the row's thread count,
// C on the other. B's outlet rows and every file C wrote beside its
// hotstarts are C's, and B's books open with A's closing ones.
class LargeLongTermCut : public testing::TestWithParam<int> {};

TEST_P(LargeLongTermCut, TheLayeredSoilUnderSnowContinuesOnAnyThreadCount) {
  if (sanitized_build) GTEST_SKIP() << "three long-term runs of 9,216 cells: make test runs this one";
  const int threads = GetParam();
  scratch_dir dir;
  write_valley(dir);
  std::string albedo = "north: 960\nsouth: 0\neast: 960\nwest: 0\nrows: 96\ncols: 96\n";
  for (int r = 1; r <= 96; ++r) {
    for (int c = 1; c <= 96; ++c) albedo += c < 96 ? "0.2 " : "0.2\n";
  }
  write_file(dir / "alb.asc", albedo);
  std::string layers = read_file(data_dir() / "continuation" / "layered.cmt");
  layers.replace(layers.find("soil.map"), 8, "soil.idx");
  write_file(dir / "layered.cmt", layers);
  std::string weather;
  for (int h = 0; h <= 11; ++h) weather += "2010 7 1 " + std::to_string(h) + " 29.92 60 5 3 41 300.0 500.0\n";
  write_file(dir / "c.vrx", weather);
  write_file(dir / "a.vrx", weather.substr(0, weather.find("2010 7 1 10 ")));
  const std::string later =
      "EVENT \"later\"\nNRGAG 1\nNRPDS 2\nCOORD 480.0 480.0\nGAGES 2010 7 2 9 0 0.0\nGAGES 2010 7 2 10 0 0.0\n";
  const std::string second = "EVENT \"second\"\nNRGAG 1\nNRPDS 3\nCOORD 480.0 480.0\nGAGES 2010 7 1 10 5 0.0\n"
                             "GAGES 2010 7 1 10 15 8.0\nGAGES 2010 7 1 10 20 0.0\n";
  write_file(dir / "whole.gag", "EVENT \"first\"\nNRGAG 1\nNRPDS 3\nCOORD 480.0 480.0\nGAGES 2010 7 1 9 0 0.0\n"
                                "GAGES 2010 7 1 9 10 10.0\nGAGES 2010 7 1 9 15 0.0\n" +
                                    second + later);
  write_file(dir / "rest.gag", second + later);
  const std::string base =
      "KAVROPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elevation.asc\nROWS 96\nCOLS 96\nGRIDSIZE 10.0\n"
      "TIMESTEP 10\nSTART_DATE 2010 7 1\nOUTROW 96\nOUTCOL 96\nOUTSLOPE 0.001\nMANNING_N 0.05\nHYD_FREQ 1\n"
      "CHAN_EXPLIC\nCHANNEL_INPUT chan.txt\nSTREAM_CELL chan.gst\nINF_LAYERED_SOIL\nMAPPING_TABLE layered.cmt\n" +
      std::string(soil_maps) +
      "LONG_TERM\nLATITUDE 40\nLONGITUDE -105\nGMT -7\nET_CALC_DEARDORFF\nALBEDO alb.asc\n"
      "INIT_SWE_DEPTH 0.1\nNWSRFS_SNOW\nNWSRFS_MF_MAX 6\nNWSRFS_MF_MIN 6\nNWSRFS_PLWHC 0\nSNOW_TEMP_BASE 0\n"
      "OVERTYPE ade\n";
  const auto project = [&](const std::string& name, int run_threads, const std::string& cards) {
    write_file(dir / (name + ".prj"), base + cards + "NUM_THREADS " + std::to_string(run_threads) + "\nSUMMARY " +
                                          name + "_summary.txt\nOUTLET_HYDRO " + name + "_outlet.txt\n"
                                          "WRITE_OV_HOTSTART " + name + ".hot\nWRITE_CHAN_HOTSTART " + name +
                                          "\nWRITE_SM_HOTSTART " + name + ".sm\n");
  };
  project("c", threads == 1 ? 4 : 1, "TOT_TIME 90\nSTART_TIME 9 0\nPRECIP_FILE whole.gag\nHMET_VRX c.vrx\n");
  project("a", threads, "TOT_TIME 60\nSTART_TIME 9 0\nPRECIP_FILE whole.gag\nHMET_VRX a.vrx\n");
  project("b", threads,
          "TOT_TIME 30\nSTART_TIME 10 0\nPRECIP_FILE rest.gag\nHMET_VRX c.vrx\nOV_INIT_DEPTH a.hot\n"
          "READ_CHAN_HOTSTART a\nREAD_SM_HOTSTART a.sm\n");
  run_straight_and_cut(dir);
  if (::testing::Test::HasFatalFailure()) return;
  // A long-term run goes on to the end of its weather (12:00): B's rows are
  // C's after its first hour.
  const std::string c_outlet = read_file(dir / "c_outlet.txt");
  const std::string b_outlet = read_file(dir / "b_outlet.txt");
  const size_t c_rows = lines_of(c_outlet).size(), b_rows = lines_of(b_outlet).size();
  ASSERT_EQ(b_rows, 120u);
  ASSERT_EQ(c_rows, 180u);
  EXPECT_EQ(flows(b_outlet, 1, b_rows), flows(c_outlet, c_rows - b_rows + 1, c_rows));
  int compared = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("c.", 0) != 0 || name == "c.prj" || name == "c.vrx") continue;
    EXPECT_EQ(read_file(dir / ("b" + name.substr(1))), read_file(e.path())) << name;
    ++compared;
  }
  EXPECT_GE(compared, 7);
  const std::string a_summary = read_file(dir / "a_summary.txt");
  const std::string b_summary = read_file(dir / "b_summary.txt");
  // The pack of 0.1 m holds the second event's rain: B's run ends with
  // more snow water than it began with, and begins with A's.
  EXPECT_EQ(figure(b_summary, "Initial volume of snow="), figure(a_summary, "Final volume of snow="));
  EXPECT_GT(figure(b_summary, "Final volume of snow="), figure(b_summary, "Initial volume of snow=") + 100.0)
      << b_summary;
  EXPECT_NEAR(figure(b_summary, "Overall mass balance error ="), 0.0, 1e-6) << b_summary;
}

// The valley of 304 cells under snow with a sewer and rain tracer over the
// sediment-attached store (tests/data/attached_contam_dry_spell), cut at
// 9:00, after the first event, while its water dries and the snow melts
// into it and the surface transport sleeps. The continued run opens its
// constituent books with the surface's dissolved mass as every book
// measures it, not the depth times the concentration of the last transport
// step (before, B's global row began with 342.87 kg where A ended with
// 208.66 and read "Contam mass balance error 32.0524 percent"; cut at 14:00,
// 69.63 percent).
TEST(ContinuationRun, ALongTermCutInADrySpellOpensTheTracerBooksWithTheMassTheFirstPartLeft) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "three long-term runs of 304 cells with a sewer: too slow for the sanitized build";
#endif
  scratch_dir dir;
  for (const auto& e : fs::directory_iterator(data_dir() / "attached_contam_dry_spell"))
    fs::copy_file(e.path(), dir / e.path().filename().string());
  const std::string valley = read_file(dir / "valley.prj");
  const auto part = [&](const std::string& name, const std::string& gauge, const std::string& weather,
                        const std::string& extra) {
    std::string p = with_card(with_card(valley, "SUMMARY", name + "_summary.txt"), "OUTLET_HYDRO", name + "_outlet.txt");
    p = with_card(with_card(p, "PRECIP_FILE", gauge), "HMET_VRX", weather);
    write_file(dir / (name + ".prj"), p + "WRITE_OV_HOTSTART " + name + ".hot\nWRITE_CHAN_HOTSTART " + name +
                                          "\nWRITE_SM_HOTSTART " + name + ".sm\n" + extra);
  };
  part("c", "rain.gag", "w.vrx", "");
  part("a", "a.gag", "a.vrx", "");
  part("b", "b.gag", "w.vrx",
       "START_DATE 2010 3 10\nSTART_TIME 9 0\nOV_INIT_DEPTH a.hot\nREAD_CHAN_HOTSTART a\nREAD_SM_HOTSTART a.sm\n");
  run_straight_and_cut(dir);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string a_summary = read_file(dir / "a_summary.txt"), b_summary = read_file(dir / "b_summary.txt");
  const std::string global = "Contaminant Transport Global Summary";
  ASSERT_TRUE(has(a_summary, global) && has(b_summary, global)) << b_summary;
  const double a_final = figure(a_summary.substr(a_summary.rfind(global)), "Total final Mass");
  const double b_initial = figure(b_summary.substr(b_summary.rfind(global)), "Total initial mass");
  EXPECT_GT(a_final, 200.0);
  EXPECT_NEAR(b_initial, a_final, 0.01);
  // Every balance of both parts, its figure past the label's leader.
  int balances = 0;
  for (const std::string* summary : {&a_summary, &b_summary})
    for (const std::string& line : lines_of(*summary)) {
      if (!has(line, "mass balance error")) continue;
      EXPECT_NEAR(figure_after_leader(line, "mass balance error"), 0.0, 0.00005) << line;
      ++balances;
    }
  EXPECT_GE(balances, 12);
  expect_every_c_file_written_alike_by_b(dir);
}

INSTANTIATE_TEST_SUITE_P(ContinuationRun, LargeLongTermCut, testing::Values(1, 4));

}  // namespace
}  // namespace kavro_test
