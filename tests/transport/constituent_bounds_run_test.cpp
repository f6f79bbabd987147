// Whole runs over the settings that once made constituent mass grow without
// bound or leave the books: a contaminated pond under rain for every
// overland scheme and step, and a tracer falling on a small channel lake
// that drains through a weir, at several steps and rain rates. Every
// figure stays finite, no store holds more than the mass that entered the
// run (initial, rain and point sources of the global row), and every row
// of the summary closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lake_fixture.h"
#include "test_support.h"
#include "whole_runs.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

// The pond of the contaminant runs (10 x 10 cells of 5 m under 0.1 m of
// water, 12,375 kg decaying at 1/day for two days) with 10 mm of rain in
// its first hour.
void write_rained_pond(const fs::path& dir, const std::string& cards) {
  for (const char* f : {"box_mask.asc", "box_elevation.asc"})
    fs::copy_file(data_dir() / "overland_runs" / f, dir / f);
  for (const char* f : {"pond.prj", "pond.cmt", "pond_cells.idx", "pond_depth.asc"})
    fs::copy_file(data_dir() / "contaminant_runs" / f, dir / f);
  std::string rain = "EVENT \"rain\"\nNRGAG 1\nNRPDS 49\nCOORD 525.0 1025.0\nRATES 2010 7 1 9 00 10\n";
  for (int h = 10; h < 58; ++h)
    rain += "RATES 2010 7 " + std::to_string(1 + h / 24) + " " + std::to_string(h % 24) + " 00 0\n";
  write_file(dir / "rain.dat", rain);
  std::string p = read_file(dir / "pond.prj");
  p.replace(p.find("pond_dry.dat"), 12, "rain.dat");
  write_file(dir / "pond.prj", p + cards);
}

// The 3 x 5 grid of 10 m whose channel link of 6 nodes runs down row 2 into
// a channel lake over cells (2,5), (1,5) and (3,5) (MINWSE 100.0, INITWSE
// 100.3, MAXWSE 101.5) that drains through a broad-crested weir 0.2 m long
// at 100.2; rain at `mm_h` for 60 min carrying 100 g/m3 of tracer, 120 min.
// The weir spills from the start, so the rain and an hour of draining after
// it cross every exchange these runs are about; the figures "before" below
// were measured over 240 min, and each fault fails its rows over 120 min too.
void write_weir_lake(const fs::path& dir, double mm_h, const std::string& cards) {
  for (const auto& f : fs::directory_iterator(data_dir() / "channel" / "run"))
    fs::copy_file(f.path(), dir / f.path().filename().string());
  std::string chan = read_file(dir / "chan.txt");
  chan.replace(chan.find("LINKS 1"), 7, "LINKS 3");
  chan.replace(chan.find("CONNECT 1 0 0"), 13, "CONNECT 1 2 0\nCONNECT 2 3 1 1\nCONNECT 3 0 1 2");
  write_file(dir / "chan.txt", chan +
                                   "LINK 2\nLAKE\nMINWSE 100.0\nINITWSE 100.3\nMAXWSE 101.5\nNUMPTS 3\n2 5 1 5 3 5\n"
                                   "LINK 3\nSTRUCTURE\nNUMSTRUCTS 1\nSTRUCTTYPE weir_broad\nCREST_LENGTH 0.2\n"
                                   "CREST_LOW_ELEV 100.2\nDISCHARGE_COEFF_FORWARD 1.7\n");
  const auto z = [](int r, int c) {
    if (r == 2) return 100.55 - 0.1 * (c - 1);
    return c == 5 ? 100.45 : 102.0;
  };
  write_grid(dir / "elevation.asc", 3, 5, 10.0, z, "%.2f");
  write_grid(dir / "cells.idx", 3, 5, 10.0, [](int, int) { return 1.0; }, "%.0f");
  std::string gst = read_file(dir / "chan.gst");
  gst.replace(gst.find("LINKNODE 1 5 1.0"), 16, "LINKNODE 1 5 0.99");
  write_file(dir / "chan.gst", gst);
  const std::string row = first_id_row({"0", "1.0", "0", "0", "0", "0", "0", "0"});
  write_file(dir / "map.cmt", "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP cells.idx \"Cells\"\nCONTAMINANT_TRANSPORT\n"
                              "NUM_CONTAM 1\n\"Tracer\" \"Cells\" \"tracer\"\nPRECIP_CONC 100\nPARTITION 0\n"
                              "NUM_IDS 1\nID header\n" + std::string(row));
  std::string p = read_file(dir / "p.prj");
  p = with_card(with_card(with_card(p, "RAIN_INTENSITY", std::to_string(mm_h)), "RAIN_DURATION", "60"), "TOT_TIME",
                "120");
  write_file(dir / "p.prj", p + "MAPPING_TABLE map.cmt\nOV_CON_TRANS\nCHAN_CON_TRANS\n" + cards);
}

// The weir lake's tracer row without its decay of 1/day.
void without_decay(const fs::path& dir) {
  std::string table = read_file(dir / "map.cmt");
  table.erase(table.rfind("ID header\n") + 10);
  const std::string row = first_id_row({"0", "0", "0", "0", "0", "0", "0", "0"});
  write_file(dir / "map.cmt", table + row);
}

// The weir lake on eroding soil (the sediment classes of the sediment runs,
// PARTITION 50, 10,000 mg/kg sorbed in a mixing layer of 1 cm over
// Green-Ampt soil, 218.62 kg in all) under rain without tracer, at `step`
// seconds and 200 mm/h; with `side_cells_only` the lake spreads over
// (1,5) and (3,5) alone and leaves the stream cell (2,5) to the channel.
void write_eroding_weir_lake(const fs::path& dir, int step, bool side_cells_only) {
  write_weir_lake(dir, 200, "");
  if (side_cells_only) {
    std::string chan = read_file(dir / "chan.txt");
    const std::string three = "NUMPTS 3\n2 5 1 5 3 5";
    chan.replace(chan.find(three), three.size(), "NUMPTS 2\n1 5 3 5");
    write_file(dir / "chan.txt", chan);
  }
  const std::string soil = write_eroding_tracer_soil(dir);
  write_file(dir / "p.prj", with_card(read_file(dir / "p.prj"), "TIMESTEP", std::to_string(step)) + soil);
}

// Whether `word` stands alone in `text` (any case), as a printed NaN or
// infinity does ("contaminant" holds no NaN).
bool has_word(const std::string& text, const std::string& word) {
  std::string low = text;
  std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto letter = [&](size_t i) { return i < low.size() && std::isalpha(static_cast<unsigned char>(low[i])); };
  for (size_t at = low.find(word); at != std::string::npos; at = low.find(word, at + 1))
    if ((at == 0 || !letter(at - 1)) && !letter(at + word.size())) return true;
  return false;
}

// The checks every row makes of its summary; `what` names the row.
void check_books(const std::string& summary, const std::string& what) {
  EXPECT_FALSE(has_word(summary, "nan")) << what;
  EXPECT_FALSE(has_word(summary, "inf")) << what;
  const size_t global = summary.find("Contaminant Transport Global Summary");
  ASSERT_NE(global, std::string::npos) << what << summary;
  const std::string g = summary.substr(global);
  const double entered = figure(g, "Total initial mass") + figure(g, "Precipitation inputs") +
                         figure(g, "Point source inputs");
  ASSERT_GT(entered, 1.0) << what;
  // The global row from its own lines, to the rounding of its five printed
  // figures and 0.01 % of what entered.
  const double kept = figure(g, "Total final Mass") + figure(g, "Total mass out of system") +
                      figure(g, "Mass decay loss");
  EXPECT_NEAR(kept, entered, 1e-4 * entered + 0.025) << what << g;
  // No store above what entered.
  for (const char* store : {"Final Dissolved mass on ov", "Final undissolved mass", "Final Mass in Channels",
                            "Final Dissolved in Lakes", "Outlet mass flux"}) {
    const double v = figure(summary, store);
    if (!std::isnan(v)) {
      EXPECT_LE(v, entered + 0.005) << what << ": " << store;
    }
  }
  // Every balance row of the summary closes.
  int rows = 0;
  for (const std::string& line : lines_of(summary)) {
    const size_t at = line.find("mass balance error");
    if (at == std::string::npos) continue;
    const size_t digit = line.find_first_of("-0123456789", at);
    ASSERT_NE(digit, std::string::npos) << line;
    EXPECT_NEAR(std::stod(line.substr(digit)), 0.0, 0.01) << what << ": " << line;
    ++rows;
  }
  EXPECT_GE(rows, 3) << what;
}

TEST(ConstituentBounds, APondUnderRainKeepsItsMassForEverySchemeAndStep) {
  for (const char* scheme : {"explicit", "ade", "ade-pc"}) {
    for (int step : {30, 60}) {
      if (sanitized_build && step == 30) continue;  // the 60 s row's paths at twice the steps
      scratch_dir dir;
      write_rained_pond(dir.path(), "OVERTYPE " + std::string(scheme) + "\n");
      write_file(dir / "pond.prj", with_card(read_file(dir / "pond.prj"), "TIMESTEP", std::to_string(step)));
      const run_result r = run_program(kavro_binary(), {"pond.prj"}, dir.path());
      const std::string what = std::string(scheme) + " " + std::to_string(step) + " s";
      ASSERT_EQ(r.exit_code, 0) << what << r.out;
      const std::string summary = read_file(dir / "summary.txt");
      check_books(summary, what);
      EXPECT_EQ(figure(summary, "Negative mass"), 0.0) << what;
      const size_t run = summary.find("Overland Constituent Transport Summary for Constituent");
      ASSERT_NE(run, std::string::npos) << what;
      const std::string s = summary.substr(run);
      // Nothing leaves the pond but by decay: 12,375 kg x e^-2 (before: 2.6e306
      // kg at 60 s under ADE). Still water stays on every cell under each
      // scheme, so no mass waits undecayed in the land store (before: ADE-PC
      // emptied cells in its first step and ended with 1,291 kg).
      const double left = figure(s, "Final Dissolved mass on ov");
      EXPECT_NEAR(left, 1674.77, 0.01 * 1674.77) << what;
      EXPECT_EQ(figure(s, "Final undissolved mass"), 0.0) << what;
      EXPECT_NEAR(left + figure(s, "Final undissolved mass") + figure(s, "Mass decay loss on overland"), 12375.0,
                  0.02)
          << what;
    }
  }
}

TEST(ConstituentBounds, ATracerOnAWeirLakeStaysWithinWhatFell) {
  struct case_t {
    int step;
    double mm_h;
    bool ten_hours;  // the tracer does not decay and the run lasts 600 min
  };
  for (const case_t& c : {case_t{5, 200, false}, case_t{10, 200, false}, case_t{10, 400, false},
                          case_t{10, 200, true}}) {
    // Shorter steps, heavier rain and a longer run walk the first 10 s row's
    // code for longer.
    if (sanitized_build && (c.step != 10 || c.mm_h != 200 || c.ten_hours)) continue;
    scratch_dir dir;
    write_weir_lake(dir.path(), c.mm_h, "");
    std::string p = with_card(read_file(dir / "p.prj"), "TIMESTEP", std::to_string(c.step));
    if (c.ten_hours) {
      without_decay(dir.path());
      p = with_card(p, "TOT_TIME", "600");
    }
    write_file(dir / "p.prj", p);
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    const std::string what =
        std::to_string(c.step) + " s, " + std::to_string(c.mm_h) + " mm/h" + (c.ten_hours ? ", 600 min" : "");
    ASSERT_EQ(r.exit_code, 0) << what << r.out;
    const std::string s = read_file(dir / "summary.txt");
    check_books(s, what);
    // What leaves through the weir is the channel's outlet flux (before:
    // 0.00 while the lake booked 29 kg into the channel, and the channel
    // row missed 3.28 %).
    const size_t chan = s.find("Channel Contaminant Transport Summary for Contaminant");
    ASSERT_NE(chan, std::string::npos) << what;
    const std::string block = s.substr(chan);
    EXPECT_GT(figure(block, "Outlet mass flux"), 1.0) << what;
    EXPECT_NEAR(figure(block, "Outlet mass flux"), figure(s, "Total mass out of system"), 0.005) << what;
    if (c.step == 5 && c.mm_h == 200) {
      // Rain of 100 g/m3 decaying at 1/day: the lake holds a little less.
      const double conc = figure(s, "Final Conc in lake (mg/L) 1 =");
      EXPECT_GT(conc, 97.0) << what;
      EXPECT_LE(conc, 100.0) << what;
    }
    if (c.ten_hours) {
      // 30 kg fell at 100 g/m3 on a lake and channel of clean water (15 and
      // 33.4 m3), whose last drops still make about 2 % of the lake at the
      // end: the lake ends a little below the rain, never above it (before
      // the cells beside the lake took no more than it held: 6.8e29 g/m3).
      EXPECT_NEAR(figure(s, "Precipitation inputs"), 30.0, 0.005) << what;
      EXPECT_EQ(figure(s, "Total initial mass"), 0.0) << what;
      const double conc = figure(s, "Final Conc in lake (mg/L) 1 =");
      EXPECT_GT(conc, 97.0) << what;
      EXPECT_LE(conc, 100.0) << what;
    }
  }
}

// Rain, channel and lake water all holding 100 g/m3 of a tracer that does
// not decay: whatever the water does, every drop stays at 100 g/m3, and so
// does the lake. The cell beside the lake is emptied by the channel and
// refilled from the lake in every step; before, its faces passed on the mass
// of the water the channel had taken (the cell above reached 130-378 g/m3)
// and the weir passed on water at a concentration the lake's volume did not
// share: the lake ended at 160.94 g/m3 at 10 s and 100.66 at 5 s (over
// 120 min: 189.82 and 104.57 with the cell's fault alone, 82.16 and 96.14
// with the lake's alone). When the rising lake floods the cells (1,5) and
// (3,5), their water joins it with its mass, and the water the lake gives
// the cells beside it in the next step leaves at the lake's concentration;
// before, the mass came a step after the water and that step's faces moved
// lake water without it.
TEST(ConstituentBounds, AWeirLakeWhoseWaterAllHoldsOneConcentrationKeepsIt) {
  for (const int step : {5, 10}) {
    if (sanitized_build && step == 5) continue;  // the 10 s row's paths at twice the steps
    scratch_dir dir;
    write_weir_lake(dir.path(), 200, "INIT_CHAN_CONC 100\n");
    without_decay(dir.path());
    write_file(dir / "p.prj", with_card(read_file(dir / "p.prj"), "TIMESTEP", std::to_string(step)));
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    const std::string what = std::to_string(step) + " s";
    ASSERT_EQ(r.exit_code, 0) << what << r.out;
    const std::string s = read_file(dir / "summary.txt");
    check_books(s, what);
    // 30 kg of rain, 33.4 m3 of channel water and 15 m3 of lake water.
    EXPECT_NEAR(figure(s, "Total initial mass") + figure(s, "Precipitation inputs"), 34.84, 0.015) << what;
    EXPECT_NEAR(figure(s, "Final Conc in lake (mg/L) 1 ="), 100.0, 0.02) << what;
  }
}

// Contaminant attached to the sediment around the weir lake: what the weir
// passes out comes out of the lake's attached mass and is the outlet's, and
// no node or lake sends on more attached mass than it holds. Before, with
// the lake over the stream cell (2,5) at 10 s, 218.62 kg entered and the
// run ended with 324.17 kg and 297.29 kg out (-184.2578 %); over its two
// side cells alone -44.5892 %, and -37.0438 % at 5 s (over 120 min:
// -504.7218 %, -45.0919 % and -37.6980 %).
TEST(ConstituentBounds, AnErodingWeirLakeBooksEveryAttachedGram) {
  struct case_t {
    int step;
    bool side_cells_only;
  };
  for (const case_t& c : {case_t{10, false}, case_t{10, true}, case_t{5, false}}) {
    if (sanitized_build && c.step == 5) continue;  // the 10 s row's paths at twice the steps
    scratch_dir dir;
    write_eroding_weir_lake(dir.path(), c.step, c.side_cells_only);
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    const std::string what =
        std::to_string(c.step) + " s, lake over " + (c.side_cells_only ? "its side cells" : "the stream cell too");
    ASSERT_EQ(r.exit_code, 0) << what << r.out;
    const std::string s = read_file(dir / "summary.txt");
    check_books(s, what);
    EXPECT_NEAR(figure(s, "Total initial mass"), 218.62, 0.005) << what;
    // What leaves the network is the dissolved outlet flux and the attached
    // mass on the sediment through the weir.
    const size_t chan = s.find("Channel Contaminant Transport Summary for Contaminant");
    ASSERT_NE(chan, std::string::npos) << what;
    const std::string block = s.substr(chan);
    const double attached_out = figure(block, "Exiting outlet");
    EXPECT_GT(attached_out, 1.0) << what;
    EXPECT_NEAR(figure(block, "Outlet mass flux") + attached_out, figure(s, "Total mass out of system"), 0.015)
        << what;
  }
}

// A long-term valley (tests/data/snowmelt_stream) whose three storms of rain
// and snow carry 5 g/m3 of a tracer onto cells that hold water back, a
// stream down the valley. Between events the surface transport sleeps while
// the stream still draws water off the cells; the land books as lost to
// the stream what the channel books as gained from it (before: 0.26 kg
// against 0.30 kg, the global row missing 0.12 %: the drying cells gave
// their mass to the soil while the channel had already carried it off),
// and each event's rows close with the rain it loaded (before: the second
// event's surface missed 0.15 %, rain in its cells booked after its end).
TEST(ConstituentBounds, ALongTermSnowyValleyBooksWhatTheStreamTakesOnceOnEachSide) {
  scratch_dir dir;
  for (const auto& f : fs::directory_iterator(data_dir() / "snowmelt_stream"))
    fs::copy_file(f.path(), dir / f.path().filename().string());
  const run_result r = run_program(kavro_binary(), {"valley.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string s = read_file(dir / "summary.txt");
  check_books(s, "long-term snowy valley");
  const size_t land = s.find("Overland Constituent Transport Summary for Constituent");
  const size_t chan = s.find("Channel Contaminant Transport Summary for Contaminant");
  ASSERT_NE(land, std::string::npos);
  ASSERT_NE(chan, std::string::npos);
  const double to_stream = figure(s.substr(land), "Mass loss to stream");
  EXPECT_GT(to_stream, 0.1);
  EXPECT_NEAR(to_stream, figure(s.substr(chan), "Mass gain from overland"), 0.005);
  // Snow carried part of the tracer: it lies undissolved on the land.
  EXPECT_GT(figure(s.substr(land), "Final undissolved mass"), 1.0);
}

// 100 x 100 cells of 10 m (above the size at which the cell loops run on
// several threads) tilted 0.01 toward the south-east corner, under 0.1 m of
// water holding 50,000 g/m3 of a tracer, eroding, 10 mm/h of rain, 30 steps
// of 60 s: 1 and 4 threads and both runs of a batch write the same files.
TEST(ConstituentBounds, ALargeTracerAndErosionRunIsTheSameOnAnyThreadCount) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "four runs of 10,000 cells: in make test only";
#endif
  const auto write = [](const scratch_dir& dir, const std::string& cards) {
    const int n = 100;
    const auto one = [](int, int) { return 1.0; };
    write_grid(dir / "mask.asc", n, n, 10.0, one, "%.0f");
    write_grid(dir / "cells.idx", n, n, 10.0, one, "%.0f");
    write_grid(dir / "soil.idx", n, n, 10.0, one, "%.0f");
    write_grid(dir / "depth.asc", n, n, 10.0, [](int, int) { return 0.1; }, "%.2f");
    write_grid(dir / "elevation.asc", n, n, 10.0, [](int r, int c) { return 100.0 - 0.1 * (r + c) / 2.0; });
    std::string table = read_file(data_dir() / "sediment_runs" / "sed2.cmt");
    table.replace(table.find("INDEX_MAP soil.idx Soils"), 24, "INDEX_MAP soil.idx Soils\nINDEX_MAP cells.idx \"Cells\"");
    const std::string pond = read_file(data_dir() / "contaminant_runs" / "pond.cmt");
    table += pond.substr(pond.find("CONTAMINANT_TRANSPORT"));
    write_file(dir / "map.cmt", table);
    write_file(dir / "p.prj",
               "KAVROPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elevation.asc\nROWS 100\nCOLS 100\n"
               "GRIDSIZE 10.0\nTOT_TIME 30\nTIMESTEP 60\nSTART_DATE 2010 7 1\nSTART_TIME 9 0\nOUTROW 100\n"
               "OUTCOL 100\nOUTSLOPE 0.01\nMANNING_N 0.05\nRAIN_INTENSITY 10\nRAIN_DURATION 60\n"
               "OV_INIT_DEPTH depth.asc\nSUMMARY summary.txt\nOUTLET_HYDRO outlet.txt\nHYD_FREQ 5\n"
               "MAPPING_TABLE map.cmt\nOV_CON_TRANS\nSOIL_EROSION 1\nSAND_SIZE 0.0625\nOUTLET_SED_FLUX sed.otl\n"
               "MAP_TYPE 1\nMAP_FREQ 10\nALL_CONTAM_OUTPUT\nNET_SED_VOLUME net.dat\n" + cards);
  };
  three_ways runs;
  ASSERT_NO_FATAL_FAILURE(run_three_ways(runs, write));
  const std::string s = read_file(runs.one / "summary.txt");
  check_books(s, "100 x 100");
  EXPECT_GT(figure(s, "Outlet mass flux"), 1.0);
  for (const char* f : {"summary.txt", "outlet.txt", "sed.otl", "tracer.conc", "tracer.mass", "net.dat"}) {
    EXPECT_EQ(without_timing(read_file(runs.one / f)), without_timing(read_file(runs.many / f))) << f;
    EXPECT_EQ(without_timing(read_file(runs.batch / (std::string("0000_") + f))),
              without_timing(read_file(runs.batch / (std::string("0001_") + f))))
        << f;
  }
}

}  // namespace
}  // namespace kavro_test
