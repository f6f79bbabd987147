// The sub-steps that fill the pending pools of the channel nodes and lakes
// before the constituent routing: first-order decay, the timing of the
// nutrient sources, the mass discharged at the outlet, the exchange with
// groundwater and rain on lakes; and the booking of what the routing applied
// into the channel, lake and global budgets.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "channel/link_kinds.h"
#include "framework/alloc.h"
#include "framework/main_state.h"
#include "framework/run_clock.h"
#include "framework/units.h"
#include "subsurface/subsurface_steps.h"
#include "transport/chan_constituents.h"
#include "transport/ov_constituent_kinetics.h"
#include "transport/transport_steps.h"

namespace kavro {

namespace {

constexpr double g_per_kg = 1000.0;

void add(dvec& v, int c, double kg) {
  if (c >= 1 && c <= v.size()) v[c] += kg;
}

void add(checked_array<double>& v, int c, double kg) {
  if (c >= 1 && c <= v.size()) v[c] += kg;
}

// First-order decay over dd seconds into the pending decay of every node and
// lake.
void decay_substep(main_state& ms, double dd) {
  const bool lakes = lakes_carry_mass(ms);
  for (int c = 1; c <= ms.n_constituents; ++c) {
    if (ms.constituent_type[c] != 1) continue;
    for (long i = ms.LINKS; i >= 1; --i) {
      const int lt = ms.ltype[i];
      if (lt & structure_bit) continue;
      if (is_lake_like(lt)) {
        const int k = link_lake(ms, i);
        if (lakes && k >= 1)
          ms.lake_decay_mass[c][k] += ms.lake_conc[c][k] * ms.lake_volume[k] * ms.lake_decay_coef[c][k] * dd;
        continue;
      }
      double* pending = ms.chan_mass[c];
      const double* conc = ms.chan_node_conc[c];
      const double* coef = ms.chan_decay_coef[c];
      const double dx = ms.chan_dx[i];
      const long n = ms.nx[i];
      for (long k = 1; k <= n; ++k) {
        const long r = chan_row(ms, i, k);
        const double a = ms.area[k][i];
        if (a < 0.0) std::printf("area negative");
        const double v = std::min(a, ms.area_old[k][i]) * dx;
        if (v < tiny_amount) continue;
        pending[r] += v * conc[r] * coef[r] * dd;
        if (pending[r] < 0.0) std::printf("decay negative");
      }
    }
  }
}

// The mass carried out at the outlet by the water discharged since the last
// outlet sub-step; a lake that is the outlet link discharges its own water.
// Where the outlet node's face carries it, the routing moves it.
void outlet_substep(main_state& ms) {
  if (ms.chan_outlet_vol_con > tiny_amount && ms.LINKS >= 1 && !ms.chan_outlet_mass.empty() &&
      !outlet_face_carries_mass(ms)) {
    const long out = ms.LINKS;
    const int lake = is_lake_like(ms.ltype[out]) ? link_lake(ms, out) : 0;
    for (int c = 1; c <= ms.n_constituents; ++c) {
      const double conc = lake >= 1 && lakes_carry_mass(ms)
                              ? ms.lake_conc[c][lake]
                              : ms.chan_node_conc[c][chan_row(ms, out, ms.nx[out])];
      ms.chan_outlet_mass[c] += conc * ms.chan_outlet_vol_con;
    }
  }
  ms.chan_outlet_dt = seconds_between(ms.chan_decay_last, ms.now);
  ms.ov_outlet_vol_con = 0.0;
  ms.chan_outlet_vol_con = 0.0;
  ms.chan_decay_last = ms.now;
  ms.chan_decay_next = ms.next_chan_time;
}

// Groundwater exchange of the channel nodes over dg seconds.
void channel_gw_substep(main_state& ms, int c, double dg) {
  if (ms.water_table_on) {
    if (ms.gst_qriv_vol.empty()) return;
    for (long s = 1; s <= ms.n_gst_cells; ++s) {
      for (long e = 1; e <= ms.gst_ncellsingrid[s]; ++e) {
        const long l = ms.gst_link[s][e], cell = ms.gst_gnum[s][e];
        if (l < 1 || cell < 1 || !is_ordinary_link(ms.ltype[l])) continue;
        if (ms.gw_simulation_on && ms.gwbound[cell] != 4) continue;
        const long r = chan_row(ms, l, ms.gst_node[s][e]);
        const double m = ms.gst_qriv_vol[s][e];
        ms.chan_gw_mass[c][r] += m * (m >= 0.0 ? ms.gw_cell_conc[c][cell] : ms.chan_node_conc[c][r]);
      }
    }
    return;
  }
  if (ms.qriv.empty()) return;
  // qriv is an exchange per metre of channel: times the node's length.
  for (long i = 1; i <= ms.LINKS; ++i) {
    if (!is_ordinary_link(ms.ltype[i])) continue;
    for (long k = 1; k <= ms.nx[i]; ++k) {
      const long r = chan_row(ms, i, k);
      ms.chan_gw_mass[c][r] += ms.qriv[k][i] * ms.chan_node_conc[c][r] * dg * ms.chan_dx[i];
    }
  }
}

// Seepage between each lake and the ground below, as the groundwater
// exchange booked it per cell (m3, positive into the lake).
void lake_gw_substep(main_state& ms, int c) {
  if (!lakes_carry_mass(ms) || ms.lake_loss_cell.empty()) return;
  for (long cell = 1; cell <= ms.n_cells && cell <= ms.lake_mask.size(); ++cell) {
    const int k = ms.lake_mask[cell];
    if (k < 1 || k > ms.n_lakes) continue;
    if (ms.gw_simulation_on && !ms.gwbound.empty() && ms.gwbound[cell] != 7) continue;
    const double x = ms.lake_loss_cell[cell];
    const double conc = x > 0.0 && c <= ms.gw_cell_conc.size() ? ms.gw_cell_conc[c][cell] : ms.lake_conc[c][k];
    ms.lake_gw_mass[c][k] += x * conc;
  }
}

void gw_substep(main_state& ms) {
  const double dg = seconds_between(ms.chan_decay_gw_last, ms.now);
  for (int c = 1; c <= ms.n_constituents; ++c) {
    if (ms.stream_loss_on) channel_gw_substep(ms, c, dg);
    if (ms.lake_loss_on) lake_gw_substep(ms, c);
  }
  if (ms.lake_loss_on && !ms.lake_loss_cell.empty())
    for (long cell = 1; cell <= ms.lake_loss_cell.size(); ++cell) ms.lake_loss_cell[cell] = 0.0;
  ms.chan_gw_con_dt = dg;
  ms.chan_decay_gw_last = ms.now;
  ms.chan_decay_gw_next = ms.next_chan_time;
}

void lake_rain_substep(main_state& ms) {
  if (!lakes_carry_mass(ms) || ms.lake_rain_vol.empty()) return;
  for (int c = 1; c <= ms.n_constituents; ++c) {
    const double conc = c <= ms.precip_conc.size() ? ms.precip_conc[c] : 0.0;
    for (int k = 1; k <= ms.n_lakes; ++k) ms.lake_precip_mass[c][k] += ms.lake_rain_vol[k] * conc;
  }
  for (int k = 1; k <= ms.n_lakes; ++k) ms.lake_rain_vol[k] = 0.0;
}

// Splits a total mass between the water and the nf fine classes (class
// numbers cls[m]) for a partition t (m3/g): class m of suspended
// concentration sed(m) (mg/L = g/m3) holds the share t sed / (1 + t sum of
// sed); frac[cl] gets the share, conc[cl] the attached mass per m3 of the
// class volume vol(m), frac[0] the attached total, which is returned.
template <class Conc, class Vol>
double split_on_fine_classes(int nf, const int* cls, double t, double total, Conc sed, Vol vol, double* frac,
                             double* conc, const char* nan_message) {
  double sum = 0.0;
  for (int m = 1; m <= nf; ++m) sum += sed(m);
  const double denom = t * sum + 1.0;
  double attached = 0.0;
  for (int m = 1; m <= nf; ++m) {
    const int cl = cls[m];
    const double share = t * sed(m) / denom;
    frac[cl] = share;
    attached += share;
    const double v = vol(m);
    const double c = v > tiny_amount ? share * total / v : 0.0;
    if (std::isnan(c)) std::printf("%s", nan_message);
    conc[cl] = c;
  }
  frac[0] = attached;
  return attached;
}

}  // namespace

void chan_contam_decay_step(main_state& ms) {
  if (ms.chan_contam_on != 1 || ms.chan_node_mass.empty()) return;
  if (ms.contam_table_read && due(ms, ms.chan_decay_table_next)) {
    const double dd = seconds_between(ms.chan_decay_table_last, ms.now);
    decay_substep(ms, dd);
    ms.chan_decay_dt = dd;
    ms.chan_decay_table_last = ms.now;
    ms.chan_decay_table_next = ms.now + ms.chan_interval_days * ms.kinetics_timestep_factor;
  }
  if (ms.nutrients_on && due(ms, ms.chan_decay_nsm_next)) {
    ms.nsm_kin_dt = seconds_between(ms.chan_decay_nsm_last, ms.now);
    ms.chan_decay_nsm_last = ms.now;
    ms.chan_decay_nsm_next = ms.now + ms.chan_interval_days * ms.kinetics_timestep_factor;
  }
  if (due(ms, ms.chan_decay_next)) outlet_substep(ms);
  if ((ms.stream_loss_on || ms.lake_loss_on) && due(ms, ms.chan_decay_gw_next)) gw_substep(ms);
  if (ms.lakes_on && due(ms, ms.chan_con_next)) lake_rain_substep(ms);
}

void chan_node_sorbed_split(main_state& ms, int c) {
  if (!ms.ov_sed || ms.chan_tot_node_mass.empty() || ms.chan_sed_conc.empty()) return;
  const int nf = ms.n_fine_classes;
  const int* cls = ms.ov_sed->sed_class.data();
  const double t = ms.chan_soil_water_partition[c] / 1e6;  // L/kg to m3/g
  for (long i = 1; i <= ms.LINKS; ++i) {
    if (!is_ordinary_link(ms.ltype[i])) continue;
    for (long k = 1; k <= ms.nx[i]; ++k) {
      const double x = ms.area[k][i] * ms.chan_dx[i];
      if (!(x > tiny_amount)) continue;  // a node without water keeps its last split
      const long r = chan_row(ms, i, k);
      const double* sed = ms.chan_sed_conc[r];
      const double* vol = ms.ch_wash_vol[k][i];
      const double attached = split_on_fine_classes(
          nf, cls, t, ms.chan_tot_node_mass[c][r], [&](int m) { return sed[cls[m]]; }, [&](int m) { return vol[m]; },
          ms.chan_sed_fract_attached[c][r], ms.chan_sed_contam_node_conc[c][r], "bad number 11");
      ms.chan_node_fraction_dissolved[c][r] = 1.0 - attached;
    }
  }
}

void lake_sorbed_split(main_state& ms, int c) {
  if (!ms.ov_sed || ms.lake_tot_mass.empty() || ms.SS_conc_lake.empty()) return;
  const int nf = ms.n_fine_classes;
  const int* cls = ms.ov_sed->sed_class.data();
  const double t = ms.water_soil_partition_coef[c] / 1e6;
  for (int k = 1; k <= ms.n_lakes; ++k) {
    const double* sed = ms.SS_conc_lake[k];
    const double* vol = ms.SS_vol_lake[k];
    const double attached = split_on_fine_classes(
        nf, cls, t, ms.lake_tot_mass[c][k], [&](int m) { return sed[m]; }, [&](int m) { return vol[m]; },
        ms.lake_sed_fract_attached[c][k], ms.lake_sed_contam_conc[c][k], "bad number 12");
    ms.lake_fraction_dissolved[c][k] = 1.0 - attached;
  }
}

namespace {

// Attached concentration (per m3 of sediment) of fine class cl that moves
// with flux q out of node k of link i: from upstream for q >= 0, from the
// next node downstream otherwise.
double attached_source(const main_state& ms, int c, long i, long k, int cl, double q) {
  auto lake_value = [&](long link) {
    const int lake = link_lake(ms, link);
    return lake >= 1 && !ms.lake_sed_contam_conc.empty() ? ms.lake_sed_contam_conc[c][lake][cl] : 0.0;
  };
  auto node_value = [&](long link, long node) {
    return ms.chan_sed_contam_node_conc[c][chan_row(ms, link, node)][cl];
  };
  if (q >= 0.0) {
    if (is_lake_like(ms.ltype[i])) return lake_value(i);
    if (ms.ltype[i] & structure_bit) {
      const long u = ms.ndep[i] >= 1 ? ms.uslinks[i][1] : 0;
      if (u < 1) return 0.0;
      return is_lake_like(ms.ltype[u]) ? lake_value(u) : node_value(u, ms.nx[u]);
    }
    return node_value(i, k);
  }
  if (k < ms.nx[i]) return node_value(i, k + 1);
  long d = ms.dslink[i];
  if (d < 1) return node_value(i, k);
  if ((ms.ltype[d] & structure_bit) && ms.dslink[d] >= 1) d = ms.dslink[d];
  return is_lake_like(ms.ltype[d]) ? lake_value(d) : node_value(d, 1);
}

long last_row_of(const main_state& ms, long link) { return chan_row(ms, link, ms.nx[link]); }

// The row whose attached mass leaves link or lake i downstream in the step: a
// structure below passes on what the link or lake above gives it, so its last
// row; -1 where a lake drains into a lake (one body of water).
long outflow_row(const main_state& ms, long i) {
  const long d = ms.dslink[i];
  if (d >= 1 && (ms.ltype[d] & structure_bit)) return last_row_of(ms, d);
  if (d >= 1 && is_lake_like(ms.ltype[i]) && is_lake_like(ms.ltype[d])) return -1;
  return last_row_of(ms, i);
}

// Attached mass (g) lake k holds at the channel step: its total less its
// dissolved mass, with what the cells gave it (or took from it) since.

// Scales down in proportion what a node or lake gives in the step (its
// downstream face `out` when it flows out, and the faces into it that flow
// back upstream out of it) so that together they stay within what it held
// plus what it receives in the step (the lateral mass in `held`, and the
// faces flowing in). `each_in` calls its argument with every face into it;
// those are final when this is called: the sources come first.
template <class EachIn>
void limit_attached_gives(double* F, double held, long out, EachIn each_in) {
  double have = std::max(0.0, held), gives = 0.0;
  if (out >= 0 && F[out] > 0.0) gives += F[out];
  each_in([&](long r) {
    if (F[r] >= 0.0) have += F[r];
    else gives -= F[r];
  });
  if (!(gives > have)) return;
  const double s = have / gives;
  if (out >= 0 && F[out] > 0.0) F[out] *= s;
  each_in([&](long r) {
    if (F[r] < 0.0) F[r] *= s;
  });
}

// No node or lake gives more attached mass in the step than it holds and
// receives: links and lakes from the sources down (a link drains into links
// numbered above it), each link's nodes from its first. L is the lateral
// mass each node receives from the cells.
void limit_attached_faces(main_state& ms, int c, double* F, const double* L, bool lakes) {
  const double* tot = ms.chan_tot_node_mass[c];
  const double* dissolved = ms.chan_node_mass[c];
  for (long i = 1; i <= ms.LINKS; ++i) {
    const int lt = ms.ltype[i];
    if (lt & structure_bit) continue;
    const auto from_links_above = [&](auto&& face) {
      for (long q = 1; q <= ms.ndep[i]; ++q) face(last_row_of(ms, ms.uslinks[i][q]));
    };
    if (is_lake_like(lt)) {
      // The lake's own link holds the lake's attached mass; a captured link
      // passes on what reaches it.
      const int k = link_lake(ms, i);
      const double held = lakes && k >= 1 && (lt & lake_bit) ? lake_attached_held(ms, c, k) : 0.0;
      limit_attached_gives(F, held, outflow_row(ms, i), from_links_above);
      continue;
    }
    for (long k = 1; k <= ms.nx[i]; ++k) {
      const long o = chan_row(ms, i, k);
      const long out = k == ms.nx[i] ? outflow_row(ms, i) : o;
      const double held = tot[o] - dissolved[o] + L[o];
      if (k == 1) limit_attached_gives(F, held, out, from_links_above);
      else limit_attached_gives(F, held, out, [&](auto&& face) { face(o - 1); });
    }
  }
}

}  // namespace

void chan_sed_contam_step(main_state& ms) {
  if (!channel_sediment_carries_mass(ms)) return;
  if (!(std::fabs(ms.now - ms.chan_con_next) < ms.time_tol)) return;
  const double dt = seconds_between(ms.chan_con_last, ms.now);
  if (dt < tiny_amount) return;
  const bool lakes = lakes_carry_mass(ms) && !ms.lake_tot_mass.empty();
  const int nf = ms.n_fine_classes;
  const int* cls = ms.ov_sed->sed_class.data();
  double* F = ms.route_adv.data();    // attached mass leaving each node in the step (g)
  double* L = ms.route_dflux.data();  // attached mass arriving laterally at each node (g)
  for (int c = 1; c <= ms.n_constituents; ++c) {
    if (ms.constituent_type[c] == 3) continue;
    double lateral = 0.0;
    for (long i = ms.LINKS; i >= 1; --i) {
      const long d = ms.dslink[i];
      const bool within_lake = is_lake_like(ms.ltype[i]) && d >= 1 && is_lake_like(ms.ltype[d]);
      for (long k = ms.nx[i]; k >= 1; --k) {
        const long o = chan_row(ms, i, k);
        F[o] = L[o] = 0.0;
        for (int m = 1; m <= nf && !within_lake; ++m) {
          const int cl = cls[m];
          const double q = ms.qsmax[o][m];
          F[o] += q * dt * attached_source(ms, c, i, k, cl, q);
          if (is_ordinary_link(ms.ltype[i])) {
            L[o] += ms.chan_qlat_sed_mass[c][o][cl];
            ms.chan_qlat_sed_mass[c][o][cl] = 0.0;
          }
        }
        ms.chan_qlat_sed_mass[c][o][0] = 0.0;  // the sum over the classes, taken with them
        lateral += L[o];
      }
    }
    limit_attached_faces(ms, c, F, L, lakes);
    if (lakes) {
      // What a lake gives downstream, through its weir or into the link
      // below, comes out of its attached mass.
      for (long i = 1; i <= ms.LINKS; ++i) {
        const int lake = is_lake_like(ms.ltype[i]) ? link_lake(ms, i) : 0;
        if (lake < 1) continue;
        double in = 0.0;
        for (long q = 1; q <= ms.ndep[i]; ++q) in += F[last_row_of(ms, ms.uslinks[i][q])];
        const long out = outflow_row(ms, i);
        ms.chan_lake_sed_source[c][lake] += in - (out >= 0 ? F[out] : 0.0);
      }
    }
    for (long i = 1; i <= ms.LINKS; ++i) {
      if (!is_ordinary_link(ms.ltype[i])) continue;
      // A link above a structure gives up what the structure passes on.
      const long last = last_row_of(ms, i);
      F[last] = F[outflow_row(ms, i)];
      for (long k = 1; k <= ms.nx[i]; ++k) {
        const long o = chan_row(ms, i, k);
        double in = 0.0;
        if (k == 1) {
          for (long q = 1; q <= ms.ndep[i]; ++q) in += F[last_row_of(ms, ms.uslinks[i][q])];
        } else {
          in = F[o - 1];
        }
        ms.chan_tot_node_mass[c][o] += L[o] + in - F[o];
      }
    }
    if (lakes) {
      // The sediment that settled since the last step takes its attached
      // mass to the lake bed (never more than the lake holds).
      const bool settled = !ms.SS_vol_lake_settled_since.empty();
      for (int k = 1; k <= ms.n_lakes; ++k) {
        double z = 0.0;
        if (settled)
          for (int m = 1; m <= nf; ++m)
            z += ms.lake_sed_contam_conc[c][k][cls[m]] * ms.SS_vol_lake_settled_since[k][m];
        double& tot = ms.lake_tot_mass[c][k];
        tot += ms.ov_lake_sed_source[c][k] + ms.chan_lake_sed_source[c][k];
        z = std::clamp(z, 0.0, std::max(0.0, tot - ms.lake_mass[c][k]));
        ms.lake_settled_sed_mass[c][k] += z;
        tot -= z;
      }
    }
    const double out = ms.LINKS >= 1 ? F[last_row_of(ms, ms.LINKS)] / g_per_kg : 0.0;
    add(ms.chan_sed_contam_out_total, c, out);
    add(ms.event_chan_sed_contam_out_mass, c, out);
    add(ms.GLOBAL_MASS_OUT, c, out);
    add(ms.chan_sed_contam_in_total, c, lateral / g_per_kg);
    add(ms.event_chan_sed_contam_in_mass, c, lateral / g_per_kg);
    chan_node_sorbed_split(ms, c);
    // The split's exchange moves mass between the node's water and its
    // sediment in this step, on both sides at once: the dissolved mass
    // becomes its share of the node's total, the attached mass the rest.
    // Neither side gives more than it holds (the total holds both, and the
    // share lies within 0 and 1). A node without water keeps its masses.
    double exchanged = 0.0;  // attached to dissolved (g)
    for (long i = 1; i <= ms.LINKS; ++i) {
      if (!is_ordinary_link(ms.ltype[i])) continue;
      for (long k = 1; k <= ms.nx[i]; ++k) {
        const long o = chan_row(ms, i, k);
        double& tot = ms.chan_tot_node_mass[c][o];
        double& held = ms.chan_node_mass[c][o];
        const double v = ms.area[k][i] * ms.chan_dx[i];
        if (v > tiny_amount) {
          const double fd = std::clamp(ms.chan_node_fraction_dissolved[c][o], 0.0, 1.0);
          const double dissolved = std::max(0.0, tot) * fd;
          exchanged += dissolved - held;
          held = dissolved;
          ms.chan_node_conc[c][o] = dissolved / v;
        }
        tot -= held;
        ms.attached_chan_flux[c][o] = F[o] / dt;
      }
    }
    add(ms.chan_sed_exchange_mass_total, c, exchanged / g_per_kg);
    add(ms.event_chan_sed_exchange_mass, c, exchanged / g_per_kg);
    if (!lakes) continue;
    lake_sorbed_split(ms, c);
    for (int k = 1; k <= ms.n_lakes; ++k) {
      double& tot = ms.lake_tot_mass[c][k];
      const double dissolved = tot * ms.lake_fraction_dissolved[c][k];
      ms.lake_sed_contam_source[c][k] += dissolved - ms.lake_mass[c][k];
      tot -= dissolved;
      if (tot <= -tiny_amount) std::printf("error");
      add(ms.event_chan_lake_sed_contam_mass, c, ms.chan_lake_sed_source[c][k] / g_per_kg);
      add(ms.CHAN_LAKE_SED_CONTAM_MASS, c, ms.chan_lake_sed_source[c][k] / g_per_kg);
      ms.chan_lake_sed_source[c][k] = ms.ov_lake_sed_source[c][k] = 0.0;
    }
  }
  // Every constituent has taken its share of the settled volumes.
  fill_dmat(ms.SS_vol_lake_settled_since, 0.0);
}

void book_chan_pool_totals(main_state& ms, int c, const chan_pool_totals& t, double to_lakes, double from_lakes) {
  const double point = t.point / g_per_kg, out = t.outlet / g_per_kg, lat = t.lateral / g_per_kg;
  const double gw = t.gw / g_per_kg, dec = t.decay / g_per_kg, sed = t.sed / g_per_kg;
  add(ms.chan_point_mass_total, c, point);
  add(ms.event_chan_point_mass, c, point);
  add(ms.GLOBAL_POINT_SOURCE, c, point);
  add(ms.chan_out_mass_total, c, out);
  add(ms.event_chan_out_mass, c, out);
  add(ms.GLOBAL_MASS_OUT, c, out);
  add(ms.chan_ov_mass_total, c, lat);
  add(ms.event_chan_ov_mass, c, lat);
  add(ms.chan_gw_mass_total, c, gw);
  add(ms.event_chan_gw_mass, c, gw);
  add(ms.GLOBAL_GW_MASS, c, gw);
  add(ms.chan_decay_mass_total, c, dec);
  add(ms.event_chan_decay_mass, c, dec);
  add(ms.GLOBAL_MASS_DECAY, c, dec);
  add(ms.chan_nsm_gain_mass_total, c, t.nsm_gain / g_per_kg);
  add(ms.event_chan_nsm_gain_mass, c, t.nsm_gain / g_per_kg);
  add(ms.chan_nsm_loss_mass_total, c, t.nsm_loss / g_per_kg);
  add(ms.event_chan_nsm_loss_mass, c, t.nsm_loss / g_per_kg);
  add(ms.chan_sed_exchange_mass_total, c, sed);
  add(ms.event_chan_sed_exchange_mass, c, sed);
  if (!lakes_carry_mass(ms)) return;
  add(ms.chan_to_lake_mass_total, c, to_lakes / g_per_kg);
  add(ms.event_chan_to_lake_mass, c, to_lakes / g_per_kg);
  add(ms.lake_to_chan_mass_total, c, from_lakes / g_per_kg);
  add(ms.event_lake_to_chan_mass, c, from_lakes / g_per_kg);
  add(ms.lake_precip_mass_total, c, t.lake_precip / g_per_kg);
  add(ms.event_lake_precip_mass, c, t.lake_precip / g_per_kg);
  add(ms.global_precip_mass, c, t.lake_precip / g_per_kg);
  add(ms.lake_chan_exchange_mass_total, c, t.lake_exchange / g_per_kg);
  add(ms.event_lake_chan_exchange_mass, c, t.lake_exchange / g_per_kg);
  add(ms.lake_gw_mass_total, c, t.lake_gw / g_per_kg);
  add(ms.event_lake_gw_mass, c, t.lake_gw / g_per_kg);
  add(ms.GLOBAL_GW_MASS, c, t.lake_gw / g_per_kg);
  add(ms.lake_decay_mass_total, c, t.lake_decay / g_per_kg);
  add(ms.event_lake_decay_mass, c, t.lake_decay / g_per_kg);
  add(ms.GLOBAL_MASS_DECAY, c, t.lake_decay / g_per_kg);
  add(ms.ov_to_lake_mass_total, c, t.lake_ov / g_per_kg);
  add(ms.event_ov_to_lake_mass, c, t.lake_ov / g_per_kg);
  add(ms.event_lake_sed_contam_source_mass, c, t.lake_sed / g_per_kg);
  add(ms.lake_sed_contam_source_total, c, t.lake_sed / g_per_kg);
}

namespace {

// Mass that reached a node a lake holds goes on into the lake: booked as the
// channel's gain (g) from the land or from its point input, then as the
// channel's exchange with the lake, which the lake's books take in.
void pass_on_to_lake(main_state& ms, int c, int lake, double lateral, double point) {
  add(ms.chan_ov_mass_total, c, lateral / g_per_kg);
  add(ms.event_chan_ov_mass, c, lateral / g_per_kg);
  add(ms.chan_point_mass_total, c, point / g_per_kg);
  add(ms.event_chan_point_mass, c, point / g_per_kg);
  add(ms.GLOBAL_POINT_SOURCE, c, point / g_per_kg);
  ms.lake_chan_exchange_mass[c][lake] += lateral + point;
}

bool lake_takes_mass(const main_state& ms, int lake) {
  return ms.chan_contam_on && !ms.lake_chan_exchange_mass.empty() && lake >= 1 &&
         lake <= ms.lake_chan_exchange_mass.size2();
}

}  // namespace

void lake_takes_lateral_mass(main_state& ms, long node, int lake) {
  if (!lake_takes_mass(ms, lake) || ms.chan_qlat_mass.empty()) return;
  for (int c = 1; c <= ms.n_constituents; ++c) {
    const double m = ms.chan_qlat_mass[c][node];
    ms.chan_qlat_mass[c][node] = 0.0;
    if (m != 0.0) pass_on_to_lake(ms, c, lake, m, 0.0);
  }
}

void lake_takes_point_mass(main_state& ms, long node, int lake, double volume) {
  if (!lake_takes_mass(ms, lake) || ms.chan_point_conc.empty() || !(volume > 0.0)) return;
  for (int c = 1; c <= ms.n_constituents; ++c) {
    const double m = ms.chan_point_conc[c][node] * volume;
    if (m != 0.0) pass_on_to_lake(ms, c, lake, 0.0, m);
  }
}

}  // namespace kavro
