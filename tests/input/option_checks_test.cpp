// The option consistency checks: every refusal with its code, the warnings
// that let the later checks run, the refusals that print their own message,
// and the switches that the checks clear or set.
#include "input/option_checks.h"

#include <string>

#include "framework/error_record.h"
#include "settings_test_support.h"

namespace kavro {
namespace {

class OptionChecks : public kavro_test::settings_test {};

const std::string grid_refusal = "Error: The project file must give ROWS and COLS of at least 1.\n";
const std::string richards_refusal =
    "Error: Richards infiltration needs a soil-water retention model.\n"
    "Give RICHARDS_C_OPTION BROOKS or RICHARDS_C_OPTION HAVERCAMP in the project file.\n";

// Groundwater whose porosity and conductivity come from uniform values.
// The aquifer moves only under a soil method that hands it its water.
const std::string aquifer_cards = "WATER_TABLE wt.asc\nGW_SIMULATION\n";
const std::string groundwater = aquifer_cards +
    "INF_REDIST\nMOISTURE m.asc\nCONDUCTIVITY k.asc\nCAPILLARY c.asc\n"
    "POROSITY p.asc\nPORE_INDEX i.asc\nRESIDUAL_SAT r.asc\n";
const std::string uniform_aquifer = "GW_UNIF_POROSITY 0.3\nGW_UNIF_HYCOND 1.5\n";
const std::string richards_aquifer =
    aquifer_cards + "INF_RICHARDS\nRICHARDS_C_OPTION brooks\nAQUIFER_DELTA_Z 0.1\n";
const std::string no_porosity =
    "Error: GW_SIMULATION needs the aquifer's porosity: give GW_UNIF_POROSITY, GW_POROSITY_MAP or the GROUNDWATER "
    "table of the mapping table. Without it the aquifer has no storage.\n";
const std::string long_term_redist =
    "LONG_TERM\nINF_REDIST\nMOISTURE m\nCONDUCTIVITY k\nCAPILLARY c\nPOROSITY p\nPORE_INDEX i\nRESIDUAL_SAT r\n";

std::string ga_missing(const std::string& method, const std::string& card) {
  return "Error: The infiltration method " + method + " needs " + card + ": give the map card " + card +
         " or the GREEN_AMPT_INFILTRATION table in the mapping table.\n";
}

// A Green-Ampt method without any source of the initial soil moisture.
std::string moisture_missing(const std::string& method) {
  return "Error: The infiltration method " + method + " needs the initial soil moisture MOISTURE: give the map "
         "card MOISTURE or the GREEN_AMPT_INITIAL_SOIL_MOISTURE table in the mapping table.\n";
}

// The refusal of a pipe-network flow series (JUNC or NODE) without its list.
std::string series_without_list(const std::string& series, const std::string& list, const std::string& what) {
  return "Error: " + series + " needs " + list + ": the series writes one column for each of the " + what +
         " that card lists. Give " + list + " or remove " + series + ".\n";
}
std::string series_without_list(const std::string& kind, const std::string& what) {
  return series_without_list("SUPERLINK_" + kind + "_FLOW", "SUPERLINK_" + kind + "_LOCATION", what);
}

struct check_case {
  std::string cards;
  int code;             // code left for the run driver (0: accepted)
  std::string printed;  // text the checks print, when any
};

std::string end_file_unnamed(const char* card) {
  return std::string("Error: card ") + card +
         " names no file: it needs the name of the file the run writes at its end.\n";
}

TEST_F(OptionChecks, RefusalsAndTheirCodes) {
  const check_case cases[] = {
      {"", 0, ""},
      {"ROUGHNESS r.asc\nMANNING_N 0.03\n", 6, ""},
      {long_term_redist + "ET_CALC_PENMAN\nET_CALC_DEARDORFF\n", 7, ""},
      {long_term_redist + "ET_CALC_DEARDORFF\nHMET_SAMSON a\nHMET_VRX b\n", 8, ""},
      {long_term_redist + "ET_CALC_DEARDORFF\nHMET_SURFAWAYS a\nHMET_ASCII b\nALBEDO al.asc\n", 0, ""},
      {long_term_redist, 9, ""},
      {"RAIN_DURATION 0\n", 11, ""},
      {"RAIN_DURATION\n", 11, ""},
      {"LONG_TERM\nET_CALC_DEARDORFF\nGREEN_AMPT\n", 20,
       "Error: GREEN_AMPT chooses plain Green-Ampt infiltration; in a long-term run INF_REDIST replaces "
       "GREEN_AMPT "
       "(of the two cards the later one counts): give INF_REDIST, after GREEN_AMPT or in its place.\n"},
      {"LONG_TERM\nET_CALC_DEARDORFF\nINF_REDIST\nGREEN_AMPT\n", 20,
       "Error: GREEN_AMPT chooses plain Green-Ampt infiltration; in a long-term run INF_REDIST replaces "
       "GREEN_AMPT "
       "(of the two cards the later one counts): give INF_REDIST, after GREEN_AMPT or in its place.\n"},
      {"LONG_TERM\nET_CALC_DEARDORFF\n", 20, ""},
      {long_term_redist + "ET_CALC_DEARDORFF\n", 21, ""},
      {long_term_redist + "ET_CALC_PENMAN\nALBEDO a\n", 22, ""},
      {long_term_redist + "ET_CALC_PENMAN\nALBEDO a\nVHEIGHT v\nTCOEFF t\n", 24, ""},
      {long_term_redist + "ET_CALC_PENMAN\nALBEDO a\nVHEIGHT v\nTCOEFF t\nCANOPY c\n", 25, ""},
      {"INF_RICHARDS\nRICHARDS_C_OPTION brooks\n" + aquifer_cards + uniform_aquifer, 32, ""},
      {"INF_RICHARDS\n", already_printed_code, richards_refusal},
      {"INF_RICHARDS\nRICHARDS_C_OPTION Geometric\n", already_printed_code, richards_refusal},
      {"INF_RICHARDS\nRICHARDS_C_OPTION havercamp\n", 0, ""},
      {"CHAN_BACKWATER\n", 35, ""},
      {"CHAN_DRAIN\n", 35, ""},
      {"CHAN_PREISS\n", 35, ""},
      {"CHAN_EXPLIC\n", 0, ""},
      {groundwater + "GW_POROSITY_MAP p.asc\nGW_UNIF_POROSITY 0.3\n", 38, ""},
      {groundwater + uniform_aquifer + "GW_HYCOND_MAP h.asc\n", 40, ""},
      {groundwater + uniform_aquifer + "SACRAMENTO s.txt\n", 42, ""},
      // The aquifer starts from the water table; its porosity and
      // conductivity have no fallback outside the Richards columns.
      {"GW_SIMULATION\nINF_REDIST\nMOISTURE m.asc\nCONDUCTIVITY k.asc\nCAPILLARY c.asc\nPOROSITY p.asc\n"
       "PORE_INDEX i.asc\nRESIDUAL_SAT r.asc\n",
       already_printed_code,
       "Error: GW_SIMULATION needs WATER_TABLE: the groundwater model starts from the water table map that "
       "card "
       "names. Give WATER_TABLE or remove GW_SIMULATION.\n"},
      {groundwater + "GW_UNIF_HYCOND 1.5\n", already_printed_code, no_porosity},
      {groundwater + "GW_UNIF_HYCOND 1.5\nINF_LAYERED_SOIL\n", already_printed_code, no_porosity},
      {groundwater + "GW_UNIF_POROSITY 0.3\n", already_printed_code,
       "Error: GW_SIMULATION needs the aquifer's hydraulic conductivity: give GW_UNIF_HYCOND, GW_HYCOND_MAP "
       "or "
       "the GROUNDWATER table of the mapping table.\n"},
      {"QLN\n", 43, "Running KAVRO in QLN environment\n"},
      {"QLN\nVOPA x\nQLN_EVENT_NUM\n", 44,
       "Running KAVRO in QLN environment\nKAVRO will share data with VOPA through file: exchange/x\n"
       "This is an event call of KAVRO by QLN, qln_event_num=-1\n"},
      {"QLN\nVOPA x\n" + groundwater + uniform_aquifer, 45,
       "Running KAVRO in QLN environment\nKAVRO will share data with VOPA through file: exchange/x\n"},
      {"VOPA x\n", 46, ""},
      // Found when the project is read, not when the event has run.
      {"QLN\nVOPA\n", already_printed_code,
       "Error: card VOPA names no exchange file: it needs the name of the file kavro shares with VOPA.\n"},
      {"QLN\nVOPA data.txt\nQLN_EVENT_NUM 3\n", 0,
       "Running KAVRO in QLN environment\nKAVRO will share data with VOPA through file: exchange/data.txt\n"
       "This is an event call of KAVRO by QLN, qln_event_num=3\n"},
      // The files written at the run's end: without a name the run went to
      // its end and then wrote nothing (the hotstarts with exit 0).
      {"WRITE_OV_HOTSTART\n", already_printed_code, end_file_unnamed("WRITE_OV_HOTSTART")},
      {"WRITE_SM_HOTSTART\n", already_printed_code, end_file_unnamed("WRITE_SM_HOTSTART")},
      {"WRITE_GW_HOTSTART\n", already_printed_code, end_file_unnamed("WRITE_GW_HOTSTART")},
      {"ADJUST_ELEV\n", already_printed_code, end_file_unnamed("ADJUST_ELEV")},
      {"PQM_HYDRO\n", already_printed_code, end_file_unnamed("PQM_HYDRO")},
      {"WRITE_OV_HOTSTART a.hot\nWRITE_SM_HOTSTART a.sm\nADJUST_ELEV e.asc\n", 0, ""},
      {"ROWS 0\n", already_printed_code, grid_refusal},
      {"COLS -2\n", already_printed_code, grid_refusal},
      {"GRIDSIZE 0\n", already_printed_code,
       "Error: The project file must give a GRIDSIZE greater than 0.\n"},
      // The catalogue refusal comes first.
      {"ROWS 0\nCHAN_PREISS\n", 35, ""},
      // A Green-Ampt soil parameter without a map or the Green-Ampt table.
      {"GREEN_AMPT\nMOISTURE m\nCONDUCTIVITY k\nPOROSITY p\n", already_printed_code,
       ga_missing("GREEN_AMPT", "CAPILLARY")},
      {"GREEN_AMPT\nMOISTURE m\nCONDUCTIVITY k\nCAPILLARY c\nPOROSITY p\n", 0, ""},
      {"INF_REDIST\nMOISTURE m\nCONDUCTIVITY k\nCAPILLARY c\nPOROSITY p\n", already_printed_code,
       ga_missing("INF_REDIST", "PORE_INDEX") + ga_missing("INF_REDIST", "RESIDUAL_SAT")},
      // Soil maps without the initial moisture would start every cell dry;
      // a soil moisture hotstart or the ecological model's moisture are
      // moistures too.
      {"GREEN_AMPT\nCONDUCTIVITY k\nCAPILLARY c\nPOROSITY p\n", already_printed_code,
       moisture_missing("GREEN_AMPT")},
      {"GREEN_AMPT\nCONDUCTIVITY k\nPOROSITY p\n", already_printed_code,
       ga_missing("GREEN_AMPT", "CAPILLARY") + moisture_missing("GREEN_AMPT")},
      {"INF_REDIST\nCONDUCTIVITY k\nCAPILLARY c\nPOROSITY p\nPORE_INDEX i\nRESIDUAL_SAT r\n",
       already_printed_code, moisture_missing("INF_REDIST")},
      {"GREEN_AMPT\nCONDUCTIVITY k\nCAPILLARY c\nPOROSITY p\nREAD_SM_HOTSTART sm\n", 0, ""},
      {"GREEN_AMPT\nCONDUCTIVITY k\nCAPILLARY c\nPOROSITY p\nMOIST_FROM_VOPA mv\n", 0, ""},
      // A pipe-network flow series without its location list would write
      // times and no flows; with the list it is accepted.
      {"SUPERLINK_JUNC_FLOW jf.txt\n", already_printed_code, series_without_list("JUNC", "superjunctions")},
      {"SUPERLINK_NODE_FLOW nf.txt\n", already_printed_code, series_without_list("NODE", "superlink nodes")},
      {"SUPERLINK_JUNC_FLOW jf.txt\nSUPERLINK_NODE_FLOW nf.txt\n", already_printed_code,
       series_without_list("JUNC", "superjunctions") + series_without_list("NODE", "superlink nodes")},
      {"SUPERLINK_JUNC_FLOW jf.txt\nSUPERLINK_JUNC_LOCATION jl.txt\n", 0, ""},
      {"SUPERLINK_NODE_FLOW nf.txt\nSUPERLINK_NODE_LOCATION nl.txt\n", 0, ""},
      // The channel series at the hydrograph points: without the points
      // a drawn valley wrote 24 rows of times and no value, exit 0.
      {"OUT_DEP_LOCATION d.txt\n", already_printed_code,
       series_without_list("OUT_DEP_LOCATION", "IN_HYD_LOCATION", "channel nodes")},
      {"OUT_CON_LOCATION c.txt\nOUT_MASS_LOCATION m.txt\n", already_printed_code,
       series_without_list("OUT_CON_LOCATION", "IN_HYD_LOCATION", "channel nodes") +
           series_without_list("OUT_MASS_LOCATION", "IN_HYD_LOCATION", "channel nodes")},
      {"OUT_DEP_LOCATION d.txt\nIN_HYD_LOCATION h.txt\nOUT_HYD_LOCATION o.txt\n", 0, ""},
      // The series of the other lists: without its list each wrote no file
      // and said nothing, exit 0; the overland points ended on "(File: )".
      {"OUT_HYD_LOCATION o.txt\nOUT_GWFLUX_LOCATION g.txt\n", already_printed_code,
       series_without_list("OUT_HYD_LOCATION", "IN_HYD_LOCATION", "channel nodes") +
           series_without_list("OUT_GWFLUX_LOCATION", "IN_GWFLUX_LOCATION", "channel nodes")},
      {"OUT_CELLDEPDIS_LOCATION c.txt\nOUT_THETA_LOCATION t.txt\n", already_printed_code,
       series_without_list("OUT_CELLDEPDIS_LOCATION", "IN_CELLDEPDIS_LOCATION", "cells") +
           series_without_list("OUT_THETA_LOCATION", "IN_THETA_LOCATION", "cells")},
      {"OUT_TSS_LOC t.txt\nOUT_SED_LOC s.txt\n", already_printed_code,
       series_without_list("OUT_TSS_LOC", "IN_SED_LOC", "channel nodes") +
           series_without_list("OUT_SED_LOC", "IN_SED_LOC", "channel nodes")},
      {"OVERLAND_DEPTHS d.txt\nOVERLAND_WSE w.txt\nGW_WELL_LEVEL l.txt\n", already_printed_code,
       series_without_list("OVERLAND_DEPTHS", "OVERLAND_DEPTH_LOCATION", "cells") +
           series_without_list("OVERLAND_WSE", "OVERLAND_WSE_LOCATION", "cells") +
           series_without_list("GW_WELL_LEVEL", "OUT_WELL_LOCATION", "cells")},
      {"XYBDYOUTPUT_OVDEP o.txt\nXYBDYOUTPUT_GWHEAD g.txt\nXYBDYOUTPUT_STFLOW s.txt\n", already_printed_code,
       series_without_list("XYBDYOUTPUT_OVDEP", "XYBDYOUTPUT_PTS or XYBDYOUTPUT_MASK", "points") +
           series_without_list("XYBDYOUTPUT_GWHEAD", "XYBDYOUTPUT_PTS or XYBDYOUTPUT_MASK", "points") +
           series_without_list("XYBDYOUTPUT_STFLOW", "XYBDYOUTPUT_PTS or XYBDYOUTPUT_MASK", "points")},
      {"OUT_HYD_LOCATION o.txt\nIN_HYD_LOCATION h.txt\nOUT_GWFLUX_LOCATION g.txt\nIN_GWFLUX_LOCATION i.txt\n"
       "OUT_CELLDEPDIS_LOCATION c.txt\nIN_CELLDEPDIS_LOCATION k.txt\nOUT_THETA_LOCATION t.txt\n"
       "IN_THETA_LOCATION u.txt\nOUT_TSS_LOC x.txt\nOUT_SED_LOC y.txt\nIN_SED_LOC z.txt\nOVERLAND_DEPTHS "
       "d.txt\n"
       "OVERLAND_DEPTH_LOCATION e.txt\nOVERLAND_WSE w.txt\nOVERLAND_WSE_LOCATION v.txt\nGW_WELL_LEVEL l.txt\n"
       "OUT_WELL_LOCATION m.txt\n",
       0,
       // Every list is there; a run without infiltration tracks no soil
       // moisture, and says so of the moisture list.
       "Warning: card IN_THETA_LOCATION writes a soil moisture that a run without an infiltration method "
       "does not "
       "track: its values stay as they start (0 unless soil constituents or a moisture hotstart set them) "
       "throughout the run; INF_REDIST, INF_LAYERED_SOIL or INF_RICHARDS track it.\n"},
      {"INF_REDIST\n", already_printed_code,
       ga_missing("INF_REDIST", "CONDUCTIVITY") + ga_missing("INF_REDIST", "CAPILLARY") +
           ga_missing("INF_REDIST", "POROSITY") + ga_missing("INF_REDIST", "PORE_INDEX") +
           ga_missing("INF_REDIST", "RESIDUAL_SAT") + moisture_missing("INF_REDIST")},
  };
  for (const check_case& c : cases) {
    SCOPED_TRACE(c.cards);
    read_and_check(std::string(kavro_test::accepted_cards) + c.cards);
    EXPECT_EQ(error_rec.code, c.code);
    EXPECT_EQ(error_rec.stop, 0) << "only the run driver's report stops the run";
    // The checks print nothing of their own but what the case names.
    const size_t pos = out.find("finished reading project file\n");
    ASSERT_NE(pos, std::string::npos);
    EXPECT_EQ(out.substr(pos + 30), c.printed);
  }
}

TEST_F(OptionChecks, WarningsLetTheLaterChecksRun) {
  error_record rec;
  // Richards columns lend the aquifer their porosity and conductivity: no
  // porosity source (warning 39) and no conductivity source (warning 41) are
  // both reported at once and the Sacramento check still refuses.
  read_and_check(std::string(kavro_test::accepted_cards) + richards_aquifer + "SACRAMENTO s.txt\n");
  EXPECT_EQ(error_rec.code, 42);
  const size_t w39 = out.find(catalogue_message(39, rec));
  const size_t w41 = out.find(catalogue_message(41, rec));
  EXPECT_NE(w39, std::string::npos);
  EXPECT_NE(w41, std::string::npos);
  EXPECT_LT(w39, w41);

  // After warning 41 the host checks are still made.
  read_and_check(std::string(kavro_test::accepted_cards) + richards_aquifer + "GW_UNIF_POROSITY 0.3\nVOPA x\n");
  EXPECT_EQ(error_rec.code, 46);
  EXPECT_NE(out.find(catalogue_message(41, rec)), std::string::npos);
  EXPECT_EQ(out.find(catalogue_message(39, rec)), std::string::npos);
}

TEST_F(OptionChecks, SwitchesThatTheChecksSetOrClear) {
  const std::string cards = kavro_test::accepted_cards;
  // The layered soil table supplies the Green-Ampt maps.
  main_state* m =
      &read_and_check(cards + "INF_LAYERED_SOIL\nMOISTURE m.asc\nCONDUCTIVITY k.asc\nPORE_INDEX p.asc\n");
  EXPECT_EQ(m->moisture_on + m->conductivity_on + m->pore_index_on, 0);
  m = &read_and_check(cards + "INF_REDIST\nMOISTURE m.asc\nCONDUCTIVITY k.asc\nCAPILLARY c.asc\nPOROSITY p.asc\n"
                                    "PORE_INDEX i.asc\nRESIDUAL_SAT r.asc\n");
  EXPECT_EQ(error_rec.code, 0);
  EXPECT_EQ(m->moisture_on + m->conductivity_on, 2);
  // Channel routing with erosion writes the overland sediment outputs.
  m = &read_and_check(cards + "CHAN_EXPLIC\nSOIL_EROSION 1\nOUTLET_SED_FLUX s.otl\nSAND_SIZE 0.0625\n");
  EXPECT_EQ(error_rec.code, 0);
  EXPECT_EQ(m->ov_sed_out_on, 1);
  m = &read_and_check(cards + "SOIL_EROSION 1\nOUTLET_SED_FLUX s.otl\n");
  EXPECT_EQ(error_rec.code, 0);
  EXPECT_EQ(m->ov_sed_out_on, 0);
  // No channel discharge map without channel routing.
  m = &read_and_check(cards + "CHAN_DISCHARGE cq.out\n");
  EXPECT_EQ(m->chan_discharge_map_on, 0);
  m = &read_and_check(cards + "CHAN_EXPLIC\nCHAN_DISCHARGE cq.out\n");
  EXPECT_EQ(m->chan_discharge_map_on, 1);
  // A water table without the groundwater model is dropped with a warning
  // naming the card, except under the Richards columns it holds up.
  m = &read_and_check(cards + "INF_REDIST\nMOISTURE m.asc\nCONDUCTIVITY k.asc\nCAPILLARY c.asc\nPOROSITY p.asc\n"
                              "PORE_INDEX i.asc\nRESIDUAL_SAT r.asc\nWATER_TABLE wt.asc\n");
  EXPECT_EQ(error_rec.code, 0);
  EXPECT_EQ(m->water_table_on, 0);
  EXPECT_NE(out.find("Warning: WATER_TABLE wt.asc is given without GW_SIMULATION"), std::string::npos) << out;
  m = &read_and_check(cards + "INF_RICHARDS\nRICHARDS_C_OPTION brooks\nWATER_TABLE wt.asc\n");
  EXPECT_EQ(error_rec.code, 0);
  EXPECT_EQ(m->water_table_on, 1);
  EXPECT_EQ(out.find("Warning: WATER_TABLE"), std::string::npos) << out;
}

}  // namespace
}  // namespace kavro
