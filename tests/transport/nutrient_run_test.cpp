// Whole runs with nutrients on a plane of 8 x 6 cells of 20 m under 5 cm of
// water (960 m3): the initial nitrate given as a number, a mapping table or
// a map gives the same summaries; thread counts and batch runs repeat a run;
// malformed nutrient inputs stop the run before its time loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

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
  scratch_dir one, four, batch;
  const std::string cards = "MAPPING_TABLE nsm_rows.cmt\nOV_INIT_NO3\nOV_INIT_NH4 2.5\nOV_INIT_DP no3.asc\n";
  copy_plane(one, cards + "NUM_THREADS 1\n");
  copy_plane(four, cards + "NUM_THREADS 4\n");
  copy_plane(batch, cards + "NUM_THREADS 2\n");
  const run_result r1 = run_program(kavro_binary(), {"p.prj"}, one.path());
  const run_result r4 = run_program(kavro_binary(), {"p.prj"}, four.path());
  const run_result rb = run_program(kavro_binary(), {"-b2", "p.prj"}, batch.path());
  ASSERT_EQ(r1.exit_code, 0) << r1.out << r1.err;
  ASSERT_EQ(r4.exit_code, 0) << r4.out << r4.err;
  ASSERT_EQ(rb.exit_code, 0) << rb.out << rb.err;
  const std::string summary = read_file(one / "s.sum");
  EXPECT_EQ(initial_nitrate(summary), 5.52);
  EXPECT_EQ(without_timing(summary), without_timing(read_file(four / "s.sum")));
  EXPECT_EQ(read_file(one / "s.otl"), read_file(four / "s.otl"));
  EXPECT_EQ(without_timing(read_file(batch / "0000_s.sum")), without_timing(read_file(batch / "0001_s.sum")));
  EXPECT_EQ(nutrient_summary_lines(summary), nutrient_summary_lines(read_file(batch / "0000_s.sum")));
}

}  // namespace
