#include "framework/run_globals.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kavro {

namespace {

// The processors that other work keeps busy now: the larger of the
// one-minute load average and the processes running at this moment other
// than this one (/proc/loadavg: "0.52 0.58 0.59 3/512 4321"). The load
// average follows a change of load only over a minute; the count of running
// processes sees it at once.
double busy_processors() {
  double load = 0.0;
  int running = 0, total = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    double five = 0.0, fifteen = 0.0;
    const int got = std::fscanf(f, "%lf %lf %lf %d/%d", &load, &five, &fifteen, &running, &total);
    std::fclose(f);
    if (got == 5) return std::max(load, static_cast<double>(running - 1));
  }
  double avg[1] = {0.0};
  return getloadavg(avg, 1) == 1 ? avg[0] : 0.0;
}

}  // namespace

int default_thread_count() {
  const char* asked = std::getenv("OMP_NUM_THREADS");
  if (asked != nullptr && *asked != '\0') return omp_get_max_threads();
  // More threads than free processors wait for each other: a step of a
  // parallel loop ends only when its slowest thread gets a processor.
  const int processors = std::max(1, omp_get_num_procs());
  const double busy = busy_processors();
  const long free = processors - std::lround(std::isfinite(busy) ? std::clamp(busy, 0.0, 1e6) : 0.0);
  return static_cast<int>(std::clamp<long>(free, 1, processors));
}

run_context_record init_run_globals() {
  run_context_record ctx;
  ctx.thread_count = default_thread_count();
  omp_set_num_threads(ctx.thread_count);
  return ctx;
}

run_context_record run_context = init_run_globals();
int web_mode = 0;
file_wrapper q7_inflow_file;

}  // namespace kavro
