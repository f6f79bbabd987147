// Section properties of trapezoid and breakpoint nodes against known
// geometry, the breakpoint tables built from profiles, and the bed update.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "channel/breakpoint_tables.h"
#include "channel/cross_sections.h"
#include "framework/alloc.h"
#include "framework/error_record.h"
#include "framework/main_state.h"

namespace kavro {
namespace {

// One link of `nodes` computational nodes and `tables` breakpoint tables of
// `rows` height steps.
std::unique_ptr<main_state> one_link(int ltype, int nodes, int tables = 0, int rows = 0, int pairs = 0) {
  // Arrays are used from index 1, with index 0 left idle. The tests read xarea[10][2] after
  // allocate(10, 2), so the sizes passed here have to cover the highest index used and not just
  // the number of entries.
  auto ms = std::make_unique<main_state>();
  ms->LINKS = 1;
  ms->MAXNODES = nodes + 1;
  ms->max_nodes_per_link = nodes + 2;
  ms->link_dim = 2;
  for (ivec* v : {&ms->ltype, &ms->ldex, &ms->nx, &ms->nx1, &ms->bplink}) v->allocate(2);
  ms->ltype[1] = ltype;
  ms->ldex[1] = 1;
  ms->nx[1] = nodes;
  ms->nx1[1] = nodes + 1;
  ms->link_inv_n.allocate(2);
  // The same roughness, 0.035, is passed to interp_bp_xsecs and divided by in conveyance(), so
  // conveyances from trapezoid nodes, tables and the closed form can be compared directly.
  ms->link_inv_n[1] = 1.0 / 0.035;
  ms->chan_dx.allocate(2);
  ms->chan_dx[1] = 10.0;
  for (dmat* m : {&ms->bottom, &ms->sslope, &ms->bel, &ms->yp, &ms->area, &ms->conv, &ms->dconv, &ms->topw,
                  &ms->chan_depth, &ms->new_bel, &ms->max_eros})
    m->allocate(ms->max_nodes_per_link, 2);
  ms->table_num.allocate(ms->max_nodes_per_link, 2);
  if (tables > 0) {
    for (dmat* m : {&ms->xarea, &ms->xtw, &ms->xk, &ms->xp}) m->allocate(rows, tables);
    ms->numhts.allocate(tables);
    ms->numpairs.allocate(tables);
    ms->ht_spc.allocate(tables);
    ms->n_xsec_tables = tables;
    ms->max_npairs = pairs;
    ms->max_num_interp = rows;
    size_xsec_scratch(*ms);
  }
  // error_rec is shared by all the tests, so each new link clears it; otherwise a code left by an
  // earlier refusal would satisfy or break a later check.
  error_rec = error_record{};
  return ms;
}

// Each profile is a flat list of x, y pairs: {0, 1, 1, 0, 3, 0, 4, 1} is the four points (0,1),
// (1,0), (3,0), (4,1). nodes and profiles run in parallel, one profile for each node.
bp_link_sections sections(const std::vector<int>& nodes, const std::vector<std::vector<double>>& profiles,
                          int num_interp) {
  bp_link_sections s;
  s.n_sections = static_cast<int>(nodes.size());
  // A filler entry at index 0 of each list makes the first section number 1, matching the 1-based
  // points inside it.
  s.node.push_back(0), s.npairs.push_back(0), s.num_interp.push_back(0), s.x.emplace_back(), s.y.emplace_back();
  for (size_t j = 0; j < nodes.size(); ++j) {
    const std::vector<double>& p = profiles[j];
    const int np = static_cast<int>(p.size() / 2);
    s.node.push_back(nodes[j]);
    s.npairs.push_back(np);
    s.num_interp.push_back(num_interp);
    s.x.emplace_back(np + 1, 0.0), s.y.emplace_back(np + 1, 0.0);
    for (int i = 1; i <= np; ++i) s.x.back()[i] = p[2 * (i - 1)], s.y.back()[i] = p[2 * (i - 1) + 1];
  }
  // first and last are set only when there are two sections or more to interpolate between; a
  // single section leaves them at their defaults.
  if (nodes.size() > 1) s.first = nodes.front(), s.last = nodes.back();
  return s;
}

// Manning's conveyance in metric units, A (A/P)^(2/3) / n with n = 0.035, computed apart from the
// code under test.
double conveyance(double a, double p) { return a * std::pow(a / p, 2.0 / 3.0) / 0.035; }

TEST(SectionProperties, TrapezoidRectangleAndTriangleAreKnownShapes) {
  struct shape {
    double b, s, y, area, top, conv;
  } shapes[] = {
      {2.0, 1.0, 1.0, 3.0, 4.0, 62.411352},
      {3.0, 0.0, 0.8, 2.4, 3.0, 44.440486},
      {0.0, 2.0, 0.5, 0.5, 2.0, 5.262902},
  };
  // With bottom b, side slope s and depth y, area is (b + s y) y and top width is b + 2 s y. The
  // first shape gives (2 + 1) * 1 = 3 and 2 + 2 = 4; the triangle gives 2 * 0.5 * 0.5 = 0.5 and 2.
  for (const shape& sh : shapes) {
    auto ms = one_link(4, 1);
    ms->bottom[1][1] = sh.b;
    ms->sslope[1][1] = sh.s;
    ms->bel[1][1] = 100.0;
    ms->yp[1][1] = 100.0 + sh.y;
    // Mode 2 goes from water level to area, taking the depth as yp less bel; mode 1 further down
    // goes from area back to depth and level.
    ex_section(*ms, 2, ms->area);
    EXPECT_NEAR(ms->area[1][1], sh.area, 1e-12) << sh.b << " " << sh.s;
    EXPECT_NEAR(ms->topw[1][1], sh.top, 1e-12);
    EXPECT_NEAR(ms->conv[1][1], sh.conv, 1e-6);
    // Copied now because the calls at the shifted depths below overwrite dconv.
    const double dk = ms->dconv[1][1];
    if (sh.b == 2.0) {
      EXPECT_NEAR(dk, 114.318745, 1e-6);
    }
    // The derivative is the slope of the conveyance with depth.
    const double h = 1e-6;
    // A central difference: the conveyance a millionth above and below the depth, over twice that
    // step. The first result must be kept in `up` before the second call replaces conv.
    ms->yp[1][1] = 100.0 + sh.y + h;
    ex_section(*ms, 2, ms->area);
    const double up = ms->conv[1][1];
    ms->yp[1][1] = 100.0 + sh.y - h;
    ex_section(*ms, 2, ms->area);
    EXPECT_NEAR(dk, (up - ms->conv[1][1]) / (2 * h), 1e-6 * std::max(1.0, dk));
    // Area back to depth, the rectangle (side slope 0) included.
    ms->area[1][1] = sh.area;
    // Cleared so that the level checked below can only come from the mode 1 call and not from the
    // earlier mode 2 one.
    ms->yp[1][1] = 0.0;
    ex_section(*ms, 1, ms->area);
    EXPECT_NEAR(ms->chan_depth[1][1], sh.y, 1e-12);
    EXPECT_NEAR(ms->yp[1][1], 100.0 + sh.y, 1e-12);
    EXPECT_NEAR(ms->conv[1][1], sh.conv, 1e-6);
  }
  // Ties the literal used for the first shape to the formula: area 3 over a perimeter of 2 + 2
  // sqrt(2).
  EXPECT_NEAR(62.411352, conveyance(3.0, 2.0 + 2.0 * std::sqrt(2.0)), 1e-6);
}

TEST(SectionProperties, NegativeAreasAndMissingTablesStopTheRun) {
  auto ms = one_link(4, 2);
  ms->bottom[1][1] = ms->bottom[2][1] = 2.0;
  // A slightly negative area is taken as zero and the run goes on, while -0.0002 below stops it.
  // The two values bracket the tolerance. Node 2 keeps a valid area, so only node 1 can cause the
  // stop.
  ms->area[1][1] = -0.00005;
  ms->area[2][1] = 1.0;
  ex_section(*ms, 1, ms->area);
  EXPECT_EQ(error_rec.code, 0);
  EXPECT_EQ(ms->area[1][1], 0.0);
  ms->area[1][1] = -0.0002;
  testing::internal::CaptureStdout();
  ex_section(*ms, 1, ms->area);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("program stopped for negative area, node 1, link 1"),
            std::string::npos);
  EXPECT_EQ(error_rec.code, 4000);

  // Mode 1 on a breakpoint node without a table is refused as mode 2 is.
  for (int mode : {1, 2}) {
    // Table storage exists but interp_bp_xsecs is not called, so the node has no table number. A
    // fresh link for each mode also clears error_rec, so the 4000 seen for mode 2 is its own.
    auto bp = one_link(8, 1, 1, 2, 4);
    bp->area[1][1] = 1.0;
    bp->yp[1][1] = 1.0;
    // This refusal is written to stderr, whereas the negative area message above goes to stdout.
    testing::internal::CaptureStderr();
    ex_section(*bp, mode, bp->area);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("No table specified for node"), std::string::npos);
    EXPECT_EQ(error_rec.code, 4000) << mode;
  }
}

TEST(BreakpointTables, TracedTrapezoidAndRectangleGiveTheirClosedForms) {
  auto ms = one_link(8, 1, 2, 10, 4);
  // Bottom width 2, sides 1:1, height 1, in 10 steps of 0.1. Row k holds the section at depth
  // k/10; row 5, for example, has area 2.5 * 0.5 = 1.25 and top width 3.
  interp_bp_xsecs(*ms, 1, sections({1}, {{0, 1, 1, 0, 3, 0, 4, 1}}, 10), 0.035);
  ASSERT_EQ(error_rec.code, 0);
  EXPECT_EQ(ms->table_num[1][1], 1);
  for (int k = 1; k <= 10; ++k) {
    const double y = k / 10.0;
    EXPECT_NEAR(ms->xarea[k][1], (2 + y) * y, 1e-12) << k;
    EXPECT_NEAR(ms->xtw[k][1], 2 + 2 * y, 1e-12) << k;
    EXPECT_NEAR(ms->xp[k][1], 2 + 2 * std::sqrt(2.0) * y, 1e-12) << k;
  }
  // The top row is at depth 1, the same trapezoid as the first shape of the section test, so the
  // table and the direct formula must agree on its conveyance.
  EXPECT_NEAR(ms->xk[10][1], 62.411352, 1e-6);
  EXPECT_NEAR(ms->xarea[10][1] / ms->xp[10][1], 0.621320, 1e-6);

  // With one table counted as used and the node's number cleared, the next build goes into table 2
  // and leaves table 1 alone.
  ms->n_xsec_tables_used = 1;
  ms->table_num[1][1] = 0;
  interp_bp_xsecs(*ms, 1, sections({1}, {{0, 1, 0, 0, 3, 0, 3, 1}}, 10), 0.035);
  EXPECT_EQ(ms->table_num[1][1], 2);
  for (int k = 1; k <= 10; ++k) {
    EXPECT_NEAR(ms->xarea[k][2], 0.3 * k, 1e-12) << k;
    EXPECT_NEAR(ms->xtw[k][2], 3.0, 1e-12) << k;
    EXPECT_NEAR(ms->xp[k][2], 3 + 0.2 * k, 1e-12) << k;
  }
  // Row 8 is depth 0.8 in a width of 3, the rectangle of the section test.
  EXPECT_NEAR(ms->xk[8][2], 44.440486, 1e-6);
}

TEST(BreakpointTables, LookupsInTheTracedTable) {
  auto ms = one_link(8, 1, 1, 10, 4);
  interp_bp_xsecs(*ms, 1, sections({1}, {{0, 1, 1, 0, 3, 0, 4, 1}}, 10), 0.035);
  ms->n_xsec_tables = 1;
  ms->bel[1][1] = 100.0;
  // Depth 0.25 lies midway between rows 2 and 3, so area is the mean of 0.44 and 0.69, 0.565, not
  // the exact 0.5625. Depth 0.05 is half of the first row, where area follows the 5/3 power of
  // depth: 0.21 * 0.5^(5/3). A negative top or conv means that figure is not checked.
  struct probe {
    double y, area, top, conv, dconv;
  } probes[] = {{0.25, 0.565, 2.5, 5.770569, 37.802018}, {0.05, 0.21 * std::pow(0.5, 5.0 / 3.0), -1, -1, 12.837355}};
  for (const probe& p : probes) {
    ms->yp[1][1] = 100.0 + p.y;
    ex_section(*ms, 2, ms->area);
    EXPECT_NEAR(ms->area[1][1], p.area, 1e-6) << p.y;
    if (p.top > 0) {
      EXPECT_NEAR(ms->topw[1][1], p.top, 1e-9);
    }
    if (p.conv > 0) {
      EXPECT_NEAR(ms->conv[1][1], p.conv, 1e-6);
    }
    EXPECT_NEAR(ms->dconv[1][1], p.dconv, 1e-6) << p.y;
  }
  // Depth 1.5 is above the table's top at 1.0. Area carries on at the slope of the last step,
  // (3.00 - 2.61) / 0.1 = 3.9, giving 3 + 3.9 * 0.5 = 4.95, and the overrun is counted.
  ms->yp[1][1] = 101.5;
  ex_section(*ms, 2, ms->area);
  EXPECT_NEAR(ms->area[1][1], 4.95, 1e-12);
  EXPECT_EQ(ms->n_xsec_table_overruns, 1);

  // Over the table and beyond, depth to area and back returns the depth,
  // and nothing decreases with depth.
  double last_a = 0, last_t = 0, last_k = 0;
  // The sweep crosses the power-law range below row 1, each row boundary and the extension above
  // depth 1.0, which are the places where the two modes could disagree or a value could jump.
  for (double y = 0.001; y <= 1.3; y += 0.001) {
    ms->yp[1][1] = 100.0 + y;
    ex_section(*ms, 2, ms->area);
    const double a = ms->area[1][1], t = ms->topw[1][1], k = ms->conv[1][1];
    EXPECT_GE(a, last_a);
    EXPECT_GE(t, last_t - 1e-12);
    EXPECT_GE(k, last_k);
    last_a = a, last_t = t, last_k = k;
    ms->yp[1][1] = 0;
    ex_section(*ms, 1, ms->area);
    ASSERT_NEAR(ms->chan_depth[1][1], y, 1e-12) << y;
    EXPECT_NEAR(ms->conv[1][1], k, 1e-9) << y;
  }
}

// A breakpoint node looks for its area's row first at the row of its last
// depth. Whatever that depth is (none, dry, the right row, rows off, above
// the table), the row found, and so the depth and conveyance, are those of
// the search: over areas at, just under and just over every row's area.
TEST(BreakpointTables, TheLastDepthNeverChangesTheRowAnAreaFinds) {
  auto ms = one_link(8, 1, 1, 10, 4);
  interp_bp_xsecs(*ms, 1, sections({1}, {{0, 1, 1, 0, 3, 0, 4, 1}}, 10), 0.035);
  ms->n_xsec_tables = 1;
  ms->bel[1][1] = 100.0;
  const double step = ms->ht_spc[1];
  const double stale[] = {0.0, -1.0, 0.5 * step, 3.0 * step, 5.5 * step, 9.0 * step, 9.99 * step, 40.0 * step};
  int probes = 0;
  // The factors put the area a rounding error either side of each row, where a neighbouring row is
  // easily picked, and well past it; 1.3 times the last row lies above the table.
  for (int m = 1; m <= 10; ++m)
    for (const double f : {1.0 - 1e-15, 1.0, 1.0 + 1e-15, 1.3}) {
      const double a = ms->xarea[m][1] * f;
      ms->area[1][1] = a;
      ms->chan_depth[1][1] = std::nan("");  // no row to look at first: the search alone
      ex_section(*ms, 1, ms->area);
      const double y = ms->chan_depth[1][1], k = ms->conv[1][1];
      for (const double last : stale) {
        // Each call rewrites chan_depth, so the area and the stale depth are both set again before
        // every probe.
        ms->area[1][1] = a;
        ms->chan_depth[1][1] = last;
        ex_section(*ms, 1, ms->area);
        // Compared exactly: next to a row boundary two neighbouring rows give nearly equal depths,
        // and a tolerance would hide that the wrong one was used.
        EXPECT_EQ(ms->chan_depth[1][1], y) << m << " " << f << " " << last;
        EXPECT_EQ(ms->conv[1][1], k) << m << " " << f << " " << last;
        ++probes;
      }
    }
  EXPECT_EQ(probes, 10 * 4 * 8);
  EXPECT_EQ(error_rec.code, 0);
}

TEST(BreakpointTables, LeveeBehindAFloodplainAndItsMirrorGiveTheTrapezoid) {
  // Ground at height 1 lies behind a levee crest at (1, 2). Water in the channel below the crest
  // must not spill onto it, so the rows describe only the trapezoid of bottom 2 with sides rising
  // 2 in 1: at depth 1.5, 2 * 1.5 + 0.5 * 1.5^2 = 4.125.
  const std::vector<double> levee{0, 1, 1, 2, 2, 0, 4, 0, 5, 2};
  std::vector<double> mirror;
  // Replaces x by 5 - x and walks the points backwards, so x still increases along the mirrored
  // profile.
  for (int i = 4; i >= 0; --i) mirror.push_back(5 - levee[2 * i]), mirror.push_back(levee[2 * i + 1]);
  for (const auto& profile : {levee, mirror}) {
    auto ms = one_link(8, 1, 1, 4, 5);
    interp_bp_xsecs(*ms, 1, sections({1}, {profile}, 4), 0.035);
    const double area[] = {1.125, 2.5, 4.125, 6.0};
    const double perimeter[] = {3.118034, 4.236068, 5.354102, 6.472136};
    for (int k = 1; k <= 4; ++k) {
      EXPECT_NEAR(ms->xarea[k][1], area[k - 1], 1e-9) << k;
      EXPECT_NEAR(ms->xp[k][1], perimeter[k - 1], 1e-6) << k;
      EXPECT_NEAR(ms->xtw[k][1], 2 + k * 0.5, 1e-9) << k;
    }
  }
}

TEST(BreakpointTables, SectionsAtTwoNodesInterpolateTheNodesBetween) {
  // Sections at nodes 2 and 6 need five tables, one for each node from 2 to 6. Nodes outside that
  // reach get no table of their own and share that of the nearest section.
  auto ms = one_link(8, 7, 5, 10, 4);
  const std::vector<double> narrow{0, 1, 0, 0, 2, 0, 2, 1}, wide{0, 1, 0, 0, 4, 0, 4, 1};
  interp_bp_xsecs(*ms, 1, sections({2, 6}, {narrow, wide}, 10), 0.035);
  ASSERT_EQ(error_rec.code, 0);
  EXPECT_EQ(ms->n_xsec_tables_used, 5);
  EXPECT_EQ(ms->table_num[1][1], ms->table_num[2][1]);
  EXPECT_EQ(ms->table_num[8][1], ms->table_num[6][1]);
  // Width varies linearly from 2 to 4 over four node intervals; node 3 gets 2 + 2 / 4 = 2.5.
  const double width[] = {2.0, 2.5, 3.0, 3.5, 4.0};
  for (int node = 2; node <= 6; ++node) {
    const int t = ms->table_num[node][1];
    for (int k = 1; k <= 10; ++k) EXPECT_NEAR(ms->xarea[k][t], width[node - 2] * 0.1 * k, 1e-12) << node << " " << k;
  }
}

TEST(BreakpointTables, TooDeepAProfileForItsStepsIsRefused) {
  // A height of 150 in 100 steps makes each step 1.5, the distance quoted in the message.
  auto ms = one_link(8, 1, 1, 100, 3);
  testing::internal::CaptureStdout();
  interp_bp_xsecs(*ms, 1, sections({1}, {{0, 150, 1, 0, 2, 150}}, 100), 0.035);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: The interpolation distance [1.50000]"),
            std::string::npos);
  EXPECT_EQ(error_rec.code, 200);
}

// A V profile on an erodible link: erosion lowers the thalweg most.
struct bed_case {
  // sand is the volume now in the bed, against 10.0 when the profile was last set. The drops are
  // positive for erosion and negative for deposition.
  double sand, thalweg_drop, side_drop;
};

TEST(BedUpdate, ErosionAndDepositionMoveTheProfileByTheirVolume) {
  for (const bed_case& bc : {bed_case{8.2, 0.15, 0.075}, bed_case{11.8, -0.18918, -0.05540}}) {
    for (int adjust : {1, 0}) {
      auto ms = one_link(10, 1, 2, 20, 5);
      ms->n_bp_sections = 1;
      ms->bplink[1] = 1;
      ms->xbp_lnn.allocate(1, ms->max_nodes_per_link, 5);
      ms->ybp_lnn.allocate(1, ms->max_nodes_per_link, 5);
      ms->max_yp.allocate(1, ms->max_nodes_per_link);
      ms->bp_sand_vol.allocate(1, ms->max_nodes_per_link);
      ms->ch_sand_vol.allocate(ms->max_nodes_per_link, 2, 1);
      // Ends the link at its one node, the only one given a bed, a profile and sand volumes.
      ms->nx1[1] = 1;
      interp_bp_xsecs(*ms, 1, sections({1}, {{0, 102, 1, 101, 2, 100, 3, 101, 4, 102}}, 20), 0.035);
      ASSERT_EQ(error_rec.code, 0);
      ms->bel[1][1] = ms->new_bel[1][1] = 100.0;
      ms->max_yp[1][1] = 102.0;
      ms->max_eros[1][1] = 1.0;
      // Porosity turns sand volume into bed volume: a change of 1.8 over (1 - 0.4) is 3.0, the
      // volume the profile has to lose or gain.
      ms->sed_porosity = 0.4;
      ms->bp_sand_vol[1][1] = 10.0;
      ms->ch_sand_vol[1][1][0] = bc.sand;
      ms->sed_control.adjust_channel_bed_on = adjust;
      xsec_update(*ms);
      ASSERT_EQ(error_rec.code, 0);
      EXPECT_NEAR(ms->new_bel[1][1], 100.0 - bc.thalweg_drop, 1e-4);
      // The working profile, indexed from 1, holds the moved points whether or not the adjustment
      // is switched on, so both cases are checked through it.
      const double* y = ms->xsec_scratch_y.data();
      EXPECT_NEAR(100.0 - y[3], bc.thalweg_drop, 1e-4);
      EXPECT_NEAR(101.0 - y[2], bc.side_drop, 1e-4);
      EXPECT_NEAR(101.0 - y[4], bc.side_drop, 1e-4);
      EXPECT_EQ(y[1], 102.0);
      EXPECT_EQ(y[5], 102.0);
      double moved = 0;
      const double old_y[] = {0, 102, 101, 100, 101, 102};
      // Trapezoid rule over the four segments, times the link's dx of 10. For erosion the segments
      // give 0.0375 + 0.1125 + 0.1125 + 0.0375 = 0.3, hence 3.0.
      for (int k = 2; k <= 5; ++k) moved += ((old_y[k] - y[k]) + (old_y[k - 1] - y[k - 1])) / 2 * 10;
      EXPECT_NEAR(moved, bc.sand < 10 ? 3.0 : -3.0, 3e-5);
      if (adjust) {
        EXPECT_NEAR(ms->bel[1][1], ms->new_bel[1][1], 1e-12);
        EXPECT_NEAR(ms->ybp_lnn[1][1][3], y[3], 1e-12);
        if (bc.sand < 10) {
          // The table is rebuilt for the deeper section: (102 - 99.85) / 20 = 0.1075, where the
          // step was 0.1 before.
          EXPECT_NEAR(ms->ht_spc[ms->table_num[1][1]], 0.1075, 1e-6);
        }
      } else {
        // With adjustment off the new bed level is still computed, but the bed and the stored
        // breakpoints in use stay as they were.
        EXPECT_EQ(ms->bel[1][1], 100.0);
        EXPECT_EQ(ms->ybp_lnn[1][1][3], 100.0);
      }
    }
  }
}

TEST(BedUpdate, ADryNodeAndTableOneAreAccepted) {
  auto ms = one_link(10, 1, 1, 20, 5);
  ms->n_bp_sections = 1;
  ms->bplink[1] = 1;
  ms->xbp_lnn.allocate(1, ms->max_nodes_per_link, 5);
  ms->ybp_lnn.allocate(1, ms->max_nodes_per_link, 5);
  ms->max_yp.allocate(1, ms->max_nodes_per_link);
  ms->bp_sand_vol.allocate(1, ms->max_nodes_per_link);
  ms->ch_sand_vol.allocate(ms->max_nodes_per_link, 2, 1);
  ms->nx1[1] = 1;
  interp_bp_xsecs(*ms, 1, sections({1}, {{0, 102, 1, 101, 2, 100, 3, 101, 4, 102}}, 20), 0.035);
  // Table 1 is the lowest valid number, so the update has to tell it apart from a node without a
  // table.
  ASSERT_EQ(ms->table_num[1][1], 1);
  ms->bel[1][1] = ms->new_bel[1][1] = ms->max_yp[1][1] = 100.0;  // never wet: hd 0
  ms->max_eros[1][1] = 1.0;
  ms->bp_sand_vol[1][1] = 10.0;
  ms->ch_sand_vol[1][1][0] = 8.2;
  xsec_update(*ms);
  EXPECT_EQ(error_rec.code, 0);
  // The sand volumes call for erosion, yet with no wetted depth there is no part of the profile to
  // move, so the bed stays and no error is raised.
  EXPECT_EQ(ms->new_bel[1][1], 100.0);
  // Only the highest water level changes; that the bed now drops shows the zero depth alone held
  // it before.
  ms->max_yp[1][1] = 102.0;
  xsec_update(*ms);
  EXPECT_EQ(error_rec.code, 0);
  EXPECT_LT(ms->new_bel[1][1], 100.0);
}

}  // namespace
}  // namespace kavro
