// Whole runs of nutrients on the plane-and-channel project (12 x 5 cells of
// 20 m draining into one link of 13 nodes, 30 mm/h for 40 min, two hours):
// rain carries NO2, NO3 and NH4 at 0.2, 40 and 4 g/m3, the species' maps and
// link/node files and the totals are written at every map step, the budgets
// close, and the files are the same for any thread count and for every run
// of a batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/main_state.h"
#include "framework/run_driver.h"
#include "in_process_run.h"
#include "lake_fixture.h"
#include "test_support.h"
#include "transport/nutrient_seams.h"
#include "whole_runs.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

const char* const nutrient_cards =
    "NUTRIENTS\nAQ_ENV aq.txt\nMAPPING_TABLE nt.cmt\nOV_INIT_NO2\nOV_INIT_NO3\nOV_INIT_NH4\nOV_INIT_ON\n"
    "CHAN_CON_TRANS\nWATER_TEMP 20\nCHAN_PH 8.0\nMAP_TYPE 1\nMAP_FREQ 10\nDEPTH d.dat\n"
    "OUT_OV_NO2 no2\nOUT_OV_NO3 no3\nOUT_OV_NH4 nh4\nOUT_OV_ON on\nTOTAL_OV_N tn\n"
    "OUT_ST_NO2 sno2\nOUT_ST_NO3 sno3\nOUT_ST_NH4 snh4\nOUT_ST_ON son\nTOTAL_CHAN_N ctn\nTOTAL_CHAN_KN ckn\n"
    "OUT_HYD_NO3 h\n";

void copy_project(const scratch_dir& dir, const std::string& extra) {
  for (const char* folder : {"channel_runs/plane", "nutrient_plane_runs"})
    for (const auto& e : fs::directory_iterator(data_dir() / folder))
      fs::copy_file(e.path(), dir / e.path().filename().string());
  write_file(dir / "p.prj", read_file(dir / "p.prj") + nutrient_cards + extra);
}

// Replaces every `from` of file p by `to`.
void replace_in(const fs::path& p, const std::string& from, const std::string& to) {
  std::string text = read_file(p);
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  write_file(p, text);
}

// The text of the summary block that starts with `header`, up to the next
// block header.
std::string block(const std::string& summary, const std::string& header) {
  const size_t at = summary.find(header);
  if (at == std::string::npos) return {};
  const size_t next = summary.find("Summary for", at + header.size());
  return summary.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

// The values of every "TS" block of a link/node file, nodes in file order.
std::vector<std::vector<double>> linknode_blocks(const std::string& text) {
  std::vector<std::vector<double>> blocks;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("TS ", 0) == 0) {
      blocks.emplace_back();
      continue;
    }
    if (blocks.empty() || line.empty()) continue;
    std::istringstream row(line);
    int count = 0, flag = 0;
    double v = 0;
    row >> count;
    for (int j = 0; j < count && row >> flag >> v; ++j) blocks.back().push_back(v);
  }
  return blocks;
}

const char* const species[] = {"Nitrite (NO2-)", "Nitrate (NO3-)", "Ammonium (NH4+)", "Organic Nitrogen (Organic N)"};
const char* const map_files[] = {"no2", "no3", "nh4", "on"};
const char* const nutrient_files[] = {"no2.mass", "no2.conc", "no3.mass", "no3.conc", "nh4.mass", "nh4.conc",
                                      "on.mass", "on.conc", "tn", "sno2.mass", "sno2.conc", "sno3.mass",
                                      "sno3.conc", "snh4.mass", "snh4.conc", "son.mass", "son.conc", "ctn",
                                      "ckn", "h.mass", "h.conc", "summary.txt", "d.dat"};

TEST(NutrientPlaneRun, RainNutrientsCloseTheirBudgetsAndFillEveryOutput) {
  scratch_dir one, four;
  copy_project(one, "NUM_THREADS 1\n");
  copy_project(four, "NUM_THREADS 4\n");
  const run_result r1 = run_program(kavro_binary(), {"p.prj"}, one.path());
  const run_result r4 = run_program(kavro_binary(), {"p.prj"}, four.path());
  ASSERT_EQ(r1.exit_code, 0) << r1.out << r1.err;
  ASSERT_EQ(r4.exit_code, 0) << r4.out << r4.err;
  const std::string s = read_file(one / "summary.txt");

  // 30 mm/h for 40 min on 24,000 m2 is 480 m3: 19.2 kg of NO3 at 40 g/m3.
  EXPECT_EQ(figure(block(s, "Overland Constituent Transport Summary for Nitrate"), "Precipitation mass gain"), 19.20);
  EXPECT_EQ(figure(block(s, "Overland Constituent Transport Summary for Ammonium"), "Precipitation mass gain"), 1.92);
  for (const char* sp : species) {
    SCOPED_TRACE(sp);
    const std::string ov = block(s, std::string("Overland Constituent Transport Summary for ") + sp);
    // The run's channel block, not the event's.
    const std::string ch = block(s, std::string("Channel Contaminant Transport Summary for ") + sp +
                                        " \nAmounts are total for simulations");
    const std::string gl = block(s, std::string("Contaminant Transport Global Summary for ") + sp);
    ASSERT_FALSE(ov.empty() || ch.empty() || gl.empty()) << s;
    EXPECT_LT(std::fabs(figure(ov, "Contam mass balance error")), 0.01);
    EXPECT_LT(std::fabs(figure(ch, "Dissolved mass balance error")), 0.1);
    EXPECT_LT(std::fabs(figure(gl, "Contam mass balance error")), 0.1);
  }

  // Maps: one frame per MAP_FREQ of 10 min, the run's end included, and one
  // end marker each; total
  // N is the four species plus the un-ionised ammonia, which at pH 8 and
  // 20 degrees C is 0.0373665 x NH4 (the volume cancels above the floors).
  const std::string depth = read_file(one / "d.dat");
  const size_t frames = dataset_frames(depth, 60).size();
  EXPECT_EQ(frames, 13u);
  const int ids[] = {1025, 1026, 1028, 1029, 1031, 1032, 1034, 1035};
  std::vector<std::vector<dataset_frame>> mass;
  for (int k = 0; k < 4; ++k) {
    for (int col = 0; col < 2; ++col) {
      const std::string name = std::string(map_files[k]) + (col == 0 ? ".mass" : ".conc");
      const std::string text = read_file(one / name);
      EXPECT_NE(text.find("OBJID " + std::to_string(ids[2 * k + col]) + "\n"), std::string::npos) << name;
      EXPECT_EQ(dataset_frames(text, 60).size(), frames) << name;
      EXPECT_EQ(text.find("ENDDS"), text.rfind("ENDDS")) << name;
      EXPECT_NE(text.find("ENDDS"), std::string::npos) << name;
      if (col == 0) mass.push_back(dataset_frames(text, 60));
    }
  }
  const std::string tn_text = read_file(one / "tn");
  EXPECT_NE(tn_text.find("OBJID 1055\nND 60\nNC 60\nNAME Total_ov_N\n"), std::string::npos);
  const auto tn = dataset_frames(tn_text, 60);
  ASSERT_EQ(tn.size(), frames);
  double most_nh4 = 0;
  for (size_t f = 0; f < frames; ++f)
    for (size_t c = 0; c < 60; ++c) {
      const double nh4 = mass[2][f].values[c];
      const double sum = mass[0][f].values[c] + mass[1][f].values[c] + nh4 + mass[3][f].values[c];
      EXPECT_NEAR(tn[f].values[c] - sum, 0.0373665 * nh4, 5e-6) << f << " " << c;
      most_nh4 = std::max(most_nh4, nh4);
    }
  EXPECT_GT(most_nh4, 1.0);

  // Link/node files: kilograms like the species files, so at every node
  // total N minus the four species is the un-ionised ammonia.
  const char* kinds[] = {"KAVRO_LINKNODE_NO2_MASS", "KAVRO_LINKNODE_NO3_MASS", "KAVRO_LINKNODE_NH4_MASS",
                         "KAVRO_LINKNODE_ON_MASS"};
  std::vector<std::vector<std::vector<double>>> st;
  for (int k = 0; k < 4; ++k) {
    const std::string text = read_file(one / ("s" + std::string(map_files[k]) + ".mass"));
    EXPECT_EQ(text.rfind(std::string(kinds[k]) + "\n", 0), 0u);
    st.push_back(linknode_blocks(text));
    EXPECT_EQ(st.back().size(), frames);
  }
  EXPECT_EQ(read_file(one / "ckn").rfind("KAVRO_LINKNODE_TOTAL_KJELDAHL_NITROGEN\n", 0), 0u);
  const std::string ctn_text = read_file(one / "ctn");
  EXPECT_EQ(ctn_text.rfind("KAVRO_LINKNODE_TOTAL_NITROGEN\n", 0), 0u);
  const auto ctn = linknode_blocks(ctn_text);
  ASSERT_EQ(ctn.size(), frames);
  double most = 0;
  for (size_t f = 0; f < frames; ++f) {
    ASSERT_EQ(ctn[f].size(), st[2][f].size());
    for (size_t j = 0; j < ctn[f].size(); ++j) {
      const double d = ctn[f][j] - (st[0][f][j] + st[1][f][j] + st[2][f][j] + st[3][f][j]);
      EXPECT_GE(d, -3e-5) << f << " " << j;
      EXPECT_LE(d, 0.0374 * st[2][f][j] + 3e-5) << f << " " << j;
      most = std::max(most, ctn[f][j]);
    }
  }
  EXPECT_GT(most, 0.01);  // kilograms of nitrogen reach the channel

  // Hydrograph of NO3: kg/s = g/m3 x m3/s / 1000 against the outlet rows.
  std::istringstream conc(read_file(one / "h.conc")), flux(read_file(one / "h.mass")), q(read_file(one / "outlet.txt"));
  double tc = 0, c = 0, tm = 0, m = 0, tq = 0, qv = 0, largest = 0;
  int rows = 0;
  while (conc >> tc >> c && flux >> tm >> m && q >> tq >> qv) {
    EXPECT_EQ(tc, tq);
    EXPECT_NEAR(m, c * qv / 1000.0, 1e-4) << tc;
    largest = std::max(largest, m);
    ++rows;
  }
  EXPECT_EQ(rows, 120);
  EXPECT_GT(largest, 0.005);

  for (const char* f : nutrient_files)
    EXPECT_EQ(without_timing(read_file(one / f)), without_timing(read_file(four / f))) << f;
}

// Green-Ampt soil under the plane with soil pools: NSM_SOIL_N gives every
// cell's mixing layer 250, 100, 50, 20 and 500 g of the nitrogen pools
// (0.25 .. 0.5 kg per cell x 1000), 60 cells. The rain flushes the pools
// that feed a species (Ammonium, Nitrate, Organic Active Nitrogen) into the
// runoff; the others keep their mass. Before, the exchange moved nothing.
TEST(NutrientPlaneRun, SoilPoolsStartFromTheirTableAndBookWhatTheRainFlushes) {
  const std::string soil_cards =
      "GREEN_AMPT\nCONDUCTIVITY k.asc\nCAPILLARY cap.asc\nPOROSITY por.asc\nMOISTURE moi.asc\nSOIL_CON_TRANS\n"
      "MIXING_LAYER_DEPTH 0.05\nSOILS_NSM_N\n";
  scratch_dir one, four, longer;
  for (const scratch_dir* d : {&one, &four, &longer}) {
    copy_project(*d, soil_cards + (d == &four ? "NUM_THREADS 4\n" : "NUM_THREADS 1\n"));
    std::string p = with_card(read_file(*d / "p.prj"), "MAPPING_TABLE", "soil.cmt");
    if (d == &longer) p = with_card(p, "TIMESTEP", "10");
    write_file(*d / "p.prj", p);
  }
  const run_result r1 = run_program(kavro_binary(), {"p.prj"}, one.path());
  const run_result r4 = run_program(kavro_binary(), {"p.prj"}, four.path());
  const run_result r10 = run_program(kavro_binary(), {"p.prj"}, longer.path());
  ASSERT_EQ(r1.exit_code, 0) << r1.out << r1.err;
  ASSERT_EQ(r4.exit_code, 0) << r4.out << r4.err;
  ASSERT_EQ(r10.exit_code, 0) << r10.out << r10.err;
  const std::string s = read_file(one / "summary.txt");
  const std::string s10 = read_file(longer / "summary.txt");
  struct pool_case {
    const char* pool;
    double initial;
    bool flushed;  // the pool feeds a species
  };
  for (const pool_case& c : {pool_case{"Ammonium (NH4+)", 15.00, true}, pool_case{"Nitrate (NO3-)", 6.00, true},
                             pool_case{"Organic Active Nitrogen", 3.00, true},
                             pool_case{"Organic Fresh Nitrogen", 1.20, false},
                             pool_case{"Organic Stable Nitrogen", 30.00, false}}) {
    // The event's soil block and the run's.
    const std::string event = std::string("Soil Contaminant Transport Summary for ") + c.pool;
    const std::string run = std::string("Soil Constituent Transport Summary for ") + c.pool;
    const std::string b = block(s, event);
    ASSERT_FALSE(b.empty()) << c.pool << "\n" << s;
    EXPECT_EQ(figure_after_leader(b, "Initial Mass in Soil Column"), c.initial) << c.pool;
    EXPECT_EQ(figure(block(s, run), "Initial Mass in Soil Column"), c.initial) << c.pool;
    const double flushed = figure_after_leader(b, "NSM surface water exchange from soil");
    // The run's books carry what the event's did.
    EXPECT_EQ(figure(block(s, run), "Uptake from soil (NSM)"), flushed) << c.pool;
    if (c.flushed) {
      // No more than the pool held and was given by infiltration.
      EXPECT_GT(flushed, 0.0) << c.pool;
      EXPECT_LE(flushed, c.initial + figure_after_leader(b, "Mass added by infiltration")) << c.pool;
      // The flushing follows the rain, not the step.
      EXPECT_NEAR(figure_after_leader(block(s10, event), "NSM surface water exchange from soil"), flushed, 0.01 * flushed)
          << c.pool;
    } else {
      EXPECT_EQ(flushed, 0.0) << c.pool;
      EXPECT_EQ(figure_after_leader(b, "Final Mass in Soil Column"), c.initial) << c.pool;
    }
  }
  // The rain brings little ammonium (4 g/m3, 1.9 kg): the flushing takes
  // less than its pool started with.
  EXPECT_LE(figure_after_leader(block(s, "Soil Contaminant Transport Summary for Ammonium (NH4+)"),
                        "NSM surface water exchange from soil"),
            15.00);
  // Every constituent row closes against what entered it.
  for (const std::string* summary : {&s, &s10}) {
    int errors = 0;
    for (const std::string& line : lines_of(*summary)) {
      const size_t at = line.find("balance error");
      if (at == std::string::npos || has(line, "surface components") || has(line, "Overall")) continue;
      EXPECT_LE(std::fabs(std::stod(line.substr(line.find_first_of("-0123456789", at)))), 1e-4) << line;
      ++errors;
    }
    EXPECT_GE(errors, 13);
  }
  // The process list names what runs.
  EXPECT_FALSE(has(s, "Nutrient kinetics"));
  EXPECT_TRUE(has(s, "Nutrient species carried with the water; none turns into another."));
  EXPECT_TRUE(has(s, "Soil-surface exchange of nutrient pools flushed by rain."));
  EXPECT_EQ(without_timing(s), without_timing(read_file(four / "summary.txt")));
}

// The plane over Green-Ampt soil (capillary 10 cm, moisture 0.1) whose 1 cm
// mixing layer holds the nitrogen pools of soil.cmt (NH4 15, NO3 6, active
// ON 3, fresh ON 1.2, stable ON 30 kg), rain of NO2, NO3 and NH4 at 0.2, 40
// and 4 g/m3; with `channel` the plane drains into its link; `extra` cards
// are added to the project.
void copy_soil_plane(const scratch_dir& dir, bool channel, const std::string& extra) {
  for (const char* folder : {"channel_runs/plane", "nutrient_plane_runs"})
    for (const auto& e : fs::directory_iterator(data_dir() / folder))
      fs::copy_file(e.path(), dir / e.path().filename().string());
  std::string p = read_file(dir / "p.prj");
  if (!channel)
    for (const char* card : {"CHAN_EXPLIC", "CHANNEL_INPUT", "STREAM_CELL"}) p = without_card(p, card);
  write_file(dir / "p.prj",
             p + "NUTRIENTS\nAQ_ENV aq.txt\nMAPPING_TABLE soil.cmt\nOV_INIT_NO2\nOV_INIT_NO3\nOV_INIT_NH4\n"
                 "OV_INIT_ON\nGREEN_AMPT\nCONDUCTIVITY k.asc\nCAPILLARY cap.asc\nPOROSITY por.asc\n"
                 "MOISTURE moi.asc\nSOIL_CON_TRANS\nSOILS_NSM_N\nMIXING_LAYER_DEPTH 0.01\n" +
                 (channel ? "CHAN_CON_TRANS\n" : "") + extra);
  replace_in(dir / "cap.asc", " 11", " 10");
  replace_in(dir / "cap.asc", "\n11", "\n10");
  replace_in(dir / "moi.asc", "0.15", "0.1");
}

// Every constituent balance line of a summary ("... mass balance error").
std::vector<std::pair<std::string, double>> balance_errors(const std::string& summary) {
  std::vector<std::pair<std::string, double>> out;
  for (const std::string& line : lines_of(summary)) {
    const size_t at = line.find("mass balance error");
    if (at != std::string::npos) out.emplace_back(line, figure_after_leader(line, "mass balance error"));
  }
  return out;
}

// The run's books, watched after every step: the mass each species sent
// toward the soil (booked, or on its way) against what its pool took in
// (or, for a species without a pool, the infiltrated nutrient mass), and
// the pools no species feeds, which must keep their mass.
struct pool_watch {
  double worst = 0.0;         // largest relative gap between a species' infiltration and its pool's intake
  double worst_still = 0.0;   // largest relative change of a pool no species feeds
  double no2_infiltrated = 0.0;  // g
  std::vector<double> still_start;
  int steps = 0;
};

void watch_pools(kavro::main_state& ms, pool_watch& w) {
  const int b = ms.first_nsm_constituent;
  for (int s = 0; s < 9; ++s) {
    const int i = b + s;
    const double sent = ms.OV_INFIL_MASS[i] * 1000.0 + ms.ov_infil_dmt[i];
    const int dest = kavro::soil_destination_row(ms, i);
    double taken = 0.0;
    if (dest > 0) {
      taken = ms.soil_infil_mass_total[dest] * 1000.0;
      for (long j = 1; j <= ms.n_cells; ++j) taken += ms.ov_to_soil_mass[dest][j];
    } else {
      taken = ms.ov_nsm_infil_mass[i];
    }
    if (sent > 1e-6) w.worst = std::max(w.worst, std::fabs(sent - taken) / sent);
    if (s == 0) w.no2_infiltrated = taken;
  }
  std::vector<double> still;
  for (int p = 0; p < 13; ++p) {
    if (kavro::pool_to_species[static_cast<size_t>(p)] >= 0) continue;
    double m = 0.0;
    for (long j = 1; j <= ms.n_cells; ++j)
      for (long k = 1; k <= ms.n_soil_layers; ++k) m += ms.soil_mass[b + p][j][k];
    still.push_back(m);
  }
  if (w.still_start.empty()) w.still_start = still;
  for (size_t k = 0; k < still.size(); ++k)
    w.worst_still = std::max(w.worst_still, std::fabs(still[k] - w.still_start[k]) / std::max(w.still_start[k], 1.0));
  ++w.steps;
}

// Each gram that leaves the surface reaches exactly one soil pool (or is
// counted as infiltrated nutrient mass), and every soil, overland, channel
// and global row closes: before, the infiltrated nitrate was booked to the
// Nitrate pool and again to the pool of the same row number (Organic Stable
// Carbon), and the global rows mixed species with other pools.
TEST(NutrientPlaneRun, EachInfiltratedGramReachesOnePoolAndEveryRowCloses) {
  struct soil_case {
    const char* what;
    bool channel;
    std::string extra;     // cards
    bool dried;            // organic N in the rain and a conductivity that dries cells between steps
    bool redist = false;   // the soil water redistributes (INF_REDIST) instead of plain Green-Ampt
    bool in_rain = false;  // the run ends in the rain, with mass on its way to the soil
  };
  const soil_case cases[] = {
      {"plane", false, "", false},
      {"plane drying", false, "", true},
      {"plane and link", true, "", false},
      {"plane, redistribution", false, "", false, true},
      {"plane, ending in the rain", false, "", false, false, true},
  };
  for (const soil_case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    copy_soil_plane(dir, c.channel, c.extra);
    // Two hours for the plane's figures below, an hour (the rain and what
    // follows it) for the others, half an hour to end in the rain.
    const bool full = std::string(c.what) == "plane";
    write_file(dir / "p.prj", with_card(read_file(dir / "p.prj"), "TOT_TIME", c.in_rain ? "30" : full ? "120" : "60"));
    if (c.redist) {
      std::string p = read_file(dir / "p.prj");
      p.replace(p.find("GREEN_AMPT\n"), 11, "INF_REDIST\nPORE_INDEX pi.asc\nRESIDUAL_SAT rs.asc\n");
      write_file(dir / "p.prj", p);
      for (const auto& [map, value] : {std::pair{"pi.asc", "0.25"}, {"rs.asc", "0.05"}}) {
        fs::copy_file(dir / "por.asc", dir / map);
        replace_in(dir / map, "0.45", value);
      }
    }
    if (c.dried) {
      replace_in(dir / "soil.cmt", "PRECIP_CONC 0.2 40.0 4.0 0.0", "PRECIP_CONC 0.2 40.0 4.0 3.0");
      replace_in(dir / "k.asc", "0.5", "2.0");
    }
    pool_watch w;
    kavro::run_plan plan = kavro::default_run_plan();
    plan.loop_steps.push_back({"pool books", [&w](kavro::main_state& ms, const kavro::run_call&) { watch_pools(ms, w); },
                               true, {}});
    std::string console;
    const kavro::run_outcome out = run_plan_in(dir.path(), plan, console);
    ASSERT_FALSE(out.stopped_on_error) << console;
    ASSERT_GT(w.steps, 100);
    EXPECT_LT(w.worst, 1e-9);
    EXPECT_LT(w.worst_still, 1e-9);
    const std::string s = read_file(dir / "summary.txt");
    const auto errors = balance_errors(s);
    EXPECT_GE(errors.size(), 13u + 9u + 8u);
    for (const auto& [line, e] : errors) EXPECT_LT(std::fabs(e), 0.001) << line;
    const auto soil = [&](const char* pool) { return block(s, std::string("Soil Constituent Transport Summary for ") + pool); };
    const auto overland = [&](const char* sp) {
      return block(s, std::string("Overland Constituent Transport Summary for ") + sp);
    };
    // Each pool gains what its species infiltrated less what the rain
    // flushed out of it into the species' water (taken by the species
    // whole); pools that no species feeds keep their mass.
    const struct { const char* pool; const char* species; double initial; } pairs[] = {
        {"Nitrate (NO3-)", "Nitrate (NO3-)", 6.0},
        {"Ammonium (NH4+)", "Ammonium (NH4+)", 15.0},
        {"Organic Active Nitrogen", "Organic Nitrogen (Organic N)", 3.0}};
    for (const auto& pr : pairs) {
      const double infiltrated = figure(overland(pr.species), "Mass loss to infiltration");
      EXPECT_EQ(figure(soil(pr.pool), "Initial Mass in Soil Column"), pr.initial) << pr.pool;
      const double added = figure(soil(pr.pool), "Mass added by infiltration");
      // In the rain some of it is still on its way (counted in the global row).
      if (!c.in_rain) {
        EXPECT_NEAR(added, infiltrated, 0.0101) << pr.pool;
      }
      const double flushed = figure(soil(pr.pool), "Uptake from soil (NSM)");
      EXPECT_GT(flushed, 0.0) << pr.pool;
      // What the soil gave the species took (in the rain the soil books its
      // side of the last exchange at its next step).
      if (!c.in_rain) {
        EXPECT_NEAR(figure(overland(pr.species), "Uptake from soil"), flushed, 0.0101) << pr.pool;
      }
      EXPECT_NEAR(figure(soil(pr.pool), "Final Mass in Soil Column") - pr.initial, added - flushed, 0.0151)
          << pr.pool;
    }
    if (c.dried) {
      EXPECT_GT(figure(overland("Organic Nitrogen (Organic N)"), "Mass loss to infiltration"), 0.5);
    }
    for (const char* still : {"Organic Active Carbon", "Organic Stable Carbon"})
      EXPECT_EQ(figure(soil(still), "Final Mass in Soil Column"), 0.0) << still;
    EXPECT_EQ(figure(soil("Organic Stable Nitrogen"), "Final Mass in Soil Column"), 30.0);
    // NO2 has no pool: its infiltrated mass is a line of its global row.
    const std::string no2 = block(s, "Contaminant Transport Global Summary for Nitrite (NO2-)");
    EXPECT_EQ(figure(no2, "Infiltrated nutrient mass"), figure(overland("Nitrite (NO2-)"), "Mass loss to infiltration"));
    EXPECT_NEAR(figure(no2, "Infiltrated nutrient mass"), w.no2_infiltrated / 1000.0, 0.0051);
    // The nitrate row: the surface's and the Nitrate pool's.
    const std::string no3 = block(s, "Contaminant Transport Global Summary for Nitrate (NO3-)");
    EXPECT_EQ(figure(no3, "Total initial mass"), 6.0);
    // 30 mm/h on 24,000 m2 at 40 g/m3: 19.2 kg in 40 min, 14.4 in 30.
    EXPECT_EQ(figure(no3, "Precipitation inputs"), c.in_rain ? 14.4 : 19.2);
    EXPECT_FALSE(block(s, "Contaminant Transport Global Summary for Organic Stable Carbon").empty());
    if (full) {
      // 30 mm/h for 40 min on 24,000 m2: 19.2 kg of NO3. The rain flushes
      // the top-soil pools into the runoff as it falls and most of that water
      // infiltrates again: the surface hands the soil 65.84 kg of NO3 (18.07
      // before the pools gave anything), 4.34 kg leave (1.13 before) and the
      // pools end lower (Nitrate 20.86, Ammonium 14.08; before 24.07, 16.81).
      EXPECT_EQ(figure(overland("Nitrate (NO3-)"), "Mass loss to infiltration"), 65.84);
      EXPECT_EQ(figure(soil("Nitrate (NO3-)"), "Final Mass in Soil Column"), 20.86);
      EXPECT_EQ(figure(soil("Ammonium (NH4+)"), "Final Mass in Soil Column"), 14.08);
      EXPECT_EQ(figure(no2, "Infiltrated nutrient mass"), 0.09);
      EXPECT_EQ(figure(no3, "Total final Mass"), 20.86);
      EXPECT_EQ(figure(no3, "Total mass out of system"), 4.34);
    }
  }
}

// The nutrient books over the settings that broke: {Green-Ampt,
// redistribution} x {no channel, one channel link, a channel lake} x {soil
// constituents on, off} on the small lake network's grid, with rain of NO2,
// NO3 and NH4 (0.2, 40 and 4 g/m3) at 40 mm/h for half an hour, an hour and
// a half in all. Every soil, overland, channel, lake and global block
// closes to 0.001 %, and with soil constituents each pool gains what its
// species infiltrated and the pools no species feeds keep their mass, as
// watched after every step.
TEST(NutrientPlaneRun, EveryNutrientBlockClosesWhateverItsSettings) {
  for (const char* channel : {"none", "link", "lake"}) {
    for (const bool redist : {false, true}) {
      for (const bool soil : {true, false}) {
        SCOPED_TRACE(std::string(channel) + (redist ? ", redistribution" : ", Green-Ampt") +
                     (soil ? ", soil constituents" : ""));
        scratch_dir dir;
        std::string cards =
            "OV_INIT_NO2\nOV_INIT_NO3 5\nOV_INIT_NH4 1\nOV_INIT_ON\nCONDUCTIVITY k.asc\n"
            "CAPILLARY cap.asc\nPOROSITY por.asc\nMOISTURE moi.asc\nMAPPING_TABLE soil.cmt\n";
        cards += redist ? "INF_REDIST\nPORE_INDEX pi.asc\nRESIDUAL_SAT rs.asc\n" : "GREEN_AMPT\n";
        if (soil) cards += "SOIL_CON_TRANS\nSOILS_NSM_N\nMIXING_LAYER_DEPTH 0.01\n";
        if (std::string(channel) != "none") cards += "ST_INIT_NO3 2.5\nST_INIT_NH4 1\n";
        write_nutrient_lake_network(dir.path(), cards);
        if (std::string(channel) != "lake") {
          // The network's own channel link and ground.
          for (const char* f : {"chan.txt", "elevation.asc"})
            fs::copy_file(data_dir() / "channel" / "run" / f, dir / f, fs::copy_options::overwrite_existing);
        }
        std::string p = read_file(dir / "p.prj");
        if (std::string(channel) == "none")
          for (const char* card : {"CHAN_EXPLIC", "CHANNEL_INPUT", "STREAM_CELL", "READ_CHAN_HOTSTART"})
            p = without_card(p, card);
        write_file(dir / "p.prj", with_card(with_card(p, "TOT_TIME", "90"), "RAIN_INTENSITY", "40"));
        for (const auto& [name, v] : std::vector<std::pair<std::string, double>>{{"ids.idx", 1},
                                                                                 {"k.asc", 0.5},
                                                                                 {"cap.asc", 10},
                                                                                 {"por.asc", 0.45},
                                                                                 {"moi.asc", 0.1},
                                                                                 {"pi.asc", 0.25},
                                                                                 {"rs.asc", 0.05}})
          write_grid(
              dir / name, 3, 5, 10.0, [v = v](int, int) { return v; }, "%.2f");
        std::string table = read_file(data_dir() / "nutrient_plane_runs" / "soil.cmt");
        table.replace(table.find("INDEX_MAP nt.idx"), 16, "INDEX_MAP ids.idx");
        write_file(dir / "soil.cmt", table);
        pool_watch w;
        kavro::run_plan plan = kavro::default_run_plan();
        if (soil)
          plan.loop_steps.push_back(
              {"pool books",
               [&w](kavro::main_state& ms, const kavro::run_call&) { watch_pools(ms, w); },
               true,
               {}});
        std::string console;
        const kavro::run_outcome out = run_plan_in(dir.path(), plan, console);
        ASSERT_FALSE(out.stopped_on_error) << console;
        if (soil) {
          EXPECT_GT(w.steps, 500);
          EXPECT_LT(w.worst, 1e-9);
          EXPECT_LT(w.worst_still, 1e-9);
        }
        const std::string s = read_file(dir / "summary.txt");
        const auto errors = balance_errors(s);
        EXPECT_GE(errors.size(), soil ? 60u : 28u);
        for (const auto& [line, e] : errors) EXPECT_LT(std::fabs(e), 0.001) << line;
        // 40 mm/h for 30 min on 1,500 m2 at 40 g/m3.
        EXPECT_EQ(figure(block(s, "Contaminant Transport Global Summary for Nitrate (NO3-)"),
                         "Precipitation inputs"),
                  1.2);
      }
    }
  }
}

// The plane over its soil pools gives the same summary on 1 and 4 threads
// and in every run of a batch (an hour: the rain and its infiltration).
TEST(NutrientPlaneRun, SoilPoolBooksAreTheSameOnAnyThreadCount) {
  three_ways runs;
  ASSERT_NO_FATAL_FAILURE(run_three_ways(
      runs, [](const scratch_dir& dir, const std::string& threads) {
        copy_soil_plane(dir, false, threads);
        write_file(dir / "p.prj", with_card(read_file(dir / "p.prj"), "TOT_TIME", "60"));
      }));
  const std::string s = without_timing(read_file(runs.one / "summary.txt"));
  EXPECT_NE(s.find("Contaminant Transport Global Summary for Organic Stable Carbon"), std::string::npos);
  EXPECT_EQ(s, without_timing(read_file(runs.many / "summary.txt")));
  EXPECT_EQ(without_timing(read_file(runs.batch / "0000_summary.txt")),
            without_timing(read_file(runs.batch / "0001_summary.txt")));
}

// A map type without a map style would leave the nutrient maps empty.
TEST(NutrientPlaneRun, NutrientMapsRefuseAMapTypeThatWritesNone) {
  scratch_dir dir;
  copy_project(dir, "");
  write_file(dir / "p.prj", with_card(without_card(read_file(dir / "p.prj"), "DEPTH"), "MAP_TYPE", "3"));
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("Error: MAP_TYPE 3 writes no maps"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir / "no3.mass"));
}

TEST(NutrientPlaneRun, EveryRunOfABatchWritesTheSameNutrientFiles) {
  scratch_dir dir;
  copy_project(dir, "NUM_THREADS 2\n");
  const run_result r = run_program(kavro_binary(), {"-b2", "p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const batch_comparison b = compare_batch_runs(dir.path());
  EXPECT_EQ(b.differing, std::vector<std::string>{});
  for (const char* f : nutrient_files) EXPECT_TRUE(fs::exists(dir / (std::string("0001_") + f))) << f;
}

}  // namespace
}  // namespace kavro_test
