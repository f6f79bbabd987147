// The grid set-up driver on real map files: the mask becomes a numbered grid
// with "maskmap", the elevations and the outlet are read, and a project whose
// grid inputs disagree is refused with no set-up step after the refusal.
#include "input/grid_setup.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "grid_test_support.h"
#include "framework/readers.h"
#include "input/watershed_mask.h"

namespace kavro {
namespace {

using kavro_test::console_of;
using kavro_test::data_dir;
using kavro_test::read_file;
using kavro_test::write_file;

// Holds the sample maps, read in place; whatever a test writes goes to scratch() instead.
const std::filesystem::path grid_data = data_dir() / "grid";

// Each test fills the record with use_example(), changes the one input it is about, and then calls
// setup(), which runs the driver and returns what it printed. Results are read back from ms(),
// error_rec and the files in scratch().
class GridSetup : public kavro_test::grid_test {
 public:
  // The example project: 3 x 4 mask of 8 cells, outlet in the south-east cell.
  void use_example(const std::string& mask = "mask.asc", const std::string& elevation = "elevation.asc") {
    // Rows and columns count from 1. Row 3 of the numbered grid is "0 7 8 0", so column 3 is cell
    // 8, the number the driver reports for the outlet.
    ms().outlet_row = 3;
    ms().outlet_col = 3;
    ms().uniform_manning_n = 0.035;  // the roughness loader refuses a grid without roughness
    // open_input also stores the full path in the record, and the expected messages are built from
    // that stored path.
    open_input(ms().fs_watershed_mask, ms().watershed_mask_path, grid_data / mask);
    open_input(ms().fs_elevation, ms().elevation_path, grid_data / elevation);
  }
  std::string setup() {
    return console_of([&] { setup_grid_and_maps(ms()); });
  }
  std::string mask_line() const { return "reading watershed mask from file: " + ms_path(grid_data / "mask.asc"); }
  static std::string ms_path(const std::filesystem::path& p) { return p.string() + "\n"; }
};

TEST_F(GridSetup, ExampleGridIsNumberedWrittenAndReported) {
  use_example();
  // The run log has to be open before setup() runs, since it is compared with the complete console
  // text afterwards.
  ASSERT_TRUE(ms().fs_summary.open((scratch() / "summary.txt").string(), "w"));
  const std::string out = setup();

  // The whole output is compared, so an extra line, a missing line or a change in the order of the
  // steps fails the test.
  const std::string expected = mask_line() + "number of grid cells in watershed: 8\n" +
                               "reading elevation map from file: " + ms_path(grid_data / "elevation.asc") +
                               "outlet is in grid cell: 8\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(error_rec.stop, 0);
  // Closing flushes the buffered lines; reading the file while it is still open could miss the end
  // of the log.
  ms().fs_summary.close();
  EXPECT_EQ(read_file(scratch() / "summary.txt"), expected) << "the run log hears every set-up line";
  // The map holds cell numbers, not mask values: active cells count up row by row from 1, inactive
  // cells are 0, and a space follows each number, the last of a row included.
  EXPECT_EQ(read_file(scratch() / "maskmap"),
            "north:   1030.00\nsouth:   1000.00\neast:    540.00\nwest:    500.00\nrows:     3\ncols:     4\n"
            "0 1 2 0 \n3 4 5 6 \n0 7 8 0 \n");

  ASSERT_EQ(ms().n_cells, 8);
  // 8 active cells of 10 m x 10 m give 800 square metres; the 4 inactive cells don't count.
  EXPECT_DOUBLE_EQ(ms().watershed_area, 800.0);
  // Cell 3 is the western cell of row 2: centre 5 m east of the west edge,
  // 15 m south of the north edge.
  EXPECT_EQ(ms().cell_row[3], 2);
  EXPECT_EQ(ms().cell_col[3], 1);
  EXPECT_DOUBLE_EQ(ms().cell_x[3], 505.0);
  EXPECT_DOUBLE_EQ(ms().cell_y[3], 1015.0);
  // Listed in cell order. The array starts at 0 and cells start at 1, hence z[n - 1]: cell 8, the
  // outlet, has 9.5.
  const double z[] = {12.5, 12.0, 11.0, 11.5, 11.0, 10.5, 10.0, 9.5};
  for (int n = 1; n <= 8; ++n) EXPECT_DOUBLE_EQ(ms().elevation[n], z[n - 1]) << "cell " << n;
  EXPECT_EQ(ms().n_elev_bands, 4);
  EXPECT_EQ(ms().ov_depth.size(), 8) << "the per-cell arrays exist after the set-up";
  EXPECT_EQ(ms().rightcon.size(), 8);
}

TEST_F(GridSetup, ToolModeSilencesTheConsoleButNotTheRunLog) {
  use_example();
  ms().tool_mode = 1;
  ASSERT_TRUE(ms().fs_summary.open((scratch() / "summary.txt").string(), "w"));
  // The same input prints four lines in the example test, so an empty string here shows the effect
  // of tool_mode alone.
  EXPECT_EQ(setup(), "");
  ms().fs_summary.close();
  EXPECT_NE(read_file(scratch() / "summary.txt").find("number of grid cells in watershed: 8\n"), std::string::npos);
}

// The outlet cell must lie in the watershed with channels too: a cell
// outside would leave the outlet's overland water nowhere to go.
TEST_F(GridSetup, WithChannelsAnOutletOutsideTheMaskIsRefused) {
  use_example();
  // Row 1 of the numbered grid is "0 1 2 0", so column 1 is an inactive cell with number 0.
  ms().outlet_row = 1;
  ms().outlet_col = 1;
  ms().channel_on = 1;
  const std::string out = setup();
  EXPECT_NE(out.find("The outlet row and column you specified in the project file are not\ninside the watershed mask."),
            std::string::npos)
      << out;
  // The refusal has to come in place of the outlet report, not after a line that announces cell 0.
  EXPECT_EQ(out.find("outlet is in grid cell: 0\n"), std::string::npos);
  EXPECT_EQ(error_rec.stop, 1);
}

// Each refused grid prints its message last: no set-up step runs after it,
// so no per-cell array is allocated.
TEST_F(GridSetup, RefusedGridsStopRightAfterTheirMessage) {
  // Both members are functions of the fixture because the record is rebuilt for each case: prepare
  // fills the new record, and message reads the paths that prepare stored in it.
  struct refusal {
    const char* name;
    std::function<void(GridSetup&)> prepare;
    std::function<std::string(GridSetup&)> message;
  };
  const auto elevation_path = [](GridSetup& t) { return t.ms().elevation_path; };
  const refusal cases[] = {
      {"mask ends early", [](GridSetup& t) { t.use_example("mask_short.asc"); },
       [](GridSetup& t) {
         // The path appears twice because two messages follow each other: the end of the file,
         // then the map with the first cell that has no value.
         return "Unexpected end of file in file: " + t.ms().watershed_mask_path + "\nError: map " +
                t.ms().watershed_mask_path + " ends before row 3, column 1 of its 3 rows and 4 columns.\n\n";
       }},
      {"elevation header disagrees with ROWS",
       [](GridSetup& t) { t.use_example("mask.asc", "elevation_two_rows.asc"); },
       [=](GridSetup& t) {
         return "Incorrect number of rows in map: " + elevation_path(t) + "\nError: map " + elevation_path(t) +
                " has 2 rows and 4 columns; the watershed grid has 3 rows and 4 columns.\n\n";
       }},
      {"elevation file not open",
       [](GridSetup& t) {
         // The file is opened and closed again so that the record keeps its path. The read then
         // fails as at the end of a file, and the message can still name the map.
         t.use_example();
         t.ms().fs_elevation.close();
       },
       [=](GridSetup& t) { return "Unexpected end of file in file: " + elevation_path(t) + "\n\n"; }},
      {"GRIDSIZE differs from the mask's cells",
       [](GridSetup& t) {
         t.use_example();
         // The mask header gives (1030 - 1000) / 3 = 10 m per row, which disagrees with 12.
         t.ms().dx = 12.0;
       },
       [](GridSetup&) {
         return std::string(
             "\nThe grid size specified in the project file: 12.0000 m differs from\n"
             "the north-south dimension of the raster grid cells 10.0000 m as calculated\n"
             "from the WATERSHED_MASK header.  Check your data to make sure they agree.\n"
             "KAVRO terminating.\n\n\n");
       }},
      {"outlet on an inactive cell without channels",
       [](GridSetup& t) {
         t.use_example();
         // Row 1, column 4 is inactive. channel_on is left alone here, so this covers the refusal
         // on a run without channels.
         t.ms().outlet_row = 1;
         t.ms().outlet_col = 4;
       },
       [](GridSetup&) {
         return std::string(
             "\nThe outlet row and column you specified in the project file are not\n"
             "inside the watershed mask.  Check the outlet row and column again, and\n"
             "make sure they are correctly specified in the project file using the\n"
             "OUTROW and OUTCOL project file cards.  KAVRO terminating.\n\n\n");
       }},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework calls SetUp and TearDown once per test, not per case. Calling them by hand
    // gives each case a new record, and TearDown must come first so that the previous record is
    // destroyed before SetUp replaces it.
    TearDown();
    SetUp();
    c.prepare(*this);
    const std::string out = setup();
    const std::string message = c.message(*this);
    // Guards the subtraction below: with output shorter than the message the unsigned difference
    // would wrap and substr would throw.
    ASSERT_GE(out.size(), message.size()) << out;
    // Comparing the end of the output, not searching in it, is what proves that nothing was
    // printed after the message.
    EXPECT_EQ(out.substr(out.size() - message.size()), message) << out;
    EXPECT_EQ(error_rec.stop, 1);
    EXPECT_TRUE(ms().ov_depth.empty()) << "no step after the refusal";
  }
}

TEST_F(GridSetup, WrongCellSizeNumbersNoCellAndWritesNoMaskmap) {
  use_example();
  ms().dx = 12.0;
  setup();
  // The cell size is checked before numbering starts, so no cell is counted even though the mask
  // itself is readable.
  EXPECT_EQ(ms().n_cells, 0);
  EXPECT_FALSE(std::filesystem::exists(scratch() / "maskmap"));
}

// GRIDSIZE 5 against header cell sizes: equal when both, with 1 mm added,
// truncate to the same tenth of a metre.
TEST_F(GridSetup, CellSizeToleranceIsATenthAfterOneMillimetre) {
  // The two sizes go into the header of a generated mask; GRIDSIZE stays 5 throughout.
  struct size_case {
    double north_south, east_west;
    const char* line;  // the disagreement line, or null when accepted
  };
  // GRIDSIZE 5 gives 5.001, so 50 tenths. 5.05 gives 5.051 and 4.999 gives 5.000, both 50 tenths
  // and accepted; 4.99 gives 4.991, 49 tenths, and 5.10 gives 5.101, 51 tenths, both refused.
  const size_case cases[] = {
      {5.04, 5.0, nullptr},
      {5.05, 5.0, nullptr},
      {4.999, 5.0, nullptr},
      {4.99, 5.0, "the north-south dimension of the raster grid cells  4.9900 m as calculated\n"},
      {5.10, 5.0, "the north-south dimension of the raster grid cells  5.1000 m as calculated\n"},
      {5.0, 5.10, "the east-west dimension of the raster grid cells  5.1000 m as calculated\n"},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.north_south);
    SCOPED_TRACE(c.east_west);
    TearDown();
    SetUp();
    ms().dx = 5.0;
    // The header has edges, not cell sizes, so each size is multiplied by its number of cells:
    // 4.99 over 3 rows gives north 14.9700, which the reader divides by 3 again.
    const std::string text = format_string("north: %.4f\nsouth: 0\neast: %.4f\nwest: 0\nrows: 3\ncols: 4\n", 3 * c.north_south,
                                           4 * c.east_west) +
                             "1 1 1 1\n1 1 1 1\n1 1 1 1\n";
    write_file(scratch() / "m.asc", text);
    open_input(ms().fs_watershed_mask, ms().watershed_mask_path, scratch() / "m.asc");
    // The reader is called here without the driver, so the test sizes the mask itself. 4 x 5
    // leaves room for indices 1 to 3 and 1 to 4.
    ms().mask.allocate(4, 5);
    const std::string out = console_of([&] { read_watershed_mask(ms()); });
    if (c.line == nullptr) {
      // All 3 x 4 cells of the generated mask are 1, so an accepted header numbers 12 cells.
      EXPECT_EQ(ms().n_cells, 12) << out;
    } else {
      EXPECT_EQ(ms().n_cells, 0);
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
      EXPECT_EQ(error_rec.stop, 1);
    }
  }
}

TEST_F(GridSetup, AnyNonZeroMaskValueIsAnActiveCell) {
  // The edges give 30 / 3 = 10 m and 40 / 4 = 10 m, equal to the dx of the fixture, so the size
  // check passes and the values are reached.
  write_file(scratch() / "m.asc", "north: 30\nsouth: 0\neast: 40\nwest: 0\nrows: 3\ncols: 4\n"
                                  "0 5 0 0\n0 -3 1 0\n0 0 0 0\n");
  open_input(ms().fs_watershed_mask, ms().watershed_mask_path, scratch() / "m.asc");
  ms().mask.allocate(4, 5);
  console_of([&] { read_watershed_mask(ms()); });
  EXPECT_EQ(ms().n_cells, 3);
  // The values 5, -3 and 1 are replaced by the running numbers 1, 2 and 3: the sign and size of a
  // mask value have no effect.
  EXPECT_EQ(ms().mask[1][2], 1);
  EXPECT_EQ(ms().mask[2][2], 2);
  EXPECT_EQ(ms().mask[2][3], 3);
  const std::string maskmap = read_file(scratch() / "maskmap");
  // The searched header line is 12 characters long with its line end, so the comparison starts at
  // the first row of numbers.
  EXPECT_EQ(maskmap.substr(maskmap.find("cols:     4\n") + 12), "0 1 0 0 \n0 2 3 0 \n0 0 0 0 \n");
}

}  // namespace
}  // namespace kavro
