// The nutrient pools of the soil layers and their exchange with the surface
// water.
//
// With the nutrient model and the soil-layer constituents both on, every
// cell and soil layer holds thirteen pools of carbon, nitrogen and
// phosphorus (grams). Their amounts are the soil_mass planes of the nutrient
// constituent rows, so the soil constituent step moves them; the exchange
// offers the top layer of five pools to their partner species in the
// surface water.
#pragma once

#include <array>

#include "framework/checked_array.h"
#include "framework/one_based.h"

namespace kavro {

struct main_state;

inline constexpr int nsm_pool_count = 13;  // soil pools, labels 0..12

// One soil pool: its amount per cell and layer (g), row c = cell c,
// cells 1..n_layers the layers from the top.
struct nsm_soil_pool {
  checked_array_2d<double> amount{"nsm_soil_pool_amount"};
};

// Km (entries 0..5) and Koc (6..11) of NO2, NO3, NH4, ON, OP, DP for one cell.
using nsm_km_koc_record = std::array<double, 12>;

struct nsm_soil {
  // Groups in storage order.
  std::array<nsm_soil_pool, 2> carbon;      // Organic Active Carbon, Organic Stable Carbon
  std::array<nsm_soil_pool, 5> nitrogen;    // Ammonium, Nitrate, Organic Fresh N, Organic Active N, Organic Stable N
  std::array<nsm_soil_pool, 6> phosphorus;  // Organic Fresh, Organic Active, Organic Stable, Mineral Active,
                                            // Mineral Stable, Mineral Solution Phosphorus
  // Entry p + 1 is the row table of the amount of the pool with label p (label order, not storage order);
  // null before sizing.
  std::array<double**, nsm_pool_count + 1> pools{};
  // [cell] Km and Koc of the cell; empty until a Km or Koc table is copied.
  checked_array<nsm_km_koc_record> km_koc_cells{"km_koc_cells"};
  // [cell] the six columns of the tables NSM_SOIL_KM and NSM_SOIL_KOC as read.
  std::array<dvec, 6> nsm_soil_km_cols;
  std::array<dvec, 6> nsm_soil_koc_cols;
  int n_cells = 0;   // cells sized
  int n_layers = 0;  // soil layers sized
};

// Sizes the thirteen pools to n_cells rows of n_layers layers, all zero, and
// fills `pools`.
void nsm_soil_alloc(nsm_soil& soil, int n_cells, int n_layers);

// The pool with label `label` (0..12), in storage order.
nsm_soil_pool& nsm_soil_pool_of(nsm_soil& soil, int label);

// Sizes the run's soil compartment and adds its thirteen pools, in label
// order, as the soil_mass planes of the nutrient rows first_nsm_constituent
// + 0..12 (soil_mass must then hold first_nsm_constituent - 1 planes).
void nsm_soil_attach(main_state& ms);

// Copies per-cell `values` (cells 1..n_cells) into the top layer of the
// pool with label `label`.
void copy_param_records(nsm_soil& soil, int label, const double* values);
// Copies the Km columns into values 1..6 and the Koc columns into values
// 7..12 of each cell's record, making the records at the first copy.
void nsm_soil_link_params_a(nsm_soil& soil);
void nsm_soil_link_params_b(nsm_soil& soil);

// The amount (g) a pool offers its partner species at one exchange: rain of
// depth P (m) flushing the top layer's pore water of depth W (m) carries
// x = a (1 - exp(-P / W)) of the amount a not yet offered. No rain moves
// nothing, the pool never gives more than a, and two exchanges over the
// halves of an interval give what one over the whole does.
double nsm_exchange_limit(double a, double P, double W);

using nsm_exchange_limit_fn = double (*)(double a, double P, double W);

// The exchange over the cells with the limit function `limit` over `days`
// under the rain rates `rain_rate` (mm/h): each of the five partner pairs
// offers x = limit(a, P, W), within 0 and a, to ov_uptake_cell_mass of the
// species and books it in soil_to_ov_mass of the pool; a is the pool's
// top-layer amount less the pending soil_to_ov_mass, P the cell's rain over
// the interval (m), W the mixing layer depth times the top layer's porosity
// (m). Bitwise the same for any thread count.
void nsm_soil_exchange_cells(main_state& ms, double days, const dvec& rain_rate, nsm_exchange_limit_fn limit);

}  // namespace kavro
