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
#include "transport/chan_constituents.h"
#include "transport/transport_steps.h"

namespace kavro {

namespace {

constexpr double tiny = 1e-16;
constexpr double secs_per_day = 86400.0;
constexpr double min_substep = 0.1;     // s
constexpr double courant_limit = 0.5;
constexpr double converged = 1e-6;      // g/m3
constexpr int max_passes = 100;
constexpr double pool_slack = 0.5;      // s: a pool gathered over a longer interval is shared out

long row_of(const main_state& ms, long link, long node) { return link * ms.max_nodes_per_link + node; }

// The last node of a link that is routed (with lakes, the defining nodes).
long last_node(const main_state& ms, long link) {
  long n = ms.nx[link];
  if (ms.lakes_on && link <= ms.og_nx1.size() && ms.og_nx1[link] >= 1) n = std::min<long>(n, ms.og_nx1[link]);
  return n;
}

int lake_of(const main_state& ms, long link) {
  return link <= ms.lake2link.size() ? ms.lake2link[link] : 0;
}

// The part of a pool gathered over `interval` seconds that a step of dt
// seconds takes.
double share_of(double pool, double interval, double dt) {
  return interval > dt + pool_slack ? pool * dt / interval : pool;
}

// A signed pool: a loss is limited to the mass b that is left.
double apply_signed(double& pool, double interval, double dt, double& b) {
  if (std::fabs(pool) <= tiny) return 0.0;
  double a = share_of(pool, interval, dt);
  if (a < 0.0 && -a > b) a = -b;
  pool -= a;
  b += a;
  return a;
}

// A removal pool (a positive amount taken out), limited to the mass left.
double apply_removal(double& pool, double interval, double dt, double& b, bool drop_rest) {
  if (std::fabs(pool) <= tiny) return 0.0;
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
  const int k = lake_of(ms, link);
  return k >= 1 ? ms.route_lake_conc[static_cast<size_t>(k)] : 0.0;
}

// Dispersive conductance (m4/s) of the face between node (la, na) upstream
// and (lb, nb) with spacing dx: the smaller of the two nodes' A K, or NaN
// where a dry node or a zero spacing lets nothing disperse. The areas and
// coefficients hold for the whole call.
double face_conductance(const main_state& ms, long la, long na, long lb, long nb, double dx) {
  const double aa = ms.area_old[na][la], ab = ms.area_old[nb][lb];
  if (!(aa > 0.0 && ab > 0.0 && dx > tiny)) return std::nan("");
  const size_t ra = static_cast<size_t>(row_of(ms, la, na)), rb = static_cast<size_t>(row_of(ms, lb, nb));
  return std::min(aa * ms.route_disp[ra], ab * ms.route_disp[rb]);
}

// Dispersive rate (g/s) through the face of conductance k between node rows
// ra (upstream) and rb, with spacing dx.
double dispersion(double k, const double* c, size_t ra, size_t rb, double dx) {
  return std::isnan(k) ? 0.0 : k * (c[ra] - c[rb]) / dx;
}

// The conductance of every face a call's face terms take dispersion over.
void face_conductances(main_state& ms) {
  double* kf = ms.route_kface.data();
  for (long i = 1; i <= ms.LINKS; ++i) {
    const int lt = ms.ltype[i];
    if (is_lake_like(lt) || (lt & structure_bit)) continue;
    const double dx = ms.chan_dx[i];
    for (long k = last_node(ms, i); k >= 2; --k) kf[row_of(ms, i, k - 1)] = face_conductance(ms, i, k - 1, i, k, dx);
    for (long q = 1; q <= ms.ndep[i]; ++q) {
      const long u = ms.uslinks[i][q];
      if ((ms.ltype[u] & structure_bit) || is_lake_like(ms.ltype[u])) continue;
      const long nu = last_node(ms, u);
      kf[row_of(ms, u, nu)] = face_conductance(ms, u, nu, i, 1, dx);
    }
  }
}

// Face terms of one sub-step of h seconds from the concentrations c: the
// advective mass f (g) and the dispersive rate g (g/s) through the
// downstream face of every node row, links from the last to the first.
void face_terms(main_state& ms, const double* c, double dt, double h, double* f, double* g) {
  const double w = h / dt;
  const double* kf = ms.route_kface.data();
  for (long i = ms.LINKS; i >= 1; --i) {
    const int lt = ms.ltype[i];
    if (is_lake_like(lt)) {
      for (long q = 1; q <= ms.ndep[i]; ++q) {
        const long u = ms.uslinks[i][q];
        if (ms.ltype[u] & structure_bit) continue;
        const long nu = last_node(ms, u);
        const size_t ru = static_cast<size_t>(row_of(ms, u, nu));
        const double W = ms.qp_vol[nu][u];
        double a = 0.0;
        if (!is_lake_like(ms.ltype[u])) {
          if (W > tiny) a = W * c[ru] * w;
          else if (W < -tiny) a = W * lake_work_conc(ms, i) * w;
        }
        f[ru] = a;
        g[ru] = 0.0;
      }
    } else if (lt & structure_bit) {
      const double W1 = ms.qp_vol[1][i];
      double src = 0.0;
      const long u1 = ms.ndep[i] >= 1 ? ms.uslinks[i][1] : 0;
      if (W1 >= tiny && u1 >= 1) {
        src = is_lake_like(ms.ltype[u1]) ? lake_work_conc(ms, u1) : c[row_of(ms, u1, last_node(ms, u1))];
      } else if (W1 <= -tiny && ms.dslink[i] >= 1) {
        const long d = ms.dslink[i];
        src = is_lake_like(ms.ltype[d]) ? lake_work_conc(ms, d) : c[row_of(ms, d, 1)];
      }
      const bool flows = std::fabs(W1) >= tiny;
      for (long k = 1; k <= ms.nx[i]; ++k) {
        const size_t r = static_cast<size_t>(row_of(ms, i, k));
        f[r] = flows ? ms.qp_vol[k][i] * src * w : 0.0;
        g[r] = 0.0;
      }
      // The link above gives up what the structure passes on, so the mass
      // that leaves it is the mass the link below receives.
      if (u1 >= 1 && is_ordinary_link(ms.ltype[u1])) {
        const size_t ru = static_cast<size_t>(row_of(ms, u1, last_node(ms, u1)));
        f[ru] = f[row_of(ms, i, ms.nx[i])];
        g[ru] = 0.0;
      }
    } else {
      const double dx = ms.chan_dx[i];
      for (long k = last_node(ms, i); k >= 2; --k) {
        const size_t r = static_cast<size_t>(row_of(ms, i, k - 1));
        const double W = ms.qp_vol[k - 1][i];
        f[r] = W * (W >= 0.0 ? c[r] : c[r + 1]) * w;
        g[r] = dispersion(kf[r], c, r, r + 1, dx);
      }
      const size_t r1 = static_cast<size_t>(row_of(ms, i, 1));
      for (long q = 1; q <= ms.ndep[i]; ++q) {
        const long u = ms.uslinks[i][q];
        if (ms.ltype[u] & structure_bit) continue;
        const long nu = last_node(ms, u);
        const size_t ru = static_cast<size_t>(row_of(ms, u, nu));
        const double W = ms.qp_vol[nu][u];
        const bool lake_above = is_lake_like(ms.ltype[u]);
        const double cu = lake_above ? lake_work_conc(ms, u) : c[ru];
        f[ru] = W * (W >= 0.0 ? cu : c[r1]) * w;
        g[ru] = lake_above ? 0.0 : dispersion(kf[ru], c, ru, r1, dx);
      }
    }
  }
}

// Node update of a sub-step of h seconds from the saved state with the face
// terms f, g into c, m; values below -1e-16 become 0.
void node_update(main_state& ms, double h, const double* f, const double* g, double* c, double* m) {
  const double* S = ms.route_rate.data();
  const double* m0 = ms.route_mass_saved.data();
  for (long i = 1; i <= ms.LINKS; ++i) {
    if (!is_ordinary_link(ms.ltype[i])) continue;
    const double dx = ms.chan_dx[i];
    const long n = last_node(ms, i);
    for (long k = 1; k <= n; ++k) {
      const size_t r = static_cast<size_t>(row_of(ms, i, k));
      double net;
      if (k == 1) {
        net = (S[r] - g[r]) * h - f[r];
        for (long q = 1; q <= ms.ndep[i]; ++q) {
          const long u = ms.uslinks[i][q];
          const size_t ru = static_cast<size_t>(row_of(ms, u, (ms.ltype[u] & structure_bit) ? ms.nx[u] : last_node(ms, u)));
          net += h * g[ru] + f[ru];
        }
      } else {
        net = (g[r - 1] - g[r] + S[r]) * h + (f[r - 1] - f[r]);
      }
      double mass = m0[r] + net;
      const double x = ms.area_adt[k][i] * dx;
      double conc = x < tiny ? 0.0 : mass / x;
      if (x < tiny) mass = 0.0;
      if (mass < -tiny) mass = 0.0;
      if (conc < -tiny) conc = 0.0;
      m[r] = mass;
      c[r] = conc;
    }
  }
}

// Largest Courant ratio of a sub-step of h seconds.
double courant_ratio(const main_state& ms, double dt, double h) {
  double e = 0.0;
  for (long i = 1; i <= ms.LINKS; ++i) {
    if (!is_ordinary_link(ms.ltype[i])) continue;
    const double dx = ms.chan_dx[i];
    const long n = last_node(ms, i);
    for (long k = 1; k <= n; ++k) {
      const double v = h / dt * std::fabs(ms.qp_vol[k][i]);
      const double node_vol = dx * ms.area_adt[k][i];
      double ratio;
      if (node_vol > 1e-6) ratio = v / node_vol;
      else ratio = dx * ms.area[k][i] > 1e-6 ? 5.0 : v;
      e = std::max(e, ratio);
    }
  }
  return e;
}

// The mass that leaves lake-like link i downstream in a sub-step: what the
// link below receives from it.
double lake_outflow(const main_state& ms, long i, const double* f) {
  const long d = ms.dslink[i];
  if (d < 1 || is_lake_like(ms.ltype[d])) return 0.0;
  if (ms.ltype[d] & structure_bit) return f[row_of(ms, d, ms.nx[d])];
  return f[row_of(ms, i, last_node(ms, i))];
}

// Lake exchange after an accepted sub-step of h seconds.
void exchange_lakes(main_state& ms, double h, const double* f) {
  for (long i = 1; i <= ms.LINKS; ++i) {
    if (!is_lake_like(ms.ltype[i])) continue;
    const size_t k = static_cast<size_t>(lake_of(ms, i));
    if (k < 1) continue;
    for (long q = 1; q <= ms.ndep[i]; ++q) {
      const long u = ms.uslinks[i][q];
      if (is_lake_like(ms.ltype[u])) continue;
      const double a = f[row_of(ms, u, (ms.ltype[u] & structure_bit) ? ms.nx[u] : last_node(ms, u))];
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
    ms.route_lake_conc[s] = v > tiny ? ms.route_lake_mass[s] / v : 0.0;
  }
}

bool has_lakes(const main_state& ms) { return ms.lakes_on && ms.n_lakes > 0 && !ms.lake_mass.empty(); }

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

}  // namespace

double chan_node_mass_balance(main_state& ms, int c, long row, double dt, bool outlet, chan_pool_totals& t) {
  const double mass = ms.chan_node_mass[c][row];
  double b = mass;
  const int kind = ms.constituent_type[c];
  double point = 0, out = 0, lat = 0, gw = 0, dec = 0, nsm = 0, sed = 0;
  if (ms.chan_point_inputs_on) point = apply_signed(ms.chan_point_mass_flux[c][row], 0.0, dt, b);
  if (outlet && !ms.chan_outlet_mass.empty())
    out = apply_removal(ms.chan_outlet_mass[c], ms.chan_outlet_dt, dt, b, false);
  lat = apply_signed(ms.chan_qlat_mass[c][row], ms.gst_mass_secs, dt, b);
  if (ms.stream_loss_on) gw = apply_signed(ms.chan_gw_mass[c][row], ms.chan_gw_con_dt, dt, b);
  if (kind == 1 && ms.contam_table_read) dec = apply_removal(ms.chan_mass[c][row], ms.chan_decay_dt, dt, b, true);
  if (kind == 2) nsm = apply_signed(ms.chan_nsm_source[c][row], ms.nsm_kin_dt, dt, b);
  if (ms.sed_contam_on && !ms.chan_node_sed_source_mass.empty())
    sed = apply_signed(ms.chan_node_sed_source_mass[c][row], 0.0, dt, b);
  t.point += point;
  t.outlet += out;
  t.lateral += lat;
  t.gw += gw;
  t.decay += dec;
  t.sed += sed;
  return source_rate(lat - out - dec + gw + nsm + sed + point, nsm, mass, dt, t);
}

double limit_lake_removal(main_state& ms, int c, int k, double dt, chan_pool_totals& t) {
  const double mass = ms.lake_mass[c][k];
  double b = mass;
  const int kind = ms.constituent_type[c];
  auto since = [&](double last) { return (ms.now - last) * secs_per_day; };
  const double rain = apply_signed(ms.lake_precip_mass[c][k], since(ms.chan_con_last), dt, b);
  const double exch = apply_signed(ms.lake_chan_exchange_mass[c][k], since(ms.chan_con_last), dt, b);
  double gw = 0, dec = 0, nsm = 0, sed = 0, out = 0;
  if (ms.lake_loss_on) gw = apply_signed(ms.lake_gw_mass[c][k], since(ms.chan_decay_gw_last), dt, b);
  if (kind == 1 && ms.contam_table_read)
    dec = apply_removal(ms.lake_decay_mass[c][k], since(ms.chan_decay_table_last), dt, b, true);
  const double ov = apply_signed(ms.lake_ov_inflow_mass[c][k], since(ms.last_ov_contam_time), dt, b);
  if (kind == 2) nsm = apply_signed(ms.lake_nsm_source[c][k], since(ms.chan_decay_nsm_last), dt, b);
  if (ms.sed_contam_on && !ms.lake_sed_contam_source.empty())
    sed = apply_signed(ms.lake_sed_contam_source[c][k], 0.0, dt, b);
  // A lake that is the outlet link discharges the outlet's mass itself.
  if (ms.LINKS >= 1 && is_lake_like(ms.ltype[ms.LINKS]) && lake_of(ms, ms.LINKS) == k && !ms.chan_outlet_mass.empty())
    out = apply_removal(ms.chan_outlet_mass[c], ms.chan_outlet_dt, dt, b, false);
  t.lake_precip += rain;
  t.lake_exchange += exch;
  t.lake_gw += gw;
  t.lake_decay += dec;
  t.lake_ov += ov;
  t.lake_sed += sed;
  t.outlet += out;
  return source_rate(rain - dec + ov + gw + exch + nsm + sed - out, nsm, mass, dt, t);
}

void route_chan_water_quality(main_state& ms, int /*c*/, double dt) {
  ms.route_passes = 0;
  if (dt < tiny) return;
  const bool lakes = has_lakes(ms);
  std::fill(ms.route_adv0.begin(), ms.route_adv0.end(), 0.0);
  std::fill(ms.route_disp0.begin(), ms.route_disp0.end(), 0.0);
  std::fill(ms.route_adv.begin(), ms.route_adv.end(), 0.0);
  std::fill(ms.route_dflux.begin(), ms.route_dflux.end(), 0.0);
  std::fill(ms.route_adv_step.begin(), ms.route_adv_step.end(), 0.0);
  face_conductances(ms);
  for (long i = 1; i <= ms.LINKS; ++i) {
    if (!is_ordinary_link(ms.ltype[i])) continue;
    const long n = last_node(ms, i);
    for (long k = 1; k <= n; ++k) ms.area_adt[k][i] = ms.area_old[k][i];
  }
  if (lakes)
    for (long k = 1; k <= ms.n_lakes; ++k) ms.route_lake_vol[static_cast<size_t>(k)] = ms.lake_volume_last_chan[k];
  double remaining = dt, h = dt;
  while (remaining > tiny) {
    const double e = courant_ratio(ms, dt, h);
    if (e > courant_limit && h > min_substep) h = std::max(h * courant_limit / e, min_substep);
    remaining -= h;
    if (remaining < 0.0) {
      h += remaining;
      remaining = 0.0;
    }
    for (long i = 1; i <= ms.LINKS; ++i) {
      if (!is_ordinary_link(ms.ltype[i])) continue;
      const long n = last_node(ms, i);
      for (long k = 1; k <= n; ++k) ms.area_adt[k][i] += (ms.area[k][i] - ms.area_old[k][i]) * h / dt;
    }
    if (lakes)
      for (long k = 1; k <= ms.n_lakes; ++k)
        ms.route_lake_vol[static_cast<size_t>(k)] += (ms.lake_volume[k] - ms.lake_volume_last_chan[k]) * h / dt;
    std::copy(ms.route_conc.begin(), ms.route_conc.end(), ms.route_conc_saved.begin());
    std::copy(ms.route_mass.begin(), ms.route_mass.end(), ms.route_mass_saved.begin());
    // Predictor from the saved state.
    double* f0 = ms.route_adv0.data();
    double* g0 = ms.route_disp0.data();
    face_terms(ms, ms.route_conc_saved.data(), dt, h, f0, g0);
    node_update(ms, h, f0, g0, ms.route_conc_new.data(), ms.route_mass_new.data());
    // Corrector: each pass averages the face terms of the last estimate
    // with the terms used so far, until the concentrations settle; its fixed
    // point is the implicit upwind update, which keeps every mass positive.
    // Passes are counted per sub-step.
    int passes = 0;
    double change = 0.0;
    double* conc = ms.route_conc.data();
    double* mass = ms.route_mass.data();
    double* conc_new = ms.route_conc_new.data();
    double* mass_new = ms.route_mass_new.data();
    const size_t rows = ms.route_adv.size();
    double* f = ms.route_adv.data();
    double* g = ms.route_dflux.data();
    do {
      face_terms(ms, ms.route_conc_new.data(), dt, h, f, g);
      for (size_t r = 0; r < rows; ++r) {
        f[r] = (f0[r] + f[r]) * 0.5;
        g[r] = (g0[r] + g[r]) * 0.5;
        f0[r] = f[r];
        g0[r] = g[r];
      }
      node_update(ms, h, f, g, ms.route_conc.data(), ms.route_mass.data());
      change = 0.0;
      for (long i = 1; i <= ms.LINKS; ++i) {
        if (!is_ordinary_link(ms.ltype[i])) continue;
        const size_t first = static_cast<size_t>(row_of(ms, i, 1)), end = first + static_cast<size_t>(last_node(ms, i));
        for (size_t r = first; r < end; ++r) {
          change = std::max(change, std::fabs(conc[r] - conc_new[r]));
          conc_new[r] = conc[r];
          mass_new[r] = mass[r];
        }
      }
      ++passes;
    } while (change > converged && passes < max_passes);
    ms.route_passes += passes;
    if (remaining > tiny && change > converged && h > min_substep) h = std::max(h * 0.5, min_substep);
    for (size_t r = 0; r < ms.route_adv.size(); ++r) ms.route_adv_step[r] += f[r];
    if (lakes) exchange_lakes(ms, h, f);
  }
}

void chan_contam_transport_step(main_state& ms) {
  if (ms.chan_contam_on != 1 || ms.chan_node_mass.empty()) return;
  if (!(std::fabs(ms.now - ms.chan_con_next) < ms.time_tol)) return;
  const double dt = (ms.now - ms.chan_con_last) * secs_per_day;
  const bool lakes = has_lakes(ms);
  const long outlet_row = ms.LINKS >= 1 ? row_of(ms, ms.LINKS, ms.nx[ms.LINKS]) : -1;
  for (int c = 1; c <= ms.n_constituents; ++c) {
    if (ms.constituent_type[c] == 3) continue;
    chan_pool_totals t;
    for (long i = ms.LINKS; i >= 1; --i) {
      if (!is_ordinary_link(ms.ltype[i])) continue;
      for (long k = last_node(ms, i); k >= 1; --k) {
        const long r = row_of(ms, i, k);
        const size_t s = static_cast<size_t>(r);
        ms.route_conc[s] = ms.chan_node_conc[c][r];
        ms.route_mass[s] = ms.chan_node_mass[c][r];
        ms.route_disp[s] = ms.chan_disp[c][r];
        ms.route_rate[s] = dt > tiny ? chan_node_mass_balance(ms, c, r, dt, r == outlet_row, t) : 0.0;
      }
    }
    if (lakes) {
      for (int k = 1; k <= ms.n_lakes; ++k) {
        const size_t s = static_cast<size_t>(k);
        ms.route_lake_conc[s] = ms.lake_conc[c][k];
        ms.route_lake_mass[s] = ms.lake_mass[c][k];
        ms.route_lake_rate[s] = dt > tiny ? limit_lake_removal(ms, c, k, dt, t) : 0.0;
        ms.route_lake_in[s] = ms.route_lake_out[s] = 0.0;
      }
    }
    route_chan_water_quality(ms, c, dt);
    if (dt < tiny) continue;
    for (long i = 1; i <= ms.LINKS; ++i) {
      if (!is_ordinary_link(ms.ltype[i])) continue;
      for (long k = 1; k <= last_node(ms, i); ++k) {
        const long r = row_of(ms, i, k);
        const size_t s = static_cast<size_t>(r);
        double m = ms.route_mass[s], conc = ms.route_conc[s];
        if ((!(ms.area[k][i] > 0.0) && m > 0.0) || m < 0.0) m = conc = 0.0;
        ms.chan_node_mass[c][r] = m;
        ms.chan_node_conc[c][r] = conc;
        ms.dissolved_chan_flux[c][r] = ms.route_adv_step[s] / dt;
        if (ms.sed_contam_on && !ms.chan_tot_node_mass.empty()) {
          double& tot = ms.chan_tot_node_mass[c][r];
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
        if (ms.sed_contam_on && !ms.lake_tot_mass.empty()) {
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
  for (long i = 1; i <= ms.LINKS; ++i)
    for (long k = 1; k <= ms.nx[i]; ++k) ms.qp_vol[k][i] = 0.0;
  if (ms.stream_loss_on && !ms.gst_qriv_vol.empty())
    for (long g = 1; g <= ms.n_gst_cells; ++g)
      for (long e = 1; e <= ms.gst_ncellsingrid[g]; ++e) ms.gst_qriv_vol[g][e] = 0.0;
}

}  // namespace kavro
