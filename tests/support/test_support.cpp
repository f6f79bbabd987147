/*
 * Starts the program under test in a child process, then takes its console text and output files
 * apart into figures that a test can assert on. run_program picks how the child starts (a fresh
 * exec, or the entry function in a forked copy), and either way run_child feeds its input, drains
 * both outputs and turns the wait status into an exit code. in_forked_program is the lighter
 * route, with the console sent to a file. The remaining functions build project cards, tables and
 * grids as text, or parse such text back; with_card and without_card share card_line, and the disk
 * access goes mostly through read_file and write_file.
 */
#include "test_support.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/program_entry.h"
#include "framework/readers.h"
#include "framework/replace_pairs.h"
#include "framework/run_globals.h"
#include "framework/run_interrupt.h"

namespace kavro_test {

namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / ("kavro_test_" + std::to_string(::getpid()) + "_" +
                                              std::to_string(rd()));
    std::error_code ec;
    // create_directory returns true just for a folder it made itself, so a name already taken
    // leads to another draw instead of two tests sharing a folder.
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch folder");
}

scratch_dir::~scratch_dir() {
  // With an error code remove_all reports a file system failure there instead of throwing, and an
  // exception leaving a destructor would end the test process.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {

// Reads until end of file, which a pipe reports once no process holds its write end; the parent
// therefore closes its own copies first. A read error also ends the loop, with the text so far
// returned.
std::string slurp_fd(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// Forks, and in the child redirects the standard streams to pipes, enters
// `cwd`, adds `env` and calls `child` (which never returns); the parent feeds
// `stdin_text`, collects both outputs and waits.
template <class Child>
run_result run_child(const fs::path& cwd, const std::string& stdin_text, const std::vector<std::string>& env,
                     Child child) {
  // In each pair element 0 is the read end and element 1 the write end.
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe(in_pipe) || ::pipe(out_pipe) || ::pipe(err_pipe)) throw std::runtime_error("pipe failed");
  // What this process has buffered must not be written twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // _exit leaves without running the exit handlers of the copied test process. 126 marks a
    // folder that could not be entered, apart from the 127 of a failed exec.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    // putenv keeps the pointer itself, so the strings must outlive the call; they do, since the
    // child never returns from this function.
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    child();
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The input is written from its own thread because a child may fill an output pipe before it has
  // read all its input; with one thread both sides would wait for each other.
  std::thread feeder([&] {
    // A program that ends without reading all its input closes the pipe:
    // the write then fails with EPIPE in this thread alone, instead of a
    // SIGPIPE that would end the whole test process. A signal the write
    // left pending is taken before the thread ends.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    size_t off = 0;
    while (off < stdin_text.size()) {
      // A write to a pipe may take fewer bytes than offered, so the loop goes on from the offset
      // reached.
      ssize_t n = ::write(in_pipe[1], stdin_text.data() + off, stdin_text.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(in_pipe[1]);
    // A zero timeout makes sigtimedwait a poll: it returns the pending signal, or -1 at once when
    // there is none.
    const timespec no_wait{};
    while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
    }
  });
  run_result r;
  // Both outputs are drained at the same time. Reading one to its end first would block a child
  // that has filled the other pipe. The two threads write different members of r, so they need no
  // lock.
  std::thread err_reader([&] { r.err = slurp_fd(err_pipe[0]); });
  r.out = slurp_fd(out_pipe[0]);
  // The threads use r and the pipe ends, so both are joined before the descriptors are closed and
  // r is returned.
  err_reader.join();
  feeder.join();
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A normal end gives the program's own status; a signal gives 128 plus its number, so SIGKILL
  // (9) reads as 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace

// Changes the calling process itself. The callers here have already forked, so the test process
// keeps its own settings.
void reset_process_switches() {
  kavro::run_prefix_on = 0;
  kavro::run_number = 0;
  kavro::replace_on = 0;
  kavro::free_replace_pairs();
  kavro::set_project_folder("");
  kavro::set_output_folder("");
}

int in_forked_program(const std::function<int()>& body, const fs::path& console, const fs::path& cwd) {
  // Empties the buffers before the fork; otherwise the child's later flush would write the
  // parent's pending text a second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The folder is entered before the console is opened, so a relative `console` path is taken
    // inside `cwd`. A failure of either step ends the copy with 126.
    if ((!cwd.empty() && ::chdir(cwd.c_str()) != 0) || !std::freopen(console.c_str(), "w", stdout)) ::_exit(126);
    reset_process_switches();
    kavro::catch_interruptions();
    const int status = body();
    // _exit does not flush the C streams, so without this the tail of the console file would be
    // lost. The parent sees the low 8 bits of the status: a body returning 256 reads as 0.
    std::fflush(nullptr);
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

// In a forked copy of the test process, what a newly started program has
// that the test may have changed: the switches above, no web mode, no quiet
// reading or pausing, and the thread count a new program takes (from
// OMP_NUM_THREADS when it is set, otherwise the processors other work
// leaves free).
void start_as_a_new_program() {
  reset_process_switches();
  kavro::web_mode = 0;
  kavro::super_quiet = 0;
  kavro::pause_flag = 0;
  const char* threads = std::getenv("OMP_NUM_THREADS");
  // atoi gives 0 for text that is no number, so an unset, zero, negative or unreadable setting
  // falls back to the default count. A list such as "4,2" gives 4.
  const int n = threads != nullptr && std::atoi(threads) > 0 ? std::atoi(threads) : kavro::default_thread_count();
  omp_set_num_threads(n);
  // The count is held both by OpenMP and by the run context, and the two must agree.
  kavro::run_context.thread_count = n;
}

// The arguments of this build's program when `program args` starts it,
// directly or under /usr/bin/timeout (whose limit goes to `seconds`).
std::optional<std::vector<std::string>> program_arguments(const fs::path& program,
                                                          const std::vector<std::string>& args, unsigned& seconds) {
  seconds = 0;
  if (program == kavro_binary()) return args;
  // With the arguments {"20", binary, "p.prj"} the limit becomes 20 and {"p.prj"} is returned. An
  // option ahead of the limit moves the binary away from args[1], and the call then counts as a
  // foreign program.
  if (program == "/usr/bin/timeout" && args.size() >= 2 && args[1] == kavro_binary().string()) {
    seconds = static_cast<unsigned>(std::stoul(args[0]));
    return std::vector<std::string>(args.begin() + 2, args.end());
  }
  // No value sends run_program down the exec path.
  return std::nullopt;
}

}  // namespace

run_result run_program(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                       const std::string& stdin_text, const std::vector<std::string>& env) {
  unsigned seconds = 0;
  // Only where the OpenMP runtime rebuilds its threads in a forked child
  // (LLVM's, which the sanitized clang builds use): GNU's leaves the child
  // of a process that has run parallel regions waiting for threads it does
  // not have, so there the program is started anew.
#ifdef KMP_VERSION_MAJOR
  constexpr bool fork_the_program = true;
#else
  constexpr bool fork_the_program = false;
#endif
  // This call also fills `seconds`, which the forked child reads below.
  const auto kavro_args = program_arguments(program, args, seconds);
  if (fork_the_program && kavro_args) {
    // The program's own entry in a forked copy of this process: the run a
    // new program would make, without a sanitized program's start-up.
    return run_child(cwd, stdin_text, env, [&] {
      // The alarm stands in for timeout's limit, but the status differs: the child dies of SIGALRM
      // (14) and gives 142, where timeout itself would report 124.
      if (seconds > 0) ::alarm(seconds);
      start_as_a_new_program();
      std::vector<char*> argv;
      // argv points into `program` and the argument strings rather than copying them; they stay
      // alive because this lambda never returns.
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const auto& a : *kavro_args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      // The closing null is not counted: one argument makes argv three long and argc 2.
      const int status = kavro::kavro_main(static_cast<int>(argv.size()) - 1, argv.data());
      // Every stream the run leaves open is flushed; the leak checker stays
      // with the test process and its in-process runs: in the copy it would
      // report the OpenMP runtime's own structures, which a fork orphans,
      // and start a symbolizer for each run to match their suppression.
      std::fflush(nullptr);
      ::_exit(status);
    });
  }
  // execv returns just when it fails, and the child then ends with 127. It does not search PATH,
  // so `program` must be a path to the file.
  return run_child(cwd, stdin_text, env, [&] {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  });
}

fs::path kavro_binary() { return fs::path(KAVRO_BIN); }
fs::path data_dir() { return fs::path(KAVRO_TEST_DATA); }

// Binary mode keeps the bytes as they are. A missing file gives an empty string, the same as an
// empty file.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::map<fs::path, std::string> files_of(const fs::path& dir) {
  std::map<fs::path, std::string> files;
  // Subfolders are not entered, and a missing folder throws.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files[e.path()] = read_file(e.path());
  return files;
}

void write_file(const fs::path& p, const std::string& text) {
  // A bare file name has no parent path, and there is then no folder to create. An existing file
  // is replaced.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// A last line without a line end counts too: "a\nb" gives 2.
int count_lines(const fs::path& p) {
  std::ifstream in(p);
  if (!in) return 0;
  int n = 0;
  std::string line;
  while (std::getline(in, line)) ++n;
  return n;
}

// Blank lines are kept and a final line end adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Text ahead of the first marker is dropped: "xAbAc" with marker "A" gives "Ab" and "Ac". The
// marker must not be empty, since its length is what moves the search on.
std::vector<std::string> marked_blocks(const std::string& text, const std::string& marker) {
  std::vector<std::string> blocks;
  for (std::size_t at = text.find(marker); at != std::string::npos;) {
    const std::size_t next = text.find(marker, at + marker.size());
    blocks.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return blocks;
}

std::vector<std::string> event_blocks(const std::string& summary) {
  return marked_blocks(summary, "SIMULATION SUMMARY- EVENT");
}

// strtod skips blanks after the label. When no number follows the result is 0, not NaN;
// figure_after_leader tells that case apart.
double figure(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(text.c_str() + at + label.size(), nullptr);
}

double figure_after_leader(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return std::nan("");
  // A minus sign is not part of the leader, so negative values keep it. A dot is, so the value
  // must be printed with a digit before its decimal point.
  const size_t from = text.find_first_not_of(". %=", at + label.size());
  if (from == std::string::npos) return std::nan("");
  char* end = nullptr;
  const double value = std::strtod(text.c_str() + from, &end);
  // strtod leaves `end` at its start when it converts nothing, which separates a missing number
  // from a printed 0.
  return end == text.c_str() + from ? std::nan("") : value;
}

void add_stream_boundary_series(const std::filesystem::path& dir, const std::string& project,
                                const std::string& link_node, double q) {
  // to_string writes six decimals, so finer digits of q are lost. The same value at both dates
  // keeps the flow constant between them.
  const std::string v = std::to_string(q);
  write_file(dir / "wd.ts",
             "KAVRO_TS\nwd\nABSOLUTE\n2010 7 1 0 0 " + v + "\n2010 8 1 0 0 " + v + "\nEND_TS\n");
  write_file(dir / "xyst.txt",
             "KAVRO_XY_ST_BDY_TS\nKAVRO_TS\nLINKNODE " + link_node + "\nTIMESERIES wd\nEND_TS\n");
  // The old text is read in full before write_file opens the same path and empties it. It must end
  // with a line end, or the first new card would join its last line.
  write_file(dir / project,
             read_file(dir / project) + "TIME_SERIES_FILE wd.ts\nXYBDYINPUT_STTIMESERIES xyst.txt\n");
}

std::string overland_boundary_table(const std::string& map, const char* description, int type, double value) {
  char rows[300];
  // The ID (6), a blank and the description (79) fill 86 columns, so the type starts at column 87.
  // A description longer than 79 characters would push it to the right.
  std::snprintf(rows, sizeof rows, "%6d %-79s0 0\n%6d %-79s%d %g\n", 1, "free", 2, description, type, value);
  return "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP " + map +
         " Bnd\nOVERLAND_BOUNDARY Bnd\nNUM_IDS 2\nID description type value\n" + rows +
         "TIME_SERIES_INDEX\nNUM_IDS 1\nID name\n     1 Flux\n";
}

namespace {

// Where the line of `card` begins and ends (past its line end) in `project`;
// npos when the project has no such card.
std::pair<size_t, size_t> card_line(const std::string& project, const std::string& card) {
  for (size_t at = 0; at < project.size();) {
    const size_t end = std::min(project.find('\n', at), project.size());
    const std::string_view here(project.data() + at, end - at);
    // The card must start the line and be a whole word: "ROWS" does not match a line starting with
    // "ROWS_X". The first match wins.
    if (here.starts_with(card) &&
        (here.size() == card.size() || here[card.size()] == ' ' || here[card.size()] == '\t'))
      return {at, std::min(end + 1, project.size())};
    at = end + 1;
  }
  return {std::string::npos, std::string::npos};
}

}  // namespace

int threads_granted(int asked) { return std::min(asked, omp_get_num_procs()); }

std::string thread_card_console(int asked) {
  const int granted = threads_granted(asked);
  std::string out;
  if (granted < asked)
    out = "Warning: NUM_THREADS " + std::to_string(asked) + " asks for more threads than the " +
          std::to_string(granted) + " processors of this machine; " + std::to_string(granted) + " threads are used.\n";
  return out + "Setting the thread level to " + std::to_string(granted) + ".\n";
}

// Zero and negative zero count as different here. Two empty arrays are equal without reaching
// memcmp, whose pointers must not be null.
bool bitwise_equal(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

std::string without_timing(const std::string& text) {
  std::istringstream in(text);
  std::string line, kept;
  bool after_cap = false;
  while (std::getline(in, line)) {
    const bool cap = line.find("asks for more threads than the") != std::string::npos;
    // A warning given again in one run is followed by its count.
    const bool cap_count = after_cap && line.starts_with(" (given ");
    // Set before the line may be skipped, so a " (given " line is dropped just when it directly
    // follows the cap warning; counts of other warnings stay in the comparison.
    after_cap = cap;
    if (cap || cap_count || line == "No Warnings." || line.find("(s)") != std::string::npos ||
        line.find("Run time:") != std::string::npos || line.find("thread level") != std::string::npos ||
        line.find(" total threads.") != std::string::npos)
      continue;
    kept += line + "\n";
  }
  return kept;
}

std::string with_card(const std::string& project, const std::string& card, const std::string& value) {
  std::string line = card;
  // Values start at column 19, as for the 14 letters of WATERSHED_MASK plus 4 blanks. A card of 18
  // or more letters still gets one blank.
  line.resize(std::max<size_t>(card.size() + 1, 18), ' ');
  line += value + "\n";
  const auto [begin, end] = card_line(project, card);
  // Appending relies on the project text ending with a line end.
  if (begin == std::string::npos) return project + line;
  return project.substr(0, begin) + line + project.substr(end);
}

std::string without_card(const std::string& project, const std::string& card) {
  const auto [begin, end] = card_line(project, card);
  if (begin == std::string::npos) return project;
  return project.substr(0, begin) + project.substr(end);
}

bool is_progress_line(const std::string& line) {
  return line.find(" elapsed time ") != std::string::npos && line.find("Qout=") != std::string::npos;
}

std::vector<std::string> progress_lines(const std::string& console) {
  std::vector<std::string> out;
  for (const auto& line : lines_of(console))
    if (is_progress_line(line)) out.push_back(line);
  return out;
}

progress parse_progress(const std::string& line) {
  progress p;
  const size_t t = line.find("elapsed time");
  const size_t q = line.find("Qout=");
  if (t == std::string::npos || q == std::string::npos) return p;
  // 12 and 5 are the lengths of the two labels. sscanf leaves a field at -1 when no number follows
  // its label.
  std::sscanf(line.c_str() + t + 12, "%lf", &p.minutes);
  std::sscanf(line.c_str() + q + 5, "%lf", &p.qout);
  return p;
}

void write_grid(const fs::path& p, int rows, int cols, double dx,
                const std::function<double(int, int)>& value, const char* format) {
  // The edges follow from the fixed corner: 60 rows and 40 columns of 10 m give north 1600 and
  // east 900. Row 1 is written first and is the northernmost.
  std::string grid = "north: " + std::to_string(1000.0 + rows * dx) +
                     "\nsouth: 1000\neast: " + std::to_string(500.0 + cols * dx) +
                     "\nwest: 500\nrows: " + std::to_string(rows) + "\ncols: " + std::to_string(cols) + "\n";
  char text[64];
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= cols; ++c) {
      // `format` must take exactly one double; text beyond 63 characters is cut.
      std::snprintf(text, sizeof text, format, value(r, c));
      grid += text;
      grid += c < cols ? ' ' : '\n';
    }
  }
  write_file(p, grid);
}

std::string tilted_plane_project(const fs::path& dir, int minutes) {
  const auto all = [](int, int) { return 1.0; };
  // Falls from 199.85 in cell (1,1) to 192.00 in cell (60,40), the lowest, where the outlet is
  // set. The 0.05 step between columns needs the two decimals used for the elevation grid.
  const auto ground = [](int r, int c) { return 200.0 - 0.1 * r - 0.05 * c; };
  write_grid(dir / "tilted_mask.asc", 60, 40, 10.0, all, "%.0f");
  write_grid(dir / "tilted_elevation.asc", 60, 40, 10.0, ground, "%.2f");
  // Starts from the plane fixture and overrides just the cards listed, so a change to any other
  // card of plane.prj reaches this project too.
  std::string p = read_file(data_dir() / "overland_runs" / "plane.prj");
  for (const auto& [card, v] :
       std::vector<std::pair<std::string, std::string>>{{"WATERSHED_MASK", "tilted_mask.asc"},
                                                        {"ELEVATION", "tilted_elevation.asc"},
                                                        {"ROWS", "60"},
                                                        {"COLS", "40"},
                                                        {"OUTROW", "60"},
                                                        {"OUTCOL", "40"},
                                                        {"TOT_TIME", std::to_string(minutes)},
                                                        {"TIMESTEP", "2"},
                                                        {"RAIN_DURATION", "60"}})
    p = with_card(p, card, v);
  return p;
}

batch_comparison compare_batch_runs(const std::filesystem::path& dir) {
  batch_comparison out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("0000_", 0) != 0) continue;
    ++out.compared;
    // Dropping the 5 characters of the prefix turns "0000_out.txt" into "0001_out.txt". A 0001_
    // file without a 0000_ twin goes unnoticed, and `compared` stays 0 when the batch wrote
    // nothing.
    const std::filesystem::path twin = dir / ("0001_" + name.substr(5));
    if (!std::filesystem::exists(twin) || without_timing(read_file(e.path())) != without_timing(read_file(twin)))
      out.differing.push_back(name);
  }
  // Directory order is unspecified; sorting makes the list the same from run to run.
  std::sort(out.differing.begin(), out.differing.end());
  return out;
}

std::vector<dataset_frame> dataset_frames(const std::string& text, int cells) {
  std::vector<dataset_frame> frames;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    if (word != "TS") continue;
    dataset_frame f;
    int status_flag = 0;
    in >> status_flag >> f.minutes;
    int status = 0;
    // One status per cell comes before the values and is read past. With 2 cells, "TS 1 30 1 1 0.5
    // 0.7" gives 30 min and the values 0.5 and 0.7. A wrong `cells` would take statuses for
    // values.
    for (int i = 0; i < cells; ++i) in >> status;
    f.values.resize(static_cast<std::size_t>(cells));
    // Text that ends early leaves the missing values at 0, and the frame is still added.
    for (double& v : f.values) in >> v;
    frames.push_back(f);
  }
  return frames;
}

std::string blocked_share_table(const std::string& index_map, const std::string& blocked) {
  std::string table = "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP " + index_map +
                      " Landuse\nOVR_FLOW_BLOCK Landuse\nNUM_IDS 2\n"
                      "ID description                                                                          "
                      "cell top right bottom left\n";
  for (const auto& [id, share] : {std::pair<int, std::string>{1, blocked}, {2, "0.0"}}) {
    char row[200];
    // The share goes into column 87 as the text given, so its digits reach the table unrounded.
    std::snprintf(row, sizeof row, "%6d %-79s%s 0 0 0 0\n", id, id == 1 ? "built over" : "open", share.c_str());
    table += row;
  }
  return table;
}

// The values {"0.5", "2"} land in columns 87 and 99. One longer than 12 characters would shift
// those after it, and one beyond 19 is cut.
std::string first_id_row(const std::vector<std::string>& values) {
  char head[100];
  std::snprintf(head, sizeof head, "%-86s", "1");
  std::string row = head;
  for (const std::string& v : values) {
    char cell[20];
    std::snprintf(cell, sizeof cell, "%-12s", v.c_str());
    row += cell;
  }
  return row + "\n";
}

}  // namespace kavro_test
