// Whole runs driven by the host environment over a small Green-Ampt valley
// with channels and two rain events two days apart: a call for one event
// runs that event alone and ends.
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

}  // namespace
}  // namespace kavro
