// The weather reader's entry and the helpers its formats share.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "framework/error_record.h"
#include "framework/main_state.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "framework/run_clock.h"
#include "framework/run_globals.h"
#include "hydromet/hmet_reader_parts.h"
#include "hydromet/hmet_readers.h"

namespace kavro {

namespace {

// Routes each weather call to the scan or the hourly read of one format, chosen by flags in
// main_state, and supplies the steps the formats share. In the fixed-column formats a line passes
// from next_weather_line through weather_columns to the number parsers, then through the
// hour-order, missing-value and range checks. The open file and hmet_reader.line_no are shared
// state and must move together, in reading as in rewinding. Checks that print a message only
// return false; the format's reader turns that into weather_refused().
std::string_view trimmed(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

bool blank(std::string_view line) { return trimmed(line).empty(); }

}  // namespace

// Weather values follow the number rule of every other input: one finite
// number and nothing else in the field, a whole one where a count, a date or
// a coded value is due.
bool weather_int(std::string_view text, long& out) {
  long long v = 0;
  // The limits are those of long, which has 32 bits on some platforms, so a larger number is
  // refused here instead of being changed by the cast.
  if (read_whole(text, v, LONG_MIN, LONG_MAX) != number_fault::none) return false;
  out = static_cast<long>(v);
  return true;
}

bool weather_real(std::string_view text, double& out) { return read_real(text, out) == number_fault::none; }

void roll_over_hour_24(int& year, int& month, int& day, int& hour) {
  if (hour != 24) return;
  hour = 0;
  // A carry goes on only while a field overflows: 1999 12 31 24 gives day 32, then month 13, and
  // ends as 2000 1 1 0.
  if (++day <= days_in_month(year, month)) return;
  day = 1;
  if (++month <= 12) return;
  month = 1;
  ++year;
}

double hmet_cloud_fraction(const main_state& ms, double cloud_cover) {
  // The VRX and gridded flags rule out tenths because read_hmet prefers those formats when several
  // flags are on. With SAMSON alone, a cover of 7 becomes 0.7.
  const bool in_tenths = !ms.hmet_vrx_on && !ms.hmet_ascii_on && (ms.hmet_samson_on || ms.hmet_surfaways_on);
  return in_tenths ? cloud_cover / 10.0 : cloud_cover;
}

bool weather_console_on(const main_state& ms) { return !ms.quiet && !ms.tool_mode; }

bool next_weather_line(main_state& ms, std::string& line) {
  while (read_line(line, ms.fs_hmet_surfaways)) {
    // The mark an editor may write before the first line.
    if (++ms.hmet_reader.line_no == 1) drop_byte_order_mark(line);
    if (!blank(line)) return true;
  }
  return false;
}

void rewind_weather_file(main_state& ms) {
  if (ms.fs_hmet_surfaways.is_open()) std::rewind(ms.fs_hmet_surfaways.fp);
  ms.hmet_reader.line_no = 0;
}

std::vector<std::string_view> weather_words(std::string_view line) {
  // The words are views into the caller's line and hold only until that string changes.
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::string_view weather_columns(std::string_view line, int first, int last) {
  const std::size_t from = static_cast<std::size_t>(first - 1);
  // substr throws when its start lies past the end, so a line too short for the field leaves here;
  // a field cut off by the line's end is shortened by substr itself.
  if (from >= line.size()) return {};
  return line.substr(from, static_cast<std::size_t>(last - first + 1));
}

double good_or_last(bool missing, double value, double& last, int& repaired) {
  // Only a good value changes `last`, so a run of missing ones repeats it. Before the first good
  // value the caller's initial `last` would come back, the case weather_missing_has_substitute
  // detects.
  if (!missing) return last = value;
  ++repaired;
  return last;
}

bool operator==(const weather_hour& a, const weather_hour& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour;
}

weather_hour hour_after(weather_hour t) {
  ++t.hour;
  roll_over_hour_24(t.year, t.month, t.day, t.hour);
  return t;
}

bool weather_hour_follows(const main_state& ms, const weather_hour& before, const weather_hour& now, long line_no) {
  if (now == hour_after(before)) return true;
  const double jd_before = julian_date(before.year, before.month, before.day, before.hour, 0, 0.0);
  const double jd_now = julian_date(now.year, now.month, now.day, now.hour, 0, 0.0);
  // Julian dates differ by a floating-point fraction of a day, hence the rounding. From hour 5 to
  // hour 8 it gives 3, reported as 2 hours missing.
  const long hours = std::lround((jd_now - jd_before) * 24.0);
  std::string what;
  if (hours == 0) what = "the hour is repeated";
  else if (hours < 0) what = "the line lies " + std::to_string(-hours) + " hours before the one above it";
  else what = std::to_string(hours - 1) + (hours == 2 ? " hour is" : " hours are") + " missing between them";
  std::printf("Error: weather file %s, line %ld: %d %d %d %d follows %d %d %d %d (%s); each hour needs its line, "
              "once and in order.\n",
              ms.fs_hmet_surfaways.name.c_str(), line_no, now.year, now.month, now.day, now.hour, before.year,
              before.month, before.day, before.hour, what.c_str());
  return false;
}

namespace {

// The table below is indexed by weather_quantity, so its rows must keep the order of that enum. A
// quantity added without a row would get a null unit and the range 0 to 0.
struct weather_bounds {
  const char* unit;
  double low, high;
};
// What an atmosphere near the ground gives, by quantity.
constexpr weather_bounds weather_range[wq_count] = {
    {"mbar", 300.0, 1100.0}, {"degrees C", -90.0, 60.0}, {"%", 0.0, 100.0},     {"tenths", 0.0, 10.0},
    {"m/s", 0.0, 100.0},     {"W/m2", 0.0, 1500.0},      {"W/m2", 0.0, 1500.0},
};

}  // namespace

bool weather_value_in_range(weather_quantity q, double value) {
  const weather_bounds& b = weather_range[q];
  // Both limits count as inside, and NaN fails the comparisons.
  return value >= b.low && value <= b.high;
}

bool weather_value_sound(weather_quantity q, double value, const std::string& file, const std::string& where,
                         std::string_view field, std::string_view text_read) {
  const weather_bounds& b = weather_range[q];
  if (weather_value_in_range(q, value)) return true;
  std::printf("Error: weather file %s, %s: %.*s %s (%g %s) lies outside %g to %g %s; no atmosphere gives it.\n",
              file.c_str(), where.c_str(), static_cast<int>(field.size()), field.data(),
              quoted_field(text_read).c_str(), value, b.unit, b.low, b.high, b.unit);
  return false;
}

bool weather_missing_has_substitute(weather_seen& seen, weather_quantity q, bool per_hour, int hour, bool missing,
                                    const std::string& file, long line_no, std::string_view field,
                                    std::string_view text_read) {
  const std::size_t h = static_cast<std::size_t>(std::clamp(hour, 0, 25));
  // A per-hour kind looks only at its own slot: a missing temperature at hour 5 is refused if hour
  // 4 was good but no earlier hour 5 was.
  bool& good_before = per_hour ? seen.by_hour[q][h] : seen.once[q];
  if (!missing) {
    good_before = true;
    return true;
  }
  if (good_before) return true;
  std::printf("Error: weather file %s, line %ld: the %.*s %s marks a missing value, and no good %.*s%s comes "
              "before it to take its place.\n",
              file.c_str(), line_no, static_cast<int>(field.size()), field.data(), quoted_field(text_read).c_str(),
              static_cast<int>(field.size()), field.data(),
              per_hour ? (" of hour " + std::to_string(hour)).c_str() : "");
  return false;
}

int weather_refused() {
  error_rec.code = already_printed_code;
  return hmet_read_failed;
}

int read_hmet(main_state& ms, int call_no) {
  if (!ms.fs_hmet_surfaways.is_open()) {
    std::printf("Error: the weather file %s is not open.\n", ms.hmet_path.c_str());
    return weather_refused();
  }
  const bool scan = call_no == 1;
  // One format is read: VRX before the gridded index, the gridded index
  // before the fixed-column formats.
  if (ms.hmet_vrx_on) return scan ? scan_vrx(ms) : read_vrx_hour(ms);
  if (ms.hmet_ascii_on) return scan ? scan_gridded(ms) : read_gridded_hour(ms);
  if (ms.hmet_surfaways_on) return scan ? scan_surfaways(ms) : read_surfaways_hour(ms);
  if (ms.hmet_samson_on) return scan ? scan_samson(ms) : read_samson_hour(ms);
  std::printf("Error: a long-term run needs its weather: give one of the cards HMET_VRX, HMET_ASCII, "
              "HMET_SURFAWAYS or HMET_SAMSON.\n");
  return weather_refused();
}

std::string quoted_field(std::string_view text) {
  std::string q;
  q.reserve(text.size() + 2);
  q += '"';
  q += text;
  q += '"';
  return q;
}

}  // namespace kavro
