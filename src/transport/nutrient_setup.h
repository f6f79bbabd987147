// Set-up of the nutrient sub-model: its aquatic environment, its overland,
// stream and lake compartments and parameters, and the nutrient species
// among the constituents.
#pragma once

#include "framework/checked_array.h"

namespace kavro {

struct main_state;

// Reads the aquatic-environment file of the nutrient model and its cell ID map.
void read_aquatic_env(main_state& ms);
// Sizes the overland nutrient compartment per cell.
void nsm_overland_alloc(main_state& ms);
// Grows every per-constituent array of the run by `count` constituents
// (nutrient_flag: the nine species and, with soil constituents, four more).
void add_constituents(main_state& ms, int count, int n_cells, int nutrient_flag, int flag_b);
// Overland nutrient parameters and initial values.
void assign_nsm_ov_params(main_state& ms);
// Groundwater nutrient tables of the mapping table.
void read_nsm_gw_tables(main_state& ms);
// Hands the overland compartment its row, cell size and pH.
void nsm_overland_set_refs(main_state& ms);
// Soil nutrient parameters of the soil-layer constituents.
void assign_nsm_soil_params(main_state& ms);

// Adds row `first` of `table` (when missing) and makes the next eight rows
// that same storage: the nine species share one dispersion.
void nsm_share_dispersion_rows(checked_array_2d<double>& table, long first, long cols);
// The overland species become views of their rows of ov_constituent_conc,
// ov_constituent_mass, ov_con_maxconc and ov_disp_table.
void nsm_attach_overland_rows(main_state& ms);
// The stream and lake species become views of their rows of chan_node_conc,
// chan_node_mass, chan_disp, lake_conc and lake_mass (grown to hold them
// when the channel constituent set-up left them short).
void nsm_attach_channel_rows(main_state& ms);

// Channel set-up, before the channel constituent arrays: the stream and lake
// compartments are sized; with channels the nutrients switch the channel
// constituent transport on.
void nsm_channel_alloc(main_state& ms);
// Channel set-up, after the channel constituent arrays: views, sizes, the
// stream ID map of the aquatic environment and the stream parameters.
void nsm_channel_setup(main_state& ms);
// Stream nutrient initial values and the stream tables.
void assign_nsm_stream_params(main_state& ms);
// Reads the stream ID map of the aquatic environment into node_ids.
void read_aquatic_stream_map(main_state& ms);

}  // namespace kavro
