// A run that starts from a saved or prescribed state: the initial snow water
// equivalent, the overland water depth from a hotstart map or a uniform water
// surface, and the soil moisture of the active infiltration method.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "channel/breakpoint_tables.h"
#include "channel/channel_steps.h"
#include "channel/cross_sections.h"
#include "channel/link_kinds.h"
#include "channel/pipe_networks.h"
#include "framework/alloc.h"
#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/main_state.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "framework/run_clock.h"
#include "framework/units.h"
#include "input/ascii_map.h"
#include "input/cell_loaders.h"
#include "input/cell_value_ranges.h"
#include "input/grid_connectivity.h"
#include "input/setup_lines.h"
#include "output/carried_state.h"
#include "output/final_summary.h"
#include "output/hotstart_listing.h"
#include "overland/bmp_units.h"
#include "overland/overland_solver_state.h"
#include "subsurface/lumped_models.h"
#include "subsurface/subsurface_steps.h"
#include "transport/chan_constituents.h"

namespace kavro {

namespace {

constexpr int swe_uniform = 3;
// Depths and snow at or below this are no water at all.
constexpr double wet_threshold = 1e-16;
// Snow water equivalent is kept in metres and, scaled, in tenths of that.
constexpr double swe_scale = 10.0;
// The deepest water a hotstart map may put on a cell or have infiltrated
// into it (m): no column of a watershed is 100 m deep, and at 1e11 m a
// step's infiltration falls below the number's resolution (the books then
// gained 0.17 % of the water that entered).
constexpr double most_hotstart_depth_m = 100.0;
// A map's six header lines come before its first row.
constexpr int map_header_lines = 6;

// The surface water depths of the map OV_INIT_DEPTH names lie from none to
// the deepest a hotstart may give; else refused, naming the map, the card,
// the line, the row and the column. True when they do.
bool surface_depths_in_range(main_state& ms, const std::string& map, long n) {
  for (long i = 1; i <= n; ++i) {
    const double d = ms.ov_depth[i];
    if (d >= 0.0 && d <= most_hotstart_depth_m) continue;
    std::printf("Error: the overland hotstart %s (OV_INIT_DEPTH), line %d, gives a water depth of %g m at row %d, "
                "column %d; a depth lies from 0 to %g m.\n",
                map.c_str(), map_header_lines + ms.cell_row[i], d, ms.cell_row[i], ms.cell_col[i],
                most_hotstart_depth_m);
    error_rec.code = already_printed_code;
    report_error(error_rec);
    return false;
  }
  return true;
}

void copy_depths(main_state& ms, long n) {
  for (long i = 1; i <= n; ++i) {
    ms.ov_depth_old[i] = ms.ov_depth[i];
    ms.ov_depth_new[i] = ms.ov_depth[i];
  }
}

}  // namespace

void read_hotstart_depth_maps(main_state& ms) {
  const auto& p = ms.project_params;
  ms.ov_route_count = 0;
  if (p.init_swe_kind > 0) {
    const long n = std::min({static_cast<long>(ms.n_cells), ms.swe.size(), ms.swe_scaled.size()});
    if (p.init_swe_kind == swe_from_map) {
      print_load_line(ms, format_string("reading initial snow swe map from file: %s\n", p.init_swe_file.c_str()));
      read_cell_map(ms, ms.swe_hotstart_file, p.init_swe_file, map_reals_a, &ms.swe, nullptr);
      ms.swe_hotstart_file.close();
      // A pack holds no less than no water.
      for (long i = 1; i <= n && error_rec.code == 0; ++i) {
        if (ms.swe[i] >= 0.0) continue;
        std::printf("Error: the initial snow map %s (card INIT_SWE_DEPTH) gives %g m at row %d, column %d; a snow "
                    "pack cannot hold less than no water.\n",
                    p.init_swe_file.c_str(), ms.swe[i], ms.cell_row[i], ms.cell_col[i]);
        error_rec.code = already_printed_code;
        return;
      }
      for (long i = 1; i <= n; ++i) ms.swe_scaled[i] = ms.swe[i] * swe_scale;
    } else if (p.init_swe_kind == swe_uniform) {
      for (long i = 1; i <= n; ++i) {
        ms.swe[i] = p.init_swe_depth;
        ms.swe_scaled[i] = p.init_swe_depth * swe_scale;
      }
    }
    ms.snow_present = 1;
  }
  const long n = std::min({static_cast<long>(ms.n_cells), ms.ov_depth.size(), ms.ov_depth_old.size(),
                           ms.ov_depth_new.size()});
  if (p.use_ov_init_depth) {
    print_load_line(ms, format_string("reading overland hotstart map from file: %s\n", p.ov_init_depth.c_str()));
    read_cell_map(ms, ms.ov_init_depth_file, p.ov_init_depth, map_reals_a, &ms.ov_depth, nullptr);
    if (error_rec.code == 0 && !error_rec.stop && !surface_depths_in_range(ms, p.ov_init_depth, n)) return;
    copy_depths(ms, n);
    if (error_rec.code == 0 && !error_rec.stop) read_overland_solver_state(ms, p.ov_init_depth);
  }
  if (p.use_init_elev_head) {
    // Cells below the given water surface fill up to it; the others keep
    // their hotstart depth.
    for (long i = 1; i <= n; ++i)
      if (p.init_elev_head > ms.elevation[i]) ms.ov_depth[i] = p.init_elev_head - ms.elevation[i];
    copy_depths(ms, n);
  }
  if (ms.long_term_on == 1) {
    for (long i = 1; i <= n; ++i)
      if (ms.ov_depth[i] > wet_threshold) ms.runoff_active = 1;
    for (long i = 1; i <= std::min<long>(ms.n_cells, ms.swe.size()); ++i)
      if (ms.swe[i] > wet_threshold) ms.snow_present = 1;
  }
}

namespace {

// The Green-Ampt depth infiltrated by the end of the run that wrote the
// soil-moisture hotstart, from "<name>.gaf" beside it (m per cell). Without
// it infiltration starts from nothing, as in a fresh run.
void read_infiltrated_depth_hotstart(main_state& ms) {
  const std::string name = ms.project_params.read_sm_hotstart + ".gaf";
  if (!std::filesystem::is_regular_file(expected_file_name(name, "r"))) {
    print_load_line(ms, format_string("no infiltrated depth beside the soil moisture hotstart (%s): "
                                      "infiltration starts from none\n",
                                      name.c_str()));
    return;
  }
  print_load_line(ms, format_string("reading infiltrated depth hotstart map from file: %s\n", name.c_str()));
  file_wrapper f;
  if (!f.open(name, "r")) return;
  read_cell_map(ms, f, name, map_reals_a, &ms.cum_infil, nullptr);
  if (error_rec.code != 0 || error_rec.stop) return;
  // A depth infiltrated is no less than none, and no more than a soil
  // column holds.
  constexpr double most_infiltrated_m = most_hotstart_depth_m;
  for (long i = 1; i <= std::min<long>(ms.n_cells, ms.cum_infil.size()); ++i) {
    if (ms.cum_infil[i] >= 0.0 && ms.cum_infil[i] <= most_infiltrated_m) continue;
    std::printf(
        "Error: the infiltrated depth %g m of cell %ld (row %d, column %d), from %s, is %s.\n",
        ms.cum_infil[i], i, ms.cell_row[i], ms.cell_col[i], name.c_str(),
        ms.cum_infil[i] >= 0.0 ? format_string("beyond %g m", most_infiltrated_m).c_str() : "below 0");
    error_rec.code = already_printed_code;
    report_error(error_rec);
    return;
  }
  ms.cum_infil_from_hotstart = 1;
}

}  // namespace

void read_soil_moisture_hotstart(main_state& ms) {
  const auto& p = ms.project_params;
  if (!p.use_read_sm_hotstart) return;
  print_load_line(ms,
                  format_string("reading soil moisture hotstart map from file: %s\n", p.read_sm_hotstart.c_str()));
  read_cell_map(ms, ms.read_sm_hotstart_file, p.read_sm_hotstart, map_reals_a, &ms.soil_moisture, nullptr);
  if (error_rec.code != 0 || error_rec.stop) return;
  // The moisture a hotstart gives lies where MOISTURE's does: from 0 to the
  // porosity of the cell (a soil of layers, from 0 to 1).
  if ((ms.green_ampt_on || ms.inf_redist_on) && ms.porosity_on == 1) {
    if (!moisture_fits_porosity(ms, ms.soil_moisture, p.read_sm_hotstart, "READ_SM_HOTSTART")) return;
  } else {
    for (long i = 1; i <= std::min<long>(ms.n_cells, ms.soil_moisture.size()); ++i) {
      if (ms.soil_moisture[i] >= 0.0 && ms.soil_moisture[i] <= 1.0) continue;
      std::printf("Error: the soil moisture %g of cell %ld (row %d, column %d), from %s (READ_SM_HOTSTART), is "
                  "outside 0 to 1.\n",
                  ms.soil_moisture[i], i, ms.cell_row[i], ms.cell_col[i], p.read_sm_hotstart.c_str());
      error_rec.code = already_printed_code;
      report_error(error_rec);
      return;
    }
  }
  const long n = std::min<long>(ms.n_cells, ms.soil_moisture.size());
  for (long i = 1; i <= n; ++i) {
    const double theta = ms.soil_moisture[i];
    // The Richards columns exist only once their set-up has sized them.
    if (ms.richards_on && !ms.THETA.empty() && i <= ms.THETA.size1() && ms.THETA.size2() >= 1)
      ms.THETA[i][1] = theta;
    if (ms.green_ampt_on) ms.init_moisture[i] = theta;
    if (ms.inf_redist_on) {
      ms.init_moisture[i] = theta;
      ms.redist_theta2[i] = theta;
      ms.redist_theta1[i] = theta;
    }
    if (ms.multi_layer_ga_on && !ms.THETA_ML.empty()) ms.THETA_ML[i][1] = theta;
  }
  if (ms.green_ampt_on) read_infiltrated_depth_hotstart(ms);
}

namespace {

// Two times closer than this are the same time (0.01 s).
constexpr double same_time_days = 0.01 / seconds_per_day;

// The time step, origin and steps counted of the step clocks companion
// `name`; false when it is absent or lacks them (its full reading later
// says what is wrong with it).
struct carried_clock {
  double interval = 0.0, origin = 0.0;
  int steps = 0;
};

bool peek_carried_clock(const std::string& name, carried_clock& c) {
  if (!std::filesystem::is_regular_file(expected_file_name(name, "r"))) return false;
  file_wrapper f;
  if (!f.open(name, "r")) return false;
  std::string line, key;
  int found = 0;
  while (read_line(line, f)) {
    if (line == "precip_interval" || line == "clock_origin" || line == "clock_step") {
      key = line;
      continue;
    }
    if (key.empty()) continue;
    const bool ok = key == "clock_step" ? read_int(line, c.steps) == number_fault::none
                                        : read_real(line, key == "clock_origin" ? c.origin : c.interval) ==
                                              number_fault::none;
    if (!ok) return false;
    ++found;
    key.clear();
  }
  return found == 3;
}

// The time of day of Julian date `jd`, to the second.
std::string time_of_day(double jd) {
  const calendar_instant c = calendar_date(jd);
  return format_string("%d:%02d:%02d", c.hour, c.minute, static_cast<int>(c.seconds));
}

// The date and time of day of Julian date `jd`, to the second.
std::string date_and_time(double jd) {
  const calendar_instant c = calendar_date(jd);
  return format_string("%d/%d/%d %s", c.month, c.day, c.year, time_of_day(jd).c_str());
}

// An event run under a precipitation file starts at the first line of the
// file's first event; its cards START_DATE and START_TIME are not read.
bool starts_at_its_first_gauge_line(const main_state& ms) {
  return !ms.long_term_on && !ms.uniform_rain_on && !ms.qln_on && ms.n_precip_events >= 1;
}

// The start the cards START_DATE and START_TIME give; 0 without them or
// where the run does not start there.
double card_start_time(const main_state& ms) {
  const auto& rp = ms.run_params;
  if (rp.start_year == 0 || starts_at_its_first_gauge_line(ms)) return 0.0;
  return julian_date(rp.start_year, rp.start_month, rp.start_day, rp.start_hour, rp.start_minute, 0.0);
}

// The books of a run whose channel lakes were read from a hotstart: the
// lakes' water, the channel nodes they left to the links and the surface
// outside them, measured as at a fresh start.
void open_lake_books(main_state& ms) {
  ms.vol_lakes_perennial_init = 0.0;
  for (int k = 1; k <= ms.n_lakes && k <= ms.lake_volume.size(); ++k) ms.vol_lakes_perennial_init += ms.lake_volume[k];
  ms.vol_channel_init_total = 0.0;
  for (int l = 1; l <= ms.LINKS && l <= ms.nx.size(); ++l) {
    if (!is_ordinary_link(ms.ltype[l])) continue;
    for (int j = 1; j <= ms.nx[l] && j <= ms.area.size1(); ++j)
      ms.vol_channel_init_total += ms.area[j][l] * ms.chan_dx[l];
  }
  compute_initial_surface_volume(ms);
}

// The water on its way to the aquifer is what the arrays read hold: the
// percolation, the soil zone's release and the exchanges since the last
// groundwater step, which this run's aquifer takes at its next step. The
// run's books open with that water, reckoned over this run's held heads,
// not with the figure the aquifer's companion `name` booked
// (vol_gw_transit): the two agree for a set as its run wrote it, and where
// they do not (a value changed, or held heads that changed with the cut) the
// aquifer still takes what the arrays hold, which the books must count
// (before, one cell's rich_bottom_flux raised to 5 cm made 125 m3 the books
// never counted, with exit 0). The run log says so where they differ.
void open_books_with_water_in_transit(main_state& ms, const std::string& name) {
  const transit_volume held = water_in_transit(ms, ms.dx * ms.dx);
  const double booked = ms.vol_gw_transit_init;
  ms.vol_gw_transit_init = held.volume;
  if (std::fabs(held.volume - booked) <= 1e-9 * std::max(held.magnitude, std::fabs(booked)) + 1e-9) return;
  print_load_line(ms, format_string("the aquifer's hotstart companion %s books %.17g m3 of water on its way to the "
                                    "aquifer (vol_gw_transit), where the arrays read hold %.17g m3 over this run's "
                                    "held heads: the run's books open with the water the arrays hold\n",
                                    name.c_str(), booked, held.volume));
}

// Takes back from the run's books the percolation the other run booked at
// its end as water on its way to the aquifer (as its groundwater step
// would have booked it).
void unbook_pending_percolation(main_state& ms) {
  for (long j = 1; j <= ms.n_cells; ++j) book_percolation(ms, j, -ms.rich_bottom_flux[j] / 100.0 * ms.dx * ms.dx);
}

// Whether `f` is the clock of a channel that steps between events on an
// interval of its own (the hour of lakes that hold water, the slow exchange
// with an aquifer), or one of the constituent clocks set from it
// (align_chan_contam_clocks): such a clock follows the channel's schedule,
// not the next event's start.
bool steps_with_awake_channel(const main_state& ms, const carried_field& f) {
  if (!ms.channel_on || !ms.chan_active || ms.chan_interval == ms.precip_interval) return false;
  const std::initializer_list<double main_state::*> channel_clocks = {
      &main_state::next_chan_time,        &main_state::chan_con_next,       &main_state::chan_decay_next,
      &main_state::chan_decay_table_next, &main_state::chan_decay_nsm_next, &main_state::chan_decay_gw_next};
  for (double main_state::*c : channel_clocks)
    if (f.clock == c) return true;
  return false;
}

// A long-term run that wrote its hotstarts in a dry spell had moved its
// rain period, and the clocks waiting on it (the infiltration, the channel,
// storage unit and constituent steps), ahead to the start of its own next
// rain event:
// an event of its precipitation file, which need not be this run's (the
// first part of a cut run often ends on a small event of its own). This run
// moves them to its own next event, as a run that was not cut did at that
// pass: a clock at the other run's event moves to this run's, one at the
// rain period before it to the period before this run's. Where the surface
// still routes step by step (water standing in a lake or behind retention)
// the rain period stays at the end, but the clocks that slept until the
// next event once the soil surface dried (the infiltration's constituent
// step, the drains') lie at the other run's event all the same: the latest
// of them, beyond the next rain period, is that event. A channel that steps
// between events on an interval of its own is not asleep: its next step
// says nothing of that event.
void move_dry_spell_to_own_event(main_state& ms, const std::vector<carried_process>& read) {
  if (!ms.long_term_on || ms.carried_end == 0.0) return;
  double old_end = ms.precip_period_end, old_start = ms.precip_period_start;
  bool ahead = old_start > ms.carried_end + ms.time_tol || old_end < ms.carried_end - ms.time_tol;
  if (!ahead) {
    double latest = old_end;
    for (const carried_process& p : read)
      for (const carried_field& f : p.fields)
        if (f.clock && moves_with_dry_spell(f) && !steps_with_awake_channel(ms, f))
          latest = std::max(latest, ms.*f.clock);
    if (latest > old_end + ms.precip_period + ms.time_tol) {
      old_end = latest;
      old_start = latest - ms.precip_period;
      ahead = true;
    }
  }
  const std::optional<double> next = next_event_start_time(ms);
  // A rain period that starts or ends at this run's next event is already
  // this run's (the other run's next event was the same).
  if (!ahead || !next || *next == old_end || *next == old_start) return;
  const double new_end = *next, new_start = *next - ms.precip_period;
  // The jump over wet cells (retention, a pond) or beside an aquifer put the
  // soil on a schedule of its own (the hour, the aquifer's step): its clocks
  // stand on that schedule, which may meet the other run's event by chance
  // (a first part's small event on the hour after the cut), and stay there
  // as they did in the run that was not cut. A soil whose last update and
  // next one are the rain period's start and end sleeps until that event
  // whatever its interval (the hour a wet spell left it): a later dry jump
  // put it there, and it moves with the period.
  const bool soil_asleep = ms.last_infil_time == old_start && ms.next_infil_time == old_end;
  const bool soil_own_schedule = ms.infil_interval != ms.precip_interval && !soil_asleep;
  for (const carried_process& p : read)
    for (const carried_field& f : p.fields) {
      if (!f.clock || !moves_with_dry_spell(f)) continue;
      if (soil_own_schedule && (f.clock == &main_state::next_infil_time || f.clock == &main_state::last_infil_time ||
                                f.clock == &main_state::next_et_time))
        continue;
      double& clock = ms.*f.clock;
      if (clock == old_end) clock = new_end;
      else if (clock == old_start) clock = new_start;
    }
}

}  // namespace

void align_start_with_carried_end(main_state& ms) {
  const auto& p = ms.project_params;
  if (!p.use_ov_init_depth || ms.qln_on || ms.dt_base <= 0.0) return;
  carried_clock c;
  const std::string name = schedule_state_name(p.ov_init_depth);
  // A companion of another time step is left aside when it is read.
  if (!peek_carried_clock(name, c) || c.interval != ms.dt_base) return;
  const double step_days = ms.dt_base / seconds_per_day;
  const double end = c.origin + static_cast<double>(c.steps) * step_days;
  // An event run under a precipitation file starts at the first line of its
  // first event, whatever its start cards say. It continues the other run
  // from that run's end: a first line less than one step before it (a run
  // ended off the minute grid) starts the run at the end, its first rain
  // period then running from there to the next line. Started earlier, it
  // would rain a second time on what the other run covered (started hours
  // before, the whole storm over the water the storm left); started later,
  // it would skip time.
  if (starts_at_its_first_gauge_line(ms)) {
    const double first = ms.event_start_times[1];
    if (std::fabs(end - first) < same_time_days) return;
    if (first > end || end - first >= step_days + same_time_days) {
      std::printf("Error: the run starts at %s, the first line of the first event of its precipitation file %s, "
                  "%s %s, where the run that wrote %s ended: the first line of a run that continues another under a "
                  "precipitation file lies at that run's end or less than one TIMESTEP before it.  Give it a "
                  "precipitation file whose first event starts there.\n",
                  date_and_time(first).c_str(), ms.precip_file_path.c_str(), first > end ? "after" : "before",
                  date_and_time(end).c_str(), name.c_str());
      error_rec.code = already_printed_code;
      return;
    }
    ms.first_line_before_cut = first;
    ms.event_start_times[1] = end;
    return;
  }
  const double start = card_start_time(ms);
  if (start == 0.0) {
    // A long-term run without START_DATE starts at the first hour of its
    // weather: anywhere but the other run's end it would step the weather
    // a second time over the state that weather left (hours of evaporation
    // and melt taken twice), or skip the hours between.
    if (!ms.long_term_on) return;
    const double weather_start = weather_start_time(ms);
    if (std::fabs(end - weather_start) < same_time_days) return;
    std::printf(
        "Error: the long-term run starts at %s, the first hour of its weather file %s, where the run that "
        "wrote %s ended at %s: a run that continues another starts at its end.  Give START_DATE and "
        "START_TIME of that end.\n",
        date_and_time(weather_start).c_str(), ms.hmet_path.c_str(), name.c_str(), date_and_time(end).c_str());
    error_rec.code = already_printed_code;
    return;
  }
  const double apart = std::fabs(end - start);
  if (apart < same_time_days) return;
  // A long-term run starts on the hour of its weather: it cannot move.
  if (apart >= step_days + same_time_days || ms.long_term_on) {
    std::printf("Error: START_TIME %s lies %s from %s, where the run that wrote %s ended: a run that continues "
                "another starts within one TIMESTEP of its end.  Edit START_TIME.\n",
                time_of_day(start).c_str(), apart >= step_days + same_time_days ? "more than one TIMESTEP" : "off the hour",
                time_of_day(end).c_str(), name.c_str());
    error_rec.code = already_printed_code;
    return;
  }
  // On the other run's grid: no rain is counted twice, no step is skipped.
  ms.now = ms.start_time = end;
  if (ms.uniform_rain_on) {
    ms.event_start_times[1] = end;
    ms.next_event_start = end;
  }
}

void read_carried_hotstart_states(main_state& ms) {
  const auto& p = ms.project_params;
  bool any = false;
  bool percolation_unbooked = false;
  // The processes read, whose clocks a dry spell may move.
  std::vector<carried_process> read_set;
  bool clocks_read = false;
  // The rest of the infiltration method's state, when its companion is
  // there: the run's first event then continues it instead of starting one.
  if (p.use_read_sm_hotstart) {
    const carried_process soil = soil_carried_state(ms);
    // The frozen-ground index keeps a day of hourly temperatures that its
    // first hour otherwise fills with its own: room for the day read.
    const bool day_of_frost = ms.long_term_on && ms.cfgi_on && !ms.cfgi_value.empty() && ms.temp_hr.empty();
    if (day_of_frost) {
      alloc_dmat(ms.temp_hr, ms.n_cells, 24, "temp_hr");
      alloc_dvec(ms.daily_temp, ms.n_cells, "daily_temp");
    }
    // A companion that holds the day's shading sets every flag to 0 or 1:
    // the first cell's first hour marks whether it did.
    constexpr char shading_unread = 2;
    if (!ms.cell_hour_flags.empty()) ms.cell_hour_flags[1][0] = shading_unread;
    const bool read = !soil.name.empty() && error_rec.code == 0 && !error_rec.stop &&
                      read_carried_state(ms, soil_state_name(p.read_sm_hotstart), soil);
    if (!ms.cell_hour_flags.empty()) {
      ms.shading_from_hotstart = ms.cell_hour_flags[1][0] != shading_unread;
      if (!ms.shading_from_hotstart) ms.cell_hour_flags[1][0] = 0;
    }
    if (day_of_frost && !read) {
      ms.temp_hr.reset();
      ms.daily_temp.reset();
    }
    if (read) {
      read_set.push_back(soil);
      ms.cum_infil_from_hotstart = 1;
      any = true;
      // What left the soil's bottom before the cut, which the other run
      // booked at its end: this run books it again with its own (at its
      // next event or at its end), so its run total opens without it.
      if (bottom_flux_leaves_run(ms)) ms.vol_unsat_down_total -= pending_bottom_flux(ms);
      // Over an aquifer the other run booked it as water on its way to the
      // aquifer, which this run's aquifer books again when it takes it: its
      // books open without it (the Richards columns carry it; under the
      // soil zone the aquifer's companion does, below).
      if (ms.gw_simulation_on && ms.richards_on && ms.rich_bottom_flux.size() >= ms.n_cells) {
        unbook_pending_percolation(ms);
        percolation_unbooked = true;
      }
      // The lumped models' run books open with the stores read.
      if (ms.sacramento_on) {
        ms.sac_uztwc_init = ms.sac_uztwc;
        ms.sac_uzfwc_init = ms.sac_uzfwc;
        ms.sac_lztwc_init = ms.sac_lztwc;
        ms.sac_lzfpc_init = ms.sac_lzfpc;
        ms.sac_lzfsc_init = ms.sac_lzfsc;
        ms.sac_storage_init_mm = ms.sac_init_depth_mm =
            ms.sac_uztwc + ms.sac_uzfwc + ms.sac_lztwc + ms.sac_lzfsc + ms.sac_lzfpc;
        ms.vol_sac_transit_init = sacramento_water_in_transit(ms);
      }
      if (ms.conceptual_gw_on) ms.cgw_storage_init_mm = ms.cgw_slow_content + ms.cgw_fast_content;
      // The snow read is the run's starting snow.
      if (ms.long_term_on && !ms.swe.empty()) {
        ms.snow_from_hotstart = 1;
        measure_start_snow(ms);
      }
    }
  }
  // The steps' clocks and what the water carries, beside the overland depths.
  // The clock counts on from the other run's origin when this run starts
  // where that one ended: its times are then the very numbers of a run that
  // was not cut.
  if (p.use_ov_init_depth && error_rec.code == 0 && !error_rec.stop) {
    const double origin = ms.clock_origin;
    const int step = ms.clock_step;
    // A companion that holds the point-source file's position sets the
    // changes applied: none is a count it cannot hold.
    constexpr int position_unread = -1;
    if (ms.chan_point_inputs_on) ms.chan_point_changes_read = position_unread;
    const std::string clocks = schedule_state_name(p.ov_init_depth);
    const bool read = read_carried_state(ms, clocks, schedule_carried_state(ms));
    if (read) {
      read_set.push_back(schedule_carried_state(ms));
      clocks_read = true;
    }
    if (read &&
        !(std::fabs(ms.clock_origin + static_cast<double>(ms.clock_step) * ms.dt_days - ms.now) < ms.time_tol)) {
      ms.clock_origin = origin;
      ms.clock_step = step;
    }
    if (ms.chan_point_inputs_on && ms.chan_point_changes_read == position_unread) ms.chan_point_changes_read = 0;
    else if (ms.chan_point_inputs_on && read && error_rec.code == 0 && !error_rec.stop)
      resume_chan_point_file(ms, clocks);
    // A long-term event still in progress at the other run's end goes on as
    // this run's opening block, its peak so far the one its end-of-event
    // rules read.
    if (read && ms.long_term_on && ms.event_active) ms.peak_q = ms.open_event_peak_q;
    // The rates of the rain period the other run ended in: the rest of that
    // period in this run's gauge gives them again, to round-off.
    ms.rates_from_hotstart = read && ms.rain_active ? 1 : 0;
    // The storage units' water read is the run's starting store.
    if (read && ms.ov_bmp_on && ms.bmp_list) ms.bmp_list->vol_storage_init = bmp_stored_volume(*ms.bmp_list);
    // A set of another step is left aside for its clocks, but the water the
    // storage units hold is no clock: a run that left it aside would lose it.
    if (!read && ms.ov_bmp_on && error_rec.code == 0 && !error_rec.stop)
      refuse_water_of_another_step(ms, clocks, {"bmp_storage", "bmp_underdrain_store"},
                                   "the storage units' water");
    // Started at the other run's end, not at START_TIME: the rain of the
    // cards and the run's end still count from START_TIME.
    const double start = ms.first_line_before_cut != 0.0 ? ms.first_line_before_cut : card_start_time(ms);
    if (start != 0.0 && !ms.long_term_on && std::fabs(ms.now - start) >= same_time_days &&
        std::fabs(ms.clock_origin + static_cast<double>(ms.clock_step) * ms.dt_days - ms.now) < ms.time_tol) {
      ms.loop_start_time = start;
      set_start_stamp(ms, start);
      print_load_line(ms, format_string("the run starts at %s, where the run that wrote %s ended, not at %s %s\n",
                                        time_of_day(ms.now).c_str(), schedule_state_name(p.ov_init_depth).c_str(),
                                        ms.first_line_before_cut != 0.0 ? "the first line of its precipitation file"
                                                                         : "its START_TIME",
                                        time_of_day(start).c_str()));
    }
  }
  // The channel lakes', beside the channel hotstart: read before the
  // constituent books open, which leave the lakes' cells to the lakes.
  const bool chan_hotstart = p.use_explic_hotstart || p.use_read_chan_hotstart;
  // The channel hotstart's own: the set it belongs to and what its depths
  // and flows held when written. A run without channels has none (its
  // pipes' state lies beside the overland hotstart).
  if (chan_hotstart && ms.channel_on && !p.chan_hotstart_in.empty() && error_rec.code == 0 && !error_rec.stop)
    read_carried_state(ms, channel_state_name(p.chan_hotstart_in), channel_carried_state());
  const carried_process lakes = lake_carried_state(ms);
  if (chan_hotstart && !p.chan_hotstart_in.empty() && !lakes.fields.empty() && error_rec.code == 0 &&
      !error_rec.stop && read_carried_state(ms, lake_state_name(p.chan_hotstart_in), lakes))
    open_lake_books(ms);
  // The overland lakes', beside the overland depths: their water is the
  // run's start.
  const carried_process olakes = overland_lake_carried_state(ms);
  if (p.use_ov_init_depth && !olakes.fields.empty() && error_rec.code == 0 && !error_rec.stop &&
      read_carried_state(ms, overland_lake_state_name(p.ov_init_depth), olakes))
    compute_initial_surface_volume(ms);
  // A lake's water stands in its level, not on its cells: a run without the
  // lakes would start without it, booked nowhere.
  if (p.use_ov_init_depth && olakes.fields.empty() && error_rec.code == 0 && !error_rec.stop)
    refuse_state_not_simulated(overland_lake_state_name(p.ov_init_depth),
                               "overland lakes (OVERLAND_LAKE_MAP)");
  if (p.use_ov_init_depth) {
    const carried_process transport = transport_carried_state(ms);
    if (!transport.fields.empty() && error_rec.code == 0 && !error_rec.stop &&
        read_carried_state(ms, transport_state_name(p.ov_init_depth), transport)) {
      read_set.push_back(transport);
      ms.transport_from_hotstart = 1;
      open_constituent_books(ms);
      // The erodible sections' tables follow the profiles read, and so do
      // the levels over them where the channel hotstart gave the flow
      // areas (taken before, over the channel file's sections).
      if (erodible_sections_move(ms)) {
        rebuild_erodible_tables(ms);
        if (ms.chan_area_from_hotstart && !error_rec.stop) ex_section(ms, 1, ms.area);
      }
    }
  }
  // The aquifer's, beside the heads that card WATER_TABLE read.
  bool aquifer_read = false;
  if (ms.gw_simulation_on && p.use_water_table && error_rec.code == 0 && !error_rec.stop &&
      read_carried_state(ms, groundwater_state_name(p.water_table), groundwater_carried_state(ms))) {
    read_set.push_back(groundwater_carried_state(ms));
    any = true;
    aquifer_read = true;
    ms.vol_gw_transit_init = ms.vol_gw_transit_final;
    ms.vol_gw_transit_final = 0.0;
    // The percolation on its way to the aquifer, which the other run booked
    // at its end and this run's aquifer books again (the soil zone's is
    // read here; before, a cut over held heads booked it twice across the
    // boundary: overall -0.000029 percent, 0.65 m3).
    if (!percolation_unbooked && ms.rich_bottom_flux.size() >= ms.n_cells) unbook_pending_percolation(ms);
    // The aquifer opens with the volume the other run closed with: beside
    // its heads' volume, measured at set-up, the water it holds beyond it.
    open_groundwater_volume(ms);
    open_books_after_pending_exchanges(ms);
  }
  // The pipe networks', beside the channel hotstart (beside the overland one
  // in a run without channels). The superlink solver's working arrays are
  // made first, so that the state read replaces the starting state they hold.
  const carried_process pipes = pipe_carried_state(ms);
  const std::string pipes_beside = pipe_state_beside(ms, chan_hotstart ? p.chan_hotstart_in : std::string(),
                                                     p.use_ov_init_depth ? p.ov_init_depth : std::string());
  if (!pipes_beside.empty() && !pipes.fields.empty() && error_rec.code == 0 && !error_rec.stop) {
    const std::string name = pipe_state_name(pipes_beside);
    if (ms.storm_sewer_on && std::filesystem::is_regular_file(expected_file_name(name, "r")))
      make_superlink_work(ms);
    if (read_carried_state(ms, name, pipes)) {
      read_set.push_back(pipes);
      ms.pipes_from_hotstart = 1;
      // The run's books open with the water the pipes hold.
      ms.vol_drains_init_total = ms.storm_sewer_on ? ms.superlink_volume : 0.0;
    } else if (error_rec.code == 0 && !error_rec.stop) {
      // A companion of another step is left aside for its clocks, but the
      // pipes' water and what their outlets passed on that the channels and
      // the superlinks have not yet taken are no clocks (a long-term run's
      // channels may step hourly while the drains pass water on).
      refuse_water_of_another_step(
          ms, name, {"superlink_volume", "superlink_chan_vol", "junc_chan_vol", "q_to_superlink"},
          "the pipes' water and what they passed on");
    }
  }
  // Nor would a run without pipes hold the water in them and on its way out.
  if (!pipes_beside.empty() && pipes.fields.empty() && error_rec.code == 0 && !error_rec.stop)
    refuse_state_not_simulated(pipe_state_name(pipes_beside), "pipe network (STORM_SEWER or STORM_DRAIN)");
  if (clocks_read && error_rec.code == 0 && !error_rec.stop) move_dry_spell_to_own_event(ms, read_set);
  // Every array of the water on its way to the aquifer is read now (the
  // tiles' lies beside the pipes).
  if (aquifer_read && error_rec.code == 0 && !error_rec.stop)
    open_books_with_water_in_transit(ms, groundwater_state_name(p.water_table));
  // The run's books start from the state read.
  if (any) measure_start_soil_zone(ms);
}

}  // namespace kavro
