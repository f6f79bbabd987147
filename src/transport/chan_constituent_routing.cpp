// Dissolved constituents in the channel nodes and lakes: the pending pools of
// every node and lake become source rates that never drive a mass negative,
// then each constituent is carried by advection and dispersion through the
// links, structures and lakes with Courant-limited predictor-corrector
// sub-steps. Masses in g, concentrations in g/m3, budgets in kg.
//
// The channel steps are network-ordered loops over a few thousand nodes and
// run on the driver's thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "channel/link_kinds.h"
#include "framework/main_state.h"
#include "framework/run_clock.h"
#include "framework/units.h"
#include "subsurface/subsurface_steps.h"
#include "transport/chan_constituents.h"
#include "transport/constituent_math.h"
#include "transport/transport_steps.h"

namespace kavro {

namespace {

constexpr double min_substep = 0.1;     // s
constexpr double converged = 1e-6;      // g/m3
constexpr int max_settling_passes = 100;
constexpr double pool_slack = 0.5;      // s: a pool gathered over a longer interval is shared out

// The last node of a link that is routed (with lakes, the defining nodes).
long last_node(const main_state& ms, long link) {
  long n = ms.nx[link];
  if (ms.lakes_on && link <= ms.og_nx1.size() && ms.og_nx1[link] >= 1) n = std::min<long>(n, ms.og_nx1[link]);
  return n;
}

}  // namespace

bool outlet_face_carries_mass(const main_state& ms) {
  return ms.LINKS >= 1 && is_ordinary_link(ms.ltype[ms.LINKS]) && last_node(ms, ms.LINKS) == ms.nx[ms.LINKS];
}

namespace {

// The part of a pool gathered over `interval` seconds that a step of dt
// seconds takes.
double share_of(double pool, double interval, double dt) {
  return interval > dt + pool_slack ? pool * dt / interval : pool;
}

// A signed pool: a loss is limited to the mass b that is left.
double apply_signed(double& pool, double interval, double dt, double& b) {
  if (std::fabs(pool) <= tiny_amount) return 0.0;
  double a = share_of(pool, interval, dt);
  if (a < 0.0 && -a > b) a = -b;
  pool -= a;
  b += a;
  return a;
}

// A removal pool (a positive amount taken out), limited to the mass left.
double apply_removal(double& pool, double interval, double dt, double& b, bool drop_rest) {
  if (std::fabs(pool) <= tiny_amount) return 0.0;
  double a = share_of(pool, interval, dt);
  if (a > b) {
    a = b;
    if (drop_rest) pool = a;
  }
  pool -= a;
  b -= a;
  return a;
}

// Concentration of the lake of a lake-like link, from the routing's work
// state.
double lake_work_conc(const main_state& ms, long link) {
  const int k = link_lake(ms, link);
  return k >= 1 ? ms.route_lake_conc[static_cast<size_t>(k)] : 0.0;
}

// The ordinary links the routing sweeps, with the rows of the faces into
// their first nodes: a link or a lake above gives through its last routed
// node's face, a structure through its last node's. Within the capacity
// reserved at set-up, so a call allocates nothing.
void plan_route_links(main_state& ms) {
  ms.route_links.clear();
  ms.route_inflow_rows.clear();
  for (long i = 1; i <= ms.LINKS; ++i) {
    if (!is_ordinary_link(ms.ltype[i])) continue;
    route_link l;
    l.link = i;
    l.nodes = last_node(ms, i);
    l.first = static_cast<size_t>(chan_row(ms, i, 1));
    l.inflow_first = ms.route_inflow_rows.size();
    for (long q = 1; q <= ms.ndep[i]; ++q) {
      const long u = ms.uslinks[i][q];
      ms.route_inflow_rows.push_back(
          static_cast<size_t>(chan_row(ms, u, (ms.ltype[u] & structure_bit) ? ms.nx[u] : last_node(ms, u))));
    }
    l.inflow_end = ms.route_inflow_rows.size();
    ms.route_links.push_back(l);
  }
}

// Dispersive conductance per unit spacing (m3/s) of the face between node
// (la, na) upstream and (lb, nb) with spacing dx: the smaller of the two
// nodes' A K over dx, or 0 where a dry node or a zero spacing lets nothing
// disperse. The areas and coefficients hold for the whole call.
double face_conductance(const main_state& ms, long la, long na, long lb, long nb, double dx) {
  const double aa = ms.area_old[na][la], ab = ms.area_old[nb][lb];
  if (!(aa > 0.0 && ab > 0.0 && dx > tiny_amount)) return 0.0;
  const size_t ra = static_cast<size_t>(chan_row(ms, la, na)), rb = static_cast<size_t>(chan_row(ms, lb, nb));
  return std::min(aa * ms.route_disp[ra], ab * ms.route_disp[rb]) / dx;
}

// The conductance of every face a call's face terms take dispersion over.
void face_conductances(main_state& ms) {
  double* kf = ms.route_kface.data();
  for (long i = 1; i <= ms.LINKS; ++i) {
    const int lt = ms.ltype[i];
    if (is_lake_like(lt) || (lt & structure_bit)) continue;
    const double dx = ms.chan_dx[i];
    for (long k = last_node(ms, i); k >= 2; --k)
      kf[chan_row(ms, i, k - 1)] = face_conductance(ms, i, k - 1, i, k, dx);
    for (long q = 1; q <= ms.ndep[i]; ++q) {
      const long u = ms.uslinks[i][q];
      if ((ms.ltype[u] & structure_bit) || is_lake_like(ms.ltype[u])) continue;
      const long nu = last_node(ms, u);
      kf[chan_row(ms, u, nu)] = face_conductance(ms, u, nu, i, 1, dx);
    }
  }
}

// Face terms of one sub-step of h seconds from the concentrations c: the
// advective mass f (g) and the dispersive rate g (g/s) through the
// downstream face of every node row, links from the last to the first.
// Without `interior` only the faces between links, structures and lakes and
// the outlet's: the passes take the faces inside a link from route_up and
// route_down.
void face_terms(main_state& ms, const double* c, double dt, double h, double* f, double* g, bool interior) {
  const double w = h / dt;
  const double* kf = ms.route_kface.data();
  const double* qv = ms.route_qv.data();
  if (outlet_face_carries_mass(ms)) {
    // The discharged water leaves at the outlet node's concentration (water
    // a held outlet level lets in comes at it too); nothing disperses out.
    const size_t r = static_cast<size_t>(chan_row(ms, ms.LINKS, ms.nx[ms.LINKS]));
    f[r] = qv[r] * c[r] * w;
    g[r] = 0.0;
  }
  for (long i = ms.LINKS; i >= 1; --i) {
    const int lt = ms.ltype[i];
    if (is_lake_like(lt)) {
      for (long q = 1; q <= ms.ndep[i]; ++q) {
        const long u = ms.uslinks[i][q];
        if (ms.ltype[u] & structure_bit) continue;
        const long nu = last_node(ms, u);
        const size_t ru = static_cast<size_t>(chan_row(ms, u, nu));
        const double W = ms.qp_vol[nu][u];
        double a = 0.0;
        if (!is_lake_like(ms.ltype[u])) {
          if (W > tiny_amount)
            a = W * c[ru] * w;
          else if (W < -tiny_amount)
            a = W * lake_work_conc(ms, i) * w;
        }
        f[ru] = a;
        g[ru] = 0.0;
      }
    } else if (lt & structure_bit) {
      const double W1 = ms.qp_vol[1][i];
      double src = 0.0;
      const long u1 = ms.ndep[i] >= 1 ? ms.uslinks[i][1] : 0;
      if (W1 >= tiny_amount && u1 >= 1) {
        src = is_lake_like(ms.ltype[u1]) ? lake_work_conc(ms, u1) : c[chan_row(ms, u1, last_node(ms, u1))];
      } else if (W1 <= -tiny_amount && ms.dslink[i] >= 1) {
        const long d = ms.dslink[i];
        src = is_lake_like(ms.ltype[d]) ? lake_work_conc(ms, d) : c[chan_row(ms, d, 1)];
      }
      const bool flows = std::fabs(W1) >= tiny_amount;
      for (long k = 1; k <= ms.nx[i]; ++k) {
        const size_t r = static_cast<size_t>(chan_row(ms, i, k));
        f[r] = flows ? ms.qp_vol[k][i] * src * w : 0.0;
        g[r] = 0.0;
      }
      // The link above gives up what the structure passes on, so the mass
      // that leaves it is the mass the link below receives.
      if (u1 >= 1 && is_ordinary_link(ms.ltype[u1])) {
        const size_t ru = static_cast<size_t>(chan_row(ms, u1, last_node(ms, u1)));
        f[ru] = f[chan_row(ms, i, ms.nx[i])];
        g[ru] = 0.0;
      }
    } else {
      const size_t r1 = static_cast<size_t>(chan_row(ms, i, 1));
      if (interior) {
        const size_t end = r1 + static_cast<size_t>(last_node(ms, i)) - 1;
        for (size_t r = r1; r < end; ++r) {
          const double W = qv[r];
          f[r] = W * (W >= 0.0 ? c[r] : c[r + 1]) * w;
          g[r] = kf[r] * (c[r] - c[r + 1]);
        }
      }
      for (long q = 1; q <= ms.ndep[i]; ++q) {
        const long u = ms.uslinks[i][q];
        if (ms.ltype[u] & structure_bit) continue;
        const long nu = last_node(ms, u);
        const size_t ru = static_cast<size_t>(chan_row(ms, u, nu));
        const double W = ms.qp_vol[nu][u];
        const bool lake_above = is_lake_like(ms.ltype[u]);
        const double cu = lake_above ? lake_work_conc(ms, u) : c[ru];
        f[ru] = W * (W >= 0.0 ? cu : c[r1]) * w;
        g[ru] = lake_above ? 0.0 : kf[ru] * (cu - c[r1]);
      }
    }
  }
}

// What the Courant ratio of a sub-step takes from the node volumes at its
// start: the largest |qp_vol| / volume of a node holding more than 1e-6 m3,
// the largest |qp_vol| of a node that holds no more and stays so, and
// whether a node that holds no more fills up through the step (ratio 5).
struct courant_terms {
  double wet = 0.0, dry = 0.0;
  bool filling = false;
  // Node of discharge volume q, volume x at the sub-step's start (inverse
  // rx) and x_end at the step's end.
  void add(double q, double x, double rx, double x_end) {
    const double a = std::fabs(q);
    if (x > 1e-6) wet = std::max(wet, a * rx);
    else if (x_end > 1e-6) filling = true;
    else dry = std::max(dry, a);
  }
  // Largest Courant ratio of a sub-step that is the fraction w of the step.
  double ratio(double w) const { return std::max({w * wet, w * dry, filling ? 5.0 : 0.0}); }
};

// The terms of a sub-step of h seconds that hold through its passes, per
// node row of the ordinary links: the flow area moved on to the sub-step's
// end, the mass at its start plus the source, the reciprocal of the node
// volume, and the face mass per unit concentration of the node (up) and of
// the node below (down), advection upwind and dispersion between the two.
// Returns the Courant terms of the next sub-step.
courant_terms prepare_substep(main_state& ms, double dt, double h) {
  const double w = h / dt;
  const double* qv = ms.route_qv.data();
  const double* kf = ms.route_kface.data();
  const double* S = ms.route_rate.data();
  const double* m = ms.route_mass.data();
  const double* darea = ms.route_darea.data();
  double* area = ms.route_area.data();
  double* base = ms.route_base.data();
  double* inv = ms.route_inv_vol.data();
  double* up = ms.route_up.data();
  double* down = ms.route_down.data();
  const double* area_end = ms.route_area_end.data();
  courant_terms next;
  for (const route_link& l : ms.route_links) {
    const double dx = ms.chan_dx[l.link];
    for (size_t r = l.first, end = l.first + static_cast<size_t>(l.nodes); r < end; ++r) {
      area[r] += darea[r] * w;
      base[r] = m[r] + S[r] * h;
      const double x = area[r] * dx;
      // A node too small to hold water divides by 1, never by 0: its
      // reciprocal is not used, and the loop stays free of branches.
      const double rx = 1.0 / (x < tiny_amount ? 1.0 : x);
      inv[r] = x < tiny_amount ? 0.0 : rx;
      const double W = qv[r] * w;
      up[r] = (W >= 0.0 ? W : 0.0) + h * kf[r];
      down[r] = (W >= 0.0 ? 0.0 : W) - h * kf[r];
      next.add(qv[r], x, rx, area_end[r] * dx);
    }
  }
  return next;
}

// The mass and concentration of a node from its mass at the start of the
// sub-step plus the source (base) and the net mass its faces bring in a pass:
// a node too small to hold water (inv, the reciprocal of its volume, 0)
// holds nothing; values below -1e-16 become 0. Returns 1 when the mass was
// below that: the implicit update holds no negative mass, so such a pass has
// not settled, and its floor would make the mass it adds.
inline int settle(double base, double net, double inv, double& mass, double& conc) {
  mass = base + net;
  const bool holds = inv > 0.0;
  conc = mass * inv;
  conc = holds ? conc : 0.0;
  mass = holds ? mass : 0.0;
  const int floored = mass < -tiny_amount;
  mass = floored ? 0.0 : mass;
  conc = conc < -tiny_amount ? 0.0 : conc;
  return floored;
}

// The node rows of a pass: the terms of the sub-step, the averaged
// concentrations cb it reads, and what it writes: the new estimate c, m and
// the running average cb_next; a pass that books its floors adds the mass
// each floor makes to `unpaid`.
struct pass_rows {
  const double* base;
  const double* inv;
  const double* up;
  const double* down;
  const double* cb;
  double* cb_next;
  double* c;
  double* m;
  double* unpaid;
};

// Settles node row r with the net face mass `net`; returns 1 when its
// concentration moved by more than the convergence limit from the last
// estimate or its mass fell below the floor. With `Book`, the mass the
// floor makes is added to the node's unpaid sinks.
template <bool Book>
int settle_node(const pass_rows& p, size_t r, double net) {
  double mass, conc;
  const int floored = settle(p.base[r], net, p.inv[r], mass, conc);
  if (Book && floored) p.unpaid[r] -= p.base[r] + net;
  const int moved = (std::fabs(conc - p.c[r]) > converged) | floored;
  p.c[r] = conc;
  p.m[r] = mass;
  p.cb_next[r] = (p.cb[r] + conc) * 0.5;
  return moved;
}

// Settles the inner nodes first < r < last of a link, whose faces both lie
// inside it; returns 1 when one of them moved or fell below the floor. The
// three rows written are distinct work arrays, which lets the loop run on
// vector registers. With `Book`, the mass a floor makes is added to unpaid.
template <bool Book>
int settle_inner(const double* base, const double* inv, const double* up, const double* down,
                 const double* cb, double* __restrict cb_next, double* __restrict c, double* __restrict m,
                 double* __restrict unpaid, size_t first, size_t last) {
  int moved = 0;
  for (size_t r = first + 1; r < last; ++r) {
    double mass, conc;
    const double net = up[r - 1] * cb[r - 1] + down[r - 1] * cb[r] - (up[r] * cb[r] + down[r] * cb[r + 1]);
    const int floored = settle(base[r], net, inv[r], mass, conc);
    if (Book && floored) unpaid[r] -= base[r] + net;
    if ((std::fabs(conc - c[r]) > converged) | floored) moved = 1;
    c[r] = conc;
    m[r] = mass;
    cb_next[r] = (cb[r] + conc) * 0.5;
  }
  return moved;
}

// One pass over the nodes of every ordinary link: each node's mass from the
// faces' masses at the averaged concentrations cb (the faces between links,
// structures and lakes from f and g), its concentration, and the running
// average of the estimates into cb_next. Returns the number of links with a
// node whose concentration has not settled. With `Book`, the mass each floor
// makes is added to the node's unpaid sinks (route_unpaid).
template <bool Book>
long node_pass(main_state& ms, double h, const double* f, const double* g, const double* cb,
               double* cb_next) {
  const pass_rows p{
      ms.route_base.data(), ms.route_inv_vol.data(), ms.route_up.data(),    ms.route_down.data(), cb, cb_next,
      ms.route_conc.data(), ms.route_mass.data(),    ms.route_unpaid.data()};
  const double* up = p.up;
  const double* down = p.down;
  const size_t* inflow = ms.route_inflow_rows.data();
  long unsettled = 0;
  for (const route_link& l : ms.route_links) {
    if (l.nodes < 1) continue;
    double in = 0.0;
    for (size_t q = l.inflow_first; q < l.inflow_end; ++q) in += f[inflow[q]] + h * g[inflow[q]];
    const size_t first = l.first, last = first + static_cast<size_t>(l.nodes) - 1;
    const double out = f[last] + h * g[last];
    int moved;
    if (l.nodes == 1) {
      moved = settle_node<Book>(p, first, in - out);
    } else {
      moved = settle_node<Book>(p, first, in - (up[first] * cb[first] + down[first] * cb[first + 1]));
      moved |= settle_inner<Book>(p.base, p.inv, up, down, cb, cb_next, p.c, p.m, p.unpaid, first, last);
      moved |= settle_node<Book>(p, last, up[last - 1] * cb[last - 1] + down[last - 1] * cb[last] - out);
    }
    unsettled += moved;
  }
  return unsettled;
}

// Solves the sub-step's implicit update for the concentration estimates c
// (g/m3), link by link from the first: each link's nodes at once as the chain
// they are (every node's own outflow, through both its faces, taken at its
// new concentration), with the faces between links at the estimates of the
// pass. A node whose throughflow is many times what it holds passes on what
// it gains, which no sum of explicit face terms settles. Repeated until no
// estimate moves by more than the convergence limit; returns the passes.
// route_cbar_next and route_conc are the elimination's scratch rows.
int settle_implicitly(main_state& ms, double dt, double h, double* f, double* g, double* c) {
  const double* base = ms.route_base.data();
  const double* inv = ms.route_inv_vol.data();
  const double* up = ms.route_up.data();
  const double* down = ms.route_down.data();
  const size_t* inflow = ms.route_inflow_rows.data();
  double* cp = ms.route_cbar_next.data();
  double* dp = ms.route_conc.data();
  int passes = 0;
  bool moved = true;
  while (moved && passes < max_settling_passes) {
    ++passes;
    moved = false;
    face_terms(ms, c, dt, h, f, g, false);
    for (const route_link& l : ms.route_links) {
      if (l.nodes < 1) continue;
      const size_t first = l.first, last = first + static_cast<size_t>(l.nodes) - 1;
      // What the faces into the first node bring at the pass's estimates,
      // less its own part: the water an ordinary link above takes back from
      // it and what disperses up into that link.
      double in = 0.0, in_own = 0.0;
      for (long q = 1; q <= ms.ndep[l.link]; ++q) {
        const size_t ru = inflow[l.inflow_first + static_cast<size_t>(q - 1)];
        in += f[ru] + h * g[ru];
        if (is_ordinary_link(ms.ltype[ms.uslinks[l.link][q]])) in_own -= down[ru];
      }
      const double out = f[last] + h * g[last];
      // Forward elimination down the link: a c[r-1] + b c[r] + e c[r+1] = d.
      double cp_prev = 0.0, dp_prev = 0.0;
      for (size_t r = first; r <= last; ++r) {
        if (!(inv[r] > 0.0)) {  // a node too small to hold water holds nothing
          cp[r] = dp[r] = cp_prev = dp_prev = 0.0;
          continue;
        }
        const double a = r > first ? -up[r - 1] : 0.0;
        const double e = r < last ? down[r] : 0.0;
        double b = 1.0 / inv[r] + up[r] + (r > first ? -down[r - 1] : in_own);
        double d = base[r];
        if (r == first) d += in + in_own * c[r];
        if (r == last) d += up[r] * c[r] - out;
        b -= a * cp_prev;
        d -= a * dp_prev;
        cp[r] = cp_prev = e / b;
        dp[r] = dp_prev = d / b;
      }
      double next = 0.0;
      for (size_t r = last + 1; r-- > first;) {
        const double v = std::max(dp[r] - cp[r] * next, 0.0);
        if (std::fabs(v - c[r]) > converged) moved = true;
        c[r] = next = v;
      }
    }
  }
  return passes;
}

// The mass that leaves lake-like link i downstream in a sub-step: what the
// link below receives from it.
double lake_outflow(const main_state& ms, long i, const double* f) {
  const long d = ms.dslink[i];
  if (d < 1 || is_lake_like(ms.ltype[d])) return 0.0;
  if (ms.ltype[d] & structure_bit) return f[chan_row(ms, d, ms.nx[d])];
  return f[chan_row(ms, i, last_node(ms, i))];
}

// Lake exchange after an accepted sub-step of h seconds.
void exchange_lakes(main_state& ms, double h, const double* f) {
  for (long i = 1; i <= ms.LINKS; ++i) {
    if (!is_lake_like(ms.ltype[i])) continue;
    const size_t k = static_cast<size_t>(link_lake(ms, i));
    if (k < 1) continue;
    for (long q = 1; q <= ms.ndep[i]; ++q) {
      const long u = ms.uslinks[i][q];
      if (is_lake_like(ms.ltype[u])) continue;
      const double a = f[chan_row(ms, u, (ms.ltype[u] & structure_bit) ? ms.nx[u] : last_node(ms, u))];
      ms.route_lake_mass[k] += a;
      ms.route_lake_in[k] += a;
    }
    const double out = lake_outflow(ms, i, f);
    ms.route_lake_mass[k] -= out;
    ms.route_lake_out[k] += out;
  }
  for (long k = 1; k <= ms.n_lakes; ++k) {
    const size_t s = static_cast<size_t>(k);
    ms.route_lake_mass[s] += h * ms.route_lake_rate[s];
    const double v = ms.route_lake_vol[s];
    ms.route_lake_conc[s] = v > tiny_amount ? ms.route_lake_mass[s] / v : 0.0;
  }
}

// Source rate (g/s) of a node or lake of mass `mass` from the net amount its
// pools gave over dt seconds, never emptying it below zero; the nutrient
// kinetics part `nsm` is booked as a gain or a loss.
double source_rate(double net, double nsm, double mass, double dt, chan_pool_totals& t) {
  if (nsm > 0.0) t.nsm_gain += nsm;
  else t.nsm_loss -= nsm;
  double rate = net / dt;
  if (rate * dt + mass < 0.0) rate = -mass / dt;
  return rate;
}

// The pending pools of the channel nodes for one constituent, and the
// intervals over which they were gathered; a pool that does not take part
// is null.
struct node_pools {
  double* point = nullptr;
  double* outlet = nullptr;  // the outlet's pool, given up by the outlet node
  double* lateral = nullptr;
  double* gw = nullptr;
  double* decay = nullptr;
  double* nsm = nullptr;
  double* sed = nullptr;
  double outlet_dt = 0, lateral_dt = 0, gw_dt = 0, decay_dt = 0, nsm_dt = 0;
};

node_pools node_pools_of(main_state& ms, int c) {
  node_pools p;
  const int kind = ms.constituent_type[c];
  if (ms.chan_point_inputs_on) p.point = ms.chan_point_mass_flux[c];
  if (!ms.chan_outlet_mass.empty()) p.outlet = &ms.chan_outlet_mass[c];
  p.lateral = ms.chan_qlat_mass[c];
  if (ms.stream_loss_on) p.gw = ms.chan_gw_mass[c];
  if (kind == 1 && ms.contam_table_read) p.decay = ms.chan_mass[c];
  if (kind == 2) p.nsm = ms.chan_nsm_source[c];
  if (ms.sed_contam_on && !ms.chan_node_sed_source_mass.empty()) p.sed = ms.chan_node_sed_source_mass[c];
  p.outlet_dt = ms.chan_outlet_dt;
  p.lateral_dt = ms.gst_mass_secs;
  p.gw_dt = ms.chan_gw_con_dt;
  p.decay_dt = ms.chan_decay_dt;
  p.nsm_dt = ms.nsm_kin_dt;
  return p;
}

// Source rate (g/s) of node row `row` of mass `mass` from its pools over a
// step of dt seconds; the outlet node also gives up the outlet pool. The
// mass that left with water the node gave the land since the last step
// (a negative lateral pool) is paid from the mass at the routing's start,
// into `at_start` (g, 0 or negative): spread over the step, it would fall
// due after the node's own flow had carried that mass downstream. So is the
// mass a cell could not pay for water the node drew from it. Both come
// before the outlet pool: that pool is the water the outlet passed at the
// node's concentration, often all the node holds, and a loss it left
// nothing for would wait on the node while the channel kept mass the land
// never gave.
inline double node_source_rate(const node_pools& p, long row, double mass, double dt, bool outlet,
                               chan_pool_totals& t, double& at_start, node_sinks& sinks) {
  double b = mass;
  double point = 0, out = 0, lat = 0, gw = 0, dec = 0, nsm = 0, sed = 0;
  if (p.point) point = apply_signed(p.point[row], 0.0, dt, b);
  const bool owes_land = p.lateral[row] < 0.0;
  if (owes_land) lat = apply_signed(p.lateral[row], p.lateral_dt, dt, b);
  if (outlet && p.outlet) out = apply_removal(*p.outlet, p.outlet_dt, dt, b, false);
  if (!owes_land) lat = apply_signed(p.lateral[row], p.lateral_dt, dt, b);
  if (p.gw) gw = apply_signed(p.gw[row], p.gw_dt, dt, b);
  if (p.decay) dec = apply_removal(p.decay[row], p.decay_dt, dt, b, true);
  if (p.nsm) nsm = apply_signed(p.nsm[row], p.nsm_dt, dt, b);
  if (p.sed) sed = apply_signed(p.sed[row], 0.0, dt, b);
  t.point += point;
  t.outlet += out;
  t.lateral += lat;
  t.gw += gw;
  t.decay += dec;
  t.sed += sed;
  at_start = std::min(lat, 0.0);
  sinks = {out, dec, std::max(-gw, 0.0), std::max(-nsm, 0.0), std::max(-sed, 0.0), std::max(-point, 0.0)};
  return source_rate(lat - at_start - out - dec + gw + nsm + sed + point, nsm, mass + at_start, dt, t);
}

}  // namespace

double chan_node_mass_balance(main_state& ms, int c, long row, double dt, bool outlet, chan_pool_totals& t,
                              double& at_start) {
  node_sinks sinks;
  return node_source_rate(node_pools_of(ms, c), row, ms.chan_node_mass[c][row], dt, outlet, t, at_start,
                          sinks);
}

double limit_lake_removal(main_state& ms, int c, int k, double dt, chan_pool_totals& t, double& at_start) {
  const double mass = ms.lake_mass[c][k];
  double b = mass;
  const int kind = ms.constituent_type[c];
  auto since = [&](double last) { return seconds_between(last, ms.now); };
  // What the cells beside the lake took from it was limited to its mass, so
  // it goes first and is never cut.
  const double ov = apply_signed(ms.lake_ov_inflow_mass[c][k], since(ms.last_ov_contam_time), dt, b);
  const double rain = apply_signed(ms.lake_precip_mass[c][k], since(ms.chan_con_last), dt, b);
  const double exch = apply_signed(ms.lake_chan_exchange_mass[c][k], since(ms.chan_con_last), dt, b);
  // The water of these three moved before the routing (the overland faces,
  // the rain, the nodes the lake took in or gave back), and the lake's volume
  // at the routing's start holds it: their mass is there from the start too,
  // or the weir would pass on water at a concentration the lake never had.
  at_start = ov + rain + exch;
  double gw = 0, dec = 0, nsm = 0, sed = 0, out = 0;
  if (ms.lake_loss_on) gw = apply_signed(ms.lake_gw_mass[c][k], since(ms.chan_decay_gw_last), dt, b);
  if (kind == 1 && ms.contam_table_read)
    dec = apply_removal(ms.lake_decay_mass[c][k], since(ms.chan_decay_table_last), dt, b, true);
  if (kind == 2) nsm = apply_signed(ms.lake_nsm_source[c][k], since(ms.chan_decay_nsm_last), dt, b);
  if (ms.sed_contam_on && !ms.lake_sed_contam_source.empty())
    sed = apply_signed(ms.lake_sed_contam_source[c][k], 0.0, dt, b);
  // A lake that is the outlet link discharges the outlet's mass itself.
  if (ms.LINKS >= 1 && is_lake_like(ms.ltype[ms.LINKS]) && link_lake(ms, ms.LINKS) == k &&
      !ms.chan_outlet_mass.empty())
    out = apply_removal(ms.chan_outlet_mass[c], ms.chan_outlet_dt, dt, b, false);
  t.lake_precip += rain;
  t.lake_exchange += exch;
  t.lake_gw += gw;
  t.lake_decay += dec;
  t.lake_ov += ov;
  t.lake_sed += sed;
  t.outlet += out;
  return source_rate(gw + nsm + sed - dec - out, nsm, mass + at_start, dt, t);
}

namespace {

// What the sinks of each node could not take in the routing, its water
// having carried its mass on before they took it at their steady rate: the
// node lost only what it held, so each sink of the node is booked short by
// its share, and the outlet's share waits in the outlet pool as the rest of
// that pool does. (A node filling from nearly dry has its loss to the
// aquifer set at the concentration its last few litres had: 10.6 g against
// the 0.05 g it held, and the floor made what its mass could not pay.)
void book_unpaid_sinks(main_state& ms, const node_pools& p, chan_pool_totals& t) {
  for (const route_link& l : ms.route_links) {
    for (size_t s = l.first, end = l.first + static_cast<size_t>(l.nodes); s < end; ++s) {
      const double unpaid = ms.route_unpaid[s];
      const node_sinks& k = ms.route_sinks[s];
      const double all = k.total();
      if (!(unpaid > 0.0) || !(all > 0.0)) continue;
      const double share = std::min(unpaid / all, 1.0);
      t.outlet -= k.outlet * share;
      if (p.outlet) *p.outlet += k.outlet * share;
      t.decay -= k.decay * share;
      t.gw += k.gw * share;
      t.nsm_loss -= k.nsm * share;
      t.sed += k.sed * share;
      t.point += k.point * share;
    }
  }
}

// The mass the structures with no link below pass out of the network in a
// sub-step: the link or lake above gave it up (face_terms, lake_outflow), so
// it leaves at the outlet.
double structure_outflow(const main_state& ms, const double* f) {
  double out = 0.0;
  for (long i = 1; i <= ms.LINKS; ++i)
    if ((ms.ltype[i] & structure_bit) && ms.dslink[i] < 1 && ms.nx[i] >= 1)
      out += f[chan_row(ms, i, ms.nx[i])];
  return out;
}

}  // namespace

void route_chan_water_quality(main_state& ms, int /*c*/, double dt) {
  ms.route_passes = 0;
  ms.route_struct_out = 0.0;
  if (dt < tiny_amount) return;
  const bool lakes = lakes_carry_mass(ms);
  face_conductances(ms);
  double* f = ms.route_adv.data();
  double* g = ms.route_dflux.data();
  // The node rows of the call's flow area, its change and discharge volume.
  // The face terms write every face a pass reads but the last face of a link
  // that no link below takes water from (but the outlet's): none passes
  // there.
  plan_route_links(ms);
  courant_terms courant;
  for (const route_link& l : ms.route_links) {
    const long i = l.link;
    const double dx = ms.chan_dx[i];
    for (long k = 1; k <= l.nodes; ++k) {
      const size_t r = l.first + static_cast<size_t>(k - 1);
      const double a0 = ms.area_old[k][i], a1 = ms.area[k][i];
      ms.route_area[r] = a0;
      ms.route_darea[r] = a1 - a0;
      ms.route_area_end[r] = a1;
      ms.route_qv[r] = ms.qp_vol[k][i];
      ms.route_adv_step[r] = 0.0;
      ms.route_unpaid[r] = 0.0;
      const double x = a0 * dx;
      courant.add(ms.route_qv[r], x, x < tiny_amount ? 0.0 : 1.0 / x, a1 * dx);
    }
    if (l.nodes >= 1) f[l.first + static_cast<size_t>(l.nodes) - 1] = g[l.first + static_cast<size_t>(l.nodes) - 1] = 0.0;
  }
  if (lakes)
    for (long k = 1; k <= ms.n_lakes; ++k) ms.route_lake_vol[static_cast<size_t>(k)] = ms.lake_volume_last_chan[k];
  double remaining = dt, h = dt;
  while (remaining > tiny_amount) {
    const double e = courant.ratio(h / dt);
    if (e > courant_limit && h > min_substep) h = std::max(h * courant_limit / e, min_substep);
    const double remaining_before = remaining;
    remaining -= h;
    if (remaining < 0.0) {
      h += remaining;
      remaining = 0.0;
    }
    // The sub-step's start, kept to take it again at half the step.
    ms.route_mass_at_start = ms.route_mass;
    ms.route_conc_at_start = ms.route_conc;
    ms.route_area_at_start = ms.route_area;
    const courant_terms next = prepare_substep(ms, dt, h);
    // The corrector averages each pass's face terms with the terms used so
    // far, until the concentrations settle; its fixed point is the implicit
    // upwind update, which keeps every mass positive. The face terms are
    // affine in the concentrations, so the running average of the estimates
    // (the sub-step's start for the predictor) gives the averaged terms.
    // Passes are counted per sub-step.
    double* cb = ms.route_cbar.data();
    double* cb_next = ms.route_cbar_next.data();
    std::copy(ms.route_conc.begin(), ms.route_conc.end(), ms.route_cbar.begin());
    face_terms(ms, cb, dt, h, f, g, false);
    // The predictor from the start.
    node_pass<false>(ms, h, f, g, cb, cb_next);
    long unsettled = 0;
    int passes = 0;
    do {
      std::swap(cb, cb_next);
      face_terms(ms, cb, dt, h, f, g, false);
      unsettled = node_pass<false>(ms, h, f, g, cb, cb_next);
      ++passes;
    } while (unsettled > 0 && passes < max_settling_passes);
    ms.route_passes += passes;
    // Passes that did not settle are no implicit update: an estimate may
    // hold a negative mass, which the node's floor turns into mass made
    // (8.7 mg of a tracer in the first step of a channel filling from dry
    // under springs, with no line to book it). Such a sub-step is taken
    // again from its start at half the step; at the shortest sub-step, a
    // node nearly dry with a throughflow many times what it holds keeps that
    // ratio at any length, and the implicit update is solved link by link.
    // The node pass from its concentrations then books every face's mass
    // once, on both sides of the face. A node whose sinks, at their steady
    // rate, would take more than it holds and receives in the sub-step (its
    // own water having carried its mass on) ends empty: what they could not
    // take is counted, and the step books them short by it.
    if (unsettled > 0 && h <= min_substep) {
      cb = ms.route_cbar.data();
      cb_next = ms.route_cbar_next.data();
      std::copy(ms.route_conc_at_start.begin(), ms.route_conc_at_start.end(), ms.route_cbar.begin());
      ms.route_passes += settle_implicitly(ms, dt, h, f, g, cb);
      face_terms(ms, cb, dt, h, f, g, false);
      node_pass<true>(ms, h, f, g, cb, cb_next);
      ++ms.route_passes;
      unsettled = 0;
    }
    if (unsettled > 0 && h > min_substep) {
      ms.route_mass = ms.route_mass_at_start;
      ms.route_conc = ms.route_conc_at_start;
      ms.route_area = ms.route_area_at_start;
      remaining = remaining_before;
      h = std::max(h * 0.5, min_substep);
      continue;
    }
    courant = next;
    // The advective masses of the last pass through every face.
    face_terms(ms, cb, dt, h, f, g, true);
    for (const route_link& l : ms.route_links)
      for (size_t r = l.first, end = l.first + static_cast<size_t>(l.nodes); r < end; ++r) ms.route_adv_step[r] += f[r];
    if (lakes) {
      // The lakes' water moves on through the accepted sub-step.
      for (long k = 1; k <= ms.n_lakes; ++k)
        ms.route_lake_vol[static_cast<size_t>(k)] += (ms.lake_volume[k] - ms.lake_volume_last_chan[k]) * h / dt;
      exchange_lakes(ms, h, f);
    }
    ms.route_struct_out += structure_outflow(ms, f);
  }
  for (const route_link& l : ms.route_links)
    for (long k = 1; k <= l.nodes; ++k) ms.area_adt[k][l.link] = ms.route_area[l.first + static_cast<size_t>(k - 1)];
}

void chan_contam_transport_step(main_state& ms) {
  if (ms.chan_contam_on != 1 || ms.chan_node_mass.empty()) return;
  if (!(std::fabs(ms.now - ms.chan_con_next) < ms.time_tol)) return;
  const double dt = seconds_between(ms.chan_con_last, ms.now);
  const bool lakes = lakes_carry_mass(ms);
  const long outlet_row = ms.LINKS >= 1 ? chan_row(ms, ms.LINKS, ms.nx[ms.LINKS]) : -1;
  for (int c = 1; c <= ms.n_constituents; ++c) {
    if (ms.constituent_type[c] == 3) continue;
    chan_pool_totals t;
    const node_pools pools = node_pools_of(ms, c);
    const double* conc = ms.chan_node_conc[c];
    const double* mass = ms.chan_node_mass[c];
    const double* disp = ms.chan_disp[c];
    for (long i = 1; i <= ms.LINKS; ++i) {
      if (!is_ordinary_link(ms.ltype[i])) continue;
      const long first = chan_row(ms, i, 1), end = first + last_node(ms, i);
      for (long r = first; r < end; ++r) {
        const size_t s = static_cast<size_t>(r);
        double at_start = 0.0;
        node_sinks& sinks = ms.route_sinks[s];
        sinks = {};
        ms.route_rate[s] = dt > tiny_amount
                               ? node_source_rate(pools, r, mass[r], dt, r == outlet_row, t, at_start, sinks)
                               : 0.0;
        ms.route_mass[s] = mass[r] + at_start;
        ms.route_conc[s] = at_start < 0.0 && mass[r] > 0.0 ? conc[r] * (ms.route_mass[s] / mass[r]) : conc[r];
        ms.route_disp[s] = disp[r];
      }
    }
    if (lakes) {
      for (int k = 1; k <= ms.n_lakes; ++k) {
        const size_t s = static_cast<size_t>(k);
        double at_start = 0.0;
        ms.route_lake_rate[s] = dt > tiny_amount ? limit_lake_removal(ms, c, k, dt, t, at_start) : 0.0;
        ms.route_lake_mass[s] = ms.lake_mass[c][k] + at_start;
        const double v = ms.lake_volume_last_chan[k];
        ms.route_lake_conc[s] = v > tiny_amount ? ms.route_lake_mass[s] / v : 0.0;
        ms.route_lake_in[s] = ms.route_lake_out[s] = 0.0;
      }
    }
    route_chan_water_quality(ms, c, dt);
    book_unpaid_sinks(ms, pools, t);
    t.outlet += ms.route_struct_out;
    if (outlet_face_carries_mass(ms)) t.outlet += ms.route_adv_step[static_cast<size_t>(outlet_row)];
    if (dt < tiny_amount) continue;
    const double per_dt = 1.0 / dt;
    double* node_conc = ms.chan_node_conc[c];
    double* node_mass = ms.chan_node_mass[c];
    double* flux = ms.dissolved_chan_flux[c];
    const bool totals = channel_sediment_carries_mass(ms);
    double* total = totals ? ms.chan_tot_node_mass[c] : nullptr;
    for (const route_link& l : ms.route_links) {
      for (size_t s = l.first, end = l.first + static_cast<size_t>(l.nodes); s < end; ++s) {
        const long r = static_cast<long>(s);
        double m = ms.route_mass[s], cr = ms.route_conc[s];
        if ((!(ms.route_area_end[s] > 0.0) && m > 0.0) || m < 0.0) m = cr = 0.0;
        node_mass[r] = m;
        node_conc[r] = cr;
        flux[r] = ms.route_adv_step[s] * per_dt;
        if (total) {
          double& tot = total[r];
          tot = std::max(0.0, tot + m);
          if (std::isnan(tot)) std::printf("Total node mass, contam %d chaddr %ld NAN \n", c, r);
        }
      }
    }
    double to_lakes = 0.0, from_lakes = 0.0;
    if (lakes) {
      for (int k = 1; k <= ms.n_lakes; ++k) {
        const size_t s = static_cast<size_t>(k);
        ms.lake_conc[c][k] = ms.route_lake_conc[s];
        ms.lake_mass[c][k] = ms.route_lake_mass[s];
        if (totals && !ms.lake_tot_mass.empty()) {
          double& tot = ms.lake_tot_mass[c][k];
          tot = std::max(0.0, tot + ms.lake_mass[c][k]);
          if (std::isnan(tot)) std::printf("Total lake mass, contam %d lake %d NAN \n", c, k);
        }
        to_lakes += ms.route_lake_in[s];
        from_lakes += ms.route_lake_out[s];
        ms.lake_chan_inflow_mass[c][k] = ms.lake_chan_outflow_mass[c][k] = 0.0;
      }
    }
    book_chan_pool_totals(ms, c, t, to_lakes, from_lakes);
  }
  ms.chan_con_last = ms.now;
  ms.chan_con_next = ms.next_chan_time;
  if (stop_on_non_finite_mass(ms, false, true)) return;
  long most = 0;
  for (long i = 1; i <= ms.LINKS; ++i) most = std::max<long>(most, ms.nx[i]);
  for (long k = 1; k <= most; ++k) {
    double* q = ms.qp_vol[k];
    for (long i = 1; i <= ms.LINKS; ++i)
      if (k <= ms.nx[i]) q[i] = 0.0;
  }
  if (ms.stream_loss_on && !ms.gst_qriv_vol.empty())
    for (long g = 1; g <= ms.n_gst_cells; ++g)
      for (long e = 1; e <= ms.gst_ncellsingrid[g]; ++e) ms.gst_qriv_vol[g][e] = 0.0;
}

}  // namespace kavro
