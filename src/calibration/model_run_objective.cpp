// One model run of a calibration: the parameter values reach the project
// through the replacement pairs, the run hands its event peaks and volumes
// over in a result buffer, and the calibration's objective scores them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "calibration/calib_objective.h"
#include "calibration/calibration_entries.h"
#include "framework/file_wrapper.h"
#include "framework/main_state.h"
#include "framework/readers.h"
#include "framework/replace_pairs.h"
#include "framework/run_driver.h"
#include "framework/run_globals.h"
#include "framework/run_interrupt.h"
#include "input/card_value_checks.h"
#include "input/replacement_cards.h"

namespace kavro {

namespace {

// The place of observation row `row` in the run's buffer.
std::string cell_place(const calib_result_buffer& b, long row) {
  const int n_loc = std::max(b.n_locations, 1);
  const long event = b.first_event_index + (row - 1) / n_loc;
  const long slot = (row - 1) % n_loc + 1;
  if (slot == 1) return format_string("event %ld at the outlet", event);
  return format_string("event %ld at output location %ld", event, slot - 1);
}

bool cell_filled(const calib_result_buffer& b, long row) { return row <= b.filled.size() && b.filled[row] != 0; }

bool row_weighted(const calib_objective& o, long row) {
  return o.peak_weight[row] > calib_weight_on || o.volume_weight[row] > calib_weight_on;
}

// Weighted rows that meet a cell no finished event filled. After the first
// run that ended normally such a row stops the calibration: the observation
// file does not match what the runs simulate. In a later run (whose events
// may have ended otherwise) the row's values count as missing, which scores
// the failure value; unweighted rows keep the 0 they read, without effect.
void check_filled_rows(const calib_objective& o, calib_result_buffer& b, bool first_run) {
  for (long row = 1; row <= o.n_obs; ++row) {
    if (!row_weighted(o, row) || cell_filled(b, row)) continue;
    if (first_run) {
      const int n_loc = std::max(b.n_locations, 1);
      std::printf(
          "Error: observation file %s, line %ld: row %ld is weighted but meets %s, which no finished event of "
          "model run %d filled; in an event run the first event's outlet values are row %d; give %s the weights "
          "0. The calibration stops.\n",
          o.obs_file.c_str(), row + 1, row, cell_place(b, row).c_str(), o.n_model_runs, n_loc + 1,
          n_loc == 1 ? "row 1" : format_string("rows 1 to %d", n_loc).c_str());
      throw calibration_cannot_score();
    }
    if (row <= b.peaks.size()) b.peaks[row] = calib_missing_value;
    if (row <= b.volumes.size()) b.volumes[row] = calib_missing_value;
  }
}

// A list key that the first run that ended normally did not replace: the
// parameter changes nothing the model simulates, and a search over it
// would report a value that was never run.
void check_keys_replaced(const std::string& list_file, const std::string& project_file,
                         const calib_result_buffer& b, int run) {
  if (b.unreplaced_keys.empty() && b.overridden_keys.empty()) return;
  for (const auto& [key, where] : b.overridden_keys)
    std::printf(
        "Error: the key %s of the replacement parameter list %s stands only on %s: model run %d of the "
        "project %s took the later line's value, so the key's values would change nothing the model "
        "simulates; give the card once, with %s in it. The calibration stops.\n",
        key.c_str(), list_file.c_str(), where.c_str(), run, project_file.c_str(), key.c_str());
  for (const std::string& key : b.unreplaced_keys)
    std::printf("Error: the key %s of the replacement parameter list %s was replaced on no line that model run %d "
                "of the project %s read: its values would change nothing the model simulates; write %s where the "
                "parameter's value goes. The calibration stops.\n",
                key.c_str(), list_file.c_str(), run, project_file.c_str(), key.c_str());
  throw calibration_cannot_score();
}

// A key that no pair of the list holds stops every run where it is read,
// whatever values the search tries: the first run that meets one ends the
// calibration, not the whole budget of runs stopping one by one.
void stop_on_unmatched_keys(const std::string& list_file) {
  if (unmatched_replace_keys.empty()) return;
  for (const unmatched_replace_key& u : unmatched_replace_keys)
    std::printf(
        "Error: the key %s of %s (the line \"%s\") is held by no pair of the replacement parameter list "
        "%s: every model run would stop on it; add it to %s or write a value in its place. The calibration "
        "stops.\n",
        u.key.c_str(), u.file.empty() ? "a file the run read" : u.file.c_str(), u.line.c_str(),
        list_file.c_str(), list_file.c_str());
  throw calibration_cannot_score();
}

// A record of the calibration (its rows of results, its logs, its output
// file) that could not be written since the last model run ended stops the
// calibration before another run: a full disk would otherwise fail every
// later run's records as well. The failed write was named where it failed.
void stop_if_records_unwritten(calib_objective& objective) {
  if (calibration_records_unwritten(objective.write_failures_seen, objective.n_model_runs))
    throw calibration_cannot_score();
}

// The number a run with `value` simulates for `pair`: the value as the
// pair's format writes it (a whole number under %d, 0.02 for 0.0225 under
// %.2f). It never falls as the value rises.
double written_value(const replace_pair& pair, double value) {
  replace_pair probe = pair;
  return set_replace_value(probe, value);
}

// The least and the greatest value the pair's format writes within [lower,
// upper]; none when it writes none there. A written value is written as
// itself, so the least is what the least value in the bounds that is
// written at or above `lower` writes, found by halving (the greatest alike).
struct written_span {
  double least = 0.0, greatest = 0.0;
  bool none = true;
};
written_span values_written_within(const replace_pair& pair, double lower, double upper) {
  written_span span;
  if (!(lower <= upper)) return span;
  // The first value of [lower, upper] at which `reached` holds (it holds at upper).
  const auto first_where = [&](auto reached) {
    if (reached(lower)) return lower;
    double below = lower, at = upper;
    for (double mid = below + (at - below) / 2; mid != below && mid != at; mid = below + (at - below) / 2)
      (reached(mid) ? at : below) = mid;
    return at;
  };
  if (written_value(pair, upper) < lower || written_value(pair, lower) > upper) return span;
  span.least = written_value(pair, first_where([&](double v) { return written_value(pair, v) >= lower; }));
  // The first value written above the bounds (upper when there is none):
  // the greatest is what the value below it writes.
  const double above = first_where([&](double v) { return written_value(pair, v) > upper; });
  span.greatest =
      written_value(pair, written_value(pair, above) > upper ? std::nextafter(above, lower) : above);
  span.none = !(lower <= span.least && span.least <= upper);
  return span;
}

// The value nearest `value` that a number key (%d, %f, %e, %g) writes within
// [lower, upper]: as its format writes it a draw near a bound may lie beyond
// it (1.3 within 1.2 to 2.2 would run 1 under %d, 0.0251 within 0.0225 to
// 0.0349 would run 0.03 under %.2f). Bounds within which the format writes
// no value leave the value as it is (refused before the runs).
double nearest_written_within(const replace_pair& pair, double value, double lower, double upper) {
  if (std::isnan(value) || pair.value_type == string_value_type) return value;
  const double written = written_value(pair, value);
  if (lower <= written && written <= upper) return value;
  const written_span span = values_written_within(pair, lower, upper);
  if (span.none) return value;
  return written < lower ? span.least : span.greatest;
}

}  // namespace

bool calibration_records_unwritten(long& write_failures_seen, int n_model_runs) {
  if (write_failures_seen < 0) write_failures_seen = write_failures;
  if (write_failures == write_failures_seen) return false;
  const std::string when =
      n_model_runs == 0 ? std::string("before its first model run")
                        : format_string("after %d model run%s", n_model_runs, n_model_runs == 1 ? "" : "s");
  std::printf(
      "Error: the calibration stops %s: its records could not be written (the file is named above).\n",
      when.c_str());
  return true;
}

double model_run_objective(const std::string& list_file, const std::string& project_file, double* params,
                           calib_objective& objective, int n_params, std::string_view mode_text) {
  stop_if_records_unwritten(objective);
  // Every file the run and the scoring write is named "NNNN_file" from now on.
  run_number = run_context.process_rank;
  run_prefix_on = 1;
  read_replace_params(list_file);
  // Each key takes the value in the type of its format; the search keeps,
  // scores and reports the value the run simulated (a whole-number key's
  // nearest integer), never one it did not.
  int k = 1;
  for (replace_pair& pair : replace_list) {
    if (k > n_params) break;
    if (k < static_cast<int>(objective.lower_bound.size()))
      params[k] = nearest_written_within(pair, params[k], objective.lower_bound[k], objective.upper_bound[k]);
    params[k] = set_replace_value(pair, params[k]);
    ++k;
  }
  replace_on = 1;
  calib_result_buffer buffer;
  const run_outcome outcome =
      run_simulation_with(objective.plan ? *objective.plan : default_run_plan(), project_file, &buffer, mode_text);
  ++objective.n_model_runs;
  // The run's own outputs that failed stopped the run; only the records
  // written after it count against the calibration.
  objective.write_failures_seen = write_failures;
  if (outcome.stopped_on_error) {
    std::printf("Error: model run %d of the calibration stopped on an error; its result is not a simulation.\n",
                objective.n_model_runs);
    if (objective.n_model_runs == 1) stop_on_unmatched_keys(list_file);
  } else {
    ++objective.n_runs_ended_normally;
  }
  // Ctrl-C or SIGTERM ends the calibration with the run it interrupted.
  stop_calibration_if_interrupted(objective.n_model_runs);
  // A run that stopped simulated nothing to score: every criterion takes
  // its failure value (an absent series), never the buffer's zeros.
  if (outcome.stopped_on_error) {
    const dvec none{"none"};
    return objective.evaluate(none, none, run_context.process_rank, n_params, params);
  }
  if (objective.n_runs_ended_normally == 1)
    check_keys_replaced(list_file, project_file, buffer, objective.n_model_runs);
  check_filled_rows(objective, buffer, objective.n_runs_ended_normally == 1);
  return objective.evaluate(buffer.peaks, buffer.volumes, run_context.process_rank, n_params, params);
}

bool calibration_has_results(const calib_objective& objective) {
  if (objective.n_model_runs == 0 || objective.n_runs_ended_normally > 0) return true;
  std::printf("Error: none of the %d model runs of the calibration ended normally: there are no results.\n",
              objective.n_model_runs);
  return false;
}

bool calibration_project_opens(const std::string& project_file, const std::string& input_file) {
  file_wrapper f;
  if (f.open(project_file, "r")) return true;
  std::printf("Error: the project file %s named in %s cannot be opened; the calibration does not start.\n",
              project_file.c_str(), input_file.c_str());
  return false;
}

void alloc_calib_result_buffer(main_state& ms) {
  if (!ms.optimize_on) return;
  if (!ms.calib_results) {
    ms.own_calib_results = std::make_unique<calib_result_buffer>();
    ms.calib_results = ms.own_calib_results.get();
  }
  calib_result_buffer& b = *ms.calib_results;
  const int n_outputs = std::max(ms.optimize_sed_on ? ms.n_sed_locations : ms.n_hyd_locations, 0);
  b.n_locations = n_outputs + 1;
  // Rows 0 to the last event: row 0 for a long-term run whose events count
  // from the first one after the start date, rows from 1 in an event run;
  // a uniform-rain run has event 1 and no precipitation file.
  b.n_events = std::max(ms.n_precip_events, 1) + 1 - ms.first_event_index;
  b.first_event_index = ms.first_event_index;  // stored again with the first event
  b.loc_peak.allocate(b.n_locations);
  b.loc_volume.allocate(b.n_locations);
  const long cells = static_cast<long>(b.n_events) * b.n_locations + 2;
  // Zero-filled: a cell that no event fills reads 0, which leaves an
  // unweighted observation row without effect.
  b.peaks.allocate(cells - 1);
  b.volumes.allocate(cells - 1);
  b.filled.allocate(cells - 1);
  // The per-location accumulators of the channel routing, one per location.
  if (ms.hyd_loc_max_q.size() < n_outputs) ms.hyd_loc_max_q.allocate(n_outputs);
  if (ms.hyd_loc_volume.size() < n_outputs) ms.hyd_loc_volume.allocate(n_outputs);
}

bool calibration_project_replaces_nothing(const std::string& project_file, const std::string& list_file,
                                          std::string_view option) {
  const std::vector<replacement_card_line> cards = find_value_replacement_cards(project_file);
  if (cards.empty()) return true;
  std::string found;
  for (const replacement_card_line& c : cards)
    found += format_string("%s%s (line %d)", found.empty() ? "" : ", ", card_label(c.card).c_str(), c.line_no);
  std::printf("Error: the project file %s of the calibration holds %s, which would load values of their own over "
              "the ones the calibration tries (every run would simulate the same set); remove REPLACE_PARAMS and "
              "REPLACE_VALS from the project: under %.*s the keys of %s take the values the search tries. The "
              "calibration does not start.\n",
              project_file.c_str(), found.c_str(), static_cast<int>(option.size()), option.data(),
              list_file.c_str());
  return false;
}

bool final_run_with_best(const std::string& list_file, const std::string& project_file, const double* best,
                         int n_params, double best_cost, calib_objective& objective, calib_objective_fn call,
                         std::initializer_list<std::FILE*> outs) {
  std::FILE* out = outs.size() > 0 ? *outs.begin() : nullptr;
  const int ended_before = objective.n_runs_ended_normally;
  // The best set is one the search ran: the run leaves its values as they are.
  std::vector<double> set(best, best + std::max(n_params, 0) + 1);
  double cost = 0.0;
  try {
    cost =
        (call ? call : model_run_objective)(list_file, project_file, set.data(), objective, n_params, "temp");
  } catch (const calibration_interrupted& stop) {
    report_calibration_interruption(stop, "final run with the best set", out);
    return false;
  } catch (const calibration_cannot_score&) {
    return false;  // said already
  }
  // Scored only to be compared: no row joins "results_all.out".
  objective.results.reset();
  if (objective.n_runs_ended_normally == ended_before) {
    std::printf("Error: the final run with the best set stopped on an error; its outputs are not the best set's.\n");
    return false;
  }
  const double tolerance = 1e-9 * std::max(1.0, std::fabs(best_cost));
  if (std::fabs(std::fabs(cost) - std::fabs(best_cost)) > tolerance) {
    std::printf("Error: the final run with the best set scored the cost %.10g, not the %.10g of the search's run "
                "of that set; its outputs are not the best run's.\n",
                std::fabs(cost), std::fabs(best_cost));
    return false;
  }
  const std::string line = format_string("final run with the best set: peak %.4lf m3/s, volume %.2lf m3\n",
                                         objective.max_peak, objective.max_volume);
  std::printf("%s", line.c_str());
  for (std::FILE* fp : outs)
    if (fp) std::fputs(line.c_str(), fp);
  return true;
}

void report_values_on_bounds(const double* best, const double* lower, const double* upper, int n,
                             const std::vector<std::string>& names, std::FILE* out) {
  for (int k = 1; k <= n; ++k) {
    const double range = upper[k] - lower[k];
    if (!(range > 0.0)) continue;  // a fixed parameter has no bound to reach
    const bool at_lower = best[k] - lower[k] <= 0.01 * range;
    const bool at_upper = upper[k] - best[k] <= 0.01 * range;
    if (!at_lower && !at_upper) continue;
    const std::string name = k <= static_cast<int>(names.size()) ? names[static_cast<std::size_t>(k - 1)]
                                                                 : format_string("parameter %d", k);
    const std::string line = format_string(
        "Note: the best value %g of %s lies within 1 %% of its range (%g to %g) of its %s bound %g: the best fit "
        "may lie beyond the bound.\n",
        best[k], name.c_str(), lower[k], upper[k], at_lower ? "lower" : "upper", at_lower ? lower[k] : upper[k]);
    std::printf("%s", line.c_str());
    if (out) std::fputs(line.c_str(), out);
  }
}

bool number_keys_fit(const std::string& list_file, const double* lower, const double* upper, int n,
                     const std::string& input, const int* lines, calib_objective& objective) {
  read_replace_params(list_file);
  bool fit = true;
  int k = 1;
  for (const replace_pair& pair : replace_list) {
    if (k > n) break;
    if (pair.value_type != string_value_type && values_written_within(pair, lower[k], upper[k]).none) {
      std::printf(
          "Error: %s, line %d: the key %s of the replacement parameter list %s takes %s (format \"%s\"), but "
          "its "
          "bounds %g to %g hold none: every run would simulate a value outside them. The calibration does "
          "not "
          "start.\n",
          input.c_str(), lines[k], pair.key.c_str(), list_file.c_str(),
          pair.value_type == int_value_type ? "whole numbers" : "only the values its format writes",
          pair.format.c_str(), lower[k], upper[k]);
      fit = false;
    }
    ++k;
  }
  free_replace_pairs();
  objective.lower_bound.assign(lower, lower + std::max(n, 0) + 1);
  objective.upper_bound.assign(upper, upper + std::max(n, 0) + 1);
  return fit;
}

std::vector<std::string> list_file_keys(const std::string& list_file) {
  std::vector<std::string> keys;
  read_replace_params(list_file);
  for (const replace_pair& pair : replace_list) keys.push_back(pair.key);
  free_replace_pairs();
  return keys;
}

bool list_matches_parameters(const std::string& list_file, const std::vector<std::string>& keys, int n_params) {
  if (static_cast<long>(keys.size()) == n_params) return true;
  std::printf(
      "Error: the replacement parameter list file %s holds %d parameters, but the calibration has %d "
      "parameters.\n",
      list_file.c_str(), static_cast<int>(keys.size()), n_params);
  return false;
}

}  // namespace kavro
