// The project card table: keywords, lookup, and what each kind of card does
// with its line.
#include "input/project_cards.h"

#include <omp.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "card_test_support.h"
#include "input/card_suggestion.h"
#include "framework/error_record.h"
#include "framework/readers.h"
#include "input/card_services.h"
#include "input/time_series.h"
#include "test_support.h"

namespace kavro {
namespace {

using kavro_test::data_file;

using kavro_test::card_outcome;
using kavro_test::run_card_lines;

// The keyword list as users know it, in the order lines are tested.
// clang-format off
const std::vector<std::string> documented_keywords = {
    // 1-2
    "pqm", "metric",
    // 3-23
    "units", "watershed_mask", "mapping_table", "st_mapping_table", "elevation", "gridsize", "overtype",
    "rows", "cols", "tot_time", "timestep", "start_date", "start_time", "outslope", "outrow", "outcol",
    "latitude", "longitude", "gmt", "qout_cfs", "quiet",
    // 24-30
    "manning_n", "hyd_freq", "map_freq", "map_type", "reten_depth", "rain_intensity", "rain_duration",
    // 31-37
    "chan_preiss", "chan_explic", "diffusive_wave", "chan_mesh", "max_courant_number", "chan_drain",
    "chan_backwater",
    // 38-51
    "watershed_mask", "elevation", "initial_depth", "storage_capacity", "interception_coeff", "interception",
    "roughness", "ovr_flow_block", "ov_BMP", "snow_roughness", "snow_darcy", "snow_reynolds",
    "snow_no_infiltrate", "snow_calibrate",
    // 52-73
    "long_term", "strict_julian_date", "overbank_flow", "overbank_max_dv", "overland_backwater",
    "non_ortho_channels", "stream_cell", "head_bound", "bound_depth", "bound_ts", "k_river",
    "explic_backwater", "explic_hotstart", "write_chan_hotstart", "hotstart_is_depth", "read_chan_hotstart",
    "first_order_chan_q", "stream_loss", "m_river", "chan_decay_coef", "chan_disp_coef", "init_chan_conc",
    // 74-86
    "hmet_surfaways", "hmet_samson", "hmet_vrx", "hmet_ascii", "hmet_ascii_pet", "hmet_orog_gages",
    "event_min_q", "manning_n", "soil_moist_depth", "top_layer_depth", "mixing_layer_depth", "et_calc_penman",
    "et_calc_deardorff",
    // 87-98
    "conductivity", "contam_map", "capillary", "porosity", "moisture", "pore_index", "albedo", "vheight",
    "tcoeff", "canopy", "wilting_point", "residual_sat",
    // 99-112
    "lake", "m_lake", "lake_elev", "lake_output", "radar_intensity", "links", "nodes", "channel_input",
    "optimize", "optimize_sed", "dis_profile", "wat_surf_profile", "dis_profile_out", "wat_surf_profile_out",
    // 113-128
    "precip_file", "precip_unif", "discharge", "depth", "include_channel_depth", "inf_depth", "surf_moist",
    "rate_of_infil", "dis_rain", "gw_recharge_cum", "gw_recharge_inc", "chan_depth", "chan_sed_flux",
    "chan_discharge", "chan_stage", "chan_velocity",
    // 129-145
    "in_hyd_location", "in_gwflux_location", "in_celldepdis_location", "superlink_junc_location",
    "superlink_node_location", "superlink_junc_flow", "superlink_node_flow", "in_theta_location",
    "out_dep_location", "out_con_location", "out_mass_location", "chan_con_trans", "chan_point_input",
    "out_hyd_location", "out_gwflux_location", "out_celldepdis_location", "out_theta_location",
    // 146-163
    "ov_con_trans", "all_contam_output", "soil_con_trans", "soil_contam", "soil_static_conc", "soil_noflux",
    "sediment_contam", "ov_point_source", "ov_con_map", "ov_disp_coef", "ov_decay_coef", "ov_mass_load",
    "ov_uptake_rate", "kinetics_timestep_factor", "soil_kinetics_timestep_factor", "suppress_printing",
    "materials", "fline",
    // 164-175
    "alpha", "beta", "theta", "channel_gridsize", "channel_deltat", "drain_time", "q_min", "n_links",
    "max_nodes", "lakes_mask", "lakes_elevation", "section_table",
    // 176-197
    "retention", "green_ampt", "inf_redist", "no_cont_inf_redist", "inf_layered_soil", "soil_type_map",
    "soil_layer_input_file", "inf_richards", "richards_weight", "richards_k_option", "richards_c_option",
    "richards_upper_option", "seasonal_rs", "seasonal_rs_spring", "seasonal_rs_fall",
    "seasonal_rs_summer_start", "seasonal_rs_summer_end", "richards_iter_max", "richards_dtheta_max",
    "water_table", "aquifer_bottom", "aquifer_delta_z",
    // 198-218
    "soil_erosion", "adjust_channel_bed", "soil_erodability", "crop_management", "conservation_practice",
    "sand_map", "silt_map", "in_sed_loc", "vol_sed_susp", "max_sed_flux", "net_sed_volume", "adjust_elev",
    "outlet_sed_flux", "outlet_sed_tss", "out_tss_loc", "out_sed_loc", "sand_size", "silt_size", "clay_size",
    "water_temp", "sed_porosity",
    // 219-230
    "area_reduction", "unif_area_reduction", "rain_inv_distance", "rain_thiessen", "radar_mm", "summary",
    "outlet_hydro", "runoff_mmph", "rainfall_mmph", "sig_outlet_hydro", "pqm_hydro", "cell_hydro",
    // 231-252
    "gw_simulation", "gw_assign_theta", "gw_lsor_dir", "gw_unif_porosity", "gw_porosity_map",
    "gw_unif_hycond", "gw_hycond_map", "gw_timestep", "gw_lsor_con", "single_unsat_sat", "gw_leakage_rate",
    "gw_relax_coeff", "gw_fluxboundtable", "gw_flux_boundtable", "gw_boundfile", "gw_output", "gw_well_level",
    "out_well_location", "overland_depths", "overland_depth_location", "overland_wse",
    "overland_wse_location",
    // 253-260
    "cfgi", "cfgi_index", "cfgi_k", "gtfsm", "permafrost_kotu", "out_kotu_temp", "kotu_timestep",
    "multi_layer_infil_kotu",
    // 261-277
    "qln", "vopa", "qln_event_num", "vopa_first", "moist_to_vopa", "ksat_to_vopa", "rough_to_vopa",
    "poros_to_vopa", "erosivity_to_vopa", "crop_fact_to_vopa", "net_erosion_to_vopa", "moist_from_vopa",
    "ksat_from_vopa", "rough_from_vopa", "erosivity_from_vopa", "crop_fact_from_vopa", "et_demand_from_vopa",
    // 278-282
    "sacramento", "sacramento_pars", "topo_index", "conceptual_gw", "topo_index_cgs",
    // 283-293
    "xwindows", "xrain", "xgwrecharge", "xdepth", "xinfdep", "xsurf", "x_freq", "xchan", "xwin_width",
    "xwin_height", "xbig",
    // 294-313
    "dike_map", "embankment", "lowspot_file", "overland_lake_map", "overland_lake_file", "pause",
    "flush_buffer", "flood_grid", "flood_stream", "ov_boundary", "time_series_file", "use_wells",
    "elev_series_file", "lake_pump", "velm_base_grid", "velm_base_stream", "velm_file", "velm_compression",
    "velm_datasetgroup", "stream_info",
    // 314-328
    "q7_input", "nutrients", "aq_env", "ov_init_no2", "ov_init_no3", "ov_init_nh4", "ov_init_on",
    "ov_init_op", "ov_init_dp", "ov_init_alg", "ov_init_cbod", "ov_init_do", "ov_doc_init", "ov_doc_foc",
    "ov_dispersion",
    // 329-359
    "snow_canopy_intercept", "nwsrfs_snow", "nwsrfs_snow_w_rad", "eb_snow", "hy_snow", "reb_snow",
    "nwsrfs_retention", "relva_waves", "snap_retention", "multiple_melt_waves", "snap_snow_depth",
    "route_lat_snow", "nwsrfs_elev_snow", "orogvar_hmet", "nwsrfs_mf_constant", "nwsrfs_mf_max",
    "nwsrfs_mf_min", "nwsrfs_fr_use", "nwsrfs_scf", "hmet_elev_gage", "hmet_xcoord_gage", "hmet_ycoord_gage",
    "hmet_lapse_rate", "nwsrfs_tipm", "nwsrfs_nmf", "nwsrfs_fua", "nwsrfs_plwhc", "snow_temp_base",
    "snow_pxtemp", "yes_dalr_flag", "veg_trans_min",
    // 360-396
    "st_init_no2", "st_init_no3", "st_init_nh4", "st_init_on", "st_init_op", "st_init_dp", "st_init_alg",
    "st_init_cbod", "st_init_do", "sourcefile", "out_ov_no2", "out_ov_no3", "out_ov_nh4", "out_ov_on",
    "out_ov_op", "out_ov_dp", "out_ov_alg", "out_ov_cbod", "out_ov_do", "out_st_no2", "out_st_no3",
    "out_st_nh4", "out_st_on", "out_st_op", "out_st_dp", "out_st_alg", "out_st_cbod", "out_st_do",
    "out_hyd_no2", "out_hyd_no3", "out_hyd_nh4", "out_hyd_on", "out_hyd_op", "out_hyd_dp", "out_hyd_alg",
    "out_hyd_cbod", "out_hyd_do",
    // 397-409
    "ov_init_depth", "write_ov_hotstart", "read_ov_hotstart", "write_sm_hotstart", "read_sm_hotstart",
    "ntr_sum", "replace_params", "replace_vals", "replace_line", "replace_folder", "output_folder",
    "project_folder", "project_path",
    // 410-419
    "ov_pump", "init_elev_head", "end_time", "fyssi", "daily_output", "super_quiet", "q7_fluxes",
    "q7_nodes_to_segs", "q7_segment_map", "q7_segment_fluxes",
    // 420-430
    "storm_sewer", "superlink_c_opt", "high_head_release", "superlink_drainmod", "grid_pipe", "pipe_flow",
    "pipe_head", "pipe_tile", "storm_drain", "drain_grid_pipe", "drain_output",
    // 431-445
    "num_threads", "st_time_step", "calib_comp_data", "calib_obs_data", "calib_obj_func", "analyzers",
    "total_ov_n", "total_ov_p", "total_chan_n", "total_chan_kn", "total_chan_p", "chan_ph", "soils_nsm_p",
    "soils_nsm_n", "soils_nsm_c",
    // 446-461
    "no2_koc", "no3_koc", "nh4_koc", "on_koc", "op_koc", "dp_koc", "no2_km", "no3_km", "nh4_km", "on_km",
    "op_km", "dp_km", "init_swe_depth", "snow_swe_file", "snow_sd_file", "snow_temp",
    // 462-474
    "simulation_input", "xybdyoutput_pts", "xybdyoutput_mask", "xybdyoutput_ovdep", "xybdyoutput_gwhead",
    "xybdyoutput_stflow", "xybdyinput_ovdep", "xybdyinput_gwhead", "xybdyinput_stflow",
    "xybdyinput_sttimeseries", "xybdyinput_gwheadinterp", "xybdyinput_ovdepthinterp",
    "xybdyinput_ov_stage_interp",
    // 475
    "write_gw_hotstart",
};
// clang-format on

std::string lower(std::string s) {
  // The cast to unsigned char comes first because std::tolower has undefined behaviour for a
  // negative char value. Lowering matters for entries such as "ov_BMP", which the table holds as
  // "ov_bmp".
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Returns the card a keyword leads to by running the real lookup on a made-up line, so "rows" is
// tried as "rows 1". The line has to be a named string because the lookup takes the keyword off it
// in place. The second argument, 1, keeps the lookup quiet, so a keyword that is not in the table
// shows up only as project_card::ignore.
project_card card_of(const std::string& keyword) {
  std::string line = keyword + " 1";
  return project_card_code(line, 1);
}

TEST(ProjectCardTable, HoldsTheDocumentedKeywordsInOrder) {
  // Both size checks are ASSERTs because the loop below indexes the two lists with one counter. If
  // the lengths differed and the test went on, an index could run past the end of the shorter
  // list.
  ASSERT_EQ(documented_keywords.size(), 475u);
  const auto table = project_card_keywords();
  ASSERT_EQ(table.size(), documented_keywords.size());
  // The position counts as well as the spelling: swapping two keywords in the table fails two
  // entries here. The message prints i + 1, which matches the 1-based ranges written in the list
  // above, so "entry 24" is the first manning_n.
  for (size_t i = 0; i < table.size(); ++i)
    EXPECT_EQ(table[i].keyword, lower(documented_keywords[i])) << "entry " << i + 1;
}

// Ties the keywords to the cards in both directions: a keyword must not fall through to ignore
// unless it is meant to, and the number of distinct cards reached must equal the number of cards
// declared.
TEST(ProjectCardTable, EveryKeywordReachesItsCard) {
  // These three are real table entries that do nothing. Their return value is the same as for an
  // unknown word; the difference is that they give no warning, which the lookup test below checks
  // with warnings on.
  const std::set<std::string> ignored = {"pqm", "metric", "simulation_input"};
  std::set<project_card> cards;
  for (const auto& kw : documented_keywords) {
    // watershed_mask, elevation and manning_n stand twice in the list. Both passes look up the
    // same text and get the same card, and the set keeps it once.
    const project_card card = card_of(kw);
    if (ignored.count(kw)) {
      EXPECT_EQ(card, project_card::ignore) << kw;
    } else {
      // A keyword that the lookup does not recognise also comes back as ignore, so this is the
      // check that catches a keyword without a card.
      EXPECT_NE(card, project_card::ignore) << kw;
      cards.insert(card);
    }
  }
  // The count follows from the list: 475 entries less 3 repeated keywords is 472, less the 3
  // ignored ones is 469, less one for each of the 8 pairs below that share a card is 461. A new
  // keyword with its own card raises this number, the next one and the 475 above; a second keyword
  // for an existing card raises only the 475 and belongs in same_card.
  EXPECT_EQ(cards.size(), 461u);
  EXPECT_EQ(n_project_cards, 461);

  // Keywords that differ in spelling but must give one card. Some are variants of a name, while
  // others, such as ov_init_depth and read_ov_hotstart, look unrelated, so whatever handles the
  // card cannot tell from the code alone which of the two words the user wrote.
  const std::vector<std::pair<std::string, std::string>> same_card = {
      {"chan_explic", "diffusive_wave"},
      {"soil_con_trans", "soil_contam"},
      {"gw_fluxboundtable", "gw_flux_boundtable"},
      {"sacramento", "sacramento_pars"},
      {"dike_map", "embankment"},
      {"ov_init_depth", "read_ov_hotstart"},
      {"replace_folder", "output_folder"},
      {"project_folder", "project_path"},
  };
  // Equality alone would also hold if both words were unknown, since both would then give ignore.
  // The loop above has already ruled that out for these keywords.
  for (const auto& [a, b] : same_card) EXPECT_EQ(card_of(a), card_of(b)) << a << " / " << b;
  // A card with two keywords is named by the first.
  EXPECT_EQ(project_card_keyword(card_of("output_folder")), "replace_folder");
}

// One row of the lookup test. A lookup has three results to check: the returned card, the line it
// edits in place and what it prints.
struct lookup_case {
  const char* line;
  project_card card;
  const char* rest;     // the line after the lookup
  const char* warning;  // console output, "" for none
};

// Pins how the first word is cut off and matched: letter case does not matter, blanks, tabs and
// commas separate words, quotes may surround the keyword, and the separator after the keyword goes
// with it, so "GridSize,30" leaves "30".
TEST(ProjectCardLookup, TakesTheKeywordOffTheLine) {
  // The odd rows are at the top. A line of separators only is left as it was. An empty quoted word
  // counts as the first word, so GRIDSIZE after it is not looked up, and its two quotes become
  // blanks, which with the blank already there makes three. A word starting with # is dropped
  // without a warning: "# GRIDSIZE 30" loses just the #, while "#GRIDSIZE 30" loses the whole
  // first word and leaves "30".
  const lookup_case cases[] = {
      {"", project_card::ignore, "", ""},
      {" \t,, ", project_card::ignore, " \t,, ", ""},
      {"\"\" GRIDSIZE 30", project_card::ignore, "   GRIDSIZE 30", ""},
      {"#", project_card::ignore, "", ""},
      {"# GRIDSIZE 30", project_card::ignore, "GRIDSIZE 30", ""},
      {"#GRIDSIZE 30", project_card::ignore, "30", ""},
      {"GRIDSIZE 30", project_card::gridsize, "30", ""},
      {"gridsize 30", project_card::gridsize, "30", ""},
      {"GridSize,30", project_card::gridsize, "30", ""},
      {"\"GRIDSIZE\" 30", project_card::gridsize, "30", ""},
      {"PQM anything", project_card::ignore, "anything", ""},
      {"METRIC", project_card::ignore, "", ""},
      {"SIMULATION_INPUT a b", project_card::ignore, "a b", ""},
      {"OV_BMP", project_card::ov_bmp, "", ""},
      {"ov_bmp", project_card::ov_bmp, "", ""},
      {"DIFFUSIVE_WAVE", project_card::chan_explic, "", ""},
      {"PROJECT_PATH data", project_card::project_folder, "data", ""},
      {"READ_OV_HOTSTART h.asc", project_card::ov_init_depth, "h.asc", ""},
      {"MANNING_N 0.03", project_card::manning_n, "0.03", ""},
      {"GRIDSIZEX 30", project_card::ignore, "30",
       "Warning: unknown card found in the project file: gridsizex; did you mean GRIDSIZE?\n"},
      {"GRID SIZE 30", project_card::ignore, "SIZE 30",
       "Warning: unknown card found in the project file: grid\n"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row, because the lookup changes the string it is given and the row's
    // own text is still needed for the failure messages.
    std::string line = c.line;
    // Capturing starts just before the lookup and ends just after it, so that messages from failed
    // expectations are not swallowed. googletest allows one stdout capture at a time, so each
    // start needs its matching GetCapturedStdout before the loop comes round again.
    testing::internal::CaptureStdout();
    // The 0 leaves the unknown-card warning on, unlike the 1 in card_of. The warning prints the
    // word in lower case and the suggestion in capitals. "GRID SIZE 30" is judged by "grid" alone,
    // which is too far from GRIDSIZE to earn a suggestion.
    const project_card card = project_card_code(line, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(card, c.card) << c.line;
    // The unknown word is taken off as well, so "GRIDSIZEX 30" leaves "30" just as a known card
    // would.
    EXPECT_EQ(line, c.rest) << c.line;
    EXPECT_EQ(out, c.warning) << c.line;
  }
}

// A misspelt card is answered with the card meant: a letter left out, added,
// changed or two swapped; a word far from every card gets no suggestion.
TEST(ProjectCardLookup, TheNearestCardOfAMisspeltOne) {
  // An empty meant stands for no suggestion, which covers two situations: a word unlike any card,
  // and a word that is already a card, such as GRIDSIZE. The input may be in either case, but the
  // answer is in capitals.
  const struct {
    const char* word;
    const char* meant;
  } cases[] = {
      {"GREEN_AMP", "GREEN_AMPT"}, {"maning_n", "MANNING_N"}, {"MANNIGN_N", "MANNING_N"},
      {"TOT_TME", "TOT_TIME"},     {"gridsizex", "GRIDSIZE"}, {"CHANEL_INPUT", "CHANNEL_INPUT"},
      {"xyzzy", ""},               {"GRIDSIZE", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(nearest_card_keyword(c.word), c.meant) << c.word;
  // Swapping two neighbouring letters costs one step. A distance that knew only insertions,
  // deletions and changes would give 2 here, and a swap such as MANNIGN_N would then look as far
  // off as two separate mistakes.
  EXPECT_EQ(spelling_distance("abcd", "abdc"), 1);
  // From an empty word the distance is the length of the other word, here three insertions.
  EXPECT_EQ(spelling_distance("", "abc"), 3);
  // Three steps: k becomes s, e becomes i, and a g is added at the end.
  EXPECT_EQ(spelling_distance("kitten", "sitting"), 3);
}

TEST(ProjectCardLookup, WarnOffSilencesUnknownCards) {
  // The return value is ignore whether warnings are on or off, so the captured output is what
  // proves the second argument works. card_of relies on this when it runs the whole keyword list.
  std::string line = "NOT_A_CARD 1";
  testing::internal::CaptureStdout();
  EXPECT_EQ(project_card_code(line, 1), project_card::ignore);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// One case: card lines, then what they must leave behind.
struct effect_case {
  // Printed when a check fails. It is the only thing in the message that identifies the row, so it
  // should stay unique.
  const char* name;
  // One or more card lines separated by \n, read in order as one project file. It is a std::string
  // because some rows append a path from data_file at run time.
  std::string lines;
  // Must return true when the state left behind is right. It gets the outcome of the run, but rows
  // about process-wide effects ignore that and read globals such as replace_line or output_folder,
  // so it has to be called before the next reset. Rows that test only the console text simply
  // return true.
  std::function<bool(const card_outcome&)> holds;
  std::string out = "";  // expected console output
  // Stays 0 in rows that read to the end. The rows below expect 79 for a nutrient card placed
  // before NUTRIENTS, 103 for an unknown CALIB_COMP_DATA word and 104 for an unknown
  // CALIB_OBJ_FUNC word. Those two calibration words must be in capitals: "daily" leaves the value
  // at 2 and stops the reading, so the ROWS 9 after it has no effect.
  int code = 0;          // expected error code
};

// Builds the rows on each call, so the data_file paths are worked out when the test runs. A row
// states only what differs from a fresh state: the unknown OVERTYPE row, for example, expects 2
// because that is the scheme before any card is read. Leaving out the last two fields means no
// console output and no error.
std::vector<effect_case> effect_cases() {
  using o = const card_outcome&;
  // The rows are grouped by the kind of card. Within the groups, the rows with a missing, repeated
  // or malformed value matter most, since they fix what a careless project file leads to: a
  // missing number reads as 0 and replaces the default, and an int given as 7.9 reads as 0, while
  // 0.7e1 is accepted as 7.
  return {
      // file cards
      {"file name and flag", "ROUGHNESS r.asc",
       [](o x) { return x.records.project.roughness == "r.asc" && x.records.project.use_roughness == 1; }},
      {"last card wins", "ROUGHNESS a.asc\nROUGHNESS b.asc",
       [](o x) { return x.records.project.roughness == "b.asc"; }},
      {"file card without name", "ROUGHNESS",
       [](o x) { return x.records.project.roughness.empty() && x.records.project.use_roughness == 1; }},
      {"name only", "WATERSHED_MASK \"my mask.asc\"",
       [](o x) { return x.records.project.watershed_mask == "my mask.asc"; }},
      {"shared weather file", "HMET_SAMSON a.dat\nHMET_VRX b.dat",
       [](o x) {
         // The two cards share one file name but have separate flags. The second name replaces the
         // first, yet the first flag stays set, so both flags can be 1 while only b.dat is known.
         return x.records.project.hmet_file == "b.dat" && x.records.project.use_hmet_samson == 1 &&
                x.records.project.use_hmet_vrx == 1;
       }},
      {"shared hotstart name", "EXPLIC_BACKWATER x\nWRITE_CHAN_HOTSTART y",
       [](o x) {
         // Both cards write to chan_hotstart_out, so y replaces x while both flags remain set. The
         // input name is a separate field and must stay empty.
         return x.records.project.chan_hotstart_out == "y" && x.records.project.use_explic_backwater == 1 &&
                x.records.project.use_write_chan_hotstart == 1 && x.records.project.chan_hotstart_in.empty();
       }},
      {"shared permafrost name, own flag", "MULTI_LAYER_INFIL_KOTU k.txt",
       [](o x) {
         // The card stores its name in kotu_file but raises only its own flag. Raising
         // permafrost_kotu too would switch on something the project file did not ask for.
         return x.records.project.kotu_file == "k.txt" && x.records.project.multi_layer_infil_kotu == 1 &&
                x.records.project.permafrost_kotu == 0;
       }},
      {"file into the xy output", "XYBDYOUTPUT_OVDEP ov.txt\nXYBDYOUTPUT_STFLOW st.txt",
       [](o x) {
         // Naming the output files does not turn the xy output on. That flag is raised by
         // XYBDYOUTPUT_PTS, tested near the end of this list.
         return x.records.project.xy_output.ov_file_name == "ov.txt" &&
                x.records.project.xy_output.st_file_name == "st.txt" &&
                x.records.project.use_xybdyoutput == 0;
       }},
      {"rain file", "PRECIP_FILE p.gag",
       [](o x) { return x.records.rain.source == 1 && x.records.rain.precip_file == "p.gag"; }},
      {"flux table name and run flag", "GW_FLUX_BOUNDTABLE t.txt",
       [](o x) {
         // One card writes to two records: the name goes to the project record and the flag to the
         // run record. The row uses the second of the card's two spellings.
         return x.records.project.gw_fluxboundtable == "t.txt" && x.records.run.gw_fluxboundtable == 1;
       }},
      // switches and codes
      {"switch", "OV_BMP\nUSE_WELLS",
       [](o x) { return x.records.project.use_ov_bmp == 1 && x.records.project.use_use_wells == 1; }},
      {"code", "SOILS_NSM_N\nQOUT_CFS",
       [](o x) { return x.records.project.soils_nsm_n == 2 && x.records.run.qout_cfs == 1; }},
      {"last routing method decides", "CHAN_MESH\nCHAN_EXPLIC",
       [](o x) { return x.records.run.chan_method == 3; }},
      {"last infiltration method decides", "INF_RICHARDS\nINF_REDIST",
       [](o x) { return x.records.run.infil_method == 2; }},
      {"interception sets the coefficient flag", "INTERCEPTION",
       [](o x) {
         // INTERCEPTION raises the flag that belongs to the coefficient file without giving a
         // name. As with ROUGHNESS alone, a set flag therefore does not prove that a file name is
         // there.
         return x.records.project.use_interception_coeff == 1 && x.records.project.interception_coeff.empty();
       }},
      {"uniform rain after a rain file", "PRECIP_FILE p.gag\nPRECIP_UNIF\nRAIN_THIESSEN",
       [](o x) { return x.records.rain.source == 0 && x.records.rain.interpolation == 1; }},
      // values
      {"real value", "GRIDSIZE 30.5", [](o x) { return x.records.run.gridsize == 30.5; }},
      {"missing value overwrites the default with 0", "EVENT_MIN_Q",
       [](o x) { return x.records.project.event_min_q == 0.0; }},
      {"value that is not a number reads 0", "LATITUDE north",
       [](o x) { return x.records.run.latitude == 0.0; }},
      {"whole value written as a real", "ROWS 0.7e1", [](o x) { return x.records.run.rows == 7; }},
      // The card check refuses it by name; the card itself never truncates it.
      {"int value of a fraction reads 0", "ROWS 7.9", [](o x) { return x.records.run.rows == 0; }},
      {"value and flag", "MANNING_N 0.035",
       [](o x) { return x.records.project.manning_n == 0.035 && x.records.project.use_manning_n == 1; }},
      {"value and given flag", "GMT -5",
       [](o x) { return x.records.run.gmt == -5.0 && x.records.run.gmt_given == 1; }},
      {"several ints", "END_TIME 2001 6 15 14 30\nSTART_TIME 14",
       [](o x) {
         // END_TIME takes its five numbers in the order year, month, day, hour, minute. START_TIME
         // is given only the hour here, and the minute must then be 0.
         const auto& r = x.records.run;
         return r.end_year == 2001 && r.end_month == 6 && r.end_day == 15 && r.end_hour == 14 &&
                r.end_minute == 30 && r.start_hour == 14 && r.start_minute == 0;
       }},
      // echo and inert cards
      {"echo real", "ALPHA 0.5", [](o) { return true; }, "Alpha = 0.500000\n"},
      {"echo int", "N_LINKS 12\nDRAIN_TIME", [](o) { return true; },
       "Number of links = 12\nDrainage time = 0\n"},
      {"inert cards print and set nothing", "LAKE 1 2\nXWINDOWS\nVELM_FILE v.dat\nCALIB_OBS_DATA o.txt",
       [](o) { return true; }},
      // cards of their own
      {"units", "UNITS 1", [](o x) { return x.records.run.units == 1; }, "Units flag = 1\n"},
      {"overtype by name", "OVERTYPE ade-pc", [](o x) { return x.records.project.overtype == 3; }},
      {"overtype by name in capitals", "OVERTYPE EXPLICIT",
       [](o x) { return x.records.project.overtype == 1; }},
      {"overtype by number", "OVERTYPE 3", [](o x) { return x.records.project.overtype == 3; }},
      {"unknown overtype keeps the scheme and says so", "OVERTYPE ADE_PC",
       [](o x) { return x.records.project.overtype == 2; },
       "Warning: OVERTYPE ADE_PC is not an overland scheme (explicit, ade or ade-pc); the scheme stays 2.\n"},
      {"richards K by four letters", "RICHARDS_K_OPTION arithmetic\nRICHARDS_K_OPTION geo",
       [](o x) { return x.records.project.richards_k_option == 1; }},
      {"richards K geometric", "RICHARDS_K_OPTION arithmetic\nRICHARDS_K_OPTION GEOMETRICAL",
       [](o x) { return x.records.project.richards_k_option == 2; }},
      {"richards C", "RICHARDS_C_OPTION Brooks",
       [](o x) { return x.records.project.richards_c_option == 1; }},
      {"richards upper without word", "RICHARDS_UPPER_OPTION",
       [](o x) { return x.records.project.richards_upper_option == 0; }},
      {"richards upper average", "RICHARDS_UPPER_OPTION average",
       [](o x) { return x.records.project.richards_upper_option == 3; }},
      {"retention depth as a number", "RETEN_DEPTH 0.5",
       [](o x) {
         // RETEN_DEPTH followed by a number is handled as if RETENTION had been written: the value
         // and flag of the uniform depth are set, the map flag stays 0, and the usage text is
         // printed with the value as %f would show it, 0.500000.
         return x.records.project.use_retention == 1 && x.records.project.retention == 0.5 &&
                x.records.project.use_reten_depth == 0;
       },
       "Warning: Incorrect use of RETEN_DEPTH card\n  Usage: RETEN_DEPTH <filename>-or-\nRETENTION <value>  "
       "-or-\n"
       "RETEN_DEPTH \n  Using 0.500000 for the uniform retention depth\n\n"},
      {"retention depth map", "RETEN_DEPTH ret.asc",
       [](o x) {
         // A word that is not a number is taken as a map name. The next row guards the test for a
         // number: strtod and its relatives accept "inf" at the start of "infiltration.asc", so
         // the whole word has to be a number before it may count as one.
         return x.records.project.use_reten_depth == 1 && x.records.project.reten_depth == "ret.asc" &&
                x.records.project.use_retention == 0;
       }},
      {"retention map whose name starts like a number word", "RETEN_DEPTH infiltration.asc",
       [](o x) { return x.records.project.use_reten_depth == 1 && x.records.project.use_retention == 0; }},
      {"retention depth alone", "RETEN_DEPTH",
       [](o x) { return x.records.project.use_reten_depth == 1 && x.records.project.reten_depth.empty(); }},
      {"moisture without name keeps the name", "MOISTURE m.asc\nMOISTURE",
       [](o x) { return x.records.project.moisture == "m.asc" && x.records.project.use_moisture == 1; }},
      {"area reduction without name", "AREA_REDUCTION",
       [](o x) {
         // Cards without a name do not all behave alike. AREA_REDUCTION still raises its flag with
         // an empty name, MOISTURE above keeps the name from an earlier card, and GW_BOUNDFILE
         // below leaves its flag at 0.
         return x.records.project.use_area_reduction == 1 && x.records.project.area_reduction.empty();
       }},
      {"boundary file alone does nothing", "GW_BOUNDFILE",
       [](o x) { return x.records.project.use_gw_boundfile == 0; }},
      {"host event alone", "QLN_EVENT_NUM",
       [](o x) { return x.records.project.qln_event_num == -1 && x.records.project.use_qln_event_num == 1; }},
      {"host event", "QLN_EVENT_NUM 4", [](o x) { return x.records.project.qln_event_num == 4; }},
      {"uniform snow", "INIT_SWE_DEPTH 0.25",
       [](o x) { return x.records.project.init_swe_kind == 3 && x.records.project.init_swe_depth == 0.25; }},
      {"snow map", "INIT_SWE_DEPTH swe.asc",
       [](o x) {
         // The kind tells which field holds the data: 1 goes with the file name in init_swe_file,
         // and 3, in the row above, with the single number in init_swe_depth.
         return x.records.project.init_swe_kind == 1 && x.records.project.init_swe_file == "swe.asc";
       }},
      {"orographic gauges", "HMET_OROG_GAGES g.txt",
       [](o x) {
         // The card raises a second flag, use_orogvar_hmet, besides its own, so the project file
         // needs no separate card for it.
         return x.records.project.hmet_orog_gages == "g.txt" && x.records.project.use_hmet_orog_gages == 1 &&
                x.records.project.use_orogvar_hmet == 1;
       }},
      {"snow temperature output alone", "SNOW_TEMP t.txt",
       [](o x) {
         // The temperature output has its own flag and must not switch on the xy output as a side
         // effect.
         return x.records.project.use_snow_temp == 1 && x.records.project.snow_temp == "t.txt" &&
                x.records.project.use_xybdyoutput == 0;
       }},
      // nutrients
      {"nutrient output before NUTRIENTS", "OUT_OV_NO3 n.out",
       [](o x) { return x.ended && x.what == "OUT_OV_XXX"; }, "", 79},
      {"aquatic file before NUTRIENTS", "AQ_ENV a.txt", [](o x) { return x.what == "AQ_ENV"; }, "", 79},
      {"overland entry 10 before NUTRIENTS", "OV_DOC_FOC 1", [](o x) { return x.what == "OV_INIT_XXX"; }, "",
       79},
      {"stream value before NUTRIENTS", "ST_INIT_DO", [](o x) { return x.what == "ST_INIT_XXX"; }, "", 79},
      {"hydrograph output before NUTRIENTS", "OUT_HYD_DO h", [](o x) { return x.what == "OUT_HYD_XXX"; }, "",
       79},
      {"reading ends at the nutrient error", "ROUGHNESS a.asc\nOUT_ST_NO2 s\nROUGHNESS b.asc",
       [](o x) {
         // The error comes from the second line, so lines_read is 2 and the third line is not
         // applied: roughness keeps a.asc, and what was set before the error survives.
         return x.what == "OUT_ST_XXX" && x.records.project.roughness == "a.asc" && x.lines_read == 2;
       },
       "", 79},
      {"nutrient output after NUTRIENTS", "NUTRIENTS\nOUT_OV_NO3 n.out",
       [](o x) {
         // The model is created by the NUTRIENTS card, which is why the nutrient cards that fill
         // it must come after it. Testing m before using it turns a missing model into a failed
         // expectation rather than a crash. Slots follow the keyword order from 0, so NO2 is 0 and
         // NO3 is 1; slot 0 is checked to show that the neighbour was not touched.
         const auto* m = x.records.project.nsm_model.get();
         return x.records.project.use_nutrients == 1 && m && m->map_outputs.out_on[1] == 1 &&
                m->map_outputs.out_name[1] == "n.out" && m->map_outputs.out_on[0] == 0;
       }},
      {"nutrient initial values",
       "NUTRIENTS\nAQ_ENV aq.txt\nOV_INIT_NO3 0.5\nOV_DISPERSION d.asc\nST_INIT_NH4",
       [](o x) {
         // What follows the keyword decides the kind of input: a number gives a uniform value, a
         // name gives a map, and nothing at all gives the table. Index 11 is OV_DISPERSION, the
         // twelfth overland keyword counted from 0 at OV_INIT_NO2, and index 2 is NH4 in the
         // stream list.
         const auto* m = x.records.project.nsm_model.get();
         return m && m->aquatic_env.file_name == "aq.txt" && m->ov_input_kind[1] == nsm_input_uniform &&
                m->ov_input_value[1] == 0.5 && m->ov_input_kind[11] == nsm_input_map &&
                m->ov_input_file[11] == "d.asc" && m->st_input_kind[2] == nsm_input_table;
       }},
      {"second NUTRIENTS starts a new model", "NUTRIENTS\nOUT_HYD_NO2 h\nNUTRIENTS",
       [](o x) {
         // The switch set by OUT_HYD_NO2 is gone after the second NUTRIENTS, because the card
         // replaces the model instead of keeping the old one. Nutrient settings made before a
         // repeated NUTRIENTS card are lost.
         return x.records.project.nsm_model && x.records.project.nsm_model->hyd_outputs.out_on[0] == 0;
       }},
      {"first soil constant creates the table", "NO3_KOC 0.3",
       [](o x) {
         // These constants live outside the nutrient model, so no NUTRIENTS card is needed first.
         // The slots do not follow the keyword order: NO3_KOC is the second of the twelve keywords
         // but lands at index 7. The count of eleven zeros shows that the other constants start at
         // 0.0.
         const auto& k = x.records.project.nsm_soil_k;
         return k && k->values[7] == 0.3 && std::count(k->values.begin(), k->values.end(), 0.0) == 11;
       }},
      // calibration
      {"daily comparison", "CALIB_COMP_DATA DAILY",
       [](o x) { return x.records.project.calib_comp_data == 0; }},
      {"event comparison", "CALIB_COMP_DATA EVENTS",
       [](o x) { return x.records.project.calib_comp_data == 1; }},
      {"comparison in lower case", "CALIB_COMP_DATA daily\nROWS 9",
       [](o x) { return x.records.project.calib_comp_data == 2 && x.ended && x.records.run.rows == 0; }, "",
       103},
      {"objective written exactly", "CALIB_OBJ_FUNC HMLE",
       [](o x) { return x.records.project.calib_obj_func == 1; }},
      {"objective in lower case", "CALIB_OBJ_FUNC rmse",
       [](o x) { return x.records.project.calib_obj_func == 2 && x.ended; }, "", 104},
      // process-wide effects
      {"no thread count", "NUM_THREADS 0", [](o) { return true; },
       "Error: unable to set the thread level to 0.\n"},
      {"thread count", "NUM_THREADS 3", [](o) { return omp_get_max_threads() == kavro_test::threads_granted(3); },
       kavro_test::thread_card_console(3)},
      {"super quiet", "SUPER_QUIET",
       [](o x) { return x.records.project.use_super_quiet == 1 && super_quiet == 1; }},
      {"replacement line", "REPLACE_LINE 3", [](o) { return replace_line == 2; }},
      {"replacement line without number", "REPLACE_LINE", [](o) { return replace_line == -1; }},
      {"replacement values switch replacement on", "REPLACE_VALS " + data_file("values.txt"),
       [](o) { return replace_on == 1; }},
      {"project folder", "PROJECT_PATH data\\run1",
       [](o) { return project_folder == "data/run1/"; }},
      {"output folder", "OUTPUT_FOLDER out",
       [](o) { return output_folder.starts_with("out") && output_folder.size() == 4; }},
      {"output folder without name", "REPLACE_FOLDER", [](o) { return output_folder.empty(); },
       "Warning: OUTPUT_FOLDER card without a folder name; the output folder is not changed.\n"},
      {"time series file", "TIME_SERIES_FILE " + data_file("ts_two_blocks.txt"),
       [](o) { return time_series_list.size() == 2; },
       "Read time series Inflow\nRead time series Inflow_A\n2 time series read from file " +
           data_file("ts_two_blocks.txt") + "\n"},
      {"elevation series file", "ELEV_SERIES_FILE " + data_file("es_curve.txt"), [](o) { return true; },
       "2 elevation series read from file " + data_file("es_curve.txt") + "\n"},
      // nested runs and Q7
      {"xy points output", "XYBDYOUTPUT_PTS p.txt",
       [](o x) {
         // The points and mask cards share the xybdyoutput_is_mask field, 0 for points and 1 for a
         // mask, so that field tells which of the two forms was given.
         return x.records.project.use_xybdyoutput == 1 && x.records.project.xybdyoutput_is_mask == 0 &&
                x.records.project.xy_output.points_file == "p.txt";
       }},
      {"xy mask output", "XYBDYOUTPUT_MASK m.asc",
       [](o x) { return x.records.project.xybdyoutput_is_mask == 1; }},
      {"xy stage input sets the overland flags", "XYBDYINPUT_OV_STAGE_INTERP s.txt",
       [](o x) {
         // A stage input also raises the overland boundary flag and the overland depth input flag,
         // so later checks on either of those see it too. All three must be set even though the
         // file cannot be opened.
         const auto& p = x.records.project;
         return p.use_ov_boundary == 1 && p.use_xybdyinput_ovdep == 1 &&
                p.use_xybdyinput_ov_stage_interp == 1;
       },
       // The card reads its file at once: a missing one is reported in one
       // line naming the file (and, in a run, its card and line), and the run goes on.
       "Error: unable to open the overland xy boundary input file s.txt.\n"},
      {"xy groundwater input sets no overland flag", "XYBDYINPUT_GWHEAD g.txt",
       [](o x) {
         // The counterpart of the row above: a groundwater input must leave the overland flags
         // alone, or a run with only a groundwater boundary would be taken to have an overland
         // one.
         return x.records.project.use_ov_boundary == 0 && x.records.project.use_xybdyinput_ovdep == 0;
       },
       "Error: unable to open the groundwater xy boundary input file g.txt.\n"},
      {"Q7 block", "Q7_INPUT q.txt\nQ7_FLUXES\nQ7_SEGMENT_MAP s.asc",
       [](o x) {
         // The Q7 fields are reached through a q7_card_block reference bound to the project
         // record. A card that was not given, here Q7_NODES_TO_SEGS, must leave its name empty.
         const q7_card_block& q = x.records.project;
         return q.use_q7_input == 1 && q.q7_input == "q.txt" && q.use_q7_fluxes == 1 &&
                q.q7_segment_map == "s.asc" && q.q7_nodes_to_segs.empty();
       }},
  };
}

// A fixture is needed because some cards act on the whole process, not just on the records: the
// OpenMP thread count, super_quiet, the replacement settings, the folders and the time series
// list.
class ProjectCardEffects : public kavro_test::process_state_test {};

TEST_F(ProjectCardEffects, EachCaseLeavesItsEffect) {
  for (const effect_case& c : effect_cases()) {
    // Without this, one row would leak into the next. "OUTPUT_FOLDER out" leaves a four-character
    // folder, the three letters and a separator, while the row after it expects an empty folder
    // from a card that changes nothing. It also lets rows be added or moved freely.
    kavro_test::reset_process_state();
    const card_outcome x = run_card_lines(c.lines);
    // EXPECT is used rather than ASSERT so that one failing row does not hide the results of those
    // after it.
    EXPECT_TRUE(c.holds(x)) << c.name;
    // The whole console text is compared for each row, so a row that lists no output also proves
    // that its cards print nothing.
    EXPECT_EQ(x.out, c.out) << c.name;
    EXPECT_EQ(x.code, c.code) << c.name;
  }
}

}  // namespace
}  // namespace kavro
