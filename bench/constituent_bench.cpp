// Speed of the overland constituent transport beside the overland routing
// that feeds it: a 1,000 x 1,000 plane of 10 m cells falling 0.1 m per row
// southwards and 0.05 m per column eastwards, wet from the start (5 mm),
// under 36 mm/h of rain for 10 simulated minutes at a 5 s step, the ADE
// scheme, one contaminant (100 g/m3 on the whole plane, 5,000 g/m3 in a
// square of 200 x 200 cells, dispersion 0.1 m2/s). Each step
// routes the water (overland_route_step) and then transports the
// contaminant (ov_contam_transport_step: the cell budget and both
// directions), both timed on their own. It prints the nanoseconds per cell
// and call of each with one thread and with all threads, and their ratio,
// all measured in this run. Beside them, a plain loop over the same arrays
// (mass from concentration and depth, per cell): the transport's cost in
// such loops, from process CPU time on one thread, is the figure that
// compares builds on a loaded machine.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "framework/main_state.h"
#include "overland/overland_flow.h"
#include "overland/overland_steps.h"
#include "transport/nutrient_setup.h"
#include "transport/ov_constituent_kinetics.h"
#include "transport/ov_constituent_transport.h"
#include "transport/transport_steps.h"
#include "wet_plane.h"

namespace {

using kavro::main_state;

constexpr int rows = 1000, cols = 1000;
constexpr double dx = 10.0, dt = 5.0;

std::unique_ptr<main_state> make_plane() {
  auto ms = kavro_bench::wet_plane(rows, cols, dx, dt);
  const long n = ms->n_cells;

  // One contaminant as the table reader leaves it, then added.
  ms->ov_contam_on = ms->ov_contam_transport_on = 1;
  ms->contam_table_read = 1;
  ms->n_contaminants = 1;
  for (kavro::checked_array_2d<double>* a :
       {&ms->ov_disp_table, &ms->ov_decay_table, &ms->ov_uptake_table, &ms->ov_mass_load_table,
        &ms->gw_cell_conc, &ms->ov_constituent_conc, &ms->ov_con_maxconc})
    a->add_rows(1, n);
  ms->precip_conc.grow(1);
  ms->water_soil_partition_coef.grow(1);
  kavro::add_constituents(*ms, 1, n, 0, 0);
  const double area = dx * dx;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) {
      const long j = ms->mask[r][c];
      const bool square = r > 400 && r <= 600 && c > 400 && c <= 600;
      ms->ov_disp_table[1][j] = 0.1;
      ms->ov_constituent_conc[1][j] = square ? 5000.0 : 100.0;
      ms->ov_constituent_mass[1][j] = ms->ov_constituent_conc[1][j] * ms->ov_depth[j] * area;
    }
  ms->ov_contam_interval_days = dt / 86400.0;
  ms->last_ov_contam_time = ms->now;
  kavro::prepare_overland_arrays(*ms);  // made once per run, at the first routing
  kavro::size_constituent_work(*ms);    // made once per run, at the first transport
  return ms;
}

struct costs {
  double route_ns = 0.0, transport_ns = 0.0;  // per cell and call
  double transport_cpu = 0.0, plain_cpu = 0.0;  // process CPU seconds of the transport and the plain loop
  double mass = 0.0;                          // g on the plane at the end
};

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The plain loop: per cell a mass from the concentration and the depth,
// over the arrays the transport reads and writes.
void plain_loop(main_state& ms) {
  const long n = ms.n_cells;
  const double area = ms.dx * ms.dx;
  const double* c = ms.ov_constituent_conc[1];
  const double* h = ms.ov_depth.data();
  const double* m = ms.ov_constituent_mass[1];
  double* w = ms.con_work_mass.data();
#pragma omp parallel for schedule(static)
  for (long j = 1; j <= n; ++j) w[j] = c[j] * h[j] * area + 1e-9 * m[j];
}

costs run(int threads, double minutes) {
  omp_set_num_threads(threads);
  auto ms = make_plane();
  const int calls = static_cast<int>(minutes * 60.0 / dt + 0.5);
  double route_s = 0.0, transport_s = 0.0;
  costs c;
  for (int k = 0; k < calls; ++k) {
    double* h = ms->ov_depth.data();
#pragma omp parallel for schedule(static)
    for (long i = 1; i <= ms->n_cells; ++i) h[i] += 1e-5 * dt;  // 36 mm/h of clean rain
    ms->precip_period_start = ms->now;
    ms->now += dt / 86400.0;
    ms->precip_period_end = ms->now;
    ms->next_ov_contam_time = ms->now;
    const auto t0 = std::chrono::steady_clock::now();
    kavro::overland_route_step(*ms);
    const auto t1 = std::chrono::steady_clock::now();
    const double c1 = cpu_seconds();
    kavro::ov_contam_transport_step(*ms);
    const auto t2 = std::chrono::steady_clock::now();
    const double c2 = cpu_seconds();
    plain_loop(*ms);
    c.plain_cpu += cpu_seconds() - c2;
    c.transport_cpu += c2 - c1;
    route_s += std::chrono::duration<double>(t1 - t0).count();
    transport_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double per = static_cast<double>(ms->n_cells) * calls / 1e9;
  c.route_ns = route_s / per;
  c.transport_ns = transport_s / per;
  for (long j = 1; j <= ms->n_cells; ++j) c.mass += ms->ov_constituent_mass[1][j];
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  // An optional argument shortens the simulated time (minutes) for quick looks.
  const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
  // Every processor this program may use: the library's default thread
  // count leaves out the ones that other work keeps busy, which would make
  // the "all threads" figures depend on the load when the bench starts.
  // A second argument sets the threads of the many-thread run instead.
  const int all = argc > 2 ? std::max(std::atoi(argv[2]), 1) : omp_get_num_procs();
  std::printf(
      "overland constituent transport beside the overland routing, %d x %d cells, ADE, %g min at %g s,\n"
      "nanoseconds per cell and call\n",
      rows, cols, minutes, dt);
  const costs one = run(1, minutes);
  const costs many = run(all, minutes);
  std::printf("%-22s %12s %12s %9s\n", "step", "1 thread", "all threads", "speed-up");
  std::printf("%-22s %12.2f %12.2f %8.2fx\n", "overland_route_step", one.route_ns, many.route_ns,
              one.route_ns / many.route_ns);
  std::printf("%-22s %12.2f %12.2f %8.2fx\n", "ov_contam_transport", one.transport_ns, many.transport_ns,
              one.transport_ns / many.transport_ns);
  std::printf("transport / routing: %.2f with 1 thread, %.2f with %d threads\n",
              one.transport_ns / one.route_ns, many.transport_ns / many.route_ns, all);
  std::printf("transport / plain loop, process CPU time on 1 thread: %.2f\n", one.transport_cpu / one.plain_cpu);
  std::printf("speed-up of the transport / that of the routing: %.2f\n",
              (one.transport_ns / many.transport_ns) / (one.route_ns / many.route_ns));
  std::printf("same mass for 1 and %d threads: %s (%.6f g)\n", all, one.mass == many.mass ? "yes" : "NO",
              one.mass);
  std::printf(
      "targets: transport at most 1.5 x the routing with 1 thread; speed-up at least 0.5 x the routing's\n");
  return one.mass == many.mass ? 0 : 1;
}
