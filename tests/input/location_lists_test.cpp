// Output-location lists: link/node pairs, grid cells with their numbers,
// soil-column nodes of a Richards run, and the refusals of bad lists.
#include "input/location_lists.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/error_record.h"
#include "framework/main_state.h"
#include "input/cell_loaders.h"
#include "map_table_support.h"

namespace kavro {
namespace {

using kavro_test::console_of;

class LocationLists : public kavro_test::map_table_test {
 public:
  void theta_list(const std::string& text) {
    write("theta.loc", text);
    ms().fs_in_theta_location.close();
    open_input(ms().fs_in_theta_location, ms().in_theta_location_path, scratch() / "theta.loc");
    ms().in_theta_location_on = 1;
  }
  // Richards columns of 4 nodes on every cell of the grid but cell 7
  // (row 3, column 2), a column of 3.
  void richards_columns() {
    ms().richards_on = 1;
    ms().numcells.allocate(ms().n_cells);
    for (long c = 1; c <= ms().n_cells; ++c) ms().numcells[c] = c == 7 ? 3 : 4;
  }
};

TEST_F(LocationLists, HydrographPairsOnAnyLines) {
  for (const char* text : {"2\n3 1\n5 7\n", "2 3 1 5 7"}) {
    write("hyd.loc", text);
    open_input(ms().fs_in_hyd_location, ms().in_hyd_location_path, scratch() / "hyd.loc");
    ms().in_hyd_location_on = 1;
    read_hyd_locations(ms());
    EXPECT_EQ(error_rec.stop, 0);
    ASSERT_EQ(ms().n_hyd_locations, 2);
    EXPECT_EQ(ms().hlink[1], 3);
    EXPECT_EQ(ms().hlink[2], 5);
    EXPECT_EQ(ms().hnode[1], 1);
    EXPECT_EQ(ms().hnode[2], 7);
    EXPECT_FALSE(ms().fs_in_hyd_location.is_open());
  }
}

// A count no file of that size can meet is refused before the arrays are
// sized by it: 2000000000 in a hydrograph list of two lines asked 16 GB.
TEST_F(LocationLists, ACountBeyondWhatTheFileHoldsIsRefusedBeforeAnythingIsReserved) {
  for (const char* text : {"2000000000\n3 1\n", "5\n3 1\n"}) {
    error_rec = {};
    write("hyd.loc", text);
    open_input(ms().fs_in_hyd_location, ms().in_hyd_location_path, scratch() / "hyd.loc");
    ms().in_hyd_location_on = 1;
    const std::string out = console_of([&] { read_hyd_locations(ms()); });
    EXPECT_NE(out.find("hyd.loc, line 1: the count"), std::string::npos) << out;
    EXPECT_NE(out.find("entries than the file's"), std::string::npos) << out;
    EXPECT_EQ(error_rec.stop, 1) << text;
  }
}

TEST_F(LocationLists, SoilMoistureCellsOfARichardsRun) {
  richards_columns();
  theta_list("2 3\n2 3 2 1 3\n3 2 1 2\n");
  read_output_cell_list(ms());
  EXPECT_EQ(error_rec.stop, 0);
  ASSERT_EQ(ms().n_output_cells, 2);
  EXPECT_EQ(ms().cell_loc[1], 5);
  EXPECT_EQ(ms().cell_loc[2], 7);
  EXPECT_EQ(ms().cell_num[1], 2);
  EXPECT_EQ(ms().cell_num[2], 1);
  EXPECT_EQ(ms().cell_theta_nodes[1][1], 1);
  EXPECT_EQ(ms().cell_theta_nodes[1][2], 3);
  EXPECT_EQ(ms().cell_theta_nodes[2][1], 2);
}

// A soil-moisture list naming a cell outside the watershed, or a node of no
// soil column (node 0 above the ground, or deeper than the column), stops
// the run naming the file, the line, the cell or node and the nodes there
// are: the writer dropped such a cell's values (one value a row in place of
// two), wrote the ghost node's moisture for node 0 and 0 for node 999.
TEST_F(LocationLists, BadListsAreRefusedNamingTheEntry) {
  struct bad_list {
    bool richards;
    std::string text;
    std::string message;
  };
  for (const bad_list& b : {
           bad_list{false, "3\n1 2\n2 2\n", "theta.loc ends at line 3, before the row of entry 3 of the 3"},
           bad_list{false, "2\n1 2\n9 2\n", "theta.loc, line 3, is at row 9 column 2, outside the grid of"},
           bad_list{false, "-1\n", "theta.loc, line 1: the count -1 is negative"},
           bad_list{false, "2\n1 2\nrow 2\n",
                    "entry 2 of file " + (scratch() / "theta.loc").string() +
                        ", line 3: the row: the value \"row\" is not a number.\n"},
           bad_list{false, "2\n2 3\n3 1\n",
                    "theta.loc, line 3, is at row 3 column 1, outside the watershed.\n"},
           bad_list{true, "1 3\n2 3 4 1 2 3 4\n",
                    "theta.loc, line 2, lists 4 soil-column nodes; the file allows 0 to 3.\n"},
           bad_list{true, "2 1\n2 3 1 2\n1 4 1 1\n",
                    "entry 2 of file " + (scratch() / "theta.loc").string() +
                        ", line 3, is at row 1 column 4, outside the watershed"},
           bad_list{true, "1 2\n2 3 2 1 0\n",
                    "theta.loc, line 2, names node 0 of the soil column at row 2 column 3, which has nodes 1 "
                    "to 4.\n"},
           bad_list{true, "2 2\n2 3 1 4\n3 2 2 1\n4\n",
                    "theta.loc, line 4, names node 4 of the soil column at row 3 column 2, which has nodes 1 "
                    "to 3.\n"},
           bad_list{true, "1 1\n2 2 1 999\n", "names node 999 of the soil column at row 2 column 2"},
       }) {
    error_rec = {};
    ms().richards_on = 0;
    if (b.richards) richards_columns();
    theta_list(b.text);
    const std::string out = console_of([&] { read_output_cell_list(ms()); });
    EXPECT_NE(out.find(b.message), std::string::npos) << out;
    EXPECT_NE(out.find("theta.loc"), std::string::npos) << out;
    EXPECT_EQ(error_rec.stop, 1) << b.text;
  }
}

// A count below the entries that follow, or a word after the last entry,
// stops the run naming the file, the line and the word: the entries past the
// count were dropped without a word, and their places got no series.
TEST_F(LocationLists, EntriesPastTheCountAreRefused) {
  struct list_kind {
    const char* name;
    file_wrapper main_state::*slot;
    std::string main_state::*path;
    int main_state::*on;
    void (*read)(main_state&);
  };
  const list_kind kinds[] = {
      {"hydrograph points", &main_state::fs_in_hyd_location, &main_state::in_hyd_location_path,
       &main_state::in_hyd_location_on, read_hyd_locations},
      {"groundwater-flux points", &main_state::fs_in_gwflux_location, &main_state::in_gwflux_location_path,
       &main_state::in_gwflux_location_on, read_gwflux_locations},
      {"sediment points", &main_state::fs_in_sed_loc, &main_state::in_sed_loc_path,
       &main_state::in_sed_loc_on, read_sed_locations},
      {"depth and discharge cells", &main_state::fs_in_celldepdis_location,
       &main_state::in_celldepdis_location_path, &main_state::in_celldepdis_location_on, read_cell_locations},
      {"soil-moisture cells", &main_state::fs_in_theta_location, &main_state::in_theta_location_path,
       &main_state::in_theta_location_on, read_output_cell_list},
  };
  struct list_case {
    const char* text;
    const char* message;  // null: the list is read
  };
  const list_case cases[] = {
      {"2\n2 3\n3 2\n\n  \n", nullptr},
      // An editor's byte-order mark before the count, line ends of CR LF and
      // tabs: the list is read (the mark was refused as part of the count).
      {"\xEF\xBB\xBF"
       "2\r\n2\t3\r\n3 2\r\n",
       nullptr},
      {"1\n2 3\n3 2\n", "list.loc, line 3, holds \"3\" after the 1 entries its count announces"},
      {"2\n2 3\n3 2 x\n", "list.loc, line 3, holds \"x\" after the 2 entries its count announces"},
      {"2 2 3 3 2\n\n\n1\n", "list.loc, line 4, holds \"1\" after the 2 entries"},
  };
  for (const list_kind& k : kinds) {
    for (const list_case& c : cases) {
      SCOPED_TRACE(std::string(k.name) + ": " + c.text);
      error_rec = {};
      ms().ov_sed_out_on = 1;
      write("list.loc", c.text);
      (ms().*k.slot).close();
      open_input(ms().*k.slot, ms().*k.path, scratch() / "list.loc");
      ms().*k.on = 1;
      const std::string out = console_of([&] { k.read(ms()); });
      ms().*k.on = 0;
      if (!c.message) {
        EXPECT_EQ(error_rec.stop, 0) << out;
        continue;
      }
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
      EXPECT_EQ(error_rec.stop, 1);
    }
  }
}

TEST_F(LocationLists, CellListsGetTheirCellNumbers) {
  write("cells.loc", "2\n2 1\n3 2\n");
  open_input(ms().fs_in_celldepdis_location, ms().in_celldepdis_location_path, scratch() / "cells.loc");
  ms().in_celldepdis_location_on = 1;
  ms().map_rows = 3;
  ms().map_cols = 4;
  console_of([&] { read_cell_locations(ms()); });
  EXPECT_EQ(error_rec.stop, 0);
  EXPECT_EQ(ms().gnumlocater[1], 3);
  EXPECT_EQ(ms().gnumlocater[2], 7);
}

}  // namespace
}  // namespace kavro
