// The exchange maps of the host at the start of an event run: the co-run
// model's soil moisture, roughness and conductivity, and the schedules moved
// so that the host's event begins at the first step.
#include "input/exchange_maps.h"

#include "framework/host_exchange.h"
#include "framework/main_state.h"
#include "input/cell_value_ranges.h"

namespace kavro {

namespace {

// The single-layer soils have a porosity per cell: the initial moisture
// is held to it as the MOISTURE map is.
bool porosity_known(const main_state& ms) {
  return (ms.green_ampt_on || ms.inf_redist_on) && ms.porosity_on == 1;
}

}  // namespace

void read_exchange_maps(main_state& ms) {
  if (ms.qln_event_num_on) {
    ms.precip_period_end = ms.now;
    ms.last_infil_time = ms.now;
    ms.last_chan_time = ms.now;
    ms.next_infil_time = ms.now + ms.dt_days;
    ms.next_chan_time = ms.now + ms.dt_days;
    ms.precip_period_start = ms.now - ms.dt_days;
    if (ms.ov_contam_on) {
      ms.next_ov_contam_time = ms.now;
      ms.last_ov_contam_time = ms.now - ms.dt_days;
    }
  }
  if (!ms.qln_on || !ms.vopa_on || !ms.vopa_first_on) return;
  // Each map is held to what its quantity can be, as the project's own maps are.
  if (ms.moist_from_vopa_on == 1 &&
      (!receive_map(ms, ms.moist_from_vopa_path, ms.init_moisture,
                    "1 Can't open soil moisture exchange file %s for reading\n", ms.tool_mode) ||
       (porosity_known(ms) &&
        !moisture_fits_porosity(ms, ms.init_moisture, ms.moist_from_vopa_path, "MOIST_FROM_VOPA"))))
    return;
  if (ms.rough_from_vopa_on == 1 &&
      (!receive_map(ms, ms.rough_from_vopa_path, ms.dist_rough,
                    "1 Can't open roughness exchange file %s for reading\n", ms.tool_mode) ||
       !cell_values_in_range(ms, cell_quantity::manning_n, ms.dist_rough, ms.rough_from_vopa_path,
                             "ROUGH_FROM_VOPA")))
    return;
  if (ms.ksat_from_vopa_on == 1)
    receive_conductivity_map(ms, "1 Can't open Ksat exchange file %s for reading\n", ms.tool_mode);
}

}  // namespace kavro
