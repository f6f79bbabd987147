// Whole runs of the lumped basin models on the channel hillside
// (tests/data/channel_runs/plane: 12 x 5 cells of 20 m, one link in column
// 5): all 20 mm of rain infiltrate, the model turns them into an hourly
// outflow, and the channels receive exactly that outflow, once.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/main_state.h"
#include "framework/run_driver.h"
#include "subsurface/lumped_models.h"
#include "test_support.h"
#include "whole_runs.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using kavro_test::figure;
using kavro_test::read_file;
using kavro_test::run_result;
using kavro_test::scratch_dir;
using kavro_test::write_file;

const std::string sac_text =
    "KAVRO_SACRAMENTO\nnum_basins 1\nuztwm 50\nuzfwm 40\nuzk 0.3\nzperc 40\nrexp 2.0\nlztwm 130\nlzfsm 25\n"
    "lzfpm 60\nlzsk 0.05\nlzpk 0.01\npfree 0.1\nuztwc 0.5\nuzfwc 0.5\nlztwc 0.3\nlzfsc 0.2\nlzfpc 0.4\nsaved 0\n";
const std::string cgw_text =
    "KAVRO_CONCEPTUAL_GW\nslow_max 100\nfast_max 40\nslow_rate 0.02\nfast_rate 0.25\nslow_content 0.6\n"
    "fast_content 0.5\nunderflow_percent 0\n";

// The header of the hillside's maps (12 rows of 5 cells) in `dir`.
std::string hillside_header(const fs::path& dir) {
  const std::vector<std::string> mask = kavro_test::lines_of(read_file(dir / "mask.asc"));
  std::string header;
  for (std::size_t i = 0; i < 6; ++i) header += mask[i] + "\n";
  return header;
}

// A map of the hillside holding `value` in every cell.
void write_uniform_map(const fs::path& dir, const char* name, const char* value) {
  std::string text = hillside_header(dir);
  const std::string v = value;
  for (int r = 0; r < 12; ++r) text += v + " " + v + " " + v + " " + v + " " + v + "\n";
  write_file(dir / name, text);
}

// The hillside in `dir` with Green-Ampt soil that takes all the rain, run
// for 210 min, and `cards` added.
void copy_hillside(const fs::path& dir, const std::string& cards) {
  const fs::path plane = kavro_test::data_dir() / "channel_runs" / "plane";
  for (const auto& e : fs::directory_iterator(plane)) fs::copy_file(e.path(), dir / e.path().filename());
  write_uniform_map(dir, "k.asc", "20");
  write_uniform_map(dir, "c.asc", "8");
  write_uniform_map(dir, "p.asc", "0.45");
  write_uniform_map(dir, "m.asc", "0.25");
  write_file(dir / "sac.txt", sac_text);
  write_file(dir / "cgw.txt", cgw_text);
  // The link map: link 1 in column 5, no link elsewhere.
  std::string links = hillside_header(dir);
  for (int r = 0; r < 12; ++r) links += "0 0 0 0 1\n";
  write_file(dir / "links.asc", links);
  std::string project = kavro_test::with_card(read_file(dir / "p.prj"), "TOT_TIME", "210");
  project += "GREEN_AMPT\nCONDUCTIVITY k.asc\nCAPILLARY c.asc\nPOROSITY p.asc\nMOISTURE m.asc\n" + cards;
  write_file(dir / "p.prj", project);
}

std::set<std::string> written_files(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.find(".asc") == std::string::npos && n != "p.prj" && n != "sac.txt" && n != "cgw.txt" && n != "chan.txt" &&
        n != "chan.gst")
      out.insert(n);
  }
  return out;
}

// What a run through the driver ends with: the lumped model's outflow
// booked (m3), the part of its last hour the run did not reach, and what the
// channels received from it.
struct lumped_end {
  bool ended = false;
  int steps = 0;
  double booked = 0, undelivered = 0, to_channels = 0, area = 0;
  double recharge_mm = 0, store_error_mm = 0;
  double last_flow = 0;  // the model's flow of its last hour (m3/s)
  double infiltrated = 0, down = 0;  // the soil's infiltration and downward flux (m3)
};

lumped_end run_here(const fs::path& dir) {
  run_plan plan = default_run_plan();
  auto summary = plan.final_summary;
  lumped_end e;
  plan.final_summary = [&](main_state& ms) {
    summary(ms);
    e.ended = true;
    e.area = ms.watershed_area;
    e.to_channels = ms.vol_lumped_to_chan_total;
    e.infiltrated = ms.vol_infiltration_total;
    e.down = ms.vol_unsat_down_total;
    if (ms.sacramento_on) {
      e.steps = ms.sac_step_count;
      e.booked = ms.vol_sac_outflow_total;
      e.undelivered = ms.sac_channel_outflow * (ms.next_sac_time - ms.now) * 86400.0;
    } else {
      e.steps = ms.cgw_step_count;
      e.booked = ms.cgw_outflow_total_mm * ms.watershed_area / 1000.0;
      e.undelivered = ms.cgw_channel_outflow * (ms.next_cgw_time - ms.now) * 86400.0;
      e.last_flow = ms.cgw_channel_outflow;
      e.recharge_mm = ms.cgw_recharge_mm;
      e.store_error_mm = ms.cgw_storage_init_mm + ms.cgw_recharge_mm - ms.cgw_outflow_total_mm -
                         (ms.cgw_slow_content + ms.cgw_fast_content);
    }
  };
  const auto old_cwd = fs::current_path();
  fs::current_path(dir);
  testing::internal::CaptureStdout();
  const run_outcome out = run_simulation_with(plan, "p.prj", nullptr, "");
  testing::internal::GetCapturedStdout();
  fs::current_path(old_cwd);
  e.ended = e.ended && out.result == 0 && !out.stopped_on_error;
  return e;
}

// The hourly inputs the hillside gives the model: the storm's 20 mm are all
// in the soil by the second hour's step; no evapotranspiration.
struct hourly_reference {
  double outflow_mm = 0, final_mm = 0;
};
hourly_reference sacramento_reference() {
  auto ms = std::make_unique<main_state>();
  ms->sac_uztwm = 50, ms->sac_uzfwm = 40, ms->sac_uzk = 0.3, ms->sac_zperc = 40, ms->sac_rexp = 2;
  ms->sac_lztwm = 130, ms->sac_lzfsm = 25, ms->sac_lzfpm = 60, ms->sac_lzsk = 0.05, ms->sac_lzpk = 0.01;
  ms->sac_pfree = 0.1, ms->sac_saved = 0;
  ms->sac_uztwc = 25, ms->sac_uzfwc = 20, ms->sac_lztwc = 39, ms->sac_lzfsc = 5, ms->sac_lzfpc = 24;
  ms->sac_pbase = 0.01 * 60 + 0.05 * 25;
  hourly_reference r;
  for (double p : {0.0, 20.0, 0.0, 0.0}) {
    double et = 0, deep = 0;
    sacramento_sma(*ms, et, p, deep);
    r.outflow_mm += ms->sac_outflow_mm;
  }
  r.final_mm = ms->sac_uztwc + ms->sac_uzfwc + ms->sac_lztwc + ms->sac_lzfsc + ms->sac_lzfpc;
  return r;
}

TEST(LumpedRuns, SacramentoFeedsTheChannelOnce) {
  scratch_dir dir;
  copy_hillside(dir.path(), "SACRAMENTO sac.txt\n");
  const run_result r = kavro_test::run_program(kavro_test::kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Sac Weights: 1.000000"), std::string::npos);
  const std::string summary = read_file(dir / "summary.txt");
  const hourly_reference ref = sacramento_reference();
  EXPECT_NEAR(figure(summary, "Input rainfall (mm):"), 20.0, 1e-3);
  EXPECT_NEAR(figure(summary, "Subsurface runoff (mm):"), ref.outflow_mm, 1e-3);
  EXPECT_NEAR(figure(summary, "Final volume of subsurface water (mm):"), ref.final_mm, 1e-3);
  EXPECT_LT(std::fabs(figure(summary, "Sacramento simulation total residual water balance:")), 1e-9);
  const double lateral = figure(summary, "Total lateral inflow into channels=");
  EXPECT_GT(lateral, 100.0);
  EXPECT_NEAR(figure(summary, "Total amount of discharge=") + figure(summary, "Final volume in channels="), lateral,
              0.01);
  // The event balance counts the infiltrated water once, in the stores,
  // and the last hour's outflow the channels have not taken yet as still
  // underground: what is left is the channel step by which each hour's
  // flow reaches the channels early.
  EXPECT_LT(std::fabs(figure(summary, "mass conservation error:")), 0.01);
  // The outflow reaches the channels from below: the surface stores close
  // with it as an input (without it they read about -31 percent).
  EXPECT_LT(std::fabs(figure(summary, "Mass balance error of surface components =")), 1e-4);

  // In process: what the channels received is what the model gave, less
  // the part of the last hour the run did not reach.
  scratch_dir again;
  copy_hillside(again.path(), "SACRAMENTO sac.txt\n");
  const lumped_end e = run_here(again.path());
  ASSERT_TRUE(e.ended);
  EXPECT_EQ(e.steps, 4);
  // The model's step at the top of an hour comes before the channel step
  // that closes the interval ending then; that interval still takes the
  // hour it belongs to, so the channels receive the booked outflow exactly
  // (before, each hour's flow came one channel step early).
  EXPECT_NEAR(e.to_channels, e.booked - e.undelivered, 1e-6 * e.booked);
  EXPECT_NEAR(e.booked, ref.outflow_mm * e.area / 1000.0, 1e-6);
  EXPECT_LT(e.to_channels, e.booked);
}

// The run balance holds whenever the run ends: in the hour's middle the
// infiltration of the hour waits for the model's next step and part of the
// hour's outflow has not reached the channels; both are still in the run
// (the 30-minute run read -5.7 percent of the water in the run, -37 percent
// of the rain, while they were left out). The channel interval that ends at
// the top of an hour takes the flow of the hour it belongs to, not the one
// the model's step at that instant begins (before, each hour's flow reached
// the channels one channel step early and the runs made or lost up to a
// step of outflow: 0.13 to 0.56 m3 here), so the books close exactly.
TEST(LumpedRuns, LumpedRunBalanceHoldsWhereverTheRunEnds) {
  struct length {
    const char* cards;
    int minutes, step_s;
  };
  const char* const sac = "SACRAMENTO sac.txt\n";
  const char* const cgw = "CONCEPTUAL_GW cgw.txt\nLINKS links.asc\n";
  for (const length l : {length{sac, 30, 5}, length{sac, 60, 9}, length{sac, 95, 16}, length{sac, 210, 5},
                         length{cgw, 95, 16}, length{cgw, 210, 5}}) {
    SCOPED_TRACE(std::string(l.cards) + std::to_string(l.minutes) + " min at " + std::to_string(l.step_s) + " s");
    const bool is_sac = l.cards == sac;
    scratch_dir dir;
    copy_hillside(dir.path(), l.cards);
    std::string project =
        kavro_test::with_card(read_file(dir / "p.prj"), "TOT_TIME", std::to_string(l.minutes));
    write_file(dir / "p.prj", kavro_test::with_card(project, "TIMESTEP", std::to_string(l.step_s)));
    const run_result r = kavro_test::run_program(kavro_test::kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string summary = read_file(dir / "summary.txt");
    const double rain = figure(summary, "Total amount of precip=");
    ASSERT_GT(rain, 0.0);
    // A run ending within the model's hour has water on its way.
    if (is_sac && l.minutes % 60 != 0) {
      EXPECT_GT(figure(summary, "Final volume in transit through Sacramento="), 1.0);
    }
    if (is_sac) {
      EXPECT_EQ(figure(summary, "Initial volume in transit through Sacramento="), 0.0);
    }
    EXPECT_LT(std::fabs(figure(summary, "Overall mass balance error =")), 1e-5) << summary;
    EXPECT_LT(std::fabs(figure(summary, "mass conservation error:")), 1e-5);
    EXPECT_EQ(summary.find("Overall Mass balance ERROR"), std::string::npos);
  }
}

TEST(LumpedRuns, SacramentoRunsAlikeOnAnyThreadCountAndInABatch) {
  kavro_test::three_ways runs;
  ASSERT_NO_FATAL_FAILURE(kavro_test::run_three_ways(runs, [](const scratch_dir& dir, const std::string& threads) {
    copy_hillside(dir.path(), "SACRAMENTO sac.txt\n" + threads);
  }));
  const std::set<std::string> files = written_files(runs.one.path());
  EXPECT_EQ(files, written_files(runs.many.path()));
  kavro_test::expect_same_files(runs.one.path(), runs.many.path(), files);
  kavro_test::expect_batch_runs_alike(runs.batch.path(), 3);
}

TEST(LumpedRuns, TwoStoreModelFeedsTheChannelOnce) {
  scratch_dir dir;
  copy_hillside(dir.path(), "CONCEPTUAL_GW cgw.txt\nLINKS links.asc\n");
  const run_result r = kavro_test::run_program(kavro_test::kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("CGW Weights: 1.000000"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir / "upslope.out"));
  const std::string summary = read_file(dir / "summary.txt");
  EXPECT_LT(std::fabs(figure(summary, "mass conservation error:")), 0.01);
  // The stores stand outside the run balance: the infiltration leaves it,
  // their outflow to the channels (their start contents included) comes
  // back in, and both balances close (without it: -110 and -113 percent).
  EXPECT_LT(std::fabs(figure(summary, "Mass balance error of surface components =")), 1e-4);
  EXPECT_LT(std::fabs(figure(summary, "Overall mass balance error =")), 1e-4);
  scratch_dir again;
  copy_hillside(again.path(), "CONCEPTUAL_GW cgw.txt\nLINKS links.asc\n");
  const lumped_end e = run_here(again.path());
  ASSERT_TRUE(e.ended);
  EXPECT_EQ(e.steps, 4);
  EXPECT_NEAR(e.to_channels, e.booked - e.undelivered, 1e-6 * e.booked);  // exactly, as above
  EXPECT_NEAR(e.recharge_mm, 20.0, 1e-6);
  // All the rain infiltrates: the outlet's tail is the two stores'
  // recession, the channel passing on the last hour's flow.
  const std::vector<std::string> rows = kavro_test::progress_lines(r.out);
  ASSERT_FALSE(rows.empty());
  const double q_end = kavro_test::parse_progress(rows.back()).qout;
  EXPECT_NEAR(q_end, e.last_flow, 0.01 * e.last_flow);
  EXPECT_NEAR(e.store_error_mm, 0.0, 1e-9);
}

// The hillside as a long-term run of six hours from 06:00 under 10 mm of
// snow, with two showers (at 09:00 and at noon): on a cold day they fall as
// snow on Green-Ampt soil with redistribution, on a warm one as rain on
// Richards columns, whose ponds soak in between the showers.
void make_long_term(const fs::path& dir, bool warm) {
  std::string project = read_file(dir / "p.prj");
  for (const char* card : {"RAIN_INTENSITY", "RAIN_DURATION", "START_DATE", "START_TIME", "GREEN_AMPT", "TOT_TIME"})
    project = kavro_test::without_card(project, card);
  if (warm) {
    for (const char* card : {"CONDUCTIVITY", "CAPILLARY", "POROSITY", "MOISTURE"})
      project = kavro_test::without_card(project, card);
    project += "INF_RICHARDS\nRICHARDS_C_OPTION brooks\nSOIL_TYPE_MAP soil.map\nSOIL_LAYER_INPUT_FILE soil.tbl\n";
    write_uniform_map(dir, "soil.map", "1");
    write_file(dir / "soil.tbl",
               "1 0\n1 0.2 0.3 0.5 60\n1.0 0.45 0.05 0.25 0.10 0.30 10 0.5 20 1\n"
               "1.0 0.45 0.05 0.25 0.10 0.30 20 0.5 20 1\n1.0 0.45 0.05 0.25 0.10 0.30 20 0.5 20 1\n");
  } else {
    project += "INF_REDIST\nPORE_INDEX pi.asc\nRESIDUAL_SAT rs.asc\n";
  }
  project += "TOT_TIME 360\nLONG_TERM\nHMET_VRX w.vrx\nLATITUDE 40\nLONGITUDE -105\nGMT -7\nET_CALC_DEARDORFF\n"
             "ALBEDO al.asc\nPRECIP_FILE r.gag\nINIT_SWE_DEPTH 0.010\n";
  write_file(dir / "p.prj", project);
  write_uniform_map(dir, "pi.asc", "0.3");
  write_uniform_map(dir, "rs.asc", "0.05");
  write_uniform_map(dir, "al.asc", "0.2");
  write_file(dir / "r.gag",
             "EVENT \"first\"\nNRGAG 1\nNRPDS 4\nCOORD 50 120\nGAGES 2010 7 1 9 0 0.0\nGAGES 2010 7 1 9 10 20.0\n"
             "GAGES 2010 7 1 9 20 30.0\nGAGES 2010 7 1 9 30 0.0\nEVENT \"second\"\nNRGAG 1\nNRPDS 3\nCOORD 50 120\n"
             "GAGES 2010 7 1 12 0 0.0\nGAGES 2010 7 1 12 10 25.0\nGAGES 2010 7 1 12 20 0.0\n");
  std::string weather;
  for (int h = 6; h < 20; ++h) {
    const double sun = std::max(0.0, 1.0 - std::fabs(h - 13) / 7.0);
    weather += "2010 7 1 " + std::to_string(h) + " 29.92 60 3 4 " + (warm ? "70 " : "22 ") +
               std::to_string(600.0 * sun) + " " + std::to_string(100.0 * sun) + "\n";
  }
  write_file(dir / "w.vrx", weather);
}

// Every block of a run and the run itself close, whatever the channels do
// while the model steps: before, the first block of a long-term run opened
// without the stores' water (-100 %), the outflow of hours the channels
// slept through before the first shower never reached them (-2.7 % of the
// water that entered), the Sacramento surface balance left out the snow the
// run started with (-87 %; -13 % here), and the topographic index was read
// from an array never made when no soil method fed the model (a crash).
TEST(LumpedRuns, LongTermAndSoillessRunsCloseEveryBlock) {
  struct row {
    const char* what;
    const char* cards;
    bool long_term, warm = false;
  };
  for (const row& c : {row{"Sacramento, long-term", "SACRAMENTO sac.txt\n", true},
                       row{"two-store model, long-term", "CONCEPTUAL_GW cgw.txt\nLINKS links.asc\n", true},
                       row{"Sacramento over Richards columns, long-term, in rain", "SACRAMENTO sac.txt\n", true, true},
                       row{"Sacramento weighed by the topographic index, no soil method",
                           "SACRAMENTO sac.txt\nTOPO_INDEX\n", false}}) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    copy_hillside(dir.path(), c.cards);
    if (c.long_term) {
      make_long_term(dir.path(), c.warm);
    } else {
      std::string project = read_file(dir.path() / "p.prj");
      for (const char* card : {"GREEN_AMPT", "CONDUCTIVITY", "CAPILLARY", "POROSITY", "MOISTURE"})
        project = kavro_test::without_card(project, card);
      write_file(dir.path() / "p.prj", project);
    }
    const run_result r = kavro_test::run_program(kavro_test::kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string summary = read_file(dir.path() / "summary.txt");
    int blocks = 0;
    for (const std::string& line : kavro_test::lines_of(summary)) {
      if (line.rfind("mass conservation error:", 0) != 0) continue;
      ++blocks;
      EXPECT_LT(std::fabs(std::stod(line.substr(line.find(':') + 1))), 1e-5) << line;
    }
    EXPECT_GE(blocks, c.long_term ? 3 : 1);
    EXPECT_LT(std::fabs(figure(summary, "Overall mass balance error =")), 1e-5) << summary;
    EXPECT_LT(std::fabs(figure(summary, "Mass balance error of surface components =")), 1e-5);
    EXPECT_GT(figure(summary, "Total lateral inflow into channels="), 10.0);
  }
}

// Over a soil that keeps what infiltrates, the two-store model is recharged
// by what percolates out of its bottom, which leaves the run's books as
// downward flux: before, it took the infiltration the soil also kept, and
// made the water twice (3,346 m3 of 29,688 m3 of rain on a layered-soil
// valley, 9 % over Richards columns; the overall balance, which counts the
// model's outflow as water entering, read 0). Rates above 1 drove a store
// below empty and made water too (slow_rate 1.2: the channels took 685,682
// m3 from stores of 35,910 m3): they are corrected with a warning.
TEST(LumpedRuns, TwoStoreModelTakesOnlyWhatLeavesTheSoil) {
  struct row {
    const char* what;
    bool warm;
    const char* rates;  // the stores' two rates
  };
  for (const row& c : {row{"redistribution soil", false, "slow_rate 0.02\nfast_rate 0.25\n"},
                       row{"Richards columns", true, "slow_rate 0.02\nfast_rate 0.25\n"},
                       row{"rates above 1", true, "slow_rate 1.2\nfast_rate 2.5\n"}}) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    copy_hillside(dir.path(), "CONCEPTUAL_GW cgw.txt\nLINKS links.asc\n");
    make_long_term(dir.path(), c.warm);
    std::string params = cgw_text;
    params.replace(params.find("slow_rate"), params.find("slow_content") - params.find("slow_rate"), c.rates);
    write_file(dir.path() / "cgw.txt", params);
    const lumped_end e = run_here(dir.path());
    ASSERT_TRUE(e.ended);
    // Under snow nothing infiltrates, and the soil's own water still
    // drains out of it into the stores.
    const double recharge = e.recharge_mm * e.area / 1000.0;
    EXPECT_GT(recharge, 1.0);
    EXPECT_LE(recharge, e.down + 1e-6);
    EXPECT_NEAR(e.store_error_mm, 0.0, 1e-9);
    EXPECT_LE(e.to_channels, e.booked + 1e-6);
    if (!c.warm) continue;
    EXPECT_GT(e.infiltrated, recharge + 1.0);
    const run_result r = kavro_test::run_program(kavro_test::kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const bool corrected = r.err.find("WARNING:slow_rate changed!") != std::string::npos &&
                           r.err.find("WARNING:fast_rate changed!") != std::string::npos;
    EXPECT_EQ(corrected, std::string(c.rates).find("1.2") != std::string::npos) << r.err;
    const std::string summary = read_file(dir.path() / "summary.txt");
    // The corrections are listed where the results are read, not only on
    // the console.
    EXPECT_EQ(summary.find("-WARNING:slow_rate changed!") != std::string::npos, corrected);
    EXPECT_NEAR(figure(summary, "Total inflow from conceptual groundwater="), e.to_channels, 0.01);
    EXPECT_NEAR(figure(summary, "Conceptual groundwater residual water balance (mm):"), 0.0, 1e-9);
    EXPECT_LT(std::fabs(figure(summary, "Overall mass balance error =")), 1e-5);
  }
}

TEST(LumpedRuns, RefusedBeforeTheTimeLoop) {
  struct refusal {
    const char* what;
    std::string cards;
    std::vector<std::string> remove;  // cards taken out of the hillside project
    const char* message;
    const char* timestep = "5";
  };
  const std::vector<refusal> cases = {
      {"Sacramento without channels",
       "SACRAMENTO sac.txt\n",
       {"CHANNEL_INPUT", "CHAN_EXPLIC", "STREAM_CELL"},
       "SACRAMENTO needs CHANNEL_INPUT"},
      {"two-store model without channels",
       "CONCEPTUAL_GW cgw.txt\n",
       {"CHANNEL_INPUT", "CHAN_EXPLIC", "STREAM_CELL"},
       "CONCEPTUAL_GW needs CHANNEL_INPUT"},
      {"a store without capacity",
       "SACRAMENTO bad.txt\n",
       {},
       "bad.txt, line 3, card uztwm: the value 0 is out of range"},
      {"a missing parameter file",
       "SACRAMENTO none.txt\n",
       {},
       "Cannot open Sacramento input parameter file: none.txt"},
      {"a two-store file without its header",
       "CONCEPTUAL_GW nohead.txt\nLINKS links.asc\n",
       {},
       "have the proper header: KAVRO_CONCEPTUAL_GW"},
      {"both models at once",
       "SACRAMENTO sac.txt\nCONCEPTUAL_GW cgw.txt\nLINKS links.asc\n",
       {},
       "SACRAMENTO and CONCEPTUAL_GW cannot run together"},
      // The aquifer takes the water that percolates, as the stores would.
      {"the two-store model over an aquifer",
       "CONCEPTUAL_GW cgw.txt\nLINKS links.asc\nINF_REDIST\nPORE_INDEX p.asc\nRESIDUAL_SAT p.asc\n"
       "WATER_TABLE wt.asc\nGW_SIMULATION\n",
       {"GREEN_AMPT"},
       "CONCEPTUAL_GW cannot run with GW_SIMULATION"},
      // The hourly step would be missed after the first hour.
      {"a time step that does not divide an hour",
       "SACRAMENTO sac.txt\n",
       {},
       "the SACRAMENTO model runs once an hour: the time step (7 s, card TIMESTEP) must divide an hour",
       "7"},
      {"the two-store model at 13 s",
       "CONCEPTUAL_GW cgw.txt\nLINKS links.asc\n",
       {},
       "the CONCEPTUAL_GW model runs once an hour: the time step (13 s, card TIMESTEP)",
       "13"},
      // The slow store started at 150 mm of its 100 with no word.
      {"a slow store above its capacity",
       "CONCEPTUAL_GW slow15.txt\nLINKS links.asc\n",
       {},
       "slow15.txt, line 6, card slow_content: the value 1.5 is out of range: the slow store's content"},
      {"a two-store capacity of 0",
       "CONCEPTUAL_GW nocap.txt\nLINKS links.asc\n",
       {},
       "nocap.txt, line 2, card slow_max: the value 0 is out of range: a store capacity must be above 0 mm"},
      {"a second two-store card",
       "CONCEPTUAL_GW twice.txt\nLINKS links.asc\n",
       {},
       "twice.txt, line 4, card fast_max: the card was given before, on line 3."},
      {"a two-store file that ends early",
       "CONCEPTUAL_GW short.txt\nLINKS links.asc\n",
       {},
       "short.txt, line 7: the file ends after 6 of its 7 parameter cards; missing: underflow_percent."},
      {"a second value on a two-store card",
       "CONCEPTUAL_GW trail.txt\nLINKS links.asc\n",
       {},
       "trail.txt, line 4, card slow_rate: \"0.5\" follows the value 0.02; a card holds one value."},
      // The link map gives the upslope areas that share the outflow among
      // the links: without the card the run stopped on "Cannot open link
      // file: " and an empty name.
      {"the two-store model without its link map",
       "CONCEPTUAL_GW cgw.txt\n",
       {},
       "CONCEPTUAL_GW needs LINKS"},
      // A fast store starting 40,000 km deep ran on at a crawl.
      {"a fast store starting deeper than any soil holds",
       "CONCEPTUAL_GW deep.txt\nLINKS links.asc\n",
       {},
       "deep.txt, line 7, card fast_content: the value 1e+06 is out of range: the fast store's content"},
      // A no-data elevation inside the mask is a pit 10 km deep: its
      // negative index stopped the run with advice about flat areas only.
      // The elevation map refuses it before the index is computed.
      {"a no-data elevation under the topographic index",
       "ELEVATION hole.asc\nSACRAMENTO sac.txt\nTOPO_INDEX\n",
       {"ELEVATION"},
       "(row 4, column 2), from hole.asc (ELEVATION), is -9999 m or below, the no-data value of an elevation "
       "raster"},
  };
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    copy_hillside(dir.path(), c.cards);
    write_file(dir / "bad.txt", replaced(sac_text, "uztwm 50", "uztwm 0"));
    write_file(dir / "nohead.txt", cgw_text.substr(cgw_text.find('\n') + 1));
    write_file(dir / "slow15.txt", replaced(cgw_text, "slow_content 0.6", "slow_content 1.5"));
    write_file(dir / "nocap.txt", replaced(cgw_text, "slow_max 100", "slow_max 0"));
    write_file(dir / "twice.txt", replaced(cgw_text, "fast_max 40", "fast_max 30\nfast_max 40"));
    write_file(dir / "short.txt", replaced(cgw_text, "underflow_percent 0\n", ""));
    write_file(dir / "trail.txt", replaced(cgw_text, "slow_rate 0.02", "slow_rate 0.02 0.5"));
    write_file(dir / "deep.txt", replaced(cgw_text, "fast_content 0.5", "fast_content 1e6"));
    {
      std::vector<std::string> dem = kavro_test::lines_of(read_file(dir / "elevation.asc"));
      std::vector<std::string> row4;
      std::istringstream values(dem[6 + 3]);
      for (std::string v; values >> v;) row4.push_back(v);
      row4[1] = "-9999";
      std::string hole;
      for (std::size_t i = 0; i < dem.size(); ++i) {
        if (i != 6 + 3) {
          hole += dem[i] + "\n";
          continue;
        }
        for (const std::string& v : row4) hole += v + " ";
        hole += "\n";
      }
      write_file(dir / "hole.asc", hole);
    }
    write_uniform_map(dir.path(), "wt.asc", "100");
    write_file(dir / "p.prj", kavro_test::with_card(read_file(dir / "p.prj"), "TIMESTEP", c.timestep));
    for (const std::string& card : c.remove)
      write_file(dir / "p.prj", kavro_test::without_card(read_file(dir / "p.prj"), card));
    const run_result r = kavro_test::run_program(kavro_test::kavro_binary(), {"p.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("event  1 elapsed"), std::string::npos);
  }
}

}  // namespace
}  // namespace kavro
