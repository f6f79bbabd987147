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
#include <memory>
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

// A file's text as a case leaves it.
using text_change = std::function<std::string(const std::string&)>;

// A file of the set changed as `change` leaves it, and what B's refusal says.
struct refused_file {
  const char* label;
  const char* file;
  text_change change;
  std::vector<std::string> said;
};

// The value at (row, column) of an ASCII map (six header lines, values one
// blank apart) replaced by `value`.
text_change map_cell(int row, int column, const std::string& value) {
  return [row, column, value](const std::string& t) {
    size_t at = 0;
    for (int line = 1; line < 6 + row; ++line) at = t.find('\n', at) + 1;
    for (int c = 1; c < column; ++c) at = t.find(' ', at) + 1;
    return t.substr(0, at) + value + t.substr(t.find_first_of(" \n", at));
  };
}

// B run again over a.* as `change` leaves them: it must stop before its time
// loop with exit 1, saying every text of `said`, and leave its outputs of
// the good run as they were; a.* are put back afterwards.
void expect_refused(const scratch_dir& dir, const std::string& file, const text_change& change,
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
text_change line_of(const std::string& key, const std::string& value) {
  return [key, value](const std::string& t) {
    const size_t at = t.find("\n" + key + "\n") + key.size() + 2;
    return t.substr(0, at) + value + t.substr(t.find('\n', at));
  };
}

// Each file of the 0:30 set replaced in turn by the same project's of 0:20
// (before, all but the step clocks were taken without a word: the 0:20 lake
// changed all 30 of B's outlet and lake rows, first 0.04921 against 0.05731
// m3/s, and its books closed). The step clocks' is refused as starting
// elsewhere than START_TIME says; the other companions name themselves,
// their time and the step clocks' time. The depth map and the channel
// depths and flows keep the layout other tools read and carry no time of
// their own: each is refused as not the file its companion lists (byte
// count and checksum), naming it, the companion and the companion's time;
// that the file itself was written at 0:20 no file of the set can say.
TEST(HotstartSet, AFileOfAnotherCutIsRefusedNamingBothTimes) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "three whole runs and seven refused ones: too slow for the sanitized build";
#endif
  scratch_dir dir;
  run_the_lake_cut(dir);
  if (::testing::Test::HasFatalFailure()) return;
  const struct {
    const char* suffix;
    std::vector<std::string> said;
  } rows[] = {
      {".lak", {"a.lak", "0:20", "0:30", "a.hot.clk"}},
      {".hot.ovs", {"a.hot.ovs", "0:20", "0:30", "a.hot.clk"}},
      {".hot.clk", {"a.hot.clk", "0:20", "0:30"}},
      {".chs", {"a.chs", "0:20", "0:30", "a.hot.clk"}},
      {".hot", {"a.hot.clk, line", "a.hot (", "is not the overland depth map written with a.hot.clk", "0:30"}},
      {".dht", {"a.chs, line", "a.dht (", "is not the channel depths written with a.chs", "0:30", "a.hot.clk"}},
      {".qht", {"a.chs, line", "a.qht (", "is not the channel flows written with a.chs", "0:30", "a.hot.clk"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.suffix);
    const std::string early = read_file(dir / ("early" + std::string(row.suffix)));
    ASSERT_NE(early, read_file(dir / ("a" + std::string(row.suffix))));
    expect_refused(dir, "a" + std::string(row.suffix), [&](const std::string&) { return early; }, row.said);
  }
}

// A listed file as it was written, its bytes all there: one value changed
// to another within its range (a wet cell dried), a line more or a byte
// less at its end is refused all the same, and the set read as it was written is taken (B
// runs again and writes what it wrote before).
TEST(HotstartSet, AListedFileChangedSinceIsRefused) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "three whole runs, three refused ones and one more: too slow for the sanitized build";
#endif
  scratch_dir dir;
  run_the_lake_cut(dir);
  if (::testing::Test::HasFatalFailure()) return;
  const refused_file rows[] = {
      {"a depth of 0 on row 2, column 1",
       "a.hot",
       map_cell(2, 1, "0"),
       {"a.hot.clk, line", "a.hot (", "is not the overland depth map written with a.hot.clk"}},
      {"a line more",
       "a.dht",
       [](const std::string& t) { return t + "\n"; },
       {"a.chs, line", "a.dht (", "is not the channel depths"}},
      {"a byte less",
       "a.qht",
       [](const std::string& t) { return t.substr(0, t.size() - 1); },
       {"a.chs, line", "a.qht (", "is not the channel flows"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string good = read_file(dir / row.file);
    ASSERT_NE(row.change(good), good);
    expect_refused(dir, row.file, row.change, row.said);
  }
  const std::string outlet = read_file(dir / "b_outlet.txt"), chs = read_file(dir / "b.chs");
  run_must_succeed(dir, {"b.prj"});
  EXPECT_EQ(read_file(dir / "b_outlet.txt"), outlet);
  EXPECT_EQ(read_file(dir / "b.chs"), chs);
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
  const refused_file cases[] = {
      // Before: a division by zero in the lake's level pool, and the lake
      // stopped draining (125.65 m3 at the end against 102.98), exit 0.
      {"a lake of no area",
       "a.lak",
       [](const std::string& t) {
         const size_t at = t.find("\nlake_area\n") + 11;
         return t.substr(0, at) + "0" + t.substr(t.find_first_of(" \n", at));
       },
       {"a.lak, line", "lake_area of lake 1 is 0 m2 where its"}},
      {"a channel flag of 1e9",
       "a.hot.clk",
       line_of("chan_active", "1000000000"),
       {"a.hot.clk, line", "chan_active is 1000000000, outside 0 to 1"}},
      // Before: taken, the channel stepping at no pass of B's 10 s steps.
      {"a channel step between two passes",
       "a.hot.clk",
       line_of("next_chan_time", "2.5 2.8935185185185186e-05"),
       {"a.hot.clk, line", "next_chan_time is 2.5 s from the end", "steps of 10 s"}},
      {"a rain period ended before the end",
       "a.hot.clk",
       line_of("precip_period_end", "-5 -5.7870370370370373e-05"),
       {"a.hot.clk, line", "precip_period_end is -5 s from the end"}},
      // Before: 1e9 m on one cell, "Initial volume on surface= 400000000057.55";
      // -1 m stopped at the first step naming neither map nor card.
      {"a depth below none",
       "a.hot",
       map_cell(1, 2, "-1"),
       {"a.hot (OV_INIT_DEPTH), line 7", "-1 m at row 1, column 2"}},
      {"a depth of 1e9 m",
       "a.hot",
       map_cell(1, 2, "1e9"),
       {"a.hot (OV_INIT_DEPTH), line 7", "1e+09 m at row 1, column 2", "from 0 to 100 m"}},
      // Before: refused at line 2 with no word that the file was older.
      {"a state line of an earlier layout",
       "a.lak",
       [](const std::string& t) {
         const size_t at = t.find(" EVENT\n");
         const std::string older = t.substr(0, at) + t.substr(at + 6);
         return older.substr(0, older.find("carried_end")) + older.substr(older.find("cells\n"));
       },
       {"a.lak was written by an earlier version of kavro",
        "continue from hotstarts written by this version"}},
      // A companion whose fields were laid out otherwise (here the clock
      // companion before it carried the rain rates) names its layout.
      {"a carried end line of the earlier layout",
       "a.hot.clk",
       [](const std::string& t) {
         const size_t at = t.find(" layout ");
         return t.substr(0, at) + t.substr(t.find('\n', at));
       },
       {"a.hot.clk was written by an earlier version of kavro (layout 1 of the companions' fields, where this "
        "version reads layout 8)"}},
      {"no carried end line",
       "a.hot.clk",
       [](const std::string& t) { return t.substr(0, t.find("carried_end")) + t.substr(t.find("cells\n")); },
       {"a.hot.clk was written by an earlier version of kavro (no carried end line)"}},
      // The overland solver's state, as its readers' neighbours refuse it.
      {"a word after a field of the solver state",
       "a.hot.ovs",
       [](const std::string& t) {
         return t.substr(0, t.find("\nov_route_count")) + " m" + t.substr(t.find("\nov_route_count"));
       },
       {"a.hot.ovs, line 3: \"m\" after ov_toggle, the last field of the line"}},
      {"a line after the solver state",
       "a.hot.ovs",
       [](const std::string& t) { return t + "0 0\n"; },
       {"a.hot.ovs, line", "a line after the face flows of cell 15, the last cell"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expect_refused(dir, c.file, c.change, c.said);
  }
}

// A fixture cut in two as the continuation tests cut it: A runs to `cut`
// minutes writing its hotstarts (a.*), B goes on from them with `b_cards`.
struct cut_fixture {
  const char* fixture;
  int total, cut;  // minutes
  const char* b_cards;
  bool soil;  // soil moisture and aquifer hotstarts too
};

void run_the_cut(const scratch_dir& dir, const cut_fixture& fx) {
  for (const auto& e : fs::directory_iterator(data_dir() / fx.fixture))
    fs::copy_file(e.path(), dir / e.path().filename().string());
  // A gauge of no rain from B's start, for a fixture whose own starts before.
  write_file(dir / "late.dat",
             "EVENT \"no rain\"\nNRGAG 1\nNRPDS 2\nCOORD 45.0 15.0\nRATES 2010 7 1 9 10 0\n"
             "RATES 2010 7 1 10 00 0\n");
  std::string base = without_card(without_card(read_file(dir / "p.prj"), "SUMMARY"), "OUTLET_HYDRO");
  base = without_card(base, "TOT_TIME");
  const auto writes = [&](const std::string& name) {
    return "SUMMARY " + name + "_summary.txt\nOUTLET_HYDRO " + name + "_outlet.txt\nWRITE_OV_HOTSTART " + name +
           ".hot\n" + (fx.soil ? "WRITE_SM_HOTSTART " + name + ".sm\nWRITE_GW_HOTSTART " + name + ".gwh\n" : "");
  };
  write_file(dir / "a.prj", base + "TOT_TIME " + std::to_string(fx.cut) + "\n" + writes("a"));
  std::string b = base;
  for (const char* card :
       {"OV_INIT_DEPTH", "PRECIP_FILE", "START_TIME", "RAIN_INTENSITY", "RAIN_DURATION", "WATER_TABLE"})
    if (std::string(fx.b_cards).find(card) != std::string::npos || std::string(card) == "OV_INIT_DEPTH")
      b = without_card(b, card);
  write_file(dir / "b.prj", b + fx.b_cards + "TOT_TIME " + std::to_string(fx.total - fx.cut) +
                                "\nOV_INIT_DEPTH a.hot\n" + writes("b"));
  for (const char* run : {"a.prj", "b.prj"}) {
    run_must_succeed(dir, {run});
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The clocks, depths and heads the issue found taken: each refused before
// B's time loop, naming the file, the line, the field, the entry and the
// value, with exit 1 and B's earlier outputs as they were. Before:
// next_infil_time 1.5 turned infiltration off ("Total amount of
// infiltration= 0.00" against 32.08 m3 in the sewer's neighbour), a node
// depth of -1 m made 0.149351 m3 of water in the superlink solver (overall
// error 1.07 %), all with exit 0. Every other key's range is held by the
// reader's own check, row by row, in CarriedRanges.
TEST(HotstartSet, ValuesOutsideTheirRangeAreRefusedInAWholeRun) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "two whole runs of each of three projects and a refused one per row";
#endif
  const struct {
    cut_fixture fx;
    const char* file;
    text_change change;
    std::vector<std::string> said;
  } rows[] = {
      {{"richards_pond", 60, 30, "START_TIME 6 30\nRAIN_INTENSITY 10\nRAIN_DURATION 30\nREAD_SM_HOTSTART a.sm\n"
                                 "WATER_TABLE a.gwh\n", true},
       "a.hot.clk", line_of("next_infil_time", "1.5 1.7361111111111111e-05"),
       {"a.hot.clk, line", "next_infil_time is 1.5 s from the end", "steps of 60 s"}},
      {{"richards_pond", 60, 30, "START_TIME 6 30\nRAIN_INTENSITY 10\nRAIN_DURATION 30\nREAD_SM_HOTSTART a.sm\n"
                                 "WATER_TABLE a.gwh\n", true},
       "a.hot.clk", line_of("precip_period_end", "-5 -5.7870370370370373e-05"),
       {"a.hot.clk, line", "precip_period_end is -5 s from the end"}},
      {{"pipe_runs/sewer", 60, 30, "START_TIME 9 30\nRAIN_INTENSITY 90\nRAIN_DURATION 210\n", false},
       "a.hot.pst",
       [](const std::string& t) {
         const size_t at = t.find("\nslink_node_depth\n") + 18;
         return t.substr(0, at) + "-1" + t.substr(t.find_first_of(" \n", at));
       },
       {"a.hot.pst, line", "slink_node_depth at row 1, column 1 is -1, below -1.0000000000000001e-09"}},
      {{"pipe_runs/drain", 20, 10, "PRECIP_FILE late.dat\n", false}, "a.hot.pst",
       [](const std::string& t) {
         const size_t at = t.find("\njunc_head\n") + 11;
         return t.substr(0, at) + "1e308" + t.substr(t.find_first_of(" \n", at));
       },
       {"a.hot.pst, line", "junc_head of junction 1 is 1e+308, outside -100000 to 100000"}},
  };
  std::string last_fixture;
  scratch_dir* dir = nullptr;
  std::vector<std::unique_ptr<scratch_dir>> dirs;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.fx.fixture) + " " + row.said.back());
    if (row.fx.fixture != last_fixture) {
      dirs.push_back(std::make_unique<scratch_dir>());
      dir = dirs.back().get();
      run_the_cut(*dir, row.fx);
      if (::testing::Test::HasFatalFailure()) return;
      last_fixture = row.fx.fixture;
    }
    const std::string good = read_file(*dir / row.file);
    const std::string outlet = read_file(*dir / "b_outlet.txt"), clocks = read_file(*dir / "b.hot.clk");
    write_file(*dir / row.file, row.change(good));
    const run_result r = run_program(kavro_binary(), {"b.prj"}, dir->path());
    write_file(*dir / row.file, good);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    for (const std::string& s : row.said) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    EXPECT_EQ(read_file(*dir / "b_outlet.txt"), outlet);
    EXPECT_EQ(read_file(*dir / "b.hot.clk"), clocks);
  }
}

// The water on its way to the aquifer is what the carried arrays hold, and
// the continued run's books open with it, over its own held heads: a cell's
// percolation raised in the aquifer's companion reaches the aquifer and is
// counted (the run log names both figures), and every balance closes.
// Before, the books opened with the companion's own figure and the raised
// water was made: on the Richards pond the overall error moved and, on a
// drawn long-term valley, 125 m3 came from nowhere with exit 0.
TEST(HotstartSet, TheBooksOpenWithTheWaterTheAquifersArraysHoldOnItsWayDown) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "two whole runs and a continued one";
#endif
  scratch_dir dir;
  run_the_cut(dir, {"richards_pond", 60, 30,
                    "START_TIME 6 30\nRAIN_INTENSITY 10\nRAIN_DURATION 30\nREAD_SM_HOTSTART a.sm\n"
                    "WATER_TABLE a.gwh\n",
                    true});
  if (::testing::Test::HasFatalFailure()) return;
  const std::string as_written = read_file(dir / "b_summary.txt");
  const double transit = figure(as_written, "Initial volume in transit to groundwater=");
  const std::string good = read_file(dir / "a.gwh.gws");
  const size_t at = good.find("\nrich_bottom_flux\n") + 18;
  const size_t end = good.find_first_of(" \n", at);
  const double first = std::stod(good.substr(at, end - at));
  write_file(dir / "a.gwh.gws", good.substr(0, at) + "5" + good.substr(end));
  const run_result r = run_program(kavro_binary(), {"b.prj"}, dir.path());
  write_file(dir / "a.gwh.gws", good);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("the aquifer's hotstart companion a.gwh.gws books"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the run's books open with the water the arrays hold"), std::string::npos) << r.out;
  const std::string summary = read_file(dir / "b_summary.txt");
  const double cell_area = 50.0 * 50.0;
  EXPECT_NEAR(figure(summary, "Initial volume in transit to groundwater="),
              transit + (5.0 - first) / 100.0 * cell_area, 0.01);
  EXPECT_NEAR(figure(summary, "Overall mass balance error ="), 0.0, 1e-6);
}

// The aquifer steps at the first pass that reaches its clock, late where
// its interval is off the step grid: a run can end with the clock inside
// its last 60 s step, the step still to take. Before, the continued run
// refused that state of its own writer ("next_gw_time is -30 s from the
// end"); a clock more than a step before the end is still refused.
TEST(HotstartSet, AnAquiferStepDueInTheWritersLastStepIsTakenNotRefused) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "two whole runs and two continued ones";
#endif
  scratch_dir dir;
  run_the_cut(dir, {"richards_pond", 60, 30,
                    "START_TIME 6 30\nRAIN_INTENSITY 10\nRAIN_DURATION 30\nREAD_SM_HOTSTART a.sm\nWATER_TABLE a.gwh\n",
                    true});
  if (::testing::Test::HasFatalFailure()) return;
  const std::string good = read_file(dir / "a.gwh.gws");
  const struct {
    const char* clock;
    int exit_code;
  } rows[] = {{"-30 -3.4722222222222224e-04", 0}, {"-61 -7.0601851851851858e-04", 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.clock);
    write_file(dir / "a.gwh.gws", line_of("next_gw_time", row.clock)(good));
    const run_result r = run_program(kavro_binary(), {"b.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, row.exit_code) << r.out;
    if (row.exit_code == 1) {
      EXPECT_NE(r.out.find("next_gw_time is -61 s from the end"), std::string::npos) << r.out;
    }
  }
}

}  // namespace
}  // namespace kavro_test
