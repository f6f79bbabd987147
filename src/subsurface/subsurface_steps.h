// Soil-water, groundwater and lumped-model steps of the time loop and their set-up.
#pragma once

namespace kavro {

struct main_state;

// Grid set-up of the saturated groundwater model.
void read_groundwater_setup(main_state& ms);
// The static flux table of GW_FLUXBOUNDTABLE (a count line, then "row col
// flux" lines in m3/day) into gw_static_flux; false after a refusal printed.
bool read_static_fluxes(main_state& ms);
// The well location list of the well-level output (a count line, then "row
// col" lines); false after a refusal printed.
bool read_well_locations(main_state& ms);
// Grid set-up of the Sacramento model.
void load_sacramento_params(main_state& ms);
// Grid set-up of the conceptual groundwater model.
void load_conceptual_gw_params(main_state& ms);
// Initial water table and aquifer bottom.
void read_water_table_maps(main_state& ms);
// Soil columns of the Richards infiltration.
void setup_richards_columns(main_state& ms);
// Initial soil, groundwater and snow states.
void init_soil_gw_snow_states(main_state& ms);
// The water of the soil-moisture zone at the run start (and, with an
// aquifer, of the soil below it), measured again after a hotstart's
// companion replaced the zone.
void measure_start_soil_zone(main_state& ms);
// A run continued from a groundwater hotstart opens its aquifer with the
// volume the other run closed with: its heads' volume and the water stored
// beyond it since the first run's start.
void open_groundwater_volume(main_state& ms);
// Infiltration by the chosen method.
void infiltration_step(main_state& ms);
// Soil-moisture accounting with evapotranspiration during events.
void event_et_step(main_state& ms);
// Sacramento soil-moisture accounting.
void sacramento_step(main_state& ms);
// Two-store conceptual groundwater model.
void conceptual_gw_step(main_state& ms);
// Two-dimensional saturated groundwater flow.
void groundwater_step(main_state& ms);

// Channel and lake exchange volumes left by the last interval (waiting in
// stream_gw_cell_vol and lake_source for the aquifer), split into the event
// and run totals by direction.
void book_last_exchanges(main_state& ms);

// Those volumes as book_last_exchanges will book them (m3): what the streams
// and lakes paid into the ground, and what they took from it, cell by cell.
struct pending_exchange {
  double chan_to_gw = 0.0, gw_to_chan = 0.0, lakes_to_gw = 0.0, gw_to_lakes = 0.0;
};
pending_exchange pending_exchanges(const main_state& ms);
// A run continuing another from its hotstart reads the exchange that run
// left waiting and booked at its end: its own first groundwater step books
// that exchange again, so its run totals open without it (the streams and
// lakes of this run did not pay it).
void open_books_after_pending_exchanges(main_state& ms);

// Whether what leaves the bottom of the soil columns (redistribution soil
// zone or Richards columns) leaves the run: so it does when no aquifer takes
// it in.
bool bottom_flux_leaves_run(const main_state& ms);
// Books what left the bottom of cell j's soil column since it was last
// booked (rich_bottom_flux, then zeroed) in a run without an aquifer: it
// leaves the run as downward flux and, with the two-store groundwater model,
// recharges that model's stores.
void book_bottom_flux_out(main_state& ms, long j);
// The water that left the bottom of the soil columns since it was last
// booked (rich_bottom_flux, cm per cell), as a volume (m3).
double pending_bottom_flux(const main_state& ms);

// Books `v` m3 that the soil evaporated into the run's total and into the
// hour's, which the next hourly averages turn into the basin's actual rate.
void book_evaporation(main_state& ms, double v);

// Books `v` m3 that percolated out of the soil of cell j into the aquifer:
// downward flux, and recharge or, over a held head, flux across the bounds.
void book_percolation(main_state& ms, long j, double v);
// Books what the cells of held heads gave the surface by exfiltration and
// the tiles since the aquifer's last step (gw_exfil_depth, vol_tile_grid,
// then zeroed): water that entered the run across the bounds.
void book_held_head_withdrawals(main_state& ms);
// Storage coefficient of the aquifer under cell j (fraction), with which a
// water table above the ground drains onto the surface.
double gw_storage_coefficient(const main_state& ms, long j);

}  // namespace kavro
