// The summary blocks of a long-term run with a channel lake under snow
// (tests/data/snow_lake), on a cold day and on one that thaws in the
// afternoon, each also with the snow model alone (SNOW_CALIBRATE): every
// block, the one before the first event included, closes against the water
// that entered it, read from the block's own volume lines.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using kavro_test::figure;
using kavro_test::read_file;

// The water a summary block starts with, what entered it, and what it ends
// with or gave away (m3), from its volume lines (one decimal each).
struct block_books {
  int event = -1;
  double lakes_start = 0, snow_start = 0, melt_start = 0, rain = 0, entered = 0;
  double lakes_end = 0, snow_end = 0, melt_end = 0, removed = 0, left = 0;
  double error_percent = 0, stated_in = 0;
};

block_books books_of(int event, const std::string& block) {
  const auto f = [&](const char* label) {
    const double v = figure(block, label);
    return std::isnan(v) ? 0.0 : v;
  };
  block_books b;
  b.event = event;
  b.lakes_start = f("initial volume in lakes");
  b.snow_start = f("initial liquid-equiv. volume of snow:");
  b.melt_start = f("volume of melt water:");
  b.rain = f("volume of rainfall to overland:") + f("volume precip to lake:");
  b.entered = b.lakes_start + f("initial volume of overland flow:") + f("initial volume in channels:") + b.snow_start +
              b.melt_start + b.rain + f("volume of stream point sources:") +
              f("volume of lake point sources:") + f("volume from overland point sources:");
  b.lakes_end = f("volume remaining in lakes");
  b.snow_end = f("final volume of snow (cu. m):");
  b.melt_end = f("final volume of melt water (cu. m):");
  b.removed = f("volume removed by SNOW_CALIBRATE:");
  b.left = b.lakes_end + f("volume remaining on surface:") + f("final volume in channels (cu. m):") +
           b.snow_end + b.melt_end + f("volume of interception:") + f("volume of direct evaporation:") +
           f("volume of infiltrated water:") + f("volume of discharge:") +
           f("volume of stream point sinks:") + f("volume of lake point sinks:") +
           f("volume of lake evaporation:") + b.removed;
  b.error_percent = figure(block, "mass conservation error:");
  b.stated_in = figure(block, "Mass input + original mass:");
  return b;
}

// The blocks of a summary in their order, each from its "SUMMARY- EVENT n"
// line to the next.
std::vector<block_books> blocks_of(const std::string& summary) {
  const std::string head = "SIMULATION SUMMARY- EVENT ";
  std::vector<block_books> blocks;
  for (const std::string& block : kavro_test::event_blocks(summary))
    blocks.push_back(books_of(std::stoi(block.substr(head.size())), block));
  return blocks;
}

// The day's weather: the fixture's cold day (-5 C all day), or the same
// day turning to +13 C from three in the afternoon, when the first
// snowfall's pack melts and its melt waits in the packs while the lake,
// fed by the thaw and the second storm, rises over the cell of 100.31 m.
struct lake_snow_day {
  const char* name;
  const char* weather;  // the fixture's weather file copied to w.vrx
  bool thaws;
  bool snow_alone;  // SNOW_CALIBRATE: no routing, the water reaching the ground leaves the run
};

class LakeSnowBlocks : public ::testing::TestWithParam<lake_snow_day> {};

// Before, the block before the first event opened with empty lakes though
// they held 60 m3: "Mass input + original mass" 0 against 60 m3 at its end,
// so that the block counted as one into which nothing entered and showed an
// error of 0 %. An event's end volume left out the snow on the lake's
// cells: the cubic metre of snow that the first snowfall left on the cell of
// 100.31 m, which the lake covers as it rises, went missing from the second
// event (1.112654 %). And it left out the melt water waiting in the pack of
// a cell the lake had flooded since the event began (the pack keeps it, and
// the run's end counted it): on the thawing day the last event read 0.097 %
// (88.99 m3 in, 88.91 out) and its final melt 0.0 against the run's 0.61.
TEST_P(LakeSnowBlocks, EveryBlockClosesAgainstTheWaterThatEnteredIt) {
  const lake_snow_day& day = GetParam();
  kavro_test::scratch_dir dir;
  for (const auto& e : fs::directory_iterator(kavro_test::data_dir() / "snow_lake"))
    fs::copy_file(e.path(), dir / e.path().filename().string());
  fs::copy_file(kavro_test::data_dir() / "snow_lake" / day.weather, dir / "w.vrx",
                fs::copy_options::overwrite_existing);
  if (day.snow_alone) kavro_test::write_file(dir / "p.prj", read_file(dir / "p.prj") + "SNOW_CALIBRATE\n");
  const auto r = kavro_test::run_program(kavro_test::kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string summary = read_file(dir / "s.txt");
  const std::vector<block_books> blocks = blocks_of(summary);
  ASSERT_EQ(blocks.size(), 3u) << summary;

  // The lake at INITWSE 100.3 over ground of 100.0, 100.1 and 100.2 on
  // cells of 100 m2: (0.3 + 0.2 + 0.1) x 100 = 60 m3.
  EXPECT_EQ(blocks[0].event, 0);
  EXPECT_NEAR(blocks[0].lakes_start, 60.0, 0.05) << summary;
  double rain = 0.0;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const block_books& b = blocks[k];
    SCOPED_TRACE("EVENT " + std::to_string(b.event));
    // Seven decimals' worth of rounding on either side.
    EXPECT_NEAR(b.left, b.entered, 0.35) << summary;
    EXPECT_NEAR(b.stated_in, b.entered, 0.35) << summary;
    EXPECT_NEAR(b.error_percent, 0.0, 1e-4) << summary;
    // On the cold day nothing moves between the events: a block opens with
    // what the one before it closed with. (On the thawing day the packs
    // melt between them.)
    if (k > 0 && !day.thaws) {
      EXPECT_NEAR(b.lakes_start, blocks[k - 1].lakes_end, 0.05) << summary;
      EXPECT_NEAR(b.snow_start, blocks[k - 1].snow_end, 0.05) << summary;
      EXPECT_NEAR(b.melt_start, blocks[k - 1].melt_end, 0.05) << summary;
    }
    rain += b.rain;
  }
  // Two snowfalls of 10 mm on 1,500 m2.
  EXPECT_NEAR(rain, 30.0, 0.1) << summary;
  EXPECT_NEAR(figure(summary, "Total amount of precip="), 30.0, 0.005) << summary;
  // Snow lies on lake cells the water does not cover: the first snowfall
  // leaves more than the 9 m3 the nine cells beside the lake can hold.
  EXPECT_GT(blocks[1].snow_end, 9.5) << summary;
  // The last event ends with the run: both count the same melt water.
  const double run_melt = figure(summary, "Final volume of melt water =");
  EXPECT_NEAR(blocks.back().melt_end, run_melt, 0.05) << summary;
  if (day.thaws) {
    EXPECT_GT(run_melt, 0.3) << summary;
  }
  EXPECT_LT(std::fabs(figure(summary, "Overall mass balance error =")), 1e-4) << summary;
  EXPECT_LT(std::fabs(figure(summary, "Mass balance error of surface components =")), 1e-4) << summary;
  if (!day.snow_alone) {
    EXPECT_FALSE(kavro_test::has(summary, "SNOW_CALIBRATE")) << summary;
    return;
  }
  // The snow model alone: the rain on the lake stays in it, nothing flows
  // or soaks in, and what reached the rest of the ground (the thaw's melt;
  // on the cold day nothing) is what the run removed. Before, it was set to
  // 0 unbooked: on the thawing day 2.81 m3 lost, "Overall mass balance
  // error = 1.560561 percent" and the surface components' 2.396951 %.
  const double removed = figure(summary, "Total surface water removed by SNOW_CALIBRATE=");
  EXPECT_NEAR(figure(summary, "Final volume in perennial lakes") -
                  figure(summary, "Initial volume in perennial lakes"),
              figure(summary, "Volume precip to lakes="), 0.005)
      << summary;
  EXPECT_NEAR(figure(summary, "Total amount of infiltration="), 0.0, 1e-9) << summary;
  EXPECT_NEAR(figure(summary, "Total amount of discharge="), 0.0, 1e-9) << summary;
  EXPECT_NEAR(removed,
              figure(summary, "Total amount of precip=") - figure(summary, "Volume precip to lakes=") -
                  figure(summary, "Final volume of snow=") - run_melt,
              0.02)
      << summary;
  if (day.thaws) {
    EXPECT_GT(removed, 2.0) << summary;
  } else {
    EXPECT_EQ(removed, 0.0) << summary;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Days, LakeSnowBlocks,
    ::testing::Values(lake_snow_day{"ColdAllDay", "w.vrx", false, false},
                      lake_snow_day{"ThawFromThreeInTheAfternoon", "thaw.vrx", true, false},
                      lake_snow_day{"ColdAllDaySnowAlone", "w.vrx", false, true},
                      lake_snow_day{"ThawFromThreeSnowAlone", "thaw.vrx", true, true}),
    [](const ::testing::TestParamInfo<lake_snow_day>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kavro
