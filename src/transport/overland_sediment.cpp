// One overland sediment step after the overland flow of the step:
//   phase 1, per cell (parallel): water-surface slopes, the magnitude of the
//     outflow, raindrop splash and flow scour;
//   phase 2, the transport (parallel passes): the capacity of every face
//     from its source's suspended load at the start of the phase, the share
//     of those capacities each source can give, then per cell what its faces
//     took out and brought in, so that no cell passes on in the step what
//     another face gave it;
//   phase 3, per cell (parallel): settling, the NaN check and the copies
//     for the map outputs; without channel lakes in the loop that gathers
//     the cell's faces.
#include "transport/overland_sediment.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "framework/event_volumes.h"
#include "framework/main_state.h"
#include "framework/parallel_sum.h"
#include "framework/units.h"
#include "subsurface/soil_cell_gates.h"
#include "transport/transport_seams.h"

namespace kavro {
namespace {

constexpr double sed_density = 2645.23;              // kg/m3 of solid sediment (2.65 x 998.2)
constexpr double water_unit_weight = 9792.342;       // N/m3 (998.2 x 9.81)
constexpr double sqrt_gravity = 3.1320919526731650;  // sqrt(9.81)
constexpr int parent = 1, suspended = 2, deposited = 3, discharged = 4;
constexpr int components = 5;          // components 0..4 of vol_sed and sed_fract per class
constexpr int max_capacity_terms = 5;  // the most terms capacity_term_count gives (formulas 5 and 6)

// The volumes or fractions of one cell: [class * 5 + component].
struct cell_classes {
  double* v;
  double& operator()(int c, int e) const { return v[c * components + e]; }
};

// Raw view of a [cell][class][0..4] array.
struct class_array {
  double* base = nullptr;
  long stride = 0;
  explicit class_array(d3d& a) : base(a.data()), stride((a.size2() + 1) * (a.size3() + 1)) {}
  cell_classes operator[](long k) const { return {base + k * stride}; }
};

double total(const cell_classes& cell, int n, int e) {
  double s = 0.0;
  for (int c = 1; c <= n; ++c) s += cell(c, e);
  return s;
}

// Coefficient and exponent of the splash rate by rain intensity (mm/h).
void splash_law(double I, double& coef, double& expo) {
  if (I < 10.0) {
    coef = 2.69e-8, expo = 1.6896;
  } else if (I < 50.0) {
    coef = 3.75e-8, expo = 1.5545;
  } else if (I < 100.0) {
    coef = 6.12e-8, expo = 1.4242;
  } else {
    coef = 1.175e-7, expo = 1.2821;
  }
}

// The deposit of a cell gives up `amount` in proportion to its classes.
void lift_deposit(const cell_classes& vs, int n, double D, double amount, double* eroded) {
  for (int c = 1; c <= n; ++c) {
    const double a = vs(c, deposited) / D * amount;
    vs(c, suspended) += a;
    vs(c, deposited) -= a;
    eroded[c] += a;
    eroded[0] += a;
  }
}

// The whole deposit and `amount` of parent soil (by its class fractions)
// go into suspension.
void lift_deposit_and_soil(const cell_classes& vs, const cell_classes& sf, int n, double amount,
                           double* eroded) {
  for (int c = 1; c <= n; ++c) {
    const double soil = amount * sf(c, parent);
    const double a = soil + vs(c, deposited);
    vs(c, suspended) += a;
    vs(c, deposited) = 0.0;
    vs(c, parent) -= soil;
    eroded[c] += a;
    eroded[0] += a;
  }
}

// e^x, which is exactly 0 below -745.14: the library reaches that 0 by a
// slow path that sets errno, taken often by deep or slow water.
double exp_or_zero(double x) { return x < -746.0 ? 0.0 : std::exp(x); }

// x^1.5 of a non-negative x.
double pow_three_halves(double x) { return x * std::sqrt(x); }
// x^e, exactly x for the common exponent 1.
double power(double x, double e) { return e == 1.0 ? x : std::pow(x, e); }

// What splash depends on through the rain intensity I (mm/h) alone: the
// median drop size (m) and the splash rate per unit splash coefficient.
// Cells under the same rain share it, so a thread keeps the last one.
struct splash_rate {
  double I = -1.0, drop = 0.0, rate = 0.0;
  void set(double intensity) {
    if (intensity == I) return;
    double coef, expo;
    splash_law(intensity, coef, expo);
    I = intensity;
    drop = 0.00124 * std::pow(intensity, 0.182);
    rate = std::pow(intensity, expo) * coef;
  }
};

void raindrop_kernel(const cell_classes& vs, const cell_classes& sf, int n, const splash_rate& rain, double h,
                     double dt, double dx, double splash_K, bool channel_cell, double* eroded) {
  if (rain.I <= 1e-16) return;
  const double damping = h > rain.drop ? exp_or_zero(1.0 - h / rain.drop) : 1.0;
  const double G = damping * splash_K * rain.rate * dt * dx * dx / sed_density;
  const double D = total(vs, n, deposited);
  if (D > 1e-16 && D > G) {
    lift_deposit(vs, n, D, G, eroded);
  } else if (!channel_cell) {
    lift_deposit_and_soil(vs, sf, n, G - D, eroded);
  }
}

double flow_kernel(const cell_classes& vs, const cell_classes& sf, int n, double S, double h, double dt,
                   double area, double coef, double expo, double crit, double C, bool channel_cell,
                   double* eroded) {
  if (h <= 1e-16 || S <= 1e-16) return 1e-16;
  const double P = total(vs, n, suspended);
  if (!(C > P)) return 1e-16;
  const double D = total(vs, n, deposited);
  const double tau = h * water_unit_weight * S;
  const double u = 1.0 - P / C;  // the share of the capacity still free
  const double T = power(tau, expo) * coef * u * dt * area / sed_density;
  if (!(T > 0.0)) return T;
  if (D > T) {
    lift_deposit(vs, n, D, T, eroded);
  } else if (!channel_cell) {
    const double E = crit < tau ? power(tau - crit, expo) * coef * u : 0.0;
    lift_deposit_and_soil(vs, sf, n, E * dt * area / sed_density * (1.0 - D / T), eroded);
  }
  return T;
}

// The class fractions formula 1 weighs: of the suspended load, else of the
// deposit, else of the parent soil as stored. Returns the component.
int load_component(const cell_classes& vs, const cell_classes& sf, int n) {
  const double P = total(vs, n, suspended);
  vs(0, suspended) = P;
  if (P >= 1e-16) {
    for (int c = 1; c <= n; ++c) sf(c, suspended) = vs(c, suspended) / P;
    return suspended;
  }
  const double D = total(vs, n, deposited);
  vs(0, deposited) = D;
  if (D >= 1e-16) {
    for (int c = 1; c <= n; ++c) sf(c, deposited) = vs(c, deposited) / D;
    return deposited;
  }
  return parent;
}

double d50_kernel(const cell_classes& vs, const cell_classes& sf, int n, const double* diam) {
  int e = parent;
  const double P = total(vs, n, suspended);
  if (P >= 1e-16) {
    e = suspended;
  } else if (total(vs, n, deposited) >= 1e-16) {
    e = deposited;
  }
  if (e != parent) {
    const double sum = total(vs, n, e);
    for (int c = 1; c <= n; ++c) sf(c, e) = vs(c, e) / sum;
  }
  double F = 0.0;  // fraction of the classes n..j
  for (int j = n; j >= 1; --j) {
    const double below = F;  // fraction of the classes n..j+1
    F += sf(j, e);
    if (F < 0.5) continue;
    if (j == n) return diam[n] * 1000.0;
    return std::exp(std::log(diam[j + 1]) + std::log(diam[j] / diam[j + 1]) * (0.5 - below) / (F - below)) *
           1000.0;
  }
  // Half of the mixture is never reached (fractions summing below 0.5).
  return diam[n] * 1000.0;
}

// The capacity of a face (or cell) from its load-free terms and the load of
// its source cell (class volumes v, fractions f); `factor` holds the class
// weights of formula 1 where the run has formed them, else null.
double capacity_from_terms(int formula, const double* t, const cell_classes& v, const cell_classes& f, int n,
                           const double* diam, const double* grav, const double* factor) {
  if (t[0] == 0.0) return 0.0;
  switch (formula) {
    case 1: {
      const int e = load_component(v, f, n);
      double s = 0.0;
      for (int c = 1; c <= n; ++c)
        s += f(c, e) * (factor ? factor[c] : formula1_class_factor(grav[c], diam[c]));
      return t[1] * s;
    }
    case 3: {
      const double d50 = d50_kernel(v, f, n, diam);
      return d50 < 122.0 ? t[1] * std::pow(d50, 0.59) : t[2] * std::pow(d50, -0.39);
    }
    case 4: {
      const double d50 = d50_kernel(v, f, n, diam);
      return d50 < 122.0 ? t[1] * std::pow(d50, 0.478) : t[2] * std::pow(d50, -0.56);
    }
    case 5:
    case 6: {
      // Five ranges of the median diameter (micrometres).
      const double d50 = d50_kernel(v, f, n, diam);
      return t[d50 < 33.0 ? 1 : d50 < 61.0 ? 2 : d50 < 122.0 ? 3 : d50 < 190.0 ? 4 : 5];
    }
    default:
      return t[1];
  }
}

// The step's sediment arrays and constants.
struct sed_step {
  int n = 0;
  int formula = 0;
  int n_terms = 0;
  double dx = 0, dt = 0;
  class_array vs, sf;
  const double* diam;
  const double* grav;
  const double* factor;  // formula 1 class weights
  sed_step(main_state& ms, double dt_ov)
      : n(ms.sed_control.n_sed_classes),
        formula(ms.sed_control.capacity_formula),
        n_terms(capacity_term_count(ms.sed_control.capacity_formula)),
        dx(ms.dx),
        dt(dt_ov),
        vs(ms.ov_sed->vol_sed),
        sf(ms.ov_sed->sed_fract),
        diam(ms.ov_sed->part_diam.data()),
        grav(ms.ov_sed->spec_grav.data()),
        factor(ms.sed_transport_factor.data()),
        lakes(ms.lakes_on && !ms.lake_mask.empty() && !ms.lake_elev.empty()) {}

  bool lakes = false;  // channel lakes lie on the grid

  double capacity(const double* t, long k) const {
    return capacity_from_terms(formula, t, vs[k], sf[k], n, diam, grav, factor);
  }
};

bool lake_cell(const main_state& ms, const sed_step& st, long c) {
  return st.lakes && c >= 1 && ms.lake_mask[c] >= 1;
}

// The water-surface level (m) of cell c, its lake's where `lake` says c
// lies in one.
double surface_level(const main_state& ms, long c, bool lake) {
  return lake ? ms.lake_elev[ms.lake_mask[c]] : ms.ov_depth[c] + ms.elevation[c];
}

// Which face of the outlet cell carries the outlet slope (without channel
// routing): 1 the x face, 2 the y face, 0 none.
int outlet_face(const main_state& ms) {
  const long o = ms.outlet_cell;
  if (ms.channel_on || o < 1 || o > ms.n_cells) return 0;
  if (ms.rightcon[o] == 0) return 1;
  if (ms.belowcon[o] == 0) return 2;
  return 0;
}

// The water-surface level of neighbour c of a cell at level hk, that
// cell's own level where there is no neighbour (so no drop), the lake's
// where `lake` says c lies in one.
double neighbour_level(const main_state& ms, long c, bool lake, double hk) {
  return c == 0 ? hk : surface_level(ms, c, lake);
}

// Phase 1 for cell k. The faces keep their own slopes toward the right and
// lower neighbours for the face capacities of phase 2; the detachment slope
// takes, per axis, the larger drop toward either neighbour on that axis (0
// where neither lies lower), so that a cell draining left or up erodes as
// its mirror draining right or down does (its uphill face would otherwise
// give the drop beside a flow line, whose depth differs from the ground's).
// Each neighbour's level is read once.
void detach_cell(main_state& ms, const sed_step& st, long k, int out_face, splash_rate& rain) {
  ov_sed_record& os = *ms.ov_sed;
  const long r = ms.rightcon[k], b = ms.belowcon[k];
  const long l = ms.leftcon[k], a = ms.abovecon[k];
  const bool kl = lake_cell(ms, st, k), rl = lake_cell(ms, st, r), bl = lake_cell(ms, st, b);
  const double hk = surface_level(ms, k, kl);
  const double hr = neighbour_level(ms, r, rl, hk), hb = neighbour_level(ms, b, bl, hk);
  // A missing neighbour stands at hk: no slope toward it.
  const double face_x = (hk - hr) / st.dx, face_y = (hk - hb) / st.dx;
  ms.sed_slope_x[k] = kl && rl ? 0.0 : face_x;
  ms.sed_slope_y[k] = kl && bl ? 0.0 : face_y;
  // The magnitude of the flows leaving the cell.
  const double qr = ms.ov_qx[k] > 1e-16 ? ms.ov_qx[k] : 0.0;
  const double ql = l != 0 && ms.ov_qx[l] < -1e-16 ? ms.ov_qx[l] : 0.0;
  const double qb = ms.ov_qy[k] > 1e-16 ? ms.ov_qy[k] : 0.0;
  const double qa = a != 0 && ms.ov_qy[a] < -1e-16 ? ms.ov_qy[a] : 0.0;
  ms.sed_out_q[k] = std::sqrt(qr * qr + ql * ql + qb * qb + qa * qa);
  // A lake and its shore toward the right or lower side: no detachment.
  if (kl || rl || bl) return;
  const double hl = neighbour_level(ms, l, lake_cell(ms, st, l), hk);
  const double ha = neighbour_level(ms, a, lake_cell(ms, st, a), hk);
  double Sx = std::max(std::max(face_x, (hk - hl) / st.dx), 0.0);
  double Sy = std::max(std::max(face_y, (hk - ha) / st.dx), 0.0);
  // The outlet face drops by the outlet slope.
  if (k == ms.outlet_cell && out_face != 0) {
    double& slope = out_face == 1 ? ms.sed_slope_x[k] : ms.sed_slope_y[k];
    double& S_axis = out_face == 1 ? Sx : Sy;
    slope = ms.outlet_slope;
    S_axis = std::max(S_axis, ms.outlet_slope);
  }
  const double S = std::sqrt(Sx * Sx + Sy * Sy);
  const double h = ms.ov_depth[k];
  const double I = ms.interception_on ? ms.ri_eff[k] : (ms.rain_rate.empty() ? 0.0 : ms.rain_rate[k]);
  const bool channel_cell = !ms.channel_cells.empty() && ms.channel_cells[k] != 0;
  double* eroded = ms.ov_sed_vol_eroded[k];
  const cell_classes vs = st.vs[k], sf = st.sf[k];
  rain.set(I);
  raindrop_kernel(vs, sf, st.n, rain, h, st.dt, st.dx, os.splash_K[k], channel_cell, eroded);
  const bool block_on = ms.ovr_flow_block_on && !ms.ovr_flow_block.empty();
  const double blocked = block_on ? ms.ovr_flow_block[k] : 0.0;
  double q = ms.sed_out_q[k] / st.dx;
  if (block_on && blocked < 1.0) q /= 1.0 - blocked;
  const double f = block_on ? 1.0 - std::sqrt(blocked) : 1.0;
  double t[6];
  capacity_terms(st.formula, S, h, q, st.dt, st.dx, os.sed_K[k], f, t);
  const double C = st.capacity(t, k);
  if (q > 1e-16) {
    const double area = st.dx * st.dx * (block_on ? 1.0 - blocked : 1.0);
    flow_kernel(vs, sf, st.n, S, h, st.dt, area, os.detach_coef[k], os.detach_exp[k], os.detach_crit[k], C,
                channel_cell, eroded);
  }
}

// A face of cell k toward neighbour m (0 for none): its flow and which
// cell sends.
struct face {
  double Q;
  long src, rcv;
  int block_col;  // face column of the receiving cell
};

// The flow (m3/s) through face d (0 x, 1 y) of cell k, the outlet's own
// where it is the outlet face; cell k sends through the face where it is
// not negative, its right or lower neighbour otherwise.
double face_flow(const main_state& ms, long k, int d, int out_face) {
  if (out_face == d + 1 && k == ms.outlet_cell) return ms.qout;
  return d == 0 ? ms.ov_qx[k] : ms.ov_qy[k];
}

face x_face(const main_state& ms, long k, int out_face) {
  const long r = ms.rightcon[k];
  const double Q = face_flow(ms, k, 0, out_face);
  return Q >= 0.0 ? face{Q, k, r, 4} : face{Q, r, k, 2};
}

face y_face(const main_state& ms, long k, int out_face) {
  const long b = ms.belowcon[k];
  const double Q = face_flow(ms, k, 1, out_face);
  return Q >= 0.0 ? face{Q, k, b, 1} : face{Q, b, k, 3};
}

// The load-free capacity terms of one face.
void face_terms(const main_state& ms, const sed_step& st, const face& fc, double slope, double* t) {
  for (int i = 0; i <= st.n_terms; ++i) t[i] = 0.0;
  if (lake_cell(ms, st, fc.src)) return;
  const bool block_on = ms.ovr_flow_block_on && !ms.ovr_flow_block_frac.empty();
  const double a = block_on ? 1.0 - ms.ovr_flow_block_frac[fc.rcv][fc.block_col] : 1.0;
  if (!(a > 1e-16)) return;  // a closed face carries nothing
  const double q = std::fabs(fc.Q) / st.dx / a;
  capacity_terms(st.formula, std::fabs(slope), ms.ov_depth[fc.src], q, st.dt, st.dx, ms.ov_sed->sed_K[fc.src],
                 a, t);
}

// A face is handled toward a neighbour, or out of the grid where it is the
// outlet face (1 x, 2 y) of the outlet cell.
bool handles_face(const main_state& ms, long k, long neighbour, int out_face, int this_face) {
  return neighbour != 0 || (k == ms.outlet_cell && out_face == this_face);
}

// A channel lake gives fine sediment to the cell classes `rv` its water
// flows into: the lake's concentration times the water volume (q m3/s over
// dt s), never more than the lake holds less what it already gave since the
// channel step last booked it. `record` takes it with `sign` for the
// attached contaminant, `qsmax_src` as a flux.
void release_fine_from_lake(main_state& ms, int lake, const cell_classes& rv, double q, double dt,
                            double* qsmax_src, double* record, double sign) {
  if (ms.event_step == 0 || ms.SS_conc_vol_lake.empty()) return;
  for (int j = 1; j <= ms.n_fine_classes; ++j) {
    const int c = ms.ov_sed->sed_class[j];
    const double room = std::max(0.0, ms.SS_vol_lake[lake][j] - ms.SS_vol_lake_to_overland[lake][j]);
    const double amount = std::min(std::fabs(ms.SS_conc_vol_lake[lake][j]) * q * dt, room);
    rv(c, suspended) += amount;
    ms.SS_vol_lake_to_overland[lake][j] += amount;
    ms.sed_vol_overland_to_lake[lake][c] -= amount;
    if (qsmax_src) qsmax_src[c] += amount / dt;
    if (record) {
      record[c] += sign * amount;
      record[0] += sign * amount;
    }
  }
}

void release_from_lake(main_state& ms, const sed_step& st, const face& fc, double* qsmax_src, double* record,
                       double sign) {
  release_fine_from_lake(ms, ms.lake_mask[fc.src], st.vs[fc.rcv], std::fabs(fc.Q), st.dt, qsmax_src, record,
                         sign);
}

// Volume m of class c that overland water brings a channel lake through its
// cell `rv`: the lake's books take it, and sand settles on the lake cell.
void give_lake(main_state& ms, const cell_classes& rv, int lake, int c, double m) {
  if (ms.sand[c]) rv(c, deposited) += m;
  ms.sed_vol_overland_to_lake[lake][c] += m;
}

// Phase 2 moves the suspended load across the faces in passes that read
// only the volumes the cells held at its start, so no cell passes on in the
// step what another face gave it and the result does not depend on the
// direction the water flows: the capacity of every face, the share of those
// capacities each sending cell can give (keeping each cell's load at the
// start), then per cell what left and what arrived, each face's volumes
// formed from its source's kept load wherever they are needed. Faces are
// numbered 2 k (x face of cell k) and 2 k + 1 (y face).

// The face of cell k in direction d (0 x, 1 y), false where it has none.
bool face_of(const main_state& ms, long k, int d, int out_face, face& fc) {
  if (d == 0) {
    if (!handles_face(ms, k, ms.rightcon[k], out_face, 1)) return false;
    fc = x_face(ms, k, out_face);
  } else {
    if (!handles_face(ms, k, ms.belowcon[k], out_face, 2)) return false;
    fc = y_face(ms, k, out_face);
  }
  return true;
}

// The suspended load of a sending cell at the start of the phase, as its
// faces' capacities weigh it: the total P and, for formula 1, the classes
// weighed by their factors (s / P the weight of the load).
struct source_load {
  double P = 0.0, s = 0.0;
  source_load(const sed_step& st, const cell_classes& v) : P(total(v, st.n, suspended)) {
    if (st.formula == 1 && P >= 1e-16)
      for (int c = 1; c <= st.n; ++c) s += v(c, suspended) * st.factor[c];
  }
};

// The capacity (m3 in the step) of a face whose source is a land cell, from
// the source's load at the start of the phase; 0 where the face carries no
// water, -1 where no land cell sends through it.
double face_capacity(const main_state& ms, const sed_step& st, const face& fc, const double* t,
                     const source_load& load) {
  if (fc.src < 1 || lake_cell(ms, st, fc.src)) return -1.0;
  if (t[0] == 0.0) return 0.0;
  // Formula 1 weighs the classes by their share of the suspended load.
  if (st.formula == 1 && load.P >= 1e-16) return std::fabs(t[1] * load.s / load.P);
  return std::fabs(st.capacity(t, fc.src));
}

// The cells owning the up to four faces of cell j, face e in direction
// e / 2 (0 x, 1 y): its left neighbour and itself, then its upper neighbour
// and itself (0 where there is none).
struct face_owners {
  long k[4];
  face_owners(const main_state& ms, long j) : k{ms.leftcon[j], j, ms.abovecon[j], j} {}
};

// Per cell j, the first pass: the capacity of every face j sends through
// (from its load-free terms, formed here, and j's load at the start of the
// phase), each face written by its sending cell alone, or by its own cell
// where no cell of the grid sends through it; the part of j's load each of
// those faces moves, so that together they never move more than its load
// (shared in proportion to their capacities); and j's load at the start,
// kept per class and in total for the faces that move it.
void capacities_and_shares(main_state& ms, const sed_step& st, int out_face) {
  const long n = ms.n_cells;
  double* cap = ms.sed_face_cap.data();
  double* part = ms.sed_face_part.data();
  const long w = st.n + 1;
  double* start = ms.sed_susp_start.data();
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
  for (long j = 1; j <= n; ++j) {
    const cell_classes v = st.vs[j];
    double* kept = start + j * w;
    for (int c = 1; c <= st.n; ++c) kept[c] = v(c, suspended);
    const source_load load(st, v);
    const double P = load.P;
    kept[0] = P;
    const face_owners owner(ms, j);
    long sent[4];  // the faces j sends through
    int n_sent = 0;
    double D = 0.0;
    for (int e = 0; e < 4; ++e) {
      const long k = owner.k[e];
      if (k == 0) continue;
      const int d = e / 2;
      const long f = 2 * k + d;
      face fc;
      const bool exists = face_of(ms, k, d, out_face, fc);
      if (exists && fc.src == j) {
        double t[max_capacity_terms + 1];
        face_terms(ms, st, fc, d == 0 ? ms.sed_slope_x[k] : ms.sed_slope_y[k], t);
        cap[f] = face_capacity(ms, st, fc, t, load);
        sent[n_sent++] = f;
        if (cap[f] > 1e-16) D += cap[f];
      } else if (k == j && !(exists && fc.src >= 1)) {
        cap[f] = -1.0;
      }
    }
    // A source left with nothing (or a round-off below nothing) sends
    // nothing; one whose faces could carry more than it holds sends what
    // it holds.
    const double share = D > P ? (P > 0.0 ? P / D : 0.0) : 1.0;
    for (int e = 0; e < n_sent; ++e) {
      const long f = sent[e];
      part[f] = P > 1e-16 ? std::min(cap[f] * share, P) / P : 0.0;
    }
  }
}

bool into_lake(const main_state& ms, const sed_step& st, long rcv) {
  return lake_cell(ms, st, rcv) && !ms.sed_vol_overland_to_lake.empty();
}

// What the gather reads and adds to: the faces' capacities and parts and
// the cells' loads of the first pass, the flux map and the signed records
// of the attached contaminant (x faces, y faces) where the run keeps them.
struct gather_arrays {
  const double* cap;
  const double* part;
  const double* start;
  long w;
  int out_face;
  bool flux_map;
  dmat* rec[2];
  gather_arrays(main_state& ms, const sed_step& st, int out_face_)
      : cap(ms.sed_face_cap.data()),
        part(ms.sed_face_part.data()),
        start(ms.sed_susp_start.data()),
        w(st.n + 1),
        out_face(out_face_),
        flux_map(ms.sed_control.max_sed_flux_on && !ms.ov_sed->ov_qsmax.empty()),
        rec{ms.sed_contam_on && !ms.ov_sed_vol_qsx.empty() ? &ms.ov_sed_vol_qsx : nullptr,
            ms.sed_contam_on && !ms.ov_sed_vol_qsy.empty() ? &ms.ov_sed_vol_qsy : nullptr} {}
};

// For cell j: what its faces took out of its load and brought into it (a
// lake cell's arrivals go to the lake afterwards), the capacity of the
// faces it sends through (qsx, qsy: its own face where it sends through it,
// else its left or upper one), and the signed record of what its own faces
// took out of it (x face, then y face). Whoever sends through a face is
// read from the sign of its flow, as the first pass chose it.
void gather_cell(main_state& ms, const sed_step& st, const gather_arrays& g, long j) {
  ov_sed_record& os = *ms.ov_sed;
  const cell_classes v = st.vs[j];
  double* qsmax = g.flux_map ? os.ov_qsmax[j] : nullptr;
  const bool to_lake = into_lake(ms, st, j);
  const face_owners owner(ms, j);
  for (int e = 0; e < 4; ++e) {
    const long k = owner.k[e];
    if (k == 0) continue;
    const int d = e / 2;
    const long f = 2 * k + d;
    const bool own = e == 1 || e == 3;
    const double cap = g.cap[f];
    // Where a land cell sends through the face (capacity not negative),
    // the face's own cell sends where its flow is not negative.
    const bool sends = (face_flow(ms, k, d, g.out_face) >= 0.0) == own;
    if (sends && cap >= 0.0) (d == 0 ? os.qsx : os.qsy)[j] = cap;
    if (!(cap > 1e-16)) continue;
    const long src = sends ? j : (own ? (d == 0 ? ms.rightcon[j] : ms.belowcon[j]) : k);
    const double* load = g.start + src * g.w;
    const double part = g.part[f];
    const bool has = load[0] > 1e-16;  // else the face moves nothing
    double* record = own && has && g.rec[d] ? (*g.rec[d])[j] : nullptr;
    if (sends) {
      for (int c = 1; c <= st.n; ++c) {
        const double m = has ? load[c] * part : 0.0;
        v(c, suspended) -= m;
        if (qsmax) qsmax[c] += m / st.dt;
        if (record) {
          record[c] += m;
          record[0] += m;
        }
      }
    } else {
      for (int c = 1; c <= st.n; ++c) {
        const double m = has ? load[c] * part : 0.0;
        if (!to_lake) v(c, suspended) += m;
        if (record) {
          record[c] -= m;
          record[0] -= m;
        }
      }
    }
  }
}

// What crossed the outlet face into cell 0 is booked to the outlet cell.
void book_outlet(main_state& ms, const sed_step& st, const double* load, double part) {
  const cell_classes o = st.vs[ms.outlet_cell];
  const bool attached = ms.sed_contam_on && !ms.sed_outlet_vol.empty();
  for (int c = 1; c <= st.n; ++c) {
    const double v = load[0] > 1e-16 ? load[c] * part : 0.0;
    o(c, discharged) += v;
    o(0, discharged) += v;
    ms.ov_sed->outlet_vol_step += v;
    if (attached) {
      ms.sed_outlet_vol[c] += v;
      ms.sed_outlet_vol[0] += v;
    }
  }
}

// After every face: the outlet face books what left the grid, and, in cell
// order, the lakes give fine sediment to the cells their water flows into
// and take what flows into them (sand settles on the lake cell).
void lake_and_outlet_faces(main_state& ms, const sed_step& st, int out_face) {
  const long w = st.n + 1;
  const double* cap = ms.sed_face_cap.data();
  const double* part = ms.sed_face_part.data();
  const double* start = ms.sed_susp_start.data();
  face fc;
  if (out_face >= 1 && face_of(ms, ms.outlet_cell, out_face - 1, out_face, fc)) {
    const long f = 2 * ms.outlet_cell + (out_face - 1);
    if (fc.rcv == 0 && cap[f] > 1e-16) book_outlet(ms, st, start + fc.src * w, part[f]);
  }
  if (!st.lakes) return;
  ov_sed_record& os = *ms.ov_sed;
  dmat* rec[2] = {ms.sed_contam_on && !ms.ov_sed_vol_qsx.empty() ? &ms.ov_sed_vol_qsx : nullptr,
                  ms.sed_contam_on && !ms.ov_sed_vol_qsy.empty() ? &ms.ov_sed_vol_qsy : nullptr};
  for (long k = 1; k <= ms.n_cells; ++k) {
    for (int d = 0; d <= 1; ++d) {
      const long f = 2 * k + d;
      if (!face_of(ms, k, d, out_face, fc)) continue;
      if (lake_cell(ms, st, fc.src)) {
        if (!lake_cell(ms, st, fc.rcv) && fc.rcv >= 1) {
          double* qsmax_src = ms.sed_control.max_sed_flux_on ? os.ov_qsmax[fc.src] : nullptr;
          release_from_lake(ms, st, fc, qsmax_src, rec[d] ? (*rec[d])[k] : nullptr, fc.src == k ? 1.0 : -1.0);
        }
        continue;
      }
      if (!(cap[f] > 1e-16) || fc.src < 1 || fc.rcv < 1 || !into_lake(ms, st, fc.rcv)) continue;
      const double* load = start + fc.src * w;
      const cell_classes rv = st.vs[fc.rcv];
      const int lake = ms.lake_mask[fc.rcv];
      for (int c = 1; c <= st.n; ++c) give_lake(ms, rv, lake, c, load[0] > 1e-16 ? load[c] * part[f] : 0.0);
    }
  }
}

// Phase 3 for cell k: the suspended load settles; still water by the fall
// of the particles through the depth in the step, flowing water over the
// cell length, a dry cell whole.
void settle_cell(main_state& ms, const sed_step& st, long k) {
  if (lake_cell(ms, st, k)) return;
  const double h = ms.ov_depth[k];
  double u = h > 1e-16 ? ms.sed_out_q[k] / (st.dx * h) : 0.0;
  const bool block_on = ms.ovr_flow_block_on && !ms.ovr_flow_block.empty();
  if (block_on && ms.ovr_flow_block[k] < 1.0) u /= 1.0 - ms.ovr_flow_block[k];
  const cell_classes vs = st.vs[k];
  double* dep = ms.ov_sed_vol_deposited[k];
  for (int c = 1; c <= st.n; ++c) {
    if (vs(c, suspended) == 0.0) continue;
    double frac = 1.0;
    if (u > 1e-16 && h > 1e-16) {
      frac = 1.0 - exp_or_zero(-ms.sed_settle_frac[c] / (u * h));
    } else if (h > 1e-16) {
      frac = std::min(1.0, ms.sed_fall_velocity[c] * st.dt / h);
    }
    const double s = frac * vs(c, suspended);
    vs(c, deposited) += s;
    vs(c, suspended) -= s;
    dep[c] += s;
    dep[0] += s;
  }
}

bool cell_has_nan(const sed_step& st, long k) {
  const cell_classes vs = st.vs[k];
  for (int c = 1; c <= st.n; ++c)
    if (std::isnan(vs(c, suspended)) || std::isnan(vs(c, parent)) || std::isnan(vs(c, deposited)))
      return true;
  return false;
}

void report_nan_volumes(const sed_step& st, long n_cells) {
  for (long k = 1; k <= n_cells; ++k) {
    const cell_classes vs = st.vs[k];
    for (int c = 1; c <= st.n; ++c) {
      if (std::isnan(vs(c, suspended)))
        std::printf("PT 3 suspended soil particle %2d=Nan at grid %ld\n", c, k);
      if (std::isnan(vs(c, parent))) std::printf("PT 3 eroded soil particle %2d=Nan at grid %ld\n", c, k);
      if (std::isnan(vs(c, deposited)))
        std::printf("PT 3 deposited soil particle %2d=Nan at grid %ld\n", c, k);
    }
    std::fflush(stdout);
  }
}

void copy_outputs(main_state& ms, const sed_step& st, long k) {
  ov_sed_record& os = *ms.ov_sed;
  if (ms.sed_control.max_sed_flux_on) {
    double s = 0.0;
    for (int c = 1; c <= st.n; ++c) s += os.ov_qsmax[k][c];
    os.ov_qsmax[k][0] = s;
  }
  if (ms.sed_control.vol_sed_susp_on) {
    const cell_classes vs = st.vs[k];
    double s = 0.0;
    for (int c = 1; c <= st.n; ++c) s += os.ov_qsconc[k][c] = vs(c, suspended);
    os.ov_qsconc[k][0] = s;
  }
}

// Phase 3 for cell k with its output copies; true where a volume of the
// cell is not a number.
bool settle_and_check(main_state& ms, const sed_step& st, long k, bool copies) {
  settle_cell(ms, st, k);
  const bool nan = cell_has_nan(st, k);
  if (copies) copy_outputs(ms, st, k);
  return nan;
}

}  // namespace

double formula1_class_factor(double spec_grav, double diam_mm) {
  const double g = spec_grav - 1.0;
  return 1.0 / (g * g * (diam_mm / 1000.0));
}

int capacity_term_count(int formula) {
  switch (formula) {
    case 3:
    case 4:
      return 2;
    case 5:
    case 6:
      return 5;
    default:
      return 1;
  }
}

void capacity_terms(int formula, double S, double h, double q, double dt, double dx, double sed_K, double f,
                    double* t) {
  const int nt = capacity_term_count(formula);
  for (int i = 0; i <= nt; ++i) t[i] = 0.0;
  if (q < 1e-16 || h < 1e-16) return;
  t[0] = 1.0;
  const double V = q / h;
  const double B = dt * dx / sed_density;  // mass (kg/m per s) to volume of the step
  const double scale = B * f / 10.0;
  switch (formula) {
    case 1:
      t[1] = 0.05 * dx * V * V * pow_three_halves(S * h) / sqrt_gravity * dt * sed_K * f;
      break;
    case 2:
      t[1] = 1.7e8 * std::pow(S, 1.6667) * std::pow(q, 2.035) * sed_K * B;
      break;
    case 3: {
      const double w = V * S * 100.0;
      t[1] = 0.006025596 * std::pow(w, 1.52) * scale;
      t[2] = 0.316227766 * std::pow(w, 2.59) * scale;
      break;
    }
    case 4: {
      const double W = pow_three_halves(h * water_unit_weight * S * V * 1000.0);
      t[1] = 1.977e-6 * std::pow(W, 1.044) * scale;
      t[2] = 4.6e-7 * std::pow(W, 1.75) * scale;
      break;
    }
    case 5: {
      static constexpr double coef[6] = {0, 6.16595, 10.96478, 9.332543, 64.56542, 20.41738};
      static constexpr double s_exp[6] = {0, 1.9, 1.94, 1.77, 2.96, 2.81};
      static constexpr double q_exp[6] = {0, 1.1, 1.19, 1.79, 2.18, 3.1};
      const double Q = q * 100.0 * 100.0;
      for (int i = 1; i <= 5; ++i) t[i] = coef[i] * std::pow(S, s_exp[i]) * std::pow(Q, q_exp[i]) * scale;
      break;
    }
    case 6: {
      static constexpr double threshold[6] = {0, 1.4, 1.4, 1.45, 1.55, 1.8};
      static constexpr double expo[6] = {0, 2.88, 2.95, 3.74, 4.14, 5.06};
      static constexpr double coef[6] = {0, 0.035, 0.052, 0.029, 0.024, 0.0092};
      const double u_star = std::sqrt(h * water_unit_weight * S / water_density) * 100.0;  // cm/s
      for (int i = 1; i <= 5; ++i)
        t[i] = u_star > threshold[i] ? coef[i] * std::pow(u_star - threshold[i], expo[i]) * scale : 0.0;
      break;
    }
    default:
      t[1] = q;
      break;
  }
}

double ov_transport_capacity(int formula, long k, double S, double h, double q, double dt, double dx,
                             d3d& sed_fract, const dvec& part_diam, const dvec& spec_grav, double sed_K,
                             int n_classes, double mass_to_volume, d3d& vol_sed, double f) {
  (void)mass_to_volume;  // the same dt dx / 2645.23 is formed from dt and dx
  double t[6];
  capacity_terms(formula, S, h, q, dt, dx, sed_K, f, t);
  return capacity_from_terms(formula, t, class_array(vol_sed)[k], class_array(sed_fract)[k], n_classes,
                             part_diam.data(), spec_grav.data(), nullptr);
}

double sediment_d50(long k, int n_classes, const dvec& part_diam, d3d& vol_sed, d3d& sed_fract) {
  return d50_kernel(class_array(vol_sed)[k], class_array(sed_fract)[k], n_classes, part_diam.data());
}

void raindrop_detachment(long k, double I, double h, d3d& sed_fract, d3d& vol_sed, double dt, double dx,
                         double splash_K, double coef, double expo, int n_classes, const ivec& channel_cells,
                         dmat& eroded) {
  const bool channel_cell = !channel_cells.empty() && channel_cells[k] != 0;
  splash_rate rain;
  rain.I = I;
  rain.drop = 0.00124 * std::pow(I, 0.182);
  rain.rate = std::pow(I, expo) * coef;
  raindrop_kernel(class_array(vol_sed)[k], class_array(sed_fract)[k], n_classes, rain, h, dt, dx, splash_K,
                  channel_cell, eroded[k]);
}

double flow_detachment(long k, double S, double h, d3d& sed_fract, d3d& vol_sed, double dt, double dx,
                       double coef, double expo, double crit, int n_classes, const ivec& channel_cells,
                       dmat& eroded, double C, int block_on, const dvec& block) {
  const bool channel_cell = !channel_cells.empty() && channel_cells[k] != 0;
  const double area = dx * dx * (block_on && !block.empty() ? 1.0 - block[k] : 1.0);
  return flow_kernel(class_array(vol_sed)[k], class_array(sed_fract)[k], n_classes, S, h, dt, area, coef,
                     expo, crit, C, channel_cell, eroded[k]);
}

namespace {

double seconds_since(std::chrono::steady_clock::time_point& t) {
  const auto now = std::chrono::steady_clock::now();
  const double s = std::chrono::duration<double>(now - t).count();
  t = now;
  return s;
}

void sediment_step(main_state& ms, double dt_ov, sediment_phase_times* times) {
  if (!ms.ov_sed || ms.ov_sed->vol_sed.empty() || ms.sed_slope_x.empty() || !(dt_ov > 0.0)) return;
  auto clock = std::chrono::steady_clock::now();
  const sed_step st(ms, dt_ov);
  const long n_cells = ms.n_cells;
  const int out_face = outlet_face(ms);
  for (int c = 1; c <= st.n; ++c) ms.sed_settle_frac[c] = st.dx * ms.sed_fall_velocity[c];
  ov_sed_record& os = *ms.ov_sed;
  os.outlet_vol_step = 0.0;
  const bool flux_map = ms.sed_control.max_sed_flux_on && !os.ov_qsmax.empty();
  // Every flux of the step is counted from zero, whichever cell sends it.
  if (flux_map) std::fill(os.ov_qsmax.data(), os.ov_qsmax.data() + os.ov_qsmax.cell_count(), 0.0);
#pragma omp parallel if (n_cells >= parallel_min_items)
  {
    splash_rate rain;
#pragma omp for schedule(static)
    for (long k = 1; k <= n_cells; ++k) detach_cell(ms, st, k, out_face, rain);
  }
  if (times) times->detach += seconds_since(clock);
  capacities_and_shares(ms, st, out_face);
  const gather_arrays g(ms, st, out_face);
  int nan_found = 0;
  const bool copies = ms.sed_control.max_sed_flux_on || ms.sed_control.vol_sed_susp_on;
  if (st.lakes) {
    // The lakes give their fine sediment to cells after every face and
    // before the cells settle.
#pragma omp parallel for schedule(static) if (n_cells >= parallel_min_items)
    for (long k = 1; k <= n_cells; ++k) gather_cell(ms, st, g, k);
    lake_and_outlet_faces(ms, st, out_face);
    if (times) times->sweep += seconds_since(clock);
#pragma omp parallel for schedule(static) reduction(max : nan_found) if (n_cells >= parallel_min_items)
    for (long k = 1; k <= n_cells; ++k)
      if (settle_and_check(ms, st, k, copies)) nan_found = 1;
  } else {
    // Without lakes a cell settles as soon as its faces are gathered: no
    // later step of the phase changes its load (the outlet face books only
    // what left the grid), so its volumes are read and written once.
#pragma omp parallel for schedule(static) reduction(max : nan_found) if (n_cells >= parallel_min_items)
    for (long k = 1; k <= n_cells; ++k) {
      gather_cell(ms, st, g, k);
      if (settle_and_check(ms, st, k, copies)) nan_found = 1;
    }
    lake_and_outlet_faces(ms, st, out_face);
    if (times) times->sweep += seconds_since(clock);
  }
  if (nan_found) report_nan_volumes(st, n_cells);
  if (times) times->settle += seconds_since(clock);
}

}  // namespace

void ov_sediment_transport(main_state& ms, double dt_ov) { sediment_step(ms, dt_ov, nullptr); }

void carry_sediment_over_low_spot(main_state& ms, long from, int from_lake, long to, int to_lake, double v,
                                  double from_water) {
  if (!ms.ov_sed || ms.sed_control.erosion_on != 1 || ms.sed_transport_mode != 1 || !(v > 0.0)) return;
  d3d& vol = ms.ov_sed->vol_sed;
  // Between two channel lakes the water stays in the lakes' own books.
  if (vol.empty() || (from_lake > 0 && to_lake > 0)) return;
  const class_array vs(vol);
  const cell_classes dst = vs[to];
  // The attached contaminant follows the sediment volumes recorded on the
  // face the spot lies on (positive from the face's cell to its right or
  // lower neighbour), as it follows those of the faces.
  double* record = nullptr;
  double sign = 1.0;
  if (ms.sed_contam_on) {
    dmat* rec = nullptr;
    long owner = 0;
    if (ms.rightcon[from] == to || ms.rightcon[to] == from) {
      rec = &ms.ov_sed_vol_qsx;
      owner = ms.rightcon[from] == to ? from : to;
    } else if (ms.belowcon[from] == to || ms.belowcon[to] == from) {
      rec = &ms.ov_sed_vol_qsy;
      owner = ms.belowcon[from] == to ? from : to;
    }
    if (rec && !rec->empty()) {
      record = (*rec)[owner];
      sign = owner == from ? 1.0 : -1.0;
    }
  }
  if (from_lake > 0) {
    release_fine_from_lake(ms, from_lake, dst, v, 1.0, nullptr, record, sign);
    return;
  }
  if (!(from_water > tiny_amount)) return;
  const double share = std::min(1.0, v / from_water);
  const cell_classes src = vs[from];
  const bool lake_books = to_lake > 0 && !ms.sed_vol_overland_to_lake.empty();
  for (int c = 1; c <= ms.sed_control.n_sed_classes; ++c) {
    const double m = std::max(src(c, suspended), 0.0) * share;
    if (!(m > 0.0)) continue;
    src(c, suspended) -= m;
    if (lake_books) give_lake(ms, dst, to_lake, c, m);
    else dst(c, suspended) += m;
    if (record) {
      record[c] += sign * m;
      record[0] += sign * m;
    }
  }
}

void ov_sediment_transport_timed(main_state& ms, double dt_ov, sediment_phase_times& times) {
  sediment_step(ms, dt_ov, &times);
}

void move_ground_by_sediment(main_state& ms, long k, double volume) {
  if (ms.adjust_elev_on != 1 || is_channel_lake_cell(ms, k) || in_overland_lake(ms, k)) return;
  ms.elevation[k] += volume / (ms.dx * ms.dx);
}

void book_overland_sediment_step(main_state& ms) {
  if (!ms.ov_sed || ms.ov_sed->ov_qsvol.empty() || ms.ov_sed_vol_eroded.empty()) return;
  const long n_cells = ms.n_cells;
  const int n = ms.sed_control.n_sed_classes;
  const bool adjust = ms.adjust_elev_on == 1;
  // The sediment-attached contaminants read the volumes at their split,
  // which clears them; nothing else reads them, and volumes kept past the
  // step would be booked again at every step after (soil constituents
  // without attached contaminants moved the ground by the run's whole
  // erosion each step).
  const bool keep = ms.sed_contam_on != 0;
  ov_sed_record& os = *ms.ov_sed;
#pragma omp parallel for schedule(static) if (n_cells >= parallel_min_items)
  for (long k = 1; k <= n_cells; ++k) {
    double* dep = ms.ov_sed_vol_deposited[k];
    double* ero = ms.ov_sed_vol_eroded[k];
    double* net = os.ov_qsvol[k];
    for (int c = 0; c <= n; ++c) net[c] += dep[c] - ero[c];
    // (A lake's bed kept its ground: a bed moved under it moved 0.94 m3 of
    // a drawn valley's overland lake unbooked.)
    if (adjust) move_ground_by_sediment(ms, k, dep[0] - ero[0]);
    if (!keep) {
      for (int c = 0; c <= n; ++c) dep[c] = ero[c] = 0.0;
    }
  }
}

}  // namespace kavro
