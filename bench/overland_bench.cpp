// Speed of the overland routing step: a 1,000 x 1,000 plane of 10 m cells
// falling 0.1 m per row southwards and 0.05 m per column eastwards, wet from
// the start (5 mm), under 36 mm/h of rain for 10 simulated minutes. For each
// scheme it prints the cell-updates per second (cells x routing calls /
// seconds spent in the routing step) with one thread and with all threads,
// and the speed-up, all measured in this run.
//
// Beside them it prints two references of the machine, measured in the same
// run with one and with all threads: the memory bandwidth of a triad over
// arrays far larger than the caches, and the rate of the Manning face term
// (a cube root, a square root and a division) on data that stays in each
// core's cache. Their speed-ups bound what the routing step, which needs
// both, can reach on this machine.
//
// The one-thread figures are timed in process CPU time, which other work on
// a shared machine disturbs far less than wall time; the all-threads figures
// are wall time, each printed with the load average it was measured under.
// After the table a roofline line per scheme relates its one-thread rate to
// the bound the memory sets: the bytes one cell-update moves (below) over
// the one-thread triad bandwidth.
#include <omp.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "framework/main_state.h"
#include "overland/overland_flow.h"
#include "overland/overland_grid_view.h"
#include "overland/overland_steps.h"
#include "wet_plane.h"

namespace {

constexpr int rows = 1000, cols = 1000;
constexpr double dx = 10.0;

// Bytes one cell-update moves between memory and the core: each array
// element that one routing call's sweeps read or write, once per sweep
// (8 B a double, 4 B an int), the neighbours' elements counted as found in
// cache, the line a write allocates not counted (as the triad's 24 B). One
// sub-step per call, the plain kernels of the plane (one retention depth and
// no roughness decay: neither array is read; 1/n per cell is), rain falling
// (the scan after routing then does not run), the scan before routing
// having found every depth >= 0 (the ADE's entry check then reads none).
//
// The plane's faces all lie within their level caps: the face flows are
// the held flows, and no chunk is held again.
//
// explicit (280 B):
//   scan_cells            h, qx, qy                          24
//   entry copy            h -> saved, aux                    24
//   face flows, 2 sweeps  h, s0, 1/n, nbr -> q               72
//   donor_outflow         qx, qy, left, above -> out         32
//   mark_failures, 2      q, nbr, h, out                     56
//   apply_flows           qx, qy, left, above, h -> h        40
//   flows times dx        qx, qy -> qx, qy                   32
// ade (280 B):
//   scan_cells            h, qx, qy                          24
//   ov_ade_stability and  h, qx, qy, left, above
//   span start            -> vx, vy, start                   56
//   ade_fluxes, 2 passes  h, z, 1/n, nbr -> q                72
//   ade_update, 2 passes  q, up, h, vol -> h, aux, vol      104
//   and in the last the   the other vol -> qx, qy
//   mean flows                                               24
// ade-pc (528 B):
//   scan_cells            h, qx, qy                          24
//   per pass, 2 passes:
//     predictor fluxes    h, z, 1/n, nbr -> free             36
//     predictor update    free, up, h -> pred                28
//     corrector fluxes    pred, z, 1/n, nbr, free, h
//                         -> raw, caps, q                    68
//     limit_donors        q, up -> out; q, nbr, h, out -> q  56
//     held back           free, raw, q; on every third call
//                         nbr, h as well (a third of 12 B)   28
//     update              q, up, h -> aux, h                 36
struct scheme {
  const char* name;
  int overtype;
  double dt;
  int bytes;  // per cell-update, as above
};
constexpr scheme schemes[] = {{"explicit", 1, 5.0, 280}, {"ade", 2, 5.0, 280}, {"ade-pc", 3, 2.0, 528}};

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double load_average() {
  double load[3] = {0, 0, 0};
  return getloadavg(load, 3) < 1 ? -1.0 : load[0];
}

// Cell-updates per second of the routing step, in wall time and in process
// CPU time.
struct rates {
  double wall = 0;
  double cpu = 0;
};

// Rates of the routing step over `minutes` at step dt.
rates updates_per_second(int overtype, double dt, int threads, double minutes) {
  omp_set_num_threads(threads);
  auto ms = kavro_bench::wet_plane(rows, cols, dx, dt);
  ms->overtype = overtype;
  ms->precip_period = dt / 86400.0;
  ms->rain_active = 1;
  const int calls = static_cast<int>(minutes * 60.0 / dt + 0.5);
  kavro::prepare_overland_arrays(*ms);  // made once per run, at the first routing
  double seconds = 0.0, cpu = 0.0;
  for (int k = 0; k < calls; ++k) {
    double* h = ms->ov_depth.data();
#pragma omp parallel for schedule(static)
    for (long i = 1; i <= ms->n_cells; ++i) h[i] += 1e-5 * dt;  // 36 mm/h
    ms->precip_period_start = ms->now;
    ms->now += dt / 86400.0;
    ms->precip_period_end = ms->now;
    const double c0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    kavro::overland_route_step(*ms);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += process_cpu_seconds() - c0;
  }
  const double updates = static_cast<double>(ms->n_cells) * calls;
  return {updates / seconds, updates / cpu};
}

// Memory reference: GB/s of a[i] = b[i] + 3 c[i] (24 bytes per element)
// over three arrays of 128 MB, best of five; with `cpu_time` timed in
// process CPU time (for one thread), else in wall time.
double triad_gb_per_second(int threads, bool cpu_time) {
  omp_set_num_threads(threads);
  constexpr long n = 16'000'000;
  kavro::dvec a, b, c;
  a.allocate(n);
  b.allocate(n);
  c.allocate(n);
  double* pa = a.data();
  double* pb = b.data();
  double* pc = c.data();
#pragma omp parallel for schedule(static)
  for (long i = 1; i <= n; ++i) pb[i] = 1.0, pc[i] = 2.0;
  double best = 1e30;
  for (int rep = 0; rep < 5; ++rep) {
    const double c0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(static)
    for (long i = 1; i <= n; ++i) pa[i] = pb[i] + 3.0 * pc[i];
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, cpu_time ? process_cpu_seconds() - c0 : wall);
  }
  return 24.0 * static_cast<double>(n) / best / 1e9;
}

// Compute reference: Manning face terms d^(5/3) sqrt(S) / n per second, each
// thread over its own 4,096 faces (in its cache) 2,000 times.
double face_terms_per_second(int threads) {
  omp_set_num_threads(threads);
  constexpr int faces = 4096, reps = 2000;
  constexpr int pad = 8;  // one cache line per thread's result
  std::vector<double> sink(static_cast<std::size_t>(threads * pad), 0.0);
  const auto t0 = std::chrono::steady_clock::now();
#pragma omp parallel
  {
    std::vector<double> d(faces), slope(faces), n(faces);
    for (int k = 0; k < faces; ++k) {
      d[k] = 0.005 + 1e-6 * k;
      slope[k] = 0.01 + 1e-7 * k;
      n[k] = 0.05;
    }
    double s = 0.0;
    for (int rep = 0; rep < reps; ++rep)
      for (int k = 0; k < faces; ++k) s += kavro::pow_five_thirds(d[k]) * std::sqrt(slope[k]) / n[k];
    sink[static_cast<std::size_t>(omp_get_thread_num() * pad)] = s;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double kept = 0.0;
  for (double v : sink) kept += v;
  if (!(kept > 0.0)) std::printf("(face terms summed to %g)\n", kept);
  return static_cast<double>(faces) * reps * threads / seconds;
}

// The machine references; returns the one-thread triad (GB/s, CPU time).
double print_references(int all) {
  const double t1 = triad_gb_per_second(1, true), tn = triad_gb_per_second(all, false);
  const double load_t = load_average();
  const double f1 = face_terms_per_second(1), fn = face_terms_per_second(all);
  const double load_f = load_average();
  std::printf("machine references (1 thread in CPU time, all threads in wall time):\n");
  std::printf("  %-20s %10.1f GB/s %10.1f GB/s %8.2fx  (load %.2f)\n", "memory triad", t1, tn, tn / t1, load_t);
  std::printf("  %-20s %10.1f M/s  %10.1f M/s  %8.2fx  (load %.2f)\n", "Manning face term", f1 / 1e6, fn / 1e6,
              fn / f1, load_f);
  return t1;
}

}  // namespace

int main(int argc, char** argv) {
  // An optional argument shortens the simulated time (minutes) for quick looks.
  const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
  // Every processor this program may use: the library's default thread
  // count leaves out the ones that other work keeps busy, which would make
  // the "all threads" figures depend on the load when the bench starts.
  const int all = omp_get_num_procs();
  std::printf("overland routing step, %d x %d cells, %g min simulated, cell-updates per second\n", rows, cols, minutes);
  const double triad = print_references(all);
  std::printf("%-9s %8s %16s %14s %9s\n", "scheme", "TIMESTEP", "1 thread (CPU)", "all threads", "speed-up");
  double one[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    const scheme& s = schemes[k];
    const rates r1 = updates_per_second(s.overtype, s.dt, 1, minutes);
    const rates rn = updates_per_second(s.overtype, s.dt, all, minutes);
    one[k] = r1.cpu;
    std::printf("%-9s %8.0f %14.1f M %12.1f M %8.2fx  (%d threads, load %.2f)\n", s.name, s.dt, r1.cpu / 1e6,
                rn.wall / 1e6, rn.wall / r1.wall, all, load_average());
  }
  for (int k = 0; k < 3; ++k) {
    const scheme& s = schemes[k];
    const double bound = triad * 1e9 / s.bytes;
    std::printf("roofline %s: %d B per cell-update, triad %.1f GB/s, bound %.1f M/s, one thread %.1f M/s (CPU time), "
                "%.0f %% of the bound\n",
                s.name, s.bytes, triad, bound / 1e6, one[k] / 1e6, 100.0 * one[k] / bound);
  }
  std::printf("targets: every scheme at least 50 %% of its memory bound on one thread (CPU time); on a quiet "
              "machine every all-threads rate at least 5x its one-thread rate, ade at least 100 M\n");
  print_references(all);
  return 0;
}
