// The alternating-direction explicit (ADE) overland solver: a pass over the
// right faces and a pass over the lower faces, each computing Manning face
// flows from the water-surface elevations (read-only over the cells) and then
// updating every cell from its upstream face and its own face. Scheme 2
// sub-steps the span adaptively; scheme 3 makes one predictor-corrector pass
// per direction.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "framework/error_record.h"
#include "framework/event_volumes.h"
#include "framework/main_state.h"
#include "framework/parallel_sum.h"
#include "framework/wide_vectors.h"
#include "overland/overland_flow.h"
#include "overland/overland_grid_view.h"
#include "overland/overland_lakes.h"

namespace kavro {

namespace {

// Face of cell i toward neighbour m (x: right, y: below).
struct face_kind {
  const int* nbr;       // neighbour across the face
  const int* upstream;  // neighbour across the opposite face
  int dike_bit;         // embankment bit of the face
  int block_i;          // blocked-fraction column of the face on cell i
  int block_m;          // and on the neighbour
};

face_kind x_faces(const overland_grid_view& g) { return {g.right, g.left, 2, 2, 4}; }
face_kind y_faces(const overland_grid_view& g) { return {g.below, g.above, 4, 3, 1}; }

// Flow (m3/s) from cell i to cell m, positive toward m, over a pass whose
// level share is `share` (1 / (2 ts)), before any limit: `cap` receives the
// flow that would level the two surfaces (left as it was where the face is
// closed), which hold_through_flows widens by the flow through the two cells
// and holds the face to. Every switch of the grid is tested here; plain
// grids take plain_ade_face.
inline double ade_face(const overland_grid_view& g, const double* h, long i, long m, const face_kind& f,
                       double share, double& cap) {
  if (m == 0) return 0.0;
  double hi = h[i], hm = h[m];
  int wi = 0, wm = 0;
  double C = 0.0;
  if (g.dike_on && (g.dike[i] & f.dike_bit)) return 0.0;
  // Snow-covered cells carry their water inside the pack.
  if (g.under_snow(i)) hi /= g.snap[i][4];
  if (g.under_snow(m)) hm /= g.snap[m][4];
  double Hi = hi + g.z[i], Hm = hm + g.z[m];
  // A lake cell stands at its lake's level; two cells of one lake trade
  // nothing, two lakes trade through their face (book_lake_faces limits it).
  if (g.olake_on || g.clake_on) {
    const int ki = g.lake_key(i), km = g.lake_key(m);
    if (ki != 0 && ki == km) return 0.0;
    if (ki > 0) Hi = g.olakes[ki].level;
    if (ki < 0) Hi = g.lelev[-ki];
    if (km > 0) Hm = g.olakes[km].level;
    if (km < 0) Hm = g.lelev[-km];
  }
  if (g.wet_on) wi = g.wmask[i], wm = g.wmask[m];
  const double S = (Hi - Hm) / g.dx;
  if (std::fabs(S) < 1e-16) return 0.0;
  cap = level_cap(Hi - Hm, std::min(level_area(g, i), level_area(g, m)), share);
  if (g.block_on) C = std::max(g.bfrac[m][f.block_m], g.bfrac[i][f.block_i]);
  const bool from_i = S > 0.0;
  const long u = from_i ? i : m;
  const double sign = from_i ? 1.0 : -1.0;
  const int wu = from_i ? wi : wm;
  double d = (from_i ? Hi : Hm) - g.z[u];
  if (wu == 0) d -= g.ret[u];
  if (d < 1e-16) return 0.0;
  double q_low = 0.0, v = 0.0;
  if (wu > 0) {
    // Wetland: Darcy flow through the lower layer, Manning above it.
    const wetland_params& w = g.wet[wu];
    if (d <= w.wet_layer_depth) return d * S * w.wet_layer_k * g.dx;
    q_low = w.wet_layer_depth * S * w.wet_layer_k * g.dx;
    d -= w.wet_layer_depth;
  }
  if (g.under_snow(u)) {
    // Darcy flow in snow; 5,489,647.45 = 1000 x 9.81 / 0.001787.
    const double K = g.snow_darcy >= 1e-16 ? g.snow_darcy : g.snap[u][11] / 10000.0 * 5489647.45;
    v = K * S;
  } else if (wu == 0) {
    v = sign * (pow_two_thirds(d) * std::sqrt(std::fabs(S)) / effective_roughness(g, h, u));
  } else {
    const wetland_params& w = g.wet[wu];
    v = sign * (pow_two_thirds(d) * std::sqrt(std::fabs(S)) / w.wet_mannings_n);
    if (d < w.wet_transition_depth)
      v = (1.0 - d / w.wet_transition_depth) * S * w.wet_transition_k + v * d / w.wet_transition_depth;
  }
  return (v * d * g.dx + q_low) * (1.0 - C);
}

// The face flow of a plain grid (no switch on), the same law without a
// branch, so that a loop over the faces runs as vector code: the upwind cell
// u (S > 0: cell i) is chosen by a select of the index, the closed and dry
// faces are masks, and the root gets 1 in their place. The upwind cell's
// arrays are read at u, never in one arm of a select: a load made on one
// side only could fault, and would keep the loop scalar.
struct plain_flow {
  double q;    // face flow before any limit, 0 on a closed or dry face (m3/s)
  double cap;  // the flow that levels the two surfaces, 0 on a closed face (m3/s)
};

// The surface slope of a plain face from cell i to m (Hi, Hm their water
// surfaces, m), the upwind cell (S > 0: cell i), and the depth of the
// face's water over the upwind cell's bed zu and retention ru (m).
inline double face_slope(double Hi, double Hm, double inv_dx) { return (Hi - Hm) * inv_dx; }

inline long upwind_cell(double Hi, double Hm, long i, long m) { return Hi - Hm > 0.0 ? i : m; }

inline double upwind_depth(double Hi, double Hm, double S, double zu, double ru) {
  return ((S > 0.0 ? Hi : Hm) - zu) - ru;
}

// The depth whose root a plain face takes: its upwind depth, 1 on a dry
// face.
inline double root_depth(double d) { return !(d < 1e-16) ? d : 1.0; }

// The level cap of a plain face (open, Hi, Hm as below), 0 on a level or
// closed face.
inline double plain_face_cap(double open, double Hi, double Hm, double inv_dx, double area, double share) {
  const double c = level_cap(Hi - Hm, area, share);
  return !(std::fabs(face_slope(Hi, Hm, inv_dx)) < 1e-16) ? c * open : 0.0;
}

// The level cap of the face toward neighbour m (0: none) of a cell whose
// surface is Hi, m's Hm: what plain_ade_face gives as its cap.
inline double plain_level_cap(long m, double Hi, double Hm, double inv_dx, double area, double share) {
  return plain_face_cap(m != 0 ? 1.0 : 0.0, Hi, Hm, inv_dx, area, share);
}

// The face of cell i toward m: Hi, Hm their water surfaces (m); d its
// upwind depth; inv_nu the 1/n of the upwind cell u (read at u by the
// caller); open: 1 where m is a cell, else 0 (entry 0 of the arrays is
// finite, and its 1/n is 0); root: pow_two_thirds_regular of the face's
// root_depth(d).
inline plain_flow plain_ade_face(double open, double Hi, double Hm, double d, double inv_nu, double dx,
                                 double inv_dx, double area, double share, double root) {
  const double S = face_slope(Hi, Hm, inv_dx);
  const bool from_i = S > 0.0;
  // Each mask is tested where it is used: a mask kept and used twice leaves
  // the vectoriser a select of conditions it cannot carry.
  const double speed = root * std::sqrt(std::fabs(S)) * inv_nu;
  // The masks multiply (and + 0.0 turns a -0 into +0): a select would let
  // the compiler move the upwind loads into one arm of a branch.
  const double flows = !(std::fabs(S) < 1e-16) && !(d < 1e-16) ? open : 0.0;
  return {(from_i ? speed : -speed) * root_depth(d) * dx * flows + 0.0,
          plain_face_cap(open, Hi, Hm, inv_dx, area, share)};
}

// The faces of a block go in runs of face_run: a first loop over the run
// makes only the roots (with the neighbours' surfaces and the upwind
// depths, kept beside them), and a second makes the flows from what the
// first kept.

// Face flows q[i] of the cells lo..hi of a plain grid, before any limit,
// and the flow cap[i] that would level each face's two surfaces; the number
// of NaN flows among them. Decay: some cell's roughness falls with depth
// (1/n then with exp where its decay is not 0, and the loop stays scalar);
// UniformRet: one retention depth for every cell. Neither array is read
// where it says nothing. The faces of a block run eight or four to a vector
// where the processor has them, each lane with the operations of the
// two-wide copy in the same order, so every copy gives every face the same
// bits. What the loop writes beside them (Held, and the arrays of out):
// face_held::none nothing; face_held::as_is the raw flows to out.held in
// place of q and cap (neither is written), and the block's count of faces
// beyond their caps to out.beyond (hold_beyond_chunks); face_held::counted
// q (cap is not written) and that count; face_held::mean the mean of each
// raw flow and out.mean_with[i] held to the face's level cap on the depths
// out.mean_depth (made again by plain_level_cap, as the predictor made it)
// to out.held, and to out.beyond the count of faces beyond their caps or
// whose mean is (the ADE-PC corrector's faces, where no predictor face
// went beyond its cap).
enum class face_held { none, as_is, counted, mean };

struct held_out {
  double* held = nullptr;
  double* beyond = nullptr;
  const double* mean_with = nullptr;
  const double* mean_depth = nullptr;
};

template <bool Decay, bool UniformRet, face_held Held>
KAVRO_WIDE_VECTORS long plain_face_block(const overland_grid_view& g, const double* h, double* q, double* cap,
                                         const int* nbr, long lo, long hi, double share, const held_out& out) {
  double* held = out.held;
  const double* mean_with = out.mean_with;
  const double* mean_depth = out.mean_depth;
  double nan_faces = 0.0;  // a count, exact in a double; summed per lane
  double n_beyond = 0.0;   // the same
  const double* z = g.z;
  const double* ret = g.ret;
  const double* inv_n = g.inv_rough;
  const double dx = g.dx, inv_dx = g.inv_dx, area = g.dx * g.dx, r = g.ret_value;
  for (long j0 = lo; j0 <= hi; j0 += face_run) {
    const long j1 = std::min(hi, j0 + face_run - 1);
    double Hm_run[face_run], d_run[face_run], root_run[face_run];
#pragma omp simd
    for (long i = j0; i <= j1; ++i) {
      const long m = nbr[i];
      const double Hi = h[i] + z[i], Hm = h[m] + z[m];
      const long u = upwind_cell(Hi, Hm, i, m);
      const double d = upwind_depth(Hi, Hm, face_slope(Hi, Hm, inv_dx), z[u], UniformRet ? r : ret[u]);
      Hm_run[i - j0] = Hm;
      d_run[i - j0] = d;
      root_run[i - j0] = pow_two_thirds_regular(root_depth(d));
    }
#pragma omp simd reduction(+ : nan_faces, n_beyond)
    for (long i = j0; i <= j1; ++i) {
      const long m = nbr[i];
      const double Hi = h[i] + z[i], Hm = Hm_run[i - j0];
      const long u = upwind_cell(Hi, Hm, i, m);
      const plain_flow face = plain_ade_face(m != 0 ? 1.0 : 0.0, Hi, Hm, d_run[i - j0],
                                             Decay ? inverse_roughness(g, h, u) : inv_n[u], dx, inv_dx, area, share,
                                             root_run[i - j0]);
      nan_faces += std::isnan(face.q) ? 1.0 : 0.0;
      if constexpr (Held == face_held::as_is) {
        held[i] = face.q;
        n_beyond += std::fabs(face.q) > face.cap ? 1.0 : 0.0;
      } else {
        q[i] = face.q;
      }
      if constexpr (Held != face_held::as_is && Held != face_held::counted) cap[i] = face.cap;
      if constexpr (Held == face_held::counted) n_beyond += std::fabs(face.q) > face.cap ? 1.0 : 0.0;
      if constexpr (Held == face_held::mean) {
        const double mean = (face.q + mean_with[i]) / 2.0;
        const double mean_cap = plain_level_cap(m, mean_depth[i] + z[i], mean_depth[m] + z[m], inv_dx, area, share);
        held[i] = held_to(mean, mean_cap);
        n_beyond += ((std::fabs(face.q) > face.cap) | (std::fabs(mean) > mean_cap)) ? 1.0 : 0.0;
      }
    }
  }
  if constexpr (Held != face_held::none) out.beyond[(lo - 1) / sum_chunk_size] = n_beyond;
  return static_cast<long>(nan_faces);
}

// Face flows q[i] and level caps cap[i] of a plain grid, a block of cells
// at a time; the number of NaN flows, whose cells are flagged after the
// loop (the loop itself writes no flag). With out.held, what
// plain_face_block writes beside them (Held: none, as_is, counted; mean with
// out.mean_with).
template <bool Decay, bool UniformRet>
long plain_fluxes(const overland_grid_view& g, const double* h, double* q, double* cap, const face_kind& f,
                  int* nan_flag, double share, face_held held, const held_out& out) {
  const long n = g.n;
  const long nan_faces = for_each_chunk(n, [&](long lo, long hi) {
    switch (held) {
      case face_held::none:
        return plain_face_block<Decay, UniformRet, face_held::none>(g, h, q, cap, f.nbr, lo, hi, share, out);
      case face_held::as_is:
        return plain_face_block<Decay, UniformRet, face_held::as_is>(g, h, q, cap, f.nbr, lo, hi, share, out);
      case face_held::counted:
        return plain_face_block<Decay, UniformRet, face_held::counted>(g, h, q, cap, f.nbr, lo, hi, share, out);
      default:
        return plain_face_block<Decay, UniformRet, face_held::mean>(g, h, q, cap, f.nbr, lo, hi, share, out);
    }
  });
  const double* made = held == face_held::as_is ? out.held : q;
  if (nan_faces > 0)
    for (long i = 1; i <= n; ++i)
      if (std::isnan(made[i])) nan_flag[i] = 1;
  return nan_faces;
}

// Face flows q[i] and level caps cap[i] of every cell from depths h over a
// pass of level share `share`, any switch on; the number of NaN flows.
long ade_fluxes(const overland_grid_view& g, const double* h, double* q, double* cap, const face_kind& f,
                int* nan_flag, double share) {
  long nan_count = 0;
  const int* nbr = f.nbr;
#pragma omp parallel for schedule(static) reduction(+ : nan_count) if (g.n >= parallel_min_items)
  for (long i = 1; i <= g.n; ++i) {
    double c = 0.0;
    const double v = ade_face(g, h, i, nbr[i], f, share, c);
    q[i] = v;
    cap[i] = c;
    if (std::isnan(v)) {
      nan_flag[i] = 1;
      ++nan_count;
    }
  }
  return nan_count;
}

// The face flows of a pass before any limit (q) and the flows that would
// level each face's two surfaces (cap), entry 0 (no cell) set to 0 in both;
// the number of NaN flows. On plain grids what plain_face_block writes
// beside them as `held` says (a general grid takes none).
long fluxes(const overland_grid_view& g, const double* h, double* q, double* cap, const face_kind& f, int* nan_flag,
            double share, face_held held = face_held::none, const held_out& out = {}) {
  q[0] = cap[0] = 0.0;
  if (g.general) return ade_fluxes(g, h, q, cap, f, nan_flag, share);
  if (!g.no_decay)
    return g.ret_uniform ? plain_fluxes<true, true>(g, h, q, cap, f, nan_flag, share, held, out)
                         : plain_fluxes<true, false>(g, h, q, cap, f, nan_flag, share, held, out);
  return g.ret_uniform ? plain_fluxes<false, true>(g, h, q, cap, f, nan_flag, share, held, out)
                       : plain_fluxes<false, false>(g, h, q, cap, f, nan_flag, share, held, out);
}

// The per-chunk counts of a plain grid's pass (hold_beyond_chunks), in the
// run's chunk scratch.
double* chunk_counts(main_state& ms, long n) {
  const long n_chunks = sum_chunk_count(1, n);
  if (ms.ov_sum_chunks.size() < static_cast<size_t>(n_chunks)) ms.ov_sum_chunks.resize(n_chunks);
  return ms.ov_sum_chunks.data();
}

// Whether a pass on a plain grid of n cells counted, in some chunk, a face
// beyond its level cap (`beyond`: the chunks' counts).
bool any_chunk_beyond(const double* beyond, long n) {
  for (long k = 0, n_chunks = sum_chunk_count(1, n); k < n_chunks; ++k)
    if (beyond[k] > 0.0) return true;
  return false;
}

// The level caps cap[i] of the faces of the cells lo..hi of a plain grid on
// the depths h, as plain_face_block makes them, as vector code.
KAVRO_WIDE_VECTORS void plain_level_caps(const overland_grid_view& g, const double* h, const int* nbr, double share,
                                         double* cap, long lo, long hi) {
  const double* z = g.z;
  const double inv_dx = g.inv_dx, area = g.dx * g.dx;
#pragma omp simd
  for (long i = lo; i <= hi; ++i) {
    const long m = nbr[i];
    cap[i] = plain_level_cap(m, h[i] + z[i], h[m] + z[m], inv_dx, area, share);
  }
}

// Level share of a pass of ts seconds: a cell moves through two faces in a
// pass, so each face levels at most half the difference it joins.
inline double ade_level_share(double ts) { return 0.5 / ts; }

// Prints the NaN face flows in cell order and clears their marks.
void report_nan_flows(long n, int* flag) {
  for (long i = 1; i <= n; ++i) {
    if (!flag[i]) continue;
    std::printf("Flow is a #NAN in grid cell %ld \n", i);
    flag[i] = 0;
  }
}

// Depth change of cell i in a pass, after the blockage of its area.
inline double pass_change(const overland_grid_view& g, const double* q, const int* up, long i, double coef) {
  double dh = coef * (q[up[i]] - q[i]);
  if (g.block_on) {
    const double f = g.bcell[i];
    if (f < 1.0) dh /= (1.0 - f);
  }
  return dh;
}

// What one call books: outlet water, head-boundary loss and gain, and the
// water made by setting small negative depths to 0.
struct call_volumes {
  double outlet = 0, loss = 0, gain = 0, cleanup = 0;
};

// Volumes of the fixed-depth boundary cells of a pass: their change stays
// off their depth and leaves or enters the model. The change is a depth on
// the open share of a partly built-over cell, where its water stands.
void book_fixed_cells(main_state& ms, const overland_grid_view& g, call_volumes& v) {
  if (!g.bnd_on) return;
  const double area = g.dx * g.dx;
  const double* aux = ms.ov_aux_depth.data();
  const long outlet = ms.channel_on ? 0 : ms.outlet_cell;
  auto fixed_here = [&](long i) { return g.fixed_cell(i) && !g.lake_cell(i); };
  auto wet_area = [&](long i) { return area * open_share(ms, i); };
  v.loss += fixed_chunk_sum(1, g.n, [&](long i) {
    return fixed_here(i) && i != outlet && aux[i] > 0.0 ? aux[i] * wet_area(i) : 0.0;
  }, ms.ov_sum_chunks);
  v.gain += fixed_chunk_sum(1, g.n, [&](long i) {
    return fixed_here(i) && i != outlet && aux[i] < 0.0 ? -aux[i] * wet_area(i) : 0.0;
  }, ms.ov_sum_chunks);
  if (outlet > 0 && fixed_here(outlet)) v.outlet += wet_area(outlet) * aux[outlet];
}

// The depth a cell had before the current pass is its depth, except at the
// outlet cell once it has drained after the last pass: the change limit of
// the pass measures the outlet against its depth before draining.
struct drained_outlet {
  long cell = 0;       // 0 when no drain followed the last pass
  double before = 0;   // its depth after the last pass, before draining (m)
};

// The mean flows of a call (m3/s), written by its last pass as it books
// the last volumes: this pass's direction from its own volumes, the other
// direction from the volumes its last pass left.
struct mean_flows {
  double* mine;             // mean flow of this pass's direction
  double* other;            // mean flow of the other direction
  const double* other_vol;  // volume through the other direction's face over the span (m3)
  double span;              // (s)
};

// Cell i's mean flows of the call, once its last volume is booked.
inline void write_mean_flows(const mean_flows* mean, const double* vol, long i) {
  if (!mean) return;
  mean->mine[i] = vol[i] / mean->span;
  mean->other[i] = mean->other_vol[i] / mean->span;
}

// The sub-step control (the stability estimate before a span and the change
// limit of each pass) watches the cells deeper than this (m). Rain on a
// plane runs off as a sheet a few millimetres deep: with only cells deeper
// than a centimetre watched, such a sheet ran more than a cell per pass on
// 2 m cells at 5 s sub-steps, and the outlet's hydrograph at 5 s rose 1.5 min
// ahead of the 1 s one at half its peak and 4 min at 0.9 of it. Thinner films carry
// too little to move the hydrograph and are kept from going below 0 by the
// donor limit.
inline constexpr double ade_watched_depth = 0.001;

// The status of cell i's update in a pass (0 ok, 1 shorten the next
// sub-step, 2 fail the pass), from its new depth hn before any clip (m),
// its change dh and its depth before the pass (m), the change limit and
// the pass's length ts (s). Beyond the tolerance a negative depth fails the
// pass, which restarts on a shorter step; a clip above 1e-8 m shortens the
// next sub-step.
inline int update_status(double hn, double dh, double before, double limit, double ts) {
  const int s = std::isnan(hn) ? 2 : hn < -negative_depth_tolerance ? 2 : hn < -1e-8 ? 1 : 0;
  return s == 0 && std::fabs(dh) > before * limit && before > ade_watched_depth && ts > 0.1 ? 1 : s;
}

// What the updates of a block of cells found: how many cells asked to
// shorten the next sub-step (status 1), to fail the pass (2), and were set
// to 0.
struct update_counts {
  long shorten = 0, fail = 0, clipped = 0;
};

// ade_update on the cells lo..hi of a plain grid, a block at a time as
// vector code; Mean: the last pass, which writes the mean flows.
template <bool Mean>
KAVRO_WIDE_VECTORS KAVRO_ALL_CASES update_counts plain_update_block(double* h, double* aux, double* clip, double* vol,
                                                                    const double* q, const int* up, double coef,
                                                                    double ts, double limit, long lo, long hi,
                                                                    long drained_cell, double drained_before,
                                                                    const mean_flows* mean) {
  double shorten = 0.0, fail = 0.0, clipped = 0.0;  // counts, exact in a double; summed per lane
  double* mine = Mean ? mean->mine : nullptr;
  double* other = Mean ? mean->other : nullptr;
  const double* other_vol = Mean ? mean->other_vol : nullptr;
  const double span = Mean ? mean->span : 0.0;
#pragma omp simd reduction(+ : shorten, fail, clipped)
  for (long i = lo; i <= hi; ++i) {
    const double dh = coef * (q[up[i]] - q[i]);
    aux[i] = dh;
    const double before = i == drained_cell ? drained_before : h[i];
    double hn = h[i] + dh;
    const int s = update_status(hn, dh, before, limit, ts);
    shorten += s == 1 ? 1.0 : 0.0;
    fail += s == 2 ? 1.0 : 0.0;
    clipped += clip_negative_depth(hn, clip, i) ? 1.0 : 0.0;
    h[i] = hn;
    vol[i] += q[i] * ts;
    if constexpr (Mean) {
      mine[i] = vol[i] / span;
      other[i] = other_vol[i] / span;
    }
  }
  return {static_cast<long>(shorten), static_cast<long>(fail), static_cast<long>(clipped)};
}

// The ADE update of one pass; returns the or-combined status (0 ok, 1
// shorten the next sub-step, 2 and above fail the pass). A last pass writes
// the mean flows too (mean, else null).
template <bool General>
int ade_update(main_state& ms, const overland_grid_view& g, const double* q, const int* up, double ts,
               double* vol, long& n_clipped, const drained_outlet& drained, const mean_flows* mean) {
  double* h = ms.ov_depth.data();
  double* aux = ms.ov_aux_depth.data();
  double* clip = ms.ov_clip.data();
  const double coef = ts / (g.dx * g.dx);
  const double limit = ms.ade_change_factor * 0.5;
  if constexpr (!General) {
    long shorten = 0, fail = 0, clipped = 0;
    const long n_chunks = sum_chunk_count(1, g.n);
#pragma omp parallel for schedule(static) reduction(+ : shorten, fail, clipped) if (g.n >= parallel_min_items)
    for (long k = 0; k < n_chunks; ++k) {
      const long lo = 1 + k * sum_chunk_size, hi = std::min(g.n, lo + sum_chunk_size - 1);
      const update_counts c =
          mean ? plain_update_block<true>(h, aux, clip, vol, q, up, coef, ts, limit, lo, hi, drained.cell,
                                          drained.before, mean)
               : plain_update_block<false>(h, aux, clip, vol, q, up, coef, ts, limit, lo, hi, drained.cell,
                                           drained.before, mean);
      shorten += c.shorten;
      fail += c.fail;
      clipped += c.clipped;
    }
    n_clipped = clipped;
    return (shorten > 0 ? 1 : 0) | (fail > 0 ? 2 : 0);
  }
  int status = 0;
  long clipped = 0;
#pragma omp parallel for schedule(static) reduction(| : status) reduction(+ : clipped) if (g.n >= parallel_min_items)
  for (long i = 1; i <= g.n; ++i) {
    if (g.lake_cell(i)) {
      vol[i] += q[i] * ts;  // the lake's own face still carries water
      write_mean_flows(mean, vol, i);
      continue;
    }
    const double dh = pass_change(g, q, up, i, coef);
    aux[i] = dh;
    const double before = i == drained.cell ? drained.before : h[i];
    double hn = h[i];
    if (!g.fixed_cell(i)) hn += dh;
    const int s = update_status(hn, dh, before, limit, ts);
    if (clip_negative_depth(hn, clip, i)) ++clipped;
    h[i] = hn;
    vol[i] += q[i] * ts;
    status |= s;
    write_mean_flows(mean, vol, i);
  }
  n_clipped = clipped;
  return status;
}

// Channel-lake and overland-lake bookkeeping of a pass over `ts` seconds,
// made before the update, in cell order on one thread. A face between two
// lakes carries no more than levels them or than the giver holds, booked
// once against both (book_two_lake_face). A channel-lake face that would
// take more than the lake holds carries nothing; an overland-lake face
// carries at most what its lake still holds above its initial level.
// Either way the neighbour receives only what the lake gave.
void book_lake_faces(main_state& ms, const overland_grid_view& g, double* q, const face_kind& f, double ts) {
  for (long i = 1; i <= g.n; ++i) {
    const long dn = f.nbr[i];
    if (dn <= 0 || q[i] == 0.0 || !g.two_lakes(i, dn)) continue;
    const double v = ts * q[i];
    const double carried = v > 0.0 ? book_two_lake_face(ms, g.lake_key(i), g.lake_key(dn), v)
                                   : book_two_lake_face(ms, g.lake_key(dn), g.lake_key(i), -v);
    q[i] *= carried / std::fabs(v);
  }
  if (g.olake_on) {
    for (long i = 1; i <= g.n; ++i) {
      const int L = g.olake_id[i];
      if (L <= 0) continue;
      const long up = f.upstream[i], dn = f.nbr[i];
      if (up > 0 && !g.lake_cell(up)) q[up] *= book_olake_face(ms, L, ts * q[up]);
      if (dn > 0 && !g.lake_cell(dn)) q[i] *= book_olake_face(ms, L, -ts * q[i]);
    }
  }
  if (!g.clake_on) return;
  for (long i = 1; i <= g.n; ++i) {
    const int L = g.lmask[i];
    if (L <= 0) continue;
    const long up = f.upstream[i], dn = f.nbr[i];
    if (up > 0 && !g.lake_cell(up)) {
      double v = ts * q[up];
      if (v > 0.0) {
        ms.lake_in_dv[L] += v;
      } else {
        if (-v > ms.lake_volume[L]) v = 0.0, q[up] = 0.0;
        ms.lake_out_dv[L] -= v;
      }
      ms.lake_volume[L] += v;
    }
    if (dn > 0 && !g.lake_cell(dn)) {
      double v = ts * q[i];
      if (v < 0.0) {
        ms.lake_in_dv[L] += -v;
      } else {
        if (v > ms.lake_volume[L]) v = 0.0, q[i] = 0.0;
        ms.lake_out_dv[L] += v;
      }
      ms.lake_volume[L] -= v;
    }
  }
}

// The outlet cell drains its Manning outflow over each sub-step: ADE-PC
// half of it after each pass, the ADE the whole of it after its second
// pass. In either, a face into the outlet counts half the outflow as passed
// on in each pass (hold_through_flows). `h`: the depths of the pass's
// start.
struct pass_sink {
  long cell = 0;
  double flow = 0.0;  // (m3/s)
};

inline pass_sink outlet_sink(const main_state& ms, const overland_grid_view& g, const double* h) {
  if (!outlet_drains(ms, g)) return {};
  return {ms.outlet_cell, 0.5 * outlet_flow(ms, g, h)};
}

// ADE-PC's predictor holds its faces with widen_through_flows after the
// first widening: on the 5 m V-catchment three rounds bring the outlet's
// t90 at 1 s and 2 s steps from 44.0 and 44.9 min to 42.7 and 43.0 (the
// ADE 41.4-41.8), where the pond at the outlet passes its water on through
// faces all beyond their level caps.
inline constexpr int pc_widening_rounds = 3;

// The outlet's drain of a pass is one outflow: where both faces of the
// pass pour into the outlet (flow, positive toward the neighbour), each
// counts half of it as passed on, or together they would fill the outlet
// above both givers in the predictor and its corrector would turn them
// back.
inline pass_sink shared_by_inflows(pass_sink s, const double* flow, const int* up) {
  if (s.cell > 0 && flow[up[s.cell]] > 0.0 && flow[s.cell] < 0.0) s.flow *= 0.5;
  return s;
}

// The outlet drains after both passes of a sub-step (drain_outlet), so a
// run's system, which keeps every flow of a cell but those of the run's own
// faces as they are over the pass, sees the outlet as a closed end and fills
// it within the pass. Where the outlet passes on what its faces bring, that
// throttles a face the hold let through (its flow within its level cap
// widened by the flow through its cells, the outlet's drain counted), and
// it does so in one pass order only: on a tilted plane draining to a corner
// the face of the second pass found the outlet filled by the first and went
// beyond its bare level cap, its run carried 0.86 m3/s of its 1.41, and the
// next sub-step, in the other order, its upstream cell gave the rest at
// 1.77; the outlet's discharge swung 2.457 / 2.339 m3/s from step to step
// about its equilibrium of 2.4. So the outlet's two faces of a pass (the
// face into it and its own) join a run only where the hold held them back:
// where even the widened cap throttles the face (a pond at a one-cell
// outlet, whose drain passes far less than its inflow would bring) the
// outlet is a closed end within the pass, and the run is what carries the
// pond's flow.
struct outlet_faces {
  long in = 0, own = 0;  // the face into the outlet (of its upstream cell) and its own face; 0: none
  bool in_held = false, own_held = false;  // the hold made each smaller than its raw flow
};

// The outlet's faces of a pass once the flows q are held from raw (an
// outlet cell of 0: none). A face the hold left as it was keeps its flow
// (held_to returns it unchanged).
inline outlet_faces outlet_faces_of(long outlet, const int* up, const double* raw, const double* q) {
  if (outlet <= 0) return {};
  const long in = up[outlet];
  return {in, outlet, in > 0 && q[in] != raw[in], q[outlet] != raw[outlet]};
}

// Whether face k may join a run beside the outlet's faces o.
inline bool may_join_run(const outlet_faces& o, long k) {
  return (k != o.in || o.in_held) && (k != o.own || o.own_held);
}

// The rest of an ADE pass once its flows q are made: the lake bookings,
// the update, the volumes; false when the pass failed.
bool finish_ade_pass(main_state& ms, const overland_grid_view& g, const face_kind& f, double* q, double ts,
                     call_volumes& v, drained_outlet& drained, double* vol, const mean_flows* mean) {
  if (g.general) book_lake_faces(ms, g, q, f, ts);
  long n_clipped = 0;
  const int status = g.general ? ade_update<true>(ms, g, q, f.upstream, ts, vol, n_clipped, drained, mean)
                               : ade_update<false>(ms, g, q, f.upstream, ts, vol, n_clipped, drained, mean);
  drained = drained_outlet{};
  v.cleanup += take_clipped(ms, n_clipped);
  if (status >= 2) return false;
  book_fixed_cells(ms, g, v);
  ms.ade_step_status = std::max(ms.ade_step_status, status);
  return true;
}

void limit_donors(main_state& ms, const overland_grid_view& g, double* q, const face_kind& f, double coef);

// One ADE pass; false when it failed. The pass updates the drained outlet
// too, so its depth is its own again afterwards. The last pass of a call
// that leaves mean flows (span > 0) keeps its face flows aside and writes
// the call's mean flows into the flow arrays as it books its volumes.
bool ade_pass(main_state& ms, const overland_grid_view& g, bool x, double ts, call_volumes& v,
              drained_outlet& drained, double span = 0.0) {
  const face_kind f = x ? x_faces(g) : y_faces(g);
  double* q_mine = x ? ms.ov_qx.data() : ms.ov_qy.data();
  double* vol = x ? ms.ov_vol_x.data() : ms.ov_vol_y.data();
  const mean_flows means{q_mine, x ? ms.ov_qy.data() : ms.ov_qx.data(),
                         x ? ms.ov_vol_y.data() : ms.ov_vol_x.data(), span};
  const mean_flows* mean = span > 0.0 ? &means : nullptr;
  double* q = mean ? ms.ov_q_pred.data() : q_mine;
  double* raw = ms.ov_q_raw.data();
  double* cap = ms.ov_level_cap.data();
  // On a plain grid the flows are written to q as they are made, and only
  // the chunks with a face beyond its level cap are held after
  // (hold_beyond_chunks).
  double* beyond = g.general ? nullptr : chunk_counts(ms, g.n);
  if (fluxes(g, ms.ov_depth.data(), raw, cap, f, ms.ov_face_flag.data(), ade_level_share(ts),
             beyond ? face_held::as_is : face_held::none, held_out{q, beyond}) > 0)
    report_nan_flows(g.n, ms.ov_face_flag.data());
  const pass_sink sink = outlet_sink(ms, g, ms.ov_depth.data());
  const double* h = ms.ov_depth.data();
  const double* z = g.z;
  const int* nbr = f.nbr;
  // The faces beyond their caps are held first (hold_through_flows), and
  // then each run of them is solved together where that leaves no cell
  // below dry (solve_beyond_runs). The arrays of ADE-PC's caps and free
  // flows are scratch here: bp and hp of the runs, and before them the
  // widened caps of hold_beyond_chunks (hp).
  double* bp = ms.ov_face_cap.data();
  double* hp = ms.ov_q_free.data();
  if (beyond) {
    const double inv_dx = g.inv_dx, area = g.dx * g.dx, share = ade_level_share(ts);
    const auto cap_of = [&](long k) {
      const long m = nbr[k];
      return plain_face_cap(m != 0 ? 1.0 : 0.0, h[k] + z[k], h[m] + z[m], inv_dx, area, share);
    };
    q[0] = 0.0;
    if (!any_chunk_beyond(beyond, g.n)) return finish_ade_pass(ms, g, f, q, ts, v, drained, vol, mean);
    // The raw flows and caps of the chunks with a face beyond its cap, for
    // the runs.
    for_each_chunk(g.n, [&](long lo, long hi) {
      if (!chunk_beyond(beyond, lo)) return 0L;
      for (long k = lo; k <= hi; ++k) raw[k] = q[k], cap[k] = cap_of(k);
      return 0L;
    });
    hold_beyond_chunks(g.n, q, hp, nbr, f.upstream, beyond, sink.cell, sink.flow, cap_of);
    // (the raw flows of the outlet's faces are read only where their
    // chunks were held)
    const outlet_faces out = outlet_faces_of(sink.cell, f.upstream, raw, q);
    solve_beyond_runs(
        g.n, h, z, raw, nbr, f.upstream, ts, q, bp, hp, beyond,
        [&](long k) {
          return k > 0 && chunk_beyond(beyond, k) && nbr[k] > 0 && std::fabs(raw[k]) > cap[k] &&
                 may_join_run(out, k);
        },
        [&](long) { return area; });
  } else {
    hold_through_flows(g.n, raw, cap, nbr, f.upstream, q, sink.cell, sink.flow);
    const outlet_faces out = outlet_faces_of(sink.cell, f.upstream, raw, q);
    solve_beyond_runs(
        g.n, h, z, raw, nbr, f.upstream, ts, q, bp, hp, nullptr,
        [&](long k) {
          return k > 0 && nbr[k] > 0 && std::fabs(raw[k]) > cap[k] && g.joins_runs(k) && g.joins_runs(nbr[k]) &&
                 may_join_run(out, k);
        },
        [&](long c) { return level_area(g, c); });
    // Water under a pack moves by Darcy's law, linear in its depth: a film
    // thinner than the watched depth runs on at the pack's conductivity
    // and its faces could give more than the cell holds, which the update's
    // clip would make back (6 m3 on a drawn valley under snow). Each cell
    // gives at most what it holds, as in ADE-PC.
    if (g.snow_on) limit_donors(ms, g, q, f, ts / (g.dx * g.dx));
  }
  return finish_ade_pass(ms, g, f, q, ts, v, drained, vol, mean);
}

// The outlet cell drains over its slope for ts seconds, never below dry.
void drain_outlet(main_state& ms, const overland_grid_view& g, double ts, call_volumes& v,
                  drained_outlet& drained) {
  if (!outlet_drains(ms, g)) return;
  const long o = ms.outlet_cell;
  drained = drained_outlet{o, ms.ov_depth[o]};
  v.outlet += drain_outlet_cell(ms, g, ts, open_share(ms, o), ms.ov_aux_depth[o]);
}

// Largest stability index of the faces of one direction and its cell: the
// change a cell would see over the sub-step, relative to a quarter of its
// depth (times the change factor).
struct stability {
  double index = 0.0;
  long cell = 0;
};

struct stability_xy {
  stability x, y;
};

// The start of a span of sub-steps: no water through the faces yet (vx,
// vy) and the depths kept for a restart (start; lake cells keep none).
struct span_start {
  double* vx;
  double* vy;
  double* start;
};

// Starts the span at cell i.
inline void start_span_at(const overland_grid_view& g, const double* h, const span_start& st, long i) {
  st.vx[i] = st.vy[i] = 0.0;
  if (!(g.general && g.lake_cell(i))) st.start[i] = h[i];
}

// The change over the sub-step a cell of depth h sees through one
// direction's faces (dh, m), relative to its limit: a quarter of its depth
// times the change factor (scale).
inline double change_ratio(double dh, double h, double scale) { return std::fabs(dh) / (scale * h); }

// The largest ratio of each direction over a block of cells.
struct block_ratios {
  double x = 0.0, y = 0.0;
};

// On a plain grid (no lake, boundary or built-over cell) the ratios of the
// cells lo..hi run side by side as vector code, and the same sweep starts
// the span (st). A cell the sub-step control does not watch counts 0, as
// does a ratio that is not a number; the largest of the rest is exact
// whatever the order, and the cell that has it is found afterwards
// (first_plain_cell_of).
KAVRO_WIDE_VECTORS KAVRO_ALL_CASES block_ratios plain_stability_block(const double* h, const double* q_x,
                                                                       const double* q_y, const int* left,
                                                                       const int* above, double coef, double scale,
                                                                       const span_start& st, long lo, long hi) {
  double* vx = st.vx;
  double* vy = st.vy;
  double* start = st.start;
  double bx = 0.0, by = 0.0;
#pragma omp simd reduction(max : bx, by)
  for (long i = lo; i <= hi; ++i) {
    const double d = h[i];
    vx[i] = vy[i] = 0.0;
    start[i] = d;
    const bool watched = d > ade_watched_depth;
    // An unwatched cell (dry, a film, not a number) is divided by a depth of
    // 1 instead of its own, which may be 0: its ratio counts 0 anyway.
    const double divisor = watched ? d : 1.0;
    const double rx = change_ratio(coef * (q_x[left[i]] - q_x[i]), divisor, scale);
    const double ry = change_ratio(coef * (q_y[above[i]] - q_y[i]), divisor, scale);
    bx = std::max(bx, watched && rx > 0.0 ? rx : 0.0);
    by = std::max(by, watched && ry > 0.0 ? ry : 0.0);
  }
  return {bx, by};
}

// The first cell of lo..hi of a plain grid whose ratio through the faces
// of flows q (up: the upstream neighbours) is `best`, as the sweep above
// computed it; 0 when best is 0.
long first_plain_cell_of(double best, const double* h, const double* q, const int* up, double coef, double scale,
                         long lo, long hi) {
  if (!(best > 0.0)) return 0;
  for (long i = lo; i <= hi; ++i)
    if (h[i] > ade_watched_depth && change_ratio(coef * (q[up[i]] - q[i]), h[i], scale) == best) return i;
  return 0;
}

// Both directions in one sweep over the cells, from the face flows q_x and
// q_y the last call left: the depths and cell tests are read once, and the
// same sweep starts the span (st) while it reads them. The largest index of
// each fixed chunk of cells is found (in cell order on a general grid,
// side by side on a plain one) and the chunks are compared in chunk order;
// the cell found is the first cell of the largest index for any thread
// count (on a plain grid looked up in its chunk afterwards).
stability_xy ov_ade_stability(main_state& ms, const overland_grid_view& g, const double* q_x, const double* q_y,
                              double dt, const span_start& st) {
  constexpr double below_rounding = 1.0 - 1e-12;
  const double* h = ms.ov_depth.data();
  const int* left = g.left;
  const int* above = g.above;
  const double coef = dt / (g.dx * g.dx);
  const double scale = 0.25 * ms.ade_change_factor;
  const long n_chunks = sum_chunk_count(1, g.n);
  if (ms.ov_sum_chunks.size() < static_cast<size_t>(4 * n_chunks)) ms.ov_sum_chunks.resize(4 * n_chunks);
  double* best_x = ms.ov_sum_chunks.data();
  double* where_x = best_x + n_chunks;
  double* best_y = where_x + n_chunks;
  double* where_y = best_y + n_chunks;
#pragma omp parallel for schedule(static) if (n_chunks > 1)
  for (long k = 0; k < n_chunks; ++k) {
    const long lo = 1 + k * sum_chunk_size, hi = std::min(g.n, lo + sum_chunk_size - 1);
    if (!g.general) {
      const block_ratios b = plain_stability_block(h, q_x, q_y, left, above, coef, scale, st, lo, hi);
      best_x[k] = b.x;
      best_y[k] = b.y;
      continue;
    }
    double bx = 0.0, by = 0.0;
    long wx = 0, wy = 0;
    for (long i = lo; i <= hi; ++i) {
      start_span_at(g, h, st, i);
      if (!(h[i] > ade_watched_depth) || g.lake_cell(i)) continue;
      if (g.bnd_on && (is_held_depth_type(g.btype[i]) || is_flux_type(g.btype[i]))) continue;
      double dhx = coef * (q_x[left[i]] - q_x[i]);
      double dhy = coef * (q_y[above[i]] - q_y[i]);
      if (g.block_on) {
        dhx = g.bcell[i] < 1.0 ? dhx / (1.0 - g.bcell[i]) : 0.0;
        dhy = g.bcell[i] < 1.0 ? dhy / (1.0 - g.bcell[i]) : 0.0;
      }
      // A cell's ratio is divided out only where it may beat the chunk's
      // largest so far: a change below the largest ratio times the cell's
      // limit, less a margin far wider than any rounding, cannot (on a
      // sheet that saves the divisions of almost every cell).
      const double limit = scale * h[i];
      const double ax = std::fabs(dhx), ay = std::fabs(dhy);
      if (ax >= bx * limit * below_rounding) {
        const double rx = ax / limit;
        if (rx > bx) bx = rx, wx = i;
      }
      if (ay >= by * limit * below_rounding) {
        const double ry = ay / limit;
        if (ry > by) by = ry, wy = i;
      }
    }
    best_x[k] = bx;
    where_x[k] = static_cast<double>(wx);
    best_y[k] = by;
    where_y[k] = static_cast<double>(wy);
  }
  stability_xy s;
  long kx = -1, ky = -1;  // the chunks that hold the largest ratios
  for (long k = 0; k < n_chunks; ++k) {
    if (best_x[k] > s.x.index) s.x.index = best_x[k], kx = k;
    if (best_y[k] > s.y.index) s.y.index = best_y[k], ky = k;
  }
  const auto chunk_end = [&](long k) { return std::min(g.n, (k + 1) * sum_chunk_size); };
  if (g.general) {
    if (kx >= 0) s.x.cell = static_cast<long>(where_x[kx]);
    if (ky >= 0) s.y.cell = static_cast<long>(where_y[ky]);
  } else {
    const auto chunk_start = [](long k) { return 1 + k * sum_chunk_size; };
    if (kx >= 0) s.x.cell = first_plain_cell_of(s.x.index, h, q_x, left, coef, scale, chunk_start(kx), chunk_end(kx));
    if (ky >= 0) s.y.cell = first_plain_cell_of(s.y.index, h, q_y, above, coef, scale, chunk_start(ky), chunk_end(ky));
  }
  return s;
}

// The first sub-step of a call, from the previous call's sub-step and the
// stability of the face flows it left. `started` tells whether the sweep of
// the stability also started the span (st).
double first_substep(main_state& ms, const overland_grid_view& g, double span, double dt_min, const span_start& st,
                     bool& started) {
  double dt = span;
  started = false;
  if (ms.ov_route_count == 0) {
    ms.ade_change_factor = 1.0;
    ms.ade_ok_steps = 0;
  }
  ms.ade_worst_cell = 0;
  if (ms.ov_route_count <= 1) return dt;
  if (span - ms.ade_prev_substep > 0.001) dt = ms.ade_prev_substep;
  const stability_xy s = ov_ade_stability(ms, g, ms.ov_qx.data(), ms.ov_qy.data(), dt, st);
  started = true;
  const stability& worst = s.x.index > s.y.index ? s.x : s.y;
  ms.ade_worst_cell = static_cast<int>(worst.cell);
  if (worst.index > 1.0 && dt > 0.1) {
    dt /= worst.index;
    if (dt < dt_min) dt = 1.1 * dt_min;
  } else if (worst.index < 0.5 && dt * 1.4 <= span + 1e-16) {
    dt *= 1.4;
    ++ms.ade_ok_steps;
  }
  if (ms.ade_change_factor < 1.0 && ms.ade_ok_steps > 100) {
    ms.ade_change_factor *= 2.0;
    ms.ade_ok_steps = 0;
  }
  return dt;
}

void print_small_step(double dt, double dt_min, long worst) {
  std::printf("The ADE overland routing time step is getting really small\n");
  std::printf("Your time step is %lf seconds \n", dt);
  std::printf("Minimum time step allowed for your problem is %lf seconds \n", dt_min);
  std::printf("The biggest instability problem was encountered at cell %ld \n", worst);
  std::printf("Reduce the model time step by a factor of 2 and try again.\n");
  std::printf("Program stopped.\n");
}

// Scheme 2: adaptive sub-steps over the span, restarted from the span's
// start with half the sub-step when a pass fails. With `means` the last
// pass leaves the mean flows of the span in the flow arrays. False after a
// stop.
bool route_ade_substeps(main_state& ms, const overland_grid_view& g, double span, call_volumes& v, bool means) {
  const double dt_min = g.dx * 0.001 / 100.0;
  double* h = ms.ov_depth.data();
  double* start = ms.ov_depth_new.data();
  const span_start st{ms.ov_vol_x.data(), ms.ov_vol_y.data(), start};
  bool started = false;
  double dt = first_substep(ms, g, span, dt_min, st, started);
  bool failed = false;
  for (;;) {
    if (g.clake_on) {
      for (long L = 1; L <= ms.n_lakes; ++L) {
        if (failed) ms.lake_volume[L] = ms.lake_volume[L] - ms.lake_in_dv[L] + ms.lake_out_dv[L];
        ms.lake_in_dv[L] = ms.lake_out_dv[L] = 0.0;
      }
    }
    ms.ade_step_status = 0;
    if (g.olake_on) std::fill(ms.olake_dv.begin(), ms.olake_dv.end(), 0.0);
    if (dt < dt_min) {
      print_small_step(dt, dt_min, ms.ade_worst_cell);
      return false;
    }
    // The span starts from the depths of its start (kept for a restart) and
    // no water through the faces yet; the stability sweep started the first
    // attempt where it ran.
    if (failed) {
#pragma omp parallel for schedule(static) if (g.n >= parallel_min_items)
      for (long i = 1; i <= g.n; ++i) {
        st.vx[i] = st.vy[i] = 0.0;
        if (!(g.general && g.lake_cell(i))) h[i] = start[i];
      }
    } else if (!started) {
#pragma omp parallel for schedule(static) if (g.n >= parallel_min_items)
      for (long i = 1; i <= g.n; ++i) start_span_at(g, h, st, i);
    }
    v = call_volumes{};
    drained_outlet drained;
    double remaining = span;
    bool ok = true;
    while (ok && remaining > 1e-16) {
      if (ms.ade_step_status == 1) {
        dt *= 0.6;
        if (dt < dt_min) dt = 1.1 * dt_min;
      }
      ms.ade_prev_substep = dt;
      remaining -= dt;
      double ts = dt;
      if (dt * 0.5 > remaining) {
        ts = dt + remaining;
        remaining = 0.0;
      }
      ms.ade_step_status = 0;
      const bool x_first = ms.ov_toggle == 1;
      // The last sub-step's second pass leaves the call's mean flows.
      const bool last = !(remaining > 1e-16);
      // The outlet drains its outflow of the sub-step after both passes;
      // the faces into it counted half of it in each pass (outlet_sink).
      ok = ade_pass(ms, g, x_first, ts, v, drained) &&
           ade_pass(ms, g, !x_first, ts, v, drained, last && means ? span : 0.0);
      if (ok) drain_outlet(ms, g, ts, v, drained);
    }
    if (ok) break;
    dt *= 0.5;
    ms.ade_change_factor *= 0.5;
    ms.ade_ok_steps = 0;
    failed = true;
  }
  if (g.olake_on)
    for (long L = 1; L <= ms.n_olakes; ++L) ms.olake_table[L].step_inflow += ms.olake_dv[L];
  return true;
}

// The depth cell i gives through its own face and its upstream neighbour's
// over a pass (coef: the pass's seconds over the cell area).
inline double pass_outflow(const double* q, const int* up, long i, double coef) {
  return coef * (positive_part(q[i]) + positive_part(-q[up[i]]));
}

// On a plain grid (no lake, fixed-depth or built-over cell) the outflows
// run a block of cells at a time as vector code.
KAVRO_WIDE_VECTORS void plain_donor_outflow(const double* q, const int* up, double coef, double* out, long lo,
                                            long hi) {
#pragma omp simd
  for (long i = lo; i <= hi; ++i) out[i] = pass_outflow(q, up, i, coef);
}

// Scales the flows of the faces lo..hi whose donor (q[i] > 0: cell i,
// q[i] < 0: its neighbour) would give more than it holds.
KAVRO_WIDE_VECTORS KAVRO_ALL_CASES void scale_donors(const double* h, const double* out, const int* nbr, double* q, long lo,
                                     long hi) {
#pragma omp simd
  for (long i = lo; i <= hi; ++i) {
    const long m = nbr[i];  // read on every face: a load in one arm keeps the loop scalar
    const long donor = q[i] > 0.0 ? i : q[i] < 0.0 ? m : 0;
    const bool over = (donor > 0) & (out[donor] > h[donor]);
    q[i] = over ? q[i] * (h[donor] / out[donor]) : q[i];
  }
}

// A cell gives in a pass no more water than it holds at the pass's start:
// when the faces that leave it would take more, they are scaled down
// together, so the averaged flows leave no cell below dry however long the
// span. Lake cells give from their lake, whose booking of the pass limits
// it (book_lake_faces), and cells whose depth a boundary sets give boundary
// water: neither is limited here.
void limit_donors(main_state& ms, const overland_grid_view& g, double* q, const face_kind& f, double coef) {
  const double* h = ms.ov_depth.data();
  double* out = ms.ov_outflow_depth.data();
  const int* up = f.upstream;
  const long n = g.n;
  if (g.general) {
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
    for (long i = 1; i <= n; ++i) {
      if (g.lake_cell(i) || g.fixed_cell(i)) {
        out[i] = 0.0;
        continue;
      }
      double o = pass_outflow(q, up, i, coef);
      if (g.block_on && g.bcell[i] < 1.0) o /= (1.0 - g.bcell[i]);
      out[i] = o;
    }
  } else {
    for_each_chunk(n, [&](long lo, long hi) {
      plain_donor_outflow(q, up, coef, out, lo, hi);
      return 0L;
    });
  }
  for_each_chunk(n, [&](long lo, long hi) {
    scale_donors(h, out, f.nbr, q, lo, hi);
    return 0L;
  });
}

// The predictor's depths of the cells lo..hi of a plain grid, a block at a
// time as vector code.
KAVRO_WIDE_VECTORS void plain_predict(const double* h, const double* qp, const int* up, double coef, double* pred,
                                      long lo, long hi) {
#pragma omp simd
  for (long i = lo; i <= hi; ++i) pred[i] = h[i] + coef * (qp[up[i]] - qp[i]);
}

// The update of the cells lo..hi of a plain grid by the pass's flows, a
// block at a time as vector code: the change into aux, the depth moved by
// it and set to 0 below dry; the number of cells so set.
KAVRO_WIDE_VECTORS long plain_update(double* h, const double* q, const int* up, double coef, double* aux,
                                     double* clip, long lo, long hi) {
  double clipped = 0.0;  // a count, exact in a double; summed per lane
#pragma omp simd reduction(+ : clipped)
  for (long i = lo; i <= hi; ++i) {
    const double dh = coef * (q[up[i]] - q[i]);
    aux[i] = dh;
    double hn = h[i] + dh;
    clipped += clip_negative_depth(hn, clip, i) ? 1.0 : 0.0;
    h[i] = hn;
  }
  return static_cast<long>(clipped);
}

// What the faces of a pass would have carried (m3), and the part of it the
// caps, the donor limit and the lake bookings held back, added to the run's
// totals: the share held back tells how far the one pass per step falls
// short of the flow its faces would give. What a face would carry unheld is
// the mean of its predictor's and corrector's raw flows (pred_raw,
// corr_raw). A NaN face (already reported) counts as nothing.
// Beside them, on every third routing call (`courant`; odd, so both sweep
// orders are sampled alike, and a division per face on every call cost
// ADE-PC some 8 % of its time), what the faces carried (q over the span),
// and that water weighted by each face's Courant number over the pass: the
// kinematic wave's celerity, 5/3 of the water's speed through the face (its
// flow over the giving cell's depth h at the pass's start and the cell's
// width), times the span over the cell's length. The donor limit holds a
// cell's outflow in a pass to what it holds, so a face's number stays below
// 5/3; the cells whose water the limit does not hold (lakes, fixed depths)
// count at most that, and a dry one nothing.
void count_held_back(main_state& ms, const overland_grid_view& g, const int* nbr, const double* h, const double* q,
                     const double* pred_raw, const double* corr_raw, double span, bool courant) {
  const auto held_terms = [=](long i) {
    const double free = std::fabs((corr_raw[i] + pred_raw[i]) / 2.0);
    const double a = free >= 0.0 ? free : 0.0;
    return std::array<double, 2>{a, positive_part(a - std::fabs(q[i]))};
  };
  if (!courant) {
    const auto [unheld, held] = fixed_chunk_sums(1, g.n, held_terms, ms.ov_sum_chunks);
    ms.pc_face_volume_total += span * unheld;
    ms.pc_held_volume_total += span * held;
    return;
  }
  const double per_depth = span / (g.dx * g.dx);  // a flow's depth moved over the pass (m per m3/s)
  const auto [unheld, held, moved, weighted] = fixed_chunk_sums(
      1, g.n,
      [=](long i) {
        const auto [a, held_back] = held_terms(i);
        const double f = std::fabs(q[i]);
        const double carried = f == f ? f : 0.0;
        const long m = nbr[i];  // read whatever the sign, so the giver is a select, not a branch
        const double giver = h[q[i] > 0.0 ? i : m];
        const double depth = std::min(carried * per_depth, giver);  // moved over the pass, at most what it held (m)
        const double number = (5.0 / 3.0) * depth / std::max(giver, 1e-300);
        return std::array<double, 4>{a, held_back, carried, carried * number};
      },
      ms.ov_sum_chunks);
  ms.pc_face_volume_total += span * unheld;
  ms.pc_held_volume_total += span * held;
  ms.pc_moved_volume_total += span * moved;
  ms.pc_courant_volume_total += span * weighted;
}

// ADE-PC's pass spans the whole step, so a pond's faces run far beyond
// their level caps, and held to their widened caps the pond passed its
// flow only by steepening in proportion to the step: on the 5 m
// V-catchment ADE-PC's t90 read 56.6 / 43.0 / 42.7 min at TIMESTEP
// 5 / 2 / 1 s against the ADE's 41.6, and on the ponded 4 m V it settled
// at 19.5 min from 2 s down, 13 % after the ADE's 17.2. Each run of
// consecutive faces whose predictor flow (`raw`, made on the pass's start
// depths h) lies beyond its bare level cap is solved together over the
// span, as the ADE's pass solves them (solve_beyond_runs): the pond passes
// the flow its Manning law gives at its gradient at the pass's end, and no
// surface crosses another. Lake cells, held depths and snow-covered cells
// keep the averaged flows. The predicted depths and the depth changes are
// the runs' scratch: the runs write only cells that are neither lake nor
// held cells, whose predicted depth the next pass's predictor writes before
// it is read, and whose change the update writes.
//
// The outlet drains within the pass (pc_pass), so it stands in its run as
// a sink of half its outflow at the pass's start (`outlet`), and its faces
// join runs as any other: seen as a closed end, it filled within the pass,
// the faces into it were held back and the pool before it steepened by the
// step (the 5 m V's outlet stood 0.6 m below its neighbours at 5 s, and
// ADE-PC's t90 came 2.0 / 1.3 % after the ADE's at 2 / 1 s, 8 % on the
// ponded 4 m V at 2 s). Where that run is solved (outlet->solved), the pass
// drains the outlet by the flow the run assumed (pc_pass).
// `beyond`: a plain grid's chunk counts of the predictor's faces beyond
// their caps (null: every chunk).
void solve_pc_runs(const overland_grid_view& g, const face_kind& f, const double* h, const double* raw,
                   double* q, double share, double span, run_sink* outlet, const double* beyond, double* bp,
                   double* hp) {
  const double* z = g.z;
  const int* nbr = f.nbr;
  const int* up = f.upstream;
  const auto surface_step = [&](long k) { return (h[k] + z[k]) - (h[nbr[k]] + z[nbr[k]]); };
  if (beyond) {
    // A plain grid: every cell open, of area dx^2, and none a lake, held or
    // under snow.
    const double area = g.dx * g.dx;
    solve_beyond_runs(
        g.n, h, z, raw, nbr, up, span, q, bp, hp, beyond,
        [&](long k) {
          return k > 0 && chunk_beyond(beyond, k) && nbr[k] > 0 &&
                 std::fabs(raw[k]) > level_cap(surface_step(k), area, share);
        },
        [&](long) { return area; }, outlet);
    return;
  }
  solve_beyond_runs(
      g.n, h, z, raw, nbr, up, span, q, bp, hp, nullptr,
      [&](long k) {
        if (k <= 0 || nbr[k] <= 0) return false;
        const long m = nbr[k];
        return g.joins_runs(k) && g.joins_runs(m) &&
               std::fabs(raw[k]) > level_cap(surface_step(k), std::min(level_area(g, k), level_area(g, m)), share);
      },
      [&](long c) { return level_area(g, c); }, outlet);
}

// One predictor-corrector pass of scheme 3 over the whole span.
void pc_pass(main_state& ms, const overland_grid_view& g, bool x, double span, call_volumes& v) {
  const face_kind f = x ? x_faces(g) : y_faces(g);
  double* h = ms.ov_depth.data();
  double* pred = ms.ov_depth_pred.data();
  double* qp = ms.ov_q_pred.data();
  double* q = x ? ms.ov_qx.data() : ms.ov_qy.data();
  double* aux = ms.ov_aux_depth.data();
  int* flag = ms.ov_face_flag.data();
  const double coef = span / (g.dx * g.dx);
  const int* up = f.upstream;

  // Predictor: flows from the depths, depths moved by them. Each face is
  // held to its level cap on these depths widened by the flow running
  // through its two cells (hold_through_flows), and that widened cap holds
  // the averaged flows too. The predictor's raw flows stay in free for the
  // count of what the limits held back. On a plain grid where no predictor
  // face goes beyond its level cap (a face within it keeps its raw flow),
  // the raw flows are the predictor's flows (qp is free, no copy is made),
  // the level caps are made where they are needed from the depths by the
  // operations that made them in the face loop (level_caps), and the
  // widened caps only in the chunks where the corrector needs them (below).
  double* caps = ms.ov_face_cap.data();
  double* free = ms.ov_q_free.data();
  double* raw = ms.ov_q_raw.data();
  double* level = ms.ov_level_cap.data();
  const double share = ade_level_share(span);
  double* beyond = g.general ? nullptr : chunk_counts(ms, g.n);
  const face_held counted = beyond ? face_held::counted : face_held::none;
  if (fluxes(g, h, free, level, f, flag, share, counted, held_out{nullptr, beyond}) > 0) report_nan_flows(g.n, flag);
  const auto level_caps = [&] {
    for_each_chunk(g.n, [&](long lo, long hi) {
      plain_level_caps(g, h, f.nbr, share, level, lo, hi);
      return 0L;
    });
  };
  // The outlet's drain of the pass at its start depth: the sink of its run.
  const pass_sink drain = outlet_sink(ms, g, h);
  run_sink outlet{drain.cell, drain.flow, false};
  const pass_sink sink = shared_by_inflows(drain, free, up);
  const bool within = beyond != nullptr && !any_chunk_beyond(beyond, g.n);
  if (within) {
    qp = free;
  } else {
    if (beyond) level_caps();
    hold_through_flows(g.n, free, level, f.nbr, f.upstream, qp, sink.cell, sink.flow, caps);
    widen_through_flows(g.n, free, level, f.nbr, f.upstream, qp, caps, sink.cell, sink.flow, pc_widening_rounds);
  }
  if (g.general) {
#pragma omp parallel for schedule(static) if (g.n >= parallel_min_items)
    for (long i = 1; i <= g.n; ++i) {
      if (g.lake_cell(i) || g.fixed_cell(i)) continue;
      pred[i] = h[i] + pass_change(g, qp, up, i, coef);
    }
  } else {
    for_each_chunk(g.n, [&](long lo, long hi) {
      plain_predict(h, qp, up, coef, pred, lo, hi);
      return 0L;
    });
  }
  if (outlet_drains(ms, g)) {
    const long o = ms.outlet_cell;
    double dp = 0.5 * coef * outlet_flow(ms, g, pred);
    if (g.block_on && g.bcell[o] < 1.0) dp /= (1.0 - g.bcell[o]);
    pred[o] -= dp;
  }
  // Corrector: flows from the predicted depths, held the same way on those
  // depths (a corrector free of a cap would undo the predictor's levelling
  // with interest, and raise still water into towers), then averaged with
  // the predictor's and held again to the widened caps of the pass's start.
  // With every predictor face within its cap, the corrector's caps go to
  // caps, its faces are averaged as they are made and held to the
  // predictor's level caps, and only the chunks with a face beyond its cap,
  // or whose mean is, take the whole rule (hold_mean_beyond_chunks, which
  // reads the predictor's level caps of every face); elsewhere the rule
  // gives the same flows.
  if (within) {
    if (fluxes(g, pred, raw, caps, f, flag, share, face_held::mean, held_out{q, beyond, qp, h}) > 0)
      report_nan_flows(g.n, flag);
    if (any_chunk_beyond(beyond, g.n)) {
      level_caps();
      hold_mean_beyond_chunks(g.n, raw, caps, free, level, f.nbr, f.upstream, qp, q, beyond, sink.cell, sink.flow);
    }
  } else {
    if (fluxes(g, pred, raw, level, f, flag, share) > 0) report_nan_flows(g.n, flag);
    hold_through_flows(g.n, raw, level, f.nbr, f.upstream, q, sink.cell, sink.flow, caps, qp);
  }
  if (!within)
    solve_pc_runs(g, f, h, free, q, share, span, &outlet, beyond, ms.ov_depth_pred.data(), aux);
  limit_donors(ms, g, q, f, coef);
  if (g.general) book_lake_faces(ms, g, q, f, span);
  count_held_back(ms, g, f.nbr, h, q, free, raw, span, ms.ov_route_count % 3 == 0);

  // Round-off can leave a drained donor a hair below dry: it is set to 0
  // and the water that makes is booked, as in the sub-stepped scheme.
  double* clip = ms.ov_clip.data();
  long clipped = 0;
  if (g.general) {
#pragma omp parallel for schedule(static) reduction(+ : clipped) if (g.n >= parallel_min_items)
    for (long i = 1; i <= g.n; ++i) {
      if (g.lake_cell(i)) continue;
      double dh = coef * (q[up[i]] - q[i]);
      const bool fixed = g.fixed_cell(i);
      // The change on the open share, in both passes: a fixed cell books it
      // over that share.
      if (g.block_on && g.bcell[i] < 1.0) dh /= (1.0 - g.bcell[i]);
      aux[i] = dh;
      if (fixed) continue;
      h[i] += dh;
      if (clip_negative_depth(h[i], clip, i)) ++clipped;
    }
  } else {
    clipped = for_each_chunk(g.n, [&](long lo, long hi) { return plain_update(h, q, up, coef, aux, clip, lo, hi); });
  }
  v.cleanup += take_clipped(ms, clipped);
  book_fixed_cells(ms, g, v);

  if (outlet_drains(ms, g)) {
    const long o = ms.outlet_cell;
    // Where its run was solved, the flows into it assumed this drain.
    const double q_half = outlet.solved ? outlet.flow : 0.5 * outlet_flow(ms, g, h);
    const bool blocked = g.block_on && g.bcell[o] < 1.0;
    double dh = coef * q_half;
    if (blocked) dh /= (1.0 - g.bcell[o]);
    aux[o] = dh;
    if (dh > h[o]) {
      // What it held stood on its open share, in either pass.
      v.outlet += g.dx * g.dx * h[o] * (blocked ? 1.0 - g.bcell[o] : 1.0);
      h[o] = 0.0;
    } else {
      h[o] -= dh;
      v.outlet += span * q_half;
    }
  }
}

// Scheme 3: one predictor-corrector pass per direction.
void route_ade_pc(main_state& ms, const overland_grid_view& g, double span, call_volumes& v) {
  // Every pass writes the face flows of all cells and the depth change of
  // every cell outside lakes, and its predictor the predicted depth of every
  // cell that is neither a lake nor a fixed-depth cell. Only those cells'
  // predicted depths start from the depth; with no such cells nothing needs
  // setting up.
  if (g.general) {
    double* pred = ms.ov_depth_pred.data();
    const double* h = ms.ov_depth.data();
#pragma omp parallel for schedule(static) if (g.n >= parallel_min_items)
    for (long i = 1; i <= g.n; ++i)
      if (!g.lake_cell(i)) pred[i] = h[i];
  }
  // What the two passes carry into or out of the overland lakes joins each
  // lake's inflow of the step, as the sub-stepped scheme's does.
  if (g.olake_on) std::fill(ms.olake_dv.begin(), ms.olake_dv.end(), 0.0);
  const bool x_first = ms.ov_toggle == 1;
  pc_pass(ms, g, x_first, span, v);
  pc_pass(ms, g, !x_first, span, v);
  if (g.olake_on)
    for (long L = 1; L <= ms.n_olakes; ++L) ms.olake_table[L].step_inflow += ms.olake_dv[L];
}

// Entry check of the depths: NaN stops; a negative depth is reported, stops
// beyond the tolerance and is otherwise set to 0 with the water it makes
// booked. The routing step's scan may have just checked them all.
bool entry_check(main_state& ms) {
  const bool checked = ms.ov_entry_checked != 0;
  ms.ov_entry_checked = 0;
  if (checked) return true;
  const double* h = ms.ov_depth.data();
  long bad = 0;
#pragma omp parallel for schedule(static) reduction(+ : bad) if (ms.n_cells >= parallel_min_items)
  for (long i = 1; i <= ms.n_cells; ++i)
    if (!(h[i] >= 0.0)) ++bad;
  if (bad == 0) return true;
  const double area = ms.dx * ms.dx;
  for (long i = 1; i <= ms.n_cells; ++i) {
    double& d = ms.ov_depth[i];
    if (std::isnan(d)) {
      std::printf("Overland depth is NaN at beginning of overland routing time step in cell %ld \n", i);
      std::printf("Program stopped.\n");
      return false;
    }
    if (d < 0.0) {
      std::printf("Negative depth encountered at the beginning of the overland routing time step in cell %ld \n", i);
      if (d < -negative_depth_tolerance) {
        std::printf("Program stopped.\n");
        return false;
      }
      ms.ov_cleanup_error_total += -d * area;
      d = 0.0;
    }
  }
  return true;
}

}  // namespace

double ov_route_ade(main_state& ms, double span) {
  prepare_overland_arrays(ms);
  if (!entry_check(ms)) {
    error_rec.code = already_printed_code;
    report_error(error_rec);
    return -1.0;
  }
  const overland_grid_view g = make_overland_view(ms);
  if (g.olake_on || g.clake_on) olake_start_routing(ms);
  call_volumes v;
  if (ms.overtype == 2) {
    // Without lakes the call leaves the mean flows of the span, written by
    // its last pass (a span too short for any pass: from its volumes here).
    const bool means = !ms.lakes_on && !ms.overland_lake_on;
    if (!route_ade_substeps(ms, g, span, v, means)) {
      error_rec.code = already_printed_code;
      report_error(error_rec);
      return -1.0;
    }
    if (means && !(span > 1e-16)) {
      double* qx = ms.ov_qx.data();
      double* qy = ms.ov_qy.data();
      const double* vx = ms.ov_vol_x.data();
      const double* vy = ms.ov_vol_y.data();
      for (long i = 1; i <= g.n; ++i) qx[i] = vx[i] / span, qy[i] = vy[i] / span;
    }
  } else if (ms.overtype == 3) {
    route_ade_pc(ms, g, span, v);
  }
  if (ms.lowspot_on) {
    double into = 0.0, from = 0.0;
    dike_flow(ms, span, into, from);
    v.loss += into;
    v.gain += from;
  }
  ms.vol_ov_head_bound_out_total += v.loss;
  ms.vol_ov_head_bound_in_total += v.gain;
  ms.ov_cleanup_error_total += v.cleanup;
  ms.ov_outlet_vol = v.outlet;
  return v.outlet;
}

}  // namespace kavro
