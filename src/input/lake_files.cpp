/*
 * Loads the overland lakes and the low spots from their text files into the run's records and
 * stops the run at the first input that does not fit. For lakes, control goes from the cell map,
 * whose largest number sets how many records exist, to the card file, which gives each lake's
 * level, and then to the cell elevations, from which cell counts and volumes are summed. Both card
 * readers check the first line, pick out cards by their first word and share one value parser.
 * Failures travel through the shared error_rec.
 */
#include "input/lake_files.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/main_state.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "input/ascii_map.h"
#include "input/cell_loaders.h"
#include "input/setup_lines.h"
#include "overland/held_depth.h"

namespace kavro {

namespace {

// Reporting does not leave the calling function, so a caller must return right after this.
void stop_with(std::FILE* stream, const std::string& text) {
  std::fputs(text.c_str(), stream);
  error_rec.code = already_printed_code;
  report_error(error_rec);
}

// Removes the first token (blank, tab or line-end delimited) from `line`
// and returns it lowered.
std::string take_first_word(std::string& line) {
  const std::size_t start = line.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) {
    line.clear();
    return {};
  }
  // `end` is the delimiter after the word or, for a word that closes the line, the line's length.
  // The delimiter stays in `line`: "LAKE 3 137.9 0" returns "lake" and leaves " 3 137.9 0" for the
  // value parser.
  std::size_t end = line.find_first_of(" \t\r\n", start);
  if (end == std::string::npos) end = line.size();
  std::string word = line.substr(start, end - start);
  line.erase(0, end);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word;
}

// True when the first token of `line` is a leading part of `keyword` (case
// ignored); an empty token is a leading part of every word.
bool starts_keyword(std::string line, std::string_view keyword) {
  // `line` is a copy, so the caller's text keeps its first word. The word may be shorter than the
  // keyword but not longer: "LOW" passes for "lowspot", "lowspots" does not.
  const std::string word = take_first_word(line);
  return word.size() <= keyword.size() && keyword.starts_with(word);
}

// Takes the values of a card line in order by the number rule: `whole` ints
// then reals. False after the refusal names the card, the file, the line and
// the text.
bool take_card_values(std::string& line, const char* card, const char* file_kind, const std::string& path,
                      long line_no, std::initializer_list<int*> whole, std::initializer_list<double*> reals) {
  std::string token;
  number_fault fault = number_fault::none;
  for (int* v : whole)
    if ((fault = pop_whole(line, *v, token)) != number_fault::none) break;
  // Reals are read only when every int was good, so the message reports the first fault on the
  // card. Values before it have already been written to their targets, and the callers drop them
  // by returning.
  if (fault == number_fault::none)
    for (double* v : reals)
      if ((fault = pop_real(line, *v, token)) != number_fault::none) break;
  // Nothing follows the last value: a comma separates values, so a level
  // written 137,9 read 137 and a volume of 9 without a word.
  if (fault == number_fault::none && pop_token(line, token)) {
    stop_with(stderr,
              format_string("Error: the %s card on line %ld of the %s %s: \"%s\" follows its last value "
                            "(a comma separates values).\n",
                            card, line_no, file_kind, path.c_str(), printable(token).c_str()));
    return false;
  }
  if (fault == number_fault::none) return true;
  stop_with(stderr, format_string("Error: the %s card on line %ld of the %s %s: %s.\n", card, line_no, file_kind,
                                  path.c_str(), number_fault_text(fault, token, INT_MIN, INT_MAX).c_str()));
  return false;
}

}  // namespace

int is_lake_card(std::string& line) { return take_first_word(line) == "lake" ? 0 : 1; }
int is_spot_card(std::string& line) { return take_first_word(line) == "spot" ? 0 : 1; }

// Accepts cards in any order, since each names its lake, and skips lines with another first word.
// Each number must lie in 1..expected and be new, so when the number of cards equals `expected`,
// every lake has had exactly one card. The caller must allocate the records beforehand.
void read_lake_file(file_wrapper& f, const std::string& path, int kind, int expected, one_based_vec<olake>& lakes) {
  (void)kind;  // overland lakes are the only kind
  std::string line;
  // An empty file gives false here, which skips both the keyword test and the card loop and ends
  // at the message for a file without cards.
  const bool first = read_line(line, f) != 0;
  if (first && !starts_keyword(line, "kavro_overland_lake_file")) {
    stop_with(stderr, "The overland lake input data file doesn't start with\n"
                      " KAVRO_OVERLAND_LAKE_FILE card.\n"
                      "The file format is invalid.  Program terminated.\n");
    return;
  }
  std::vector<bool> seen(static_cast<std::size_t>(std::max(expected, 0)) + 1, false);
  int cards = 0;
  for (long line_no = 2; first && read_line(line, f); ++line_no) {
    if (is_lake_card(line) != 0) continue;
    int n = 0;
    double elev = 0, volume = 0;
    if (!take_card_values(line, "LAKE", "overland lake file", path, line_no, {&n}, {&elev, &volume})) return;
    // This must come before `seen` and `lakes` are indexed by n.
    if (n < 1 || n > expected || lakes.size() < n) {
      stop_with(stderr, format_string("Error: the LAKE card on line %ld of the overland lake file %s names lake %d; "
                                      "the lake map has lakes 1 to %d.\n",
                                      line_no, path.c_str(), n, expected));
      return;
    }
    if (seen[static_cast<std::size_t>(n)]) {
      stop_with(stderr, format_string("Error: the LAKE card on line %ld of the overland lake file %s repeats lake "
                                      "%d.\n",
                                      line_no, path.c_str(), n));
      return;
    }
    // A NaN level would pass the later test of cell elevation against level, because a comparison
    // with NaN is false, and would then spread into the lake's volume.
    if (!std::isfinite(elev) || !std::isfinite(volume)) {
      stop_with(stderr, format_string("Error: the LAKE card of lake %d on line %ld of the overland lake file %s "
                                      "holds a value that is not a number.\n",
                                      n, line_no, path.c_str()));
      return;
    }
    seen[static_cast<std::size_t>(n)] = true;
    lakes[n].level = elev;
    lakes[n].initial_level = elev;
    lakes[n].volume = volume;
    ++cards;
    std::printf("%d   Elev: %.2lf   Volume: %.2lf\n", cards, elev, volume);
  }
  if (cards == expected && cards > 0) return;
  if (cards > 0) {
    stop_with(stderr, format_string("Incorrect number of LAKE cards in the overland lake input data file.\n"
                                    "Expected %d LAKE cards, read %d\n"
                                    "Program terminated.\n",
                                    expected, cards));
    return;
  }
  stop_with(stderr, "Premature end-of-file in the overland lake input data file.\n"
                    "No LAKE cards encountered before end of file.\n"
                    "Program terminated.\n");
}

// The number of spots is not known beforehand, so cards are gathered in a local list first.
// `spots` and `count` change only after the whole file has been accepted; an early return leaves
// both as they were.
void read_lowspot_file(file_wrapper& f, const std::string& path, int& count, one_based_vec<low_spot>& spots) {
  std::string line;
  const bool first = read_line(line, f) != 0;
  if (first && !starts_keyword(line, "lowspot")) {
    stop_with(stderr, format_string("The lowspot input file: %s does not start with the LOWSPOT card.\n"
                                    "The file format is invalid.  Program terminated.\n",
                                    path.c_str()));
    return;
  }
  // Each SPOT card: row, column, side, width fraction, crest elevation.
  std::vector<low_spot> read;
  for (long line_no = 2; first && read_line(line, f); ++line_no) {
    if (is_spot_card(line) != 0) continue;
    low_spot s;
    if (!take_card_values(line, "SPOT", "lowspot input file", path, line_no, {&s.row, &s.col, &s.direction},
                          {&s.width_fraction, &s.crest_elev}))
      return;
    if (!std::isfinite(s.width_fraction) || !std::isfinite(s.crest_elev)) {
      stop_with(stderr, format_string("Error: the SPOT card on line %ld of the lowspot input file %s holds a value "
                                      "that is not a number.\n",
                                      line_no, path.c_str()));
      return;
    }
    s.line = static_cast<int>(std::min<long>(line_no, INT_MAX));
    read.push_back(s);
  }
  if (read.empty()) {
    stop_with(stderr, "Premature end-of-file in the lowspot input file.\n"
                      "No SPOT cards encountered before end of file.\n"
                      "Program terminated.\n");
    return;
  }
  spots.allocate(static_cast<long>(read.size()));
  std::copy(read.begin(), read.end(), spots.begin() + 1);
  count = static_cast<int>(read.size());
}

// The map has to come first, as it fixes how many cards the file must hold. Cell elevations, the
// outlet cell and the boundary types must be set before the call, because the checks and volumes
// use them.
void read_overland_lake_maps(main_state& ms) {
  if (ms.overland_lake_on != 1) return;
  print_load_line(ms, format_string("reading overland lake map from file: %s\n", ms.overland_lake_map_path.c_str()));
  if (ms.oland_lake_mask.size() < ms.n_cells) ms.oland_lake_mask.allocate(ms.n_cells);
  if (ms.oland_lake_new.size() < ms.n_cells) ms.oland_lake_new.allocate(ms.n_cells);
  read_cell_map(ms, ms.fs_overland_lake_map, ms.overland_lake_map_path, map_categories, nullptr,
                &ms.oland_lake_mask);
  ms.fs_overland_lake_map.close();
  if (error_rec.stop) return;
  int largest = 0;
  for (long i = 1; i <= ms.n_cells; ++i) {
    ms.oland_lake_new[i] = ms.oland_lake_mask[i];
    largest = std::max(largest, ms.oland_lake_mask[i]);
  }
  // The outlet drains the basin: a lake over it would hold all the water
  // that reaches it and the basin would never discharge.
  const long outlet = ms.outlet_cell;
  if (outlet >= 1 && outlet <= ms.n_cells && ms.oland_lake_mask[outlet] > 0) {
    stop_with(stderr,
              format_string("Error: the overland lake map %s puts lake %d on the outlet cell (row %d, column "
                            "%d).  The outlet drains the basin and cannot lie in a lake.  Program "
                            "terminated.\n",
                            ms.overland_lake_map_path.c_str(), ms.oland_lake_mask[outlet], ms.outlet_row,
                            ms.outlet_col));
    return;
  }
  // A boundary cell sets or forces its own water (a held depth or level, a
  // given flux, a slope or rating outflow); inside a lake that water would
  // stand apart from the lake's level and books.
  for (long i = 1; i <= ms.n_cells; ++i) {
    const int type = boundary_type_of(ms, i);
    if (ms.oland_lake_mask[i] <= 0 || type == 0) continue;
    stop_with(
        stderr,
        format_string("Error: the overland lake map %s puts lake %d on an overland boundary cell of type %d "
                      "(row %d, column %d).  A boundary cell sets or forces its own water and cannot lie "
                      "in a lake.  Program terminated.\n",
                      ms.overland_lake_map_path.c_str(), ms.oland_lake_mask[i], type,
                      i <= ms.cell_row.size() ? ms.cell_row[i] : 0,
                      i <= ms.cell_col.size() ? ms.cell_col[i] : 0));
    return;
  }
  // Records run up to the largest number, gaps included: a map holding only lakes 1 and 3 makes
  // three records, and the file must then hold three cards, lake 2 among them. That lake ends with
  // no cells and volume 0.
  ms.n_olakes = largest;
  ms.olake_table.allocate(largest);
  read_lake_file(ms.fs_overland_lake_file, ms.overland_lake_file_path, 1, ms.n_olakes, ms.olake_table);
  ms.fs_overland_lake_file.close();
  if (error_rec.stop) return;
  // The volume from the card has been checked and printed, but it is dropped here so that the sum
  // over the cells starts from 0. The level from the card stays, as the sum depends on it.
  for (long k = 1; k <= ms.n_olakes; ++k) {
    ms.olake_table[k].volume = 0;
    ms.olake_table[k].n_lake_cells = 0;
  }
  const double area = ms.dx * ms.dx;
  for (long i = 1; i <= ms.n_cells; ++i) {
    const int lake = ms.oland_lake_mask[i];
    if (lake <= 0) continue;
    olake& l = ms.olake_table[lake];
    ++l.n_lake_cells;
    // A cell exactly at the level is accepted and adds nothing. Refusing higher cells keeps the
    // terms of the volume sum from going negative.
    if (ms.elevation[i] > l.level) {
      stop_with(stdout, format_string("There is a lake cell in lake %d that is above the initial lake water surface\n"
                                      "elevation in that lake, which is specified as %f.  This situation is not\n"
                                      "physically realistic.  Check your lake map.  Program terminated.\n",
                                      lake, l.level));
      return;
    }
    // Water depth times cell area: with dx 10, level 105 and cell elevation 103, the cell adds 2 *
    // 100 = 200.
    l.volume += (l.level - ms.elevation[i]) * area;
  }
}

}  // namespace kavro
