#include "input/time_series.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "framework/run_clock.h"
#include "framework/run_warnings.h"
#include "input/card_services.h"

namespace kavro {

std::vector<std::unique_ptr<time_series>> time_series_list;
std::vector<time_series_index_entry> time_series_index;
int time_series_index_loaded = 0;

namespace {

// Julian date of year 0, month 0, day 0 at 00:00: a RELATIVE row of year 0
// and month 0 then lies D + h/24 + m/1440 days after the run start.
constexpr double relative_origin = 1721028.5;

// The name line: blanks around it removed (tabs kept), then one pair of
// enclosing double quotes.
std::string series_name_from_line(const std::string& line) {
  const size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  std::string name = line.substr(first, line.find_last_not_of(' ') - first + 1);
  strip_quotes(name);
  return name;
}

void warn_skipped_row(series_file_reader& in, const std::string& series_name) {
  warn(format_string("Warning: line %d of file %s is not a row of time series [%s]; skipped.\n", in.line_no(),
                     in.file_name().c_str(), series_name.c_str()));
}

// The first five words of a row: its date as written.
std::string date_text(const std::string& line) {
  std::string rest = line, word, text;
  for (int k = 0; k < 5 && pop_token(rest, word); ++k) text += (k ? " " : "") + word;
  return text;
}

// Why the date of a row is no time of its series, or empty: an ABSOLUTE row
// (and every row of a table) holds a date of the calendar; a RELATIVE row
// holds year 0 and month 0, and days, hours and minutes from the run's
// start, none negative.
std::string row_date_fault(const double* row, bool relative) {
  int v[5];
  for (int k = 0; k < 5; ++k) v[k] = static_cast<int>(row[k]);
  if (!relative) return calendar_fault(v[0], v[1], v[2], v[3], v[4], false);
  if (v[0] != 0 || v[1] != 0)
    return format_string("a RELATIVE row gives year 0 and month 0, not %d and %d", v[0], v[1]);
  if (v[2] < 0 || v[3] < 0 || v[4] < 0)
    return "a RELATIVE row counts days, hours and minutes from the start, none negative";
  return {};
}

// Refuses a row dated outside the calendar, naming file, line, series and
// the date as written; the run stops.
void refuse_row_date(series_file_reader& in, const char* kind, const std::string& name, const std::string& line,
                     const std::string& fault) {
  std::printf("Error: line %d of file %s, %s \"%s\": the date \"%s\" is refused: %s.\n", in.line_no(),
              in.file_name().c_str(), kind, printable(name).c_str(), printable(date_text(line)).c_str(),
              fault.c_str());
  error_rec.code = 4000;
  report_error(error_rec);
}

// Appends a row unless it goes back in time; returns false after reporting
// the order error.
bool append_row(time_series& s, double time, double value) {
  if (!s.times.empty() && time < s.times.back()) return false;
  s.times.push_back(time);
  s.values.push_back(value);
  return true;
}

// The rows of a block up to END_TS, the end of the file, or a further
// KAVRO_TS line (given back for the next block).
void read_block_rows(series_file_reader& in, time_series& s) {
  std::string line;
  bool order_reported = false;
  while (in.next_line(line)) {
    const int kind = time_series_line_kind(line);
    if (kind == 3) return;
    if (kind == 0) {
      in.give_back();
      return;
    }
    if (is_blank_line(line)) continue;
    double time = 0.0, value = 0.0;
    double row[6] = {};
    const int got = read_series_row(in, line, 6, 5, row);
    if (got < 0) return;
    if (got == 0) {
      warn_skipped_row(in, s.name);
      continue;
    }
    if (const std::string after = token_after(line, 6); !after.empty()) {
      refuse_row_after_value(in, "time series", s.name, after);
      return;
    }
    if (const std::string fault = row_date_fault(row, s.relative); !fault.empty()) {
      refuse_row_date(in, "time series", s.name, line, fault);
      return;
    }
    time = julian_date(static_cast<int>(row[0]), static_cast<int>(row[1]), static_cast<int>(row[2]),
                       static_cast<int>(row[3]), static_cast<int>(row[4]), 0.0);
    value = row[5];
    if (s.relative) time -= relative_origin;
    if (!append_row(s, time, value) && !order_reported) {
      report_series_order(in, "time", s.name);
      order_reported = true;
    }
  }
}

}  // namespace

time_series& new_time_series() {
  time_series_list.push_back(std::make_unique<time_series>());
  return *time_series_list.back();
}

void free_time_series_list() {
  time_series_index.clear();
  time_series_index_loaded = 0;
  time_series_list.clear();
}

int time_series_line_kind(std::string_view line) {
  if (line.starts_with("END_TS")) return 3;
  if (line.starts_with("ABSOLUTE")) return 2;
  if (line.starts_with("RELATIVE")) return 1;
  if (line.starts_with("KAVRO_TS")) return 0;
  return 4;
}

int read_time_series_block(series_file_reader& in) {
  std::string line;
  do {
    if (!in.next_line(line)) return 0;
  } while (time_series_line_kind(line) != 0);

  time_series& s = new_time_series();
  if (in.next_line(line)) s.name = series_name_from_line(line);
  if (in.next_line(line)) {
    const int kind = time_series_line_kind(line);
    s.relative = kind == 1;
    if (kind == 0 || kind == 3) in.give_back();
  }
  read_block_rows(in, s);
  std::printf("Read time series %s\n", s.name.c_str());
  return 1;
}

int read_time_series_file(const std::string& file_name) {
  const std::size_t before = time_series_list.size();
  const int n = read_series_file(file_name, read_time_series_block, "time");
  for (std::size_t i = before; i < time_series_list.size(); ++i) time_series_list[i]->file = file_name;
  return n;
}

void warn_of_short_time_series(double start, double end) {
  // Rows written to the minute cover a run that starts or ends within half a minute of them.
  constexpr double grace = 0.5 / 1440.0;
  for (const auto& s : time_series_list) {
    if (s->file.empty() || s->times.empty()) continue;
    if (s->times.front() <= start + grace && s->times.back() >= end - grace) continue;
    warn(format_string("Warning: time series \"%s\" of the file %s holds rows from %s to %s, which do not cover "
                       "the run from %s to %s; outside its rows it holds its first and last values.\n",
                       printable(s->name).c_str(), s->file.c_str(), minute_date_text(s->times.front()).c_str(),
                       minute_date_text(s->times.back()).c_str(), minute_date_text(start).c_str(),
                       minute_date_text(end).c_str()));
  }
}

time_series* find_time_series(std::string_view name) {
  return find_series_by_name(time_series_list, name, "time");
}

int time_series_place(std::string_view name) {
  const time_series* s = name.empty() ? nullptr : find_time_series(name);
  for (std::size_t k = 0; s && k < time_series_list.size(); ++k)
    if (time_series_list[k].get() == s) return static_cast<int>(k) + 1;
  return 0;
}

double time_series_at(const time_series& series, double t) {
  return interpolate_sorted(series.times, series.values, t);
}

double time_series_at(const time_series& series, double t, std::size_t& cursor) {
  return interpolate_sorted_from(series.times, series.values, t, cursor);
}

double time_series_value(double t, const time_series* series) {
  if (!series) {
    report_series_error("Error: attempting to extract a value from a time series that does not exist.\n");
    return 0.0;
  }
  if (series->times.empty()) {
    report_series_error("Error: attempting to extract a value from a time series [" + series->name +
                        "] with no entries.\n");
    return 0.0;
  }
  return time_series_at(*series, t);
}

double time_series_value_by_index(int id, double t) {
  for (const auto& entry : time_series_index)
    if (entry.id == id) return time_series_value(t, entry.series);
  report_series_error(
      "Error: attempting to extract a value from an unknown time series in the time series table.    Check "
      "the "
      "mapping table file (.cmt). The specified time series index is " +
      std::to_string(id) + ", but the \nindex is not found in the time series index table.\n");
  return 0.0;
}

namespace {

// A row of a multi-column table that is no row of its k values after the
// date: a value missing or no number, or text after the last value. The
// table stops the run, naming its file, the line and what was wrong.
void refuse_table_row(series_file_reader& in, int k, const std::string& what) {
  std::printf("Error: line %d of file %s is no row of a date and %d values: %s.\n", in.line_no(),
              in.file_name().c_str(), k, what.c_str());
  error_rec.code = 4000;
  report_error(error_rec);
}

// One row of a multi-column table: a date and k finite values, nothing
// after them. False after a refusal.
bool read_table_row(series_file_reader& in, const std::string& line, int k, const std::string& name, double& time,
                    std::vector<double>& row) {
  const int got = read_series_row(in, line, 5 + k, 5, row.data());
  if (got < 0) return false;
  if (got == 0) {
    refuse_table_row(in, k, format_string("it holds \"%s\"", printable(line).c_str()));
    return false;
  }
  if (const std::string after = token_after(line, 5 + k); !after.empty()) {
    refuse_table_row(in, k, format_string("\"%s\" follows the last value", printable(after).c_str()));
    return false;
  }
  if (const std::string fault = row_date_fault(row.data(), false); !fault.empty()) {
    refuse_row_date(in, "table", name, line, fault);
    return false;
  }
  time = julian_date(static_cast<int>(row[0]), static_cast<int>(row[1]), static_cast<int>(row[2]),
                     static_cast<int>(row[3]), static_cast<int>(row[4]), 0.0);
  return true;
}

bool is_table_row(const std::string& line) {
  return !line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) &&
         time_series_line_kind(line) != 3;
}

}  // namespace

time_series* read_time_series_table(file_wrapper& file, int k, const std::string& base_name, int lines_read) {
  if (k < 1) return nullptr;
  std::vector<time_series*> columns;
  for (int j = 0; j < k; ++j) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%04d", j);
    columns.push_back(&new_time_series());
    columns.back()->name = base_name + suffix;
  }
  series_file_reader in(file, lines_read);
  std::string line;
  std::vector<double> row(static_cast<size_t>(k) + 5);
  bool order_reported = false;
  while (in.next_line(line)) {
    if (!is_table_row(line)) {
      in.give_back();
      break;
    }
    double time = 0.0;
    if (!read_table_row(in, line, k, base_name, time, row)) break;
    for (int j = 0; j < k; ++j) {
      if (!append_row(*columns[j], time, row[static_cast<size_t>(j) + 5]) && !order_reported) {
        report_series_order(in, "time", columns[j]->name);
        order_reported = true;
      }
    }
  }
  return columns.front();
}

void shift_relative_time_series(double run_start) {
  for (auto& s : time_series_list) {
    if (!s->relative || s->shifted) continue;
    for (double& t : s->times) t += run_start;
    s->shifted = true;
  }
}

}  // namespace kavro
