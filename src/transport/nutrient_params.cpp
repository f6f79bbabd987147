// Initial values and parameters of the nutrient species: a number on the
// species' card (uniform), a file name (a continuous map of g/m3) or no value
// (the mapping tables NSM_N, NSM_P, NSM_C, NSM_OTH, DISPERSION; grid tables
// for the overland cells, stream tables for the channel nodes). The mass of
// a species is its concentration times the initial water volume of the cell
// (dx * depth * dx) or of the node (chan_dx * area), in g. The groundwater
// tables NSM_GW_* give the concentration of the groundwater entering the
// soil.
#include <array>
#include <cstdio>
#include <span>
#include <string>

#include "channel/link_kinds.h"
#include "framework/error_record.h"
#include "framework/event_volumes.h"
#include "framework/file_wrapper.h"
#include "framework/main_state.h"
#include "framework/readers.h"
#include "input/ascii_map.h"
#include "input/card_value_checks.h"
#include "input/cell_loaders.h"
#include "input/cell_value_ranges.h"
#include "input/map_table_format.h"
#include "input/map_table_reader.h"
#include "input/project_cards.h"
#include "input/stream_map_tables.h"
#include "transport/nutrient_setup.h"

namespace kavro {

namespace {

constexpr int nsm_n_code = 20, nsm_p_code = 21, nsm_c_code = 22, nsm_oth_code = 23, dispersion_code = 24;
constexpr int gw_n_code = 28, gw_p_code = 29, gw_oth_code = 30;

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
      // The species and DOC are concentrations, then the organic-carbon
      // fraction and the dispersion coefficient.
      const cell_quantity q = e < nsm_species_count + 1    ? cell_quantity::concentration_g_per_m3
                              : e == nsm_species_count + 1 ? cell_quantity::carbon_fraction
                                                           : cell_quantity::dispersion_coefficient;
      const project_card card = static_cast<project_card>(static_cast<int>(project_card::ov_init_no2) + e);
      if (!cell_values_in_range(ms, q, work, m.ov_input_file[i], card_label(card).c_str())) return false;
      for (long c = 1; c <= ms.n_cells; ++c) dest[c] = work[c];
      return true;
    }
    default:
      return true;
  }
}

// What the stream tables filled: per species, and DOC, its organic-carbon
// fraction and dispersion (entries 9..11).
using stream_marks = std::array<bool, nsm_ov_input_count>;

// Stream table `id` into the destinations of its columns (an empty span is
// not stored); marks `entries` as table-read. Its presence flag is entry
// `entry` of stream_table_present.
void read_stream_table(main_state& ms, int id, std::size_t entry, std::array<std::span<double>, 4> dest,
                       std::initializer_list<int> entries, stream_marks& marks) {
  if (!ms.stream_table_present[entry]) return;
  if (!read_stream_map_table(ms.st_mapping_table_path, id, dest[0], dest[1], dest[2], dest[3], ms.LINKS, ms.MAXNODES,
                             ms.nx))
    return;
  for (int e : entries) marks[static_cast<std::size_t>(e)] = true;
}

// Why read_stream_map refused a map (its results -2..-4).
const char* stream_map_fault(int result) {
  switch (result) {
    case -2:
      return "its first line is not STREAM_MAP";
    case -3:
      return "its link count differs from the network's";
    default:
      return "a link's value is missing or not a number";
  }
}

// Species e of the stream by its kind; the nodes of the section links get
// their mass from their initial water volume chan_dx * area.
void assign_nsm_stream_initial(main_state& ms, int e, bool table_read) {
  const nsm_model& m = *ms.nsm;
  const std::size_t i = static_cast<std::size_t>(e);
  const nsm_constituent& sp = m.stream.species[i];
  const std::string label = nsm_constituent_label(e, 0);
  const long stride = ms.MAXNODES + 1;
  const std::span<double> conc(sp.conc, static_cast<std::size_t>(ms.node_link_dim) + 1);
  switch (m.st_input_kind[i]) {
    case nsm_input_uniform:
      std::printf("Assigning spatially uniform parameters for the stream constituent %s\n", label.c_str());
      break;
    case nsm_input_table:
      if (!table_read) {
        error_rec.code = 120;
        error_rec.what = label;
        return;
      }
      std::printf("Assigning parameters for the stream constituent %s from the mapping table.\n", label.c_str());
      break;
    case nsm_input_map: {
      const std::string& path = m.st_input_file[i];
      file_wrapper f;
      if (!f.open(path, "r")) {
        std::printf("Error opening initial condition continuous map file \nfor the stream %s constituent. \nGiven "
                    "filename: %s\n",
                    label.c_str(), path.c_str());
        error_rec.code = 80;
        error_rec.name = path;
        return;
      }
      f.close();
      std::printf("Assigning parameters from a continuous map for the stream constituent %s\n", label.c_str());
      imat unused{"unused"};
      const int r = read_stream_map(path, ms.LINKS, ms.MAXNODES, ms.nx, unused, conc, 2);
      if (r < 0) {
        print_and_log(run_log_file, format_string("Error in the stream map %s of the %s constituent: %s.\n",
                                                  path.c_str(), label.c_str(), stream_map_fault(r)));
        error_rec.code = 80;
        error_rec.name = path;
        return;
      }
      break;
    }
    default:
      return;
  }
  for (int l = 1; l <= ms.LINKS; ++l) {
    if (!(ms.ltype[l] & section_bits)) continue;
    for (int j = 1; j <= ms.nx[l]; ++j) {
      const long k = j + static_cast<long>(l) * stride;
      if (m.st_input_kind[i] == nsm_input_uniform) sp.conc[k] = m.st_input_value[i];
      sp.mass[k] = ms.chan_dx[l] * ms.area[j][l] * sp.conc[k];
    }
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
      ov.species[i].mass[c] = ms.dx * ms.ov_depth[c] * ms.dx * open_share(ms, c) * ov.species[i].conc[c];
  }
  if (!assign_entry(ms, 9, t, ov.doc.data(), true)) return;
  if (!assign_entry(ms, 10, t, ov.doc_foc.data(), true)) return;
  if (t.read[11] && ms.nsm->ov_input_kind[11] == nsm_input_none)
    for (long c = 1; c <= ms.n_cells; ++c) ov.dispersion[c] = t.by_cell[11][c];
  assign_entry(ms, 11, t, ov.dispersion, false);
}

void read_nsm_gw_tables(main_state& ms) {
  if (ms.nsm == nullptr || ms.first_nsm_constituent < 1 || !ms.mapping_table_on) return;
  const long b = ms.first_nsm_constituent;
  struct gw_table {
    int code;
    std::array<long, 4> rows;  // species row offset per column, -1 not stored
  };
  // NSM_GW_OTH's second column is the row after DO, which exists only with
  // the soil pools.
  const std::array<gw_table, 3> tables{{{gw_n_code, {nsm_no2, nsm_no3, nsm_nh4, nsm_on}},
                                        {gw_p_code, {nsm_op, nsm_dp, nsm_alg, -1}},
                                        {gw_oth_code, {nsm_do, nsm_do + 1, -1, -1}}}};
  for (const gw_table& t : tables) {
    if (!map_table_has(ms, t.code)) continue;
    std::array<dvec, 4> cols;
    std::array<dvec*, 4> dest{};
    for (std::size_t k = 0; k < 4; ++k) {
      const long row = b + t.rows[k];
      if (t.rows[k] < 0 || row > ms.gw_cell_conc.size() || ms.gw_cell_conc.cols() < ms.n_cells) continue;
      cols[k].allocate(ms.n_cells);
      dest[k] = &cols[k];
    }
    if (!read_map_table(ms, t.code, dest[0], dest[1], dest[2], dest[3])) return;
    for (std::size_t k = 0; k < 4; ++k) {
      if (dest[k] == nullptr) continue;
      for (long c = 1; c <= ms.n_cells; ++c) ms.gw_cell_conc[b + t.rows[k]][c] = cols[k][c];
    }
  }
}

void assign_nsm_stream_params(main_state& ms) {
  if (ms.nsm == nullptr || ms.first_nsm_constituent < 1 || ms.channel_on == 0) return;
  nsm_stream& st = ms.nsm->stream;
  const std::size_t n = static_cast<std::size_t>(ms.node_link_dim) + 1;
  const auto row = [&](int e) { return std::span<double>(st.species[static_cast<std::size_t>(e)].conc, n); };
  const std::span<double> doc(st.doc), doc_foc(st.doc_foc), disp(st.dispersion, n);
  stream_marks marks{};
  if (ms.st_mapping_table_on) {
    read_stream_table(ms, stream_table::nsm_n, 1, {row(nsm_no2), row(nsm_no3), row(nsm_nh4), row(nsm_on)},
                      {nsm_no2, nsm_no3, nsm_nh4, nsm_on}, marks);
    read_stream_table(ms, stream_table::nsm_p, 2, {row(nsm_op), row(nsm_dp), {}, {}}, {nsm_op, nsm_dp}, marks);
    read_stream_table(ms, stream_table::nsm_c, 4, {doc, doc_foc, {}, {}}, {9, 10}, marks);
    read_stream_table(ms, stream_table::nsm_oth, 3, {row(nsm_alg), row(nsm_cbod), row(nsm_do), {}},
                      {nsm_alg, nsm_cbod, nsm_do}, marks);
    read_stream_table(ms, stream_table::dispersion, 5, {disp, {}, {}, {}}, {11}, marks);
    if (error_rec.stop) return;
  }
  // Every species is assigned; a later refusal replaces an earlier one.
  for (int e = 0; e < nsm_species_count; ++e) assign_nsm_stream_initial(ms, e, marks[static_cast<std::size_t>(e)]);
}

}  // namespace kavro
