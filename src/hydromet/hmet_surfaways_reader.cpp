// NCDC Surface Airways files: one fixed-column line per weather element and
// day, each holding up to 24 hourly values. The reader takes a day's lines
// when the day begins and then delivers its hours one call at a time; the
// first line of the following day waits until then.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "framework/error_record.h"
#include "framework/main_state.h"
#include "framework/number_text.h"
#include "hydromet/hmet_reader_parts.h"
#include "hydromet/hmet_readers.h"

namespace kavro {

namespace {

constexpr std::size_t longest_line = 790;
constexpr long most_groups = 24;

// The elements in slot order and the two letters that select them.
enum element : int { el_direct, el_global, el_pressure, el_humidity, el_temperature, el_sky, el_wind, el_count };
constexpr const char* element_code[el_count] = {"DR", "GR", "PR", "RH", "TM", "TS", "WI"};
// The elements every day must give, with their codes and the notice the
// program has always printed for a day without humidity, sky cover or wind.
struct required_element {
  element kind;
  const char* code;
  const char* notice;  // null: none
};
constexpr std::array<required_element, 5> required_elements{{
    {el_pressure, "PRES", nullptr},
    {el_humidity, "RHUM",
     "There is an error in the Surface Airways hydrometeorology\n"
     "data file.  There appears to be a different number of \n"
     "days of rel. humidity data than temperature data.  Rel. hum.\n"
     "data is required for each day.  Examine the file and supply\n"
     "the missing data.  Program terminating\n\n"},
    {el_temperature, "TMPD", nullptr},
    {el_sky, "TSKC",
     "There is an error in the Surface Airways hydrometeorology\n"
     "data file.  There appear to be a different number of days\n"
     "of cloud cover data than temperature data.  Clouds data is\n"
     "required for each day.  Examine the file and supply the \n"
     "missing data.  Program terminating\n\n"},
    {el_wind, "WIND",
     "There is an error in the Surface Airways hydrometeorology\n"
     "data file.  There appear to be different number of days of "
     "wind data than temperature data.  Wind speed data is\n"
     "required for each day.  Examine the file and supply the \n"
     "missing data.  Program terminating\n\n"},
}};

struct sa_line {
  std::string code;  // columns 12-15
  int kind = -1;     // element, -1 for another element
  int year = 0, month = 0, day = 0;
  long n = 0;                 // value groups
  int first_hour = 0;         // hour of group 1: 0 (hours 0000-2300) or 1 (hours 0100-2400)
  std::array<long, 24> values{};
};

struct sa_problem {
  int first = 0, last = 0;
  std::string why;
};

bool refuse(sa_problem& p, int first, int last, std::string why) {
  p.first = first, p.last = last, p.why = std::move(why);
  return false;
}

bool parse_sa(std::string_view text, sa_line& v, sa_problem& p) {
  if (text.size() > longest_line)
    return refuse(p, 1, static_cast<int>(text.size()),
                  "the line is " + std::to_string(text.size()) + " characters long, longer than 790");
  v.code = std::string(weather_columns(text, 12, 15));
  v.kind = -1;
  for (int k = 0; k < el_count; ++k)
    if (v.code.compare(0, 2, element_code[k]) == 0) v.kind = k;
  long year = 0, month = 0, day = 0;
  if (!weather_int(weather_columns(text, 18, 21), year) || year < 1)
    return refuse(p, 18, 21, quoted_field(weather_columns(text, 18, 21)) + " is not a year");
  if (!weather_int(weather_columns(text, 22, 23), month) || month < 1 || month > 12)
    return refuse(p, 22, 23, quoted_field(weather_columns(text, 22, 23)) + " is not a month");
  if (!weather_int(weather_columns(text, 26, 27), day) || day < 1 ||
      day > days_in_month(static_cast<int>(year), static_cast<int>(month)))
    return refuse(p, 26, 27, quoted_field(weather_columns(text, 26, 27)) + " is not a day of that month");
  v.year = static_cast<int>(year), v.month = static_cast<int>(month), v.day = static_cast<int>(day);
  if (!weather_int(weather_columns(text, 28, 30), v.n) || v.n < 0)
    return refuse(p, 28, 30, quoted_field(weather_columns(text, 28, 30)) + " is not a count of values");
  if (v.n > most_groups)
    return refuse(p, 28, 30, std::to_string(v.n) + " values: a day has at most 24 hours");
  // The day's hours, each group's hhmm a whole hour after the group before
  // it: the values are delivered by their place on the line.
  if (v.kind >= 0 && v.n != most_groups)
    return refuse(p, 28, 30, std::to_string(v.n) + " values: the line must give all 24 hours of its day");
  long first_hour = 0;
  v.first_hour = 0;
  for (long i = 1; i <= v.n; ++i) {
    const int first = static_cast<int>(31 + 12 * (i - 1));
    const std::string_view hhmm = weather_columns(text, first, first + 3);
    long clock = 0;
    const bool digits =
        hhmm.size() == 4 && std::all_of(hhmm.begin(), hhmm.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || !weather_int(hhmm, clock) || clock % 100 != 0 || clock / 100 > 24)
      return refuse(p, first, first + 3,
                    "value " + std::to_string(i) + ": the hour " + quoted_field(hhmm) + " is not a whole hour hh00");
    if (i == 1) first_hour = clock / 100, v.first_hour = static_cast<int>(first_hour);
    if (i == 1 && first_hour > 1)
      return refuse(p, first, first + 3, "the day's first value is of hour " + quoted_field(hhmm) +
                                              "; a day starts at 0000 or 0100");
    if (clock / 100 != first_hour + i - 1)
      return refuse(p, first, first + 3,
                    "value " + std::to_string(i) + " is of hour " + quoted_field(hhmm) + ", the value before it of " +
                        std::to_string(first_hour + i - 2) + "00; each hour needs its value, once and in order");
    const std::string_view t = weather_columns(text, first + 5, first + 9);
    if (!weather_int(t, v.values[static_cast<std::size_t>(i - 1)]))
      return refuse(p, first + 5, first + 9,
                    "value " + std::to_string(i) + " \"" + std::string(t) + "\" is not a whole number");
  }
  return true;
}

void report_bad_line(const main_state& ms, long line_no, const sa_problem& p, const std::string& text) {
  std::printf("Error: Problem encountered in hmet_NCDC file %s, line %ld, columns %d-%d: %s.\n",
              ms.fs_hmet_surfaways.name.c_str(), line_no, p.first, p.last, p.why.c_str());
  if (text.size() <= longest_line) std::printf("The line reads: \"%s\"\n", text.c_str());
}

bool same_day(const sa_line& a, int y, int m, int d) { return a.year == y && a.month == m && a.day == d; }

// The values of a line the scan accepted: a missing value needs a good one of
// its kind before it, and a value given must be one an atmosphere gives.
bool sa_values_sound(const main_state& ms, weather_seen& seen, const sa_line& v, std::string_view text,
                     long line_no) {
  if (v.kind < 0) return true;
  static constexpr struct {
    weather_quantity q;
    const char* name;
    bool per_hour;
  } kinds[el_count] = {{wq_direct, "direct radiation", true}, {wq_global, "global radiation", true},
                       {wq_pressure, "pressure", false},        {wq_humidity, "relative humidity", true},
                       {wq_temperature, "temperature", true},   {wq_sky, "sky cover", false},
                       {wq_wind, "wind speed", false}};
  const auto& k = kinds[v.kind];
  const std::string& file = ms.fs_hmet_surfaways.name;
  for (long i = 0; i < v.n; ++i) {
    const long x = v.values[static_cast<std::size_t>(i)];
    bool missing = x == 99999;
    double value = static_cast<double>(x);
    switch (v.kind) {
      case el_direct: case el_global: value = x / 10.0; break;
      case el_pressure: value = x * 33.86530748663101 / 1000.0; break;
      case el_temperature: value = (x - 32.0) * 0.5555555555555556; break;
      case el_sky: missing = x / 100 == 999, value = static_cast<double>(x % 100); break;
      case el_wind: missing = x % 1000 == 999, value = static_cast<double>(x % 1000) * 0.514444; break;
      default: break;
    }
    const int first = static_cast<int>(31 + 12 * i);
    const std::string_view read = weather_columns(text, first + 5, first + 9);
    if (!weather_missing_has_substitute(seen, k.q, k.per_hour, v.first_hour + static_cast<int>(i), missing, file,
                                        line_no, k.name, read))
      return false;
    const std::string where =
        "line " + std::to_string(line_no) + ", columns " + std::to_string(first + 5) + "-" + std::to_string(first + 9);
    if (!missing && !weather_value_sound(k.q, value, file, where, k.name, read)) return false;
  }
  return true;
}

// Stores a line's values in the day's slots, replacing missing values.
void take_line(main_state& ms, const sa_line& v) {
  if (v.kind < 0) return;
  surfaways_day& day = ms.hmet_reader.day;
  hmet_last_valid& last = ms.hmet_reader.last_valid;
  auto& slot = day.slots[static_cast<std::size_t>(v.kind)];
  day.has_line[static_cast<std::size_t>(v.kind)] = true;
  for (long i = 0; i < v.n; ++i) {
    const std::size_t s = static_cast<std::size_t>(i);
    const std::size_t hour = s + static_cast<std::size_t>(v.first_hour);  // the per-hour tables go by hour of day
    const long x = v.values[s];
    int& repaired = ms.n_hmet_repaired;
    double value = 0.0;
    switch (v.kind) {
      case el_direct: value = good_or_last(x == 99999, static_cast<double>(x), last.direct[hour], repaired); break;
      case el_global: value = good_or_last(x == 99999, static_cast<double>(x), last.global[hour], repaired); break;
      case el_pressure: value = good_or_last(x == 99999, static_cast<double>(x), last.pressure, repaired); break;
      case el_humidity: value = good_or_last(x == 99999, static_cast<double>(x), last.humidity[hour], repaired); break;
      case el_temperature:
        value = good_or_last(x == 99999, static_cast<double>(x), last.temperature[hour], repaired);
        break;
      case el_sky:
        // Total sky cover is the tenths after the first digits; a missing
        // report (999 in front) keeps the last good cover, not the 99 of the
        // missing code.
        value = good_or_last(x / 100 == 999, static_cast<double>(x % 100), last.sky_cover, repaired);
        break;
      default:
        // Wind: direction in front of the speed (knots, last three digits).
        value = good_or_last(x % 1000 == 999, static_cast<double>(x % 1000), last.wind_speed, repaired);
        break;
    }
    slot[s] = value;
  }
}

// The next data line the scan accepted; false after the last.
bool next_sa_line(main_state& ms, sa_line& v) {
  surfaways_day& day = ms.hmet_reader.day;
  if (day.lines_used >= ms.hmet_reader.lines_in_scan) return false;
  std::string line;
  if (!next_weather_line(ms, line)) return false;
  sa_problem p;
  if (!parse_sa(line, v, p)) {
    report_bad_line(ms, ms.hmet_reader.line_no, p, line);
    error_rec.code = already_printed_code;
    return false;
  }
  ++day.lines_used;
  return true;
}

// Reads the lines of the next day into the slots; false at the end of the data.
bool load_next_day(main_state& ms) {
  surfaways_day& day = ms.hmet_reader.day;
  sa_line v;
  if (day.holding) {
    std::string held = day.held_line;
    sa_problem p;
    parse_sa(held, v, p);
    day.holding = false;
  } else if (!next_sa_line(ms, v)) {
    return false;
  }
  day.year = v.year, day.month = v.month, day.day = v.day, day.first_hour = v.first_hour;
  day.has_line.fill(false);
  take_line(ms, v);
  std::string line;
  while (day.lines_used < ms.hmet_reader.lines_in_scan && next_weather_line(ms, line)) {
    sa_problem p;
    if (!parse_sa(line, v, p)) {
      report_bad_line(ms, ms.hmet_reader.line_no, p, line);
      error_rec.code = already_printed_code;
      return false;
    }
    ++day.lines_used;
    if (!same_day(v, day.year, day.month, day.day)) {
      day.held_line = line;
      day.holding = true;
      break;
    }
    take_line(ms, v);
  }
  day.next_hour = 0;
  return true;
}

}  // namespace

int scan_surfaways(main_state& ms) {
  rewind_weather_file(ms);
  std::string line;
  sa_line v;
  sa_problem p;
  long lines = 0;
  long count[el_count] = {};
  std::string previous_code;
  int py = 0, pm = 0, pd = 0;
  int day_first_hour = -1;  // hour of the first value of the day's element lines, -1: none yet
  long day_line = 0;        // the day's first element line
  weather_hour last_hour{};  // last hour of the element lines of the days before
  bool any_hour = false;     // an element line has been read
  int days = 0;
  weather_seen seen;
  std::array<long, el_count> element_line{};  // line of each element's line of the day, 0: none yet
  // Every day needs its pressure, humidity, temperature, sky cover and wind;
  // the radiation lines may be absent (the hours then have none).
  const auto day_is_whole = [&](int year, int month, int day) {
    for (const required_element& e : required_elements) {
      if (element_line[static_cast<std::size_t>(e.kind)] != 0) continue;
      std::printf("Error: weather file %s: the day %d %d %d has no %s line; every day needs its PRES, RHUM, TMPD, "
                  "TSKC and WIND lines.\n",
                  ms.fs_hmet_surfaways.name.c_str(), year, month, day, e.code);
      if (e.notice) std::fputs(e.notice, stdout);
      return false;
    }
    return true;
  };
  while (next_weather_line(ms, line)) {
    const long line_no = ms.hmet_reader.line_no;
    if (!parse_sa(line, v, p)) {
      report_bad_line(ms, line_no, p, line);
      return weather_refused();
    }
    // A line repeating the element of the line before (a file sorted by
    // element, not by day) would end the data there: the rest of the file
    // would never be read.
    if (lines > 0 && v.code == previous_code) {
      std::printf("Error: weather file %s, line %ld: the %s line of %d %d %d follows the %s line of %d %d %d; the "
                  "lines of a day come together, one per element, and the days in order.\n",
                  ms.fs_hmet_surfaways.name.c_str(), line_no, printable(v.code).c_str(), v.year, v.month, v.day,
                  printable(previous_code).c_str(), py, pm, pd);
      return weather_refused();
    }
    if (lines > 0 && !same_day(v, py, pm, pd)) {
      // A new day must be the day after the last.
      const weather_hour day_before{py, pm, pd, 23}, day_now{v.year, v.month, v.day, 0};
      if (!weather_hour_follows(ms, day_before, day_now, line_no)) return weather_refused();
    }
    if (lines > 0 && !same_day(v, py, pm, pd) && !day_is_whole(py, pm, pd)) return weather_refused();
    if (lines == 0 || !same_day(v, py, pm, pd)) element_line.fill(0), day_first_hour = -1;
    if (v.kind >= 0 && day_first_hour < 0) {
      // And its first hour must follow the last hour of the day before (hour
      // 23, or midnight after it for a day written 0100-2400).
      const weather_hour first_hour{v.year, v.month, v.day, v.first_hour};
      if (any_hour && !weather_hour_follows(ms, last_hour, first_hour, line_no)) return weather_refused();
      day_first_hour = v.first_hour, day_line = line_no, any_hour = true;
      last_hour = {v.year, v.month, v.day, v.first_hour + 23};
      roll_over_hour_24(last_hour.year, last_hour.month, last_hour.day, last_hour.hour);
    } else if (v.kind >= 0 && v.first_hour != day_first_hour) {
      // The lines of one day share their hours: a value group is placed by
      // its place on the line.
      std::printf("Error: weather file %s, line %ld: the %s line of %d %d %d starts at hour %02d00, the day's line %ld "
                  "at %02d00; each hour needs its value, once and in order.\n",
                  ms.fs_hmet_surfaways.name.c_str(), line_no, v.code.c_str(), v.year, v.month, v.day, v.first_hour,
                  day_line, day_first_hour);
      return weather_refused();
    }
    if (v.kind >= 0) {
      // One line per element and day: a second would give its hours twice.
      long& first = element_line[static_cast<std::size_t>(v.kind)];
      if (first != 0) {
        std::printf("Error: weather file %s, line %ld: the %s line of %d %d %d repeats the line of that element and "
                    "day on line %ld; each hour needs its value, once and in order.\n",
                    ms.fs_hmet_surfaways.name.c_str(), line_no, v.code.c_str(), v.year, v.month, v.day, first);
        return weather_refused();
      }
      first = line_no;
    }
    if (!sa_values_sound(ms, seen, v, line, line_no)) return weather_refused();
    if (lines == 0 || !same_day(v, py, pm, pd)) {
      ++days;
      if (lines == 0)
        ms.hmet_begin_year = v.year, ms.hmet_begin_month = v.month, ms.hmet_begin_day = v.day,
        ms.hmet_begin_hour = v.first_hour;
      // Hour 24 of a day written 0100-2400 becomes midnight after the scan.
      ms.hmet_end_year = v.year, ms.hmet_end_month = v.month, ms.hmet_end_day = v.day,
      ms.hmet_end_hour = v.first_hour + 23;
    }
    py = v.year, pm = v.month, pd = v.day;
    previous_code = v.code;
    if (v.kind >= 0) ++count[v.kind];
    ++lines;
  }
  std::printf("DRAD GRAD PRES RHUM TMPD TSKC WIND\n");
  std::printf(" %ld  %ld  %ld  %ld  %ld  %ld  %ld\n", count[el_direct], count[el_global], count[el_pressure],
              count[el_humidity], count[el_temperature], count[el_sky], count[el_wind]);
  if (weather_console_on(ms)) std::printf("End of hmet_NCDC file encountered after %ld lines\n", lines);
  if (lines == 0) {
    std::printf("Error: the Surface Airways weather file %s holds no day line.\n", ms.fs_hmet_surfaways.name.c_str());
    return weather_refused();
  }
  if (!day_is_whole(py, pm, pd)) return weather_refused();
  ms.hmet_n_records = 24 * days;
  ms.hmet_reader.lines_in_scan = lines;
  rewind_weather_file(ms);
  ms.hmet_reader.day = surfaways_day{};
  ms.hmet_reader.records_delivered = 0;
  return hmet_scan_done;
}

int read_surfaways_hour(main_state& ms) {
  surfaways_day& day = ms.hmet_reader.day;
  if (day.next_hour >= 24 && !load_next_day(ms)) return error_rec.code != 0 ? hmet_read_failed : hmet_end_of_data;
  const std::size_t h = static_cast<std::size_t>(day.next_hour);
  auto value = [&](int k) { return day.slots[static_cast<std::size_t>(k)][h]; };
  hmet_hour_record& rec = ms.hmet_record;
  // A day written 0100-2400 gives its hour 1 first and ends with hour 0 of
  // the day after it.
  rec.year = day.year, rec.month = day.month, rec.day = day.day, rec.hour = day.first_hour + day.next_hour;
  roll_over_hour_24(rec.year, rec.month, rec.day, rec.hour);
  rec.hmet_direct_rad = day.has_line[el_direct] ? value(el_direct) / 10.0 : 0.0;
  rec.hmet_diffuse_rad = day.has_line[el_global] ? value(el_global) / 10.0 : 0.0;
  rec.hmet_pressure = value(el_pressure) * 33.86530748663101 / 1000.0;
  rec.hmet_rel_humidity = value(el_humidity);
  rec.hmet_air_temp = (value(el_temperature) - 32.0) * 0.5555555555555556;
  rec.hmet_cloud_cover = value(el_sky);  // tenths
  rec.hmet_wind_speed = value(el_wind) * 0.514444;
  ++day.next_hour;
  ++ms.hmet_reader.records_delivered;
  return hmet_surfaways_record;
}

}  // namespace kavro
