/*
 * Reads the soil tables of the layered infiltration methods number by number and turns them into
 * per-type soil records and per-cell node counts. A small token reader supplies the numbers; the
 * table readers store them, range-check the indices and the divisors, and then derive the counts.
 * The entry points for the mapping table first find the card and load its index map, because the
 * per-cell stage takes its soil types from that map. A refusal is raised where it is found, and
 * the callers then only pass the failure value up.
 */
#include "input/soil_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "framework/alloc.h"
#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/main_state.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "hydromet/permafrost_setup.h"
#include "input/ascii_map.h"
#include "input/cell_loaders.h"
#include "input/cell_value_ranges.h"
#include "input/map_table_check.h"
#include "input/map_table_format.h"
#include "subsurface/layered_soil.h"

namespace kavro {

namespace {

constexpr int havercamp_card = 6;
constexpr int brooks_card = 7;
constexpr int permafrost_card = map_card::permafrost_layer_soil;

// Columns 1 to 86 of a mapping-table row hold the ID and its name.
constexpr std::size_t table_values_column = 86;
// More nodes than this in one soil column is no soil column.
constexpr double max_column_nodes = 1e6;

// The numbers of a soil table in reading order, line after line; names the
// soil and the value in its messages.
class soil_tokens {
 public:
  // Holds references to the file and the path, so both must outlive the reader.
  soil_tokens(file_wrapper& f, const std::string& path) : f_(f), path_(path) {}

  // Affects only the wording of messages; entry counts the soils in the table from 1, type is the
  // number the table gives.
  void set_soil(int entry, int type) {
    entry_ = entry;
    type_ = type;
  }
  // Restricts the next numbers to `text` (one table row) until it is used up.
  void use_row(std::string text) {
    // Replaces whatever was left of the previous line. While row_only_ is set, running out of text
    // counts as a missing value, so a short row cannot take its numbers from the line below.
    line_ = std::move(text);
    row_only_ = true;
  }
  // Drops the unread rest of the line as well, so the next number comes from the next line of the
  // file.
  void end_row() {
    line_.clear();
    row_only_ = false;
  }

  // False means that the stop has already been raised with its message; the caller only has to
  // return.
  bool next_double(double& out, const char* what, int layer) {
    std::string token;
    if (!next_token(token)) {
      stop_with(format_string(
          "Error: the soil table %s ends early in soil %d (type %d): %s of layer %d is missing.\n",
          path_.c_str(), entry_, type_, what, layer));
      return false;
    }
    if (read_real(token, out) != number_fault::none) {
      stop_with(
          format_string("Error: in the soil table %s, soil %d (type %d): %s of layer %d is \"%s\", not a "
                        "number.\n",
                        path_.c_str(), entry_, type_, what, layer, printable(token).c_str()));
      return false;
    }
    return true;
  }

  bool next_int(int& out, const char* what) {
    std::string token;
    if (!next_token(token)) {
      stop_with(format_string("Error: the soil table %s ends early: %s of soil %d is missing.\n",
                              path_.c_str(), what, entry_));
      return false;
    }
    if (read_int(token, out, -2147483647, 2147483647) == number_fault::none) return true;
    stop_with(format_string("Error: in the soil table %s, %s of soil %d is \"%s\", not a whole number.\n",
                            path_.c_str(), what, entry_, printable(token).c_str()));
    return false;
  }

 private:
  bool next_token(std::string& token) {
    // Loops because a freshly read line may be blank: it keeps reading lines until one yields a
    // token, and gives up at the end of the file, or at once in row mode.
    while (true) {
      if (pop_token(line_, token)) return true;
      if (row_only_ || !read_line(line_, f_)) return false;
    }
  }

  file_wrapper& f_;
  const std::string& path_;
  std::string line_;
  bool row_only_ = false;
  int entry_ = 0, type_ = 0;
};

// A soil-type number must index the soil-type table.
bool check_soil_type(const std::string& path, int entry, int type) {
  // Has to pass before the type is used as an index; the last valid type is size() - 1.
  if (type >= 0 && type < soil_type_store::size()) return true;
  stop_with(format_string("Error: soil %d of the soil table %s has soil type %d, outside 0 to %ld.\n", entry,
                          path.c_str(), type, soil_type_store::size() - 1));
  return false;
}

// One Richards layer record of form 1 (Brooks-Corey) or 2 (Havercamp).
bool read_richards_layer(soil_tokens& in, int form, soil_type_params& p, int l) {
  static constexpr const char* names[] = {"saturated conductivity", "porosity", "residual saturation",
                                          "initial moisture", "wilting point", "field capacity",
                                          "layer thickness"};
  // The seven values common to both forms are stored only once all are read. The later ones go
  // straight into p, so a refused record can leave p partly filled.
  double v[7];
  for (int k = 0; k < 7; ++k)
    if (!in.next_double(v[k], names[k], l)) return false;
  p.layer_ks[l] = v[0];
  p.layer_porosity[l] = v[1];
  p.layer_residual_moisture[l] = v[2];
  p.layer_initial_moisture[l] = v[3];
  p.layer_wilting_point[l] = v[4];
  p.layer_field_capacity[l] = v[5];
  p.layer_depth[l] = v[6];
  // A form other than 1 is taken as Havercamp, so callers must pass 1 or 2. With the node spacing
  // at the end, a record has 10 numbers in form 1 and 12 in form 2.
  if (form == 1) {
    double bubbling = 0;
    if (!in.next_double(p.layer_lambda[l], "pore-size distribution index", l) ||
        !in.next_double(bubbling, "bubbling pressure", l))
      return false;
    // Stored as zero or negative whichever sign the table uses: 25 and -25 both become -25.
    p.layer_bubbling_pressure[l] = -std::fabs(bubbling);
  } else if (!in.next_double(p.layer_havercamp_1[l], "Havercamp coefficient 1", l) ||
             !in.next_double(p.layer_havercamp_2[l], "Havercamp coefficient 2", l) ||
             !in.next_double(p.layer_havercamp_3[l], "Havercamp coefficient 3", l) ||
             !in.next_double(p.layer_havercamp_4[l], "Havercamp coefficient 4", l)) {
    return false;
  }
  return in.next_double(p.layer_node_spacing[l], "node spacing", l);
}

// Nodes of one layer: its thickness over its node spacing, truncated.
bool layer_nodes(const std::string& path, int type, const soil_type_params& p, int l, int& nodes) {
  const double d = p.layer_depth[l], z = p.layer_node_spacing[l];
  // Written as a negated comparison so that a NaN spacing is refused too, before the division
  // below.
  if (!(z > 0)) {
    stop_with(format_string(
        "Error: soil type %d of the soil table %s has a node spacing of %g cm in layer %d; node "
        "spacings must be positive.\n",
        type, path.c_str(), z, l));
    return false;
  }
  const double q = d / z;
  // Refuses negative, NaN and huge quotients, which also keeps the conversion to int within range.
  if (!(q >= 0 && q <= max_column_nodes)) {
    stop_with(format_string(
        "Error: soil type %d of the soil table %s: layer %d of %g cm with a node spacing of %g cm "
        "gives no usable node count.\n",
        type, path.c_str(), l, d, z));
    return false;
  }
  // 10 cm at a spacing of 3 cm gives 3 nodes; a layer thinner than its spacing gives 0.
  nodes = static_cast<int>(q);
  return true;
}

// Grows a node-count vector to hold soil types 0..highest, keeping its values.
void grow_type_vector(ivec& v, long highest) {
  // Never shrinks: a vector that already reaches the highest type is left alone.
  if (v.size() >= highest) return;
  ivec grown{v.name()};
  alloc_ivec(grown, highest, v.name());
  // Index 0 is a real soil type, so the copy runs from 0 to size() inclusive; the empty() test
  // keeps an unallocated vector from being read at 0.
  for (long t = 0; t <= v.size() && !v.empty(); ++t) grown[t] = v[t];
  v = std::move(grown);
}

// Nodes of the soil column of one cell above an aquifer (water table on).
long column_nodes_with_aquifer(double thickness_above_aquifer, double delta_z, int num3) {
  // A soil profile that reaches the aquifer bottom or goes below it adds one node and no
  // intervals. Below this line delta_z must be positive, which read_soil_table checks first.
  if (!(thickness_above_aquifer > 0)) return num3 + 1L;
  const double intervals = thickness_above_aquifer / delta_z;
  if (intervals < 1) return num3 + 2L;
  const double whole = std::trunc(intervals);
  // A remainder of a quarter interval or more earns a node of its own: 2.3 intervals give num3 +
  // 4, 2.1 give num3 + 3.
  return num3 + static_cast<long>(whole) + 1 + (intervals - whole >= 0.25 ? 1 : 0);
}

// Opens the mapping table, seeks `card` and opens its index map. When the
// index map does not open, sets error `code` naming its path (possibly
// empty, in `map_path`) and returns false.
bool open_card_and_map(main_state& ms, int card, int code, file_wrapper& table, file_wrapper& map,
                       std::string& map_path) {
  // Cleared first, so a mapping table that does not open leaves the path empty and ends in the
  // same error as a map that does not open. On success the table stays positioned at the card for
  // the caller to read on.
  map_path.clear();
  if (table.open(ms.mapping_table_path, "r")) seek_map_table_card(table, card, map_path);
  if (!map_path.empty() && map.open(map_path, "r")) return true;
  error_rec.code = code;
  error_rec.name = map_path;
  return false;
}

}  // namespace

// Works in two passes: the table rows fill the soil records and node counts per type, then the
// cells look up their type. numcells, and numtot with a water table, must already be allocated for
// n_cells, as they are written without a size check.
int read_soil_table(file_wrapper& f, const std::string& path, main_state& ms, soil_table_source source) {
  const int form = ms.richards_c_option;
  soil_tokens in(f, path);
  int n_soils = 0, unused = 0;
  const bool from_table = source == soil_table_source::mapping_table;
  if (from_table) {
    std::string line, word;
    // A missing line becomes an empty row, so the count below is reported as missing.
    if (!read_line(line, f)) line.clear();
    // The count is the second token of the line; the word before it is dropped.
    pop_token(line, word);
    in.use_row(line);
    if (!in.next_int(n_soils, "the number of soils")) return 0;
    in.end_row();
    // The second header line (its word and number) is not used.
    read_line(line, f);
    skip_card_lines(f);
  } else if (!in.next_int(n_soils, "the number of soils") || !in.next_int(unused, "the second header number")) {
    return 0;
  }
  if (n_soils < 0 || n_soils > soil_type_store::size()) {
    stop_with(format_string("Error: the soil table %s declares %d soils, not between 0 and %ld.\n",
                            path.c_str(), n_soils, soil_type_store::size()));
    return 0;
  }
  // Rows of the mapping table carry no vegetation values, so for that source neither the reading
  // nor the per-cell copy below takes place.
  const bool long_term = ms.long_term_on && !from_table;
  // The starting size covers at least type 151, so the vectors are enlarged again only for larger
  // type numbers.
  long highest_type = std::max<long>(ms.richards_num_size, 151);
  if (form == 1 || form == 2) {
    for (int s = 1; s <= n_soils; ++s) {
      int type = 0;
      in.set_soil(s, 0);
      if (from_table) {
        std::string row;
        if (!read_line(row, f)) {
          stop_with(format_string("Error: the soil table %s ends early: the row of soil %d is missing.\n",
                                  path.c_str(), s));
          return 0;
        }
        // Only the first number of the ID part is used. Cutting the row here keeps a blank ID part
        // from taking a layer value as the soil type.
        in.use_row(row.substr(0, std::min(row.size(), table_values_column)));
        if (!in.next_int(type, "the soil-type number")) return 0;
        // The layer-1 record begins at column 87, like the values of every
        // other table; a row written from column 88 has a blank there.
        in.use_row(row.size() > table_values_column ? row.substr(table_values_column) : std::string());
      } else if (!in.next_int(type, "the soil-type number")) {
        return 0;
      }
      if (!check_soil_type(path, s, type)) return 0;
      in.set_soil(s, type);
      // Refers to the shared table itself, so the soils read before a refusal stay stored.
      soil_type_params& p = ms.soil_type_table[type];
      if (long_term && (!in.next_double(p.soil_albedo, "albedo", 1) ||
                        !in.next_double(p.soil_veg_height, "vegetation height", 1) ||
                        !in.next_double(p.soil_transmission, "transmission coefficient", 1) ||
                        !in.next_double(p.soil_canopy_resistance, "canopy resistance", 1)))
        return 0;
      if (long_term) {
        // The sunlight the ground reflects and the canopy lets through, and
        // the canopy's height and resistance, as a long-term run's energy
        // balance uses them: held to the ranges their maps have.
        const struct {
          cell_quantity q;
          double value;
          const char* what;
        } veg[] = {{cell_quantity::albedo, p.soil_albedo, "albedo"},
                   {cell_quantity::vegetation_height_m, p.soil_veg_height, "vegetation height"},
                   {cell_quantity::transmission, p.soil_transmission, "transmission coefficient"},
                   {cell_quantity::canopy_resistance, p.soil_canopy_resistance, "canopy resistance"}};
        for (const auto& v : veg)
          if (const char* why = out_of_range(v.q, v.value)) {
            stop_with(format_string("Error: in the soil table %s, soil %d (type %d): the %s %g is %s.\n",
                                    path.c_str(), s, type, v.what, v.value, why));
            return 0;
          }
      }
      for (int l = 1; l <= 3; ++l) {
        if (!read_richards_layer(in, form, p, l)) return 0;
        // The rest of the line is dropped for both sources, so layer 2 has to start on a new line.
        if (l == 1) in.end_row();  // layers 2 and 3 follow in free format
      }
      int n1 = 0, n2 = 0, n3 = 0;
      if (!layer_nodes(path, type, p, 1, n1) || !layer_nodes(path, type, p, 2, n2) ||
          !layer_nodes(path, type, p, 3, n3))
        return 0;
      highest_type = std::max<long>(highest_type, type);
      // The three vectors must reach this type before it is used as an index below.
      grow_type_vector(ms.num1, highest_type);
      grow_type_vector(ms.num2, highest_type);
      grow_type_vector(ms.num3, highest_type);
      ms.num1[type] = n1;
      ms.num2[type] = n2 + n1;
      // The counts are cumulative from the top. Layers of 10, 5 and 4 nodes give num1 10, num2 15
      // and num3 20, or 19 with a water table, where the aquifer part adds its own nodes per cell.
      ms.num3[type] = n3 + n2 + n1 + 1 - (ms.water_table_on ? 1 : 0);
    }
  }
  if (ms.n_cells < 1) return 2;

  long largest = 0;
  for (long i = 1; i <= ms.n_cells; ++i) {
    // Without a soil-type map, the cells take type 0.
    const int t = ms.soiltype.empty() ? 0 : ms.soiltype[i];
    // Tested against num3 because the cell's type indexes it below; index size() itself is valid.
    if (t < 0 || t > ms.num3.size()) {
      stop_with(
          format_string("Error: cell %ld has soil type %d, outside the soil types 0 to %ld of the soil table "
                        "%s.\n",
                        i, t, ms.num3.size(), path.c_str()));
      return 0;
    }
    const soil_type_params& p = ms.soil_type_table[t];
    if (long_term) {
      // The vegetation maps exist only for the evapotranspiration method
      // that reads them.
      const auto set = [i](dvec& v, double value) {
        if (i <= v.size()) v[i] = value;
      };
      set(ms.albedo, p.soil_albedo);
      set(ms.veg, p.soil_veg_height);
      set(ms.Kt, p.soil_transmission);
      set(ms.Rs, p.soil_canopy_resistance);
    }
    long nodes = ms.num3[t];
    if (ms.water_table_on) {
      // Elevations are in metres and layer depths in centimetres, hence the division by 100. With
      // the surface at 105 m, the bottom at 100 m and layers totalling 100 cm, 4 m remain above
      // the aquifer bottom.
      const double above =
          ms.elevation[i] - ms.bottom_elev[i] - (p.layer_depth[1] + p.layer_depth[2] + p.layer_depth[3]) / 100.0;
      // Checked only for a positive thickness, since otherwise the spacing is not used. It
      // protects the division and the conversion to a whole number in column_nodes_with_aquifer.
      if (above > 0 && !(ms.aquifer_delta_z > 0 && above / ms.aquifer_delta_z <= max_column_nodes)) {
        stop_with(
            format_string("Error: cell %ld lies %g m above the aquifer bottom; with the aquifer node spacing "
                          "%g m that gives no usable soil column.\n",
                          i, above, ms.aquifer_delta_z));
        return 0;
      }
      const long b = column_nodes_with_aquifer(above, ms.aquifer_delta_z, ms.num3[t]);
      ms.numtot[i] = static_cast<int>(b);
      // With 4 m above, a spacing of 0.5 m and num3 19, b is 19 + 8 + 1 = 28, so numtot is 28 and
      // numcells 37.
      nodes = b + 9;
    }
    ms.numcells[i] = static_cast<int>(nodes);
    largest = std::max(largest, nodes);
  }
  // The added 2 keeps a successful result above 0, the value that means a refused table; a largest
  // count of 37 returns 39.
  return static_cast<int>(largest + 2);
}

bool read_layered_soil_table(file_wrapper& f, const std::string& path, soil_type_store& table) {
  static constexpr const char* names[] = {"saturated conductivity", "pore-size distribution index",
                                          "suction head", "porosity", "field capacity", "wilting point",
                                          "residual moisture", "initial moisture", "layer thickness"};
  soil_tokens in(f, path);
  std::string line;
  int n_soils = 0, unused = 0;
  // The header and every record stand on lines of their own.
  auto next_line = [&]() {
    // At the end of the file the row is empty, so the next number is reported as missing instead
    // of being taken from the line before.
    if (!read_line(line, f)) line.clear();
    in.use_row(line);
  };
  next_line();
  if (!in.next_int(n_soils, "the number of soils")) return false;
  next_line();
  in.next_int(unused, "the second header number");
  if (n_soils < 0 || n_soils > soil_type_store::size()) {
    stop_with(format_string("Error: the soil table %s declares %d soils, not between 0 and %ld.\n",
                            path.c_str(), n_soils, soil_type_store::size()));
    return false;
  }
  for (int s = 1; s <= n_soils; ++s) {
    int type = 0;
    in.set_soil(s, 0);
    next_line();
    // The type is range-checked before it indexes the table below.
    if (!in.next_int(type, "the soil-type number") || !check_soil_type(path, s, type)) return false;
    in.set_soil(s, type);
    soil_type_params& p = table[type];
    for (int l = 1; l <= 3; ++l) {
      next_line();
      // The order is that of the columns in the file and must stay in step with names, which
      // labels the same positions in messages.
      double* dest[] = {&p.layer_ks[l],           &p.layer_lambda[l],          &p.layer_suction_head[l],
                        &p.layer_porosity[l],     &p.layer_field_capacity[l],  &p.layer_wilting_point[l],
                        &p.layer_residual_moisture[l], &p.layer_initial_moisture[l], &p.layer_depth[l]};
      // For layer 3 the loop stops before the last entry, so its layer_depth keeps the value it
      // had.
      const int values = l < 3 ? 9 : 8;  // the deepest layer has no thickness
      for (int k = 0; k < values; ++k)
        if (!in.next_double(*dest[k], names[k], l)) return false;
    }
  }
  return true;
}

int read_richards_soil_table(main_state& ms) {
  // The same pairing of option and card stands in richards_index_map_path; change both together.
  const int card = ms.richards_c_option == 1 ? brooks_card : ms.richards_c_option == 2 ? havercamp_card : 0;
  if (card == 0) return 0;
  file_wrapper table, map;
  std::string map_path;
  if (!open_card_and_map(ms, card, 132, table, map, map_path)) return -1;
  // Has to come before read_soil_table, which looks up each cell's type in soiltype to set its
  // node counts.
  read_cell_map(ms, map, map_path, map_categories, nullptr, &ms.soiltype);
  // A map that raised a stop gives 0, the same result as a refused table.
  if (error_rec.stop) return 0;
  return read_soil_table(table, ms.mapping_table_path, ms, soil_table_source::mapping_table);
}

int read_multi_layer_soil_table(main_state& ms) {
  file_wrapper table, map;
  std::string map_path;
  if (!open_card_and_map(ms, multi_layer_card, 136, table, map, map_path)) return -1;
  read_cell_map(ms, map, map_path, map_categories, nullptr, &ms.soiltype);
  const int n = read_mlga_soil_params(table, ms.soil_type_table);
  // A count of 0 or less is turned into -1, so callers can treat a positive result as success.
  if (n > 0) return n;
  std::fputs("\nProblems in your multi layer G&A table \nKAVRO termanating \n", stdout);
  return -1;
}

int read_permafrost_soil_table(main_state& ms) {
  file_wrapper table, map;
  std::string map_path;
  if (!open_card_and_map(ms, permafrost_card, 132, table, map, map_path)) return -1;
  // Allocated only when too small for the active cells; an array that is large enough is reused.
  if (ms.KOTU_soiltype.size() < ms.n_cells) alloc_ivec(ms.KOTU_soiltype, ms.n_cells, "KOTU_soiltype");
  read_cell_map(ms, map, map_path, map_categories, nullptr, &ms.KOTU_soiltype);
  return read_permafrost_soil_file(table, ms.permafrost_layer_soil, ms.n_cells);
}

// Looks up the path without opening the map or setting error_rec here. The result is empty for an
// option other than 1 or 2 and when the table does not open.
std::string richards_index_map_path(const std::string& table_path, int c_option) {
  std::string map_path;
  const int card = c_option == 1 ? brooks_card : c_option == 2 ? havercamp_card : 0;
  file_wrapper table;
  if (card != 0 && table.open(table_path, "r")) seek_map_table_card(table, card, map_path);
  return map_path;
}

}  // namespace kavro
