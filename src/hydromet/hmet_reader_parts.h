// The parts of the weather reader shared by its four formats.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kavro {

struct main_state;
class file_wrapper;

// Per format: the scan (call 1) and the hourly read.
int scan_vrx(main_state& ms);
int read_vrx_hour(main_state& ms);
int scan_gridded(main_state& ms);
int read_gridded_hour(main_state& ms);
int scan_samson(main_state& ms);
int read_samson_hour(main_state& ms);
int scan_surfaways(main_state& ms);
int read_surfaways_hour(main_state& ms);

// Console messages of the scans are printed unless the run is quiet.
bool weather_console_on(const main_state& ms);

// The next line of the weather file that holds more than blanks, counting
// every line read in hmet_reader.line_no; false at the end of the file.
bool next_weather_line(main_state& ms, std::string& line);
// Rewinds the weather file and forgets the lines read.
void rewind_weather_file(main_state& ms);

// The blank- or tab-separated words of a line.
std::vector<std::string_view> weather_words(std::string_view line);
// Columns first..last (1-based, inclusive) of a line; shorter lines give
// what is there (possibly nothing).
std::string_view weather_columns(std::string_view line, int first, int last);

// Sets error_rec to "already printed" and gives hmet_read_failed.
int weather_refused();

// ---- Every hour once and in order -------------------------------------------

// The date and hour a weather record stands for (hour 0..23, after the
// roll-over of hour 24 to midnight of the next day).
struct weather_hour {
  int year = 0, month = 0, day = 0, hour = 0;
};
bool operator==(const weather_hour& a, const weather_hour& b);
// The hour after `t`.
weather_hour hour_after(weather_hour t);

// A weather file is read hour by hour against the run clock: each record
// must be the hour after the record before it. False, with the file, the
// line and both dates printed, for a gap, a repeat or a record out of order.
bool weather_hour_follows(const main_state& ms, const weather_hour& before, const weather_hour& now, long line_no);

// ---- Values no atmosphere gives -----------------------------------------------

// The quantities of a weather record, in the units the run uses.
enum weather_quantity : int {
  wq_pressure,     // mbar
  wq_temperature,  // degrees C
  wq_humidity,     // per cent
  wq_sky,          // tenths of the sky
  wq_wind,         // m/s
  wq_direct,       // direct radiation, W/m2
  wq_global,       // global (or diffuse) radiation, W/m2
  wq_count
};

// True when `value` (converted to the run's units) lies within what an
// atmosphere gives.
bool weather_value_in_range(weather_quantity q, double value);
// The same, and otherwise prints the file, the place in it (`where`:
// "line 5", "row 2, column 3"), the field, the value and the text read, and
// gives false.
bool weather_value_sound(weather_quantity q, double value, const std::string& file, const std::string& where,
                         std::string_view field, std::string_view text_read);

// Which quantities a scan has met a good value of, so that a missing value
// with no good one of its kind before it (of the same hour of day for the
// per-hour kinds) is refused rather than taken as 0.
struct weather_seen {
  std::array<std::array<bool, 26>, wq_count> by_hour{};  // radiation, temperature, humidity
  std::array<bool, wq_count> once{};                       // pressure, sky cover, wind
};
// Counts a value of quantity `q` at hour slot `hour` in `seen`; false, with
// the file, the line, the field and the code read printed, for a missing
// value that has nothing to take its place. `per_hour`: the kind keeps one
// last good value per hour of day.
bool weather_missing_has_substitute(weather_seen& seen, weather_quantity q, bool per_hour, int hour, bool missing,
                                    const std::string& file, long line_no, std::string_view field,
                                    std::string_view text_read);

// A value of the file, or the last good value of its kind when it is
// missing (counted in `repaired`); a good value becomes the last good one.
double good_or_last(bool missing, double value, double& last, int& repaired);

}  // namespace kavro
