// The kavro program on the aquifer strip of tests/data/groundwater_runs:
// 60 dry days fill it from 95,500 m3 to the straight head line (105,000 m3)
// through its two fixed heads, with a balance that closes; the same files for
// 1 and 4 threads and for every run of a batch; and the set-up refusals of
// groundwater inputs, each before the time loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "test_support.h"
#include "whole_runs.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

void copy_strip(const scratch_dir& dir) {
  for (const auto& e : fs::directory_iterator(data_dir() / "groundwater_runs"))
    if (e.is_regular_file()) fs::copy_file(e.path(), dir / e.path().filename().string());
}

std::set<std::string> written_files(const scratch_dir& dir) {
  return files_added(dir.path(), {data_dir() / "groundwater_runs"});
}

TEST(GroundwaterRun, StripFillsToTheHeadLineWithAClosedBalanceOnAnyThreadCount) {
  scratch_dir one, four;
  copy_strip(one);
  copy_strip(four);
  const std::string project = read_file(data_dir() / "groundwater_runs" / "strip.prj");
  write_file(one / "strip.prj", project + "NUM_THREADS 1\n");
  write_file(four / "strip.prj", project + "NUM_THREADS 4\n");
  const run_result r1 = run_program(kavro_binary(), {"strip.prj"}, one.path());
  const run_result r4 = run_program(kavro_binary(), {"strip.prj"}, four.path());
  ASSERT_EQ(r1.exit_code, 0) << r1.out;
  ASSERT_EQ(r4.exit_code, 0) << r4.out;
  const std::string s = read_file(one / "summary.txt");
  EXPECT_NEAR(figure(s, "GW volume start ="), 95500.00, 0.005) << s;
  EXPECT_NEAR(figure(s, "GW volume end ="), 105000.00, 0.005) << s;
  EXPECT_NEAR(figure(s, "Flux across head boundaries="), 9500.00, 0.005) << s;
  EXPECT_NEAR(figure(s, "Mass Balance error ="), 0.0, 0.005) << s;
  const std::set<std::string> files = written_files(one);
  EXPECT_EQ(files, written_files(four));
  expect_same_files(one.path(), four.path(), files);
}

// Leakage to the deep aquifer leaves the run: the run totals list it beside
// the pumping, so they close by themselves as the overall error does (before,
// the strip's 6,840 m3 of leakage stood only in the groundwater block, and
// the listed totals missed 42 % of the 16,113 m3 that entered across its
// held heads). A run without
// leakage lists no such line.
TEST(GroundwaterRun, TheRunTotalsListTheLeakageToTheDeepAquifer) {
  for (const char* card : {"GW_LEAKAGE_RATE 0.01\n", ""}) {
    SCOPED_TRACE(card);
    scratch_dir dir;
    copy_strip(dir);
    write_file(dir / "strip.prj", read_file(dir / "strip.prj") + card);
    const run_result r = run_program(kavro_binary(), {"strip.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string all = read_file(dir / "summary.txt");
    const std::string s = all.substr(all.rfind("SIMULATION TOTALS"));
    const auto f = [&](const char* label) {
      const double v = figure(s, label);
      return std::isnan(v) ? 0.0 : v;
    };
    const double leaked = f("Total leakage to deep aquifer=");
    if (*card) {
      EXPECT_NEAR(leaked, figure(all, "Leakage to deep aquifer+"), 0.005) << s;
      EXPECT_GT(leaked, 1000.0) << s;
    } else {
      EXPECT_EQ(s.find("leakage"), std::string::npos) << s;
    }
    const double initial =
        f("Initial volume on surface=") + f("Initial volume in soils=") + f("Initial volume in groundwater=");
    const double final = f("Final volume on surface=") + f("Final volume in soils=") +
                         f("Final volume in groundwater=") + f("Final volume in transit to groundwater=");
    const double in = f("Total amount of precip=") + f("Total flux of gw across bounds=");
    const double out = f("Total amount of discharge=") + f("Total amount of evaporation=") +
                       f("Total pumping from groundwater=") + leaked;
    EXPECT_NEAR(initial + in - out - final, 0.0, 0.02) << s;
    EXPECT_LT(std::fabs(f("Overall mass balance error =")), 1e-5) << s;
  }
}

// A water table 0.3 m under rough ground, its lowest row held, ten dry
// hours in 7 s steps: near the ground the solver's storage coefficient is
// the soil zone's, but the aquifer is measured with its porosity at both
// ends and the zone's share is booked as the sat/unsat volume, so the books
// close (measured with the storage coefficient, the end volume read 244,498
// m3 for 112,320 at the start: a 118 percent error).
TEST(GroundwaterRun, AShallowTableUnderRoughGroundKeepsItsBooks) {
  const fs::path data = data_dir() / "groundwater_runs" / "shallow";
  std::string summaries[2];
  int k = 0;
  for (const char* threads : {"1", "8"}) {
    scratch_dir dir;
    for (const auto& e : fs::directory_iterator(data)) fs::copy_file(e.path(), dir / e.path().filename());
    write_file(dir / "shallow.prj", read_file(data / "shallow.prj") + "NUM_THREADS " + threads + "\n");
    const run_result r = run_program(kavro_binary(), {"shallow.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    summaries[k++] = without_timing(read_file(dir / "summary.txt"));
  }
  const std::string& s = summaries[0];
  EXPECT_NEAR(figure(s, "GW volume start ="), 112320.00, 0.005);
  EXPECT_NEAR(figure(s, "GW volume end ="), 112320.00, 150.0) << s;
  // The table lies within the soil-moisture zone, where the solver stores a
  // head change with the soil's porosity: the aquifer is measured with it,
  // and gives the held row exactly what it lost. Before, the summary measured
  // it with the aquifer porosity and made 39 m3, 1.4 % of the soil water.
  EXPECT_NEAR(figure(s, "GW volume end ="),
              figure(s, "GW volume start =") + figure(s, "Total inputs to groundwater=") +
                  figure(s, "Flux across head boundaries="),
              0.015)
      << s;
  EXPECT_LT(std::fabs(figure(s, "Mass Balance error =")), 0.1) << s;
  const double entered = figure(s, "Initial volume in soils=") + figure(s, "Initial volume in groundwater=");
  EXPECT_LT(std::fabs(figure(s, "Overall mass balance error =")) / 100.0 * entered, 0.01) << s;
  EXPECT_EQ(summaries[0], summaries[1]) << "1 and 8 threads";
}

// The shallow table as an event run, whose aquifer steps with the surface
// from its first step to its last (7 s), whatever GW_TIMESTEP says: 3600,
// 600, 60 s or no card write the same outputs, the block prints the 7 s the
// aquifer stepped at and says once that the card acts only between events.
// Before, a card longer than the step left the first surface step without
// an aquifer step and took a 14 s one after it ("from 7.00 to 14.00"; the
// run without the card stepped at 7 s from the start).
TEST(GroundwaterRun, AnEventRunStepsTheAquiferWithTheSurfaceWhateverItsInterval) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "four runs of the shallow table: left to the unsanitized build";
#endif
  const fs::path data = data_dir() / "groundwater_runs" / "shallow";
  std::string first_summary, first_outlet;
  for (const char* interval : {"", "3600", "600", "60"}) {
    SCOPED_TRACE(std::string("GW_TIMESTEP ") + interval);
    scratch_dir dir;
    for (const auto& e : fs::directory_iterator(data)) fs::copy_file(e.path(), dir / e.path().filename());
    // The first hour of the ten dry hours shows it.
    std::string p = with_card(without_card(read_file(data / "shallow.prj"), "GW_TIMESTEP"), "TOT_TIME", "60");
    if (*interval) p += std::string("GW_TIMESTEP ") + interval + "\n";
    write_file(dir / "shallow.prj", p);
    const run_result r = run_program(kavro_binary(), {"shallow.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The whole summary: the lines without_timing drops hold "(s)".
    const std::string s = read_file(dir / "summary.txt");
    const std::string outlet = read_file(dir / "outlet.txt");
    EXPECT_NEAR(figure(s, "GW time step (s), runoff ="), 7.0, 1e-9) << s;
    EXPECT_EQ(s.find("GW time step (s), runoff =        from"), std::string::npos) << s;
    const std::string once = "GW_TIMESTEP acts between events, and this run had none.";
    ASSERT_NE(s.find(once), std::string::npos) << s;
    EXPECT_EQ(s.find(once, s.find(once) + 1), std::string::npos) << s;
    EXPECT_EQ(s.find("beside the hotstart"), std::string::npos) << s;
    if (first_summary.empty()) {
      first_summary = without_timing(s);
      first_outlet = outlet;
      continue;
    }
    EXPECT_EQ(without_timing(s), first_summary);
    EXPECT_EQ(outlet, first_outlet);
  }
}

TEST(GroundwaterRun, EveryRunOfABatchWritesTheSameFiles) {
  scratch_dir dir;
  copy_strip(dir);
  const run_result r = run_program(kavro_binary(), {"-b2", "strip.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_batch_runs_alike(dir.path(), 2);
}

TEST(GroundwaterRun, BadGroundwaterInputsAreRefusedBeforeTheTimeLoop) {
  struct refusal {
    const char* label;
    const char* cards;      // appended to the project
    const char* file_name;  // an extra file, when given
    const char* file_text;
    const char* expected;  // text the console must show
  };
  const refusal cases[] = {
      {"static flux outside the grid", "GW_FLUXBOUNDTABLE flux.txt\n", "flux.txt", "1\n500 500 1.0\n",
       "flux.txt, line 2: row 500, column 500"},
      {"static flux count above the rows", "GW_FLUXBOUNDTABLE flux.txt\n", "flux.txt",
       "3\n1 2 1.0\n1 3 1.0\n", "gives a count of 3 on line 1 but holds only 2 rows"},
      // Counts and rows by the number rule: nothing is read on trust.
      {"static flux count 1e11", "GW_FLUXBOUNDTABLE flux.txt\n", "flux.txt", "1e11\n1 2 1.0\n",
       "flux.txt, line 1: \"1e11\" is not a count of rows (a whole number from 0)"},
      {"static flux count 1.5", "GW_FLUXBOUNDTABLE flux.txt\n", "flux.txt", "1.5\n1 2 1.0\n",
       "flux.txt, line 1: \"1.5\" is not a count of rows"},
      {"static flux count -1", "GW_FLUXBOUNDTABLE flux.txt\n", "flux.txt", "-1\n",
       "flux.txt, line 1: \"-1\" is not a count of rows"},
      {"static flux with trailing text", "GW_FLUXBOUNDTABLE flux.txt\n", "flux.txt", "1\n1 2 1.0 m3\n",
       "flux.txt, line 2: \"1 2 1.0 m3\" is not a row, a column and a flux"},
      {"static flux of nan", "GW_FLUXBOUNDTABLE flux.txt\n", "flux.txt", "1\n1 2 nan\n",
       "flux.txt, line 2: \"1 2 nan\" is not a row, a column and a flux"},
      {"well location row 1.5", "GW_WELL_LEVEL wells_out.txt\nOUT_WELL_LOCATION wells.txt\n", "wells.txt",
       "1\n1.5 3\n", "wells.txt, line 2: \"1.5 3\" is not a row and a column"},
      // A count below the rows that follow left the rows past it unread.
      {"well location count below its rows", "GW_WELL_LEVEL wells_out.txt\nOUT_WELL_LOCATION wells.txt\n",
       "wells.txt", "1\n1 2\n1 3\n",
       "wells.txt, line 3: \"1 3\" follows the 1 rows its count on line 1 announces"},
      {"static flux count below its rows", "GW_FLUXBOUNDTABLE flux.txt\n", "flux.txt",
       "1\n1 2 1.0\n\n1 3 1.0\n", "flux.txt, line 4: \"1 3 1.0\" follows the 1 rows its count"},
      {"missing static flux table", "GW_FLUXBOUNDTABLE none.txt\n", nullptr, nullptr,
       "Can't open static flux table file: "},
      // Cells of type 6 take their fluxes from the table: without its card
      // the run said only "Can't open static flux table file: ".
      {"static flux cells without their table", "GW_BOUNDFILE bound6.asc\n", "bound6.asc",
       "north: 50\nsouth: 0\neast: 1050\nwest: 0\nrows: 1\ncols: 21\n2 1 1 1 6 1 1 1 1 1 1 1 1 1 1 1 6 1 1 1 "
       "2\n",
       "Error: the groundwater boundary map bound6.asc holds 2 cells of type 6, whose fluxes a static flux "
       "table "
       "gives (the first in row 1, column 5), but no card GW_FLUXBOUNDTABLE names that table."},
      {"well location row 0", "GW_WELL_LEVEL wells_out.txt\nOUT_WELL_LOCATION wells.txt\n", "wells.txt",
       "1\n0 3\n", "wells.txt, line 2: row 0, column 3"},
      {"relaxation factor 2.5", "GW_RELAX_COEFF 2.5\n", nullptr, nullptr, "GW_RELAX_COEFF 2.5"},
      {"relaxation factor 0", "GW_RELAX_COEFF 0\n", nullptr, nullptr, "GW_RELAX_COEFF 0"},
      {"tolerance 0", "GW_LSOR_CON 0\n", nullptr, nullptr, "GW_LSOR_CON 0"},
      {"negative conductivity", "GW_UNIF_HYCOND -5\n", nullptr, nullptr, "GW_UNIF_HYCOND -5"},
      {"porosity above 1", "GW_UNIF_POROSITY 1.5\n", nullptr, nullptr, "GW_UNIF_POROSITY 1.5"},
      {"porosity 0", "GW_UNIF_POROSITY 0\n", nullptr, nullptr, "GW_UNIF_POROSITY 0"},
      {"negative time step", "GW_TIMESTEP -600\n", nullptr, nullptr, "GW_TIMESTEP -600"},
      {"negative leakage", "GW_LEAKAGE_RATE -1\n", nullptr, nullptr, "GW_LEAKAGE_RATE -1"},
      // The maps are held to the ranges of the uniform cards they stand in
      // for: a negative conductivity ran into "Non-convergence in the
      // groundwater line relaxation" mid-run, a porosity of 0 or above 1 ran.
      {"negative conductivity in the map", "GW_HYCOND_MAP k.asc\n", "k.asc",
       "north: 50\nsouth: 0\neast: 1050\nwest: 0\nrows: 1\ncols: 21\n"
       "3600 3600 3600 3600 -3600 3600 3600 3600 3600 3600 3600 3600 3600 3600 3600 3600 3600 3600 3600 3600 "
       "3600\n",
       "the aquifer conductivity -3600 cm/h of cell 5 (row 1, column 5), from k.asc (GW_HYCOND_MAP), is "
       "below 0"},
      {"porosity 0 in the map", "GW_POROSITY_MAP n.asc\n", "n.asc",
       "north: 50\nsouth: 0\neast: 1050\nwest: 0\nrows: 1\ncols: 21\n"
       "0.2 0.2 0.2 0.2 0.2 0.2 0 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2\n",
       "the aquifer porosity 0 of cell 7 (row 1, column 7), from n.asc (GW_POROSITY_MAP), is at or below 0 "
       "or above 1"},
      {"porosity above 1 in the map", "GW_POROSITY_MAP n.asc\n", "n.asc",
       "north: 50\nsouth: 0\neast: 1050\nwest: 0\nrows: 1\ncols: 21\n"
       "0.2 0.2 0.2 0.2 0.2 0.2 1.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2\n",
       "the aquifer porosity 1.2 of cell 7 (row 1, column 7), from n.asc (GW_POROSITY_MAP)"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.label);
    scratch_dir dir;
    copy_strip(dir);
    std::string project = read_file(dir / "strip.prj");
    // A map stands in for its uniform card; the two together are refused.
    if (std::string(c.cards).find("GW_HYCOND_MAP") != std::string::npos)
      project = without_card(project, "GW_UNIF_HYCOND");
    if (std::string(c.cards).find("GW_POROSITY_MAP") != std::string::npos)
      project = without_card(project, "GW_UNIF_POROSITY");
    write_file(dir / "strip.prj", project + c.cards);
    if (c.file_name) write_file(dir / c.file_name, c.file_text);
    const run_result r = run_program(kavro_binary(), {"strip.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("elapsed time"), std::string::npos) << "refused before the time loop";
  }
  {  // Without a soil method that hands the aquifer its water.
    scratch_dir dir;
    copy_strip(dir);
    std::string p = read_file(dir / "strip.prj");
    p.replace(p.find("INF_REDIST"), 10, "GREEN_AMPT");
    write_file(dir / "strip.prj", p);
    const run_result r = run_program(kavro_binary(), {"strip.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("GW_SIMULATION needs INF_REDIST"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("GREEN_AMPT"), std::string::npos);
    EXPECT_EQ(r.out.find("groundwater boundary"), std::string::npos) << "refused before the grid is read";
  }
}

// An aquifer without its water table, porosity or conductivity cannot run:
// each is refused before the time loop, naming the cards, and the files of
// the run before stay as they were. A water table without the groundwater
// model is dropped with one warning, and the run is the run without it.
TEST(GroundwaterRun, AnAquiferMissingItsCardsIsRefusedAndLeavesTheEarlierOutputs) {
  scratch_dir dir;
  copy_strip(dir);
  const std::string strip = with_card(read_file(dir / "strip.prj"), "TOT_TIME", "120");
  write_file(dir / "strip.prj", strip);
  const run_result first = run_program(kavro_binary(), {"strip.prj"}, dir.path());
  ASSERT_EQ(first.exit_code, 0) << first.out;
  const std::string summary = read_file(dir / "summary.txt"), outlet = read_file(dir / "outlet.txt");
  ASSERT_FALSE(summary.empty());
  struct refusal {
    const char* card;  // removed from the project
    const char* expected;
  };
  const refusal cases[] = {
      {"WATER_TABLE", "GW_SIMULATION needs WATER_TABLE"},
      {"GW_UNIF_POROSITY", "give GW_UNIF_POROSITY, GW_POROSITY_MAP"},
      {"GW_UNIF_HYCOND", "give GW_UNIF_HYCOND, GW_HYCOND_MAP"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.card);
    write_file(dir / "strip.prj", without_card(strip, c.card));
    const run_result r = run_program(kavro_binary(), {"strip.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("elapsed time"), std::string::npos) << "refused before the time loop";
    EXPECT_EQ(read_file(dir / "summary.txt"), summary);
    EXPECT_EQ(read_file(dir / "outlet.txt"), outlet);
  }
  // Without the groundwater model the water table is named once and left
  // unread: the outlet reads as in the run without the card.
  const std::string surface_only = without_card(strip, "GW_SIMULATION");
  write_file(dir / "strip.prj", surface_only);
  const run_result with_table = run_program(kavro_binary(), {"strip.prj"}, dir.path());
  ASSERT_EQ(with_table.exit_code, 0) << with_table.out;
  const std::string warning = "Warning: WATER_TABLE watertable.asc is given without GW_SIMULATION";
  const auto at = with_table.out.find(warning);
  EXPECT_NE(at, std::string::npos) << with_table.out;
  EXPECT_EQ(with_table.out.find(warning, at + 1), std::string::npos) << "warned once";
  EXPECT_EQ(with_table.out.find("reading water table map"), std::string::npos) << with_table.out;
  const std::string outlet_with = read_file(dir / "outlet.txt");
  write_file(dir / "strip.prj", without_card(surface_only, "WATER_TABLE"));
  const run_result without_table = run_program(kavro_binary(), {"strip.prj"}, dir.path());
  ASSERT_EQ(without_table.exit_code, 0) << without_table.out;
  EXPECT_EQ(outlet_with, read_file(dir / "outlet.txt"));
}

// A well of the WELL_TABLE, or a static flux cell of GW_FLUXBOUNDTABLE, in
// the middle of the strip: what it pumps is what the totals book, and the
// run's books close against the water that was in it and came through the
// held heads. One asking for more than its cell's aquifer holds is cut to
// that, named once on the console with its row, column and volumes, and
// again in the summary (before, a static flux cell was cut without a word).
// Static fluxes given beside USE_WELLS are not applied, and the run says so
// (before, silently).
TEST(GroundwaterRun, AWellPumpsWhatItIsBookedForAndACutWellIsNamed) {
  enum class sink { well, static_flux, both };
  struct well_case {
    const char* label;
    sink kind;
    double rate;  // m3/s (the static flux cell's m3/day / 86400)
    int minutes;
    bool cut;
  };
  const well_case cases[] = {
      {"well, 0.01 m3/s for a day", sink::well, 0.01, 1440, false},
      {"well, 1000 m3/s for 4 h", sink::well, 1000.0, 240, true},
      {"static flux, 864 m3/day for a day", sink::static_flux, 0.01, 1440, false},
      {"static flux, 8.64e7 m3/day for 4 h", sink::static_flux, 1000.0, 240, true},
      {"well of 0.01 m3/s beside a static flux of 8.64e7 m3/day", sink::both, 0.01, 1440, false}};
  for (const well_case& c : cases) {
    SCOPED_TRACE(c.label);
    scratch_dir dir;
    copy_strip(dir);
    std::string row = "     1 well";
    row.resize(86, ' ');
    char values[64];
    std::snprintf(values, sizeof values, "0 %g 0\n", c.rate);
    write_file(dir / "wells.cmt",
               "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP wells.idx Wells\nWELL_TABLE Wells\nNUM_IDS 1\nID description\n" +
                   row + values);
    write_file(dir / "wells.idx",
               "north: 50\nsouth: 0\neast: 1050\nwest: 0\nrows: 1\ncols: 21\n0 0 0 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0 0 0 0\n");
    char flux[64];
    std::snprintf(flux, sizeof flux, "1\n1 11 %.2f\n", (c.kind == sink::both ? 1000.0 : c.rate) * 86400.0);
    write_file(dir / "flux.txt", flux);
    const std::string cards = c.kind == sink::well ? "MAPPING_TABLE wells.cmt\nUSE_WELLS\n"
                              : c.kind == sink::static_flux
                                  ? "GW_FLUXBOUNDTABLE flux.txt\n"
                                  : "MAPPING_TABLE wells.cmt\nUSE_WELLS\nGW_FLUXBOUNDTABLE flux.txt\n";
    write_file(dir / "strip.prj",
               with_card(read_file(dir / "strip.prj"), "TOT_TIME", std::to_string(c.minutes)) + cards);
    const run_result r = run_program(kavro_binary(), {"strip.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string s = read_file(dir / "summary.txt");
    const double pumped = figure(s, "Total pumping from groundwater=");
    EXPECT_NEAR(figure(s, "Pumping "), pumped, 0.005) << s;
    if (!c.cut) {
      EXPECT_NEAR(pumped, 864.00, 0.005) << s;
    }
    const double entered = figure(s, "Initial volume in soils=") + figure(s, "Initial volume in groundwater=") +
                           std::max(figure(s, "Total flux of gw across bounds="), 0.0);
    const double held = figure(s, "Final volume in soils=") + figure(s, "Final volume in groundwater=") +
                        figure(s, "Final volume in transit to groundwater=") +
                        std::max(-figure(s, "Total flux of gw across bounds="), 0.0) + pumped;
    EXPECT_NEAR(entered, held, 0.05) << s;
    // What the floor lifted comes off what the sink pumped: no water is made.
    EXPECT_EQ(s.find("Lifted to the floor"), std::string::npos) << s;
    const std::string ignored =
        "Warning: USE_WELLS takes the aquifer's pumping from the WELL_TABLE: the static "
        "fluxes (GW_FLUXBOUNDTABLE flux.txt, 0 cells of type 6 in the groundwater boundary "
        "map) are not applied";
    EXPECT_EQ(has(r.out, ignored), c.kind == sink::both) << r.out;
    const std::string warning = std::string("Warning: the ") +
                                (c.kind == sink::static_flux ? "static flux cell" : "well") +
                                " in row 1, column 11 was asked for ";
    const auto at = r.out.find(warning);
    if (!c.cut) {
      EXPECT_EQ(at, std::string::npos) << r.out;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(warning, at + 1), std::string::npos) << "warned once";
    EXPECT_NE(s.find(warning), std::string::npos) << s;
    EXPECT_LT(pumped, 0.01 * c.rate * c.minutes * 60.0) << "the aquifer gave far less than asked";
  }
}

// A static flux on a held head (the strip's column 1, type 2) is never
// applied: the head gives and takes what the aquifer asks. The run says so
// when it reads the table, pumps nothing there, and does not end warning
// that the aquifer around the cell ran dry (before, it did).
TEST(GroundwaterRun, AStaticFluxOnAHeldHeadIsNamedAndNotApplied) {
  scratch_dir dir;
  copy_strip(dir);
  write_file(dir / "flux.txt", "2\n1 1 864\n1 11 86.4\n");
  write_file(dir / "strip.prj", read_file(dir / "strip.prj") + "GW_FLUXBOUNDTABLE flux.txt\n");
  const run_result r = run_program(kavro_binary(), {"strip.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string s = read_file(dir / "summary.txt");
  const std::string named =
      "Warning: the static flux table flux.txt, line 2: row 1, column 1 holds a fixed head (type 2 of the "
      "groundwater boundary map), which gives and takes what the aquifer around it asks: its flux of 864 "
      "m3/day "
      "is not applied.";
  EXPECT_TRUE(has(r.out, named)) << r.out;
  EXPECT_TRUE(has(s, named)) << s;
  EXPECT_FALSE(has(r.out, "was asked for")) << r.out;
  const double minutes = figure(read_file(dir / "strip.prj"), "TOT_TIME");
  EXPECT_NEAR(figure(s, "Total pumping from groundwater="), 86.4 * minutes / 1440.0, 0.005) << s;
}

// A drawn valley (tests/data/static_flux_floor) whose static flux cell asks
// 14,582 m3/day of an aquifer that holds less around it: the cell gives what
// the aquifer holds and is named, and the water that held the drawn-down
// heads at the aquifer floor comes off what the cell pumped before, as it
// does for a well, so no water is made (before: 27.20 m3 "Lifted to the
// floor, no sink", booked as water that entered the run, the cell booked
// for 289.66 m3 where it gave 262.46).
TEST(GroundwaterRun, AStaticFluxCellItsAquiferCannotFeedMakesNoWater) {
  scratch_dir dir;
  for (const auto& e : fs::directory_iterator(data_dir() / "static_flux_floor"))
    fs::copy_file(e.path(), dir / e.path().filename().string());
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string s = read_file(dir / "summary.txt");
  EXPECT_EQ(s.find("Lifted to the floor"), std::string::npos) << s;
  EXPECT_TRUE(has(s, "Warning: the static flux cell in row 36, column 9 was asked for 607.59 m3 over the run")) << s;
  const double pumped = figure(s, "Total pumping from groundwater=");
  EXPECT_GT(pumped, 100.0) << s;
  EXPECT_LT(pumped, 607.59) << s;
  EXPECT_LT(std::fabs(figure(s, "Overall mass balance error =")), 1e-6) << s;
}

}  // namespace
}  // namespace kavro_test
