// The parameter sets an SCE, Monte Carlo or sensitivity calibration scores
// are the ones its model runs simulate, and its model outputs at the end are
// those of the best set; a project that would load values of its own over
// the search's, or that leaves a key of the list unused, is refused. Value
// lines with a missing, wrong or extra value and a tied parameter of a zero
// parent are refused; a case given with a folder runs from the folder above.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "calibration/calib_objective.h"
#include "calibration/calibration_entries.h"
#include "calibration/monte_carlo.h"
#include "framework/main_state.h"
#include "framework/run_driver.h"
#include "framework/run_globals.h"
#include "plane_project.h"
#include "test_support.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

// The plane of the calibration with its roughness [N] and retention [R],
// their list "plist.txt" and the observations of N 0.04 with R 2.0 (0.0984
// m3/s and 129.2 m3 in event 1; the event-0 row unweighted).
void write_plane_case(const fs::path& dir, int rows, int cols, int tot_time, int threads, const std::string& extra) {
  write_uniform_plane(dir, rows, cols, tot_time, threads, "RETENTION [R]\n" + extra);
  write_file(dir / "plist.txt", "2\n[N] \"%.10lf\"\n[R] \"%.10lf\"\n");
  write_file(dir / "obs.txt", "2\n0 0 0 0\n0.0984 1 129.2 1\n");
  write_file(dir / "sce.in", "p.prj\nplist.txt\nobs.txt\n12 5 0.02 1 4321 0 2\n0 0 0 0 0 0\n0.08 0.01 0.2\n4.0 0.0 8.0\n");
  write_file(dir / "mc.in", "p.prj\nplist.txt\nobs.txt\n2\n0.01 0.2\n0.0 8.0\n");
}

// The system's run with one more step before the calibration's hand-over
// is set up: it appends the roughness and retention the run took to `log`.
kavro::run_plan recording_plan(const fs::path& log) {
  kavro::run_plan plan = kavro::default_run_plan();
  auto at = plan.init_steps.begin();
  while (at != plan.init_steps.end() && at->name != "alloc_calib_result_buffer") ++at;
  plan.init_steps.insert(at, {"record_values",
                              [log](kavro::main_state& ms, const kavro::run_call&) {
                                std::ofstream out(log, std::ios::app);
                                char line[96];
                                std::snprintf(line, sizeof line, "%.17g %.17g\n", ms.uniform_manning_n,
                                              ms.uniform_retention);
                                out << line;
                              },
                              false,
                              {}});
  return plan;
}

std::vector<std::vector<double>> number_rows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  for (const std::string& line : lines_of(text)) {
    std::istringstream in(line);
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    if (!v.empty()) rows.push_back(v);
  }
  return rows;
}

// One row of "results_all.out": the volume criterion and the parameters.
struct scored_row {
  double max_volume = 0.0;
  std::vector<double> params;
};

std::vector<scored_row> scored_rows(const std::string& text) {
  std::vector<scored_row> rows;
  for (const std::string& line : lines_of(text)) {
    const std::size_t colon = line.find(':');
    if (line.starts_with("--") || colon == std::string::npos) continue;
    std::istringstream head(line.substr(0, colon));
    double v[6] = {};
    for (double& x : v) head >> x;
    scored_row r{v[5], {}};
    std::istringstream tail(line.substr(colon + 1));
    for (double x; tail >> x;) r.params.push_back(x);
    rows.push_back(r);
  }
  return rows;
}

// Printed to 4 decimals ("%-6.4lf").
bool same_to_4(double printed, double value) { return std::fabs(printed - value) <= 0.5e-4 + 1e-12; }

double summary_volume(const std::string& summary) {
  const std::size_t at = summary.find("volume of discharge:");
  return at == std::string::npos ? -1.0 : std::strtod(summary.c_str() + at + 20, nullptr);
}

// Mode x set-up on the 20 x 12 plane; every model run goes through a plan
// that records the values it took. A calibration that runs scores each set
// it simulated, reports one of them as best and ends with one more run of
// that set, whose outputs stay; one that is refused runs nothing or stops
// after its first run, scoring nothing.
TEST(BestSet, EveryScoredRunSimulatesItsSetAndTheLastOutputsAreTheBest) {
  // whole_key and text_key give [R] the format %d and %s: each run takes
  // the value tried in that type, and the scores list what ran. comment_key
  // names [N] on a comment line only, beside MANNING_N 0.04: the runs never
  // use its values (before, the key counted as replaced and every run was
  // scored).
  // coarse_key gives [N] the format %.2lf: each run simulates the roughness
  // to two decimals, and the scores list that (before, they listed the
  // number tried, 0.0295 for a run of 0.03).
  // overridden_key gives MANNING_N again after the line with [N]: the runs
  // take the later 0.04 (before, the key counted as replaced and every run
  // was scored, the best roughness reported one that never ran).
  enum class setup {
    keys_only,
    replace_cards,
    unused_key,
    whole_key,
    text_key,
    comment_key,
    coarse_key,
    overridden_key
  };
  struct mode_t {
    const char* option;
    int (*entry)(const std::string&, const kavro::run_plan*);
    const char* best_file;
  };
  const mode_t modes[] = {
      {"-c", [](const std::string&, const kavro::run_plan* p) { return kavro::run_sce_calibration("sce.in", p); },
       "0000_sce_best.out"},
      {"-m", [](const std::string&, const kavro::run_plan* p) { return kavro::run_monte_carlo(3, "mc.in", p); },
       "0000_best.out"},
      {"-s", [](const std::string&, const kavro::run_plan* p) { return kavro::run_sensitivity("mc.in", p, 3); },
       "0000_best.out"},
  };
  for (const mode_t& m : modes) {
    for (const setup s : {setup::keys_only, setup::replace_cards, setup::unused_key, setup::whole_key,
                          setup::text_key, setup::comment_key, setup::coarse_key, setup::overridden_key}) {
      SCOPED_TRACE(std::string(m.option) + ", set-up " + std::to_string(static_cast<int>(s)));
      scratch_dir dir;
      const std::string cards = s == setup::replace_cards ? "REPLACE_PARAMS plist.txt\nREPLACE_VALS vals.txt\n" : "";
      write_plane_case(dir.path(), 20, 12, 40, 2, cards);
      write_file(dir / "vals.txt", "0.02 1.0\n");
      if (s == setup::unused_key || s == setup::comment_key) {
        std::string prj = read_file(dir / "p.prj");
        prj.replace(prj.find("MANNING_N [N]"), 13,
                    s == setup::unused_key ? "MANNING_N 0.04" : "MANNING_N 0.04\n# the roughness [N]");
        write_file(dir / "p.prj", prj);
      }
      if (s == setup::overridden_key)
        write_file(dir / "p.prj", read_file(dir / "p.prj") + "MANNING_N 0.04\n");
      if (s == setup::whole_key) write_file(dir / "plist.txt", "2\n[N] \"%.10lf\"\n[R] \"%d\"\n");
      if (s == setup::text_key) write_file(dir / "plist.txt", "2\n[N] \"%.10lf\"\n[R] \"%s\"\n");
      if (s == setup::coarse_key) write_file(dir / "plist.txt", "2\n[N] \"%.2lf\"\n[R] \"%.10lf\"\n");
      const fs::path log = dir / "recorded.txt";
      const kavro::run_plan plan = recording_plan(log);
      const int status = in_forked_program([&] { return m.entry("", &plan) == 1 ? 0 : 1; }, dir / "console.txt",
                                           dir.path());
      const std::string out = read_file(dir / "console.txt");
      std::vector<std::vector<double>> recorded;
      if (fs::exists(log)) recorded = number_rows(read_file(log));
      if (s == setup::replace_cards) {
        EXPECT_EQ(status, 1) << out;
        EXPECT_TRUE(has(out, "holds REPLACE_PARAMS (line 23), REPLACE_VALS (line 24)")) << out;
        EXPECT_TRUE(has(out, "remove REPLACE_PARAMS and REPLACE_VALS from the project: under " + std::string(m.option) +
                                 " the keys of plist.txt take the values the search tries."))
            << out;
        EXPECT_TRUE(recorded.empty());
        EXPECT_FALSE(fs::exists(dir / "sce_output.out"));
        for (const auto& e : fs::directory_iterator(dir.path()))
          EXPECT_FALSE(e.path().filename().string().starts_with("0000_")) << e.path();
        continue;
      }
      if (s == setup::unused_key || s == setup::comment_key) {
        EXPECT_EQ(status, 1) << out;
        EXPECT_TRUE(has(out, "Error: the key [N] of the replacement parameter list plist.txt was replaced on no line "
                             "that model run 1 of the project p.prj read"))
            << out;
        EXPECT_EQ(recorded.size(), 1u);
        EXPECT_FALSE(fs::exists(dir / "0000_results_all.out"));
        continue;
      }
      if (s == setup::overridden_key) {
        EXPECT_EQ(status, 1) << out;
        EXPECT_TRUE(
            has(out,
                "Error: the key [N] of the replacement parameter list plist.txt stands only on line 13 "
                "of p.prj (card MANNING_N), which line 23 gives again: model run 1 of the project p.prj "
                "took the later line's value"))
            << out;
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0][0], 0.04);  // the run took the later line's roughness
        EXPECT_FALSE(fs::exists(dir / "0000_results_all.out"));
        continue;
      }
      ASSERT_EQ(status, 0) << out;
      const std::vector<scored_row> rows = scored_rows(read_file(dir / "0000_results_all.out"));
      ASSERT_GE(rows.size(), 3u) << out;
      // One recorded run per scored row, in order, then the final run.
      ASSERT_EQ(recorded.size(), rows.size() + 1) << out;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].params.size(), 2u);
        if (s == setup::whole_key) {
          EXPECT_EQ(recorded[i][1], std::round(recorded[i][1])) << i;
        }
        EXPECT_TRUE(same_to_4(rows[i].params[0], recorded[i][0])) << i << ": " << recorded[i][0];
        EXPECT_TRUE(same_to_4(rows[i].params[1], recorded[i][1])) << i << ": " << recorded[i][1];
      }
      // The reported best set: the lines of sce_best.out, or best.out's row.
      std::vector<double> best;
      std::string best_text = read_file(dir / m.best_file);
      for (char& ch : best_text)
        if (ch == ':') ch = ' ';  // "cost:  values" of best.out
      for (const std::vector<double>& r : number_rows(best_text)) {
        if (std::string(m.option) == "-c" && r.size() == 1) best.push_back(r[0]);
        if (std::string(m.option) != "-c" && r.size() == 3 && best.empty()) best = {r[1], r[2]};
      }
      ASSERT_EQ(best.size(), 2u) << read_file(dir / m.best_file);
      const scored_row* best_row = nullptr;
      for (const scored_row& r : rows)
        if (same_to_4(r.params[0], best[0]) && same_to_4(r.params[1], best[1])) best_row = &r;
      ASSERT_NE(best_row, nullptr) << "the best set is none of the scored runs";
      // The final run simulated the best set, and its outputs are the files left.
      EXPECT_NEAR(recorded.back()[0], best[0], 1e-6 * std::fabs(best[0]));
      EXPECT_NEAR(recorded.back()[1], best[1], 1e-6 * std::fabs(best[1]) + 1e-9);
      EXPECT_NEAR(summary_volume(read_file(dir / "0000_summary.txt")), best_row->max_volume, 0.06);
      EXPECT_TRUE(has(out, "final run with the best set: peak ")) << out;
      EXPECT_TRUE(has(read_file(dir / m.best_file), "final run with the best set: peak "));
    }
  }
}

// A calibration whose records land on a full disk (a full device in place
// of one record file) ends with exit status 1 naming the file, however its
// search went: before, -c and -m printed "Error: writing ... failed" and
// ended with 0. A record written between model runs stops the search at
// its first failed write, before another run (before, every later run was
// made and failed its records too: 47 runs of -c, all of -m's).
TEST(BestSet, ACalibrationWhoseRecordsCannotBeWrittenEndsWithStatusOne) {
  struct full_case {
    std::vector<std::string> args;
    const char* full_file;
    const char* stop;  // the search's stop; null for a file written after the search
  };
  const full_case cases[] = {
      {{"-c", "sce.in"}, "0000_results_all.out", "stops after 1 model run:"},
      {{"-c", "sce.in"}, "0000_sce_best.out", nullptr},
      {{"-c", "sce.in"}, "sce_output.out", "stops before its first model run:"},
      {{"-c", "sce.in"}, "0000_sce_log_file.txt", "stops after 5 model runs:"},
      {{"-c", "sce.in"}, "0000_0_cost.out", "stops after 1 model run:"},
      {{"-m3", "mc.in"}, "0000_results_all.out", "stops after 1 model run:"},
      {{"-m3", "mc.in"}, "0000_log_file_p0.log", "stops after 1 model run:"},
      {{"-m3", "mc.in"}, "0000_best.out", nullptr},
  };
  for (const full_case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.full_file);
    scratch_dir dir;
    write_plane_case(dir.path(), 4, 3, 20, 1, "");
    const run_result roomy = run_program(kavro_binary(), c.args, dir.path());
    ASSERT_EQ(roomy.exit_code, 0) << roomy.out;
    if (::mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
      GTEST_SKIP() << "no device can be made here (" << std::strerror(errno) << "); run as root to test it";
    fs::remove(dir / c.full_file);
    fs::rename(dir / "full", dir / c.full_file);
    const run_result r = run_program(kavro_binary(), c.args, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(has(r.out, std::string("Error: writing ") + c.full_file + " failed: ")) << r.out;
    EXPECT_TRUE(has(r.out, "Error: the calibration (" + c.args[0].substr(0, 2) + ") could not write "))
        << r.out;
    if (c.stop) {
      EXPECT_TRUE(has(r.out, std::string("Error: the calibration ") + c.stop)) << r.out;
      EXPECT_FALSE(has(r.out, "final run with the best set")) << r.out;
    }
  }
}

// A whole-number key ([R] "%d") runs only whole numbers within the bounds
// the user gave: bounds 1.01 to 2 run every set with 2 (before, a draw
// below 1.5 ran 1, outside its bounds); bounds 1.2 to 1.4, which hold no
// whole number, are refused before any run naming the file, line, key and
// bounds (before, every run simulated 1).
TEST(BestSet, AWholeNumberKeyRunsOnlyWholeNumbersWithinItsBounds) {
  struct case_t {
    std::vector<std::string> args;
    const char* input;
    const char* bounds_line;  // the line of [R] in `input`
    const char* bounds;
    const char* refusal;  // null: the calibration runs
    const char* format = "%d";
    double runs_as = 2.0;  // the value every row runs
  };
  const case_t cases[] = {
      {{"-c", "sce.in"}, "sce.in", "4.0 0.0 8.0", "1.5 1.01 2.0", nullptr},
      {{"-m8", "mc.in"}, "mc.in", "0.0 8.0", "1.01 2.0", nullptr},
      {{"-c", "sce.in"},
       "sce.in",
       "4.0 0.0 8.0",
       "1.3 1.2 1.4",
       "Error: SCE input file sce.in, line 7: the key [R] of the replacement parameter list plist.txt takes "
       "whole "
       "numbers (format \"%d\"), but its bounds 1.2 to 1.4 hold none"},
      {{"-m8", "mc.in"},
       "mc.in",
       "0.0 8.0",
       "1.2 1.4",
       "Error: calibration control file mc.in, line 6: the key [R] of the replacement parameter list "
       "plist.txt "
       "takes whole numbers (format \"%d\"), but its bounds 1.2 to 1.4 hold none"},
      // A coarse real format: 1.52 to 1.54 would run 1.5, outside its bounds.
      {{"-c", "sce.in"}, "sce.in", "4.0 0.0 8.0", "1.55 1.52 1.64", nullptr, "%.1f", 1.6},
      {{"-m8", "mc.in"}, "mc.in", "0.0 8.0", "1.52 1.64", nullptr, "%.1f", 1.6},
      {{"-c", "sce.in"},
       "sce.in",
       "4.0 0.0 8.0",
       "0.0235 0.0225 0.0249",
       "Error: SCE input file sce.in, line 7: the key [R] of the replacement parameter list plist.txt takes "
       "only "
       "the values its format writes (format \"%.2f\"), but its bounds 0.0225 to 0.0249 hold none",
       "%.2f"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.bounds);
    scratch_dir dir;
    write_plane_case(dir.path(), 4, 3, 20, 1, "");
    write_file(dir / "plist.txt", std::string("2\n[N] \"%.10lf\"\n[R] \"") + c.format + "\"\n");
    std::string input = read_file(dir / c.input);
    input.replace(input.find(c.bounds_line), std::strlen(c.bounds_line), c.bounds);
    write_file(dir / c.input, input);
    const run_result r = run_program(kavro_binary(), c.args, dir.path());
    if (c.refusal) {
      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_TRUE(has(r.out, c.refusal)) << r.out;
      EXPECT_FALSE(fs::exists(dir / "0000_results_all.out"));
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::vector<scored_row> rows = scored_rows(read_file(dir / "0000_results_all.out"));
    ASSERT_GE(rows.size(), 5u) << r.out;
    for (const scored_row& row : rows) {
      ASSERT_EQ(row.params.size(), 2u);
      EXPECT_EQ(row.params[1], c.runs_as);
    }
  }
}

// More than 8,192 cells: the per-cell loops run threaded, and a Monte
// Carlo calibration with its final run on 1 and on 4 threads writes the
// same files.
TEST(BestSet, ThreadCountLeavesTheMonteCarloFilesAlone) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "9,000 cells in four model runs on two thread counts: too slow when sanitized";
#endif
  const std::vector<std::string> files = {"0000_results_all.out", "0000_best.out", "0000_outlet.txt"};
  std::vector<std::string> first;
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    scratch_dir dir;
    write_plane_case(dir.path(), 100, 90, 12, threads, "");
    write_file(dir / "obs.txt", "2\n0 0 0 0\n1.0 1 800 1\n");
    const int status = in_forked_program(
        [] {
          kavro::montecarlo mc(3, "mc.in", kavro::run_context, 7u);
          mc.objective_callback = kavro::model_run_objective;
          if (mc.run() != 1) return 1;
          mc.report_best();
          return mc.final_run() ? 0 : 1;
        },
        dir / "console.txt", dir.path());
    ASSERT_EQ(status, 0) << read_file(dir / "console.txt");
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string text = read_file(dir / files[i]);
      EXPECT_FALSE(text.empty()) << files[i];
      if (first.size() < files.size())
        first.push_back(text);
      else
        EXPECT_EQ(text, first[i]) << files[i];
    }
  }
}

// A best value within 1 % of its range of a bound is named, on the console
// and in the mode's file; one farther in, or a fixed parameter, is not.
TEST(BestSet, ABestValueNearABoundIsNamed) {
  scratch_dir dir;
  const fs::path file = dir / "best.out";
  //                      [0] unused, KS near its lower bound, N inside, R near its upper bound, F fixed
  const double best[] = {0.0, 1.014, 0.05, 7.95, 3.0};
  const double lower[] = {0.0, 1.0, 0.01, 0.0, 3.0};
  const double upper[] = {0.0, 3.0, 0.2, 8.0, 3.0};
  std::FILE* out = std::fopen(file.c_str(), "w");
  ASSERT_NE(out, nullptr);
  testing::internal::CaptureStdout();
  kavro::report_values_on_bounds(best, lower, upper, 4, {"[KS]", "[N]", "[R]", "[F]"}, out);
  const std::string console = testing::internal::GetCapturedStdout();
  std::fclose(out);
  const std::string ks = "Note: the best value 1.014 of [KS] lies within 1 % of its range (1 to 3) of its lower bound 1: "
                         "the best fit may lie beyond the bound.\n";
  const std::string r = "Note: the best value 7.95 of [R] lies within 1 % of its range (0 to 8) of its upper bound 8: "
                        "the best fit may lie beyond the bound.\n";
  EXPECT_EQ(console, ks + r);
  EXPECT_EQ(read_file(file), ks + r);
}

// Value lines that do not give one value per key, by the number rule of
// each key's format, are refused naming the file, the line and the key:
// alone the run ends with exit 1 and leaves the outputs of the run before
// as they were; in a batch that run fails, the others run, exit 1.
TEST(BestSet, ValueLinesGiveOneValuePerKey) {
  struct case_t {
    const char* what;
    const char* line;
    const char* message;
  };
  const case_t cases[] = {
      {"short", "0.04 2.0", "Error: value file vals.txt, line %d: no value for key [H] (3 keys, 2 values)."},
      {"text", "0.04 two 2", "Error: value file vals.txt, line %d: key [R]: the value \"two\" is not a number."},
      {"fraction for %d", "0.04 2.0 45.7",
       "Error: value file vals.txt, line %d: key [H]: the value 45.7 is not a whole number."},
      {"extra", "0.04 2.0 2 7",
       "Error: value file vals.txt, line %d: the value 7 has no key (3 keys, 4 values): one value per key."},
  };
  scratch_dir dir;
  write_plane_case(dir.path(), 20, 12, 40, 2, "REPLACE_PARAMS plist.txt\nREPLACE_VALS vals.txt\n");
  std::string prj = read_file(dir / "p.prj");
  prj.replace(prj.find("HYD_FREQ 2"), 10, "HYD_FREQ [H]");
  write_file(dir / "p.prj", prj);
  write_file(dir / "plist.txt", "3\n[N] \"%.10lf\"\n[R] \"%.10lf\"\n[H] \"%d\"\n");
  write_file(dir / "vals.txt", "0.04 2.0 2\n");
  run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string summary = read_file(dir / "summary.txt");
  EXPECT_NEAR(summary_volume(summary), 129.2, 0.05);
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    char line1[200], line2[200];
    std::snprintf(line1, sizeof line1, c.message, 1);
    std::snprintf(line2, sizeof line2, c.message, 2);
    write_file(dir / "vals.txt", std::string(c.line) + "\n");
    r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(has(r.out, line1)) << r.out;
    EXPECT_EQ(read_file(dir / "summary.txt"), summary);
    // The batch: run 0000 takes a sound line, run 0001 the faulty one.
    for (const char* f : {"0000_summary.txt", "0001_summary.txt"}) fs::remove(dir / f);
    write_file(dir / "vals.txt", "0.04 2.0 2\n" + std::string(c.line) + "\n");
    r = run_program(kavro_binary(), {"-b2", "p.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(has(r.out, line2)) << r.out;
    EXPECT_NEAR(summary_volume(read_file(dir / "0000_summary.txt")), 129.2, 0.05);
    EXPECT_FALSE(fs::exists(dir / "0001_summary.txt"));
  }
}

// The tool's plane with a retention parameter RT and the roughness tied to
// it: a parent starting at 0 gives the tie no ratio and is refused as the
// control file is read; starting at 1.0 the case runs.
TEST(BestSet, ATiedParameterNeedsAParentThatDoesNotStartAtZero) {
  scratch_dir dir;
  for (const auto& e : fs::directory_iterator(data_dir() / "pest" / "plane"))
    fs::copy_file(e.path(), dir / e.path().filename().string());
  std::string pst = read_file(dir / "plane.pst");
  pst.replace(pst.find("1 12 1 0 1"), 10, "2 12 1 0 1");
  pst.replace(pst.find("N log factor 0.1 0.01 1.0 g 1.0 0.0 1"), 37,
              "N tied factor 0.1 0.01 1.0 g 1.0 0.0 1\nRT none relative 0.0 0.0 5.0 g 1.0 0.0 1\nN RT");
  write_file(dir / "plane.pst", pst);
  std::string prj = read_file(dir / "plane.prj");
  write_file(dir / "plane.prj", prj + "RETENTION [RT]\n");
  write_file(dir / "plane.tpl", read_file(dir / "plane.tpl") + "RETENTION $RT      $\n");
  run_result r = run_program(kavro_binary(), {"-slm", "plane.pst"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(has(r.out, "Error in control file plane.pst, line 17: expected a parent whose start value is not 0 (a "
                         "tied parameter keeps the ratio of its start value to its parent's) for the parent of N, "
                         "found \"RT\", which starts at 0."))
      << r.out;
  EXPECT_FALSE(fs::exists(dir / "values.in"));
  pst.replace(pst.find("RT none relative 0.0"), 20, "RT none relative 1.0");
  write_file(dir / "plane.pst", pst);
  r = run_program(kavro_binary(), {"-slm", "plane.pst"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(has(r.out, "is not a finite number")) << r.out;
}

// A case given with its folder: its project, template and instruction
// files are found beside the control file when the folder kavro was
// started from has none; a file in neither folder is refused naming both.
TEST(BestSet, ACaseGivenWithAFolderFindsItsFilesBesideTheControlFile) {
  scratch_dir dir;
  fs::create_directory(dir / "sub");
  for (const auto& e : fs::directory_iterator(data_dir() / "pest" / "plane"))
    fs::copy_file(e.path(), dir / "sub" / e.path().filename().string());
  run_result r = run_program(kavro_binary(), {"-slm", "sub/plane"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(fs::exists(dir / "sub" / "plane.par"));
  EXPECT_TRUE(fs::exists(dir / "values.in"));  // the exchange files stay where kavro runs
  fs::remove(dir / "sub" / "plane.tpl");
  r = run_program(kavro_binary(), {"-slm", "sub/plane"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(has(r.out, "Error: the template file plane.tpl named in the control file sub/plane.pst is neither in the "
                         "folder kavro was started from ("))
      << r.out;
  EXPECT_TRUE(has(r.out, ") nor beside the control file (in sub/).")) << r.out;
}

}  // namespace
}  // namespace kavro_test
