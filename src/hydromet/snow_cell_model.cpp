// The hourly model of one snow-covered cell: energy of the pack surface,
// melt by the energy balance, the hybrid model or the temperature index (with
// or without radiation), heat deficit and liquid water, depth, and the melt
// that leaves the pack for the packets. The snow step that drives it.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "framework/error_record.h"
#include "framework/main_state.h"
#include "framework/parallel_sum.h"
#include "framework/run_clock.h"
#include "framework/units.h"
#include "framework/wide_vectors.h"
#include "hydromet/hydromet_steps.h"
#include "hydromet/snow_model.h"
#include "hydromet/snow_pack.h"
#include "overland/held_depth.h"

namespace kavro {

namespace {

constexpr double emission_coef = 4.956e-9;  // cal/cm2 per hour per K^4
constexpr double pi_seasonal = 3.14159265;
// The hourly model runs once the snow steps add up to an hour, to the step.
constexpr double model_hour = 0.999861111;
constexpr long fetch_distance = 8;  // cells

// Melt of a pack wetted by rain (mm): long-wave from the warm air plus the
// heat of the rain.
double rain_on_snow_melt(double T_air, double P1, double fr, double t_pos) {
  return 6.12e-10 * (std::pow(T_air + kelvin, 4) - std::pow(kelvin, 4)) + 0.0125 * P1 * fr * t_pos;
}

bool index_model_on(const main_state& ms) { return ms.nwsrfs_snow_on == 1 || ms.nwsrfs_snow_w_rad_on == 1; }
bool index_or_hybrid_on(const main_state& ms) { return index_model_on(ms) || ms.hy_snow_on == 1; }

// What every cell of one model hour shares: the step, the seasonal term, the
// cards, and the row lengths of the per-cell records (a record's row is found
// from the cell number alone, without the row tables).
struct snow_hour {
  double h = 0.0, h6 = 0.0, sv = 0.0;
  bool index_on = false, index_or_hybrid = false, with_radiation = false, hybrid = false,
       surface_energy = false;
  bool layered = false, held_cells = false, lakes = false, overland_lakes = false;
  bool index_block = false;  // the temperature-index models alone: their cells run a block at a time
  bool single_packet =
      false;  // one packet per cell, no retention and no layered pack: packets stored a block at a time
  double index_mf = 0.0;  // melt factor of the index model with radiation
  double radiation_ratio = 0.0;
  long hist_row = 0, stat_row = 0;
  melt_packet_rows packets;
};

snow_hour snow_hour_of(main_state& ms, double seconds, double sv) {
  snow_hour k;
  k.h = seconds / 3600.0;
  k.h6 = k.h / 6.0;
  k.sv = sv;
  k.index_on = index_model_on(ms);
  k.index_or_hybrid = index_or_hybrid_on(ms);
  k.with_radiation = ms.nwsrfs_snow_w_rad_on == 1;
  k.hybrid = ms.hy_snow_on == 1;
  k.surface_energy = !k.index_on || k.hybrid;
  k.layered = ms.snap_snow_depth_on == 1;
  k.held_cells = ms.ov_boundary_on != 0;
  k.lakes = ms.lakes_on != 0;
  k.overland_lakes = ms.overland_lake_on != 0;
  k.index_block = k.index_on && !k.hybrid;
  k.single_packet = !k.layered && ms.snap_retention_on != 1 && ms.snap_mode_value == 1;
  if (k.with_radiation) {
    k.index_mf = ms.snow_mf_constant / 6.0;
    k.radiation_ratio = ms.clear_sky_rad_day / ms.clear_sky_rad_max;
  }
  k.hist_row = ms.SNOW_PRECIP_6HR.size2() + 1;
  k.stat_row = ms.sn_stat.size2() + 1;
  k.packets = melt_packet_rows_of(ms.Melt_Waves);
  return k;
}

// The last power of the temperature-index weight: neighbouring cells mostly
// share their band's parameter, and the same arguments give the same power.
struct power_memo {
  double base = std::numeric_limits<double>::quiet_NaN(), exponent = 0.0, value = 0.0;
  double of(double b, double e) {
    if (!(b == base && e == exponent)) {
      base = b, exponent = e;
      value = std::pow(b, e);
    }
    return value;
  }
};

// A pack lies on cell i. A pack the model leaves out (under a lake, on a
// held depth) still lies there: the model goes on while one does, to melt it
// once the lake withdraws, and the event's books go on counting it (before,
// the last pack under a spread lake turned the model off, and the event
// block lost its water: 250 m3, "mass conservation error 0.60 percent").
inline bool pack_lies(const main_state& ms, long i) { return ms.swe[i] > tiny_amount; }

bool skipped_cell(const main_state& ms, long i, const snow_hour& k) {
  if (k.held_cells && is_held_depth_cell(ms, i)) return true;
  if (k.overland_lakes && i <= ms.oland_lake_new.size() && ms.oland_lake_new[i] > 0) return true;
  if (k.lakes && i <= ms.lake_mask.size() && ms.lake_mask[i] > 0) return true;
  return ms.swe[i] < tiny_amount;
}

// New antecedent temperature index of cell i (returns the old one).
double update_temperature_index(main_state& ms, long i, double Ta, double P1, double h, power_memo& memo) {
  const double A0 = ms.ATI_2[i];
  const double weight = 1.0 - memo.of(1.0 - ms.snow_tipm[i], h / 6.0);
  double ati = P1 > 1.5 * h && Ta <= 0.0 ? Ta : A0 + (Ta - A0) * weight;
  ms.ATI_2[i] = std::min(ati, 0.0);
  return A0;
}

// The melt packets of cell i take the melt m_r (m); false when the packets'
// water and snow_melt_to_ov disagree.
[[gnu::always_inline]] inline bool store_melt(main_state& ms, long i, double m_r, const snow_hour& hour) {
  double held = 0.0;
  ms.snow_melt_to_ov[i] += m_r;
  if (ms.snap_retention_on == 1) {
    held = route_melt_packets(ms, i, m_r);
  } else {
    const melt_packet_rows& packets = hour.packets;
    const int k = ms.snap_mode_value;
    double& last = packets.water(k, i);
    last += m_r;
    packets.rate(k, i) = last;
    for (int j = 1; j <= k; ++j) held += packets.water(j, i);
  }
  return !(std::fabs(held - ms.snow_melt_to_ov[i]) > 1e-8);
}

// The layered pack's record (values 1 to 11) of a cell that melted out.
constexpr double melted_out_pack[12] = {0, 0, 0, 3.0, 0.67, 0, 0, 0.07, 3600, 0.3, 0.077, 0.077};

// Day offsets of the months from 21 March (March before the 21st).
constexpr int month_offsets[13] = {0, 285, 316, 344, 10, 40, 71, 101, 132, 163, 193, 224, 254};

void reset_layered_record(main_state& ms, long i) {
  for (int k = 1; k <= 11; ++k) ms.snap_kavro_params[i][k] = melted_out_pack[k];
}

// Depth of the pack from the layered model.
void layered_depth(main_state& ms, long i, double Ta) {
  auto& p = ms.snap_kavro_params;
  if (ms.swe[i] > tiny_amount) {
    ms.sn_stat[i][21] = 0.0;
    p[i][6] = 100.0 * ms.swe[i];
    p[i][5] = ms.swe_scaled[i] > tiny_amount ? 100.0 * ms.swe_scaled[i] : 10.0 * p[i][6];
  } else {
    reset_layered_record(ms, i);
  }
  snowpack_layer_step(ms, i, ms.H_Val[i] / 10.0, Ta, ms.rh_gridded[i], ms.vel_gridded[i]);
  ms.swe_scaled[i] = ms.sn_stat[i][2] / 100.0;
}

// The heat-deficit and liquid-water update of heat_deficit_update, inlined
// into the cell loop.
inline double heat_deficit_cell(main_state& ms, long i, double W, double c, double plwhc) {
  const double D = ms.D_2[i];
  const double Wq = ms.Wq[i];
  // Written as selections, not branches: warm and cold cells lie mixed.
  const double E = W + Wq - c - D - D * plwhc;
  const double held = W + Wq - D;
  // Deficit met and the holding capacity full: the rest leaves the pack.
  const bool full = E >= 0.0;
  // Deficit met: the pack holds the input. Otherwise the input refreezes
  // into the cold pack.
  const bool met = full || held > 0.0;
  const double excess = full ? E : 0.0;
  const double Wq_new = full ? c : (met ? held : Wq);
  const double D_new = met ? 0.0 : D - W;
  const double Wi_new = ms.Wi[i] + (met ? D : W);
  ms.Wq[i] = Wq_new;
  ms.D_2[i] = std::max(D_new, 0.0);
  ms.Wi[i] = std::max(Wi_new - (excess + Wq_new), 0.0);
  return excess;
}

// The melt of the hour into the packets, and the cell's state after melt.
[[gnu::always_inline]] inline void finish_snow_cell(main_state& ms, long i, double m_r, const snow_hour& hour,
                                                    snow_cell_result& out) {
  if (!store_melt(ms, i, m_r, hour)) out.flags |= snow_flag_packet_mismatch;
  out.melt_pending = ms.snow_melt_to_ov[i] > tiny_amount;

  if (pack_lies(ms, i)) {
    out.keeps_snow = true;
  } else {
    ms.Wi[i] = ms.Wq[i] = 0.0;
    reset_layered_record(ms, i);
    ms.swe_scaled[i] = ms.snow_density[i] = 0.0;
  }
  // Most hours bring no snowfall: a cleared depth is not written again.
  if (std::bit_cast<std::uint64_t>(ms.H_Val[i]) != 0) ms.H_Val[i] = 0.0;
}

// The model hour of cell i up to its depth update, which the cell loop runs
// for the block of cells at once (the cell's slot c of `depth`).
// (Inlined into the loop: its result then stays in registers.)
[[gnu::always_inline]] inline snow_cell_result snow_cell_front(main_state& ms, long i, const snow_hour& hour,
                                                               power_memo& memo, depth_block& depth, int c) {
  snow_cell_result out;
  depth.on[c] = false;
  ms.Wi[i] = 0.0;
  if (skipped_cell(ms, i, hour)) {
    ms.Wq[i] = 0.0;
    out.keeps_snow = pack_lies(ms, i);
    return out;
  }
  const double h = hour.h;
  // The layered pack alone reads its record.
  if (hour.layered) ms.sn_stat.data()[i * hour.stat_row + 12] = ms.swe[i] * 100.0;
  const double Ta = ms.temper_gridded[i];
  const double Te = hour.with_radiation ? ms.eff_temp_gridded[i] : 0.0;
  const double H = ms.H_Val[i];
  const bool index_on = hour.index_on, index_or_hybrid = hour.index_or_hybrid;

  double* hist = ms.SNOW_PRECIP_6HR.data() + i * hour.hist_row;
  bool rain_on_snow = false;
  double MF = 0.0;
  double P1 = hist[1];
  if (index_or_hybrid) {
    P1 += H;
    hist[1] = P1;
    const double sum = P1 + hist[2] + hist[3] + hist[4] + hist[5] + hist[6];
    rain_on_snow = sum / 6.0 > 1.5 && P1 > 0.25;
    MF = hour.with_radiation
             ? hour.index_mf
             : (ms.snow_mf_min[i] + (ms.snow_mf_max[i] - ms.snow_mf_min[i]) * hour.sv) * hour.h6;
  }
  // Energy at the pack surface (cal/cm2 per hour): long-wave balance,
  // latent and sensible heat with the wind, and the heat of rain. The
  // temperature-index models alone do not use it, nor its melt.
  double rain_heat = 0.0, Q = 0.0, M = 0.0;
  if (hour.surface_energy) {
    rain_heat = (H / 10.0) * Ta / h;
    const double RH = ms.rh_gridded[i], P = ms.pres_gridded[i], u = ms.vel_gridded[i];
    const double es = 2.749e8 * std::exp(-4278.6 / (Ta + 242.8));
    const double emitted = emission_coef * std::pow(Ta + (ms.reb_snow_on == 1 ? Te : 0.0) + kelvin, 4);
    const double u_eff = u * 2e-4 / 1000.0 * 3600.0;
    Q = emitted - ms.snow_longwave_emission + (RH / 100.0 * es - 6.11) * 600.0 * u_eff +
        0.00061 * 600.0 * u_eff * P * Ta + rain_heat;
  }
  if (!index_or_hybrid) M = Q / ms.snow_latent_fusion * 0.01 * h;  // m

  double index_melt = 0.0, dD = 0.0, FR = 0.0;
  if (index_on) {
    // Warm and cold cells lie mixed: both cases are computed, the
    // temperature selects.
    const bool warm = Ta > tiny_amount;
    const double t_pos = warm ? Ta : 0.0;
    FR = warm ? ms.snow_fr_use[i] : 0.0;
    const bool melting = Ta + Te > tiny_amount;
    if (rain_on_snow && melting) {
      index_melt = rain_on_snow_melt(Ta + Te, P1, FR, t_pos);
    } else {
      index_melt = melting ? (Ta + Te - ms.snow_mbase) * MF + 0.0125 * P1 * FR * t_pos : 0.0;
    }
    // Heat exchange of a pack below melting: the antecedent temperature
    // index follows the air, and the pack gains heat deficit.
    const double A0 = ms.ATI_2[i];
    const double weight = 1.0 - memo.of(1.0 - ms.snow_tipm[i], hour.h6);
    const double ati = P1 > 1.5 * h && Ta <= 0.0 ? Ta : A0 + (Ta - A0) * weight;
    ms.ATI_2[i] = melting ? A0 : std::min(ati, 0.0);
    const double r = hour.with_radiation ? hour.radiation_ratio : MF / (melting ? 1.0 : ms.snow_mf_max[i]);
    dD = melting ? 0.0 : std::max(hour.h6 * ms.snow_nmf[i] * r * (std::min(A0, 0.0) - Ta), 0.0);
  }
  double W = 0.0;
  if (hour.hybrid) {
    M = (Q - rain_heat) / ms.snow_latent_fusion * h / 100.0;
    if (rain_on_snow) {
      const double Mr = rain_on_snow_melt(Ta, P1, Ta > 0.0 ? 1.0 : 0.0, std::max(Ta, 0.0));
      if (Mr > 0.0) M += Mr / 1000.0;
    }
    const double A0 = update_temperature_index(ms, i, Ta, P1, h, memo);
    dD = std::max(hour.h6 * ms.snow_nmf[i] * (std::min(A0, 0.0) - Ta), 0.0);
    M = std::max(M, 0.0);
    W = 1000.0 * M;
  }
  double swe = ms.swe[i];
  if (index_or_hybrid) {
    const double plwhc = ms.snow_plwhc[i];
    // New snow at Ta below 0 C must be warmed to 0 C before it melts: the heat
    // is P1 |Ta| c_ice / L_f = P1 |Ta| 2.1 / 334, about P1 |Ta| / 160 mm of melt.
    const double dS = P1 > 0.0 && Ta <= 0.0 ? P1 * std::min(Ta, 0.0) / (-160.0) : 0.0;
    // The frozen part of the pack in millimetres of water.
    const double Wi = (1.0 - plwhc) * swe * 1000.0;
    ms.Wi[i] = Wi;
    if (index_on) W = FR * P1 + index_melt;
    if (index_on && hour.hybrid) {
      out.flags |= snow_flag_model_conflict;
      W = 0.0;
    }
    const double D = std::max(ms.D_2[i] + std::max(dS, 0.0) + std::max(dD, 0.0), 0.0);
    ms.D_2[i] = swe < tiny_amount ? 0.0 : D;
    M = heat_deficit_cell(ms, i, W, Wi * plwhc, plwhc) / 1000.0;
  }

  // Melt that leaves the pack.
  const bool melts = M > tiny_amount && (!index_on || ms.snow_mbase <= Ta + Te);
  const double m_r = melts ? std::min(M, swe) : 0.0;
  ms.melt_occurred[i] += melts ? 1 : 0;
  swe -= m_r;
  ms.swe[i] = swe;
  if (swe <= tiny_amount) ms.Wq[i] = 0.0;

  // Without the layered pack the packets take the melt first: the depth
  // update needs the melt stored, and the packets read no depth then.
  if (hour.layered) layered_depth(ms, i, ms.hmet_record.hmet_air_temp);
  finish_snow_cell(ms, i, m_r, hour, out);
  if (!hour.layered) {
    depth.on[c] = true;
    depth.L[c] = 1000.0 * ms.snow_melt_to_ov[i];
    depth.Ta[c] = Ta;
    depth.P[c] = H;
  }
  return out;
}

// The model hour of the temperature-index models (with or without radiation)
// for a block of cells, stage by stage: what every cell computes the same way
// (its melt, its antecedent temperature index, its heat deficit and liquid
// water, the melt that leaves the pack) runs over the block side by side,
// with selections in place of the branches of snow_cell_front and the same
// operations in the same order, so that each cell gets the same bits; the
// rest (a power of the weight, the melt of rain on snow, the layered pack,
// the packets and the depth update) runs cell by cell.
struct index_block_result {
  bool keeps_snow = false, pending = false, flagged = false;
};

// The state after melt of the block of index_block_front with one packet per
// cell and no layered pack, stage by stage as finish_snow_cell does it cell
// by cell: the packet and the waiting melt take the melt, the melted-out
// cells are cleared, the depth update runs over the block.
[[gnu::always_inline]] inline void single_packet_finish(main_state& ms, const snow_hour& hour,
                                                        depth_block& depth, const double* skip,
                                                        const double* melted, const double* m_r_a,
                                                        const double* Ta_a, const double* H_k,
                                                        unsigned char* block_flags, index_block_result& out) {
  const int n = depth.count;
  const long first = depth.first;
  double* const to_ov = ms.snow_melt_to_ov.data() + first;
  double* const water = &hour.packets.water(1, first);
  double* const rate = &hour.packets.rate(1, first);
  int* const occurred = ms.melt_occurred.data() + first;
  const double* const swe_a = ms.swe.data() + first;
  double in_a[depth_block_size], keeps_a[depth_block_size], pending_a[depth_block_size],
      flag_a[depth_block_size];
#pragma omp simd
  for (int c = 0; c < n; ++c) {
    const bool in = skip[c] == 0.0;
    const double m_r = m_r_a[c];
    const double w = water[c] + m_r, t = to_ov[c] + m_r;
    const double held = 0.0 + w;
    water[c] = in ? w : water[c];
    rate[c] = in ? w : rate[c];
    to_ov[c] = in ? t : to_ov[c];
    occurred[c] += (in & (melted[c] != 0.0)) ? 1 : 0;
    in_a[c] = in ? 1.0 : 0.0;
    flag_a[c] = (in & (std::fabs(held - t) > 1e-8)) ? 1.0 : 0.0;
    pending_a[c] = (in & (t > tiny_amount)) ? 1.0 : 0.0;
    keeps_a[c] = swe_a[c] > tiny_amount ? 1.0 : 0.0;  // pack_lies, a left-out pack's too
    depth.L[c] = 1000.0 * t;
    depth.Ta[c] = Ta_a[c];
    depth.P[c] = H_k[c];  // the snowfall of the hour, cleared from H_Val below
  }
  bool any_depth = false;
  for (int c = 0; c < n; ++c) {
    const long i = first + c;
    const bool in = in_a[c] != 0.0;
    depth.on[c] = in;
    any_depth = any_depth || in;
    block_flags[c] = flag_a[c] != 0.0 ? snow_flag_packet_mismatch : 0;
    out.keeps_snow = out.keeps_snow || keeps_a[c] != 0.0;
    out.pending = out.pending || pending_a[c] != 0.0;
    out.flagged = out.flagged || flag_a[c] != 0.0;
    if (!in) continue;
    if (keeps_a[c] == 0.0) {
      ms.Wi[i] = ms.Wq[i] = 0.0;
      reset_layered_record(ms, i);
      ms.swe_scaled[i] = ms.snow_density[i] = 0.0;
    }
    // Most hours bring no snowfall: a cleared depth is not written again.
    if (std::bit_cast<std::uint64_t>(ms.H_Val[i]) != 0) ms.H_Val[i] = 0.0;
  }
  if (any_depth) depth_block_update(ms, depth, hour.h, ms.snow_mbase);
}

KAVRO_WIDE_VECTORS KAVRO_ALL_CASES index_block_result index_block_front(main_state& ms, const snow_hour& hour, power_memo& memo,
                                                        depth_block& depth, unsigned char* block_flags) {
  constexpr int N = depth_block_size;
  const int n = depth.count;
  const long first = depth.first;
  // Without radiation the index models add no effective temperature; with it
  // they use no melt factors of their own (read as 0 and 1, and not used).
  static constexpr double zeros[N] = {}, ones[N] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  static_assert(N == 32);
  const bool with_radiation = hour.with_radiation;
  const double* const Te_a = with_radiation ? ms.eff_temp_gridded.data() + first : zeros;
  const double* const mf_min = with_radiation ? zeros : ms.snow_mf_min.data() + first;
  const double* const mf_max = with_radiation ? ones : ms.snow_mf_max.data() + first;
  double* const swe_a = ms.swe.data() + first;
  const double* const Ta_a = ms.temper_gridded.data() + first;
  const double* const H_a = ms.H_Val.data() + first;
  const double* const fr_use = ms.snow_fr_use.data() + first;
  const double* const tipm = ms.snow_tipm.data() + first;
  const double* const nmf = ms.snow_nmf.data() + first;
  const double* const plwhc_a = ms.snow_plwhc.data() + first;
  double* const ati_a = ms.ATI_2.data() + first;
  double* const D_a = ms.D_2.data() + first;
  double* const Wq_a = ms.Wq.data() + first;
  double* const Wi_a = ms.Wi.data() + first;
  double* const hist = ms.SNOW_PRECIP_6HR.data() + first * hour.hist_row;
  const long hist_row = hour.hist_row;
  const double h = hour.h, h6 = hour.h6, sv = hour.sv, mbase = ms.snow_mbase;
  const double index_mf = hour.index_mf, radiation_ratio = hour.radiation_ratio;

  // Cells left out (1): held depths, lakes, and cells without snow. The
  // stages below compute every value of every cell, the conditions joined
  // by & and | rather than && and ||, and select what the cell's case asks.
  double skip[N];
  if (hour.held_cells || hour.lakes || hour.overland_lakes) {
    for (int c = 0; c < n; ++c) skip[c] = skipped_cell(ms, first + c, hour) ? 1.0 : 0.0;
  } else {
#pragma omp simd
    for (int c = 0; c < n; ++c) skip[c] = swe_a[c] < tiny_amount ? 1.0 : 0.0;
  }
  // The weight of the antecedent temperature index, and the layered pack's
  // record of the pack before the hour.
  double weight[N];
  for (int c = 0; c < n; ++c) {
    weight[c] = skip[c] != 0.0 ? 0.0 : 1.0 - memo.of(1.0 - tipm[c], h6);
    if (hour.layered && skip[c] == 0.0) ms.sn_stat.data()[(first + c) * hour.stat_row + 12] = swe_a[c] * 100.0;
  }
  // The melt of the index model, the new snow of the hour, the antecedent
  // temperature index and the heat deficit the cold air adds.
  // The snowfall of the hour joins the precipitation of the last six hours
  // (a record per cell: read apart from the stages).
  double P1_a[N], sum_a[N], H_k[N], melt[N], FR_a[N], dD_a[N], rain_melt[N];
  // The records lie a row apart per cell: the next block's fetched ahead.
  const long fetch_last = ms.n_cells - first;
  for (int c = 0; c < n; ++c) {
    double* const hc = hist + c * hist_row;
    __builtin_prefetch(hist + std::min<long>(c + N, fetch_last) * hist_row + 1, 1);
    const double P1 = hc[1] + H_a[c];
    H_k[c] = H_a[c];
    P1_a[c] = P1;
    sum_a[c] = P1 + hc[2] + hc[3] + hc[4] + hc[5] + hc[6];
    if (skip[c] == 0.0) hc[1] = P1;
  }
  // (Short stages: a long one lets the compiler turn the selections on one
  // condition back into a branch.) The melt factor of the season, or of the
  // radiation model, and the ratio of the heat-exchange term.
  double MF_a[N], ratio_num[N], melting_a[N];
  if (with_radiation) {
    for (int c = 0; c < n; ++c) MF_a[c] = index_mf, ratio_num[c] = radiation_ratio;
  } else {
#pragma omp simd
    for (int c = 0; c < n; ++c) MF_a[c] = ratio_num[c] = (mf_min[c] + (mf_max[c] - mf_min[c]) * sv) * h6;
  }
  // The degree-day melt; which cells rain melts.
#pragma omp simd
  for (int c = 0; c < n; ++c) {
    const double Ta = Ta_a[c], Te = Te_a[c], P1 = P1_a[c], fr = fr_use[c];
    const bool warm = Ta > tiny_amount;
    const double t_pos = warm ? Ta : 0.0;
    const double FR = warm ? fr : 0.0;
    const bool melting = Ta + Te > tiny_amount;
    const double degree_melt = (Ta + Te - mbase) * MF_a[c] + 0.0125 * P1 * FR * t_pos;
    const double melting_mask = melting ? 1.0 : 0.0, sum = sum_a[c], left_out = skip[c];
    melt[c] = melting ? degree_melt : 0.0;
    melting_a[c] = melting_mask;
    FR_a[c] = FR;
    const double wet = ((P1 > 0.25) & (sum / 6.0 > 1.5)) ? melting_mask : 0.0;
    rain_melt[c] = left_out != 0.0 ? 0.0 : wet;
  }
  // The heat deficit the cold air adds, from the index before the hour. (An air temperature that is not a
  // number gives no number whatever the ratio.)
#pragma omp simd
  for (int c = 0; c < n; ++c) {
    const double Ta = Ta_a[c], A0 = ati_a[c];
    const double mfx = mf_max[c];
    const double r = ratio_num[c] / (Ta + Te_a[c] <= tiny_amount ? mfx : 1.0);
    const double A0_cold = 0.0 < A0 ? 0.0 : A0;  // std::min(A0, 0.0)
    const double gain = h6 * nmf[c] * r * (A0_cold - Ta);
    const double gain_pos = gain < 0.0 ? 0.0 : gain;  // std::max(gain, 0.0)
    dD_a[c] = melting_a[c] != 0.0 ? 0.0 : gain_pos;
  }
  // The antecedent temperature index follows the air below melting.
#pragma omp simd
  for (int c = 0; c < n; ++c) {
    const double Ta = Ta_a[c], P1 = P1_a[c], A0 = ati_a[c];
    const double followed = A0 + (Ta - A0) * weight[c];
    const double ati = ((P1 > 1.5 * h) & (Ta <= 0.0)) ? Ta : followed;
    const double ati_cold = ati > 0.0 ? 0.0 : ati;  // std::min(ati, 0.0)
    const bool keep = (skip[c] != 0.0) | (melting_a[c] != 0.0);
    ati_a[c] = keep ? A0 : ati_cold;
  }
  // Rain on a melting pack: long-wave from the warm air and the rain's heat.
  for (int c = 0; c < n; ++c)
    if (rain_melt[c] != 0.0) {
      const double Ta = Ta_a[c], Te = Te_a[c];
      melt[c] = rain_on_snow_melt(Ta + Te, P1_a[c], FR_a[c], Ta > tiny_amount ? Ta : 0.0);
    }
  // The deficit of the new snow (below 0 C it is first warmed to 0 C, see
  // snow_cell_front) and the pack's deficit with it.
  double Dk_a[N];
#pragma omp simd
  for (int c = 0; c < n; ++c) {
    const double Ta = Ta_a[c], P1 = P1_a[c];
    const double Ta_cold = 0.0 < Ta ? 0.0 : Ta;  // std::min(Ta, 0.0)
    const double dS_cold = P1 * Ta_cold / (-160.0);
    const double dS = ((P1 > 0.0) & (Ta <= 0.0)) ? dS_cold : 0.0;
    const double dS_pos = dS < 0.0 ? 0.0 : dS, dD_pos = dD_a[c] < 0.0 ? 0.0 : dD_a[c];
    const double D_sum = D_a[c] + dS_pos + dD_pos;
    const double D = D_sum < 0.0 ? 0.0 : D_sum;
    Dk_a[c] = swe_a[c] < tiny_amount ? 0.0 : D;
  }
  // Heat deficit and liquid water (heat_deficit_cell).
  double excess_a[N], Wq_a2[N], D_new_a[N], Wi_left_a[N];
#pragma omp simd
  for (int c = 0; c < n; ++c) {
    const double P1 = P1_a[c], Dk = Dk_a[c];
    const double swe = swe_a[c], plwhc = plwhc_a[c], Wq = Wq_a[c];
    const double Wi = (1.0 - plwhc) * swe * 1000.0;
    const double W = FR_a[c] * P1 + melt[c];
    const double cap = Wi * plwhc;
    const double E = W + Wq - cap - Dk - Dk * plwhc;
    const double held = W + Wq - Dk;
    const bool full = E >= 0.0;
    const bool met = full | (held > 0.0);
    const double excess = full ? E : 0.0;
    const double Wq_met = met ? held : Wq;
    const double Wq_new = full ? cap : Wq_met;
    const double D_left = Dk - W;
    const double Wi_new = Wi + (met ? Dk : W);
    excess_a[c] = excess;
    Wq_a2[c] = Wq_new;
    D_new_a[c] = met ? 0.0 : D_left;
    Wi_left_a[c] = Wi_new - (excess + Wq_new);
  }
  // The melt that leaves the pack, and the cell's new state.
  double m_r_a[N], melted[N];
#pragma omp simd
  for (int c = 0; c < n; ++c) {
    const double Ta = Ta_a[c], Te = Te_a[c], swe = swe_a[c], D_old = D_a[c];
    const double M = excess_a[c] / 1000.0, D_new = D_new_a[c], Wi_left = Wi_left_a[c], Wq_new = Wq_a2[c];
    const bool left_out = skip[c] != 0.0;
    const bool melts = !left_out & (M > tiny_amount) & (mbase <= Ta + Te);
    const double M_kept = swe < M ? swe : M;  // std::min(M, swe)
    const double m_r = melts ? M_kept : 0.0;
    const double swe_new = swe - m_r;
    const double Wq_kept = swe_new <= tiny_amount ? 0.0 : Wq_new;
    const double D_kept = D_new < 0.0 ? 0.0 : D_new;
    const double Wi_kept = Wi_left < 0.0 ? 0.0 : Wi_left;
    melted[c] = melts ? 1.0 : 0.0;
    m_r_a[c] = m_r;
    swe_a[c] = left_out ? swe : swe_new;
    Wq_a[c] = left_out ? 0.0 : Wq_kept;
    D_a[c] = left_out ? D_old : D_kept;
    Wi_a[c] = left_out ? 0.0 : Wi_kept;
  }
  index_block_result out;
  if (hour.single_packet) {
    single_packet_finish(ms, hour, depth, skip, melted, m_r_a, Ta_a, H_k, block_flags, out);
    return out;
  }
  // The layered pack, the packets and the state after melt, cell by cell.
  bool any_depth = false;
  for (int c = 0; c < n; ++c) {
    const long i = first + c;
    snow_cell_result r;
    depth.on[c] = false;
    if (skip[c] == 0.0) {
      ms.melt_occurred[i] += melted[c] != 0.0 ? 1 : 0;
      if (hour.layered) layered_depth(ms, i, ms.hmet_record.hmet_air_temp);
      finish_snow_cell(ms, i, m_r_a[c], hour, r);
      if (!hour.layered) {
        depth.on[c] = any_depth = true;
        depth.L[c] = 1000.0 * ms.snow_melt_to_ov[i];
        depth.Ta[c] = Ta_a[c];
        depth.P[c] = H_k[c];  // the snowfall of the hour, cleared from H_Val since
      }
    } else {
      r.keeps_snow = pack_lies(ms, i);
    }
    block_flags[c] = r.flags;
    out.keeps_snow = out.keeps_snow || r.keeps_snow;
    out.pending = out.pending || r.melt_pending;
    out.flagged = out.flagged || r.flags != 0;
  }
  if (any_depth) depth_block_update(ms, depth, h, mbase);
  return out;
}

}  // namespace

double heat_deficit_update(main_state& ms, long i, double W, double c, double plwhc) {
  return heat_deficit_cell(ms, i, W, c, plwhc);
}

std::optional<int> month_day_offset(int month, int day) {
  if (month < 1 || month > 12) return std::nullopt;
  if (month == 3 && day >= 21) return -21;
  return month_offsets[month];
}

snow_cell_result snow_cell_step(main_state& ms, long i, double seconds, double sv) {
  power_memo memo;
  depth_block depth;
  depth.first = i, depth.count = 1;
  const snow_hour hour = snow_hour_of(ms, seconds, sv);
  if (hour.index_block) {
    unsigned char flag = 0;
    const index_block_result r = index_block_front(ms, hour, memo, depth, &flag);
    return {r.keeps_snow, r.pending, flag};
  }
  const snow_cell_result out = snow_cell_front(ms, i, hour, memo, depth, 0);
  if (depth.on[0]) depth_block_update(ms, depth, hour.h, ms.snow_mbase);
  return out;
}

int snow_cell_model(main_state& ms, double seconds, int day_offset) {
  double sv = 0.0;
  if (index_or_hybrid_on(ms)) {
    const int N = ms.hmet_record.day + day_offset;
    sv = 0.5 * std::sin(2.0 * N * pi_seasonal / 366.0) + 0.5;
  }
  const long n = ms.n_cells;
  // Sized on the first model hour of the run; later hours allocate nothing.
  if (ms.snow_cell_flags.size() < static_cast<std::size_t>(n + 1))
    ms.snow_cell_flags.assign(static_cast<std::size_t>(n + 1), 0);
  ms.melt_wet_listed = 0;  // melt of this hour may wait in more cells: the release lists them anew
  const snow_hour hour = snow_hour_of(ms, seconds, sv);
  unsigned char* flags = ms.snow_cell_flags.data();
  const double* hist = ms.SNOW_PRECIP_6HR.data();
  const long blocks = (n + depth_block_size - 1) / depth_block_size;
  bool keeps_snow = false, pending = false, any_flag = false;
#pragma omp parallel if (n >= parallel_min_items) reduction(|| : keeps_snow, pending, any_flag)
  {
    power_memo memo;  // per thread
    depth_block depth;
#pragma omp for schedule(static)
    for (long b = 0; b < blocks; ++b) {
      depth.first = 1 + b * depth_block_size;
      const long last = std::min(depth.first + depth_block_size - 1, n);
      depth.count = static_cast<int>(last - depth.first + 1);
      if (hour.index_block) {
        const index_block_result r = index_block_front(ms, hour, memo, depth, flags + depth.first);
        keeps_snow = keeps_snow || r.keeps_snow;
        pending = pending || r.pending;
        any_flag = any_flag || r.flagged;
        continue;
      }
      bool any_depth = false;
      for (int c = 0; c < depth.count; ++c) {
        const long i = depth.first + c;
        // The cell's precipitation records lie one row apart per cell:
        // fetched a few cells ahead.
        const long ahead = std::min(i + fetch_distance, n);
        __builtin_prefetch(hist + ahead * hour.hist_row + 1, 1);
        const snow_cell_result r = snow_cell_front(ms, i, hour, memo, depth, c);
        any_depth = any_depth || depth.on[c];
        flags[i] = r.flags;
        keeps_snow = keeps_snow || r.keeps_snow;
        pending = pending || r.melt_pending;
        any_flag = any_flag || r.flags != 0;
      }
      if (any_depth) depth_block_update(ms, depth, hour.h, ms.snow_mbase);
    }
  }
  if (pending) ms.snow_melt_present = 1;
  if (any_flag) {
    for (long i = 1; i <= n; ++i) {
      const unsigned char f = ms.snow_cell_flags[static_cast<std::size_t>(i)];
      if (f & snow_flag_model_conflict)
        std::printf("ERROR, Can't have Temp Index AND Hybrid Snow Models at same time \n\n");
      if (f & snow_flag_packet_mismatch)
        std::printf("\nMelt Water Amount is not matching what it should be in cell %ld", i);
    }
  }
  return keeps_snow ? 1 : 0;
}

void snow_step(main_state& ms) {
  if (!ms.long_term_on || !is_due(ms, ms.next_snow_time)) return;
  const double seconds = seconds_between(ms.last_snow_time, ms.now);
  ms.snow_hours_accum += seconds / 3600.0;
  bool model_due = ms.eb_snow_on == 1;
  if (!model_due && ms.snow_hours_accum > model_hour) {
    model_due = true;
    ms.snow_hours_accum = 0.0;
  }
  const long n = ms.n_cells;
  if (ms.snow_present == 1 && model_due) {
    int day_offset = 0;
    if (index_or_hybrid_on(ms)) {
      const auto offset = month_day_offset(ms.hmet_record.month, ms.hmet_record.day);
      if (!offset) {
        // A bad date stops the run: a batch has no console to answer from.
        std::printf("WE HAVE A PROBLEM WITH THE DATES!!!\n");
        error_rec.code = already_printed_code;
        return;
      }
      day_offset = *offset;
    }
    ms.snow_melt_present = 0;
    if (ms.snow_canopy_intercept_on == 1) canopy_snow_interception(ms, seconds, ms.cur_month);
    ms.snow_present = snow_cell_model(ms, seconds, day_offset);
    if (ms.snow_melt_present == 1 && ms.melt_release_armed == 0) {
      ms.melt_release_armed = 1;
      ms.next_melt_time = ms.now;
      ms.last_melt_time = ms.now - ms.melt_interval_days;
    } else if (ms.melt_release_armed == 1 && ms.snow_melt_present == 0) {
      // As the release itself sleeps when it finds nothing: until the next
      // event of the run's list (the start of the event read last lies
      // behind by then, and a continued run does not carry it).
      sleep_melt_release(ms);
    }
  }
  if (ms.eb_snow_on == 0 && model_due) {
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
    for (long i = 1; i <= n; ++i) {
      double* hist = ms.SNOW_PRECIP_6HR[i];
      for (int k = 6; k >= 2; --k) hist[k] = hist[k - 1];
      hist[1] = 0.0;
    }
  }
  if (ms.snow_no_infiltrate_on) {
    for (long i = 1; i <= n; ++i) {
      const bool olake = ms.overland_lake_on && i <= ms.oland_lake_new.size() && ms.oland_lake_new[i] >= 1;
      const bool clake = ms.lakes_on && i <= ms.lake_mask.size() && ms.lake_mask[i] >= 1;
      ms.snow_no_infil_cell[i] = !olake && !clake && ms.swe[i] > tiny_amount ? 1 : 0;
    }
  }
  ms.last_snow_time = ms.now;
  ms.next_snow_time = ms.now + ms.snow_interval_days;
}

}  // namespace kavro
