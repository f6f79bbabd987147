// The overland routing step: once per overland interval it decides whether
// any water can move, calls the chosen solver, books the outlet water, keeps
// the maximum depth, advances the overland schedule, checks the depths and
// ends an event run whose runoff is complete.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "channel/channel_routing.h"
#include "framework/error_record.h"
#include "framework/event_volumes.h"
#include "framework/main_state.h"
#include "framework/readers.h"
#include "framework/run_clock.h"
#include "framework/run_warnings.h"
#include "framework/units.h"
#include "hydromet/hydromet_steps.h"
#include "overland/overland_flow.h"
#include "overland/overland_grid_view.h"
#include "overland/overland_steps.h"
#include "subsurface/soil_cell_gates.h"
#include "subsurface/subsurface_steps.h"
#include "transport/transport_seams.h"

namespace kavro {

namespace {

// Result of a scan of the depths and face flows.
struct wet_scan {
  int wet = 0;            // some cell holds water
  int flowing = 0;        // some face carries flow
  long n_flowing = 0;     // cells with a flowing face
  long n_can_flow = 0;    // cells outside channel lakes
  long first_nan = 0;     // first cell with a NaN depth, 0 for none
  bool depths_ok = false; // every cell was scanned and none is negative or NaN
};

wet_scan scan_cells(const main_state& ms) {
  wet_scan s;
  const long n = ms.n_cells;
  const double* h = ms.ov_depth.data();
  const double* qx = ms.ov_qx.data();
  const double* qy = ms.ov_qy.data();
  const bool olake = ms.overland_lake_on && !ms.oland_lake_new.empty();
  const bool clake = ms.lakes_on && !ms.lake_mask.empty();
  long n_wet = 0, n_flowing = 0, n_lake = 0, n_bad = 0, first_nan = n + 1;
#pragma omp parallel for schedule(static) reduction(+ : n_wet, n_flowing, n_lake, n_bad) reduction(min : first_nan) if (n >= parallel_min_items)
  for (long i = 1; i <= n; ++i) {
    if (olake && ms.oland_lake_new[i] > 0) continue;
    if (clake && ms.lake_mask[i] > 0) {
      ++n_lake;
      continue;
    }
    if (h[i] > 1e-16) ++n_wet;
    if (std::fabs(qx[i]) > 1e-16 || std::fabs(qy[i]) > 1e-16) ++n_flowing;
    if (!(h[i] >= 0.0)) ++n_bad;
    if (std::isnan(h[i]) && i < first_nan) first_nan = i;
  }
  // With no lake the scan read every depth: the ADE's entry check, which
  // asks the same of them, need not read them again.
  s.depths_ok = !ms.lakes_on && !ms.overland_lake_on && n_bad == 0;
  s.wet = n_wet > 0;
  s.flowing = n_flowing > 0;
  s.n_flowing = n_flowing;
  s.n_can_flow = n - n_lake;
  s.first_nan = first_nan <= n ? first_nan : 0;
  return s;
}

// The step's flags from a scan; false (error reported) on a NaN depth.
bool scan_and_check(main_state& ms, wet_scan& s, const char* when) {
  ms.ov_cells_wet = ms.ov_faces_flowing = 0;
  if (ms.snow_calibrate_on == 1) {
    if (ms.n_cells >= 1) remove_calibration_water(ms, 1);
    s = wet_scan{};
    return true;
  }
  s = scan_cells(ms);
  if (s.first_nan > 0) {
    std::printf("A non-real overland flow water depth has been detected in cell %ld %s.\n", s.first_nan, when);
    error_rec.code = already_printed_code;
    report_error(error_rec);
    return false;
  }
  ms.ov_cells_wet = s.wet;
  ms.ov_faces_flowing = s.flowing;
  return true;
}

// Snow roughness of long-term runs: the snow value under snow, the loaded
// roughness elsewhere.
void apply_snow_roughness(main_state& ms) {
  if (!ms.long_term_on || ms.snow_roughness_on != 1 || ms.swe.empty() || ms.dist_rough_copy.empty()) return;
  for (long i = 1; i <= ms.n_cells; ++i)
    ms.dist_rough[i] = ms.swe[i] > 1e-16 ? ms.snow_roughness_value : ms.dist_rough_copy[i];
  ms.ov_terms_made = 0;
}

// Ends an event run whose runoff is complete, saying so in the summary and
// on the console.
void end_event_of_completed_runoff(main_state& ms) {
  if (ms.fs_summary.is_open()) {
    std::fprintf(ms.fs_summary.fp, "Rainfall for this event ended. Runoff is complete\n");
    std::fflush(ms.fs_summary.fp);
  }
  ms.event_active = 0;
  ms.event_done = 1;
  ms.keep_running = 0;
  std::printf("Event %3d is over due to completion of runoff \n", ms.event_no);
}

// An event run whose rain has ended and whose cells are dry ends when the
// channels hold less than 1e-4 of the event's rain (all of it: a continued
// run's share and the rain before the cut).
void end_completed_runoff(main_state& ms) {
  if (ms.long_term_on || ms.ov_cells_wet || ms.qln_on || ms.channel_on != 1) return;
  ms.vol_channel_final = channel_water_volume(ms, false);
  if (ms.vol_channel_final >= ms.event_rain_volume * 1e-4) return;
  ms.runoff_complete = 1;
  end_event_of_completed_runoff(ms);
}

// Long-term runs jump over dry periods to the next rain event.
void jump_to_next_event(main_state& ms) {
  if (!ms.long_term_on || ms.any_exfil || ms.overbank_flow_on || ms.ov_faces_flowing) return;
  if (ms.ov_bmp_on) return;  // a storage unit may still release water
  if (ms.event_no < 0 || ms.event_no > ms.event_start_times.size()) return;
  // The dry spell ends with the next event's rain; infiltration and the
  // evapotranspiration of the soil resume there. (The current event's own
  // start lies in the past: a clock set to it would never fire again.) After
  // the last event nothing comes: its own start is kept. A run that starts
  // in a dry spell (one continuing another cut between events) is before
  // its first event and jumps to it, as the run it continues does.
  const std::optional<double> next = next_event_start_time(ms);
  if (!next && ms.event_no < 1) return;
  ms.runoff_active = 0;
  still_overland_faces(ms);
  ms.precip_period_end = next.value_or(ms.event_start_times[ms.event_no]);
  ms.qout = ms.qout_cycle = 0.0;
  ms.pc_prev_outlet_vol = ms.pc_prev_span = 0.0;
  ms.precip_period_start = ms.precip_period_end - ms.precip_period;
  const bool soil_between = ms.richards_on || ms.gw_simulation_on || ms.inf_redist_on;
  // A run whose weather has ended during its last event steps no more
  // hours: the next hour is the one an hour's step would set (a clock set
  // from the one parked at the end of the weather would never come round
  // again).
  const double next_hour = weather_ended(ms) ? ms.now + ms.lt_et_interval_days : ms.next_lt_et_time;
  const double last_soil_update = ms.last_infil_time;
  if (soil_between && ms.ov_cells_wet) {
    // A dry step before this one may have put the infiltration clock to
    // sleep until the next event (its span then starts in the future). Water
    // back on a cell (a sewer outfall, a retention pond refilled) wakes it
    // here: the span starts now, or the next update would infiltrate over a
    // negative span and draw the pond's depth back out of the soil.
    ms.last_infil_time = std::min(ms.last_infil_time, ms.now);
    ms.next_infil_time = next_hour;
    ms.infil_interval = ms.lt_et_interval;
    ms.infil_interval_days = ms.lt_et_interval_days;
    ms.next_et_time = ms.next_infil_time;
    ms.et_interval = ms.infil_interval;
    ms.et_interval_days = ms.infil_interval_days;
  } else {
    ms.next_infil_time = ms.precip_period_end;
    ms.last_infil_time = ms.precip_period_start;
  }
  if (ms.gw_simulation_on) {
    const double g = ms.gw_timestep;
    // While the channel network still carries water the groundwater keeps
    // its schedule; otherwise it restarts on its own time step.
    const bool present = ms.chan_active != 0;
    if (ms.infil_interval > g) {
      if (!present) {
        ms.gw_interval = g;
        ms.gw_interval_days = g / seconds_per_day;
        ms.next_gw_time = std::min(ms.now, next_hour);
      }
      // The soil steps with the aquifer, as a whole number of passes.
      ms.infil_interval = whole_passes_interval(ms, ms.gw_interval);
      ms.infil_interval_days =
          ms.infil_interval == ms.gw_interval ? ms.gw_interval_days : ms.infil_interval / seconds_per_day;
      ms.next_infil_time = ms.now + ms.infil_interval_days;
      // Its span runs from its last update: the start of the next event's
      // first rain period, set above for a soil asleep until that event,
      // lies ahead, and a span ending now would run backwards in time.
      ms.last_infil_time = std::min(last_soil_update, ms.now);
    } else if (!present) {
      ms.gw_interval = g;
      ms.gw_interval_days = g / seconds_per_day;
      ms.next_gw_time = ms.now;
    }
  }
  if (ms.ov_contam_on) {
    ms.next_ov_contam_time = ms.next_infil_time;
    ms.ov_contam_interval = ms.infil_interval;
    ms.ov_contam_interval_days = ms.infil_interval_days;
  }
}

}  // namespace

overland_grid_view make_overland_view(main_state& ms) {
  overland_grid_view g;
  g.n = ms.n_cells;
  g.dx = ms.dx;
  g.z = ms.elevation.data();
  g.right = ms.rightcon.data();
  g.below = ms.belowcon.data();
  g.left = ms.leftcon.data();
  g.above = ms.abovecon.data();
  g.ret = ms.retent_dep.data();
  g.rough = ms.dist_rough.data();
  g.kexp = ms.roughness_exp.data();
  g.inv_dx = 1.0 / ms.dx;
  g.inv_rough = ms.ov_inv_rough.data();
  g.ret_uniform = ms.ov_ret_uniform != 0;
  g.ret_value = ms.ov_ret_value;
  g.no_decay = ms.ov_no_decay != 0;
  g.dike_on = ms.dike_on && !ms.dike_mask.empty();
  g.dike = ms.dike_mask.data();
  g.olake_on = ms.overland_lake_on && !ms.oland_lake_new.empty() && ms.n_olakes > 0;
  g.olake_id = ms.oland_lake_new.data();
  g.olakes = ms.olake_table.data();
  g.clake_on = ms.lakes_on && !ms.lake_mask.empty() && ms.n_lakes > 0;
  g.lmask = ms.lake_mask.data();
  g.lelev = ms.lake_elev.data();
  g.olake_area = ms.olake_area.size() >= ms.n_olakes && ms.n_olakes > 0 ? ms.olake_area.data() : nullptr;
  g.clake_area = ms.clake_face_area.size() >= ms.n_lakes && ms.n_lakes > 0 ? ms.clake_face_area.data() : nullptr;
  g.wet_on = ms.wetlands_on && !ms.wetland_mask.empty();
  g.wmask = ms.wetland_mask.data();
  g.wet = ms.wetland_table.data();
  g.snow_on = ms.route_lat_snow_on == 1 && !ms.swe.empty() && !ms.snap_kavro_params.empty();
  g.swe = ms.swe.data();
  g.snap = ms.snap_kavro_params.empty() ? nullptr : ms.snap_kavro_params.rows();
  g.snow_darcy = ms.snow_darcy;
  g.block_on = ms.ovr_flow_block_on && !ms.ovr_flow_block.empty() && !ms.ovr_flow_block_frac.empty();
  g.bfrac = ms.ovr_flow_block_frac.empty() ? nullptr : ms.ovr_flow_block_frac.rows();
  g.bcell = ms.ovr_flow_block.data();
  g.bnd_on = ms.ov_boundary_on && !ms.boundary_type.empty();
  g.btype = ms.boundary_type.data();
  g.general = g.dike_on || g.olake_on || g.clake_on || g.wet_on || g.snow_on || g.block_on || g.bnd_on;
  return g;
}

namespace {

// The solvers' work arrays, made at the first routing call of a run.
void make_work_arrays(main_state& ms) {
  const long n = ms.n_cells;
  for (dvec* v : {&ms.ov_qx, &ms.ov_qy})
    if (v->size() != n) v->allocate(n);
  for (dvec* v : {&ms.ov_vol_x, &ms.ov_vol_y, &ms.ov_depth_pred, &ms.ov_q_pred, &ms.ov_face_cap, &ms.ov_q_raw,
                  &ms.ov_level_cap, &ms.ov_q_free, &ms.ov_clip, &ms.explicit_saved_depth, &ms.ov_outflow_depth,
                  &ms.boundary_value})
    v->allocate(n);
  for (dvec* v : {&ms.ov_aux_depth, &ms.ov_depth_new, &ms.ov_mann_exp})
    if (v->size() != n) v->allocate(n);
  ms.ov_face_flag.allocate(n);
  if (ms.n_olakes > 0) {
    ms.olake_dv.allocate(ms.n_olakes);
    ms.olake_available.allocate(ms.n_olakes);
    ms.olake_area.allocate(ms.n_olakes);
    ms.olake_call_level.allocate(ms.n_olakes);
  }
  if (ms.n_lakes > 0) {
    ms.clake_face_area.allocate(ms.n_lakes);
    ms.clake_call_level.allocate(ms.n_lakes);
    ms.clake_call_volume.allocate(ms.n_lakes);
    ms.explicit_saved_lake_elev.allocate(ms.n_lakes);
    ms.explicit_saved_lake_volume.allocate(ms.n_lakes);
  }
  // Four values per chunk: the ADE stability scan keeps an index and a cell
  // per direction.
  ms.ov_sum_chunks.assign(static_cast<size_t>(4 * sum_chunk_count(1, n)), 0.0);
}

// The terms the plain face kernels read in place of the roughness and the
// retention: 1/n per cell (a multiplication per face instead of a
// division), and whether the retention is one value and the roughness
// decays nowhere, so that those arrays need not be read at all.
void make_face_terms(main_state& ms) {
  const long n = ms.n_cells;
  if (ms.dist_rough.size() != n || ms.retent_dep.size() != n || ms.roughness_exp.size() != n) return;
  if (ms.ov_inv_rough.size() != n) ms.ov_inv_rough.allocate(n);
  const double* rough = ms.dist_rough.data();
  const double* ret = ms.retent_dep.data();
  const double* kexp = ms.roughness_exp.data();
  double* inv = ms.ov_inv_rough.data();
  long n_other_ret = 0, n_decay = 0;
#pragma omp parallel for schedule(static) reduction(+ : n_other_ret, n_decay) if (n >= parallel_min_items)
  for (long i = 1; i <= n; ++i) {
    inv[i] = 1.0 / rough[i];
    if (ret[i] != ret[1]) ++n_other_ret;
    if (kexp[i] != 0.0) ++n_decay;
  }
  inv[0] = 0.0;  // no cell: a closed face multiplies by it
  ms.ov_ret_uniform = n_other_ret == 0;
  ms.ov_ret_value = ret[1];
  ms.ov_no_decay = n_decay == 0;
  ms.ov_terms_made = 1;
}

}  // namespace

void prepare_overland_arrays(main_state& ms) {
  const long n = ms.n_cells;
  if (n <= 0) return;
  if (ms.ov_vol_x.size() != n) make_work_arrays(ms);
  if (!ms.ov_terms_made) make_face_terms(ms);
}

double take_clipped(main_state& ms, long n_clipped) {
  if (n_clipped == 0) return 0.0;
  double* clip = ms.ov_clip.data();
  const double area = ms.dx * ms.dx;
  const double made = fixed_chunk_sum(1, ms.n_cells, [&](long i) { return clip[i] * area; }, ms.ov_sum_chunks);
  std::fill(clip, clip + ms.n_cells + 1, 0.0);
  return made;
}

double ade_pc_held_share(const main_state& ms) {
  return ms.pc_face_volume_total > 0.0 ? 100.0 * ms.pc_held_volume_total / ms.pc_face_volume_total : 0.0;
}

double ade_pc_mean_courant(const main_state& ms) {
  return ms.pc_moved_volume_total > 0.0 ? ms.pc_courant_volume_total / ms.pc_moved_volume_total : 0.0;
}

bool warn_ade_pc_step(const main_state& ms) {
  if (ms.overtype != 3) return false;
  const double share = ade_pc_held_share(ms), courant = ade_pc_mean_courant(ms);
  const double step = ms.run_params.timestep;
  const bool held = share > ade_pc_held_warning_percent, late = courant > ade_pc_courant_warning;
  if (held)
    warn(format_string("Warning: OVERTYPE ade-pc with TIMESTEP %g s held back %.2f percent of the water its faces "
                       "would carry (above %g percent): it drains less than the ADE would at this step; a shorter "
                       "TIMESTEP or OVERTYPE ade drains it (the README's \"Choosing an overland scheme\").\n",
                       step, share, ade_pc_held_warning_percent));
  if (late)
    warn(format_string("Warning: OVERTYPE ade-pc with TIMESTEP %g s moved its face flow at a mean Courant number "
                       "of %.3f (above %g): its one pass per direction carries the wave late and swings its outflow "
                       "at this step; a shorter TIMESTEP or OVERTYPE ade follows it (the README's \"Choosing an "
                       "overland scheme\").\n",
                       step, courant, ade_pc_courant_warning));
  return held || late;
}

void depth_varied_roughness(long count, const dvec& n, const dvec& k, const dvec& h, dvec& out) {
  const double* nn = n.data();
  const double* kk = k.data();
  const double* hh = h.data();
  double* o = out.data();
#pragma omp parallel for schedule(static) if (count >= parallel_min_items)
  for (long i = 1; i <= count; ++i) o[i] = nn[i] * std::exp(-kk[i] * hh[i]);
}

void track_max(const dvec& source, dvec& destination, long n) {
  const double* s = source.data();
  double* d = destination.data();
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
  for (long i = 1; i <= n; ++i) d[i] = std::max(d[i], s[i]);
}

// The largest depth each cell has held: a lake's cell keeps no sheet of its
// own, its water stands at the lake's level (before, the flood grid kept
// the depth it started with there: 0.05 m under 3.44 m of lake).
void track_flood_depths(main_state& ms) {
  if (!ms.flood_grid_on || ms.flood_depth_max.empty()) return;
  track_max(ms.ov_depth, ms.flood_depth_max, ms.n_cells);
  if (!ms.lakes_on && !ms.overland_lake_on) return;
  for (long i = 1; i <= ms.n_cells; ++i)
    if (is_channel_lake_cell(ms, i) || in_overland_lake(ms, i))
      ms.flood_depth_max[i] = std::max(ms.flood_depth_max[i], current_cell_depth(ms, i));
}

void still_overland_faces(main_state& ms) {
  for (dvec* v : {&ms.ov_qx, &ms.ov_qy, &ms.ov_vol_x, &ms.ov_vol_y}) std::fill(v->begin(), v->end(), 0.0);
}

void overland_route_step(main_state& ms) {
  // The first pass of a run continuing one that ended in the very pass its
  // runoff was complete steps nothing (that run stepped it) and, unless its
  // own gauge rains again, ends the event, as the run that was not cut ended
  // there (before, the continued run took one pass more, and its end files
  // held the state a step later).
  if (ms.loop_pass == 1 && ms.runoff_complete && !ms.rain_active && !ms.long_term_on && !ms.qln_on) {
    end_event_of_completed_runoff(ms);
    return;
  }
  if (std::fabs(ms.now - ms.precip_period_end) >= ms.time_tol) return;
  // The span the rain step booked, to the millisecond: a span taken from the
  // difference of two day numbers is off by up to 1e-5 s, and the outlet
  // would drain over a span other than the one the rain fell in.
  const double dt = seconds_between(ms.precip_period_start, ms.now);
  ms.ov_outlet_vol = 0.0;
  if (ms.n_cells > 0 && !ms.ov_depth.empty()) {
    prepare_overland_arrays(ms);
    apply_snow_roughness(ms);
    wet_scan s;
    if (!scan_and_check(ms, s, "after applying overland boundary conditions and overland pumping")) return;
    // With channels the outlet discharge is the channel routing's: it keeps
    // its value between channel steps.
    if (ms.channel_on == 0) ms.qout = ms.qout_cycle = 0.0;
    const double pc_prev_vol = ms.pc_prev_outlet_vol, pc_prev_span = ms.pc_prev_span;
    ms.pc_prev_outlet_vol = ms.pc_prev_span = 0.0;
    // The lake-activity flag tells of this step's exchange only: the channel
    // interval of a dry spell shortens while lakes trade water with cells.
    ms.lake_overland_exchange_on = 0;
    if (book_lake_exchange(ms, false)) ms.lake_overland_exchange_on = 1;
    if (ms.ov_cells_wet || ms.ov_faces_flowing) {
      ms.ov_entry_checked = s.depths_ok && ms.overtype != 1 ? 1 : 0;  // read by the ADE entry
      if (ms.overtype == 1) {
        ov_route_explicit(ms, dt);
      } else if (ov_route_ade(ms, dt) < 0.0) {
        return;
      }
      const double v = ms.ov_outlet_vol;
      track_flood_depths(ms);
      ms.ov_toggle = ms.ov_toggle == 1 ? 2 : 1;
      if (ms.channel_on == 0) {
        ms.vol_discharge_acc += v;
        ms.vol_discharge_total += v;
        if (ms.ov_contam_on) ms.ov_outlet_vol_con += v;
        ms.qout = v / dt;
        // ADE-PC alternates its sweep order from call to call and the
        // outlet flow of a call swings with it about the plane's discharge
        // (x first low, y first high): the event peak reads the two calls
        // of a cycle together.
        if (ms.overtype == 3) {
          ms.qout_cycle = (pc_prev_vol + v) / (pc_prev_span + dt);
          ms.pc_prev_outlet_vol = v;
          ms.pc_prev_span = dt;
        }
      }
      ++ms.ov_route_count;
      ++ms.n_ov_routings;
    } else {
      // No call: no water crossed a face over this span. The ADE's span
      // volumes, which the constituent transport reads in place of the
      // flows where lakes are on, still hold the last call's, maybe hours
      // old (a lake cell's face is not scanned): they would carry mass
      // through faces no water crossed.
      still_overland_faces(ms);
    }
    if (s.n_can_flow > 0 && static_cast<double>(s.n_flowing) / static_cast<double>(s.n_can_flow) > 1e-16 &&
        ms.sed_control.erosion_on == 1 && ms.sed_transport_mode == 1) {
      ov_sediment_transport(ms, dt);
      book_overland_sediment_step(ms);
    }
    if (ms.overland_lake_on) ms.olake_event_flag = 1;
    if (book_lake_exchange(ms, false)) ms.lake_overland_exchange_on = 1;
  }
  ms.precip_period_start = ms.now;
  ms.precip_period_end = ms.now + ms.precip_period;
  if (ms.rain_active || ms.n_cells <= 0 || ms.ov_depth.empty()) return;
  wet_scan s;
  if (!scan_and_check(ms, s, "after overland flow routing")) return;
  end_completed_runoff(ms);
  jump_to_next_event(ms);
}

}  // namespace kavro
