#include "overland/overland_lakes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/error_record.h"
#include "framework/event_volumes.h"
#include "framework/main_state.h"
#include "overland/held_depth.h"
#include "overland/overland_steps.h"

namespace kavro {

namespace {

constexpr double same_elevation = 0.0001;  // candidates closer than this (m) join together
// Round-off (m) of a lake that gives all it holds above its initial level.
constexpr double fall_tolerance = 1e-9;

using entry_list = std::vector<std::pair<double, int>>;

// A group of candidates of (nearly) one elevation.
struct elevation_group {
  double elev = 0;   // first elevation of the group (m)
  int cumulative = 0;  // candidates in this and the earlier groups
};

std::vector<elevation_group> group_elevations(const entry_list& sorted, bool descending) {
  std::vector<elevation_group> groups;
  for (size_t k = 0; k < sorted.size(); ++k) {
    const double e = descending ? -sorted[k].first : sorted[k].first;
    if (groups.empty() || std::fabs(e - groups.back().elev) >= same_elevation) {
      const int before = groups.empty() ? 0 : groups.back().cumulative;
      groups.push_back({e, before});
    }
    ++groups.back().cumulative;
  }
  return groups;
}

// The lake spreads over whole cells. A cell's own water stands on its open
// share (the whole cell unless it is partly built over): over the whole cell
// it would stand at the ground plus the depth times that share, and that is
// the surface the rising lake meets and the volume the cell brings in.
double surface_over_cell(const main_state& ms, long n) { return ms.elevation[n] + ms.ov_depth[n] * open_share(ms, n); }

struct lake_context {
  main_state& ms;
  int lake;
  double area;  // cell area (m2)
};

// Cells an overland lake never spreads over: the outlet, which drains what
// the lake spills into it; the grid-stream cells, whose water the channel
// exchanges; the overland boundary cells (and their rating partners), whose
// water the boundary sets or forces; and every cell a channel lake may
// flood (its search list) or covers now. What the lake would spread there
// leaves through the face as overland flow. The fixed part is marked once
// per run, at the first lake step, when the channel network is built.
void mark_barred_cells(main_state& ms) {
  ms.olake_barred.allocate(ms.n_cells);
  auto bar = [&](long c) {
    if (c >= 1 && c <= ms.n_cells) ms.olake_barred[c] = 1;
  };
  bar(ms.outlet_cell);
  for (long c = 1; c <= ms.n_cells; ++c)
    if (boundary_type_of(ms, c) != 0) bar(c);
  for (long s = 1; s <= ms.n_gst_cells && s <= ms.gst_gnum.size1(); ++s)
    for (long e = 1; e <= ms.gst_gnum.size2(); ++e) bar(ms.gst_gnum[s][e]);
  if (!ms.lakes_on) return;
  for (long L = 1; L <= ms.n_lakes && L <= ms.numpts.size() && L <= ms.lake_search.size1(); ++L)
    for (long p = 1; p <= ms.numpts[L] && p <= ms.lake_search.size3(); ++p) {
      const long row = ms.lake_search[L][1][p], col = ms.lake_search[L][2][p];
      if (row >= 1 && col >= 1 && row <= ms.mask.size1() && col <= ms.mask.size2()) bar(ms.mask[row][col]);
    }
}

bool barred(const main_state& ms, long n) {
  if (ms.olake_barred[n]) return true;
  return ms.lakes_on && n <= ms.lake_mask.size() && ms.lake_mask[n] > 0;
}

// Cells that neighbour lake E across an open face (no embankment on the
// lake cell's face), belong to no lake and are not barred, and whose water
// surface lies at or above the lake's present level and below the tentative
// one, with their water-surface elevations; a neighbour of several lake
// cells appears once per face. A neighbour whose surface lies below the
// present level is lower than the lake: the lake spills into it through
// their face as overland flow and does not spread over it.
entry_list rise_candidates(const lake_context& c, double tentative) {
  main_state& ms = c.ms;
  const double level = ms.olake_table[c.lake].level;
  entry_list found;
  const ivec* neighbours[4] = {&ms.abovecon, &ms.rightcon, &ms.belowcon, &ms.leftcon};
  constexpr int face_bit[4] = {1, 2, 4, 8};
  for (long cell = 1; cell <= ms.n_cells; ++cell) {
    if (ms.oland_lake_new[cell] != c.lake) continue;
    for (int f = 0; f < 4; ++f) {
      const int n = (*neighbours[f])[cell];
      if (n <= 0 || ms.oland_lake_new[n] != 0 || barred(ms, n)) continue;
      if (ms.dike_on && ms.dike_mask.size() >= cell && (ms.dike_mask[cell] & face_bit[f])) continue;
      const double surface = surface_over_cell(ms, n);
      if (surface >= level && tentative > surface) found.emplace_back(surface, n);
    }
  }
  return found;
}

bool candidates_huge(const olake& lk, size_t n) {
  if (n <= 4 * static_cast<size_t>(lk.n_lake_cells) + 4) return false;
  std::printf("The candidate set is HUGE in olake_extent.  Sorry, but your DEM has\n");
  std::printf("too many grids with exactly the same elevation!  You should impose\n");
  std::printf("a little slope on your DEM in the lake region.  Program stopped.\n");
  error_rec.code = already_printed_code;
  return true;
}

void join_lake(const lake_context& c, int n, double& joined_water) {
  main_state& ms = c.ms;
  joined_water += ms.ov_depth[n] * c.area * open_share(ms, n);
  ms.ov_depth[n] = 0.0;
  ms.oland_lake_new[n] = c.lake;
  ++ms.olake_table[c.lake].n_lake_cells;
}

// The lake rises by G > 0 over its cells and the candidates below its level.
bool lake_rise(const lake_context& c, double tentative) {
  main_state& ms = c.ms;
  olake& lk = ms.olake_table[c.lake];
  const double G = lk.step_inflow, H = lk.n_lake_cells, A = c.area;
  entry_list cand = rise_candidates(c, tentative);
  if (candidates_huge(lk, cand.size())) return false;
  sort2(cand);
  if (cand.empty()) {
    lk.level = tentative;
    lk.volume += G;
    ms.vol_into_ov_lakes_total += G;
    return true;
  }
  const auto groups = group_elevations(cand, false);
  const size_t M = groups.size();
  // V[m]: volume that raises the lake and the candidates below to group m.
  double V = (groups[0].elev - lk.level) * H * A;
  size_t m = 0;
  for (; m + 1 < M; ++m) {
    const double next = V + (groups[m].cumulative + H) * (groups[m + 1].elev - groups[m].elev) * A;
    if (next > G) break;
    V = next;
  }
  // The groups choose the cells that join (candidates within 0.1 mm of each
  // other join together); the new level holds exactly the inflow, the lake
  // and the water the joining cells bring, each cell from its own surface:
  // (H + J) level = H I + the sum of their surfaces. A cell whose ground
  // would stand above that level (a film under 0.1 mm at the top of its
  // group) stays out and the level is reckoned again without it.
  cand.resize(static_cast<size_t>(groups[m].cumulative));
  double new_level = tentative;
  for (bool dropped = true; dropped;) {
    double level_sum = H * tentative;
    for (const auto& [surface, n] : cand) level_sum += surface;
    new_level = level_sum / (H + static_cast<double>(cand.size()));
    const size_t before = cand.size();
    std::erase_if(cand, [&](const auto& e) { return ms.elevation[e.second] > new_level; });
    dropped = cand.size() != before;
  }
  double joined = 0.0;
  for (const auto& [surface, n] : cand) join_lake(c, n, joined);
  lk.level = new_level;
  lk.volume += G + joined;
  ms.vol_into_ov_lakes_total += G + joined;
  return true;
}

// The lake falls by -G > 0; the cells it took in are given up, highest
// ground first, as the level drops below them. Its map cells stay.
bool lake_fall(const lake_context& c, double tentative) {
  main_state& ms = c.ms;
  olake& lk = ms.olake_table[c.lake];
  const double G = lk.step_inflow, H = lk.n_lake_cells, A = c.area;
  ms.vol_from_ov_lakes_total -= G;
  entry_list added;  // (-(ground), cell): highest ground first
  bool any_above = false;
  for (long cell = 1; cell <= ms.n_cells; ++cell) {
    if (ms.oland_lake_new[cell] != c.lake) continue;
    if (ms.elevation[cell] > tentative) any_above = true;
    if (ms.oland_lake_mask[cell] < 1) added.emplace_back(-ms.elevation[cell], static_cast<int>(cell));
  }
  if (added.empty() || !any_above) {
    lk.level = tentative;
    lk.volume += G;
    return true;
  }
  sort2(added);
  const auto groups = group_elevations(added, true);
  if (tentative >= groups[0].elev) {
    // Only the lake's own cells stand above the level: none leaves.
    lk.level = tentative;
    lk.volume += G;
    return true;
  }
  const size_t M = groups.size();
  double R = (lk.level - groups[0].elev) * H * A;
  size_t m = 0;
  for (; m + 1 < M; ++m) {
    const double next = R + (H - groups[m].cumulative) * (groups[m].elev - groups[m + 1].elev) * A;
    if (next + G > 0.0) break;
    R = next;
  }
  const double remaining = H - groups[m].cumulative;
  if (remaining <= 0.0) {
    std::printf("Not enough volume in lake %d to satisfy drainage demand.\n", c.lake);
    std::printf("Program stopped in olake_extent.c\n");
    error_rec.code = already_printed_code;
    return false;
  }
  // The cells of the groups the level fell past leave the lake, and their
  // water stays in it: the new level holds exactly the lake less the
  // outflow over the cells that remain, each cell from its own ground.
  double level_sum = H * tentative;
  for (int k = 0; k < groups[m].cumulative; ++k) {
    const int n = added[k].second;
    level_sum -= ms.elevation[n];
    ms.oland_lake_new[n] = 0;
    --lk.n_lake_cells;
  }
  const double new_level = level_sum / remaining;
  lk.level = new_level;
  lk.volume += G;
  return true;
}

// Cell n may join lake E across the face `f` of its lake cell `cell`: an
// open face to a cell of no lake that the lake may spread over.
bool may_join(const main_state& ms, long cell, int f, int n) {
  constexpr int face_bit[4] = {1, 2, 4, 8};
  if (n <= 0 || ms.oland_lake_new[n] != 0 || barred(ms, n)) return false;
  return !(ms.dike_on && ms.dike_mask.size() >= cell && (ms.dike_mask[cell] & face_bit[f]));
}

// A lake's extent follows from its level and the ground, whatever brought
// the water: every cell connected to the lake whose ground lies below the
// level and whose water surface stands at the level (within the grouping
// of same_elevation) or above it belongs to the lake. Such a cell joins with
// its own water, the level is reckoned again from the volume, and the sweep
// goes on until no cell joins. A cell whose water reached the level while
// the lake stood still, or that the lake's rise passed by, joins here. The
// cells of a round join together, in cell order, on one thread.
bool lake_sweep(const lake_context& c) {
  main_state& ms = c.ms;
  olake& lk = ms.olake_table[c.lake];
  const ivec* neighbours[4] = {&ms.abovecon, &ms.rightcon, &ms.belowcon, &ms.leftcon};
  std::vector<int>& join = ms.olake_sweep_cells;
  for (;;) {
    join.clear();
    const double level = lk.level;
    for (long cell = 1; cell <= ms.n_cells; ++cell) {
      if (ms.oland_lake_new[cell] != c.lake) continue;
      for (int f = 0; f < 4; ++f) {
        const int n = (*neighbours[f])[cell];
        if (!may_join(ms, cell, f, n)) continue;
        if (ms.elevation[n] < level && surface_over_cell(ms, n) > level - same_elevation) join.push_back(n);
      }
    }
    if (join.empty()) return true;
    std::sort(join.begin(), join.end());
    join.erase(std::unique(join.begin(), join.end()), join.end());
    if (candidates_huge(lk, join.size())) return false;
    // (H + J) level' = H level + the sum of the joining cells' surfaces; a
    // cell whose ground would stand above level' (a film under 0.1 mm just
    // below the level) stays out and the level is reckoned again.
    const double H = lk.n_lake_cells;
    double new_level = level;
    for (bool dropped = true; dropped;) {
      double level_sum = H * level;
      for (const int n : join) level_sum += surface_over_cell(ms, n);
      new_level = level_sum / (H + static_cast<double>(join.size()));
      const size_t before = join.size();
      std::erase_if(join, [&](int n) { return !(ms.elevation[n] < new_level); });
      dropped = join.size() != before;
    }
    if (join.empty()) return true;
    double joined = 0.0;
    for (const int n : join) join_lake(c, n, joined);
    lk.level = new_level;
    lk.volume += joined;
    ms.vol_into_ov_lakes_total += joined;
  }
}

}  // namespace

void sort2(entry_list& entries) {
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const auto& a, const auto& b) { return a.second == b.second; }),
                entries.end());
}

void olake_extent(main_state& ms) {
  const double A = ms.dx * ms.dx;
  if (ms.olake_barred.size() != ms.n_cells) mark_barred_cells(ms);
  for (int E = 1; E <= ms.n_olakes; ++E) {
    olake& lk = ms.olake_table[E];
    const double G = lk.step_inflow;
    if (lk.n_lake_cells <= 0) continue;
    const double ag = G / (lk.n_lake_cells * A);
    double tentative = lk.level + ag;
    const lake_context c{ms, E, A};
    if (tentative < lk.initial_level) {
      // The solvers give from a lake only what it holds above its initial
      // level; a fall past it beyond round-off is water the lake lacks.
      if (tentative < lk.initial_level - fall_tolerance) {
        std::printf(
            "Overland lake %d was asked to give %.6f m3 more than it holds above its initial level\n"
            "(%.6f m).  Program stopped.\n",
            E, (lk.initial_level - tentative) * lk.n_lake_cells * A, lk.initial_level);
        error_rec.code = already_printed_code;
        return;
      }
      tentative = lk.initial_level;
    }
    if (std::fabs(ag) < 1e-10) {
      lk.volume += G;
      (G >= 0.0 ? ms.vol_into_ov_lakes_total : ms.vol_from_ov_lakes_total) += std::fabs(G);
    } else {
      const bool ok = ag > 0.0 ? lake_rise(c, tentative) : lake_fall(c, tentative);
      if (!ok) return;
    }
    if (!lake_sweep(c)) return;
  }
}

void olake_start_routing(main_state& ms) {
  const double A = ms.dx * ms.dx;
  if (ms.lakes_on && ms.n_lakes > 0 && ms.clake_face_area.size() >= ms.n_lakes &&
      ms.lake_area.size() >= ms.n_lakes && ms.lake_volume.size() >= ms.n_lakes) {
    // A channel lake's level moves over its rating's area, else over its
    // cells (one at least: a lake that has shrunk to its first cell).
    for (long L = 1; L <= ms.n_lakes; ++L) {
      const double cells = ms.lake_cells.size() >= L ? std::max(ms.lake_cells[L], 1) : 1;
      ms.clake_face_area[L] = ms.lake_area[L] > 0.0 ? ms.lake_area[L] : cells * A;
      ms.clake_call_level[L] = ms.lake_elev[L];
      ms.clake_call_volume[L] = ms.lake_volume[L];
    }
  }
  if (!ms.overland_lake_on || ms.n_olakes <= 0 || ms.oland_lake_new.size() < ms.n_cells ||
      ms.olake_available.size() < ms.n_olakes || ms.olake_dv.size() < ms.n_olakes)
    return;
  const bool areas = ms.olake_area.size() >= ms.n_olakes && ms.olake_call_level.size() >= ms.n_olakes;
  for (long L = 1; L <= ms.n_olakes; ++L) {
    const olake& lk = ms.olake_table[L];
    ms.olake_available[L] = lk.volume + lk.step_inflow;
    ms.olake_dv[L] = 0.0;
    if (areas) ms.olake_area[L] = 0.0;
  }
  // Less what the lake holds up to its initial level over its present
  // cells: nothing over a cell whose ground lies above that level. The
  // lake's level moves over the open share of its cells.
  for (long cell = 1; cell <= ms.n_cells; ++cell) {
    const int L = ms.oland_lake_new[cell];
    if (L <= 0) continue;
    ms.olake_available[L] -= std::max(ms.olake_table[L].initial_level - ms.elevation[cell], 0.0) * A;
    if (areas) ms.olake_area[L] += A * open_share(ms, cell);
  }
  if (!areas) return;
  for (long L = 1; L <= ms.n_olakes; ++L) {
    const olake& lk = ms.olake_table[L];
    if (!(ms.olake_area[L] > 0.0)) ms.olake_area[L] = A;
    ms.olake_call_level[L] = lk.level + lk.step_inflow / ms.olake_area[L];
  }
}

namespace {

// The level of the lake of key k (overland lake k > 0, channel lake -k) as
// the faces of the routing call have moved it so far (m), and the area its
// level moves over (m2).
double lake_level_now(const main_state& ms, int k) {
  if (k > 0) return ms.olake_call_level[k] + ms.olake_dv[k] / ms.olake_area[k];
  return ms.clake_call_level[-k] + (ms.lake_volume[-k] - ms.clake_call_volume[-k]) / ms.clake_face_area[-k];
}
double lake_area_of(const main_state& ms, int k) { return k > 0 ? ms.olake_area[k] : ms.clake_face_area[-k]; }

}  // namespace

double book_two_lake_face(main_state& ms, int from, int to, double v) {
  if (!(v > 0.0)) return 0.0;
  // No more than levels the two lakes: the giver falls by w / Af and the
  // taker rises by w / At until they stand at one level.
  const double Hf = lake_level_now(ms, from), Ht = lake_level_now(ms, to);
  const double Af = lake_area_of(ms, from), At = lake_area_of(ms, to);
  double w = Hf > Ht ? std::min(v, (Hf - Ht) * Af * At / (Af + At)) : 0.0;
  if (!(w > 0.0)) return 0.0;
  // Nor more than the giver holds: an overland lake above its initial
  // level, a channel lake at all.
  if (from > 0) {
    w *= book_olake_face(ms, from, -w);
  } else {
    w = std::min(w, std::max(ms.lake_volume[-from], 0.0));
    ms.lake_volume[-from] -= w;
    ms.lake_out_dv[-from] += w;
  }
  if (to > 0) {
    book_olake_face(ms, to, w);
  } else {
    ms.lake_volume[-to] += w;
    ms.lake_in_dv[-to] += w;
  }
  return w;
}

double book_olake_face(main_state& ms, int L, double v) {
  double& dv = ms.olake_dv[L];
  if (v < 0.0) {
    const double left = std::max(ms.olake_available[L] + dv, 0.0);
    if (-v > left) {
      dv -= left;
      return left / -v;
    }
  }
  dv += v;
  return 1.0;
}

void olake_step(main_state& ms) {
  if (!ms.overland_lake_on || !ms.olake_event_flag) return;
  const double A = ms.dx * ms.dx;
  double v = 0.0;
  for (long cell = 1; cell <= ms.n_cells; ++cell) {
    const int L = ms.oland_lake_new[cell];
    if (L > 0) v += (ms.olake_table[L].level - ms.elevation[cell]) * A;
  }
  ms.vol_ov_lakes_step = v;
  olake_extent(ms);
  for (int E = 1; E <= ms.n_olakes; ++E) ms.olake_table[E].step_inflow = 0.0;
  ms.olake_event_flag = 0;
}

}  // namespace kavro
