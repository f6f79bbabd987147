// Pipe sections, critical and normal depths, and grate inlets against their
// closed forms: circle segments, Manning's and the critical-flow relation
// solved independently by bisection, and the grate formulas worked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "channel/pipe_hydraulics.h"

namespace kavro {
namespace {

constexpr double pi = std::numbers::pi;

// Root of an increasing f on [lo, hi] by bisection.
double bisect(const std::function<double(double)>& f, double lo, double hi) {
  for (int i = 0; i < 200; ++i) {
    const double m = 0.5 * (lo + hi);
    (f(m) < 0 ? lo : hi) = m;
  }
  return 0.5 * (lo + hi);
}

double circle_area(double d, double y) {
  const double r = d / 2, th = std::acos((r - y) / r);
  return r * r * th - (r - y) * r * std::sin(th);
}

TEST(PipeSections, AreaTopWidthAndPerimeterOfCircleArchAndBox) {
  struct row {
    const char* label;
    int type;
    double size, width, depth, area, top, perimeter;
  } rows[] = {
      {"circle half full", pipe_circle, 1.0, 0.0, 0.5, pi / 8, 1.0, pi / 2},
      {"circle full", pipe_circle, 0.5, 0.0, 0.7, pi * 0.0625, 0.0, pi * 0.5},
      {"circle above the invert by a quarter", pipe_circle, 2.0, 0.0, 0.5, circle_area(2.0, 0.5), 2 * std::sqrt(0.75),
       2.0 * std::acos(0.5)},
      {"box part full", pipe_box, 1.0, 2.0, 0.4, 0.8, 2.0, 2.8},
      {"box full", pipe_box, 1.0, 2.0, 1.5, 2.0, 0.0, 6.0},
      {"box below its invert", pipe_box, 1.0, 2.0, -0.1, 0.0, 2.0, 2.0},
      {"circle below its invert", pipe_circle, 1.0, 0.0, -0.1, 0.0, 0.0, 0.0},
      // At or above the rise an arch is full: x = 1 in all three polynomials.
      {"arch full", pipe_arch, 1.0, 2.0, 1.3, (0.450552317 + 0.850625935 - 0.0265118802 - 0.48046422) * 2.0,
       (3.13077957 + 0.656758295 - 9.66782176 + 11.9256017 - 5.88560436) * 2.0,
       (0.450552317 + 0.850625935 - 0.0265118802 - 0.48046422) * 2.0 /
           (1.1666329 - 0.0382820242 - 1.32389992 + 1.04200851 - 0.526837711)},
      {"arch dry", pipe_arch, 1.0, 2.0, 0.0, 0.0, 0.0, 0.0},
  };
  for (const row& r : rows) {
    const pipe_section s = superlink_pipe_geometry(r.size, r.depth, r.width, r.type);
    EXPECT_NEAR(s.area, r.area, 1e-12) << r.label;
    EXPECT_NEAR(s.top_width, r.top, 1e-12) << r.label;
    EXPECT_NEAR(s.perimeter, r.perimeter, 1e-12) << r.label;
  }
  EXPECT_NEAR(superlink_pipe_geometry(1.0, 0.5, 0.0, pipe_circle).area, 0.3926991, 1e-7);
  EXPECT_NEAR(superlink_flow_area(pipe_circle, 1.0, 0.0, 0.5), pi / 8, 1e-12);
  EXPECT_NEAR(superlink_flow_area(pipe_box, 1.0, 2.0, 0.4), 0.8, 1e-12);
}

TEST(PipeSections, AnArchHoldsWaterFromItsInvertUpAndItsSectionIsContinuousAtTheJoin) {
  // An arch of rise 0.3 m and span 0.4 m. Near its invert the fitted
  // polynomials fail (the area's is below 0 under 3 % of the rise), so a
  // shape that starts at 0 takes over below 5 % of the rise and meets them.
  const double rise = 0.3, span = 0.4, join = 0.05 * rise;
  double last_area = 0.0;
  for (double share : {1e-4, 1e-3, 0.01, 0.02, 0.031, 0.04, 0.049, 0.0499999, 0.05, 0.06, 0.1, 0.5}) {
    const pipe_section s = superlink_pipe_geometry(rise, share * rise, span, pipe_arch);
    EXPECT_GT(s.area, last_area) << share;
    EXPECT_GT(s.top_width, 0.0) << share;
    EXPECT_GT(s.perimeter, 0.0) << share;
    EXPECT_LT(s.area, s.top_width * share * rise + 1e-15) << share;  // no wider below than at the surface
    last_area = s.area;
  }
  const pipe_section below = superlink_pipe_geometry(rise, join * (1 - 1e-9), span, pipe_arch);
  const pipe_section above = superlink_pipe_geometry(rise, join * (1 + 1e-9), span, pipe_arch);
  EXPECT_NEAR(below.area, above.area, 1e-8 * above.area);
  EXPECT_NEAR(below.top_width, above.top_width, 1e-6 * above.top_width);
  EXPECT_NEAR(below.perimeter, above.perimeter, 1e-6 * above.perimeter);
  // Dry at and below the invert.
  EXPECT_EQ(superlink_pipe_geometry(rise, 0.0, span, pipe_arch).area, 0.0);
}

TEST(PipeSections, CriticalAndNormalDepthsSolveTheirRelations) {
  // Box: closed form; circle: A^3/T = Q^2/g by bisection.
  EXPECT_NEAR(superlink_crit_calc(pipe_box, 1.0, 1.0, 2.0).depth, 0.741533, 1e-6);
  const double yc = superlink_crit_calc(pipe_circle, 0.5, 0.0, 0.1).depth;
  EXPECT_NEAR(yc, 0.212670, 1e-6);
  const double yc_ref = bisect(
      [](double y) {
        const double a = circle_area(0.5, y), t = 2 * std::sqrt(y * (0.5 - y));
        return a * a * a / t - 0.01 / 9.81;
      },
      1e-9, 0.5 - 1e-12);
  EXPECT_NEAR(yc, yc_ref, 1e-10);
  EXPECT_NEAR(superlink_crit_calc(pipe_circle, 0.3, 0.0, 0.01).depth, 0.075068, 1e-6);

  struct row {
    const char* label;
    int type;
    double size, width, n, q, slope, depth, tol;
  } rows[] = {
      {"circle", pipe_circle, 0.5, 0.0, 0.013, 0.1, 0.01, 0.175668, 1e-6},
      {"circle of the whole-run check", pipe_circle, 0.3, 0.0, 0.013, 0.01, 0.01, 0.065152, 1e-6},
      {"box", pipe_box, 1.0, 2.0, 0.015, 1.0, 0.001, 0.495379, 1e-6},
      {"slope 0: the pipe fills", pipe_circle, 0.5, 0.0, 0.013, 0.1, 0.0, 0.5, 0.0},
      {"box on slope 0", pipe_box, 1.0, 2.0, 0.015, 1.0, 0.0, 1.0, 0.0},
      {"more than the pipe carries", pipe_circle, 0.3, 0.0, 0.013, 1.0, 0.01, 0.3, 0.0},
      {"a negative slope counts by its size", pipe_circle, 0.5, 0.0, 0.013, 0.1, -0.01, 0.175668, 1e-6},
  };
  for (const row& r : rows) {
    const pipe_depth yn = superlink_norm_calc(r.type, r.size, r.width, r.n, r.q, r.slope);
    ASSERT_TRUE(yn.ok) << r.label;
    EXPECT_NEAR(yn.depth, r.depth, r.tol) << r.label;
    if (r.depth < r.size && r.type == pipe_circle) {
      // Manning's law holds at the depth found.
      const double a = circle_area(r.size, yn.depth);
      const double p = r.size * std::acos((r.size / 2 - yn.depth) / (r.size / 2));
      EXPECT_NEAR(a * std::pow(a / p, 2.0 / 3.0) * std::sqrt(std::fabs(r.slope)) / r.n, r.q, 1e-10 * r.q) << r.label;
    }
  }
  // Arches have neither depth.
  EXPECT_FALSE(superlink_crit_calc(pipe_arch, 1.0, 1.0, 0.5).ok);
  EXPECT_FALSE(superlink_norm_calc(pipe_arch, 1.0, 1.0, 0.013, 0.5, 0.01).ok);
}

TEST(GrateInlets, WeirOrificeAndTheSmallerBetweenTakenFromTheCell) {
  struct row {
    const char* label;
    double depth, side, dia, flow;
  } rows[] = {
      {"weir at 0.05 m", 0.05, 0.6, 0.5, 0.0333140},
      {"orifice, the smaller, at 0.2 m", 0.2, 0.6, 0.5, 0.260523},
      {"weir, the smaller, at 0.12 m", 0.12, 0.6, 0.1, 0.123864},
      {"orifice, the smaller, at 0.31 m", 0.31, 0.05, 0.5, 0.324349},
  };
  for (const row& r : rows) {
    dvec depth;
    depth.allocate(1);
    depth[1] = r.depth;
    double v = 0;
    const double q = inlet_exchange(1, 0, 0.0, 10.0, 1.0, 1.0, depth, 1, 1e6, r.side, r.dia, v);
    EXPECT_NEAR(q, r.flow, 5e-7) << r.label;
    EXPECT_DOUBLE_EQ(v, q) << r.label;
    EXPECT_NEAR(depth[1], r.depth - q / 1e6, 1e-15) << r.label;
  }
  // 0.4 ft is still weir flow, 1.0 ft orifice flow.
  for (double ft : {0.4, 1.0}) {
    dvec depth;
    depth.allocate(1);
    depth[1] = ft / 3.28;
    double v = 0;
    const double q = inlet_exchange(1, 0, 0, 10, 1, 1, depth, 1, 1e6, 0.6, 0.5, v);
    const double weir = 3.0 * 3 * 0.6 * 3.28 * std::pow(ft, 1.5) * 0.02832;
    const double orifice = 0.67 * 0.25 * 0.785 * 10.764 * std::sqrt(64.4 * ft) * 0.02832;
    EXPECT_NEAR(q, ft == 0.4 ? weir : orifice, 1e-12) << ft;
  }
}

TEST(GrateInlets, InletTypesLimitsAndSurcharge) {
  dvec depth;
  depth.allocate(1);
  double v = 0;
  // Three grates at 0.05 m on 100 m2 for 10 s.
  depth[1] = 0.05;
  double q = inlet_exchange(3, 0, 0, 10, 1, 10.0, depth, 1, 100.0, 0.6, 0.5, v);
  EXPECT_NEAR(q, 3 * 0.0333140, 2e-6);
  EXPECT_NEAR(depth[1], 0.0400058, 1e-7);
  EXPECT_NEAR(v, 100.0 * (0.05 - depth[1]), 1e-12);
  // Nine grates at 0.01 m on 4 m2 for 60 s take all 0.04 m3.
  depth[1] = 0.01;
  q = inlet_exchange(9, 0, 0, 10, 1, 60.0, depth, 1, 4.0, 0.6, 0.5, v);
  EXPECT_EQ(depth[1], 0.0);
  EXPECT_NEAR(v, 0.04, 1e-15);
  EXPECT_NEAR(q, 0.04 / 60.0, 1e-15);
  // Two grates surcharged 0.5 m above the ground, 0.2 m above their cell's
  // water, with release on: they give back, once, what levels the head and
  // the cell's surface over 1.5 m2 and 100 m2.
  depth[1] = 0.3;
  q = inlet_exchange(2, 1, 100.5, 100.0, 1.5, 10.0, depth, 1, 100.0, 0.6, 0.5, v);
  EXPECT_NEAR(v, -0.2 * 1.5 * 100.0 / 101.5, 1e-12);
  EXPECT_NEAR(q, v / 10.0, 1e-15);
  EXPECT_EQ(depth[1], 0.3);  // the caller adds the release
  // Without release the surcharged grate takes nothing against its head.
  q = inlet_exchange(2, 0, 100.5, 100.0, 1.5, 10.0, depth, 1, 100.0, 0.6, 0.5, v);
  EXPECT_EQ(q, 0.0);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(depth[1], 0.3);
  // Type 10, the open inlet: it takes what the cell holds up to the room
  // below its cell's water surface (100.3 m), nothing against a head at or
  // above that surface, and with release on gives back what levels head
  // and surface, as grates do. Ground 100 m, 100 m2, release area 1.5 m2,
  // 10 s.
  const struct {
    const char* label;
    double depth, head;
    int release;
    double room, taken, depth_after;
  } open_rows[] = {
      {"head below, no room limit", 0.3, 99.0, 0, HUGE_VAL, 30.0, 0.0},
      {"head below, room 12 m3", 0.3, 99.0, 0, 12.0, 12.0, 0.18},
      {"head 0.1 m below the surface, its room", 0.3, 100.2, 0, 0.147783, 0.147783, 0.29852217},
      {"head at the surface", 0.3, 100.3, 0, HUGE_VAL, 0.0, 0.3},
      {"head far above, release off", 0.3, 200.0, 0, HUGE_VAL, 0.0, 0.3},
      {"head far above, release on", 0.3, 200.0, 1, HUGE_VAL, -99.7 * 1.5 * 100.0 / 101.5, 0.3},
      {"a dry cell under a head 0.5 m up", 0.0, 100.5, 1, HUGE_VAL, -0.5 * 1.5 * 100.0 / 101.5, 0.0},
      {"the drains' call: no head, no release", 0.3, -HUGE_VAL, 0, HUGE_VAL, 30.0, 0.0},
  };
  for (const auto& row : open_rows) {
    depth[1] = row.depth;
    q = inlet_exchange(10, row.release, row.head, 100.0, 1.5, 10.0, depth, 1, 100.0, 0.6, 0.5, v, row.room);
    EXPECT_NEAR(v, row.taken, 1e-9) << row.label;
    EXPECT_NEAR(q, row.taken / 10.0, 1e-10) << row.label;
    EXPECT_NEAR(depth[1], row.depth_after, 1e-12) << row.label;
  }
  EXPECT_NEAR(-99.7 * 1.5 * 100.0 / 101.5, -147.3399, 5e-5);
  EXPECT_NEAR(-0.5 * 1.5 * 100.0 / 101.5, -0.738916, 5e-7);
  // Types 0 and 11 do nothing; a dry cell gives nothing.
  for (int type : {0, 11, 888}) {
    depth[1] = 0.3;
    EXPECT_EQ(inlet_exchange(type, 1, 200.0, 100.0, 1.5, 10.0, depth, 1, 100.0, 0.6, 0.5, v), 0.0) << type;
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(depth[1], 0.3);
  }
  depth[1] = 1e-17;
  EXPECT_EQ(inlet_exchange(1, 0, 0, 10, 1, 10.0, depth, 1, 100.0, 0.6, 0.5, v), 0.0);
}

TEST(GrateInlets, ASurchargeReleasesAtMostTheWaterAboveTheGroundHoweverManyGrates) {
  // Ground 50 m, a release area of 2 m2 on a 400 m2 cell, a step of 20 s.
  // The release levels the head and the cell's water surface, once,
  // whatever the grate count, never more than (head - ground) x 2 m2; a
  // head between the ground and the cell's surface releases nothing (the
  // grates would only take it back).
  const struct {
    double head, depth, released;
  } rows[] = {
      {50.4, 0.0, 0.4 * 2.0 * 400.0 / 402.0},   // a dry cell: nearly all above the ground
      {50.4, 0.1, 0.3 * 2.0 * 400.0 / 402.0},   // 0.1 m of water on the cell
      {55.0, 0.25, 4.75 * 2.0 * 400.0 / 402.0},
      {50.05, 0.1, 0.0},                        // above the ground, below the cell's water: the grates may take
      {50.1, 0.1, 0.0},                         // at the cell's water: neither
  };
  for (const auto& r : rows) {
    for (int k : {1, 3, 9}) {
      dvec depth;
      depth.allocate(1);
      depth[1] = r.depth;
      double v = 0.0;
      const double q = inlet_exchange(k, 1, r.head, 50.0, 2.0, 20.0, depth, 1, 400.0, 0.6, 0.5, v);
      EXPECT_LE(-v, (r.head - 50.0) * 2.0 + 1e-12) << r.head << " " << k;
      if (r.released > 0.0) {
        EXPECT_NEAR(-v, r.released, 1e-12) << r.head << " " << r.depth << " " << k;
        EXPECT_NEAR(q * 20.0, v, 1e-12) << k;
        // Head and cell surface level after it.
        EXPECT_NEAR(r.head + v / 2.0, 50.0 + r.depth - v / 400.0, 1e-12) << r.head << " " << k;
        EXPECT_EQ(depth[1], r.depth) << k;
      } else {
        EXPECT_GE(v, 0.0) << r.head << " " << k;
        if (r.head >= 50.0 + r.depth) {
          EXPECT_EQ(v, 0.0) << r.head << " " << k;
        }
        EXPECT_NEAR(depth[1], r.depth - v / 400.0, 1e-15) << k;
      }
    }
  }
}

TEST(GrateInlets, AGrateTakesNoMoreThanTheRoomItIsGiven) {
  // Three grates at 0.1 m of water on a 400 m2 cell for 20 s take 5.65 m3
  // by the weir law; a room of 0.5 m3 (what raises the head to the cell's
  // water) holds them to that, a room of 0 to nothing, a wide room not at all.
  const double weir = 3 * 3.0 * (3.0 * 0.6 * 3.28) * std::pow(0.328, 1.5) * 0.02832 * 20.0;
  for (const double room : {0.5, 0.0, 1e9}) {
    dvec depth;
    depth.allocate(1);
    depth[1] = 0.1;
    double v = 0.0;
    const double q = inlet_exchange(3, 0, 49.0, 50.0, 2.0, 20.0, depth, 1, 400.0, 0.6, 0.5, v, room);
    const double expect = std::min(room, weir);
    EXPECT_NEAR(v, expect, 1e-12) << room;
    EXPECT_NEAR(q, expect / 20.0, 1e-12) << room;
    EXPECT_NEAR(depth[1], 0.1 - expect / 400.0, 1e-15) << room;
  }
}

TEST(GrateInlets, AGrateTakesNothingAgainstAHeadAtOrAboveItsCellsWater) {
  // The cell: ground 50 m, 0.1 m of water, its surface at 50.1 m. Without
  // release, three grates take their weir flow below that surface and
  // nothing at or above it.
  const double surface = 50.1;
  const struct {
    double head;
    bool takes;
  } rows[] = {{49.0, true}, {surface - 1e-9, true}, {surface, false}, {surface + 1e-9, false}, {52.0, false}};
  for (const auto& r : rows) {
    dvec depth;
    depth.allocate(1);
    depth[1] = 0.1;
    double v = 0.0;
    const double q = inlet_exchange(3, 0, r.head, 50.0, 2.0, 20.0, depth, 1, 400.0, 0.6, 0.5, v);
    if (r.takes) {
      EXPECT_GT(q, 0.0) << r.head;
      EXPECT_NEAR(400.0 * (0.1 - depth[1]), v, 1e-12) << r.head;
    } else {
      EXPECT_EQ(q, 0.0) << r.head;
      EXPECT_EQ(v, 0.0) << r.head;
      EXPECT_EQ(depth[1], 0.1) << r.head;
    }
  }
}

}  // namespace
}  // namespace kavro
