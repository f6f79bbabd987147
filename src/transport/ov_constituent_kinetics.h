// The parts of the overland constituent kinetics, one constituent over all
// cells each, and the run-owned work vectors of the overland constituent steps.
#pragma once

namespace kavro {

struct main_state;

// Rain load of `secs` seconds on every cell that takes it (g): into the
// surface mass and the pending rain load.
void precip_constituent_load(main_state& ms, int i);
// Mass carried down by the water infiltrated since the last call; a surface
// dried by infiltration hands all its mass to the soil.
void soil_layer_mass_update(main_state& ms, int i);
// Exchange of `secs` seconds between the top soil layer (or the land store)
// and the surface water, gathered in ov_uptake_cell_mass.
void soil_surface_exchange(main_state& ms, int i, double secs);
// First-order decay of `secs` seconds, gathered in ov_decay_cell_mass.
void ov_first_order_decay(main_state& ms, int i, double secs);
// Mass of every constituent that the lateral volume v (m3, positive from the
// cell into the channel) of grid-stream entry e of stream cell g carries,
// booked as the water crosses the bank: at the cell's concentration before it
// lost that water (or the node's, for water spilling onto the cell), into the
// node's lateral mass and the cell's pending loss to the stream. Entries on
// lakes, structures and captured links and lake cells carry none.
void grid_stream_mass_exchange(main_state& ms, long g, long e, double v);
// Mass of constituent i that the cells owed the channels and could not give
// (short[k], g, for cell k: the cell held less when its pending loss was
// taken), taken back from the lateral mass of the nodes the cell feeds, in
// proportion to each node's share of the cell. short[] is emptied.
void return_stream_shortfall(main_state& ms, int i, double* short_mass);
// Mass of constituent i (g) that left the cells for the channels with its
// water since the last transport step, not yet taken out of the cell masses.
double stream_mass_pending(const main_state& ms, int i);
// Cells whose soil takes the rain load, the infiltrated mass and the layer
// step: every cell but those of a channel lake (unless just flooded) and
// those the last lake extent update removed. Cells under an overland lake
// take them like any other.
bool soil_takes_surface_mass(const main_state& ms, long k);
// Cells where the soil and the surface water exchange dissolved mass: the
// surface budget must take the exchange and the soil step pay it, so not a
// channel-lake cell (its water is the lake's) nor one whose soil sits out
// the step.
bool soil_exchanges_with_surface(const main_state& ms, long k);
// Water depth (m) of the top constituent soil layer of cell k.
double top_layer_water_depth(const main_state& ms, long k);
// Sizes the work vectors of the overland constituent steps once per run.
void size_constituent_work(main_state& ms);

}  // namespace kavro
