// Whole runs on hostile input, each on a small project of tests/data: the
// run first writes its outputs from good input, then one file is changed and
// the run is made again. A refusal exits 1 naming the file, the line (or the
// day, row and column) and the value, and leaves every input and every
// output of the earlier run byte for byte as it was; a warning row names the
// file once and runs to the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using kavro_test::data_dir;
using kavro_test::has;
using kavro_test::read_file;
using kavro_test::run_program;
using kavro_test::scratch_dir;
using kavro_test::write_file;

// The groundwater strip with one well (ID 1) in its middle cell, pumping
// 0.01 m3/s for an hour.
std::string well_row(const std::string& id, const std::string& values) {
  std::string row = std::string(6 - std::min<std::size_t>(6, id.size()), ' ') + id + " well";
  row.resize(86, ' ');
  return row + values + "\n";
}

std::string well_table(const std::string& id, const std::string& values) {
  return "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP wells.idx Wells\nWELL_TABLE Wells\nNUM_IDS 1\nID description\n" +
         well_row(id, values);
}

std::string well_map(int id) {
  std::string row = "0 0 0 0 0 0 0 0 0 0 " + std::to_string(id) + " 0 0 0 0 0 0 0 0 0 0\n";
  return "north: 50\nsouth: 0\neast: 1050\nwest: 0\nrows: 1\ncols: 21\n" + row;
}

void strip_with_well(const scratch_dir& dir) {
  for (const auto& e : fs::directory_iterator(data_dir() / "groundwater_runs"))
    if (e.is_regular_file()) fs::copy_file(e.path(), dir / e.path().filename().string());
  write_file(dir / "w.cmt", well_table("1", "0 0.01 0"));
  write_file(dir / "wells.idx", well_map(1));
  write_file(dir / "strip.prj", kavro_test::with_card(read_file(dir / "strip.prj"), "TOT_TIME", "60") +
                                    "MAPPING_TABLE w.cmt\nUSE_WELLS\n");
}

// The still pond of one contaminant, for an hour.
void contaminant_pond(const scratch_dir& dir) {
  for (const char* f : {"box_mask.asc", "box_elevation.asc"}) fs::copy_file(data_dir() / "overland_runs" / f, dir / f);
  for (const char* f : {"pond.cmt", "pond_cells.idx", "pond_depth.asc", "pond_dry.dat"})
    fs::copy_file(data_dir() / "contaminant_runs" / f, dir / f);
  write_file(dir / "pond.prj",
             kavro_test::with_card(read_file(data_dir() / "contaminant_runs" / "pond.prj"), "TOT_TIME", "60"));
}

struct round5_case {
  const char* label;
  std::function<void(const scratch_dir&)> fixture;
  const char* project;                                      // the project file of the fixture
  std::vector<std::pair<std::string, std::string>> edits;  // files (re)written before the second run
  int exit_code;
  std::vector<std::string> words;  // texts the console must hold
};

std::string replaced(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = read_file(file);
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

void run_case(const round5_case& c) {
  SCOPED_TRACE(c.label);
  scratch_dir dir;
  c.fixture(dir);
  const auto good = run_program("/usr/bin/timeout", {"60", kavro_test::kavro_binary().string(), c.project},
                                dir.path(), "", {"OMP_NUM_THREADS=2"});
  ASSERT_EQ(good.exit_code, 0) << good.out;
  for (const auto& [file, text] : c.edits) write_file(dir / file, text);
  const auto before = kavro_test::files_of(dir.path());
  const auto r = run_program("/usr/bin/timeout", {"60", kavro_test::kavro_binary().string(), c.project}, dir.path(),
                             "", {"OMP_NUM_THREADS=2"});
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
  for (const std::string& w : c.words) EXPECT_TRUE(has(r.out, w)) << w << "\n" << r.out;
  if (c.exit_code != 1) return;
  EXPECT_FALSE(has(r.out, "Running....")) << "stopped before the time loop";
  const auto after = kavro_test::files_of(dir.path());
  EXPECT_EQ(after.size(), before.size());
  for (const auto& [path, text] : before) {
    const auto it = after.find(path);
    ASSERT_NE(it, after.end()) << path;
    EXPECT_EQ(it->second, text) << path;
  }
}

TEST(BadInputRound5, WellTablesAndContaminantCountsAreRefusedByName) {
  const auto pond_count = [](const std::string& count) {
    return replaced(data_dir() / "contaminant_runs" / "pond.cmt", "NUM_IDS 1", "NUM_IDS " + count);
  };
  const std::vector<round5_case> cases = {
      {"a well flag of 0.5",
       strip_with_well,
       "strip.prj",
       {{"w.cmt", well_table("1", "0.5 0.01 0")}},
       1,
       {"WELL_TABLE of the mapping table file w.cmt, line 6, well ID 1: the flag \"0.5\" is no flag 0 or 1"}},
      {"a well flag of 2", strip_with_well, "strip.prj", {{"w.cmt", well_table("1", "2 1 0")}}, 1,
       {"w.cmt, line 6, well ID 1: the flag \"2\""}},
      {"a well flag of -1", strip_with_well, "strip.prj", {{"w.cmt", well_table("1", "-1 1 0")}}, 1,
       {"w.cmt, line 6, well ID 1: the flag \"-1\""}},
      {"a well flag beyond an int", strip_with_well, "strip.prj", {{"w.cmt", well_table("1", "2147483648 1 0")}}, 1,
       {"w.cmt, line 6, well ID 1: the flag \"2147483648\""}},
      {"a well flag of 1e308", strip_with_well, "strip.prj", {{"w.cmt", well_table("1", "1e308 1 0")}}, 1,
       {"w.cmt, line 6, well ID 1: the flag \"1e308\""}},
      {"a series index that is no whole number", strip_with_well, "strip.prj",
       {{"w.cmt", well_table("1", "1 1.5 0")}}, 1,
       {"w.cmt, line 6, well ID 1: the time series index \"1.5\" is no whole time series index"}},
      // The map keeps ID 2: no row holds it. Nothing is sized by the ID 1e9.
      {"a row ID of 1e9", strip_with_well, "strip.prj",
       {{"w.cmt", well_table("1e9", "0 0.01 0")}, {"wells.idx", well_map(2)}}, 1,
       {"A well was found in the index map wells.idx (table WELL_TABLE of the mapping table file w.cmt) (cell "
        "[1,11]) with ID 2"}},
      {"NUM_IDS abc", contaminant_pond, "pond.prj", {{"pond.cmt", pond_count("abc")}}, 1,
       {"(CONTAMINANT_TRANSPORT) of pond.cmt, line 8, constituent #1 (Tracer): expected \"NUM_IDS <count>\"",
        "found \"NUM_IDS abc\""}},
      {"NUM_IDS 1.5", contaminant_pond, "pond.prj", {{"pond.cmt", pond_count("1.5")}}, 1,
       {"pond.cmt, line 8", "found \"NUM_IDS 1.5\""}},
      {"NUM_IDS 0", contaminant_pond, "pond.prj", {{"pond.cmt", pond_count("0")}}, 1,
       {"pond.cmt, line 8", "found \"NUM_IDS 0\""}},
      {"NUM_IDS -1", contaminant_pond, "pond.prj", {{"pond.cmt", pond_count("-1")}}, 1,
       {"pond.cmt, line 8", "found \"NUM_IDS -1\""}},
      {"an index map name that is none of the maps", contaminant_pond, "pond.prj",
       {{"pond.cmt", replaced(data_dir() / "contaminant_runs" / "pond.cmt", "\"Cells\" \"tracer\"", "\"Cell\" \"tracer\"")}},
       1,
       {"(CONTAMINANT_TRANSPORT) of pond.cmt, line 5, constituent #1: the index map name [\"Cell\"] is none of the "
        "INDEX_MAP names ([\"Cells\"])"}},
  };
  for (const round5_case& c : cases) run_case(c);
}

}  // namespace

namespace {

// An unknown word of 150,000 letters is echoed by its first 40 and sought
// among the cards no more than a short one is: one warning of a line.
TEST(BadInputRound5, ALongUnknownWordIsEchoedByItsStart) {
  scratch_dir dir;
  for (const char* name : {"sample.prj", "mask.asc", "elevation.asc"})
    fs::copy_file(data_dir() / "hillslope" / name, dir / name);
  write_file(dir / "sample.prj", read_file(dir / "sample.prj") + std::string(150000, 'Q') + "\n");
  const auto r = run_program(kavro_test::kavro_binary(), {"sample.prj"}, dir.path(), "", {"OMP_NUM_THREADS=1"});
  EXPECT_EQ(r.exit_code, 0) << r.out.substr(0, 2000);
  std::vector<std::string> warnings;
  for (const std::string& line : kavro_test::lines_of(r.out))
    if (has(line, "unknown card")) warnings.push_back(line);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_LE(warnings[0].size(), 200u) << warnings[0].substr(0, 300);
  EXPECT_TRUE(has(warnings[0], "project file: " + std::string(40, 'q') + "... (line 21 of sample.prj)"))
      << warnings[0].substr(0, 300);
}

}  // namespace

namespace {

// The channel plane over an aquifer with one well pumping series "Pump"
// (0.1 l/s at 9:00 rising to 0.7 l/s at 10:00) through a run from 9:00 to
// 10:00 of 1 July 2010.
void plane_with_pumped_well(const scratch_dir& dir, const std::string& series) {
  for (const char* folder : {"channel_runs/plane", "continuation"})
    for (const auto& e : fs::directory_iterator(data_dir() / folder))
      fs::copy_file(e.path(), dir / e.path().filename().string(), fs::copy_options::overwrite_existing);
  std::string p = read_file(dir / "p.prj");
  for (const char* card : {"TOT_TIME", "START_TIME", "START_DATE"}) p = kavro_test::without_card(p, card);
  p += "CONDUCTIVITY k.asc\nCAPILLARY cap.asc\nPOROSITY por.asc\nMOISTURE moi.asc\nINF_REDIST\nPORE_INDEX pi.asc\n"
       "RESIDUAL_SAT rs.asc\nTIME_SERIES_FILE pump.ts\nMAPPING_TABLE pump.cmt\nUSE_WELLS\nGW_SIMULATION\n"
       "AQUIFER_BOTTOM bot.asc\nGW_BOUNDFILE bnd.asc\nGW_UNIF_HYCOND 36\nGW_UNIF_POROSITY 0.3\nAQUIFER_DELTA_Z 0.5\n"
       "GW_TIMESTEP 420\nWATER_TABLE wt.asc\nTOT_TIME 60\nSTART_DATE 2010 7 1\nSTART_TIME 9 0\nNUM_THREADS 2\n";
  write_file(dir / "p.prj", p);
  write_file(dir / "pump.ts", "KAVRO_TS\nPump\nABSOLUTE\n" + series + "END_TS\n");
}

// A series that does not cover the run holds its end values, as it always
// did, and says so once on the console and once in the summary.
TEST(BadInputRound5, ASeriesShortOfTheRunIsHeldWithOneWarning) {
  struct span_case {
    const char* label;
    std::string rows;
    double pumped;        // m3 over the hour
    std::string warning;  // "" for none
  };
  const span_case cases[] = {
      {"rows at 9:00 and 10:00", "2010 7 1 9 0 0.0001\n2010 7 1 10 0 0.0007\n", 1.44, ""},
      {"rows at 9:00 and 9:15", "2010 7 1 9 0 0.0001\n2010 7 1 9 15 0.0007\n", 2.25,
       "Warning: time series \"Pump\" of the file pump.ts holds rows from 2010-07-01 09:00 to 2010-07-01 09:15, "
       "which do not cover the run from 2010-07-01 09:00 to 2010-07-01 10:00"},
      {"rows of another year", "2011 7 1 9 0 0.0001\n2011 7 1 10 0 0.0007\n", 0.36,
       "holds rows from 2011-07-01 09:00 to 2011-07-01 10:00, which do not cover the run from 2010-07-01 09:00"},
  };
  for (const span_case& c : cases) {
    SCOPED_TRACE(c.label);
    scratch_dir dir;
    plane_with_pumped_well(dir, c.rows);
    const auto r = run_program(kavro_test::kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string summary = read_file(dir / "summary.txt");
    EXPECT_NEAR(kavro_test::figure(summary, "Total pumping from groundwater="), c.pumped, 0.005) << summary;
    // The held rate is booked as pumped: the books close against the water that entered.
    EXPECT_LT(std::fabs(kavro_test::figure(summary, "Overall mass balance error =")), 1e-5) << summary;
    const auto count = [](const std::string& text, const std::string& part) {
      std::size_t n = 0;
      for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count(r.out, "Warning: time series"), c.warning.empty() ? 0u : 1u) << r.out;
    if (c.warning.empty()) continue;
    EXPECT_TRUE(has(r.out, c.warning)) << r.out;
    EXPECT_EQ(count(summary, c.warning), 1u) << summary;
  }
}

}  // namespace

namespace {

// A hotstart map or water table of another grid names its card and both
// sizes, and the run leaves its folder as it was.
TEST(BadInputRound5, AMapOfAnotherGridNamesItsCardAndBothSizes) {
  for (const char* card : {"OV_INIT_DEPTH", "WATER_TABLE"}) {
    SCOPED_TRACE(card);
    scratch_dir dir;
    plane_with_pumped_well(dir, "2010 7 1 9 0 0.0001\n2010 7 1 10 0 0.0007\n");
    write_file(dir / "p.prj", read_file(dir / "p.prj") + card + " other.asc\n");
    fs::copy_file(data_dir() / "hillslope" / "elevation.asc", dir / "other.asc");
    const auto before = kavro_test::files_of(dir.path());
    const auto r = run_program(kavro_test::kavro_binary(), {"p.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(has(r.out, "Error: map other.asc has 5 rows and 6 columns; the watershed grid has 12 rows and 5 "
                           "columns."))
        << r.out;
    EXPECT_TRUE(has(r.out, std::string("The map other.asc is named by card ") + card + " (line")) << r.out;
    EXPECT_EQ(kavro_test::files_of(dir.path()), before);
  }
}

}  // namespace

namespace {

// The short-series warning on a grid whose per-cell loops run threaded:
// 100 x 100 cells of 10 m over an aquifer, one well pumping a series that
// ends at 9:15 of a run from 9:00 to 9:30 (30 steps of 60 s). One and four
// threads write the same files, byte for byte, and so do both runs of a
// batch.
std::string large_pumped_plane(const fs::path& dir) {
  const int n = 100;
  const auto value = [](double v) { return [v](int, int) { return v; }; };
  const auto ground = [](int r, int c) { return 120.0 - 0.02 * r - 0.01 * c; };
  kavro_test::write_grid(dir / "mask.asc", n, n, 10.0, value(1.0), "%.0f");
  kavro_test::write_grid(dir / "elevation.asc", n, n, 10.0, ground, "%.2f");
  kavro_test::write_grid(dir / "bot.asc", n, n, 10.0, [&](int r, int c) { return ground(r, c) - 8.0; }, "%.2f");
  kavro_test::write_grid(dir / "wt.asc", n, n, 10.0, [&](int r, int c) { return ground(r, c) - 0.6; }, "%.2f");
  kavro_test::write_grid(dir / "bnd.asc", n, n, 10.0, value(1.0), "%.0f");
  kavro_test::write_grid(dir / "wells.idx", n, n, 10.0, [](int r, int c) { return r == 50 && c == 50 ? 1.0 : 0.0; },
                         "%.0f");
  for (const auto& [name, v] : std::vector<std::pair<std::string, double>>{
           {"k.asc", 0.2}, {"cap.asc", 5.0}, {"por.asc", 0.45}, {"moi.asc", 0.2}, {"pi.asc", 0.25}, {"rs.asc", 0.05}})
    kavro_test::write_grid(dir / name, n, n, 10.0, value(v), "%.2f");
  fs::copy_file(data_dir() / "continuation" / "pump.cmt", dir / "pump.cmt");
  write_file(dir / "pump.ts", "KAVRO_TS\nPump\nABSOLUTE\n2010 7 1 9 0 0.0001\n2010 7 1 9 15 0.0007\nEND_TS\n");
  std::string p = read_file(data_dir() / "overland_runs" / "plane.prj");
  for (const auto& [card, v] : std::vector<std::pair<std::string, std::string>>{{"WATERSHED_MASK", "mask.asc"},
                                                                              {"ELEVATION", "elevation.asc"},
                                                                              {"ROWS", "100"},
                                                                              {"COLS", "100"},
                                                                              {"OUTROW", "100"},
                                                                              {"OUTCOL", "100"},
                                                                              {"TOT_TIME", "30"},
                                                                              {"TIMESTEP", "60"},
                                                                              {"RAIN_DURATION", "30"}})
    p = kavro_test::with_card(p, card, v);
  return p + "CONDUCTIVITY k.asc\nCAPILLARY cap.asc\nPOROSITY por.asc\nMOISTURE moi.asc\nINF_REDIST\n"
             "PORE_INDEX pi.asc\nRESIDUAL_SAT rs.asc\nTIME_SERIES_FILE pump.ts\nMAPPING_TABLE pump.cmt\nUSE_WELLS\n"
             "GW_SIMULATION\nAQUIFER_BOTTOM bot.asc\nGW_BOUNDFILE bnd.asc\nGW_UNIF_HYCOND 36\nGW_UNIF_POROSITY 0.3\n"
             "AQUIFER_DELTA_Z 0.5\nGW_TIMESTEP 420\nWATER_TABLE wt.asc\n";
}

TEST(BadInputRound5, TheShortSeriesRunIsTheSameOnOneAndFourThreads) {
  const std::string warning = "Warning: time series \"Pump\" of the file pump.ts holds rows from 2010-07-01 09:00 "
                              "to 2010-07-01 09:15, which do not cover the run from 2010-07-01 09:00 to 2010-07-01 "
                              "09:30";
  std::map<int, std::map<std::string, std::string>> written;
  for (int threads : {1, 4}) {
    scratch_dir dir;
    const std::string p = large_pumped_plane(dir.path());
    write_file(dir / "p.prj", p + "NUM_THREADS " + std::to_string(threads) + "\n");
    const auto r = run_program(kavro_test::kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(has(r.out, warning)) << r.out;
    EXPECT_TRUE(has(r.out, "number of grid cells in watershed: 10000")) << r.out;
    EXPECT_EQ(kavro_test::progress_lines(r.out).size(), 31u);
    // 0.1 rising to 0.7 l/s over 15 min, then held: about 1 m3 over the half hour.
    EXPECT_NEAR(kavro_test::figure(read_file(dir / "summary.txt"), "Total pumping from groundwater="), 1.0, 0.2);
    for (const char* f : {"summary.txt", "outlet.txt"})
      written[threads][f] = kavro_test::without_timing(read_file(dir / f));
  }
  EXPECT_EQ(written[1], written[4]);

  scratch_dir batch;
  write_file(batch / "p.prj", large_pumped_plane(batch.path()) + "NUM_THREADS 2\n");
  const auto r = run_program(kavro_test::kavro_binary(), {"-b2", "p.prj"}, batch.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const kavro_test::batch_comparison b = kavro_test::compare_batch_runs(batch.path());
  EXPECT_GE(b.compared, 2);
  EXPECT_TRUE(b.differing.empty()) << b.differing.front();
}

}  // namespace
