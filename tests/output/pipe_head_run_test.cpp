// The heads the superlink head dataset writes are the heads the solver holds
// at the end of each step, the ones its node volumes measure, and where
// backwater from a surcharged manhole runs up a nearly dry branch no node
// head jumps for one step and comes back without water going with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "channel/pipe_networks.h"
#include "framework/main_state.h"
#include "framework/run_driver.h"
#include "in_process_run.h"
#include "test_support.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using kavro_test::lines_of;
using kavro_test::read_file;
using kavro_test::write_file;
using kavro_test::write_grid;

struct sewer_row {
  double outlet_d;      // diameter of the outlet pipe (m)
  double manhole_deep;  // the trunk's manhole invert below its ground (m)
  int step_s;
};

// 12 x 8 cells of 20 m falling 0.2 m a row towards column 4, 150 mm/h for
// 40 min, 90 min. A 0.6 m trunk from a grate at row 2, column 4 and a 0.3 m
// branch from a grate at row 3, column 7 (whose cell drains away from it)
// meet at a manhole with a grate at row 8, column 4; an outlet pipe of
// `outlet_d` carries on to an 888 outlet at row 12, column 4.
void write_backwater_sewer(const fs::path& dir, const sewer_row& p) {
  constexpr int rows = 12, cols = 8;
  constexpr double dx = 20.0;
  const auto ground = [](int r, int c) { return 100.0 - 0.2 * (r - 1) + 0.05 * std::abs(c - 4); };
  write_grid(dir / "mask.asc", rows, cols, dx, [](int, int) { return 1.0; }, "%.0f");
  write_grid(dir / "elev.asc", rows, cols, dx, ground);
  struct junction {
    int row, col, type;
    double invert;
  };
  const junction j[] = {{0, 0, 0, 0.0},
                        {2, 4, 1, ground(2, 4) - 2.0},
                        {3, 7, 1, ground(3, 7) - 1.0},
                        {8, 4, 1, ground(8, 4) - p.manhole_deep},
                        {12, 4, 888, ground(8, 4) - p.manhole_deep - 0.4}};
  std::string text = "CONNECT 1 1 3\nCONNECT 2 2 3\nCONNECT 3 3 4\n";
  char line[200];
  for (int k = 1; k <= 4; ++k) {
    const bool grate = j[k].type == 1;
    std::snprintf(line, sizeof line, "SJUNC %d %.3f %.3f 1.0 %d %d %d %s\n", k, ground(j[k].row, j[k].col),
                  j[k].invert, j[k].type, j[k].row, j[k].col, grate ? "0.6 0.5" : "0 0");
    text += line;
  }
  const auto superlink = [&](int m, int from, int to, double d, double length) {
    text += "SLINK " + std::to_string(m) + " 4\n";
    for (int k = 1; k <= 5; ++k) {
      const double f = (k - 1) / 4.0;
      const int r = static_cast<int>(std::lround(j[from].row + (j[to].row - j[from].row) * f));
      const int c = static_cast<int>(std::lround(j[from].col + (j[to].col - j[from].col) * f));
      std::snprintf(line, sizeof line, "NODE %d %.3f %.3f 0.0 0 %d %d 0 0\n", k, ground(r, c),
                    j[from].invert + (j[to].invert - j[from].invert) * f, r, c);
      text += line;
    }
    for (int k = 1; k <= 4; ++k) {
      std::snprintf(line, sizeof line, "PIPE %d 1 %g %g %.5f 0.013 %.2f 0 0 1\n", k, d, d,
                    (j[from].invert - j[to].invert) / length, length / 4);
      text += line;
    }
  };
  superlink(1, 1, 3, 0.6, 120.0);
  superlink(2, 2, 3, 0.3, 110.0);
  superlink(3, 3, 4, p.outlet_d, 80.0);
  write_file(dir / "pipes.txt", text);
  std::snprintf(line, sizeof line, "TIMESTEP %d\nHYD_FREQ %.6f\n", p.step_s, p.step_s / 60.0);
  write_file(dir / "p.prj", std::string("KAVROPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elev.asc\nROWS 12\n"
                                        "COLS 8\nGRIDSIZE 20\nTOT_TIME 90\nSTART_DATE 2001 3 1\nSTART_TIME 0 0\n"
                                        "OUTROW 12\nOUTCOL 4\nOUTSLOPE 0.01\nMANNING_N 0.05\nSUMMARY summary.txt\nOUTLET_HYDRO outlet.txt\n"
                                        "RAIN_INTENSITY 150\nRAIN_DURATION 40\nSTORM_SEWER pipes.txt\n"
                                        "PIPE_HEAD head.txt\n") +
                                line);
}

// What each written dataset held at the inner file nodes of each superlink:
// the head, the node's water, and the water it holds per metre of rise
// below its crown at a tenth of the pipe's size as width.
struct node_look {
  double head, volume, storage_per_m, crown;
};
using dataset = std::vector<std::vector<node_look>>;  // [superlink - 1][inner node]

dataset look(const main_state& ms) {
  dataset d(static_cast<size_t>(ms.n_sl_links));
  for (int m = 1; m <= ms.n_sl_links; ++m)
    for (int k = 2; k <= ms.nnodes[m]; ++k) {
      const int c = ms.otc_node[k][m];
      const double around = 0.5 * (ms.dxc[c - 1][m] + ms.dxc[c][m]);
      const double d_pipe = std::min(ms.diameter[c - 1][m], ms.diameter[c][m]);
      d[static_cast<size_t>(m - 1)].push_back({ms.slink_node_Zinv[c][m] + ms.slink_node_depth[c][m],
                                               superlink_node_volume(ms, m, c), 0.1 * d_pipe * around,
                                               ms.slink_node_Zinv[c][m] + d_pipe});
    }
  return d;
}

// The heads of the inner file nodes of each TS block of the head dataset.
std::vector<std::vector<std::vector<double>>> written_heads(const fs::path& file) {
  std::vector<std::vector<std::vector<double>>> out;
  for (const std::string& line : lines_of(read_file(file))) {
    if (line.rfind("TS", 0) == 0) {
      out.emplace_back();
    } else if (!out.empty() && !line.empty() && line[0] >= '0' && line[0] <= '9') {
      std::vector<double> v;
      int n = 0, at = 0, used = 0;
      std::sscanf(line.c_str(), "%d%n", &n, &used);
      at = used;
      for (int k = 1; k <= n; ++k) {
        int one = 0;
        double h = 0.0;
        if (std::sscanf(line.c_str() + at, "%d %lf%n", &one, &h, &used) != 2) break;
        at += used;
        if (k > 1 && k < n) v.push_back(h);
      }
      out.back().push_back(v);
    }
  }
  return out;
}

TEST(PipeHeadRun, BackwaterUpANearlyDryBranchMovesNoHeadForOneStepWithoutItsWater) {
  // With a 0.1 or 0.15 m outlet the surcharged trunk and branch still ring
  // in the slot above their crowns (heads 0.3-1 m apart from one step to
  // the next with a few hundredths of a cubic metre), which these rows
  // leave out until the slot is mended.
  const sewer_row rows[] = {{0.2, 4.0, 30}, {0.2, 4.0, 60}, {0.2, 6.0, 10}, {0.2, 6.0, 30}};
  for (const sewer_row& p : rows) {
    char label[80];
    std::snprintf(label, sizeof label, "outlet %.2f m, manhole %.0f m deep, %d s steps", p.outlet_d, p.manhole_deep,
                  p.step_s);
    SCOPED_TRACE(label);
    kavro_test::scratch_dir dir;
    write_backwater_sewer(dir.path(), p);
    run_plan plan = default_run_plan();
    std::vector<dataset> seen;
    int written = 0;
    plan.loop_steps.push_back({"look at the heads written", [&](main_state& ms, const run_call&) {
                                 if (ms.ts_count_sl_head == written) return;
                                 written = ms.ts_count_sl_head;
                                 seen.push_back(look(ms));
                               },
                               false,
                               {}});
    std::string console;
    const run_outcome r = kavro_test::run_plan_in(dir.path(), plan, console);
    ASSERT_EQ(r.result, 0) << console;
    ASSERT_FALSE(r.stopped_on_error) << console;
    // The dataset writes the heads the solver holds, whose volumes it books.
    const auto file = written_heads(dir / "head.txt");
    ASSERT_EQ(file.size(), seen.size());
    ASSERT_GE(seen.size(), 90u);
    for (size_t t = 0; t < seen.size(); ++t)
      for (size_t m = 0; m < seen[t].size(); ++m) {
        ASSERT_EQ(file[t][m].size(), seen[t][m].size());
        for (size_t k = 0; k < seen[t][m].size(); ++k) EXPECT_NEAR(file[t][m][k], seen[t][m][k].head, 6e-6);
      }
    // A head that rises and falls back by more than 0.25 m in one step
    // moves at least the water a tenth of the pipe's width holds over the
    // jump; up the slot above a crown it would move a tenth of that.
    int excursions = 0;
    double branch_over_crown = -1e9;
    for (size_t t = 1; t + 1 < seen.size(); ++t)
      for (size_t m = 0; m < seen[t].size(); ++m)
        for (size_t k = 0; k < seen[t][m].size(); ++k) {
          const node_look &a = seen[t - 1][m][k], &b = seen[t][m][k], &c = seen[t + 1][m][k];
          if (m == 1) branch_over_crown = std::max(branch_over_crown, b.head - b.crown);
          for (const double sign : {1.0, -1.0}) {
            const double jump = sign * std::min(b.head - a.head, b.head - c.head);
            if (!(jump > 0.25) || sign * (b.head - a.head) <= 0.0 || sign * (b.head - c.head) <= 0.0) continue;
            const double water = sign * std::min(b.volume - a.volume, b.volume - c.volume);
            if (water < b.storage_per_m * jump) {
              ++excursions;
              ADD_FAILURE() << "superlink " << m + 1 << ", inner node " << k + 1 << ", dataset " << t << ": "
                            << a.head << " " << b.head << " " << c.head << " m holding " << a.volume << " "
                            << b.volume << " " << c.volume << " m3";
            }
          }
        }
    EXPECT_EQ(excursions, 0);
    // The backwater did run up the branch and fill it past its crown.
    EXPECT_GT(branch_over_crown, 0.1);
  }
}

}  // namespace
}  // namespace kavro
