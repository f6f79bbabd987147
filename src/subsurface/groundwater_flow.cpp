// The two-dimensional saturated groundwater solver. Each call advances the
// heads over one groundwater interval: the sink terms of the whole interval
// first, then sub-steps of backward-Euler time integration, each solved by
// Picard passes on the transmissivities around a line relaxation of the
// five-point system.
//
// Units: heads, elevations and widths in m, conductivities in m/s,
// transmissivities in m2/s, sink terms in m/s over the cell, volumes in m3.
// Soil-side depths (recharge, column excess) arrive in cm.
#include "subsurface/groundwater_flow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "framework/alloc.h"
#include "framework/error_record.h"
#include "framework/main_state.h"
#include "framework/parallel_sum.h"
#include "hydromet/frozen_ground_couplings.h"
#include "subsurface/wells.h"

namespace kavro {

namespace {

// Fixed-head cells: type 2 books the flux it sends, type 5 does not.

// The thinnest saturated thickness the solver keeps (m).
constexpr double head_floor = 0.001;

bool tile_exchange_on(const main_state& ms) {
  return (ms.superlink_tiles_on || (ms.drain && ms.drain->tile_drains_on)) && ms.vol_tile_grid.size() > 0;
}

// Sink terms of the interval `dt` for every cell that is not fixed: the
// water the soil, tiles, lakes, channels and exfiltration exchanged since the
// last call, leakage and pumping, turned into one rate. Each cell's volume
// gained goes to gw_cell_volume; returns their sum.
double gw_source_sum(main_state& ms, long n, double dt) {
  const bool tiles = tile_exchange_on(ms);
  const bool lakes = ms.lakes_on && ms.lake_loss_on == 1 && ms.lake_source.size() >= n;
  const bool chan = ms.channel_on && ms.stream_gw_cell_vol.size() >= n;
  const bool exfil = ms.gw_exfil_depth.size() >= n;
  const bool recharge = ms.rich_bottom_flux.size() >= n;
  const bool keep_excess = ms.richards_on == 1;
  const bool static_flux = ms.wells_on == 0;
  const double leak_rate = ms.gw_leakage_rate / 100.0 / 3600.0;
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
  for (long i = 1; i <= n; ++i) {
    ms.gw_cell_volume[i] = 0.0;
    if (fixed_head(ms.gwbound[i])) continue;
    const double area = ms.gw_cell_dx[i] * ms.gw_cell_dy[i];
    // Depths (m) handed over since the last call, positive = out of the aquifer.
    double depth = 0.0;
    if (recharge) depth -= ms.rich_bottom_flux[i] / 100.0;
    if (tiles) {
      depth += ms.vol_tile_grid[i] / area;
      ms.vol_tile_grid[i] = 0.0;
    }
    if (lakes && ms.lake_source[i] != 0.0) {
      depth += ms.lake_source[i] / area;
      ms.lake_source[i] = 0.0;
    }
    if (chan) {
      depth += ms.stream_gw_cell_vol[i] / area;
      ms.stream_gw_cell_vol[i] = 0.0;
    }
    if (exfil) {
      depth += ms.gw_exfil_depth[i];
      ms.gw_exfil_depth[i] = 0.0;
    }
    depth -= ms.gw_column_excess[i] / 100.0;
    if (!keep_excess) ms.gw_column_excess[i] = 0.0;

    const double b = ms.elevgw[i] - ms.bottom_elev[i];
    double leak = leak_rate;
    if (b < 0.01)
      leak = 0.0;
    else if (dt > 0.0 && leak * dt > b)
      leak = b / dt;
    if (static_flux) ms.gw_well_rate[i] = ms.gw_static_flux[i];
    if (ms.gw_well_rate[i] > 0.0 && b < 0.01) ms.gw_well_rate[i] = 0.0;
    if (!(dt > 0.0)) {
      // No time passes: the handed-over water enters at once.
      ms.gw_leakage[i] = leak;
      ms.gw_sink[i] = 0.0;
      ms.gw_cell_volume[i] = -depth * area;
      continue;
    }
    double q = ms.gw_well_rate[i] + leak + depth / dt;
    if (q > 0.0 && b < head_floor) {
      // At the floor: nothing to pump or leak; the handed-over water stays.
      if (ms.gw_well_rate[i] > 0.0) ms.gw_well_rate[i] = 0.0;
      leak = 0.0;
      q = std::max(depth / dt, 0.0);
    }
    const double s = ms.gw_storage[i];
    if (q > 0.0 && s > 0.0 && b - dt * q / s < head_floor) {
      // The cell cannot give more than its storage above the floor: the cut
      // comes off pumping first, then leakage, so that their totals book
      // what was taken. What the soil, the tiles or the streams were handed
      // beyond it is not dropped (they hold it already): the solve draws it
      // below the floor, and the floor's charge books it.
      const double cut_q = s * std::max(b - head_floor, 0.0) / dt;
      double cut = q - cut_q;
      const double from_well = std::min(cut, std::max(ms.gw_well_rate[i], 0.0));
      ms.gw_well_rate[i] -= from_well;
      cut -= from_well;
      const double from_leak = std::min(cut, leak);
      leak -= from_leak;
      cut -= from_leak;
      q = cut_q + cut;
    }
    ms.gw_leakage[i] = leak;
    ms.gw_sink[i] = q;
    ms.gw_cell_volume[i] = -(dt * q * area);
  }
  return fixed_chunk_sum(
      1, n, [&ms](long i) { return ms.gw_cell_volume[i]; }, ms.gw_sum_partials);
}

// Saturated thickness and transmissivities of the current iterate; the
// iterate is kept and every pass solves from the heads of the sub-step start.
void gw_transmissivity(main_state& ms, long n) {
  const bool thawed =
      ms.project_params.permafrost_kotu != 0 && ms.permaf_mask.size() >= n && ms.extent_KOTUgw.size() >= n;
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
  for (long i = 1; i <= n; ++i) {
    ms.gw_head_iter[i] = ms.elevgw[i];
    const double b =
        thawed && ms.permaf_mask[i] != 0 ? ms.extent_KOTUgw[i] : ms.elevgw[i] - ms.bottom_elev[i];
    ms.gw_sat_thickness[i] = b;
    const double bt = std::max(b, 0.001);
    ms.gw_trans_x[i] = bt * ms.gw_hycond_x[i];
    ms.gw_trans_y[i] = bt * ms.gw_hycond_y[i];
    ms.elevgw[i] = ms.gw_head_start[i];
  }
}

// Coupling of cell i to neighbour n across a face: the harmonic mean of the
// two transmissivities weighted by the half widths, per unit width of i.
inline double face_coef(double ti, double tn, double wi, double wn) {
  const double den = wn * ti + wi * tn;
  return den > 0.0 ? 2.0 * ti * tn / den / wi : 0.0;
}

// The five-point system of the pass: row i reads
// sum_n c_n (h_n - h_i) - S_i (h_i - h_i,start) / dt = q_i; a fixed cell's
// row keeps its head.
void gw_coefficients(main_state& ms, long n, double dt) {
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
  for (long i = 1; i <= n; ++i) {
    if (fixed_head(ms.gwbound[i])) {
      ms.gw_coef_above[i] = ms.gw_coef_below[i] = ms.gw_coef_left[i] = ms.gw_coef_right[i] = 0.0;
      ms.gw_coef_diag[i] = 1.0;
      ms.gw_rhs[i] = ms.elevgw[i];
      continue;
    }
    const double tx = ms.gw_trans_x[i], ty = ms.gw_trans_y[i];
    const double wx = ms.gw_cell_dx[i], wy = ms.gw_cell_dy[i];
    const long a = ms.abovecon[i], b = ms.belowcon[i], l = ms.leftcon[i], r = ms.rightcon[i];
    const double ca = a ? face_coef(ty, ms.gw_trans_y[a], wy, ms.gw_cell_dy[a]) : 0.0;
    const double cb = b ? face_coef(ty, ms.gw_trans_y[b], wy, ms.gw_cell_dy[b]) : 0.0;
    const double cl = l ? face_coef(tx, ms.gw_trans_x[l], wx, ms.gw_cell_dx[l]) : 0.0;
    const double cr = r ? face_coef(tx, ms.gw_trans_x[r], wx, ms.gw_cell_dx[r]) : 0.0;
    const double s = ms.gw_storage[i] / dt;
    ms.gw_coef_above[i] = ca;
    ms.gw_coef_below[i] = cb;
    ms.gw_coef_left[i] = cl;
    ms.gw_coef_right[i] = cr;
    ms.gw_coef_diag[i] = -(ca + cl + cr + cb + s);
    ms.gw_rhs[i] = ms.gw_sink[i] - s * ms.elevgw[i];
  }
}

// Raises heads closer than the floor to the aquifer bottom; the water that
// lifts a cell that is not fixed is left in gw_cell_volume. Returns the sum.
// The sink terms stay: a well keeps drawing in the sub-steps that follow,
// and what it cannot draw is charged to it again after each of them.
double gw_head_floor(main_state& ms, long n) {
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
  for (long i = 1; i <= n; ++i) {
    ms.gw_cell_volume[i] = 0.0;
    const double lowest = ms.bottom_elev[i] + head_floor;
    if (!(ms.elevgw[i] < lowest)) continue;
    if (!fixed_head(ms.gwbound[i]))
      ms.gw_cell_volume[i] = (lowest - ms.elevgw[i]) * ms.gw_storage[i] * ms.gw_cell_dx[i] * ms.gw_cell_dy[i];
    ms.elevgw[i] = lowest;
  }
  return fixed_chunk_sum(
      1, n, [&ms](long i) { return ms.gw_cell_volume[i]; }, ms.gw_sum_partials);
}

// Takes up to `v` m3 off the rate `rate` (m/s over `area` m2, positive =
// out of the aquifer) booked for the whole call of `step` s, and off
// `before` m3 it gave earlier in the run (the rate then turns negative: less
// pumping booked); returns what is left of `v`.
double take_from_rate(double& rate, double area, double step, double v, double before = 0.0) {
  if (!(v > 0.0)) return v;
  const double given = std::max(rate, 0.0) * step * area + std::max(before, 0.0);
  if (!(given > 0.0)) return v;
  const double take = std::min(v, given);
  rate = take >= given && !(before > 0.0) ? 0.0 : rate - take / (step * area);
  return v - take;
}

// What the well(s) or the static flux cell of cell i gave since the start
// of the run, as booked after each groundwater step (m3).
double well_given_before(const main_state& ms, long i) {
  double v = 0.0;
  for (const well_entry& w : ms.well_cell_list)
    if (w.id == i) v += w.delivered_total;
  return v;
}

// The water the floor lifted the heads with after a sub-step of `dt` s
// (gw_cell_volume) is never new water: the aquifer could not give what its
// sinks asked. It comes off the pumping of the well that drew the cell down
// (the cell's own, then the wells of the cells it drained into in the
// sub-step, in face order), then off the cell's leakage; the rates of the
// call of `step` s are lowered, so that the pumping and the leakage booked
// after the call are what was taken. What is left has no sink to come from
// (water the soil, the tiles or the streams drew through the floor): it is
// booked on its own run line. Serial, in cell order, so that any thread
// count books the same bits. gw_head_iter, free until the next pass, holds
// the heads the solve left before the floor lifted them.
void charge_floor_water(main_state& ms, long n, double dt, double step) {
  for (long i = 1; i <= n; ++i) {
    ms.gw_head_iter[i] = ms.elevgw[i];
    double& v = ms.gw_cell_volume[i];
    if (!(v > 0.0)) continue;
    const double area = ms.gw_cell_dx[i] * ms.gw_cell_dy[i];
    if (ms.gw_storage[i] > 0.0) ms.gw_head_iter[i] -= v / (ms.gw_storage[i] * area);
    v = take_from_rate(ms.gw_well_rate[i], area, step, v, well_given_before(ms, i));
  }
  for (long i = 1; i <= n; ++i) {
    double v = ms.gw_cell_volume[i];
    if (!(v > 0.0)) continue;
    const double area = ms.gw_cell_dx[i] * ms.gw_cell_dy[i];
    const double h = ms.gw_head_iter[i];
    const long nb[4] = {ms.abovecon[i], ms.belowcon[i], ms.leftcon[i], ms.rightcon[i]};
    const double coef[4] = {ms.gw_coef_above[i], ms.gw_coef_below[i], ms.gw_coef_left[i], ms.gw_coef_right[i]};
    for (int f = 0; f < 4 && v > 0.0; ++f) {
      const long k = nb[f];
      if (k == 0 || fixed_head(ms.gwbound[k])) continue;
      const double drained = coef[f] * (h - ms.gw_head_iter[k]) * area * dt;
      if (!(drained > 0.0)) continue;
      const double want = std::min(v, drained);
      v -= want - take_from_rate(ms.gw_well_rate[k], ms.gw_cell_dx[k] * ms.gw_cell_dy[k], step, want);
    }
    v = take_from_rate(ms.gw_leakage[i], area, step, v);
    if (!(v > 0.0)) continue;
    ms.vol_gw_floor_made_total += v;
    if (v > ms.gw_floor_made_largest) {
      ms.gw_floor_made_largest = v;
      ms.gw_floor_made_cell = i;
    }
  }
}

// Volume that left each type-2 cell in the sub-step, booked with the very
// coefficients the solver gave its neighbours that are not fixed, so that
// the aquifer balance closes.
void gw_boundary_flux(main_state& ms, long n, double dt) {
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
  for (long i = 1; i <= n; ++i) {
    if (ms.gwbound[i] != 2) continue;
    const double h = ms.elevgw[i];
    double v = 0.0;
    const auto add = [&](long nb, double coef_toward_i) {
      if (nb == 0 || fixed_head(ms.gwbound[nb])) return;
      v += coef_toward_i * (h - ms.elevgw[nb]) * ms.gw_cell_dx[nb] * ms.gw_cell_dy[nb] * dt;
    };
    const long a = ms.abovecon[i], b = ms.belowcon[i], l = ms.leftcon[i], r = ms.rightcon[i];
    if (a) add(a, ms.gw_coef_below[a]);
    if (b) add(b, ms.gw_coef_above[b]);
    if (l) add(l, ms.gw_coef_right[l]);
    if (r) add(r, ms.gw_coef_left[r]);
    ms.gw_flux[i] += v;
  }
}

// Copies the heads of the sub-step start; false after a head that is not a
// number.
bool keep_substep_start(main_state& ms, long n) {
  for (long i = 1; i <= n; ++i) {
    if (std::isnan(ms.elevgw[i])) {
      std::printf("elevgw NaN in main()- point 7, grid cell %ld\n", i);
      error_rec.code = already_printed_code;
      report_error(error_rec);
      return false;
    }
    ms.gw_head_start[i] = ms.elevgw[i];
  }
  return true;
}

// Row and column of active cell `cell` (0, 0 when the mask has none).
std::pair<int, int> grid_place_of(const main_state& ms, long cell) {
  for (int r = 1; r <= ms.grid_rows && r <= ms.mask.size1(); ++r)
    for (int c = 1; c <= ms.grid_cols && c <= ms.mask.size2(); ++c)
      if (ms.mask[r][c] == cell) return {r, c};
  return {0, 0};
}

// The stop of a sub-step whose passes did not settle, naming the cell that
// moved most in the last pass and the well that draws on it.
void report_unsettled_cell(main_state& ms, long cell, double change) {
  const auto [r, c] = grid_place_of(ms, cell);
  std::printf("Error: Non-convergence in the groundwater after %d tries: the head of the cell in row %d, column %d "
              "still moved %.4f m in the last one",
              gw_max_passes, r, c, change);
  if (cell >= 1 && cell <= ms.gw_well_rate.size() && ms.gw_well_rate[cell] != 0.0)
    std::printf(" (its well pumps %.6f m3/s)", ms.gw_well_rate[cell] * ms.gw_cell_dx[cell] * ms.gw_cell_dy[cell]);
  std::printf(".\n");
  error_rec.code = already_printed_code;
  report_error(error_rec);
}

// Picard passes of one sub-step; false after a reported failure. A head
// the pass leaves below the floor is lifted to it after the passes and the
// water charged: its depth below the floor settles nothing, so the passes
// compare heads no lower than the floor.
inline constexpr int passes_moving_storage = 100;

bool picard_passes(main_state& ms, long n, double dt) {
  long worst = 0;
  double worst_change = 0.0;
  for (int pass = 1;; ++pass) {
    if (pass >= gw_max_passes) {
      report_unsettled_cell(ms, worst, worst_change);
      return false;
    }
    if (ms.project_params.permafrost_kotu != 0 && ms.extent_KOTUgw.size() >= n)
      thawed_aquifer_thickness(ms, ms.elevation.data(), ms.elevgw.data(), ms.bottom_elev.data());
    gw_transmissivity(ms, n);
    gw_coefficients(ms, n, dt);
    if (gw_line_relaxation(ms) < 0) {
      report_error(error_rec);
      return false;
    }
    double change = 0.0;
    for (long i = 1; i <= n; ++i) {
      const double lowest = ms.bottom_elev[i] + head_floor;
      const double d = std::fabs(std::max(ms.elevgw[i], lowest) - std::max(ms.gw_head_iter[i], lowest));
      if (d > change) {
        change = d;
        worst = i;
      }
    }
    worst_change = change;
    if (change <= 0.001) return true;
    // Under Richards columns the storage coefficient follows the head
    // through the layers. A head that a strong well holds a hair above the
    // floor can toggle it from pass to pass without end (a cell of a drawn
    // valley still moved 3.4 mm after 1,000 passes and the run stopped):
    // after passes_moving_storage the coefficient stays where it stands and
    // the heads settle on it. The books store each head change with the
    // coefficient the solver used, so they close either way.
    if (ms.richards_on == 1 && pass < passes_moving_storage)
      for (long i = 1; i <= n; ++i)
        if (!fixed_head(ms.gwbound[i])) layer_weighted_property(ms, i);
  }
}

// After the passes of a sub-step: each soil column is rebuilt around its
// moved water table, and the water a rebuild releases (or takes) leaves the
// column's books once, as downward flux. While time remains it enters the
// following sub-steps as a sink term; after the last sub-step it stays in
// gw_column_excess and enters the aquifer at the next call. Returns the
// volume booked into the aquifer; false in `ok` after a failed rebuild.
double couple_soil_columns(main_state& ms, long n, double remaining, bool& ok) {
  double v = 0.0;
  for (long i = 1; i <= n; ++i) {
    if (!rebuild_soil_column(ms, i)) {
      ok = false;
      return 0.0;
    }
    const double excess = ms.gw_column_excess[i];
    ms.rich_bottom_flux[i] += excess;
    if (fixed_head(ms.gwbound[i]) || remaining > 0.0) ms.gw_column_excess[i] = 0.0;
    if (fixed_head(ms.gwbound[i])) continue;
    ms.gw_column_excess_total += excess;
    if (!(remaining > 0.0)) continue;
    ms.gw_sink[i] -= excess / 100.0 / remaining;
    v += excess / 100.0 * ms.gw_cell_dx[i] * ms.gw_cell_dy[i];
  }
  return v;
}

// The aquifer water gained in a sub-step, measured with the storage
// coefficient the solver used for it (the Richards columns change it as the
// water table crosses their nodes) less `measured`, the porosity the summary
// measures the aquifer with (none under Richards columns).
double stored_change(main_state& ms, long n, const dvec* measured) {
  return fixed_chunk_sum(
      1, n,
      [&ms, measured](long i) {
        if (fixed_head(ms.gwbound[i])) return 0.0;
        const double s = ms.gw_storage[i] - (measured ? (*measured)[i] : 0.0);
        return (ms.elevgw[i] - ms.gw_head_start[i]) * s * ms.gw_cell_dx[i] * ms.gw_cell_dy[i];
      },
      ms.gw_sum_partials);
}

}  // namespace

bool alloc_groundwater_work(main_state& ms) {
  const long n = ms.n_cells;
  dvec* per_cell[] = {&ms.gw_hycond_x,      &ms.gw_hycond_y,   &ms.gw_cell_dx,       &ms.gw_cell_dy,
                      &ms.gw_sat_thickness, &ms.gw_trans_x,    &ms.gw_trans_y,       &ms.gw_well_rate,
                      &ms.gw_static_flux,   &ms.gw_sink,       &ms.gw_column_excess, &ms.gw_head_prev,
                      &ms.gw_cell_volume,   &ms.gw_coef_above, &ms.gw_coef_below,    &ms.gw_coef_left,
                      &ms.gw_coef_right,    &ms.gw_coef_diag,  &ms.gw_rhs,           &ms.gw_head_start,
                      &ms.gw_head_iter,     &ms.gw_storage,    &ms.gw_porosity,      &ms.gw_leakage,
                      &ms.gw_flux,          &ms.elevgw,        &ms.bottom_elev};
  for (dvec* v : per_cell)
    if (v->size() < n && !alloc_dvec(*v, n, v->name())) return false;
  if (ms.gwbound.size() < n && !alloc_ivec(ms.gwbound, n, "gwbound")) return false;
  if (ms.yes_exfil.size() < n && !alloc_ivec(ms.yes_exfil, n, "yes_exfil")) return false;
  const std::size_t line = static_cast<std::size_t>(std::max(ms.grid_rows, ms.grid_cols)) + 1;
  ms.gw_line_mult.assign(gw_line_block * line, 0.0);
  ms.gw_line_back.assign(gw_line_block * line, 0.0);
  ms.gw_line_recip.assign(gw_line_block * line, 0.0);
  ms.gw_line_fwd.assign(gw_line_block * line, 0.0);
  ms.gw_line_cross.assign(gw_line_block * line, 0.0);
  ms.gw_line_cell.assign(gw_line_block * line, 0);
  ms.gw_line_cross_cell.assign(gw_line_block * line, 0);
  const std::size_t nodes = static_cast<std::size_t>(std::max(ms.richards_max_nodes, 0)) + 1;
  ms.gw_column_dz_old.assign(nodes, 0.0);
  ms.gw_column_theta_old.assign(nodes, 0.0);
  ms.gw_sum_partials.assign(static_cast<std::size_t>(sum_chunk_count(1, n)), 0.0);
  return true;
}

namespace {

// Lines factorised side by side: enough independent pivot chains to keep
// the divider busy.
constexpr int factor_group = 4;

// A block of neighbouring lines in sweep order over the positions lo..hi
// that hold their active cells; an inactive position is an identity row,
// which leaves the runs on either side of it uncoupled. Each line is
// eliminated from both ends toward `mid` (a twisted factorisation): the top
// part lo..mid-1 downward and the bottom part hi..mid+1 upward are two
// independent chains, each half as long as one chain from the first
// equation. Line j's position p is at j * stride + p in the work arrays.
struct line_block {
  const int* mask_line[gw_line_block];  // each line's mask entries, `step` apart
  long step;
  long stride;
  int count;
  long lo, mid, hi;
  int* cell;
  double* mult;      // top: sub / pivot above; bottom: sup / pivot below; mid: the top one
  double* back;      // top: sup / own pivot; bottom: sub / own pivot; mid: sup / pivot below
  double* recip;     // 1 / own pivot
  double* fwd;       // right side, then the eliminated right side
  double* cross;     // coupling to the neighbour on the line solved before
  int* cross_cell;   // that neighbour (0: none)
};

// The system of the current pass seen along the lines: `prev` and `next`
// couple a cell to its neighbours along its line; across it, `earlier`
// couples it to the neighbour on the line the sweep solves before its own,
// `later` to the one on the line it solves after.
struct line_coefficients {
  const double* prev;
  const double* next;
  const double* diag;
  const double* rhs;
  const double* earlier;
  const double* later;
  const int* n_earlier;
  const int* n_later;
};

// Copies position p of line j (at k = j * stride + p) from the per-cell
// arrays: the cell, its three coefficients along the line, the right side
// with the head on the later line (no line of the block before line j moves
// it), and the coupling to the earlier line. An inactive position becomes an
// identity row.
inline void gather_position(const line_coefficients& c, line_block& b, long k, int i, const double* h) {
  b.cell[k] = i;
  if (i == 0) {
    b.mult[k] = b.back[k] = b.fwd[k] = b.cross[k] = 0.0;
    b.recip[k] = 1.0;
    b.cross_cell[k] = 0;
    return;
  }
  b.mult[k] = c.prev[i];
  b.back[k] = c.next[i];
  b.recip[k] = c.diag[i];
  double f = c.rhs[i];
  if (const long n = c.n_later[i]) f -= c.later[i] * h[n];
  b.fwd[k] = f;
  b.cross_cell[k] = c.n_earlier[i];
  b.cross[k] = c.earlier[i];
}

// Copies the block's positions lo..hi in grid order: a row line at a time
// for row lines, a grid row at a time for column lines, where the block's
// cells sit side by side.
void gather_block(const line_coefficients& c, line_block& b, const double* h, bool row_lines) {
  if (row_lines) {
    for (int j = 0; j < b.count; ++j)
      for (long p = b.lo; p <= b.hi; ++p) gather_position(c, b, j * b.stride + p, b.mask_line[j][p * b.step], h);
    return;
  }
  // Grid rows lie far apart: fetch the rows a few ahead, one cache line of
  // each per-cell array for every 8 cells.
  constexpr long ahead = 8;
  for (long p = b.lo; p <= b.hi; ++p) {
    if (p + ahead <= b.hi)
      for (int j = 0; j < b.count; j += 8)
        if (const long i = b.mask_line[j][(p + ahead) * b.step]) {
          for (const double* v : {c.prev, c.next, c.diag, c.rhs, c.earlier, c.later, const_cast<const double*>(h)})
            __builtin_prefetch(v + i);
          __builtin_prefetch(c.n_earlier + i);
          __builtin_prefetch(c.n_later + i);
        }
    for (int j = 0; j < b.count; ++j) gather_position(c, b, j * b.stride + p, b.mask_line[j][p * b.step], h);
  }
}

// Factorises the gathered lines j0..j1-1 of the block side by side, in place (the
// sub-diagonal becomes the multiplier, the super-diagonal the back
// coefficient, the diagonal the reciprocal pivot). The pivot chains of the
// lines are independent, so the divisions of one overlap those of the
// others. Returns the cell of a zero pivot (a singular line), else 0.
long factorise_lines(line_block& b, int j0, int j1) {
  double top_r[factor_group] = {}, top_sup[factor_group] = {};
  double bot_r[factor_group] = {}, bot_sub[factor_group] = {};
  bool singular = false;
  const long top_n = b.mid - b.lo, bot_n = b.hi - b.mid;
  for (long t = 0; t < bot_n; ++t) {
    const bool top = t < top_n;
    for (int j = j0; j < j1; ++j) {
      const long o = j * b.stride;
      if (top) {
        const long p = o + b.lo + t;
        const double sub = b.mult[p], sup = b.back[p];
        const double m = sub * top_r[j - j0];
        const double piv = b.recip[p] - m * top_sup[j - j0];
        singular |= piv == 0.0;
        const double r = piv == 0.0 ? 0.0 : 1.0 / piv;
        b.mult[p] = m;
        b.back[p] = sup * r;
        b.recip[p] = r;
        top_r[j - j0] = r;
        top_sup[j - j0] = sup;
      }
      const long q = o + b.hi - t;
      const double sub = b.mult[q], sup = b.back[q];
      const double m = sup * bot_r[j - j0];
      const double piv = b.recip[q] - m * bot_sub[j - j0];
      singular |= piv == 0.0;
      const double r = piv == 0.0 ? 0.0 : 1.0 / piv;
      b.mult[q] = m;
      b.back[q] = sub * r;
      b.recip[q] = r;
      bot_r[j - j0] = r;
      bot_sub[j - j0] = sub;
    }
  }
  for (int j = j0; j < j1; ++j) {
    const long p = j * b.stride + b.mid;
    const double sub = b.mult[p], sup = b.back[p];
    const double m_top = sub * top_r[j - j0], m_bot = sup * bot_r[j - j0];
    const double piv = b.recip[p] - m_top * top_sup[j - j0] - m_bot * bot_sub[j - j0];
    singular |= piv == 0.0;
    b.mult[p] = m_top;
    b.back[p] = m_bot;
    b.recip[p] = piv == 0.0 ? 0.0 : 1.0 / piv;
  }
  if (!singular) return 0;
  for (int j = j0; j < j1; ++j)
    for (long p = j * b.stride + b.lo; p <= j * b.stride + b.hi; ++p)
      if (b.recip[p] == 0.0) return b.cell[p];
  return 0;
}

// Solves line j of a factorised block with the current heads of the line
// solved before it, and relaxes the line's heads toward the solution.
// Returns the larger of `largest` and the line's largest change before
// relaxation.
double solve_line(const line_block& b, int j, double* h, double w, double largest) {
  const long o = j * b.stride;
  const int* cell = b.cell + o;
  const double* mult = b.mult + o;
  const double* back = b.back + o;
  const double* recip = b.recip + o;
  double* fwd = b.fwd + o;
  const double* cross = b.cross + o;
  const int* cross_cell = b.cross_cell + o;
  const auto right = [&](long p) {
    const long n = cross_cell[p];
    return n ? fwd[p] - cross[p] * h[n] : fwd[p];
  };
  const auto relax = [&](long p, double x) {
    const long i = cell[p];
    if (i == 0) return;
    const double d = x - h[i];
    h[i] += w * d;
    const double ad = std::fabs(d);
    if (ad > largest) largest = ad;
  };
  // Elimination from both ends toward the middle, then substitution from
  // the middle outward: two independent chains at each stage.
  const long top_n = b.mid - b.lo, bot_n = b.hi - b.mid;
  double y_top = 0.0, y_bot = 0.0;
  for (long t = 0; t < top_n; ++t) {
    const long p = b.lo + t, q = b.hi - t;
    y_top = right(p) - mult[p] * y_top;
    fwd[p] = y_top;
    y_bot = right(q) - mult[q] * y_bot;
    fwd[q] = y_bot;
  }
  if (bot_n > top_n) {
    const long q = b.mid + 1;
    y_bot = right(q) - mult[q] * y_bot;
    fwd[q] = y_bot;
  }
  const double x_mid = (right(b.mid) - mult[b.mid] * y_top - back[b.mid] * y_bot) * recip[b.mid];
  relax(b.mid, x_mid);
  double x_top = x_mid, x_bot = x_mid;
  for (long t = 1; t <= top_n; ++t) {
    const long p = b.mid - t, q = b.mid + t;
    x_top = fwd[p] * recip[p] - back[p] * x_top;
    relax(p, x_top);
    x_bot = fwd[q] * recip[q] - back[q] * x_bot;
    relax(q, x_bot);
  }
  if (bot_n > top_n) {
    const long q = b.hi;
    x_bot = fwd[q] * recip[q] - back[q] * x_bot;
    relax(q, x_bot);
  }
  return largest;
}

}  // namespace

long gw_line_relaxation(main_state& ms) {
  const bool row_lines = ms.gw_lsor_dir == 1;
  const int n_lines = row_lines ? ms.grid_rows : ms.grid_cols;
  const int length = row_lines ? ms.grid_cols : ms.grid_rows;
  const bool ascending = ms.gw_toggle == 1;
  const double w = ms.gw_relax_coeff;
  double* h = ms.elevgw.data();
  // Along the line: previous and next neighbour. Across it: above and left
  // come before in an ascending sweep, below and right in a descending one.
  const dvec& c_x1 = row_lines ? ms.gw_coef_above : ms.gw_coef_left;
  const dvec& c_x2 = row_lines ? ms.gw_coef_below : ms.gw_coef_right;
  const ivec& n_x1 = row_lines ? ms.abovecon : ms.leftcon;
  const ivec& n_x2 = row_lines ? ms.belowcon : ms.rightcon;
  const line_coefficients c{(row_lines ? ms.gw_coef_left : ms.gw_coef_above).data(),
                            (row_lines ? ms.gw_coef_right : ms.gw_coef_below).data(),
                            ms.gw_coef_diag.data(),
                            ms.gw_rhs.data(),
                            (ascending ? c_x1 : c_x2).data(),
                            (ascending ? c_x2 : c_x1).data(),
                            (ascending ? n_x1 : n_x2).data(),
                            (ascending ? n_x2 : n_x1).data()};
  // A row line's mask entries are side by side, a column line's one grid
  // row apart.
  // Row lines are gathered a few at a time, each line's cells side by
  // side; column lines many at a time, so that each grid row is visited
  // once for many of them.
  const int width = row_lines ? factor_group : gw_line_block;
  line_block b{};
  b.step = row_lines ? 1 : ms.mask.size2() + 1;
  b.stride = static_cast<long>(std::max(ms.grid_rows, ms.grid_cols)) + 1;
  b.cell = ms.gw_line_cell.data();
  b.mult = ms.gw_line_mult.data();
  b.back = ms.gw_line_back.data();
  b.recip = ms.gw_line_recip.data();
  b.fwd = ms.gw_line_fwd.data();
  b.cross = ms.gw_line_cross.data();
  b.cross_cell = ms.gw_line_cross_cell.data();
  for (long sweep = 1; sweep <= gw_max_sweeps; ++sweep) {
    double largest = 1e-20;
    for (int k0 = 0; k0 < n_lines; k0 += width) {
      b.count = std::min(width, n_lines - k0);
      // The span of the block's active cells.
      long lo = length + 1, hi = 0;
      for (int j = 0; j < b.count; ++j) {
        const int line = ascending ? k0 + j + 1 : n_lines - k0 - j;
        const int* m = b.mask_line[j] = row_lines ? ms.mask[line] : ms.mask[0] + line;
        long first = 1, last = length;
        while (first <= last && m[first * b.step] == 0) ++first;
        while (last >= first && m[last * b.step] == 0) --last;
        if (first <= last) {
          lo = std::min(lo, first);
          hi = std::max(hi, last);
        }
      }
      if (hi == 0) continue;
      b.lo = lo;
      b.hi = hi;
      b.mid = lo + (hi - lo) / 2;
      gather_block(c, b, h, row_lines);
      for (int j0 = 0; j0 < b.count; j0 += factor_group) {
        const int j1 = std::min(j0 + factor_group, b.count);
        if (const long bad = factorise_lines(b, j0, j1)) {
          std::printf("Error: the groundwater line system is singular at grid cell %ld.\n", bad);
          error_rec.code = already_printed_code;
          return -1;
        }
        for (int j = j0; j < j1; ++j) largest = solve_line(b, j, h, w, largest);
      }
    }
    ms.gw_sweeps_last = sweep;
    if (largest < ms.gw_lsor_con) return sweep;
  }
  std::printf("Error: Non-convergence in the groundwater line relaxation after %ld sweeps.\n", gw_max_sweeps);
  error_rec.code = already_printed_code;
  return -1;
}

double gw_pass_cell_loops(main_state& ms, long n, double dt) {
  double sum = gw_source_sum(ms, n, dt);
  gw_transmissivity(ms, n);
  gw_coefficients(ms, n, dt);
  sum += gw_head_floor(ms, n);
  gw_boundary_flux(ms, n, dt);
  return sum;
}

double groundwater_flow(main_state& ms, long n, double step) {
  ms.gw_column_excess_total = 0.0;
  if (ms.wells_on) well_pumping_rates(ms.well_cell_list, ms.gw_well_rate, n, ms.now, ms.dx);
  double sum = gw_source_sum(ms, n, step);
  if (!(step > 0.0)) return sum;
  double dt = step;
  double remaining = step;
  while (remaining > 0.0) {
    if (!keep_substep_start(ms, n)) return 0.0;
    if (ms.richards_on == 1 && !gw_substep_control(ms, n, dt)) return 0.0;
    if (remaining - dt < 0.0) dt = remaining;
    remaining -= dt;
    if (!picard_passes(ms, n, dt)) return 0.0;
    sum += gw_head_floor(ms, n);
    charge_floor_water(ms, n, dt, step);
    // Under the soil-moisture zone the solver stores a head change near the
    // ground with the zone's porosity (1 above the ground), while the summary
    // measures the aquifer with its own porosity: the difference is kept.
    if (ms.richards_on == 1)
      ms.vol_gw_stored_change_total += stored_change(ms, n, nullptr);
    else if (ms.soil_redist_on)
      ms.vol_gw_storage_surplus_total += stored_change(ms, n, &ms.gw_porosity);
    if (ms.richards_on == 1) {
      bool ok = true;
      sum += couple_soil_columns(ms, n, remaining, ok);
      if (!ok) {
        report_error(error_rec);
        return 0.0;
      }
    }
    gw_boundary_flux(ms, n, dt);
  }
  return sum;
}

}  // namespace kavro
