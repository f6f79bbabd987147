// The part of the nutrient sub-model that the project cards fill.
//
// The card NUTRIENTS creates the model object; the nutrient cards that follow
// it name its aquatic-environment file, its initial values and its outputs.
// The transport subsystem builds the compartments, writers and kinetics of
// the object around these inputs.
#pragma once

#include <array>
#include <memory>
#include <string>

#include <vector>

#include "framework/file_wrapper.h"
#include "framework/one_based.h"
#include "output/map_writers.h"
#include "transport/nutrient_soil.h"
#include "transport/nutrient_compartments.h"

namespace kavro {

inline constexpr int nsm_ov_input_count = 12;  // the nine species, DOC_INIT, DOC_FOC, DISPERSION

// How an initial value was given on its card.
enum nsm_input_kind : int {
  nsm_input_none = 0,     // card not given
  nsm_input_map = 1,      // the card named a map file
  nsm_input_table = 2,    // the card had no value: take the mapping table
  nsm_input_uniform = 3,  // the card gave a number: uniform value
};

inline constexpr int nsm_aquatic_slots = 52;  // values of one aquatic environment record

struct nsm_aquatic_env {
  std::string file_name;    // aquatic-environment file (card AQ_ENV)
  std::string ov_map_name;  // ID map of the cells (line OV_MAP), empty until read
  std::string st_map_name;  // ID map of the stream links (line ST_MAP), empty until read
  int num_ids = 0;          // records of the file (line NUM_IDS)
  std::vector<std::array<double, nsm_aquatic_slots>> params;  // [ID 1..num_ids] records, entry 0 unused
  int cell_count = 0;       // active cells when the cell ID map was read
  ivec cell_ids{"cell_ids"};  // [cell 1..cell_count] record ID of each cell
  imat node_ids{"node_ids"};  // [node 1..MAXNODES][link 1..LINKS] record ID of each stream node (1 until ST_MAP is read)
};

// One group of per-species outputs: on/off and the file name of each species,
// and for the hydrograph outputs the species' concentration and mass files
// (name + ".conc", name + ".mass"), created by the run-file opening. The
// overland group writes through `map_writers` and its two totals, the stream
// group through `link_writers` and its three totals: rows 1..9 by species,
// column 1 mass, column 2 concentration (made at start-up, also when no
// species output is on).
struct nsm_output_group {
  std::array<int, nsm_species_count> out_on{};
  std::array<std::string, nsm_species_count> out_name;
  std::array<file_wrapper, nsm_species_count> conc_files;
  std::array<file_wrapper, nsm_species_count> mass_files;
  checked_array_2d<map_dataset_writer> map_writers{"nsm map writers"};
  checked_array_2d<linknode_writer> link_writers{"nsm link writers"};
  map_dataset_writer total_n_map;   // card TOTAL_OV_N
  map_dataset_writer total_p_map;   // card TOTAL_OV_P
  linknode_writer total_n_link;     // card TOTAL_CHAN_N
  linknode_writer total_kn_link;    // card TOTAL_CHAN_KN
  linknode_writer total_p_link;     // card TOTAL_CHAN_P
};

struct nsm_model {
  int cell_count = 0;  // active cells, stored by the grid set-up
  nsm_aquatic_env aquatic_env;
  nsm_overland overland;  // the species on the overland cells
  nsm_stream stream;      // the species in the stream nodes
  nsm_lake lake;          // the species in the channel lakes
  // Overland initial values (cards OV_INIT_NO2 .. OV_DISPERSION), by entry.
  std::array<int, nsm_ov_input_count> ov_input_kind{};
  std::array<std::string, nsm_ov_input_count> ov_input_file;
  std::array<double, nsm_ov_input_count> ov_input_value{};
  nsm_output_group map_outputs;  // cards OUT_OV_*: overland maps
  // Stream initial values (cards ST_INIT_NO2 .. ST_INIT_DO), by species.
  std::array<int, nsm_species_count> st_input_kind{};
  std::array<std::string, nsm_species_count> st_input_file;
  std::array<double, nsm_species_count> st_input_value{};
  nsm_output_group link_outputs;  // cards OUT_ST_*: stream link/node outputs
  nsm_output_group hyd_outputs;   // cards OUT_HYD_*: hydrograph outputs
  std::array<double, nsm_species_count> outlet_conc{};  // per species the concentration at the outlet (mg/L)
  std::array<double, nsm_species_count> outlet_mass{};  // per species the mass flux at the outlet (kg/s)
  nsm_soil soil;  // soil pools, sized when the soil-layer constituents are on
  double dmdt_in_total = 0;   // run total of the kinetics' mass gains, all species (kg)
  double dmdt_out_total = 0;  // run total of the kinetics' mass losses, all species (kg)
  // The rain-period clock the nutrient kinetics follow, set at the run start.
  double precip_period_start = 0;  // start of the current rain period (Julian)
  double precip_period_end = 0;    // end of the current rain period (Julian)
  double precip_interval = 0;      // rain-period length (s)
  double precip_period = 0;        // rain-period length (days)
};

// A new model with every kind and switch 0 and every name empty.
std::unique_ptr<nsm_model> nsm_model_init();

// The display name of species or water parameter `index` (pool_flag 0,
// index 0..11) or of soil pool `index` (pool_flag 1, index 0..12); empty for
// any other index.
std::string nsm_constituent_label(int index, int pool_flag);

// Soil nutrient constants of the cards NO2_KM .. DP_KOC: entries 0..5 the Km
// of NO2, NO3, NH4, ON, OP, DP; 6..11 the Koc of the same species.
struct nsm_km_koc {
  std::array<double, 12> values{};
};

struct main_state;

// Partners of the thirteen soil pools and the nine species (by offset from
// the first nutrient constituent; -1 for none).
extern const std::array<int, 13> pool_to_species;
extern const std::array<int, 13> species_to_pool;

// The soil-pool row (to_pool 1) or the species row (to_pool 0) partnered
// with constituent row `constituent`, -1 when it has none; a row outside the
// thirteen nutrient rows from `first_nsm_constituent` is returned unchanged.
int nsm_partner_index(int first_nsm_constituent, int constituent, int to_pool);
// The soil row that takes the surface mass of constituent row i when it
// infiltrates or is left behind on a cell that dried: a contaminant keeps its
// own row, a nutrient species goes to its partner pool, and -1 for a species
// without a pool (NO2, algae, CBOD, DO), whose mass is counted as infiltrated
// nutrient mass instead.
int soil_destination_row(const main_state& ms, int i);
// Nutrient exchange between the soil surface and the surface water over
// `days`, under rain of `rain_rate` mm/h: the layer water contents are
// refreshed, then the top-layer pools are offered to their species.
void nsm_soil_exchange_step(main_state& ms, double days, const one_based_vec<double>& rain_rate);

}  // namespace kavro
