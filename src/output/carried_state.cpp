#include "output/carried_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string_view>

#include "channel/breakpoint_tables.h"
#include "channel/chan_limits.h"
#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "framework/run_clock.h"
#include "framework/state_text.h"
#include "framework/units.h"
#include "input/setup_lines.h"
#include "output/carried_field_ref.h"
#include "output/hotstart_listing.h"
#include "overland/overland_solver_state.h"
#include "subsurface/subsurface_steps.h"

namespace kavro {

namespace {

// No temperature in degrees C lies below this.
constexpr double absolute_zero_c = -273.15;

// A pipe node's depth (m) and what it holds (m3) rest at 0 when it runs dry
// but may end a step a rounding below it (the depth found for the volume
// the node's continuity left): so much is read as is, anything more is not
// water the node holds.
constexpr double pipe_node_round_off = 1e-9;

// Green-Ampt with redistribution: the two moisture values of the wetted
// zone, its working depth, the infiltrated depth, the calls at which each
// cell ponded, drained and last took all its supply, the profile count, and
// the call counter those call numbers are counted on. The initial moisture
// of the event stays the one the event started from.
carried_process redistribution_state() {
  return {"INF_REDIST",
          {
              {.name = "init_moisture", .cell_reals = &main_state::init_moisture, .lo = 0.0,
               .hi_cells = &main_state::porosity},
              {.name = "redist_theta1", .cell_reals = &main_state::redist_theta1, .lo = 0.0,
               .hi_cells = &main_state::porosity},
              {.name = "redist_theta2", .cell_reals = &main_state::redist_theta2, .lo = 0.0,
               .hi_cells = &main_state::porosity},
              {.name = "redist_work", .cell_reals = &main_state::redist_work, .either_sign = true},
              {.name = "cum_infil", .cell_reals = &main_state::cum_infil, .lo = 0.0},
              {.name = "cum_infil_prev", .cell_reals = &main_state::cum_infil_prev, .lo = 0.0},
              {.name = "infil_rate", .cell_reals = &main_state::infil_rate, .either_sign = true},
              {.name = "iter_pond_1", .cell_wholes = &main_state::iter_pond_1, .either_sign = true},
              {.name = "iter_n", .cell_wholes = &main_state::iter_n, .either_sign = true},
              {.name = "no_wat_prof", .cell_wholes = &main_state::no_wat_prof, .lo = 0.0},
              {.name = "iter_i_less_k", .cell_wholes = &main_state::iter_i_less_k, .either_sign = true},
              {.name = "infil_step", .whole = &main_state::infil_step, .either_sign = true},
              {.name = "redist_reinit", .whole = &main_state::redist_reinit, .either_sign = true},
          }};
}

// Richards columns: every node's moisture, head, relative conductivity,
// moisture capacity and flux (the next sub-step starts from them),
// the column geometry (which a moving water table changes), the sub-step
// each column carries, its surface boundary type and infiltration, and the
// water that left its bottom or its surface since they were last booked.
carried_process richards_state() {
  return {"INF_RICHARDS",
          {
              {.name = "THETA", .table = &main_state::THETA, .lo = 0.0, .hi = 1.0},
              {.name = "PHEAD", .table = &main_state::PHEAD, .either_sign = true},
              {.name = "KHEAD", .table = &main_state::KHEAD, .lo = 0.0},
              {.name = "WATCAP", .table = &main_state::WATCAP, .lo = 0.0},
              {.name = "WATFLUX", .table = &main_state::WATFLUX, .either_sign = true},
              {.name = "DZ", .table = &main_state::DZ, .lo = 0.0},
              {.name = "numcells", .cell_wholes = &main_state::numcells, .lo = 0.0},
              {.name = "totaldz", .cell_reals = &main_state::totaldz, .lo = 0.0},
              {.name = "dtr", .cell_reals = &main_state::dtr, .lo = 0.0},
              {.name = "bound_type", .cell_wholes = &main_state::bound_type, .either_sign = true},
              {.name = "inf_rich", .cell_reals = &main_state::inf_rich, .either_sign = true},
              {.name = "cum_infil", .cell_reals = &main_state::cum_infil, .either_sign = true},
              {.name = "cum_infil_prev", .cell_reals = &main_state::cum_infil_prev, .either_sign = true},
              {.name = "infil_rate", .cell_reals = &main_state::infil_rate, .either_sign = true},
              {.name = "rich_bottom_flux", .cell_reals = &main_state::rich_bottom_flux, .either_sign = true},
              {.name = "DIRECT_EVAP", .cell_reals = &main_state::DIRECT_EVAP, .either_sign = true},
              {.name = "soil_moisture", .cell_reals = &main_state::soil_moisture, .lo = 0.0, .hi = 1.0},
          }};
}

// Multi-layer Green-Ampt: the moisture of each of the three layers, the
// depth of the wetting front and the infiltrated depth.
carried_process multi_layer_state() {
  return {"INF_LAYERED_SOIL",
          {
              {.name = "THETA_ML", .table = &main_state::THETA_ML, .lo = 0.0, .hi = 1.0},
              {.name = "wetdep", .cell_reals = &main_state::wetdep, .lo = 0.0},
              {.name = "cum_infil", .cell_reals = &main_state::cum_infil, .lo = 0.0},
              {.name = "cum_infil_prev", .cell_reals = &main_state::cum_infil_prev, .lo = 0.0},
              {.name = "infil_rate", .cell_reals = &main_state::infil_rate, .either_sign = true},
          }};
}

// The soil-moisture zone the redistribution and multi-layer methods carry
// between events (cm per cell) and the depth infiltrated since it last
// took it (m).
void add_soil_zone(carried_process& p) {
  for (const carried_field& f : std::initializer_list<carried_field>{
           {.name = "soil_water_cm", .cell_reals = &main_state::soil_water_cm, .lo = 0.0},
           {.name = "soil_water2_cm", .cell_reals = &main_state::soil_water2_cm, .lo = 0.0},
           {.name = "soil_column_water_cm", .cell_reals = &main_state::soil_column_water_cm, .lo = 0.0},
           {.name = "inf_depth_since_smr",
            .cell_reals = &main_state::inf_depth_since_smr,
            .either_sign = true},
           {.name = "soil_moisture", .cell_reals = &main_state::soil_moisture, .lo = 0.0, .hi = 1.0},
       })
    p.fields.push_back(f);
}

// The aquifer between its steps: the storage coefficients the solver
// re-estimates, the heads at the last step's start, the sweep order, the
// water on its way between the soil and the aquifer, the cells that
// exfiltrate, the soil zone the water table leaves, the averaged stream
// exchange, the clock of the next step and each node's stream exchange.
carried_process groundwater_state() {
  return {"GW_SIMULATION",
          {
              {.name = "gw_storage", .cell_reals = &main_state::gw_storage, .lo = 0.0},
              {.name = "gw_head_prev",
               .cell_reals = &main_state::gw_head_prev,
               .lo = -chan_limit::elevation,
               .hi = chan_limit::elevation},
              {.name = "gw_column_excess", .cell_reals = &main_state::gw_column_excess, .either_sign = true},
              {.name = "gw_recharge_cum", .cell_reals = &main_state::gw_recharge_cum, .either_sign = true},
              {.name = "gw_leakage", .cell_reals = &main_state::gw_leakage, .either_sign = true},
              {.name = "stream_gw_cell_vol",
               .cell_reals = &main_state::stream_gw_cell_vol,
               .either_sign = true},
              {.name = "rich_bottom_flux", .cell_reals = &main_state::rich_bottom_flux, .either_sign = true},
              {.name = "gw_exfil_depth", .cell_reals = &main_state::gw_exfil_depth, .either_sign = true},
              {.name = "sm_bottom_loss", .cell_reals = &main_state::sm_bottom_loss, .either_sign = true},
              {.name = "gw_inf_redist_theta",
               .cell_reals = &main_state::gw_inf_redist_theta,
               .lo = 0.0,
               .hi = 1.0},
              {.name = "soil_layer_cm", .cell_reals = &main_state::soil_layer_cm, .either_sign = true},
              {.name = "yes_exfil", .cell_wholes = &main_state::yes_exfil, .lo = 0.0, .hi = 1.0},
              {.name = "av_qriv", .table = &main_state::av_qriv, .either_sign = true},
              {.name = "any_exfil", .whole = &main_state::any_exfil, .lo = 0.0, .hi = 1.0},
              {.name = "gw_toggle", .whole = &main_state::gw_toggle, .either_sign = true},
              // After an event the aquifer steps at the rain interval, not
              // at GW_TIMESTEP: the interval it runs at is carried too.
              {.name = "gw_interval", .real = &main_state::gw_interval, .lo = 1e-3, .interval_unit = 1.0},
              {.name = "gw_interval_days",
               .real = &main_state::gw_interval_days,
               .lo = 1e-3 / 86400.0,
               .interval_unit = seconds_per_day},
              // The water on its way to the aquifer as the run's books
              // closed it: the continued run's open with it.
              {.name = "vol_gw_transit", .real = &main_state::vol_gw_transit_final, .either_sign = true},
              {.name = "last_gw_time", .clock = &main_state::last_gw_time, .either_sign = true},
              {.name = "next_gw_time",
               .clock = &main_state::next_gw_time,
               .not_past = true,
               .due_in_last_step = true},
              // The stream exchange of each node as the last channel
              // sub-step left it: the next groundwater step adds it to the
              // average before the channels route again.
              {.name = "qriv", .table = &main_state::qriv, .either_sign = true},
              // What the seeping channel lakes paid into the ground (or took
              // from it) since the last step, which the next step hands to
              // the aquifer as it does the streams' stream_gw_cell_vol.
              {.name = "lake_source", .cell_reals = &main_state::lake_source, .either_sign = true},
              // What the aquifer holds beyond its heads' volume at its own
              // porosity: a table in the soil zone rises and falls with the
              // soil's porosity, and under Richards columns every head
              // change is stored with the solver's coefficient, counted from
              // the first run's opening volume. Running totals from the first
              // run's start, so that a continued run's volume is the state's,
              // wherever the run started.
              {.name = "vol_gw_storage_surplus_total",
               .real = &main_state::vol_gw_storage_surplus_total,
               .either_sign = true},
              {.name = "vol_gw_stored_change_total",
               .real = &main_state::vol_gw_stored_change_total,
               .either_sign = true},
              {.name = "vol_gw_origin", .real = &main_state::vol_gw_origin, .either_sign = true},
          }};
}

void add_name(carried_process& p, const char* process) {
  if (!p.name.empty()) p.name += ' ';
  p.name += process;
}

// The Sacramento stores, the hour's outflow the channels are still
// receiving (and what they have not received yet of it and the hours
// before), the infiltration it has not taken yet, its steps (a first step
// would forget that infiltration) and its clock.
void add_sacramento(carried_process& p) {
  add_name(p, "SACRAMENTO");
  for (const carried_field& f : std::initializer_list<carried_field>{
           {.name = "sac_uztwc", .real = &main_state::sac_uztwc, .lo = 0.0},
           {.name = "sac_uzfwc", .real = &main_state::sac_uzfwc, .lo = 0.0},
           {.name = "sac_lztwc", .real = &main_state::sac_lztwc, .lo = 0.0},
           {.name = "sac_lzfsc", .real = &main_state::sac_lzfsc, .lo = 0.0},
           {.name = "sac_lzfpc", .real = &main_state::sac_lzfpc, .lo = 0.0},
           {.name = "sac_outflow_mm", .real = &main_state::sac_outflow_mm, .either_sign = true},
           {.name = "sac_channel_outflow", .real = &main_state::sac_channel_outflow, .either_sign = true},
           {.name = "sac_outflow_owed", .real = &main_state::sac_outflow_owed, .lo = 0.0},
           {.name = "sac_infil_accum", .real = &main_state::sac_infil_accum, .either_sign = true},
           {.name = "sac_infil_prev", .real = &main_state::sac_infil_prev, .either_sign = true},
           {.name = "sac_step_count", .whole = &main_state::sac_step_count, .lo = 0.0},
           {.name = "sac_last_time", .clock = &main_state::sac_last_time, .either_sign = true},
           {.name = "next_sac_time", .clock = &main_state::next_sac_time, .either_sign = true},
       })
    p.fields.push_back(f);
}

// The two stores of the conceptual groundwater model, likewise.
void add_conceptual_gw(carried_process& p) {
  add_name(p, "CONCEPTUAL_GW");
  for (const carried_field& f : std::initializer_list<carried_field>{
           {.name = "cgw_slow_content", .real = &main_state::cgw_slow_content, .lo = 0.0},
           {.name = "cgw_fast_content", .real = &main_state::cgw_fast_content, .lo = 0.0},
           {.name = "cgw_outflow_mm", .real = &main_state::cgw_outflow_mm, .either_sign = true},
           {.name = "cgw_channel_outflow", .real = &main_state::cgw_channel_outflow, .either_sign = true},
           {.name = "cgw_outflow_owed", .real = &main_state::cgw_outflow_owed, .lo = 0.0},
           {.name = "cgw_infil_accum", .real = &main_state::cgw_infil_accum, .either_sign = true},
           {.name = "cgw_infil_prev", .real = &main_state::cgw_infil_prev, .either_sign = true},
           {.name = "cgw_step_count", .whole = &main_state::cgw_step_count, .lo = 0.0},
           {.name = "last_cgw_time", .clock = &main_state::last_cgw_time, .either_sign = true},
           {.name = "next_cgw_time", .clock = &main_state::next_cgw_time, .either_sign = true},
       })
    p.fields.push_back(f);
}

// The snow of a long-term run: the water equivalent on the ground and on
// the canopy, the pack's liquid and frozen water, heat deficit, temperature
// index, density and temperature, the precipitation of its last hours, the
// melt packets on their way through the pack and the melt waiting for the
// surface, the layered pack's state and water waves, the snow albedo with
// its hours since snowfall and melt, the snowfall of the hour and the
// temperatures summed toward the daily albedo, the cells where snow stops
// infiltration, the hours counted toward the next model hour, and the
// clocks of the snow step and of the melt release. Fields whose option is
// off are empty and carry no values.
void add_snow(carried_process& p) {
  add_name(p, "SNOW");
  for (const carried_field& f : std::initializer_list<carried_field>{
           {.name = "swe", .cell_reals = &main_state::swe, .lo = 0.0},
           {.name = "swe_scaled", .cell_reals = &main_state::swe_scaled, .lo = 0.0},
           {.name = "canopy_snow", .cell_reals = &main_state::canopy_snow, .lo = 0.0},
           {.name = "Wq", .cell_reals = &main_state::Wq, .lo = 0.0},
           {.name = "Wi", .cell_reals = &main_state::Wi, .lo = 0.0},
           {.name = "D_2", .cell_reals = &main_state::D_2, .either_sign = true},
           {.name = "ATI_2", .cell_reals = &main_state::ATI_2, .either_sign = true},
           {.name = "H_Val", .cell_reals = &main_state::H_Val, .either_sign = true},
           {.name = "SNOW_PRECIP_6HR", .table = &main_state::SNOW_PRECIP_6HR, .lo = 0.0},
           {.name = "snow_density", .cell_reals = &main_state::snow_density, .lo = 0.0},
           {.name = "snowpack_temp", .cell_reals = &main_state::snowpack_temp, .lo = absolute_zero_c},
           {.name = "snow_last_air_temp",
            .cell_reals = &main_state::snow_last_air_temp,
            .lo = absolute_zero_c},
           {.name = "snow_melt_to_ov", .cell_reals = &main_state::snow_melt_to_ov, .either_sign = true},
           {.name = "Melt_Waves", .cube = &main_state::Melt_Waves, .either_sign = true, .cells_last = true},
           {.name = "sn_stat", .table = &main_state::sn_stat, .either_sign = true},
           {.name = "snap_kavro_params", .table = &main_state::snap_kavro_params, .either_sign = true},
           {.name = "wave", .cube = &main_state::wave, .either_sign = true},
           {.name = "albedo_w_snow", .cell_reals = &main_state::albedo_w_snow, .lo = 0.0, .hi = 1.0},
           {.name = "Hours_Since_Snow", .cell_wholes = &main_state::Hours_Since_Snow, .lo = 0.0},
           {.name = "melt_occurred", .cell_wholes = &main_state::melt_occurred, .either_sign = true},
           {.name = "Snow_Accumulated_Hr", .cell_wholes = &main_state::Snow_Accumulated_Hr, .lo = 0.0},
           {.name = "temper_gridded_sum", .cell_reals = &main_state::temper_gridded_sum, .either_sign = true},
           {.name = "albedo_hour_count", .whole = &main_state::albedo_hour_count, .lo = 0.0},
           {.name = "snow_no_infil_cell",
            .cell_wholes = &main_state::snow_no_infil_cell,
            .lo = 0.0,
            .hi = 1.0},
           {.name = "snow_present", .whole = &main_state::snow_present, .lo = 0.0, .hi = 1.0},
           {.name = "snow_melt_present", .whole = &main_state::snow_melt_present, .lo = 0.0, .hi = 1.0},
           {.name = "melt_release_armed", .whole = &main_state::melt_release_armed, .lo = 0.0, .hi = 1.0},
           {.name = "snow_hours_accum", .real = &main_state::snow_hours_accum, .lo = 0.0},
           {.name = "last_snow_time", .clock = &main_state::last_snow_time, .either_sign = true},
           {.name = "next_snow_time", .clock = &main_state::next_snow_time, .either_sign = true},
           {.name = "last_melt_time", .clock = &main_state::last_melt_time, .either_sign = true},
           {.name = "next_melt_time", .clock = &main_state::next_melt_time, .either_sign = true},
       })
    p.fields.push_back(f);
}

// The ground surface temperature the long-term evapotranspiration solves
// its energy balance from, hour by hour (K), and whether it has started at
// the air temperature: a continued run that started it again would take
// other rates in its first hour. It belongs to every long-term run, so it
// adds no process to the state line.
void add_ground_temperature(carried_process& p) {
  for (const carried_field& f : std::initializer_list<carried_field>{
           {.name = "ground_temp", .cell_reals = &main_state::ground_temp, .lo = 0.0},
           {.name = "ground_temp_started",
            .whole = &main_state::ground_temp_started,
            .lo = 0.0,
            .hi = 1.0},
       })
    p.fields.push_back(f);
}

// What the last evapotranspiration hour left for the steps until the next:
// the potential and actual rates (cm/s) that the soil steps take, the
// effective temperature (C above the air) that the radiation snow models
// melt with, which holds the last daylight hour's through the night, and
// with frozen soil each cell's unfrozen share of its water (0 to 1), which
// scales the conductivities.
void add_last_weather_hour(carried_process& p, const main_state& ms) {
  for (const carried_field& f : std::initializer_list<carried_field>{
           {.name = "pot_et", .cell_reals = &main_state::pot_et, .lo = 0.0},
           {.name = "pot_aet", .cell_reals = &main_state::pot_aet, .lo = 0.0},
           {.name = "eff_temp_gridded", .cell_reals = &main_state::eff_temp_gridded, .either_sign = true},
       })
    p.fields.push_back(f);
  if (!ms.SE.empty())
    p.fields.push_back({.name = "SE", .cell_reals = &main_state::SE, .lo = 0.0, .hi = 1.0});
  // The terrain's shading of each cell at each hour of the day (1 shaded or
  // night): a run makes it at its first weather hour and then only at the
  // first hour of days 1, 8, 15, 22 and 29, each time for that day's sun, so
  // that a run continued on another day would make it for its own day's sun
  // where the straight run keeps the older one. Last, after the rates.
  if (!ms.cell_hour_flags.empty())
    p.fields.push_back({.name = "cell_hour_flags",
                        .flag_table = &main_state::cell_hour_flags,
                        .lo = 0.0,
                        .hi = 1.0});
  // The evaporation booked since the last hourly averages (m3), which the
  // next hour's averages turn into the basin's actual rate, the rate the
  // lumped soil model evaporates at: a run cut within an hour, or at an
  // hour whose averages the continued run takes, would count only its own
  // part of that hour. Last.
  if (ms.richards_on || ms.soil_redist_on)
    p.fields.push_back({.name = "vol_evap_hour", .real = &main_state::vol_evap_hour, .either_sign = true});
  // The basin's mean water (cm) that had left the soil columns' bottom when
  // the weather ended at the last pass, which the hour left to the
  // continued run reports.
  for (const carried_field& f : std::initializer_list<carried_field>{
           {.name = "weather_end_bottom_flux_held",
            .whole = &main_state::weather_end_bottom_flux_held,
            .lo = 0.0,
            .hi = 1.0},
           {.name = "weather_end_bottom_flux", .real = &main_state::weather_end_bottom_flux, .either_sign = true},
       })
    p.fields.push_back(f);
}

// The frozen-ground index of each cell and the day of hourly cell
// temperatures it is driven by, with their sum.
void add_frost_index(carried_process& p) {
  add_name(p, "CFGI");
  for (const carried_field& f : std::initializer_list<carried_field>{
           {.name = "cfgi_value", .cell_reals = &main_state::cfgi_value, .either_sign = true},
           {.name = "temp_hr", .table = &main_state::temp_hr, .lo = absolute_zero_c},
           // the sum of the day's 24 hourly temperatures, not a temperature
           {.name = "daily_temp", .cell_reals = &main_state::daily_temp, .lo = 24.0 * absolute_zero_c},
       })
    p.fields.push_back(f);
}

// The temperature profiles of the permafrost cells, node by node, the
// solves counted, and the clocks of the soil-temperature step.
void add_permafrost(carried_process& p) {
  add_name(p, "PERMAFROST");
  for (const carried_field& f : std::initializer_list<carried_field>{
           {.name = "perma_tem", .table = &main_state::perma_tem, .either_sign = true},
           {.name = "kotu_step_counter", .whole = &main_state::kotu_step_counter, .lo = 0.0},
           {.name = "last_kotu_time", .clock = &main_state::last_kotu_time, .either_sign = true},
           {.name = "next_kotu_time", .clock = &main_state::next_kotu_time, .either_sign = true},
       })
    p.fields.push_back(f);
}

// Soil erosion: on each cell the parent soil detached so far, the
// suspended and deposited sediment of every class with the fractions they
// last formed, the transport capacities and net volumes of the last step;
// in the channels the wash load and sand of every node, their
// concentrations, the lateral sediment not yet routed, the outlet rates and
// the beds; in the lakes their suspended sediment.
void add_sediment(carried_process& p) {
  add_name(p, "SEDIMENT");
  for (const carried_field& f : std::initializer_list<carried_field>{
           {.name = "vol_sed", .sed_cube = &ov_sed_record::vol_sed, .either_sign = true},
           // A class's share of a cell's sediment is a quotient: the step
           // leaves it a round-off outside 0 to 1 (1.0000000000000995 and
           // -9.9548e-14 on a drawn valley), which the continued run takes
           // as the run that was not cut does.
           {.name = "sed_fract", .sed_cube = &ov_sed_record::sed_fract, .lo = -1e-9, .hi = 1.0 + 1e-9},
           {.name = "qsx", .sed_cell_reals = &ov_sed_record::qsx, .either_sign = true},
           {.name = "qsy", .sed_cell_reals = &ov_sed_record::qsy, .either_sign = true},
           {.name = "ov_qsvol", .sed_table = &ov_sed_record::ov_qsvol, .last_from = 0, .either_sign = true},
           {.name = "ov_sed_conc", .table = &main_state::ov_sed_conc, .last_from = 0, .lo = 0.0},
           {.name = "ov_sed_vol_eroded", .table = &main_state::ov_sed_vol_eroded, .last_from = 0, .lo = 0.0},
           {.name = "ov_sed_vol_deposited",
            .table = &main_state::ov_sed_vol_deposited,
            .last_from = 0,
            .lo = 0.0},
           {.name = "ch_wash_vol", .cube = &main_state::ch_wash_vol, .last_from = 0, .lo = 0.0},
           {.name = "ch_sand_vol", .cube = &main_state::ch_sand_vol, .last_from = 0, .lo = 0.0},
           {.name = "qlat_sed", .cube = &main_state::qlat_sed, .last_from = 0, .either_sign = true},
           {.name = "SS_node_conc_vol", .table = &main_state::SS_node_conc_vol, .last_from = 0, .lo = 0.0},
           {.name = "SS_node_conc", .table = &main_state::SS_node_conc, .lo = 0.0},
           {.name = "chan_sed_conc", .table = &main_state::chan_sed_conc, .last_from = 0, .lo = 0.0},
           {.name = "qsmax", .table = &main_state::qsmax, .last_from = 0, .lo = 0.0},
           {.name = "advect_flux", .table = &main_state::advect_flux, .last_from = 0, .either_sign = true},
           {.name = "wash_out_rate", .cell_reals = &main_state::wash_out_rate, .either_sign = true},
           {.name = "sand_out_rate", .cell_reals = &main_state::sand_out_rate, .either_sign = true},
           {.name = "bel",
            .table = &main_state::bel,
            .lo = -chan_limit::elevation,
            .hi = chan_limit::elevation},
           {.name = "new_bel",
            .table = &main_state::new_bel,
            .lo = -chan_limit::elevation,
            .hi = chan_limit::elevation},
           {.name = "SS_vol_lake", .table = &main_state::SS_vol_lake, .lo = 0.0},
           {.name = "SS_conc_lake", .table = &main_state::SS_conc_lake, .lo = 0.0},
           {.name = "SS_conc_vol_lake", .table = &main_state::SS_conc_vol_lake, .lo = 0.0},
           {.name = "min_bel",
            .table = &main_state::min_bel,
            .lo = -chan_limit::elevation,
            .hi = chan_limit::elevation},
           {.name = "bp_sand_vol", .table = &main_state::bp_sand_vol, .lo = 0.0},
           // The run's books, which the eroded soil above counts from the
           // first run's start: the continued run keeps them.
           {.name = "sed_to_chan_total", .totals = &main_state::sed_to_chan_total, .either_sign = true},
           {.name = "sed_to_superlink_total",
            .totals = &main_state::sed_to_superlink_total,
            .either_sign = true},
           {.name = "GLOBAL_VOL_SED", .table = &main_state::GLOBAL_VOL_SED, .either_sign = true},
           {.name = "GLOBAL_MASS_SED", .table = &main_state::GLOBAL_MASS_SED, .either_sign = true},
           {.name = "vol_sand_chan_init_total",
            .real = &main_state::vol_sand_chan_init_total,
            .either_sign = true},
           {.name = "vol_sand_to_chan_total",
            .real = &main_state::vol_sand_to_chan_total,
            .either_sign = true},
           {.name = "vol_sand_out_total", .real = &main_state::vol_sand_out_total, .either_sign = true},
           {.name = "vol_washload_out_total",
            .real = &main_state::vol_washload_out_total,
            .either_sign = true},
           // The channel lakes' sediment books of the run, by lake and class
           // (entry 0 the lake's total); the summary sums them over the lakes.
           {.name = "GLOBAL_SS_vol_lake_to_chan",
            .table = &main_state::GLOBAL_SS_vol_lake_to_chan,
            .last_from = 0,
            .either_sign = true},
           {.name = "GLOBAL_SS_vol_chan_to_lake",
            .table = &main_state::GLOBAL_SS_vol_chan_to_lake,
            .last_from = 0,
            .either_sign = true},
           {.name = "GLOBAL_sed_vol_overland_to_lake",
            .table = &main_state::GLOBAL_sed_vol_overland_to_lake,
            .last_from = 0,
            .either_sign = true},
           {.name = "GLOBAL_SS_vol_lake_to_overland",
            .table = &main_state::GLOBAL_SS_vol_lake_to_overland,
            .last_from = 0,
            .either_sign = true},
           {.name = "GLOBAL_SS_vol_overland_to_lake",
            .table = &main_state::GLOBAL_SS_vol_overland_to_lake,
            .last_from = 0,
            .either_sign = true},
           {.name = "GLOBAL_SS_vol_lake_settled",
            .table = &main_state::GLOBAL_SS_vol_lake_settled,
            .last_from = 0,
            .either_sign = true},
           {.name = "tot_lake_sand_in", .totals = &main_state::tot_lake_sand_in, .either_sign = true},
           {.name = "tot_lake_depo_in", .totals = &main_state::tot_lake_depo_in, .either_sign = true},
           {.name = "vol_lake_sed_in_total", .real = &main_state::vol_lake_sed_in_total, .either_sign = true},
           {.name = "vol_lake_sed_settled_total",
            .real = &main_state::vol_lake_sed_settled_total,
            .either_sign = true},
           // What the lakes let settle onto their flooded cells since the run
           // began: in those cells' deposits, but the lakes' books.
           {.name = "lake_settled_on_cells",
            .entry = "class",
            .sed_cell_reals = &ov_sed_record::lake_settled_on_cells,
            .lo = 0.0},
       })
    p.fields.push_back(f);
}

// Constituents carried by the water: the dissolved mass and concentration
// of every cell, the masses gathered for the next transport step, the land
// store and the rain not loaded yet, the soil layers' masses, the mass and
// concentration of every channel node with the fluxes of the last channel
// step and the outlet mass pending, the lakes' masses; the sweep order and
// the clocks of every kinetics part; and the run's books, which the
// continued run keeps.
void add_constituents(carried_process& p) {
  add_name(p, "CONSTITUENTS");
  for (const carried_field& f : std::initializer_list<carried_field>{
           {.name = "ov_constituent_mass", .constituent_table = &main_state::ov_constituent_mass, .lo = 0.0},
           {.name = "ov_constituent_conc", .constituent_table = &main_state::ov_constituent_conc, .lo = 0.0},
           {.name = "ov_precip_cell_mass",
            .constituent_table = &main_state::ov_precip_cell_mass,
            .either_sign = true},
           {.name = "ov_exfil_cell_mass",
            .constituent_table = &main_state::ov_exfil_cell_mass,
            .either_sign = true},
           {.name = "ov_gst_cell_mass",
            .constituent_table = &main_state::ov_gst_cell_mass,
            .either_sign = true},
           {.name = "ov_infil_cell_mass",
            .constituent_table = &main_state::ov_infil_cell_mass,
            .either_sign = true},
           {.name = "ov_decay_cell_mass",
            .constituent_table = &main_state::ov_decay_cell_mass,
            .either_sign = true},
           {.name = "ov_uptake_cell_mass",
            .constituent_table = &main_state::ov_uptake_cell_mass,
            .either_sign = true},
           {.name = "ov_nsm_cell_mass",
            .constituent_table = &main_state::ov_nsm_cell_mass,
            .either_sign = true},
           {.name = "ov_to_soil_mass",
            .constituent_table = &main_state::ov_to_soil_mass,
            .either_sign = true},
           {.name = "soil_to_ov_mass",
            .constituent_table = &main_state::soil_to_ov_mass,
            .either_sign = true},
           {.name = "soil_exfil_cell_mass",
            .constituent_table = &main_state::soil_exfil_cell_mass,
            .either_sign = true},
           {.name = "sed_source_cell_mass",
            .constituent_table = &main_state::sed_source_cell_mass,
            .either_sign = true},
           {.name = "ov_mass_load_table",
            .constituent_table = &main_state::ov_mass_load_table,
            .either_sign = true},
           {.name = "ov_infil_vol_con", .cell_reals = &main_state::ov_infil_vol_con, .either_sign = true},
           // The depth the surface held before the last transport step: the
           // rain loaded next mixes into it, not into the depth the channel
           // exchange left on a stream cell since.
           {.name = "ov_depth_old", .cell_reals = &main_state::ov_depth_old, .lo = 0.0},
           {.name = "con_rain_depth", .work_reals = &main_state::con_rain_depth, .either_sign = true},
           {.name = "con_rain_waiting", .whole = &main_state::con_rain_waiting, .either_sign = true},
           {.name = "soil_mass", .constituent_cube = &main_state::soil_mass, .lo = 0.0},
           {.name = "soil_frac_dissolved_all",
            .constituent_cube = &main_state::soil_frac_dissolved_all,
            .lo = 0.0,
            .hi = 1.0},
           {.name = "chan_node_mass", .table = &main_state::chan_node_mass, .lo = 0.0},
           {.name = "chan_node_conc", .table = &main_state::chan_node_conc, .lo = 0.0},
           {.name = "chan_tot_node_mass", .table = &main_state::chan_tot_node_mass, .lo = 0.0},
           {.name = "chan_mass", .table = &main_state::chan_mass, .either_sign = true},
           {.name = "q_node_mass", .table = &main_state::q_node_mass, .either_sign = true},
           {.name = "chan_qlat_mass", .table = &main_state::chan_qlat_mass, .either_sign = true},
           {.name = "conc_qlat", .table = &main_state::conc_qlat, .either_sign = true},
           {.name = "chan_gw_mass", .table = &main_state::chan_gw_mass, .either_sign = true},
           {.name = "dissolved_chan_flux", .table = &main_state::dissolved_chan_flux, .either_sign = true},
           {.name = "attached_chan_flux", .table = &main_state::attached_chan_flux, .either_sign = true},
           {.name = "chan_outlet_mass", .cell_reals = &main_state::chan_outlet_mass, .either_sign = true},
           {.name = "chan_outlet_vol_con", .real = &main_state::chan_outlet_vol_con, .either_sign = true},
           // The spans over which the channel steps hand out the pending
           // outlet, decay, groundwater and nutrient masses.
           {.name = "chan_outlet_dt", .real = &main_state::chan_outlet_dt, .either_sign = true},
           {.name = "chan_decay_dt", .real = &main_state::chan_decay_dt, .either_sign = true},
           {.name = "chan_gw_con_dt", .real = &main_state::chan_gw_con_dt, .either_sign = true},
           {.name = "nsm_kin_dt", .real = &main_state::nsm_kin_dt, .either_sign = true},
           {.name = "lake_mass", .table = &main_state::lake_mass, .lo = 0.0},
           {.name = "lake_conc", .table = &main_state::lake_conc, .lo = 0.0},
           {.name = "ov_contam_toggle", .whole = &main_state::ov_contam_toggle, .either_sign = true},
           {.name = "precip_load_secs", .real = &main_state::precip_load_secs, .either_sign = true},
           {.name = "infil_mass_secs", .real = &main_state::infil_mass_secs, .either_sign = true},
           {.name = "soil_exchange_secs", .real = &main_state::soil_exchange_secs, .either_sign = true},
           {.name = "decay_secs", .real = &main_state::decay_secs, .either_sign = true},
           {.name = "outlet_mass_secs", .real = &main_state::outlet_mass_secs, .either_sign = true},
           {.name = "ov_contam_interval", .real = &main_state::ov_contam_interval, .either_sign = true},
           {.name = "ov_contam_interval_days",
            .real = &main_state::ov_contam_interval_days,
            .either_sign = true},
           {.name = "next_ov_contam_time", .clock = &main_state::next_ov_contam_time, .either_sign = true},
           {.name = "last_ov_contam_time", .clock = &main_state::last_ov_contam_time, .either_sign = true},
           {.name = "ov_kin_precip_next", .clock = &main_state::ov_kin_precip_next, .either_sign = true},
           {.name = "ov_kin_precip_last", .clock = &main_state::ov_kin_precip_last, .either_sign = true},
           {.name = "ov_kin_infil_next", .clock = &main_state::ov_kin_infil_next, .either_sign = true},
           {.name = "ov_kin_infil_last", .clock = &main_state::ov_kin_infil_last, .either_sign = true},
           {.name = "ov_kin_table_next", .clock = &main_state::ov_kin_table_next, .either_sign = true},
           {.name = "ov_kin_table_last", .clock = &main_state::ov_kin_table_last, .either_sign = true},
           {.name = "ov_kin_table2_next", .clock = &main_state::ov_kin_table2_next, .either_sign = true},
           {.name = "ov_kin_table2_last", .clock = &main_state::ov_kin_table2_last, .either_sign = true},
           {.name = "ov_kin_nochan_next", .clock = &main_state::ov_kin_nochan_next, .either_sign = true},
           {.name = "ov_kin_nochan_last", .clock = &main_state::ov_kin_nochan_last, .either_sign = true},
           {.name = "ov_kin_chan_next", .clock = &main_state::ov_kin_chan_next, .either_sign = true},
           {.name = "ov_kin_chan_last", .clock = &main_state::ov_kin_chan_last, .either_sign = true},
           {.name = "ov_kin_nsm_next", .clock = &main_state::ov_kin_nsm_next, .either_sign = true},
           {.name = "ov_kin_nsm_last", .clock = &main_state::ov_kin_nsm_last, .either_sign = true},
           {.name = "ov_kin_nsm_soil_next", .clock = &main_state::ov_kin_nsm_soil_next, .either_sign = true},
           {.name = "ov_kin_nsm_soil_last", .clock = &main_state::ov_kin_nsm_soil_last, .either_sign = true},
           {.name = "chan_con_next", .clock = &main_state::chan_con_next, .either_sign = true},
           {.name = "chan_con_last", .clock = &main_state::chan_con_last, .either_sign = true},
           {.name = "chan_decay_next", .clock = &main_state::chan_decay_next, .either_sign = true},
           {.name = "chan_decay_last", .clock = &main_state::chan_decay_last, .either_sign = true},
           {.name = "chan_decay_table_next",
            .clock = &main_state::chan_decay_table_next,
            .either_sign = true},
           {.name = "chan_decay_table_last",
            .clock = &main_state::chan_decay_table_last,
            .either_sign = true},
           {.name = "chan_decay_gw_next", .clock = &main_state::chan_decay_gw_next, .either_sign = true},
           {.name = "chan_decay_gw_last", .clock = &main_state::chan_decay_gw_last, .either_sign = true},
           {.name = "chan_decay_nsm_next", .clock = &main_state::chan_decay_nsm_next, .either_sign = true},
           {.name = "chan_decay_nsm_last", .clock = &main_state::chan_decay_nsm_last, .either_sign = true},
           {.name = "soil_nsm_next", .clock = &main_state::soil_nsm_next, .either_sign = true},
           {.name = "soil_nsm_last", .clock = &main_state::soil_nsm_last, .either_sign = true},
           {.name = "soil_contam_next", .clock = &main_state::soil_contam_next, .either_sign = true},
           {.name = "soil_contam_last", .clock = &main_state::soil_contam_last, .either_sign = true},
       })
    p.fields.push_back(f);
}

// Constituents that ride on the sediment: on each cell the dissolved plus
// attached mass, the attached mass on the bed, the concentration on each
// suspended class with the shares attached and the suspended volumes the
// attached step carries; at each channel node the total mass, the attached
// concentration and shares of every class and the lateral attached mass not
// yet routed; in each lake the same and what settled with its sediment.
// The run's books of attached mass start afresh with the mass read, as the
// dissolved ones do.
void add_attached(carried_process& p) {
  add_name(p, "SEDIMENT_CONTAM");
  for (const carried_field& f : std::initializer_list<carried_field>{
           {.name = "sed_contam_susp_mass", .table = &main_state::sed_contam_susp_mass, .lo = 0.0},
           {.name = "sed_contam_deposited_mass",
            .table = &main_state::sed_contam_deposited_mass,
            .last_from = 0,
            .either_sign = true},
           {.name = "sed_contam_class_conc",
            .cube = &main_state::sed_contam_class_conc,
            .last_from = 0,
            .lo = 0.0},
           {.name = "sed_attached_frac",
            .cube = &main_state::sed_attached_frac,
            .last_from = 0,
            .lo = 0.0,
            .hi = 1.0},
           {.name = "sed_frac_dissolved", .table = &main_state::sed_frac_dissolved, .lo = 0.0, .hi = 1.0},
           {.name = "ov_sed_vol_susp", .table = &main_state::ov_sed_vol_susp, .last_from = 0, .lo = 0.0},
           {.name = "ov_sed_vol_susp_work",
            .table = &main_state::ov_sed_vol_susp_work,
            .last_from = 0,
            .lo = 0.0},
           // The sediment the faces moved since the last split pass: the
           // sediment steps between two passes (a dry spell's hour) add up
           // what the next split carries across the faces.
           {.name = "ov_sed_vol_qsx", .table = &main_state::ov_sed_vol_qsx, .last_from = 0, .either_sign = true},
           {.name = "ov_sed_vol_qsy", .table = &main_state::ov_sed_vol_qsy, .last_from = 0, .either_sign = true},
           {.name = "chan_node_fraction_dissolved",
            .table = &main_state::chan_node_fraction_dissolved,
            .lo = 0.0,
            .hi = 1.0},
           {.name = "chan_node_sed_source_mass",
            .table = &main_state::chan_node_sed_source_mass,
            .either_sign = true},
           {.name = "chan_qlat_sed_mass",
            .cube = &main_state::chan_qlat_sed_mass,
            .last_from = 0,
            .either_sign = true},
           {.name = "chan_sed_contam_node_conc",
            .cube = &main_state::chan_sed_contam_node_conc,
            .last_from = 0,
            .lo = 0.0},
           {.name = "chan_sed_fract_attached",
            .cube = &main_state::chan_sed_fract_attached,
            .last_from = 0,
            .lo = 0.0,
            .hi = 1.0},
           {.name = "lake_tot_mass", .table = &main_state::lake_tot_mass, .lo = 0.0},
           {.name = "lake_fraction_dissolved",
            .table = &main_state::lake_fraction_dissolved,
            .lo = 0.0,
            .hi = 1.0},
           {.name = "lake_sed_contam_source",
            .table = &main_state::lake_sed_contam_source,
            .either_sign = true},
           {.name = "lake_settled_sed_mass", .table = &main_state::lake_settled_sed_mass, .lo = 0.0},
           {.name = "lake_sed_contam_conc",
            .cube = &main_state::lake_sed_contam_conc,
            .last_from = 0,
            .lo = 0.0},
           {.name = "lake_sed_fract_attached",
            .cube = &main_state::lake_sed_fract_attached,
            .last_from = 0,
            .lo = 0.0,
            .hi = 1.0},
           {.name = "SS_vol_lake_settled_since",
            .table = &main_state::SS_vol_lake_settled_since,
            .last_from = 0,
            .lo = 0.0},
       })
    p.fields.push_back(f);
}

// What the overland passes since the last channel step handed on for the
// channel's next one, which a cut between two channel steps would lose: the
// sediment the cells sent each channel lake (m3 per class, net of what the
// lakes gave back, so of either sign); the water that left at the overland
// outlet for its constituent mass (m3), the rain on each channel lake for
// its rain mass (m3), the dissolved mass the cells traded with each lake (g,
// either sign) and the stream-aquifer exchange of each grid-stream entry for
// its constituent mass (m3, either sign); and the attached mass the cells
// traded with each lake (g, either sign).
void add_pending_for_channel_step(carried_process& p, const main_state& ms) {
  std::vector<carried_field> pending;
  if (ms.sed_control.erosion_on && ms.ov_sed)
    pending.push_back(
        {.name = "sed_vol_overland_to_lake",
         .table = &main_state::sed_vol_overland_to_lake,
         .either_sign = true});
  if (ms.ov_contam_on || ms.chan_contam_on) {
    for (const carried_field& f : std::initializer_list<carried_field>{
             {.name = "ov_outlet_vol_con", .real = &main_state::ov_outlet_vol_con, .lo = 0.0},
             {.name = "lake_rain_vol", .cell_reals = &main_state::lake_rain_vol, .lo = 0.0},
             {.name = "lake_ov_inflow_mass", .table = &main_state::lake_ov_inflow_mass, .either_sign = true},
             {.name = "gst_qriv_vol", .table = &main_state::gst_qriv_vol, .either_sign = true},
         })
      pending.push_back(f);
  }
  if (ms.sed_contam_on)
    pending.push_back(
        {.name = "ov_lake_sed_source", .table = &main_state::ov_lake_sed_source, .either_sign = true});
  p.fields.insert(p.fields.end(), pending.begin(), pending.end());
}

// The superlink network between its steps: the junction heads and node
// depths, the reach and end flows and the sections, velocities and end
// relations the next step starts from (its sub-step, grate room and
// depth searches read them), each node's storage at the depth its last
// search found, the inlet flows, what the outlets passed that the channels
// have not taken yet, the exchange with the cells and tiles, the volume the
// books hold, the step counter and the clocks.
void add_superlink(carried_process& p) {
  add_name(p, "STORM_SEWER");
  for (const carried_field& f : std::initializer_list<carried_field>{
           {.name = "sjunc_head",
            .cell_reals = &main_state::sjunc_head,
            .lo = -chan_limit::elevation,
            .hi = chan_limit::elevation},
           {.name = "sjunc_flow", .cell_reals = &main_state::sjunc_flow, .either_sign = true},
           {.name = "sjunc_chan_wse",
            .cell_reals = &main_state::sjunc_chan_wse,
            .lo = -chan_limit::elevation,
            .hi = chan_limit::elevation},
           {.name = "sjunc_vol_to_ov", .cell_reals = &main_state::sjunc_vol_to_ov, .either_sign = true},
           {.name = "slink_node_depth", .table = &main_state::slink_node_depth, .lo = -pipe_node_round_off},
           {.name = "Q_node", .table = &main_state::Q_node, .either_sign = true},
           {.name = "Q", .sl_table = &superlink_work::Q, .either_sign = true},
           {.name = "Q_u", .sl_reals = &superlink_work::Q_u, .either_sign = true},
           {.name = "Q_d", .sl_reals = &superlink_work::Q_d, .either_sign = true},
           {.name = "outfall_q_u", .sl_reals = &superlink_work::outfall_q_u, .either_sign = true},
           {.name = "outfall_q_d", .sl_reals = &superlink_work::outfall_q_d, .either_sign = true},
           {.name = "ldepth", .sl_table = &superlink_work::ldepth, .lo = 0.0},
           {.name = "A", .sl_table = &superlink_work::A, .lo = 0.0},
           {.name = "hyd_R", .sl_table = &superlink_work::hyd_R, .lo = 0.0},
           {.name = "top_width", .sl_table = &superlink_work::top_width, .lo = 0.0},
           {.name = "wet_per", .sl_table = &superlink_work::wet_per, .lo = 0.0},
           {.name = "l_veloc", .sl_table = &superlink_work::l_veloc, .either_sign = true},
           {.name = "n_veloc", .sl_table = &superlink_work::n_veloc, .either_sign = true},
           {.name = "end_depths",
            .sl_table = &superlink_work::end_depths,
            .last_from = 0,
            .either_sign = true},
           {.name = "h_u", .sl_reals = &superlink_work::h_u, .either_sign = true},
           {.name = "e_u", .sl_reals = &superlink_work::e_u, .either_sign = true},
           {.name = "f_u", .sl_reals = &superlink_work::f_u, .either_sign = true},
           {.name = "h_d", .sl_reals = &superlink_work::h_d, .either_sign = true},
           {.name = "e_d", .sl_reals = &superlink_work::e_d, .either_sign = true},
           {.name = "f_d", .sl_reals = &superlink_work::f_d, .either_sign = true},
           {.name = "node_volume", .sl_table = &superlink_work::node_volume, .lo = -pipe_node_round_off},
           {.name = "node_width", .sl_table = &superlink_work::node_width, .lo = 0.0},
           {.name = "node_bend", .sl_table = &superlink_work::node_bend, .either_sign = true},
           {.name = "held_at",
            .sl_table = &superlink_work::held_at,
            .may_be_unset = true,
            .either_sign = true},
           {.name = "junc_inflow", .sl_reals = &superlink_work::junc_inflow, .either_sign = true},
           {.name = "courant_s", .sl_real = &superlink_work::courant_s, .lo = 0.0},
           {.name = "superlink_chan_vol", .cell_reals = &main_state::superlink_chan_vol, .either_sign = true},
           {.name = "superlink_node_slot_vol",
            .cell_reals = &main_state::superlink_node_slot_vol,
            .either_sign = true},
           {.name = "superlink_cell_vol", .cell_reals = &main_state::superlink_cell_vol, .either_sign = true},
           {.name = "superlink_tile_flow", .table = &main_state::superlink_tile_flow, .either_sign = true},
           {.name = "superlink_volume", .real = &main_state::superlink_volume, .either_sign = true},
           {.name = "vol_drains_final", .real = &main_state::vol_drains_final, .either_sign = true},
           {.name = "superlink_substeps", .whole = &main_state::superlink_substeps, .lo = 0.0},
           {.name = "superlink_active", .whole = &main_state::superlink_active, .lo = 0.0, .hi = 1.0},
           {.name = "superlink_wet", .whole = &main_state::superlink_wet, .lo = 0.0, .hi = 1.0},
           {.name = "superlink_interval", .real = &main_state::superlink_interval, .lo = 0.0},
           {.name = "superlink_interval_days", .real = &main_state::superlink_interval_days, .lo = 0.0},
           {.name = "last_superlink_time", .clock = &main_state::last_superlink_time, .either_sign = true},
           {.name = "next_superlink_time", .clock = &main_state::next_superlink_time, .not_past = true},
       })
    p.fields.push_back(f);
}

// The drain network holds no water, but what its outlets passed waits for
// the channel routing and the superlink step that take it; with its inlet
// and tile flows of the last step, the water levels the tile exchange left
// and its clocks.
void add_drains(carried_process& p) {
  add_name(p, "STORM_DRAIN");
  for (const carried_field& f : std::initializer_list<carried_field>{
           {.name = "junc_chan_vol", .drain_reals = &drain_network::junc_chan_vol, .either_sign = true},
           {.name = "q_to_superlink", .drain_reals = &drain_network::q_to_superlink, .either_sign = true},
           {.name = "junc_flow", .drain_reals = &drain_network::junc_flow, .either_sign = true},
           {.name = "junc_head",
            .drain_reals = &drain_network::junc_head,
            .lo = -chan_limit::elevation,
            .hi = chan_limit::elevation},
           {.name = "junc_chan_wse",
            .drain_reals = &drain_network::junc_chan_wse,
            .lo = -chan_limit::elevation,
            .hi = chan_limit::elevation},
           {.name = "junc_ov_vol", .drain_reals = &drain_network::junc_ov_vol, .either_sign = true},
           {.name = "cell_vol", .drain_reals = &drain_network::cell_vol, .either_sign = true},
           {.name = "drain_vol_tile_grid",
            .drain_reals = &drain_network::drain_vol_tile_grid,
            .either_sign = true},
           {.name = "drain_slink_node_depth", .drain_table = &drain_network::slink_node_depth, .lo = 0.0},
           {.name = "drain_Q_node", .drain_table = &drain_network::Q_node, .either_sign = true},
           {.name = "drain_tile_flow", .drain_table = &drain_network::drain_tile_flow, .either_sign = true},
           {.name = "started", .drain_whole = &drain_network::started, .lo = 0.0, .hi = 1.0},
           {.name = "tile_result", .drain_whole = &drain_network::tile_result, .either_sign = true},
           {.name = "drain_interval", .real = &main_state::drain_interval, .lo = 0.0},
           {.name = "drain_interval_days", .real = &main_state::drain_interval_days, .lo = 0.0},
           {.name = "last_drain_time", .clock = &main_state::last_drain_time, .either_sign = true},
           {.name = "next_drain_time", .clock = &main_state::next_drain_time, .not_past = true},
       })
    p.fields.push_back(f);
}

// The clocks of the steps that every run takes: the origin the run's clock
// counts its steps from and the steps counted, the rain period the
// overland step routes over, the infiltration and evapotranspiration steps
// and the channel routing, with its interval and whether it runs. A run
// that starts fresh sets them from its start; one that continues another
// takes them as they stood at its end, so that its first pass, at the time
// the other run ended on, does not step again what that run stepped.
carried_process schedule_state(const main_state& ms) {
  carried_process p{"SCHEDULE", {}};
  p.fields = {
      {.name = "precip_interval", .real = &main_state::precip_interval, .belongs_to_run = true, .lo = 1e-3},
      {.name = "clock_origin", .real = &main_state::clock_origin, .either_sign = true},
      {.name = "clock_step", .whole = &main_state::clock_step, .lo = 0.0},
      {.name = "precip_period_start", .clock = &main_state::precip_period_start, .either_sign = true},
      // The next rain period starts after the end (the run that wrote it
      // opened one there), at the next pass in an event run; a long-term
      // run's dry spell moves it to the next event's start.
      {.name = "precip_period_end",
       .clock = &main_state::precip_period_end,
       .not_past = true,
       .on_grid = ms.long_term_on ? nullptr : &main_state::dt_days},
      {.name = "runoff_active", .whole = &main_state::runoff_active, .lo = 0.0, .hi = 1.0},
      {.name = "last_infil_time", .clock = &main_state::last_infil_time, .either_sign = true},
      {.name = "next_infil_time", .clock = &main_state::next_infil_time, .either_sign = true},
      {.name = "infil_interval", .real = &main_state::infil_interval, .interval_unit = 1.0},
      {.name = "infil_interval_days",
       .real = &main_state::infil_interval_days,
       .interval_unit = seconds_per_day},
  };
  // With infiltration its clock is set: the next step lies ahead, at an
  // interval of some time.
  if (ms.green_ampt_on || ms.inf_redist_on || ms.multi_layer_ga_on || ms.richards_on) {
    for (carried_field& f : p.fields) {
      if (std::string_view(f.name) == "next_infil_time") {
        f.either_sign = false;
        f.not_past = true;
        f.on_grid = &main_state::dt_days;
      }
      if (std::string_view(f.name) == "infil_interval") f.lo = 1e-3;
    }
  }
  if (ms.soil_redist_on) {
    add_name(p, "SOIL_ZONE");
    for (const carried_field& f : std::initializer_list<carried_field>{
             {.name = "last_et_time", .clock = &main_state::last_et_time, .either_sign = true},
             {.name = "next_et_time", .clock = &main_state::next_et_time, .not_past = true},
             {.name = "et_interval", .real = &main_state::et_interval, .interval_unit = 1.0},
             {.name = "et_interval_days",
             .real = &main_state::et_interval_days,
             .interval_unit = seconds_per_day},
         })
      p.fields.push_back(f);
  }
  if (ms.channel_on) {
    add_name(p, "CHANNELS");
    for (const carried_field& f : std::initializer_list<carried_field>{
             {.name = "last_chan_time", .clock = &main_state::last_chan_time, .either_sign = true},
             {.name = "next_chan_time",
              .clock = &main_state::next_chan_time,
              .not_past = true,
              .on_grid = &main_state::dt_days},
             {.name = "chan_interval", .real = &main_state::chan_interval, .lo = 0.0},
             {.name = "chan_interval_days", .real = &main_state::chan_interval_days, .lo = 0.0},
             {.name = "chan_active", .whole = &main_state::chan_active, .lo = 0.0, .hi = 1.0},
         })
      p.fields.push_back(f);
  }
  // The water the canopy holds (mm): it fills in the rain and empties only
  // when an event starts, so a run cut within rain intercepts again what the
  // straight run let through unless it is carried.
  if (ms.interception_on == 1)
    p.fields.push_back({.name = "icep_dep", .cell_reals = &main_state::icep_dep, .lo = 0.0});
  // Where a channel point-source file stands: the changes applied, the
  // discharges (m3/s) and concentrations (g/m3) in force at every node, the
  // time of the next change and the line read to. A continued run reads its
  // file on to the same place, so that the change in force at its start is
  // the other run's, one timed before that start included.
  if (ms.chan_point_inputs_on) {
    for (const carried_field& f : std::initializer_list<carried_field>{
             {.name = "chan_point_changes_read",
              .whole = &main_state::chan_point_changes_read,
              .lo = 0.0,
              .hi_whole = &main_state::chan_point_nrpds},
             {.name = "chan_point_q", .cell_reals = &main_state::chan_point_q, .either_sign = true},
             {.name = "chan_point_conc", .table = &main_state::chan_point_conc, .lo = 0.0},
             {.name = "chan_point_next_time",
              .clock = &main_state::chan_point_next_time,
              .either_sign = true},
             {.name = "chan_point_line", .whole = &main_state::chan_point_line, .lo = 0.0},
         })
      p.fields.push_back(f);
  }
  // What the last overland and channel passes left for the steps that read
  // them before they run again: the outlet discharge (m3/s; the channel's
  // holds between channel steps, and a long-term event ends on it), whether
  // any cell held surface water (the channels take lateral inflow and the
  // soil zone between events waits on it) and whether any face flowed (the
  // dry-spell channel interval and the drains' rest).
  for (const carried_field& f : std::initializer_list<carried_field>{
           {.name = "qout", .real = &main_state::qout, .either_sign = true},
           {.name = "ov_cells_wet", .whole = &main_state::ov_cells_wet, .lo = 0.0, .hi = 1.0},
           {.name = "ov_faces_flowing",
            .whole = &main_state::ov_faces_flowing,
            .lo = 0.0,
            .hi = 1.0},
       })
    p.fields.push_back(f);
  // The rain rate of each cell over the last rain period: a long-term run
  // whose weather ends in the rain leaves that period's surface step (and
  // the soil's evaporation, which waits while rain falls) to the run that
  // continues it, whose own gauge starts at its start.
  p.fields.push_back({.name = "rain_rate", .cell_reals = &main_state::rain_rate, .lo = 0.0});
  // Under a canopy (where the run keeps it), the rate of that period that
  // reached the ground, by which the rest of its surface step splashes soil
  // loose and the soil's nutrients take in the rain.
  if (ms.ri_eff.size() >= ms.n_cells)
    p.fields.push_back({.name = "ri_eff", .cell_reals = &main_state::ri_eff, .lo = 0.0});
  // Whether the event's rain was still on in that period (its last gauge
  // line not yet passed, whatever its rate): while it is, the surface step
  // of the period does not jump the dry spell to the next event, nor do the
  // channels and drains of a long-term run go to sleep.
  p.fields.push_back({.name = "rain_active", .whole = &main_state::rain_active, .lo = 0.0, .hi = 1.0});
  // When the event's rain ends and how much of it has fallen (m3): a run
  // continuing this one within its event ends the event when its runoff is
  // complete, as this run would, and a gauge of no rain read after the rain
  // ended does not start it again.
  p.fields.push_back({.name = "event_end_time", .clock = &main_state::event_end_time, .either_sign = true});
  p.fields.push_back(
      {.name = "event_rain_volume", .real = &main_state::event_rain_volume, .lo = 0.0});
  // Whether an event is in progress (its rain may be over, its outflow not
  // yet fallen below the cutoff) and, in a long-term run, that event's peak
  // outflow (m3/s): a run continuing this one in the event's runoff ends the
  // event where its outflow falls below the cutoff, by the branch its peak
  // picks, as this run does.
  p.fields.push_back({.name = "event_active", .whole = &main_state::event_active, .lo = 0.0, .hi = 1.0});
  // Whether an event run's runoff was complete in its last pass: a run
  // continuing one that ended in that very pass ends where it starts.
  p.fields.push_back({.name = "runoff_complete", .whole = &main_state::runoff_complete, .lo = 0.0, .hi = 1.0});
  p.fields.push_back({.name = "open_event_peak_q", .real = &main_state::open_event_peak_q, .lo = 0.0});
  // The storage units: the water each holds (m3) and holds in its
  // underdrain, which they take in, release and let seep from step to step,
  // whether an outlet released water in their last step (a dry spell is
  // not skipped while one does, and the continued run's first pass falls
  // between two unit steps), and the times of their last and next step.
  if (ms.ov_bmp_on) {
    for (const carried_field& f : std::initializer_list<carried_field>{
             {.name = "bmp_storage", .bmp_real = &bmp_unit::storage, .lo = 0.0},
             {.name = "bmp_underdrain_store",
              .bmp_real = &bmp_unit::underdrain_store,
              .lo = 0.0},
             {.name = "bmp_active",
              .bmp_flag = &bmp_record::bmp_active,
              .lo = 0.0,
              .hi = 1.0},
             {.name = "last_bmp_time", .clock = &main_state::last_bmp_time, .either_sign = true},
             {.name = "next_bmp_time", .clock = &main_state::next_bmp_time, .not_past = true},
         })
      p.fields.push_back(f);
  }
  return p;
}

// The channel lakes between their steps: each lake's level, volumes (now,
// at the last extent update and at the last channel step), area, cells and
// evaporation, with the water it exchanged with the cells since the last
// event end; the cells it covers and the last extent update's changes; the
// nodes it has taken over from the links upstream (their status and flooded
// share, the links' node counts and captured kind and the lake they belong
// to); and the level, flow, area and depth of every node of every link,
// which the channel hotstart holds only for the links that are neither
// lakes nor structures.
carried_process lake_state() {
  return {"CHANNEL_LAKES",
          {
              {.name = "lake_elev",
               .entry = "lake",
               .cell_reals = &main_state::lake_elev,
               .lo = -chan_limit::elevation,
               .hi = chan_limit::elevation},
              {.name = "lake_volume", .entry = "lake", .cell_reals = &main_state::lake_volume, .lo = 0.0},
              {.name = "prevlake_volume",
               .entry = "lake",
               .cell_reals = &main_state::prevlake_volume,
               .lo = 0.0},
              {.name = "lake_volume_last_chan",
               .entry = "lake",
               .cell_reals = &main_state::lake_volume_last_chan,
               .lo = 0.0},
              {.name = "lake_area", .entry = "lake", .cell_reals = &main_state::lake_area, .lo = 0.0},
              {.name = "cumulative_lake_evap",
               .entry = "lake",
               .cell_reals = &main_state::cumulative_lake_evap,
               .lo = 0.0},
              {.name = "lake_in_dv",
               .entry = "lake",
               .cell_reals = &main_state::lake_in_dv,
               .either_sign = true},
              {.name = "lake_out_dv",
               .entry = "lake",
               .cell_reals = &main_state::lake_out_dv,
               .either_sign = true},
              {.name = "lake_cells",
               .entry = "lake",
               .cell_wholes = &main_state::lake_cells,
               .lo = 0.0,
               .hi_whole = &main_state::n_cells},
              {.name = "lake_mask",
               .cell_wholes = &main_state::lake_mask,
               .lo = 0.0,
               .hi_whole = &main_state::n_lakes},
              {.name = "lake_num", .cell_wholes = &main_state::lake_num, .either_sign = true},
              {.name = "new_flooded_grid", .cell_wholes = &main_state::new_flooded_grid, .either_sign = true},
              {.name = "new_flooded_cells",
               .whole = &main_state::new_flooded_cells,
               .lo = 0.0,
               .hi_whole = &main_state::n_cells},
              {.name = "chan_lakes_active", .whole = &main_state::chan_lakes_active, .lo = 0.0, .hi = 1.0},
              {.name = "ltype", .cell_wholes = &main_state::ltype, .either_sign = true},
              {.name = "nx", .cell_wholes = &main_state::nx, .either_sign = true},
              {.name = "lake2link", .cell_wholes = &main_state::lake2link, .either_sign = true},
              {.name = "status_node", .whole_table = &main_state::status_node, .either_sign = true},
              {.name = "pct_flooded", .table = &main_state::pct_flooded, .lo = 0.0},
              {.name = "yp",
               .table = &main_state::yp,
               .lo = -chan_limit::elevation,
               .hi = chan_limit::elevation},
              {.name = "qp", .table = &main_state::qp, .either_sign = true},
              {.name = "area", .table = &main_state::area, .lo = 0.0},
              {.name = "chan_depth", .table = &main_state::chan_depth, .lo = 0.0},
              {.name = "conv", .table = &main_state::conv, .lo = 0.0},
              // Whether the run's event had ended by its end: the close of
              // the continuing run's opening block then keeps the lakes as
              // they are (end_block_of_no_event).
              {.name = "event_ended", .whole = &main_state::event_ended, .lo = 0.0, .hi = 1.0},
          }};
}

}  // namespace

field_ref resolve(const main_state& cms, const carried_field& f) {
  main_state& ms = const_cast<main_state&>(cms);
  field_ref r;
  r.last_from = f.last_from;
  r.last_to = f.last_to;
  r.may_be_unset = f.may_be_unset;
  r.cells_last = f.cells_last;
  if (f.cell_reals) r.cell_reals = &(ms.*f.cell_reals);
  if (f.totals) r.totals = &(ms.*f.totals);
  if (f.cell_wholes) r.cell_wholes = &(ms.*f.cell_wholes);
  if (f.table) r.table = &(ms.*f.table);
  if (f.whole_table) r.whole_table = &(ms.*f.whole_table);
  if (f.flag_table) r.flag_table = &(ms.*f.flag_table);
  if (f.cube) r.cube = &(ms.*f.cube);
  if (f.real) r.real = &(ms.*f.real);
  if (f.whole) r.whole = &(ms.*f.whole);
  if (f.clock) r.clock = &(ms.*f.clock);
  if (f.per_constituent) r.per_constituent = &(ms.*f.per_constituent);
  if (f.constituent_table) r.constituent_table = &(ms.*f.constituent_table);
  if (f.constituent_cube) r.constituent_cube = &(ms.*f.constituent_cube);
  if (f.work_reals) r.work_reals = &(ms.*f.work_reals);
  if (f.olake_real || f.olake_whole) {
    r.olakes = &ms.olake_table;
    r.olake_real = f.olake_real;
    r.olake_whole = f.olake_whole;
  }
  // The storage units' fields only where their set-up made the units.
  if (f.bmp_real && ms.bmp_list) {
    r.bmp_units = &ms.bmp_list->units;
    r.bmp_real = f.bmp_real;
  }
  if (f.bmp_flag && ms.bmp_list) r.whole = &(*ms.bmp_list.*f.bmp_flag);
  if (f.sl_reals) r.cell_reals = &(ms.sl_work.*f.sl_reals);
  if (f.sl_table) r.table = &(ms.sl_work.*f.sl_table);
  if (f.sl_real) r.real = &(ms.sl_work.*f.sl_real);
  // The drain fields only where the drain set-up made the network.
  if (ms.drain) {
    if (f.drain_reals) r.cell_reals = &(*ms.drain.*f.drain_reals);
    if (f.drain_table) r.table = &(*ms.drain.*f.drain_table);
    if (f.drain_whole) r.whole = &(*ms.drain.*f.drain_whole);
  }
  // The sediment fields are carried only where erosion made the record.
  if (ms.ov_sed) {
    if (f.sed_cell_reals) r.cell_reals = &(*ms.ov_sed.*f.sed_cell_reals);
    if (f.sed_table) r.table = &(*ms.ov_sed.*f.sed_table);
    if (f.sed_cube) r.cube = &(*ms.ov_sed.*f.sed_cube);
  }
  return r;
}

long values_of(const field_ref& f) {
  if (f.cube)
    return f.cube->empty() ? 0 : f.cube->size1() * f.cube->size2() * (f.cube->size3() + 1 - f.last_from);
  if (f.cell_reals) return f.cell_reals->size();
  if (f.totals) return f.totals->empty() ? 0 : f.totals->size() + 1;
  if (f.cell_wholes) return f.cell_wholes->size();
  if (f.whole_table) return f.whole_table->empty() ? 0 : f.whole_table->size1() * f.whole_table->size2();
  if (f.flag_table) return f.flag_table->empty() ? 0 : f.flag_table->size1() * (f.flag_table->size2() + 1);
  if (f.table) return f.table->empty() ? 0 : f.table->size1() * (table_last(f) + 1 - f.last_from);
  if (f.per_constituent) return f.per_constituent->size();
  if (f.constituent_table) return f.constituent_table->size() * f.constituent_table->cols();
  if (f.constituent_cube)
    return f.constituent_cube->size() * f.constituent_cube->row_count() * f.constituent_cube->cols();
  if (f.work_reals) return static_cast<long>(f.work_reals->size());
  if (f.olakes) return f.olakes->size();
  if (f.bmp_units) return f.bmp_units->size();
  // A clock: its seconds from the end of the run that wrote it, and the
  // same offset in days, exact.
  if (f.clock) return 2;
  return f.real || f.whole ? 1 : 0;
}

std::string state_line(const main_state& ms, const carried_process& process) {
  return process.name + (ms.long_term_on ? " LONG_TERM" : " EVENT");
}

bool has_a_range(const carried_field& f) {
  return f.lo > -HUGE_VAL || f.hi < HUGE_VAL || f.hi_cells || f.hi_whole || f.not_past || f.on_grid ||
         f.either_sign || f.interval_unit > 0.0;
}

std::vector<carried_process> every_carried_process(const main_state& ms) {
  std::vector<carried_process> all;
  for (carried_process p : {soil_carried_state(ms), groundwater_carried_state(ms), transport_carried_state(ms),
                            pipe_carried_state(ms), schedule_carried_state(ms), lake_carried_state(ms),
                            overland_lake_carried_state(ms)})
    if (!p.fields.empty()) all.push_back(std::move(p));
  return all;
}

bool moves_with_dry_spell(const carried_field& f) {
  // What the jump over a dry spell sets from the next event's start (the
  // rain period, the infiltration and soil zone clocks, the channel's, the
  // storage units') and what the constituent clocks align with them.
  static constexpr std::string_view moved[] = {
      "precip_period_start", "precip_period_end", "last_infil_time",     "next_infil_time",
      "next_et_time",        "next_chan_time",    "last_bmp_time",       "next_bmp_time",
      "next_ov_contam_time", "ov_kin_precip_next", "ov_kin_infil_next",  "ov_kin_table_next",
      "ov_kin_table2_next",  "ov_kin_chan_next",  "ov_kin_nochan_next",  "ov_kin_nsm_next",
      "chan_con_next",       "chan_decay_next",   "chan_decay_table_next", "chan_decay_nsm_next",
      "chan_decay_gw_next",  "soil_contam_next",  "next_drain_time"};
  if (!f.clock) return false;
  for (const std::string_view name : moved)
    if (name == f.name) return true;
  return false;
}

std::string soil_state_name(const std::string& map_name) { return map_name + ".sst"; }

carried_process soil_carried_state(const main_state& ms) {
  carried_process p{"", {}};
  if (ms.inf_redist_on) p = redistribution_state();
  if (ms.richards_on) p = richards_state();
  if (ms.multi_layer_ga_on) p = multi_layer_state();
  if (ms.soil_redist_on && !p.fields.empty()) add_soil_zone(p);
  if (p.name.empty() && ms.green_ampt_on) p.name = "GREEN_AMPT";
  if (ms.sacramento_on) add_sacramento(p);
  if (ms.conceptual_gw_on) add_conceptual_gw(p);
  if (ms.long_term_on && !ms.swe.empty()) add_snow(p);
  if (ms.long_term_on && ms.cfgi_on && !ms.cfgi_value.empty()) add_frost_index(p);
  if (ms.long_term_on && !ms.perma_tem.empty()) add_permafrost(p);
  if (ms.long_term_on && !p.name.empty() && !ms.ground_temp.empty()) {
    add_ground_temperature(p);
    add_last_weather_hour(p, ms);
  }
  // The water that left the bottom of the soil zone since it was last
  // booked, which the hourly averages count until the next event books it
  // (Richards columns and the aquifer carry it themselves).
  if (ms.soil_redist_on && !ms.richards_on && !p.fields.empty() && bottom_flux_leaves_run(ms))
    p.fields.push_back(
        {.name = "rich_bottom_flux", .cell_reals = &main_state::rich_bottom_flux, .either_sign = true});
  // The surface node (0) of every Richards column: its head, moisture,
  // conductivity and capacity are the surface the next solve starts from
  // (the interface conductivity above node 1 under a pond, the saturated
  // surface test).
  if (ms.richards_on)
    for (const auto& [name, table] : {std::pair{"PHEAD_surface", &main_state::PHEAD},
                                      std::pair{"THETA_surface", &main_state::THETA},
                                      std::pair{"KHEAD_surface", &main_state::KHEAD},
                                      std::pair{"WATCAP_surface", &main_state::WATCAP}})
      p.fields.push_back({.name = name, .table = table, .last_from = 0, .last_to = 0, .either_sign = true});
  return p;
}

std::string groundwater_state_name(const std::string& map_name) { return map_name + ".gws"; }

std::string pipe_state_name(const std::string& name) { return name + ".pst"; }

std::string pipe_state_beside(const main_state& ms, const std::string& channel_hotstart,
                              const std::string& overland_hotstart) {
  return ms.channel_on ? channel_hotstart : overland_hotstart;
}

std::string schedule_state_name(const std::string& map_name) { return map_name + ".clk"; }

std::string lake_state_name(const std::string& name) { return name + ".lak"; }

std::string overland_lake_state_name(const std::string& map_name) { return map_name + ".olk"; }

// The overland lakes between their steps: each lake's level, volume, cells
// and the net inflow its next step takes, and the lake of every cell, those
// it took in included.
carried_process overland_lake_carried_state(const main_state& ms) {
  if (!ms.overland_lake_on || ms.olake_table.empty()) return {"", {}};
  return {"OVERLAND_LAKES",
          {
              {.name = "level",
               .olake_real = &olake::level,
               .lo = -chan_limit::elevation,
               .hi = chan_limit::elevation},
              {.name = "volume", .olake_real = &olake::volume, .lo = 0.0},
              {.name = "step_inflow", .olake_real = &olake::step_inflow, .either_sign = true},
              {.name = "n_lake_cells", .olake_whole = &olake::n_lake_cells, .lo = 0.0},
              {.name = "oland_lake_mask", .cell_wholes = &main_state::oland_lake_mask, .either_sign = true},
              {.name = "oland_lake_new", .cell_wholes = &main_state::oland_lake_new, .either_sign = true},
          }};
}

carried_process lake_carried_state(const main_state& ms) {
  return ms.lakes_on && ms.n_lakes > 0 ? lake_state() : carried_process{"", {}};
}

carried_process schedule_carried_state(const main_state& ms) { return schedule_state(ms); }

carried_process pipe_carried_state(const main_state& ms) {
  carried_process p{"", {}};
  // Both networks step at the run's time step: their clocks count it.
  if (ms.storm_sewer_on || (ms.storm_drain_on && ms.drain))
    p.fields.push_back(
        {.name = "precip_interval", .real = &main_state::precip_interval, .belongs_to_run = true, .lo = 1e-3});
  if (ms.storm_sewer_on) add_superlink(p);
  if (ms.storm_drain_on && ms.drain) add_drains(p);
  // What the tiles of either network drew from the aquifer since its last
  // step, which that step takes out of the aquifer: the drains' tiles share
  // the superlink's array.
  if (ms.storm_sewer_on || ms.superlink_tiles_on)
    p.fields.push_back({.name = "vol_tile_grid", .cell_reals = &main_state::vol_tile_grid, .either_sign = true});
  // Whether the superlink outlets pour into a channel lake, as its last step
  // found: the channel steps between its steps read it for their interval.
  if (ms.storm_sewer_on)
    p.fields.push_back(
        {.name = "lake_flow_flag", .whole = &main_state::lake_flow_flag, .lo = 0.0, .hi = 1.0});
  return p;
}

std::string transport_state_name(const std::string& map_name) { return map_name + ".tst"; }

carried_process transport_carried_state(const main_state& ms) {
  carried_process p{"", {}};
  if (ms.sed_control.erosion_on && ms.ov_sed) add_sediment(p);
  if (ms.ov_contam_on || ms.chan_contam_on) add_constituents(p);
  if (ms.sed_contam_on) add_attached(p);
  // Erodible breakpoint beds: whether the floor the erosion may reach
  // (min_bel, above) has been taken, so that a continued run keeps the
  // first run's instead of taking it again from the eroded bed, and the
  // highest level each node has stood at, which sets how deep a bed
  // change reaches into the section.
  if (ms.sed_control.erosion_on && ms.ov_sed) {
    p.fields.push_back(
        {.name = "min_bel_set", .whole = &main_state::min_bel_set, .lo = 0.0, .hi = 1.0});
    p.fields.push_back({.name = "max_yp",
                        .table = &main_state::max_yp,
                        .lo = -chan_limit::elevation,
                        .hi = chan_limit::elevation});
  }
  add_pending_for_channel_step(p, ms);
  // The water the soil zone's steps drained out of its upper layer and
  // passed below it (cm) since the soil constituent step last took them:
  // that step carries the layers' dissolved mass down with them. The two
  // steps keep one clock, but a dry spell that hands the soil zone to the
  // weather's hour moves the zone's clock alone, and a cut can then fall
  // between a zone step and the constituent step that takes its water.
  // Drainage can be negative (a layer topped up to its residual water).
  if (ms.soil_contam_on && ms.soil_redist_on) {
    p.fields.push_back(
        {.name = "upper_zone_drainage", .cell_reals = &main_state::upper_zone_drainage, .either_sign = true});
    p.fields.push_back(
        {.name = "zone_percolation", .cell_reals = &main_state::zone_percolation, .either_sign = true});
  }
  // Where the bed updates reshape the erodible breakpoint sections, the
  // sections as the last update left them: the y of every point of every
  // node (the x stay where the section was traced).
  if (ms.sed_control.erosion_on && ms.ov_sed && erodible_sections_move(ms)) {
    p.fields.push_back({.name = "ybp_lnn",
                        .cube = &main_state::ybp_lnn,
                        .lo = -chan_limit::elevation,
                        .hi = chan_limit::elevation});
  }
  return p;
}

carried_process groundwater_carried_state(const main_state& ms) {
  return ms.gw_simulation_on ? groundwater_state() : carried_process{"", {}};
}

std::string carried_end_line(const main_state& ms) {
  std::string line = "carried_end ";
  put_exact(line, ms.now);
  line += format_string(" rows %d cols %d cells %ld gridsize ", ms.rows, ms.cols, static_cast<long>(ms.n_cells));
  put_exact(line, ms.dx);
  line += " timestep ";
  put_exact(line, ms.dt_base);
  line += format_string(" layout %d", carried_layout);
  return line;
}

bool write_carried_state(const main_state& ms, const std::string& file_name, const carried_process& process) {
  file_wrapper out;
  if (!out.open(file_name, "w")) return false;
  std::string text = "state\n" + state_line(ms, process) + "\n" + carried_end_line(ms) + "\ncells\n" +
                     std::to_string(ms.n_cells) + "\n";
  std::fputs(text.c_str(), out.fp);
  for (const carried_field& f : process.fields) {
    text = std::string(f.name) + "\n";
    const field_ref r = resolve(ms, f);
    if (r.cell_wholes) {
      const ivec& v = *r.cell_wholes;
      for (long i = 1; i <= v.size(); ++i) text.append(i > 1 ? " " : "").append(std::to_string(v[i]));
    } else if (r.olakes && r.olake_whole) {
      for (long i = 1; i <= r.olakes->size(); ++i)
        text.append(i > 1 ? " " : "").append(std::to_string((*r.olakes)[i].*r.olake_whole));
    } else if (r.whole_table) {
      const imat& v = *r.whole_table;
      for (long i = 1; i <= v.size1(); ++i)
        for (long k = 1; k <= v.size2(); ++k) text.append(i > 1 || k > 1 ? " " : "").append(std::to_string(v[i][k]));
    } else if (r.flag_table) {
      const cmat& v = *r.flag_table;
      for (long i = 1; i <= v.size1(); ++i)
        for (long k = 0; k <= v.size2(); ++k)
          text.append(i > 1 || k > 0 ? " " : "").append(v[i][k] ? "1" : "0");
    } else if (r.clock) {
      // Seconds from the end of the run, to the millisecond, for a reader;
      // then the same offset in days, which is exact (the two times lie
      // within a factor of two of each other): the next run adds it to the
      // carried end and holds the very time this run held.
      put_exact(text, seconds_between(ms.now, *r.clock));
      text += ' ';
      put_exact(text, *r.clock - ms.now);
    } else if (r.whole) {
      text += std::to_string(*r.whole);
    } else {
      bool first = true;
      for_each_value(r, [&](const double& v) {
        if (!first) text += ' ';
        first = false;
        if (std::isnan(v)) text += "nan";
        else put_exact(text, v);
      });
    }
    text += '\n';
    std::fputs(text.c_str(), out.fp);
  }
  // The maps and channel files written with it, as they were written.
  std::fputs(listing_lines(ms, file_name).c_str(), out.fp);
  out.close();
  return true;
}

}  // namespace kavro
