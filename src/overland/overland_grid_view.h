// Raw views of the grid fields the overland solvers read in their hot loops,
// taken once per call. `general` is false when no embankment, lake, wetland,
// snow, blockage or boundary feature is on: the solvers then run their plain
// kernels, which test no switch per cell.
#pragma once

#include <cmath>
#include <limits>

#include "framework/fast_math.h"
#include "framework/main_state.h"
#include "framework/parallel_sum.h"
#include "overland/held_depth.h"

namespace kavro {

struct overland_grid_view {
  long n = 0;       // active cells
  double dx = 0;    // cell size (m)
  const double* z = nullptr;
  const int* right = nullptr;
  const int* below = nullptr;
  const int* left = nullptr;
  const int* above = nullptr;
  const double* ret = nullptr;    // retention depth (m)
  const double* rough = nullptr;  // Manning n
  const double* kexp = nullptr;   // depth decay of the roughness (1/m)
  double inv_dx = 0;              // 1 / dx (1/m)
  // The plain kernels' terms (ms.ov_inv_rough and the flags beside it).
  const double* inv_rough = nullptr;  // 1 / Manning n
  bool ret_uniform = false;           // every cell retains ret_value
  double ret_value = 0;               // (m)
  bool no_decay = false;              // kexp is 0 everywhere
  bool dike_on = false;
  const int* dike = nullptr;
  bool olake_on = false;
  const int* olake_id = nullptr;
  const olake* olakes = nullptr;
  bool clake_on = false;
  const int* lmask = nullptr;
  const double* lelev = nullptr;
  // Each lake's area at the routing call's start (olake_start_routing);
  // null until the solvers' arrays are made.
  const double* olake_area = nullptr;
  const double* clake_area = nullptr;
  bool wet_on = false;
  const int* wmask = nullptr;
  const wetland_params* wet = nullptr;
  bool snow_on = false;
  const double* swe = nullptr;
  double* const* snap = nullptr;
  double snow_darcy = -1.0;
  bool block_on = false;
  double* const* bfrac = nullptr;
  const double* bcell = nullptr;
  bool bnd_on = false;
  const int* btype = nullptr;
  bool general = false;

  bool lake_cell(long i) const {
    return (olake_on && olake_id[i] > 0) || (clake_on && lmask[i] > 0);
  }
  // Which lake holds cell i: an overland lake E as E, a channel lake L as
  // -L, 0 outside lakes.
  int lake_key(long i) const {
    if (olake_on && olake_id[i] > 0) return olake_id[i];
    if (clake_on && lmask[i] > 0) return -lmask[i];
    return 0;
  }
  // Cells i and m lie in two different lakes: their face is a two-lake face.
  bool two_lakes(long i, long m) const {
    const int a = lake_key(i), b = lake_key(m);
    return a != 0 && b != 0 && a != b;
  }
  // The boundary step sets this cell's depth: the solvers leave it.
  bool fixed_cell(long i) const { return bnd_on && is_held_depth_type(btype[i]); }
  // A pack lies on cell i, which carries its water inside the snow.
  bool under_snow(long i) const { return snow_on && swe[i] > 1e-16; }
  // Cell i may join a run of faces solved together (solve_beyond_runs):
  // lake cells, held depths and snow-covered cells keep their held flows.
  bool joins_runs(long i) const { return !lake_cell(i) && !fixed_cell(i) && !under_snow(i); }
};

// Whether the chunk of cells holding cell (or chunk start) i counted a face
// beyond its level cap in the pass (`beyond`: the chunks' counts).
inline bool chunk_beyond(const double* beyond, long i) { return beyond[(i - 1) / sum_chunk_size] > 0.0; }

overland_grid_view make_overland_view(main_state& ms);

// No face carries in one pass more than would level the two water surfaces
// it joins, beyond what runs on through its two cells (hold_through_flows,
// below). The Manning flow grows with the square root of the surface slope,
// so near level the flow per unit of difference has no bound: at any fixed
// step a face would otherwise carry more than the difference and the
// surfaces would cross, swapping a checkerboard from pass to pass for ever.
//
// A cell moves through n faces at once in a pass (two in an ADE pass, four
// in an explicit sub-step, whose sweeps both read the depths of its start);
// each face then carries at most 1/n of the surface difference dH (m) times
// the smaller open area of its two cells (m2) over the pass of ts seconds,
// share = 1 / (n ts). For two open cells and half the difference that is
// exactly the volume that levels them. Returns the largest flow (m3/s).
inline double level_cap(double dH, double area, double share) { return std::fabs(dH) * area * share; }

// The level limit stops overshoot, never flow running through. Of the faces
// of one direction, a face from cell i (giver) to m (taker) carries its flow
// q in a pass beside the flow a of the giver's other face (into the giver)
// and the flow b of the taker's other face (out of the taker): the two
// surfaces change by (a - q) and (q - b) times ts / A, so the giver stays
// above the taker while
//   q <= dH A / (2 ts) + (a + b) / 2,
// the level cap of a two-face pass and half the flow that runs on through
// the two cells. Where water runs downhill into a cell that drains on (a
// strip of steady flow, the inflow of a pond at an outlet), a and b carry
// the flow and the face is not throttled; near level, or where the cells
// pass nothing on, the level cap alone holds it, as before. a and b are
// the other faces' flows held to their own level caps: the limit never
// makes a flow smaller than that, so no face counts on more running on than
// its neighbours then carry.
//
// hold_through_flows writes q[i] for the faces of cells 1..n: the raw flow
// raw[i] (positive toward nbr[i]) held to its level cap cap[i] widened by
// half the flow through its two cells (raw and cap of the faces of up[i]
// and nbr[i]; entry 0, no cell, must hold 0 in both). q must be neither
// raw nor cap. A cell that drains out of the grid in the pass (the outlet
// cell, `sink`, at `sink_flow` m3/s or its unit-width flow; 0: none) passes
// that flow on as well as through its faces. With `limits` each face's
// widened cap is kept there; with `mean_with` too, the flow is averaged
// with mean_with[i] and held again to limits[i] (which it then reads, and
// does not write).
void hold_through_flows(long n, const double* raw, const double* cap, const int* nbr, const int* up, double* q,
                        long sink = 0, double sink_flow = 0.0, double* limits = nullptr,
                        const double* mean_with = nullptr);

// After hold_through_flows with `limits` (q and limits as it left them):
// each round widens every face's cap again by half the flow through its two
// cells, now counting its neighbours' flows held to their widened caps of
// the round before (q), and holds raw to it. A face's widened cap never
// falls below the last, so its neighbours then carry at least what it
// counted on and the two surfaces still do not cross; along a run of faces
// all beyond their level caps (water running through a pond) each round
// lets the run carry about one level cap more.
void widen_through_flows(long n, const double* raw, const double* cap, const int* nbr, const int* up, double* q,
                         double* limits, long sink, double sink_flow, int rounds);

// The averaged flows of the chunks whose count in `beyond` is > 0, as
// hold_through_flows gives them when the predictor's faces (raw_p, cap_p)
// were held with `limits` and the corrector's (raw_c, cap_c) averaged with
// qp: q[i] is the corrector's held flow averaged with qp[i] and held to the
// predictor's widened cap, made here from raw_p and cap_p. Other chunks'
// faces are left as they are.
void hold_mean_beyond_chunks(long n, const double* raw_c, const double* cap_c, const double* raw_p,
                             const double* cap_p, const int* nbr, const int* up, const double* qp, double* q,
                             const double* beyond, long sink, double sink_flow);

// The plain face loops take their faces in runs of face_run. Each face's
// root is a chain of three divisions, each waiting on the last: a first
// loop over the run makes only the roots, so that many faces' chains are in
// flight at once, and a second makes the flows from them. The run's arrays
// stay in the first-level cache.
inline constexpr long face_run = 64;

// std::max(x, 0.0) by value: a loop of them runs as vector code (the
// reference std::max returns keeps its operands in memory there).
inline double positive_part(double x) { return x < 0.0 ? 0.0 : x; }

// The flow q (positive toward the neighbour) held to cap >= 0 in magnitude;
// a NaN flow passes unchanged, for the solvers to report.
inline double held_to(double q, double cap) { return q > cap ? cap : q < -cap ? -cap : q; }

// One face by the rule of hold_through_flows: r and c its raw flow and
// level cap, (ru, cu) those of the face into its cell from the upstream
// side, (rm, cm) those of the face out of its neighbour, all positive in
// the direction; `drain` what the taker passes on out of the grid. Returns
// the widened cap, to which the face's flow is held (held_to(r, limit)).
// through_limit_held takes the other two faces' flows already held to
// their caps (fu, fm).
inline double through_limit_held(double r, double c, double fu, double fm, double drain) {
  // Toward m: the giver i takes fu in and the taker m passes fm on; toward
  // i: the giver m takes -fm in and the taker i passes -fu on.
  const double run_on =
      (r > 0.0 ? positive_part(fu) + positive_part(fm) : positive_part(-fu) + positive_part(-fm)) + drain;
  return c + 0.5 * run_on;
}

// What the taker of face i (m for a flow r toward it, else i) passes out
// of the grid in the pass: sink_flow where it is the draining cell `sink`.
inline double taker_drain(double r, long i, long m, long sink, double sink_flow) {
  return (r > 0.0 ? m : i) == sink ? sink_flow : 0.0;
}

inline double through_limit(double r, double c, double ru, double cu, double rm, double cm, double drain) {
  return through_limit_held(r, c, held_to(ru, cu), held_to(rm, cm), drain);
}

// A face whose raw flow lies within its level cap keeps it (its widened cap
// is never smaller). So a loop that makes the raw flows may write them to q
// as they are and count, per fixed chunk of cells (sum_chunk_size), the
// faces beyond their caps (`beyond`, one entry per chunk): only the chunks
// with such faces then need the rule of hold_through_flows (without
// `limits`), which hold_beyond_chunks applies there. Their caps are made
// again by cap_of(k), face k's level cap from the depths its flow was made
// from by the very operations of the flow loop (0 for k = 0, and q[0] must
// be 0); a first sweep writes each face's widened cap to `limits` (+inf for
// a face within its cap), a second holds the flows to them, so no flow
// changes before every face has read its neighbours'. On a slope where no
// face would overshoot it costs nothing.
template <class CapOf>
void hold_beyond_chunks(long n, double* q, double* limits, const int* nbr, const int* up, const double* beyond,
                        long sink, double sink_flow, CapOf cap_of) {
  for_each_chunk(n, [&](long lo, long hi) {
    if (!chunk_beyond(beyond, lo)) return 0L;
    for (long i = lo; i <= hi; ++i) {
      const long u = up[i], m = nbr[i];
      const double r = q[i], c = cap_of(i);
      const double drain = taker_drain(r, i, m, sink, sink_flow);
      limits[i] = std::fabs(r) > c
                      ? through_limit_held(r, c, held_to(q[u], cap_of(u)), held_to(q[m], cap_of(m)), drain)
                      : std::numeric_limits<double>::infinity();
    }
    return 0L;
  });
  for_each_chunk(n, [&](long lo, long hi) {
    if (!chunk_beyond(beyond, lo)) return 0L;
    for (long i = lo; i <= hi; ++i) q[i] = held_to(q[i], limits[i]);
    return 0L;
  });
}

// A run of consecutive faces of one direction, each beyond its level cap,
// is where the pass's explicit flows would overshoot: deep water on a near
// level surface (a pond, the pool at a one-cell outlet), whose Manning flow
// per unit of difference is far larger than a pass can carry without the
// surfaces crossing. Held to their caps, such faces pass water only by
// steepening the pond by about flow x pass / cell area per cell, a head that
// grows with the sub-step and stores water (on a small V of 2 m cells the
// outlet's t90 came 20 % late at the sub-steps the control chose, and
// settled only at sub-steps near 0.03 s). Solved together instead, each
// face carries K (H'i - H'm) with its conductance K = raw / (Hi - Hm) taken
// at the pass's start and the surfaces H' at the pass's end: a cell's level
// after the pass is a weighted mean of its own and its neighbours', so no
// surface crosses another and no water runs uphill, whatever the step, and
// the pond passes the flow its Manning law gives at its own gradient. The
// faces at the ends of the run keep their flows, which enter as given.
//
// A cell that drains over the pass (the outlet) may stand in a run as a
// sink: its outflow enters its row as a given flow, so the run sees the
// outlet draining rather than a closed end.
struct run_sink {
  long cell = 0;        // 0: none
  double flow = 0.0;    // (m3/s) over the pass
  bool solved = false;  // set when a run through the cell was solved
};

// solve_beyond_runs writes q[k] for each face k in a run (in_run(k): the
// face toward nbr[k] is beyond its cap, nbr[k] > 0; false for k = 0) from
// raw[k], the depths h and ground z (m) of its cells, their areas
// area_of(c) (m2) and the pass of ts seconds; the faces at the run's ends
// are read from q. A run whose solution would leave a cell below dry keeps
// the flows q held before. bp and hp are scratch over the cells (each run
// writes its own cells only, so runs solve in parallel to the same bits).
// `chunks`: per fixed chunk of cells, > 0 where a run may start (null:
// every chunk). `sink`: a cell draining over the pass (null, or a cell of
// 0: none); only the run through it writes its `solved`.
template <class InRun, class AreaOf>
void solve_beyond_runs(long n, const double* h, const double* z, const double* raw, const int* nbr, const int* up,
                       double ts, double* q, double* bp, double* hp, const double* chunks, InRun in_run,
                       AreaOf area_of, run_sink* sink = nullptr) {
  const long sink_cell = sink ? sink->cell : 0;
  const auto conductance = [&](long c, long m) { return raw[c] / ((h[c] + z[c]) - (h[m] + z[m])); };
  const auto solve_run = [&](long first) {
    // Forward sweep of the tridiagonal system of the run's cells.
    long c = first;
    double k_in = 0.0, b_prev = 0.0, d_prev = 0.0;
    bool drains = false;
    for (;;) {
      const bool on = in_run(c);
      const double k_out = on ? conductance(c, nbr[c]) : 0.0;
      const double a = area_of(c) / ts;
      double b = a + k_in + k_out;
      double d = a * (h[c] + z[c]) + (c == first ? q[up[c]] : 0.0) - (on ? 0.0 : q[c]);
      if (c == sink_cell) d -= sink->flow, drains = true;
      if (c != first) {
        b -= k_in * k_in / b_prev;
        d += k_in * d_prev / b_prev;
      }
      bp[c] = b;
      hp[c] = d;
      if (!on) break;
      k_in = k_out, b_prev = b, d_prev = d;
      c = nbr[c];
    }
    // Back substitution: hp takes the surfaces at the pass's end.
    hp[c] /= bp[c];
    bool wet = hp[c] >= z[c];
    while (c != first) {
      const long p = up[c];
      hp[p] = (hp[p] + conductance(p, c) * hp[c]) / bp[p];
      wet = wet && hp[p] >= z[p];
      c = p;
    }
    if (!wet) return;
    for (c = first; in_run(c); c = nbr[c]) q[c] = conductance(c, nbr[c]) * (hp[c] - hp[nbr[c]]);
    if (drains) sink->solved = true;
  };
  for_each_chunk(n, [&](long lo, long hi) {
    if (chunks && !chunk_beyond(chunks, lo)) return 0L;
    for (long k = lo; k <= hi; ++k)
      if (in_run(k) && !in_run(up[k])) solve_run(k);
    return 0L;
  });
}

// The area over which lake cell c's level moves (m2): its lake's, taken at
// the routing call's start (an overland lake's open cells, a channel lake's
// rating or cells); unlimited before the solvers' arrays are made.
inline double lake_face_area(const overland_grid_view& g, long c) {
  const int k = g.lake_key(c);
  const double* a = k > 0 ? g.olake_area : g.clake_area;
  return a ? a[k > 0 ? k : -k] : std::numeric_limits<double>::infinity();
}

// The area over which cell c's water surface moves when a face gives or
// takes water (m2): its open share under flow blockage; a lake cell's is its
// whole lake's (lake_face_area), so that a face between two lakes levels
// them and no more. A held-depth cell does not move with the face: its area
// counts as unlimited, so the free cell on the other side sets the limit.
inline double level_area(const overland_grid_view& g, long c) {
  if (g.lake_cell(c)) return lake_face_area(g, c);
  if (g.fixed_cell(c)) return std::numeric_limits<double>::infinity();
  const double a = g.dx * g.dx;
  return g.block_on && g.bcell[c] < 1.0 ? a * (1.0 - g.bcell[c]) : a;
}

// The Manning roughness of cell u at depth h[u]: n * exp(-k * h), which is
// n itself where k = 0.
inline double effective_roughness(const overland_grid_view& g, const double* h, long u) {
  const double k = g.kexp[u];
  return k == 0.0 ? g.rough[u] : g.rough[u] * std::exp(-k * h[u]);
}

// 1 / the Manning roughness of cell u at depth h[u]: (1/n) exp(k h), with
// exp only where k is not 0.
inline double inverse_roughness(const overland_grid_view& g, const double* h, long u) {
  const double k = g.kexp[u];
  return k == 0.0 ? g.inv_rough[u] : g.inv_rough[u] * std::exp(k * h[u]);
}

// Manning outflow of the outlet cell over its outlet slope at depth
// depth[outlet] (m3/s), with the cell's effective roughness.
inline double outlet_flow(const main_state& ms, const overland_grid_view& g, const double* depth) {
  const long o = ms.outlet_cell;
  return pow_five_thirds(depth[o]) / effective_roughness(g, depth, o) * std::sqrt(ms.outlet_slope) * g.dx;
}

// Without a channel network the outlet cell drains over its slope, unless a
// boundary sets its depth.
inline bool outlet_drains(const main_state& ms, const overland_grid_view& g) {
  return ms.channel_on == 0 && ms.outlet_cell > 0 && !g.fixed_cell(ms.outlet_cell);
}

// Drains the outlet cell at its Manning outflow for ts seconds, never below
// dry. Its water stands on the share `open` of the cell (below 1 where a
// scheme keeps a partly built-over cell's water on its open share), so the
// depth falls by the volume over the open area. Returns the volume that left
// (m3); `dh` receives the depth the flow asked for (m).
inline double drain_outlet_cell(main_state& ms, const overland_grid_view& g, double ts, double open, double& dh) {
  double& h = ms.ov_depth[ms.outlet_cell];
  const double q = outlet_flow(ms, g, ms.ov_depth.data());
  dh = ts * q / (g.dx * g.dx * open);
  if (dh > h) {
    const double v = g.dx * g.dx * open * h;
    h = 0.0;
    return v;
  }
  h -= dh;
  return ts * q;
}

// A solver leaves no negative depth. A pass may take a cell below dry by
// round-off and by the small overshoot of an explicit step; within this
// tolerance (m) the depth is set to 0 and the water that makes is booked as
// the overland cleanup, beyond it the pass is repeated on a shorter step
// where the scheme can shorten it.
inline constexpr double negative_depth_tolerance = 1e-5;

// Sets a negative depth h of cell i to 0 and notes the depth added (m) in
// clip[i]; true when it did. Writes slot i only (used inside parallel loops).
inline bool clip_negative_depth(double& h, double* clip, long i) {
  if (!(h < 0.0)) return false;
  clip[i] = -h;
  h = 0.0;
  return true;
}

// The water (m3) made by the clip_negative_depth calls of the last update,
// `n_clipped` of them, summed in a fixed order; clears the marks. The
// caller books it into the cleanup total once its step is kept.
double take_clipped(main_state& ms, long n_clipped);

}  // namespace kavro
