/*
 * Searches for a calibration's best parameter set by random draws: each set is drawn between the
 * bounds of a control file, scored by a callback, and kept when its cost is the smallest in
 * magnitude so far. The constructor reads the control file and the observations but prints little
 * and throws no verdict; run() refuses to start on what failed there. After a good run(),
 * report_best() must come before final_run(), because the first creates "best.out" and the second
 * appends to it. The parameter arrays count from 1, with slot 0 unused, and the callback may
 * rewrite the sample it is given.
 */
#include "calibration/monte_carlo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "calibration/calibration_entries.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "framework/run_globals.h"
#include "framework/run_interrupt.h"

namespace kavro {

namespace {

// More parameters than any calibration makes; a larger count is a fault of the file.
constexpr int max_mc_params = 100000;

// `token` as one finite real, by the number rule.
bool finite_real(const std::string& token, double& value) { return read_real(token, value) == number_fault::none; }

void print_bad_value(const std::string& file, int line_no, const char* what, const std::string& token) {
  double x = 0.0;
  // The token is read again as a real only to name its fault. A count that read_int refuses but
  // read_real accepts yields no fault here, and the message then ends without a reason.
  const number_fault fault = token.empty() ? number_fault::missing : read_real(token, x);
  std::printf("Error: calibration control file %s, line %d: %s \"%s\" is not valid%s%s.\n", file.c_str(), line_no,
              what, printable(token).c_str(), fault == number_fault::none ? "" : ": ",
              fault == number_fault::none ? "" : number_fault_text(fault, token, 1, max_mc_params).c_str());
}

}  // namespace

montecarlo::montecarlo(int n_runs, const std::string& input_file, run_context_record& ctx,
                       std::optional<unsigned> seed, const run_plan* plan)
    : context(ctx), input_file(input_file), runs(n_runs) {
  process_id = ctx.process_id;
  objective.plan = plan;
  // Write failures from before this point do not count against the calibration;
  // model_run_objective compares the running count with this one before it starts a run.
  objective.write_failures_seen = write_failures;
  read_input_file(input_file);
  // Nothing below is set when the control file was bad, so run() has to test input_ok before
  // anything else.
  if (!input_ok) return;
  // Adding the rank gives processes started in the same second different sequences of draws. A
  // given seed is used as it is, so the draws can be repeated.
  std::srand(seed ? *seed
                  : static_cast<unsigned>(ctx.process_rank) + static_cast<unsigned>(std::time(nullptr)));
  sampling = ctx.no_sampling ? 0 : 1;
  best_params.allocate(n_params);
  observations_ok = objective.read_observations(obs_file) == 1 ? 1 : 0;
}

montecarlo::~montecarlo() {
  objective.destroy();
  log_file.close();
}

int montecarlo::read_input_file(const std::string& file) {
  input_ok = 0;
  file_wrapper f;
  if (!f.open(file, "r")) return 0;
  std::string line, token;
  std::string* names[3] = {&project_file, &list_file, &obs_file};
  for (int i = 0; i < 3; ++i) {
    if (!read_line(line, f) || !pop_token(line, *names[i])) {
      std::printf("Error: calibration control file %s, line %d: a file name is missing.\n", file.c_str(), i + 1);
      return 0;
    }
  }
  int n = 0;
  if (!read_line(line, f) || !pop_token(line, token) || read_int(token, n, 1, max_mc_params) != number_fault::none) {
    print_bad_value(file, 4, "the number of parameters", token);
    return 0;
  }
  n_params = n;
  min.allocate(n);
  max.allocate(n);
  sample.allocate(n);
  for (int k = 1; k <= n; ++k) {
    const int line_no = k + 4;
    // Without this, a missing line would be reported with the token left over from the line
    // before.
    token.clear();
    if (!read_line(line, f) || !pop_token(line, token) || !finite_real(token, min[k])) {
      print_bad_value(file, line_no, "the lower end", token);
      return 0;
    }
    // No upper end, or a comment after the lower end: the parameter is fixed.
    if (!pop_token(line, token) || token.front() == '#') {
      max[k] = min[k];
    } else if (!finite_real(token, max[k])) {
      print_bad_value(file, line_no, "the upper end", token);
      return 0;
    }
    // Bounds given the wrong way round would draw outside the range meant.
    if (max[k] < min[k]) {
      std::printf(
          "Error: calibration control file %s, line %d: the lower bound %g of parameter %d is greater than "
          "its upper bound %g.\n",
          file.c_str(), line_no, min[k], k, max[k]);
      return 0;
    }
  }
  sample[0] = 0.0;
  input_ok = 1;
  return 1;
}

void montecarlo::sample_parameters() {
  if (!sampling) {
    for (long k = 0; k <= n_params; ++k) sample[k] = 0.0;
    return;
  }
  for (long k = 1; k <= n_params; ++k) {
    const double r = static_cast<double>(std::rand());
    // The divisor is one more than the greatest draw, so the fraction stays below 1; it is added
    // as a double because RAND_MAX may be the greatest int. A range of 2 to 6 and a fraction of
    // 0.5 give 4, and a fixed parameter gives its lower end.
    sample[k] = min[k] + r / (static_cast<double>(RAND_MAX) + 1.0) * (max[k] - min[k]);
  }
}

int montecarlo::run() {
  if (!input_ok) {
    std::printf("Error: unable to read the input monte carlo file.\n");
    return 0;
  }
  if (runs < 1) {
    std::printf("Error: the number of Monte Carlo runs %d is not valid.\n", runs);
    return 0;
  }
  if (!observations_ok) {
    print_observation_file_error(obs_file);
    return 0;
  }
  keys_ = list_file_keys(list_file);
  // The counts must agree before the next check, which pairs the keys with the bounds by position.
  if (!list_matches_parameters(list_file, keys_, n_params)) return 0;
  std::vector<int> lines(static_cast<std::size_t>(n_params) + 1);
  for (int k = 1; k <= n_params; ++k) lines[static_cast<std::size_t>(k)] = k + 4;
  // Besides checking the formats, this call stores the bounds in the objective, where
  // model_run_objective needs them to keep a written value within its range. It therefore has to
  // precede the first run.
  if (!number_keys_fit(list_file, min.data(), max.data(), n_params, "calibration control file " + input_file,
                       lines.data(), objective))
    return 0;
  const calib_objective_fn call = objective_callback ? objective_callback : model_run_objective;
  if (call == model_run_objective && !calibration_project_opens(project_file, "the Monte Carlo input file")) return 0;
  if (!calibration_project_replaces_nothing(project_file, list_file, option)) return 0;
  for (int i = 0; i < runs; ++i) {
    sample_parameters();
    double cost = 0.0;
    try {
      // model_run_objective writes back into sample the values the run really used, such as 3 for
      // a draw of 3.4 under %d. The log and the best set below must be taken after this call.
      cost = call(list_file, project_file, sample.data(), objective, n_params, "temp");
    } catch (const calibration_interrupted& stop) {
      // The log keeps its rows of the runs before (a table: no line of
      // prose goes into it); no best set is reported.
      report_calibration_interruption(stop, "Monte Carlo calibration", nullptr);
      return 0;
    } catch (const calibration_cannot_score&) {
      return 0;  // said already; no score was recorded
    }
    log_run(cost);
    // Costs compare by magnitude and an equal one does not replace the earlier: after -0.4, 0.3
    // and -0.3 the best is the 0.3 of the second run. The first run is taken whatever it cost.
    if (i == 0 || std::fabs(best_cost) > std::fabs(cost)) {
      best_cost = cost;
      for (long k = 1; k <= n_params; ++k) best_params[k] = sample[k];
    }
    const int per_process = context.process_count > 0 ? runs / context.process_count : runs;
    objective.record_results(context.process_rank, process_id, context.no_sampling, context.group_value,
                             context.process_count, runs, per_process);
  }
  return calibration_has_results(objective) ? 1 : 0;
}

// The log is opened at the first cost, under a name of its own for the process id. An existing log
// is continued without a new heading, so its columns keep the keys of the run that created it.
void montecarlo::log_run(double cost) {
  if (!sampling) return;
  if (!log_file.is_open()) {
    const std::string name = format_string("log_file_p%d.log", context.process_id);
    if (output_file_exists(name)) {
      if (!log_file.open(name, "a")) return;
    } else {
      if (!log_file.open(name, "w")) return;
      std::fputs("Cost  \t", log_file.fp);
      for (const std::string& key : keys_) std::fprintf(log_file.fp, "%s\t", key.c_str());
      std::fputs("\n", log_file.fp);
    }
  }
  std::fprintf(log_file.fp, "%lf\t", cost);
  // Six decimals are for reading only: 0.123456789 is logged as 1.234568e-01. The final run takes
  // its values from best_params, which keeps them in full.
  for (long k = 1; k <= n_params; ++k) std::fprintf(log_file.fp, "%le\t", sample[k]);
  std::fputs("\n", log_file.fp);
  // Flushed and asked: a failed write stops the calibration before its next run.
  std::fflush(log_file.fp);
  log_file.check();
}

// The pointer must be at the first value wanted, so report_best passes data() + 1 to step over
// slot 0. A count of zero or less gives an empty vector.
std::vector<double> run_context_gather(int count, const double* values) {
  return std::vector<double>(values, values + (count > 0 ? count : 0));
}

void montecarlo::report_best() {
  if (!sampling) return;
  double cost = best_cost;
  std::vector<double> params(best_params.begin() + 1, best_params.end());
  if (context.thread_count >= 2) {
    // The best run of every process; the smallest cost (the first of equal ones) is reported by rank 0.
    const std::vector<double> costs = run_context_gather(1, &best_cost);
    const std::vector<double> sets = run_context_gather(n_params, best_params.data() + 1);
    std::size_t pick = 0;
    for (std::size_t p = 1; p < costs.size(); ++p)
      if (costs[p] < costs[pick]) pick = p;
    if (context.process_rank != 0) return;
    cost = costs[pick];
    const auto first = sets.begin() + static_cast<long>(pick) * n_params;
    params.assign(first, first + n_params);
  }
  std::fflush(stdout);
  std::printf("\n\nBest objective function value: %lf\nParameters:\n ", cost);
  for (double v : params) std::printf("%lf ", v);
  std::printf("\n");
  file_wrapper out;
  // Mode "w" discards the results of an earlier calibration; a failed open costs only the file, as
  // the console already has them.
  if (!out.open("best.out", "w")) {
    std::printf("Warning: Unable to open the best.out file. Only printing results to stdout.\n");
    return;
  }
  std::fprintf(out.fp, "%lf:  ", cost);
  for (double v : params) std::fprintf(out.fp, "%le ", v);
  std::fprintf(out.fp, "\n");
}

// Runs the best set once more, so that the outputs left behind are those of that set and not of
// the last draw. Without sampling there is no search result to repeat, and that counts as success.
bool montecarlo::final_run() {
  if (!sampling) return true;
  file_wrapper out;
  out.open("best.out", "a");
  report_values_on_bounds(best_params.data(), min.data(), max.data(), n_params, keys_, out.fp);
  // Both calls write to the file only if its pointer is not null, and print to the console either
  // way.
  return final_run_with_best(list_file, project_file, best_params.data(), n_params, best_cost, objective,
                             objective_callback, {out.fp});
}

namespace {

int run_search(montecarlo& mc) {
  mc.objective_callback = model_run_objective;
  const int ran = mc.run();
  if (ran != 1) return ran;
  mc.report_best();
  return mc.final_run() ? 1 : 0;
}

}  // namespace

// The division drops the remainder: 10 runs over 4 processes make 2 in each. Fewer runs than
// processes give 0, which run() refuses.
int run_monte_carlo(int n_runs, const std::string& mc_input_file, const run_plan* plan) {
  const int per_process = run_context.process_count > 0 ? n_runs / run_context.process_count : n_runs;
  montecarlo mc(per_process, mc_input_file, run_context, std::nullopt, plan);
  return run_search(mc);
}

int run_sensitivity(const std::string& input_file, const run_plan* plan, int n_runs) {
  montecarlo sensitivity(n_runs / std::max(run_context.process_count, 1), input_file, run_context, std::nullopt, plan);
  // The option reaches the user in the message that refuses a project holding replacement cards of
  // its own; the search itself is the same.
  sensitivity.option = "-s";
  return run_search(sensitivity);
}

}  // namespace kavro
