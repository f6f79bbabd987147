// The superlink solver: one implicit step of the pipe network. Within each
// superlink the momentum equation of every reach and the continuity equation
// of every node are reduced, by a forward and a backward recurrence, to two
// relations between the flows at the superlink's ends and the heads of its
// two superjunctions. The continuity equations of the superjunctions then
// form one linear system for their heads; the node depths and reach flows
// follow from the recurrences. Water enters through the grate inlets of
// junctions and nodes (and from the drains and tiles) and leaves at outlets
// into channel nodes (999) and onto cells (888).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "channel/pipe_hydraulics.h"
#include "channel/pipe_networks.h"
#include "framework/error_record.h"
#include "framework/main_state.h"
#include "framework/readers.h"
#include "framework/run_warnings.h"
#include "framework/units.h"

namespace kavro {
namespace {

constexpr double depth_floor = 1e-4;  // least node depth (m): a pipe never runs quite dry

void make_storage_tables(main_state& ms);

// Makes the working arrays and the starting state: still water at the
// inverts, every node 1e-4 m deep.
void make_work(main_state& ms) {
  superlink_work& w = ms.sl_work;
  const long nl = std::max(ms.n_sl_links, 1), nj = std::max(ms.n_sl_junctions, 1);
  const long nodes = ms.superlink_max_pipes + 2;
  for (dmat* m : {&w.a, &w.b, &w.c, &w.D, &w.E, &w.O, &w.X, &w.Y, &w.Z, &w.T, &w.U, &w.V, &w.W, &w.P, &w.ldepth,
                  &w.Q, &w.A, &w.hyd_R, &w.top_width, &w.wet_per, &w.n_veloc, &w.l_veloc, &w.depth, &w.depth_save,
                  &w.Q_save, &w.node_volume, &w.node_width, &w.node_bend, &w.held_at, &w.sec_size, &w.sec_width,
                  &w.sec_full, &w.node_plan, &w.node_half_a, &w.node_half_b, &w.throttle, &w.node_ceiling})
    m->allocate(nl, nodes);
  for (long m = 1; m <= nl; ++m)
    for (long k = 1; k <= nodes; ++k) w.node_ceiling[m][k] = -HUGE_VAL;
  for (imat* m : {&w.sec_kind, &w.node_reach_a, &w.node_reach_b}) m->allocate(nl, nodes);
  for (dvec* v : {&w.Q_u, &w.Q_d, &w.z_u, &w.z_d, &w.alpha_u, &w.beta_u, &w.chi_u, &w.alpha_d, &w.beta_d, &w.chi_d,
                  &w.h_u, &w.e_u, &w.f_u, &w.h_d, &w.e_d, &w.f_d, &w.storage_change, &w.Q_u_save, &w.Q_d_save,
                  &w.reset_made, &w.stored_inner, &w.stored_u, &w.stored_d})
    v->allocate(nl);
  w.outfall_q_u.allocate(nl);
  w.outfall_q_d.allocate(nl);
  w.numnodes.allocate(nl);
  w.throttled.allocate(nl);
  w.end_depths.allocate(nl, 3);
  for (dvec* v : {&w.junc_inflow, &w.bound_head, &w.rhs, &w.scale, &w.head_save, &w.junc_net, &w.junc_store})
    v->allocate(nj);
  for (dvec* v : {&w.flood_minutes, &w.flood_peak, &w.flood_peak_min, &w.flood_released}) v->allocate(nj);
  for (int j = 1; j <= nj; ++j) w.flood_peak[j] = -HUGE_VAL;
  w.raised.allocate(nj);
  w.outlet_warned.allocate(nj);
  w.pivot.allocate(nj);
  w.F.allocate(nj, nj);
  // Superlinks ending at each junction, for the outlets.
  w.end_first.allocate(nj + 1);
  w.end_list.allocate(nl);
  for (int m = 1; m <= ms.n_sl_links; ++m) ++w.end_first[ms.ds_sjunc[m]];
  int next = 1;
  for (int j = 1; j <= ms.n_sl_junctions + 1; ++j) {
    const int n = w.end_first[j];
    w.end_first[j] = next;
    next += n;
  }
  for (int m = 1, k = 0; m <= ms.n_sl_links; ++m, k = 0) {
    const int j = ms.ds_sjunc[m];
    while (w.end_list[w.end_first[j] + k] != 0) ++k;
    w.end_list[w.end_first[j] + k] = m;
  }
  for (int j = 1; j <= ms.n_sl_junctions; ++j) {
    if (ms.bound[j]) w.bound_head[j] = ms.sjunc_invert[j];
    ms.sjunc_head[j] = ms.sjunc_invert[j];
  }
  for (int m = 1; m <= ms.n_sl_links; ++m) {
    const int n = ms.superlink_cnodes[m];
    w.numnodes[m] = n;
    for (int i = 1; i <= n; ++i) w.throttle[m][i] = 1.0;
    w.z_u[m] = ms.slink_node_Zinv[1][m];
    w.z_d[m] = ms.slink_node_Zinv[n + 1][m];
    for (int k = 1; k <= n + 1; ++k) {
      ms.slink_node_depth[k][m] = depth_floor;
      ms.Q_node[k][m] = 0.0;
    }
  }
  make_storage_tables(ms);
  w.courant_s = 1e5;
  w.made = 1;
  w.initial_volume = superlink_network_volume(ms);
}

double head_of(const main_state& ms, int j) { return ms.sjunc_head[j]; }

// Water stored per metre of reach, or at a node, at one depth (m2 or m3),
// its rate of change with the depth (m or m2) and that rate's own rate of
// change (1 or m), which gives the depth search its start.
struct storage {
  double volume = 0.0;
  double width = 0.0;
  double bend = 0.0;
};

// A reach of section `kind`, size and width (full area `full`) at depth y:
// its section up to the crown, a narrow slot of 0.01 D above it (the
// pressure head), and below the floor depth the floor's area shrinking in
// proportion to the depth, so that a reach running dry still stores and
// gives water but holds nothing at depth 0 and less than nothing only below
// it (the floor's top width there would let a circle give half again what
// its floor held and still show a depth above 0). A circle's segment costs
// one arc cosine: its top width is D sin(theta) = D sqrt(1 - c^2).
storage section_storage(int kind, double size, double width, double full, double y) {
  if (y >= size) return {full + 0.01 * size * (y - size), 0.01 * size, 0.0};
  const double at = std::max(y, depth_floor);
  double area = 0.0, top = 0.0, bend = 0.0;
  if (kind == pipe_circle) {
    const double r = 0.5 * size, c = (r - at) / r;
    const double sn = std::sqrt((1.0 - c) * (1.0 + c));
    area = r * r * (std::acos(c) - c * sn);
    top = size * sn;
    if (y >= depth_floor) bend = 2.0 * (size - 2.0 * at) / top;  // dT/dy = (D - 2y) / sqrt(y (D - y))
  } else if (kind == pipe_box) {
    area = at * width;
    top = width;
  } else {
    const pipe_section s = superlink_pipe_geometry(size, at, width, kind);
    area = s.area;
    top = s.top_width;
  }
  if (y < at) return {area * (y / at), area / at, 0.0};
  return {area, top, bend};
}

// Node k of superlink m at depth y: its own plan area and the half of each
// reach next to it (one section when both reaches share it). The node
// continuity equations store water by this width; their depths follow
// from the volume, so that what the equations store is what the pipes hold.
storage storage_at_depth(const superlink_work& w, int m, int k, double y) {
  const double plan = w.node_plan[m][k];
  storage v{plan * y, plan, 0.0};
  for (const int part : {0, 1}) {
    const int i = part == 0 ? w.node_reach_a[m][k] : w.node_reach_b[m][k];
    if (i == 0) continue;
    const double half = part == 0 ? w.node_half_a[m][k] : w.node_half_b[m][k];
    const storage r = section_storage(w.sec_kind[m][i], w.sec_size[m][i], w.sec_width[m][i], w.sec_full[m][i], y);
    v.volume += half * r.volume;
    v.width += half * r.width;
    v.bend += half * r.bend;
  }
  return v;
}

// The reach sections and node parts of the storage, laid out per superlink
// for the inner loops.
void make_storage_tables(main_state& ms) {
  superlink_work& w = ms.sl_work;
  for (int m = 1; m <= ms.n_sl_links; ++m) {
    const int n = ms.superlink_cnodes[m];
    for (int i = 1; i <= n; ++i) {
      const int kind = ms.sec_type[i][m];
      const double size = ms.diameter[i][m], width = ms.width[i][m];
      w.sec_kind[m][i] = kind;
      w.sec_size[m][i] = size;
      w.sec_width[m][i] = width;
      w.sec_full[m][i] = superlink_pipe_geometry(size, size, width, kind).area;
    }
    const auto same = [&](int i, int j) {
      return w.sec_kind[m][i] == w.sec_kind[m][j] && w.sec_size[m][i] == w.sec_size[m][j] &&
             w.sec_width[m][i] == w.sec_width[m][j];
    };
    for (int k = 1; k <= n + 1; ++k) {
      w.node_plan[m][k] = ms.As[k][m];
      const int left = k - 1, right = k <= n ? k : 0;
      const double hl = left >= 1 ? 0.5 * ms.dxc[left][m] : 0.0, hr = right >= 1 ? 0.5 * ms.dxc[right][m] : 0.0;
      if (left >= 1 && right >= 1 && same(left, right)) {
        w.node_reach_a[m][k] = right, w.node_half_a[m][k] = hl + hr;
        w.node_reach_b[m][k] = 0, w.node_half_b[m][k] = 0.0;
      } else if (left >= 1) {
        w.node_reach_a[m][k] = left, w.node_half_a[m][k] = hl;
        w.node_reach_b[m][k] = right, w.node_half_b[m][k] = hr;
      } else {
        w.node_reach_a[m][k] = right, w.node_half_a[m][k] = hr;
        w.node_reach_b[m][k] = 0, w.node_half_b[m][k] = 0.0;
      }
      w.held_at[m][k] = std::nan("");
    }
  }
}

// Depth at which node k of superlink m holds `volume`, `change` more than
// the `from` it holds now (its storage known at its present depth y0): from
// the depth the width and its bend give, Newton steps kept inside the
// bracket found so far. The search stops when the step left is so short
// that the depth after it is off by less than 1e-15 m; `at_depth` receives
// the storage there (the volume sought, the width of the last look).
double node_depth_holding(const superlink_work& w, int m, int k, double volume, double y0, const storage& from,
                          storage& at_depth) {
  const double change = volume - from.volume;
  double y = y0;
  if (change != 0.0 && from.width > 0.0) {
    const double disc = from.width * from.width + 2.0 * from.bend * change;
    y = y0 + (disc > 0.0 ? 2.0 * change / (from.width + std::sqrt(disc)) : change / from.width);
  }
  double lo = -HUGE_VAL, hi = HUGE_VAL;
  for (int it = 0; it < 100; ++it) {
    const storage v = storage_at_depth(w, m, k, y);
    at_depth = {volume, v.width, v.bend};
    const double f = v.volume - volume;
    if (f == 0.0) return y;
    if (f < 0.0) lo = y;
    else hi = y;
    const double step = v.width > 0.0 ? -f / v.width : HUGE_VAL;
    double next = y + step;
    if (next == y) return y;  // the rest is below the depth's rounding
    if (!(next > lo && next < hi) && std::isfinite(lo) && std::isfinite(hi)) next = 0.5 * (lo + hi);
    if (!std::isfinite(next)) return next;
    // Newton's next error: (dT/dy / 2T) step^2 where the width is smooth.
    const double left = std::fabs(next - y);
    if (left <= 1e-15 * (1.0 + std::fabs(y)) || (v.width > 0.0 && std::fabs(v.bend) * left * left <= 2e-15 * v.width &&
                                                 left <= 1e-9))
      return next;
    y = next;
  }
  return y;
}

// The storage of node k of superlink m at its present depth: kept from the
// search that found the depth, else looked up.
storage node_storage_now(superlink_work& w, int m, int k) {
  const double y = w.depth[m][k];
  if (w.held_at[m][k] == y) return {w.node_volume[m][k], w.node_width[m][k], w.node_bend[m][k]};
  const storage v = storage_at_depth(w, m, k, y);
  w.held_at[m][k] = y;
  w.node_volume[m][k] = v.volume;
  w.node_width[m][k] = v.width;
  w.node_bend[m][k] = v.bend;
  return v;
}

// Sections of every reach at the start of a sub-step, and the node velocities.
void reach_geometry(main_state& ms, int m) {
  superlink_work& w = ms.sl_work;
  const int n = w.numnodes[m];
  // The sections see at least the floor depth, so that no reach runs quite
  // dry; the continuity keeps the depths as solved, which makes no water.
  const double* y = w.depth[m];
  for (int i = 1; i <= n; ++i) {
    const double d = w.sec_size[m][i], width = w.sec_width[m][i];
    const int type = w.sec_kind[m][i];
    // The section is that of the node the reach's water comes from: a reach
    // running back from a dry end (an outlet at its invert above a pipe
    // falling away from it) carries next to nothing, rather than the flow
    // of the wet node below, which the outlet would have to make.
    const double yi = std::max(w.Q[m][i] < 0.0 ? y[i + 1] : y[i], depth_floor);
    w.ldepth[m][i] = 0.5 * (yi + std::max(y[i + 1], depth_floor));
    pipe_section s;
    if (w.ldepth[m][i] < d && yi < d) {
      s = superlink_pipe_geometry(d, yi, width, type);
    } else {
      // Full: its own full section, with a narrow slot for the pressure head.
      s = superlink_pipe_geometry(d, d, width, type);
      s.top_width = 0.01 * d;
    }
    w.A[m][i] = s.area;
    w.top_width[m][i] = s.top_width;
    w.wet_per[m][i] = s.perimeter;
    w.l_veloc[m][i] = s.area > 0.0 ? w.Q[m][i] / s.area : 0.0;
    w.hyd_R[m][i] = s.perimeter > 0.0 ? s.area / s.perimeter : 0.0;
  }
  w.n_veloc[m][1] = w.l_veloc[m][1];
  w.n_veloc[m][n + 1] = w.l_veloc[m][n];
  for (int k = 2; k <= n; ++k) {
    const double l0 = ms.dxc[k - 1][m], l1 = ms.dxc[k][m];
    w.n_veloc[m][k] = (l0 * w.l_veloc[m][k - 1] + l1 * w.l_veloc[m][k]) / (l0 + l1);
  }
}

// Momentum and continuity coefficients and the two recurrences of one
// superlink for sub-step s.
void recurrences(main_state& ms, int m, double s) {
  superlink_work& w = ms.sl_work;
  const int n = w.numnodes[m];
  double *a = w.a[m], *b = w.b[m], *c = w.c[m], *P = w.P[m], *D = w.D[m], *E = w.E[m];
  const double* y = w.depth[m];
  const double* r = w.throttle[m];
  const double* v = w.n_veloc[m];
  for (int i = 1; i <= n; ++i) {
    const double q = w.Q[m][i], area = w.A[m][i], hr = w.hyd_R[m][i], len = ms.dxc[i][m];
    const double mn = ms.M_n[i][m];
    a[i] = v[i] > 0.0 ? -v[i] : 0.0;
    c[i] = v[i + 1] < 0.0 ? v[i + 1] : 0.0;
    // R^(4/3) as R cbrt(R): the same number, a third of the time of pow.
    const double friction =
        area > 0.0 && hr > 0.0 ? mn * mn * gravity * std::fabs(q) * len / (hr * std::cbrt(hr) * area) : 0.0;
    b[i] = (friction + len / s) * r[i] - a[i] - c[i];
    P[i] = gravity * area * ms.S0[i][m] * len + len * q / s;
  }
  for (int k = 1; k <= n + 1; ++k) {
    const double bk = node_storage_now(w, m, k).width;
    E[k] = bk / s;
    D[k] = bk * y[k] / s + ms.Q_node[k][m];
  }
  double *T = w.T[m], *U = w.U[m], *V = w.V[m], *W = w.W[m];
  const double* A = w.A[m];
  T[1] = b[1] + a[1] + c[1];
  U[1] = (E[2] * c[1] - gravity * A[1]) / T[1];
  // Both recurrences see the flow past an end node through that node's
  // continuity (the upwind terms a_1 Q_0 and c_N Q_N+1): the same system
  // from both sides, so that their back-substitution keeps every inner
  // node's continuity.
  V[1] = (P[1] - D[2] * c[1] + D[1] * a[1]) / T[1];
  W[1] = (gravity * A[1] - E[1] * a[1]) / T[1];
  for (int i = 2; i <= n; ++i) {
    const double gi = (gravity * A[i] - E[i] * a[i]) / (U[i - 1] - E[i]);
    T[i] = b[i] + a[i] + c[i] - gi;
    U[i] = (E[i + 1] * c[i] - gravity * A[i]) / T[i];
    V[i] = (D[i] * a[i] + P[i] - D[i + 1] * c[i] - gi * (D[i] + V[i - 1])) / T[i];
    W[i] = -gi * W[i - 1] / T[i];
  }
  double *O = w.O[m], *X = w.X[m], *Y = w.Y[m], *Z = w.Z[m];
  O[n] = b[n] + a[n] + c[n];
  X[n] = (gravity * A[n] - E[n] * a[n]) / O[n];
  Y[n] = (D[n] * a[n] + P[n] - D[n + 1] * c[n]) / O[n];
  Z[n] = (E[n + 1] * c[n] - gravity * A[n]) / O[n];
  for (int i = n - 1; i >= 1; --i) {
    const double h = (gravity * A[i] - E[i + 1] * c[i]) / (E[i + 1] + X[i + 1]);
    O[i] = b[i] + a[i] + c[i] + h;
    X[i] = (gravity * A[i] - E[i] * a[i]) / O[i];
    Y[i] = (D[i] * a[i] + P[i] - D[i + 1] * c[i] - h * (D[i + 1] - Y[i + 1])) / O[i];
    Z[i] = h * Z[i + 1] / O[i];
  }
}

// Depth at a free outfall of flow q out of the end whose reach is `i`: the
// smaller of critical and normal depth when the critical depth stands above
// the junction's water (`submergence`, the head over the pipe invert); none
// when the outfall is submerged or the section has no such depths. `last`
// holds the critical and normal depths found at this end before, where the
// searches start.
pipe_depth free_outfall(const main_state& ms, int m, int i, double q, double submergence, double* last) {
  const int type = ms.sec_type[i][m];
  const double d = ms.diameter[i][m], width = ms.width[i][m];
  // A circle's critical depth lies below its crown: water over the crown
  // drowns the outfall whatever the flow.
  if (type == pipe_circle && submergence >= d) return {};
  if (type == pipe_circle && submergence > 0.0) {
    // A^3 / T rises with the depth: at or above q^2 / g at the submergence,
    // the critical depth lies at or below it, and no search is needed.
    const pipe_section at = superlink_pipe_geometry(d, submergence, width, type);
    if (at.top_width > 0.0 && at.area * at.area * at.area >= q * q / gravity * at.top_width) return {};
  }
  const pipe_depth yc = superlink_crit_calc(type, d, width, q, last[0]);
  if (!yc.ok) return {};
  last[0] = yc.depth;
  if (!(yc.depth > submergence)) return {};
  const pipe_depth yn = superlink_norm_calc(type, d, width, ms.M_n[i][m], q, ms.S0[i][m], last[1]);
  if (!yn.ok) return {};
  last[1] = yn.depth;
  return {true, std::min(yc.depth, yn.depth)};
}

// End conditions and the end-flow relations of one superlink.
void end_relations(main_state& ms, int m) {
  superlink_work& w = ms.sl_work;
  const int n = w.numnodes[m], ju = ms.us_sjunc[m], jd = ms.ds_sjunc[m];
  const double qu = w.outfall_q_u[m], qd = w.outfall_q_d[m], zu = w.z_u[m], zd = w.z_d[m];
  // Critical and normal depths only at an end that water leaves.
  double hu = 1.0, eu = -zu, fu = 0.0;
  if (qu < 0.0 && std::fabs(qu) >= 1e-11) {
    const pipe_depth y = free_outfall(ms, m, 1, qu, head_of(ms, ju) - zu, &w.end_depths[m][0]);
    if (y.ok) hu = 0.0, eu = 0.0, fu = y.depth / qu;
  }
  double hd = 1.0, ed = -zd, fd = 0.0;
  bool free_out = false;
  if (qd > 0.0 && std::fabs(qd) >= 1e-11) {
    const pipe_depth y = free_outfall(ms, m, n, qd, head_of(ms, jd) - zd, &w.end_depths[m][2]);
    if (y.ok) hd = 0.0, ed = 0.0, fd = y.depth / qd, free_out = true;
  }
  if (!free_out) {
    // The velocity head lost where the pipe enters its downstream junction.
    const pipe_section end = superlink_pipe_geometry(ms.diameter[n][m], std::max(w.depth[m][n + 1], depth_floor),
                                                     ms.width[n][m], ms.sec_type[n][m]);
    const double den = 2.0 * gravity * end.area * end.area;
    fd = std::fabs(den) > 1e-9 ? std::fabs(qd) / den : 0.0;
  }
  w.h_u[m] = hu, w.e_u[m] = eu, w.f_u[m] = fu;
  w.h_d[m] = hd, w.e_d[m] = ed, w.f_d[m] = fd;
  const double X1 = w.X[m][1], Y1 = w.Y[m][1], Z1 = w.Z[m][1];
  const double UN = w.U[m][n], VN = w.V[m][n], WN = w.W[m][n];
  const double delta = (1.0 - fd * UN) * (1.0 - fu * X1) - fu * WN * fd * Z1;
  w.alpha_u[m] = ((1.0 - fd * UN) * X1 * hu + fd * Z1 * WN * hu) / delta;
  w.beta_u[m] = Z1 * hd / delta;
  w.chi_u[m] = ((eu * X1 + Y1 + Z1 * ed) * (1.0 - fd * UN) + (eu * WN + VN + UN * ed) * Z1 * fd) / delta;
  w.alpha_d[m] = WN * hu / delta;
  w.beta_d[m] = ((1.0 - fu * X1) * UN * hd + fu * WN * Z1 * hd) / delta;
  w.chi_d[m] = ((WN * eu + VN + ed * UN) * (1.0 - fu * X1) + (X1 * eu + Y1 + ed * Z1) * fu * WN) / delta;
}

}  // namespace

void assemble_junction_matrix(main_state& ms, double s) {
  superlink_work& w = ms.sl_work;
  const int nj = ms.n_sl_junctions;
  std::memset(w.F.data(), 0, w.F.cell_count() * sizeof(double));
  for (int j = 1; j <= nj; ++j) {
    if (ms.bound[j]) {
      w.F[j][j] = 1.0;
      w.rhs[j] = w.bound_head[j];
    } else {
      const double k = ms.sjunc_area[j] / s;
      w.F[j][j] = k;
      w.rhs[j] = k * ms.sjunc_head[j] + w.junc_inflow[j];
    }
  }
  // Parallel superlinks between one pair of junctions each add their terms.
  // The half reach next to each end stores water with its junction: its
  // depth, y = H - z_end when the end is not a free outfall (h = 1; the
  // velocity head the end relation adds fills no pipe), joins the
  // junction's continuity as b (y - y_old) / s, b = E s. A free outfall's
  // end (h = 0) stands at the critical or normal depth of its flow, which
  // the linear system can only follow as f Q with f from the last flow: its
  // half reach keeps its water until the junction's water reaches it again.
  for (int m = 1; m <= ms.n_sl_links; ++m) {
    const int ju = ms.us_sjunc[m], jd = ms.ds_sjunc[m], n = w.numnodes[m];
    if (!ms.bound[jd]) {
      w.F[jd][jd] -= w.beta_d[m];
      w.F[jd][ju] -= w.alpha_d[m];
      w.rhs[jd] += w.chi_d[m];
      if (w.h_d[m] != 0.0) {
        const double k = w.E[m][n + 1];
        w.F[jd][jd] += k * w.h_d[m];
        w.rhs[jd] += k * (w.depth[m][n + 1] - w.e_d[m]);
      }
    }
    if (!ms.bound[ju]) {
      w.F[ju][ju] += w.alpha_u[m];
      w.F[ju][jd] += w.beta_u[m];
      w.rhs[ju] -= w.chi_u[m];
      if (w.h_u[m] != 0.0) {
        const double k = w.E[m][1];
        w.F[ju][ju] += k * w.h_u[m];
        w.rhs[ju] += k * (w.depth[m][1] - w.e_u[m]);
      }
    }
  }
}

namespace {

// The superjunction system for sub-step s, factored in place and solved
// for the new heads.
int solve_heads(main_state& ms, double s) {
  superlink_work& w = ms.sl_work;
  const int nj = ms.n_sl_junctions;
  assemble_junction_matrix(ms, s);
  if (ludcmp_pzq(w.F, nj, w.pivot, w.scale) < 0) {
    error_rec.code = 134;
    return -1;
  }
  lubksb(w.F, nj, w.pivot, w.rhs);
  int raised = 0;
  for (int j = 1; j <= nj; ++j) {
    double h = w.rhs[j];
    // A head a little below the invert is rounding; more is raised to it,
    // which makes water: the caller repeats the sub-step shorter or books it.
    w.raised[j] = 0;
    if (h < ms.sjunc_invert[j] - 0.001) {
      h = ms.sjunc_invert[j];
      w.raised[j] = 1;
      ++raised;
    }
    ms.sjunc_head[j] = h;
  }
  return raised;
}

// The new depth of node k of superlink m whose continuity equation gave
// `solved` in sub-step s: the depth at which the node holds what the
// equation stored (its storage width times the depth's change). Adds the
// storage change to `stored`.
double held_depth(superlink_work& w, int m, int k, double solved, double s, double& stored) {
  const double y0 = w.depth[m][k];
  const storage from{w.node_volume[m][k], w.node_width[m][k], w.node_bend[m][k]};
  const double change = w.E[m][k] * s * (solved - y0);
  stored += change;
  storage now;
  const double y = node_depth_holding(w, m, k, from.volume + change, y0, from, now);
  w.held_at[m][k] = y;
  w.node_volume[m][k] = now.volume;
  w.node_width[m][k] = now.width;
  w.node_bend[m][k] = now.bend;
  return y;
}

// Reach i of superlink m takes `factor` times its resistance.
void throttle_reach(superlink_work& w, int m, int i, double factor) {
  w.throttle[m][i] = std::min(w.throttle[m][i] * factor, 1e9);
  w.throttled[m] = 1;
  ++w.throttles_added;
}

// Node k of superlink m would hold `after` m3 at the end of sub-step s,
// below empty, from `before`: the reaches through which water leaves it
// (by the flows just solved) take their share of the resistance that
// leaves the node half of what it holds above empty, so that solved again
// the node gives no more than it holds and the books need no reset.
void throttle_outflows(superlink_work& w, int m, int k, double s, double before, double after) {
  const double* q = w.Q[m];
  const double out = s * (std::max(q[k], 0.0) + std::max(-q[k - 1], 0.0));
  if (!(out > 0.0)) return;
  const double empty = storage_at_depth(w, m, k, 0.0).volume;
  const double keep = empty + 0.5 * std::max(before - empty, 0.0);
  const double scale = std::max(out - (keep - after), 0.0) / out;
  const double factor = 1.0 / std::max(scale, 1e-3);
  for (const int i : {k, k - 1}) {
    if ((i == k ? q[i] : -q[i]) <= 0.0) continue;
    throttle_reach(w, m, i, factor);
  }
}

// End flows from the new heads, then the node depths and reach flows. The
// water a reset depth makes, beyond what the node's continuity stored, is
// added to `made` (m3); returns the number of resets. The storage changes of
// the inner nodes and of the end half-reaches at junctions that do not hold
// a fixed head go to stored_inner, stored_u and stored_d.
int back_substitute(main_state& ms, int m, double s, double& made) {
  superlink_work& w = ms.sl_work;
  const int n = w.numnodes[m];
  const double hu = head_of(ms, ms.us_sjunc[m]), hd = head_of(ms, ms.ds_sjunc[m]);
  const double qu = w.alpha_u[m] * hu + w.beta_u[m] * hd + w.chi_u[m];
  const double qd = w.alpha_d[m] * hu + w.beta_d[m] * hd + w.chi_d[m];
  w.Q_u[m] = qu;
  w.Q_d[m] = qd;
  double* y = w.depth[m];
  double* q = w.Q[m];
  // The recurrences run on the end depths as the linear equations give them.
  const double y1 = w.h_u[m] * hu + w.f_u[m] * qu + w.e_u[m];
  const double yn = w.h_d[m] * hd + w.f_d[m] * qd + w.e_d[m];
  q[1] = qu;
  // A node depth far outside the pipe is a failed solve and restarts from
  // nearly dry. A surcharged pipe's pressure head is measured against the
  // highest head that drives the water in it, which it cannot much exceed,
  // not against the node's invert: a small pipe under a full junction
  // legitimately carries many diameters of head. Its junctions' heads
  // drive it, and so does each inner node's inlet, which may fill its node
  // up to its cell's water surface, above both junctions: the full pipe
  // carries that head on to the nodes beside it.
  double top = std::max(hu, hd);
  for (int k = 2; k <= n; ++k) top = std::max(top, w.node_ceiling[m][k]);
  int resets = 0;
  double& inner = w.stored_inner[m];
  inner = 0.0;
  // From the upstream end down: each node's depth from its continuity
  // (E y - D = Q_k-1 - Q_k) and the backward relation of the reach below it
  // (Q_k = X y + Y + Z y_N+1), then the flow on from the continuity itself,
  // so that every inner node stores exactly what its reaches brought. The
  // backward relation alone gives y by dividing by X, which nearly vanishes
  // in a nearly dry reach (X ~ g A), and its depths then break the
  // continuity by far more than the flows are.
  for (int k = 2; k <= n; ++k) {
    const double e = w.E[m][k], dk = w.D[m][k];
    const double solved = (dk + q[k - 1] - w.Y[m][k] - w.Z[m][k] * yn) / (e + w.X[m][k]);
    q[k] = q[k - 1] - (e * solved - dk);
    const double at = inner;
    const double before = w.node_volume[m][k];
    const double held = held_depth(w, m, k, solved, s, inner);
    double yk = held;
    const double d = ms.diameter[k][m], z = ms.slink_node_Zinv[k][m];
    if (!(z + yk <= std::max(top, z) + 10.0 * d && yk >= -10.0 * d)) yk = 0.0;
    if (yk < 0.0) {
      yk = depth_floor;
      if (held < 0.0) throttle_outflows(w, m, k, s, before, before + (inner - at));
    }
    if (yk != held) {
      ++resets;
      const double now = storage_at_depth(w, m, k, yk).volume;
      const double equations = std::isfinite(inner) ? inner - at : 0.0;
      inner = at + now - before;
      made += now - before - equations;
    }
    y[k] = yk;
  }
  // The last reach's flow by the nodes' continuity and by the end relation
  // differ by rounding: a fixed-head junction takes the former; elsewhere
  // the difference is water the solve made.
  if (ms.bound[ms.ds_sjunc[m]])
    w.Q_d[m] = q[n];
  else
    made += s * (qd - q[n]);
  w.stored_u[m] = w.stored_d[m] = 0.0;
  // Ends at junctions that hold no fixed head store with them (see
  // assemble_junction_matrix); a free outfall's keeps its depth.
  // An end half-reach drained below empty by the junction's linear
  // continuity (its width at the start of the sub-step is more than a
  // narrowing section gives) would hold less than nothing: the end reach
  // draining it is throttled and the sub-step solved again.
  const auto below_empty = [&](int k, double flow_out, int reach) {
    if (!(y[k] < 0.0) || !(flow_out > 0.0)) return;
    const double short_by = storage_at_depth(w, m, k, 0.0).volume - w.node_volume[m][k];
    const double out = s * flow_out;
    throttle_reach(w, m, reach, 1.0 / std::max(std::max(out - 2.0 * short_by, 0.0) / out, 1e-3));
    ++resets;
  };
  if (ms.bound[ms.us_sjunc[m]]) {
    y[1] = y1;
  } else if (w.h_u[m] != 0.0) {
    y[1] = held_depth(w, m, 1, w.h_u[m] * hu + w.e_u[m], s, w.stored_u[m]);
    below_empty(1, qu, 1);
  }
  if (ms.bound[ms.ds_sjunc[m]]) {
    y[n + 1] = yn;
  } else if (w.h_d[m] != 0.0) {
    y[n + 1] = held_depth(w, m, n + 1, w.h_d[m] * hd + w.e_d[m], s, w.stored_d[m]);
    below_empty(n + 1, -w.Q_d[m], n);
  }
  return resets;
}

// Visits each value of the state a sub-step starts from with its saved copy:
// `copy(live, saved)` keeps it or puts it back.
template <class Copy>
void each_substep_value(main_state& ms, Copy copy) {
  superlink_work& w = ms.sl_work;
  for (int m = 1; m <= ms.n_sl_links; ++m) {
    const int n = w.numnodes[m];
    for (int k = 1; k <= n + 1; ++k) copy(w.depth[m][k], w.depth_save[m][k]);
    for (int i = 1; i <= n; ++i) copy(w.Q[m][i], w.Q_save[m][i]);
    copy(w.Q_u[m], w.Q_u_save[m]);
    copy(w.Q_d[m], w.Q_d_save[m]);
  }
  for (int j = 1; j <= ms.n_sl_junctions; ++j) copy(ms.sjunc_head[j], w.head_save[j]);
}

// The state a sub-step starts from, kept so that it can be solved again.
void save_substep(main_state& ms) {
  each_substep_value(ms, [](const double& live, double& saved) { saved = live; });
}

void restore_substep(main_state& ms) {
  each_substep_value(ms, [](double& live, const double& saved) { live = saved; });
}

// Water the raised heads made in sub-step s (m3): what each raised
// junction's storage and its end half-reaches gained beyond its inflow less
// what its superlinks took.
double raised_water(main_state& ms, double s) {
  superlink_work& w = ms.sl_work;
  for (int j = 1; j <= ms.n_sl_junctions; ++j) w.junc_net[j] = s * w.junc_inflow[j];
  for (int m = 1; m <= ms.n_sl_links; ++m) {
    w.junc_net[ms.ds_sjunc[m]] += s * w.Q_d[m] - w.stored_d[m];
    w.junc_net[ms.us_sjunc[m]] -= s * w.Q_u[m] + w.stored_u[m];
  }
  double made = 0.0;
  for (int j = 1; j <= ms.n_sl_junctions; ++j)
    if (w.raised[j] && !ms.bound[j]) made += ms.sjunc_area[j] * (ms.sjunc_head[j] - w.head_save[j]) - w.junc_net[j];
  return made;
}

// A junction whose solved head fell below its invert gave its superlinks
// more than it held (a dry manhole whose pipe runs on by its momentum):
// the end reaches draining it take the resistance that leaves it what it
// lacked, twice over, and the sub-step is solved again (solve_throttled),
// rather than the head being raised to the invert, which makes the water.
void throttle_raised(main_state& ms, double s) {
  superlink_work& w = ms.sl_work;
  for (int j = 1; j <= ms.n_sl_junctions; ++j) {
    if (!w.raised[j] || ms.bound[j]) continue;
    double out = 0.0;
    for (int m = 1; m <= ms.n_sl_links; ++m) {
      if (ms.us_sjunc[m] == j) out += s * std::max(w.Q_u[m], 0.0);
      if (ms.ds_sjunc[m] == j) out += s * std::max(-w.Q_d[m], 0.0);
    }
    if (!(out > 0.0)) continue;
    const double short_by = ms.sjunc_area[j] * (ms.sjunc_invert[j] - w.rhs[j]);
    const double factor = 1.0 / std::max(std::max(out - 2.0 * short_by, 0.0) / out, 1e-3);
    for (int m = 1; m <= ms.n_sl_links; ++m) {
      if (ms.us_sjunc[m] == j && w.Q_u[m] > 0.0) throttle_reach(w, m, 1, factor);
      if (ms.ds_sjunc[m] == j && w.Q_d[m] < 0.0) throttle_reach(w, m, w.numnodes[m], factor);
    }
  }
}

// An end half-reach that stores with its junction gives the junction what
// the linear continuity took out of it at its width at the start of the
// sub-step: below the floor depth a section narrows, so a half-reach
// running dry can be solved to give more than it held and be left holding
// less than nothing (a climbing pipe's nearly dry end once stood 4.8e-5 m
// below its invert holding -8.7e-6 m3). Such an end keeps nothing, and its
// junction hands back what it was given beyond what the end held, out of
// the water it holds above its invert. What the junction cannot hand back
// is made water, booked with the superlink's; a raised junction's books
// (raised_water) count it already through the end's storage change.
void settle_overdrawn_end(main_state& ms, int m, int k, int j, double& stored) {
  superlink_work& w = ms.sl_work;
  if (!(w.depth[m][k] < 0.0) || ms.bound[j]) return;
  const double short_by = -node_storage_now(w, m, k).volume;
  w.depth[m][k] = 0.0;
  const double empty = node_storage_now(w, m, k).volume;
  const double owed = short_by + empty;
  if (!(owed > 0.0)) return;
  stored += owed;
  if (w.raised[j]) return;
  const double area = ms.sjunc_area[j];
  const double held = std::max(area * (ms.sjunc_head[j] - ms.sjunc_invert[j]), 0.0);
  const double back = std::min(owed, held);
  if (back > 0.0) ms.sjunc_head[j] = std::max(ms.sjunc_head[j] - back / area, ms.sjunc_invert[j]);
  w.reset_made[m] += owed - back;
}

// One sub-step of s s from the saved state: sections, recurrences, the
// junction heads and the back-substitution. Returns the number of heads
// raised and depths reset (each makes water), or -1 when the junction
// matrix is singular.
int solve_substep(main_state& ms, double s) {
  superlink_work& w = ms.sl_work;
  const int nl = ms.n_sl_links;
  w.throttles_added = 0;
  for (int m = 1; m <= nl; ++m) {
    reach_geometry(ms, m);
    recurrences(ms, m, s);
    end_relations(ms, m);
  }
  const int raised = solve_heads(ms, s);
  if (raised < 0) return -1;
  int clipped = raised;
  for (int m = 1; m <= nl; ++m) {
    w.reset_made[m] = 0.0;
    clipped += back_substitute(ms, m, s, w.reset_made[m]);
  }
  for (int m = 1; m <= nl; ++m) {
    const int n = w.numnodes[m];
    if (w.h_u[m] != 0.0) settle_overdrawn_end(ms, m, 1, ms.us_sjunc[m], w.stored_u[m]);
    if (w.h_d[m] != 0.0) settle_overdrawn_end(ms, m, n + 1, ms.ds_sjunc[m], w.stored_d[m]);
  }
  if (raised > 0) throttle_raised(ms, s);
  return clipped;
}

// Reaches back at their own resistance.
void clear_throttles(superlink_work& w, int nl) {
  for (int m = 1; m <= nl; ++m) {
    if (!w.throttled[m]) continue;
    w.throttled[m] = 0;
    for (int i = 1; i <= w.numnodes[m]; ++i) w.throttle[m][i] = 1.0;
  }
}

// A free outfall's end depth is linear in its flow through the flow it
// was linearised at (the depth of that flow over that flow): from a nearly
// dry end the secant is so steep that a growing flow would stand the end
// above the crown and dam the pipe. Where the solved flow left its outfall
// by more than half again (or half) the flow it was linearised at, the
// outfall is linearised at the solved flow and the sub-step solved again.
bool outfalls_moved(main_state& ms) {
  superlink_work& w = ms.sl_work;
  const auto far = [](double solved, double at) { return solved > 1.5 * at || solved < at / 1.5; };
  bool moved = false;
  for (int m = 1; m <= ms.n_sl_links; ++m) {
    if (w.h_d[m] == 0.0 && w.Q_d[m] > 1e-11 && far(w.Q_d[m], w.outfall_q_d[m])) {
      w.outfall_q_d[m] = w.Q_d[m];
      moved = true;
    }
    if (w.h_u[m] == 0.0 && w.Q_u[m] < -1e-11 && far(-w.Q_u[m], -w.outfall_q_u[m])) {
      w.outfall_q_u[m] = w.Q_u[m];
      moved = true;
    }
  }
  return moved;
}

// What the last inner node of superlink m holds above its floor depth (m3;
// 0 for a superlink of one reach, whose last node is its end).
double last_node_spare(superlink_work& w, int m) {
  const int k = w.numnodes[m];
  if (k < 2) return 0.0;
  return std::max(node_storage_now(w, m, k).volume - storage_at_depth(w, m, k, depth_floor).volume, 0.0);
}

// The slot of outlet junction j: its channel node (link by node) for a 999
// outlet, its cell for an 888 outlet.
long outlet_slot(const main_state& ms, int j) {
  if (ms.inlet_type[0][j] == outlet_to_channel)
    return static_cast<long>(ms.superlink_chan_con_link[j]) * ms.max_nodes_per_link +
           ms.superlink_chan_con_node[j];
  return ms.superlink_junc_gnum[j];
}

// What outlet junction j holds for a pipe running back into it (m3): an
// 888 outlet's cell water over its open area; a 999 outlet's channel node
// water and what the outlets there pass it before the next routing.
double outlet_water(const main_state& ms, int j) {
  if (ms.inlet_type[0][j] != outlet_to_channel) {
    const long c = ms.superlink_junc_gnum[j];
    return std::max(ms.ov_depth[c], 0.0) * open_cell_area(ms, c);
  }
  const int link = ms.superlink_chan_con_link[j], node = ms.superlink_chan_con_node[j];
  double held = 0.0;
  if (link >= 1 && link <= ms.LINKS && node >= 1 && node <= ms.nx[link] && !ms.area.empty())
    held = std::max(ms.area[node][link], 0.0) * ms.chan_dx[link];
  const double pending = ms.superlink_node_slot_vol.empty() ? ms.superlink_chan_vol[j]
                                                            : ms.superlink_node_slot_vol[outlet_slot(ms, j)];
  return std::max(held + pending, 0.0);
}

// The water that the outlets' back flows of the solved sub-step s would
// draw beyond what the outlets hold and the last inner nodes of their
// pipes can give back (m3): water pass_outlets would make.
double unsupplied_back_flow(main_state& ms, double s) {
  superlink_work& w = ms.sl_work;
  double short_by = 0.0;
  for (int j = 1; j <= ms.n_sl_junctions; ++j) {
    const int type = ms.inlet_type[0][j];
    if (type != outlet_to_channel && type != outlet_to_cell) continue;
    // The ends in the order pass_outlets takes them: what an end passes
    // to the outlet, a later end may draw back.
    double left = outlet_water(ms, j);
    for (int e = w.end_first[j]; e < w.end_first[j + 1]; ++e) {
      const int m = w.end_list[e];
      const double back = -s * w.Q_d[m];
      if (back < 0.0) left -= back;
      if (!(back > 0.0)) continue;
      const double drawn = std::min(back, left);
      left -= drawn;
      short_by += std::max(back - drawn - last_node_spare(w, m), 0.0);
    }
  }
  return short_by;
}

// Sub-step s from the saved state, solved again while a node would drain
// below empty and the reaches draining it were throttled for it (a few
// times at most). Returns as solve_substep.
int solve_throttled(main_state& ms, double s, superlink_step_volumes& out) {
  superlink_work& w = ms.sl_work;
  for (int m = 1; m <= ms.n_sl_links; ++m) w.outfall_q_u[m] = w.Q_u[m], w.outfall_q_d[m] = w.Q_d[m];
  int clipped = solve_substep(ms, s);
  for (int tries = 0; tries < 8; ++tries) {
    const bool throttled = clipped > 0 && w.throttles_added > 0;
    const bool moved = tries < 4 && outfalls_moved(ms);
    if (!throttled && !moved) break;
    restore_substep(ms);
    ++out.repeats;
    clipped = solve_substep(ms, s);
  }
  // An outlet end running back into a pipe whose outlet and last inner
  // node hold less than it draws makes the difference: a long sub-step
  // from a dry climbing pipe once ran its outlet end back at 2.1e-5 m3/s
  // for 300 s into a dry outlet cell, making 0.0064 m3. It is solved again
  // shorter, as a raised head is; rounding crumbs below a millilitre are
  // booked.
  if (clipped == 0 && unsupplied_back_flow(ms, s) > 1e-6) clipped = 1;
  return clipped;
}

// Books an accepted sub-step of s s: what each superlink now holds and the
// water the sub-step made.
void book_substep(main_state& ms, double s, superlink_step_volumes& out) {
  superlink_work& w = ms.sl_work;
  out.made += raised_water(ms, s);
  for (int m = 1; m <= ms.n_sl_links; ++m) {
    w.storage_change[m] += w.stored_inner[m] + w.stored_u[m] + w.stored_d[m];
    out.made += w.reset_made[m];
  }
}

// Takes `volume` m3 out of the last inner node of superlink m (its depth
// found anew, its storage cache kept); returns what it could not give
// above its floor depth.
double take_back_from_last_node(main_state& ms, int m, double volume) {
  superlink_work& w = ms.sl_work;
  const int k = w.numnodes[m];
  if (!(volume > 0.0) || k < 2) return volume;
  const storage now = node_storage_now(w, m, k);
  const double given = std::clamp(last_node_spare(w, m), 0.0, volume);
  if (given > 0.0) {
    storage at;
    const double y = node_depth_holding(w, m, k, now.volume - given, w.depth[m][k], now, at);
    w.depth[m][k] = y;
    w.held_at[m][k] = y;
    w.node_volume[m][k] = at.volume;
    w.node_width[m][k] = at.width;
    w.node_bend[m][k] = at.bend;
    w.storage_change[m] -= given;
  }
  return volume - given;
}

// What the outlets pass in sub-step s; -1 after a NaN flow.
int pass_outlets(main_state& ms, double s, superlink_step_volumes& out) {
  superlink_work& w = ms.sl_work;
  for (int j = 1; j <= ms.n_sl_junctions; ++j) {
    const int type = ms.inlet_type[0][j];
    if (type != outlet_to_channel && type != outlet_to_cell) continue;
    const bool channel = type == outlet_to_channel;
    const long slot = outlet_slot(ms, j);
    for (int e = w.end_first[j]; e < w.end_first[j + 1]; ++e) {
      const int m = w.end_list[e];
      const double flow = w.Q_d[m], v = s * flow;
      const char* where = channel ? "channel node" : "overland cell";
      if (std::isnan(v)) {
        say(format_string("Flow from supernode %ld to %s %ld is NaN \n", static_cast<long>(j), where, slot));
        say("Check your superlink network \n \n");
        error_rec.code = already_printed_code;
        return -1;
      }
      if (v < 0.0) {
        // Water running back into the pipe from its outlet, drawn from
        // what its outlet holds: an 888 outlet's cell, booked as taken by
        // the network; a 999 outlet's channel node (its water less what
        // the outlets there already draw before the next routing), booked
        // as less passed to the channels. The rest is water the solver
        // made, booked as such.
        if (v < -1e-10 && !w.outlet_warned[j]) {
          w.outlet_warned[j] = 1;
          warn(format_string("Flow from supernode %ld to %s %ld is negative \nCheck your superlink network \n \n",
                             static_cast<long>(j), where, slot),
               run_log_file);
        }
        const double drawn = std::min(-v, outlet_water(ms, j));
        if (channel) {
          ms.superlink_chan_vol[j] -= drawn;
          if (!ms.superlink_node_slot_vol.empty()) ms.superlink_node_slot_vol[slot] -= drawn;
          out.to_channel -= drawn;
        } else {
          const long c = ms.superlink_junc_gnum[j];
          ms.ov_depth[c] -= drawn / open_cell_area(ms, c);
          ms.superlink_cell_vol[c] += drawn;
          out.taken += drawn;
        }
        // What the outlet could not give never entered the pipe: the last
        // inner node, which the running-back reach filled, gives it back,
        // and the reach carries only what was drawn. Only what that node
        // cannot give (down to its floor depth) is made water.
        out.made += take_back_from_last_node(ms, m, -v - drawn);
        w.Q_d[m] = w.Q[m][w.numnodes[m]] = -drawn / s;
        continue;
      }
      if (channel) {
        ms.superlink_chan_vol[j] += v;
        if (!ms.superlink_node_slot_vol.empty()) ms.superlink_node_slot_vol[slot] += v;
        out.to_channel += v;
        if (flow > 1e-8) out.reached_channel = true;
      } else {
        const long c = ms.superlink_junc_gnum[j];
        release_onto_cell(ms, c, v);
        ms.superlink_cell_vol[c] -= v;
        ms.sjunc_vol_to_ov[j] += v;
        out.given += v;
        if (flow > 1e-8) out.reached_cell = true;
      }
    }
  }
  return 0;
}

// What passes the fixed-head junctions that are not outlets in sub-step s:
// each holds its head and passes on whatever its superlinks bring or take.
void pass_fixed_heads(main_state& ms, double s, superlink_step_volumes& out) {
  superlink_work& w = ms.sl_work;
  for (int j = 1; j <= ms.n_sl_junctions; ++j) w.junc_net[j] = 0.0;
  for (int m = 1; m <= ms.n_sl_links; ++m) {
    w.junc_net[ms.ds_sjunc[m]] += w.Q_d[m];
    w.junc_net[ms.us_sjunc[m]] -= w.Q_u[m];
  }
  for (int j = 1; j <= ms.n_sl_junctions; ++j) {
    const int type = ms.inlet_type[0][j];
    if (!ms.bound[j] || type == outlet_to_channel || type == outlet_to_cell) continue;
    const double v = s * w.junc_net[j];
    if (v > 0.0) out.to_fixed_heads += v;
    else out.from_fixed_heads -= v;
  }
}

// What the inlets of a junction or node at `head` may take in dt s (m3):
// what raises its head to the cell's water `surface` as that surface falls
// (its storage and the cell's area level together), and what its pipes
// carry away meanwhile at the last flows (`outflow`, m3/s). `store` (m2) is
// the storage's mean width between head and surface, by its sections: a
// pipe end filling past its crown stores next to nothing above it, which
// its width at the head alone would not tell (a grate so fed once stood
// its junction 7 m above the rim, to give the water back at the next
// release). So no inlet feeds a head above its cell's water, to give it
// back at the next release.
double grate_room(double head, double surface, double store, double cell_area, double outflow, double dt) {
  const double level = store > 0.0 ? (surface - head) * store * cell_area / (store + cell_area) : 0.0;
  return std::max(level, 0.0) + dt * std::max(outflow, 0.0);
}

// The mean width (m2) of `volume` m3 stored over `rise` m; 0 without a rise.
double mean_width(double volume, double rise) { return rise > 0.0 ? volume / rise : 0.0; }

// What node k of superlink m holds between its present depth and `depth` (m3, 0 when not above it).
double node_fill(superlink_work& w, int m, int k, double depth) {
  if (!(depth > w.depth[m][k])) return 0.0;
  return std::max(storage_at_depth(w, m, k, depth).volume - node_storage_now(w, m, k).volume, 0.0);
}

// Inlets of the step at the junctions and interior nodes, with the drains'
// and tiles' inflow at the junctions.
void take_inflows(main_state& ms, double dt, superlink_step_volumes& out) {
  superlink_work& w = ms.sl_work;
  const auto exchanged = [&](long c, double v, int release_junction) {
    if (v > 0.0) {
      ms.superlink_cell_vol[c] += v;
      out.taken += v;
    } else if (v < 0.0) {  // a surcharged inlet gives water back to its cell (a channel lake's to the lake)
      release_onto_cell(ms, c, -v);
      ms.superlink_cell_vol[c] += v;
      ms.sjunc_vol_to_ov[release_junction] -= v;
      out.given -= v;
      out.reached_cell = true;
    }
  };
  // Each junction's storage between its head and its cell's water surface
  // (its plan area and the end half-reaches that store with it: what they
  // hold there, then its mean width) and what its superlinks took out of
  // it by the last flows.
  const auto surface_of = [&](long c, double ground) { return ground + std::max(ms.ov_depth[c], 0.0); };
  const auto rise_of = [&](int j) {
    const long c = ms.superlink_junc_gnum[j];
    return c >= 1 ? surface_of(c, ms.sjunc_ground_elev[j]) - ms.sjunc_head[j] : 0.0;
  };
  for (int j = 1; j <= ms.n_sl_junctions; ++j) w.junc_net[j] = 0.0, w.junc_store[j] = 0.0;
  for (int m = 1; m <= ms.n_sl_links; ++m) {
    const int ju = ms.us_sjunc[m], jd = ms.ds_sjunc[m], n = w.numnodes[m];
    w.junc_net[ju] += w.Q_u[m];
    w.junc_net[jd] -= w.Q_d[m];
    const long cu = ms.superlink_junc_gnum[ju], cd = ms.superlink_junc_gnum[jd];
    if (w.h_u[m] != 0.0 && cu >= 1 && is_inlet_type(ms.inlet_type[0][ju]))
      w.junc_store[ju] += node_fill(w, m, 1, surface_of(cu, ms.sjunc_ground_elev[ju]) - w.z_u[m]);
    if (w.h_d[m] != 0.0 && cd >= 1 && is_inlet_type(ms.inlet_type[0][jd]))
      w.junc_store[jd] += node_fill(w, m, n + 1, surface_of(cd, ms.sjunc_ground_elev[jd]) - w.z_d[m]);
  }
  for (int j = 1; j <= ms.n_sl_junctions; ++j) w.junc_store[j] = ms.sjunc_area[j] + mean_width(w.junc_store[j], rise_of(j));
  for (int j = 1; j <= ms.n_sl_junctions; ++j) {
    w.junc_inflow[j] = 0.0;
    const long c = ms.superlink_junc_gnum[j];
    const int type = ms.inlet_type[0][j];
    if (c >= 1 && is_inlet_type(type)) {
      double v = 0.0;
      const double head = ms.sjunc_head[j], ground = ms.sjunc_ground_elev[j];
      const double open_area = open_cell_area(ms, c);
      const double room = grate_room(head, surface_of(c, ground), w.junc_store[j], open_area, w.junc_net[j], dt);
      w.junc_inflow[j] = inlet_exchange(type, ms.high_head_release_on, head, ground, ms.sjunc_area[j], dt, ms.ov_depth,
                                        c, open_area, ms.grate_sidelength_sjunc[j], ms.grate_dia_sjunc[j], v, room);
      exchanged(c, v, j);
    }
    if (ms.storm_drain_on && ms.drain && !ms.drain->q_to_superlink.empty()) {
      double& from_drain = ms.drain->q_to_superlink[j];
      w.junc_inflow[j] += from_drain / dt;
      out.from_drains += from_drain;
      from_drain = 0.0;
    }
  }
  if (!ms.superlink_tile_flow.empty()) {
    for (int m = 1; m <= ms.n_sl_links; ++m) {
      double q = 0.0;
      for (int k = 1; k <= w.numnodes[m]; ++k) q += ms.superlink_tile_flow[k][m];
      w.junc_inflow[ms.us_sjunc[m]] += q;
      out.from_tiles += q * dt;
    }
  }
  for (int m = 1; m <= ms.n_sl_links; ++m) {
    const int n = w.numnodes[m];
    for (int k = 2; k <= n; ++k) {
      ms.Q_node[k][m] = 0.0;
      w.node_ceiling[m][k] = -HUGE_VAL;
      const long c = ms.superlink_node_gnum[k][m];
      const int type = ms.inlet_type[k][m];
      if (c < 1 || !is_inlet_type(type)) continue;
      double v = 0.0;
      const double head = ms.slink_node_Zinv[k][m] + w.depth[m][k], ground = ms.node_ground_elev[k][m];
      const double open_area = open_cell_area(ms, c);
      const double surface = surface_of(c, ground);
      w.node_ceiling[m][k] = surface;
      const double room =
          grate_room(head, surface, mean_width(node_fill(w, m, k, surface - ms.slink_node_Zinv[k][m]), surface - head),
                     open_area, w.Q[m][k] - w.Q[m][k - 1], dt);
      ms.Q_node[k][m] = inlet_exchange(type, ms.high_head_release_on, head, ground, ms.As[k][m], dt, ms.ov_depth, c,
                                       open_area, ms.grate_sidelength_node[k][m], ms.grate_dia_node[k][m], v, room);
      exchanged(c, v, ms.ds_sjunc[m]);
      // The inlet takes its water at one rate through the step, its room
      // counted with the pipes' last flows: where they carry less, the node
      // fills on past its cell's water, up to the head at which it holds
      // what it held and all its inlet took. A node standing above its
      // cell's water (a grate without plan area releases nothing) keeps
      // that head.
      const storage now = node_storage_now(w, m, k);
      double y = w.depth[m][k];
      if (ms.Q_node[k][m] > 0.0) {
        storage at;
        y = node_depth_holding(w, m, k, now.volume + ms.Q_node[k][m] * dt, y, now, at);
      }
      w.node_ceiling[m][k] = std::max(surface, ms.slink_node_Zinv[k][m] + y);
    }
  }
}

// Sub-step of the call: the Courant limit of the present state, but never
// below 1 s, and the whole step when it allows.
double first_substep(const main_state& ms, double dt, int call) {
  const superlink_work& w = ms.sl_work;
  double s = 1e5;
  if (call > 0) {
    for (int m = 1; m <= ms.n_sl_links; ++m) {
      const int n = w.numnodes[m];
      for (int i = 1; i <= n; ++i) {
        const double c = ms.dxc[i][m] / (std::sqrt(gravity * w.ldepth[m][i]) + std::fabs(w.n_veloc[m][i]));
        if (c > 1e-8) s = std::min(s, c);
      }
    }
  }
  return superlink_substep(s, dt);
}

}  // namespace

void make_superlink_work(main_state& ms) {
  if (!ms.sl_work.made) make_work(ms);
}

double superlink_substep(double courant_s, double dt) {
  if (courant_s > 1e-8 && dt > courant_s) return courant_s < 1.0 ? std::min(dt, 1.0) : courant_s;
  return dt;
}

double superlink_substep_clip(double s, double dt, double total) {
  // No last sub-step shorter than half a sub-step: the one before takes it.
  return s * 0.5 > dt - (total + s) ? dt - total : s;
}

double superlink_booked_volume(const main_state& ms) {
  // Before its first step the network holds still water at its inverts.
  if (!ms.sl_work.made) return 0.0;
  return superlink_network_volume(ms) - ms.sl_work.initial_volume;
}

double superlink_network_volume(const main_state& ms) {
  if (!ms.sl_work.made) return 0.0;
  double v = 0.0;
  for (int m = 1; m <= ms.n_sl_links; ++m) {
    const int n = ms.superlink_cnodes[m];
    for (int k = 2; k <= n; ++k) v += superlink_node_volume(ms, m, k);
    if (!ms.bound[ms.us_sjunc[m]]) v += superlink_node_volume(ms, m, 1);
    if (!ms.bound[ms.ds_sjunc[m]]) v += superlink_node_volume(ms, m, n + 1);
  }
  for (int j = 1; j <= ms.n_sl_junctions; ++j)
    if (!ms.bound[j]) v += ms.sjunc_area[j] * (ms.sjunc_head[j] - ms.sjunc_invert[j]);
  return v;
}

double superlink_node_volume(const main_state& ms, int m, int k) {
  if (!ms.sl_work.made) return 0.0;
  return storage_at_depth(ms.sl_work, m, k, ms.slink_node_depth[k][m]).volume;
}

int superlink_route(main_state& ms, int call, double dt, superlink_step_volumes& out) {
  out = superlink_step_volumes{};
  if (!ms.sl_work.made) make_work(ms);
  superlink_work& w = ms.sl_work;
  const int nl = ms.n_sl_links;
  for (int m = 1; m <= nl; ++m) {
    const int n = w.numnodes[m];
    for (int k = 1; k <= n + 1; ++k) w.depth[m][k] = ms.slink_node_depth[k][m];
    w.storage_change[m] = 0.0;
  }
  for (int j = 1; j <= ms.n_sl_junctions; ++j) ms.sjunc_vol_to_ov[j] = 0.0;
  const double s0 = first_substep(ms, dt, call);
  take_inflows(ms, dt, out);

  double total = 0.0;
  int result = 0;
  // A sub-step that would drain a node below empty is solved again with the
  // reaches draining it throttled; one that would still raise a head, reset
  // a depth or run an outlet end back for more than its outlet and pipe
  // hold is solved again at half length, down to the least
  // sub-step; there the water it makes is booked. The rest of the step keeps the shorter sub-step.
  double cap = s0;
  // The step ends when what is left of it is rounding: a sub-step of
  // 1e-14 s would only divide the storage by it.
  for (bool done = false; !done;) {
    double s = superlink_substep_clip(cap, dt, total);
    save_substep(ms);
    int clipped = solve_throttled(ms, s, out);
    while (clipped > 0 && s > superlink_least_substep) {
      restore_substep(ms);
      clear_throttles(w, nl);
      s = std::max(0.5 * s, superlink_least_substep);
      cap = s;
      ++out.repeats;
      clipped = solve_throttled(ms, s, out);
    }
    clear_throttles(w, nl);
    if (clipped < 0) {
      result = -1;
      break;
    }
    book_substep(ms, s, out);
    pass_fixed_heads(ms, s, out);
    if (pass_outlets(ms, s, out) < 0) {
      result = -1;
      break;
    }
    total += s;
    ++out.substeps;
    done = !(dt - total > 1e-9 * dt);
  }
  for (int m = 1; m <= nl; ++m) {
    const int n = w.numnodes[m];
    for (int k = 1; k <= n + 1; ++k) ms.slink_node_depth[k][m] = w.depth[m][k];
  }
  w.courant_s = s0;
  for (int j = 1; j <= ms.n_sl_junctions; ++j) {
    const int type = ms.inlet_type[0][j];
    if (type == outlet_to_channel || type == outlet_to_cell) {
      double v = 0.0;
      for (int e = w.end_first[j]; e < w.end_first[j + 1]; ++e) v += w.Q_d[w.end_list[e]];
      ms.sjunc_flow[j] = v;
    } else {
      ms.sjunc_flow[j] = w.junc_inflow[j];
    }
  }
  if (result < 0) return result;
  const double in = out.taken + out.from_drains + out.from_tiles, gone = out.to_channel + out.given;
  if (ms.superlink_flows_file.is_open())
    std::fprintf(ms.superlink_flows_file.fp, "%d %16.8lf %16.8lf %16.8lf %16.8lf \n", call, in, gone, in / dt,
               gone / dt);
  return 0;
}

}  // namespace kavro
