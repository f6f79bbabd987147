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
// The solvers' lake faces give no more than that.
void olake_start_routing(main_state& ms);

// Books on lake L the volume v (m3, positive into the lake) that one face
// carries between the lake and a cell outside it in a pass. An outflow is
// first cut to what the lake still holds above its initial level in this
// call; returns the share of the face's flow kept (1 unless it was cut).
// Called from the serial booking of a pass, before the update that applies
// the face, so the neighbour receives only what the lake gave.
double book_olake_face(main_state& ms, int L, double v);

// Sorts (key, cell) pairs by key, then cell, and drops repeated entries.
void sort2(std::vector<std::pair<double, int>>& entries);

}  // namespace kavro
