// The aquatic environment file: its records by slot, its cell ID map, and
// the refusals of a malformed file (name, line and value).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "framework/error_record.h"
#include "framework/main_state.h"
#include "framework/replace_pairs.h"
#include "test_support.h"
#include "transport/nutrient_seams.h"
#include "transport/nutrient_setup.h"

namespace {

namespace fs = std::filesystem;
using kavro::main_state;

// A 2 x 2 grid of 10 m cells (as write_grid places it) with a nutrient model
// whose aquatic environment file is `dir`/aq.env.
struct env_run {
  // The folder is the run's own: the constructor wipes and recreates it, the destructor deletes
  // it, so two live runs in one process need different names.
  fs::path dir;
  // Declared before ms, which keeps a raw pointer to it in nsm; members go in reverse order, so
  // the state is destroyed while the model still exists.
  std::unique_ptr<kavro::nsm_model> model = kavro::nsm_model_init();
  std::unique_ptr<main_state> ms = std::make_unique<main_state>();

  explicit env_run(const std::string& name) {
    // The error record is global. Resetting it here keeps a code or stop flag from an earlier case
    // out of this one, and also wipes what an env_run still alive has reported.
    kavro::error_rec = kavro::error_record{};
    dir = fs::temp_directory_path() / ("kavro_aqenv_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ms->rows = ms->grid_rows = ms->map_rows = 2;
    ms->cols = ms->grid_cols = ms->map_cols = 2;
    ms->n_cells = 4;
    // 1020 - 1000 and 520 - 500 give 20 m each way, which is two cells of 10 m; the extent has to
    // agree with the grids written below.
    ms->map_north = 1020;
    ms->map_south = 1000;
    ms->map_east = 520;
    ms->map_west = 500;
    ms->mask.allocate(3, 3);
    // Cells are numbered from 1 along the rows: (1,1) is 1, (1,2) is 2, (2,1) is 3 and (2,2) is 4.
    int k = 0;
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 2; ++c) ms->mask[r][c] = ++k;
    ms->tool_mode = 1;
    ms->nsm = model.get();
    model->aquatic_env.file_name = (dir / "aq.env").string();
    // Row 1 holds ID 1 and row 2 holds ID 2, so cells 1 and 2 belong to record 1, cells 3 and 4 to
    // record 2.
    kavro_test::write_grid(dir / "aq.idx", 2, 2, 10.0, [](int r, int) { return r == 1 ? 1.0 : 2.0; }, "%.0f");
  }
  ~env_run() { fs::remove_all(dir); }

  // Writes the file (the OV_MAP line naming aq.idx in the folder) and reads it.
  void read(const std::string& body) {
    // The body is written as it stands; a caller that wants the map puts ov_line() into it.
    kavro_test::write_file(dir / "aq.env", body);
    kavro::read_aquatic_env(*ms);
  }
  std::string ov_line() const { return "OV_MAP " + (dir / "aq.idx").string() + "\n"; }
};

// Record 1 is DEFAULT; record 2 has 52 values on ten lines of 7, 7, 4, 4, 4, 4, 7, 7, 4 and 4. The
// tens digit tells the line (0 for the first, 9 for the last) and the units digit the place on it,
// so a value in a wrong slot shows where it came from.
std::string two_records() {
  return "NUM_IDS 2\n"
         "ID  values\n"
         "1\nDEFAULT\n"
         "\n"
         "2\n"
         "1 2 3 4 5 6 7\n11 12 13 14 15 16 17\n21 22 23 24\n31 32 33 34\n41 42 43 44\n51 52 53 54\n"
         "61 62 63 64 65 66 67\n71 72 73 74 75 76 77\n81 82 83 84\n91 92 93 94\n";
}

TEST(AquaticEnv, RecordsFillTheirSlots) {
  env_run r("slots");
  // No aq.smap is created in the folder: the test expects its name to be kept and no error raised.
  r.read("AQUATIC_ENV_NSM10 v2\n" + r.ov_line() + "ST_MAP aq.smap\n" + two_records());
  ASSERT_EQ(kavro::error_rec.code, 0);
  const auto& env = r.model->aquatic_env;
  EXPECT_EQ(env.num_ids, 2);
  EXPECT_EQ(env.st_map_name, "aq.smap");
  for (double v : env.params[1]) EXPECT_EQ(v, 0.0);
  // The first two lines interleave: 1 goes to slot 0, 11 to slot 1, 2 to slot 2, and the pair 7
  // and 17 to slots 12 and 13. The last two follow one another: 81 to 84 fill slots 44 to 47, and
  // 91 starts at 48.
  struct {
    int slot;
    double value;
  } cases[] = {{0, 1},   {1, 11},  {2, 2},   {12, 7},  {13, 17}, {14, 21}, {15, 31}, {21, 34}, {22, 41},
               {29, 54}, {30, 61}, {43, 77}, {44, 81}, {47, 84}, {48, 91}, {51, 94}};
  for (const auto& c : cases) EXPECT_EQ(env.params[2][static_cast<size_t>(c.slot)], c.value) << c.slot;
  EXPECT_EQ(env.cell_count, 4);
  EXPECT_EQ(env.cell_ids[1], 1);
  EXPECT_EQ(env.cell_ids[4], 2);
}

TEST(AquaticEnv, KeysAreReplacedBeforeMatching) {
  env_run r("replace");
  kavro::replace_list.clear();
  // Fatal on failure, because back() below needs the entry this call adds.
  ASSERT_EQ(kavro::parse_replace_pair_line("[A] \"%s\""), 0);
  kavro::replace_list.back().value_type = 2;
  kavro::replace_list.back().string_value = "NUM_IDS";
  // The switch and the list are global, so both are put back before the expectations; no fatal
  // assertion stands between, which could leave them changed for later tests.
  const int was_on = kavro::replace_on;
  kavro::replace_on = 1;
  std::string body = "AQUATIC_ENV_NSM10\n" + r.ov_line() + two_records();
  body.replace(body.find("NUM_IDS"), 7, "[A]");
  r.read(body);
  kavro::replace_on = was_on;
  kavro::replace_list.clear();
  EXPECT_EQ(kavro::error_rec.code, 0);
  EXPECT_EQ(r.model->aquatic_env.num_ids, 2);
  EXPECT_EQ(r.model->aquatic_env.params[2][51], 94.0);
}

TEST(AquaticEnv, MalformedFilesAreRefused) {
  struct refusal {
    const char* name;
    std::string body;  // after the header and OV_MAP lines; "" header line replaced below
    int code;
    const char* printed;  // part of what the console shows
  };
  // The ten value lines of record 2 above, without the ID line.
  const std::string values = "1 2 3 4 5 6 7\n11 12 13 14 15 16 17\n21 22 23 24\n31 32 33 34\n41 42 43 44\n"
                             "51 52 53 54\n61 62 63 64 65 66 67\n71 72 73 74 75 76 77\n81 82 83 84\n91 92 93 94\n";
  const refusal cases[] = {
      // Reported at once (the cell map is still read): the code is spent, the stop flag set.
      {"id3", "NUM_IDS 2\nhdr\n3\nDEFAULT\n", 0,
       "Error: An index [3] in the aquatic environment table is greater than the\nnumber of IDs specified [2]"},
      {"id0", "NUM_IDS 2\nhdr\n0\nDEFAULT\n", 4000, "line 5: the record ID 0 is below 1"},
      {"noint", "NUM_IDS 2\nhdr\nabc\nDEFAULT\n", 4000, "line 5: \"abc\" is no record ID"},
      {"abc", "NUM_IDS 2\nhdr\n1\n1 2 abc" + values.substr(5), 4000, "line 6: the value \"abc\" is not a number"},
      {"cut", "NUM_IDS 2\nhdr\n1\n1 2 3 4 5 6 7\n11 12\n", 4000, "the block of record 1 ends with the file"},
      {"negids", "NUM_IDS -2\nhdr\n", 4000, "line 3: NUM_IDS needs a count"},
      {"mapid", "NUM_IDS 1\nhdr\n1\n" + values, 4000, "row 2, column 1: the ID 2 is outside 1..1"},
  };
  for (const refusal& c : cases) {
    env_run r(c.name);
    testing::internal::CaptureStdout();
    r.read("AQUATIC_ENV_NSM10\n" + r.ov_line() + c.body);
    // The capture ends before the checks, so that their own failure messages reach the console.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(kavro::error_rec.code, c.code) << c.name;
    // Code 0 is also what a good read leaves, so the stop flag is what tells this refusal apart.
    if (c.code == 0) {
      EXPECT_TRUE(kavro::error_rec.stop) << c.name;
    }
    EXPECT_NE(out.find(c.printed), std::string::npos) << c.name << ": " << out;
    // The prefix fits both aq.env and aq.idx, as the fault may lie in the table or in the map.
    if (c.code == 4000) {
      EXPECT_NE(out.find("aq."), std::string::npos) << c.name;
    }
  }
  {
    env_run r("header");
    r.read("AQUATIC_ENV_NSM1\n");
    EXPECT_EQ(kavro::error_rec.code, 77);
    EXPECT_EQ(kavro::catalogue_message(77, kavro::error_rec).find("The header should be : AQUATIC_ENV_NSM10") !=
                  std::string::npos,
              true);
  }
  {
    env_run r("nomap");
    testing::internal::CaptureStdout();
    r.read("AQUATIC_ENV_NSM10\nNUM_IDS 1\nhdr\n1\nDEFAULT\n");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(kavro::error_rec.stop);
    EXPECT_NE(out.find("Unable to open the overland Aquatic Environment map"), std::string::npos) << out;
  }
  {
    env_run r("missing");
    // Called directly, since read() would create the file that has to be absent.
    kavro::read_aquatic_env(*r.ms);
    EXPECT_EQ(kavro::error_rec.code, 76);
    EXPECT_EQ(kavro::error_rec.name, r.model->aquatic_env.file_name);
  }
}

}  // namespace

namespace {

// NO3 as a number and as a map of the same value: the same concentrations
// and masses bit for bit, mass = conc x depth x dx^2; a dry cell holds none.
TEST(NutrientParams, UniformAndMapAgreeBitwise) {
  auto run = [](int kind, const std::string& tag) {
    env_run r(tag);
    main_state& ms = *r.ms;
    ms.dx = 10.0;
    ms.ov_depth.allocate(4);
    // Depths are 0, 0.01, 0.02 and 0.03 m, which makes cell 1 the dry one.
    for (long c = 1; c <= 4; ++c) ms.ov_depth[c] = 0.01 * static_cast<double>(c - 1);
    kavro::nsm_overland_alloc(ms);
    kavro::add_constituents(ms, 9, 4, 1, 0);
    auto& m = *r.model;
    m.ov_input_kind[kavro::nsm_no3] = kind;
    m.ov_input_value[kavro::nsm_no3] = 8.0;
    m.ov_input_file[kavro::nsm_no3] = (r.dir / "no3.asc").string();
    // The map is written for both kinds, so the two runs differ in the input kind and the folder
    // name alone.
    kavro_test::write_grid(r.dir / "no3.asc", 2, 2, 10.0, [](int, int) { return 8.0; }, "%.1f");
    kavro::assign_nsm_ov_params(ms);
    EXPECT_EQ(kavro::error_rec.code, 0);
    std::vector<double> out;
    for (long c = 1; c <= 4; ++c) {
      out.push_back(m.overland.species[kavro::nsm_no3].conc[c]);
      out.push_back(m.overland.species[kavro::nsm_no3].mass[c]);
      // 100 is the cell area, dx squared: cell 3 holds 8 x 0.02 x 100 = 16. The comparison is
      // exact, so even a changed order of the factors could fail it.
      EXPECT_EQ(m.overland.species[kavro::nsm_no3].mass[c], 8.0 * ms.ov_depth[c] * 100.0);
    }
    EXPECT_EQ(m.overland.species[kavro::nsm_no3].mass[1], 0.0);
    return out;
  };
  // Comparing the vectors tests all eight numbers, conc and mass of each cell in turn, without
  // tolerance.
  EXPECT_EQ(run(kavro::nsm_input_uniform, "uni"), run(kavro::nsm_input_map, "map"));

  // No value and no NSM_N table: refused with the species named.
  env_run r("notable");
  main_state& ms = *r.ms;
  ms.dx = 10.0;
  ms.ov_depth.allocate(4);
  kavro::nsm_overland_alloc(ms);
  kavro::add_constituents(ms, 9, 4, 1, 0);
  // The kind asks for a table, but this run has read none.
  r.model->ov_input_kind[kavro::nsm_no3] = kavro::nsm_input_table;
  kavro::assign_nsm_ov_params(ms);
  EXPECT_EQ(kavro::error_rec.code, 119);
  EXPECT_NE(kavro::catalogue_message(119, kavro::error_rec).find("(Grid): Nitrate (NO3-)"), std::string::npos);
  // A missing map: 80 naming the file.
  env_run q("nomap80");
  q.ms->dx = 10.0;
  q.ms->ov_depth.allocate(4);
  kavro::nsm_overland_alloc(*q.ms);
  kavro::add_constituents(*q.ms, 9, 4, 1, 0);
  q.model->ov_input_kind[kavro::nsm_on] = kavro::nsm_input_map;
  q.model->ov_input_file[kavro::nsm_on] = "missing_on.asc";
  testing::internal::CaptureStdout();
  kavro::assign_nsm_ov_params(*q.ms);
  const std::string out = testing::internal::GetCapturedStdout();
  // Constructing q cleared the 119 left by the case before, so this code comes from the missing
  // map.
  EXPECT_EQ(kavro::error_rec.code, 80);
  EXPECT_EQ(kavro::error_rec.name, "missing_on.asc");
  EXPECT_NE(out.find("for the grid Organic Nitrogen (Organic N) constituent. \nGiven filename: missing_on.asc"),
            std::string::npos);
}

}  // namespace
