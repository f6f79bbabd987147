// Named time series and elevation series: reading their files, binding by
// name, lookups (also from parallel loops) and the failures that stop a run.
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "card_test_support.h"
#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/readers.h"
#include "input/card_services.h"
#include "input/elev_series.h"
#include "input/time_series.h"
#include "test_support.h"

namespace kavro {
namespace {

using kavro_test::data_file;

// Reads a series file and returns what it printed.
template <class Reader>
std::string read_printing(Reader reader, const std::string& path) {
  testing::internal::CaptureStdout();
  reader(path);
  return testing::internal::GetCapturedStdout();
}

class TimeSeries : public kavro_test::process_state_test {};
class ElevSeries : public kavro_test::process_state_test {};

TEST_F(TimeSeries, ReadsEveryBlockOfAFile) {
  const std::string path = data_file("ts_two_blocks.txt");
  EXPECT_EQ(
      read_printing(read_time_series_file, path),
      "Read time series Inflow\nRead time series Inflow_A\n2 time series read from file " + path + "\n");
  ASSERT_EQ(time_series_list.size(), 2u);
  // The name line of the second block has blanks and quotes around the name.
  EXPECT_EQ(time_series_list[1]->name, "Inflow_A");
  EXPECT_EQ(time_series_list[1]->relative, 1);
  EXPECT_EQ(time_series_list[0]->count(), 2);
}

TEST_F(TimeSeries, InterpolatesBetweenRowsAndClampsOutside) {
  read_printing(read_time_series_file, data_file("ts_two_blocks.txt"));
  const time_series* s = find_time_series("Inflow");
  ASSERT_NE(s, nullptr);
  // Rows (10, 1.0) and (20, 3.0), days after the run start.
  const std::vector<std::pair<double, double>> expected = {
      {5, 1.0}, {10, 1.0}, {15, 2.0}, {20, 3.0}, {25, 3.0}};
  for (const auto& [t, v] : expected) EXPECT_DOUBLE_EQ(time_series_value(t, s), v) << "t = " << t;
}

TEST_F(TimeSeries, RelativeRowsLieAfterTheRunStartOnceShifted) {
  read_printing(read_time_series_file, data_file("ts_faults.txt"));
  const time_series* tail = find_time_series("Tail");
  const time_series* gauge = find_time_series("Gauge");
  ASSERT_TRUE(tail && gauge);
  const double start = julian_date(2001, 6, 15, 0, 0, 0.0);
  const double gauge_first = gauge->times[0];
  shift_relative_time_series(start);
  shift_relative_time_series(start);  // a second call moves nothing
  EXPECT_DOUBLE_EQ(tail->times[0], start + 1.5);
  EXPECT_EQ(gauge->times[0], gauge_first);
}

TEST_F(TimeSeries, ExactNameBindsBeforeAPrefix) {
  read_printing(read_time_series_file, data_file("ts_prefix_first.txt"));
  ASSERT_NE(find_time_series("Inflow"), nullptr);
  EXPECT_EQ(find_time_series("Inflow")->name, "Inflow");
  EXPECT_EQ(find_time_series("Infl")->name, "Inflow_A");
  EXPECT_EQ(find_time_series("Outflow"), nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(find_time_series(""), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: an empty name binds no time series.\n");
}

// A byte-order mark an editor wrote before the first line is no part of it:
// the first series of a time series file, of an elevation series file and
// the first row of a table are read as without it. Before, the first series
// was not found (its block's first line went unrecognised) and the first row
// of a table was refused.
TEST_F(TimeSeries, AByteOrderMarkBeforeTheFirstLineIsNoPartOfIt) {
  kavro_test::scratch_dir dir;
  const std::string path = (dir / "s.txt").string();
  kavro_test::write_file(path,
                         "\xEF\xBB\xBFKAVRO_TS\nGauge\nABSOLUTE\n2001 6 15 0 0 1.0\n2001 6 16 0 0 3.0\n");
  std::string out = read_printing(read_time_series_file, path);
  ASSERT_NE(find_time_series("Gauge"), nullptr) << out;
  EXPECT_EQ(find_time_series("Gauge")->count(), 2);

  kavro_test::write_file(path, "\xEF\xBB\xBFKAVRO_ES\nStage\n9 0\n10 2\n");
  out = read_printing(read_elev_series_file, path);
  ASSERT_NE(find_elev_series("Stage"), nullptr) << out;
  EXPECT_DOUBLE_EQ(elev_series_interp(9.5, find_elev_series("Stage")), 1.0);

  kavro_test::write_file(path,
                         "\xEF\xBB\xBF"
                         "2009 7 1 9 0 1 2\n2009 7 1 10 0 3 4\n");
  file_wrapper f;
  ASSERT_TRUE(f.open(path, "r"));
  testing::internal::CaptureStdout();
  const time_series* table = read_time_series_table(f, 2, "XY", 0);
  out = testing::internal::GetCapturedStdout();
  ASSERT_NE(table, nullptr) << out;
  EXPECT_EQ(table->count(), 2) << out;
  EXPECT_EQ(error_rec.stop, 0) << out;
}

TEST_F(TimeSeries, UnreadableRowsAreSkippedAndAnOpenBlockEndsAtEndOfFile) {
  const std::string path = data_file("ts_faults.txt");
  const std::string out = read_printing(read_time_series_file, path);
  EXPECT_EQ(out, "Warning: line 5 of file " + path +
                     " is not a row of time series [Gauge]; skipped.\n"
                     "Read time series Gauge\nRead time series Tail\n2 time series read from file " +
                     path + "\n");
  EXPECT_EQ(find_time_series("Gauge")->count(), 4);  // the blank line is no row either
  EXPECT_EQ(find_time_series("Tail")->count(), 1);
  EXPECT_EQ(error_rec.stop, 0);
}

// A row may hold only finite numbers, whole ones for its date: nan, inf or a
// fraction of an hour stops the run naming the file, the line and the text.
// So does a value after the row's last: "2,5" was read as 2 and the 5
// passed over, in a time series and in an elevation series alike.
TEST_F(TimeSeries, RowsOfNumbersNoSeriesMayHoldStopTheRun) {
  struct row_case {
    const char* row;
    const char* message;
    bool elevation = false;  // a row of an elevation series
  };
  const row_case cases[] = {
      {"2001 6 15 12 0 nan", "s.txt: value 6 of the row: the value nan is not a finite number"},
      {"2001 6 15 12 0 -inf", "s.txt: value 6 of the row: the value -inf is not a finite number"},
      {"2001 6 15 12.5 0 1", "s.txt: value 4 of the row: the value 12.5 is not a whole number"},
      {"99999999999 6 15 12 0 1", "value 1 of the row: the whole number 99999999999 is beyond the range"},
      {"2001 6 15 12 0 2,5",
       "s.txt, time series \"Gauge\": \"5\" follows the last value of the row; a fraction is written with a "
       "decimal point, not a comma.\n"},
      {"2001 6 15 12 0 2 3", "s.txt, time series \"Gauge\": \"3\" follows the last value of the row"},
      {"11 2,5", "s.txt, elevation series \"Gauge\": \"5\" follows the last value of the row", true},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.row);
    TearDown();
    SetUp();
    kavro_test::scratch_dir dir;
    const std::string path = (dir / "s.txt").string();
    kavro_test::write_file(
        path, c.elevation ? std::string("KAVRO_ES\nGauge\n9 0\n10 0\n") + c.row + "\n"
                          : std::string("KAVRO_TS\nGauge\nABSOLUTE\n2001 6 15 0 0 1.0\n") + c.row + "\n");
    const std::string out = read_printing(c.elevation ? read_elev_series_file : read_time_series_file, path);
    EXPECT_NE(out.find("Error: line 5 of file "), std::string::npos) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(error_rec.stop, 1);
  }
}

// A row dated outside the calendar is refused, naming the file, the line,
// the series and the date as written, in a series block (ABSOLUTE) and in a
// multi-column table alike (before, julian_date rolled month 23 into a
// later year, hour 60 into the next days and July 32 into August, without a
// word). RELATIVE rows hold year 0 and month 0 and count on from the start.
TEST_F(TimeSeries, RowsDatedOutsideTheCalendarAreRefused) {
  struct dated_row {
    const char* date;
    const char* fault;  // "" where the date is taken
  };
  const dated_row rows[] = {
      {"2010 23 1 10 0", "the month 23 is not from 1 to 12"},
      {"2010 7 1 60 0", "the hour 60 is not from 0 to 23"},
      {"2010 7 32 10 0", "the day 32 is not from 1 to 31, the days of 7/2010"},
      {"2010 7 1 9 60", "the minute 60 is not from 0 to 59"},
      {"2010 6 31 10 0", "the day 31 is not from 1 to 30"},
      {"2010 2 29 10 0", "the day 29 is not from 1 to 28"},
      {"2012 2 29 10 0", ""},
      {"2010 7 1 23 59", ""},
      {"2010 7 1 24 0", "the hour 24 is not from 0 to 23"},
      {"59 7 1 10 0", "the year 59 has fewer than four digits"},
  };
  for (const dated_row& r : rows) {
    for (const bool table : {false, true}) {
      SCOPED_TRACE(std::string(r.date) + (table ? ", table" : ", series"));
      TearDown();
      SetUp();
      error_rec = error_record{};
      kavro_test::scratch_dir dir;
      const std::string path = (dir / "pump_x.ts").string();
      std::string out;
      if (table) {
        kavro_test::write_file(path, std::string("2009 7 1 9 0 1 2\n") + r.date + " 3 4\n");
        file_wrapper f;
        ASSERT_TRUE(f.open(path, "r"));
        testing::internal::CaptureStdout();
        read_time_series_table(f, 2, "XY", 0);
        out = testing::internal::GetCapturedStdout();
      } else {
        kavro_test::write_file(path, std::string("KAVRO_TS\nPump\nABSOLUTE\n2009 7 1 9 0 0.0001\n") + r.date +
                                         " 0.0007\nEND_TS\n");
        out = read_printing(read_time_series_file, path);
      }
      if (*r.fault == '\0') {
        EXPECT_EQ(error_rec.stop, 0) << out;
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        continue;
      }
      const std::string where = table ? "Error: line 2 of file " + path + ", table \"XY\": the date \""
                                      : "Error: line 5 of file " + path + ", time series \"Pump\": the date \"";
      EXPECT_NE(out.find(where + r.date + "\" is refused: " + r.fault), std::string::npos) << out;
      EXPECT_EQ(error_rec.stop, 1) << out;
    }
  }
  // RELATIVE rows keep their rule: year 0, month 0, nothing negative.
  for (const char* row : {"0 0 0 -1 0", "0 1 0 0 0"}) {
    SCOPED_TRACE(row);
    TearDown();
    SetUp();
    error_rec = error_record{};
    kavro_test::scratch_dir dir;
    const std::string path = (dir / "rel.ts").string();
    kavro_test::write_file(path, std::string("KAVRO_TS\nPump\nRELATIVE\n0 0 0 0 0 1\n") + row + " 2\nEND_TS\n");
    const std::string out = read_printing(read_time_series_file, path);
    EXPECT_NE(out.find("Error: line 5 of file " + path + ", time series \"Pump\": the date \"" + row +
                       "\" is refused: a RELATIVE row"),
              std::string::npos)
        << out;
    EXPECT_EQ(error_rec.stop, 1);
  }
  error_rec = error_record{};
}

TEST_F(TimeSeries, ARepeatedTimeGivesTheLaterValue) {
  read_printing(read_time_series_file, data_file("ts_faults.txt"));
  const time_series* s = find_time_series("Gauge");
  const double noon = julian_date(2001, 6, 15, 12, 0, 0.0);
  EXPECT_DOUBLE_EQ(time_series_value(noon, s), 4.0);
  EXPECT_DOUBLE_EQ(time_series_value(noon - 0.25, s), 1.5);
  EXPECT_DOUBLE_EQ(time_series_value(noon + 0.25, s), 5.0);
}

TEST_F(TimeSeries, TimesOutOfOrderStopTheRun) {
  const std::string path = data_file("ts_out_of_order.txt");
  const std::string out = read_printing(read_time_series_file, path);
  EXPECT_NE(out.find("Error: the time series [River] in file " + path + " is out of order at line 5.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(error_rec.stop, 1);
  EXPECT_EQ(find_time_series("River")->count(), 2);  // the row going back is not kept
}

TEST_F(TimeSeries, LookupFailuresStopTheRun) {
  time_series& empty = new_time_series();
  empty.name = "Dry";
  struct failure {
    std::function<double()> lookup;
    std::string message;
  };
  const failure cases[] = {
      {[] { return time_series_value(1.0, nullptr); },
       "Error: attempting to extract a value from a time series that does not exist.\n"},
      {[&] { return time_series_value(1.0, &empty); },
       "Error: attempting to extract a value from a time series [Dry] with no entries.\n"},
      {[] { return time_series_value_by_index(12, 1.0); },
       "Error: attempting to extract a value from an unknown time series in the time series table.    Check "
       "the "
       "mapping table file (.cmt). The specified time series index is 12, but the \nindex is not found in "
       "the time "
       "series index table.\n"},
  };
  for (const auto& c : cases) {
    error_rec = error_record{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.lookup(), 0.0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(c.message), std::string::npos) << c.message;
    EXPECT_EQ(error_rec.stop, 1) << c.message;
  }
}

TEST_F(TimeSeries, MissingFileIsReportedAndReadingGoesOn) {
  EXPECT_EQ(read_printing(read_time_series_file, "no_such_series.txt"),
            "Error: Time series file not found [no_such_series.txt]; the run stops.\n");
  EXPECT_TRUE(time_series_list.empty());
  EXPECT_EQ(error_rec.stop, 0);
}

TEST_F(TimeSeries, MappingTableIdsReachTheirSeries) {
  read_printing(read_time_series_file, data_file("ts_two_blocks.txt"));
  time_series_index.push_back({7, find_time_series("Inflow_A")});
  EXPECT_DOUBLE_EQ(time_series_value_by_index(7, 15.0), 6.0);
  free_time_series_list();
  EXPECT_TRUE(time_series_index.empty());  // never left pointing at freed series
}

// Lookups keep no cursor: going back in time needs no second pass, and many
// threads reading one series give the serial values.
TEST_F(TimeSeries, LookupsMayGoBackInTimeAndRunInParallel) {
  time_series& s = new_time_series();
  for (int i = 0; i <= 1000; ++i) {
    s.times.push_back(i);
    s.values.push_back(double(i) * i);
  }
  EXPECT_DOUBLE_EQ(time_series_value(18.0, &s), 324.0);
  EXPECT_DOUBLE_EQ(time_series_value(12.5, &s), 0.5 * (144.0 + 169.0));

  const int n = 20000;
  std::vector<double> serial(n), parallel(n);
  for (int i = 0; i < n; ++i) serial[i] = time_series_value(std::fmod(i * 7.31, 1010.0) - 5.0, &s);
  omp_set_num_threads(4);
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; ++i) parallel[i] = time_series_value(std::fmod(i * 7.31, 1010.0) - 5.0, &s);
  EXPECT_EQ(serial, parallel);
}

// A caller that keeps a cursor gets exactly the values of the search, with
// times running forward, jumping back, repeating, and on repeated rows.
TEST_F(TimeSeries, CursorLookupsGiveTheValuesOfTheSearch) {
  time_series& s = new_time_series();
  for (int i = 0; i <= 300; ++i) {
    s.times.push_back(i / 3);  // every time three times
    s.values.push_back(std::sin(0.1 * i));
  }
  std::vector<double> ts;
  for (double t = -2.0; t < 105.0; t += 0.37) ts.push_back(t);
  for (double t : {50.0, 50.0, 3.0, 99.9, 100.0, 0.0, 33.0, 32.99}) ts.push_back(t);
  std::size_t cursor = 0;
  for (double t : ts) EXPECT_EQ(time_series_at(s, t, cursor), time_series_at(s, t)) << "t = " << t;
  time_series_at(s, 40.5, cursor);
  EXPECT_EQ(cursor, 122u);  // the last row of time 40 starts the interval
  std::size_t stale = 1000;  // a cursor beyond the table searches afresh
  EXPECT_EQ(time_series_at(s, 7.25, stale), time_series_at(s, 7.25));
}

TEST_F(TimeSeries, ReadsMultiColumnTables) {
  kavro_test::scratch_dir dir;
  kavro_test::write_file(dir / "table.txt", "2001 6 15 0 0 1 2 3\n2001 6 16 0 0 7 8 9\nEND_TS\n");
  file_wrapper f;
  ASSERT_TRUE(f.open((dir / "table.txt").string(), "r"));
  testing::internal::CaptureStdout();
  time_series* first = read_time_series_table(f, 3, "XY", 0);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(out, "");
  ASSERT_EQ(time_series_list.size(), 3u);
  EXPECT_EQ(time_series_list[0]->name, "XY_0000");
  EXPECT_EQ(time_series_list[2]->name, "XY_0002");
  EXPECT_EQ(time_series_list[2]->count(), 2);
  EXPECT_EQ(time_series_list[2]->values[1], 9.0);
  EXPECT_DOUBLE_EQ(time_series_list[1]->times[1], julian_date(2001, 6, 16, 0, 0, 0.0));
  std::string line;
  ASSERT_EQ(read_line(line, f), 1);
  EXPECT_EQ(line, "END_TS");  // left for the caller
  EXPECT_EQ(read_time_series_table(f, 0, "none", 0), nullptr);
}

// A row that is not a date and its values, nothing after them, stops the
// run naming the file, the line and the text (before: a row with a word in
// it was skipped with a warning, and text after the last value was never
// read). Lines count from the file's first, above the table too.
TEST_F(TimeSeries, MultiColumnRowsThatAreNoRowsAreRefused) {
  struct bad_row {
    const char* what;
    const char* row;
    const char* message;
  };
  const bad_row cases[] = {
      {"a word for the hour", "2001 6 15 xx 0 4 5 6", "line 4 of file "},
      {"text after the last value", "2001 6 15 1 0 4 5 6 m", "\"m\" follows the last value"},
      {"a fourth value", "2001 6 15 1 0 4 5 6 7", "\"7\" follows the last value"},
      {"a value missing", "2001 6 15 1 0 4 5",
       "is no row of a date and 3 values: it holds \"2001 6 15 1 0 4 5\""},
      {"a decimal comma", "2001 6 15 1 0 4 5,5 6", "line 4 of file "},
      {"nan", "2001 6 15 1 0 4 nan 6", "line 4 of file "},
      {"a month 13", "2001 13 15 1 0 4 5 6", "line 4 of file "},
      {"an earlier date", "2001 6 14 1 0 4 5 6", "is out of order at line 4"},
  };
  for (const bad_row& c : cases) {
    SCOPED_TRACE(c.what);
    error_rec = error_record{};
    free_time_series_list();
    kavro_test::scratch_dir dir;
    // Two lines of the file's head stand above the table: lines count from the file's first.
    kavro_test::write_file(dir / "table.txt", std::string("XY_HEAD\n3\n2001 6 15 0 0 1 2 3\n") + c.row +
                                                  "\n2001 6 16 0 0 7 8 9\n");
    file_wrapper f;
    ASSERT_TRUE(f.open((dir / "table.txt").string(), "r"));
    std::string head;
    ASSERT_EQ(read_line(head, f) + read_line(head, f), 2);
    testing::internal::CaptureStdout();
    read_time_series_table(f, 3, "XY", 2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_NE(out.find("table.txt"), std::string::npos) << out;
    EXPECT_EQ(error_rec.stop, 1) << out;
  }
  error_rec = error_record{};
}

TEST_F(ElevSeries, InterpolatesAndSteps) {
  const std::string path = data_file("es_curve.txt");
  EXPECT_EQ(read_printing(read_elev_series_file, path), "2 elevation series read from file " + path + "\n");
  const elev_series* pump = find_elev_series("Pump A");  // a quoted name keeps its blank
  ASSERT_NE(pump, nullptr);
  struct lookup {
    double x, interp, step;
  };
  const lookup cases[] = {{9, 0, 0}, {10.5, 1, 0}, {11, 2, 0}, {12, 6, 2}, {13, 10, 10}, {20, 10, 10}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(elev_series_interp(c.x, pump), c.interp) << "x = " << c.x;
    EXPECT_DOUBLE_EQ(elev_series_step(c.x, pump), c.step) << "x = " << c.x;
  }
  const elev_series* weir = find_elev_series("Weir");  // two words: the first is the name
  ASSERT_NE(weir, nullptr);
  EXPECT_EQ(weir->name, "Weir");
  for (double x : {-1.0, 1.0, 50.0}) EXPECT_EQ(elev_series_interp(x, weir), 5.0);
}

TEST_F(ElevSeries, RepeatedXGivesTheLaterValueAndDisorderStopsTheRun) {
  kavro_test::scratch_dir dir;
  kavro_test::write_file(
      dir / "es.txt",
      "KAVRO_ES\nDup\n1 0\n2 5\n2 7\nnot a pair\n3 9\nEND_ES\nKAVRO_ES\nBack\n1 0\n0 1\nEND_ES\n");
  const std::string out = read_printing(read_elev_series_file, (dir / "es.txt").string());
  const elev_series* dup = find_elev_series("Dup");
  ASSERT_NE(dup, nullptr);
  EXPECT_DOUBLE_EQ(elev_series_interp(2.0, dup), 7.0);
  EXPECT_DOUBLE_EQ(elev_series_interp(1.5, dup), 2.5);
  EXPECT_DOUBLE_EQ(elev_series_interp(2.5, dup), 8.0);
  EXPECT_DOUBLE_EQ(elev_series_step(2.0, dup), 0.0);
  EXPECT_NE(out.find("Warning: line 6 of file"), std::string::npos) << out;
  EXPECT_NE(out.find("Error: the elevation series [Back] in file"), std::string::npos) << out;
  EXPECT_EQ(error_rec.stop, 1);
}

TEST_F(ElevSeries, MissingFileAndFailedLookups) {
  EXPECT_EQ(read_printing(read_elev_series_file, "no_curve.txt"),
            "Error: Elevation series file not found [no_curve.txt]; the run stops.\n");
  EXPECT_EQ(error_rec.stop, 0);
  new_elev_series().name = "Empty";
  testing::internal::CaptureStdout();
  EXPECT_EQ(elev_series_interp(1.0, nullptr), 0.0);
  EXPECT_EQ(elev_series_step(1.0, find_elev_series("Empty")), 0.0);
  EXPECT_EQ(find_elev_series(""), nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  for (const char* message :
       {"Error: attempting to extract a value from an elevation series that does not exist.\n",
        "Error: attempting to extract a value from an elevation series [Empty] with no entries.\n",
        "Error: an empty name binds no elevation series.\n"})
    EXPECT_NE(out.find(message), std::string::npos) << message;
  EXPECT_EQ(error_rec.stop, 1);
}

}  // namespace
}  // namespace kavro
