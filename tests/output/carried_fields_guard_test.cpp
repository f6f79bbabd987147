// Every field of the run record is decided for a cut run: either a hotstart
// or a companion carries it to the run that continues this one, or it is
// listed below with the reason a continued run needs it not. The fields are
// those of the record's field table (the one the record's own test walks);
// a field added to that table without a decision fails here, naming it, and
// so does a decision that has gone stale (a listed field now carried, or no
// longer in the table).
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "../framework/event_test_support.h"
#include "framework/main_state.h"
#include "output/carried_state.h"

namespace kavro {
namespace {

// Why a field that a run holds is not carried to the run that continues it.
struct decision {
  // No check reads this text. It tells whoever moves or adds a name which group it belongs to, so
  // it has to stay true for all names under it.
  const char* reason;
  // The names are compared as text with the ones the field table's macros produce, so spelling and
  // case must match the member exactly. A misspelt name fails twice: the real field is reported as
  // undecided and the misspelt one as no longer in the table.
  std::vector<const char*> fields;
};

// clang-format off
const std::vector<decision>& decisions() {
  // To be listed does not always mean that a value is lost at the cut. The test counts a field as
  // carried only if one of the companions gathered by every_companion holds it. The hotstart maps
  // and the overland solver's state are not gathered there, so "ov_depth" and "ov_qx" are listed
  // although their reasons say what carries them. A name may stand once in the whole table,
  // whatever its group, and its place within a group has no effect. When a companion begins to
  // carry a field, its name must be taken out here.
  static const std::vector<decision> table{
      {"carried by the hotstart maps themselves: the overland depths (name) and the water table (the head "
       "map)",
       {
        "ov_depth", "elevgw"}},
      {"carried by the overland solver's state (name.ovs): the face flows, the sweep order and the sub-step "
       "control of the scheme",
       {
        "ov_qx", "ov_qy", "ov_toggle", "ov_route_count", "ade_change_factor", "ade_ok_steps",
        "ade_prev_substep", "explicit_sweep_toggle", "explicit_reduced_step", "explicit_reduced_calls",
        "explicit_reduced_active",
        "pc_prev_outlet_vol", "pc_prev_span"}},
      {"an input map, read at set-up from the continued run's own cards", {
        "porosity"}},
      {"the weather's clocks: a continued run reads its weather file from its own start, the hour the other "
       "ended on, and the hour's record first",
       {
        "lt_et_interval", "lt_et_interval_days", "last_lt_et_time", "next_lt_et_time", "hmet_interval",
        "hmet_interval_days", "last_hmet_time", "next_hmet_time", "hmet_hour_count",
        "hmet_start_synced", "hmet_call_no", "hmet_n_records", "hmet_reader"}},
      {"a switch of the run, set from its cards before the time loop: the continued run's cards set it again",
       {
        "pqm_hydro_on", "mapping_table_on", "st_mapping_table_on", "interception_on", "roughness_on",
        "manning_n_on", "moisture_on", "uniform_moisture_on", "lakes_on", "reten_depth_file_on",
        "reten_depth_on", "conductivity_on", "contam_map_on", "capillary_on", "porosity_on", "pore_index_on",
        "residual_sat_on", "qout_cfs_on", "quiet_on", "long_term_on", "strict_julian_date_on",
        "hmet_surfaways_on", "hmet_samson_on", "hmet_vrx_on", "albedo_on", "vheight_on", "tcoeff_on",
        "canopy_on", "wilting_point_on", "hmet_ascii_on", "optimize_on", "optimize_sed_on", "chan_depth_on",
        "chan_discharge_on", "chan_velocity_on", "chan_stage_on", "chan_sed_flux_on", "dike_on", "lowspot_on",
        "wetlands_on", "inf_redist_on", "green_ampt_on", "soil_redist_on", "et_calc_penman_on",
        "et_calc_deardorff_on", "snow_roughness_on", "snow_darcy_on", "snow_calibrate_on",
        "snow_no_infiltrate_on", "ovr_flow_block_on", "ov_contam_on", "soil_contam_on", "soil_static_conc_on",
        "soil_noflux_on", "ov_contam_transport_on", "contam_on", "sed_contam_on", "storm_sewer_on",
        "superlink_tiles_on", "superlink_c_opt_on", "high_head_release_on", "superlink_drainmod_on",
        "storm_drain_on", "drain_output_on", "overbank_links_on", "chan_implicit_on", "channel_on",
        "chan_drain_init_on", "chan_backwater_init_on", "apfa_xsec_on", "trap_preiss_on", "lookup_preiss_on",
        "lookup_table_read_on", "overbank_flow_on", "overland_backwater_on", "stream_loss_on",
        "head_bound_on", "bound_ts_on", "stream_cell_on", "runoff_mmph_on", "chan_mesh_on",
        "chan_hotstart_on", "lake_overland_exchange_on", "chan_point_inputs_on", "lake_loss_on",
        "chan_contam_on", "rain_gauge_on", "rain_inv_distance_on", "rain_thiessen_on", "uniform_rain_on",
        "rainfall_mmph_on", "gages_on", "rates_on", "accum_on", "ov_sed_out_on", "in_sed_loc_on",
        "outlet_sed_tss_on", "out_tss_loc_on", "cfgi_on", "snow_canopy_intercept_on", "nwsrfs_snow_on",
        "nwsrfs_snow_w_rad_on", "eb_snow_on", "hy_snow_on", "reb_snow_on", "nwsrfs_retention_on",
        "snap_retention_on", "multiple_melt_waves_on", "snap_snow_depth_on", "route_lat_snow_on",
        "nwsrfs_elev_snow_on", "hmet_orog_gages_on", "hmet_orog_gages_file_on", "nwsrfs_mf_max_on",
        "nwsrfs_mf_min_on", "nwsrfs_fr_use_on", "nwsrfs_scf_on", "hmet_elev_gage_on", "hmet_lapse_rate_on",
        "nwsrfs_tipm_on", "nwsrfs_nmf_on", "nwsrfs_fua_on", "nwsrfs_plwhc_on", "snow_temp_base_on",
        "snow_pxtemp_on", "overland_lake_on", "depth_map_on", "dis_rain_map_on", "gw_recharge_cum_map_on",
        "gw_recharge_inc_map_on", "inf_depth_map_on", "rate_of_infil_map_on", "surf_moist_map_on",
        "chan_depth_map_on", "chan_sed_flux_map_on", "chan_discharge_map_on", "in_hyd_location_on",
        "in_gwflux_location_on", "in_celldepdis_location_on", "out_dep_location_on", "out_con_location_on",
        "out_mass_location_on", "in_theta_location_on", "discharge_map_on", "superlink_junc_location_on",
        "superlink_node_location_on", "superlink_junc_flow_on", "superlink_node_flow_on", "ov_con_map_on",
        "sig_outlet_hydro_on", "lake_output_on", "multi_layer_ga_on", "adjust_elev_on", "gw_assign_theta_on",
        "gw_simulation_on", "gw_hycond_map_on", "gw_porosity_map_on", "gw_unif_porosity_on",
        "gw_unif_hycond_on", "gw_well_level_on", "overland_depths_on", "overland_wse_on", "gw_output_on",
        "chan_hotstart_write_on", "chan_wse_start_on", "sat_source_map_on", "m_lake_on",
        "gw_flux_boundtable_on", "richards_on", "water_table_on", "dalr_on", "veg_trans_min_on",
        "seasonal_rs_on", "qln_on", "vopa_on", "qln_event_num_on", "vopa_first_on", "moist_to_vopa_on",
        "ksat_to_vopa_on", "rough_to_vopa_on", "poros_to_vopa_on", "moist_from_vopa_on", "ksat_from_vopa_on",
        "rough_from_vopa_on", "sacramento_on", "topo_index_on", "conceptual_gw_on", "topo_index_cgs_on",
        "flush_on", "ov_boundary_on", "xybdyinput_ovdep_on", "xybdyinput_ov_stage_interp_on", "ov_bmp_on",
        "area_reduction_on", "velm_grid_on", "flood_grid_on", "flood_stream_on", "nutrients_on",
        "end_time_on", "all_contam_output_on", "ov_point_source_on", "gtfsm_on",
        "quiet", "tool_mode",
        "gw_hotstart_on", "wells_on", "shading_on"}},
      {"the run's and the event's books: a continued run keeps its own, opening them with the other run's "
       "final volumes and masses, which its hotstarts and companions hold",
       {
        "event_peak_q", "vol_discharge", "vol_discharge_acc", "vol_surface_final", "vol_overland_init",
        "vol_channel_init", "vol_channel_final", "vol_precip", "vol_precip_lake", "vol_precip_lake_total",
        "vol_overland_to_lake", "vol_overland_from_lake", "vol_infiltrated", "vol_infiltrated_carried",
        "vol_direct_evap_carried", "event_rain_acc", "vol_exfil", "vol_exfil_total_at_start", "vol_exfil_total", "event_done",
        "event_step", "event_no", "event_over", "event_min_q", "vol_ov_point_sources",
        "vol_ov_point_sources_total", "event_ov_mass_init", "event_ov_decay_mass", "event_ov_uptake_mass",
        "event_ov_infil_mass", "event_ov_exfil_mass", "event_ov_qlat_mass", "event_ov_mass_out",
        "event_ov_point_mass", "event_ov_precip_mass", "event_ov_land_mass", "event_ov_neg_mass", "event_ov_bound_mass_out",
        "event_ov_nsm_loss_mass", "event_ov_nsm_gain_mass", "event_surface_to_soil_mass",
        "event_soil_to_surface_mass", "event_soil_infil_mass", "event_soil_from_gw_mass",
        "event_soil_to_gw_mass", "event_soil_decay_mass", "event_soil_mass_final", "event_soil_mass_init",
        "event_sed_contam_class_final", "event_sed_contam_susp_final", "event_soil_sed_exch_mass",
        "event_ov_sed_source_mass", "vol_sed_water_superlink", "vol_sed_water_superlink2",
        "vol_overland_to_superlink", "vol_superlink_to_channel", "vol_superlink_to_overland",
        "vol_gw_to_tile", "vol_drains_init", "vol_overland_to_superlink_total",
        "vol_superlink_to_channel_total", "vol_superlink_to_overland_total", "vol_gw_to_tile_total",
        "vol_drains_init_total", "vol_lake_evap_total", "vol_lake_inflow_total", "vol_lake_outflow_total",
        "vol_lakes_perennial_init", "vol_lakes_perennial_final", "vol_lake_balance_error", "vol_lakes_init",
        "vol_lakes_final", "event_lake_mass_init", "event_lake_mass_final", "event_chan_sed_contam_in_mass",
        "event_chan_sed_contam_out_mass", "event_chan_sed_contam_exch_mass", "event_chan_tot_mass_final",
        "event_chan_sed_contam_final", "event_ov_lake_sed_contam_mass", "event_chan_lake_sed_contam_mass",
        "event_lake_sed_contam_source_mass", "event_lake_settled_sed_mass", "event_chan_mass_final",
        "event_chan_mass_init", "event_year", "event_month", "event_day", "event_hour", "event_minute",
        "event_start_time", "event_start_times", "vol_lake_sed_in", "vol_lake_sed_settled", "event_lake_sand_in",
        "event_lake_depo_in", "vol_washload_susp_final", "vol_sand_chan_final", "vol_washload_susp_init",
        "vol_sand_chan_init", "vol_washload_out", "vol_sand_out", "vol_sand_to_chan", "vol_snow_final_total",
        "vol_melt_final_total", "vol_snow_init", "vol_snow_final", "vol_melt_init", "vol_melt_final",
        "vol_snow_calib_removed_total", "vol_snow_calib_removed_total_at_start", "vol_snow_calib_removed",
        "vol_ov_lakes_step", "vol_into_ov_lakes_total", "vol_from_ov_lakes_total", "vol_soil_water_start",
        "vol_soil_water_end", "vol_to_unsat", "vol_gw_to_chan", "vol_chan_to_gw",
        "vol_lat_inflow_total", "vol_lat_into_chan_total", "vol_lat_out_of_chan_total",
        "vol_lat_inflow_total_at_start", "vol_lat_into_chan_total_at_start",
        "vol_lat_out_of_chan_total_at_start", "vol_gw_to_river_total", "vol_river_to_gw_total",
        "vol_gw_to_lakes", "vol_lakes_to_gw", "vol_gw_to_lakes_total", "vol_lakes_to_gw_total",
        "vol_exfil_accum", "vol_gw_inputs_total", "vol_gw_init", "vol_gw_final", "vol_gw_transit_init",
        "vol_gw_balance_error", "vol_sat_unsat_total", "vol_recharge_total", "vol_leakage_total",
        "vol_pumping_total", "vol_gw_floor_made_total", "gw_floor_made_cell", "gw_floor_made_largest",
        "gw_step_runoff_min", "gw_step_runoff_max", "gw_step_dry_min", "gw_step_dry_max", "unit_seep_pending_cm",
        "event_unit_seep_cm",
        "vol_gw_pumping_event", "event_bottom_flux_cm", "vol_gw_bound_flux_total",
        "vol_direct_evap", "vol_net_infiltrated", "vol_gw_recharge", "vol_soil_init", "vol_soil_final",
        "vol_surface_init", "vol_ov_lakes_final", "vol_ov_lakes_init", "vol_ov_lake_balance_error",
        "vol_init_total", "vol_final_total", "vol_ov_bound_in_total", "vol_ov_bound_out_total",
        "vol_channel_init_total", "vol_chan_emptied_total", "vol_soil_init_total", "vol_precip_total",
        "vol_ev_richards",
        "vol_evap_total", "vol_evap", "vol_direct_evap_total", "vol_discharge_total", "vol_unsat_down_total",
        "vol_infiltration_total", "vol_sac_baseflow", "vol_subsurface_start", "vol_subsurface_end",
        "vol_sac_evap", "vol_sac_infil", "vol_lumped_to_chan_total", "vol_ov_slope_bound_out_total",
        "vol_ov_head_bound_out_total", "vol_ov_head_bound_in_total", "vol_ov_slope_bound_out_at_start",
        "vol_ov_head_bound_out_at_start", "vol_ov_head_bound_in_at_start", "vol_ov_slope_bound_out",
        "vol_ov_head_bound_out", "vol_ov_head_bound_in", "vol_ov_q_bound_in_total", "vol_ov_q_bound_in",
        "vol_ov_q_bound_in_at_start", "vol_ov_q_bound_out_total", "vol_ov_q_bound_out",
        "vol_ov_q_bound_out_at_start", "vol_ov_q_bound_unmet_total", "vol_ov_q_bound_unmet",
        "vol_ov_q_bound_unmet_at_start", "vol_interception_total", "vol_interception_total_at_start",
        "vol_interception", "vol_canopy_sublimation_total", "vol_canopy_sublimation_total_at_start",
        "vol_canopy_sublimation", "vol_chan_point_sources_total", "vol_stream_point_sinks_total",
        "vol_lake_point_sources_total", "vol_lake_point_sinks_total", "vol_lake_point_sources_total_at_start",
        "vol_lake_point_sinks_total_at_start", "vol_chan_point_sources_total_at_start",
        "vol_stream_point_sinks_total_at_start", "vol_lake_point_sources", "vol_lake_point_sinks",
        "vol_stream_point_sources", "vol_stream_point_sinks", "vol_lake_evap", "vol_lake_evap_total_at_start",
        "vol_gw_xy_gain_total", "vol_gw_xy_loss_total", "vol_gw_xy_gain", "vol_gw_xy_loss",
        "rain_not_started", "n_rain_steps", "rain_start_min",
        "n_events_done", "SS_vol_overland_to_lake", "SS_vol_lake_to_overland", "SS_vol_lake_settled",
        "SS_vol_chan_to_lake", "SS_vol_lake_to_chan", "max_washload_rate", "sed_to_chan_by_class",
        "vol_superlink_made", "vol_superlink_made_total", "vol_superlink_fixed_in", "vol_superlink_fixed_in_total",
        "vol_superlink_fixed_out", "vol_superlink_fixed_out_total", "event_chan_decay_mass", "event_chan_point_mass",
        "event_chan_gw_mass", "event_chan_ov_mass", "event_chan_out_mass", "event_chan_sed_exchange_mass",
        "event_chan_nsm_gain_mass", "event_chan_nsm_loss_mass", "event_ov_to_lake_mass", "event_lake_gw_mass",
        "event_lake_point_mass", "event_lake_precip_mass", "event_lake_chan_exchange_mass", "event_lake_decay_mass",
        "event_chan_to_lake_mass", "event_lake_to_chan_mass", "sed_to_superlink_event", "vol_snow_init_total",
        "vol_sac_outflow_total", "vol_sac_transit_init",
        "vol_sac_transit_final", "cgw_recharge_mm", "cgw_outflow_total_mm", "cgw_storage_init_mm",
        "cgw_recharge_mm_at_start", "vol_gw_xy_soil_change_total", "vol_gw_xy_soil_change"}},
      {"the beds and channel water before the bed update of the run's last pass: the hotstarts write them in "
       "place of bel, new_bel, bp_sand_vol, yp, area and conv, which are carried",
       {
        "bed_before_end"}},
      {"a record of the run's settings or a container whose carried members are decided one by one",
       {
        "low_spots", "wetland_table", "hmet_record", "link_structs", "hydr_struct", "ov_boundary_faces",
        "radar", "sed_control", "project_params", "run_params", "rain_params", "daily_output",
        "soil_type_table", "nsm", "q7_settings", "index_map_owners", "q7_data", "permafrost_layer_soil"}},
      {"the run's clock and its end, set from START_TIME, TOT_TIME and TIMESTEP and, in a continued run, "
       "from the clock origin and steps its name.clk carries",
       {
        "dt", "dt_base", "dt_days", "now", "start_time", "loop_start_time", "time_tol", "elapsed_min",
        "step_no", "loop_pass", "run_end_time", "sim_duration_min", "cur_year", "cur_month", "cur_day",
        "cur_hour", "cur_minute", "cur_second", "cur_second_frac", "cur_day_of_year", "keep_running",
        "end_time", "start_date_given", "start_hhmm", "start_yyyymmdd", "carried_end", "carried_end_step",
        "carried_end_file"}},
      {"the grid, its cells and the maps and parameters of soil, land and aquifer, read from the cards and "
       "maps at set-up",
       {
        "rows", "cols", "dx", "map_rows", "map_cols", "map_north", "map_south", "map_east", "map_west",
        "outlet_row", "outlet_col", "outlet_slope", "outlet_cell", "rightcon", "belowcon", "leftcon",
        "abovecon", "elevation", "slope_right", "slope_below", "slope_x", "slope_y", "conductivity",
        "contam_map", "capillary", "pore_index", "residual_moisture", "residual_sat", "field_capacity",
        "wilting_point", "soiltype", "dike_mask", "wetland_mask", "n_wetlands", "albedo", "veg", "Kt", "Rs",
        "top_layer_depth_cm", "soil_moist_depth_cm", "root_depth", "latitude_deg", "longitude_deg",
        "gmt_offset", "icep_coef", "uniform_retention", "uniform_manning_n", "roughness_exp", "ov_mann_exp",
        "snow_roughness_value", "snow_darcy", "overtype", "area_reduction", "grid_rows", "grid_cols",
        "n_cells", "mask", "cell_row", "cell_col", "cell_x", "cell_y", "watershed_area", "station_elev",
        "gw_unif_porosity", "gw_unif_hycond", "gw_porosity", "aquifer_delta_z", "bottom_elev", "gw_lsor_dir",
        "gw_relax_coeff", "gw_leakage_rate", "gw_lsor_con", "Krb", "Mrb", "k_river", "m_river", "gw_timestep",
        "sand_size", "sed_porosity", "n_met_gages", "n_elev_bands", "elev_band_width", "elev_max", "elev_min",
        "retent_dep", "dist_rough_copy", "ovr_flow_block", "ovr_flow_block_frac", "icep_stor",
        "snow_canopy_col1", "snow_canopy_col2", "snow_canopy_col3", "boundary_type", "ov_boundary_code",
        "ov_boundary_value", "face_dir", "face_head", "veg_trans_min", "seasonal_rs_spring",
        "seasonal_rs_fall", "seasonal_rs_summer_start", "seasonal_rs_summer_end", "n_low_spots",
        "KOTU_soiltype", "permaf_mask", "KS", "THETAS", "THETAR", "THETAWP", "THETAFC", "thehac", "BChc",
        "BP", "LAM", "BETA", "AHAV", "BHAV", "num1", "num2", "num3", "numtot", "avgks", "richards_iter_max",
        "richards_weight", "richards_k_option", "richards_c_option", "richards_max_nodes",
        "richards_num_size", "richards_dtheta_max", "richards_upper_option", "single_unsat_sat",
        "dist_rough", "olake_barred", "gwbound", "Dist_Cell2Gage", "LR_Num", "K_init", "node_toKOTU", "node_fromKOTU",
        "gw_hycond_x", "gw_hycond_y", "gw_cell_dx", "gw_cell_dy", "gw_static_flux", "rich_alpha"}},
      {"the channel network, its sections, lakes and structures, read from the channel and stream-cell "
       "files at set-up",
       {
        "LINKS", "MAXNODES", "max_nodes_per_link", "link_dim", "node_link_dim", "og_links", "max_npairs",
        "max_num_interp", "n_xsec_tables", "max_ndep", "og_dslink", "og_ltype", "og_uslinks", "xbp_lnn",
        "ybp_lnn", "n_gst_cells", "max_gst_nodes", "gst_ncellsingrid", "gst_link", "gst_node", "gst_gnum",
        "gst_row", "gst_col", "gst_pct", "chan_dx", "bottom", "lnx", "lny", "sslope", "sslope2", "link_inv_n",
        "bankfull_dep", "table_num", "xarea", "xtw", "xk", "xp", "xi1", "xdkda", "ht_spc", "numhts",
        "numpairs", "n_bp_sections", "uslinks", "dslink", "ldex", "og_nx1", "minwse", "initwse", "maxwse",
        "n_lakes", "numpts", "n_hydr_structs", "lake_rate_elev", "lake_rate_volume", "lake_rate_area",
        "numrate", "yes_static_lake", "yes_defined_curve_lake", "chan_header_alpha", "chan_header_beta",
        "chan_header_theta",
        "ndep", "og_ndep", "bplink", "stream_pumps", "max_eros", "con_vect", "con_link", "con_node",
        "og_gwbound_type", "lake_search", "Mlake", "calc_loss", "gst_sac_weight", "gst_cgw_weight",
        "overbank_max_dv", "max_courant_number", "first_order_chan_q", "m_lake",
        "nx1", "channel_cells",
        "org_bel", "chan_pumps", "n_xsec_tables_used", "sched_release_on", "stream_pointsource"}},
      {"the run's outputs, their places and counters: each run writes its own files from its own start",
       {
        "hyd_interval_steps", "map_interval_steps", "map_interval_exact", "map_scratch1", "map_scratch2", "map_scratch3",
        "map_mode", "map_grid_files", "n_hyd_locations", "n_gwflux_locations", "hlink", "hnode", "gwflink",
        "gwfnode", "celrowloc", "celcolloc", "n_cell_locations", "ts_count_depth", "ts_count_flow",
        "ts_count_velocity", "ts_count_stage", "ts_count_sed_flux", "ts_count_sl_flow", "ts_count_sl_head",
        "ts_count_sl_tile", "hydrograph_rows", "hydrograph_row_step", "flush_buffer", "flush_counter",
        "n_output_cells", "cell_loc", "peak_q", "peak_time", "peak_year", "peak_month", "peak_day",
        "peak_hour", "peak_minute", "peak_second", "hyd_loc_max_q", "units_flag", "m3_to_ft3",
        "map_dataset_mode", "map_dataset_binary", "permafrost_header_written",
        "gnumlocater", "n_sl_node_locations", "n_sl_junc_locations", "sjunc", "sl_link", "sl_node",
        "n_sed_locations", "snode", "slink", "n_ov_depth_locations", "overland_depth_row",
        "overland_depth_col", "n_ov_wse_locations", "overland_wse_row", "overland_wse_col",
        "hydrograph_row_vol", "flood_depth_max", "yp_max_flood", "qsmax_total", "n_hmet_repaired",
        "n_xsec_table_overruns", "contamdescriptions", "contamoutputfilenames",
        "n_ov_routings",
        "chan_iter_count", "chan_step_counter",
        "low_spot_flow_cell",
        "cum_infil_depth", "qlat_tot_sed", "vopa_day_now", "vopa_day_next", "fr_lq_wat", "stream_extremes",
        "sat_source_any", "sat_source_cell", "soil_moisture_mean", "cell_num", "cell_theta_nodes",
        "calib_results", "own_calib_results", "contam_map_writers", "contam_link_writers", "analyzer_list",
        "map_dataset_steps", "map_frame_no", "map_depth", "map_discharge", "map_recharge_inc", "map_recharge_prev", "map_surface_conc", "map_olake_mass",
        "map_row_buffer", "snow_temp_map_writer"}},
      {"the run's books: a continued run keeps its own, opening them with the other run's final volumes and "
       "masses, which its hotstarts and companions hold",
       {
        "OV_MASS_INIT", "OV_MASS_FINAL", "OV_MASS_OUT", "OV_QLAT_MASS", "OV_MASS_DECAY", "OV_POINT_MASS",
        "OV_EXFIL_MASS", "OV_PRECIP_MASS", "OV_INFIL_MASS", "OV_MASS_ERROR", "OV_LAND_MASS",
        "OV_LAND_MASS_INIT", "soil_pending_mass_init", "OV_LAND_MASS_FINAL", "OV_UPTAKE_MASS", "ov_bound_mass_out",
        "GLOBAL_MASS_CON_ERROR", "GLOBAL_MASS_DECAY", "GLOBAL_MASS_INIT", "GLOBAL_MASS_FINAL", "lake_final_mass",
        "GLOBAL_POINT_SOURCE", "GLOBAL_MASS_OUT", "GLOBAL_GW_MASS", "soil_mass_error", "chan_mass_error",
        "lake_mass_error", "lake_mass_error_total", "soil_infil_mass_total", "soil_seep_up_mass_total",
        "soil_seep_down_mass_total", "soil_exfil_mass_total", "soil_decay_mass_total",
        "soil_nsm_uptake_mass_total", "soil_sed_contam_mass_total", "ov_nsm_gain_mass_total",
        "ov_nsm_loss_mass_total", "ov_to_lake_mass_total", "ov_sed_contam_source_total",
        "ov_sed_contam_out_total", "chan_mass_init_total", "chan_point_mass_total", "chan_gw_mass_total",
        "chan_ov_mass_total", "chan_out_mass_total", "chan_decay_mass_total", "chan_nsm_gain_mass_total",
        "chan_nsm_loss_mass_total", "chan_sed_exchange_mass_total", "chan_sed_contam_in_total",
        "chan_sed_contam_out_total", "chan_to_lake_mass_total", "lake_to_chan_mass_total",
        "lake_chan_exchange_mass_total", "lake_mass_init_total", "lake_point_mass_total",
        "lake_gw_mass_total", "lake_precip_mass_total", "lake_decay_mass_total", "lake_nsm_gain_mass_total",
        "lake_nsm_loss_mass_total", "global_precip_mass", "mass_conservation_error", "overall_mass_error",
        "surface_mass_error", "richards_mass_error", "ov_cleanup_error_total",
        "ov_cleanup_error_total_at_start", "mass_in_plus_initial", "mass_out_plus_final",
        "init_basin_soil_water", "final_basin_soil_water", "n_event_cells_start",
        "n_event_cells_end",
        "sac_pet_mm", "sac_aet_mm", "sac_rain_mm", "sac_deep_recharge_mm", "sac_final_storage_mm",
        "sac_final_depth_mm", "sac_init_depth_mm", "sac_precip_depth_mm", "sac_et_depth_mm", "sac_vol_factor",
        "sac_river_to_gw", "sac_subsurface_runoff_mm", "sac_storage_init_mm", "sac_uztwc_init",
        "sac_uzfwc_init", "sac_lztwc_init", "sac_lzfpc_init", "sac_lzfsc_init", "sac_residual",
        "lake_sed_contam_source_total", "OV_LAKE_SED_CONTAM_MASS", "CHAN_LAKE_SED_CONTAM_MASS",
        "ov_sed_contam_out_mass", "init_sed_vol_lake",
        "ov_cleanup_error", "hyd_loc_volume",
        "ov_exit_mass", "ov_nsm_infil_mass", "ov_nsm_gain_total", "ov_nsm_loss_total", "soil_to_ov_mass_total"}},
      {"the pipe networks' junctions, pipes, nodes and the cells they serve, read from the pipe files at "
       "set-up",
       {
        "n_sl_junctions", "n_sl_links", "nnodes", "inlet_type", "superlink_max_pipes", "superlink_max_dim",
        "us_sjunc", "ds_sjunc", "superlink_cnodes", "superjunct_i", "superjunct_j", "sjunc_ground_elev",
        "sjunc_invert", "sjunc_area", "grate_sidelength_sjunc", "grate_dia_sjunc", "link_us_invert",
        "link_ds_invert", "sec_type", "node_ground_elev", "slink_node_Zinv", "As", "grate_sidelength_node",
        "grate_dia_node", "superlink_node_i", "superlink_node_j", "pipe_dx", "M_n", "S0", "diameter", "width",
        "superlink_pipe_conductivity", "drain_spacing", "drain_multiplier", "dxc", "otc_node", "otc_pipe",
        "superlink_junc_gnum", "superlink_node_gnum", "gpi_num_cells", "gpi_max_pipes", "gpi_ncellsingrid",
        "gpi_link", "gpi_node", "gpi_gnum", "gpi_pct", "superlink_chan_con_node", "superlink_chan_con_link",
        "pipe_outlet_first", "pipe_outlet_junction",
        "bound"}},
      {"the constituents' kinds, tables and coefficients and the soil layers they pass through, read from "
       "the constituent files and cards at set-up",
       {
        "precip_conc", "ov_disp_coef", "ov_decay_coef", "ov_disp_table", "ov_decay_table", "ov_uptake_table",
        "ov_uptake_rate", "ov_mass_load", "kinetics_timestep_factor", "constituent_type", "n_constituents",
        "contam_table_read", "water_soil_partition_coef", "n_soil_layers", "mixing_layer_depth_cm",
        "chan_decay_coef", "chan_disp", "lake_decay_coef", "chan_disp_coef", "init_chan_conc",
        "chan_decay_coef_uniform", "n_contaminants", "first_nsm_constituent",
        "gw_cell_conc", "soil_kd_table", "ov_con_maxconc", "soil_decay_table", "soil_layer_thetas",
        "contam_layer_depth", "contam_layer_bottom", "chan_soil_water_partition", "first_sed_class_constituent"}},
      {"made afresh by the step that reads it: a work array or result of one routing call, column solve or "
       "exchange, filled before it is read and read within that step",
       {
        "Q_tile_grid", "ov_vol_x", "ov_vol_y", "ov_depth_pred", "ov_q_pred", "ov_clip", "ov_outflow_depth",
        "ov_face_flag", "explicit_saved_depth", "boundary_value", "rich_step_returned", "rich_step_exfil",
        "rich_bad_node", "rich_flux_nan", "rich_substeps",
        "route_area_start", "area_iter", "qp_old", "qp_last", "qp_iter", "qriv_old", "qlat_old",
        "chan_route_substeps", "chan_outflow_vol", "chan_release_vol",
        "olake_dv", "olake_available", "olake_area", "olake_call_level", "clake_face_area", "clake_call_level",
        "clake_call_volume", "olake_sweep_cells", "ade_step_status", "ade_worst_cell", "explicit_saved_lake_elev",
        "explicit_saved_lake_volume",
        "SOURCE", "infil_nan_flag", "smr_et_depth", "smr_cell_flags",
        "chan_dt", "chan_gw_exchange_state", "lakes_hold_water", "head_bound_q_base",
        "data", "exchange_map_values", "ov_depth_new", "ov_outlet_vol", "pet_rate", "ov_aux_depth", "ov_out_dmt",
        "ov_point_dmt", "ov_decay_dmt", "ov_infil_dmt", "ov_qlat_dmt", "ov_uptake_dmt", "ov_nsm_dmt", "ov_nsm_dmt_in",
        "ov_nsm_dmt_out", "ov_precip_dmt", "ov_bound_dmt", "gst_qlat",
        "qlat", "chan_flow_above_cutoff", "qp_vol_sed", "dconv", "topw", "gst_Vp", "stream_loss_scale",
        "chan_point_vol", "chan_nsm_source", "lake_decay_mass", "lake_gw_mass", "lake_gw_flux", "gst_qriv",
        "lake_precip_mass", "lake_nsm_source",
        "lake_depo_vol", "olake_event_flag", "infil_suction_deficit", "infil_held_volume",
        "gw_flux", "extent_KOTUgw", "soil_frac_dissolved", "soil_work_mass", "soil_work_conc", "soil_layer_theta",
        "exfil_depth_con", "ov_point_q", "ov_exfil_dmt", "sed_source_dmt", "sed_outlet_attached", "xsec_scratch_x",
        "xsec_scratch_y", "xsec_scratch_y_old", "route_storage", "route_storage_inv", "xy_stream_q",
        "chan_lake_sed_source", "area_adt", "route_conc", "route_mass", "route_disp", "route_rate", "route_links",
        "route_inflow_rows", "route_area", "route_darea", "route_area_end", "route_qv", "route_base", "route_inv_vol",
        "route_up", "route_down", "route_cbar", "route_cbar_next", "route_mass_at_start", "route_conc_at_start",
        "route_area_at_start", "route_adv", "route_dflux", "route_adv_step",
        "route_kface", "route_lake_conc", "route_lake_mass", "route_lake_rate", "route_lake_vol", "route_lake_in",
        "route_lake_out", "route_struct_out", "route_passes", "gst_mass_secs", "nsm_time_days", "nsm_soil_days",
        "con_work_conc", "con_work_mass", "con_work_disp", "con_flux_d", "con_flux_a",
        "con_flux_d_new", "con_flux_a_new", "con_pred_conc", "con_out_scale", "con_strict_scale", "con_lake_out",
        "con_sweep_depth", "con_start_depth", "con_cell_terms", "con_sum_partial", "con_cell_flag", "soil_step_decay",
        "soil_step_seep_down", "soil_step_seep_up", "ov_face_cap", "ov_q_raw", "ov_level_cap", "ov_q_free", "ov_inv_rough", "ov_terms_made", "ov_ret_uniform",
        "ov_ret_value", "ov_no_decay", "ov_entry_checked", "explicit_qx_sum", "explicit_qy_sum",
        "ov_sum_chunks", "sed_outlet_vol", "sand_to_chan_step", "sed_slope_x", "sed_slope_y", "sed_out_q",
        "sed_face_cap", "sed_susp_start", "sed_face_part", "chan_sand_capacity",
        "temp_conc", "temp_flux", "temp_mass", "wash_drawn", "lake_draw", "canopy_sublimation_hour",
        "snow_sum_partial", "snow_cell_flags", "melt_wet_cells", "melt_wet_listed", "infil_sum_partials",
        "smr_sum_partials", "gw_trans_x", "gw_trans_y", "gw_well_rate", "gw_sink",
        "gw_cell_volume", "gw_coef_above", "gw_coef_below", "gw_coef_left", "gw_coef_right", "gw_coef_diag", "gw_rhs",
        "gw_column_excess_total", "gw_head_start", "gw_head_iter", "gw_line_mult", "gw_line_back", "gw_line_recip",
        "gw_line_fwd", "gw_line_cross", "gw_line_cell", "gw_line_cross_cell", "gw_column_dz_old",
        "gw_column_theta_old", "gw_sum_partials", "weather_buffers", "richards_scratch_by_thread",
        "rich_sum_partials", "sac_input_mm", "sac_et_mm", "mean_elevation"}},
      {"the hour's weather at the cells, made afresh from the weather record at every weather step: a "
       "continued run takes the hour's record first (see the weather's clocks above)",
       {
        "direct_gridded", "diffuse_gridded", "cloud_cover_gridded", "temper_gridded", "rh_gridded",
        "pres_gridded", "vel_gridded", "R_short", "R_long", "inc_solar_rad",
        "Cell_Aspect_Eff_Rad_Percent", "Gage_XYZ_Lev_P_rh_c_w_t_qh",
        "El_T_P_e_es_LR", "lapse_rate", "sun_day_of_year", "sun_declination", "sun_hour_angle", "sun_altitude",
        "sun_azimuth", "sun_zenith", "clear_sky_rad_day", "clear_sky_rad_max"}},
      {"allocated at set-up and read by no step: nothing to carry",
       {
        "hydro_conduc", "THETA_KOTU", "VOLCHANGE", "MASSERROR", "GAGE_IDW", "Temp_Daily_Avg", "St_Event",
        "TSNOW_P", "TSNOW_T", "PSNOW_Total", "snow_cell_buffer", "num_unsat_cells", "PHEADOLD",
        "tilerecharge_to_gw", "ov_superlink_sed", "stdummy", "Fr", "qlat_org", "float_maps_read",
        "xsec_section_mode", "chan_first_pass",
        "A", "B", "C", "D",
        "qlat_lake", "qlat_lake_sed", "chan_superlink_sed", "soil_contam_layers",
        "qriv_mass", "lake_point_mass", "global_mass_in_tally", "global_mass_out_tally", "cell_num_lists"}},
      {"the soil layers' concentrations: the soil constituent step remakes each from the layer's carried mass "
       "or hands it back unchanged, and no output, book or other step reads them",
       {
        "soil_conc"}},
      {"written by a step and read by none: nothing to carry",
       {
        "gst_Vlat", "lake_gw_active", "ground_heat_flux",
        "soil_nsm_interval", "gw_sweeps_last", "gw_sat_thickness", "lake_chan_inflow_mass", "lake_chan_outflow_mass"}},
      {"a warning said once per run: a continued run says it again when it meets the case",
       {
        "rating_warned", "lake_extent_warned", "permafrost_profile_warned",
        "run_warnings"}},
      {"a count a run keeps of its own solver work and gives in its own summary: a continued run counts "
       "from its own start",
       {
        "explicit_split_count", "explicit_shortest_substep", "explicit_split_said_min", "pc_face_volume_total",
        "pc_held_volume_total", "pc_moved_volume_total", "pc_courant_volume_total"}},
      {"a change a run makes once to the maps it reads itself (the wetland cells lowered at the first "
       "event): a continued run reads the maps afresh and makes it again",
       {
        "wetland_cells_lowered"}},
      {"the ADE-PC outlet discharge of the last sweep cycle without channels: every overland pass that routes "
       "sets it (0 when nothing flows) before the event's peak reads it in the same pass; where no pass routes "
       "(between the events of a long-term run) it is 0 or the last value of an event whose peak is taken",
       {
        "qout_cycle"}},
      {"the lumped models' parameters and the terrain indices they weigh the cells by, read from their "
       "files or computed from the grid at set-up",
       {
        "sac_uztwm", "sac_uzfwm", "sac_lztwm", "sac_lzfsm", "sac_lzfpm", "upslope_area", "topo_dex",
        "sac_uzk", "sac_zperc", "sac_rexp", "sac_lzsk", "sac_lzpk", "sac_pfree", "sac_saved", "sac_pbase",
        "num_basins", "sac_cell_topo_share", "cgw_slow_max", "cgw_fast_max", "cgw_slow_rate", "cgw_fast_rate",
        "cgw_underflow_percent"}},
      {"the snow models' constants and per-cell parameters, set from the cards and the elevation bands at "
       "set-up",
       {
        "snow_pxtemp", "snow_latent_fusion", "snow_longwave_emission", "snow_mf_constant", "snow_mbase",
        "snow_mf_max", "snow_mf_min", "snow_fr_use", "snow_scf", "snow_tipm", "snow_nmf", "snow_fua", "snow_plwhc"}},
      {"a step's interval or the weather's end, set before the time loop from the run's time step, its "
       "cards and its weather file: a continued run of the same TIMESTEP sets it alike",
       {
        "sac_interval", "sac_interval_days", "cgw_interval", "cgw_interval_days", "bmp_interval",
        "bmp_interval_days", "kotu_interval", "kotu_interval_days", "snow_interval", "snow_interval_days",
        "melt_interval", "melt_interval_days", "chan_interval_base", "hmet_end_time"}},
      {"the rain: its events, gauges, radar and rates, made from the run's own precipitation cards and "
       "file, which a continued run's count from its own START_TIME (see README)",
       {
        "rain_period_no", "precip_event_flag", "next_rain_period_time", "next_event_start",
        "n_rain_periods", "rain_event_state", "precip_period_counter", "precip_dates", "rain_intensity",
        "rain_duration", "n_precip_events", "first_line_before_cut", "radar_units_mm", "radar_mode", "n_gauges", "gauge_x", "gauge_y",
        "gauge_values", "mean_rain_rate", "n_precip_event_cards", "nearest", "idw_dist2", "idw_sole_gauge",
        "idw_inv_sum", "idw_weights_event", "first_event_index", "qln_event_num",
        "precip_period", "precip_event_calls", "radar_files", "precip_file_line"}},
      {"the weather file's first and last record, read at set-up",
       {
        "hmet_begin_year", "hmet_begin_month", "hmet_begin_day", "hmet_begin_hour", "hmet_end_year",
        "hmet_end_month", "hmet_end_day", "hmet_end_hour"}},
      {"a value of the run's cards or input files, read at set-up",
       {
        "cfgi_index", "cfgi_k", "n_sand_classes", "n_fine_classes", "chan_sed_flag", "n_olakes",
        "snap_mode_value", "n_well_locations", "well_location_row", "well_location_col",
        "chan_point_numpt", "chan_point_nrpds", "chan_point_address",
        "bound_depth", "sand", "bound_ts", "boundary_series", "ov_pumps", "sed_transport_mode", "silt_size",
        "clay_size", "sed_fall_velocity", "sed_particle_density", "sed_transport_factor", "sed_settle_frac",
        "well_table_list", "well_cell_list", "n_static_flux_cells", "n_dynamic_well_cells", "station_x", "station_y",
        "orog_gage_elev", "base_gage_elev", "map_table_present", "stream_table_present"}},
      {"set by the run itself as it reads its own hotstarts before the time loop (a point-source file's next "
       "date: read again as the file is read on to the change the other run had reached)",
       {
        "pipes_from_hotstart", "chan_point_next_date",
        "transport_from_hotstart", "chan_area_from_hotstart", "cum_infil_from_hotstart", "snow_from_hotstart",
        "shading_from_hotstart", "rates_from_hotstart"}},
      {"gathered by the channel step and taken, the volumes then emptied, by the channel constituent "
       "transport of the same pass, which steps at every channel step",
       {
        "qp_vol", "area_old",
        "lake_loss_cell", "chan_point_mass_flux", "lake_chan_exchange_mass"}},
  };
  // The table is built at the first call and lives until the program ends, so the reference and
  // the names taken from it stay valid for the caller.
  return table;
}
// clang-format on

// The fields of every companion a run writes, with every process on.
std::vector<carried_process> every_companion(main_state& ms) {
  // Each builder is handed the record as it stands at the moment of the call, so the switches,
  // counts and arrays that belong to a process are set just before it. Apart from the infiltration
  // methods in the first loop, whatever is switched on stays on for the builders that follow. The
  // lists are only searched for members, so the record needs no realistic values and no time step
  // is run on it.
  std::vector<carried_process> out;
  // This stays on for all the soil lists below, so each infiltration method is seen together with
  // soil moisture redistribution.
  ms.soil_redist_on = 1;
  // The loop variable is a pointer to a member, which lets one body switch on each of the three
  // infiltration methods in turn. They are tried one by one because a soil list may depend on the
  // method in use. What counts as carried is the union: a field found with just one method is
  // enough. A new method with fields of its own would need an entry here, or those fields could be
  // reported as undecided.
  for (int main_state::*method : std::initializer_list<int main_state::*>{
           &main_state::inf_redist_on, &main_state::richards_on, &main_state::multi_layer_ga_on}) {
    ms.*method = 1;
    out.push_back(soil_carried_state(ms));
    // Switched off again so that the next pass sees its own method alone. Left on, the second pass
    // would have two methods active and the third would have three.
    ms.*method = 0;
  }
  // A fourth soil list, now with the first method on again beside the lumped models, the long-term
  // run and the frozen-ground index. These switches remain set for the builders further down,
  // which therefore also see a long-term run.
  ms.inf_redist_on = ms.sacramento_on = ms.conceptual_gw_on = ms.long_term_on = ms.cfgi_on = 1;
  // The arrays get a size before the soil list is built, but nothing is written into them. The
  // sizes here and in the two lines below are small and bear on no result of the test, which
  // compares which member a list names and never looks at a cell.
  for (dvec* cells : {&ms.swe, &ms.cfgi_value, &ms.ground_temp, &ms.SE}) cells->allocate(5);
  ms.perma_tem.allocate(3, 2);
  ms.cell_hour_flags.allocate(5, 23);
  // This list may repeat fields of the three before it. That does no harm, since the search only
  // asks whether a field occurs at all and stops at the first match.
  out.push_back(soil_carried_state(ms));
  ms.gw_simulation_on = 1;
  out.push_back(groundwater_carried_state(ms));
  // Erosion has its switch inside a sub-record, and its arrays live in a separate object owned
  // through a pointer. Both are set up before the transport list is built, because the sediment
  // fields belong to that object and not to the run record itself.
  ms.sed_control.erosion_on = 1;
  ms.ov_sed = std::make_unique<ov_sed_record>();
  // All four constituent switches are set together, so a single transport list covers overland,
  // channel, sediment-bound and soil constituents, along with the erosion switched on just above.
  ms.ov_contam_on = ms.chan_contam_on = ms.sed_contam_on = ms.soil_contam_on = 1;
  out.push_back(transport_carried_state(ms));
  // Sewers and drains share one pipe list. As with the sediment, the drain network is an owned
  // object, so it is created before the builder is called.
  ms.storm_sewer_on = ms.storm_drain_on = 1;
  ms.drain = std::make_unique<drain_network>();
  out.push_back(pipe_carried_state(ms));
  ms.channel_on = ms.lakes_on = 1;
  // The lake switch comes with a count of one lake, so that the record does not claim lakes while
  // holding none when the schedule and lake lists are built.
  ms.n_lakes = 1;
  // Interception, channel point inputs and overland practices are switched on ahead of the
  // schedule list. The lake list after it gets the same record, so the order of those two calls
  // does not matter here.
  ms.interception_on = ms.chan_point_inputs_on = ms.ov_bmp_on = 1;
  out.push_back(schedule_carried_state(ms));
  out.push_back(lake_carried_state(ms));
  ms.overland_lake_on = 1;
  // One overland lake is enough: its fields are recognised by their kind in carries_members_of and
  // not by the number of lakes in the table.
  ms.olake_table.allocate(1);
  out.push_back(overland_lake_carried_state(ms));
  // The lists can be used apart from the values in the record, because their fields point to
  // members of the class and not to addresses inside this one object. The test still keeps the
  // record alive while it searches them.
  return out;
}

// Whether a companion field is the record's member `p`.
template <class T>
bool is_member(const carried_field& f, T main_state::*p) {
  // A companion field has one slot for each kind of member, and T picks the slots to compare. The
  // choice has to be made at compile time: pointers to members of different types cannot be
  // compared, so an ordinary if would not compile for the branches that do not apply. The slots
  // that a field does not use are null, and the address of a real member never equals null, so an
  // empty slot cannot match by accident. A vector of reals has two possible slots, as cell values
  // or as totals, and either counts.
  if constexpr (std::is_same_v<T, dvec>) return f.cell_reals == p || f.totals == p;
  if constexpr (std::is_same_v<T, ivec>) return f.cell_wholes == p;
  if constexpr (std::is_same_v<T, dmat>) return f.table == p;
  if constexpr (std::is_same_v<T, imat>) return f.whole_table == p;
  if constexpr (std::is_same_v<T, cmat>) return f.flag_table == p;
  if constexpr (std::is_same_v<T, d3d>) return f.cube == p;
  // A single real may be held as a plain value or as a clock. Both slots have to be asked, or a
  // carried time would be taken for a field that nobody carries.
  if constexpr (std::is_same_v<T, double>) return f.real == p || f.clock == p;
  // The process switches are integers too, so they pass through this branch along with counts and
  // step numbers.
  if constexpr (std::is_same_v<T, int>) return f.whole == p;
  // The constituent arrays have their own types, and so their own slots, with one, two or three
  // indices. Exact types count: a dmat member is never looked up here, even if it holds one row
  // for each constituent.
  if constexpr (std::is_same_v<T, checked_array<double>>) return f.per_constituent == p;
  if constexpr (std::is_same_v<T, checked_array_2d<double>>) return f.constituent_table == p;
  if constexpr (std::is_same_v<T, checked_array_3d<double>>) return f.constituent_cube == p;
  if constexpr (std::is_same_v<T, std::vector<double>>) return f.work_reals == p;
  // A type with no branch above can never be found in a companion, so a member of that type has to
  // be listed in decisions(). If carried_field gets a slot for a new kind of member, a branch is
  // needed here as well; without it, fields that are in fact carried would be reported as
  // undecided.
  return false;
}

// A record whose members the companions carry one by one.
bool carries_members_of(const carried_field& f, const std::string& record) {
  // These records are known by name because their members belong to other classes, so there is no
  // member of the run record to compare. A filled slot of the matching kind is the sign. One
  // carried member settles the whole record: the test decides on "olake_table" as a unit and does
  // not tell which of its members are carried and which are not.
  if (record == "olake_table") return f.olake_real != nullptr || f.olake_whole != nullptr;
  if (record == "ov_sed")
    return f.sed_cell_reals != nullptr || f.sed_table != nullptr || f.sed_cube != nullptr;
  // The pipe work record can be carried as lists, tables or single reals. Each kind has its own
  // slot, and any one of them is enough, as for the other records here.
  if (record == "sl_work") return f.sl_reals != nullptr || f.sl_table != nullptr || f.sl_real != nullptr;
  if (record == "bmp_list") return f.bmp_real != nullptr || f.bmp_flag != nullptr;
  if (record == "drain")
    return f.drain_reals != nullptr || f.drain_table != nullptr || f.drain_whole != nullptr;
  // A record not named above counts as not carried and needs an entry in decisions(), as
  // "low_spots" and "radar" have. Once a companion begins to carry members of such a record, it
  // needs a line here and its name must leave that table.
  return false;
}

// One row for each line of the field table. It keeps the outcome of the search and not the member
// itself, so members of all types fit into one list and the checks afterwards need only names and
// flags.
struct field_entry {
  std::string name;
  // True only if a companion gathered by every_companion holds the field. It stays false for
  // fields carried by other means, which are therefore listed.
  bool carried = false;
  // A field with false here cannot be reported as undecided. Its name is still known to the test,
  // so listing it would not be called stale either.
  bool needs_decision = true;  // files and names hold no state of a step
};

// The test runs in three stages. It gathers the companions, then expands the record's field table
// into a list of names with a carried flag, and last compares that list with decisions() in both
// directions. A field passes if it is carried or listed but not both; a listed name passes if the
// table has it. Adding a member therefore takes one of two steps: give it to a companion, or put
// its name under a reason that holds for it.
TEST(CarriedFields, EveryFieldIsCarriedOrListedWithItsReason) {
  auto ms = new_record();
  // Built once, before the field table is expanded, since both searches below go through these
  // same lists for each field.
  const std::vector<carried_process> companions = every_companion(*ms);
  // The parameter is auto because the field table holds members of many types, and each one needs
  // its own version of is_member. The search ends at the first companion that holds the field.
  // Which companion it was is not kept, so a field held by two of them counts the same as a field
  // held by one.
  const auto carried = [&](auto member) {
    for (const carried_process& p : companions)
      for (const carried_field& f : p.fields)
        if (is_member(f, member)) return true;
    return false;
  };
  // The counterpart for whole records takes the name as text, since carries_members_of tells
  // records apart by name. As above, one matching field in one companion is enough.
  const auto carried_record = [&](const std::string& name) {
    for (const carried_process& p : companions)
      for (const carried_field& f : p.fields)
        if (carries_members_of(f, name)) return true;
    return false;
  };
  // Filled by the include further down. The macros turn each line of the field table into a
  // push_back on this vector, so their definitions have to come before the include, and the names
  // fields, carried and carried_record must be visible at that place in the function.
  std::vector<field_entry> fields;
// The name is turned into text and the member into a typed pointer. For example,
// SCALAR(inf_redist_on, int, 0) would add the name "inf_redist_on" and search the companions for
// &main_state::inf_redist_on. The cast ties the table to the record: a type that differs from the
// member's own does not compile. It also fixes the T by which is_member chooses its slots. The
// starting value v has no use here.
#define SCALAR(n, T, v) fields.push_back({#n, carried(static_cast<T main_state::*>(&main_state::n))});
#define ARRAY(n, T) fields.push_back({#n, carried(static_cast<T main_state::*>(&main_state::n))});
// The size has no part in the question of who carries the field, so it is dropped and the member
// is searched by its type like any other array. CHECKED and NAMED drop their label in the same
// way.
#define FIXED(n, T, size) ARRAY(n, T)
#define CHECKED(n, T, label) ARRAY(n, T)
// The first false says not carried, the second that no decision is asked for. No search is made,
// so the entry serves only to make the name known. TEXT does the same and ignores its starting
// value.
#define WRAPPER(n) fields.push_back({#n, false, false});
#define TEXT(n, v) fields.push_back({#n, false, false});
// Only the name is passed on, because a record as a whole fits none of the typed slots. The second
// flag keeps its default, so a record that no companion touches has to be listed. Lists of records
// and owned objects follow the same rule.
#define RECORD(n) fields.push_back({#n, carried_record(#n)});
#define RECORDS(n) RECORD(n)
#define OWNED(n) RECORD(n)
// The adjacent literals join into one dotted name, such as "sed_control.erosion_on". The members
// of a sub-record are entered without a need for a decision of their own: the decision is taken
// for the record that holds them, under the plain name "sed_control".
#define SUB_SCALAR(r, n, T, v) fields.push_back({#r "." #n, false, false});
// The array form has no starting value, so a 0 fills the parameter that the scalar form ignores.
#define SUB_ARRAY(r, n, T) SUB_SCALAR(r, n, T, 0)
#define NAMED(n, T, label) ARRAY(n, T)
#define VECTOR(n, T) ARRAY(n, T)
// No search is made for a pointer, so it is always entered as not carried. Its need for a decision
// stays on, and the only way for it to pass is a name in decisions().
#define POINTER(n, T) fields.push_back({#n, false});
// The dots take whatever further arguments the table gives, and none of them is used. As with a
// pointer, the field has to be listed with a reason.
#define ZEROED(n, ...) fields.push_back({#n, false});
#include "../framework/main_state_fields.inc"
#undef SCALAR
#undef ARRAY
#undef FIXED
#undef CHECKED
#undef WRAPPER
#undef TEXT
#undef RECORD
#undef RECORDS
#undef OWNED
#undef SUB_SCALAR
#undef SUB_ARRAY
#undef NAMED
#undef VECTOR
#undef POINTER
#undef ZEROED
  // The companions carry something: the check is not one of empty lists.
  ASSERT_GT(std::count_if(fields.begin(), fields.end(), [](const field_entry& e) { return e.carried; }), 200);
  // A set serves two purposes: its insert tells whether a name was there already, and it gives a
  // quick lookup when the fields are walked below.
  std::set<std::string> listed;
  // The second part of what insert returns is false if the name is in the set already. The set
  // spans all groups, so a name under two different reasons fails just as one written twice in the
  // same group does. The check does not stop the test, so each repeated name is reported in one
  // run.
  for (const decision& d : decisions())
    for (const char* name : d.fields) EXPECT_TRUE(listed.insert(name).second) << name << " is listed twice";
  // The names are collected first and compared at the end, so that a change touching many fields
  // gives one complete list for each kind of mistake and not a separate failure for each field.
  std::vector<std::string> undecided, carried_and_listed, in_no_table;
  std::set<std::string> in_table;
  for (const field_entry& e : fields) {
    // Entered before any condition is looked at, so the names that need no decision are known to
    // the table too.
    in_table.insert(e.name);
    const bool is_listed = listed.count(e.name) != 0;
    // All three conditions have to hold. "elevgw" is not found in a companion but is listed, so it
    // passes; take its name out of decisions() and it would appear here.
    if (e.needs_decision && !e.carried && !is_listed) undecided.push_back(e.name);
    // The opposite case: the field has moved into a companion, but the old reason for leaving it
    // out still stands. Both cannot be true at once, so the entry in decisions() has to go.
    if (e.carried && is_listed) carried_and_listed.push_back(e.name);
  }
  // The walk above starts from the record and cannot see a listed name that matches no field, so
  // this one starts from the list. A renamed field shows up in two places: the new name as
  // undecided and the old one here. A removed field shows up only here.
  for (const std::string& name : listed)
    if (!in_table.count(name)) in_no_table.push_back(name);
  // The list is compared with an empty one and not merely asked whether it is empty, so that a
  // failure prints the names it holds. None of the three checks stops the test, and a rename or a
  // misspelt entry can be read from the first and the last of them together.
  EXPECT_EQ(undecided, std::vector<std::string>{}) << "fields neither carried nor listed with a reason";
  EXPECT_EQ(carried_and_listed, std::vector<std::string>{}) << "fields carried that are still listed";
  EXPECT_EQ(in_no_table, std::vector<std::string>{}) << "listed fields the record no longer has";
}

}  // namespace
}  // namespace kavro
