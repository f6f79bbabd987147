// Long-term runs with snow, as a user runs them: the snow box (tests/data/
// snow_box), 3 x 3 cells under 0.1 m of snow water and two March days of
// calm weather, melted by the degree-day model, by the degree-day model
// after a cold day, and by the energy balance of a ripe pack; conflicting
// snow cards are refused; thread counts and batch runs write the same.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/run_driver.h"
#include "test_support.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using kavro_test::read_file;
using kavro_test::write_file;

const std::string degree_day_cards =
    "NWSRFS_SNOW\nNWSRFS_MF_MAX 6\nNWSRFS_MF_MIN 6\nNWSRFS_PLWHC 0\nSNOW_TEMP_BASE 0\n";

class SnowBox : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& entry : fs::directory_iterator(kavro_test::data_dir() / "snow_box"))
      fs::copy_file(entry.path(), dir / entry.path().filename().string());
  }
  kavro_test::run_result run(const std::string& extra, const std::vector<std::string>& options = {}) {
    write_file(dir / "box.prj", read_file(kavro_test::data_dir() / "snow_box" / "box.prj") + extra);
    std::vector<std::string> args = options;
    args.push_back("box.prj");
    return kavro_test::run_program(kavro_test::kavro_binary(), args, dir.path());
  }
  // The nine values of frame k (from 1) of the swe series, or of the series
  // `stem` written into the folder of the same name.
  std::vector<double> frame(int k, const std::string& prefix = "", const std::string& stem = "swe") {
    char name[32];
    std::snprintf(name, sizeof name, "%s.%04d.asc", stem.c_str(), k);
    std::istringstream in(read_file(dir / (prefix + stem) / name));
    std::string line;
    for (int i = 0; i < 6 && std::getline(in, line); ++i) {
    }
    std::vector<double> v;
    double x;
    while (in >> x) v.push_back(x);
    return v;
  }
  // Checks every frame against the expected water equivalent (m) of frame k.
  template <class Expected>
  void expect_frames(Expected expected) {
    for (int k = 1; k <= 48; ++k) {
      const std::vector<double> v = frame(k);
      ASSERT_EQ(v.size(), 9u) << "frame " << k;
      for (double x : v) EXPECT_NEAR(x, expected(k), 5e-5) << "frame " << k;
    }
  }
  void expect_closed_balance() {
    const std::string summary = read_file(dir / "s.txt");
    EXPECT_NEAR(kavro_test::figure(summary, "Final volume of snow="), 0.0, 1e-9);
    EXPECT_NEAR(kavro_test::figure(summary, "Final volume of melt water ="), 0.0, 1e-9);
    EXPECT_LT(std::fabs(kavro_test::figure(summary, "Overall mass balance error =")), 0.01) << summary;
  }
  kavro_test::scratch_dir dir;
};

TEST_F(SnowBox, DegreeDayMeltOfFiveMillimetresPerHour) {
  const auto r = run(degree_day_cards);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("End of meteorology data reached"), std::string::npos);
  // The first snow step (0:55) only accumulates; the model runs at 1:55,
  // 2:55, ... melting 1 mm per degree and hour at 5 C.
  expect_frames([](int k) { return std::max(0.1 - 0.005 * std::max(k - 2, 0), 0.0); });
  expect_closed_balance();
}

TEST_F(SnowBox, SnowDepthMapsHoldTheModelledDepth) {
  const auto r = run(degree_day_cards + "SNOW_SD_FILE sd\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Snow is never denser than water: wherever there is snow its depth is at
  // least its water equivalent, and a melted-out cell has no depth left.
  for (int k = 1; k <= 48; ++k) {
    const std::vector<double> depth = frame(k, "", "sd");
    const std::vector<double> water = frame(k);
    ASSERT_EQ(depth.size(), 9u) << "frame " << k;
    ASSERT_EQ(water.size(), 9u) << "frame " << k;
    for (std::size_t i = 0; i < 9; ++i) {
      EXPECT_GE(depth[i], water[i]) << "frame " << k << " cell " << i;
      if (water[i] > 0.0) {
        EXPECT_GT(depth[i], 0.0) << "frame " << k << " cell " << i;
      } else {
        EXPECT_EQ(depth[i], 0.0) << "frame " << k << " cell " << i;
      }
    }
  }
  // The hotstart pack of 0.1 m water starts 1 m deep; the first 5 mm of melt
  // at 5 C settle it to 0.9735124 m (density model).
  for (double x : frame(1, "", "sd")) EXPECT_NEAR(x, 1.0, 5e-5);
  for (double x : frame(3, "", "sd")) EXPECT_NEAR(x, 0.9735124, 5e-5);
}

// The datasets of MAP_TYPE 1 hold no snow depth: SNOW_SD_FILE says so once
// and the water equivalent and depth datasets are written as ever.
TEST_F(SnowBox, SnowDepthUnderDatasetMapsWarnsOnce) {
  const auto r = run(degree_day_cards +
                     "MAP_TYPE 1\nSNOW_SD_FILE sd\nSNOW_SWE_FILE swe.dat\nDEPTH depth.dat\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string warning = "Warning: card SNOW_SD_FILE writes no snow depth under MAP_TYPE 1";
  std::size_t n = 0;
  for (std::size_t at = r.out.find(warning); at != std::string::npos; at = r.out.find(warning, at + 1)) ++n;
  EXPECT_EQ(n, 1u) << r.out;
  EXPECT_NE(read_file(dir / "s.txt").find(warning), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "sd"));
  EXPECT_GT(fs::file_size(dir / "swe.dat"), 0u);
  EXPECT_GT(fs::file_size(dir / "depth.dat"), 0u);
}

TEST_F(SnowBox, ColdContentIsMetBeforeTheFirstMelt) {
  std::string weather;
  for (int d : {21, 22})
    for (int h = 0; h < 24; ++h)
      weather += "2008 3 " + std::to_string(d) + " " + std::to_string(h) + " 29.92 60 5 0 " +
                 (d == 21 ? "14" : "41") + " 0.0 0.0\n";
  write_file(dir / "w.vrx", weather);
  const auto r = run(degree_day_cards + "NWSRFS_NMF 3.6\nNWSRFS_TIPM 1.0\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The first cold hour builds a deficit of 1 mm; the first warm hour
  // (24:55) melts 5 mm of which 1 mm refreezes.
  expect_frames([](int k) { return k <= 25 ? 0.1 : std::max(0.096 - 0.005 * (k - 26), 0.0); });
  expect_closed_balance();
}

TEST_F(SnowBox, EnergyBalanceMeltOfARipePack) {
  const auto r = run("EB_SNOW\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Calm air at 5 C: long-wave gain 4.956e-9 x 278.15^4 - 27 cal/cm2 per
  // hour melts Q/80 cm per hour from the first step (0:55, 3300 s) on.
  const double Q = 4.956e-9 * std::pow(278.15, 4) - 27.0;
  const double melt_per_hour = Q / 80.0 / 100.0;
  const std::string summary = read_file(dir / "s.txt");
  EXPECT_NEAR(kavro_test::figure(summary, "Final volume of snow="),
              (0.1 - (47.0 + 11.0 / 12.0) * melt_per_hour) * 8100.0, 0.01);
  EXPECT_LT(std::fabs(kavro_test::figure(summary, "Overall mass balance error =")), 0.01) << summary;
}

// Snow that falls cold must be warmed to 0 C before it melts: 60 mm at
// -10 C cost 60 x 10 / 160 = 3.75 mm of melt. Eleven March days: a cold
// week with three snowfalls, then thaws of 5 C from 06 to 17 h.
TEST_F(SnowBox, ColdNewSnowDelaysTheThawByItsHeatDeficit) {
  std::string weather;
  for (int d = 1; d <= 11; ++d)
    for (int h = 0; h < 24; ++h)
      weather += "2008 3 " + std::to_string(d) + " " + std::to_string(h) + " 29.92 60 5 0 " +
                 (d <= 7 ? "14" : h >= 6 && h <= 17 ? "41" : "32") + " 0.0 0.0\n";
  write_file(dir / "w.vrx", weather);
  // One gauge event per snowfall: `mm` spread evenly over hours h0..h1.
  auto snowfall = [](int month, int day, int h0, int h1, double mm) {
    std::string e = "EVENT\nNRGAG 1\nNRPDS " + std::to_string(h1 - h0 + 1) + "\nCOORD 545.0 2045.0\n";
    for (int h = h0; h <= h1; ++h) {
      char line[64];
      std::snprintf(line, sizeof line, "GAGES 2008 %d %d %02d 00 %.6f\n", month, day, h, h == h0 ? 0.0 : mm / (h1 - h0));
      e += line;
    }
    return e;
  };
  const std::string storms = snowfall(3, 2, 6, 10, 10.0) + snowfall(3, 4, 12, 18, 20.0) + snowfall(3, 6, 0, 6, 30.0);
  std::string project = read_file(kavro_test::data_dir() / "snow_box" / "box.prj");
  project = kavro_test::without_card(kavro_test::without_card(project, "INIT_SWE_DEPTH"), "PRECIP_FILE");
  project += "PRECIP_FILE snow.gag\nNWSRFS_SNOW\nNWSRFS_MF_MAX 6\nNWSRFS_MF_MIN 6\nNWSRFS_PLWHC 0\n"
             "SNOW_TEMP_BASE 0\nSNOW_PXTEMP 0\nNWSRFS_SCF 1\nNWSRFS_NMF 0\nNWSRFS_TIPM 0.5\n";
  write_file(dir / "box.prj", project);

  // With a tiny event in April the run uses the whole weather record.
  write_file(dir / "snow.gag", storms + snowfall(4, 1, 0, 1, 0.1));
  const auto r = kavro_test::run_program(kavro_test::kavro_binary(), {"box.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Frame k holds the pack at hour k - 1 from 1 March 00:00.
  const auto at = [&](int day, int hour) { return frame((day - 1) * 24 + hour + 1); };
  for (double x : at(8, 6)) EXPECT_NEAR(x, 0.060, 5e-5) << "all 60 mm on the ground before the thaw";
  const auto morning = at(8, 6), evening = at(8, 18);
  ASSERT_EQ(morning.size(), 9u);
  ASSERT_EQ(evening.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i)
    EXPECT_NEAR((morning[i] - evening[i]) * 1000.0, 60.0 - 3.75, 1.0) << "12 h at 5 C melt 60 mm less the deficit";
  for (double x : at(9, 7)) EXPECT_EQ(x, 0.0) << "the pack is gone before 9 March 08:00";
  const std::string summary = read_file(dir / "s.txt");
  EXPECT_NEAR(kavro_test::figure(summary, "Total amount of precip="), 60e-3 * 8100.0, 1e-6);
  EXPECT_NEAR(kavro_test::figure(summary, "Final volume of snow="), 0.0, 1e-9);
  EXPECT_NEAR(kavro_test::figure(summary, "Final volume of melt water ="), 0.0, 1e-9);
  EXPECT_LT(std::fabs(kavro_test::figure(summary, "Overall mass balance error =")), 1e-4) << summary;

  // Without it the run ends with its last snowfall on 6 March, and says
  // that the snow is still on the ground.
  write_file(dir / "snow.gag", storms);
  const auto short_run = kavro_test::run_program(kavro_test::kavro_binary(), {"box.prj"}, dir.path());
  ASSERT_EQ(short_run.exit_code, 0) << short_run.out;
  EXPECT_EQ(short_run.out.find("2008/3/7"), std::string::npos) << short_run.out;
  const std::string warning = "snow left on the ground at the end of the run: 486.0 m3";
  EXPECT_NE(short_run.out.find(warning), std::string::npos) << short_run.out;
  EXPECT_NE(read_file(dir / "s.txt").find(warning), std::string::npos);
}

TEST_F(SnowBox, ARunEndingWithSnowOnTheGroundSaysSoInItsWarnings) {
  const auto r = run("EB_SNOW\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string summary = read_file(dir / "s.txt");
  const double left = kavro_test::figure(summary, "Final volume of snow=");
  ASSERT_GT(left, 0.0);
  char warning[96];
  std::snprintf(warning, sizeof warning, "snow left on the ground at the end of the run: %.1f m3", left);
  EXPECT_NE(r.out.find(warning), std::string::npos) << r.out;
  EXPECT_NE(summary.find(warning), std::string::npos) << summary;
  EXPECT_EQ(summary.find("SNOW ACCUMULATION"), std::string::npos) << "the warning replaces the old line";
  // A pack that melts out leaves no such warning.
  const auto melted = run(degree_day_cards);
  ASSERT_EQ(melted.exit_code, 0);
  EXPECT_EQ(melted.out.find("snow left on the ground"), std::string::npos);
}

TEST_F(SnowBox, AnEventRunCountsItsInitialSnowInTheBalance) {
  // The box as an event run: one hour of uniform rain, no weather, no melt.
  std::string project;
  for (const std::string& line : kavro_test::lines_of(read_file(kavro_test::data_dir() / "snow_box" / "box.prj"))) {
    bool long_term_card = false;
    for (const char* card : {"LONG_TERM", "HMET_VRX", "LATITUDE", "LONGITUDE", "GMT", "ET_CALC", "INF_REDIST",
                             "PRECIP_FILE", "SNOW_SWE_FILE", "TOT_TIME"})
      long_term_card = long_term_card || line.rfind(card, 0) == 0;
    if (!long_term_card) project += line + "\n";
  }
  project += "RAIN_INTENSITY 1.0\nRAIN_DURATION 10\nTOT_TIME 60\nSTART_DATE 2008 3 21\nSTART_TIME 00 00\n";
  write_file(dir / "event.prj", project);
  const auto r = kavro_test::run_program(kavro_test::kavro_binary(), {"event.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string summary = read_file(dir / "s.txt");
  EXPECT_NEAR(kavro_test::figure(summary, "Final volume of snow="), 810.0, 1e-9);
  EXPECT_NEAR(kavro_test::figure(summary, "initial liquid-equiv. volume of snow:"), 810.0, 1e-9);
  EXPECT_LT(std::fabs(kavro_test::figure(summary, "Overall mass balance error =")), 0.01) << summary;
  // The event is the run: its summary's warnings give the snow left.
  const std::string warning = "snow left on the ground at the end of the run: 810.0 m3";
  EXPECT_NE(r.out.find(warning), std::string::npos) << r.out;
  EXPECT_NE(summary.find(warning), std::string::npos) << summary;
  EXPECT_EQ(summary.find("SNOW ACCUMULATION"), std::string::npos) << summary;
}

// SNOW_CALIBRATE runs the snow model alone: the melt leaves the run where it
// reaches the ground, with whatever stands there. The degree-day model melts
// the box's whole pack, 0.1 m over 9 cells of 900 m2, and a centimetre of
// water stands on every cell at the start (OV_INIT_DEPTH): 810 + 81 m3 leave
// the run, booked on a line of their own, and every block and the run's
// balances close. Before, that water was set to 0 unbooked: "Overall mass
// balance error = 64.705882 percent", the surface components' 110 %, and the
// block's "mass conservation error: 100.000000 percent". A run without the
// card prints no such line.
TEST_F(SnowBox, ACalibrationOfTheSnowAloneBooksTheWaterItTakesOffTheGround) {
  write_file(dir / "d.asc",
             "north: 2090\nsouth: 2000\neast: 590\nwest: 500\nrows: 3\ncols: 3\n"
             "0.01 0.01 0.01\n0.01 0.01 0.01\n0.01 0.01 0.01\n");
  const auto r = run(degree_day_cards + "OV_INIT_DEPTH d.asc\nSNOW_CALIBRATE\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string summary = read_file(dir / "s.txt");
  const double removed = kavro_test::figure(summary, "Total surface water removed by SNOW_CALIBRATE=");
  EXPECT_NEAR(removed, 891.0, 0.005) << summary;
  double in_blocks = 0.0;
  for (const std::string& block : kavro_test::event_blocks(summary)) {
    in_blocks += kavro_test::figure(block, "volume removed by SNOW_CALIBRATE:");
    EXPECT_NEAR(kavro_test::figure(block, "mass conservation error:"), 0.0, 1e-6) << block;
  }
  EXPECT_NEAR(in_blocks, removed, 0.05) << summary;
  for (const char* label : {"Overall mass balance error =", "Mass balance error of surface components ="})
    EXPECT_NEAR(kavro_test::figure(summary, label), 0.0, 1e-6) << label << "\n" << summary;
  EXPECT_NEAR(kavro_test::figure(summary, "Final volume of snow="), 0.0, 1e-9);
  const auto plain = run(degree_day_cards);
  ASSERT_EQ(plain.exit_code, 0) << plain.out << plain.err;
  EXPECT_FALSE(kavro_test::has(read_file(dir / "s.txt"), "SNOW_CALIBRATE"));
}

// The top row of the box 40 % built over (OVR_FLOW_BLOCK of a mapping
// table): the pack covers the whole cell and the melt of the blocked share
// drains to the open share, as rain does; the soil zone under the cell takes
// what left the open share's water. Every block and the run's balances close
// and the melt that reached the ground is that of the open box (before:
// event errors of 0.0037 %, the simple soil balance -1.54 %).
TEST_F(SnowBox, MeltOnTheBlockedShareOfACellReachesItsOpenShare) {
  const std::string header = "north: 2090\nsouth: 2000\neast: 590\nwest: 500\nrows: 3\ncols: 3\n";
  write_file(dir / "block.idx", header + "1 1 1\n2 2 2\n2 2 2\n");
  write_file(dir / "block.cmt", kavro_test::blocked_share_table("block.idx", "0.4"));
  // A rain event a day after the weather starts: the blocks before it and of it.
  write_file(dir / "r.gag", "EVENT\nNRGAG 1\nNRPDS 2\nCOORD 545.0 2045.0\nGAGES 2008 3 22 00 00 1.0\n"
                            "GAGES 2008 3 22 01 00 0.0\n");
  for (const std::string& melt : {std::string(), degree_day_cards}) {
    SCOPED_TRACE(melt.empty() ? "default melt" : "degree-day melt");
    const auto open = run(melt);
    ASSERT_EQ(open.exit_code, 0) << open.out << open.err;
    const std::string open_summary = read_file(dir / "s.txt");
    const auto blocked = run(melt + "MAPPING_TABLE block.cmt\nOVR_FLOW_BLOCK\n");
    ASSERT_EQ(blocked.exit_code, 0) << blocked.out << blocked.err;
    const std::string summary = read_file(dir / "s.txt");
    // Every block with water in it (one without has the error -100 by
    // convention, and its note).
    int blocks = 0;
    const std::vector<std::string> lines = kavro_test::lines_of(summary);
    for (size_t k = 0; k + 2 < lines.size(); ++k) {
      if (lines[k].find("mass conservation error:") == std::string::npos) continue;
      if (kavro_test::figure(lines[k + 2], "Mass input + original mass:") == 0.0) continue;
      EXPECT_NEAR(kavro_test::figure(lines[k], "mass conservation error:"), 0.0, 1e-6) << lines[k];
      ++blocks;
    }
    EXPECT_GE(blocks, 1);
    for (const char* label : {"Overall mass balance error =", "Simple soil moisture mass balance ="})
      EXPECT_NEAR(kavro_test::figure(summary, label), 0.0, 1e-6) << label << "\n" << summary;
    // The same melt reached the ground: infiltrated, discharged or still on
    // the surface, as in the open box.
    const auto reached = [](const std::string& text) {
      return kavro_test::figure(text, "Total amount of infiltration=") +
             kavro_test::figure(text, "Total amount of discharge=") + kavro_test::figure(text, "Final volume on surface=");
    };
    EXPECT_GT(kavro_test::figure(summary, "Total amount of infiltration="), 50.0);
    EXPECT_NEAR(reached(summary), reached(open_summary), 0.02);
  }
}

// A drawn long-term valley (tests/data/lake_spreads_over_melt) whose
// one-cell overland lake, empty at first, spreads to its neighbour in the
// evening's wet snow: the snow step leaves a pack under a lake as it is,
// and so does the melt release with the melt waiting there, on the lake's
// map cells and on the cells it has spread to (before, the release put the
// spread cell's melt onto that cell, where it reached neither the lake nor
// the surface outside it: 0.29 m3 lost, "Overall mass balance error =
// 0.000594 percent", and the event's block 0.001943 percent). Every block
// and the run close.
TEST(SnowUnderALake, MeltWaitingWhereALakeSpreadsStaysInTheBooks) {
  kavro_test::scratch_dir dir;
  for (const auto& e : fs::directory_iterator(kavro_test::data_dir() / "lake_spreads_over_melt"))
    fs::copy_file(e.path(), dir / e.path().filename().string());
  const auto r = kavro_test::run_program(kavro_test::kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string summary = read_file(dir / "summary.txt");
  // The lake spread beyond its map's cell.
  EXPECT_GT(kavro_test::figure(summary, "Final volume in overland lakes="), 20.0) << summary;
  EXPECT_GT(kavro_test::figure(summary, "Final volume of melt water ="), 0.0) << summary;
  int blocks = 0;
  for (const std::string& line : kavro_test::lines_of(summary)) {
    if (line.find("mass conservation error:") == std::string::npos) continue;
    EXPECT_NEAR(kavro_test::figure(line, "mass conservation error:"), 0.0, 1e-6) << line;
    ++blocks;
  }
  EXPECT_GE(blocks, 4);
  EXPECT_EQ(kavro_test::figure(summary, "Overall mass balance error ="), 0.0) << summary;
  EXPECT_EQ(kavro_test::figure(summary, "Overland lake mass bal error m^3:"), 0.0) << summary;
}

// The same valley under a warm day (tests/data/lake_keeps_last_pack: its
// weather and a gauge whose last event falls in the afternoon's melt), with
// a millimetre of snow at the start: the snow on the lake's cells stays as
// it is, and every other pack melts out inside the last event. The pack
// under the lake still lies there: the snow model goes on, and the event's
// books count it at the event's end (before, the model stopped with the
// last open pack and the block lost the lake's 7 m3: "mass conservation
// error: 0.276961 percent", exit 0).
TEST(SnowUnderALake, ThePackUnderALakeOutlastsTheOpenSnowInTheBooks) {
  kavro_test::scratch_dir dir;
  for (const char* fixture : {"lake_spreads_over_melt", "lake_keeps_last_pack"})
    for (const auto& e : fs::directory_iterator(kavro_test::data_dir() / fixture))
      fs::copy_file(e.path(), dir / e.path().filename().string(), fs::copy_options::overwrite_existing);
  write_file(dir / "p.prj", kavro_test::with_card(read_file(dir / "p.prj"), "INIT_SWE_DEPTH", "0.001"));
  const auto r = kavro_test::run_program(kavro_test::kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string summary = read_file(dir / "summary.txt");
  const double left = kavro_test::figure(summary, "Final volume of snow=");
  EXPECT_GT(left, 5.0) << summary;  // 1 and 16.5 mm on the lake's two cells of 400 m2
  double last_block_snow = -1.0;
  int blocks = 0;
  for (const std::string& line : kavro_test::lines_of(summary)) {
    if (line.find("final volume of snow (cu. m):") != std::string::npos)
      last_block_snow = kavro_test::figure(line, "final volume of snow (cu. m):");
    if (line.find("mass conservation error:") == std::string::npos) continue;
    EXPECT_NEAR(kavro_test::figure(line, "mass conservation error:"), 0.0, 1e-6) << line;
    ++blocks;
  }
  EXPECT_GE(blocks, 5);
  EXPECT_NEAR(last_block_snow, left, 0.05) << summary;
  EXPECT_EQ(kavro_test::figure(summary, "Overall mass balance error ="), 0.0) << summary;
}

// Meltwater routed under the pack (tests/data/snow_lateral_valley, ADE and
// ADE-PC) moves by Darcy's law, linear in its depth, so a film thinner than
// the sub-step control watches runs on at the pack's conductivity: each
// cell gives at most what it holds. Before, the ADE's faces drew films
// below dry and the update's clip made the water back: "mass cleanup error
// from overland: 5.970791 m3" and "Mass balance error of surface components
// = -0.009155 percent" (25 m3 on the drawn valley this one comes from),
// exit 0. The routing under the pack still changes the run.
TEST(SnowUnderThePack, MeltRoutedUnderThePackIsNeitherMadeNorLost) {
  for (const char* overtype : {"ade", "ade-pc"}) {
    SCOPED_TRACE(overtype);
    kavro_test::scratch_dir dir;
    for (const auto& e : fs::directory_iterator(kavro_test::data_dir() / "snow_lateral_valley"))
      fs::copy_file(e.path(), dir / e.path().filename().string());
    const std::string project = kavro_test::with_card(read_file(dir / "valley.prj"), "OVERTYPE", overtype);
    write_file(dir / "valley.prj", project);
    const auto r = kavro_test::run_program(kavro_test::kavro_binary(), {"valley.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string summary = read_file(dir / "summary.txt");
    int blocks = 0;
    for (const std::string& line : kavro_test::lines_of(summary)) {
      if (line.find("mass cleanup error from overland:") != std::string::npos) {
        EXPECT_EQ(kavro_test::figure(line, "mass cleanup error from overland:"), 0.0) << line;
      }
      if (line.find("mass conservation error:") == std::string::npos) continue;
      EXPECT_NEAR(kavro_test::figure(line, "mass conservation error:"), 0.0, 1e-6) << line;
      ++blocks;
    }
    EXPECT_EQ(blocks, 5);
    EXPECT_NEAR(kavro_test::figure(summary, "Mass balance error of surface components ="), 0.0, 1e-6)
        << summary;
    EXPECT_NEAR(kavro_test::figure(summary, "Overall mass balance error ="), 0.0, 1e-6) << summary;
    write_file(dir / "still.prj",
               kavro_test::without_card(project, "ROUTE_LAT_SNOW") + "SUMMARY still.txt\n");
    ASSERT_EQ(kavro_test::run_program(kavro_test::kavro_binary(), {"still.prj"}, dir.path()).exit_code, 0);
    const auto recharge = [](const std::string& text) {
      std::vector<double> v;
      for (const std::string& line : kavro_test::lines_of(text))
        if (line.find("volume of groundwater recharge:") != std::string::npos)
          v.push_back(kavro_test::figure(line, "volume of groundwater recharge:"));
      return v;
    };
    EXPECT_NE(recharge(read_file(dir / "still.txt")), recharge(summary));
  }
}

TEST_F(SnowBox, AShortRunBeforeInTheSameProcessChangesNothing) {
  ASSERT_EQ(run(degree_day_cards).exit_code, 0);
  std::vector<std::vector<double>> alone;
  for (int k = 1; k <= 48; ++k) alone.push_back(frame(k));
  fs::remove_all(dir / "swe");
  // Two hours of weather end the short run after some snow steps.
  std::string two_hours;
  for (int h = 0; h < 2; ++h) two_hours += "2008 3 21 " + std::to_string(h) + " 29.92 60 5 0 41 0.0 0.0\n";
  write_file(dir / "short.vrx", two_hours);
  std::string short_project = kavro_test::with_card(read_file(dir / "box.prj"), "HMET_VRX", "short.vrx");
  short_project = kavro_test::with_card(short_project, "SNOW_SWE_FILE", "short_swe");
  short_project = kavro_test::with_card(short_project, "SUMMARY", "short.txt");
  write_file(dir / "short.prj", kavro_test::with_card(short_project, "OUTLET_HYDRO", "short_o.txt"));
  const fs::path here = fs::current_path();
  fs::current_path(dir.path());
  const int short_status = run_simulation("short.prj", nullptr, "");
  const int box_status = run_simulation("box.prj", nullptr, "");
  fs::current_path(here);
  ASSERT_EQ(short_status, 0);
  ASSERT_EQ(box_status, 0);
  for (int k = 1; k <= 48; ++k) EXPECT_EQ(frame(k), alone[static_cast<std::size_t>(k - 1)]) << k;
}

TEST_F(SnowBox, HybridAndTemperatureIndexCardsAreRefused) {
  for (const std::string cards : {"HY_SNOW\nNWSRFS_SNOW\n", "HY_SNOW\nNWSRFS_SNOW_W_RAD\n"}) {
    const auto r = run(cards);
    EXPECT_EQ(r.exit_code, 1) << cards;
    EXPECT_NE(r.out.find("HY_SNOW cannot run together with NWSRFS_SNOW"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("reading watershed mask"), std::string::npos) << r.out;
  }
}

TEST_F(SnowBox, ThreadCountsAndBatchRunsWriteTheSameFrames) {
  for (const std::string& cards : {degree_day_cards, std::string("EB_SNOW\n")}) {
    SCOPED_TRACE(cards);
    ASSERT_EQ(run(cards + "NUM_THREADS 1\n").exit_code, 0);
    std::vector<std::vector<double>> one;
    for (int k = 1; k <= 48; ++k) one.push_back(frame(k));
    const std::string summary_one = kavro_test::without_timing(read_file(dir / "s.txt"));
    ASSERT_EQ(run(cards + "NUM_THREADS 4\n").exit_code, 0);
    for (int k = 1; k <= 48; ++k) EXPECT_EQ(frame(k), one[static_cast<std::size_t>(k - 1)]) << k;
    EXPECT_EQ(kavro_test::without_timing(read_file(dir / "s.txt")), summary_one);
    // Both runs of a batch as the single run: no snow hours carry over.
    const std::string outlet = read_file(dir / "o.txt");
    ASSERT_EQ(run(cards, {"-b2"}).exit_code, 0);
    for (const char* run_no : {"0000_", "0001_"}) {
      EXPECT_EQ(kavro_test::without_timing(read_file(dir / (std::string(run_no) + "s.txt"))), summary_one) << run_no;
      EXPECT_EQ(read_file(dir / (std::string(run_no) + "o.txt")), outlet) << run_no;
    }
  }
}

}  // namespace
}  // namespace kavro
