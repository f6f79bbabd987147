// Contaminant attached to the fine suspended sediment: the partition on the
// suspended load, the sorbed share that eroded soil brings, the settling cap
// and, over a whole run on an eroding tilted plane, the conservation of the
// dissolved, attached and soil mass with what left at the outlet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "framework/main_state.h"
#include "framework/run_driver.h"
#include "in_process_run.h"
#include "sediment_fixture.h"
#include "test_support.h"
#include "transport/nutrient_setup.h"
#include "transport/ov_constituent_kinetics.h"
#include "transport/sed_attached_contam.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;
using kavro::main_state;

// One wet 10 m cell with a fine (0.02 mm) and a sand class (0.4 mm), one
// contaminant with a soil top layer, partition coefficient kd (L/kg).
std::unique_ptr<main_state> one_cell(double kd) {
  auto ms = sediment_plane(1, 1, 10.0, [](int, int) { return 100.0; },
                           {{0.02, 2.65, 0.5}, {0.4, 2.65, 0.5}}, 1);
  ms->sed_contam_on = 1;
  ms->soil_contam_on = 1;
  ms->n_soil_layers = 1;
  ms->green_ampt_on = 1;
  ms->porosity.allocate(1);
  ms->porosity[1] = 0.4;
  ms->mixing_layer_depth_cm = 1.0;
  ms->ov_depth[1] = 0.1;
  kavro::add_constituents(*ms, 1, 1, 0, 0);
  ms->water_soil_partition_coef[1] = kd;
  for (kavro::dmat* m : {&ms->ov_sed_vol_qsx, &ms->ov_sed_vol_qsy, &ms->ov_sed_vol_susp, &ms->ov_sed_vol_susp_work})
    m->allocate(1, 2);
  kavro::size_constituent_work(*ms);
  return ms;
}

TEST(SedimentAttached, PartitionOnTheSuspendedFineSediment) {
  // 1,000 mg/L of the fine class in 10 m3 of water.
  const double fine = 1000.0 * 10.0 / one_cell(0.0)->sed_particle_density[1];
  struct partition_case {
    double kd, fine_vol, sand_vol, dissolved;
  };
  const partition_case cases[] = {
      {0.0, fine, 0.0, 1.0},     // no partition: all dissolved
      {1000.0, fine, 0.0, 0.5},  // Kd x TSS = 1
      {1000.0, 0.0, fine, 1.0},  // sand carries none
      {1000.0, fine, fine, 0.5},
  };
  for (const partition_case& c : cases) {
    auto ms = one_cell(c.kd);
    ms->ov_sed_vol_susp[1][1] = c.fine_vol;
    ms->ov_sed_vol_susp[1][2] = c.sand_vol;
    ms->sed_contam_susp_mass[1][1] = 10.0;
    kavro::ov_fraction_dissolved(*ms, 1, ms->ov_sed_vol_susp);
    EXPECT_NEAR(ms->sed_frac_dissolved[1][1], c.dissolved, 1e-12) << c.kd << " " << c.sand_vol;
    EXPECT_EQ(ms->sed_attached_frac[1][1][2], 0.0) << "sand";
    if (c.fine_vol > 0.0) {
      EXPECT_NEAR(ms->ov_sed_conc[1][1], 1000.0, 1e-9);
      // The attached concentration times the fine volume is the attached mass.
      EXPECT_NEAR(ms->sed_contam_class_conc[1][1][1] * c.fine_vol, 10.0 * (1.0 - c.dissolved), 1e-12);
    }
  }
  // A dry cell reports no suspended concentration and keeps its mass.
  auto dry = one_cell(1000.0);
  dry->ov_depth[1] = 0.0;
  dry->ov_sed_conc[1][0] = 7.0;
  dry->sed_contam_susp_mass[1][1] = 3.0;
  kavro::ov_fraction_dissolved(*dry, 1, dry->ov_sed_vol_susp);
  EXPECT_EQ(dry->ov_sed_conc[1][0], 0.0);
  EXPECT_EQ(dry->sed_contam_susp_mass[1][1], 3.0);
}

// Mixing layer 1 cm under 10 m cells, porosity 0.4 (0.6 m3 of solids),
// 100 g in the layer of which 20 % dissolved, half of the parent soil
// fine: 0.01 m3 of eroded fine soil carries 100 / (0.5 x 0.6) x 0.8 x 0.01
// = 2.666667 g from the soil store to the attached mass; eroded sand none.
TEST(SedimentAttached, ErodedFineSoilBringsItsSorbedShare) {
  for (const bool layered : {false, true}) {
    auto ms = one_cell(0.0);
    if (layered) {
      // The layered soil without a mixing layer: its first layer (1 cm) is
      // the depth, its porosity the layer's (before: the porosity, 0.4, was
      // taken as the depth in cm).
      ms->green_ampt_on = 0;
      ms->multi_layer_ga_on = 1;
      ms->mixing_layer_depth_cm = 0.0;
      ms->soiltype.allocate(1);
      ms->soiltype[1] = 1;
      ms->soil_type_table[1].layer_depth[1] = 1.0;
      ms->soil_type_table[1].layer_porosity[1] = 0.4;
      ms->porosity[1] = 0.3;
    }
    ms->soil_mass[1][1][1] = 100.0;
    ms->soil_frac_dissolved_all[1][1][1] = 0.2;
    ms->ov_sed_vol_eroded[1][1] = 0.01;
    ms->ov_sed_vol_eroded[1][2] = 0.02;
    kavro::sed_contam_exchange(*ms, 1);
    EXPECT_NEAR(ms->sed_contam_susp_mass[1][1], 2.666667, 1e-6) << layered;
    EXPECT_NEAR(ms->sed_contam_deposited_mass[1][1], -ms->sed_contam_susp_mass[1][1], 1e-15) << layered;
  }
  // Erosion never takes more than the layer holds.
  auto ms = one_cell(0.0);
  ms->soil_mass[1][1][1] = 1.0;
  ms->soil_frac_dissolved_all[1][1][1] = 0.0;
  ms->ov_sed_vol_eroded[1][1] = 5.0;
  kavro::sed_contam_exchange(*ms, 1);
  EXPECT_DOUBLE_EQ(ms->sed_contam_susp_mass[1][1], 1.0);
  EXPECT_DOUBLE_EQ(ms->sed_contam_deposited_mass[1][1], -1.0);
}

TEST(SedimentAttached, SettlingNeverMovesMoreThanTheCellHolds) {
  struct settle_case {
    double susp, settled, expect_left;
  };
  // 10 g on 1,000 mg/L at Kd 1,000 (half attached, 5 g on the fine volume).
  const double fine = 1000.0 * 10.0 / one_cell(0.0)->sed_particle_density[1];
  const settle_case cases[] = {
      {fine, fine / 2.0, 7.5},  // half the load settles: half the attached mass
      {fine, fine * 10.0, 5.0},  // more settles than is suspended: the suspended load at most
  };
  for (const settle_case& c : cases) {
    auto ms = one_cell(1000.0);
    ms->ov_sed_vol_susp_work[1][1] = c.susp;
    ms->sed_contam_susp_mass[1][1] = 10.0;
    ms->ov_sed_vol_deposited[1][1] = c.settled;
    kavro::sed_contam_exchange(*ms, 1);
    EXPECT_NEAR(ms->sed_contam_susp_mass[1][1], c.expect_left, 1e-12) << c.settled;
    EXPECT_NEAR(ms->sed_contam_deposited_mass[1][1], 10.0 - c.expect_left, 1e-12) << c.settled;
  }
}

// A surface that dries by infiltration between the partition and the next
// transport step hands its dissolved mass to the soil at once, but keeps
// what it owes its suspended sediment: the attached store took that share
// at the partition and the cell budget pays it from the water next. Each
// gram goes one way: kept plus handed over is the water's mass, and the
// water can pay its sediment (before, the soil took it all and the budget
// found nothing to pay: the sediment's share was made out of nothing, a
// -0.018 % global contaminant error in a layered-soil run with erosion).
TEST(SedimentAttached, ADryingSurfaceKeepsWhatItOwesItsSediment) {
  struct drying_case {
    double dissolved, owed, kept;  // g on the cell, g owed to the sediment, g the water keeps
    bool transport_pass;           // the surface transport steps on this pass
  };
  // 3 g ride on the sediment. Between the attached-mass step and the
  // transport of a transport pass the cell's total holds them alone; on any
  // other pass (above all between events, when the transport sleeps and the
  // infiltration clock still dries surfaces) it holds the dissolved mass as
  // well, and what the soil takes must leave it: before, it stayed, and the
  // next split released it into the water again (0.43 kg made in a
  // long-term run, below).
  const double attached = 3.0;
  const drying_case cases[] = {
      {10.0, 4.0, 4.0, true},    // owes part of its mass: keeps it, the rest to the soil
      {10.0, 0.0, 0.0, true},    // owes nothing: all of it to the soil
      {10.0, 12.0, 10.0, true},  // owes more than it holds: keeps all, the soil gets none
      {10.0, 4.0, 4.0, false},
      {10.0, 0.0, 0.0, false},
      {10.0, 12.0, 10.0, false},
  };
  for (const drying_case& c : cases) {
    auto ms = one_cell(1000.0);
    ms->time_tol = 0.01 / 86400.0;  // the run's 0.01 s
    ms->next_ov_contam_time = c.transport_pass ? ms->now : ms->now + 1.0;
    ms->ov_depth[1] = 0.0;
    ms->ov_infil_vol_con[1] = 0.5;
    ms->ov_constituent_mass[1][1] = c.dissolved;
    ms->sed_contam_susp_mass[1][1] = attached + (c.transport_pass ? 0.0 : c.dissolved);
    ms->sed_source_cell_mass[1][1] = -c.owed;
    kavro::soil_layer_mass_update(*ms, 1);
    const double kept = ms->ov_constituent_mass[1][1], handed = ms->ov_to_soil_mass[1][1];
    const std::string label = std::to_string(c.owed) + (c.transport_pass ? " on a transport pass" : " between");
    EXPECT_NEAR(kept, c.kept, 1e-12) << label;
    EXPECT_NEAR(kept + handed, c.dissolved, 1e-12) << label;
    EXPECT_GE(kept, std::min(c.owed, c.dissolved) - 1e-12) << label;
    EXPECT_NEAR(ms->ov_infil_dmt[1], handed, 1e-12) << label;
    // The attached mass stays; the dissolved part of the total is what the
    // water kept.
    EXPECT_NEAR(ms->sed_contam_susp_mass[1][1], attached + (c.transport_pass ? 0.0 : kept), 1e-12) << label;
  }
}

// Rain tracer loaded on a pass without the transport joins the cell's total
// as it joins the water (else the next split hands it to the sediment and
// the cell budget takes it out of the water: lost); on a transport pass the
// transport adds it back with the rest of the water's mass.
TEST(SedimentAttached, RainLoadedBetweenTransportPassesJoinsTheCellsTotal) {
  for (const bool transport_pass : {true, false}) {
    auto ms = one_cell(1000.0);
    ms->time_tol = 0.01 / 86400.0;  // the run's 0.01 s
    ms->next_ov_contam_time = transport_pass ? ms->now : ms->now + 1.0;
    ms->precip_conc[1] = 2.0;  // g/m3
    ms->con_rain_depth.assign(2, 0.0);
    ms->con_rain_depth[1] = 0.01;  // m over the 100 m2 cell: 2 g
    if (ms->ov_depth_old.empty()) ms->ov_depth_old.allocate(1);
    ms->ov_depth_old[1] = 0.1;
    ms->ov_constituent_mass[1][1] = 5.0;
    ms->sed_contam_susp_mass[1][1] = 3.0 + (transport_pass ? 0.0 : 5.0);
    kavro::precip_constituent_load(*ms, 1);
    EXPECT_NEAR(ms->ov_constituent_mass[1][1], 7.0, 1e-12) << transport_pass;
    EXPECT_NEAR(ms->sed_contam_susp_mass[1][1], 3.0 + (transport_pass ? 0.0 : 7.0), 1e-12) << transport_pass;
  }
}

// A tilted plane of 12 x 4 cells of 10 m under 60 mm/h for the 30 minutes of the run
// over a Green-Ampt soil: the fine and the sand class erode, the
// contaminant (10 mg/kg in a 1 cm mixing layer, Kd 2 in the soil and 50 on
// the suspended sediment, soil exchange 1/day, no decay) moves between soil,
// water and sediment. After every step the dissolved and attached mass on
// the surface, the soil layers, the amounts on their way between them and
// the outlet totals add up to the initial soil mass.
// The eroding tilted plane: 12 x 4 cells of 10 m, Green-Ampt soil with a
// 1 cm mixing layer, a clay-and-silt and a sand class (SEDIMENTS of
// sed2.cmt), contaminants of `contaminants` (count, then each one's header,
// PRECIP_CONC, PARTITION and table, "Cells" at 10 mg/kg in the soil) and
// `cards` after the erosion card `erosion`.
void write_tilted_plane(const scratch_dir& dir, const std::string& erosion, const std::string& cards,
                        const std::vector<std::pair<std::string, double>>& contaminants = {{"Tracer", 0.0}}) {
  const auto all = [](int, int) { return 1.0; };
  write_grid(dir / "mask.asc", 12, 4, 10.0, all, "%.0f");
  write_grid(dir / "cells.idx", 12, 4, 10.0, all, "%.0f");
  write_grid(dir / "soil.idx", 12, 4, 10.0, all, "%.0f");
  write_grid(dir / "elevation.asc", 12, 4, 10.0, [](int r, int c) { return 100.0 - 0.2 * r - 0.05 * c; }, "%.2f");
  for (const char* m : {"conductivity", "capillary", "porosity", "moisture"}) {
    const double v = std::string(m) == "conductivity" ? 0.5 : std::string(m) == "capillary" ? 10.0
                     : std::string(m) == "porosity"   ? 0.45 : 0.1;
    write_grid(dir / (std::string(m) + ".asc"), 12, 4, 10.0, [v](int, int) { return v; }, "%.2f");
  }
  std::string table = read_file(data_dir() / "sediment_runs" / "sed2.cmt");
  table.replace(table.find("INDEX_MAP soil.idx Soils"), 24, "INDEX_MAP soil.idx Soils\nINDEX_MAP cells.idx \"Cells\"");
  const std::string row = first_id_row({"0", "0", "1.0", "10", "0", "0", "2", "0"});
  table += "CONTAMINANT_TRANSPORT\nNUM_CONTAM " + std::to_string(contaminants.size()) + "\n";
  for (const auto& [name, rain] : contaminants) {
    char conc[40];
    std::snprintf(conc, sizeof conc, "%g", rain);
    table += "\"" + name + "\" \"Cells\" \"" + name + "\"\nPRECIP_CONC " + conc + "\nPARTITION 50\nNUM_IDS 1\nID header\n" +
             std::string(row);
  }
  write_file(dir / "map.cmt", table);
  std::string p = read_file(data_dir() / "overland_runs" / "plane.prj");
  for (const auto& [card, v] : std::vector<std::pair<std::string, std::string>>{
           {"WATERSHED_MASK", "mask.asc"}, {"ELEVATION", "elevation.asc"}, {"ROWS", "12"}, {"COLS", "4"},
           {"OUTROW", "12"}, {"OUTCOL", "4"}, {"TOT_TIME", "30"}, {"TIMESTEP", "5"},
           {"RAIN_INTENSITY", "60"}, {"RAIN_DURATION", "40"}})
    p = with_card(p, card, v);
  p += "GREEN_AMPT\nCONDUCTIVITY conductivity.asc\nCAPILLARY capillary.asc\nPOROSITY porosity.asc\n"
       "MOISTURE moisture.asc\nMAPPING_TABLE map.cmt\nSOIL_EROSION " + erosion +
       "\nSAND_SIZE 0.0625\nOUTLET_SED_FLUX sed.otl\nOV_CON_TRANS\n"
       "SOIL_CON_TRANS\nSEDIMENT_CONTAM\nMIXING_LAYER_DEPTH 0.01\n" + cards;
  write_file(dir / "p.prj", p);
}

TEST(SedimentAttached, ATiltedPlaneKeepsEveryGramOfContaminant) {
  scratch_dir dir;
  write_tilted_plane(dir, "1", "NUM_THREADS 1\n");

  struct totals {
    double start = -1, worst = 0, attached = 0, eroded = 0, out = 0;
    double surface_total = 0, dissolved = 0;  // g on the surface after the last step: all, and dissolved
    int steps = 0;
  } t;
  const auto account = [&t](main_state& ms, const kavro::run_call&) {
    double sum = 0.0, soil_store = 0.0;
    t.surface_total = t.dissolved = 0.0;
    for (long j = 1; j <= ms.n_cells; ++j) {
      t.surface_total += ms.sed_contam_susp_mass[1][j];
      t.dissolved += ms.ov_constituent_mass[1][j];
      soil_store += ms.sed_contam_deposited_mass[1][j];
      sum += ms.sed_contam_susp_mass[1][j] + ms.sed_contam_deposited_mass[1][j] + ms.ov_to_soil_mass[1][j] -
             ms.soil_to_ov_mass[1][j];
      for (long k = 1; k <= ms.n_soil_layers; ++k) sum += ms.soil_mass[1][j][k];
      t.attached = std::max(t.attached, ms.sed_contam_susp_mass[1][j] - ms.ov_constituent_mass[1][j]);
    }
    sum += (ms.OV_MASS_OUT[1] + ms.ov_sed_contam_out_total[1] + ms.soil_seep_down_mass_total[1]) * 1000.0;
    if (t.start < 0) t.start = sum;
    t.worst = std::max(t.worst, std::fabs(sum - t.start) / t.start);
    t.eroded = std::max(t.eroded, std::fabs(soil_store + ms.soil_sed_contam_mass_total[1] * 1000.0));
    t.out = ms.ov_sed_contam_out_total[1];
    ++t.steps;
  };
  kavro::run_plan plan = kavro::default_run_plan();
  plan.loop_steps.push_back({"attached budget", account, true, {}});
  // The event's closing figures, as the end-of-run summaries find them.
  double event_attached = -1.0, event_dissolved = -1.0;
  plan.final_summary = [&](main_state& ms) {
    event_attached = ms.event_sed_contam_susp_final[1];
    event_dissolved = ms.OV_MASS_FINAL[1];
    kavro::default_run_plan().final_summary(ms);
  };
  std::string console;
  const kavro::run_outcome out = run_plan_in(dir.path(), plan, console);
  ASSERT_FALSE(out.stopped_on_error) << console;
  ASSERT_GE(t.steps, 360) << console;
  // 48 cells x 0.55 x 10 mg/kg x 0.01 m x 100 m2 x 2.65 = 69.96 g at the start.
  EXPECT_NEAR(t.start, 48 * 0.55 * 10.0 * 0.01 * 100.0 * 2.65, 1e-9);
  EXPECT_LT(t.worst, 1e-12);
  EXPECT_GT(t.attached, 1e-6) << "mass rode on the sediment";
  EXPECT_GT(t.eroded, 0.0) << "the soil exchanged mass with the sediment";
  EXPECT_GT(t.out, 0.0) << "attached mass left at the outlet";
  // The event's attached figure is the mass on the sediment only: with the
  // dissolved figure it makes the surface's whole mass (before, the
  // dissolved mass was counted in both).
  ASSERT_GE(event_attached, 0.0) << "the event was accounted";
  EXPECT_NEAR(event_attached * 1000.0, t.surface_total - t.dissolved, 1e-12 * t.start);
  EXPECT_NEAR((event_attached + event_dissolved) * 1000.0, t.surface_total, 1e-12 * t.start);
  EXPECT_GT(t.surface_total - t.dissolved, 1e-6) << "the run ends in the rain, sediment afloat";
  EXPECT_GT(t.dissolved, 1e-6);
  // Every budget of the summary closes although the run ends with mass on
  // its way between the surface and the soil: each side counts the
  // exchange as it booked it, and the global row counts what is on its way
  // (before: event overland -0.28 %, soil -0.09 %, global -0.06 %).
  int budgets = 0;
  for (const std::string& line : lines_of(read_file(dir / "summary.txt"))) {
    if (line.find("mass balance error") == std::string::npos) continue;
    EXPECT_NEAR(figure_after_leader(line, "mass balance error"), 0.0, 0.001) << line;
    ++budgets;
  }
  EXPECT_GE(budgets, 5);
}

// The event's dissolved budget of the plane counts the dissolved mass only,
// the attached outflow on its own line (before, it was counted as a
// dissolved exit as well and the budget missed by it). The run goes on an
// hour and a half after the rain, so nothing is left pending. Suspended
// load crosses one cell per step, settling on the way, so the rain is 200
// mm/h for enough of it to reach the outlet (at 60 mm/h it did only while a
// step could carry load down the whole plane in cell order).
TEST(SedimentAttached, TheEventOverlandBudgetLeavesTheAttachedOutflowOnItsOwnLine) {
  scratch_dir dir;
  write_tilted_plane(dir, "1", "NUM_THREADS 1\n");
  write_file(dir / "p.prj",
             with_card(with_card(read_file(dir / "p.prj"), "TOT_TIME", "120"), "RAIN_INTENSITY", "200"));
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string summary = read_file(dir / "summary.txt");
  const std::string heading = "Overland Contaminant Transport Summary for Tracer";
  const size_t event = summary.find(heading);
  ASSERT_NE(event, std::string::npos) << summary;
  const std::string block = summary.substr(event, summary.find("Summary for", event + heading.size()) - event);
  EXPECT_GT(figure_after_leader(block, "Attached exiting outlet"), 0.005) << block;
  EXPECT_NEAR(figure_after_leader(block, "Dissolved mass balance error %"), 0.0, 0.001) << block;
}

// Runs valley.prj of the fixture `fixture` (tests/data) in `dir`, which
// must end with exit 0; `summary` its summary.
void run_valley(const scratch_dir& dir, const char* fixture, std::string& summary) {
  for (const auto& e : fs::directory_iterator(data_dir() / fixture)) fs::copy_file(e.path(), dir / e.path().filename());
  const run_result r = run_program(kavro_binary(), {"valley.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  summary = read_file(dir / "summary.txt");
}

// Every "mass balance error" line of a summary reads 0 to four decimals;
// returns how many there are.
int budgets_closing(const std::string& summary) {
  int budgets = 0;
  for (const std::string& line : lines_of(summary)) {
    if (!has(line, "mass balance error")) continue;
    EXPECT_NEAR(figure_after_leader(line, "mass balance error"), 0.0, 0.00005) << line;
    ++budgets;
  }
  return budgets;
}

// A long-term run of two events and a shower on a valley of 304 cells of
// 50 m under snow, over layered soil, with a sewer; rain tracer at 5 g/m3,
// the sediment-attached store on. The first event leaves 0.43 kg in water
// that dries into the soil between events, as the infiltration clock comes
// round while the surface transport sleeps. Nothing erodes, so nothing
// rides on sediment: every block's sediment source is 0 and every
// contaminant budget closes (before, the attached store still held the
// dried mass and released it into the water at the next event: 0.43 and
// 0.24 kg made, "Contam mass balance error -0.2343 percent").
TEST(SedimentAttached, MassThatDriesIntoTheSoilBetweenEventsIsNotReleasedAgain) {
  scratch_dir dir;
  std::string summary;
  run_valley(dir, "attached_contam_dry_spell", summary);
  if (HasFatalFailure()) return;
  const std::vector<std::string> events = event_blocks(summary);
  ASSERT_GE(events.size(), 3u) << summary;
  // The fixture still carries dissolved mass over the first dry spell.
  EXPECT_GT(figure_after_leader(events[2], "Initial Dissolved Mass on Overland"), 0.1) << events[2];
  int sources = 0;
  for (const std::string& line : lines_of(summary)) {
    if (!has(line, "Sediment source")) continue;
    EXPECT_EQ(figure_after_leader(line, "Sediment source"), 0.0) << line;
    ++sources;
  }
  EXPECT_GE(sources, 5);  // each block's and the run's
  EXPECT_GE(budgets_closing(summary), 10);
}

// A long-term valley of 80 x 11 cells of 30 m (tests/data/
// attached_contam_events) eroding in three events, its tracer riding on the
// sediment into the channel, without the soil's transport (SOIL_CON_TRANS):
// the channels' split alone puts mass on their sediment, and each block's
// attached books close on their own (before, the event totals of the
// sediment-attached books were cleared at an event's start only with the
// soil's transport on, so a block's "Exiting watershed" ran on from the
// run's start: "Attached mass balance error % -211.0903" and -940.9909 in
// the third and fourth blocks).
TEST(SedimentAttached, EveryEventClosesItsAttachedBooksWithoutTheSoilsTransport) {
  scratch_dir dir;
  std::string summary;
  run_valley(dir, "attached_contam_events", summary);
  if (HasFatalFailure()) return;
  const std::vector<std::string> events = event_blocks(summary);
  ASSERT_GE(events.size(), 4u) << summary;
  // Attached mass leaves in more than one block, each counting its own.
  int leaving = 0;
  for (const std::string& block : events)
    if (figure_after_leader(block, "Exiting watershed") > 0.1) ++leaving;
  EXPECT_GE(leaving, 2) << summary;
  EXPECT_GE(budgets_closing(summary), 12);
}

// SOIL_EROSION 10 and above carries the classes as constituents that no
// step moves yet: the run warns and does not list erosion as simulated, the
// contaminants keep rows 1 and 2 (their headings and files), the nutrients
// follow, and the classes come last, under their own descriptions.
TEST(SedimentAttached, ClassesCarriedAsConstituentsComeAfterContaminantsAndNutrients) {
  scratch_dir dir;
  write_tilted_plane(dir, "11",
                     "NUTRIENTS\nAQ_ENV aq.txt\nNUM_THREADS 1\nMAP_TYPE 1\nMAP_FREQ 10\nALL_CONTAM_OUTPUT\n",
                     {{"Tracer", 1.0}, {"Dye", 2.0}});
  write_file(dir / "aq.txt", "AQUATIC_ENV_NSM10\nOV_MAP cells.idx\nNUM_IDS 1\nID\n1\nDEFAULT\n");
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string warning = "SOIL_EROSION 10 and above moves no sediment";
  EXPECT_NE(r.out.find(warning), std::string::npos) << r.out;
  const std::string s = read_file(dir / "summary.txt");
  EXPECT_NE(s.find(warning), std::string::npos);
  EXPECT_EQ(s.find("Overland soil erosion."), std::string::npos);
  // 60 mm/h for 30 min on 4,800 m2 is 144 m3: 0.144 kg at 1 g/m3, 0.288 at 2.
  const auto event_block = [&](const std::string& heading) {
    const size_t at = s.find(heading);
    return at == std::string::npos ? std::string() : s.substr(at, s.find("Summary for", at + heading.size()) - at);
  };
  EXPECT_NEAR(figure_after_leader(event_block("Overland Contaminant Transport Summary for Tracer"), "Precipitation gain"),
              0.14, 0.005);
  EXPECT_NEAR(figure_after_leader(event_block("Overland Contaminant Transport Summary for Dye"), "Precipitation gain"),
              0.29, 0.005);
  // The soil of each: 48 x 0.55 x 10 mg/kg x 0.01 m x 100 m2 x 2.65 t/m3 = 699.6 g.
  for (const char* c : {"Tracer", "Dye"})
    EXPECT_NEAR(figure(event_block(std::string("Soil Constituent Transport Summary for ") + c),
                       "Initial Mass in Soil Column"),
                0.70, 1e-9)
        << c;
  EXPECT_NE(s.find("Overland Constituent Transport Summary for Constituent     1 (Tracer)"), std::string::npos);
  EXPECT_NE(s.find("Overland Constituent Transport Summary for Constituent     2 (Dye)"), std::string::npos);
  EXPECT_NE(s.find("Overland Constituent Transport Summary for Nitrate (NO3-)"), std::string::npos);
  for (const char* c : {"clay and silt", "sand"}) {
    EXPECT_NE(s.find(std::string("Overland Contaminant Transport Summary for ") + c + " \n"), std::string::npos) << c;
  }
  // No block without a name.
  EXPECT_EQ(s.find("Summary for  \n"), std::string::npos);
  EXPECT_EQ(s.find("Summary for \n"), std::string::npos);
  EXPECT_EQ(s.find("()"), std::string::npos);
  // Each contaminant's maps are its own: over the same soil, the Dye's
  // rain of 2 g/m3 keeps it above the Tracer's 1 (a class's zeros, or the
  // two swapped, would not).
  std::vector<double> most;
  for (const char* name : {"Tracer", "Dye"}) {
    const std::vector<dataset_frame> conc = dataset_frames(read_file(dir / (std::string(name) + ".conc")), 48);
    ASSERT_FALSE(conc.empty()) << name;
    double m = 0.0;
    for (const dataset_frame& f : conc)
      for (double v : f.values) m = std::max(m, v);
    most.push_back(m);
  }
  EXPECT_GT(most[0], 0.5);
  EXPECT_GT(most[1], most[0] + 0.5);
}

}  // namespace
}  // namespace kavro_test
