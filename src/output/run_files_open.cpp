/*
 * Opens the input and output files of a run from constant tables. A row holds the test that asks
 * for the file, the wrapper in main_state that receives it, its name and mode, and how a failure
 * is told. open_run_files first refuses read-only outputs, then walks the table before the
 * nutrients, opens the nutrient outputs when they are on, and walks the table after them. Rows are
 * tested one at a time in table order, so a test may depend on wrappers that earlier rows have
 * opened. Failures are passed on through the shared error_rec, which the caller has to look at
 * because open_run_files returns nothing.
 */
#include "output/run_files_open.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

#include "framework/error_record.h"
#include "framework/main_state.h"
#include "framework/readers.h"
#include "input/file_name_clash.h"
#include "input/map_table_check.h"
#include "input/run_control_checks.h"

namespace kavro {

namespace {

using M = main_state;
using ms_test = bool (*)(const M&);
using ms_path = std::string (*)(const M&);

// INIT_SWE_DEPTH named a map file (not a uniform depth).

// How a failed open is reported.
enum class fail_kind {
  open_error,       // code 4: "Unable to open <kind> file", the path as file name
  location_output,  // codes 49 to 51: this output as detail, its location list as file name
  theta_output,     // code 48: the location list as detail, this output (and its card) as file name
};

// One file of the run: opened when `when` holds.
struct run_file {
  // Evaluated when the row's turn comes, not when the table is built, so it sees the state that
  // earlier rows left behind.
  ms_test when;
  // A pointer to member: the constant tables name the wrapper, and the main_state given to
  // open_files supplies the object.
  file_wrapper M::*file;
  // A function rather than a string, because the name is known only once the record has been
  // filled from the cards.
  ms_path path;
  // Besides being passed to open, its first character decides whether a failure can be reported as
  // an input that was not found.
  const char* mode;
  // Empty for the outputs tied to a location list, whose errors name two paths instead; the report
  // of a missing name then says "series file".
  const char* kind;  // names the file in the open error
  ms_test tolerated =
      nullptr;         // a failure does not count when this holds (the mapping table supplies the values)
  bool go_on = false;  // a failure is recorded and the next file still opened
  fail_kind fail = fail_kind::open_error;
  // The default goes with open_error; location_output and theta_output replace it together with
  // `fail`, so the two stay in step.
  int code = 4;
  // Null for open_error rows. record_failure calls it without a test for the other two kinds, so a
  // row of those kinds must set it.
  ms_path companion = nullptr;  // location outputs: the location list named in the message
  // Not run when the open fails, even if the failure is tolerated, so a hook can count on an open
  // file.
  void (*after)(M&) = nullptr;  // what follows a successful open
  // Null for a file with a fixed name, such as evap_out; no card can then be blamed for an empty
  // name.
  const char* cards = nullptr;  // the card (or cards, "A or B") that give the name, for a missing name

  // Like the other builder methods it changes a copy and returns it, so calls can be chained on a
  // temporary row inside a constant table. Fields that are not named in the chain keep their
  // defaults.
  run_file by(const char* named_by) const {
    run_file r = *this;
    r.cards = named_by;
    return r;
  }

  // The same file with a failure that the mapping table excuses.
  run_file unless(ms_test table_supplies) const {
    run_file r = *this;
    // Only the pointer is stored, since no main_state is at hand while the rows are built. The
    // test runs later, and only if the open has failed.
    r.tolerated = table_supplies;
    return r;
  }
  // The same file with a failure that lets the later files still open.
  run_file going_on() const {
    run_file r = *this;
    // This affects the walk through the table, not the error: the failure is still recorded with
    // its code and the stop flag. The overland depth and soil moisture hotstarts use it, so that
    // one pass can go on past either of them.
    r.go_on = true;
    return r;
  }
  run_file then(void (*f)(M&)) const {
    run_file r = *this;
    // A row has one hook, so a second call would replace the first.
    r.after = f;
    return r;
  }
  // A location output: code 49 to 51 naming its location list.
  run_file location_output(int error_code, ms_path location_list) const {
    run_file r = *this;
    // Kind, code and companion are set together because record_failure needs all three to build
    // the message.
    r.fail = fail_kind::location_output;
    r.code = error_code;
    r.companion = location_list;
    return r;
  }
  run_file theta_output(ms_path location_list) const {
    // location_output sets `fail` itself, so the theta kind has to be assigned after this call;
    // the other way round the row would report its two paths in the wrong fields.
    run_file r = location_output(48, location_list);
    r.fail = fail_kind::theta_output;
    return r;
  }
};

// The index is one of the map_table constants and is used as it stands, so it must lie inside
// map_table_present.
bool table(const M& m, int index) { return m.map_table_present[static_cast<std::size_t>(index)] != 0; }
// The mapping table supplies the values of table `index`.
template <int index>
bool in_table(const M& m) {
  // The index is a template argument so that each table gets a plain function, which fits the
  // ms_test pointer of a row; a lambda capturing the index would not convert to it.
  return table(m, index);
}
// Infiltration by redistribution, layered soil or Richards columns.
bool soil_column_method(const M& m) { return m.inf_redist_on || m.multi_layer_ga_on || m.richards_on; }
// Redistribution belongs to this group and to soil_column_method, so a run with inf_redist_on asks
// for the rows of both groups.
bool green_ampt_method(const M& m) { return m.green_ampt_on || m.inf_redist_on; }
// Guards the vegetation height, transpiration, canopy and wilting point maps. The albedo row asks
// only for long_term_on, so it applies without Penman too.
bool long_term_penman(const M& m) { return m.long_term_on && m.et_calc_penman_on; }

// The soil table of the chosen method comes from the mapping table: the soil
// type map and the layer table may then be missing.
bool soil_table_in_mapping_table(const M& m) {
  // Either of the two Richards tables is enough. With richards_on and only richards_brooks present
  // this is false, so the soil files may be missing; with neither present it is true and a missing
  // file counts as an error.
  const bool richards_needs =
      m.richards_on && !table(m, map_table::richards_havercamp) && !table(m, map_table::richards_brooks);
  const bool layered_needs = m.multi_layer_ga_on && !table(m, map_table::layered_soil);
  // A method that is off needs nothing here. With redistribution alone both needs are false, the
  // result is true, and a failed open of the soil type map or the layer table is passed over. With
  // Richards and layered soil both on, each must find its own table.
  return !richards_needs && !layered_needs;
}

// The soil-type map of the card, or the index map that the mapping table
// names for the Richards soil table.
std::string soil_type_path(const M& m) {
  // The card wins over the mapping table; the index map is looked up only when the card left the
  // name empty.
  if (!m.soil_type_map_path.empty()) return m.soil_type_map_path;
  return richards_index_map_path(m.mapping_table_path, m.richards_c_option);
}

// The evaporation output has a fixed name.
std::string evap_out_path(const M&) { return "evap_out"; }

// Stores a pointer into the record, so the record must outlive the use of run_log_file. The
// summary is the third row, which means the watershed mask and the elevation file are opened
// before the log is set.
void take_run_log(M& m) { run_log_file = &m.fs_summary; }

// Column heads of the hourly basin averages of the long-term step.
void write_evap_header(M& m) {
  // Leaves the line open on purpose: the optional layer heads are appended next and the line break
  // comes last. It needs evap_out_file to be open already, which holds because it runs as the
  // row's hook.
  std::fputs(
      "yr/mo/day  hour     avg_theta    avg_pot      avgetrate    avgfav      avgbottomfav  CFGI         "
      "temp(C) gridded_temp(C) soil_temp(C)  ",
      m.evap_out_file.fp);
  // Two more columns for redistribution or layered soil. A run with Richards columns alone also
  // opens this file but gets only the heads above.
  if (m.inf_redist_on || m.multi_layer_ga_on) std::fputs(" avg_theta_L1  avg_theta_L2", m.evap_out_file.fp);
  std::fputs("\n", m.evap_out_file.fp);
}

// The lambdas capture nothing, so they convert to the plain function pointers of run_file, and the
// expression is evaluated on the record at opening time. The macro takes one argument, so an
// expression with a comma outside parentheses needs a named function, as soil_type_path is.
#define PATH(expr) [](const M& m) -> std::string { return expr; }
// The explicit bool return turns integer switches of the record into a yes or no. Both macros are
// undefined again after the tables.
#define WHEN(expr) [](const M& m) -> bool { return expr; }

// The files before the nutrient outputs, in opening order.
const run_file files_before_nutrients[] = {
    run_file{always, &M::fs_watershed_mask, PATH(m.watershed_mask_path), "r", "watershed mask"}.by(
        "WATERSHED_MASK"),
    run_file{always, &M::fs_elevation, PATH(m.elevation_path), "r", "elevation data"}.by("ELEVATION"),
    run_file{always, &M::fs_summary, PATH(m.summary_path), "w", "output summary"}.by("SUMMARY").then(
        take_run_log),
    run_file{always, &M::outlet_hydro_file, PATH(m.outlet_hydro_path), "w", "output hydrograph"}.by(
        "OUTLET_HYDRO"),
    run_file{WHEN(m.overland_depths_on), &M::overland_depth_location_file,
             PATH(m.overland_depth_location_path), "r", "overland depth locations"}
        .by("OVERLAND_DEPTH_LOCATION"),
    run_file{WHEN(m.overland_depths_on), &M::overland_depths_file, PATH(m.overland_depths_path), "w",
             "overland depth output"}
        .by("OVERLAND_DEPTHS"),
    run_file{WHEN(m.overland_wse_on), &M::overland_wse_location_file, PATH(m.overland_wse_location_path), "r",
             "overland wse locations"}
        .by("OVERLAND_WSE_LOCATION"),
    run_file{WHEN(m.overland_wse_on), &M::overland_wse_file, PATH(m.overland_wse_path), "w",
             "overland depth output"}
        .by("OVERLAND_WSE"),
    run_file{WHEN(m.gw_simulation_on), &M::gw_boundfile_file, PATH(m.gw_boundfile_path), "r",
             "groundwater boundary"}
        .by("GW_BOUNDFILE"),
    run_file{WHEN(m.gw_simulation_on && m.gw_well_level_on), &M::fs_out_well_location,
             PATH(m.out_well_location_path), "r", "well location"}
        .by("OUT_WELL_LOCATION"),
    run_file{WHEN(m.gw_simulation_on && m.gw_well_level_on), &M::gw_well_level_file,
             PATH(m.gw_well_level_path), "w", "well level output"}
        .by("GW_WELL_LEVEL"),
    run_file{WHEN(m.gw_simulation_on && m.gw_hycond_map_on), &M::gw_hycond_map_file,
             PATH(m.gw_hycond_map_path), "r", "groundwater hycond"}
        .by("GW_HYCOND_MAP"),
    run_file{WHEN(m.gw_simulation_on && m.gw_porosity_map_on), &M::gw_porosity_map_file,
             PATH(m.gw_porosity_map_path), "r", "groundwater porosity"}
        .by("GW_POROSITY_MAP"),
    run_file{WHEN(m.gw_simulation_on && !m.richards_on && m.water_table_on), &M::fs_water_table,
             PATH(m.water_table_path), "r", "water table"}
        .by("WATER_TABLE"),
    run_file{WHEN(m.gw_simulation_on && !m.richards_on), &M::fs_aquifer_bottom, PATH(m.aquifer_bottom_path),
             "r", "aquifer bottom"}
        .by("AQUIFER_BOTTOM"),
    run_file{soil_column_method, &M::fs_soil_type_map, soil_type_path, "r", "soil type"}
        .by("SOIL_TYPE_MAP")
        .unless(soil_table_in_mapping_table),
    run_file{soil_column_method, &M::fs_soil_layer_input_file, PATH(m.soil_layer_input_file_path), "r",
             "multi-layer soil table"}
        .by("SOIL_LAYER_INPUT_FILE")
        .unless(soil_table_in_mapping_table),
    run_file{WHEN(soil_column_method(m) && m.water_table_on && !m.fs_water_table.is_open()),
             &M::fs_water_table, PATH(m.water_table_path), "r", "water table"}
        .by("WATER_TABLE"),
    run_file{WHEN(soil_column_method(m) && m.gw_simulation_on && !m.fs_aquifer_bottom.is_open()),
             &M::fs_aquifer_bottom, PATH(m.aquifer_bottom_path), "r", "aquifer bottom"}
        .by("AQUIFER_BOTTOM"),
    run_file{soil_column_method, &M::evap_out_file, evap_out_path, "w", "evaporation output"}.then(
        write_evap_header),
    run_file{WHEN(m.project_params.permafrost_kotu || m.project_params.multi_layer_infil_kotu),
             &M::out_kotu_temp_file, PATH(m.out_kotu_temp_path), "w", "permafrost_temperature_output"}
        .by("OUT_KOTU_TEMP"),
    run_file{WHEN(green_ampt_method(m) && m.moisture_on), &M::fs_moisture, PATH(m.moisture_path), "r",
             "soil moisture"}
        .by("MOISTURE")
        .unless(in_table<map_table::green_ampt_moisture>),
    run_file{WHEN(green_ampt_method(m) && m.project_params.use_conductivity), &M::fs_conductivity,
             PATH(m.conductivity_path), "r", "Ks"}
        .by("CONDUCTIVITY")
        .unless(in_table<map_table::green_ampt>),
    run_file{WHEN(green_ampt_method(m) && m.project_params.use_capillary), &M::fs_capillary,
             PATH(m.capillary_path), "r", "Hc"}
        .by("CAPILLARY")
        .unless(in_table<map_table::green_ampt>),
    run_file{WHEN(green_ampt_method(m) && m.project_params.use_porosity), &M::fs_porosity,
             PATH(m.porosity_path), "r", "soil porosity"}
        .by("POROSITY")
        .unless(in_table<map_table::green_ampt>),
    run_file{WHEN(m.inf_redist_on && m.project_params.use_pore_index), &M::fs_pore_index,
             PATH(m.pore_index_path), "r", "pore dist. index"}
        .by("PORE_INDEX")
        .unless(in_table<map_table::green_ampt>),
    run_file{WHEN(m.inf_redist_on && m.project_params.use_residual_sat), &M::fs_residual_sat,
             PATH(m.residual_sat_path), "r", "residual saturation"}
        .by("RESIDUAL_SAT")
        .unless(in_table<map_table::green_ampt>),
    run_file{WHEN(m.long_term_on), &M::fs_hmet_surfaways, PATH(m.hmet_path), "r", "hydromet data"}.by(
        "HMET_SURFAWAYS or HMET_SAMSON or HMET_VRX or HMET_ASCII"),
    run_file{WHEN(m.long_term_on && m.hmet_orog_gages_file_on), &M::fs_hmet_orog_gages,
             PATH(m.hmet_orog_gages_path), "r", "orog met data"}
        .by("HMET_OROG_GAGES"),
    run_file{WHEN(m.long_term_on && m.project_params.use_albedo), &M::fs_albedo, PATH(m.albedo_path), "r",
             "albedo"}
        .by("ALBEDO")
        .unless(in_table<map_table::evapotranspiration>),
    run_file{WHEN(long_term_penman(m) && m.project_params.use_vheight), &M::fs_vheight, PATH(m.vheight_path),
             "r", "veg. height"}
        .by("VHEIGHT")
        .unless(in_table<map_table::evapotranspiration>),
    run_file{WHEN(long_term_penman(m) && m.project_params.use_tcoeff), &M::fs_tcoeff, PATH(m.tcoeff_path),
             "r", "trans. coeff"}
        .by("TCOEFF")
        .unless(in_table<map_table::evapotranspiration>),
    run_file{WHEN(long_term_penman(m) && m.project_params.use_canopy), &M::fs_canopy, PATH(m.canopy_path),
             "r", "canopy resist."}
        .by("CANOPY")
        .unless(in_table<map_table::evapotranspiration>),
    run_file{WHEN(long_term_penman(m) && m.project_params.use_wilting_point), &M::fs_wilting_point,
             PATH(m.wilting_point_path), "r", "wilting point"}
        .by("WILTING_POINT")
        .unless(in_table<map_table::evapotranspiration>),
    run_file{WHEN(m.rain_gauge_on), &M::fs_precip, PATH(m.precip_file_path), "r", "raingage data"}.by(
        "PRECIP_FILE"),
    // The mesh channel option reads the grid-stream file as well; its name
    // stays with the card.
    run_file{WHEN(m.channel_on || m.chan_mesh_on), &M::fs_stream_cell, PATH(m.project_params.stream_cell),
             "r", "grid-stream connectivity"}
        .by("STREAM_CELL"),
    run_file{WHEN(m.interception_on), &M::fs_storage_capacity, PATH(m.storage_capacity_path), "r",
             "interception storage"}
        .by("STORAGE_CAPACITY")
        .unless(in_table<map_table::interception>),
    run_file{WHEN(m.interception_on), &M::fs_interception_coeff, PATH(m.interception_coeff_path), "r",
             "interception coeff."}
        .by("INTERCEPTION_COEFF")
        .unless(in_table<map_table::interception>),
    run_file{WHEN(m.overland_lake_on), &M::fs_overland_lake_map, PATH(m.overland_lake_map_path), "r",
             "overland lake map"}
        .by("OVERLAND_LAKE_MAP"),
    run_file{WHEN(m.overland_lake_on), &M::fs_overland_lake_file, PATH(m.overland_lake_file_path), "r",
             "overland lake data"}
        .by("OVERLAND_LAKE_FILE"),
    run_file{WHEN(m.reten_depth_file_on), &M::fs_reten_depth, PATH(m.reten_depth_path), "r",
             "retention depth"}
        .by("RETEN_DEPTH")
        .unless(in_table<map_table::retention>),
    run_file{WHEN(m.project_params.use_roughness), &M::fs_roughness, PATH(m.roughness_path), "r",
             "Manning roughness"}
        .by("ROUGHNESS")
        .unless(in_table<map_table::roughness>),
    run_file{WHEN(m.channel_on), &M::channel_input_file, PATH(m.channel_input_path), "r", "channel input"}.by(
        "CHANNEL_INPUT"),
    run_file{WHEN(m.project_params.use_write_chan_hotstart || m.project_params.use_explic_backwater),
             &M::fs_chan_hotstart_out, PATH(m.explic_backwater_path), "w", "channel depth"}
        .by("WRITE_CHAN_HOTSTART or EXPLIC_BACKWATER"),
    run_file{WHEN(m.project_params.use_write_chan_hotstart || m.project_params.use_explic_backwater),
             &M::chan_hotstart_q_out_file, PATH(m.chan_hotstart_out_path), "w", "channel discharge"}
        .by("WRITE_CHAN_HOTSTART or EXPLIC_BACKWATER"),
    run_file{WHEN(m.project_params.use_ov_init_depth), &M::ov_init_depth_file,
             PATH(m.project_params.ov_init_depth), "r", "overland hotstart"}
        .by("OV_INIT_DEPTH")
        .going_on(),
    // A uniform initial snow depth names no file.
    run_file{WHEN(m.project_params.init_swe_kind == swe_from_map), &M::swe_hotstart_file,
             PATH(m.project_params.init_swe_file), "r", "SWE input hotstart"}
        .by("INIT_SWE_DEPTH"),
    run_file{WHEN(m.project_params.use_read_sm_hotstart), &M::read_sm_hotstart_file,
             PATH(m.project_params.read_sm_hotstart), "r", "soil moisture hotstart"}
        .by("READ_SM_HOTSTART")
        .going_on(),
    run_file{WHEN(m.project_params.use_read_chan_hotstart || m.project_params.use_explic_hotstart),
             &M::chan_hotstart_in_file, PATH(m.chan_hotstart_in_path), "r", "channel depth"}
        .by("READ_CHAN_HOTSTART or EXPLIC_HOTSTART"),
    run_file{WHEN(m.project_params.use_read_chan_hotstart || m.project_params.use_explic_hotstart),
             &M::chan_hotstart_q_in_file, PATH(m.explic_hotstart_path), "r", "channel discharge"}
        .by("READ_CHAN_HOTSTART or EXPLIC_HOTSTART"),
    run_file{WHEN(m.in_hyd_location_on), &M::fs_in_hyd_location, PATH(m.in_hyd_location_path), "r",
             "hydrograph location"}
        .by("IN_HYD_LOCATION"),
    run_file{WHEN(m.in_hyd_location_on), &M::fs_out_hyd, PATH(m.out_hyd_location_path), "w", ""}
        .by("OUT_HYD_LOCATION")
        .location_output(51, PATH(m.in_hyd_location_path)),
    run_file{WHEN(m.in_gwflux_location_on), &M::fs_in_gwflux_location, PATH(m.in_gwflux_location_path), "r",
             "groundwater flux location"}
        .by("IN_GWFLUX_LOCATION"),
    run_file{WHEN(m.in_gwflux_location_on), &M::fs_out_gwflux, PATH(m.out_gwflux_location_path), "w", ""}
        .by("OUT_GWFLUX_LOCATION")
        .location_output(51, PATH(m.in_gwflux_location_path)),
    run_file{WHEN(m.in_celldepdis_location_on), &M::fs_in_celldepdis_location,
             PATH(m.in_celldepdis_location_path), "r", "dep dis cell location"}
        .by("IN_CELLDEPDIS_LOCATION"),
    run_file{WHEN(m.in_celldepdis_location_on), &M::fs_out_celldepdis, PATH(m.out_celldepdis_location_path),
             "w", ""}
        .by("OUT_CELLDEPDIS_LOCATION")
        .location_output(51, PATH(m.in_celldepdis_location_path)),
    run_file{WHEN(m.runoff_mmph_on), &M::fs_runoff_mmph, PATH(m.runoff_mmph_path), "w",
             "optional runoff hydrograph in mm per hour"}
        .by("RUNOFF_MMPH"),
    run_file{WHEN(m.rainfall_mmph_on), &M::fs_rain_mmph, PATH(m.rainfall_mmph_path), "w",
             "optional basin-average rainfall in mm per hour"}
        .by("RAINFALL_MMPH"),
    run_file{WHEN(m.sig_outlet_hydro_on), &M::fs_hyd_6digit, PATH(m.sig_outlet_hydro_path), "w",
             "optional 6 digit hydrograph"}
        .by("SIG_OUTLET_HYDRO"),
    run_file{WHEN(m.superlink_junc_location_on), &M::fs_superlink_junc_location,
             PATH(m.superlink_junc_location_path), "r", "superjunction location"}
        .by("SUPERLINK_JUNC_LOCATION"),
    run_file{WHEN(m.superlink_junc_flow_on), &M::fs_superlink_junc_out, PATH(m.superlink_junc_flow_path), "w",
             ""}
        .by("SUPERLINK_JUNC_FLOW")
        .location_output(51, PATH(m.superlink_junc_location_path)),
    run_file{WHEN(m.superlink_node_location_on), &M::fs_superlink_node_location,
             PATH(m.superlink_node_location_path), "r", "superlink node location"}
        .by("SUPERLINK_NODE_LOCATION"),
    run_file{WHEN(m.superlink_node_flow_on), &M::fs_superlink_node_out, PATH(m.superlink_node_flow_path), "w",
             ""}
        .by("SUPERLINK_NODE_FLOW")
        .location_output(51, PATH(m.superlink_node_location_path)),
    run_file{WHEN(m.lake_output_on), &M::fs_lake_out, PATH(m.lake_output_path), "w", "lake output"}.by(
        "LAKE_OUTPUT"),
    run_file{WHEN(m.out_dep_location_on), &M::fs_out_loc_1, PATH(m.out_dep_location_path), "w", ""}
        .by("OUT_DEP_LOCATION")
        .location_output(50, PATH(m.in_hyd_location_path)),
    run_file{WHEN(m.project_params.use_out_con_location), &M::fs_out_loc_2, PATH(m.out_con_location_path),
             "w", ""}
        .by("OUT_CON_LOCATION")
        .location_output(49, PATH(m.in_hyd_location_path)),
    run_file{WHEN(m.project_params.use_out_mass_location), &M::fs_out_loc_3, PATH(m.out_mass_location_path),
             "w", ""}
        .by("OUT_MASS_LOCATION")
        .location_output(49, PATH(m.in_hyd_location_path)),
    run_file{WHEN(m.in_theta_location_on), &M::fs_in_theta_location, PATH(m.in_theta_location_path), "r",
             "in_theta location"}
        .by("IN_THETA_LOCATION"),
    run_file{WHEN(m.in_theta_location_on), &M::fs_out_theta_location, PATH(m.out_theta_location_path), "w",
             ""}
        .by("OUT_THETA_LOCATION")
        .theta_output(PATH(m.in_theta_location_path)),
    run_file{WHEN(m.chan_depth_on), &M::chan_depth_file, PATH(m.project_params.chan_depth), "w",
             "output channel depth"}
        .by("CHAN_DEPTH"),
    run_file{WHEN(m.chan_discharge_on), &M::chan_discharge_file, PATH(m.project_params.chan_discharge), "w",
             "output channel discharge"}
        .by("CHAN_DISCHARGE"),
    run_file{WHEN(m.chan_stage_on), &M::chan_stage_file, PATH(m.project_params.chan_stage), "w",
             "output channel stage"}
        .by("CHAN_STAGE"),
    run_file{WHEN(m.chan_velocity_on), &M::chan_velocity_file, PATH(m.project_params.chan_velocity), "w",
             "output channel velocity"}
        .by("CHAN_VELOCITY"),
    run_file{WHEN(m.flood_stream_on), &M::flood_stream_file, PATH(m.flood_stream_path), "w",
             "output flood stream stage"}
        .by("FLOOD_STREAM"),
    run_file{WHEN(m.chan_sed_flux_on), &M::chan_sed_flux_file, PATH(m.project_params.chan_sed_flux), "w",
             "output stream_sed_flux"}
        .by("CHAN_SED_FLUX"),
};

// The files after the nutrient outputs.
const run_file files_after_nutrients[] = {
    run_file{WHEN(m.storm_sewer_on && m.project_params.use_pipe_head), &M::pipe_head_file,
             PATH(m.project_params.pipe_head), "w", "superlink head"}
        .by("PIPE_HEAD"),
    run_file{WHEN(m.storm_sewer_on && m.project_params.use_pipe_tile), &M::pipe_tile_file,
             PATH(m.project_params.pipe_tile), "w", "superlink tile"}
        .by("PIPE_TILE"),
    run_file{WHEN(m.storm_sewer_on && m.project_params.use_pipe_flow), &M::pipe_flow_file,
             PATH(m.project_params.pipe_flow), "w", "superlink flow"}
        .by("PIPE_FLOW"),
    run_file{WHEN(m.project_params.use_contam_map), &M::fs_contam_map, PATH(m.contam_map_path), "r", "contam"}
        .by("CONTAM_MAP"),
};

// The three channel totals of the nutrient model; the link/node writers
// reopen the same names and write their rows.
const run_file nutrient_totals[] = {
    run_file{WHEN(m.project_params.use_total_chan_n), &M::total_chan_n_file,
             PATH(m.project_params.total_chan_n), "w", "output total channel nitrogen"}
        .by("TOTAL_CHAN_N"),
    run_file{WHEN(m.project_params.use_total_chan_kn), &M::total_chan_kn_file,
             PATH(m.project_params.total_chan_kn), "w", "output total channel Kjeldahl nitrogen"}
        .by("TOTAL_CHAN_KN"),
    run_file{WHEN(m.project_params.use_total_chan_p), &M::total_chan_p_file,
             PATH(m.project_params.total_chan_p), "w", "output total channel phosphorus"}
        .by("TOTAL_CHAN_P"),
};

#undef PATH
#undef WHEN

// There is one error record, so a later failure overwrites an earlier one: after a row that lets
// the step go on, the last failure is the one that remains.
void set_open_error(int code, std::string what, std::string name) {
  error_rec.what = std::move(what);
  error_rec.name = std::move(name);
  error_rec.code = code;
  // Set for each failure recorded here, also for rows whose failure lets the next files open; the
  // flag does not by itself end the walk through the table.
  error_rec.stop = 1;
}

// Records the failure of `row` on `path`.
void record_failure(const run_file& row, const M& m, const std::string& path) {
  // The kinds differ in which text goes to `what` and which to `name`; the message for a code
  // depends on that order.
  switch (row.fail) {
    case fail_kind::open_error:
      set_open_error(row.code, row.kind, path);
      break;
    case fail_kind::location_output:
      // For an output h.out with the location list h.loc this gives what = "h.out" and name =
      // "h.loc".
      set_open_error(row.code, path, row.companion(m));
      break;
    case fail_kind::theta_output:
      // The reverse of the case above: for t.out with the list t.loc, what = "t.loc" and name =
      // "t.out (out_theta_location_file)".
      set_open_error(row.code, row.companion(m),
                     format_string("%s (%s)", path.c_str(), "out_theta_location_file"));
      break;
  }
}

// Opens the files of `rows` in order; false after a failure that ends the step.
bool open_files(std::span<const run_file> rows, M& m) {
  // The order of the rows matters: the soil rows for the water table and the aquifer bottom test
  // is_open() on wrappers that the groundwater rows may have filled.
  for (const run_file& row : rows) {
    // Tested row by row for that reason. With groundwater and the water table on and Richards off,
    // the groundwater row opens fs_water_table and the soil row is then skipped; with Richards on,
    // the groundwater row is skipped and the soil row opens it.
    if (!row.when(m)) continue;
    const std::string path = row.path(m);
    // The open is tried even when the mapping table could supply the values, so a file that exists
    // is opened all the same.
    if ((m.*row.file).open(path, row.mode)) {
      if (row.after) row.after(m);
      continue;
    }
    // Asked only after a failed open. The wrapper stays without a file and no error is recorded,
    // so the values have to come from the mapping table.
    if (row.tolerated && row.tolerated(m)) continue;
    // An input that is not found: one line naming its card, line and the
    // folders searched; a name no card gave: one line naming the card that
    // lacks it (before: "Unable to open ... file. (File: )"); any other
    // failure is named by the row's message.
    const bool named =
        (row.mode[0] == 'r' && report_missing_input(m.run_params, path)) ||
        (row.cards && report_unnamed_file(m.run_params, path, row.cards,
                                          std::string(*row.kind ? row.kind : "series") + " file"));
    // By now `named` tells whether one of the two reports has printed its line; the second is
    // asked only when the first did not apply. The failure is recorded in either case, so that the
    // stop flag and the texts are set.
    record_failure(row, m, path);
    // Must follow record_failure, which writes the row's own code. The replacement marks the
    // message as printed, so that the same failure is not told twice.
    if (named) error_rec.code = already_printed_code;
    // The rows after this one stay unopened, and files opened so far are left open.
    if (!row.go_on) return false;
  }
  // True means that the walk reached the end, not that nothing failed: a row marked to go on may
  // have left its failure in error_rec.
  return true;
}

// One species' hydrograph file; false (message, error 4) when it cannot be created.
bool open_species_file(file_wrapper& file, const std::string& name, int species, const char* what_text,
                       const char* kind) {
  // Opening for writing creates the file at once, so it exists even if the run later writes no
  // rows to it.
  if (file.open(name, "w")) return true;
  std::printf(
      "Error opening nutrient %s output file (hydrograph style )\nfor the %s hydrograph file. \n"
      "Given filename: %s\n",
      what_text, nsm_constituent_label(species, 0).c_str(), name.c_str());
  // The text printed above goes to standard output, while this sets the error that stops the run;
  // the code stays 4 and is not replaced by already_printed_code.
  set_open_error(4, kind, name);
  return false;
}

}  // namespace

void open_nutrient_channel_outputs(main_state& ms) {
  // The three totals depend only on their own switches and are opened even without a nutrient
  // model record; the species hydrographs below live in that record and are skipped when it is
  // absent.
  if (!open_files(nutrient_totals, ms) || !ms.nsm) return;
  nsm_output_group& hyd = ms.nsm->hyd_outputs;
  // Species are counted from 0 here, and the same index selects the switch, the base name, both
  // files and the label.
  for (int i = 0; i < nsm_species_count; ++i) {
    const auto s = static_cast<std::size_t>(i);
    if (!hyd.out_on[s]) continue;
    // A species has one base name and two files: a base of "out/no3" gives out/no3.conc and
    // out/no3.mass.
    if (!open_species_file(hyd.conc_files[s], hyd.out_name[s] + ".conc", i, "concentration",
                           "nutrient concentration"))
      return;
    // If this one fails, the concentration file of the same species is already open and stays so;
    // the species after it are not tried.
    if (!open_species_file(hyd.mass_files[s], hyd.out_name[s] + ".mass", i, "mass", "nutrient mass")) return;
  }
}

namespace {

// An output of an earlier run that the user cannot write is refused before
// anything is opened: staging would otherwise rename the new file over it
// without a word, where a shell redirection refuses the same file.
bool outputs_writable(const main_state& ms) {
  // The loop does not stop at the first refusal, so one run lists each read-only output it finds.
  bool ok = true;
  for (const named_output& f : named_output_files(ms)) {
    // The test uses the name that expected_file_name gives for writing, while the message prints
    // the name as it was given, which is what the user can look up.
    const std::string path = expected_file_name(f.given, "w");
    std::error_code ec;
    // Only an existing regular file without write permission is refused. A name that does not
    // exist yet, a directory or a path that cannot be examined passes here and is left to the open
    // itself. The error_code form keeps such a path from throwing.
    if (!std::filesystem::is_regular_file(path, ec) || access(path.c_str(), W_OK) == 0) continue;
    ok = false;
    std::printf("Error: %s names the output file %s, which is read-only; the run stops before any file is "
                "written.\n",
                f.who.c_str(), f.given.c_str());
  }
  return ok;
}

}  // namespace

void open_run_files(main_state& ms) {
  if (!outputs_writable(ms)) {
    // The lines naming the files are already out, so only the code that marks a printed message is
    // set.
    error_rec.code = already_printed_code;
    return;
  }
  // The error is already in error_rec, so there is nothing to add before leaving; neither the
  // nutrient outputs nor the last table is opened.
  if (!open_files(files_before_nutrients, ms)) return;
  if (ms.nutrients_on) {
    // A failure recorded by a file that lets the step go on stays pending.
    const int pending = error_rec.code;
    open_nutrient_channel_outputs(ms);
    if (error_rec.code != pending) return;
  }
  // The result is not needed: no step follows, and a failure is left in error_rec for the caller.
  open_files(files_after_nutrients, ms);
}

}  // namespace kavro
