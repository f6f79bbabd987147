// Set-up of the two-dimensional aquifer: boundary types, wells or static
// fluxes, aquifer conductivity and porosity, cell widths, the solver's work
// and the cells whose heads the well-level output writes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/alloc.h"
#include "framework/error_record.h"
#include "framework/main_state.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "framework/run_warnings.h"
#include "input/ascii_map.h"
#include "input/cell_loaders.h"
#include "input/cell_value_ranges.h"
#include "input/map_table_check.h"
#include "input/map_table_format.h"
#include "input/map_table_reader.h"
#include "input/setup_lines.h"
#include "input/special_tables.h"
#include "subsurface/groundwater_flow.h"
#include "subsurface/subsurface_steps.h"
#include "subsurface/wells.h"

namespace kavro {

namespace {

constexpr int boundary_table_code = 18;  // GROUNDWATER_BOUNDARY
constexpr int aquifer_table_code = 17;   // GROUNDWATER

bool open_map(file_wrapper& f, const std::string& path) {
  if (f.is_open() || f.open(path, "r")) return true;
  std::printf("Error: unable to open the map %s\n", path.c_str());
  error_rec.code = already_printed_code;
  return false;
}

bool table_present(const main_state& ms, int code) {
  const int flag = map_table_flag(code);
  return ms.mapping_table_on && flag >= 0 && static_cast<std::size_t>(flag) < ms.map_table_present.size() &&
         ms.map_table_present[flag] == 1;
}

bool read_boundary_types(main_state& ms) {
  if (table_present(ms, boundary_table_code) && !ms.project_params.use_gw_boundfile) {
    print_setup_line(ms, "reading the groundwater boundary file from the mapping table\n");
    if (!read_map_table(ms, boundary_table_code, &ms.map_scratch2)) return false;
    for (long j = 1; j <= ms.n_cells; ++j) ms.gwbound[j] = static_cast<int>(ms.map_scratch2[j]);
    return !error_rec.stop;
  }
  print_setup_line(
      ms, format_string("reading the groundwater boundary file: %s\n", ms.gw_boundfile_path.c_str()));
  if (!open_map(ms.gw_boundfile_file, ms.gw_boundfile_path)) return false;
  read_cell_map(ms, ms.gw_boundfile_file, ms.gw_boundfile_path, map_categories, nullptr, &ms.gwbound);
  ms.gw_boundfile_file.close();
  return !error_rec.stop;
}

// The cell of grid row r and column c, 0 outside the grid or the watershed.
long cell_of(const main_state& ms, long r, long c) {
  if (r < 1 || c < 1 || r > ms.rows || c > ms.cols) return 0;
  return ms.mask[r][c];
}

// A row and a column (whole numbers), then, when `value` is given, a finite
// number, and nothing after them.
bool row_column_values(const std::string& line, int& r, int& c, double* value) {
  std::string rest = line, token;
  if (pop_whole(rest, r, token) != number_fault::none || pop_whole(rest, c, token) != number_fault::none)
    return false;
  if (value && pop_real(rest, *value, token) != number_fault::none) return false;
  return !pop_token(rest, token);
}

// A count line, then `count` lines each read by `row`, then blank lines at
// most: a count below the rows that follow would leave those past it unread.
// Every bad line is reported with the file, the line number and the value,
// and the run stops after the file. A file that does not open prints `open_failed` (a format
// taking the path). False when the run must stop.
template <class Row>
bool read_counted_file(const std::string& path, const char* what, const char* open_failed, Row row) {
  file_wrapper f;
  if (!f.open(path, "r")) {
    std::printf(open_failed, path.c_str());
    error_rec.code = already_printed_code;
    return false;
  }
  std::string line, rest, token, extra;
  int count = 0;
  // The count by the number rule: "1e11", "1.5" or "2 rows" is no count.
  if (read_line(line, f)) rest = line;
  const number_fault fault = pop_whole(rest, count, token, 0, INT_MAX);
  if (fault != number_fault::none || pop_token(rest, extra)) {
    std::printf("Error: the %s %s, line 1: \"%s\" is not a count of rows (a whole number from 0).\n", what,
                path.c_str(), printable(line).c_str());
    error_rec.code = already_printed_code;
    return false;
  }
  bool ok = true;
  for (int k = 1; k <= count; ++k) {
    if (!read_line(line, f)) {
      std::printf("Error: the %s %s gives a count of %d on line 1 but holds only %d rows.\n", what,
                  path.c_str(), count, k - 1);
      ok = false;
      break;
    }
    if (!row(k, k + 1, line)) ok = false;
  }
  for (int line_no = count + 2; ok && read_line(line, f); ++line_no) {
    rest = line;
    if (!pop_token(rest, token)) continue;
    std::printf("Error: the %s %s, line %d: \"%s\" follows the %d rows its count on line 1 announces.\n",
                what, path.c_str(), line_no, printable(line).c_str(), count);
    ok = false;
  }
  if (!ok) error_rec.code = already_printed_code;
  return ok;
}

}  // namespace

bool read_static_fluxes(main_state& ms) {
  const std::string& path = ms.gw_fluxboundtable_path;
  const double area = ms.dx * ms.dx;
  int rows_read = 0;
  const char* cannot_open = "Can't open static flux table file: %s\n";
  const bool ok = read_counted_file(
      path, "static flux table", cannot_open, [&](int, int line_no, const std::string& line) {
        int r = 0, c = 0;
        double flux = 0.0;
        if (!row_column_values(line, r, c, &flux)) {
          std::printf(
              "Error: the static flux table %s, line %d: \"%s\" is not a row, a column and a flux "
              "(m3/day).\n",
              path.c_str(), line_no, printable(line).c_str());
          return false;
        }
        const long j = cell_of(ms, r, c);
        if (j == 0) {
          std::printf(
              "Error: the static flux table %s, line %d: row %d, column %d is not a cell of the watershed.\n",
              path.c_str(), line_no, r, c);
          return false;
        }
        // A held head gives or takes whatever its neighbours ask: a flux on
        // it is never applied (before, the run ended warning that the
        // aquifer around it had run dry, which a held head never does).
        if (j <= ms.gwbound.size() && fixed_head(ms.gwbound[j])) {
          warn(format_string(
              "Warning: the static flux table %s, line %d: row %d, column %d holds a fixed head "
              "(type %d of the groundwater boundary map), which gives and takes what the aquifer "
              "around it asks: its flux of %g m3/day is not applied.\n",
              path.c_str(), line_no, r, c, ms.gwbound[j], flux));
          ms.gw_static_flux[j] = 0.0;
          ++rows_read;
          return true;
        }
        ms.gw_static_flux[j] = flux / 86400.0 / area;
        // Watched as a well is: a cell whose aquifer cannot give the flux
        // asked is cut to what it holds, and the run says so. A later row of
        // the cell replaces an earlier one.
        auto same = std::find_if(ms.well_cell_list.begin(), ms.well_cell_list.end(),
                                 [j](const well_entry& w) { return w.static_flux && w.id == j; });
        if (same == ms.well_cell_list.end()) same = ms.well_cell_list.insert(same, well_entry{});
        same->id = static_cast<int>(j);
        same->rate = flux / 86400.0;
        same->row = r;
        same->col = c;
        same->static_flux = 1;
        ++rows_read;
        return true;
      });
  ms.n_static_flux_cells = rows_read;
  return ok;
}

namespace {

bool read_wells_or_static_fluxes(main_state& ms) {
  if (ms.project_params.use_use_wells) {
    // The aquifer's sinks are the wells of the WELL_TABLE or the static
    // flux cells, never both: fluxes given beside the wells would vanish.
    long type6 = 0;
    for (long j = 1; j <= ms.n_cells; ++j) type6 += ms.gwbound[j] == 6;
    if (ms.gw_flux_boundtable_on || type6 > 0)
      warn(format_string(
          "Warning: USE_WELLS takes the aquifer's pumping from the WELL_TABLE: the static fluxes "
          "(%s%s%ld cells of type 6 in the groundwater boundary map) are not applied, and those "
          "cells are ordinary aquifer cells.\n",
          ms.gw_flux_boundtable_on ? "GW_FLUXBOUNDTABLE " : "",
          ms.gw_flux_boundtable_on ? (ms.gw_fluxboundtable_path + ", ").c_str() : "", type6));
    ms.wells_on = 1;
    print_setup_line(ms, "reading well map from the master table file\n");
    if (!read_well_table(ms) || error_rec.code != 0 || error_rec.stop) return false;
    return resolve_well_series(ms.well_cell_list);
  }
  int type6 = 0, type3 = 0;
  for (long j = 1; j <= ms.n_cells; ++j) {
    type6 += ms.gwbound[j] == 6;
    type3 += ms.gwbound[j] == 3;
  }
  ms.n_static_flux_cells = type6;
  ms.n_dynamic_well_cells = type3;
  // Type 6 marks the cells whose fluxes the static flux table gives: without
  // that table there is nothing to read (before: "Can't open static flux
  // table file: ", naming neither the map nor the card).
  if (type6 > 0 && !ms.gw_flux_boundtable_on) {
    long first = 1;
    while (ms.gwbound[first] != 6) ++first;
    std::printf(
        "Error: the groundwater boundary map %s holds %d cell%s of type 6, whose fluxes a static "
        "flux table gives (the first in row %d, column %d), but no card GW_FLUXBOUNDTABLE names that "
        "table.\n",
        ms.project_params.gw_boundfile.c_str(), type6, type6 == 1 ? "" : "s",
        first <= ms.cell_row.size() ? ms.cell_row[first] : 0,
        first <= ms.cell_col.size() ? ms.cell_col[first] : 0);
    error_rec.code = already_printed_code;
    report_error(error_rec);
    return false;
  }
  if ((type6 > 0 || ms.gw_flux_boundtable_on) && !read_static_fluxes(ms)) return false;
  if (type3 > 0)
    std::printf(
        "You can't have a dynamic wells in the groundwater boundary map. You must use the\nWELL_TABLE table "
        "in "
        "the mapping table file\n");
  return true;
}

// Conductivity (cm/h until converted) and porosity, each from its first
// source: a map, the GROUNDWATER table, the uniform card, the soil column.
bool read_aquifer_properties(main_state& ms) {
  const bool table = table_present(ms, aquifer_table_code);
  bool porosity_from_table = false;
  if (ms.gw_hycond_map_on) {
    print_setup_line(ms, format_string("reading ground water hydraulic conductivity map from file: %s\n",
                                       ms.gw_hycond_map_path.c_str()));
    if (!open_map(ms.gw_hycond_map_file, ms.gw_hycond_map_path)) return false;
    read_cell_map(ms, ms.gw_hycond_map_file, ms.gw_hycond_map_path, map_reals_a, &ms.gw_hycond_x, nullptr);
    ms.gw_hycond_map_file.close();
  } else if (table) {
    print_setup_line(ms, "reading ground water hydraulic conductivity map from the master table file\n");
    if (!read_map_table(ms, aquifer_table_code, &ms.gw_hycond_x, &ms.gw_porosity)) return false;
    porosity_from_table = true;
  } else if (ms.gw_unif_hycond_on) {
    for (long j = 1; j <= ms.n_cells; ++j) ms.gw_hycond_x[j] = ms.gw_unif_hycond;
  } else if (ms.richards_on && ms.KS.size1() >= ms.n_cells) {
    for (long j = 1; j <= ms.n_cells; ++j) ms.gw_hycond_x[j] = ms.KS[j][ms.numcells[j]];
  } else {
    error_rec.code = 126;
    return false;
  }
  if (error_rec.stop) return false;
  if (ms.gw_porosity_map_on) {
    print_setup_line(ms, format_string("reading ground water porosity map from file: %s\n",
                                       ms.gw_porosity_map_path.c_str()));
    if (!open_map(ms.gw_porosity_map_file, ms.gw_porosity_map_path)) return false;
    read_cell_map(ms, ms.gw_porosity_map_file, ms.gw_porosity_map_path, map_reals_a, &ms.gw_porosity,
                  nullptr);
    ms.gw_porosity_map_file.close();
  } else if (table) {
    if (!porosity_from_table) {
      print_setup_line(ms, "reading ground water porosity map from the master table file\n");
      if (!read_map_table(ms, aquifer_table_code, nullptr, &ms.gw_porosity)) return false;
    }
  } else if (ms.gw_unif_porosity_on) {
    for (long j = 1; j <= ms.n_cells; ++j) ms.gw_porosity[j] = ms.gw_unif_porosity;
  } else if (ms.richards_on && ms.THETAS.size1() >= ms.n_cells) {
    for (long j = 1; j <= ms.n_cells; ++j) ms.gw_porosity[j] = ms.THETAS[j][ms.numcells[j]];
  }
  if (error_rec.stop) return false;
  // A negative conductivity sends the aquifer's water uphill and the line
  // relaxation never settles; a porosity of 0 or below stores no water or
  // negative water per metre of head, and one above 1 more than the rock
  // holds. The uniform cards are held to the same ranges.
  const std::string table_name = "the mapping table";
  if (ms.gw_hycond_map_on || table)
    if (!cell_values_in_range(ms, cell_quantity::aquifer_conductivity, ms.gw_hycond_x,
                              ms.gw_hycond_map_on ? ms.gw_hycond_map_path : table_name,
                              ms.gw_hycond_map_on ? "GW_HYCOND_MAP" : "GROUNDWATER"))
      return false;
  if (ms.gw_porosity_map_on || table)
    if (!cell_values_in_range(ms, cell_quantity::aquifer_porosity, ms.gw_porosity,
                              ms.gw_porosity_map_on ? ms.gw_porosity_map_path : table_name,
                              ms.gw_porosity_map_on ? "GW_POROSITY_MAP" : "GROUNDWATER"))
      return false;
  return true;
}

}  // namespace

bool read_well_locations(main_state& ms) {
  const std::string& path = ms.out_well_location_path;
  std::vector<std::pair<int, int>> cells;
  const char* cannot_open = "Error: unable to open the well location file %s\n";
  const bool ok = read_counted_file(
      path, "well location file", cannot_open, [&](int, int line_no, const std::string& line) {
        int r = 0, c = 0;
        if (!row_column_values(line, r, c, nullptr)) {
          std::printf("Error: the well location file %s, line %d: \"%s\" is not a row and a column.\n",
                      path.c_str(), line_no, printable(line).c_str());
          return false;
        }
        if (cell_of(ms, r, c) == 0) {
          std::printf(
              "Error: the well location file %s, line %d: row %d, column %d is not a cell of the "
              "watershed.\n",
              path.c_str(), line_no, r, c);
          return false;
        }
        cells.emplace_back(r, c);
        return true;
      });
  if (!ok) return false;
  const long n = static_cast<long>(cells.size());
  ms.n_well_locations = static_cast<int>(n);
  if (!alloc_ivec(ms.well_location_row, n, "well_row") || !alloc_ivec(ms.well_location_col, n, "well_column"))
    return false;
  for (long k = 1; k <= n; ++k) {
    ms.well_location_row[k] = cells[static_cast<std::size_t>(k - 1)].first;
    ms.well_location_col[k] = cells[static_cast<std::size_t>(k - 1)].second;
  }
  return true;
}

void read_groundwater_setup(main_state& ms) {
  if (ms.gw_simulation_on != 1) return;
  if (!alloc_groundwater_work(ms)) {
    error_rec.code = already_printed_code;
    return;
  }
  if (!read_boundary_types(ms)) return;
  ms.project_params.xy_input.setup_gw_interp(ms.gwbound, ms.n_cells, ms.cell_x, ms.cell_y, ms.dx);
  if (error_rec.stop || error_rec.code != 0) return;
  if (!read_wells_or_static_fluxes(ms)) return;
  if (!read_aquifer_properties(ms)) return;
  for (long j = 1; j <= ms.n_cells; ++j) {
    ms.gw_hycond_x[j] = ms.gw_hycond_x[j] / 100.0 / 3600.0;
    ms.gw_hycond_y[j] = ms.gw_hycond_x[j];
    ms.gw_cell_dx[j] = ms.gw_cell_dy[j] = ms.dx;
    ms.gw_storage[j] = ms.gw_porosity[j];
  }
  if (ms.gw_well_level_on) read_well_locations(ms);
}

}  // namespace kavro
