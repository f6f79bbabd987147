// The level limit of the overland faces, widened by the flow that runs
// through the two cells of a face (hold_through_flows, overland_grid_view.h).
#include "framework/parallel_sum.h"
#include "framework/wide_vectors.h"
#include "overland/overland_grid_view.h"

namespace kavro {

namespace {

// The flow of a face from its raw flow r and level cap c, beside the faces
// on either side in its direction: (ru, cu) the face into cell i from its
// upstream side, (rm, cm) the face out of its neighbour m; all flows
// positive in the direction; `drain` what the taker passes on out of the
// grid. `limit` receives the widened cap.
inline double through_held(double r, double c, double ru, double cu, double rm, double cm, double drain,
                           double& limit) {
  const double fu = held_to(ru, cu), fm = held_to(rm, cm);
  // Toward m: the giver i takes fu in and the taker m passes fm on; toward
  // i: the giver m takes -fm in and the taker i passes -fu on.
  const double run_on =
      (r > 0.0 ? positive_part(fu) + positive_part(fm) : positive_part(-fu) + positive_part(-fm)) + drain;
  limit = c + 0.5 * run_on;
  return held_to(r, limit);
}

// The faces lo..hi as vector code. KeepCaps: the widened caps go to
// `limits`; Mean: the flow is averaged with mean_with and held to limits.
template <bool KeepCaps, bool Mean>
KAVRO_WIDE_VECTORS void through_block(const double* raw, const double* cap, const int* nbr, const int* up, double* q,
                                      long sink, double sink_flow, double* limits, const double* mean_with, long lo,
                                      long hi) {
#pragma omp simd
  for (long i = lo; i <= hi; ++i) {
    const long u = up[i], m = nbr[i];
    const long taker = raw[i] > 0.0 ? m : i;
    double limit = 0.0;
    const double v = through_held(raw[i], cap[i], raw[u], cap[u], raw[m], cap[m], taker == sink ? sink_flow : 0.0,
                                  limit);
    if constexpr (Mean)
      q[i] = held_to((v + mean_with[i]) / 2.0, limits[i]);
    else
      q[i] = v;
    if constexpr (KeepCaps) limits[i] = limit;
  }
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

void hold_through_flows(long n, const double* raw, const double* cap, const int* nbr, const int* up, double* q,
                        long sink, double sink_flow, double* limits, const double* mean_with) {
  // (no cell is numbered 0: a sink of 0 matches no taker)
  if (!limits) return through_flows<false, false>(n, raw, cap, nbr, up, q, sink, sink_flow, limits, mean_with);
  if (mean_with) return through_flows<false, true>(n, raw, cap, nbr, up, q, sink, sink_flow, limits, mean_with);
  through_flows<true, false>(n, raw, cap, nbr, up, q, sink, sink_flow, limits, mean_with);
}

}  // namespace kavro
