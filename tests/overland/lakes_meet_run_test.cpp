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
// The same valley on 120 x 100 cells of 10 m with three pit lakes, written by
// the test itself, is run under each scheme on one and four threads and as a
// batch of two: the same checks, the same bits, and the middle lake one lake
// whatever level each scheme leaves it at.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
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
// above, as "(row,col) of lake L"; the outlet (0-based `outlet`), where no
// lake spreads, is left out. The water of a built-over cell (index 1 of the
// blockage map: 60 % built) stands on its open 40 %.
std::vector<std::string> cells_left_outside(const fs::path& dir, std::pair<int, int> outlet) {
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
      if (it == cell.end() || lake_of.at(it->second) != 0 || n == outlet) continue;
      const double ground = z[n.first][n.second];
      const double open = block[n.first][n.second] == 1.0 ? 0.4 : 1.0;
      const double surface = ground + depth[n.first][n.second] * open;
      if (ground < H && surface > H - 0.0001)
        outside.push_back("(" + std::to_string(n.first + 1) + "," + std::to_string(n.second + 1) +
                          ") of lake " + std::to_string(L));
    }
  }
  return outside;
}

// The books of a run's summary `s` with `rain` m3 of rain and
// `lakes_at_start` m3 in its overland lakes at the start: the run block
// (initial volumes and rain, less final volumes and what left) within 0.01 %
// of what entered and 0.05 m3; the initial lake water printed; the overland
// lakes' books (what came in less what went out is what they gained); the
// event block closing as the run block does (one event).
void expect_books_close(const std::string& s, double rain, double lakes_at_start) {
  const double initial = run_block_sum(s, "Initial volume");
  const double fell = run_block_sum(s, "Total amount of precip");
  const double final_volume = run_block_sum(s, "Final volume");
  const double left =
      run_block_sum(s, "Total amount of discharge") + run_block_sum(s, "Total amount of infiltration") +
      run_block_sum(s, "Total amount of evaporation") + run_block_sum(s, "Volume of lake evap");
  EXPECT_NEAR(fell, rain, 0.01);
  EXPECT_NEAR(initial + fell - final_volume - left, 0.0, 1e-4 * (initial + fell) + 0.05)
      << "initial " << initial << ", final " << final_volume << ", left " << left;
  EXPECT_NEAR(run_block_sum(s, "Initial volume in overland lakes="), lakes_at_start, 0.005);
  EXPECT_NEAR(run_block_sum(s, "Volume of flow into overland lakes:") -
                  run_block_sum(s, "Volume of flow from overland lakes:"),
              run_block_sum(s, "Final volume in overland lakes=") - lakes_at_start, 0.05);
  EXPECT_NEAR(figure(s, "Mass input + original mass:"), figure(s, "Mass output + final mass:"), 0.01);
}

class LakesMeetRun : public testing::TestWithParam<lake_row> {};

TEST_P(LakesMeetRun, ClosesAgainstTheWaterThatEntered) {
  const lake_row& r = GetParam();
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP()
      << "whole runs of 180 min on 802 cells, 1 to 4 s each: left to the plain build (the faces between "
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
  const run_result run = run_program("/usr/bin/timeout", {"300", kavro_binary().string(), "p.prj"},
                                     dir.path(), "", {"OMP_NUM_THREADS=1"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_FALSE(has(run.out, "not recommended presently"));
  const std::string s = read_file(dir / "s.txt");

  expect_books_close(s, 36090.0, lakes_at_start);
  if (r.site != valley::beside_channel_lake) {
    const std::vector<std::string> outside = cells_left_outside(dir.path(), {35, 18});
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

// The valley's rule on a finer grid: 120 x 100 cells of 10 m (8,597 active,
// so the per-cell loops run on every thread asked for), written here from
// the rule of the shared valley generator (valley_gen.py, seed 11, relief
// +-0.35 m on every cell) rather than kept as a 150 KB fixture. Its relief
// noise comes from the same Mersenne twister, seeded the same way and read as
// 53-bit doubles, so the grid is the generator's to the written digit.
class valley_noise {
 public:
  explicit valley_noise(std::uint32_t seed) {
    // The state from the one-word key {seed}, as the generator seeds it.
    mt_[0] = 19650218u;
    for (std::uint32_t i = 1; i < n; ++i) mt_[i] = 1812433253u * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + i;
    std::uint32_t i = 1;
    for (std::uint32_t k = n; k > 0; --k) {
      mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1664525u)) + seed;
      if (++i >= n) {
        mt_[0] = mt_[n - 1];
        i = 1;
      }
    }
    for (std::uint32_t k = n - 1; k > 0; --k) {
      mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1566083941u)) - i;
      if (++i >= n) {
        mt_[0] = mt_[n - 1];
        i = 1;
      }
    }
    mt_[0] = 0x80000000u;
  }
  // A uniform double in [a, b).
  double uniform(double a, double b) {
    const double u = ((next() >> 5) * 67108864.0 + (next() >> 6)) / 9007199254740992.0;
    return a + (b - a) * u;
  }

 private:
  static constexpr std::uint32_t n = 624;
  std::uint32_t next() {
    if (at_ >= n) {
      for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t y = (mt_[k] & 0x80000000u) | (mt_[(k + 1) % n] & 0x7fffffffu);
        mt_[k] = mt_[(k + 397) % n] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
      }
      at_ = 0;
    }
    std::uint32_t y = mt_[at_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    return y ^ (y >> 18);
  }
  std::array<std::uint32_t, n> mt_{};
  std::uint32_t at_ = n;
};

// A pit dug `depth` m into the 3 x 3 cells around the thalweg cell of a row.
struct valley_pit {
  int row, col;
  double depth;
};

struct fine_valley {
  static constexpr int rows = 120, cols = 100;
  static constexpr double dx = 10.0;
  std::vector<valley_pit> pits;
  int outlet_col = 0;
  int active = 0;
};

// Writes the fine valley into `dir`: mask, elevation, three pit lakes (the
// rows of the coarse valley's pits, 10, 22 and 30 of 36, at 33, 73 and 100 of
// 120, 0.8, 0.8 and 0.6 m deep, each lake starting empty at its pit's
// floor), a band of rows 50-53 and the cells around the third pit 60 %
// built over, and the project: 40 mm/h for 30 min, 90 min, 7 s, the
// overland hotstart written at the end.
fine_valley write_fine_valley(const fs::path& dir) {
  constexpr int R = fine_valley::rows, C = fine_valley::cols;
  constexpr double dx = fine_valley::dx;
  fine_valley v;
  valley_noise noise_source(11);
  std::vector<double> noise(static_cast<size_t>(R * C));
  for (double& e : noise) e = noise_source.uniform(-0.35, 0.35);
  const auto thalweg = [](int r) { return C / 2.0 + 0.5 + 3.0 * std::sin(r / 5.0); };
  const auto inside = [&](int r, int c) {
    return std::abs(c - thalweg(r)) <= 0.36 * C + 0.1 * C * std::sin(r / 7.0 + 1.0);
  };
  for (const auto& [row, depth] : {std::pair{33, 0.8}, {73, 0.8}, {100, 0.6}})
    v.pits.push_back({row, static_cast<int>(std::lround(thalweg(row))), depth});
  const auto ground = [&](int r, int c) {
    double z = 100.0 + 0.01 * dx * (R - r) + 0.02 * dx * std::abs(c - thalweg(r)) +
               0.5 * std::sin(r / 3.0) * std::cos(c / 4.0) + noise[static_cast<size_t>((r - 1) * C + c - 1)];
    for (const valley_pit& p : v.pits)
      if (std::abs(r - p.row) <= 1 && std::abs(c - p.col) <= 1) z -= p.depth;
    return z;
  };
  v.outlet_col = static_cast<int>(std::lround(thalweg(R)));
  double outlet_z = 1e30;
  for (int c = 1; c <= C; ++c)
    if (inside(R, c)) outlet_z = std::min(outlet_z, ground(R, c) - 0.3);
  const auto z = [&](int r, int c) { return r == R && c == v.outlet_col ? outlet_z : ground(r, c); };
  for (int r = 1; r <= R; ++r)
    for (int c = 1; c <= C; ++c) v.active += inside(r, c) ? 1 : 0;

  write_grid(
      dir / "mask.asc", R, C, dx, [&](int r, int c) { return inside(r, c) ? 1.0 : 0.0; }, "%.0f");
  write_grid(dir / "elevation.asc", R, C, dx, z, "%.3f");
  write_grid(
      dir / "lake.asc", R, C, dx,
      [&](int r, int c) {
        for (size_t k = 0; k < v.pits.size(); ++k)
          if (r == v.pits[k].row && c == v.pits[k].col) return static_cast<double>(k + 1);
        return 0.0;
      },
      "%.0f");
  const valley_pit& third = v.pits[2];
  write_grid(
      dir / "block.idx", R, C, dx,
      [&](int r, int c) {
        const bool built =
            (r >= 50 && r <= 53) || (std::abs(r - third.row) <= 2 && std::abs(c - third.col) <= 2);
        return built ? 1.0 : 2.0;
      },
      "%.0f");
  std::string lakes = "KAVRO_OVERLAND_LAKE_FILE\n";
  for (size_t k = 0; k < v.pits.size(); ++k) {
    char level[32];
    std::snprintf(level, sizeof level, "%.3f", z(v.pits[k].row, v.pits[k].col));
    lakes += "LAKE " + std::to_string(k + 1) + " " + level + " 0.0\n";
  }
  write_file(dir / "lake.txt", lakes);
  write_file(dir / "block.cmt", blocked_share_table("block.idx", "0.6"));
  std::string project = read_file(data_dir() / "lake_valley" / "p.prj");
  for (const auto& [card, value] :
       std::vector<std::pair<std::string, std::string>>{{"ROWS", std::to_string(R)},
                                                        {"COLS", std::to_string(C)},
                                                        {"GRIDSIZE", "10"},
                                                        {"OUTROW", std::to_string(R)},
                                                        {"OUTCOL", std::to_string(v.outlet_col)},
                                                        {"RAIN_INTENSITY", "40"},
                                                        {"RAIN_DURATION", "30"},
                                                        {"TOT_TIME", "90"},
                                                        {"TIMESTEP", "7"}})
    project = with_card(project, card, value);
  write_file(dir / "p.prj", project);
  return v;
}

// Lake L as a run's overland hotstart leaves it: level (m), volume (m3),
// cells, and open area (m2; a built-over cell, index 1 of the blockage map,
// is open over 40 % of its `cell_area`).
struct lake_state {
  double level = 0.0, volume = 0.0, area = 0.0;
  int cells = 0;
};

lake_state lake_in(const fs::path& dir, int L, double cell_area) {
  const std::string olk = read_file(dir / "hot.olk");
  const std::vector<double> lake_of = olk_values(olk, "oland_lake_new");
  const auto mask = read_grid(dir / "mask.asc");
  const auto block = read_grid(dir / "block.idx");
  lake_state s;
  s.level = olk_values(olk, "level").at(L - 1);
  s.volume = olk_values(olk, "volume").at(L - 1);
  size_t i = 0;
  for (size_t r = 0; r < mask.size(); ++r)
    for (size_t c = 0; c < mask[r].size(); ++c) {
      if (mask[r][c] == 0.0) continue;
      if (static_cast<int>(lake_of.at(i++)) != L) continue;
      ++s.cells;
      s.area += cell_area * (block[r][c] == 1.0 ? 0.4 : 1.0);
    }
  return s;
}

// Under every scheme the fine valley's three lakes close their books, each
// lake's extent follows its level and the ground, one and four threads write
// the same bits, and the two runs of a batch are alike. Across the schemes
// the middle lake is one lake at whatever level it stands: between two
// levels it gains no less than the lower lake's area and no more than the
// higher lake's area times the rise (1 % of its volume given for the written
// digits and the 0.1 mm grouping of the extent).
TEST(FineLakeValley, EverySchemeClosesHoldsOneLakeAtItsLevelAndIsTheSameOnAnyThreadCount) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "8,597 cells for 771 steps, four runs under each of three schemes: left to the plain build";
#endif
  scratch_dir grid;
  const fine_valley v = write_fine_valley(grid.path());
  ASSERT_EQ(v.active, 8597);
  ASSERT_EQ(v.outlet_col, 48);
  const auto run = [](const fs::path& d, bool batch) {
    std::vector<std::string> args{"300", kavro_binary().string()};
    if (batch) args.push_back("-b2");
    args.push_back("p.prj");
    return run_program("/usr/bin/timeout", args, d);
  };
  std::vector<std::pair<std::string, lake_state>> middle;
  for (const char* scheme : {"ade", "ade-pc", "explicit"}) {
    SCOPED_TRACE(scheme);
    scratch_dir one, four, batch;
    for (const fs::path& d : {one.path(), four.path(), batch.path()})
      for (const auto& e : fs::directory_iterator(grid.path()))
        fs::copy_file(e.path(), d / e.path().filename());
    const std::string project = with_card(read_file(grid / "p.prj"), "OVERTYPE", scheme);
    write_file(one / "p.prj", with_card(project, "NUM_THREADS", "1"));
    write_file(four / "p.prj", with_card(project, "NUM_THREADS", "4"));
    write_file(batch / "p.prj", with_card(project, "NUM_THREADS", "2"));

    const run_result r1 = run(one.path(), false);
    ASSERT_EQ(r1.exit_code, 0) << r1.out;
    const std::string s = read_file(one / "s.txt");
    expect_books_close(s, 0.040 * 0.5 * v.active * 100.0, 0.0);
    const std::vector<std::string> outside =
        cells_left_outside(one.path(), {fine_valley::rows - 1, v.outlet_col - 1});
    EXPECT_TRUE(outside.empty()) << outside.front();
    // The upper two lakes have spread past their map cells, so the extent
    // above is a test of cells taken in.
    for (int L : {1, 2}) EXPECT_GT(lake_in(one.path(), L, 100.0).cells, 1) << "lake " << L;
    middle.emplace_back(scheme, lake_in(one.path(), 2, 100.0));

    const run_result r4 = run(four.path(), false);
    ASSERT_EQ(r4.exit_code, 0) << r4.out;
    EXPECT_EQ(without_timing(read_file(four / "s.txt")), without_timing(s));
    for (const char* f : {"o.txt", "hot.olk", "hot"}) EXPECT_EQ(read_file(four / f), read_file(one / f)) << f;

    const run_result rb = run(batch.path(), true);
    ASSERT_EQ(rb.exit_code, 0) << rb.out;
    const batch_comparison twins = compare_batch_runs(batch.path());
    EXPECT_GE(twins.compared, 4);
    EXPECT_TRUE(twins.differing.empty()) << twins.differing.front();
  }
  for (size_t a = 0; a < middle.size(); ++a)
    for (size_t b = a + 1; b < middle.size(); ++b) {
      const auto& [low_name, low] = middle[a].second.level <= middle[b].second.level ? middle[a] : middle[b];
      const auto& [high_name, high] =
          middle[a].second.level <= middle[b].second.level ? middle[b] : middle[a];
      const double rise = high.level - low.level, gained = high.volume - low.volume;
      const double slack = 0.01 * high.volume;
      std::ostringstream pair;
      pair << low_name << " " << low.level << " m " << low.volume << " m3 over " << low.area << " m2; "
           << high_name << " " << high.level << " m " << high.volume << " m3 over " << high.area << " m2";
      EXPECT_GE(gained, rise * low.area - slack) << pair.str();
      EXPECT_LE(gained, rise * high.area + slack) << pair.str();
    }
}

}  // namespace
}  // namespace kavro_test
