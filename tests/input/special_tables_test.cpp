// The mapping tables with layouts of their own on the 8-cell example grid:
// wetlands numbered by the map, wells built from their table, per-class and
// per-constituent columns, sediment classes and rating curves.
#include "input/special_tables.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "framework/error_record.h"
#include "framework/main_state.h"
#include "input/elev_series.h"
#include "input/time_series.h"
#include "map_table_support.h"
#include "subsurface/wells.h"

namespace kavro {
namespace {

using kavro_test::console_of;
using kavro_test::index_map;
using kavro_test::table_row;

const std::string weather_tables_header = "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP w.idx Map\n";

class SpecialTables : public kavro_test::map_table_test {
 public:
  void SetUp() override {
    map_table_test::SetUp();
    time_series_index_loaded = 1;  // no TIME_SERIES_INDEX table in these files
  }
};

TEST_F(SpecialTables, WetlandIdsAreNumberedInMapOrderAndConvertedToSi) {
  write_table(weather_tables_header + "WETLAND_PROPERTIES Map\nNUM_IDS 2\nh\n" +
              table_row(12, {1000, 2000, 86400, 500, 172800, 0.3, 50}) +
              table_row(7, {10, 20, 0, 0, 0, 0.1, 0}));
  write("w.idx", index_map({0, 12, 0, 0, 7, 0, 12, 7, 0, 0, 0, 0}));
  EXPECT_EQ(read_wetland_table(ms()), 1);
  EXPECT_EQ(error_rec.stop, 0);
  ASSERT_EQ(ms().n_wetlands, 2);
  const int expected_mask[] = {1, 0, 2, 0, 1, 2, 0, 0};
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(ms().wetland_mask[n], expected_mask[n - 1]) << "cell " << n;
  const wetland_params& w = ms().wetland_table[1];  // ID 12 occurs first
  EXPECT_DOUBLE_EQ(w.initial_depth, 1.0);
  EXPECT_DOUBLE_EQ(w.wet_layer_depth, 2.0);
  EXPECT_DOUBLE_EQ(w.wet_layer_k, 1.0);
  EXPECT_DOUBLE_EQ(w.wet_transition_depth, 0.5);
  EXPECT_DOUBLE_EQ(w.wet_transition_k, 2.0);
  EXPECT_DOUBLE_EQ(w.wet_mannings_n, 0.3);
  EXPECT_DOUBLE_EQ(w.elev_drop, 0.05);
  EXPECT_DOUBLE_EQ(ms().wetland_table[2].initial_depth, 0.01);
  EXPECT_EQ(run_log().find("Warning"), std::string::npos) << "ID 0 means no wetland";
}

// A map of wetland IDs the table does not match is refused before the run:
// a count that differs, an ID above 300, and an ID of the map with no row
// (it would run as a wetland of zeros, without roughness: before, the run
// went on and stopped 30 minutes in on an overland step too small).
TEST_F(SpecialTables, WetlandCountsLargeIdsAndIdsWithoutARowAreRefused) {
  struct wet_case {
    const char* what;
    std::string rows;
    std::vector<int> map;
    const char* refusal;  // null: accepted
  };
  const wet_case cases[] = {
      {"three rows, two IDs in the map",
       table_row(7, {1}) + table_row(12, {1}) + table_row(15, {1}),
       {0, 7, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "ID's, while the mapping table file contains"},
      {"largest ID 301", table_row(301, {1}), {0, 301, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "is over 300!"},
      {"largest ID 300", table_row(300, {1}), {0, 300, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr},
      {"a row above the map's IDs is skipped",
       table_row(3, {1}) + table_row(2000, {1}),
       {0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "ID's, while the mapping table file contains"},
      {"an ID of the map with no row",
       table_row(7, {1}),
       {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "index map w.idx gives row 1, column 2 the wetland ID 1, which has no row in table WETLAND_PROPERTIES"},
  };
  for (const wet_case& c : cases) {
    SCOPED_TRACE(c.what);
    error_rec = error_record{};
    const int n = static_cast<int>(std::count(c.rows.begin(), c.rows.end(), '\n'));
    write_table(weather_tables_header + "WETLAND_PROPERTIES Map\nNUM_IDS " + std::to_string(n) + "\nh\n" + c.rows);
    write("w.idx", index_map(c.map));
    int result = -1;
    const std::string out = console_of([&] { result = read_wetland_table(ms()); });
    if (!c.refusal) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(error_rec.stop, 0) << out;
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error_rec.stop, 1);
    EXPECT_NE(out.find(c.refusal), std::string::npos) << out;
  }
  error_rec = error_record{};
  write_table(weather_tables_header + "WETLAND_PROPERTIES Map\nNUM_IDS 3\nh\n" + table_row(7, {1}) + table_row(12, {1}) +
              table_row(15, {1}));
  write("w.idx", index_map({0, 7, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const std::string out = console_of([&] { read_wetland_table(ms()); });
  EXPECT_NE(out.find("2 ID's, while the mapping table file contains 3 ID's."), std::string::npos) << out;
}

TEST_F(SpecialTables, WellRowsBecomeWellCellsOfTheirMapPositions) {
  write_table(weather_tables_header + "WELL_TABLE Map\nNUM_IDS 2\nh\n" + table_row(1, {1, 4, 0}) +
              table_row(2, {0, 0.05, 0}));
  write("w.idx", index_map({0, 0, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(read_well_table(ms()), 1);
  EXPECT_EQ(error_rec.stop, 0);
  ASSERT_EQ(ms().well_cell_list.size(), 2u);
  EXPECT_EQ(ms().well_cell_list[0].id, 2);  // cell 2 at (1,3) has well ID 2
  EXPECT_EQ(ms().well_cell_list[0].from_series, 0);
  EXPECT_DOUBLE_EQ(ms().well_cell_list[0].rate, 0.05);
  EXPECT_EQ(ms().well_cell_list[1].id, 4);  // cell 4 at (2,2) has well ID 1
  EXPECT_EQ(ms().well_cell_list[1].from_series, 1);
  EXPECT_EQ(ms().well_cell_list[1].series_index, 4);
  EXPECT_DOUBLE_EQ(ms().well_cell_list[1].rate, 0.0);
}

// A rate whose volume over one groundwater step is no finite number would
// be pumped unbooked: the table is refused, naming the file, the row and the
// rate. A rate that fits is kept with its well's row and column.
TEST_F(SpecialTables, AWellRateWithoutAFiniteVolumePerStepIsRefused) {
  ms().gw_timestep = 600.0;
  write("w.idx", index_map({0, 0, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  write_table(weather_tables_header + "WELL_TABLE Map\nNUM_IDS 2\nh\n" + table_row(1, {0, 0.01, 0}) +
              table_row(2, {0, 1e308, 0}));
  int result = -1;
  const std::string out = console_of([&] { result = read_well_table(ms()); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error_rec.code, already_printed_code);
  EXPECT_NE(out.find("the well of ID 2 (row 2) in table WELL_TABLE of the mapping table file"), std::string::npos)
      << out;
  EXPECT_NE(out.find("pumps 1e+308 m3/s"), std::string::npos) << out;
  EXPECT_TRUE(ms().well_cell_list.empty());
  error_rec = error_record{};
  write_table(weather_tables_header + "WELL_TABLE Map\nNUM_IDS 1\nh\n" + table_row(2, {0, 1e300, 0}));
  write("w.idx", index_map({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(read_well_table(ms()), 1);
  ASSERT_EQ(ms().well_cell_list.size(), 1u);
  EXPECT_EQ(ms().well_cell_list[0].row, 1);
  EXPECT_EQ(ms().well_cell_list[0].col, 3);
  error_rec = error_record{};
}

TEST_F(SpecialTables, ErosionAndBmpColumnsGoPerClassAndPerConstituent) {
  write_table(weather_tables_header + "SOIL_EROSION_PROPS Map\nNUM_IDS 2\nNUM_SED 2\nh\n" +
              table_row(1, {1, 2, 3, 4, 5, 0.25, 0.75}) + table_row(2, {6, 7, 8, 9, 10, 0.5, 0.5}) +
              "BMPS Map\nNUM_IDS 2\nNUM_CON 1\nh\n" + table_row(2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 42}) +
              table_row(1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  write("w.idx", index_map({0, 1, 2, 0, 1, 1, 2, 2, 0, 1, 2, 0}));
  dvec splash{"splash"}, sed_k{"sed_K"}, bmp10{"bmp10"};
  splash.allocate(8);
  sed_k.allocate(8);
  bmp10.allocate(8);
  dmat fract{"sed_fract"}, per_con{"per_con"};
  fract.allocate(8, 2);
  per_con.allocate(1, 8);
  EXPECT_EQ(read_soil_erosion_table(ms(), {&splash, nullptr, nullptr, nullptr, &sed_k}, &fract, 2), 1);
  EXPECT_DOUBLE_EQ(splash[1], 1.0);
  EXPECT_DOUBLE_EQ(sed_k[2], 10.0);
  EXPECT_DOUBLE_EQ(fract[1][1], 0.25);
  EXPECT_DOUBLE_EQ(fract[1][2], 0.75);
  EXPECT_DOUBLE_EQ(fract[8][1], 0.5);
  EXPECT_EQ(
      read_bmp_table(
          ms(), {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &bmp10},
          &per_con, 1),
      1);
  EXPECT_EQ(error_rec.stop, 0);
  const double con[] = {0, 42, 0, 0, 42, 42, 0, 42};
  for (int n = 1; n <= 8; ++n) {
    EXPECT_DOUBLE_EQ(per_con[1][n], con[n - 1]) << "cell " << n;
    EXPECT_DOUBLE_EQ(bmp10[n], con[n - 1] == 0 ? 0.0 : 10.0) << "cell " << n;
  }
}

// A BMPS row whose value no storage unit can run with is refused before the
// run, naming the file, the line, the unit ID, the field and the text as
// written: before, a negative area booked -14.38 m3 of rain into the unit
// and -4.05 m3 to groundwater, and an ID of the map with no row ran as a
// unit of zeros. Unit type 0 is no unit, whatever its other values; an area
// of 0 and an inflow rate (type 2) of 250 are legitimate.
TEST_F(SpecialTables, BmpRowsOutOfRangeAndIdsWithoutARowAreRefused) {
  struct bmp_case {
    std::vector<double> row;
    int row_id;           // the map gives its cell ID 1
    const char* message;  // empty: accepted
  };
  const bmp_case cases[] = {
      {{1, 1, 1, -810, 100, 0.5, 50, 50, 0, 0},
       1,
       "line 7, unit ID 1: the storage area (m2) \"-810\" is no value of 0 or more."},
      {{1, 1, 1, 810, 100, -0.5, 50, 50, 0, 0},
       1,
       "the seepage rate (cm/h) \"-0.5\" is no value of 0 or more."},
      {{1, 1, 1, 810, -100, 0.5, 50, 50, 0, 0},
       1,
       "the maximum depth (mm) \"-100\" is no value of 0 or more."},
      {{1, 9, 1, 810, 100, 0.5, 50, 50, 0, 0}, 1, "the inflow type \"9\" is no whole number from 1 to 4."},
      {{1, 1, 0, 810, 100, 0.5, 50, 50, 0, 0}, 1, "the outflow type \"0\" is no whole number from 1 to 4."},
      {{1, 1, 1.5, 810, 100, 0.5, 50, 50, 0, 0},
       1,
       "the outflow type \"1.5\" is no whole number from 1 to 4."},
      {{1, 1, 1, 810, 100, 0.5, 50, 50, 150, 0},
       1,
       "the underdrain coefficient (%) \"150\" is no value from 0 to 100."},
      {{1, 1, 1, 810, 100, 0.5, 250, 50, 0, 0},
       1,
       "the inflow coefficient \"250\" is no value from 0 to 100."},
      {{1, 1, 1, 810, 100, 0.5, 50, 150, 0, 0},
       1,
       "the outflow coefficient \"150\" is no value from 0 to 100."},
      {{1, 1, 1, 810, 100, 0.5, 50, 50, 0, -1},
       1,
       "the sediment trap efficiency (%) \"-1\" is no value from 0 to 100."},
      {{-1, 1, 1, 810, 100, 0.5, 50, 50, 0, 0}, 1, "the unit type \"-1\" is no whole number of 0 or more."},
      {{1, 1, 1, 810, 100, 0.5, 50, 50, 0, 0},
       7,
       " gives row 1, column 2 the storage unit ID 1, which has no row in table BMPS of the "
       "mapping table file t.cmt.\n"},
      // An eleventh value shifts the columns the author meant; it was
      // dropped and the unit ran on the first ten.
      {{1, 1, 1, 810, 100, 0.5, 50, 50, 0, 0, 7},
       1,
       "t.cmt, line 7, ID 1 (row 1): the row takes 10 values; \"7\" follows them.\n"},
      {{1, 2, 3, 0, 100, 0.5, 250, 3, 100, 100}, 1, ""},
      {{0, 9, 0, -810, -100, -0.5, 250, 250, 150, -1}, 1, ""},
  };
  for (const bmp_case& k : cases) {
    error_rec = error_record{};
    write_table(weather_tables_header + "BMPS Map\nNUM_IDS 1\nNUM_CON 0\nh\n" + table_row(k.row_id, k.row));
    write("w.idx", index_map({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    dvec area{"area"};
    area.allocate(8);
    int result = -1;
    const std::string out = console_of([&] {
      result = read_bmp_table(
          ms(), {nullptr, nullptr, nullptr, &area, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
          nullptr, 0);
    });
    const std::string what = k.message;
    if (what.empty()) {
      EXPECT_EQ(result, 1) << out;
      EXPECT_EQ(error_rec.stop, 0) << out;
      EXPECT_DOUBLE_EQ(area[1], k.row[3]);
      continue;
    }
    EXPECT_EQ(result, 0) << what;
    EXPECT_EQ(error_rec.stop, 1) << what;
    EXPECT_NE(out.find(what), std::string::npos) << out;
    if (k.row_id == 1 && k.row.size() == 10) {
      EXPECT_NE(out.find("Error: table BMPS of the mapping table file t.cmt, line 7, unit ID 1: "),
                std::string::npos)
          << out;
    }
    EXPECT_DOUBLE_EQ(area[1], 0.0) << "nothing assigned: " << what;
  }
  error_rec = error_record{};
}

// A soil-erosion ID of the map with no row ran as a soil of zeros: its cells
// eroded nothing (0.00 m3 against 9.08 m3 with the row), exit 0. It is
// refused like the storage units and wetlands, and nothing is assigned.
TEST_F(SpecialTables, AnErosionIdWithoutARowIsRefused) {
  write_table(weather_tables_header + "SOIL_EROSION_PROPS Map\nNUM_IDS 1\nNUM_SED 1\nh\n" +
              table_row(2, {1, 2, 3, 4, 5, 1}));
  write("w.idx", index_map({0, 2, 2, 0, 1, 2, 2, 2, 0, 2, 2, 0}));
  dvec splash{"splash"};
  splash.allocate(8);
  int result = -1;
  const std::string out = console_of([&] {
    result = read_soil_erosion_table(ms(), {&splash, nullptr, nullptr, nullptr, nullptr}, nullptr, 1);
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error_rec.stop, 1);
  EXPECT_NE(
      out.find("Error: index map w.idx gives row 2, column 1 the soil erosion ID 1, which has no row in "
               "table SOIL_EROSION_PROPS of the mapping table file t.cmt.\n"),
      std::string::npos)
      << out;
  for (int n = 1; n <= 8; ++n) EXPECT_DOUBLE_EQ(splash[n], 0.0) << "cell " << n;
  error_rec = error_record{};
}

TEST_F(SpecialTables, CountsThatDisagreeWithTheRunAssignNothing) {
  write_table(weather_tables_header + "SOIL_EROSION_PROPS Map\nNUM_IDS 1\nNUM_SED 3\nh\n" +
              table_row(1, {1, 2, 3, 4, 5, 1, 1, 1}) + "BMPS Map\nNUM_IDS 1\nNUM_CON 2\nh\n" +
              table_row(1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 1}));
  write("w.idx", index_map({0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0}));
  dvec splash{"splash"};
  splash.allocate(8);
  EXPECT_EQ(read_soil_erosion_table(ms(), {&splash, nullptr, nullptr, nullptr, nullptr}, nullptr, 2), 0);
  EXPECT_EQ(error_rec.code, 91) << "reported by the run driver after the step";
  EXPECT_EQ(error_rec.int1, 2);
  EXPECT_EQ(error_rec.int2, 3);
  for (int n = 1; n <= 8; ++n) EXPECT_DOUBLE_EQ(splash[n], 0.0);
  error_rec = error_record{};
  const std::string out = console_of([&] {
    EXPECT_EQ(
        read_bmp_table(
            ms(), {&splash, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
            nullptr, 1),
        0);
  });
  EXPECT_NE(
      out.find(
          "Error: the BMPS table of the mapping table file t.cmt gives NUM_CON 2, while the run carries 1 "
          "constituents.\n"),
      std::string::npos)
      << out;
  EXPECT_EQ(error_rec.stop, 1);
  for (int n = 1; n <= 8; ++n) EXPECT_DOUBLE_EQ(splash[n], 0.0);
}

TEST_F(SpecialTables, SedimentClassesComeFromColumn41) {
  std::string cls1 = "fine sand";
  cls1.resize(40, ' ');
  cls1 += "2.65 0.0002 0.1 sand.out\n";
  write_table("KAVRO_INDEX_MAP_TABLES\nSEDIMENTS\nNUM_SED 2\ndescription sg d fb file\n" + cls1 + "short\n");
  int count = 0;
  dvec sg{"sg"}, d{"d"}, fb{"fb"};
  one_based_vec<std::string> files{"files"};
  EXPECT_EQ(read_sediments_table("t.cmt", count, sg, d, files, fb), 0);
  ASSERT_EQ(count, 2);
  EXPECT_DOUBLE_EQ(sg[1], 2.65);
  EXPECT_DOUBLE_EQ(d[1], 0.0002);
  EXPECT_DOUBLE_EQ(fb[1], 0.1);
  EXPECT_EQ(files[1], "sand.out");
  EXPECT_DOUBLE_EQ(sg[2], 0.0);
  EXPECT_EQ(files[2], "");
  write_table("KAVRO_INDEX_MAP_TABLES\nSEDIMENTS\nNUM_SED 3\nh\n" + cls1);
  const std::string out = console_of([&] { read_sediments_table("t.cmt", count, sg, d, files, fb); });
  EXPECT_NE(out.find("ends at class 2 of its 3 (NUM_SED)"), std::string::npos) << out;
  EXPECT_EQ(error_rec.stop, 1);
  EXPECT_EQ(count, 0);
  error_rec = error_record{};
  // A table short of a class line, followed by another card: the card is no class.
  write_table("KAVRO_INDEX_MAP_TABLES\nSEDIMENTS\nNUM_SED 2\nh\n" + cls1 + "ROUGHNESS Rough\n");
  const std::string short_table = console_of([&] { read_sediments_table("t.cmt", count, sg, d, files, fb); });
  EXPECT_NE(short_table.find("Error: table SEDIMENTS of the mapping table file t.cmt has no line for class 2 of its 2 "
                             "(NUM_SED); found \"ROUGHNESS Rough\" in its place."),
            std::string::npos)
      << short_table;
  EXPECT_EQ(count, 0);
  error_rec = error_record{};
  write_table("KAVRO_INDEX_MAP_TABLES\nSEDIMENTS\nNUM_SED -2\nh\n");
  EXPECT_EQ(read_sediments_table("t.cmt", count, sg, d, files, fb), 0);
  EXPECT_EQ(count, 0);
  // A decimal comma: "2,65" is 2 and a 65 that became the diameter, and the
  // file took the binding fraction's name. Before, the class ran so.
  std::string comma = "fine sand";
  comma.resize(40, ' ');
  comma += "2,65 0.0002 0.1 sand.out\n";
  write_table("KAVRO_INDEX_MAP_TABLES\nSEDIMENTS\nNUM_SED 1\nh\n" + comma);
  const std::string comma_out = console_of([&] { read_sediments_table("t.cmt", count, sg, d, files, fb); });
  EXPECT_NE(
      comma_out.find("Error: sediment class 1 of table SEDIMENTS in t.cmt: \"sand.out\" follows its output "
                     "file name \"0.1\""),
      std::string::npos)
      << comma_out;
  EXPECT_EQ(error_rec.stop, 1);
  EXPECT_EQ(count, 0);
}

TEST_F(SpecialTables, RatingCurvesBindByIdAndName) {
  new_elev_series().name = "Curve_long";
  new_elev_series().name = "Curve";
  write_table("KAVRO_INDEX_MAP_TABLES\nRATINGCURVES\nNUM_IDS 2\nh\n     1 Curve\n     2 Nothing\n");
  ms().boundary_type.allocate(8);
  ms().ov_boundary_value.allocate(8);
  ms().boundary_type[2] = 6;
  ms().boundary_type[5] = 6;
  ms().boundary_type[7] = 7;
  ms().ov_boundary_value[2] = ms().ov_boundary_value[5] = 1.0;
  ms().ov_boundary_value[7] = 1.0;
  for (const char* name : {"Curve_long", "Curve"}) {
    elev_series& s = *elev_series_list[name[5] ? 0 : 1];
    s.x = {0.0, 1.0};
    s.y = {0.0, 2.0};
  }
  EXPECT_EQ(read_rating_curves(ms()), 1);
  EXPECT_EQ(error_rec.code, 0);
  ASSERT_EQ(ms().ov_boundary_faces.size(), 8);
  EXPECT_EQ(ms().ov_boundary_faces[2].rating_curve, elev_series_list[1].get()) << "the exact name wins";
  EXPECT_EQ(ms().ov_boundary_faces[5].rating_curve, ms().ov_boundary_faces[2].rating_curve);
  EXPECT_EQ(ms().ov_boundary_faces[7].rating_curve, ms().ov_boundary_faces[2].rating_curve);
  EXPECT_EQ(ms().ov_boundary_faces[1].rating_curve, nullptr);
  ms().ov_boundary_value[7] = 2.0;
  EXPECT_EQ(read_rating_curves(ms()), 1);
  EXPECT_EQ(error_rec.code, 86);
  EXPECT_EQ(error_rec.stop, 1);
}

// A boundary cell whose curve cannot give a flow would pass no water at all
// through its faces: the run is refused before it starts, naming the table
// or the series file, the line and the value.
TEST_F(SpecialTables, RatingCurvesThatGiveNoFlowAreRefused) {
  struct curve_case {
    const char* what;
    double id;            // the cell's boundary value
    std::string series;   // the elevation-series file
    const char* refusal;  // null: accepted
  };
  const curve_case cases[] = {
      {"a usable curve", 1, "KAVRO_ES\nRc\n0 0\n1 2\nEND_ES\n", nullptr},
      {"a zero flow is a flow", 1, "KAVRO_ES\nRc\n0 0\n1 0\nEND_ES\n", nullptr},
      {"an ID without a row", 4, "KAVRO_ES\nRc\n0 0\n1 2\nEND_ES\n",
       "Error: overland boundary cell 2 (type 6) names rating curve ID 4, which has no row in table "
       "RATINGCURVES of "
       "the mapping table file t.cmt.\n"},
      {"a series without pairs", 1, "KAVRO_ES\nRc\nEND_ES\n",
       "rc.es, line 2, the rating curve of ID 1 in table RATINGCURVES of the "
       "mapping table file t.cmt, has no pairs of head and flow.\n"},
      {"a negative flow", 1, "KAVRO_ES\nRc\n0 0\n0.1 -5\n1 -50\nEND_ES\n",
       "rc.es, line 4, the rating curve of ID 1 in table RATINGCURVES of the "
       "mapping table file t.cmt, gives the flow -5 m3/s: a rating curve's flows are 0 or more.\n"},
  };
  write_table("KAVRO_INDEX_MAP_TABLES\nRATINGCURVES\nNUM_IDS 1\nh\n     1 Rc\n");
  ms().boundary_type.allocate(8);
  ms().ov_boundary_value.allocate(8);
  ms().boundary_type[2] = 6;
  for (const curve_case& c : cases) {
    SCOPED_TRACE(c.what);
    error_rec = error_record{};
    free_elev_series_list();
    write("rc.es", c.series);
    ASSERT_EQ(read_elev_series_file("rc.es"), 1);
    ms().ov_boundary_value[2] = c.id;
    int result = -1;
    const std::string out = console_of([&] { result = read_rating_curves(ms()); });
    if (!c.refusal) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(error_rec.stop, 0) << out;
      EXPECT_EQ(ms().ov_boundary_faces[2].rating_curve, elev_series_list[0].get());
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error_rec.stop, 1);
    EXPECT_NE(out.find(c.refusal), std::string::npos) << out;
  }
  free_elev_series_list();
  error_rec = error_record{};
}

}  // namespace
}  // namespace kavro
