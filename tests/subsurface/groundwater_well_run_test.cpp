// Wells the aquifer cannot feed, run whole: the 12 x 5 continuation plane
// of 20 m cells with one well in row 6, column 2, pumping from a trickle to
// far more than the aquifer holds, over the redistribution soil and over
// Richards columns, at a step that divides the groundwater interval and one
// that divides nothing. Every row closes against the water that entered,
// its groundwater block's lines add up to its total, and no well pumps more
// than the aquifer held above its floor and took in. Before, the floor lifted
// the heads the well drew below it with new water: 665.91 m3 made at
// 1000 m3/s ("CHECK YOUR MODEL"), and the Richards rows stopped after 1,000
// Picard passes. Beside them, a long-term valley of tests/data/
// groundwater_runs/long_sewer (layered soil, retention, a sewer, an aquifer
// 12 m thick with a small well) whose aquifer never nears its floor: before,
// its infiltration clock woke between events with a span starting in the
// future, drew 256.48 m3 out of a pond-fed soil and the aquifer under it,
// and the floor lifted the heads back with new water.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "framework/main_state.h"
#include "in_process_run.h"
#include "overland/bmp_units.h"
#include "test_support.h"
#include "whole_runs.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using kavro_test::data_dir;
using kavro_test::run_through_driver;
using kavro_test::write_file;
using kavro_test::write_grid;

// The run's water books from its own totals, and the groundwater block's
// identity: "Total inputs to groundwater" against the sum of its lines.
struct well_books {
  double entered = 0;   // rain + inflow across held heads + point sources + water lifting heads to the floor
  double residual = 0;  // initial stores + entered - outflows - final stores (m3)
  double block_gap = 0; // total inputs - (lines - change of the water in transit) (m3)
  double pumped = 0, floor_made = 0;
};

well_books well_books_of(const main_state& ms) {
  well_books b;
  const double held_in = std::max(ms.vol_gw_bound_flux_total, 0.0);
  const double held_out = std::max(-ms.vol_gw_bound_flux_total, 0.0);
  b.entered = ms.vol_precip_total + held_in + ms.vol_ov_point_sources_total + ms.vol_chan_point_sources_total +
              ms.vol_ov_bound_in_total +
              ms.vol_gw_floor_made_total;
  double units_out = 0.0;
  if (ms.ov_bmp_on && ms.bmp_list) units_out = ms.bmp_list->total_vol_evap + ms.bmp_list->total_vol_seep_out;
  const double out = ms.vol_discharge_total + ms.vol_evap_total + ms.vol_ov_bound_out_total + ms.vol_lake_evap_total +
                     ms.vol_canopy_sublimation_total + held_out + ms.vol_pumping_total + ms.vol_leakage_total +
                     units_out;
  b.residual = ms.vol_init_total + b.entered - out - ms.vol_final_total;
  const double tile = (ms.drain ? ms.drain->gw_to_drain_total : 0.0) + ms.vol_gw_to_tile_total;
  // Under Richards columns the sat/unsat volume is the columns' release as
  // they are rebuilt, which leaves them as downward flux: it is in the
  // recharge line already.
  const double sat_unsat = ms.richards_on == 1 ? 0.0 : ms.vol_sat_unsat_total;
  const double lines = sat_unsat - ms.vol_exfil_total + ms.vol_recharge_total - ms.vol_leakage_total -
                       ms.vol_pumping_total - tile + ms.vol_river_to_gw_total - ms.vol_gw_to_river_total +
                       ms.vol_lakes_to_gw_total - ms.vol_gw_to_lakes_total + ms.vol_gw_xy_gain_total -
                       ms.vol_gw_xy_loss_total + ms.vol_gw_floor_made_total;
  b.block_gap = ms.vol_gw_inputs_total - (lines - (ms.vol_gw_transit_final - ms.vol_gw_transit_init));
  b.pumped = ms.vol_pumping_total;
  b.floor_made = ms.vol_gw_floor_made_total;
  return b;
}

enum class well_soil { redist, richards };

// A valley of tests/data/groundwater_runs (long_sewer, richards_well_floor)
// with its project as the run's p.prj.
void write_valley(const fs::path& dir, const char* folder) {
  const fs::path data = data_dir() / "groundwater_runs" / folder;
  for (const auto& e : fs::directory_iterator(data))
    fs::copy_file(e.path(), dir / (e.path().extension() == ".prj" ? fs::path("p.prj") : e.path().filename()));
}

// The plane of tests/data/channel_runs/plane over the aquifer of
// tests/data/continuation, 50 mm/h for 25 min of a 30 min run, one well of
// `q` m3/s.
void write_plane(const fs::path& dir, well_soil method, int step_s, double q, bool units = false) {
  const fs::path plane = data_dir() / "channel_runs" / "plane", cont = data_dir() / "continuation";
  for (const char* f : {"mask.asc", "elevation.asc", "chan.txt", "chan.gst"}) fs::copy_file(plane / f, dir / f);
  for (const char* f : {"bot.asc", "bnd.asc", "wt.asc", "wells.idx"}) fs::copy_file(cont / f, dir / f);
  std::string row = "     1 well";
  row.resize(86, ' ');
  char rate[64];
  std::snprintf(rate, sizeof rate, "0 %g 0\n", q);
  write_file(dir / "wells.cmt",
             "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP wells.idx Wells\nWELL_TABLE Wells\nNUM_IDS 1\nID description\n" + row +
                 rate);
  std::string prj =
      "KAVROPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elevation.asc\nROWS 12\nCOLS 5\nGRIDSIZE 20.0\nTOT_TIME 30\n"
      "START_DATE 2010 7 1\nSTART_TIME 9 0\nOUTROW 12\nOUTCOL 5\nOUTSLOPE 0.005\nMANNING_N 0.05\nRAIN_INTENSITY 50\n"
      "RAIN_DURATION 25\nSUMMARY summary.txt\nOUTLET_HYDRO outlet.txt\nCHAN_EXPLIC\nCHANNEL_INPUT chan.txt\n"
      "STREAM_CELL chan.gst\nWATER_TABLE wt.asc\nAQUIFER_BOTTOM bot.asc\nGW_BOUNDFILE bnd.asc\nGW_SIMULATION\n"
      "GW_UNIF_HYCOND 36\nGW_UNIF_POROSITY 0.3\nAQUIFER_DELTA_Z 0.5\nGW_TIMESTEP 420\nOVERTYPE ade\n";
  if (units) {
    for (const char* f : {"bmp.cmt", "bmp.idx"}) fs::copy_file(cont / f, dir / f);
    prj += "OV_BMP\nMAPPING_TABLE bmp.cmt\n";
  } else {
    prj += "USE_WELLS\nMAPPING_TABLE wells.cmt\n";
  }
  prj += "TIMESTEP " + std::to_string(step_s) + "\n";
  if (method == well_soil::redist) {
    prj += "INF_REDIST\n";
    for (const auto& [card, file] : {std::pair{"CONDUCTIVITY", "k.asc"}, {"CAPILLARY", "cap.asc"},
                                     {"POROSITY", "por.asc"}, {"MOISTURE", "moi.asc"}, {"PORE_INDEX", "pi.asc"},
                                     {"RESIDUAL_SAT", "rs.asc"}}) {
      fs::copy_file(cont / file, dir / file);
      prj += std::string(card) + " " + file + "\n";
    }
  } else {
    for (const char* f : {"soil.map", "soil.tbl"}) fs::copy_file(cont / f, dir / f);
    prj += "INF_RICHARDS\nRICHARDS_C_OPTION brooks\nSOIL_TYPE_MAP soil.map\nSOIL_LAYER_INPUT_FILE soil.tbl\n";
  }
  write_file(dir / "p.prj", prj);
}

TEST(GroundwaterWellRun, AWellTheAquiferCannotFeedPumpsWhatItGivesAndTheBooksClose) {
  struct row {
    const char* label;
    well_soil method;
    int step_s;
    double q;            // m3/s
    double pumped_max;   // m3: the most the run may pump
    const char* valley = nullptr;  // a valley of tests/data/groundwater_runs, not the plane
  };
  // 0.0002 m3/s over 30 min is 0.36 m3, all given. At 1000 m3/s the well's
  // cell held 887.88 m3 above its floor; with what flowed in from the
  // plane it gives no more than the whole aquifer held above its floor.
  const row rows[] = {
      {"INF_REDIST, 0.0002 m3/s", well_soil::redist, 5, 0.0002, 0.36 + 1e-6},
      {"INF_REDIST, 1 m3/s", well_soil::redist, 5, 1.0, 1800.0},
      {"INF_REDIST, 1000 m3/s", well_soil::redist, 5, 1000.0, 1800.0},
      {"INF_REDIST, 1000 m3/s, 41 s steps", well_soil::redist, 41, 1000.0, 1800.0},
      {"INF_RICHARDS, 1 m3/s", well_soil::richards, 5, 1.0, 1800.0},
      {"INF_RICHARDS, 1 m3/s, 41 s steps", well_soil::richards, 41, 1.0, 1800.0},
      {"INF_RICHARDS, 1000 m3/s", well_soil::richards, 5, 1000.0, 1800.0},
      {"INF_RICHARDS, 1000 m3/s, 41 s steps", well_soil::richards, 41, 1000.0, 1800.0},
      // Its well of 0.0005 m3/s pumps at most 46.8 m3 over the 26 h record.
      {"long-term sewer valley, layered soil, 30 s steps", well_soil::redist, 30, 0.0005, 46.8 + 1e-6,
       "long_sewer"},
      // 5,000 m3/day asked over five hours (1,048.61 m3) of a cell whose
      // head a storm keeps a hair above the floor: its storage coefficient
      // flipped between layers from pass to pass and the run stopped with
      // "Non-convergence in the groundwater after 1000 tries".
      {"Richards valley, a static flux at the aquifer's floor", well_soil::richards, 120, 0.05787, 1048.61,
       "richards_well_floor"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    kavro_test::scratch_dir dir;
    if (r.valley)
      write_valley(dir.path(), r.valley);
    else
      write_plane(dir.path(), r.method, r.step_s, r.q);
    well_books b;
    ASSERT_TRUE(run_through_driver(dir.path(), b, well_books_of));
    EXPECT_LT(std::fabs(b.residual), 0.01) << "residual " << b.residual << " m3 of " << b.entered << " entered";
    // An aquifer 12 m thick under a table 3 m down never reaches its floor:
    // nothing may be lifted onto it.
    if (r.valley && std::string(r.valley) == "long_sewer") {
      EXPECT_LT(b.floor_made, 0.005) << "water lifting heads to the floor";
    }
    EXPECT_LT(std::fabs(b.block_gap), 0.01) << "the groundwater block's lines miss its total by " << b.block_gap;
    EXPECT_LE(b.pumped, r.pumped_max);
    EXPECT_GT(b.pumped, 0.0);
    if (!r.valley && r.q < 0.001) {
      EXPECT_NEAR(b.pumped, 0.36, 1e-6);
    }
    const std::string s = kavro_test::read_file(dir.path() / "summary.txt");
    EXPECT_EQ(s.find("CHECK YOUR MODEL"), std::string::npos) << s;
    EXPECT_EQ(s.find("Non-convergence"), std::string::npos);
  }
}

// Storage units over Richards columns over the aquifer: what seeps through
// the units' floors goes to the aquifer beside the columns, not through
// them. The columns' event block balances the columns alone and prints the
// seepage on its own line. Before, it counted the seepage as the columns'
// recharge and fell short by exactly it (1.0 m3 here, printed 0.0159 %).
TEST(GroundwaterWellRun, StorageUnitSeepageStandsApartFromTheRichardsColumns) {
  kavro_test::scratch_dir dir;
  write_plane(dir.path(), well_soil::richards, 5, 0.0, true);
  struct books {
    well_books run;
    double seep_gw = 0;
  };
  books b;
  ASSERT_TRUE(run_through_driver(dir.path(), b, [](const main_state& ms) {
    books r;
    r.run = well_books_of(ms);
    r.seep_gw = ms.bmp_list ? ms.bmp_list->total_vol_seep_gw : 0.0;
    return r;
  }));
  EXPECT_LT(std::fabs(b.run.residual), 0.01);
  EXPECT_LT(std::fabs(b.run.block_gap), 0.01);
  ASSERT_GT(b.seep_gw, 0.5) << "the units let no water seep to the aquifer";
  const std::string s = kavro_test::read_file(dir.path() / "summary.txt");
  const double error = kavro_test::figure(s, "Richard equation mass balance error");
  EXPECT_LT(std::fabs(error), 1e-4) << s;
  const double seep_line = kavro_test::figure(s, "vol from storage units to groundwater, not through the soils (cu. m):");
  EXPECT_NEAR(seep_line, b.seep_gw, 0.05) << s;
}


// The V valley of 96 x 91 cells of 10 m (8,736 cells: the per-cell loops
// run on every thread), its ground 100 + 0.1 (96 - r) + 0.2 |c - 46| m, its
// outlet at row 96, column 46; redistribution soil over an aquifer whose
// table lies 1 m down and whose floor 8 m under the table, closed on every
// side; two wells of 0.5 m3/s at (30, 46) on the valley's floor and at
// (60, 20) on its flank; 30 mm/h for 30 min of a 90 min run in 13 s steps.
void write_v_valley(const kavro_test::scratch_dir& dir, const std::string& cards) {
  constexpr int rows = 96, cols = 91, mid = 46;
  const auto ground = [](int r, int c) { return 100.0 + 0.1 * (rows - r) + 0.2 * std::abs(c - mid); };
  write_grid(dir / "mask.asc", rows, cols, 10.0, [](int, int) { return 1.0; }, "%.0f");
  write_grid(dir / "elevation.asc", rows, cols, 10.0, ground);
  write_grid(dir / "wt.asc", rows, cols, 10.0, [&](int r, int c) { return ground(r, c) - 1.0; });
  write_grid(dir / "bot.asc", rows, cols, 10.0, [&](int r, int c) { return ground(r, c) - 9.0; });
  write_grid(dir / "bnd.asc", rows, cols, 10.0, [](int, int) { return 1.0; }, "%.0f");
  write_grid(
      dir / "wells.idx", rows, cols, 10.0,
      [](int r, int c) { return r == 30 && c == mid ? 1.0 : r == 60 && c == 20 ? 2.0 : 0.0; }, "%.0f");
  std::string table =
      "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP wells.idx Wells\nWELL_TABLE Wells\nNUM_IDS 2\nID description\n";
  for (const char* well : {"     1 floor", "     2 flank"}) {
    std::string row = well;
    row.resize(86, ' ');
    table += row + "0 0.5 0\n";
  }
  write_file(dir / "wells.cmt", table);
  std::string prj =
      "KAVROPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elevation.asc\nROWS 96\nCOLS 91\nGRIDSIZE 10.0\n"
      "TOT_TIME 90\nTIMESTEP 13\nSTART_DATE 2010 7 1\nSTART_TIME 9 0\nOUTROW 96\nOUTCOL 46\nOUTSLOPE 0.01\n"
      "MANNING_N 0.05\nRAIN_INTENSITY 30\nRAIN_DURATION 30\nSUMMARY summary.txt\nOUTLET_HYDRO outlet.txt\n"
      "HYD_FREQ 5\nINF_REDIST\nWATER_TABLE wt.asc\nAQUIFER_BOTTOM bot.asc\nGW_BOUNDFILE bnd.asc\nGW_SIMULATION\n"
      "GW_UNIF_HYCOND 36\nGW_UNIF_POROSITY 0.3\nUSE_WELLS\nMAPPING_TABLE wells.cmt\n";
  for (const auto& [card, file, value] :
       {std::tuple{"CONDUCTIVITY", "k.asc", 0.2}, {"CAPILLARY", "cap.asc", 5.0}, {"POROSITY", "por.asc", 0.45},
        {"MOISTURE", "moi.asc", 0.2}, {"PORE_INDEX", "pi.asc", 0.25}, {"RESIDUAL_SAT", "rs.asc", 0.05}}) {
    write_grid(dir / file, rows, cols, 10.0, [v = value](int, int) { return v; });
    prj += std::string(card) + " " + file + "\n";
  }
  write_file(dir / "p.prj", prj + cards);
}

// The valley closes against its rain, its groundwater block's lines add up
// to its total, both wells pump, and one thread, four threads and both runs
// of a batch write the same bytes.
TEST(GroundwaterWellRun, TheLargeValleyWithTwoWellsClosesAndIsTheSameOnAnyThreadCount) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "8,736 cells for 415 steps, three times: left to the unsanitized build";
#endif
  // One thread, in this process, for the books.
  kavro_test::scratch_dir one, many, batch;
  write_v_valley(one, "NUM_THREADS 1\n");
  well_books b;
  ASSERT_TRUE(run_through_driver(one.path(), b, well_books_of));
  EXPECT_NEAR(b.entered - b.floor_made, 8736.0 * 100.0 * 0.015, 0.005);
  EXPECT_LT(std::fabs(b.residual), 0.01) << "residual " << b.residual << " m3 of " << b.entered << " entered";
  EXPECT_LT(std::fabs(b.block_gap), 0.01) << "the groundwater block's lines miss its total by " << b.block_gap;
  // Two wells of 0.5 m3/s for 90 min ask 5,400 m3: the aquifer 8 m deep
  // under them gives some of it, never more.
  EXPECT_GT(b.pumped, 0.0);
  EXPECT_LE(b.pumped, 5400.0 + 1e-6);
  // Four threads, and a batch of two runs on two.
  write_v_valley(many, "NUM_THREADS 4\n");
  write_v_valley(batch, "NUM_THREADS 2\n");
  const kavro_test::run_result rn = kavro_test::run_program(kavro_test::kavro_binary(), {"p.prj"}, many.path());
  ASSERT_EQ(rn.exit_code, 0) << rn.out << rn.err;
  const kavro_test::run_result rb =
      kavro_test::run_program(kavro_test::kavro_binary(), {"-b2", "p.prj"}, batch.path());
  ASSERT_EQ(rb.exit_code, 0) << rb.out << rb.err;
  std::set<std::string> outputs;
  for (const auto& e : fs::directory_iterator(one.path()))
    if (e.path().filename() != "p.prj") outputs.insert(e.path().filename().string());
  EXPECT_TRUE(outputs.count("summary.txt") && outputs.count("outlet.txt"));
  kavro_test::expect_same_files(one.path(), many.path(), outputs);
  kavro_test::expect_batch_runs_alike(batch.path(), 2);
}

}  // namespace
}  // namespace kavro
