#include "input/contaminant_tables.h"

#include <cmath>
#include <cstdio>
#include <span>
#include <vector>

#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/main_state.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "framework/run_warnings.h"
#include "input/map_placement.h"
#include "input/map_table_format.h"
#include "input/map_table_limits.h"

namespace kavro {

namespace {

constexpr std::size_t contaminant_label_width = 35;

// The value of the next line when it is a "<KEYWORD> value" line of card
// `code`. Any other line is left for the next reader, so a missing line
// does not take the table's count line with it. False without the line, or
// when its value is missing or not finite; `line` then holds the line read
// (empty at the end of the file) and `at` where it starts.
bool keyword_value(file_wrapper& f, int code, double& value, std::string& line, long& at) {
  value = 0.0;
  at = std::ftell(f.fp);
  line.clear();
  if (!read_line(line, f)) return false;
  if (line_card_code(line) != code) {
    std::fseek(f.fp, at, SEEK_SET);
    return false;
  }
  std::string rest = line, word, token;
  pop_token(rest, word);
  if (pop_real(rest, value, token) == number_fault::none) return true;
  value = 0.0;
  return false;
}

// The line number (from 1) of the line that starts at byte `at` of the file;
// the file position is kept.
long line_number_at(file_wrapper& f, long at) {
  const long here = std::ftell(f.fp);
  std::rewind(f.fp);
  long line = 1;
  for (long k = 0; k < at; ++k) {
    const int ch = std::fgetc(f.fp);
    if (ch == EOF) break;
    if (ch == '\n') ++line;
  }
  std::fseek(f.fp, here, SEEK_SET);
  return line;
}

void report_69() {
  error_rec.code = 69;
  report_error(error_rec);
}

}  // namespace

std::string split_quoted(std::string& line) {
  std::string out, rest;
  int quotes = 0;
  for (char ch : line) {
    if (ch == '"') ++quotes;
    if (quotes == 1)
      out += ch;
    else if (quotes >= 3)
      rest += ch;
  }
  out += '"';
  line = rest;
  return out;
}

void remove_all_quotes(std::string& text) { std::erase(text, '"'); }

int read_contaminant_tables(main_state& ms, const std::array<checked_array_2d<double>*, 8>& dest) {
  file_wrapper f;
  if (!f.open(ms.mapping_table_path, "r")) {
    error_rec.code = 64;
    error_rec.name = ms.mapping_table_path;
    report_error(error_rec);
    return 0;
  }
  std::vector<index_map_entry> maps;
  std::string line;
  bool at_end = true;
  if (!read_index_map_lines(f, maps, line, at_end)) {
    // An empty file, or a file that is not a mapping table, would leave the
    // run without any constituent and say nothing.
    std::printf("Error: OV_CON_TRANS needs the contaminant table (CONTAMINANT_TRANSPORT) of the mapping table file "
                "(MAPPING_TABLE) %s, which is empty or not a mapping table file.\n",
                ms.mapping_table_path.c_str());
    error_rec.code = already_printed_code;
    report_error(error_rec);
    return 0;
  }
  bool found = false;
  if (!at_end) {
    do {
      found = line_card_code(line) == map_card::contaminants;
    } while (!found && read_line(line, f));
  }
  std::printf("\nReading contaminant table...  ");
  if (!found) {
    std::printf("\nError: OV_CON_TRANS needs the contaminant table (CONTAMINANT_TRANSPORT) of the mapping table file "
                "(MAPPING_TABLE) %s, which has none.\n",
                ms.mapping_table_path.c_str());
    report_69();
    return 0;
  }
  const long count_line_at = std::ftell(f.fp);
  const int n = read_num_contam(f);
  // A count below 0 or no whole number is named as written, not as 0.
  std::string line_read;
  if (n == 0 && count_line_at >= 0 && std::fseek(f.fp, count_line_at, SEEK_SET) == 0 && read_line(line_read, f) &&
      line_card_code(line_read) == map_card::num_contam) {
    std::string rest = line_read, word, count;
    pop_token(rest, word);
    if (pop_token(rest, count) && count != "0") {
      std::printf("\nError: the count line \"%s\" of the contaminant table (CONTAMINANT_TRANSPORT) of the mapping "
                  "table file %s gives no contaminants: a whole number of 0 or more is needed.\n",
                  printable(line_read).c_str(), ms.mapping_table_path.c_str());
      report_69();
      return 0;
    }
  }
  ms.n_contaminants = n;
  std::printf("%d contaminants found\n", n);
  if (n == 0) return 0;

  ms.contamdescriptions.allocate(n);
  ms.contamoutputfilenames.allocate(n);
  const long first_conc = ms.precip_conc.size(), first_coef = ms.water_soil_partition_coef.size();
  ms.precip_conc.grow(n);
  ms.water_soil_partition_coef.grow(n);
  std::array<long, 8> first_row{};
  for (std::size_t l = 0; l < dest.size(); ++l) {
    if (!dest[l]) continue;
    first_row[l] = dest[l]->size();
    dest[l]->add_rows(n, ms.n_cells);
  }

  bool failed = false;
  for (int i = 1; i <= n; ++i) {
    const long name_line_at = std::ftell(f.fp);
    if (!read_line(line, f)) line.clear();
    std::string description = split_quoted(line);
    const std::string map_name = split_quoted(line);
    std::string file_name = split_quoted(line);
    remove_all_quotes(description);
    remove_all_quotes(file_name);
    ms.contamdescriptions[i] = description;
    ms.contamoutputfilenames[i] = file_name;

    // One element per contaminant, 0.0 when its line is missing, so every
    // later contaminant keeps its own place.
    double value = 0.0;
    std::string seen;
    long at = 0;
    // A value taken as 0 would run a different load or partition than the
    // table meant; the run stops before it starts, naming the line.
    const auto refuse = [&](const char* expected) {
      const std::string quoted_seen = "\"" + std::string(printable(seen)).append("\"");
      std::printf("Error: the contaminant table (CONTAMINANT_TRANSPORT) of %s, line %ld, constituent #%d (%s): "
                  "expected \"%s\", found %s\n",
                  ms.mapping_table_path.c_str(), line_number_at(f, at), i, description.c_str(), expected,
                  seen.empty() ? "the end of the file" : quoted_seen.c_str());
      error_rec.code = already_printed_code;
      report_error(error_rec);
      return 0;
    };
    if (!keyword_value(f, map_card::precip_conc, value, seen, at)) return refuse("PRECIP_CONC <concentration>");
    if (!rain_concentration_allowed(value, "CONTAMINANT_TRANSPORT", ms.mapping_table_path,
                                    line_number_at(f, at), 1))
      return 0;
    ms.precip_conc[first_conc + i] = value;
    // No PARTITION line is a coefficient of 0, with a warning; a PARTITION
    // line without a number is a fault of the table.
    if (!keyword_value(f, map_card::partition, value, seen, at)) {
      if (line_card_code(seen) == map_card::partition) return refuse("PARTITION <coefficient>");
      warn(format_string("Warning: no partition coefficient (PARTITION) for constituent #%d; it is 0.0.\n", i));
    }
    ms.water_soil_partition_coef[first_coef + i] = value;

    std::string label = "  Checking " + description;
    if (description.size() < contaminant_label_width)
      label.append(contaminant_label_width - description.size(), '.');
    std::fputs(label.c_str(), stdout);
    const std::string* path = find_index_map(maps, map_name);
    if (!path) {
      std::string names;
      for (const index_map_entry& e : maps) {
        names += names.empty() ? "[" : ", [";
        names += printable(e.name);
        names += "]";
      }
      std::printf("unable to match index map\nError: the contaminant table (CONTAMINANT_TRANSPORT) of %s, line %ld, "
                  "constituent #%d: the index map name [%s] is none of the INDEX_MAP names (%s); a name matches "
                  "as written, quotes included.\n",
                  ms.mapping_table_path.c_str(), line_number_at(f, name_line_at), i, printable(map_name).c_str(),
                  names.empty() ? "there are none" : names.c_str());
      failed = true;
      continue;
    }
    const long count_at = std::ftell(f.fp);
    const int m = read_num_ids(f);
    if (m == 0) {
      // A table of no rows would run the contaminant with no mass at all.
      std::string seen;
      if (std::fseek(f.fp, count_at, SEEK_SET) != 0 || !read_line(seen, f)) seen.clear();
      // Quoted piece by piece (g++ 12 takes a literal plus a string for an overlapping copy).
      std::string found = "the end of the file";
      if (!seen.empty()) {
        found = "\"";
        found += printable(seen);
        found += '"';
      }
      std::printf("Error: the contaminant table (CONTAMINANT_TRANSPORT) of %s, line %ld, constituent #%d (%s): "
                  "expected \"NUM_IDS <count>\" with a whole count of 1 or more, found %s\n",
                  ms.mapping_table_path.c_str(), line_number_at(f, count_at), i, description.c_str(), found.c_str());
      error_rec.code = already_printed_code;
      report_error(error_rec);
      return 0;
    }
    skip_card_lines(f);
    table_rows rows;
    if (!read_table_rows(f, format_string("CONTAMINANT_TRANSPORT (constituent #%d)", i), m, 8, rows))
      return 0;
    file_wrapper map;
    if (!map.open(*path, "r")) {
      error_rec.code = 65;
      error_rec.name = *path;
      report_error(error_rec);
      return 0;
    }
    imat ids{"Index File Data"};
    double north = 0, south = 0, east = 0, west = 0;
    int map_rows = 0, map_cols = 0;
    if (read_index_map(map, *path, north, south, east, west, map_rows, map_cols, ms.mask, ids, rows.max_id, ms.rows,
                       ms.cols, &ms.fs_summary, ms.tool_mode) &&
        !map_edges_agree(ms, "index map", *path, north, south, east, west))
      return 0;
    for (std::size_t l = 0; l < dest.size(); ++l) {
      if (!dest[l]) continue;
      double* row = dest[l]->row(first_row[l] + i);
      if (!row) continue;
      assign_ids_to_cells(std::span<double>(row, static_cast<std::size_t>(dest[l]->cols()) + 1),
                          table_column_by_id(rows, static_cast<int>(l)), ids, ms.mask, ms.rows, ms.cols);
    }
    std::printf("found and read index map\n");
  }
  if (failed) {
    report_69();
    return 0;
  }
  return 1;
}

}  // namespace kavro
