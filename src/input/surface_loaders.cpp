// The per-cell loaders of the land surface: interception, retention,
// roughness, flow blockage, area reduction, the evapotranspiration maps, the
// canopy snow table, the permafrost and embankment masks, the wetlands and
// the overland boundary cells. Each takes its values from the map file its
// card names or from the grid mapping table, converts units and checks the
// values that must be positive.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/alloc.h"
#include "framework/error_record.h"
#include "framework/main_state.h"
#include "framework/readers.h"
#include "input/ascii_map.h"
#include "input/cell_loaders.h"
#include "input/cell_value_ranges.h"
#include "input/lake_files.h"
#include "input/map_placement.h"
#include "input/map_table_format.h"
#include "input/map_table_reader.h"
#include "input/run_control_checks.h"
#include "input/setup_lines.h"
#include "input/special_tables.h"
#include "output/xy_boundary.h"

namespace kavro {

namespace {

// Mapping-table card codes of the surface tables.
constexpr int interception_card = 2;
constexpr int retention_card = 3;
constexpr int moisture_card = 5;
constexpr int et_card = 8;
constexpr int overland_boundary_card = 14;
constexpr int area_reduction_card = 19;
constexpr int rough_exp_card = 33;
constexpr int flow_block_card = 34;
constexpr int snow_canopy_card = 36;

// Manning n at or below this is no roughness at all.
constexpr double min_uniform_manning_n = 0.000001;

bool table_on(const main_state& ms, int code) { return ms.mapping_table_on && map_table_has(ms, code); }

void stop_printed(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  error_rec.code = already_printed_code;
  report_error(error_rec);
}

// The first cell whose value lies outside [lo, hi] (NaN included), 0 when
// none does.
long first_cell_outside(const main_state& ms, const dvec& values, double lo, double hi) {
  const long n = std::min<long>(ms.n_cells, values.size());
  for (long i = 1; i <= n; ++i)
    if (!(values[i] >= lo && values[i] <= hi)) return i;
  return 0;
}

// Where a surface map came from: its file, else the mapping table.
const char* map_source(const std::string& path) { return path.empty() ? "the mapping table" : path.c_str(); }

}  // namespace

void name_card_of_map(const main_state& ms, const std::string& path) {
  if (const std::string card = card_naming(ms.run_params, path); !card.empty())
    std::printf("The map %s is named by %s.\n", path.c_str(), card.c_str());
}

void read_cell_map(main_state& ms, file_wrapper& f, const std::string& path, int mode, dvec* reals, ivec* ints) {
  dvec* a = mode == map_reals_a ? reals : &ms.map_scratch2;
  dvec* b = mode == map_reals_b ? reals : &ms.map_scratch3;
  // The grid's coordinates stay the mask's: the map's header is read beside
  // them and must lie on the same grid.
  double north = 0, south = 0, east = 0, west = 0;
  int rows = 0, cols = 0;
  read_ascii_map(f, path, mode, north, south, east, west, rows, cols, ms.mask, a, b, ints, ms.rows, ms.cols,
                 ms.tool_mode);
  if (error_rec.stop) {
    // A hotstart or water table of another project: say which card named it.
    name_card_of_map(ms, path);
    return;
  }
  map_edges_agree(ms, "map", path, north, south, east, west);
}

bool read_slot_map(main_state& ms, file_wrapper& slot, const std::string& path, dvec& dest, const char* file_line,
                   const char* table_line, bool close_after) {
  if (slot.is_open()) {
    print_setup_line(ms, format_string(file_line, path.c_str()));
    read_cell_map(ms, slot, path, map_reals_a, &dest, nullptr);
    if (close_after) slot.close();
    return true;
  }
  print_setup_line(ms, table_line);
  return false;
}

void read_interception_maps(main_state& ms) {
  if (ms.interception_on != 1) return;
  if (table_on(ms, interception_card)) read_map_table(ms, interception_card, &ms.icep_stor, &ms.icep_coef);
  read_slot_map(ms, ms.fs_storage_capacity, ms.storage_capacity_path, ms.icep_stor,
                "reading interception storage from file: %s\n",
                "reading interception storage table and map from master table file\n", true);
  read_slot_map(ms, ms.fs_interception_coeff, ms.interception_coeff_path, ms.icep_coef,
                "reading interception coeff. from file: %s\n",
                "reading interception coeff. table and map from the master table file\n", true);
  if (error_rec.stop) return;
  // The canopy holds a depth of water (mm) and catches a share of the rain:
  // a negative store would give water it never held, a share outside 0 to 1
  // more rain on the ground than fell, or a negative depth under it.
  if (const long i = first_cell_outside(ms, ms.icep_stor, 0.0, HUGE_VAL)) {
    stop_printed(
        format_string("Error: the interception storage %g mm of %s, from %s, is not a depth of 0 or "
                      "more; a canopy holds water, it cannot give any.\n",
                      ms.icep_stor[i], cell_place(ms, i).c_str(), map_source(ms.storage_capacity_path)));
    return;
  }
  if (const long i = first_cell_outside(ms, ms.icep_coef, 0.0, 1.0)) {
    stop_printed(
        format_string("Error: the interception coefficient %g of %s, from %s, is not a share from 0 to "
                      "1 of the rain the canopy catches.\n",
                      ms.icep_coef[i], cell_place(ms, i).c_str(), map_source(ms.interception_coeff_path)));
  }
}

void read_retention_map(main_state& ms) {
  const long n = std::min<long>(ms.n_cells, ms.retent_dep.size());
  if (ms.reten_depth_file_on == 1) {
    if (!read_slot_map(ms, ms.fs_reten_depth, ms.reten_depth_path, ms.retent_dep,
                       "reading retention storage map from file: %s\n",
                       "reading retention storage table and map from master table file\n", true) &&
        table_on(ms, retention_card))
      read_map_table(ms, retention_card, &ms.retent_dep);
    if (error_rec.stop) return;
    // A depression holds water; a negative depth would give water never held.
    if (const long i = first_cell_outside(ms, ms.retent_dep, 0.0, HUGE_VAL)) {
      stop_printed(
          format_string("Error: the retention depth %g mm of %s, from %s, is negative; a depression "
                        "holds water, it cannot give any.\n",
                        ms.retent_dep[i], cell_place(ms, i).c_str(), map_source(ms.reten_depth_path)));
      return;
    }
    for (long i = 1; i <= n; ++i) ms.retent_dep[i] /= 1000.0;  // mm to m
  } else {
    const double depth = ms.reten_depth_on == 1 ? ms.uniform_retention / 1000.0 : 0.0;
    for (long i = 1; i <= n; ++i) ms.retent_dep[i] = depth;
  }
}

void read_roughness_map(main_state& ms) {
  const long n = std::min({static_cast<long>(ms.n_cells), ms.dist_rough.size(), ms.roughness_exp.size()});
  if (ms.roughness_on) {
    const bool map = read_slot_map(ms, ms.fs_roughness, ms.roughness_path, ms.dist_rough,
                                   "reading roughness map from file: %s\n",
                                   "reading roughness table and map from master table file\n", true);
    if (!map) {
      if (table_on(ms, map_card::roughness)) read_map_table(ms, map_card::roughness, &ms.dist_rough);
      if (table_on(ms, rough_exp_card)) {
        print_setup_line(ms, "reading roughness_exp table and map from master table file\n");
        read_map_table(ms, rough_exp_card, &ms.roughness_exp);
      } else {
        for (long i = 1; i <= n; ++i) ms.roughness_exp[i] = 0.0;
      }
    }
    if (error_rec.stop) return;
    cell_values_in_range(ms, cell_quantity::manning_n, ms.dist_rough,
                         map ? ms.roughness_path : "the mapping table", "ROUGHNESS");
    return;
  }
  if (!(ms.uniform_manning_n > min_uniform_manning_n)) {
    stop_printed(format_string("\nInvalid spatially uniform overland flow Manning n value=%lf\n",
                               ms.uniform_manning_n) +
                 "Check your overland roughness inputs \n"
                 "If you specified a overland roughness mapping table, you either didn't assign an index map or "
                 "your index map has invalid zero values\n"
                 "KAVRO exiting.\n");
    return;
  }
  for (long i = 1; i <= n; ++i) {
    ms.dist_rough[i] = ms.uniform_manning_n;
    ms.roughness_exp[i] = 0.0;
  }
}

void apply_snow_roughness_options(main_state& ms) {
  if (ms.snow_roughness_on == 1 && ms.snow_darcy_on == 1) {
    ms.snow_roughness_on = 0;
    std::fputs("Both manning and darcy flow are turned on for when snow is present \n"
               "Turning off manning flow for when snow is present.  Darcy still turned on. \n",
               stdout);
    return;
  }
  if (ms.snow_roughness_on != 1) return;
  ms.snow_roughness_value = ms.project_params.snow_roughness;
  if (!alloc_dvec(ms.dist_rough_copy, ms.n_cells, "dist_rough_copy")) return;
  const long n = std::min<long>(ms.n_cells, ms.dist_rough.size());
  for (long i = 1; i <= n; ++i) ms.dist_rough_copy[i] = ms.dist_rough[i];
}

void read_flow_block_table(main_state& ms) {
  if (!ms.ovr_flow_block_on || !table_on(ms, flow_block_card)) return;
  dvec faces[4];
  for (dvec& f : faces) alloc_dvec(f, ms.n_cells, "ovr_flow_block_face");
  print_setup_line(ms, "reading overland blockage table and map from master table file\n");
  read_map_table(ms, flow_block_card, &ms.ovr_flow_block, &faces[0], &faces[1], &faces[2], &faces[3]);
  if (ms.ovr_flow_block_frac.empty()) return;
  const long n = std::min<long>(ms.n_cells, ms.ovr_flow_block_frac.size1());
  for (long i = 1; i <= n; ++i)
    for (int k = 0; k < 4; ++k) ms.ovr_flow_block_frac[i][k + 1] = faces[k].empty() ? 0.0 : faces[k][i];
}

void read_area_reduction(main_state& ms) {
  if (!ms.area_reduction_on) return;
  const std::string& path = ms.project_params.area_reduction;
  if (!path.empty()) {
    if (!ms.area_reduction_file.open(path, "r")) {
      stop_printed(format_string("Can't open area reduction file named: %s\n", path.c_str()));
      return;
    }
    print_setup_line(ms, format_string("reading area reduction map from file: %s\n", path.c_str()));
    read_cell_map(ms, ms.area_reduction_file, path, map_reals_b, &ms.area_reduction, nullptr);
    ms.area_reduction_file.close();
  } else if (table_on(ms, area_reduction_card)) {
    print_setup_line(ms, "reading area reduction map from the mapping table file.\n");
    read_map_table(ms, area_reduction_card, &ms.area_reduction);
  }
  // The map gives the part of the cell taken away; the model keeps the rest.
  const long n = std::min<long>(ms.n_cells, ms.area_reduction.size());
  for (long i = 1; i <= n; ++i) ms.area_reduction[i] = 1.0 - ms.area_reduction[i];
}

void read_et_maps(main_state& ms) {
  if (table_on(ms, et_card)) read_map_table(ms, et_card, &ms.albedo, &ms.veg, &ms.Kt, &ms.Rs);
  const bool penman = ms.et_calc_penman_on && ms.long_term_on;
  if (ms.albedo_on == 1 && ms.long_term_on) {
    read_slot_map(ms, ms.fs_albedo, ms.albedo_path, ms.albedo, "reading albedo map from file: %s\n",
                  "reading albedo table and map from the master table file\n", false);
    const long n = std::min({static_cast<long>(ms.n_cells), ms.albedo.size(), ms.albedo_w_snow.size()});
    for (long i = 1; i <= n; ++i) ms.albedo_w_snow[i] = ms.albedo[i];
  }
  if (ms.vheight_on && penman)
    read_slot_map(ms, ms.fs_vheight, ms.vheight_path, ms.veg, "reading vegetation-height map from file: %s\n",
                  "reading vegetation-height table and map from the master table file\n", false);
  if (ms.tcoeff_on == 1 && penman)
    read_slot_map(ms, ms.fs_tcoeff, ms.tcoeff_path, ms.Kt, "reading transmission-coefficient map from file: %s\n",
                  "reading transmission-coefficient table and map from the master table file\n", false);
  if (ms.canopy_on == 1 && penman)
    read_slot_map(ms, ms.fs_canopy, ms.canopy_path, ms.Rs, "reading canopy resistance map from file: %s\n",
                  "reading canopy resistance table and map from the master table file\n", false);
  if (ms.wilting_point_on == 1 && penman)
    read_slot_map(ms, ms.fs_wilting_point, ms.wilting_point_path, ms.wilting_point,
                  "reading wilting point map from file: %s\n",
                  "reading wilting point table and map from the master table file\n", false);
  if (error_rec.stop) return;
  // The sunlight the ground reflects and the canopy lets through, and the
  // canopy's resistance, as the energy balance of a long-term run uses them.
  const struct {
    bool used;
    cell_quantity q;
    const dvec& values;
    const std::string& path;
    const char* card;
  } et_maps[] = {{ms.long_term_on != 0, cell_quantity::albedo, ms.albedo, ms.albedo_path, "ALBEDO"},
                 {penman, cell_quantity::vegetation_height_m, ms.veg, ms.vheight_path, "VHEIGHT"},
                 {penman, cell_quantity::transmission, ms.Kt, ms.tcoeff_path, "TCOEFF"},
                 {penman, cell_quantity::canopy_resistance, ms.Rs, ms.canopy_path, "CANOPY"}};
  for (const auto& m : et_maps)
    if (m.used && !cell_values_in_range(ms, m.q, m.values, map_source(m.path), m.card)) return;
  if (ms.moisture_on == 1 &&
      !read_slot_map(ms, ms.fs_moisture, ms.moisture_path, ms.init_moisture,
                     "reading soil moisture map from file: %s\n",
                     "reading soil moisture table and map from the master table file\n", false) &&
      table_on(ms, moisture_card))
    read_map_table(ms, moisture_card, &ms.init_moisture);
}

void read_snow_canopy_table(main_state& ms) {
  read_map_table(ms, snow_canopy_card, &ms.snow_canopy_col1, &ms.snow_canopy_col2, &ms.snow_canopy_col3);
}

void read_permafrost_mask(main_state& ms) {
  if (!ms.project_params.permafrost_kotu && !ms.project_params.multi_layer_infil_kotu) return;
  const std::string& path = ms.permafrost_kotu_path;
  if (!ms.fs_permafrost_mask.open(path, "r")) {
    stop_printed(format_string("Can't open input permafrost mask file named: %s\n", path.c_str()));
    return;
  }
  alloc_ivec(ms.permaf_mask, ms.n_cells, "permaf_mask");
  print_setup_line(ms, format_string("reading permafrost mask from file: %s\n", path.c_str()));
  read_cell_map(ms, ms.fs_permafrost_mask, path, map_categories, nullptr, &ms.permaf_mask);
  ms.fs_permafrost_mask.close();
}

void read_dike_map(main_state& ms) {
  if (!ms.dike_on) return;
  if (!name_input_card(ms.run_params, ms.dike_map_path, "DIKE_MAP", "embankment map")) {
    stop_printed();
    return;
  }
  if (!ms.fs_dike_map.open(ms.dike_map_path, "r")) {
    stop_printed(format_string("Can't open input dike mask file named: %s\n", ms.dike_map_path.c_str()));
    return;
  }
  alloc_ivec(ms.dike_mask, ms.n_cells, "dike_mask");
  print_setup_line(ms, format_string("reading overland flow dike map from file: %s\n", ms.dike_map_path.c_str()));
  read_cell_map(ms, ms.fs_dike_map, ms.dike_map_path, map_categories, nullptr, &ms.dike_mask);
  ms.fs_dike_map.close();
  if (error_rec.stop) return;
  // A cell's value is the sum of the sides that carry an embankment: 1 top,
  // 2 right, 4 bottom, 8 left. Any other value names no side: 16 ran as no
  // embankment at all, a negative value as the sides of its bits.
  const long n = std::min<long>(ms.n_cells, ms.dike_mask.size());
  for (long i = 1; i <= n; ++i) {
    if (ms.dike_mask[i] >= 0 && ms.dike_mask[i] <= 15) continue;
    stop_printed(
        format_string("Error: the embankment map %s (card DIKE_MAP) gives %s the value %d; a cell's value "
                      "is the sum of its embankment sides, 1 top, 2 right, 4 bottom and 8 left, from 0 "
                      "to 15.\n",
                      ms.dike_map_path.c_str(), cell_place(ms, i).c_str(), ms.dike_mask[i]));
    return;
  }
  if (!ms.lowspot_on) return;
  if (!ms.fs_dike_file.open(ms.lowspot_path, "r")) {
    stop_printed(format_string("Can't open input dike mask file named: %s\n", ms.lowspot_path.c_str()));
    return;
  }
  read_lowspot_file(ms.fs_dike_file, ms.lowspot_path, ms.n_low_spots, ms.low_spots);
  ms.fs_dike_file.close();
}

void read_wetlands(main_state& ms) {
  if (!ms.wetlands_on) return;
  alloc_ivec(ms.wetland_mask, ms.n_cells, "wetland_mask");
  read_wetland_table(ms);
  print_setup_line(ms, "Simulating wetlands\n");
}

namespace {

// The type of the cell beside active cell i in grid direction (dr, dc), 0
// off the grid or outside the watershed.
int type_beside(const main_state& ms, long i, int dr, int dc) {
  const int r = ms.cell_row[i] + dr, c = ms.cell_col[i] + dc;
  if (r < 1 || r > ms.rows || c < 1 || c > ms.cols) return 0;
  const int k = ms.mask[r][c];
  return k >= 1 && k <= ms.boundary_type.size() ? ms.boundary_type[k] : 0;
}

// A table type a cell can hold only with a partner or a point that gives it
// its water: a rating cell (6, 7) beside no partner (99) and a partner beside
// no rating cell pass no water through any face, and a nested run's input
// point (9) no depth file names is held at whatever depth it starts with.
// Each such cell is named with its place; false after the messages.
bool boundary_cells_have_partners(main_state& ms, const xy_input& xy) {
  const int dr[4] = {-1, 0, 1, 0}, dc[4] = {0, 1, 0, -1};
  std::string faults;
  const long n = std::min<long>(ms.n_cells, ms.ov_boundary_code.size());
  for (long i = 1; i <= n; ++i) {
    const int type = ms.boundary_type[i];
    const char* fault = nullptr;
    if (type == 6 || type == 7 || type == 99) {
      bool partner = false;
      for (int f = 0; f < 4 && !partner; ++f) {
        const int beside = type_beside(ms, i, dr[f], dc[f]);
        partner = type == 99 ? beside == 6 || beside == 7 : beside == 99;
      }
      if (!partner)
        fault =
            type == 99
                ? "a rating face's partner, but no cell beside it is of type 6 or 7, so no face flow "
                  "reaches it"
                : "a rating face, but no cell beside it is of type 99, so its rating curve passes no water";
    } else if (type == 9 && ms.ov_boundary_code[i] == 9.0) {
      bool named = false;
      for (int k = 1; k <= xy.n_ovpts && !named; ++k) named = xy.ovpts[k].id == i;
      if (!named)
        fault =
            "a nested run's overland input point, but no point of an overland depth file (XYBDYINPUT_OVDEP) "
            "names it, so it would be held at the depth it starts with";
    }
    if (!fault) continue;
    faults += format_string(
        "Error: overland boundary cell %ld (row %d, column %d) is of type %d in table "
        "OVERLAND_BOUNDARY of the mapping table file %s, %s.\n",
        i, ms.cell_row[i], ms.cell_col[i], type, ms.mapping_table_path.c_str(), fault);
  }
  if (!faults.empty()) stop_printed(faults);
  return faults.empty();
}

}  // namespace

void read_overland_boundary(main_state& ms) {
  if (!ms.ov_boundary_on) return;
  alloc_dvec(ms.ov_boundary_code, ms.n_cells, "ov_boundary_code");
  alloc_dvec(ms.ov_boundary_value, ms.n_cells, "ov_boundary_value");
  alloc_ivec(ms.boundary_type, ms.n_cells, "boundary_type");
  const bool from_table = table_on(ms, overland_boundary_card);
  if (!map_table_has(ms, overland_boundary_card) && !ms.xybdyinput_ovdep_on) {
    error_rec.code = 84;  // reported by the run driver
    return;
  }
  const long n = std::min<long>(ms.n_cells, ms.boundary_type.size());
  if (from_table) {
    read_map_table(ms, overland_boundary_card, &ms.ov_boundary_code, &ms.ov_boundary_value);
    if (error_rec.stop) return;
    bool rating = false;
    for (long i = 1; i <= n; ++i) {
      const double code = ms.ov_boundary_code[i];
      // Truncated toward zero; a value that is no type at all is no boundary.
      ms.boundary_type[i] = std::isfinite(code) && std::fabs(code) < 1e9 ? static_cast<int>(code) : 0;
      if (ms.boundary_type[i] == 6 || ms.boundary_type[i] == 7) rating = true;
    }
    if (rating) {
      alloc_ivec(ms.face_dir, 4, "face_dir");
      alloc_dvec(ms.face_head, 4, "face_head");
      read_rating_curves(ms);
    }
  }
  // The overland input points of a nested run hold their cells (type 9);
  // cells of type 8 are valued from the coordinate points around them.
  xy_input& xy = ms.project_params.xy_input;
  if (from_table && !boundary_cells_have_partners(ms, xy)) return;
  if (ms.xybdyinput_ovdep_on && !xy.mark_ov_point_cells(ms.boundary_type, ms.n_cells)) return;
  xy.setup_ov_interp(ms.boundary_type, ms.n_cells, ms.cell_x, ms.cell_y, ms.dx);
}

}  // namespace kavro
