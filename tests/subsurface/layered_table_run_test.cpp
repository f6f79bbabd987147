// Layered soil over a shallow water table: the table at, just above and just
// below the bottom of the first layer, and under both layers; the rain
// fills the first layer and the aquifer takes what drains from it; the
// redistribution method's zone of the same two layers over a table at the
// first layer's bottom. Each run closes its books against the water that
// entered it, from the run's own totals, and no update of the zone leaves
// water outside its column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/main_state.h"
#include "framework/run_driver.h"
#include "subsurface/soil_type_table.h"
#include "in_process_run.h"
#include "test_support.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using kavro_test::write_file;
using kavro_test::write_grid;

constexpr int side = 17;
constexpr double cell = 50.0;

// A valley falling 0.05 m a row towards its outlet in the middle of the
// last row, its sides rising 0.02 m a column; five cells masked at each
// corner, 269 active cells.
double ground(int r, int c) { return 100.0 - 0.05 * r + 0.02 * std::abs(c - 9); }

bool masked(int r, int c) {
  for (int rr : {r, side + 1 - r})
    for (int cc : {c, side + 1 - c})
      if (rr + cc <= 4 && !(rr == 2 && cc == 2)) return true;
  return false;
}

struct valley_row {
  double table_cm;      // depth of the water table below the ground
  int step_s;
  bool channel;         // a channel down the middle column, its cells losing to the aquifer
  bool redist = false;  // Green-Ampt with redistribution over a zone of the same two layers
};

// Layers of 10 and 30 cm over a third; the aquifer's bottom 20 m down;
// 50 mm/h for 50 min, 2 h. The relaxation is carried to round-off, so that
// what the books show is the coupling's, not the solver's tolerance (at
// the default tolerance the aquifer's books stay open by up to 3e-4 m3).
void write_valley(const fs::path& dir, const valley_row& p) {
  write_grid(dir / "mask.asc", side, side, cell, [](int r, int c) { return masked(r, c) ? 0.0 : 1.0; }, "%.0f");
  write_grid(dir / "elev.asc", side, side, cell, ground);
  write_grid(dir / "wt.asc", side, side, cell, [&](int r, int c) { return ground(r, c) - p.table_cm / 100.0; });
  write_grid(dir / "bot.asc", side, side, cell, [](int r, int c) { return ground(r, c) - 20.0; });
  write_grid(dir / "bnd.asc", side, side, cell, [&](int, int c) { return p.channel && c == 9 ? 4.0 : 1.0; }, "%.0f");
  std::string soil;
  if (p.redist) {
    const std::pair<const char*, double> maps[] = {{"CONDUCTIVITY", 1.0}, {"CAPILLARY", 10.0},
                                                    {"POROSITY", 0.45},    {"MOISTURE", 0.25},
                                                    {"PORE_INDEX", 0.3},   {"RESIDUAL_SAT", 0.05}};
    soil = "INF_REDIST\nTOP_LAYER_DEPTH 0.1\nSOIL_MOIST_DEPTH 0.4\n";
    for (const auto& [card, v] : maps) {
      const std::string name = std::string(card) + ".asc";
      write_grid(dir / name, side, side, cell, [value = v](int, int) { return value; });
      soil += std::string(card) + " " + name + "\n";
    }
  } else {
    write_grid(dir / "soil.map", side, side, cell, [](int, int) { return 1.0; }, "%.0f");
    write_file(dir / "layered.cmt",
               "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP soil.map Soils\nMULTI_LAYER_SOIL Soils\nNUM_IDS 1\n"
               "NUM_SOIL_LAYERS 3\nID description Ks lambda suction porosity fc wp residual initial thickness\n"
               "1 loam, 1.0, 0.3, 10, 0.45, 0.3, 0.1, 0.05, 0.25, 10\n1.0, 0.3, 10, 0.45, 0.3, 0.1, 0.05, 0.25, 30\n"
               "1.0, 0.3, 10, 0.45, 0.3, 0.1, 0.05, 0.25\n");
    soil = "INF_LAYERED_SOIL\nMAPPING_TABLE layered.cmt\n";
  }
  char head[600];
  std::snprintf(head, sizeof head,
                "KAVROPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elev.asc\nROWS %d\nCOLS %d\nGRIDSIZE %g\n"
                "TOT_TIME 120\nTIMESTEP %d\nSTART_DATE 2001 3 1\nSTART_TIME 0 0\nOUTROW %d\nOUTCOL 9\n"
                "OUTSLOPE 0.01\nMANNING_N 0.05\nSUMMARY summary.txt\nOUTLET_HYDRO outlet.txt\n"
                "RAIN_INTENSITY 50\nRAIN_DURATION 50\n"
                "WATER_TABLE wt.asc\nAQUIFER_BOTTOM bot.asc\nGW_BOUNDFILE bnd.asc\nGW_SIMULATION\n"
                "GW_UNIF_HYCOND 3.6\nGW_UNIF_POROSITY 0.2\nGW_TIMESTEP 600\nGW_LSOR_CON 1e-12\n",
                side, side, cell, p.step_s, side);
  std::string prj = head + soil;
  if (p.channel) {
    // One link down column 9, its bed a metre under the ground.
    std::string chan = "KAVRO_CHAN\nALPHA 1\nBETA 1\nTHETA 1\nLINKS 1\nMAXNODES 18\nCONNECT 1 0 0\nLINK 1\nDX 50\n"
                       "NODES 18\nTRAPEZOID\nMANNINGS_N 0.035\n";
    std::string cells = "GRIDSTREAMFILE\nSTREAMCELLS 17\n";
    char line[120];
    for (int k = 1; k <= side + 1; ++k) {
      std::snprintf(line, sizeof line, "NODE %d\n%sELEV %.4f\n", k,
                    k == 1 ? "XSEC\nBOTTOM_WIDTH 2\nBANKFULL_DEPTH 1\nSIDE_SLOPE 1\n" : "", ground(k, 9) - 1.0);
      chan += line;
      if (k > side) break;
      std::snprintf(line, sizeof line, "CELLIJ %d 9\nNUMNODES 1\nLINKNODE 1 %d 1.0\n", k, k);
      cells += line;
    }
    write_file(dir / "chan.txt", chan);
    write_file(dir / "chan.gst", cells);
    prj += "CHAN_EXPLIC\nCHANNEL_INPUT chan.txt\nSTREAM_CELL chan.gst\nSTREAM_LOSS\nK_RIVER 0.36\n";
  }
  write_file(dir / "p.prj", prj);
}

// The books of a run's end (m3): start stores + rain = end stores +
// discharge + evapotranspiration.
struct books {
  double rain = 0, residual = 0, percolation = 0;
  long split_zones = 0;  // zone-steps whose layers did not hold the zone's water
};

void read_books(const main_state& ms, books& b) {
  b.rain = ms.vol_precip_total;
  const double start = ms.vol_surface_init + ms.vol_channel_init_total + ms.vol_soil_init_total + ms.vol_gw_init +
                       ms.vol_gw_transit_init;
  const double end = ms.vol_surface_final + ms.vol_channel_final + ms.vol_soil_final + ms.vol_gw_final +
                     ms.vol_gw_transit_final;
  const double in = ms.vol_gw_bound_flux_total;
  const double out = ms.vol_discharge_total + ms.vol_evap_total + ms.vol_pumping_total + ms.vol_leakage_total;
  b.residual = start + ms.vol_precip_total + in - end - out;
  b.percolation = ms.vol_unsat_down_total;
}

// The zones whose water is not all in their column: a one-layer zone
// holding water in its lower layer, or layers that do not add up to the
// column.
long split_zones(const main_state& ms) {
  const soil_type_store& table = ms.soil_type_table;
  long split = 0;
  for (long j = 1; j <= ms.n_cells; ++j) {
    const double top = ms.multi_layer_ga_on ? table[ms.soiltype[j]].layer_depth[1] : ms.top_layer_depth_cm;
    const double w1 = ms.soil_water_cm[j], w2 = ms.soil_water2_cm[j];
    if ((ms.soil_layer_cm[j] <= top && w2 != 0.0) || std::fabs(w1 + w2 - ms.soil_column_water_cm[j]) > 1e-9) ++split;
  }
  return split;
}

// Runs the project in `dir`, looking at the zones after every update of
// the soil-moisture zone.
bool run_valley(const fs::path& dir, books& b) {
  run_plan plan = default_run_plan();
  if (!kavro_test::insert_watch(plan, "event_et_step", true, [&b](main_state& ms) { b.split_zones += split_zones(ms); })) {
    ADD_FAILURE() << "no soil-moisture step in the plan";
    return false;
  }
  // The end's books beside the zones counted on the way.
  const auto read = [&b](const main_state& ms) {
    books end = b;
    read_books(ms, end);
    return end;
  };
  return kavro_test::run_through_driver(dir, b, read, {}, plan);
}

// Before, a table that sank a little below the first layer's bottom gave
// the zone a thin lower layer, filled at field capacity from the aquifer;
// when the table rose back the zone had one layer again and the next update
// dropped the lower layer's water from the column: 0.041 m3 of 28,020.8
// lost at 45 s steps (0.053 with the channel, 0.0057 and 0.0095 at 15 s).
// Now every row closes within 1e-9 of the rain (a few cubic centimetres).
TEST(LayeredTableRun, TheTableAtTheFirstLayersBottomLosesNoWater) {
  std::vector<valley_row> rows;
  for (double table : {9.5, 10.0, 10.5, 20.0})
    for (int step : {15, 45})
      for (bool channel : {false, true}) rows.push_back({table, step, channel});
  // The redistribution method keeps the same zone of two layers: before, it
  // lost 0.0016 to 0.0070 m3 so.
  for (int step : {15, 45})
    for (bool channel : {false, true}) rows.push_back({10.0, step, channel, true});
  for (const valley_row& p : rows) {
    char label[120];
    std::snprintf(label, sizeof label, "%s, table %.1f cm, %d s, %s", p.redist ? "INF_REDIST" : "INF_LAYERED_SOIL",
                  p.table_cm, p.step_s, p.channel ? "channel" : "no channel");
    SCOPED_TRACE(label);
    kavro_test::scratch_dir dir;
    write_valley(dir.path(), p);
    books b;
    ASSERT_TRUE(run_valley(dir.path(), b));
    EXPECT_NEAR(b.rain, 0.05 * 50.0 / 60.0 * 269 * cell * cell, 1e-6);
    EXPECT_LT(std::fabs(b.residual), 1e-9 * b.rain) << "residual " << b.residual << " m3 of " << b.rain;
    EXPECT_EQ(b.split_zones, 0);
    // The soil drains into the aquifer through the storm.
    EXPECT_GT(b.percolation, 1000.0);
  }
}

}  // namespace
}  // namespace kavro
