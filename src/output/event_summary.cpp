// The event report appended to the run log at the end of every event: how
// the event was driven, its peak, its water volumes (m3) and their balance,
// the Richards and groundwater balances, the constituent and sediment
// budgets, warnings, and what the run read, simulated and wrote.
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/main_state.h"
#include "framework/readers.h"
#include "framework/run_warnings.h"
#include "output/event_summary.h"
#include "output/output_steps.h"
#include "subsurface/infiltration.h"

namespace kavro {

namespace {

// The station of a weather file: the leading run of capital letters.
std::string station_name(const std::string& text) {
  // Copying stops at the first character outside A to Z, so "BOSTON94.dat" gives "BOSTON". A name
  // that begins with a lower-case letter, a digit or a path separator gives an empty string, and
  // the heading then prints a blank where the station belongs.
  std::string name;
  for (char c : text) {
    if (c < 'A' || c > 'Z') break;
    name += c;
  }
  return name;
}

// Two headings share this function. An event run gets a title and a start time and returns early;
// the rest applies to long-term runs, where each block also names its event number and the
// hydrometeorological record behind it.
void write_heading(std::FILE* f, const main_state& ms) {
  // The rule separates a block from the one above it, so the first event of a long-term run, with
  // nothing of its own above it, goes without.
  if (ms.long_term_on && ms.event_no > 1)
    std::fprintf(f, "\n\n------------------------------------------------------------------------------\n");
  if (!ms.long_term_on) {
    std::fprintf(f, "         KAVRO EVENT RUNOFF SIMULATION SUMMARY\n");
    std::fprintf(f, "            Event began on %2.2d/%2.2d/%4.4d at %2.2d:%2.2d\n", ms.event_month, ms.event_day,
                 ms.event_year, ms.event_hour, ms.event_minute);
    return;
  }
  // The block a long-term run opens with, from its start to its first
  // rain, is EVENT 0 however the start is given: a START_DATE may pass over
  // the file's first events (the block then closes before the first event
  // kept, first_event_index), and the events after it keep their numbers.
  const long number = ms.event_no < ms.first_event_index ? 0L : static_cast<long>(ms.event_no);
  // With a first_event_index of 3, the block closed at event_no 2 is headed EVENT 0 and the next
  // one, at event_no 3, is headed EVENT 3.
  std::fprintf(f, "       KAVRO LONG-TERM RUNOFF SIMULATION SUMMARY- EVENT %ld\n", number);
  // The start comes from a stored time, but the end on the next line is simply ms.now. The summary
  // therefore has to be written while the clock still stands at the end of the event; advancing it
  // first would print a wrong end date.
  std::fprintf(f, "Event began on strict Julian date:                    %16.8lf\n", ms.event_start_time);
  std::fprintf(f, "Event ended on strict Julian date:                    %16.8lf\n", ms.now);
  std::fprintf(f, "Event began on %2.2ld/%2.2ld/%4.4ld at %2.2ld:%2.2ld  GMT %3.1f hours.\n\n",
               static_cast<long>(ms.event_month), static_cast<long>(ms.event_day), static_cast<long>(ms.event_year),
               static_cast<long>(ms.event_hour), static_cast<long>(ms.event_minute), ms.gmt_offset);
  // The temporary string returned by station_name lives until the end of the whole print
  // statement, so its c_str() is valid here. Keeping that pointer for later use would leave it
  // dangling.
  if (ms.hmet_samson_on)
    std::fprintf(f, "KAVRO used NCDC/SAMSON hydrometeorological data from the %s station\n",
                 station_name(ms.hmet_station_name).c_str());
  if (ms.hmet_surfaways_on) std::fprintf(f, "KAVRO used NCDC/Surface Airways hydrometeorological data.\n");
  std::fprintf(f, "Hydrometeorology data began on: %2.2d/%2.2d/%4d at %2d:00\n", ms.hmet_begin_month, ms.hmet_begin_day,
               ms.hmet_begin_year, ms.hmet_begin_hour);
  std::fprintf(f, "and ended on:                   %2.2d/%2.2d/%4d at %2d:00\n", ms.hmet_end_month, ms.hmet_end_day,
               ms.hmet_end_year, ms.hmet_end_hour);
  std::fprintf(f, "The following number of hydromet. data points were repaired:%d\n", ms.n_hmet_repaired);
  if (ms.et_calc_penman_on) std::fprintf(f, "Penman-Montieth evapotranspiration was calculated.\n");
  if (ms.et_calc_deardorff_on) std::fprintf(f, "Deardorff bare-soil evaporation was calculated.\n");
  if (ms.sacramento_on) std::fprintf(f, "Sacramento soil moisture accounting was used.\n");
  std::fprintf(f, "\n");
}

// Prints settings and rain timing only and changes no state. The rain source, the units and the
// time step come from the run's switches, while the count of rain steps and the start of rain
// belong to the block being closed.
void write_driving(std::FILE* f, const main_state& ms) {
  if (ms.uniform_rain_on)
    std::fprintf(f, "   With uniform rainfall of %6.1lf mm/h for %6.1lf minutes.\n\n", ms.rain_intensity,
                 ms.rain_duration);
  // The gauge and radar phrases carry no newline: they are the first half of a sentence that the
  // inverse-distance or Thiessen line completes. A new interpolation method needs its own ending
  // here, or the units line would run on directly after the phrase.
  if (ms.rain_gauge_on) std::fprintf(f, "With raingage data ");
  if (ms.radar_mode == 2) std::fprintf(f, "With radar-rainfall estimates ");
  if (ms.rain_inv_distance_on) std::fprintf(f, "using inverse-distance squared interpolation.\n\n");
  if (ms.rain_thiessen_on) std::fprintf(f, "using Thiessen polygon interpolation.\n\n");
  // Nothing is converted here. Zero means the input was already metric, and any other value only
  // reports that feet were turned into metres.
  if (ms.units_flag == 0)
    std::fprintf(f, "elevation and gridsize are in meters\n");
  else
    std::fprintf(f, "elevation and gridsize were converted from feet to meters\n");
  std::fprintf(f, "timestep                                   %5.1lf seconds\n", ms.dt);
  // The water content is held as a fraction and shown as a percentage, so 0.25 prints as 25.00.
  if (ms.long_term_on)
    std::fprintf(f, "initial basin-averaged soil water content: %5.2lf percent\n", ms.init_basin_soil_water * 100.0);
  std::fprintf(f, "number of timesteps with rain:             %d\n", ms.n_rain_steps);
  // A block without rain has no time when it began. Rain that falls from
  // the first step (booked at the start, step 0) began at 0, never before.
  const double began = ms.n_rain_steps > 0 ? std::max(0.0, ms.rain_start_min - ms.dt / 60.0) : 0.0;
  // One time step is taken off the recorded time to give the start of the first wet step. With a
  // 30 s step and rain_start_min at 10, the line shows 9.50; with rain_start_min at 0 the
  // difference of -0.5 is raised to 0.00.
  std::fprintf(f, "elapsed time when rain began:              %5.2lf\n \n", began);
}

// The date lines are printed only for a positive peak, because an event without flow has no moment
// to report. The discharge line is always printed, so such an event still shows 0.0000 and the
// report keeps its shape.
void write_peak(std::FILE* f, const main_state& ms) {
  if (ms.event_peak_q > 0.0) {
    std::fprintf(f, "peak occured on strict Julian date:       %16.8lf\n", ms.peak_time);
    std::fprintf(f, "date/time of peak discharge:              %d/%d/%d  %d:%2.2d:%2.2d\n", ms.peak_month, ms.peak_day,
                 ms.peak_year, ms.peak_hour, ms.peak_minute, ms.peak_second);
  }
  std::fprintf(f, "Event peak discharge (cubic meters per second):  %12.4lf\n\n", ms.event_peak_q);
}

// Lists the water volumes in the order of the balance: what was there at the start, what came in,
// what left or moved between stores. It adds up no balance itself; the error is taken from the
// books in write_mass_conservation.
void write_volumes(std::FILE* f, const main_state& ms) {
  const bool chan = ms.channel_on == 1;
  std::fprintf(f, "Note: all volumes in cubic meters.\n");
  if (ms.lakes_on) std::fprintf(f, "initial volume in lakes               %16.1lf\n", ms.vol_lakes_init);
  std::fprintf(f, "initial volume of overland flow:      %16.1lf\n", ms.vol_overland_init);
  if (chan) std::fprintf(f, "initial volume in channels:           %16.1lf\n", ms.vol_channel_init);
  if (ms.storm_sewer_on) std::fprintf(f, "initial volume in sub-surface drains: %16.1lf\n \n", ms.vol_drains_init);
  std::fprintf(f, "initial liquid-equiv. volume of snow: %16.1lf\n \n", ms.vol_snow_init);
  std::fprintf(f, "volume of melt water:                 %16.1lf\n \n", ms.vol_melt_init);
  // Interception is added back to vol_precip here, so the printed rainfall already holds the
  // amount on the next line. With 950 m3 in vol_precip and 50 m3 intercepted, the lines read 1000
  // and 50; adding the two would count the interception twice.
  std::fprintf(f, "volume of rainfall to overland:      %16.1lf\n", ms.vol_precip + ms.vol_interception);
  std::fprintf(f, "volume of interception:              %16.1lf\n", ms.vol_interception);
  if (ms.sacramento_on) {
    std::fprintf(f, "volume of base flow from Sacramento:   %16.1lf\n", ms.vol_sac_baseflow);
    std::fprintf(f, "volume of subsurface at event start:   %16.1lf\n", ms.vol_subsurface_start);
    std::fprintf(f, "volume of subsurface at event end:     %16.1lf\n", ms.vol_subsurface_end);
    // This is the same value as the direct evaporation line that follows the Sacramento block. The
    // two lines are one loss under two labels and must not be summed.
    std::fprintf(f, "volume of et removed water:            %16.1lf\n", ms.vol_direct_evap);
    std::fprintf(f, "volume of infil water SAC recieves:    %16.1lf\n", ms.vol_sac_infil);
  }
  std::fprintf(f, "volume of direct evaporation:        %16.1lf\n", ms.vol_direct_evap);
  std::fprintf(f, "volume of infiltrated water:         %16.1lf\n", ms.vol_infiltrated);
  std::fprintf(f, "volume of water exfiltrated:         %16.1lf\n", ms.vol_exfil);
  std::fprintf(f, "volume of discharge:                 %16.1lf\n", ms.vol_discharge);
  // The water a snow calibration took off the surface left the event.
  if (ms.snow_calibrate_on)
    std::fprintf(f, "volume removed by SNOW_CALIBRATE:    %16.1lf\n", ms.vol_snow_calib_removed);
  if (ms.soil_redist_on) std::fprintf(f, "volume of groundwater recharge:      %16.1lf\n", ms.vol_gw_recharge);
  if (chan) {
    // The lateral flow totals run on across events, so the event's share is the total less its
    // value at the start: 1200 less 900 gives 300 m3. For the outflow the subtraction is turned
    // round, since its total is negative: -900 at the start less -1200 now also gives 300.
    std::fprintf(f, "net volume of lateral inflow:        %16.1lf\n",
                 ms.vol_lat_inflow_total - ms.vol_lat_inflow_total_at_start);
    std::fprintf(f, "lateral flow into channel            %16.1lf\n",
                 ms.vol_lat_into_chan_total - ms.vol_lat_into_chan_total_at_start);
    // The outflow total is kept negative: the line shows a positive outflow.
    std::fprintf(f, "lateral flow out of channel          %16.1lf\n",
                 ms.vol_lat_out_of_chan_total_at_start - ms.vol_lat_out_of_chan_total);
  }
  // The exchange between stream and aquifer needs channels with stream losses switched on. With
  // the Sacramento model these two lines are left out, and base flow is reported by that model's
  // own block above.
  if (ms.channel_on && ms.stream_loss_on && !ms.sacramento_on) {
    std::fprintf(f, "volume of gw to chan:                %16.1lf\n", ms.vol_gw_to_chan);
    std::fprintf(f, "volume of water from chan to gw:     %16.1lf\n", ms.vol_chan_to_gw);
  }
  // Lake exchanges are listed only in a run that also has channels, whereas the initial and final
  // lake volumes need the lake switch alone. The two groundwater lines inside need m_lake_on as
  // well.
  if (ms.channel_on && ms.lakes_on) {
    std::fprintf(f, "volume precip to lake:               %16.1lf\n", ms.vol_precip_lake);
    std::fprintf(f, "volume overland to lake:             %16.1lf\n", ms.vol_overland_to_lake);
    std::fprintf(f, "volume overland from lake:           %16.1lf\n", ms.vol_overland_from_lake);
    if (ms.m_lake_on) {
      std::fprintf(f, "volume of gw to lakes:               %16.1lf\n", ms.vol_gw_to_lakes);
      std::fprintf(f, "volume of water from lakes to gw:    %16.1lf\n", ms.vol_lakes_to_gw);
    }
  }
  if (chan) {
    std::fprintf(f, "volume of stream point sources:      %16.1lf\n", ms.vol_stream_point_sources);
    std::fprintf(f, "volume of stream point sinks:        %16.1lf\n", ms.vol_stream_point_sinks);
    std::fprintf(f, "volume of lake point sources:        %16.1lf\n", ms.vol_lake_point_sources);
    std::fprintf(f, "volume of lake point sinks:          %16.1lf\n", ms.vol_lake_point_sinks);
    std::fprintf(f, "volume of lake evaporation:          %16.1lf\n", ms.vol_lake_evap);
  }
  if (ms.long_term_on && ms.richards_on) std::fprintf(f, "volume of total evaporation:         %16.1lf\n", ms.vol_evap);
  std::fprintf(f, "volume from overland point sources:  %16.1lf\n", ms.vol_ov_point_sources);
}

// Each group appears only if its feature is on, but the blank line at the end is always written,
// so the final volumes start apart from whatever came before.
void write_boundaries_and_networks(std::FILE* f, const main_state& ms) {
  // Specified heads can come from either switch, so the two head lines are shared. The slope and
  // discharge lines belong to ov_boundary_on alone and stay out when only xybdyinput_ovdep_on is
  // set.
  if (ms.ov_boundary_on || ms.xybdyinput_ovdep_on) {
    std::fprintf(f, "\n");
    std::fprintf(f, "Volume to specified head (out):      %16.1lf\n", ms.vol_ov_head_bound_out);
    std::fprintf(f, "Volume from specified head (in):     %16.1lf\n", ms.vol_ov_head_bound_in);
    if (ms.ov_boundary_on) {
      std::fprintf(f, "Volume to specified slope (out):     %16.1lf\n", ms.vol_ov_slope_bound_out);
      std::fprintf(f, "Volume from specified discharge (in):%16.1lf\n", ms.vol_ov_q_bound_in);
      std::fprintf(f, "Volume to specified discharge (out): %16.1lf\n", ms.vol_ov_q_bound_out);
      std::fprintf(f, "Volume of specified discharge unmet: %16.1lf\n", ms.vol_ov_q_bound_unmet);
    }
    std::fprintf(f, "\n");
  }
  if (ms.ov_bmp_on) {
    // When bmp_list is null the reference is bound to this value-initialised record, so the lines
    // below need no null checks. The record must be declared before the reference and live as long
    // as it does.
    const bmp_record empty{};
    // The figures come from the one record that bmp_list points at; nothing here walks on to
    // further records or adds them up.
    const bmp_record& b = ms.bmp_list ? *ms.bmp_list : empty;
    std::fprintf(f, "\n");
    std::fprintf(f, "Volume of precip to the BMPs:        %16.1lf\n", b.event_vol_precip);
    std::fprintf(f, "Volume to BMPs from overland:        %16.1lf\n", b.event_vol_from_ov);
    std::fprintf(f, "Volume from BMPs to overland:        %16.1lf\n", b.event_vol_to_ov);
    // The seepage is labelled by where it went: into the soil columns, or
    // below them (to the aquifer, or out of a run without one).
    if (unit_seepage_sink(ms) == seepage_sink::soil)
      std::fprintf(f, "Volume from BMPs to the soil:        %16.1lf\n", b.event_vol_seep);
    else
      std::fprintf(f, "Volume from BMPs to groundwater:     %16.1lf\n", b.event_vol_seep);
  }
  // Both drain blocks below read this one reference, so it is set up ahead of them. With a null
  // ms.drain it is bound to the empty network, and the lines are still printed instead of a null
  // pointer being read.
  const drain_network empty_drain{};
  const drain_network& d = ms.drain ? *ms.drain : empty_drain;
  if (ms.storm_sewer_on) {
    std::fprintf(f, "overland inputs to superlink:        %16.1lf\n", ms.vol_overland_to_superlink);
    std::fprintf(f, "volume of superlink to overland:     %16.1lf\n", ms.vol_superlink_to_overland);
    if (ms.channel_on) std::fprintf(f, "volume of superlink to channels:     %16.1lf\n", ms.vol_superlink_to_channel);
    if (ms.superlink_tiles_on) std::fprintf(f, "volume of gw to tile drains:         %16.1lf\n", ms.vol_gw_to_tile);
    // When both networks run, this figure appears twice: here as an input to the superlink system
    // and below as an outflow of the other drains. It is one transfer seen from each side.
    if (ms.storm_drain_on) std::fprintf(f, "volume from non superlink drains:    %16.1lf\n", d.drain_to_superlink_vol);
  }
  if (ms.storm_drain_on) {
    std::fprintf(f, "overland inputs to non superlink drains:        %16.1lf\n", d.ov_to_drain_vol);
    std::fprintf(f, "volume of non superlink drains to overland:     %16.1lf\n", d.drain_to_ov_vol);
    if (ms.channel_on) std::fprintf(f, "volume of non superlink drains to channels:     %16.1lf\n", d.drain_to_chan_vol);
    if (d.tile_drains_on) std::fprintf(f, "volume of gw to non superlink tile drains:      %16.1lf\n", d.gw_to_drain_vol);
    if (ms.storm_sewer_on) std::fprintf(f, "volume of non superlink drains to superlink:    %16.1lf\n", d.drain_to_superlink_vol);
  }
  std::fprintf(f, "\n");
}

// Besides printing the volumes left at the end of the block, this raises a run warning when an
// event run finishes with snow on the ground. Calling it twice for the same event would therefore
// do more than repeat some lines.
void write_final_volumes(std::FILE* f, const main_state& ms) {
  if (ms.lakes_on) std::fprintf(f, "volume remaining in lakes            %16.1lf\n", ms.vol_lakes_final);
  std::fprintf(f, "volume remaining on surface:         %16.1lf\n", ms.vol_surface_final);
  if (ms.channel_on == 1) std::fprintf(f, "final volume in channels (cu. m):    %16.1lf\n", ms.vol_channel_final);
  if (ms.storm_sewer_on) std::fprintf(f, "volume remaining in drains:          %16.1lf\n", ms.vol_drains_final);
  std::fprintf(f, "final volume of snow (cu. m):        %16.1lf\n \n", ms.vol_snow_final);
  std::fprintf(f, "final volume of melt water (cu. m):  %16.1lf\n \n", ms.vol_melt_final);
  // Snow still on the ground is a warning of the run's end: an event run
  // ends with its event, a long-term run's final summary gives it.
  if (!ms.long_term_on && ms.vol_snow_final > 0.0)
    warn(format_string("Warning: snow left on the ground at the end of the run: %.1f m3.\n", ms.vol_snow_final));
}

// A block into which nothing entered is marked -1 by the books: it has
// nothing to lose, so its error is 0 unless water came out of it anyway.
bool nothing_entered(const main_state& ms) { return ms.mass_conservation_error == -1.0; }

// Water that left or stayed in a block into which nothing entered was made by
// the step: the percentage has no denominator, so it is shown as -100 %
// (mass gained) and named, never as a closed 0 %. A millilitre is round-off.
bool made_from_nothing(const main_state& ms) {
  // Both conditions are needed. After an event with input this is false however much water came
  // out; after one without input, 0.5 m3 gives true and 0.0000001 m3 gives false.
  return nothing_entered(ms) && ms.mass_out_plus_final > 1e-6;
}

// Reports the balance error held in the books without recomputing it from the two mass totals
// printed below it. The marker for an event without input is first translated, so that it is not
// shown as a plain error of -100 percent.
void write_mass_conservation(std::FILE* f, const main_state& ms) {
  const bool nothing_in = nothing_entered(ms);
  // Three cases are told apart. No input but 0.5 m3 out gives -1, shown as -100 percent; no input
  // and nothing out gives 0; otherwise the stored fraction is used, so 0.002 prints as 0.200000
  // percent. The made_from_nothing test has to come first, because nothing_in is true in that case
  // too.
  const double e = made_from_nothing(ms) ? -1.0 : nothing_in ? 0.0 : ms.mass_conservation_error;
  std::fprintf(f, "mass conservation error:                         %9.6lf percent\n", e * 100.0);
  if (e < 0.0)
    std::fprintf(f, "Note: negative mass conservation error indicates mass was gained.\n");
  else
    std::fprintf(f, "Note: positive mass conservation error indicates mass was created.\n");
  std::fprintf(f, "Mass input + original mass:           %9.6lf m3\n", ms.mass_in_plus_initial);
  std::fprintf(f, "Mass output + final mass:             %9.6lf m3\n", ms.mass_out_plus_final);
  std::fprintf(f, "mass cleanup error from overland:     %9.6lf m3\n", ms.ov_cleanup_error);
  std::fprintf(f, "\n");
  if (ms.long_term_on)
    std::fprintf(f, "final basin-averaged soil water content: %5.2lf percent\n", ms.final_basin_soil_water * 100.0);
  // Six decimals match the threshold of 1e-6 m3 in made_from_nothing: the smallest amount that
  // triggers this note still prints as 0.000001 and not as zero.
  if (made_from_nothing(ms))
    std::fprintf(f, "Note: %.6lf m3 came out of a block into which nothing entered.\n", ms.mass_out_plus_final);
  // This note depends only on the input, so it also follows the one above when water came out of a
  // block into which nothing entered.
  if (nothing_in) std::fprintf(f, "Note: no rainfall was input.\n");
}

// Gives the balance of the soil columns alone. Its recharge can therefore be smaller than the one
// shown in the volume list and in the groundwater block, which include the storage-unit seepage.
void write_richards(std::FILE* f, const main_state& ms) {
  if (!ms.richards_on) return;
  std::fprintf(f, "\n \n Richard's EQ. Computations \n \n");
  std::fprintf(f, "volume lost due to dir. evap (cu. m):  %9.1lf\n", ms.vol_direct_evap);
  std::fprintf(f, "net vol infiltrated to soil (cu. m.):  %9.1lf\n", ms.vol_net_infiltrated);
  // Storage-unit seepage reaches the aquifer beside the columns, not
  // through them: the block balances the columns and shows it apart.
  const double seep = ms.event_unit_seep_cm / 100.0 * ms.dx * ms.dx;
  // The seepage is a depth in centimetres, turned into a volume over the area of one cell, so the
  // depth has to be a sum over cells already. With 2 cm and a 10 m cell it is 2 / 100 * 10 * 10 =
  // 2 m3, and a recharge of 50 m3 is shown as 48.
  std::fprintf(f, "vol groundwater recharge (cu. m):      %9.1lf\n", ms.vol_gw_recharge - seep);
  if (ms.ov_bmp_on && ms.gw_simulation_on)
    std::fprintf(f, "vol from storage units to groundwater, not through the soils (cu. m): %9.1lf\n", seep);
  std::fprintf(f, "Initial volume in soils (cu. m.):      %9.1lf\n", ms.vol_soil_init);
  std::fprintf(f, "Final volume in soils (cu. m.):        %9.1lf\n", ms.vol_soil_final);
  // Printed as stored, without the factor of 100 that mass_conservation_error gets. The two fields
  // use different units, so code that compares them has to convert one of them.
  std::fprintf(f, "Richard equation mass balance error         %5.4lf percent\n", ms.richards_mass_error);
  std::fprintf(f, "Number of cells at start of event   %12d\n", ms.n_event_cells_start);
  std::fprintf(f, "Number of cells at end of event     %12d\n", ms.n_event_cells_end);
  std::fprintf(f, "net volume of infiltration is infiltration minus evaporation\n");
}

// Shows the aquifer's exchanges with the surface, soils, channels, lakes, drains and map-edge
// boundaries. The lines for a partner appear only if that partner is simulated, and a run without
// groundwater gets no block at all.
void write_groundwater(std::FILE* f, const main_state& ms) {
  if (!ms.gw_simulation_on) return;
  std::fprintf(f, "\n \n GROUNDWATER CALCULATION SUMMARIES FOR EVENT \n \n");
  std::fprintf(f, "volume of water directly to surface from groundwater (cu. m): %9.1lf\n", ms.vol_exfil);
  // These two lines are running totals, not event volumes: the exfiltration booked before this
  // event and the amount booked by its end. They are printed as they stand, unlike the lateral
  // flows in write_volumes, which are shown as differences.
  std::fprintf(f, "beginning vol of water exfiltrated this event (cu. m):        %9.1lf\n", ms.vol_exfil_total_at_start);
  std::fprintf(f, "total vol of water exfiltrated this run (cu. m):              %9.1lf\n", ms.vol_exfil_total);
  std::fprintf(f, "vol from gw to unsat this event, w/o recharge (cu. m):        %9.1lf\n", ms.vol_to_unsat);
  // The whole recharge, storage-unit seepage included. In the example of 50 m3 with 2 m3 of
  // seepage, this line shows 50 while the Richards block shows 48.
  std::fprintf(f, "vol groundwater recharge (cu. m):                             %9.1lf\n", ms.vol_gw_recharge);
  if (ms.channel_on) {
    std::fprintf(f, "vol from gw to chan  this event (cu. m):                      %9.1lf\n", ms.vol_gw_to_chan);
    std::fprintf(f, "vol from chan to gw  this event (cu. m):                      %9.1lf\n", ms.vol_chan_to_gw);
    if (ms.lakes_on) {
      std::fprintf(f, "vol from gw to lakes this event (cu. m):                      %9.1lf\n", ms.vol_gw_to_lakes);
      std::fprintf(f, "vol from lakes to gw this event (cu. m):                      %9.1lf\n", ms.vol_lakes_to_gw);
    }
  }
  if (ms.storm_sewer_on)
    std::fprintf(f, "vol gw to tile dtrains (cu. m):                               %9.1lf\n", ms.vol_gw_to_tile);
  if (gw_xy_boundaries_on(ms)) {
    std::fprintf(f, "vol gain for gw from XY boundaries:                           %9.1lf\n", ms.vol_gw_xy_gain);
    std::fprintf(f, "vol loss for gw from XY boundaries:                           %9.1lf\n", ms.vol_gw_xy_loss);
    if (ms.soil_redist_on)
      std::fprintf(f, "vol soil water change from XY heads:                          %9.1lf\n", ms.vol_gw_xy_soil_change);
  }
  std::fprintf(f, "\n");
}

// Gathers the collected run warnings first, then tests the event's own figures. Each test keeps
// its result in a flag, because the closing "No Warnings." line may appear only when all of them
// were quiet.
void write_warnings(std::FILE* f, main_state& ms) {
  std::fprintf(f, "THE FOLLOWING WARNINGS ARE GIVEN:\n");
  // The console warnings of the run since the last summary.
  const bool given = list_new_warnings(f, ms.run_warnings);
  // An event without input has the error -1 by convention: it is reported
  // by its note, not as a failed balance, unless water came out of it.
  const double percent = (made_from_nothing(ms) ? -1.0 : ms.mass_conservation_error) * 100.0;
  // The size of the error counts, not its sign: a fraction of -0.025 becomes -2.5 percent and
  // passes the limit of 1. An event without input carries the marker -1, whose 100 percent would
  // pass too, so the second condition holds it back unless water really came out.
  const bool high_error = std::fabs(percent) > 1.0 && (!nothing_entered(ms) || made_from_nothing(ms));
  // The notice goes to both the report and the console. The percentage itself is given only on the
  // console, since write_mass_conservation has already put it in the report.
  if (high_error) {
    std::fprintf(f, " !!!!!!!!!!!!!!!!!!!!!!!!!!!!!WARNING!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
    std::fprintf(f, " Mass conservation error is larger than typical values (<1 percent).\n");
    std::fprintf(f, " This indicates a problem with your data set, or that you are using the model\n");
    std::fprintf(f, " to simulate an extreme event which violates one or more assumptions made\n");
    std::fprintf(f, " in the development of KAVRO.  You should first check for errors in the\n");
    std::fprintf(f, " channel inputs, including cross-sectional data.  A decrease in the model\n");
    std::fprintf(f, " time step may also help alleviate this problem.\n\n");
    std::printf(" !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!WARNING!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
    std::printf(" Mass conservation error is high for this event! %10.6lf percent. \n", percent);
    std::printf("Check the Summary File (*.sum) for more detail. \n \n");
  }
  // A single overrun is enough to give the warning; the count itself is not printed.
  const bool xsec = ms.n_xsec_table_overruns > 0;
  if (xsec) {
    std::fprintf(f, "-Depths exceeded the range of look-up table X-section data.\n");
    std::fprintf(f, " This is usually a source of error, particularly near hydrograph peaks.\n");
  }
  // This line is given for long-term events as well, whereas write_final_volumes calls warn about
  // remaining snow only in an event run.
  const bool snow_left = ms.vol_snow_final > 0.0;
  if (snow_left)
    std::fprintf(f, "-Snow lies on the watershed at the end of the event: %.1lf cubic meters of water "
                 "equivalent.\n", ms.vol_snow_final);
  // The last condition has no message of its own: if more than 5 percent of vol_precip is still on
  // the surface, the "No Warnings." line is merely withheld. With 100 m3 of rain up to 5 m3 may
  // remain; without rain the limit is 0, so any water left on the surface withholds it.
  if (!given && !high_error && !xsec && !snow_left && ms.vol_surface_final <= 0.05 * ms.vol_precip)
    std::fprintf(f, "No Warnings.\n");
}

// One line per switch that is on, in the order given.
struct flagged_line {
  // An int, so that plain switches and the results of comparisons can stand side by side in one
  // list. A nonzero value of either sign counts as on.
  int on;
  // Written as it stands, so each text brings its own newline and a percent sign would need no
  // doubling. Only the pointer is kept; string literals outlive the list.
  const char* text;
};

void write_lines(std::FILE* f, std::initializer_list<flagged_line> lines) {
  for (const flagged_line& l : lines)
    if (l.on) std::fputs(l.text, f);
}

// A count of steps or minutes: whole as an integer, else to `format`.
std::string interval_text(double value, const char* format) {
  // The value is compared with its nearest whole number within a small tolerance, so a quotient
  // such as 29.9999999999 still prints as 30. The tolerance grows with the value, from 1e-9 up to
  // 1 to 1e-6 at 1000, as rounding error does.
  const double whole = std::round(value);
  if (std::fabs(value - whole) < 1e-9 * std::max(1.0, whole)) return format_string("%.0lf", whole);
  // The format must take exactly one double. A value of 2.5 with "%.2lf" gives 2.50.
  return format_string(format, value);
}

// Closes the report with what the run read, simulated and wrote. The lists follow the switches,
// apart from the two fixed input lines; the maps and series are left to write_map_list and
// write_series_list, each called right after its heading.
void write_inputs_processes_outputs(std::FILE* f, main_state& ms) {
  std::fprintf(f, "\n THE FOLLOWING INPUTS WERE READ:\n");
  std::fprintf(f, "A kavro project file was used.\n");
  std::fprintf(f, "Floating point GRASS maps were read.\n");
  write_lines(f, {{ms.in_hyd_location_on, "Locations where discharge hydrographs are to be written.\n"},
                  {ms.in_gwflux_location_on, "Point stream/groundwater fluxes were written.\n"},
                  {ms.in_celldepdis_location_on, "cell depth, discharge were written.\n"}});

  std::fprintf(f, "\n THE FOLLOWING PROCESSES WERE SIMULATED:\n");
  // The order of the entries is the order in the report, and a new process needs its own entry
  // here to be named. Some entries combine switches: evapotranspiration is left out under a snow
  // calibration, the erosion line when sed_transport_mode is 2, and the exchange of nutrient pools
  // needs soil constituents as well.
  write_lines(f, {{ms.channel_on, "Explicit diffusive-wave channel routing.\n"},
                  {ms.chan_drain_init_on, "This was a channel initialation run using the DRAIN method.\n"},
                  {ms.chan_backwater_init_on, "This was a channel initialzation run using thep backwater method.\n"},
                  {ms.apfa_xsec_on, "APFA cross sections were simulated.\n"},
                  {ms.trap_preiss_on, "Trapezoidal cross-sections with Preissmann slots were simulated.\n"},
                  {ms.lookup_preiss_on, "Look-up table cross-sections with Preissmann slots were simulated.\n"},
                  {ms.lookup_table_read_on, "Look-up table data were read.\n"},
                  {ms.interception_on, "Interception losses.\n"},
                  {ms.roughness_on, "Distributed overland roughness.\n"},
                  {ms.manning_n_on, "Uniform overland roughness.\n"},
                  {ms.moisture_on, "Distributed initial soil moisture.\n"},
                  {ms.uniform_moisture_on, "Uniform initial soil moisture.\n"},
                  {ms.lakes_on, "Lakes were simulated.\n"},
                  {ms.overland_lake_on, "Overland lakes were simulated.\n"},
                  {ms.ov_bmp_on, "Overland storage units (OV_BMP) were simulated.\n"},
                  {ms.ovr_flow_block_on, "Overland flow blockage (OVR_FLOW_BLOCK) was simulated.\n"},
                  {ms.reten_depth_file_on, "Spatially varied retention.\n"},
                  {ms.reten_depth_on, "Uniform retention depth.\n"},
                  {ms.inf_redist_on, "Infiltration with redistribution.\n"},
                  {ms.green_ampt_on, "Green & Ampt infiltration.\n"},
                  {ms.richards_on, "Infiltration by Richards Eq.\n"},
                  {ms.multi_layer_ga_on, "G&A Infiltration through layered soils.\n"},
                  {ms.sed_control.erosion_on && ms.sed_transport_mode != 2, "Overland soil erosion.\n"},
                  {ms.ov_sed_out_on, "Sediment transport in channels using Yang's eqn. for sand.\n"},
                  {ms.sacramento_on, "Base flow using the Sacramento Soil Moisture Accounting Model.\n"},
                  {ms.storm_sewer_on, "Storm sewer and tile drain networks.\n"},
                  {ms.gw_simulation_on, "Saturated groundwater flow.\n"},
                  {ms.long_term_on && ms.snow_calibrate_on == 0,
                   "Evapotranspiration from hydrometeorological data.\n"},
                  {ms.long_term_on && (ms.snow_present || ms.vol_snow_init_total > 0.0),
                   "Snow accumulation and melt.\n"},
                  {ms.ov_contam_on, "Overland transport of dissolved constituents.\n"},
                  {ms.chan_contam_on, "Channel and lake transport of dissolved constituents.\n"},
                  {ms.soil_contam_on, "Constituents in the soil layers.\n"},
                  {ms.sed_contam_on, "Contaminants attached to sediment.\n"},
                  {ms.nutrients_on, "Nutrient species carried with the water; none turns into another.\n"},
                  {ms.nutrients_on && ms.soil_contam_on, "Soil-surface exchange of nutrient pools flushed by rain.\n"}});

  // The map frames fall at exact multiples of MAP_FREQ, a fraction of a
  // step apart; the series rows every whole number of steps.
  const double map_steps = map_interval_min(ms) * 60.0 / ms.dt;
  // A map interval of 5 minutes with a 30 s step gives 5 * 60 / 30 = 10, shown as "10". With a 45
  // s step it gives 6.67, which is why the step count is text here and not an integer.
  std::fprintf(f, "\n THE FOLLOWING OUTPUT MAPS WERE WRITTEN EVERY %s TIMESTEP(S) (%s MINUTES):\n",
               interval_text(map_steps, "%.2lf").c_str(), interval_text(map_interval_min(ms), "%.3lf").c_str());
  write_map_list(f, ms);

  // Here the step count is a true integer and can be printed directly. Only the minutes may be
  // fractional and need interval_text.
  std::fprintf(f, "\n THE FOLLOWING ASCII OUTPUT FILES WERE WRITTEN TO EVERY %d TIMESTEP(S) (%s MINUTES):\n",
               ms.hyd_interval_steps, interval_text(hydrograph_interval_min(ms), "%.3lf").c_str());
  write_series_list(f, ms);
}

}  // namespace

// Either kind of point is enough, so the boundary lines of the groundwater block are left out only
// when neither count is positive.
bool gw_xy_boundaries_on(const main_state& ms) {
  const xy_input& xy = ms.project_params.xy_input;
  return xy.n_gwpts > 0 || xy.n_gwInterpSrcPts > 0;
}

// Writes one line with its decimal point in a fixed column, whatever the size of the number. With
// the label "flow", width 10 and point_offset 6, the label and fill take 10 characters; 12.5 then
// gets 5 blanks and 1234.5 gets 3, and both points follow the 17th character.
void print_summary_line(std::FILE* f, std::string_view label, double value, int width, const char* format, char fill,
                        int point_offset, int extra_newlines) {
  // The format must consume one double. The largest double has 309 digits before the point in
  // fixed notation, which fits here with ordinary precision; snprintf cuts off anything longer
  // instead of writing past the end.
  char number[512];
  std::snprintf(number, sizeof number, format, value);
  const char* dot = std::strchr(number, '.');
  // A number printed without a point is treated as if the point followed its last character, so
  // whole numbers line up with the integer part of the others.
  const int p = dot ? static_cast<int>(dot - number) : static_cast<int>(std::strlen(number));
  std::string line(label);
  line += ' ';
  const int used = static_cast<int>(label.size()) + 1;
  // A label that already reaches the width is neither cut nor filled, and the number moves to the
  // right. The test also protects the cast: a negative difference would turn into an enormous
  // unsigned length.
  if (used < width) line.append(static_cast<std::size_t>(width - used), fill);
  const int blanks = point_offset + 1 - p;
  // At least one blank always separates the number from the fill. Once the part before the point
  // is longer than point_offset, the column can no longer be kept and the number runs on to the
  // right.
  line.append(static_cast<std::size_t>(blanks > 1 ? blanks : 1), ' ');
  line += number;
  // One newline always ends the line, and extra_newlines adds blank lines after it. A negative
  // count is taken as zero, which again keeps the unsigned cast from wrapping.
  line.append(static_cast<std::size_t>(1 + (extra_newlines > 0 ? extra_newlines : 0)), '\n');
  std::fputs(line.c_str(), f);
}

// Writes the sections in their fixed order for the event just finished. It reads the event's
// volumes and never resets them, so it has to run after the books are closed and before the next
// event starts them afresh.
void write_event_summary(main_state& ms) {
  // Without an open summary nothing at all happens: the console notice about a high balance error
  // and the snow warning from write_final_volumes are skipped along with the report.
  if (!ms.fs_summary.is_open()) return;
  // The stream still belongs to fs_summary. It is only borrowed here and stays open on return, so
  // that the next event can add its block.
  std::FILE* f = ms.fs_summary.fp;
  write_heading(f, ms);
  // The threads the parallel loops ran on: their results are the same for
  // any count, the run time is not.
  const int threads = omp_get_max_threads();
  std::fprintf(f, "The run's thread level: %d thread%s on %d processors.\n", threads, threads == 1 ? "" : "s",
               omp_get_num_procs());
  write_driving(f, ms);
  write_peak(f, ms);
  write_volumes(f, ms);
  write_boundaries_and_networks(f, ms);
  write_final_volumes(f, ms);
  write_mass_conservation(f, ms);
  write_richards(f, ms);
  write_groundwater(f, ms);
  // One budget call serves overland, channel and soil constituents, so any of the three switches
  // brings it in. Neither this writer nor the sediment one receives f; they have only ms to work
  // from.
  if (ms.soil_contam_on || ms.ov_contam_on || ms.chan_contam_on) write_event_constituent_budgets(ms);
  if (ms.sed_control.erosion_on) write_event_sediment_budgets(ms);
  write_warnings(f, ms);
  write_inputs_processes_outputs(f, ms);
}

}  // namespace kavro
