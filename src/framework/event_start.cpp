// The pass on which a rain event starts: the process clocks restart at the
// event's first step, every event accumulator of the water, sediment and
// constituent budgets is cleared, the run totals whose event values the
// accounting takes as differences are copied, and the event-start volumes
// and masses are measured. Volumes in m3, soil-column depths in cm, stored
// constituent masses in g and event budgets in kg.
#include "framework/event_start.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "channel/cross_sections.h"
#include "framework/error_record.h"
#include "framework/event_accounting_parts.h"
#include "framework/event_schedules.h"
#include "framework/event_start_parts.h"
#include "framework/event_volumes.h"
#include "framework/main_state.h"
#include "framework/run_clock.h"
#include "framework/units.h"
#include "subsurface/infiltration.h"
#include "subsurface/lumped_models.h"
#include "subsurface/richards.h"
#include "subsurface/subsurface_steps.h"

namespace kavro {

namespace {

// A long-term Richards run carries the soil columns through the dry
// spell since the last infiltration update.
void carry_richards_columns(main_state& ms) {
  const double cell_area = ms.dx * ms.dx;
  const double spell_s = (ms.now - ms.last_infil_time) * 86400.0;
  const double evaporated = richards_step(ms, spell_s);
  ms.vol_ev_richards = evaporated;
  book_evaporation(ms, evaporated * cell_area);
  if (ms.fs_summary.is_open())
    std::fprintf(ms.fs_summary.fp, "Total evaporation at beginning of event %lf \n", ms.vol_evap_total);
  ms.vol_evap = 0.0;
  // The ponds the columns took in over the spell, booked as every
  // infiltration step books its depth (before, only the run's total took
  // it: a lumped model never received it, -0.016 % in a long-term
  // Sacramento run over Richards columns).
  book_increments(ms);
  if (ms.next_infil_time > ms.now + ms.precip_period) {
    ms.last_infil_time = ms.now;
    ms.next_infil_time = ms.now + ms.precip_period;
    if (ms.ov_contam_on) ms.ov_kin_infil_next = ms.now + ms.precip_period;
  }
}

// The surface, infiltration, groundwater and event
// evapotranspiration clocks restart with the event's first rain period. A
// run that continues the event of another whose weather ended in the rain
// first takes the surface step that run left due at its end, over the rain
// period it left (its rain fell there): the event's first period follows.
void restart_surface_clocks(main_state& ms) {
  const double first_end = ms.now + ms.precip_period;
  if (!takes_surface_step_left_due(ms)) {
    ms.precip_period_start = ms.now;
    ms.precip_period_end = first_end;
  }
  ms.infil_interval_days = ms.precip_period;
  ms.infil_interval = ms.precip_interval;
  ms.next_infil_time = std::min(ms.next_infil_time, first_end + ms.precip_period);
  if (ms.gw_simulation_on) {
    ms.gw_interval_days = ms.precip_period;
    ms.gw_interval = ms.precip_interval;
    // At the end of the event's first rain period, with the infiltration:
    // the aquifer steps with the surface from the start of the runoff (two
    // periods on, a GW_TIMESTEP longer than the step left the first surface
    // step without an aquifer step and took a double one after it).
    ms.next_gw_time = std::min(ms.next_gw_time, first_end);
    ms.vol_gw_pumping_event = 0.0;
    // A run continuing the event of another from its hotstarts keeps the
    // stream exchange that event has gathered since its last output row.
    if (!ms.cum_infil_from_hotstart)
      for (long link = 1; link <= ms.LINKS && link <= ms.nx.size(); ++link)
        for (long node = 1; node <= ms.nx[link] && node <= ms.av_qriv.size1() && link <= ms.av_qriv.size2();
             ++node)
          ms.av_qriv[node][link] = 0.0;
  }
  if (ms.soil_redist_on) {
    ms.et_interval = ms.infil_interval;
    ms.et_interval_days = ms.infil_interval_days;
    // The first event of a run that continues another's keeps a soil zone
    // step that run left to it, due now.
    const bool left_due = ms.cum_infil_from_hotstart && ms.next_et_time < ms.next_infil_time &&
                          std::fabs(ms.next_et_time - ms.now) < ms.time_tol;
    if (!left_due) ms.next_et_time = ms.next_infil_time;
    if (ms.soil_contam_on) ms.soil_contam_next = ms.next_et_time;
  }
}

void clear_ov_constituent_budgets(main_state& ms, long i) {
  for (auto* a :
       {&ms.event_ov_precip_mass, &ms.event_ov_decay_mass, &ms.event_ov_uptake_mass, &ms.event_ov_qlat_mass,
        &ms.event_ov_mass_out, &ms.event_ov_exfil_mass, &ms.event_ov_infil_mass, &ms.event_ov_point_mass,
        &ms.event_ov_mass_init, &ms.event_ov_land_mass, &ms.event_ov_neg_mass, &ms.event_ov_bound_mass_out})
    clear_entry(*a, i);
  if (ms.ov_bmp_on && ms.bmp_list) {
    clear_entry(ms.bmp_list->event_con_mass_in, i);
    clear_entry(ms.bmp_list->event_con_mass_out, i);
  }
  if (ms.nutrients_on) {
    clear_entry(ms.event_ov_nsm_gain_mass, i);
    clear_entry(ms.event_ov_nsm_loss_mass, i);
  }
  if (ms.soil_contam_on)
    for (auto* a : {&ms.event_soil_mass_init, &ms.event_soil_decay_mass, &ms.event_soil_infil_mass,
                    &ms.event_surface_to_soil_mass, &ms.event_soil_to_surface_mass, &ms.event_soil_to_gw_mass,
                    &ms.event_soil_from_gw_mass})
      clear_entry(*a, i);
  // The sediment-attached books close each block with or without the soil's
  // transport (without it, the channels' split alone puts mass on their
  // sediment; before, their event totals then ran on from the run's start).
  if (!ms.sed_contam_on) return;
  clear_entry(ms.event_soil_sed_exch_mass, i);
  clear_entry(ms.event_ov_sed_source_mass, i);
  if (!ms.chan_contam_on) return;
  for (auto* a : {&ms.event_chan_sed_contam_in_mass, &ms.event_chan_sed_contam_exch_mass,
                  &ms.event_chan_sed_contam_out_mass})
    clear_entry(*a, i);
  if (!ms.lakes_on) return;
  for (auto* a : {&ms.event_chan_lake_sed_contam_mass, &ms.event_ov_lake_sed_contam_mass,
                  &ms.event_lake_sed_contam_source_mass, &ms.event_lake_settled_sed_mass})
    clear_entry(*a, i);
}

// Overland constituents: clocks, event budgets, event-start masses.
// A block's overland constituent books: its budgets cleared, the mass the
// surface, the land and the soil hold now as its start.
void open_ov_constituent_block(main_state& ms) {
  for (long i = 1; i <= ms.n_constituents; ++i) {
    clear_ov_constituent_budgets(ms, i);
    const double* surface = ms.ov_constituent_mass[i];
    const double* land = ms.ov_mass_load_table[i];
    for (long j = 1; j <= ms.n_cells; ++j) {
      // Water of a channel-lake cell, and its mass, belong to the lake.
      if (surface && !is_channel_lake_cell(ms, j)) ms.event_ov_mass_init[i] += surface[j] / grams_per_kg;
      if (land) ms.event_ov_land_mass[i] += land[j] / grams_per_kg;
      if (!ms.soil_contam_on || !ms.soil_mass[i]) continue;
      for (long k = 1; k <= ms.n_soil_layers; ++k)
        ms.event_soil_mass_init[i] += ms.soil_mass[i][j][k] / grams_per_kg;
    }
  }
}

void restart_ov_constituents(main_state& ms) {
  // A run continuing another from its hotstart keeps the clocks it read.
  if (!ms.transport_from_hotstart) {
    start_ov_contam_clocks(ms);
    set_clock(ms.ov_kin_nochan_next, ms.ov_kin_nochan_last, ms.precip_period_end, ms.precip_period_start);
  }
  open_ov_constituent_block(ms);
}

// The first event of a run that continues another from its overland
// hotstart: the surface stores (wetland water, canopy) are the ones that run
// left, not emptied or set afresh.
bool continues_surface_stores(const main_state& ms) {
  return ms.loop_pass == 1 && ms.project_params.use_ov_init_depth;
}

// Surface water at the event start. A wetland cell takes its
// standing water; its ground is lowered by the wetland's drop once per run.
// At the first event of a run continuing another from its overland
// hotstart the wetland holds the water that run left in it.
void reset_surface_water(main_state& ms, long j, bool lower_wetlands) {
  const auto& pp = ms.project_params;
  const bool initial_surface_given = pp.use_ov_init_depth || pp.use_init_elev_head;
  const long w = ms.wetlands_on && j <= ms.wetland_mask.size() ? ms.wetland_mask[j] : 0;
  const bool wetland = w >= 1 && w <= ms.wetland_table.size();
  if (wetland) {
    if (!continues_surface_stores(ms)) ms.ov_depth[j] = ms.wetland_table[w].initial_depth;
    if (lower_wetlands) ms.elevation[j] -= ms.wetland_table[w].elev_drop;
  } else if (ms.wetlands_on && !initial_surface_given) {
    ms.ov_depth[j] = 0.0;
  }
  if (initial_surface_given || !ms.wetlands_on) ms.ov_aux_depth[j] = 0.0;
}

// A Richards column at the event start; its relative saturation
// over the averaging depth is added to `saturation_sum` (with one count).
// A run continuing another from its hotstart keeps the column's state at
// its first event (`kept`): only the event's books open.
void restart_richards_cell(main_state& ms, long j, double& saturation_sum, int& counted, bool kept) {
  const double cell_area = ms.dx * ms.dx;
  if (!kept) {
    ms.infil_rate[j] = ms.cum_infil[j] = ms.cum_infil_prev[j] = 0.0;
    if (ms.long_term_on) {
      ms.vol_direct_evap_total += ms.DIRECT_EVAP[j] / 100.0 * cell_area;
      ms.DIRECT_EVAP[j] = 0.0;
    }
    ms.inf_rich[j] = 0.0;
    ms.bound_type[j] = 1;
  }
  for (long k = 1; k <= ms.numcells[j] - 1; ++k) {
    ms.vol_soil_init += ms.DZ[j][k] * ms.THETA[j][k] / 100.0 * cell_area;
    ms.n_event_cells_start += 1;
  }
  if (ms.long_term_on) {
    if (const auto s = richards_relative_saturation(ms, j, ms.soil_moist_depth_cm)) {
      saturation_sum += *s;
      ++counted;
    }
  }
  if (kept) return;
  ms.dtr[j] = std::min(ms.dtr[j], ms.infil_interval / 3600.0);
  if (ms.gw_simulation_on == 0) book_bottom_flux_out(ms, j);
}

// The lumped models' books of a block: the water their stores hold when it
// opens (basin means in mm) and their volumes since.
void open_lumped_books(main_state& ms) {
  if (ms.sacramento_on) {
    ms.vol_sac_baseflow = ms.vol_sac_evap = ms.vol_sac_infil = 0.0;
    ms.vol_subsurface_start = (ms.sac_uztwc + ms.sac_uzfwc + ms.sac_lztwc + ms.sac_lzfsc + ms.sac_lzfpc) *
                              ms.watershed_area / 1000.0;
  }
  if (ms.conceptual_gw_on) {
    ms.vol_subsurface_start = (ms.cgw_slow_content + ms.cgw_fast_content) * ms.watershed_area / 1000.0;
    ms.cgw_recharge_mm_at_start = ms.cgw_recharge_mm;
  }
  // And the outflow the stores gave that the channels have not received
  // yet (a continued run's, that of the run before it): water on its way to
  // the channels when the block opens, as every block end counts it.
  if (ms.sacramento_on) ms.vol_subsurface_start += ms.sac_outflow_owed;
  if (ms.conceptual_gw_on) ms.vol_subsurface_start += ms.cgw_outflow_owed;
}

// The per-cell pass of the infiltration methods.
void restart_cells(main_state& ms) {
  if (ms.richards_on) {
    ms.init_basin_soil_water = ms.vol_soil_init = 0.0;
    ms.n_event_cells_start = 0;
  }
  open_lumped_books(ms);
  const bool reset_surface =
      !ms.richards_on && !ms.gw_simulation_on && !ms.ov_point_source_on && !ms.inf_redist_on;
  const bool lower_wetlands = reset_surface && ms.wetlands_on && !ms.wetland_cells_lowered;
  double saturation_sum = 0.0;
  int counted = 0;
  // The standing water the wetlands take (and the water the other cells
  // lose with them) is set, not routed in: it is the run's starting surface
  // water at the first event and is booked there, and again at every later
  // event that sets it, so that the run's books close against the water
  // that entered.
  const double surface_before = reset_surface ? surface_depth_volume(ms) : 0.0;
  for (long j = 1; j <= ms.n_cells; ++j) {
    if (reset_surface) reset_surface_water(ms, j, lower_wetlands);
    // A run continuing another from its hotstart keeps the depth already
    // infiltrated (and the rest of the method's state) at its first event;
    // every later event starts dry.
    if (ms.green_ampt_on == 1) {
      if (!ms.cum_infil_from_hotstart) ms.cum_infil[j] = 0.0;
      ms.cum_infil_prev[j] = ms.cum_infil[j];
    }
    if (ms.multi_layer_ga_on == 1 && !ms.cum_infil_from_hotstart)
      ms.wetdep[j] = ms.infil_rate[j] = ms.cum_infil[j] = ms.cum_infil_prev[j] = 0.0;
    if (ms.richards_on == 1) restart_richards_cell(ms, j, saturation_sum, counted, ms.cum_infil_from_hotstart);
    // The canopy empties at an event start, except at the first pass of a run
    // that continues another: its store is the one that run left.
    if (ms.interception_on == 1 && !continues_surface_stores(ms)) ms.icep_dep[j] = 0.0;
  }
  // The columns restarted above booked their pond evaporation, the part a
  // continued run's hotstart brought (the run before's) aside.
  if (ms.richards_on == 1 && ms.long_term_on && !ms.cum_infil_from_hotstart)
    ms.vol_direct_evap_total -= take_carried_direct_evaporation(ms);
  if (lower_wetlands) ms.wetland_cells_lowered = 1;
  if (reset_surface) ms.vol_surface_init += surface_depth_volume(ms) - surface_before;
  // A column without thickness has no saturation: it is left out of the mean.
  if (ms.richards_on && ms.long_term_on)
    ms.init_basin_soil_water = counted > 0 ? saturation_sum / counted : 0.0;
}

// The bottom flux the columns have handed over but the aquifer has not yet
// taken left them before their water was measured for this block: the
// groundwater step that takes it counts it into the block, so the block's
// sum starts without it. So does what a continued run's hotstart brought
// (the water A's columns let go before the cut, which B's first close books
// without an aquifer: before, B's opening block at a cut in the rain read a
// column balance of 0.0049 % for 0.1 m3 its columns never held; a soil
// zone's recharge read 23.0 m3 where 19.1 m3 left it in the block).
void open_bottom_flux_books(main_state& ms) {
  ms.event_bottom_flux_cm = 0.0;
  ms.event_unit_seep_cm = 0.0;
  const bool carried = ms.cum_infil_from_hotstart && (ms.richards_on || bottom_flux_leaves_run(ms));
  if ((ms.richards_on && ms.gw_simulation_on) || carried) {
    for (long j = 1; j <= ms.n_cells && j <= ms.rich_bottom_flux.size(); ++j)
      ms.event_bottom_flux_cm -= ms.rich_bottom_flux[j];
  }
  if (ms.richards_on && ms.gw_simulation_on) ms.event_unit_seep_cm = -ms.unit_seep_pending_cm;
}

// Event counters and volumes, and the copies of the run totals
// whose event values the accounting takes as differences.
void restart_event_volumes(main_state& ms) {
  open_bottom_flux_books(ms);
  if (ms.loop_pass != 1) ms.event_step = 1;
  // The redistribution's call numbers count from the event start: a run
  // continuing another from its hotstart goes on counting.
  if (!(ms.inf_redist_on && ms.cum_infil_from_hotstart)) ms.infil_step = 1;
  ms.peak_q = 0.0;
  ms.n_xsec_table_overruns = 0;
  ms.vol_precip = ms.vol_precip_lake = ms.vol_overland_to_lake = ms.vol_overland_from_lake = 0.0;
  ms.vol_overland_init = ms.vol_discharge_acc = ms.vol_discharge = ms.event_peak_q = 0.0;
  ms.vol_direct_evap = ms.vol_net_infiltrated = ms.vol_exfil = 0.0;
  // What the aquifer gives the soil is an event figure under every soil
  // method, not a run total that the blocks print as it grows.
  ms.vol_to_unsat = 0.0;
  ms.vol_exfil_total_at_start = ms.vol_exfil_total;
  ms.vol_ov_slope_bound_out_at_start = ms.vol_ov_slope_bound_out_total;
  ms.vol_ov_head_bound_out_at_start = ms.vol_ov_head_bound_out_total;
  ms.vol_ov_head_bound_in_at_start = ms.vol_ov_head_bound_in_total;
  ms.vol_lake_evap_total_at_start = ms.vol_lake_evap_total;
  ms.vol_chan_point_sources_total_at_start = ms.vol_chan_point_sources_total;
  ms.vol_stream_point_sinks_total_at_start = ms.vol_stream_point_sinks_total;
  ms.vol_lake_point_sources_total_at_start = ms.vol_lake_point_sources_total;
  ms.vol_lake_point_sinks_total_at_start = ms.vol_lake_point_sinks_total;
  ms.vol_interception_total_at_start = ms.vol_interception_total;
  ms.vol_canopy_sublimation_total_at_start = ms.vol_canopy_sublimation_total;
  ms.vol_snow_calib_removed_total_at_start = ms.vol_snow_calib_removed_total;
  ms.ov_cleanup_error_total_at_start = ms.ov_cleanup_error_total;
  ms.rain_not_started = 1;
  ms.event_rain_acc = 0.0;
  // The event a continued run starts in began in the run it continues: its
  // rain so far is that run's (name.clk).
  if (!continues_surface_stores(ms)) ms.event_rain_volume = 0.0;
}

// The per-location peaks and volumes handed to a calibrator.
void restart_calibration_locations(main_state& ms) {
  long n = 0;
  if (ms.optimize_on == 1 && ms.in_hyd_location_on == 1 && ms.optimize_sed_on == 0) n = ms.n_hyd_locations;
  if (ms.optimize_on == 1 && ms.optimize_sed_on == 1 && ms.in_sed_loc_on == 1 && ms.ov_sed_out_on == 1)
    n = ms.n_sed_locations;
  for (long i = 1; i <= n; ++i) {
    clear_entry(ms.hyd_loc_max_q, i);
    clear_entry(ms.hyd_loc_volume, i);
    if (!ms.calib_results) continue;
    auto& cr = *ms.calib_results;
    if (i <= cr.loc_peak.size()) cr.loc_peak[i] = -999.99;
    if (i <= cr.loc_volume.size()) cr.loc_volume[i] = -999.99;
  }
}

// Water standing on the surface when the event starts (overland
// lakes by their level) counts as the event's first input.
void measure_initial_surface(main_state& ms) {
  const auto& pp = ms.project_params;
  // A host-driven run goes from event to event with the water the last
  // one left on the surface, whatever its infiltration (before, a Green-Ampt
  // one opened its second event with none: 63.6 m3 standing on a valley
  // were missing from that event's books, -0.149 %).
  const bool surface_may_hold_water = ms.richards_on == 1 || ms.gw_simulation_on || ms.soil_redist_on ||
                                      ms.overland_lake_on || ms.wetlands_on || pp.use_ov_init_depth ||
                                      pp.use_init_elev_head || ms.qln_on;
  if (!surface_may_hold_water) return;
  // Measured as the event's end measures it: an overland lake over the
  // cells it holds now (before, over its map cells only, so that an event
  // starting with a lake spread over taken-in cells missed their water and
  // its block read up to -0.16 % against a closing run block).
  const double v = surface_water_volume(ms);
  ms.vol_overland_init = v;
  if (v > 1e-6) {
    ms.rain_not_started = 0;
    ms.event_rain_acc = v;
  }
}

// The depth a continued run's first block keeps from the run before it,
// which booked that water: the infiltrated depth over each cell's open share,
// as the event's end measures it, and the Richards columns' net infiltration
// (before, a run continuing a cut under Richards columns booked the columns'
// net infiltration of the whole event, and its column balance read -9.3 %).
void note_carried_infiltration(main_state& ms) {
  ms.vol_infiltrated_carried = ms.cum_infil_from_hotstart ? infiltrated_volume(ms) : 0.0;
  ms.vol_net_infiltrated_carried = ms.cum_infil_from_hotstart && ms.richards_on ? richards_net_infiltration(ms) : 0.0;
}

// The Richards columns as they stand: their water and their mean relative
// saturation over the averaging depth, without touching their state.
void measure_richards_columns(main_state& ms) {
  const double cell_area = ms.dx * ms.dx;
  double saturation_sum = 0.0;
  int counted = 0;
  ms.vol_soil_init = 0.0;
  ms.n_event_cells_start = 0;
  for (long j = 1; j <= ms.n_cells && j <= ms.numcells.size(); ++j) {
    for (long k = 1; k <= ms.numcells[j] - 1; ++k) {
      ms.vol_soil_init += ms.DZ[j][k] * ms.THETA[j][k] / 100.0 * cell_area;
      ms.n_event_cells_start += 1;
    }
    if (const auto s = richards_relative_saturation(ms, j, ms.soil_moist_depth_cm)) {
      saturation_sum += *s;
      ++counted;
    }
  }
  ms.init_basin_soil_water = counted > 0 ? saturation_sum / counted : 0.0;
}

}  // namespace

void take_event_start_volumes(main_state& ms) {
  ms.vol_snow_init = snow_volume(ms);
  ms.vol_melt_init = melt_water_volume(ms);
}

void start_first_block(main_state& ms) {
  if (!ms.long_term_on) return;
  const calendar_instant c = calendar_date(ms.now);
  ms.event_start_time = ms.now;
  ms.event_year = c.year;
  ms.event_month = c.month;
  ms.event_day = c.day;
  ms.event_hour = c.hour;
  ms.event_minute = c.minute;
  take_event_start_volumes(ms);
  measure_initial_surface(ms);
  // And with the water the lumped models' stores hold, as every event
  // start measures it (before, the first block of a long-term run booked
  // their whole content as made: -100 % where they only drained).
  open_lumped_books(ms);
  // The block before the first event opens with the water the channel
  // lakes start with, as every event start measures it.
  if (ms.lakes_on) ms.vol_lakes_init = channel_lakes_volume(ms);
  // A run continued from a cut inside an event opens with that event's
  // water in its channels and the depth its soil took in since the event
  // began (before, the block booked that depth as infiltrated and the
  // channels as empty: -1739 % where the block moved no water).
  if (ms.channel_on == 1) {
    open_channel_flow_books(ms);
    ms.vol_channel_init = channel_water_volume(ms, false);
  }
  note_carried_infiltration(ms);
  open_bottom_flux_books(ms);
  // And with the pond evaporation the run before it kept in DIRECT_EVAP,
  // which that run booked at its end: no water of this run (before, the
  // block booked it again: 0.54 m3 out of a block that held 0.23 m3).
  ms.vol_direct_evap_carried = ms.cum_infil_from_hotstart ? pending_direct_evaporation(ms) : 0.0;
  // Likewise its constituents: the masses it holds, not the budgets of
  // that event, which the run before it booked.
  if (ms.ov_contam_on) open_ov_constituent_block(ms);
  if (ms.chan_contam_on) open_channel_constituent_block(ms);
  // And with the sand and wash load its channels and lakes hold (before,
  // the block of a run continued from a cut opened them empty: a channel
  // wash-load error of -107 % in a block where the lake passed on what the
  // channels held at the cut).
  if (ms.sed_control.erosion_on) open_sediment_block(ms);
  if (ms.richards_on && !ms.numcells.empty()) {
    measure_richards_columns(ms);
  } else {
    // The soil water the run starts with, measured as each block's end
    // measures it.
    measure_final_soil_moisture(ms);
    ms.init_basin_soil_water = ms.final_basin_soil_water;
    ms.final_basin_soil_water = 0.0;
  }
}

void event_start_step(main_state& ms) {
  if (!(ms.time_tol > std::fabs(ms.now - ms.next_event_start))) return;
  // The state a run read from another's hotstarts continues that run's
  // event only when this event starts where the run does: an event that
  // starts later (a cut between events) starts afresh, as it does in a run
  // that was not cut. Its channels then take their flow areas from the
  // levels, as every later event start of that run does, not the levels
  // from the areas routed since; its pipe networks (sewer and drains) take
  // the event's clocks and step counter, as that run's did at this event,
  // not the ones read: drains sleeping on to the clocks of the dry spell
  // they were read in took a wet grate's water over the hours since.
  if (ms.loop_pass != 1)
    ms.cum_infil_from_hotstart = ms.transport_from_hotstart = ms.chan_area_from_hotstart = ms.pipes_from_hotstart =
        0;
  ms.runoff_active = 1;
  if (ms.long_term_on == 1 && ms.loop_pass != 1 && ms.richards_on) carry_richards_columns(ms);
  restart_surface_clocks(ms);
  if (ms.ov_contam_on) restart_ov_constituents(ms);
  restart_cells(ms);
  restart_event_volumes(ms);
  restart_calibration_locations(ms);
  measure_initial_surface(ms);
  ms.vol_infiltrated = 0.0;
  ms.rain_start_min = 0.0;
  ms.n_rain_steps = 0;
  ms.rain_period_no = 1;
  if (!ms.quiet && ms.tool_mode != 1) std::printf("Initialized Arrays\n");
  if (ms.sed_control.erosion_on) restart_sediment(ms);
  if (ms.long_term_on == 0 && ms.qln_on == 0) {
    if (ms.tool_mode != 1) std::printf("simulation duration %d minutes\n", ms.sim_duration_min);
    // From START_TIME: a run that continues another may start a fraction of
    // a step after it, where that run ended.
    ms.run_end_time = ms.sim_duration_min / 1440.0 + ms.loop_start_time;
  }
  // A run continuing another from its hotstart keeps the redistribution
  // profile it read at its first event.
  if (ms.inf_redist_on && !ms.cum_infil_from_hotstart) restart_redistribution(ms);
  if (ms.multi_layer_ga_on && ms.long_term_on && !ms.cum_infil_from_hotstart) restart_multi_layer(ms);
  note_carried_infiltration(ms);
  ms.cum_infil_from_hotstart = 0;
  const bool channels_ok = restart_channels(ms);
  ms.transport_from_hotstart = 0;
  if (!channels_ok) return;
  restart_networks_and_boundaries(ms);
}

}  // namespace kavro
