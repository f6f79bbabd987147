// The run settings taken from the project cards: which cards reach the run
// record under which conditions, the derived switches, the uniform-rain
// clock, the process-wide switches and the failures of the step.
#include "input/project_settings.h"

#include <functional>
#include <string>

#include "framework/error_record.h"
#include "framework/run_clock.h"
#include "framework/run_globals.h"
#include "settings_test_support.h"

namespace kavro {
namespace {

using kavro_test::read_file;

// Adds nothing to the shared fixture; it only gives these tests their own suite name. The tests
// below rely on what the fixture supplies: read(), which writes the cards to a project and runs
// the step, the run record ms, the printed text out and the scratch folder dir.
class RunSettings : public kavro_test::settings_test {};

// One row of the table below: cards holds only what the case adds to the accepted cards, so a
// value a check expects may also come from that shared part or from a default.
struct settings_case {
  const char* name;
  const char* cards;
  // Returns void because ASSERT_NE needs it; a failed assertion leaves only this check, and the
  // loop goes on to the next case.
  std::function<void(const main_state&)> check;
};

TEST_F(RunSettings, CardsReachTheRecordUnderTheirConditions) {
  const settings_case cases[] = {
      {"event run ignores the long-term cards", "EVENT_MIN_Q 0.2\nHMET_SAMSON w.dat\nCFGI\nNWSRFS_SNOW\n",
       [](const main_state& m) {
         // Neither the card's 0.2 nor the card reader's default of 0.1 arrives: without LONG_TERM
         // the run record stays at 0.05. With LONG_TERM and no EVENT_MIN_Q card, the 0.1 is taken
         // over.
         EXPECT_EQ(m.event_min_q, 0.05);
         EXPECT_EQ(m.hmet_samson_on + m.cfgi_on + m.nwsrfs_snow_on, 0);
         EXPECT_EQ(m.hmet_path, "");
       }},
      {"long-term event cutoff", "LONG_TERM\nEVENT_MIN_Q 0.2\n",
       [](const main_state& m) { EXPECT_EQ(m.event_min_q, 0.2); }},
      {"long-term cutoff without a number", "LONG_TERM\nEVENT_MIN_Q\n",
       [](const main_state& m) { EXPECT_EQ(m.event_min_q, 0.05); }},
      {"long-term reader default", "LONG_TERM\n", [](const main_state& m) { EXPECT_EQ(m.event_min_q, 0.1); }},
      {"long-term weather file and seasonal dates",
       "LONG_TERM\nHMET_SAMSON w.dat\nSEASONAL_RS\nSEASONAL_RS_SPRING 3\nSEASONAL_RS_SUMMER_START 5\n"
       "SEASONAL_RS_SUMMER_END 9\nSEASONAL_RS_FALL 11\nOROGVAR_HMET\n",
       [](const main_state& m) {
         EXPECT_EQ(m.hmet_samson_on, 1);
         EXPECT_EQ(m.hmet_path, "w.dat");
         EXPECT_EQ(m.seasonal_rs_spring, 3);
         EXPECT_EQ(m.seasonal_rs_summer_start, 5);
         EXPECT_EQ(m.seasonal_rs_summer_end, 9);
         EXPECT_EQ(m.seasonal_rs_fall, 11);
         EXPECT_EQ(m.hmet_orog_gages_on, 1);
         // OROGVAR_HMET stands here without a file name, so it switches the gages on but not their
         // file.
         EXPECT_EQ(m.hmet_orog_gages_file_on, 0);
       }},
      {"mesh channel copies no explicit setting", "CHAN_MESH\nK_RIVER 3\nOVERBANK_FLOW\nSTREAM_LOSS\n",
       [](const main_state& m) {
         EXPECT_EQ(m.chan_mesh_on, 1);
         EXPECT_EQ(m.channel_on, 0);
         // The card says 3, but explicit settings are copied only when channel_on is set, which
         // CHAN_MESH does not do. The next case gives the same K_RIVER card under CHAN_EXPLIC and
         // gets 3.0.
         EXPECT_EQ(m.k_river, 0.0);
         EXPECT_EQ(m.overbank_flow_on + m.stream_loss_on + m.stream_cell_on, 0);
       }},
      {"explicit channel settings",
       "CHAN_EXPLIC\nK_RIVER 3\nOVERBANK_MAX_DV 0.5\nCHAN_CON_TRANS\nSTREAM_CELL s.txt\n",
       [](const main_state& m) {
         EXPECT_EQ(m.channel_on, 1);
         EXPECT_EQ(m.k_river, 3.0);
         EXPECT_EQ(m.overbank_max_dv, 0.5);
         EXPECT_EQ(m.stream_cell_on, 1);
         EXPECT_EQ(m.stream_cell_path, "s.txt");
         // One card, CHAN_CON_TRANS, sets both switches, hence the sum of 2.
         EXPECT_EQ(m.chan_contam_on + m.contam_on, 2);
       }},
      {"drain initialisation is implicit routing", "CHAN_DRAIN\n",
       [](const main_state& m) {
         EXPECT_EQ(m.chan_implicit_on, 1);
         EXPECT_EQ(m.chan_drain_init_on, 1);
         EXPECT_EQ(m.channel_on, 0);
       }},
      {"groundwater needs a water table", "GW_SIMULATION\nGW_UNIF_POROSITY 0.3\n",
       [](const main_state& m) {
         EXPECT_EQ(m.gw_simulation_on, 0);
         // The porosity card depends on the groundwater switch, so it falls away together with
         // GW_SIMULATION when WATER_TABLE is absent.
         EXPECT_EQ(m.gw_unif_porosity_on, 0);
       }},
      {"groundwater with a water table",
       "WATER_TABLE wt.asc\nGW_SIMULATION\nGW_UNIF_POROSITY 0.3\nGW_BOUNDFILE b.txt\n",
       [](const main_state& m) {
         EXPECT_EQ(m.gw_simulation_on, 1);
         // This case has no STREAM_LOSS card of its own: the switch is derived from the
         // groundwater simulation.
         EXPECT_EQ(m.stream_loss_on, 1);
         EXPECT_EQ(m.gw_unif_porosity, 0.3);
         EXPECT_EQ(m.gw_boundfile_path, "b.txt");
         EXPECT_EQ(m.water_table_path, "wt.asc");
         EXPECT_EQ(m.gw_relax_coeff, 1.0) << "an absent GW_RELAX_COEFF keeps the default";
       }},
      {"groundwater relaxation given", "WATER_TABLE wt.asc\nGW_SIMULATION\nGW_RELAX_COEFF 0.8\n",
       [](const main_state& m) { EXPECT_EQ(m.gw_relax_coeff, 0.8); }},
      {"soil depths default to 40 cm", "SOIL_MOIST_DEPTH 0.3\n",
       [](const main_state& m) {
         // The cards give metres and the record holds centimetres: 0.3 * 100 = 30. The other two
         // depths do not follow this card; each falls back to 40 by itself.
         EXPECT_DOUBLE_EQ(m.soil_moist_depth_cm, 30.0);
         EXPECT_EQ(m.top_layer_depth_cm, 40.0);
         EXPECT_EQ(m.mixing_layer_depth_cm, 40.0);
       }},
      {"soil depths given in metres", "TOP_LAYER_DEPTH 0.25\nMIXING_LAYER_DEPTH 0.1\n",
       [](const main_state& m) {
         EXPECT_DOUBLE_EQ(m.top_layer_depth_cm, 25.0);
         EXPECT_DOUBLE_EQ(m.mixing_layer_depth_cm, 10.0);
       }},
      {"uniform rain clock", "START_DATE 2001 6 15\nSTART_TIME 14 30\n",
       [](const main_state& m) {
         EXPECT_EQ(m.uniform_rain_on, 1);
         EXPECT_EQ(m.rain_active, 1);
         EXPECT_EQ(m.rain_intensity, 25.4);
         EXPECT_EQ(m.rain_duration, 5.0);
         // The clock is packed into whole numbers: 14 * 100 + 30 = 1430, and 2001 * 10000 + 6 *
         // 100 + 15 = 20010615.
         EXPECT_EQ(m.start_hhmm, 1430);
         EXPECT_EQ(m.start_yyyymmdd, 20010615);
         // Exact comparison works because the expected value comes from julian_date with the same
         // arguments. The present time, the run start and the first event must all begin at this
         // one instant.
         const double jd = julian_date(2001, 6, 15, 14, 30, 0.0);
         EXPECT_EQ(m.now, jd);
         EXPECT_EQ(m.start_time, jd);
         EXPECT_EQ(m.event_start_times[1], jd);
         EXPECT_EQ(m.next_event_start, jd);
         EXPECT_EQ(m.event_year * 10000 + m.event_month * 100 + m.event_day, 20010615);
       }},
      {"gauge rain with inverse distances", "PRECIP_FILE rain.gag\nRAIN_INV_DISTANCE\n",
       [](const main_state& m) {
         EXPECT_EQ(m.uniform_rain_on, 0);
         EXPECT_EQ(m.rain_gauge_on, 1);
         // Unlike uniform rain, which is active from the start, gauge rain is not yet active when
         // the step ends.
         EXPECT_EQ(m.rain_active, 0);
         EXPECT_EQ(m.rain_inv_distance_on, 1);
         EXPECT_EQ(m.rain_thiessen_on, 0);
         EXPECT_EQ(m.precip_file_path, "rain.gag");
       }},
      {"channel hotstart names", "READ_CHAN_HOTSTART run1\nWRITE_CHAN_HOTSTART run2\n",
       [](const main_state& m) {
         // Each card gives only a stem, and the step adds two extensions. The chan_hotstart name
         // takes .dht for reading but .qht for writing, and the explic name the reverse.
         EXPECT_EQ(m.chan_hotstart_in_path, "run1.dht");
         EXPECT_EQ(m.explic_hotstart_path, "run1.qht");
         EXPECT_EQ(m.chan_hotstart_out_path, "run2.qht");
         EXPECT_EQ(m.explic_backwater_path, "run2.dht");
       }},
      {"exchange folder of the ecological model", "VOPA data.txt\nKSAT_FROM_VOPA k.asc\n",
       [](const main_state& m) {
         EXPECT_EQ(m.vopa_on, 1);
         EXPECT_EQ(m.vopa_exchange_path, "exchange/data.txt");
         EXPECT_EQ(m.ksat_from_vopa_on, 1);
         EXPECT_EQ(m.ksat_from_vopa_path, "exchange/k.asc");
         EXPECT_EQ(m.moist_from_vopa_path, "");
       }},
      {"roughness sources", "ROUGHNESS r.asc\nMANNING_N 0.03\n",
       [](const main_state& m) {
         EXPECT_EQ(m.roughness_on, 1);
         EXPECT_EQ(m.manning_n_on, 1);
         EXPECT_EQ(m.uniform_manning_n, 0.03);
       }},
      {"infiltration methods", "INF_LAYERED_SOIL\nRATE_OF_INFIL r.out\n",
       [](const main_state& m) {
         EXPECT_EQ(m.multi_layer_ga_on, 1);
         EXPECT_EQ(m.soil_redist_on, 1);
         EXPECT_EQ(m.green_ampt_on + m.inf_redist_on + m.richards_on, 0);
         // The map is switched on only because an infiltration method was chosen; the next case
         // gives the same card alone and expects 0.
         EXPECT_EQ(m.rate_of_infil_map_on, 1);
       }},
      {"infiltration map output needs a method", "RATE_OF_INFIL r.out\n",
       [](const main_state& m) { EXPECT_EQ(m.rate_of_infil_map_on, 0); }},
      {"map output form", "MAP_TYPE 2\n",
       [](const main_state& m) {
         EXPECT_EQ(m.map_dataset_mode + m.map_dataset_binary, 2);
         EXPECT_EQ(m.map_grid_files, 0);
       }},
      {"end time and retention", "END_TIME 2001 6 16 0 0\nRETENTION 2.5\n",
       [](const main_state& m) {
         EXPECT_EQ(m.end_time_on, 1);
         EXPECT_EQ(m.end_time, julian_date(2001, 6, 16, 0, 0, 0.0));
         EXPECT_EQ(m.uniform_retention, 2.5);
       }},
      {"nutrient model stays with the cards", "NUTRIENTS\n",
       [](const main_state& m) {
         EXPECT_EQ(m.nutrients_on, 1);
         ASSERT_NE(m.nsm, nullptr);
         // The record points to the model that project_params owns, so nsm must not be freed
         // separately or used after that owner lets go of it.
         EXPECT_EQ(m.nsm, m.project_params.nsm_model.get());
       }},
  };
  for (const settings_case& c : cases) {
    SCOPED_TRACE(c.name);
    const main_state& m = read(std::string(kavro_test::accepted_cards) + c.cards);
    // Checked before the case's own values, because a step that stopped early leaves later
    // settings at 0 and could satisfy a check that expects them off.
    EXPECT_EQ(error_rec.code, 0);
    EXPECT_EQ(error_rec.stop, 0);
    c.check(m);
  }
}

TEST_F(RunSettings, ProcessSwitchesAndMessages) {
  read("PAUSE\nSUPER_QUIET\n");
  EXPECT_EQ(pause_flag, 1);
  EXPECT_EQ(ms->quiet, 1);
  // The opening line still appears although the cards ask for silence; only the closing line is
  // held back.
  EXPECT_EQ(out, "reading run parameters from project file: " + project_path() + "\n")
      << "the closing line is silenced";

  // This read must come second: it has no cards, so the PAUSE setting it finds can only be left
  // from the read above.
  read("");
  EXPECT_EQ(out, "");
  EXPECT_EQ(pause_flag, 1) << "PAUSE stays for the process";
}

TEST_F(RunSettings, ToolModeAndCalibrationReadSilently) {
  kavro_test::write_file(dir / "p.prj", "KAVROPROJECT\n");
  // The unary plus turns each lambda into a plain function pointer. Two lambdas have different
  // types, and the braced list needs a single one.
  for (auto prepare : {+[](main_state& m) { m.tool_mode = 1; }, +[](main_state& m) { m.optimize_on = 1; }}) {
    // A fresh record for each pass keeps tool_mode from the first pass out of the second. The flag
    // must be set before the reading, so read_project is called directly.
    ms = std::make_unique<main_state>();
    prepare(*ms);
    testing::internal::CaptureStdout();
    read_project(project_path(), *ms);
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text.find("reading run parameters"), std::string::npos);
    // The preset 1 silences the opening line but is then overwritten, as the file holds no
    // OPTIMIZE card.
    EXPECT_EQ(ms->optimize_on, 0) << "the card OPTIMIZE decides";
  }
}

TEST_F(RunSettings, FailuresEndTheStep) {
  ms = std::make_unique<main_state>();
  // Both streams are captured only to keep the expected messages out of the test log; the error
  // record is what counts here.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  read_project((dir / "missing.prj").string(), *ms);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(error_rec.code, 3);
  EXPECT_EQ(error_rec.stop, 1);

  // VELM maps: code 5 before the mapping tables are looked at.
  read("MAP_TYPE 4\nMAPPING_TABLE t.cmt\nROUGHNESS r.asc\n");
  EXPECT_EQ(error_rec.code, 5);
  EXPECT_EQ(error_rec.stop, 1);
  EXPECT_EQ(ms->mapping_table_on, 0);
  // A ROUGHNESS card sets this switch in the table above, so 0 shows that the step ended before
  // reaching it.
  EXPECT_EQ(ms->roughness_on, 0);
}

TEST_F(RunSettings, SegmentModelInflowFile) {
  read("Q7_INPUT q7in.txt\nQ7_FLUXES\n");
  EXPECT_EQ(error_rec.code, 0);
  // The settings are not copied: the pointer leads to the q7_card_block base of project_params,
  // and the cast gives the address of that base.
  EXPECT_EQ(ms->q7_settings, static_cast<q7_card_block*>(&ms->project_params));
  // The step leaves this process-wide file open; closing it writes out buffered text, without
  // which the comparison below could find an incomplete file.
  q7_inflow_file.close();
  EXPECT_EQ(read_file(dir / "q7in.txt"), "  output from KAVRO\n\n    JDAY     QIN\n");

  // A file that cannot be created (its folder is a plain file) stops the run.
  kavro_test::write_file(dir / "plain", "");
  // A plain file used as a folder makes the creation fail whatever rights the user has, which a
  // write-protected folder would not do for an administrator.
  const std::string bad = (dir / "plain" / "q7in.txt").string();
  read("Q7_INPUT " + bad + "\nROUGHNESS r.asc\n");
  EXPECT_EQ(error_rec.code, 4);
  EXPECT_EQ(error_rec.stop, 1);
  EXPECT_EQ(error_rec.what, "Q7 inflow");
  EXPECT_EQ(error_rec.name, bad);
  EXPECT_EQ(ms->roughness_on, 0) << "the step ends at the failure";
}

}  // namespace
}  // namespace kavro
