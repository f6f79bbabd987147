// Sizing of the nutrient water compartments and their derived totals.
//
// Un-ionised ammonia follows the ammonium equilibrium NH4+ <-> NH3 + H+:
// with the molar ammonium concentration c = M / 18.039 / V (mol/m3), the
// un-ionised mass is c Ka / [H+] x 17.031 x V. Volumes below 1e-4 m3 and
// molar concentrations below the floor of the compartment (1e-7 on cells
// and lakes, 1e-8 in stream nodes) give none.
#include "transport/nutrient_compartments.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/alloc.h"
#include "framework/event_volumes.h"

namespace kavro {

namespace {

// The two molar masses differ by the hydrogen ion given up (18.039 - 17.031 = 1.008), so the
// conversion has to go through moles, not grams.
constexpr double nh4_molar_mass = 18.039;  // g/mol
constexpr double nh3_molar_mass = 17.031;  // g/mol
// Keeps the division by volume away from zero on dry elements; on a 10 m cell (100 m2) it
// corresponds to a depth of 1e-6 m.
constexpr double least_volume = 1e-4;      // m3
constexpr double cell_floor = 1e-7;        // mol/m3, overland cells and lakes
constexpr double node_floor = 1e-8;        // mol/m3, stream nodes

// Temperature and ka are set together because ka is not recomputed later; changing water_temp
// alone would leave the ammonia on the old constant.
void set_chem(nsm_water_chem& c, double water_temp) {
  c.water_temp = water_temp;
  c.ka = nsm_ammonium_ka(water_temp);
}

// h_ion is a divisor in unionized and stays 0 until this runs. In each compartment the set-up call
// that sets the pH also sizes nh3 or sets nx, so the ammonia loops visit no element before then.
void set_ph(nsm_water_chem& c, double ph) {
  c.ph = ph;
  c.h_ion = std::pow(10.0, -ph);
}

// Example: 18.039 g of ammonium in 1 m3 is 1 mol/m3; at 25 degrees and pH 7.2, ka / h_ion is about
// 5.67e-10 / 6.31e-8 = 0.00899, giving about 0.153 g. The ammonium mass is not reduced by this
// amount.
double unionized(const nsm_water_chem& c, double nh4_mass, double volume, double floor) {
  if (volume < least_volume) return 0.0;
  const double molar = nh4_mass / nh4_molar_mass / volume;
  if (molar < floor) return 0.0;
  // The volume cancels against the one inside molar, so above the two cut-offs the result depends
  // only on the ammonium mass and the chemistry.
  return molar * c.ka / c.h_ion * nh3_molar_mass * volume;
}

// A species whose view is not attached counts as zero mass, so the totals can be formed without
// it.
double mass_of(const nsm_constituent& s, long k) { return s.mass ? s.mass[k] : 0.0; }

// Lakes whose totals exist (none before nsm_lake_set_params sized them).
long lake_count(const nsm_lake& lk) {
  // Slot 0 is unused, hence the minus one. The cast comes first so that an empty vector gives -1
  // and the loops do not run, where an unsigned subtraction would wrap.
  return std::min<long>(lk.n_lakes, static_cast<long>(lk.nh3.size()) - 1);
}

// Calls f(node, link, element) for the computational nodes of every link.
template <class F>
void for_each_node(const nsm_stream& st, F f) {
  if (st.nx == nullptr) return;
  // Link types are not consulted. With a stride of 11, node 3 of link 2 is element 3 + 2 * 11 =
  // 25.
  for (int l = 1; l <= st.n_links; ++l)
    for (int j = 1; j <= (*st.nx)[l]; ++j) f(j, l, static_cast<long>(j) + static_cast<long>(l) * st.stride);
}

}  // namespace

// Ka rises with temperature: about 3.96e-10 at 20 degrees and 5.67e-10 at 25.
double nsm_ammonium_ka(double temp_c) { return std::pow(10.0, -(0.09018 + 2729.92 / (temp_c + 273.15))); }

void nsm_overland_alloc(nsm_overland& ov, int n_cells, const dvec& depth, double dx, double water_temp) {
  std::printf("Allocating memory for overland NSM...");
  ov.n_cells = n_cells;
  ov.dmdt_in = ov.dmdt_out = 0.0;
  ov.dx = dx;
  ov.cell_area = dx * dx;
  // Only the address is kept, so the depth vector must outlive the compartment; later ammonia
  // calls read its current values.
  ov.depth = &depth;
  const size_t n = static_cast<size_t>(n_cells) + 1;
  ov.doc.assign(n, 0.0);
  ov.doc_foc.assign(n, 0.0);
  set_chem(ov.chem, water_temp);
  ov.total_n.assign(n, 0.0);
  ov.total_p.assign(n, 0.0);
  std::printf("Done\n");
}

// Must follow nsm_overland_alloc, whose cell count sizes nh3 here.
void nsm_overland_set_refs(nsm_overland& ov, int first, double dx, double ph) {
  ov.first_species_row = first;
  ov.dx = dx;
  ov.cell_area = dx * dx;
  set_ph(ov.chem, ph);
  ov.nh3.assign(static_cast<size_t>(ov.n_cells) + 1, 0.0);
}

void nsm_stream_alloc(nsm_stream& st, int links, int maxnodes, const dmat& area, const dvec& chan_dx,
                      double water_temp) {
  std::printf("Allocating memory for NSM Streams...");
  st.n_links = links;
  st.stride = maxnodes + 1;
  st.area = &area;
  st.chan_dx = &chan_dx;
  // Link 0 and node 0 have slots too: 2 links of 10 nodes need 3 * 11 = 33, and the last element
  // is 10 + 2 * 11 = 32.
  const size_t n = static_cast<size_t>(links + 1) * static_cast<size_t>(maxnodes + 1);
  st.doc.assign(n, 0.0);
  st.doc_foc.assign(n, 0.0);
  set_chem(st.chem, water_temp);
  std::printf("Done\n");
}

// Needs the stride and link count from nsm_stream_alloc. Setting nx is what lets for_each_node
// visit nodes, so the tables it writes are sized in the same call.
void nsm_stream_set_sizes(nsm_stream& st, const ivec& nx, const ivec& ltype, int first, double ph) {
  st.nx = &nx;
  st.ltype = &ltype;
  st.first_species_row = first;
  set_ph(st.chem, ph);
  for (dmat* m : {&st.total_n, &st.total_p, &st.total_kn, &st.nh3})
    alloc_dmat_zero(*m, st.stride, st.n_links, "nsm stream total");
}

void nsm_lake_alloc(nsm_lake& lk, int n_lakes, const dvec& volume, double water_temp) {
  std::printf("Allocating memory for NSM Lakes...");
  lk.n_lakes = n_lakes;
  lk.volume = &volume;
  set_chem(lk.chem, water_temp);
  std::printf("Done\n");
}

// Run after nsm_lake_alloc, since n_lakes gives the vector lengths; until then lake_count keeps
// the lake totals from touching any element.
void nsm_lake_set_params(nsm_lake& lk, int first, double ph) {
  lk.first_species_row = first;
  set_ph(lk.chem, ph);
  const size_t n = static_cast<size_t>(lk.n_lakes) + 1;
  for (std::vector<double>* v : {&lk.total_p, &lk.total_n, &lk.total_kn, &lk.nh3}) v->assign(n, 0.0);
}

const std::vector<double>& nsm_overland_unionized_ammonia(nsm_overland& ov, const double* blocked) {
  const nsm_constituent& nh4 = ov.species[nsm_nh4];
  // The size test ends the loop at once while nh3 is still empty.
  for (long i = 1; i <= ov.n_cells && static_cast<size_t>(i) < ov.nh3.size(); ++i)
    ov.nh3[static_cast<size_t>(i)] =
        unionized(ov.chem, mass_of(nh4, i), (*ov.depth)[i] * ov.cell_area * open_share_of(blocked, i), cell_floor);
  return ov.nh3;
}

// Adds the nh3 left by the last nsm_overland_unionized_ammonia call, so call that first for the
// current state; it is not refreshed here.
const std::vector<double>& nsm_overland_total_n(nsm_overland& ov) {
  const auto& s = ov.species;
  for (long i = 1; i <= ov.n_cells; ++i) {
    const size_t k = static_cast<size_t>(i);
    const double nh3 = k < ov.nh3.size() ? ov.nh3[k] : 0.0;
    ov.total_n[k] = mass_of(s[nsm_no2], i) + mass_of(s[nsm_no3], i) + mass_of(s[nsm_nh4], i) +
                    mass_of(s[nsm_on], i) + nh3;
  }
  return ov.total_n;
}

const std::vector<double>& nsm_overland_total_p(nsm_overland& ov) {
  for (long i = 1; i <= ov.n_cells; ++i)
    ov.total_p[static_cast<size_t>(i)] = mass_of(ov.species[nsm_op], i) + mass_of(ov.species[nsm_dp], i);
  return ov.total_p;
}

// Node volume is flow area times the link's node spacing, read afresh on each call.
const dmat& nsm_stream_unionized_ammonia(nsm_stream& st) {
  const nsm_constituent& nh4 = st.species[nsm_nh4];
  for_each_node(st, [&](int j, int l, long k) {
    st.nh3[j][l] = unionized(st.chem, mass_of(nh4, k), (*st.area)[j][l] * (*st.chan_dx)[l], node_floor);
  });
  return st.nh3;
}

// Reads st.nh3 as it stands, so the stream ammonia must be filled beforehand.
const dmat& nsm_stream_total_n(nsm_stream& st) {
  const auto& s = st.species;
  for_each_node(st, [&](int j, int l, long k) {
    st.total_n[j][l] = mass_of(s[nsm_no2], k) + mass_of(s[nsm_no3], k) + mass_of(s[nsm_nh4], k) +
                       mass_of(s[nsm_on], k) + st.nh3[j][l];
  });
  return st.total_n;
}

// Total N without nitrite and nitrate; it depends on the same earlier ammonia fill.
const dmat& nsm_stream_total_kjeldahl_n(nsm_stream& st) {
  const auto& s = st.species;
  for_each_node(st, [&](int j, int l, long k) {
    st.total_kn[j][l] = mass_of(s[nsm_nh4], k) + st.nh3[j][l] + mass_of(s[nsm_on], k);
  });
  return st.total_kn;
}

const dmat& nsm_stream_total_p(nsm_stream& st) {
  const auto& s = st.species;
  for_each_node(st, [&](int j, int l, long k) { st.total_p[j][l] = mass_of(s[nsm_op], k) + mass_of(s[nsm_dp], k); });
  return st.total_p;
}

// Lake volumes are used directly, with the same molar floor as the cells; run it before the lake
// nitrogen totals.
const std::vector<double>& nsm_lake_unionized_ammonia(nsm_lake& lk) {
  for (long i = 1; i <= lake_count(lk); ++i)
    lk.nh3[static_cast<size_t>(i)] = unionized(lk.chem, mass_of(lk.species[nsm_nh4], i), (*lk.volume)[i], cell_floor);
  return lk.nh3;
}

const std::vector<double>& nsm_lake_total_n(nsm_lake& lk) {
  const auto& s = lk.species;
  for (long i = 1; i <= lake_count(lk); ++i) {
    const size_t k = static_cast<size_t>(i);
    lk.total_n[k] = mass_of(s[nsm_no2], i) + mass_of(s[nsm_no3], i) + mass_of(s[nsm_nh4], i) +
                    mass_of(s[nsm_on], i) + lk.nh3[k];
  }
  return lk.total_n;
}

const std::vector<double>& nsm_lake_total_kjeldahl_n(nsm_lake& lk) {
  const auto& s = lk.species;
  for (long i = 1; i <= lake_count(lk); ++i) {
    const size_t k = static_cast<size_t>(i);
    lk.total_kn[k] = mass_of(s[nsm_nh4], i) + lk.nh3[k] + mass_of(s[nsm_on], i);
  }
  return lk.total_kn;
}

// Uses only the two phosphorus masses, so it has no ordering with the ammonia call.
const std::vector<double>& nsm_lake_total_p(nsm_lake& lk) {
  for (long i = 1; i <= lake_count(lk); ++i)
    lk.total_p[static_cast<size_t>(i)] = mass_of(lk.species[nsm_op], i) + mass_of(lk.species[nsm_dp], i);
  return lk.total_p;
}

}  // namespace kavro
