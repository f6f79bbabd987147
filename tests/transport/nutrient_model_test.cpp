// The nutrient species among the constituents: the soil-pool partners, one
// storage for a species and its transport row, and the derived totals
// (un-ionised ammonia from the ammonium equilibrium, total N, TKN, total P)
// against hand values.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "framework/error_record.h"
#include "framework/main_state.h"
#include "transport/nutrient_compartments.h"
#include "transport/nutrient_seams.h"
#include "transport/nutrient_setup.h"

namespace {

using kavro::main_state;

// A run of n cells of dx metres holding `n_contam` contaminants, then the
// nutrient model with its overland compartment and the nine species.
struct nutrient_run {
  std::unique_ptr<kavro::nsm_model> model = kavro::nsm_model_init();
  std::unique_ptr<main_state> ms = std::make_unique<main_state>();

  nutrient_run(int n, double dx, int n_contam, double water_temp = 20.0, double ph = 7.2) {
    kavro::error_rec = kavro::error_record{};
    ms->n_cells = n;
    ms->dx = dx;
    ms->ov_depth.allocate(n);
    ms->nsm = model.get();
    ms->nutrients_on = 1;
    ms->project_params.water_temp = water_temp;
    ms->project_params.chan_ph = ph;
    if (n_contam > 0) {
      ms->n_contaminants = n_contam;
      for (kavro::checked_array_2d<double>* a : {&ms->ov_disp_table, &ms->ov_constituent_conc, &ms->ov_con_maxconc})
        a->add_rows(n_contam, n);
      kavro::add_constituents(*ms, n_contam, n, 0, 0);
    }
    kavro::nsm_overland_alloc(*ms);
    kavro::add_constituents(*ms, 9, n, 1, 0);
    kavro::nsm_overland_set_refs(*ms);
  }
};

// Ammonium equilibrium: the un-ionised share f = 1 / (1 + 10^(pKa - pH)).
double unionized_share(double t_c, double ph) {
  const double pka = 0.09018 + 2729.92 / (t_c + 273.15);
  return 1.0 / (1.0 + std::pow(10.0, pka - ph));
}

TEST(NutrientModel, PartnersAndLabels) {
  const int b = 3;
  struct {
    int i, to_pool, want;
  } cases[] = {{5, 0, 5}, {6, 0, 4}, {4, 1, 6}, {9, 1, -1}, {16, 0, 16}, {2, 1, 2}, {13, 0, 7}, {7, 1, 13}};
  for (const auto& c : cases) EXPECT_EQ(kavro::nsm_partner_index(b, c.i, c.to_pool), c.want) << c.i;
  // Every pool partner points back to its pool.
  for (int p = 0; p < 13; ++p) {
    const int s = kavro::nsm_partner_index(b, b + p, 0);
    if (s >= 0) {
      EXPECT_EQ(kavro::nsm_partner_index(b, s, 1), b + p);
    }
  }
  EXPECT_EQ(kavro::nsm_constituent_label(12, 0), "");
  EXPECT_EQ(kavro::nsm_constituent_label(12, 1), "Organic Stable Phosphorus");
}

// Where the surface mass of a row goes in the soil: a contaminant keeps its
// row; a species goes to its partner pool (rows from the first nutrient, 3:
// pool offsets Ammonium 2, Nitrate 3, Organic Active N 4, Mineral Solution
// P 8, Organic Active P 10); NO2, algae, CBOD, DO and the rows that are
// only pools have none.
TEST(NutrientModel, EachSpeciesFeedsOnePoolOrNone) {
  nutrient_run run(4, 10.0, 2);
  const main_state& ms = *run.ms;
  ASSERT_EQ(ms.first_nsm_constituent, 3);
  struct {
    int row, want;
  } cases[] = {{1, 1}, {2, 2}, {3, -1}, {4, 6}, {5, 5}, {6, 7}, {7, 13}, {8, 11}, {9, -1}, {10, -1}, {11, -1}};
  for (const auto& c : cases) EXPECT_EQ(kavro::soil_destination_row(ms, c.row), c.want) << c.row;
  // No two species share a pool.
  for (int a = 3; a <= 11; ++a)
    for (int b = a + 1; b <= 11; ++b)
      if (kavro::soil_destination_row(ms, a) > 0) {
        EXPECT_NE(kavro::soil_destination_row(ms, a), kavro::soil_destination_row(ms, b)) << a << " " << b;
      }
}

TEST(NutrientModel, SpeciesAreTheirTransportRows) {
  nutrient_run r(4, 10.0, 2);
  main_state& ms = *r.ms;
  EXPECT_EQ(ms.first_nsm_constituent, 3);
  EXPECT_EQ(ms.n_constituents, 11);
  for (int c = 3; c <= 11; ++c) EXPECT_EQ(ms.constituent_type[c], 2);
  auto& ov = r.model->overland;
  ms.ov_constituent_conc[4][2] = 7.25;
  EXPECT_EQ(ov.species[kavro::nsm_no3].conc[2], 7.25);
  ov.species[kavro::nsm_dp].mass[3] = 1.5;
  EXPECT_EQ(ms.ov_constituent_mass[3 + kavro::nsm_dp][3], 1.5);
  ms.ov_con_maxconc[3 + kavro::nsm_do][1] = 9.0;
  EXPECT_EQ(ov.species[kavro::nsm_do].maxconc[1], 9.0);
  // The nine species read the one dispersion the compartment holds.
  ov.dispersion[4] = 0.3;
  for (int c = 3; c <= 11; ++c) EXPECT_EQ(ms.ov_disp_table[c][4], 0.3);
  EXPECT_EQ(ms.ov_disp_table[1][4], 0.0);

  // With soil constituents four further rows follow, of kind 3, with zero soil planes.
  nutrient_run s(2, 10.0, 0);
  EXPECT_EQ(s.ms->first_nsm_constituent, 1);
  main_state soil;
  soil.n_cells = 2;
  soil.soil_contam_on = 1;
  soil.n_soil_layers = 2;
  kavro::add_constituents(soil, 9, 2, 1, 0);
  EXPECT_EQ(soil.n_constituents, 13);
  EXPECT_EQ(soil.constituent_type[9], 2);
  EXPECT_EQ(soil.constituent_type[10], 3);
  EXPECT_EQ(soil.soil_mass.size(), 13);
  EXPECT_EQ(soil.soil_mass[13][2][2], 0.0);
}

TEST(NutrientModel, StreamAndLakeSpeciesAreChannelRows) {
  nutrient_run r(2, 10.0, 2);
  main_state& ms = *r.ms;
  ms.channel_on = 1;
  ms.LINKS = 2;
  ms.MAXNODES = 3;
  ms.max_nodes_per_link = 4;
  ms.link_dim = 3;
  ms.node_link_dim = 12;
  ms.n_lakes = 1;
  ms.lakes_on = 1;
  // The contaminant rows as the channel constituent set-up leaves them.
  ms.chan_node_conc.allocate(2, 12);
  ms.chan_node_conc[1][5] = 4.0;
  ms.lake_volume.allocate(1);
  kavro::nsm_attach_channel_rows(ms);
  auto& st = r.model->stream;
  ASSERT_GE(ms.chan_node_conc.size1(), 11);
  EXPECT_EQ(ms.chan_node_conc[1][5], 4.0);  // contaminant row kept
  ms.chan_node_conc[4][9] = 2.5;
  EXPECT_EQ(st.species[kavro::nsm_no3].conc[9], 2.5);
  st.species[kavro::nsm_on].mass[6] = 3.0;
  EXPECT_EQ(ms.chan_node_mass[3 + kavro::nsm_on][6], 3.0);
  st.dispersion[7] = 0.8;
  for (int c = 3; c <= 11; ++c) EXPECT_EQ(ms.chan_disp[c][7], 0.8);
  ms.lake_mass[3 + kavro::nsm_nh4][1] = 50.0;
  EXPECT_EQ(r.model->lake.species[kavro::nsm_nh4].mass[1], 50.0);
}

TEST(NutrientTotals, OverlandCellAgainstHandValues) {
  nutrient_run r(3, 10.0, 0);
  main_state& ms = *r.ms;
  auto& ov = r.model->overland;
  ms.ov_depth[1] = 0.05;  // 5 m3
  const double masses[] = {0.5, 25.0, 10.0, 5.0, 1.5, 1.0};
  for (int e = 0; e < 6; ++e) ov.species[static_cast<size_t>(e)].mass[1] = masses[e];
  EXPECT_NEAR(ov.chem.ka, 3.957804e-10, 1e-6 * 3.957804e-10);
  const auto& nh3 = kavro::nsm_overland_unionized_ammonia(ov);
  EXPECT_NEAR(nh3[1], 0.05922186, 5e-9);  // hand values to 8 decimals
  EXPECT_NEAR(kavro::nsm_overland_total_n(ov)[1], 40.55922186, 5e-9);
  EXPECT_NEAR(kavro::nsm_overland_total_p(ov)[1], 2.5, 2.5e-12);
  // The equilibrium share of the un-ionised form, in moles.
  const double f = (nh3[1] / 17.031) / (nh3[1] / 17.031 + 10.0 / 18.039);
  EXPECT_NEAR(f, unionized_share(20.0, 7.2), 1e-12);
  EXPECT_NEAR(f, 0.006233596, 1e-9);

  // Floors: 5e-8 mol/m3 in 2 m3 and a cell below 1e-4 m3 give none.
  ms.ov_depth[2] = 0.02;
  ov.species[kavro::nsm_nh4].mass[2] = 1.8039e-6;
  ms.ov_depth[3] = 9e-7;  // 9e-5 m3
  ov.species[kavro::nsm_nh4].mass[3] = 1.0;
  kavro::nsm_overland_unionized_ammonia(ov);
  EXPECT_EQ(nh3[2], 0.0);
  EXPECT_EQ(nh3[3], 0.0);
}

TEST(NutrientTotals, WarmAlkalineWater) {
  nutrient_run r(1, 10.0, 0, 10.0, 9.5);
  r.ms->ov_depth[1] = 0.05;
  auto& ov = r.model->overland;
  ov.species[kavro::nsm_nh4].mass[1] = 10.0;
  const double nh3 = kavro::nsm_overland_unionized_ammonia(ov)[1];
  EXPECT_NEAR(nh3, 5.541119, 1e-6);
  const double f = (nh3 / 17.031) / (nh3 / 17.031 + 10.0 / 18.039);
  EXPECT_NEAR(f, unionized_share(10.0, 9.5), 1e-12);
  EXPECT_NEAR(f, 0.3698436, 1e-7);
}

TEST(NutrientTotals, StreamNodesAndLakes) {
  nutrient_run r(1, 10.0, 0, 15.0);
  main_state& ms = *r.ms;
  ms.channel_on = 1;
  ms.LINKS = 2;
  ms.MAXNODES = 2;
  ms.max_nodes_per_link = 3;
  ms.link_dim = 3;
  ms.node_link_dim = 9;
  ms.n_lakes = 1;
  ms.lakes_on = 1;
  ms.nx.allocate(2);
  ms.ltype.allocate(2);
  ms.chan_dx.allocate(2);
  ms.area.allocate(3, 3);
  ms.lake_volume.allocate(1);
  ms.nx[1] = 2;
  ms.nx[2] = 0;  // a link without nodes keeps its column 0
  ms.chan_dx[1] = 20.0;
  ms.area[1][1] = 0.5;
  ms.area[2][1] = 0.1;
  kavro::nsm_channel_alloc(ms);
  kavro::nsm_attach_channel_rows(ms);
  auto& st = r.model->stream;
  kavro::nsm_stream_set_sizes(st, ms.nx, ms.ltype, ms.first_nsm_constituent, 7.2);
  kavro::nsm_lake_set_params(r.model->lake, ms.first_nsm_constituent, 7.2);
  const long k = 1 + 1 * st.stride;
  st.species[kavro::nsm_nh4].mass[k] = 8.0;
  st.species[kavro::nsm_on].mass[k] = 6.0;
  st.species[kavro::nsm_no3].mass[k] = 30.0;
  st.species[kavro::nsm_no2].mass[k] = 0.5;
  // 5e-8 mol/m3 in 2 m3: above the node floor.
  st.species[kavro::nsm_nh4].mass[2 + st.stride] = 1.8039e-6;
  ms.area[2][1] = 0.1;
  const auto& nh3 = kavro::nsm_stream_unionized_ammonia(st);
  EXPECT_NEAR(nh3[1][1], 0.03265752, 5e-9);
  EXPECT_NEAR(kavro::nsm_stream_total_kjeldahl_n(st)[1][1], 14.03265752, 5e-9);
  EXPECT_NEAR(kavro::nsm_stream_total_n(st)[1][1], 44.53265752, 5e-9);
  // 1.0683e-8 g at 20 degrees C, scaled to the constant at 15.
  EXPECT_NEAR(nh3[2][1], 1.0683e-8 * kavro::nsm_ammonium_ka(15.0) / kavro::nsm_ammonium_ka(20.0), 1e-12);
  EXPECT_EQ(kavro::nsm_stream_total_p(st)[1][2], 0.0);
  EXPECT_EQ(nh3[1][2], 0.0);

  // The lake reads its rows of lake_mass: 50 g NH4 in 100 m3.
  ms.lake_volume[1] = 100.0;
  ms.lake_mass[ms.first_nsm_constituent + kavro::nsm_nh4][1] = 50.0;
  auto& lk = r.model->lake;
  const double lnh3 = kavro::nsm_lake_unionized_ammonia(lk)[1];
  const double c = 50.0 / 18.039 / 100.0;
  EXPECT_NEAR(lnh3, c * lk.chem.ka / std::pow(10.0, -7.2) * 17.031 * 100.0, 1e-15);
  EXPECT_GT(lnh3, 0.0);
  EXPECT_NEAR(kavro::nsm_lake_total_kjeldahl_n(lk)[1], 50.0 + lnh3, 1e-12);
  EXPECT_NEAR(kavro::nsm_lake_total_n(lk)[1], 50.0 + lnh3, 1e-12);
  // The same molar concentration as the node gives none in a lake.
  ms.lake_mass[ms.first_nsm_constituent + kavro::nsm_nh4][1] = 1.8039e-6 * 50.0;
  EXPECT_EQ(kavro::nsm_lake_unionized_ammonia(lk)[1], 0.0);
  EXPECT_TRUE(ms.chan_contam_on);
}

}  // namespace
