/*
 * Keeps the water books of storage units that sit on overland cells. Set-up turns the columns of a
 * table into one unit per cell with a positive type and a map from cell back to unit, which the
 * rain share and the step then rely on. Rain enters a unit's storage as it falls; at each due time
 * the step runs every unit's balance, which also changes the host cell's depth, and adds the
 * returned volumes to the unit, event and run totals. Volumes are in m3 and depths in m, so table
 * units are converted on the way in.
 */
#include "overland/bmp_units.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

#include "framework/error_record.h"
#include "framework/event_volumes.h"
#include "framework/main_state.h"
#include "framework/run_clock.h"
#include "framework/units.h"
#include "input/special_tables.h"
#include "overland/overland_steps.h"
#include "subsurface/infiltration.h"

namespace kavro {

namespace {

// 1 cm/h is 0.01 m in 3600 s.
constexpr double cm_h_to_m_s = 1.0 / 360000.0;

// A slope map shorter than the cell number, such as one never filled, counts as flat ground.
// Numbering starts at 1, so size() itself is a valid index.
double slope_of(const dvec& s, long i) { return s.size() >= i ? s[i] : 0.0; }

}  // namespace

double bmp_flow(int type, double coef, double head, double available, double step_s, double slope_x, double slope_y,
                double roughness) {
  // Written as a negation so that a NaN volume also gives no flow.
  if (!(available > 1e-16)) return 0.0;
  double v = 0.0;
  switch (type) {
    // A percentage per call, whatever the step length: coefficient 25 with 8 m3 available moves 2
    // m3. The other laws scale with step_s.
    case 1: v = coef / 100.0 * available; break;
    case 2: v = coef * step_s; break;
    case 3: {
      // Critical depth over a broad-crested weir is two thirds of the head; sqrt(gravity * h) is
      // the velocity there and coef acts as the width.
      const double h = 2.0 / 3.0 * head;
      v = coef * h * std::sqrt(gravity * h) * step_s;
      break;
    }
    case 4:
      // The power 0.25 on the sum of squares is the square root of the slope's magnitude, as in
      // Manning's formula. Zero roughness gives no flow instead of a division by zero.
      v = roughness > 0.0 ? std::pow(slope_x * slope_x + slope_y * slope_y, 0.25) / roughness *
                                std::pow(head, 5.0 / 3.0) * coef * step_s
                          : 0.0;
      break;
    default: v = 0.0;
  }
  // The upper bound keeps the giving store from going negative; the lower one stops a negative
  // coefficient from reversing the flow.
  return std::clamp(v, 0.0, available);
}

double bmp_evaporation_rate(double t, double rh, double wind) {
  // Saturation pressure with the constants 6.11 and 17.3 and T + 273.3 as
  // the units were calibrated with.
  return 6.11 * std::exp(17.3 * t / (t + 273.3)) * (1.0 - rh / 100.0) * (wind * 0.001 * 86400.0 * 1.69e-4) /
         8640000.0;
}

bool build_bmp_units(main_state& ms, const bmp_table_columns& t) {
  if (!ms.bmp_list) ms.bmp_list = std::make_unique<bmp_record>();
  bmp_record& b = *ms.bmp_list;
  const double cell_area = ms.dx * ms.dx;
  int n = 0;
  bool ok = true;
  // The first pass only counts units and checks areas, so the arrays can be sized once and every
  // oversized unit is reported before the failure is returned.
  for (long i = 1; i <= ms.n_cells; ++i) {
    if (t.unit_type[i] <= 0.0) continue;
    ++n;
    if (t.area[i] > cell_area) {
      std::printf("Error: the BMP on cell %ld has an area of %lf m2, larger than the cell (%lf m2).\n", i, t.area[i],
                  cell_area);
      ok = false;
    }
  }
  b.n_units = n;
  b.units.allocate(n);
  b.unit_of_cell.allocate(ms.n_cells);
  b.underdrain_vol.allocate(ms.n_cells);
  int k = 0;
  for (long i = 1; i <= ms.n_cells; ++i) {
    if (t.unit_type[i] <= 0.0) continue;
    bmp_unit& u = b.units[++k];
    u.unit_type = static_cast<int>(t.unit_type[i]);
    u.cell = static_cast<int>(i);
    u.inflow_type = static_cast<int>(t.inflow_type[i]);
    u.outflow_type = static_cast<int>(t.outflow_type[i]);
    u.area = t.area[i];
    u.max_depth = t.max_depth_mm[i] / 1000.0;
    u.seepage_rate = t.seepage_cm_h[i];
    u.inflow_coef = t.inflow_coef[i];
    u.outflow_coef = t.outflow_coef[i];
    u.underdrain_coef = t.underdrain_pct[i] / 100.0;
    u.trap_efficiency = t.trap_efficiency[i];
    b.unit_of_cell[i] = k;
  }
  if (!ok) {
    std::printf("A BMP may not be larger than the grid cell it sits on.  Program exiting on error.\n");
    error_rec.code = already_printed_code;
  }
  return ok;
}

double bmp_stored_volume(const bmp_record& b) {
  double v = 0.0;
  for (int k = 1; k <= b.n_units && k <= b.units.size(); ++k) v += b.units[k].storage + b.units[k].underdrain_store;
  return v;
}

// With d = 0.01 m, a 25 m2 unit on a 100 m2 cell stores 0.25 m3 and 0.0075 m is returned. That
// depth is spread over the full cell area, so the two parts add up to the 1 m3 that fell.
double bmp_rain_share(main_state& ms, long i, double d) {
  if (!ms.ov_bmp_on || !ms.bmp_list || ms.bmp_list->unit_of_cell.size() < i) return d;
  bmp_record& b = *ms.bmp_list;
  const int k = b.unit_of_cell[i];
  if (k <= 0) return d;
  bmp_unit& u = b.units[k];
  const double caught = d * u.area;
  u.storage += caught;
  u.vol_rain += caught;
  b.event_vol_precip += caught;
  b.total_vol_precip += caught;
  return d * (1.0 - u.area / (ms.dx * ms.dx));
}

// Inflow, area loss, outlet and evaporation act in that order, each limited by the storage the one
// before left, so changing the order changes the result.
bmp_step_result bmp_unit_balance(main_state& ms, int k, double step_s, double evap_rate) {
  bmp_unit& u = ms.bmp_list->units[k];
  const long c = u.cell;
  // The cell's water stands on its open share: a built-over share holds
  // none, so the unit draws from and returns to the open share alone.
  const double open_area = ms.dx * ms.dx * open_share(ms, c);
  const double h = ms.ov_depth[c];
  const double sx = slope_of(ms.slope_x, c), sy = slope_of(ms.slope_y, c);
  const double n = ms.dist_rough.size() >= c ? ms.dist_rough[c] : 0.0;
  bmp_step_result r;

  r.inflow = bmp_flow(u.inflow_type, u.inflow_coef, h, h * open_area, step_s, sx, sy, n);
  u.storage += r.inflow;

  const double loss = u.seepage_rate * cm_h_to_m_s * u.area * step_s;
  r.loss = std::min(loss, u.storage);
  u.storage -= r.loss;

  // The outlet stays shut until storage passes area times max_depth: 20 m2 and 0.5 m hold back up
  // to 10 m3. The area test also protects the division below.
  if (u.storage > u.area * u.max_depth + 1e-16 && u.area > 0.0) {
    r.outflow = bmp_flow(u.outflow_type, u.outflow_coef, u.storage / u.area, u.storage, step_s, sx, sy, n);
    u.storage -= r.outflow;
  }
  if (u.area > 1e-16) {
    r.evaporation = std::min(std::sqrt(u.area / 1000000.0) * evap_rate * u.area * step_s, u.storage);
    // Relative humidity above 100 makes the rate negative; without this bound evaporation would
    // add water.
    r.evaporation = std::max(r.evaporation, 0.0);
    u.storage -= r.evaporation;
  }
  // Inflow was capped at h * open_area, so this exchange cannot take more than the cell held.
  ms.ov_depth[c] -= (r.inflow - r.outflow) / open_area;

  if (u.underdrain_coef > 1e-16 && u.area > 0.0) {
    u.underdrain_store += r.loss;
    const double s = u.underdrain_store;
    // The outflow rises steeply with filling: when the bracketed ratio is 1 the drain passes the
    // full seepage rate, at 0.5 only about 1.3 % of it.
    const double drained =
        std::pow(s / (u.area * u.underdrain_coef) / 0.45, 6.285714285714286) * u.seepage_rate * cm_h_to_m_s * u.area *
        step_s;
    r.underdrain = std::min(s, drained);
    u.underdrain_store -= r.underdrain;
  } else {
    // Without an underdrain store the loss leaves the unit in the same step.
    r.underdrain = r.loss;
  }
  return r;
}

void bmp_step(main_state& ms) {
  if (!(std::fabs(ms.next_bmp_time - ms.now) < ms.time_tol)) return;
  const double step_s = seconds_between(ms.precip_period_start, ms.now);
  if (ms.ov_bmp_on && ms.bmp_list) {
    bmp_record& b = *ms.bmp_list;
    b.bmp_active = 0;
    const auto& w = ms.hmet_record;
    const double e = ms.long_term_on && w.hmet_air_temp > 1e-16
                         ? bmp_evaporation_rate(w.hmet_air_temp, w.hmet_rel_humidity, w.hmet_wind_speed)
                         : 0.0;
    for (int k = 1; k <= b.n_units; ++k) {
      const bmp_step_result r = bmp_unit_balance(ms, k, step_s, e);
      bmp_unit& u = b.units[k];
      u.vol_in += r.inflow;
      u.vol_out += r.outflow;
      u.vol_loss += r.loss;
      u.vol_evap += r.evaporation;
      u.vol_underdrain += r.underdrain;
      b.underdrain_vol[u.cell] = r.underdrain;
      // The underdrain outflow leaves the unit's books into the store below.
      if (r.underdrain > 0.0) {
        // The whole volume is booked under the one sink returned, which splits total_vol_seep by
        // destination.
        switch (take_unit_seepage(ms, u.cell, r.underdrain)) {
          case seepage_sink::soil: b.total_vol_seep_soil += r.underdrain; break;
          case seepage_sink::aquifer: b.total_vol_seep_gw += r.underdrain; break;
          case seepage_sink::run_outflow: b.total_vol_seep_out += r.underdrain; break;
        }
      }
      if (r.outflow > 1e-16) b.bmp_active = 1;
      b.event_vol_from_ov += r.inflow;
      b.event_vol_to_ov += r.outflow;
      // Seepage totals take the underdrain outflow, not r.loss: loss still in the underdrain store
      // counts as held water in bmp_stored_volume, and booking it here would count it twice.
      b.event_vol_seep += r.underdrain;
      b.event_vol_other += r.evaporation;
      b.total_vol_from_ov += r.inflow;
      b.total_vol_to_ov += r.outflow;
      b.total_vol_seep += r.underdrain;
      b.total_vol_evap += r.evaporation;
    }
  }
  // The clock moves on even when there are no units, otherwise the due time would stay in the
  // past.
  ms.last_bmp_time = ms.now;
  ms.next_bmp_time = ms.now + ms.bmp_interval_days;
}

}  // namespace kavro

namespace kavro {

void setup_bmps(main_state& ms) {
  if (!ms.ov_bmp_on) return;
  ms.bmp_list = std::make_unique<bmp_record>();
  if (!ms.quiet) std::printf("Reading BMP properties table from mapping table file\n");
  if (ms.fs_summary.is_open()) std::fprintf(ms.fs_summary.fp, "Reading BMP properties table from mapping table file\n");
  if (!ms.mapping_table_on || ms.mapping_table_path.empty()) {
    std::printf("Error: the OV_BMP card needs the BMPS table of a mapping-table file (card MAPPING_TABLE),\n");
    std::printf("but the project names no mapping-table file.  Program exiting on error.\n");
    error_rec.code = already_printed_code;
    return;
  }
  bmp_table_columns t;
  // The order is the contract with the table reader: all entries have the same type, so a swapped
  // pair would compile and mix up columns.
  const std::array<dvec*, 10> dest{&t.unit_type,    &t.inflow_type,  &t.outflow_type, &t.area,
                                   &t.max_depth_mm, &t.seepage_cm_h, &t.inflow_coef,  &t.outflow_coef,
                                   &t.underdrain_pct, &t.trap_efficiency};
  for (dvec* d : dest) d->allocate(ms.n_cells);
  // A failed read leaves a record with zero units, which the step loop and the rain share both
  // pass over.
  if (!read_bmp_table(ms, dest, nullptr, ms.n_constituents)) return;
  build_bmp_units(ms, t);
}

}  // namespace kavro
