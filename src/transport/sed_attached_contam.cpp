// Contaminant mass attached to the fine suspended sediment of the overland
// flow. Eroded fine soil takes its sorbed share from the top soil layer,
// moves across the cell faces with the sediment volumes the erosion step
// recorded, settles back onto the soil and leaves at the outlet; each cell's
// mass splits into a dissolved and an attached part by a linear partition
// coefficient (Kd, L/kg) on the suspended fine sediment. Masses in g,
// sediment volumes in m3, sediment concentrations in g/m3 (mg/L).
#include "transport/sed_attached_contam.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/event_volumes.h"
#include "framework/main_state.h"
#include "framework/parallel_sum.h"
#include "transport/chan_constituents.h"
#include "transport/constituent_math.h"
#include "transport/ov_constituent_kinetics.h"
#include "transport/ov_constituent_transport.h"
#include "transport/soil_constituents.h"
#include "transport/transport_steps.h"

namespace kavro {

namespace {

bool fine_class(const main_state& ms, int m) { return ms.sand[m] == 0; }

// Soil mass (g) of the top layer as of the last soil step.
double top_layer_mass(const main_state& ms, int i, long k) {
  if (!ms.soil_contam_on || ms.soil_mass.empty()) return 0.0;
  return ms.soil_mass[i][k][1];
}

double top_layer_dissolved(const main_state& ms, int i, long k) {
  if (!ms.soil_contam_on || ms.soil_frac_dissolved_all.empty()) return 1.0;
  return ms.soil_frac_dissolved_all[i][k][1];
}

void check_nan(double v, const char* what) {
  if (std::isnan(v)) std::printf("%s", what);
}

// Phase 1: the eroded fine soil brings its sorbed mass into the water.
void erosion_source(main_state& ms, int i, long k) {
  const int n = ms.sed_control.n_sed_classes;
  double* work = ms.ov_sed_vol_susp_work[k];
  const double* eroded = ms.ov_sed_vol_eroded[k];
  for (int m = 1; m <= n; ++m) {
    work[m] = std::max(0.0, work[m] + eroded[m]);
    if (fine_class(ms, m)) work[0] = std::max(0.0, work[0] + eroded[m]);
  }
  const double c_e = soil_sorbed_conc(ms, i, k);
  if (!(c_e >= 0.0)) return;
  // Erosion never takes more than the layer still holds.
  double left = soil_store_left(ms, i, k);
  for (int m = 1; m <= n; ++m) {
    if (!fine_class(ms, m)) continue;
    const double h = std::min(c_e * eroded[m], left);
    check_nan(h, "bad number 1");
    if (!(h > tiny_amount)) continue;
    ms.sed_contam_susp_mass[i][k] += h;
    ms.sed_contam_deposited_mass[i][k] -= h;
    left -= h;
  }
}

// Attached mass (g) lake k holds for constituent i between its steps: its
// total less its dissolved mass, with what the cells gave it since.

// Whether face k-b (b the right or lower neighbour) carries attached mass:
// never between two lake cells, and beside a lake only while the lakes keep
// an attached store.
bool face_carries(const main_state& ms, long k, long b, bool lake_store) {
  const bool k_lake = lake_cell(ms, k), b_lake = lake_cell(ms, b);
  return !((k_lake && b_lake) || ((k_lake || b_lake) && !lake_store));
}

// The share (0-1) of its attached gives each land cell can make in phase 3:
// together they stay within what the cell holds after the erosion source,
// read before any face moves mass (a cell that also receives is not counted
// on what it receives). Lakes limit their own gives.
void attached_give_scale(main_state& ms, int i, bool lake_store) {
  const long cells = ms.n_cells;
  const int n = ms.sed_control.n_sed_classes;
  double* scale = ms.con_attached_scale.data();
#pragma omp parallel for schedule(static) if (cells >= parallel_min_items)
  for (long j = 1; j <= cells; ++j) {
    scale[j] = 1.0;
    if (lake_cell(ms, j)) continue;
    const double* cc = ms.sed_contam_class_conc[i][j];
    double gives = 0.0;
    // Its right and lower faces where it sends (+), its left and upper
    // neighbours' where they receive from it (-).
    const long r = ms.rightcon[j], b = ms.belowcon[j], l = ms.leftcon[j], a = ms.abovecon[j];
    const double* own[2] = {r > 0 && face_carries(ms, j, r, lake_store) ? ms.ov_sed_vol_qsx[j] : nullptr,
                            b > 0 && face_carries(ms, j, b, lake_store) ? ms.ov_sed_vol_qsy[j] : nullptr};
    const double* other[2] = {l > 0 && face_carries(ms, l, j, lake_store) ? ms.ov_sed_vol_qsx[l] : nullptr,
                              a > 0 && face_carries(ms, a, j, lake_store) ? ms.ov_sed_vol_qsy[a] : nullptr};
    for (int m = 1; m <= n; ++m) {
      if (!fine_class(ms, m)) continue;
      double v = 0.0;
      for (int d = 0; d < 2; ++d) {
        if (own[d] && own[d][m] > 0.0) v += own[d][m];
        if (other[d] && other[d][m] < 0.0) v -= other[d][m];
      }
      gives += v * cc[m];
    }
    const double have = ms.sed_contam_susp_mass[i][j];
    if (gives > 0.0 && gives > have) scale[j] = std::max(0.0, have) / gives;
  }
}

// Phase 3: attached mass crosses each face with the sediment volume that
// crossed it, at the concentration of the sending side, scaled so that no
// land cell gives more than it holds. Sediment that
// enters a channel lake takes its attached mass to the lake's pending
// overland source, and sediment the lake gives a cell takes the lake's
// (while the lakes keep an attached store, with channel constituents).
void face_transport(main_state& ms, int i) {
  const int n = ms.sed_control.n_sed_classes;
  const bool lake_store = !ms.ov_lake_sed_source.empty() && !ms.lake_sed_contam_conc.empty();
  double to_lakes = 0.0;  // attached mass the cells gave the lakes, less what the lakes gave them (g)
  attached_give_scale(ms, i, lake_store);
  const double* scale = ms.con_attached_scale.data();
  for (long k = 1; k <= ms.n_cells; ++k) {
    const bool k_lake = lake_cell(ms, k);
    for (int dir = 0; dir < 2; ++dir) {
      const long b = dir == 0 ? ms.rightcon[k] : ms.belowcon[k];
      if (b <= 0) continue;
      const bool b_lake = lake_cell(ms, b);
      if (!face_carries(ms, k, b, lake_store)) continue;
      const double* u = dir == 0 ? ms.ov_sed_vol_qsx[k] : ms.ov_sed_vol_qsy[k];
      for (int m = 1; m <= n; ++m) {
        if (!fine_class(ms, m) || u[m] == 0.0) continue;
        const long from = u[m] > 0.0 ? k : b;
        const long to = u[m] > 0.0 ? b : k;
        const double v = std::fabs(u[m]);
        const int from_lake = lake_cell(ms, from) ? ms.lake_mask[from] : 0;
        const int to_lake = lake_cell(ms, to) ? ms.lake_mask[to] : 0;
        const double conc =
            from_lake ? ms.lake_sed_contam_conc[i][from_lake][m] : ms.sed_contam_class_conc[i][from][m];
        // A lake never gives more attached mass than it holds.
        const double moved =
            from_lake ? std::min(v * conc, lake_attached_held(ms, i, from_lake)) : v * conc * scale[from];
        check_nan(moved, dir == 0 ? (k_lake || b_lake ? "bad number 5" : "bad number 4")
                                  : (k_lake || b_lake ? "bad number 9" : "bad number 8"));
        if (from_lake) {
          ms.ov_lake_sed_source[i][from_lake] -= moved;
          to_lakes -= moved;
        } else {
          ms.sed_contam_susp_mass[i][from] -= moved;
          double* wf = ms.ov_sed_vol_susp_work[from];
          wf[m] -= v;
          wf[0] -= v;
        }
        if (to_lake) {
          ms.ov_lake_sed_source[i][to_lake] += moved;
          to_lakes += moved;
        } else {
          ms.sed_contam_susp_mass[i][to] += moved;
          double* wt = ms.ov_sed_vol_susp_work[to];
          wt[m] += v;
          wt[0] += v;
        }
      }
    }
  }
  // Booked as it leaves the cells: the lake takes it at its next step.
  if (to_lakes != 0.0) {
    ms.event_ov_lake_sed_contam_mass[i] += to_lakes / grams_per_kg;
    ms.OV_LAKE_SED_CONTAM_MASS[i] += to_lakes / grams_per_kg;
  }
}

// Phase 4: settling sediment returns its attached mass to the soil.
void settling(main_state& ms, int i, long k) {
  const int n = ms.sed_control.n_sed_classes;
  double* work = ms.ov_sed_vol_susp_work[k];
  const double* settled = ms.ov_sed_vol_deposited[k];
  double& total = ms.sed_contam_susp_mass[i][k];
  for (int m = 1; m <= n; ++m) {
    if (!fine_class(ms, m)) continue;
    const double s = std::max(0.0, work[m]);
    const double d = std::min(settled[m], s);
    const double r = std::max(0.0, std::min(total, ms.sed_contam_class_conc[i][k][m] * d));
    check_nan(r, "bad number 10");
    ms.sed_contam_deposited_mass[i][k] += r;
    total -= r;
    work[m] = std::max(0.0, work[m] - d);
    work[0] = std::max(0.0, work[0] - d);
  }
  if (total < 0.0) {
    ms.sed_contam_deposited_mass[i][k] += total;
    total = 0.0;
  }
}

// Phase 5 without channels: the attached mass on the sediment that left
// through the outlet.
void outlet_loss(main_state& ms, int i) {
  const long k = ms.outlet_cell;
  if (k <= 0 || lake_cell(ms, k)) return;
  for (int m = 1; m <= ms.sed_control.n_sed_classes; ++m) {
    if (!fine_class(ms, m)) continue;
    // Never more than the cell still holds.
    const double d = std::min(ms.sed_contam_class_conc[i][k][m] * ms.sed_outlet_vol[m],
                              std::max(0.0, ms.sed_contam_susp_mass[i][k]));
    ms.sed_outlet_attached[i][k] += d;
    ms.sed_contam_susp_mass[i][k] -= d;
  }
}

}  // namespace

double soil_sorbed_conc(const main_state& ms, int i, long k) {
  double parent = 0.0;  // share of the fine classes in the parent soil
  for (int m = 1; m <= ms.sed_control.n_sed_classes; ++m)
    if (fine_class(ms, m)) parent += ms.ov_sed->sed_fract[k][m][1];
  // The eroded soil comes from the top layer.
  const double solids = top_soil_layer_depth(ms, k) * ms.dx * ms.dx * (1.0 - top_soil_layer_porosity(ms, k));
  if (parent <= tiny_amount || solids <= tiny_amount) return -1.0;
  return std::max(0.0, top_layer_mass(ms, i, k) / (parent * solids) * (1.0 - top_layer_dissolved(ms, i, k)));
}

double soil_store_left(const main_state& ms, int i, long k) {
  return std::max(0.0, top_layer_mass(ms, i, k) + ms.sed_contam_deposited_mass[i][k]);
}

void ov_fraction_dissolved(main_state& ms, int i, const dmat& susp_vol) {
  const long cells = ms.n_cells;
  const int n = ms.sed_control.n_sed_classes;
  const double kd = ms.water_soil_partition_coef[i] / 1.0e6;  // L/kg to m3/g
  const double area = ms.dx * ms.dx;
  unsigned char* flag = ms.con_cell_flag.data();
#pragma omp parallel for schedule(static) if (cells >= parallel_min_items)
  for (long k = 1; k <= cells; ++k) {
    flag[k] = 0;
    if (lake_cell(ms, k)) continue;
    double* conc = ms.ov_sed_conc[k];
    conc[0] = 0.0;
    const double h = ms.ov_depth[k];
    if (h <= tiny_amount) continue;
    const double water = area * h * open_share(ms, k);
    const double* vol = susp_vol[k];
    double s = 0.0;
    for (int m = 1; m <= n; ++m) {
      conc[m] = std::max(0.0, ms.sed_particle_density[m] * vol[m] / water);
      if (!fine_class(ms, m)) continue;
      conc[0] += conc[m];
      s += kd * conc[m];
    }
    const double total = ms.sed_contam_susp_mass[i][k];
    double* frac = ms.sed_attached_frac[i][k];
    double* cc = ms.sed_contam_class_conc[i][k];
    frac[0] = cc[0] = 0.0;
    for (int m = 1; m <= n; ++m) {
      const double a = fine_class(ms, m) ? kd * conc[m] / (s + 1.0) : 0.0;
      frac[m] = a;
      frac[0] += a;
      cc[m] = vol[m] > tiny_amount ? a * total / vol[m] : 0.0;
      cc[0] += cc[m];
      if (std::isnan(cc[m])) flag[k] |= 1;
    }
    const double fd = 1.0 - frac[0];
    ms.sed_frac_dissolved[i][k] = fd;
    if (fd < 0.0) flag[k] |= 2;
    if (fd > 1.0) flag[k] |= 4;
  }
  for (long k = 1; k <= cells; ++k) {
    if (flag[k] & 1) std::printf("bad number 13");
    if (flag[k] & 2) std::printf("fraction dissolved below zero");
    if (flag[k] & 4) std::printf("fraction dissolved greater than 1");
  }
}

void sed_contam_exchange(main_state& ms, int i) {
  const long cells = ms.n_cells;
  for (long k = 1; k <= cells; ++k)
    if (!lake_cell(ms, k)) erosion_source(ms, i, k);
  ov_fraction_dissolved(ms, i, ms.ov_sed_vol_susp_work);
  face_transport(ms, i);
  ov_fraction_dissolved(ms, i, ms.ov_sed_vol_susp_work);
  for (long k = 1; k <= cells; ++k)
    if (!lake_cell(ms, k)) settling(ms, i, k);
  if (!ms.channel_on) outlet_loss(ms, i);
}

namespace {

// The step's exchange with the sediment for constituent i, then its split
// on the suspended volumes the erosion step left for the next interval.
void exchange_with_sediment(main_state& ms, int i) {
  const int n = ms.sed_control.n_sed_classes;
  const auto& vol_sed = ms.ov_sed->vol_sed;
  std::copy(ms.ov_sed_vol_susp.data(), ms.ov_sed_vol_susp.data() + ms.ov_sed_vol_susp.cell_count(),
            ms.ov_sed_vol_susp_work.data());
  sed_contam_exchange(ms, i);
  for (long k = 1; k <= ms.n_cells; ++k) {
    double* v = ms.ov_sed_vol_susp[k];
    v[0] = 0.0;
    for (int m = 1; m <= n; ++m) {
      v[m] = std::max(0.0, vol_sed[k][m][sed_suspended]);
      if (fine_class(ms, m)) v[0] += v[m];
    }
  }
  ov_fraction_dissolved(ms, i, ms.ov_sed_vol_susp);
}

}  // namespace

void sed_contam_source_step(main_state& ms) {
  if (!attached_split_pass(ms)) return;
  size_constituent_work(ms);
  const long cells = ms.n_cells;
  // Without erosion no sediment is suspended: nothing is attached and the
  // whole of each cell's total is dissolved. The split still runs, since the
  // transport adds the dissolved mass back to the total after moving it.
  const bool sediment = ms.ov_sed != nullptr && !ms.ov_sed_vol_susp.empty();
  for (int i = 1; i <= ms.n_constituents; ++i) {
    if (ms.constituent_type[i] == 3) continue;
    if (sediment) {
      exchange_with_sediment(ms, i);
    } else {
      double* f = ms.sed_frac_dissolved[i];
      std::fill(f + 1, f + cells + 1, 1.0);
    }
    for (long k = 1; k <= cells; ++k) {
      double& total = ms.sed_contam_susp_mass[i][k];
      if (lake_cell(ms, k)) {
        // The transport adds a cell's dissolved mass back to its total after
        // moving it; under a lake that mass goes to the lake (a cell the lake
        // has just spread over brought its water's mass), so the total keeps
        // only the attached mass.
        total -= ms.ov_constituent_mass[i][k];
        continue;
      }
      const double dissolved = total * ms.sed_frac_dissolved[i][k];
      const double source = dissolved - ms.ov_constituent_mass[i][k];
      ms.sed_source_cell_mass[i][k] += source;
      total -= dissolved;
      if (std::isnan(source)) std::printf("Sed source contam %d cell %ld NAN", i, k);
      if (!ms.channel_on) {
        const double out = ms.sed_outlet_attached[i][k] / grams_per_kg;
        ms.ov_sed_contam_out_total[i] += out;
        ms.ov_sed_contam_out_mass[i] += out;
        ms.sed_outlet_attached[i][k] = 0.0;
      }
    }
  }
  for (dmat* m : {&ms.ov_sed_vol_eroded, &ms.ov_sed_vol_deposited, &ms.ov_sed_vol_qsx, &ms.ov_sed_vol_qsy})
    std::fill(m->data(), m->data() + m->cell_count(), 0.0);
  if (!ms.channel_on) std::fill(ms.sed_outlet_vol.begin(), ms.sed_outlet_vol.end(), 0.0);
}

}  // namespace kavro
