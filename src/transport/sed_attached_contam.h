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
// Erosion source, face transport, settling and (without channels) the outlet
// loss of the attached mass of constituent i over one interval.
void sed_contam_exchange(main_state& ms, int i);

}  // namespace kavro
