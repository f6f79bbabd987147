#include "input/special_tables.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <vector>

#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/main_state.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "input/ascii_map.h"
#include "input/elev_series.h"
#include "input/map_table_format.h"
#include "input/map_table_reader.h"
#include "input/time_series.h"
#include "overland/overland_records.h"
#include "subsurface/wells.h"

namespace kavro {

namespace {

constexpr int max_wetland_id = 300;

void load_index_once(const main_state& ms) {
  if (!time_series_index_loaded) load_time_series_index(ms.mapping_table_path);
}

// Columns first_col.. of the rows: for every active cell in row order, the
// value of its ID in column first_col + j - 1 goes to out[j][cell] (or
// out[cell][j] when by_cell), j = 1..n.
void assign_columns_per_cell(const indexed_table_reader& t, const main_state& ms, int first_col, int n,
                             dmat& out, bool by_cell) {
  if (out.empty()) return;
  for (int j = 1; j <= n; ++j) {
    const id_values by_id = table_column_by_id(t.rows(), first_col + j - 1);
    const long last_id = by_id.last_id();
    for (int r = 1; r <= ms.rows; ++r) {
      for (int c = 1; c <= ms.cols; ++c) {
        const int cell = ms.mask[r][c];
        const int id = t.ids()[r][c];
        if (cell < 1 || id < 1 || id > last_id) continue;
        const long row = by_cell ? cell : j, col = by_cell ? j : cell;
        if (row <= out.size1() && col <= out.size2()) out[row][col] = by_id[id];
      }
    }
  }
}

template <std::size_t N>
void assign_leading_columns(const indexed_table_reader& t, const main_state& ms,
                            const std::array<dvec*, N>& dest) {
  for (std::size_t i = 0; i < N; ++i) {
    dvec* d = dest[i];
    if (!d || d->empty()) continue;
    assign_ids_to_cells(*d, table_column_by_id(t.rows(), static_cast<int>(i)), t.ids(), ms.mask, ms.rows,
                        ms.cols);
  }
}

// The RATINGCURVES table as ID -> series name (a later row of an ID wins).
// False after a reported problem.
bool read_rating_curve_names(main_state& ms, std::map<int, std::string>& names) {
  file_wrapper f;
  if (!f.open(ms.mapping_table_path, "r")) {
    error_rec.code = 64;
    error_rec.name = ms.mapping_table_path;
    report_error(error_rec);
    return false;
  }
  if (!seek_ratingcurves_card(f)) return true;
  const int n = read_num_ids(f);
  if (n == 0) return true;
  skip_card_lines(f);
  std::string line;
  for (int i = 1; i <= n; ++i) {
    int id = 0;
    if (!read_line(line, f)) {
      std::printf(
          "Error: table RATINGCURVES of the mapping table file %s ends at row %d of its %d rows (NUM_IDS).\n",
          f.name.c_str(), i, n);
      stop_printed();
      return false;
    }
    if (!row_id(line, id) || id < 1) {
      std::printf(
          "Error: row %d of table RATINGCURVES of the mapping table file %s has no ID of 1 or more in columns "
          "1 to 6.\n",
          i, f.name.c_str());
      stop_printed();
      return false;
    }
    names[id] = row_name_token(line);
  }
  return true;
}

// A rating curve gives the flow (m3/s) across a boundary cell's faces for a
// head: one with no pairs passes nothing, and a negative flow would run
// against the head. False after the refusal is printed.
bool rating_curve_usable(const elev_series& curve, int id, const std::string& table_path) {
  if (curve.count() == 0) {
    std::printf(
        "Error: elevation series [%s] of file %s, line %d, the rating curve of ID %d in table RATINGCURVES "
        "of the mapping table file %s, has no pairs of head and flow.\n",
        curve.name.c_str(), curve.file.c_str(), curve.name_line, id, table_path.c_str());
    stop_printed();
    return false;
  }
  for (int k = 0; k < curve.count(); ++k) {
    if (curve.y[static_cast<std::size_t>(k)] >= 0.0) continue;
    const int line =
        static_cast<std::size_t>(k) < curve.line.size() ? curve.line[static_cast<std::size_t>(k)] : 0;
    std::printf(
        "Error: elevation series [%s] of file %s, line %d, the rating curve of ID %d in table RATINGCURVES "
        "of the mapping table file %s, gives the flow %g m3/s: a rating curve's flows are 0 or more.\n",
        curve.name.c_str(), curve.file.c_str(), line, id, table_path.c_str(),
        curve.y[static_cast<std::size_t>(k)]);
    stop_printed();
    return false;
  }
  return true;
}

// An ID of table `table`'s index map with no row would run as a `kind` of
// zeros (a storage unit that takes no water, a wetland without roughness or
// depth, a soil that no rain or flow erodes): the run stops, naming the ID and the first cell that holds it.
// False after the message.
bool map_ids_have_rows(main_state& ms, const indexed_table_reader& t, const char* kind, const char* table) {
  std::vector<int> listed = t.rows().ids;
  std::sort(listed.begin(), listed.end());
  const imat& ids = t.ids();
  for (int r = 1; r <= ms.rows; ++r)
    for (int c = 1; c <= ms.cols; ++c) {
      const int id = ids[r][c];
      if (id < 1 || std::binary_search(listed.begin(), listed.end(), id)) continue;
      std::printf(
          "Error: index map %s gives row %d, column %d the %s ID %d, which has no row in table %s of the "
          "mapping table file %s.\n",
          t.map_path().c_str(), r, c, kind, id, table, ms.mapping_table_path.c_str());
      stop_printed();
      return false;
    }
  return true;
}

}  // namespace

int read_sediments_table(const std::string& table_path, int& count, dvec& spec_grav, dvec& part_diam,
                         one_based_vec<std::string>& output_filename, dvec& f_bind,
                         one_based_vec<std::string>* description) {
  count = 0;
  file_wrapper f;
  if (!f.open(table_path, "r")) {
    error_rec.code = 64;
    error_rec.name = table_path;
    report_error(error_rec);
    return 0;
  }
  const int n = seek_sediments_card(f) ? read_num_sed(f) : 0;
  if (n == 0) return 0;
  std::string line;
  read_line(line, f);  // the column header
  struct sed_class {
    double spec_grav = 0, part_diam = 0, f_bind = 0;
    std::string file;
    std::string description;
  };
  std::vector<sed_class> classes;
  for (int i = 1; i <= n; ++i) {
    if (!read_line(line, f)) {
      std::printf(
          "Error: table SEDIMENTS of the mapping table file %s ends at class %d of its %d (NUM_SED).\n",
          table_path.c_str(), i, n);
      stop_printed();
      return 0;
    }
    // The next card, or a blank line, where a class belongs: the table holds
    // fewer class lines than NUM_SED says.
    if (line.find_first_not_of(" \t") == std::string::npos || line_card_code(line) != 0) {
      std::printf("Error: table SEDIMENTS of the mapping table file %s has no line for class %d of its %d "
                  "(NUM_SED); found \"%s\" in its place.\n",
                  table_path.c_str(), i, n, printable(line).c_str());
      stop_printed();
      return 0;
    }
    std::string rest = line.size() > 40 ? line.substr(40) : std::string{};
    sed_class s;
    std::string token;
    number_fault fault = number_fault::none;
    // A value missing from a short row is 0; one that is there must be a number.
    for (double* v : {&s.spec_grav, &s.part_diam, &s.f_bind})
      if ((fault = pop_real(rest, *v, token)) != number_fault::none) break;
    if (fault == number_fault::missing) fault = number_fault::none;
    pop_token(rest, s.file);
    // Nothing follows the file name: a comma separates values, so a decimal
    // comma ("2,65") read 2 and moved every later value a column on (the
    // diameter 65 mm, the file named after the binding fraction).
    if (std::string extra; fault == number_fault::none && pop_token(rest, extra)) {
      std::printf(
          "Error: sediment class %d of table SEDIMENTS in %s: \"%s\" follows its output file name "
          "\"%s\"; a class holds three numbers and a file name (a comma separates values): %s\n",
          i, table_path.c_str(), printable(extra).c_str(), printable(s.file).c_str(),
          printable(line).c_str());
      stop_printed();
      return 0;
    }
    s.description = line.substr(0, std::min<std::size_t>(line.size(), 40));
    while (!s.description.empty() && std::isspace(static_cast<unsigned char>(s.description.back())))
      s.description.pop_back();
    if (fault != number_fault::none) {
      std::printf("Error: sediment class %d of table SEDIMENTS in %s: %s: %s\n", i, table_path.c_str(),
                  number_fault_text(fault, token).c_str(), printable(line).c_str());
      stop_printed();
      return 0;
    }
    classes.push_back(std::move(s));
  }
  count = n;
  spec_grav.set_name("spec_grav");
  part_diam.set_name("part_diam");
  f_bind.set_name("f_bind");
  output_filename.set_name("output_filename");
  spec_grav.allocate(n);
  part_diam.allocate(n);
  f_bind.allocate(n);
  output_filename.allocate(n + 1);
  if (description) description->allocate(n + 1);
  for (int i = 1; i <= n; ++i) {
    const sed_class& s = classes[static_cast<std::size_t>(i - 1)];
    spec_grav[i] = s.spec_grav;
    part_diam[i] = s.part_diam;
    f_bind[i] = s.f_bind;
    output_filename[i] = s.file;
    if (description) (*description)[i] = s.description;
  }
  return 0;
}

int read_soil_erosion_table(main_state& ms, const std::array<dvec*, 5>& dest, dmat* sed_fract,
                            int n_classes) {
  load_index_once(ms);
  indexed_table_reader t(ms, map_card::soil_erosion);
  if (!t.open_and_seek()) return 0;
  const int num_sed = t.second_count(map_card::num_sed);
  if (num_sed != n_classes) {
    error_rec.code = 91;
    error_rec.int1 = n_classes;
    error_rec.int2 = num_sed;
    return 0;
  }
  t.skip_to_rows();
  if (!t.read_rows(5 + n_classes) || !t.read_map()) return 0;
  if (!map_ids_have_rows(ms, t, "soil erosion", "SOIL_EROSION_PROPS")) return 0;
  assign_leading_columns(t, ms, dest);
  if (sed_fract) assign_columns_per_cell(t, ms, 5, n_classes, *sed_fract, true);
  return 1;
}

namespace {

// A storage unit (unit type above 0) stands on a cell of the watershed: the
// index map read for the table keeps only the active cells, so the map is
// read again whole and a unit's ID on a cell outside the mask is refused,
// naming the map, the cell and the ID. False after the message.
bool units_inside_mask(main_state& ms, const indexed_table_reader& t) {
  if (ms.velm_grid_on) return true;
  file_wrapper map;
  if (!map.open(t.map_path(), "r")) return true;  // read once already: it opened then
  imat grid{"BMP index map"};
  grid.allocate(ms.rows, ms.cols);
  double north = 0, south = 0, east = 0, west = 0;
  int map_rows = 0, map_cols = 0;
  const int stop_before = error_rec.stop;
  read_ascii_map(map, t.map_path(), map_integer_grid, north, south, east, west, map_rows, map_cols, grid, nullptr,
                 nullptr, nullptr, ms.rows, ms.cols, 1);
  if (error_rec.stop && !stop_before) return false;
  const id_values unit_type = table_column_by_id(t.rows(), 0);
  for (int r = 1; r <= ms.rows; ++r) {
    for (int c = 1; c <= ms.cols; ++c) {
      if (ms.mask[r][c] != 0) continue;
      const int id = grid[r][c];
      if (id < 1 || id > unit_type.last_id() || !(unit_type[id] > 0.0)) continue;
      std::printf("Error: the index map %s of table BMPS puts the storage unit of ID %d (unit type %g) on row %d, "
                  "column %d, a cell outside the watershed mask (mapping table file %s): a unit must stand on an "
                  "active cell.\n",
                  t.map_path().c_str(), id, unit_type[id], r, c, ms.mapping_table_path.c_str());
      stop_printed();
      return false;
    }
  }
  return true;
}

// The ten values of a BMPS row as the storage units use them: the name in
// messages, the least and the largest value, and whether it must be whole.
// The flow types are 1 to 4 (a fraction of the water, a rate, a weir, a
// Manning outlet); the underdrain coefficient and the trap efficiency are
// percentages; a coefficient of flow type 1 is a percentage of the water at
// hand, of the others a rate that may exceed 100.
struct bmp_column {
  const char* name;
  double low, high;
  bool whole;
};
constexpr double no_top = std::numeric_limits<double>::max();
constexpr bmp_column bmp_columns[10] = {{"unit type", 0, no_top, true},
                                        {"inflow type", 1, 4, true},
                                        {"outflow type", 1, 4, true},
                                        {"storage area (m2)", 0, no_top, false},
                                        {"maximum depth (mm)", 0, no_top, false},
                                        {"seepage rate (cm/h)", 0, no_top, false},
                                        {"inflow coefficient", 0, no_top, false},
                                        {"outflow coefficient", 0, no_top, false},
                                        {"underdrain coefficient (%)", 0, 100, false},
                                        {"sediment trap efficiency (%)", 0, 100, false}};

// A row whose value would run a unit that makes or loses water that is no
// storage (a negative area books negative rain, a negative seepage pumps
// water in) or flows by no rule is refused, naming file, line, ID, field
// and the text as written. A row of unit type 0 is no unit: only its type
// is checked. False after the messages.
bool bmp_rows_in_range(main_state& ms, const table_rows& rows) {
  bool ok = true;
  for (std::size_t r = 0; r < rows.ids.size(); ++r) {
    for (int col = 0; col < 10; ++col) {
      if (col > 0 && !(rows.value(r, 0) > 0.0)) break;
      const bmp_column& f = bmp_columns[col];
      const double v = rows.value(r, col);
      double high = f.high;
      if ((col == 6 && rows.value(r, 1) == 1.0) || (col == 7 && rows.value(r, 2) == 1.0)) high = 100.0;
      if (v >= f.low && v <= high && (!f.whole || v == std::trunc(v))) continue;
      int line_no = 0;
      const std::string line =
          line_at_offset(ms.mapping_table_path, r < rows.offsets.size() ? rows.offsets[r] : -1L, line_no);
      char range[96];
      if (high == no_top)
        std::snprintf(range, sizeof range, "is no %s of %g or more", f.whole ? "whole number" : "value",
                      f.low);
      else
        std::snprintf(range, sizeof range, "is no %s from %g to %g", f.whole ? "whole number" : "value",
                      f.low, high);
      std::printf("Error: table BMPS of the mapping table file %s, line %d, unit ID %d: the %s \"%s\" %s.\n",
                  ms.mapping_table_path.c_str(), line_no, rows.ids[r], f.name,
                  printable(row_value_text(line, col)).c_str(), range);
      ok = false;
      break;
    }
  }
  if (!ok) stop_printed();
  return ok;
}

}  // namespace

int read_bmp_table(main_state& ms, const std::array<dvec*, 10>& dest, dmat* per_constituent,
                   int n_constituents) {
  load_index_once(ms);
  indexed_table_reader t(ms, map_card::bmps);
  if (!t.open_and_seek()) return 0;
  const int num_con = t.second_count(map_card::num_con);
  if (num_con != n_constituents) {
    std::printf(
        "Error: the BMPS table of the mapping table file %s gives NUM_CON %d, while the run carries %d "
        "constituents.\n",
        ms.mapping_table_path.c_str(), num_con, n_constituents);
    stop_printed();
    return 0;
  }
  t.skip_to_rows();
  if (!t.read_rows(10 + n_constituents) || !t.read_map()) return 0;
  if (!bmp_rows_in_range(ms, t.rows()) ||
      (!ms.velm_grid_on && !map_ids_have_rows(ms, t, "storage unit", "BMPS")) || !units_inside_mask(ms, t))
    return 0;
  assign_leading_columns(t, ms, dest);
  if (per_constituent) assign_columns_per_cell(t, ms, 10, n_constituents, *per_constituent, false);
  return 1;
}

namespace {

// A row of WELL_TABLE whose value `col` (0: the flag, 1: the series index)
// cannot be used: named by file, line, ID and the text as written.
void refuse_well_row(const table_rows& rows, const std::string& path, std::size_t r, int col, const char* why) {
  int line_no = 0;
  const std::string line = line_at_offset(path, r < rows.offsets.size() ? rows.offsets[r] : -1L, line_no);
  std::printf("Error: table WELL_TABLE of the mapping table file %s, line %d, well ID %d: the %s \"%s\" %s.\n",
              path.c_str(), line_no, rows.ids[r], col == 0 ? "flag" : "time series index",
              printable(row_value_text(line, col)).c_str(), why);
}

}  // namespace

int read_well_table(main_state& ms) {
  load_index_once(ms);
  indexed_table_reader t(ms, map_card::wells);
  if (!t.open_and_seek()) return 0;
  t.skip_to_rows();
  if (!t.read_rows(3) || !t.read_map(id_zero::none)) return 0;
  ms.well_table_list.clear();
  const table_rows& rows = t.rows();
  // A rate whose volume over one groundwater step overflows would be pumped
  // without being booked.
  const double step = std::max({ms.gw_timestep, ms.dt, 1.0});
  bool rates_ok = true;
  for (std::size_t r = 0; r < rows.ids.size(); ++r) {
    well_entry e;
    e.id = rows.ids[r];
    const double flag = rows.value(r, 0), v2 = rows.value(r, 1);
    // The flag is 0 (a constant rate) or 1 (a rate from the time series the
    // second value names by its whole index); 0.5 is neither.
    const bool flag_ok = flag == 0.0 || flag == 1.0;
    const bool index_ok = flag != 1.0 || (v2 == std::trunc(v2) && v2 >= 1.0 && v2 <= INT_MAX);
    if (!flag_ok || !index_ok) {
      refuse_well_row(rows, ms.mapping_table_path, r, flag_ok ? 1 : 0,
                      flag_ok ? "is no whole time series index from 1 to 2147483647" : "is no flag 0 or 1");
      rates_ok = false;
      continue;
    }
    e.from_series = flag == 1.0 ? 1 : 0;
    if (e.from_series) {
      e.series_index = static_cast<int>(v2);
    } else {
      e.rate = v2;
      if (!std::isfinite(v2 * step)) {
        std::printf("Error: the well of ID %d (row %zu) in table WELL_TABLE of the mapping table file %s pumps %g "
                    "m3/s: over a groundwater step of %g s that is no finite volume.\n",
                    e.id, r + 1, ms.mapping_table_path.c_str(), v2, step);
        rates_ok = false;
      }
    }
    ms.well_table_list.push_back(e);
  }
  if (!rates_ok) {
    ms.well_table_list.clear();
    error_rec.code = already_printed_code;
    return 0;
  }
  build_well_cells(ms.well_table_list, ms.well_cell_list, t.ids(), ms.mask, ms.rows, ms.cols,
                   t.map_path() + " (table WELL_TABLE of the mapping table file " + ms.mapping_table_path + ")");
  return 1;
}

int read_wetland_table(main_state& ms) {
  indexed_table_reader t(ms, map_card::wetlands);
  if (!t.open_and_seek()) return 0;
  t.skip_to_rows();
  if (!t.read_rows(7) || !t.read_map(id_zero::none)) return 0;
  const imat& ids = t.ids();
  // IDs of the map are at most the largest row ID (larger ones stopped the
  // reading of the map); the renumbering array is sized by them only once
  // they are known to be wetland IDs.
  int largest = 0;
  for (int r = 1; r <= ms.rows; ++r)
    for (int c = 1; c <= ms.cols; ++c) largest = std::max(largest, ids[r][c]);
  if (largest > max_wetland_id) {
    error_rec.code = 68;
    report_error(error_rec);
    return 0;
  }
  std::vector<int> number(static_cast<std::size_t>(largest) + 1, 0);
  int distinct = 0;
  for (int r = 1; r <= ms.rows; ++r)
    for (int c = 1; c <= ms.cols; ++c) {
      const int id = ids[r][c];
      if (id > 0 && number[static_cast<std::size_t>(id)] == 0)
        number[static_cast<std::size_t>(id)] = ++distinct;
    }
  if (distinct != t.num_ids()) {
    error_rec.code = 67;
    error_rec.int1 = distinct;
    error_rec.int2 = t.num_ids();
    report_error(error_rec);
    return 0;
  }
  if (!map_ids_have_rows(ms, t, "wetland", "WETLAND_PROPERTIES")) return 0;
  const table_rows& rows = t.rows();
  ms.n_wetlands = t.num_ids();
  ms.wetland_table.set_name("wetland_table");
  ms.wetland_table.allocate(distinct);
  for (std::size_t r = 0; r < rows.ids.size(); ++r) {
    const int id = rows.ids[r];
    if (id > largest || number[static_cast<std::size_t>(id)] == 0) continue;  // not in the map
    wetland_params& w = ms.wetland_table[number[static_cast<std::size_t>(id)]];
    w.initial_depth = rows.value(r, 0) / 1000.0;         // mm -> m
    w.wet_layer_depth = rows.value(r, 1) / 1000.0;       // mm -> m
    w.wet_layer_k = rows.value(r, 2) / 86400.0;          // m/day -> m/s
    w.wet_transition_depth = rows.value(r, 3) / 1000.0;  // mm -> m
    w.wet_transition_k = rows.value(r, 4) / 86400.0;     // m/day -> m/s
    w.wet_mannings_n = rows.value(r, 5);
    w.elev_drop = rows.value(r, 6) / 1000.0;  // mm -> m
  }
  ms.wetland_mask.set_name("wetland_mask");
  if (ms.wetland_mask.size() < ms.n_cells) ms.wetland_mask.allocate(ms.n_cells);
  for (int r = 1; r <= ms.rows; ++r)
    for (int c = 1; c <= ms.cols; ++c) {
      const int cell = ms.mask[r][c];
      if (cell < 1 || cell > ms.wetland_mask.size()) continue;
      const int id = ids[r][c];
      ms.wetland_mask[cell] = id > 0 ? number[static_cast<std::size_t>(id)] : 0;
    }
  return 1;
}

int read_rating_curves(main_state& ms) {
  ms.ov_boundary_faces.set_name("ov_boundary_faces");
  ms.ov_boundary_faces.allocate(ms.n_cells);
  bool any = false;
  for (long i = 1; i <= ms.n_cells && i <= ms.boundary_type.size(); ++i)
    any = any || ms.boundary_type[i] == 6 || ms.boundary_type[i] == 7;
  if (!any) return 1;
  std::map<int, std::string> names;
  if (!read_rating_curve_names(ms, names)) return 0;
  for (long i = 1; i <= ms.n_cells && i <= ms.boundary_type.size(); ++i) {
    if (ms.boundary_type[i] != 6 && ms.boundary_type[i] != 7) continue;
    const double value = i <= ms.ov_boundary_value.size() ? ms.ov_boundary_value[i] : 0.0;
    if (!(std::fabs(value) < 2.0e9)) continue;  // no row can carry such an ID
    const auto row = names.find(static_cast<int>(value));
    if (row == names.end()) {
      // Without a curve the faces would pass no water at all, silently.
      std::printf(
          "Error: overland boundary cell %ld (type %d) names rating curve ID %g, which has no row in table "
          "RATINGCURVES of the mapping table file %s.\n",
          i, ms.boundary_type[i], value, ms.mapping_table_path.c_str());
      stop_printed();
      return 0;
    }
    const elev_series* curve = row->second.empty() ? nullptr : find_elev_series(row->second);
    if (!curve) {
      error_rec.code = 86;
      error_rec.stop = 1;
      continue;
    }
    if (!rating_curve_usable(*curve, row->first, ms.mapping_table_path)) return 0;
    ms.ov_boundary_faces[i].rating_curve = curve;
  }
  return 1;
}

}  // namespace kavro
