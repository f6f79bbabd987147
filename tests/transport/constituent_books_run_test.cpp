// Whole runs whose constituent books once missed or made mass: a hot
// contaminant over soil under an overland lake (W), an eroding plane whose
// fine sediment carries a strongly sorbing contaminant into its channel (S),
// and a valley whose two mirror halves must erode alike (M). Every row of
// the summary is judged against what entered the run (initial mass, rain and
// point sources, from the summary's own lines).
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "whole_runs.h"

namespace kavro_test {
namespace constituent_books {

namespace fs = std::filesystem;

// z of the valleys, rounded to the millimetre as a surveyed grid would be.
double mm(double z) { return std::round(z * 1000.0) / 1000.0; }

// Uniform Green-Ampt soil (K 0.05 cm/h, capillary head 10 cm, porosity
// 0.45, moisture 0.1) over a rows x cols grid; its cards.
std::string write_green_ampt(const fs::path& dir, int rows, int cols, double dx) {
  for (const auto& [name, v] : std::vector<std::pair<std::string, double>>{
           {"k.asc", 0.05}, {"cap.asc", 10}, {"por.asc", 0.45}, {"moi.asc", 0.1}})
    write_grid(dir / name, rows, cols, dx, [v = v](int, int) { return v; }, "%.2f");
  return "GREEN_AMPT\nCONDUCTIVITY k.asc\nCAPILLARY cap.asc\nPOROSITY por.asc\nMOISTURE moi.asc\n";
}

// The common cards of W and M: 40 mm/h for 37 min, 97 min in `step` s
// steps, 2 mm of water on every cell at the start (depth.asc).
std::string valley_cards(const fs::path& dir, int rows, int cols, double dx, int out_row, int out_col, int step) {
  write_grid(dir / "mask.asc", rows, cols, dx, [](int, int) { return 1.0; }, "%.0f");
  write_grid(dir / "depth.asc", rows, cols, dx, [](int, int) { return 0.002; }, "%.3f");
  std::ostringstream p;
  p << "KAVROPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elev.asc\nROWS " << rows << "\nCOLS " << cols
    << "\nGRIDSIZE " << dx << "\nOUTROW " << out_row << "\nOUTCOL " << out_col
    << "\nOUTSLOPE 0.002\nMANNING_N 0.05\nSTART_DATE 2010 7 1\nSTART_TIME 9 0\nTOT_TIME 97\nTIMESTEP " << step
    << "\nRAIN_INTENSITY 40\nRAIN_DURATION 37\nSUMMARY summary.txt\nOUTLET_HYDRO outlet.txt\nOV_INIT_DEPTH depth.asc\n";
  return p.str();
}

// Project W: 30 x 21 cells of 20 m falling 0.04 m a row toward row 30 and
// 0.6 m a column toward column 11, the outlet at (30,11); overland lake 1
// (level 104.58) over the four cells (8,4)-(9,5) lowered to 104.28, with
// `mirror` lake 2 over (8,17)-(9,18) as well. The contaminant "Hot" falls at
// 5 g/m3, partitions at 50 L/kg and starts at 50,000 mg/kg in the soil
// (mixing layer 1 cm) under SOIL_CON_TRANS: 25,965.66 kg enter, less the
// 160 kg of each lake's cells, whose initial 2 mm the lake's level holds. With
// `nutrients` the nutrient species ride along, the rain bringing nitrogen
// and the mixing layer holding the nitrogen pools of the nutrient plane's
// soil table on every cell (Ammonium 157.5 kg in all).
void write_w(const fs::path& dir, int step, bool mirror, bool nutrients = false) {
  const auto lake_of = [mirror](int r, int c) {
    if ((r == 8 || r == 9) && (c == 4 || c == 5)) return 1;
    if (mirror && (r == 8 || r == 9) && (c == 17 || c == 18)) return 2;
    return 0;
  };
  write_grid(dir / "cells.idx", 30, 21, 20.0, [](int, int) { return 1.0; }, "%.0f");
  write_grid(dir / "elev.asc", 30, 21, 20.0, [&](int r, int c) {
    return lake_of(r, c) ? 104.280 : mm(100.0 + 0.04 * (30 - r) + 0.6 * std::abs(c - 11));
  }, "%.3f");
  write_grid(dir / "lake.asc", 30, 21, 20.0, [&](int r, int c) { return double(lake_of(r, c)); }, "%.0f");
  write_file(dir / "lake.txt", std::string("KAVRO_OVERLAND_LAKE_FILE\nLAKE 1 104.580 0.0\n") +
                                   (mirror ? "LAKE 2 104.580 0.0\n" : ""));
  // The nutrient tables of the nutrient plane, their index map the grid's.
  std::string nutrient_tables;
  if (nutrients) {
    nutrient_tables = read_file(data_dir() / "nutrient_plane_runs" / "soil.cmt");
    nutrient_tables.erase(0, nutrient_tables.find("NSM_N"));
    write_file(dir / "aq.txt", "AQUATIC_ENV_NSM10\nOV_MAP cells.idx\nNUM_IDS 1\nID record\n1\nDEFAULT\n");
  }
  write_file(dir / "map.cmt", std::string("KAVRO_INDEX_MAP_TABLES\nINDEX_MAP cells.idx Soils\n") +
                                  "INDEX_MAP cells.idx \"Cells\"\n" + (nutrients ? "INDEX_MAP cells.idx \"All\"\n" : "") +
                                  "CONTAMINANT_TRANSPORT\nNUM_CONTAM 1\n\"Hot\" \"Cells\" \"hot\"\nPRECIP_CONC 5\n"
                                  "PARTITION 50\nNUM_IDS 1\nID header\n" +
                                  first_id_row({"0.5", "0.5", "0.2", "200", "0", "50000", "2", "0"}) + nutrient_tables);
  write_file(dir / "p.prj", valley_cards(dir, 30, 21, 20.0, 30, 11, step) + write_green_ampt(dir, 30, 21, 20.0) +
                                "NUM_THREADS 2\nOVERLAND_LAKE_MAP lake.asc\nOVERLAND_LAKE_FILE lake.txt\n"
                                "MAPPING_TABLE map.cmt\nOV_CON_TRANS\nSOIL_CON_TRANS\nMIXING_LAYER_DEPTH 0.01\n" +
                                (nutrients ? "NUTRIENTS\nAQ_ENV aq.txt\nOV_INIT_NO2\nOV_INIT_NO3\nOV_INIT_NH4\n"
                                             "OV_INIT_ON\nSOILS_NSM_N\n"
                                           : ""));
}

// The sediment tables of the sediment runs (sand, clay, silt; or with
// `fines_first` clay, silt, sand, fractions 0.3 0.5 0.2) over the index map
// soil.idx, used as "Cells" too.
std::string sediment_tables(bool fines_first) {
  std::string t = read_file(data_dir() / "sediment_runs" / "sed3.cmt");
  t.replace(t.find("INDEX_MAP soil.idx Soils"), 24, "INDEX_MAP soil.idx Soils\nINDEX_MAP soil.idx \"Cells\"");
  if (fines_first) {
    const size_t at = t.find("medium sand");
    const size_t end = t.find('\n', at) + 1;
    const std::string sand = t.substr(at, end - at);
    t.erase(at, end - at);
    const size_t after = t.find('\n', t.find("silt ")) + 1;
    t.insert(after, sand);
    t.replace(t.find("0.2 0.3 0.5"), 11, "0.3 0.5 0.2");
  }
  return t;
}

// Plane S: the 12 x 5 channel plane under 100 mm/h, its soil Green-Ampt,
// eroding, its contaminant (200 kg a cell on the land, 5,000 g/m3 in its
// first water, PARTITION 5000; 12,006 kg enter) riding on the
// fine sediment into the channel; `minutes` long in `step` s steps. With
// `infiltration` false the Green-Ampt cards are left out; with `eroding`
// false the SOIL_EROSION card (the contaminant keeps SEDIMENT_CONTAM with
// no sediment to ride on).
void write_s(const fs::path& dir, int step, int minutes, bool fines_first, bool infiltration = true,
             bool eroding = true) {
  for (const auto& f : fs::directory_iterator(data_dir() / "channel_runs" / "plane"))
    fs::copy_file(f.path(), dir / f.path().filename().string());
  // The plane's grids share its mask's corner.
  const std::vector<std::string> mask = lines_of(read_file(dir / "mask.asc"));
  std::string header;
  for (size_t k = 0; k < 6 && k < mask.size(); ++k) header += mask[k] + "\n";
  const auto uniform = [&](const char* name, const char* value) {
    std::string text = header;
    for (int r = 0; r < 12; ++r) text += std::string(value) + " " + value + " " + value + " " + value + " " + value + "\n";
    write_file(dir / name, text);
  };
  uniform("soil.idx", "1");
  write_file(dir / "map.cmt", sediment_tables(fines_first) +
                                  "CONTAMINANT_TRANSPORT\nNUM_CONTAM 1\n\"Hot\" \"Cells\" \"hot\"\nPRECIP_CONC 5\n"
                                  "PARTITION 5000\nNUM_IDS 1\nID header\n" +
                                  first_id_row({"0.5", "0.5", "0.2", "200", "0", "5000", "2", "0"}));
  std::string p = read_file(dir / "p.prj");
  p = with_card(with_card(with_card(p, "RAIN_INTENSITY", "100"), "TOT_TIME", std::to_string(minutes)), "TIMESTEP",
                std::to_string(step));
  for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
           {"k.asc", "0.05"}, {"cap.asc", "10"}, {"por.asc", "0.45"}, {"moi.asc", "0.1"}})
    uniform(name, value);
  const std::string soil = "GREEN_AMPT\nCONDUCTIVITY k.asc\nCAPILLARY cap.asc\nPOROSITY por.asc\nMOISTURE moi.asc\n";
  write_file(
      dir / "p.prj",
      p + (infiltration ? soil : "") + "MAPPING_TABLE map.cmt\n" + (eroding ? "SOIL_EROSION 1\n" : "") +
          "SAND_SIZE 0.0625\nOUTLET_SED_FLUX sed.otl\nSEDIMENT_CONTAM\nOV_CON_TRANS\nCHAN_CON_TRANS\n");
}

// Valley M: 64 x 41 cells of 20 m, z = 100 + 0.04 (64 - r) + 0.6 |c - 21|,
// the outlet at (64,21), eroding (sed3's tables) under W's rain; with
// `transposed` the same valley on its side (41 x 64, outlet (21,64)). The
// net sediment volume map is written once, at the end.
void write_m(const fs::path& dir, int step, const std::string& overtype, bool transposed) {
  const int rows = transposed ? 41 : 64, cols = transposed ? 64 : 41;
  const auto z = [transposed](int r, int c) {
    if (transposed) std::swap(r, c);
    return mm(100.0 + 0.04 * (64 - r) + 0.6 * std::abs(c - 21));
  };
  write_grid(dir / "soil.idx", rows, cols, 20.0, [](int, int) { return 1.0; }, "%.0f");
  write_grid(dir / "elev.asc", rows, cols, 20.0, z, "%.3f");
  fs::copy_file(data_dir() / "sediment_runs" / "sed3.cmt", dir / "map.cmt");
  std::string p = valley_cards(dir, rows, cols, 20.0, transposed ? 21 : 64, transposed ? 64 : 21, step) +
                  write_green_ampt(dir, rows, cols, 20.0) +
                  "NUM_THREADS 2\nMAPPING_TABLE map.cmt\nSOIL_EROSION 1\nSAND_SIZE 0.0625\nOUTLET_SED_FLUX sed.otl\n"
                  "NET_SED_VOLUME net.asc\nMAP_TYPE 0\nMAP_FREQ 96\n";
  if (!overtype.empty()) p += "OVERTYPE " + overtype + "\n";
  write_file(dir / "p.prj", p);
}

// What entered the run by a global row's own lines, and what it kept, sent
// out, lost to decay and (a nutrient species without a soil pool) lost to
// the soil; the net gain of the nutrient kinetics counts as entered.
struct global_row {
  std::string name;  // the block's header line
  double entered = 0, kept = 0;
  double rounding = 0.025;  // half a printed hundredth per figure read (kg), five at least
};

// Every global row of the summary, in its order.
std::vector<global_row> global_rows(const std::string& summary) {
  const std::string header = "Contaminant Transport Global Summary";
  std::vector<global_row> rows;
  for (size_t at = summary.find(header); at != std::string::npos;) {
    const size_t next = summary.find(header, at + header.size());
    const std::string s = summary.substr(at, next == std::string::npos ? std::string::npos : next - at);
    global_row g;
    g.name = s.substr(0, s.find('\n'));
    g.entered = figure(s, "Total initial mass") + figure(s, "Precipitation inputs") + figure(s, "Point source inputs");
    g.kept = figure(s, "Total final Mass") + figure(s, "Total mass out of system");
    for (const char* lost : {"Mass decay loss", "Infiltrated nutrient mass"}) {
      const double v = figure(s, lost);
      if (!std::isnan(v)) {
        g.kept += v;
        g.rounding += 0.005;
      }
    }
    const double kinetics = figure(s, "NSM gain/loss");
    if (!std::isnan(kinetics)) {
      g.entered += kinetics;
      g.rounding += 0.005;
    }
    rows.push_back(g);
    at = next;
  }
  return rows;
}

// The first global row (the first contaminant's).
global_row global_of(const std::string& summary) {
  const std::vector<global_row> rows = global_rows(summary);
  return rows.empty() ? global_row{} : rows.front();
}

// Every constituent balance line of the summary (soil, overland, channel
// and lake rows, their attached blocks and the global row) closes, printed
// to 4 decimals of a percent, and every global row (one per contaminant or
// nutrient species) closes within 1e-4 % of what entered (and the rounding
// of its printed figures).
void expect_books_close(const std::string& summary, const std::string& what) {
  const std::vector<global_row> globals = global_rows(summary);
  ASSERT_FALSE(globals.empty()) << what << summary;
  ASSERT_GT(globals.front().entered, 1.0) << what << summary;
  for (const global_row& g : globals)
    EXPECT_NEAR(g.kept, g.entered, 1e-6 * g.entered + g.rounding) << what << ": " << g.name;
  int rows = 0;
  for (const std::string& line : lines_of(summary)) {
    const size_t at = line.find("balance error");
    if (at == std::string::npos) continue;
    // The water and sediment volumes have books of their own.
    if (has(line, "surface components") || has(line, "Overall") || has(line, "sediment")) continue;
    const size_t digit = line.find_first_of("-0123456789", at);
    ASSERT_NE(digit, std::string::npos) << line;
    EXPECT_LE(std::fabs(std::stod(line.substr(digit))), 1e-4) << what << ": " << line;
    ++rows;
  }
  EXPECT_GE(rows, 3) << what;
}

struct books_case {
  const char* name;
  char project;  // 'W', 'N' (W with the nutrients) or 'S'
  int step;
  const char* overtype;
  bool variant;  // W: the mirrored second lake; S: the fine classes listed first
  int minutes = 97;
  bool eroding = true;  // S: with SOIL_EROSION
};

// Before: W lost 249.08 of 25,965.66 kg through the soil under its lake
// ("Soil mass balance error 1.4165 percent"); S missed 0.23 kg at 5 s and
// made 0.05-0.10 % at 30-90 s, its bed holding -12.14 kg of attached mass
// at 60 s. At 90 s steps the channel's dissolved row of S made 0.012 kg
// (-0.2672 %): the water its nodes gave the land took mass the routing only
// paid over the step, after the nodes' own flow had carried it downstream.
// W with the nutrients closes every species' row, its Ammonium pool flushed
// by the rain. S without erosion added each cell's dissolved mass to its
// attached total again at every transport step, with no sediment to split
// it off: its global row counted 55.51 kg more than the 12,006 kg that
// entered (-0.4623 %).
TEST(ConstituentBooks, EveryRowClosesAgainstWhatEnteredUnderLakesAndSediment) {
  const books_case cases[] = {
      {"W explicit 7 s", 'W', 7, "explicit", false},
      {"W explicit 10 s", 'W', 10, "explicit", false},
      {"W ADE 7 s", 'W', 7, "ade", false},
      {"W ADE-PC 10 s", 'W', 10, "ade-pc", false},
      {"W two lakes", 'W', 7, "explicit", true},
      {"S 5 s", 'S', 5, "", false, 30},
      {"S 30 s", 'S', 30, "", false, 30},
      {"S 60 s", 'S', 60, "", false, 30},
      {"S 90 s", 'S', 90, "", false, 30},
      {"S fines first 5 s", 'S', 5, "", true, 30},
      {"S fines first 60 s", 'S', 60, "", true, 30},
      {"W nutrients", 'N', 7, "explicit", false},
      {"S not eroding 30 s", 'S', 30, "", false, 30, false},
  };
  for (const books_case& c : cases) {
#ifdef KAVRO_SANITIZE_BUILD
    if (c.project != 'S') continue;  // 630 cells over 97 min, several seconds each: in make test only
#endif
    scratch_dir dir;
    if (c.project != 'S') {
      write_w(dir.path(), c.step, c.variant, c.project == 'N');
    } else {
      write_s(dir.path(), c.step, c.minutes, c.variant, true, c.eroding);
    }
    if (*c.overtype) write_file(dir / "p.prj", read_file(dir / "p.prj") + "OVERTYPE " + c.overtype + "\n");
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << c.name << r.out << r.err;
    const std::string s = read_file(dir / "summary.txt");
    expect_books_close(s, c.name);
    if (c.project != 'S') {
      // The initial 2 mm on a lake's four cells is the lake's water, left
      // out with its 160 kg: before, it stood apart from the lake's level
      // and soaked into the soil unbooked.
      EXPECT_NEAR(global_of(s).entered, 25965.66 - (c.variant ? 320.0 : 160.0), 0.02) << c.name;
    } else {
      EXPECT_NEAR(global_of(s).entered, 12006.00, 0.02) << c.name;
    }
    if (c.project == 'N') {
      // Every species has its global row, and the rain flushed the Ammonium
      // pool into the runoff, never more than the pool held and took in.
      EXPECT_EQ(global_rows(s).size(), 18u) << c.name;
      const size_t at = s.find("Soil Constituent Transport Summary for Ammonium");
      ASSERT_NE(at, std::string::npos) << s;
      const std::string pool = s.substr(at);
      const double flushed = figure(pool, "Uptake from soil (NSM)");
      EXPECT_NEAR(figure(pool, "Initial Mass in Soil Column"), 157.50, 0.005);
      EXPECT_GT(flushed, 1.0);
      EXPECT_LE(flushed, figure(pool, "Initial Mass in Soil Column") + figure(pool, "Mass added by infiltration"));
    }
  }
}


// W at 96 x 91 cells of 10 m, falling 0.02 m a row toward row 96 and 0.3 m
// a column toward column 46, the outlet at (96,46), its soil eroding with
// M's cards and tables, and a pit dug 0.8 m into (30,20)-(31,21) holding an
// overland lake 0.3 m deep; threads as the caller adds.
void write_large_w(const fs::path& dir) {
  const auto pit = [](int r, int c) { return (r == 30 || r == 31) && (c == 20 || c == 21); };
  const auto ground = [](int r, int c) { return mm(100.0 + 0.02 * (96 - r) + 0.3 * std::abs(c - 46)); };
  write_grid(dir / "soil.idx", 96, 91, 10.0, [](int, int) { return 1.0; }, "%.0f");
  write_grid(dir / "elev.asc", 96, 91, 10.0, [&](int r, int c) { return ground(r, c) - (pit(r, c) ? 0.8 : 0.0); },
             "%.3f");
  write_grid(dir / "lake.asc", 96, 91, 10.0, [&](int r, int c) { return pit(r, c) ? 1.0 : 0.0; }, "%.0f");
  char lake[80];
  std::snprintf(lake, sizeof lake, "KAVRO_OVERLAND_LAKE_FILE\nLAKE 1 %.3f 0.0\n", ground(30, 20) - 0.5);
  write_file(dir / "lake.txt", lake);
  write_file(dir / "map.cmt", sediment_tables(false) +
                                  "CONTAMINANT_TRANSPORT\nNUM_CONTAM 1\n\"Hot\" \"Cells\" \"hot\"\nPRECIP_CONC 5\n"
                                  "PARTITION 50\nNUM_IDS 1\nID header\n" +
                                  first_id_row({"0.5", "0.5", "0.2", "200", "0", "50000", "2", "0"}));
  write_file(dir / "p.prj", valley_cards(dir, 96, 91, 10.0, 96, 46, 7) + write_green_ampt(dir, 96, 91, 10.0) +
                                "OVERLAND_LAKE_MAP lake.asc\nOVERLAND_LAKE_FILE lake.txt\nMAPPING_TABLE map.cmt\n"
                                "OV_CON_TRANS\nSOIL_CON_TRANS\nMIXING_LAYER_DEPTH 0.01\nSOIL_EROSION 1\n"
                                "SAND_SIZE 0.0625\nOUTLET_SED_FLUX sed.otl\nNET_SED_VOLUME net.asc\nMAP_TYPE 0\n"
                                "MAP_FREQ 96\n");
}

// The large eroding valley with its pit lake: the same summary, maps and
// sediment outlet series on 1 and 4 threads and in both runs of a batch,
// and every constituent row closes.
TEST(ConstituentBooks, TheLargeErodingValleyWithAPitLakeIsTheSameOnAnyThreadCount) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "8,736 cells three times over 97 min: in make test only";
#endif
  three_ways runs;
  ASSERT_NO_FATAL_FAILURE(run_three_ways(runs, [](const scratch_dir& dir, const std::string& threads) {
    write_large_w(dir.path());
    write_file(dir / "p.prj", read_file(dir / "p.prj") + threads);
  }));
  const std::string s = read_file(runs.one / "summary.txt");
  expect_books_close(s, "96 x 91");
  expect_same_files(runs.one.path(), runs.many.path(), {"summary.txt", "sed.otl", "outlet.txt"});
  expect_batch_runs_alike(runs.batch.path(), 3);
  for (const auto& e : fs::directory_iterator(runs.one.path() / "net.asc"))
    EXPECT_EQ(read_file(e.path()), read_file(runs.many / "net.asc" / e.path().filename())) << e.path();
}

// The net sediment volume (m3) of the valley's two halves on the last
// frame of its map (a folder of ASCII grids in mm over the 400 m2 cells):
// the columns (rows, transposed) 1-20 against 22-41.
std::pair<double, double> halves(const fs::path& dir, bool transposed) {
  const int rows = transposed ? 41 : 64, cols = transposed ? 64 : 41;
  fs::path last;
  for (const auto& f : fs::directory_iterator(dir / "net.asc"))
    if (last.empty() || f.path().filename() > last.filename()) last = f.path();
  std::vector<double> v;
  for (const std::string& line : lines_of(read_file(last))) {
    std::istringstream in(line);
    std::string first;
    if (!(in >> first) || std::isalpha(static_cast<unsigned char>(first[0]))) continue;  // header
    v.push_back(std::stod(first));
    for (double x; in >> x;) v.push_back(x);
  }
  if (v.size() != static_cast<size_t>(rows * cols)) return {NAN, NAN};
  double low = 0.0, high = 0.0;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) {
      const int across = transposed ? r : c;
      const double m3 = v[static_cast<size_t>((r - 1) * cols + c - 1)] * 400.0 / 1000.0;
      if (across < 21) low += m3;
      if (across > 21) high += m3;
    }
  return {low, high};
}

// Before: the half draining toward the higher columns lost 3.328 m3, its
// mirror 4.478 m3 (the detachment slope looked right and down only).
TEST(ConstituentBooks, BothHalvesOfAMirrorValleyErodeAlike) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "five runs of 2,624 cells over 97 min: in make test only";
#endif
  const struct {
    int step;
    const char* overtype;
    bool transposed;
    double tolerance;
  } cases[] = {{7, "explicit", false, 0.01}, {7, "explicit", true, 0.01}, {10, "explicit", false, 0.01},
               {7, "ade", true, 0.02}, {10, "ade-pc", false, 0.02}};
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.step) + " s " + c.overtype + (c.transposed ? " transposed" : "");
    scratch_dir dir;
    write_m(dir.path(), c.step, c.overtype, c.transposed);
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << what << r.out << r.err;
    const auto [low, high] = halves(dir.path(), c.transposed);
    EXPECT_LT(low, -1.0) << what;  // both halves lose soil
    EXPECT_NEAR(low / high, 1.0, c.tolerance) << what << ": " << low << " against " << high;
  }
}

// A contaminant riding on sediment needs the top soil layer, whose
// porosity the infiltration cards give, and the overland constituent
// transport, whose cell budgets take its dissolved share: refused before the
// time loop (before, the first without infiltration crashed in its first
// step and left an empty summary, the second at the first event start).
TEST(ConstituentBooks, SedimentContamWithoutWhatItNeedsIsRefused) {
  const struct {
    bool infiltration;
    const char* drop;  // a card taken out of the project
    const char* message;
  } cases[] = {
      {false, "", "Error: SEDIMENT_CONTAM needs soil layers, and the run has no infiltration"},
      {true, "OV_CON_TRANS", "Error: SEDIMENT_CONTAM needs OV_CON_TRANS"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    write_s(dir.path(), 5, 30, false, c.infiltration);
    if (*c.drop) {
      const std::string prj = read_file(dir / "p.prj");
      ASSERT_NE(without_card(prj, c.drop), prj) << c.drop;
      write_file(dir / "p.prj", without_card(prj, c.drop));
    }
    std::vector<std::pair<fs::path, std::string>> before;
    for (const auto& f : fs::directory_iterator(dir.path()))
      before.emplace_back(f.path(), read_file(f.path()));
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << c.message << r.out << r.err;
    EXPECT_TRUE(has(r.out + r.err, c.message)) << r.out << r.err;
    for (const auto& [path, text] : before) EXPECT_EQ(read_file(path), text) << path;
  }
}

// A channel lake's cells under OV_CON_TRANS without CHAN_CON_TRANS
// (tests/data/channel_lake_land_transport: Richards soil over an aquifer, a
// tracer in the rain): without channel transport the lake keeps no mass of
// its own, so what the land sends onto its cells stays on the land's books.
// Before, the surface books left a channel-lake cell's mass out as the
// lake's all the same, and the overland and global rows read 2.3907 percent
// (a drawn valley 1.5053 percent over six hours).
TEST(ConstituentBooks, AChannelLakesCellsKeepTheLandsMassWithoutChannelTransport) {
  scratch_dir dir;
  for (const auto& e : fs::directory_iterator(data_dir() / "channel_lake_land_transport"))
    fs::copy_file(e.path(), dir / e.path().filename());
  const run_result r = run_program(kavro_binary(), {"run.prj"}, dir.path(), "", {"OMP_WAIT_POLICY=passive"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string s = read_file(dir / "summary.txt");
  std::istringstream lines(s);
  int rows = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Dissolved mass balance error") == std::string::npos &&
        line.find("Contam mass balance error") == std::string::npos)
      continue;
    ++rows;
    const size_t digits = line.find_first_of("-0123456789", line.find("error") + 5);
    ASSERT_NE(digits, std::string::npos) << line;
    EXPECT_NEAR(std::atof(line.c_str() + digits), 0.0, 1e-3) << line;
  }
  EXPECT_EQ(rows, 3) << s;
}

}  // namespace constituent_books
}  // namespace kavro_test
