// The infiltration step (declared with the other loop steps in
// subsurface_steps.h) and its exfiltration pass.
#pragma once

namespace kavro {

struct main_state;

// The infiltration method whose soil drives the exfiltration.
enum class exfil_method { redistribution, multi_layer, richards };

// Groundwater standing above the ground seeps onto the surface of every cell
// that may exfiltrate (yes_exfil), and, with groundwater simulated, ponds over
// a lower water table leak into the ground; `elapsed_s` seconds, cells in
// order. Books gw_exfil_depth, vol_exfil_total and the held-depth totals.
void exfiltration_pass(main_state& ms, exfil_method method, double elapsed_s);

// Books the depth each cell's soil took in since the last booking
// (cum_infil over cum_infil_prev, cells in order): the run's infiltration
// total and depth map, the soil zone and the lumped models that take it at
// their next step, the overland constituents that leave with it.
void book_increments(main_state& ms);

// Where the water a storage unit lets through its floor goes.
enum class seepage_sink { soil, aquifer, run_outflow };

// With groundwater simulated it recharges the aquifer under the unit; under
// a Green-Ampt method it is the infiltration of the unit's cell; with
// neither (or under soils the seepage cannot join) it leaves the run.
seepage_sink unit_seepage_sink(const main_state& ms);

// `volume` (m3) seeping from a storage unit on cell j, handed to the sink of
// the run; returns the sink.
seepage_sink take_unit_seepage(main_state& ms, long j, double volume);

}  // namespace kavro
