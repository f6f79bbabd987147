// Whole runs of the three overland schemes on ground that is not a smooth
// plane: a tilted plane whose outlet hydrograph must add up to the
// discharge the run booked and never rise above the equilibrium i*A, and
// rough hillslopes with pits, ponds and steep faces on which every scheme
// must run to its end with its balance closed. One time step per case here;
// the grids are written by the test into its scratch folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "test_support.h"

namespace kavro {
namespace {

using kavro_test::has;

using kavro_test::figure;
using kavro_test::read_file;
using kavro_test::write_file;
using kavro_test::write_grid;

// The same value in every cell of a grid.
std::function<double(int, int)> uniform(double v) {
  return [v](int, int) { return v; };
}

// Rows of an outlet hydrograph: elapsed minutes and discharge (m3/s).
struct hydrograph {
  std::vector<double> minutes, q;
};

hydrograph read_hydrograph(const std::filesystem::path& p) {
  hydrograph h;
  for (const auto& line : kavro_test::lines_of(read_file(p))) {
    double t = 0.0, q = 0.0;
    if (std::sscanf(line.c_str(), "%lf %lf", &t, &q) != 2) continue;
    h.minutes.push_back(t);
    h.q.push_back(q);
  }
  return h;
}

// The water the rows report: each row's discharge over the time since the
// row before it (the first row since the start), in m3.
double row_volume(const hydrograph& h) {
  double v = 0.0, before = 0.0;
  for (size_t k = 0; k < h.q.size(); ++k) {
    v += h.q[k] * (h.minutes[k] - before) * 60.0;
    before = h.minutes[k];
  }
  return v;
}

std::string card(const std::string& name, const std::string& value) {
  std::string line = name;
  line.resize(18, ' ');
  return line + value + "\n";
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// The project cards every case shares.
std::string common_cards(int rows, int cols, double dx, const char* scheme, double timestep, int minutes) {
  return "KAVROPROJECT\n" + card("WATERSHED_MASK", "mask.asc") + card("ELEVATION", "elevation.asc") +
         card("ROWS", std::to_string(rows)) + card("COLS", std::to_string(cols)) +
         card("GRIDSIZE", number(dx)) + card("TOT_TIME", std::to_string(minutes)) +
         card("TIMESTEP", number(timestep)) + card("START_DATE", "2010 7 1") + card("START_TIME", "9 0") +
         card("OUTROW", std::to_string(rows)) + card("OUTCOL", std::to_string(cols)) + card("HYD_FREQ", "1") +
         card("OVERTYPE", scheme) + card("SUMMARY", "summary.txt") + card("OUTLET_HYDRO", "outlet.txt");
}

class RoughGround : public ::testing::Test {
 protected:
  kavro_test::run_result run(const std::string& project) {
    write_file(dir / "p.prj", project);
    return kavro_test::run_program(kavro_test::kavro_binary(), {"p.prj"}, dir.path(), "",
                                   {"OMP_WAIT_POLICY=passive"});
  }
  kavro_test::scratch_dir dir;
};

// The tilted plane: 20 x 8 cells of 10 m falling 0.2 m per row southwards
// and 0.05 m per column eastwards to 100.0 m at the outlet corner, n 0.04,
// 40 mm/h for 60 min, 120 min with a row every minute. Equilibrium i*A =
// 40 / 3.6e6 m/s x 16,000 m2 = 0.177778 m3/s.
struct plane_case {
  const char* scheme;
  double timestep;
};

void PrintTo(const plane_case& c, std::ostream* os) { *os << c.scheme << " at " << c.timestep << " s"; }

class TiltedPlaneRows : public RoughGround, public ::testing::WithParamInterface<plane_case> {};

TEST_P(TiltedPlaneRows, AddUpToTheBookedDischargeAndStayBelowTheEquilibrium) {
  const plane_case& c = GetParam();
  write_grid(dir / "mask.asc", 20, 8, 10.0, uniform(1.0), "%.0f");
  write_grid(dir / "elevation.asc", 20, 8, 10.0,
             [](int r, int col) { return 100.0 + 0.2 * (20 - r) + 0.05 * (8 - col); });
  const auto r = run(common_cards(20, 8, 10.0, c.scheme, c.timestep, 120) + card("OUTSLOPE", "0.02") +
                     card("MANNING_N", "0.04") + card("RAIN_INTENSITY", "40") + card("RAIN_DURATION", "60"));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string summary = read_file(dir / "summary.txt");
  // ADE-PC gives the share of its face flow it held back; on this smooth
  // plane it holds back little at either step, and no warning is given.
  const bool pc = std::string(c.scheme) == "ade-pc";
  EXPECT_EQ(has(summary, "ADE-PC held back "), pc) << summary;
  if (pc) {
    EXPECT_LT(figure(summary, "ADE-PC held back"), 1.0) << summary;
  }
  EXPECT_FALSE(has(r.out, "Warning: OVERTYPE")) << r.out;
  const hydrograph h = read_hydrograph(dir / "outlet.txt");
  ASSERT_EQ(h.q.size(), 120u);
  const double booked = figure(summary, "Total amount of discharge=");
  ASSERT_GT(booked, 600.0) << summary;
  // Rows printed to eight decimals, the total to two.
  EXPECT_NEAR(row_volume(h), booked, 0.01) << summary;
  const double i_a = 40.0 / 3.6e6 * 16000.0;
  for (size_t k = 0; k < h.q.size(); ++k) EXPECT_LE(h.q[k], i_a * 1.001) << "minute " << h.minutes[k];
  // The plateau before the rain stops is the equilibrium itself.
  for (size_t k = 45; k < 60; ++k) EXPECT_NEAR(h.q[k], i_a, i_a * 1e-3) << "minute " << h.minutes[k];
}

// ADE-PC alternates its sweep order from pass to pass, so its single passes
// swing around the mean: 6 passes per row at 10 s, 15 at 4 s.
INSTANTIATE_TEST_SUITE_P(Schemes, TiltedPlaneRows,
                         ::testing::Values(plane_case{"explicit", 4}, plane_case{"ade", 5},
                                           plane_case{"ade-pc", 10}, plane_case{"ade-pc", 4}),
                         [](const auto& info) {
                           std::string name = info.param.scheme;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name + "_" + std::to_string(static_cast<int>(info.param.timestep)) + "s";
                         });

// The tilted plane of the run summaries, 60 x 40 cells of 10 m falling 0.1 m
// a row and 0.05 m a column to its outlet corner (OUTSLOPE 0.01, n 0.05),
// 36 mm/h for 60 min, 2 s steps: at the plateau (minutes 50 to 60, i*A =
// 2.4 m3/s) the outlet passes what reaches it whichever direction's pass
// runs first, and the order flips every step. Each step's discharge is a
// progress line. The corner sets which of the outlet's faces bring its
// water: from the south-east corner the faces of its west and north
// neighbours; from the north-east the west neighbour's and the outlet's own
// face toward the south, whose flow runs against its direction. When the
// face of the second pass, finding the outlet filled by the first, was
// solved with the outlet as a closed end, the discharge swung 2.457 / 2.339
// m3/s from step to step (4.9 % of i*A); the ADE's passes in either order
// swing 0.7 % here, the explicit scheme's sub-steps 0.02 %. A grid with
// any feature on takes the general kernels: a flow-block table whose every
// cell is open leaves the water where it was.
struct corner_case {
  const char* name;
  const char* scheme;
  int outrow, outcol;
  double per_row, per_col;  // ground falling toward the outlet row and column (m per cell)
  bool general = false;     // through the general kernels
};

void PrintTo(const corner_case& c, std::ostream* os) { *os << c.name; }

class CornerOutlet : public RoughGround, public ::testing::WithParamInterface<corner_case> {};

TEST_P(CornerOutlet, PassesItsInflowAtTheSameRateWhicheverPassRunsFirst) {
  const corner_case& c = GetParam();
  const int rows = 60, cols = 40;
  write_grid(dir / "mask.asc", rows, cols, 10.0, uniform(1.0), "%.0f");
  write_grid(dir / "elevation.asc", rows, cols, 10.0, [&](int r, int col) {
    return 100.0 + c.per_row * std::abs(r - c.outrow) + c.per_col * std::abs(col - c.outcol);
  });
  std::string project = common_cards(rows, cols, 10.0, c.scheme, 2.0, 60) + card("OUTSLOPE", "0.01") +
                        card("MANNING_N", "0.05") + card("RAIN_INTENSITY", "36") + card("RAIN_DURATION", "60");
  project = kavro_test::with_card(kavro_test::with_card(project, "OUTROW", std::to_string(c.outrow)), "OUTCOL",
                                  std::to_string(c.outcol));
  if (c.general) {
    write_grid(dir / "b.idx", rows, cols, 10.0, uniform(2.0), "%.0f");
    write_file(dir / "b.cmt", kavro_test::blocked_share_table("b.idx", "0.4"));
    project += card("MAPPING_TABLE", "b.cmt") + "OVR_FLOW_BLOCK\n";
  }
  const auto r = run(project);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const double i_a = 36.0 / 3.6e6 * rows * cols * 100.0;
  std::vector<kavro_test::progress> plateau;
  for (const auto& line : kavro_test::progress_lines(r.out)) {
    const auto p = kavro_test::parse_progress(line);
    if (p.minutes >= 50.0 && p.minutes <= 60.0) plateau.push_back(p);
  }
  ASSERT_EQ(plateau.size(), 301u) << r.out;
  for (size_t k = 0; k < plateau.size(); ++k) {
    EXPECT_LE(plateau[k].qout, i_a * 1.005) << "minute " << plateau[k].minutes;
    EXPECT_GE(plateau[k].qout, i_a * 0.97) << "minute " << plateau[k].minutes;
    if (k > 0) {
      EXPECT_NEAR(plateau[k].qout, plateau[k - 1].qout, i_a * 0.01) << "minute " << plateau[k].minutes;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, CornerOutlet,
                         ::testing::Values(corner_case{"ade_south_east", "ade", 60, 40, 0.1, 0.05},
                                           corner_case{"ade_north_east", "ade", 1, 40, 0.05, 0.1},
                                           corner_case{"ade_south_east_general", "ade", 60, 40, 0.1, 0.05, true},
                                           corner_case{"explicit_south_east", "explicit", 60, 40, 0.1, 0.05}),
                         [](const auto& info) { return std::string(info.param.name); });

// The rough hillslope: 40 x 40 cells of 5 m, ground 100 + 0.15 (40 - r) +
// 0.05 (40 - c) + a sin(2 pi r / pr) sin(2 pi c / pc) m, n 0.03, Green-Ampt
// soil (capillary 15 cm, porosity 0.45, moisture 0.2, conductivity 0.2 to
// 1.0 cm/h by cell), 80 mm/h for 30 min, 90 min. The bumps hold pits that
// fill and spill; their steep faces drain thin films fast.
struct hillslope_case {
  const char* name;
  const char* scheme;
  double timestep;
  double relief;  // amplitude a (m)
  int period_rows, period_cols;
};

void PrintTo(const hillslope_case& c, std::ostream* os) { *os << c.name; }

class RoughHillslope : public RoughGround, public ::testing::WithParamInterface<hillslope_case> {};

// Writes the hillslope's grids into `dir`; its project.
std::string hillslope_project(const kavro_test::scratch_dir& dir, const char* scheme, double timestep, double relief,
                              int period_rows, int period_cols) {
  const double pi = std::numbers::pi;
  write_grid(dir / "mask.asc", 40, 40, 5.0, uniform(1.0), "%.0f");
  write_grid(dir / "elevation.asc", 40, 40, 5.0, [&](int r, int col) {
    return 100.0 + 0.15 * (40 - r) + 0.05 * (40 - col) +
           relief * std::sin(2.0 * pi * r / period_rows) * std::sin(2.0 * pi * col / period_cols);
  });
  write_grid(dir / "conductivity.asc", 40, 40, 5.0,
             [](int r, int col) { return 0.2 + 0.08 * ((7 * r + 3 * col) % 11); });
  write_grid(dir / "capillary.asc", 40, 40, 5.0, uniform(15.0));
  write_grid(dir / "porosity.asc", 40, 40, 5.0, uniform(0.45));
  write_grid(dir / "moisture.asc", 40, 40, 5.0, uniform(0.2));
  return common_cards(40, 40, 5.0, scheme, timestep, 90) + card("OUTSLOPE", "0.03") + card("MANNING_N", "0.03") +
         "GREEN_AMPT\n" + card("CONDUCTIVITY", "conductivity.asc") + card("CAPILLARY", "capillary.asc") +
         card("POROSITY", "porosity.asc") + card("MOISTURE", "moisture.asc") + card("RAIN_INTENSITY", "80") +
         card("RAIN_DURATION", "30");
}

TEST_P(RoughHillslope, RunsToItsEndWithItsBalanceClosed) {
  const hillslope_case& c = GetParam();
  const auto r = run(hillslope_project(dir, c.scheme, c.timestep, c.relief, c.period_rows, c.period_cols));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(has(r.out, "negative depth")) << r.out;
  const std::string summary = read_file(dir / "summary.txt");
  EXPECT_NEAR(figure(summary, "Total amount of precip="), 1600.0, 0.005) << summary;
  EXPECT_LE(std::fabs(figure(summary, "Overall mass balance error =")), 0.01) << summary;
  // Whatever a scheme clipped is in the books: the run's error is exactly
  // the clipped water (none here), not water made outside them.
  EXPECT_EQ(figure(summary, "mass cleanup error from overland:"), 0.0) << summary;
  const hydrograph h = read_hydrograph(dir / "outlet.txt");
  ASSERT_EQ(h.q.size(), 90u);
  const double booked = figure(summary, "Total amount of discharge=");
  ASSERT_GT(booked, 1.0) << summary;
  EXPECT_NEAR(row_volume(h), booked, std::max(0.005 * booked, 0.01)) << summary;
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, RoughHillslope,
    ::testing::Values(hillslope_case{"explicit_5s", "explicit", 5, 0.4, 7, 5},
                      hillslope_case{"ade_5s", "ade", 5, 0.4, 7, 5},
                      hillslope_case{"ade_pc_20s", "ade-pc", 20, 0.4, 7, 5},
                      // Short pits: today's explicit scheme made water here at 10 s ...
                      hillslope_case{"explicit_10s_pits_4_by_3", "explicit", 10, 0.4, 4, 3},
                      // ... and stopped on a negative depth here.
                      hillslope_case{"explicit_10s_pits_3_by_4", "explicit", 10, 0.3, 3, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// The hillslope of 0.4 m bumps of period 7 x 5 by scheme and step: the
// discharge (m3) each run books. While faces carried more than levels two
// cells the water in the pits swung from pass to pass and drained them
// erratically: the ADE gave 151.98, 182.57, 174.85, 166.81, 162.82 and
// 159.83 m3 at 0.25, 0.5, 2, 5, 10 and 20 s; now about 140 at every step.
// The explicit scheme matches the ADE where its step is short; ADE-PC, one
// pass per direction over the whole step, matches it on 5 m cells at 1 s
// (its step on these cells: (5 m / 5 m)^2 = 1 s) and holds water back on
// longer steps (the README gives the figures).
class HillslopeDischarge : public RoughGround {
 protected:
  double discharge(const char* scheme, double timestep) {
    const auto r = run(hillslope_project(dir, scheme, timestep, 0.4, 7, 5));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::string summary = read_file(dir / "summary.txt");
    EXPECT_LE(std::fabs(figure(summary, "Overall mass balance error =")), 0.01) << summary;
    return figure(summary, "Total amount of discharge=");
  }
};

TEST_F(HillslopeDischarge, TheAdeDrainsThePitsAlikeAtEveryStep) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "some 50,000 passes of 1,600 cells: left to the plain build";
#endif
  std::vector<double> ade;
  for (double step : {0.25, 0.5, 2.0, 5.0, 10.0, 20.0}) ade.push_back(discharge("ade", step));
  const auto [lo, hi] = std::minmax_element(ade.begin(), ade.end());
  EXPECT_GT(*lo, 100.0);
  EXPECT_LT(*hi, *lo * 1.03) << "from " << *lo << " to " << *hi;
  // The explicit at the two shortest steps, within 2 % of the ADE there.
  EXPECT_NEAR(discharge("explicit", 0.25), ade[0], 0.02 * ade[0]);
  EXPECT_NEAR(discharge("explicit", 0.5), ade[1], 0.02 * ade[1]);
  // ADE-PC at its step, within 3 % of the ADE at the same step.
  const double ade_1s = discharge("ade", 1.0);
  EXPECT_NEAR(discharge("ade-pc", 1.0), ade_1s, 0.03 * ade_1s);
}

// The 36 x 32 valley of 30 m cells (tests/data/lake_valley) without its
// lakes, 50 mm/h for 60 min, 180 min, under the ADE and ADE-PC at the same
// step. ADE-PC gives the share of its face flow its caps and donor limit held
// back; the warning follows from that share and from nothing else: it is
// given where ADE-PC discharges clearly less than the ADE (more than 2 %),
// and not where it discharges what the ADE does (within 0.5 %).
class ValleyHeldBack : public RoughGround, public ::testing::WithParamInterface<int> {
 protected:
  struct outcome {
    double discharge = 0.0;
    double share = -1.0;  // ADE-PC's held-back share (percent), -1 when not printed
    bool warned = false;
    std::string console, summary;
  };
  outcome valley_run(const char* scheme, int timestep) {
    for (const auto& e : std::filesystem::directory_iterator(kavro_test::data_dir() / "lake_valley"))
      std::filesystem::copy_file(e.path(), dir / e.path().filename().string(),
                                 std::filesystem::copy_options::overwrite_existing);
    std::string project;
    for (const std::string& line : kavro_test::lines_of(read_file(dir / "p.prj")))
      if (line.rfind("OVERLAND_LAKE", 0) != 0 && line.rfind("WRITE_OV_HOTSTART", 0) != 0) project += line + "\n";
    project = kavro_test::with_card(project, "OVERTYPE", scheme);
    project = kavro_test::with_card(project, "TIMESTEP", std::to_string(timestep));
    const auto r = run(project);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    outcome o;
    o.console = r.out;
    o.summary = read_file(dir / "s.txt");
    EXPECT_LE(std::fabs(figure(o.summary, "Overall mass balance error =")), 1e-4) << o.summary;
    o.discharge = figure(o.summary, "Total amount of discharge=");
    if (has(o.summary, "ADE-PC held back ")) o.share = figure(o.summary, "ADE-PC held back");
    o.warned = has(r.out, "Warning: OVERTYPE ade-pc with TIMESTEP " + std::to_string(timestep) + " s held back");
    EXPECT_EQ(has(o.summary, "-Warning: OVERTYPE ade-pc with TIMESTEP " + std::to_string(timestep) + " s held back"),
              o.warned)
        << o.summary;
    return o;
  }
};

TEST_P(ValleyHeldBack, AdePcWarnsFromTheShareItHeldBack) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "two whole runs of 180 min on 802 cells: left to the plain build";
#endif
  const int step = GetParam();
  const outcome ade = valley_run("ade", step);
  EXPECT_LT(ade.share, 0.0) << "the ADE gives no held-back share";
  EXPECT_FALSE(has(ade.console, "Warning: OVERTYPE")) << ade.console;
  const outcome pc = valley_run("ade-pc", step);
  ASSERT_GE(pc.share, 0.0) << pc.summary;
  ASSERT_GT(ade.discharge, 20000.0) << ade.summary;
  const double short_of_ade = 1.0 - pc.discharge / ade.discharge;
  if (short_of_ade > 0.02) {
    EXPECT_TRUE(pc.warned) << "short by " << short_of_ade << ", share " << pc.share;
  }
  if (short_of_ade < 0.005) {
    EXPECT_FALSE(pc.warned) << "short by " << short_of_ade << ", share " << pc.share;
  }
  // The warning names the share the summary prints.
  if (pc.warned) {
    char text[64];
    std::snprintf(text, sizeof text, "held back %.2f percent", pc.share);
    EXPECT_TRUE(has(pc.console, text)) << pc.console;
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, ValleyHeldBack, ::testing::Values(5, 10, 20, 30, 36, 41),
                         [](const auto& info) { return std::to_string(info.param) + "s"; });

}  // namespace
}  // namespace kavro
