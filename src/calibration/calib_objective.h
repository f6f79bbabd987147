// The score of one model run of the shuffled-complex-evolution and Monte
// Carlo calibrations: observed event peaks and volumes, the six criteria that
// compare the simulated ones with them, and the result of every run kept for
// "results_all.out".
#pragma once

#include <cstdio>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "framework/one_based.h"

namespace kavro {

struct run_plan;

// Failure values of the criteria: an absent series or a missing simulated
// value, and a maximum over no weighted row.
inline constexpr double calib_failed_cost = 999999.99;
inline constexpr double calib_failed_maximum = -99999.999;
// A simulated cell below this holds no value (the hand-over marks a location
// that saw no event with -999.99).
inline constexpr double calib_missing_below = -1e-16;
// The value a cell beyond the end of the simulated series reads as.
inline constexpr double calib_missing_value = -999.99;
// A weight above this switches a row's peak or volume on.
inline constexpr double calib_weight_on = 1e-6;

// One scored parameter set.
struct calib_result {
  double cost = 0.0;
  double hmle = 0.0;
  double rmse = 0.0;
  double max_peak = 0.0;
  double max_volume = 0.0;
  double log_error = 0.0;
  std::vector<double> params;  // [1..n_params] own copy of the parameter set; cell 0 unused
  int n_params = 0;
};

// The results of the current model run: every result in the order added and
// six lists of positions in it ranked by criterion. A run adds one result and
// the lists are reset after it is written, so each list holds one entry when
// "results_all.out" is written.
struct calib_result_lists {
  std::vector<calib_result> all_results;
  std::vector<std::size_t> by_cost, by_hmle, by_rmse, by_max_peak, by_max_volume, by_log_error;

  void add(double cost, double hmle, double rmse, double log_error, double max_peak, double max_volume,
           const double* params, int n_params);
  // Appends the rows of by_max_volume to `file` (the header first when the
  // file does not exist yet); 0, or -1 when it cannot be opened.
  int write(const std::string& file) const;
  // Results of other processes; there is always one process, so nothing comes.
  void merge(int n_processes);
  void reset();
  void clear() { reset(); }
};

// Observations and criteria of a calibration, and the plan its model runs follow.
struct calib_objective {
  double hmle = 0.0;               // heteroscedastic maximum-likelihood estimator of the last run
  double rmse = 0.0;               // root of summed squared errors of the last run
  double log_error = 0.0;          // summed absolute log differences of the last run
  double max_peak = 0.0;           // largest simulated peak among the peak-weighted rows
  double max_volume = 0.0;         // largest simulated volume among the volume-weighted rows
  double cost = 0.0;               // weighted relative peak/volume cost of the last run
  dvec obs_peak{"obs_peak"};       // [row] observed peak (m3/s, ft3/s with QOUT_CFS)
  dvec obs_volume{"obs_volume"};   // [row] observed volume (m3, ft3 with QOUT_CFS)
  dvec peak_weight{"peak_weight"};
  dvec volume_weight{"volume_weight"};
  int n_obs = 0;                   // observation rows
  std::string obs_file;            // the observation file, for messages
  double peak_volume_scale = 1.0;  // largest observed peak / largest observed volume
  calib_result_lists results;      // the scored result of the current run
  const run_plan* plan = nullptr;  // steps of the model runs; null: the system's own run
  int n_model_runs = 0;            // model runs made for the calibration
  int n_runs_ended_normally = 0;   // those that did not stop on an error
  // Failed writes of the process when the last model run ended (or the
  // calibration began); -1: not counted yet. More at the next model run:
  // the calibration's own records could not be written.
  long write_failures_seen = -1;
  // [parameter] the bounds the user gave; a whole-number key runs the
  // nearest whole number within them. Empty: no bounds are held.
  std::vector<double> lower_bound, upper_bound;

  // Reads the observation file: 1 when all rows were read, else -1 (error
  // 135 set for a row of fewer than four values). Prints nothing.
  int read_observations(const std::string& file);
  // Scores a run, appends "%d_cost.out" and "%d_obs.log" and adds the result
  // to the lists; the cost.
  double evaluate(const dvec& peaks, const dvec& volumes, int rank, int n_params, const double* params);
  // Appends the run's result to "results_all.out" and empties the lists.
  void record_results(int rank, int process_id, int no_sampling, int group_value, int n_processes, int n_runs,
                      int runs_per_process);
  // The event table of a scored run, appended to "%d_obs.log".
  void log_event_table(const dvec& peaks, const dvec& volumes, int rank) const;
  void refresh_peak_volume_scale();
  void destroy();
};

// The criteria; each takes the simulated series (empty = absent).
double peak_volume_cost(calib_objective& obj, const dvec& peaks, const dvec& volumes, int rank);
double calib_rmse(calib_objective& obj, const dvec& peaks, const dvec& volumes);
double calib_log_error(calib_objective& obj, const dvec& peaks, const dvec& volumes);
double max_peak_criterion(calib_objective& obj, const dvec& peaks);
double max_volume_criterion(calib_objective& obj, const dvec& volumes);
double hmle_objective(calib_objective& obj, const dvec& peaks, const dvec& volumes);
// The exponent in [0.1, 3] where g(lambda) is nearest 0, by golden section.
double hmle_lambda_search(const std::vector<double>& q, const std::vector<double>& e, const std::vector<double>& r);

// The message of a calibration whose observation file cannot be read.
void print_observation_file_error(const std::string& file);

// True when the file that opening `name` for writing would give (with the
// run-number prefix while it is on) exists already. Creates nothing.
bool output_file_exists(const std::string& name);

// A calibration that can go on no further: its weighted observation rows
// meet cells that no finished event of its first normal model run filled (it
// can score nothing it simulated), or a record of its own could not be
// written. It stops before any further run. The message is printed where
// this is thrown.
struct calibration_cannot_score : std::exception {
  const char* what() const noexcept override { return "the calibration cannot go on"; }
};

// The objective callback of both calibrations: one model run with the
// 1-based parameter values `params`, scored by `objective`. On return
// `params` holds the values the run simulated (a key of format %d runs the
// nearest integer), which the caller keeps as the set it scored.
using calib_objective_fn = double (*)(const std::string& list_file, const std::string& project_file,
                                      double* params, calib_objective& objective, int n_params,
                                      std::string_view mode_text);
// True, after "Error: the calibration stops before its first model run (or
// after N model runs): its records could not be written", when the
// process's failed writes (write_failures) grew past `write_failures_seen`
// (set to them when still -1): a record the calibration wrote since its
// latest model run ended failed, and it makes no further run. `n_model_runs`
// made so far.
bool calibration_records_unwritten(long& write_failures_seen, int n_model_runs);
// After a calibration: false, with a message, when model runs were made and
// none of them ended normally (there are then no results to report).
bool calibration_has_results(const calib_objective& objective);

// False, with a message, when the project file of a calibration cannot be
// opened: no model run could use it.
bool calibration_project_opens(const std::string& project_file, const std::string& input_file);

double model_run_objective(const std::string& list_file, const std::string& project_file, double* params,
                           calib_objective& objective, int n_params, std::string_view mode_text);

// False, with a message naming the project, each card and its line and the
// list file, when the project of a "-c", "-m" or "-s" calibration holds
// REPLACE_PARAMS or REPLACE_VALS: they would reload the list and overwrite
// the values each run is given. `option` names the mode in the message.
bool calibration_project_replaces_nothing(const std::string& project_file, const std::string& list_file,
                                          std::string_view option);

// The model outputs of the best set: one more model run of `best` (1-based,
// `n_params` values) through `call` (null: model_run_objective), under the
// run-number prefix the search's runs used, its result kept out of
// "results_all.out". True when it ended normally and scored `best_cost` (by
// absolute value, as the searches rank); the line "final run with the best
// set: peak P m3/s, volume V m3" then goes to the console and to each of
// `outs` that is open.
bool final_run_with_best(const std::string& list_file, const std::string& project_file, const double* best,
                         int n_params, double best_cost, calib_objective& objective, calib_objective_fn call,
                         std::initializer_list<std::FILE*> outs);

// Names, on the console and in `out` (when open), each best value (1-based,
// `n` of them) within 1 % of its range (upper - lower) of a bound: the fit
// may lie beyond it. `names` label the parameters (empty: by number).
void report_values_on_bounds(const double* best, const double* lower, const double* upper, int n,
                             const std::vector<std::string>& names, std::FILE* out);

// True when the format of every number key (%d, %f, %e, %g) of the list
// file writes a value within its parameter's bounds `lower`, `upper`
// (1-based, `n` of them: "%.2f" writes none within 0.0225 to 0.0249); else
// false after a message naming `input` (what and which file gave the
// bounds), the line `lines[k]` of each such parameter, its key, format and
// bounds. The bounds are then kept in `objective`: every run simulates the
// nearest value the format writes within them.
bool number_keys_fit(const std::string& list_file, const double* lower, const double* upper, int n,
                     const std::string& input, const int* lines, calib_objective& objective);

// The keys of the replacement-parameter list file, in file order. The list
// itself is left empty, as a run's teardown leaves it.
std::vector<std::string> list_file_keys(const std::string& list_file);
// True when the list file holds `n_params` pairs; otherwise prints a message
// naming the file and both counts.
bool list_matches_parameters(const std::string& list_file, const std::vector<std::string>& keys, int n_params);

}  // namespace kavro
