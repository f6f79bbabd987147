// The Richards soil table in its own file and in the mapping table: layer
// records, node counts with and without a water table, and the refusals.
#include "input/soil_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/alloc.h"
#include "framework/error_record.h"
#include "framework/main_state.h"
#include "map_table_support.h"

namespace kavro {
namespace {

using kavro_test::console_of;

// Brooks-Corey layer: Ks, porosity, residual, initial, wilting, fc, thickness, lambda, bubbling, spacing.
std::string bc_layer(double thickness, double spacing, double bubbling = 25) {
  return "1.5 0.45 0.05 0.3 0.1 0.25 " + std::to_string(thickness) + " 0.4 " + std::to_string(bubbling) + " " +
         std::to_string(spacing) + "\n";
}
// Three layers make 100 cm of soil. Thickness over spacing gives 30/1 = 30, 20/2 = 10 and 50/5 =
// 10 nodes, the 50 behind the counts expected below.
const std::string bc_soil = bc_layer(30, 1) + bc_layer(20, 2) + bc_layer(50, 5);

// Fixture with node counts for soil types up to 151 and columns for 8 cells, both counted from 1.
// It starts with richards_c_option 1, which goes with the records of bc_layer; a case with
// Havercamp records must switch to 2 first. Each case sets n_cells itself.
class SoilTables : public kavro_test::map_table_test {
 public:
  void SetUp() override {
    map_table_test::SetUp();
    ms().richards_c_option = 1;
    ms().richards_num_size = 151;
    for (ivec* v : {&ms().num1, &ms().num2, &ms().num3}) alloc_ivec(*v, 151, v->name());
    for (ivec* v : {&ms().numcells, &ms().numtot, &ms().soiltype}) alloc_ivec(*v, 8, v->name());
    alloc_dvec(ms().elevation, 8, "elevation");
    alloc_dvec(ms().bottom_elev, 8, "bottom_elev");
  }
  // Reads `text` as the soil file; the result and the console.
  int read_file_table(const std::string& text, std::string* out = nullptr) {
    write("soil.txt", text);
    file_wrapper f;
    EXPECT_TRUE(f.open((scratch() / "soil.txt").string(), "r"));
    int result = 0;
    const std::string printed = console_of([&] { result = read_soil_table(f, "soil.txt", ms(), soil_table_source::own_file); });
    if (out) *out = printed;
    return result;
  }
};

TEST_F(SoilTables, NodeCountsAndColumnsAboveTheAquifer) {
  ms().n_cells = 4;
  for (long i = 1; i <= 4; ++i) ms().soiltype[i] = 3;
  // num1 to num3 are running totals over the layers: 30, then 40, then 50 plus one extra node
  // without a water table = 51. The result is the largest cell column plus 2, here 53.
  EXPECT_EQ(read_file_table("1 0\n3\n" + bc_soil), 53);
  EXPECT_EQ(ms().num1[3], 30);
  EXPECT_EQ(ms().num2[3], 40);
  EXPECT_EQ(ms().num3[3], 51);
  const soil_type_params& p = ms().soil_type_table[3];
  EXPECT_DOUBLE_EQ(p.layer_bubbling_pressure[2], -25.0) << "stored as minus its absolute value";
  EXPECT_DOUBLE_EQ(p.layer_lambda[1], 0.4);
  EXPECT_DOUBLE_EQ(p.layer_node_spacing[3], 5.0);

  ms().water_table_on = 1;
  ms().aquifer_delta_z = 0.5;
  // Metres of aquifer between the layers and bottom_elev. The nodes expected below the layers are
  // 1 plus the steps of aquifer_delta_z, rounded half up and held at 0 or more: 1.75 / 0.5 = 3.5
  // gives 5, 1.1 gives 3, 0.25 gives 2, and -0.5, where the layers reach below the bottom, gives
  // 1.
  const double above[] = {1.75, 1.1, 0.25, -0.5};
  for (long i = 1; i <= 4; ++i) {
    ms().soiltype[i] = 3;
    ms().bottom_elev[i] = 100.0;
    ms().elevation[i] = 100.0 + 1.0 + above[i - 1];  // the layers are 1 m thick
  }
  // The cell with the most nodes decides: numtot 55 plus 9 is numcells 64, and 2 more make 66.
  // num3 is now 50, without the extra node.
  EXPECT_EQ(read_file_table("1 0\n3\n" + bc_soil), 66);
  EXPECT_EQ(ms().num3[3], 50);
  const int numtot[] = {55, 53, 52, 51};
  for (long i = 1; i <= 4; ++i) {
    EXPECT_EQ(ms().numtot[i], numtot[i - 1]) << i;
    EXPECT_EQ(ms().numcells[i], numtot[i - 1] + 9) << i;
  }
  ms().n_cells = 0;
  // With no cells only the fixed 2 remains.
  EXPECT_EQ(read_file_table("1 0\n3\n" + bc_soil), 2);
}

TEST_F(SoilTables, HavercampRecordsAndLongTermValues) {
  ms().richards_c_option = 2;
  ms().long_term_on = 1;
  ms().n_cells = 1;
  for (dvec* v : {&ms().albedo, &ms().veg, &ms().Kt, &ms().Rs}) alloc_dvec(*v, 8, v->name());
  // Four curve parameters stand between thickness and spacing, so this layer is 10 cm at 2 cm
  // spacing, or 5 nodes.
  const std::string layer = "1 0.4 0.05 0.3 0.1 0.2 10 7.1 7.2 7.3 7.4 2\n";
  ms().soiltype[1] = 4;
  // The type and its long-term values share the header's line here, while other cases put them on
  // a new one; both must read alike. 0.2, 0.5, 0.7 and 60 are albedo, vegetation height,
  // transmission coefficient and canopy resistance.
  read_file_table("1 0 4 0.2 0.5 0.7 60\n" + layer + layer + layer);
  EXPECT_EQ(error_rec.stop, 0);
  const soil_type_params& p = ms().soil_type_table[4];
  EXPECT_DOUBLE_EQ(p.layer_havercamp_1[1], 7.1);
  EXPECT_DOUBLE_EQ(p.layer_havercamp_4[3], 7.4);
  EXPECT_DOUBLE_EQ(p.layer_node_spacing[2], 2.0);
  EXPECT_EQ(ms().num1[4], 5);
  EXPECT_DOUBLE_EQ(ms().albedo[1], 0.2);
  EXPECT_DOUBLE_EQ(ms().Rs[1], 60.0);
}

TEST_F(SoilTables, MappingTableRowsFromColumn87Or88) {
  ms().n_cells = 8;
  write("soil.idx", kavro_test::index_map({0, 5, 5, 0, 5, 5, 5, 5, 0, 5, 5, 0}));
  for (const int column : {87, 88}) {
    std::string row = "     5 loam";
    // Pads to one character short of the column, so the first layer's values begin exactly at 87
    // or 88, counted from 1.
    row.resize(static_cast<std::size_t>(column - 1), ' ');
    row += "12.5 0.45 0.05 0.3 0.1 0.25 30 0.4 25 1\n";
    write_table("KAVRO_INDEX_MAP_TABLES\nINDEX_MAP soil.idx Soils\nRICHARDS_EQN_INFILTRATION_BROOKS Soils\n"
                "NUM_IDS 1\nNUM_WHATEVER 0\nID  description  values\n" +
                row + bc_layer(20, 2) + bc_layer(50, 5));
    // Cleared so that the second pass cannot succeed on the value stored by the first.
    ms().soil_type_table[5].layer_ks[1] = 0;
    int result = 0;
    console_of([&] { result = read_richards_soil_table(ms()); });
    EXPECT_EQ(error_rec.stop, 0) << column;
    EXPECT_DOUBLE_EQ(ms().soil_type_table[5].layer_ks[1], 12.5) << "layer 1 written from column " << column;
    // Cell 3 is row 2, column 1 of the 3 x 4 map: the corners hold no cell, so the first row gives
    // only cells 1 and 2.
    EXPECT_EQ(ms().soiltype[3], 5);
    EXPECT_EQ(result, 53);
  }
}

// A soil table of the mapping table whose index map does not open, or whose
// card is missing, stops the reader with the code of its kind, naming the
// map's path (empty without the card).
TEST_F(SoilTables, AnIndexMapThatDoesNotOpenGivesTheCodeOfItsTable) {
  const struct {
    const char* card;
    int (*read)(main_state&);
    int code;
  } readers[] = {{"RICHARDS_EQN_INFILTRATION_BROOKS", read_richards_soil_table, 132},
                 {"MULTI_LAYER_SOIL", read_multi_layer_soil_table, 136},
                 {"PERMAFROST_LAYER_SOIL", read_permafrost_soil_table, 132}};
  for (const auto& r : readers) {
    for (const bool with_card : {true, false}) {
      write_table(std::string("KAVRO_INDEX_MAP_TABLES\nINDEX_MAP gone.idx Soils\n") +
                  (with_card ? std::string(r.card) + " Soils\n" : "") + "NUM_IDS 1\nID  description  values\n");
      error_rec = error_record{};
      int result = 0;
      console_of([&] { result = r.read(ms()); });
      EXPECT_EQ(result, -1) << r.card;
      EXPECT_EQ(error_rec.code, r.code) << r.card;
      EXPECT_EQ(error_rec.name.empty(), !with_card) << r.card << " " << error_rec.name;
      if (with_card) {
        EXPECT_TRUE(error_rec.name.ends_with("gone.idx")) << error_rec.name;
      }
    }
  }
  error_rec = error_record{};
}

// A refused table returns 0, prints its reason and sets stop, so error_rec is cleared before each
// next table.
TEST_F(SoilTables, BadTablesAreRefused) {
  ms().n_cells = 1;
  struct bad_table {
    std::string text;
    std::string message;
  };
  // One fault per table: a type past the limit, a zero spacing that cannot divide the thickness, a
  // missing third layer, a word in place of a number, and nan, which strtod would accept as a
  // number.
  for (const bad_table& b : {
           bad_table{"1 0\n100000\n" + bc_soil, "soil type 100000, outside 0 to 99999"},
           bad_table{"1 0\n3\n" + bc_layer(30, 0) + bc_layer(20, 2) + bc_layer(50, 5),
                     "soil type 3 of the soil table soil.txt has a node spacing of 0 cm in layer 1"},
           bad_table{"1 0\n3\n" + bc_layer(30, 1) + bc_layer(20, 2), "ends early in soil 1 (type 3)"},
           bad_table{"1 0\n3\n1.5 0.45 x 0.3", "residual saturation of layer 1 is \"x\", not a number"},
           bad_table{"1 0\n3\n1.5 0.45 nan 0.3", "\"nan\", not a number"},
       }) {
    error_rec = {};
    std::string out;
    EXPECT_EQ(read_file_table(b.text, &out), 0) << b.text;
    EXPECT_NE(out.find(b.message), std::string::npos) << out;
    EXPECT_EQ(error_rec.stop, 1);
  }

  // A long-term run reads the albedo, vegetation height, transmission
  // coefficient and canopy resistance after each soil's type: held to the
  // ranges of their maps. Before, an albedo of 1.5 or a canopy resistance of
  // -60 were taken without a word.
  ms().long_term_on = 1;
  for (const bad_table& b : {
           bad_table{"1 0\n3 1.5 0.3 0.5 60\n" + bc_soil,
                     "soil 1 (type 3): the albedo 1.5 is outside 0 to 1"},
           bad_table{"1 0\n3 0.2 -1 0.5 60\n" + bc_soil, "the vegetation height -1 is below 0"},
           bad_table{"1 0\n3 0.2 0.3 2 60\n" + bc_soil, "the transmission coefficient 2 is outside 0 to 1"},
           bad_table{"1 0\n3 0.2 0.3 0.5 -60\n" + bc_soil, "the canopy resistance -60 is below 0"},
       }) {
    error_rec = {};
    std::string out;
    EXPECT_EQ(read_file_table(b.text, &out), 0) << b.text;
    EXPECT_NE(out.find(b.message), std::string::npos) << out;
    EXPECT_EQ(error_rec.stop, 1);
  }
  error_rec = {};
  ms().soiltype[1] = 3;
  // The same row with every value in range gives the usual 53, so each refusal above comes from
  // its one bad value.
  EXPECT_EQ(read_file_table("1 0\n3 0.2 0.3 0.5 60\n" + bc_soil), 53);
  EXPECT_EQ(error_rec.stop, 0);
  ms().long_term_on = 0;

  error_rec = {};
  ms().soiltype[1] = 400;  // no soil type 400 in a table of types up to 151
  std::string out;
  EXPECT_EQ(read_file_table("1 0\n3\n" + bc_soil, &out), 0);
  EXPECT_NE(out.find("cell 1 has soil type 400, outside the soil types 0 to 151"), std::string::npos) << out;

  error_rec = {};
  ms().soiltype[1] = 300;  // a table with a type of 300 grows the node counts
  // The table's own type sets the new size: 300 is past the 151 allocated in SetUp, so num3 grows
  // to 300, and type 300 gets the same 51 nodes as type 3.
  EXPECT_EQ(read_file_table("1 0\n300\n" + bc_soil, &out), 53) << out;
  EXPECT_EQ(ms().num3[300], 51);
  EXPECT_EQ(ms().num3.size(), 300);
}

}  // namespace
}  // namespace kavro
