// Contaminant mass attached to the fine suspended sediment of the overland
// flow: one constituent at a time over all cells.
#pragma once

#include "framework/one_based.h"

namespace kavro {

struct main_state;

// Suspended concentration of every class on each wet cell (from the volumes
// in `susp_vol`, [cell][class]), the share of constituent i attached to each
// fine class, its attached concentration and the dissolved share.
void ov_fraction_dissolved(main_state& ms, int i, const dmat& susp_vol);
// Attached mass (g) per m3 of fine soil in the top soil layer of cell k:
// the layer's sorbed mass of constituent i spread over the fine share of its
// solids. Negative when the cell has no fine soil or no mixing layer.
double soil_sorbed_conc(const main_state& ms, int i, long k);
// Attached mass of constituent i (g) that fine soil leaving the top layer of
// cell k can still take: the layer's mass as of the last soil step plus what
// settled on it (or was taken from it) since.
double soil_store_left(const main_state& ms, int i, long k);
// Erosion source, face transport, settling and (without channels) the outlet
// loss of the attached mass of constituent i over one interval.
void sed_contam_exchange(main_state& ms, int i);

}  // namespace kavro
