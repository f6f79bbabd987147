// Whole runs of a 1 x 40 grid with one trapezoid link fed 2 m3/s at its
// first node: the outlet hydrograph, the head boundary, and the point-source
// and boundary inputs the run refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "test_support.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

void copy_uniform_fixture(const scratch_dir& dir) {
  for (const auto& e : fs::directory_iterator(data_dir() / "channel" / "uniform"))
    fs::copy_file(e.path(), dir / e.path().filename().string());
}

// (minutes, Qout) of every console progress line.
std::vector<std::pair<double, std::string>> hydrograph(const std::string& out) {
  std::vector<std::pair<double, std::string>> rows;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t t = line.find("elapsed time"), q = line.find("Qout=");
    if (t == std::string::npos || q == std::string::npos) continue;
    std::istringstream qs(line.substr(q + 5));
    std::string value;
    qs >> value;
    rows.emplace_back(std::atof(line.c_str() + t + 12), value);
  }
  return rows;
}

TEST(ChannelRoutingRun, SteadyInflowArrivesAndHoldsAtTheOutlet) {
  for (const char* extra : {"", "HEAD_BOUND\nBOUND_DEPTH 2.0\n"}) {
    // Under the sanitizers the free outlet; the held outlet head is stepped
    // there by ExplicitRouting.AnOutletHeadBoundaryHoldsItsDepthAndRaisesABackwaterCurve.
    if (kavro_test::sanitized_build && extra[0] != '\0') continue;
    scratch_dir dir;
    copy_uniform_fixture(dir);
    write_file(dir / "p.prj", read_file(dir / "p.prj") + extra);
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto rows = hydrograph(r.out);
    ASSERT_EQ(rows.size(), 1441u) << extra;
    double last = 0;
    for (const auto& [t, q] : rows) {
      const double v = std::atof(q.c_str());
      if (*extra == '\0') {
        EXPECT_GE(v, last) << t;  // never falls
        if (t <= 30.0) {
          EXPECT_EQ(q, "0.00000000") << t;
        }
      }
      if (t >= 180.0) {
        EXPECT_EQ(q, "2.00000000") << t << extra;
      }
      last = v;
    }
  }
}

struct refused_point_case {
  const char* project_extra;
  const char* point_file;
  const char* message;
};

TEST(ChannelRoutingRun, BadPointFilesAndMissingBoundarySeriesStopTheRun) {
  const refused_point_case cases[] = {
      {"", "", "Unexpected end of file in chan point data file.\n"},
      {"", "NUMPT 1\nPOINT 45 1 0.5\nNRPDS 0\n", "POINT 45 1 in the channel point source file"},
      {"", "NUMPT 1\nPOINT 1 1 0.5\nNRPDS 2\nINPUT 2010 7 1 10 0\n1.5\nSTART 2010 7 1 11 0\n0.0\n",
       "has \"START\" where INPUT is due"},
      // A year below 100 is of the 1900s: this change goes back 12 years.
      {"", "NUMPT 1\nPOINT 1 1 0.5\nNRPDS 2\nINPUT 2010 7 1 10 0\n1.5\nINPUT 98 7 1 11 0\n0.0\n",
       "Error: the channel point source file pt.txt, line 6: the change of 1998-07-01 11:00 comes before the "
       "change it follows, of 2010-07-01 10:00; the INPUT times must not go back."},
      {"", "NUMPT 1\nPOINT 1 1 0.5\nNRPDS 1\nINPUT 2010 2 30 10 0\n1.5\n",
       "Error: the channel point source file pt.txt, line 4: INPUT 2010 2 30 10 0: the day 30 is not from 1 "
       "to "
       "28, the days of 2/2010."},
      {"", "NUMPT 1\nPOINT 1 1 x\nNRPDS 0\n",
       "POINT discharge in the channel point source file pt.txt, line 2: the value \"x\" is not a number"},
      {"HEAD_BOUND\nBOUND_TS xyz\n", "NUMPT 1\nPOINT 1 1 2.0\nNRPDS 0\n",
       "Error: Stream head boundary time series (xyz) can not be found."},
  };
  for (const refused_point_case& c : cases) {
    scratch_dir dir;
    copy_uniform_fixture(dir);
    write_file(dir / "p.prj", read_file(dir / "p.prj") + c.project_extra);
    write_file(dir / "pt.txt", c.point_file);
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << c.message << "\n" << r.out;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.message << "\n" << r.out << r.err;
  }
}

// Each change holds from the first pass at or after its time: at a TIMESTEP
// of 7 s no pass falls on 10:00 or 12:00, and a change dated before the run
// starts is the one in force from its first pass. Before, a change was
// applied only by a pass that hit its minute exactly: at 7 s every change was
// skipped (the node kept 0.5 m3/s for the 4 h, exit 0), and so was one dated
// before the start. The node's outflow and the volume given follow the
// changes to within a pass.
TEST(ChannelRoutingRun, TimedPointInputsChangeAtTheirTimes) {
  struct timed_case {
    const char* timestep;
    const char* changes;
    double given;     // m3 over the 4 h from 9:00
    double q_at_60;   // outlet m3/s at 60 min: its bound
    double q_at_240;  // outlet m3/s at 240 min
  } cases[] = {
      {"10", "NRPDS 3\nINPUT 2010 7 1 10 0\n1.5\nINPUT 2010 7 1 12 0\n1.0\nINPUT 2010 7 2 0 0\n3.0\n",
       0.5 * 3600 + 1.5 * 7200 + 1.0 * 3600, 0.5, 1.0},
      {"7", "NRPDS 3\nINPUT 2010 7 1 10 0\n1.5\nINPUT 2010 7 1 12 0\n1.0\nINPUT 2010 7 2 0 0\n3.0\n",
       0.5 * 3600 + 1.5 * 7200 + 1.0 * 3600, 0.5, 1.0},
      {"7", "NRPDS 2\nINPUT 2010 7 1 8 0\n1.5\nINPUT 2010 7 1 12 0\n1.0\n", 1.5 * 10800 + 1.0 * 3600, 1.5,
       1.0},
  };
  for (const timed_case& c : cases) {
    SCOPED_TRACE(std::string("TIMESTEP ") + c.timestep + "\n" + c.changes);
    scratch_dir dir;
    copy_uniform_fixture(dir);
    write_file(dir / "p.prj", with_card(read_file(dir / "p.prj"), "TIMESTEP", c.timestep));
    write_file(dir / "pt.txt", std::string("NUMPT 1\nPOINT 1 1 0.5\n") + c.changes);
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string summary = read_file(dir / "summary.txt");
    EXPECT_NEAR(figure(summary, "Total channel point sources="), c.given, 3.0 * 7.0) << summary;
    double at_60 = 0, at_240 = 0, highest = 0;
    for (const auto& [t, q] : hydrograph(r.out)) {
      const double v = std::atof(q.c_str());
      if (std::fabs(t - 60.0) < 0.06) at_60 = v;  // the pass within 7 s of the minute
      if (std::fabs(t - 240.0) < 0.06) at_240 = v;
      highest = std::max(highest, v);
    }
    EXPECT_GT(at_60, 0.2);
    EXPECT_LE(at_60, c.q_at_60 + 1e-8);
    EXPECT_NEAR(at_240, c.q_at_240, 0.01);  // the channel still drains what 1.5 m3/s filled
    EXPECT_LE(highest, 1.5 + 1e-8);         // the change of 2 July never comes
  }
}

}  // namespace
}  // namespace kavro_test
