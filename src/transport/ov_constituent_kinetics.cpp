// Sources and sinks of the constituents on the land surface between two
// transport steps: the load carried by rain, the mass that infiltrating water
// takes into the soil, the exchange between the top soil layer (or the land
// store) and the surface water, first-order decay, the mass leaving at the
// overland outlet and the exchange with the channel nodes. Each part keeps
// its own clock; most of them only gather amounts per cell that the cell
// budget of the transport step releases.
#include "transport/ov_constituent_kinetics.h"

#include <algorithm>
#include <initializer_list>

#include "framework/event_volumes.h"
#include "framework/main_state.h"
#include "framework/parallel_sum.h"
#include "framework/run_clock.h"
#include "transport/constituent_math.h"
#include "transport/nutrient_seams.h"
#include "transport/ov_constituent_transport.h"
#include "transport/transport_steps.h"

namespace kavro {

namespace {

constexpr double min_exchange_depth = 1e-4;  // m of surface water below which no soil exchange happens

// Seconds since `last`, to the millisecond as the routing and the transport
// take their spans (a difference of day numbers is off by some 40 us); the
// clock then restarts at now and is next due at `next`.
double restart_clock(main_state& ms, double& next_time, double& last_time, double next) {
  const double secs = seconds_between(last_time, ms.now);
  last_time = ms.now;
  next_time = next;
  return secs;
}

long cell_count(const main_state& ms) { return ms.n_cells; }

}  // namespace

void precip_constituent_load(main_state& ms, int i) {
  const long n = cell_count(ms);
  const double area = ms.dx * ms.dx;
  const double* rain = ms.con_rain_depth.data();
  const double conc_rain = ms.precip_conc[i];
  double* mass = ms.ov_constituent_mass[i];
  double* conc = ms.ov_constituent_conc[i];
  double* loaded = ms.con_cell_terms.data();  // per-cell load, for the booking
  const double* h_old = ms.ov_depth_old.data();
  double* total = attached_total_with_dissolved(ms, i);
  const double* blocked = blocked_shares(ms);
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
  for (long k = 1; k <= n; ++k) {
    loaded[k] = 0.0;
    if (!soil_takes_surface_mass(ms, k)) continue;
    // The rain of the whole cell (rain_m over its area) joins the water of
    // its open share, which it raises by rain_m / open share.
    const double rain_m = rain[k];
    const double load = rain_m * conc_rain * area;
    mass[k] += load;
    if (total) total[k] += load;
    loaded[k] = load;
    const double open = open_share_of(blocked, k);
    const double h = h_old[k] + rain_m / open;
    if (h > tiny_amount) conc[k] = mass[k] / (h * area * open);
  }
  // The load is booked as it enters the surface water: an event or run that
  // ends before a later release would book it holds the mass unbooked.
  ms.ov_precip_dmt[i] += fixed_chunk_sum(1, n, [loaded](long k) { return loaded[k]; }, ms.con_sum_partial);
}

void soil_layer_mass_update(main_state& ms, int i) {
  const long n = cell_count(ms);
  // Each gram goes to one soil row: the contaminant's own, a species' partner
  // pool, or none (then it is infiltrated nutrient mass).
  const int dest = soil_destination_row(ms, i);
  const double* vol = ms.ov_infil_vol_con.data();
  const double* depth = ms.ov_depth.data();
  double* mass = ms.ov_constituent_mass[i];
  double* conc = ms.ov_constituent_conc[i];
  double* infil = ms.ov_infil_cell_mass[i];
  double* to_soil = ms.soil_contam_on && dest > 0 ? ms.ov_to_soil_mass[dest] : nullptr;
  double* dried = ms.con_cell_terms.data();  // mass of surfaces dried by infiltration, per cell
  // Mass the channel carried off with water that crossed the bank since the
  // last transport step: the cell budget hands it over next, so a drying
  // surface keeps it (the channel has passed it on and cannot give it back).
  const double* owed = ms.channel_on && !ms.ov_gst_cell_mass.empty() && i <= ms.ov_gst_cell_mass.size()
                           ? ms.ov_gst_cell_mass[i]
                           : nullptr;
  // Mass the water owes its suspended sediment: the attached store took it
  // at the last partition and the cell budget pays it next, so a drying
  // surface keeps that too.
  const double* to_sediment =
      ms.sed_contam_on && i <= ms.sed_source_cell_mass.size() ? ms.sed_source_cell_mass[i] : nullptr;
  double* total = attached_total_with_dissolved(ms, i);
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
  for (long k = 1; k <= n; ++k) {
    dried[k] = 0.0;
    if (!soil_takes_surface_mass(ms, k)) {
      infil[k] = 0.0;
    } else if (mass[k] > tiny_amount && depth[k] < tiny_amount && vol[k] > tiny_amount) {
      // The whole surface mass goes at once; what infiltrates with water
      // still on the cell is handed over by the cell budget as it is released.
      const double owes =
          (owed ? std::max(owed[k], 0.0) : 0.0) + (to_sediment ? std::max(-to_sediment[k], 0.0) : 0.0);
      const double keep = std::min(owes, mass[k]);
      const double m = mass[k] - keep;
      mass[k] = keep;
      conc[k] = 0.0;
      if (total) total[k] = std::max(0.0, total[k] - m);
      if (to_soil) to_soil[k] += m;
      dried[k] = m;
    } else {
      infil[k] += conc[k] * vol[k];
    }
  }
  const double dried_mass = fixed_chunk_sum(1, n, [dried](long k) { return dried[k]; }, ms.con_sum_partial);
  ms.ov_infil_dmt[i] += dried_mass;
  if (ms.soil_contam_on && dest < 0) ms.ov_nsm_infil_mass[i] += dried_mass;
}

void soil_surface_exchange(main_state& ms, int i, double secs) {
  const long n = cell_count(ms);
  const double area = ms.dx * ms.dx;
  const double* depth = ms.ov_depth.data();
  double* load = ms.ov_mass_load_table[i];
  double* uptake = ms.ov_uptake_cell_mass[i];
  const double* rate = ms.ov_uptake_table[i];
  const double* conc = ms.ov_constituent_conc[i];
  const double* maxconc = ms.ov_con_maxconc[i];
  const double* mass = ms.ov_constituent_mass[i];
  const double* blocked = blocked_shares(ms);
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
  for (long k = 1; k <= n; ++k) {
    const double h = depth[k];
    if (!soil_exchanges_with_surface(ms, k) || h <= min_exchange_depth || load[k] <= tiny_amount) continue;
    const double r = rate[k], c = conc[k];
    // The surface water stands on the open share, and only there does it
    // meet the soil (a built-over share has none).
    const double open_area = area * open_share_of(blocked, k);
    const double w_vol = h * open_area;
    const double f = open_area * secs;
    double e = 0.0;
    if (ms.soil_contam_on) {
      const double t = top_layer_water_depth(ms, k);
      const double soil1 = ms.soil_mass[i][k][1];
      const double w = t > tiny_amount ? soil1 * ms.soil_frac_dissolved_all[i][k][1] / (t * area) : 0.0;
      e = (w - c) * r * f;
      if (e > 0.0) {
        e = std::min(e, soil1);
        const double excess = (c * w_vol + e) / w_vol - w;
        if (excess > tiny_amount) e -= excess * w_vol;
      } else if (mass[k] + e < 0.0) {
        e = -mass[k];
      }
    } else {
      const double s = maxconc[k];
      if (s > c) {
        e = std::min((s - c) * r * f, load[k]);
        const double excess = (c * w_vol + e) / w_vol - s;
        if (excess > tiny_amount) e -= excess * w_vol;
      }
    }
    uptake[k] += e;
    load[k] -= e;
  }
}

void ov_first_order_decay(main_state& ms, int i, double secs) {
  const long n = cell_count(ms);
  const double area = ms.dx * ms.dx;
  const double* depth = ms.ov_depth.data();
  const double* h_old = ms.ov_depth_old.data();
  const double* conc = ms.ov_constituent_conc[i];
  const double* rate = ms.ov_decay_table[i];
  double* decay = ms.ov_decay_cell_mass[i];
  const double* blocked = blocked_shares(ms);
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
  for (long k = 1; k <= n; ++k) {
    const double h = depth[k], c = conc[k];
    if (lake_cell(ms, k) || h < tiny_amount || c < tiny_amount) continue;
    const double h0 = h_old[k];
    const double open_area = area * open_share_of(blocked, k);  // the water's
    decay[k] += c * rate[k] * (h0 + h) / 2.0 * open_area * secs;
    decay[k] = std::min(decay[k], std::min(h, h0) * open_area * c);
  }
}

namespace {

// Whether grid-stream entry e of stream cell g carries constituent mass:
// not on lakes, structures or captured links, nor from a lake cell.
bool entry_carries_mass(const main_state& ms, long g, long e) {
  const int type = ms.ltype[ms.gst_link[g][e]];
  return !((type & 32) || (type & 64) || ((type & 128) && (type & (4 | 8 | 16))) || lake_cell(ms, ms.gst_gnum[g][e]));
}

}  // namespace

void grid_stream_mass_exchange(main_state& ms, long g, long e, double v) {
  if (v == 0.0 || ms.chan_qlat_mass.empty() || ms.ov_gst_cell_mass.empty()) return;
  const long k = ms.gst_gnum[g][e];
  const long l = ms.gst_link[g][e];
  if (!entry_carries_mass(ms, g, e)) return;
  const long node = l * ms.max_nodes_per_link + ms.gst_node[g][e];
  const long node_rows = ms.chan_node_conc.size1();
  for (int i = 1; i <= ms.n_constituents; ++i) {
    const double u = v >= 0.0 ? ms.ov_constituent_conc[i][k] : (node_rows >= i ? ms.chan_node_conc[i][node] : 0.0);
    double& owed = ms.ov_gst_cell_mass[i][k];
    double m = u * v;
    // Water leaving a cell takes at most the mass the cell holds less what
    // the stream has already drawn since the last transport step. Between
    // events the surface transport sleeps and the concentration stays as it
    // last left it, while snowmelt may dilute the water the bank passes.
    if (m > 0.0) m = std::min(m, std::max(ms.ov_constituent_mass[i][k] - owed, 0.0));
    ms.chan_qlat_mass[i][node] += m;
    owed += m;
  }
}

void return_stream_shortfall(main_state& ms, int i, double* short_mass) {
  if (ms.chan_qlat_mass.empty() || i > ms.chan_qlat_mass.size1()) return;
  double* lateral = ms.chan_qlat_mass[i];
  for (long g = 1; g <= ms.n_gst_cells; ++g) {
    const long entries = ms.gst_ncellsingrid[g];
    if (entries < 1) continue;
    const long k = ms.gst_gnum[g][1];
    if (k < 1 || !(short_mass[k] > 0.0)) continue;
    double shares = 0.0;
    long carrying = 0;
    for (long e = 1; e <= entries; ++e) {
      if (!entry_carries_mass(ms, g, e) || ms.gst_gnum[g][e] != k) continue;
      shares += ms.gst_pct[g][e];
      ++carrying;
    }
    if (carrying == 0) continue;
    for (long e = 1; e <= entries; ++e) {
      if (!entry_carries_mass(ms, g, e) || ms.gst_gnum[g][e] != k) continue;
      const double share = shares > 0.0 ? ms.gst_pct[g][e] / shares : 1.0 / static_cast<double>(carrying);
      lateral[ms.gst_link[g][e] * ms.max_nodes_per_link + ms.gst_node[g][e]] -= share * short_mass[k];
    }
    short_mass[k] = 0.0;
  }
}

double stream_mass_pending(const main_state& ms, int i) {
  if (ms.ov_gst_cell_mass.empty() || i > ms.ov_gst_cell_mass.size()) return 0.0;
  const double* pending = ms.ov_gst_cell_mass[i];
  double mass = 0.0;
  for (long k = 1; k <= ms.n_cells; ++k) mass += pending[k];
  return mass;
}

// Water depth (m) in the top constituent soil layer of cell k.
double top_layer_water_depth(const main_state& ms, long k) {
  if (ms.inf_redist_on) return ms.soil_layer_theta[k][1] * ms.contam_layer_depth[1];
  if (ms.multi_layer_ga_on) {
    const double d1 = ms.soil_type_table[ms.soiltype[k]].layer_depth[1];
    const double d = ms.mixing_layer_depth_cm > tiny_amount && ms.mixing_layer_depth_cm < d1
                         ? ms.mixing_layer_depth_cm / 100.0
                         : d1 / 100.0;
    return ms.soil_layer_theta[k][1] * d;
  }
  return ms.mixing_layer_depth_cm / 100.0 * ms.soil_moisture[k];
}

void ov_constituent_kinetics_step(main_state& ms) {
  if (!ms.ov_contam_on || ms.n_constituents < 1) return;
  size_constituent_work(ms);
  const int nc = ms.n_constituents;
  const double step_next = ms.now + ms.ov_contam_interval_days * ms.kinetics_timestep_factor;
  // The load is the rain the cells received since the last load, as the rain
  // step booked it: a step that straddles a change of rate or the rain's end
  // loads what fell, whatever the clock; rain that ended inside a step is
  // loaded at once. No rain, no load: a period of zero rain leaves the clock
  // where the last rain left it, as the end of the rain does, so that it
  // reads the same whether the gauge records the dry spell or no rain at all;
  // rain after such a spell finds the clock passed and is loaded at once.
  const bool clock_reached = ms.now > ms.ov_kin_precip_next - ms.time_tol;
  const bool rain_load_due = ms.con_rain_waiting == 1 && (!ms.rain_active || clock_reached);
  if (rain_load_due) {
    for (int i = 1; i <= nc; ++i) precip_constituent_load(ms, i);
    std::fill(ms.con_rain_depth.begin(), ms.con_rain_depth.end(), 0.0);
    ms.con_rain_waiting = 0;
    if (ms.rain_active)
      ms.precip_load_secs = restart_clock(ms, ms.ov_kin_precip_next, ms.ov_kin_precip_last, ms.precip_period_end);
  }
  if (due(ms, ms.ov_kin_infil_next)) {
    for (int i = 1; i <= nc; ++i) soil_layer_mass_update(ms, i);
    std::fill(ms.ov_infil_vol_con.data(), ms.ov_infil_vol_con.data() + ms.n_cells + 1, 0.0);
    ms.infil_mass_secs = restart_clock(ms, ms.ov_kin_infil_next, ms.ov_kin_infil_last, ms.next_infil_time);
  }
  if (ms.contam_table_read && due(ms, ms.ov_kin_table_next)) {
    const double secs = seconds_between(ms.ov_kin_table_last, ms.now);
    for (int i = 1; i <= nc; ++i)
      if (ms.constituent_type[i] == 1) soil_surface_exchange(ms, i, secs);
    const double next = ms.soil_contam_on ? ms.now + ms.ov_contam_interval_days : step_next;
    ms.soil_exchange_secs = restart_clock(ms, ms.ov_kin_table_next, ms.ov_kin_table_last, next);
  }
  if (ms.contam_table_read && due(ms, ms.ov_kin_table2_next)) {
    const double secs = seconds_between(ms.ov_kin_table2_last, ms.now);
    for (int i = 1; i <= nc; ++i)
      if (ms.constituent_type[i] == 1) ov_first_order_decay(ms, i, secs);
    ms.decay_secs = restart_clock(ms, ms.ov_kin_table2_next, ms.ov_kin_table2_last, step_next);
  }
  if (ms.nutrients_on && due(ms, ms.ov_kin_nsm_next)) {
    ms.nsm_time_days = restart_clock(ms, ms.ov_kin_nsm_next, ms.ov_kin_nsm_last, step_next) / seconds_per_day;
  }
  if (ms.nutrients_on && ms.soil_contam_on && due(ms, ms.ov_kin_nsm_soil_next)) {
    const double days = ms.now - ms.ov_kin_nsm_soil_last;
    nsm_soil_exchange_step(ms, days, ms.interception_on == 1 ? ms.ri_eff : ms.rain_rate);
    ms.nsm_soil_days = restart_clock(ms, ms.ov_kin_nsm_soil_next, ms.ov_kin_nsm_soil_last, step_next) / seconds_per_day;
  }
  const double interval_next = ms.now + ms.ov_contam_interval_days;
  // The outlet's water takes its mass at the surface transport's own step,
  // at the concentration of that step (ov_contam_transport_step).
  if (!ms.channel_on && due(ms, ms.ov_kin_nochan_next)) {
    ms.outlet_mass_secs = restart_clock(ms, ms.ov_kin_nochan_next, ms.ov_kin_nochan_last, interval_next);
  }
  // The grid-stream mass went with its water at every channel step; this
  // part only closes the lateral volumes of the interval.
  if (ms.channel_on && due(ms, ms.ov_kin_chan_next)) {
    if (!ms.gst_Vlat.empty()) std::fill(ms.gst_Vlat.data(), ms.gst_Vlat.data() + ms.gst_Vlat.cell_count(), 0.0);
    restart_clock(ms, ms.ov_kin_chan_next, ms.ov_kin_chan_last, interval_next);
  }
  // Rain load and dried surfaces are booked in the step they move: between
  // events no transport step follows to book them into the event they left.
  for (int i = 1; i <= nc; ++i) book_ov_step_budget(ms, i);
}

}  // namespace kavro
