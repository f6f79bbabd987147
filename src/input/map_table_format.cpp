/*
 * Finds cards in the mapping-table file, reads the tables behind them and carries their values to
 * the grid cells. The seek functions leave the file just after the card line, and the count and
 * row readers take lines from there, so they must be called in file order. read_table_rows gathers
 * the rows of a table, table_column_by_id turns one column into a lookup by ID, read_index_map
 * gives the active cells their IDs, and assign_ids_to_cells joins the two. Bad rows and bad maps
 * are reported through error_rec and returned as false.
 */
#include "input/map_table_format.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/main_state.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "framework/run_warnings.h"
#include "input/ascii_map.h"
#include "input/map_table_check.h"
#include "input/map_table_limits.h"

namespace kavro {

namespace {

constexpr std::string_view file_header = "KAVRO_INDEX_MAP_TABLES";
// Values are looked for from this column on, whatever stands before it, so digits in a description
// in columns 7 to 86 are not taken for values.
constexpr std::size_t values_column = 86;  // column 87, counted from 0
// The ID has to fit in these columns: of "1234567" only 123456 is the ID, and the 7 falls to the
// name.
constexpr std::size_t id_columns = 6;

// Every report line and every flag exactly once.
constexpr bool reports_are_a_permutation() {
  std::array<int, 35> seen_report{}, seen_flag{};
  for (const map_table_card& c : map_table_cards) {
    // A card with report 0 has no line in the check report, so it must carry neither a flag nor a
    // label.
    if (c.report == 0) {
      if (c.flag != -1 || !c.label.empty()) return false;
      continue;
    }
    // The range test comes before the counting because both numbers index the arrays below; report
    // counts from 1, flag from 0.
    if (c.report < 1 || c.report > 35 || c.flag < 0 || c.flag > 34) return false;
    ++seen_report[static_cast<std::size_t>(c.report - 1)];
    ++seen_flag[static_cast<std::size_t>(c.flag)];
  }
  // Two cards that share a slot leave a 2 there and a 0 in some other slot, so a count other than
  // 1 shows both a repeat and a gap.
  for (std::size_t i = 0; i < 35; ++i)
    if (seen_report[i] != 1 || seen_flag[i] != 1) return false;
  return true;
}
static_assert(reports_are_a_permutation());

// The named flags that settings and run files read agree with the table.
static_assert(map_table_flag(1) == map_table::roughness);
static_assert(map_table_flag(2) == map_table::interception);
static_assert(map_table_flag(3) == map_table::retention);
static_assert(map_table_flag(4) == map_table::green_ampt);
static_assert(map_table_flag(5) == map_table::green_ampt_moisture);
static_assert(map_table_flag(201) == map_table::layered_soil);
static_assert(map_table_flag(6) == map_table::richards_havercamp);
static_assert(map_table_flag(7) == map_table::richards_brooks);
static_assert(map_table_flag(8) == map_table::evapotranspiration);
static_assert(map_table_flag(12) == map_table::wetlands);
static_assert(map_table_flag(17) == map_table::groundwater);

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

bool is_header(std::string_view line) { return line.starts_with(file_header); }

// Takes the next line whatever it holds. When that line is another card it is used up all the same
// and the result is 0, just as for a missing, unreadable or negative count, so call this only
// where the count line is due.
int read_count(file_wrapper& f, int code) {
  std::string line;
  if (!read_line(line, f) || line_card_code(line) != code) return 0;
  return count_of_count_line(line);
}

// Reads lines until one of card `code`; true when found.
bool find_card_line(file_wrapper& f, int code, std::string& line) {
  // The line in hand is tested before another one is read: the caller has already taken it from
  // the file, and it may be the card sought.
  do {
    if (line_card_code(line) == code) return true;
  } while (read_line(line, f));
  return false;
}

// For cards whose index map, if they name one, does not matter. On 1 the file stands at the line
// after the card.
int seek_plain_card(file_wrapper& f, int code) {
  std::string line;
  if (!f.fp || !read_line(line, f)) return 0;
  drop_byte_order_mark(line);  // the mark an editor may write before the header
  if (!is_header(line)) return 0;
  if (!read_line(line, f)) return 0;
  return find_card_line(f, code, line) ? 1 : 0;
}

}  // namespace

// The first keyword in table order that the line starts with wins, so a keyword that begins
// another one must stand after it in the table. Entry 0 is left out here; line_card_code tests it
// as well.
int map_table_card_code(std::string_view line) {
  for (std::size_t i = 1; i < map_table_cards.size(); ++i)
    if (line.starts_with(map_table_cards[i].keyword)) return map_table_cards[i].code;
  return 0;
}

int line_card_code(std::string_view line) {
  return line.starts_with(map_table_cards[0].keyword) ? map_table_cards[0].code : map_table_card_code(line);
}

// Codes 201 to 203 and codes without a card leave `out` as it was.
void map_table_card_name(int code, std::string& out) {
  if (code >= 201 && code <= 203) return;
  if (const map_table_card* c = find_map_table_card(code)) out = c->keyword;
}

// Codes above 36, such as 201 of the layered soil, give 0 even though the card table has them.
int map_table_values_per_row(int code) {
  if (code < 1 || code > 36) return 0;
  const map_table_card* c = find_map_table_card(code);
  return c ? c->values : 0;
}

// A negative flag means that the card has no place in the presence array and counts as absent. The
// flags must have been set by check_map_table before the answer means anything.
bool map_table_has(const main_state& ms, int code) {
  const int flag = map_table_flag(code);
  return flag >= 0 && ms.map_table_present[static_cast<std::size_t>(flag)] != 0;
}

// Collects the map lines that directly follow the header. The line that ends the block is already
// taken from the file and is handed back in `line` with at_end false, so the caller must test it
// before reading on. True with at_end set means that the file ended within the block; false means
// no open file or no header.
bool read_map_lines(file_wrapper& f, std::string_view header, bool (*is_map_line)(std::string_view),
                    std::vector<index_map_entry>& maps, std::string& line, bool& at_end) {
  maps.clear();
  line.clear();
  at_end = true;
  if (!f.fp || !read_line(line, f)) return false;
  drop_byte_order_mark(line);  // the mark an editor may write before the header
  if (!line.starts_with(header)) return false;
  while (read_line(line, f)) {
    if (!is_map_line(line)) {
      at_end = false;
      return true;
    }
    std::string rest = line, word;
    pop_token(rest, word);  // the keyword
    index_map_entry e;
    pop_token(rest, e.path);
    // What is left of the line after the path is the name, so a name may hold blanks.
    e.name = rest;
    maps.push_back(std::move(e));
  }
  line.clear();
  return true;
}

bool read_index_map_lines(file_wrapper& f, std::vector<index_map_entry>& maps, std::string& line,
                          bool& at_end) {
  return read_map_lines(
      f, file_header, [](std::string_view l) { return line_card_code(l) == map_card::index_map; }, maps, line,
      at_end);
}

// A file that does not open, one without the header and one without map lines all give an empty
// list.
std::vector<std::pair<int, std::string>> map_line_paths(const std::string& path, std::string_view header,
                                                          bool (*is_map_line)(std::string_view)) {
  std::vector<std::pair<int, std::string>> names;
  file_wrapper f;
  if (!f.open(path, "r")) return names;
  std::vector<index_map_entry> maps;
  std::string line;
  bool at_end = true;
  if (!read_map_lines(f, header, is_map_line, maps, line, at_end)) return names;
  for (std::size_t k = 0; k < maps.size(); ++k) names.emplace_back(static_cast<int>(k) + 2, maps[k].path);
  return names;
}

std::vector<std::pair<int, std::string>> index_map_names(const std::string& path) {
  return map_line_paths(path, file_header,
                        [](std::string_view l) { return line_card_code(l) == map_card::index_map; });
}

// Blanks inside or after the name are kept, as the name is compared whole. The view points into
// the text of `line` and must not outlive it.
std::string_view map_name_of_card_line(std::string_view line) {
  const std::size_t gap = line.find_first_of(" \t");
  if (gap == std::string_view::npos) return {};
  const std::size_t start = line.find_first_not_of(" \t", gap);
  return start == std::string_view::npos ? std::string_view{} : line.substr(start);
}

const std::string* find_index_map(const std::vector<index_map_entry>& maps, std::string_view name) {
  // Searched from the back, so of two maps with the same name the later line counts. The pointer
  // goes into `maps` and holds only while that vector is unchanged.
  for (auto it = maps.rbegin(); it != maps.rend(); ++it)
    if (it->name == name) return &it->path;
  return nullptr;
}

// On 1 the file stands at the line after the card and map_path holds the file of its index map.
// map_path is empty on 0, and also on 1 for the two cards that are accepted without a map.
int seek_map_table_card(file_wrapper& f, int code, std::string& map_path) {
  map_path.clear();
  std::vector<index_map_entry> maps;
  std::string line;
  bool at_end = true;
  // With at_end set nothing follows the map lines, so there is no card to look for. Otherwise
  // `line` holds the first line after them, and the search starts with it.
  if (!read_index_map_lines(f, maps, line, at_end) || at_end) return 0;
  if (!find_card_line(f, code, line)) return 0;
  if (code == map_card::time_series_index || code == map_card::contaminants) return 1;
  // A card line that ends the file (no line end) has no table after it.
  if (std::feof(f.fp)) return 0;
  // The map name runs from the second word of the card line to its end.
  const std::string_view rest = map_name_of_card_line(line);
  // A card without a map name, or with a name that no map line defines, is treated like a missing
  // table.
  if (rest.empty()) return 0;
  const std::string* path = find_index_map(maps, rest);
  if (!path) return 0;
  map_path = *path;
  return 1;
}

int seek_sediments_card(file_wrapper& f) { return seek_plain_card(f, map_card::sediments); }

int seek_ratingcurves_card(file_wrapper& f) { return seek_plain_card(f, map_card::ratingcurves); }

// "NUM_IDS 12" gives 12, while "NUM_IDS -3" and a bare "NUM_IDS" give 0. A number that does not
// parse gives 0 as well, but with a message.
int count_of_count_line(std::string_view line) {
  std::string rest(line), word, token;
  pop_token(rest, word);
  int n = 0;
  const number_fault fault = pop_whole(rest, n, token);
  if (fault == number_fault::missing) return 0;
  if (fault != number_fault::none) {
    std::printf("Error: the count line \"%s\" of the mapping table: %s.\n", printable(line).c_str(),
                number_fault_text(fault, token, INT_MIN, INT_MAX).c_str());
    return 0;
  }
  return n > 0 ? n : 0;
}

// Looks at the first six columns alone, so "12    clay" gives 12. Blank columns, or text there
// that is no whole number, give false; the sign is left for the caller to check.
bool row_id(std::string_view line, int& id) {
  std::string id_text(line.substr(0, id_columns)), token;
  id = 0;
  if (!pop_token(id_text, token)) return false;
  return read_int(token, id) == number_fault::none;
}

std::string row_name_token(std::string_view line) {
  // The length is tested first because substr throws when its start lies beyond the end; a short
  // line gives an empty name.
  std::string rest(line.size() > id_columns ? line.substr(id_columns) : std::string_view{}), name;
  pop_token(rest, name);
  return name;
}

int read_num_ids(file_wrapper& f) { return read_count(f, map_card::num_ids); }
int read_num_sed(file_wrapper& f) { return read_count(f, map_card::num_sed); }
int read_num_con(file_wrapper& f) { return read_count(f, map_card::num_con); }
int read_num_contam(file_wrapper& f) { return read_count(f, map_card::num_contam); }

// The line that ends the loop, the first without a card keyword, is used up too, so the next read
// starts on the line after it.
void skip_card_lines(file_wrapper& f) {
  std::string line;
  while (read_line(line, f))
    if (line_card_code(line) == 0) return;
}

// Call it with the file at the PRECIP_CONC line or, where the table has none, at the column
// header. Either way the header has been taken on return and the rows come next. Without a
// PRECIP_CONC line `values` stays as it was.
void read_precip_conc_line(file_wrapper& f, std::string_view table, int n, dvec& values) {
  std::string line;
  // Taken before the read, as the start of the line is what line_at_offset needs to find its
  // number.
  const long at = std::ftell(f.fp);
  if (!read_line(line, f)) return;
  if (line_card_code(line) != map_card::precip_conc) return;  // that was the column header
  std::string word, token;
  pop_token(line, word);
  bool negative_named = false;  // one message for the line
  for (int i = 1; i <= n; ++i) {
    double v = 0.0;
    // A value missing from the line is 0; one that is no finite number too,
    // with a message naming it.
    const number_fault fault = pop_real(line, v, token);
    if (fault != number_fault::none && fault != number_fault::missing) {
      std::printf("Error: value %d of the PRECIP_CONC line of the mapping table: %s.\n", i,
                  number_fault_text(fault, token).c_str());
      error_rec.code = already_printed_code;
      report_error(error_rec);
      v = 0.0;
    }
    // The line number is looked up only for a negative value, since that means reading the file
    // again from its start. Once one value is refused the later ones are no longer checked; an
    // allowed one leaves the check on.
    if (v < 0.0 && !negative_named) {
      int line_no = 0;
      line_at_offset(f.name, at, line_no);
      negative_named = !rain_concentration_allowed(v, table, f.name, line_no, i);
    }
    // Values beyond the size of the vector are still parsed and checked, but not stored.
    if (i <= values.size()) values[i] = v;
  }
  read_line(line, f);  // the column header
}

// Returns how many values were read, 0 to k, or a negative code: -1 for no ID, -2 for the end of
// the file, -3 for a value that does not parse, -4 for text after the k-th value. bad_token names
// the culprit for -3 and -4, and `fault` tells the reason for -3.
int read_table_row(file_wrapper& f, int& id, int k, double* values, std::string& bad_token, number_fault& fault) {
  id = 0;
  // Cleared first, so that values missing at the end of a row read as 0 and nothing remains of the
  // row before it in the shared buffer.
  for (int j = 0; j < k; ++j) values[j] = 0.0;
  std::string line;
  if (!read_line(line, f)) return -2;
  if (!row_id(line, id)) return -1;
  // A line that ends before this column skips the loops below and returns 0 values, which is a
  // short row and no failure.
  std::size_t pos = values_column;
  int read = 0;
  while (read < k && pos < line.size()) {
    while (pos < line.size() && is_space_or_tab(line[pos])) ++pos;
    if (pos >= line.size()) break;
    const std::size_t start = pos;
    while (pos < line.size() && !is_space_or_tab(line[pos])) ++pos;
    bad_token = line.substr(start, pos - start);
    fault = read_real(bad_token, values[read]);
    if (fault != number_fault::none) return -3;
    ++read;
  }
  while (pos < line.size() && is_space_or_tab(line[pos])) ++pos;
  // Only a full row can have text left over: with fewer than k values the loop above ended at the
  // end of the line.
  if (read == k && pos < line.size()) {
    const std::size_t start = pos;
    while (pos < line.size() && !is_space_or_tab(line[pos])) ++pos;
    bad_token = line.substr(start, pos - start);
    return -4;
  }
  return read;
}

// Expects the file at the first row. The first bad row ends the reading with false and leaves the
// rows before it in `out`, so go by the result and not by the contents. With n = 0 it returns true
// and no rows.
bool read_table_rows(file_wrapper& f, std::string_view table, int n, int k, table_rows& out) {
  out = table_rows{};
  out.k = k;
  std::vector<double> row(static_cast<std::size_t>(k > 0 ? k : 1), 0.0);
  for (int i = 1; i <= n; ++i) {
    int id = 0;
    std::string bad_token;
    number_fault fault = number_fault::none;
    // Must be taken before the row is read. It is kept with the row so that line_at_offset can
    // find the line again for a later message; -1, for a file that is not open, finds none.
    const long offset = f.fp ? std::ftell(f.fp) : -1L;
    const int got = read_table_row(f, id, k, row.data(), bad_token, fault);
    if (got == -3) {
      std::printf("Error: the row of ID %d (row %d) in table %.*s of the mapping table file %s: %s.\n", id, i,
                  static_cast<int>(table.size()), table.data(), f.name.c_str(),
                  number_fault_text(fault, bad_token).c_str());
      error_rec.code = already_printed_code;
      report_error(error_rec);
      return false;
    }
    if (got == -4) {
      // A value too many shifts the columns the author meant: which of them
      // was added cannot be told.
      int line_no = 0;
      line_at_offset(f.name, offset, line_no);
      std::printf(
          "Error: table %.*s of the mapping table file %s, line %d, ID %d (row %d): the row takes %d %s; "
          "\"%s\" follows %s.\n",
          static_cast<int>(table.size()), table.data(), f.name.c_str(), line_no, id, i, k,
          k == 1 ? "value" : "values", printable(bad_token).c_str(), k == 1 ? "it" : "them");
      error_rec.code = already_printed_code;
      report_error(error_rec);
      return false;
    }
    if (got == -2) {
      std::printf("Error: table %.*s of the mapping table file %s ends at row %d of its %d rows (NUM_IDS).\n",
                  static_cast<int>(table.size()), table.data(), f.name.c_str(), i, n);
      error_rec.code = already_printed_code;
      report_error(error_rec);
      return false;
    }
    // An ID of 0 or below parses as a number, but no cell could use it: read_index_map keeps IDs
    // from 1 up.
    if (got == -1 || id < 1) {
      int line_no = 0;
      const std::string line = line_at_offset(f.name, offset, line_no);
      std::printf(
          "Error: row %d of table %.*s of the mapping table file %s has no ID of 1 or more in columns 1 to 6: "
          "line %d holds \"%s\" there, no whole number from 1 to 2147483647.\n",
          i, static_cast<int>(table.size()), table.data(), f.name.c_str(), line_no,
          printable(line.substr(0, std::min(line.size(), id_columns))).c_str());
      error_rec.code = already_printed_code;
      report_error(error_rec);
      return false;
    }
    for (int j = 0; j < got; ++j) {
      if (std::isfinite(row[static_cast<std::size_t>(j)])) continue;
      std::printf(
          "Error: value %d of ID %d (row %d) in table %.*s of the mapping table file %s is not a number.\n",
          j + 1, id, i, static_cast<int>(table.size()), table.data(), f.name.c_str());
      error_rec.code = already_printed_code;
      report_error(error_rec);
      return false;
    }
    // A short row is kept with a warning. With k = 3, a row holding 0.4 and 0.2 is stored as 0.4,
    // 0.2, 0.0.
    if (got < k)
      warn(format_string(
          "Warning: the row of ID %d in table %.*s has %d of its %d values; the missing values are 0.0.\n",
          id, static_cast<int>(table.size()), table.data(), got, k));
    out.ids.push_back(id);
    out.offsets.push_back(offset);
    // The rows lie end to end with k values each, short rows included: with k = 4 the third row
    // starts at element 8.
    out.data.insert(out.data.end(), row.begin(), row.begin() + k);
    // table_column_by_id passes this on as the upper bound of the IDs.
    if (id > out.max_id) out.max_id = id;
  }
  return true;
}

std::string line_at_offset(const std::string& path, long offset, int& line_no) {
  line_no = 0;
  file_wrapper f;
  if (offset < 0 || !f.open(path, "r")) return {};
  std::string line;
  int n = 0;
  while (std::ftell(f.fp) < offset && read_raw_line(line, f)) ++n;
  // An offset inside a line is stepped over, and one at the end of the file has no line after it;
  // both give empty text and line number 0.
  if (std::ftell(f.fp) != offset || !read_raw_line(line, f)) return {};
  line_no = n + 1;
  return line;
}

// Splits the row as read_table_row does, so `col`, counted from 0, names the same value there and
// here. The text comes back as written, or empty when the row has fewer values.
std::string row_value_text(std::string_view line, int col) {
  std::size_t pos = values_column;
  for (int j = 0; pos < line.size(); ++j) {
    while (pos < line.size() && is_space_or_tab(line[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && !is_space_or_tab(line[pos])) ++pos;
    if (start == pos) break;
    if (j == col) return std::string(line.substr(start, pos - start));
  }
  return {};
}

// The binary search needs entries sorted by ID without repeats, as table_column_by_id builds them.
// An ID without a row gives 0.0, which cannot be told from a stored zero.
double id_values::operator[](int id) const {
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), id,
                                   [](const std::pair<int, double>& e, int key) { return e.first < key; });
  return at != entries_.end() && at->first == id ? at->second : 0.0;
}

id_values table_column_by_id(const table_rows& rows, int col) {
  // A column that the table does not have gives a lookup without entries but with the last ID
  // kept, so assign_ids_to_cells still writes 0.0 to the cells with an ID.
  if (col < 0 || col >= rows.k) return id_values({}, rows.max_id);
  std::vector<std::pair<int, double>> entries;
  entries.reserve(rows.ids.size());
  for (std::size_t r = 0; r < rows.ids.size(); ++r) entries.emplace_back(rows.ids[r], rows.value(r, col));
  // Stable: of a repeated ID the later row comes last and is the one kept.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Rows (3, 0.1), (1, 0.5), (3, 0.2) are sorted to IDs 1, 3, 3 and end as 0.5 for ID 1 and 0.2
  // for ID 3.
  std::vector<std::pair<int, double>> unique;
  unique.reserve(entries.size());
  for (const auto& e : entries) {
    if (!unique.empty() && unique.back().first == e.first)
      unique.back() = e;
    else
      unique.push_back(e);
  }
  return id_values(std::move(unique), rows.max_id);
}

// Reads the map into a scratch grid and copies to `ids` only the IDs of active cells, those where
// the mask is not 0. After false, `ids` may be filled in part and must not be used.
bool read_index_map(file_wrapper& f, const std::string& map_path, double& north, double& south, double& east,
                    double& west, int& map_rows, int& map_cols, const imat& mask, imat& ids, int max_id,
                    int rows, int cols, file_wrapper* log, int quiet, id_zero zero) {
  ids.set_name("Index File Data");
  ids.allocate(rows, cols);
  imat grid{"Index File Data"};
  grid.allocate(rows, cols);
  if (ids.empty() || grid.empty()) return false;
  // The stop flag is set aside and cleared so that a stop raised by this read can be told from an
  // earlier one. The two are joined afterwards, so an earlier stop is not lost.
  const int stop_before = error_rec.stop;
  error_rec.stop = 0;
  read_ascii_map(f, map_path, map_integer_grid, north, south, east, west, map_rows, map_cols, grid, nullptr,
                 nullptr, nullptr, rows, cols, 1);
  const bool read_whole = error_rec.stop == 0;
  error_rec.stop = error_rec.stop || stop_before;
  if (!read_whole) return false;

  // The IDs in use, counted by sorting them: a table whose largest ID is
  // written 1e9 sizes nothing by that ID.
  std::vector<int> in_use;
  long no_id = 0;
  int first_r = 0, first_c = 0;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= cols; ++c) {
      // The bounds are tested before the mask is indexed; a cell beyond the mask counts as
      // inactive.
      if (r > mask.size1() || c > mask.size2() || mask[r][c] == 0) continue;
      const int id = grid[r][c];
      // One active cell above the largest ID ends the reading: with max_id 5, a 7 is refused with
      // its row and column.
      if (id > max_id) {
        error_rec.code = 71;
        error_rec.int1 = r;
        error_rec.int2 = c;
        error_rec.name = map_path;
        report_error(error_rec);
        return false;
      }
      if (id < 1) {
        // With id_zero::none a 0 is accepted as "no ID" and not counted. Otherwise zeros join the
        // negative values in the one warning below.
        if (id == 0 && zero == id_zero::none) continue;
        if (no_id++ == 0) {
          first_r = r;
          first_c = c;
        }
        continue;
      }
      ids[r][c] = id;
      in_use.push_back(id);
    }
  }
  if (no_id > 0)
    warn(
        format_string("Warning: index map %s gives %ld active cells no ID of 1 or more (the first at "
                           "row %d, column %d); they keep their values.\n",
                      map_path.c_str(), no_id, first_r, first_c),
        log);
  if (quiet != 1 && log && log->is_open()) {
    std::sort(in_use.begin(), in_use.end());
    // Each run of equal IDs is one category: 2, 2, 5 logs two values for category 2 and one for
    // category 5.
    for (std::size_t i = 0; i < in_use.size();) {
      std::size_t j = i;
      while (j < in_use.size() && in_use[j] == in_use[i]) ++j;
      std::fprintf(log->fp, "In map %s category %d has %zu values\n", map_path.c_str(), in_use[i], j - i);
      i = j;
    }
  }
  return true;
}

// `dest` is indexed by the mask's cell numbers, which count from 1, so element 0 is not written
// and 101 elements hold cells 1 to 100. The loops stay within both grids even if they are smaller
// than rows and cols.
void assign_ids_to_cells(std::span<double> dest, const id_values& by_id, const imat& ids,
                         const imat& mask, int rows, int cols) {
  if (dest.empty() || ids.empty()) return;
  const long last_id = by_id.last_id();
  const long last_cell = static_cast<long>(dest.size()) - 1;
  for (int r = 1; r <= rows && r <= ids.size1() && r <= mask.size1(); ++r) {
    for (int c = 1; c <= cols && c <= ids.size2() && c <= mask.size2(); ++c) {
      const int cell = mask[r][c];
      const int id = ids[r][c];
      // Cells skipped here keep the value they had, so a default set beforehand survives where the
      // map gives no usable ID.
      if (cell < 1 || cell > last_cell || id < 1 || id > last_id) continue;
      // Where the mask holds 17 and the index map 4, dest[17] gets the value of ID 4.
      dest[static_cast<std::size_t>(cell)] = by_id[id];
    }
  }
}

void assign_ids_to_cells(dvec& dest, const id_values& by_id, const imat& ids, const imat& mask,
                         int rows, int cols) {
  if (dest.empty()) return;
  // A dvec is indexed from 1 up to size(), so the span needs one element more to reach the last
  // cell: 100 cells make a span of 101.
  assign_ids_to_cells(std::span<double>(dest.data(), static_cast<std::size_t>(dest.size()) + 1), by_id, ids,
                      mask, rows, cols);
}

}  // namespace kavro
