// Weather read by date: one July day of weather over the small flat
// watershed of tests/data/weather_runs, written in each of the four formats.
// A file that does not give every hour once and in order, a missing value
// with nothing before it to take its place, a value no atmosphere gives, or
// grids that do not cover the watershed stop the run before it goes wrong,
// naming the file and the place in it; valid weather runs each hour at its
// own hour for any time step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/error_record.h"
#include "framework/run_clock.h"
#include "hydromet/hmet_readers.h"
#include "hydromet/hydromet_steps.h"
#include "test_support.h"
#include "weather_grid_support.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using kavro_test::pet_lines;
using kavro_test::read_file;
using kavro_test::write_file;

// ---- The day in four formats -------------------------------------------------

// VRX lines of 15 July 2010, hours 0..23; `edit` may change the fields of an
// hour (pressure, temperature, wind as written in the file).
struct vrx_hour {
  int hour;
  std::string pressure = "29.92", temperature = "77", wind = "5";
};
std::string vrx_day(const std::function<void(vrx_hour&)>& edit = {}) {
  std::string text;
  for (int h = 0; h < 24; ++h) {
    vrx_hour v{h};
    if (edit) edit(v);
    text += "2010 7 15 " + std::to_string(v.hour) + " " + v.pressure + " 50 0 " + v.wind + " " + v.temperature +
            " 600.0 800.0\n";
  }
  return text;
}

// The lines of `text` with line `from` (from 1) and those after it moved or
// dropped by `keep` (line numbers from 1).
std::string lines_where(const std::string& text, const std::function<bool(int)>& keep) {
  std::string out;
  int n = 0;
  for (const std::string& line : kavro_test::lines_of(text))
    if (keep(++n)) out += line + "\n";
  return out;
}

std::string swap_lines(const std::string& text, int a, int b) {
  auto lines = kavro_test::lines_of(text);
  std::swap(lines[static_cast<std::size_t>(a - 1)], lines[static_cast<std::size_t>(b - 1)]);
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string repeat_line(const std::string& text, int n) {
  std::string out;
  int k = 0;
  for (const std::string& line : kavro_test::lines_of(text)) {
    out += line + "\n";
    if (++k == n) out += line + "\n";
  }
  return out;
}

// An orographic gauge file for the VRX day: its header, the gauge 300 m
// above the base station, and the gauge's hours (warming 0.5 C an hour from
// 15 C at midnight), of year `year`, in the order `hours` gives.
std::string orographic_day(int year, const std::vector<int>& hours) {
  std::string text = "Orographic gauge\nGAUGE 1300 BASE 1000\nyear month day hour temperature\n";
  for (int h : hours)
    text += std::to_string(year) + " 7 15 " + std::to_string(h) + " " + std::to_string(15.0 + 0.5 * h) + "\n";
  return text;
}

std::vector<int> hours_from(int first, int last) {
  std::vector<int> h;
  for (int k = first; k <= last; ++k) h.push_back(k);
  return h;
}

// SAMSON: a station header, a column header, hours 1..24 of 15 July 2010.
std::string samson_day(int pressure = 1013, int skip_from = 0, int skip_to = -1) {
  std::string text = "~ 23183 PHOENIX                AZ  -7  N33 26  W112  1   339\n YR MO DA HR I\n";
  for (int h = 1; h <= 24; ++h)
    if (h < skip_from || h > skip_to)
      text += kavro_test::samson_hour_line(10, 7, 15, h, 500, 100, 3, 25.0, 50, pressure, 2.5) + "\n";
  return text;
}

// Surface Airways: one line per element of `codes` (all five when empty) of
// day `day` of July 2010, 24 groups of hours from `first_hour` (0:
// 0000-2300, 1: 0100-2400); the hhmm of group 5 of the temperature line
// replaced by `hhmm5` when given.
std::string sa_day(const std::string& hhmm5 = "", int first_hour = 0, const std::vector<std::string>& codes = {},
                   int day = 15) {
  struct element {
    const char* code;
    long value;
  };
  const element elements[] = {{"PRES", 29920}, {"RHUM", 50}, {"TMPD", 77}, {"TSKC", 300}, {"WIND", 18005}};
  std::string text;
  for (const element& e : elements) {
    if (!codes.empty() && std::find(codes.begin(), codes.end(), e.code) == codes.end()) continue;
    char head[64];
    std::snprintf(head, sizeof head, "12345678   %-4s  201007  %2d 24", e.code, day);
    std::string s = head;
    for (int i = 0; i < 24; ++i) {
      char group[48];
      std::snprintf(group, sizeof group, "%02d00 %05ld  ", first_hour + i, e.value);
      std::string g = group;
      if (i == 4 && !hhmm5.empty() && std::string(e.code) == "TMPD") g.replace(0, 4, hhmm5);
      s += g;
    }
    text += s + "\n";
  }
  return text;
}

// Gridded: an index of hours 0..3 of 15 July 2010 and their grids of 3 x 3
// cells of 30 m over the watershed (moved `east` m east); the temperature
// grid of hour 2 holds `odd_temperature` in its centre cell when given.
std::string gridded_day(const fs::path& dir, const std::vector<int>& hours, double east = 0.0,
                        const std::string& odd_temperature = "") {
  std::string index;
  char head[160];
  std::snprintf(head, sizeof head, "ncols 3\nnrows 3\nxllcorner %.1f\nyllcorner 2000\ncellsize 30\nNODATA_value -9999\n",
                500.0 + east);
  auto grid = [&](const std::string& v, const std::string& centre) {
    std::string s = head;
    for (int k = 0; k < 9; ++k) s += (k == 4 ? centre : v) + (k % 3 == 2 ? "\n" : " ");
    return s;
  };
  for (int h : hours) {
    char stem[32];
    std::snprintf(stem, sizeof stem, "g_20100715%02d", h);
    index += std::string(stem) + "\n";
    const std::string s = stem;
    write_file(dir / (s + "_Clod.asc"), grid("0", "0"));
    write_file(dir / (s + "_Prcp.asc"), grid("0", "0"));
    write_file(dir / (s + "_Pres.asc"), grid("29.92", "29.92"));
    write_file(dir / (s + "_RlHm.asc"), grid("50", "50"));
    write_file(dir / (s + "_Temp.asc"), grid("77", h == 2 && !odd_temperature.empty() ? odd_temperature : "77"));
    write_file(dir / (s + "_Drad.asc"), grid("600", "600"));
    write_file(dir / (s + "_Grad.asc"), grid("800", "800"));
    write_file(dir / (s + "_WndS.asc"), grid("2.5", "2.5"));
  }
  return index;
}

// A grid of the gridded day whose every cell holds the no-data value.
std::string no_data_grid() {
  return "ncols 3\nnrows 3\nxllcorner 500.0\nyllcorner 2000\ncellsize 30\nNODATA_value -9999\n"
         "-9999 -9999 -9999\n-9999 -9999 -9999\n-9999 -9999 -9999\n";
}

// The number after `label` in `line`.
double figure_after(const std::string& line, const std::string& label) {
  const std::size_t at = line.find(label);
  return at == std::string::npos ? std::nan("") : std::strtod(line.c_str() + at + label.size(), nullptr);
}

class WeatherByDate : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& entry : fs::directory_iterator(kavro_test::data_dir() / "weather_runs"))
      fs::copy_file(entry.path(), dir / entry.path().filename().string());
    base = kavro_test::without_card(read_file(kavro_test::data_dir() / "weather_runs" / "day.prj"), "HMET_VRX");
  }
  // Runs the day with weather card `card` naming `file` and `extra` cards.
  kavro_test::run_result run(const std::string& card, const std::string& file, const std::string& extra = "") {
    write_file(dir / "p.prj", base + card + " " + file + "\n" + extra);
    return kavro_test::run_program(kavro_test::kavro_binary(), {"p.prj"}, dir.path());
  }
  kavro_test::scratch_dir dir;
  std::string base;
};

TEST_F(WeatherByDate, EachFormatRefusesWeatherThatIsNotEveryHourOnceInOrderOrNotOfThisWorld) {
  struct row {
    const char* label;
    const char* card;
    const char* file;
    std::function<std::string(const fs::path&)> text;
    std::string cards;  // project cards replacing those of the day
    int exit_code;
    std::vector<std::string> named;  // what the console must name
  };
  const std::string vrx = vrx_day();
  const row rows[] = {
      {"VRX valid", "HMET_VRX", "w.vrx", [&](const fs::path&) { return vrx; }, "", 0, {"2010/7/15 23:00 PET"}},
      {"VRX hours 9-13 deleted", "HMET_VRX", "w.vrx",
       [&](const fs::path&) { return lines_where(vrx, [](int n) { return n < 10 || n > 14; }); }, "", 1,
       {"weather file w.vrx, line 10: 2010 7 15 14 follows 2010 7 15 8", "5 hours are missing"}},
      {"VRX with its orographic gauge", "HMET_VRX", "w.vrx",
       [&](const fs::path& d) {
         write_file(d / "orog.txt", orographic_day(2010, hours_from(0, 23)));
         return vrx;
       },
       "HMET_OROG_GAGES orog.txt\n", 0, {"2010/7/15 23:00 PET"}},
      // A long-term run ends with its weather: a series is held against its last hour.
      {"VRX with a time series short of the weather", "HMET_VRX", "w.vrx",
       [&](const fs::path& d) {
         write_file(d / "s.ts", "KAVRO_TS\nWhole\nABSOLUTE\n2010 7 15 0 0 1\n2010 7 15 23 0 2\nEND_TS\n"
                                "KAVRO_TS\nHalf\nABSOLUTE\n2010 7 15 0 0 1\n2010 7 15 12 0 2\nEND_TS\n");
         return vrx;
       },
       "TIME_SERIES_FILE s.ts\n", 0,
       {"Warning: time series \"Half\" of the file s.ts holds rows from 2010-07-15 00:00 to 2010-07-15 12:00, which "
        "do not cover the run from 2010-07-15 00:00 to 2010-07-15 23:00"}},
      {"VRX with an orographic gauge of 1999", "HMET_VRX", "w.vrx",
       [&](const fs::path& d) {
         write_file(d / "orog.txt", orographic_day(1999, hours_from(0, 23)));
         return vrx;
       },
       "HMET_OROG_GAGES orog.txt\n", 1,
       {"orographic gauge file orog.txt, line 4: the line is dated 1999 7 15 0 where the weather hour 2010 7 15 0 of "
        "w.vrx belongs"}},
      // A gauge line dated June 31, or at a temperature no station gives,
      // is refused (before, the day was checked against 31 alone and the
      // lapse clamp turned -1e308 C into the station's temperature).
      {"VRX with a gauge line of June 31", "HMET_VRX", "w.vrx",
       [&](const fs::path& d) {
         std::string orog = orographic_day(2010, hours_from(0, 23));
         orog.replace(orog.find("2010 7 15 5 "), 12, "2010 6 31 5 ");
         write_file(d / "orog.txt", orog);
         return vrx;
       },
       "HMET_OROG_GAGES orog.txt\n", 1,
       {"orographic gauge file orog.txt, line 9 (\"2010 6 31 5 17.500000\"): the day 31 is not from 1 to 30"}},
      {"VRX with a gauge line at -1e308 C", "HMET_VRX", "w.vrx",
       [&](const fs::path& d) {
         std::string orog = orographic_day(2010, hours_from(0, 23));
         orog.replace(orog.find("2010 7 15 5 17.500000"), 21, "2010 7 15 5 -1e308");
         write_file(d / "orog.txt", orog);
         return vrx;
       },
       "HMET_OROG_GAGES orog.txt\n", 1,
       {"orographic gauge file orog.txt, line 9 (\"2010 7 15 5 -1e308\"): the temperature -1e+308 C lies outside "
        "-90 to 60 C"}},
      {"VRX with gauge hours 9-13 missing and 14-18 twice", "HMET_VRX", "w.vrx",
       [&](const fs::path& d) {
         std::vector<int> hours = hours_from(0, 8);
         for (int h : hours_from(14, 23)) hours.push_back(h);
         for (int h : hours_from(14, 18)) hours.push_back(h);
         write_file(d / "orog.txt", orographic_day(2010, hours));
         return vrx;
       },
       "HMET_OROG_GAGES orog.txt\n", 1,
       {"orographic gauge file orog.txt, line 13: the line is dated 2010 7 15 14 where the weather hour 2010 7 15 9 "
        "of w.vrx belongs"}},
      {"VRX two hours swapped", "HMET_VRX", "w.vrx", [&](const fs::path&) { return swap_lines(vrx, 6, 7); }, "", 1,
       {"w.vrx, line 6: 2010 7 15 6 follows 2010 7 15 4"}},
      {"VRX an hour repeated", "HMET_VRX", "w.vrx", [&](const fs::path&) { return repeat_line(vrx, 8); }, "", 1,
       {"w.vrx, line 9: 2010 7 15 7 follows 2010 7 15 7", "the hour is repeated"}},
      {"VRX written twice", "HMET_VRX", "w.vrx", [&](const fs::path&) { return vrx + vrx; }, "", 1,
       {"w.vrx, line 25: 2010 7 15 0 follows 2010 7 15 23"}},
      {"VRX pressure missing on hours 0-2", "HMET_VRX", "w.vrx",
       [&](const fs::path&) { return vrx_day([](vrx_hour& v) { if (v.hour <= 2) v.pressure = "999"; }); }, "", 1,
       {"w.vrx, line 1: the pressure \"999\" marks a missing value"}},
      {"VRX pressure 0", "HMET_VRX", "w.vrx",
       [&](const fs::path&) { return vrx_day([](vrx_hour& v) { if (v.hour == 4) v.pressure = "0"; }); }, "", 1,
       {"w.vrx, line 5: pressure \"0\""}},
      {"VRX temperature missing every hour", "HMET_VRX", "w.vrx",
       [&](const fs::path&) { return vrx_day([](vrx_hour& v) { v.temperature = "999"; }); }, "", 1,
       {"w.vrx, line 1: the temperature \"999\" marks a missing value"}},
      {"VRX wind 2147483647 knots", "HMET_VRX", "w.vrx",
       [&](const fs::path&) { return vrx_day([](vrx_hour& v) { if (v.hour == 2) v.wind = "2147483647"; }); }, "", 1,
       {"w.vrx, line 3: wind speed \"2147483647\""}},
      {"VRX pressure in mbar", "HMET_VRX", "w.vrx",
       [&](const fs::path&) { return vrx_day([](vrx_hour& v) { if (v.hour == 3) v.pressure = "1013"; }); }, "", 1,
       {"w.vrx, line 4: pressure \"1013\""}},
      {"SAMSON valid", "HMET_SAMSON", "w.sam", [](const fs::path&) { return samson_day(); }, "", 0, {}},
      {"SAMSON hours 9-13 deleted", "HMET_SAMSON", "w.sam", [](const fs::path&) { return samson_day(1013, 9, 13); },
       "", 1, {"w.sam, line 11: 1910 7 15 14 follows 1910 7 15 8"}},
      {"SAMSON pressure 0", "HMET_SAMSON", "w.sam", [](const fs::path&) { return samson_day(0); }, "", 1,
       {"w.sam, line 3, columns 72-75: station pressure \"   0\""}},
      {"Surface Airways valid", "HMET_SURFAWAYS", "w.sa", [](const fs::path&) { return sa_day(); }, "", 0,
       {"2010/7/15  0:00 PET", "2010/7/15 23:00 PET"}},
      {"Surface Airways valid, hours 0100-2400", "HMET_SURFAWAYS", "w.sa",
       [](const fs::path&) { return sa_day("", 1); }, "", 0, {"2010/7/15  1:00 PET", "2010/7/16  0:00 PET"}},
      {"Surface Airways written twice", "HMET_SURFAWAYS", "w.sa",
       [](const fs::path&) { return sa_day() + sa_day(); }, "", 1,
       {"w.sa, line 6: the PRES line of 2010 7 15 repeats the line of that element and day on line 1"}},
      {"Surface Airways without PRES", "HMET_SURFAWAYS", "w.sa",
       [](const fs::path&) { return sa_day("", 0, {"RHUM", "TMPD", "TSKC", "WIND"}); }, "", 1,
       {"weather file w.sa: the day 2010 7 15 has no PRES line"}},
      {"Surface Airways of one PRES line", "HMET_SURFAWAYS", "w.sa",
       [](const fs::path&) { return sa_day("", 0, {"PRES"}); }, "", 1,
       {"weather file w.sa: the day 2010 7 15 has no RHUM line"}},
      {"Surface Airways of two days sorted by element", "HMET_SURFAWAYS", "w.sa",
       [](const fs::path&) {
         std::string text;
         for (const char* code : {"PRES", "RHUM", "TMPD", "TSKC", "WIND"})
           text += sa_day("", 0, {code}, 15) + sa_day("", 0, {code}, 16);
         return text;
       },
       "", 1, {"weather file w.sa, line 2: the PRES line of 2010 7 16 follows the PRES line of 2010 7 15"}},
      {"Surface Airways hour abc", "HMET_SURFAWAYS", "w.sa", [](const fs::path&) { return sa_day("abc "); }, "", 1,
       {"w.sa, line 3, columns 79-82", "\"abc \" is not a whole hour"}},
      {"Surface Airways hour 2500", "HMET_SURFAWAYS", "w.sa", [](const fs::path&) { return sa_day("2500"); }, "", 1,
       {"w.sa, line 3, columns 79-82", "\"2500\" is not a whole hour"}},
      {"gridded valid", "HMET_ASCII", "index.txt", [](const fs::path& d) { return gridded_day(d, {0, 1, 2, 3}); },
       "", 0, {}},
      {"gridded temperature of no data at hour 0", "HMET_ASCII", "index.txt",
       [](const fs::path& d) {
         const std::string index = gridded_day(d, {0, 1, 2, 3});
         write_file(d / "g_2010071500_Temp.asc", no_data_grid());
         return index;
       },
       "", 1,
       {"weather grid g_2010071500_Temp.asc (line 1 of the weather index index.txt), row 1, column 1: no cell under "
        "the watershed holds a value"}},
      {"gridded temperature of no data at hour 2", "HMET_ASCII", "index.txt",
       [](const fs::path& d) {
         const std::string index = gridded_day(d, {0, 1, 2, 3});
         write_file(d / "g_2010071502_Temp.asc", no_data_grid());
         return index;
       },
       "", 0, {}},
      {"gridded hour repeated", "HMET_ASCII", "index.txt",
       [](const fs::path& d) { return gridded_day(d, {0, 1, 1, 2}); }, "", 1,
       {"index.txt, line 3: 2010 7 15 1 follows 2010 7 15 1"}},
      {"gridded temperature 1e308", "HMET_ASCII", "index.txt",
       [](const fs::path& d) { return gridded_day(d, {0, 1, 2, 3}, 0.0, "1e308"); }, "", 1,
       {"g_2010071502_Temp.asc, row 2, column 2: temperature \"1e+308\""}},
      {"gridded 90 km away", "HMET_ASCII", "index.txt",
       [](const fs::path& d) { return gridded_day(d, {0, 1, 2, 3}, 90000.0); }, "", 1,
       {"index.txt, line 1: the grid g_2010071500_Clod.asc does not cover the model cell at row 1, column 1"}},
      {"LATITUDE 95", "HMET_VRX", "w.vrx", [&](const fs::path&) { return vrx; }, "LATITUDE 95\n", 1,
       {"card LATITUDE gives 95"}},
      {"LATITUDE -1e308", "HMET_VRX", "w.vrx", [&](const fs::path&) { return vrx; }, "LATITUDE -1e308\n", 1,
       {"card LATITUDE gives -1e+308"}},
      {"LONGITUDE 2147483647", "HMET_VRX", "w.vrx", [&](const fs::path&) { return vrx; }, "LONGITUDE 2147483647\n",
       1, {"card LONGITUDE gives 2.14748e+09"}},
      {"GMT 1e308", "HMET_VRX", "w.vrx", [&](const fs::path&) { return vrx; }, "GMT 1e308\n", 1,
       {"card GMT gives 1e+308"}},
  };
  std::string valid_summary;
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    write_file(dir / r.file, r.text(dir.path()));
    std::string saved = base;
    for (const char* card : {"LATITUDE", "LONGITUDE", "GMT"})
      if (r.cards.find(card) != std::string::npos) base = kavro_test::without_card(base, card);
    const auto result = run(r.card, r.file, r.cards);
    base = saved;
    EXPECT_EQ(result.exit_code, r.exit_code) << result.out;
    for (const std::string& e : r.named) EXPECT_NE(result.out.find(e), std::string::npos) << e << "\n" << result.out;
    if (r.exit_code == 0) {
      EXPECT_EQ(result.out.find("ERROR"), std::string::npos) << result.out;
      valid_summary = read_file(dir / "s.txt");
    } else {
      EXPECT_EQ(result.out.find("PET cm/h"), std::string::npos) << "no hour ran on wrong weather";
      EXPECT_EQ(read_file(dir / "s.txt"), valid_summary) << "the summary of the valid run before is kept";
    }
  }
}

TEST_F(WeatherByDate, EachHourRunsAtItsOwnHourForAnyStepAndAStartInsideTheData) {
  struct clock_case {
    int timestep;
    std::string start;  // START_DATE / START_TIME cards
    int first_hour;
  };
  const clock_case cases[] = {{60, "", 0}, {300, "", 0}, {450, "", 0}, {900, "", 0},
                              {300, "START_DATE 2010 7 15\nSTART_TIME 6 0\n", 6}};
  write_file(dir / "w.vrx", vrx_day());
  base = kavro_test::without_card(base, "TIMESTEP");
  for (const clock_case& c : cases) {
    SCOPED_TRACE(c.timestep);
    SCOPED_TRACE(c.start);
    const auto r = run("HMET_VRX", "w.vrx", "TIMESTEP " + std::to_string(c.timestep) + "\n" + c.start);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto pet = pet_lines(r.out);
    ASSERT_EQ(pet.size(), static_cast<std::size_t>(24 - c.first_hour)) << r.out;
    for (std::size_t k = 0; k < pet.size(); ++k) {
      char head[32];
      std::snprintf(head, sizeof head, "2010/7/15 %2d:00 PET cm/h ", c.first_hour + static_cast<int>(k));
      EXPECT_EQ(pet[k].rfind(head, 0), 0u) << pet[k];
    }
  }
  // Weather is read by the hour: a start within an hour is refused.
  const auto half = run("HMET_VRX", "w.vrx", "TIMESTEP 300\nSTART_DATE 2010 7 15\nSTART_TIME 6 30\n");
  EXPECT_EQ(half.exit_code, 1);
  EXPECT_NE(half.out.find("START_TIME 06:30 of a long-term run must fall on a whole hour"), std::string::npos)
      << half.out;
}

TEST_F(WeatherByDate, AWeatherCardOfAnEventRunIsNamedInAWarning) {
  write_file(dir / "w.vrx", vrx_day());
  base = kavro_test::without_card(base, "LONG_TERM");
  const auto r = run("HMET_VRX", "w.vrx");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::string warning = "HMET_VRX is used only by long-term runs (card LONG_TERM); this run does not read it";
  EXPECT_NE(r.out.find(warning), std::string::npos) << r.out;
  EXPECT_NE(read_file(dir / "s.txt").find(warning), std::string::npos);
}

TEST_F(WeatherByDate, GriddedWeatherWithoutItsWindGridWarnsAndRuns) {
  gridded_day(dir.path(), {0, 1, 2, 3});
  write_file(dir / "index.txt", "g_2010071500\ng_2010071501\ng_2010071502\ng_2010071503\n");
  for (int h = 0; h < 4; ++h) fs::remove(dir / ("g_201007150" + std::to_string(h) + "_WndS.asc"));
  const auto r = run("HMET_ASCII", "index.txt");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Warning: the weather grid g_2010071500_WndS.asc"), std::string::npos) << r.out;
  EXPECT_NE(read_file(dir / "s.txt").find("g_2010071500_WndS.asc"), std::string::npos);
}

TEST_F(WeatherByDate, SnowCardsNoPackAllowsAreRefusedNamingCardAndValue) {
  write_file(dir / "w.vrx", vrx_day());
  write_file(dir / "swe.asc", "north: 2090\nsouth: 2000\neast: 590\nwest: 500\nrows: 3\ncols: 3\n"
                              "0 0 0\n0 0 -0.1\n0 0 0\n");
  const struct {
    const char* cards;
    const char* named;
  } cases[] = {
      {"INIT_SWE_DEPTH -0.1\n", "card INIT_SWE_DEPTH gives -0.1"},
      {"INIT_SWE_DEPTH swe.asc\n",
       "initial snow map swe.asc (card INIT_SWE_DEPTH) gives -0.1 m at row 2, column 3"},
      {"NWSRFS_SNOW\nNWSRFS_MF_MIN 5\nNWSRFS_MF_MAX 1\n",
       "card NWSRFS_MF_MIN gives 5, above the 1 of card NWSRFS_MF_MAX"},
      {"KOTU_TIMESTEP -3600\n", "card KOTU_TIMESTEP gives -3600 s"},
      // A soil temperature step of no whole second solved at every model step.
      {"KOTU_TIMESTEP 0\n", "card KOTU_TIMESTEP gives 0 s; the soil temperature steps by a whole number"},
      {"KOTU_TIMESTEP 0.5\n", "card KOTU_TIMESTEP gives 0.5 s"},
      {"KOTU_TIMESTEP 1.5\n", "card KOTU_TIMESTEP gives 1.5 s"},
      // A liquid share of 3 melted out a pack at -4 C; one below 0, a weight
      // above 1 and a negative melt factor were taken as they stood.
      {"NWSRFS_SNOW\nNWSRFS_PLWHC 3\n", "card NWSRFS_PLWHC gives 3; it needs a liquid share of the"},
      {"NWSRFS_SNOW\nNWSRFS_PLWHC -0.5\n", "card NWSRFS_PLWHC gives -0.5"},
      {"NWSRFS_SNOW\nNWSRFS_TIPM 5\n", "card NWSRFS_TIPM gives 5; it needs a weight above 0 and not above 1"},
      {"NWSRFS_SNOW\nNWSRFS_NMF -2\n", "card NWSRFS_NMF gives -2; it needs a melt factor"},
      // A negative melt factor melted nothing (3,537 m3 of melt of a drawn
      // valley's pack stayed snow), a negative snow correction left -24,090
      // m3 of snow on the ground; a negative rain melt factor froze rain.
      {"NWSRFS_SNOW\nNWSRFS_MF_MAX -1\n",
       "card NWSRFS_MF_MAX gives -1; it needs a melt factor (mm/C per 6 h) of 0"},
      {"NWSRFS_SNOW\nNWSRFS_MF_MIN -1\n", "card NWSRFS_MF_MIN gives -1; it needs a melt factor"},
      {"NWSRFS_SNOW_W_RAD\nNWSRFS_MF_CONSTANT -1\n",
       "card NWSRFS_MF_CONSTANT gives -1; it needs a melt factor"},
      {"NWSRFS_SNOW\nNWSRFS_SCF -1\n",
       "card NWSRFS_SCF gives -1; it needs a snow correction factor of 0 or more"},
      {"NWSRFS_SNOW\nNWSRFS_FR_USE -1\n",
       "card NWSRFS_FR_USE gives -1; it needs a rain melt factor of 0 or more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cards);
    const auto r = run("HMET_VRX", "w.vrx", c.cards);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find(c.named), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("PET cm/h"), std::string::npos);
  }
  // The ends of each range are taken.
  const auto edges = run("HMET_VRX", "w.vrx",
                         "NWSRFS_SNOW\nNWSRFS_PLWHC 0\nNWSRFS_TIPM 1\nNWSRFS_NMF 0\nKOTU_TIMESTEP "
                         "1\nNWSRFS_MF_MIN 0\nNWSRFS_SCF 0\n"
                         "NWSRFS_FR_USE 0\nNWSRFS_FUA -1\nNWSRFS_MF_CONSTANT 0\n");
  EXPECT_EQ(edges.exit_code, 0) << edges.out;
}

// The cards that shape the weather over the cells hold values the air and
// the calendar can have. Before, a lapse rate given in K per km (6.5 for
// 0.0065) put the cells of a drawn valley 540 m above the station 3,500 C
// below it, and its energy balance melted 89,876 m3 of the 92,592 m3 of snow
// 0.0065 K/m leaves (exit 0).
TEST_F(WeatherByDate, WeatherShapingCardsOutsideAirAndCalendarAreRefused) {
  write_file(dir / "w.vrx", vrx_day());
  const struct {
    const char* cards;
    const char* named;  // empty: the run goes ahead
  } cases[] = {
      {"YES_DALR_FLAG 6.5\n",
       "card YES_DALR_FLAG gives the lapse rate 6.5 K/m; air cools or warms with height by "
       "at most 0.0342 K/m"},
      {"YES_DALR_FLAG -6.5\n", "card YES_DALR_FLAG gives the lapse rate -6.5 K/m"},
      {"YES_DALR_FLAG 0.035\n", "card YES_DALR_FLAG gives the lapse rate 0.035 K/m"},
      {"YES_DALR_FLAG 0.0341\n", ""},
      {"YES_DALR_FLAG -0.0341\n", ""},
      // A spring month of 13, a southern year's order or a spring without
      // the other three months ran the July of the valley with the leafless
      // canopy: 14,009.74 m3 intercepted where spring 4, summer 6 to 8 and
      // fall 10 hold 53,090.55 m3.
      {"SEASONAL_RS\nSEASONAL_RS_SPRING 13\nSEASONAL_RS_SUMMER_START 6\nSEASONAL_RS_SUMMER_END "
       "8\nSEASONAL_RS_FALL "
       "10\n",
       "card SEASONAL_RS_SPRING gives month 13"},
      {"SEASONAL_RS\nSEASONAL_RS_SPRING 4\n", "card SEASONAL_RS_SUMMER_START gives month 0"},
      {"SEASONAL_RS\nSEASONAL_RS_SPRING 4\nSEASONAL_RS_SUMMER_START 6\nSEASONAL_RS_SUMMER_END "
       "8\nSEASONAL_RS_FALL "
       "-10\n",
       "card SEASONAL_RS_FALL gives month -10"},
      {"SEASONAL_RS\nSEASONAL_RS_SPRING 9\nSEASONAL_RS_SUMMER_START 12\nSEASONAL_RS_SUMMER_END "
       "2\nSEASONAL_RS_FALL "
       "4\n",
       "card SEASONAL_RS_SUMMER_START gives month 12, after the month 2 of card SEASONAL_RS_SUMMER_END"},
      {"SEASONAL_RS\nSEASONAL_RS_SPRING 4\nSEASONAL_RS_SUMMER_START 6\nSEASONAL_RS_SUMMER_END "
       "11\nSEASONAL_RS_FALL "
       "10\n",
       "card SEASONAL_RS_SUMMER_END gives month 11, after the month 10 of card SEASONAL_RS_FALL"},
      {"SEASONAL_RS\nSEASONAL_RS_SPRING 1\nSEASONAL_RS_SUMMER_START 1\nSEASONAL_RS_SUMMER_END "
       "12\nSEASONAL_RS_FALL "
       "12\n",
       ""},
      // Without a spring month the latitude gives the seasons.
      {"SEASONAL_RS\nSEASONAL_RS_FALL 40\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cards);
    const auto r = run("HMET_VRX", "w.vrx", c.cards);
    const bool refused = *c.named != '\0';
    EXPECT_EQ(r.exit_code, refused ? 1 : 0) << r.out;
    if (refused) {
      EXPECT_NE(r.out.find(c.named), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("PET cm/h"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    }
  }
}

// The maps of the long-term energy balance hold shares of the sunlight
// (albedo, vegetation transmission) from 0 to 1, and a height and a canopy
// resistance of 0 or more. Before, an albedo of -0.5 evaporated 5,378 m3 of
// a drawn valley for 2,713 (1.5: 132 m3), a transmission of 1.5 5,656 m3
// and a canopy resistance of -50 5,483 m3, exit 0.
TEST_F(WeatherByDate, EnergyMapsOutsideTheirRangesAreRefusedNamingMapCellAndValue) {
  write_file(dir / "w.vrx", vrx_day());
  base = kavro_test::without_card(base, "ET_CALC_DEARDORFF") +
         "ET_CALC_PENMAN\nVHEIGHT v.asc\nTCOEFF t.asc\nCANOPY c.asc\nWILTING_POINT wp.asc\n";
  const auto grid = [](const std::string& middle) {
    return "north: 2090\nsouth: 2000\neast: 590\nwest: 500\nrows: 3\ncols: 3\n0.5 0.5 0.5\n0.5 " + middle +
           " 0.5\n0.5 0.5 0.5\n";
  };
  const auto valid_maps = [&] {
    for (const char* name : {"albedo.asc", "v.asc", "t.asc", "c.asc"}) write_file(dir / name, grid("0.5"));
  };
  write_file(dir / "wp.asc", grid("0.1"));
  const struct {
    const char* map;
    const char* value;
    const char* named;
  } cases[] = {
      {"albedo.asc", "-0.5",
       "Error: the albedo -0.5 of cell 5 (row 2, column 2), from albedo.asc (ALBEDO), is outside 0 to 1; 1 "
       "cells "
       "are."},
      {"albedo.asc", "1.5", "the albedo 1.5 of cell 5 (row 2, column 2)"},
      {"v.asc", "-1",
       "Error: the vegetation height -1 m of cell 5 (row 2, column 2), from v.asc (VHEIGHT), is below 0"},
      {"t.asc", "1.5",
       "Error: the vegetation transmission coefficient 1.5 of cell 5 (row 2, column 2), from t.asc (TCOEFF), "
       "is "
       "outside 0 to 1"},
      {"t.asc", "-0.5", "the vegetation transmission coefficient -0.5 of cell 5"},
      {"c.asc", "-50",
       "Error: the canopy resistance -50 of cell 5 (row 2, column 2), from c.asc (CANOPY), is below 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.map) + " " + c.value);
    valid_maps();
    write_file(dir / c.map, grid(c.value));
    const auto r = run("HMET_VRX", "w.vrx");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find(c.named), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("PET cm/h"), std::string::npos);
  }
  // The ends of each range are taken.
  write_file(dir / "albedo.asc", grid("1"));
  write_file(dir / "v.asc", grid("0"));
  write_file(dir / "t.asc", grid("1"));
  write_file(dir / "c.asc", grid("0"));
  const auto edges = run("HMET_VRX", "w.vrx");
  EXPECT_EQ(edges.exit_code, 0) << edges.out;
}

TEST_F(WeatherByDate, TheRunSummaryCountsTheRepairedWeatherValues) {
  const std::string label = "Weather values repaired (missing, given the last good value):";
  write_file(dir / "w.vrx", vrx_day());
  const auto valid = run("HMET_VRX", "w.vrx");
  ASSERT_EQ(valid.exit_code, 0) << valid.out;
  EXPECT_EQ(kavro_test::figure(read_file(dir / "s.txt"), label), 0.0);
  // Two missing pressures after good ones: each takes the pressure of the
  // hour before, the day's one pressure, so every hour runs as before.
  write_file(dir / "w.vrx", vrx_day([](vrx_hour& v) { if (v.hour == 5 || v.hour == 9) v.pressure = "999"; }));
  const auto r = run("HMET_VRX", "w.vrx");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(kavro_test::figure(read_file(dir / "s.txt"), label), 2.0);
  EXPECT_EQ(pet_lines(r.out), pet_lines(valid.out));
}

TEST_F(WeatherByDate, WeatherThatEndsBeforeTheRainEventsNamesTheEventsNotRun) {
  write_file(dir / "w.vrx", vrx_day());
  std::string gauge;
  for (const char* start : {"2010 7 15 02 00", "2010 7 15 08 00", "2010 7 16 05 00", "2010 7 17 12 30"}) {
    std::string end = start;
    end[11] = static_cast<char>(end[11] + 1);  // an hour later
    gauge += std::string("EVENT\nNRGAG 1\nNRPDS 2\nCOORD 545.0 2045.0\nGAGES ") + start + " 1.0\nGAGES " + end +
             " 0.0\n";
  }
  write_file(dir / "four.gag", gauge);
  base = kavro_test::without_card(base, "PRECIP_FILE") + "PRECIP_FILE four.gag\n";
  const auto r = run("HMET_VRX", "w.vrx");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::string named = "event 3 (starting 7/16/2010 05:00), event 4 (starting 7/17/2010 12:30)";
  EXPECT_NE(r.out.find(named), std::string::npos) << r.out;
  EXPECT_NE(read_file(dir / "s.txt").find(named), std::string::npos) << read_file(dir / "s.txt");
  EXPECT_EQ(r.out.find("event 2 ("), std::string::npos) << "events that ran are not named";
}

// The figures after every `label` of `text`, in order.
std::vector<double> figures(const std::string& text, const std::string& label) {
  std::vector<double> out;
  for (std::size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1))
    out.push_back(std::strtod(text.c_str() + at + label.size(), nullptr));
  return out;
}

// Three storms with dry spells between them over four days of weather:
// every storm infiltrates into the soil, not the first one only, and the
// soil keeps drying between them.
TEST_F(WeatherByDate, EveryRainEventInfiltratesNotTheFirstOnly) {
  std::string weather;
  for (int day = 15; day <= 18; ++day)
    for (int h = 0; h < 24; ++h)
      weather += "2010 7 " + std::to_string(day) + " " + std::to_string(h) + " 29.92 50 0 5 77 " +
                 (h >= 6 && h <= 18 ? "600.0 800.0" : "0.0 0.0") + "\n";
  write_file(dir / "w.vrx", weather);
  struct storm {
    int day;
    std::vector<double> mm;  // per hour from 06:00
  };
  const std::vector<storm> all = {{15, {20.0, 20.0}}, {16, {30.0}}, {17, {10.0}}};
  base = kavro_test::without_card(kavro_test::without_card(base, "PRECIP_FILE"), "TIMESTEP") +
         "PRECIP_FILE three.gag\n";
  for (int timestep : {60, 300}) {
    for (std::size_t first = 0; first < 2; ++first) {
      SCOPED_TRACE(testing::Message() << "TIMESTEP " << timestep << ", from storm " << first + 1);
      std::string gauge;
      for (std::size_t k = first; k < all.size(); ++k) {
        const storm& s = all[k];
        const std::string date = "2010 7 " + std::to_string(s.day) + " ";
        gauge += "EVENT\nNRGAG 1\nNRPDS " + std::to_string(s.mm.size() + 1) + "\nCOORD 545.0 2045.0\nGAGES " + date +
                 "06 00 0.0\n";
        for (std::size_t h = 0; h < s.mm.size(); ++h)
          gauge += "GAGES " + date + "0" + std::to_string(7 + h) + " 00 " + std::to_string(s.mm[h]) + "\n";
      }
      write_file(dir / "three.gag", gauge);
      const auto r = run("HMET_VRX", "w.vrx", "TIMESTEP " + std::to_string(timestep) + "\n");
      ASSERT_EQ(r.exit_code, 0) << r.out;
      const std::string summary = read_file(dir / "s.txt");
      // The event summaries; the dry spell before the first storm has its
      // own summary (event 0) without rain.
      auto rain = figures(summary, "volume of rainfall to overland:");
      auto infiltrated = figures(summary, "volume of infiltrated water:");
      ASSERT_EQ(infiltrated.size(), rain.size());
      ASSERT_FALSE(rain.empty());
      if (rain[0] == 0.0) rain.erase(rain.begin()), infiltrated.erase(infiltrated.begin());
      ASSERT_EQ(rain.size(), all.size() - first) << summary;
      for (std::size_t k = 0; k < rain.size(); ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_GT(rain[k], 0.0);
        EXPECT_GE(infiltrated[k], 0.8 * rain[k]) << summary;
      }
      // The hourly infiltration moves with every storm: it is not the one
      // figure of the first storm's end held for the rest of the run.
      std::vector<double> infil;
      for (const std::string& line : pet_lines(r.out)) infil.push_back(figure_after(line, "Infil cm/h"));
      for (std::size_t k = first; k < all.size(); ++k) {
        const std::size_t before = static_cast<std::size_t>((all[k].day - 15) * 24 + 5);
        ASSERT_LT(before + 2, infil.size());
        EXPECT_NE(infil[before + 2], infil[before]) << "the storm of " << all[k].day << " July";
      }
      EXPECT_LT(std::fabs(kavro_test::figure(summary, "Overall mass balance error =")), 0.01) << summary;
    }
  }
}

// The weather step compares each record's date with the clock: a record of
// 10:00 delivered when the clock stands at 9:00 stops the run, naming the
// file and its line.
TEST(WeatherClock, ARecordOfAnotherHourStopsTheRunNamingItsLine) {
  kavro_test::scratch_dir dir;
  write_file(dir / "w.vrx", "2010 7 15 10 29.92 50 0 5 77 600.0 800.0\n2010 7 15 11 29.92 50 0 5 77 600.0 800.0\n");
  for (int clock_hour : {10, 9}) {
    SCOPED_TRACE(clock_hour);
    error_rec = error_record{};
    auto ms = kavro_test::weather_grid(3, 3, 30.0, [](int, int) { return 100.0; }, 100.0);
    ms->hmet_vrx_on = 1;
    ms->hmet_path = (dir / "w.vrx").string();
    ms->fs_hmet_surfaways.open(ms->hmet_path, "r");
    ms->hmet_call_no = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(read_hmet(*ms, 1), hmet_scan_done);
    ms->hmet_call_no = 2;
    ms->hmet_interval_days = 1.0 / 24.0;
    ms->time_tol = 1.1574074074074074e-07;
    ms->now = ms->next_hmet_time = julian_date(2010, 7, 15, clock_hour, 0, 0.0);
    hmet_step(*ms);
    const std::string out = testing::internal::GetCapturedStdout();
    if (clock_hour == 10) {
      EXPECT_EQ(error_rec.code, 0) << out;
      EXPECT_EQ(ms->hmet_call_no, 3);
    } else {
      EXPECT_NE(error_rec.code, 0);
      EXPECT_NE(out.find("w.vrx, line 1: the record of 7/15/2010 10:00 was delivered when the run clock stands at "
                         "7/15/2010 09:00"),
                std::string::npos)
          << out;
    }
  }
  error_rec = error_record{};
}

}  // namespace
}  // namespace kavro
