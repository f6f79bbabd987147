// The criteria that score a run against the observations, the observation
// file, and the results file every run appends to.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calibration/calib_objective.h"
#include "framework/error_record.h"
#include "stand_in.h"

namespace kavro {
namespace {

using kavro_test::calibration_folder;
using kavro_test::read_file;
using kavro_test::write_file;

// Scores small tables of observed and simulated peaks and volumes, then checks the files a run
// writes and the reading of the observation file. Most tests use load to spread rows over the
// 1-based columns of a calib_objective and two simulated series. evaluate then returns the cost
// and leaves the criteria in the object, and record_results adds that run's row to the results
// file, so it comes second. Criteria that cannot be computed take marker values instead of NaN,
// and a refused observation file gives -1, a printed message and a row count of 0.
struct row {
  double obs_peak, peak_weight, obs_volume, volume_weight, sim_peak, sim_volume;
};

void load(calib_objective& o, dvec& peaks, dvec& volumes, const std::vector<row>& rows) {
  const long n = static_cast<long>(rows.size());
  o.obs_peak.allocate(n);
  o.peak_weight.allocate(n);
  o.obs_volume.allocate(n);
  o.volume_weight.allocate(n);
  peaks.allocate(n);
  volumes.allocate(n);
  // Set by hand because no observation file is read here; the criteria go by this count, not by
  // the length of the simulated series.
  o.n_obs = static_cast<int>(n);
  for (long i = 1; i <= n; ++i) {
    const row& r = rows[static_cast<std::size_t>(i - 1)];
    o.obs_peak[i] = r.obs_peak;
    o.peak_weight[i] = r.peak_weight;
    o.obs_volume[i] = r.obs_volume;
    o.volume_weight[i] = r.volume_weight;
    peaks[i] = r.sim_peak;
    volumes[i] = r.sim_volume;
  }
}

// The value that cost, rmse, log error and hmle take when they cannot be computed, for instance
// when a weighted peak is missing.
constexpr double failed = 999999.99;

struct criteria_case {
  const char* what;
  std::vector<row> rows;
  double cost, rmse, log_error, hmle, max_peak;
};

class Criteria : public calibration_folder {};

TEST_F(Criteria, TableOfCases) {
  // Marks a result that a case does not judge; check returns early on it.
  const double nan = std::nan("");
  // Each row lists observed peak, its weight, observed volume, its weight, simulated peak and
  // simulated volume. In the first case the cost is |110 - 100| / 100 + |40 - 50| / 50 = 0.3, and
  // the largest peak stays at its marker because no peak has a weight. A negative simulated value
  // counts as missing. With equal observed peaks the hmle is the mean squared error: (1 + 0 + 4) /
  // 3.
  const criteria_case cases[] = {
      {"volumes only",
       {{10, 0, 100, 1, 20, 110}, {5, 0, 50, 1, 1, 40}},
       0.1 + 0.2,
       nan,
       nan,
       -1.0,
       -99999.999},
      {"observed peak 0 is a plain difference", {{0, 1, 1, 0, 0.3, 1}}, 0.3, nan, nan, nan, 0.3},
      {"observed volume 0 is a plain difference", {{1, 0, 0, 1, 1, 5}}, 5.0, nan, nan, nan, nan},
      {"observed volume 1e-17 is divided", {{1, 0, 1e-17, 1, 1, 5}}, (5 - 1e-17) / 1e-17, nan, nan, nan, nan},
      {"weighted peak missing",
       {{3, 1, 10, 1, 4, 10}, {2, 1, 10, 1, -5, 10}},
       failed,
       failed,
       failed,
       failed,
       4},
      {"unweighted peak missing",
       {{3, 1, 10, 0, 3.3, 10}, {2, 0, 10, 0, -5, 10}},
       0.1,
       failed,
       failed,
       nan,
       3.3},
      {"identical values", {{3, 1, 10, 1, 3, 10}, {7, 2, 30, 0.5, 7, 30}}, 0.0, 0.0, 0.0, nan, 7},
      {"equal observed peaks",
       {{2, 1, 1, 0, 1, 1}, {2, 1, 1, 0, 2, 1}, {2, 1, 1, 0, 4, 1}},
       nan,
       nan,
       nan,
       5.0 / 3.0,
       4},
      {"observed weighted peak 0", {{0, 1, 1, 0, 1, 1}, {2, 1, 1, 0, 2, 1}}, nan, nan, nan, failed, 2},
      {"no weighted row", {{2, 0, 1, 0, 1, 1}}, -1.0, 0.0, 0.0, -1.0, -99999.999},
      // Peak and weight columns swapped: every weighted peak is 1, whose
      // logarithms give the estimator no scale.
      {"observed peaks all 1", {{1, 0.01, 5, 1, 2, 5}, {1, 0.5, 4, 1, 3, 4}}, nan, nan, nan, failed, 3},
      // A weighted observation of 0 has no logarithm: the log error fails
      // as the HMLE does, whatever was simulated.
      {"weighted observed and simulated peak 0",
       {{0, 1, 1, 0, 0, 1}, {2, 1, 1, 0, 2, 1}},
       0.0,
       0.0,
       failed,
       failed,
       2},
      {"weighted observed peak 0, simulated 0.3", {{0, 1, 1, 0, 0.3, 1}}, 0.3, nan, failed, failed, 0.3},
      {"weighted observed and simulated volume 0",
       {{1, 0, 0, 1, 1, 0}, {1, 0, 10, 1, 1, 10}},
       0.0,
       0.0,
       failed,
       -1.0,
       -99999.999},
  };
  for (const auto& c : cases) {
    calib_objective o;
    dvec peaks, volumes;
    load(o, peaks, volumes, c.rows);
    // Parameters count from 1, so element 0 is only a filler and the count of 2 passed below
    // covers 0.5 and 10.0.
    const double params[] = {0.0, 0.5, 10.0};
    const double cost = o.evaluate(peaks, volumes, 0, 2, params);
    const auto check = [&](double got, double want, const char* name) {
      if (std::isnan(want)) return;
      EXPECT_FALSE(std::isnan(got)) << c.what << " " << name;
      // The case with an observed volume of 1e-17 costs about 5e17, where an absolute tolerance of
      // 1e-9 is finer than a double can resolve, so large values are compared by ratio. The
      // failure marker is also below 1e6 and keeps the absolute test.
      if (std::fabs(want) > 1e6 && want != failed)
        EXPECT_NEAR(got / want, 1.0, 1e-12) << c.what << " " << name;
      else
        EXPECT_NEAR(got, want, 1e-9) << c.what << " " << name;
    };
    check(cost, c.cost, "cost");
    EXPECT_EQ(o.cost, cost);
    check(o.rmse, c.rmse, "rmse");
    check(o.log_error, c.log_error, "log error");
    check(o.hmle, c.hmle, "hmle");
    check(o.max_peak, c.max_peak, "max peak");
    // Checked outside the helper, so that these two are held to a number even in cases that expect
    // nothing particular of them.
    EXPECT_FALSE(std::isnan(o.hmle)) << c.what;
    EXPECT_FALSE(std::isnan(o.log_error)) << c.what;
  }
}

TEST_F(Criteria, RowsBeyondTheSeriesCountAsMissing) {
  calib_objective o;
  dvec peaks, volumes;
  load(o, peaks, volumes, {{3, 1, 10, 1, 3, 10}, {2, 0, 10, 1, 2, 10}});
  // Shortens both series to one value while n_obs stays 2. Row 2 has a weighted volume, so its
  // absence must fail the cost.
  peaks.allocate(1);
  volumes.allocate(1);
  peaks[1] = 3;
  volumes[1] = 10;
  EXPECT_EQ(peak_volume_cost(o, peaks, volumes, 0), failed);
  EXPECT_EQ(calib_rmse(o, peaks, volumes), failed);
  // A series that was never allocated makes every row missing.
  dvec absent;
  EXPECT_EQ(peak_volume_cost(o, absent, absent, 0), failed);
  EXPECT_EQ(max_peak_criterion(o, absent), -99999.999);
}

TEST_F(Criteria, CostAndEventFilesOfARun) {
  calib_objective o;
  dvec peaks, volumes;
  load(o, peaks, volumes, {{2, 1, 10, 1, 3, 8}});
  const double params[] = {0.0, 1.0};
  o.evaluate(peaks, volumes, 0, 1, params);
  // The cost is |3 - 2| / 2 + |8 - 10| / 10 = 0.7. One row counts as two points, its peak and its
  // volume, and the differences here are simulated minus observed.
  EXPECT_EQ(read_file("0_cost.out"), "p:3.000000, 1.000000  v:8.000000, -2.000000  \nTotal Points: 2\ncost: 0.700000\n" +
                                         std::string(79, '-') + "\n");
  const std::string table = read_file("0_obs.log");
  // This table gives observed minus simulated, the opposite sign to the cost file: 2 - 3 = -1 and
  // 10 - 8 = 2.
  EXPECT_NE(table.find("1    \t1.00  \t2.00        \t3.00        \t-1.00       \t1.00  \t10.00       \t8.00        \t"
                       "2.00        \n\n\n"),
            std::string::npos)
      << table;
}

TEST_F(Criteria, ResultsFileHasOneHeaderAndOneRowPerRun) {
  calib_objective o;
  dvec peaks, volumes;
  load(o, peaks, volumes, {{2, 0, 1, 0, 1, 1}});
  const double params[] = {0.0, 0.5, 10.0};
  for (int run = 0; run < 3; ++run) {
    o.evaluate(peaks, volumes, 0, 2, params);
    o.record_results(0, 0, 0, 0, 1, 1, 1);
    EXPECT_TRUE(o.results.all_results.empty());
  }
  const std::string text = read_file("results_all.out");
  const std::string header =
      "--Cost--\t----HMLE----\t----RMSE----\t-Log Error--\t--Max Peak--\t--Max Vol---\t: params\n";
  ASSERT_EQ(text.substr(0, header.size()), header);
  // The search starts at 1 to pass the header already found at 0, so any hit would be a second
  // one.
  EXPECT_EQ(text.find(header, 1), std::string::npos);
  // One header and three runs.
  EXPECT_EQ(kavro_test::count_lines("results_all.out"), 4);
  // Cuts out the first run's row with its line break, which the comparison of the row's end relies
  // on.
  const std::string row = text.substr(header.size(), text.find('\n', header.size()) + 1 - header.size());
  // With both weights 0 the cost is -1, padded to eight characters before the tab.
  EXPECT_EQ(row.substr(0, 9), "-1.00   \t") << row;
  EXPECT_EQ(row.substr(row.size() - 18), "0.5000  10.0000  \n") << row;
}

TEST_F(Criteria, ObservationFile) {
  struct obs_case {
    const char* what;
    const char* text;
    int result, rows;
    const char* message;  // the start of the refusal; empty: "Error: observation file obs.txt, line "
  };
  const char* const layout = "(observed peak, peak weight, observed volume, volume weight)";
  const std::string short_row =
      std::string("Error: observation file obs.txt, line 3: 3 values where four are due ") + layout +
      ": the volume weight is missing.\n";
  const std::string blank = std::string(
                                "Error: observation file obs.txt, line 3 is blank: the 3 rows after the "
                                "count hold four values each ") +
                            layout + ".\n";
  const std::string extra = std::string(
                                "Error: observation file obs.txt, line 3: the value \"9\" is one too many: a "
                                "row holds four values ") +
                            layout + ".\n";
  // Values may be separated by spaces or commas. A weight of exactly 1e-6 does not count as above
  // the limit, so that file is refused.
  const obs_case cases[] = {
      {"good", "2\n1 1 10 1\n2, 0.5, 20, 0\n", 1, 2, ""},
      {"short row", "2\n1 1 10 1\n2 0.5 20\n", -1, 0, short_row.c_str()},
      {"blank line among the rows", "3\n1 1 10 1\n\n2 0.5 20 0\n3 1 30 1\n", -1, 0, blank.c_str()},
      {"a value too many", "2\n1 1 10 1\n2 0.5 20 0 9\n", -1, 0, extra.c_str()},
      {"no weight above 1e-6", "2\n1 0 10 0\n2 1e-6 20 0\n", -1, 0,
       "Error: observation file obs.txt: no observation has a weight above 1e-06"},
      {"too few rows", "3\n1 1 10 1\n", -1, 0, ""},
      // A row beyond the count would be scored by no run (before, it was
      // left out without a word); blank lines and notes after the rows are not.
      {"a row beyond the count", "2\n1 1 10 1\n2 0.5 20 0\n3 1 30 1\n", -1, 0,
       "Error: observation file obs.txt, line 4 holds a row after the 2 rows that line 1 counts: no model "
       "run "
       "would be scored on it; raise the count or remove the line.\n"},
      {"blank lines and a note after the rows", "2\n1 1 10 1\n2, 0.5, 20, 0\n\n  \nobserved 2020\n", 1, 2,
       ""},
      {"no rows", "0\n", -1, 0, ""},
      {"not finite", "1\n1 1 nan 1\n", -1, 0, ""},
      // A count is judged against the rows that follow before anything is sized.
      {"a count of 1e9", "1e9\n1 1 10 1\n", -1, 0, ""},
      {"a count beyond the int range", "99999999999\n1 1 10 1\n", -1, 0, ""},
      {"a count that is no whole number", "1.5\n1 1 10 1\n", -1, 0, ""},
      {"a value with a letter", "1\n1 1 10x 1\n", -1, 0, ""},
  };
  for (const auto& c : cases) {
    write_file("obs.txt", c.text);
    // The error record is shared by the whole process. It is cleared for each case and must still
    // be 0 afterwards: a refusal is told by the return value and the printed text, not by this
    // record.
    error_rec.code = 0;
    calib_objective o;
    testing::internal::CaptureStdout();
    EXPECT_EQ(o.read_observations("obs.txt"), c.result) << c.what;
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.result == -1) {
      // A case without its own text must still open with the file name and a line reference.
      const std::string message = *c.message ? c.message : "Error: observation file obs.txt, line ";
      // Position 0 means the message comes first, with nothing printed before it.
      EXPECT_EQ(out.find(message), 0u) << c.what << out;
    }
    EXPECT_EQ(o.n_obs, c.rows) << c.what;
    EXPECT_EQ(error_rec.code, 0) << c.what;
    // Both accepted files have the same second row, 2, 0.5, 20, 0, so one pair of checks serves
    // them.
    if (c.result == 1) {
      EXPECT_EQ(o.obs_volume[2], 20.0);
      EXPECT_EQ(o.peak_weight[2], 0.5);
    }
  }
  error_rec.code = 0;
  calib_objective o;
  EXPECT_EQ(o.read_observations("missing.txt"), -1);
}

}  // namespace
}  // namespace kavro
