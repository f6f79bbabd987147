// The explicit overland solver: Manning flows through the right and lower
// face of every cell, both sweeps reading the depths of the start of the
// sub-step. Every face flow is computed first (read-only over the depths),
// then each cell gathers its inflow and outflow in the order a sequential
// sweep adds them, so the result is the same for any thread count. A face
// past the celerity limit, or a donor cell whose outgoing faces together
// would take more than it holds, cuts the step into thirds (up to five
// times) and starts it again; the reduced step is kept for the next four
// calls. A depth still left below dry is set to 0 and the water that makes
// is booked as the overland cleanup.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/file_wrapper.h"
#include "framework/main_state.h"
#include "framework/parallel_sum.h"
#include "framework/wide_vectors.h"
#include "input/ascii_map.h"
#include "overland/overland_flow.h"
#include "overland/overland_grid_view.h"
#include "overland/overland_lakes.h"

namespace kavro {

namespace {

// Diagnostic switch: write grids of the NaN cells after every call.
constexpr bool write_nan_grids = false;

enum class variant { plain, channel_lake, overland_lake };

struct sweep_faces {
  const int* nbr;      // neighbour across the face
  const int* up;       // neighbour across the opposite face
  const double* s0;    // bed slope toward the neighbour
  int dike_bit;        // embankment bit of the face
};

struct explicit_view {
  overland_grid_view g;
  variant kind = variant::plain;
  const double* h = nullptr;
  int olake_base = 0;  // lake numbers above this are overland lakes (number - olake_base)
};

// Manning flow per unit width (m2/s) over a face with friction slope sf and
// flow depth d, roughness n.
inline double manning_q(double sf, double d, double n) {
  if (!(d > 0.0)) return 0.0;
  return (sf >= 0.0 ? 1.0 : -1.0) * std::sqrt(std::fabs(sf)) / n * pow_five_thirds(d);
}

inline double floor_slope(double sf) { return std::fabs(sf) < 1e-20 ? 1e-20 : sf; }

// Wetland flow law over a face whose upstream wetland is W.
inline double wetland_blend(const wetland_params& w, double sf, double e) {
  const double m = (sf >= 0.0 ? 1.0 : -1.0) * std::sqrt(std::fabs(sf)) / w.wet_mannings_n * pow_five_thirds(e);
  if (e > w.wet_transition_depth) return m;
  const double r = e / w.wet_transition_depth;
  return m * r + (1.0 - r) * e * sf * w.wet_transition_k;
}

// Face between two cells outside lakes where cell i is a wetland cell.
double wetland_face(const explicit_view& v, long i, long j, double sf) {
  const overland_grid_view& g = v.g;
  const wetland_params& w = g.wet[g.wmask[i]];
  const bool j_wet = g.wmask[j] >= 1;
  double b, h_up;
  if (sf >= 0.0) {
    b = v.h[i] - w.wet_layer_depth;
    h_up = v.h[i];
  } else {
    b = j_wet ? v.h[j] - w.wet_layer_depth : v.h[j] - g.ret[j];
    h_up = j_wet ? v.h[j] : 0.0;
  }
  if (b <= 0.0) return sf * h_up * w.wet_layer_k;
  if (j_wet) return sf * w.wet_layer_depth * w.wet_layer_k + wetland_blend(w, sf, b);
  if (sf >= 0.0) return pow_five_thirds(b) * std::sqrt(sf) / g.rough[j];
  return -std::sqrt(std::fabs(sf)) / g.rough[i] * pow_five_thirds(b);
}

// Lake number of cell c in the variant's lakes (0 outside). The channel-lake
// variant couples both kinds: a channel lake keeps its number, an overland
// lake E is numbered olake_base + E past them.
inline int lake_of(const explicit_view& v, long c) {
  if (v.kind == variant::plain) return 0;
  if (v.kind == variant::channel_lake && v.g.clake_on && v.g.lmask[c] > 0) return v.g.lmask[c];
  if (v.g.olake_on && v.g.olake_id[c] > 0) return v.olake_base + v.g.olake_id[c];
  return 0;
}
inline bool is_overland_lake(const explicit_view& v, int L) {
  return L > v.olake_base || v.kind == variant::overland_lake;
}
inline double lake_level(const explicit_view& v, int L) {
  return is_overland_lake(v, L) ? v.g.olakes[L - v.olake_base].level : v.g.lelev[L];
}

// Face with cell i outside and cell j in lake L. An overland lake feeds cell
// i with its depth over the higher of the two grounds: the water that stands
// above both cells is what can cross the face.
double into_lake_face(const explicit_view& v, long i, long j, int L) {
  const overland_grid_view& g = v.g;
  const double H = lake_level(v, L);
  const double sf = floor_slope((v.h[i] + g.z[i] - H) / g.dx + 1e-20);
  if (g.wet_on && g.wmask[i] >= 1) {
    const wetland_params& w = g.wet[g.wmask[i]];
    const double b = v.h[i] - w.wet_layer_depth;
    if (b <= 0.0) return sf * v.h[i] * w.wet_layer_k;
    return sf * w.wet_layer_depth * w.wet_layer_k + wetland_blend(w, sf, b);
  }
  double d = v.h[i] - g.ret[i];
  if (sf <= 0.0) d = is_overland_lake(v, L) ? H - std::max(g.z[i], g.z[j]) : H - g.z[i];
  return manning_q(sf, d, g.rough[i]);
}

// Face with cell i in lake L and cell j outside; an overland lake gives, as
// above, its depth over the higher of the two grounds.
double out_of_lake_face(const explicit_view& v, long i, long j, int L, bool x_sweep) {
  const overland_grid_view& g = v.g;
  const double H = lake_level(v, L);
  const bool overland = is_overland_lake(v, L);
  double sf = (H - (g.z[j] + v.h[j])) / g.dx;
  if (overland) sf += 1e-20;
  sf = floor_slope(sf);
  if (g.wet_on && g.wmask[j] >= 1) {
    const wetland_params& w = g.wet[g.wmask[j]];
    const double b = v.h[j] - w.wet_layer_depth;
    double e = b;
    if (!overland && x_sweep && sf >= 0.0) e = H - g.z[j] - w.wet_layer_depth;
    if (b <= 0.0) return sf * v.h[j] * w.wet_layer_k;
    return sf * w.wet_layer_depth * w.wet_layer_k + wetland_blend(w, sf, e);
  }
  double d = v.h[j] - g.ret[j];
  if (sf >= 0.0) d = overland ? H - std::max(g.z[i], g.z[j]) : H - g.z[j];
  return manning_q(sf, d, g.rough[j]);
}

// Face between cell i of lake Li and cell j of another lake Lj: the higher
// lake gives its depth over the higher of the two grounds; `cap` receives
// what levels the two lakes over the smaller of their areas (per unit width
// of the face; the booking of the sub-step limits it again with both areas).
double between_lakes_face(const explicit_view& v, long i, long j, int Li, int Lj, double share, double& cap) {
  const overland_grid_view& g = v.g;
  const double Hi = lake_level(v, Li), Hj = lake_level(v, Lj);
  const double sf = (Hi - Hj) / g.dx;
  const double d = std::max(Hi, Hj) - std::max(g.z[i], g.z[j]);
  cap = level_cap(Hi - Hj, std::min(level_area(g, i), level_area(g, j)) / g.dx, share);
  return manning_q(sf, d, g.rough[sf >= 0.0 ? i : j]);
}

// Unit-width flow from i to j (m2/s, positive toward j) before the level
// limit. A face that the variant closes, or whose upstream cell holds no
// water above its retention, carries 0. Both sweeps of a sub-step read the
// same depths, so a cell moves through four faces at once: with `share` =
// 1 / (4 ts) `cap` receives a quarter of the flow that would level its two
// surfaces (a lake's level stands, the free cell moves over the whole cell;
// per unit width of the face, the cell's area is dx), 0 on a closed face;
// hold_through_flows widens it by the flow through the two cells.
inline double explicit_face(const explicit_view& v, const sweep_faces& f, long i, bool x_sweep, double share,
                            double& cap) {
  cap = 0.0;
  const long j = f.nbr[i];
  if (j == 0) return 0.0;
  const overland_grid_view& g = v.g;
  const double* h = v.h;
  if (g.dike_on && (g.dike[i] & f.dike_bit)) return 0.0;
  const int li = lake_of(v, i), lj = lake_of(v, j);
  if (li > 0 && lj > 0) return li == lj ? 0.0 : between_lakes_face(v, i, j, li, lj, share, cap);
  if (lj > 0) {
    cap = level_cap(h[i] + g.z[i] - lake_level(v, lj), g.dx, share);
    return into_lake_face(v, i, j, lj);
  }
  if (li > 0) {
    cap = level_cap(lake_level(v, li) - g.z[j] - h[j], g.dx, share);
    return out_of_lake_face(v, i, j, li, x_sweep);
  }
  const double eps = v.kind == variant::plain ? 1e-30 : 1e-20;
  const double sf = floor_slope(f.s0[i] - (h[j] - h[i]) / g.dx + eps);
  cap = level_cap(sf * g.dx, g.dx, share);
  if (g.wet_on && g.wmask[i] >= 1) return wetland_face(v, i, j, sf);
  const long u = sf >= 0.0 ? i : j;
  const double d = h[u] - g.ret[u];
  if (d <= 0.0 && v.kind != variant::overland_lake) return 0.0;
  return manning_q(sf, d, g.rough[i]);
}

// The same law on a plain grid (no embankment, lake or wetland), without a
// branch: the upwind side (sf >= 0: cell i) is chosen by a select, a closed
// (not open: no neighbour) or dry face is a mask and the root gets 1 in its
// place. A flow depth below 1e-150 m counts as dry (its flow would be below
// 1e-250 m2/s), which keeps the root's argument regular. The face is made
// in two steps so that a loop can make the roots of many faces before it
// needs them: plain_face_depth gives the friction slope sf and the flow
// depth d (hi, ri, hj, rj: depth and retention of the two cells, m; s0: bed
// slope toward j), plain_face_flow the flow from them, with root =
// pow_two_thirds_regular(root_of(d)) and inv_n the 1/n of cell i.
struct plain_face_terms {
  double sf;  // friction slope toward j
  double d;   // flow depth (m)
};

inline plain_face_terms plain_face_depth(double hi, double ri, double hj, double rj, double s0, double inv_dx) {
  const double sf = floor_slope(s0 - (hj - hi) * inv_dx + 1e-30);
  // The flow depth is the upstream cell's water above its own retention.
  const bool from_i = sf >= 0.0;
  return {sf, (from_i ? hi : hj) - (from_i ? ri : rj)};
}

inline double root_of(double d) { return d > 1e-150 ? d : 1.0; }

// The level cap of a plain face toward neighbour j (0: none) of friction
// slope sf, 0 on a closed face.
inline double plain_face_cap(long j, double sf, double dx, double share) {
  return j != 0 ? level_cap(sf * dx, dx, share) : 0.0;
}

inline double plain_face_flow(bool open, double sf, double d, double root, double inv_n) {
  const double r = std::sqrt(std::fabs(sf)) * inv_n;
  const double q = (sf >= 0.0 ? r : -r) * (root_of(d) * root);
  // The two masks joined without a branch, so that a loop of faces runs as
  // vector code.
  return (open & (d > 1e-150)) ? q : 0.0;
}

// Computes every face flow of one sweep of ts seconds into q and its level
// cap into cap, before the limit.
void sweep_flows(const explicit_view& v, const sweep_faces& f, bool x_sweep, double* q, double* cap, double share) {
#pragma omp parallel for schedule(static) if (v.g.n >= parallel_min_items)
  for (long i = 1; i <= v.g.n; ++i) q[i] = explicit_face(v, f, i, x_sweep, share, cap[i]);
}

// The faces of a block go in runs of face_run: a first loop over the run
// makes only the roots (with the slopes and depths kept beside them), a
// second the flows from what the first kept.

// Face flows held[i] of the cells lo..hi of a plain grid before the level
// limit, and the block's count of faces beyond their level caps
// (plain_face_cap) in beyond (hold_beyond_chunks); UniformRet: one retention depth for every cell,
// whose array is then not read. Eight or four faces to a vector where the
// processor has them, each lane with the operations of the scalar law in
// the same order, so every face gets the same bits.
template <bool UniformRet>
KAVRO_WIDE_VECTORS KAVRO_ALL_CASES void plain_face_block(const explicit_view& v, const sweep_faces& f, long lo,
                                                         long hi, double share, double* held, double* beyond) {
  double n_beyond = 0.0;  // a count, exact in a double; summed per lane
  const double* h = v.h;
  const double* ret = v.g.ret;
  const double* inv_n = v.g.inv_rough;
  const double* s0 = f.s0;
  const int* nbr = f.nbr;
  const double dx = v.g.dx, inv_dx = v.g.inv_dx, r = v.g.ret_value;
  for (long j0 = lo; j0 <= hi; j0 += face_run) {
    const long j1 = std::min(hi, j0 + face_run - 1);
    double sf_run[face_run], d_run[face_run], root_run[face_run];
#pragma omp simd
    for (long i = j0; i <= j1; ++i) {
      const long j = nbr[i];
      const plain_face_terms t =
          plain_face_depth(h[i], UniformRet ? r : ret[i], h[j], UniformRet ? r : ret[j], s0[i], inv_dx);
      sf_run[i - j0] = t.sf;
      d_run[i - j0] = t.d;
      root_run[i - j0] = pow_two_thirds_regular(root_of(t.d));
    }
#pragma omp simd reduction(+ : n_beyond)
    for (long i = j0; i <= j1; ++i) {
      const double r = plain_face_flow(nbr[i] != 0, sf_run[i - j0], d_run[i - j0], root_run[i - j0], inv_n[i]);
      const double c = plain_face_cap(nbr[i], sf_run[i - j0], dx, share);
      held[i] = r;
      n_beyond += std::fabs(r) > c ? 1.0 : 0.0;
    }
  }
  beyond[(lo - 1) / sum_chunk_size] = n_beyond;
}

template <bool UniformRet>
void plain_sweep_flows(const explicit_view& v, const sweep_faces& f, double share, double* held, double* beyond) {
  for_each_chunk(v.g.n, [&](long lo, long hi) {
    plain_face_block<UniformRet>(v, f, lo, hi, share, held, beyond);
    return 0L;
  });
}

// The cell that drains out of the grid in each sub-step (0: none) and its
// flow per unit width of a face (m2/s) at the sub-step's start depths.
struct sub_step_sink {
  long cell = 0;
  double flow = 0.0;
};

// The flows q of one sweep of ts seconds: each face held to its level cap
// widened by the flow running through its two cells, the outlet's drain
// counting as passed on by the outlet cell (hold_through_flows); the raw
// flows and caps are made in ov_q_raw and ov_level_cap (on a plain grid the
// flows in q, and ov_level_cap takes the widened caps).
void flows(main_state& ms, const explicit_view& v, const sweep_faces& f, bool x, double* q, double ts,
           const sub_step_sink& sink) {
  const double share = 0.25 / ts;
  double* raw = ms.ov_q_raw.data();
  double* cap = ms.ov_level_cap.data();
  raw[0] = cap[0] = 0.0;
  if (v.g.general) {
    sweep_flows(v, f, x, raw, cap, share);
    hold_through_flows(v.g.n, raw, cap, f.nbr, f.up, q, sink.cell, sink.flow);
    return;
  }
  // A plain grid writes the flows to q as it makes them and holds only the
  // chunks with a face beyond its level cap (hold_beyond_chunks).
  const long n_chunks = sum_chunk_count(1, v.g.n);
  if (ms.ov_sum_chunks.size() < static_cast<size_t>(n_chunks)) ms.ov_sum_chunks.resize(n_chunks);
  double* beyond = ms.ov_sum_chunks.data();
  if (v.g.ret_uniform)
    plain_sweep_flows<true>(v, f, share, q, beyond);
  else
    plain_sweep_flows<false>(v, f, share, q, beyond);
  const double* h = v.h;
  const double* s0 = f.s0;
  const int* nbr = f.nbr;
  const double dx = v.g.dx, inv_dx = v.g.inv_dx;
  q[0] = 0.0;
  hold_beyond_chunks(v.g.n, q, cap, nbr, f.up, beyond, sink.cell, sink.flow, [&](long k) {
    const long j = nbr[k];
    return plain_face_cap(j, plain_face_depth(h[k], 0.0, h[j], 0.0, s0[k], inv_dx).sf, dx, share);
  });
}

// Depth each cell gives over a sub-step of dt_s (m): through its own right
// and lower faces where they flow away from it, and through the faces of its
// left and upper neighbours where they flow toward them. Both sweeps read the
// depths of the start of the sub-step, so a donor is limited by what all of
// its outgoing faces take together.
KAVRO_WIDE_VECTORS KAVRO_ALL_CASES void donor_outflow_block(const double* qx, const double* qy, const int* left, const int* above,
                                            double k, double* out, long lo, long hi) {
#pragma omp simd
  for (long i = lo; i <= hi; ++i) {
    const double o = positive_part(qx[i]) + positive_part(-qx[left[i]]) + positive_part(qy[i]) +
                     positive_part(-qy[above[i]]);
    out[i] = o * k;
  }
}

void donor_outflow(const explicit_view& v, const double* qx, const double* qy, double dt_s, double* out) {
  for_each_chunk(v.g.n, [&](long lo, long hi) {
    donor_outflow_block(qx, qy, v.g.left, v.g.above, dt_s / v.g.dx, out, lo, hi);
    return 0L;
  });
}

// Split check of a face that carries flow: the celerity number of the face
// (depth moved through it in one sub-step, m) stays below 0.06, and the
// donor (the cell the flow leaves) does not give through all its faces more
// than it holds beyond the negative-depth tolerance. A lake gives from the
// lake: a channel lake no sub-step empties, an overland lake no more than
// its booking of the sub-step lets it. donor_h and donor_out: the donor's
// depth and outflow depth (m).
// (Both tests are made, joined without a branch, so that a loop of them
// runs as vector code.)
inline bool flow_fails(double q, double dt_s, double dx, double donor_h, double donor_out) {
  return (std::fabs(q * dt_s / dx) >= 0.06) | (donor_h - donor_out < -negative_depth_tolerance);
}

inline long donor_of(double q, long i, long j) { return q > 0.0 ? i : j; }

inline bool face_fails(const explicit_view& v, long i, long j, double q, double dt_s, const double* out) {
  if (q == 0.0) return false;
  const long donor = donor_of(q, i, j);
  if (lake_of(v, donor) > 0) return false;
  return flow_fails(q, dt_s, v.g.dx, v.h[donor], out[donor]);
}

// The number of failing faces among the cells lo..hi of a grid without
// lakes, eight or four faces to a vector where the processor has them; no
// flag is written.
KAVRO_WIDE_VECTORS KAVRO_ALL_CASES long plain_failures_block(const double* h, const double* q, const int* nbr, const double* out,
                                             double dt_s, double dx, long lo, long hi) {
  double n_fail = 0.0;  // a count, exact in a double; summed per lane
#pragma omp simd reduction(+ : n_fail)
  for (long i = lo; i <= hi; ++i) {
    const long donor = donor_of(q[i], i, nbr[i]);
    n_fail += ((q[i] != 0.0) & flow_fails(q[i], dt_s, dx, h[donor], out[donor])) ? 1.0 : 0.0;
  }
  return static_cast<long>(n_fail);
}

// Marks the failing faces of one sweep (flag 1; the flags are 0 on entry,
// and report_failures clears them); returns their number. On a grid without
// lakes the faces are first counted, and marked only when some fail.
long mark_failures(const explicit_view& v, const sweep_faces& f, const double* q, double dt_s,
                   const double* out, int* flag) {
  const long n = v.g.n;
  long n_fail = 0;
  if (v.kind == variant::plain &&
      for_each_chunk(n, [&](long lo, long hi) { return plain_failures_block(v.h, q, f.nbr, out, dt_s, v.g.dx, lo, hi); }) == 0)
    return 0;
#pragma omp parallel for schedule(static) reduction(+ : n_fail) if (n >= parallel_min_items)
  for (long i = 1; i <= n; ++i)
    if (face_fails(v, i, f.nbr[i], q[i], dt_s, out)) flag[i] = 1, ++n_fail;
  return n_fail;
}

// State of one call.
struct call_state {
  double dt_s = 0;   // sub-step (s)
  int stop = 0;      // no further reduction in this call
  int n_reduced = 0; // reductions made in this call
};

// Whether the line of a failing face is printed now: the first time in a
// run, and without QUIET at most once a simulated minute after that. A fine
// grid can fail millions of faces in a run; the rest are counted and the
// summary gives the count (a line per face filled a log at 2 m cells).
bool split_line_due(main_state& ms) {
  const double said = ms.explicit_split_said_min;
  if (said >= 0.0 && (ms.quiet_on || ms.elapsed_min - said < 1.0)) return false;
  ms.explicit_split_said_min = ms.elapsed_min;
  return true;
}

// Reports the failing faces of a sweep in cell order and clears their
// flags; returns the count of failures that ask for a reduction. The first
// failing face of the sweep is printed when a line is due (split_line_due).
// The donor's change `dhh` is what it gives through all its faces.
long report_failures(main_state& ms, const explicit_view& v, const sweep_faces& f, bool x_sweep, const double* q,
                     const double* out, int* flag, call_state& cs) {
  long failures = 0;
  bool stopped = false;  // a plain sweep at the smallest step reports no further face
  bool said = false;     // one line per sweep at most
  for (long i = 1; i <= v.g.n; ++i) {
    if (!flag[i]) continue;
    flag[i] = 0;
    if (stopped) continue;
    const long donor = donor_of(q[i], i, f.nbr[i]);
    const double c = std::fabs(q[i] * cs.dt_s / v.g.dx);
    const double dhh = -out[donor];
    if (v.kind == variant::plain) {
      if (!said && split_line_due(ms)) {
        std::printf("need to split...(%s) curr_du=%lf, dhh=%lf, h[j]+dhh=%lf\n", x_sweep ? "x-dir" : "y-dir", c, dhh,
                    v.h[donor] + dhh);
        if (ms.quiet_on) std::printf("(further splits of the explicit overland step are counted, not printed)\n");
      }
      said = true;
      if (cs.dt_s <= 0.005) {
        cs.stop += 1;
        stopped = true;
        continue;
      }
      ++failures;
      continue;
    }
    if (cs.stop) continue;
    ++failures;
    if (ms.quiet_on || said) continue;
    said = true;
    if (!split_line_due(ms)) continue;
    const char* dir = x_sweep ? "x" : "y";
    if (c > 0.06) {
      std::printf("  ]%s:_U_%2.4lf H%2.4lf Q:%4.2lf dt:%4.2lf j:%d\n", dir, c, dhh, q[i], cs.dt_s, static_cast<int>(i));
      std::printf("    -> Cell Exceded Celerity Check\n");
    } else {
      std::printf("  ]%s: h+dh < 0.00   (h+dh=%lf)  j:%d\n", dir, v.h[donor] + dhh, static_cast<int>(i));
      std::printf("    -> Outflow Exceeded Water Depth\n");
    }
  }
  return failures;
}

// After a sweep: true when the step must start again on a shorter sub-step.
bool reduce_after_sweep(main_state& ms, variant kind, long failures, call_state& cs) {
  if (kind == variant::plain && cs.stop > 0) {
    cs.stop = 1;
    return false;
  }
  if (failures <= 0 || cs.stop) return false;
  if (kind != variant::plain && cs.dt_s <= 0.005) {
    cs.stop = 1;
    return false;
  }
  if (cs.n_reduced < 5) {
    cs.dt_s /= 3.0;
    ++ms.explicit_split_count;
    if (ms.explicit_shortest_substep == 0.0 || cs.dt_s < ms.explicit_shortest_substep)
      ms.explicit_shortest_substep = cs.dt_s;
    if (!ms.quiet_on) std::printf(" *Changing overland time step to %4.2lf seconds...\n", cs.dt_s);
    ms.explicit_reduced_step = cs.dt_s;
    ms.explicit_reduced_calls = 4;
    ++cs.n_reduced;
    return true;
  }
  cs.stop = 1;
  if (!ms.quiet_on) std::printf(" *Time step to small to divide, continuing with current time step\n");
  return false;
}

// Books the channel-lake faces of a sub-step of ts seconds, in cell order
// before the depths are updated: the flows the sweeps moved, except that a
// face gives from its lake no more than the lake still holds (before, the
// lake gave on below empty: the valley beside a channel lake ended with
// the lake at -15,112 m3 and its water cycling through the channel).
void book_channel_lake_faces(main_state& ms, const explicit_view& v, double ts) {
  const double dx = v.g.dx;
  for (long i = 1; i <= v.g.n; ++i) {
    for (int dir = 0; dir < 2; ++dir) {
      const long j = dir == 0 ? v.g.right[i] : v.g.below[i];
      double& q = dir == 0 ? ms.ov_qx[i] : ms.ov_qy[i];
      if (j == 0 || q == 0.0) continue;
      int li = lake_of(v, i), lj = lake_of(v, j);
      if (li > 0 && lj > 0) continue;  // a face between two lakes is booked with both
      if (li > 0 && is_overland_lake(v, li)) li = 0;
      if (lj > 0 && is_overland_lake(v, lj)) lj = 0;
      double vol = q * ts * dx;  // positive from i to j
      const int giver = vol > 0.0 ? li : lj;
      if (giver > 0 && std::fabs(vol) > ms.lake_volume[giver]) {
        const double held = std::max(ms.lake_volume[giver], 0.0);
        q *= held / std::fabs(vol);
        vol = vol > 0.0 ? held : -held;
      }
      if (li == 0 && lj > 0) {
        ms.lake_volume[lj] += vol;
        (vol > 0.0 ? ms.lake_in_dv[lj] : ms.lake_out_dv[lj]) += std::fabs(vol);
      } else if (li > 0 && lj == 0) {
        ms.lake_volume[li] -= vol;
        (vol > 0.0 ? ms.lake_out_dv[li] : ms.lake_in_dv[li]) += std::fabs(vol);
      }
    }
  }
}

// Books the overland-lake faces of the pass (x or y) of ts seconds, in cell
// order on one thread and before the depths are updated: a face that would
// take from its lake more than the lake still holds above its initial level
// carries only that.
void book_overland_lake_faces(main_state& ms, const explicit_view& v, double* q, const int* nbr, double ts) {
  if (!v.g.olake_on) return;
  for (long i = 1; i <= v.g.n; ++i) {
    const long j = nbr[i];
    if (j == 0 || q[i] == 0.0) continue;
    const int li = lake_of(v, i), lj = lake_of(v, j);
    if (li > 0 && lj > 0) continue;  // booked with both lakes
    const bool oi = li > 0 && is_overland_lake(v, li), oj = lj > 0 && is_overland_lake(v, lj);
    if (li == 0 && oj) q[i] *= book_olake_face(ms, lj - v.olake_base, q[i] * ts * v.g.dx);
    if (oi && lj == 0) q[i] *= book_olake_face(ms, li - v.olake_base, -q[i] * ts * v.g.dx);
  }
}

// Books the faces between two lakes of the pass (x or y) of ts seconds, in
// cell order on one thread and before the depths are updated: once, against
// both lakes, no more than levels them or than the giver holds
// (book_two_lake_face).
void book_two_lake_faces(main_state& ms, const explicit_view& v, double* q, const int* nbr, double ts) {
  for (long i = 1; i <= v.g.n; ++i) {
    const long j = nbr[i];
    if (j == 0 || q[i] == 0.0) continue;
    const int li = lake_of(v, i), lj = lake_of(v, j);
    if (li == 0 || lj == 0 || li == lj) continue;
    const double vol = q[i] * ts * v.g.dx;
    const int ki = v.g.lake_key(i), kj = v.g.lake_key(j);
    const double carried = vol > 0.0 ? book_two_lake_face(ms, ki, kj, vol) : book_two_lake_face(ms, kj, ki, -vol);
    q[i] *= carried / std::fabs(vol);
  }
}

// Cell i's depth change over ts seconds from the flows of the sweeps (m), in
// the order a sequential sweep adds them.
inline double gathered_change(const double* q_first, const int* up_first, const double* q_second,
                              const int* up_second, double ts, double dx, long i) {
  double d = 0.0;
  d += q_first[up_first[i]] * ts / dx;
  d -= q_first[i] * ts / dx;
  d += q_second[up_second[i]] * ts / dx;
  d -= q_second[i] * ts / dx;
  return d;
}

// The gathering of apply_flows on the cells lo..hi of a grid without lakes,
// eight or four cells to a vector where the processor has them; the number
// of cells set to 0.
KAVRO_WIDE_VECTORS long plain_apply_block(double* h, double* clip, const double* q_first, const int* up_first,
                                          const double* q_second, const int* up_second, double ts, double dx,
                                          long lo, long hi) {
  double clipped = 0.0;  // a count, exact in a double; summed per lane
#pragma omp simd reduction(+ : clipped)
  for (long i = lo; i <= hi; ++i) {
    double hn = h[i] + gathered_change(q_first, up_first, q_second, up_second, ts, dx, i);
    clipped += clip_negative_depth(hn, clip, i) ? 1.0 : 0.0;
    h[i] = hn;
  }
  return static_cast<long>(clipped);
}

// Gathers the flows of the sweeps into the depths of the cells outside the
// variant's lakes, in the order a sequential sweep would add them. A depth
// left below dry is set to 0 (its water noted for the cleanup); returns the
// number of such cells.
long apply_flows(main_state& ms, const explicit_view& v, const double* q_first, const int* up_first,
                 const double* q_second, const int* up_second, double ts) {
  double* h = ms.ov_depth.data();
  double* clip = ms.ov_clip.data();
  const double dx = v.g.dx;
  const long n = v.g.n;
  long clipped = 0;
  if (v.kind == variant::plain)
    return for_each_chunk(n, [&](long lo, long hi) {
      return plain_apply_block(h, clip, q_first, up_first, q_second, up_second, ts, dx, lo, hi);
    });
#pragma omp parallel for schedule(static) reduction(+ : clipped) if (n >= parallel_min_items)
  for (long i = 1; i <= n; ++i) {
    if (lake_of(v, i) > 0) continue;
    h[i] += gathered_change(q_first, up_first, q_second, up_second, ts, dx, i);
    if (clip_negative_depth(h[i], clip, i)) ++clipped;
  }
  return clipped;
}

// The faces of the two sweeps of a sub-stepped call, in this call's order.
struct sweep_pair {
  sweep_faces first, second;
  bool y_first = false;
  double* q_first = nullptr;
  double* q_second = nullptr;
};

// Checks the faces of one sweep after a sub-step's flows; true when the step
// must start again on a shorter sub-step.
bool sweep_asks_restart(main_state& ms, const explicit_view& v, const sweep_faces& f, bool x_sweep,
                        const double* q, call_state& cs) {
  const double* out = ms.ov_outflow_depth.data();
  int* flag = ms.ov_face_flag.data();
  long fails = mark_failures(v, f, q, cs.dt_s, out, flag);
  if (fails > 0) fails = report_failures(ms, v, f, x_sweep, q, out, flag, cs);
  return reduce_after_sweep(ms, v.kind, fails, cs);
}

// One attempt at the step: sub-steps from the depths of the call's entry
// until `dt` has passed, the last one clipped to end at `dt`. False when a
// split check asks for a restart on a shorter sub-step. `cleanup` gains the
// water (m3) the attempt's clipping made, `outlet` what the outlet cell
// drained (m3). The outlet drains in every sub-step, after the faces have
// moved their water: drained once a call, after all its sub-steps, it
// filled up to its neighbours' level within the call and throttled the
// faces into it, so the hydrograph depended on how many sub-steps a call
// took (on the 5 m V at TIMESTEP 1 s the outflow swung between 4.1 and
// 5.4 m3/s, above the rain's equilibrium, whenever the split check cut the
// call into ninths).
bool attempt_step(main_state& ms, const explicit_view& v, const sweep_pair& s, double dt, call_state& cs,
                  double& cleanup, double& outlet) {
  const bool clake = v.kind == variant::channel_lake;
  // The constituent transport moves mass with each face's mean flow over
  // the call: with more than one sub-step the flows are summed and averaged.
  const bool mean_flows = !ms.explicit_qx_sum.empty();
  double* sum_x = mean_flows ? ms.explicit_qx_sum.data() : nullptr;
  double* sum_y = mean_flows ? ms.explicit_qy_sum.data() : nullptr;
  double* qx = ms.ov_qx.data();
  double* qy = ms.ov_qy.data();
  const long n = v.g.n;
  const bool drains = outlet_drains(ms, v.g);
  int sub_steps = 0;
  double elapsed = 0.0;
  for (;;) {
    const double ts = std::min(cs.dt_s, dt - elapsed);
    // The explicit scheme routes over the whole cell: the outlet's flow per
    // unit width of a face is its Manning outflow over dx.
    const sub_step_sink sink{drains ? ms.outlet_cell : 0, drains ? outlet_flow(ms, v.g, v.h) / v.g.dx : 0.0};
    flows(ms, v, s.first, !s.y_first, s.q_first, ts, sink);
    flows(ms, v, s.second, s.y_first, s.q_second, ts, sink);
    const bool x_first = !s.y_first;
    donor_outflow(v, x_first ? s.q_first : s.q_second, x_first ? s.q_second : s.q_first, cs.dt_s,
                  ms.ov_outflow_depth.data());
    if (sweep_asks_restart(ms, v, s.first, x_first, s.q_first, cs)) return false;
    if (sweep_asks_restart(ms, v, s.second, !x_first, s.q_second, cs)) return false;
    if (v.kind != variant::plain) {
      book_two_lake_faces(ms, v, s.q_first, s.first.nbr, ts);
      book_two_lake_faces(ms, v, s.q_second, s.second.nbr, ts);
    }
    book_overland_lake_faces(ms, v, s.q_first, s.first.nbr, ts);
    book_overland_lake_faces(ms, v, s.q_second, s.second.nbr, ts);
    if (clake) book_channel_lake_faces(ms, v, ts);
    const long clipped = apply_flows(ms, v, s.q_first, s.first.up, s.q_second, s.second.up, ts);
    cleanup += take_clipped(ms, clipped);
    if (drains) {
      double dh = 0.0;
      outlet += drain_outlet_cell(ms, v.g, ts, 1.0, dh);
    }
    if (mean_flows) {
      const bool first = sub_steps == 0;
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
      for (long i = 1; i <= n; ++i) {
        sum_x[i] = (first ? 0.0 : sum_x[i]) + qx[i] * ts;
        sum_y[i] = (first ? 0.0 : sum_y[i]) + qy[i] * ts;
      }
    }
    ++sub_steps;
    elapsed += ts;
    if (std::fabs(elapsed - dt) < 1e-4 || elapsed >= dt) {
      if (mean_flows && sub_steps > 1) {
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
        for (long i = 1; i <= n; ++i) {
          qx[i] = sum_x[i] / elapsed;
          qy[i] = sum_y[i] / elapsed;
        }
      }
      return true;
    }
  }
}

// Puts the call's entry state back before an attempt: the depths (only
// after a failed attempt: the first starts from them), and in the
// channel-lake variant the face flows and the lakes.
void restore_entry_state(main_state& ms, const explicit_view& v, bool after_failure) {
  const bool clake = v.kind == variant::channel_lake;
  if (after_failure || clake) {
    double* h = ms.ov_depth.data();
    const double* saved = ms.explicit_saved_depth.data();
    double* qx = ms.ov_qx.data();
    double* qy = ms.ov_qy.data();
    const long n = v.g.n;
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
    for (long i = 1; i <= n; ++i) {
      if (after_failure) h[i] = saved[i];
      if (clake) qx[i] = qy[i] = 0.0;
    }
  }
  if (v.g.olake_on && v.kind != variant::plain) std::fill(ms.olake_dv.begin(), ms.olake_dv.end(), 0.0);
  if (!clake) return;
  for (long L = 1; L <= ms.n_lakes; ++L) {
    ms.lake_elev[L] = ms.explicit_saved_lake_elev[L];
    ms.lake_volume[L] = ms.explicit_saved_lake_volume[L];
    ms.lake_in_dv[L] = ms.lake_out_dv[L] = 0.0;
  }
}

// Every variant is sub-stepped: attempts until one runs the whole step. A
// single full-step pass without the split check (as the overland-lake
// variant once ran) lets a lake's spill or a steep face overshoot into
// depths far below dry and end in NaN at long steps. Returns the water (m3)
// its clipping made; `outlet` receives what the outlet cell drained (m3).
double substepped(main_state& ms, const explicit_view& v, double dt, call_state& cs, double& outlet) {
  const overland_grid_view& g = v.g;
  const sweep_faces fx{g.right, g.left, ms.slope_right.data(), 2};
  const sweep_faces fy{g.below, g.above, ms.slope_below.data(), 4};
  sweep_pair s;
  s.y_first = ms.explicit_sweep_toggle == 1;
  s.first = s.y_first ? fy : fx;
  s.second = s.y_first ? fx : fy;
  s.q_first = s.y_first ? ms.ov_qy.data() : ms.ov_qx.data();
  s.q_second = s.y_first ? ms.ov_qx.data() : ms.ov_qy.data();
  for (bool after_failure = false;; after_failure = true) {
    restore_entry_state(ms, v, after_failure);
    double cleanup = 0.0;
    outlet = 0.0;
    if (attempt_step(ms, v, s, dt, cs, cleanup, outlet)) return cleanup;
  }
}

}  // namespace

double ov_route_explicit(main_state& ms, double dt) {
  prepare_overland_arrays(ms);
  const long n = ms.n_cells;
  ms.explicit_sweep_toggle = (ms.explicit_sweep_toggle + 1) % 2;
  call_state cs;
  if (ms.explicit_reduced_calls >= 1) {
    cs.dt_s = ms.explicit_reduced_step;
    ms.explicit_reduced_active = 1;
    --ms.explicit_reduced_calls;
  } else {
    cs.dt_s = dt;
    if (ms.explicit_reduced_active && !ms.quiet_on) std::printf("Resetting time step to %4.2lf for overland flow...\n", dt);
    ms.explicit_reduced_active = 0;
  }
  // The depths of the call's entry, for a restart on a shorter sub-step; the
  // explicit sweeps hand no depth change beside the depths.
  const double* h0 = ms.ov_depth.data();
  double* saved = ms.explicit_saved_depth.data();
  double* aux = ms.ov_aux_depth.data();
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
  for (long i = 1; i <= n; ++i) {
    saved[i] = h0[i];
    aux[i] = 0.0;
  }
  if (ms.lakes_on && ms.n_lakes > 0) {
    for (long L = 1; L <= ms.n_lakes; ++L) {
      ms.explicit_saved_lake_elev[L] = ms.lake_elev[L];
      ms.explicit_saved_lake_volume[L] = ms.lake_volume[L];
    }
  }

  if (ms.ov_contam_on && ms.explicit_qx_sum.empty()) {
    ms.explicit_qx_sum.allocate(n);
    ms.explicit_qy_sum.allocate(n);
  }
  explicit_view v;
  v.g = make_overland_view(ms);
  v.h = ms.ov_depth.data();
  // The explicit sweeps leave fixed-depth boundary cells to the boundary step.
  v.g.bnd_on = false;
  v.g.general = v.g.dike_on || v.g.olake_on || v.g.clake_on || v.g.wet_on;
  if (ms.lakes_on || (ms.overland_lake_on != 0 && ms.overland_lake_on != 1))
    v.kind = variant::channel_lake;
  else if (ms.overland_lake_on == 1)
    v.kind = variant::overland_lake;
  if (v.kind == variant::channel_lake && v.g.clake_on) v.olake_base = static_cast<int>(ms.n_lakes);
  if (v.g.olake_on || v.g.clake_on) olake_start_routing(ms);
  double outlet_vol = 0.0;
  ms.ov_cleanup_error_total += substepped(ms, v, dt, cs, outlet_vol);
  // What the lake faces carried joins each overland lake's inflow of the step.
  if (v.g.olake_on)
    for (long L = 1; L <= ms.n_olakes; ++L) ms.olake_table[L].step_inflow += ms.olake_dv[L];

  if (ms.lowspot_on) {
    double into = 0.0, from = 0.0;
    dike_flow(ms, dt, into, from);
    ms.vol_ov_head_bound_out_total += into;
    ms.vol_ov_head_bound_in_total += from;
  }
  double* qx = ms.ov_qx.data();
  double* qy = ms.ov_qy.data();
  const double dx = ms.dx;
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
  for (long i = 1; i <= n; ++i) {
    qx[i] *= dx;
    qy[i] *= dx;
  }
  if constexpr (write_nan_grids) {
    write_nan_map(ms, "dh_nan", ms.ov_aux_depth);
    write_nan_map(ms, "h_nan", ms.ov_depth);
  }
  ms.ov_outlet_vol = outlet_vol;
  return dt > 0.0 ? outlet_vol / dt : 0.0;
}

void write_nan_map(const main_state& ms, const std::string& name, const dvec& values) {
  file_wrapper out;
  std::string path;
  int k = 0;
  for (;; ++k) {
    if (k > 100) {
      std::printf("Error: unable to open NAN output file %s\n", name.c_str());
      return;
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%03d", k);
    path = name + suffix;
    file_wrapper probe;
    if (probe.open(path, "r")) continue;
    if (out.open(path, "w")) break;
  }
  dvec flags{"nan_flags"};
  flags.allocate(ms.n_cells);
  for (long c = 1; c <= ms.n_cells; ++c) flags[c] = std::isnan(values[c]) ? 1.0 : 0.0;
  write_ascii_map(out.fp, ms.mask, ms.map_north, ms.map_south, ms.map_east, ms.map_west, ms.grid_rows, ms.grid_cols,
                  flags);
}

}  // namespace kavro
