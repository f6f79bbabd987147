// What a per-cell soil or surface value may physically be, checked where its
// map is read: a map of the project, a map of the mapping table, or a map the
// host's co-run model hands over, at the start or between events. A value no
// soil or surface can have (a conductivity below 0 pumps water out of the
// ground) stops the run, naming the map, the cell and the value.
#pragma once

#include <string>

#include "framework/one_based.h"

namespace kavro {

struct main_state;

// "cell 83 (row 3, column 1)": an active cell as messages name it.
std::string cell_place(const main_state& ms, long i);

// The per-cell quantities with a physical range, in the units of their maps.
enum class cell_quantity {
  conductivity_cm_per_h,   // saturated hydraulic conductivity: 0 or more (0 is an impervious cell)
  capillary_head_cm,       // capillary (suction) head at the wetting front: 0 or more
  porosity,                // pore volume share of the soil: above 0, at most 1
  pore_index,              // pore-size distribution index: above 0
  residual_moisture,       // water the soil never gives up: 0 or more, below the cell's porosity
  manning_n,               // overland Manning n: above 0
  albedo,                  // share of the sunlight the ground reflects: 0 to 1
  vegetation_height_m,     // vegetation height: 0 or more
  transmission,            // share of the sunlight the vegetation lets through: 0 to 1
  canopy_resistance,       // canopy resistance to transpiration: 0 or more
  concentration_g_per_m3,  // a dissolved or carried concentration: 0 or more
  carbon_fraction,         // organic-carbon fraction of the carried matter: 0 to 1
  dispersion_coefficient,  // dispersion coefficient: 0 or more
  aquifer_conductivity,    // aquifer conductivity (cm/h): 0 or more
  aquifer_porosity,        // aquifer porosity: above 0, at most 1
  ground_elevation_m,      // ground elevation: above -9999 m, the no-data value of elevation rasters
};

// True when the value of every active cell in `values` lies within the
// range of `q`, the values as the map gave them (before any conversion of
// units). Otherwise prints the first cell that does not (its number, row,
// column and value), where the values came from (`from`, read by card
// `card`) and how many cells are outside, stops the run (code 4000,
// reported) and returns false. A residual moisture is measured against the
// porosity of its cell.
bool cell_values_in_range(const main_state& ms, cell_quantity q, const dvec& values, const std::string& from,
                          const char* card);

// What the value is when it lies outside the range of `q` ("outside 0 to
// 1"), for a message; nullptr when it lies within. For quantities whose
// range does not depend on the cell (not the residual moisture).
const char* out_of_range(cell_quantity q, double value);

// The initial soil moisture of a single-layer soil lies between 0 and the
// porosity of its cell: water above the porosity has no room in the soil,
// water below 0 does not exist.

// True when every active cell has 0 <= init_moisture <= porosity. Otherwise
// prints the first cell that does not (its number, row, column, both values
// and where the moisture came from), stops the run (code 4000, reported)
// and returns false.
bool initial_moisture_fits_porosity(const main_state& ms);

// The same for the moisture map `theta` read from `from` by card `card`
// (a soil-moisture hotstart, a moisture exchange map): false after the same
// refusal.
bool moisture_fits_porosity(const main_state& ms, const dvec& theta, const std::string& from,
                            const char* card);

}  // namespace kavro
