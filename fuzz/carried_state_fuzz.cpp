// The hotstart companions read back into a run on the 12 x 5 channel plane: the step
// clocks (.clk), the overland solver state (.ovs), the groundwater state
// (.gws), the soil state of the redistribution (.sm.sst) and the pipe
// networks' clocks (.pst). The first byte picks the companion; the rest is
// the file. Reading only: a refused file must leave the run as it was.
#include "fuzz_support.h"
#include "output/carried_state.h"
#include "overland/overland_solver_state.h"

namespace {

// Every per-cell array a process carries, sized for the grid; a process
// that carries other shapes is not read here.
bool size_cell_fields(kavro::main_state& ms, const kavro::carried_process& p) {
  for (const kavro::carried_field& f : p.fields) {
    if (f.cell_reals) {
      (ms.*f.cell_reals).allocate(ms.n_cells);
    } else if (f.cell_wholes) {
      (ms.*f.cell_wholes).allocate(ms.n_cells);
    } else if (!f.real && !f.whole && !f.clock) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int pick = data[0] % 5;
  kavro_fuzz::grid_run ms(12, 5, 20.0);
  ms->dt = 5.0;
  ms->channel_on = 1;
  ms->now = 2455378.875;  // 2010-07-01 09:00
  const char* const names[] = {"h.clk", "h.ovs", "h.gws", "h.sm.sst", "c.pst"};
  kavro_fuzz::write_named(names[pick], std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  kavro_fuzz::as_the_driver_runs([&] {
    if (pick == 1) {
      kavro::read_overland_solver_state(*ms, "h");
      return;
    }
    kavro::carried_process p;
    std::string file;
    if (pick == 0) {
      p = kavro::schedule_carried_state(*ms), file = kavro::schedule_state_name("h");
    } else if (pick == 2) {
      ms->gw_simulation_on = 1;
      p = kavro::groundwater_carried_state(*ms), file = kavro::groundwater_state_name("h");
    } else if (pick == 3) {
      ms->inf_redist_on = 1;
      p = kavro::soil_carried_state(*ms), file = kavro::soil_state_name("h.sm");
    } else {
      ms->storm_drain_on = 0, ms->storm_sewer_on = 0;
      p = kavro::pipe_carried_state(*ms), file = kavro::pipe_state_name("c");
      p.fields.push_back({.name = "precip_interval", .real = &kavro::main_state::precip_interval, .belongs_to_run = true});
    }
    if (!size_cell_fields(*ms, p)) return;
    kavro::read_carried_state(*ms, file, p);
  });
  return 0;
}
