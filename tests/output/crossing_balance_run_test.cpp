// Water that crosses from one store to another is booked once, where it
// crosses: storage units seeping into the soil or the aquifer, channel lakes
// seeping into the ground, percolation over held heads, the groundwater
// clock off the model's step grid, 888 outlets onto a channel lake, grates
// and outlets on built-over cells. Each row runs a small project through
// the driver and closes its books against the water that entered it, from
// the run's own totals: start stores + rain + inflows = end stores +
// outflows, with no internal transfer in either side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/main_state.h"
#include "framework/run_driver.h"
#include "overland/bmp_units.h"
#include "in_process_run.h"
#include "test_support.h"
#include "whole_runs.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using kavro_test::data_dir;
using kavro_test::run_through_driver;
using kavro_test::read_file;
using kavro_test::write_file;
using kavro_test::write_grid;

// The books of a run's end, from its totals and stores (m3).
struct books {
  double entered = 0;   // start stores outside soil and aquifer + rain + inflows
  double residual = 0;  // start stores + rain + inflows - (end stores + outflows)
  double unit_seepage = 0, unit_evaporation = 0, unit_end = 0, soil_change = 0, aquifer_change = 0;
  double held_flux = 0, aquifer_inputs = 0, discharge = 0, lake_to_ground = 0, stream_to_ground = 0;
  double aquifer_block = 0;  // the summary's groundwater block: its balance error as m3
};

books books_of(const main_state& ms) {
  books b;
  const bmp_record* units = ms.ov_bmp_on && ms.bmp_list ? ms.bmp_list.get() : nullptr;
  const double units_start = units ? units->vol_storage_init : 0.0;
  b.unit_end = units ? bmp_stored_volume(*units) : 0.0;
  const double outside = ms.vol_surface_init + ms.vol_channel_init_total + ms.vol_drains_init_total +
                         ms.vol_lakes_perennial_init + ms.vol_ov_lakes_init + ms.vol_snow_init_total + units_start;
  const double start = outside + ms.vol_soil_init_total + ms.vol_gw_init;
  const double end = ms.vol_surface_final + ms.vol_ov_lakes_final + ms.vol_channel_final + ms.vol_drains_final +
                     ms.vol_soil_final + ms.vol_gw_final + ms.vol_gw_transit_final + ms.vol_snow_final_total +
                     ms.vol_melt_final_total + ms.vol_lakes_perennial_final + b.unit_end;
  double in = ms.vol_gw_bound_flux_total + ms.vol_ov_point_sources_total + ms.vol_chan_point_sources_total +
              ms.vol_ov_bound_in_total + ms.vol_superlink_fixed_in_total + ms.vol_superlink_made_total;
  double out = ms.vol_discharge_total + ms.vol_evap_total + ms.vol_canopy_sublimation_total + ms.vol_lake_evap_total +
               ms.vol_ov_bound_out_total + ms.vol_pumping_total + ms.vol_leakage_total +
               ms.vol_superlink_fixed_out_total;
  if (units) out += units->total_vol_evap + units->total_vol_seep_out;
  if (!ms.gw_simulation_on) {
    out += (ms.green_ampt_on ? ms.vol_infiltration_total : ms.vol_unsat_down_total) + ms.vol_river_to_gw_total +
           ms.vol_lakes_to_gw_total;
    in += ms.vol_gw_to_river_total + ms.vol_gw_to_lakes_total;
  }
  b.entered = outside + ms.vol_precip_total + std::max(in, 0.0);
  b.residual = start + ms.vol_precip_total + in - end - out;
  if (units) {
    b.unit_seepage = units->total_vol_seep;
    b.unit_evaporation = units->total_vol_evap;
  }
  b.soil_change = ms.vol_soil_final - ms.vol_soil_init_total;
  b.aquifer_change = ms.vol_gw_final + ms.vol_gw_transit_final - ms.vol_gw_init;
  b.held_flux = ms.vol_gw_bound_flux_total;
  b.aquifer_inputs = ms.vol_gw_inputs_total;
  b.aquifer_block = ms.vol_gw_balance_error / 100.0 * ms.vol_gw_init;
  b.discharge = ms.vol_discharge_total;
  b.lake_to_ground = ms.vol_lakes_to_gw_total;
  b.stream_to_ground = ms.vol_river_to_gw_total;
  return b;
}

const auto flat = [](double v) { return [v](int, int) { return v; }; };

// The Green-Ampt redistribution maps of a grid, uniform; returns the cards.
std::string redist_maps(const fs::path& dir, int rows, int cols, double dx, double ks_cm_h) {
  const std::pair<const char*, double> maps[] = {{"CONDUCTIVITY", ks_cm_h}, {"CAPILLARY", 10.0},
                                                  {"POROSITY", 0.45},        {"MOISTURE", 0.2},
                                                  {"PORE_INDEX", 0.3},       {"RESIDUAL_SAT", 0.05}};
  std::string cards = "INF_REDIST\n";
  for (const auto& [card, v] : maps) {
    const std::string name = std::string(card) + ".asc";
    write_grid(dir / name, rows, cols, dx, flat(v));
    cards += std::string(card) + " " + name + "\n";
  }
  return cards;
}

// An aquifer under a grid: the table `table_down` m below the ground, the
// bottom `bottom_down` below it, `held_row` at a fixed head (0 none).
std::string aquifer(const fs::path& dir, int rows, int cols, double dx, const std::function<double(int, int)>& ground,
                    double table_down, double bottom_down, int held_row, double porosity) {
  write_grid(dir / "wt.asc", rows, cols, dx, [&](int r, int c) { return ground(r, c) - table_down; });
  write_grid(dir / "bot.asc", rows, cols, dx, [&](int r, int c) { return ground(r, c) - bottom_down; });
  write_grid(dir / "bnd.asc", rows, cols, dx, [&](int r, int) { return r == held_row ? 2.0 : 1.0; }, "%.0f");
  char text[200];
  std::snprintf(text, sizeof text,
                "WATER_TABLE wt.asc\nAQUIFER_BOTTOM bot.asc\nGW_BOUNDFILE bnd.asc\nGW_SIMULATION\n"
                "GW_UNIF_HYCOND 3.6\nGW_UNIF_POROSITY %g\n",
                porosity);
  return text;
}

std::string plane_cards(int rows, int cols, double dx, int out_row, int out_col, int step_s, int minutes) {
  char text[400];
  std::snprintf(text, sizeof text,
                "KAVROPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elev.asc\nROWS %d\nCOLS %d\nGRIDSIZE %g\n"
                "TOT_TIME %d\nTIMESTEP %d\nSTART_DATE 2001 3 1\nSTART_TIME 0 0\nOUTROW %d\nOUTCOL %d\n"
                "OUTSLOPE 0.01\nMANNING_N 0.05\nSUMMARY summary.txt\nOUTLET_HYDRO outlet.txt\n",
                rows, cols, dx, minutes, step_s, out_row, out_col);
  return text;
}

// ---- storage units --------------------------------------------------------

enum class below { nothing, soil, aquifer };

struct unit_row {
  double seepage_cm_h;
  below under;
  double underdrain_pct;
};

// 3 x 3 cells of 10 m in rows at 100.2, 100.1 and 100.0 m, outlet in row 3,
// column 2; a unit of 50 m2 and 100 mm on the centre cell takes half of its
// cell's water a step and spills over a weir; 50 mm/h for an hour, 4 h in
// 5 s steps.
void write_unit_plane(const fs::path& dir, const unit_row& u) {
  const auto ground = [](int r, int) { return 100.3 - 0.1 * r; };
  write_grid(dir / "mask.asc", 3, 3, 10.0, flat(1.0), "%.0f");
  write_grid(dir / "elev.asc", 3, 3, 10.0, ground);
  write_grid(dir / "w.idx", 3, 3, 10.0, [](int r, int c) { return r == 2 && c == 2 ? 1.0 : 0.0; }, "%.0f");
  char row[200];
  std::snprintf(row, sizeof row, "%6d%-80s1 1 3 50 100 %g 50 1 %g 0\n", 1, "pond", u.seepage_cm_h, u.underdrain_pct);
  write_file(dir / "t.cmt",
             std::string("KAVRO_INDEX_MAP_TABLES\nINDEX_MAP w.idx Map\nBMPS Map\nNUM_IDS 1\nNUM_CON 0\nh\n") + row);
  std::string prj = plane_cards(3, 3, 10.0, 3, 2, 5, 240) +
                    "RAIN_INTENSITY 50\nRAIN_DURATION 60\nOV_BMP\nMAPPING_TABLE t.cmt\n";
  if (u.under != below::nothing) prj += redist_maps(dir, 3, 3, 10.0, 0.5);
  if (u.under == below::aquifer) prj += aquifer(dir, 3, 3, 10.0, ground, 1.5, 10.0, 0, 0.2) + "GW_TIMESTEP 300\n";
  write_file(dir / "p.prj", prj);
}

// What a unit lets through its floor enters the soil under it (Green-Ampt
// redistribution), the aquifer (groundwater), or, with neither, leaves the
// run; the unit's water is a store and its evaporation an outflow. Before,
// the 10 cm/h unit over nothing printed 11.376672 % (10.52 m3 of seepage
// taken off the outputs), and twice that with groundwater.
TEST(CrossingBalanceRun, StorageUnitSeepageEntersTheStoreBelow) {
  for (double seep : {0.0, 1.0, 10.0})
    for (below under : {below::nothing, below::soil, below::aquifer})
      for (double underdrain : {0.0, 50.0}) {
        const unit_row u{seep, under, underdrain};
        SCOPED_TRACE(std::to_string(seep) + " cm/h, " +
                     (under == below::nothing ? "no soil" : under == below::soil ? "INF_REDIST" : "groundwater") +
                     ", underdrain " + std::to_string(underdrain) + " %");
        kavro_test::scratch_dir dir;
        write_unit_plane(dir.path(), u);
        books b;
        ASSERT_TRUE(run_through_driver(dir.path(), b, books_of));
        EXPECT_LT(std::fabs(b.residual), 1e-6 * b.entered) << "residual " << b.residual << " m3 of " << b.entered;
        if (seep == 0.0) {
          EXPECT_EQ(b.unit_seepage, 0.0);
        } else if (underdrain == 0.0) {
          // An underdrain holds most of the loss in its store; without one
          // the whole loss seeps.
          EXPECT_GT(b.unit_seepage, 1.0);
        }
        if (seep == 10.0 && underdrain == 0.0 && under == below::nothing) {
          EXPECT_NEAR(b.unit_seepage, 10.52, 0.005);
        }
        // With groundwater the aquifer holds the seepage: it gains at least
        // that much (the soil's own percolation adds to it).
        if (under == below::aquifer) {
          EXPECT_GE(b.aquifer_change, b.unit_seepage - 1e-9);
        }
      }
}

// ---- a channel lake seeping -------------------------------------------------

// The channel fixture's link (33.4 m3 from its hotstart) into a one-cell lake
// at row 2, column 5 (ground 100.0, level 100.5, bed 10 cm), behind a weir at
// 101.0 m; Green-Ampt redistribution at 1 cm/h and, with `gw`, a water table
// at 98.0 m over a bottom at 90.0 m. The fixture's 10 mm/h for 30 min, 2 h.
void write_seeping_lake(const fs::path& dir, bool gw, const std::string& extra = "", const char* rain = "10.0") {
  for (const auto& e : fs::directory_iterator(data_dir() / "channel" / "run"))
    fs::copy_file(e.path(), dir / e.path().filename().string());
  std::string chan = read_file(dir / "chan.txt");
  chan.replace(chan.find("LINKS 1"), 7, "LINKS 3");
  chan.replace(chan.find("CONNECT 1 0 0"), 13, "CONNECT 1 2 0\nCONNECT 2 3 1 1\nCONNECT 3 0 1 2");
  chan += "LINK 2\nLAKE\nMLAKE 10\nMINWSE 100.0\nINITWSE 100.5\nMAXWSE 102.0\nNUMPTS 1\n2 5\nLINK 3\nSTRUCTURE\n"
          "NUMSTRUCTS 1\nSTRUCTTYPE weir_broad\nCREST_LENGTH 2.0\nCREST_LOW_ELEV 101.0\n"
          "DISCHARGE_COEFF_FORWARD 1.7\n";
  write_file(dir / "chan.txt", chan);
  std::string e = read_file(dir / "elevation.asc");
  e.replace(e.find("100.1 100.7"), 11, "100.1 100.0");
  write_file(dir / "elevation.asc", e);
  std::string prj = read_file(dir / "p.prj");
  const std::string minutes = "TOT_TIME          60";
  prj.replace(prj.find(minutes), minutes.size(), "");
  const std::string intensity = "RAIN_INTENSITY    10.0";
  prj.replace(prj.find(intensity), intensity.size(), std::string("RAIN_INTENSITY ") + rain);
  prj += "TOT_TIME 120\n" + redist_maps(dir, 3, 5, 10.0, 1.0) + extra;
  if (gw) {
    write_grid(dir / "wt.asc", 3, 5, 10.0, flat(98.0));
    write_grid(dir / "bot.asc", 3, 5, 10.0, flat(90.0));
    write_grid(dir / "bnd.asc", 3, 5, 10.0, flat(1.0), "%.0f");
    prj += "WATER_TABLE wt.asc\nAQUIFER_BOTTOM bot.asc\nGW_BOUNDFILE bnd.asc\nGW_SIMULATION\nGW_UNIF_HYCOND 3.6\n"
           "GW_UNIF_POROSITY 0.2\n";
  }
  write_file(dir / "p.prj", prj);
}

// The lake's seepage is an outflow of the run without groundwater and a
// transfer into the aquifer with it. Before, the run over the aquifer
// counted it as lost and found again, -1.265354 % with its warning.
TEST(CrossingBalanceRun, AChannelLakeSeepsIntoTheGround) {
  for (bool gw : {false, true}) {
    SCOPED_TRACE(gw ? "groundwater" : "no groundwater");
    kavro_test::scratch_dir dir;
    write_seeping_lake(dir.path(), gw);
    books b;
    ASSERT_TRUE(run_through_driver(dir.path(), b, books_of));
    EXPECT_GT(b.lake_to_ground, 1.0);
    EXPECT_LT(std::fabs(b.residual), 1e-6 * b.entered) << "residual " << b.residual << " m3 of " << b.entered;
    if (gw) {
      EXPECT_GT(b.aquifer_change, b.lake_to_ground - 1e-6);
    }
  }
}

// The seeping lake over the aquifer as a long-term run of a day, its link
// starting dry: two rain events (06-08 and 18-20 h, 5 mm an hour), the
// aquifer stepped hourly,
// so that at each block's end the lake has paid water into the ground that
// the aquifer takes in only at its next step.
void write_seeping_lake_days(const fs::path& dir) {
  write_seeping_lake(dir, true);
  std::string prj = read_file(dir / "p.prj");
  for (const char* card : {"TOT_TIME 120\n", "RAIN_INTENSITY 10.0", "RAIN_DURATION     30", "READ_CHAN_HOTSTART chan"})
    prj.replace(prj.find(card), std::string(card).size(), "");
  std::string weather;
  for (int h = 0; h < 24; ++h) weather += "2001 3 1 " + std::to_string(h) + " 29.92 60 5 0 23 0.0 0.0\n";
  write_file(dir / "w.vrx", weather);
  write_file(dir / "rain.gag",
             "EVENT \"morning\"\nNRGAG 1\nNRPDS 3\nCOORD 520.0 1010.0\nGAGES 2001 3 1 06 00 0.0\n"
             "GAGES 2001 3 1 07 00 5.0\nGAGES 2001 3 1 08 00 5.0\nEVENT \"evening\"\nNRGAG 1\nNRPDS 3\n"
             "COORD 520.0 1010.0\nGAGES 2001 3 1 18 00 0.0\nGAGES 2001 3 1 19 00 5.0\nGAGES 2001 3 1 20 00 5.0\n");
  write_grid(dir / "albedo.asc", 3, 5, 10.0, flat(0.2));
  write_file(dir / "p.prj", prj + "ALBEDO albedo.asc\nLONG_TERM\nHMET_VRX w.vrx\nLATITUDE 40\nLONGITUDE -105\nGMT -7\n"
                                  "ET_CALC_DEARDORFF\nPRECIP_FILE rain.gag\nGW_TIMESTEP 3600\n");
}

// Every summary block of the long-term run closes by its own lines: what the
// lake paid into the ground since the aquifer's last step is out of the lake
// and counted by the block that ends, not by the next. Before, the blocks
// printed -53.124177 and -92.055918 % (the lake seepage of every event
// before was counted again, and the part on its way at a block's end was in
// no block).
TEST(CrossingBalanceRun, EveryEventBlockOfALongTermRunOverASeepingLakeCloses) {
  kavro_test::scratch_dir dir;
  write_seeping_lake_days(dir.path());
  books b;
  ASSERT_TRUE(run_through_driver(dir.path(), b, books_of));
  EXPECT_LT(std::fabs(b.residual), 1e-6 * b.entered) << "residual " << b.residual << " m3 of " << b.entered;
  const std::string summary = read_file(dir / "summary.txt");
  const std::string head = "SIMULATION SUMMARY- EVENT";
  const std::vector<std::string> blocks = kavro_test::event_blocks(summary);
  // The run opens with its EVENT 0 block, from its start at midnight to
  // the morning rain, then one block per event.
  ASSERT_EQ(blocks.size(), 3u) << summary;
  EXPECT_EQ(blocks[0].rfind(head + " 0\n", 0), 0u) << blocks[0];
  double seeped = 0.0;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const std::string& block = blocks[k];
    SCOPED_TRACE(block.substr(0, 30));
    const double in = kavro_test::figure(block, "Mass input + original mass:");
    const double out = kavro_test::figure(block, "Mass output + final mass:");
    EXPECT_GT(in, 1.0);
    EXPECT_NEAR(out, in, 1e-6 * in);
    const double lake = kavro_test::figure(block, "vol from lakes to gw this event (cu. m):");
    if (k > 0) {
      EXPECT_GT(lake, 0.5);
    }
    seeped += lake;
  }
  // Each volume the lake paid is in one block only.
  EXPECT_LE(seeped, b.lake_to_ground + 0.1);
}

// ---- a pipe's 888 outlet onto the lake --------------------------------------

// A grate on the first cell of row 1 (102.0 m) drains through a pipe to an
// 888 outlet on the lake's cell, under 100 mm/h for 30 min, an hour: by
// then the pipe has released what it takes in.
// Before, the release stayed as depth on a cell that no store measures
// (0.316 m3 of 158.4 entered, after an hour as after two).
TEST(CrossingBalanceRun, AnOutletOntoALakeCellFillsTheLake) {
  const char* pipes =
      "SJUNC 1 102.0 100.0 1.0 1 1 1 0.6 0.5\nSJUNC 2 100.0 99.0 1.0 888 2 5 0 0\nCONNECT 1 1 2\nSLINK 1 2\n"
      "NODE 1 102.0 100.0 0.0 0 1 1 0 0\nNODE 2 101.0 99.5 0.0 0 1 3 0 0\nNODE 3 100.0 99.0 0.0 0 2 5 0 0\n"
      "PIPE 1 1 0.3 0.3 0.02 0.013 25.0 0 0 1\nPIPE 2 1 0.3 0.3 0.02 0.013 25.0 0 0 1\n";
  for (const char* card : {"STORM_SEWER", "STORM_DRAIN"}) {
    SCOPED_TRACE(card);
    kavro_test::scratch_dir dir;
    write_seeping_lake(dir.path(), false, std::string(card) + " pipes.txt\n", "100.0");
    write_file(dir / "p.prj", kavro_test::with_card(read_file(dir / "p.prj"), "TOT_TIME", "60"));
    write_file(dir / "pipes.txt", pipes);
    books b;
    ASSERT_TRUE(run_through_driver(dir.path(), b, books_of));
    EXPECT_LT(std::fabs(b.residual), 1e-6 * b.entered) << "residual " << b.residual << " m3 of " << b.entered;
  }
}

// ---- a losing stream over layered soil ---------------------------------------

// The channel fixture's link over layered soil and an aquifer whose table
// (98.0 m) lies below the bed: the river cells (type 4) lose water through
// the bed; 50 mm/h for 50 min, 2 h, the aquifer stepping hourly. What the
// stream paid since the last groundwater step is still on its way at the
// end of the run.
TEST(CrossingBalanceRun, ALosingStreamOverLayeredSoil) {
  for (int step : {15, 45}) {
    SCOPED_TRACE(std::to_string(step) + " s");
    kavro_test::scratch_dir dir;
    for (const auto& e : fs::directory_iterator(data_dir() / "channel" / "run"))
      fs::copy_file(e.path(), dir / e.path().filename().string());
    std::string prj = read_file(dir / "p.prj");
    for (const char* card : {"TOT_TIME          60\n", "TIMESTEP          10\n", "RAIN_INTENSITY    10.0\n",
                             "RAIN_DURATION     30\n"})
      prj.replace(prj.find(card), std::string(card).size(), "");
    write_grid(dir / "soil.map", 3, 5, 10.0, flat(1.0), "%.0f");
    write_file(dir / "layered.cmt",
               "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP soil.map Soils\nMULTI_LAYER_SOIL Soils\nNUM_IDS 1\n"
               "NUM_SOIL_LAYERS 3\nID description Ks lambda suction porosity fc wp residual initial thickness\n"
               "1 loam, 1.0, 0.3, 10, 0.45, 0.3, 0.1, 0.05, 0.25, 10\n1.0, 0.3, 10, 0.45, 0.3, 0.1, 0.05, 0.25, 30\n"
               "1.0, 0.3, 10, 0.45, 0.3, 0.1, 0.05, 0.25\n");
    write_grid(dir / "wt.asc", 3, 5, 10.0, flat(98.0));
    write_grid(dir / "bot.asc", 3, 5, 10.0, flat(90.0));
    write_grid(dir / "bnd.asc", 3, 5, 10.0, [](int r, int) { return r == 2 ? 4.0 : 1.0; }, "%.0f");
    write_file(dir / "p.prj", prj + "TOT_TIME 120\nTIMESTEP " + std::to_string(step) +
                                  "\nRAIN_INTENSITY 50\nRAIN_DURATION 50\nINF_LAYERED_SOIL\nMAPPING_TABLE layered.cmt\n"
                                  "WATER_TABLE wt.asc\nAQUIFER_BOTTOM bot.asc\nGW_BOUNDFILE bnd.asc\nGW_SIMULATION\n"
                                  "GW_UNIF_HYCOND 3.6\nGW_UNIF_POROSITY 0.2\nGW_TIMESTEP 3600\nSTREAM_LOSS\n"
                                  "K_RIVER 0.36\n");
    books b;
    ASSERT_TRUE(run_through_driver(dir.path(), b, books_of));
    EXPECT_LT(std::fabs(b.residual), 1e-6 * b.entered) << "residual " << b.residual << " m3 of " << b.entered;
    EXPECT_GT(b.stream_to_ground, 0.1);
  }
}

// ---- held heads and the groundwater clock -----------------------------------

enum class soil { redist, layered, richards };

struct plane_row {
  const char* label;
  soil method;
  int held_row;       // 0: closed aquifer
  int gw_step_s;      // 0: no GW_TIMESTEP card
  int step_s;
  int wells = 0;      // wells of 0.02 m3/s in column 3, rows 4 and 6
};

// 9 rows x 6 columns of 30 m, the ground 50.0 + 0.05 (9 - row), outlet in
// row 9, column 1; the table 0.8 m down over a bottom 10 m down; 40 mm/h for
// an hour, 6 h.
void write_held_plane(const fs::path& dir, const plane_row& p) {
  constexpr int rows = 9, cols = 6;
  constexpr double dx = 30.0;
  const auto ground = [](int r, int) { return 50.0 + 0.05 * (9 - r); };
  write_grid(dir / "mask.asc", rows, cols, dx, flat(1.0), "%.0f");
  write_grid(dir / "elev.asc", rows, cols, dx, ground);
  std::string prj = plane_cards(rows, cols, dx, 9, 1, p.step_s, 360) + "RAIN_INTENSITY 40\nRAIN_DURATION 60\n" +
                    aquifer(dir, rows, cols, dx, ground, 0.8, 10.0, p.held_row, 0.25);
  if (p.gw_step_s > 0) prj += "GW_TIMESTEP " + std::to_string(p.gw_step_s) + "\n";
  if (p.wells > 0) {
    write_grid(dir / "wells.idx", rows, cols, dx, [&p](int r, int c) {
      return c == 3 && (r == 4 || (p.wells > 1 && r == 6)) ? 1.0 : 0.0;
    }, "%.0f");
    std::string well = "     1 well";
    well.resize(86, ' ');
    write_file(dir / "wells.cmt", "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP wells.idx Wells\nWELL_TABLE Wells\nNUM_IDS 1\n"
                                  "ID description\n" + well + "0 0.02 0\n");
    prj += "MAPPING_TABLE wells.cmt\nUSE_WELLS\n";
  }
  if (p.method == soil::redist) {
    prj += redist_maps(dir, rows, cols, dx, 2.0);
  } else if (p.method == soil::layered) {
    write_grid(dir / "soil.map", rows, cols, dx, flat(1.0), "%.0f");
    write_file(dir / "layered.cmt",
               "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP soil.map Soils\nMULTI_LAYER_SOIL Soils\nNUM_IDS 1\n"
               "NUM_SOIL_LAYERS 3\nID description Ks lambda suction porosity fc wp residual initial thickness\n"
               "1 loam, 2.0, 0.3, 10, 0.45, 0.3, 0.1, 0.05, 0.25, 10\n2.0, 0.3, 10, 0.45, 0.3, 0.1, 0.05, 0.25, 30\n"
               "2.0, 0.3, 10, 0.45, 0.3, 0.1, 0.05, 0.25\n");
    prj += "INF_LAYERED_SOIL\nMAPPING_TABLE layered.cmt\n";
  } else {
    write_grid(dir / "soil.map", rows, cols, dx, flat(1.0), "%.0f");
    std::string table = "1 0\n1";
    for (int d : {10, 20, 20}) table += " 2.0 0.45 0.05 0.40 0.10 0.30 " + std::to_string(d) + " 0.5 20 2\n";
    write_file(dir / "soil.tbl", table);
    prj += "INF_RICHARDS\nRICHARDS_C_OPTION brooks\nSOIL_TYPE_MAP soil.map\nSOIL_LAYER_INPUT_FILE soil.tbl\n"
           "AQUIFER_DELTA_Z 0.1\n";
  }
  write_file(dir / "p.prj", prj);
}

// What percolates down to a held head leaves through it, in the boundary
// flux (before, INF_REDIST left 1.98 m3 in no store while printing
// 0.000000 %), and the groundwater block of the summary books it as
// reaching the aquifer before it leaves (before, the block's own terms missed
// it: 5.4 to 79 m3 in drawn projects, up to 0.9 % of their rain, under a
// line reading "0.00 %" of the aquifer). Without GW_TIMESTEP the aquifer steps with the model, and an
// interval the steps do not land on is taken late, never skipped (before, no
// card ran no groundwater step at all, and 45 s at 30 s steps neither).
// Richards columns over wells that draw the table down keep their nodes at
// residual water with water that a flux brought (before, the nodes drained
// past residual were refilled from nothing).
TEST(CrossingBalanceRun, HeldHeadsAndTheGroundwaterClockBookEveryVolumeOnce) {
  const plane_row rows[] = {
      {"INF_REDIST, held row 9", soil::redist, 9, 900, 30},
      {"INF_LAYERED_SOIL, held row 9", soil::layered, 9, 900, 30},
      {"INF_RICHARDS, held row 9", soil::richards, 9, 900, 30},
      {"no GW_TIMESTEP", soil::redist, 0, 0, 30},
      {"GW_TIMESTEP 15 below the step", soil::redist, 0, 15, 30},
      {"GW_TIMESTEP 45 off the step grid", soil::redist, 0, 45, 30},
      {"GW_TIMESTEP 30 on the step", soil::redist, 0, 30, 30},
      {"GW_TIMESTEP 120, a multiple", soil::redist, 0, 120, 30},
      {"INF_RICHARDS without wells", soil::richards, 0, 600, 45, 0},
      {"INF_RICHARDS, one well", soil::richards, 0, 600, 45, 1},
      {"INF_RICHARDS, two wells", soil::richards, 0, 600, 45, 2},
  };
  double on_the_step = -1.0, without_card = -2.0;
  for (const plane_row& p : rows) {
    SCOPED_TRACE(p.label);
    kavro_test::scratch_dir dir;
    write_held_plane(dir.path(), p);
    books b;
    ASSERT_TRUE(run_through_driver(dir.path(), b, books_of));
    EXPECT_LT(std::fabs(b.residual), 1e-6 * b.entered) << "residual " << b.residual << " m3 of " << b.entered;
    EXPECT_LT(std::fabs(b.aquifer_block), 1e-6 * b.entered)
        << "the groundwater block: " << b.aquifer_block << " m3 of " << b.entered;
    if (p.held_row > 0) {
      EXPECT_LT(b.held_flux, 0.0);
    } else {
      // Every clock runs the aquifer: it takes in the percolation of the
      // storm, and without the card as at the model's step.
      EXPECT_GT(b.aquifer_inputs, 10.0);
    }
    if (p.gw_step_s == 30) on_the_step = b.aquifer_inputs;
    if (p.held_row == 0 && p.gw_step_s == 0) without_card = b.aquifer_inputs;
  }
  EXPECT_GT(on_the_step, 60.0);
  EXPECT_EQ(without_card, on_the_step);
}

// ---- a sewer under built-over cells -------------------------------------------

// 12 x 8 cells of 20 m falling 0.2 m a row, every cell 60 % built over; one
// grate at row 6, column 4 drains a 100 m pipe of 0.3 m to an 888 outlet at
// row 12, column 4; 120 mm/h for 30 min, 90 min. Before, ADE and ADE-PC
// lowered the grate cell and raised the outlet cell over the whole cell
// while their water stood on the open share.
void write_built_over_sewer(const fs::path& dir, const char* scheme, int step_s) {
  constexpr int rows = 12, cols = 8;
  constexpr double dx = 20.0;
  const auto ground = [](int r, int) { return 100.0 - 0.2 * (r - 1); };
  write_grid(dir / "mask.asc", rows, cols, dx, flat(1.0), "%.0f");
  write_grid(dir / "elev.asc", rows, cols, dx, ground);
  write_grid(dir / "b.idx", rows, cols, dx, flat(1.0), "%.0f");
  write_file(dir / "b.cmt", kavro_test::blocked_share_table("b.idx", "0.6"));
  std::string pipes;
  char line[160];
  const double top = ground(6, 4), bottom = ground(12, 4);
  std::snprintf(line, sizeof line, "SJUNC 1 %.3f %.3f 2.0 1 6 4 0.6 0.5\nSJUNC 2 %.3f %.3f 1.0 888 12 4 0 0\n", top,
                top - 2.0, bottom, bottom - 2.0);
  pipes += std::string(line) + "CONNECT 1 1 2\nSLINK 1 4\n";
  for (int k = 1; k <= 5; ++k) {
    const double g = top + (bottom - top) * (k - 1) / 4.0;
    std::snprintf(line, sizeof line, "NODE %d %.3f %.3f 0.0 0 %d 4 0 0\n", k, g, g - 2.0, k < 3 ? 6 : 12);
    pipes += line;
  }
  for (int k = 1; k <= 4; ++k) pipes += "PIPE " + std::to_string(k) + " 1 0.3 0.3 0.01 0.013 25.0 0 0 1\n";
  write_file(dir / "pipes.txt", pipes);
  write_file(dir / "p.prj", plane_cards(rows, cols, dx, 12, 4, step_s, 90) +
                                "RAIN_INTENSITY 120\nRAIN_DURATION 30\nSTORM_SEWER pipes.txt\nMAPPING_TABLE b.cmt\n"
                                "OVR_FLOW_BLOCK\nOVERTYPE " + scheme + "\n");
}

TEST(CrossingBalanceRun, ASewerUnderBuiltOverCellsMovesTheOpenSharesWater) {
  for (const char* scheme : {"ade", "ade-pc", "explicit"})
    for (int step : {10, 45}) {
      SCOPED_TRACE(std::string(scheme) + " at " + std::to_string(step) + " s");
      kavro_test::scratch_dir dir;
      write_built_over_sewer(dir.path(), scheme, step);
      books b;
      ASSERT_TRUE(run_through_driver(dir.path(), b, books_of));
      EXPECT_LT(std::fabs(b.residual), 1e-6 * b.entered) << "residual " << b.residual << " m3 of " << b.entered;
      EXPECT_GT(b.discharge, 100.0);
    }
}

// ---- every crossing at once, above the threaded size ------------------------

// 100 x 90 cells of 30 m (9,000, above the size at which the per-cell loops
// run threaded) falling 0.02 m a row: Green-Ampt redistribution over an
// aquifer whose last row is held, a storage unit seeping into it and a well
// pumping from it; 30 mm/h for 20 min in 30 s steps.
void write_big_valley(const kavro_test::scratch_dir& dir, const std::string& cards) {
  constexpr int rows = 100, cols = 90;
  constexpr double dx = 30.0;
  const auto ground = [](int r, int c) { return 60.0 - 0.02 * r + 0.001 * std::abs(c - 45); };
  write_grid(dir / "mask.asc", rows, cols, dx, flat(1.0), "%.0f");
  write_grid(dir / "elev.asc", rows, cols, dx, ground);
  write_grid(dir / "map.idx", rows, cols, dx, [](int r, int c) { return r == 40 && c == 45 ? 1.0 : 0.0; }, "%.0f");
  write_grid(dir / "wells.idx", rows, cols, dx, [](int r, int c) { return r == 60 && c == 30 ? 1.0 : 0.0; }, "%.0f");
  char unit[200];
  std::snprintf(unit, sizeof unit, "%6d%-80s1 1 3 400 200 5 50 1 0 0\n", 1, "pond");
  std::string well = "     1 well";
  well.resize(86, ' ');
  write_file(dir / "t.cmt", std::string("KAVRO_INDEX_MAP_TABLES\nINDEX_MAP map.idx Map\nINDEX_MAP wells.idx Wells\n") +
                                "BMPS Map\nNUM_IDS 1\nNUM_CON 0\nh\n" + unit +
                                "WELL_TABLE Wells\nNUM_IDS 1\nID description\n" + well + "0 0.02 0\n");
  write_file(dir / "p.prj", plane_cards(rows, cols, dx, 100, 45, 30, 20) + cards +
                                "RAIN_INTENSITY 30\nRAIN_DURATION 20\nOV_BMP\nUSE_WELLS\nMAPPING_TABLE t.cmt\n"
                                "GW_TIMESTEP 300\n" + redist_maps(dir.path(), rows, cols, dx, 1.0) +
                                aquifer(dir.path(), rows, cols, dx, ground, 0.6, 8.0, 100, 0.25));
}

TEST(CrossingBalanceRun, EveryCrossingOnNineThousandCellsClosesAlikeOnOneAndFourThreads) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "three runs of 9,000 cells: run by make test";
#endif
  kavro_test::scratch_dir in_process;
  write_big_valley(in_process, "");
  books b;
  ASSERT_TRUE(run_through_driver(in_process.path(), b, books_of));
  EXPECT_LT(std::fabs(b.residual), 1e-6 * b.entered) << "residual " << b.residual << " m3 of " << b.entered;
  EXPECT_GT(b.unit_seepage, 0.0);
  EXPECT_LT(b.held_flux, 0.0);
  kavro_test::scratch_dir one, four;
  write_big_valley(one, "NUM_THREADS 1\n");
  write_big_valley(four, "NUM_THREADS 4\n");
  const auto r1 = kavro_test::run_program(kavro_test::kavro_binary(), {"p.prj"}, one.path());
  const auto r4 = kavro_test::run_program(kavro_test::kavro_binary(), {"p.prj"}, four.path());
  ASSERT_EQ(r1.exit_code, 0) << r1.out;
  ASSERT_EQ(r4.exit_code, 0) << r4.out;
  kavro_test::expect_same_files(one.path(), four.path(), {"summary.txt", "outlet.txt"});
}

}  // namespace
}  // namespace kavro
