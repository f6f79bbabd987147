// The calibration tool as a user runs it: "kavro -slm" on a real project,
// a tilted plane whose roughness is the parameter, with one Jacobian and
// its statistics; the search that recovers it from above and below, with
// the same files for any thread count; and the exit status of the tool's
// options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pest_test_support.h"
#include "test_support.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

// The plane's files in `dir`, its project run on `threads` threads.
void write_plane(const fs::path& dir, int threads) {
  for (const auto& entry : fs::directory_iterator(data_dir() / "pest" / "plane"))
    fs::copy_file(entry.path(), dir / entry.path().filename());
  const std::string project = read_file(dir / "plane.prj");
  write_file(dir / "plane.prj", with_card(project, "NUM_THREADS", std::to_string(threads)));
}

// The first 12 outlet rows (m3/s) of the plane run on its own with the
// roughness `n`.
std::vector<double> plane_rows(const fs::path& dir, const std::string& n) {
  write_plane(dir, 1);
  std::string project;
  for (const std::string& line : lines_of(read_file(dir / "plane.prj")))
    if (line.rfind("REPLACE_", 0) != 0) project += line + "\n";
  write_file(dir / "plane.prj", with_card(project, "MANNING_N", n));
  const run_result r = run_program(kavro_binary(), {"plane.prj"}, dir);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::vector<double> q;
  for (const std::string& line : lines_of(read_file(dir / "outlet.txt")))
    if (q.size() < 12) {
      std::istringstream in(line);
      double minutes = 0.0, flow = 0.0;
      in >> minutes >> flow;
      q.push_back(flow);
    }
  return q;
}

TEST(PlaneCalibration, OneJacobianOfTheRoughness) {
  scratch_dir one, four;
  write_plane(one.path(), 1);
  write_plane(four.path(), 4);
  const run_result r1 = run_program(kavro_binary(), {"-slm", "plane.pst"}, one.path());
  ASSERT_EQ(r1.exit_code, 0) << r1.out << r1.err;
  const run_result r4 = run_program(kavro_binary(), {"-slm", "plane.pst"}, four.path());
  ASSERT_EQ(r4.exit_code, 0) << r4.out << r4.err;
  EXPECT_TRUE(has(r1.out, "Calculating Jacobian matrix: running model 1 times ...\n"));

  // The objective against the plane's own runs: the observations are the
  // rows of N 0.05, the tool starts at N 0.1.
  scratch_dir at_obs, at_start, above, below;
  const std::vector<double> obs = plane_rows(at_obs.path(), "0.05");
  const std::vector<double> q = plane_rows(at_start.path(), "0.1");
  ASSERT_EQ(obs.size(), 12u);
  ASSERT_EQ(q.size(), 12u);
  double phi = 0.0;
  for (int i = 0; i < 12; ++i) phi += (obs[static_cast<std::size_t>(i)] - q[static_cast<std::size_t>(i)]) *
                                      (obs[static_cast<std::size_t>(i)] - q[static_cast<std::size_t>(i)]);
  const std::string said = "Sum of squared weighted residuals = ";
  const std::size_t at = r1.out.find(said);
  ASSERT_NE(at, std::string::npos) << r1.out;
  EXPECT_NEAR(std::stod(r1.out.substr(at + said.size())), phi, 1e-6 * phi);

  // The derivatives of the outlet flows by log10 of the roughness against a
  // central difference of two runs 1 % either side of N 0.1.
  const std::vector<double> up = plane_rows(above.path(), "0.101");
  const std::vector<double> down = plane_rows(below.path(), "0.099");
  const std::vector<std::string> jac = lines_of(read_file(one / "jac.txt"));
  ASSERT_EQ(jac.size(), 12u);
  double largest = 0.0;
  for (int i = 0; i < 12; ++i) largest = std::max(largest, std::fabs(std::stod(jac[static_cast<std::size_t>(i)])));
  ASSERT_GT(largest, 0.01);
  for (int i = 0; i < 12; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const double central = (up[k] - down[k]) / (std::log10(0.101) - std::log10(0.099));
    EXPECT_NEAR(std::stod(jac[k]), central, 0.02 * largest) << i;
  }

  EXPECT_EQ(par_values(one / "plane.par"), "0.100000\n");
  for (const char* file : {"plane.rec", "plane.sen", "plane.par", "jac.txt"})
    EXPECT_EQ(read_file(one / file), read_file(four / file)) << file;
}

TEST(PlaneCalibration, AFailedModelRunStopsTheTool) {
  // The outputs of an earlier run are still there, but the model project
  // cannot run: its outputs are not taken for this run's.
  scratch_dir dir;
  write_plane(dir.path(), 1);
  ASSERT_EQ(run_program(kavro_binary(), {"-slm", "plane.pst"}, dir.path()).exit_code, 0);
  write_file(dir / "plane.prj", with_card(read_file(dir / "plane.prj"), "ROWS", "21"));
  const run_result r = run_program(kavro_binary(), {"-slm", "plane.pst"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has(r.out, "Error: the model run of plane.prj stopped on an error; its outputs cannot be used.\n"))
      << r.out;
  EXPECT_FALSE(has(read_file(dir / "plane.rec"), "Sum of squared weighted residuals = "));
}

TEST(PlaneCalibration, TheSearchRecoversTheRoughness) {
  // The observations are the outlet flows of N 0.05; the search starts
  // above it (on 1 and 4 threads) and below it.
  for (const char* start : {"0.1", "0.02"}) {
    SCOPED_TRACE(start);
    scratch_dir one, four;
    const bool both = std::string(start) == "0.1";
    for (const scratch_dir* dir : {&one, &four}) {
      if (dir == &four && !both) continue;
      write_plane(dir->path(), dir == &one ? 1 : 4);
      std::string control = read_file(dir->path() / "plane.pst");
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"0.0 2.0 0.3 0.01 10", "5.0 2.0 0.3 0.01 10"},
                                     {"-1 0.01 3 3 0.01 3", "30 0.01 3 3 0.01 3"},
                                     {"N log factor 0.1 ", std::string("N log factor ") + start + " "}}) {
        const std::size_t at = control.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        control.replace(at, from.size(), to);
      }
      write_file(dir->path() / "plane.pst", control);
      const run_result r = run_program(kavro_binary(), {"-slm", "plane.pst"}, dir->path());
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    EXPECT_EQ(par_values(one / "plane.par"), "0.050000\n");
    const std::string rec = read_file(one / "plane.rec");
    EXPECT_TRUE(has(rec, "Optimization complete: the objective function equals zero\n")) << rec;
    const std::size_t total = rec.rfind("Total Model Calls:\t");
    ASSERT_NE(total, std::string::npos);
    EXPECT_LE(std::stoi(rec.substr(total + 19)), 20);
    const std::size_t phi = rec.rfind("Sum of squared weighted residuals (ie phi)\t\t: ");
    ASSERT_NE(phi, std::string::npos);
    EXPECT_LT(std::stod(rec.substr(phi + 46)), 1e-10);
    if (both) {
      for (const char* file : {"plane.rec", "plane.sen", "plane.par", "jac.txt"})
        EXPECT_EQ(read_file(one / file), read_file(four / file)) << file;
    }
  }
}

TEST(ToolOptions, ExitStatus) {
  scratch_dir dir;
  for (const char* option : {"-slm", "-ms", "-tr", "-mlsl"}) {
    const run_result missing = run_program(kavro_binary(), {option, "missing.pst"}, dir.path());
    EXPECT_EQ(missing.exit_code, 1) << option;
    EXPECT_TRUE(has(missing.err, "Cannot open missing.pst \n")) << option;
  }
  // A global search whose input file is missing.
  write_plane(dir.path(), 1);
  const run_result r = run_program(kavro_binary(), {"-ms", "plane.pst"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has(r.out, "Error: cannot open the input file ms.in.\n")) << r.out;
  EXPECT_FALSE(fs::exists(dir / "plane.rec"));
}

// The tool refused on the plane: exit 1, the message naming the file and
// line (or the command), and every file that was there before, the
// parameter list kavro.in included, as it was. A refusal before the first
// model run leaves the files of an earlier calibration of the plane (case
// files, kavro.in, values.in, the model outputs) byte for byte.
TEST(ToolOptions, RefusalsLeaveEveryFileAsItWas) {
  struct refusal {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> control;  // text replaced in plane.pst
    std::vector<std::pair<std::string, std::string>> project;  // text replaced in plane.prj
    std::vector<std::string> words;
    bool model_runs;  // a model run may have written its outputs
    std::vector<std::pair<std::string, std::string>> instructions = {};  // text replaced in plane.ins
    // The refusal comes before the first model run: an earlier
    // calibration's files (case files, kavro.in, values.in, the model
    // outputs) stay as they were.
    bool before_case_files = true;
  };
  const std::vector<std::string> slm = {"-slm", "plane.pst"};
  const std::vector<refusal> table = {
      {"a mistyped case", {"-slm", "nope"}, {}, {}, {"Cannot open nope.pst"}, false},
      {"a parameter line without its last item",
       slm,
       {{"N log factor 0.1 0.01 1.0 g 1.0 0.0 1\n", "N log factor 0.1 0.01 1.0 g 1.0 0.0\n"}},
       {},
       {"Error in control file plane.pst, line 16: expected an integer for DERCOM, found \"*\""},
       false},
      {"a word after the case", {"-slm", "plane", "-b2"}, {}, {}, {"Usage: kavro"}, false},
      {"two words after the case", {"-slm", "plane", "extra", "args"}, {}, {}, {"Usage: kavro"}, false},
      {"the option twice", {"-slm", "plane", "-slm", "plane"}, {}, {}, {"Usage: kavro"}, false},
      {"PESTMODE regularisation",
       slm,
       {{"norestart estimation", "norestart regularisation"}},
       {},
       {"Error in control file plane.pst, line 3: expected \"estimation\" for PESTMODE, found "
        "\"regularisation\""},
       false},
      {"PESTMODE Estimation",
       slm,
       {{"norestart estimation", "norestart Estimation"}},
       {},
       {"Error in control file plane.pst, line 3: expected \"estimation\" for PESTMODE, found "
        "\"Estimation\""},
       false},
      {"a post-model command that is not found",
       slm,
       {{"none true", "none no_such_command_xyz"}},
       {},
       {"Error: the post-model command \"no_such_command_xyz\" of model run 1 was not found (exit status "
        "127)"},
       true,
       {},
       false},
      {"a post-model command that fails",
       slm,
       {{"none true", "none false"}},
       {},
       {"Error: the post-model command \"false\" of model run 1 ended with exit status 1"},
       true,
       {},
       false},
      {"the model's summary over the instruction file",
       slm,
       {},
       {{"summary.txt", "plane.ins"}},
       {"card SUMMARY (line 22) names the output file plane.ins, which instruction file 1 (line 35 of "
        "control file "
        "plane.pst) names as an input"},
       false},
      {"the model's hydrograph over the template",
       slm,
       {},
       {{"outlet.txt", "plane.tpl"}},
       {"card OUTLET_HYDRO (line 23) names the output file plane.tpl, which template file 1 (line 34 of "
        "control "
        "file plane.pst) names as an input"},
       false},
      {"a model output file that is a model input",
       slm,
       {{"plane.ins outlet.txt", "plane.ins plane_elevation.asc"}},
       {},
       {"the model output file plane_elevation.asc of instruction file 1 (line 35 of control file "
        "plane.pst), which "
        "is removed before every model run, is plane_elevation.asc, which card ELEVATION (line 7) names as "
        "an input"},
       false},
      {"an observation no instruction reads",
       slm,
       {},
       {},
       {"Error: observation q07 (line 25 of control file plane.pst) is read by no instruction file"},
       false,
       {{"l1 [q07]10:25\n", ""}}},
      {"an instruction naming no observation",
       slm,
       {},
       {},
       {"Error in instruction file plane.ins, line 8: the observation \"q7\" is not in the control file "
        "plane.pst."},
       false,
       {{"[q07]", "[q7]"}}},
      {"FORCEN misspelt",
       slm,
       {{"always_2", "alwys_2"}},
       {},
       {"Error in control file plane.pst, line 13: expected one of switch, always_2, always_3 for FORCEN, "
        "found "
        "\"alwys_2\"."},
       false},
      {"PARTRANS in capitals",
       slm,
       {{"N log factor", "N LOG factor"}},
       {},
       {"Error in control file plane.pst, line 15: expected one of none, log, fixed, tied for PARTRANS, "
        "found "
        "\"LOG\"; did you mean log."},
       false},
      {"ten million templates",
       slm,
       {{"1 1 single point", "10000000 1 single point"}},
       {},
       {"Error in control file plane.pst, line 5: expected a count no larger than the lines left in the file "
        "(34) "
        "for NTPLFLE, found \"10000000\"."},
       false},
      {"1e9 templates",
       slm,
       {{"1 1 single point", "1e9 1 single point"}},
       {},
       {"Error in control file plane.pst, line 5: expected a count no larger than the lines left in the file "
        "(34) "
        "for NTPLFLE, found \"1000000000\"."},
       false},
      // A list of its own (here the tool's keys in another order) would run
      // values the search never tried: before, N and S were swapped.
      {"a model project loading another list",
       slm,
       {},
       {{"REPLACE_PARAMS    kavro.in", "REPLACE_PARAMS    mylist.in"}},
       {"Error: card REPLACE_PARAMS on line 4 of the model project plane.prj names mylist.in, where the tool "
        "writes "
        "the parameters to kavro.in before every model run"},
       false},
      {"a model project loading other values",
       slm,
       {},
       {{"REPLACE_VALS      values.in", "REPLACE_VALS      vals.in"}},
       {"Error: card REPLACE_VALS on line 5 of the model project plane.prj names vals.in, where the tool "
        "writes the "
        "parameters' values to values.in before every model run"},
       false},
      {"a template that cannot be opened",
       slm,
       {{"plane.tpl plane.in", "model.tpl plane.in"}},
       {},
       {"Error: cannot open the template file model.tpl named in the control file."},
       false},
  };
  for (const refusal& row : table) {
    SCOPED_TRACE(row.what);
    scratch_dir dir;
    write_plane(dir.path(), 1);
    if (row.before_case_files) {
      const run_result earlier = run_program(kavro_binary(), slm, dir.path());
      ASSERT_EQ(earlier.exit_code, 0) << earlier.out;
    }
    for (const auto& [file, edits] : {std::pair{"plane.pst", &row.control}, std::pair{"plane.prj", &row.project},
                                      std::pair{"plane.ins", &row.instructions}}) {
      std::string text = read_file(dir / file);
      for (const auto& [from, to] : *edits) {
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
      }
      write_file(dir / file, text);
    }
    // The list an earlier calibration of the plane wrote.
    if (!row.before_case_files) write_file(dir / "kavro.in", "1\n[N] \"%16.8lf\"\n");
    const auto before = files_of(dir.path());
    const run_result r = run_program(kavro_binary(), row.args, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    for (const std::string& w : row.words) EXPECT_TRUE(has(r.out + r.err, w)) << w << "\n" << r.out << r.err;
    for (const auto& [path, bytes] : before) EXPECT_EQ(read_file(path), bytes) << path;
    if (!row.before_case_files) {
      if (!row.model_runs) {
        EXPECT_FALSE(fs::exists(dir / "summary.txt"));
        EXPECT_FALSE(fs::exists(dir / "outlet.txt"));
      }
      // No parameter values stand beside an objective that no run gave.
      EXPECT_TRUE(!fs::exists(dir / "plane.par") || read_file(dir / "plane.par").empty());
      // A failed model run's message is in the record too.
      if (row.model_runs) {
        for (const std::string& w : row.words) EXPECT_TRUE(has(read_file(dir / "plane.rec"), w)) << w;
      }
    } else {
      EXPECT_EQ(files_of(dir.path()).size(), before.size());
      EXPECT_FALSE(read_file(dir / "plane.par").empty());
    }
  }
}

// The file habits of the format: a control file in another folder named
// without its extension, a dummy observation read past, and a post-model
// command of several words run as written after every model run.
TEST(ToolOptions, ControlFileHabitsOfTheFormat) {
  scratch_dir dir;
  fs::create_directory(dir / "calib");
  fs::create_directory(dir / "run");
  write_plane(dir / "run", 1);
  std::string control = read_file(dir / "run" / "plane.pst");
  control.replace(control.find("none true"), 9, "none sh post.sh");
  write_file(dir / "calib" / "plane.pst", control);
  fs::remove(dir / "run" / "plane.pst");
  std::string ins = read_file(dir / "run" / "plane.ins");
  ins.replace(ins.find("l1 [q01]10:25"), 13, "l1 !dum! !q01!");
  write_file(dir / "run" / "plane.ins", ins);
  write_file(dir / "run" / "post.sh", "echo run >> post.log\n");
  const run_result r = run_program(kavro_binary(), {"-slm", "../calib/plane"}, dir / "run");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(dir / "calib" / "plane.rec"));
  // One line per model run: the Jacobian's and the search's.
  const std::string rec = read_file(dir / "calib" / "plane.rec");
  const std::size_t calls = rec.rfind("Model Calls so far\t\t\t\t\t: ");
  ASSERT_NE(calls, std::string::npos) << rec;
  EXPECT_GE(count_lines(dir / "run" / "post.log"), std::stoi(rec.substr(rec.find(": ", calls) + 2)));
  // q01 read after the dummy is the outlet value of the first row.
  EXPECT_TRUE(has(rec, "q01\t\t0.00070905000000000002\t0.0002868")) << rec;
}

// An instruction file that reads past the model output stops the search
// after the model run; the record file says why, as the console does.
TEST(ToolOptions, AnInstructionErrorGoesIntoTheRecord) {
  scratch_dir dir;
  write_plane(dir.path(), 1);
  std::string ins = read_file(dir / "plane.ins");
  ins.replace(ins.find("l1 [q12]"), 8, "l99 [q12]");
  write_file(dir / "plane.ins", ins);
  const run_result r = run_program(kavro_binary(), {"-slm", "plane"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  const std::string message =
      "Error in instruction file plane.ins, line 13: the model output file outlet.txt ends before line advance l99.\n";
  EXPECT_TRUE(has(r.out, message)) << r.out;
  const std::string rec = read_file(dir / "plane.rec");
  EXPECT_TRUE(rec.ends_with(message)) << rec;
}

}  // namespace
}  // namespace kavro_test
