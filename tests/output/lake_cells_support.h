// Two lakes over the first cells of a small main_state, for the outputs that
// read a lake's water on its cells.
#pragma once

#include "framework/main_state.h"

namespace kavro {

// A channel lake at 100.6 m over cell 1 and an overland lake at 100.25 m
// over cells 2 and 3, the lake arrays sized for `cells` cells.
inline void put_two_lakes(main_state& ms, long cells) {
  ms.lakes_on = 1;
  ms.lake_mask.allocate(cells);
  ms.lake_elev.allocate(1);
  ms.lake_mask[1] = 1;
  ms.lake_elev[1] = 100.6;
  ms.overland_lake_on = 1;
  ms.n_olakes = 1;
  ms.oland_lake_new.allocate(cells);
  ms.olake_table.allocate(1);
  ms.oland_lake_new[2] = ms.oland_lake_new[3] = 1;
  ms.olake_table[1].level = 100.25;
}

}  // namespace kavro
