// Gridded and link/node outputs of the nutrient sub-model: per species the
// overland mass and concentration maps and the stream mass and
// concentration link/node files, and the overland and channel totals.
#pragma once

#include <string_view>

namespace kavro {

struct main_state;

// Dataset id and name of a species' overland map (species 0..8; column 1
// mass, 2 concentration); id 0 and an empty name outside that range.
struct nsm_map_dataset {
  int id;
  std::string_view name;
};
nsm_map_dataset nsm_species_map_dataset(int species, int column);

// Dataset ids and names of the overland totals.
inline constexpr int nsm_total_ov_n_id = 1055;
inline constexpr int nsm_total_ov_p_id = 1056;

// Link/node kinds of the stream outputs: species s (0..8) mass s + 8 and
// concentration s + 17; the totals 28 (N), 29 (Kjeldahl N), 30 (P).
inline constexpr int nsm_link_kind_mass = 8;
inline constexpr int nsm_link_kind_conc = 17;
inline constexpr int nsm_link_kind_total_n = 28;
inline constexpr int nsm_link_kind_total_kn = 29;
inline constexpr int nsm_link_kind_total_p = 30;

// Start-up (nutrients on): makes the 9 x 2 writer tables of the overland and
// stream groups, configures and opens the writers of every switched-on
// species output and of the total cards. A file that cannot be created is
// reported by its writer; the other outputs still open.
void open_nsm_outputs(main_state& ms);
// End of run: the nutrient map datasets get their end marker and close.
void close_nsm_outputs(main_state& ms);

}  // namespace kavro
