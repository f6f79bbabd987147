// The map datasets of a run: the fifteen datasets of the run's own maps, the
// snow temperature writer and the contaminant map writers, created at
// start-up; the writer class that owns one gridded output series.
#include "output/map_datasets.h"

#include <array>
#include <cstdio>

#include "framework/error_record.h"
#include "framework/main_state.h"
#include "output/nutrient_outputs.h"
#include "output/output_steps.h"

namespace kavro {

namespace {

// Stands in for a contaminant that has no entry in contamoutputfilenames; being a named object, it
// lets the conditional there yield a reference.
const std::string no_path;

// A dataset id, name and card of the run's own maps; `file` gives its
// wrapper, `path` the card's file name.
struct map_dataset_row {
  int index;
  // Passed to the header writers; it is 1010 plus the index, so index 14 has id 1024.
  int id;
  std::string_view name;
  bool (*condition)(const main_state&);
  // Yields a reference into main_state, which owns the wrapper, so the table itself holds no open
  // file.
  file_wrapper& (*file)(main_state&);
  const std::string& (*path)(const main_state&);
};

// The lookups go by position, so a row must stand at its own index. The kind numbers in
// dataset_map_rows point here too: kind 12 there reaches gw_recharge_cum.
const std::array<map_dataset_row, 15> map_dataset_names = {{
    {0, 1010, "depth", [](const main_state& m) { return m.depth_map_on != 0; },
     [](main_state& m) -> file_wrapper& { return m.fs_map_dataset_0; },
     [](const main_state& m) -> const std::string& { return m.project_params.depth; }},
    {1, 1011, "discharge", [](const main_state& m) { return m.discharge_map_on != 0; },
     [](main_state& m) -> file_wrapper& { return m.fs_map_dataset_1; },
     [](const main_state& m) -> const std::string& { return m.project_params.discharge; }},
    {2, 1012, "rain", [](const main_state& m) { return m.dis_rain_map_on != 0; },
     [](main_state& m) -> file_wrapper& { return m.fs_map_dataset_2; },
     [](const main_state& m) -> const std::string& { return m.project_params.dis_rain; }},
    {3, 1013, "infiltrated_depth", [](const main_state& m) { return m.inf_depth_map_on != 0; },
     [](main_state& m) -> file_wrapper& { return m.fs_map_dataset_3; },
     [](const main_state& m) -> const std::string& { return m.project_params.inf_depth; }},
    {4, 1014, "infiltration_rate", [](const main_state& m) { return infiltration_rate_maps_on(m); },
     [](main_state& m) -> file_wrapper& { return m.fs_map_dataset_4; },
     [](const main_state& m) -> const std::string& { return m.project_params.rate_of_infil; }},
    {5, 1015, "surface_moisture", [](const main_state& m) { return m.surf_moist_map_on != 0; },
     [](main_state& m) -> file_wrapper& { return m.fs_map_dataset_5; },
     [](const main_state& m) -> const std::string& { return m.project_params.surf_moist; }},
    {6, 1016, "groundwater_head", [](const main_state& m) { return m.gw_output_on != 0; },
     [](main_state& m) -> file_wrapper& { return m.fs_map_dataset_6; },
     [](const main_state& m) -> const std::string& { return m.project_params.gw_output; }},
    {7, 1017, "sediment_flux",
     [](const main_state& m) { return m.sed_control.erosion_on != 0 && m.sed_control.max_sed_flux_on != 0; },
     [](main_state& m) -> file_wrapper& { return m.sed_control.max_sed_flux_file; },
     [](const main_state& m) -> const std::string& { return m.sed_control.max_sed_flux_path; }},
    {8, 1018, "sediment_volume",
     [](const main_state& m) { return m.sed_control.erosion_on != 0 && m.sed_control.net_sed_volume_on != 0; },
     [](main_state& m) -> file_wrapper& { return m.sed_control.net_sed_volume_file; },
     [](const main_state& m) -> const std::string& { return m.sed_control.net_sed_volume_path; }},
    {9, 1019, "suspended_sediment_conc",
     [](const main_state& m) { return m.sed_control.erosion_on != 0 && m.sed_control.vol_sed_susp_on != 0; },
     [](main_state& m) -> file_wrapper& { return m.sed_control.vol_sed_susp_file; },
     [](const main_state& m) -> const std::string& { return m.sed_control.vol_sed_susp_path; }},
    {10, 1020, "contaminant_conc", [](const main_state& m) { return m.ov_contam_on != 0 && m.ov_con_map_on != 0; },
     [](main_state& m) -> file_wrapper& { return m.fs_map_dataset_10; },
     [](const main_state& m) -> const std::string& { return m.project_params.ov_con_map; }},
    {11, 1021, "flood_grid", [](const main_state& m) { return m.flood_grid_on != 0; },
     [](main_state& m) -> file_wrapper& { return m.fs_map_dataset_11; },
     [](const main_state& m) -> const std::string& { return m.flood_grid_path; }},
    {12, 1022, "gw_recharge_cum", [](const main_state& m) { return m.gw_recharge_cum_map_on != 0; },
     [](main_state& m) -> file_wrapper& { return m.fs_map_dataset_12; },
     [](const main_state& m) -> const std::string& { return m.project_params.gw_recharge_cum; }},
    {13, 1023, "gw_recharge_inc", [](const main_state& m) { return m.gw_recharge_inc_map_on != 0; },
     [](main_state& m) -> file_wrapper& { return m.fs_map_dataset_13; },
     [](const main_state& m) -> const std::string& { return m.project_params.gw_recharge_inc; }},
    {14, 1024, "snow_water_equivalent", [](const main_state& m) { return m.project_params.use_snow_swe_file != 0; },
     [](main_state& m) -> file_wrapper& { return m.fs_map_dataset_14; },
     [](const main_state& m) -> const std::string& { return m.project_params.snow_swe_file; }},
}};

// The order in which the datasets are created.
constexpr std::array<int, 15> opening_order = {0, 1, 2, 12, 13, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14};

}  // namespace

// Serves both the dataset table and the grid-file table, so the two styles agree on when this map
// is on.
bool infiltration_rate_maps_on(const main_state& ms) {
  return ms.rate_of_infil_map_on != 0 && ms.run_params.infil_method != 0;
}

// Grid files take precedence over the binary flag, and ASCII is what remains when neither is set.
int run_map_style(const main_state& ms) {
  if (ms.map_grid_files) return map_style_grid_files;
  return ms.map_dataset_binary ? map_style_binary : map_style_ascii;
}

// The frame keeps a pointer to the run's mask, not a copy, so it must not outlive ms.
grid_frame run_grid_frame(const main_state& ms) {
  return grid_frame{&ms.mask, ms.map_north, ms.map_south, ms.map_east, ms.map_west, ms.grid_rows, ms.grid_cols, ms.dx};
}

// An index outside 0..14 throws std::out_of_range; a negative one turns into a huge size_t and
// throws as well.
file_wrapper& map_dataset_file(main_state& ms, int index) { return map_dataset_names.at(static_cast<size_t>(index)).file(ms); }

// Tells only that the run asks for the dataset, not that its file is open; dataset_row_writes
// tests both.
bool map_dataset_on(const main_state& ms, int index) {
  return map_dataset_names.at(static_cast<size_t>(index)).condition(ms);
}

// For grid files it returns true and leaves the wrapper alone, so callers go on as after a
// success; those files are created frame by frame in the map step.
bool open_dataset_file(int id, const std::string& path, std::string_view name, file_wrapper& file, main_state& ms) {
  if (ms.map_dataset_binary) return write_binary_dataset_header(path, file, id, name, ms.grid_rows, ms.grid_cols);
  if (!ms.map_grid_files) return write_ascii_dataset_header(path, file, id, name, ms.grid_rows, ms.grid_cols);
  return true;
}

// Does not look at the row's condition; the caller tests that first.
bool open_map_dataset(int index, main_state& ms) {
  const map_dataset_row& row = map_dataset_names.at(static_cast<size_t>(index));
  return open_dataset_file(row.id, row.path(ms), row.name, row.file(ms), ms);
}

// The first dataset that cannot be created ends the whole start-up here, so the snow temperature
// and nutrient outputs are not opened after it.
void open_map_datasets(main_state& ms) {
  // opening_order holds each index from 0 to 14 once, which keeps the unchecked table access below
  // in range.
  for (int index : opening_order) {
    // A failure sets error 59; the run stops after this step.
    if (map_dataset_names[static_cast<size_t>(index)].condition(ms) && !open_map_dataset(index, ms)) return;
  }
  if (ms.project_params.use_snow_temp) {
    map_dataset_writer& w = ms.snow_temp_map_writer;
    // The frame has to be set before open, which puts the grid's rows and columns into the dataset
    // header.
    w.grid = run_grid_frame(ms);
    // Only the address is kept, so each frame shows what the array holds when that frame is
    // written.
    w.values = &ms.ATI_2;
    w.open(run_map_style(ms), ms.project_params.snow_temp, "", "", 1060, "Snow_Temperature");
  }
  if (ms.nutrients_on) open_nsm_outputs(ms);
}

// Gives each constituent of type 1 two writers, column 1 for concentration and column 2 for mass.
// Rows count contaminants only, so a row number can differ from the constituent number.
void open_contaminant_map_writers(main_state& ms) {
  long n = 0;
  for (long c = 1; c <= ms.n_constituents && c <= ms.constituent_type.size(); ++c)
    if (ms.constituent_type[c] == 1) ++n;
  // Without contaminants no rows are added, and the map step's loop over these writers has nothing
  // to do.
  if (n <= 0) return;
  ms.contam_map_writers.add_rows(n, 2);
  const int style = run_map_style(ms);
  long constituent = 0;  // the constituent index of contaminant c
  for (long c = 1; c <= n; ++c) {
    // Moves on to the next constituent of type 1. With types 2, 1, 3, 1, contaminant 1 is
    // constituent 2 and contaminant 2 is constituent 4. The count above guarantees that a match is
    // found for every c up to n.
    do ++constituent;
    while (ms.constituent_type[constituent] != 1);
    const std::string& base = c <= ms.contamoutputfilenames.size() ? ms.contamoutputfilenames[c] : no_path;
    // Keeps the dataset ids apart: with 3 constituents, contaminant 1 gets 5000 and 5001,
    // contaminant 2 gets 5003 and 5004.
    const int id = static_cast<int>((c - 1) * ms.n_constituents);
    char tag[32];
    for (int k = 1; k <= 2; ++k) {
      map_dataset_writer& w = ms.contam_map_writers[c][k];
      w.grid = run_grid_frame(ms);
      // The surface-water concentration (g/m3; a lake cell shows its lake's)
      // and mass (g) of the cells.
      w.value_rows = k == 1 ? &ms.map_surface_conc : &ms.ov_constituent_mass;
      // The arrays have one row per constituent, hence not c. Array and row number are stored
      // rather than a row pointer because refresh_surface_conc may rebuild map_surface_conc later.
      w.value_row = constituent;
      std::snprintf(tag, sizeof tag, k == 1 ? "conc_%02ld" : "mass_%02ld", c);
      w.open(style, base, k == 1 ? ".conc" : ".mass", ".asc", id + (k == 1 ? 5000 : 5001), tag);
      // open returns nothing, so a failure shows only in error_rec.
      if (error_rec.code != 0) return;
    }
  }
}

// Ends a dataset that is still open when its writer goes away.
map_dataset_writer::~map_dataset_writer() { close(); }

// Needs grid set beforehand for the dataset styles. For grid files it only stores the name parts,
// from which write_frame builds each file name. The texts are copied, so the caller may reuse its
// buffers.
void map_dataset_writer::open(int style_, std::string_view base, std::string_view ext, std::string_view suffix_,
                              int id, std::string_view tag_) {
  style = style_;
  base_name = base;
  extension = ext;
  suffix = suffix_;
  tag = tag_;
  const std::string path = base_name + extension;
  if (style == map_style_binary) write_binary_dataset_header(path, file, id, tag, grid.rows, grid.cols);
  else if (style == map_style_ascii) write_ascii_dataset_header(path, file, id, tag, grid.rows, grid.cols);
}

// Takes its cells from the first source present: values, then a row of value_rows, then
// value_list. With no source it returns without writing or counting a frame.
void map_dataset_writer::write_frame(double minutes) {
  // A null mask means the writer was never given a grid.
  if (grid.mask == nullptr) return;
  const double* row = values == nullptr && value_rows != nullptr ? value_rows->row(value_row) : nullptr;
  // The list carries one element more than it has cells: 101 elements make 100 cells, and a single
  // element makes none.
  const bool listed = values == nullptr && row == nullptr && value_list != nullptr && value_list->size() > 1;
  if (values == nullptr && row == nullptr && !listed) return;
  const long listed_cells = listed ? static_cast<long>(value_list->size()) - 1 : 0;
  const cell_values cells = values != nullptr ? cell_values(*values)
                            : row != nullptr  ? cell_values(row, value_rows->cols())
                                              : cell_values(value_list->data(), listed_cells);
  if (style == map_style_grid_files) {
    const std::string name = grid_frame_name(base_name, tag + extension, frame_counter, suffix);
    std::printf("opening file %s\n", name.c_str());
    file_wrapper out;
    // The message is printed here, so error_rec gets the already-printed code along with the stop
    // flag. The frame counter stays where it was.
    if (!out.open(name, "w")) {
      std::printf("Can't open map for writing: %s\n", name.c_str());
      error_rec.code = already_printed_code;
      error_rec.stop = 1;
      return;
    }
    write_esri_ascii_grid(out.fp, grid, cells, buffer);
    // Advanced only after a frame is written, so it holds the next frame's number;
    // remove_later_map_frames relies on this when it takes one less as the last frame to keep.
    ++frame_counter;
    return;
  }
  // A dataset that could not be created, or is already closed, is skipped without an error.
  if (!file.is_open()) return;
  if (style == map_style_ascii || style == map_style_binary)
    write_dataset_frame(file.fp, minutes, grid, cells, style == map_style_binary, buffer);
}

void map_dataset_writer::close() {
  // The end mark goes through file.fp, so it must be written before the file is closed. Grid files
  // get none.
  if (file.is_open() && (style == map_style_ascii || style == map_style_binary))
    write_dataset_end(file.fp, style == map_style_binary);
  file.close();
}

}  // namespace kavro
