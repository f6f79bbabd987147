/*
 * Reads the rain events of a precipitation file one at a time into the precipitation block and
 * turns gauge depths into rates. Reading an event runs in a fixed order over one stream of words:
 * the EVENT card, the two counts, the gauge coordinates, then the data lines, each stage relying
 * on what the stage before stored. A stage passes up a status code, and a refused file has its
 * message printed at the spot where the fault is found. The conversion to rates is a separate call
 * made on a complete event. Two further passes stand beside this path: one lists the radar grid
 * names of a file, the other compares a rain date with the span of the hydromet data.
 */
#include "overland/precip_file.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "framework/run_clock.h"
#include "framework/run_warnings.h"

namespace kavro {

namespace {

// Bounds the search for a card, so that a file of another kind ends in a message instead of being
// read through to its end.
constexpr long max_skipped_tokens = 10000;

// Whitespace-separated tokens of the file, line after line; the rest of the
// current line (an event title, a radar file name) can be taken whole.
class precip_tokens {
 public:
  // `line_no` counts the lines read from the file, across the events.
  precip_tokens(file_wrapper& f, long& line_no) : f_(f), line_no_(line_no) {}
  // Returns false only when no line is left to read. A line without words yields no token and the
  // loop reads the next one, so a card and its value may stand on different lines. The byte order
  // mark is dropped only while the count is 0, so the count must be 0 at the start of the file.
  bool next(std::string& tok) {
    for (;;) {
      if (pop_token(line_, tok)) return true;
      if (!read_line(line_, f_)) return false;
      // The mark an editor may write before the first card.
      if (line_no_++ == 0) drop_byte_order_mark(line_);
    }
  }
  const std::string& file() const { return f_.name; }
  // The file line of the last token read (the file's own count, from 1).
  long line_no() const { return line_no_; }
  // The data lines (their first word a data card) that follow the current
  // line before any other line, and the file line of the first; the file is
  // read on and put back.
  long data_lines_after(bool (*is_data_card)(std::string_view), long& first) {
    // The caller gets 0 here when no data line follows. The scan starts at the line after the
    // current one and leaves line_no_ unchanged.
    first = 0;
    const long at = std::ftell(f_.fp);
    // Without a file position the place could not be restored, so nothing is scanned and no extra
    // line is reported.
    if (at < 0) return 0;
    long n = 0;
    std::string line, tok;
    for (long k = 1; read_line(line, f_); ++k) {
      if (!pop_token(line, tok)) continue;  // a blank line
      if (!is_data_card(tok)) break;
      if (n++ == 0) first = line_no_ + k;
    }
    // The scan may have run into the end of the file; the seek also clears that condition, so
    // later reads go on from the old place.
    std::fseek(f_.fp, at, SEEK_SET);
    return n;
  }
  // The rest of the current line, left to be read.
  std::string_view unread() const { return line_; }
  // The swap empties the held line, so the next token comes from the following line. Blanks, tabs
  // and commas are cut from the front, and blanks, tabs and a carriage return from the end.
  std::string rest_of_line() {
    std::string rest;
    rest.swap(line_);
    const size_t a = rest.find_first_not_of(" \t,");
    const size_t b = rest.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : rest.substr(a, b - a + 1);
  }

 private:
  file_wrapper& f_;
  std::string line_;
  long& line_no_;
};

// Card words are compared on their first four letters, without case.
bool is_card(std::string_view tok, std::string_view card4) {
  // card4 must be given in lower case, because only the token is lowered. A word of fewer than
  // four letters matches no card; "GAGES" and "gage" both match "gage".
  if (tok.size() < 4) return false;
  for (size_t i = 0; i < 4; ++i)
    if (std::tolower(static_cast<unsigned char>(tok[i])) != card4[i]) return false;
  return true;
}

// The first word of a data line of an event.
bool is_data_card(std::string_view tok) {
  return is_card(tok, "gage") || is_card(tok, "rate") || is_card(tok, "accu") || is_card(tok, "rada");
}

// The word may stand anywhere in the token and in any case, so "FILES" and "RadarFiles" both
// count.
bool contains_files(std::string_view tok) {
  std::string low;
  for (char c : tok) low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return low.find("files") != std::string::npos;
}

// A whole token as a finite number / a whole number, by the number rule.
bool parse_finite(const std::string& tok, double& out) { return read_real(tok, out) == number_fault::none; }

// On failure `out` keeps its old value. The limits passed to read_whole are those of long, so the
// cast loses nothing.
bool parse_int(const std::string& tok, long& out) {
  long long v = 0;
  if (read_whole(tok, v, LONG_MIN, LONG_MAX) != number_fault::none) return false;
  out = static_cast<long>(v);
  return true;
}

// The largest value a gauge line may hold (mm, or mm/h): no rain comes near.
constexpr double max_gauge_value = 1e6;
// The largest gauge coordinate (map units): beyond it no map lies, and the
// squared distances of the rain weights would overflow.
constexpr double max_coordinate = 1e9;

// Returns the same status as a file with no further EVENT card; the code set in error_rec is what
// tells a refused file from a finished one.
int refuse_precip_file(const char* text) {
  std::printf("%s", text);
  error_rec.code = already_printed_code;
  return precip_no_event;
}

// Earlier than: compared year, month, day, hour, minute in turn.
bool earlier(const precip_date& a, const precip_date& b) {
  if (a.year != b.year) return a.year < b.year;
  if (a.month != b.month) return a.month < b.month;
  if (a.day != b.day) return a.day < b.day;
  if (a.hour != b.hour) return a.hour < b.hour;
  return a.minute < b.minute;
}

// Compares the written fields, not the moments: 3/1 24:00 and 3/2 0:00 count as different here,
// which is why check_line_order tests the length of the period as well.
bool same_time(const precip_date& a, const precip_date& b) { return !earlier(a, b) && !earlier(b, a); }

// Gives 0 before the first data card of an event, 1 while its lines are of one kind and more once
// kinds are mixed. Mode 2, grid files, is not counted, as it is set only after the data lines are
// read.
int card_flag_count(const precipitation_block& pb) {
  return (pb.radar_mode == 1) + pb.gages_on + pb.rates_on + pb.accum_on;
}

// The flags stay set through an event, so a count of 0 can arise only on its first data line, when
// that line's first word is no data card.
int card_type_error(const precipitation_block& pb) {
  std::printf("\nERROR:\n");
  std::printf("\nThere is a problem in the precipitation input file.\n");
  if (card_flag_count(pb) > 1) {
    std::printf("More than one precipitation data card type has been specified.\n");
    std::printf("There may only be one of the following card types per event:\n\n");
    std::printf("     1) RADAR\n     2) GAGES\n     3) RATES\n\n");
  } else {
    std::printf("At least one precipitation data card type must be specified.\n");
    std::printf("There may only be one of the following card types per event:\n\n");
    std::printf("     1) RADAR\n     2) GAGES\n     3) RATES    4) ACCUM\n\n");
  }
  return refuse_precip_file("Check the precipitation input file.  KAVRO exiting\n");
}

// Opening lines shared by the data errors; the caller then prints the detail and leaves through
// refuse_precip_file.
int data_error_head(const std::string& title) {
  std::printf("\nERROR:\n");
  std::printf("There is a data error in the precipitation file.  This error occurred in the\n");
  std::printf("EVENT titled:\n %s\n", title.c_str());
  return 0;
}

// The EVENT card and the title after it.
int find_event_card(precip_tokens& in, precipitation_block& pb, std::string& title) {
  std::string tok;
  // Words before the card are passed over. Running out of file here prints nothing and leaves
  // error_rec alone: this is how the end of the events shows.
  for (long seen = 0; seen < max_skipped_tokens; ++seen) {
    if (!in.next(tok)) return precip_no_event;
    if (is_card(tok, "even")) {
      ++pb.n_precip_event_cards;
      // The title is taken whole before the counts are sought, so a title holding a word such as
      // NRGAG is not mistaken for a card.
      title = in.rest_of_line();
      return precip_event_read;
    }
  }
  // The counter holds the cards already found, so the missing one is numbered one higher: after
  // three events the message speaks of event 4.
  std::printf("There is a problem with your rainfall input file.  KAVRO cannot\n");
  std::printf("find the first event card.  Check the format of the rainfall input for event %d\n",
              pb.n_precip_event_cards + 1);
  return refuse_precip_file("file.\n\n");
}

// NRGAG and NRPDS in either order; -1 in n_gauges marks a radar-file event.
int read_counts(precip_tokens& in, precipitation_block& pb, const std::string& title, const std::string& file,
                long& n_lines, long& nrpds_line) {
  std::string tok, value;
  int cards = 0;
  long n_gauges = 0;
  n_lines = 0;
  // A card and its value take one pass together, so `seen` counts the words passed over plus the
  // cards found.
  for (long seen = 0; cards < 2; ++seen) {
    if (seen >= max_skipped_tokens) {
      std::printf("\nThere is a problem with your rainfall input file.  KAVRO cannot\n");
      std::printf("find the NRPDS or NRGAG card for the event entitled:\n");
      std::printf("   %s\n\n", title.c_str());
      return refuse_precip_file("Check the format of the rainfall input file.\n");
    }
    if (!in.next(tok)) return precip_file_short;
    const bool gag = is_card(tok, "nrga"), pds = is_card(tok, "nrpd");
    if (!gag && !pds) continue;
    if (!in.next(value)) return precip_file_short;
    ++cards;
    // Kept for the messages about an event with fewer or more data lines than its count, which
    // point back to this line.
    if (pds) nrpds_line = in.line_no();
    if (gag) {
      if (contains_files(value)) {
        n_gauges = -1;
      } else if (!parse_int(value, n_gauges) || n_gauges <= 0) {
        std::printf("\nERROR: NRGAG %s of the rainfall event entitled:\n   %s\n", value.c_str(), title.c_str());
        return refuse_precip_file(
            "must be a gauge count of at least 1 or the word FILES.  Program exiting on error.\n\n");
      }
    } else if (!parse_int(value, n_lines) || n_lines < 1 || n_lines > max_precip_periods - 1) {
      // The limit is one below the capacity of precip_dates, so each accepted line number, 1 to
      // 99999, is a valid index of that table.
      std::printf("\nERROR: NRPDS %s of the rainfall event entitled:\n   %s\nin the file %s\n", value.c_str(),
                  title.c_str(), file.c_str());
      std::printf("must be a count of data lines from 1 to %ld.  Program exiting on error.\n\n",
                  max_precip_periods - 1);
      error_rec.code = already_printed_code;
      return precip_no_event;
    }
  }
  // Tested before the narrowing to int below, which therefore cannot change the count.
  if (n_gauges > 1000000) {
    std::printf("\nERROR: NRGAG %ld of the rainfall event entitled:\n   %s\nis too large.\n", n_gauges, title.c_str());
    return refuse_precip_file("Program exiting on error.\n\n");
  }
  pb.n_gauges = static_cast<int>(n_gauges);
  return precip_event_read;
}

// Expects one coordinate card per gauge directly after the counts. The order of the cards numbers
// the gauges, and the values on each data line are stored under the same numbers.
int read_coordinates(precip_tokens& in, precipitation_block& pb, const std::string& title) {
  std::string tok, xs, ys;
  for (int k = 1; k <= pb.n_gauges; ++k) {
    if (!in.next(tok)) return precip_file_short;
    if (!is_card(tok, "coor")) {
      std::printf("\nCannot find gage coordinate card in rainfall input file for event entitled:\n");
      std::printf("       %s\n\n", title.c_str());
      return refuse_precip_file("Check rainfall input file format.\n");
    }
    if (!in.next(xs) || !in.next(ys)) return precip_file_short;
    if (!parse_finite(xs, pb.gauge_x[k]) || !parse_finite(ys, pb.gauge_y[k])) {
      std::printf("\nERROR: the coordinates \"%s %s\" of gage %d in the event entitled:\n   %s\n", xs.c_str(),
                  ys.c_str(), k, title.c_str());
      return refuse_precip_file("are not numbers.  Check rainfall input file format.\n");
    }
    // Both signs are tested through the absolute value; a coordinate of exactly 1e9 still passes.
    if (std::fabs(pb.gauge_x[k]) > max_coordinate || std::fabs(pb.gauge_y[k]) > max_coordinate) {
      std::printf("\nERROR: the coordinates %g %g of gage %d in the event entitled:\n   %s\n", pb.gauge_x[k],
                  pb.gauge_y[k], k, title.c_str());
      return refuse_precip_file("lie beyond any map coordinate.  Check rainfall input file format.\n");
    }
    // Drops whatever follows the two coordinates, such as a gauge name, so it is not read as the
    // next card.
    in.rest_of_line();
  }
  return precip_event_read;
}

// The card word of one data line sets its flag; exactly one kind per event.
void set_card_flag(precipitation_block& pb, const std::string& tok) {
  // Flags are set and not cleared from line to line, so a GAGES line followed by a RATES line
  // gives a count of 2, which read_data_lines refuses.
  if (is_card(tok, "rada")) pb.radar_mode = 1;
  if (is_card(tok, "gage")) pb.gages_on = 1;
  if (is_card(tok, "rate")) pb.rates_on = 1;
  if (is_card(tok, "accu")) pb.accum_on = 1;
}

// Year, month, day, hour and minute of data line `line`.
int read_line_date(precip_tokens& in, precipitation_block& pb, const std::string& title, long line) {
  // Built only when a message needs it, so it names the file line of the word just read, even if
  // the date runs over onto a later line.
  const auto where = [&] {
    return format_string("On line no. %ld of %s (data line %ld)", in.line_no(), in.file().c_str(), line);
  };
  long v[5] = {0, 0, 0, 0, 0};
  std::string tok;
  for (int i = 0; i < 5; ++i) {
    if (!in.next(tok)) {
      // Shows the parts read so far, with 0 for the missing ones; read_data_lines then reports the
      // short event.
      std::printf("\n last year %ld last month %ld last day %ld last hour %ld last minute %ld \n", v[0], v[1], v[2],
                  v[3], v[4]);
      return precip_file_short;
    }
    if (!parse_int(tok, v[i])) {
      data_error_head(title);
      std::printf("%s, the date or time value \"%s\" is not a whole number.\n", where().c_str(), tok.c_str());
      return refuse_precip_file("Program exiting on error.\n\n");
    }
  }
  // A year of one or two digits is placed in the 1900s: 98 becomes 1998 and 5 becomes 1905. It
  // must come before the calendar check, which then sees the full year.
  if (v[0] >= 0 && v[0] < 100) v[0] += 1900;
  // The file counts its hours to 24:00, the end of a day.
  const auto field = [](long x) { return static_cast<int>(std::clamp<long>(x, INT_MIN, INT_MAX)); };
  // The values are clamped, not simply cast, to int: where long has 64 bits, a month of 4294967297
  // would wrap to 1 and pass, but clamped it stays far out of range.
  const std::string fault = calendar_fault(field(v[0]), field(v[1]), field(v[2]), field(v[3]), field(v[4]), true);
  if (!fault.empty()) {
    data_error_head(title);
    std::printf("%s, the date %ld/%ld/%ld %ld:%2.2ld is not a valid date and time: %s.\n", where().c_str(), v[0],
                v[1], v[2], v[3], v[4], fault.c_str());
    return refuse_precip_file("Program exiting on error.\n\n");
  }
  // Stored only once the date has passed the check; check_line_order reads this entry next and the
  // one before it.
  pb.precip_dates[line] = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                           static_cast<int>(v[3]), static_cast<int>(v[4])};
  return precip_event_read;
}

// Requires the times of an event to rise strictly from line to line. It must follow read_line_date
// for the same line, since it takes both dates from the table.
int check_line_order(const precip_tokens& in, const precipitation_block& pb, const std::string& title,
                     long line) {
  // The first line has no predecessor to be compared with.
  if (line < 2) return precip_event_read;
  const std::string where =
      format_string("On line no. %ld of %s (data line %ld)", in.line_no(), in.file().c_str(), line);
  const precip_date& d = pb.precip_dates[line];
  const precip_date& p = pb.precip_dates[line - 1];
  if (earlier(d, p)) {
    data_error_head(title);
    std::printf("%s, the given time of the recorded data is:    %ld/%ld/%ld %ld:%2.2ld\n", where.c_str(),
                static_cast<long>(d.year), static_cast<long>(d.month), static_cast<long>(d.day),
                static_cast<long>(d.hour), static_cast<long>(d.minute));
    std::printf("Which is earlier than the date/time on the previous line:  %ld/%ld/%ld %ld:%2.2ld\n",
                static_cast<long>(p.year), static_cast<long>(p.month), static_cast<long>(p.day),
                static_cast<long>(p.hour), static_cast<long>(p.minute));
    std::printf("This error in your precipitation input file must be corrected before KAVRO\n");
    return refuse_precip_file("can continue.  Program exiting on error.\n\n");
  }
  // A period of no length would divide its depth by zero.
  if (same_time(d, p) || precip_period_hours(p, d) <= 0.0) {
    data_error_head(title);
    std::printf("%s, the given time of the recorded data is:    %d/%d/%d %d:%2.2d\n", where.c_str(), d.year,
                d.month, d.day, d.hour, d.minute);
    std::printf("Which is the same as the date/time on the previous line.\n");
    std::printf("This error in your precipitation input file must be corrected before KAVRO\n");
    return refuse_precip_file("can continue.  Program exiting on error.\n\n");
  }
  return precip_event_read;
}

// Reads one value for each gauge, in the order of the coordinate cards. The words may run over
// onto following lines, as line ends do not matter to the token reader.
int read_gauge_values(precip_tokens& in, precipitation_block& pb, const std::string& title, long line) {
  std::string tok;
  for (int k = 1; k <= pb.n_gauges; ++k) {
    if (!in.next(tok)) {
      const precip_date& d = pb.precip_dates[line];
      std::printf("\n last year %d last month %d last day %d last hour %d last minute %d \n", d.year, d.month, d.day,
                  d.hour, d.minute);
      return precip_file_short;
    }
    double v = 0.0;
    // The kind of fault is kept, not just success or failure, so the message can say what is wrong
    // with the word.
    const number_fault fault = read_real(tok, v);
    // A depth, a rate or an accumulated depth of rain is never below 0.
    if (fault != number_fault::none || std::fabs(v) > max_gauge_value || v < 0.0) {
      data_error_head(title);
      std::printf(
          "Error: precipitation file %s, line %ld, event %s, data line %ld, gage %d: %s.\n",
          in.file().c_str(), in.line_no(), quoted_title(title).c_str(), line, k,
          fault != number_fault::none ? number_fault_text(fault, tok).c_str()
          : v < 0.0
              ? format_string("the rain %s is below 0", tok.c_str()).c_str()
              : format_string("the value %s is beyond any rain (%g)", tok.c_str(), max_gauge_value).c_str());
      return refuse_precip_file("Program exiting on error.\n\n");
    }
    // Entry `line` holds the value as read until convert_gauge_values overwrites it with a rate.
    pb.gauge_values[k][line] = v;
    // Equal totals are accepted and mean a dry period. A falling total would make a negative
    // depth, because the conversion takes the difference of neighbouring lines.
    if (pb.accum_on && line >= 2 && v < pb.gauge_values[k][line - 1]) {
      data_error_head(title);
      std::printf(
          "On line no. %ld of %s (data line %ld), the accumulated precip. for gage number %d is: %8.5lf mm\n",
          in.line_no(), in.file().c_str(), line, k, v);
      std::printf("Which is less than the accumulated precip. on the previous line: %8.5lf mm\n",
                  pb.gauge_values[k][line - 1]);
      std::printf("This error in your precipitation input file must be corrected before KAVRO\n");
      std::printf("can continue.  Accumulated precip is CUMULATIVE.  The values should increase\n");
      return refuse_precip_file("monotonically.  Program exiting on error.\n\n");
    }
  }
  // A value after the last gauge's belongs to no gauge: on the event's last
  // line it would be passed over, and "1,5" (a decimal comma) would rain 1 mm.
  // The file is a stream of words, so the next data line or event may follow
  // on the same line.
  std::string after(in.unread()), next;
  // The word is taken from a copy, so a data card found here is still in the held line when
  // read_data_lines asks for its next token.
  if (pop_token(after, next) && !is_data_card(next) && !is_card(next, "even")) {
    const std::string rest = in.rest_of_line();
    data_error_head(title);
    std::printf(
        "Error: precipitation file %s, line %ld, event %s, data line %ld: \"%s\" follows the value of "
        "gage %d, the last of NRGAG %d; a fraction is written with a decimal point, not a comma.\n",
        in.file().c_str(), in.line_no(), quoted_title(title).c_str(), line, printable(rest).c_str(),
        pb.n_gauges, pb.n_gauges);
    return refuse_precip_file("Program exiting on error.\n\n");
  }
  return precip_event_read;
}

// A file that ends before the event's last data line.
int refuse_short_event(const precip_tokens& in, const std::string& title, long n_lines, long nrpds_line,
                       long line) {
  // `line` is the data line that could not be completed, so line - 1 were read whole: with NRPDS
  // 10 and a file ending inside the eighth, the message gives 7.
  std::printf(
      "Error: precipitation file %s, event %s: NRPDS on line %ld gives %ld data lines, but the file "
      "ends after line %ld with %ld of them.\n",
      in.file().c_str(), quoted_title(title).c_str(), nrpds_line, n_lines, in.line_no(), line - 1);
  return refuse_precip_file("Program exiting on error.\n\n");
}

// Takes each data line in the order card word, date, order check, then grid name or gauge values.
// The date must be stored before the values, whose messages and checks refer to the line.
int read_data_lines(precip_tokens& in, precipitation_block& pb, const std::string& title, long n_lines,
                    long nrpds_line, bool radar_files) {
  std::string tok;
  for (long line = 1; line <= n_lines; ++line) {
    if (!in.next(tok)) return refuse_short_event(in, title, n_lines, nrpds_line, line);
    set_card_flag(pb, tok);
    // Checked on every line, so a second kind of card is caught where it first appears, before its
    // date is read.
    if (card_flag_count(pb) != 1) return card_type_error(pb);
    int r = read_line_date(in, pb, title, line);
    if (r == precip_event_read) r = check_line_order(in, pb, title, line);
    // A file that ends inside a date is reported as a short event, like one that ends before a
    // card or among the values; other faults have already printed their message.
    if (r == precip_file_short) return refuse_short_event(in, title, n_lines, nrpds_line, line);
    if (r != precip_event_read) return r;
    if (radar_files) {
      // The name must stand on the same line as the end of the date. It is the first word of the
      // rest, and words after it are dropped with the line.
      std::string rest = in.rest_of_line(), name;
      if (!pop_token(rest, name)) {
        data_error_head(title);
        std::printf("On line no. %ld of %s (data line %ld) no radar grid file is named.\n", in.line_no(),
                    in.file().c_str(), line);
        return refuse_precip_file("Program exiting on error.\n\n");
      }
      pb.radar_files.push_back(name);
      continue;
    }
    r = read_gauge_values(in, pb, title, line);
    if (r == precip_file_short) return refuse_short_event(in, title, n_lines, nrpds_line, line);
    if (r != precip_event_read) return r;
  }
  // A data line where the next EVENT card or the end of the file belongs:
  // NRPDS counts fewer lines than the event holds, and the rain of the lines
  // beyond it would never fall.
  long first = 0;
  // Looked for once, after the last counted line. With NRPDS 5 and two more data lines below,
  // `more` is 2 and the message says the event holds 7.
  if (const long more = in.data_lines_after(is_data_card, first); more > 0) {
    std::printf(
        "Error: precipitation file %s, event %s: NRPDS on line %ld gives %ld data lines, but the event "
        "holds %ld: line %ld is a data line where the next EVENT card or the end of the file belongs.\n",
        in.file().c_str(), quoted_title(title).c_str(), nrpds_line, n_lines, n_lines + more, first);
    return refuse_precip_file("Program exiting on error.\n\n");
  }
  return precip_event_read;
}

}  // namespace

// A title that already carries its quotes is not quoted twice. The size test keeps a title of a
// single quote mark from serving as both its opening and closing mark.
std::string quoted_title(const std::string& title) {
  const bool quoted = title.size() >= 2 && title.front() == '"' && title.back() == '"';
  return quoted ? title : "\"" + title + "\"";
}

void print_no_event_read(const std::string& path) {
  std::printf("\n**********************************\n");
  std::printf("Data was not correctly read from the rainfall input file.\n");
  std::printf("Verify the file format.\n");
  std::printf("***********************************\n");
  std::printf("No rain event (an EVENT card and its data lines) was read from the precipitation file %s.\n",
              path.c_str());
}

// Lists the file line and grid name of each complete RADAR line in the radar-file events, without
// checking dates or counts. It opens the file for itself, so the place of another reader is not
// moved. A file that cannot be opened gives an empty list.
std::vector<std::pair<int, std::string>> radar_grid_names(const std::string& path) {
  std::vector<std::pair<int, std::string>> names;
  file_wrapper f;
  if (!f.open(path, "r")) return names;
  std::string line, tok;
  // Both flags live outside the line loop, because NRGAG and its value may stand on different
  // lines and the RADAR lines come later still.
  bool files_event = false, after_nrgag = false;
  for (int line_no = 1; read_line(line, f); ++line_no) {
    if (line_no == 1) drop_byte_order_mark(line);
    std::vector<std::string> tokens;
    while (pop_token(line, tok)) tokens.push_back(tok);
    for (std::size_t k = 0; k < tokens.size(); ++k) {
      if (after_nrgag) {
        files_event = contains_files(tokens[k]);
        after_nrgag = false;
      } else if (is_card(tokens[k], "even")) {
        // A new event starts as a gauge event until its own NRGAG says FILES, so RADAR lines
        // holding gauge values are not listed.
        files_event = false;
      } else if (is_card(tokens[k], "nrga")) {
        after_nrgag = true;
      } else if (files_event && is_card(tokens[k], "rada") && k + 6 < tokens.size()) {
        // RADAR year month day hour minute file
        names.emplace_back(line_no, tokens[k + 6]);
        // Steps past the date and the name; otherwise a grid called "event1.asc" would be taken
        // for an EVENT card and end the listing of this event's grids.
        k += 6;
      }
    }
  }
  return names;
}

// The result is negative when `to` lies before `from`. From 14:30 to 14:45 the difference is about
// 0.0104167 days, which rounds to 15 minutes and gives 0.25 h.
double precip_period_hours(const precip_date& from, const precip_date& to) {
  const double days = julian_date(to.year, to.month, to.day, to.hour, to.minute, 0.0) -
                      julian_date(from.year, from.month, from.day, from.hour, from.minute, 0.0);
  // Whole minutes: remove the round-off of the two Julian dates.
  return std::round(days * 1440.0) / 60.0;
}

// Returns precip_event_read only for a complete event. With any other result the block may hold
// part of the new event beside values of the previous one, so it must not be used as an event.
int read_precip_event(file_wrapper& f, precipitation_block& pb, std::string& title) {
  // The card flags only ever accumulate while lines are read, so those of the previous event have
  // to be cleared first.
  pb.radar_mode = pb.gages_on = pb.rates_on = pb.accum_on = 0;
  pb.radar_files.clear();
  title.clear();
  // The token reader is new for each event, but the line count lives in the block, so messages
  // give file lines and not lines of the event.
  precip_tokens in(f, pb.precip_file_line);
  int r = find_event_card(in, pb, title);
  if (r != precip_event_read) return r;
  long n_lines = 0, nrpds_line = 0;
  r = read_counts(in, pb, title, f.name, n_lines, nrpds_line);
  if (r != precip_event_read) return r;
  const bool radar_files = pb.n_gauges < 0;
  // The marker -1 must become a real count before the arrays are sized; a radar-file event is held
  // as one gauge.
  if (radar_files) pb.n_gauges = 1;
  pb.n_rain_periods = static_cast<int>(n_lines);
  // The arrays are sized here because the two reading stages below store straight into them by
  // gauge and line.
  pb.gauge_values.allocate(pb.n_gauges, n_lines + 1);
  pb.gauge_x.allocate(pb.n_gauges);
  pb.gauge_y.allocate(pb.n_gauges);
  if (!radar_files) {
    r = read_coordinates(in, pb, title);
    if (r != precip_event_read) return r;
  }
  r = read_data_lines(in, pb, title, n_lines, nrpds_line, radar_files);
  if (r != precip_event_read) return r;
  if (radar_files) {
    // Reached with mode 0 when the event says FILES but its lines are, for example, GAGES lines.
    if (pb.radar_mode != 1) {
      std::printf("\nERROR: the event entitled:\n   %s\nnames radar grid files (NRGAG FILES) ", title.c_str());
      return refuse_precip_file("but its data lines are not RADAR lines.  Program exiting on error.\n\n");
    }
    pb.radar_mode = 2;
    // Repeats the last grid name, so an event of three data lines has four entries, the last two
    // alike.
    pb.radar_files.push_back(pb.radar_files.back());
  }
  return precip_event_read;
}

// Works in place and must run once per event, after read_precip_event; a second run would shift
// and divide the rates again. Returns false on a negative rate, with the message printed.
bool convert_gauge_values(precipitation_block& pb, int event_number) {
  // RATES lines already hold rates from their own time on, and a radar-file event has no gauge
  // values, so both are left as they are.
  if (!(pb.radar_mode == 1 || pb.gages_on || pb.accum_on)) return true;
  // Ascending order matters: entry j is built from entry j + 1, which must still be as read. The
  // last entry closes the last period and keeps its value as read.
  for (long j = 1; j <= pb.n_rain_periods - 1; ++j) {
    const double hours = precip_period_hours(pb.precip_dates[j], pb.precip_dates[j + 1]);
    for (int k = 1; k <= pb.n_gauges; ++k) {
      double* v = pb.gauge_values[k];
      if (pb.radar_mode == 1) {
        // A RADAR value is the rate of the period that ends at its line, so it moves one entry
        // back without a division.
        v[j] = v[j + 1];
      } else {
        // Only a notice, and only for depths: a period of 25 h is 90000 s and warns, one of
        // exactly 24 h does not.
        if (hours * 3600.0 > 86400.0) warn("WARNING: you have a long delta t in your precip file\n");
        // With lines half an hour apart, a GAGES value of 6 mm on the later line gives 12 mm/h,
        // and ACCUM totals of 2 and 5 mm give 6 mm/h. The depth on the first GAGES line enters no
        // rate.
        v[j] = pb.accum_on ? (v[j + 1] - v[j]) / hours : v[j + 1] / hours;
      }
      // The small margin lets through a difference that is negative only by round-off.
      if (v[j] < -1e-16) {
        std::printf("You have a negative precip value for gage %d, rain period %ld\n", k, j);
        std::printf("Check your rainfall inputs for event %d \n", event_number);
        error_rec.code = already_printed_code;
        return false;
      }
    }
  }
  return true;
}

// Compares the rain date (r) with the first (b) and last (e) date of the hydromet data. A year or
// month outside them returns 0; a day or hour outside only prints a message and returns 1. With
// data from 2001/6/10, rain on 2001/5/30 gives 0 and rain on 2001/6/3 gives 1.
int check_precip_dates(int by, int bm, int bd, int bh, int ey, int em, int ed, int eh, int ry, int rm, int rd,
                       int rh) {
  if (ry < by) {
    std::printf("\nRaingage Data starts in %ld, hydromet data doesn't start until %ld.\n", static_cast<long>(ry),
                static_cast<long>(by));
    std::printf("Program terminating.  Check your dates.\n");
    return 0;
  }
  if (ry > ey) {
    std::printf("\nRaingage Data starts in %ld, hydromet data ends in %ld.\n", static_cast<long>(ry),
                static_cast<long>(ey));
    std::printf("Program terminating.  Check your dates.\n");
    return 0;
  }
  // Months are compared only within the first year, since in a later year any month lies after the
  // start. Days need an equal month and hours an equal day for the same reason.
  if (ry == by) {
    if (rm < bm) {
      std::printf("\nRaingage Data starts in month %ld of %ld while hmet data starts in\n", static_cast<long>(rm),
                  static_cast<long>(ry));
      std::printf("month %ld of %ld\n", static_cast<long>(bm), static_cast<long>(by));
      std::printf("Program terminating.  Check your dates.\n");
      return 0;
    }
    if (rm == bm && rd < bd) {
      std::printf("\nRaingage data starts on day %ld of month %ld in year %ld\n", static_cast<long>(rd),
                  static_cast<long>(rm), static_cast<long>(ry));
      std::printf("while the hmet data begins on day %ld of month %ld in year %ld\n", static_cast<long>(bd),
                  static_cast<long>(bm), static_cast<long>(by));
      std::printf("Check your dates.\n");
      return 1;
    }
    if (rm == bm && rd == bd && rh < bh) {
      std::printf("\nRaingage data starts on hour %ld day %ld month %ld in year %ld\n", static_cast<long>(rh),
                  static_cast<long>(rd), static_cast<long>(rm), static_cast<long>(ry));
      std::printf("while the hmet data begins on hour %ld day %ld of month %ld in year %ld\n", static_cast<long>(bh),
                  static_cast<long>(bd), static_cast<long>(bm), static_cast<long>(by));
      std::printf("Check your times and dates.\n");
      return 1;
    }
  }
  // Not an alternative to the block above: when the data begin and end in one year, a date that
  // passed the start tests is tested against the end too.
  if (ry == ey) {
    if (rm > em) {
      std::printf("\nRaingage Data starts in month %ld of %ld while hmet data ends in\n", static_cast<long>(rm),
                  static_cast<long>(ry));
      std::printf("month %ld of %ld\n", static_cast<long>(em), static_cast<long>(ey));
      std::printf("Program terminating.  Check your dates.\n");
      return 0;
    }
    if (rm == em && rd > ed) {
      std::printf("\nRaingage data starts on day %ld of month %ld in year %ld\n", static_cast<long>(rd),
                  static_cast<long>(rm), static_cast<long>(ry));
      std::printf("while the hmet data ends on day %ld of month %ld in year %ld\n", static_cast<long>(ed),
                  static_cast<long>(em), static_cast<long>(ey));
      std::printf("Check your dates.\n");
      return 1;
    }
    if (rm == em && rd == ed && rh > eh) {
      std::printf("\nRaingage data starts on hour %ld day %ld month %ld in year %ld\n", static_cast<long>(rh),
                  static_cast<long>(rd), static_cast<long>(rm), static_cast<long>(ry));
      std::printf("while the hmet data ends on hour %ld day %ld of month %ld in year %ld\n", static_cast<long>(eh),
                  static_cast<long>(ed), static_cast<long>(em), static_cast<long>(ey));
      std::printf("Check your times and dates.\n");
      return 1;
    }
  }
  return 1;
}

}  // namespace kavro
