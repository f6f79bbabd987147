// Initial values and parameters of the overland nutrient species: a number
// on the species' card (uniform), a file name (a continuous map of g/m3) or
// no value (the grid mapping tables NSM_N, NSM_P, NSM_C, NSM_OTH,
// DISPERSION). The mass of a species is its concentration times the cell's
// initial water volume dx * depth * dx (g).
#include <array>
#include <cstdio>
#include <string>

#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/main_state.h"
#include "framework/readers.h"
#include "input/ascii_map.h"
#include "input/cell_loaders.h"
#include "input/map_table_format.h"
#include "input/map_table_reader.h"
#include "transport/nutrient_setup.h"

namespace kavro {

namespace {

constexpr int nsm_n_code = 20, nsm_p_code = 21, nsm_c_code = 22, nsm_oth_code = 23, dispersion_code = 24;

// What the grid tables gave: per entry (0..8 species, 9 DOC, 10 its
// organic-carbon fraction, 11 dispersion) the values by cell and whether a
// table filled them, and per species its rain concentration.
struct table_values {
  std::array<dvec, nsm_ov_input_count> by_cell;
  std::array<bool, nsm_ov_input_count> read{};
  std::array<double, nsm_species_count> precip{};
};

// Reads one table into the entries `entries` (its columns in order).
void read_table(main_state& ms, int code, std::initializer_list<int> entries, table_values& t) {
  if (!map_table_has(ms, code)) return;
  std::array<dvec*, 7> d{};
  size_t k = 0;
  for (int e : entries) d[k++] = &t.by_cell[static_cast<size_t>(e)];
  dvec precip;
  const bool species = entries.begin()[0] < nsm_species_count;
  precip.allocate(static_cast<long>(entries.size()));
  if (!read_map_table(ms, code, d[0], d[1], d[2], d[3], d[4], d[5], d[6],
                      species ? static_cast<int>(entries.size()) : 0, species ? &precip : nullptr))
    return;
  k = 0;
  for (int e : entries) {
    t.read[static_cast<size_t>(e)] = true;
    if (e < nsm_species_count) t.precip[static_cast<size_t>(e)] = precip[static_cast<long>(++k)];
  }
}

// A continuous map of entry `label` into `work`; false after error 80.
bool read_value_map(main_state& ms, const std::string& path, const std::string& label, const char* open_fail,
                    const char* reading, dvec& work) {
  file_wrapper f;
  if (!f.open(path, "r")) {
    std::printf(open_fail, label.c_str(), path.c_str());
    error_rec.code = 80;
    error_rec.name = path;
    return false;
  }
  std::printf(reading, label.c_str());
  work.allocate(ms.n_cells);
  read_cell_map(ms, f, path, map_reals_a, &work, nullptr);
  return error_rec.code == 0 && !error_rec.stop;
}

// Entry e by its kind into `dest` (cells 1..n); false when the assignment ends.
bool assign_entry(main_state& ms, int e, const table_values& t, double* dest, bool species_msgs) {
  const nsm_model& m = *ms.nsm;
  const size_t i = static_cast<size_t>(e);
  const std::string label = nsm_constituent_label(e, 0);
  switch (m.ov_input_kind[i]) {
    case nsm_input_uniform:
      std::printf(species_msgs ? "Assigning spatially uniform parameters for the %s constituent\n"
                               : "Assigning spatially uniform parameters for the overland constituent %s\n",
                  label.c_str());
      for (long c = 1; c <= ms.n_cells; ++c) dest[c] = m.ov_input_value[i];
      return true;
    case nsm_input_table:
      if (!t.read[i]) {
        error_rec.code = 119;
        error_rec.what = label;
        return false;
      }
      std::printf(species_msgs ? "Assigning parameters for the %s constituent from the mapping table.\n"
                               : "Assigning parameters for the overland constituent %s from the mapping table.\n",
                  label.c_str());
      for (long c = 1; c <= ms.n_cells; ++c) dest[c] = t.by_cell[i][c];
      return true;
    case nsm_input_map: {
      dvec work;
      if (!read_value_map(ms, m.ov_input_file[i], label,
                          species_msgs ? "Error opening initial condition continuous map file \nfor the grid %s "
                                         "constituent. \nGiven filename: %s\n"
                                       : "Error opening initial condition continuous map file \nfor the overland "
                                         "grid %s constituent. \nGiven filename: %s\n",
                          species_msgs ? "Assigning parameters from a continuous map for the constituent %s\n"
                                       : "Assigning parameters from a continuous map for the overland constituent "
                                         "%s\n",
                          work))
        return false;
      for (long c = 1; c <= ms.n_cells; ++c) dest[c] = work[c];
      return true;
    }
    default:
      return true;
  }
}

}  // namespace

void assign_nsm_ov_params(main_state& ms) {
  if (ms.nsm == nullptr || ms.first_nsm_constituent < 1) return;
  nsm_overland& ov = ms.nsm->overland;
  table_values t;
  for (dvec& v : t.by_cell) v.allocate(ms.n_cells);
  read_table(ms, nsm_n_code, {nsm_no2, nsm_no3, nsm_nh4, nsm_on}, t);
  read_table(ms, nsm_p_code, {nsm_op, nsm_dp}, t);
  read_table(ms, nsm_c_code, {9, 10}, t);
  read_table(ms, nsm_oth_code, {nsm_alg, nsm_cbod, nsm_do}, t);
  read_table(ms, dispersion_code, {11}, t);
  if (error_rec.code != 0 || error_rec.stop) return;
  for (int e = 0; e < nsm_species_count; ++e) {
    const size_t i = static_cast<size_t>(e);
    ms.precip_conc[ms.first_nsm_constituent + e] = t.precip[i];
    // The table's concentrations stand unless the card chose otherwise.
    if (t.read[i] && ms.nsm->ov_input_kind[i] == nsm_input_none)
      for (long c = 1; c <= ms.n_cells; ++c) ov.species[i].conc[c] = t.by_cell[i][c];
    if (!assign_entry(ms, e, t, ov.species[i].conc, true)) return;
    if (ms.nsm->ov_input_kind[i] == nsm_input_none) continue;
    for (long c = 1; c <= ms.n_cells; ++c)
      ov.species[i].mass[c] = ms.dx * ms.ov_depth[c] * ms.dx * ov.species[i].conc[c];
  }
  if (!assign_entry(ms, 9, t, ov.doc.data(), true)) return;
  if (!assign_entry(ms, 10, t, ov.doc_foc.data(), true)) return;
  if (t.read[11] && ms.nsm->ov_input_kind[11] == nsm_input_none)
    for (long c = 1; c <= ms.n_cells; ++c) ov.dispersion[c] = t.by_cell[11][c];
  assign_entry(ms, 11, t, ov.dispersion, false);
}

}  // namespace kavro
