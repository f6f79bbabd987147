/*
 * Runs two calibration modes: a single local search, and a multistart search that tries random
 * starting points and searches from each one that ran. Both first check the control, template and
 * instruction files, then write the exchange files and check the model project, and open the case
 * files last, so that a refused case does not truncate earlier results. The state of a run lives
 * in one tool_case, which holds the control data, the open files and the names. The searches
 * change pc.pars in place, so a starting point or a best set has to be copied out and put back
 * around them. Whatever way a mode ends, its files are closed through close_case_files, which can
 * turn success into failure.
 */
#include "calibration/tool_modes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "calibration/calib_objective.h"
#include "calibration/calibration_entries.h"
#include "calibration/case_record.h"
#include "calibration/lm_driver.h"
#include "calibration/lm_jacobian.h"
#include "calibration/pest_text.h"
#include "framework/file_wrapper.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "framework/run_interrupt.h"

namespace kavro {

namespace {

constexpr std::string_view slm_banner =
    "\nUsing the (Secant) Levenberg-Marquardt local search method,\n"
    "as implemented directly in KAVRO, to calibrate the current KAVRO model.\n";

constexpr std::string_view slm_prediction_message =
    "\n"
    "Currently, slm_dwo does not support prediction capabilities similar to that within the PEST.\n"
    "Please change the MODE parameter in the control\n"
    "file to 'estimation' or 'regularization' and recommence execution of slm_dwo.\n"
    "\n";

// Every parameter's start value inside its bounds (a bound itself passes);
// false after a line per parameter outside and the closing line.
bool start_values_inside(const pest_control& pc) {
  bool inside = true;
  for (int k = 1; k <= pc.npar; ++k) {
    const par_rec& p = pc.pars[k];
    // Written as the condition to pass, so that a NaN, for which both comparisons are false, is
    // reported as outside.
    if (p.value >= p.lower_bound && p.value <= p.upper_bound) continue;
    std::printf("\nThe intial value for the following parameter is outside of its specified bounds: %s",
                p.name.c_str());
    // Where, and what: a "log" parameter holds its logarithms by now.
    const bool log = p.partrans == "log";
    // Turned back into the units of the control file for the message: a stored lower bound of -2
    // prints as 0.01.
    const double v = log ? std::pow(10.0, p.value) : p.value,
                 lo = log ? std::pow(10.0, p.lower_bound) : p.lower_bound,
                 hi = log ? std::pow(10.0, p.upper_bound) : p.upper_bound;
    // With crossed bounds no value can pass, so the message names the bounds as the cause instead
    // of the start value.
    const std::string why = lo > hi ? format_string("but its PARLBND %g lies above its PARUBND %g", lo, hi)
                                    : format_string("outside PARLBND %g and PARUBND %g", lo, hi);
    std::printf("\nError in control file %s, line %d: PARVAL1 of %s is %g, %s.", pc.control_file.c_str(),
                p.line, p.name.c_str(), v, why.c_str());
    inside = false;
  }
  if (!inside) std::printf("\nModify the input control file and try again.\n");
  return inside;
}

}  // namespace

// Stops at the first step that fails and returns its code. The order matters: the templates and
// instructions are checked against names read from the control file, and each citation check needs
// its files opened before it. No case file is opened here, so a mode can still read its own input
// before old records are replaced.
int tool_check_control(int argc, char** argv, std::string_view banner, std::string_view prediction_message,
                       const run_plan* plan, tool_case& tc) {
  print_text(banner);
  pest_control& pc = tc.pc;
  pc.model_plan = plan;
  if (const int rc = pest_read_control(pc, argc, argv)) return rc;
  if (!pest_locate_case_files(pc)) return 1;
  if (const int rc = pest_open_templates(pc, tc.template_files)) return rc;
  if (const int rc = pest_read_templates(pc, tc.template_files)) return rc;
  if (!pest_templates_cite_parameters(pc)) return 1;
  if (const int rc = pest_open_instructions(pc, tc.instruction_files)) return rc;
  if (!pest_instructions_cite_observations(pc, tc.instruction_files)) return 1;
  // A "pest.stp" in the working directory is removed before the search begins. The result is
  // ignored, as a missing file is no error here.
  std::remove("pest.stp");
  if (pc.pestmode == "prediction") {
    print_text(prediction_message);
    return 1;
  }
  // Has to come before the count test and the start values, both of which rely on its result: log
  // parameters are compared with their bounds as logarithms.
  pest_classify_parameters(pc);
  if (pc.n_adjustable == 0) {
    std::printf("\n");
    std::printf("\n");
    std::printf("The number of adjustable model parameters is zero. \n");
    std::printf("Modify the input control file and try again. \n");
    std::printf("\n");
    std::printf("\n");
    return 1;
  }
  if (!start_values_inside(pc)) return 1;
  // Left until the start values have been accepted, because retie_parameters later rebuilds the
  // tied values from these ratios.
  pest_tied_ratios(pc);
  return 0;
}

namespace {

// The exchange files of the first model run, and the model project checked
// against the tool's files with them, before any case file or model output
// is touched. A refused project leaves "kavro.in" and "values.in" as they
// were: only an accepted calibration replaces an earlier one's.
int prepare_first_run(int argc, char** argv, tool_case& tc) {
  pest_control& pc = tc.pc;
  tc.in_check.set(pest_caller_files(pc));
  // Read before anything is written. An empty optional stands for a file that could not be read,
  // and is told apart from a file that exists with no content.
  const std::optional<std::string> list_before = read_file_bytes(pest_list_file);
  const std::optional<std::string> values_before = read_file_bytes(pest_values_file);
  // Each step runs only if the ones before it returned 0, and rc keeps the first failure for the
  // return below.
  int rc = pest_write_list(pc);
  if (rc == 0) rc = lm_write_values(pc);
  if (rc == 0) rc = lm_check_model_project(pc, argc > 1 ? argv[1] : "");
  if (rc == 0) return 0;
  // Undoes the writes after a refusal: a file with saved bytes gets them back, the other is
  // removed.
  for (const auto& [name, bytes] : {std::pair{pest_list_file, &list_before}, std::pair{pest_values_file, &values_before}}) {
    if (*bytes)
      write_file_whole(name, **bytes);
    else
      std::remove(name);
  }
  return rc;
}

}  // namespace

int tool_open_case_files(int argc, char** argv, tool_case& tc, std::initializer_list<std::string_view> mode_files) {
  // Uses argv[2] without a test, so the caller must have checked the arguments first, as
  // tool_check_control does by reading the control file.
  if (const int rc = FilesNamesForWrite(argv[2], tc.names)) return rc;
  // A case file must not be one of the mode's own files (a control file
  // named like the mode's report).
  for (const std::string* name : {&tc.names.rec_name, &tc.names.sen_name, &tc.names.mtt_name, &tc.names.par_name,
                                  &tc.names.rst_name})
    for (const std::string_view own : mode_files)
      if (*name == own) {
        std::printf("Error: the case file %s of the control file %s is also a file of this mode; rename the control "
                    "file.\n",
                    name->c_str(), argv[2]);
        return 1;
      }
  // Before the opens below, because mode "w" empties a file at once: a refused project would
  // otherwise cost the records of an earlier calibration.
  if (const int rc = prepare_first_run(argc, argv, tc)) return rc;
  // Resuming appends to the record and sensitivity files alone; the other two are started afresh
  // either way.
  const bool resume = argc >= 4 && std::strcmp(argv[3], "/r") == 0;
  if (!tc.rec.open(tc.names.rec_name, resume ? "a" : "w")) return 1;
  if (!tc.sen.open(tc.names.sen_name, resume ? "a" : "w")) return 1;
  if (!tc.mtt.open(tc.names.mtt_name, "w")) return 1;
  if (!tc.par.open(tc.names.par_name, "w")) return 1;
  // Asked before every model run: one that could not be written stops the
  // search before the run.
  tc.pc.record_files = {&tc.rec, &tc.sen, &tc.mtt, &tc.par};
  tc.pc.write_failures_seen = write_failures;
  return 0;
}

int tool_common_start(int argc, char** argv, std::string_view banner, std::string_view prediction_message,
                      const run_plan* plan, tool_case& tc) {
  // The two halves are also separate functions, so that a mode with an input file of its own can
  // read it between them, as the multistart search does.
  if (const int rc = tool_check_control(argc, argv, banner, prediction_message, plan, tc)) return rc;
  return tool_open_case_files(argc, argv, tc);
}

bool case_file::open(const std::string& name, const char* mode) {
  file_.reset(std::fopen(name.c_str(), mode));
  // Set even when the open failed.
  name_ = name;
  if (file_) return true;
  std::printf("Error: cannot open the file %s.\n", name.c_str());
  return false;
}

bool case_file::close() {
  if (!file_) return true;
  // The stream is released first, so that close_output_stream takes it over and file_ cannot close
  // it a second time.
  const int reason = close_output_stream(file_.release());
  if (reason != 0 && !failed_) print_tool_write_failure(name_, reason);
  // A failure that check() has already reported still makes the result false, but is not printed
  // again.
  return reason == 0 && !failed_;
}

// A file that is not open and has not failed counts as good. A write failure sticks: later calls
// return false at once, without flushing or repeating the message.
bool case_file::check() {
  if (!file_ || failed_) return !failed_;
  const int reason = flush_output_stream(file_.get());
  if (reason == 0) return true;
  print_tool_write_failure(name_, reason);
  failed_ = true;
  return false;
}

// Keeps rc when all files closed well; otherwise the result is 1, even if rc was another error
// code.
int close_case_files(int rc, tool_case& tc, std::initializer_list<case_file*> more) {
  bool whole = true;
  // close() stands on the left of && on purpose. The other way round, one failure would
  // short-circuit the rest and leave the later files open and unchecked.
  for (case_file* f : {&tc.rec, &tc.sen, &tc.mtt, &tc.par}) whole = f->close() && whole;
  for (case_file* f : more) whole = f->close() && whole;
  return whole ? rc : 1;
}

void best_search::note(int search_number, const pest_control& pc, double final_phi) {
  // Number 0 means that nothing is noted yet, so searches must count from 1. After the first, a
  // strictly smaller value is needed: on a tie the earlier search stays best.
  if (number != 0 && !(final_phi < phi)) return;
  number = search_number;
  phi = final_phi;
  // Copies all values as the search holds them, logarithms included, so leave_best_search can put
  // them back without conversion.
  values.assign(static_cast<std::size_t>(pc.npar) + 1, 0.0);
  for (int k = 1; k <= pc.npar; ++k) values[static_cast<std::size_t>(k)] = pc.pars[k].value;
}

void report_tool_values_on_bounds(const pest_control& pc, std::FILE* rec) {
  // Natural units, as the control file gives the bounds. A value held on
  // its bound is named "frozen" by the search itself.
  std::vector<double> best{0.0}, lower{0.0}, upper{0.0};
  std::vector<std::string> names;
  for (int k = 1; k <= pc.npar; ++k) {
    const par_rec& p = pc.pars[k];
    // The test is for exact equality, which leaves values that are merely near a bound for the
    // report.
    if (!pest_is_adjustable(p) || p.value == p.lower_bound || p.value == p.upper_bound) continue;
    best.push_back(natural_value(p));
    lower.push_back(natural_value(p, p.lower_bound));
    upper.push_back(natural_value(p, p.upper_bound));
    names.push_back(p.name);
  }
  report_values_on_bounds(best.data(), lower.data(), upper.data(), static_cast<int>(names.size()), names, rec);
  if (rec) std::fflush(rec);
}

int leave_best_search(int argc, char** argv, tool_case& tc, const best_search& best, std::FILE* report) {
  // No best set is not an error here; global_mode_ending gives it a message and the failing code.
  if (best.number == 0) return 0;
  pest_control& pc = tc.pc;
  // The last search has left its own result in pc, which need not be the best one. The best set
  // goes back first, so the parameter file and the final run both use it.
  for (int k = 1; k <= pc.npar; ++k) pc.pars[k].value = best.values[static_cast<std::size_t>(k)];
  rewrite_par_file(tc.par.get(), pc);
  std::printf("\nRunning model one last time with the best search's parameters...\n\n");
  // Kind 0, so the outputs of this run replace the simulated values, and the model's files on disk
  // end up being those of the best set unless the run fails.
  const int rc = lm_run_model(pc, 0, argc > 1 ? argv[1] : "", tc.instruction_files);
  for (std::FILE* f : {report, tc.rec.get()}) {
    if (!f) continue;
    std::fprintf(f, "\nbest: inversion run number %d, objective function value %E\n", best.number, best.phi);
    std::fflush(f);
  }
  std::printf("best: inversion run number %d, objective function value %E\n", best.number, best.phi);
  report_tool_values_on_bounds(pc, tc.rec.get());
  return rc;
}

// True for a search that may compete for the best set. One without effect is counted apart from a
// failed one, since the closing message gives the two numbers separately.
bool search_tally::count_search(int rc) {
  ++started;
  if (rc == lm_no_effect)
    ++no_effect;
  else if (rc != 0)
    ++failed;
  return rc == 0;
}

int global_mode_ending(const char* mode, const best_search& best, int final_rc, const search_tally& tally,
                       tool_case& tc, std::FILE* report) {
  // Exactly one of three openings is used: a best set, no search started, or searches that all
  // came to nothing. For the second the caller must have filled none_started_because, as its text
  // goes straight into the sentence.
  std::string text;
  if (best.number != 0)
    text = format_string("The %s ended: the best set is that of search %d (objective function value %E)", mode,
                         best.number, best.phi);
  else if (tally.started == 0)
    text = format_string("The %s ended without a best set: it started no local search, because %s", mode,
                         tally.none_started_because.c_str());
  else
    text = format_string("The %s ended without a best set: no local search ended normally with an effect", mode);
  text += format_string("; %d local search%s stopped without effect (no adjustable parameter has an effect on the "
                        "observations), %d sample run%s or local search%s stopped on a failed model run.\n",
                        tally.no_effect, tally.no_effect == 1 ? "" : "es", tally.failed,
                        tally.failed == 1 ? "" : "s", tally.failed == 1 ? "" : "es");
  std::printf("%s", text.c_str());
  if (report) {
    std::fprintf(report, "\n%s", text.c_str());
    std::fflush(report);
  }
  if (best.number == 0) {
    if (std::FILE* rec = tc.rec.get()) {
      std::fprintf(rec, "\n%s", text.c_str());
      std::fflush(rec);
    }
    // Closed before the removal, since Windows does not remove a file that is open. The later
    // close_case_files then finds no stream and counts the file as whole.
    tc.par.close();
    // With an error code the removal does not throw, so a file that cannot be removed does not
    // change how the mode ends.
    std::error_code ec;
    std::filesystem::remove(tc.names.par_name, ec);
    std::printf("Error: the %s %s, so it found no best set; %s is removed.\n", mode,
                tally.started == 0 ? "started no local search" : "had no local search with an effect",
                tc.names.par_name.c_str());
    return 1;
  }
  // Looked at only once a best set is known to exist: the set itself is still valid, but the
  // output files of the model do not belong to it.
  if (final_rc != 0) {
    std::printf("Error: the final run of the %s with the best set failed; its outputs are not the best set's.\n",
                mode);
    return 1;
  }
  return 0;
}

// --- The input files of the global searches -------------------------------

bool mode_input::open(const std::string& file) {
  file_ = file;
  const std::optional<std::string> bytes = read_file_bytes(file);
  if (!bytes) {
    std::printf("Error: cannot open the input file %s.\n", file.c_str());
    ok_ = false;
    return false;
  }
  words_.clear();
  word_lines_.clear();
  int line_no = 1;
  for (std::size_t start = 0; start <= bytes->size(); ++line_no) {
    // find gives npos when no line end is left, and the minimum turns that into the size. For the
    // 5 bytes of "1", line end, "200", the lines start at 0 and 2; the next start would be 6,
    // which ends the loop.
    const std::size_t end = std::min(bytes->find('\n', start), bytes->size());
    for (std::string& w : split_words(std::string_view(*bytes).substr(start, end - start))) {
      words_.push_back(std::move(w));
      // Kept in step with words_, one line number per word, so that a message can name the line
      // although the values are read as one sequence.
      word_lines_.push_back(line_no);
    }
    start = end + 1;
  }
  ok_ = true;
  return true;
}

bool mode_input::fail(const char* item, const std::string& what) {
  // The word in question has already been taken, so it is at pos_ - 1. For a missing value this
  // gives the line of the last word present, and a file without words gets the message without a
  // line.
  if (pos_ > 0 && pos_ <= word_lines_.size())
    std::printf("Error in the input file %s, line %d, item %d (%s): %s.\n", file_.c_str(),
                word_lines_[pos_ - 1], item_, item, what.c_str());
  else
    std::printf("Error in the input file %s, item %d (%s): %s.\n", file_.c_str(), item_, item, what.c_str());
  ok_ = false;
  return false;
}

bool mode_input::take(const char* item, std::string& out) {
  // After the first failure, the readers return false in silence. A mode can therefore ask for its
  // values in a row, test ok() once, and still print a single message.
  if (!ok_) return false;
  ++item_;
  if (pos_ >= words_.size()) return fail(item, "missing, the file ends early");
  out = words_[pos_++];
  return true;
}

bool mode_input::word(const char* item, std::string& out) { return take(item, out); }

bool mode_input::seed(const char* item, std::uint32_t& out) {
  std::string w;
  if (!take(item, w)) return false;
  unsigned long long v = 0;
  const char* end = w.data() + w.size();
  // from_chars takes no sign and no leading blank, and the test of ptr refuses trailing text, so
  // "-1", "+5" and "7x" all fail. Reading into a wider type lets 4294967296 be read and then
  // refused by the range test.
  const auto [ptr, ec] = std::from_chars(w.data(), end, v);
  if (ec != std::errc() || ptr != end || v > 4294967295ULL)
    return fail(item, "expected an unsigned integer of at most 4294967295, found \"" + w + "\"");
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool mode_input::count(const char* item, int least, int& out, int most) {
  std::string w;
  if (!take(item, w)) return false;
  const std::optional<int> v = parse_whole_int(w);
  // Both limits are allowed values. On failure out keeps what it had before, as in the other
  // readers of this class.
  if (!v || *v < least || *v > most)
    return fail(item, "expected an integer " +
                          (most == std::numeric_limits<int>::max()
                               ? "of at least " + std::to_string(least)
                               : "from " + std::to_string(least) + " to " + std::to_string(most)) +
                          ", found \"" + printable(w) + "\"");
  out = *v;
  return true;
}

bool mode_input::real(const char* item, double above, double at_most, double& out) {
  std::string w;
  if (!take(item, w)) return false;
  const std::optional<double> v = parse_whole_double(w);
  // The lower limit is excluded and the upper one allowed. The negated comparisons also refuse a
  // NaN, for which "above" and "at most" are both false.
  if (!v || !(*v > above) || !(*v <= at_most)) {
    const auto text = [](double x) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%g", x);
      return std::string(buffer);
    };
    std::string range = "a number";
    // A limit passed as infinity means that there is none on that side, and it is left out of the
    // text: 0 and 1 give "a number above 0 and at most 1", infinity and 1 leave "a number at most
    // 1".
    if (std::isfinite(above)) range += " above " + text(above);
    if (std::isfinite(at_most)) range += std::string(std::isfinite(above) ? " and" : "") + " at most " + text(at_most);
    return fail(item, "expected " + range + ", found \"" + w + "\"");
  }
  out = *v;
  return true;
}

// --- Samples of the global searches ----------------------------------------

int next_sample_seed(std::uint32_t& state) {
  // Unsigned arithmetic wraps at 2 to the power 32 by definition, so the same starting state gives
  // the same series everywhere.
  state = state * 1664525u + 1013904223u;
  // Half the state, negated, always fits an int: the largest state gives -2147483647. From state 0
  // the new state is 1013904223 and the returned seed is -506952111, the fraction being cut off.
  return static_cast<int>(static_cast<double>(state) * -0.5);
}

int random_start(pest_control& pc, int& seed, uniform_deviate_state& deviates) {
  for (int k = 1; k <= pc.npar; ++k) {
    par_rec& p = pc.pars[k];
    if (!pest_is_adjustable(p)) continue;
    // One draw for each adjustable parameter, in control-file order. Fixed and tied ones use none,
    // so adding or moving an adjustable parameter changes the values that the same seed gives to
    // the others.
    const double u = uniform_deviate(seed, deviates);
    if (p.partrans == "log") {
      const double lo = std::pow(10.0, p.lower_bound);
      const double hi = std::pow(10.0, p.upper_bound);
      // The draw is even over the natural values, not over their logarithms. With bounds stored as
      // -2 and 2, a draw of 0.5 gives 0.01 + 99.99 * 0.5 = 50.005, stored as about 1.699.
      p.value = std::log10(lo + (hi - lo) * u);
    } else {
      p.value = p.lower_bound + (p.upper_bound - p.lower_bound) * u;
    }
  }
  return 0;
}

// Needed after each change of the parents made outside the search, as random_start leaves tied
// parameters alone. The ratio applies to the parent's natural value: a ratio of 2 and a parent of
// 10 give 20, also when the parent is held as a logarithm.
void retie_parameters(pest_control& pc) {
  if (pc.n_tied <= 0) return;
  for (int k = 1; k <= pc.npar; ++k) {
    par_rec& p = pc.pars[k];
    if (p.partrans == "tied" && p.tie_parent_index > 0)
      p.value = p.tie_ratio * natural_value(pc.pars[p.tie_parent_index]);
  }
}

// Adds up what the last evaluation left in the groups, so it must be read before another run
// replaces it.
double group_phi_total(const pest_control& pc) {
  double total = 0.0;
  for (int g = 1; g <= pc.nobsgp; ++g) total += pc.obs_groups[g].phi;
  return total;
}

// Drops what follows the control file name. A multistart run given "/r" as fourth argument passes
// an argc of 3 on, so its inner searches do not see the switch.
int local_search_argc(int argc) { return argc > 3 ? 3 : argc; }

bool evaluate_sample(int argc, char** argv, tool_case& tc, int number, sample_record& out) {
  pest_control& pc = tc.pc;
  out.number = number;
  out.values.assign(static_cast<std::size_t>(pc.npar) + 1, 0.0);
  // Copied before the call, since this record is the starting point that local_search restores
  // later.
  for (int k = 1; k <= pc.npar; ++k) out.values[static_cast<std::size_t>(k)] = pc.pars[k].value;
  const int saved_noptmax = pc.noptmax;
  // An iteration limit of 0 makes the search evaluate the current values without improving them.
  // The setting is put back before rc is tested, so a failed sample does not leave the later
  // searches with a limit of 0.
  pc.noptmax = 0;
  const int rc = lm_optimise(local_search_argc(argc), argv, pc, tc.names, tc.rec.get(), tc.sen.get(), tc.mtt.get(),
                             tc.par.get(), tc.template_files, tc.instruction_files);
  pc.noptmax = saved_noptmax;
  if (rc != 0) return false;
  out.phi.assign(static_cast<std::size_t>(pc.nobsgp) + 1, 0.0);
  // Element 0 is the total and element g is group g; the report columns and write_search_tables
  // rely on this layout.
  out.phi[0] = group_phi_total(pc);
  for (int g = 1; g <= pc.nobsgp; ++g) out.phi[static_cast<std::size_t>(g)] = pc.obs_groups[g].phi;
  return true;
}

void set_sample_values(pest_control& pc, const sample_record& s) {
  // Restores the fixed and tied values as well, in the units they were stored in, so no call to
  // retie_parameters is needed afterwards.
  for (int k = 1; k <= pc.npar; ++k) pc.pars[k].value = s.values[static_cast<std::size_t>(k)];
}

// Filters and orders exactly as write_adjustable_values does; the two have to stay alike for the
// headings to stand over their columns.
void write_adjustable_names(std::FILE* f, const pest_control& pc) {
  for (int k = 1; k <= pc.npar; ++k)
    if (pest_is_adjustable(pc.pars[k])) std::fprintf(f, "%s\t", pc.pars[k].name.c_str());
}

void write_adjustable_values(std::FILE* f, const pest_control& pc, const std::vector<double>& values,
                             const char* format) {
  // The format is used once per value and must hold one conversion for a double; separators such
  // as a tab are part of it.
  for (int k = 1; k <= pc.npar; ++k)
    if (pest_is_adjustable(pc.pars[k]))
      std::fprintf(f, format, natural_value(pc.pars[k], values[static_cast<std::size_t>(k)]));
}

void write_search_tables(std::FILE* f, const pest_control& pc, const sample_record& start, const char* value_format,
                         const char* phi_format) {
  // Builds the format of a row from the caller's conversion: "%lf" becomes name, start and result
  // parted by tabs. Each format given must take exactly one double, as it is used twice per row.
  const std::string value_line = std::string("\t%s\t") + value_format + "\t" + value_format + "\n";
  const std::string phi_line = std::string("\t%s\t") + phi_format + "\t" + phi_format + "\n";
  std::fprintf(f, "     Parameter values:-\n\n");
  std::fprintf(f, "         Parameter           Starting parameter  Optimised parameter\n");
  std::fprintf(f, "         name                value               value\n");
  for (int k = 1; k <= pc.npar; ++k) {
    const par_rec& p = pc.pars[k];
    if (!pest_is_adjustable(p)) continue;
    // The start comes from the saved record and the result from pc, so the tables must be written
    // before another search or sample changes pc.
    std::fprintf(f, value_line.c_str(), p.name.c_str(), natural_value(p, start.values[static_cast<std::size_t>(k)]),
                 natural_value(p));
  }
  std::fprintf(f, "\n\n     Objective function(s):-\n\n");
  std::fprintf(f, "         Observation         Starting objective  Optimised objective\n");
  std::fprintf(f, "         group name          function value      function value\n");
  std::fprintf(f, phi_line.c_str(), "total", start.phi[0], group_phi_total(pc));
  for (int g = 1; g <= pc.nobsgp; ++g)
    std::fprintf(f, phi_line.c_str(), pc.obs_groups[g].name.c_str(), start.phi[static_cast<std::size_t>(g)],
                 pc.obs_groups[g].phi);
}

namespace {

int slm_search(int argc, char** argv, const run_plan* plan, tool_case& tc) {
  // The search estimates: any other PESTMODE is refused with the control file.
  tc.pc.estimation_only = true;
  if (const int rc = tool_common_start(argc, argv, slm_banner, slm_prediction_message, plan, tc)) return rc;
  lm_record_header(argv[2], tc.pc, tc.rec.get());
  int rc = 0;
  try {
    rc = lm_optimise(argc, argv, tc.pc, tc.names, tc.rec.get(), tc.sen.get(), tc.mtt.get(), tc.par.get(),
                     tc.template_files, tc.instruction_files);
  } catch (const calibration_interrupted& i) {
    // These returns skip the closing of the templates and instructions below, but run_slm still
    // closes the case files.
    return report_calibration_interruption(i, "parameter estimation", tc.rec.get());
  } catch (const calibration_cannot_score&) {
    return 1;  // a record could not be written: said already
  }
  if (rc == 0) report_tool_values_on_bounds(tc.pc, tc.rec.get());
  // A search that calibrated nothing ends with 1, as a failure does.
  if (rc != 0) return rc == lm_no_effect ? 1 : rc;
  pest_close_templates(tc.pc, tc.template_files);
  pest_close_instructions(tc.pc, tc.instruction_files);
  return 0;
}

}  // namespace

int run_slm(int argc, char** argv, const run_plan* plan) {
  return run_guarded([&] {
    tool_case tc;
    // The search has several early returns; keeping tc out here lets the close run after each of
    // them and report a record that was not written whole.
    const int rc = slm_search(argc, argv, plan, tc);
    return close_case_files(rc, tc);
  });
}

namespace {

constexpr std::string_view ms_banner =
    "\nUsing the multistart stochastic global optimization method,\n"
    "as implemented directly in KAVRO, to calibrate the current KAVRO model.\n"
    "Multistart uses the (Secant) Levenberg-Marquardt local search method,\n"
    "as implemented directly in KAVRO, for local search.\n\n";

constexpr std::string_view ms_prediction_message =
    "\n"
    "Currently, the slm_dwo_ms1 does not support prediction capabilities.\n"
    "Please change the PESTMODE parameter in the input control\n"
    "file to 'estimation' and recommence execution of slm_dwo_ms1.\n"
    "\n";

// The multistart run: N random starting points, each evaluated, then a
// local search from every one of them.
class multistart {
 public:
  multistart(int argc, char** argv) : argc_(argc), argv_(argv) {}

  // The search, then every file of the mode closed, checked.
  int run(const run_plan* plan) { return close_case_files(search(plan), tc_, {&report_, &parameters_, &seeds_}); }

 private:
  int search(const run_plan* plan) {
    if (const int rc = tool_check_control(argc_, argv_, ms_banner, ms_prediction_message, plan, tc_)) return rc;
    mode_input in;
    // Read before tool_open_case_files, so a mistake in "ms.in" ends the mode while the records of
    // an earlier run are still untouched.
    if (!in.open("ms.in")) return 1;
    in.seed("S, the random seed", seed_);
    in.count("N, the number of pre-inversion runs", 1, n_samples_, max_sample_runs);
    if (!in.ok()) return 1;
    if (const int rc = tool_open_case_files(argc_, argv_, tc_,
                                            {"slm_dwo_ms1.rec", "parameters.prn", "RandomNumberSeeds.prn"}))
      return rc;
    if (!report_.open("slm_dwo_ms1.rec", "w")) return 1;
    if (!parameters_.open("parameters.prn", "w")) return 1;
    if (!seeds_.open("RandomNumberSeeds.prn", "w")) return 1;
    // pc keeps bare pointers to these members, as it does to the case files in tc_, so this object
    // has to stay in place until the last model run is over.
    pest_control& pc = tc_.pc;
    // Asked before every model run with the case files.
    pc.record_files.insert(pc.record_files.end(), {&report_, &parameters_, &seeds_});
    // Taken before the first sample, while it is still the value from the control file.
    saved_lambda_ = pc.rlambda1;
    int final_rc = 0;
    try {
      // All samples run before the first local search, so the report holds the complete sample
      // table ahead of the search results.
      sampling();
      std::fprintf(report_.get(), "\n\n                   RESULTS OF CT OPTIMIZATION RUNS\n\n\n");
      for (const sample_record& s : samples_) local_search(s);
      final_rc = leave_best_search(argc_, argv_, tc_, best_, report_.get());
    } catch (const calibration_interrupted& i) {
      return report_calibration_interruption(i, "multistart search", report_.get());
    } catch (const calibration_cannot_score&) {
      return 1;  // a record could not be written: said already
    }
    pest_close_templates(pc, tc_.template_files);
    pest_close_instructions(pc, tc_.instruction_files);
    // Failed runs and searches without effect printed their reasons: the
    // mode went on, and ends well when one search found a best set.
    if (samples_.empty())
      tally_.none_started_because = format_string("every one of its %d sample runs failed", n_samples_);
    return global_mode_ending("multistart search", best_, final_rc, tally_, tc_, report_.get());
  }

  void sampling() {
    pest_control& pc = tc_.pc;
    std::FILE* report = report_.get();
    // A copy moves on from sample to sample, and seed_ keeps the number read from "ms.in" for the
    // report.
    std::uint32_t state = seed_;
    for (int k = 1; k <= n_samples_; ++k) {
      // random_start changes this seed through its reference, so the value written below is the
      // one after the draws, not the one returned here.
      int seed = next_sample_seed(state);
      random_start(pc, seed, deviates_);
      retie_parameters(pc);
      // The generator state the draws left, and every parameter's start.
      std::fprintf(seeds_.get(), "%d\n", seed);
      // Written before the model runs, so a sample that fails still has its line and line k
      // belongs to sample k.
      for (int j = 1; j <= pc.npar; ++j) std::fprintf(parameters_.get(), "%.12E\t", natural_value(pc.pars[j]));
      std::fprintf(parameters_.get(), "\n");
      sample_record s;
      const bool ran = evaluate_sample(argc_, argv_, tc_, k, s);
      // Comes before the test for failure, so the table gets its headings even when the first
      // sample did not run.
      if (k == 1) {
        std::fprintf(report, "                        CT_MS1 CONTROL INFORMATION\n\n");
        std::fprintf(report, "Input unsigned long random seed                             : %u\n", seed_);
        std::fprintf(report, "Number of pre-inversion runs to carry out                   : %d\n", n_samples_);
        std::fprintf(report, "Name of existing control file : %s\n\n", tc_.names.case_name.c_str());
        std::fprintf(report, "                   RESULTS OF PRE-INVERSION SAMPLE RUNS\n\n");
        write_adjustable_names(report, pc);
        std::fprintf(report, "Total\t");
        for (int g = 1; g <= pc.nobsgp; ++g) std::fprintf(report, "%s\t", pc.obs_groups[g].name.c_str());
        std::fprintf(report, "\n");
      }
      // A sample whose run failed has no objective: it gets no row and no
      // search (its seed and draws are spent all the same).
      if (!ran) {
        ++tally_.failed;
        continue;
      }
      write_adjustable_values(report, pc, s.values, "%lf\t");
      // Starts with the total in element 0, which matches the "Total" heading placed before the
      // group names.
      for (const double phi : s.phi) std::fprintf(report, "%lf\t", phi);
      std::fprintf(report, "\n");
      samples_.push_back(std::move(s));
    }
  }

  void local_search(const sample_record& s) {
    pest_control& pc = tc_.pc;
    // Each search starts with the same lambda, whatever the runs before it left in pc, so its
    // result does not depend on the order of the samples through this value.
    pc.rlambda1 = saved_lambda_;
    set_sample_values(pc, s);
    const int rc = lm_optimise(local_search_argc(argc_), argv_, pc, tc_.names, tc_.rec.get(), tc_.sen.get(),
                               tc_.mtt.get(), tc_.par.get(), tc_.template_files, tc_.instruction_files);
    // Only a search that returned 0 can become the best. The values are taken from pc at once,
    // before the next search overwrites them.
    if (tally_.count_search(rc)) best_.note(s.number, pc, group_phi_total(pc));
    std::FILE* report = report_.get();
    // Written for a failed search too, with the values pc holds at that moment. The number is that
    // of the sample, so gaps appear where samples failed.
    std::fprintf(report, " Results of CT inversion run number %d --->\n\n", s.number);
    write_search_tables(report, pc, s, "%lf", "%lf");
    std::fprintf(report, "\n\n");
  }

  const int argc_;
  char** const argv_;
  tool_case tc_;
  case_file report_;
  case_file parameters_;
  case_file seeds_;
  std::uint32_t seed_ = 0;
  int n_samples_ = 0;
  double saved_lambda_ = 0.0;
  // Kept as a member so that the generator's state carries over from one sample to the next.
  uniform_deviate_state deviates_;
  // Holds just the samples that ran: if number 2 of 3 fails, the entries are numbered 1 and 3.
  std::vector<sample_record> samples_;
  best_search best_;
  search_tally tally_;
};

}  // namespace

int run_multistart(int argc, char** argv, const run_plan* plan) {
  // The temporary object lives until run() has returned, so its files are closed and checked
  // before it is destroyed.
  return run_guarded([&] { return multistart(argc, argv).run(plan); });
}

}  // namespace kavro
