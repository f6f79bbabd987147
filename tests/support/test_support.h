// Helpers shared by the test binaries: scratch folders, running the kavro
// program as a user would, and reading back what it wrote.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kavro_test {

// A fresh empty folder under the system temporary folder, removed again when
// the object goes out of scope.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Under the sanitizers a whole run takes five to ten times as long as in the
// plain build. A table whose rows walk the same code with other figures (a
// longer run, another rate or step, a second cut, the same small project on
// more threads, whose loops run on one thread anyway) keeps there the rows
// that reach each path once; `make test` runs them all.
#ifdef KAVRO_SANITIZE_BUILD
inline constexpr bool sanitized_build = true;
#else
inline constexpr bool sanitized_build = false;
#endif

struct run_result {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `program` with `args` inside folder `cwd` (standard input from
// `stdin_text`, environment additions as NAME=VALUE) and waits for it.
// Where the OpenMP runtime is LLVM's (the sanitized clang builds), this
// build's program (kavro_binary(), alone or under /usr/bin/timeout) is run
// as its entry function in a forked copy of the test process, set as a new
// program is (see reset_process_switches; OMP_NUM_THREADS read from the
// environment, a timeout's limit kept as an alarm, which ends the run with
// 128 + SIGALRM): the same code from the command line on, without the
// start-up of a sanitized program, which costs more than most test runs.
run_result run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& cwd, const std::string& stdin_text = "",
                       const std::vector<std::string>& env = {});

// The process-wide file-name and replacement switches as a new process has
// them.
void reset_process_switches();

// Runs `body` in a forked copy of this process as the program runs it:
// inside folder `cwd` (when given), the process-wide switches as a new
// process has them, SIGINT and SIGTERM caught as the program catches them,
// the console written to `console`. The status the copy ended with (128 +
// the signal when a signal ended it). A signal's note stays in the copy.
int in_forked_program(const std::function<int()>& body, const std::filesystem::path& console,
                      const std::filesystem::path& cwd = {});

// The kavro binary of this build.
std::filesystem::path kavro_binary();
// The folder of test fixtures.
std::filesystem::path data_dir();

std::string read_file(const std::filesystem::path& p);
// Every file of folder `dir` with its bytes, to tell afterwards that a run
// left its inputs as they were.
std::map<std::filesystem::path, std::string> files_of(const std::filesystem::path& dir);
void write_file(const std::filesystem::path& p, const std::string& text);
// Number of lines of a text file (0 when it does not exist).
int count_lines(const std::filesystem::path& p);
// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);
// The blocks of a report, each from an occurrence of `marker` to the next.
std::vector<std::string> marked_blocks(const std::string& text, const std::string& marker);
// The event blocks of a run's summary in their order, each from its
// "SIMULATION SUMMARY- EVENT n" heading to the next.
std::vector<std::string> event_blocks(const std::string& summary);
// True when `part` occurs in `text`.
inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// What `f()` prints on standard output.
template <class F>
std::string console_of(F&& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}
// The path of fixture `name` of the input readers' tests (tests/data/input).
inline std::string data_file(const char* name) { return (data_dir() / "input" / name).string(); }
// True when the two arrays hold the same bits (so NaN equals NaN).
bool bitwise_equal(const std::vector<double>& a, const std::vector<double>& b);
// The number printed after the first `label` in `text`; NaN when the label
// is absent.
double figure(const std::string& text, const std::string& label);
// The number after the first `label` in `text` past its leader of dots,
// blanks, "%" or "=" (as in "Soil mass balance error % ....   0.0000");
// NaN when the label or a number after it is absent.
double figure_after_leader(const std::string& text, const std::string& label);

// A mapping table of overland boundary cells over the index map `map`
// (whose ID 1 cells are free and ID 2 cells the boundary): the boundary's
// `type` and `value` (a level, or the index of the one time series, "Flux",
// of a given flux), `description` its row's words.
std::string overland_boundary_table(const std::string& map, const char* description, int type, double value);

// Gives the project `project` in `dir` a stream boundary series of a nested
// run (XYBDYINPUT_STTIMESERIES) at `link_node` ("link node"): the time
// series "wd" of `q` m3/s all through July 2010, in wd.ts and xyst.txt.
void add_stream_boundary_series(const std::filesystem::path& dir, const std::string& project,
                                const std::string& link_node, double q);

// The threads that a NUM_THREADS card asking for `asked` gives on this
// machine: never more than its processors.
int threads_granted(int asked);
// What the NUM_THREADS card prints when it asks for `asked` threads: the
// warning that caps it where this machine has fewer processors, then the
// thread level set.
std::string thread_card_console(int asked);

// The text without what may differ between runs that must otherwise write
// the same: the lines that carry wall-clock seconds ("(s)", "Run time:"),
// the thread count ("thread level", the program's "... total threads."
// banner, which follows the machine's load), and the warning that caps NUM_THREADS
// at the machine's processors, which a small machine gives and a large one
// does not (with the "No Warnings." line its absence leaves behind).
std::string without_timing(const std::string& text);

// `project` with the line of `card` replaced by the card and `value`, or the
// card appended when the project has none.
std::string with_card(const std::string& project, const std::string& card, const std::string& value);
// `project` without the line of `card`.
std::string without_card(const std::string& project, const std::string& card);

// The progress lines of a console ("event  1 elapsed time ... Qout= ...").
bool is_progress_line(const std::string& line);
std::vector<std::string> progress_lines(const std::string& console);
// Elapsed minutes and outlet discharge (m3/s) of one progress line; -1 for
// what the line does not hold.
struct progress {
  double minutes = -1.0;
  double qout = -1.0;
};
progress parse_progress(const std::string& line);

// Writes an ASCII grid of rows x cols cells of `dx` metres (south-west
// corner at 500, 1000) with value(row, col) for row and column from 1,
// printed with `format` ("%.4f" for elevations, "%.0f" for masks).
void write_grid(const std::filesystem::path& p, int rows, int cols, double dx,
                const std::function<double(int, int)>& value, const char* format = "%.4f");

// The tilted plane: 60 x 40 cells of 10 m falling 0.1 m per row southwards
// and 0.05 m per column eastwards, outlet at the south-east corner, under
// the storm of the kinematic plane's project (36 mm/h) for 60 min, run for
// `minutes` in 2 s steps. Writes tilted_mask.asc and tilted_elevation.asc
// into `dir` and returns the project text.
std::string tilted_plane_project(const std::filesystem::path& dir, int minutes);

// What a batch run left in `dir`: each 0000_<name> compared with its
// 0001_<name> twin, timing lines dropped. `differing` names the files whose
// twin differs or is missing.
struct batch_comparison {
  int compared = 0;
  std::vector<std::string> differing;
};
batch_comparison compare_batch_runs(const std::filesystem::path& dir);

// The frames of an ASCII map dataset: time (min) and the `cells` active
// cells' values of each "TS" block.
struct dataset_frame {
  double minutes = 0.0;
  std::vector<double> values;
};
std::vector<dataset_frame> dataset_frames(const std::string& text, int cells);

// The mapping table of a partly built-over grid (OVR_FLOW_BLOCK) on the index
// map `index_map`: id 1 is built over by the share `blocked` (a number as
// written in the table), id 2 is open.
std::string blocked_share_table(const std::string& index_map, const std::string& blocked);

// The row of ID 1 of a mapping table, its values from column 87 (12 columns
// each), as the contaminant table reads them.
std::string first_id_row(const std::vector<std::string>& values);

}  // namespace kavro_test
