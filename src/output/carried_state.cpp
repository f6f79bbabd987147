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
#include "input/setup_lines.h"
#include "overland/overland_solver_state.h"
#include "subsurface/subsurface_steps.h"

namespace kavro {

namespace {

constexpr double seconds_per_day = 86400.0;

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
              {.name = "redist_work", .cell_reals = &main_state::redist_work},
              {.name = "cum_infil", .cell_reals = &main_state::cum_infil, .lo = 0.0},
              {.name = "cum_infil_prev", .cell_reals = &main_state::cum_infil_prev, .lo = 0.0},
              {.name = "infil_rate", .cell_reals = &main_state::infil_rate},
              {.name = "iter_pond_1", .cell_wholes = &main_state::iter_pond_1},
              {.name = "iter_n", .cell_wholes = &main_state::iter_n},
              {.name = "no_wat_prof", .cell_wholes = &main_state::no_wat_prof},
              {.name = "iter_i_less_k", .cell_wholes = &main_state::iter_i_less_k},
              {.name = "infil_step", .whole = &main_state::infil_step},
              {.name = "redist_reinit", .whole = &main_state::redist_reinit},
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
              {.name = "THETA", .table = &main_state::THETA},
              {.name = "PHEAD", .table = &main_state::PHEAD},
              {.name = "KHEAD", .table = &main_state::KHEAD},
              {.name = "WATCAP", .table = &main_state::WATCAP},
              {.name = "WATFLUX", .table = &main_state::WATFLUX},
              {.name = "DZ", .table = &main_state::DZ},
              {.name = "numcells", .cell_wholes = &main_state::numcells},
              {.name = "totaldz", .cell_reals = &main_state::totaldz},
              {.name = "dtr", .cell_reals = &main_state::dtr},
              {.name = "bound_type", .cell_wholes = &main_state::bound_type},
              {.name = "inf_rich", .cell_reals = &main_state::inf_rich},
              {.name = "cum_infil", .cell_reals = &main_state::cum_infil},
              {.name = "cum_infil_prev", .cell_reals = &main_state::cum_infil_prev},
              {.name = "infil_rate", .cell_reals = &main_state::infil_rate},
              {.name = "rich_bottom_flux", .cell_reals = &main_state::rich_bottom_flux},
              {.name = "DIRECT_EVAP", .cell_reals = &main_state::DIRECT_EVAP},
              {.name = "soil_moisture", .cell_reals = &main_state::soil_moisture},
          }};
}

// Multi-layer Green-Ampt: the moisture of each of the three layers, the
// depth of the wetting front and the infiltrated depth.
carried_process multi_layer_state() {
  return {"INF_LAYERED_SOIL",
          {
              {.name = "THETA_ML", .table = &main_state::THETA_ML},
              {.name = "wetdep", .cell_reals = &main_state::wetdep},
              {.name = "cum_infil", .cell_reals = &main_state::cum_infil},
              {.name = "cum_infil_prev", .cell_reals = &main_state::cum_infil_prev},
              {.name = "infil_rate", .cell_reals = &main_state::infil_rate},
          }};
}

// The soil-moisture zone the redistribution and multi-layer methods carry
// between events (cm per cell) and the depth infiltrated since it last
// took it (m).
void add_soil_zone(carried_process& p) {
  for (const carried_field& f : std::initializer_list<carried_field>{
           {.name = "soil_water_cm", .cell_reals = &main_state::soil_water_cm},
           {.name = "soil_water2_cm", .cell_reals = &main_state::soil_water2_cm},
           {.name = "soil_column_water_cm", .cell_reals = &main_state::soil_column_water_cm},
           {.name = "inf_depth_since_smr", .cell_reals = &main_state::inf_depth_since_smr},
           {.name = "soil_moisture", .cell_reals = &main_state::soil_moisture},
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
              {.name = "gw_head_prev", .cell_reals = &main_state::gw_head_prev},
              {.name = "gw_column_excess", .cell_reals = &main_state::gw_column_excess},
              {.name = "gw_recharge_cum", .cell_reals = &main_state::gw_recharge_cum},
              {.name = "gw_leakage", .cell_reals = &main_state::gw_leakage},
              {.name = "stream_gw_cell_vol", .cell_reals = &main_state::stream_gw_cell_vol},
              {.name = "rich_bottom_flux", .cell_reals = &main_state::rich_bottom_flux},
              {.name = "gw_exfil_depth", .cell_reals = &main_state::gw_exfil_depth},
              {.name = "sm_bottom_loss", .cell_reals = &main_state::sm_bottom_loss},
              {.name = "gw_inf_redist_theta",
               .cell_reals = &main_state::gw_inf_redist_theta,
               .lo = 0.0,
               .hi = 1.0},
              {.name = "soil_layer_cm", .cell_reals = &main_state::soil_layer_cm},
              {.name = "yes_exfil", .cell_wholes = &main_state::yes_exfil},
              {.name = "av_qriv", .table = &main_state::av_qriv},
              {.name = "any_exfil", .whole = &main_state::any_exfil},
              {.name = "gw_toggle", .whole = &main_state::gw_toggle},
              // After an event the aquifer steps at the rain interval, not
              // at GW_TIMESTEP: the interval it runs at is carried too.
              {.name = "gw_interval", .real = &main_state::gw_interval, .lo = 1e-3, .interval_unit = 1.0},
              {.name = "gw_interval_days",
               .real = &main_state::gw_interval_days,
               .lo = 1e-3 / 86400.0,
               .interval_unit = seconds_per_day},
              // The water on its way to the aquifer as the run's books
              // closed it: the continued run's open with it.
              {.name = "vol_gw_transit", .real = &main_state::vol_gw_transit_final},
              {.name = "last_gw_time", .clock = &main_state::last_gw_time},
              {.name = "next_gw_time", .clock = &main_state::next_gw_time, .not_past = true},
              // The stream exchange of each node as the last channel
              // sub-step left it: the next groundwater step adds it to the
              // average before the channels route again.
              {.name = "qriv", .table = &main_state::qriv},
              // What the seeping channel lakes paid into the ground (or took
              // from it) since the last step, which the next step hands to
              // the aquifer as it does the streams' stream_gw_cell_vol.
              {.name = "lake_source", .cell_reals = &main_state::lake_source},
              // What the aquifer holds beyond its heads' volume at its own
              // porosity: a table in the soil zone rises and falls with the
              // soil's porosity, and under Richards columns every head
              // change is stored with the solver's coefficient, counted from
              // the first run's opening volume. Running totals from the first
              // run's start, so that a continued run's volume is the state's,
              // wherever the run started.
              {.name = "vol_gw_storage_surplus_total",
               .real = &main_state::vol_gw_storage_surplus_total},
              {.name = "vol_gw_stored_change_total", .real = &main_state::vol_gw_stored_change_total},
              {.name = "vol_gw_origin", .real = &main_state::vol_gw_origin},
          }};
}

void add_name(carried_process& p, const char* process) {
  if (!p.name.empty()) p.name += ' ';
  p.name += process;
}

// The Sacramento stores, the hour's outflow the channels are still
// receiving, the infiltration it has not taken yet, its steps (a first step
// would forget that infiltration) and its clock.
void add_sacramento(carried_process& p) {
  add_name(p, "SACRAMENTO");
  for (const carried_field& f : std::initializer_list<carried_field>{
           {.name = "sac_uztwc", .real = &main_state::sac_uztwc},
           {.name = "sac_uzfwc", .real = &main_state::sac_uzfwc},
           {.name = "sac_lztwc", .real = &main_state::sac_lztwc},
           {.name = "sac_lzfsc", .real = &main_state::sac_lzfsc},
           {.name = "sac_lzfpc", .real = &main_state::sac_lzfpc},
           {.name = "sac_outflow_mm", .real = &main_state::sac_outflow_mm},
           {.name = "sac_channel_outflow", .real = &main_state::sac_channel_outflow},
           {.name = "sac_infil_accum", .real = &main_state::sac_infil_accum},
           {.name = "sac_infil_prev", .real = &main_state::sac_infil_prev},
           {.name = "sac_step_count", .whole = &main_state::sac_step_count},
           {.name = "sac_last_time", .clock = &main_state::sac_last_time},
           {.name = "next_sac_time", .clock = &main_state::next_sac_time},
       })
    p.fields.push_back(f);
}

// The two stores of the conceptual groundwater model, likewise.
void add_conceptual_gw(carried_process& p) {
  add_name(p, "CONCEPTUAL_GW");
  for (const carried_field& f : std::initializer_list<carried_field>{
           {.name = "cgw_slow_content", .real = &main_state::cgw_slow_content},
           {.name = "cgw_fast_content", .real = &main_state::cgw_fast_content},
           {.name = "cgw_outflow_mm", .real = &main_state::cgw_outflow_mm},
           {.name = "cgw_channel_outflow", .real = &main_state::cgw_channel_outflow},
           {.name = "cgw_infil_accum", .real = &main_state::cgw_infil_accum},
           {.name = "cgw_infil_prev", .real = &main_state::cgw_infil_prev},
           {.name = "cgw_step_count", .whole = &main_state::cgw_step_count},
           {.name = "last_cgw_time", .clock = &main_state::last_cgw_time},
           {.name = "next_cgw_time", .clock = &main_state::next_cgw_time},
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
           {.name = "swe", .cell_reals = &main_state::swe},
           {.name = "swe_scaled", .cell_reals = &main_state::swe_scaled},
           {.name = "canopy_snow", .cell_reals = &main_state::canopy_snow},
           {.name = "Wq", .cell_reals = &main_state::Wq},
           {.name = "Wi", .cell_reals = &main_state::Wi},
           {.name = "D_2", .cell_reals = &main_state::D_2},
           {.name = "ATI_2", .cell_reals = &main_state::ATI_2},
           {.name = "H_Val", .cell_reals = &main_state::H_Val},
           {.name = "SNOW_PRECIP_6HR", .table = &main_state::SNOW_PRECIP_6HR},
           {.name = "snow_density", .cell_reals = &main_state::snow_density},
           {.name = "snowpack_temp", .cell_reals = &main_state::snowpack_temp},
           {.name = "snow_last_air_temp", .cell_reals = &main_state::snow_last_air_temp},
           {.name = "snow_melt_to_ov", .cell_reals = &main_state::snow_melt_to_ov},
           {.name = "Melt_Waves", .cube = &main_state::Melt_Waves, .cells_last = true},
           {.name = "sn_stat", .table = &main_state::sn_stat},
           {.name = "snap_kavro_params", .table = &main_state::snap_kavro_params},
           {.name = "wave", .cube = &main_state::wave},
           {.name = "albedo_w_snow", .cell_reals = &main_state::albedo_w_snow},
           {.name = "Hours_Since_Snow", .cell_wholes = &main_state::Hours_Since_Snow},
           {.name = "melt_occurred", .cell_wholes = &main_state::melt_occurred},
           {.name = "Snow_Accumulated_Hr", .cell_wholes = &main_state::Snow_Accumulated_Hr},
           {.name = "temper_gridded_sum", .cell_reals = &main_state::temper_gridded_sum},
           {.name = "albedo_hour_count", .whole = &main_state::albedo_hour_count},
           {.name = "snow_no_infil_cell", .cell_wholes = &main_state::snow_no_infil_cell},
           {.name = "snow_present", .whole = &main_state::snow_present},
           {.name = "snow_melt_present", .whole = &main_state::snow_melt_present},
           {.name = "melt_release_armed", .whole = &main_state::melt_release_armed},
           {.name = "snow_hours_accum", .real = &main_state::snow_hours_accum},
           {.name = "last_snow_time", .clock = &main_state::last_snow_time},
           {.name = "next_snow_time", .clock = &main_state::next_snow_time},
           {.name = "last_melt_time", .clock = &main_state::last_melt_time},
           {.name = "next_melt_time", .clock = &main_state::next_melt_time},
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
           {.name = "eff_temp_gridded", .cell_reals = &main_state::eff_temp_gridded},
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
    p.fields.push_back({.name = "vol_evap_hour", .real = &main_state::vol_evap_hour});
  // The surface (m) the hour's evapotranspiration sees when the weather
  // ended at the last pass and that hour was left to the continued run.
  for (const carried_field& f : std::initializer_list<carried_field>{
           {.name = "weather_end_depth_held",
            .whole = &main_state::weather_end_depth_held,
            .lo = 0.0,
            .hi = 1.0},
           {.name = "weather_end_depth", .cell_reals = &main_state::weather_end_depth, .lo = 0.0},
       })
    p.fields.push_back(f);
}

// The frozen-ground index of each cell and the day of hourly cell
// temperatures it is driven by, with their sum.
void add_frost_index(carried_process& p) {
  add_name(p, "CFGI");
  for (const carried_field& f : std::initializer_list<carried_field>{
           {.name = "cfgi_value", .cell_reals = &main_state::cfgi_value},
           {.name = "temp_hr", .table = &main_state::temp_hr},
           {.name = "daily_temp", .cell_reals = &main_state::daily_temp},
       })
    p.fields.push_back(f);
}

// The temperature profiles of the permafrost cells, node by node, the
// solves counted, and the clocks of the soil-temperature step.
void add_permafrost(carried_process& p) {
  add_name(p, "PERMAFROST");
  for (const carried_field& f : std::initializer_list<carried_field>{
           {.name = "perma_tem", .table = &main_state::perma_tem},
           {.name = "kotu_step_counter", .whole = &main_state::kotu_step_counter},
           {.name = "last_kotu_time", .clock = &main_state::last_kotu_time},
           {.name = "next_kotu_time", .clock = &main_state::next_kotu_time},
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
           {.name = "vol_sed", .sed_cube = &ov_sed_record::vol_sed},
           {.name = "sed_fract", .sed_cube = &ov_sed_record::sed_fract},
           {.name = "qsx", .sed_cell_reals = &ov_sed_record::qsx},
           {.name = "qsy", .sed_cell_reals = &ov_sed_record::qsy},
           {.name = "ov_qsvol", .sed_table = &ov_sed_record::ov_qsvol, .last_from = 0},
           {.name = "ov_sed_conc", .table = &main_state::ov_sed_conc, .last_from = 0},
           {.name = "ov_sed_vol_eroded", .table = &main_state::ov_sed_vol_eroded, .last_from = 0},
           {.name = "ov_sed_vol_deposited", .table = &main_state::ov_sed_vol_deposited, .last_from = 0},
           {.name = "ch_wash_vol", .cube = &main_state::ch_wash_vol, .last_from = 0},
           {.name = "ch_sand_vol", .cube = &main_state::ch_sand_vol, .last_from = 0},
           {.name = "qlat_sed", .cube = &main_state::qlat_sed, .last_from = 0},
           {.name = "SS_node_conc_vol", .table = &main_state::SS_node_conc_vol, .last_from = 0},
           {.name = "SS_node_conc", .table = &main_state::SS_node_conc},
           {.name = "chan_sed_conc", .table = &main_state::chan_sed_conc, .last_from = 0},
           {.name = "qsmax", .table = &main_state::qsmax, .last_from = 0},
           {.name = "advect_flux", .table = &main_state::advect_flux, .last_from = 0},
           {.name = "wash_out_rate", .cell_reals = &main_state::wash_out_rate},
           {.name = "sand_out_rate", .cell_reals = &main_state::sand_out_rate},
           {.name = "bel", .table = &main_state::bel},
           {.name = "new_bel", .table = &main_state::new_bel},
           {.name = "SS_vol_lake", .table = &main_state::SS_vol_lake},
           {.name = "SS_conc_lake", .table = &main_state::SS_conc_lake},
           {.name = "SS_conc_vol_lake", .table = &main_state::SS_conc_vol_lake},
           {.name = "min_bel", .table = &main_state::min_bel},
           {.name = "bp_sand_vol", .table = &main_state::bp_sand_vol},
           // The run's books, which the eroded soil above counts from the
           // first run's start: the continued run keeps them.
           {.name = "sed_to_chan_total", .totals = &main_state::sed_to_chan_total},
           {.name = "sed_to_superlink_total", .totals = &main_state::sed_to_superlink_total},
           {.name = "GLOBAL_VOL_SED", .table = &main_state::GLOBAL_VOL_SED},
           {.name = "GLOBAL_MASS_SED", .table = &main_state::GLOBAL_MASS_SED},
           {.name = "vol_sand_chan_init_total", .real = &main_state::vol_sand_chan_init_total},
           {.name = "vol_sand_to_chan_total", .real = &main_state::vol_sand_to_chan_total},
           {.name = "vol_sand_out_total", .real = &main_state::vol_sand_out_total},
           {.name = "vol_washload_out_total", .real = &main_state::vol_washload_out_total},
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
           {.name = "ov_constituent_mass", .constituent_table = &main_state::ov_constituent_mass},
           {.name = "ov_constituent_conc", .constituent_table = &main_state::ov_constituent_conc},
           {.name = "ov_precip_cell_mass", .constituent_table = &main_state::ov_precip_cell_mass},
           {.name = "ov_exfil_cell_mass", .constituent_table = &main_state::ov_exfil_cell_mass},
           {.name = "ov_gst_cell_mass", .constituent_table = &main_state::ov_gst_cell_mass},
           {.name = "ov_infil_cell_mass", .constituent_table = &main_state::ov_infil_cell_mass},
           {.name = "ov_decay_cell_mass", .constituent_table = &main_state::ov_decay_cell_mass},
           {.name = "ov_uptake_cell_mass", .constituent_table = &main_state::ov_uptake_cell_mass},
           {.name = "ov_nsm_cell_mass", .constituent_table = &main_state::ov_nsm_cell_mass},
           {.name = "ov_to_soil_mass", .constituent_table = &main_state::ov_to_soil_mass},
           {.name = "soil_to_ov_mass", .constituent_table = &main_state::soil_to_ov_mass},
           {.name = "soil_exfil_cell_mass", .constituent_table = &main_state::soil_exfil_cell_mass},
           {.name = "sed_source_cell_mass", .constituent_table = &main_state::sed_source_cell_mass},
           {.name = "ov_mass_load_table", .constituent_table = &main_state::ov_mass_load_table},
           {.name = "ov_infil_vol_con", .cell_reals = &main_state::ov_infil_vol_con},
           // The depth the surface held before the last transport step: the
           // rain loaded next mixes into it, not into the depth the channel
           // exchange left on a stream cell since.
           {.name = "ov_depth_old", .cell_reals = &main_state::ov_depth_old},
           {.name = "con_rain_depth", .work_reals = &main_state::con_rain_depth},
           {.name = "con_rain_waiting", .whole = &main_state::con_rain_waiting},
           {.name = "soil_mass", .constituent_cube = &main_state::soil_mass},
           {.name = "soil_frac_dissolved_all", .constituent_cube = &main_state::soil_frac_dissolved_all},
           {.name = "chan_node_mass", .table = &main_state::chan_node_mass},
           {.name = "chan_node_conc", .table = &main_state::chan_node_conc},
           {.name = "chan_tot_node_mass", .table = &main_state::chan_tot_node_mass},
           {.name = "chan_mass", .table = &main_state::chan_mass},
           {.name = "q_node_mass", .table = &main_state::q_node_mass},
           {.name = "chan_qlat_mass", .table = &main_state::chan_qlat_mass},
           {.name = "conc_qlat", .table = &main_state::conc_qlat},
           {.name = "chan_gw_mass", .table = &main_state::chan_gw_mass},
           {.name = "dissolved_chan_flux", .table = &main_state::dissolved_chan_flux},
           {.name = "attached_chan_flux", .table = &main_state::attached_chan_flux},
           {.name = "chan_outlet_mass", .cell_reals = &main_state::chan_outlet_mass},
           {.name = "chan_outlet_vol_con", .real = &main_state::chan_outlet_vol_con},
           // The spans over which the channel steps hand out the pending
           // outlet, decay, groundwater and nutrient masses.
           {.name = "chan_outlet_dt", .real = &main_state::chan_outlet_dt},
           {.name = "chan_decay_dt", .real = &main_state::chan_decay_dt},
           {.name = "chan_gw_con_dt", .real = &main_state::chan_gw_con_dt},
           {.name = "nsm_kin_dt", .real = &main_state::nsm_kin_dt},
           {.name = "lake_mass", .table = &main_state::lake_mass},
           {.name = "lake_conc", .table = &main_state::lake_conc},
           {.name = "ov_contam_toggle", .whole = &main_state::ov_contam_toggle},
           {.name = "precip_load_secs", .real = &main_state::precip_load_secs},
           {.name = "infil_mass_secs", .real = &main_state::infil_mass_secs},
           {.name = "soil_exchange_secs", .real = &main_state::soil_exchange_secs},
           {.name = "decay_secs", .real = &main_state::decay_secs},
           {.name = "outlet_mass_secs", .real = &main_state::outlet_mass_secs},
           {.name = "ov_contam_interval", .real = &main_state::ov_contam_interval},
           {.name = "ov_contam_interval_days", .real = &main_state::ov_contam_interval_days},
           {.name = "next_ov_contam_time", .clock = &main_state::next_ov_contam_time},
           {.name = "last_ov_contam_time", .clock = &main_state::last_ov_contam_time},
           {.name = "ov_kin_precip_next", .clock = &main_state::ov_kin_precip_next},
           {.name = "ov_kin_precip_last", .clock = &main_state::ov_kin_precip_last},
           {.name = "ov_kin_infil_next", .clock = &main_state::ov_kin_infil_next},
           {.name = "ov_kin_infil_last", .clock = &main_state::ov_kin_infil_last},
           {.name = "ov_kin_table_next", .clock = &main_state::ov_kin_table_next},
           {.name = "ov_kin_table_last", .clock = &main_state::ov_kin_table_last},
           {.name = "ov_kin_table2_next", .clock = &main_state::ov_kin_table2_next},
           {.name = "ov_kin_table2_last", .clock = &main_state::ov_kin_table2_last},
           {.name = "ov_kin_nochan_next", .clock = &main_state::ov_kin_nochan_next},
           {.name = "ov_kin_nochan_last", .clock = &main_state::ov_kin_nochan_last},
           {.name = "ov_kin_chan_next", .clock = &main_state::ov_kin_chan_next},
           {.name = "ov_kin_chan_last", .clock = &main_state::ov_kin_chan_last},
           {.name = "ov_kin_nsm_next", .clock = &main_state::ov_kin_nsm_next},
           {.name = "ov_kin_nsm_last", .clock = &main_state::ov_kin_nsm_last},
           {.name = "ov_kin_nsm_soil_next", .clock = &main_state::ov_kin_nsm_soil_next},
           {.name = "ov_kin_nsm_soil_last", .clock = &main_state::ov_kin_nsm_soil_last},
           {.name = "chan_con_next", .clock = &main_state::chan_con_next},
           {.name = "chan_con_last", .clock = &main_state::chan_con_last},
           {.name = "chan_decay_next", .clock = &main_state::chan_decay_next},
           {.name = "chan_decay_last", .clock = &main_state::chan_decay_last},
           {.name = "chan_decay_table_next", .clock = &main_state::chan_decay_table_next},
           {.name = "chan_decay_table_last", .clock = &main_state::chan_decay_table_last},
           {.name = "chan_decay_gw_next", .clock = &main_state::chan_decay_gw_next},
           {.name = "chan_decay_gw_last", .clock = &main_state::chan_decay_gw_last},
           {.name = "chan_decay_nsm_next", .clock = &main_state::chan_decay_nsm_next},
           {.name = "chan_decay_nsm_last", .clock = &main_state::chan_decay_nsm_last},
           {.name = "soil_nsm_next", .clock = &main_state::soil_nsm_next},
           {.name = "soil_nsm_last", .clock = &main_state::soil_nsm_last},
           {.name = "soil_contam_next", .clock = &main_state::soil_contam_next},
           {.name = "soil_contam_last", .clock = &main_state::soil_contam_last},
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
           {.name = "sed_contam_susp_mass", .table = &main_state::sed_contam_susp_mass},
           {.name = "sed_contam_deposited_mass", .table = &main_state::sed_contam_deposited_mass, .last_from = 0},
           {.name = "sed_contam_class_conc", .cube = &main_state::sed_contam_class_conc, .last_from = 0},
           {.name = "sed_attached_frac", .cube = &main_state::sed_attached_frac, .last_from = 0},
           {.name = "sed_frac_dissolved", .table = &main_state::sed_frac_dissolved},
           {.name = "ov_sed_vol_susp", .table = &main_state::ov_sed_vol_susp, .last_from = 0},
           {.name = "ov_sed_vol_susp_work", .table = &main_state::ov_sed_vol_susp_work, .last_from = 0},
           {.name = "chan_node_fraction_dissolved", .table = &main_state::chan_node_fraction_dissolved},
           {.name = "chan_node_sed_source_mass", .table = &main_state::chan_node_sed_source_mass},
           {.name = "chan_qlat_sed_mass", .cube = &main_state::chan_qlat_sed_mass, .last_from = 0},
           {.name = "chan_sed_contam_node_conc", .cube = &main_state::chan_sed_contam_node_conc, .last_from = 0},
           {.name = "chan_sed_fract_attached", .cube = &main_state::chan_sed_fract_attached, .last_from = 0},
           {.name = "lake_tot_mass", .table = &main_state::lake_tot_mass},
           {.name = "lake_fraction_dissolved", .table = &main_state::lake_fraction_dissolved},
           {.name = "lake_sed_contam_source", .table = &main_state::lake_sed_contam_source},
           {.name = "lake_settled_sed_mass", .table = &main_state::lake_settled_sed_mass},
           {.name = "lake_sed_contam_conc", .cube = &main_state::lake_sed_contam_conc, .last_from = 0},
           {.name = "lake_sed_fract_attached", .cube = &main_state::lake_sed_fract_attached, .last_from = 0},
           {.name = "SS_vol_lake_settled_since", .table = &main_state::SS_vol_lake_settled_since, .last_from = 0},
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
        {.name = "sed_vol_overland_to_lake", .table = &main_state::sed_vol_overland_to_lake});
  if (ms.ov_contam_on || ms.chan_contam_on) {
    for (const carried_field& f : std::initializer_list<carried_field>{
             {.name = "ov_outlet_vol_con", .real = &main_state::ov_outlet_vol_con, .lo = 0.0},
             {.name = "lake_rain_vol", .cell_reals = &main_state::lake_rain_vol, .lo = 0.0},
             {.name = "lake_ov_inflow_mass", .table = &main_state::lake_ov_inflow_mass},
             {.name = "gst_qriv_vol", .table = &main_state::gst_qriv_vol},
         })
      pending.push_back(f);
  }
  if (ms.sed_contam_on)
    pending.push_back(
        {.name = "ov_lake_sed_source", .table = &main_state::ov_lake_sed_source});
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
           {.name = "sjunc_head", .cell_reals = &main_state::sjunc_head},
           {.name = "sjunc_flow", .cell_reals = &main_state::sjunc_flow},
           {.name = "sjunc_chan_wse", .cell_reals = &main_state::sjunc_chan_wse},
           {.name = "sjunc_vol_to_ov", .cell_reals = &main_state::sjunc_vol_to_ov},
           {.name = "slink_node_depth", .table = &main_state::slink_node_depth},
           {.name = "Q_node", .table = &main_state::Q_node},
           {.name = "Q", .sl_table = &superlink_work::Q},
           {.name = "Q_u", .sl_reals = &superlink_work::Q_u},
           {.name = "Q_d", .sl_reals = &superlink_work::Q_d},
           {.name = "outfall_q_u", .sl_reals = &superlink_work::outfall_q_u},
           {.name = "outfall_q_d", .sl_reals = &superlink_work::outfall_q_d},
           {.name = "ldepth", .sl_table = &superlink_work::ldepth},
           {.name = "A", .sl_table = &superlink_work::A},
           {.name = "hyd_R", .sl_table = &superlink_work::hyd_R},
           {.name = "top_width", .sl_table = &superlink_work::top_width},
           {.name = "wet_per", .sl_table = &superlink_work::wet_per},
           {.name = "l_veloc", .sl_table = &superlink_work::l_veloc},
           {.name = "n_veloc", .sl_table = &superlink_work::n_veloc},
           {.name = "end_depths", .sl_table = &superlink_work::end_depths, .last_from = 0},
           {.name = "h_u", .sl_reals = &superlink_work::h_u},
           {.name = "e_u", .sl_reals = &superlink_work::e_u},
           {.name = "f_u", .sl_reals = &superlink_work::f_u},
           {.name = "h_d", .sl_reals = &superlink_work::h_d},
           {.name = "e_d", .sl_reals = &superlink_work::e_d},
           {.name = "f_d", .sl_reals = &superlink_work::f_d},
           {.name = "node_volume", .sl_table = &superlink_work::node_volume},
           {.name = "node_width", .sl_table = &superlink_work::node_width},
           {.name = "node_bend", .sl_table = &superlink_work::node_bend},
           {.name = "held_at", .sl_table = &superlink_work::held_at, .may_be_unset = true},
           {.name = "junc_inflow", .sl_reals = &superlink_work::junc_inflow},
           {.name = "courant_s", .sl_real = &superlink_work::courant_s},
           {.name = "superlink_chan_vol", .cell_reals = &main_state::superlink_chan_vol},
           {.name = "superlink_node_slot_vol", .cell_reals = &main_state::superlink_node_slot_vol},
           {.name = "superlink_cell_vol", .cell_reals = &main_state::superlink_cell_vol},
           {.name = "vol_tile_grid", .cell_reals = &main_state::vol_tile_grid},
           {.name = "superlink_tile_flow", .table = &main_state::superlink_tile_flow},
           {.name = "superlink_volume", .real = &main_state::superlink_volume},
           {.name = "vol_drains_final", .real = &main_state::vol_drains_final},
           {.name = "superlink_substeps", .whole = &main_state::superlink_substeps},
           {.name = "superlink_active", .whole = &main_state::superlink_active},
           {.name = "superlink_wet", .whole = &main_state::superlink_wet},
           {.name = "superlink_interval", .real = &main_state::superlink_interval},
           {.name = "superlink_interval_days", .real = &main_state::superlink_interval_days},
           {.name = "last_superlink_time", .clock = &main_state::last_superlink_time},
           {.name = "next_superlink_time", .clock = &main_state::next_superlink_time},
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
           {.name = "junc_chan_vol", .drain_reals = &drain_network::junc_chan_vol},
           {.name = "q_to_superlink", .drain_reals = &drain_network::q_to_superlink},
           {.name = "junc_flow", .drain_reals = &drain_network::junc_flow},
           {.name = "junc_head", .drain_reals = &drain_network::junc_head},
           {.name = "junc_chan_wse", .drain_reals = &drain_network::junc_chan_wse},
           {.name = "junc_ov_vol", .drain_reals = &drain_network::junc_ov_vol},
           {.name = "cell_vol", .drain_reals = &drain_network::cell_vol},
           {.name = "drain_vol_tile_grid", .drain_reals = &drain_network::drain_vol_tile_grid},
           {.name = "drain_slink_node_depth", .drain_table = &drain_network::slink_node_depth},
           {.name = "drain_Q_node", .drain_table = &drain_network::Q_node},
           {.name = "drain_tile_flow", .drain_table = &drain_network::drain_tile_flow},
           {.name = "started", .drain_whole = &drain_network::started},
           {.name = "tile_result", .drain_whole = &drain_network::tile_result},
           {.name = "drain_interval", .real = &main_state::drain_interval},
           {.name = "drain_interval_days", .real = &main_state::drain_interval_days},
           {.name = "last_drain_time", .clock = &main_state::last_drain_time},
           {.name = "next_drain_time", .clock = &main_state::next_drain_time},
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
      {.name = "precip_interval", .real = &main_state::precip_interval, .belongs_to_run = true},
      {.name = "clock_origin", .real = &main_state::clock_origin},
      {.name = "clock_step", .whole = &main_state::clock_step},
      {.name = "precip_period_start", .clock = &main_state::precip_period_start},
      {.name = "precip_period_end", .clock = &main_state::precip_period_end},
      {.name = "runoff_active", .whole = &main_state::runoff_active},
      {.name = "last_infil_time", .clock = &main_state::last_infil_time},
      {.name = "next_infil_time", .clock = &main_state::next_infil_time},
      {.name = "infil_interval", .real = &main_state::infil_interval, .interval_unit = 1.0},
      {.name = "infil_interval_days",
       .real = &main_state::infil_interval_days,
       .interval_unit = seconds_per_day},
  };
  // With infiltration its clock is set: the next step lies ahead, at an
  // interval of some time.
  if (ms.green_ampt_on || ms.inf_redist_on || ms.multi_layer_ga_on || ms.richards_on) {
    for (carried_field& f : p.fields) {
      if (std::string_view(f.name) == "next_infil_time") f.not_past = true;
      if (std::string_view(f.name) == "infil_interval") f.lo = 1e-3;
    }
  }
  if (ms.soil_redist_on) {
    add_name(p, "SOIL_ZONE");
    for (const carried_field& f : std::initializer_list<carried_field>{
             {.name = "last_et_time", .clock = &main_state::last_et_time},
             {.name = "next_et_time", .clock = &main_state::next_et_time},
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
             {.name = "last_chan_time", .clock = &main_state::last_chan_time},
             {.name = "next_chan_time", .clock = &main_state::next_chan_time},
             {.name = "chan_interval", .real = &main_state::chan_interval},
             {.name = "chan_interval_days", .real = &main_state::chan_interval_days},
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
             {.name = "chan_point_q", .cell_reals = &main_state::chan_point_q},
             {.name = "chan_point_conc", .table = &main_state::chan_point_conc},
             {.name = "chan_point_next_time", .clock = &main_state::chan_point_next_time},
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
           {.name = "qout", .real = &main_state::qout},
           {.name = "ov_cells_wet", .whole = &main_state::ov_cells_wet, .lo = 0.0, .hi = 1.0},
           {.name = "ov_faces_flowing",
            .whole = &main_state::ov_faces_flowing,
            .lo = 0.0,
            .hi = 1.0},
       })
    p.fields.push_back(f);
  // When the event's rain ends and how much of it has fallen (m3): a run
  // continuing this one within its event ends the event when its runoff is
  // complete, as this run would, and a gauge of no rain read after the rain
  // ended does not start it again.
  p.fields.push_back({.name = "event_end_time", .clock = &main_state::event_end_time});
  p.fields.push_back(
      {.name = "event_rain_volume", .real = &main_state::event_rain_volume, .lo = 0.0});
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
             {.name = "last_bmp_time", .clock = &main_state::last_bmp_time},
             {.name = "next_bmp_time", .clock = &main_state::next_bmp_time},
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
              {.name = "lake_elev", .cell_reals = &main_state::lake_elev},
              {.name = "lake_volume", .cell_reals = &main_state::lake_volume, .lo = 0.0},
              {.name = "prevlake_volume", .cell_reals = &main_state::prevlake_volume, .lo = 0.0},
              {.name = "lake_volume_last_chan", .cell_reals = &main_state::lake_volume_last_chan, .lo = 0.0},
              {.name = "lake_area", .cell_reals = &main_state::lake_area, .lo = 0.0},
              {.name = "cumulative_lake_evap", .cell_reals = &main_state::cumulative_lake_evap, .lo = 0.0},
              {.name = "lake_in_dv", .cell_reals = &main_state::lake_in_dv},
              {.name = "lake_out_dv", .cell_reals = &main_state::lake_out_dv},
              {.name = "lake_cells", .cell_wholes = &main_state::lake_cells, .lo = 0.0, .hi_whole = &main_state::n_cells},
              {.name = "lake_mask", .cell_wholes = &main_state::lake_mask, .lo = 0.0, .hi_whole = &main_state::n_lakes},
              {.name = "lake_num", .cell_wholes = &main_state::lake_num},
              {.name = "new_flooded_grid", .cell_wholes = &main_state::new_flooded_grid},
              {.name = "new_flooded_cells", .whole = &main_state::new_flooded_cells, .lo = 0.0, .hi_whole = &main_state::n_cells},
              {.name = "chan_lakes_active", .whole = &main_state::chan_lakes_active, .lo = 0.0, .hi = 1.0},
              {.name = "ltype", .cell_wholes = &main_state::ltype},
              {.name = "nx", .cell_wholes = &main_state::nx},
              {.name = "lake2link", .cell_wholes = &main_state::lake2link},
              {.name = "status_node", .whole_table = &main_state::status_node},
              {.name = "pct_flooded", .table = &main_state::pct_flooded},
              {.name = "yp", .table = &main_state::yp},
              {.name = "qp", .table = &main_state::qp},
              {.name = "area", .table = &main_state::area},
              {.name = "chan_depth", .table = &main_state::chan_depth},
              {.name = "conv", .table = &main_state::conv},
          }};
}

// The storage a field names in the run record. The writer reads through
// it, the reader writes: one resolution for both.
struct field_ref {
  dvec* cell_reals = nullptr;
  dvec* totals = nullptr;
  ivec* cell_wholes = nullptr;
  dmat* table = nullptr;
  imat* whole_table = nullptr;
  cmat* flag_table = nullptr;
  d3d* cube = nullptr;
  double* real = nullptr;
  int* whole = nullptr;
  double* clock = nullptr;
  checked_array<double>* per_constituent = nullptr;
  checked_array_2d<double>* constituent_table = nullptr;
  checked_array_3d<double>* constituent_cube = nullptr;
  std::vector<double>* work_reals = nullptr;
  one_based_vec<olake>* olakes = nullptr;
  double olake::*olake_real = nullptr;
  int olake::*olake_whole = nullptr;
  one_based_vec<bmp_unit>* bmp_units = nullptr;
  double bmp_unit::*bmp_real = nullptr;
  long last_from = 1;
  long last_to = -1;
  bool may_be_unset = false;
  bool cells_last = false;
};

// The last index of a table's last dimension the field carries.
long table_last(const field_ref& r) { return r.last_to < 0 ? r.table->size2() : std::min(r.last_to, r.table->size2()); }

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

// The values of a field, in file order, through `each(double&)`: the writer
// reads them, the reader sets them (for the kinds kept as whole numbers or
// clocks the caller handles the one value).
template <class Each>
void for_each_value(const field_ref& r, Each&& each) {
  if (r.cell_reals)
    for (long i = 1; i <= r.cell_reals->size(); ++i) each((*r.cell_reals)[i]);
  if (r.totals && !r.totals->empty())
    for (long i = 0; i <= r.totals->size(); ++i) each((*r.totals)[i]);
  if (r.table)
    for (long i = 1; i <= r.table->size1(); ++i)
      for (long k = r.last_from; k <= table_last(r); ++k) each((*r.table)[i][k]);
  if (r.cube && r.cells_last)
    for (long m = r.last_from; m <= r.cube->size3(); ++m)
      for (long i = 1; i <= r.cube->size1(); ++i)
        for (long k = 1; k <= r.cube->size2(); ++k) each((*r.cube)[i][k][m]);
  else if (r.cube)
    for (long i = 1; i <= r.cube->size1(); ++i)
      for (long k = 1; k <= r.cube->size2(); ++k)
        for (long m = r.last_from; m <= r.cube->size3(); ++m) each((*r.cube)[i][k][m]);
  if (r.real) each(*r.real);
  if (r.per_constituent)
    for (long i = 1; i <= r.per_constituent->size(); ++i) each((*r.per_constituent)[i]);
  if (r.constituent_table)
    for (long i = 1; i <= r.constituent_table->size(); ++i)
      for (long k = 1; k <= r.constituent_table->cols(); ++k) each((*r.constituent_table)[i][k]);
  if (r.constituent_cube)
    for (long i = 1; i <= r.constituent_cube->size(); ++i)
      for (long k = 1; k <= r.constituent_cube->row_count(); ++k)
        for (long m = 1; m <= r.constituent_cube->cols(); ++m) each((*r.constituent_cube)[i][k][m]);
  if (r.work_reals)
    for (double& v : *r.work_reals) each(v);
  if (r.olakes && r.olake_real)
    for (long i = 1; i <= r.olakes->size(); ++i) each((*r.olakes)[i].*r.olake_real);
  if (r.bmp_units)
    for (long i = 1; i <= r.bmp_units->size(); ++i) each((*r.bmp_units)[i].*r.bmp_real);
}

// The keyword line `keyword`, nothing else on it.
bool expect_keyword(state_lines& in, const char* keyword) {
  std::string line, token;
  if (!in.next(line)) return false;
  token_cursor cur(line);
  cur.next_token(token);
  std::string extra;
  if (token == keyword && !cur.next_token(extra)) return true;
  return in.refuse(format_string("\"%s\" where \"%s\" belongs", printable(line).c_str(), keyword));
}

// One line of exactly `n` numbers (whole numbers when `whole`; "nan" for a
// value not known yet when `unset`).
bool read_values(state_lines& in, long n, bool whole, std::vector<double>& out, bool unset = false) {
  std::string line, token;
  if (!in.next(line)) return false;
  out.clear();
  token_cursor cur(line);
  while (cur.next_token(token)) {
    if (static_cast<long>(out.size()) == n)
      return in.refuse(format_string("more than the %ld values the run holds", n));
    double v = 0.0;
    number_fault fault;
    if (unset && token == "nan") {
      v = std::numeric_limits<double>::quiet_NaN();
      fault = number_fault::none;
    } else if (whole) {
      int k = 0;
      fault = read_int(token, k);
      v = k;
    } else {
      fault = read_real(token, v);
    }
    if (fault != number_fault::none) return in.refuse(number_fault_text(fault, token));
    out.push_back(v);
  }
  if (static_cast<long>(out.size()) != n)
    return in.refuse(format_string("%ld values where the run holds %ld", static_cast<long>(out.size()), n));
  return true;
}

// An interval read for field `f` (seconds times its unit) is one the run
// steps at: TIMESTEP, GW_TIMESTEP with an aquifer (the time step where the
// card is not given) or a long-term run's hour. Else refused, naming them.
bool a_run_interval(const main_state& ms, const carried_field& f, double v, state_lines& in, int line) {
  struct interval {
    double seconds;
    const char* what;
  };
  std::vector<interval> run{{ms.precip_interval, "TIMESTEP"}};
  if (ms.gw_simulation_on)
    run.push_back({ms.gw_timestep > 0.0 ? ms.gw_timestep : ms.precip_interval, "GW_TIMESTEP"});
  if (ms.long_term_on) run.push_back({ms.lt_et_interval, "the weather's hour"});
  const double seconds = v * f.interval_unit;
  std::string named;
  for (size_t i = 0; i < run.size(); ++i) {
    // The days are a division of the seconds: equal to a rounding.
    if (std::fabs(seconds - run[i].seconds) <= 1e-9 * run[i].seconds) return true;
    named += format_string("%s%.17g s (%s)",
                           i == 0                ? ""
                           : i + 1 == run.size() ? " or "
                                                 : ", ",
                           run[i].seconds, run[i].what);
  }
  in.line_no = line;
  return in.refuse(
      format_string("%s is %.17g (%.17g s), where this run steps at %s", f.name, v, seconds, named.c_str()));
}

// A clock read: its seconds (to the millisecond) and its days (exact) say
// the same time, and a clock that is `not_past` lies at or after the end of
// the run that wrote it. Else refused, naming the field and the seconds.
bool clock_in_range(const carried_field& f, const std::vector<double>& v, state_lines& in, int line) {
  const double seconds = v[1] * seconds_per_day;
  if (std::isnan(v[0]) != std::isnan(v[1]) ||
      (!std::isnan(v[0]) && std::fabs(v[0] - seconds) > 0.001 + 1e-12 * std::fabs(seconds))) {
    in.line_no = line;
    return in.refuse(format_string("%s is %.17g s and %.17g days (%.17g s) from the end of the run that wrote it: "
                                   "the two say other times",
                                   f.name, v[0], v[1], seconds));
  }
  if (!f.not_past || std::isnan(v[1]) || seconds >= -0.0005) return true;
  in.line_no = line;
  return in.refuse(format_string("%s is %.17g s from the end of the run that wrote it: the next step of a "
                                 "running process lies ahead of it",
                                 f.name, v[0]));
}

// The values read for field `f` lie where the card or map that sets it in a
// fresh run allows; else refused, naming the file, the line, the field, the
// cell and the value.
bool in_range(const main_state& ms, const carried_field& f, const std::vector<double>& v, state_lines& in, int line) {
  if (f.interval_unit > 0.0 && v.size() == 1 && !a_run_interval(ms, f, v[0], in, line)) return false;
  if (f.clock) return clock_in_range(f, v, in, line);
  const dvec* cap = f.hi_cells && f.cell_reals ? &(ms.*f.hi_cells) : nullptr;
  for (size_t i = 0; i < v.size(); ++i) {
    if (std::isnan(v[i])) continue;  // "nan", a value not known yet, where the field allows it
    const long cell = static_cast<long>(i) + 1;
    double hi = f.hi_whole ? std::min(f.hi, static_cast<double>(ms.*f.hi_whole)) : f.hi;
    // Moistures are compared with the porosity as the maps give it; a
    // round-off above it is the porosity.
    if (cap && cell <= cap->size() && (*cap)[cell] > 0.0) hi = std::min(hi, (*cap)[cell] + 1e-9);
    const double lo = f.lo;
    if (v[i] >= lo && v[i] <= hi) continue;
    in.line_no = line;
    const std::string where = v.size() > 1 ? format_string(" of %s %ld", f.cell_reals ? "cell" : "entry", cell) : "";
    if (hi < HUGE_VAL)
      return in.refuse(format_string("%s%s is %.17g, outside %.17g to %.17g", f.name, where.c_str(), v[i], lo, hi));
    return in.refuse(format_string("%s%s is %.17g, below %.17g", f.name, where.c_str(), v[i], lo));
  }
  return true;
}

// The channel lakes read: each lake 1..n_lakes covers one cell at least (a
// lake keeps one when it runs dry) and its area is its cells' area, which
// its level pool divides its volume change by. Else refused, naming the
// line of the areas, the lake and both figures.
bool lakes_consistent(const main_state& ms, const carried_process& process,
                      const std::vector<std::vector<double>>& read, const std::vector<int>& lines, state_lines& in) {
  long area_at = -1, cells_at = -1;
  for (size_t k = 0; k < process.fields.size(); ++k) {
    if (process.fields[k].cell_reals == &main_state::lake_area) area_at = static_cast<long>(k);
    if (process.fields[k].cell_wholes == &main_state::lake_cells) cells_at = static_cast<long>(k);
  }
  if (area_at < 0 || cells_at < 0) return true;
  const std::vector<double>& area = read[area_at];
  const std::vector<double>& cells = read[cells_at];
  const double one_cell = ms.dx * ms.dx;
  for (size_t k = 0; k < std::min({area.size(), cells.size(), static_cast<size_t>(std::max(ms.n_lakes, 0))}); ++k) {
    const double covered = cells[k] * one_cell;
    if (cells[k] >= 1.0 && std::fabs(area[k] - covered) <= 1e-9 * covered) continue;
    in.line_no = lines[area_at];
    return in.refuse(format_string("lake_area of lake %zu is %.17g m2 where its %.0f cells (lake_cells) cover %.17g "
                                   "m2: a lake covers one cell at least, and its area is its cells'",
                                   k + 1, area[k], cells[k], covered));
  }
  return true;
}

// The state line of a companion: its processes and the kind of run that
// wrote it, an event run's state being no long-term run's (the snow, the
// soil between events and the clocks of the one are not the other's).
std::string state_line(const main_state& ms, const carried_process& process) {
  return process.name + (ms.long_term_on ? " LONG_TERM" : " EVENT");
}

}  // namespace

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
    p.fields.push_back({.name = "rich_bottom_flux", .cell_reals = &main_state::rich_bottom_flux});
  // The surface node (0) of every Richards column: its head, moisture,
  // conductivity and capacity are the surface the next solve starts from
  // (the interface conductivity above node 1 under a pond, the saturated
  // surface test).
  if (ms.richards_on)
    for (const auto& [name, table] : {std::pair{"PHEAD_surface", &main_state::PHEAD},
                                      std::pair{"THETA_surface", &main_state::THETA},
                                      std::pair{"KHEAD_surface", &main_state::KHEAD},
                                      std::pair{"WATCAP_surface", &main_state::WATCAP}})
      p.fields.push_back({.name = name, .table = table, .last_from = 0, .last_to = 0});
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
              {.name = "level", .olake_real = &olake::level},
              {.name = "volume", .olake_real = &olake::volume},
              {.name = "step_inflow", .olake_real = &olake::step_inflow},
              {.name = "n_lake_cells", .olake_whole = &olake::n_lake_cells},
              {.name = "oland_lake_mask", .cell_wholes = &main_state::oland_lake_mask},
              {.name = "oland_lake_new", .cell_wholes = &main_state::oland_lake_new},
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
    p.fields.push_back({.name = "precip_interval", .real = &main_state::precip_interval, .belongs_to_run = true});
  if (ms.storm_sewer_on) add_superlink(p);
  if (ms.storm_drain_on && ms.drain) add_drains(p);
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
    p.fields.push_back({.name = "max_yp", .table = &main_state::max_yp});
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
    p.fields.push_back({.name = "upper_zone_drainage",
                        .cell_reals = &main_state::upper_zone_drainage});
    p.fields.push_back(
        {.name = "zone_percolation", .cell_reals = &main_state::zone_percolation});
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

namespace {

// A companion of an earlier version's layout, refused saying so: `why`
// names what gives it away.
bool refuse_earlier_version(state_lines& in, const char* why) {
  return in.refuse(format_string("%s was written by an earlier version of kavro (%s): continue from hotstarts "
                                 "written by this version",
                                 in.name.c_str(), why));
}

// What the line after the state line says of the run that wrote a file.
struct carried_end_record {
  double end = 0.0, gridsize = 0.0, timestep = 0.0;
  int rows = 0, cols = 0;
  long cells = 0;
};

// The line `line` as a carried end line; false when it is not one.
bool parse_carried_end(const std::string& line, carried_end_record& r) {
  token_cursor cur(line);
  std::string key, value;
  const auto real = [&](const char* name, double& v) {
    return cur.next_token(key) && key == name && cur.next_token(value) && read_real(value, v) == number_fault::none;
  };
  const auto whole = [&](const char* name, int& v) {
    return cur.next_token(key) && key == name && cur.next_token(value) && read_int(value, v) == number_fault::none;
  };
  int cells = 0;
  if (!real("carried_end", r.end) || !whole("rows", r.rows) || !whole("cols", r.cols) || !whole("cells", cells) ||
      !real("gridsize", r.gridsize) || !real("timestep", r.timestep))
    return false;
  r.cells = cells;
  return !cur.next_token(key);
}

// The date and time of Julian date `jd`, to the second.
std::string set_time_text(double jd) {
  const calendar_instant c = calendar_date(jd);
  return format_string("%d/%d/%d %d:%02d:%02d", c.month, c.day, c.year, c.hour, c.minute,
                       static_cast<int>(c.seconds));
}

// The end of the set a run continues from: that of its step clocks
// companion (name.clk beside OV_INIT_DEPTH), the file every other must
// agree with; false when the run has none or it gives no carried end (its
// own reading then says why).
bool peek_set_end(main_state& ms) {
  const auto& p = ms.project_params;
  if (!p.use_ov_init_depth) return false;
  const std::string name = schedule_state_name(p.ov_init_depth);
  if (!std::filesystem::is_regular_file(expected_file_name(name, "r"))) return false;
  file_wrapper f;
  if (!f.open(name, "r")) return false;
  std::string line;
  carried_end_record r;
  for (int k = 0; k < 3; ++k)
    if (!read_line(line, f)) return false;
  if (!parse_carried_end(line, r)) return false;
  ms.carried_end = r.end;
  ms.carried_end_step = r.timestep;
  ms.carried_end_file = name;
  return true;
}

}  // namespace

std::string carried_end_line(const main_state& ms) {
  std::string line = "carried_end ";
  put_exact(line, ms.now);
  line += format_string(" rows %d cols %d cells %ld gridsize ", ms.rows, ms.cols, static_cast<long>(ms.n_cells));
  put_exact(line, ms.dx);
  line += " timestep ";
  put_exact(line, ms.dt_base);
  return line;
}

bool read_carried_end_line(main_state& ms, state_lines& in, double* end) {
  std::string line;
  if (!in.next(line)) return false;
  carried_end_record r;
  if (!parse_carried_end(line, r)) {
    token_cursor cur(line);
    std::string key;
    cur.next_token(key);
    if (key != "carried_end") return refuse_earlier_version(in, "no carried end line");
    return in.refuse(format_string("\"%s\" where \"carried_end <Julian date> rows <n> cols <n> cells <n> gridsize "
                                   "<m> timestep <s>\" belongs",
                                   printable(line).c_str()));
  }
  // The grid of another project: its cells are not this run's.
  if (r.rows != ms.rows || r.cols != ms.cols || r.cells != ms.n_cells || r.gridsize != ms.dx)
    return in.refuse(format_string("written for a grid of %d rows, %d columns, %ld active cells of %.17g m, where "
                                   "this run's has %d rows, %d columns, %ld active cells of %.17g m",
                                   r.rows, r.cols, r.cells, r.gridsize, ms.rows, ms.cols,
                                   static_cast<long>(ms.n_cells), ms.dx));
  if (ms.carried_end_file.empty() && !peek_set_end(ms)) {
    ms.carried_end = r.end;
    ms.carried_end_step = r.timestep;
    ms.carried_end_file = in.name;
  }
  // Every file of the set was written at one run's end: a file of another
  // cut (or another run) would mix two states without a word.
  if (r.end != ms.carried_end || r.timestep != ms.carried_end_step)
    return in.refuse(format_string("%s was written at the end of a run at %s (TIMESTEP %.17g s), where %s was "
                                   "written at %s (TIMESTEP %.17g s): the hotstarts a run continues from are "
                                   "written together at one run's end",
                                   in.name.c_str(), set_time_text(r.end).c_str(), r.timestep,
                                   ms.carried_end_file.c_str(), set_time_text(ms.carried_end).c_str(),
                                   ms.carried_end_step));
  if (end) *end = r.end;
  return true;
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
  out.close();
  return true;
}

namespace {

// True when a companion of any kind stands beside one of the hotstart maps
// or files this run reads (or beside the map of `file_name`): the run
// continues a hotstart set, and a companion missing from it is worth a
// warning. Maps with no companion at all are a fresh run's initial
// conditions (an initial depth map, initial lake levels, a water table).
bool continues_a_hotstart_set(const main_state& ms, const std::string& file_name) {
  const project_params_record& p = ms.project_params;
  const std::string own_map = std::filesystem::path(file_name).replace_extension().string();
  for (const std::string* map : {&own_map, &p.ov_init_depth, &p.chan_hotstart_in, &p.read_sm_hotstart, &p.water_table}) {
    if (map->empty()) continue;
    for (const std::string& companion :
         {soil_state_name(*map), groundwater_state_name(*map), pipe_state_name(*map), schedule_state_name(*map),
          lake_state_name(*map), overland_lake_state_name(*map), transport_state_name(*map),
          overland_state_name(*map)})
      if (std::filesystem::is_regular_file(expected_file_name(companion, "r"))) return true;
  }
  return false;
}

}  // namespace

bool read_carried_state(main_state& ms, const std::string& file_name, const carried_process& process) {
  if (!std::filesystem::is_regular_file(expected_file_name(file_name, "r"))) {
    if (continues_a_hotstart_set(ms, file_name))
      print_load_line(ms, format_string("Warning: no %s state beside the hotstart (%s): it starts as in a fresh run\n",
                                        process.name.c_str(), file_name.c_str()));
    return false;
  }
  print_load_line(ms, format_string("reading %s state from file: %s\n", process.name.c_str(), file_name.c_str()));
  file_wrapper f;
  if (!f.open(file_name, "r")) return false;
  state_lines in{f, file_name, "hotstart companion"};
  std::string line, token;
  if (!expect_keyword(in, "state") || !in.next(line)) return false;
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  // A state line that names no kind of run is the layout of an earlier
  // version, whose clocks and fields this one does not read.
  if (line == process.name) return refuse_earlier_version(in, "its state line names no kind of run");
  if (line != state_line(ms, process))
    return in.refuse(format_string("the state of %s where this run's is %s", printable(line).c_str(),
                                   state_line(ms, process).c_str()));
  double file_end = 0.0;
  if (!read_carried_end_line(ms, in, &file_end)) return false;
  std::vector<double> values;
  if (!expect_keyword(in, "cells") || !read_values(in, 1, true, values)) return false;
  const size_t fields = process.fields.size();
  if (values[0] != static_cast<double>(ms.n_cells))
    return in.refuse(
        format_string("%.0f cells where the watershed has %ld", values[0], static_cast<long>(ms.n_cells)));
  std::vector<std::vector<double>> read(process.fields.size());
  std::vector<field_ref> refs(process.fields.size());
  std::vector<int> lines(process.fields.size());
  for (size_t k = 0; k < process.fields.size(); ++k) {
    const carried_field& fd = process.fields[k];
    refs[k] = resolve(ms, fd);
    if (!expect_keyword(in, fd.name)) return false;
    const bool whole = refs[k].cell_wholes != nullptr || refs[k].whole_table != nullptr ||
                       refs[k].whole != nullptr || refs[k].olake_whole != nullptr ||
                       refs[k].flag_table != nullptr;
    if (!read_values(in, values_of(refs[k]), whole, read[k], refs[k].may_be_unset)) return false;
    lines[k] = in.line_no;
  }
  // Nothing after the last field: a line more is a file of another layout.
  while (read_line(line, f)) {
    ++in.line_no;
    token_cursor cur(line);
    if (!cur.next_token(token)) continue;
    return in.refuse(format_string("a line after %s, the last field of the %s state",
                                   fields > 0 ? process.fields[fields - 1].name : "cells", process.name.c_str()));
  }
  for (size_t k = 0; k < fields; ++k) {
    if (!process.fields[k].belongs_to_run || !refs[k].real || read[k][0] == *refs[k].real) continue;
    print_load_line(ms, format_string("the %s state in %s belongs to a run of %s %.17g where this run's is %.17g: "
                                      "it starts as in a fresh run\n",
                                      process.name.c_str(), file_name.c_str(), process.fields[k].name, read[k][0],
                                      *refs[k].real));
    return false;
  }
  for (size_t k = 0; k < fields; ++k)
    if (!in_range(ms, process.fields[k], read[k], in, lines[k])) return false;
  if (!lakes_consistent(ms, process, read, lines, in)) return false;
  for (size_t k = 0; k < fields; ++k) {
    const field_ref& fd = refs[k];
    const std::vector<double>& v = read[k];
    if (fd.cell_wholes) {
      for (size_t i = 0; i < v.size(); ++i)
        (*fd.cell_wholes)[static_cast<long>(i) + 1] = static_cast<int>(v[i]);
    } else if (fd.olakes && fd.olake_whole) {
      for (size_t i = 0; i < v.size(); ++i) (*fd.olakes)[static_cast<long>(i) + 1].*fd.olake_whole = static_cast<int>(v[i]);
    } else if (fd.whole_table) {
      size_t i = 0;
      for (long r = 1; r <= fd.whole_table->size1(); ++r)
        for (long c = 1; c <= fd.whole_table->size2(); ++c) (*fd.whole_table)[r][c] = static_cast<int>(v[i++]);
    } else if (fd.flag_table) {
      size_t i = 0;
      for (long r = 1; r <= fd.flag_table->size1(); ++r)
        for (long c = 0; c <= fd.flag_table->size2(); ++c) (*fd.flag_table)[r][c] = v[i++] != 0.0 ? 1 : 0;
    } else if (fd.clock) {
      const double when = std::isnan(v[1]) ? v[1] : file_end + v[1];
      *fd.clock = when >= never_time ? never_time : when;
    } else if (fd.whole) {
      *fd.whole = static_cast<int>(v[0]);
    } else {
      size_t i = 0;
      for_each_value(fd, [&](double& value) { value = v[i++]; });
    }
  }
  return true;
}

}  // namespace kavro
