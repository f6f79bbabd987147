// The water compartments of the nutrient sub-model: the nine aquatic species
// on the overland cells, in the stream nodes and in the channel lakes, with
// the water chemistry of each compartment and the derived totals the
// nutrient outputs write (un-ionised ammonia, total N, total Kjeldahl N,
// total P).
//
// A species' concentration and mass are views of the nutrient rows of the
// constituent transport arrays (one storage), so the overland and channel
// transport move them like any other constituent. Masses are grams,
// concentrations g/m3 (mg/L).
#pragma once

#include <array>
#include <vector>

#include "framework/one_based.h"

namespace kavro {

inline constexpr int nsm_species_count = 9;  // NO2, NO3, NH4, ON, OP, DP, ALG, CBOD, DO

// Species order of the nutrient rows (row = first nutrient constituent + species).
enum nsm_species : int {
  nsm_no2 = 0,
  nsm_no3 = 1,
  nsm_nh4 = 2,
  nsm_on = 3,
  nsm_op = 4,
  nsm_dp = 5,
  nsm_alg = 6,
  nsm_cbod = 7,
  nsm_do = 8,
};

// One species in one compartment: views into the transport arrays, indexed
// by element (cell 1..n, node slot node + link * stride, or lake 1..n).
struct nsm_constituent {
  double* conc = nullptr;     // concentration (g/m3)
  double* mass = nullptr;     // mass (g)
  double* maxconc = nullptr;  // overland only: concentration ceiling of the cell (g/m3)
};

// Water chemistry of a compartment: one temperature for all its elements.
struct nsm_water_chem {
  double water_temp = 0;  // water temperature (degrees C, card WATER_TEMP)
  double ka = 0;          // ammonium dissociation constant at water_temp
  double ph = 7.2;        // pH (card CHAN_PH)
  double h_ion = 0;       // hydrogen-ion activity 10^-pH (mol/L)
};

// The ammonium dissociation constant at `temp_c` degrees Celsius:
// Ka = 10^-(0.09018 + 2729.92 / T), T in kelvin.
double nsm_ammonium_ka(double temp_c);

struct nsm_overland {
  int n_cells = 0;
  double dx = 0;         // cell size (m)
  double cell_area = 0;  // dx^2 (m2)
  nsm_water_chem chem;
  const dvec* depth = nullptr;        // ov_depth of the run (m), by cell
  std::vector<double> doc;            // [cell] dissolved organic carbon (g/m3)
  std::vector<double> doc_foc;        // [cell] organic-carbon fraction of it
  double* dispersion = nullptr;       // [cell] view of the nutrient rows of ov_disp_table (m2/s)
  std::array<nsm_constituent, nsm_species_count> species{};
  int first_species_row = 0;          // first nutrient constituent
  double dmdt_in = 0;                 // printed by the end-of-run summary; nothing adds to it
  double dmdt_out = 0;
  std::vector<double> total_n, total_p, nh3;  // [cell] derived masses (g)
};

struct nsm_stream {
  int n_links = 0;
  int stride = 0;     // MAXNODES + 1: element of a node = node + link * stride
  nsm_water_chem chem;
  const dmat* area = nullptr;     // flow area [node][link] (m2)
  const dvec* chan_dx = nullptr;  // node spacing per link (m)
  const ivec* nx = nullptr;       // computational nodes per link
  const ivec* ltype = nullptr;    // link type bits
  std::vector<double> doc, doc_foc;  // [element] from the stream tables
  double* dispersion = nullptr;      // [element] view of the nutrient rows of chan_disp (m2/s)
  std::array<nsm_constituent, nsm_species_count> species{};
  int first_species_row = 1;
  dmat total_p, total_n, total_kn, nh3;  // [node 1..MAXNODES+1][link 1..LINKS] derived masses (g)
};

struct nsm_lake {
  int n_lakes = 0;
  nsm_water_chem chem;
  const dvec* volume = nullptr;  // lake_volume (m3)
  std::array<nsm_constituent, nsm_species_count> species{};  // views of the nutrient rows of lake_conc, lake_mass
  int first_species_row = 0;
  std::vector<double> total_p, total_n, total_kn, nh3;  // [lake] derived masses (g)
};

// Sizing (set-up only). The species views are attached by
// nsm_attach_overland_rows and nsm_attach_channel_rows.
void nsm_overland_alloc(nsm_overland& ov, int n_cells, const dvec& depth, double dx, double water_temp);
void nsm_overland_set_refs(nsm_overland& ov, int first, double dx, double ph);
void nsm_stream_alloc(nsm_stream& st, int links, int maxnodes, const dmat& area, const dvec& chan_dx,
                      double water_temp);
void nsm_stream_set_sizes(nsm_stream& st, const ivec& nx, const ivec& ltype, int first, double ph);
void nsm_lake_alloc(nsm_lake& lk, int n_lakes, const dvec& volume, double water_temp);
void nsm_lake_set_params(nsm_lake& lk, int first, double ph);

// Derived totals: each fills its compartment's vector or table (sized at
// set-up; nothing is allocated here) and returns it. Single-threaded.
// `blocked`: the cells' blocked fractions where their water stands on an open
// share (blocked_shares), else null.
const std::vector<double>& nsm_overland_unionized_ammonia(nsm_overland& ov, const double* blocked = nullptr);
const std::vector<double>& nsm_overland_total_n(nsm_overland& ov);
const std::vector<double>& nsm_overland_total_p(nsm_overland& ov);
const dmat& nsm_stream_unionized_ammonia(nsm_stream& st);
const dmat& nsm_stream_total_n(nsm_stream& st);
const dmat& nsm_stream_total_kjeldahl_n(nsm_stream& st);
const dmat& nsm_stream_total_p(nsm_stream& st);
const std::vector<double>& nsm_lake_unionized_ammonia(nsm_lake& lk);
const std::vector<double>& nsm_lake_total_n(nsm_lake& lk);
const std::vector<double>& nsm_lake_total_kjeldahl_n(nsm_lake& lk);
const std::vector<double>& nsm_lake_total_p(nsm_lake& lk);

}  // namespace kavro
