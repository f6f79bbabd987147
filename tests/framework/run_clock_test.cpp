// Julian dates and the calendar.
#include "framework/run_clock.h"

#include "framework/main_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>

namespace kavro {
namespace {

TEST(Dates, KnownJulianDates) {
  struct known {
    int y, mo, d, h, mi;
    double s, jd;
  };
  const known cases[] = {
      {2000, 1, 1, 12, 0, 0.0, 2451545.0},   // the standard epoch, noon
      {2000, 1, 1, 0, 0, 0.0, 2451544.5},    // midnight is half a day earlier
      {1970, 1, 1, 0, 0, 0.0, 2440587.5},
      {2001, 3, 1, 0, 0, 0.0, 2451969.5},
      {1900, 3, 1, 0, 0, 0.0, 2415079.5},    // no 29 February in 1900
      {2100, 3, 1, 18, 0, 0.0, 2488129.25},  // nor in 2100
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(julian_date(c.y, c.mo, c.d, c.h, c.mi, c.s), c.jd) << c.y << "-" << c.mo << "-" << c.d;
  }
}

// A date field of a series file can hold any int: the extremes give finite
// dates (the sanitizer build traps an overflow here).
TEST(Dates, ExtremeFieldsGiveFiniteDates) {
  const int big = 2147483647, small = -2147483647 - 1;
  const int fields[][5] = {{2001, big, 1, 0, 0}, {2001, small, 1, 0, 0}, {big, 2, 1, 0, 0}, {small, 2, 1, 0, 0},
                           {small, 1, small, small, small}, {big, big, big, big, big}};
  for (const auto& f : fields)
    EXPECT_TRUE(std::isfinite(julian_date(f[0], f[1], f[2], f[3], f[4], 0.0))) << f[0] << " " << f[1];
  EXPECT_GT(julian_date(2001, 200, 1, 0, 0, 0.0), julian_date(2001, 12, 1, 0, 0, 0.0));
}

TEST(Dates, CalendarDateAddsTheHundredthOfASecond) {
  const calendar_instant noon = calendar_date(2451545.0);
  EXPECT_EQ(noon.year, 2000);
  EXPECT_EQ(noon.month, 1);
  EXPECT_EQ(noon.day, 1);
  EXPECT_EQ(noon.hour, 12);
  EXPECT_EQ(noon.minute, 0);
  EXPECT_NEAR(noon.seconds, 0.01, 1e-4);

  // 0.005 s before midnight already shows the next day.
  const calendar_instant late = calendar_date(julian_date(2000, 2, 28, 23, 59, 59.995));
  EXPECT_EQ(late.month, 2);
  EXPECT_EQ(late.day, 29);
  EXPECT_EQ(late.hour, 0);
  EXPECT_NEAR(late.seconds, 0.005, 1e-4);
}

TEST(Dates, RoundTripOfRandomInstantsIsWithinAHundredthOfASecond) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> when(julian_date(1950, 1, 1, 0, 0, 0), julian_date(2100, 1, 1, 0, 0, 0));
  for (int i = 0; i < 10000; ++i) {
    const double jd = when(rng);
    const calendar_instant c = calendar_date(jd);
    const double back = julian_date(c.year, c.month, c.day, c.hour, c.minute, c.seconds);
    ASSERT_NEAR((back - jd) * 86400.0, 0.01, 0.011) << "at " << jd;
  }
}

// Every dated file holds its dates to the calendar julian_date counts: the
// last day of each month, leap years by the Gregorian rule (2000 and 2012
// leap, 1900, 2010 and 2100 not), the hour 24 only where a file counts its
// hours 1 to 24, and only at minute 0.
TEST(Dates, CalendarFaultsFollowTheGregorianCalendar) {
  struct date_case {
    int y, mo, d, h, mi;
    bool hour_24_ok;
    const char* fault;  // "" for a date of the calendar
  };
  const date_case cases[] = {
      {2010, 7, 1, 9, 0, false, ""},
      {2010, 12, 31, 23, 59, false, ""},
      {2012, 2, 29, 0, 0, false, ""},
      {2000, 2, 29, 0, 0, false, ""},
      {2010, 2, 29, 0, 0, false, "the day 29 is not from 1 to 28, the days of 2/2010"},
      {1900, 2, 29, 0, 0, false, "the day 29 is not from 1 to 28"},
      {2100, 2, 29, 0, 0, false, "the day 29 is not from 1 to 28"},
      {2010, 6, 31, 0, 0, false, "the day 31 is not from 1 to 30"},
      {2010, 7, 32, 0, 0, false, "the day 32 is not from 1 to 31"},
      {2010, 7, 0, 0, 0, false, "the day 0 is not from 1 to 31"},
      {2010, 0, 1, 0, 0, false, "the month 0 is not from 1 to 12"},
      {2010, 23, 1, 0, 0, false, "the month 23 is not from 1 to 12"},
      {2010, 7, 1, 24, 0, false, "the hour 24 is not from 0 to 23"},
      {2010, 7, 1, 24, 0, true, ""},
      {2010, 7, 1, 24, 30, true, "the hour 24 takes only the minute 0, not 30"},
      {2010, 7, 1, 60, 0, true, "the hour 60 is not from 0 to 24"},
      {2010, 7, 1, -1, 0, false, "the hour -1 is not from 0 to 23"},
      {2010, 7, 1, 9, 60, false, "the minute 60 is not from 0 to 59"},
      {59, 7, 1, 9, 0, false, "the year 59 has fewer than four digits"},
      {10000, 7, 1, 9, 0, false, "the year 10000 has more than four digits"},
  };
  for (const date_case& c : cases) {
    const std::string fault = calendar_fault(c.y, c.mo, c.d, c.h, c.mi, c.hour_24_ok);
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.mo) + "-" + std::to_string(c.d) + " " +
                 std::to_string(c.h) + ":" + std::to_string(c.mi));
    if (*c.fault == '\0')
      EXPECT_EQ(fault, "");
    else
      EXPECT_TRUE(fault.starts_with(c.fault)) << fault;
    // A date the calendar takes gives julian_date back unrolled.
    if (fault.empty() && c.h < 24) {
      const calendar_instant back = calendar_date(julian_date(c.y, c.mo, c.d, c.h, c.mi, 0.0));
      EXPECT_EQ(back.month, c.mo);
      EXPECT_EQ(back.day, c.d);
    }
  }
  for (int year : {1900, 2000, 2010, 2012})
    for (int month = 1; month <= 12; ++month)
      EXPECT_EQ(calendar_date(julian_date(year, month, days_in_month(year, month) + 1, 0, 0, 0.0)).day, 1)
          << year << "-" << month;
}

TEST(Dates, DayOfYearUsesTheGregorianLeapRule) {
  struct doy {
    int y, m, d, expected;
  };
  const doy cases[] = {{2000, 3, 1, 61}, {2001, 3, 1, 60}, {1900, 3, 1, 60}, {2100, 3, 1, 60},
                       {2004, 12, 31, 366}, {2001, 1, 15, 15}, {1996, 2, 29, 60}};
  for (const auto& c : cases) EXPECT_EQ(day_of_year(c.y, c.m, c.d), c.expected) << c.y << "-" << c.m << "-" << c.d;
}

// A step of another process's interval (an aquifer's) is taken at the
// passes: stretched to the first whole number of passes at or above it,
// and kept as it is when it is whole already, to the millisecond.
TEST(PassGrid, AnIntervalIsStretchedToWholePasses) {
  struct interval_case {
    double pass_s, interval_s, expected_s;
  };
  const interval_case cases[] = {
      {45.0, 60.0, 90.0},   {45.0, 45.0, 45.0},   {45.0, 30.0, 45.0}, {45.0, 90.0, 90.0},
      {5.0, 7.0, 10.0},     {5.0, 420.0, 420.0},  {10.0, 3600.0, 3600.0},
      {30.0, 60.0004, 60.0004},  // within a millisecond of two passes: kept
      {0.0, 60.0, 60.0},         // no step yet: the interval as given
  };
  auto ms = std::make_unique<main_state>();
  for (const interval_case& c : cases) {
    ms->dt_days = c.pass_s / 86400.0;
    const double got = whole_passes_interval(*ms, c.interval_s);
    EXPECT_NEAR(got, c.expected_s, 1e-9) << c.pass_s << " s passes, " << c.interval_s << " s";
    if (c.pass_s > 0.0) {
      EXPECT_NEAR(std::round(got / c.pass_s) * c.pass_s, got, 0.001) << c.interval_s;
    }
  }
}

}  // namespace
}  // namespace kavro
