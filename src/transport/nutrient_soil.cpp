#include "transport/nutrient_soil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/main_state.h"
#include "framework/parallel_sum.h"
#include "input/map_table_format.h"
#include "input/map_table_reader.h"
#include "transport/nutrient_setup.h"
#include "transport/nutrient_seams.h"
#include "transport/ov_constituent_kinetics.h"
#include "transport/soil_constituents.h"

namespace kavro {

namespace {

// Label of each pool by its storage slot: carbon 0..1, nitrogen 2..6,
// phosphorus 7..12 in the groups' order.
constexpr std::array<int, nsm_pool_count> label_of_slot = {0, 1, 2, 3, 5, 4, 6, 11, 10, 12, 7, 9, 8};

nsm_soil_pool& pool_in_slot(nsm_soil& soil, int slot) {
  if (slot < 2) return soil.carbon[static_cast<size_t>(slot)];
  if (slot < 7) return soil.nitrogen[static_cast<size_t>(slot - 2)];
  return soil.phosphorus[static_cast<size_t>(slot - 7)];
}

// The partner pairs of the exchange in their order: pool label, species.
struct exchange_pair {
  int pool;
  int species;
};
constexpr std::array<exchange_pair, 5> exchange_pairs = {{
    {2, 2},   // Ammonium -> NH4
    {3, 1},   // Nitrate -> NO3
    {4, 3},   // Organic Active Nitrogen -> ON
    {8, 5},   // Mineral Solution Phosphorus -> DP
    {10, 4},  // Organic Active Phosphorus -> OP
}};

}  // namespace

nsm_soil_pool& nsm_soil_pool_of(nsm_soil& soil, int label) {
  for (int slot = 0; slot < nsm_pool_count; ++slot)
    if (label_of_slot[static_cast<size_t>(slot)] == label) return pool_in_slot(soil, slot);
  return pool_in_slot(soil, 0);
}

void nsm_soil_alloc(nsm_soil& soil, int n_cells, int n_layers) {
  std::printf("Allocating memory for NSM Soils...");
  soil.n_cells = n_cells;
  soil.n_layers = n_layers;
  for (int slot = 0; slot < nsm_pool_count; ++slot) {
    nsm_soil_pool& p = pool_in_slot(soil, slot);
    p.amount.destroy();
    p.amount.add_rows(n_cells, std::max(n_layers, 1));
    soil.pools[static_cast<size_t>(label_of_slot[static_cast<size_t>(slot)]) + 1] = p.amount.rows();
  }
  std::printf("Done\n");
}

void nsm_soil_attach(main_state& ms) {
  if (ms.nsm == nullptr) return;
  nsm_soil& soil = ms.nsm->soil;
  const long layers = std::max(ms.n_soil_layers, 1);
  nsm_soil_alloc(soil, ms.n_cells, static_cast<int>(layers));
  ms.soil_mass.attach_planes(nsm_pool_count, soil.pools.data(), ms.n_cells, layers);
}

void copy_param_records(nsm_soil& soil, int label, const double* values) {
  double** rows = soil.pools[static_cast<size_t>(label) + 1];
  if (rows == nullptr || values == nullptr) return;
  for (long i = 1; i <= soil.n_cells; ++i) rows[i][1] = values[i];
}

namespace {

void link_params(nsm_soil& soil, const std::array<dvec, 6>& cols, size_t first) {
  if (soil.km_koc_cells.size() < soil.n_cells) soil.km_koc_cells.grow(soil.n_cells - soil.km_koc_cells.size());
  for (size_t k = 0; k < cols.size(); ++k)
    for (long i = 1; i <= soil.n_cells && i <= cols[k].size(); ++i) soil.km_koc_cells[i][first + k] = cols[k][i];
}

// The soil tables of the mapping table: card code, the project card that
// asks for it, the label of the pool of column 1 and the column count.
struct soil_table {
  int code;
  int project_params_record::*asked;
  int first_label;
  int columns;
};
constexpr std::array<soil_table, 3> soil_tables = {{
    {26, &project_params_record::soils_nsm_n, 2, 5},  // NSM_SOIL_N
    {27, &project_params_record::soils_nsm_p, 7, 6},  // NSM_SOIL_P
    {25, &project_params_record::soils_nsm_c, 0, 2},  // NSM_SOIL_C
}};
constexpr int km_table_code = 31;   // NSM_SOIL_KM
constexpr int koc_table_code = 32;  // NSM_SOIL_KOC
// The table values are taken per kilogram and the pools hold grams.
constexpr double soil_table_factor = 1000.0;

bool read_six(main_state& ms, int code, std::array<dvec, 6>& cols, long n) {
  for (dvec& c : cols) c.allocate(n);
  return read_map_table(ms, code, &cols[0], &cols[1], &cols[2], &cols[3], &cols[4], &cols[5]) != 0;
}

}  // namespace

void nsm_soil_link_params_a(nsm_soil& soil) { link_params(soil, soil.nsm_soil_km_cols, 0); }
void nsm_soil_link_params_b(nsm_soil& soil) { link_params(soil, soil.nsm_soil_koc_cols, 6); }

void assign_nsm_soil_params(main_state& ms) {
  if (!ms.nutrients_on || !ms.soil_contam_on || ms.nsm == nullptr) return;
  nsm_soil& soil = ms.nsm->soil;
  const long b = ms.first_nsm_constituent;
  const long n = soil.n_cells;
  if (b < 1 || n <= 0) return;
  const auto table_on = [&](int code) { return ms.mapping_table_on && map_table_has(ms, code); };
  for (const soil_table& t : soil_tables) {
    if (!table_on(t.code) || ms.project_params.*t.asked != 2) continue;
    // The columns are staged in the rows of the pools' constituents.
    std::array<dvec, 6> cols;
    if (!read_six(ms, t.code, cols, n)) return;
    for (int k = 0; k < t.columns; ++k) {
      const long row = b + t.first_label + k;
      double* staged = ms.ov_mass_load_table[row];
      if (staged == nullptr) continue;
      for (long i = 1; i <= n && i <= ms.ov_mass_load_table.cols(); ++i) staged[i] = cols[static_cast<size_t>(k)][i];
      copy_param_records(soil, t.first_label + k, staged);
    }
  }
  for (int label = 0; label < nsm_pool_count; ++label) {
    double** rows = soil.pools[static_cast<size_t>(label) + 1];
    for (long i = 1; i <= n; ++i) rows[i][1] *= soil_table_factor;
  }
  if (table_on(km_table_code)) {
    if (!read_six(ms, km_table_code, soil.nsm_soil_km_cols, n)) return;
    nsm_soil_link_params_a(soil);
  }
  if (table_on(koc_table_code)) {
    if (!read_six(ms, koc_table_code, soil.nsm_soil_koc_cols, n)) return;
    nsm_soil_link_params_b(soil);
  }
}

double nsm_exchange_limit(double a, double P, double W) {
  if (!(a > 0.0) || !(P > 0.0) || !(W > 0.0)) return 0.0;
  return a * -std::expm1(-P / W);
}

void nsm_soil_exchange_cells(main_state& ms, double days, const dvec& rain_rate, nsm_exchange_limit_fn limit) {
  if (ms.nsm == nullptr || ms.first_nsm_constituent < 1) return;
  nsm_soil& soil = ms.nsm->soil;
  const long b = ms.first_nsm_constituent;
  std::array<double* const*, 5> pool{};
  std::array<double*, 5> to_surface{}, from_soil{};
  for (size_t k = 0; k < exchange_pairs.size(); ++k) {
    pool[k] = soil.pools[static_cast<size_t>(exchange_pairs[k].pool) + 1];
    to_surface[k] = ms.ov_uptake_cell_mass[b + exchange_pairs[k].species];
    from_soil[k] = ms.soil_to_ov_mass[b + exchange_pairs[k].pool];
    if (pool[k] == nullptr || to_surface[k] == nullptr || from_soil[k] == nullptr) return;
  }
  const long n = std::min<long>(soil.n_cells, ms.ov_uptake_cell_mass.cols());
  const double* rain = rain_rate.size() >= n ? rain_rate.data() : nullptr;
  const double hours = days * 24.0;
  const bool layered = ms.multi_layer_ga_on != 0;
  const bool porous = layered || ms.porosity.size() >= n;
#pragma omp parallel for schedule(static) if (n >= parallel_min_items)
  for (long i = 1; i <= n; ++i) {
    if (!soil_exchanges_with_surface(ms, i)) continue;
    // The rain that fell on the cell over the interval (m), and the water
    // the top layer's pores hold (m): the pool is flushed by the rain that
    // passes through that water.
    const double P = rain != nullptr ? rain[i] * hours / 1000.0 : 0.0;
    const double W = porous ? top_soil_layer_depth(ms, i) * top_soil_layer_porosity(ms, i) : 0.0;
    for (size_t k = 0; k < exchange_pairs.size(); ++k) {
      // What the soil step has not yet taken off the pool is not offered
      // again.
      const double a = std::max(pool[k][i][1] - from_soil[k][i], 0.0);
      const double x = std::clamp(limit(a, P, W), 0.0, a);
      to_surface[k][i] += x;
      from_soil[k][i] += x;
    }
  }
}

void nsm_soil_exchange_step(main_state& ms, double days, const dvec& rain_rate) {
  if (!ms.nutrients_on || !ms.soil_contam_on || ms.nsm == nullptr || ms.nsm->soil.n_cells <= 0) return;
  fill_layer_moisture_table(ms);
  nsm_soil_exchange_cells(ms, days, rain_rate, nsm_exchange_limit);
}

}  // namespace kavro
