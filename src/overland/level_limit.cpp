// The level limit of the overland faces, widened by the flow that runs
// through the two cells of a face (hold_through_flows, overland_grid_view.h).
#include "framework/parallel_sum.h"
#include "framework/wide_vectors.h"
#include "overland/overland_grid_view.h"

namespace kavro {

namespace {

// The faces lo..hi as vector code. KeepCaps: the widened caps go to
// `limits`; Mean: the flow is averaged with mean_with and held to limits.
template <bool KeepCaps, bool Mean>
KAVRO_WIDE_VECTORS void through_block(const double* raw, const double* cap, const int* nbr, const int* up, double* q,
                                      long sink, double sink_flow, double* limits, const double* mean_with, long lo,
                                      long hi) {
#pragma omp simd
  for (long i = lo; i <= hi; ++i) {
    const long u = up[i], m = nbr[i];
    const double limit = through_limit(raw[i], cap[i], raw[u], cap[u], raw[m], cap[m],
                                       taker_drain(raw[i], i, m, sink, sink_flow));
    const double v = held_to(raw[i], limit);
    if constexpr (Mean)
      q[i] = held_to((v + mean_with[i]) / 2.0, limits[i]);
    else
      q[i] = v;
    if constexpr (KeepCaps) limits[i] = limit;
  }
}

// hold_mean_beyond_chunks on the faces lo..hi as vector code.
KAVRO_WIDE_VECTORS void mean_block(const double* raw_c, const double* cap_c, const double* raw_p, const double* cap_p,
                                   const int* nbr, const int* up, const double* qp, double* q, long sink,
                                   double sink_flow, long lo, long hi) {
#pragma omp simd
  for (long i = lo; i <= hi; ++i) {
    const long u = up[i], m = nbr[i];
    const double rc = raw_c[i], rp = raw_p[i];
    const double v = held_to(rc, through_limit(rc, cap_c[i], raw_c[u], cap_c[u], raw_c[m], cap_c[m],
                                               taker_drain(rc, i, m, sink, sink_flow)));
    const double limit = through_limit(rp, cap_p[i], raw_p[u], cap_p[u], raw_p[m], cap_p[m],
                                       taker_drain(rp, i, m, sink, sink_flow));
    q[i] = held_to((v + qp[i]) / 2.0, limit);
  }
}

// One round of widen_through_flows on the faces lo..hi: the widened caps
// from the neighbours' held flows q (read only here).
KAVRO_WIDE_VECTORS void widen_caps_block(const double* raw, const double* cap, const int* nbr, const int* up,
                                         const double* q, double* limits, long sink, double sink_flow, long lo,
                                         long hi) {
#pragma omp simd
  for (long i = lo; i <= hi; ++i) {
    const long m = nbr[i];
    limits[i] = through_limit_held(raw[i], cap[i], q[up[i]], q[m], taker_drain(raw[i], i, m, sink, sink_flow));
  }
}

// The raw flows of the faces lo..hi held to their widened caps.
KAVRO_WIDE_VECTORS void hold_to_limits_block(const double* raw, const double* limits, double* q, long lo, long hi) {
#pragma omp simd
  for (long i = lo; i <= hi; ++i) q[i] = held_to(raw[i], limits[i]);
}

template <bool KeepCaps, bool Mean>
void through_flows(long n, const double* raw, const double* cap, const int* nbr, const int* up, double* q, long sink,
                   double sink_flow, double* limits, const double* mean_with) {
  for_each_chunk(n, [&](long lo, long hi) {
    through_block<KeepCaps, Mean>(raw, cap, nbr, up, q, sink, sink_flow, limits, mean_with, lo, hi);
    return 0L;
  });
}

}  // namespace

void hold_mean_beyond_chunks(long n, const double* raw_c, const double* cap_c, const double* raw_p,
                             const double* cap_p, const int* nbr, const int* up, const double* qp, double* q,
                             const double* beyond, long sink, double sink_flow) {
  for_each_chunk(n, [&](long lo, long hi) {
    if (chunk_beyond(beyond, lo))
      mean_block(raw_c, cap_c, raw_p, cap_p, nbr, up, qp, q, sink, sink_flow, lo, hi);
    return 0L;
  });
}

void widen_through_flows(long n, const double* raw, const double* cap, const int* nbr, const int* up, double* q,
                         double* limits, long sink, double sink_flow, int rounds) {
  for (int r = 0; r < rounds; ++r) {
    // All caps of the round from the last round's flows, then all flows.
    for_each_chunk(n, [&](long lo, long hi) {
      widen_caps_block(raw, cap, nbr, up, q, limits, sink, sink_flow, lo, hi);
      return 0L;
    });
    for_each_chunk(n, [&](long lo, long hi) {
      hold_to_limits_block(raw, limits, q, lo, hi);
      return 0L;
    });
  }
}

void hold_through_flows(long n, const double* raw, const double* cap, const int* nbr, const int* up, double* q,
                        long sink, double sink_flow, double* limits, const double* mean_with) {
  // (no cell is numbered 0: a sink of 0 matches no taker)
  if (!limits) return through_flows<false, false>(n, raw, cap, nbr, up, q, sink, sink_flow, limits, mean_with);
  if (mean_with) return through_flows<false, true>(n, raw, cap, nbr, up, q, sink, sink_flow, limits, mean_with);
  through_flows<true, false>(n, raw, cap, nbr, up, q, sink, sink_flow, limits, mean_with);
}

}  // namespace kavro
