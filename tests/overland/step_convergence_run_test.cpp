// The outlet hydrograph of every overland scheme settles as the step falls,
// and the schemes agree at their settled steps, on tilted V-catchments: two
// planes sloping 0.05 across toward a 20 m strip of rough ground (Manning n
// 0.15, the planes 0.015) and 0.02 down toward the outlet edge, all
// overland. The times the outlet reaches half and 0.9 of the equilibrium
// discharge (t50, t90) of the ADE and of the explicit scheme must move by
// less than 2 % from 5 to 2 s and from 2 to 1 s (the ADE on the large V
// from 5 to 2 s), and the other schemes must reach t90 within 3 % of the
// ADE (on the small V the explicit its t50 too).
//
// - the V of 20 m cells: 1,620 x 1,000 m, 10.8 mm/h for 90 min, 180 min
//   run, the outlet a strip cell of the last row, 4.86 m3/s at equilibrium;
// - a small V of 4 m cells (planes of 200 m, 300 m long, 7,875 cells),
//   100 mm/h for 40 min, 60 min run, 3.5 m3/s at equilibrium: each strip
//   column carries some 0.7 m3/s, and the one-cell outlet drains the whole
//   strip through 4 m of width, so the water ponds there, and the faces
//   into the pond carry the strip's flow into a cell that is itself
//   draining. Before, the limit that keeps two surfaces from crossing in a
//   pass held these faces back by an amount that grew with the step: the
//   ADE's t90 went from 21.6 min at 5 s to 24.8 at 2 s. The explicit
//   scheme drained the outlet once a routing call, after all its
//   sub-steps, so the pond filled within a call cut into sub-steps and
//   held the faces into it back: its t90 read 21.0, 16.3 and 17.3 min at
//   5, 2 and 1 s. ADE-PC reaches the ADE's answer as its step falls (t90
//   17.8, 17.5 and 17.3 min at 2, 1 and 0.5 s, the ADE 17.2): before the
//   pond's runs of faces were solved together in its pass it seemed to
//   settle from 2 to 1 s at 19.4-19.5 min, 13 % after the ADE, and came
//   within 3.4 % of it only at 0.25 s; with the runs but the outlet a closed
//   end within them (its drain came after the pass), the faces into the
//   outlet were held back and its t90 read 18.5, 18.0 and 17.7 min. At
//   2 s it runs 3.6 % late holding back 36 % of its face flow, below the
//   share at which it warns: the mean Courant number of its faces (0.42,
//   0.21 at 1 s) warns of it;
// - a V of 2 m cells (planes of 100 m, 300 m long, 16,500 cells), 100 mm/h
//   for 40 min, 60 min run: the planes run off as a sheet of a few
//   millimetres. Before, the ADE's sub-step control watched only cells
//   deeper than a centimetre, so at 5 s the sheet ran more than a cell per
//   pass: t50 12.57 and t90 28.05 min at 5 s against 13.12 and 29.88 at 2 s.
// - a V of 2 m cells with planes of 200 m (300 m long, 31,500 cells),
//   100 mm/h for 40 min, 60 min run: the outlet ponds some 1.4 m deep and
//   the pond's faces run far beyond their level caps. Held to them, the
//   pond passed its flow only by steepening about flow x sub-step / cell
//   area per cell, so the answer followed the sub-step the control chose:
//   the ADE's t90 read 38.6, 38.6 and 39.7 min at 5, 2 and 1 s (31.8 at
//   sub-steps of 0.03 s, 32.1 under the explicit scheme at 1 s). The runs
//   of faces beyond their caps are now solved together with their cells'
//   surfaces at the pass's end. ADE-PC, whose one pass spans the step,
//   reaches t90 at 34.1, 32.8 and 32.2 min at 2, 1 and 0.5 s against the
//   ADE's 31.4 (36.3, 34.4 and 33.4 while its outlet was a closed end
//   within the runs; not run here, for the time it takes).
// Every run closes its balance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

struct catchment {
  const char* name;
  double dx;           // cell size (m)
  double plane_width;  // width of each plane beside the strip (m)
  double length;       // down the strip (m)
  double rain_mm_h;
  int rain_minutes;
  int run_minutes;
};

constexpr double strip_width = 20.0;

double equilibrium(const catchment& c) {
  return c.rain_mm_h / 1000.0 / 3600.0 * (2.0 * c.plane_width + strip_width) * c.length;
}

// Writes the catchment under `scheme` at `step` seconds into `dir`.
void write_catchment(const fs::path& dir, const catchment& c, const char* scheme, double step) {
  const double width = 2.0 * c.plane_width + strip_width;
  const int cols = static_cast<int>(std::lround(width / c.dx)), rows = static_cast<int>(std::lround(c.length / c.dx));
  const double strip_lo = c.plane_width, strip_hi = c.plane_width + strip_width;
  auto x_of = [&](int col) { return (col - 0.5) * c.dx; };
  auto in_strip = [&](int col) { return x_of(col) >= strip_lo && x_of(col) <= strip_hi; };
  write_grid(dir / "mask.asc", rows, cols, c.dx, [](int, int) { return 1.0; }, "%.0f");
  write_grid(dir / "elevation.asc", rows, cols, c.dx, [&](int row, int col) {
    const double y = c.length - (row - 0.5) * c.dx, x = x_of(col);
    return 10.0 + 0.02 * y + 0.05 * std::max({0.0, strip_lo - x, x - strip_hi});
  });
  write_grid(dir / "rough.idx", rows, cols, c.dx, [&](int, int col) { return in_strip(col) ? 2.0 : 1.0; }, "%.0f");
  auto table_row = [](int id, const char* what, const char* n) {
    std::string line = "     " + std::to_string(id) + " " + what;
    line.resize(86, ' ');
    return line + n + "\n";
  };
  const std::string head = "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP rough.idx Landuse\nROUGHNESS Landuse\nNUM_IDS 2\n";
  write_file(dir / "rough.cmt", head + "ID  description" + std::string(74, ' ') + "Manning n\n" +
                                    table_row(1, "planes", "0.015") + table_row(2, "strip", "0.15"));
  const int out_col = static_cast<int>((strip_lo + strip_hi) / 2.0 / c.dx) + 1;
  std::ostringstream p;
  p << "KAVROPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elevation.asc\nROWS " << rows << "\nCOLS " << cols
    << "\nGRIDSIZE " << c.dx << "\nTOT_TIME " << c.run_minutes << "\nTIMESTEP " << step << "\nOUTROW " << rows
    << "\nOUTCOL " << out_col << "\nOUTSLOPE 0.02\nMAPPING_TABLE rough.cmt\nPRECIP_UNIF\nSTART_DATE 2010 7 1\n"
    << "START_TIME 9 0\nRAIN_INTENSITY " << c.rain_mm_h << "\nRAIN_DURATION " << c.rain_minutes << "\nOVERTYPE "
    << scheme << "\nHYD_FREQ 1\nNUM_THREADS 2\nQUIET\nSUMMARY summary.txt\nOUTLET_HYDRO outlet.txt\n";
  write_file(dir / "v.prj", p.str());
}

// The first minute the hydrograph reaches `level`, between its rows by
// linear interpolation; NaN when it never does.
double first_reach(const std::vector<std::pair<double, double>>& rows, double level) {
  double t0 = 0.0, q0 = 0.0;
  for (const auto& [t, q] : rows) {
    if (q >= level) return q == q0 ? t : t0 + (level - q0) / (q - q0) * (t - t0);
    t0 = t, q0 = q;
  }
  return std::nan("");
}

struct outcome {
  double t50 = 0, t90 = 0;
  bool pc_warned = false;  // ADE-PC's summary lists a warning of its own
};

// Runs the catchment and reads t50 and t90 from its outlet hydrograph;
// checks that the run ends cleanly and closes its balance.
outcome run_catchment(const catchment& c, const char* scheme, double step) {
  scratch_dir dir;
  write_catchment(dir.path(), c, scheme, step);
  const run_result r = run_program(kavro_binary(), {"v.prj"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << scheme << " at " << step << " s: " << r.out << r.err;
  std::vector<std::pair<double, double>> rows;
  for (const std::string& line : lines_of(read_file(dir / "outlet.txt"))) {
    std::istringstream in(line);
    double t = 0, q = 0;
    if (in >> t >> q) rows.emplace_back(t, q);
  }
  EXPECT_GE(rows.size(), static_cast<size_t>(c.run_minutes)) << scheme << " at " << step << " s";
  const std::string summary = read_file(dir / "summary.txt");
  const double balance = figure(summary, "Overall mass balance error =");
  // (printed in percent with six decimals)
  EXPECT_LT(std::fabs(balance), 5e-6) << scheme << " at " << step << " s: balance error " << balance << " %";
  const double q_eq = equilibrium(c);
  return {first_reach(rows, 0.5 * q_eq), first_reach(rows, 0.9 * q_eq),
          has(summary, "-Warning: OVERTYPE ade-pc")};
}

// A pair of runs that each reach 0.9 of the equilibrium, and whose t90
// (and with `t50_too` their t50) lie within `tolerance` of each other,
// relative to the reference run's. The schemes are held to their t90: on
// the rising limb the explicit scheme's sweeps, which both read the depths
// of the sub-step's start, run ahead of the ADE's by a minute at 20 m.
struct agreement {
  const char* scheme;
  double step;
  const char* ref_scheme;
  double ref_step;
  double tolerance;
  bool t50_too;
};

struct convergence_case {
  catchment ground;
  std::vector<agreement> checks;
  // Steps at which ADE-PC warns exactly where its t90 lies more than 3 %
  // from the ADE's at 2 s: the warning is what tells a user the step is too
  // long for it.
  std::vector<double> pc_warning_steps = {};
};

void PrintTo(const convergence_case& c, std::ostream* os) { *os << c.ground.name; }

class StepConvergence : public ::testing::TestWithParam<convergence_case> {};

TEST_P(StepConvergence, TheHydrographSettlesAsTheStepFallsAndTheSchemesAgree) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "whole runs of thousands of cells over hours: left to the plain build";
#endif
  const convergence_case& c = GetParam();
  struct done {
    std::string scheme;
    double step;
    outcome o;
  };
  std::vector<done> runs;
  auto result = [&](const char* scheme, double step) {
    for (const done& d : runs)
      if (d.scheme == scheme && d.step == step) return d.o;
    runs.push_back({scheme, step, run_catchment(c.ground, scheme, step)});
    return runs.back().o;
  };
  for (const agreement& a : c.checks) {
    const outcome ref = result(a.ref_scheme, a.ref_step), got = result(a.scheme, a.step);
    const std::string what = std::string(a.scheme) + " at " + std::to_string(a.step) + " s against " + a.ref_scheme +
                             " at " + std::to_string(a.ref_step) + " s";
    ASSERT_TRUE(std::isfinite(ref.t90) && std::isfinite(got.t90)) << what;
    if (a.t50_too) {
      EXPECT_NEAR(got.t50, ref.t50, a.tolerance * ref.t50) << what << ": t50";
    }
    EXPECT_NEAR(got.t90, ref.t90, a.tolerance * ref.t90) << what << ": t90";
  }
  for (double step : c.pc_warning_steps) {
    const outcome ref = result("ade", 2.0), got = result("ade-pc", step);
    const double off = std::fabs(got.t90 / ref.t90 - 1.0);
    EXPECT_EQ(got.pc_warned, off > 0.03) << "ade-pc at " << step << " s: t90 " << got.t90 << " min against the ADE's "
                                         << ref.t90 << " at 2 s";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Catchments, StepConvergence,
    ::testing::Values(convergence_case{{"v_20m", 20.0, 800.0, 1000.0, 10.8, 90, 180},
                                       {{"ade", 5.0, "ade", 2.0, 0.02, true},
                                        {"explicit", 2.0, "ade", 2.0, 0.03, false},
                                        {"explicit", 5.0, "explicit", 2.0, 0.02, true},
                                        {"explicit", 1.0, "explicit", 2.0, 0.02, true},
                                        {"ade-pc", 5.0, "ade", 2.0, 0.03, false}}},
                      convergence_case{{"ponded_outlet_4m", 4.0, 200.0, 300.0, 100.0, 40, 60},
                                       {{"ade", 5.0, "ade", 2.0, 0.02, true},
                                        {"ade", 1.0, "ade", 2.0, 0.02, true},
                                        {"explicit", 5.0, "explicit", 2.0, 0.02, true},
                                        {"explicit", 1.0, "explicit", 2.0, 0.02, true},
                                        {"explicit", 2.0, "ade", 2.0, 0.03, true},
                                        {"ade-pc", 1.0, "ade", 2.0, 0.03, true},
                                        {"ade-pc", 0.25, "ade", 2.0, 0.03, true}},
                                       {2.0, 1.0}},
                      convergence_case{{"ponded_outlet_2m", 2.0, 200.0, 300.0, 100.0, 40, 60},
                                       {{"ade", 5.0, "ade", 2.0, 0.02, true},
                                        {"ade", 1.0, "ade", 2.0, 0.02, true}}},
                      convergence_case{{"sheet_2m", 2.0, 100.0, 300.0, 100.0, 40, 60},
                                       {{"ade", 5.0, "ade", 2.0, 0.02, true}}}),
    [](const ::testing::TestParamInfo<convergence_case>& info) { return std::string(info.param.ground.name); });

}  // namespace
}  // namespace kavro_test
