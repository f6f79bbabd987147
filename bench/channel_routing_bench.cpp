// Speed of the explicit channel routing: a dendritic network of 300 links of
// 20 nodes (a binary tree draining to link 300), the odd links trapezoids,
// the even links breakpoint sections of 50 rows, lateral inflow on every
// node, 1,000 channel steps of 10 s under the default Courant limit of 0.04.
// It prints the nanoseconds per node and routing sub-step beside a plain
// loop that reads and writes the same six node arrays once per node and
// sub-step (best of five passes), measured in the same run. Both are timed in the CPU time of the
// thread, so time the machine gives to other programs counts in neither.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "channel/channel_routing.h"
#include "channel/cross_sections.h"
#include "cpu_timer.h"
#include "framework/main_state.h"
#include "tree_network.h"

namespace {

using kavro::main_state;

using kavro_bench::thread_cpu_ns;

constexpr int links = 300, nodes = 20, steps = 1000, rows = 50;
constexpr double dx = 100.0, dt = 10.0, drop = 0.1, n_manning = 0.035;
constexpr double row_step = 0.1;      // height step of the breakpoint tables (m)
constexpr double lateral = 2e-4;      // lateral inflow per metre of channel (m2/s)
constexpr double start_depth = 0.2;   // m

// Tree level of link l: 0 for the outlet link, 1 for the two above it, ...
int level(int l) {
  int h = links + 1 - l, k = 0;
  while (h > 1) h /= 2, ++k;
  return k;
}

// One breakpoint table: a channel 3 m wide at the bed whose banks open by
// 2 m of width per metre of depth, as rows of area, top width and
// conveyance at each height step.
void fill_table(main_state& ms, int t) {
  ms.ht_spc[t] = row_step;
  ms.numhts[t] = rows;
  for (int m = 1; m <= rows; ++m) {
    const double y = m * row_step, tw = 3.0 + 2.0 * y;
    const double a = (3.0 + y) * y, p = 3.0 + 2.0 * y * std::sqrt(2.0);
    ms.xarea[m][t] = a;
    ms.xtw[m][t] = tw;
    ms.xk[m][t] = a * std::pow(a / p, 2.0 / 3.0) / n_manning;
  }
}

std::unique_ptr<main_state> make_network() {
  auto ms = std::make_unique<main_state>();
  kavro_bench::lay_out_tree(*ms, links, nodes, dx);
  ms->link_inv_n.allocate(links + 1);
  for (kavro::dmat* m : {&ms->bottom, &ms->sslope, &ms->bel, &ms->yp, &ms->qp, &ms->area, &ms->conv, &ms->dconv,
                         &ms->topw, &ms->chan_depth, &ms->qlat, &ms->bankfull_dep})
    m->allocate(ms->max_nodes_per_link, links + 1);
  ms->table_num.allocate(ms->max_nodes_per_link, links + 1);
  const int tables = links / 2;
  ms->n_xsec_tables = tables;
  ms->ht_spc.allocate(tables);
  ms->numhts.allocate(tables);
  for (kavro::dmat* m : {&ms->xarea, &ms->xtw, &ms->xk}) m->allocate(rows, tables);
  for (int l = 1; l <= links; ++l) {
    const bool trapezoid = l % 2 == 1;
    ms->ltype[l] = trapezoid ? 4 : 8;
    ms->link_inv_n[l] = 1.0 / n_manning;
    const int t = l / 2;
    if (!trapezoid) fill_table(*ms, t);
    // Each level lies one link's fall above the level below it.
    const double top = 10.0 + nodes * drop * (level(l) + 1);
    for (int j = 1; j <= nodes; ++j) {
      ms->bottom[j][l] = 3.0;
      ms->sslope[j][l] = 1.0;
      ms->bankfull_dep[j][l] = 2.0;
      if (!trapezoid) ms->table_num[j][l] = t;
      ms->bel[j][l] = top - drop * j;
      ms->yp[j][l] = ms->bel[j][l] + start_depth;
      ms->chan_depth[j][l] = start_depth;
      ms->qlat[j][l] = lateral;
    }
  }
  ms->channel_on = 1;
  kavro::ex_section(*ms, 2, ms->area);
  return ms;
}

}  // namespace

int main() {
  auto ms = make_network();
  long substeps = 0;
  const double a = thread_cpu_ns();
  for (int n = 1; n <= steps; ++n) {
    if (kavro::ex_flow_route(*ms, dt) < 0) {
      std::printf("routing stopped at step %d\n", n);
      return 1;
    }
    substeps += ms->chan_route_substeps;
  }
  const double b = thread_cpu_ns();
  const double node_substeps = static_cast<double>(links) * nodes * static_cast<double>(substeps);
  const double outlet_q = ms->qp[nodes][links];
  // The plain loop: six node arrays read and written once per node and
  // sub-step.
  double* ar = ms->area.data();
  double* q = ms->qp.data();
  double* y = ms->yp.data();
  double* k = ms->conv.data();
  double* d = ms->chan_depth.data();
  double* ql = ms->qlat.data();
  const long stride = links + 2;  // a table row holds entries 0..links + 1
  // Best of five passes: the plain loop is short, and one pass can take a
  // disturbance the routing's long run averages out.
  double plain_best = 1e300;
  for (int rep = 0; rep < 5; ++rep) {
    const double p = thread_cpu_ns();
    for (long s = 0; s < substeps; ++s) {
      for (long j = 1; j <= nodes; ++j)
        for (long l = 1; l <= links; ++l) {
          const long w = j * stride + l;
          const double v = ar[w] + 1e-9 * (q[w] - ql[w]);
          ar[w] = v;
          q[w] = q[w] * 0.999 + 1e-6;
          y[w] += 1e-12;
          k[w] = k[w] * 0.5 + v;
          d[w] += 1e-12;
          ql[w] *= 0.999;
        }
    }
    plain_best = std::min(plain_best, thread_cpu_ns() - p);
  }
  const double route_ns = (b - a) / node_substeps;
  const double plain_ns = plain_best / node_substeps;
  std::printf("explicit channel routing: %d links x %d nodes (half trapezoid, half breakpoint of %d rows), %d "
              "steps of %g s\n",
              links, nodes, rows, steps, dt);
  std::printf("sub-steps %10.2f per channel step (outlet %.4f m3/s)\n", static_cast<double>(substeps) / steps,
              outlet_q);
  std::printf("routing   %10.2f ns per node and sub-step\n", route_ns);
  std::printf("plain     %10.2f ns per node and sub-step (six node arrays once)\n", plain_ns);
  std::printf("ratio     %10.2f routing / plain (target: at most 31.3, half the 62.5 before the inline roots)\n",
              route_ns / plain_ns);
  return 0;
}
