// Whole runs with nutrients on a plane of 8 x 6 cells of 20 m under 5 cm of
// water (960 m3): the initial nitrate given as a number, a mapping table or
// a map gives the same summaries; thread counts and batch runs repeat a run;
// malformed nutrient inputs stop the run before its time loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lake_fixture.h"
#include "test_support.h"
#include "whole_runs.h"

namespace {

namespace fs = std::filesystem;
using namespace kavro_test;

// The plane's files in `dir` and its project with `cards` added, as p.prj.
void copy_plane(const scratch_dir& dir, const std::string& cards) {
  for (const auto& f : fs::directory_iterator(data_dir() / "nutrient_runs"))
    fs::copy_file(f.path(), dir / f.path().filename().string());
  write_file(dir / "p.prj", read_file(dir / "plane.prj") + cards);
}

const std::vector<std::string> species = {"Nitrite (NO2-)",
                                          "Nitrate (NO3-)",
                                          "Ammonium (NH4+)",
                                          "Organic Nitrogen (Organic N)",
                                          "Organic Phosphorous (Organic P)",
                                          "Dissolved Phosphorous (Dissolved P)",
                                          "Algae",
                                          "Carbonaceous Biochemical Oxygen Demand",
                                          "Dissolved Oxygen (O2)"};

// The lines of the nutrient summaries: each block from its heading ("...
// Summary for <species>", "NSM dm/dt Summary") to its balance line.
std::vector<std::string> nutrient_summary_lines(const std::string& summary) {
  std::vector<std::string> out;
  bool in_block = false;
  for (const std::string& line : lines_of(summary)) {
    if (!in_block) {
      if (line.find("NSM dm/dt Summary") != std::string::npos) in_block = true;
      for (const std::string& s : species)
        if (line.find("Summary for " + s) != std::string::npos) in_block = true;
    }
    if (!in_block) continue;
    out.push_back(line);
    if (line.find("mass balance error") != std::string::npos || line.find("Total dm/dt out") != std::string::npos)
      in_block = false;
  }
  return out;
}

// The initial overland nitrate of the run's summary (kg).
double initial_nitrate(const std::string& summary) {
  const std::size_t at = summary.find("Overland Constituent Transport Summary for Nitrate (NO3-)");
  if (at == std::string::npos) return -1.0;
  return figure(summary.substr(at), "Initial Dissolved mass on ov");
}

TEST(NutrientRun, ThreeWaysGiveTheSameSummaries) {
  struct way {
    const char* what;
    std::string cards;
    double initial_kg;  // concentration x 960 m3
  };
  const way ways[] = {
      {"number", "OV_INIT_NO3 5\n", 4.80},
      {"table", "MAPPING_TABLE nsm.cmt\nOV_INIT_NO3\n", 4.80},
      {"map", "OV_INIT_NO3 no3.asc\n", 4.80},
      {"two IDs by table", "MAPPING_TABLE nsm_rows.cmt\nOV_INIT_NO3\n", 5.52},
      {"two IDs by map", "OV_INIT_NO3 no3_rows.asc\n", 5.52},
  };
  std::vector<std::vector<std::string>> lines;
  for (const way& w : ways) {
    scratch_dir dir;
    copy_plane(dir, w.cards);
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << w.what << r.out << r.err;
    const std::string summary = read_file(dir / "s.sum");
    EXPECT_EQ(initial_nitrate(summary), w.initial_kg) << w.what;
    lines.push_back(nutrient_summary_lines(summary));
    // Nine species, three summaries each (event, overland, global).
    int headings = 0;
    for (const std::string& line : lines.back()) headings += line.find("Summary for ") != std::string::npos;
    EXPECT_EQ(headings, 27) << w.what;
  }
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_EQ(lines[0], lines[2]);
  EXPECT_EQ(lines[3], lines[4]);
  EXPECT_NE(lines[0], lines[3]);
}

TEST(NutrientRun, ThreadCountsAndBatchRunsRepeatTheRun) {
  const std::string cards = "MAPPING_TABLE nsm_rows.cmt\nOV_INIT_NO3\nOV_INIT_NH4 2.5\nOV_INIT_DP no3.asc\n";
  three_ways runs;
  ASSERT_NO_FATAL_FAILURE(run_three_ways(runs, [&](const scratch_dir& dir, const std::string& threads) {
    copy_plane(dir, cards + threads);
  }));
  const scratch_dir &one = runs.one, &four = runs.many, &batch = runs.batch;
  const std::string summary = read_file(one / "s.sum");
  EXPECT_EQ(initial_nitrate(summary), 5.52);
  EXPECT_EQ(without_timing(summary), without_timing(read_file(four / "s.sum")));
  EXPECT_EQ(read_file(one / "s.otl"), read_file(four / "s.otl"));
  EXPECT_EQ(without_timing(read_file(batch / "0000_s.sum")), without_timing(read_file(batch / "0001_s.sum")));
  EXPECT_EQ(nutrient_summary_lines(summary), nutrient_summary_lines(read_file(batch / "0000_s.sum")));
}

TEST(NutrientRun, MalformedInputsStopTheRunBeforeItsTimeLoop) {
  const std::string block = "1 2 3 4 5 6 7\n11 12 13 14 15 16 17\n21 22 23 24\n31 32 33 34\n41 42 43 44\n"
                            "51 52 53 54\n61 62 63 64 65 66 67\n71 72 73 74 75 76 77\n81 82 83 84\n91 92 93 94\n";
  struct refusal {
    const char* what;
    bool channel;        // on the channel fixture with its lake
    std::string aq_env;  // the aquatic environment file ("" as the fixture has it)
    std::string cards;   // nutrient cards
    std::vector<std::string> printed;
  };
  const std::string head = "AQUATIC_ENV_NSM10\nOV_MAP aq.idx\n";
  const refusal cases[] = {
      {"77 header", false, "AQUATIC_ENV_NSM1\nOV_MAP aq.idx\nNUM_IDS 1\nID\n1\nDEFAULT\n", "",
       {"The aquatic environment file specified is: aq.env", " The header should be : AQUATIC_ENV_NSM10"}},
      {"78 ID above NUM_IDS", false, head + "NUM_IDS 2\nID\n3\nDEFAULT\n", "",
       {"Error: An index [3] in the aquatic environment table is greater than the\nnumber of IDs specified [2]"}},
      {"ID 0", false, head + "NUM_IDS 1\nID\n0\nDEFAULT\n", "", {"aq.env", "line 5: the record ID 0 is below 1"}},
      {"value abc", false, head + "NUM_IDS 1\nID\n1\n1 2 abc" + block.substr(5), "",
       {"aq.env", "line 6: the value \"abc\" is not a number"}},
      {"OV_MAP ID 5", false, "AQUATIC_ENV_NSM10\nOV_MAP rows5.idx\nNUM_IDS 1\nID\n1\n" + block, "",
       {"rows5.idx", "row 5, column 1: the ID 5 is outside 1..1"}},
      {"block cut short", false, head + "NUM_IDS 1\nID\n1\n1 2 3 4 5 6 7\n11 12\n", "",
       {"aq.env", "the block of record 1 ends with the file"}},
      {"76 missing file", false, "-", "", {"Error: unable to open the aquatic environment file aq.env."}},
      {"81 no OV_MAP", false, "AQUATIC_ENV_NSM10\nNUM_IDS 1\nID\n1\nDEFAULT\n", "",
       {"Error: Unable to open the overland Aquatic Environment map."}},
      {"119 no NSM_N", false, "", "OV_INIT_NO3\n",
       {"Nutrient constituent to use mapping table for input value but no mapping table exists (Grid): "
        "Nitrate (NO3-)"}},
      {"80 missing map", false, "", "OV_INIT_ON missing_on.asc\n",
       {"Error opening initial condition continuous map file \nfor the grid Organic Nitrogen (Organic N) "
        "constituent. \nGiven filename: missing_on.asc",
        "Error: Unable to open the nutrient file missing_on.asc"}},
      {"121 unreadable ST_MAP", true, "ST_MAP missing.smap\n", "",
       {"Error: Unable to open the stream Aquatic Environment map.", "missing.smap"}},
      {"120 no stream NSM_N", true, "", "ST_INIT_NH4\n",
       {"Nutrient constituent to use mapping table for input value but no mapping table exists (Stream): "
        "Ammonium (NH4+)"}},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    if (c.channel) {
      write_nutrient_lake_network(dir.path(), c.cards, c.aq_env);
    } else {
      copy_plane(dir, c.cards);
      // IDs of 1 with a 5 in row 5, column 1.
      std::string ids = read_file(dir / "aq.idx");
      const std::size_t row5 = ids.find("1 1 1 1 1 1\n", ids.find("cols: 6\n") + 8 + 4 * 12);
      write_file(dir / "rows5.idx", ids.replace(row5, 1, "5"));
      if (c.aq_env == "-") fs::remove(dir / "aq.env");
      else if (!c.aq_env.empty()) write_file(dir / "aq.env", c.aq_env);
    }
    const auto inputs = files_of(dir.path());
    const run_result r = run_program("/usr/bin/timeout", {"60", kavro_binary().string(), "p.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    for (const std::string& text : c.printed) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    EXPECT_TRUE(progress_lines(r.out).empty()) << r.out;
    for (const auto& [path, text] : inputs) EXPECT_EQ(read_file(path), text) << path;
  }
}

// The lake network over Green-Ampt soil whose 1 cm mixing layer holds the
// nitrogen pools, rain carrying NO2, NO3 and NH4: every soil, overland,
// channel, lake and global budget closes (before, the global nitrate and
// ammonium rows missed by -0.68 % and -17 %: the infiltrated mass was booked
// to two pools and the rows mixed species with other pools).
TEST(NutrientRun, SoilPoolsUnderALakeNetworkCloseEveryBudget) {
  scratch_dir dir;
  write_nutrient_lake_network(
      dir.path(),
      "OV_INIT_NO3 5\nST_INIT_NO3 2.5\nOV_INIT_NH4 1\nST_INIT_NH4 1\nGREEN_AMPT\n"
      "CONDUCTIVITY k.asc\nCAPILLARY cap.asc\nPOROSITY por.asc\nMOISTURE moi.asc\n"
      "MAPPING_TABLE soil.cmt\nSOIL_CON_TRANS\nSOILS_NSM_N\nMIXING_LAYER_DEPTH 0.01\n");
  for (const auto& [name, v] : std::vector<std::pair<std::string, double>>{
           {"ids.idx", 1}, {"k.asc", 0.5}, {"cap.asc", 10}, {"por.asc", 0.45}, {"moi.asc", 0.1}})
    write_grid(dir / name, 3, 5, 10.0, [v = v](int, int) { return v; }, "%.2f");
  std::string table = read_file(data_dir() / "nutrient_plane_runs" / "soil.cmt");
  table.replace(table.find("INDEX_MAP nt.idx"), 16, "INDEX_MAP ids.idx");
  write_file(dir / "soil.cmt", table);
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string summary = read_file(dir / "summary.txt");
  EXPECT_NE(summary.find("Lake Contaminant Transport Summary for Nitrate (NO3-)"), std::string::npos);
  EXPECT_NE(summary.find("Contaminant Transport Global Summary for Organic Stable Nitrogen"), std::string::npos);
  int budgets = 0;
  for (const std::string& line : lines_of(summary)) {
    const size_t at = line.find("mass balance error");
    if (at == std::string::npos) continue;
    const size_t from = line.find_first_not_of(". %", at + 18);
    ASSERT_NE(from, std::string::npos) << line;
    EXPECT_NEAR(std::strtod(line.c_str() + from, nullptr), 0.0, 0.001) << line;
    ++budgets;
  }
  EXPECT_GE(budgets, 100);
}

// Nutrients in a network with a channel link and a lake, on 1 and 8
// threads and in a batch: the run ends cleanly, the stream's initial nitrate is its
// concentration times the channel's initial water, and the threads agree.
TEST(NutrientRun, ChannelAndLakeRunOnAnyThreadCount) {
  if (sanitized_build)
    GTEST_SKIP() << "the network's few cells step on one thread whatever the count, and the batch path runs "
                    "under the sanitizers in the tracer's and the erosion's batch tests: make test runs this one";
  const std::string cards = "OV_INIT_NO3 5\nST_INIT_NO3 2.5\nOV_INIT_NH4 1\nST_INIT_NH4 1\n";
  three_ways runs;
  ASSERT_NO_FATAL_FAILURE(run_three_ways(
      runs,
      [&](const scratch_dir& dir, const std::string& threads) {
        write_nutrient_lake_network(dir.path(), cards + threads);
      },
      "p.prj", 8));
  const scratch_dir &one = runs.one, &eight = runs.many, &batch = runs.batch;
  const run_result& r1 = runs.r1;
  EXPECT_EQ(without_timing(read_file(batch / "0000_summary.txt")),
            without_timing(read_file(batch / "0001_summary.txt")));
  EXPECT_EQ(r1.out.find("Error"), std::string::npos) << r1.out;
  const std::string summary = read_file(one / "summary.txt");
  const std::size_t at = summary.find("Channel Contaminant Transport Summary for Nitrate (NO3-)");
  ASSERT_NE(at, std::string::npos) << summary;
  // The hotstart's channel holds 33.4 m3 at 2.5 g/m3: 83.5 g.
  EXPECT_EQ(figure(summary.substr(at), "Initial Dissolved Mass in Channels ..............."), 0.08);
  // The nitrate the channel hands to the lake is in the lake at the event
  // end: the lake's event budget closes.
  const std::size_t lake = summary.find("Lake Contaminant Transport Summary for Nitrate (NO3-)");
  ASSERT_NE(lake, std::string::npos);
  // The figure after a label's dotted leader.
  const auto after_dots = [&](const std::string& label) {
    const std::string text = summary.substr(lake);
    const std::size_t at = text.find(label + " .");
    if (at == std::string::npos) return -1.0;
    return figure(text.substr(text.find_first_not_of(". ", at + label.size())), "");
  };
  EXPECT_GT(after_dots("Inflow"), 0.0);
  EXPECT_EQ(after_dots("Final Dissolved in Lakes"), after_dots("Inflow"));
  EXPECT_NEAR(after_dots("Dissolved mass balance error %"), 0.0, 1e-3);
  EXPECT_EQ(without_timing(summary), without_timing(read_file(eight / "summary.txt")));
  EXPECT_EQ(read_file(one / "outlet.txt"), read_file(eight / "outlet.txt"));
}

}  // namespace
