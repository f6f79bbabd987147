// Whole runs of nutrients on the plane-and-channel project (12 x 5 cells of
// 20 m draining into one link of 13 nodes, 30 mm/h for 40 min, two hours):
// rain carries NO2, NO3 and NH4 at 0.2, 40 and 4 g/m3, the species' maps and
// link/node files and the totals are written at every map step, the budgets
// close, and the files are the same for any thread count and for every run
// of a batch.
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

  // Maps: one frame per MAP_FREQ of 10 min and one end marker each; total
  // N is the four species plus the un-ionised ammonia, which at pH 8 and
  // 20 degrees C is 0.0373665 x NH4 (the volume cancels above the floors).
  const std::string depth = read_file(one / "d.dat");
  const size_t frames = dataset_frames(depth, 60).size();
  EXPECT_EQ(frames, 12u);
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
// (0.25 .. 0.5 kg per cell x 1000), 60 cells.
TEST(NutrientPlaneRun, SoilPoolsStartFromTheirTableAndKeepTheirMass) {
  const std::string soil_cards =
      "GREEN_AMPT\nCONDUCTIVITY k.asc\nCAPILLARY cap.asc\nPOROSITY por.asc\nMOISTURE moi.asc\nSOIL_CON_TRANS\n"
      "MIXING_LAYER_DEPTH 0.05\nSOILS_NSM_N\n";
  scratch_dir one, four;
  for (const scratch_dir* d : {&one, &four}) {
    copy_project(*d, soil_cards + (d == &one ? "NUM_THREADS 1\n" : "NUM_THREADS 4\n"));
    write_file(*d / "p.prj", with_card(read_file(*d / "p.prj"), "MAPPING_TABLE", "soil.cmt"));
  }
  const run_result r1 = run_program(kavro_binary(), {"p.prj"}, one.path());
  const run_result r4 = run_program(kavro_binary(), {"p.prj"}, four.path());
  ASSERT_EQ(r1.exit_code, 0) << r1.out << r1.err;
  ASSERT_EQ(r4.exit_code, 0) << r4.out << r4.err;
  const std::string s = read_file(one / "summary.txt");
  struct pool_case {
    const char* pool;
    double initial;
  };
  for (const pool_case& c : {pool_case{"Ammonium (NH4+)", 15.00}, pool_case{"Nitrate (NO3-)", 6.00},
                             pool_case{"Organic Active Nitrogen", 3.00}, pool_case{"Organic Fresh Nitrogen", 1.20},
                             pool_case{"Organic Stable Nitrogen", 30.00}}) {
    const std::string b = block(s, std::string("Soil Constituent Transport Summary for ") + c.pool);
    ASSERT_FALSE(b.empty()) << c.pool << "\n" << s;
    EXPECT_EQ(figure(b, "Initial Mass in Soil Column"), c.initial) << c.pool;
  }
  EXPECT_EQ(figure(block(s, "Soil Constituent Transport Summary for Organic Stable Nitrogen"),
                   "Final Mass in Soil Column"),
            30.00);
  size_t at = 0;
  int errors = 0;
  while ((at = s.find("Soil mass balance error", at)) != std::string::npos) {
    EXPECT_LT(std::fabs(figure(s.substr(at), "Soil mass balance error")), 0.01) << s.substr(at, 80);
    ++errors;
    ++at;
  }
  EXPECT_GE(errors, 13);
  EXPECT_EQ(without_timing(s), without_timing(read_file(four / "summary.txt")));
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
