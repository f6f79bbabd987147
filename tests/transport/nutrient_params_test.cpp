// Initial nutrient values given three ways (a number, a mapping table, a
// map): the same concentrations and masses bit for bit on the overland cells
// and in the stream nodes; the rain and groundwater concentrations of the
// tables; dispersion through its table.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "channel/channel_steps.h"
#include "channel_fixture.h"
#include "framework/error_record.h"
#include "framework/main_state.h"
#include "input/map_table_check.h"
#include "test_support.h"
#include "transport/chan_constituents.h"
#include "transport/nutrient_seams.h"
#include "transport/nutrient_setup.h"

namespace {

namespace fs = std::filesystem;
using kavro::main_state;

// A mapping-table row: ID in columns 1 to 6, values from column 87.
std::string table_row(int id, const std::vector<double>& values) {
  char head[16];
  std::snprintf(head, sizeof head, "%6d", id);
  std::string row = std::string(head) + "row";
  row.resize(86, ' ');
  for (double v : values) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g ", v);
    row += text;
  }
  return row + "\n";
}

// A 3 x 4 grid of 10 m cells, every cell active, with depths 0.01 .. 0.12 m
// (cell 1 dry when `dry_first`), and the nutrient model's nine species.
struct grid_run {
  kavro_test::scratch_dir dir;
  std::unique_ptr<kavro::nsm_model> model = kavro::nsm_model_init();
  std::unique_ptr<main_state> ms = std::make_unique<main_state>();

  explicit grid_run(bool dry_first = false) {
    kavro::error_rec = kavro::error_record{};
    main_state& m = *ms;
    m.rows = m.grid_rows = m.map_rows = 3;
    m.cols = m.grid_cols = m.map_cols = 4;
    m.n_cells = 12;
    m.dx = 10.0;
    m.map_north = 1030;
    m.map_south = 1000;
    m.map_east = 540;
    m.map_west = 500;
    m.mask.allocate(4, 5);
    int k = 0;
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) m.mask[r][c] = ++k;
    m.tool_mode = 1;
    m.nsm = model.get();
    m.nutrients_on = 1;
    m.ov_depth.allocate(12);
    for (long c = 1; c <= 12; ++c) m.ov_depth[c] = 0.01 * static_cast<double>(c);
    if (dry_first) m.ov_depth[1] = 0.0;
    kavro::nsm_overland_alloc(m);
    kavro::add_constituents(m, 9, 12, 1, 0);
  }
  fs::path path(const std::string& name) const { return dir / name; }
  // A map of the grid with value(row, col).
  std::string map(const std::string& name, const std::function<double(int, int)>& value) const {
    kavro_test::write_grid(path(name), 3, 4, 10.0, value, "%.17g");
    return path(name).string();
  }
  // Writes the mapping table (header, the index map "ids.idx" of `ids`, then
  // `tables`) and runs the table check.
  void table(const std::function<double(int, int)>& ids, const std::string& tables) {
    map("ids.idx", ids);
    kavro_test::write_file(path("t.cmt"), "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP " + path("ids.idx").string() +
                                              " Soils\n" + tables);
    ms->mapping_table_on = 1;
    ms->mapping_table_path = path("t.cmt").string();
    kavro::check_map_table(ms->mapping_table_path, ms->map_table_present, 0, 1);
    ASSERT_EQ(kavro::error_rec.code, 0);
  }
  const kavro::nsm_constituent& no3() const { return model->overland.species[kavro::nsm_no3]; }
  // NO3's concentrations and masses, cell by cell.
  std::vector<double> no3_values() const {
    std::vector<double> v;
    for (long c = 1; c <= 12; ++c) {
      v.push_back(no3().conc[c]);
      v.push_back(no3().mass[c]);
    }
    return v;
  }
};

const auto rows_1_and_2 = [](int r, int) { return r <= 1 ? 1.0 : 2.0; };
const auto one_id = [](int, int) { return 1.0; };

TEST(NutrientParams, OverlandThreeWaysAgreeBitwise) {
  // One ID holding 8.0: number, table and map.
  grid_run uniform, table, map;
  uniform.model->ov_input_kind[kavro::nsm_no3] = kavro::nsm_input_uniform;
  uniform.model->ov_input_value[kavro::nsm_no3] = 8.0;
  table.table(one_id, "NSM_N Soils\nNUM_IDS 1\nID a b c d\n" + table_row(1, {0.0, 8.0, 0.0, 0.0}));
  table.model->ov_input_kind[kavro::nsm_no3] = kavro::nsm_input_table;
  map.model->ov_input_kind[kavro::nsm_no3] = kavro::nsm_input_map;
  map.model->ov_input_file[kavro::nsm_no3] = map.map("no3.asc", [](int, int) { return 8.0; });
  for (grid_run* r : {&uniform, &table, &map}) {
    kavro::error_rec = kavro::error_record{};
    testing::internal::CaptureStdout();
    kavro::assign_nsm_ov_params(*r->ms);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(kavro::error_rec.code, 0);
    for (long c = 1; c <= 12; ++c) EXPECT_EQ(r->no3().mass[c], 8.0 * r->ms->ov_depth[c] * 100.0) << c;
  }
  EXPECT_EQ(uniform.no3_values(), table.no3_values());
  EXPECT_EQ(uniform.no3_values(), map.no3_values());

  // Two IDs (row 1 at 2.0, rows 2-3 at 9.5), a dry cell: table and map agree.
  grid_run table2(true), map2(true);
  table2.table(rows_1_and_2,
               "NSM_N Soils\nNUM_IDS 2\nID a b c d\n" + table_row(1, {0, 2.0, 0, 0}) + table_row(2, {0, 9.5, 0, 0}));
  table2.model->ov_input_kind[kavro::nsm_no3] = kavro::nsm_input_table;
  map2.model->ov_input_kind[kavro::nsm_no3] = kavro::nsm_input_map;
  map2.model->ov_input_file[kavro::nsm_no3] =
      map2.map("no3.asc", [](int r, int) { return r <= 1 ? 2.0 : 9.5; });
  for (grid_run* r : {&table2, &map2}) {
    kavro::error_rec = kavro::error_record{};
    testing::internal::CaptureStdout();
    kavro::assign_nsm_ov_params(*r->ms);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(kavro::error_rec.code, 0);
    EXPECT_EQ(r->no3().conc[4], 2.0);
    EXPECT_EQ(r->no3().conc[5], 9.5);
    EXPECT_EQ(r->no3().mass[1], 0.0) << "a dry cell holds no nitrate";
  }
  EXPECT_EQ(table2.no3_values(), map2.no3_values());
}

// The columns of the tables land where they belong: rain concentrations,
// unstored columns, groundwater rows, and dispersion in the transport's rows.
TEST(NutrientParams, TableColumnsReachTheirRows) {
  grid_run r;
  main_state& ms = *r.ms;
  r.table(rows_1_and_2,
          "NSM_N Soils\nNUM_IDS 2\nPRECIP_CONC 0.1 3.0 0.5 0.0\nID a b c d\n" + table_row(1, {1, 2, 3, 4}) +
              table_row(2, {5, 6, 7, 8}) +
              "NSM_P Soils\nNUM_IDS 2\nID a b c\n" + table_row(1, {11, 12, 13}) + table_row(2, {14, 15, 16}) +
              "NSM_GW_N Soils\nNUM_IDS 2\nID a b c d\n" + table_row(1, {21, 22, 23, 24}) +
              table_row(2, {25, 26, 27, 28}) +
              "NSM_GW_P Soils\nNUM_IDS 2\nID a b c d\n" + table_row(1, {31, 32, 33, 34}) +
              table_row(2, {35, 36, 37, 38}) +
              "NSM_GW_OTH Soils\nNUM_IDS 2\nID a b\n" + table_row(1, {41, 42}) + table_row(2, {43, 44}) +
              "DISPERSION Soils\nNUM_IDS 2\nID a\n" + table_row(1, {0.25}) + table_row(2, {0.75}));
  auto& m = *r.model;
  for (int e : {kavro::nsm_no2, kavro::nsm_no3, kavro::nsm_nh4, kavro::nsm_on, kavro::nsm_op, kavro::nsm_dp})
    m.ov_input_kind[static_cast<size_t>(e)] = kavro::nsm_input_table;
  m.ov_input_kind[11] = kavro::nsm_input_table;
  testing::internal::CaptureStdout();
  kavro::assign_nsm_ov_params(ms);
  kavro::read_nsm_gw_tables(ms);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(kavro::error_rec.code, 0) << out;
  EXPECT_NE(out.find("Assigning parameters for the Nitrate (NO3-) constituent from the mapping table."),
            std::string::npos);
  const long b = ms.first_nsm_constituent;
  const double rain[] = {0.1, 3.0, 0.5, 0.0};
  for (int e = 0; e < 4; ++e) EXPECT_EQ(ms.precip_conc[b + e], rain[e]) << e;
  for (long c : {1L, 4L, 5L, 12L}) {
    const bool first = c <= 4;
    const double depth_area = ms.ov_depth[c] * 100.0;
    for (int e = 0; e < 4; ++e) {
      const double v = (first ? 1.0 : 5.0) + e;
      EXPECT_EQ(m.overland.species[static_cast<size_t>(e)].conc[c], v) << c << " " << e;
      EXPECT_EQ(m.overland.species[static_cast<size_t>(e)].mass[c], depth_area * v) << c << " " << e;
      EXPECT_EQ(ms.gw_cell_conc[b + e][c], (first ? 21.0 : 25.0) + e) << c << " " << e;
    }
    // NSM_P: OP and DP; its third column is stored nowhere.
    EXPECT_EQ(m.overland.species[kavro::nsm_op].conc[c], first ? 11.0 : 14.0);
    EXPECT_EQ(m.overland.species[kavro::nsm_dp].conc[c], first ? 12.0 : 15.0);
    EXPECT_EQ(m.overland.species[kavro::nsm_alg].conc[c], 0.0);
    // NSM_GW_P: OP, DP, algae; its fourth column is stored nowhere.
    for (int e = 0; e < 3; ++e) EXPECT_EQ(ms.gw_cell_conc[b + 4 + e][c], (first ? 31.0 : 35.0) + e);
    // NSM_GW_OTH: DO; without the soil pools its second column is stored nowhere.
    EXPECT_EQ(ms.gw_cell_conc[b + kavro::nsm_cbod][c], 0.0);
    EXPECT_EQ(ms.gw_cell_conc[b + kavro::nsm_do][c], first ? 41.0 : 43.0);
    EXPECT_EQ(ms.gw_cell_conc.size(), b + 8);
    // Dispersion reaches the transport's rows of every species.
    for (int e = 0; e < 9; ++e) EXPECT_EQ(ms.ov_disp_table[b + e][c], first ? 0.25 : 0.75) << c;
  }
  EXPECT_EQ(ms.precip_conc[b + kavro::nsm_op], 0.0);

  // No table for a species that asks for one: 119 naming it.
  grid_run q;
  q.model->ov_input_kind[kavro::nsm_alg] = kavro::nsm_input_table;
  kavro::assign_nsm_ov_params(*q.ms);
  EXPECT_EQ(kavro::error_rec.code, 119);
  EXPECT_EQ(kavro::error_rec.what, "Algae");
}

// The stream network: a trapezoid link, a lake, a structure and a second
// trapezoid (the outlet), flows of 0.5 m depth in the trapezoids (area 1.25
// m2 over 20 m nodes), water in the lake and structure nodes too.
struct stream_run {
  kavro_test::scratch_dir dir;
  std::unique_ptr<kavro::nsm_model> model = kavro::nsm_model_init();
  std::unique_ptr<main_state> ms;

  stream_run() {
    using kavro_test::link_spec;
    ms = kavro_test::sediment_network({{4, 3, 20.0, 100.0, 0.01, 2.0, 1.0, {}},
                                       {32, 2, 20.0, 99.0, 0.0, 2.0, 1.0, {1}},
                                       {64, 2, 20.0, 99.0, 0.0, 2.0, 1.0, {2}},
                                       {4, 3, 20.0, 98.0, 0.01, 2.0, 1.0, {3}}},
                                      {{0.002, 2.65, 0.5}}, 0.0625);
    main_state& m = *ms;
    for (int l : {1, 4})
      for (int j = 1; j <= 3; ++j) kavro_test::set_flow(m, l, j, 0.5, 0.1);
    for (int l : {2, 3})
      for (int j = 1; j <= 2; ++j) m.area[j][l] = 3.0;
    m.nsm = model.get();
    m.nutrients_on = 1;
    m.chan_contam_out_path.clear();
    kavro::nsm_overland_alloc(m);
    kavro::add_constituents(m, 9, m.n_cells, 1, 0);
  }
  fs::path path(const std::string& name) const { return dir / name; }
  std::string stream_map(const std::string& name, const std::string& values) const {
    kavro_test::write_file(path(name), "STREAM_MAP\nNLINKS 4\n" + values + "\n");
    return path(name).string();
  }
  // The stream mapping table holding `tables` over the map "ids.smap".
  void table(const std::string& tables) {
    stream_map("ids.smap", "1 1 1 1");
    kavro_test::write_file(path("st.cmt"), "KAVRO_STREAM_INDEX_MAP_TABLES\nST_INDEX_MAP " +
                                               path("ids.smap").string() + " Links\n" + tables);
    ms->st_mapping_table_on = 1;
    ms->st_mapping_table_path = path("st.cmt").string();
    kavro::check_stream_map_table(ms->st_mapping_table_path, ms->stream_table_present, 1);
    ASSERT_EQ(kavro::error_rec.code, 0);
  }
  // The channel set-up's nutrient steps around the channel constituent arrays.
  std::string set_up() {
    testing::internal::CaptureStdout();
    kavro::nsm_channel_alloc(*ms);
    kavro::alloc_chan_constituent_arrays(*ms);
    kavro::nsm_channel_setup(*ms);
    return testing::internal::GetCapturedStdout();
  }
  const kavro::nsm_constituent& no3() const { return model->stream.species[kavro::nsm_no3]; }
  long at(int l, int j) const { return static_cast<long>(l) * ms->max_nodes_per_link + j; }
  std::vector<double> section_values() const {
    std::vector<double> v;
    for (int l : {1, 4})
      for (int j = 1; j <= 3; ++j) {
        v.push_back(no3().conc[at(l, j)]);
        v.push_back(no3().mass[at(l, j)]);
      }
    return v;
  }
};

TEST(NutrientParams, StreamThreeWaysAgreeBitwise) {
  stream_run uniform, table, map;
  uniform.model->st_input_kind[kavro::nsm_no3] = kavro::nsm_input_uniform;
  uniform.model->st_input_value[kavro::nsm_no3] = 2.5;
  table.table("NSM_N Links\nNUM_IDS 1\nID a b c d\n" + table_row(1, {0, 2.5, 0, 0}) +
              "NSM_C Links\nNUM_IDS 1\nID a b\n" + table_row(1, {4.0, 0.4}) + "DISPERSION Links\nNUM_IDS 1\nID a\n" +
              table_row(1, {0.3}));
  table.model->st_input_kind[kavro::nsm_no3] = kavro::nsm_input_table;
  map.model->st_input_kind[kavro::nsm_no3] = kavro::nsm_input_map;
  map.model->st_input_file[kavro::nsm_no3] = map.stream_map("no3.smap", "2.5 2.5 2.5 2.5");
  for (stream_run* r : {&uniform, &table, &map}) {
    const std::string out = r->set_up();
    ASSERT_EQ(kavro::error_rec.code, 0) << out;
    EXPECT_EQ(r->ms->chan_contam_on, 1);
    for (int l : {1, 4})
      for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(r->no3().conc[r->at(l, j)], 2.5);
        EXPECT_EQ(r->no3().mass[r->at(l, j)], 1.25 * 20.0 * 2.5);
      }
    for (int l : {2, 3})
      for (int j = 1; j <= 2; ++j) EXPECT_EQ(r->no3().mass[r->at(l, j)], 0.0) << "lake and structure links";
  }
  // The stream tables' carbon and dispersion: dispersion in the channel
  // transport's rows of all nine species.
  {
    const main_state& t = *table.ms;
    for (int l : {1, 4})
      for (int j = 1; j <= 3; ++j) {
        const long k = table.at(l, j);
        EXPECT_EQ(table.model->stream.doc[static_cast<size_t>(k)], 4.0);
        EXPECT_EQ(table.model->stream.doc_foc[static_cast<size_t>(k)], 0.4);
        for (int e = 0; e < 9; ++e) EXPECT_EQ(t.chan_disp[t.first_nsm_constituent + e][k], 0.3);
      }
  }
  EXPECT_EQ(uniform.section_values(), table.section_values());
  EXPECT_EQ(uniform.section_values(), map.section_values());

  // The channel start recomputes the node masses from the concentrations
  // once the areas are known: area x chan_dx x 2.5.
  main_state& ms = *uniform.ms;
  ms.chan_area_from_hotstart = 1;
  testing::internal::CaptureStdout();
  kavro::init_channel_run(ms);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(kavro::error_rec.code, 0);
  const long row = ms.first_nsm_constituent + kavro::nsm_no3;
  for (int l : {1, 4})
    for (int j = 1; j <= 3; ++j)
      EXPECT_EQ(ms.chan_node_mass[row][uniform.at(l, j)], ms.area[j][l] * ms.chan_dx[l] * 2.5);
  for (int l : {2, 3})
    for (int j = 1; j <= 2; ++j) EXPECT_EQ(ms.chan_node_mass[row][uniform.at(l, j)], 0.0);
}

TEST(NutrientParams, StreamRefusalsNameTheSpeciesAndFile) {
  // The loop goes on after a refusal; the last one stands.
  struct refusal {
    const char* what;
    int kind;
    std::string map_text;  // "" no file
    int code;
    const char* printed;
  };
  const refusal cases[] = {
      {"no table", kavro::nsm_input_table, "", 120, ""},
      {"no map file", kavro::nsm_input_map, "", 80,
       "Error opening initial condition continuous map file \nfor the stream Ammonium (NH4+) constituent."},
      {"wrong first line", kavro::nsm_input_map, "LINK_MAP\nNLINKS 4\n1 1 1 1\n", 80,
       "its first line is not STREAM_MAP"},
      {"three links", kavro::nsm_input_map, "STREAM_MAP\nNLINKS 3\n1 1 1\n", 80,
       "its link count differs from the network's"},
      {"a value missing", kavro::nsm_input_map, "STREAM_MAP\nNLINKS 4\n1 1 abc\n", 80,
       "a link's value is missing or not a number"},
  };
  for (const refusal& c : cases) {
    stream_run r;
    r.model->st_input_kind[kavro::nsm_nh4] = c.kind;
    const std::string file = r.path("nh4.smap").string();
    r.model->st_input_file[kavro::nsm_nh4] = file;
    if (!c.map_text.empty()) kavro_test::write_file(file, c.map_text);
    // An earlier species refused first: the later code replaces it.
    r.model->st_input_kind[kavro::nsm_no2] = kavro::nsm_input_table;
    const std::string out = r.set_up();
    EXPECT_TRUE(kavro::error_rec.stop) << c.what;
    EXPECT_NE(out.find(c.printed), std::string::npos) << c.what << ": " << out;
    if (c.code == 120) {
      EXPECT_NE(out.find("(Stream): Ammonium (NH4+)"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(file), std::string::npos) << c.what << ": " << out;
    }
  }
}

}  // namespace
