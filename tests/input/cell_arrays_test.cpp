// Elevation bands, the per-cell allocation table and the overland output
// location lists.
#include "input/cell_arrays.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/error_record.h"
#include "grid_test_support.h"

namespace kavro {
namespace {

using kavro_test::console_of;
using kavro_test::number_grid;
using kavro_test::write_file;

// Per-cell arrays are 1-based: cell n is at index n and slot 0 belongs to no cell, so a test that
// fills or reads them by hand has to shift a zero-based index by one.
class CellArrays : public kavro_test::grid_test {
 public:
  // A grid of `n` active cells in one row with the given elevations.
  void cells_at(const std::vector<double>& z) {
    // One '1' per elevation makes the whole row active, so cell i + 1 takes z[i]: {210, 480} gives
    // elevation[1] = 210 and elevation[2] = 480.
    number_grid(ms(), {std::string(z.size(), '1')});
    ms().elevation.allocate(static_cast<long>(z.size()));
    for (size_t i = 0; i < z.size(); ++i) ms().elevation[static_cast<long>(i) + 1] = z[i];
  }
};

// The expected band counts fit the whole widths of 100 in the elevation span plus four: 480 - 210
// = 270 gives 2 + 4 = 6, 200 - 100 = 100 gives 1 + 4 = 5, and a single cell with no span gives 4.
TEST_F(CellArrays, ElevationBandsSpanCellsAndStation) {
  struct band_case {
    std::vector<double> z;
    double station;  // card HMET_ELEV_GAGE, 0 when absent
    double station_elev, elev_min, elev_max;
    int bands;
  };
  // Without a station card the expected station elevation is that of the lowest cell. A station
  // above the cells widens the span: cells at 200 and 300 with a station at 1500 give a maximum of
  // 1500 and 13 + 4 = 17 bands.
  const band_case cases[] = {
      {{210.0, 480.0}, 0.0, 210.0, 210.0, 480.0, 6},
      {{100.0, 150.0, 200.0}, 0.0, 100.0, 100.0, 200.0, 5},
      {{200.0, 300.0}, 1500.0, 1500.0, 200.0, 1500.0, 17},
      {{50.0}, 0.0, 50.0, 50.0, 50.0, 4},
  };
  for (const band_case& c : cases) {
    SCOPED_TRACE(c.bands);
    // The framework sets the fixture up once per test, not once per case, so the loop renews it by
    // hand to keep one case's state out of the next. TearDown comes first to end the current
    // SetUp; the last SetUp is ended by the framework after the test body.
    TearDown();
    SetUp();
    cells_at(c.z);
    ms().project_params.hmet_elev_gage = c.station;
    compute_elevation_bands(ms());
    EXPECT_DOUBLE_EQ(ms().station_elev, c.station_elev);
    EXPECT_DOUBLE_EQ(ms().elev_min, c.elev_min);
    EXPECT_DOUBLE_EQ(ms().elev_max, c.elev_max);
    EXPECT_DOUBLE_EQ(ms().elev_band_width, 100.0);
    EXPECT_EQ(ms().n_elev_bands, c.bands);
  }
}

TEST_F(CellArrays, UnusableStationElevationStopsTheRun) {
  cells_at({100.0, 200.0});
  // A span of about 1e300 over a width of 100 is some 1e298 bands, far more than an integer count
  // can hold, so the run has to stop with a message.
  ms().project_params.hmet_elev_gage = 1e300;
  const std::string out = console_of([&] { compute_elevation_bands(ms()); });
  EXPECT_NE(out.find("give no usable elevation bands"), std::string::npos) << out;
  EXPECT_EQ(error_rec.stop, 1);
}

// Which arrays exist for which switches: each case sets its switches on a
// grid of 8 cells and names arrays that must and must not be allocated.
TEST_F(CellArrays, SwitchesDecideWhichArraysExist) {
  using probe = std::function<long(const main_state&)>;  // size of one array, 0 when empty
  // A probe in `present` must report 8, the number of active cells, and one in `absent` must
  // report 0. A failure prints the position in the list, counted from 0, and not the name of the
  // array.
  struct table_case {
    const char* name;
    std::function<void(main_state&)> switches;
    std::vector<probe> present;
    std::vector<probe> absent;
  };
  const probe soiltype = [](const main_state& m) { return m.soiltype.size(); };
  const probe dtr = [](const main_state& m) { return m.dtr.size(); };
  const probe init_moisture = [](const main_state& m) { return m.init_moisture.size(); };
  const probe soil_moisture = [](const main_state& m) { return m.soil_moisture.size(); };
  const probe swe = [](const main_state& m) { return m.swe.size(); };
  const probe conductivity = [](const main_state& m) { return m.conductivity.size(); };
  const probe porosity = [](const main_state& m) { return m.porosity.size(); };
  const probe residual_sat = [](const main_state& m) { return m.residual_sat.size(); };
  const probe cum_infil_depth = [](const main_state& m) { return m.cum_infil_depth.size(); };
  const probe ov_depth = [](const main_state& m) { return m.ov_depth.size(); };
  const probe ri_eff = [](const main_state& m) { return m.ri_eff.size(); };
  const probe icep_dep = [](const main_state& m) { return m.icep_dep.size(); };
  const probe A = [](const main_state& m) { return m.A.size(); };
  const probe elevgw = [](const main_state& m) { return m.elevgw.size(); };
  // Some arrays hang on combinations of switches. Richards brings elevgw but not A, while
  // groundwater without Richards brings A. An initial snow depth is enough for swe, and a moisture
  // hotstart without infiltration needs soil_moisture but not init_moisture.
  const table_case cases[] = {
      {"nothing switched on", [](main_state&) {}, {ov_depth},
       {soiltype, dtr, init_moisture, soil_moisture, swe, conductivity, ri_eff}},
      {"Green-Ampt only", [](main_state& m) { m.green_ampt_on = 1; }, {init_moisture, soil_moisture},
       {soiltype, dtr}},
      {"Richards", [](main_state& m) { m.richards_on = 1; }, {soiltype, dtr, elevgw}, {A}},
      {"groundwater without Richards", [](main_state& m) { m.gw_simulation_on = 1; }, {A}, {dtr}},
      {"INIT_SWE_DEPTH in an event run", [](main_state& m) { m.project_params.init_swe_kind = 3; }, {swe}, {}},
      {"READ_SM_HOTSTART without infiltration",
       [](main_state& m) { m.project_params.use_read_sm_hotstart = 1; }, {soil_moisture}, {init_moisture}},
      {"moisture received from the host", [](main_state& m) { m.moist_from_vopa_on = 1; },
       {init_moisture, porosity, residual_sat}, {}},
      {"moisture sent to the host", [](main_state& m) { m.moist_to_vopa_on = 1; }, {cum_infil_depth}, {}},
      {"conductivity received from the host", [](main_state& m) { m.ksat_from_vopa_on = 1; }, {conductivity}, {}},
      {"porosity sent to the host", [](main_state& m) { m.poros_to_vopa_on = 1; }, {porosity}, {}},
      {"canopy snow interception without interception", [](main_state& m) { m.snow_canopy_intercept_on = 1; },
       {ri_eff}, {icep_dep}},
  };
  for (const table_case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    number_grid(ms(), {"0110", "1111", "0110"});
    // The switches come before the call because alloc_cell_arrays reads them to choose what to
    // allocate.
    c.switches(ms());
    alloc_cell_arrays(ms());
    for (size_t i = 0; i < c.present.size(); ++i) EXPECT_EQ(c.present[i](ms()), 8) << "present #" << i;
    for (size_t i = 0; i < c.absent.size(); ++i) EXPECT_EQ(c.absent[i](ms()), 0) << "absent #" << i;
    EXPECT_EQ(error_rec.stop, 0);
  }
}

TEST_F(CellArrays, RichardsColumnsStartAsFirstTypeBoundaries) {
  number_grid(ms(), {"0110", "1111", "0110"});
  ms().richards_on = 1;
  alloc_cell_arrays(ms());
  EXPECT_EQ(ms().richards_num_size, 151);
  EXPECT_EQ(ms().num1.size(), 151);
  // ASSERT ends the test on a wrong size, so the loop below does not index past the array.
  ASSERT_EQ(ms().bound_type.size(), 8);
  for (long n = 1; n <= 8; ++n) EXPECT_EQ(ms().bound_type[n], 1) << n;
  EXPECT_EQ(ms().bound_type[0], 0);
}

TEST_F(CellArrays, LongTermRunsGetWeatherSettingsAndTables) {
  number_grid(ms(), {"0110", "1111", "0110"});
  ms().long_term_on = 1;
  // Set by hand, since compute_elevation_bands is not called here. The value comes back below as
  // the second dimension of El_T_P_e_es_LR.
  ms().n_elev_bands = 5;
  ms().snap_retention_on = 1;
  alloc_cell_arrays(ms());
  EXPECT_DOUBLE_EQ(ms().veg_trans_min, 0.4) << "VEG_TRANS_MIN absent";
  EXPECT_EQ(ms().veg_trans_min_on, 0);
  EXPECT_EQ(ms().n_met_gages, 1);
  // snap_retention_on raises this value from 1 to 6, and the first dimension of Melt_Waves follows
  // it; the second half of the test, without the switch, expects 1 for both.
  EXPECT_EQ(ms().snap_mode_value, 6);
  // One row of water and rate per melt packet of the run.
  EXPECT_EQ(ms().Melt_Waves.size1(), 6);
  EXPECT_EQ(ms().Melt_Waves.size2(), 2);
  EXPECT_EQ(ms().Melt_Waves.size3(), 8);
  EXPECT_EQ(ms().El_T_P_e_es_LR.size1(), 1);
  EXPECT_EQ(ms().El_T_P_e_es_LR.size2(), 5);
  EXPECT_EQ(ms().wave.size2(), 51);
  EXPECT_EQ(ms().Cell_Aspect_Eff_Rad_Percent.size(), 9);
  EXPECT_EQ(ms().cell_hour_flags.size1(), 8);
  EXPECT_EQ(ms().swe.size(), 8);

  TearDown();
  SetUp();
  // The second half runs on a single cell with VEG_TRANS_MIN given, so the card's 0.7 must replace
  // the default of 0.4.
  number_grid(ms(), {"1"});
  ms().long_term_on = 1;
  ms().n_elev_bands = 4;
  ms().project_params.use_veg_trans_min = 1;
  ms().project_params.veg_trans_min = 0.7;
  alloc_cell_arrays(ms());
  EXPECT_DOUBLE_EQ(ms().veg_trans_min, 0.7);
  EXPECT_EQ(ms().snap_mode_value, 1);
  EXPECT_EQ(ms().Melt_Waves.size1(), 1);
}

// Both overland point lists are read alike: a cell off the grid or outside
// the watershed stops the run before any depth or level is written (a cell
// outside the watershed was written as depth 0 and level 0 m).
TEST_F(CellArrays, LocationListsAreReadAndCheckedAgainstTheGridAndTheWatershed) {
  struct list_case {
    const char* text;
    bool wse;  // the water-surface list, else the depth list
    int stop;
    int count;
    const char* message;
  };
  const list_case cases[] = {
      {"2\n1 2\n3 3\n", false, 0, 2, nullptr},
      {"2\n1 2\n3 3\n", true, 0, 2, nullptr},
      {"2 1 2\n3\n3\n", false, 0, 2, nullptr},  // lines do not matter
      {"\xEF\xBB\xBF"
       "2\r\n1\t2\r\n3 3\r\n",
       true, 0, 2, nullptr},  // a byte-order mark, CR LF, tabs
      {"3\n1 2\n", false, 1, 0,
       "loc.txt ends at line 2, before the row of entry 2 of the 3 its count announces"},
      {"2\n1 2\n4 1\n", false, 1, 0,
       "loc.txt, line 3, is at row 4 column 1, outside the grid of 3 rows and 4 columns"},
      {"2\n1 2\n3 1\n", false, 1, 0, "line 3, is at row 3 column 1, outside the watershed.\n"},
      {"2\n1 2\n3 4\n", true, 1, 0, "line 3, is at row 3 column 4, outside the watershed.\n"},
      {"1\n1\n\n1\n", true, 1, 0, "loc.txt, line 4, is at row 1 column 1"},
      {"-1\n", false, 1, 0, "loc.txt, line 1: the count -1 is negative"},
      {"2\n1 2\n3 3x\n", false, 1, 0, "line 3: the column: the value \"3x\" is not a number"},
      {"1e308\n", false, 1, 0, "line 1: the count: the whole number 1e308 is beyond the range"},
      {"nan\n1 2\n", false, 1, 0, "line 1: the count: the value nan is not a whole number"},
      // A count below the locations that follow left those past it unwritten.
      {"1\n1 2\n3 3\n", false, 1, 0, "loc.txt, line 3, holds \"3\" after the 1 entries its count announces"},
      {"2\n1 2\n3 3 m\n", true, 1, 0, "loc.txt, line 3, holds \"m\" after the 2 entries"},
      {"2\n1 2\n3 3\n\n \n", true, 0, 2, nullptr},
  };
  for (const list_case& c : cases) {
    SCOPED_TRACE(c.text);
    TearDown();
    SetUp();
    number_grid(ms(), {"0110", "1111", "0110"});
    write_file(scratch() / "loc.txt", c.text);
    main_state& m = ms();
    int& on = c.wse ? m.overland_wse_on : m.overland_depths_on;
    on = 1;
    open_input(c.wse ? m.overland_wse_location_file : m.overland_depth_location_file,
               c.wse ? m.overland_wse_location_path : m.overland_depth_location_path, scratch() / "loc.txt");
    // The location list is read during the allocation, so the grid, the switch and the open file
    // must all be in place before this call.
    const std::string out = console_of([&] { alloc_cell_arrays(m); });
    EXPECT_EQ(error_rec.stop, c.stop) << out;
    if (c.message) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
      EXPECT_NE(out.find("loc.txt"), std::string::npos) << "the message names the file";
      continue;
    }
    EXPECT_EQ(c.wse ? m.n_ov_wse_locations : m.n_ov_depth_locations, c.count);
    const ivec& rows = c.wse ? m.overland_wse_row : m.overland_depth_row;
    const ivec& cols = c.wse ? m.overland_wse_col : m.overland_depth_col;
    // The accepted texts all hold the same two locations, row 1 column 2 and row 3 column 3, so
    // one set of checks serves them. Entries are stored from index 1.
    EXPECT_EQ(rows[1], 1);
    EXPECT_EQ(cols[1], 2);
    EXPECT_EQ(rows[2], 3);
  }
}

}  // namespace
}  // namespace kavro
