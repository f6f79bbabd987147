// The overland sediment step that the overland routing step calls.
#pragma once

namespace kavro {

struct main_state;

// Overland erosion, deposition and transport by size class for one overland
// step of `dt` seconds, after the routing moved the water.
void ov_sediment_transport(main_state& ms, double dt);
// The routing step's bookkeeping after it: net deposits into ov_qsvol (and,
// with ADJUST_ELEV, into the cell elevations); the step's eroded and
// deposited volumes cleared unless sediment-attached contaminants read them.
void book_overland_sediment_step(main_state& ms);
// With ADJUST_ELEV, cell k's ground moves by `volume` m3 of net deposit
// (negative: erosion, or a deposit the channel took). A lake's bed keeps its
// ground: the lake's water is its level over that ground, and a bed moved
// under it would move water no book counts.
void move_ground_by_sediment(main_state& ms, long k, double volume);

}  // namespace kavro
