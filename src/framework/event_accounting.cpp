// The books of an event: the volumes at its end, the event differences of
// the run totals copied at its start, the water balance and its error, the
// sediment and constituent totals, the basin soil moisture, the event
// summary and the values handed to a calibrator. Volumes in m3, soil
// columns in cm, stored constituent masses in g and budgets in kg.
#include "framework/event_accounting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/error_record.h"
#include "framework/event_accounting_parts.h"
#include "framework/event_volumes.h"
#include "framework/main_state.h"
#include "framework/readers.h"
#include "framework/run_clock.h"
#include "output/output_steps.h"
#include "overland/lake_extent.h"
#include "subsurface/lumped_models.h"
#include "subsurface/subsurface_steps.h"

namespace kavro {

namespace {

// Water the channel lakes exchanged with the surface since the last event
// end goes into the event and run volumes. The lakes' levels and extents
// follow their volumes here, unless the run ends in this pass: then they
// stay as the last channel step left them, so that a run continued from its
// hotstarts takes that update at its first channel step, as a run that was
// not cut does (the update moves water between the cells and the lake, and
// taken twice it would not be the same). A block that stands for no event
// of the run that was not cut leaves them too (`lakes_follow` false): the
// level rises and falls by each volume change over the area in turn, and an
// update that run did not take would split the next one's change in two.
void collect_lake_exchange(main_state& ms, bool lakes_follow) {
  if (ms.keep_running != 0 && lakes_follow) lake_extent_update(ms);
  for (long k = 1; k <= ms.n_lakes && k <= ms.lake_in_dv.size() && k <= ms.lake_out_dv.size(); ++k) {
    if (ms.lake_in_dv[k] > 1e-16 || ms.lake_out_dv[k] > 1e-16) ms.lake_overland_exchange_on = 1;
    ms.vol_lake_inflow_total += ms.lake_in_dv[k];
    ms.vol_overland_to_lake += ms.lake_in_dv[k];
    ms.lake_in_dv[k] = 0.0;
    ms.vol_lake_outflow_total += ms.lake_out_dv[k];
    ms.vol_overland_from_lake += ms.lake_out_dv[k];
    ms.lake_out_dv[k] = 0.0;
  }
}

// Water left on the surface, measured as at the event's start
// (surface_water_volume): overland lakes by their level over the cells they
// hold now, channel-lake cells belong to the channel lakes. An overland lake
// never takes in a channel lake's cells, so with both kinds each cell is
// counted once.
void measure_final_surface(main_state& ms) {
  double lakes = 0.0;
  ms.vol_surface_final = surface_water_volume(ms, &lakes);
  ms.vol_ov_lakes_final += lakes;
}

// The soil-column budget of the event.
void account_soil_columns(main_state& ms) {
  const double cell_area = ms.dx * ms.dx;
  // An event run's event ends with the run: what left the soil's bottom
  // since it was last booked stays where it is, for the run's end to book
  // into its total and for the hotstarts to carry unbooked. A run continuing
  // this one adds it cell by cell to the two-store model's recharge at the
  // model's next hour, the same sum in the same order as a run that was not
  // cut (before, this end added it, and the continued run what followed,
  // which rounded otherwise: a recharge sum of 0.04531250000000159 m where
  // the straight run's read 0.04531249999999944).
  const bool run_end_books = !ms.long_term_on && bottom_flux_leaves_run(ms);
  for (long j = 1; j <= ms.n_cells && j <= ms.rich_bottom_flux.size(); ++j) {
    ms.event_bottom_flux_cm += ms.rich_bottom_flux[j];
    if (ms.gw_simulation_on == 0 && !run_end_books) book_bottom_flux_out(ms, j);
  }
  ms.event_unit_seep_cm += ms.unit_seep_pending_cm;
  ms.vol_direct_evap = ms.vol_net_infiltrated = ms.vol_soil_final = 0.0;
  ms.n_event_cells_end = 0;
  ms.vol_gw_recharge = ms.event_bottom_flux_cm / 100.0 * cell_area;
  for (long j = 1; j <= ms.n_cells; ++j) {
    if (ms.long_term_on && j <= ms.DIRECT_EVAP.size()) {
      ms.vol_direct_evap += ms.DIRECT_EVAP[j] / 100.0 * cell_area;
      ms.DIRECT_EVAP[j] = 0.0;
    }
    if (ms.richards_on) {
      ms.vol_net_infiltrated += ms.inf_rich[j] * cell_area;
      for (long k = 1; k <= ms.numcells[j] - 1; ++k) {
        ms.n_event_cells_end += 1;
        ms.vol_soil_final += ms.DZ[j][k] * ms.THETA[j][k] / 100.0 * cell_area;
      }
    } else {
      ms.vol_soil_final += simple_soil_column_volume(ms, j);
    }
  }
  // The pond evaporation a continued run's hotstart brought is the run
  // before's, which booked it.
  ms.vol_direct_evap -= take_carried_direct_evaporation(ms);
  ms.vol_direct_evap_total += ms.vol_direct_evap;
  if (!ms.richards_on) return;
  ms.vol_net_infiltrated -= ms.vol_net_infiltrated_carried;
  ms.vol_net_infiltrated_carried = 0.0;
  // What the rebuild of a column around a moved water table releases to the
  // aquifer (or takes from it) leaves the column as downward flux and is
  // already in the recharge; the exchange the groundwater block prints as
  // the volume to the unsaturated zone is that same water, not a further term.
  // The storage units' seepage goes to the aquifer with the bottom flux
  // but never passed through the columns: it is no part of their budget.
  if (ms.vol_soil_init > 0.0) {
    const double from_columns = ms.vol_gw_recharge - ms.event_unit_seep_cm / 100.0 * cell_area;
    ms.richards_mass_error =
        (ms.vol_soil_final - ms.vol_soil_init - ms.vol_net_infiltrated + from_columns) / ms.vol_soil_init * 100.0;
  } else {
    ms.richards_mass_error = 0.0;
    if (ms.fs_summary.is_open())
      std::fprintf(ms.fs_summary.fp, "\n No Unsaturated Cells in Grid, No infiltration \n");
  }
}

// End volumes and the event values of the run totals.
void take_event_values(main_state& ms) {
  ms.vol_exfil = ms.vol_exfil_total - ms.vol_exfil_total_at_start;
  if (ms.lakes_on) ms.vol_lakes_final = channel_lakes_volume(ms);
  ms.vol_snow_final = snow_volume(ms);
  ms.vol_melt_final = melt_water_volume(ms);
  ms.vol_discharge = ms.vol_discharge_acc;
  ms.event_peak_q = ms.peak_q;
  ms.ov_cleanup_error = ms.ov_cleanup_error_total - ms.ov_cleanup_error_total_at_start;
  if (ms.interception_on)
    ms.vol_interception = ms.vol_interception_total - ms.vol_interception_total_at_start;
  if (ms.snow_canopy_intercept_on)
    ms.vol_canopy_sublimation = ms.vol_canopy_sublimation_total - ms.vol_canopy_sublimation_total_at_start;
  ms.vol_snow_calib_removed = ms.vol_snow_calib_removed_total - ms.vol_snow_calib_removed_total_at_start;
  if (ms.ov_boundary_on || ms.xybdyinput_ovdep_on) {
    ms.vol_ov_head_bound_out = ms.vol_ov_head_bound_out_total - ms.vol_ov_head_bound_out_at_start;
    ms.vol_ov_head_bound_in = ms.vol_ov_head_bound_in_total - ms.vol_ov_head_bound_in_at_start;
  }
  if (ms.ov_boundary_on) {
    ms.vol_ov_slope_bound_out = ms.vol_ov_slope_bound_out_total - ms.vol_ov_slope_bound_out_at_start;
    ms.vol_ov_q_bound_in = ms.vol_ov_q_bound_in_total - ms.vol_ov_q_bound_in_at_start;
    ms.vol_ov_q_bound_out = ms.vol_ov_q_bound_out_total - ms.vol_ov_q_bound_out_at_start;
    ms.vol_ov_q_bound_unmet = ms.vol_ov_q_bound_unmet_total - ms.vol_ov_q_bound_unmet_at_start;
  }
  // The channel file's point sources and sinks, the point inputs, the
  // releases and the stream boundary inflow of a nested run: every source
  // of the channels and lakes books into these run totals, which stand at 0
  // in a run without any.
  ms.vol_lake_point_sources = ms.vol_lake_point_sources_total - ms.vol_lake_point_sources_total_at_start;
  ms.vol_lake_point_sinks = ms.vol_lake_point_sinks_total - ms.vol_lake_point_sinks_total_at_start;
  ms.vol_stream_point_sinks = ms.vol_stream_point_sinks_total - ms.vol_stream_point_sinks_total_at_start;
  ms.vol_stream_point_sources = ms.vol_chan_point_sources_total - ms.vol_chan_point_sources_total_at_start;
  if (ms.lakes_on) ms.vol_lake_evap = ms.vol_lake_evap_total - ms.vol_lake_evap_total_at_start;
  // What the streams and lakes paid into the ground (or took from it) since
  // the aquifer's last step has left them and is on its way: the event counts
  // it as its groundwater step will, and the next event starts without it.
  const pending_exchange on_way = pending_exchanges(ms);
  ms.vol_chan_to_gw += on_way.chan_to_gw;
  ms.vol_gw_to_chan += on_way.gw_to_chan;
  ms.vol_lakes_to_gw += on_way.lakes_to_gw;
  ms.vol_gw_to_lakes += on_way.gw_to_lakes;
  ms.vol_channel_final = (ms.channel_on || ms.chan_mesh_on) ? channel_water_volume(ms, false) : 0.0;
  ms.vol_subsurface_end = 0.0;
  if (ms.sacramento_on) {
    // The stores are basin means in mm.
    ms.vol_subsurface_end = (ms.sac_uztwc + ms.sac_uzfwc + ms.sac_lztwc + ms.sac_lzfsc + ms.sac_lzfpc) *
                            ms.watershed_area / 1000.0;
    // Its evapotranspiration beside the ponds' (before, in place of it: the
    // ponds' evaporation read as lost water).
    ms.vol_direct_evap += ms.vol_sac_evap;
  }
  if (ms.conceptual_gw_on)
    ms.vol_subsurface_end = (ms.cgw_slow_content + ms.cgw_fast_content) * ms.watershed_area / 1000.0;
  // A lumped model gives its hour's outflow at the top of the hour; what
  // the channels have not received yet of it (and of the hours before) is
  // still on its way.
  if (ms.sacramento_on) ms.vol_subsurface_end += ms.sac_outflow_owed;
  if (ms.conceptual_gw_on) ms.vol_subsurface_end += ms.cgw_outflow_owed;
}

// In - out over in; -1 for an event without inputs.
void compute_water_balance(main_state& ms) {
  double in = ms.vol_precip_lake + ms.vol_precip + ms.vol_exfil + ms.vol_channel_init + ms.vol_overland_init +
              ms.vol_gw_to_chan + ms.vol_gw_to_lakes + ms.vol_lakes_init + ms.vol_snow_init +
              ms.vol_melt_init + ms.vol_ov_point_sources + ms.vol_ov_head_bound_in +
              ms.vol_lake_point_sources + ms.vol_stream_point_sources + ms.vol_ov_q_bound_in +
              ms.vol_superlink_to_channel + ms.vol_superlink_to_overland + ms.vol_subsurface_start;
  double out = ms.vol_infiltrated + ms.vol_surface_final + ms.vol_channel_final + ms.vol_discharge +
               ms.vol_direct_evap + ms.vol_snow_final + ms.vol_melt_final + ms.vol_lakes_final +
               ms.vol_chan_to_gw + ms.vol_lakes_to_gw + ms.vol_ov_head_bound_out + ms.vol_ov_slope_bound_out +
               ms.vol_lake_point_sinks + ms.vol_stream_point_sinks + ms.vol_lake_evap +
               ms.vol_ov_q_bound_out + ms.vol_overland_to_superlink + ms.vol_subsurface_end +
               ms.vol_canopy_sublimation + ms.vol_snow_calib_removed;
  // The infiltrated water the Sacramento model took is in its stores, which
  // vol_subsurface_end already counts.
  if (ms.sacramento_on) out -= ms.vol_sac_infil;
  // Likewise the recharge of the two-store model's stores.
  if (ms.conceptual_gw_on) out -= (ms.cgw_recharge_mm - ms.cgw_recharge_mm_at_start) * ms.watershed_area / 1000.0;
  if (ms.drain) {
    in += ms.drain->drain_to_chan_vol + ms.drain->drain_to_ov_vol;
    out += ms.drain->ov_to_drain_vol;
  }
  if (ms.ov_bmp_on && ms.bmp_list) {
    in += ms.bmp_list->event_vol_to_ov;
    // Rain on the units is in vol_precip but stays in the units.
    out += ms.bmp_list->event_vol_precip + ms.bmp_list->event_vol_from_ov;
  }
  ms.mass_in_plus_initial = in;
  ms.mass_out_plus_final = out;
  ms.mass_conservation_error = in > 1e-16 ? (in - out) / in : -1.0;
}

void close_event_books(main_state& ms, bool lakes_follow) {
  if (ms.event_done == 0) return;
  ms.event_done = 0;
  ms.vol_infiltrated = 0.0;
  if (ms.inf_redist_on || ms.green_ampt_on || ms.richards_on || ms.multi_layer_ga_on) {
    // What a continued run's hotstart had already infiltrated is no water
    // of this block.
    ms.vol_infiltrated = infiltrated_volume(ms) - ms.vol_infiltrated_carried;
    ms.vol_infiltrated_carried = 0.0;
  }
  if (ms.lakes_on) {
    collect_lake_exchange(ms, lakes_follow);
    if (error_rec.code != 0) return;  // a lake merge stops the run
  }
  measure_final_surface(ms);
  if (ms.soil_redist_on || ms.richards_on) account_soil_columns(ms);
  take_event_values(ms);
  compute_water_balance(ms);
  if (ms.sed_control.erosion_on) account_sediment(ms);
  if (ms.ov_contam_on) account_constituents(ms);
  measure_final_soil_moisture(ms);
  write_event_summary(ms);
  if (!super_quiet && !ms.quiet && ms.tool_mode != 1) std::printf("finished event \n");
  if (ms.fs_summary.is_open()) std::fflush(ms.fs_summary.fp);
  ms.n_events_done += 1;
  hand_over_to_calibrator(ms);
}

}  // namespace

void end_event(main_state& ms) { close_event_books(ms, true); }

void end_block_of_no_event(main_state& ms) { close_event_books(ms, false); }

}  // namespace kavro
