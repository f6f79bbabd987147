// Whole runs where water leaves the grid through an overland boundary cell:
// the water takes its dissolved mass along. A tracer that rains at 5000 g/m3
// leaves at 5 kg/m3 through the outlet and through the boundary alike, and a
// channel lake that a boundary drains keeps the concentration of the water
// it holds. Before, the boundary's water left clean: the mass stayed behind
// and the outlet ran at 8.17 g/L (slope boundary), a held cell put its mass
// into the land store, and a lake drained by a boundary stood at 8,442 g/m3.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "test_support.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

// The tracer's table over index map `cells` ("Cells", ID 1) raining at 5000
// g/m3 and starting at `initial` g/m3 in the surface water, beside the
// overland boundary table over b.idx, whose ID 2 cells have `type` and
// `value`, and for the types a series drives (3 to 5) the index of the one
// time series, "Flux".
std::string tracer_and_boundary(const char* cells, int type, double value, double initial) {
  char row[400];
  std::snprintf(row, sizeof row, "%-86s%-12s%-12s%-12s%-12s%-12s%-12g%-12s%s\n", "1", "0", "0", "0", "0", "0",
                initial, "0", "0");
  char bound[300];
  std::snprintf(bound, sizeof bound, "%6d %-79s0 0\n%6d %-79s%d %g\n", 1, "free", 2, "boundary", type, value);
  return std::string("KAVRO_INDEX_MAP_TABLES\nINDEX_MAP ") + cells +
         " \"Cells\"\nINDEX_MAP b.idx Bnd\nCONTAMINANT_TRANSPORT\nNUM_CONTAM 1\n\"Tracer\" \"Cells\" "
         "\"tracer\"\n"
         "PRECIP_CONC 5000\nPARTITION 0\nNUM_IDS 1\nID header\n" +
         row + "OVERLAND_BOUNDARY Bnd\nNUM_IDS 2\nID description type value\n" + bound +
         (type >= 3 && type <= 5 ? "TIME_SERIES_INDEX\nNUM_IDS 1\nID name\n     1 Flux\n" : "");
}

// A constant flux of q m3/s all through the run, series "Flux".
void write_flux(const fs::path& dir, double q) {
  char text[200];
  std::snprintf(text, sizeof text, "KAVRO_TS\nFlux\nRELATIVE\n0 0 0 0 0 %g\n0 0 5 0 0 %g\nEND_TS\n", q, q);
  write_file(dir / "q.ts", text);
}

struct strip_case {
  const char* name;
  int type;
  double value;      // slope, level (m) or the series index
  double flux;       // m3/s of the series, for types 4 and 5
  const char* lost;  // the summary's line of the boundary's water out
  // The held level stands above the ground and gives the outlet's cell
  // water of its own, which comes in clean: the outlet runs below 5 kg/m3,
  // and the boundary's water is what reached the cell less what it gave.
  bool gives_water;
};

TEST(BoundaryMass, WaterLeavingThroughABoundaryCellTakesItsMass) {
  const strip_case cases[] = {
      {"slope 0.01", 1, 0.01, 0.0, "Volume overland lost to specified slope boundary:", false},
      {"level under the ground", 2, 0.05, 0.0, "Volume overland lost to specified head boundary:", false},
      {"level 2 cm above the ground", 3, 100.02, 0.0,
       "Volume overland lost to specified head boundary:", true},
      {"withdrawal of 0.01 m3/s", 5, 1, -0.01,
       "Volume overland lost from specified discharge boundary:", false},
  };
  for (const strip_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    fs::copy(data_dir() / "boundary_tracer_strip", dir.path());
    std::string project = read_file(dir / "p.prj");
    if (c.type == 3) {
      // A held water-surface level through a time series.
      project += "TIME_SERIES_FILE q.ts\n";
      write_flux(dir.path(), c.value);
    } else if (c.type >= 4) {
      project += "TIME_SERIES_FILE q.ts\n";
      write_flux(dir.path(), c.flux);
    }
    write_file(dir / "p.prj", project);
    write_file(dir / "t.cmt", tracer_and_boundary("mask.asc", c.type, c.type == 3 ? 1 : c.value, 0.0));
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string s = read_file(dir / "summary.txt");
    const auto f = [&](const char* label) { return figure(s, label); };
    const auto g = [&](const char* label) { return figure_after_leader(s, label); };
    const double out = f(c.lost), discharged = f("Total amount of discharge=");
    ASSERT_GT(out, 10.0) << s;
    ASSERT_GT(discharged, 10.0) << s;
    if (c.gives_water) {
      EXPECT_LT(g("Outlet flux") / discharged, 5.0) << s;
      EXPECT_GT(g("Out at overland boundaries"), 1000.0) << s;
    } else {
      // Each water leaves at the rain's 5 kg/m3 (the last step's water on
      // the cells aside).
      EXPECT_NEAR(g("Out at overland boundaries") / out, 5.0, 0.02) << s;
      EXPECT_NEAR(g("Outlet flux") / discharged, 5.0, 0.02) << s;
    }
    // Nothing is parked in the land store, and the books close against the
    // 2,160 kg that rained.
    EXPECT_NEAR(g("Final undissolved mass"), 0.0, 1e-9) << s;
    EXPECT_NEAR(g("Precipitation gain"), 2160.0, 0.005) << s;
    EXPECT_NEAR(g("Outlet flux") + g("Out at overland boundaries") + g("Final Dissolved Mass on Overland"),
                2160.0, 0.02)
        << s;
    EXPECT_LT(std::fabs(g("Dissolved mass balance error %")), 1e-4) << s;
    EXPECT_NEAR(f("Total mass out of system"), g("Outlet flux") + g("Out at overland boundaries"), 0.015)
        << s;
  }
}

// Column 2 of the strip passes its water to column 3 through a rating face
// (type 6, partner type 99): the water takes its mass along, and the
// outlet's water runs at the rain's 5 kg/m3 (before, 431.81 m3 left with
// 719.94 kg and 1,440 kg stood on the cells in 0.2 m3 of water).
TEST(BoundaryMass, ARatingFaceMovesTheMassWithItsWater) {
  scratch_dir dir;
  fs::copy(data_dir() / "boundary_tracer_strip", dir.path());
  write_file(dir / "p.prj", read_file(dir / "p.prj") + "ELEV_SERIES_FILE es.txt\n");
  write_file(dir / "es.txt", "KAVRO_ES\nCurve\n0 0\n0.1 0.05\n1 1\nEND_ES\n");
  write_file(dir / "b.idx", "north: 20\nsouth: 0\neast: 60\nwest: 0\nrows: 1\ncols: 3\n1 2 3\n");
  std::string table = tracer_and_boundary("mask.asc", 6, 1, 0.0);
  // The partner cell's row after the rating cell's, and the curve's name.
  table.replace(table.find("NUM_IDS 2\nID description"), 9, "NUM_IDS 3");
  char partner[200];
  std::snprintf(partner, sizeof partner, "%6d %-79s99 0\n", 3, "partner");
  table += partner;
  table += "RATINGCURVES\nNUM_IDS 1\nID name\n     1 Curve\n";
  write_file(dir / "t.cmt", table);
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string s = read_file(dir / "summary.txt");
  const double discharged = figure(s, "Total amount of discharge=");
  ASSERT_GT(discharged, 400.0) << s;
  EXPECT_NEAR(figure_after_leader(s, "Outlet flux") / discharged, 5.0, 0.01) << s;
  EXPECT_LT(figure_after_leader(s, "Final Dissolved Mass on Overland"), 5.0) << s;
  EXPECT_LT(std::fabs(figure_after_leader(s, "Dissolved mass balance error %")), 1e-4) << s;
}

// The channel lake beside the overland lake's valley, without the overland
// lake, its water and channels at 5000 g/m3 like the rain, drained at 0.5
// m3/s through a boundary on its cell (row 30, column 16): the lake ends at
// 5000 g/m3, as it does without the boundary.
TEST(BoundaryMass, AChannelLakeDrainedThroughABoundaryKeepsItsConcentration) {
  scratch_dir dir;
  fs::copy(data_dir() / "lakes_beside_channel_lake", dir.path());
  std::string project =
      without_card(without_card(read_file(dir / "p.prj"), "OVERLAND_LAKE_MAP"), "OVERLAND_LAKE_FILE");
  project +=
      "MAPPING_TABLE t.cmt\nOV_CON_TRANS\nCHAN_CON_TRANS\nCHAN_DECAY_COEF 0\nCHAN_DISP_COEF 0\n"
      "INIT_CHAN_CONC 5000\nOV_BOUNDARY\nTIME_SERIES_FILE q.ts\n";
  write_file(dir / "p.prj", project);
  write_grid(
      dir / "b.idx", 36, 32, 30.0, [](int r, int c) { return r == 30 && c == 16 ? 2.0 : 1.0; }, "%.0f");
  write_grid(
      dir / "c.idx", 36, 32, 30.0, [](int, int) { return 1.0; }, "%.0f");
  write_file(dir / "t.cmt", tracer_and_boundary("c.idx", 5, 1, 5000.0));
  write_flux(dir.path(), -0.5);
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string s = read_file(dir / "s.txt");
  const double out = figure(s, "Volume overland lost from specified discharge boundary:");
  ASSERT_GT(out, 1000.0) << s;
  EXPECT_NEAR(figure(s, "Final Conc in lake (mg/L) 1 ="), 5000.0, 1.0) << s;
  EXPECT_NEAR(figure_after_leader(s, "Out at overland boundaries") / out, 5.0, 0.005) << s;
  EXPECT_LT(std::fabs(figure_after_leader(s, "Dissolved mass balance error %")), 1e-4) << s;
}

}  // namespace
}  // namespace kavro_test
