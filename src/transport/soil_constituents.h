// Constituents in the soil layers: the layer water contents and the layer
// transport of one constituent at one cell.
#pragma once

#include "framework/main_state.h"
#include "transport/constituent_math.h"

namespace kavro {

// Water content of layer k (of `layers`) of cell j under Green-Ampt with
// redistribution, from the two soil-moisture zones and the water table.
double layer_water_content(const main_state& ms, long j, int k, int layers);
// Water content and saturated content of the constituent layers of cell j
// under the layered soil, from the two soil-water zones and the water table.
void layer_moisture_from_depth(main_state& ms, long j);
// The water content of every constituent soil layer into soil_layer_theta
// (and the saturated content into soil_layer_thetas under the layered soil).
void fill_layer_moisture_table(main_state& ms);
// Depth (m) of the top soil layer of cell k: the mixing layer, or under the
// layered soil without one the soil type's first layer. Inline, as the
// per-cell exchange loops ask it of every cell.
inline double top_soil_layer_depth(const main_state& ms, long k) {
  if (ms.multi_layer_ga_on && ms.mixing_layer_depth_cm <= tiny_amount)
    return ms.soil_type_table[ms.soiltype[k]].layer_depth[1] / 100.0;
  return ms.mixing_layer_depth_cm / 100.0;
}
// Porosity of the top soil layer of cell k.
inline double top_soil_layer_porosity(const main_state& ms, long k) {
  if (ms.multi_layer_ga_on) return ms.soil_type_table[ms.soiltype[k]].layer_porosity[1];
  return ms.porosity[k];
}
// Moves constituent c between the surface, the layers of cell j and
// groundwater with the step's water fluxes; budget terms to terms[t * stride].
void soil_cell_update(main_state& ms, int c, long j, double* terms, long stride);

}  // namespace kavro
