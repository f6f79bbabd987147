// Speed of the overland sediment step beside the overland routing step it
// follows: a 1,000 x 1,000 plane of 10 m cells falling 0.1 m per row
// southwards and 0.05 m per column eastwards, wet from the start (5 mm),
// under 36 mm/h of rain, three size classes (0.02, 0.05 and 0.3 mm),
// transport-capacity formula 1. For one thread and for all threads it
// prints the nanoseconds per cell and step of the ADE routing step and of
// the sediment step (with the routing step's sediment bookkeeping), their
// ratio, the sediment step's speed-up and the share of its one-thread
// transport sweep, all measured in this run. Beside them, a plain loop over
// the same arrays (each class's suspended volume plus its deposit, per cell):
// the sweep's and the whole step's cost in such loops compare builds on a
// loaded machine (the step's in process CPU time on one thread). Last, a
// hash of the end volumes, which the one-thread and many-thread runs share.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "framework/main_state.h"
#include "overland/overland_flow.h"
#include "overland/overland_steps.h"
#include "transport/overland_sediment.h"
#include "transport/transport_seams.h"
#include "wet_plane.h"

namespace {

using kavro::main_state;

constexpr int rows = 1000, cols = 1000;
constexpr double dx = 10.0, dt = 5.0;

std::unique_ptr<main_state> make_plane() {
  auto ms = kavro_bench::wet_plane(rows, cols, dx, dt);
  const long n = ms->n_cells;
  for (long i = 1; i <= n; ++i) ms->rain_rate[i] = 36.0;
  // Erosion with three classes, formula 1, every property at its default.
  kavro::sed_control_record& sc = ms->sed_control;
  sc.capacity_formula = 1;
  sc.water_temp = 20.0;
  sc.kin_viscosity = kavro::kinematic_viscosity(20.0);
  sc.n_sed_classes = 3;
  ms->sed_transport_mode = 1;
  ms->sand_size = 0.0625;
  ms->ov_sed = std::make_unique<kavro::ov_sed_record>();
  kavro::ov_sed_record& os = *ms->ov_sed;
  os.spec_grav.allocate(3);
  os.part_diam.allocate(3);
  const double diam[4] = {0, 0.02, 0.05, 0.3}, parent[4] = {0, 0.3, 0.3, 0.4};
  for (int c = 1; c <= 3; ++c) os.part_diam[c] = diam[c], os.spec_grav[c] = 2.65;
  kavro::allocate_sediment_arrays(*ms);
  for (long j = 1; j <= n; ++j) {
    os.splash_K[j] = 60.0;
    os.detach_coef[j] = 2e-5;
    os.detach_exp[j] = 1.0;
    os.sed_K[j] = 1.0;
    for (int c = 1; c <= 3; ++c) os.sed_fract[j][c][1] = parent[c];
  }
  return ms;
}

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The plain loop: per cell and class, the suspended volume plus the
// deposit into the parent layer's slot of a copy, over the step's arrays.
double plain_loop(main_state& ms, std::vector<double>& out) {
  const long n = ms.n_cells;
  kavro::ov_sed_record& os = *ms.ov_sed;
  double* w = out.data();
#pragma omp parallel for schedule(static)
  for (long j = 1; j <= n; ++j)
    for (int c = 1; c <= 3; ++c)
      w[3 * j + c - 1] = os.vol_sed[j][c][2] + os.vol_sed[j][c][3] * os.sed_fract[j][c][1];
  return w[3];
}

struct timings {
  double plain = 0, sediment_cpu = 0, plain_cpu = 0;
  double routing = 0, sediment = 0;
  kavro::sediment_phase_times phases;
  long cell_steps = 0;
  std::uint64_t volumes = 0;  // FNV-1a hash of the bytes of the end volumes and fluxes
};

// The bytes of the cells' class volumes, their net volumes and their
// faces' capacities at the end: equal hashes for two runs mean the same
// bits everywhere.
std::uint64_t volume_hash(main_state& ms) {
  std::uint64_t h = 1469598103934665603ull;
  const auto add = [&h](const double* p, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint64_t b;
      std::memcpy(&b, p + i, sizeof b);
      h = (h ^ b) * 1099511628211ull;
    }
  };
  kavro::ov_sed_record& os = *ms.ov_sed;
  add(os.vol_sed.data(), os.vol_sed.cell_count());
  add(os.ov_qsvol.data(), os.ov_qsvol.cell_count());
  add(os.qsx.data(), static_cast<std::size_t>(os.qsx.size() + 1));
  add(os.qsy.data(), static_cast<std::size_t>(os.qsy.size() + 1));
  return h;
}

timings run(int threads, int steps) {
  omp_set_num_threads(threads);
  auto ms = make_plane();
  kavro::prepare_overland_arrays(*ms);
  timings t;
  std::vector<double> work(3 * static_cast<size_t>(ms->n_cells + 1));
  for (int k = 0; k < steps; ++k) {
    double* h = ms->ov_depth.data();
#pragma omp parallel for schedule(static)
    for (long i = 1; i <= ms->n_cells; ++i) h[i] += 1e-5 * dt;  // 36 mm/h
    ms->precip_period_start = ms->now;
    ms->now += dt / 86400.0;
    ms->precip_period_end = ms->now;
    // The routing step alone (its sediment call is timed on its own).
    ms->sed_control.erosion_on = 0;
    auto t0 = std::chrono::steady_clock::now();
    kavro::overland_route_step(*ms);
    auto t1 = std::chrono::steady_clock::now();
    ms->sed_control.erosion_on = 1;
    const double c1 = cpu_seconds();
    kavro::ov_sediment_transport_timed(*ms, dt, t.phases);
    kavro::book_overland_sediment_step(*ms);
    auto t2 = std::chrono::steady_clock::now();
    const double c2 = cpu_seconds();
    plain_loop(*ms, work);
    t.plain_cpu += cpu_seconds() - c2;
    t.plain += std::chrono::duration<double>(std::chrono::steady_clock::now() - t2).count();
    t.sediment_cpu += c2 - c1;
    t.routing += std::chrono::duration<double>(t1 - t0).count();
    t.sediment += std::chrono::duration<double>(t2 - t1).count();
  }
  t.cell_steps = ms->n_cells * steps;
  t.volumes = volume_hash(*ms);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  // An optional argument sets the number of steps (5 s each).
  const int steps = argc > 1 ? std::atoi(argv[1]) : 60;
  // Every processor this program may use: the library's default thread
  // count leaves out the ones that other work keeps busy, which would make
  // the "all threads" figures depend on the load when the bench starts.
  // A second argument sets the threads of the many-thread run instead.
  const int all = argc > 2 ? std::max(std::atoi(argv[2]), 1) : omp_get_num_procs();
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 1) load[0] = -1.0;
  std::printf(
      "overland sediment step beside the ADE routing step, %d x %d cells, %d steps of %g s, load %.2f\n",
      rows, cols, steps, dt, load[0]);
  const timings one = run(1, steps), many = run(all, steps);
  const auto ns = [](double s, long n) { return s / static_cast<double>(n) * 1e9; };
  std::printf("%-22s %14s %14s\n", "ns per cell and step", "1 thread", "all threads");
  std::printf("%-22s %14.1f %14.1f\n", "routing (ADE)", ns(one.routing, one.cell_steps),
              ns(many.routing, many.cell_steps));
  std::printf("%-22s %14.1f %14.1f\n", "sediment", ns(one.sediment, one.cell_steps),
              ns(many.sediment, many.cell_steps));
  std::printf("%-22s %14.2f %14.2f\n", "sediment / routing", one.sediment / one.routing,
              many.sediment / many.routing);
  const auto share = [](const timings& t) {
    return 100.0 * t.phases.sweep / (t.phases.detach + t.phases.sweep + t.phases.settle);
  };
  std::printf("%-22s %13.1f%% %13.1f%%\n", "sweep share", share(one), share(many));
  std::printf(
      "sweep / plain loop (1 thread): %.2f; sediment step / plain loop, process CPU time on 1 thread: %.2f\n",
      one.phases.sweep / one.plain, one.sediment_cpu / one.plain_cpu);
  std::printf("sediment speed-up on %d threads: %.2fx (routing %.2fx)\n", all, one.sediment / many.sediment,
              one.routing / many.routing);
  std::printf("same volumes for 1 and %d threads: %s (hash %016llx)\n", all,
              one.volumes == many.volumes ? "yes" : "NO", static_cast<unsigned long long>(one.volumes));
  std::printf("targets: sediment at most 6 x routing on one thread; speed-up at least 2.5 on 8 threads\n");
  if (getloadavg(load, 3) < 1) load[0] = -1.0;
  std::printf("load average at the end: %.2f\n", load[0]);
  return one.volumes == many.volumes ? 0 : 1;
}
