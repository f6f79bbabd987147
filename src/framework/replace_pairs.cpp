#include "framework/replace_pairs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/number_text.h"
#include "framework/readers.h"

namespace kavro {

std::vector<replace_pair> replace_list;
int replace_on = 0;
int replace_line = 0;
int replace_count = 0;
std::vector<unmatched_replace_key> unmatched_replace_keys;

namespace {

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Widest field and highest precision a format may ask for: a value is never
// printed into a text of more than this many characters.
constexpr int max_format_width = 100;

// Moves `i` past the digits of a width or precision; false when they give
// more than max_format_width.
bool bounded_number(std::string_view format, std::size_t& i) {
  int n = 0;
  for (; i < format.size() && is_digit(format[i]); ++i) {
    n = n * 10 + (format[i] - '0');
    if (n > max_format_width) return false;
  }
  return true;
}

// A replacement file that cannot be used stops the run; its message is printed.
int refuse_replace_file() {
  error_rec.code = already_printed_code;
  return -1;
}

// Type of the one conversion of `format`, with the flags that conversion
// allows and optional width and precision: d or i (int), f, e or g with an
// optional l (double), s (string). -1 for any other format, so that the value
// is never printed through a conversion that does not match its type.
int format_value_type(std::string_view format) {
  int type = -1;
  int conversions = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (++i < format.size() && format[i] == '%') continue;  // a literal percent sign
    const std::size_t flags_begin = i;
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) ++i;
    const std::string_view flags = format.substr(flags_begin, i - flags_begin);
    if (!bounded_number(format, i)) return -1;
    if (i < format.size() && format[i] == '.') {
      ++i;
      if (!bounded_number(format, i)) return -1;
    }
    const bool long_size = i < format.size() && format[i] == 'l';
    if (long_size) ++i;
    if (i >= format.size()) return -1;
    const char c = format[i];
    int this_type = -1;
    std::string_view allowed_flags;
    if (!long_size && (c == 'd' || c == 'i')) {
      this_type = int_value_type;
      allowed_flags = "-+ 0";
    } else if (std::string_view("fFeEgG").find(c) != std::string_view::npos) {
      this_type = double_value_type;
      allowed_flags = "-+ #0";
    } else if (!long_size && c == 's') {
      this_type = string_value_type;
      allowed_flags = "-";
    }
    if (this_type < 0 || flags.find_first_not_of(allowed_flags) != std::string_view::npos) return -1;
    type = this_type;
    ++conversions;
  }
  return conversions == 1 ? type : -1;
}

// `where`: the list file and line ("plist.txt, line 3"), empty where the
// caller has none.
void print_improper_line(std::string_view line, std::string_view where) {
  std::printf("Error: Improperly formatted line in the replacement parameter file%s%.*s\nline:%.*s\n",
              where.empty() ? "" : " ", static_cast<int>(where.size()), where.data(), static_cast<int>(line.size()),
              line.data());
}

bool blank_line(const std::string& line) {
  return line.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

// The count on the first line of the list file: a non-negative int.
bool parse_count(const std::string& line, int& count) {
  const char* begin = line.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || value < 0 || value > INT_MAX) return false;
  count = static_cast<int>(value);
  return true;
}

// Replaces the key at `pos` by the value of the first pair whose key matches
// there; that pair, or null when no key starts at `pos`.
const replace_pair* substitute_at(std::string& line, std::size_t pos) {
  for (replace_pair& pair : replace_list) {
    if (line.compare(pos, pair.key.size(), pair.key) != 0) continue;
    // The text around the key is kept literally; only the value is formatted.
    line.replace(pos, pair.key.size(), replace_value_text(pair));
    ++replace_count;
    pair.used = true;
    ++pair.uses;
    return &pair;
  }
  return nullptr;
}

// Writes the log text to the log (when open) and the console text to the
// console unless the caller is the calibration tool.
void report(file_wrapper& log, bool console, const std::string& log_text, const std::string& console_text) {
  if (log.fp) std::fwrite(log_text.data(), 1, log_text.size(), log.fp);
  if (console) print_message("%s", console_text.c_str());
}

void report_keys(file_wrapper& log, bool console, const replace_pair& pair) {
  report(log, console, format_string("  %-14s = ", pair.key.c_str()),
         format_string(" %-14s = ", pair.key.c_str()));
}

}  // namespace

int read_replace_params(std::string file) {
  free_replace_pairs();
  unmatched_replace_keys.clear();
  file_wrapper f;
  if (!f.open(file, "r")) {
    std::printf("Error: unable to open the replace parameter file %s.\n", printable_name(file).c_str());
    return refuse_replace_file();
  }
  // The count comes first; blank lines before and after it are skipped.
  const std::string shown = file;
  std::string line;
  bool have_line = false;
  long line_no = 0;  // of the line last read
  while (!have_line && read_raw_line(line, f)) {
    ++line_no;
    have_line = !blank_line(line);
  }
  int count = 0;
  if (!have_line || !parse_count(line, count)) {
    std::printf("Error: unable to read the number of parameters in the parameter list file\n");
    return refuse_replace_file();
  }
  bool first = true;
  bool all_pairs_read = true;
  for (int p = 0; p < count;) {
    ++line_no;
    if (!read_raw_line(line, f)) {
      std::printf("Error: unexpected end of parameter list file after %d parameters. Expecting %d\n", p,
                  count);
      return refuse_replace_file();
    }
    if (first && blank_line(line)) continue;
    first = false;
    // A rejected line counts as one of the pairs; the others are still read
    // so that every bad line is reported.
    if (parse_replace_pair_line(line, shown + ", line " + std::to_string(line_no)) != 0) all_pairs_read = false;
    ++p;
  }
  return all_pairs_read ? 0 : refuse_replace_file();
}

int parse_replace_pair_line(std::string_view line, std::string_view where) {
  const std::size_t open = line.rfind('[');
  const std::size_t close = line.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    print_improper_line(line, where);
    return -1;
  }
  replace_pair pair;
  std::string rest(line.substr(close + 1));
  pop_token(rest, pair.format);
  pair.value_type = format_value_type(pair.format);
  if (pair.value_type < 0) {
    print_improper_line(line, where);
    std::printf("---> The format must be a C-style format in quotes, such as \"%%4.2lf\", with a width and "
                "precision of at most %d\n",
                max_format_width);
    return -1;
  }
  pair.key = line.substr(open, close - open + 1);
  replace_list.push_back(std::move(pair));
  return 0;
}

int read_replace_values(std::string file) {
  file_wrapper f;
  const std::string shown = file;
  if (!f.open(std::move(file), "r")) {
    std::printf("Error: unable to open the value file %s\n", shown.c_str());
    return refuse_replace_file();
  }
  // Line replace_line: a run without its value line would silently take
  // another run's values.
  std::string values;
  long long lines_read = 0;
  while (lines_read <= replace_line && read_raw_line(values, f)) ++lines_read;
  if (replace_line < 0 || lines_read <= replace_line) {
    std::printf("Error: the value file %s has no line %d for run %04d (it holds %lld lines).\n", shown.c_str(),
                replace_line + 1, replace_line, lines_read);
    return refuse_replace_file();
  }
  // One value per pair, in the order of the list, each read by the number
  // rule of its format: a missing value, text where a number is due or a
  // fraction for a whole-number format would run the key as 0 or cut.
  // Split as a reader splits a line; an empty pair of quotes is an empty value.
  std::vector<std::string> tokens;
  while (values.find_first_not_of(" \t\r\n,") != std::string::npos) {
    const std::string before = values;
    std::string token;
    const int got = pop_token(values, token);
    if (!got && values == before) break;
    tokens.push_back(token);
  }
  const auto refuse_value = [&](const std::string& what) {
    std::printf("Error: value file %s, line %d: %s.\n", shown.c_str(), replace_line + 1, what.c_str());
    return refuse_replace_file();
  };
  const auto counts = [&] {
    return format_string("%zu key%s, %zu value%s", replace_list.size(), replace_list.size() == 1 ? "" : "s",
                         tokens.size(), tokens.size() == 1 ? "" : "s");
  };
  for (std::size_t k = 0; k < replace_list.size(); ++k) {
    replace_pair& pair = replace_list[k];
    if (k >= tokens.size())
      return refuse_value(format_string("no value for key %s (%s)", pair.key.c_str(), counts().c_str()));
    const std::string& token = tokens[k];
    number_fault fault = number_fault::none;
    if (pair.value_type == int_value_type) fault = read_int(token, pair.int_value);
    if (pair.value_type == double_value_type) fault = read_real(token, pair.double_value);
    if (pair.value_type == string_value_type) pair.string_value = token;
    if (fault != number_fault::none)
      return refuse_value(format_string("key %s: %s", pair.key.c_str(), number_fault_text(fault, token).c_str()));
    pair.used = false;
  }
  // Without a list (no REPLACE_PARAMS read yet) there is no count to hold the line to.
  if (!replace_list.empty() && tokens.size() > replace_list.size())
    return refuse_value(format_string("the value %s has no key (%s): one value per key",
                                      printable(tokens[replace_list.size()]).c_str(), counts().c_str()));
  f.close();
  replace_count = 0;
  replace_on = 1;
  return 0;
}

void apply_replace_pairs(std::string& line, std::string_view file) {
  const std::size_t limit = line.size() + max_replace_growth;
  // After a substitution the scan goes on from the second character of the
  // value, so a key inside a value (after its first character) is replaced too.
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '[') continue;
    const replace_pair* pair = substitute_at(line, i);
    if (!pair) {
      std::printf("Error: unable to match replace pair: %s\n", line.c_str());
      const std::size_t close = line.find(']', i);
      unmatched_replace_keys.push_back(
          {line.substr(i, close == std::string::npos ? std::string::npos : close - i + 1), std::string(file),
           line});
      error_rec.code = already_printed_code;
    } else if (line.size() > limit) {
      std::printf(
          "Error: replacing %s made a line grow by more than %zu characters.\n"
          "A replacement value must not hold its own key.\n",
          pair->key.c_str(), max_replace_growth);
      error_rec.code = already_printed_code;
      return;
    }
  }
}

int substitute_replace_pair(std::string& line, std::size_t pos) { return substitute_at(line, pos) ? 1 : 0; }

std::string replace_value_text(const replace_pair& pair) {
  switch (pair.value_type) {
    case int_value_type:
      return format_string(pair.format.c_str(), pair.int_value);
    case double_value_type:
      return format_string(pair.format.c_str(), pair.double_value);
    case string_value_type:
      return format_string(pair.format.c_str(), pair.string_value.c_str());
    default:
      return {};
  }
}

double set_replace_value(replace_pair& pair, double value) {
  switch (pair.value_type) {
    case int_value_type: {
      const double whole =
          std::isnan(value) ? 0.0 : std::clamp(std::round(value), double{INT_MIN}, double{INT_MAX});
      pair.int_value = static_cast<int>(whole);
      return whole;
    }
    case string_value_type: {
      char text[64];
      const auto end = std::to_chars(text, text + sizeof text, value).ptr;
      pair.string_value.assign(text, end);
      return value;
    }
    default: {
      // The model reads the number as its format writes it ("%.2f" runs
      // 0.0225 as 0.02): that number is the one simulated and reported.
      pair.double_value = value;
      std::string text = replace_value_text(pair), token;
      double written = 0.0;
      if (pop_real(text, written, token) == number_fault::none &&
          text.find_first_not_of(" \t") == std::string::npos)
        pair.double_value = written;
      return pair.double_value;
    }
  }
}

void print_replace_values(file_wrapper& log, int tool_mode) {
  const bool console = tool_mode != 1;
  report(log, console, "\nUsing replacement values:\n", "\nUsing replacement values:\n");
  for (const replace_pair& pair : replace_list) {
    report_keys(log, console, pair);
    const std::string value = replace_value_text(pair) + "\n";
    report(log, console, value, value);
  }
  report(log, console, "\n", "\n");
}

void print_replace_usage(file_wrapper& log, int tool_mode) {
  const bool console = tool_mode != 1;
  const std::string total = format_string("\nTotal times a value was replaced: %d\n\n", replace_count);
  report(log, console, total, total);
  report(log, console, "\nWas replacement value used?:\n", "\nWas replacement value used?:\n");
  for (const replace_pair& pair : replace_list) {
    report_keys(log, console, pair);
    const std::string answer = pair.used ? "Yes\n" : "No\n";
    report(log, console, answer, answer);
  }
  report(log, console, "\n", "\n");
  replace_count = 0;
}

void free_replace_pairs() {
  replace_list.clear();
  replace_list.shrink_to_fit();
}

}  // namespace kavro
