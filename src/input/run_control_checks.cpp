#include "input/run_control_checks.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "framework/file_wrapper.h"
#include "framework/main_state.h"
#include "framework/readers.h"
#include "framework/run_clock.h"
#include "input/card_value_checks.h"

namespace kavro {

namespace {

int days_in_month(int year, int month) {
  constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Collects the refusals; each is printed at once.
struct refusals {
  bool any = false;
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    any = true;
  }
};

// A date card (START_DATE, END_TIME): year 1 to 9999, a month of the year,
// a day of that month.
void check_date(refusals& r, const char* card, int year, int month, int day) {
  if (year < 1 || year > 9999)
    r.add("Error: card %s gives the year %d; a year from 1 to 9999 is needed.\n", card, year);
  if (month < 1 || month > 12) {
    r.add("Error: card %s gives the month %d; a month from 1 to 12 is needed.\n", card, month);
  } else if (year >= 1 && (day < 1 || day > days_in_month(year, month))) {
    r.add("Error: card %s gives the day %d; month %d of %d has days 1 to %d.\n", card, day, month, year,
          days_in_month(year, month));
  }
}

void check_clock_time(refusals& r, const char* card, int hour, int minute) {
  if (hour < 0 || hour > 23) r.add("Error: card %s gives the hour %d; an hour from 0 to 23 is needed.\n", card, hour);
  if (minute < 0 || minute > 59)
    r.add("Error: card %s gives the minute %d; a minute from 0 to 59 is needed.\n", card, minute);
}

// An interval of `minutes` counted in steps of `dt` seconds must fit an int.
void check_steps(refusals& r, const char* card, double minutes, double dt) {
  if (dt > 0.0 && minutes * 60.0 / dt > static_cast<double>(INT_MAX))
    r.add("Error: card %s gives %g minutes, more than %d time steps of %g s.\n", card, minutes, INT_MAX, dt);
}

bool input_is_there(const std::string& name) {
  std::error_code ec;
  return std::filesystem::is_regular_file(expected_file_name(name, "r"), ec);
}

// Where an input was looked for; the opening of the file reports the failure.
void report_not_found(const std::string& card, int line, const std::string& name) {
  const std::string at = line > 0 ? format_string(" (line %d)", line) : std::string();
  // A folder (or a device) of that name is there, but is no file to read.
  std::error_code ec;
  if (std::filesystem::exists(expected_file_name(name, "r"), ec)) {
    std::printf("Card %s%s names %s, which is a folder or a device, not a file.\n", card.c_str(), at.c_str(),
                name.c_str());
    return;
  }
  std::printf("Card %s%s names the file %s, which is not in %s.\n", card.c_str(), at.c_str(), name.c_str(),
              folders_searched(name).c_str());
}

// A channel hotstart read names its two files by their common start: the
// files read are that name plus ".dht" (depths) and ".qht" (discharges).
bool card_names_file(const card_file_name& f, const std::string& path) {
  if (f.name == path) return true;
  const auto card = static_cast<project_card>(f.card);
  if (card != project_card::read_chan_hotstart && card != project_card::explic_hotstart) return false;
  return path == f.name + ".dht" || path == f.name + ".qht";
}

const card_file_name* card_of_file(const run_params_record& rp, const std::string& path) {
  for (const card_file_name& f : rp.card_files)
    if (card_names_file(f, path)) return &f;
  return nullptr;
}

// A card every run needs; when it names a map, the map must exist. A missing
// map is refused here, naming the card's line, so that the set-up stops
// before its reader would say the same again.
void check_required_card(refusals& r, const run_params_record& rp, const char* card, const std::string& name,
                         const char* what, bool input) {
  if (name.empty()) {
    r.add("Error: card %s is missing from the project file: every run needs it (%s).\n", card, what);
    return;
  }
  // Something of that name (a device, a folder) is for its reader to judge.
  std::error_code ec;
  if (!input || std::filesystem::exists(expected_file_name(name, "r"), ec)) return;
  const card_file_name* f = card_of_file(rp, name);
  report_not_found(card, f ? f->line : 0, name);
  r.any = true;
}

}  // namespace

bool report_missing_input(const run_params_record& rp, const std::string& path) {
  if (path.empty() || input_is_there(path)) return false;
  const card_file_name* f = card_of_file(rp, path);
  if (!f) return false;
  report_not_found(card_label(static_cast<project_card>(f->card)), f->line, path);
  return true;
}

bool report_unnamed_file(const run_params_record& rp, const std::string& path, const std::string& cards,
                         const std::string& what) {
  if (!path.empty()) return false;
  for (std::size_t at = 0; at < cards.size();) {
    const std::size_t end = std::min(cards.find(" or ", at), cards.size());
    const std::string label = cards.substr(at, end - at);
    at = end + (end < cards.size() ? 4 : 0);
    for (const card_file_name& f : rp.nameless_file_cards) {
      if (card_label(static_cast<project_card>(f.card)) != label) continue;
      std::printf("Error: card %s (line %d) names no file: the run needs the name of its %s.\n",
                  label.c_str(), f.line, what.c_str());
      return true;
    }
  }
  std::printf("Error: card %s is missing from the project file: the run needs the name of its %s.\n",
              cards.c_str(), what.c_str());
  return true;
}

bool given_without_name(const run_params_record& rp, project_card card) {
  for (const card_file_name& f : rp.nameless_file_cards)
    if (f.card == static_cast<int>(card)) return true;
  return false;
}

bool name_input_card(const run_params_record& rp, const std::string& path, const std::string& cards,
                     const std::string& what) {
  if (report_unnamed_file(rp, path, cards, what)) return false;
  report_missing_input(rp, path);
  return true;
}

std::string card_naming(const run_params_record& rp, const std::string& path) {
  const card_file_name* f = card_of_file(rp, path);
  if (!f) return {};
  return "card " + card_label(static_cast<project_card>(f->card)) + format_string(" (line %d)", f->line);
}

bool check_date_cards(const run_params_record& rp) {
  refusals r;
  if (rp.start_year != 0 || rp.start_month != 0 || rp.start_day != 0)
    check_date(r, "START_DATE", rp.start_year, rp.start_month, rp.start_day);
  check_clock_time(r, "START_TIME", rp.start_hour, rp.start_minute);
  if (rp.end_year != 0) {
    check_date(r, "END_TIME", rp.end_year, rp.end_month, rp.end_day);
    check_clock_time(r, "END_TIME", rp.end_hour, rp.end_minute);
  }
  return !r.any;
}

bool check_run_control_values(const main_state& ms) {
  const run_params_record& rp = ms.run_params;
  const project_params_record& p = ms.project_params;
  refusals r;

  check_required_card(r, rp, "WATERSHED_MASK", p.watershed_mask, "the map of the watershed's cells", true);
  check_required_card(r, rp, "ELEVATION", p.elevation, "the ground elevation of every cell", true);
  check_required_card(r, rp, "SUMMARY", p.summary, "the run summary it writes", false);
  check_required_card(r, rp, "OUTLET_HYDRO", p.outlet_hydro, "the outlet hydrograph it writes", false);

  if (!(rp.timestep > 0.0)) r.add("Error: card TIMESTEP must give a time step above 0 s (value: %g).\n", rp.timestep);
  // ROWS, COLS and GRIDSIZE not above 0 are refused by the option checks.
  if (rp.rows > 0 && rp.cols > 0 && static_cast<long long>(rp.rows) * rp.cols > INT_MAX)
    r.add("Error: cards ROWS %d and COLS %d give more cells than a run can number (%d).\n", rp.rows, rp.cols,
          INT_MAX);

  if (rp.tot_time < 0) r.add("Error: card TOT_TIME must not be negative (value: %d minutes).\n", rp.tot_time);
  const bool other_end = rp.end_year != 0 || p.use_long_term || p.use_qln;
  if (rp.tot_time == 0 && !other_end)
    r.add("Error: the run has no end: card TOT_TIME (minutes) is missing or 0, and no END_TIME or LONG_TERM card "
          "is given.\n");

  if (p.use_manning_n && p.manning_n < 0.0)
    r.add("Error: card MANNING_N must not be negative (value: %g).\n", p.manning_n);
  if (ms.rain_params.rain_intensity < 0.0)
    r.add("Error: card RAIN_INTENSITY must not be negative (value: %g mm/h).\n", ms.rain_params.rain_intensity);
  if (ms.rain_params.rain_duration < 0)
    r.add("Error: card RAIN_DURATION must not be negative (value: %d minutes).\n", ms.rain_params.rain_duration);

  if (rp.rows > 0 && (rp.outrow < 1 || rp.outrow > rp.rows))
    r.add("Error: card OUTROW %d lies outside the grid rows 1 to %d.\n", rp.outrow, rp.rows);
  if (rp.cols > 0 && (rp.outcol < 1 || rp.outcol > rp.cols))
    r.add("Error: card OUTCOL %d lies outside the grid columns 1 to %d.\n", rp.outcol, rp.cols);


  if (rp.timestep > 0.0) {
    // The step of the run, as the clock set-up takes it.
    const double dt = rp.st_time_step < 0.01 ? rp.timestep : std::min(rp.st_time_step, rp.timestep);
    check_steps(r, "TOT_TIME", rp.tot_time, dt);
    check_steps(r, "HYD_FREQ", rp.hyd_freq, dt);
    check_steps(r, "MAP_FREQ", rp.map_freq, dt);
    // The loop steps at ST_TIME_STEP, and the rain, the infiltration, the
    // drains and the constituents act every TIMESTEP: a TIMESTEP that is
    // not a whole number of those steps is never met (TIMESTEP 60 with
    // ST_TIME_STEP 7 ran to exit 0 with no rain at all).
    if (dt < rp.timestep) {
      const double per_step = rp.timestep / dt;
      if (std::fabs(per_step - std::round(per_step)) * dt > 0.005)
        r.add("Error: card TIMESTEP (%g s) must be a whole number of the steps of card ST_TIME_STEP (%g s): the "
              "rain, infiltration and the other processes that act every TIMESTEP would never meet a step of the "
              "run.\n",
              rp.timestep, dt);
    }
    // Weather, evapotranspiration and the other hourly processes of a
    // long-term run act at whole hours, which the steps must meet.
    const double per_hour = std::round(3600.0 / dt);
    const bool whole_hours = per_hour >= 1.0 && std::fabs(per_hour * dt - 3600.0) <= 0.005;
    if (p.use_long_term && !p.use_qln && !whole_hours)
      r.add("Error: a long-term run steps through hourly weather: its time step (%g s, card %s) must divide an hour "
            "(3600 s) into whole steps.\n",
            dt, dt < rp.timestep ? "ST_TIME_STEP" : "TIMESTEP");
    // So do the lumped basin models, in any run.
    else if ((p.use_sacramento || p.use_conceptual_gw) && !whole_hours)
      r.add("Error: the %s model runs once an hour: the time step (%g s, card %s) must divide an hour (3600 s) "
            "into whole steps.\n",
            p.use_sacramento ? "SACRAMENTO" : "CONCEPTUAL_GW", dt, dt < rp.timestep ? "ST_TIME_STEP" : "TIMESTEP");
  }
  return !r.any;
}

}  // namespace kavro
