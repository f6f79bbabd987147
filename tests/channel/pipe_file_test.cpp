// The pipe files: reaches cut by SUPERLINK_C_OPT, the grid pipe file's word
// codes, and pipe and drain files that a run refuses, each naming the file,
// the line and the value.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "channel/pipe_file.h"
#include "channel/pipe_networks.h"
#include "pipe_test_support.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

// The arrays are 1-based and indexed by reach first, then link. superlink_cnodes[link] is read
// after loading, so it counts the reaches left by the cutting (6 for link 1 of the next test), not
// the pipes of the file.
std::vector<double> reach_lengths(const kavro::main_state& ms, int link) {
  std::vector<double> out;
  for (int k = 1; k <= ms.superlink_cnodes[link]; ++k) out.push_back(ms.dxc[k][link]);
  return out;
}

// Loads three superlinks that each take a different path through the cutting: one long pipe, two
// pipes with an inlet node between them, and a pipe too short to hold two 10 m end reaches. It
// then checks the lengths, and that inverts, inlet types, sections and node numbers were carried
// over to the new numbering.
TEST(PipeFile, RefinedReachesAreShortAtTheEndsOfEverySuperlink) {
  scratch_dir dir;
  auto ms = pipe_grid(1, 2, 10.0, {1, 1}, {105, 105});
  // Set before load_superlink, because the cutting takes place during that call.
  ms->superlink_c_opt_on = 1;
  // Links 1 and 2 run in series from junction 1 over 2 to 3, and link 3 joins 1 to 3 directly.
  // Each slope fits its inverts: (101 - 100) / 500 = 0.002, 0.5 / 100 = 0.005 and 2 / 5 = 0.4.
  // Keep them in step when changing a number, as a slope that disagrees with its inverts is
  // refused.
  const std::string pipes =
      "SJUNC 1 105 101 1 0 1 1\nSJUNC 2 105 100 1 0 1 2\nSJUNC 3 105 99 1 11 1 2\n"
      "CONNECT 1 1 2\nCONNECT 2 2 3\nCONNECT 3 1 3\n"
      "SLINK 1 1\nNODE 1 105 101 0 0 1 1\nNODE 2 105 100 0 0 1 2\nPIPE 1 1 0.5 0.5 0.002 0.013 500\n"
      "SLINK 2 2\nNODE 1 105 100 0 0 1 1\nNODE 2 105 99.5 0 1 1 2 0.6 0.5\nNODE 3 105 99 0 0 1 2\n"
      "PIPE 1 1 0.5 0.5 0.005 0.013 100\nPIPE 2 3 0.5 0.8 0.005 0.013 100\n"
      "SLINK 3 1\nNODE 1 105 101 0 0 1 1\nNODE 2 105 99 0 0 1 2\nPIPE 1 1 0.5 0.5 0.4 0.013 5\n";
  ASSERT_EQ(load_superlink(*ms, dir, pipes), 0);
  // The 500 m pipe gives 10 m at each end and splits the other 480 m into four reaches of 120 m.
  // These lengths are exact in binary, so the vectors can be compared with ==.
  EXPECT_EQ(reach_lengths(*ms, 1), (std::vector<double>{10, 120, 120, 120, 120, 10}));
  // Two pipes of 100 m are each cut once, 10 m from the outer end of the link. The file's middle
  // node stays a node, between the two 90 m reaches.
  EXPECT_EQ(reach_lengths(*ms, 2), (std::vector<double>{10, 90, 90, 10}));
  // 5 m cannot hold two ends of 10 m, so the pipe is cut into four equal reaches, 5 / 4 = 1.25 m.
  EXPECT_EQ(reach_lengths(*ms, 3), (std::vector<double>{1.25, 1.25, 1.25, 1.25}));
  // The inserted nodes lie on the line between their neighbours and take
  // no water; the file's nodes keep their own values.
  EXPECT_DOUBLE_EQ(ms->slink_node_Zinv[2][1], 101.0 - 10.0 / 500.0);
  // Six reaches have seven nodes, so the file's node 2 of link 1 is now node 7 and keeps its
  // invert of 100 m.
  EXPECT_DOUBLE_EQ(ms->slink_node_Zinv[7][1], 100.0);
  // Node 2 of link 2 is inserted 10 m down a pipe that falls 0.5 m in 100 m, which gives 99.95 m.
  EXPECT_DOUBLE_EQ(ms->slink_node_Zinv[2][2], 100.0 - 0.5 * 10.0 / 100.0);
  // Node 2 is inserted and must not take water. The inlet of type 1 that the file gives to its own
  // node 2 has moved to node 3, as the next line checks.
  EXPECT_EQ(ms->inlet_type[2][2], 0);
  EXPECT_EQ(ms->inlet_type[3][2], 1);
  // Measured up from the lower end: node 4 lies 10 m before the last node, at 99 + 0.05 = 99.05 m.
  EXPECT_DOUBLE_EQ(ms->slink_node_Zinv[4][2], 99.0 + 0.5 * 10.0 / 100.0);
  EXPECT_EQ(ms->sec_type[4][2], 3);  // the last piece keeps its pipe's section
  // otc_node leads from a node number of the file to its number after cutting. In link 2 the
  // file's nodes 2 and 3 become 3 and 5, with the inserted nodes 2 and 4 around them; in link 1
  // node 2 becomes 7.
  EXPECT_EQ(ms->otc_node[2][2], 3);
  EXPECT_EQ(ms->otc_node[3][2], 5);
  EXPECT_EQ(ms->otc_node[2][1], 7);
  // The largest reach count of the three links after cutting, from link 1; the file itself has at
  // most two pipes in a link.
  EXPECT_EQ(ms->superlink_max_pipes, 6);
  // nnodes still holds the pipe count of the file, 2, although link 2 now has four reaches.
  EXPECT_EQ(ms->nnodes[2], 2);
}

// The word is matched whatever its case and with blanks or tabs before it. Code 4 stands for both
// the heading and an empty line, so a caller cannot tell these two apart by the code alone.
TEST(PipeFile, GridPipeWordCodes) {
  struct row {
    const char* line;
    int code;
    const char* rest;
  } rows[] = {{"PIPECELLS 4", 0, "4"},   {"  cellij 3 5", 1, "3 5"}, {"\tNumPipes 2", 2, "2"},
              {"SPIPE 1 2 0.5", 3, "1 2 0.5"}, {"GRIDPIPEFILE", 4, ""}, {"", 4, ""}};
  for (const row& r : rows) {
    // A fresh string for each row, since pipe_card_code changes its argument: it leaves only what
    // follows the word.
    std::string line = r.line;
    EXPECT_EQ(kavro::pipe_card_code(line), r.code) << r.line;
    // Rows of code 4 have nothing after the word. On an empty string find_first_not_of returns
    // npos and substr would throw, so the remainder is compared for codes 0 to 3 only.
    if (r.code < 4) {
      EXPECT_EQ(line.substr(line.find_first_not_of(" \t")), r.rest) << r.line;
    }
  }
}

// Leaky pipes and the grid pipe file that lays them under their cells.
TEST(PipeFile, GridPipeFilesLayLeakyPipesUnderActiveCellsOrAreRefused) {
  // One superlink of two pipes in a row of three cells, of which the middle one is inactive. Nodes
  // 1 and 2 stand in column 1 and node 3 in column 3, so the nodes avoid the inactive cell.
  const std::string leaky =
      "SJUNC 1 105 101 1 0 1 1\nSJUNC 2 105 100 1 888 1 3\nCONNECT 1 1 2\n"
      "SLINK 1 2\nNODE 1 105 101 0 0 1 1\nNODE 2 105 100.5 0 0 1 1\nNODE 3 105 100 0 0 1 3\n"
      "PIPE 1 1 0.3 0.3 0.01 0.013 50 1e-5 10 1\nPIPE 2 1 0.3 0.3 0.01 0.013 50 1e-5 10 1\n";
  const std::string good =
      "GRIDPIPEFILE\nPIPECELLS 2\nCELLIJ 1 1\nNUMPIPES 2\nSPIPE 1 1 0.5\nspipe 1 2 0.25\n"
      "CellIJ 1 3\nNumPipes 1\nSPIPE 1 3 1.0\n";
  {
    scratch_dir dir;
    auto ms = pipe_grid(1, 3, 20.0, {1, 0, 1}, {105, 105, 105});
    write_file(dir / "pipes.gpi", good);
    ms->grid_pipe_path = (dir / "pipes.gpi").string();
    ASSERT_EQ(load_superlink(*ms, dir, leaky), 0);
    EXPECT_EQ(ms->superlink_tiles_on, 1);
    EXPECT_EQ(ms->gpi_num_cells, 2);
    // The largest count in a single cell, here 2 of 2 and 1, and not the total of 3.
    EXPECT_EQ(ms->gpi_max_pipes, 2);
    EXPECT_EQ(ms->gpi_ncellsingrid[1], 2);
    EXPECT_EQ(ms->gpi_ncellsingrid[2], 1);
    // The first index is the cell's place in the file and the second the SPIPE card within that
    // cell: the second card of the first cell names node 2.
    EXPECT_EQ(ms->gpi_node[1][2], 2);
    EXPECT_EQ(ms->gpi_gnum[1][2], 1);
    EXPECT_EQ(ms->gpi_gnum[2][1], 2);  // column 3 is the second active cell
    EXPECT_DOUBLE_EQ(ms->gpi_pct[1][2], 0.25);
  }
  // Replaces the first match, with case counting. If `from` is not in the text, find returns npos
  // and replace throws, so an edit that no longer fits ends the test instead of passing the good
  // file off as a bad one.
  const auto changed = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct row {
    const char* label;
    std::string gpi;
    const char* says;
  } rows[] = {
      {"a cell outside the watershed", changed("CellIJ 1 3", "CellIJ 1 2"), "line 7: row 1 column 2 is not an active cell"},
      {"a cell off the grid", changed("CellIJ 1 3", "CellIJ 4 3"), "line 7: row 4 column 3 is not an active cell"},
      {"a link the network lacks", changed("SPIPE 1 3 1.0", "SPIPE 2 3 1.0"), "line 9: link 2 is outside 1..1"},
      {"a node beyond its link", changed("SPIPE 1 3 1.0", "SPIPE 1 4 1.0"), "line 9: node 4 is outside 1..3 of link 1"},
      {"a share above one", changed("spipe 1 2 0.25", "spipe 1 2 1.5"), "line 6: share 1.5 is outside 0..1"},
      {"fewer SPIPE lines than NUMPIPES", changed("spipe 1 2 0.25\n", ""), "cell 1 lists 1 SPIPE cards, NUMPIPES gives 2"},
      {"more cells than PIPECELLS", changed("PIPECELLS 2", "PIPECELLS 1"), "more CELLIJ cards than the 1 of PIPECELLS"},
      {"a count that is not a number", changed("NUMPIPES 2", "NUMPIPES two"), "line 4: NUMPIPES needs a count"},
      {"no heading", changed("GRIDPIPEFILE", "GRIDPIPE"), "the first word must be GRIDPIPEFILE"},
  };
  // Each case gets its own directory and grid, so nothing that a refused load has half filled in
  // reaches the next one.
  for (const row& r : rows) {
    scratch_dir dir;
    auto ms = pipe_grid(1, 3, 20.0, {1, 0, 1}, {105, 105, 105});
    write_file(dir / "pipes.gpi", r.gpi);
    ms->grid_pipe_path = (dir / "pipes.gpi").string();
    // The capture ends before the first EXPECT. GoogleTest prints its failures to stdout, so they
    // would otherwise land in the captured text, and a second capture cannot start while one is
    // open.
    testing::internal::CaptureStdout();
    const int code = load_superlink(*ms, dir, leaky);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(code, 0) << r.label;
    EXPECT_NE(out.find(r.says), std::string::npos) << r.label << "\n" << out;
    EXPECT_NE(out.find("pipes.gpi"), std::string::npos) << r.label;
  }
  // Leaky pipes without a grid pipe file stop the run too.
  scratch_dir dir;
  // The same grid and network as in the load that succeeded; only grid_pipe_path is not set, so
  // the refusal can be put down to that.
  auto ms = pipe_grid(1, 3, 20.0, {1, 0, 1}, {105, 105, 105});
  testing::internal::CaptureStdout();
  EXPECT_NE(load_superlink(*ms, dir, leaky), 0);
  testing::internal::GetCapturedStdout();
  // error_rec is global and outlives this test, so it is put back to its initial value for the
  // tests that run after it in the same process.
  kavro::error_rec = kavro::error_record{};
}

// The whole-run fixture of the pit and its pipe, with `pipes` as its pipe
// file and `extra` cards added to the project.
run_result run_with(const std::string& pipes, const std::string& extra = "", const std::string& drains = "") {
  scratch_dir dir;
  // The fixture is copied before anything is written: copy_file throws when its target exists, so
  // a pipes.txt written first would stop the copying.
  for (const auto& e : fs::directory_iterator(data_dir() / "pipe_runs" / "sewer"))
    fs::copy_file(e.path(), dir / e.path().filename().string());
  write_file(dir / "pipes.txt", pipes);
  // Writing the file does not bring it into the run. The caller must also pass a STORM_DRAIN card
  // naming drains.txt in `extra`.
  if (!drains.empty()) write_file(dir / "drains.txt", drains);
  // The old project is read in full before write_file is called on the same path. `extra` is
  // joined on with nothing between, so it has to bring its own line ends.
  write_file(dir / "p.prj", read_file(dir / "p.prj") + extra);
  return run_program(kavro_binary(), {"p.prj"}, dir.path());
}

std::string fixture_pipes() { return read_file(data_dir() / "pipe_runs" / "sewer" / "pipes.txt"); }

// Changes the first match only. A missing `from` is reported but does not stop the test: the text
// comes back unchanged and the row still runs. EXPECT is used since ASSERT cannot stand in a
// function that returns a value.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Every row is a whole run of the program on an edited fixture, so it covers the exit code and the
// printed message as a user meets them, not just the reader's return value.
TEST(PipeFile, BadPipeFilesStopTheRunNamingWhatIsWrong) {
  const std::string pipes = fixture_pipes();
  const std::string one_drain =
      "SJUNC 1 100 98 1 1 1 1 0.6 0.5\nSJUNC 2 99 97 1 888 1 3 0 0\nCONNECT 1 1 2\n"
      "SLINK 1 1\nNODE 1 100 98 0 0 1 1\nNODE 2 99 97 0 0 1 3\nPIPE 1 1 0.3 0.3 0.01 0.013 100\n";
  // A row should trip only the check it names. A slope of 1.0 lies within -1..1 and so reaches the
  // comparison with the inverts, which fall 0.5 m in 50 m. The superjunction without plan area
  // also changes from type 1 to 0, because at type 1 its zero area would be refused as a junction
  // taking water. The NUL row passes its length, 34, as a plain literal would end at the NUL, and
  // splits off the "7" so that it is not read as part of an octal escape.
  struct row {
    const char* label;
    std::string pipes, extra, drains;
    // All of these must appear, in any order. The 1e-320 diameter uses two pieces so that the way
    // such a tiny number is printed is left open.
    std::vector<std::string> says;
  } rows[] = {
      {"section type 4", replaced(pipes, "PIPE 1 1 0.3", "PIPE 1 4 0.3"), "", "",
       {"Error: pipe cross-section type not valid: node 1 link 1.", "line 11"}},
      {"an outlet into channel link 0", replaced(pipes, "SJUNC 2 99.0 96.0 1.0 888 1 3", "SJUNC 2 99.0 96.0 1.0 999 0 3"),
       "", "", {"Superlink outlet channel link not found, at superjunction 2", "terminate on stream arcs."}},
      {"a drain junction starting two links", pipes, "STORM_DRAIN drains.txt\n",
       "SJUNC 1 100 98 1 1 1 1 0.6 0.5\nSJUNC 2 99 97 1 888 1 3 0 0\nSJUNC 3 100 98 1 1 1 1 0.6 0.5\n"
       "CONNECT 1 3 1\nCONNECT 2 3 2\nCONNECT 3 1 2\n"
       "SLINK 1 1\nNODE 1 100 98 0 0 1 1\nNODE 2 100 98 0 0 1 1\nPIPE 1 1 0.3 0.3 0.0 0.013 100\n"
       "SLINK 2 1\nNODE 1 100 98 0 0 1 1\nNODE 2 99 97 0 0 1 3\nPIPE 1 1 0.3 0.3 0.01 0.013 100\n"
       "SLINK 3 1\nNODE 1 100 98 0 0 1 1\nNODE 2 99 97 0 0 1 3\nPIPE 1 1 0.3 0.3 0.01 0.013 100\n",
       {"Superjunction 3 is upstream of more than one link", "drains.txt, line 5"}},
      {"a link number beyond the links", replaced(pipes, "CONNECT 1 1 2", "CONNECT 2 1 2"), "", "",
       {"pipes.txt, line 4: link number 2 is outside 1..1"}},
      {"an inlet off the grid", replaced(pipes, "SJUNC 1 100.0 98.0 2.0 1 1 1", "SJUNC 1 100.0 98.0 2.0 1 1 5"), "",
       "", {"pipes.txt, line 2: junction 1 (type 1) stands at row 1 column 5"}},
      {"an inlet on a cell outside the watershed",
       replaced(pipes, "SJUNC 1 100.0 98.0 2.0 1 1 1", "SJUNC 1 100.0 98.0 2.0 1 1 2"), "", "",
       {"pipes.txt, line 2: junction 1 (type 1) stands at row 1 column 2"}},
      {"a superlink from a junction to itself", replaced(pipes, "CONNECT 1 1 2", "CONNECT 1 1 1"), "", "",
       {"pipes.txt, line 4: link 1 runs from junction 1 to itself"}},
      {"an arch at a superlink end", replaced(pipes, "PIPE 4 1 0.3", "PIPE 4 2 0.3"), "", "",
       {"pipes.txt, line 14: pipe 4 ends superlink 1, and an arch has no critical or normal depth"}},
      {"an outlet into a channel of a run without channels",
       replaced(pipes, "SJUNC 2 99.0 96.0 1.0 888 1 3", "SJUNC 2 99.0 96.0 1.0 999 1 3"), "", "",
       {"pipes.txt, line 3: junction 2 is an outlet into channel link 1 node 3, but the run routes no channels"}},
      {"a drain chain ending at an inlet junction", pipes, "STORM_DRAIN drains.txt\n",
       replaced(one_drain, "SJUNC 2 99 97 1 888", "SJUNC 2 99 97 1 1"),
       {"drains.txt, line 2: junction 2 (type 1) is neither an outlet"}},
      {"an outlet at a link's upstream end", replaced(pipes, "CONNECT 1 1 2", "CONNECT 1 2 1"), "", "",
       {"pipes.txt, line 4: link 1 starts at junction 2, an outlet (type 888)"}},
      {"a value that is not a number", replaced(pipes, "PIPE 3 1 0.3 0.3 0.01", "PIPE 3 1 0.3 0.3 nan"), "", "",
       {"pipes.txt, line 13: slope \"nan\" is not a finite number"}},
      {"a missing node", replaced(pipes, "NODE 3 100.0 97.0 0.0 0 1 1 0 0\n", ""), "", "",
       {"link 1 (SLINK on line 5) has no NODE 3 before its last PIPE"}},
      {"a junction beyond the junctions", replaced(pipes, "CONNECT 1 1 2", "CONNECT 1 1 3"), "", "",
       {"pipes.txt, line 4: downstream junction 3 is outside 1..2"}},
      {"a node beyond its block", replaced(pipes, "NODE 5 100.0", "NODE 7 100.0"), "", "",
       {"pipes.txt, line 10: node number 7 is outside 1..5"}},
      {"an outlet onto a cell off the grid",
       replaced(pipes, "SJUNC 2 99.0 96.0 1.0 888 1 3", "SJUNC 2 99.0 96.0 1.0 888 2 3"), "", "",
       {"pipes.txt, line 3: junction 2 (type 888) stands at row 2 column 3"}},
      {"a drain outlet into a superjunction the network lacks", pipes, "STORM_DRAIN drains.txt\n",
       replaced(one_drain, "SJUNC 2 99 97 1 888 1 3", "SJUNC 2 99 97 1 666 9 0"),
       {"drains.txt, line 2: junction 2 is an outlet into superjunction 9; the superlink network has 1..2"}},
      {"a drain outlet into a fixed-head superjunction", pipes, "STORM_DRAIN drains.txt\n",
       replaced(one_drain, "SJUNC 2 99 97 1 888 1 3", "SJUNC 2 99 97 1 666 2 0"),
       {"drains.txt, line 2: junction 2 is an outlet into superjunction 2, which holds a fixed head (type 888)"}},
      {"a pipe count larger than the file", replaced(pipes, "SLINK 1 4", "SLINK 1 400000000"), "", "",
       {"pipes.txt, line 5: pipe count 400000000 is larger than the lines left in the file"}},
      // Values no solver can run.
      {"no plan area at a junction taking water",
       replaced(pipes, "SJUNC 1 100.0 98.0 2.0", "SJUNC 1 100.0 98.0 0.0"), "", "",
       {"pipes.txt, line 2: plan area 0 of a junction taking water (type 1) must be positive"}},
      {"a plan area of 1e300", replaced(pipes, "SJUNC 1 100.0 98.0 2.0", "SJUNC 1 100.0 98.0 1e300"), "", "",
       {"pipes.txt, line 2: plan area 1e+300 is outside 0..100000"}},
      {"a ground of 1e308", replaced(pipes, "SJUNC 1 100.0 98.0", "SJUNC 1 1e308 98.0"), "", "",
       {"pipes.txt, line 2: ground elevation 1e+308 is outside -1000..9000"}},
      {"a grate of 99999999999 m", replaced(pipes, "SJUNC 1 100.0 98.0 2.0 1 1 1 0.6 0.5",
                                             "SJUNC 1 100.0 98.0 2.0 1 1 1 0.6 99999999999"),
       "", "", {"pipes.txt, line 2: grate diameter 1e+11 is outside 0..10"}},
      {"a hexadecimal grate", replaced(pipes, "SJUNC 1 100.0 98.0 2.0 1 1 1 0.6", "SJUNC 1 100.0 98.0 2.0 1 1 1 0x10"),
       "", "", {"pipes.txt, line 2: grate side length \"0x10\" is not a number"}},
      {"a NUL in a number", replaced(pipes, "SJUNC 1 100.0 98.0 2.0 1 1 1 0.6", std::string("SJUNC 1 100.0 98.0 2.0 1 1 1 0.6\0" "7", 34)),
       "", "", {"pipes.txt, line 2: grate side length \"0.6"}},
      {"a slope of 1.0 for inverts falling 0.01", replaced(pipes, "PIPE 2 1 0.3 0.3 0.01", "PIPE 2 1 0.3 0.3 1.0"),
       "", "", {"pipes.txt, line 12: slope 1 disagrees with the inverts of its nodes"}},
      {"a slope of 1e10", replaced(pipes, "PIPE 3 1 0.3 0.3 0.01", "PIPE 3 1 0.3 0.3 1e10"), "", "",
       {"pipes.txt, line 13: slope 1e+10 is outside -1..1"}},
      {"a diameter of 1e-320", replaced(pipes, "PIPE 1 1 0.3", "PIPE 1 1 1e-320"), "", "",
       {"pipes.txt, line 11: pipe size", "is outside 0.01..20"}},
      {"a diameter of 1e308", replaced(pipes, "PIPE 1 1 0.3", "PIPE 1 1 1e308"), "", "",
       {"pipes.txt, line 11: pipe size 1e+308 is outside 0.01..20"}},
      {"a Manning n of 2", replaced(pipes, "PIPE 4 1 0.3 0.3 0.01 0.013", "PIPE 4 1 0.3 0.3 0.01 2"), "", "",
       {"pipes.txt, line 14: Manning n 2 is outside 0.005..1"}},
      {"a PIPE after its block's last", pipes + "PIPE 5 1 0.3 0.3 0.01 0.013 50.0 0 0 1\n", "", "",
       {"pipes.txt, line 15: PIPE stands outside an SLINK block"}},
      {"an empty pipe file", "", "", "", {"pipes.txt: it has no SJUNC line"}},
      // A value too many: the values around it may stand a column off.
      {"a value past a pipe's last",
       replaced(pipes, "PIPE 2 1 0.3 0.3 0.01 0.013 50.0 0 0 1", "PIPE 2 1 0.3 0.3 0.01 0.013 50.0 0 0 1 7"), "", "",
       {"pipes.txt, line 12: \"7\" follows the last value of its PIPE card"}},
      {"a value past a node's last",
       replaced(pipes, "NODE 2 100.0 97.5 0.0 0 1 1 0 0", "NODE 2 100.0 97.5 0.0 0 1 1 0 0 0.5"), "", "",
       {"pipes.txt, line 7: \"0.5\" follows the last value of its NODE card"}},
      {"a value past a drain junction's last", pipes, "STORM_DRAIN drains.txt\n",
       replaced(one_drain, "SJUNC 2 99 97 1 888 1 3 0 0", "SJUNC 2 99 97 1 888 1 3 0 0 1"),
       {"drains.txt, line 2: \"1\" follows the last value of its SJUNC card"}},
      {"a value past a link's pipe count", replaced(pipes, "SLINK 1 4", "SLINK 1 4 4"), "", "",
       {"pipes.txt, line 5: \"4\" follows the last value of its SLINK card"}},
      {"a value past a connection", replaced(pipes, "CONNECT 1 1 2", "CONNECT 1 1 2 3"), "", "",
       {"pipes.txt, line 4: \"3\" follows the last value of its CONNECT card"}},
      {"a drain outlet into a superjunction without plan area",
       replaced(pipes, "SJUNC 1 100.0 98.0 2.0 1 1 1", "SJUNC 1 100.0 98.0 0.0 0 1 1"),
       "STORM_DRAIN drains.txt\n", replaced(one_drain, "SJUNC 2 99 97 1 888 1 3", "SJUNC 2 99 97 1 666 1 0"),
       {"drains.txt, line 2: junction 2 is an outlet into superjunction 1, whose plan area 0 cannot store"}},
  };
  for (const row& r : rows) {
    const run_result res = run_with(r.pipes, r.extra, r.drains);
    // Exactly 1, not just any code but 0, so that a run ended by a signal or some other code does
    // not count as a refusal.
    EXPECT_EQ(res.exit_code, 1) << r.label << "\n" << res.out;
    for (const std::string& s : r.says) EXPECT_NE(res.out.find(s), std::string::npos) << r.label << ": " << s << "\n" << res.out;
  }
}

// The log is opened early enough that a failure ends the run before "Running" is printed, with the
// file named in the message.
TEST(PipeFile, AFlowLogThatCannotBeWrittenStopsTheRun) {
  scratch_dir dir;
  // Copied here and not through run_with, which sets up and runs in one call and leaves no moment
  // to put the folder in place.
  for (const auto& e : fs::directory_iterator(data_dir() / "pipe_runs" / "sewer"))
    fs::copy_file(e.path(), dir / e.path().filename().string());
  // Opening a directory for writing fails for every user, whereas a read-only file could still be
  // written by an administrator.
  fs::create_directory(dir / "superlink_flows.out");  // a folder where the log would go
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("Can't open file superlink_flows.out'"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Running"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kavro_test
