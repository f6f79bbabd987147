// The hotstarts a run continues from belong together: every companion says
// when, on which grid and at which step the run that wrote it ended, and a
// file of another cut, a value outside what its card allows or a file of an
// earlier version is refused before the time loop, naming the file, with
// exit 1 and the continued run's earlier outputs left as they were. The
// README's lake (a 3 x 5 grid of 10 m, 10 s steps, a weir) run to 0:20 and to
// 0:30 from 0:00 under 150 mm/h, and continued from 0:30.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "continuation_support.h"
#include "test_support.h"

namespace kavro_test {
namespace {

// The lake's project run from 0:00 to `minutes` as A (its hotstarts a.*) or,
// with `from_a`, continued from a.* at 0:30 for 30 min as B.
std::string lake_project(const std::string& name, const std::string& times, bool from_a) {
  std::string cards = read_file(data_dir() / "continuation_lake" / "p.prj") + "OVERTYPE ade\n" + times;
  cards += from_a ? "OV_INIT_DEPTH a.hot\nREAD_CHAN_HOTSTART a\n" : "READ_CHAN_HOTSTART chan\n";
  return cards + "SUMMARY " + name + "_summary.txt\nOUTLET_HYDRO " + name + "_outlet.txt\nLAKE_OUTPUT " + name +
         "_lake.out\nWRITE_OV_HOTSTART " + name + ".hot\nWRITE_CHAN_HOTSTART " + name + "\n";
}

// A to 0:30 (a.*), the same project to 0:20 (early.*), and B from a.* once,
// so that B's outputs are there to stay as they are.
void run_the_lake_cut(const scratch_dir& dir) {
  for (const auto& e : fs::directory_iterator(data_dir() / "continuation_lake"))
    fs::copy_file(e.path(), dir / e.path().filename().string());
  const std::string rain = "START_TIME 0 0\nRAIN_INTENSITY 150\nRAIN_DURATION 30\n";
  write_file(dir / "early.prj", lake_project("early", "TOT_TIME 20\n" + rain, false));
  write_file(dir / "a.prj", lake_project("a", "TOT_TIME 30\n" + rain, false));
  write_file(dir / "b.prj", lake_project("b", "TOT_TIME 30\nSTART_TIME 0 30\nPRECIP_FILE dry.gag\n", true));
  for (const char* run : {"early.prj", "a.prj", "b.prj"}) {
    run_must_succeed(dir, {run});
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// B run again over a.* as `change` leaves them: it must stop before its time
// loop with exit 1, saying every text of `said`, and leave its outputs of
// the good run as they were; a.* are put back afterwards.
void expect_refused(const scratch_dir& dir, const std::string& file,
                    const std::function<std::string(const std::string&)>& change,
                    const std::vector<std::string>& said) {
  const std::string good = read_file(dir / file);
  const std::string outlet = read_file(dir / "b_outlet.txt"), lake = read_file(dir / "b_lake.out");
  const std::string clocks = read_file(dir / "b.hot.clk");
  write_file(dir / file, change(good));
  const run_result r = run_program(kavro_binary(), {"b.prj"}, dir.path());
  write_file(dir / file, good);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  for (const std::string& s : said) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  EXPECT_EQ(read_file(dir / "b_outlet.txt"), outlet);
  EXPECT_EQ(read_file(dir / "b_lake.out"), lake);
  EXPECT_EQ(read_file(dir / "b.hot.clk"), clocks);
}

// The line after keyword `key` of a companion replaced by `value`.
std::function<std::string(const std::string&)> line_of(const std::string& key, const std::string& value) {
  return [key, value](const std::string& t) {
    const size_t at = t.find("\n" + key + "\n") + key.size() + 2;
    return t.substr(0, at) + value + t.substr(t.find('\n', at));
  };
}

// Each companion of the 0:30 set replaced in turn by the same project's of
// 0:20 (before, all but the step clocks were taken without a word: the
// 0:20 lake changed all 30 of B's outlet and lake rows, first 0.04921
// against 0.05731 m3/s, and its books closed). The step clocks' is refused
// as starting elsewhere than START_TIME says; the others name themselves,
// their time and the step clocks' time.
TEST(HotstartSet, AFileOfAnotherCutIsRefusedNamingBothTimes) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "three whole runs and three refused ones: too slow for the sanitized build";
#endif
  scratch_dir dir;
  run_the_lake_cut(dir);
  if (::testing::Test::HasFatalFailure()) return;
  for (const char* suffix : {".lak", ".hot.ovs", ".hot.clk"}) {
    SCOPED_TRACE(suffix);
    const std::string early = read_file(dir / ("early" + std::string(suffix)));
    std::vector<std::string> said{"a" + std::string(suffix), "0:20", "0:30"};
    if (std::string(suffix) != ".hot.clk") said.push_back("a.hot.clk");
    expect_refused(dir, "a" + std::string(suffix), [&](const std::string&) { return early; }, said);
  }
}

// Values outside what the card, map or process that sets them allows, and
// companions of an earlier version's layout.
TEST(HotstartSet, DamagedValuesAndEarlierLayoutsAreRefused) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "three whole runs and eight refused ones: too slow for the sanitized build";
#endif
  scratch_dir dir;
  run_the_lake_cut(dir);
  if (::testing::Test::HasFatalFailure()) return;
  // The value of row 1, column 2 of a map replaced by `value`.
  const auto second_cell = [](const std::string& value) {
    return [value](const std::string& t) {
      size_t at = 0;
      for (int header = 0; header < 6; ++header) at = t.find('\n', at) + 1;
      at = t.find(' ', at) + 1;
      return t.substr(0, at) + value + t.substr(t.find_first_of(" \n", at));
    };
  };
  const struct {
    const char* label;
    const char* file;
    std::function<std::string(const std::string&)> change;
    std::vector<std::string> said;
  } cases[] = {
      // Before: a division by zero in the lake's level pool, and the lake
      // stopped draining (125.65 m3 at the end against 102.98), exit 0.
      {"a lake of no area", "a.lak",
       [](const std::string& t) {
         const size_t at = t.find("\nlake_area\n") + 11;
         return t.substr(0, at) + "0" + t.substr(t.find_first_of(" \n", at));
       },
       {"a.lak, line", "lake_area of lake 1 is 0 m2 where its"}},
      {"a channel flag of 1e9", "a.hot.clk", line_of("chan_active", "1000000000"),
       {"a.hot.clk, line", "chan_active is 1000000000, outside 0 to 1"}},
      // Before: 1e9 m on one cell, "Initial volume on surface= 400000000057.55";
      // -1 m stopped at the first step naming neither map nor card.
      {"a depth below none", "a.hot", second_cell("-1"),
       {"a.hot (OV_INIT_DEPTH), line 7", "-1 m at row 1, column 2"}},
      {"a depth of 1e9 m", "a.hot", second_cell("1e9"),
       {"a.hot (OV_INIT_DEPTH), line 7", "1e+09 m at row 1, column 2", "from 0 to 100 m"}},
      // Before: refused at line 2 with no word that the file was older.
      {"a state line of an earlier layout", "a.lak",
       [](const std::string& t) {
         const size_t at = t.find(" EVENT\n");
         const std::string older = t.substr(0, at) + t.substr(at + 6);
         return older.substr(0, older.find("carried_end")) + older.substr(older.find("cells\n"));
       },
       {"a.lak was written by an earlier version of kavro", "continue from hotstarts written by this version"}},
      {"no carried end line", "a.hot.clk",
       [](const std::string& t) { return t.substr(0, t.find("carried_end")) + t.substr(t.find("cells\n")); },
       {"a.hot.clk was written by an earlier version of kavro (no carried end line)"}},
      // The overland solver's state, as its readers' neighbours refuse it.
      {"a word after a field of the solver state", "a.hot.ovs",
       [](const std::string& t) { return t.substr(0, t.find("\nov_route_count")) + " m" + t.substr(t.find("\nov_route_count")); },
       {"a.hot.ovs, line 3: \"m\" after ov_toggle, the last field of the line"}},
      {"a line after the solver state", "a.hot.ovs", [](const std::string& t) { return t + "0 0\n"; },
       {"a.hot.ovs, line", "a line after the face flows of cell 15, the last cell"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expect_refused(dir, c.file, c.change, c.said);
  }
}

}  // namespace
}  // namespace kavro_test
