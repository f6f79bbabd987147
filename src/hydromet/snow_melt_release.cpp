// Melt water on its way from the pack to the surface: the melt packets of a
// cell (travel through the pack at a Darcy-like speed) and their release onto
// the overland depth, which opens a runoff event when the ground gets wet.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/alloc.h"
#include "framework/event_volumes.h"
#include "framework/main_state.h"
#include "framework/parallel_sum.h"
#include "framework/run_clock.h"
#include "framework/runoff_event_open.h"
#include "framework/units.h"
#include "hydromet/hydromet_steps.h"
#include "hydromet/snow_model.h"
#include "overland/held_depth.h"
#include "subsurface/soil_cell_gates.h"

namespace kavro {

namespace {

// Water density times gravity over its viscosity near 0 C (1/(m s)): turns
// an intrinsic permeability (m2) into a hydraulic conductivity (m/s).
constexpr double permeability_to_conductivity = 6252390.0573613765;
constexpr double whole_hour_s = 3599.99;
constexpr double smallest_packet = 1e-8;  // m
constexpr long release_block = 4096;      // cells of one list
constexpr long fetch_ahead = 64;          // listed cells whose packets are fetched ahead

// A cell under a lake keeps its melt waiting, as the snow step leaves its
// pack: a channel lake's, and an overland lake's present cells (its map's
// and those it has spread to; the melt released onto a cell the lake had
// taken reached neither the lake nor the surface outside it, and was lost).
bool release_skipped(const main_state& ms, long i) {
  return in_channel_lake(ms, i) || in_overland_lake(ms, i) || is_held_depth_cell(ms, i);
}

}  // namespace

double melt_release_rate(const main_state& ms, long i, double m) {
  const double* p = ms.snap_kavro_params[i];
  const double K = ms.snow_darcy < 0.0 ? p[11] / 10000.0 * permeability_to_conductivity : ms.snow_darcy;
  const double v = std::pow(m / 3600.0, 2.0 / 3.0) * std::cbrt(K) * (3.0 / p[4]) * 3600.0;
  const double lag = v <= tiny_amount ? 1.0 : std::clamp((p[5] / 100.0) / v, 1.0, 6.0);
  return m / lag;
}

double route_melt_packets(main_state& ms, long i, double m) {
  const int n = ms.snap_mode_value;
  const melt_packet_rows p = melt_packet_rows_of(ms.Melt_Waves);
  const double q = melt_release_rate(ms, i, m);
  for (int k = 1; k <= n - 1; ++k) {
    p.water(k, i) += p.water(k + 1, i);
    p.rate(k, i) = p.rate(k + 1, i);
    p.water(k + 1, i) = p.rate(k + 1, i) = 0.0;
    p.rate(k, i) = std::min(std::max(p.rate(k, i), p.water(k, i) / k), p.water(k, i));
  }
  p.water(n, i) = m;
  p.rate(n, i) = std::min(std::max(q, m / 6.0), m);
  double held = 0.0;
  for (int k = 1; k <= n; ++k) held += p.water(k, i);
  return held;
}

namespace {

// What the release of one step shares over the cells: the step length, the
// packets per cell, the switches, and where the packets and the depths lie.
struct release_step {
  double e = 0.0;
  int packets = 0;
  bool whole_hour = false, calibrate = false, skips = false;
  bool blocked = false;  // some cells are partly built over (OVR_FLOW_BLOCK)
  melt_packet_rows waves;
  double* waiting = nullptr;
  double* depth = nullptr;
  const double* swe = nullptr;
};

release_step release_step_of(main_state& ms, double e) {
  release_step k;
  k.e = e;
  k.packets = ms.snap_mode_value;
  k.whole_hour = e >= whole_hour_s;
  k.calibrate = ms.snow_calibrate_on == 1;
  k.skips = ms.lakes_on || ms.overland_lake_on || ms.ov_boundary_on != 0;
  k.blocked = open_share_varies(ms);
  k.waves = melt_packet_rows_of(ms.Melt_Waves);
  k.waiting = ms.snow_melt_to_ov.data();
  k.depth = ms.ov_depth.data();
  k.swe = ms.swe.data();
  return k;
}

// The release of cell i, whose melt waits (snow_melt_to_ov >= none).
inline melt_release_result release_waiting_cell(const main_state& ms, long i, const release_step& k) {
  melt_release_result out;
  if (k.skips && release_skipped(ms, i)) return out;
  double waiting = k.waiting[i], depth = k.depth[i];
  const bool melted_out = k.swe[i] < tiny_amount;
  // The pack covers the whole cell; the melt on its blocked share drains to
  // the open share, where the cell's water stands, as the rain does.
  const double to_open = k.blocked ? 1.0 / open_share(ms, i) : 1.0;
  // Calibrating the snow model alone, the water the cell holds and its
  // melt leave the run, booked as removed, as the cell's surface water is
  // measured (over its open share).
  if (k.calibrate) out.removed = depth * (k.blocked ? open_share(ms, i) : 1.0);
  for (int j = 1; j <= k.packets; ++j) {
    double& water = k.waves.water(j, i);
    double& rate = k.waves.rate(j, i);
    double r = k.whole_hour ? rate : rate / 3600.0 * k.e;
    if (water < smallest_packet || r > water || melted_out) {
      r = water;
      water = rate = 0.0;
    } else {
      water -= r;
    }
    waiting -= r;
    if (waiting < tiny_amount) waiting = 0.0;
    if (waiting > tiny_amount) out.pending = true;
    if (k.calibrate) {
      depth = 0.0;
      out.removed += r;
    } else {
      depth += r * to_open;
      out.released += r;
      if (depth < 0.0) out.flags |= snow_flag_negative_depth;
      if (depth > tiny_amount) out.wet = true;
    }
  }
  k.waiting[i] = waiting;
  k.depth[i] = depth;
  return out;
}

}  // namespace

melt_release_result release_cell_melt(main_state& ms, long i, double e) {
  if (!(ms.snow_melt_to_ov[i] >= tiny_amount)) return {};
  return release_waiting_cell(ms, i, release_step_of(ms, e));
}

namespace {

// The release of the cells of one block [first, last] whose melt waits, in
// cell order. The block keeps its own list of them in its places of
// melt_wet_cells: read from there, or (when the list is not current) found
// by looking at every cell of the block, and rewritten without the cells
// whose melt is all released. A negative depth is flagged on the cell.
struct block_release {
  bool pending = false, wet = false, flagged = false;
  double removed = 0.0;  // m over a cell, summed in cell order
};

block_release release_block_cells(const main_state& ms, const release_step& k, int* listed, unsigned char* flags,
                                  long first, long last, bool from_list) {
  block_release out;
  const double* waiting = k.waiting;
  long kept = 0;
  const auto release = [&](long i) {
    const melt_release_result r = release_waiting_cell(ms, i, k);
    out.pending = out.pending || r.pending;
    out.wet = out.wet || r.wet;
    out.removed += r.removed;
    if (r.flags != 0) {
      flags[i] = r.flags;
      out.flagged = true;
    }
    // Waiting melt below `none` was set to 0; the cell leaves the list.
    if (waiting[i] >= tiny_amount) listed[kept++] = static_cast<int>(i);
  };
  const long places = last - first + 1;
  if (from_list) {
    for (long p = 0; p < places && listed[p] != 0; ++p) {
      // A sparse list skips ahead of what the processor fetches by itself:
      // the first packet's water fetched a few listed cells ahead.
      if (p + fetch_ahead < places) __builtin_prefetch(&k.waves.water(1, listed[p + fetch_ahead]), 1);
      release(listed[p]);
    }
  } else {
    for (long i = first; i <= last; ++i)
      if (waiting[i] >= tiny_amount) release(i);
  }
  if (kept < places) listed[kept] = 0;
  return out;
}

}  // namespace

void sleep_melt_release(main_state& ms) {
  ms.melt_release_armed = 0;
  const auto next = next_event_start_time(ms);
  ms.next_melt_time = next ? *next : never_time;
  ms.last_melt_time = ms.next_melt_time - ms.precip_period;
}

void snowmelt_release_step(main_state& ms) {
  if (!ms.long_term_on || ms.melt_release_armed != 1 || !is_due(ms, ms.next_melt_time)) return;
  if (ms.snow_melt_present == 0) {
    sleep_melt_release(ms);
    return;
  }
  ms.snow_melt_present = 0;
  const double e = seconds_between(ms.last_melt_time, ms.now);
  const long n = ms.n_cells;
  // Sized at the set-up (on the first release for records built without it).
  if (ms.snow_cell_flags.size() < static_cast<std::size_t>(n + 1))
    ms.snow_cell_flags.assign(static_cast<std::size_t>(n + 1), 0);
  if (ms.melt_wet_cells.size() < n) {
    alloc_ivec(ms.melt_wet_cells, n, "melt_wet_cells");
    ms.melt_wet_listed = 0;
  }
  // Only the snow model adds waiting melt, so between its hours the cells
  // whose melt waits only become fewer: the first release after the model
  // lists them, block by block, and the later ones visit the listed cells
  // alone.
  const release_step k = release_step_of(ms, e);
  const bool from_list = ms.melt_wet_listed == 1;
  int* list = ms.melt_wet_cells.data();
  unsigned char* flags = ms.snow_cell_flags.data();
  const long blocks = (n + release_block - 1) / release_block;
  bool pending = false, wet = false, any_flag = false;
  // The water a calibration removes is summed over the blocks in their
  // order: that release runs on one thread, so that the total is the same
  // for any thread count.
  double removed = 0.0;
  const bool threaded = n >= parallel_min_items && !k.calibrate;
#pragma omp parallel for schedule(static) if (threaded) reduction(|| : pending, wet, any_flag)
  for (long b = 0; b < blocks; ++b) {
    const long first = 1 + b * release_block, last = std::min(first + release_block - 1, n);
    const block_release r = release_block_cells(ms, k, list + first, flags, first, last, from_list);
    pending = pending || r.pending;
    wet = wet || r.wet;
    any_flag = any_flag || r.flagged;
    if (k.calibrate) removed += r.removed;
  }
  ms.vol_snow_calib_removed_total += removed * ms.dx * ms.dx;
  ms.melt_wet_listed = 1;
  if (any_flag) {
    // Printed in cell order; the flag is spent, so that a later release
    // that does not visit the cell does not print it again.
    for (long i = 1; i <= n; ++i) {
      unsigned char& f = ms.snow_cell_flags[static_cast<std::size_t>(i)];
      if (f & snow_flag_negative_depth) {
        std::printf("oy");
        f = static_cast<unsigned char>(f & ~snow_flag_negative_depth);
      }
    }
  }
  if (pending) ms.snow_melt_present = 1;
  if (wet && ms.runoff_active == 0) open_runoff_event(ms);
  ms.last_melt_time = ms.now;
  ms.next_melt_time = ms.now + ms.melt_interval_days;
}

}  // namespace kavro
