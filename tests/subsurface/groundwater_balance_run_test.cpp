// The soil and the aquifer trade water without making or losing any: a
// 5 x 5 grid of 30 m cells over an aquifer, run through the driver for a
// table of soil methods, groundwater intervals and end times, each run's
// books closed against the water that entered it; Richards columns over a
// water table at rest stay at rest; the column rebuild of an unmoved water
// table gives back the set-up column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/main_state.h"
#include "framework/run_clock.h"
#include "framework/run_driver.h"
#include "subsurface/groundwater_flow.h"
#include "in_process_run.h"
#include "test_support.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using kavro_test::run_through_driver;
using kavro_test::write_file;
using kavro_test::write_grid;

constexpr int side = 5;
constexpr double cell = 30.0;

enum class soil { redist, layered, richards };

struct project_spec {
  soil method = soil::redist;
  int gw_step_s = 600;
  int minutes = 120;
  double rain_mm = 8.0;    // in the first hour
  bool held_column = false;  // the first column of cells at a fixed head
  // Long-term rows: six hours of warm station weather, the water table just
  // under the soil-moisture zone, and, with `snow_m`, an initial snow cover
  // (m of water) whose melt lifts the table into the zone.
  bool long_term = false;
  double snow_m = 0.0;
  double fall = 0.05;  // m a row, of the ground and the water table
  double well_m3s = 0.0;  // Richards rows: a well in the middle cell pumping this
  // With `second_storm_mm`, a second storm of this depth falls from 02:10 to
  // 02:30, between the groundwater steps of a long-term run.
  double second_storm_mm = 0.0;
  int step_s = 60;  // TIMESTEP (s)
  // Springs: the water table stands 5 cm above the ground in the lowest two
  // rows, which exfiltrate onto the surface; `blocked` of those rows' cells
  // is built over (a flow blockage table).
  bool springs = false;
  double blocked = 0.0;
};

// Grids, gauge and project of one run in `dir`.
void write_project(const fs::path& dir, const project_spec& p) {
  const auto flat = [](double v) { return [v](int, int) { return v; }; };
  write_grid(dir / "mask.asc", side, side, cell, flat(1.0), "%.0f");
  write_grid(dir / "elev.asc", side, side, cell, [&](int r, int) { return 100.0 - p.fall * r; });
  write_grid(dir / "bnd.asc", side, side, cell, [&](int, int c) { return p.held_column && c == 1 ? 2.0 : 1.0; },
             "%.0f");
  std::string gauge = "EVENT \"storm\"\nNRGAG 1\nNRPDS 3\nCOORD 575.0 1075.0\n";
  char line[96];
  // A gauge value is the depth of the period that ends at its time.
  std::snprintf(line, sizeof line, "GAGES 2010 5 1 01 00 %.3f\n", p.rain_mm);
  gauge += "GAGES 2010 5 1 00 00 0.0\n" + std::string(line);
  if (p.second_storm_mm > 0.0) {
    std::snprintf(line, sizeof line, "GAGES 2010 5 1 02 10 0.0\nGAGES 2010 5 1 02 30 %.3f\n", p.second_storm_mm);
    gauge += "GAGES 2010 5 1 01 10 0.0\nEVENT \"second storm\"\nNRGAG 1\nNRPDS 2\nCOORD 575.0 1075.0\n" +
             std::string(line);
  } else {
    gauge += "GAGES 2010 5 1 23 00 0.0\n";
  }
  write_file(dir / "gage.dat", gauge);
  std::string prj =
      "KAVROPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elev.asc\nROWS 5\nCOLS 5\nGRIDSIZE 30.0\n"
      "START_DATE 2010 5 1\nSTART_TIME 0 0\nOUTROW 5\nOUTCOL 5\nOUTSLOPE 0.001\nMANNING_N 0.05\n"
      "WATER_TABLE wt.asc\nAQUIFER_BOTTOM bot.asc\nGW_BOUNDFILE bnd.asc\nGW_SIMULATION\nGW_UNIF_HYCOND 3.6\n"
      "GW_UNIF_POROSITY 0.2\nPRECIP_FILE gage.dat\nSUMMARY summary.txt\nOUTLET_HYDRO outlet.txt\n";
  prj += "TOT_TIME " + std::to_string(p.minutes) + "\nGW_TIMESTEP " + std::to_string(p.gw_step_s) +
         "\nTIMESTEP " + std::to_string(p.step_s) + "\n";
  std::function<double(int)> table_at;  // the water table of row r (m)
  if (p.method == soil::layered) {
    table_at = [](int r) { return 98.5 - 0.05 * r; };
    write_grid(dir / "bot.asc", side, side, cell, flat(89.2));
    write_grid(dir / "soil.map", side, side, cell, flat(1.0), "%.0f");
    // Three layers per soil: a name before Ks, commas between the values.
    write_file(dir / "layered.cmt",
               "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP soil.map Soils\nMULTI_LAYER_SOIL Soils\nNUM_IDS 1\n"
               "NUM_SOIL_LAYERS 3\nID description Ks lambda suction porosity fc wp residual initial thickness\n"
               "1 loam, 1.0, 0.3, 10, 0.45, 0.3, 0.1, 0.05, 0.25, 10\n1.0, 0.3, 10, 0.45, 0.3, 0.1, 0.05, 0.25, 30\n"
               "1.0, 0.3, 10, 0.45, 0.3, 0.1, 0.05, 0.25\n");
    prj += "INF_LAYERED_SOIL\nMAPPING_TABLE layered.cmt\n";
  } else if (p.method == soil::redist) {
    const double table = p.long_term ? 0.42 : 1.5;
    table_at = [table](int r) { return 100.0 - table - 0.05 * r; };
    write_grid(dir / "bot.asc", side, side, cell, flat(89.2));
    const std::pair<const char*, double> maps[] = {{"CONDUCTIVITY", 5.0}, {"CAPILLARY", 10.0},
                                                    {"POROSITY", 0.45},    {"MOISTURE", 0.2},
                                                    {"PORE_INDEX", 0.3},   {"RESIDUAL_SAT", 0.05}};
    prj += "INF_REDIST\n";
    for (const auto& [card, v] : maps) {
      const std::string name = std::string(card) + ".asc";
      write_grid(dir / name, side, side, cell, flat(v));
      prj += std::string(card) + " " + name + "\n";
    }
  } else {
    table_at = [&p](int r) { return 99.2 - p.fall * r; };
    write_grid(dir / "bot.asc", side, side, cell, flat(97.0));
    write_grid(dir / "soil.map", side, side, cell, flat(1.0), "%.0f");
    // A long-term run reads the soil's surface values before its layers.
    std::string table = p.long_term ? "1 0\n1 0.2 0.3 0.5 60\n" : "1 0\n1";
    for (int d : {10, 20, 20}) table += " 1.0 0.45 0.05 0.40 0.10 0.30 " + std::to_string(d) + " 0.5 20 2\n";
    write_file(dir / "soil.tbl", table);
    prj += "INF_RICHARDS\nRICHARDS_C_OPTION brooks\nSOIL_TYPE_MAP soil.map\nSOIL_LAYER_INPUT_FILE soil.tbl\n"
           "AQUIFER_DELTA_Z 0.1\n";
    if (p.well_m3s > 0.0) {
      write_grid(dir / "wells.idx", side, side, cell, [](int r, int c) { return r == 3 && c == 3 ? 1.0 : 0.0; },
                 "%.0f");
      std::string row = "     1 well";
      row.resize(86, ' ');
      char values[64];
      std::snprintf(values, sizeof values, "0 %g 0\n", p.well_m3s);
      write_file(dir / "wells.cmt",
                 "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP wells.idx Wells\nWELL_TABLE Wells\nNUM_IDS 1\nID description\n" +
                     row + values);
      prj += "MAPPING_TABLE wells.cmt\nUSE_WELLS\n";
    }
  }
  if (p.long_term) {
    std::string weather;
    for (int h = 0; h <= 6; ++h) weather += "2010 5 1 " + std::to_string(h) + " 29.92 50 0 5 77 600.0 800.0\n";
    write_file(dir / "w.vrx", weather);
    write_grid(dir / "albedo.asc", side, side, cell, flat(0.2));
    // The heads move across the grid here: the relaxation is carried to
    // round-off, so that what the books show is the coupling's, not the
    // solver's tolerance.
    prj += "LONG_TERM\nHMET_VRX w.vrx\nLATITUDE 40\nLONGITUDE -105\nGMT -7\nET_CALC_DEARDORFF\nALBEDO albedo.asc\n"
           "GW_LSOR_CON 1e-12\n";
    if (p.snow_m > 0.0) prj += "INIT_SWE_DEPTH " + std::to_string(p.snow_m) + "\n";
  }
  write_grid(dir / "wt.asc", side, side, cell, [&](int r, int) {
    return p.springs && r >= side - 1 ? 100.0 - p.fall * r + 0.05 : table_at(r);
  });
  if (p.blocked > 0.0) {
    write_grid(dir / "block.idx", side, side, cell, [](int r, int) { return r >= side - 1 ? 1.0 : 2.0; }, "%.0f");
    char share[16];
    std::snprintf(share, sizeof share, "%.2f", p.blocked);
    write_file(dir / "block.cmt", kavro_test::blocked_share_table("block.idx", share));
    prj += "MAPPING_TABLE block.cmt\nOVR_FLOW_BLOCK\n";
  }
  write_file(dir / "p.prj", prj);
}

// The card of a soil method.
const char* card_of(soil m) {
  return m == soil::redist ? "INF_REDIST" : m == soil::layered ? "INF_LAYERED_SOIL" : "INF_RICHARDS";
}

// A long-term run of four hours with two storms, 20 mm in the first hour
// and 10 mm from 02:10 to 02:30, the aquifer stepping every `gw_step_s`.
project_spec two_storms(soil m, int gw_step_s) {
  project_spec p;
  p.method = m;
  p.long_term = true;
  p.gw_step_s = gw_step_s;
  p.minutes = 240;
  p.rain_mm = 20.0;
  p.second_storm_mm = 10.0;
  return p;
}

// The water books of a run's end, read from the run's own totals.
struct books {
  double entered = 0;   // start stores outside the aquifer + rain + initial snow + inflows
  double residual = 0;  // entered + start aquifer - (end stores + outflows)
  double soil_start = 0, soil_end = 0, gw_start = 0, gw_end = 0, transit = 0, down = 0, rain = 0, et = 0;
  double exfil = 0;  // onto the surface
};

books books_of(const main_state& ms) {
  books b;
  b.rain = ms.vol_precip_total;
  b.soil_start = ms.vol_soil_init_total;
  b.soil_end = ms.vol_soil_final;
  b.gw_start = ms.vol_gw_init;
  b.gw_end = ms.vol_gw_final;
  b.transit = ms.vol_gw_transit_final;
  b.down = ms.vol_unsat_down_total;
  b.et = ms.vol_evap_total;
  b.exfil = ms.vol_exfil_total;
  // What percolates down to a held head leaves across it, in the boundary flux.
  const double held_in = std::max(ms.vol_gw_bound_flux_total, 0.0), held_out = std::max(-ms.vol_gw_bound_flux_total, 0.0);
  b.entered = ms.vol_surface_init + ms.vol_soil_init_total + ms.vol_precip_total + ms.vol_snow_init_total + held_in;
  const double left = ms.vol_surface_final + ms.vol_soil_final + ms.vol_gw_final + ms.vol_gw_transit_final +
                      ms.vol_channel_final + ms.vol_snow_final_total + ms.vol_melt_final_total +
                      ms.vol_discharge_total + ms.vol_evap_total + held_out +
                      ms.vol_pumping_total + ms.vol_leakage_total;
  b.residual = b.entered + ms.vol_gw_init - left;
  return b;
}

// Every soil method, groundwater interval, end on and off a groundwater
// step, a closed aquifer and one with held heads: what entered is what the
// run holds or let out, to round-off. Before the mends the Richards rows
// made water and the rows ending between steps lost the percolation and
// the zone's release of the last interval.
TEST(GroundwaterBalanceRun, SoilAndAquiferCloseAgainstTheWaterThatEntered) {
  std::vector<std::pair<std::string, project_spec>> rows;
  for (soil m : {soil::redist, soil::layered, soil::richards})
    for (int step : {60, 600, 3600})
      for (int minutes : {120, 110}) {
        project_spec p;
        p.method = m;
        p.gw_step_s = step;
        p.minutes = minutes;
        rows.emplace_back(std::string(card_of(m)) + " step " +
                              std::to_string(step) + " s, " + std::to_string(minutes) + " min",
                          p);
      }
  project_spec held;
  held.held_column = true;
  held.minutes = 110;
  rows.emplace_back("INF_REDIST, held heads in column 1", held);
  // Before, the melt lifted the table into the zone: the soil below the
  // zone went into the aquifer unbooked, and the head change stored with
  // the zone's porosity was measured with the aquifer's.
  for (double snow : {0.0, 0.02})
    for (int step : {600, 3600}) {
      project_spec p;
      p.long_term = true;
      p.snow_m = snow;
      p.gw_step_s = step;
      rows.emplace_back("INF_REDIST long-term, step " + std::to_string(step) + " s, initial snow " +
                            std::to_string(snow) + " m",
                        p);
    }
  // Springs in the lowest rows, the run ending on a step of the aquifer and
  // between two: the aquifer gives the surface what it exfiltrated at its
  // next step, so a run ending before it holds that water on its way out of
  // the aquifer (before, counted twice: 4.6 m3 made by a drawn valley over
  // 8,600 m3 exfiltrated); under a built-over share it gives what the open
  // share's pond gained, as it takes what the pond lost (before, under the
  // redistribution it gave and took the whole cell's depth: the valley lost
  // 835 m3, 3 % of its rain); over held heads what they gave the surface
  // came across the bounds (before, made: 138 m3).
  for (soil m : {soil::redist, soil::layered, soil::richards})
    for (int minutes : {120, 115, 0})
      for (const auto& [blocked, held_column] : {std::pair{0.0, false}, {0.4, false}, {0.0, true}}) {
        // The layered soil's mapping table is the project's one table.
        if (m == soil::layered && blocked > 0.0) continue;
        // 0: a long-term run whose weather ends at 6:00, the last pass
        // leaving its aquifer step to a run that would continue it.
        project_spec p;
        p.method = m;
        p.minutes = minutes > 0 ? minutes : 120;
        p.long_term = minutes == 0;
        p.springs = true;
        p.blocked = blocked;
        p.held_column = held_column;
        rows.emplace_back(std::string(card_of(m)) + ", springs, " +
                              (p.long_term ? std::string("long-term") : std::to_string(minutes) + " min") +
                              (blocked > 0.0 ? ", 40 % built over" : "") + (held_column ? ", held heads" : ""),
                          p);
      }
  for (const auto& [label, p] : rows) {
    SCOPED_TRACE(label);
    kavro_test::scratch_dir dir;
    write_project(dir.path(), p);
    books b;
    ASSERT_TRUE(run_through_driver(dir.path(), b, books_of));
    EXPECT_NEAR(b.rain, 8.0e-3 * side * side * cell * cell, 1e-6);
    EXPECT_LT(std::fabs(b.residual), 1e-9 * b.entered) << "residual " << b.residual << " m3 of " << b.entered;
    if (p.springs) {
      // The springs drain the ground: what it held may fall.
      EXPECT_GT(b.exfil, 1.0) << "the springs ran";
      continue;
    }
    EXPECT_GT(b.soil_end - b.soil_start + b.gw_end - b.gw_start + b.transit + b.et, 0.0)
        << "the rain stayed in the ground or rose with the evapotranspiration";
  }
}

// Richards columns over a water table at rest, without rain: nothing moves
// between the columns and the aquifer but what the columns themselves let
// through their bottom. Before, the first groundwater step counted the
// saturated node at the water table as soil water (45 mm a cell) and the
// soils gained 57.84 m3 in two hours while the aquifer lost 38.08 m3. Then
// the columns drained 0.39 m3 in two hours (2.14 m3 in a day): the
// retention curve's cap started below where the curve under it ended, and
// the nodes between -33.3 and -31.25 cm took a head off their hydrostatic
// one at their first step. The flat grid keeps the aquifer itself at rest.
TEST(GroundwaterBalanceRun, RichardsColumnsOverAWaterTableAtRestStayAtRest) {
  for (int minutes : {1, 120, 1440}) {
    SCOPED_TRACE(minutes);
    kavro_test::scratch_dir dir;
    project_spec p;
    p.method = soil::richards;
    p.rain_mm = 0.0;
    p.minutes = minutes;
    p.fall = 0.0;
    write_project(dir.path(), p);
    books b;
    ASSERT_TRUE(run_through_driver(dir.path(), b, books_of));
    EXPECT_LT(std::fabs(b.residual), 1e-9 * b.entered);
    // What left the soil is what reached the aquifer.
    EXPECT_NEAR(b.soil_start - b.soil_end, b.down, 0.01);
    EXPECT_NEAR(b.gw_end - b.gw_start + b.transit, b.down, 0.01);
    EXPECT_LT(std::fabs(b.soil_end - b.soil_start), 0.01);
    EXPECT_LT(std::fabs(b.gw_end - b.gw_start), 0.01);
    EXPECT_LT(std::fabs(b.down), 0.01);
  }
}

// The largest Richards-column error (percent) the summary of `dir` prints,
// or a negative value when it prints none.
double richards_block_error(const fs::path& dir) {
  const std::string s = kavro_test::read_file(dir / "summary.txt");
  const std::string key = "Richard equation mass balance error";
  double worst = -1.0;
  for (std::size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + 1))
    worst = std::max(worst, std::fabs(std::strtod(s.c_str() + at + key.size(), nullptr)));
  return worst;
}

// Richards columns over an aquifer whose table moves through them, drawn
// down by a well and lifted by the rain: the columns are rebuilt around the
// new table and what a rebuild releases or takes leaves the columns as
// downward flux, in the recharge the block prints. The block closes against
// its own lines, and the run against the water that entered. Before, the
// block's error counted that exchange a second time (1.5 % of the soil
// water in a 50 x 15 run with a well and a stream).
TEST(GroundwaterBalanceRun, TheRichardsBlockClosesWhileTheTableMovesThroughTheColumns) {
  struct row {
    const char* label;
    double well_m3s;
    int gw_step_s;
  };
  const row rows[] = {{"well, groundwater every 600 s", 0.02, 600},
                      {"well, groundwater every step", 0.02, 60},
                      {"no well, groundwater every 600 s", 0.0, 600},
                      {"no well, groundwater every step", 0.0, 60}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    kavro_test::scratch_dir dir;
    project_spec p;
    p.method = soil::richards;
    p.well_m3s = r.well_m3s;
    p.gw_step_s = r.gw_step_s;
    p.rain_mm = 30.0;
    p.fall = 0.2;
    write_project(dir.path(), p);
    books b;
    ASSERT_TRUE(run_through_driver(dir.path(), b, books_of));
    EXPECT_LT(std::fabs(b.residual), 1e-9 * b.entered) << "residual " << b.residual << " m3 of " << b.entered;
    const double e = richards_block_error(dir.path());
    ASSERT_GE(e, 0.0) << "no Richards block in the summary";
    EXPECT_LT(e, 1e-4) << kavro_test::read_file(dir.path() / "summary.txt");
  }
}

// A long-term run whose second storm opens its event between two
// groundwater steps: the columns' bottom flux since the last step is still
// waiting for the aquifer when the event measures their water, and the
// event's recharge is what leaves them after that measurement. Before, the
// first groundwater step of the event counted the flux of before the event
// start into the event whenever that step was not the event's first one
// (and left out the event's own flux when it was), so the Richards block
// of such an event did not close.
TEST(GroundwaterBalanceRun, TheRichardsBlockClosesWhenAnEventOpensBetweenGroundwaterSteps) {
  // The run's books, and the last event's soil-column terms as the block
  // prints them, unrounded.
  struct event_books {
    books run;
    double soil_init = 0, soil_final = 0, infiltrated = 0, recharge = 0;
  };
  const auto read = [](const main_state& ms) {
    event_books e;
    e.run = books_of(ms);
    e.soil_init = ms.vol_soil_init;
    e.soil_final = ms.vol_soil_final;
    e.infiltrated = ms.vol_net_infiltrated;
    e.recharge = ms.vol_gw_recharge;
    return e;
  };
  for (int step : {3600, 1800}) {
    SCOPED_TRACE(step);
    kavro_test::scratch_dir dir;
    project_spec p = two_storms(soil::richards, step);
    p.fall = 0.2;
    write_project(dir.path(), p);
    event_books e;
    ASSERT_TRUE(run_through_driver(dir.path(), e, read));
    const books& b = e.run;
    EXPECT_LT(std::fabs(b.residual), 1e-9 * b.entered) << "residual " << b.residual << " m3 of " << b.entered;
    const std::string s = kavro_test::read_file(dir.path() / "summary.txt");
    ASSERT_NE(s.find("Event began on 05/01/2010 at 02:10"), std::string::npos)
        << "the second storm opened no event of its own\n" << s;
    ASSERT_GT(e.soil_init, 0.0);
    const double left_over = e.soil_final - e.soil_init - e.infiltrated + e.recharge;
    EXPECT_LT(std::fabs(left_over), 1e-9 * e.soil_init)
        << "the second event's columns: " << e.soil_init << " m3 at the start, " << e.infiltrated
        << " infiltrated, " << e.recharge << " down to the aquifer, " << e.soil_final << " at the end";
    EXPECT_LT(richards_block_error(dir.path()), 1e-4) << s;
  }
}

// A long-term run whose aquifer steps more often than the surface: between
// the storms the soil steps with the aquifer, each update over the time
// since the last one. Before, a dry pass set the soil's span to start at the
// second storm's first rain period, up to 54 min ahead, while its next
// update came at the next pass: the soil updated over spans running
// backwards in time (-3,240 s here, under every method) and, where such a
// span closed on a storm's start, over a span of 0 s, which left every
// cell's moisture NaN (a long-term run over tile drains, 0/0 in the hourly
// evaporation table).
TEST(GroundwaterBalanceRun, BetweenStormsTheSoilStepsForwardWithAQuickerAquifer) {
  for (soil m : {soil::redist, soil::layered, soil::richards}) {
    SCOPED_TRACE(card_of(m));
    kavro_test::scratch_dir dir;
    project_spec p = two_storms(m, 60);
    p.step_s = 120;
    write_project(dir.path(), p);
    // Before every infiltration step: the span of each update that falls due.
    kavro::run_plan plan = kavro::default_run_plan();
    double shortest_s = 1e30;
    long updates = 0;
    ASSERT_TRUE(kavro_test::insert_watch(plan, "infiltration_step", false, [&](main_state& ms) {
      if (!is_due(ms, ms.next_infil_time)) return;
      shortest_s = std::min(shortest_s, (ms.now - ms.last_infil_time) * 86400.0);
      ++updates;
    }));
    books b;
    ASSERT_TRUE(run_through_driver(dir.path(), b, books_of, {}, plan));
    EXPECT_GT(updates, 20);
    EXPECT_GT(shortest_s, 59.0) << "an infiltration update over " << shortest_s << " s";
    EXPECT_LT(std::fabs(b.residual), 1e-9 * b.entered) << "residual " << b.residual << " m3 of " << b.entered;
    // The hourly table of the soil's moisture and evaporation.
    ASSERT_TRUE(fs::exists(dir.path() / "evap_out"));
    const std::string evap = kavro_test::read_file(dir.path() / "evap_out");
    EXPECT_EQ(evap.find("nan"), std::string::npos) << evap;
  }
}

// A day over a water table inside the layered soil zone, the demand above
// what the layers give: the roots draw on the table. That water rises
// through the zone's bottom (less percolation) and is transpired from the
// zone, so the summary's simple soil balance counts it in the evaporation.
// Before, it was also left out of the evaporation, and the balance printed
// 0.000436 percent (0.24 m3 of the day's 9,515 m3 of rain) while the run
// neither lost nor made any water.
TEST(GroundwaterBalanceRun, RootsDrawingOnTheTableLeaveTheSimpleSoilBalanceClosed) {
  kavro_test::scratch_dir dir;
  for (const auto& e : fs::directory_iterator(kavro_test::data_dir() / "roots_on_a_shallow_table"))
    fs::copy_file(e.path(), dir.path() / e.path().filename());
  books b;
  ASSERT_TRUE(run_through_driver(dir.path(), b, books_of));
  // A day of minute steps: the sums' round-off is some 1e-9 of the water.
  EXPECT_LT(std::fabs(b.residual), 1e-8 * b.entered) << "residual " << b.residual << " m3 of " << b.entered;
  EXPECT_GT(b.et, 1.0);
  const std::string s = kavro_test::read_file(dir.path() / "summary.txt");
  EXPECT_LT(std::fabs(kavro_test::figure(s, "Simple soil moisture mass balance =")), 2e-6) << s;
}

// The rebuild of a column around a water table that has not moved lays out
// the column the set-up made, node for node, and releases nothing.
TEST(GroundwaterBalanceRun, TheRebuildOfAnUnmovedWaterTableGivesBackTheSetUpColumn) {
  kavro_test::scratch_dir dir;
  project_spec p;
  p.method = soil::richards;
  p.rain_mm = 0.0;
  p.minutes = 1;
  write_project(dir.path(), p);
  int compared = 0;
  books b;
  ASSERT_TRUE(run_through_driver(dir.path(), b, books_of, [&](main_state& ms) {
    for (long j = 1; j <= ms.n_cells; ++j) {
      const int n = ms.numcells[j];
      std::vector<double> dz(ms.DZ[j] + 1, ms.DZ[j] + n + 1), theta(ms.THETA[j] + 1, ms.THETA[j] + n + 1);
      ASSERT_TRUE(rebuild_soil_column(ms, j));
      ASSERT_EQ(ms.numcells[j], n) << "cell " << j;
      EXPECT_NEAR(ms.gw_column_excess[j], 0.0, 1e-9) << "cell " << j;
      for (int k = 1; k <= n; ++k) {
        EXPECT_NEAR(ms.DZ[j][k], dz[static_cast<std::size_t>(k - 1)], 1e-9) << "cell " << j << " node " << k;
        EXPECT_NEAR(ms.THETA[j][k], theta[static_cast<std::size_t>(k - 1)], 1e-9) << "cell " << j << " node " << k;
      }
      ms.gw_column_excess[j] = 0.0;
      ++compared;
    }
  }));
  EXPECT_EQ(compared, side * side);
}

}  // namespace
}  // namespace kavro
