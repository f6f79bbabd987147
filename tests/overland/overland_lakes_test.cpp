// Overland lakes on a strip of 1 x 6 cells of 10 m (A = 100 m2): the lake of
// map cell 3 rises, takes in its neighbours, falls back and takes the rain
// that falls on it, with its volume always booked.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "framework/error_record.h"
#include "framework/event_volumes.h"
#include "framework/main_state.h"
#include "overland/overland_lakes.h"
#include "overland/overland_steps.h"
#include "plane_support.h"

namespace kavro {
namespace {

constexpr double A = 100.0;

// Strip of six cells, ground elevations z, lake 1 on cell 3 at `level`.
std::unique_ptr<main_state> lake_strip(const double (&z)[6], double level) {
  auto ms = std::make_unique<main_state>();
  ms->n_cells = 6;
  ms->dx = 10.0;
  for (dvec* v : {&ms->ov_depth, &ms->elevation, &ms->rain_rate}) v->allocate(6);
  for (ivec* v : {&ms->leftcon, &ms->rightcon, &ms->abovecon, &ms->belowcon, &ms->oland_lake_mask,
                  &ms->oland_lake_new, &ms->dike_mask})
    v->allocate(6);
  for (int c = 1; c <= 6; ++c) {
    ms->elevation[c] = z[c - 1];
    ms->leftcon[c] = c - 1;
    ms->rightcon[c] = c < 6 ? c + 1 : 0;
  }
  ms->overland_lake_on = 1;
  ms->n_olakes = 1;
  ms->olake_table.allocate(1);
  ms->oland_lake_mask[3] = ms->oland_lake_new[3] = 1;
  olake& lk = ms->olake_table[1];
  lk.level = lk.initial_level = level;
  lk.n_lake_cells = 1;
  lk.volume = (level - z[2]) * A;
  return ms;
}

// Water held by lake 1 by its level over its cells.
double volume_by_level(const main_state& ms) {
  double v = 0.0;
  for (long c = 1; c <= ms.n_cells; ++c)
    if (ms.oland_lake_new[c] == 1) v += (ms.olake_table[1].level - ms.elevation[c]) * A;
  return v;
}

void inflow(main_state& ms, double g) {
  ms.olake_table[1].step_inflow = g;
  ms.olake_event_flag = 1;
  olake_step(ms);
  EXPECT_EQ(ms.olake_table[1].step_inflow, 0.0);
  EXPECT_EQ(ms.olake_event_flag, 0);
}

// What the lake may not take in or rise over, on cell 4.
enum class cell4 { ordinary, outlet, channel_lake, stream };

struct strip_case {
  const char* what;
  double z[6];
  double depth4;                // water on cell 4 (m)
  cell4 kind;
  std::vector<double> inflows;  // one lake step each (m3)
  double level;                 // after the last step (m)
  int cells;
  double volume;                // (m3)
  bool stops = false;           // the last step stops the run
};

// Lake 1 on cell 3 of the strip takes its inflows one lake step at a time.
// After every step the lake holds exactly what its level covers, the level
// stands at or above the ground of each of its cells, and its books (into
// less from) are its change of volume. A neighbour below the present level
// is spilled into and never taken in; a neighbour taken in brings its water;
// the outlet, a channel-lake cell and a stream cell stay out; a lake asked
// for more than it holds above its initial level stops the run instead of
// booking water it lacks (before: the slope lake moved to 0.725 over two
// cells, then was reset to 1.0 with 60 m3 under the level against 4.5
// booked, and a lake at its initial level booked 10 m3 it never held).
TEST(OverlandLake, HoldsExactlyTheWaterItTakes) {
  const strip_case cases[] = {
      {"lower neighbour", {5, 5, 1.0, 0.4, 5, 5}, 0.01, cell4::ordinary, {4.0, -0.5}, 1.035, 1, 3.5},
      {"bowl neighbour", {5, 5, 0, 1.25, 5, 5}, 0.05, cell4::ordinary, {20.0, 30.0}, 1.4, 2, 155.0},
      {"water above the level", {5, 5, 0, 0.9, 5, 5}, 0.42, cell4::ordinary, {50.0}, 1.41, 2, 192.0},
      {"channel-lake cell", {5, 5, 0, 1.25, 5, 5}, 0.0, cell4::channel_lake, {50.0}, 1.5, 1, 150.0},
      {"stream cell", {5, 5, 0, 1.25, 5, 5}, 0.0, cell4::stream, {50.0}, 1.5, 1, 150.0},
      {"outlet", {5, 5, 0, 1.25, 5, 5}, 0.05, cell4::outlet, {50.0}, 1.5, 1, 150.0},
      {"more than it holds", {5, 5, 0, 5, 5, 5}, 0.0, cell4::ordinary, {-10.0}, 1.0, 1, 100.0, true},
  };
  for (const strip_case& c : cases) {
    SCOPED_TRACE(c.what);
    error_rec = error_record{};
    auto ms = lake_strip(c.z, 1.0);
    ms->ov_depth[4] = c.depth4;
    if (c.kind == cell4::outlet) ms->outlet_cell = 4;
    if (c.kind == cell4::channel_lake) {
      ms->lakes_on = 1;
      ms->n_lakes = 1;
      ms->lake_mask.allocate(6);
      ms->lake_mask[4] = 1;
    }
    if (c.kind == cell4::stream) {
      ms->n_gst_cells = 1;
      ms->gst_gnum.allocate(1, 1);
      ms->gst_gnum[1][1] = 4;
    }
    const olake& lk = ms->olake_table[1];
    const double v0 = lk.volume;
    for (size_t k = 0; k < c.inflows.size(); ++k) {
      SCOPED_TRACE("step " + std::to_string(k + 1));
      testing::internal::CaptureStdout();
      inflow(*ms, c.inflows[k]);
      const std::string console = testing::internal::GetCapturedStdout();
      EXPECT_NEAR(lk.volume, volume_by_level(*ms), 1e-9);
      for (int cell = 1; cell <= 6; ++cell) {
        if (ms->oland_lake_new[cell] == 1) {
          EXPECT_GE(lk.level, ms->elevation[cell]) << "cell " << cell;
        }
      }
      EXPECT_NEAR(ms->vol_into_ov_lakes_total - ms->vol_from_ov_lakes_total, lk.volume - v0, 1e-9);
      const bool last = k + 1 == c.inflows.size();
      EXPECT_EQ(error_rec.code, last && c.stops ? already_printed_code : 0) << console;
      if (last && c.stops) {
        EXPECT_NE(console.find("Overland lake 1 was asked to give"), std::string::npos) << console;
      }
    }
    EXPECT_NEAR(lk.level, c.level, 1e-12);
    EXPECT_EQ(lk.n_lake_cells, c.cells);
    EXPECT_NEAR(lk.volume, c.volume, 1e-9);
    const bool taken = c.cells == 2;
    EXPECT_EQ(ms->oland_lake_new[4], taken ? 1 : 0);
    EXPECT_EQ(ms->ov_depth[4], taken ? 0.0 : c.depth4) << "cell 4 keeps its water unless taken in";
  }
  error_rec = error_record{};
}

// A strip of 1 x 3 cells of 10 m: lake 1 on cell 1 (ground and initial
// level 1.0) standing at `level`, cell 2 at 0.9 holding 5 cm, cell 3 the
// outlet at 0.8, Manning n 0.002: a lake 2 cm deep would send some 6 m3
// through its face in 10 s.
std::unique_ptr<main_state> spill_strip(double level, int overtype) {
  auto ms = kavro_test::make_plane(1, 3, 10.0, [](int, int c) { return c == 1 ? 1.0 : c == 2 ? 0.9 : 0.8; }, 0.002,
                                   1, 3, 0.01);
  ms->overtype = overtype;
  ms->overland_lake_on = 1;
  ms->n_olakes = 1;
  ms->olake_table.allocate(1);
  ms->oland_lake_mask.allocate(3);
  ms->oland_lake_new.allocate(3);
  ms->oland_lake_mask[1] = ms->oland_lake_new[1] = 1;
  olake& lk = ms->olake_table[1];
  lk.initial_level = 1.0;
  lk.level = level;
  lk.volume = (level - 1.0) * A;
  lk.n_lake_cells = 1;
  ms->ov_depth[2] = 0.05;
  return ms;
}

// Under every scheme a lake gives no more than it holds above its initial
// level: at that level it gives nothing, however wet its neighbour (before:
// the explicit face took the receiving cell's depth, and the lake kept
// giving from a level that never fell); 2 cm above it, at most those 2 m3
// leave, the level ends at or above the initial one and no water is made.
TEST(OverlandLake, GivesNoMoreThanItHoldsAboveItsInitialLevel) {
  for (const int overtype : {1, 2, 3}) {
    for (const double level : {1.0, 1.02}) {
      SCOPED_TRACE("scheme " + std::to_string(overtype) + ", level " + std::to_string(level));
      error_rec = error_record{};
      auto ms = spill_strip(level, overtype);
      const double held = ms->olake_table[1].volume;
      testing::internal::CaptureStdout();
      kavro_test::route_interval(*ms, 10.0);
      const double booked = ms->olake_table[1].step_inflow;
      olake_step(*ms);
      testing::internal::GetCapturedStdout();
      const olake& lk = ms->olake_table[1];
      EXPECT_EQ(error_rec.code, 0);
      if (level == 1.0) {
        EXPECT_EQ(booked, 0.0);
        EXPECT_EQ(ms->vol_from_ov_lakes_total, 0.0);
        EXPECT_LE(ms->ov_depth[2], 0.05) << "cell 2 received nothing from the lake";
      } else {
        EXPECT_LT(booked, -1.0) << "the lake spilled";
        EXPECT_GE(booked, -2.0 - 1e-9);
      }
      EXPECT_GE(lk.level, 1.0);
      EXPECT_NEAR(lk.volume, volume_by_level(*ms), 1e-9);
      EXPECT_NEAR(lk.volume + kavro_test::surface_volume(*ms) + ms->vol_discharge_total, held + 5.0, 1e-9);
      EXPECT_EQ(ms->ov_cleanup_error_total, 0.0);
    }
  }
  error_rec = error_record{};
}

// The strip of lake 1 on cell 3 at 1.0 m, cell 4 (ground 0.8) holding
// water to `surface`: a lake step without any inflow takes cell 4 in when
// its ground lies below the level and its water stands within 0.1 mm of the
// level or above, with the water it brings; else the lake is left as it was
// (before: a cell that reached the level while the lake stood still stayed
// out, and the lake's cells depended on how the scheme brought the water).
TEST(OverlandLake, ItsCellsFollowFromItsLevelAndTheGround) {
  struct extent_case {
    const char* name;
    double surface;  // water surface of cell 4 (m)
    double ground4;  // ground of cell 4 (m)
    bool joins;
    double level;  // the lake's level afterwards (m)
  } cases[] = {
      {"at the level", 1.0, 0.8, true, 1.0},
      {"within 0.1 mm below", 0.99995, 0.8, true, (1.0 + 0.99995) / 2.0},
      {"1 mm below: the lake spills into it", 0.999, 0.8, false, 1.0},
      {"above the level", 1.1, 0.8, true, 1.05},
      {"its ground above the level", 1.2, 1.1, false, 1.0},
  };
  for (const extent_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ms = lake_strip({5, 5, 0, c.ground4, 5, 5}, 1.0);
    ms->ov_depth[4] = c.surface - c.ground4;
    const double before = ms->olake_table[1].volume + ms->ov_depth[4] * A;
    inflow(*ms, 0.0);
    const olake& lk = ms->olake_table[1];
    EXPECT_EQ(ms->oland_lake_new[4], c.joins ? 1 : 0);
    EXPECT_EQ(lk.n_lake_cells, c.joins ? 2 : 1);
    EXPECT_NEAR(lk.level, c.level, 1e-12);
    EXPECT_NEAR(lk.volume, volume_by_level(*ms), 1e-9);
    EXPECT_NEAR(lk.volume + ms->ov_depth[4] * A, before, 1e-9) << "the cell brings its own water";
    EXPECT_NEAR(ms->vol_into_ov_lakes_total, c.joins ? (c.surface - c.ground4) * A : 0.0, 1e-9);
  }
}

// An event's start and end measure the surface alike: a lake over the cells
// it holds now, the cell it took in included (before, the event start took
// the lake over its map cells only, and a long-term event starting with a
// spread lake read -2.7 and -3.1 m3 against a closing run block).
TEST(OverlandLake, TheSurfaceWaterCountsTheLakeOverEveryCellItHolds) {
  auto ms = lake_strip({5, 5, 0, 0.8, 5, 5}, 1.0);
  ms->ov_depth[4] = 0.3;  // surface 1.1: taken in at the next lake step
  ms->ov_depth[6] = 0.01;
  const double before = surface_water_volume(*ms);
  EXPECT_NEAR(before, 1.0 * A + 0.3 * A + 0.01 * A, 1e-9);
  inflow(*ms, 0.0);
  ASSERT_EQ(ms->oland_lake_new[4], 1);
  double lakes = 0.0;
  EXPECT_NEAR(surface_water_volume(*ms, &lakes), before, 1e-9);
  EXPECT_NEAR(lakes, ms->olake_table[1].volume, 1e-9);
}

// Lake 1 on cell 1 (ground 1.0, initial level 1.0) at 1.5 m beside a
// channel lake on cell 2 (ground 0.5) at 1.0 m over 100 m2, a dry rise
// (cell 3) between it and the outlet (cell 4): under every scheme the face between them carries at most the
// 25 m3 that levels them (0.5 m x 100 x 100 / 200), booked once against
// both, so that after the call neither lake stands beyond the other and no
// water is made (before: the face had no limit, the overland lake booked
// it and the channel lake dropped it when it exceeded what it held).
TEST(OverlandLake, AFaceBetweenTwoLakesCarriesNoMoreThanLevelsThem) {
  for (const int overtype : {1, 2, 3}) {
    for (const double step : {10.0, 60.0}) {
      SCOPED_TRACE("scheme " + std::to_string(overtype) + ", step " + std::to_string(step));
      error_rec = error_record{};
      auto ms = kavro_test::make_plane(
          1, 4, 10.0, [](int, int c) { return c == 1 ? 1.0 : c == 2 ? 0.5 : c == 3 ? 5.0 : 0.4; }, 0.05, 1, 4, 0.01);
      ms->overtype = overtype;
      ms->overland_lake_on = 1;
      ms->n_olakes = 1;
      ms->olake_table.allocate(1);
      ms->oland_lake_mask.allocate(4);
      ms->oland_lake_new.allocate(4);
      ms->oland_lake_mask[1] = ms->oland_lake_new[1] = 1;
      olake& lk = ms->olake_table[1];
      lk.initial_level = 1.0;
      lk.level = 1.5;
      lk.volume = 50.0;
      lk.n_lake_cells = 1;
      ms->lakes_on = 1;
      ms->n_lakes = 1;
      for (dvec* v : {&ms->lake_in_dv, &ms->lake_out_dv, &ms->lake_volume, &ms->lake_elev, &ms->lake_area})
        v->allocate(1);
      ms->lake_cells.allocate(1);
      ms->lake_mask.allocate(4);
      ms->lake_mask[2] = 1;
      ms->lake_cells[1] = 1;
      ms->lake_elev[1] = 1.0;
      ms->lake_area[1] = A;
      ms->lake_volume[1] = 50.0;
      ms->ov_depth[4] = 0.01;  // water on the grid (the outlet): the routing step routes
      testing::internal::CaptureStdout();
      kavro_test::route_interval(*ms, step);
      const double given = -lk.step_inflow;
      olake_step(*ms);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(error_rec.code, 0);
      const double taken = ms->lake_volume[1] - 50.0;
      EXPECT_GT(given, 1.0) << "the higher lake gave";
      EXPECT_LE(given, 25.0 + 1e-9) << "no more than levels the two lakes";
      EXPECT_NEAR(taken, given, 1e-9) << "booked once, against both lakes";
      EXPECT_GE(lk.level, 1.0 + taken / A - 1e-9) << "the lakes never cross";
      EXPECT_EQ(ms->ov_cleanup_error_total, 0.0);
    }
  }
  error_rec = error_record{};
}

TEST(OverlandLake, NeighboursOfOneElevationJoinTogetherUnlessAnEmbankmentStandsBetween) {
  auto ms = lake_strip({5, 1.1, 0, 1.10005, 5, 5}, 1.0);
  inflow(*ms, 100.0);
  EXPECT_EQ(ms->oland_lake_new[2], 1);
  EXPECT_EQ(ms->oland_lake_new[4], 1);
  EXPECT_EQ(ms->olake_table[1].n_lake_cells, 3);
  // The two join together, and the level holds the water each brings from
  // its own surface: the lake's volume is its level over its cells.
  EXPECT_DOUBLE_EQ(ms->olake_table[1].level, (1.0 + 100.0 / A + 1.1 + 1.10005) / 3.0);
  EXPECT_NEAR(ms->olake_table[1].volume, volume_by_level(*ms), 1e-9);

  ms = lake_strip({5, 1.1, 0, 1.10005, 5, 5}, 1.0);
  ms->dike_on = 1;
  ms->dike_mask[3] = 8;  // the left face of the lake cell
  inflow(*ms, 100.0);
  EXPECT_EQ(ms->oland_lake_new[2], 0);
  EXPECT_EQ(ms->oland_lake_new[4], 1);
  EXPECT_DOUBLE_EQ(ms->olake_table[1].level, (1.10005 + 2.0) / 2.0);
}

TEST(OverlandLake, FallsAndGivesUpTheCellsItTookIn) {
  // Only its map cell: the lake falls without stopping the run.
  auto ms = lake_strip({5, 5, 0, 5, 5, 5}, 1.0);
  ms->olake_table[1].level = 2.0;
  ms->olake_table[1].volume = 200.0;
  inflow(*ms, -50.0);
  EXPECT_EQ(error_rec.code, 0);
  EXPECT_DOUBLE_EQ(ms->olake_table[1].level, 1.5);
  EXPECT_DOUBLE_EQ(ms->olake_table[1].volume, 150.0);
  EXPECT_DOUBLE_EQ(ms->vol_from_ov_lakes_total, 50.0);

  // With cell 4 taken in at 1.2 m, a fall to 1.0 m gives it up again.
  ms = lake_strip({5, 5, 0, 1.2, 5, 5}, 1.0);
  olake& lk = ms->olake_table[1];
  ms->oland_lake_new[4] = 1;
  lk.n_lake_cells = 2;
  lk.level = 1.4;
  lk.volume = (1.4 + 0.2) * A;
  inflow(*ms, -60.0);
  EXPECT_EQ(ms->oland_lake_new[4], 0);
  EXPECT_EQ(lk.n_lake_cells, 1);
  EXPECT_NEAR(lk.level, 1.0, 1e-12);
  EXPECT_NEAR(lk.volume, volume_by_level(*ms), 1e-9);
}

TEST(OverlandLake, RainOnTheLakeRaisesTheLakeOnly) {
  auto ms = lake_strip({5, 5, 0, 5, 5, 5}, 1.0);
  ms->time_tol = 1.1574074074074074e-07;
  ms->now = 2451970.0;
  ms->precip_period_start = ms->now - 60.0 / 86400.0;
  ms->precip_period_end = ms->now;
  ms->rain_event_state = 1;
  for (int c = 1; c <= 6; ++c) ms->rain_rate[c] = 36.0;  // 0.6 mm in the minute: 0.06 m3 per cell
  apply_precip_step(*ms);
  EXPECT_EQ(ms->ov_depth[3], 0.0);
  EXPECT_NEAR(ms->ov_depth[2], 0.0006, 1e-15);
  EXPECT_NEAR(ms->vol_precip, 0.36, 1e-12);
  EXPECT_EQ(ms->olake_event_flag, 1);
  olake_step(*ms);
  EXPECT_NEAR(ms->vol_into_ov_lakes_total, 0.06, 1e-12);
  EXPECT_NEAR(ms->olake_table[1].level, 1.0 + 0.06 / A, 1e-12);
  EXPECT_NEAR(ms->olake_table[1].volume, 100.06, 1e-12);
}

TEST(OverlandLake, Sort2OrdersByKeyThenCellAndDropsRepeats) {
  std::vector<std::pair<double, int>> e = {{2.0, 5}, {1.0, 4}, {2.0, 5}, {1.0, 2}, {3.0, 1}};
  sort2(e);
  const std::vector<std::pair<double, int>> want = {{1.0, 2}, {1.0, 4}, {2.0, 5}, {3.0, 1}};
  EXPECT_EQ(e, want);
}


// The channel-lake activity flag of the routing step tells of the step's own
// exchange with the cells: set by water that crossed, cleared by a step
// without any, and the crossed volume booked once.
TEST(ChannelLakeExchange, TheActivityFlagTellsOfThisStepOnly) {
  auto ms = kavro_test::make_plane(2, 2, 10.0, [](int, int) { return 100.0; }, 0.05, 2, 2, 0.01);
  ms->lakes_on = 1;
  ms->n_lakes = 1;
  ms->lake_in_dv.allocate(1);
  ms->lake_out_dv.allocate(1);
  ms->lake_overland_exchange_on = 1;  // left over from an earlier step
  kavro_test::route_interval(*ms, 10.0);
  EXPECT_EQ(ms->lake_overland_exchange_on, 0);
  ms->lake_in_dv[1] = 2.5;
  kavro_test::route_interval(*ms, 10.0);
  EXPECT_EQ(ms->lake_overland_exchange_on, 1);
  EXPECT_DOUBLE_EQ(ms->vol_overland_to_lake, 2.5);
  EXPECT_EQ(ms->lake_in_dv[1], 0.0);
  kavro_test::route_interval(*ms, 10.0);
  EXPECT_EQ(ms->lake_overland_exchange_on, 0);
  EXPECT_DOUBLE_EQ(ms->vol_overland_to_lake, 2.5);
}

}  // namespace
}  // namespace kavro
