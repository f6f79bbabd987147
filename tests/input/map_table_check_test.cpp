// The check reports of the grid and stream mapping-table files, and the
// stream tables read onto the nodes of a channel network.
#include "input/map_table_check.h"

#include <gtest/gtest.h>

#include "framework/error_record.h"
#include "framework/main_state.h"
#include "input/map_table_format.h"
#include "input/stream_map_tables.h"
#include "map_table_support.h"

namespace kavro {
namespace {

using kavro_test::console_of;
using kavro_test::index_map;
using kavro_test::table_row;

// The 35 lines of the grid report with only Roughness present.
std::string grid_report(char roughness) {
  // The order is that of the printed report, which the tests compare as one string, so a label out
  // of place fails them. It is not the order of the flags in map_table_present.
  const char* labels[] = {"Roughness",
                          "Rough_exp",
                          "Ovr_flow_block",
                          "Interception",
                          "Retention",
                          "G&A Infiltration",
                          "G&A Soil Moisture",
                          "Multi layer G&A Infiltration",
                          "Richards Havercamp",
                          "Richards Brooks",
                          "Evapotranspiration",
                          "Snow Canopy Interception",
                          "Sediments",
                          "Sediment Erosion Properties",
                          "Contaminants",
                          "Wetlands",
                          "Overland Boundary",
                          "Groundwater Wells",
                          "Groundwater",
                          "Groundwater Boundary",
                          "Area Reduction",
                          "NSM Nitrogen",
                          "NSM Phosphorus",
                          "NSM Other",
                          "NSM Carbon",
                          "NSM Dispersion",
                          "NSM Soil Carbon",
                          "NSM Soil Nitrogen",
                          "NSM Soil Phosphorus",
                          "NSM Groundwater Nitrogen",
                          "NSM Groundwater Phosphorus",
                          "NSM Groundwater Other",
                          "NSM Soil Km",
                          "NSM Soil Koc",
                          "BMP Point Models"};
  std::string out = "\nChecking 2D grid mapping tables...\n";
  for (const char* l : labels) {
    std::string line = std::string("  ") + l;
    // Two blanks, the label and the dots fill 37 columns and the answer stands in column 38:
    // Roughness takes 26 dots, the longest label, Multi layer G&A Infiltration, takes 7. A label
    // of more than 35 characters would be cut here.
    line.resize(37, '.');
    out += line + (std::string(l) == "Roughness" ? roughness : 'N') + "\n";
  }
  return out;
}

// Runs the grid check on files in the test's folder. The flags stay in ms().map_table_present
// after a call, so the tests clear them before a new case; a flag left from an earlier call could
// otherwise pass for a new one.
class MapTableCheck : public kavro_test::map_table_test {
 public:
  // Returns the printed text. Tool mode comes from the main state, so a test silences the report
  // through ms().tool_mode, while the VELM switch is an argument.
  std::string check(int velm = 0) {
    return console_of([&] { check_map_table("t.cmt", ms().map_table_present, velm, ms().tool_mode); });
  }
  // The sum counts the set flags as long as each is 0 or 1. Next to a test of one flag it shows
  // that no other was set.
  int flags_set() {
    int n = 0;
    for (int f : ms().map_table_present) n += f;
    return n;
  }
};

TEST_F(MapTableCheck, ReportsEveryTableInOrder) {
  write_table("KAVRO_INDEX_MAP_TABLES\nINDEX_MAP rough.idx Landuse\nROUGHNESS Landuse\nNUM_IDS 1\nh\n" +
              table_row(1, {0.1}));
  // Twelve IDs in three rows of four; the zeros are the four corners, which lie outside the grid.
  write("rough.idx", index_map({0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0}));
  const std::string out = check();
  EXPECT_EQ(out, grid_report('Y'));
  // These literal lines check the padding of grid_report itself, at a short label and at the
  // longest one.
  EXPECT_NE(out.find("  Roughness..........................Y\n"), std::string::npos);
  EXPECT_NE(out.find("  Multi layer G&A Infiltration.......N\n"), std::string::npos);
  EXPECT_EQ(ms().map_table_present[0], 1);
  EXPECT_EQ(flags_set(), 1);
  // map_table_has takes the card code, 1 for ROUGHNESS, while the flag array is indexed from 0.
  EXPECT_TRUE(map_table_has(ms(), 1));

  // Cleared so that the flag of the first call cannot stand in for the result in tool mode, which
  // must set the flag without printing.
  ms().map_table_present = {};
  ms().tool_mode = 1;
  EXPECT_EQ(check(), "") << "tool mode prints nothing";
  EXPECT_EQ(ms().map_table_present[0], 1);
  EXPECT_EQ(flags_set(), 1);

  ms().tool_mode = 0;
  ms().map_table_present = {};
  // The VELM switch alone turns Roughness to N: the table file and rough.idx are both still in
  // place.
  EXPECT_EQ(check(1), grid_report('N')) << "no index maps on a VELM grid";
  std::filesystem::remove(scratch() / "rough.idx");
  // The heading with its two line breaks has 36 characters, so substr(36) leaves the 35 table
  // lines. They must follow one another, but other text may come before them.
  EXPECT_NE(check().find(grid_report('N').substr(36)), std::string::npos) << "a missing index map answers N";
  EXPECT_EQ(flags_set(), 0);
}

TEST_F(MapTableCheck, FlagsFollowTheReportTableNotTheCardCode) {
  struct flag_case {
    const char* what;
    std::string body;
    int flag;  // -1: none set
  };
  // A flag number is neither the card code nor the place in the report: SNOW_CANOPY_INTERCEPTION
  // has card code 36, prints as the twelfth table and sets flag 33. A card that names a map needs
  // a line break after it and the exact map name; sediments and contaminants name no map and count
  // when NUM_SED or NUM_CONTAM is above 0.
  const flag_case cases[] = {
      {"NSM_C", "NSM_C Landuse\nNUM_IDS 1\nh\n", 23},
      {"NSM_OTH", "NSM_OTH Landuse\nNUM_IDS 1\nh\n", 22},
      {"a card line that ends the file", "NSM_C Landuse", -1},
      {"a map name with one more blank", "NSM_C Landuse \nNUM_IDS 1\n", -1},
      {"snow canopy", "SNOW_CANOPY_INTERCEPTION Landuse\n", 33},
      {"BMPs", "BMPS Landuse\n", 34},
      {"sediments with NUM_SED 2", "SEDIMENTS\nNUM_SED 2\n", 11},
      {"sediments with NUM_SED 0", "SEDIMENTS\nNUM_SED 0\n", -1},
      {"contaminants with NUM_CONTAM 1", "CONTAMINANT_TRANSPORT\nNUM_CONTAM 1\n", 13},
      {"contaminants with NUM_CONTAM 0", "CONTAMINANT_TRANSPORT\nNUM_CONTAM 0\n", -1},
  };
  // The map file exists for the whole loop, so the table text alone decides the flag.
  write("rough.idx", index_map({0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0}));
  ms().tool_mode = 1;
  for (const flag_case& c : cases) {
    SCOPED_TRACE(c.what);
    ms().map_table_present = {};
    write_table("KAVRO_INDEX_MAP_TABLES\nINDEX_MAP rough.idx Landuse\n" + c.body);
    check();
    EXPECT_EQ(flags_set(), c.flag < 0 ? 0 : 1);
    // A flag of -1 is no index: cast to std::size_t it would point far outside the array.
    if (c.flag >= 0) {
      EXPECT_EQ(ms().map_table_present[static_cast<std::size_t>(c.flag)], 1);
    }
  }
  ms().map_table_present = {};
  write_table("KAVRO_INDEX_MAP_TABLES\nSEDIMENTS\nNUM_SED 2\n");
  check();
  // The question is put by card code: 9 leads to flag 11, the one that NUM_SED 2 sets.
  EXPECT_TRUE(map_table_has(ms(), 9));
  EXPECT_FALSE(map_table_has(ms(), 7));
  EXPECT_FALSE(map_table_has(ms(), 15)) << "TIME_SERIES_INDEX has no flag";
}

TEST_F(MapTableCheck, AMissingFileIsAnError) {
  // With VELM and tool mode both 0 a report would be printed, so the missing heading shows that
  // the file is opened before the report starts.
  const std::string out = console_of([&] { check_map_table("missing.cmt", ms().map_table_present, 0, 0); });
  EXPECT_NE(out.find("Unable to open Mapping Table file: missing.cmt\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Checking"), std::string::npos);
  EXPECT_EQ(error_rec.stop, 1);
}

// A network of `links` links of 3 nodes each, MAXNODES 4.
struct network {
  int links;
  int maxnodes = 4;
  ivec nx{"nx"};
  std::vector<double> values;
  // Links and nodes count from 1, so row 0 and column 0 stay unused and a row is MAXNODES + 1 = 5
  // wide; four links need 25 values. The -1.0 marks nodes that no read has written.
  explicit network(int n) : links(n), values(static_cast<std::size_t>((n + 1) * 5), -1.0) {
    nx.allocate(n);
    for (int i = 1; i <= n; ++i) nx[i] = 3;
  }
  // Link 2, node 3 is at 2 * 5 + 3 = 13. The index is not checked, and a node above 4 would land
  // in the row of the next link.
  double at(int link, int node) const { return values[static_cast<std::size_t>(link * 5 + node)]; }
};

// The number of values is not tied to `links`, which lets a test write a map that is shorter than
// its NLINKS.
std::string stream_map(int links, const std::string& values) {
  return "STREAM_MAP\nNLINKS " + std::to_string(links) + "\n" + values + "\n";
}

class StreamTables : public kavro_test::map_table_test {};

TEST_F(StreamTables, CheckReportsTheSixTablesInItsOrder) {
  write("st.txt", "KAVRO_STREAM_INDEX_MAP_TABLES\nST_INDEX_MAP sm.txt Links\nNSM_C Links\nNUM_IDS 1\nh\n" +
                      table_row(1, {1, 2}));
  write("sm.txt", stream_map(2, "1 1"));
  stream_table_flags flags{};
  const std::string out = console_of([&] { check_stream_map_table("st.txt", flags, 0); });
  EXPECT_EQ(out,
            "\nChecking stream mapping table file...\n"
            "  Roughness..........................N\n"
            "  NSM Nitrogen.......................N\n"
            "  NSM Phosphorus.....................N\n"
            "  NSM Carbon.........................Y\n"
            "  NSM Other..........................N\n"
            "  Dispersion.........................N\n");
  // The flags have an order of their own: NSM Carbon is printed fourth but is the fifth flag.
  EXPECT_EQ(flags, (stream_table_flags{0, 0, 0, 0, 1, 0}));
  flags = {};
  // The last argument is the tool mode: with 1 the report is silent and the flags come out the
  // same.
  EXPECT_EQ(console_of([&] { check_stream_map_table("st.txt", flags, 1); }), "");
  EXPECT_EQ(flags, (stream_table_flags{0, 0, 0, 0, 1, 0}));
}

TEST_F(StreamTables, LinkIdsCarryTheirValuesToEveryNode) {
  // NSM_OTH before NSM_C, a blank line after the map list, and a repeated map
  // name whose later path holds.
  write("st.txt",
        "KAVRO_STREAM_INDEX_MAP_TABLES\nST_INDEX_MAP old.txt Links\nST_INDEX_MAP sm.txt Links\n\n"
        "NSM_OTH Links\nNUM_IDS 1\nh\n" +
            table_row(1, {9, 9, 9}) + "NSM_C Links\nNUM_IDS 3\nh\n" + table_row(1, {1.5, 10}) +
            table_row(2, {2.5, 20}) + table_row(3, {3.5, 30}));
  write("sm.txt", stream_map(4, "2 0 9 1"));
  network net(4);
  // Takes the second column of the table, in the same layout as the first.
  std::vector<double> second(net.values.size(), -1.0);
  std::string out;
  out = console_of([&] {
    EXPECT_EQ(read_stream_map_table("st.txt", stream_table::nsm_c, net.values, second, {}, {}, 4, 4, net.nx),
              1);
  });
  // An ID above the largest row ID gives a warning in a stream map, where it stops the run in a
  // grid index map. The ID 0 of link 2 is passed over without a word.
  EXPECT_EQ(
      out,
      "Warning: link 3 of stream map file sm.txt has ID 9, which table NSM_C (Stream) does not hold; the "
      "link keeps its values.\n");
  EXPECT_EQ(error_rec.stop, 0);
  // Link 1 has ID 2, so its nodes 1 to 3 take 2.5 and 20; link 4 has ID 1 and takes 1.5.
  for (int j = 1; j <= 3; ++j) {
    EXPECT_DOUBLE_EQ(net.at(1, j), 2.5);
    EXPECT_DOUBLE_EQ(second[static_cast<std::size_t>(1 * 5 + j)], 20.0);
    EXPECT_DOUBLE_EQ(net.at(2, j), -1.0) << "ID 0 leaves the link unchanged";
    EXPECT_DOUBLE_EQ(net.at(3, j), -1.0) << "an ID above the table leaves the link unchanged";
    EXPECT_DOUBLE_EQ(net.at(4, j), 1.5);
  }
  EXPECT_DOUBLE_EQ(net.at(1, 4), -1.0) << "nodes past nx are not touched";
}

TEST_F(StreamTables, StreamMapFaultsHaveTheirCodes) {
  const std::string table =
      "KAVRO_STREAM_INDEX_MAP_TABLES\nST_INDEX_MAP sm.txt Links\nDISPERSION Links\nNUM_IDS 1\nh\n" +
      table_row(1, {0.5});
  struct map_case {
    const char* what;
    std::string map;  // empty: no file
    std::string message;
  };
  const map_case cases[] = {
      {"11 links for 12", stream_map(11, "1 1 1 1 1 1 1 1 1 1 1"),
       "NLINKS or MAXNODES card in stream map file does not match channel input file (file: sm.txt)\n"},
      {"wrong first line", "LINK_MAP\nNLINKS 12\n",
       "Stream map file does not use correct header (file: sm.txt)\n"},
      {"a value missing", stream_map(12, "1 1 1"), "Error reading data from stream map file."},
      {"no file", "", "Unable to open stream map file sm.txt\n"},
  };
  write("st.txt", table);
  for (const map_case& c : cases) {
    SCOPED_TRACE(c.what);
    // error_rec is global and sm.txt stays on disk, so without these two resets a case could see
    // the error or the map of the one before it.
    error_rec = error_record{};
    std::filesystem::remove(scratch() / "sm.txt");
    if (!c.map.empty()) write("sm.txt", c.map);
    network net(12);
    std::string out = console_of([&] {
      EXPECT_EQ(
          read_stream_map_table("st.txt", stream_table::dispersion, net.values, {}, {}, {}, 12, 4, net.nx),
          0);
    });
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(error_rec.stop, 1);
    // Even the map with three of its twelve values, where link 1 has a readable ID, leaves link 1
    // as it was.
    EXPECT_DOUBLE_EQ(net.at(1, 1), -1.0);
  }
  error_rec = error_record{};
  // st.txt has no NSM_N table, and an absent table is reported like an empty one. The last case
  // above removed sm.txt, so this message does not depend on a stream map.
  network net(1);
  const std::string out = console_of(
      [&] { read_stream_map_table("st.txt", stream_table::nsm_n, net.values, {}, {}, {}, 1, 4, net.nx); });
  EXPECT_NE(out.find("no entries found in table NSM_N (Stream) (NUM_IDS is 0)"), std::string::npos) << out;

  // A count line that gives no rows is echoed as written, naming the table
  // and the file, before the stop (before: only "NUM_IDS is 0").
  for (const char* count : {"-3", "2.5", "abc"}) {
    SCOPED_TRACE(count);
    write("st.txt", std::string("KAVRO_STREAM_INDEX_MAP_TABLES\nST_INDEX_MAP sm.txt Links\nDISPERSION Links\nNUM_IDS ") +
                        count + "\nh\n" + table_row(1, {0.5}));
    // The map fits the 12 links, which leaves the count line as the one fault.
    write("sm.txt", stream_map(12, "1 1 1 1 1 1 1 1 1 1 1 1"));
    error_rec = error_record{};
    network twelve(12);
    const std::string said = console_of([&] {
      EXPECT_EQ(read_stream_map_table("st.txt", stream_table::dispersion, twelve.values, {}, {}, {}, 12, 4, twelve.nx),
                0);
    });
    EXPECT_NE(said.find(std::string("Error: table DISPERSION (Stream) of the stream mapping table file st.txt: the "
                                    "count line \"NUM_IDS ") +
                        count + "\" gives no rows; a count of 1 or more is needed.\n"),
              std::string::npos)
        << said;
    // The general message appears as well as the echoed count line, and here its 0 stands for a
    // count that gave no rows.
    EXPECT_NE(said.find("no entries found in table DISPERSION (Stream) (NUM_IDS is 0)"), std::string::npos) << said;
    EXPECT_EQ(error_rec.stop, 1);
  }
}

}  // namespace
}  // namespace kavro
