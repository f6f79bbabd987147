// WELL_TABLE with its flags, IDs and series indexes, on a strip of 1 x 21
// cells of 50 m: the input is the mapping table, then "\n%%%\n" and the
// well index map wells.idx, then the time series file p.ts that the
// table's TIME_SERIES_INDEX binds.
#include "fuzz_support.h"
#include "input/special_tables.h"
#include "subsurface/wells.h"

namespace {

constexpr const char* file_names[] = {"w.cmt", "wells.idx", "p.ts"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavro_fuzz::write_parts(data, size, file_names);
  kavro_fuzz::grid_run ms(1, 21, 50.0);
  ms->map_north = 50.0, ms->map_south = 0.0, ms->map_west = 0.0, ms->map_east = 1050.0;
  ms->mapping_table_on = 1;
  ms->mapping_table_path = "w.cmt";
  ms->gw_timestep = 420.0;
  ms->dt = 10.0;
  kavro_fuzz::as_the_driver_runs([&] {
    kavro::read_time_series_file("p.ts");
    kavro::error_rec = kavro::error_record{};
    if (kavro::read_well_table(*ms)) kavro::resolve_well_series(ms->well_cell_list);
  });
  kavro::free_well_cells(ms->well_table_list, ms->well_cell_list);
  return 0;
}
