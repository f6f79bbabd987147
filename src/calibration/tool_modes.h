// The modes of the calibration tool ("-slm", "-ms", "-tr", "-mlsl") and the
// start they share: the control file read and checked, its template and
// instruction files opened, the parameters validated and the case files
// opened.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/case_record.h"
#include "calibration/numeric_toolkit.h"
#include "calibration/pest_control.h"
#include "calibration/template_instruction_files.h"
#include "framework/program_entry.h"

namespace kavro {

struct run_plan;

struct file_closer {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// A file the tool writes through a mode's life: the case's record,
// sensitivities, parameter values and the file created empty, a mode's
// report, its draws and seeds. Its writes are checked when it closes.
class case_file {
 public:
  // Opens `name` in `mode`; false after "Error: cannot open the file NAME.".
  bool open(const std::string& name, const char* mode);
  std::FILE* get() const { return file_.get(); }
  // Flushes, asks for a write error and closes (harmless when closed); a
  // failure (a full disk, a quota, an I/O error) is printed as "Error:
  // writing FILE failed: REASON" and gives false.
  bool close();
  // Flushes and asks for a write error, leaving the file open; a failure is
  // printed as by close (once: close then names it no more) and gives false.
  bool check();

 private:
  std::unique_ptr<std::FILE, file_closer> file_;  // closed unchecked only on a path that already failed
  std::string name_;
  bool failed_ = false;  // its failed write was named already
};

// While a mode runs, every model run checks its outputs against the tool's
// own files (set once the control file is accepted, cleared with the mode).
struct caller_files_scope {
  caller_files_scope() = default;
  caller_files_scope(const caller_files_scope&) = delete;
  caller_files_scope& operator=(const caller_files_scope&) = delete;
  ~caller_files_scope() {
    if (active) set_caller_files({});
  }
  void set(std::vector<caller_file> files) {
    set_caller_files(std::move(files));
    active = true;
  }
  bool active = false;
};

// What a mode owns for its whole life.
struct tool_case {
  pest_control pc;
  pest_file_handles template_files;
  pest_file_handles instruction_files;
  output_file_names names;
  case_file rec;  // the record file
  case_file sen;  // parameter sensitivities
  case_file mtt;  // created empty
  case_file par;  // parameter values
  caller_files_scope in_check;  // the tool's files, guarded in every model run
};

// The start every mode shares: prints `banner`, reads the control file
// argv[2] (its model runs follow `plan`, the system's own run when null),
// opens and checks the template and instruction files, deletes a stop file
// left by an earlier run, refuses a prediction-mode file with
// `prediction_message`, a file without an adjustable parameter and start
// values outside their bounds, and opens the case files (the record and
// sensitivity files appended to when argv[3] is "/r"). 0 when the mode can
// go on, otherwise the mode's result (1): nothing has run and no case file
// was created.
int tool_common_start(int argc, char** argv, std::string_view banner, std::string_view prediction_message,
                      const run_plan* plan, tool_case& tc);
// The two halves of the common start, for the global searches, which read
// their own input file between them: everything up to the case files, and
// the case files, refused when one is named like a file of the mode
// (`mode_files`).
int tool_check_control(int argc, char** argv, std::string_view banner, std::string_view prediction_message,
                       const run_plan* plan, tool_case& tc);
int tool_open_case_files(int argc, char** argv, tool_case& tc, std::initializer_list<std::string_view> mode_files = {});

// A mode run whose failed allocation ends it with result 1 after the
// tool's message, instead of ending the process.
template <class Mode>
int run_guarded(Mode&& mode) {
  try {
    return mode();
  } catch (const std::bad_alloc&) {
    std::printf("Not enough memory to allocate buffer\n");
    return 1;
  }
}

// Closes the case files of `tc` and `more`, each checked: `rc` when every
// one was written whole, else 1 after the message naming each that was not.
int close_case_files(int rc, tool_case& tc, std::initializer_list<case_file*> more = {});

// The values of a global search's input file ("ms.in", "tr.in",
// "mlsl.in"), read in order. Each read names its item; the first that fails
// prints "Error in the input file NAME, item K (ITEM): ..." and every later
// read fails too.
// Most model runs a sample of a global search may ask for: the bound of the
// run counts of "-b" and "-m".
inline constexpr int max_sample_runs = static_cast<int>(max_batch_runs);

class mode_input {
 public:
  // False after a message when the file cannot be read.
  bool open(const std::string& file);
  bool word(const char* item, std::string& out);
  // An unsigned decimal integer (0 to 4294967295).
  bool seed(const char* item, std::uint32_t& out);
  // An integer from `least` to `most`.
  bool count(const char* item, int least, int& out, int most = std::numeric_limits<int>::max());
  // A finite real strictly above `above` and at most `at_most`.
  bool real(const char* item, double above, double at_most, double& out);
  bool ok() const { return ok_; }

 private:
  bool take(const char* item, std::string& out);
  bool fail(const char* item, const std::string& what);
  std::string file_;
  std::vector<std::string> words_;
  std::vector<int> word_lines_;  // the file line of each word
  std::size_t pos_ = 0;
  int item_ = 0;
  bool ok_ = false;
};

// The seed of the next sample: a 32-bit state stepped as state * 1664525 +
// 1013904223 (mod 2^32), times -0.5, truncated toward zero. The seed is zero
// or negative, so every sample starts a fresh sequence of uniform_deviate.
int next_sample_seed(std::uint32_t& state);

// A random starting point: every adjustable parameter drawn uniformly
// between its bounds in natural units (a "log" parameter between 10^lower
// and 10^upper), one deviate each in control-file order. Tied and fixed
// parameters draw nothing. 0.
int random_start(pest_control& pc, int& seed, uniform_deviate_state& deviates);
// The critical distance of multi-level single linkage after t samples:
// (1 / sqrt(pi)) (Gamma(1 + n/2) V sigma ln(t) / t)^(1/n), n the adjustable
// parameters, V the product of their (transformed) bound ranges, sigma
// pc.mlsl_sigma. 0 for t below 1. 0.
int mlsl_critical_distance(const pest_control& pc, int t, double& distance);

// The reduced sample of multi-level single linkage: the best fraction gamma
// of t samples, truncated.
int mlsl_reduced_size(double gamma, int t);
// The Bayesian stopping rule of multi-level single linkage: with w distinct
// minima found from nr reduced-sample points, the expected number of minima
// is within half of w.
bool mlsl_bayesian_stop(int w, double nr);

// Every tied parameter at its ratio times its parent's natural value.
void retie_parameters(pest_control& pc);

// The objective of the current set: the sum of the observation groups' phi.
double group_phi_total(const pest_control& pc);

// One global search's storage of its samples: every parameter's
// (transformed) value and the objective with each group's part, for the
// samples whose evaluation ran.
struct sample_record {
  int number = 0;              // the sample's place in the drawing order, from 1
  std::vector<double> values;  // [1..npar]
  std::vector<double> phi;     // [0] the objective, [g] group g's part
};

// Evaluates the current values by one model run (a search of NOPTMAX 0 with
// the mode's case files); the sample's record when it ran, its number
// `number`. False when the run failed.
bool evaluate_sample(int argc, char** argv, tool_case& tc, int number, sample_record& out);

// Every parameter's value from a sample.
void set_sample_values(pest_control& pc, const sample_record& s);

// The arguments a global search hands its local searches: no "/r", since a
// global search starts its local searches afresh.
int local_search_argc(int argc);

// The tables of a local search's report: each adjustable parameter's
// natural value at the start (`start`) and now, with `value_format`; the
// objective and each group's part at the start and now, with `phi_format`.
void write_search_tables(std::FILE* f, const pest_control& pc, const sample_record& start, const char* value_format,
                         const char* phi_format);

// "%s\t" with each adjustable parameter's name.
void write_adjustable_names(std::FILE* f, const pest_control& pc);
// `format` with the natural value of each adjustable parameter in `values` (transformed, 1..npar).
void write_adjustable_values(std::FILE* f, const pest_control& pc, const std::vector<double>& values,
                             const char* format);

// The best of a global search's local searches: the lowest final objective,
// the earliest search on ties. A search that failed takes no part.
struct best_search {
  int number = 0;              // the search's number in the mode's report; 0 before any
  double phi = 0.0;            // its final objective
  std::vector<double> values;  // [1..npar] its final values (transformed)

  void note(int search_number, const pest_control& pc, double final_phi);
};

// After a global search's last local search: every parameter at the best
// search's values, case.par rewritten and one model run with them (so
// "values.in" and the model outputs are the best set's), and the mode's
// report and case.rec end with "best: inversion run number K, objective
// function value X". 0, or the model run's result.
int leave_best_search(int argc, char** argv, tool_case& tc, const best_search& best, std::FILE* report);

// Names, on the console and in `rec`, each adjustable parameter's value
// within 1 % of its range of a bound (natural units) and not on it.
void report_tool_values_on_bounds(const pest_control& pc, std::FILE* rec);

// How the runs of a global mode ("-ms", "-tr", "-mlsl") went, counted apart.
struct search_tally {
  int started = 0;    // local searches started
  int failed = 0;     // sample runs and local searches that stopped on a failed model run
  int no_effect = 0;  // local searches that ended with no adjustable parameter having an effect
  std::string none_started_because;  // why no local search started, set by the mode when none did
  // Counts a local search's result; true when it ended normally with effect
  // (its end may be the best set).
  bool count_search(int rc);
};

// The ending of a global mode, on the console and in `report` (when open):
// the best search and the counts, or, when no local search started, why.
// 0 when a best set was found and its final run (`final_rc`) ran; otherwise
// 1 after an error saying why. Without a best set the ending goes to the
// case record too, and the case's parameter value file, which holds the
// values of the last model run, is removed: it must not read as a result.
int global_mode_ending(const char* mode, const best_search& best, int final_rc, const search_tally& tally,
                       tool_case& tc, std::FILE* report);

// Writes `text` to standard output as it is.
inline void print_text(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace kavro
