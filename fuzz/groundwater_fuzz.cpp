// The groundwater model's small tables on a 3 x 4 grid of 10 m: the static
// flux table of GW_FLUXBOUNDTABLE, the well location list of the well-level
// output and the WELL_TABLE of the mapping table with its well index map.
// The input is the flux table, then "\n%%%\n" and the well location list,
// the mapping table and the index map wells.idx.
#include "fuzz_support.h"
#include "input/map_table_check.h"
#include "input/map_table_format.h"
#include "input/special_tables.h"
#include "subsurface/subsurface_steps.h"
#include "subsurface/wells.h"

namespace {

constexpr const char* file_names[] = {"flux.txt", "wells.txt", "t.cmt", "wells.idx"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavro_fuzz::write_parts(data, size, file_names);
  kavro_fuzz::grid_run ms(3, 4, 10.0);
  ms->gw_fluxboundtable_path = "flux.txt";
  ms->out_well_location_path = "wells.txt";
  ms->mapping_table_on = 1;
  ms->mapping_table_path = "t.cmt";
  ms->dt = 30.0;
  ms->gw_timestep = 60.0;
  ms->gw_static_flux.allocate(ms->n_cells);
  kavro_fuzz::as_the_driver_runs([&] {
    kavro::read_static_fluxes(*ms);
    kavro::error_rec = kavro::error_record{};
    kavro::read_well_locations(*ms);
    kavro::error_rec = kavro::error_record{};
    kavro::check_map_table("t.cmt", ms->map_table_present, 0, 1);
    kavro::index_map_names("t.cmt");
    if (kavro::read_well_table(*ms)) kavro::resolve_well_series(ms->well_cell_list);
  });
  kavro::free_well_cells(ms->well_table_list, ms->well_cell_list);
  return 0;
}
