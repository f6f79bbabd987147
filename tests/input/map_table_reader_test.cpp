// The generic mapping-table reader on the 8-cell example grid: values reach
// the cells of their IDs, and every kind of bad table or index map stops the
// run with a message naming the table, the map and the place.
#include "input/map_table_reader.h"

#include <gtest/gtest.h>

#include "framework/error_record.h"
#include "framework/main_state.h"
#include "input/map_table_format.h"
#include "input/time_series.h"
#include "map_table_support.h"

namespace kavro {
namespace {

using kavro_test::console_of;
using kavro_test::index_map;
using kavro_test::table_row;

// Values by ID are kept per row present: an ID of a billion costs one entry.
TEST(TableColumnById, LooksUpTheRowsPresentAndKeepsTheLastOfARepeatedId) {
  // The values lie row by row, k to a row, so column c of row r is at r * k + c with both counted
  // from 0. Column 1 of ID 3, the second row, is data[3] = 20. ID 1000000000 stands in rows 0 and
  // 2, and the later row gives 30.
  table_rows rows;
  rows.k = 2;
  rows.ids = {1000000000, 3, 1000000000};
  rows.data = {1.0, 10.0, 2.0, 20.0, 3.0, 30.0};
  rows.max_id = 1000000000;
  const id_values second = table_column_by_id(rows, 1);
  EXPECT_EQ(second.last_id(), 1000000000);
  EXPECT_EQ(second[3], 20.0);
  EXPECT_EQ(second[1000000000], 30.0);
  // An ID without a row gives 0.0 and no error, which is how gaps in a table reach the cells as
  // zero.
  EXPECT_EQ(second[4], 0.0);
  EXPECT_EQ(table_column_by_id(rows, 2)[3], 0.0) << "a column past the row's values";
}

// Most tables below follow these two lines. The card line of a table must repeat the map name
// Landuse exactly to find rough.idx.
const std::string rough_tables_header = "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP rough.idx Landuse\n";
// Cells 1..8 sit at grid positions (1,2) (1,3) (2,1) (2,2) (2,3) (2,4) (3,2) (3,3).
const std::vector<int> ids_1_and_3 = {0, 1, 1, 0, 1, 1, 3, 3, 0, 1, 3, 0};

class MapTableReader : public kavro_test::map_table_test {
 public:
  void SetUp() override {
    map_table_test::SetUp();
    // The reader fills its destinations but does not size them, so they are allocated here with
    // one value for each of the 8 cells.
    ms().dist_rough.allocate(8);
    ms().icep_stor.allocate(8);
    ms().icep_coef.allocate(8);
  }
  // Reads the ROUGHNESS table into dist_rough; the console output.
  std::string read_roughness(int* result = nullptr) {
    return console_of([&] {
      const int r = read_map_table(ms(), map_card::roughness, &ms().dist_rough);
      if (result) *result = r;
    });
  }
};

TEST_F(MapTableReader, CellsTakeTheValuesOfTheirIds) {
  write_table(rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS 2\nID description value\n" + table_row(1, {0.05}) +
              table_row(3, {0.2}));
  write("rough.idx", index_map(ids_1_and_3));
  int result = 0;
  EXPECT_EQ(read_roughness(&result), "");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(error_rec.stop, 0);
  // Cells 5, 6 and 8 carry ID 3 and take 0.2; the rest carry ID 1 and take 0.05. The arrays count
  // cells from 1, the expected values from 0.
  const double expected[] = {0.05, 0.05, 0.05, 0.05, 0.2, 0.2, 0.05, 0.2};
  for (int n = 1; n <= 8; ++n) EXPECT_DOUBLE_EQ(ms().dist_rough[n], expected[n - 1]) << "cell " << n;
  // Per-ID counts go to the run log only, in ascending ID order.
  EXPECT_EQ(run_log(),
            "In map rough.idx category 1 has 5 values\nIn map rough.idx category 3 has 3 values\n");
  EXPECT_EQ(ms().map_rows, 3);
  EXPECT_DOUBLE_EQ(ms().map_north, 1030.0);
}

TEST_F(MapTableReader, RepeatedIdsKeepTheLastRowAndMissingIdsGiveZero) {
  // The rows are out of order and ID 4 comes twice, first with 1 and 2, then with 3 and 4. ID 5
  // has no row but lies below the largest ID, 6, so it is a gap and not an ID above the table.
  write_table(rough_tables_header + "INTERCEPTION Landuse\nNUM_IDS 4\nID description storage coef\n" +
              table_row(4, {1, 2}) + table_row(6, {7, 8}) + table_row(4, {3, 4}) + table_row(1, {9, 9}));
  write("rough.idx", index_map({0, 4, 5, 0, 6, 4, 5, 6, 0, 1, 4, 0}));
  // The -1.0 tells a zero that was written for the missing ID 5 from a cell that was passed over.
  for (int n = 1; n <= 8; ++n) ms().icep_stor[n] = ms().icep_coef[n] = -1.0;
  EXPECT_EQ(read_map_table(ms(), 2, &ms().icep_stor, &ms().icep_coef), 1);
  // The cells carry IDs 4, 5, 6, 4, 5, 6, 1, 4: ID 4 gives the 3 of its later row, ID 5 gives 0,
  // ID 6 gives 7 and ID 1 gives 9.
  const double storage[] = {3, 0, 7, 3, 0, 7, 9, 3};
  const double coef[] = {4, 0, 8, 4, 0, 8, 9, 4};
  for (int n = 1; n <= 8; ++n) {
    EXPECT_DOUBLE_EQ(ms().icep_stor[n], storage[n - 1]) << "cell " << n;
    EXPECT_DOUBLE_EQ(ms().icep_coef[n], coef[n - 1]) << "cell " << n;
  }
}

TEST_F(MapTableReader, CellsWithoutAnIdKeepTheirValuesAndOthersStayInPlace) {
  write_table(rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS 3\nheader\n" + table_row(1, {0.1}) + table_row(2, {0.2}) +
              table_row(3, {0.3}));
  // Cell 3 (row 2, column 1) has ID 0; cells 4 to 8 carry IDs 1, 2, 3, 1, 2.
  write("rough.idx", index_map({0, 3, 3, 0, 0, 1, 2, 3, 0, 1, 2, 0}));
  for (int n = 1; n <= 8; ++n) ms().dist_rough[n] = 0.0;
  const std::string out = read_roughness();
  // The map holds five zeros, but four of them are corners outside the grid and are not counted.
  // The position counts rows and columns from 1.
  EXPECT_EQ(
      out,
      "Warning: index map rough.idx gives 1 active cells no ID of 1 or more (the first at row 2, column 1); "
      "they keep their values.\n");
  EXPECT_EQ(error_rec.stop, 0);
  // The cell without an ID must still use up its place: cell 4 takes 0.1 from its own ID 1. Were
  // the zero dropped from the sequence, cells 3 to 7 would take the values of their neighbours.
  const double expected[] = {0.3, 0.3, 0.0, 0.1, 0.2, 0.3, 0.1, 0.2};
  for (int n = 1; n <= 8; ++n) EXPECT_DOUBLE_EQ(ms().dist_rough[n], expected[n - 1]) << "cell " << n;
}

TEST_F(MapTableReader, BadTablesAndMapsStopWithTheirMessages) {
  const std::string rows_1_3 = table_row(1, {0.05}) + table_row(3, {0.2});
  // A result of 1 does not mean that the read succeeded. An ID above the table, a short map and a
  // map edge that is not a number return 1 and still set error_rec.stop, so a caller has to look
  // at both.
  struct bad_case {
    const char* what;
    std::string table;
    std::string map;
    std::string message;
    int result;
  };
  const bad_case cases[] = {
      {"map name with a trailing blank", rough_tables_header + "ROUGHNESS Landuse \nNUM_IDS 2\nh\n" + rows_1_3,
       index_map(ids_1_and_3),
       "Problem reading mapping table file -- no entries found in table ROUGHNESS (NUM_IDS is 0)\n", 0},
      {"NUM_IDS 0", rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS 0\nh\n", index_map(ids_1_and_3),
       "Problem reading mapping table file -- no entries found in table ROUGHNESS (NUM_IDS is 0)\n", 0},
      // The count is echoed as written, never as 0.
      {"negative NUM_IDS", rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS -4\nh\n", index_map(ids_1_and_3),
       "Error: table ROUGHNESS of the mapping table file t.cmt: the count line \"NUM_IDS -4\" gives no rows; a "
       "count of 1 or more is needed.\n", 0},
      // A count that is no whole number is echoed as written too.
      {"NUM_IDS a word", rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS abc\nh\n", index_map(ids_1_and_3),
       "Error: table ROUGHNESS of the mapping table file t.cmt: the count line \"NUM_IDS abc\" gives no rows; a "
       "count of 1 or more is needed.\n", 0},
      {"NUM_IDS beyond an int", rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS 1e11\nh\n",
       index_map(ids_1_and_3),
       "Error: table ROUGHNESS of the mapping table file t.cmt: the count line \"NUM_IDS 1e11\" gives no rows; a "
       "count of 1 or more is needed.\n", 0},
      {"INDEX_MAP after a blank line",
       "KAVRO_INDEX_MAP_TABLES\n\nINDEX_MAP rough.idx Landuse\nROUGHNESS Landuse\n"
       "NUM_IDS 2\nh\n" +
           rows_1_3,
       index_map(ids_1_and_3),
       "Problem reading mapping table file -- no entries found in table ROUGHNESS (NUM_IDS is 0)\n", 0},
      {"ID above the table", rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS 2\nh\n" + rows_1_3,
       index_map({0, 1, 1, 0, 1, 1, 7, 3, 0, 1, 3, 0}),
       "Index ID exceeds table limit, file: rough.idx [row 2:col 3]\n", 1},
      {"map one row short", rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS 2\nh\n" + rows_1_3,
       index_map({0, 1, 1, 0, 1, 1, 3, 3}, 3), "Unexpected end of file in file: rough.idx\n", 1},
      {"unreadable row ID",
       rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS 2\nh\n" + table_row(1, {0.05}) + "  x   bad\n",
       index_map(ids_1_and_3),
       "Error: row 2 of table ROUGHNESS of the mapping table file t.cmt has no ID of 1 or more in columns 1 to "
       "6: line 7 holds \"  x   \" there, no whole number from 1 to 2147483647.\n",
       0},
      {"row ID 0", rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS 2\nh\n" + table_row(0, {0.05}) + table_row(3, {0.2}),
       index_map(ids_1_and_3),
       "Error: row 1 of table ROUGHNESS of the mapping table file t.cmt has no ID of 1 or more in columns 1 to "
       "6: line 6 holds \"     0\" there, no whole number from 1 to 2147483647.\n",
       0},
      {"table one row short", rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS 3\nh\n" + rows_1_3, index_map(ids_1_and_3),
       "Error: table ROUGHNESS of the mapping table file t.cmt ends at row 3 of its 3 rows (NUM_IDS).\n", 0},
      {"value not a number",
       rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS 2\nh\n" + table_row(1, {0.05}) +
           table_row(3, {0.0}).replace(86, 1, "nan"),
       index_map(ids_1_and_3),
       "Error: the row of ID 3 (row 2) in table ROUGHNESS of the mapping table file t.cmt: the value nan is not a finite "
       "number.\n",
       0},
      {"value with a letter in it",
       rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS 2\nh\n" + table_row(1, {0.05}) +
           table_row(3, {0.0}).replace(86, 1, "11O.5"),
       index_map(ids_1_and_3), "ID 3 (row 2) in table ROUGHNESS of the mapping table file t.cmt: the value \"11O.5\" is not a number", 0},
      {"a value too many", rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS 2\nh\n" + table_row(1, {0.05}) +
           table_row(3, {0.2, 0.03}),
       index_map(ids_1_and_3),
       "Error: table ROUGHNESS of the mapping table file t.cmt, line 7, ID 3 (row 2): the row takes 1 value; "
       "\"0.03\" follows it.\n", 0},
      {"a Manning n no surface has", rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS 2\nh\n" + table_row(1, {0.05}) +
           table_row(3, {2147483648.0}),
       index_map(ids_1_and_3), "table ROUGHNESS of the mapping table file t.cmt, ID 3 (row 2), column 1: the Manning n 2.14748e+09 is outside 0 to 10", 0},
      {"a negative Manning n", rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS 2\nh\n" + table_row(1, {-0.05}) + table_row(3, {0.2}),
       index_map(ids_1_and_3), "ID 1 (row 1), column 1: the Manning n -0.05 is outside 0 to 10", 0},
      {"NUM_IDS a word", rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS abc\nh\n" + rows_1_3, index_map(ids_1_and_3),
       "the count line \"NUM_IDS abc\" of the mapping table: the value \"abc\" is not a number", 0},
      {"index map of another place",
       rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS 2\nh\n" + rows_1_3,
       [] {
         // The lambda is called on the spot to build a changed map. The text must occur in what
         // index_map writes, since replace throws std::out_of_range when find returns npos.
         std::string m = index_map(ids_1_and_3);
         return m.replace(m.find("west: 500"), 9, "west: 5000");
       }(),
       "the west edge of the index map rough.idx is 5000.00, that of the watershed mask", 0},
      {"index map edge not a number",
       rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS 2\nh\n" + rows_1_3,
       [] {
         // Same replacement, now with an edge that cannot be compared at all, so the message comes
         // from reading the header and not from the comparison with the mask.
         std::string m = index_map(ids_1_and_3);
         return m.replace(m.find("west: 500"), 9, "west: nan");
       }(),
       "Error: map rough.idx, header line 4 (west): the value nan is not a finite number", 1},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The error record is global; without the reset a case could pass on the stop left by the one
    // before it.
    error_rec = error_record{};
    write_table(c.table);
    write("rough.idx", c.map);
    // Starts at -1, which no case expects, so a result that was not set would show.
    int result = -1;
    // The table's messages name it by its path inside the test's folder.
    std::string out = read_roughness(&result);
    // Joining with an empty name adds a trailing separator, so erasing the folder leaves the bare
    // name t.cmt. It also keeps the search text from being empty, which would make the loop below
    // run forever.
    const std::string folder = (scratch() / "").string();
    for (std::size_t at = out.find(folder); at != std::string::npos; at = out.find(folder)) out.erase(at, folder.size());
    // A search and not a full comparison, because several cases give just part of the message and
    // some print more than one.
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(error_rec.stop, 1);
    EXPECT_EQ(error_rec.code, 0) << "reported at once";
    EXPECT_EQ(result, c.result);
  }
}

// An overland boundary row gives one of the types a cell can take (0 to 9,
// 99, truncated toward zero as the cells take them) and a type-1 row a
// slope of 0 or more: any other code left the cell
// without a boundary and a negative slope stopped the run in its first step
// with a non-real depth, neither naming the table.
TEST_F(MapTableReader, OverlandBoundaryRowsGiveAKnownTypeAndASlopeOfZeroOrMore) {
  struct boundary_case {
    // The type is a double because the table holds plain numbers and a fraction is allowed: it is
    // cut off before the type is judged.
    double type, value;
    const char* refusal;  // null: read
  };
  // Cutting toward zero makes 2.7 a type 2 and -0.5 a type 0, so both are read, while 10.5 becomes
  // 10 and is refused, though the message echoes 10.5. Type 1.5 counts as 1 and therefore falls
  // under the slope rule. The value is held to 0 or more for type 1, where it is a slope.
  const boundary_case cases[] = {
      {0, 0, nullptr},
      {1, 0.0, nullptr},
      {1, 0.01, nullptr},
      {2, 101.5, nullptr},
      {7, 1, nullptr},
      {9, 0, nullptr},
      {99, 0, nullptr},
      {10, 0, "ID 3 (row 2), column 1: the boundary type 10 is none of 0 to 9 and 99.\n"},
      {-3, 0, "ID 3 (row 2), column 1: the boundary type -3 is none of 0 to 9 and 99.\n"},
      {2.7, 101.5, nullptr},
      {-0.5, 0, nullptr},
      {10.5, 0, "ID 3 (row 2), column 1: the boundary type 10.5 is none of 0 to 9 and 99.\n"},
      {98, 0, "ID 3 (row 2), column 1: the boundary type 98 is none of 0 to 9 and 99.\n"},
      {1, -0.01, "ID 3 (row 2), column 2: the slope -0.01 of a slope boundary (type 1) is below 0.\n"},
      {1.5, -0.01, "ID 3 (row 2), column 2: the slope -0.01 of a slope boundary (type 1) is below 0.\n"},
  };
  ms().ov_boundary_code.allocate(8);
  ms().ov_boundary_value.allocate(8);
  write("rough.idx", index_map(ids_1_and_3));
  for (const boundary_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", value " << c.value);
    error_rec = error_record{};
    // The row of ID 1 is valid in each case, so a refusal must name ID 3 and row 2.
    write_table(rough_tables_header + "OVERLAND_BOUNDARY Landuse\nNUM_IDS 2\nh\n" + table_row(1, {0, 0}) +
                table_row(3, {c.type, c.value}));
    int result = -1;
    const std::string out = console_of(
        [&] { result = read_map_table(ms(), 14, &ms().ov_boundary_code, &ms().ov_boundary_value); });
    if (!c.refusal) {
      EXPECT_EQ(result, 1) << out;
      EXPECT_EQ(error_rec.stop, 0) << out;
      // Cell 8 has ID 3. The code is stored as the table gives it, 2.7 and not 2; cutting the
      // fraction is left to those who use it.
      EXPECT_EQ(ms().ov_boundary_code[8], c.type);
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error_rec.stop, 1);
    EXPECT_NE(out.find("Error: table OVERLAND_BOUNDARY of the mapping table file "), std::string::npos)
        << out;
    EXPECT_NE(out.find(c.refusal), std::string::npos) << out;
  }
}

TEST_F(MapTableReader, MissingFilesAreNamed) {
  // No rough.idx is written, so the table can be read and the failure comes from opening the index
  // map.
  write_table(rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS 1\nh\n" + table_row(1, {0.05}));
  int result = -1;
  const std::string out = read_roughness(&result);
  EXPECT_EQ(result, 0);
  EXPECT_NE(out.find("Unable to open index file rough.idx\n"), std::string::npos) << out;
  ms().mapping_table_path = "missing.cmt";
  // Marks the time series index as loaded, so the reader does not try to load it from the missing
  // file first and the message comes from its own attempt to open the table.
  time_series_index_loaded = 1;
  error_rec = error_record{};
  EXPECT_NE(read_roughness().find("\nUnable to open Mapping Table file: missing.cmt\n"), std::string::npos);
}

TEST_F(MapTableReader, ShortRowsGetZeroWithAWarning) {
  write_table(rough_tables_header + "INTERCEPTION Landuse\nNUM_IDS 1\nh\n" + table_row(1, {2.5}));
  write("rough.idx", index_map({0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0}));
  // The 7.0 shows that the missing value is written as 0.0 and not left out. A missing value warns
  // and goes on, while a value too many stops the run.
  for (int n = 1; n <= 8; ++n) ms().icep_coef[n] = 7.0;
  const std::string out =
      console_of([&] { EXPECT_EQ(read_map_table(ms(), 2, &ms().icep_stor, &ms().icep_coef), 1); });
  EXPECT_EQ(
      out,
      "Warning: the row of ID 1 in table INTERCEPTION has 1 of its 2 values; the missing values are 0.0.\n");
  for (int n = 1; n <= 8; ++n) {
    EXPECT_DOUBLE_EQ(ms().icep_stor[n], 2.5);
    EXPECT_DOUBLE_EQ(ms().icep_coef[n], 0.0);
  }
}

// The PRECIP_CONC line is optional, so the reader must look at the line after NUM_IDS to tell it
// from the column header. Taking one for the other would shift the rows by a line.
TEST_F(MapTableReader, PrecipitationLineSitsBetweenTheCountAndTheHeader) {
  const std::string rows = table_row(1, {1, 2, 3, 4}) + table_row(3, {5, 6, 7, 8});
  dvec n1{"n1"}, n4{"n4"}, conc{"conc"};
  n1.allocate(8);
  n4.allocate(8);
  conc.allocate(4);
  for (int with_line = 0; with_line <= 1; ++with_line) {
    SCOPED_TRACE(with_line);
    const std::string line = with_line ? "PRECIP_CONC 1.5 2.5\n" : "";
    write_table(rough_tables_header + "NSM_N Landuse\nNUM_IDS 2\n" + line + "ID description a b c d\n" + rows);
    write("rough.idx", index_map(ids_1_and_3));
    // Set back in each pass, since -1.0 is how the pass without the line shows that conc was not
    // touched.
    for (int i = 1; i <= 4; ++i) conc[i] = -1.0;
    // The destinations stand in column order and a null pointer skips a column: n1 takes the
    // first, n4 the fourth. The 4 before conc is its number of entries.
    EXPECT_EQ(read_map_table(ms(), 20, &n1, nullptr, nullptr, &n4, nullptr, nullptr, nullptr, 4, &conc), 1);
    if (with_line) {
      // Two values on the line for four entries: the other two become 0.0 and do not keep the
      // -1.0.
      const double expected[] = {1.5, 2.5, 0.0, 0.0};
      for (int i = 1; i <= 4; ++i) EXPECT_DOUBLE_EQ(conc[i], expected[i - 1]) << i;
    } else {
      for (int i = 1; i <= 4; ++i) EXPECT_DOUBLE_EQ(conc[i], -1.0) << "no line: untouched";
    }
    // Cell 1 has ID 1 and takes its first column, 1; cell 5 has ID 3 and takes its fourth column,
    // 8.
    EXPECT_DOUBLE_EQ(n1[1], 1.0);
    EXPECT_DOUBLE_EQ(n4[5], 8.0);
  }
}

TEST_F(MapTableReader, AVelmGridReadsTheTableButNoMap) {
  write_table(rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS 1\nh\n" + table_row(1, {0.05}));
  ms().velm_grid_on = 1;
  // The 0.5 differs from the 0.05 of the table, so a value that was spread over the cells in spite
  // of the VELM grid would show.
  for (int n = 1; n <= 8; ++n) ms().dist_rough[n] = 0.5;
  int result = -1;
  EXPECT_EQ(read_roughness(&result), "") << "rough.idx does not exist and is not opened";
  EXPECT_EQ(result, 1);
  for (int n = 1; n <= 8; ++n) EXPECT_DOUBLE_EQ(ms().dist_rough[n], 0.5);
}

TEST_F(MapTableReader, UnallocatedAndShortDestinationsAreNeverOverrun) {
  write_table(rough_tables_header + "ROUGHNESS Landuse\nNUM_IDS 2\nh\n" + table_row(1, {0.05}) + table_row(3, {0.2}));
  write("rough.idx", index_map(ids_1_and_3));
  dvec empty{"empty"}, short_one{"short"};
  short_one.allocate(3);
  // An empty destination is skipped and not allocated, and the read still returns 1. A caller
  // cannot learn from the result whether its array was filled.
  EXPECT_EQ(read_map_table(ms(), 1, &empty), 1);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(read_map_table(ms(), 1, &short_one), 1);
  // Cell 3 is the last that fits and has ID 1, hence 0.05; the values of cells 4 to 8 have no
  // place to go and are dropped.
  EXPECT_DOUBLE_EQ(short_one[3], 0.05);
}

TEST(MapTableCards, CodesFollowTheKeywordOrder) {
  // Some keywords begin with another one, as GROUNDWATER_BOUNDARY does with GROUNDWATER and
  // NUM_CONTAM with NUM_CON, so the longer must be tried first or it would get the code of the
  // shorter. A line that opens with no keyword gives 0.
  const std::pair<const char*, int> cases[] = {
      {"GROUNDWATER_BOUNDARY gw", 18},
      {"GROUNDWATER gw", 17},
      {"NUM_CONTAM 2", 139},
      {"NUM_CON 2", 301},
      {"RICHARDS_EQN_INFILTRAIION_HAVERCAMP soils", 6},
      {"ROUGH_EXP x", 33},
      {"NSM_SOIL_KOC x", 32},
      {"SNOW_CANOPY_INTERCEPTION x", 36},
      {"ID description", 0},
  };
  for (const auto& [line, code] : cases) EXPECT_EQ(line_card_code(line), code) << line;
  // Of the two lookups line_card_code alone knows ROUGHNESS. A caller of map_table_card_code that
  // skips its own test would take the card for an ordinary line.
  EXPECT_EQ(map_table_card_code("ROUGHNESS x"), 0) << "callers test ROUGHNESS first";
  EXPECT_EQ(line_card_code("ROUGHNESS x"), 1);
  // The name is written into the argument and stays as it was for a code without one, so a caller
  // that reuses a string can be left with the name of an earlier card.
  std::string name = "kept";
  map_table_card_name(31, name);
  EXPECT_EQ(name, "NSM_SOIL_KM");
  map_table_card_name(202, name);
  EXPECT_EQ(name, "NSM_SOIL_KM") << "codes 201 to 203 have no name";
  // The count depends on the card, and 137 shows that a code can have no values per row at all.
  EXPECT_EQ(map_table_values_per_row(4), 7);
  EXPECT_EQ(map_table_values_per_row(34), 5);
  EXPECT_EQ(map_table_values_per_row(137), 0);
}

}  // namespace
}  // namespace kavro

namespace kavro {
namespace {

class TimeSeriesIndex : public kavro_test::map_table_test {
 public:
  // Adds a series to the global list, with one point at time 0, so a lookup at a later time such
  // as 0.5 gives that value and tells which series an ID is bound to.
  static time_series& series(const std::string& name, double value) {
    time_series& s = new_time_series();
    s.name = name;
    s.times = {0.0};
    s.values = {value};
    return s;
  }
};

TEST_F(TimeSeriesIndex, IdsBindToNamedSeriesOncePerRun) {
  // The order matters: Inflow_A is added before Inflow, so a search that stopped at the first name
  // beginning with Inflow would find 3.0 where 4.0 is right.
  series("A", 1.0);
  series("B", 2.0);
  series("Inflow_A", 3.0);
  series("Inflow", 4.0);
  // ID 3 comes twice and the later name, B, holds. Outflow names no series, yet ID 6 counts as an
  // entry, which makes three entries from four rows.
  write_table(
      "KAVRO_INDEX_MAP_TABLES\nTIME_SERIES_INDEX\nNUM_IDS 4\nID name\n     3 A\n     3 B\n     5 Inflow\n"
      "     6 Outflow\n");
  // The result is 1 although Outflow was not found: a name without a series is reported on its
  // line and does not stop the load.
  const std::string out = console_of([&] { EXPECT_EQ(load_time_series_index("t.cmt"), 1); });
  EXPECT_EQ(out,
            "Adding table to list: A... Success!\nAdding table to list: B... Success!\n"
            "Adding table to list: Inflow... Success!\nAdding table to list: Outflow... Failure, table not "
            "found.\n");
  EXPECT_EQ(time_series_index_loaded, 1);
  EXPECT_EQ(time_series_index.size(), 3u) << "one entry per ID";
  EXPECT_DOUBLE_EQ(time_series_value_by_index(3, 0.5), 2.0);
  EXPECT_DOUBLE_EQ(time_series_value_by_index(5, 0.5), 4.0) << "the exact name before the longer one";

  // The end of the run empties the index and lets the next run load its own.
  free_time_series_list();
  EXPECT_EQ(time_series_index_loaded, 0);
  EXPECT_TRUE(time_series_index.empty());
}

TEST_F(TimeSeriesIndex, TheFirstTableReaderLoadsItAndAFailureIsNotRepeated) {
  // The second row of TIME_SERIES_INDEX has no readable ID. The table stands in the same file as
  // ROUGHNESS, since the first read of any table also loads the index.
  write_table("KAVRO_INDEX_MAP_TABLES\nINDEX_MAP rough.idx Landuse\nROUGHNESS Landuse\nNUM_IDS 1\nh\n" +
              table_row(1, {0.05}) + "TIME_SERIES_INDEX\nNUM_IDS 2\nh\n     1 A\n  bad\n");
  write("rough.idx", index_map({0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0}));
  series("A", 1.0);
  ms().dist_rough.allocate(8);
  // The bad index row does not fail the table being read: the result is 1 and the console shows
  // the one series that was bound.
  const std::string out = console_of([&] { EXPECT_EQ(read_map_table(ms(), 1, &ms().dist_rough), 1); });
  EXPECT_EQ(out, "Adding table to list: A... Success!\n") << "the rows before a bad one are kept";
  // Set although the index table broke off at its second row; otherwise each later table read
  // would try the load and print its lines again.
  EXPECT_EQ(time_series_index_loaded, 1);
  // An assertion that ends the test, as the entry for A must be there before the second read can
  // show that nothing is added or printed again.
  ASSERT_EQ(time_series_index.size(), 1u);
  EXPECT_EQ(console_of([&] { read_map_table(ms(), 1, &ms().dist_rough); }), "") << "loaded once per run";
}

}  // namespace
}  // namespace kavro
