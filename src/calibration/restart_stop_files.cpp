/*
 * Saves the state of a Levenberg-Marquardt search as text, restores it, and polls a stop file that
 * can end the process. The restart file holds bare values without names or array sizes, so
 * lm_write_restart and lm_read_restart must handle the same items in the same order and take the
 * sizes from the control record. Reading splits the file into words, which restart_reader hands
 * out one by one under the item being read. The values gather in local structures and reach the
 * caller's state and control record only after the last word has been accepted.
 */
#include "calibration/restart_stop_files.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "calibration/case_record.h"
#include "calibration/pest_control.h"
#include "calibration/pest_text.h"

namespace kavro {

namespace {

// Every real of the file in exponent form with 17 significant digits, so a
// value reads back bit for bit (1e-20 included).
void put_real(std::FILE* f, double v) { std::fprintf(f, "%.16e\n", v); }
void put_int(std::FILE* f, int v) { std::fprintf(f, "%d\n", v); }

// Writes one matrix row per line, with indices from 1. The line breaks are for people: the reader
// splits at any blank, so only the order of the values matters, row by row as in read_matrix.
void put_matrix(std::FILE* f, const dmat& m, int rows, int cols) {
  for (int i = 1; i <= rows; ++i) {
    for (int j = 1; j <= cols; ++j) std::fprintf(f, "%.16e\t", m[i][j]);
    std::fprintf(f, "\n");
  }
}

// Row count of both Jacobian matrices, shared by writer and reader so that they agree: 10
// observations and 2 prior items give 12 rows.
int restart_rows(const pest_control& pc) { return pc.nobs + pc.nprior; }

// The values of the file in order, each checked against the item it is read for.
class restart_reader {
 public:
  restart_reader(std::string file, std::vector<std::string> words) : file_(std::move(file)), words_(std::move(words)) {}

  // Carries no data, because fail has already printed the message when it throws this.
  // lm_read_restart catches it and returns 1.
  struct refused {};

  // Labels the reads that follow for the message of fail, so it must be called before them. A
  // matrix or vector is one item however many words it takes. The name is kept as a pointer, not
  // copied, so it must outlive the reader; the callers pass string literals.
  void item(int number, const char* name) {
    item_ = number;
    name_ = name;
  }
  double real() {
    const std::string& w = next();
    if (const std::optional<double> v = parse_whole_double(w)) return *v;
    fail("is not a finite real number: \"" + w + "\"");
  }
  // A real that may be infinite: the objective ratio of the first
  // iteration, which the reader recomputes anyway.
  double real_or_infinite() {
    // strtod accepts "inf", the text that fprintf writes for an infinite ratio. The end pointer
    // must reach the end of the word, so "1.5x" is refused, and so is a NaN.
    const std::string& w = next();
    char* end = nullptr;
    const double v = std::strtod(w.c_str(), &end);
    if (!w.empty() && end == w.c_str() + w.size() && !std::isnan(v)) return v;
    fail("is not a real number: \"" + w + "\"");
  }
  int integer() {
    const std::string& w = next();
    if (const std::optional<int> v = parse_whole_int(w)) return *v;
    fail("is not an integer: \"" + w + "\"");
  }
  // Words left over mean that the file was written for larger sizes. Since values are known by
  // position alone, the ones already read may then belong to other items, so the whole file is
  // refused.
  void finish() {
    if (pos_ < words_.size())
      fail("is followed by further data: the file does not fit the sizes of the control file");
  }
  // Never returns, which is why the number readers need no return statement after calling it.
  [[noreturn]] void fail(const std::string& what) {
    std::printf("Error reading the restart file %s: item %d (%s) %s.\n", file_.c_str(), item_, name_, what.c_str());
    throw refused{};
  }

 private:
  const std::string& next() {
    // fail throws here, so the index below stays within words_.
    if (pos_ >= words_.size()) fail("is missing: the file ends early");
    return words_[pos_++];
  }
  std::string file_;
  std::vector<std::string> words_;
  // Index of the next unread word; next advances it, and finish compares it with the word count.
  std::size_t pos_ = 0;
  int item_ = 0;
  const char* name_ = "";
};

void read_matrix(restart_reader& in, dmat& m, int rows, int cols) {
  m.allocate(rows, cols);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) m[i][j] = in.real();
}

void read_vector(restart_reader& in, dvec& v, int n) {
  v.allocate(n);
  for (int i = 1; i <= n; ++i) v[i] = in.real();
}

// What the file sets in the control record, applied only after a full read.
struct control_items {
  int method = 0, full_update = 0, cyclic_columns = 0;
  double full_update_threshold = 0.0, phi_ratio = 0.0, rlambda1 = 0.0;
  // Sized by read_vector while reading: both simulated vectors by nobs, values by npar and
  // group_phi by nobsgp.
  dvec simulated, simulated_2, values, group_phi;
};

}  // namespace

// An objective of 80 after one of 100 gives 0.8. The test for zero also keeps 0 over 0 from
// becoming a NaN, which real_or_infinite would refuse when the file is read back.
double lm_phi_ratio(double current_phi, double previous_phi) {
  if (previous_phi != 0.0) return current_phi / previous_phi;
  return std::numeric_limits<double>::infinity();
}

// A change in the order or number of the values written here needs the same change in
// lm_read_restart, or later values land in the wrong items.
int lm_write_restart(const lm_search_state& s, const pest_control& pc, const output_file_names& names) {
  // Gathered in memory, then written whole under a temporary name, every
  // write checked: a failed write leaves the restart file before it.
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&buffer, &size);
  if (!f) {
    std::printf("Error: cannot create the restart file %s.\n", names.rst_name.c_str());
    return 1;
  }
  const int rows = restart_rows(pc);
  put_int(f, pc.method);
  put_int(f, pc.full_update);
  put_real(f, pc.full_update_threshold);
  put_int(f, pc.cyclic_columns);
  put_real(f, pc.phi_ratio);
  put_matrix(f, s.jacobian, rows, pc.n_adjustable);
  put_matrix(f, s.jacobian_best, rows, pc.n_adjustable);
  put_int(f, s.iteration);
  put_real(f, s.current_phi);
  put_real(f, s.previous_phi);
  // The reader takes the number of entries from the iteration written above, so that has to come
  // first: iteration 3 is followed by three history values after the two objectives.
  for (int k = 1; k <= s.iteration && k <= s.phi_history.size(); ++k) put_real(f, s.phi_history[k]);
  for (int k = 1; k <= pc.npar; ++k) put_real(f, s.best_values[k]);
  for (int k = 1; k <= pc.nobs; ++k) put_real(f, s.best_simulated[k]);
  put_real(f, s.best_phi);
  put_int(f, s.best_iteration);
  put_int(f, s.central_switch);
  for (int k = 1; k <= pc.nobs; ++k) put_real(f, pc.obs[k].simulated);
  for (int k = 1; k <= pc.nobs; ++k) put_real(f, pc.obs[k].simulated_2);
  for (int k = 1; k <= pc.npar; ++k) put_real(f, pc.pars[k].value);
  for (int k = 1; k <= pc.nobsgp; ++k) put_real(f, pc.obs_groups[k].phi);
  put_real(f, pc.rlambda1);
  put_real(f, s.max_rel_change);
  put_int(f, s.n_small_change);
  put_real(f, s.last_rel_change);
  for (int k = 1; k <= pc.n_adjustable; ++k) put_real(f, s.start_values[k]);
  put_int(f, s.model_calls);
  put_int(f, s.cyclic_cursor);
  // Asked before the close, since the stream may not be used afterwards.
  const bool failed = std::ferror(f) != 0;
  // open_memstream brings buffer and size up to date on a flush or close, so both are read only
  // after this line.
  const bool closed = std::fclose(f) == 0;
  const std::string bytes(buffer ? buffer : "", buffer ? size : 0);
  // The memory of open_memstream belongs to the caller; it is freed before the check so that the
  // failure path releases it too.
  std::free(buffer);
  if (!closed || failed) {
    std::printf("Error: cannot write the restart file %s.\n", names.rst_name.c_str());
    return 1;
  }
  return write_tool_file(names.rst_name, bytes) ? 0 : 1;
}

int lm_read_restart(lm_search_state& state, pest_control& pc, const output_file_names& names) {
  const std::optional<std::string> bytes = read_file_bytes(names.rst_name);
  if (!bytes) {
    std::printf("\n\nError opening the restart file.\n");
    std::printf("Possibly previous run was not halted prematurely.\n\n");
    // Whoever stopped a search early must learn that /r cannot resume it.
    std::printf(
        "There is no %s: a search writes it at the end of each of its iterations under RSTFLE restart, "
        "so one stopped by pest.stp before its first iteration ended, or run with norestart, has none to "
        "resume from; run the case again without /r.\n",
        names.rst_name.c_str());
    std::fflush(stdout);
    std::exit(1);
  }
  restart_reader in(names.rst_name, split_words(*bytes));
  const int rows = restart_rows(pc);
  // With noptmax 10 the history holds 11 entries. With noptmax below 1 the size is 0, so the range
  // check refuses every iteration number. The cast comes before the addition so that the sum is
  // not formed as an int.
  const long history_size = pc.noptmax >= 1 ? static_cast<long>(pc.noptmax) + 1 : 0;
  lm_restart_items s;
  control_items c;
  try {
    in.item(1, "method");
    c.method = in.integer();
    in.item(2, "full_update");
    c.full_update = in.integer();
    in.item(3, "full_update_threshold");
    c.full_update_threshold = in.real();
    in.item(4, "cyclic_columns");
    c.cyclic_columns = in.integer();
    in.item(5, "phi_ratio");
    // Read although it is recomputed further down: its word must be consumed to keep the following
    // items in place, and it may be infinite.
    c.phi_ratio = in.real_or_infinite();
    in.item(6, "jacobian");
    read_matrix(in, s.jacobian, rows, pc.n_adjustable);
    in.item(7, "jacobian_best");
    read_matrix(in, s.jacobian_best, rows, pc.n_adjustable);
    in.item(8, "iteration");
    s.iteration = in.integer();
    // Must come before the history is filled: the iteration is the loop bound there, and a larger
    // one would write past the end of phi_history.
    if (s.iteration < 1 || s.iteration > history_size)
      in.fail("is " + std::to_string(s.iteration) + ", outside 1 to NOPTMAX + 1 of the control file");
    in.item(9, "current_phi");
    s.current_phi = in.real();
    in.item(10, "previous_phi");
    s.previous_phi = in.real();
    // Replaces the ratio read as item 5, so it always matches the two objectives just read.
    c.phi_ratio = lm_phi_ratio(s.current_phi, s.previous_phi);
    in.item(11, "phi_history");
    s.phi_history.allocate(history_size);
    for (int k = 1; k <= s.iteration; ++k) s.phi_history[k] = in.real();
    in.item(12, "best_values");
    read_vector(in, s.best_values, pc.npar);
    in.item(13, "best_simulated");
    read_vector(in, s.best_simulated, pc.nobs);
    in.item(14, "best_phi");
    s.best_phi = in.real();
    in.item(15, "best_iteration");
    s.best_iteration = in.integer();
    in.item(16, "central_switch");
    s.central_switch = in.integer();
    in.item(17, "simulated");
    read_vector(in, c.simulated, pc.nobs);
    in.item(18, "simulated_2");
    read_vector(in, c.simulated_2, pc.nobs);
    in.item(19, "parameter values");
    read_vector(in, c.values, pc.npar);
    in.item(20, "observation group phi");
    read_vector(in, c.group_phi, pc.nobsgp);
    in.item(21, "rlambda1");
    c.rlambda1 = in.real();
    in.item(22, "max_rel_change");
    s.max_rel_change = in.real();
    in.item(23, "n_small_change");
    s.n_small_change = in.integer();
    in.item(24, "last_rel_change");
    s.last_rel_change = in.real();
    in.item(25, "start_values");
    read_vector(in, s.start_values, pc.n_adjustable);
    in.item(26, "model_calls");
    s.model_calls = in.integer();
    in.item(27, "cyclic_cursor");
    s.cyclic_cursor = in.integer();
    // The last check that can refuse the file, so it stands before the first change to state or
    // pc.
    in.finish();
  } catch (const restart_reader::refused&) {
    return 1;
  }
  // The cast limits the assignment to the base part. Members that lm_search_state adds, such as
  // weight_matrix and adjustable_list, keep what the caller put there.
  static_cast<lm_restart_items&>(state) = std::move(s);
  pc.method = c.method;
  pc.full_update = c.full_update;
  pc.full_update_threshold = c.full_update_threshold;
  pc.cyclic_columns = c.cyclic_columns;
  pc.phi_ratio = c.phi_ratio;
  // Copied element by element because the control record keeps these values inside its observation
  // records; the same holds for the parameters and groups below.
  for (int k = 1; k <= pc.nobs; ++k) {
    pc.obs[k].simulated = c.simulated[k];
    pc.obs[k].simulated_2 = c.simulated_2[k];
  }
  for (int k = 1; k <= pc.npar; ++k) pc.pars[k].value = c.values[k];
  for (int k = 1; k <= pc.nobsgp; ++k) pc.obs_groups[k].phi = c.group_phi[k];
  pc.rlambda1 = c.rlambda1;
  return 0;
}

// Without a readable pest.stp in the working directory the search simply goes on.
int check_stop_file() {
  const std::optional<std::string> bytes = read_file_bytes("pest.stp");
  if (!bytes) return 0;
  const char* begin = bytes->c_str();
  char* end = nullptr;
  const long value = std::strtol(begin, &end, 10);
  // strtol skips leading blanks and stops at the first character that is not a digit, so "2 now"
  // counts as 2. Where no digits are found it leaves end at begin, which tells an empty file or
  // plain text from a number.
  const bool number = end != begin;
  if (number && value == 1) {
    std::fflush(stdout);
    std::exit(0);
  }
  if (number && value == 2) {
    std::printf("\n\nThe toolbox does not currently support\n");
    std::printf("ceasing execution with a full parameter statistics printout.\n\n");
    std::fflush(stdout);
    std::exit(0);
  }
  if (number && value == 3) {
    std::printf("\n\nThe toolbox does not currently support pausing execution.\n\n");
    std::fflush(stdout);
    std::exit(0);
  }
  // Reached for text, an empty file or another number such as 0; once the file is gone, later
  // checks do not read it again.
  std::remove("pest.stp");
  return 0;
}

}  // namespace kavro
