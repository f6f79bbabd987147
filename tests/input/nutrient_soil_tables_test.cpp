// The soil nutrient tables of the mapping table on the 8-cell example grid:
// the nitrogen pools' top layers from NSM_SOIL_N (x 1000), deeper layers
// untouched, and the per-cell Km and Koc records.
#include <gtest/gtest.h>

#include <memory>

#include "framework/error_record.h"
#include "framework/main_state.h"
#include "input/map_table_format.h"
#include "map_table_support.h"
#include "transport/nutrient_seams.h"
#include "transport/nutrient_setup.h"
#include "transport/nutrient_soil.h"

namespace kavro {
namespace {

using kavro_test::index_map;
using kavro_test::table_row;

const std::string soil_tables_header = "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP soil.idx Soils\n";
// Cells 1..8; cells 1, 2, 4, 5 carry ID 1, the others ID 2.
const std::vector<int> ids = {0, 1, 1, 0, 2, 1, 1, 2, 0, 2, 2, 0};

// The fixture owns the nutrient model and lends the record a plain pointer to it. The model is
// built with the fixture, before SetUp runs, and TearDown takes the pointer back before the model
// is destroyed.
class NutrientSoilTables : public kavro_test::map_table_test {
 public:
  void SetUp() override {
    map_table_test::SetUp();
    main_state& m = ms();
    m.nsm = model.get();
    m.nutrients_on = m.soil_contam_on = 1;
    // The second layer gives the tests something below the top layer that must stay untouched.
    m.n_soil_layers = 2;
    add_constituents(m, 9, m.n_cells, 1, 0);
    write("soil.idx", index_map(ids));
  }
  void TearDown() override {
    ms().nsm = nullptr;
    map_table_test::TearDown();
  }
  // Sets the presence flag by hand, since write_table only writes the file and names it in the
  // record.
  void mark(int code) { ms().map_table_present[static_cast<size_t>(map_table_flag(code))] = 1; }
  // Cells and layers count from 1, so index 1 is the top layer.
  double top(int label, long cell) { return nsm_soil_pool_of(model->soil, label).amount[cell][1]; }
  std::unique_ptr<nsm_model> model = nsm_model_init();
};

TEST_F(NutrientSoilTables, NitrogenRowFillsTheTopLayerOfItsCells) {
  write_table(soil_tables_header + "NSM_SOIL_N Soils\nNUM_IDS 2\nID description NH4 NO3 ON_act ON_fresh ON_stable\n" +
              table_row(1, {0.25, 0.1, 0.05, 0.02, 0.5}) + table_row(2, {0, 0, 0, 0, 0}));
  mark(26);
  // The nitrogen table needs this setting besides its presence flag; the next test leaves it out
  // and expects zeros.
  ms().project_params.soils_nsm_n = 2;
  // Puts a recognisable value in layer 2 of cell 1, to be found again after the assignment.
  for (int label = 0; label < nsm_pool_count; ++label) nsm_soil_pool_of(model->soil, label).amount[1][2] = 9.0;
  assign_nsm_soil_params(ms());
  ASSERT_EQ(error_rec.stop, 0);
  // The row of ID 1 times 1000, in column order: NH4 0.25 becomes 250 in pool 2, and ON_stable 0.5
  // becomes 500 in pool 6. Hence the index label - 2.
  const double expected[] = {250, 100, 50, 20, 500};
  const long b = ms().first_nsm_constituent;
  for (long cell = 1; cell <= 8; ++cell) {
    const bool id1 = cell == 1 || cell == 2 || cell == 4 || cell == 5;
    for (int label = 2; label <= 6; ++label) {
      EXPECT_DOUBLE_EQ(top(label, cell), id1 ? expected[label - 2] : 0.0) << cell << " " << label;
      // The same amount must also stand in the constituent's soil mass, where pool `label` sits at
      // b + label.
      EXPECT_EQ(ms().soil_mass[b + label][cell][1], top(label, cell));
    }
    for (int label : {0, 1, 7, 12}) EXPECT_EQ(top(label, cell), 0.0);
  }
  // Deeper layers keep what they held.
  EXPECT_EQ(nsm_soil_pool_of(model->soil, 3).amount[1][2], 9.0);
  // This file has neither a Km nor a Koc table, so no cell records may appear.
  EXPECT_TRUE(model->soil.km_koc_cells.empty());
}

TEST_F(NutrientSoilTables, WithoutItsCardTheTableIsNotRead) {
  write_table(soil_tables_header + "NSM_SOIL_N Soils\nNUM_IDS 1\nheader\n" + table_row(1, {0.25, 0.1, 0.05, 0.02, 0.5}));
  mark(26);
  assign_nsm_soil_params(ms());
  for (long cell = 1; cell <= 8; ++cell)
    for (int label = 0; label < nsm_pool_count; ++label) EXPECT_EQ(top(label, cell), 0.0);
}

// Unlike nitrogen, these two tables are read with soils_nsm_n left alone; the presence flags are
// enough.
TEST_F(NutrientSoilTables, KmAndKocMakeTheCellRecords) {
  write_table(soil_tables_header + "NSM_SOIL_KM Soils\nNUM_IDS 2\nheader\n" + table_row(1, {1, 2, 3, 4, 5, 6}) +
              table_row(2, {0, 0, 0, 0, 0, 0}) + "NSM_SOIL_KOC Soils\nNUM_IDS 2\nheader\n" +
              table_row(1, {7, 8, 9, 10, 11, 12}) + table_row(2, {0, 0, 0, 0, 0, 0}));
  mark(31);
  mark(32);
  assign_nsm_soil_params(ms());
  ASSERT_EQ(error_rec.stop, 0);
  ASSERT_EQ(model->soil.km_koc_cells.size(), 8);
  // A record holds the six Km values, then the six Koc values, so entry k is k + 1 for ID 1.
  // Records go by cell number: 3 is cell 3, which carries ID 2 and its zeros, whereas counting
  // from 0 would reach cell 4 with ID 1.
  for (size_t k = 0; k < 12; ++k) {
    EXPECT_EQ(model->soil.km_koc_cells[1][k], k + 1.0);
    EXPECT_EQ(model->soil.km_koc_cells[3][k], 0.0);
  }
}

}  // namespace
}  // namespace kavro
