// The nutrient species among the run's constituents: the soil-pool partners
// of the species and the views that make each compartment's species the
// nutrient rows of the transport arrays, so the nutrients have one storage
// that the constituent transport moves.
#include <algorithm>

#include "framework/main_state.h"
#include "transport/nutrient_seams.h"
#include "transport/nutrient_setup.h"

namespace kavro {

// Pool label -> species: Ammonium -> NH4, Nitrate -> NO3, Organic Active
// Nitrogen -> ON, Mineral Solution Phosphorus -> DP, Organic Active
// Phosphorus -> OP.
const std::array<int, 13> pool_to_species = {-1, -1, nsm_nh4, nsm_no3, nsm_on, -1, -1, -1, nsm_dp, -1, nsm_op, -1, -1};
// Species -> pool label (offsets 9..12 name no species).
const std::array<int, 13> species_to_pool = {-1, 3, 2, 4, 10, 8, -1, -1, -1, -1, -1, -1, -1};

int nsm_partner_index(int first_nsm_constituent, int constituent, int to_pool) {
  const int r = constituent - first_nsm_constituent;
  if (constituent < first_nsm_constituent || r >= 13) return constituent;
  const int partner = to_pool ? species_to_pool[static_cast<size_t>(r)] : pool_to_species[static_cast<size_t>(r)];
  return partner < 0 ? -1 : first_nsm_constituent + partner;
}

int soil_destination_row(const main_state& ms, int i) {
  const int t = i >= 1 && i <= ms.constituent_type.size() ? ms.constituent_type[i] : 0;
  if (!ms.nutrients_on || (t != 2 && t != 3)) return i;
  return nsm_partner_index(ms.first_nsm_constituent, i, 1);
}

void nsm_share_dispersion_rows(checked_array_2d<double>& table, long first, long cols) {
  if (table.size() < first) table.add_rows(first - table.size(), cols);
  if (table.size() != first) return;  // the nutrient rows exist already
  double* shared[nsm_species_count] = {};
  for (double*& r : shared) r = table[first];
  // attach_rows reads source[1..n].
  table.attach_rows(nsm_species_count - 1, shared);
}

void nsm_attach_overland_rows(main_state& ms) {
  if (ms.nsm == nullptr || ms.first_nsm_constituent < 1) return;
  nsm_overland& ov = ms.nsm->overland;
  const long first = ms.first_nsm_constituent;
  ov.first_species_row = ms.first_nsm_constituent;
  for (int e = 0; e < nsm_species_count; ++e) {
    ov.species[static_cast<size_t>(e)].conc = ms.ov_constituent_conc[first + e];
    ov.species[static_cast<size_t>(e)].mass = ms.ov_constituent_mass[first + e];
    ov.species[static_cast<size_t>(e)].maxconc = ms.ov_con_maxconc[first + e];
  }
  ov.dispersion = ms.ov_disp_table[first];
}

namespace {

// At least `rows` rows of at least `cols` columns, the old cells kept.
void grow_rows(dmat& m, long rows, long cols) {
  rows = std::max(rows, m.size1());
  cols = std::max(cols, m.size2());
  if (!m.empty() && rows == m.size1() && cols == m.size2()) return;
  dmat fresh(m.name());
  fresh.allocate(rows, cols);
  if (!m.empty())
    for (long i = 0; i <= m.size1(); ++i) std::copy_n(m[i], m.size2() + 1, fresh[i]);
  m = std::move(fresh);
}

}  // namespace

void nsm_attach_channel_rows(main_state& ms) {
  if (ms.nsm == nullptr || ms.first_nsm_constituent < 1 || ms.channel_on == 0) return;
  const long first = ms.first_nsm_constituent;
  const long rows = std::max<long>(ms.n_constituents, first + nsm_species_count - 1);
  for (dmat* m : {&ms.chan_node_conc, &ms.chan_node_mass, &ms.chan_disp}) grow_rows(*m, rows, ms.node_link_dim);
  // One dispersion for the nine species: their rows of chan_disp are the
  // first one's storage.
  for (long r = first + 1; r < first + nsm_species_count; ++r) ms.chan_disp.rows()[r] = ms.chan_disp[first];
  nsm_stream& st = ms.nsm->stream;
  for (int e = 0; e < nsm_species_count; ++e) {
    st.species[static_cast<size_t>(e)].conc = ms.chan_node_conc[first + e];
    st.species[static_cast<size_t>(e)].mass = ms.chan_node_mass[first + e];
  }
  st.dispersion = ms.chan_disp[first];
  if (ms.n_lakes < 1) return;
  for (dmat* m : {&ms.lake_conc, &ms.lake_mass}) grow_rows(*m, rows, ms.n_lakes);
  nsm_lake& lk = ms.nsm->lake;
  for (int e = 0; e < nsm_species_count; ++e) {
    lk.species[static_cast<size_t>(e)].conc = ms.lake_conc[first + e];
    lk.species[static_cast<size_t>(e)].mass = ms.lake_mass[first + e];
  }
}

}  // namespace kavro
