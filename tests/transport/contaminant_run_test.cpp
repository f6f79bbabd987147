// Whole runs with contaminants on the kinematic plane: a rain tracer gives
// the same files for any thread count and in a batch, its concentration and
// mass maps hold the plane's tracer, and set-ups that cannot work are
// refused before the time loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/main_state.h"
#include "framework/run_driver.h"
#include "in_process_run.h"
#include "test_support.h"
#include "whole_runs.h"

namespace {

namespace fs = std::filesystem;
using namespace kavro_test;

// The plane with its contaminant table and `cards` added to the project.
void copy_tracer_plane(const scratch_dir& dir, const std::string& table, const std::string& cards) {
  for (const char* f : {"plane_mask.asc", "plane_elevation.asc"})
    fs::copy_file(data_dir() / "overland_runs" / f, dir / f);
  fs::copy_file(data_dir() / "contaminant_runs" / "cells.idx", dir / "cells.idx");
  fs::copy_file(data_dir() / "contaminant_runs" / table, dir / "map.cmt");
  write_file(dir / "p.prj", read_file(data_dir() / "overland_runs" / "plane.prj") +
                                "MAPPING_TABLE map.cmt\nOV_CON_TRANS\n" + cards);
}

TEST(ContaminantRun, ThreadCountsAndBatchRunsWriteTheSameFiles) {
  three_ways runs;
  ASSERT_NO_FATAL_FAILURE(run_three_ways(runs, [](const scratch_dir& dir, const std::string& cards) {
    copy_tracer_plane(dir, "tracer.cmt", cards);
  }));
  const scratch_dir &one = runs.one, &four = runs.many, &batch = runs.batch;
  const run_result& r1 = runs.r1;
  EXPECT_NE(r1.out.find("Reading contaminant table...  1 contaminants found"), std::string::npos) << r1.out;
  // The rain's tracer is on the plane or gone through the outlet: the
  // event, overland and global budgets of the summary close.
  const std::string summary = read_file(one / "summary.txt");
  const double rain = figure(summary, "Precipitation mass gain");
  EXPECT_GT(rain, 100.0);
  EXPECT_NEAR(figure(summary, "Final Dissolved mass on ov") + figure(summary, "Outlet mass flux"), rain, 0.02);
  EXPECT_NEAR(figure(summary, "Dissolved mass balance error % ..................."), 0.0, 1e-4);
  EXPECT_NEAR(figure(summary, "Contam mass balance error"), 0.0, 1e-4);
  EXPECT_NEAR(figure(summary, "Total mass out of system"), figure(summary, "Outlet mass flux"), 0.005);
  // All water is rain of 5 kg/m3: the tracer leaves with the water and what
  // stays is the water left, each times 5 (to 0.01 kg, plus the rounding of
  // the two printed figures, 0.005 + 5 x 0.005).
  EXPECT_NEAR(figure(summary, "Outlet mass flux"), 5.0 * figure(summary, "Total amount of discharge="), 0.041);
  EXPECT_NEAR(figure(summary, "Final Dissolved mass on ov"), 5.0 * figure(summary, "Final volume on surface="),
              0.041);
  EXPECT_EQ(read_file(one / "outlet.txt"), read_file(four / "outlet.txt"));
  EXPECT_EQ(without_timing(read_file(one / "summary.txt")), without_timing(read_file(four / "summary.txt")));
  EXPECT_EQ(without_timing(read_file(batch / "0000_summary.txt")),
            without_timing(read_file(batch / "0001_summary.txt")));
}

// The tracer plane's map frames: concentration, mass and depth of its 20
// cells every 10 minutes of the 150-minute run, and the end's at 150.
struct tracer_maps {
  std::vector<dataset_frame> conc, mass, depth;
};

void read_tracer_maps(const scratch_dir& dir, tracer_maps& maps) {
  maps.conc = dataset_frames(read_file(dir / "tracer.conc"), 20);
  maps.mass = dataset_frames(read_file(dir / "tracer.mass"), 20);
  maps.depth = dataset_frames(read_file(dir / "depth.dat"), 20);
  ASSERT_EQ(maps.conc.size(), 16u);
  ASSERT_EQ(maps.mass.size(), maps.conc.size());
  ASSERT_EQ(maps.depth.size(), maps.conc.size());
}

TEST(ContaminantRun, MapsHoldTheTracerOnThePlane) {
  scratch_dir dir;
  copy_tracer_plane(dir, "tracer.cmt", "MAP_TYPE 1\nMAP_FREQ 10\nALL_CONTAM_OUTPUT\nDEPTH depth.dat\n");
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  tracer_maps maps;
  ASSERT_NO_FATAL_FAILURE(read_tracer_maps(dir, maps));
  const std::vector<dataset_frame>& conc = maps.conc;
  const std::vector<dataset_frame>& mass = maps.mass;
  const std::vector<dataset_frame>& depth = maps.depth;
  const double final_mass_g = figure(read_file(dir / "summary.txt"), "Final Dissolved mass on ov") * 1000.0;
  double previous_total = 0;
  for (std::size_t f = 0; f < conc.size(); ++f) {
    double total = 0;
    for (std::size_t i = 0; i < 20; ++i) {
      // A cell's mass (g) is its concentration (g/m3) times its water
      // (depth x 100 m2), to the six decimals of the depth map.
      const double water = depth[f].values[i] * 100.0;
      EXPECT_NEAR(mass[f].values[i], conc[f].values[i] * water, 1e-4 * mass[f].values[i] + 0.3)
          << "frame " << f << " cell " << i;
      // All water on the plane is rain of 5000 g/m3 and nothing decays, so
      // every wet cell holds 5000 g/m3, during the rain and after it: to
      // the map's six decimals and the round-off of 900 steps (before, the
      // first of the two directions divided its mass by the depth after
      // both and the upper cells fell to 4952).
      if (water > 0) {
        EXPECT_NEAR(conc[f].values[i], 5000.0, 1e-4) << "frame " << f << " cell " << i;
      }
      total += mass[f].values[i];
    }
    // While it rains the plane gains tracer; after the rain (120 min) it
    // only drains, down to the run's final mass.
    if (conc[f].minutes < 120.0) {
      EXPECT_GT(total, previous_total * 0.999) << "frame " << f;
    }
    if (conc[f].minutes > 120.0) {
      EXPECT_LT(total, previous_total) << "frame " << f;
      // The last frame is the run's end state: the final mass itself.
      if (f + 1 < conc.size()) {
        EXPECT_GT(total, final_mass_g) << "frame " << f;
      } else {
        EXPECT_NEAR(total, final_mass_g, 0.005 * final_mass_g + 10.0) << "the end's frame";
      }
    }
    previous_total = total;
  }
  // The plane at its steady state holds about 100 kg.
  EXPECT_GT(mass[10].values[19], 1000.0);
}

// The summary names the constituent processes the run simulated and every
// constituent map and link/node file it wrote, under each map style
// (before: none of them).
TEST(ContaminantRun, TheSummaryListsTheConstituentProcessesAndFiles) {
  struct case_t {
    int map_type;
    const char* conc_file;
  };
  for (const case_t& c : {case_t{0, "tracer/conc_01*.asc"}, case_t{1, "tracer.conc"}, case_t{2, "tracer.conc"}}) {
    scratch_dir dir;
    copy_tracer_plane(dir, "tracer.cmt",
                      "MAP_TYPE " + std::to_string(c.map_type) + "\nMAP_FREQ 10\nALL_CONTAM_OUTPUT\n");
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string s = read_file(dir / "summary.txt");
    const size_t processes = s.find("THE FOLLOWING PROCESSES WERE SIMULATED:");
    const size_t maps = s.find("THE FOLLOWING OUTPUT MAPS WERE WRITTEN");
    ASSERT_NE(processes, std::string::npos);
    ASSERT_NE(maps, std::string::npos);
    const std::string listed = s.substr(processes, maps - processes);
    EXPECT_NE(listed.find("Overland transport of dissolved constituents."), std::string::npos) << listed;
    EXPECT_EQ(listed.find("Channel and lake transport"), std::string::npos) << listed;
    const std::string written = s.substr(maps, s.find("SIMULATION TOTALS") - maps);
    EXPECT_NE(written.find("     surface-water concentration of Tracer (" + std::string(c.conc_file) + ")."),
              std::string::npos)
        << c.map_type << written;
    EXPECT_NE(written.find("     surface-water mass of Tracer ("), std::string::npos) << c.map_type << written;
    EXPECT_EQ(written.find("No output maps were written."), std::string::npos) << written;
  }
}

// The rain load is the rain that fell times its concentration (5000 g/m3,
// 5 kg per m3 of rain), also when the time step divides neither the
// rain's two hours nor the load clock (before: 719.60 kg of 720 at 7 s,
// 718.90 at 13 s), for either overland scheme.
TEST(ContaminantRun, TheRainLoadIsTheRainThatFellAtAnyTimeStep) {
  for (const char* cards : {"TIMESTEP 7\nOVERTYPE explicit\n", "TIMESTEP 13\nOVERTYPE ade-pc\n"}) {
    scratch_dir dir;
    copy_tracer_plane(dir, "tracer.cmt", "");
    write_file(dir / "p.prj", without_card(read_file(dir / "p.prj"), "TIMESTEP") + cards);
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << cards << r.out << r.err;
    const std::string summary = read_file(dir / "summary.txt");
    const double rain = figure(summary, "Total amount of precip=");
    EXPECT_NEAR(figure(summary, "Precipitation mass gain"), 5.0 * rain, 0.005) << cards;
    EXPECT_NEAR(figure(summary, "Contam mass balance error"), 0.0, 1e-4) << cards;
    EXPECT_NEAR(figure(summary, "Outlet mass flux"), 5.0 * figure(summary, "Total amount of discharge="), 0.041)
        << cards;
  }
}

// No input defines the discharges of the overland point sources: the run
// says so once and goes on without them.
TEST(ContaminantRun, OverlandPointSourcesAreNamedOnceAndAddNoWater) {
  scratch_dir dir;
  copy_tracer_plane(dir, "tracer.cmt", "OV_POINT_SOURCE points.txt\n");
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string said = "Overland point sources add no water: their file format is not defined.";
  const size_t first = r.out.find(said);
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(said, first + 1), std::string::npos) << "said once";
  EXPECT_NEAR(figure(read_file(dir / "summary.txt"), "Contam mass balance error"), 0.0, 1e-4);
}

// A still pond (10 x 10 cells of 5 m under 0.1 m of water, a raised dry
// outlet cell, no rain for two days) with 50,000 g/m3 decaying at 1/day:
// 247.5 m3 of water hold 12,375 kg. Each 60 s step takes k dt = 1/1440 of
// the mass, so after 2,880 steps (1 - 1/1440)^2880 of it is left,
// 1,673.61 kg, within 0.1 % of the exact 12,375 e^-2 = 1,674.77 kg; the
// decay booked and the mass left make up the start.
TEST(ContaminantRun, AStillPondDecaysStepByStep) {
  scratch_dir dir;
  for (const char* f : {"box_mask.asc", "box_elevation.asc"})
    fs::copy_file(data_dir() / "overland_runs" / f, dir / f);
  for (const char* f : {"pond.prj", "pond.cmt", "pond_cells.idx", "pond_depth.asc", "pond_dry.dat"})
    fs::copy_file(data_dir() / "contaminant_runs" / f, dir / f);
  const double kept = 1.0 - 60.0 / 86400.0;
  double previous = -1.0, worst = 0.0;
  int steps = 0;
  kavro::run_plan plan = kavro::default_run_plan();
  const auto watch = [&](kavro::main_state& ms, const kavro::run_call&) {
    if (ms.last_ov_contam_time != ms.now) return;
    double mass = 0.0;
    for (long j = 1; j <= ms.n_cells; ++j) mass += ms.ov_constituent_mass[1][j];
    if (previous > 0.0) {
      worst = std::max(worst, std::fabs(mass / previous - kept));
      ++steps;
    }
    previous = mass;
  };
  plan.loop_steps.push_back({"pond mass", watch, true, {}});
  std::string console;
  const kavro::run_outcome out = run_plan_in(dir.path(), plan, console, "pond.prj");
  ASSERT_FALSE(out.stopped_on_error) << console;
  EXPECT_EQ(steps, 2880);
  EXPECT_LT(worst, 1e-12) << "each step keeps exactly 1 - k dt of the mass";
  const std::string summary = read_file(dir / "summary.txt");
  EXPECT_NEAR(figure(summary, "Initial Dissolved mass on ov"), 12375.0, 0.005);
  const double final_mass = figure(summary, "Final Dissolved mass on ov");
  EXPECT_NEAR(final_mass, 12375.0 * std::pow(kept, 2880), 0.005);
  EXPECT_NEAR(final_mass, 12375.0 * std::exp(-2.0), 1e-3 * 1674.77);
  EXPECT_NEAR(figure(summary, "Mass decay loss on overland") + final_mass, 12375.0, 0.02);
  EXPECT_NEAR(figure(summary, "Contam mass balance error"), 0.0, 1e-4);
}

// A mass that is not a number stops the run at the step that meets it,
// naming the constituent, the cell and the time, and keeps what was written
// (before: "Total cell mass ... NAN" and the run went on to exit 0). The
// pond's second cell (row 1, column 2) is made NaN before the transport of
// its 31st minute; the cells after it catch it through their faces, the
// check names the lowest.
TEST(ContaminantRun, AMassThatIsNotANumberStopsTheRun) {
  scratch_dir dir;
  for (const char* f : {"box_mask.asc", "box_elevation.asc"})
    fs::copy_file(data_dir() / "overland_runs" / f, dir / f);
  for (const char* f : {"pond.prj", "pond.cmt", "pond_cells.idx", "pond_depth.asc", "pond_dry.dat"})
    fs::copy_file(data_dir() / "contaminant_runs" / f, dir / f);
  kavro::run_plan plan = kavro::default_run_plan();
  int transports_after = 0;
  const auto spoil = [](kavro::main_state& ms, const kavro::run_call&) {
    if (ms.elapsed_min > 30.5 && ms.elapsed_min < 31.5) ms.ov_constituent_mass[1][2] = std::nan("");
  };
  const auto count = [&](kavro::main_state& ms, const kavro::run_call&) {
    if (ms.elapsed_min > 31.5) ++transports_after;
  };
  auto& steps = plan.loop_steps;
  const auto at = std::find_if(steps.begin(), steps.end(),
                               [](const kavro::driver_step& s) { return s.name == "ov_contam_transport_step"; });
  ASSERT_NE(at, steps.end());
  const auto pos = steps.insert(at, {"spoil a cell", spoil, true, {}});
  steps.insert(pos + 2, {"count", count, true, {}});
  std::string console;
  const kavro::run_outcome out = run_plan_in(dir.path(), plan, console, "pond.prj");
  EXPECT_TRUE(out.stopped_on_error);
  EXPECT_NE(console.find("Error: the mass of constituent 1 (Tracer) in cell (row 1, column 2) is not a finite "
                         "number at 31.00 minutes; the run stops."),
            std::string::npos)
      << console;
  EXPECT_EQ(transports_after, 0);
  EXPECT_TRUE(fs::exists(dir / "outlet.txt"));
  EXPECT_NE(read_file(dir / "summary.txt").find("stopped on an error"), std::string::npos);
}

// The closed box (10 x 10 cells of 5 m on flat ground, a raised dry outlet
// cell) on a Green-Ampt soil of 0.5 cm/h, 36 mm/h of rain at 2 g/m3 for 20
// minutes, the contaminant at 10 mg/kg in a 5 cm mixing layer (Kd 2), decay
// 0.5/day and soil exchange 1/day. After every step the surface, the soil
// layers, the amounts on their way between them, the decay booked on the
// surface and in the soil, the outlet and the negative-mass cut make up the
// initial soil mass (100 x 0.05 m x 25 m2 x 0.55 x 2.65 t/m3 x 10 g/t =
// 1,821.875 g) and the rain load booked.
TEST(ContaminantRun, AClosedBoxWithSoilKeepsEveryGram) {
  scratch_dir dir;
  for (const char* f : {"box_mask.asc", "box_elevation.asc", "box_depth.asc"})
    fs::copy_file(data_dir() / "overland_runs" / f, dir / f);
  for (const auto& [name, v] : std::vector<std::pair<std::string, double>>{{"cells.idx", 1},
                                                                           {"conductivity.asc", 0.5},
                                                                           {"capillary.asc", 10},
                                                                           {"porosity.asc", 0.45},
                                                                           {"moisture.asc", 0.2}})
    write_grid(
        dir / name, 10, 10, 5.0, [v = v](int, int) { return v; }, "%.2f");
  const std::string row = first_id_row({"0", "0.5", "1.0", "10", "0", "0", "2", "0"});
  write_file(dir / "map.cmt",
             "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP cells.idx \"Cells\"\nCONTAMINANT_TRANSPORT\n"
             "NUM_CONTAM 1\n\"Tracer\" \"Cells\" \"tracer\"\nPRECIP_CONC 2\nPARTITION 0\n"
             "NUM_IDS 1\nID header\n" +
                 std::string(row));
  std::string p = without_card(read_file(data_dir() / "overland_runs" / "box.prj"), "PRECIP_FILE");
  for (const auto& [card, v] : std::vector<std::pair<std::string, std::string>>{{"TOT_TIME", "60"},
                                                                                {"TIMESTEP", "10"},
                                                                                {"START_DATE", "2010 7 1"},
                                                                                {"START_TIME", "9 0"},
                                                                                {"RAIN_INTENSITY", "36.0"},
                                                                                {"RAIN_DURATION", "20"}})
    p = with_card(p, card, v);
  write_file(dir / "p.prj",
             p + "GREEN_AMPT\nCONDUCTIVITY conductivity.asc\nCAPILLARY capillary.asc\n"
                 "POROSITY porosity.asc\nMOISTURE moisture.asc\nMAPPING_TABLE map.cmt\nOV_CON_TRANS\n"
                 "SOIL_CON_TRANS\nMIXING_LAYER_DEPTH 0.05\n");
  double start = -1.0, worst = 0.0, rain = 0.0, decay = 0.0, infiltrated = 0.0, soil_took = 0.0;
  double soil_decay = 0.0, dissolved_share = 0.0;
  int steps = 0;
  const auto watch = [&](kavro::main_state& ms, const kavro::run_call&) {
    double held = 0.0;
    for (long j = 1; j <= ms.n_cells; ++j) {
      held += ms.ov_constituent_mass[1][j] + ms.ov_to_soil_mass[1][j] - ms.soil_to_ov_mass[1][j];
      for (long k = 1; k <= ms.n_soil_layers; ++k) held += ms.soil_mass[1][j][k];
    }
    // A negative mass cut to 0 made that much mass.
    held += (ms.OV_MASS_DECAY[1] + ms.soil_decay_mass_total[1] + ms.OV_MASS_OUT[1] - ms.event_ov_neg_mass[1] +
             ms.soil_seep_down_mass_total[1]) *
            1000.0;
    const double booked_rain = ms.OV_PRECIP_MASS[1] * 1000.0;
    if (start < 0.0) start = held - booked_rain;
    worst = std::max(worst, std::fabs(held - booked_rain - start) / start);
    rain = booked_rain;
    decay = ms.OV_MASS_DECAY[1];
    infiltrated = ms.OV_INFIL_MASS[1];
    soil_took = ms.soil_infil_mass_total[1];
    soil_decay = ms.soil_decay_mass_total[1];
    dissolved_share = ms.soil_frac_dissolved[1][1];
    ++steps;
  };
  kavro::run_plan plan = kavro::default_run_plan();
  plan.loop_steps.push_back({"box budget", watch, true, {}});
  std::string console;
  const kavro::run_outcome out = run_plan_in(dir.path(), plan, console);
  ASSERT_FALSE(out.stopped_on_error) << console;
  EXPECT_GE(steps, 360);
  EXPECT_NEAR(start, 100 * 0.05 * 25.0 * 0.55 * 2650.0 * 0.01, 1e-9);
  EXPECT_LT(worst, 1e-12);
  // 36 mm/h for 20 min on the box: 0.012 m x 2,500 m2 x 2 g/m3 = 60 g.
  EXPECT_NEAR(rain, 60.0, 1e-9);
  EXPECT_GT(decay, 0.0) << "the surface water decayed";
  EXPECT_GT(infiltrated, 0.0) << "the infiltrating water took mass toward the soil";
  // Plain Green-Ampt carries no soil water between events: the soil step
  // follows the infiltration step (before, it never ran after the start,
  // and the soil never took in the infiltrated mass).
  EXPECT_GT(soil_took, 0.0) << "the soil took in the infiltrated mass";
  // The mixing layer holds the MOISTURE map's 0.2: theta / ((1 - n) Kd rho_s + theta)
  // of its mass is dissolved, and that share decays at 0.5 a day.
  EXPECT_NEAR(dissolved_share, 0.2 / (0.55 * 2.0 * 2.65 + 0.2), 1e-12);
  EXPECT_GT(soil_decay, 0.0) << "the soil decayed";
}

TEST(ContaminantRun, SetUpsThatCannotWorkAreRefused) {
  // A table that cannot be read would run a rain load of 0, or no
  // constituent at all: each stops before the time loop and names the
  // table, the line and the constituent (or the card).
  struct refusal {
    const char* table;
    const char* cards;
    std::vector<std::string> said;
    std::function<std::string(const std::string&)> edit = nullptr;  // of the table's text
  };
  const auto replaced = [](std::string from, std::string to) {
    return [from, to](const std::string& text) {
      std::string t = text;
      const size_t at = t.find(from);
      if (at != std::string::npos) t.replace(at, from.size(), to);
      return t;
    };
  };
  const std::string tracer_line = "map.cmt, line 6, constituent #1 (Tracer)";
  const refusal cases[] = {
      {"no_table.cmt", "",
       {"Error reading the contaminant transport tables in the mapping table file.", "OV_CON_TRANS", "MAPPING_TABLE",
        "map.cmt, which has none"}},
      {"tracer.cmt", "INF_RICHARDS\nRICHARDS_C_OPTION BROOKS\nSOIL_CON_TRANS\n", {"SOIL_CON_TRANS", "INF_RICHARDS"}},
      // Before, a run without infiltration set up its soil layers from a
      // porosity no card had given and ended on a segmentation fault.
      {"tracer.cmt", "SOIL_CON_TRANS\n", {"SOIL_CON_TRANS", "no infiltration"}},
      {"tracer.cmt", "", {tracer_line, "found \"PRECIP_CONC abc\""}, replaced("PRECIP_CONC 5000", "PRECIP_CONC abc")},
      {"tracer.cmt", "", {tracer_line, "found \"PARTITION 0\""}, replaced("PRECIP_CONC 5000\n", "")},
      {"tracer.cmt", "", {tracer_line, "found \"PRECIP_CONK 0\""}, replaced("PRECIP_CONC 5000", "PRECIP_CONK 0")},
      {"tracer.cmt", "", {"OV_CON_TRANS", "MAPPING_TABLE", "map.cmt"}, [](const std::string&) { return std::string(); }},
      {"cells.idx", "", {"OV_CON_TRANS", "MAPPING_TABLE", "map.cmt"}},
  };
  for (const refusal& c : cases) {
    scratch_dir dir;
    copy_tracer_plane(dir, c.table, c.cards);
    if (c.edit) write_file(dir / "map.cmt", c.edit(read_file(dir / "map.cmt")));
    const auto before = files_of(dir.path());
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    for (const std::string& s : c.said) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    EXPECT_EQ(r.out.find("Running"), std::string::npos) << "refused before the time loop";
    for (const auto& [path, text] : before) EXPECT_EQ(read_file(path), text) << path << " was overwritten";
  }
}

// The plane as a long-term run over a slow layered soil: 20 mm of rain at
// 5000 g/m3 in the half hour from 9:00 and again from 6:00 the next day. The
// first event ends with its outflow below the cutoff while a film still
// lies on the plane; through the night no water moves, so the transport,
// which keeps running on the soil's clock, moves no mass: no cell gains any
// and every wet cell keeps at least the rain's concentration (infiltration
// takes the water's own, evaporation only concentrates). Before, it carried
// the mass with the event's last face flows all night: at 11:00 the last
// cell held 14,791 g in 0.31 m3 (47,330 g/m3) and the twelve wet cells
// above it 0 to 213 g/m3.
TEST(ContaminantRun, NoMassMovesWhileTheSurfaceRestsBetweenEvents) {
  scratch_dir dir;
  copy_tracer_plane(dir, "tracer.cmt",
                    "PRECIP_FILE rain.gag\nLONG_TERM\nHMET_VRX w.vrx\nLATITUDE 40\nLONGITUDE -105\nGMT -7\n"
                    "ET_CALC_DEARDORFF\nALBEDO alb.asc\nINF_LAYERED_SOIL\n");
  std::string prj = read_file(dir / "p.prj");
  for (const std::string card : {"RAIN_INTENSITY    36.0\n", "RAIN_DURATION     120\n"})
    prj.erase(prj.find(card), card.size());
  prj.replace(prj.find("TOT_TIME          150"), 20, "TOT_TIME 1440");
  write_file(dir / "p.prj", prj);
  write_file(dir / "map.cmt", read_file(dir / "map.cmt") +
                                  "MULTI_LAYER_SOIL \"Cells\"\nNUM_IDS 1\nNUM_SOIL_LAYERS 3\n"
                                  "ID description Ks lambda suction porosity fc wp residual initial thickness\n"
                                  "1 loam, 0.01, 0.3, 10, 0.45, 0.3, 0.1, 0.05, 0.25, 10\n"
                                  "0.01, 0.3, 10, 0.45, 0.3, 0.1, 0.05, 0.25, 30\n"
                                  "0.01, 0.3, 10, 0.45, 0.3, 0.1, 0.05, 0.25\n");
  std::string albedo = "north: 1200\nsouth: 1000\neast: 510\nwest: 500\nrows: 20\ncols: 1\n";
  for (int i = 0; i < 20; ++i) albedo += "0.2\n";
  write_file(dir / "alb.asc", albedo);
  std::string weather;
  for (int day = 1; day <= 2; ++day)
    for (int h = 0; h < 24; ++h)
      weather += "2010 7 " + std::to_string(day) + " " + std::to_string(h) + " 29.92 60 5 3 41 300.0 500.0\n";
  write_file(dir / "w.vrx", weather);
  const std::string gauge =
      "EVENT \"first\"\nNRGAG 1\nNRPDS 3\nCOORD 505 1100\nGAGES 2010 7 1 9 0 20.0\nGAGES 2010 7 1 9 30 20.0\n"
      "GAGES 2010 7 1 10 0 0.0\nEVENT \"second\"\nNRGAG 1\nNRPDS 3\nCOORD 505 1100\nGAGES 2010 7 2 6 0 20.0\n"
      "GAGES 2010 7 2 6 30 20.0\nGAGES 2010 7 2 7 0 0.0\n";
  write_file(dir / "rain.gag", gauge);

  const double second_event = 2455379.75;  // 2 July 2010, 6:00 (Julian day)
  std::vector<double> before;
  long resting_steps = 0;
  double most_gained = 0.0, least_conc = 1e300;
  kavro::run_plan plan = kavro::default_run_plan();
  const auto watch = [&](kavro::main_state& ms, const kavro::run_call&) {
    if (ms.last_ov_contam_time != ms.now) return;
    const bool resting = ms.event_active == 0 && ms.now < second_event - 1e-9;
    bool wet = false;
    for (long j = 1; j <= ms.n_cells; ++j) {
      const double m = ms.ov_constituent_mass[1][j];
      if (resting && !before.empty()) most_gained = std::max(most_gained, m - before[j]);
      if (resting && ms.ov_depth[j] > 1e-16) {
        wet = true;
        least_conc = std::min(least_conc, ms.ov_constituent_conc[1][j]);
      }
    }
    resting_steps += wet;
    before.assign(ms.ov_constituent_mass[1], ms.ov_constituent_mass[1] + ms.n_cells + 1);
  };
  plan.loop_steps.push_back({"plane mass", watch, true, {}});
  std::string console;
  const kavro::run_outcome out = run_plan_in(dir.path(), plan, console, "p.prj");
  ASSERT_FALSE(out.stopped_on_error) << console;
  EXPECT_GT(resting_steps, 10) << "the first event ends with water left on the plane";
  EXPECT_EQ(most_gained, 0.0) << "a cell gained tracer while no water moved";
  EXPECT_GE(least_conc, 5000.0 * (1.0 - 1e-9)) << "a wet cell lost its tracer while no water moved";
  const std::string summary = read_file(dir / "summary.txt");
  EXPECT_NEAR(figure(summary, "Dissolved mass balance error % ..................."), 0.0, 1e-4);
}

// The plane with every other cell built over by 0.4 (an overland flow
// blockage table): under the ADE schemes a built-over cell's water stands
// on its open share, 0.6 of its 100 m2, and the tracer is dissolved in that
// water. All water is rain of 5000 g/m3 and none infiltrates, so every wet
// cell holds 5000 g/m3, its mass is that times its depth times its open
// area, and the outlet passes 5 kg per m3 of discharge. The explicit scheme
// routes over the whole cell. Before, the transport took the whole cell for
// the water, so a built-over cell passed on 0.6 of the mass its water
// carried: under the ADE 141.01 m3 of discharge took 692.62 kg where its
// water held 705.05, and the plane ended with 27.38 kg in 2.99 m3 (the
// built-over cells at up to 18,038 g/m3).
TEST(ContaminantRun, ATracerFillsTheOpenShareOfABuiltOverCell) {
  for (const char* scheme : {"ade", "ade-pc", "explicit"}) {
    SCOPED_TRACE(scheme);
    scratch_dir dir;
    copy_tracer_plane(dir, "tracer.cmt",
                      std::string("OVERTYPE ") + scheme +
                          "\nOVR_FLOW_BLOCK\nMAP_TYPE 1\nMAP_FREQ 10\nALL_CONTAM_OUTPUT\nDEPTH depth.dat\n");
    std::string index = "north: 1200\nsouth: 1000\neast: 510\nwest: 500\nrows: 20\ncols: 1\n";
    for (int i = 0; i < 20; ++i) index += i % 2 == 0 ? "1\n" : "2\n";
    write_file(dir / "lu.idx", index);
    std::string table = blocked_share_table("lu.idx", "0.4");
    const std::string tracer = read_file(dir / "map.cmt");
    table.insert(table.find("OVR_FLOW_BLOCK"), tracer.substr(tracer.find("INDEX_MAP"),
                                                             tracer.find("CONTAMINANT_TRANSPORT") -
                                                                 tracer.find("INDEX_MAP")));
    write_file(dir / "map.cmt", table + tracer.substr(tracer.find("CONTAMINANT_TRANSPORT")));
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("Reading contaminant table...  1 contaminants found"), std::string::npos) << r.out;
    tracer_maps maps;
    ASSERT_NO_FATAL_FAILURE(read_tracer_maps(dir, maps));
    const std::vector<dataset_frame>& conc = maps.conc;
    const std::vector<dataset_frame>& mass = maps.mass;
    const std::vector<dataset_frame>& depth = maps.depth;
    const bool blocked = std::string(scheme) != "explicit";
    for (std::size_t f = 0; f < conc.size(); ++f) {
      for (std::size_t i = 0; i < 20; ++i) {
        const double water = depth[f].values[i] * 100.0 * (blocked && i % 2 == 0 ? 0.6 : 1.0);
        if (water <= 0) continue;
        EXPECT_NEAR(conc[f].values[i], 5000.0, 1e-4) << "frame " << f << " cell " << i;
        EXPECT_NEAR(mass[f].values[i], 5000.0 * water, 1e-4 * mass[f].values[i] + 0.3)
            << "frame " << f << " cell " << i;
      }
    }
    const std::string summary = read_file(dir / "summary.txt");
    EXPECT_GT(figure(summary, "Total amount of discharge="), 100.0);
    EXPECT_NEAR(figure(summary, "Outlet mass flux"), 5.0 * figure(summary, "Total amount of discharge="), 0.041);
    EXPECT_NEAR(figure(summary, "Final Dissolved mass on ov"), 5.0 * figure(summary, "Final volume on surface="),
                0.041);
    EXPECT_NEAR(figure(summary, "Dissolved mass balance error % ..................."), 0.0, 1e-4);
  }
}

// The plane's rain tracer (5000 g/m3, nothing decays) under each scheme
// with a dispersion coefficient, and on some rows a Green-Ampt soil that
// takes part of the rain: every wet cell must hold 5000 g/m3 in every map
// frame, since all water is rain and dispersion moves nothing between cells
// of one concentration. Before, the cells' sources and sinks (the
// infiltrated mass, the outlet's mass) were split between the two directions
// of a step while the routed depths held all of the step's water change, so
// between the directions a cell's concentration stood above its water's:
// dispersion spread that error (4,724 to 5,784 g/m3 at 0.5 m2/s and 60 s
// steps, 4,906 to 5,267 at 5 m2/s and 10 s) and, where water infiltrated,
// the outflow left richer than its water and the cells diluted (4,732). And
// the outlet's water left with the mass the last step's concentration gave
// it, no more than the cell held at the step's start: where the outlet cell
// passes on three times its water in a step (the explicit scheme at 60 s)
// it held 14,809 g/m3, and paid at the step's own concentration that lag
// swings and grows.
TEST(ContaminantRun, ATracerStaysEvenWhateverItsDispersionAndItsSinks) {
  struct case_t {
    const char* scheme;
    const char* dispersion;  // m2/s
    const char* timestep;    // s
    bool soil;
  };
  for (const case_t& c : {case_t{"ade", "0.5", "60", false}, case_t{"ade", "5", "10", false},
                          case_t{"ade", "0", "60", true}, case_t{"ade", "0.5", "30", true},
                          case_t{"explicit", "0", "60", false}, case_t{"explicit", "0.5", "60", true},
                          case_t{"ade-pc", "0.5", "60", false}}) {
    SCOPED_TRACE(std::string(c.scheme) + ", dispersion " + c.dispersion + ", TIMESTEP " + c.timestep +
                 (c.soil ? ", Green-Ampt" : ""));
    scratch_dir dir;
    std::string cards =
        std::string("OVERTYPE ") + c.scheme + "\nMAP_TYPE 1\nMAP_FREQ 10\nALL_CONTAM_OUTPUT\nDEPTH depth.dat\n";
    if (c.soil) {
      for (const auto& [name, v] : std::vector<std::pair<const char*, double>>{
               {"k.asc", 1.0}, {"cap.asc", 5.0}, {"por.asc", 0.45}, {"moi.asc", 0.2}})
        write_grid(dir / name, 20, 1, 10.0, [v = v](int, int) { return v; }, "%.2f");
      cards += "GREEN_AMPT\nCONDUCTIVITY k.asc\nCAPILLARY cap.asc\nPOROSITY por.asc\nMOISTURE moi.asc\n";
    }
    copy_tracer_plane(dir, "tracer.cmt", cards);
    write_file(dir / "p.prj", with_card(read_file(dir / "p.prj"), "TIMESTEP", c.timestep));
    const std::string row = first_id_row({c.dispersion, "0", "0", "0", "0", "0", "0", "0"});
    const std::string table = read_file(dir / "map.cmt");
    write_file(dir / "map.cmt", table.substr(0, table.find("\n1 ") + 1) + row);
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    tracer_maps maps;
    ASSERT_NO_FATAL_FAILURE(read_tracer_maps(dir, maps));
    int wet = 0;
    for (std::size_t f = 0; f < maps.conc.size(); ++f)
      for (std::size_t i = 0; i < 20; ++i) {
        if (maps.depth[f].values[i] <= 0.0) continue;
        ++wet;
        EXPECT_NEAR(maps.conc[f].values[i], 5000.0, 1e-3) << "frame " << f << " cell " << i;
      }
    EXPECT_GT(wet, 100);
    const std::string summary = read_file(dir / "summary.txt");
    EXPECT_NEAR(figure(summary, "Dissolved mass balance error % ..................."), 0.0, 1e-4);
    if (c.soil) {
      EXPECT_GT(figure(summary, "Total amount of infiltration="), 10.0);
    }
  }
}


// The embankment strip (three 10 m cells falling to the outlet in row 3, an
// embankment between rows 1 and 2 with a low spot 0.01 m above row 1's
// ground, 36 mm/h for an hour) under the plane's rain tracer of 5000 g/m3:
// the water row 1 passes over the spot takes its mass along, so every wet
// cell holds 5000 g/m3 in every frame, with row 1 open or 40 % built over,
// under each scheme. Before, the spot moved the water alone: row 1 kept the
// mass of the water it passed on and the rows below took water without it.
TEST(ContaminantRun, TheWaterOverALowSpotTakesItsTracerAlong) {
  const std::string tracer = read_file(data_dir() / "contaminant_runs" / "tracer.cmt");
  const std::string contaminant = tracer.substr(tracer.find("CONTAMINANT_TRANSPORT"));
  const std::string one_column = "north: 1030\nsouth: 1000\neast: 510\nwest: 500\nrows: 3\ncols: 1\n";
  for (const char* scheme : {"explicit", "ade", "ade-pc"})
    for (bool built : {false, true}) {
      SCOPED_TRACE(std::string(scheme) + (built ? ", row 1 40 % built over" : ""));
      scratch_dir dir;
      for (const char* f : {"mask.asc", "elevation.asc", "dike.asc", "lowspot.txt", "p.prj"})
        fs::copy_file(data_dir() / "embankment_runs" / f, dir / f);
      write_file(dir / "cells.idx", one_column + "1\n1\n1\n");
      write_file(dir / "b.idx", one_column + "1\n2\n2\n");
      std::string table = blocked_share_table("b.idx", built ? "0.4" : "0.0");
      table.insert(table.find("OVR_FLOW_BLOCK"), "INDEX_MAP cells.idx \"Cells\"\n");
      write_file(dir / "map.cmt", table + contaminant);
      write_file(dir / "p.prj", read_file(dir / "p.prj") + "OVERTYPE " + scheme +
                                    "\nMAPPING_TABLE map.cmt\nOVR_FLOW_BLOCK\nOV_CON_TRANS\nMAP_TYPE 1\nMAP_FREQ 5\n"
                                    "ALL_CONTAM_OUTPUT\nDEPTH depth.dat\n");
      const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
      const std::vector<dataset_frame> conc = dataset_frames(read_file(dir / "tracer.conc"), 3);
      const std::vector<dataset_frame> depth = dataset_frames(read_file(dir / "depth.dat"), 3);
      ASSERT_EQ(conc.size(), depth.size());
      int wet_below = 0;
      for (std::size_t f = 0; f < conc.size(); ++f)
        for (std::size_t i = 0; i < 3; ++i) {
          if (depth[f].values[i] <= 0.0) continue;
          wet_below += i > 0;
          EXPECT_NEAR(conc[f].values[i], 5000.0, 1e-3) << "frame " << f << " row " << i + 1;
        }
      EXPECT_GT(wet_below, 20);
      const std::string summary = read_file(dir / "summary.txt");
      EXPECT_NE(summary.find("Dike Overtopped in cell:  1 "), std::string::npos) << summary;
      EXPECT_NEAR(figure(summary, "Dissolved mass balance error % ..................."), 0.0, 1e-4);
      EXPECT_NEAR(figure(summary, "Outlet mass flux"), 5.0 * figure(summary, "Total amount of discharge="), 0.01);
    }
}

}  // namespace
