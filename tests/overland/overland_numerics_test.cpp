// The overland solvers on small grids built in memory, where a hand
// calculation says what a step must do: the explicit scheme's split check
// on the cell that gives the water, its last sub-step ending at the step's
// end, no face carrying more than levels the two surfaces it joins, and
// the ADE's sub-step control finding the cell that changes fastest.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "framework/main_state.h"
#include "overland/overland_flow.h"
#include "overland/overland_grid_view.h"
#include "plane_support.h"

namespace kavro {
namespace {

using kavro_test::make_plane;
using kavro_test::surface_volume;

// A row of cells of 10 m with Manning n 0.01 and a closed outlet (outlet
// slope 0): water only moves between the cells.
struct split_case {
  const char* name;
  std::vector<double> ground;  // west to east (m)
  std::vector<double> depth;   // (m)
  long donor;                  // the cell whose outflow the check limits
  double dt;                   // step (s)
};

void PrintTo(const split_case& c, std::ostream* os) { *os << c.name; }

class ExplicitSplitCheck : public ::testing::TestWithParam<split_case> {};

// The donor cannot give more than it holds: its faces together would take
// it below the tolerance, so the step is cut to a third and the water stays
// on the cells without any clipping.
TEST_P(ExplicitSplitCheck, CutsTheStepWhenTheDonorWouldRunDry) {
  const split_case& c = GetParam();
  const int cols = static_cast<int>(c.ground.size());
  auto ms = make_plane(
      1, cols, 10.0, [&](int, int col) { return c.ground[col - 1]; }, 0.01, 1, cols, 0.0);
  for (int k = 1; k <= cols; ++k) ms->ov_depth[k] = c.depth[k - 1];
  const double before = surface_volume(*ms);
  testing::internal::CaptureStdout();
  ov_route_explicit(*ms, c.dt);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("need to split"), std::string::npos) << console;
  EXPECT_NE(console.find("Changing overland time step to"), std::string::npos) << console;
  EXPECT_EQ(ms->explicit_reduced_calls, 4);
  EXPECT_NEAR(ms->explicit_reduced_step, c.dt / 3.0, 1e-12);
  for (int k = 1; k <= cols; ++k) EXPECT_GE(ms->ov_depth[k], 0.0) << "cell " << k;
  EXPECT_LT(ms->ov_depth[c.donor], c.depth[c.donor - 1]) << "the donor gave water";
  EXPECT_EQ(ms->ov_cleanup_error_total, 0.0);
  EXPECT_NEAR(surface_volume(*ms), before, 1e-12 * before);
}

// One face, flow toward the shallow western cell i from the deep eastern
// cell j 0.5 m up: q = sqrt(0.052) / 0.01 x 0.02^(5/3) = 0.0335 m2/s moves
// 0.0335 m out of j's 0.02 m in 10 s (the face's celerity number 0.034 is
// below 0.06). A ridge cell draining to both sides through two faces, each
// taking 60 % of its water in 3.6 s: neither face alone empties it.
INSTANTIATE_TEST_SUITE_P(
    Donors, ExplicitSplitCheck,
    ::testing::Values(split_case{"deep_neighbour_feeds_shallow_cell", {100.0, 100.5}, {0.001, 0.02}, 2, 10.0},
                      split_case{
                          "ridge_drains_through_two_faces", {100.0, 100.5, 100.0}, {0.0, 0.02, 0.0}, 2, 3.6}),
    [](const auto& info) { return std::string(info.param.name); });

// A fine grid splits its step over and over: the split line is printed the
// first time, then under QUIET never again and without QUIET at most once a
// simulated minute; every split is counted with the shortest sub-step, for
// the summary.
TEST(ExplicitSplitCheck, SaysTheFirstSplitAndCountsTheRest) {
  struct row {
    bool quiet;
    std::vector<double> minutes;  // elapsed minute of each call
    int lines;                    // "need to split" lines expected
  };
  for (const row& r : {row{true, {0.0, 0.1, 0.2, 5.0, 9.0}, 1}, row{false, {0.0, 0.5, 0.9, 1.0, 1.5, 2.0}, 3}}) {
    SCOPED_TRACE(r.quiet ? "QUIET" : "not quiet");
    auto ms = make_plane(
        1, 3, 10.0, [](int, int col) { return col == 2 ? 100.5 : 100.0; }, 0.01, 1, 3, 0.0);
    ms->quiet_on = r.quiet ? 1 : 0;
    int lines = 0;
    for (double minute : r.minutes) {
      ms->ov_depth[1] = ms->ov_depth[3] = 0.0;
      ms->ov_depth[2] = 0.02;
      ms->explicit_reduced_calls = 0;  // every call starts on the full step and splits it
      ms->elapsed_min = minute;
      testing::internal::CaptureStdout();
      ov_route_explicit(*ms, 3.6);
      const std::string console = testing::internal::GetCapturedStdout();
      for (size_t at = console.find("need to split"); at != std::string::npos;
           at = console.find("need to split", at + 1))
        ++lines;
    }
    EXPECT_EQ(lines, r.lines);
    EXPECT_EQ(ms->explicit_split_count, static_cast<long>(r.minutes.size())) << "one split in every call";
    EXPECT_NEAR(ms->explicit_shortest_substep, 1.2, 1e-12) << "3.6 s cut to a third";
  }
}

// The same ridge on a step short enough for its two faces together: no cut.
TEST(ExplicitSplitCheck, LeavesAStepThatTheDonorCanFeed) {
  auto ms = make_plane(
      1, 3, 10.0, [](int, int col) { return col == 2 ? 100.5 : 100.0; }, 0.01, 1, 3, 0.0);
  ms->ov_depth[2] = 0.02;
  testing::internal::CaptureStdout();
  ov_route_explicit(*ms, 2.5);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(console, "");
  EXPECT_EQ(ms->explicit_reduced_calls, 0);
  EXPECT_GT(ms->ov_depth[1], 0.0);
  EXPECT_NEAR(ms->ov_depth[1], ms->ov_depth[3], 1e-15);
  EXPECT_NEAR(surface_volume(*ms), 2.0, 1e-12);
}

// A reduced sub-step of 3 s carried from an earlier call into a 10 s step:
// sub-steps of 3, 3, 3 and 1 s move water for exactly 10 s. A 1 m pond
// beside a dry cell on level ground with n 20 sends about q0 = sqrt(0.1) /
// 20 = 0.0158 m2/s through their face, falling by some 4 % over the step as
// the pond drops and the dry cell fills: 12 s of flow would move some 16 %
// more, 9 s some 12 % less.
TEST(ExplicitSubSteps, TheLastSubStepEndsAtTheStep) {
  auto ms = make_plane(
      1, 2, 10.0, [](int, int) { return 100.0; }, 20.0, 1, 2, 0.0);
  ms->ov_depth[1] = 1.0;
  ms->explicit_reduced_step = 3.0;
  ms->explicit_reduced_calls = 1;
  ov_route_explicit(*ms, 10.0);
  const double q0 = std::sqrt(0.1) / 20.0;
  const double moved = ms->ov_depth[2] * 10.0 * 10.0;
  EXPECT_LT(moved, q0 * 10.0 * 10.0);
  EXPECT_GT(moved, 0.95 * q0 * 10.0 * 10.0);
  EXPECT_NEAR(ms->ov_depth[1] + ms->ov_depth[2], 1.0, 1e-15);
  EXPECT_EQ(ms->explicit_reduced_calls, 0);
}

// One pass on a row of flat 10 m cells (n 0.03, a closed outlet): the
// Manning flow between surfaces 0.1 m apart would move some 270 m3 in 60 s,
// fifty times what levels them. The explicit's face carries at most a
// quarter of the difference times the smaller open area (both sweeps read
// the same depths). The ADE and ADE-PC solve a face beyond its cap with its
// cells' surfaces at the pass's end (solve_beyond_runs; ADE-PC's predictor
// held alone would carry half, and its average with a level corrector a
// quarter, whatever the step): the two surfaces, of open areas A1
// and A2, end D / (1 + K ts (1/A1 + 1/A2)) apart, D their difference and
// K = q0 / D, q0 the face's Manning flow (solved_pair), so they come near
// level without crossing; on a cell half built over its water stands on
// 50 m2. A held-depth cell does not move, so the free cell's area sets the
// ADE's limit.
struct level_case {
  const char* name;
  int overtype;                  // 1 explicit, 2 ADE, 3 ADE-PC
  std::vector<double> depth;     // west to east (m)
  long held;                     // a fixed-depth boundary cell, 0 for none
  double blocked;                // blocked share of cell 1
  std::vector<double> expected;  // after the pass (m); empty: between the start's extremes
};

void PrintTo(const level_case& c, std::ostream* os) { *os << c.name; }

// The depths after one ADE or ADE-PC pass of 60 s of two such cells on level ground,
// d1 > d2 (m), the first with open share `open1`: the Manning flow from the
// first at its depth, n 0.03, over the slope of the difference across 10 m,
// and the difference solved at the pass's end, the water kept.
std::vector<double> solved_pair(double d1, double d2, double open1) {
  const double D = d1 - d2, q0 = std::pow(d1, 5.0 / 3.0) * std::sqrt(D / 10.0) / 0.03 * 10.0;
  const double a1 = 100.0 * open1, a2 = 100.0, ts = 60.0;
  const double end = D / (1.0 + q0 / D * ts * (1.0 / a1 + 1.0 / a2));
  const double moved = (D - end) / (1.0 / a1 + 1.0 / a2);  // m3
  return {d1 - moved / a1, d2 + moved / a2};
}

class LevelLimit : public ::testing::TestWithParam<level_case> {};

TEST_P(LevelLimit, NoFaceCarriesMoreThanLevelsItsTwoSurfaces) {
  const level_case& c = GetParam();
  const int cols = static_cast<int>(c.depth.size());
  auto ms = make_plane(
      1, cols, 10.0, [](int, int) { return 100.0; }, 0.03, 1, cols, 0.0);
  ms->overtype = c.overtype;
  for (int k = 1; k <= cols; ++k) ms->ov_depth[k] = c.depth[k - 1];
  if (c.held > 0) {
    ms->ov_boundary_on = 1;
    ms->boundary_type.allocate(cols);
    ms->boundary_type[c.held] = 2;
  }
  if (c.blocked > 0.0) {
    ms->ovr_flow_block_on = 1;
    ms->ovr_flow_block.allocate(cols);
    ms->ovr_flow_block_frac.allocate(cols, 4);
    ms->ovr_flow_block[1] = c.blocked;
  }
  // Water on the open share of each cell (m3).
  auto volume = [&] {
    double v = 0.0;
    for (int k = 1; k <= cols; ++k) v += ms->ov_depth[k] * 100.0 * (k == 1 ? 1.0 - c.blocked : 1.0);
    return v;
  };
  const double before = volume();
  if (c.overtype == 1)
    ov_route_explicit(*ms, 60.0);
  else
    ASSERT_EQ(ov_route_ade(*ms, 60.0), 0.0);
  if (c.expected.empty()) {
    const auto [lo, hi] = std::minmax_element(c.depth.begin(), c.depth.end());
    for (int k = 1; k <= cols; ++k) {
      EXPECT_GE(ms->ov_depth[k], *lo - 1e-12) << "cell " << k;
      EXPECT_LE(ms->ov_depth[k], *hi + 1e-12) << "cell " << k;
    }
  } else {
    // (the surfaces stand near 100 m, where a double keeps some 1e-14 m)
    for (int k = 1; k <= cols; ++k) EXPECT_NEAR(ms->ov_depth[k], c.expected[k - 1], 1e-11) << "cell " << k;
  }
  if (c.held == 0) {
    EXPECT_NEAR(volume(), before, 1e-12 * before);
  }
  EXPECT_EQ(ms->ov_cleanup_error_total, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, LevelLimit,
    ::testing::Values(level_case{"ade_two_cells_near_level", 2, {0.30, 0.20}, 0, 0.0, solved_pair(0.30, 0.20, 1.0)},
                      level_case{"explicit_two_cells_quarter", 1, {0.30, 0.20}, 0, 0.0, {0.275, 0.225}},
                      level_case{"ade_pc_two_cells", 3, {0.30, 0.20}, 0, 0.0, solved_pair(0.30, 0.20, 1.0)},
                      level_case{"ade_beside_a_held_depth", 2, {0.30, 0.20}, 1, 0.0, {0.30, 0.25}},
                      level_case{"ade_half_built_over_donor", 2, {0.30, 0.20}, 0, 0.5, solved_pair(0.30, 0.20, 0.5)},
                      level_case{"ade_ridge_of_three", 2, {0.20, 0.30, 0.20}, 0, 0.0, {}},
                      level_case{"explicit_ridge_of_three", 1, {0.20, 0.30, 0.20}, 0, 0.0, {}},
                      level_case{"ade_pc_ridge_of_three", 3, {0.20, 0.30, 0.20}, 0, 0.0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The faces of one direction along a row of 5 m cells (25 m2) over a pass
// of 1 s, each face toward the next cell, the last cell draining `drain`
// m3/s out of the grid: held to their level caps widened by the flow through
// their two cells (hold_through_flows), then widened again round by round
// (widen_through_flows). No round makes a flow smaller than the last nor
// larger than its raw flow, and the surfaces, moved by the held flows and
// the drain, stay in their order. Where the raw flows run far beyond the
// level caps (water running through a near-level pond) the rounds let the
// run carry more; where every face is within its cap nothing changes.
struct widening_case {
  const char* name;
  std::vector<double> surface;  // west to east (m)
  std::vector<double> raw;      // face flows toward the east neighbour (m3/s), one per cell but the last
  double drain;                 // out of the last cell (m3/s)
  bool grows;                   // the rounds carry more than the first widening on an inner face
};

void PrintTo(const widening_case& c, std::ostream* os) { *os << c.name; }

class ThroughWidening : public ::testing::TestWithParam<widening_case> {};

TEST_P(ThroughWidening, CarriesMoreRoundByRoundAndTheSurfacesDoNotCross) {
  const widening_case& c = GetParam();
  const long n = static_cast<long>(c.surface.size());
  const double area = 25.0, ts = 1.0;
  std::vector<double> raw(n + 1, 0.0), cap(n + 1, 0.0);
  std::vector<int> nbr(n + 1, 0), up(n + 1, 0);
  for (long i = 1; i <= n; ++i) {
    up[i] = static_cast<int>(i - 1);
    if (i == n) continue;
    nbr[i] = static_cast<int>(i + 1);
    raw[i] = c.raw[i - 1];
    cap[i] = level_cap(c.surface[i - 1] - c.surface[i], area, 0.5 / ts);
  }
  std::vector<double> first, last;
  for (int rounds = 0; rounds <= 4; ++rounds) {
    std::vector<double> q(n + 1, 0.0), limits(n + 1, 0.0);
    hold_through_flows(n, raw.data(), cap.data(), nbr.data(), up.data(), q.data(), n, c.drain, limits.data());
    widen_through_flows(n, raw.data(), cap.data(), nbr.data(), up.data(), q.data(), limits.data(), n, c.drain,
                        rounds);
    std::vector<double> h(c.surface);
    for (long i = 1; i <= n; ++i) {
      EXPECT_LE(std::fabs(q[i]), std::fabs(raw[i]) + 1e-15) << "face " << i << ", " << rounds << " rounds";
      EXPECT_GE(q[i] * raw[i], 0.0) << "face " << i << ", " << rounds << " rounds";
      if (rounds > 0) {
        EXPECT_GE(std::fabs(q[i]), std::fabs(last[i]) - 1e-15) << "face " << i << ", " << rounds << " rounds";
      }
      h[i - 1] += (q[up[i]] - q[i]) * ts / area;
    }
    h[n - 1] -= c.drain * ts / area;
    for (long i = 1; i < n; ++i) {
      if (q[i] > 0.0 && q[i] < raw[i]) {
        EXPECT_GE(h[i - 1], h[i] - 1e-12) << "face " << i << ", " << rounds << " rounds";
      }
    }
    if (rounds == 0) first = q;
    last = q;
  }
  bool grew = false;
  for (long i = 2; i < n - 1; ++i) grew = grew || std::fabs(last[i]) > std::fabs(first[i]) * (1.0 + 1e-9);
  EXPECT_EQ(grew, c.grows);
  if (!c.grows) {
    for (long i = 1; i <= n; ++i) EXPECT_EQ(last[i], first[i]) << "face " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ThroughWidening,
    ::testing::Values(
        // Surfaces 1 cm apart (caps 0.125 m3/s), Manning 5 m3/s on each face.
        widening_case{"pond_into_a_draining_outlet", {1.00, 0.99, 0.98, 0.97, 0.96, 0.95}, {5, 5, 5, 5, 5}, 2.0, true},
        widening_case{"pond_closed_at_its_end", {1.00, 0.99, 0.98, 0.97, 0.96, 0.95}, {5, 5, 5, 5, 5}, 0.0, true},
        // A strip falling 0.1 m a cell (caps 1.25 m3/s) carrying 1 m3/s.
        widening_case{"strip_within_its_caps", {1.4, 1.3, 1.2, 1.1, 1.0}, {1, 1, 1, 1}, 1.0, false},
        // A level pool beside a ridge: nothing runs through.
        widening_case{"ridge_between_two_pools", {0.5, 0.5, 0.6, 0.5, 0.5}, {0, -0.5, 0.5, 0}, 0.0, false}),
    [](const auto& info) { return std::string(info.param.name); });


// The ADE's first sub-step of a call comes from the face flows the last
// call left: each watched cell (deeper than 1 mm) would change through one
// direction's faces by dt / dx2 times the difference of its two faces'
// flows; against a quarter of its depth that is its ratio, and the largest
// ratio above 1 divides the step. The cell of the largest ratio (the first
// of equal ones) is the one the routing names when the step gets too small.
// A flat 100 x 100 grid of 10 m cells, 5 mm deep, at 5 s: a flow of 0.05
// m3/s through one face gives its two cells a ratio of 2. The 10,000 cells
// span three chunks of the parallel sweep.
struct face_flow {
  long cell;    // the face from this cell to its east (x) or south (y) neighbour
  bool x;       // the direction
  double flow;  // (m3/s)
};

struct worst_cell_case {
  const char* name;
  std::vector<face_flow> flows;
  std::vector<std::pair<long, double>> depths;  // cells not 5 mm deep (m)
  long worst;                                   // the cell named, 0 for none
  double substep;                               // the first sub-step (s)
};

void PrintTo(const worst_cell_case& c, std::ostream* os) { *os << c.name; }

class SubStepControl : public ::testing::TestWithParam<worst_cell_case> {};

TEST_P(SubStepControl, NamesTheFirstCellOfTheLargestRatioOnAnyGridAndThreadCount) {
  const worst_cell_case& c = GetParam();
  const int saved = omp_get_max_threads();
  for (const bool general : {false, true}) {
    for (const int threads : {1, 4}) {
      omp_set_num_threads(threads);
      auto ms = make_plane(
          100, 100, 10.0, [](int, int) { return 100.0; }, 0.05, 100, 100, 0.0);
      ms->overtype = 2;
      if (general) {  // a boundary table with no boundary cell: the general kernels
        ms->ov_boundary_on = 1;
        ms->boundary_type.allocate(ms->n_cells);
      }
      for (long i = 1; i <= ms->n_cells; ++i) ms->ov_depth[i] = 0.005;
      for (const auto& [cell, depth] : c.depths) ms->ov_depth[cell] = depth;
      prepare_overland_arrays(*ms);
      for (const face_flow& f : c.flows) (f.x ? ms->ov_qx : ms->ov_qy)[f.cell] = f.flow;
      ms->ov_route_count = 2;  // a call after the first: the flows are the last call's
      ms->ade_prev_substep = 5.0;
      ASSERT_EQ(ov_route_ade(*ms, 5.0), 0.0);
      const std::string where = std::string(general ? "general" : "plain") + " grid, " + std::to_string(threads) +
                                " threads";
      EXPECT_EQ(ms->ade_worst_cell, c.worst) << where;
      // On level water nothing moves, and the call keeps its first sub-step.
      EXPECT_NEAR(ms->ade_prev_substep, c.substep, 1e-9) << where;
    }
  }
  omp_set_num_threads(saved);
}

INSTANTIATE_TEST_SUITE_P(
    Worst, SubStepControl,
    ::testing::Values(
        worst_cell_case{"x_face_gives_its_two_cells_equal_ratios", {{9050, true, 0.05}}, {}, 9050, 2.5},
        worst_cell_case{"y_face_deeper_giver", {{5000, false, 0.05}}, {{5000, 0.01}}, 5100, 2.5},
        worst_cell_case{"equal_ratios_in_two_chunks", {{9520, true, 0.05}, {3020, true, 0.05}}, {}, 3020, 2.5},
        worst_cell_case{"larger_ratio_in_a_later_chunk", {{3020, true, 0.05}, {9520, true, 0.06}}, {}, 9520, 5.0 / 2.4},
        worst_cell_case{"y_beats_x", {{3020, true, 0.05}, {7000, false, 0.08}}, {}, 7000, 5.0 / 3.2},
        // A film of 0.8 mm is not watched, however fast it would change.
        worst_cell_case{"film_below_a_millimetre",
                        {{4550, true, 0.5}, {130, true, 0.03}},
                        {{4550, 0.0008}, {4551, 0.0008}},
                        130,
                        5.0 / 1.2},
        worst_cell_case{"nothing_moves", {}, {}, 0, 5.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The ADE books the water each face passed over a routing span; the
// constituent transport reads those volumes in place of the flows where
// lakes are on. A span in which no cell is wet and no face flows makes no
// routing call, and so no face passes any water: its volumes are 0 (before,
// they kept the last call's, which on a drawn plane with an overland lake
// carried 0.217 g of a dissolved constituent between two dry cells ten hours
// after that call). A sloping plane of 3 x 3 cells, 10 mm on the middle one:
// the first span moves water across both kinds of face; the plane is then
// dried and the next span's volumes are all 0.
TEST(AdeSpanVolumes, ASpanWithoutARoutingCallPassesNoWater) {
  auto ms = make_plane(
      3, 3, 10.0, [](int r, int c) { return 100.0 - 0.1 * (r + c); }, 0.05, 3, 3, 0.01);
  ms->overtype = 2;
  ms->ov_depth[5] = 0.01;
  kavro_test::route_interval(*ms, 5.0);
  double moved_x = 0.0, moved_y = 0.0;
  for (long i = 1; i <= ms->n_cells; ++i) moved_x += std::fabs(ms->ov_vol_x[i]), moved_y += std::fabs(ms->ov_vol_y[i]);
  ASSERT_GT(moved_x, 0.0);
  ASSERT_GT(moved_y, 0.0);
  for (long i = 1; i <= ms->n_cells; ++i) ms->ov_depth[i] = ms->ov_qx[i] = ms->ov_qy[i] = 0.0;
  const long calls = ms->n_ov_routings;
  kavro_test::route_interval(*ms, 5.0);
  EXPECT_EQ(ms->n_ov_routings, calls);  // no call was made
  for (long i = 1; i <= ms->n_cells; ++i) {
    EXPECT_EQ(ms->ov_vol_x[i], 0.0) << "cell " << i;
    EXPECT_EQ(ms->ov_vol_y[i], 0.0) << "cell " << i;
  }
}

}  // namespace
}  // namespace kavro
