// Whole runs with a one-link trapezoid channel down the middle row of a
// 3 x 5 grid: the files the set-up writes, and the channel files it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/main_state.h"
#include "framework/run_driver.h"
#include "test_support.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

void copy_run_fixture(const scratch_dir& dir) {
  for (const auto& e : fs::directory_iterator(data_dir() / "channel" / "run"))
    fs::copy_file(e.path(), dir / e.path().filename().string());
}

void replace_in(const fs::path& p, const std::string& from, const std::string& to) {
  std::string text = read_file(p);
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  write_file(p, text);
}

TEST(ChannelRun, ReadsTheNetworkJoinsItToTheGridAndWritesItsDiagnostics) {
  scratch_dir dir;
  copy_run_fixture(dir);
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("  number of trapezoidal links:           1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Finished reading non-orthogonal channel information from gst file.\n"), std::string::npos);
  EXPECT_EQ(read_file(dir / "short_links.out"), "Links with 1 node:\n");
  EXPECT_EQ(read_file(dir / "bad_thalweg.out"),
            "Problem    link    node    thalweg     cell    elev\n"
            "--> problem codes: 0=thalweg>cell elev, 1= difference <0.5, 2= difference<1.0, 3=difference>3.5\n"
            "0        1       4   100.150000   9   100.100000\n");
}

struct refused_case {
  const char* file;
  const char* from;
  const char* to;
  const char* message;
};

TEST(ChannelRun, InvalidChannelFilesStopTheRunNamingTheProblem) {
  const refused_case cases[] = {
      {"chan.txt", "LINKS 1", "LINKS 2", "Your channel input file contains 2 links, and 1 CONNECT cards"},
      {"chan.txt", "MANNINGS_N 0.035", "MANNINGS_N 0", "    Manning's Roughness is 0.000"},
      {"chan.txt", "MANNINGS_N 0.035", "", "    Manning's Roughness is 0.000"},
      {"chan.txt", "XSEC\n", "", "Error: Cross section parameters not found for link 1."},
      {"chan.txt", "KAVRO_CHAN", "CHANNEL", "does not begin with \"kavro_chan\""},
      {"chan.txt", "LINK 1", "LINK 3", "line 8: LINK 3 is outside 1 to 1"},
      {"chan.txt", "CONNECT 1 0 0", "CONNECT 1 1 0", "link 1 (LINKS) must be the outlet"},
      {"chan.txt", "TRAPEZOID", "STRUCTURE\nNUMSTRUCTS 1\nSTRUCTTYPE gate",
       "STRUCTTYPE gate is not a structure type"},
      // A structure link with no element held the water above it for good.
      {"chan.txt", "TRAPEZOID", "STRUCTURE", "line 11: link 1 is a structure link with no structure element"},
      {"chan.txt", "TRAPEZOID", "STRUCTURE\nNUMSTRUCTS 0",
       "line 11: link 1 is a structure link with no structure element"},
      {"chan.txt", "SIDE_SLOPE 1", "SIDE_SLOPE 0\nBOTTOM_WIDTH 0", "BOTTOM_WIDTH 0 and SIDE_SLOPE 0"},
      {"chan.gst", "GRIDSTREAMFILE", "STREAMFILE", "does not begin with GRIDSTREAMFILE"},
      {"chan.gst", "CELLIJ 2 1", "CELLIJ 4 1", "CELLIJ 4 1 is outside the grid"},
      {"chan.dht", "5 1 100.00\n", "",
       "chan.dht, line 5: the file ends early at link 1 node 5: node 5 of link 1 belongs on this line"},
      // Counts are judged in 64 bits before any array is sized from them.
      {"chan.txt", "MAXNODES 6", "MAXNODES 2147483647",
       "line 6: MAXNODES 2147483647 is outside 1 to 1000000"},
      {"chan.txt", "LINKS 1", "LINKS 2147483647", "line 5: LINKS 2147483647 is outside 1 to 1000000"},
      {"chan.txt", "LINKS 1", "LINKS 99999999999",
       "line 5: LINKS: the whole number 99999999999 is beyond the range"},
      {"chan.txt", "LINKS 1\nMAXNODES 6", "LINKS 1000\nMAXNODES 1000000",
       "LINKS 1000 and MAXNODES 1000000 give"},
      {"chan.txt", "MAXNODES 6", "MAXNODES 1e308",
       "line 6: MAXNODES: the whole number 1e308 is beyond the range"},
      {"chan.txt", "\nNODES 6", "\nNODES 6.5", "line 10: NODES: the value 6.5 is not a whole number"},
      {"chan.txt", "CONNECT 1 0 0", "CONNECT 1 0 2147483647",
       "CONNECT upstream count 2147483647 is outside 0 to 1"},
      {"chan.txt", "TRAPEZOID", "BREAKPOINT\nNPAIRS 2147483647", "line 12: NPAIRS 2147483647 is outside"},
      {"chan.txt", "TRAPEZOID", "BREAKPOINT\nNPAIRS 4\nNUM_INTERP 99999999999",
       "line 13: NUM_INTERP: the whole number 99999999999 is beyond the range"},
      {"chan.txt", "TRAPEZOID", "LAKE\nNUMPTS 2147483647", "line 12: NUMPTS 2147483647 is outside 0 to 15"},
      // Numbers that are not one finite number.
      {"chan.txt", "ELEV 100.5", "ELEV abc", "line 18: the value \"abc\" is not a number (ELEV abc)"},
      {"chan.txt", "ELEV 100.5", "ELEV 100.5\xC3\xA9",
       "line 18: the value \"100.5\xC3\xA9\" is not a number"},
      {"chan.txt", "ELEV 100.5", "ELEV", "line 18: a number is missing"},
      {"chan.txt", "DX 10", "DX 12p", "line 9: the value \"12p\" is not a number (DX 12p)"},
      // A comma separates values: "10,5" was read as 10 and the 5, which no
      // card reads, dropped without a word.
      {"chan.txt", "DX 10", "DX 10,5", "line 9: the card takes one value; \"5\" follows it (DX 10,5)"},
      {"chan.txt", "\nNODES 6", "\nNODES 6,0", "line 10: the card takes one value; \"0\" follows it"},
      {"chan.txt", "ELEV 100.5", "ELEV 100.5 3", "line 18: the card takes one value; \"3\" follows it"},
      {"chan.txt", "MANNINGS_N 0.035", "MANNINGS_N 1e308", "line 12: MANNINGS_N 1e+308 is outside -10 to 10"},
      {"chan.txt", "MANNINGS_N 0.035", "MANNINGS_N nan", "line 12: the value nan is not a finite number"},
      {"chan.txt", "BOTTOM_WIDTH 2", "BOTTOM_WIDTH -2", "line 15: BOTTOM_WIDTH -2 is outside 0 to 100000"},
      {"chan.txt", "ELEV 100.0", "ELEV 1e308", "line 28: ELEV 1e+308 is outside -100000 to 100000"},
      // A node without its ELEV card (a file cut short, a NODE card lost):
      // its bed was taken as 0 m, a pit 100 m deep that held the link's water.
      {"chan.txt", "NODE 6\nELEV 100.0", "",
       "line 10: link 1 has NODES 6, but 1 of them (node 6 first) has no ELEV card"},
      {"chan.txt", "NODE 3\n", "",
       "line 10: link 1 has NODES 6, but 1 of them (node 3 first) has no ELEV card"},
      {"chan.txt", "ELEV 100.4\nNODE 3\nELEV 100.3\n", "",
       "line 10: link 1 has NODES 6, but 2 of them (node 2 first) have no ELEV card"},
      // A breakpoint section whose points share one x has no width.
      {"chan.txt", "TRAPEZOID", "BREAKPOINT", "all lie at x = 2: a section needs a width"},
      // A profile that folds back has negative widths and areas at its
      // lower levels (a dry node of a drawn valley stood 0.75 m deep).
      {"chan.txt", "XSEC\n", "XSEC\nNPAIRS 4\nNUM_INTERP 20\nX1 0 102\nX1 3 100.5\nX1 1 100.5\nX1 4 102\n",
       "line 19: X1 point 3 of section 1 of link 1 lies at x = 1, left of the point before it (x = 3): a "
       "section's "
       "points go from left to right"},
      {"chan.txt", "XSEC\n", "XSEC\nNPAIRS 4\nNUM_INTERP 20\nX1 0 102\nX1 1 100,5\nX1 3 100.5\nX1 4 102\n",
       "line 18: the card takes 2 values; \"5\" follows it (X1 1 100,5)"},
      // Cards of the network above the last header card. The counting pass,
      // which sizes every table, starts after the header; the later passes
      // read from the top. A fuzzer's file whose BETA card comes only in a
      // copy of the file after its last node (tests/data/channel/
      // breakpoints_given_twice.chn) had its sections counted once and
      // numbered twice, and one whose first copy asked for more height steps
      // filled the tables beyond their rows (heap overflows).
      {"chan.txt", "TRAPEZOID", "TRAPEZOID",
       "line 6: CONNECT comes before the header cards ALPHA, BETA, THETA, LINKS and MAXNODES are all given "
       "(BETA "
       "not yet): they must come before every card of the network"},
      {"chan.txt", "ALPHA 1\nBETA 1\n", "ALPHA 1\nLINK 1\nBETA 1\n",
       "line 3: LINK comes before the header cards ALPHA, BETA, THETA, LINKS and MAXNODES are all given "
       "(BETA, THETA, "
       "LINKS, MAXNODES not yet)"},
      // A link whose sections come in two LINK blocks, the first above its
      // BREAKPOINT card: the counting pass counts only the second block's
      // section, and both blocks end on the link's last section.
      {"chan.txt", "CONNECT 1 0 0\nLINK 1\n",
       "CONNECT 1 0 0\nLINK 1\nNODE 1\nNPAIRS 4\nNUM_INTERP 20\nX1 0 102\nX1 1 100.5\nX1 3 100.5\nX1 4 "
       "102\nLINK 1\n",
       "line 28: the break-point cross-sections of link 1 are given a second time"},
      // The stream-cell file.
      {"chan.gst", "STREAMCELLS 5", "STREAMCELLS 2147483647", "line 2: STREAMCELLS 2147483647 is outside"},
      {"chan.gst", "STREAMCELLS 5", "STREAMCELLS 99999999999",
       "line 2: STREAMCELLS: the whole number 99999999999 is beyond the range"},
      {"chan.gst", "LINKNODE 1 2 1.0", "LINKNODE 1 2x 1.0",
       "line 8: LINKNODE node: the value \"2x\" is not a number"},
      {"chan.gst", "LINKNODE 1 2 1.0", "LINKNODE 1 2 nan", "line 8: the value nan is not a finite number"},
      {"chan.gst", "LINKNODE 1 2 1.0", "LINKNODE 1 2 7", "line 8: LINKNODE fraction 7 is outside 0 to 1"},
      // A value more than a card takes: a decimal comma ("0,5" read 0 and a
      // 5 no card read) joined every cell of a valley at a share of 0.
      {"chan.gst", "LINKNODE 1 2 1.0", "LINKNODE 1 2 0,5",
       "line 8: the card takes 3 values; \"5\" follows it (LINKNODE 1 2 0,5)"},
      {"chan.gst", "CELLIJ 2 2", "CELLIJ 2 2 1", "line 6: the card takes 2 values; \"1\" follows it"},
      {"chan.gst", "NUMNODES 1\nLINKNODE 1 2", "NUMNODES 1 1\nLINKNODE 1 2",
       "line 7: the card takes one value; \"1\" follows it"},
      {"chan.gst", "STREAMCELLS 5", "STREAMCELLS 5,0", "line 2: the card takes one value; \"0\" follows it"},
      {"chan.txt", "CONNECT 1 0 0", "CONNECT 1 0 0 2", "line 7: the card takes 3 values; \"2\" follows it"},
      {"chan.txt", "TRAPEZOID", "LAKE\nINITWSE 100,5", "line 12: the card takes one value; \"5\" follows it"},
      {"chan.txt", "TRAPEZOID", "LAKE\nNUMPTS 1 2 1", "line 12: the card takes one value; \"2\" follows it"},
      {"chan.txt", "MANNINGS_N 0.035", "MANNINGS_N 0.035\nGW_BED_CONDUCTIVITY 0,5",
       "line 13: the card takes one value; \"5\" follows it"},
      {"chan.gst", "LINKNODE 1 2 1.0\n", "",
       "line 6: stream cell 2 has 0 LINKNODE cards, its NUMNODES card 1"},
      {"chan.gst", "STREAMCELLS 5", "STREAMCELLS 6",
       "STREAMCELLS 6, but the file has 5 CELLIJ and 5 NUMNODES cards"},
      // The channel hotstart.
      {"chan.dht", "2 1 100.75", "NaN 1 100.75",
       "chan.dht, line 2: the node number: the value NaN is not a whole number"},
      {"chan.dht", "2 1 100.75", "2 1 1e308",
       "chan.dht, line 2: the water-surface elevation 1e+308 is outside"},
      {"chan.dht", "2 1 100.75", "2 1 100.75x",
       "line 2: the water-surface elevation: the value \"100.75x\" is not"},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.message);
    scratch_dir dir;
    copy_run_fixture(dir);
    replace_in(dir / c.file, c.from, c.to);
    if (std::string(c.message).find("a section needs a width") != std::string::npos) {
      replace_in(dir / "chan.txt", "XSEC\nBOTTOM_WIDTH 2\nBANKFULL_DEPTH 1\nSIDE_SLOPE 1\n",
                 "XSEC\nNPAIRS 4\nNUM_INTERP 20\nX1 2 102\nX1 2 100.5\nX1 2 100.5\nX1 2 102\n");
    }
    if (std::string(c.message).find("left of the point before it") != std::string::npos ||
        std::string(c.message).find("(X1 1 100,5)") != std::string::npos)
      replace_in(dir / "chan.txt", "TRAPEZOID", "BREAKPOINT");
    if (std::string(c.message).find("given a second time") != std::string::npos) {
      replace_in(dir / "chan.txt", "TRAPEZOID", "BREAKPOINT");
      replace_in(dir / "chan.txt", "XSEC\n",
                 "XSEC\nNPAIRS 4\nNUM_INTERP 20\nX1 0 102\nX1 1 100.5\nX1 3 100.5\nX1 4 102\n");
    }
    if (std::string(c.message).find("line 6: CONNECT comes before") != std::string::npos)
      fs::copy_file(data_dir() / "channel" / "breakpoints_given_twice.chn", dir / "chan.txt",
                    fs::copy_options::overwrite_existing);
    const auto inputs = files_of(dir.path());
    const run_result r = run_program("/usr/bin/timeout", {"20", kavro_binary().string(), "p.prj"}, dir.path());
    for (const auto& [path, text] : inputs) EXPECT_EQ(read_file(path), text) << path;
    EXPECT_EQ(r.exit_code, 1) << c.message << "\n" << r.out;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.message << "\n" << r.out;
    const std::string fatal = std::string("Program termanated due to invalid channel input file ") + c.file + "\n";
    if (std::string(c.file) != "chan.dht") {
      EXPECT_NE(r.out.find(fatal), std::string::npos) << c.message;
      EXPECT_EQ(r.out.find(fatal), r.out.rfind(fatal)) << "reported once: " << c.message;
    }
  }
}

// Runs the fixture in this process; `look` sees the record when the grid
// set-up is done. The standard output of the run is returned.
std::string run_in_process(const scratch_dir& dir, const std::function<void(kavro::main_state&)>& look,
                           double* vol_channel_init = nullptr) {
  kavro::run_plan plan = kavro::default_run_plan();
  auto at = std::find_if(plan.init_steps.begin(), plan.init_steps.end(),
                         [](const kavro::driver_step& s) { return s.name == "setup_grid_and_maps"; });
  EXPECT_NE(at, plan.init_steps.end());
  plan.init_steps.insert(at + 1, {"look", [&](kavro::main_state& ms, const kavro::run_call&) { look(ms); }, true, {}});
  auto summary = plan.final_summary;
  plan.final_summary = [&](kavro::main_state& ms) {
    if (vol_channel_init) *vol_channel_init = ms.vol_channel_init;
    if (summary) summary(ms);
  };
  const auto old_cwd = fs::current_path();
  fs::current_path(dir.path());
  testing::internal::CaptureStdout();
  kavro::run_simulation_with(plan, "p.prj", nullptr, "");
  std::string out = testing::internal::GetCapturedStdout();
  fs::current_path(old_cwd);
  return out;
}

TEST(ChannelRun, TheHotstartDepthsGiveTheInitialChannelVolume) {
  scratch_dir dir;
  copy_run_fixture(dir);
  double volume = -1;
  std::vector<double> depth;
  run_in_process(dir, [&](kavro::main_state& ms) {
    for (int node = 1; node <= ms.nx[1]; ++node) depth.push_back(ms.chan_depth[node][1]);
  }, &volume);
  const std::vector<double> expected{0.5, 0.4, 0.3, 0.2, 0.0};
  ASSERT_EQ(depth.size(), expected.size());
  for (size_t i = 0; i < depth.size(); ++i) EXPECT_NEAR(depth[i], expected[i], 1e-9) << i;
  double v = 0;
  for (double y : expected) v += (2 + y) * y * 10;
  EXPECT_NEAR(volume, v, 1e-9);
  EXPECT_NEAR(volume, 33.4, 1e-9);
}

// A lake link below the channel link, over three cells of row 3.
void add_lake(const scratch_dir& dir, const std::string& initwse) {
  replace_in(dir / "chan.txt", "LINKS 1", "LINKS 2");
  replace_in(dir / "chan.txt", "CONNECT 1 0 0", "CONNECT 1 2 0\nCONNECT 2 0 1 1");
  write_file(dir / "chan.txt", read_file(dir / "chan.txt") +
                                   "LINK 2\nLAKE\nMINWSE 100.0\nINITWSE " + initwse +
                                   "\nMAXWSE 101.0\nNUMPTS 3\n3 1 3 2 3 3\n");
  std::string e = read_file(dir / "elevation.asc");
  e.replace(e.rfind("102.0 102.0 102.0 102.0 102.0"), 29, "100.2 100.4 100.9 102.0 102.0");
  write_file(dir / "elevation.asc", e);
}

TEST(ChannelRun, ALakeWithoutRatingCurveFillsTheCellsBelowItsLevel) {
  struct lake_case {
    const char* initwse;
    int cells;
    double volume, area;
    bool warned;
  } cases[] = {{"100.5", 2, 40.0, 200.0, false}, {"100.1", 1, 0.0, 100.0, true}};
  for (const lake_case& c : cases) {
    scratch_dir dir;
    copy_run_fixture(dir);
    add_lake(dir, c.initwse);
    int cells = -1;
    double volume = -1, area = -1;
    const std::string out = run_in_process(dir, [&](kavro::main_state& ms) {
      if (ms.n_lakes < 1) return;
      cells = ms.lake_cells[1];
      volume = ms.lake_volume[1];
      area = ms.lake_area[1];
    });
    EXPECT_EQ(cells, c.cells) << c.initwse << out;
    EXPECT_NEAR(volume, c.volume, 1e-9);
    EXPECT_NEAR(area, c.area, 1e-9);
    EXPECT_EQ(out.find("is below all overland cell elevations in the lake") != std::string::npos, c.warned);
  }
}

TEST(ChannelRun, RepeatedHeaderCardsStillReadMaxnodes) {
  scratch_dir dir;
  copy_run_fixture(dir);
  replace_in(dir / "chan.txt", "ALPHA 1\n", "ALPHA 1\nALPHA 2\n");
  int maxnodes = 0;
  double alpha = 0;
  run_in_process(dir, [&](kavro::main_state& ms) { maxnodes = ms.MAXNODES, alpha = ms.chan_header_alpha; });
  EXPECT_EQ(maxnodes, 6);
  EXPECT_EQ(alpha, 2.0);
}

// The trapezoid as a traced breakpoint section; a second run in the same
// process with far more height steps gets tables of its own.
TEST(ChannelRun, BreakpointRunsInOneProcessEachGetTheirOwnTables) {
  for (int num_interp : {10, 500}) {
    scratch_dir dir;
    copy_run_fixture(dir);
    replace_in(dir / "chan.txt", "TRAPEZOID", "BREAKPOINT");
    replace_in(dir / "chan.txt", "XSEC\n",
               "XSEC\nNPAIRS 4\nNUM_INTERP " + std::to_string(num_interp) + "\nX1 0 1\nX1 1 0\nX1 3 0\nX1 4 1\n");
    int tables = 0, rows = 0;
    double top_area = 0, top_k = 0;
    run_in_process(dir, [&](kavro::main_state& ms) {
      tables = ms.n_xsec_tables;
      const int t = ms.table_num[1][1];
      rows = ms.numhts[t];
      top_area = ms.xarea[rows][t];
      top_k = ms.xk[rows][t];
    });
    EXPECT_EQ(tables, 1);
    EXPECT_EQ(rows, num_interp);
    EXPECT_NEAR(top_area, 3.0, 1e-12);
    EXPECT_NEAR(top_k, 62.411352, 1e-6);
  }
}

TEST(ChannelRun, AnErodibleLinkWithOneSectionHasATableForEachDefiningNode) {
  scratch_dir dir;
  copy_run_fixture(dir);
  replace_in(dir / "chan.txt", "TRAPEZOID", "BREAK_ERODE");
  replace_in(dir / "chan.txt", "XSEC\n", "XSEC\nNPAIRS 4\nNUM_INTERP 10\nX1 0 1\nX1 1 0\nX1 3 0\nX1 4 1\n");
  int tables = 0, slot = 0;
  std::vector<double> top_area;
  run_in_process(dir, [&](kavro::main_state& ms) {
    tables = ms.n_xsec_tables;
    slot = ms.bplink[1];
    for (int p = 1; p <= ms.nx1[1]; ++p) top_area.push_back(ms.xarea[10][ms.table_num[p][1]]);
  });
  EXPECT_EQ(tables, 6);
  EXPECT_EQ(slot, 1);
  ASSERT_EQ(top_area.size(), 6u);
  // The profile resampled at even x spacing, (0,1) (4/3,0) (8/3,0) (4,1):
  // a trapezoid of bottom 4/3 and side slope 4/3, full at depth 1.
  for (double a : top_area) EXPECT_NEAR(a, 8.0 / 3.0, 1e-9);
}

// A weir link below the channel; a structure field under the channel link,
// which has no element open, is skipped with a warning.
TEST(ChannelRun, StructureElementsTakeTheirFieldsAndStrayFieldsAreSkipped) {
  scratch_dir dir;
  copy_run_fixture(dir);
  replace_in(dir / "chan.txt", "LINKS 1", "LINKS 2");
  replace_in(dir / "chan.txt", "CONNECT 1 0 0", "CONNECT 1 2 0\nCONNECT 2 0 1 1");
  write_file(dir / "chan.txt",
             read_file(dir / "chan.txt") +
                 "LINK 2\nSTRUCTURE\nNUMSTRUCTS 1\nSTRUCTTYPE weir_broad\nCREST_LENGTH 3.5\n"
                 "CREST_LOW_ELEV 99.5\nDISCHARGE_COEFF_FORWARD 1.7\nLINK 1\nCREST_LENGTH 9\n");
  int type = 0, first = 0, last = 0, nx = 0;
  double length = 0, crest = 0;
  const std::string out = run_in_process(dir, [&](kavro::main_state& ms) {
    if (ms.n_hydr_structs < 1) return;
    type = ms.hydr_struct[1].struct_type;
    length = ms.hydr_struct[1].length;
    crest = ms.hydr_struct[1].upinvert;
    first = ms.link_structs[2].first;
    last = ms.link_structs[2].last;
    nx = ms.nx[2];
  });
  EXPECT_EQ(type, 1) << out;
  EXPECT_EQ(length, 3.5);
  EXPECT_EQ(crest, 99.5);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(nx, 2);
  EXPECT_NE(out.find("a structure field with no structure element open in link 1 is skipped"), std::string::npos);
}

// A structure element whose sizes give no flow, or a flow of the wrong sign
// or nan, stops the run before it starts, naming the file, the line of its
// STRUCTTYPE card, the card and the value. Before, a weir of CREST_LENGTH -3
// below a drawn valley's lake ran its spill backwards (-4.2 million m3 of
// discharge from 3,231 m3 of rain, exit 0), a sag weir whose crest rose on
// both sides made every total nan, and a culvert of DIAMETER 0 passed
// nothing, without a word.
TEST(ChannelRun, StructureElementsOfImpossibleSizeAreRefused) {
  const struct {
    const char* element;
    const char* message;
  } cases[] = {
      {"STRUCTTYPE weir\nCREST_LENGTH -3\nCREST_LOW_ELEV 99.5\nDISCHARGE_COEFF_FORWARD 1.7\n",
       "line 33: the weir of structure element 1 of link 2 has CREST_LENGTH -3: a crest must be longer than "
       "0 m"},
      {"STRUCTTYPE weir\nCREST_LOW_ELEV 99.5\nDISCHARGE_COEFF_FORWARD 1.7\n",
       "line 33: the weir of structure element 1 of link 2 has CREST_LENGTH 0: a crest must be longer than 0 "
       "m"},
      {"STRUCTTYPE weir\nCREST_LENGTH 3\nCREST_LOW_ELEV 99.5\nDISCHARGE_COEFF_FORWARD -1.7\n",
       "has the forward discharge coefficient -1.7: a coefficient may not be negative"},
      {"STRUCTTYPE weir\nCREST_LENGTH 3\nCREST_LOW_ELEV 99.5\n",
       "line 33: the weir of structure element 1 of link 2 has DISCHARGE_COEFF_FORWARD 0: a weir with no "
       "forward "
       "and no reverse discharge coefficient passes no water"},
      {"STRUCTTYPE sag_weir\nCREST_LENGTH 10\nCREST_LOW_ELEV 99.5\nSTEEP_SLOPE 0.5\nSHALLOW_SLOPE 0.1\n",
       "the sag weir of structure element 1 of link 2 has STEEP_SLOPE 0.5: the crest must fall (a slope "
       "below 0) "
       "toward its low point"},
      {"STRUCTTYPE sag_weir\nCREST_LENGTH 10\nCREST_LOW_ELEV 99.5\nSTEEP_SLOPE -0.5\nSHALLOW_SLOPE -0.1\n",
       "has SHALLOW_SLOPE -0.1: the crest must rise (a slope above 0) after its low point"},
      {"STRUCTTYPE round_culvert\nDIAMETER 0\nLENGTH 20\nUPINVERT 99.5\nDOWNINVERT 99.4\n",
       "the culvert of structure element 1 of link 2 has DIAMETER 0: a barrel must be wider than 0 m"},
      {"STRUCTTYPE rect_culvert\nWIDTH 2\nHEIGHT -1\nLENGTH 20\nUPINVERT 99.5\nDOWNINVERT 99.4\n",
       "has HEIGHT -1: a barrel must be higher than 0 m"},
      // Before, HEIGHT 1,5 ran a barrel 1 m high.
      {"STRUCTTYPE rect_culvert\nWIDTH 2\nHEIGHT 1,5\nLENGTH 20\nUPINVERT 99.5\nDOWNINVERT 99.4\n",
       "line 35: the card takes one value; \"5\" follows it (HEIGHT 1,5)"},
      {"STRUCTTYPE oval_culvert\nWIDTH 2\nHEIGHT 1\nUPINVERT 99.5\nDOWNINVERT 99.4\n",
       "has LENGTH 0: a barrel must be longer than 0 m"},
      {"STRUCTTYPE round_culvert\nDIAMETER 1\nLENGTH 20\nROUGH_COEFF -0.01\nUPINVERT 99.5\n",
       "has ROUGH_COEFF -0.01: a roughness may not be negative"},
      // Before, an oval barrel passed nothing below a headwater of 1.5
      // rises: 0 m3 from the 3 x 8 lake fixture's lake standing 0.48 m over its
      // invert, where a box barrel of the same sizes passed 318.95 m3.
      {"STRUCTTYPE oval_culvert\nWIDTH 0.8\nHEIGHT 0.5\nLENGTH 15\nUPINVERT 99.5\nDOWNINVERT 99.4\n",
       "line 33: structure element 1 of link 2 is an oval_culvert, whose flow under inlet control"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    scratch_dir dir;
    copy_run_fixture(dir);
    replace_in(dir / "chan.txt", "LINKS 1", "LINKS 2");
    replace_in(dir / "chan.txt", "CONNECT 1 0 0", "CONNECT 1 2 0\nCONNECT 2 0 1 1");
    write_file(dir / "chan.txt",
               read_file(dir / "chan.txt") + "LINK 2\nSTRUCTURE\nNUMSTRUCTS 1\n" + c.element);
    const run_result r =
        run_program("/usr/bin/timeout", {"20", kavro_binary().string(), "p.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("Error in the channel input file chan.txt, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Running"), std::string::npos) << r.out;
  }
}

// The README's lake: the channel link into a lake that may cover six cells
// (the first three of rows 3 and 1, lowered from 100.0 to 100.5 m) and out
// through a broad-crested weir (crest 100.4 m), 50 mm/h for 30 min. The
// lake starts from 60 m3 over its three lowest cells, rises over the crest,
// and its balance closes with the rain on it counted (before: the error was
// the lake's rain).
void write_readme_lake(const scratch_dir& dir) {
  copy_run_fixture(dir);
  replace_in(dir / "chan.txt", "LINKS 1", "LINKS 3");
  replace_in(dir / "chan.txt", "CONNECT 1 0 0", "CONNECT 1 2 0\nCONNECT 2 3 1 1\nCONNECT 3 0 1 2");
  write_file(dir / "chan.txt", read_file(dir / "chan.txt") +
                                   "LINK 2\nLAKE\nMINWSE 100.0\nINITWSE 100.3\nMAXWSE 101.5\nNUMPTS 6\n"
                                   "3 1 1 1 3 2 1 2 3 3 1 3\nLINK 3\nSTRUCTURE\nNUMSTRUCTS 1\n"
                                   "STRUCTTYPE weir_broad\nCREST_LENGTH 2.0\nCREST_LOW_ELEV 100.4\n"
                                   "DISCHARGE_COEFF_FORWARD 1.7\n");
  std::string e = read_file(dir / "elevation.asc");
  e.replace(e.find("102.0 102.0 102.0 102.0 102.0"), 29, "100.1 100.3 100.5 102.0 102.0");
  e.replace(e.rfind("102.0 102.0 102.0 102.0 102.0"), 29, "100.0 100.2 100.4 102.0 102.0");
  write_file(dir / "elevation.asc", e);
  replace_in(dir / "p.prj", "RAIN_INTENSITY    10.0", "RAIN_INTENSITY    50");
  write_file(dir / "p.prj", read_file(dir / "p.prj") + "LAKE_OUTPUT lake.out\n");
}

TEST(ChannelRun, TheReadmeLakeOfSixCellsDrainsThroughItsWeirAndBalances) {
  scratch_dir dir;
  write_readme_lake(dir);
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string s = read_file(dir / "summary.txt");
  EXPECT_NEAR(figure(s, "Initial volume in perennial lakes"), 60.0, 0.005) << s;
  // 50 mm/h for 30 min is 2.5 m3 on a cell: the rain on three to six cells.
  const double rain = figure(s, "Volume precip to lakes=");
  EXPECT_GT(rain, 7.5);
  EXPECT_LT(rain, 15.0);
  EXPECT_NEAR(figure(s, "Perennial lake mass bal error m^3="), 0.0, 0.005) << s;
  EXPECT_NEAR(figure(s, "Overall mass balance error ="), 0.0, 0.001) << s;
  double highest = 0.0;
  for (const std::string& line : lines_of(read_file(dir / "lake.out"))) {
    double t = 0.0, level = 0.0;
    if (std::sscanf(line.c_str(), "%lf %lf", &t, &level) == 2) highest = std::max(highest, level);
  }
  // Over the crest, and over a fourth cell (100.3 m) and a fifth (100.4 m).
  EXPECT_GT(highest, 100.4);
}

// The README's lake on ground 40 % built over, every cell: a cell the rising
// lake takes in brings the water of its open share, where its rain drained,
// and the lake and the run close under either ADE scheme (before: -0.25 %,
// the cell's depth counted over the whole cell).
TEST(ChannelRun, TheReadmeLakeTakesTheOpenShareOfTheBuiltOverCellsItCovers) {
  for (const char* scheme : {"ade", "ade-pc"}) {
    // The lake's books are the same code under either scheme: the ADE's run
    // alone under the sanitizers.
    if (kavro_test::sanitized_build && std::string(scheme) != "ade") continue;
    SCOPED_TRACE(scheme);
    scratch_dir dir;
    write_readme_lake(dir);
    std::istringstream mask(read_file(dir / "mask.asc"));
    std::string index, line;
    int rows = 0, cols = 0;
    for (int k = 0; k < 6 && std::getline(mask, line); ++k) {
      index += line + "\n";
      std::sscanf(line.c_str(), "rows: %d", &rows);
      std::sscanf(line.c_str(), "cols: %d", &cols);
    }
    ASSERT_GT(rows * cols, 0);
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= cols; ++c) index += c == 1 ? "1" : " 1";
      index += "\n";
    }
    write_file(dir / "b.idx", index);
    write_file(dir / "b.cmt", kavro_test::blocked_share_table("b.idx", "0.4"));
    write_file(dir / "p.prj", read_file(dir / "p.prj") + "MAPPING_TABLE b.cmt\nOVR_FLOW_BLOCK\nOVERTYPE " + scheme + "\n");
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string s = read_file(dir / "summary.txt");
    EXPECT_GT(figure(s, "Volume precip to lakes="), 7.5) << s;
    EXPECT_NEAR(figure(s, "Perennial lake mass bal error m^3="), 0.0, 0.005) << s;
    EXPECT_NEAR(figure(s, "Overall mass balance error ="), 0.0, 1e-5) << s;
  }
}

}  // namespace
}  // namespace kavro_test

namespace kavro_test {
namespace {

// The valley beside a channel lake (tests/data/lakes_beside_channel_lake),
// run for one minute, with the channel lake's NUMPTS card and the cell list
// after it replaced by `cells`.
void valley_lake_cells(const scratch_dir& dir, const std::string& cells) {
  for (const auto& e : fs::directory_iterator(data_dir() / "lakes_beside_channel_lake"))
    fs::copy_file(e.path(), dir / e.path().filename().string());
  replace_in(dir / "chan.txt", "NUMPTS 2\n30 16 31 16\n", cells);
  replace_in(dir / "p.prj", "TOT_TIME 180", "TOT_TIME 1");
}

// The valley beside a channel lake for its first hour.
void valley_first_hour(const scratch_dir& dir) {
  for (const auto& e : fs::directory_iterator(data_dir() / "lakes_beside_channel_lake"))
    fs::copy_file(e.path(), dir / e.path().filename().string());
  replace_in(dir / "p.prj", "TOT_TIME 180", "TOT_TIME 60");
}

// An index map on the valley's mask: `id(row, column)` on its cells, 0 off it.
std::string valley_index_map(const scratch_dir& dir, const std::function<const char*(int, int)>& id) {
  std::string idx;
  int row = 0;
  for (const std::string& line : lines_of(read_file(dir / "mask.asc"))) {
    if (++row <= 6) {
      idx += line + "\n";
      continue;
    }
    std::istringstream in(line);
    int col = 0;
    for (std::string v; in >> v;) {
      ++col;
      idx += std::string(col > 1 ? " " : "") + (v == "0" ? "0" : id(row - 6, col));
    }
    idx += "\n";
  }
  return idx;
}

// An overland boundary cell on the channel lake's lower cell (row 31,
// column 16, ground 102.075 m under the lake's 102.275 m) for the valley's
// first hour: a held level leaves the cell at the lake's level, and a given
// flux in cfs, as one in m3/s, flows into the lake or out of it as far as
// the lake holds water. Every run closes (before: a held level booked 945 m3
// the lake never saw, 1.27 %, and an inflow in cfs 203.9 m3, 0.56 %, while
// an outflow in cfs took nothing from the lake).
TEST(ChannelRun, ABoundaryCellOnAChannelLakeFeedsOrDrainsTheLake) {
  struct boundary_case {
    int type;
    double value;  // a level (m) or the series' flux (cfs or m3/s)
    double m3s;    // the flux in m3/s (0 for a level)
  } cases[] = {
      {2, 102.6, 0.0}, {4, 2.0, 2.0 * 0.0283168466}, {4, -2.0, -2.0 * 0.0283168466}, {5, 0.05, 0.05}};
  for (const boundary_case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + ", " + std::to_string(c.value));
    scratch_dir dir;
    valley_first_hour(dir);
    write_file(dir / "bnd.idx",
               valley_index_map(dir, [](int row, int col) { return row == 31 && col == 16 ? "2" : "1"; }));
    write_file(dir / "bnd.cmt", overland_boundary_table("bnd.idx", "the lake's lower cell", c.type,
                                                        c.type == 2 ? c.value : 1.0));
    write_file(dir / "bnd.ts", "KAVRO_TS\nFlux\nABSOLUTE\n2010 7 1 0 0 " + std::to_string(c.value) +
                                   "\n2010 7 2 0 0 " + std::to_string(c.value) + "\nEND_TS\n");
    write_file(dir / "p.prj",
               read_file(dir / "p.prj") + "MAPPING_TABLE bnd.cmt\nTIME_SERIES_FILE bnd.ts\nOV_BOUNDARY\n");
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string summary = read_file(dir / "s.txt");
    const auto f = [&](const char* label) { return figure(summary, label); };
    EXPECT_LT(std::fabs(f("Overall mass balance error =")), 1e-5) << summary;
    const double in = f("Volume overland gained from specified discharge boundary:");
    const double out = f("Volume overland lost from specified discharge boundary:");
    const double unmet = f("Volume of overland specified discharge boundary unmet:");
    EXPECT_EQ(f("Volume overland gained from specified head boundary:"), 0.0) << summary;
    EXPECT_EQ(f("Volume overland lost to specified head boundary:"), 0.0) << summary;
    if (c.m3s > 0) {
      EXPECT_NEAR(in, c.m3s * 3600.0, 0.005 * c.m3s * 3600.0) << summary;
    } else if (c.m3s < 0) {
      EXPECT_GT(out, 100.0) << summary;  // the lake above its floor gives what it holds
      EXPECT_NEAR(out + unmet, -c.m3s * 3600.0, -0.005 * c.m3s * 3600.0) << summary;
    } else {
      EXPECT_EQ(in + out + unmet, 0.0) << summary;
    }
  }
}

// A rating boundary (types 6 and 7 with their partner cells, type 99) on a
// channel lake's cell moves the lake's water, as the faces into it do: the
// lake's lower cell rated against the cell to its west, either way round.
// Every run closes (before, the rating moved the depth the lake's cell kept
// apart from the lake: type 6 made 0.94 % of the water that entered either
// way round, and a type 7 lake cell never gave any).
TEST(ChannelRun, ARatingBoundaryOnAChannelLakesCellMovesTheLakesWater) {
  struct rating_case {
    int lake_cell_type, beside_type;
    bool lake_gives;  // the lake ends lower than without the boundary
  } cases[] = {{7, 99, true}, {6, 99, false}, {99, 6, false}};
  double lake_without = 0.0;
  for (int k = -1; k < 3; ++k) {
    SCOPED_TRACE(k < 0 ? std::string("no boundary")
                       : "types " + std::to_string(cases[k].lake_cell_type) + " and " +
                             std::to_string(cases[k].beside_type));
    scratch_dir dir;
    valley_first_hour(dir);
    if (k >= 0) {
      write_file(dir / "bnd.idx", valley_index_map(dir, [](int row, int col) {
                   return row != 31 ? "1" : col == 16 ? "2" : col == 15 ? "3" : "1";
                 }));
      char rows[400];
      const auto value = [](int type) { return type == 99 ? 0 : 1; };
      std::snprintf(rows, sizeof rows, "%6d %-79s0 0\n%6d %-79s%d %d\n%6d %-79s%d %d\n", 1, "free", 2,
                    "the lake's lower cell", cases[k].lake_cell_type, value(cases[k].lake_cell_type), 3,
                    "the cell to its west", cases[k].beside_type, value(cases[k].beside_type));
      write_file(dir / "bnd.cmt",
                 std::string("KAVRO_INDEX_MAP_TABLES\nINDEX_MAP bnd.idx Bnd\nOVERLAND_BOUNDARY Bnd\n"
                             "NUM_IDS 3\nID description type value\n") +
                     rows + "RATINGCURVES\nNUM_IDS 1\nID name\n     1 Rc\n");
      write_file(dir / "rc.es", "KAVRO_ES\nRc\n0 0\n0.1 0.5\n1 5\n10 50\nEND_ES\n");
      write_file(dir / "p.prj",
                 read_file(dir / "p.prj") + "MAPPING_TABLE bnd.cmt\nELEV_SERIES_FILE rc.es\nOV_BOUNDARY\n");
    }
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string summary = read_file(dir / "s.txt");
    EXPECT_LT(std::fabs(figure(summary, "Overall mass balance error =")), 1e-5) << summary;
    const double lake = figure(summary, "Final volume in perennial lakes");
    if (k < 0) {
      lake_without = lake;
    } else if (cases[k].lake_gives) {
      EXPECT_LT(lake, lake_without - 10.0) << summary;
    }
  }
}

// The depth an outer run writes for its inset at a point (XYBDYOUTPUT_OVDEP)
// is the water standing there: at the centre of the channel lake's lower
// cell the lake's depth over its ground (102.075 m), at the overland lake's
// cell that lake's, beside them the sheet of water (before, both lakes' cells
// wrote 0.000000 all run, the cells' own sheet, which a lake keeps at 0).
TEST(ChannelRun, TheNestedRunOutputWritesTheLakesDepthOnTheirCells) {
  scratch_dir dir;
  valley_first_hour(dir);
  write_file(dir / "pts.txt", "3\n965.0 1165.0 1\n785.0 1165.0 2\n1025.0 1195.0 3\n");
  write_file(dir / "p.prj", read_file(dir / "p.prj") + "XYBDYOUTPUT_PTS pts.txt\nXYBDYOUTPUT_OVDEP xy.txt\n");
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  int rows = 0;
  for (const std::string& line : lines_of(read_file(dir / "xy.txt"))) {
    if (line.rfind("2010", 0) != 0) continue;
    std::istringstream in(line);
    double date[5], channel_lake = 0, sheet = 0, overland_lake = 0;
    for (double& v : date) in >> v;
    in >> channel_lake >> sheet >> overland_lake;
    ++rows;
    EXPECT_GT(channel_lake, 0.1) << line;  // the lake stands 0.2 m over the cell at the start
    EXPECT_LT(channel_lake, 1.0) << line;
    EXPECT_GT(overland_lake, 0.0) << line;
    EXPECT_LT(sheet, 0.05) << line;
  }
  EXPECT_EQ(rows, 8);
}

// A depth a nested run holds at a cell (XYBDYINPUT_OVDEP) leaves a channel
// lake's cell to the lake, as a held level does, and still holds an ordinary
// cell (before, 0.1 m held on the lake's lower cell booked 180 m3 "gained
// from specified head boundary" that the lake never received: overall error
// 0.25 %, exit 0; 0.5 m, 900 m3 and 1.21 %).
TEST(ChannelRun, AHeldNestedDepthLeavesAChannelLakesCellToTheLake) {
  struct held_cell {
    int row, col;
    bool in_lake;
  } cells[] = {{31, 16, true}, {31, 10, false}};
  for (const held_cell& c : cells) {
    SCOPED_TRACE("row " + std::to_string(c.row) + ", column " + std::to_string(c.col));
    scratch_dir dir;
    valley_first_hour(dir);
    // The cell's number counts the mask's cells row by row.
    int id = 0, row = 0, number = 0;
    for (const std::string& line : lines_of(read_file(dir / "mask.asc"))) {
      if (++row <= 6) continue;
      std::istringstream in(line);
      int col = 0;
      for (std::string v; in >> v;) {
        ++col;
        if (v == "0") continue;
        ++number;
        if (row - 6 == c.row && col == c.col) id = number;
      }
    }
    ASSERT_GT(id, 0);
    std::string xy = "XY_OV_DEPTH\n1\nDATE       TIME \t" + std::to_string(id) + "\n";
    for (int minute = 0; minute <= 60; ++minute) {
      char line[64];
      std::snprintf(line, sizeof line, "2010 07 01 %02d %02d\t0.100000\n", 9 + minute / 60, minute % 60);
      xy += line;
    }
    write_file(dir / "xy.txt", xy);
    write_file(dir / "p.prj", read_file(dir / "p.prj") + "XYBDYINPUT_OVDEP xy.txt\n");
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string summary = read_file(dir / "s.txt");
    const auto f = [&](const char* label) { return figure(summary, label); };
    EXPECT_LT(std::fabs(f("Overall mass balance error =")), 1e-5) << summary;
    const double gained = f("Volume overland gained from specified head boundary:");
    if (c.in_lake)
      EXPECT_EQ(gained + f("Volume overland lost to specified head boundary:"), 0.0) << summary;
    else
      EXPECT_GT(gained, 100.0) << summary;  // the cell is held a tenth of a metre deep as its water runs off
  }
}

// A stream boundary series enters a channel reach's node: one that names the
// lake's structure or the lake itself is refused before the run (before, the
// structure link's flow was dropped without a word and the run exited 0).
TEST(ChannelRun, AStreamBoundarySeriesOnALakeOrStructureIsRefused) {
  struct refused_case {
    const char* linknode;
    const char* message;
  } cases[] = {
      {"3 1",
       "Error: stream boundary input 0 names link 3, a structure: a stream boundary flow enters a "
       "channel reach."},
      {"2 1",
       "Error: stream boundary input 0 names link 2 node 1, which the channel network does not have."}};
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.linknode);
    scratch_dir dir;
    for (const auto& e : fs::directory_iterator(data_dir() / "lakes_beside_channel_lake"))
      fs::copy_file(e.path(), dir / e.path().filename().string());
    add_stream_boundary_series(dir.path(), "p.prj", c.linknode, 0.5);
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "s.txt"));
  }
}

// Cells of rows 20 to 28, columns 20 and 21, in order, as row column
// pairs, per_line[k] pairs on line k.
std::string pair_lines(const std::vector<int>& per_line) {
  std::string t;
  int k = 0;
  for (int count : per_line) {
    for (int p = 0; p < count; ++p, ++k) t += std::to_string(20 + k / 2) + " " + std::to_string(20 + k % 2) + " ";
    t += "\n";
  }
  return t;
}

// A channel lake's cell list is read however its lines run: all on one
// line (as the README writes it), ten and eight, three lines of three
// (before: ten to a line, so that eighteen on one line gave "NUMPTS row: the
// value "LINK" is not a number" and NUMPTS 10 with eighteen pairs on its
// line ran with ten cells).
TEST(ChannelRun, TheLakeCellListIsReadHoweverItsLinesRun) {
  struct layout {
    int numpts;
    std::vector<int> per_line;
  } layouts[] = {{18, {18}}, {18, {10, 8}}, {9, {3, 3, 3}}, {2, {1, 1}}};
  for (const layout& c : layouts) {
    SCOPED_TRACE("NUMPTS " + std::to_string(c.numpts) + " on " + std::to_string(c.per_line.size()) + " lines");
    scratch_dir dir;
    valley_lake_cells(dir, "NUMPTS " + std::to_string(c.numpts) + "\n" + pair_lines(c.per_line));
    std::vector<std::pair<int, int>> read;
    const std::string out = run_in_process(dir, [&](kavro::main_state& ms) {
      if (ms.n_lakes < 1) return;
      for (int p = 1; p <= ms.numpts[1]; ++p) read.emplace_back(ms.lake_search[1][1][p], ms.lake_search[1][2][p]);
    });
    ASSERT_EQ(static_cast<int>(read.size()), c.numpts) << out;
    for (int k = 0; k < c.numpts; ++k) EXPECT_EQ(read[k], std::make_pair(20 + k / 2, 20 + k % 2)) << k;
  }
}

// A line with more pairs than remain, half a pair, or a word among the
// pairs is refused, naming the file and the line.
TEST(ChannelRun, ALakeCellLineWithMorePairsThanRemainOrAWordIsRefused) {
  struct refused {
    std::string cells, message;
  } cases[] = {
      {"NUMPTS 10\n" + pair_lines({18}),
       "chan.txt, line 51: 18 pairs where 10 remain of the 10 NUMPTS cells of lake 1"},
      {"NUMPTS 4\n20 20 20 21\n21 20 21 21 22\n", "chan.txt, line 52: the NUMPTS cells of lake 1 are row column pairs"},
      {"NUMPTS 4\n20 20 20 21\n21 20 lake 21\n", "chan.txt, line 52: NUMPTS row: the value \"lake\" is not a number"},
  };
  for (const refused& c : cases) {
    SCOPED_TRACE(c.message);
    scratch_dir dir;
    valley_lake_cells(dir, c.cells);
    const run_result r = run_program("/usr/bin/timeout", {"20", kavro_binary().string(), "p.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out;
  }
}

// An initial depth on a lake's cells is the lake's water, which its initial
// level already gives: on the channel lake's lower cell (row 31, column 16,
// ground 102.075 m under the lake's initial 102.275 m) and on the overland
// lake's cell (row 30, column 18) it is left out with a warning, and the run
// closes over Green-Ampt soil, with or without the overland lake. Before, the
// channel lake's was booked as surface water beside overland lakes and lost,
// or left unbooked without them and kept (0.74 % of the water that entered
// made here; 3,000 m3, 8.7 %, on a drawn valley), and the overland lake's was
// left unbooked and soaked into the soil (1.0 % made on a drawn valley).
TEST(ChannelRun, AnInitialDepthUnderALakeIsTheLakesWater) {
  for (const bool overland_lakes : {true, false}) {
    SCOPED_TRACE(overland_lakes ? "beside overland lakes" : "alone");
    scratch_dir dir;
    valley_first_hour(dir);
    write_file(dir / "init.asc", valley_index_map(dir, [](int row, int col) {
                 return (col == 16 && (row == 30 || row == 31)) || (row == 30 && col == 18) ? "0.3" : "0";
               }));
    for (const auto& [map, value] :
         {std::pair{"k.asc", "5"}, {"c.asc", "8"}, {"p.asc", "0.45"}, {"m.asc", "0.2"}})
      write_file(dir / map, valley_index_map(dir, [v = value](int, int) { return v; }));
    std::string project =
        read_file(dir / "p.prj") +
        "OV_INIT_DEPTH init.asc\nGREEN_AMPT\nCONDUCTIVITY k.asc\nCAPILLARY c.asc\nPOROSITY p.asc\n"
        "MOISTURE m.asc\n";
    if (!overland_lakes)
      project = without_card(without_card(project, "OVERLAND_LAKE_MAP"), "OVERLAND_LAKE_FILE");
    write_file(dir / "p.prj", project);
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(
                  "the initial overland depth of 1 cell(s) under a channel lake's initial level (270.00 m3)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(
        r.out.find(
            "the initial overland depth of 1 cell(s) under an overland lake's initial level (270.00 m3)") !=
            std::string::npos,
        overland_lakes)
        << r.out;
    const std::string summary = read_file(dir / "s.txt");
    // The cell above the channel lake's level, and without the overland lake its cell too.
    EXPECT_NEAR(figure(summary, "Initial volume on surface="), overland_lakes ? 270.0 : 540.0, 0.005)
        << summary;
    EXPECT_LT(std::fabs(figure(summary, "Overall mass balance error =")), 1e-5) << summary;
  }
}

// Channel water spilling over the bank (OVERBANK_FLOW) onto a stream cell an
// overland lake covers (row 25, column 14, beside node 8 of link 1, whose
// bank stands below the ground) raises the lake: 12 m3/s into the head of
// link 1 floods it for the valley's first hour. Before, the spill went onto
// the cell's own depth, which the lake never counts: 122 m3 lost, 0.15 %.
TEST(ChannelRun, ChannelWaterSpillingOntoAnOverlandLakesCellRaisesTheLake) {
  scratch_dir dir;
  valley_first_hour(dir);
  write_file(dir / "lake.asc", valley_index_map(dir, [](int row, int col) {
               return row == 30 && col == 18 ? "1" : row == 25 && col == 14 ? "2" : "0";
             }));
  write_file(dir / "lake.txt", read_file(dir / "lake.txt") + "LAKE 2 103.382 0.0\n");
  write_file(dir / "pt.txt", "NUMPT 1\nPOINT 1 1 12.0\nNRPDS 0\n");
  write_file(dir / "p.prj", read_file(dir / "p.prj") + "OVERBANK_FLOW\nCHAN_POINT_INPUT pt.txt\n");
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string summary = read_file(dir / "s.txt");
  EXPECT_NEAR(figure(summary, "Total channel point sources="), 12.0 * 3600.0, 200.0) << summary;  // to a step
  EXPECT_GT(figure(summary, "Final volume in overland lakes="), 10000.0) << summary;
  EXPECT_LT(std::fabs(figure(summary, "Overall mass balance error =")), 1e-5) << summary;
}

// A link's OVERBANK or BACKWATER card given twice acts as given once: the
// uniform strip flooded by 30 m3/s under 100 mm/h of rain exchanges the same
// water with its cells. Before, OVERBANK twice made the link a backwater
// link that never spilled (3,321.1 m3 left on the cells against 10,308.7),
// and BACKWATER twice none (19,998.5 m3 into the channel against 16,678.9).
TEST(ChannelRun, ALinkAttributeGivenTwiceActsAsGivenOnce) {
  for (const char* attribute : {"OVERBANK", "BACKWATER"}) {
    SCOPED_TRACE(attribute);
    double lateral[2] = {0.0, 0.0}, surface[2] = {0.0, 0.0};
    for (int times = 1; times <= 2; ++times) {
      scratch_dir dir;
      for (const auto& e : fs::directory_iterator(data_dir() / "channel" / "uniform"))
        fs::copy_file(e.path(), dir / e.path().filename());
      std::string cards = "TRAPEZOID\n";
      for (int k = 0; k < times; ++k) cards += std::string(attribute) + "\n";
      replace_in(dir / "chan.txt", "TRAPEZOID\n", cards);
      replace_in(dir / "pt.txt", "POINT 1 1 2.0", "POINT 1 1 30.0");
      replace_in(dir / "p.prj", "RAIN_INTENSITY    0.000000001", "RAIN_INTENSITY    100");
      replace_in(dir / "p.prj", "RAIN_DURATION     30", "RAIN_DURATION     120");
      const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
      const std::string summary = read_file(dir / "summary.txt");
      lateral[times - 1] = figure(summary, "Total lateral inflow into channels=");
      surface[times - 1] = figure(summary, "Final volume on surface=");
      EXPECT_LT(std::fabs(figure(summary, "Overall mass balance error =")), 1e-5) << summary;
    }
    EXPECT_EQ(lateral[1], lateral[0]);
    EXPECT_EQ(surface[1], surface[0]);
    if (std::string(attribute) == "OVERBANK") {
      EXPECT_GT(surface[0], 0.0);
    }
  }
}

// Point inputs the run would not give as asked are refused before it runs,
// naming the file, its line and the point: one on a structure link's node
// (before, read and never given: 10,800 m3 asked, none booked), a second one
// on a node (before, it replaced the first), and a withdrawal beside the
// channel sediment (before, the withdrawn water's wash load stayed behind:
// 1.37 m3 "in suspension" in channels holding 1.00 m3 of water).
TEST(ChannelRun, APointInputTheRunWouldNotGiveIsRefused) {
  struct refused_case {
    const char* points;
    bool sediment;  // on the eroding strip; else on the valley beside a channel lake
    const char* message;
  } cases[] = {
      {"NUMPT 1\nPOINT 1 3 0.5\nNRPDS 0\n", false,
       "Error: POINT 1 3 in the channel point source file pt.txt, line 2, lies on link 3, a structure link"},
      {"NUMPT 2\nPOINT 5 1 0.5\nPOINT 5 1 -0.05\nNRPDS 0\n", false,
       "Error: POINT 5 1 in the channel point source file pt.txt, line 3, is given twice"},
      {"NUMPT 1\nPOINT 10 1 -0.5\nNRPDS 0\n", true,
       "Error: POINT 10 1 in the channel point source file pt.txt, line 2: the discharge -0.5 m3/s is a "
       "withdrawal, "
       "and the channel sediment (SOIL_EROSION) does not yet take the load of withdrawn water"},
      {"NUMPT 1\nPOINT 10 1 0.5\nNRPDS 1\nINPUT 2010 7 1 10 0\n-0.5\n", true,
       "Error: point 1 in the channel point source file pt.txt, line 5: the discharge -0.5 m3/s is a "
       "withdrawal, "
       "and the channel sediment"},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.points);
    scratch_dir dir;
    if (c.sediment) {
      for (const auto& e : fs::directory_iterator(data_dir() / "channel_runs" / "strip"))
        fs::copy_file(e.path(), dir / e.path().filename());
      fs::copy_file(data_dir() / "sediment_runs" / "sed3.cmt", dir / "map.cmt");
      write_file(dir / "soil.idx", valley_index_map(dir, [](int, int) { return "1"; }));
      std::string project = read_file(dir / "p.prj");
      for (const char* card : {"MAPPING_TABLE", "OV_CON_TRANS", "CHAN_CON_TRANS", "CHAN_DECAY_COEF"})
        project = without_card(project, card);
      write_file(
          dir / "p.prj",
          project + "MAPPING_TABLE map.cmt\nSOIL_EROSION 1\nSAND_SIZE 0.0625\nOUTLET_SED_FLUX sed.otl\n");
    } else {
      valley_first_hour(dir);
      write_file(dir / "p.prj", read_file(dir / "p.prj") + "CHAN_POINT_INPUT pt.txt\n");
    }
    write_file(dir / "pt.txt", c.points);
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("elapsed"), std::string::npos) << r.out;
  }
}

// The flood grid holds the deepest water each cell has stood under, a
// lake's cells under the lake's level: the channel lake's lower cell
// (ground 102.075 m, the lake starting at 102.275 m) and the overland lake's
// cell (row 30, column 18, ground at its initial level). Before, both kept
// the sheet depth a lake's cell never holds: 0.
TEST(ChannelRun, TheFloodGridHoldsTheLakesDepthOnTheirCells) {
  scratch_dir dir;
  valley_first_hour(dir);
  write_file(dir / "p.prj", read_file(dir / "p.prj") + "FLOOD_GRID flood.asc\n");
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<std::vector<double>> grid;
  for (const std::string& line : lines_of(read_file(dir / "flood.asc"))) {
    std::istringstream in(line);
    std::vector<double> row;
    for (double v; in >> v;) row.push_back(v);
    if (row.size() == 32) grid.push_back(row);
  }
  ASSERT_EQ(grid.size(), 36u);
  EXPECT_GE(grid[30][15], 0.2);  // the channel lake's lower cell
  EXPECT_GT(grid[29][17], 0.1);  // the overland lake's cell
}

// The flood grid's largest depth is never below the depth a cell ends
// with: the 1 x 40 strip flooded over its 3 m bank by 200 m3/s for half an
// hour spills after the last routing pass too. Before, cell 1 ended 0.2213 m
// deep on a flood grid that gave it 0.2137 m, and every cell of the strip
// ended deeper than its grid said (the grid took its depths after routing
// only).
TEST(ChannelRun, TheFloodGridHoldsAtLeastTheDepthsTheRunEndsWith) {
  scratch_dir dir;
  for (const auto& e : fs::directory_iterator(data_dir() / "channel" / "uniform"))
    fs::copy_file(e.path(), dir / e.path().filename().string());
  replace_in(dir / "chan.txt", "BANKFULL_DEPTH 1.5", "BANKFULL_DEPTH 3");
  replace_in(dir / "pt.txt", "POINT 1 1 2.0", "POINT 1 1 200.0");
  write_file(dir / "p.prj",
             without_card(read_file(dir / "p.prj"), "TOT_TIME") +
                 "TOT_TIME 30\nOVERBANK_FLOW\nDEPTH dep\nMAP_FREQ 30\nMAP_TYPE 0\nFLOOD_GRID fg.asc\n");
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The seventh line of each grid holds the strip's 40 cells.
  const auto cells = [](const fs::path& p) {
    std::vector<double> row;
    const std::vector<std::string> lines = lines_of(read_file(p));
    if (lines.size() < 7) return row;
    std::istringstream in(lines[6]);
    for (double v; in >> v;) row.push_back(v);
    return row;
  };
  const std::vector<double> largest = cells(dir / "fg.asc"), last = cells(dir / "dep" / "depth.0002.asc");
  ASSERT_EQ(largest.size(), 40u);
  ASSERT_EQ(last.size(), 40u);
  EXPECT_GT(last[0], 0.1);  // the flood reached the cells
  for (size_t c = 0; c < 40; ++c) EXPECT_GE(largest[c], last[c]) << "column " << c + 1;
}

// A POINTSOURCE card of the channel file binds a named time series of
// inflow (m3/s) to its node: 2 m3/s at the head of link 1 for the valley's
// first hour, or -0.3 m3/s drawn from its node 12, which takes what the
// node holds. Before, the card was read and its series never bound: the
// node took nothing and nothing said so. A name no series has, a node of
// the weir's link or one the lake holds from the start is refused; a
// misspelt card is named, with the card meant, and feeds nothing (before,
// any misspelt word of the channel file was dropped without a word).
TEST(ChannelRun, APointSourceSeriesOfTheChannelFileFeedsItsNode) {
  struct series_case {
    const char* after;  // the channel file's line the card follows
    const char* card;
    double q;  // the series' value (m3/s)
    const char* refusal;
    const char* warning = nullptr;
  } cases[] = {
      {"ELEV 104.400\n", "POINTSOURCE inflow\n", 2.0, nullptr},
      {"ELEV 101.100\n", "POINTSOURCE inflow\n", -0.3, nullptr},
      {"ELEV 104.400\n", "POINTSOURCE nosuch\n", 2.0,
       "chan.txt, line 21: POINTSOURCE at node 1 of link 1 names the time series \"nosuch\", which no "
       "TIME_SERIES_FILE gives"},
      {"CREST_LENGTH 5.0\n", "POINTSOURCE inflow\n", 2.0,
       "POINTSOURCE at node 13 of link 3: a lake or structure link's nodes take no point input"},
      {"ELEV 100.800\n", "POINTSOURCE inflow\n", 2.0,
       "Error: the POINTSOURCE at node 13 of link 1 in the channel input file lies on a node a channel lake "
       "holds "
       "from the start"},
      // Above the link's first NODE card the card names no node (before, it
      // fed nothing and the run said nothing).
      {"MANNINGS_N 0.035\n", "POINTSOURCE inflow\n", 2.0,
       "chan.txt, line 15: POINTSOURCE in link 1 comes before any NODE card of the link"},
      {"ELEV 104.400\n", "POINTSOURC inflow\n", 2.0, nullptr,
       "Warning: line 21 of the channel input file chan.txt begins with \"POINTSOURC\", which is no card of "
       "the file "
       "(did you mean POINTSOURCE?); the line is not used."},
  };
  for (const series_case& c : cases) {
    SCOPED_TRACE(std::string(c.card) + " after " + c.after);
    scratch_dir dir;
    valley_first_hour(dir);
    replace_in(dir / "chan.txt", c.after, std::string(c.after) + c.card);
    const std::string q = std::to_string(c.q);
    write_file(dir / "ps.ts",
               "KAVRO_TS\ninflow\nABSOLUTE\n2010 7 1 0 0 " + q + "\n2010 7 2 0 0 " + q + "\nEND_TS\n");
    write_file(dir / "p.prj", read_file(dir / "p.prj") + "TIME_SERIES_FILE ps.ts\n");
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    if (c.refusal) {
      EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
      EXPECT_NE((r.out + r.err).find(c.refusal), std::string::npos) << r.out << r.err;
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string summary = read_file(dir / "s.txt");
    const double given = figure(summary, "Total channel point sources=");
    if (c.warning) {
      EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
      EXPECT_EQ(given, 0.0) << summary;
    } else {
      if (c.q > 0)
        EXPECT_NEAR(given, c.q * 3600.0, 0.01 * c.q * 3600.0) << summary;
      else
        EXPECT_LT(given, -100.0) << summary;  // the last node passes on the valley's runoff
      EXPECT_GE(given, c.q * 3600.0 - 30.0) << summary;
    }
    EXPECT_LT(std::fabs(figure(summary, "Overall mass balance error =")), 1e-5) << summary;
    // The event's own balance counts the series too (before, its block read
    // 0.0 and "mass conservation error: -19.856631 percent" for 2 m3/s).
    EXPECT_NEAR(figure(summary, "volume of stream point sources:"), given, 0.06) << summary;
    EXPECT_LT(std::fabs(figure(summary, "mass conservation error:")), 1e-4) << summary;
  }
}

}  // namespace
}  // namespace kavro_test
