// Every key of every companion has the range its card, map or process has
// in a fresh run, and the reader holds each value to it: a value just
// outside (below a lower bound, above an upper one, an infinity where any
// finite number of either sign is taken, a clock behind the end or between
// two passes, an interval the run does not step at) is refused naming the
// file, the line, the field, the entry and the value. The rows are the
// tables' own keys, so a key added to a table gets its rows (and fails here
// until it is given a range).
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../framework/event_test_support.h"
#include "channel/channel_blocks.h"
#include "framework/file_wrapper.h"
#include "framework/readers.h"
#include "output/carried_state.h"
#include "overland/bmp_record.h"
#include "test_support.h"

namespace kavro {
namespace {

constexpr long cells = 5;

// A run with every process on that carries state, under infiltration
// method `method`: the soil zone, a lumped basin model under it, snow,
// frozen ground and permafrost of a long-term run, an aquifer, erosion with
// constituents on the sediment, sewers and drains, channels with lakes and
// point sources, overland lakes, storage units and interception.
std::unique_ptr<main_state> every_process_on(int main_state::*method) {
  auto r = new_record();
  make_cells(*r, cells, 10.0);
  r.get()->*method = 1;
  r->soil_redist_on = r->sacramento_on = r->conceptual_gw_on = 1;
  r->long_term_on = r->cfgi_on = 1;
  r->swe.allocate(cells);
  r->cfgi_value.allocate(cells);
  r->perma_tem.allocate(cells, 2);
  r->ground_temp.allocate(cells);
  r->SE.allocate(cells);
  r->cell_hour_flags.allocate(cells, 23);
  r->gw_simulation_on = 1;
  r->sed_control.erosion_on = r->sed_control.adjust_channel_bed_on = 1;
  r->n_bp_sections = 1;
  r->ov_sed = std::make_unique<ov_sed_record>();
  r->ov_contam_on = r->chan_contam_on = r->sed_contam_on = r->soil_contam_on = 1;
  r->storm_sewer_on = r->storm_drain_on = 1;
  r->drain = std::make_unique<drain_network>();
  r->channel_on = r->lakes_on = 1;
  r->n_lakes = 2;
  r->chan_point_inputs_on = 1;
  r->chan_point_nrpds = 4;
  r->overland_lake_on = 1;
  r->olake_table.allocate(2);
  r->ov_bmp_on = 1;
  r->bmp_list = std::make_unique<bmp_record>();
  r->interception_on = 1;
  // A 5 s step and a porosity of 0.4: the intervals and moistures the
  // ranges are the run's.
  r->precip_interval = r->dt_base = 5.0;
  r->dt_days = 5.0 / 86400.0;
  for (long i = 1; i <= cells; ++i) r->porosity[i] = 0.4;
  r->now = 2455378.875;
  return r;
}

// A value just outside field `f`'s range on each side it has, with what
// the refusal says of it.
struct outside {
  std::vector<double> values;
  std::string said;
};

std::vector<outside> just_outside(const main_state& ms, const carried_field& f, long n) {
  std::vector<outside> rows;
  const auto at_third = [&](double v) {
    std::vector<double> values(n, f.lo > -HUGE_VAL ? f.lo : (f.hi < HUGE_VAL ? f.hi : 0.0));
    values[n > 2 ? 2 : n - 1] = v;
    return values;
  };
  if (f.clock) {
    const auto clock = [](double seconds) { return std::vector<double>{seconds, seconds / 86400.0}; };
    if (f.not_past) rows.push_back({clock(-1.0), "is -1 s from the end"});
    if (f.on_grid) {
      rows.push_back({clock(1.5), "is 1.5 s from the end"});
      rows.push_back({clock(-5.0), "is -5 s from the end"});
    }
    rows.push_back({clock(HUGE_VAL), "not a finite number"});
    return rows;
  }
  // An interval is one of the run's own: one and a half steps is none.
  if (f.interval_unit > 0.0) {
    const double v = 1.5 * ms.precip_interval / f.interval_unit;
    rows.push_back({{v}, "where this run steps at"});
    return rows;
  }
  if (f.lo > -HUGE_VAL) {
    const double v = std::nextafter(f.lo, -HUGE_VAL);
    rows.push_back({at_third(v), "is " + format_string("%.17g", v)});
  }
  double hi = f.hi;
  if (f.hi_whole) hi = std::min(hi, static_cast<double>(ms.*f.hi_whole));
  if (hi < HUGE_VAL) {
    const double v = f.hi_whole ? hi + 1.0 : std::nextafter(hi, HUGE_VAL);
    rows.push_back({at_third(v), "is " + format_string("%.17g", v)});
  }
  if (f.hi_cells) rows.push_back({at_third(0.4 + 1e-6), format_string("is %.17g, outside", 0.4 + 1e-6)});
  if (f.either_sign) rows.push_back({at_third(HUGE_VAL), "is inf: not a finite number"});
  return rows;
}

// The number of values a line of field `f` holds in these rows: one for a
// setting, a clock's two texts, a value for each of five cells or three
// entries otherwise.
long values_in_a_row(const carried_field& f) {
  if (f.clock) return 2;
  if (f.real || f.whole || f.sl_real || f.drain_whole || f.bmp_flag) return 1;
  return f.cell_reals || f.cell_wholes ? cells : 3;
}

// What the reader makes of `values` for field `f` on line `line` of the
// companion `name` (a file the caller wrote in the current folder): kept or
// refused, and what it printed. The error record is cleared after.
struct range_check {
  bool kept = false;
  int stop = 0;
  std::string console;
};

range_check check_values(const main_state& ms, const carried_field& f, const std::vector<double>& values,
                         const std::string& name, int line) {
  range_check out;
  file_wrapper file;
  if (!file.open(name.c_str(), "r")) {
    ADD_FAILURE() << "cannot open " << name;
    return out;
  }
  state_lines in{file, name, "hotstart companion"};
  out.console = printed_by([&] { out.kept = carried_values_in_range(ms, f, values, in, line); });
  out.stop = error_rec.stop;
  error_rec.code = error_rec.stop = 0;
  return out;
}

TEST(CarriedRanges, EveryKeyHasARangeAndAValueJustOutsideItIsRefused) {
  kavro_test::scratch_dir dir;
  const std::filesystem::path started_in = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  kavro_test::write_file("a.hot.clk", "state\n");
  std::map<std::string, int> rows_of_key;
  for (int main_state::*method : std::initializer_list<int main_state::*>{
           &main_state::inf_redist_on, &main_state::richards_on, &main_state::multi_layer_ga_on}) {
    auto ms = every_process_on(method);
    const std::vector<carried_process> all = every_carried_process(*ms);
    // The soil, aquifer, transport, pipe, step clocks, channel lakes and
    // overland lakes states.
    ASSERT_EQ(all.size(), 7u);
    for (const carried_process& p : all) {
      for (const carried_field& f : p.fields) {
        SCOPED_TRACE(p.name + ": " + f.name);
        EXPECT_TRUE(has_a_range(f)) << f.name << " of the " << p.name << " state has no range";
        if (f.cell_reals && (ms.get()->*f.cell_reals).empty()) (ms.get()->*f.cell_reals).allocate(cells);
        if (f.cell_wholes && (ms.get()->*f.cell_wholes).empty()) (ms.get()->*f.cell_wholes).allocate(cells);
        const long n = values_in_a_row(f);
        for (const outside& row : just_outside(*ms, f, n)) {
          ++rows_of_key[f.name];
          const range_check r = check_values(*ms, f, row.values, "a.hot.clk", 7);
          const std::string& console = r.console;
          EXPECT_FALSE(r.kept) << row.said;
          EXPECT_EQ(r.stop, 1);
          EXPECT_NE(console.find("a.hot.clk, line 7: " + std::string(f.name)), std::string::npos) << console;
          EXPECT_NE(console.find(row.said), std::string::npos) << row.said << "\n" << console;
          // The entry of a field with one value per cell or entry.
          if (n == cells) {
            EXPECT_NE(console.find(" of " + std::string(f.entry ? f.entry : "cell") + " 3 "), std::string::npos)
                << console;
          }
        }
        // The value the range was made for is kept: its lower bound (or
        // upper, or 0), and a clock one step after the end.
        if (f.interval_unit > 0.0 || f.hi_whole) continue;
        std::vector<double> inside(n, f.lo > -HUGE_VAL ? f.lo : (f.hi < HUGE_VAL ? f.hi : 0.0));
        if (f.clock) inside = {5.0, 5.0 / 86400.0};
        const range_check r = check_values(*ms, f, inside, "a.hot.clk", 7);
        EXPECT_TRUE(r.kept) << r.console;
        EXPECT_EQ(r.stop, 0) << r.console;
      }
    }
  }
  std::filesystem::current_path(started_in);
  // Every key had a row at least; the named faults of the issue among them.
  for (const auto& [key, n] : rows_of_key) EXPECT_GE(n, 1) << key;
  for (const char* key : {"next_infil_time", "precip_period_end", "next_chan_time", "junc_head", "slink_node_depth",
                          "soil_column_water_cm", "chan_active", "lake_area"})
    EXPECT_GE(rows_of_key[key], 1) << key;
  EXPECT_GT(rows_of_key.size(), 300u);
}

// A class's share of a cell's sediment is a quotient that the erosion step
// leaves a round-off outside 0 to 1: the companion that holds it as the run
// left it is read (before, a drawn valley's continued run stopped: "sed_fract
// of entry 13459 is 1.0000000000000995, outside 0 to 1"), and a share beyond
// the round-off is still refused.
TEST(CarriedRanges, ASedimentShareARoundOffOutsideZeroToOneIsKept) {
  kavro_test::scratch_dir dir;
  const std::filesystem::path started_in = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  kavro_test::write_file("a.hot.tst", "state\n");
  auto ms = every_process_on(&main_state::inf_redist_on);
  int checked = 0;
  for (const carried_process& p : every_carried_process(*ms)) {
    for (const carried_field& f : p.fields) {
      if (std::string(f.name) != "sed_fract") continue;
      for (const auto& row : std::initializer_list<std::pair<std::vector<double>, bool>>{
               {{1.0000000000000995, -9.954829933751036e-14, 0.6}, true}, {{0.4, 1.01, 0.6}, false},
               {{0.4, -0.01, 0.6}, false}}) {
        const std::vector<double>& values = row.first;
        const bool kept = row.second;
        const range_check r = check_values(*ms, f, values, "a.hot.tst", 9);
        EXPECT_EQ(r.kept, kept) << values[1] << "\n" << r.console;
        EXPECT_EQ(r.stop, kept ? 0 : 1) << r.console;
        ++checked;
      }
    }
  }
  std::filesystem::current_path(started_in);
  EXPECT_EQ(checked, 3);
}

// Between events the soil steps with an aquifer of a shorter step than the
// hour as a whole number of passes: 90 s for an aquifer of 60 s on 45 s
// passes. A companion written so is read (before, a drawn valley's
// continued run stopped on its own first part's clock: "infil_interval is
// 90 (90 s), where this run steps at 45 s (TIMESTEP), 60 s (GW_TIMESTEP) or
// 3600 s (the weather's hour)"); an interval of none of the run's steps is
// still refused, naming the whole passes among them.
TEST(CarriedRanges, TheAquifersStepInWholePassesIsAnIntervalOfTheRun) {
  kavro_test::scratch_dir dir;
  const std::filesystem::path started_in = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  kavro_test::write_file("a.hot.clk", "state\n");
  auto ms = every_process_on(&main_state::inf_redist_on);
  ms->precip_interval = ms->dt_base = 45.0;
  ms->dt_days = 45.0 / 86400.0;
  ms->gw_timestep = 60.0;
  ms->lt_et_interval = 3600.0;
  const carried_field* interval = nullptr;
  const std::vector<carried_process> all = every_carried_process(*ms);
  for (const carried_process& p : all)
    for (const carried_field& f : p.fields)
      if (std::string(f.name) == "infil_interval") interval = &f;
  ASSERT_NE(interval, nullptr);
  const struct {
    double seconds;
    bool kept;
  } rows[] = {{45.0, true}, {60.0, true}, {90.0, true}, {3600.0, true}, {120.0, false}, {75.0, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.seconds);
    const range_check r = check_values(*ms, *interval, {row.seconds}, "a.hot.clk", 23);
    EXPECT_EQ(r.kept, row.kept) << r.console;
    if (!row.kept) {
      EXPECT_NE(r.console.find("where this run steps at 45 s (TIMESTEP), 60 s (GW_TIMESTEP), 90 s (GW_TIMESTEP in "
                             "whole passes) or 3600 s (the weather's hour)"),
                std::string::npos)
          << r.console;
    }
  }
  std::filesystem::current_path(started_in);
}

// The soil zone's column holds its two layers' water: a column of 0 cm
// over layers of 1.25 and 3.5 cm is refused naming the cell and the three
// figures, and nothing is set (before: taken, an unreported -0.061 % error).
TEST(CarriedRanges, ASoilColumnThatIsNotItsLayersIsRefused) {
  kavro_test::scratch_dir dir;
  const std::filesystem::path started_in = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const auto soil_zone_run = [] {
    auto r = new_record();
    make_cells(*r, cells, 10.0);
    r->inf_redist_on = r->soil_redist_on = 1;
    for (long i = 1; i <= cells; ++i) r->porosity[i] = 0.4;
    for (const carried_field& f : soil_carried_state(*r).fields) {
      if (f.cell_reals && (r.get()->*f.cell_reals).empty()) (r.get()->*f.cell_reals).allocate(cells);
      if (f.cell_wholes && (r.get()->*f.cell_wholes).empty()) (r.get()->*f.cell_wholes).allocate(cells);
    }
    r->now = 2455378.875;
    return r;
  };
  auto ms = soil_zone_run();
  for (long i = 1; i <= cells; ++i) {
    ms->soil_water_cm[i] = 1.25;
    ms->soil_water2_cm[i] = 3.5;
    ms->soil_column_water_cm[i] = 4.75;
  }
  const carried_process p = soil_carried_state(*ms);
  ASSERT_TRUE(write_carried_state(*ms, "a.sm.sst", p));
  const std::string good = kavro_test::read_file("a.sm.sst");
  // The file as written reads back.
  {
    auto next = soil_zone_run();
    const std::string console = printed_by([&] { EXPECT_TRUE(read_carried_state(*next, "a.sm.sst", p)); });
    ASSERT_EQ(error_rec.code, 0) << console;
    EXPECT_EQ(next->soil_column_water_cm[2], 4.75);
  }
  const size_t at = good.find("\nsoil_column_water_cm\n") + 22;
  kavro_test::write_file("a.sm.sst", good.substr(0, at) + "0" + good.substr(good.find(' ', at)));
  auto next = soil_zone_run();
  const std::string console = printed_by([&] { EXPECT_FALSE(read_carried_state(*next, "a.sm.sst", p)); });
  EXPECT_EQ(error_rec.stop, 1);
  EXPECT_NE(console.find("a.sm.sst, line"), std::string::npos) << console;
  EXPECT_NE(console.find("soil_column_water_cm of cell 1 is 0 cm where its two layers (soil_water_cm 1.25, "
                         "soil_water2_cm 3.5) hold 4.75 cm"),
            std::string::npos)
      << console;
  EXPECT_EQ(next->soil_water_cm[1], 0.0);  // nothing set
  error_rec.code = error_rec.stop = 0;
  std::filesystem::current_path(started_in);
}

}  // namespace
}  // namespace kavro
