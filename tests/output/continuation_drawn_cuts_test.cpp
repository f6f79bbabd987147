// Projects drawn at random and cut in two where a cut showed a fault: each
// fixture of tests/data holds the straight run (c.prj), the first part
// (a.prj: a long-term run's weather ending at the cut, an event run's
// TOT_TIME) and the continued run (b.prj, from A's hotstarts under the rest
// of the gauge) beside the project's inputs; the continued run writes every
// end file as the straight run does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "continuation_support.h"

namespace kavro_test {
namespace {

// A drawn long-term project cut in two (a fixture of tests/data holding
// c.prj straight, a.prj to the cut with its weather ending there and b.prj
// from A's hotstarts under the rest of the gauge): the three runs in `dir`.
void run_drawn_cut(const scratch_dir& dir, const char* fixture) {
  for (const auto& e : fs::directory_iterator(data_dir() / fixture))
    fs::copy_file(e.path(), dir / e.path().filename().string(), fs::copy_options::overwrite_existing);
  for (const char* run : {"c.prj", "a.prj", "b.prj"}) run_must_succeed(dir, {run});
}

// A, B and C close against the water that entered each, and B's books
// open with the water A left on its way into or out of the aquifer.
void expect_books_close_with_the_water_in_transit_handed_over(const scratch_dir& dir) {
  const std::string a = read_file(dir / "a_summary.txt"), b = read_file(dir / "b_summary.txt"),
                    c = read_file(dir / "c_summary.txt");
  for (const std::string* s : {&a, &b, &c}) EXPECT_EQ(figure(*s, "Overall mass balance error ="), 0.0) << *s;
  EXPECT_EQ(figure(b, "Initial volume in transit to groundwater="),
            figure(a, "Final volume in transit to groundwater="));
}

// A drawn long-term valley (tests/data/long_term_cut_melt_lake: 80 x 15
// cells of 50 m, the redistribution, retention and interception) whose
// channel ends in a lake: the morning's event falls as snow at 18 F, the
// lake holds water through the dry spell, so its channel steps every hour
// (on the phase the event's end set, at 25:10 past), and the pack melts
// after noon, so the surface runs step by step and the rain period stands
// at the cut at 13:00. B keeps the channel's hourly step where A left it, as
// C steps on (before, B took that step for one the first part had put to
// sleep until its next event and moved it to B's next event at 18:00: B's
// channel and lake stood still for five hours, the melt on the stream cells
// soaked into their soil instead of reaching the lake, and b.lak, b.sm,
// b.sm.sst and the channel's files differed from C's).
TEST(ContinuationRun, ALongTermCutInAMeltingDrySpellKeepsTheLakesHourlyChannelStep) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "three long-term runs of a day over 960 cells: too slow for the sanitized build";
#endif
  scratch_dir dir;
  run_drawn_cut(dir, "long_term_cut_melt_lake");
  if (::testing::Test::HasFatalFailure()) return;
  // A's channel stepped by the hour, its next step 25 min after the cut.
  const fs::path clk = dir / "a.hot.clk";
  EXPECT_EQ(companion_line(clk, "chan_interval"), "3600");
  EXPECT_EQ(companion_line(clk, "next_chan_time").rfind("1510 ", 0), 0u) << companion_line(clk, "next_chan_time");
  EXPECT_EQ(companion_line(clk, "precip_period_end"), "0 0");
  expect_every_c_file_written_alike_by_b(dir);
}

// A drawn long-term valley (tests/data/long_term_cut_melt_release: 35 x 21
// cells of 50 m, Richards columns, a channel lake and nutrients) under
// snow that melts each afternoon, cut at 13:00 in its dry spell. Each
// evening the snow step finds nothing left to release and puts the release
// to sleep until the next event, as the release itself does when it finds
// nothing: from the run's list of events, so B's clock is C's (before, the
// snow step took the start of the event read last, which C read hours
// before and B never carried: b.sm.sst held `next_melt_time` at Julian day
// 0, -212135140820 s, where C's stood 46 hours back).
TEST(ContinuationRun, ALongTermCutPutsTheMeltReleaseToSleepAsTheStraightRunDoes) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "three long-term runs of Richards columns under snow: too slow for the sanitized build";
#endif
  scratch_dir dir;
  run_drawn_cut(dir, "long_term_cut_melt_release");
  if (::testing::Test::HasFatalFailure()) return;
  expect_every_c_file_written_alike_by_b(dir);
}

// A drawn long-term valley (tests/data/long_term_cut_attached_lake: 18 x 41
// cells of 20 m) eroding into a channel that ends in a lake, over an
// aquifer, its tracer riding on the sediment, cut at 11:00: the lake holds
// attached mass at the cut. B's run books of the lake's attached side open
// with it, as its channels' do (before, B's lake block counted only what
// the lake took in after the cut against all it held at the end:
// "Attached mass balance error -706.3821 percent").
TEST(ContinuationRun, ALongTermCutOpensTheLakesAttachedBooksWithWhatTheLakeHeld) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "three long-term runs over an aquifer: too slow for the sanitized build";
#endif
  scratch_dir dir;
  run_drawn_cut(dir, "long_term_cut_attached_lake");
  if (::testing::Test::HasFatalFailure()) return;
  expect_every_c_file_written_alike_by_b(dir);
  const std::string summary = read_file(dir / "b_summary.txt");
  ASSERT_NE(summary.find("Lake Contaminant Transport Summary for"), std::string::npos) << summary;
  const std::vector<double> attached = every_figure(summary, "Attached mass balance error");
  EXPECT_GE(attached.size(), 3u);
  for (double e : attached) EXPECT_NEAR(e, 0.0, 0.00005) << summary;
}

// A drawn long-term valley (tests/data/long_term_cut_spread_lake: 80 x 11
// cells of 20 m) under melting snow, with a sewer and two overland lakes,
// one of which has spread beyond its map's cells by the cut at 13:00. B's
// books open with the water the lakes hold over the cells they cover, which
// A's lake companion gives and over which the books close (before, they
// opened over the map's cells: "Initial volume in overland lakes= 20.21"
// where A ended with 20.59, so B's lakes made 0.37 m3: "Overland lake mass
// bal error m^3: -0.37", overall -0.000603 percent, exit 0).
TEST(ContinuationRun, ALongTermCutOpensTheBooksWithTheWaterOfTheLakesAsTheyHaveSpread) {
  scratch_dir dir;
  run_drawn_cut(dir, "long_term_cut_spread_lake");
  if (::testing::Test::HasFatalFailure()) return;
  expect_every_c_file_written_alike_by_b(dir);
  const std::string a = read_file(dir / "a_summary.txt"), b = read_file(dir / "b_summary.txt");
  EXPECT_EQ(figure(b, "Initial volume in overland lakes="), figure(a, "Final volume in overland lakes="));
  EXPECT_EQ(figure(b, "Overland lake mass bal error m^3:"), 0.0) << b;
  EXPECT_EQ(figure(b, "Overall mass balance error ="), 0.0) << b;
}

// A drawn long-term valley (tests/data/long_term_cut_zone_over_aquifer: 25
// x 15 cells of 50 m) whose soil zone (INF_REDIST) percolates to an aquifer
// with held heads, its streams losing water to it, cut at 11:00 between
// two aquifer steps. A's books take the percolation since its last step as
// water on its way to the aquifer, the share over held heads across the
// boundary; B's aquifer takes it again, so B's books open without it, as
// over Richards columns (before, under the soil zone the aquifer's
// companion that carries it was read after the soil's, where B took it
// back: B's flux across the heads ran 0.65 m3 beyond C's, "Overall mass
// balance error = -0.000029 percent", 0.0027 % of the rain).
TEST(ContinuationRun, ALongTermCutOverAnAquiferBooksTheSoilZonesPercolationOnce) {
  scratch_dir dir;
  run_drawn_cut(dir, "long_term_cut_zone_over_aquifer");
  if (::testing::Test::HasFatalFailure()) return;
  expect_every_c_file_written_alike_by_b(dir);
  const std::string a = read_file(dir / "a_summary.txt"), b = read_file(dir / "b_summary.txt"),
                    c = read_file(dir / "c_summary.txt");
  EXPECT_EQ(figure(b, "Overall mass balance error ="), 0.0) << b;
  const char* held = "Total flux of gw across bounds=";
  EXPECT_NEAR(figure(a, held) + figure(b, held), figure(c, held), 0.011);
}

// A drawn long-term valley (tests/data/long_term_cut_tile_drains: 68 x 11
// cells of 50 m) over an aquifer drained by tiles of a drain network, with
// interception, wells and the soil zone, cut at 12:00 in the dry spell
// after its morning event. The tiles step with the surface and draw from
// the aquifer, which gives that water up at its own next step (every 10
// min). A's books close with what the tiles drew since that step as water
// out of the aquifer, in transit (before, the drains had it and the aquifer
// still held it: A made 0.57 m3, "Overall mass balance error = -0.000013
// percent", 0.004 % of the 13,649 m3 of rain, and more the longer the dry
// spell ran); B takes it from A's pipe companion (before, it was carried
// with a sewer's only: B's aquifer kept it, and every end file of B but
// the overland lakes' and solver's differed from C's).
TEST(ContinuationRun, ALongTermCutOverTileDrainsCarriesWhatTheTilesDrewSinceTheAquifersStep) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "three long-term runs over an aquifer and its tiles: too slow for the sanitized build";
#endif
  scratch_dir dir;
  run_drawn_cut(dir, "long_term_cut_tile_drains");
  if (::testing::Test::HasFatalFailure()) return;
  // The tiles had drawn water the aquifer had not given up yet at the cut.
  const std::vector<double> drawn = companion_values(dir / "a.pst", "vol_tile_grid");
  EXPECT_GT(std::accumulate(drawn.begin(), drawn.end(), 0.0), 0.1);
  expect_every_c_file_written_alike_by_b(dir);
  expect_books_close_with_the_water_in_transit_handed_over(dir);
}

// A drawn long-term valley (tests/data/long_term_cut_springs: 68 x 11 cells
// of 50 m) whose water table stands above the ground in its lower third:
// springs run onto the surface all day. Cut at 15:00, A's last pass leaves
// its aquifer step to B, so what exfiltrated in that pass is on the
// surface and still in the aquifer: A's books hold it as water on its way
// out of the aquifer, and B's open with it (before, counted twice: A made
// 4.6 m3, "Overall mass balance error = -0.000101 percent", and B lost
// them, +0.000101). Its tracer rides along.
TEST(ContinuationRun, ALongTermCutOverSpringsBooksWhatExfiltratedOnItsWayOutOfTheAquifer) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "three long-term runs over an aquifer: too slow for the sanitized build";
#endif
  scratch_dir dir;
  run_drawn_cut(dir, "long_term_cut_springs");
  if (::testing::Test::HasFatalFailure()) return;
  expect_every_c_file_written_alike_by_b(dir);
  EXPECT_GT(figure(read_file(dir / "a_summary.txt"), "Total amount of exfiltration="), 1000.0);
  expect_books_close_with_the_water_in_transit_handed_over(dir);
  // The tracer's soil books close too: a cell at the springs takes what the
  // surface gave its soil while its water table stands at the ground
  // (before, dropped: 4 g, "Soil mass balance error % 0.0014" in the first
  // event's block of A and C, 0.0009 over C's run).
  for (const char* run : {"a_summary.txt", "b_summary.txt", "c_summary.txt"}) {
    const std::string summary = read_file(dir / run);
    const std::vector<double> soil = every_figure(summary, "Soil mass balance error");
    EXPECT_GE(soil.size(), 2u) << run;
    for (double e : soil) EXPECT_LT(std::fabs(e), 1e-4) << run << "\n" << summary;
  }
}

// A drawn long-term valley (tests/data/long_term_cut_nutrient_soil: 40 x 31
// cells of 50 m) whose nutrients move between the surface and the soil's
// pools (the soil-layer kinetics), cut at 7:00 in its first event, with
// nitrate on its way from the surface into the soil. The global books move
// a nutrient's soil pool into its species' row, and the mass on its way
// into the soil moves with it, at a continued run's start as at its end
// (before, the start kept the species' own: B's nitrate row opened with
// 95.49 kg where A closed with 94.80, "Contam mass balance error 0.7246
// percent", and the ammonium row -0.7352).
TEST(ContinuationRun, ALongTermCutOpensTheNutrientsGlobalBooksWithTheMassOnItsWayIntoTheSoil) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "three long-term runs of the nutrient kinetics over 948 cells: too slow for the sanitized build";
#endif
  scratch_dir dir;
  run_drawn_cut(dir, "long_term_cut_nutrient_soil");
  if (::testing::Test::HasFatalFailure()) return;
  expect_every_c_file_written_alike_by_b(dir);
  const std::string b = read_file(dir / "b_summary.txt");
  const std::vector<double> errors = every_figure(b, "Contam mass balance error");
  ASSERT_GE(errors.size(), 10u) << b;
  for (double e : errors) EXPECT_LT(std::fabs(e), 1e-4) << b;
}

// A drawn long-term valley (tests/data/long_term_cut_losing_stream: 80 x
// 25 cells of 30 m) over an aquifer fed by its streams (STREAM_LOSS), with
// nutrients, tile drains and the layered soil, cut at 7:00, a quarter hour
// after its morning rain. The stream stops routing and goes on losing water
// to the aquifer, its nutrients staying in the nodes until routing resumes.
// A's run books close with the mass the nodes hold, as its event's books do,
// and B's open with it (before, the water left times the last concentration:
// A's channel rows read "Dissolved mass balance error 6.6852 percent" and its
// global rows 0.0231 percent, B's -1.6787 and -0.0231, exit 0).
TEST(ContinuationRun, ALongTermRunEndingWhileItsStreamsLoseWaterBooksTheNutrientsTheirNodesHold) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "three long-term runs of nutrients over an aquifer: too slow for the sanitized build";
#endif
  scratch_dir dir;
  run_drawn_cut(dir, "long_term_cut_losing_stream");
  if (::testing::Test::HasFatalFailure()) return;
  expect_every_c_file_written_alike_by_b(dir);
  for (const char* run : {"a_summary.txt", "b_summary.txt", "c_summary.txt"}) {
    const std::string summary = read_file(dir / run);
    for (const char* label : {"Dissolved mass balance error", "Contam mass balance error"}) {
      const std::vector<double> errors = every_figure(summary, label);
      EXPECT_GE(errors.size(), 9u) << run << ": " << label;
      for (double e : errors) EXPECT_LT(std::fabs(e), 1e-4) << run << ": " << label;
    }
  }
}

// A drawn event valley (tests/data/event_cut_runoff_complete: 34 x 11 cells
// of 50 m, the soil zone over an aquifer its streams exchange with, wells,
// a tracer, explicit at 13 s) cut at 6:30, its last gauge line: the
// straight run's runoff is complete in the very pass (6:30:07) in which the
// first part ends on its TOT_TIME. A's step clocks carry that, and B's
// first pass, which steps nothing A stepped, ends the event there (before,
// B took one pass more: every end file of B but the depths a step later
// than C's, its carried end 13 s after C's). A continued run whose own
// gauge rains again goes on and rains.
TEST(ContinuationRun, AnEventRunCutInThePassItsRunoffCompletesEndsWhereTheStraightRunDoes) {
  scratch_dir dir;
  run_drawn_cut(dir, "event_cut_runoff_complete");
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(companion_line(dir / "a.hot.clk", "runoff_complete"), "1");
  expect_every_c_file_written_alike_by_b(dir);
  const std::string b = read_file(dir / "b_summary.txt");
  EXPECT_NE(b.find("Rainfall for this event ended. Runoff is complete"), std::string::npos) << b;
  EXPECT_EQ(figure(b, "mass conservation error:"), 0.0) << b;
  EXPECT_EQ(figure(b, "Overall mass balance error ="), 0.0) << b;
  // A continued run whose own gauge rains again goes on: its rain falls.
  write_file(dir / "more.gag",
             "EVENT \"more\"\nNRGAG 1\nNRPDS 3\nCOORD 275 1360\nGAGES 2010 7 15 6 30 0.0\n"
             "GAGES 2010 7 15 6 40 5.0\nGAGES 2010 7 15 6 50 5.0\n");
  std::string more = read_file(dir / "b.prj");
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"rest.gag", "more.gag"},
                                 {"b_summary.txt", "m_summary.txt"}, {"b_outlet.txt", "m_outlet.txt"}})
    more.replace(more.find(from), from.size(), to);
  more = more.substr(0, more.find("WRITE_OV_HOTSTART"));
  write_file(dir / "m.prj", more);
  run_must_succeed(dir, {"m.prj"});
  const std::string m = read_file(dir / "m_summary.txt");
  EXPECT_GT(figure(m, "number of timesteps with rain:"), 60.0) << m;
  EXPECT_GT(figure(m, "volume of rainfall to overland:"), 7000.0) << m;
  EXPECT_EQ(figure(m, "Overall mass balance error ="), 0.0) << m;
}

// A drawn long-term valley (tests/data/long_term_cut_eroding_lake: 80 x 11
// cells of 30 m) eroding into an overland lake and a channel, over an
// aquifer, with a sewer, its tracer riding on the sediment, cut at 9:00 in
// its first event: the overland transport, and the split of each cell's
// tracer between its water and its sediment, come once an hour here (the
// next one step after the cut), and the sediment steps of the hour add up
// what the faces move (the lake's releases among it) for that split to
// carry. B takes those sums from A's transport companion (before, they
// were left out of it: B's first split moved none of the hour before the
// cut, and b.hot.tst differed from C's in the 15th digit of the masses on
// the land, in the soil and in the channel).
TEST(ContinuationRun, ALongTermCutCarriesTheSedimentTheFacesMovedSinceTheLastSplit) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "three long-term runs over an aquifer and a sewer: too slow for the sanitized build";
#endif
  scratch_dir dir;
  run_drawn_cut(dir, "long_term_cut_eroding_lake");
  if (::testing::Test::HasFatalFailure()) return;
  // A's transport companion carries faces' sediment not yet split.
  const std::vector<double> moved = companion_values(dir / "a.hot.tst", "ov_sed_vol_qsx");
  EXPECT_GT(std::count_if(moved.begin(), moved.end(), [](double v) { return v != 0.0; }), 0);
  expect_every_c_file_written_alike_by_b(dir);
}

}  // namespace
}  // namespace kavro_test
