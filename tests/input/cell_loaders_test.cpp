// The per-cell loaders on the 8-cell example grid (cells 1 2 / 3 4 5 6 / 7 8):
// map file or mapping table, unit conversions, the roughness checks, the
// infiltration parameters, the hotstarts and the exchange maps at start.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/alloc.h"
#include "framework/error_record.h"
#include "framework/main_state.h"
#include "input/cell_loaders.h"
#include "input/elev_series.h"
#include "input/exchange_maps.h"
#include "map_table_support.h"

namespace kavro {
namespace {

using kavro_test::console_of;
using kavro_test::index_map;
using kavro_test::table_row;

// A real map of the 3 x 4 grid: `cells` gives the 8 active values in cell
// order; the inactive corners hold 0.
std::string cell_map(const std::vector<std::string>& cells) {
  // Four flags to a row, from the top row down; the true ones are cells 1 to 8 in reading order.
  static const bool active[12] = {false, true, true, false, true, true, true, true, false, true, true, false};
  std::string text = "north: 1030\nsouth: 1000\neast: 540\nwest: 500\nrows: 3\ncols: 4\n";
  std::size_t k = 0;
  // k moves on at active positions alone, so `cells` must hold at least 8 strings. Position 5
  // takes cells[3], which is why messages place cell 4 at row 2, column 2.
  for (int i = 0; i < 12; ++i) text += (active[i] ? cells[k++] : std::string("0")) + (i % 4 == 3 ? "\n" : " ");
  return text;
}
std::string uniform_map(const std::string& value) { return cell_map(std::vector<std::string>(8, value)); }

// Provides by hand the sized arrays and cell positions that the loaders work on, so that each
// loader can be run alone. Arrays outside the list, such as soiltype, THETA and THETA_ML, are
// allocated by the tests that use them.
class CellLoaders : public kavro_test::map_table_test {
 public:
  void SetUp() override {
    map_table_test::SetUp();
    for (dvec* v : {&ms().dist_rough, &ms().roughness_exp, &ms().retent_dep, &ms().conductivity, &ms().capillary,
                    &ms().porosity, &ms().pore_index, &ms().residual_sat, &ms().field_capacity,
                    &ms().wilting_point, &ms().area_reduction, &ms().albedo, &ms().veg, &ms().Kt, &ms().Rs,
                    &ms().init_moisture, &ms().soil_moisture, &ms().ov_depth, &ms().ov_depth_old,
                    &ms().ov_depth_new, &ms().elevation})
      alloc_dvec(*v, 8, v->name());
    // Rows and columns of cells 1 to 8, as messages name them.
    ms().cell_row.grow(8);
    ms().cell_col.grow(8);
    // Must agree with the active pattern in cell_map. Cell n is at row[n - 1], col[n - 1], so cell
    // 2 is at row 1, column 3 and cell 5, directly below it, at row 2, column 3; the boundary
    // tests rely on these two being neighbours.
    const int row[] = {1, 1, 2, 2, 2, 2, 3, 3}, col[] = {2, 3, 1, 2, 3, 4, 2, 3};
    for (long i = 1; i <= 8; ++i) {
      ms().cell_row[i] = row[i - 1];
      ms().cell_col[i] = col[i - 1];
    }
  }
  // Writes map `name` and opens it in `slot` under the card's path.
  void map_in_slot(file_wrapper& slot, std::string& path, const std::string& name, const std::string& text) {
    // The loader takes its map from the open slot, so this has to come before the call. The path
    // is kept beside the slot because log lines and refusals quote it.
    write(name, text);
    open_input(slot, path, scratch() / name);
  }
  // Marks a table as present in the mapping table file, to be set along with writing that file.
  // The tests use 0 for ROUGHNESS, 1 for ROUGH_EXP, 5 for GREEN_AMPT_INFILTRATION and 15 for
  // OVERLAND_BOUNDARY.
  void set_flag(int code_flag) { ms().map_table_present[static_cast<std::size_t>(code_flag)] = 1; }
  // The half-open range from data() + 1 to data() + 9 skips slot 0 and covers cells 1 to 8.
  static std::vector<double> values(const dvec& v) { return std::vector<double>(v.data() + 1, v.data() + 9); }
};

TEST_F(CellLoaders, RoughnessFromMapAndFromTableAgree) {
  // Per-cell n of both sources: IDs 1 and 3 of the index map.
  const std::vector<int> ids = {0, 1, 1, 0, 1, 1, 3, 3, 0, 1, 3, 0};
  // The IDs 1 and 3 leave a gap, so NUM_IDS 2 is the number of rows and not the highest ID. In
  // cell order the map reads 1 1 1 1 3 3 1 3, which gives n = 0.05 in cells 1 to 4 and 7, and 0.2
  // in cells 5, 6 and 8.
  write("rough.idx", index_map(ids));
  write_table("KAVRO_INDEX_MAP_TABLES\nINDEX_MAP rough.idx Landuse\nROUGHNESS Landuse\nNUM_IDS 2\nh\n" +
              table_row(1, {0.05}) + table_row(3, {0.2}) + "ROUGH_EXP Landuse\nNUM_IDS 2\nh\n" +
              table_row(1, {1.5}) + table_row(3, {2.5}));
  set_flag(0);
  set_flag(1);
  ms().roughness_on = 1;
  const std::string out = console_of([&] { read_roughness_map(ms()); });
  EXPECT_EQ(error_rec.stop, 0) << out;
  const std::string log = run_log();
  EXPECT_NE(log.find("reading roughness table and map from master table file\n"), std::string::npos) << log;
  EXPECT_LT(log.find("reading roughness table"), log.find("reading roughness_exp table and map from master table"));
  const std::vector<double> from_table = values(ms().dist_rough);
  EXPECT_EQ(from_table, (std::vector<double>{0.05, 0.05, 0.05, 0.05, 0.2, 0.2, 0.05, 0.2}));
  EXPECT_DOUBLE_EQ(ms().roughness_exp[5], 2.5);

  // Clears the table's results, so that the checks below see what the map file alone supplies.
  for (long i = 1; i <= 8; ++i) ms().dist_rough[i] = ms().roughness_exp[i] = 0;
  // Both table flags are still set here: an open map file takes precedence over them.
  map_in_slot(ms().fs_roughness, ms().roughness_path, "rough.asc",
              cell_map({"0.05", "0.05", "0.05", "0.05", "0.2", "0.2", "0.05", "0.2"}));
  console_of([&] { read_roughness_map(ms()); });
  EXPECT_NE(run_log().find("reading roughness map from file: " + ms().roughness_path + "\n"), std::string::npos);
  EXPECT_EQ(values(ms().dist_rough), from_table);
  EXPECT_EQ(values(ms().roughness_exp), std::vector<double>(8, 0.0)) << "a map file leaves ROUGH_EXP unread";
  EXPECT_FALSE(ms().fs_roughness.is_open());
}

TEST_F(CellLoaders, RoughnessRefusals) {
  // A NaN never reaches the roughness check: the map reader refuses a
  // non-finite value in an active cell, naming its row and column.
  const char* manning = "Overland Manning n=0 at grid cell 4.  Program terminating.\n"
                        "Check your overland roughness inputs, mapping table and index map \n";
  // Each entry checks one text, so an input that prints several comes more than once. The value
  // -0.1 has three entries: the fixed wording that says n=0 whatever the value, the message with
  // the real value and cell, and the part naming the map and the number of bad cells.
  struct refusal {
    std::string cell4;
    const char* why;
    const char* message;
  };
  for (const refusal& r :
       {refusal{"0.0", "zero", manning},
        refusal{"nan", "NaN", "row 2, column 2: the value of an active cell is not a finite number"},
        refusal{"-0.1", "negative", manning},
        refusal{"-0.1", "negative, named", "Error: the Manning n -0.1 of cell 4 (row 2, column 2), from "},
        refusal{"-0.1", "negative, its map", "rough.asc (ROUGHNESS), is not above 0; 1 cells are."}}) {
    // The fixture is not renewed between these cases, so a stop left by the previous one would
    // pass for a refusal of this one.
    error_rec = {};
    ms().roughness_on = 1;
    map_in_slot(ms().fs_roughness, ms().roughness_path, "rough.asc",
                cell_map({"0.05", "0.05", "0.05", r.cell4, "0.05", "0.05", "0.05", "0.05"}));
    const std::string out = console_of([&] { read_roughness_map(ms()); });
    EXPECT_EQ(error_rec.stop, 1) << r.why;
    EXPECT_NE(out.find(r.message), std::string::npos) << r.why << ": " << out;
  }

  ms().roughness_on = 0;
  // The limit is exclusive: 0.000001 itself is refused, while 0.0000011 further down is accepted.
  // NaN is in the list because ordered comparisons with it are false, so a check written as n <=
  // limit would let it through.
  for (double n : {0.000001, 0.0, std::nan("")}) {
    error_rec = {};
    ms().uniform_manning_n = n;
    const std::string out = console_of([&] { read_roughness_map(ms()); });
    EXPECT_EQ(error_rec.stop, 1) << n;
    EXPECT_NE(out.find("Invalid spatially uniform overland flow Manning n value="), std::string::npos) << out;
    EXPECT_NE(out.find("index map has invalid zero values\nKAVRO exiting.\n"), std::string::npos) << out;
  }
  error_rec = {};
  ms().uniform_manning_n = 0.0000011;
  console_of([&] { read_roughness_map(ms()); });
  EXPECT_EQ(error_rec.stop, 0);
  EXPECT_DOUBLE_EQ(ms().dist_rough[8], 0.0000011);
}

// Both sources are divided by 1000: the uniform 5 becomes 0.005 and the 2.5 of the map becomes
// 0.0025.
TEST_F(CellLoaders, RetentionIsConvertedFromMillimetres) {
  ms().reten_depth_on = 1;
  ms().uniform_retention = 5;
  read_retention_map(ms());
  EXPECT_EQ(values(ms().retent_dep), std::vector<double>(8, 0.005));

  ms().reten_depth_on = 0;
  ms().reten_depth_file_on = 1;
  map_in_slot(ms().fs_reten_depth, ms().reten_depth_path, "ret.asc", uniform_map("2.5"));
  console_of([&] { read_retention_map(ms()); });
  EXPECT_DOUBLE_EQ(ms().retent_dep[3], 0.0025);
}

TEST_F(CellLoaders, OverlandBoundaryTypesAndTheirTable) {
  // Boundaries are switched on while flag 15 is still unset, so the loader has no table to read
  // and leaves code 84.
  ms().ov_boundary_on = 1;
  read_overland_boundary(ms());
  EXPECT_EQ(error_rec.code, 84) << "no OVERLAND_BOUNDARY table";
  error_rec = {};

  // The entry belongs to the process-wide series list and is held by reference. The table reaches
  // it through the name Weir, and the rating_curve check below compares against the address of
  // this very entry.
  auto& curve = new_elev_series();
  curve.name = "Weir";
  curve.x = {0.0, 1.0};
  curve.y = {0.0, 3.0};
  // Cell 2, a rating face, has its partner below it, cell 5.
  const std::vector<int> ids = {0, 1, 2, 0, 1, 1, 4, 1, 0, 3, 1, 0};
  write("bnd.idx", index_map(ids));
  // The first value of a row is the boundary type, cut to a whole number toward zero: 6.9 gives 6
  // and -0.5 gives 0. The second is the ID of a rating curve, which RATINGCURVES ties to a series
  // name.
  write_table("KAVRO_INDEX_MAP_TABLES\nINDEX_MAP bnd.idx Bnd\nOVERLAND_BOUNDARY Bnd\nNUM_IDS 4\nh\n" +
              table_row(1, {0, 0}) + table_row(2, {6.9, 1}) + table_row(3, {-0.5, 0}) +
              table_row(4, {99, 0}) + "RATINGCURVES\nNUM_IDS 1\nh\n     1 Weir\n");
  set_flag(15);
  console_of([&] { read_overland_boundary(ms()); });
  EXPECT_EQ(error_rec.stop, 0);
  // In cell order the IDs are 1 2 1 1 4 1 3 1, so cell 2 has type 6, cell 5 type 99, and cell 7
  // the type 0 cut from -0.5.
  EXPECT_EQ(ms().boundary_type[2], 6);
  EXPECT_EQ(ms().boundary_type[5], 99);
  EXPECT_EQ(ms().boundary_type[7], 0);
  EXPECT_EQ(ms().face_dir.size(), 4);
  ASSERT_EQ(ms().ov_boundary_faces.size(), 8);
  EXPECT_EQ(ms().ov_boundary_faces[2].rating_curve, &curve);
  EXPECT_EQ(ms().ov_boundary_faces[1].rating_curve, nullptr);
}

// A rating face (type 6 or 7) beside no partner (99), a partner beside no
// rating face, and a nested run's input point (9) that no depth file names
// stop the run before it starts, naming the cell, its place and the table:
// before, the first two ran as plain cells, their rating curve passing no
// water (the curve's table checked, exit 0), and the third held the depth
// it started with, taking in the rain and the flow (17.22 m3 on a drawn
// valley).
TEST_F(CellLoaders, RatingFacesNeedPartnersAndInputPointsTheirDepthFile) {
  struct partner_case {
    const char* what;
    int type_a, type_b;   // the types of cell 2 (row 1, column 3) and of cell b
    int cell_b;           // 5 beside cell 2 (below it), 8 not beside it
    const char* refusal;  // null: read
  };
  const partner_case cases[] = {
      {"type 6 and its partner below", 6, 99, 5, nullptr},
      {"type 7 and its partner below", 7, 99, 5, nullptr},
      {"a partner and type 6 above it", 99, 6, 5, nullptr},
      {"type 6 with its partner two rows away", 6, 99, 8,
       "Error: overland boundary cell 2 (row 1, column 3) is of type 6 in table OVERLAND_BOUNDARY of the "
       "mapping "
       "table file t.cmt, a rating face, but no cell beside it is of type 99, so its rating curve passes no "
       "water.\n"},
      {"type 7 beside a cell of type 2", 7, 2, 5,
       "cell 2 (row 1, column 3) is of type 7 in table OVERLAND_BOUNDARY"},
      {"a partner alone", 99, 0, 5,
       "Error: overland boundary cell 2 (row 1, column 3) is of type 99 in table OVERLAND_BOUNDARY of the "
       "mapping "
       "table file t.cmt, a rating face's partner, but no cell beside it is of type 6 or 7, so no face flow "
       "reaches it.\n"},
      {"an input point without a depth file", 9, 0, 5,
       "Error: overland boundary cell 2 (row 1, column 3) is of type 9 in table OVERLAND_BOUNDARY of the "
       "mapping "
       "table file t.cmt, a nested run's overland input point, but no point of an overland depth file "
       "(XYBDYINPUT_OVDEP) names it, so it would be held at the depth it starts with.\n"},
  };
  // Created once, before the loop: the series list is not reset between cases, and creating it
  // inside would give the name Weir several entries.
  auto& curve = new_elev_series();
  curve.name = "Weir";
  curve.x = {0.0, 1.0};
  curve.y = {0.0, 3.0};
  for (const partner_case& c : cases) {
    SCOPED_TRACE(c.what);
    error_rec = error_record{};
    ms().ov_boundary_on = 1;
    std::vector<int> ids = {0, 1, 2, 0, 1, 1, 1, 1, 0, 1, 1, 0};
    // Cell 2 holds ID 2 in each case. Position 6 of the grid is cell 5, directly below it;
    // position 10 is cell 8, in the same column but two rows down and so not a neighbour.
    ids[c.cell_b == 5 ? 6 : 10] = 3;
    write("bnd.idx", index_map(ids));
    write_table("KAVRO_INDEX_MAP_TABLES\nINDEX_MAP bnd.idx Bnd\nOVERLAND_BOUNDARY Bnd\nNUM_IDS 3\nh\n" +
                table_row(1, {0, 0}) + table_row(2, {double(c.type_a), 1}) +
                table_row(3, {double(c.type_b), 1}) + "RATINGCURVES\nNUM_IDS 1\nh\n     1 Weir\n");
    set_flag(15);
    const std::string out = console_of([&] { read_overland_boundary(ms()); });
    if (!c.refusal) {
      EXPECT_EQ(error_rec.stop, 0) << out;
      EXPECT_EQ(ms().boundary_type[2], c.type_a);
      continue;
    }
    EXPECT_EQ(error_rec.stop, 1) << out;
    // Messages give the mapping table with its folder, which depends on the scratch location, so
    // the folder is cut out before the comparison. Joining an empty path adds the trailing
    // separator, which leaves plain t.cmt.
    const std::string folder = (scratch() / "").string();
    std::string shown = out;
    for (std::size_t at = shown.find(folder); at != std::string::npos; at = shown.find(folder))
      shown.erase(at, folder.size());
    EXPECT_NE(shown.find(c.refusal), std::string::npos) << shown;
  }
}

// Conductivity goes from cm/h to m/s: 3.6 / 100 / 3600 = 1e-5. The capillary value is divided by
// 100, and area reduction is stored as its complement, 1 - 0.25 = 0.75.
TEST_F(CellLoaders, GreenAmptParametersAreConverted) {
  ms().green_ampt_on = 1;
  ms().conductivity_on = ms().capillary_on = 1;
  map_in_slot(ms().fs_conductivity, ms().conductivity_path, "k.asc", uniform_map("3.6"));
  map_in_slot(ms().fs_capillary, ms().capillary_path, "h.asc", uniform_map("25"));
  ms().area_reduction_on = 1;
  write("ar.asc", uniform_map("0.25"));
  // This map is handed over by name and not through an open slot, so the loader has to find it in
  // the scratch folder and open it itself.
  ms().project_params.area_reduction = "ar.asc";
  console_of([&] { read_infiltration_params(ms()); });
  EXPECT_EQ(error_rec.stop, 0);
  EXPECT_DOUBLE_EQ(ms().conductivity[6], 1e-5);
  EXPECT_DOUBLE_EQ(ms().capillary[6], 0.25);
  EXPECT_DOUBLE_EQ(ms().area_reduction[6], 0.75);

  // The same from the GREEN_AMPT_INFILTRATION table.
  std::string table = "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP rough.idx Soil\nGREEN_AMPT_INFILTRATION Soil\nNUM_IDS 1\nh\n" +
                      table_row(1, {3.6, 25, 0.4, 0.3, 0.05, 0.2, 0.1});
  write("rough.idx", index_map({0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0}));
  write_table(table);
  set_flag(5);
  // The slots are closed so that the values come from the table; as with roughness, an open map
  // file would be taken first.
  ms().fs_conductivity.close();
  ms().fs_capillary.close();
  ms().porosity_on = 1;
  ms().area_reduction_on = 0;
  console_of([&] { read_infiltration_params(ms()); });
  EXPECT_EQ(error_rec.stop, 0);
  EXPECT_DOUBLE_EQ(ms().conductivity[2], 1e-5);
  EXPECT_DOUBLE_EQ(ms().capillary[2], 0.25);
  EXPECT_DOUBLE_EQ(ms().porosity[2], 0.4);
  EXPECT_NE(run_log().find("reading saturated hydraulic conductivity table and map from the master table file\n"
                           "reading capillary drive map from the master table file\n"
                           "reading porosity table and map from the master table file\n"),
            std::string::npos)
      << run_log();
}

TEST_F(CellLoaders, RedistributionWithoutPoreIndexStops) {
  ms().inf_redist_on = 1;
  // This refusal is written to standard error, so it is captured apart from the console text and
  // compared in full.
  testing::internal::CaptureStderr();
  console_of([&] { read_infiltration_params(ms()); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "For infiltration redistribution, pore index map must be specified\nProgram stopped.\n");
  EXPECT_EQ(error_rec.stop, 1);
}

TEST_F(CellLoaders, MultiLayerSoilMapAndTable) {
  ms().multi_layer_ga_on = 1;
  alloc_ivec(ms().soiltype, 8, "soiltype");
  alloc_dmat(ms().THETA_ML, 8, 3, "THETA_ML");
  alloc_imat_zero(ms().data, 4, 5, "data");
  // The soil IDs 2 and 7 are not consecutive: cells are matched to the blocks of the layer file by
  // ID and not by position.
  map_in_slot(ms().fs_soil_type_map, ms().soil_type_map_path, "soil.asc",
              cell_map({"7", "7", "2", "2", "7", "2", "7", "7"}));
  // Each layer line: Ks, lambda, suction, porosity, fc, wp, residual, initial [, thickness].
  map_in_slot(ms().fs_soil_layer_input_file, ms().project_params.soil_layer_input_file, "layers.txt",
              "2\n0\n2\n1 0.3 10 0.4 0.3 0.1 0.05 0.21 20\n1,0.3,10,0.4,0.3,0.1,0.05,0.22,30\n"
              "1 0.3 10 0.4 0.3 0.1 0.05 0.23\n7\n1 0.3 10 0.4 0.3 0.1 0.05 0.31 20\n"
              "1 0.3 10 0.4 0.3 0.1 0.05 0.32 30\n1 0.3 10 0.4 0.3 0.1 0.05 0.33\n");
  console_of([&] { read_infiltration_params(ms()); });
  EXPECT_EQ(error_rec.stop, 0);
  const int expected_type[] = {7, 7, 2, 2, 7, 2, 7, 7};
  // Soil 2 starts its three layers at 0.21, 0.22 and 0.23 and soil 7 at 0.31, 0.32 and 0.33, hence
  // base + 0.01 * l. soil_moisture takes the value of the top layer.
  for (long i = 1; i <= 8; ++i) {
    const int t = expected_type[i - 1];
    EXPECT_EQ(ms().soiltype[i], t);
    const double base = t == 2 ? 0.2 : 0.3;
    EXPECT_DOUBLE_EQ(ms().soil_moisture[i], base + 0.01);
    for (int l = 1; l <= 3; ++l) EXPECT_DOUBLE_EQ(ms().THETA_ML[i][l], base + 0.01 * l) << i << " " << l;
  }
  // The value kept is the layer's own thickness of 30, not the depth of its lower edge, which
  // would be 20 + 30 = 50.
  EXPECT_DOUBLE_EQ(ms().soil_type_table[2].layer_depth[2], 30.0) << "commas separate the values";
}

TEST_F(CellLoaders, HotstartDepthsAndUniformWaterSurface) {
  ms().project_params.use_ov_init_depth = 1;
  map_in_slot(ms().ov_init_depth_file, ms().project_params.ov_init_depth, "ov.hot", uniform_map("0.3"));
  ms().project_params.use_init_elev_head = 1;
  // A water surface at 11 over ground at 10 gives a depth of 1, which replaces the map's 0.3 in
  // cell 1. Ground at 12 stands above that surface, so cell 2 keeps 0.3.
  ms().project_params.init_elev_head = 11;
  ms().elevation[1] = 10;
  ms().elevation[2] = 12;
  ms().tool_mode = 1;
  const std::string out = console_of([&] { read_hotstart_depth_maps(ms()); });
  // Without the solver state beside the map the solver starts afresh, and
  // says so once.
  const std::string& map = ms().project_params.ov_init_depth;
  EXPECT_EQ(out, "reading overland hotstart map from file: " + map + "\nno overland solver state beside the " +
                     "overland hotstart (" + map + ".ovs): the overland solver starts afresh\n")
      << "tool mode does not silence the hotstart lines";
  EXPECT_DOUBLE_EQ(ms().ov_depth[1], 1.0);
  EXPECT_DOUBLE_EQ(ms().ov_depth[2], 0.3);
  EXPECT_EQ(values(ms().ov_depth_old), values(ms().ov_depth));
  EXPECT_EQ(values(ms().ov_depth_new), values(ms().ov_depth));
}

TEST_F(CellLoaders, SoilMoistureHotstartReachesEachMethod) {
  ms().project_params.use_read_sm_hotstart = 1;
  map_in_slot(ms().read_sm_hotstart_file, ms().project_params.read_sm_hotstart, "sm.hot", uniform_map("0.27"));
  ms().green_ampt_on = 1;
  ms().richards_on = 1;  // no columns yet: nothing written to THETA
  console_of([&] { read_soil_moisture_hotstart(ms()); });
  EXPECT_EQ(error_rec.stop, 0);
  EXPECT_DOUBLE_EQ(ms().init_moisture[8], 0.27);
  alloc_dmat(ms().THETA, 8, 5, "THETA");
  ms().THETA[3][2] = 0.5;
  ms().read_sm_hotstart_file.close();
  map_in_slot(ms().read_sm_hotstart_file, ms().project_params.read_sm_hotstart, "sm.hot", uniform_map("0.27"));
  console_of([&] { read_soil_moisture_hotstart(ms()); });
  EXPECT_DOUBLE_EQ(ms().THETA[3][1], 0.27);
  EXPECT_DOUBLE_EQ(ms().THETA[3][2], 0.5) << "deeper nodes keep their values";
}

class ExchangeMaps : public CellLoaders {
 public:
  // Turns on the switches under which maps are exchanged and writes three valid maps. Which of
  // them a test reads depends on the "from" switches it sets. The maps are given by path alone, so
  // the loader opens them itself.
  void SetUp() override {
    CellLoaders::SetUp();
    ms().qln_on = ms().vopa_on = ms().vopa_first_on = 1;
    ms().ksat_from_vopa_path = (scratch() / "k.asc").string();
    ms().rough_from_vopa_path = (scratch() / "r.asc").string();
    ms().moist_from_vopa_path = (scratch() / "m.asc").string();
    write("k.asc", uniform_map("36"));
    write("r.asc", uniform_map("0.07"));
    write("m.asc", uniform_map("0.3"));
  }
};

TEST_F(ExchangeMaps, MapsAreReadOnlyWhenTheHostAndTheModelRanFirst) {
  ms().ksat_from_vopa_on = 1;
  console_of([&] { read_exchange_maps(ms()); });
  EXPECT_DOUBLE_EQ(ms().conductivity[4], 1e-4);

  ms().ksat_from_vopa_on = 0;
  ms().rough_from_vopa_on = 1;
  console_of([&] { read_exchange_maps(ms()); });
  EXPECT_DOUBLE_EQ(ms().dist_rough[4], 0.07);

  ms().vopa_on = 0;
  // The roughness switch stays on and the file now holds another value, so a cell still at 0.07
  // shows that the map was not read again.
  write("r.asc", uniform_map("0.09"));
  console_of([&] { read_exchange_maps(ms()); });
  EXPECT_DOUBLE_EQ(ms().dist_rough[4], 0.07) << "without VOPA nothing is read";
}

TEST_F(ExchangeMaps, AMissingMapStopsAfterTheMapsBeforeIt) {
  ms().moist_from_vopa_on = ms().rough_from_vopa_on = ms().ksat_from_vopa_on = 1;
  // The maps are taken in the order moisture, roughness, conductivity. This path cannot be opened,
  // so moisture is already in place when the run stops, and conductivity keeps its 0.
  ms().rough_from_vopa_path = "exchange/r.asc";
  const std::string out = console_of([&] { read_exchange_maps(ms()); });
  EXPECT_NE(out.find("1 Can't open roughness exchange file exchange/r.asc for reading\n"), std::string::npos) << out;
  EXPECT_EQ(error_rec.stop, 1);
  EXPECT_DOUBLE_EQ(ms().init_moisture[1], 0.3);
  EXPECT_DOUBLE_EQ(ms().conductivity[1], 0.0);
}

// The co-run model's maps are held to what their quantities can be, as the
// project's own maps are: refused before the run, naming map, cell and value.
TEST_F(ExchangeMaps, AStartMapValueNoSoilOrSurfaceCanHaveIsRefused) {
  struct refusal {
    int main_state::*on;
    const char* map;
    const char* cell4;
    std::vector<std::string> printed;
  };
  const std::vector<refusal> cases = {
      {&main_state::ksat_from_vopa_on,
       "k.asc",
       "-5",
       {"Error: the saturated conductivity -5 cm/h of cell 4 (row 2, column 2), from ",
        "k.asc (KSAT_FROM_VOPA), is below 0; 1 cells are."}},
      {&main_state::rough_from_vopa_on,
       "r.asc",
       "-1",
       {"Error: the Manning n -1 of cell 4 (row 2, column 2), from ",
        "r.asc (ROUGH_FROM_VOPA), is not above 0",
        "Overland Manning n=0 at grid cell 4.  Program terminating.\n"}},
      {&main_state::rough_from_vopa_on, "r.asc", "0", {"Error: the Manning n 0 of cell 4"}},
      {&main_state::moist_from_vopa_on,
       "m.asc",
       "-0.5",
       {"Error: the initial soil moisture -0.5 of cell 4 (row 2, column 2), from ",
        "m.asc (MOIST_FROM_VOPA), is outside 0 to the porosity 0.45 of the cell; 1 cells are."}},
      {&main_state::moist_from_vopa_on, "m.asc", "5", {"Error: the initial soil moisture 5 of cell 4"}},
  };
  // Moisture is checked against the porosity of its cell, so a porosity must be in place first:
  // with 0.45, a moisture of 5 is refused and 0.3 passes.
  ms().green_ampt_on = ms().porosity_on = 1;
  for (long i = 1; i <= 8; ++i) ms().porosity[i] = 0.45;
  for (const refusal& c : cases) {
    SCOPED_TRACE(std::string(c.map) + " " + c.cell4);
    error_rec = {};
    // Clears all three switches before setting one, so a case reads its own map and not a bad one
    // written by an earlier case.
    ms().ksat_from_vopa_on = ms().rough_from_vopa_on = ms().moist_from_vopa_on = 0;
    ms().*c.on = 1;
    // 0.3 is allowed for all three quantities, so cell 4 alone is refused and the count in the
    // message is 1.
    write(c.map, cell_map({"0.3", "0.3", "0.3", c.cell4, "0.3", "0.3", "0.3", "0.3"}));
    const std::string out = console_of([&] { read_exchange_maps(ms()); });
    EXPECT_EQ(error_rec.stop, 1) << out;
    for (const std::string& text : c.printed)
      EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  }
  // The edges of the ranges are soils and surfaces too.
  error_rec = {};
  // Zero conductivity, zero moisture and moisture equal to the porosity all pass, so those limits
  // are inclusive. Roughness is off because its limit is exclusive: 0 was refused above.
  ms().ksat_from_vopa_on = ms().moist_from_vopa_on = 1;
  ms().rough_from_vopa_on = 0;
  write("k.asc", uniform_map("0"));
  write("m.asc", cell_map({"0", "0.45", "0.3", "0.3", "0.3", "0.3", "0.3", "0.3"}));
  const std::string out = console_of([&] { read_exchange_maps(ms()); });
  EXPECT_EQ(error_rec.stop, 0) << out;
  EXPECT_DOUBLE_EQ(ms().init_moisture[2], 0.45);
}

// dt_days is one minute as a fraction of a day. The next infiltration and channel times fall one
// step after now, the rainfall period starts one step before it, and the last infiltration time is
// now itself, so the first step has a full step behind it.
TEST_F(ExchangeMaps, AnEventNumberMovesTheSchedulesToTheFirstStep) {
  ms().qln_on = 0;
  ms().qln_event_num_on = 1;
  ms().now = 2451000.5;
  ms().dt_days = 60.0 / 86400.0;
  read_exchange_maps(ms());
  EXPECT_DOUBLE_EQ(ms().next_infil_time, ms().now + 60.0 / 86400.0);
  EXPECT_DOUBLE_EQ(ms().next_chan_time, ms().now + 60.0 / 86400.0);
  EXPECT_DOUBLE_EQ(ms().precip_period_start, ms().now - 60.0 / 86400.0);
  EXPECT_DOUBLE_EQ(ms().last_infil_time, ms().now);
}

}  // namespace
}  // namespace kavro
