// The end-of-run summary: the final water in every store, the groundwater,
// Sacramento and global water balances of the run (m3), then the entry of
// the sediment and constituent summaries and the final outputs.
#include "output/final_summary.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "framework/event_accounting.h"
#include "framework/event_accounting_parts.h"
#include "framework/event_volumes.h"
#include "framework/main_state.h"
#include "framework/parallel_sum.h"
#include "framework/readers.h"
#include "framework/run_warnings.h"
#include "output/event_summary.h"
#include "output/output_steps.h"
#include "overland/bmp_units.h"
#include "overland/overland_flow.h"
#include "subsurface/groundwater_flow.h"
#include "subsurface/infiltration.h"
#include "subsurface/lumped_models.h"
#include "subsurface/soil_cell_gates.h"
#include "subsurface/subsurface_steps.h"
#include "subsurface/wells.h"
#include "transport/chan_constituents.h"

namespace kavro {

namespace {

// 100 * numerator / denominator, and 0 when the denominator is not above 0:
// no balance prints "nan" or "inf".
double percent_of(double numerator, double denominator) {
  return denominator > 0.0 ? numerator * 100.0 / denominator : 0.0;
}

// The channel lakes at the end of the run, and their constituent masses.
void measure_channel_lakes(main_state& ms) {
  ms.vol_lakes_perennial_final = 0.0;
  if (!ms.lakes_on) return;
  if (ms.chan_contam_on) {
    for (long j = 1; j <= ms.n_constituents; ++j) {
      ms.lake_final_mass[j] = 0.0;
      ms.GLOBAL_MASS_FINAL[j] = 0.0;
    }
  }
  for (long m = 1; m <= ms.n_lakes && m <= ms.lake_volume.size(); ++m) {
    ms.vol_lakes_perennial_final += ms.lake_volume[m];
    if (!ms.chan_contam_on) continue;
    for (long j = 1; j <= ms.n_constituents && j <= ms.lake_mass.size1() && m <= ms.lake_mass.size2(); ++j) {
      ms.lake_final_mass[j] += ms.lake_mass[j][m] / 1000.0;
      ms.GLOBAL_MASS_FINAL[j] += ms.lake_mass[j][m] / 1000.0;
    }
  }
  if (ms.chan_contam_on)
    for (long j = 1; j <= ms.n_constituents; ++j) ms.GLOBAL_MASS_FINAL[j] += lake_attached_mass(ms, j);
}

struct grid_place {
  int row = 0, col = 0;
};

// Row and column of active cell `cell` (0, 0 when the mask has none).
grid_place place_of_cell(const main_state& ms, long cell) {
  for (int r = 1; r <= ms.grid_rows && r <= ms.mask.size1(); ++r)
    for (int c = 1; c <= ms.grid_cols && c <= ms.mask.size2(); ++c)
      if (ms.mask[r][c] == cell) return {r, c};
  return {};
}

// The intervals the aquifer stepped at: with the surface during runoff, on
// GW_TIMESTEP between events. A run whose aquifer never stepped between
// events says once that the card had no effect on it.
void write_aquifer_intervals(const main_state& ms, std::FILE* f) {
  const auto range = [f](const char* label, double lo, double hi) {
    if (hi - lo > 0.005)
      std::fprintf(f, "%s from %.2lf to %.2lf \n", label, lo, hi);
    else
      std::fprintf(f, "%s %14.2lf \n", label, hi);
  };
  if (ms.gw_step_runoff_max > 0.0)
    range("GW time step (s), runoff =       ", ms.gw_step_runoff_min, ms.gw_step_runoff_max);
  if (ms.gw_step_dry_max > 0.0)
    range("GW time step (s), between events =", ms.gw_step_dry_min, ms.gw_step_dry_max);
  else
    std::fprintf(f, "The aquifer stepped only with the surface: GW_TIMESTEP acts between events, and this run had "
                    "none.\n");
}

// The aquifer at the end of the run and its balance.
void write_groundwater_balance(main_state& ms, std::FILE* f, double cell_area) {
  const double tile_total = (ms.drain ? ms.drain->gw_to_drain_total : 0.0) + ms.vol_gw_to_tile_total;
  const long n = ms.n_cells;
  const bool have_storage = ms.gw_porosity.size() >= n && ms.elevgw.size() >= n && ms.bottom_elev.size() >= n;
  // Measured as at the start, with the aquifer porosity: the storage
  // coefficient of the solver changes as the table nears the ground, and the
  // soil zone's share of a head change is booked as the sat/unsat volume.
  // Under Richards columns the nodes above the water table hold the soil's
  // share: the aquifer changed by each head change times the coefficient
  // the solver used for it, and by the heads a nested run set. Both count
  // from the first run's start in a run continued from a hotstart, so that
  // the volume is the final state's, wherever the run started.
  if (ms.richards_on == 1)
    ms.vol_gw_final += ms.vol_gw_origin + ms.vol_gw_stored_change_total;
  else if (have_storage)
    ms.vol_gw_final += fixed_chunk_sum(1, n, [&](long k) {
      return (ms.elevgw[k] - ms.bottom_elev[k]) * ms.gw_porosity[k] * cell_area;
    }) + ms.vol_gw_storage_surplus_total;
  ms.vol_gw_balance_error = percent_of(ms.vol_gw_final - ms.vol_gw_init - ms.vol_gw_inputs_total -
                                           ms.vol_gw_bound_flux_total - ms.vol_gw_xy_gain_total +
                                           ms.vol_gw_xy_loss_total,
                                       ms.vol_gw_init);
  std::fprintf(f, "\n \n");
  std::fprintf(f, "GROUNDWATER CALCULATIONS \n\n");
  write_aquifer_intervals(ms, f);
  std::fprintf(f, "GW volume start =                %14.2lf \n", ms.vol_gw_init);
  std::fprintf(f, "GW volume end =                  %14.2lf \n", ms.vol_gw_final);
  std::fprintf(f, "Sat/unsat. volume (into gw) =    %14.2lf \n", ms.vol_sat_unsat_total);
  std::fprintf(f, "Exfiltration back on overland =  %14.2lf \n", ms.vol_exfil_total);
  std::fprintf(f, "Recharge to groundwater =        %14.2lf \n", ms.vol_recharge_total);
  std::fprintf(f, "Total inputs to groundwater=     %14.2lf \n", ms.vol_gw_inputs_total);
  std::fprintf(f, "Flux across head boundaries=     %14.2lf \n", ms.vol_gw_bound_flux_total);
  std::fprintf(f, "Leakage to deep aquifer+         %14.2lf \n", ms.vol_leakage_total);
  std::fprintf(f, "Pumping                          %14.2lf \n", ms.vol_pumping_total);
  write_well_cuts(ms.well_cell_list, f);
  if (ms.vol_gw_floor_made_total > 0.0) {
    std::fprintf(f, "Lifted to the floor, no sink     %14.2lf \n", ms.vol_gw_floor_made_total);
    const grid_place at = place_of_cell(ms, ms.gw_floor_made_cell);
    std::fprintf(f,
                 "  (water that held heads at the aquifer floor which no pumping or leakage gave up; the most, "
                 "%.2lf m3 in one step, in row %d, column %d)\n",
                 ms.gw_floor_made_largest, at.row, at.col);
  }
  std::fprintf(f, "To tile drains                   %14.2lf \n", tile_total);
  std::fprintf(f, "Gain from XY boundaries          %14.2lf \n", ms.vol_gw_xy_gain_total);
  std::fprintf(f, "Loss to XY boundaries            %14.2lf \n", ms.vol_gw_xy_loss_total);
  std::fprintf(f, "Mass Balance error =             %14.2lf %%  \n", ms.vol_gw_balance_error);
  std::fprintf(f, "\n");
  std::fprintf(f, "If you have any head boundaries \n");
  std::fprintf(f, "Mass balance errors are likely due to the estimation of fluxes across these boundaries, \n");
  std::fprintf(f, "Which cannot be calculated exactly \n \n");
  std::fprintf(f,
               "Sat/unsaturated volume is the amount of water passed from the unsaturated zone to the saturated "
               "zone \n");
  std::fprintf(f,
               "to maintain mass balance between the two domains and account for any changes to the soil moisture "
               "in the unsaturated zone \n");
}

}  // namespace

transit_volume water_in_transit(const main_state& ms, double cell_area) {
  transit_volume t;
  const long n = ms.n_cells;
  if (ms.gwbound.size() < n) return t;
  const auto held = [&ms](long k) { return fixed_head(ms.gwbound[k]); };
  // In cell order, as the groundwater step books the percolation.
  if (ms.rich_bottom_flux.size() >= n) {
    for (long k = 1; k <= n; ++k) {
      if (held(k)) continue;
      const double v = ms.rich_bottom_flux[k] / 100.0 * cell_area;
      t.volume += v;
      t.magnitude += std::fabs(v);
    }
  }
  if (ms.gw_column_excess.size() >= n) {
    const auto excess = [&](long k) { return held(k) ? 0.0 : ms.gw_column_excess[k] / 100.0 * cell_area; };
    t.volume += fixed_chunk_sum(1, n, excess);
    for (long k = 1; k <= n; ++k) t.magnitude += std::fabs(excess(k));
  }
  const bool streams = ms.stream_gw_cell_vol.size() >= n;
  const bool lakes = ms.lake_source.size() >= n;
  const bool tiles = ms.vol_tile_grid.size() >= n;
  const bool exfil = ms.gw_exfil_depth.size() >= n;
  if (!streams && !lakes && !tiles && !exfil) return t;
  const auto out = [&](long k) {
    if (held(k)) return 0.0;
    return (streams ? ms.stream_gw_cell_vol[k] : 0.0) + (lakes ? ms.lake_source[k] : 0.0) +
           (tiles ? ms.vol_tile_grid[k] : 0.0) + (exfil ? ms.gw_exfil_depth[k] * cell_area : 0.0);
  };
  t.volume -= fixed_chunk_sum(1, n, out);
  for (long k = 1; k <= n; ++k) t.magnitude += std::fabs(out(k));
  return t;
}

namespace {

// Water on its way to the aquifer when the run ends: what percolated out of
// the soil since the last groundwater step, and what that step released from
// the soil zone, enter the aquifer only at the next step. The percolation
// leaves the soil as at a step (downward flux, and recharge outside the held
// heads); both stay in the run as water in transit, not lost. What the
// streams and lakes paid into the ground since the last step (positive out
// of the aquifer in the exchange arrays) is booked as the step would book it
// and is on its way to the aquifer. The volumes stay, as the percolation
// does: a hotstart written after the summary hands them to the aquifer of
// the run that continues this one. So does what the tile drains drew and
// what exfiltrated onto the surface since the last step: the drains and the
// surface hold it or passed it on, the aquifer still holds it until its next
// step takes it out (water counted twice otherwise: 0.57 m3 made by a run
// ending six hours into a dry spell over drained tiles). Over held heads
// that water came across the boundary and is booked so now.
void book_water_in_transit(main_state& ms, double cell_area) {
  const long n = ms.n_cells;
  ms.vol_gw_transit_final = 0.0;
  if (ms.gwbound.size() < n) return;
  if (ms.rich_bottom_flux.size() >= n)
    for (long k = 1; k <= n; ++k) book_percolation(ms, k, ms.rich_bottom_flux[k] / 100.0 * cell_area);
  book_last_exchanges(ms);
  book_held_head_withdrawals(ms);
  ms.vol_gw_transit_final = water_in_transit(ms, cell_area).volume;
}

// A cell of an overland lake at the end of the run.

// Surface water outside the lakes and the soil water of every column.
void measure_surface_and_soil(main_state& ms, double cell_area) {
  ms.vol_surface_final = 0.0;
  ms.vol_soil_final = 0.0;
  ms.vol_soil_water_end = 0.0;
  for (long k = 1; k <= ms.n_cells; ++k) {
    if (!is_channel_lake_cell(ms, k) && !in_overland_lake(ms, k))
      ms.vol_surface_final += ms.ov_depth[k] * cell_area * open_share(ms, k);
    if (ms.richards_on) {
      for (long m = 1; m <= ms.numcells[k] - 1; ++m) ms.vol_soil_final += ms.DZ[k][m] * ms.THETA[k][m] / 100.0 * cell_area;
    } else if (ms.soil_redist_on) {
      // Infiltration the soil-moisture zone has not taken in yet is soil
      // water too: it is gone from the surface.
      const double pending = ms.inf_depth_since_smr.size() >= k ? ms.inf_depth_since_smr[k] * cell_area : 0.0;
      ms.vol_soil_water_end += ms.soil_column_water_cm[k] / 100.0 * cell_area + pending;
      ms.vol_soil_final += simple_soil_column_volume(ms, k) + pending;
    }
  }
  // The water on its way into the overland lakes, which their next step
  // (in the run that continues this one) adds to their levels.
  ms.vol_surface_final += olake_inflow_in_transit(ms);
}

// Water in the channel links at the end of the run, and their constituent
// masses.
void measure_channels(main_state& ms) {
  ms.vol_channel_final = 0.0;
  if (ms.chan_contam_on) {
    for (long j = 1; j <= ms.n_constituents; ++j) {
      if (j <= ms.event_chan_mass_final.size()) ms.event_chan_mass_final[j] = 0.0;
      if (ms.sed_contam_on && j <= ms.event_chan_sed_contam_final.size()) ms.event_chan_sed_contam_final[j] = 0.0;
    }
  }
  if (!ms.channel_on) return;
  if (ms.chan_contam_on && !ms.lakes_on)
    for (long j = 1; j <= ms.n_constituents; ++j) ms.GLOBAL_MASS_FINAL[j] = 0.0;
  // The dissolved mass the nodes hold, as the last block closed with it and
  // a continued run opens with it (before, the water left times the last
  // concentration: a long-term run ending while its streams lost water to
  // the aquifer between routing steps dropped the mass that stayed in the
  // nodes, 6.7 % of a nitrate's channel books).
  if (ms.chan_contam_on)
    for (long j = 1; j <= ms.n_constituents && j <= ms.event_chan_mass_final.size(); ++j) {
      const double mass = channel_dissolved_mass(ms, j) / 1000.0;
      ms.event_chan_mass_final[j] += mass;
      ms.GLOBAL_MASS_FINAL[j] += mass;
    }
  for (long l = 1; l <= ms.LINKS && l <= ms.nx.size(); ++l) {
    if (!is_ordinary_link(ms.ltype[l])) continue;
    long last = ms.nx[l];
    if (ms.lakes_on && l <= ms.og_nx1.size() && ms.og_nx1[l] < last) last = ms.og_nx1[l];
    for (long n = 1; n <= last; ++n) ms.vol_channel_final += ms.area[n][l] * ms.chan_dx[l];
  }
  if (ms.chan_contam_on && ms.sed_contam_on)
    for (long j = 1; j <= ms.n_constituents && j <= ms.event_chan_sed_contam_final.size(); ++j) {
      const double mass = channel_attached_mass(ms, j) / 1000.0;
      ms.event_chan_sed_contam_final[j] += mass;
      ms.GLOBAL_MASS_FINAL[j] += mass;
    }
}

// Water in the overland lakes: the lake level above the ground of each cell
// that a lake covers.
double overland_lakes_volume(const main_state& ms, const ivec& lake_of_cell, double cell_area) {
  if (!ms.overland_lake_on) return 0.0;
  double v = 0.0;
  for (long k = 1; k <= ms.n_cells && k <= lake_of_cell.size(); ++k) {
    const long m = lake_of_cell[k];
    if (m >= 1 && m <= ms.olake_table.size()) v += (ms.olake_table[m].level - ms.elevation[k]) * cell_area;
  }
  return v;
}

// The storage units' run totals and their water at the start and the end.
struct bmp_totals {
  double to_ov = 0.0, from_ov = 0.0, precip = 0.0, seep = 0.0, evap = 0.0;
  double seep_soil = 0.0, seep_gw = 0.0, seep_out = 0.0, stored_init = 0.0, stored_final = 0.0;
};

bmp_totals bmp_run_totals(const main_state& ms) {
  bmp_totals t;
  if (!ms.ov_bmp_on || !ms.bmp_list) return t;
  const bmp_record& b = *ms.bmp_list;
  t.to_ov = b.total_vol_to_ov;
  t.from_ov = b.total_vol_from_ov;
  t.precip = b.total_vol_precip;
  t.seep = b.total_vol_seep;
  t.evap = b.total_vol_evap;
  t.seep_soil = b.total_vol_seep_soil;
  t.seep_gw = b.total_vol_seep_gw;
  t.seep_out = b.total_vol_seep_out;
  t.stored_init = b.vol_storage_init;
  t.stored_final = bmp_stored_volume(b);
  return t;
}

struct drain_totals {
  double from_ov = 0.0, to_chan = 0.0, to_ov = 0.0, from_gw = 0.0, to_superlink = 0.0;
};

drain_totals drain_run_totals(const main_state& ms) {
  drain_totals t;
  if (!ms.drain) return t;
  t.from_ov = ms.drain->ov_to_drain_total;
  t.to_chan = ms.drain->drain_to_chan_total;
  t.to_ov = ms.drain->drain_to_ov_total;
  t.from_gw = ms.drain->gw_to_drain_total;
  t.to_superlink = ms.drain->drain_to_superlink_total;
  return t;
}

// Stored water at the start (I0) and at the end (F) of the run; the pipes
// hold water at the start only in a run continued from a hotstart.
double initial_storage(const main_state& ms, bool with_drains) {
  return bmp_run_totals(ms).stored_init + ms.vol_channel_init_total + ms.vol_surface_init + ms.vol_ov_lakes_init +
         ms.vol_soil_init_total + ms.vol_gw_init + ms.vol_gw_transit_init + ms.vol_lakes_perennial_init +
         ms.vol_snow_init_total +
         (with_drains ? ms.vol_drains_init_total : 0.0);
}

double final_storage(const main_state& ms, bool with_drains) {
  return bmp_run_totals(ms).stored_final + ms.vol_surface_final + ms.vol_ov_lakes_final + ms.vol_channel_final + ms.vol_soil_final + ms.vol_gw_final +
         ms.vol_gw_transit_final + ms.vol_snow_final_total + ms.vol_melt_final_total + ms.vol_lakes_perennial_final +
         (with_drains ? ms.vol_drains_final : 0.0);
}

// The superjunctions whose water stood above their ground, and the water
// the superlink solver made over the run. The warning is listed here unless
// a long-term run lists its warnings at its end.
void write_sewer_floods(main_state& ms, std::FILE* f) {
  const superlink_work& w = ms.sl_work;
  std::fprintf(f, "SUPERJUNCTIONS WHOSE WATER STOOD ABOVE THEIR GROUND:\n");
  int listed = 0;
  for (int j = 1; w.made && j <= ms.n_sl_junctions; ++j) {
    if (!(w.flood_minutes[j] > 0.0)) continue;
    std::fprintf(f,
                 "superjunction %d (row %d, column %d, ground %.3f m): above it %.2f min, highest head %.3f m at "
                 "%.2f min, released %.2f m3\n",
                 j, ms.superjunct_i[j], ms.superjunct_j[j], ms.sjunc_ground_elev[j], w.flood_minutes[j],
                 w.flood_peak[j], w.flood_peak_min[j], w.flood_released[j]);
    ++listed;
  }
  if (listed == 0) std::fprintf(f, "No superjunction's water stood above its ground.\n");
  std::fprintf(f, "\n");
  const double made = ms.vol_superlink_made_total;
  if (!(std::fabs(made) > 0.01)) return;
  const double intake = ms.vol_overland_to_superlink_total + ms.vol_gw_to_tile_total +
                        ms.vol_superlink_fixed_in_total + (ms.drain ? ms.drain->drain_to_superlink_total : 0.0);
  warn(format_string("WARNING: the superlink solver made %.2f m3 of water over the run (%.4f percent of the %.2f m3 "
                     "the network took in); the overall balance counts it as error\n",
                     made, percent_of(made, intake), intake));
  if (ms.long_term_on) return;
  std::fprintf(f, "THE FOLLOWING WARNINGS ARE GIVEN:\n");
  list_new_warnings(f, ms.run_warnings);
  std::fprintf(f, "\n");
}

// The water that crossed the run's edges over the run (m3).
struct edge_volumes {
  double inputs = 0.0, outputs = 0.0;
};

// With `soil_stores_inside` (the Sacramento model) the soil and aquifer
// terms are the model's stores: the water it takes in stays in the run and
// what it gives the channels moves between stores. Otherwise the two-store
// model's stores stand outside the run's storage terms: the water it takes
// in leaves the balance as infiltration or downward flux, and what it gives
// the channels comes back in as an input. The storage units are stores:
// what they take, return and let seep into the soil or the aquifer moves
// between stores and appears in no term.
edge_volumes run_edge_volumes(const main_state& ms, const bmp_totals& bmp, bool soil_stores_inside) {
  edge_volumes e;
  e.inputs = ms.vol_precip_total + ms.vol_gw_bound_flux_total + ms.vol_ov_point_sources_total +
             ms.vol_chan_point_sources_total + ms.vol_ov_bound_in_total + ms.vol_superlink_fixed_in_total;
  if (!soil_stores_inside) e.inputs += ms.vol_lumped_to_chan_total;
  e.outputs = ms.vol_discharge_total + ms.vol_evap_total + ms.vol_ov_bound_out_total +
              ms.vol_lake_evap_total + ms.vol_canopy_sublimation_total + bmp.evap + bmp.seep_out +
              ms.vol_superlink_fixed_out_total + ms.vol_chan_emptied_total + ms.vol_snow_calib_removed_total;
  if (!ms.gw_simulation_on) {
    if (!soil_stores_inside)
      e.outputs += ms.green_ampt_on ? ms.vol_infiltration_total : ms.vol_unsat_down_total;
    e.outputs += ms.vol_river_to_gw_total + ms.vol_lakes_to_gw_total;
    e.inputs += ms.vol_gw_to_river_total + ms.vol_gw_to_lakes_total;
    // Heads a nested run sets move water across the run's edge.
    if (soil_stores_inside) e.inputs += ms.vol_gw_xy_gain_total - ms.vol_gw_xy_loss_total;
  } else {
    // The streams, lakes and soils trade with the aquifer, which books the
    // trade; percolation under a held head leaves through it and is in
    // the boundary flux.
    e.outputs += ms.vol_leakage_total + ms.vol_pumping_total;
    // Water that held heads at the aquifer floor beyond what the pumping
    // and leakage gave up entered the run there.
    e.inputs += ms.vol_gw_floor_made_total;
    // Heads a nested run sets move water across the run's edge: into or
    // out of the aquifer, and into or out of the soil below the zone.
    e.inputs += ms.vol_gw_xy_gain_total - ms.vol_gw_xy_loss_total + ms.vol_gw_xy_soil_change_total;
  }
  return e;
}

// The global, surface and simple-soil balances of the run.
double compute_balances(main_state& ms) {
  const bmp_totals bmp = bmp_run_totals(ms);
  const drain_totals drains = drain_run_totals(ms);
  const double i0 = initial_storage(ms, true);
  ms.vol_init_total = i0;
  const double f = final_storage(ms, true);
  ms.vol_final_total = f;
  const edge_volumes e = run_edge_volumes(ms, bmp, false);
  ms.overall_mass_error = percent_of(i0 + e.inputs - (f + e.outputs), i0 + e.inputs);

  const double s = ms.vol_precip_total + ms.vol_gw_to_river_total + ms.vol_gw_to_lakes_total + ms.vol_exfil_total +
                   ms.vol_ov_point_sources_total + ms.vol_chan_point_sources_total +
                   ms.vol_superlink_to_channel_total + ms.vol_superlink_to_overland_total + ms.vol_ov_bound_in_total +
                   ms.vol_lumped_to_chan_total + ms.vol_snow_init_total;
  ms.surface_mass_error = 0.0;
  if (s > 0.0) {
    const double fs = ms.vol_snow_final_total + ms.vol_channel_final + ms.vol_melt_final_total + ms.vol_surface_final +
                      ms.vol_ov_lakes_final + ms.vol_lakes_perennial_final + bmp.stored_final;
    const double in = ms.vol_channel_init_total + ms.vol_surface_init + ms.vol_ov_lakes_init +
                      ms.vol_lakes_perennial_init + bmp.stored_init + drains.to_chan + drains.to_ov + s;
    const double out = fs + ms.vol_canopy_sublimation_total + ms.vol_river_to_gw_total +
                       ms.vol_lakes_to_gw_total + ms.vol_direct_evap_total + ms.vol_discharge_total +
                       ms.vol_infiltration_total + ms.vol_ov_bound_out_total + ms.vol_lake_evap_total +
                       ms.vol_overland_to_superlink_total + drains.from_ov + bmp.evap + bmp.seep_gw +
                       bmp.seep_out + ms.vol_chan_emptied_total + ms.vol_snow_calib_removed_total;
    ms.surface_mass_error = percent_of(in - out, fs + s);
  }

  if (!ms.soil_redist_on || !(ms.vol_soil_init_total > 0.0)) return 0.0;
  // What the roots draw from a water table inside the zone is transpired
  // from the zone, and rose into it through its bottom: it is in the
  // evaporation and, taken off the percolation, in the downward flux.
  return percent_of(ms.vol_infiltration_total + ms.vol_soil_water_start - ms.vol_soil_water_end -
                        (ms.vol_evap_total - ms.vol_direct_evap_total) - ms.vol_unsat_down_total + bmp.seep_gw,
                    ms.vol_infiltration_total + ms.vol_soil_init_total);
}

// The two-store groundwater model's own books over the run (basin means,
// mm): the water the soil handed it, what it released and what it holds,
// and what of its releases the channels have not yet received (m3).
void write_two_store_balance(const main_state& ms, std::FILE* f) {
  const double final_mm = ms.cgw_slow_content + ms.cgw_fast_content;
  std::fprintf(f, "\nCONCEPTUAL GROUNDWATER MODEL (two stores, basin means)\n");
  std::fprintf(f, "Initial storage in the two stores (mm):  %10.3lf\n", ms.cgw_storage_init_mm);
  std::fprintf(f, "Recharge from the soil (mm):             %10.3lf\n", ms.cgw_recharge_mm);
  std::fprintf(f, "Outflow to the channels (mm):            %10.3lf\n", ms.cgw_outflow_total_mm);
  std::fprintf(f, "Final storage in the two stores (mm):    %10.3lf\n", final_mm);
  std::fprintf(f, "Conceptual groundwater residual water balance (mm): %18.16f\n",
               ms.cgw_storage_init_mm + ms.cgw_recharge_mm - ms.cgw_outflow_total_mm - final_mm);
  std::fprintf(f, "Outflow still owed to the channels (m3): %10.2lf\n\n", ms.cgw_outflow_owed);
}

// The five stores of the Sacramento model (mm): upper tension and free
// water, lower tension, primary and supplementary free water, each also as
// a percentage of its capacity.
void write_sacramento_storages(std::FILE* f, const main_state& ms, const std::array<double, 5>& mm) {
  constexpr const char* names[5] = {"uztwc", "uzfwc", "lztwc", "lzfpc", "lzfsc"};
  const std::array<double, 5> capacity = {ms.sac_uztwm, ms.sac_uzfwm, ms.sac_lztwm, ms.sac_lzfpm, ms.sac_lzfsm};
  for (size_t i = 0; i < mm.size(); ++i)
    std::fprintf(f, "%s:  %10.3lf mm, %8.2lf%%\n", names[i], mm[i], percent_of(mm[i], capacity[i]));
}

// The Sacramento model's own balance; its volumes then replace the soil and
// groundwater stores of the run balance.
void write_sacramento_balance(main_state& ms, std::FILE* f, double cell_area) {
  ms.sac_final_storage_mm = ms.sac_uztwc + ms.sac_uzfwc + ms.sac_lztwc + ms.sac_lzfsc + ms.sac_lzfpc;
  ms.sac_final_depth_mm = ms.sac_final_storage_mm;
  std::fprintf(f, "\n\nSimulation summary for the Sacramento Soil Moisture Accounting Model\n");
  std::fprintf(f, "as incorporated in the KAVRO\n");
  std::fprintf(f, "(KAVRO) Model.  Internal SAC-SMA mass conservation check.\n\n");
  std::fprintf(f, "Initial state variable values:\n");
  write_sacramento_storages(
      f, ms, {ms.sac_uztwc_init, ms.sac_uzfwc_init, ms.sac_lztwc_init, ms.sac_lzfpc_init, ms.sac_lzfsc_init});
  std::fprintf(f, "Final state variable values:\n");
  write_sacramento_storages(f, ms, {ms.sac_uztwc, ms.sac_uzfwc, ms.sac_lztwc, ms.sac_lzfpc, ms.sac_lzfsc});
  std::fprintf(f, "\n");
  std::fprintf(f, "\nMass Balance Information:\n\n");
  std::fprintf(f, "Initial subsurface storage(mm):        %10.3lf\n", ms.sac_storage_init_mm);
  std::fprintf(f, "Input rainfall (mm):                   %10.3lf\n", ms.sac_rain_mm);
  std::fprintf(f, "PET calculated by KAVRO (mm):          %10.3lf\n", ms.sac_pet_mm);
  std::fprintf(f, "AET calculated by Sacramento (mm):     %10.3lf\n", ms.sac_aet_mm);
  std::fprintf(f, "Subsurface runoff (mm):                %10.3lf\n", ms.sac_subsurface_runoff_mm);
  std::fprintf(f, "Recharge to deep g.w. (mm):            %10.3lf\n", ms.sac_deep_recharge_mm);
  std::fprintf(f, "Final volume of subsurface water (mm): %10.3lf\n", ms.sac_final_storage_mm);
  std::fprintf(f, "Residual (neg. means mass created (mm):%10.3lf\n",
               ms.sac_rain_mm + ms.sac_storage_init_mm - ms.sac_aet_mm - ms.sac_subsurface_runoff_mm -
                   ms.sac_deep_recharge_mm - ms.sac_final_storage_mm);
  std::fprintf(f, "\n");
  std::fprintf(f, "Sacramento simulation total residual water balance: %18.16f mm\n", ms.sac_residual);
  ms.sac_vol_factor = cell_area * ms.n_cells / 1000.0;
  const double k = ms.sac_vol_factor;
  std::fprintf(f, "\nSacramento storages and fluxes expressed as volumes (m^3):\n");
  std::fprintf(f, "Initial volume=   %10.1lf\n", ms.sac_init_depth_mm * k);
  std::fprintf(f, "Volume of ET=     %10.1lf\n", ms.sac_et_depth_mm * k);
  std::fprintf(f, "Volume of precip= %10.1lf\n", ms.sac_precip_depth_mm * k);
  std::fprintf(f, "Volume of outflow=%10.1lf\n", ms.sac_subsurface_runoff_mm * k);
  std::fprintf(f, "Final volume=     %10.1lf\n", ms.sac_final_depth_mm * k);
  std::fprintf(f, "Residual=         %10.1lf\n",
               (ms.sac_init_depth_mm - ms.sac_et_depth_mm + ms.sac_precip_depth_mm - ms.sac_subsurface_runoff_mm -
                ms.sac_final_depth_mm) *
                   k);

  const double w = ms.watershed_area / 1000.0;
  ms.vol_soil_init_total = (ms.sac_uztwc_init + ms.sac_lztwc_init) * w;
  ms.vol_gw_init = (ms.sac_uzfwc_init + ms.sac_lzfsc_init + ms.sac_lzfpc_init) * w;
  ms.vol_soil_final = (ms.sac_uztwc + ms.sac_lztwc) * w;
  ms.vol_gw_final = (ms.sac_uzfwc + ms.sac_lzfsc + ms.sac_lzfpc) * w;
  // The stores' evapotranspiration, and the ponds' that left the surface
  // water (before, only the stores': the ponds' evaporation read as lost
  // water, -0.24 % over Richards columns under overland lakes).
  ms.vol_evap_total = ms.sac_aet_mm * w + ms.vol_direct_evap_total;
  ms.vol_river_to_gw_total = ms.sac_river_to_gw;
  ms.sac_deep_recharge_mm *= w;
  // The model steps hourly: at the end the infiltration since its last
  // step has not entered the stores yet and part of the hour's outflow has
  // not reached the channels. That water is still in the run (and, in a run
  // continued from a hotstart, was there at its start).
  ms.vol_sac_transit_final = sacramento_water_in_transit(ms);
  // The pipes' water is stored as in every run (before, left out here: the
  // sewer's water at the end read as made, -0.15 %).
  const double i0 = initial_storage(ms, true) + ms.vol_sac_transit_init;
  const double fin = final_storage(ms, true) + ms.vol_sac_transit_final;
  ms.vol_init_total = i0;
  ms.vol_final_total = fin;
  // Opposite sign convention to the balance without the Sacramento model.
  // Judged against the water that entered the run, not against the stores.
  // The edges are every run's (before, a shorter list here left out the
  // storage units' seepage out of the run and evaporation, the superlinks'
  // fixed heads, the overland boundaries, lake evaporation and sublimation).
  const double entered = ms.vol_precip_total + ms.vol_ov_point_sources_total +
                         ms.vol_chan_point_sources_total + ms.vol_gw_xy_gain_total +
                         std::max(0.0, ms.vol_gw_bound_flux_total);
  const edge_volumes e = run_edge_volumes(ms, bmp_run_totals(ms), true);
  ms.overall_mass_error = percent_of(fin + e.outputs - i0 - e.inputs, entered);
  // The surface stores keep the balance compute_balances gave them, where
  // the model's outflow enters the channels from below the surface (an
  // input, as the infiltration is an output) beside the snow, drains, pipes
  // and lakes (before, a balance of its own here left out the snow the run
  // started with: -87 % in a long-term run that began under snow).
}

// ADE-PC's share of its face flow held back over the run and its faces'
// mean Courant number, and their warnings when either is large (listed
// here unless a long-term run lists its warnings at its end).
void write_ade_pc_figures(main_state& ms, std::FILE* f) {
  std::fprintf(f, "ADE-PC held back %.2f %% of its face flow (%.2f of %.2f m3)\n", ade_pc_held_share(ms),
               ms.pc_held_volume_total, ms.pc_face_volume_total);
  std::fprintf(f, "ADE-PC moved its face flow at a mean Courant number of %.3f\n \n", ade_pc_mean_courant(ms));
  if (!warn_ade_pc_step(ms) || ms.long_term_on) return;
  std::fprintf(f, "THE FOLLOWING WARNINGS ARE GIVEN:\n");
  list_new_warnings(f, ms.run_warnings);
  std::fprintf(f, "\n");
}

void write_totals(main_state& ms, std::FILE* f) {
  const bool simple_soil = ms.soil_redist_on && !ms.gw_simulation_on;
  const bmp_totals bmp = bmp_run_totals(ms);
  const drain_totals drains = drain_run_totals(ms);
  std::fprintf(f, "\n \n");
  std::fprintf(f, "SIMULATION TOTALS");
  std::fprintf(f, "\n");
  std::fprintf(f, "GLOBAL MASS BALANCE CALCULATIONS \n");
  std::fprintf(f, "All volumes are in cubic meters \n \n");
  std::fprintf(f, "Initial volume on surface=                      %14.2lf \n", ms.vol_surface_init);
  if (ms.overland_lake_on) std::fprintf(f, "Initial volume in overland lakes=               %14.2lf \n", ms.vol_ov_lakes_init);
  std::fprintf(f, "Initial volume in channels=                     %14.2lf \n", ms.vol_channel_init_total);
  if (ms.storm_sewer_on) std::fprintf(f, "Initial volume in drains=                       %14.2lf \n", ms.vol_drains_init_total);
  if (simple_soil)
    std::fprintf(f, "Initial volume in soil over simple soil depth   %14.2lf \n", ms.vol_soil_init_total);
  else
    std::fprintf(f, "Initial volume in soils=                        %14.2lf \n", ms.vol_soil_init_total);
  std::fprintf(f, "Initial volume in groundwater=                  %14.2lf \n", ms.vol_gw_init);
  std::fprintf(f, "Initial volume of snow=                         %14.2lf \n", ms.vol_snow_init_total);
  if (ms.sacramento_on)
    std::fprintf(f, "Initial volume in transit through Sacramento=   %14.2lf \n", ms.vol_sac_transit_init);
  if (ms.gw_simulation_on && ms.vol_gw_transit_init != 0.0)
    std::fprintf(f, "Initial volume in transit to groundwater=       %14.2lf \n", ms.vol_gw_transit_init);
  if (ms.lakes_on) std::fprintf(f, "Initial volume in perennial lakes               %14.2lf \n", ms.vol_lakes_perennial_init);
  if (ms.ov_bmp_on) std::fprintf(f, "Initial volume in storage units=                %14.2lf \n", bmp.stored_init);
  std::fprintf(f, "\n");
  std::fprintf(f, "Final volume on surface=                        %14.2lf\n", ms.vol_surface_final);
  if (ms.overland_lake_on) std::fprintf(f, "Final volume in overland lakes=                 %14.2lf\n", ms.vol_ov_lakes_final);
  std::fprintf(f, "Final volume in channels=                       %14.2lf\n", ms.vol_channel_final);
  if (ms.storm_sewer_on) std::fprintf(f, "Final volume in drains=                         %14.2lf\n", ms.vol_drains_final);
  if (simple_soil)
    std::fprintf(f, "Final volume in soil over simple soil depth     %14.2lf\n", ms.vol_soil_final);
  else
    std::fprintf(f, "Final volume in soils=                          %14.2lf\n", ms.vol_soil_final);
  std::fprintf(f, "Final volume in groundwater=                    %14.2lf\n", ms.vol_gw_final);
  if (ms.sacramento_on)
    std::fprintf(f, "Final volume in transit through Sacramento=     %14.2lf\n", ms.vol_sac_transit_final);
  if (ms.gw_simulation_on)
    std::fprintf(f, "Final volume in transit to groundwater=         %14.2lf\n", ms.vol_gw_transit_final);
  std::fprintf(f, "Final volume of snow=                           %14.2lf\n", ms.vol_snow_final_total);
  std::fprintf(f, "Final volume of melt water =                    %14.2lf\n", ms.vol_melt_final_total);
  if (ms.lakes_on) std::fprintf(f, "Final volume in perennial lakes                 %14.2lf\n", ms.vol_lakes_perennial_final);
  if (ms.ov_bmp_on) std::fprintf(f, "Final volume in storage units=                  %14.2lf\n", bmp.stored_final);
  std::fprintf(f, "\n");
  std::fprintf(f, "Total amount of precip=                         %14.2lf\n", ms.vol_precip_total);
  std::fprintf(f, "Total amount of interception=                   %14.2lf\n", ms.vol_interception_total);
  std::fprintf(f, "Total amount of canopy sublimation=             %14.2lf\n", ms.vol_canopy_sublimation_total);
  std::fprintf(f, "Total amount of infiltration=                   %14.2lf\n", ms.vol_infiltration_total);
  std::fprintf(f, "Total amount of evaporation=                    %14.2lf\n", ms.vol_evap_total);
  std::fprintf(f, "Total direct evaporation=                       %14.2lf\n", ms.vol_direct_evap_total);
  if (!ms.sacramento_on) std::fprintf(f, "Total amount of exfiltration=                   %14.2lf\n", ms.vol_exfil_total);
  std::fprintf(f, "\n");
  if (!ms.sacramento_on && ms.gw_simulation_on) {
    std::fprintf(f, "Total recharge inputs to groundwater=           %14.2lf\n", ms.vol_recharge_total);
    std::fprintf(f, "Total pumping from groundwater=                 %14.2lf\n", ms.vol_pumping_total);
    // The overall error counts the leakage as water leaving the run: listed
    // here, the totals close by themselves.
    if (ms.gw_leakage_rate > 0.0)
      std::fprintf(f, "Total leakage to deep aquifer=                  %14.2lf\n", ms.vol_leakage_total);
    if (ms.vol_gw_floor_made_total > 0.0)
      std::fprintf(f, "Total water lifting heads to the aquifer floor= %14.2lf\n", ms.vol_gw_floor_made_total);
  }
  if (!ms.sacramento_on) {
    std::fprintf(f, "Total downward flux from unsaturated zone=      %14.2lf\n", ms.vol_unsat_down_total);
    std::fprintf(f, "Total flux of gw across bounds=                 %14.2lf\n", ms.vol_gw_bound_flux_total);
  } else {
    std::fprintf(f, "Total recharge to deep g.w.=                    %14.2lf\n", ms.sac_deep_recharge_mm);
  }
  // The two-store model's stores stand outside these books: what it gave
  // the channels entered the run, as its own balance above shows.
  if (ms.conceptual_gw_on)
    std::fprintf(f, "Total inflow from conceptual groundwater=        %14.2lf\n",
                 ms.vol_lumped_to_chan_total);
  std::fprintf(f, "Total overland point sources=                   %14.2lf\n", ms.vol_ov_point_sources_total);
  std::fprintf(f, "Total channel point sources=                    %14.2lf\n\n", ms.vol_chan_point_sources_total);
  if (ms.ov_boundary_on || ms.xybdyinput_ovdep_on) {
    std::fprintf(f, "Volume overland lost to specified head boundary:         %14.2lf\n", ms.vol_ov_head_bound_out_total);
    std::fprintf(f, "Volume overland gained from specified head boundary:     %14.2lf\n", ms.vol_ov_head_bound_in_total);
  }
  if (ms.ov_boundary_on) {
    std::fprintf(f, "Volume overland lost to specified slope boundary:        %14.2lf\n", ms.vol_ov_slope_bound_out_total);
    std::fprintf(f, "Volume overland gained from specified discharge boundary:%14.2lf\n", ms.vol_ov_q_bound_in_total);
    std::fprintf(f, "Volume overland lost from specified discharge boundary:  %14.2lf\n", ms.vol_ov_q_bound_out_total);
    std::fprintf(f, "Volume of overland specified discharge boundary unmet:   %14.2lf\n", ms.vol_ov_q_bound_unmet_total);
  }
  if (ms.ov_bmp_on) {
    std::fprintf(f, "Volume of precipitation to BMPs:                %14.2lf\n", bmp.precip);
    std::fprintf(f, "Volume from overland to BMPs:                   %14.2lf\n", bmp.from_ov);
    std::fprintf(f, "Volume from BMPS to overland:                   %14.2lf\n", bmp.to_ov);
    if (unit_seepage_sink(ms) == seepage_sink::soil)
      std::fprintf(f, "Volume from BMPS to the soil:                   %14.2lf\n", bmp.seep);
    else
      std::fprintf(f, "Volume from BMPS to groundwater:                %14.2lf\n", bmp.seep);
    std::fprintf(f, "Volume of evaporation from BMPs:                %14.2lf\n", bmp.evap);
  }
  std::fprintf(f, "\n");
  std::fprintf(f, "Total lateral inflow into channels=             %14.2lf\n", ms.vol_lat_inflow_total);
  std::fprintf(f, "Total amount of discharge=                      %14.2lf\n", ms.vol_discharge_total);
  // The overall error counts it as water leaving the run: listed here, the
  // totals close by themselves.
  if (ms.vol_chan_emptied_total != 0.0)
    std::fprintf(f, "Total channel water drained between events=     %14.2lf\n", ms.vol_chan_emptied_total);
  // Likewise the water a snow calibration took off the surface.
  if (ms.snow_calibrate_on)
    std::fprintf(f, "Total surface water removed by SNOW_CALIBRATE=  %14.2lf\n",
                 ms.vol_snow_calib_removed_total);
  if (ms.stream_loss_on) std::fprintf(f, "Total flux from river to gw=                    %14.2lf\n", ms.vol_river_to_gw_total);
  if (ms.stream_loss_on && ms.water_table_on)
    std::fprintf(f, "Total flux from gw to river=                    %14.2lf\n", ms.vol_gw_to_river_total);
  if (ms.lakes_on) {
    std::fprintf(f, "\n");
    std::fprintf(f, "Volume precip to lakes=                         %14.2lf\n", ms.vol_precip_lake_total);
    std::fprintf(f, "Volume of overland flow into lakes=             %14.2lf\n",
                 ms.vol_lake_inflow_total - ms.vol_gw_to_lakes_total);
    std::fprintf(f, "Volume of overland flow from lakes=             %14.2lf\n",
                 ms.vol_lake_outflow_total - ms.vol_lakes_to_gw_total);
    std::fprintf(f, "Volume of lake evap=                            %14.2lf\n", ms.vol_lake_evap_total);
    // Seeping lakes show what they gave the ground, as the balance counts it.
    if (ms.m_lake_on || ms.lake_loss_on) {
      std::fprintf(f, "Total flux from lakes to gw=                    %14.2lf\n", ms.vol_lakes_to_gw_total);
      std::fprintf(f, "Total flux from gw to lakes=                    %14.2lf\n", ms.vol_gw_to_lakes_total);
    }
  }
  if (ms.storm_sewer_on || ms.storm_drain_on) {
    std::fprintf(f, "\n");
    std::fprintf(f, "Volume of overland to subsurface drains         %14.2lf\n",
                 drains.from_ov + ms.vol_overland_to_superlink_total);
    std::fprintf(f, "Volume of subsurface drains to overland         %14.2lf\n",
                 drains.to_ov + ms.vol_superlink_to_overland_total);
    std::fprintf(f, "Volume of subsurface drains to channels         %14.2lf\n",
                 drains.to_chan + ms.vol_superlink_to_channel_total);
    std::fprintf(f, "Volume of groundwater to tile drains            %14.2lf\n", drains.from_gw + ms.vol_gw_to_tile_total);
    std::fprintf(f, "Volume of non superlink drain to superlink      %14.2lf\n", drains.to_superlink);
    if (ms.storm_sewer_on) {
      std::fprintf(f, "Volume into the superlinks at fixed heads       %14.2lf\n", ms.vol_superlink_fixed_in_total);
      std::fprintf(f, "Volume out of the superlinks at fixed heads     %14.2lf\n", ms.vol_superlink_fixed_out_total);
      std::fprintf(f, "Volume made by the superlink solver             %14.2lf\n", ms.vol_superlink_made_total);
    }
  }
  if (gw_xy_boundaries_on(ms)) {
    std::fprintf(f, "\n");
    std::fprintf(f, "Volume groundwater gained from XY boundaries                %14.2lf\n", ms.vol_gw_xy_gain_total);
    std::fprintf(f, "Volume groundwater lost to XY boundaries                    %14.2lf\n", ms.vol_gw_xy_loss_total);
    if (ms.soil_redist_on)
      std::fprintf(f, "Volume of soil water changed by XY heads                    %14.2lf\n",
                   ms.vol_gw_xy_soil_change_total);
  }
  std::fprintf(f, "\n");
  std::fprintf(f, "Mass balance error of surface components =              %10.6lf percent\n\n", ms.surface_mass_error);
  if (ms.sacramento_on) {
    std::fprintf(f, "Overall mass balance error =                    %10.6lf percent\n \n", ms.overall_mass_error);
    std::fprintf(f, "*overall mass balance error will not be zero when using the Sacramento\n");
    std::fprintf(f, "model because of errors associated with interpolating hourly outflows to\n");
    std::fprintf(f, "the channel routing time step, which is generally much less than one\n");
    std::fprintf(f, "hour.  However, this error should be less than one percent, except for\n");
    std::fprintf(f, "simulations of very short events (only a few hours long).\n \n");
  } else {
    std::fprintf(f, "Overall mass balance error =                        %14.6lf percent\n \n", ms.overall_mass_error);
  }
  if (ms.overtype == 1) {
    if (ms.explicit_split_count > 0)
      std::fprintf(f, "Explicit overland step split %ld times; shortest sub-step %.4f s\n \n", ms.explicit_split_count,
                   ms.explicit_shortest_substep);
    else
      std::fprintf(f, "Explicit overland step split 0 times\n \n");
  }
  if (ms.overtype == 3) write_ade_pc_figures(ms, f);
}

void write_store_balances(main_state& ms, std::FILE* f, double simple_soil_error) {
  // Water created is as wrong as water lost: either sign above 1 percent warns.
  if (std::fabs(ms.overall_mass_error) > 1.0) {
    std::fprintf(f, "WARNING:  Overall Mass balance ERROR is greater than 1 percent, CHECK YOUR MODEL! \n \n");
    std::printf("WARNING: Overall Mass Balance ERROR is high! %10.6lf percent \n", ms.overall_mass_error);
    std::printf("Check the Summary File (*.sum) for more detail. \n \n");
  }
  if (ms.soil_redist_on)
    std::fprintf(f, "Simple soil moisture mass balance =             %19.6lf percent \n\n", simple_soil_error);
  if (ms.overland_lake_on) {
    std::fprintf(f, "Volume of flow into overland lakes:             %14.2lf\n", ms.vol_into_ov_lakes_total);
    std::fprintf(f, "Volume of flow from overland lakes:             %14.2lf\n", ms.vol_from_ov_lakes_total);
    std::fprintf(f, "Volume of evaporation from lakes:               %14.2lf\n", ms.vol_lake_evap_total);
    ms.vol_ov_lake_balance_error =
        ms.vol_ov_lakes_init + ms.vol_into_ov_lakes_total - ms.vol_ov_lakes_final - ms.vol_from_ov_lakes_total;
    std::fprintf(f, "Overland lake mass bal error m^3:               %14.2lf\n\n", ms.vol_ov_lake_balance_error);
  }
  if (ms.lakes_on) {
    // The rain on a lake's cells goes straight into the lake.
    ms.vol_lake_balance_error = ms.vol_lake_inflow_total + ms.vol_precip_lake_total -
                                ms.vol_lake_outflow_total - ms.vol_lakes_perennial_final +
                                ms.vol_lakes_perennial_init - ms.vol_lake_evap_total;
    std::fprintf(f, "Perennial lake mass bal error m^3=              %14.2lf\n\n", ms.vol_lake_balance_error);
  }
  if (ms.storm_sewer_on || ms.storm_drain_on) {
    const drain_totals d = drain_run_totals(ms);
    std::fprintf(f, "Subsurface drain mass bal error m^3=            %14.2lf\n\n",
                 ms.vol_drains_init_total + ms.vol_gw_to_tile_total + ms.vol_overland_to_superlink_total + ms.vol_superlink_made_total +
                     ms.vol_superlink_fixed_in_total - ms.vol_superlink_fixed_out_total + d.from_ov + d.from_gw -
                     ms.vol_superlink_to_overland_total - ms.vol_superlink_to_channel_total - d.to_ov - d.to_chan -
                     ms.vol_drains_final);
  }
  if (ms.storm_sewer_on) write_sewer_floods(ms, f);
  if (ms.dike_on && ms.lowspot_on) {
    std::fprintf(f, "You specifed overland dikes and lowspots \n");
    std::fprintf(f, "The following cells experienced flow from over the embankment \n");
    std::fprintf(f, "If no cells are listed then there was no flow overtopping the dike \n");
    std::fprintf(f, "Check the 'maskmap' to see the location of these cells \n");
    for (long k = 1; k <= ms.n_cells && k <= ms.low_spot_flow_cell.size(); ++k)
      if (ms.low_spot_flow_cell[k] == 1) std::fprintf(f, "Dike Overtopped in cell:  %ld \n", k);
    std::fprintf(f, "\n");
  }
}

// The end of a long-term run: the weather values repaired over the whole
// run, the snow still on the ground, and the warnings no event summary has
// listed (a run without rain writes no event summary at all).
void write_long_term_notes(main_state& ms, std::FILE* f) {
  std::fprintf(f, "Weather values repaired (missing, given the last good value):  %d\n\n", ms.n_hmet_repaired);
  if (ms.vol_snow_final_total > 0.0)
    warn(format_string("Warning: snow left on the ground at the end of the run: %.1f m3.\n", ms.vol_snow_final_total));
  if (ms.run_warnings.n_listed >= ms.run_warnings.texts.size()) return;
  std::fprintf(f, "THE FOLLOWING WARNINGS ARE GIVEN:\n");
  list_new_warnings(f, ms.run_warnings);
  std::fprintf(f, "\n");
}

}  // namespace

void write_final_water_balance(main_state& ms) {
  // The final volumes are measured for the later stages even when the run
  // keeps no log; the lines then go nowhere.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> sink(nullptr, std::fclose);
  std::FILE* f = ms.fs_summary.fp;
  if (f == nullptr) {
    sink.reset(std::fopen("/dev/null", "w"));
    f = sink.get();
    if (f == nullptr) return;
  }
  const double cell_area = ms.dx * ms.dx;
  measure_channel_lakes(ms);
  // The pond evaporation since DIRECT_EVAP was last booked (since the last
  // event, or in a run cut between events the dry spell's before the cut),
  // but what a continued run's hotstart brought, which the run before it
  // booked. Richards columns keep it as the redistribution does (before,
  // their run left it out: the surface's error 0.062 % in a run cut an hour
  // after its event).
  if (ms.long_term_on && (ms.soil_redist_on || ms.richards_on) && ms.DIRECT_EVAP.size() >= ms.n_cells)
    ms.vol_direct_evap_total += pending_direct_evaporation(ms) - take_carried_direct_evaporation(ms);
  // Without groundwater, what left the soil columns since it was last
  // booked (an event run's event end leaves it here) has left the run
  // through their bottom. It recharges no two-store
  // model: that model steps no more, and a run continuing this one books it
  // again from the hotstart's bottom fluxes, with the model's recharge.
  if (bottom_flux_leaves_run(ms)) {
    ms.vol_unsat_down_total += pending_bottom_flux(ms);
    for (long k = 1; k <= ms.n_cells; ++k) ms.rich_bottom_flux[k] = 0.0;
  }
  if (ms.gw_simulation_on) {
    book_water_in_transit(ms, cell_area);
    write_groundwater_balance(ms, f, cell_area);
  }
  measure_surface_and_soil(ms, cell_area);
  // Measured here once: the event ends add to their own copy at every event.
  ms.vol_ov_lakes_final = overland_lakes_volume(ms, ms.oland_lake_new, cell_area);
  measure_channels(ms);
  // Snow and melt water are measured whenever the run keeps them: a pack
  // that melted out still has melt on its way, a canopy may still hold snow.
  if (ms.swe.size() >= ms.n_cells) {
    const bool canopy = ms.canopy_snow.size() >= ms.n_cells;
    ms.vol_snow_final_total += fixed_chunk_sum(1, ms.n_cells, [&](long k) {
      return (ms.swe[k] + (canopy ? ms.canopy_snow[k] : 0.0)) * cell_area;
    });
  }
  if (ms.snow_melt_to_ov.size() >= ms.n_cells)
    ms.vol_melt_final_total += fixed_chunk_sum(1, ms.n_cells, [&](long k) { return ms.snow_melt_to_ov[k] * cell_area; });
  if (ms.ov_boundary_on || ms.xybdyinput_ovdep_on) {
    ms.vol_ov_bound_in_total = ms.vol_ov_q_bound_in_total + ms.vol_ov_head_bound_in_total;
    ms.vol_ov_bound_out_total = ms.vol_ov_slope_bound_out_total + ms.vol_ov_head_bound_out_total + ms.vol_ov_q_bound_out_total;
  }
  const double simple_soil_error = compute_balances(ms);
  if (ms.sacramento_on) write_sacramento_balance(ms, f, cell_area);
  if (ms.conceptual_gw_on) write_two_store_balance(ms, f);
  write_totals(ms, f);
  write_store_balances(ms, f, simple_soil_error);
  if (ms.long_term_on) write_long_term_notes(ms, f);
}

bool write_final_constituent_summaries(main_state& ms) {
  if (!ms.fs_summary.is_open()) return true;
  int first_nutrient = -1;
  if (ms.contam_on && ms.n_constituents > 0) {
    for (long l = 1; l <= ms.n_constituents; ++l) {
      ms.OV_MASS_FINAL[l] = 0.0;
      ms.OV_LAND_MASS_FINAL[l] = 0.0;
      // With channel transport it already holds the channel and lake masses.
      if (!ms.chan_contam_on) ms.GLOBAL_MASS_FINAL[l] = 0.0;
      if (ms.soil_contam_on) ms.event_soil_mass_final[l] = 0.0;
      if (first_nutrient < 0 && ms.constituent_type[l] == 2) first_nutrient = static_cast<int>(l);
    }
  }
  const bool files_opened = !ms.sed_control.erosion_on || write_run_sediment_summary(ms);
  if (ms.soil_contam_on) write_run_soil_constituent_summary(ms, first_nutrient);
  if (ms.ov_contam_on) write_run_overland_constituent_summary(ms, first_nutrient);
  if (ms.chan_contam_on) write_run_channel_constituent_summary(ms, first_nutrient);
  if (ms.contam_on) write_run_global_constituent_summary(ms, first_nutrient);
  if (ms.nutrients_on) write_run_nutrient_rates_summary(ms);
  return files_opened;
}

void write_final_summary(main_state& ms) {
  // The bookings below take what left the soil columns' bottom off them; the
  // hotstarts written after them carry it as it stands now, so that the run
  // continuing this one counts it in its hourly averages (its books open
  // without it: this run booked it).
  std::vector<double> bottom_flux;
  if (bottom_flux_leaves_run(ms))
    for (long k = 1; k <= ms.n_cells; ++k) bottom_flux.push_back(ms.rich_bottom_flux[k]);
  // A long-term run writes its first block (the time before the first
  // rain) even when the weather ends before any rain falls.
  if (ms.long_term_on && ms.n_events_done == 0 && ms.fs_summary.is_open()) {
    ms.event_done = 1;
    end_event(ms);
  }
  write_final_water_balance(ms);
  for (size_t k = 0; k < bottom_flux.size(); ++k) ms.rich_bottom_flux[static_cast<long>(k) + 1] = bottom_flux[k];
  // The sediment on the land and in the channels and lakes where the run
  // ends: a long-term run may end in a dry spell hours after its last
  // event's books closed, while its channels still passed sediment on and
  // the cells along them still gave theirs to the nodes (the run totals of
  // what moved count that, so the end must too).
  if (ms.sed_control.erosion_on) account_sediment(ms);
  // A file that could not be opened costs only itself: the hotstarts and
  // the other end-of-run files are still written.
  write_final_constituent_summaries(ms);
  write_final_outputs(ms);
}

}  // namespace kavro
