// The files a run leaves for the next one: hotstart values read back to the
// very doubles the run ended with, the channel hotstart holds exactly the
// lines its reader reads, and one file that cannot be opened costs only
// itself.
#include "output/hotstart_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../framework/event_test_support.h"
#include "channel/channel_steps.h"
#include "channel/link_kinds.h"
#include "framework/file_fingerprint.h"
#include "framework/file_wrapper.h"
#include "framework/readers.h"
#include "framework/run_clock.h"
#include "input/ascii_map.h"
#include "input/cell_loaders.h"
#include "output/carried_state.h"
#include "overland/overland_solver_state.h"
#include "test_support.h"

namespace kavro {
namespace {

using kavro_test::read_file;

void write_file_text(const std::string& name, const std::string& text) { kavro_test::write_file(name, text); }

class HotstartFiles : public testing::Test {
 protected:
  void SetUp() override {
    ms = fresh_record();
    started_in = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
  }
  void TearDown() override {
    std::filesystem::current_path(started_in);
    error_rec.code = error_rec.stop = 0;
  }
  // Five cells of 10 m in one row.
  static std::unique_ptr<main_state> fresh_record() {
    auto r = new_record();
    make_cells(*r, 5, 10.0);
    r->grid_rows = 1;
    r->grid_cols = 5;
    r->map_north = 10.0;
    r->map_south = 0.0;
    r->map_east = 50.0;
    r->map_west = 0.0;
    r->soil_moisture.allocate(5);
    return r;
  }

  kavro_test::scratch_dir dir;
  std::filesystem::path started_in;
  std::unique_ptr<main_state> ms;
};

TEST_F(HotstartFiles, OverlandAndSoilMoistureValuesReadBackBitwise) {
  const double depths[] = {1.0 / 3.0, 1e-7, 0.005, 0.0, 101.9};
  for (long k = 1; k <= 5; ++k) {
    ms->ov_depth[k] = depths[k - 1];
    ms->soil_moisture[k] = 0.45 - depths[k - 1] / 1000.0;
  }
  ms->project_params.use_write_ov_hotstart = 1;
  ms->project_params.write_ov_hotstart = "end.hot";
  ms->project_params.use_write_sm_hotstart = 1;
  ms->project_params.write_sm_hotstart = "end.sm";
  const std::string console = printed_by([&] { write_end_of_run_files(*ms); });
  EXPECT_EQ(console, "");
  EXPECT_EQ(error_rec.stop, 0);
  const std::string text = read_file(dir / "end.hot");
  EXPECT_NE(text.find("0.3333333333333333 1e-07 0.005 0 101.9 \n"), std::string::npos) << text;

  for (const char* name : {"end.hot", "end.sm"}) {
    auto next = fresh_record();
    file_wrapper f;
    ASSERT_TRUE(f.open(name, "r"));
    dvec values{"values"};
    values.allocate(5);
    read_cell_map(*next, f, name, map_reals_a, &values, nullptr);
    ASSERT_EQ(error_rec.code, 0) << name;
    const dvec& expected = std::string(name) == "end.hot" ? ms->ov_depth : ms->soil_moisture;
    for (long k = 1; k <= 5; ++k) EXPECT_EQ(values[k], expected[k]) << name << " cell " << k;
  }
}

// Under Green-Ampt the soil-moisture hotstart carries the infiltrated depth
// beside it, and the reader of the hotstart takes it back bitwise; without
// the companion the reader says so once and starts from none.
TEST_F(HotstartFiles, InfiltratedDepthTravelsWithTheSoilMoistureHotstart) {
  ms->green_ampt_on = 1;
  for (long k = 1; k <= 5; ++k) {
    ms->soil_moisture[k] = 0.2;
    ms->cum_infil[k] = 0.0056437163356950 * static_cast<double>(k) / 3.0;
  }
  ms->project_params.use_write_sm_hotstart = 1;
  ms->project_params.write_sm_hotstart = "end.sm";
  write_end_of_run_files(*ms);
  for (const bool companion : {true, false}) {
    if (!companion) std::filesystem::remove(dir / "end.sm.gaf");
    auto next = fresh_record();
    next->green_ampt_on = 1;
    next->project_params.use_read_sm_hotstart = 1;
    next->project_params.read_sm_hotstart = "end.sm";
    ASSERT_TRUE(next->read_sm_hotstart_file.open("end.sm", "r"));
    const std::string console = printed_by([&] { read_soil_moisture_hotstart(*next); });
    ASSERT_EQ(error_rec.code, 0) << console;
    EXPECT_EQ(next->cum_infil_from_hotstart, companion ? 1 : 0);
    EXPECT_EQ(occurrences(console, "no infiltrated depth beside the soil moisture hotstart (end.sm.gaf)"),
              companion ? 0 : 1)
        << console;
    for (long k = 1; k <= 5; ++k) EXPECT_EQ(next->cum_infil[k], companion ? ms->cum_infil[k] : 0.0) << k;
  }
}

// The companions written with the hotstart maps list each map by its byte
// count and checksum, taken from the file as written; the set reads back as
// written, and a map changed since (a line more, a value changed, gone), a
// listing damaged or missing is refused naming the file and the line.
TEST_F(HotstartFiles, CompanionsListTheMapsWrittenWithThemAndAChangedOneIsRefused) {
  // A run of 5 s steps that ended at 10:00 on 1 July 2010.
  const auto run_of = [](main_state& r) {
    r.green_ampt_on = 1;
    r.now = 2455378.9166666665;
    r.precip_interval = r.dt_base = 5.0;
    r.dt_days = 5.0 / 86400.0;
    // Every step falls due at the run's next pass, every one of 5 s.
    for (const carried_field& f : schedule_carried_state(r).fields) {
      if (f.clock) r.*f.clock = r.now;
      if (f.real && f.interval_unit > 0.0) r.*f.real = 5.0 / f.interval_unit;
    }
  };
  run_of(*ms);
  for (long k = 1; k <= 5; ++k) {
    ms->ov_depth[k] = 0.001 * static_cast<double>(k) / 3.0;
    ms->soil_moisture[k] = 0.2 + 0.01 * static_cast<double>(k);
    ms->cum_infil[k] = 0.0056437163356950 * static_cast<double>(k) / 3.0;
  }
  auto& p = ms->project_params;
  p.use_write_ov_hotstart = p.use_write_sm_hotstart = 1;
  p.write_ov_hotstart = "end.hot";
  p.write_sm_hotstart = "end.sm";
  const std::string written = printed_by([&] { write_end_of_run_files(*ms); });
  ASSERT_EQ(error_rec.code, 0) << written;
  const struct {
    const char* companion;
    std::vector<std::pair<std::string, std::string>> listed;  // role, file
  } companions[] = {
      {"end.hot.clk", {{"depth_map", "end.hot"}}},
      {"end.sm.sst", {{"moisture_map", "end.sm"}, {"infiltrated_depth_map", "end.sm.gaf"}}},
  };
  for (const auto& c : companions) {
    SCOPED_TRACE(c.companion);
    const std::string text = read_file(c.companion);
    // The list closes the companion, each file's fingerprint its bytes'.
    std::string tail;
    for (const auto& [role, file] : c.listed) {
      const std::string bytes = read_file(file);
      ASSERT_FALSE(bytes.empty()) << file;
      tail += role + "\n" + std::to_string(bytes.size()) + " " +
              format_string("%016llx", static_cast<unsigned long long>(fnv1a64(bytes.data(), bytes.size()))) + "\n";
    }
    ASSERT_TRUE(text.ends_with(tail)) << text;
    const auto read_back = [&](main_state& r) {
      run_of(r);
      const carried_process process = std::string(c.companion).ends_with(".clk") ? schedule_carried_state(r)
                                                                                 : soil_carried_state(r);
      return read_carried_state(r, c.companion, process);
    };
    {
      auto next = fresh_record();
      bool read = false;
      const std::string said = printed_by([&] { read = read_back(*next); });
      EXPECT_TRUE(read) << said;
      EXPECT_EQ(error_rec.code, 0) << said;
    }
    const int first_listed = static_cast<int>(std::count(text.begin(), text.end() - tail.size(), '\n')) + 1;
    // Each listed file changed in turn, and the listing itself.
    for (size_t k = 0; k < c.listed.size(); ++k) {
      const std::string& file = c.listed[k].second;
      const std::string good = read_file(file);
      const std::string line = format_string("%s, line %d: %s (", c.companion, first_listed + 2 * static_cast<int>(k) + 1,
                                             file.c_str());
      for (const std::string& changed : {good + "\n", good.substr(0, good.size() - 2) + "9\n", std::string()}) {
        if (changed.empty())
          std::filesystem::remove(file);
        else
          write_file_text(file, changed);
        auto next = fresh_record();
        error_rec.code = 0;
        bool read = true;
        const std::string said = printed_by([&] { read = read_back(*next); });
        EXPECT_FALSE(read) << said;
        EXPECT_NE(said.find(line), std::string::npos) << said;
        EXPECT_NE(said.find(changed.empty() ? "(no such file) is not the" : " bytes, checksum "), std::string::npos)
            << said;
        EXPECT_NE(said.find("at the end of a run at 7/1/2010 10:00:00"), std::string::npos) << said;
        write_file_text(file, good);
      }
    }
    const struct {
      const char* label;
      std::string text;
      std::string said;
    } damaged[] = {
        {"no list", text.substr(0, text.size() - tail.size()),
         format_string("%s was written by an earlier version of kavro (no list of the files written with it)",
                       c.companion)},
        {"a checksum short of a digit", text.substr(0, text.size() - 2) + "\n",
         format_string("line %d: \"", first_listed + 2 * static_cast<int>(c.listed.size()) - 1)},
        {"a line after the list", text + "0\n",
         format_string("a line after %s, the last file", c.listed.back().first.c_str())},
    };
    for (const auto& d : damaged) {
      SCOPED_TRACE(d.label);
      write_file_text(c.companion, d.text);
      auto next = fresh_record();
      error_rec.code = 0;
      bool read = true;
      const std::string said = printed_by([&] { read = read_back(*next); });
      EXPECT_FALSE(read) << said;
      EXPECT_NE(said.find(d.said), std::string::npos) << said;
    }
    write_file_text(c.companion, text);
    error_rec.code = 0;
  }
}

// The overland solver's state beside the overland hotstart reads back to the
// same values; a damaged file is refused naming its line and changes nothing.
TEST_F(HotstartFiles, OverlandSolverStateReadsBackAndADamagedOneIsRefused) {
  ms->ov_toggle = 2;
  ms->ov_route_count = 353;
  ms->ade_change_factor = 0.25;
  ms->ade_ok_steps = 7;
  ms->ade_prev_substep = 1.0 / 3.0;
  ms->explicit_sweep_toggle = 1;
  ms->explicit_reduced_step = 0.1;
  ms->explicit_reduced_calls = 3;
  ms->explicit_reduced_active = 1;
  ms->pc_prev_outlet_vol = 1.0 / 7.0;
  ms->pc_prev_span = 20.0 / 3.0;
  ms->ov_qx.allocate(5);
  ms->ov_qy.allocate(5);
  for (long k = 1; k <= 5; ++k) {
    ms->ov_qx[k] = 1e-4 / static_cast<double>(k);
    ms->ov_qy[k] = -2.0 / 7.0 * static_cast<double>(k);
  }
  ms->project_params.use_write_ov_hotstart = 1;
  ms->project_params.write_ov_hotstart = "end.hot";
  write_end_of_run_files(*ms);
  const std::string good = read_file(dir / "end.hot.ovs");
  {
    auto next = fresh_record();
    const std::string console = printed_by([&] { read_overland_solver_state(*next, "end.hot"); });
    ASSERT_EQ(error_rec.code, 0) << console;
    EXPECT_EQ(next->ov_toggle, 2);
    EXPECT_EQ(next->ov_route_count, 353);
    EXPECT_EQ(next->ade_change_factor, 0.25);
    EXPECT_EQ(next->ade_ok_steps, 7);
    EXPECT_EQ(next->ade_prev_substep, 1.0 / 3.0);
    EXPECT_EQ(next->explicit_sweep_toggle, 1);
    EXPECT_EQ(next->explicit_reduced_step, 0.1);
    EXPECT_EQ(next->explicit_reduced_calls, 3);
    EXPECT_EQ(next->explicit_reduced_active, 1);
    EXPECT_EQ(next->pc_prev_outlet_vol, 1.0 / 7.0);
    EXPECT_EQ(next->pc_prev_span, 20.0 / 3.0);
    ASSERT_EQ(next->ov_qx.size(), 5);
    for (long k = 1; k <= 5; ++k) {
      EXPECT_EQ(next->ov_qx[k], ms->ov_qx[k]) << k;
      EXPECT_EQ(next->ov_qy[k], ms->ov_qy[k]) << k;
    }
  }
  struct damage {
    const char* from;
    const char* to;
    const char* message;
  };
  const damage cases[] = {
      {"ov_route_count 353", "ov_route_count 35x", "line 4: ov_route_count"},
      {"ade_prev_substep ", "ade_step ", "line 7: \"ade_step\" where \"ade_prev_substep\" belongs"},
      {"pc_prev_span ", "pc_span ", "line 13: \"pc_span\" where \"pc_prev_span\" belongs"},
      {"pc_prev_outlet_vol 0.14285714285714285", "pc_prev_outlet_vol x", "line 12: pc_prev_outlet_vol"},
      {"face_flows 5", "face_flows 4", "line 14: 4 face flows for a watershed of 5 cells"},
      {"face_flows 5", "face_flows 9", "line 14: the count of face flows"},
      {"-0.2857142857142857\n", "nan\n", "line 15: the face flow of cell 1"},
      // The state of one overland scheme means nothing to another.
      {"scheme ade\n", "scheme explicit\n",
       "line 1: the state of the explicit overland scheme, where this run's OVERTYPE is ade"},
      {"scheme ade\n", "", "line 1: \"carried_end\" where \"scheme\" belongs"},
  };
  for (const damage& d : cases) {
    SCOPED_TRACE(d.to);
    std::string text = good;
    const size_t at = text.find(d.from);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, std::string(d.from).size(), d.to);
    write_file_text("end.hot.ovs", text);
    auto next = fresh_record();
    const std::string console = printed_by([&] { read_overland_solver_state(*next, "end.hot"); });
    EXPECT_EQ(error_rec.stop, 1);
    EXPECT_NE(console.find("Error in overland solver state file end.hot.ovs, " + std::string(d.message)),
              std::string::npos)
        << console;
    EXPECT_EQ(next->ov_route_count, 0);
    EXPECT_EQ(next->ov_toggle, 1);
    error_rec.code = error_rec.stop = 0;
  }
  // A file cut short is refused too.
  write_file_text("end.hot.ovs", good.substr(0, good.find("face_flows")));
  auto next = fresh_record();
  const std::string console = printed_by([&] { read_overland_solver_state(*next, "end.hot"); });
  EXPECT_NE(console.find("line 14: the file ends early"), std::string::npos) << console;
}

// The state companions: every field of the soil's and the aquifer's tables,
// filled with values whose decimal texts are long, written and read into a
// fresh record, comes back bitwise; a companion of another process, grid or
// layout is refused naming its line and changes nothing.
TEST_F(HotstartFiles, CarriedStatesReadBackBitwiseAndForeignOnesAreRefused) {
  // The carried state of each soil method, then the aquifer's.
  const auto every_process = [](main_state& r) {
    std::vector<carried_process> out;
    r.soil_redist_on = 1;
    for (int main_state::*method : std::initializer_list<int main_state::*>{
             &main_state::inf_redist_on, &main_state::richards_on, &main_state::multi_layer_ga_on}) {
      r.*method = 1;
      out.push_back(soil_carried_state(r));
      r.*method = 0;
    }
    // The snow of a long-term run, whose companion holds packets and waves
    // by cell, packet and record, its frozen-ground index, the permafrost
    // soil temperatures, and what the last evapotranspiration hour left
    // (with frozen soil, the unfrozen share of the soil's water).
    r.long_term_on = r.cfgi_on = 1;
    if (r.swe.empty()) r.swe.allocate(5);
    if (r.cfgi_value.empty()) r.cfgi_value.allocate(5);
    if (r.perma_tem.empty()) r.perma_tem.allocate(3, 2);
    if (r.ground_temp.empty()) r.ground_temp.allocate(5);
    if (r.SE.empty()) r.SE.allocate(5);
    out.push_back(soil_carried_state(r));
    r.long_term_on = r.cfgi_on = 0;
    r.gw_simulation_on = 1;
    out.push_back(groundwater_carried_state(r));
    // The steps' clocks of a run with a soil zone and channels.
    r.channel_on = 1;
    out.push_back(schedule_carried_state(r));
    r.channel_on = 0;
    return out;
  };
  const auto with_every_process = [&](main_state& r) {
    for (const carried_process& p : every_process(r))
      for (const carried_field& f : p.fields) {
        if (f.cell_reals) (r.*f.cell_reals).allocate(5);
        if (f.cell_wholes) (r.*f.cell_wholes).allocate(5);
        if (f.table) (r.*f.table).allocate(3, 2);
        if (f.cube) (r.*f.cube).allocate(3, 2, 2);
      }
  };
  with_every_process(*ms);
  ms->now = 2455378.9166666665;
  ms->precip_interval = 5.0;  // the time step, which the steps' intervals are
  const double values[] = {1.0 / 3.0, 1e-7, 101.9, -2.0 / 7.0, 0.0};
  const std::vector<carried_process> processes = every_process(*ms);
  ASSERT_EQ(processes.size(), 6u);
  // A field kept by several processes takes the narrowest range any gives it.
  std::map<std::string, std::pair<double, double>> ranges;
  for (const carried_process& p : processes)
    for (const carried_field& f : p.fields) {
      auto& r = ranges.try_emplace(f.name, f.lo, f.hi).first->second;
      r = {std::max(r.first, f.lo), std::min(r.second, f.hi)};
    }
  int k = 0;
  for (const carried_process& p : processes) {
    ASSERT_FALSE(p.fields.empty()) << p.name;
    for (const carried_field& f : p.fields) {
      ++k;
      for (long i = 1; i <= 5; ++i) {
        // Within the field's range, which the reader holds it to.
        const auto [lo, hi] = ranges.at(f.name);
        double v = values[(i + k) % 5] * k;
        if (lo > -HUGE_VAL) v = lo + std::fabs(v);
        if (v > hi) v = hi * values[0];
        if (f.cell_reals) (ms.get()->*f.cell_reals)[i] = v;
        if (f.cell_wholes)
          (ms.get()->*f.cell_wholes)[i] = static_cast<int>(std::min<double>(i * k, ranges.at(f.name).second));
      }
      // Tables and cubes within the range too (a moisture from 0 to 1).
      const auto within = [&](double v) {
        const auto [lo, hi] = ranges.at(f.name);
        if (lo > -HUGE_VAL) v = lo + std::fabs(v);
        return v > hi ? hi * values[0] : v;
      };
      // (A column the table's own field leaves, as a Richards column's
      // surface node, is filled by none: it is 0.)
      if (f.table && f.last_to < 0)
        for (long a = 1; a <= 3; ++a)
          for (long b = 1; b <= 2; ++b) (ms.get()->*f.table)[a][b] = within(values[(a + b + k) % 5] / k);
      if (f.cube)
        for (long a = 1; a <= 3; ++a)
          for (long b = 1; b <= 2; ++b)
            for (long c = 1; c <= 2; ++c)
              (ms.get()->*f.cube)[a][b][c] = within(values[(a + b + c + k) % 5] * (k + c));
      // An interval is one the run steps at; the time step stays the run's.
      if (f.real && f.interval_unit > 0.0) ms.get()->*f.real = ms->precip_interval / f.interval_unit;
      if (f.real && f.interval_unit == 0.0 && !f.belongs_to_run) ms.get()->*f.real = values[k % 5] + 40000.0;
      // A whole number within its range too (a flag is 0 or 1).
      if (f.whole) ms.get()->*f.whole = static_cast<int>(std::min<double>(k, ranges.at(f.name).second));
      if (f.clock) ms.get()->*f.clock = ms->now + k / 86400.0;
    }
  }
  // The soil column's water is its two layers'.
  for (long i = 1; i <= 5; ++i) ms->soil_column_water_cm[i] = ms->soil_water_cm[i] + ms->soil_water2_cm[i];
  for (const carried_process& p : processes) {
    SCOPED_TRACE(p.name);
    const std::string name = std::string("end.") + p.name;
    ASSERT_TRUE(write_carried_state(*ms, name, p));
    auto next = fresh_record();
    with_every_process(*next);
    next->now = ms->now;
    next->precip_interval = ms->precip_interval;  // the time step the clocks count
    const std::string console = printed_by([&] { EXPECT_TRUE(read_carried_state(*next, name, p)); });
    ASSERT_EQ(error_rec.code, 0) << console;
    for (const carried_field& f : p.fields) {
      SCOPED_TRACE(f.name);
      for (long i = 1; i <= 5; ++i) {
        if (f.cell_reals) {
          EXPECT_EQ((next.get()->*f.cell_reals)[i], (ms.get()->*f.cell_reals)[i]);
        }
        if (f.cell_wholes) {
          EXPECT_EQ((next.get()->*f.cell_wholes)[i], (ms.get()->*f.cell_wholes)[i]);
        }
      }
      if (f.table) {
        for (long a = 1; a <= 3; ++a)
          for (long b = 1; b <= 2; ++b) EXPECT_EQ((next.get()->*f.table)[a][b], (ms.get()->*f.table)[a][b]);
      }
      if (f.cube) {
        for (long a = 1; a <= 3; ++a)
          for (long b = 1; b <= 2; ++b)
            for (long c = 1; c <= 2; ++c)
              EXPECT_EQ((next.get()->*f.cube)[a][b][c], (ms.get()->*f.cube)[a][b][c]);
      }
      if (f.real) {
        EXPECT_EQ(next.get()->*f.real, ms.get()->*f.real);
      }
      if (f.whole) {
        EXPECT_EQ(next.get()->*f.whole, ms.get()->*f.whole);
      }
      // A clock comes back as the same time from now.
      if (f.clock) {
        EXPECT_EQ(seconds_between(next->now, next.get()->*f.clock), seconds_between(ms->now, ms.get()->*f.clock));
      }
    }
  }
  // Damaged or foreign companions.
  ASSERT_EQ(processes[0].name, "INF_REDIST");
  const std::string good = read_file(dir / "end.INF_REDIST");
  struct damage {
    const char* from;
    const char* to;
    const char* message;
  };
  const damage cases[] = {
      {"INF_REDIST EVENT\n", "GREEN_AMPT EVENT\n",
       "line 2: the state of GREEN_AMPT EVENT where this run's is INF_REDIST EVENT"},
      // A long-term run's state is no event run's.
      {"INF_REDIST EVENT\n", "INF_REDIST LONG_TERM\n",
       "line 2: the state of INF_REDIST LONG_TERM where this run's is INF_REDIST EVENT"},
      {"cells\n5\n", "cells\n6\n", "line 5: 6 cells where the watershed has 5"},
      {"redist_theta1\n", "redist_theta\n", "line 8: \"redist_theta\" where \"redist_theta1\" belongs"},
      {"iter_n\n", "iter_n\n1.5 ", "line 23: the value 1.5 is not a whole number"},
      {"infil_step\n", "infil_step\n1 ", "line 29: more than the 1 values the run holds"},
  };
  for (const damage& d : cases) {
    SCOPED_TRACE(d.to);
    std::string text = good;
    const size_t at = text.find(d.from);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, std::string(d.from).size(), d.to);
    write_file_text("end.INF_REDIST", text);
    auto next = fresh_record();
    with_every_process(*next);
    const std::string console = printed_by([&] { EXPECT_FALSE(read_carried_state(*next, "end.INF_REDIST", processes[0])); });
    EXPECT_EQ(error_rec.stop, 1);
    EXPECT_NE(console.find("Error in hotstart companion end.INF_REDIST, " + std::string(d.message)), std::string::npos)
        << console;
    EXPECT_EQ(next->redist_theta1[1], 0.0);
    EXPECT_EQ(next->infil_step, 0);
    error_rec.code = error_rec.stop = 0;
  }
  // The last evapotranspiration hour's rates are no less than none, and the
  // unfrozen share of the soil's water is a share: a value beyond is
  // refused, naming the line, the field, the cell and the value, and
  // nothing is set.
  const carried_process& long_term = processes[3];
  const std::string long_term_file = "end." + long_term.name;
  const std::string long_term_text = read_file(dir / long_term_file);
  struct beyond {
    const char* field;
    const char* value;
    const char* message;
  };
  for (const beyond& b : {beyond{"pot_et", "-1", "pot_et of cell 1 is -1, below 0"},
                          beyond{"pot_aet", "inf", "the value inf is not a finite number"},
                          beyond{"SE", "1.5", "SE of cell 1 is 1.5, outside 0 to 1"}}) {
    SCOPED_TRACE(b.field);
    const size_t at = long_term_text.find("\n" + std::string(b.field) + "\n");
    ASSERT_NE(at, std::string::npos) << long_term_text;
    const size_t values_at = at + std::string(b.field).size() + 2;
    const int line = static_cast<int>(std::count(long_term_text.begin(), long_term_text.begin() + values_at, '\n')) + 1;
    write_file_text(long_term_file, long_term_text.substr(0, values_at) + b.value +
                                        long_term_text.substr(long_term_text.find(' ', values_at)));
    auto next = fresh_record();
    with_every_process(*next);
    next->now = ms->now;
    next->precip_interval = ms->precip_interval;
    const std::string console = printed_by([&] { EXPECT_FALSE(read_carried_state(*next, long_term_file, long_term)); });
    EXPECT_EQ(error_rec.stop, 1);
    EXPECT_NE(console.find("Error in hotstart companion " + long_term_file + ", line " + std::to_string(line) + ": " +
                           b.message),
              std::string::npos)
        << console;
    EXPECT_EQ(next->pot_et[1], 0.0);
    EXPECT_EQ(next->SE[1], 0.0);
    error_rec.code = error_rec.stop = 0;
  }
  // The frost index's day is the sum of 24 hourly temperatures: a day at
  // -15.28 C sums to -366.8 and is read back; only a sum below 24 hours at
  // absolute zero is refused.
  for (const auto& [sum, taken] : {std::pair{"-366.80625413731332", true}, std::pair{"-6555.6", false}}) {
    SCOPED_TRACE(sum);
    const size_t at = long_term_text.find("\ndaily_temp\n");
    ASSERT_NE(at, std::string::npos) << long_term_text;
    const size_t values_at = at + std::string("\ndaily_temp\n").size();
    write_file_text(long_term_file, long_term_text.substr(0, values_at) + sum +
                                        long_term_text.substr(long_term_text.find(' ', values_at)));
    auto next = fresh_record();
    with_every_process(*next);
    next->now = ms->now;
    next->precip_interval = ms->precip_interval;
    bool read = false;
    const std::string console =
        printed_by([&] { read = read_carried_state(*next, long_term_file, long_term); });
    EXPECT_EQ(read, taken) << console;
    if (taken) {
      EXPECT_EQ(next->daily_temp[1], std::stod(sum));
    }
    error_rec.code = error_rec.stop = 0;
  }
}

// How a test fills one value of a companion.
enum class fill { real, whole, unset, kept, flag, fraction };

// The companion `written` with every value replaced by one whose text is
// long, as `kind` says of field `name`'s value k: a whole number 1 or 2,
// "nan", the value written, a flag 1, or a real: whole milliseconds for a
// clock (a name ending in _next, _last or _time) with the same offset in
// days as the record at `now` holds it, else like 1/3, 1e-7 and 101.9 scaled
// by the line (all at least 0, as masses and depths are), or such a value v
// as the share v / (1 + v). `count` receives the number of values.
std::string filled_companion(const std::string& written, const std::function<fill(const std::string&, int)>& kind,
                             int& count, double now) {
  const double values[] = {1.0 / 3.0, 1e-7, 101.9, 2.0 / 7.0, 4.5e-12};
  const std::vector<std::string> lines = kavro_test::lines_of(written);
  std::string filled;
  count = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The state, its line, the carried end line, "cells" and its count,
    // then each field's name and values.
    if (!(i >= 6 && i % 2 == 0)) {
      filled += lines[i] + "\n";
      continue;
    }
    const std::string& name = lines[i - 1];
    const bool clock = name.ends_with("_next") || name.ends_with("_last") || name.ends_with("_time");
    std::string text;
    std::istringstream in(lines[i]);
    std::string token;
    for (int k = 0; in >> token; ++k) {
      if (k > 0) text += ' ';
      const fill f = kind(name, k);
      if (f == fill::whole) {
        text += std::to_string(1 + (k + static_cast<int>(i)) % 2);
      } else if (f == fill::unset) {
        text += "nan";
      } else if (f == fill::kept) {
        text += token;
      } else if (f == fill::flag) {
        text += "1";
      } else {
        char buffer[32];
        const double seconds = static_cast<double>(5 * i) / 1000.0;
        const double v = clock && k == 1 ? (now + seconds / 86400.0) - now
                         : clock         ? seconds
                                         : values[(i + k) % 5] * static_cast<double>(i);
        const double share = v / (1.0 + v);
        text.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, f == fill::fraction ? share : v).ptr);
      }
      ++count;
    }
    filled += text + "\n";
  }
  return filled;
}

// The transport companion beside the overland hotstart: a record of five
// cells with two sediment classes and two constituents, every carried array
// filled with values whose texts are long (and the clocks with whole
// milliseconds, as they step), is written, read into a fresh record and
// written again: the two files are the same text, so every value came back
// bitwise. A companion cut short, or of another set of processes, is refused
// naming the file and its line, and changes nothing.
TEST_F(HotstartFiles, TransportStateReadsBackBitwiseAndADamagedOneIsRefused) {
  const auto with_transport = [](main_state& r) {
    r.sed_control.erosion_on = 1;
    r.sed_control.n_sed_classes = 2;
    r.ov_sed = std::make_unique<ov_sed_record>();
    r.ov_sed->vol_sed.allocate(5, 2, 4);
    r.ov_sed->sed_fract.allocate(5, 2, 4);
    r.ov_sed->qsx.allocate(5);
    r.ov_sed->qsy.allocate(5);
    r.ov_sed->ov_qsvol.allocate(5, 2);
    for (dmat* t : {&r.ov_sed_conc, &r.ov_sed_vol_eroded, &r.ov_sed_vol_deposited, &r.qsmax})
      t->allocate(5, 2);
    for (d3d* c : {&r.ch_wash_vol, &r.ch_sand_vol, &r.qlat_sed}) c->allocate(3, 1, 2);
    r.new_bel.allocate(3, 1);
    r.sed_to_chan_total.allocate(2);
    r.ov_contam_on = r.chan_contam_on = 1;
    r.n_constituents = 2;
    for (checked_array_2d<double>* t :
         {&r.ov_constituent_mass, &r.ov_constituent_conc, &r.ov_precip_cell_mass})
      t->add_rows(2, 5);
    r.soil_mass.append_planes(2, 0.0, 5, 3);
    r.chan_node_mass.allocate(2, 4);
    r.chan_node_conc.allocate(2, 4);
    r.chan_outlet_mass.allocate(2);
    r.con_rain_depth.assign(6, 0.0);
    // The soil constituents under the soil zone: what the zone drained since
    // the constituent step last took it.
    r.soil_contam_on = r.soil_redist_on = 1;
    r.upper_zone_drainage.allocate(5);
    r.zone_percolation.allocate(5);
  };
  with_transport(*ms);
  ms->now = 2455378.9166666665;
  const carried_process p = transport_carried_state(*ms);
  ASSERT_EQ(p.name, "SEDIMENT CONSTITUENTS");
  ASSERT_TRUE(write_carried_state(*ms, "zero.tst", p));
  // The written layout with every value replaced.
  int filled_values = 0;
  const std::string filled = filled_companion(
      read_file(dir / "zero.tst"),
      [](const std::string& name, int) {
        // A flag of 0 or 1 keeps the value written; a volume of at least 0
        // takes a whole number.
        if (name == "min_bel_set") return fill::kept;
        if (name == "sed_fract") return fill::fraction;
        return name == "con_rain_waiting" || name == "ov_contam_toggle" || name == "ov_outlet_vol_con" ? fill::whole
                                                                                                         : fill::real;
      },
      filled_values, ms->now);
  ASSERT_GT(filled_values, 0);
  write_file_text("filled.tst", filled);
  auto next = fresh_record();
  with_transport(*next);
  next->now = ms->now;
  const std::string console = printed_by([&] { EXPECT_TRUE(read_carried_state(*next, "filled.tst", p)); });
  ASSERT_EQ(error_rec.code, 0) << console;
  // Every kind of field took its values: cells, tables from their class
  // total, cubes, per-constituent tables and cubes, the work vector, the
  // books from their total, wholes and clocks.
  EXPECT_NE(next->ov_sed->qsy[5], 0.0);
  EXPECT_NE(next->ov_sed_conc[5][0], 0.0);
  EXPECT_NE(next->ov_sed->vol_sed[5][2][4], 0.0);
  EXPECT_NE(next->ch_wash_vol[3][1][0], 0.0);
  EXPECT_NE(next->ov_constituent_mass[2][5], 0.0);
  EXPECT_NE(next->soil_mass[2][5][3], 0.0);
  EXPECT_NE(next->upper_zone_drainage[5], 0.0);
  EXPECT_NE(next->zone_percolation[5], 0.0);
  EXPECT_NE(next->chan_node_mass[2][4], 0.0);
  EXPECT_NE(next->con_rain_depth[5], 0.0);
  EXPECT_NE(next->sed_to_chan_total[0], 0.0);
  EXPECT_NE(next->ov_contam_toggle, 0);
  EXPECT_GT(next->chan_con_next, next->now);
  ASSERT_TRUE(write_carried_state(*next, "again.tst", p));
  EXPECT_EQ(read_file(dir / "again.tst"), filled);

  // Damaged or foreign companions.
  struct damage {
    std::string text;
    const char* message;
  };
  const std::string outlet_key = "ov_outlet_vol_con\n";
  const size_t outlet_at = filled.find(outlet_key) + outlet_key.size();
  const damage cases[] = {
      {filled.substr(0, filled.rfind("soil_contam_last")), "the file ends early"},
      {"state\nSEDIMENT EVENT\n" + filled.substr(filled.find("cells")),
       "line 2: the state of SEDIMENT EVENT where this run's is SEDIMENT CONSTITUENTS EVENT"},
      {filled.substr(0, outlet_at) + "-1" + filled.substr(filled.find('\n', outlet_at)),
       "ov_outlet_vol_con is -1, below 0"},
  };
  for (const damage& d : cases) {
    SCOPED_TRACE(d.message);
    write_file_text("damaged.tst", d.text);
    auto fresh = fresh_record();
    with_transport(*fresh);
    const std::string said = printed_by([&] { EXPECT_FALSE(read_carried_state(*fresh, "damaged.tst", p)); });
    EXPECT_EQ(error_rec.stop, 1);
    EXPECT_NE(said.find("Error in hotstart companion damaged.tst, "), std::string::npos) << said;
    EXPECT_NE(said.find(d.message), std::string::npos) << said;
    EXPECT_EQ(fresh->ov_constituent_mass[1][1], 0.0);
    EXPECT_EQ(fresh->ov_sed->vol_sed[1][1][1], 0.0);
    error_rec.code = error_rec.stop = 0;
  }
}

// The pipe companion beside the channel hotstart: a superlink network of
// two junctions and one superlink of four reaches, and a drain network of
// three junctions, every carried array filled with values whose texts are
// long (the node storages' depths partly not known yet, "nan"), is
// written, read into a fresh record and written again: the same text, so
// every value came back bitwise. A companion of another network, or with
// "nan" where a value must be known, is refused naming the file and its
// line, and changes nothing.
TEST_F(HotstartFiles, PipeStateReadsBackBitwiseAndOneOfAnotherNetworkIsRefused) {
  const auto with_pipes = [](main_state& r, int junctions) {
    r.storm_sewer_on = r.storm_drain_on = 1;
    r.precip_interval = 5.0;
    for (dvec* v : {&r.sjunc_head, &r.sjunc_flow, &r.sjunc_chan_wse, &r.sjunc_vol_to_ov, &r.superlink_chan_vol})
      v->allocate(junctions);
    r.superlink_node_slot_vol.allocate(8);
    r.superlink_cell_vol.allocate(5);
    r.vol_tile_grid.allocate(5);
    r.slink_node_depth.allocate(5, 1);
    r.Q_node.allocate(5, 1);
    superlink_work& w = r.sl_work;
    for (dmat* t : {&w.Q, &w.ldepth, &w.A, &w.hyd_R, &w.top_width, &w.wet_per, &w.l_veloc, &w.n_veloc,
                    &w.node_volume, &w.node_width, &w.node_bend, &w.held_at})
      t->allocate(1, 6);
    w.end_depths.allocate(1, 3);
    for (dvec* v : {&w.Q_u, &w.Q_d, &w.outfall_q_u, &w.outfall_q_d, &w.h_u, &w.e_u, &w.f_u, &w.h_d, &w.e_d, &w.f_d})
      v->allocate(1);
    w.junc_inflow.allocate(junctions);
    w.made = 1;
    r.drain = std::make_unique<drain_network>();
    for (dvec* v : {&r.drain->junc_chan_vol, &r.drain->junc_flow, &r.drain->junc_head, &r.drain->junc_chan_wse,
                    &r.drain->junc_ov_vol})
      v->allocate(3);
    r.drain->q_to_superlink.allocate(junctions);
    r.drain->cell_vol.allocate(5);
    r.drain->slink_node_depth.allocate(3, 2);
    r.drain->Q_node.allocate(3, 2);
  };
  with_pipes(*ms, 2);
  ms->now = 2455378.9166666665;
  const carried_process p = pipe_carried_state(*ms);
  ASSERT_EQ(p.name, "STORM_SEWER STORM_DRAIN");
  ASSERT_TRUE(write_carried_state(*ms, "zero.pst", p));
  const std::vector<std::string> wholes{"superlink_substeps", "tile_result"};
  const std::vector<std::string> flags{"superlink_active", "superlink_wet", "started"};
  int filled_values = 0;
  const std::string filled = filled_companion(
      read_file(dir / "zero.pst"),
      [&](const std::string& name, int k) {
        if (std::find(wholes.begin(), wholes.end(), name) != wholes.end()) return fill::whole;
        if (std::find(flags.begin(), flags.end(), name) != flags.end()) return fill::flag;
        if (name == "held_at" && k % 3 == 0) return fill::unset;
        // A flag of 0 or 1 keeps the value written.
        return name == "precip_interval" || name == "lake_flow_flag" ? fill::kept : fill::real;
      },
      filled_values, ms->now);
  ASSERT_GT(filled_values, 100);
  write_file_text("filled.pst", filled);
  auto next = fresh_record();
  with_pipes(*next, 2);
  next->now = ms->now;
  const std::string console = printed_by([&] { EXPECT_TRUE(read_carried_state(*next, "filled.pst", p)); });
  ASSERT_EQ(error_rec.code, 0) << console;
  // Every kind of field took its values: the junction and node arrays, the
  // solver's tables and end flows, the drains' arrays, wholes and clocks.
  EXPECT_NE(next->sjunc_head[2], 0.0);
  EXPECT_NE(next->slink_node_depth[5][1], 0.0);
  EXPECT_NE(next->sl_work.Q[1][6], 0.0);
  EXPECT_NE(next->sl_work.end_depths[1][0], 0.0);
  EXPECT_NE(next->sl_work.Q_d[1], 0.0);
  EXPECT_TRUE(std::isnan(next->sl_work.held_at[1][1]));
  EXPECT_NE(next->sl_work.courant_s, 1e5);
  EXPECT_NE(next->drain->junc_chan_vol[3], 0.0);
  EXPECT_NE(next->drain->Q_node[3][2], 0.0);
  EXPECT_NE(next->drain->started, 0);
  EXPECT_NE(next->superlink_substeps, 0);
  EXPECT_GT(next->next_superlink_time, next->now);
  ASSERT_TRUE(write_carried_state(*next, "again.pst", p));
  EXPECT_EQ(read_file(dir / "again.pst"), filled);
  {
    // The clocks of a run of 5 s steps mean nothing to one of 7 s: the
    // companion is left aside with one line, and the pipes start afresh.
    auto other = fresh_record();
    with_pipes(*other, 2);
    other->precip_interval = 7.0;
    const std::string said = printed_by([&] { EXPECT_FALSE(read_carried_state(*other, "filled.pst", p)); });
    EXPECT_EQ(error_rec.code, 0) << said;
    EXPECT_NE(said.find("belongs to a run of precip_interval 5 where this run's is 7"), std::string::npos) << said;
    EXPECT_EQ(other->sjunc_head[2], 0.0);
  }

  struct damage {
    std::string text;
    int junctions;  // of the network reading it
    const char* message;
  };
  const size_t q_line = filled.find("\nQ\n") + 3;
  const damage cases[] = {
      {filled, 3, "line 9: 2 values where the run holds 3"},
      {filled.substr(0, q_line) + "nan" + filled.substr(filled.find(' ', q_line)), 2, "line 21: "},
      {"state\nSTORM_SEWER EVENT\n" + filled.substr(filled.find("cells")), 2,
       "line 2: the state of STORM_SEWER EVENT where this run's is STORM_SEWER STORM_DRAIN EVENT"},
  };
  for (const damage& d : cases) {
    SCOPED_TRACE(d.message);
    write_file_text("damaged.pst", d.text);
    auto fresh = fresh_record();
    with_pipes(*fresh, d.junctions);
    const std::string said = printed_by([&] { EXPECT_FALSE(read_carried_state(*fresh, "damaged.pst", p)); });
    EXPECT_EQ(error_rec.stop, 1);
    EXPECT_NE(said.find("Error in hotstart companion damaged.pst, "), std::string::npos) << said;
    EXPECT_NE(said.find(d.message), std::string::npos) << said;
    EXPECT_EQ(fresh->sjunc_head[1], 0.0);
    EXPECT_EQ(fresh->sl_work.Q[1][1], 0.0);
    error_rec.code = error_rec.stop = 0;
  }
}

// Link 1 an ordinary trapezoid of two nodes, link 2 a structure: two lines
// in each file, nothing for the structure, and the reader gets the very
// values back.
TEST_F(HotstartFiles, ChannelHotstartHoldsTheLinesItsReaderReads) {
  auto channel = [](main_state& r) {
    r.LINKS = 2;
    r.ltype.allocate(2);
    r.nx.allocate(2);
    r.ltype[1] = trapezoid_bit;
    r.ltype[2] = structure_bit;
    r.nx[1] = 2;
    r.nx[2] = 1;
    for (dmat* m : {&r.yp, &r.qp, &r.area, &r.bel, &r.chan_depth}) m->allocate(2, 2);
  };
  channel(*ms);
  ms->yp[1][1] = 100.5, ms->yp[2][1] = 100.25, ms->yp[1][2] = 99.0;
  ms->area[1][1] = 0.75, ms->area[2][1] = 0.5;
  ms->qp[1][1] = 2.5, ms->qp[2][1] = 2.25, ms->qp[1][2] = 1.0;
  ASSERT_TRUE(ms->fs_chan_hotstart_out.open("c.dht", "w"));
  ASSERT_TRUE(ms->chan_hotstart_q_out_file.open("c.qht", "w"));
  ms->chan_hotstart_write_on = 1;
  write_end_of_run_files(*ms);
  ms->fs_chan_hotstart_out.close();
  ms->chan_hotstart_q_out_file.close();
  EXPECT_EQ(read_file(dir / "c.dht"), "1 1 100.5 0.75 \n2 1 100.25 0.5 \n");
  EXPECT_EQ(read_file(dir / "c.qht"), "1 1 2.5\n2 1 2.25\n");

  auto next = fresh_record();
  channel(*next);
  next->chan_wse_start_on = 1;
  ASSERT_TRUE(next->chan_hotstart_in_file.open("c.dht", "r"));
  ASSERT_TRUE(next->chan_hotstart_q_in_file.open("c.qht", "r"));
  read_chan_hotstart(*next);
  ASSERT_EQ(error_rec.code, 0);
  for (int n = 1; n <= 2; ++n) {
    EXPECT_EQ(next->yp[n][1], ms->yp[n][1]);
    EXPECT_EQ(next->area[n][1], ms->area[n][1]);
    EXPECT_EQ(next->qp[n][1], ms->qp[n][1]);
  }
  EXPECT_EQ(next->qp[1][2], 0.0);  // the structure is not in the files

  // A discharge file one line short names the node it missed.
  write_file_text("short.qht", "1 1 2.5\n");
  auto cut = fresh_record();
  channel(*cut);
  cut->chan_wse_start_on = 1;
  ASSERT_TRUE(cut->chan_hotstart_in_file.open("c.dht", "r"));
  ASSERT_TRUE(cut->chan_hotstart_q_in_file.open("short.qht", "r"));
  const std::string console = printed_by([&] { read_chan_hotstart(*cut); });
  EXPECT_NE(console.find("ends early at link 1 node 2"), std::string::npos) << console;
  EXPECT_EQ(error_rec.code, already_printed_code);
}

// A folder where the groundwater hotstart (card WRITE_GW_HOTSTART) should
// go: the message, the run ends with an error, and the overland hotstart is
// written all the same.
TEST_F(HotstartFiles, UnwritableGroundwaterHotstartCostsOnlyItself) {
  std::filesystem::create_directory(dir / "end.gwh");
  ms->gw_simulation_on = 1;
  ms->gw_hotstart_on = 1;
  ms->project_params.use_write_gw_hotstart = 1;
  ms->project_params.write_gw_hotstart = "end.gwh";
  ms->project_params.use_write_ov_hotstart = 1;
  ms->project_params.write_ov_hotstart = "end.hot";
  ms->ov_depth[2] = 0.125;
  const std::string console = printed_by([&] { write_end_of_run_files(*ms); });
  EXPECT_NE(console.find("Can't open gw hot start map for writing out hotstart info: "), std::string::npos)
      << console;
  EXPECT_NE(console.find("end.gwh\n"), std::string::npos);
  EXPECT_EQ(error_rec.stop, 1);
  EXPECT_NE(read_file(dir / "end.hot").find("0 0.125 0 0 0 \n"), std::string::npos);
}

// Without card WRITE_GW_HOTSTART a groundwater run writes no heads at all,
// least of all over a file of a name it chose itself.
TEST_F(HotstartFiles, NoGroundwaterHotstartWithoutItsCard) {
  write_file_text("hotstart_file", "an input of the user\n");
  ms->gw_simulation_on = 1;
  write_end_of_run_files(*ms);
  EXPECT_EQ(error_rec.stop, 0);
  EXPECT_EQ(read_file(dir / "hotstart_file"), "an input of the user\n");
}

// Hotstarts that cannot be opened say which one, each of them, and the run
// ends on the error (before, it went on to exit 0 without its hotstarts).
TEST_F(HotstartFiles, UnwritableHotstartsNameTheirKind) {
  std::filesystem::create_directory(dir / "end.hot");
  std::filesystem::create_directory(dir / "end.sm");
  ms->project_params.use_write_ov_hotstart = 1;
  ms->project_params.write_ov_hotstart = "end.hot";
  ms->project_params.use_write_sm_hotstart = 1;
  ms->project_params.write_sm_hotstart = "end.sm";
  const std::string console = printed_by([&] { write_end_of_run_files(*ms); });
  EXPECT_NE(console.find("Can't open overland hotstart file for writing: "), std::string::npos) << console;
  EXPECT_NE(console.find("Can't open soil moisture hotstart file for writing: "), std::string::npos) << console;
  EXPECT_NE(error_rec.stop, 0);
}

}  // namespace
}  // namespace kavro
