// Whole runs of the permafrost column as a user runs them: 7 x 7 flat cells
// over one permafrost soil type, three weeks of hourly weather at 5 C on a
// soil profile at 20 C, its temperatures at 0.5, 1 and 2 m against the
// conduction solution; the same files for 1 and 4 threads and for the runs
// of a batch; companion files that give no profile stop the run before it
// writes anything, naming the file and the value.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/file_wrapper.h"
#include "framework/readers.h"
#include "hydromet/permafrost_setup.h"
#include "hydromet/permafrost_soil.h"
#include "hydromet/soil_temperature.h"
#include "test_support.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using kavro_test::read_file;
using kavro_test::write_file;

// A 7 x 7 ASCII grid holding one value in each cell. The 70-unit extent over 7 rows gives the
// 10-unit cell that GRIDSIZE names, so extent, rows and project cards must change together.
std::string grid(const std::string& value) {
  std::string s = "north: 2070\nsouth: 2000\neast: 570\nwest: 500\nrows: 7\ncols: 7\n";
  for (int r = 0; r < 7; ++r) {
    for (int c = 0; c < 7; ++c) s += value + (c < 6 ? " " : "\n");
  }
  return s;
}

std::string node_depths() {
  std::string s = "ID 1\n";
  // The inclusive bound gives 201 depths, 0.0 to 20.0 m, as many as MAX_DN and the type line ask
  // for. Node j lies at (j - 1) * 0.1 m, so 0.5 m is node 6.
  for (int i = 0; i <= 200; ++i) s += format_string("%.1f\n", i * 0.1);
  return s;
}

const char* const project_text =
    "KAVROPROJECT\n"
    "WATERSHED_MASK    mask.asc\nELEVATION         elevation.asc\nALBEDO            albedo.asc\n"
    "CONDUCTIVITY      conductivity.asc\nCAPILLARY         capillary.asc\nPOROSITY          porosity.asc\n"
    "MOISTURE          moisture.asc\nPORE_INDEX        pore_index.asc\nRESIDUAL_SAT      residual_sat.asc\n"
    "ROWS 7\nCOLS 7\nGRIDSIZE 10\nOUTROW 7\nOUTCOL 7\nOUTSLOPE 0.001\nMANNING_N 0.05\nTIMESTEP 300\n"
    "TOT_TIME 30240\nHYD_FREQ 1440\nMAP_FREQ 100000\nLONG_TERM\nHMET_VRX w.vrx\nLATITUDE 40\nLONGITUDE -105\n"
    "GMT -7\nET_CALC_DEARDORFF\nINF_REDIST\nPRECIP_FILE r.gag\nMAPPING_TABLE m.cmt\nPERMAFROST_KOTU pm.msk\n"
    "KOTU_TIMESTEP 3600\nOUT_KOTU_TEMP kt.out\nSUMMARY s.txt\nOUTLET_HYDRO o.txt\n";

class PermafrostRun : public ::testing::Test {
 protected:
  // Writes a complete set of valid inputs. The refusal test also calls it between cases to undo
  // the damage of the case before.
  void SetUp() override {
    // The index map kt.idx gives every cell the value 1, the single type ID of the mapping table,
    // and pm.msk puts every cell in the permafrost mask.
    const std::pair<const char*, const char*> maps[] = {
        {"mask.asc", "1"},          {"elevation.asc", "100.0"}, {"albedo.asc", "0.2"},
        {"conductivity.asc", "1.0"}, {"capillary.asc", "11.0"}, {"porosity.asc", "0.45"},
        {"moisture.asc", "0.15"},    {"pore_index.asc", "0.3"}, {"residual_sat.asc", "0.05"},
        {"pm.msk", "1"},             {"kt.idx", "1"}};
    for (const auto& [name, value] : maps) write_file(dir / name, grid(value));
    write_file(dir / "m.cmt", table("201"));
    // Rises by 0.3 C over 20 m, which is the 0.015 z term of the conduction solution.
    write_file(dir / "ti.txt", "ID 1\n0.0 20.0\n20.0 20.3\n");
    write_file(dir / "zn.txt", node_depths());
    write_file(dir / "zo.txt", "ID 1\n0.5\n1.0\n2.0\n");
    std::string w;
    // 21 days of 24 records cover the whole of TOT_TIME. The air temperature stands in Fahrenheit:
    // 41 F is (41 - 32) * 5 / 9 = 5 C.
    for (int d = 1; d <= 21; ++d)
      for (int h = 0; h < 24; ++h) w += format_string("2010 7 %d %d 29.92 60 5 0 41 0.0 0.0\n", d, h);
    write_file(dir / "w.vrx", w);
    write_file(dir / "r.gag", "EVENT\nNRGAG 1\nNRPDS 2\nCOORD 545.0 2035.0\nGAGES 2010 8 1 00 00 1.0\n"
                              "GAGES 2010 8 1 01 00 0.0\n");
    write_file(dir / "p.prj", project_text);
  }
  static std::string table(const std::string& nodes) {
    std::string type = "1 soil";
    // The values of a type line are read from column 91, so the ID and description are padded to
    // exactly 90 characters.
    type.resize(90, ' ');
    return "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP kt.idx Permafrost\nPERMAFROST_LAYER_SOIL Permafrost\nNUM_IDS 1\n"
           "MAX_NUMBER_LAYERS 1\nMAX_INIT_PT 2\nMAX_DN 201\nINIT_TEMP_FILE ti.txt\nDEPTH_NODE_FILE zn.txt\n"
           "OUTPUT_NODE_FILE zo.txt\nID DESCRIPTION\n" +
           type + "1  2  " + nodes + "  3  50.0  0.0  0.3  0.0  0.0  1.0  0.0  1.5  2.0  2000000.0\n";
  }
  kavro_test::run_result run(const std::vector<std::string>& options = {}, const std::string& extra = "") {
    write_file(dir / "p.prj", std::string(project_text) + extra);
    std::vector<std::string> args = options;
    args.push_back("p.prj");
    return kavro_test::run_program(kavro_test::kavro_binary(), args, dir.path());
  }
  kavro_test::scratch_dir dir;
};

// Reads up to the first token that is not a number and drops the rest; an empty line gives an
// empty vector. Callers check the size before they index the result.
std::vector<double> numbers_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

TEST_F(PermafrostRun, ColumnFollowsTheConductionSolutionAndAnyThreadCountWritesTheSame) {
  const kavro_test::run_result r = run({}, "NUM_THREADS 1\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string one = read_file(dir / "kt.out");
  const auto lines = kavro_test::lines_of(one);
  ASSERT_GE(lines.size(), 21u) << one;
  // Row 20, after 480 hourly solves: depth, temperature of 0.5, 1 and 2 m.
  const std::vector<double> row = numbers_of(lines[20]);
  ASSERT_EQ(row.size(), 8u) << lines[20];
  // The heat capacity of the thawed soil is the skeleton's 2.0e6 plus 1e6 * 0.3 for its water,
  // 2.3e6 in all; the conductivity is the thawed 1.5.
  const double kappa = 1.5 / 2.3e6, t = 480 * 3600.0;
  // Values the numerical solver itself gives for hourly solves, held to 2e-4. The exact solution
  // gets the looser 6e-3 because the discrete one differs from it: at 0.5 m it is about 8.921
  // against 8.9244 here.
  const double model[3] = {8.9244, 12.4396, 17.2891};
  for (int i = 0; i < 3; ++i) {
    // Two leading numbers come before three pairs of depth and temperature, so depths sit at 2, 4
    // and 6 and temperatures at 3, 5 and 7.
    const double z = row[2 + 2 * i];
    EXPECT_NEAR(row[3 + 2 * i], model[i], 2e-4) << z << " m";
    EXPECT_NEAR(row[3 + 2 * i], 20 + 0.015 * z - 15 * std::erfc(z / (2 * std::sqrt(kappa * t))), 6e-3) << z;
  }
  EXPECT_TRUE(fs::exists(dir / "temprof_out.txt"));

  // This run writes kt.out anew; the single-thread result survives in the string it is compared
  // with, byte for byte.
  ASSERT_EQ(run({}, "NUM_THREADS 4\n").exit_code, 0);
  EXPECT_EQ(read_file(dir / "kt.out"), one) << "4 threads";
  // Each run of the batch puts its own number before its output names, so the two runs do not
  // overwrite each other.
  const kavro_test::run_result batch = run({"-b2"});
  ASSERT_EQ(batch.exit_code, 0) << batch.out;
  EXPECT_EQ(read_file(dir / "0000_kt.out"), one);
  EXPECT_EQ(read_file(dir / "0001_kt.out"), one);
  EXPECT_TRUE(fs::exists(dir / "0001_temprof_out.txt"));
}

// Solves every 5400 s on 240 s steps fall between steps: each solve comes at
// the first step after its time and spans the 5520 s since the last one.
TEST_F(PermafrostRun, AnIntervalThatTheTimeStepDoesNotDivideSolvesAtTheNextStep) {
  // Starts the whole column below freezing, so the solves pass through the freezing band and its
  // latent heat.
  write_file(dir / "ti.txt", "ID 1\n0.0 -2.0\n20.0 -1.7\n");
  // Written and run directly, since run() would put the unchanged cards back. 5400 / 240 is 22.5
  // steps, so a solve waits for step 23, at 5520 s.
  write_file(dir / "p.prj", kavro_test::with_card(kavro_test::with_card(project_text, "KOTU_TIMESTEP", "5400"),
                                                   "TIMESTEP", "240"));
  const kavro_test::run_result r = kavro_test::run_program(kavro_test::kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const auto lines = kavro_test::lines_of(read_file(dir / "kt.out"));
  ASSERT_GE(lines.size(), 21u);
  // The same column solved alone: 313 solves of 5520 s by day 20.
  permafrost_layer_soil_record t;
  file_wrapper in;
  ASSERT_TRUE(in.open((dir / "m.cmt").string(), "r"));
  std::string line;
  // Leaves the file just after the card line, where the table reader expects to start.
  while (read_line(line, in) && line.rfind("PERMAFROST_LAYER_SOIL", 0) != 0) {
  }
  // The companion files are named relative to the project.
  const std::string kept_folder = project_folder;
  set_project_folder(dir.path().string());
  const int types = read_permafrost_soil_file(in, t, 49);
  project_folder = kept_folder;
  ASSERT_EQ(types, 1);
  // Makes the work arrays for one thread; this must come before the solves, which use the first of
  // them.
  size_soil_temperature_work(t, 1);
  // Nodes count from 1, so temp[1] is the surface and temp[201] the node at 20 m.
  std::vector<double> temp(203);
  for (int j = 1; j <= 201; ++j) temp[j] = initial_profile_temperature(t, 1, t.Depth[1][j]);
  // Each solve updates temp in place and so starts from the profile the last one left. 313 * 5520
  // s is 1727760 s, just short of the 1728000 s of day 20; one more solve would pass it.
  for (int k = 0; k < 313; ++k) solve_soil_column(t, 1, 5520.0, 5.0, temp.data(), t.work_by_thread[0]);
  const std::vector<double> row = numbers_of(lines[20]);
  ASSERT_EQ(row.size(), 8u) << lines[20];
  const int nodes[3] = {6, 11, 21};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(row[3 + 2 * i], temp[nodes[i]], 1e-4) << row[2 + 2 * i] << " m";
  // The ground thawed from the top: 0.5 m is above freezing, 2 m not yet.
  EXPECT_GT(row[3], 0.0);
  // The node at 2 m began at -2 + 0.015 * 2 = -1.97 C.
  EXPECT_LT(row[7], -1.0);
}

TEST_F(PermafrostRun, CompanionFilesThatGiveNoProfileStopTheRun) {
  struct bad_case {
    const char* what;
    // Runs on a fresh set of inputs, before the program starts.
    std::function<void(const kavro_test::scratch_dir&)> spoil;
    std::vector<std::string> message;  // parts of the console
    std::string extra = {};            // cards added to the project
  };
  // For cases whose fault lies only in the card added to the project.
  const auto keep = [](const kavro_test::scratch_dir&) {};
  const bad_case cases[] = {
      {"no depth-node file",
       [](const kavro_test::scratch_dir& d) { fs::remove(d / "zn.txt"); },
       {"where is the dep_node_file?", "zn.txt"}},
      {"no ID 1 in the output-node file",
       [](const kavro_test::scratch_dir& d) { write_file(d / "zo.txt", "ID 2\n0.5\n1.0\n2.0\n"); },
       {"zo.txt has no line \"ID 1\""}},
      {"two nodes",
       [](const kavro_test::scratch_dir& d) { write_file(d / "m.cmt", table("2")); },
       {"m.cmt", "the whole number 2 is beyond the range 3 to 201"}},
      {"more nodes than MAX_DN",
       [](const kavro_test::scratch_dir& d) { write_file(d / "m.cmt", table("202")); },
       {"m.cmt", "the whole number 202"}},
      {"a falling depth list",
       [](const kavro_test::scratch_dir& d) {
         std::string z = node_depths();
         // Searches from the end, so the last depth is the one replaced: node 201 then lies at
         // 19.0 m, above node 200 at 19.9 m.
         z.replace(z.rfind("20.0"), 4, "19.0");
         write_file(d / "zn.txt", z);
       },
       {"zn.txt", "node 201 at 19 m does not lie below node 200 at 19.9 m"}},
      // No output may be written over a companion file the mapping table names.
      {"the summary over the initial temperatures",
       keep,
       {"card SUMMARY (line 36) names the output file ti.txt, which line 8 of the mapping table m.cmt (card "
        "MAPPING_TABLE (line 30)) names as an input"},
       "SUMMARY ti.txt\n"},
      {"the soil temperatures over the output nodes",
       keep,
       {"card OUT_KOTU_TEMP (line 36) names the output file zo.txt, which line 10 of the mapping table "
        "m.cmt"},
       "OUT_KOTU_TEMP zo.txt\n"},
      {"the hydrograph over the node depths",
       keep,
       {"card OUTLET_HYDRO (line 36) names the output file zn.txt, which line 9 of the mapping table m.cmt"},
       "OUTLET_HYDRO zn.txt\n"},
  };
  // Only the names listed here are compared after a run; a new companion file must be added to be
  // covered.
  const std::set<std::string> inputs = {"mask.asc", "elevation.asc", "pm.msk", "kt.idx", "m.cmt",
                                        "ti.txt",   "zn.txt",        "zo.txt", "w.vrx",  "r.gag"};
  for (const bad_case& c : cases) {
    // All cases share one folder, so a file removed or spoiled by the last case has to be written
    // again first.
    SetUp();
    c.spoil(dir);
    // Taken after the spoiling, so a deliberately damaged file is compared with its damaged state.
    const auto before = kavro_test::files_of(dir.path());
    const kavro_test::run_result r = run({}, c.extra);
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.out;
    for (const std::string& m : c.message) EXPECT_NE(r.out.find(m), std::string::npos) << c.what << ": " << m << "\n" << r.out;
    // The inputs are as they were (the project file is rewritten by run()).
    for (const auto& [path, bytes] : before)
      if (inputs.count(path.filename().string()) != 0) {
        EXPECT_EQ(read_file(path), bytes) << c.what << " changed " << path;
      }
  }
}

}  // namespace
}  // namespace kavro
