// VRX hourly station lines: eleven blank-separated fields per hour,
//   year month day hour pressure(inHg) humidity(%) sky(tenths) wind(knots)
//   temperature(F) direct global
// 999 marks a missing pressure, humidity, sky cover, wind or temperature,
// a radiation above 9999.9 a missing radiation.
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/error_record.h"
#include "framework/main_state.h"
#include "hydromet/hmet_reader_parts.h"
#include "hydromet/hmet_readers.h"

namespace kavro {

namespace {

// Field numbers are 1-based throughout: the arrays in parse_vrx have one slot more than this and
// leave slot 0 unused, so the index is the number shown to the user.
constexpr int vrx_fields = 11;

struct vrx_line {
  int year = 0, month = 0, day = 0, hour = 0;
  double pressure = 0;                       // inches of mercury
  long humidity = 0, sky = 0, wind = 0, temperature = 0;
  double direct = 0, global = 0;
};

// Fields 5, 10 and 11 are reals, the others whole numbers.
bool real_field(int k) { return k == 5 || k == 10 || k == 11; }

// A line's fields; 0 when good, else the number of the field in trouble and
// why in `why`.
int parse_vrx(std::string_view text, vrx_line& v, std::string& why) {
  // The views in `words` are used together with `text`, which stays alive for the whole call.
  const auto words = weather_words(text);
  long whole[vrx_fields + 1] = {};
  double real[vrx_fields + 1] = {};
  for (int k = 1; k <= vrx_fields; ++k) {
    // Tested before the word is taken, so a short line never reads past the list. With 7 words, k
    // = 8 fails and 8 is returned.
    if (static_cast<std::size_t>(k) > words.size()) {
      why = "the line ends after " + std::to_string(words.size()) + " values";
      return k;
    }
    const std::string_view w = words[static_cast<std::size_t>(k - 1)];
    const bool ok = real_field(k) ? weather_real(w, real[k]) : weather_int(w, whole[k]);
    if (!ok) {
      why = quoted_field(w) + " is not " + (real_field(k) ? "a finite number" : "a whole number");
      return k;
    }
  }
  // Checked after the loop, so an unreadable field among the first 11 is reported ahead of surplus
  // ones. The result is then 12, one past the last field.
  if (words.size() > static_cast<std::size_t>(vrx_fields)) {
    why = "the line holds more than 11 values";
    return vrx_fields + 1;
  }
  // The ranges are tested on the long values, before the casts to int below could cut a huge
  // number down to a plausible one.
  if (whole[1] < 1 || whole[1] > 99999) {
    why = "year " + std::to_string(whole[1]) + " is not a year";
    return 1;
  }
  if (whole[2] < 1 || whole[2] > 12) {
    why = "month " + std::to_string(whole[2]) + " is not between 1 and 12";
    return 2;
  }
  // Year and month must have passed their checks before they are used here. For month 4 the limit
  // is 30, so day 31 returns 3.
  const int days = days_in_month(static_cast<int>(whole[1]), static_cast<int>(whole[2]));
  if (whole[3] < 1 || whole[3] > days) {
    why = "day " + std::to_string(whole[3]) + " is not a day of that month";
    return 3;
  }
  if (whole[4] < 0 || whole[4] > 24) {
    why = "hour " + std::to_string(whole[4]) + " is not between 0 and 24";
    return 4;
  }
  // `v` is filled only once every check has passed; a refused line leaves it as it was.
  v.year = static_cast<int>(whole[1]);
  v.month = static_cast<int>(whole[2]);
  v.day = static_cast<int>(whole[3]);
  v.hour = static_cast<int>(whole[4]);
  v.pressure = real[5];
  v.humidity = whole[6];
  v.sky = whole[7];
  v.wind = whole[8];
  v.temperature = whole[9];
  v.direct = real[10];
  v.global = real[11];
  return 0;
}

// Only prints; the caller still has to return weather_refused(). `field` is the nonzero result of
// parse_vrx, so it can be 12 for a line that is too long.
void report_bad_line(const main_state& ms, long line_no, int field, const std::string& why,
                     const std::string& text) {
  std::printf("Error: weather file %s, line %ld (\"%s\"): %s.\n", ms.fs_hmet_surfaways.name.c_str(), line_no,
              text.c_str(), why.c_str());
  std::printf("Error: Problem encountered in hmet_VRX file, line %ld, near parameter %d\n\n", line_no, field);
  std::printf("Make sure your file is in the correct format, including making sure\n"
              "all input data are listed as floats or ints as specified in the following\n"
              "format table:\n");
  std::printf(" Format:\n1   2   3   4    5     6           7        8         9    10        11  \n"
              "Yr  Mo  Day Hr  Press. RelHumidity SkyCover WindSpeed Temp DirectRad GlobalRad\n"
              "int int int int float  int         int      int       int  float     float\n\n");
}

// Works on a copy, so `v.hour` keeps the hour as written, 24 included, which the per-hour
// substitutes are looked up by.
weather_hour hour_of(const vrx_line& v) {
  weather_hour t{v.year, v.month, v.day, v.hour};
  roll_over_hour_24(t.year, t.month, t.day, t.hour);
  return t;
}

// The values of a line the scan accepted: a missing value needs a good one of
// its kind before it, and a value given must be one an atmosphere gives.
bool vrx_values_sound(const main_state& ms, weather_seen& seen, const vrx_line& v, const std::string& text,
                      long line_no) {
  // Splits the line again so that messages can quote a field as written. `text` must be the line
  // `v` was parsed from: parse_vrx has then found exactly 11 words, and the indexing below stays
  // in range.
  const auto words = weather_words(text);
  const std::string& file = ms.fs_hmet_surfaways.name;
  const std::string where = "line " + std::to_string(line_no);
  struct check {
    weather_quantity q;
    int field;  // 1-based field of the line
    const char* name;
    bool per_hour, missing;
    double value;  // converted to the run's units
  };
  // Missing marks are tested on the file's own numbers, before conversion. The radiation test is
  // strict, so 9999.9 itself counts as given. The factors repeat those in read_vrx_hour and must
  // change with them; 68 F, for example, becomes 20 C.
  const check checks[] = {
      {wq_pressure, 5, "pressure", false, v.pressure == 999.0, v.pressure * 1013.25 / 29.92},
      {wq_humidity, 6, "relative humidity", true, v.humidity == 999, static_cast<double>(v.humidity)},
      {wq_sky, 7, "sky cover", false, v.sky == 999, static_cast<double>(v.sky)},
      {wq_wind, 8, "wind speed", false, v.wind == 999, static_cast<double>(v.wind) * 0.514444},
      {wq_temperature, 9, "temperature", true, v.temperature == 999,
       (static_cast<double>(v.temperature) - 32.0) * 0.5555555555555556},
      {wq_direct, 10, "direct radiation", true, v.direct > 9999.9, v.direct},
      {wq_global, 11, "global radiation", true, v.global > 9999.9, v.global},
  };
  for (const check& c : checks) {
    const std::string_view read = words[static_cast<std::size_t>(c.field - 1)];
    if (!weather_missing_has_substitute(seen, c.q, c.per_hour, v.hour, c.missing, file, line_no, c.name, read))
      return false;
    // A missing value skips this test, since its mark is no measurement: a temperature of 999
    // would convert to about 537 C.
    if (!c.missing && !weather_value_sound(c.q, c.value, file, where, c.name, read)) return false;
  }
  return true;
}

}  // namespace

// First pass over the file: checks lines up to the first bad one, and on success sets the record
// count and the first and last dates, then rewinds for read_vrx_hour.
int scan_vrx(main_state& ms) {
  rewind_weather_file(ms);
  std::string line, why;
  vrx_line v;
  weather_hour before;
  weather_seen seen;
  int n = 0;
  while (next_weather_line(ms, line)) {
    const long line_no = ms.hmet_reader.line_no;
    const int bad = parse_vrx(line, v, why);
    if (bad != 0) {
      report_bad_line(ms, line_no, bad, why, line);
      return weather_refused();
    }
    const weather_hour now = hour_of(v);
    // The first line has no predecessor, and `before` then holds no hour from the file.
    if (n > 0 && !weather_hour_follows(ms, before, now, line_no)) return weather_refused();
    if (!vrx_values_sound(ms, seen, v, line, line_no)) return weather_refused();
    before = now;
    // These dates keep the hour as written; scan_weather rolls an hour 24 over after the scan.
    if (n == 0) {
      ms.hmet_begin_year = v.year, ms.hmet_begin_month = v.month;
      ms.hmet_begin_day = v.day, ms.hmet_begin_hour = v.hour;
    }
    // Overwritten by each accepted line, so the last one's date remains.
    ms.hmet_end_year = v.year, ms.hmet_end_month = v.month, ms.hmet_end_day = v.day, ms.hmet_end_hour = v.hour;
    ++n;
  }
  if (n == 0) {
    std::printf("Error: the weather file %s holds no hourly line.\n", ms.fs_hmet_surfaways.name.c_str());
    return weather_refused();
  }
  ms.hmet_n_records = n;
  if (weather_console_on(ms)) std::printf("End of hmet_VRX file encountered after %d lines\n", n);
  rewind_weather_file(ms);
  ms.hmet_reader.records_delivered = 0;
  return hmet_scan_done;
}

// Delivers one hour per call into ms.hmet_record. Values are not range-checked again here, so it
// relies on scan_vrx having accepted the file.
int read_vrx_hour(main_state& ms) {
  std::string line, why;
  if (!next_weather_line(ms, line)) return hmet_end_of_data;
  vrx_line v;
  const int bad = parse_vrx(line, v, why);
  if (bad != 0) {
    // The file changed after the scan.
    report_bad_line(ms, ms.hmet_reader.line_no, bad, why, line);
    return weather_refused();
  }
  hmet_last_valid& last = ms.hmet_reader.last_valid;
  // Taken from the hour as written, 0 to 24, so an hour 24 uses its own slot and not that of hour
  // 0.
  const std::size_t h = static_cast<std::size_t>(v.hour);
  // Missing values take the last good value of their kind (of the same hour
  // of day for radiation, humidity and temperature), in the file's units.
  int& repaired = ms.n_hmet_repaired;
  // The last pressure is kept as whole thousandths: 29.92 is stored as 29920 and comes back as
  // 29.92. The 999 mark itself is never stored.
  double pressure = v.pressure;
  if (pressure == 999.0) {
    pressure = static_cast<double>(last.pressure_thousandths) / 1000.0;
    ++repaired;
  } else {
    last.pressure_thousandths = std::lround(pressure * 1000.0);
  }
  const double humidity = good_or_last(v.humidity == 999, static_cast<double>(v.humidity), last.humidity[h], repaired);
  const double sky = good_or_last(v.sky == 999, static_cast<double>(v.sky), last.sky_cover, repaired);
  const double wind = good_or_last(v.wind == 999, static_cast<double>(v.wind), last.wind_speed, repaired);
  const double temperature =
      good_or_last(v.temperature == 999, static_cast<double>(v.temperature), last.temperature[h], repaired);
  const double direct = good_or_last(v.direct > 9999.9, v.direct, last.direct[h], repaired);
  const double global = good_or_last(v.global > 9999.9, v.global, last.global[h], repaired);

  hmet_hour_record& rec = ms.hmet_record;
  rec.year = v.year, rec.month = v.month, rec.day = v.day, rec.hour = v.hour;
  // Only the record's date is rolled over; the slots above were already chosen with the written
  // hour.
  roll_over_hour_24(rec.year, rec.month, rec.day, rec.hour);
  rec.hmet_pressure = pressure * 1013.25 / 29.92;
  rec.hmet_rel_humidity = humidity;
  // Tenths become a fraction: 7 gives 0.7.
  rec.hmet_cloud_cover = sky / 10.0;
  rec.hmet_wind_speed = wind * 0.514444;
  rec.hmet_air_temp = (temperature - 32.0) * 0.5555555555555556;
  rec.hmet_direct_rad = direct;
  // Uses the values after substitution, so a missing mark never enters the difference. Global 500
  // with direct 350 leaves 150.
  rec.hmet_diffuse_rad = global - direct;
  ++ms.hmet_reader.records_delivered;
  return hmet_vrx_record;
}

}  // namespace kavro
