// Small projects on a busy machine: a plane of 50 x 40 cells of 30 m (2,000
// cells, two hours in 2 s steps) and one of 250 x 100 cells of 10 m (25,000
// cells, one hour), each falling to its south-east corner under 36 mm/h of
// rain for an hour, ADE scheme. Each is run with one thread and with the
// default thread count while every core of the machine but one is kept busy
// by a spinning process that this program starts and stops itself. It
// prints the wall-clock and processor time of both runs and their ratios,
// whose targets are at most 1.5 (wall) and 2 (processor): a project must not
// become slower, nor burn processors, because threads wait for each other on
// a machine shared with other work.
//
// The runs are whole in-process runs of the system, with the wait policy of
// the program: the OpenMP runtime's own, or OMP_WAIT_POLICY when the
// environment sets it.
#include <fcntl.h>
#include <omp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/run_driver.h"
#include "framework/run_globals.h"

namespace {

namespace fs = std::filesystem;

// A plane of rows x cols cells of `dx` metres falling to its south-east
// corner, simulated for `minutes` in 2 s steps.
struct plane {
  int rows, cols;
  double dx;
  int minutes;
  int cells() const { return rows * cols; }
  int passes() const { return minutes * 30; }
};

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p);
  out << text;
}

// The plane's maps and project in `dir`.
void write_project(const fs::path& dir, const plane& g) {
  char line[256];
  std::snprintf(line, sizeof line, "north: %g\nsouth: 0\neast: %g\nwest: 0\nrows: %d\ncols: %d\n", g.rows * g.dx,
                g.cols * g.dx, g.rows, g.cols);
  std::string mask = line, ground = line;
  char value[32];
  for (int r = 1; r <= g.rows; ++r) {
    for (int c = 1; c <= g.cols; ++c) {
      mask += c < g.cols ? "1 " : "1\n";
      std::snprintf(value, sizeof value, "%.2f%c", 300.0 - 0.01 * g.dx * r - 0.005 * g.dx * c, c < g.cols ? ' ' : '\n');
      ground += value;
    }
  }
  write_text(dir / "mask.asc", mask);
  write_text(dir / "elevation.asc", ground);
  std::snprintf(line, sizeof line,
                "ROWS              %d\nCOLS              %d\nGRIDSIZE          %g\nTOT_TIME          %d\n"
                "OUTROW            %d\nOUTCOL            %d\n",
                g.rows, g.cols, g.dx, g.minutes, g.rows, g.cols);
  write_text(dir / "p.prj",
             std::string("KAVROPROJECT\nWATERSHED_MASK    mask.asc\nELEVATION         elevation.asc\n") + line +
                 "TIMESTEP          2\nSTART_DATE        2010 7 1\nSTART_TIME        9 0\nOUTSLOPE          0.01\n"
                 "MANNING_N         0.05\nRAIN_INTENSITY    36\nRAIN_DURATION     60\nHYD_FREQ          10\n"
                 "MAP_FREQ          60\nSUPER_QUIET\nSUMMARY           summary.txt\nOUTLET_HYDRO      outlet.txt\n");
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

struct timing {
  double wall = 1e30, cpu = 1e30;
};

// Wall-clock and processor seconds of one whole run with `threads`
// threads; its console text goes nowhere.
timing run_once(const fs::path& dir, int threads) {
  omp_set_num_threads(threads);
  const auto old_cwd = fs::current_path();
  fs::current_path(dir);
  std::fflush(stdout);
  const int saved = dup(1);
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);
  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  const kavro::run_outcome out = kavro::run_simulation_outcome("p.prj", nullptr, "");
  timing t;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  t.cpu = cpu_seconds() - cpu0;
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(null_fd);
  fs::current_path(old_cwd);
  if (out.stopped_on_error) std::printf("(the run with %d threads stopped on an error)\n", threads);
  return t;
}

// One process per core that spins until it is killed (or this program ends).
std::vector<pid_t> start_spinners(int n) {
  std::vector<pid_t> pids;
  for (int k = 0; k < n; ++k) {
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

void stop_spinners(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) kill(pid, SIGKILL);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

double load_average() {
  double load[3] = {0, 0, 0};
  return getloadavg(load, 3) < 1 ? -1.0 : load[0];
}

void bench_plane(const plane& g, int cores) {
  const fs::path dir = fs::temp_directory_path() / ("kavro_small_grid_" + std::to_string(getpid()));
  fs::create_directories(dir);
  write_project(dir, g);
  const int all = omp_get_num_procs();
  std::printf("plane of %d cells of %g m, %d passes\n", g.cells(), g.dx, g.passes());
  const timing idle_one = run_once(dir, 1);
  const timing idle_all = run_once(dir, all);
  std::printf("  idle machine:       1 thread %8.3f s, %d threads %8.3f s, ratio %6.2f\n", idle_one.wall, all,
              idle_all.wall, idle_all.wall / idle_one.wall);

  // Every core but one kept busy by the benchmark itself: the default
  // thread count is what a run started now takes.
  const std::vector<pid_t> spinners = start_spinners(cores - 1);
  usleep(200000);
  const int chosen = kavro::default_thread_count();
  timing one, many;
  for (int rep = 0; rep < 2; ++rep) {  // the faster of two, alternating
    const timing a = run_once(dir, 1), b = run_once(dir, chosen);
    one.wall = std::min(one.wall, a.wall), one.cpu = std::min(one.cpu, a.cpu);
    many.wall = std::min(many.wall, b.wall), many.cpu = std::min(many.cpu, b.cpu);
  }
  const double load = load_average();
  stop_spinners(spinners);
  std::printf("  %d of %d cores busy: 1 thread %8.3f s (cpu %8.3f s), default %d threads %8.3f s (cpu %8.3f s)\n",
              cores - 1, cores, one.wall, one.cpu, chosen, many.wall, many.cpu);
  std::printf("  wall ratio %6.2f (target at most 1.5), cpu ratio %6.2f (target at most 2); load average %.2f\n",
              many.wall / one.wall, many.cpu / one.cpu, load);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

int main() {
  const int cores = omp_get_num_procs();
  const char* policy = std::getenv("OMP_WAIT_POLICY");
  std::printf("small grids on a busy machine: %d cores; load average before: %.2f; OMP_WAIT_POLICY %s\n", cores,
              load_average(), policy ? policy : "not set");
  bench_plane(plane{50, 40, 30.0, 120}, cores);
  bench_plane(plane{250, 100, 10.0, 60}, cores);
  return 0;
}
