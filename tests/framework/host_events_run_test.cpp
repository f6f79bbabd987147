// Whole runs driven by the host environment over a small Green-Ampt valley
// with channels and two rain events two days apart: a call for one event
// runs that event alone and ends, and a run through both keeps its books
// closed across the dry spell it skips.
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
using kavro_test::write_file;

class HostEventsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& entry : fs::directory_iterator(kavro_test::data_dir() / "host_events"))
      fs::copy_file(entry.path(), dir / entry.path().filename());
    fs::create_directory(dir / "exchange");
  }
  kavro_test::run_result run(const std::string& extra) {
    write_file(dir / "run.prj", read_file(kavro_test::data_dir() / "host_events" / "run.prj") + extra);
    // A run that never ends is stopped (exit 124): each takes a fraction of a second.
    return kavro_test::run_program("/usr/bin/timeout", {"20", kavro_test::kavro_binary().string(), "run.prj"},
                                   dir.path());
  }
  kavro_test::scratch_dir dir;
};

// The event blocks of an event run's summary.
std::vector<std::string> event_blocks(const std::string& summary) {
  return kavro_test::marked_blocks(summary, "EVENT RUNOFF SIMULATION SUMMARY");
}

// Rain of each event alone, from the run through both.
std::vector<double> event_rains(const std::string& summary) {
  std::vector<double> rains;
  for (const std::string& block : event_blocks(summary))
    rains.push_back(figure(block, "volume of rainfall to overland:"));
  return rains;
}

TEST_F(HostEventsRun, AnEventCallRunsItsOneEventAndEnds) {
  const auto both = run("");
  ASSERT_EQ(both.exit_code, 0) << both.out;
  const std::vector<double> rains = event_rains(read_file(dir / "summary.txt"));
  ASSERT_EQ(rains.size(), 2u);
  struct call_case {
    int event;
    const char* began;
    const char* days;  // whole days since 01:00 on 31 December: now, and the next event's start
  };
  for (const call_case c :
       {call_case{1, "07/15/2010", "196 198\n"}, call_case{2, "07/17/2010", "999 999\n"}}) {
    SCOPED_TRACE(c.event);
    fs::remove(dir / "exchange" / "day.txt");
    const auto r = run("QLN_EVENT_NUM " + std::to_string(c.event) + "\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("End of QLN event " + std::to_string(c.event) + "\n"), std::string::npos) << r.out;
    const std::string summary = read_file(dir / "summary.txt");
    ASSERT_EQ(event_blocks(summary).size(), 1u) << summary;
    EXPECT_NE(summary.find(std::string("Event began on ") + c.began), std::string::npos);
    // Only the event asked for rained.
    EXPECT_NEAR(figure(summary, "Total amount of precip="), rains[static_cast<size_t>(c.event - 1)], 0.1);
    EXPECT_EQ(read_file(dir / "exchange" / "day.txt"), c.days);
  }
}

TEST_F(HostEventsRun, WaterLeftByOneEventIsInTheNextOnesBooksOrLeavesTheRun) {
  const auto r = run("");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string summary = read_file(dir / "summary.txt");
  const std::vector<std::string> blocks = event_blocks(summary);
  ASSERT_EQ(blocks.size(), 2u);
  const double surface_left = figure(blocks[0], "volume remaining on surface:");
  const double channels_left = figure(blocks[0], "final volume in channels (cu. m):");
  ASSERT_GT(surface_left, 1.0);
  ASSERT_GT(channels_left, 1.0);
  // The surface keeps its water, which the second event starts with.
  EXPECT_NEAR(figure(blocks[1], "initial volume of overland flow:"), surface_left, 0.1);
  EXPECT_LT(std::fabs(figure(blocks[1], "mass conservation error:")), 1e-4) << blocks[1];
  // The channels are taken as drained over the dry spell: their water
  // leaves the run, and the run's totals say so and close.
  EXPECT_EQ(figure(blocks[1], "initial volume in channels:"), 0.0);
  const double drained = figure(summary, "Total channel water drained between events=");
  EXPECT_NEAR(drained, channels_left, 0.1);
  const double unaccounted =
      figure(summary, "Total amount of precip=") - figure(summary, "Total amount of infiltration=") -
      figure(summary, "Total amount of discharge=") - drained - figure(summary, "Final volume on surface=") -
      figure(summary, "Final volume in channels=");
  EXPECT_LT(std::fabs(unaccounted), 0.05);
  EXPECT_LT(std::fabs(figure(summary, "Overall mass balance error =")), 1e-4);
  EXPECT_LT(std::fabs(figure(summary, "Mass balance error of surface components =")), 1e-4);
}

}  // namespace
}  // namespace kavro
