// Overland lakes: ponds on the grid with one flat level that grow over the
// neighbouring cells as they fill and give the added cells up as they fall.
#pragma once

#include <utility>
#include <vector>

namespace kavro {

struct main_state;

// Level, volume, cell count and cells of every overland lake from the volume
// each received since the last update (step_inflow).
void olake_extent(main_state& ms);

// At the start of an overland routing call: each lake's water above its
// initial level over its present cells, its inflow booked since the last
// lake step included (olake_available), and no face volume yet (olake_dv).
// The solvers' lake faces give no more than that. Each overland lake's open
// area and level, and each channel lake's area, level and volume, are taken
// here too, for the faces between lakes; the face loops only read them.
void olake_start_routing(main_state& ms);

// Books on lake L the volume v (m3, positive into the lake) that one face
// carries between the lake and a cell outside it in a pass. An outflow is
// first cut to what the lake still holds above its initial level in this
// call; returns the share of the face's flow kept (1 unless it was cut).
// Called from the serial booking of a pass, before the update that applies
// the face, so the neighbour receives only what the lake gave.
double book_olake_face(main_state& ms, int L, double v);

// Books the volume v >= 0 (m3) that one face carries in a pass from the
// lake of key `from` to the lake of key `to` (an overland lake E as E, a
// channel lake L as -L: overland_grid_view::lake_key), once and against both
// lakes, in the serial booking of the pass before the update. The face
// carries no more than levels the two lakes, each at its level as the
// call's faces have moved it so far over its area (olake_area,
// clake_face_area), nor more than the giver holds: an overland lake above
// its initial level, a channel lake at all. Returns the volume carried.
double book_two_lake_face(main_state& ms, int from, int to, double v);

// Sorts (key, cell) pairs by key, then cell, and drops repeated entries.
void sort2(std::vector<std::pair<double, int>>& entries);

}  // namespace kavro
