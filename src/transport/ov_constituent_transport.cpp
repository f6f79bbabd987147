// Transport of the dissolved constituents over the land surface: once per
// constituent interval every cell releases its pending sources and sinks
// (the cell budget) into its mass, then each constituent is advected with
// the mean face flows of the overland routing and dispersed between
// neighbours, one direction after the other, each by a predictor and a
// corrector. The sources and sinks act before the faces because the routed
// depths the faces work over already hold all of the span's rain,
// infiltration and outflow: a cell's mass and water then agree at every
// stage of the sweeps, and an even tracer stays even whatever the
// dispersion. Fluxes are computed per face from read-only concentrations and
// gathered per cell from its own upper (left) face and its lower (right)
// neighbour's, so each cell is written by one thread only.
#include "transport/ov_constituent_transport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "framework/event_volumes.h"
#include "framework/main_state.h"
#include "framework/run_clock.h"
#include "framework/parallel_sum.h"
#include "overland/held_depth.h"
#include "transport/constituent_math.h"
#include "transport/nutrient_seams.h"
#include "transport/ov_constituent_kinetics.h"
#include "transport/transport_steps.h"

namespace kavro {

namespace {

// Per-cell budget terms of one constituent, summed after the cell loop.
enum budget_term : int {
  term_exfil,
  term_uptake,
  term_decay,
  term_sed,
  term_infil,
  term_nsm_in,
  term_nsm_out,
  term_qlat,
  term_qlat_short,  // mass the channels took with the water that the cell no longer held
  term_out,
  term_bound,  // mass that reached a held-depth boundary cell, out with the water the boundary takes
  term_neg,
  term_count
};

// A cell the transport leaves alone: a lake cell. A cell the lake has just
// spread over is the lake's too: its water and that water's mass went to
// the lake as it flooded (give_flooded_cell_mass), and the water its faces
// exchange is the lake's, at the lake's concentration. A cell the last
// extent update took out of the lake is land again: it left the lake dry,
// and the water its faces carry in and out is routed, so its mass moves
// with it (before, it sat out the step, and the mass its neighbours sent it
// went to no lake: 11 % of a tracer's rain lost on a drawn valley whose lake
// spread and fell back under an initial depth of 0.3 m).
bool inactive_cell(const main_state& ms, long j) { return ms.lakes_on && ms.lake_mask[j] > 0; }

// The outlet cell of a grid without channels, whose water leaves the
// watershed over the land, or 0 (a lake's cell: the lake discharges it).
long exit_cell(const main_state& ms) {
  const long k = ms.outlet_cell;
  return ms.channel_on || k < 1 || inactive_cell(ms, k) ? 0 : k;
}

// The depth of the water the outlet cell k discharged since the last
// transport step, on its open share: the sweeps count it in the cell.
double exit_depth(const main_state& ms, long k) {
  return ms.ov_outlet_vol_con / (ms.dx * ms.dx * open_share(ms, k));
}

// The dissolved mass of constituent i on cell j goes to lake `lake`'s
// overland pool; the cell keeps none. Returns the mass that left the cell.
double hand_to_lake(main_state& ms, int i, long j, int lake) {
  const double held = ms.ov_constituent_mass[i][j];
  double m = held;
  // What the stream drew from the cell with the water that crossed the bank
  // since the last transport step has gone on down the channel: the cell
  // pays it first, booked as lost to the stream, as its budget would, and
  // the lake takes the rest. A lake's cell has no budget of its own; before,
  // the lake took that mass too and the stream's share was also booked as
  // pending: the overland books gave 0.19 % more than entered them where a
  // lake took a channel node's cell.
  if (ms.channel_on && !ms.ov_gst_cell_mass.empty() && i <= ms.ov_gst_cell_mass.size()) {
    double& owed = ms.ov_gst_cell_mass[i][j];
    const double paid = std::clamp(owed, 0.0, std::max(m, 0.0));
    owed -= paid;
    m -= paid;
    ms.OV_QLAT_MASS[i] += paid / grams_per_kg;
    ms.event_ov_qlat_mass[i] += paid / grams_per_kg;
  }
  ms.lake_ov_inflow_mass[i][lake] += m;
  ms.ov_constituent_mass[i][j] = ms.ov_constituent_conc[i][j] = 0.0;
  return held;
}

// Takes the released part of a pending amount out of it and out of the mass
// left r; a sink larger than r is cut to r and empties the accumulator.
double take_sink(double& pending, double x, double interval, double& r) {
  double part = release_fraction(x, interval, pending);
  if (part > r) {
    part = r;
    pending = 0.0;
  } else {
    pending -= part;
  }
  r -= part;
  return part;
}

// A signed amount: gains add, a loss is cut to the mass left.
double take_signed(double& pending, double x, double interval, double& r) {
  const double part = release_fraction(x, interval, pending);
  if (part >= 0.0) {
    pending -= part;
    r += part;
    return part;
  }
  double loss = -part;
  if (loss > r) {
    loss = r;
    pending = 0.0;
  } else {
    pending += loss;
  }
  r -= loss;
  return -loss;
}

// What one direction's faces do to the water of the cells over a span: the
// face flows (entry k the face between cell k and its downstream neighbour,
// toward it) turned into a depth change by f (s/m2) and the flow-blocked
// fraction of each cell.
struct depth_change_view {
  const double* q;
  const int* up;
  double f;
  const double* block;
};

// The depth of cell j before one direction's faces acted, from its depth
// h_end after them (held-depth and inactive lake cells keep theirs).
inline double depth_before(const main_state& ms, const depth_change_view& d, double h_end, long j) {
  if (inactive_cell(ms, j) || is_held_depth_cell(ms, j)) return h_end;
  double dh = d.f * ((d.up[j] ? d.q[d.up[j]] : 0.0) - d.q[j]);
  return std::max(h_end - dh / open_share_of(d.block, j), 0.0);
}

struct sweep_view {
  const double* depth;      // depth after the direction (m)
  const double* disp;
  const double* q;      // face flow of the upstream neighbour (toward the cell), times `scale` in m3/s
  double scale;
  const int* up;        // upstream neighbour (above or left)
  const int* down;      // downstream neighbour (below or right)
  const double* lake_conc;  // [lake] concentration of the constituent, or null without lakes
  const main_state* ms;
  // Sub-steps: the part of the direction's depth change done by the end of
  // the current sub-step (1 for the last or only one), and by its start.
  double frac;
  double frac_start;
  bool dispersing;  // some cell has a dispersion coefficient above 0
  depth_change_view dc;
  // The outlet cell of a grid without channels and the depth of the water it
  // discharged over the span, which its mass leaves with after the sweeps:
  // added to the routed depth for the second direction (the first
  // direction's depths hold it already).
  long exit_cell;
  double exit_depth;
};

// The depth of cell j once the part `frac` of the direction's depth change
// is done: the water moves evenly over the span, so a tracer of even
// concentration stays even.
inline double depth_at(const sweep_view& v, long j, double frac) {
  const double h1 = v.depth[j] + (j == v.exit_cell ? v.exit_depth : 0.0);
  if (frac >= 1.0) return h1;
  const double h0 = depth_before(*v.ms, v.dc, h1, j);
  return h0 + (h1 - h0) * frac;
}

// Dispersive and advective flux (g/s) into cell j through its upstream face,
// from concentrations c, which stand over the depths `h` (those of the start
// of the sub-step, for its predictor) or, where h is null, over the depths
// at its end (for the corrector). Dispersion acts between two cells that
// both hold water there; a cell that is dry at the start of a sub-step has
// no concentration yet (0), and water that reaches it later in the sub-step
// would otherwise draw its neighbour's mass into it as if it were clean
// water.
inline void face_flux(const sweep_view& v, long j, const double* c, const double* h, double& fd, double& fa) {
  fd = fa = 0.0;
  const long n = v.up[j];
  if (n == 0) return;
  const double q = v.q[n] * v.scale;
  if (v.lake_conc) {
    const bool in_j = inactive_cell(*v.ms, j), in_n = inactive_cell(*v.ms, n);
    if (in_j && in_n) return;
    if (in_j) {
      fa = q * (q > 0.0 ? c[n] : v.lake_conc[v.ms->lake_mask[j]]);
      return;
    }
    if (in_n) {
      fa = q * (q > 0.0 ? v.lake_conc[v.ms->lake_mask[n]] : c[j]);
      return;
    }
  }
  if (v.disp[j] > 0.0 && v.disp[n] > 0.0) {
    const double hj = h ? h[j] : depth_at(v, j, v.frac), hn = h ? h[n] : depth_at(v, n, v.frac);
    if (hj > tiny_amount && hn > tiny_amount) fd = std::min(hj * v.disp[j], hn * v.disp[n]) * (c[n] - c[j]);
  }
  fa = q >= 0.0 ? q * c[n] : q * c[j];
}

}  // namespace

void ov_cell_contam_budget(main_state& ms, int i, long j, double x, double* terms, long stride) {
  if (ms.lakes_on && ms.lake_mask[j] > 0) return;
  double r = ms.con_work_mass[static_cast<size_t>(j)];
  // The exchange with the sediment-attached store first: that store has
  // booked its side of it already, so the surface must be able to pay it.
  if (ms.sed_contam_on && !ms.sed_source_cell_mass.empty())
    terms[term_sed * stride] = take_signed(ms.sed_source_cell_mass[i][j], x, x, r);
  if (ms.channel_on) {
    // The channel booked the cell's concentration times the water that
    // crossed the bank at its last step, and has carried that mass on: it
    // leaves the cell's starting mass, before the sinks of this step
    // (infiltration, decay) take their share and before the faces move the
    // span's water. Between events the surface transport sleeps while the
    // stream may still draw on the cells, and by its next step the channel
    // holds nothing to give back; and a cell the channel emptied would
    // otherwise pass on, with the water that refills it, the mass of water
    // it no longer has. A cell that holds less gives what it has; the rest
    // goes back out of the channel after the cell loop.
    double& owed = ms.ov_gst_cell_mass[i][j];
    const double before = owed;
    const double taken = take_sink(owed, x, ms.gst_mass_secs, r);
    terms[term_qlat * stride] = taken;
    if (owed == 0.0 && before - taken > 0.0) terms[term_qlat_short * stride] = before - taken;
  }
  if (ms.water_table_on && !ms.yes_exfil.empty() && ms.yes_exfil[j]) {
    const double t = ms.soil_contam_on ? seconds_between(ms.soil_contam_last, ms.now) : x;
    terms[term_exfil * stride] = take_signed(ms.ov_exfil_cell_mass[i][j], x, t, r);
  }
  const int type = ms.constituent_type[i];
  if (ms.contam_table_read && type == 1) {
    const double e = take_signed(ms.ov_uptake_cell_mass[i][j], x, ms.soil_exchange_secs, r);
    terms[term_uptake * stride] = e;
    if (ms.soil_contam_on) ms.soil_to_ov_mass[i][j] += e;
    terms[term_decay * stride] = take_sink(ms.ov_decay_cell_mass[i][j], x, ms.decay_secs, r);
  }
  const double infil = take_sink(ms.ov_infil_cell_mass[i][j], x, ms.infil_mass_secs, r);
  terms[term_infil * stride] += infil;
  if (ms.soil_contam_on) {
    const int dest = soil_destination_row(ms, i);
    if (dest > 0) ms.ov_to_soil_mass[dest][j] += infil;
  }
  if (ms.nutrients_on && type == 2) {
    const double d = take_signed(ms.ov_nsm_cell_mass[i][j], x, ms.nsm_time_days * seconds_per_day, r);
    terms[(d > 0.0 ? term_nsm_in : term_nsm_out) * stride] = std::abs(d);
    if (ms.soil_contam_on) {
      const double t = ms.nsm_soil_days * seconds_per_day;
      terms[term_uptake * stride] += take_signed(ms.ov_uptake_cell_mass[i][j], x, t, r);
      terms[term_decay * stride] += take_sink(ms.ov_decay_cell_mass[i][j], x, t, r);
    }
  }
  ms.con_work_mass[static_cast<size_t>(j)] = r;
}

namespace {

// The budget terms the cell budget and the passes write for constituent i,
// as bits (1 << term): only these are cleared and summed in a step; the
// others stay 0 in every cell.
unsigned used_terms(const main_state& ms, int i) {
  const auto bit = [](budget_term t) { return 1u << t; };
  unsigned used = bit(term_infil) | bit(term_neg);
  const int type = ms.constituent_type[i];
  if (ms.water_table_on && !ms.yes_exfil.empty()) used |= bit(term_exfil);
  if ((ms.contam_table_read && type == 1) || (ms.nutrients_on && type == 2 && ms.soil_contam_on))
    used |= bit(term_uptake) | bit(term_decay);
  if (ms.sed_contam_on && !ms.sed_source_cell_mass.empty()) used |= bit(term_sed);
  if (ms.nutrients_on && type == 2) used |= bit(term_nsm_in) | bit(term_nsm_out);
  used |= ms.channel_on ? bit(term_qlat) | bit(term_qlat_short) : bit(term_out);
  if (ms.ov_boundary_on) used |= bit(term_bound);
  return used;
}

}  // namespace

void size_constituent_work(main_state& ms) {
  const size_t n = static_cast<size_t>(ms.n_cells) + 1;
  const size_t lakes = static_cast<size_t>(std::max(ms.n_lakes, 0)) + 1;
  if (ms.con_lake_out.size() != lakes) ms.con_lake_out.assign(lakes, 0.0);
  if (ms.con_work_conc.size() == n) return;
  for (std::vector<double>* v : {&ms.con_work_conc, &ms.con_work_mass, &ms.con_work_disp,
                                 &ms.con_flux_d, &ms.con_flux_a, &ms.con_flux_d_new, &ms.con_flux_a_new,
                                 &ms.con_pred_conc, &ms.con_sweep_depth, &ms.con_start_depth, &ms.con_rain_depth,
                                 &ms.con_out_scale,
                                 &ms.con_strict_scale, &ms.con_attached_scale})
    v->assign(n, 0.0);
  ms.con_cell_terms.assign(n * term_count, 0.0);
  ms.con_cell_flag.assign(n, 0);
}

namespace {

// The face flows that moved the water over the span of x seconds, as an
// array and the factor that turns its entries into m3/s. The ADE scheme's
// sub-steps leave their span's mean flows in ov_qx and ov_qy, but with
// channel or overland lakes the last sub-step's: the mass would then cross a
// face at another rate than its water did. There the mean flows come from
// the span's face volumes.
struct span_flow {
  const double* q;
  double scale;
};

span_flow span_flows(const main_state& ms, bool y, double x) {
  const bool last_substep = ms.overtype == 2 && (ms.lakes_on || ms.overland_lake_on);
  const dvec& vol = y ? ms.ov_vol_y : ms.ov_vol_x;
  if (!last_substep || x <= 0.0 || vol.size() != ms.n_cells) return {y ? ms.ov_qy.data() : ms.ov_qx.data(), 1.0};
  return {vol.data(), 1.0 / x};
}

// The face volumes change the depth over each cell's open share (under
// the explicit scheme, which ignores a blockage, over the whole cell).
depth_change_view depth_change(const main_state& ms, bool y, double x) {
  const span_flow sf = span_flows(ms, y, x);
  return {sf.q, y ? ms.abovecon.data() : ms.leftcon.data(), x / (ms.dx * ms.dx) * sf.scale, blocked_shares(ms)};
}

// A direction's pass may move at most half of a cell's mass out of it (by
// its outflowing faces and by dispersion over its wet faces) per sub-step;
// beyond that the explicit update overshoots and the cell goes negative.
// Sub-steps of one direction at most, so a nearly dry cell cannot stall the run.
constexpr int max_sub_steps = 1000;

// The largest share of its mass a wet active cell could lose over x seconds
// in one direction: x (outflow + sum of the wet faces' min(h D)) / (h dx^2).
double largest_outflow_ratio(const sweep_view& v, long n, double x, double area) {
  const main_state& ms = *v.ms;
  const bool lakes = v.lake_conc != nullptr;
  double e = 0.0;
#pragma omp parallel for schedule(static) reduction(max : e) if (n >= parallel_min_items)
  for (long j = 1; j <= n; ++j) {
    const double h = v.depth[j];
    if (h < tiny_amount || (lakes && inactive_cell(ms, j))) continue;
    double out = 0.0, cond = 0.0;
    const long u = v.up[j], b = v.down[j];
    if (u) {
      const double q = v.q[u] * v.scale;  // toward j
      if (q < 0.0) out -= q;
      if (!(lakes && inactive_cell(ms, u)) && v.depth[u] > tiny_amount)
        cond += std::min(h * v.disp[j], v.depth[u] * v.disp[u]);
    }
    if (b) {
      const double q = v.q[j] * v.scale;  // toward b
      if (q > 0.0) out += q;
      if (!(lakes && inactive_cell(ms, b)) && v.depth[b] > tiny_amount)
        cond += std::min(h * v.disp[j], v.depth[b] * v.disp[b]);
    }
    e = std::max(e, x * (out + cond) / (h * area * open_share_of(v.dc.block, j)));
  }
  return e;
}

}  // namespace

// The water of each cell between the two directions of a step: the depth
// after the routing less what the second direction's faces brought in over
// x seconds (held-depth and inactive lake cells keep theirs). The routing
// moved the water of both directions, so a first direction that divided its
// mass by the final depth would give each cell the concentration of water
// the second direction has not yet brought or taken, and a tracer of even
// concentration would no longer be even.
void fill_sweep_depth(main_state& ms, bool second_y, double x) {
  const long n = ms.n_cells;
  const depth_change_view d = depth_change(ms, second_y, x);
  const double* h = ms.ov_depth.data();
  double* mid = ms.con_sweep_depth.data();
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
  for (long j = 1; j <= n; ++j) mid[j] = depth_before(ms, d, h[j], j);
  // The outlet cell still holds the water it discharges over the span (the
  // second direction may bring more than the cell keeps).
  if (const long k = exit_cell(ms)) mid[k] = depth_before(ms, d, h[k] + exit_depth(ms, k), k);
}

namespace {

// The total flux (g/s) through face j (between up[j] and j, toward j).
inline double face_total(const double* fd, const double* fa, long j) { return fd[j] + fa[j]; }

// Per active cell the share of its outflowing faces' mass it can give in a
// pass of x seconds, so that no cell sends out more than it holds: its mass
// (its sources and sinks of the step already in it) plus what its inflowing
// faces bring from sources limited by the first, stricter rule (`strict`:
// that inflow left out). The water routing's rule for water; the predictor-
// corrector is left as it is wherever it keeps every cell's mass positive.
// Read-only masses and fluxes, each cell's own slot written. Answers the
// number of cells whose faces it scaled down.
long outflow_scales(main_state& ms, const sweep_view& v, double x, const double* strict, double* s) {
  const long n = ms.n_cells;
  const double* m = ms.con_work_mass.data();
  const double* fd = ms.con_flux_d_new.data();
  const double* fa = ms.con_flux_a_new.data();
  const bool lakes = v.lake_conc != nullptr;
  long limited = 0;
#pragma omp parallel for schedule(static) reduction(+ : limited) if (n >= parallel_min_items)
  for (long j = 1; j <= n; ++j) {
    s[j] = 1.0;
    if (lakes && inactive_cell(ms, j)) {
      if (strict) s[j] = strict[j];  // the lake's own share
      continue;
    }
    double out = 0.0, in = 0.0;
    const long u = v.up[j], b = v.down[j];
    if (u) {
      const double f = face_total(fd, fa, j);
      if (f < 0.0) out -= f;
      else if (strict) in += f * strict[u];
    }
    if (b) {
      const double f = face_total(fd, fa, b);
      if (f > 0.0) out += f;
      else if (strict) in -= f * strict[b];
    }
    const double give = out * x;
    if (give <= 0.0) continue;
    const double held = std::max(m[j] + in * x, 0.0);
    if (give > held) {
      s[j] = held / give;
      ++limited;
    }
  }
  return limited;
}

// Flux (g/s) through face j toward j after its source's outflow scale.
inline double scaled_face(const sweep_view& v, const double* s, const double* fd, const double* fa, long j) {
  const long u = v.up[j];
  if (u == 0) return 0.0;
  const double f = face_total(fd, fa, j);
  return f * (f > 0.0 ? s[u] : s[j]);
}

// Lake faces: a lake gives the cells beside it at most the mass it holds
// (its mass and what the cells have sent it or taken from it since its last
// step, pending in lake_ov_inflow_mass, which the lake's step takes before
// any other sink, so the cells receive exactly what the lake gives). The
// lake's share goes into the outflow scale s of its inactive cells, so the
// cell update treats lake faces like any other. In cell order.
long lake_scales(main_state& ms, int i, const sweep_view& v, double x, double* s) {
  const long n = ms.n_cells;
  const double* fd = ms.con_flux_d_new.data();
  const double* fa = ms.con_flux_a_new.data();
  double* out = ms.con_lake_out.data();
  const long nl = static_cast<long>(ms.con_lake_out.size()) - 1;
  const bool held = !ms.lake_mass.empty() && i <= ms.lake_mass.size1();
  std::fill(ms.con_lake_out.begin(), ms.con_lake_out.end(), 0.0);
  for (long j = 1; j <= n; ++j) {
    const long u = v.up[j];
    if (u == 0) continue;
    const bool in_j = inactive_cell(ms, j), in_u = inactive_cell(ms, u);
    const double f = face_total(fd, fa, j);
    if (in_j && !in_u && f < 0.0 && ms.lake_mask[j] <= nl) out[ms.lake_mask[j]] -= f * x;
    if (in_u && !in_j && f > 0.0 && ms.lake_mask[u] <= nl) out[ms.lake_mask[u]] += f * x;
  }
  long limited = 0;
  for (long k = 1; k <= nl; ++k) {
    const double have = held ? std::max(ms.lake_mass[i][k] + ms.lake_ov_inflow_mass[i][k], 0.0) : out[k];
    limited += out[k] > have;
    out[k] = out[k] > have ? have / out[k] : 1.0;  // now the lake's scale
  }
  for (long j = 1; j <= n; ++j)
    if (inactive_cell(ms, j) && ms.lake_mask[j] >= 1 && ms.lake_mask[j] <= nl) s[j] = out[ms.lake_mask[j]];
  return limited;
}

void book_lake_faces(main_state& ms, int i, const sweep_view& v, double x, const double* s) {
  const double* fd = ms.con_flux_d_new.data();
  const double* fa = ms.con_flux_a_new.data();
  double* lake_in = ms.lake_ov_inflow_mass[i];
  for (long j = 1; j <= ms.n_cells; ++j) {
    const long u = v.up[j];
    if (u == 0) continue;
    const bool in_j = inactive_cell(ms, j), in_u = inactive_cell(ms, u);
    if (in_j == in_u) continue;
    const double g = scaled_face(v, s, fd, fa, j) * x;  // toward j
    const long k = in_j ? ms.lake_mask[j] : ms.lake_mask[u];
    lake_in[k] += in_j ? g : -g;
  }
}

// One predictor-corrector pass of a direction over x seconds (one sub-step).
void sweep_pass(main_state& ms, int i, const sweep_view& v, double x) {
  const long n = ms.n_cells;
  const double area = ms.dx * ms.dx;
  double* c = ms.con_work_conc.data();
  double* m = ms.con_work_mass.data();
  double* fd = ms.con_flux_d.data();
  double* fa = ms.con_flux_a.data();
  double* fd2 = ms.con_flux_d_new.data();
  double* fa2 = ms.con_flux_a_new.data();
  double* cp = ms.con_pred_conc.data();
  const double* s = ms.con_out_scale.data();
  double* neg = ms.con_cell_terms.data() + static_cast<size_t>(term_neg) * (static_cast<size_t>(n) + 1);
  const bool lakes = v.lake_conc != nullptr;
  // The depths the concentrations stand over at the start of the sub-step,
  // once per cell, where dispersion needs them.
  double* hs = v.dispersing ? ms.con_start_depth.data() : nullptr;
  if (hs) {
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
    for (long j = 1; j <= n; ++j) hs[j] = depth_at(v, j, v.frac_start);
  }
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
  for (long j = 1; j <= n; ++j) face_flux(v, j, c, hs, fd[j], fa[j]);
  // Predictor.
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
  for (long j = 1; j <= n; ++j) {
    if (lakes && inactive_cell(ms, j)) {
      cp[j] = c[j];
      continue;
    }
    const long b = v.down[j];
    const double out = b ? fd[b] + fa[b] : 0.0;
    const double mp = (fd[j] + fa[j] - out) * x + m[j];
    const double h = depth_at(v, j, v.frac);
    // A cell whose water all leaves over the pass sends it on at the
    // concentration it holds: the corrector's mean of the two fluxes would
    // otherwise move half its mass and leave the rest behind on dry ground.
    if (h < tiny_amount) cp[j] = c[j];
    else cp[j] = mp >= 0.0 ? mp / (h * area * open_share_of(v.dc.block, j)) : 0.0;
  }
  // Corrector: the mean of the fluxes from the old and the predicted state.
  // It also tells whether some face moves more than 0.49 of what its source
  // holds over the pass (its mass, as the outflow scales count it without
  // inflows): where none does, no cell's two outflowing faces together move
  // more than it holds, and the scales are all 1.
  int emptying = lakes ? 1 : 0;
#pragma omp parallel for schedule(static) reduction(max : emptying) if (n >= parallel_min_items)
  for (long j = 1; j <= n; ++j) {
    double d = 0.0, a = 0.0;
    face_flux(v, j, cp, nullptr, d, a);
    const double dj = 0.5 * (fd[j] + d), aj = 0.5 * (fa[j] + a);
    fd2[j] = dj;
    fa2[j] = aj;
    const long u = v.up[j];
    const double f = dj + aj;  // toward j
    if (u == 0 || f == 0.0) continue;
    const long from = f > 0.0 ? u : j;
    const double held = m[from];
    if (held <= 0.0 || std::fabs(f) * x > 0.49 * held) emptying = 1;
  }
  // Outflow scales: first without the inflows, then with the inflows that
  // rule lets through; a lake's scale stands in both for its cells.
  // Where no face needs it (the common case) every scale is 1 and the
  // faces move their corrected fluxes as they are.
  double* strict = ms.con_strict_scale.data();
  long limited = 0;
  if (emptying) {
    limited = outflow_scales(ms, v, x, nullptr, strict);
    if (lakes) limited += lake_scales(ms, i, v, x, strict);
    if (limited > 0) outflow_scales(ms, v, x, strict, ms.con_out_scale.data());
  }
  const double* sc = limited > 0 ? s : strict;
  if (lakes) book_lake_faces(ms, i, v, x, sc);
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
  for (long j = 1; j <= n; ++j) {
    if (lakes && inactive_cell(ms, j)) continue;
    const long b = v.down[j];
    double in, out;
    if (limited > 0) {
      out = b ? scaled_face(v, s, fd2, fa2, b) : 0.0;
      in = scaled_face(v, s, fd2, fa2, j);
    } else {
      out = b ? face_total(fd2, fa2, b) : 0.0;
      in = face_total(fd2, fa2, j);
    }
    const double mn = (in - out) * x + m[j];
    const double h = depth_at(v, j, v.frac);
    if (h < tiny_amount) {
      c[j] = 0.0;
      m[j] = mn;
    } else if (mn < 0.0) {
      neg[j] += -mn;
      m[j] = c[j] = 0.0;
    } else {  // a mass that is not a number stays, for the check after the step
      m[j] = mn;
      c[j] = mn / (h * area * open_share_of(v.dc.block, j));
    }
  }
}

}  // namespace

// One direction of the transport of constituent i over x seconds: `y` the
// faces between a cell and the cell above it (flows ov_qy), else between a
// cell and its left neighbour (ov_qx). Work mass and concentration advance;
// concentrations are taken over the depths `depth`. `dispersing`: some cell
// has a dispersion coefficient above 0 in the work row.
void ov_contam_sweep(main_state& ms, int i, bool y, double x, const double* depth, bool dispersing) {
  const long n = ms.n_cells;
  const span_flow sf = span_flows(ms, y, x);
  sweep_view v{depth, ms.con_work_disp.data(), sf.q, sf.scale,
               y ? ms.abovecon.data() : ms.leftcon.data(), y ? ms.belowcon.data() : ms.rightcon.data(),
               ms.lakes_on && !ms.lake_conc.empty() ? ms.lake_conc[i] : nullptr, &ms, 1.0, 0.0,
               dispersing, depth_change(ms, y, x), 0, 0.0};
  const long outlet = exit_cell(ms);
  if (outlet && depth == ms.ov_depth.data()) {
    v.exit_cell = outlet;
    v.exit_depth = exit_depth(ms, outlet);
  }
  // Equal sub-steps when the span would move more than half of a cell's
  // mass out of it.
  const double e = largest_outflow_ratio(v, n, x, ms.dx * ms.dx);
  int steps = 1;
  if (e > courant_limit)
    steps = static_cast<int>(std::min(std::ceil(e / courant_limit), static_cast<double>(max_sub_steps)));
  const double xs = x / steps;
  for (int k = 1; k <= steps; ++k) {
    v.frac_start = static_cast<double>(k - 1) / steps;
    v.frac = k == steps ? 1.0 : static_cast<double>(k) / steps;
    sweep_pass(ms, i, v, xs);
  }
}

void ov_contam_transport_cells(main_state& ms, int i, double x, bool dispersing) {
  const bool y_first = ms.ov_contam_toggle == 1;
  ov_contam_sweep(ms, i, y_first, x, ms.con_sweep_depth.data(), dispersing);
  ov_contam_sweep(ms, i, !y_first, x, ms.ov_depth.data(), dispersing);
}

bool ov_transport_pass(const main_state& ms) { return std::abs(ms.next_ov_contam_time - ms.now) < ms.time_tol; }

bool attached_split_pass(const main_state& ms) {
  return ms.sed_contam_on && !ms.sed_contam_susp_mass.empty() && ov_transport_pass(ms);
}

double* attached_total_with_dissolved(main_state& ms, int i) {
  if (!ms.sed_contam_on || ms.sed_contam_susp_mass.empty() || i > ms.sed_contam_susp_mass.size1()) return nullptr;
  // After the split of this pass the total holds the attached mass alone
  // until the transport adds the dissolved mass back.
  if (attached_split_pass(ms)) return nullptr;
  return ms.sed_contam_susp_mass[i];
}

void ov_contam_transport_step(main_state& ms) {
  if (!ms.ov_contam_on || !ov_transport_pass(ms)) return;
  // The two directions go in the order the routing's last call swept them
  // (its toggle has moved on since: 2 after a call that swept the columns
  // first). The water between the directions is then the water the routing
  // had there. In the other order a cell that the first of the routing's
  // passes filled and the second drained would seem to give water before it
  // had any: held at no water, it passed on its mass with less water than
  // it had, and the cells it fed took water without its mass (a rain tracer
  // of 5000 g/m3 at 3,417 g/m3 under ADE-PC at 120 s steps).
  ms.ov_contam_toggle = ms.ov_toggle;
  size_constituent_work(ms);
  const long n = ms.n_cells;
  const size_t stride = static_cast<size_t>(n) + 1;
  // The span to the millisecond, as the routing took it: the face flows are
  // its volumes over that span.
  const double x = seconds_between(ms.last_ov_contam_time, ms.now);
  double* terms = ms.con_cell_terms.data();
  fill_sweep_depth(ms, ms.ov_contam_toggle != 1, x);
  // The sweeps start from each cell's mass after the step's sources and
  // sinks over the water it holds as the first direction starts, not from
  // the concentration the last step left: water that left since without its
  // mass (evaporation) or mass that left without its water (decay) would
  // otherwise leave the cell at a concentration it no longer has, and the
  // cells it feeds would mix it with theirs (a rain tracer of 5000 g/m3 at
  // 4,994.5 g/m3 beside a cell that evaporation had raised to 5,163). A
  // starting depth within round-off of none is no water to divide by: the
  // cell keeps its concentration.
  const depth_change_view first = depth_change(ms, ms.ov_contam_toggle == 1, x);
  const double area = ms.dx * ms.dx;
  for (int i = 1; i <= ms.n_constituents; ++i) {
    if (ms.constituent_type[i] == 3) continue;
    // The terms in use are cleared per cell in the cell loop (each thread
    // its own cells) and summed per fixed chunk in the loop that copies the
    // masses back, as `fixed_chunk_sum` sums them.
    const unsigned used = used_terms(ms, i);
    int rows[term_count];
    int n_rows = 0;
    for (int t = 0; t < term_count; ++t)
      if (used & (1u << t)) rows[n_rows++] = t;
    double* conc = ms.ov_constituent_conc[i];
    double* mass = ms.ov_constituent_mass[i];
    const double* disp = ms.ov_disp_table[i];
    // Whether any cell disperses, read as the work row is filled: without
    // dispersion the sweeps skip the starting depths it reads.
    int dispersing = 0;
#pragma omp parallel for schedule(static) reduction(max : dispersing) if (n >= parallel_min_items)
    for (long j = 1; j <= n; ++j) {
      for (int r = 0; r < n_rows; ++r) terms[static_cast<size_t>(rows[r]) * stride + static_cast<size_t>(j)] = 0.0;
      ms.con_work_conc[static_cast<size_t>(j)] = conc[j];
      ms.con_work_mass[static_cast<size_t>(j)] = mass[j];
      ms.con_work_disp[static_cast<size_t>(j)] = disp ? disp[j] : 0.0;
      if (ms.con_work_disp[static_cast<size_t>(j)] > 0.0) dispersing = 1;
      if (inactive_cell(ms, j)) continue;
      ov_cell_contam_budget(ms, i, j, x, terms + j, static_cast<long>(stride));
      const size_t s = static_cast<size_t>(j);
      const double h0 = depth_before(ms, first, ms.con_sweep_depth[s], j);
      if (h0 > tiny_amount + 1e-12 * ms.ov_depth[j])
        ms.con_work_conc[s] = std::max(ms.con_work_mass[s], 0.0) / (h0 * area * open_share_of(first.block, j));
    }
    ov_contam_transport_cells(ms, i, x, dispersing != 0);
    if (const long k = exit_cell(ms)) {
      // The outlet's water of the span leaves after the sweeps with its share
      // of the cell's mass, from what the faces brought the cell as well: the
      // sweeps counted that water in the cell, and it leaves at the cell's
      // concentration of this span. (Taken at the last span's concentration
      // and from no more than the cell held at the span's start, a cell that
      // passes on more water in a span than it holds would pay later, and the
      // lag would swing and grow.)
      const size_t s = static_cast<size_t>(k);
      const double m = std::max(ms.con_work_mass[s], 0.0);
      const double h = ms.ov_depth[k], v = ms.ov_outlet_vol_con;
      const double kept = std::max(h, 0.0) * ms.dx * ms.dx * open_share(ms, k);
      const double out = v > 0.0 ? m * (v / (v + kept)) : 0.0;
      terms[term_out * stride + s] = out;
      ms.con_work_mass[s] = m - out;
      ms.con_work_conc[s] = h >= tiny_amount ? (m - out) / kept : 0.0;
    }
    if (ms.channel_on) return_stream_shortfall(ms, i, terms + term_qlat_short * stride);

    // Back into the run arrays; the mass of a cell without water leaves the
    // surface: into the lake, the soil (the constituent's soil row, none for
    // a nutrient species without a pool) or the land store.
    const int dest = soil_destination_row(ms, i);
    double* to_soil = ms.soil_contam_on && dest > 0 ? ms.ov_to_soil_mass[dest] : nullptr;
    double* land = ms.ov_mass_load_table[i];
    double* dried = terms + term_infil * stride;
    double* bound = terms + term_bound * stride;
    const long chunks = sum_chunk_count(1, n);
    const size_t partials = static_cast<size_t>(chunks) * term_count;
    if (ms.con_sum_partial.size() < partials) ms.con_sum_partial.resize(partials);  // the first step only
    double* partial = ms.con_sum_partial.data();
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
    for (long k = 0; k < chunks; ++k) {
      const long lo = 1 + k * sum_chunk_size, hi = std::min(lo + sum_chunk_size - 1, n);
      for (long j = lo; j <= hi; ++j) {
        double mj = ms.con_work_mass[static_cast<size_t>(j)];
        double cj = ms.con_work_conc[static_cast<size_t>(j)];
        if (mj < 0.0) mj = cj = 0.0;
        // A held-depth cell's water is the boundary's: what the faces, the
        // rain or a low spot brought it has gone out through the boundary
        // (the routing booked that water as boundary water), its mass with
        // it, and the water it gives its neighbours comes in clean.
        if (is_held_depth_cell(ms, j) && !inactive_cell(ms, j)) {
          bound[j] += mj;
          mj = cj = 0.0;
        }
        mass[j] = mj;
        conc[j] = cj;
        if (ms.ov_depth[j] >= tiny_amount || mj < tiny_amount) continue;
        if (ms.lakes_on && ms.lake_mask[j] > 0) continue;  // booked to the lake below, in cell order
        if (ms.soil_contam_on) {
          dried[j] += mj;
          if (to_soil) to_soil[j] += mj;
        } else {
          land[j] += mj;
        }
        mass[j] = conc[j] = 0.0;
      }
      for (int r = 0; r < n_rows; ++r) {
        const double* row = terms + static_cast<size_t>(rows[r]) * stride;
        double sk = 0.0;
        for (long j = lo; j <= hi; ++j) sk += row[j];
        partial[static_cast<size_t>(k) * term_count + static_cast<size_t>(rows[r])] = sk;
      }
    }
    if (ms.lakes_on && !ms.lake_ov_inflow_mass.empty()) {
      for (long j = 1; j <= n; ++j) {
        if (ms.lake_mask[j] <= 0 || ms.ov_depth[j] >= tiny_amount || mass[j] < tiny_amount) continue;
        hand_to_lake(ms, i, j, ms.lake_mask[j]);
      }
    }
    if (ms.sed_contam_on && !ms.sed_contam_susp_mass.empty()) {
      for (long j = 1; j <= n; ++j) {
        double& total = ms.sed_contam_susp_mass[i][j];
        total += mass[j];
        if (total < 0.0) total = 0.0;
        if (std::isnan(total)) {
          std::printf("Total cell mass, contam %d cell %ld NAN", i, j);
        }
      }
    }

    // The chunk sums in chunk order (one chunk: its sum); 0 for a term
    // not in use.
    const auto sum = [&](budget_term t) {
      if (!(used & (1u << t))) return 0.0;
      if (chunks == 1) return partial[t];
      double total = 0.0;
      for (long k = 0; k < chunks; ++k) total += partial[static_cast<size_t>(k) * term_count + static_cast<size_t>(t)];
      return total;
    };
    ms.ov_exfil_dmt[i] += sum(term_exfil);
    ms.ov_uptake_dmt[i] += sum(term_uptake);
    ms.ov_decay_dmt[i] += sum(term_decay);
    ms.sed_source_dmt[i] += sum(term_sed);
    const double infil = sum(term_infil);
    ms.ov_infil_dmt[i] += infil;
    if (ms.soil_contam_on && dest < 0) ms.ov_nsm_infil_mass[i] += infil;
    ms.ov_nsm_dmt_in[i] += sum(term_nsm_in);
    ms.ov_nsm_dmt_out[i] += sum(term_nsm_out);
    ms.ov_nsm_dmt[i] = ms.ov_nsm_dmt_in[i] - ms.ov_nsm_dmt_out[i];
    ms.ov_qlat_dmt[i] += sum(term_qlat);
    ms.ov_out_dmt[i] += sum(term_out);
    ms.ov_bound_dmt[i] += sum(term_bound);
    ms.event_ov_neg_mass[i] += sum(term_neg) / grams_per_kg;
    book_ov_step_budget(ms, i);
  }
  if (!ms.channel_on) ms.ov_outlet_vol_con = 0.0;
  ms.last_ov_contam_time = ms.now;
  ms.next_ov_contam_time = ms.now + ms.ov_contam_interval_days;
  std::copy(ms.ov_depth.data(), ms.ov_depth.data() + stride, ms.ov_depth_old.data());
  stop_on_non_finite_mass(ms, true, false);
}

void give_flooded_cell_mass(main_state& ms, long j, int lake) {
  if (!ms.ov_contam_on || ms.ov_constituent_mass.empty() || ms.lake_ov_inflow_mass.empty()) return;
  const bool attached = ms.sed_contam_on && !ms.sed_contam_susp_mass.empty();
  for (int i = 1; i <= ms.n_constituents; ++i) {
    if (ms.constituent_type[i] == 3) continue;
    const double m = hand_to_lake(ms, i, j, lake);
    // The transport added the cell's dissolved mass back to its total; the
    // total keeps only the attached mass, which stays on the cell.
    if (attached) ms.sed_contam_susp_mass[i][j] = std::max(0.0, ms.sed_contam_susp_mass[i][j] - m);
  }
}

namespace {

// The dissolved mass of constituent i that the water v (m3) leaving cell
// `from` (or channel lake `from_lake` over it) takes: a lake's at the lake's
// concentration from its overland pool, no more than the lake holds with
// what the cells have given or taken since its last step; a cell's at its
// concentration, no more than it holds. Taken out of where it was.
double take_dissolved_with_water(main_state& ms, int i, long from, int from_lake, double v) {
  if (from_lake > 0) {
    if (ms.lake_ov_inflow_mass.empty() || ms.lake_conc.empty()) return 0.0;
    double m = std::max(ms.lake_conc[i][from_lake], 0.0) * v;
    if (!ms.lake_mass.empty() && i <= ms.lake_mass.size1())
      m = std::min(m, std::max(ms.lake_mass[i][from_lake] + ms.lake_ov_inflow_mass[i][from_lake], 0.0));
    ms.lake_ov_inflow_mass[i][from_lake] -= m;
    return m;
  }
  double& held = ms.ov_constituent_mass[i][from];
  const double m = std::min(std::max(ms.ov_constituent_conc[i][from], 0.0) * v, std::max(held, 0.0));
  held -= m;
  if (ms.sed_contam_on && !ms.sed_contam_susp_mass.empty())
    ms.sed_contam_susp_mass[i][from] = std::max(0.0, ms.sed_contam_susp_mass[i][from] - m);
  return m;
}

// The water the cells' concentrations stand over until the next transport
// step (the rain load, the infiltrated mass and decay read it) loses v (m3)
// on a cell that is not a channel lake's.
void water_left_cell(main_state& ms, long from, int from_lake, double v) {
  if (from_lake == 0)
    ms.ov_depth_old[from] = std::max(ms.ov_depth_old[from] - v / (ms.dx * ms.dx * open_share(ms, from)), 0.0);
}

}  // namespace

void carry_mass_over_low_spot(main_state& ms, long from, int from_lake, long to, int to_lake, double v) {
  if (!ms.ov_contam_on || ms.ov_constituent_mass.empty() || !(v > 0.0)) return;
  const bool attached = ms.sed_contam_on && !ms.sed_contam_susp_mass.empty();
  const bool lakes = !ms.lake_ov_inflow_mass.empty() && !ms.lake_conc.empty();
  const double area = ms.dx * ms.dx;
  // The water moves with its mass, so the cell it reaches takes the mixed
  // concentration.
  water_left_cell(ms, from, from_lake, v);
  if (to_lake == 0) ms.ov_depth_old[to] += v / (area * open_share(ms, to));
  for (int i = 1; i <= ms.n_constituents; ++i) {
    if (ms.constituent_type[i] == 3) continue;
    if (from_lake > 0 && !lakes) continue;
    const double m = take_dissolved_with_water(ms, i, from, from_lake, v);
    if (to_lake > 0) {
      if (lakes) ms.lake_ov_inflow_mass[i][to_lake] += m;
    } else {
      ms.ov_constituent_mass[i][to] += m;
      if (attached) ms.sed_contam_susp_mass[i][to] += m;
      const double w = ms.ov_depth_old[to] * area * open_share(ms, to);
      if (w > tiny_amount) ms.ov_constituent_conc[i][to] = ms.ov_constituent_mass[i][to] / w;
    }
  }
}

void carry_mass_out_at_boundary(main_state& ms, long from, int from_lake, double v) {
  if (!ms.ov_contam_on || ms.ov_constituent_mass.empty() || !(v > 0.0)) return;
  water_left_cell(ms, from, from_lake, v);
  for (int i = 1; i <= ms.n_constituents; ++i) {
    if (ms.constituent_type[i] == 3) continue;
    const double kg = take_dissolved_with_water(ms, i, from, from_lake, v) / grams_per_kg;
    for (checked_array<double>* total :
         {&ms.ov_bound_mass_out, &ms.event_ov_bound_mass_out, &ms.GLOBAL_MASS_OUT})
      if (static_cast<long>(i) <= total->size()) (*total)[i] += kg;
  }
}

void book_ov_step_budget(main_state& ms, int i) {
  const auto book = [](double& step, std::initializer_list<double*> totals) {
    for (double* t : totals) *t += step / grams_per_kg;
    step = 0.0;
  };
  if (ms.channel_on) book(ms.ov_qlat_dmt[i], {&ms.OV_QLAT_MASS[i], &ms.event_ov_qlat_mass[i]});
  else book(ms.ov_out_dmt[i], {&ms.OV_MASS_OUT[i], &ms.GLOBAL_MASS_OUT[i], &ms.event_ov_mass_out[i]});
  ms.ov_qlat_dmt[i] = ms.ov_out_dmt[i] = 0.0;
  book(ms.ov_point_dmt[i], {&ms.OV_POINT_MASS[i], &ms.event_ov_point_mass[i], &ms.GLOBAL_POINT_SOURCE[i]});
  book(ms.ov_decay_dmt[i], {&ms.OV_MASS_DECAY[i], &ms.event_ov_decay_mass[i], &ms.GLOBAL_MASS_DECAY[i]});
  book(ms.ov_infil_dmt[i], {&ms.OV_INFIL_MASS[i], &ms.event_ov_infil_mass[i]});
  book(ms.ov_uptake_dmt[i], {&ms.OV_UPTAKE_MASS[i], &ms.event_ov_uptake_mass[i]});
  book(ms.ov_precip_dmt[i], {&ms.OV_PRECIP_MASS[i], &ms.global_precip_mass[i], &ms.event_ov_precip_mass[i]});
  book(ms.ov_bound_dmt[i],
       {&ms.ov_bound_mass_out[i], &ms.event_ov_bound_mass_out[i], &ms.GLOBAL_MASS_OUT[i]});
  book(ms.ov_exfil_dmt[i], {&ms.OV_EXFIL_MASS[i], &ms.event_ov_exfil_mass[i]});
  if (ms.sed_contam_on) book(ms.sed_source_dmt[i], {&ms.event_ov_sed_source_mass[i], &ms.ov_sed_contam_source_total[i]});
  ms.sed_source_dmt[i] = 0.0;
  book(ms.ov_nsm_dmt_out[i], {&ms.ov_nsm_loss_total[i], &ms.event_ov_nsm_loss_mass[i]});
  book(ms.ov_nsm_dmt_in[i], {&ms.ov_nsm_gain_total[i], &ms.event_ov_nsm_gain_mass[i]});
  ms.ov_nsm_dmt[i] = 0.0;
}

// The water of the overland point sources since the last constituent step:
// onto the cell, or out of the grid at a boundary cell that holds its level.
// When water came, the rain and infiltration clocks are brought forward so
// the infiltration meets it within one rain period.
void point_source_inflow_step(main_state& ms) {
  if (!ms.ov_contam_on || !ms.ov_point_source_on || ms.ov_point_q.empty()) return;
  if (ms.next_ov_contam_time - ms.now >= ms.time_tol) return;
  const double x = seconds_between(ms.last_ov_contam_time, ms.now);
  const double area = ms.dx * ms.dx;
  double added = 0.0;
  for (long j = 1; j <= ms.n_cells; ++j) {
    const double v = x * ms.ov_point_q[j];
    if (v == 0.0) continue;
    const int t = boundary_type_of(ms, j);
    if (t == 2 || t == 3 || t == 9) {
      ms.vol_ov_head_bound_out_total += v;
    } else {
      ms.ov_depth[j] += v / (area * open_share(ms, j));
    }
    ms.vol_ov_point_sources += v;
    ms.vol_ov_point_sources_total += v;
    added += std::fabs(v);
  }
  if (added == 0.0) return;
  const double t_next = ms.now + ms.precip_period;
  if (ms.precip_period_end > t_next) {
    ms.precip_period_end = t_next;
    if (ms.now < ms.precip_period_start) ms.precip_period_start = ms.now;
  }
  if (ms.next_infil_time > t_next) {
    ms.next_infil_time = t_next;
    if (ms.last_infil_time > ms.now) ms.last_infil_time = ms.now;
  }
}

void book_infiltration_constituents(main_state& ms, long j, double volume) {
  if (!ms.ov_infil_vol_con.empty()) ms.ov_infil_vol_con[j] += volume;
}

}  // namespace kavro
