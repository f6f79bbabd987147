// The weather file of a long-term run in its four formats, on a 3 x 3 grid
// of 30 m: the whole file scanned, then its first hours delivered. The first
// line of the input names the format ("vrx", "ascii", "samson" or
// "surfaways"; any other line picks one by its length); the rest is the
// weather file. For the gridded format (an index of hour stems) the parts
// after "\n%%%\n" are the grids of the hour stems w1 and w2, in the order
// Clod, Prcp, Pres, RlHm, Temp, Drad, Grad and Wind (w1_Clod.asc ...).
#include "fuzz_support.h"
#include "hydromet/hmet_readers.h"
#include "hydromet/hydromet_steps.h"
#include "input/cell_arrays.h"
#include "input/grid_connectivity.h"

namespace {

constexpr const char* formats[] = {"vrx", "ascii", "samson", "surfaways"};
constexpr const char* quantities[] = {"Clod", "Prcp", "Pres", "RlHm", "Temp", "Drad", "Grad", "Wind"};
constexpr int hours_read = 30;

// The long-term run record of a 3 x 3 grid with its weather arrays, the
// station on the centre of cell 1.
std::unique_ptr<kavro::main_state> weather_grid() {
  auto ms = kavro_fuzz::small_grid(3, 3, 30.0);
  kavro::main_state& m = *ms;
  m.long_term_on = 1;
  m.map_south = 2000.0;
  m.map_north = 2090.0;
  m.cell_x.grow(m.n_cells);
  m.cell_y.grow(m.n_cells);
  for (long j = 1; j <= m.n_cells; ++j) {
    m.cell_x[j] = m.map_west + (m.cell_col[j] - 0.5) * m.dx;
    m.cell_y[j] = m.map_north - (m.cell_row[j] - 0.5) * m.dx;
  }
  m.project_params.hmet_xcoord_gage = m.cell_x[1];
  m.project_params.hmet_ycoord_gage = m.cell_y[1];
  m.latitude_deg = 40.0;
  kavro::compute_elevation_bands(m);
  kavro::alloc_cell_arrays(m);
  kavro::build_cell_connectivity(m);
  kavro::fill_edge_values(m);
  kavro::compute_ground_slopes(m);
  kavro::set_met_station_location(m);
  kavro::gage_cell_distances(m);
  return ms;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts = kavro_fuzz::split_parts(data, size);
  std::string_view weather = parts[0];
  const std::size_t line_end = weather.find('\n');
  const std::string_view first = weather.substr(0, line_end);
  weather.remove_prefix(line_end == std::string_view::npos ? weather.size() : line_end + 1);
  std::size_t format = first.size() % std::size(formats);
  for (std::size_t k = 0; k < std::size(formats); ++k)
    if (first == formats[k]) format = k;
  kavro_fuzz::write_named("weather.txt", weather);
  // Only the gridded format reads the grids.
  for (std::size_t q = 0; format == 1 && q < std::size(quantities); ++q)
    for (const char* stem : {"w1_", "w2_"})
      kavro_fuzz::write_named(std::string(stem) + quantities[q] + ".asc",
                              q + 1 < parts.size() ? parts[q + 1] : std::string_view());

  kavro_fuzz::as_the_driver_runs([&] {
    auto ms = weather_grid();
    ms->hmet_vrx_on = format == 0;
    ms->hmet_ascii_on = format == 1;
    ms->hmet_samson_on = format == 2;
    ms->hmet_surfaways_on = format == 3;
    ms->hmet_path = "weather.txt";
    if (ms->fs_hmet_surfaways.open(ms->hmet_path, "r") && kavro::read_hmet(*ms, 1) == kavro::hmet_scan_done) {
      for (int call = 2; call < 2 + hours_read; ++call)
        if (kavro::read_hmet(*ms, call) < 0 || kavro::error_rec.stop) break;
    }
    kavro::main_state_destroy(*ms);
  });
  kavro_fuzz::reset_process_state();
  return 0;
}
