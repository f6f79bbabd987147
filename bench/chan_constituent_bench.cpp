// Speed of the channel constituent routing: a dendritic network of 300
// links of 20 nodes (a binary tree draining to link 300), steady flow at a
// Courant ratio of 0.4 in every node, one contaminant, 1,000 steps of 60 s.
// It prints the nanoseconds per node and step of the routing (decay,
// source rates and the predictor-corrector sub-steps), and per node and
// corrector pass, beside a plain loop that reads and writes the same six
// node arrays once per node and step, measured in the same run, and the
// allocations the steps made (counted). Both are timed in the CPU time of
// the thread, so time the machine gives to other programs counts in neither.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "cpu_timer.h"
#include "framework/main_state.h"
#include "tree_network.h"
#include "transport/chan_constituents.h"
#include "transport/transport_steps.h"

namespace {

long allocations = 0;

}  // namespace

void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using kavro::main_state;

using kavro_bench::thread_cpu_ns;

constexpr int links = 300, nodes = 20, steps = 1000;
constexpr double dx = 50.0, dt = 60.0, courant = 0.4;
constexpr double t0 = 2450000.0, step_days = dt / 86400.0;

std::unique_ptr<main_state> make_network() {
  auto ms = std::make_unique<main_state>();
  kavro_bench::lay_out_tree(*ms, links, nodes, dx);
  for (kavro::dmat* m : {&ms->area, &ms->area_old, &ms->qp_vol}) m->allocate(ms->max_nodes_per_link, links + 1);
  for (int l = 1; l <= links; ++l) ms->ltype[l] = 4;
  // Flow grows with the links above: 0.1 m3/s from each.
  std::vector<double> q(links + 1, 0.1);
  for (int l = 1; l <= links; ++l)
    if (ms->dslink[l] >= 1) q[static_cast<size_t>(ms->dslink[l])] += q[static_cast<size_t>(l)];
  for (int l = 1; l <= links; ++l)
    for (int j = 1; j <= nodes; ++j) {
      ms->area[j][l] = ms->area_old[j][l] = q[static_cast<size_t>(l)] * dt / (courant * dx);
      ms->qp_vol[j][l] = q[static_cast<size_t>(l)] * dt;
    }
  ms->n_constituents = 1;
  ms->constituent_type.append(2, 1);
  ms->water_soil_partition_coef.append(2, 0.0);
  ms->chan_contam_on = 1;
  ms->contam_table_read = 1;
  ms->chan_point_inputs_on = 1;
  ms->chan_contam_out_path.clear();
  ms->chan_decay_coef_uniform = 1.0;
  ms->chan_disp_coef = 1.0;
  ms->init_chan_conc = 1.0;
  ms->chan_interval_days = step_days;
  ms->time_tol = 1e-8;
  kavro::alloc_chan_constituent_arrays(*ms);
  for (int l = 1; l <= links; ++l)
    for (int j = 1; j <= nodes; ++j) {
      const long r = static_cast<long>(l) * ms->max_nodes_per_link + j;
      ms->chan_node_mass[1][r] = ms->chan_node_conc[1][r] * ms->area[j][l] * dx;
    }
  ms->chan_con_last = ms->chan_decay_last = ms->chan_decay_table_last = t0;
  ms->chan_con_next = ms->chan_decay_next = ms->chan_decay_table_next = t0 + step_days;
  return ms;
}

}  // namespace

int main() {
  auto ms = make_network();
  std::vector<double> saved(static_cast<size_t>(ms->max_nodes_per_link + 1) * (links + 2));
  double* qv = ms->qp_vol.data();
  for (size_t i = 0; i < saved.size(); ++i) saved[i] = qv[i];
  const double outlet_vol = ms->qp_vol[nodes][links];
  const double node_steps = static_cast<double>(links) * nodes * steps;
  const long before = allocations;
  long passes = 0;  // corrector passes over all sub-steps of all steps
  const double a = thread_cpu_ns();
  for (int n = 1; n <= steps; ++n) {
    ms->now = t0 + n * step_days;
    ms->next_chan_time = ms->now + step_days;
    for (size_t i = 0; i < saved.size(); ++i) qv[i] = saved[i];
    ms->chan_point_mass_flux[1][ms->max_nodes_per_link + 1] += 60.0;
    ms->chan_outlet_vol_con += outlet_vol;
    kavro::chan_contam_decay_step(*ms);
    kavro::chan_contam_transport_step(*ms);
    passes += ms->route_passes;
  }
  const double b = thread_cpu_ns();
  const long made = allocations - before;
  const double outlet_conc = ms->chan_node_conc[1][links * ms->max_nodes_per_link + nodes];
  // The plain loop: the same six node arrays read and written once.
  double* c = ms->chan_node_conc[1];
  double* m = ms->chan_node_mass[1];
  double* k = ms->chan_disp[1];
  double* s = ms->route_rate.data();
  double* ar = ms->area_adt.data();
  const double p = thread_cpu_ns();
  for (int n = 1; n <= steps; ++n) {
    for (long l = 1; l <= links; ++l)
      for (long j = 1; j <= nodes; ++j) {
        const long r = l * ms->max_nodes_per_link + j;
        const long w = j * (links + 2) + l;
        const double x = m[r] + s[r] * dt + k[r] * 1e-9;
        m[r] = x;
        c[r] = x / (ar[w] * dx + 1.0);
        s[r] *= 0.999;
        k[r] += 1e-12;
        ar[w] += 1e-12;
        qv[w] = qv[w] * 0.5 + 1.0;
      }
  }
  const double e = thread_cpu_ns();
  const double route_ns = (b - a) / node_steps;
  const double plain_ns = (e - p) / node_steps;
  std::printf("channel constituent routing: %d links x %d nodes, %d steps, Courant %.1f\n", links, nodes, steps,
              courant);
  std::printf("routing   %10.2f ns per node and step (outlet %.6f g/m3)\n", route_ns, outlet_conc);
  std::printf("plain     %10.2f ns per node and step (six node arrays once)\n", plain_ns);
  const double per_pass_ns = route_ns * steps / static_cast<double>(passes > 0 ? passes : 1);
  std::printf("passes    %10.2f corrector passes per step\n", static_cast<double>(passes) / steps);
  std::printf("per pass  %10.2f ns per node and corrector pass\n", per_pass_ns);
  std::printf("ratio     %10.2f per corrector pass (target at most 3)\n", per_pass_ns / plain_ns);
  std::printf("allocations in the steps: %ld\n", made);
  return made == 0 ? 0 : 1;
}
