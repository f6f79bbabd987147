// SAMSON hourly station files: a station header line, a column header line,
// then one fixed-column line per hour (hours 1..24, hour 24 being midnight
// at the end of the day).
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/error_record.h"
#include "framework/main_state.h"
#include "hydromet/hmet_reader_parts.h"
#include "hydromet/hmet_readers.h"

namespace kavro {

namespace {

// Reads the file in two passes that share one parser. The scan parses each hour line, checks that
// it follows the one before and that its values are usable, stores the first and last dates and
// the record count, and rewinds. Each hourly call then parses one more line, replaces missing
// codes from last_valid and fills ms.hmet_record. The scan must succeed first, because the hourly
// read takes its record limit from it and relies on a good value standing before each missing one.
struct samson_line {
  int year = 0, month = 0, day = 0, hour = 0;  // year with its century, hour 0..24 as in the file
  long direct = 0, diffuse = 0, sky = 0, humidity = 0, pressure = 0;
  double temperature = 0, wind = 0;
};

// A field of the line: its columns, its name and whether it is a real.
struct samson_field {
  // Columns count from 1 and include both ends, as weather_columns expects.
  int first, last;
  const char* name;
  bool real;
};
// The order is fixed: parse_samson picks its results by index 0 to 10, and samson_values_sound
// names fields 4 to 10 by index. Moving an entry means changing both.
constexpr samson_field samson_fields[] = {
    {2, 3, "year", false},           {5, 6, "month", false},          {8, 9, "day", false},
    {11, 12, "hour", false},         {34, 37, "direct radiation", false}, {42, 45, "diffuse radiation", false},
    {50, 51, "total sky cover", false}, {56, 60, "dry-bulb temperature", true},
    {68, 70, "relative humidity", false}, {72, 75, "station pressure", false}, {80, 85, "wind speed", true},
};

struct samson_problem {
  // Points into the constant table, so it outlives the parse; it is null until a parse fails, and
  // report_bad_line needs it set.
  const samson_field* field = nullptr;
  std::string why;
};

bool parse_samson(std::string_view text, samson_line& v, samson_problem& p) {
  // Both arrays share the table's index; a field fills only the one of its type, so temperature is
  // real[7] and humidity whole[8].
  long whole[11] = {};
  double real[11] = {};
  for (int k = 0; k < 11; ++k) {
    const samson_field& f = samson_fields[k];
    // A line that ends before a field gives an empty text, which is no number, so a cut-off line
    // is refused.
    const std::string_view t = weather_columns(text, f.first, f.last);
    if (!(f.real ? weather_real(t, real[k]) : weather_int(t, whole[k]))) {
      p.field = &f;
      p.why = quoted_field(t) + " is not " + (f.real ? "a finite number" : "a whole number");
      return false;
    }
  }
  // Returns false so that each check below can record its problem and leave in one statement.
  auto refuse = [&](int k, const std::string& why) {
    p.field = &samson_fields[k];
    p.why = why;
    return false;
  };
  if (whole[0] < 0) return refuse(0, "year " + std::to_string(whole[0]) + " is not a year");
  // The field has two columns, so 61 becomes 1961.
  v.year = static_cast<int>(whole[0] < 100 ? whole[0] + 1900 : whole[0]);
  if (whole[1] < 1 || whole[1] > 12) return refuse(1, "month " + std::to_string(whole[1]) + " is not between 1 and 12");
  v.month = static_cast<int>(whole[1]);
  // Year and month must be settled first, since the length of February depends on both.
  if (whole[2] < 1 || whole[2] > days_in_month(v.year, v.month))
    return refuse(2, "day " + std::to_string(whole[2]) + " is not a day of that month");
  v.day = static_cast<int>(whole[2]);
  if (whole[3] < 0 || whole[3] > 24) return refuse(3, "hour " + std::to_string(whole[3]) + " is not between 0 and 24");
  v.hour = static_cast<int>(whole[3]);
  // From here on the values are copied with their missing codes still in them; the callers
  // recognise and replace those.
  v.direct = whole[4];
  v.diffuse = whole[5];
  v.sky = whole[6];
  v.temperature = real[7];
  v.humidity = whole[8];
  v.pressure = whole[9];
  v.wind = real[10];
  return true;
}

void report_bad_line(const main_state& ms, long line_no, const samson_problem& p, const std::string& text) {
  std::printf("Error: Problem encountered in hmet_SAMSON file %s, line %ld, columns %d-%d (%s): %s.\n",
              ms.fs_hmet_surfaways.name.c_str(), line_no, p.field->first, p.field->last, p.field->name,
              p.why.c_str());
  std::printf("The line reads: \"%s\"\n", text.c_str());
}

// The station name of the header line and the column header after it.
bool read_headers(main_state& ms, bool keep_name) {
  std::string line;
  for (int k = 1; k <= 2; ++k) {
    if (!next_weather_line(ms, line)) return false;
    // The hourly pass reads past the same line without storing the name, which the scan has
    // already kept.
    if (k == 1 && keep_name) ms.hmet_station_name = std::string(weather_columns(line, 8, 29));
  }
  ms.hmet_reader.headers_skipped = true;
  return true;
}

// The date of a line with hour 24 moved to hour 0 of the next day.
void line_date(const samson_line& v, int& y, int& m, int& d, int& h) {
  y = v.year, m = v.month, d = v.day, h = v.hour;
  roll_over_hour_24(y, m, d, h);
}

// The values of a line the scan accepted: a missing value needs a good one of
// its kind before it, and a value given must be one an atmosphere gives.
bool samson_values_sound(const main_state& ms, weather_seen& seen, const samson_line& v, std::string_view text,
                         long line_no) {
  const std::string& file = ms.fs_hmet_surfaways.name;
  const std::string where = "line " + std::to_string(line_no) + ", columns ";
  struct check {
    weather_quantity q;
    int field;  // index into samson_fields
    bool per_hour, missing;
    double value;
  };
  // The cast drops the fraction, so 99.0 and 99.9 both match the code 99.
  const long whole_wind = static_cast<long>(v.wind);
  // These missing codes are tested again in read_samson_hour, and per_hour mirrors which
  // last_valid tables it indexes by hour; the two must change together. For temperature the code
  // is 999.9, which times 10 gives 9999.
  const check checks[] = {
      {wq_direct, 4, true, v.direct == 9999, static_cast<double>(v.direct)},
      {wq_global, 5, true, v.diffuse == 9999, static_cast<double>(v.diffuse)},
      {wq_sky, 6, false, v.sky == 99, static_cast<double>(v.sky)},
      {wq_temperature, 7, true, static_cast<long>(10.0 * v.temperature) == 9999, v.temperature},
      {wq_humidity, 8, true, v.humidity == 999, static_cast<double>(v.humidity)},
      {wq_pressure, 9, false, v.pressure == 9999, static_cast<double>(v.pressure)},
      {wq_wind, 10, false, whole_wind == 99 || whole_wind == 9999, v.wind},
  };
  for (const check& c : checks) {
    const samson_field& f = samson_fields[c.field];
    const std::string_view read = weather_columns(text, f.first, f.last);
    // This comes before the range check because a missing code such as 9999 would itself fail the
    // range. The hour is passed as written, 24 included, to match the slots the hourly read uses.
    if (!weather_missing_has_substitute(seen, c.q, c.per_hour, v.hour, c.missing, file, line_no, f.name, read))
      return false;
    const std::string at = where + std::to_string(f.first) + "-" + std::to_string(f.last);
    if (!c.missing && !weather_value_sound(c.q, c.value, file, at, f.name, read)) return false;
  }
  return true;
}

}  // namespace

int scan_samson(main_state& ms) {
  rewind_weather_file(ms);
  if (!read_headers(ms, true)) {
    std::printf("Error: the SAMSON weather file %s ends before its two header lines.\n",
                ms.fs_hmet_surfaways.name.c_str());
    return weather_refused();
  }
  std::string line;
  samson_line v;
  samson_problem p;
  weather_hour before;
  weather_seen seen;
  int n = 0;
  while (next_weather_line(ms, line)) {
    const long line_no = ms.hmet_reader.line_no;
    if (!parse_samson(line, v, p)) {
      report_bad_line(ms, line_no, p, line);
      return weather_refused();
    }
    weather_hour now;
    line_date(v, now.year, now.month, now.day, now.hour);
    // Rolled-over dates are compared: 31 January hour 24 becomes 1 February hour 0, so 1 February
    // hour 1 follows it. The first line has nothing to follow.
    if (n > 0 && !weather_hour_follows(ms, before, now, line_no)) return weather_refused();
    if (!samson_values_sound(ms, seen, v, line, line_no)) return weather_refused();
    before = now;
    if (n == 0) line_date(v, ms.hmet_begin_year, ms.hmet_begin_month, ms.hmet_begin_day, ms.hmet_begin_hour);
    // Overwritten on each line, so the last accepted one remains.
    line_date(v, ms.hmet_end_year, ms.hmet_end_month, ms.hmet_end_day, ms.hmet_end_hour);
    ++n;
  }
  if (n == 0) {
    std::printf("Error: the SAMSON weather file %s holds no hourly line.\n", ms.fs_hmet_surfaways.name.c_str());
    return weather_refused();
  }
  ms.hmet_n_records = n;
  rewind_weather_file(ms);
  // read_headers set this during the scan. Left true after the rewind, it would make the first
  // hourly call parse the station line as data.
  ms.hmet_reader.headers_skipped = false;
  ms.hmet_reader.records_delivered = 0;
  return hmet_scan_done;
}

int read_samson_hour(main_state& ms) {
  hmet_reader_state& st = ms.hmet_reader;
  if (!st.headers_skipped && !read_headers(ms, false)) return hmet_end_of_data;
  if (st.records_delivered >= ms.hmet_n_records) return hmet_end_of_data;
  std::string line;
  if (!next_weather_line(ms, line)) return hmet_end_of_data;
  samson_line v;
  samson_problem p;
  if (!parse_samson(line, v, p)) {
    report_bad_line(ms, st.line_no, p, line);
    return weather_refused();
  }
  hmet_last_valid& last = st.last_valid;
  // Taken before the roll-over, so hour 24 keeps its own last good values; parse_samson limits it
  // to 0 to 24.
  const std::size_t h = static_cast<std::size_t>(v.hour);
  // One counter serves all quantities: a line missing both radiation values adds 2.
  int& repaired = ms.n_hmet_repaired;
  const double direct = good_or_last(v.direct == 9999, static_cast<double>(v.direct), last.direct[h], repaired);
  const double diffuse = good_or_last(v.diffuse == 9999, static_cast<double>(v.diffuse), last.global[h], repaired);
  const double sky = good_or_last(v.sky == 99, static_cast<double>(v.sky), last.sky_cover, repaired);
  const double temperature = good_or_last(static_cast<long>(10.0 * v.temperature) == 9999, v.temperature,
                                          last.temperature[h], repaired);
  const double humidity = good_or_last(v.humidity == 999, static_cast<double>(v.humidity), last.humidity[h], repaired);
  const double pressure = good_or_last(v.pressure == 9999, static_cast<double>(v.pressure), last.pressure, repaired);
  double wind = v.wind;
  const long whole_wind = static_cast<long>(wind);
  if (whole_wind == 99 || whole_wind == 9999) {
    // Kept in hundredths of a metre per second.
    wind = static_cast<double>(last.wind_hundredths) / 100.0;
    ++repaired;
  } else {
    // Only a later substitute is rounded: 3.456 is delivered in full for this hour but kept as
    // 346, so a missing wind after it becomes 3.46.
    last.wind_hundredths = std::lround(wind * 100.0);
  }

  hmet_hour_record& rec = ms.hmet_record;
  // The record carries the rolled-over date, in the same form as the begin and end dates of the
  // scan.
  line_date(v, rec.year, rec.month, rec.day, rec.hour);
  rec.hmet_direct_rad = direct;
  rec.hmet_diffuse_rad = diffuse;
  rec.hmet_cloud_cover = sky;  // tenths
  rec.hmet_air_temp = temperature;
  rec.hmet_rel_humidity = humidity;
  rec.hmet_pressure = pressure;
  rec.hmet_wind_speed = wind;
  ++st.records_delivered;
  return hmet_samson_record;
}

}  // namespace kavro
