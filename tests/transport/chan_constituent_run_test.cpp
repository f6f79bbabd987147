// Whole runs with contaminants in the channel: the rain tracer of the plane
// reaches the channel and leaves at the outlet with the channel, overland
// and global budgets closed, the same files for any thread count and in a
// batch, and a channel constituent file that cannot be created stops the run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/event_accounting_parts.h"
#include "framework/main_state.h"
#include "framework/run_driver.h"
#include "in_process_run.h"
#include "lake_fixture.h"
#include "test_support.h"
#include "whole_runs.h"

namespace {

namespace fs = std::filesystem;
using namespace kavro_test;

// The channel plane with the one-contaminant tracer table over all its cells.
void copy_channel_tracer_plane(const scratch_dir& dir, const std::string& cards) {
  const fs::path src = data_dir() / "channel_runs" / "plane";
  for (const char* f : {"chan.gst", "chan.txt", "elevation.asc", "mask.asc"}) fs::copy_file(src / f, dir / f);
  std::string idx = "north: 240\nsouth: 0\neast: 100\nwest: 0\nrows: 12\ncols: 5\n";
  for (int r = 0; r < 12; ++r) idx += "1 1 1 1 1\n";
  write_file(dir / "cells.idx", idx);
  fs::copy_file(data_dir() / "contaminant_runs" / "tracer.cmt", dir / "map.cmt");
  // The outlet node: the last of the link's 12 nodes.
  write_file(dir / "outlet.loc", "1\n1 12\n");
  write_file(dir / "p.prj", read_file(src / "p.prj") + "MAPPING_TABLE map.cmt\nOV_CON_TRANS\nCHAN_CON_TRANS\n" +
                                "IN_HYD_LOCATION outlet.loc\nOUT_HYD_LOCATION hyd.out\nOUT_CON_LOCATION con.out\n" + cards);
}

// The node values of link 1 in the last "TS" block of a link/node file.
std::vector<double> last_linknode_values(const std::string& text) {
  const size_t block = text.rfind("TS ");
  std::istringstream in(text.substr(text.find('\n', block) + 1));
  int count = 0, flag = 0;
  double v = 0;
  std::vector<double> values;
  if (!(in >> count)) return values;
  for (int j = 0; j < count && in >> flag >> v; ++j) values.push_back(v);
  return values;
}

TEST(ChannelConstituentRun, RainTracerLeavesThroughTheChannelWithClosedBudgets) {
  scratch_dir one, four, batch;
  copy_channel_tracer_plane(one, "NUM_THREADS 1\n");
  copy_channel_tracer_plane(four, "NUM_THREADS 4\n");
  copy_channel_tracer_plane(batch, "NUM_THREADS 2\n");
  const run_result r1 = run_program(kavro_binary(), {"p.prj"}, one.path());
  ASSERT_EQ(r1.exit_code, 0) << r1.out << r1.err;
  const std::string summary = read_file(one / "summary.txt");
  const double to_stream = figure(summary, "Mass loss to stream");
  EXPECT_GT(to_stream, 1000.0) << summary;
  // The run summary's channel lines (aligned by spaces, not dots).
  const size_t channel_run = summary.find("Initial Mass in Channels");
  ASSERT_NE(channel_run, std::string::npos) << summary;
  const std::string channels = summary.substr(channel_run);
  EXPECT_NEAR(figure(channels, "Mass gain from overland"), to_stream, 0.1);
  EXPECT_NEAR(figure(channels, "Dissolved mass balance error"), 0.0, 1e-4);
  // The tracer leaves through the channel: what the channel took in is its
  // outlet flux and its final mass.
  EXPECT_NEAR(figure(channels, "Outlet mass flux") + figure(channels, "Final Mass in Channels"), to_stream, 0.02);
  // The land and global balances close: the lateral water carries its mass
  // across the bank in the step it crosses, and what the cells still owe
  // the stream at the end is counted as lost to it.
  const size_t overland_run = summary.find("Overland Constituent Transport Summary for Constituent");
  ASSERT_NE(overland_run, std::string::npos) << summary;
  EXPECT_LT(std::fabs(figure(summary.substr(overland_run), "Contam mass balance error")), 1e-4) << summary;
  const double global_error = figure(summary.substr(summary.rfind("Contam mass balance error")), "Contam mass balance error");
  EXPECT_LT(std::fabs(global_error), 1e-4) << summary;
  // All water is rain at 5000 g/m3: from 30 min to the end of the rain the
  // outlet node carries it within 1 %, and while the land drains after the
  // rain within 0.1 % (a cell that hands its water on before its mass reads
  // high and sends the channel more concentrated water).
  int rows = 0, after_rain = 0;
  for (const std::string& line : lines_of(read_file(one / "con.out"))) {
    std::istringstream in(line);
    double minutes = 0, conc = 0;
    if (!(in >> minutes >> conc) || minutes < 30.0) continue;
    if (minutes <= 40.0) {
      EXPECT_NEAR(conc, 5000.0, 50.0) << minutes << " min";
      ++rows;
    } else {
      EXPECT_NEAR(conc, 5000.0, 5.0) << minutes << " min";
      ++after_rain;
    }
  }
  EXPECT_EQ(rows, 11);
  EXPECT_EQ(after_rain, 80);
  const run_result r4 = run_program(kavro_binary(), {"p.prj"}, four.path());
  const run_result rb = run_program(kavro_binary(), {"-b2", "p.prj"}, batch.path());
  ASSERT_EQ(r4.exit_code, 0) << r4.out << r4.err;
  ASSERT_EQ(rb.exit_code, 0) << rb.out << rb.err;
  EXPECT_EQ(without_timing(summary), without_timing(read_file(four / "summary.txt")));
  EXPECT_EQ(without_timing(read_file(batch / "0000_summary.txt")),
            without_timing(read_file(batch / "0001_summary.txt")));
  for (const char* f : {"con.out", "hyd.out"}) {
    EXPECT_EQ(read_file(one / f), read_file(four / f)) << f;
    EXPECT_EQ(read_file(one / f), read_file(batch / (std::string("0000_") + f))) << f;
    EXPECT_EQ(read_file(one / f), read_file(batch / (std::string("0001_") + f))) << f;
  }
}

// The channel plane's rain tracer at 60 s steps, where the outlet node passes
// on more water in a step than it holds at peak: the node's water leaves
// through its downstream face at its concentration, so it holds the rain's
// 5000 g/m3 in every row from 20 min, and the outlet's mass is five times
// the discharge. Before, the water the outlet discharged left the node as a
// pending amount that could take no more than the node held at the step's
// start: the rest waited, the node's mass piled up to 9,720 g/m3 and then
// ran down to 1,584 g/m3 as its water fell (at 5 and 30 s steps it stayed at
// 5000).
TEST(ChannelConstituentRun, TheOutletNodeLetsItsWaterGoAtItsConcentrationAtLongSteps) {
  scratch_dir dir;
  copy_channel_tracer_plane(dir, "");
  write_file(dir / "p.prj", with_card(read_file(dir / "p.prj"), "TIMESTEP", "60"));
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  int rows = 0;
  for (const std::string& line : lines_of(read_file(dir / "con.out"))) {
    std::istringstream in(line);
    double minutes = 0, conc = 0;
    if (!(in >> minutes >> conc) || minutes < 20.0) continue;
    EXPECT_NEAR(conc, 5000.0, 1e-3) << minutes << " min";
    ++rows;
  }
  EXPECT_GT(rows, 90);
  const std::string summary = read_file(dir / "summary.txt");
  const double discharge = figure(summary, "Total amount of discharge=");
  EXPECT_GT(discharge, 400.0);
  const std::string channels = summary.substr(summary.find("Initial Mass in Channels"));
  EXPECT_NEAR(figure(channels, "Outlet mass flux"), 5.0 * discharge, 0.03);  // the discharge to 0.01 m3
  EXPECT_NEAR(figure(channels, "Dissolved mass balance error"), 0.0, 1e-4);
}

// The channel constituents do not yet follow the mass of withdrawn water: a
// withdrawal (a negative point discharge) beside them is refused before the
// run, in the file's head as in any timed change, naming the point, the
// file, the line and the value, with no step run and no output written
// (before, the run took the water and left its mass, 5.9 % of a drawn
// valley's channel mass made; then a timed change was refused only when it
// fell due, after 360 progress lines and the outputs up to then). So is a
// nested run's stream boundary series that goes negative (before, it stopped
// a run on a dry node with "The channel routing time step is getting really
// small", and took the water without its mass where the node held some).
// So is a concentration below 0, in the head as in a timed change (before,
// -20 g/m3 ran with every constituent row at 0.00, exit 0, and left a
// hotstart that the continued run refused).
TEST(ChannelConstituentRun, AWithdrawalOrANegativeConcentrationBesideChannelConstituentsIsRefused) {
  struct refused_case {
    const char* point_file;
    const char* message;
    double nested = 0.0;  // m3/s of a stream boundary series at link 1, node 10 (0: none)
  } cases[] = {
      {"NUMPT 2\nPOINT 1 1 3.5 20.0\nPOINT 10 1 -0.5 0.0\nNRPDS 0\n",
       "Error: POINT 10 1 in the channel point source file pt.txt, line 3: the discharge -0.5 m3/s is a "
       "withdrawal"},
      {"NUMPT 1\nPOINT 1 1 3.5 20.0\nNRPDS 1\nINPUT 2010 7 1 10 0\n-0.5 20.0\n",
       "Error: point 1 in the channel point source file pt.txt, line 5: the discharge -0.5 m3/s is a "
       "withdrawal"},
      {"NUMPT 2\nPOINT 1 1 3.5 20.0\nPOINT 10 1 0.0 0.0\nNRPDS 2\nINPUT 2010 7 1 10 0\n3.0 20.0 0.0 0.0\n"
       "INPUT 2010 7 1 11 0\n3.0 20.0\n-0.2 0.0\n",
       "Error: point 2 in the channel point source file pt.txt, line 9: the discharge -0.2 m3/s is a "
       "withdrawal"},
      {"NUMPT 1\nPOINT 1 1 3.5 20.0\nNRPDS 0\n",
       "Error: stream boundary input 0 (time series wd) gives -0.5 m3/s, a withdrawal, and the channel "
       "constituents (CHAN_CON_TRANS or NUTRIENTS) do not yet take the mass of withdrawn water",
       -0.5},
      {"NUMPT 1\nPOINT 1 1 3.5 -20\nNRPDS 0\n",
       "Error: POINT 1 1 in the channel point source file pt.txt, line 2: the concentration -20 g/m3 of "
       "constituent 1 is below 0."},
      {"NUMPT 2\nPOINT 1 1 3.5 20.0\nPOINT 10 1 0.0 0.0\nNRPDS 2\nINPUT 2010 7 1 10 0\n3.0 20.0 0.0 0.0\n"
       "INPUT 2010 7 1 11 0\n3.0 20.0\n0.2 -1e-3\n",
       "Error: point 2 in the channel point source file pt.txt, line 9: the concentration -0.001 g/m3 of "
       "constituent 1 is below 0."}};
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.point_file);
    scratch_dir dir;
    for (const auto& e : fs::directory_iterator(data_dir() / "channel_runs" / "strip"))
      fs::copy_file(e.path(), dir / e.path().filename());
    write_file(dir / "pt.txt", c.point_file);
    if (c.nested != 0.0) add_stream_boundary_series(dir.path(), "p.prj", "1 10", c.nested);
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("elapsed time"), std::string::npos) << r.out;
  }
}

// A steady reach: 3.5 m3/s at 20 g/m3 into the head of a 30-node link at
// normal depth, decaying at 2e-4 /s, reaches the outlet node at 20 e^(-k V/Q)
// with V the water the channels hold (the travel time is V/Q); the budget of
// the channel closes with point mass = outlet flux + decay + final mass.
TEST(ChannelConstituentRun, SteadyReachDeliversItsInflowDecayedOverTheTravelTime) {
  scratch_dir dir;
  for (const auto& e : fs::directory_iterator(data_dir() / "channel_runs" / "strip"))
    fs::copy_file(e.path(), dir / e.path().filename());
  write_file(dir / "outlet.loc", "1\n1 30\n");
  write_file(dir / "p.prj", read_file(dir / "p.prj") +
                                "IN_HYD_LOCATION outlet.loc\nOUT_HYD_LOCATION hyd.out\nOUT_CON_LOCATION con.out\n"
                                "ALL_CONTAM_OUTPUT\n");
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string summary = read_file(dir / "summary.txt");
  const double volume = figure(summary, "Final volume in channels=");
  ASSERT_GT(volume, 3000.0) << summary;
  const double k = 17.28 / 86400.0, q = 3.5;
  const double expected = 20.0 * std::exp(-k * volume / q);
  int rows = 0;
  double last_conc = 0;
  for (const std::string& line : lines_of(read_file(dir / "con.out"))) {
    std::istringstream in(line);
    double minutes = 0, conc = 0;
    if (!(in >> minutes >> conc) || minutes < 120.0) continue;
    EXPECT_NEAR(conc, expected, 0.002 * expected) << minutes << " min";
    last_conc = conc;
    ++rows;
  }
  EXPECT_EQ(rows, 31);
  const size_t channel_run = summary.find("Initial Mass in Channels");
  ASSERT_NE(channel_run, std::string::npos) << summary;
  const std::string channels = summary.substr(channel_run);
  // The link/node files of the contaminant: the last block's outlet node
  // holds the concentration of the location file, and the node masses add
  // up to the channel's final mass.
  const std::vector<double> conc = last_linknode_values(read_file(dir / "tracer.chan.conc"));
  const std::vector<double> mass = last_linknode_values(read_file(dir / "tracer.chan.mass"));
  ASSERT_EQ(conc.size(), 30u);
  ASSERT_EQ(mass.size(), 30u);
  EXPECT_NEAR(conc[29], last_conc, 1e-5);
  double total = 0;
  for (double m : mass) total += m;
  EXPECT_NEAR(total / 1000.0, figure(channels, "Final Mass in Channels"), 0.01);
  const double point = figure(channels, "Point source mass gain");
  EXPECT_NEAR(point, 3.5 * 20.0 * 9000.0 / 1000.0, 1e-6);
  EXPECT_NEAR(figure(channels, "Outlet mass flux") + figure(channels, "Mass decay loss") +
                  figure(channels, "Final Mass in Channels"),
              point, 0.02);
}

// The 3 x 5 grid of 10 m: a channel link of 6 nodes down row 2 (bed 100.5
// to 100.0) into a lake link over cells (3,1)-(3,3), eroding Green-Ampt soil
// whose contaminant (10,000 mg/kg) sorbs to the sediment (PARTITION 50),
// 60 mm/h for 30 min, a run of `minutes`.
void write_attached_lake(const scratch_dir& dir, int minutes) {
  write_lake_network(dir.path());
  const std::string soil = write_eroding_tracer_soil(dir.path());
  std::string p = read_file(dir / "p.prj");
  for (const auto& [card, v] : std::vector<std::pair<std::string, std::string>>{
           {"TOT_TIME", std::to_string(minutes)}, {"TIMESTEP", "10"}, {"RAIN_INTENSITY", "60"}, {"RAIN_DURATION", "30"}})
    p = with_card(p, card, v);
  write_file(dir / "p.prj", p + soil + "MAPPING_TABLE map.cmt\nOV_CON_TRANS\nCHAN_CON_TRANS\n");
}

// The Tracer's lake blocks of a summary, the event's and the run's, each
// up to the next block heading (empty when missing).
struct lake_blocks {
  std::string event, run;
};
lake_blocks tracer_lake_blocks(const std::string& s) {
  const std::string heading = "Lake Contaminant Transport Summary for Tracer \n";
  const auto block = [&](const std::string& amounts) {
    const size_t at = s.find(heading + amounts);
    return at == std::string::npos ? std::string()
                                   : s.substr(at, s.find("Summary for", at + heading.size()) - at);
  };
  return {block("Amounts are total mass for event"), block("Amounts are total for simulations")};
}

// The lake's run-total budget counts the attached mass released into its
// water, as its event budget does, and closes.
TEST(ChannelConstituentRun, ALakeBooksTheAttachedExchangeOverTheRun) {
  scratch_dir dir;
  write_attached_lake(dir, 120);
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string s = read_file(dir / "summary.txt");
  const auto [event_block, run_block] = tracer_lake_blocks(s);
  ASSERT_FALSE(event_block.empty() || run_block.empty()) << s;
  const double event_exchange = figure_after_leader(event_block, "Exchange with attached");
  EXPECT_GT(event_exchange, 0.05) << "attached mass was released in the lake";
  EXPECT_EQ(figure(run_block, "Exchange with attached"), event_exchange) << run_block;
  EXPECT_NEAR(figure(run_block, "Contam mass balance error"), 0.0, 0.001) << run_block;
}

// The sediment that enters the lake takes its attached contaminant along,
// from the cells as from the channel, and the sediment that settles in the
// lake takes its share down to the lake bed: the attached mass the lake
// received is what it released into its water plus what it still holds,
// and the settled share is the settled volume of every step at the lake's
// attached concentration. Before, the settled volumes were booked away
// before the lake read them, so nothing settled (0 of 33 g) and the whole
// load was released as dissolved mass (0.14 kg), and the sediment the
// cells gave the lake (3.9 l) carried none of its 64 g.
TEST(ChannelConstituentRun, TheLakeBooksTheAttachedMassItReceivedAndWhatSettled) {
  scratch_dir dir;
  write_attached_lake(dir, 120);
  double expected_settled = 0.0;  // g
  std::vector<double> seen(8, 0.0);
  kavro::run_plan plan = kavro::default_run_plan();
  const kavro::driver_step settling{
      "settled attached mass",
      [&](kavro::main_state& ms, const kavro::run_call&) {
        if (ms.lake_sed_contam_conc.empty() || ms.GLOBAL_SS_vol_lake_settled.empty()) return;
        for (int m = 1; m <= ms.n_fine_classes; ++m) {
          const double run_total = ms.GLOBAL_SS_vol_lake_settled[1][m];
          expected_settled += (run_total - seen[m]) * ms.lake_sed_contam_conc[1][1][ms.ov_sed->sed_class[m]];
          seen[m] = run_total;
        }
      },
      true,
      {}};
  for (size_t k = 0; k < plan.loop_steps.size(); ++k)
    if (plan.loop_steps[k].name == "chan_route_step") {
      plan.loop_steps.insert(plan.loop_steps.begin() + static_cast<long>(k) + 1, settling);
      break;
    }
  double settled = -1.0, from_cells = -1.0, from_channel = -1.0, released = -1.0, held = -1.0;
  plan.final_summary = [&](kavro::main_state& ms) {
    kavro::default_run_plan().final_summary(ms);
    settled = ms.lake_settled_sed_mass[1][1];
    from_cells = ms.OV_LAKE_SED_CONTAM_MASS[1];
    from_channel = ms.CHAN_LAKE_SED_CONTAM_MASS[1];
    released = ms.lake_sed_contam_source_total[1];
    held = kavro::lake_attached_mass(ms, 1);
  };
  std::string console;
  const kavro::run_outcome out = run_plan_in(dir.path(), plan, console);
  ASSERT_FALSE(out.stopped_on_error) << console;
  EXPECT_GT(expected_settled, 20.0);
  EXPECT_NEAR(settled, expected_settled, 1e-9 * expected_settled);
  EXPECT_GT(from_cells, 0.03);
  EXPECT_GT(from_channel, 0.1);
  EXPECT_NEAR(from_cells + from_channel, released + held, 1e-9 * (from_cells + from_channel));
  EXPECT_NEAR(held, settled / 1000.0, 0.002) << "what is still afloat";
  const std::string s = read_file(dir / "summary.txt");
  const auto [event_block, run_block] = tracer_lake_blocks(s);
  ASSERT_FALSE(event_block.empty() || run_block.empty()) << s;
  const double in_cells = figure(run_block, "Attached inflow from overland");
  const double in_channel = figure(run_block, "Attached inflow from channels");
  EXPECT_EQ(in_cells, std::round(from_cells * 100.0) / 100.0) << run_block;
  EXPECT_EQ(in_channel, std::round(from_channel * 100.0) / 100.0) << run_block;
  EXPECT_NEAR(in_cells + in_channel - figure(run_block, "Exchange with attached") -
                  figure(run_block, "Attached in lake sediment"),
              0.0, 0.0151)
      << run_block;
  EXPECT_NEAR(figure(run_block, "Attached mass balance error"), 0.0, 0.0001) << run_block;
  EXPECT_NEAR(figure(run_block, "Contam mass balance error"), 0.0, 0.0001) << run_block;
  // The cells' side of the same mass (the surface's event block) and the
  // lake's event block.
  const size_t overland = s.find("Overland Contaminant Transport Summary for Tracer");
  ASSERT_NE(overland, std::string::npos) << s;
  EXPECT_EQ(figure_after_leader(s.substr(overland), "Attached entering lakes"), in_cells);
  EXPECT_EQ(figure_after_leader(event_block, "Overland inflow"), in_cells) << event_block;
  EXPECT_EQ(figure_after_leader(event_block, "Channel inflow"), in_channel) << event_block;
}

// Checks that every balance of a summary (a "... balance error ... percent"
// line) closes to 0.001 %; returns how many there were.
int budgets_closed(const std::string& summary) {
  int budgets = 0;
  for (const std::string& line : lines_of(summary)) {
    const size_t at = line.find("balance error");
    if (at == std::string::npos || line.find("percent") == std::string::npos) continue;
    const size_t from = line.find_first_not_of(". ", at + 13);
    EXPECT_NEAR(std::strtod(line.c_str() + from, nullptr), 0.0, 0.001) << line;
    ++budgets;
  }
  return budgets;
}

// The global row of the eroding lake project closes whenever the run ends:
// in the rain (sediment afloat on the cells), while the cells dry, and
// after. It counts the contaminant the lake's sediment still holds, the
// surface's attached mass as the cells hold it (not as the class
// concentrations of the last split read it), and the channel gains from
// the cells no more than they gave: a cell that dried before the channel's
// share of its mass was taken gives what it has and the channel gives the
// rest back. Before, the row missed by the lake's attached mass (0.0091 %
// at 30 min, 0.0037 % at 60) and the channel gained 0.03 g the cells never
// gave.
TEST(ChannelConstituentRun, TheGlobalRowOfAnErodingLakeProjectClosesAtAnyEnd) {
  for (const int minutes : {30, 34, 60}) {
    if (sanitized_build && minutes != 34) continue;  // the end between two steps
    SCOPED_TRACE(minutes);
    scratch_dir dir;
    write_attached_lake(dir, minutes);
    double to_stream = -1.0, from_cells = -1.0, in_lake = -1.0;
    kavro::run_plan plan = kavro::default_run_plan();
    plan.final_summary = [&](kavro::main_state& ms) {
      kavro::default_run_plan().final_summary(ms);
      to_stream = ms.OV_QLAT_MASS[1];  // with what is still on its way
      from_cells = ms.chan_ov_mass_total[1];
      in_lake = kavro::lake_attached_mass(ms, 1);
    };
    std::string console;
    const kavro::run_outcome out = run_plan_in(dir.path(), plan, console);
    ASSERT_FALSE(out.stopped_on_error) << console;
    EXPECT_GT(from_cells, 2.0);
    EXPECT_GT(in_lake, 0.005) << "the lake's sediment holds contaminant";
    EXPECT_NEAR(from_cells, to_stream, 1e-9 * from_cells);
    const std::string s = read_file(dir / "summary.txt");
    const size_t global = s.find("Contaminant Transport Global Summary for Contaminant     1");
    ASSERT_NE(global, std::string::npos) << s;
    const std::string row = s.substr(global);
    EXPECT_EQ(figure(row, "Total initial mass"), 218.62) << row;
    EXPECT_NEAR(figure(row, "Contam mass balance error"), 0.0, 0.0001) << row;
    EXPECT_EQ(figure(s, "Attached in lake sediment"), std::round(in_lake * 100.0) / 100.0) << s;
    EXPECT_GE(budgets_closed(s), 10);
  }
}

// The books of an eroding project whose contaminant sorbs to the sediment,
// over the settings that broke: {Green-Ampt, redistribution} x {no channel,
// one channel link, the channel lake} x {soil constituents on, off}, each
// ending in the rain (30 min) and an hour after it (90 min), with 2 g/m3 of
// it in the rain. Every block of the summary closes, the global row
// included (before: with the lake and without soil constituents, the land
// store under the lake's cells was left out of the run's final mass, 13.3 %).
TEST(ChannelConstituentRun, EveryBlockOfAnErodingProjectClosesWhateverItsSettings) {
  for (const char* channel : {"none", "link", "lake"}) {
    for (const bool redist : {false, true}) {
      for (const bool soil : {true, false}) {
        for (const int minutes : {30, 90}) {
          if (sanitized_build && minutes == 90) continue;  // the 30 min run's paths, three times as long
          SCOPED_TRACE(std::string(channel) + (redist ? ", redistribution" : ", Green-Ampt") +
                       (soil ? ", soil constituents" : "") + ", " + std::to_string(minutes) + " min");
          scratch_dir dir;
          write_attached_lake(dir, minutes);
          std::string p = read_file(dir / "p.prj");
          if (std::string(channel) != "lake") {
            // The fixture's own channel link and ground.
            for (const char* f : {"chan.txt", "elevation.asc"})
              fs::copy_file(data_dir() / "channel" / "run" / f, dir / f, fs::copy_options::overwrite_existing);
          }
          if (std::string(channel) == "none")
            for (const char* card : {"CHAN_EXPLIC", "CHANNEL_INPUT", "STREAM_CELL", "READ_CHAN_HOTSTART", "CHAN_CON_TRANS"})
              p = without_card(p, card);
          if (redist) {
            p.replace(p.find("GREEN_AMPT\n"), 11, "INF_REDIST\nPORE_INDEX pi.asc\nRESIDUAL_SAT rs.asc\n");
            write_grid(dir / "pi.asc", 3, 5, 10.0, [](int, int) { return 0.25; }, "%.2f");
            write_grid(dir / "rs.asc", 3, 5, 10.0, [](int, int) { return 0.05; }, "%.2f");
          }
          if (!soil) p = without_card(p, "SOIL_CON_TRANS");
          write_file(dir / "p.prj", p);
          std::string table = read_file(dir / "map.cmt");
          table.replace(table.find("PRECIP_CONC 0"), 13, "PRECIP_CONC 2");
          write_file(dir / "map.cmt", table);
          const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
          ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
          const std::string s = read_file(dir / "summary.txt");
          EXPECT_GE(budgets_closed(s), 8);
          EXPECT_GT(figure(s.substr(s.find("Global Summary")), "Precipitation inputs"), 0.0) << s;
        }
      }
    }
  }
}

// Every size class of the eroding lake project closes over the land,
// judged against the sediment the cells eroded, when the lake rises over
// cells that eroded or laid sediment down before it came and lets its own
// suspended sediment settle on them: the land keeps what its cells did
// before the lake covered them, and what the lake settled there is the
// lake's. Before, the land left the lake's cells out entirely (their own
// earlier deposits lost) while the lake counted what settled on them.
TEST(ChannelConstituentRun, EverySedimentClassClosesOverTheLandWhenTheLakeSpreads) {
  struct row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> cards;
  };
  const row rows[] = {
      {"the fixture's storm", {}},
      {"explicit overland scheme, 7 s steps", {{"OVERTYPE", "1"}, {"TIMESTEP", "7"}}},
      {"a storm that floods the lake's upper cell", {{"RAIN_INTENSITY", "150"}, {"RAIN_DURATION", "45"}}},
      {"the same storm, explicit, 20 s steps",
       {{"RAIN_INTENSITY", "150"}, {"RAIN_DURATION", "45"}, {"OVERTYPE", "1"}, {"TIMESTEP", "20"}}},
  };
  for (const row& r : rows) {
    // The flooding storm under each scheme reaches the paths of the calmer rows.
    if (sanitized_build && (r.cards.empty() || r.cards[0].first != "RAIN_INTENSITY")) continue;
    SCOPED_TRACE(r.what);
    scratch_dir dir;
    // An hour, a quarter of an hour after the flooding storm: the lake has
    // spread over the cells and the run ends with them under it.
    write_attached_lake(dir, 60);
    std::string p = read_file(dir / "p.prj");
    for (const auto& [card, v] : r.cards) p = with_card(p, card, v);
    write_file(dir / "p.prj", p);
    const run_result out = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
    const std::string s = read_file(dir / "summary.txt");
    const size_t at = s.rfind("Overland Sediment Summary");
    ASSERT_NE(at, std::string::npos) << s;
    const std::string land = s.substr(at);
    for (const char* c : {"1", "2"}) {
      const std::string cls = std::string("sediment ") + c;
      const double eroded = figure(land, "Total " + cls + " eroded from surface:");
      EXPECT_GT(eroded, 1e-4) << land;
      EXPECT_LT(std::fabs(figure(land, "Mass balance error for " + cls)), 0.01) << land;
    }
    EXPECT_GT(figure(s, "Total wash-load settled in lakes:"), 0.0) << s;
  }
}

// The eroding lake's books, its attached mass included, are the same on 1
// and 4 threads and in both runs of a batch.
TEST(ChannelConstituentRun, AnErodingLakeWritesTheSameSummaryOnAnyThreadCount) {
  three_ways runs;
  ASSERT_NO_FATAL_FAILURE(run_three_ways(runs, [](const scratch_dir& dir, const std::string& threads) {
    write_attached_lake(dir, sanitized_build ? 20 : 60);
    write_file(dir / "p.prj", read_file(dir / "p.prj") + threads);
  }));
  const std::string s = without_timing(read_file(runs.one / "summary.txt"));
  EXPECT_GT(figure(s, "Attached inflow from overland"), 0.0) << s;
  EXPECT_EQ(s, without_timing(read_file(runs.many / "summary.txt")));
  EXPECT_EQ(s, without_timing(read_file(runs.batch / "0000_summary.txt")));
  EXPECT_EQ(s, without_timing(read_file(runs.batch / "0001_summary.txt")));
}

TEST(ChannelConstituentRun, ConOutputThatCannotBeCreatedStopsTheRun) {
  scratch_dir dir;
  copy_channel_tracer_plane(dir, "");
  fs::create_directory(dir / "con_output");
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Can't open con_output to write channel contam data "), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir / "summary.txt") && read_file(dir / "summary.txt").find("Global Transport") !=
                                                       std::string::npos);
}

// A long-term valley (tests/data/lake_attached_roundoff: snow, layered soil,
// groundwater, a sewer, erosion with attached tracer, a channel lake) whose
// lake takes in only some 1.7e-14 kg of attached tracer over the run: what
// the lake then held and released differs from it by round-off, and its
// run block read "Attached mass balance error 6.0193 percent". Below a
// milligram the attached budgets give no error percentage; the run's other
// budgets close. Without SOIL_EROSION nothing is attached, but the routing
// added each node's and the lake's dissolved mass to their totals at every
// step with no split to take it out again, and the global row counted the
// lake's growing total as attached mass: "Contam mass balance error
// -911.8115 percent".
TEST(ChannelConstituentRun, ALakeWithARoundOffAttachedBudgetReadsNoError) {
  for (const bool eroding : {true, false}) {
    scratch_dir dir;
    for (const auto& e : fs::directory_iterator(data_dir() / "lake_attached_roundoff"))
      fs::copy_file(e.path(), dir / e.path().filename());
    if (!eroding) {
      const std::string prj = read_file(dir / "run.prj");
      ASSERT_NE(without_card(prj, "SOIL_EROSION"), prj);
      write_file(dir / "run.prj", without_card(prj, "SOIL_EROSION"));
    }
    const run_result r =
        run_program(kavro_binary(), {"run.prj"}, dir.path(), "", {"OMP_WAIT_POLICY=passive"});
    ASSERT_EQ(r.exit_code, 0) << eroding << r.out << r.err;
    const std::string s = read_file(dir / "summary.txt");
    const auto [event_block, run_block] = tracer_lake_blocks(s);
    ASSERT_FALSE(run_block.empty()) << s;
    EXPECT_EQ(figure(run_block, "Attached mass balance error"), 0.0) << run_block;
    EXPECT_NEAR(figure(run_block, "Contam mass balance error"), 0.0, 1e-4) << run_block;
    EXPECT_NEAR(figure(s, "Overall mass balance error ="), 0.0, 1e-4) << s;
    const size_t global = s.find("Contaminant Transport Global Summary for Contaminant     1");
    ASSERT_NE(global, std::string::npos) << s;
    EXPECT_NEAR(figure(s.substr(global), "Contam mass balance error"), 0.0, 1e-3)
        << eroding << s.substr(global);
  }
}

}  // namespace
