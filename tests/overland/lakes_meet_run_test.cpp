// Whole runs of two 36 x 32 valleys of 30 m cells (802 active) under 50 mm/h
// for 60 min (36,090 m3), 180 min, under every overland scheme and several
// time steps:
// - beside a channel lake (tests/data/lakes_beside_channel_lake): an
//   overland lake on the pit at (30,18) that may come to touch the channel
//   lake at (30,16), (31,16) behind its weir;
// - the valley without the channel (tests/data/lake_valley): four overland
//   lakes, the third among cells 60 % built over.
// Every run ends cleanly and closes its books against the water that
// entered; the overland lakes' books close; with both lake kinds no advice
// against them is printed; and, in the valley, no cell outside a lake
// borders it with its ground below the level and its water at the level
// (within 0.1 mm) or above, read from the overland hotstart the run writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

enum class valley { beside_channel_lake, lakes_alone, lake_starting_deep };

struct lake_row {
  valley site;
  const char* scheme;
  int timestep;
};

std::string row_name(const lake_row& r) {
  std::string s = r.site == valley::beside_channel_lake ? "beside_channel_lake_"
                  : r.site == valley::lakes_alone       ? "lakes_alone_"
                                                        : "lake_starting_deep_";
  for (const char* c = r.scheme; *c; ++c) s += *c == '-' ? '_' : *c;
  return s + "_" + std::to_string(r.timestep) + "s";
}

void PrintTo(const lake_row& r, std::ostream* os) { *os << row_name(r); }

// The numbers of the run block's lines that begin with `start` (after the
// block's "SIMULATION TOTALS"), the last number of each line, summed.
double run_block_sum(const std::string& summary, const std::string& start) {
  const size_t at = summary.rfind("SIMULATION TOTALS");
  if (at == std::string::npos) return std::nan("");
  double sum = 0.0;
  for (const std::string& line : lines_of(summary.substr(at))) {
    if (line.rfind(start, 0) != 0) continue;
    const size_t last = line.find_last_of("0123456789");
    size_t first = line.find_last_of(" =:", last);
    sum += std::strtod(line.c_str() + first + 1, nullptr);
  }
  return sum;
}

// An ASCII grid's rows of values (its six header lines skipped).
std::vector<std::vector<double>> read_grid(const fs::path& p) {
  std::vector<std::vector<double>> g;
  const std::vector<std::string> lines = lines_of(read_file(p));
  for (size_t k = 6; k < lines.size(); ++k) {
    std::istringstream in(lines[k]);
    std::vector<double> row;
    for (double v; in >> v;) row.push_back(v);
    if (!row.empty()) g.push_back(row);
  }
  return g;
}

// The values on the line after the line `key` of an overland-lake hotstart.
std::vector<double> olk_values(const std::string& olk, const std::string& key) {
  const std::vector<std::string> lines = lines_of(olk);
  std::vector<double> v;
  for (size_t k = 0; k + 1 < lines.size(); ++k) {
    if (lines[k] != key) continue;
    std::istringstream in(lines[k + 1]);
    for (double x; in >> x;) v.push_back(x);
    break;
  }
  return v;
}

// Cells outside every lake that border a lake across a face, with their
// ground below its level and their water surface within 0.1 mm of it or
// above, as "(row,col) of lake L"; the outlet (36,19), where no lake
// spreads, is left out. The water of a built-over cell (index 1 of the
// blockage map: 60 % built) stands on its open 40 %.
std::vector<std::string> cells_left_outside(const fs::path& dir) {
  const auto z = read_grid(dir / "elevation.asc");
  const auto mask = read_grid(dir / "mask.asc");
  const auto depth = read_grid(dir / "hot");
  const auto block = read_grid(dir / "block.idx");
  const std::string olk = read_file(dir / "hot.olk");
  const std::vector<double> level = olk_values(olk, "level");
  const std::vector<double> lake_of = olk_values(olk, "oland_lake_new");
  std::map<std::pair<int, int>, int> cell;
  for (size_t r = 0; r < mask.size(); ++r)
    for (size_t c = 0; c < mask[r].size(); ++c)
      if (mask[r][c] != 0.0) cell[{static_cast<int>(r), static_cast<int>(c)}] = static_cast<int>(cell.size());
  std::vector<std::string> outside;
  for (const auto& [rc, i] : cell) {
    const int L = static_cast<int>(lake_of.at(i));
    if (L <= 0) continue;
    const double H = level.at(L - 1);
    for (const auto& [dr, dc] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
      const std::pair<int, int> n{rc.first + dr, rc.second + dc};
      const auto it = cell.find(n);
      if (it == cell.end() || lake_of.at(it->second) != 0 || n == std::pair{35, 18}) continue;
      const double ground = z[n.first][n.second];
      const double open = block[n.first][n.second] == 1.0 ? 0.4 : 1.0;
      const double surface = ground + depth[n.first][n.second] * open;
      if (ground < H && surface > H - 0.0001)
        outside.push_back("(" + std::to_string(n.first + 1) + "," + std::to_string(n.second + 1) + ") of lake " +
                          std::to_string(L));
    }
  }
  return outside;
}

class LakesMeetRun : public testing::TestWithParam<lake_row> {};

TEST_P(LakesMeetRun, ClosesAgainstTheWaterThatEntered) {
  const lake_row& r = GetParam();
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "whole runs of 180 min on 802 cells, 1 to 4 s each: left to the plain build (the faces between "
                  "lakes and the lakes' extent are tested in process)";
#endif
  scratch_dir dir;
  const char* fixture = r.site == valley::beside_channel_lake ? "lakes_beside_channel_lake" : "lake_valley";
  for (const auto& e : fs::directory_iterator(data_dir() / fixture))
    fs::copy_file(e.path(), dir / e.path().filename().string());
  std::string project = read_file(dir / "p.prj");
  project = with_card(project, "OVERTYPE", r.scheme);
  project = with_card(project, "TIMESTEP", std::to_string(r.timestep));
  write_file(dir / "p.prj", project);
  // Lake 2 starting 0.30 m above the ground of its map cell (103.111 m).
  double lakes_at_start = 0.0;
  if (r.site == valley::lake_starting_deep) {
    std::string lakes = read_file(dir / "lake.txt");
    lakes.replace(lakes.find("LAKE 2 103.111"), 14, "LAKE 2 103.411");
    write_file(dir / "lake.txt", lakes);
    lakes_at_start = 0.30 * 900.0;
  }
  const run_result run =
      run_program("/usr/bin/timeout", {"300", kavro_binary().string(), "p.prj"}, dir.path(), "", {"OMP_NUM_THREADS=1"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_FALSE(has(run.out, "not recommended presently"));
  const std::string s = read_file(dir / "s.txt");

  // The run block: initial volumes and rain, less final volumes and what
  // left, within 0.01 % of what entered and 0.05 m3.
  const double initial = run_block_sum(s, "Initial volume");
  const double rain = run_block_sum(s, "Total amount of precip");
  const double final_volume = run_block_sum(s, "Final volume");
  const double left = run_block_sum(s, "Total amount of discharge") + run_block_sum(s, "Total amount of infiltration") +
                      run_block_sum(s, "Total amount of evaporation") + run_block_sum(s, "Volume of lake evap");
  EXPECT_NEAR(rain, 36090.0, 0.01);
  EXPECT_NEAR(initial + rain - final_volume - left, 0.0, 1e-4 * (initial + rain) + 0.05)
      << "initial " << initial << ", final " << final_volume << ", left " << left;
  // The initial water of the overland lakes is in the run block.
  EXPECT_NEAR(run_block_sum(s, "Initial volume in overland lakes="), lakes_at_start, 0.005);
  // The overland lakes' books: what came in less what went out is what they
  // gained.
  EXPECT_NEAR(run_block_sum(s, "Volume of flow into overland lakes:") -
                  run_block_sum(s, "Volume of flow from overland lakes:"),
              run_block_sum(s, "Final volume in overland lakes=") - lakes_at_start, 0.05);
  // The event block closes as the run block does (one event).
  EXPECT_NEAR(figure(s, "Mass input + original mass:"), figure(s, "Mass output + final mass:"), 0.01);
  if (r.site != valley::beside_channel_lake) {
    const std::vector<std::string> outside = cells_left_outside(dir.path());
    EXPECT_TRUE(outside.empty()) << outside.front();
  }
}

std::vector<lake_row> rows() {
  std::vector<lake_row> v;
  for (const char* scheme : {"ade", "ade-pc", "explicit"}) {
    for (int t : {7, 10, 12, 13, 15, 20, 41}) v.push_back({valley::beside_channel_lake, scheme, t});
    for (int t : {7, 13, 41}) v.push_back({valley::lakes_alone, scheme, t});
    v.push_back({valley::lake_starting_deep, scheme, 13});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Rows, LakesMeetRun, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<lake_row>& i) { return row_name(i.param); });

}  // namespace
}  // namespace kavro_test
