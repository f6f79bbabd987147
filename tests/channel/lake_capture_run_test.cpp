// A channel lake that rises over a channel node's cell takes the node in,
// and gives it back as it falls below the cell: the node's water, what
// crossed its bank in the step it was taken, its point input, the tracer
// they carry and the sediment on its bed stay in the books, and a run cut
// while the lake holds the node continues exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

struct capture_row {
  const char* name;
  bool tracer_over_bed;   // a tracer in the rain and the point inputs, also on the fine sediment, over an
                          // erodible bed
  std::vector<int> cuts;  // minutes after the start; the first also runs under the sanitizers
};

const capture_row capture_rows[] = {
    {"water", false, {30, 60}},
    {"tracer_over_an_erodible_bed", true, {30}},
};

// The row's name in the test's name and its messages.
void PrintTo(const capture_row& row, std::ostream* os) { *os << row.name; }

// Every figure after `label` in `text`, past its leader of dots or blanks.
std::vector<double> every_figure(const std::string& text, const std::string& label) {
  std::vector<double> out;
  for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1))
    out.push_back(figure_after_leader(text.substr(at), label));
  return out;
}

// The rows of a time series file without their time column, first..last.
std::vector<std::string> values_of_rows(const std::string& text, size_t first, size_t last) {
  std::vector<std::string> out;
  const std::vector<std::string> rows = lines_of(text);
  for (size_t i = first; i <= last && i <= rows.size(); ++i) {
    const std::string& row = rows[i - 1];
    const size_t time_end = row.find(' ', row.find_first_not_of(' '));
    out.push_back(time_end == std::string::npos ? std::string() : row.substr(time_end));
  }
  return out;
}

// A map of the fixture's 3 x 8 grid holding `value` on every cell.
std::string uniform_map(const fs::path& dir, const char* value) {
  const std::vector<std::string> elevation = lines_of(read_file(dir / "elevation.asc"));
  std::string map;
  for (size_t i = 0; i < 6; ++i) map += elevation[i] + "\n";
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 8; ++c) map += std::string(c ? " " : "") + value;
    map += "\n";
  }
  return map;
}

class LakeTakesNodes : public testing::TestWithParam<capture_row> {};

TEST_P(LakeTakesNodes, KeepsWhatReachedThemAndContinuesExactly) {
  const capture_row& row = GetParam();
  scratch_dir dir;
  for (const auto& e : fs::directory_iterator(data_dir() / "lake_takes_nodes"))
    fs::copy_file(e.path(), dir / e.path().filename().string());
  std::string cards = read_file(dir / "p.prj");
  if (row.tracer_over_bed) {
    cards +=
        "GREEN_AMPT\nCONDUCTIVITY k.asc\nCAPILLARY cap.asc\nPOROSITY por.asc\nMOISTURE moi.asc\n"
        "MAPPING_TABLE tracer_sed.cmt\nOV_CON_TRANS\nCHAN_CON_TRANS\nSOIL_EROSION 1\nSAND_SIZE 0.0625\n"
        "OUTLET_SED_FLUX sed.otl\nSEDIMENT_CONTAM\n";
    for (const auto& [name, value] :
         std::initializer_list<std::pair<const char*, const char*>>{{"k.asc", "0.2"},
                                                                    {"cap.asc", "5.0"},
                                                                    {"por.asc", "0.45"},
                                                                    {"moi.asc", "0.2"},
                                                                    {"soil.idx", "1"},
                                                                    {"cells.idx", "1"}})
      write_file(dir / name, uniform_map(dir.path(), value));
    write_file(dir / "pt.txt",
               "NUMPT 2\nPOINT 1 1 0.05 100.0\nPOINT 6 1 0.02 300.0\nNRPDS 1\nINPUT 2001 3 1 0 40\n0.0 "
               "0.0\n0.0 0.0\n");
    std::string chan = read_file(dir / "chan.txt");
    chan.replace(chan.find("TRAPEZOID"), 9, "TRAP_ERODE");
    chan.replace(chan.find("SIDE_SLOPE 1"), 12, "SIDE_SLOPE 1\nMAX_EROSION 0.05");
    write_file(dir / "chan.txt", chan);
  }
  const auto project = [&](const std::string& name, const std::string& run_cards) {
    write_file(dir / (name + ".prj"), cards + run_cards + "SUMMARY " + name + "_s.txt\nOUTLET_HYDRO " + name +
                                          "_o.txt\nLAKE_OUTPUT " + name + "_lake.out\nWRITE_OV_HOTSTART " +
                                          name + ".hot\nWRITE_CHAN_HOTSTART " + name + "\n" +
                                          (row.tracer_over_bed ? "WRITE_SM_HOTSTART " + name + ".sm\n" : ""));
  };
  const std::string rain = "START_TIME 0 0\nRAIN_INTENSITY 150\nRAIN_DURATION 30\n";
  project("c", "TOT_TIME 90\n" + rain);
  const run_result c = run_program(kavro_binary(), {"c.prj"}, dir.path());
  ASSERT_EQ(c.exit_code, 0) << c.out << c.err;
  // The lake gave the node's cell (cell 14, row 2, column 6) back as it fell.
  EXPECT_TRUE(has(c.out, "Removing cell 14 from lake 1")) << c.out;
  const std::string c_summary = read_file(dir / "c_s.txt");
  // Before, the lateral inflow of the step the node was taken went nowhere
  // (0.26 m3, 0.07 % of what entered) and its point input stopped while the
  // lake held it: 130.20 of the 168 m3 asked.
  EXPECT_NEAR(figure(c_summary, "Total channel point sources="), 168.0, 0.005);
  std::vector<std::string> summaries{c_summary};

  const std::vector<int> cuts = sanitized_build ? std::vector<int>{row.cuts.front()} : row.cuts;
  std::vector<std::string> end_suffixes{".hot", ".hot.ovs", ".hot.clk", ".dht", ".qht", ".lak"};
  if (row.tracer_over_bed) end_suffixes.insert(end_suffixes.end(), {".hot.tst", ".sm", ".sm.sst", ".sm.gaf"});
  for (const int minutes : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(minutes) + " min");
    const std::string at = std::to_string(minutes / 60) + " " + std::to_string(minutes % 60);
    write_file(dir / "dry.gag", "EVENT \"dry\"\nNRGAG 1\nNRPDS 2\nCOORD 520.0 1010.0\nGAGES 2001 3 1 " + at +
                                    " 0.0\nGAGES 2001 3 1 2 0 0.0\n");
    project("a", "TOT_TIME " + std::to_string(minutes) + "\n" + rain);
    project("b", "TOT_TIME " + std::to_string(90 - minutes) + "\nSTART_TIME " + at +
                     "\nPRECIP_FILE dry.gag\nOV_INIT_DEPTH a.hot\nREAD_CHAN_HOTSTART a\n" +
                     (row.tracer_over_bed ? "READ_SM_HOTSTART a.sm\n" : ""));
    for (const char* run : {"a.prj", "b.prj"}) {
      const run_result r = run_program(kavro_binary(), {run}, dir.path());
      ASSERT_EQ(r.exit_code, 0) << run << "\n" << r.out << r.err;
    }
    // A ended with the lake holding the link's last node (link 1 routes 5
    // of its 6): before, its channel hotstart left that node out and B was
    // refused ("the file ends early at link 1 node 6").
    EXPECT_TRUE(has(read_file(dir / "a.lak"), "\nnx\n5 ")) << read_file(dir / "a.lak");
    const size_t cut = static_cast<size_t>(minutes);
    EXPECT_EQ(values_of_rows(read_file(dir / "b_o.txt"), 1, 90 - cut),
              values_of_rows(read_file(dir / "c_o.txt"), cut + 1, 90));
    EXPECT_EQ(values_of_rows(read_file(dir / "b_lake.out"), 1, 90 - cut),
              values_of_rows(read_file(dir / "c_lake.out"), cut + 1, 90));
    for (const std::string& suffix : end_suffixes)
      EXPECT_EQ(read_file(dir / ("b" + suffix)), read_file(dir / ("c" + suffix))) << suffix;
    summaries.push_back(read_file(dir / "a_s.txt"));
    summaries.push_back(read_file(dir / "b_s.txt"));
  }

  // Every run's books close: the water, and with the tracer and the bed
  // every constituent row and the channel's sediment (before, the tracer's
  // overland row gave 0.19 % more than entered it and the point input's
  // tracer stopped with its water; the sand of a bed the lake held left the
  // channel's books, 21 % of them at the cut; the tracer on the sediment of
  // a node the lake held and gave back was made, 1.0 % of the global books
  // and 62 % of the channel's attached row).
  for (const std::string& summary : summaries) {
    EXPECT_NEAR(figure_after_leader(summary, "Overall mass balance error ="), 0.0, 5e-7);
    if (!row.tracer_over_bed) continue;
    for (const char* label :
         {"Contam mass balance error", "Dissolved mass balance error", "Attached mass balance error"})
      for (const double e : every_figure(summary, label)) EXPECT_NEAR(e, 0.0, 5e-5) << label;
    EXPECT_FALSE(every_figure(summary, "Attached mass balance error").empty());
    const std::vector<double> sediment = every_figure(summary, "Overall channel sediment mass cons. error:");
    ASSERT_FALSE(sediment.empty());
    for (const double e : sediment) EXPECT_NEAR(e, 0.0, 5e-7);
  }
  if (row.tracer_over_bed) {
    // 0.05 m3/s at 100 g/m3 and 0.02 m3/s at 300 g/m3 for 40 minutes.
    double point_kg = 0.0;
    for (const double m : every_figure(c_summary, "Point source mass gain"))
      point_kg = std::fmax(point_kg, m);
    EXPECT_NEAR(point_kg, 26.40, 0.005);
  }
}

// The lake of tests/data/lakes_beside_channel_lake under a tracer's rain,
// with 0.3 m of water on every cell at the start: in its first minutes it
// rises over a cell and falls back, and gives the cell back while the water
// around it drains. Before, the cell it gave back sat out the transport step
// while the water its neighbours sent it was routed: the mass that water
// carried went to no lake (0.36 % of the tracer's rain in 10 minutes; 23 %
// on a drawn valley whose lake spread and fell back again and again).
TEST(LakeGivesCellsBack, TheMassItsNeighboursSendTheCellStaysBooked) {
  if (sanitized_build) GTEST_SKIP() << "a 1,152-cell valley at one-minute steps: in make test only";
  scratch_dir dir;
  for (const auto& e : fs::directory_iterator(data_dir() / "lakes_beside_channel_lake"))
    fs::copy_file(e.path(), dir / e.path().filename().string());
  fs::copy_file(data_dir() / "continuation" / "tracer.cmt", dir / "tracer.cmt");
  const std::vector<std::string> elevation = lines_of(read_file(dir / "elevation.asc"));
  std::string cells, depth;
  for (size_t i = 0; i < 6; ++i) cells += elevation[i] + "\n";
  depth = cells;
  for (int r = 0; r < 36; ++r) {
    for (int c = 0; c < 32; ++c) cells += c ? " 1" : "1", depth += c ? " 0.3" : "0.3";
    cells += "\n", depth += "\n";
  }
  write_file(dir / "cells.idx", cells);
  write_file(dir / "init.asc", depth);
  std::string project = read_file(dir / "p.prj");
  for (const auto& [from, to] :
       std::initializer_list<std::pair<const char*, const char*>>{{"TOT_TIME 180", "TOT_TIME 10"},
                                                                  {"TIMESTEP 13", "TIMESTEP 60"},
                                                                  {"OVERTYPE ade", "OVERTYPE explicit"}}) {
    ASSERT_NE(project.find(from), std::string::npos) << from;
    project.replace(project.find(from), std::string(from).size(), to);
  }
  write_file(dir / "p.prj",
             project + "MAPPING_TABLE tracer.cmt\nOV_CON_TRANS\nCHAN_CON_TRANS\nOV_INIT_DEPTH init.asc\n");
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Removing cell 689 from lake 1")) << r.out;
  const std::string summary = read_file(dir / "s.txt");
  EXPECT_NEAR(figure_after_leader(summary, "Overall mass balance error ="), 0.0, 5e-7);
  int rows = 0;
  for (const char* label : {"Contam mass balance error", "Dissolved mass balance error"})
    for (const double e : every_figure(summary, label)) {
      EXPECT_NEAR(e, 0.0, 5e-5) << label;
      ++rows;
    }
  EXPECT_GE(rows, 4);
}

// The structure at the end of the network (the lake's weir, or a long
// round culvert in its place) discharges freely whatever the datum of the
// elevations: the fixture lowered by 200 m, its lake then below sea level,
// sends the same water out. Before, the structure read its tailwater as
// elevation 0: the lowered lake stood behind its weir and passed nothing
// (0 m3 against 299.58), and at real elevations the culvert took the whole
// fall to elevation 0 as its drop.
// An elevation with two decimals, as the fixture's files hold them.
std::string two_decimals(double z) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", z);
  return text;
}

TEST(StructureAtTheNetworksEnd, DischargesFreelyWhateverTheDatum) {
  const struct {
    const char* name;
    const char* element;  // %.2f: its crest or upstream invert, then its outlet invert
  } rows[] = {
      {"weir", "STRUCTTYPE weir_broad\nCREST_LENGTH 0.3\nCREST_LOW_ELEV %.2f\nDISCHARGE_COEFF_FORWARD 1.7\n"},
      {"long round culvert",
       "STRUCTTYPE round_culvert\nDIAMETER 0.5\nLENGTH 60\nUPINVERT %.2f\nSLOPE 0.002\nROUGH_COEFF "
       "0.013\nINLET_DISCH_COEFF 0.6\nREV_FLOW_DISCH_COEFF 0.6\n"},
      // Its outlet invert given, not its slope: below sea level the given
      // invert was taken for none (the outlet then level with the inlet:
      // 66.26 m3 against 73.46).
      {"long round culvert, outlet invert given",
       "STRUCTTYPE round_culvert\nDIAMETER 0.5\nLENGTH 60\nUPINVERT %.2f\nDOWNINVERT %.2f\nROUGH_COEFF "
       "0.013\nINLET_DISCH_COEFF 0.6\nREV_FLOW_DISCH_COEFF 0.6\n"}};
  for (const auto& row : rows) {
    double discharged[2] = {0.0, 0.0};
    for (const int lowered : {0, 1}) {
      scratch_dir dir;
      for (const auto& e : fs::directory_iterator(data_dir() / "lake_takes_nodes"))
        fs::copy_file(e.path(), dir / e.path().filename().string());
      const double shift = lowered ? -200.0 : 0.0;
      // Every elevation of the grid and the channel file moved by `shift`.
      std::string map;
      for (const std::string& line : lines_of(read_file(dir / "elevation.asc"))) {
        if (line.find(':') != std::string::npos) {
          map += line + "\n";
          continue;
        }
        std::istringstream in(line);
        double z = 0.0;
        for (bool first = true; in >> z; first = false) map += (first ? "" : " ") + two_decimals(z + shift);
        map += "\n";
      }
      write_file(dir / "elevation.asc", map);
      std::string chan;
      for (const std::string& line : lines_of(read_file(dir / "chan.txt"))) {
        if (line.rfind("STRUCTTYPE", 0) == 0) break;
        std::istringstream in(line);
        std::string word;
        double z = 0.0;
        in >> word >> z;
        const bool level = word == "ELEV" || word == "MINWSE" || word == "INITWSE" || word == "MAXWSE";
        chan += (level ? word + " " + two_decimals(z + shift) : line) + "\n";
      }
      char element[400];
      std::snprintf(element, sizeof element, row.element, 100.45 + shift, 100.33 + shift);
      write_file(dir / "chan.txt", chan + element);
      write_file(dir / "p.prj", read_file(dir / "p.prj") +
                                    "SUMMARY s.txt\nOUTLET_HYDRO o.txt\nTOT_TIME 90\nSTART_TIME 0 0\n"
                                    "RAIN_INTENSITY 150\nRAIN_DURATION 30\n");
      const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
      ASSERT_EQ(r.exit_code, 0) << row.name << r.out << r.err;
      const std::string summary = read_file(dir / "s.txt");
      EXPECT_NEAR(figure_after_leader(summary, "Overall mass balance error ="), 0.0, 5e-7) << row.name;
      discharged[lowered] = figure_after_leader(summary, "Total amount of discharge=");
    }
    EXPECT_GT(discharged[0], 50.0) << row.name;
    EXPECT_NEAR(discharged[1], discharged[0], 0.01) << row.name;
  }
}

// HEAD_BOUND holds the level at the outlet link's last node; the fixture's
// outlet link is the lake's weir, which has none. Before, the held 0.9 m was
// ignored without a word: a long culvert in the weir's place sent 73.46 m3
// on with the card as without it, exit 0.
TEST(StructureAtTheNetworksEnd, AHeldOutletLevelOnAStructureIsRefused) {
  scratch_dir dir;
  for (const auto& e : fs::directory_iterator(data_dir() / "lake_takes_nodes"))
    fs::copy_file(e.path(), dir / e.path().filename().string());
  write_file(dir / "p.prj", read_file(dir / "p.prj") +
                                "SUMMARY s.txt\nOUTLET_HYDRO o.txt\nTOT_TIME 90\nSTART_TIME 0 0\n"
                                "RAIN_INTENSITY 150\nRAIN_DURATION 30\nHEAD_BOUND\nBOUND_DEPTH 0.9\n");
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.out,
                  "Error: card HEAD_BOUND holds the water level at the last node of the outlet link 3, "
                  "which is a structure link without nodes of its own"))
      << r.out;
  EXPECT_FALSE(has(r.out, "elapsed time")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Rows, LakeTakesNodes, testing::ValuesIn(capture_rows),
                         [](const testing::TestParamInfo<capture_row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kavro_test
